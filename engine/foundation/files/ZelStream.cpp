/*
 * Implements the engine's byte stream on a handle of a TKxFileSystem: Reset and Rewrite record the
 * name and access mode and open it, and reads, writes, Size, Cut and Lock first call EnsureOpen. A
 * failure is kept in FError through Fail, and Reset and Rewrite return it negated. The whole-file
 * lock is a lock on byte 0 with a nesting count, so only the first Lock takes it and only the last
 * Unlock drops it; CloseHandle forgets the count because the lock ends with the handle.
 */
#include "engine/foundation/files/ZelStream.h"

#include <cstring>
#include <exception>

#include "platform/os/OsRandom.h"
#include "platform/os/OsTime.h"

// The buffer only grows and is reused, so writes never alter the caller's data: after a 100-byte
// write, a 40-byte one uses the same 100 bytes.
uint8_t* TZelStream::EncryptBuffer(int32_t Count) {
  if (FEncryptBuffer.size() < size_t(Count)) FEncryptBuffer.resize(size_t(Count));
  return FEncryptBuffer.data();
}

// ---------------------------------------------------------------------------

TKxFileSystemZelStream::TKxFileSystemZelStream(TKxFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

TKxFileSystemZelStream::~TKxFileSystemZelStream() { CloseHandle(); }

void TKxFileSystemZelStream::CloseHandle() {
  if (IsOpen()) FFileSystem->CloseFile(FHandle);
  FHandle = -1;
  // The byte-0 lock belongs to the handle and is gone with it.
  FLockCount = 0;
}

void TKxFileSystemZelStream::DropHandleAfterFailure() {
  // Reopening is how a lost handle is recovered; but the handle that holds
  // the whole-file lock is kept, or the lock would vanish while its holder
  // still counts on it.
  if (FLockCount == 0) CloseHandle();
}

bool TKxFileSystemZelStream::Reopen() {
  CloseHandle();
  FHandle = FFileSystem->OpenFile(FFileName, FFileMode);
  if (IsOpen()) return true;
  // Whatever invalid value OpenFile gave is normalised to -1.
  FHandle = -1;
  Fail(zsOpenFailed);
  return false;
}

int16_t TKxFileSystemZelStream::Reset(const String& Name, int32_t Access) {
  FError = zsOk;
  FFileName = Name;
  FFileMode = Access;
  Reopen();
  return int16_t(-FError);
}

int16_t TKxFileSystemZelStream::Rewrite(const String& Name, int32_t Access, TZelLowFileRights) {
  FError = zsOk;
  // A handle on the previous file would keep its share claim and stop the
  // create below; it is of no use any more anyway.
  CloseHandle();
  FFileName = Name;
  FFileMode = Access;
  const int32_t created = FFileSystem->CreateFile(Name);
  if (!TKxFileSystem::IsValidHandle(created)) return Fail(zsWriteFailed);
  // The create handle only makes the file; the stream's own handle is then opened with Access.
  FFileSystem->CloseFile(created);
  Reopen();
  return int16_t(-FError);
}

int16_t TKxFileSystemZelStream::Close() {
  if (IsOpen()) {
    CloseHandle();
    FError = zsOk;
  }
  return 0;
}

int16_t TKxFileSystemZelStream::ReadNBytes(int32_t Count, void* Buffer, bool Decrypt, int64_t Position) {
  FError = zsOk;
  if (!EnsureOpen()) return Fail(zsOpenFailed);
  // The last error is asked only after a short read; clearing it first keeps
  // a lock violation of some earlier call from being taken for this one's.
  FFileSystem->SetLastError(0);
  const int32_t got = FFileSystem->FileRead(FHandle, Buffer, Count, Position);
  if (got == Count) {
    // Decryption runs in place and only after a full read.
    if (Decrypt && FEncryption != nullptr) FEncryption->DecryptBlock(Buffer, Count);
    return 0;
  }
  // A lock violation is reported with the handle kept; any other short read drops it.
  if (FFileSystem->GetLastError() == zel::kErrorLockViolation) return Fail(zsLockViolation);
  DropHandleAfterFailure();
  return Fail(zsReadFailed);
}

int16_t TKxFileSystemZelStream::WriteNBytes(int32_t Count, const void* Buffer, bool Encrypt, int64_t Position) {
  FError = zsOk;
  if (!EnsureOpen()) return Fail(zsOpenFailed);
  const void* data = Buffer;
  // A zero-byte write needs no copy.
  if (Encrypt && FEncryption != nullptr && Count > 0) {
    uint8_t* copy = EncryptBuffer(Count);
    std::memcpy(copy, Buffer, size_t(Count));
    FEncryption->EncryptBlock(copy, Count);
    data = copy;
  }
  FFileSystem->SetLastError(0);
  const int32_t written = FFileSystem->FileWrite(FHandle, data, Count, Position);
  if (written == Count) return 0;
  if (FFileSystem->GetLastError() == zel::kErrorLockViolation) return Fail(zsLockViolation);
  DropHandleAfterFailure();
  return Fail(zsWriteFailed);
}

int16_t TKxFileSystemZelStream::TestNBytes(int32_t Count, const void* Buffer, int64_t Position) {
  return WriteNBytes(Count, Buffer, false, Position);
}

int64_t TKxFileSystemZelStream::Size() {
  FError = zsOk;
  if (!EnsureOpen()) return -int64_t(FError);
  try {
    return FFileSystem->GetFileSize(FHandle);
  } catch (const std::exception&) {
    // A thrown exception is recorded as a read failure and returned negated, like an open failure
    // above.
    Fail(zsReadFailed);
    return -int64_t(zsReadFailed);
  }
}

int16_t TKxFileSystemZelStream::Cut(int64_t Position) {
  FError = zsOk;
  if (!EnsureOpen()) return Fail(zsOpenFailed);
  try {
    FFileSystem->SetFileSize(FHandle, Position);
  } catch (const std::exception&) {
    return Fail(zsWriteFailed);
  }
  return 0;
}

int16_t TKxFileSystemZelStream::Erase() {
  FError = zsOk;
  return FFileSystem->DeleteFile(FFileName) ? int16_t(0) : Fail(zsWriteFailed);
}

int32_t TKxFileSystemZelStream::Lock() {
  FError = zsOk;
  if (!EnsureOpen()) return Fail(zsOpenFailed);
  if (FLockCount > 0) {
    ++FLockCount;
    return 1;
  }
  for (int attempt = 1;; ++attempt) {
    // LockFile answers above 0 on success, below 0 for a hard failure and 0 for a conflict, which
    // alone is retried.
    const int32_t result = FFileSystem->LockFile(FHandle, WriteAccess(), 0, 1);
    if (result > 0) {
      FLockCount = 1;
      return result;
    }
    if (result < 0) return Fail(zsLockFailed);
    if (attempt >= kLockAttempts) return Fail(zsLockViolation);
    // Each retry waits the base time plus a random amount, so contending handles do not retry in
    // step.
    LockRetryWait(kLockRetryBaseMs + os::Random(kLockRetryRandomMs));
  }
}

int16_t TKxFileSystemZelStream::Unlock() {
  if (FLockCount <= 0) return 0;
  // Only the last Unlock releases byte 0; an Unlock without a Lock does nothing.
  if (--FLockCount == 0) FFileSystem->UnlockFile(FHandle, WriteAccess(), 0, 1);
  return 0;
}

bool TKxFileSystemZelStream::LockRange(bool ForWrite, int64_t Start, int64_t Length) {
  return FFileSystem->LockFile(FHandle, ForWrite, Start, Start + Length) == 1;
}

bool TKxFileSystemZelStream::UnlockRange(bool ForWrite, int64_t Start, int64_t Length) {
  return FFileSystem->UnlockFile(FHandle, ForWrite, Start, Start + Length) == 1;
}

bool TKxFileSystemZelStream::IsRangeLocked(int64_t Start, int64_t Length) {
  return FFileSystem->IsRangeLocked(FHandle, Start, Start + Length);
}

void TKxFileSystemZelStream::LockRetryWait(uint32_t Milliseconds) { os::Sleep(Milliseconds); }
