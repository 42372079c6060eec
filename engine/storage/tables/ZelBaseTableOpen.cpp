// Creating, opening and closing a stored table's file set, and its login to
// the table's lock file.
#include <exception>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/storage/files/ZelBPlusDataFile.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "platform/os/OsRandom.h"

using namespace zel;

namespace {

String ExtensionOfFile(const String& Name) {
  String dir, base, ext;
  SplitFileName(Name, dir, base, ext);
  return os::LowerCaseAscii(ext);
}

}  // namespace

std::unique_ptr<TZelClientStorage> TZelBaseTable::NewStorage(TKxFileSystem* FileSystem, const String& Name,
                                                             TKxCryptor* Cryptor) {
  auto storage = std::make_unique<TZelClientStorage>(GetPageManager(), Cryptor, FServices->SessionHdl(), FileSystem);
  storage->SetName(Name);
  return storage;
}

void TZelBaseTable::ReloadDefinitions() {
  UpdateColumnInfo();
  HasLinkField = false;
  for (int i = 1; i <= GetColumnCount(); ++i) {
    const int16_t code = GetDataType(i);
    if (code == ctLink || code == ctRelation) HasLinkField = true;
  }
  FRecBuffer.reset();
  EnsureRecBuffer();
}

int16_t TZelBaseTable::OpenForTranslate() {
  TZelRelation::OpenForTranslate();
  ReloadDefinitions();
  return 0;
}

// ---- NewFile ---------------------------------------------------------------------------

bool TZelBaseTable::UsesHeapDataFile() const {
  return !TZelBPlusDataFile::SuitsTable(FLevel, *FColumnDefs, FCryptor->EncryptionMethod());
}

int16_t TZelBaseTable::NewFile(TKxFileSystem* FileSystem, const TZelNamedDefs& CheckDefs, const TZelNamedDefs& KeyDefs,
                               const TZelNamedDefs& ForeignKeyDefs) {
  ReloadDefinitions();
  // A block size the page manager cannot serve would fail after the data
  // and memo files exist; refuse it first.
  if (HasBlob() && !TZelBlockedBinaryFile::IsUsableBlockSize(FServices->DefBlobBlockSize))
    return FServices->SetLastError(err::kWriteFile, {GetBlobFileName()});

  // The files this call makes, removed again when it fails. A file that
  // was there before is never removed.
  std::vector<String> created;
  auto createdHere = [&](const String& Name, bool Existed) {
    if (!Existed && FileSystem->FileExists(Name)) created.push_back(Name);
  };
  int16_t result = 0;
  {
    TZelTableLockingScope scope(*this);
    if (UsesHeapDataFile())
      FDataFile = std::make_unique<TZelHeapDataFile>(FServices, NewStorage(FileSystem, FFileName, nullptr));
    else
      FDataFile = std::make_unique<TZelBPlusDataFile>(FServices, NewStorage(FileSystem, FFileName, nullptr));
    TZelNamedDefs noTypes;
    result = int16_t(FDataFile->NewFile(FLevel, FCryptor.get(), ForeignKeyDefs, KeyDefs, CheckDefs, *FColumnDefs,
                                        noTypes, FCollationName, FCapacity));
    if (result >= 0) {
      created.push_back(FFileName);
      FRights = kNewTableRights;
      FChecks.Clear();
      FKeyDefs.Clear();
      FForeignKeyDefs.Clear();
      for (int i = 0; i < CheckDefs.Count(); ++i) FChecks.Add(CheckDefs.GetNamedDef(i)->Clone());
      for (int i = 0; i < KeyDefs.Count(); ++i) FKeyDefs.Add(KeyDefs.GetNamedDef(i)->Clone());
      for (int i = 0; i < ForeignKeyDefs.Count(); ++i) FForeignKeyDefs.Add(ForeignKeyDefs.GetNamedDef(i)->Clone());
    }
    auto makeBlockFile = [&](auto File, const String& Name, int16_t Code) -> decltype(File) {
      const bool existed = FileSystem->FileExists(Name);
      File->SetVersion(FLevel);
      File->SetEncryption(FCryptor->Encryption());
      int32_t r = File->NewFile();
      createdHere(Name, existed);
      if (r >= 0) r = File->Open(false, true);
      if (r < 0) {
        result = FServices->SetLastError(Code, {Name});
        return nullptr;
      }
      return File;
    };
    if (result >= 0 && HasMemo())
      FMemo = makeBlockFile(std::make_unique<TZelMemoFile>(NewStorage(FileSystem, GetMemoFileName(), nullptr)),
                            GetMemoFileName(), err::kWriteFile);
    if (result >= 0 && HasBlob()) {
      auto blob = std::make_unique<TZelBlobFile>(NewStorage(FileSystem, GetBlobFileName(), nullptr));
      blob->SetBlockSize(FServices->DefBlobBlockSize);
      FBlob = makeBlockFile(std::move(blob), GetBlobFileName(), err::kWriteFile);
    }
    if (result >= 0) result = Flush(true);
  }
  if (result < 0) {
    // Undo and close, then take away what was made, so that the same
    // CREATE can be tried again.
    if (FDataFile) FDataFile->Undo();
    CloseFiles();
    for (const String& name : created) FileSystem->DeleteFile(name);
    return result;
  }
  StampUnlockTime();
  return 0;
}

// ---- DoOpen ------------------------------------------------------------------------------

int16_t TZelBaseTable::LogInLockFile() {
  if (FRights & (kRightExclusive | kRightSharedReadOnly)) return 0;
  if (FServices->StationId() == 0) return FServices->SetLastError(err::kInvalidConnectionId, std::vector<os::FormatArg>{});
  if (FServices->StationName().empty())
    FServices->SetStationName(os::Format(u"Conn%d", int32_t(os::Random(999) + 1)));
  TKxFileSystem* lockFileSystem = FServices->LockFileSystem();
  if (!lockFileSystem) return FServices->SetLastError(err::kLoginError, {FFileName});
  const String ext = ExtensionOfFile(FFileName);
  const int level = ext == u".zelt" ? 6 : (ext == u".dat" || ext == u".rel") ? 2 : 0;
  auto lockFile = std::make_unique<TZelLockFile>(*lockFileSystem);
  lockFile->SetSessionId(int64_t(FServices->StationId()));
  lockFile->SetSessionName(FServices->StationName());
  // A swept session may have died in a flush or a transaction. The notice
  // comes inside a lock request: the recovery waits for the outermost one
  // (BeginLevel), which replays the journals before the rollback log,
  // whose undo reads the table's pages.
  lockFile->SetOnHijack([this] { FRecoveryDue = true; });
  try {
    lockFile->LogIn(GetLockFileBaseName(), level, ext == u".rel");
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  FLockFile = std::move(lockFile);
  return 0;
}

void TZelBaseTable::LogOutLockFile() {
  if (!FLockFile) return;
  try {
    FLockFile->LogOut();
  } catch (const EZelEngine& e) {
    FServices->SetLastError(e);
  } catch (const std::exception&) {
    // The files are closed all the same; a slot left behind is swept.
  }
  FLockFile.reset();
  // Logged out, the session holds no lock in that file any more; a level
  // left here would make the next open's first Begin ask nothing of it.
  FUnlockAction = tltNone;
  MarkWritable();
}

void TZelBaseTable::CheckColumnSizes() {
  for (int i = 1; i <= GetColumnCount(); ++i) {
    const TZelColumnDef& def = *GetColumnDef(i);
    const int32_t needed = ColumnBytesNeeded(def, FLevel);
    if (def.Size < needed)
      RaiseHeaderCorrupt(os::Format(u"column \"%s\" has %d bytes, its type reads %d", def.Name, int32_t(def.Size),
                                    needed));
  }
}

void TZelBaseTable::VerifyFirstRecord() {
  if (GetRecordCount() < 1) return;
  // The B+tree file's first record is its lowest id.
  const int32_t first = NumbersWithoutGaps() ? 1 : FDataFile->GetFirstRecordNo();
  if (first < 1) return;
  uint8_t* record = EnsureRecBuffer();
  if (FDataFile->ReadRecord(first, record) < 0) return;
  for (int i = 1; i <= GetColumnCount(); ++i) {
    const TZelColumnDef& def = *GetColumnDef(i);
    const bool nullByte = def.HasNullByte();
    bool plausible = true;
    switch (def.ColumnType()) {
      case ctString:
      case ctWideString: {
        // The stored length itself: the codec would cut it to the room.
        const int32_t start = def.Position + (nullByte && FLevel >= 6 ? 1 : 0);
        const int32_t room = def.Size - (nullByte ? 1 : 0);
        auto* type = dynamic_cast<const TZelStringType*>(def.DataType);
        const int32_t maxLength = type ? type->MaxLength() : room;
        int32_t length = 0;
        if (def.ColumnType() == ctWideString)
          length = room >= 2 ? TKxMemory::ReadUInt16(record, size_t(start)) : 0;
        else if (room > 256)
          length = TKxMemory::ReadUInt16(record, size_t(start));
        else if (room > 1)
          length = record[start];
        plausible = length <= maxLength;
        break;
      }
      case ctEnum: {
        uint8_t ordinal = 0;
        auto* type = dynamic_cast<const TZelEnumType*>(def.DataType);
        if (GetUInt8(record, int16_t(i), ordinal) && type) plausible = ordinal <= type->ItemCount();
        break;
      }
      case ctRecordId:
      case ctLink: {
        int32_t value = 0;
        if (GetInt32(record, int16_t(i), value)) plausible = value >= 0;
        break;
      }
      case ctTime: {
        int64_t ticks = 0;
        if (GetTicks(record, int16_t(i), ticks)) plausible = ticks >= 0;
        break;
      }
      case ctTimeStamp: {
        TZelTimeStamp stamp;
        if (GetTimeStamp(record, int16_t(i), stamp)) plausible = stamp.Date >= 0 && stamp.Time >= 0;
        break;
      }
      default:
        break;
    }
    if (!plausible) throw EZelEngine(err::kInvalidCredentials, {});
  }
}

int16_t TZelBaseTable::DoOpen(bool Force) {
  TKxFileSystem* fileSystem = FServices->DetermineFileSystem(ExtractFileDirCompat(FFileName));
  if (!fileSystem || !fileSystem->FileExists(FFileName))
    return FServices->SetLastError(err::kFileNotFoundOrAccessDenied, {FFileName});
  int16_t result = LogInLockFile();
  if (result == -err::kWriteFile) return FServices->SetLastError(err::kNoWriteAccess, {FFileName});
  if (result < 0) return result;

  TZelTableLockingScope scope(*this);
  bool readLocked = false;
  try {
    FChecks.Clear();
    FForeignKeyDefs.Clear();
    if (BeginRead(true) < 0) throw CreateInternalError();
    readLocked = true;
    const bool readOnly = GetReadOnly();
    const bool exclusive = GetExclusive();
    auto storage = NewStorage(fileSystem, FFileName, nullptr);
    uint8_t head[4] = {};
    try {
      storage->SetPageSize(TZelDataFile::kPageSize);
      storage->Open(readOnly, exclusive);
      storage->ReadPage(0);
      storage->ReadDirect(head, 4, 0);
      storage->Close();
    } catch (const EZelPMStorageAccessDenied&) {
      throw EZelEngine(err::kNoWriteAccess, {FFileName});
    } catch (const EZelPMStorageNotFound&) {
      throw EZelEngine(err::kFileNotFoundOrAccessDenied, {FFileName});
    } catch (const EZelPageManager&) {
      throw EZelEngine(err::kCannotOpenFile, {FFileName});
    }
    if (TKxMemory::ReadInt32(head, 0) == TZelBPlusDataFile::kMagic)
      FDataFile = std::make_unique<TZelBPlusDataFile>(FServices, std::move(storage));
    else
      FDataFile = std::make_unique<TZelHeapDataFile>(FServices, std::move(storage));
    FDataFile->Open(readOnly, exclusive, FForeignKeyDefs, FKeyDefs, FChecks, *FColumnDefs, FTypes, FCollationName,
                    FCapacity, FCryptor.get());

    // What was just read is the table as the lock file's change count
    // says; only later changes call for a reload.
    // So are the moves in the move file, also those a replay of a dead
    // writer's flush put there just now, after our login.
    if (FLockFile) {
      FLockFile->SetSessionChangeCount(FLockFile->GetTableChangeCount());
      FLockFile->SkipRecordMoves();
    }
    FReloadOwed = false;
    FLevel = FDataFile->Version();
    IsRelFile = FLevel < 6 ? ExtensionOfFile(FFileName) == u".rel" : GetFullName().find(u"!rel_") != String::npos;
    ReloadDefinitions();
    SingleRltnIdxSet(FRltnIdx, FBaseRelations);
    CheckColumnSizes();
    VerifyFirstRecord();

    if (HasMemo()) {
      FMemo = std::make_unique<TZelMemoFile>(NewStorage(fileSystem, GetMemoFileName(), nullptr));
      FMemo->SetVersion(FLevel);
      FMemo->SetEncryption(FCryptor->Encryption());
      if (FMemo->Open(readOnly, exclusive) < 0 && !Force)
        throw EZelEngine(err::kCannotOpenMemoFile, {GetMemoFileName()});
    }
    if (HasBlob()) {
      FBlob = std::make_unique<TZelBlobFile>(NewStorage(fileSystem, GetBlobFileName(), nullptr));
      FBlob->SetVersion(FLevel);
      FBlob->SetEncryption(FCryptor->Encryption());
      if (FBlob->Open(readOnly, exclusive) < 0 && !Force) {
        if (FMemo) FMemo->Close();
        throw EZelEngine(err::kCannotOpenBlobStorage, {GetBlobFileName()});
      }
    }
    // The open's own read lock ends whatever the isolation level: it
    // belongs to no transaction.
    readLocked = false;
    FClosing = true;
    EndRead();
    FClosing = false;
    AdjustTableLock();
    // A table is never used half undone: a log that cannot be undone
    // fails the open, and the next open tries again.
    FRecoveryDue = false;
    if (RecoverRollbackLog() < 0) throw EZelEngine(err::kAlreadyRecorded, {});
    AdjustTableLock();
    StampUnlockTime();
  } catch (const EZelEngine& e) {
    // The read lock of the open ends with it, so that a later open starts
    // from no locks at all.
    if (readLocked && FReadLocks > 0) --FReadLocks;
    try {
      AdjustTableLock();
    } catch (const std::exception&) {
      // The lock file failing too: the logout below ends every lock in it.
    }
    CloseFiles();
    LogOutLockFile();
    return FServices->SetLastError(e);
  }
  return 0;
}

// ---- DoClose -----------------------------------------------------------------------------

void TZelBaseTable::CloseFiles() {
  if (FMemo) FMemo->Close();
  FMemo.reset();
  if (FBlob) FBlob->Close();
  FBlob.reset();
  EntladeIndex();
  if (FDataFile) FDataFile->Close();
  FDataFile.reset();
}

void TZelBaseTable::EndAllLocks() {
  FClosing = true;
  while (FExclusiveLocks > 0) EndExclusive();
  while (FWriteLocks > 0) EndWrite();
  while (FUpgradeLocks > 0) EndUpgrade();
  while (FReadLocks > 0) EndRead();
  FClosing = false;
  FKeptReadLocks = FKeptWriteLocks = 0;
}

int16_t TZelBaseTable::DoClose() {
  TZelTableLockingScope scope(*this);
  const bool active = GetActive();
  if (active) {
    // A lock file that fails now must not keep the files open: the table
    // closes whatever happens, and the logout below ends every lock.
    try {
      if (GetReadOnly()) {
        DropUnusedIndexes();
      } else if (BeginExclusive() == 0) {
        DropUnusedIndexes();
        FDataFile->Truncate();
        EndExclusive();
      }
      FUnlockActive = false;
      AdjustTableLock();
      while (FEditLocks > 0) EndEdit(FLockFile ? FLockFile->GetLockedRecord() : 0);
      EndAllLocks();
      AdjustTableLock();
    } catch (const EZelEngine& e) {
      FServices->SetLastError(e);
    } catch (const std::exception&) {
    }
    FClosing = false;
    FReadLocks = FUpgradeLocks = FWriteLocks = FExclusiveLocks = FEditLocks = 0;
    FKeptReadLocks = FKeptWriteLocks = 0;
  }
  FUnlockActive = false;
  // A transaction still running keeps its log on disk: the next open
  // undoes it. The empty one kept between transactions goes.
  DropIdleRollbackLog();
  FRedoLog.reset();
  FLogEndDue = false;
  FTransactionBroken = false;
  CloseFiles();
  LogOutLockFile();
  FUnlockAction = tltNone;
  MarkWritable();
  FCryptor->Reset();
  return 0;
}
