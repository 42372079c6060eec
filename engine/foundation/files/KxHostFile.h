// The engine's one door to the host's files: byte-range locks, host paths
// and the few raw file calls the units above it need. It sits below KxUtils
// and KxFileSystem so both can use it without needing each other.
//
// One rule for interrupted calls: every call here is retried while the host
// answers EINTR, so no caller sees a spurious failure from a signal. One rule
// for paths: "/" and "\" both separate components, a leading "X:" is a drive
// part, and a name composed onto a directory keeps the directory's style.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// A path for the host's file calls: UTF-8, "\" turned into "/".
std::string HostPath(std::u16string_view path);

namespace host {

bool IsDelimiter(char16_t c);
// "X:" at the very start.
bool HasDrive(std::u16string_view path);
// The delimiter to put after a directory so composed names stay in one
// style: the last one the path uses; for a bare drive ("C:") the drive's
// "\"; otherwise "/".
char16_t DelimiterOf(std::u16string_view path);

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) an open-file-description lock
// on start .. start + length - 1; 0 or the errno of the failure.
int SetLock(int fd, short type, int64_t start, int64_t length);
// 1 when a lock of another handle conflicts with a lock of `type` on the
// range, 0 when none does, -1 on an error (errno set). Nothing is locked.
int ProbeLock(int fd, short type, int64_t start, int64_t length);

// What a stat of a host file tells the engine.
struct FileInfo {
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  bool directory = false, regular = false;
  bool othersMayWrite = false;  // the "others" write bit
};
// False (errno set) when the path cannot be examined. With FollowLinks off a
// symbolic link is described itself.
bool PathInfo(const std::string& path, FileInfo& info, bool followLinks = true);
bool HandleInfo(int fd, FileInfo& info);
bool PathPresent(const std::string& path);  // a link counts, even a dangling one

// The host's open: a descriptor or -1 (errno set).
int Open(const std::string& path, int flags, unsigned mode = 0);
// A refusal the host would give but cannot be made to give here (tests run
// as root, whom permissions do not stop): the filter answers the errno with
// which Open fails for the path and flags, or 0 to let it through. None by
// default; only tests install one.
using OpenFilter = int (*)(const std::string& path, int flags);
void SetOpenFilter(OpenFilter filter);
void Close(int fd);
// Makes reads and writes of the handle wait again.
void ClearNonBlocking(int fd);
// Writes all of the bytes; 0 or the errno of the failure (EIO when the host
// wrote nothing).
int WriteAll(int fd, const void* data, size_t size);
bool Unlink(const std::string& path);
// Mode: the permission bits (the process's umask applies).
bool MakeDirectory(const std::string& path, unsigned mode = 0777);
// The path with every link and "." / ".." resolved; empty (errno set) when
// it cannot be resolved.
std::string RealPath(const std::string& path);
// Sets the file's size; false (errno set) on failure.
bool Truncate(int fd, int64_t size);
// Sets the file's size and its position to Size; false (errno set) on
// failure.
bool Resize(int fd, int64_t size);

// The entry that emptying a directory stopped at: its names below the
// directory (none for the directory itself) and whether it is a directory.
struct ClearFailure {
  std::vector<std::string> names;
  bool directory = false;
};
// Empties the directory open at fd (taken over); subdirectories only with
// WithSubDirs and never those beginning with ".". Everything is addressed
// relative to open directory handles and no link is followed, so neither a
// link inside the tree nor one swapped in meanwhile leads out of it. False
// with Failure filled when an entry cannot be removed.
bool ClearOpenDirectory(int fd, bool withSubDirs, ClearFailure& failure);
// Moves a file without ever replacing one that exists at the new name;
// false with errno set (EEXIST when the name is taken).
bool RenameNoReplace(const std::string& from, const std::string& to);

// ---- files confined beneath a directory (KxHostFileBeneath.cpp) ----
//
// Programs that may reach only some directories of the host name a file by
// the directory (`root`, absolute) and a path relative to it ("/"
// separated, "" for the directory itself). Every name is resolved by the
// kernel beneath the directory (openat2 with RESOLVE_BENEATH): a ".." or a
// symbolic link that would lead out of it fails with EXDEV before anything
// out there is opened, created or removed. Links that stay beneath are
// followed unless a call says otherwise. On a kernel without openat2 every
// link and every ".." is refused (EXDEV). Results are 0 or an errno.

enum class EntryKind { Missing, File, Directory, Other };

// A regular file opened with the flags (O_CLOEXEC added; O_CREAT uses
// mode): the descriptor, or -errno (EISDIR for a directory, EINVAL for
// anything else that is not a regular file).
int OpenBeneath(const std::string& root, const std::string& relative, int flags, unsigned mode = 0666);
// What the path names, links followed; Missing when nothing does.
int EntryKindBeneath(const std::string& root, const std::string& relative, EntryKind& kind);
// The directory with its missing parents.
int MakeDirectoriesBeneath(const std::string& root, const std::string& relative);
// The file (a link itself, never its target).
int UnlinkBeneath(const std::string& root, const std::string& relative);
// The directory, its content first when asked. No link is followed: a link
// inside goes as a link, a last part that is a link is not a directory.
// Content that cannot go stays (the directory then fails, ENOTEMPTY).
int RemoveDirectoryBeneath(const std::string& root, const std::string& relative, bool withContent);
// Reads at the handle's position: the bytes read, or -1 (errno set).
int64_t ReadSome(int fd, void* data, size_t size);
// The handle's new position, or -1 (errno set).
int64_t SeekTo(int fd, int64_t offset, int whence);

}  // namespace host
}  // namespace zel
