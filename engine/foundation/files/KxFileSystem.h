// The file-system abstraction every engine file goes through, and its
// host-file implementation.
//
// Table data, indexes, memo and blob stores, lock files and catalog logs are
// all reached through a `TKxFileSystem`: either plain host files below a base
// directory (`TKxOSFileSystem`, here) or virtual files inside one compound
// file (KxCompoundFile). Storage code sees only this interface.
//
// The engine was designed for a host whose files have share modes and whose
// byte-range locks are mandatory and belong to the file handle. The host
// implementation reproduces that on POSIX, because the engine's lock
// protocols and messages depend on it:
//  - Handles are file descriptors, always close-on-exec, so a spawned
//    program never inherits a table file or its locks.
//  - Byte-range locks are open-file-description locks (F_OFD_SETLK): they
//    belong to the handle, conflict between two handles of one process, and
//    die with the process. A range already locked through the same handle
//    cannot be locked again, and an unlock must name a range exactly as it
//    was locked, as on the original host.
//  - Reads and writes into a range that another handle has locked fail with
//    error 33 (lock violation): the range is probed with F_OFD_GETLK before
//    the I/O. A handle holding the file exclusive (denying others both read
//    and write) skips the probe: every other handle must claim its share
//    bytes first and is refused, so no other handle can hold a lock there.
//  - Share modes (exclusive, deny write, deny read, deny none) are emulated
//    with shared locks on a few bytes far above any data offset, taken before
//    a file is truncated. Deleting or renaming a file that another handle
//    holds open is refused with error 32, as on the original host.
//  - Renames never replace an existing file.
//  - "/" and "\" both separate path components; a component that does not
//    exist as written is looked up case-insensitively in its directory, so
//    tables written on a case-insensitive system open here.
//  - Failures leave a Windows-style error number (2 not found, 5 access
//    denied, 32 sharing violation, 33 lock violation, 183 already exists, ...)
//    in the calling thread's last error, which the engine's messages use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

// The platform's input/output and file-stream errors raised here.
// A stream's file is missing (host error 2) or already exists (183).
class EKxFileNotFoundError : public EFOpenError {
 public:
  using EFOpenError::EFOpenError;
};
class EKxFileAlreadyExistsError : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

namespace zel {

// Error numbers of the original host, as the engine's messages and callers
// test them.
enum : int32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorLockViolation = 33,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorNotLocked = 158,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
};

// The host error number for an errno value.
int32_t HostErrorFromErrno(int err);
// The host's text for an error number ("Access is denied." ...).
String HostErrorMessage(int32_t code);

// The calling thread's last host error, as the original host kept it.
int32_t GetHostLastError();
void SetHostLastError(int32_t code);

// A running directory search; each file system keeps its own kind.
class FindHandle {
 public:
  virtual ~FindHandle() = default;
};

// Which file a handle or a name reaches, whatever the spelling of its name:
// the device and inode of a host file. Two names of one file (a relative
// path, a path through a symbolic link, another letter case found by the
// case-insensitive lookup) have one identity; two files never share one
// while both exist.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What the host said about the current entry of a search.
struct HostFindData {
  std::string HostName;  // the name's bytes as stored on disk
  uint32_t Mode = 0;     // st_mode
  int64_t Size = 0;
  int64_t ModifiedTime = 0;  // seconds since the epoch
};

// Attribute bits of search results. They live in the namespace because the
// data-set layer has field attributes of the same names at global scope.
enum : int32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
};

}  // namespace zel

// Open-mode bits of `OpenFile`: access in the low two bits, sharing above.
enum : int32_t {
  fmOpenRead = 0x00,
  fmOpenWrite = 0x01,
  fmOpenReadWrite = 0x02,
  fmShareCompat = 0x00,
  fmShareExclusive = 0x10,
  fmShareDenyWrite = 0x20,
  fmShareDenyRead = 0x30,
  fmShareDenyNone = 0x40,
};

// One directory search. `Time` is the last modification in the packed
// date-and-time form of the original host (local time).
struct TKxFindFileRec {
  int32_t Time = 0;
  int64_t Size = 0;
  int32_t Attr = 0;
  String Name;
  int32_t ExcludeAttr = 0;
  std::unique_ptr<zel::FindHandle> FindHandle;
  zel::HostFindData FindData;
  int32_t DirIndex = 0;        // used by the compound file's search
  void* VirtDir = nullptr;     // used by the compound file's search
  String PathPattern;
};

class TKxFileSystem {
 public:
  TKxFileSystem();
  virtual ~TKxFileSystem();
  TKxFileSystem(const TKxFileSystem&) = delete;
  TKxFileSystem& operator=(const TKxFileSystem&) = delete;

  // --- Virtual operations ---------------------------------------------------
  virtual String GetBaseDirectory();  // base: just the path delimiter
  virtual int32_t GetPageSize() = 0;
  virtual void SetPageSize(int32_t Size) = 0;
  virtual void SetLastError(int32_t Code) = 0;
  virtual void Open();   // base: nothing
  virtual void Close();  // base: nothing
  virtual bool SupportsExclusiveFiles() = 0;
  virtual int32_t GetLastError() = 0;
  // Handles are not negative; a failing create or open answers a negative
  // handle and leaves the reason in GetLastError.
  virtual int32_t CreateFile(const String& Path) = 0;
  virtual int32_t OpenFile(const String& Path, int32_t Mode) = 0;
  // Bytes read at Position; 0 when the position is invalid; -1 on an error.
  virtual int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) = 0;
  // Bytes written at Position; 0 when the position is invalid; -1 on an error.
  virtual int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) = 0;
  virtual int64_t GetFileSize(int32_t Handle) = 0;
  virtual void SetFileSize(int32_t Handle, int64_t Size) = 0;
  virtual bool EndOfFile(int32_t Handle, int64_t Position) = 0;
  virtual void CloseFile(int32_t Handle) = 0;
  // Locks bytes Start to End - 1: 1 when granted, 0 when a lock held by
  // another handle (or this one) covers some of the range, negative when the
  // lock call itself fails (a bad handle, no lock resources, an I/O error;
  // the reason in GetLastError). Only a 0 is worth waiting for.
  virtual int32_t LockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) = 0;
  // Releases what LockFile took; 1 on success.
  virtual int32_t UnlockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) = 0;
  virtual bool CreateDir(const String& Path) = 0;
  virtual bool RemoveDir(const String& Path) = 0;
  virtual bool FindFirstFile(const String& Pattern, int32_t Attributes, TKxFindFileRec& F) = 0;
  virtual bool FindNextFile(TKxFindFileRec& F) = 0;
  virtual void FindFileClose(TKxFindFileRec& F) = 0;
  virtual bool DeleteFile(const String& Name) = 0;
  virtual int32_t Clear() = 0;
  virtual bool RenameFile(const String& OldName, const String& NewName) = 0;
  virtual String ExpandFileName(const String& Name) = 0;
  virtual bool ForcePath(const String& Path);  // base: true, does nothing
  // Makes what was written through Handle durable on the medium; false
  // (reason in GetLastError) when that fails. Base: true, does nothing.
  virtual bool SyncFile(int32_t Handle);
  // Whether another owner holds a lock on bytes Start to End - 1, asked
  // without disturbing any lock. Base: a lock that is released at once.
  virtual bool IsRangeLocked(int32_t Handle, int64_t Start, int64_t End);
  // Creates Path only when no file of that name exists, in one step that no
  // other process can split, and opens it with the open-mode bits Mode. An
  // existing file answers -1 with error 183. Files that several processes
  // create on demand (lock files) use it, so that neither can empty what the
  // other has just written. Base: a check for the name, then CreateFile.
  virtual int32_t CreateNewFile(const String& Path, int32_t Mode);
  // Whether Path still names the file open on Handle. A host that lets a
  // file be deleted or replaced while it is open can leave a handle on a
  // file no name reaches any more; whoever meets other processes through a
  // file checks this after locking it. Base: true.
  virtual bool IsFileNamed(int32_t Handle, const String& Path);
  // The identity of the file open on Handle, or of the file Path names
  // (symbolic links followed); false when the file system cannot tell, or
  // the file cannot be reached. Base: false, so callers fall back on names.
  virtual bool GetFileIdentity(int32_t Handle, zel::FileIdentity& Identity);
  virtual bool GetPathIdentity(const String& Path, zel::FileIdentity& Identity);
  // Whether each FileWrite reaches the file at once, so that a process
  // killed between two writes leaves the first done and the second not.
  // Whoever keeps several writes consistent (the page manager's flush
  // journal) needs it only then; a file system that commits its own changes
  // as a whole, or keeps nothing, answers false. Base: false.
  virtual bool WritesInPlace();

  // --- Non-virtual operations -----------------------------------------------
  bool FileExists(const String& Name);
  bool DirectoryExists(const String& Name);
  static bool IsValidHandle(int32_t Handle) { return Handle >= 0; }
  String GetErrorMessage(int32_t Code);
  bool CopyFile(const String& Source, const String& Target);
  void CopyFrom(TKxFileSystem& Source, const String& SourceDir, const String& DestDir);

  bool PhysicallyExclusive() const { return FPhysicallyExclusive; }
  void SetPhysicallyExclusive(bool Value) { FPhysicallyExclusive = Value; }
  String BaseDirectory() { return GetBaseDirectory(); }
  int32_t PageSize() { return GetPageSize(); }
  int32_t LastError() { return GetLastError(); }

 protected:
  bool FPhysicallyExclusive;
};

// Host files below a base directory.
class TKxOSFileSystem : public TKxFileSystem {
 public:
  TKxOSFileSystem();
  ~TKxOSFileSystem() override;

  // Stored as given and returned exactly so.
  void SetBaseDirectory(const String& Value) { FBaseDirectory = Value; }

  String GetBaseDirectory() override { return FBaseDirectory; }
  int32_t GetPageSize() override { return 8192; }
  void SetPageSize(int32_t) override {}
  void SetLastError(int32_t Code) override;
  bool SupportsExclusiveFiles() override { return true; }
  int32_t GetLastError() override;
  int32_t CreateFile(const String& Path) override;
  int32_t OpenFile(const String& Path, int32_t Mode) override;
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) override;
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override;
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Position) override;
  void CloseFile(int32_t Handle) override;
  int32_t LockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override;
  int32_t UnlockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override;
  bool CreateDir(const String& Path) override;
  bool RemoveDir(const String& Path) override;
  bool FindFirstFile(const String& Pattern, int32_t Attributes, TKxFindFileRec& F) override;
  bool FindNextFile(TKxFindFileRec& F) override;
  void FindFileClose(TKxFindFileRec& F) override;
  bool DeleteFile(const String& Name) override;
  int32_t Clear() override { return 0; }
  bool RenameFile(const String& OldName, const String& NewName) override;
  String ExpandFileName(const String& Name) override;
  bool SyncFile(int32_t Handle) override;
  bool IsRangeLocked(int32_t Handle, int64_t Start, int64_t End) override;
  int32_t CreateNewFile(const String& Path, int32_t Mode) override;
  bool IsFileNamed(int32_t Handle, const String& Path) override;
  // Creates Path only when no file of that name exists (error 183 else),
  // read-write and shared with everyone, with exactly the permission bits of
  // the file open on ModelHandle. A file that holds copies of another file's
  // bytes (a journal) must not be readable by anyone the original keeps out,
  // and nobody can open it before it has those bits.
  int32_t CreateNewFileLike(const String& Path, int32_t ModelHandle);
  bool GetFileIdentity(int32_t Handle, zel::FileIdentity& Identity) override;
  bool GetPathIdentity(const String& Path, zel::FileIdentity& Identity) override;
  bool WritesInPlace() override { return true; }

  // The host path (UTF-8, "/" separators) an engine name reaches, after the
  // case-insensitive lookup of missing components.
  std::string HostPath(const String& Name);
  // Names taken as host paths exactly as they stand: no case-insensitive
  // lookup, and "\" is an ordinary character. For a file named after
  // another file's exact path (a journal): a name that differs only in case
  // belongs to another file.
  void SetExactNames(bool Value) { FExactNames = Value; }
  // The absolute host path of the file Name reaches, every symbolic link
  // resolved and every component spelt as on disk, so that all the names
  // that reach one file through links give one path; empty, with the last
  // error set, when no file is there.
  std::string CanonicalHostPath(const String& Name);

 private:
  struct Range {
    uint64_t start, length;
  };

  bool OwnsOverlappingLock(int32_t handle, uint64_t start, uint64_t length);
  // LockFile's way for a handle open for reading only; under FLocksMutex.
  int32_t LockReadOnly(int32_t Handle, uint64_t Start, uint64_t Length);
  // A read or write of the range would meet another handle's lock: 1
  // refused, 0 allowed, -1 the probe failed.
  int IoBlocked(int32_t Handle, int64_t Position, int64_t Count);
  void NoteExclusive(int32_t Handle);

  // Whether Handle holds its file exclusive.
  bool IsExclusive(int32_t Handle);

  String FBaseDirectory;
  bool FExactNames = false;
  // Byte ranges each handle holds, to keep the original host's rules that a
  // handle cannot lock a range twice and unlocks exactly what it locked.
  std::mutex FLocksMutex;
  std::map<int32_t, std::vector<Range>> FLocks;
  // Handles that hold their file exclusive: no other handle can be open on
  // the file, so none can lock a range of it. Every read and write asks, so
  // the usual handles (below kFlaggedHandles) have a bit each that is read
  // without the mutex; the rest are listed under FLocksMutex. Both are
  // written under FLocksMutex, before the handle is handed out and before
  // it is closed, so a thread using a handle sees the flag it was opened
  // with.
  static constexpr int32_t kFlaggedHandles = 4096;
  std::array<std::atomic<uint64_t>, kFlaggedHandles / 64> FExclusiveBits{};
  std::vector<int32_t> FExclusiveHandles;
};

// A file of any file system as a stream, for code that works with streams
// (the lock files of tables, the catalog's backup). The stream owns the
// handle and closes it; the file system is only used.
class TKxFileSystemStream : public TStream {
 public:
  // The mode that creates (or empties) the file instead of opening it.
  static constexpr int32_t fmCreate = 0xFF00;

  // Creates the file (fmCreate) or opens it with the open-mode bits; raises
  // EKxFileAlreadyExistsError / EFCreateError or EKxFileNotFoundError /
  // EFOpenError with the expanded name and the host's text for the error.
  TKxFileSystemStream(const String& FileName, TKxFileSystem& FileSystem, int32_t Mode);
  // Takes over an open handle.
  static std::unique_ptr<TKxFileSystemStream> CreateFromHandle(int32_t Handle, TKxFileSystem& FileSystem);
  ~TKxFileSystemStream() override;

  // Read and Write answer what the file system answered (-1 on an error);
  // the position moves by the bytes actually transferred.
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t GetSize() override;
  // Cuts the file; a larger size leaves it as it is (the file system only
  // shrinks files).
  void SetSize(int64_t NewSize) override;

  // True when granted, false when another owner holds some of the range.
  bool LockRange(bool ForWrite, int64_t Start, int64_t Length);
  void UnlockRange(bool ForWrite, int64_t Start, int64_t Length);
  // Whether another owner holds some of the range; takes no lock.
  bool IsRangeLocked(int64_t Start, int64_t Length);

  const String& FileName() const { return FFileName; }
  int32_t Handle() const { return FHandle; }

 private:
  TKxFileSystemStream(TKxFileSystem& FileSystem, int32_t Handle);

  String FFileName;
  int32_t FHandle;
  int64_t FPosition;
  TKxFileSystem* FFileSystem;  // not owned
};
