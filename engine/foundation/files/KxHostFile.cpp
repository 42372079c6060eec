// Host file calls on POSIX; KxHostFile.h states the rules.
#include "engine/foundation/files/KxHostFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/os/OsString.h"

namespace zel {

// Only backslashes change before the UTF-8 conversion, so "dir\\sub" and "dir/sub" name the same
// host file; a drive part is left as it is.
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

// The last delimiter wins: "C:\\a/b" gives '/', "C:\\a" gives '\\', a bare "C:" gives '\\' and
// "name" gives '/'.
char16_t DelimiterOf(std::u16string_view path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path[i])) return path[i];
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

// F_OFD_SETLK never waits: a conflicting lock held through another open file description fails at
// once with its errno, and only EINTR is retried.
int SetLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl = RangeOf(type, start, length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// F_OFD_GETLK sets l_type to F_UNLCK when no lock conflicts and otherwise reports the conflicting
// lock's type, which is all the result reads.
int ProbeLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl = RangeOf(type, start, length);
  while (fcntl(fd, F_OFD_GETLK, &fl) != 0)
    if (errno != EINTR) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

namespace {

void Describe(const struct stat& st, FileInfo& info) {
  info.device = uint64_t(st.st_dev);
  info.inode = uint64_t(st.st_ino);
  info.size = int64_t(st.st_size);
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.othersMayWrite = (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool PathInfo(const std::string& path, FileInfo& info, bool followLinks) {
  struct stat st {};
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  Describe(st, info);
  return true;
}

bool HandleInfo(int fd, FileInfo& info) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  Describe(st, info);
  return true;
}

bool PathPresent(const std::string& path) {
  FileInfo info;
  return PathInfo(path, info, false);
}

namespace {
// Atomic so that a test may install a filter while other threads open files; release and acquire
// make what the filter relies on visible before it runs.
std::atomic<OpenFilter> gOpenFilter{nullptr};
}  // namespace

void SetOpenFilter(OpenFilter filter) { gOpenFilter.store(filter, std::memory_order_release); }

int Open(const std::string& path, int flags, unsigned mode) {
  if (OpenFilter filter = gOpenFilter.load(std::memory_order_acquire)) {
    if (const int refused = filter(path, flags); refused != 0) {
      errno = refused;
      return -1;
    }
  }
  int fd;
  while ((fd = open(path.c_str(), flags, mode_t(mode))) < 0 && errno == EINTR) {
  }
  return fd;
}

// A close is never retried: on Linux the descriptor is gone even when the
// call reports EINTR, and a retry could close a handle another thread opened.
void Close(int fd) {
  if (fd >= 0) close(fd);
}

void ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write that reports 0 bytes for a nonzero request would otherwise loop forever.
    if (n == 0) return EIO;
    done += size_t(n);
  }
  return 0;
}

bool Unlink(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL means the file system rejects the flag and ENOSYS that the kernel lacks the call; any
  // other error, EEXIST included, is final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link refuses an
  // existing target just the same.
  FileInfo src;
  if (!PathInfo(from, src, false)) return false;
  if (!src.directory) {
    // link fails with EEXIST on an existing target, which keeps the no-replace rule; the old name
    // is then removed without checking the result.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
    }
    // Only a file system without hard links (EPERM, ENOTSUP) falls through to the checked rename.
    if (errno != EPERM && errno != ENOTSUP) return false;
  }
  // Nor links: check first, accepting the short race.
  if (PathPresent(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool MakeDirectory(const std::string& path, unsigned mode) { return mkdir(path.c_str(), mode_t(mode)) == 0; }

std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath returns a malloc'd string, hence the free after copying.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return {};
  std::string out(real);
  free(real);
  return out;
}

bool Truncate(int fd, int64_t size) {
  int r;
  while ((r = ftruncate(fd, off_t(size))) != 0 && errno == EINTR) {
  }
  return r == 0;
}

bool Resize(int fd, int64_t size) {
  // The position moves first; when lseek fails, the size is left unchanged.
  return lseek(fd, off_t(size), SEEK_SET) == off_t(size) && Truncate(fd, size);
}

namespace {

class DirCloser {
 public:
  explicit DirCloser(DIR* d) : d_(d) {}
  ~DirCloser() { closedir(d_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* d_;
};

bool Fail(ClearFailure& failure, bool directory) {
  failure.directory = directory;
  return false;
}

// fd is taken over even when fdopendir fails, which is why it is closed there.
bool ClearAt(int fd, bool withSubDirs, ClearFailure& failure) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return Fail(failure, true);
  }
  DirCloser closer(dir);
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    // names works as a stack: pushed here and popped once the entry is removed or skipped, so a
    // failure leaves the path down to the failing entry. Example: unlinkat refusing "a/b/f" leaves
    // {"a", "b", "f"} with directory false.
    failure.names.push_back(name);
    if (S_ISDIR(st.st_mode)) {
      // Such directories stay with their content, and the entry still counts as done.
      if (!withSubDirs || name[0] == '.') {
        failure.names.pop_back();
        continue;
      }
      // O_NOFOLLOW makes a name swapped for a link after the fstatat fail here instead of leading
      // elsewhere.
      const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return Fail(failure, true);
      if (!ClearAt(sub, true, failure)) return false;
      if (unlinkat(fd, name, AT_REMOVEDIR) != 0) return Fail(failure, true);
    } else if (unlinkat(fd, name, 0) != 0) {
      return Fail(failure, false);
    }
    failure.names.pop_back();
  }
  return true;
}

}  // namespace

bool ClearOpenDirectory(int fd, bool withSubDirs, ClearFailure& failure) {
  // Reset first, so that names left by an earlier call cannot mix with this call's.
  failure = ClearFailure();
  return ClearAt(fd, withSubDirs, failure);
}

}  // namespace host
}  // namespace zel
