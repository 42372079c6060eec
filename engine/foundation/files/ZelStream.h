// The engine stream: a file read and written as numbered byte ranges that
// answer result codes instead of raising.
//
// The lock file, the move file and the rollback log of a table talk to their
// files through `TZelStream`. Every operation answers 0 (or a positive value)
// for success and the negated code of the failure otherwise; the code stays in
// `Error` until the next operation clears it. Nothing here raises for an
// input/output failure, so a caller can try, look at the code and go on.
//
// `TKxFileSystemZelStream` is the stream over one file of a `TKxFileSystem`.
// It opens the file again by itself whenever its handle was lost (a failed
// read or write closes it), encrypts and decrypts blocks when an encryption
// object is attached, and takes a nested whole-file lock on byte 0 so that
// one process at a time works on the file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "platform/os/OsString.h"

// Result codes of the engine stream; operations answer them negated.
enum : int16_t {
  zsOk = 0,
  zsOpenFailed = 1,     // the file could not be opened
  zsReadFailed = 2,     // a read failed (the handle is closed)
  zsWriteFailed = 3,    // a write, create, truncate or delete failed
  zsLockFailed = 6,     // the lock request failed
  zsLockViolation = 9,  // the range is locked by another process, or Lock timed out
};

// Access rights a stream may give a file it creates. The file-system stream
// leaves rights to its file system and ignores them.
enum TZelLowFileRight : uint8_t {
  lfrReadUser,
  lfrWriteUser,
  lfrReadGroup,
  lfrWriteGroup,
  lfrReadOthers,
  lfrWriteOthers,
};
// A set of TZelLowFileRight: bit n stands for the right of value n.
using TZelLowFileRights = uint8_t;

class TZelStream {
 public:
  TZelStream() = default;
  virtual ~TZelStream() = default;
  TZelStream(const TZelStream&) = delete;
  TZelStream& operator=(const TZelStream&) = delete;

  // Code of the last failure, 0 when the last operation succeeded.
  int16_t Error() const { return FError; }

  // The block cipher applied when a read or write asks for it; not owned.
  // nullptr (the default) means plain data.
  TZelEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TZelEncryption* Value) { FEncryption = Value; }

  // Opens an existing file with the open-mode bits of TKxFileSystem::OpenFile.
  virtual int16_t Reset(const String& Name, int32_t Access) = 0;
  // Creates (or empties) the file, then opens it with Access.
  virtual int16_t Rewrite(const String& Name, int32_t Access, TZelLowFileRights Rights) = 0;
  virtual int16_t Close() = 0;
  // Exactly Count bytes at Position into Buffer; decrypted in place when
  // Decrypt is set and an encryption is attached.
  virtual int16_t ReadNBytes(int32_t Count, void* Buffer, bool Decrypt, int64_t Position) = 0;
  // Count bytes of Buffer at Position; with Encrypt set and an encryption
  // attached an encrypted copy is written and Buffer stays as it is.
  virtual int16_t WriteNBytes(int32_t Count, const void* Buffer, bool Encrypt, int64_t Position) = 0;
  // A plain write that only probes whether the range can be written.
  virtual int16_t TestNBytes(int32_t Count, const void* Buffer, int64_t Position) = 0;
  // The file's size, or the negated error.
  virtual int64_t Size() = 0;
  // Cuts the file at Position.
  virtual int16_t Cut(int64_t Position) = 0;
  // Deletes the file.
  virtual int16_t Erase() = 0;
  // Takes the whole-file lock, or deepens it when already held: a positive
  // value when granted, the negated error otherwise.
  virtual int32_t Lock() = 0;
  // Gives one level of the whole-file lock back; the last level releases it.
  virtual int16_t Unlock() = 0;
  // Byte-range locks of Length bytes from Start; true when granted / released.
  virtual bool LockRange(bool ForWrite, int64_t Start, int64_t Length) = 0;
  virtual bool UnlockRange(bool ForWrite, int64_t Start, int64_t Length) = 0;
  // Whether another owner holds any byte of the range.
  virtual bool IsRangeLocked(int64_t Start, int64_t Length) = 0;

 protected:
  // Stores the code and answers it negated.
  int16_t Fail(int16_t Code) {
    FError = Code;
    return int16_t(-Code);
  }
  // Room for an encrypted copy of Count bytes; the buffer grows to the
  // largest block written and is kept for the next write.
  uint8_t* EncryptBuffer(int32_t Count);

  int16_t FError = 0;
  TZelEncryption* FEncryption = nullptr;

 private:
  std::vector<uint8_t> FEncryptBuffer;
};

// The engine stream over one file of a file system.
class TKxFileSystemZelStream : public TZelStream {
 public:
  // How often Lock asks for byte 0 before it gives up, and the wait between
  // two attempts: a fixed part and a random part from os::Random, so that
  // processes that collided do not retry in step.
  static constexpr int kLockAttempts = 1001;
  static constexpr uint32_t kLockRetryBaseMs = 100;
  static constexpr uint32_t kLockRetryRandomMs = 100;

  // The file system is used, not owned, and must outlive the stream.
  explicit TKxFileSystemZelStream(TKxFileSystem& FileSystem);
  ~TKxFileSystemZelStream() override;

  bool IsOpen() const { return TKxFileSystem::IsValidHandle(FHandle); }
  const String& FileName() const { return FFileName; }
  int32_t FileMode() const { return FFileMode; }
  int32_t Handle() const { return FHandle; }
  int32_t LockCount() const { return FLockCount; }

  int16_t Reset(const String& Name, int32_t Access) override;
  int16_t Rewrite(const String& Name, int32_t Access, TZelLowFileRights Rights) override;
  int16_t Close() override;
  // A short read leaves error 9 when the range is locked by another owner
  // (the handle stays open), else error 2 with the handle closed, unless it
  // holds the whole-file lock.
  int16_t ReadNBytes(int32_t Count, void* Buffer, bool Decrypt, int64_t Position) override;
  // A short write leaves error 9 when the range is locked by another owner
  // (the handle stays open), else error 3 with the handle closed, unless it
  // holds the whole-file lock.
  int16_t WriteNBytes(int32_t Count, const void* Buffer, bool Encrypt, int64_t Position) override;
  int16_t TestNBytes(int32_t Count, const void* Buffer, int64_t Position) override;
  int64_t Size() override;
  int16_t Cut(int64_t Position) override;
  // The file must not be open (here or elsewhere) to be deleted.
  int16_t Erase() override;
  // Byte 0, for writing when the mode has write access. A busy byte is asked
  // for again up to kLockAttempts times in all, then error 9. A refused
  // request (the file system answers below 0) is error 6. A failed Lock
  // leaves the nesting depth as it was.
  int32_t Lock() override;
  // Without a lock held nothing happens.
  int16_t Unlock() override;
  bool LockRange(bool ForWrite, int64_t Start, int64_t Length) override;
  bool UnlockRange(bool ForWrite, int64_t Start, int64_t Length) override;
  // Asks the file system, which probes without taking the lock.
  bool IsRangeLocked(int64_t Start, int64_t Length) override;

 protected:
  // The pause between two lock attempts; tests replace it so that they need
  // not wait the real time.
  virtual void LockRetryWait(uint32_t Milliseconds);

 private:
  // Opens the file again with the stored name and mode; error 1 on failure.
  bool Reopen();
  bool EnsureOpen() { return IsOpen() || Reopen(); }
  // Gives the handle up, and with it the whole-file lock.
  void CloseHandle();
  // After a failed read or write: closes the handle unless it holds the
  // whole-file lock.
  void DropHandleAfterFailure();
  bool WriteAccess() const { return (FFileMode & 3) != 0; }

  TKxFileSystem* FFileSystem;  // not owned
  int32_t FHandle = -1;
  String FFileName;
  int32_t FFileMode = 0;
  int32_t FLockCount = 0;
};
