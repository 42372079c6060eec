// Host files confined beneath a directory: every name is resolved by the
// kernel beneath the directory's descriptor, so neither ".." nor a symbolic
// link leads out of it, whatever happens to the tree between two calls.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/foundation/files/KxHostFile.h"

namespace zel::host {

namespace {

// A descriptor closed when it goes.
struct Fd {
  // -1 means no descriptor; Release hands the descriptor to the caller so the destructor leaves it
  // open.
  int N = -1;
  explicit Fd(int n = -1) : N(n) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (N >= 0) close(N);
  }
  int Release() {
    const int n = N;
    N = -1;
    return n;
  }
};

// Nested directories a removal descends into; deeper content stays.
constexpr int kMaxRemoveDepth = 256;

// The directory's descriptor, or -errno.
int OpenRoot(const std::string& root) {
  for (;;) {
    // O_PATH gives a handle usable only as the base of later *at calls; links on the way to the
    // root itself are followed.
    const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return -errno;
  }
}

// Without openat2: each part opened on its own, refusing links and "..".
int OpenWalking(int rootFd, const std::string& relative, int flags, mode_t mode) {
  // A duplicate, so that closing the walk's current directory never closes the caller's root.
  Fd current(fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (current.N < 0) return -errno;
  size_t from = 0;
  for (;;) {
    const size_t slash = relative.find('/', from);
    const bool last = slash == std::string::npos;
    const std::string part = relative.substr(from, last ? std::string::npos : slash - from);
    if (part == "..") return -EXDEV;
    // Empty parts (as in "a//b") and "." are skipped unless last; an empty last part, as in "a/",
    // opens the directory reached as ".".
    if (last || (!part.empty() && part != ".")) {
      const char* name = part.empty() ? "." : part.c_str();
      // Every part is opened with O_NOFOLLOW: middle parts only as O_PATH directories, the last
      // with the caller's flags. Example: "a/./b" opens "a", skips ".", then opens "b" with flags.
      const int fd = last ? openat(current.N, name, flags | O_NOFOLLOW | O_CLOEXEC, mode)
                          : openat(current.N, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        const int error = errno;
        struct stat st;
        // The errno is saved before fstatat can change it; a failure on a part that is a symbolic
        // link becomes EXDEV, and other failures keep their own errno.
        if (fstatat(current.N, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -EXDEV;
        return -error;
      }
      if (last) return fd;
      close(current.Release());
      current.N = fd;
    }
    from = slash + 1;
  }
}

// `relative` opened beneath `rootFd`: the descriptor or -errno.
int OpenIn(int rootFd, const std::string& relative, int flags, mode_t mode = 0) {
  // Shared by all calls: after the first ENOSYS, every later open goes straight to the walk.
  static std::atomic<bool> noOpenat2{false};
  const std::string name = relative.empty() ? std::string(".") : relative;
  if (!noOpenat2) {
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the flags create the file, so the mode is passed only
    // with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how);
      if (fd >= 0) return int(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno != ENOSYS) return -errno;
      noOpenat2 = true;
      break;
    }
  }
  return OpenWalking(rootFd, name, flags, mode);
}

// The parent's descriptor (or -errno) and the last part of `relative`.
int OpenParent(int rootFd, const std::string& relative, std::string& name) {
  const size_t slash = relative.rfind('/');
  // Example: "a/b/c" gives parent "a/b" and name "c"; "c" gives the root itself (opened as ".")
  // and "c"; "a/" gives an empty name, which callers check.
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  return OpenIn(rootFd, slash == std::string::npos ? std::string() : relative.substr(0, slash),
                O_PATH | O_DIRECTORY);
}

template <class Body>
int WithRoot(const std::string& root, Body body) {
  Fd rootFd(OpenRoot(root));
  // OpenRoot's -errno becomes a positive errno, the convention the bodies return as well.
  if (rootFd.N < 0) return -rootFd.N;
  return body(rootFd.N);
}

void RemoveContent(int dirFd, int depth) {
  // Deeper content is left in place, and the directory holding it then cannot be removed.
  if (depth > kMaxRemoveDepth) return;
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate keeps dirFd open
  // for the removals.
  const int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (!dir) {
    close(listFd);
    return;
  }
  // All names are read and the stream closed before anything is removed, so removals never disturb
  // the listing in progress.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    // Every failure in this loop is ignored; an entry that stays makes the later removal of its
    // parent fail.
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A link is never descended into; one swapped in after the fstatat fails to open here and is
      // skipped.
      Fd sub(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.N < 0) continue;
      RemoveContent(sub.N, depth + 1);
      unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

}  // namespace

int OpenBeneath(const std::string& root, const std::string& relative, int flags, unsigned mode) {
  Fd rootFd(OpenRoot(root));
  if (rootFd.N < 0) return rootFd.N;
  // Not blocking on a pipe that waits for a writer: only regular files go on.
  Fd fd(OpenIn(rootFd.N, relative, flags | O_NONBLOCK, mode));
  if (fd.N < 0) return fd.N;
  struct stat st;
  if (fstat(fd.N, &st) != 0) return -errno;
  if (S_ISDIR(st.st_mode)) return -EISDIR;
  if (!S_ISREG(st.st_mode)) return -EINVAL;
  ClearNonBlocking(fd.N);
  return fd.Release();
}

int EntryKindBeneath(const std::string& root, const std::string& relative, EntryKind& kind) {
  kind = EntryKind::Missing;
  return WithRoot(root, [&](int rootFd) {
    // O_PATH reaches the entry, following links that stay beneath the root, without reading it.
    Fd fd(OpenIn(rootFd, relative, O_PATH));
    // ENOENT and ENOTDIR both mean nothing is there: "f.txt/x" under a regular f.txt is Missing
    // with result 0.
    if (fd.N < 0) return fd.N == -ENOENT || fd.N == -ENOTDIR ? 0 : -fd.N;
    struct stat st;
    if (fstat(fd.N, &st) != 0) return errno;
    kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
    return 0;
  });
}

int MakeDirectoriesBeneath(const std::string& root, const std::string& relative) {
  return WithRoot(root, [&](int rootFd) {
    size_t from = 0;
    for (;;) {
      const size_t slash = relative.find('/', from);
      // Each pass takes a longer prefix: "a/b/c" makes "a", then "a/b", then "a/b/c"; in "a//b"
      // the prefix "a/" is skipped by the slash test.
      const std::string prefix = relative.substr(0, slash);
      if (!prefix.empty() && (slash == std::string::npos || slash > from)) {
        std::string name;
        Fd parent(OpenParent(rootFd, prefix, name));
        if (parent.N < 0) return -parent.N;
        if (name != "." && name != ".." && mkdirat(parent.N, name.c_str(), 0777) != 0 && errno != EEXIST)
          return errno;
        // What is there now must be a directory beneath the root.
        Fd made(OpenIn(rootFd, prefix, O_PATH | O_DIRECTORY));
        if (made.N < 0) return -made.N;
      }
      if (slash == std::string::npos) return 0;
      from = slash + 1;
    }
  });
}

int UnlinkBeneath(const std::string& root, const std::string& relative) {
  return WithRoot(root, [&](int rootFd) {
    std::string name;
    Fd parent(OpenParent(rootFd, relative, name));
    if (parent.N < 0) return -parent.N;
    if (name.empty() || name == "." || name == "..") return EISDIR;
    return unlinkat(parent.N, name.c_str(), 0) == 0 ? 0 : errno;
  });
}

int RemoveDirectoryBeneath(const std::string& root, const std::string& relative, bool withContent) {
  return WithRoot(root, [&](int rootFd) {
    std::string name;
    Fd parent(OpenParent(rootFd, relative, name));
    if (parent.N < 0) return -parent.N;
    if (name.empty() || name == "." || name == "..") return EBUSY;
    if (withContent) {
      Fd dir(openat(parent.N, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // O_NOFOLLOW fails with ELOOP on a link, reported as ENOTDIR so that a link as last part
      // counts as not a directory.
      if (dir.N < 0) return errno == ELOOP ? ENOTDIR : errno;
      RemoveContent(dir.N, 0);
    }
    return unlinkat(parent.N, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  });
}

int64_t ReadSome(int fd, void* data, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, data, size);
    // A return of 0 is end of file; only EINTR is retried.
    if (n >= 0 || errno != EINTR) return int64_t(n);
  }
}

int64_t SeekTo(int fd, int64_t offset, int whence) { return int64_t(lseek(fd, off_t(offset), whence)); }

}  // namespace zel::host
