// Host files whose process dies at a chosen write: the tests that kill a
// writer at every step of a flush, deterministically, count its writes.
#pragma once

#include <signal.h>

#include <algorithm>
#include <string>

#include "engine/foundation/files/KxFileSystem.h"
#include "platform/os/OsString.h"

namespace killtest {

// Dies at its Nth write (after writing the first `partial` bytes of it).
class KillingFileSystem : public TKxOSFileSystem {
 public:
  KillingFileSystem() = default;
  explicit KillingFileSystem(const std::string& dir) { SetBaseDirectory(os::Utf8ToString(dir)); }
  int killAtWrite = 0;  // 0: never
  int32_t partial = 0;
  int writes = 0;

  int32_t FileWrite(int32_t h, const void* b, int32_t c, int64_t p) override {
    if (++writes == killAtWrite) {
      if (partial > 0) TKxOSFileSystem::FileWrite(h, b, std::min(partial, c), p);
      raise(SIGKILL);
    }
    return TKxOSFileSystem::FileWrite(h, b, c, p);
  }
};

}  // namespace killtest
