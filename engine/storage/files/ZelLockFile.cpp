#include "engine/storage/files/ZelLockFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTime.h"

namespace {

constexpr int64_t kMutexStart = 0;
constexpr int64_t kMutexLength = 4;
constexpr uint8_t kVitalSign = 255;
constexpr int32_t kMoveEntrySize = 8;
// How often the move file is asked for at login before the login fails: a
// move file that exists but cannot be opened must not hold the login for
// ever, while a second process that is creating it needs a moment.
constexpr int kMoveFileAttempts = 10;

String ExtensionFor(int level, bool linkTable, const char16_t* level6, const char16_t* link,
                    const char16_t* other) {
  if (level == 6) return level6;
  return linkTable ? link : other;
}

String DirectoryOf(const String& path) {
  String dir, base, ext;
  SplitFileName(path, dir, base, ext);
  return dir;
}

}  // namespace

// Holds the header mutex for a scope. Wait loops leave and enter again
// through it; an Enter that fails leaves nothing to release.
class TZelLockFile::Entered {
 public:
  // HeaderOnly: the caller reads nothing of its own slot, which then is
  // not read from the file.
  explicit Entered(TZelLockFile& file, bool HeaderOnly = false) : file_(file) {
    file_.Enter(HeaderOnly);
    held_ = true;
  }
  ~Entered() {
    if (held_) file_.Leave();
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

  void Enter() {
    file_.Enter();
    held_ = true;
  }
  void Leave() {
    held_ = false;
    file_.Leave();
  }
  // The mutex stays held beyond the scope (exclusive mode).
  void Keep() { held_ = false; }

 private:
  TZelLockFile& file_;
  bool held_ = false;
};

TZelLockFile::TZelLockFile(TKxFileSystem& FileSystem) : FFileSystem(&FileSystem) {}

TZelLockFile::~TZelLockFile() {
  try {
    LogOut();
  } catch (...) {
    // A destructor cannot report; the files are closed all the same, and a
    // slot left behind is swept by the next session.
  }
}

String TZelLockFile::LockFileName(const String& TablePath, int Level, bool LinkTable) {
  return TablePath + ExtensionFor(Level, LinkTable, u".zell", u".rnt", u".net");
}

String TZelLockFile::MoveFileName(const String& TablePath, int Level, bool LinkTable) {
  return TablePath + ExtensionFor(Level, LinkTable, u".zelv", u".rmv", u".mov");
}

// ---------------------------------------------------------------------------
// Header mutex and file access

void TZelLockFile::WaitStep() {
  const uint32_t step = ZelLockWaitSettings().WaitStep;
  os::Sleep(os::Random(step) + step / 2);
}

void TZelLockFile::WaitForMutex() {
  // The mutex is waited for as long as another session holds it. A lock
  // call that fails for any other reason would fail for ever.
  for (;;) {
    bool granted = false;
    try {
      granted = FNetFile->LockRange(true, kMutexStart, kMutexLength);
    } catch (const EStreamError& e) {
      RaiseEngineError(zel::err::kUnknownNetworkError, e.Message());
    }
    if (granted) return;
    WaitStep();
  }
}

void TZelLockFile::Enter(bool HeaderOnly) {
  if (!FNetFile) RaiseEngineError(zel::err::kLockingError, FLockFileName);
  if (FEntered == 0) {
    WaitForMutex();
    try {
      ReadHeader();
      if (FSessionDataPos >= 0 && !HeaderOnly) ReadOwnSlot();
      // A change of our own lock that failed and could not be put back
      // left the file saying something else than we hold: it is set right
      // before anything else is done under the mutex.
      if (FRepairDue && FSessionDataPos >= 0 && !Settle(FTableLock, StartOwnChange()))
        RaiseEngineError(zel::err::kWriteFile, FLockFileName);
    } catch (...) {
      FNetFile->UnlockRange(true, kMutexStart, kMutexLength);
      throw;
    }
  }
  ++FEntered;
}

void TZelLockFile::Leave() {
  if (FEntered <= 0) return;
  if (--FEntered == 0 && FNetFile) FNetFile->UnlockRange(true, kMutexStart, kMutexLength);
}

void TZelLockFile::ReadHeader() {
  uint8_t b[kHeaderSize];
  FNetFile->Seek(0, zel::TStream::soFromBeginning);
  if (FNetFile->Read(b, kHeaderSize) != kHeaderSize) RaiseEngineError(zel::err::kReadFile, FLockFileName);
  TZelTableLockData& h = FTableLockData;
  h.Tag = TKxMemory::ReadUInt32(b, 0);
  h.Version = TKxMemory::ReadInt16(b, 4);
  h.ChangeCount = TKxMemory::ReadInt64(b, 6);
  h.IndexCount = TKxMemory::ReadInt16(b, 14);
  h.ReadLocks = TKxMemory::ReadInt16(b, 16);
  h.UpgradeLocks = TKxMemory::ReadInt16(b, 18);
  h.WriteLocks = TKxMemory::ReadInt16(b, 20);
  h.LockWaiters = TKxMemory::ReadInt16(b, 22);
  h.WriteWaiters = TKxMemory::ReadInt16(b, 24);
  h.ItemCount = TKxMemory::ReadInt16(b, 26);
  h.SessionCount = TKxMemory::ReadInt16(b, 28);
}

void TZelLockFile::WriteHeader() {
  uint8_t b[kHeaderSize];
  const TZelTableLockData& h = FTableLockData;
  TKxMemory::WriteUInt32(b, 0, h.Tag);
  TKxMemory::WriteInt16(b, 4, h.Version);
  TKxMemory::WriteInt64(b, 6, h.ChangeCount);
  TKxMemory::WriteInt16(b, 14, h.IndexCount);
  TKxMemory::WriteInt16(b, 16, h.ReadLocks);
  TKxMemory::WriteInt16(b, 18, h.UpgradeLocks);
  TKxMemory::WriteInt16(b, 20, h.WriteLocks);
  TKxMemory::WriteInt16(b, 22, h.LockWaiters);
  TKxMemory::WriteInt16(b, 24, h.WriteWaiters);
  TKxMemory::WriteInt16(b, 26, h.ItemCount);
  TKxMemory::WriteInt16(b, 28, h.SessionCount);
  FNetFile->Seek(0, zel::TStream::soFromBeginning);
  if (FNetFile->Write(b, kHeaderSize) != kHeaderSize) RaiseEngineError(zel::err::kWriteFile, FLockFileName);
}

void TZelLockFile::ReadSlot(int32_t Index, TZelSessionLockData& Slot) {
  uint8_t b[kSlotDataSize];
  FNetFile->Seek(SlotOffset(Index), zel::TStream::soFromBeginning);
  if (FNetFile->Read(b, kSlotDataSize) != kSlotDataSize) RaiseEngineError(zel::err::kReadFile, FLockFileName);
  Slot.Id = TKxMemory::ReadInt64(b, 0);
  // The length byte of a damaged slot may claim more than the field holds.
  const size_t nameLength = std::min<size_t>(b[8], kMaxNameLength);
  Slot.Name.assign(reinterpret_cast<const char*>(b + 9), nameLength);
  Slot.TableLock = b[49];
  Slot.DesiredLock = b[50];
  Slot.EditRecNo = TKxMemory::ReadInt32(b, 51);
}

void TZelLockFile::ReadOwnSlot() {
  // A record lock settled in memory under the write lock is newer than the
  // slot in the file.
  const int32_t editRecNo = FSessionLockData.EditRecNo;
  ReadSlot(FSessionDataPos, FSessionLockData);
  if (FOwnEditPending) FSessionLockData.EditRecNo = editRecNo;
}

void TZelLockFile::WriteOwnSlot() {
  WriteSlot(FSessionDataPos, FSessionLockData);
  FOwnEditPending = false;
}

void TZelLockFile::WriteSlot(int32_t Index, const TZelSessionLockData& Slot, bool WithVitalSign) {
  uint8_t b[kSlotSize] = {};
  TKxMemory::WriteInt64(b, 0, Slot.Id);
  TKxMemory::WriteBPAnsiString(b, 8, kMaxNameLength, Slot.Name);
  b[49] = Slot.TableLock;
  b[50] = Slot.DesiredLock;
  TKxMemory::WriteInt32(b, 51, Slot.EditRecNo);
  b[55] = Slot.VitalSign;
  const int32_t count = WithVitalSign ? kSlotSize : kSlotDataSize;
  FNetFile->Seek(SlotOffset(Index), zel::TStream::soFromBeginning);
  if (FNetFile->Write(b, count) != count) RaiseEngineError(zel::err::kWriteFile, FLockFileName);
}

// ---------------------------------------------------------------------------
// Sweep

bool TZelLockFile::CheckSessions() {
  TZelTableLockData counted = FTableLockData;
  counted.ReadLocks = counted.UpgradeLocks = counted.WriteLocks = 0;
  counted.LockWaiters = counted.WriteWaiters = counted.SessionCount = 0;
  bool removed = false;
  const int64_t size = FNetFile->GetSize();
  for (int32_t i = 0; i < counted.ItemCount; ++i) {
    if (size < SlotOffset(i + 1)) {
      // A file cut short (a crash while a slot was appended): keep the whole
      // slots and drop the rest.
      counted.ItemCount = int16_t(std::max<int64_t>(0, (size - kHeaderSize) / kSlotSize));
      FNetFile->SetSize(SlotOffset(counted.ItemCount));
      break;
    }
    TZelSessionLockData slot;
    ReadSlot(i, slot);
    if (slot.Id == 0) continue;
    const bool alive = i == FSessionDataPos || FNetFile->IsRangeLocked(SlotOffset(i) + kSlotDataSize, 1);
    if (!alive) {
      WriteSlot(i, TZelSessionLockData{});
      removed = true;
      continue;
    }
    switch (slot.TableLock) {
      case tltRead:
        if (counted.WriteLocks > 0) RaiseEngineError(zel::err::kUnknownNetworkError, u"net file contains read and write locks");
        ++counted.ReadLocks;
        break;
      case tltUpgrade:
        if (counted.UpgradeLocks + counted.WriteLocks > 0)
          RaiseEngineError(zel::err::kUnknownNetworkError, u"net file contains upgrade and write locks");
        ++counted.UpgradeLocks;
        break;
      case tltWrite:
        if (counted.ReadLocks + counted.UpgradeLocks + counted.WriteLocks > 0)
          RaiseEngineError(zel::err::kUnknownNetworkError, u"net file contains read and write locks");
        ++counted.WriteLocks;
        break;
      default: break;
    }
    if (slot.DesiredLock != tltNone) ++counted.LockWaiters;
    if (slot.DesiredLock == tltWrite) ++counted.WriteWaiters;
    ++counted.SessionCount;
  }
  // An upgrade or write lock the header counts and no live session holds
  // was never released: its holder died with it, or inside its release or
  // logout before the header said so. It goes as its release would have
  // let it go: the holder may have put changes into the files, and every
  // session (this one too) must reload before it reads them. A dead
  // entry whose lock the header no longer counts was released already.
  const bool lockLost =
      FTableLockData.UpgradeLocks > counted.UpgradeLocks || FTableLockData.WriteLocks > counted.WriteLocks;
  if (lockLost) ++counted.ChangeCount;
  if (!(counted == FTableLockData)) {
    FTableLockData = counted;
    WriteHeader();
  }
  // The table's reaction may take table locks and write the table; it must
  // not run inside the mutex, let alone inside a wait loop, so it is held
  // back until the operation that swept has finished.
  if (removed || lockLost) FHijackPending = true;
  return removed || lockLost;
}

void TZelLockFile::NotifyHijack() {
  if (!FHijackPending || FEntered > 0) return;
  FHijackPending = false;
  if (FOnHijack) FOnHijack();
}

// ---------------------------------------------------------------------------
// Login and logout

void TZelLockFile::LogIn(const String& TablePath, int Level, bool LinkTable) {
  LogOut();
  FLockFileName = LockFileName(TablePath, Level, LinkTable);
  const String moveName = MoveFileName(TablePath, Level, LinkTable);
  try {
    OpenLockFile();  // leaves the mutex held
    TakeSlot();
    Leave();
    OpenMoveFile(moveName);
  } catch (...) {
    // Nothing of a failed login stays behind: no slot, no open file, no
    // mutex. A file that is not ours (error 185) is left as it is.
    std::exception_ptr error = std::current_exception();
    while (FEntered > 0) Leave();
    FHijackPending = false;
    if (FSessionDataPos >= 0) {
      try {
        LogOut();
      } catch (...) {
      }
    }
    CloseFiles(false);
    try {
      std::rethrow_exception(error);
    } catch (const EZelEngine&) {
      throw;
    } catch (const std::exception& e) {
      const auto* platform = dynamic_cast<const Exception*>(&e);
      RaiseEngineError(zel::err::kLoginError, platform ? platform->Message() : os::Utf8ToString(e.what()));
    }
  }
  NotifyHijack();
}

void TZelLockFile::OpenLockFile() {
  // Each round either opens the file, creates it, or finds that another
  // process is creating or deleting it right now; the limit only guards
  // against a file that keeps changing under us.
  const int32_t rounds = std::max(ZelLockWaitSettings().TryCount, 100);
  for (int32_t round = 0; round < rounds; ++round) {
    int32_t handle = FFileSystem->OpenFile(FLockFileName, kShareMode);
    if (!TKxFileSystem::IsValidHandle(handle)) {
      const int32_t error = FFileSystem->GetLastError();
      if (error == zel::kErrorSharingViolation) {
        // Held exclusively for a moment: being deleted by the last session.
        WaitStep();
        continue;
      }
      if (error != zel::kErrorFileNotFound && error != zel::kErrorPathNotFound)
        RaiseEngineError(zel::err::kLoginError, FFileSystem->GetErrorMessage(error));
      FFileSystem->ForcePath(DirectoryOf(FLockFileName));
      // Created only when still missing: two processes that both found no
      // file cannot wipe each other's slots. The header is written by
      // whoever first enters the mutex of the empty file.
      handle = FFileSystem->CreateNewFile(FLockFileName, kShareMode);
      if (!TKxFileSystem::IsValidHandle(handle)) {
        const int32_t createError = FFileSystem->GetLastError();
        if (createError == zel::kErrorAlreadyExists || createError == zel::kErrorSharingViolation) continue;
        RaiseEngineError(zel::err::kNoWriteAccess, FLockFileName);
      }
    }
    FNetFile = TKxFileSystemStream::CreateFromHandle(handle, *FFileSystem);
    WaitForMutex();
    FEntered = 1;
    // The last session deletes the file when it logs out; when that
    // happened after we opened it, our handle reaches a file nobody else
    // will find. Start over with whatever the name reaches now.
    if (!FFileSystem->IsFileNamed(handle, FLockFileName)) {
      Leave();
      FNetFile.reset();
      continue;
    }
    if (FNetFile->GetSize() == 0) {
      FTableLockData = TZelTableLockData{};
      FTableLockData.Tag = kTag;
      FTableLockData.Version = kVersion;
      WriteHeader();
    }
    uint8_t probe[kHeaderSize];
    FNetFile->Seek(0, zel::TStream::soFromBeginning);
    const bool whole = FNetFile->Read(probe, kHeaderSize) == kHeaderSize;
    if (whole) ReadHeader();
    if (!whole || FTableLockData.Tag != kTag || FTableLockData.Version != kVersion) {
      Leave();
      FNetFile.reset();
      RaiseEngineError(zel::err::kInvalidLockFile, FLockFileName);
    }
    return;
  }
  RaiseEngineError(zel::err::kLoginError, FLockFileName);
}

void TZelLockFile::TakeSlot() {
  CheckSessions();
  TZelTableLockData& h = FTableLockData;
  int32_t index = 0;
  // A free slot whose liveness byte we can lock; normally the first free
  // one. The lock comes before the slot is written, so no sweep can ever see
  // the new slot unlocked.
  for (;; ++index) {
    if (index < h.ItemCount) {
      TZelSessionLockData slot;
      ReadSlot(index, slot);
      if (slot.Id != 0) continue;
    } else if (index >= std::numeric_limits<int16_t>::max()) {
      RaiseEngineError(zel::err::kLoginError, FLockFileName);
    }
    if (FNetFile->LockRange(true, SlotOffset(index) + kSlotDataSize, 1)) break;
  }
  if (index >= h.ItemCount) h.ItemCount = int16_t(index + 1);
  TZelSessionLockData& own = FSessionLockData;
  own = TZelSessionLockData{};
  own.Id = FSessionId;
  own.Name = os::StringToAnsi(std::u16string_view(FSessionName).substr(0, kMaxNameLength));
  own.VitalSign = kVitalSign;
  FSessionDataPos = index;
  try {
    WriteSlot(index, own, true);
    ++h.SessionCount;
    WriteHeader();
  } catch (...) {
    FNetFile->UnlockRange(true, SlotOffset(index) + kSlotDataSize, 1);
    FSessionDataPos = -1;
    throw;
  }
  SetTableLock(tltNone);
  FChangeCount = 0;
  FMovePos = 0;
}

void TZelLockFile::OpenMoveFile(const String& Name) {
  FMoveFileName = Name;
  FMovFile = std::make_unique<TKxFileSystemZelStream>(*FFileSystem);
  for (int attempt = 0; attempt < kMoveFileAttempts; ++attempt) {
    if (FMovFile->Reset(Name, kShareMode) == 0) {
      const int64_t size = FMovFile->Size();
      if (size >= 0) {
        // Only moves made from now on concern this session. A partial entry
        // left by a crash is written over by the next move, so reading
        // starts where that entry starts, on the 8-byte grid.
        FMovePos = size - size % kMoveEntrySize;
        return;
      }
    }
    if (!FFileSystem->FileExists(Name)) {
      const int32_t handle = FFileSystem->CreateNewFile(Name, kShareMode);
      if (TKxFileSystem::IsValidHandle(handle)) {
        FFileSystem->CloseFile(handle);
        continue;
      }
      if (FFileSystem->GetLastError() == zel::kErrorAlreadyExists) continue;
    }
    WaitStep();
  }
  RaiseEngineError(zel::err::kLoginError, Name);
}

void TZelLockFile::LogOut() {
  if (!FNetFile && !FMovFile) return;
  std::exception_ptr error;
  bool last = false;
  if (FNetFile) {
    try {
      Entered entered(*this);
      // Before the slot goes, which lets the others in; a failed write
      // still logs out.
      try {
        WritePendingMoves();
      } catch (...) {
        error = std::current_exception();
      }
      if (FSessionDataPos >= 0) {
        FNetFile->UnlockRange(true, SlotOffset(FSessionDataPos) + kSlotDataSize, 1);
        const int32_t index = FSessionDataPos;
        FSessionDataPos = -1;
        // A lock given up here (a table closed under a write lock whose
        // pages could not be written) goes as its release would: what
        // reached the files under it must be reloaded by the others. The
        // header says so before the slot goes, as in UnlockTable.
        ReleaseTableLock(FTableLock);
        --FTableLockData.SessionCount;
        WriteHeader();
        FSessionLockData = TZelSessionLockData{};
        FOwnEditPending = false;
        WriteSlot(index, FSessionLockData);
      }
      CheckSessions();
      last = FTableLockData.SessionCount <= 0;
    } catch (...) {
      if (!error) error = std::current_exception();
    }
    // Also a mutex kept by exclusive mode ends here.
    while (FEntered > 0) Leave();
  }
  FSessionDataPos = -1;
  FSessionLockData = TZelSessionLockData{};
  FOwnEditPending = false;
  FRepairDue = false;
  // Moves that could not be written go with the session: the table is
  // closing, and its failed write was reported.
  FPendingMoves.clear();
  SetTableLock(tltNone);
  FHijackPending = false;  // the table is closing; the next opener recovers
  CloseFiles(last);
  if (error) std::rethrow_exception(error);
}

void TZelLockFile::CloseFiles(bool Last) {
  // A session left alone in a file that was deleted under it must not
  // delete the file that now has the name.
  if (Last && FNetFile) Last = FFileSystem->IsFileNamed(FNetFile->Handle(), FLockFileName);
  if (FMovFile) FMovFile->Close();
  FMovFile.reset();
  FNetFile.reset();
  FEntered = 0;
  if (!Last) return;
  // The move file goes only with the lock file. A session that is logging
  // in holds the lock file open, which keeps it from being deleted, and it
  // opens the move file only after that; so while the lock file stays, the
  // move file may be in use.
  if (FFileSystem->DeleteFile(FLockFileName) && !FMoveFileName.empty()) FFileSystem->DeleteFile(FMoveFileName);
}

// ---------------------------------------------------------------------------
// Table locks

bool TZelLockFile::TryLockTable(TZelTableLockType From, TZelTableLockType To) {
  TZelTableLockData& h = FTableLockData;
  TZelSessionLockData& own = FSessionLockData;
  switch (To) {
    case tltRead:
      // A waiting writer keeps new readers out.
      if (h.WriteLocks != 0 || h.WriteWaiters != 0) return false;
      own.TableLock = tltRead;
      ++h.ReadLocks;
      return true;
    case tltUpgrade:
      if (From == tltNone) {
        if (h.UpgradeLocks != 0 || h.WriteLocks != 0) return false;
      } else if (From == tltRead) {
        if (h.UpgradeLocks + h.WriteLocks > 0) return false;
        ReleaseTableLock(tltRead);
      } else {
        return false;
      }
      own.TableLock = tltUpgrade;
      h.UpgradeLocks = 1;
      return true;
    case tltWrite:
      if (From == tltNone) {
        if (h.ReadLocks != 0 || h.UpgradeLocks != 0 || h.WriteLocks != 0) return false;
      } else if (From == tltRead || From == tltUpgrade) {
        // Only our own lock may be there.
        if (h.ReadLocks + h.UpgradeLocks + h.WriteLocks > 1) return false;
        ReleaseTableLock(From);
      } else {
        return false;
      }
      own.TableLock = tltWrite;
      h.WriteLocks = 1;
      return true;
    default: return false;
  }
}

void TZelLockFile::DropLockCount(TZelTableLockData& Header, TZelTableLockType Lock) {
  switch (Lock) {
    case tltRead:
      if (Header.ReadLocks > 0) --Header.ReadLocks;
      break;
    case tltUpgrade: Header.UpgradeLocks = 0; break;
    case tltWrite: Header.WriteLocks = 0; break;
    default: break;
  }
}

void TZelLockFile::ReleaseTableLock(TZelTableLockType From) {
  TZelTableLockData& h = FTableLockData;
  DropLockCount(h, From);
  if (From == tltUpgrade || From == tltWrite) {
    // Whoever held it may have changed the table. Our own change must not
    // make us reload, so we have seen the new count.
    ++h.ChangeCount;
    FChangeCount = h.ChangeCount;
  }
  FSessionLockData.TableLock = tltNone;
}

TZelLockFile::OwnLockStart TZelLockFile::StartOwnChange() const {
  return {FChangeCount, FTableLockData.ChangeCount};
}

bool TZelLockFile::Settle(TZelTableLockType Lock, const OwnLockStart& Start) {
  FSessionLockData.TableLock = Lock;
  FSessionLockData.DesiredLock = tltNone;
  FRepairDue = true;
  try {
    // The entry is written only where the file's differs: a write that
    // failed whole left it as it was, and may fail again.
    TZelSessionLockData onFile;
    ReadSlot(FSessionDataPos, onFile);
    if (onFile.Id != FSessionLockData.Id || onFile.TableLock != Lock || onFile.DesiredLock != tltNone ||
        (!FOwnEditPending && onFile.EditRecNo != FSessionLockData.EditRecNo))
      WriteOwnSlot();
    // Counted again from the live entries, ours now among them as it is,
    // the header says what everybody holds, whichever of its writes landed.
    ReadHeader();
    CheckSessions();
    FRepairDue = false;
  } catch (...) {
  }
  // Counts raised meanwhile are ours only while we hold an upgrade or write
  // lock (nobody else can then release one): the release that failed, put
  // back. Otherwise they may be a dead writer's, to be reloaded.
  FChangeCount = Start.Seen;
  if (!FRepairDue && Lock >= tltUpgrade)
    FChangeCount += std::max<int64_t>(0, FTableLockData.ChangeCount - Start.Count);
  return !FRepairDue;
}

bool TZelLockFile::LockTable(TZelTableLockType From, TZelTableLockType To, bool Immediate) {
  bool granted;
  {
    Entered entered(*this);
    const OwnLockStart start = StartOwnChange();
    granted = TryLockTable(From, To);
    if (granted) {
      // A lock is taken in our entry first, then counted in the header:
      // killed between, we leave a dead entry the sweep frees, and nobody
      // waits for a lock the header counts and nobody holds. A write that
      // fails puts back what we held, in the file as in memory.
      try {
        WriteOwnSlot();
        WriteHeader();
      } catch (...) {
        Settle(From, start);
        throw;
      }
    } else if (!Immediate) {
      granted = WaitForTableLock(entered, From, To);
    }
    if (granted) SetTableLock(To);
  }
  NotifyHijack();
  return granted;
}

bool TZelLockFile::WaitForTableLock(Entered& entered, TZelTableLockType From, TZelTableLockType To) {
  OwnLockStart start = StartOwnChange();
  // The wait is named in our entry before the header counts it (a take).
  try {
    FSessionLockData.DesiredLock = To;
    WriteOwnSlot();
    ++FTableLockData.LockWaiters;
    if (To == tltWrite) ++FTableLockData.WriteWaiters;
    WriteHeader();
  } catch (...) {
    Settle(From, start);
    throw;
  }
  bool granted = false;
  try {
    const int32_t tries = ZelLockWaitSettings().TryCount;
    for (int32_t i = 0; i < tries && !granted; ++i) {
      entered.Leave();
      WaitStep();
      entered.Enter();
      start = StartOwnChange();
      granted = TryLockTable(From, To);
    }
    if (!granted && CheckSessions()) {
      // What the sweep raised was a dead session's: it is reloaded.
      start = StartOwnChange();
      granted = TryLockTable(From, To);
    }
  } catch (...) {
    // Left counted as waiting, this session would hold every other
    // session's delayed unlock back (they release early for waiters), and
    // a waiting writer keeps new readers out.
    try {
      if (FEntered == 0) {
        entered.Enter();
      } else {
        ReadHeader();
        ReadOwnSlot();
      }
      start = StartOwnChange();
      StopWaiting(From, To, false);
    } catch (...) {
      if (FEntered > 0) Settle(From, start); else FRepairDue = true;
    }
    throw;
  }
  try {
    StopWaiting(From, To, granted);
  } catch (...) {
    Settle(From, start);
    throw;
  }
  return granted;
}

void TZelLockFile::StopWaiting(TZelTableLockType From, TZelTableLockType To, bool Granted) {
  TZelTableLockData& h = FTableLockData;
  if (To == tltWrite && h.WriteWaiters > 0) --h.WriteWaiters;
  if (h.LockWaiters > 0) --h.LockWaiters;
  // Ending the wait frees, so the header goes first; a lock granted in
  // memory is taken, so the header counts it only after our entry names
  // it. Killed at any of these writes, we leave neither a waiter nor a
  // lock counted that a dead entry holds (only the sweep would free
  // those, once somebody's wait ran out): a grant costs a header write
  // more, and only after a wait. The lock held before the wait (From)
  // stays counted until the grant is: where the writes after this one
  // fail and cannot be put back, we still hold it, and the others must
  // not take it beside us (killed here, we leave it as a kill under it
  // would).
  const TZelTableLockData granted = h;
  if (Granted) {
    DropLockCount(h, To);
    if (From == tltRead) ++h.ReadLocks;
    if (From == tltUpgrade) h.UpgradeLocks = 1;
  }
  WriteHeader();
  FSessionLockData.DesiredLock = tltNone;
  WriteOwnSlot();
  if (!Granted) return;
  h = granted;
  WriteHeader();
}

void TZelLockFile::UnlockTable(TZelTableLockType From, TZelTableLockType To) {
  Entered entered(*this);
  // The next holder of a lock may read the moves at once.
  WritePendingMoves();
  const OwnLockStart start = StartOwnChange();
  ReleaseTableLock(From);
  TZelTableLockData& h = FTableLockData;
  switch (To) {
    case tltRead:
      ++h.ReadLocks;
      FSessionLockData.TableLock = tltRead;
      break;
    case tltUpgrade:
      h.UpgradeLocks = 1;
      FSessionLockData.TableLock = tltUpgrade;
      break;
    default: break;  // none; callers never step down to write
  }
  // The header first: it frees the lock and raises the change count in
  // one write. Killed before the slot is written, we leave a dead slot
  // that still names the lock, which the sweep drops as released (the
  // header no longer counts it); the other order left, killed between, a
  // slot that no longer named the lock and a change count that never
  // rose, so the sweep freed the lock with nothing to tell the others to
  // reload what we wrote.
  // Also a record lock settled in memory under the write lock reaches the
  // slot here, before anybody else can ask for one.
  try {
    WriteHeader();
    WriteOwnSlot();
  } catch (...) {
    // The release failed, and its caller keeps the lock and tries again:
    // the file has to say so again before the mutex goes, or another
    // session would take the lock beside us and the next try would free
    // that session's lock. Where it cannot, the header may have let the
    // lock go already, and the others go by the header: so do we (the
    // caller asks for it again), and our entry is set right at our next
    // call.
    if (!Settle(FTableLock, start)) SetTableLock(To);
    throw;
  }
  SetTableLock(TZelTableLockType(FSessionLockData.TableLock));
}

bool TZelLockFile::UnlockTableIfRequired(TZelTableLockType From, TZelTableLockType To) {
  Entered entered(*this);
  if (FTableLockData.LockWaiters <= 0) return false;
  UnlockTable(From, To);
  return true;
}

// ---------------------------------------------------------------------------
// Record locks

void TZelLockFile::SetTableLock(TZelTableLockType Lock) {
  // What we learnt of the others holds only while nobody else could change
  // it, from one grant of the write lock to its release.
  if (Lock != FTableLock) {
    // Every way out of the write lock writes the moves first.
    if (!FPendingMoves.empty()) WritePendingMoves();
    FOtherEditsKnown = false;
    FOtherEdits.clear();
    FMoveEnd = -1;
  }
  FTableLock = Lock;
}

bool TZelLockFile::OthersMayEdit(int32_t RecordNo) const {
  return !FOtherEditsKnown || std::binary_search(FOtherEdits.begin(), FOtherEdits.end(), RecordNo);
}

void TZelLockFile::RememberOtherEdits(std::vector<int32_t> Records) {
  if (!HoldsWriteLock()) return;
  std::sort(Records.begin(), Records.end());
  FOtherEdits = std::move(Records);
  FOtherEditsKnown = true;
}

bool TZelLockFile::TryLockRecord(int32_t RecordNo) {
  if (FTableLockData.WriteLocks > 0 && FSessionLockData.TableLock != tltWrite) return false;
  bool free = true;
  std::vector<int32_t> others;
  for (int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (i == FSessionDataPos) continue;
    TZelSessionLockData slot;
    ReadSlot(i, slot);
    if (slot.EditRecNo == RecordNo) free = false;
    if (slot.EditRecNo != 0) others.push_back(slot.EditRecNo);
  }
  RememberOtherEdits(std::move(others));
  if (!free) return false;
  FSessionLockData.EditRecNo = RecordNo;
  WriteOwnSlot();
  return true;
}

bool TZelLockFile::LockRecord(int32_t RecordNo) {
  if (HoldsWriteLock() && !OthersMayEdit(RecordNo)) {
    FSessionLockData.EditRecNo = RecordNo;
    FOwnEditPending = true;
    return true;
  }
  bool granted;
  {
    Entered entered(*this);
    granted = TryLockRecord(RecordNo);
    if (!granted) {
      entered.Leave();
      WaitStep();
      entered.Enter();
      granted = TryLockRecord(RecordNo);
      if (!granted && CheckSessions()) granted = TryLockRecord(RecordNo);
    }
  }
  NotifyHijack();
  return granted;
}

void TZelLockFile::UnlockRecord(int32_t) {
  if (HoldsWriteLock()) {
    FSessionLockData.EditRecNo = 0;
    FOwnEditPending = true;
    return;
  }
  Entered entered(*this);
  FSessionLockData.EditRecNo = 0;
  WriteOwnSlot();
}

void TZelLockFile::SwitchRecordLock(int32_t From, int32_t To) {
  if (HoldsWriteLock() && !OthersMayEdit(From)) {
    if (FSessionLockData.EditRecNo == From) {
      FSessionLockData.EditRecNo = To;
      FOwnEditPending = true;
    }
    return;
  }
  Entered entered(*this);
  std::vector<int32_t> others;
  for (int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (i == FSessionDataPos) continue;
    TZelSessionLockData slot;
    ReadSlot(i, slot);
    if (slot.EditRecNo == From) {
      slot.EditRecNo = To;
      WriteSlot(i, slot);
    }
    if (slot.EditRecNo != 0) others.push_back(slot.EditRecNo);
  }
  // Our own slot as we know it, which may be newer than the file's.
  if (FSessionLockData.EditRecNo == From) {
    FSessionLockData.EditRecNo = To;
    WriteOwnSlot();
  }
  RememberOtherEdits(std::move(others));
}

// ---------------------------------------------------------------------------
// Exclusive mode, change count, figures

bool TZelLockFile::LockExclusive() {
  bool entered = false;
  try {
    Enter();
    entered = true;
    CheckSessions();
    if (FTableLockData.SessionCount == 1) return true;  // the mutex stays held
  } catch (...) {
  }
  if (entered) Leave();
  NotifyHijack();
  return false;
}

void TZelLockFile::UnlockExclusive() {
  Leave();
  NotifyHijack();
}

bool TZelLockFile::CheckUpdate() {
  // Asked at every new cursor over the table: the change count is all it
  // reads, so its own slot stays unread (a read and a lock probe less).
  Entered entered(*this, true);
  return FTableLockData.ChangeCount > FChangeCount;
}

void TZelLockFile::WriteIndexCount(int16_t Count) {
  Entered entered(*this);
  FTableLockData.IndexCount = Count;
  WriteHeader();
}

int16_t TZelLockFile::ReadLockWaiters() {
  Entered entered(*this);
  return FTableLockData.LockWaiters;
}

void TZelLockFile::GetLockInfo(TZelTableUsage& Usage) {
  Entered entered(*this);
  const TZelTableLockData& h = FTableLockData;
  Usage.ItemCount = h.ItemCount;
  Usage.UserCount = h.SessionCount;
  Usage.ReadCount = h.ReadLocks;
  Usage.UpgradeCount = h.UpgradeLocks;
  Usage.WriteCount = h.WriteLocks;
  Usage.WaitCount = h.LockWaiters;
  Usage.WaitWriteCount = h.WriteWaiters;
  Usage.UpdateCount = int32_t(uint32_t(uint64_t(h.ChangeCount)));
  Usage.UserInfo.clear();
  const int32_t count = std::min<int32_t>(h.ItemCount, kMaxUserInfo);
  for (int32_t i = 0; i < count; ++i) {
    TZelSessionLockData slot;
    ReadSlot(i, slot);
    TZelTableUserInfo info;
    info.SessionName = os::AnsiToString(slot.Name);
    info.SessionId = int32_t(uint32_t(uint64_t(slot.Id)));
    info.InUse = slot.Id != 0;
    switch (slot.TableLock) {
      case tltRead: info.TableLock = 1; break;
      case tltUpgrade: info.TableLock = 2; break;
      case tltWrite: info.TableLock = -1; break;
      default: info.TableLock = 0; break;
    }
    info.EditRecNo = i == FSessionDataPos ? FSessionLockData.EditRecNo : slot.EditRecNo;
    Usage.UserInfo.push_back(std::move(info));
  }
}

// ---------------------------------------------------------------------------
// Move file

void TZelLockFile::AddRecordMove(int32_t From, int32_t To) {
  if (!FMovFile) RaiseEngineError(zel::err::kLockingError, FLockFileName);
  uint8_t b[kMoveEntrySize];
  TKxMemory::WriteInt32(b, 0, To);
  TKxMemory::WriteInt32(b, 4, From);
  // Only the holder of the write lock moves records, so while we hold it
  // the file ends where our last entry ended.
  int64_t end = HoldsWriteLock() ? FMoveEnd : -1;
  if (end < 0) {
    const int64_t size = FMovFile->Size();
    if (size < 0) RaiseEngineError(zel::err::kReadFile, FMoveFileName);
    // A crash in the middle of an append leaves a partial entry; writing
    // over it keeps every later entry on its 8-byte boundary.
    end = size - size % kMoveEntrySize;
  }
  if (HoldsWriteLock()) {
    // Nobody reads the file before we release the lock: a statement that
    // deletes many records writes their moves at once, not a write each.
    // They wait for the flush of the pages that made them however many
    // there are (8 bytes a move, far less than the rollback log's image of
    // each deleted record): a move on file before its pages would send
    // the others after a record that never moved, should we die between.
    FMoveEnd = end;
    FPendingMoves.insert(FPendingMoves.end(), b, b + kMoveEntrySize);
    FMovePos = FMoveEnd + int64_t(FPendingMoves.size());
    return;
  }
  FMoveEnd = -1;
  if (FMovFile->WriteNBytes(kMoveEntrySize, b, false, end) != 0) RaiseEngineError(zel::err::kWriteFile, FMoveFileName);
  FMovePos = end + kMoveEntrySize;
}

void TZelLockFile::WritePendingMoves() {
  if (FPendingMoves.empty()) return;
  if (!FMovFile || FMoveEnd < 0) RaiseEngineError(zel::err::kLockingError, FLockFileName);
  // A failed write keeps them: the next try writes them at the same place.
  if (FMovFile->WriteNBytes(int32_t(FPendingMoves.size()), FPendingMoves.data(), false, FMoveEnd) != 0)
    RaiseEngineError(zel::err::kWriteFile, FMoveFileName);
  FMoveEnd += int64_t(FPendingMoves.size());
  FPendingMoves.clear();
}

void TZelLockFile::PendingMovesLanded() {
  FMoveEnd += int64_t(FPendingMoves.size());
  FPendingMoves.clear();
}

int32_t TZelLockFile::MoveFileHandle() const { return FMovFile ? FMovFile->Handle() : -1; }

void TZelLockFile::CutPendingMoves(size_t Mark) {
  if (Mark >= FPendingMoves.size()) return;
  FPendingMoves.resize(Mark);
  // Our own read position never goes past what the file will hold.
  if (FMoveEnd >= 0) FMovePos = FMoveEnd + int64_t(FPendingMoves.size());
}

void TZelLockFile::SkipRecordMoves() {
  if (!FMovFile || !FPendingMoves.empty()) return;
  const int64_t size = FMovFile->Size();
  if (size < 0) RaiseEngineError(zel::err::kReadFile, FMoveFileName);
  FMovePos = size - size % kMoveEntrySize;
}

bool TZelLockFile::ReadRecordMove(int32_t& From, int32_t& To) {
  if (!FMovFile) return false;
  const int64_t size = FMovFile->Size();
  if (size < 0) RaiseEngineError(zel::err::kReadFile, FMoveFileName);
  // An entry still being written is read next time.
  if (FMovePos + kMoveEntrySize > size) return false;
  uint8_t b[kMoveEntrySize];
  if (FMovFile->ReadNBytes(kMoveEntrySize, b, false, FMovePos) != 0) RaiseEngineError(zel::err::kReadFile, FMoveFileName);
  To = TKxMemory::ReadInt32(b, 0);
  From = TKxMemory::ReadInt32(b, 4);
  FMovePos += kMoveEntrySize;
  return true;
}
