// Host file calls on POSIX; KxHostFile.h states the rules.
#include "engine/foundation/KxHostFile.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/os/OsString.h"

namespace zel {

// The path is copied so that each backslash can be rewritten before the UTF-8 conversion; for
// example u"a\\b" becomes "a/b".
std::string HostPath(std::u16string_view path) {
  std::u16string p(path);
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  return os::StringToUtf8(p);
}

namespace host {

bool IsDelimiter(char16_t c) { return c == u'/' || c == u'\\'; }

bool HasDrive(std::u16string_view path) {
  return path.size() >= 2 && path[1] == u':' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

char16_t DelimiterOf(std::u16string_view path) {
  // The scan runs from the end, so the last delimiter wins: in "a/b\\c" the result is the
  // backslash.
  for (size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path[i])) return path[i];
  // This is reached only when the path has no delimiter at all.
  return HasDrive(path) ? u'\\' : u'/';
}

namespace {

struct flock RangeOf(short type, int64_t start, int64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = off_t(length);
  fl.l_pid = 0;  // required for open-file-description locks
  return fl;
}

}  // namespace

int SetLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl = RangeOf(type, start, length);
  // F_OFD_SETLK does not wait, so a conflicting lock fails at once. Only EINTR is retried, and any
  // other failure hands back its errno.
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int ProbeLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl = RangeOf(type, start, length);
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    if (errno != EINTR) return -1;
  // F_OFD_GETLK rewrites fl: l_type stays F_UNLCK when nothing conflicts, otherwise it describes
  // the conflicting lock.
  return fl.l_type == F_UNLCK ? 0 : 1;
}

}  // namespace host
}  // namespace zel
