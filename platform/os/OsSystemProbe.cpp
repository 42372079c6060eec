#include "platform/os/OsSystemProbe.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "platform/os/OsFormat.h"
#include "platform/os/OsTime.h"

namespace os {
namespace {

// The kernel's files are small; anything beyond this is not one of them.
constexpr size_t kMaxKernelFile = 256 * 1024;

// The content of a regular file, at most kMaxKernelFile bytes of it; nothing
// when it is missing, unreadable or anything but a regular file. Opened
// without blocking, so a FIFO in its place cannot hold the caller.
std::optional<std::string> ReadKernelFile(const std::string& Path) {
  int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[8192];
  while (content.size() < kMaxKernelFile) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, size_t(n));
  }
  ::close(fd);
  if (content.size() > kMaxKernelFile) content.resize(kMaxKernelFile);
  return content;
}

std::string_view TrimBlanks(std::string_view Text) {
  const char* blanks = " \t\r\n";
  size_t first = Text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = Text.find_last_not_of(blanks);
  return Text.substr(first, last - first + 1);
}

// Decimal digits only, at least one, and no overflow.
bool ParseUnsigned(std::string_view Text, uint64_t& Value) {
  if (Text.empty()) return false;
  uint64_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  Value = v;
  return true;
}

// "key : value" lines up to the first blank line, the way meminfo and the
// first processor's block of cpuinfo are written. Answers the trimmed
// value of Key, or nothing.
std::optional<std::string_view> Field(std::string_view Content, std::string_view Key) {
  size_t at = 0;
  while (at < Content.size()) {
    size_t end = Content.find('\n', at);
    if (end == std::string_view::npos) end = Content.size();
    std::string_view line = Content.substr(at, end - at);
    at = end + 1;
    if (TrimBlanks(line).empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (TrimBlanks(line.substr(0, colon)) == Key) return TrimBlanks(line.substr(colon + 1));
  }
  return std::nullopt;
}

// A meminfo figure in bytes: "<digits> kB".
std::optional<uint64_t> MemInfoBytes(std::string_view Content, std::string_view Key) {
  std::optional<std::string_view> value = Field(Content, Key);
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.size() < 3 || text.substr(text.size() - 2) != "kB") return std::nullopt;
  uint64_t kb = 0;
  if (!ParseUnsigned(TrimBlanks(text.substr(0, text.size() - 2)), kb) || kb > UINT64_MAX / 1024) return std::nullopt;
  return kb * 1024;
}

// A sensible clock figure in MHz, or 0.
double PlausibleMHz(double MHz) { return std::isfinite(MHz) && MHz > 0 && MHz < 1e6 ? MHz : 0; }

}  // namespace

std::string LinuxSystemProbe::Release() const {
  if (sources_.Release) return *sources_.Release;
  struct utsname name {};
  return ::uname(&name) == 0 ? std::string(name.release) : std::string();
}

std::string LinuxSystemProbe::Machine() const {
  if (sources_.Machine) return *sources_.Machine;
  struct utsname name {};
  return ::uname(&name) == 0 ? std::string(name.machine) : std::string();
}

TOSVersionInfo LinuxSystemProbe::Version() const {
  TOSVersionInfo info;
  info.PlatformId = kPlatformLinux;
  // The leading dotted numbers; the first one that is missing or too large
  // ends the reading, and it and the rest stay 0.
  uint32_t* parts[] = {&info.MajorVersion, &info.MinorVersion, &info.BuildNumber};
  const std::string release = Release();
  std::string_view rest = release;
  for (uint32_t* part : parts) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    uint64_t value = 0;
    if (!ParseUnsigned(rest.substr(0, digits), value) || value > UINT32_MAX) break;
    *part = uint32_t(value);
    rest.remove_prefix(digits);
    if (rest.empty() || rest[0] != '.') break;
    rest.remove_prefix(1);
  }
  return info;
}

TMemoryStatus LinuxSystemProbe::MemoryStatus() const {
  TMemoryStatus status;
  std::optional<std::string> meminfo = ReadKernelFile(sources_.ProcRoot + "/meminfo");
  if (!meminfo) return status;
  std::optional<uint64_t> total = MemInfoBytes(*meminfo, "MemTotal");
  if (!total || *total == 0) return status;
  status.TotalPhys = uint32_t(std::min<uint64_t>(*total, UINT32_MAX));
  std::optional<uint64_t> available = MemInfoBytes(*meminfo, "MemAvailable");
  if (available && *available <= *total) {
    // In 128-bit steps: a total near the 64-bit limit times 100 must not wrap.
    unsigned __int128 used = *total - *available;
    status.MemoryLoad = uint32_t((used * 100 + *total / 2) / *total);
  }
  return status;
}

TSystemInfo LinuxSystemProbe::SystemInfo() const {
  TSystemInfo info;
  const std::string machine = Machine();
  if (machine == "x86_64")
    info.ProcessorType = kProcessorAmdX8664;
  else if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    info.ProcessorType = kProcessorIntelPentium;
  else
    return info;
  std::optional<std::string> cpuinfo = ReadKernelFile(sources_.ProcRoot + "/cpuinfo");
  if (!cpuinfo) return info;
  std::optional<std::string_view> model = Field(*cpuinfo, "model");
  std::optional<std::string_view> stepping = Field(*cpuinfo, "stepping");
  uint64_t m = 0, s = 0;
  // The record's revision is 16 bits: a model and a stepping of a byte each.
  if (model && stepping && ParseUnsigned(*model, m) && ParseUnsigned(*stepping, s) && m <= 0xFF && s <= 0xFF)
    info.ProcessorRevision = uint32_t(m * 256 + s);
  return info;
}

bool LinuxSystemProbe::ReadTimeStampCounter(uint64_t& Counter) {
#if defined(__x86_64__) || defined(__i386__)
  // A process may be barred from the counter; reading it then kills it.
  int mode = 0;
  if (::prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0 && mode == PR_TSC_SIGSEGV) return false;
  Counter = __rdtsc();
  return true;
#else
  (void)Counter;
  return false;
#endif
}

double LinuxSystemProbe::KernelClockMHz() const {
  if (std::optional<std::string> cpuinfo = ReadKernelFile(sources_.ProcRoot + "/cpuinfo")) {
    if (std::optional<std::string_view> mhz = Field(*cpuinfo, "cpu MHz")) {
      double value = 0;
      if (TryStrToFloat(os::Utf8ToString(std::string(*mhz)), value) && PlausibleMHz(value) > 0) return value;
    }
  }
  if (std::optional<std::string> khz =
          ReadKernelFile(sources_.SysRoot + "/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    uint64_t value = 0;
    if (ParseUnsigned(TrimBlanks(*khz), value)) return PlausibleMHz(double(value) / 1000.0);
  }
  return 0;
}

uint64_t LinuxSystemProbe::MonotonicNanoseconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

void LinuxSystemProbe::Sleep(uint32_t Milliseconds) { os::Sleep(Milliseconds); }

bool LinuxSystemProbe::FileExists(const String& Path) const {
  if (Path.empty() || Path[0] != u'/') return false;
  struct stat st {};
  return ::stat(os::StringToUtf8(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FixedSystemProbe::ReadTimeStampCounter(uint64_t& Counter) {
  if (!HasCounter) return false;
  Counter = CounterBase + uint64_t(std::llround(double(ClockNanoseconds) * CounterHz / 1e9));
  return true;
}

void FixedSystemProbe::Sleep(uint32_t Milliseconds) {
  Sleeps.push_back(Milliseconds);
  ClockNanoseconds += uint64_t(Milliseconds) * 1'000'000u;
}

}  // namespace os
