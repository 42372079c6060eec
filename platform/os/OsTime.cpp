#include "platform/os/OsTime.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace os {

uint32_t GetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double NowAsDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // Days from 1899-12-30 to the local civil date, by the proleptic Gregorian
  // day count (days_from_civil), so no time zone arithmetic is involved.
  int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days1970 = long(era) * 146097 + doe - 719468;
  double day = double(days1970 + 25569);
  double fraction = (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                     ts.tv_nsec / 1e9) / 86400.0;
  return day + fraction;
}

}  // namespace os
