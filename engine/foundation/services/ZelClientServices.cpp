#include "engine/foundation/services/ZelClientServices.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Lookups hold the lock shared for the duration of their call into the
// directory; installing holds it exclusively, so a directory being replaced
// is no longer in use when SetSessionDirectory returns.
std::shared_mutex& DirectoryLock() {
  static std::shared_mutex lock;
  return lock;
}

zel::SessionDirectory* gDirectory = nullptr;

}  // namespace

namespace zel {

SessionDirectory* SetSessionDirectory(SessionDirectory* Directory) {
  std::unique_lock guard(DirectoryLock());
  SessionDirectory* previous = gDirectory;
  gDirectory = Directory;
  return previous;
}

}  // namespace zel

zel::LocalSessionIntf* LocalSessionOfHdl(int16_t SessionHdl) {
  TZelSession* session = nullptr;
  {
    std::shared_lock guard(DirectoryLock());
    if (gDirectory) session = gDirectory->SessionOfHdl(SessionHdl);
  }
  if (!session) return nullptr;
  auto* local = dynamic_cast<zel::LocalSessionIntf*>(session);
  if (!local)
    throw EInvalidCast(
        os::Format(u"Session %d is not an in-process session", int(SessionHdl)));
  return local;
}
