// The file-system abstraction and host files on POSIX. KxFileSystem.h states
// which rules of the original host this file reproduces and why.

#include "engine/foundation/files/KxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/os/OsFormat.h"

namespace {

// ---------------------------------------------------------------------------
// Errors

thread_local int32_t tLastError = zel::kErrorSuccess;

[[noreturn]] void RaiseException(const String& message) { throw Exception(message); }
[[noreturn]] void RaiseInOutError(const String& message) { throw EInOutError(message); }

void SetErrno(int err) { zel::SetHostLastError(zel::HostErrorFromErrno(err)); }

// ---------------------------------------------------------------------------
// Paths

using zel::host::DelimiterOf;
using zel::host::HasDrive;
using zel::host::IsDelimiter;

bool IsAbsoluteName(std::u16string_view name) {
  return !name.empty() && (IsDelimiter(name[0]) || HasDrive(name));
}

bool StartsWithDir(std::u16string_view s, std::u16string_view dir) {
  return s.size() > dir.size() && s.substr(0, dir.size()) == dir && IsDelimiter(s[dir.size()]);
}

// `dir` climbed by `levels` directories. Climbing past the top of an
// absolute path stays at the top; a relative path keeps the extra "..".
String ClimbDirectory(const String& dir, int levels, char16_t delim) {
  size_t rootEnd = 0;
  if (HasDrive(dir)) rootEnd = 2;
  while (rootEnd < dir.size() && IsDelimiter(dir[rootEnd])) ++rootEnd;
  const String root = dir.substr(0, rootEnd);
  std::vector<String> parts;
  String part;
  for (size_t i = rootEnd; i <= dir.size(); ++i) {
    if (i == dir.size() || IsDelimiter(dir[i])) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += dir[i];
    }
  }
  for (int i = 0; i < levels; ++i) {
    if (!parts.empty() && parts.back() != u"..")
      parts.pop_back();
    else if (root.empty())
      parts.push_back(u"..");
  }
  String out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += delim;
    out += parts[i];
  }
  return out;
}

// A name joined to a directory with exactly one delimiter between.
String JoinName(const String& dir, std::u16string_view name) {
  if (dir.empty()) return String(name);
  String out = dir;
  if (!IsDelimiter(out.back())) out += DelimiterOf(dir);
  out += name;
  return out;
}

// The last component of a path.
String FileNamePart(const String& path) {
  for (size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path[i]) || (i == 1 && HasDrive(path))) return path.substr(i + 1);
  return path;
}

// Simple case folding of a file name, for comparisons only.
String FoldName(const std::string& hostName) {
  String s = os::Utf8ToString(hostName);
  for (char16_t& c : s)
    if (c < 0xD800 || c > 0xDFFF) c = char16_t(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  return s;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of `dir` whose name equals `name` when case is ignored; the first
// in byte order when several do.
std::optional<std::string> FindIgnoringCase(const std::string& dir, const std::string& name) {
  const String wanted = FoldName(name);
  for (const std::string& entry : ListDirectory(dir))
    if (FoldName(entry) == wanted) return entry;
  return std::nullopt;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool PathExists(const std::string& path) { return zel::host::PathPresent(path); }

// The path as given when it exists; otherwise each component that is missing
// is replaced by the entry of its directory that matches it without regard to
// case. Components after the first one that matches nothing stay as given.
std::string ResolveIgnoringCase(const std::string& path) {
  if (path.empty() || PathExists(path) || errno != ENOENT) return path;
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  std::string current = path[0] == '/' ? "/" : "";
  bool resolving = true;
  for (const std::string& p : parts) {
    std::string next = JoinHost(current, p);
    if (resolving && p != "." && p != ".." && !PathExists(next)) {
      if (auto match = FindIgnoringCase(current, p))
        next = JoinHost(current, *match);
      else
        resolving = false;
    }
    current = std::move(next);
  }
  if (path.back() == '/' && current.back() != '/') current += '/';
  return current;
}

// 2 when the directory of a missing path exists, 3 when it does not.
int32_t MissingPathError(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return zel::kErrorFileNotFound;
  struct stat st;
  const std::string dir = host.substr(0, slash);
  return (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? zel::kErrorFileNotFound
                                                                : zel::kErrorPathNotFound;
}

void SetOpenError(int err, const std::string& host) {
  zel::SetHostLastError(err == ENOENT ? MissingPathError(host) : zel::HostErrorFromErrno(err));
}

// ---------------------------------------------------------------------------
// Byte-range locks

// Share modes are kept as shared locks on these bytes, far above any offset
// the engine reads, writes or locks (its locks use 32-bit offsets).
constexpr off_t kShareBase = off_t(0x7FFFFFFFFFFFF000);
constexpr off_t kShareReaders = kShareBase + 0;     // held by every handle that may read
constexpr off_t kShareWriters = kShareBase + 1;     // ... that may write
constexpr off_t kShareDenyRead = kShareBase + 2;    // ... that refuses readers
constexpr off_t kShareDenyWrite = kShareBase + 3;   // ... that refuses writers

using zel::host::ProbeLock;
using zel::host::SetLock;

bool IsWritable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Takes the share-mode bytes of a new handle. The handle's own bytes are set
// first and the others' checked afterwards: of two handles that open at the
// same moment with modes that exclude each other, the later check always
// sees the earlier handle, so both can never succeed. False (and nothing
// held) when the mode conflicts with another handle's.
bool TakeShareLocks(int fd, bool read, bool write, bool denyRead, bool denyWrite) {
  const std::pair<bool, off_t> mine[] = {
      {read, kShareReaders}, {write, kShareWriters}, {denyRead, kShareDenyRead}, {denyWrite, kShareDenyWrite}};
  bool ok = true;
  for (const auto& [wanted, byte] : mine)
    if (wanted && SetLock(fd, F_RDLCK, byte, 1) != 0) ok = false;
  const std::pair<bool, off_t> theirs[] = {
      {read, kShareDenyRead}, {write, kShareDenyWrite}, {denyRead, kShareReaders}, {denyWrite, kShareWriters}};
  for (const auto& [checked, byte] : theirs)
    if (ok && checked && ProbeLock(fd, F_WRLCK, byte, 1) != 0) ok = false;
  if (!ok) SetLock(fd, F_UNLCK, kShareBase, 4);
  return ok;
}

// Opens a file only to claim it whole, so that it can be deleted or renamed
// the way the original host allows: not while another handle has it open.
class WholeFileClaim {
 public:
  explicit WholeFileClaim(const std::string& host) {
    fd_ = zel::host::Open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) return;  // not readable by us, or a symbolic link: nothing to check
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    inUse_ = !TakeShareLocks(fd_, true, false, true, true);
  }
  ~WholeFileClaim() {
    if (fd_ >= 0) close(fd_);
  }
  WholeFileClaim(const WholeFileClaim&) = delete;
  WholeFileClaim& operator=(const WholeFileClaim&) = delete;
  bool InUse() const { return inUse_; }

 private:
  int fd_ = -1;
  bool inUse_ = false;
};

// The original host's lock ranges: 32-bit start and end, bytes start..end-1.
struct LockRange {
  uint64_t start, length;
};

LockRange ToLockRange(int64_t start, int64_t end) {
  const uint32_t s = uint32_t(start);
  return {s, uint32_t(uint32_t(end) - s)};
}

// A read or write of [position, position + count) is refused when another
// handle holds a lock on any of it, as the original host's locks are
// mandatory. 1 refused, 0 allowed, -1 error.
int IoBlockedByLock(int fd, int64_t position, int64_t count) {
  if (position >= kShareBase) return 0;
  const int64_t length = std::min<int64_t>(count, kShareBase - position);
  return ProbeLock(fd, F_WRLCK, off_t(position), off_t(length));
}

// ---------------------------------------------------------------------------
// Searches

class HostSearch final : public zel::FindHandle {
 public:
  std::string directory;
  String mask;  // folded
  std::vector<std::string> names;
  size_t next = 0;
};

// Wildcards of the original host: "*" any run, "?" one character; "*.*"
// matches every name, with or without a dot. Case is ignored.
bool MatchesMask(std::u16string_view name, std::u16string_view mask) {
  if (mask == u"*.*" || mask == u"*") return true;
  size_t n = 0, m = 0, starM = String::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starM = m++;
      starN = n;
    } else if (starM != String::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

// Last modification as the original host's packed local date and time.
int32_t PackedTime(time_t t) {
  struct tm lt;
  if (!localtime_r(&t, &lt) || lt.tm_year < 80) return 0;
  return int32_t((uint32_t(lt.tm_year - 80) << 25) | (uint32_t(lt.tm_mon + 1) << 21) |
                 (uint32_t(lt.tm_mday) << 16) | (uint32_t(lt.tm_hour) << 11) |
                 (uint32_t(lt.tm_min) << 5) | uint32_t(lt.tm_sec / 2));
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t zel::HostErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    case EAGAIN: return kErrorLockViolation;
    case EBUSY: return kErrorSharingViolation;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EEXIST: return kErrorAlreadyExists;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EIO: return kErrorReadFault;
    default: return kErrorGenFailure;
  }
}

String zel::HostErrorMessage(int32_t code) {
  switch (code) {
    case kErrorSuccess: return u"The operation completed successfully.";
    case kErrorInvalidFunction: return u"Incorrect function.";
    case kErrorFileNotFound: return u"The system cannot find the file specified.";
    case kErrorPathNotFound: return u"The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return u"The system cannot open the file.";
    case kErrorAccessDenied: return u"Access is denied.";
    case kErrorInvalidHandle: return u"The handle is invalid.";
    case kErrorNotEnoughMemory: return u"Not enough memory resources are available to process this command.";
    case kErrorNotSameDevice: return u"The system cannot move the file to a different disk drive.";
    case kErrorNoMoreFiles: return u"There are no more files.";
    case kErrorWriteFault: return u"The system cannot write to the specified device.";
    case kErrorReadFault: return u"The system cannot read from the specified device.";
    case kErrorGenFailure: return u"A device attached to the system is not functioning.";
    case kErrorSharingViolation:
      return u"The process cannot access the file because it is being used by another process.";
    case kErrorLockViolation:
      return u"The process cannot access the file because another process has locked a portion of the file.";
    case kErrorInvalidParameter: return u"The parameter is incorrect.";
    case kErrorDiskFull: return u"There is not enough space on the disk.";
    case kErrorNegativeSeek:
      return u"An attempt was made to move the file pointer before the beginning of the file.";
    case kErrorDirNotEmpty: return u"The directory is not empty.";
    case kErrorNotLocked: return u"The segment is already unlocked.";
    case kErrorAlreadyExists: return u"Cannot create a file when that file already exists.";
    case kErrorFilenameTooLong: return u"The filename or extension is too long.";
    default: return os::Format(u"System error %d.", code);
  }
}

int32_t zel::GetHostLastError() { return tLastError; }
void zel::SetHostLastError(int32_t code) { tLastError = code; }

// ---------------------------------------------------------------------------
// TKxFileSystem

TKxFileSystem::TKxFileSystem() : FPhysicallyExclusive(false) {}
TKxFileSystem::~TKxFileSystem() = default;

String TKxFileSystem::GetBaseDirectory() { return u"/"; }
void TKxFileSystem::Open() {}
void TKxFileSystem::Close() {}
bool TKxFileSystem::ForcePath(const String&) { return true; }

bool TKxFileSystem::SyncFile(int32_t) { return true; }

int32_t TKxFileSystem::CreateNewFile(const String& Path, int32_t Mode) {
  if (FileExists(Path)) {
    SetLastError(zel::kErrorAlreadyExists);
    return -1;
  }
  const int32_t created = CreateFile(Path);
  if (!IsValidHandle(created)) return created;
  CloseFile(created);
  return OpenFile(Path, Mode);
}

bool TKxFileSystem::IsFileNamed(int32_t, const String&) { return true; }
bool TKxFileSystem::GetFileIdentity(int32_t, zel::FileIdentity&) { return false; }
bool TKxFileSystem::GetPathIdentity(const String&, zel::FileIdentity&) { return false; }
bool TKxFileSystem::WritesInPlace() { return false; }

bool TKxFileSystem::IsRangeLocked(int32_t Handle, int64_t Start, int64_t End) {
  if (LockFile(Handle, true, Start, End) <= 0) return true;
  UnlockFile(Handle, true, Start, End);
  return false;
}

namespace {
// Ends a search on every way out.
class SearchGuard {
 public:
  SearchGuard(TKxFileSystem& fs, TKxFindFileRec& f) : fs_(fs), f_(f) {}
  ~SearchGuard() { fs_.FindFileClose(f_); }
  SearchGuard(const SearchGuard&) = delete;
  SearchGuard& operator=(const SearchGuard&) = delete;

 private:
  TKxFileSystem& fs_;
  TKxFindFileRec& f_;
};

// Closes a handle on every way out without disturbing the last error.
class HandleGuard {
 public:
  HandleGuard(TKxFileSystem& fs, int32_t handle) : fs_(fs), handle_(handle) {}
  ~HandleGuard() { Close(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  void Close() {
    if (!TKxFileSystem::IsValidHandle(handle_)) return;
    const int32_t error = fs_.GetLastError();
    fs_.CloseFile(handle_);
    fs_.SetLastError(error);
    handle_ = -1;
  }

 private:
  TKxFileSystem& fs_;
  int32_t handle_;
};
}  // namespace

bool TKxFileSystem::FileExists(const String& Name) {
  TKxFindFileRec f;
  SearchGuard guard(*this, f);
  return FindFirstFile(Name, 0, f) && (f.Attr & zel::faDirectory) == 0;
}

bool TKxFileSystem::DirectoryExists(const String& Name) {
  String name = Name;
  while (name.size() > 1 && IsDelimiter(name.back())) name.pop_back();
  TKxFindFileRec f;
  SearchGuard guard(*this, f);
  return FindFirstFile(name, zel::faDirectory, f) && (f.Attr & zel::faDirectory) != 0;
}

String TKxFileSystem::GetErrorMessage(int32_t Code) {
  if (Code < 1000) return zel::HostErrorMessage(Code);
  if (Code == 1000) return u"No locking support";
  return u"Unknown reason";
}

bool TKxFileSystem::CopyFile(const String& Source, const String& Target) {
  String target = Target;
  if (DirectoryExists(target)) target = JoinName(target, FileNamePart(Source));
  const int32_t src = OpenFile(Source, fmOpenRead);
  if (!IsValidHandle(src)) return false;
  HandleGuard srcGuard(*this, src);
  const int32_t dst = CreateFile(target);
  if (!IsValidHandle(dst)) return false;
  HandleGuard dstGuard(*this, dst);

  constexpr int32_t kBlock = 4096;
  std::vector<uint8_t> buffer(kBlock);
  int64_t position = 0;
  for (;;) {
    const int32_t got = FileRead(src, buffer.data(), kBlock, position);
    if (got < 0) return false;  // a failed read is not the end of the file
    if (got > 0 && FileWrite(dst, buffer.data(), got, position) < got) return false;
    position += got;
    if (got < kBlock) return true;
  }
}

void TKxFileSystem::CopyFrom(TKxFileSystem& Source, const String& SourceDir, const String& DestDir) {
  TKxFindFileRec f;
  SearchGuard search(Source, f);
  constexpr int32_t kBlock = 32768;
  std::vector<uint8_t> buffer;
  for (bool found = Source.FindFirstFile(JoinName(SourceDir, u"*.*"), 511, f); found;
       found = Source.FindNextFile(f)) {
    if (f.Name == u"." || f.Name == u"..") continue;  // never copy a directory into itself
    const String sourcePath = JoinName(SourceDir, f.Name);
    const String destPath = JoinName(DestDir, f.Name);
    if (f.Attr & zel::faDirectory) {
      if (!CreateDir(destPath)) RaiseInOutError(os::Format(u"Cannot create directory \"%s\".", destPath));
      CopyFrom(Source, sourcePath, destPath);
      continue;
    }
    const int32_t in = Source.OpenFile(sourcePath, fmOpenRead);
    if (!IsValidHandle(in)) RaiseInOutError(os::Format(u"Cannot open source file \"%s\".", sourcePath));
    HandleGuard inGuard(Source, in);
    const int32_t out = CreateFile(destPath);
    if (!IsValidHandle(out)) RaiseInOutError(os::Format(u"Cannot create file \"%s\".", destPath));
    HandleGuard outGuard(*this, out);
    buffer.resize(kBlock);
    const int64_t size = Source.GetFileSize(in);
    for (int64_t position = 0; position < size;) {
      const int32_t count = int32_t(std::min<int64_t>(kBlock, size - position));
      // A short copy would pass for a whole one: it is an error.
      if (Source.FileRead(in, buffer.data(), count, position) != count)
        RaiseInOutError(os::Format(u"Cannot read source file \"%s\".", sourcePath));
      if (FileWrite(out, buffer.data(), count, position) != count)
        RaiseInOutError(os::Format(u"Cannot write file \"%s\".", destPath));
      position += count;
    }
  }
}

// ---------------------------------------------------------------------------
// TKxOSFileSystem

TKxOSFileSystem::TKxOSFileSystem() = default;

TKxOSFileSystem::~TKxOSFileSystem() = default;

void TKxOSFileSystem::SetLastError(int32_t Code) { zel::SetHostLastError(Code); }
int32_t TKxOSFileSystem::GetLastError() { return zel::GetHostLastError(); }

String TKxOSFileSystem::ExpandFileName(const String& Name) {
  if (FBaseDirectory.empty()) return Name;
  const char16_t delim = DelimiterOf(FBaseDirectory);
  if (Name.empty()) {
    String out = FBaseDirectory;
    if (!IsDelimiter(out.back())) out += delim;
    return out;
  }
  if (IsAbsoluteName(Name)) return Name;
  std::u16string_view rest = Name;
  int levels = 0;
  for (;;) {
    if (StartsWithDir(rest, u".")) {
      rest.remove_prefix(2);
    } else if (StartsWithDir(rest, u"..")) {
      rest.remove_prefix(3);
      ++levels;
    } else {
      break;
    }
  }
  const String base = levels > 0 ? ClimbDirectory(FBaseDirectory, levels, delim) : FBaseDirectory;
  return JoinName(base, rest);
}

std::string TKxOSFileSystem::HostPath(const String& Name) {
  if (FExactNames) return os::StringToUtf8(ExpandFileName(Name));
  return ResolveIgnoringCase(zel::HostPath(ExpandFileName(Name)));
}

std::string TKxOSFileSystem::CanonicalHostPath(const String& Name) {
  const std::string host = HostPath(Name);
  char* resolved = realpath(host.c_str(), nullptr);
  if (!resolved) {
    SetOpenError(errno, host);
    return {};
  }
  std::string canonical(resolved);
  free(resolved);
  return canonical;
}

int32_t TKxOSFileSystem::CreateFile(const String& Path) {
  const std::string host = HostPath(Path);
  bool existed = false;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = zel::host::Open(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) break;
    existed = true;
    fd = zel::host::Open(host, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT) break;  // ENOENT: deleted meanwhile, create again
  }
  if (fd < 0) {
    SetOpenError(errno, host);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    zel::SetHostLastError(zel::kErrorAccessDenied);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Created files are exclusive until closed; the claim comes before the
  // truncation so that a file in use elsewhere is never emptied.
  if (!TakeShareLocks(fd, true, true, true, true)) {
    close(fd);
    zel::SetHostLastError(zel::kErrorSharingViolation);
    return -1;
  }
  if (S_ISREG(st.st_mode) && !zel::host::Truncate(fd, 0)) {
    const int err = errno;
    close(fd);
    SetErrno(err);
    return -1;
  }
  NoteExclusive(fd);
  // As on the original host, replacing a file succeeds with "already exists".
  zel::SetHostLastError(existed ? zel::kErrorAlreadyExists : zel::kErrorSuccess);
  return fd;
}

namespace {

// Access (the two low bits) and the share claims an open mode asks for; false
// for a mode the host never had.
bool DecodeOpenMode(int32_t Mode, bool physicallyExclusive, int& access, bool& denyRead, bool& denyWrite) {
  access = Mode & 3;
  int share = Mode & 0xF0;
  if (physicallyExclusive) share = (share & ~(fmShareDenyNone | fmShareExclusive)) | fmShareExclusive;
  switch (share) {
    case fmShareCompat:  // the platform opened compatible files unshared
    case fmShareExclusive: denyRead = denyWrite = true; break;
    case fmShareDenyWrite: denyRead = false, denyWrite = true; break;
    case fmShareDenyRead: denyRead = true, denyWrite = false; break;
    case fmShareDenyNone: denyRead = denyWrite = false; break;
    default: return false;
  }
  return access != 3;
}

}  // namespace

int32_t TKxOSFileSystem::OpenFile(const String& Path, int32_t Mode) {
  int access;
  bool denyRead, denyWrite;
  if (!DecodeOpenMode(Mode, FPhysicallyExclusive, access, denyRead, denyWrite)) {
    zel::SetHostLastError(zel::kErrorInvalidParameter);
    return -1;
  }
  const std::string host = HostPath(Path);
  // Write-only handles are opened for reading too: the share bytes are
  // shared locks, which need a readable handle.
  const int flags = (access == fmOpenRead ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int fd = zel::host::Open(host, flags);
  if (fd < 0) {
    SetOpenError(errno, host);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    zel::SetHostLastError(zel::kErrorAccessDenied);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!TakeShareLocks(fd, access != fmOpenWrite, access != fmOpenRead, denyRead, denyWrite)) {
    close(fd);
    zel::SetHostLastError(zel::kErrorSharingViolation);
    return -1;
  }
  if (denyRead && denyWrite) NoteExclusive(fd);
  return fd;
}

int32_t TKxOSFileSystem::CreateNewFile(const String& Path, int32_t Mode) {
  int access;
  bool denyRead, denyWrite;
  if (!DecodeOpenMode(Mode, FPhysicallyExclusive, access, denyRead, denyWrite)) {
    zel::SetHostLastError(zel::kErrorInvalidParameter);
    return -1;
  }
  const std::string host = HostPath(Path);
  // Read-write whatever the mode asks: the share bytes are shared locks,
  // which need a readable handle, and a new file is always writable.
  const int fd = zel::host::Open(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) zel::SetHostLastError(zel::kErrorAlreadyExists); else SetOpenError(errno, host);
    return -1;
  }
  // Someone may have opened the new file between its creation and this
  // claim; then the claim is refused as for any open.
  if (!TakeShareLocks(fd, access != fmOpenWrite, access != fmOpenRead, denyRead, denyWrite)) {
    close(fd);
    zel::SetHostLastError(zel::kErrorSharingViolation);
    return -1;
  }
  if (denyRead && denyWrite) NoteExclusive(fd);
  zel::SetHostLastError(zel::kErrorSuccess);
  return fd;
}

bool TKxOSFileSystem::IsFileNamed(int32_t Handle, const String& Path) {
  struct stat held, named;
  if (fstat(Handle, &held) != 0 || held.st_nlink == 0) return false;
  if (stat(HostPath(Path).c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int32_t TKxOSFileSystem::CreateNewFileLike(const String& Path, int32_t ModelHandle) {
  struct stat model;
  if (fstat(ModelHandle, &model) != 0) {
    SetErrno(errno);
    return -1;
  }
  const std::string host = HostPath(Path);
  // No permission at all until fchmod: the process's umask would otherwise
  // decide, and another user could open the file in between.
  const int fd = zel::host::Open(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) {
    if (errno == EEXIST) zel::SetHostLastError(zel::kErrorAlreadyExists); else SetOpenError(errno, host);
    return -1;
  }
  const bool permitted = fchmod(fd, model.st_mode & 0777) == 0;
  const int err = errno;
  if (!permitted || !TakeShareLocks(fd, true, true, false, false)) {
    close(fd);
    unlink(host.c_str());
    if (permitted) zel::SetHostLastError(zel::kErrorSharingViolation); else SetErrno(err);
    return -1;
  }
  zel::SetHostLastError(zel::kErrorSuccess);
  return fd;
}

bool TKxOSFileSystem::GetFileIdentity(int32_t Handle, zel::FileIdentity& Identity) {
  struct stat st;
  if (!IsValidHandle(Handle) || fstat(Handle, &st) != 0) {
    SetErrno(IsValidHandle(Handle) ? errno : EBADF);
    return false;
  }
  Identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool TKxOSFileSystem::GetPathIdentity(const String& Path, zel::FileIdentity& Identity) {
  const std::string host = HostPath(Path);
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    SetOpenError(errno, host);
    return false;
  }
  Identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

bool TKxOSFileSystem::SyncFile(int32_t Handle) {
  while (fdatasync(Handle) != 0) {
    if (errno == EINTR) continue;
    SetErrno(errno);
    return false;
  }
  return true;
}

int32_t TKxOSFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) {
  if (Position < 0) {
    zel::SetHostLastError(zel::kErrorNegativeSeek);
    return 0;
  }
  if (Count <= 0) return 0;
  const int blocked = IoBlocked(Handle, Position, Count);
  if (blocked != 0) {
    if (blocked > 0) zel::SetHostLastError(zel::kErrorLockViolation); else SetErrno(errno);
    return -1;
  }
  auto* p = static_cast<uint8_t*>(Buffer);
  int32_t total = 0;
  while (total < Count) {
    const ssize_t n = pread(Handle, p + total, size_t(Count - total), off_t(Position + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetErrno(errno);
      return -1;
    }
    if (n == 0) break;
    total += int32_t(n);
  }
  return total;
}

int32_t TKxOSFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) {
  if (Position < 0) {
    zel::SetHostLastError(zel::kErrorNegativeSeek);
    return 0;
  }
  if (Count <= 0) return 0;
  const int blocked = IoBlocked(Handle, Position, Count);
  if (blocked != 0) {
    if (blocked > 0) zel::SetHostLastError(zel::kErrorLockViolation); else SetErrno(errno);
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int32_t total = 0;
  while (total < Count) {
    const ssize_t n = pwrite(Handle, p + total, size_t(Count - total), off_t(Position + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A handle opened for reading only: the original host said "access denied".
      zel::SetHostLastError(errno == EBADF && fcntl(Handle, F_GETFD) >= 0 ? zel::kErrorAccessDenied
                                                                      : zel::HostErrorFromErrno(errno));
      return total > 0 ? total : -1;
    }
    total += int32_t(n);
  }
  return total;
}

int64_t TKxOSFileSystem::GetFileSize(int32_t Handle) {
  struct stat st;
  if (fstat(Handle, &st) != 0) {
    const int32_t code = zel::HostErrorFromErrno(errno);
    zel::SetHostLastError(code);
    RaiseException(os::Format(u"Windows cannot determine file size (%d).", code));
  }
  return int64_t(st.st_size);
}

void TKxOSFileSystem::SetFileSize(int32_t Handle, int64_t Size) {
  if (Size >= GetFileSize(Handle)) return;  // files only shrink here
  if (Size < 0 || !zel::host::Truncate(Handle, Size)) {
    SetErrno(Size < 0 ? EINVAL : errno);
    RaiseInOutError(u"Cannot set end of of file");
  }
}

bool TKxOSFileSystem::EndOfFile(int32_t Handle, int64_t Position) { return Position >= GetFileSize(Handle); }

void TKxOSFileSystem::CloseFile(int32_t Handle) {
  if (!IsValidHandle(Handle)) return;
  // Under the lock, so that a new handle reusing the number cannot get its
  // ranges forgotten.
  std::lock_guard<std::mutex> lock(FLocksMutex);
  FLocks.erase(Handle);
  if (Handle < kFlaggedHandles)
    FExclusiveBits[size_t(Handle) / 64].fetch_and(~(uint64_t(1) << (Handle % 64)), std::memory_order_release);
  else
    std::erase(FExclusiveHandles, Handle);
  close(Handle);
}

void TKxOSFileSystem::NoteExclusive(int32_t Handle) {
  std::lock_guard<std::mutex> lock(FLocksMutex);
  if (Handle < kFlaggedHandles)
    FExclusiveBits[size_t(Handle) / 64].fetch_or(uint64_t(1) << (Handle % 64), std::memory_order_release);
  else
    FExclusiveHandles.push_back(Handle);
}

bool TKxOSFileSystem::IsExclusive(int32_t Handle) {
  if (Handle >= 0 && Handle < kFlaggedHandles)
    return (FExclusiveBits[size_t(Handle) / 64].load(std::memory_order_acquire) >> (Handle % 64)) & 1;
  std::lock_guard<std::mutex> lock(FLocksMutex);
  return std::find(FExclusiveHandles.begin(), FExclusiveHandles.end(), Handle) != FExclusiveHandles.end();
}

int TKxOSFileSystem::IoBlocked(int32_t Handle, int64_t Position, int64_t Count) {
  // A handle that holds its file exclusive made every other open of the
  // file fail, so no lock but its own (which never blocks it) can lie on
  // the file: the probe, a system call per read, would always say no.
  if (IsExclusive(Handle)) return 0;
  return IoBlockedByLock(Handle, Position, Count);
}

bool TKxOSFileSystem::OwnsOverlappingLock(int32_t handle, uint64_t start, uint64_t length) {
  auto it = FLocks.find(handle);
  if (it == FLocks.end()) return false;
  for (const Range& r : it->second)
    if (start < r.start + r.length && r.start < start + length) return true;
  return false;
}

int32_t TKxOSFileSystem::LockFile(int32_t Handle, bool, int64_t Start, int64_t End) {
  // Only a lock held elsewhere answers 0: a caller waits for that one. A
  // call that cannot work at all answers -1, or the caller would wait for
  // ever.
  const auto invalid = [] {
    zel::SetHostLastError(zel::kErrorInvalidHandle);
    return -1;
  };
  // Whether the handle is open at all is asked only where the lock call
  // itself does not tell: the table lock files take this path several times
  // an open, and two extra system calls a lock were a good part of it.
  const auto open = [Handle] { return fcntl(Handle, F_GETFD) >= 0; };
  if (!IsValidHandle(Handle)) return invalid();
  const LockRange range = ToLockRange(Start, End);
  if (range.length == 0) return open() ? 1 : invalid();  // nothing to protect
  std::lock_guard<std::mutex> lock(FLocksMutex);
  if (OwnsOverlappingLock(Handle, range.start, range.length)) {
    if (!open()) return invalid();
    zel::SetHostLastError(zel::kErrorLockViolation);
    return 0;
  }
  const off_t start = off_t(range.start), length = off_t(range.length);
  // A write lock on a handle not open for writing fails with EBADF, as it
  // does on a closed handle: only then is the handle looked at.
  int err = SetLock(Handle, F_WRLCK, start, length);
  if (err == EBADF) {
    if (!open()) return invalid();
    if (!IsWritable(Handle)) return LockReadOnly(Handle, range.start, range.length);
  }
  if (err != 0) {
    if (err != EAGAIN && err != EACCES) {
      zel::SetHostLastError(zel::HostErrorFromErrno(err));
      return -1;
    }
    zel::SetHostLastError(zel::kErrorLockViolation);
    return 0;
  }
  FLocks[Handle].push_back({range.start, range.length});
  return 1;
}

int32_t TKxOSFileSystem::LockReadOnly(int32_t Handle, uint64_t Start, uint64_t Length) {
  // A read-only handle cannot hold a write lock: it holds a read lock and
  // checks that nobody else holds anything there, which excludes every
  // other owner just the same (of two racing owners the later check sees
  // the earlier lock).
  const off_t start = off_t(Start), length = off_t(Length);
  const int err = SetLock(Handle, F_RDLCK, start, length);
  if (err != 0 && err != EAGAIN && err != EACCES) {
    zel::SetHostLastError(zel::HostErrorFromErrno(err));
    return -1;
  }
  if (err != 0 || ProbeLock(Handle, F_WRLCK, start, length) != 0) {
    if (err == 0) SetLock(Handle, F_UNLCK, start, length);
    zel::SetHostLastError(zel::kErrorLockViolation);
    return 0;
  }
  FLocks[Handle].push_back({Start, Length});
  return 1;
}

int32_t TKxOSFileSystem::UnlockFile(int32_t Handle, bool, int64_t Start, int64_t End) {
  if (!IsValidHandle(Handle)) {
    zel::SetHostLastError(zel::kErrorInvalidHandle);
    return 0;
  }
  const LockRange range = ToLockRange(Start, End);
  if (range.length == 0) return 1;
  std::lock_guard<std::mutex> lock(FLocksMutex);
  auto it = FLocks.find(Handle);
  if (it != FLocks.end()) {
    auto& ranges = it->second;
    for (auto r = ranges.begin(); r != ranges.end(); ++r) {
      if (r->start == range.start && r->length == range.length) {
        SetLock(Handle, F_UNLCK, off_t(range.start), off_t(range.length));
        ranges.erase(r);
        if (ranges.empty()) FLocks.erase(it);
        return 1;
      }
    }
  }
  zel::SetHostLastError(zel::kErrorNotLocked);
  return 0;
}

bool TKxOSFileSystem::IsRangeLocked(int32_t Handle, int64_t Start, int64_t End) {
  const LockRange range = ToLockRange(Start, End);
  if (range.length == 0) return false;
  {
    // A range this handle holds cannot be locked by it again either.
    std::lock_guard<std::mutex> lock(FLocksMutex);
    if (OwnsOverlappingLock(Handle, range.start, range.length)) return true;
  }
  const int r = ProbeLock(Handle, F_WRLCK, off_t(range.start), off_t(range.length));
  if (r < 0) SetErrno(errno);
  return r != 0;
}

bool TKxOSFileSystem::CreateDir(const String& Path) {
  const std::string host = HostPath(Path);
  if (mkdir(host.c_str(), 0777) != 0) {
    SetOpenError(errno, host);
    return false;
  }
  return true;
}

bool TKxOSFileSystem::RemoveDir(const String& Path) {
  const std::string host = HostPath(Path);
  if (rmdir(host.c_str()) != 0) {
    SetOpenError(errno, host);
    return false;
  }
  return true;
}

bool TKxOSFileSystem::DeleteFile(const String& Name) {
  const std::string host = HostPath(Name);
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetOpenError(errno, host);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    zel::SetHostLastError(zel::kErrorAccessDenied);
    return false;
  }
  WholeFileClaim claim(host);
  if (claim.InUse()) {
    zel::SetHostLastError(zel::kErrorSharingViolation);
    return false;
  }
  if (unlink(host.c_str()) != 0) {
    SetOpenError(errno, host);
    return false;
  }
  return true;
}

bool TKxOSFileSystem::RenameFile(const String& OldName, const String& NewName) {
  const std::string from = HostPath(OldName);
  struct stat src;
  if (lstat(from.c_str(), &src) != 0) {
    SetOpenError(errno, from);
    return false;
  }
  std::string to = HostPath(NewName);
  struct stat dst;
  if (lstat(to.c_str(), &dst) == 0) {
    if (dst.st_dev != src.st_dev || dst.st_ino != src.st_ino) {
      zel::SetHostLastError(zel::kErrorAlreadyExists);
      return false;
    }
    // The new name is the old one in other letter case: rename to the name
    // exactly as given.
    const size_t slash = to.find_last_of('/');
    const std::string given = zel::HostPath(FileNamePart(NewName));
    to = slash == std::string::npos ? given : to.substr(0, slash + 1) + given;
    if (to == from) return true;
  }
  WholeFileClaim claim(from);
  if (claim.InUse()) {
    zel::SetHostLastError(zel::kErrorSharingViolation);
    return false;
  }
  if (!zel::host::RenameNoReplace(from, to)) {
    SetOpenError(errno, to);
    return false;
  }
  return true;
}

bool TKxOSFileSystem::FindFirstFile(const String& Pattern, int32_t Attributes, TKxFindFileRec& F) {
  FindFileClose(F);
  F.PathPattern = Pattern;
  F.ExcludeAttr = ~Attributes & (zel::faHidden | zel::faSysFile | zel::faVolumeID | zel::faDirectory);
  const std::string host = zel::HostPath(ExpandFileName(Pattern));
  const size_t slash = host.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash == 0 ? 1 : slash);
  const std::string mask = slash == std::string::npos ? host : host.substr(slash + 1);
  if (!dir.empty()) dir = ResolveIgnoringCase(dir);
  struct stat st;
  if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    zel::SetHostLastError(zel::kErrorPathNotFound);
    return false;
  }
  if (mask.empty()) {
    zel::SetHostLastError(zel::kErrorFileNotFound);
    return false;
  }
  auto search = std::make_unique<HostSearch>();
  search->directory = dir;
  search->mask = FoldName(mask);
  search->names = ListDirectory(dir);
  F.FindHandle = std::move(search);
  if (FindNextFile(F)) return true;
  FindFileClose(F);
  zel::SetHostLastError(zel::kErrorFileNotFound);
  return false;
}

bool TKxOSFileSystem::FindNextFile(TKxFindFileRec& F) {
  auto* search = dynamic_cast<HostSearch*>(F.FindHandle.get());
  if (!search) {
    zel::SetHostLastError(zel::kErrorInvalidHandle);
    return false;
  }
  while (search->next < search->names.size()) {
    const std::string& name = search->names[search->next++];
    if (!MatchesMask(FoldName(name), search->mask)) continue;
    struct stat st;
    if (stat(JoinHost(search->directory, name).c_str(), &st) != 0) continue;  // e.g. a dangling link
    int32_t attr = S_ISDIR(st.st_mode) ? zel::faDirectory : zel::faArchive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= zel::faReadOnly;
    if (attr & F.ExcludeAttr) continue;
    F.Attr = attr;
    F.Size = S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
    F.Time = PackedTime(st.st_mtime);
    F.Name = os::Utf8ToString(name);
    F.FindData = {name, uint32_t(st.st_mode), int64_t(st.st_size), int64_t(st.st_mtime)};
    return true;
  }
  zel::SetHostLastError(zel::kErrorNoMoreFiles);
  return false;
}

void TKxOSFileSystem::FindFileClose(TKxFindFileRec& F) { F.FindHandle.reset(); }

// ---------------------------------------------------------------------------
// TKxFileSystemStream

TKxFileSystemStream::TKxFileSystemStream(const String& FileName, TKxFileSystem& FileSystem, int32_t Mode)
    : FFileName(FileName), FHandle(-1), FPosition(0), FFileSystem(&FileSystem) {
  if (Mode == fmCreate) {
    FHandle = FileSystem.CreateFile(FileName);
    if (!TKxFileSystem::IsValidHandle(FHandle)) {
      const int32_t error = FileSystem.GetLastError();
      const String message = os::Format(u"Cannot create file \"%s\". %s", FileSystem.ExpandFileName(FileName),
                                        FileSystem.GetErrorMessage(error));
      if (error == zel::kErrorAlreadyExists) throw EKxFileAlreadyExistsError(message);
      throw EFCreateError(message);
    }
  } else {
    FHandle = FileSystem.OpenFile(FileName, Mode);
    if (!TKxFileSystem::IsValidHandle(FHandle)) {
      const int32_t error = FileSystem.GetLastError();
      const String message = os::Format(u"Cannot open file \"%s\". %s", FileSystem.ExpandFileName(FileName),
                                        FileSystem.GetErrorMessage(error));
      if (error == zel::kErrorFileNotFound) throw EKxFileNotFoundError(message);
      throw EFOpenError(message);
    }
  }
}

TKxFileSystemStream::TKxFileSystemStream(TKxFileSystem& FileSystem, int32_t Handle)
    : FHandle(Handle), FPosition(0), FFileSystem(&FileSystem) {}

std::unique_ptr<TKxFileSystemStream> TKxFileSystemStream::CreateFromHandle(int32_t Handle,
                                                                           TKxFileSystem& FileSystem) {
  return std::unique_ptr<TKxFileSystemStream>(new TKxFileSystemStream(FileSystem, Handle));
}

TKxFileSystemStream::~TKxFileSystemStream() {
  if (TKxFileSystem::IsValidHandle(FHandle)) FFileSystem->CloseFile(FHandle);
}

int64_t TKxFileSystemStream::Read(void* Buffer, int64_t Count) {
  // The file system moves at most 2 GiB per call.
  const int32_t result =
      FFileSystem->FileRead(FHandle, Buffer, int32_t(std::min<int64_t>(Count, INT32_MAX)), FPosition);
  if (result > 0) FPosition += result;  // an error (-1) must not move the position back
  return result;
}

int64_t TKxFileSystemStream::Write(const void* Buffer, int64_t Count) {
  const int32_t result =
      FFileSystem->FileWrite(FHandle, Buffer, int32_t(std::min<int64_t>(Count, INT32_MAX)), FPosition);
  if (result > 0) FPosition += result;
  return result;
}

int64_t TKxFileSystemStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FFileSystem->GetFileSize(FHandle) + Offset; break;
    default: throw EStreamError(os::Format(u"Invalid seek origin %d", int(Origin)));
  }
  return FPosition;
}

int64_t TKxFileSystemStream::GetSize() { return FFileSystem->GetFileSize(FHandle); }

void TKxFileSystemStream::SetSize(int64_t NewSize) {
  FFileSystem->SetFileSize(FHandle, NewSize);
  if (FPosition > NewSize) FPosition = NewSize;
}

bool TKxFileSystemStream::LockRange(bool ForWrite, int64_t Start, int64_t Length) {
  const int32_t result = FFileSystem->LockFile(FHandle, ForWrite, Start, Start + Length);
  if (result == 0) return false;
  if (result == 1) return true;
  throw EStreamError(os::Format(u"Cannot lock storage \"%s\"; error code = %d", FFileName, result));
}

void TKxFileSystemStream::UnlockRange(bool ForWrite, int64_t Start, int64_t Length) {
  FFileSystem->UnlockFile(FHandle, ForWrite, Start, Start + Length);
}

bool TKxFileSystemStream::IsRangeLocked(int64_t Start, int64_t Length) {
  return FFileSystem->IsRangeLocked(FHandle, Start, Start + Length);
}
