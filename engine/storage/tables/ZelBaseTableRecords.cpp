// Record operations of the stored table: reading, new buffers, record ids,
// appending, replacing and deleting with their checks, index entries, memo
// and blob chains and rollback-log entries; calculated columns; the memo and
// blob readers and writers; emptying the table.
//
// A failed operation leaves the table as it was: every index entry names a
// record that has its key, no record names a freed chain and no chain is
// freed twice. So new memo and blob values always go into new chains, and
// old chains are freed only once nothing can fail any more; index entries
// added before a failure are taken out again. Which chains a record names
// is read from the stored record: a caller's buffer may be older than the
// last change of its memo.
//
// Record numbers: a heap data file numbers its records 1..count without gaps
// (`NumbersWithoutGaps`): an append is count + 1 and a delete moves the last
// record into the hole. The B+tree data file deletes in place and numbers a
// record by its id (the first column): a new record's number is its id (drawn
// when the buffer has none), a number is valid when a record has it, nothing
// moves, and a replace keeps the id.
#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tables/ZelIndexEntryBuffer.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/trees/ZelBTree.h"

using namespace zel;

namespace {

// Whether two records give record RecNo the same entry under Def, told
// from the bytes of the columns its levels copy: equal bytes build equal
// keys, so most replaces (which leave the keys alone) need no key built.
// A calculated key, or a part no column holds, is not told this way: false
// leaves the caller to build and compare the entries.
// RecordSize is Table's, passed in by a caller that asks for several keys.
bool KeyColumnsAlike(TZelRelation& Table, const TZelSortDef& Def, const void* A, const void* B, int32_t RecNo,
                     int32_t RecordSize) {
  if (Def.IsCalculated || RecNo == 0 || Def.LevelCount <= 0 || Def.LevelCount > TZelSortDef::kMaxLevels) return false;
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  const int16_t columns = Table.GetColumnCount();
  for (int i = 0; i < Def.LevelCount; ++i) {
    const TZelSortLevel& level = Def.Items[size_t(i)];
    if (IsRecordlessKeyPart(level) || level.ColumnNo < 1 || level.ColumnNo > columns) return false;
    const TZelColumnDef* column = Table.GetColumnDef(level.ColumnNo);
    if (column->Position < 0 || column->Size < 0 || column->Position + column->Size > RecordSize) return false;
    if (std::memcmp(a + column->Position, b + column->Position, size_t(column->Size)) != 0) return false;
  }
  return true;
}

bool KeyColumnsAlike(TZelRelation& Table, const TZelSortDef& Def, const void* A, const void* B, int32_t RecNo) {
  return KeyColumnsAlike(Table, Def, A, B, RecNo, Table.GetRecordSize());
}

// An operation whose words did not all reach its full-text indexes is taken
// back; the indexes that took theirs would answer with a record that is not
// there (or, its number reused, with another one). They are made again from
// the records before their next use.
void MarkFullTextStale(std::vector<std::unique_ptr<TZelFulltextIndex>>& Indexes) {
  for (auto& index : Indexes) {
    if (!index || !index->IsOpen()) continue;
    index->StartScan();
    index->SetStale(true);
    try {
      index->Flush();
    } catch (const std::exception&) {
      // Marked in memory: this process rebuilds it before its next use.
    }
  }
}

bool IsChainColumn(int16_t ColumnType) {
  return ColumnType == ctMemo || ColumnType == ctBlob || ColumnType == ctWideMemo;
}

using TChains = std::vector<std::pair<int16_t, int32_t>>;

// A record moving to another number keeps its key: its entry From becomes
// To. Where the tree allows, To overwrites From in place, after one search,
// leaving the bytes a delete and an insert would leave (true); else nothing
// is changed (false).
bool ReplaceInPlace(TZelIndexFile& Index, const void* From, const void* To) {
  if (!Index.BTree || !Index.IsOpen) return false;
  try {
    // An index whose count says empty goes the long way, which tells it.
    // The count is read from the index's page: a read that fails there is
    // met again, and reported, by the long way.
    if (Index.ItemCount() > 0) return Index.BTree->ReplaceInPlace(From, To, Index.IndSize());
  } catch (const std::exception&) {
    // The long way meets the same fault and reports it.
  }
  return false;
}

// From becomes To, in place or else deleted and added. A failure leaves
// From in the index: -1.
int32_t MoveEntry(TZelIndexFile& Index, const void* From, const void* To) {
  if (ReplaceInPlace(Index, From, To)) return 0;
  if (Index.Loesche_Index(From) < 0) return -1;
  if (Index.Add_Index(To, Index.IndSize()) < 0) {
    Index.Add_Index(From, Index.IndSize());
    return -1;
  }
  return 0;
}

}  // namespace

int32_t TZelBaseTable::ReadStoredChains(int32_t RecNo, uint8_t* Stored, std::initializer_list<uint8_t*> Buffers) {
  // The chains a record names are those of the stored record, whatever a
  // caller's buffer says: a buffer read before another change of the memo
  // or blob still names chains freed since, perhaps taken by another record.
  int32_t r;
  try {
    r = FDataFile->ReadRecord(RecNo, Stored);
  } catch (const EZelEngine& e) {
    r = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    r = FServices->SetLastError(err::kReadFile, {FFileName});
  }
  if (r < 0 || !HasChainColumns()) return r;
  for (int16_t col = 1; col <= GetColumnCount(); ++col) {
    if (!IsChainColumn(GetDataType(col))) continue;
    int32_t block = 0;
    GetBlockIdx(Stored, col, block);
    for (uint8_t* buffer : Buffers) SetBlockIdx(buffer, col, block);
  }
  return 0;
}

// The frame of an operation: the table's locking section for its whole run
// (no flush of the unlock thread between its steps) and the locks it took,
// ended in reverse order when it leaves.
class TZelTableOperation {
 public:
  explicit TZelTableOperation(TZelBaseTable& Table) : FTable(Table) {
    FTable.EnterLockingMutex();
    ++FTable.FOperationDepth;
  }
  ~TZelTableOperation() {
    if (FWrite) FTable.EndWrite();
    if (FUpgrade) FTable.EndUpgrade();
    if (FRead) FTable.EndReadInSection();
    --FTable.FOperationDepth;
    if ((FWrite || FWroteUnderHeldLock) && FTable.FOperationDepth == 0) FTable.SpillWhenCacheIsFull();
    // Left by an exception, the operation's caller may still undo what it
    // did: its pages must not go out now. A release drawn stays due. (Asked
    // only when one is due: the question costs a thread-local look-up, on
    // every record step.)
    if (FTable.FEarlyReleaseDue && std::uncaught_exceptions() == 0) FTable.EarlyReleaseAfterOperation();
    FTable.LeaveLockingMutex();
  }
  TZelTableOperation(const TZelTableOperation&) = delete;
  TZelTableOperation& operator=(const TZelTableOperation&) = delete;
  // The operation holds the locking section from start to end: its read
  // lock is taken and ended inside it (none beneath a write lock held, as
  // for Upgrade below).
  int16_t Read() {
    if (WriteHeld()) return 0;
    return Take(FTable.BeginReadInSection(true), FRead);
  }
  // Under a write lock this session holds already (a copy's, a
  // transaction's, one kept after a write) with nothing owed to it (a
  // write error to tell, a log to end, a reload) the operation writes as
  // the lock stands: another count on it would grant nothing and only cost
  // its begin and end on every record written. (Its end, inside the
  // operation, can neither flush nor give the lock away.)
  // Write is asked once for every record added: kept in line, as the
  // compiler stops doing once this file grows (a union's rows).
  int16_t Upgrade() { return WriteHeld() ? int16_t(0) : Take(FTable.BeginUpgrade(true), FUpgrade); }
  [[gnu::always_inline]] int16_t Write() {
    if (WriteHeld()) {
      FWroteUnderHeldLock = true;
      return 0;
    }
    return Take(FTable.BeginWrite(true), FWrite);
  }

 private:
  static int16_t Take(int16_t Result, bool& Held) {
    if (Result >= 0) Held = true;
    return Result;
  }
  bool WriteHeld() const { return FTable.WriteLockHeldClean(); }
  TZelBaseTable& FTable;
  bool FRead = false, FUpgrade = false, FWrite = false, FWroteUnderHeldLock = false;
};

void TZelBaseTable::SpillWhenCacheIsFull() {
  // Modified pages stay in the cache until they are written: a long
  // transaction would grow it past its budget, and the page manager would
  // search it for room on every new page. Now and then, between
  // operations, the table writes its pages (the log's entries first) once
  // the cache is nearly full.
  constexpr int32_t kWritesBetweenChecks = 256;
  if (++FWritesSinceSpillCheck < kWritesBetweenChecks) return;
  FWritesSinceSpillCheck = 0;
  TZelPageManager& pm = FDataFile->Storage().PageManager();
  if (pm.CacheSize() >= pm.CacheLimit()) Flush(false);
}

// ---- reading and new buffers -------------------------------------------------------------

// A read of the data file as one operation under a read lock.
template <class Read>
int16_t TZelBaseTable::ReadInOperation(Read R) {
  TZelTableOperation op(*this);
  if (const int16_t r = op.Read(); r < 0) return r;
  try {
    return int16_t(R(*FDataFile));
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    return FServices->SetLastError(err::kReadFile, {FFileName});
  }
}

int16_t TZelBaseTable::ReadRecord(int32_t RecNo, void* RecBuffer) {
  return ReadInOperation([&](TZelDataFile& File) { return File.ReadRecord(RecNo, RecBuffer); });
}

int16_t TZelBaseTable::ReadRecordToReplace(int32_t RecNo, void* RecBuffer) {
  return ReadInOperation([&](TZelDataFile& File) {
    FReadToReplaceNo = 0;
    const int32_t r = File.ReadMarkedRecord(RecNo, RecBuffer, FReadToReplaceMark);
    if (r >= 0 && FReadToReplaceMark.Site != nullptr) FReadToReplaceNo = RecNo;
    return r;
  });
}

bool TZelBaseTable::ReadKeptToReplace(int32_t RecNo, uint8_t* Stored) {
  const bool kept = FReadToReplaceNo == RecNo && RecNo > 0;
  FReadToReplaceNo = 0;
  return kept && FDataFile->ReadRecordIfUnchanged(RecNo, Stored, FReadToReplaceMark);
}

int16_t TZelBaseTable::ReadRecords(int32_t First, int32_t Count, void* RecBuffer) {
  if (!ReadsRecordBlocks()) return TZelRelation::ReadRecords(First, Count, RecBuffer);
  return ReadInOperation([&](TZelDataFile& File) { return File.ReadRecords(First, Count, RecBuffer); });
}

int16_t TZelBaseTable::ReadSteadyRecords(int32_t First, int32_t Count, void* RecBuffer, uint64_t& Steady) {
  Steady = 0;
  if (!ReadsRecordBlocks()) return TZelRelation::ReadRecords(First, Count, RecBuffer);
  const int16_t result = ReadInOperation([&](TZelDataFile& File) {
    const int32_t r = File.ReadRecords(First, Count, RecBuffer);
    if (r >= 0) Steady = SteadyMarkInOperation();
    return r;
  });
  if (Steady != 0) GiveWayForRecordsAhead(Count);
  return result;
}

int32_t TZelBaseTable::ReadSteadyRecordList(const int32_t* RecNos, int32_t Count, void* RecBuffer, uint64_t& Steady) {
  Steady = 0;
  if (!ReadsRecordBlocks() || Count <= 0) return 0;
  int32_t read = 0;
  const int16_t result = ReadInOperation([&](TZelDataFile& File) {
    read = File.ReadRecordList(RecNos, Count, RecBuffer, size_t(GetRecordSize()));
    if (read > 0) Steady = SteadyMarkInOperation();
    return 0;
  });
  if (result < 0) {
    Steady = 0;
    return result;
  }
  if (Steady != 0) GiveWayForRecordsAhead(read);
  return read;
}

uint64_t TZelBaseTable::ReadSteadyRecordInStep(int32_t RecNo, void* RecBuffer) {
  // The step's level holds the locking section and a read level, as an
  // operation's read does. Records nobody could keep are not read ahead,
  // nor any while an error is recorded, which a failed read would replace.
  const uint64_t steady = SteadyMarkInOperation();
  if (steady == 0 || !ReadsRecordBlocks() || FServices->LastErrorCode() != 0) return 0;
  try {
    if (FDataFile->ReadRecord(RecNo, RecBuffer) >= 0) return steady;
  } catch (const EZelEngine&) {
  } catch (const EZelPageManager&) {
  }
  FServices->ClearLastError();
  return 0;
}

uint64_t TZelBaseTable::SteadyMarkInOperation() const {
  // Nobody can write the table until that level ends, the file lock goes
  // or a writing level is granted, and each raises the mark.
  if ((FReadLocks > 1 || KeepsOtherWritersOut()) && FUpgradeLocks == 0 && FWriteLocks == 0 && FExclusiveLocks == 0)
    return FWritableSince.load(std::memory_order_relaxed);
  return 0;
}

int16_t TZelBaseTable::InitRecord(void* RecBuffer, bool Preset) {
  std::memset(RecBuffer, 0, size_t(GetRecordSize()));
  for (const int16_t col : FirstDateColumns()) {
    // Day 1 of month 1 of year 1, packed.
    constexpr int32_t kFirstDate = 545;
    if (GetDataType(col) == ctDate)
      SetInt32(RecBuffer, col, kFirstDate, false);
    else
      SetTimeStamp(RecBuffer, col, TZelTimeStamp{kFirstDate, 0}, false);
  }
  if (Preset && HasRecordId()) return SetAutoNum(RecBuffer);
  return 0;
}

// ---- record ids ------------------------------------------------------------------------------

int16_t TZelBaseTable::SetAutoNum(void* RecBuffer) {
  if (!HasRecordId()) return TableError(err::kNoRecordIdColumn);
  if (!(FRights & kRightAppend)) return TableError(err::kNoWritePermission);
  TZelTableOperation op(*this);
  if (const int16_t r = op.Write(); r < 0) return r;
  const int32_t id = FDataFile->ObtainNewRecordId();
  if (id < 0) return int16_t(id);
  SetRecordId(RecBuffer, id);
  return 0;
}

int16_t TZelBaseTable::AdjustRecordId(void* RecBuffer) {
  int32_t id = 0;
  if (GetRecordId(RecBuffer, id) < 0) return 0;
  const int32_t next = FDataFile->ReadNextRecordId();
  if (next < 0) return int16_t(next);
  if (id >= next && id < INT32_MAX) return int16_t(std::min<int32_t>(0, FDataFile->WriteNextRecordId(id + 1)));
  return 0;
}

int16_t TZelBaseTable::CancelAutoNum(int32_t RecordId) {
  if (!HasRecordId()) return 0;
  TZelTableOperation op(*this);
  if (const int16_t r = op.Write(); r < 0) return r;
  return int16_t(std::min<int32_t>(0, FDataFile->RevokeRecordId(RecordId)));
}

int16_t TZelBaseTable::SetNextRecordId(int32_t Value) {
  TZelTableOperation op(*this);
  if (const int16_t r = op.Write(); r < 0) return r;
  return int16_t(std::min<int32_t>(0, FDataFile->WriteNextRecordId(Value)));
}

int32_t TZelBaseTable::RecordExists(int32_t RecNo) {
  // Not ReadRecord: its "not found" would stay the last error of an
  // operation that succeeds.
  try {
    return FDataFile->HasRecord(RecNo);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    return FServices->SetLastError(err::kReadFile, {FFileName});
  }
}

int32_t TZelBaseTable::ReadNextRecordId() { return FDataFile ? FDataFile->ReadNextRecordId() : 0; }

// ---- checks ------------------------------------------------------------------------------------

int16_t TZelBaseTable::IndexKeysNotAlike(const void* A, const void* B, int32_t RecNo, TZelIndexSlots& Slots) {
  Slots.reset();
  const int32_t recordSize = GetRecordSize();
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    if (!index) continue;
    // An open index with its definition is what CheckIndexOpen answers
    // true for without doing anything; the others go through it.
    if (!(index->IsOpen && index->IndexDef() != nullptr) && !CheckIndexOpen(no, false))
      return FServices->SetLastError(err::kIndexCorrupt, {index->Name()});
    if (!KeyColumnsAlike(*this, *index->IndexDef(), A, B, RecNo, recordSize)) Slots.set(size_t(i - kFirstIndexSlot));
  }
  return 0;
}

int16_t TZelBaseTable::CheckUniqueKeys(const void* RecBuffer, int32_t RecordNo, bool Replacing, const void* Stored,
                                       const TZelIndexSlots* Candidates) {
  // A replaced record that keeps its key under a unique index keeps its own
  // entry there, and no other record can hold that key: no look-up. The key
  // kept is compared with the stored record's, whatever the caller thinks
  // it replaces; a caller that has just read it passes it in.
  std::vector<uint8_t> own;
  const uint8_t* stored = static_cast<const uint8_t*>(Stored);
  bool storedRead = Stored != nullptr;
  auto keepsStoredKey = [&](TZelIndexFile& Index) {
    if (!storedRead) {
      storedRead = true;
      own.assign(size_t(GetRecordSize()), 0);
      stored = own.data();
      try {
        if (FDataFile->ReadRecord(RecordNo, own.data()) < 0) stored = nullptr;
      } catch (const EZelEngine&) {
        stored = nullptr;
      } catch (const EZelPageManager&) {
        stored = nullptr;
      }
    }
    if (!stored) return false;
    if (KeyColumnsAlike(*this, *Index.IndexDef(), stored, RecBuffer, RecordNo)) return true;
    TZelEntryBuffer kept(*Index.IndexDef()), given(*Index.IndexDef());
    try {
      CalcIndexInfo(stored, *Index.IndexDef(), RecordNo, kept.Info());
      CalcIndexInfo(RecBuffer, *Index.IndexDef(), RecordNo, given.Info());
    } catch (const EZelEngine&) {
      return false;
    }
    return IsSameIndexInfo(kept.Info(), given.Info(), *Index.IndexDef());
  };
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    if (Candidates && !Candidates->test(size_t(i - kFirstIndexSlot))) continue;
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    if (!index) continue;
    if (!CheckIndexOpen(no, false)) return FServices->SetLastError(err::kIndexCorrupt, {index->Name()});
    if (!index->MustBeUnique()) continue;
    if (Replacing && keepsStoredKey(*index)) continue;
    const int32_t found = LocateRecord(RecBuffer, no);
    if (found < 0) return int16_t(found);
    if (found > 0 && found != RecordNo) {
      if (QuietDuplicates) return -err::kKeyViolation;
      return FServices->SetLastError(err::kKeyViolation, {GetIndexSpecification(no, true, false, 0, false)});
    }
  }
  return 0;
}

int16_t TZelBaseTable::CheckConstraints(const void* RecBuffer, const TZelBlobDataList& Blobs) {
  if (FChecks.Count() == 0) return 0;
  // The record's memo and blob values are not in their files yet: they are
  // written once the checks pass, so that a refusal leaves no chain behind.
  // Until then the reads through RecBuffer give them.
  SetPendingChains(RecBuffer, &Blobs);
  struct Reset {
    TZelBaseTable& Table;
    ~Reset() { Table.SetPendingChains(nullptr, nullptr); }
  } reset{*this};
  for (int32_t i = 0; i < FChecks.Count(); ++i) {
    TZelCheckDef* check = GetConstraint(i);
    if (!check || !check->Condition()) continue;
    try {
      if (!check->Condition()->Evaluate(FRltnIdx, RecBuffer))
        return FServices->SetLastError(err::kConstraintViolation, {check->Condition()->Source()});
    } catch (const EZelEngine& e) {
      return FServices->SetLastError(e);
    }
  }
  return 0;
}

int16_t TZelBaseTable::CheckReferentialIntegrity(const void* RecBuffer) {
  if (!OnCheckReferentialIntegrity) return 0;
  for (int32_t i = 0; i < GetIntegrityRuleCount(); ++i)
    if (const int16_t r = OnCheckReferentialIntegrity(this, GetIntegrityRule(i), RecBuffer); r < 0) return r;
  return 0;
}

// ---- memo and blob chains ------------------------------------------------------------------------

int16_t TZelBaseTable::WriteBlobs(void* RecBuffer, const TZelBlobDataList& Blobs, TChains& Replaced,
                                  TChains& Written) {
  for (const TZelBlobData& blob : Blobs) {
    if (blob.FieldNo <= 0 || blob.FieldNo > GetColumnCount()) continue;
    const int16_t col = int16_t(blob.FieldNo);
    const int16_t type = GetDataType(col);
    if (!IsChainColumn(type)) continue;
    int32_t old = 0;
    GetBlockIdx(RecBuffer, col, old);
    // The writers take the old chain as it is and start a new one.
    SetBlockIdx(RecBuffer, col, 0);
    int16_t r;
    if (type == ctMemo)
      r = WriteMemoString(RecBuffer, col, blob.AnsiData);
    else if (type == ctBlob)
      r = WriteBlobData(RecBuffer, col, blob.AnsiData);
    else
      r = WriteBlobDataWide(RecBuffer, col, blob.WideData);
    int32_t now = 0;
    GetBlockIdx(RecBuffer, col, now);
    if (r < 0) {
      SetBlockIdx(RecBuffer, col, old);
      return r;
    }
    if (old > 0) Replaced.push_back({col, old});
    if (now > 0) Written.push_back({col, now});
  }
  return 0;
}

int16_t TZelBaseTable::FreeChains(const TChains& Chains) {
  if (FRecoveryReplay) return 0;
  int16_t result = 0;
  for (const auto& [col, block] : Chains) {
    TZelBlockedBinaryFile* file = GetDataType(col) == ctMemo ? static_cast<TZelBlockedBinaryFile*>(FMemo.get())
                                                              : static_cast<TZelBlockedBinaryFile*>(FBlob.get());
    if (!file || block <= 0) continue;
    int32_t r;
    try {
      r = file->FreeBlocks(block);
    } catch (const std::exception&) {
      r = -err::kWriteFile;
    }
    if (r < 0 && result == 0) result = FServices->SetLastError(int16_t(-r), {FStdName});
  }
  return result;
}

int16_t TZelBaseTable::CollectBlobImages(const void* RecBuffer, TZelBlobDataList& Images, const TZelBlobDataList* Only) {
  Images.clear();
  if (!HasChainColumns()) return 0;
  for (int16_t col = 1; col <= GetColumnCount(); ++col) {
    const int16_t type = GetDataType(col);
    if (!IsChainColumn(type)) continue;
    if (Only && std::none_of(Only->begin(), Only->end(), [&](const TZelBlobData& b) { return b.FieldNo == col; }))
      continue;
    int32_t block = 0;
    GetBlockIdx(RecBuffer, col, block);
    TZelBlobData image;
    image.FieldNo = col;
    if (block <= 0) {
      Images.push_back(std::move(image));
      continue;
    }
    int16_t r;
    if (type == ctMemo)
      r = ReadMemoString(col, block, -1, false, image.AnsiData);
    else if (type == ctBlob)
      r = ReadBlobData(col, block, image.AnsiData);
    else
      r = ReadBlobDataWide(col, block, image.WideData);
    if (r < 0) return r;
    Images.push_back(std::move(image));
  }
  return 0;
}

// ---- index entries -----------------------------------------------------------------------------

int16_t TZelBaseTable::AddRecordToIndexes(const void* RecBuffer, int32_t RecNo) {
  if (FRecoveryReplay) return 0;
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    if (!index || !CheckIndexOpen(no, false)) continue;
    TZelEntryBuffer entry(*index->IndexDef());
    int32_t r;
    try {
      CalcIndexInfo(RecBuffer, *index->IndexDef(), RecNo, entry.Info());
      r = index->Add_Index(entry.Data(), index->IndSize());
    } catch (const EZelEngine& e) {
      FServices->SetLastError(e);
      r = -1;
    }
    if (r < 0) {
      RemoveRecordFromIndexes(RecBuffer, RecNo, i);
      return FServices->SetLastError(err::kIndexInsert, {index->Name()});
    }
  }
  return 0;
}

void TZelBaseTable::RemoveRecordFromIndexes(const void* RecBuffer, int32_t RecNo, int UpTo) {
  if (FRecoveryReplay) return;
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo() && i < UpTo; ++i) {
    TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
    if (!index || !index->IsOpen) continue;
    std::vector<uint8_t> entry = index->CreateLongIndexInfo();
    try {
      CalcIndexInfo(RecBuffer, *index->IndexDef(), RecNo, *reinterpret_cast<TZelLongIndexInfo*>(entry.data()));
      index->Loesche_Index(entry.data());
    } catch (const EZelEngine&) {
      // The entry was never built, so it was never added either.
    }
  }
}

int16_t TZelBaseTable::ReplaceRecordToIndexes(const void* RecBuffer, const void* OrigRecBuffer, int32_t RecNo,
                                              const TZelIndexSlots* Candidates) {
  if (FRecoveryReplay || (Candidates && Candidates->none())) return 0;
  struct Done {
    TZelIndexFile* Index;
    std::vector<uint8_t> Old, New;
  };
  std::vector<Done> done;
  auto putBack = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      it->Index->Loesche_Index(it->New.data());
      it->Index->Add_Index(it->Old.data(), it->Index->IndSize());
    }
  };
  for (int i = GetFirstIndexNo(); i <= GetLastIndexNo(); ++i) {
    if (Candidates && !Candidates->test(size_t(i - kFirstIndexSlot))) continue;
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    if (!index || !CheckIndexOpen(no, false)) continue;
    // Most edits leave most keys as they were: the entries are compared in
    // stack buffers, and only a changed key's are kept for putting back.
    if (KeyColumnsAlike(*this, *index->IndexDef(), OrigRecBuffer, RecBuffer, RecNo)) continue;
    Done step{index, {}, {}};
    int16_t failed = 0;
    try {
      TZelEntryBuffer oldEntry(*index->IndexDef()), newEntry(*index->IndexDef());
      CalcIndexInfo(OrigRecBuffer, *index->IndexDef(), RecNo, oldEntry.Info());
      CalcIndexInfo(RecBuffer, *index->IndexDef(), RecNo, newEntry.Info());
      if (IsSameIndexInfo(oldEntry.Info(), newEntry.Info(), *index->IndexDef())) continue;
      step.Old = index->CreateLongIndexInfo();
      step.New = index->CreateLongIndexInfo();
      const size_t used = std::min(step.Old.size(), size_t(std::max<int32_t>(index->IndexDef()->Size(), 8)));
      std::memcpy(step.Old.data(), oldEntry.Data(), used);
      std::memcpy(step.New.data(), newEntry.Data(), used);
      const int32_t countBefore = index->ItemCount();
      if (index->Loesche_Index(step.Old.data()) < 0 || index->ItemCount() != countBefore - 1) {
        failed = err::kIndexDelete;
      } else if (index->Add_Index(step.New.data(), index->IndSize()) < 0) {
        index->Add_Index(step.Old.data(), index->IndSize());
        failed = err::kIndexInsert;
      }
    } catch (const EZelEngine& e) {
      FServices->SetLastError(e);
      failed = err::kIndexInsert;
    }
    if (failed) {
      putBack();
      return FServices->SetLastError(failed, {index->Name()});
    }
    done.push_back(std::move(step));
  }
  return 0;
}

// ---- the rollback log's entries -------------------------------------------------------------

int16_t TZelBaseTable::LogModification(TZelTableActionKind Kind, int32_t RecNo, const TZelBlobDataList& Images,
                                       const void* RecBuffer) {
  if (!Logging()) return 0;
  int16_t r;
  switch (Kind) {
    case takInsert: r = FRedoLog->LogInsert(RecNo); break;
    case takUpdate: r = FRedoLog->LogUpdate(RecNo, RecBuffer, Images); break;
    default: r = FRedoLog->LogDelete(RecNo, RecBuffer, Images); break;
  }
  if (r == 0) return 0;
  // The log leaves bytes of the failed entry past its end: they go, so
  // that the next entry does not end up behind them.
  CutBackRollbackLog(FRedoLog->Position());
  return FServices->SetLastError(err::kWriteFile, {FRedoLog->FileName()});
}

bool TZelBaseTable::Logging() const {
  // A replay writes nothing: it reads the log it would write into.
  return FRedoLog && !Temporary && !FRollingBack && FServices->GetIsolationLevel() != tilNone;
}

void TZelBaseTable::CutBackRollbackLog(int64_t Position) {
  if (FRedoLog && Position > 0) FRedoLog->CutBack(Position);
}

// ---- append -------------------------------------------------------------------------------------

int32_t TZelBaseTable::AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) {
  TZelTableOperation op(*this);
  if (const int16_t r = op.Upgrade(); r < 0) return r;
  // Most tables have no full-text index: asked once, not by every step.
  const bool fullText = HasFullText();
  if (fullText)
    if (const int16_t r = OpenFullTextIndexesForWrite(); r < 0) return r;
  if (!FDataFile->CanAppend()) return FServices->SetLastError(err::kCapacityReached, {GetFullName()});
  const bool gapless = NumbersWithoutGaps();
  int32_t recNo = gapless ? FDataFile->GetRecordCount() + 1 : TKxMemory::ReadInt32(RecBuffer, 0);
  if (!gapless && recNo > 0) {
    const int32_t exists = RecordExists(recNo);
    if (exists < 0) return exists;
    if (exists > 0) return FServices->SetLastError(err::kKeyViolation, {GetFieldName(1)});
  }
  if (!FRollingBack) {
    if (const int16_t r = CheckUniqueKeys(RecBuffer, recNo, false); r < 0) return r;
    if (const int16_t r = CheckConstraints(RecBuffer, Blobs); r < 0) return r;
    if (const int16_t r = CheckReferentialIntegrity(RecBuffer); r < 0) return r;
  }
  if (const int16_t r = op.Write(); r < 0) return r;
  TZelRecordCopy record(RecBuffer, size_t(GetRecordSize()));
  if (!gapless) {
    if (recNo < 1) {
      recNo = FDataFile->ObtainNewRecordId();
      if (recNo < 0) return recNo;
      TKxMemory::WriteInt32(record.Data(), 0, recNo);
    } else if (const int16_t r = AdjustRecordId(record.Data()); r < 0) {
      return r;
    }
  }
  TChains replaced, written;
  if (const int16_t r = WriteBlobs(record.Data(), Blobs, replaced, written); r < 0) {
    FreeChains(written);
    return r;
  }
  auto fail = [&](int32_t Code, bool Indexed) {
    if (Indexed) RemoveRecordFromIndexes(record.Data(), recNo, kLastIndexSlot + 1);
    FreeChains(written);
    ResetFullText();
    return Code;
  };
  if (const int16_t r = AddRecordToIndexes(record.Data(), recNo); r < 0) return fail(r, false);
  if (fullText)
    if (const int16_t r = LockDictionaries(); r < 0) return fail(r, true);
  int32_t inserted;
  try {
    inserted = FDataFile->InsertRecord(record.Data());
  } catch (const EZelEngine& e) {
    inserted = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    inserted = FServices->SetLastError(err::kWriteFile, {FFileName});
  }
  if (inserted < 0) return fail(inserted, true);
  const int64_t logMark = LogPositionInSection();
  if (const int16_t r = LogModification(takInsert, inserted, {}, nullptr); r < 0) {
    // Not logged, so not done: the record goes again (it is the last one).
    FDataFile->DeleteRecord(inserted);
    return fail(r, true);
  }
  if (fullText) {
    // The words go in once the record is there. A replay may append a
    // record with chains of its own (a moved record going back to the end):
    // their values count too.
    // (The caller's list as it is unless a replay adds to it: no copy for
    // every record appended.)
    TZelBlobDataList withOwn;
    const TZelBlobDataList* ftBlobs = &Blobs;
    if (FRollingBack) {
      TZelBlobDataList only, own;
      for (int16_t col = 1; col <= GetColumnCount(); ++col)
        if (IsChainColumn(GetDataType(col)) && IsFullTextColumn(col) &&
            std::none_of(Blobs.begin(), Blobs.end(), [&](const TZelBlobData& b) { return b.FieldNo == col; }))
          only.push_back({col, AnsiString(), String()});
      if (!only.empty() && CollectBlobImages(record.Data(), own, &only) == 0) {
        withOwn = Blobs;
        withOwn.insert(withOwn.end(), own.begin(), own.end());
        ftBlobs = &withOwn;
      }
    }
    InsertFullText(record.Data(), *ftBlobs, inserted);
    if (const int16_t r = ApplyFullText(); r < 0) {
      MarkFullTextStale(FFullTextIndexes);
      FDataFile->DeleteRecord(inserted);
      CutBackRollbackLog(logMark);
      return fail(r, true);
    }
  }
  NotifyRelationChanged();
  return inserted;
}

// ---- integrity units ----------------------------------------------------------------------------

int16_t TZelBaseTable::EnsureRollbackLog() {
  TZelTableLockingScope scope(*this);
  return FWriteLocks > 0 ? StartRollbackLog() : int16_t(0);
}

int16_t TZelBaseTable::ReplaceRecord(const void* RecBuffer, const void* OrigRecBuffer, const TZelBlobDataList& Blobs,
                                     int32_t RecNo) {
  if (FRollingBack || !FOnBeginIntegrityUnit || !FOnEndIntegrityUnit)
    return ReplaceRecordInUnit(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  if (const int16_t r = FOnBeginIntegrityUnit(this, false); r < 0) return r;
  return EndIntegrityUnit([&] { return ReplaceRecordInUnit(RecBuffer, OrigRecBuffer, Blobs, RecNo); });
}

int16_t TZelBaseTable::DeleteRecord(const void*, int32_t RecNo) {
  if (FRollingBack || !FOnBeginIntegrityUnit || !FOnEndIntegrityUnit) return DeleteRecordInUnit(RecNo);
  if (const int16_t r = FOnBeginIntegrityUnit(this, true); r < 0) return r;
  return EndIntegrityUnit([&] { return DeleteRecordInUnit(RecNo); });
}

template <class Operation>
int16_t TZelBaseTable::EndIntegrityUnit(Operation Run) {
  int16_t result;
  try {
    result = Run();
  } catch (...) {
    // The unit ends whatever leaves the operation: undone, as a failure.
    FOnEndIntegrityUnit(-err::kAlreadyRecorded);
    throw;
  }
  return FOnEndIntegrityUnit(result);
}

// ---- replace ------------------------------------------------------------------------------------

int16_t TZelBaseTable::ReplaceRecordInUnit(const void* RecBuffer, const void* OrigRecBuffer,
                                           const TZelBlobDataList& Blobs, int32_t RecNo) {
  // A replay puts back what the log holds, whoever opened the table: the
  // recovery of a dead writer's log needs no right to edit.
  if (!FRollingBack && !(FRights & kRightEdit))
    return FServices->SetLastError(err::kNoWritePermission, {GetFullName()});
  TZelTableOperation op(*this);
  if (const int16_t r = op.Upgrade(); r < 0) return r;
  // A record numbered by its id keeps it.
  if (!NumbersWithoutGaps() && TKxMemory::ReadInt32(RecBuffer, 0) != RecNo)
    return FServices->SetLastError(err::kAutoIncModified, std::vector<os::FormatArg>{});
  // The stored record is read once, under the upgrade lock no other writer
  // passes. It is the record replaced, whatever the caller's original says
  // (read before another change of the record, it would take out entries
  // that are not there and log an image an undo would put back in its
  // stead): the unique check and the index update compare the new keys with
  // its keys, the log keeps it, and it names the chains (the checks and
  // rules in between only read). A replay's buffers are read as it goes,
  // and its record may be another one than the stored (a moved record going
  // back): its original is the record replaced, and its buffers name their
  // chains as they are meant.
  const size_t size = size_t(GetRecordSize());
  TZelRecordCopy stored{FRollingBack ? 0 : size};
  TZelRecordCopy record(RecBuffer, size);
  const uint8_t* const before = FRollingBack ? static_cast<const uint8_t*>(OrigRecBuffer) : stored.Data();
  TZelIndexSlots keys;
  if (!FRollingBack) {
    // An edit's read of the record, when nothing touched its page since,
    // is the stored record already.
    if (!ReadKeptToReplace(RecNo, stored.Data()))
      if (const int32_t r = ReadStoredChains(RecNo, stored.Data(), {}); r < 0) return int16_t(r);
    // The chains the record names are the stored ones, but for a chain its
    // memo writer put into the caller's buffer (not the same as in
    // OrigRecBuffer): that is the caller's new value.
    if (HasChainColumns()) {
      for (int16_t col = 1; col <= GetColumnCount(); ++col) {
        if (!IsChainColumn(GetDataType(col))) continue;
        int32_t given = 0, was = 0, now = 0;
        GetBlockIdx(RecBuffer, col, given);
        GetBlockIdx(OrigRecBuffer, col, was);
        GetBlockIdx(stored.Data(), col, now);
        if (given == was) SetBlockIdx(record.Data(), col, now);
      }
    }
    // A key whose columns kept their bytes is neither looked up nor moved.
    if (const int16_t r = IndexKeysNotAlike(stored.Data(), record.Data(), RecNo, keys); r < 0) return r;
    if (keys.any())
      if (const int16_t r = CheckUniqueKeys(record.Data(), RecNo, true, stored.Data(), &keys); r < 0) return r;
    if (const int16_t r = CheckConstraints(RecBuffer, Blobs); r < 0) return r;
    if (const int16_t r = CheckReferentialIntegrity(RecBuffer); r < 0) return r;
    // The rules, too, start from the stored key, not a stale original's.
    if (OnExecuteUpdateIntegrityRules)
      if (const int16_t r = OnExecuteUpdateIntegrityRules(this, RecBuffer, before, true); r < 0) return r;
  }
  // Most tables have no full-text index: asked once, not by every step.
  const bool fullText = HasFullText();
  if (fullText)
    if (const int16_t r = OpenFullTextIndexesForWrite(); r < 0) return r;
  if (const int16_t r = op.Write(); r < 0) return r;
  // The before images of the memo and blob values, for the log (every
  // chain column: the log's reader keeps values across actions). The log
  // exists from the write lock on.
  // (A table without such columns has none: no call for every record.)
  TZelBlobDataList images;
  if (Logging() && HasChainColumns())
    if (const int16_t r = CollectBlobImages(before, images, nullptr); r < 0) return r;
  // The full-text part gets the old values of the full-text memo and blob
  // columns Blobs replaces, logged or not (the unchanged ones keep their
  // words); the old texts are those of the stored record.
  // (Made only for a table with full-text indexes: most replaces would
  // only build and drop them.)
  struct TFullTextValues {
    TZelBlobDataList Old, New;
  };
  std::optional<TFullTextValues> ft;
  if (fullText) {
    ft.emplace();
    for (const TZelBlobData& b : Blobs)
      if (b.FieldNo > 0 && b.FieldNo <= GetColumnCount() && IsFullTextColumn(int16_t(b.FieldNo))) ft->New.push_back(b);
    if (!ft->New.empty())
      if (const int16_t r = CollectBlobImages(before, ft->Old, &ft->New); r < 0) return r;
  }
  const int64_t logMark = LogPositionInSection();
  if (const int16_t r = LogModification(takUpdate, RecNo, images, before); r < 0) return r;
  TChains replaced, written;
  if (fullText) UpdateFullText(before, record.Data(), RecNo, ft->New, ft->Old);
  auto fail = [&](int16_t Code) {
    FreeChains(written);
    ResetFullText();
    CutBackRollbackLog(logMark);
    return Code;
  };
  if (fullText)
    if (const int16_t r = LockDictionaries(); r < 0) return fail(r);
  if (!Blobs.empty())
    if (const int16_t r = WriteBlobs(record.Data(), Blobs, replaced, written); r < 0) return fail(r);
  if (const int16_t r = ReplaceRecordToIndexes(record.Data(), before, RecNo, FRollingBack ? nullptr : &keys); r < 0) return fail(r);
  int32_t w;
  try {
    w = FDataFile->WriteRecord(RecNo, record.Data());
  } catch (const EZelEngine& e) {
    w = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    w = -err::kWriteFile;
  }
  if (w < 0) {
    ReplaceRecordToIndexes(before, record.Data(), RecNo, FRollingBack ? nullptr : &keys);
    if (w == -err::kWriteFile) FServices->SetLastError(err::kWriteFile, {FFileName});
    return fail(int16_t(w));
  }
  if (const int16_t r = fullText ? ApplyFullText() : int16_t(0); r < 0) {
    MarkFullTextStale(FFullTextIndexes);
    // The record goes back as it was; its replaced chains stay its own.
    FDataFile->WriteRecord(RecNo, before);
    ReplaceRecordToIndexes(before, record.Data(), RecNo, FRollingBack ? nullptr : &keys);
    return fail(r);
  }
  // Only now does no record name the replaced chains.
  if (!replaced.empty()) FreeChains(replaced);
  NotifyRecordChanged(RecNo);
  if (!FRollingBack && OnExecuteUpdateIntegrityRules)
    if (const int16_t r = OnExecuteUpdateIntegrityRules(this, record.Data(), before, false); r < 0) return r;
  return 0;
}

// ---- delete -------------------------------------------------------------------------------------

int16_t TZelBaseTable::DeleteRecordInUnit(int32_t RecNo) {
  TZelTableOperation op(*this);
  if (const int16_t r = op.Upgrade(); r < 0) return r;
  const bool gapless = NumbersWithoutGaps();
  const int32_t count = FDataFile->GetRecordCount();
  if (RecNo < 1 || (gapless && RecNo > count)) return TableError(err::kRecordNotFound);
  if (!gapless) {
    const int32_t exists = RecordExists(RecNo);
    if (exists < 0) return int16_t(exists);
    if (exists == 0) return TableError(err::kRecordNotFound);
  }
  if (const int16_t r = CheckEdit(RecNo, nullptr); r < 0) return r;
  EndEdit(RecNo);
  if (const int16_t r = OpenFullTextIndexesForWrite(); r < 0) return r;
  // The record as it is stored now, not as the caller's buffer has it: a
  // buffer read before another accessor or session changed the record, or
  // changed by its caller since (an edit's work copy), would take out index
  // entries that are not there and leave the record's own naming the hole,
  // log an image an undo would put back instead of the record, and free
  // chains the record no longer owns. The stored record's keys are also the
  // ones the integrity rules follow, its chains the ones freed, its texts
  // the ones taken out of the full-text indexes, and it goes back into the
  // hole when the move cannot be completed.
  TZelRecordCopy deleted{size_t(GetRecordSize())};
  if (const int32_t r = ReadStoredChains(RecNo, deleted.Data(), {}); r < 0) return int16_t(r);
  const uint8_t* const record = deleted.Data();
  if (!FRollingBack && OnExecuteDeleteIntegrityRules)
    if (const int16_t r = OnExecuteDeleteIntegrityRules(this, record, record, true); r < 0) return r;
  if (const int16_t r = op.Write(); r < 0) return r;
  uint8_t* const hole = deleted.Data();
  TZelBlobDataList images;
  if (Logging())
    if (const int16_t r = CollectBlobImages(deleted.Data(), images, nullptr); r < 0) return r;
  // The record moving into the hole, when one does.
  const int32_t last = gapless ? count : 0;
  const bool moves = gapless && RecNo < last;
  TZelRecordCopy moved{moves ? size_t(GetRecordSize()) : 0};
  if (moves) {
    const int32_t r = FDataFile->ReadRecord(last, moved.Data());
    if (r < 0) return int16_t(r);
  }
  // Index entries out first; a failure puts back what went.
  int removedUpTo = GetFirstIndexNo();
  auto restore = [&](int UpTo) {
    for (int i = GetFirstIndexNo(); i < UpTo; ++i) {
      TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
      if (!index || !index->IsOpen) continue;
      TZelEntryBuffer entry(*index->IndexDef());
      CalcIndexInfo(record, *index->IndexDef(), RecNo, entry.Info());
      index->Add_Index(entry.Data(), index->IndSize());
    }
  };
  const int lastIndex = FRecoveryReplay ? GetFirstIndexNo() - 1 : GetLastIndexNo();
  for (int i = GetFirstIndexNo(); i <= lastIndex; ++i, removedUpTo = i) {
    const TZelIndexNo no = TZelIndexNo(i);
    TZelIndexFile* index = GetIndexFile(no);
    if (!index || !CheckIndexOpen(no, false)) continue;
    TZelEntryBuffer entry(*index->IndexDef());
    int32_t r;
    try {
      CalcIndexInfo(record, *index->IndexDef(), RecNo, entry.Info());
      r = index->Loesche_Index(entry.Data());
    } catch (const EZelEngine&) {
      r = -1;
    }
    if (r < 0) {
      restore(i);
      return FServices->SetLastError(err::kIndexDelete, {index->Name()});
    }
  }
  removedUpTo = lastIndex + 1;
  auto undoMove = [&](int UpTo) {
    for (int i = GetFirstIndexNo(); i < UpTo; ++i) {
      TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
      if (!index || !index->IsOpen) continue;
      TZelEntryBuffer from(*index->IndexDef()), to(*index->IndexDef());
      CalcIndexInfo(moved.Data(), *index->IndexDef(), RecNo, to.Info());
      CalcIndexInfo(moved.Data(), *index->IndexDef(), last, from.Info());
      // Undoing, the entry of the old number goes back even if the new
      // one cannot be taken out.
      if (!ReplaceInPlace(*index, to.Data(), from.Data())) {
        index->Loesche_Index(to.Data());
        index->Add_Index(from.Data(), index->IndSize());
      }
    }
  };
  // The last record's entries follow it from its old number to the hole.
  int movedUpTo = GetFirstIndexNo();
  if (moves) {
    for (int i = GetFirstIndexNo(); i <= lastIndex; ++i, movedUpTo = i) {
      TZelIndexFile* index = GetIndexFile(TZelIndexNo(i));
      if (!index || !index->IsOpen) continue;
      TZelEntryBuffer from(*index->IndexDef()), to(*index->IndexDef());
      int32_t r = 0;
      try {
        const TZelSortDef& def = *index->IndexDef();
        CalcIndexInfo(moved.Data(), def, last, from.Info());
        // A key built from the record's columns is the same under either
        // number: the entry at the hole differs in its record number only.
        if (def.IsCalculated) {
          CalcIndexInfo(moved.Data(), def, RecNo, to.Info());
        } else {
          std::memcpy(to.Data(), from.Data(), size_t(std::max<int32_t>(def.Size(), 8)));
          to.Info().DateiVerweis = RecNo;
        }
        r = MoveEntry(*index, from.Data(), to.Data());
      } catch (const EZelEngine&) {
        r = -1;
      }
      if (r < 0) {
        undoMove(i);
        restore(removedUpTo);
        return FServices->SetLastError(err::kIndexInsert, {index->Name()});
      }
    }
    movedUpTo = lastIndex + 1;
  }
  auto rollBackIndexes = [&] {
    if (moves) undoMove(movedUpTo);
    restore(removedUpTo);
  };
  const int64_t logMark = LogPositionInSection();
  if (const int16_t r = LogModification(takDelete, RecNo, images, deleted.Data()); r < 0) {
    rollBackIndexes();
    return r;
  }
  // The full-text part: the memo and blob values of the full-text columns
  // of the deleted record and of the one moving into its place.
  if (HasFullText()) {
    TZelBlobDataList only, deletedImages, movedImages;
    for (int16_t col = 1; col <= GetColumnCount(); ++col)
      if (IsChainColumn(GetDataType(col)) && IsFullTextColumn(col)) only.push_back({col, AnsiString(), String()});
    int16_t r = 0;
    if (!only.empty()) {
      r = CollectBlobImages(hole, deletedImages, &only);
      if (r == 0 && moves) r = CollectBlobImages(moved.Data(), movedImages, &only);
    }
    if (r == 0) r = LockDictionaries();
    if (r < 0) {
      ResetFullText();
      rollBackIndexes();
      CutBackRollbackLog(logMark);
      return r;
    }
    if (moves) {
      UpdateFullText(hole, moved.Data(), RecNo, movedImages, deletedImages);
      RemoveFullText(moved.Data(), movedImages, last);
    } else {
      RemoveFullText(hole, deletedImages, RecNo);
    }
  }
  int32_t r = 0;
  try {
    if (moves) r = FDataFile->WriteRecord(RecNo, moved.Data());
    if (r >= 0) {
      r = FDataFile->DeleteRecord(gapless ? last : RecNo);
      if (r < 0 && moves) FDataFile->WriteRecord(RecNo, hole);
    }
  } catch (const EZelEngine& e) {
    r = FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    r = -err::kWriteFile;
  }
  if (r < 0) {
    ResetFullText();
    rollBackIndexes();
    CutBackRollbackLog(logMark);
    return FServices->SetLastError(int16_t(-r), {FStdName});
  }
  // A failing apply marks the index stale (rebuilt before its next use);
  // the delete itself stands.
  ApplyFullText();
  // Nothing can fail any more: the deleted record's chains go now.
  // (A table without memo or blob columns has none to look for.)
  TChains chains;
  if (HasChainColumns()) {
    for (int16_t col = 1; col <= GetColumnCount(); ++col) {
      if (!IsChainColumn(GetDataType(col))) continue;
      int32_t block = 0;
      GetBlockIdx(deleted.Data(), col, block);
      if (block > 0) chains.push_back({col, block});
    }
  }
  FreeChains(chains);
  // Accessors, edit locks and other processes learn where the last record
  // went before the cascades run: a cascade into this same table moves
  // records of its own, and news of this move arriving after theirs would
  // put accessors on the wrong rows.
  if (moves) {
    if (const int16_t r = AnnounceMove(last, RecNo); r < 0) return r;
  } else {
    NotifyRecordMoved(RecNo, 0);
  }
  // A failed cascade fails the delete: its unit undoes it, and the undo
  // announces the moved record's way back to the end.
  if (!FRollingBack && OnExecuteDeleteIntegrityRules)
    return std::min<int16_t>(0, OnExecuteDeleteIntegrityRules(this, record, record, false));
  return 0;
}

int16_t TZelBaseTable::AnnounceMove(int32_t From, int32_t To) {
  NotifyRecordMoved(To, From);
  if (!FLockFile) return 0;
  try {
    SwitchEdit(From, To);
    FLockFile->AddRecordMove(From, To);
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  return 0;
}

// ---- calculated columns -------------------------------------------------------------------------

int16_t TZelBaseTable::BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) {
  // Asked at every append, post and new work record: the summary the
  // definitions keep answers most tables without a walk over the columns.
  if (!HasCalculationPurpose(Purposes)) return 0;
  std::vector<int16_t> columns;
  for (int16_t col = 1; col <= GetColumnCount(); ++col) {
    TZelColumnDef& def = *GetColumnDef(col);
    if (def.Calculation() && !(def.CalculationPurposes() * Purposes).Empty()) columns.push_back(col);
  }
  if (columns.empty()) return 0;
  std::vector<uint8_t> copy(static_cast<uint8_t*>(ARecordPtr), static_cast<uint8_t*>(ARecordPtr) + GetRecordSize());
  TZelRltnIdxSet used;
  IncludeRltnIdx(used, FRltnIdx);
  // Relations read-locked one by one when the catalog's lock is not there.
  std::vector<TZelRelation*> locked;
  bool catalogLocked = false;
  auto release = [&] {
    if (catalogLocked) FRelationsReadLock(used, false);
    for (TZelRelation* r : locked) r->EndRead();
  };
  try {
    for (int16_t col : columns) {
      TZelColumnDef& def = *GetColumnDef(col);
      TZelCalculation& calc = *def.Calculation();
      calc.Unprepare();
      calc.Prepare(FRltnIdx, TZelPrepareOptions());
      UnionRltnIdxSet(used, calc.UsedRelations());
      if (calc.ResultType() && !TZelDataType::CanConvert(calc.ResultType(), def.DataType, true))
        return FServices->SetLastError(err::kTypeMismatch,
                                       {calc.ResultType()->SqlName() + u"->" + def.DataType->SqlName()});
    }
    if (FRelationsReadLock) {
      if (const int16_t r = FRelationsReadLock(used, true); r < 0) return r;
      catalogLocked = true;
    } else {
      for (int i = 0; i < 256; ++i) {
        if (!RltnIdxInSet(used, i)) continue;
        TZelRelation* relation =
            i == FRltnIdx ? this : GetRelationList().GetSessionRelation(FServices->SessionHdl(), TZelRltnIdx(i));
        if (!relation) continue;
        if (const int16_t r = relation->WaitRead(); r < 0) {
          release();
          return r;
        }
        locked.push_back(relation);
      }
    }
    for (size_t pass = 0; pass < size_t(GetColumnCount()); ++pass) {
      bool changed = false;
      for (int16_t col : columns) {
        TZelColumnDef& def = *GetColumnDef(col);
        const TZelDataType* resultType = def.Calculation()->ResultType();
        // A text result owns its buffer: released on every way out.
        TZelValueGuard result(resultType ? resultType : def.DataType);
        TZelDataValue& value = result.Value;
        def.Calculation()->Calculate(FRltnIdx, ARecordPtr, value);
        if (resultType && resultType->IsNull(value) && !def.Nullable()) {
          release();
          return FServices->SetLastError(err::kNullNotAllowed, {def.Name});
        }
        if (const int16_t r = PutValue(ARecordPtr, col, value, def.Calculation()->ResultType()); r < 0) {
          release();
          return r;
        }
        String now, before;
        GetAsStringW(ARecordPtr, col, now);
        GetAsStringW(copy.data(), col, before);
        if (now != before) {
          changed = true;
          std::memcpy(copy.data() + def.Position, static_cast<uint8_t*>(ARecordPtr) + def.Position, size_t(def.Size));
        }
      }
      if (!changed) break;
    }
  } catch (const EZelEngine& e) {
    release();
    return FServices->SetLastError(e);
  } catch (const EZelPageManager&) {
    // A page of a relation the calculation reads could not be read.
    release();
    return FServices->SetLastError(err::kReadFile, {FFileName});
  } catch (...) {
    release();
    throw;
  }
  release();
  return 0;
}

// ---- emptying the table -----------------------------------------------------------------------

int32_t TZelBaseTable::ClearDat() {
  TZelTableOperation op(*this);
  if (const int16_t r = op.Write(); r < 0) return r;
  const int32_t count = FDataFile->GetRecordCount();
  if (const int32_t r = FDataFile->Clear(); r < 0) return r;
  if (HasRecordId()) FDataFile->WriteNextRecordId(1);
  if (FMemo && FMemo->IsOpen()) FMemo->Empty();
  if (FBlob && FBlob->IsOpen()) FBlob->Empty();
  Flush(false);
  if (const int16_t r = RegenIndex(nullptr); r < 0) return r;
  // The full-text indexes are emptied, their dictionaries kept.
  for (int32_t no = 1; no <= GetFullTextIndexCount(); ++no)
    if (GetFullTextIndex(no))
      if (const int16_t r = RefreshFullTextIndex(no, nullptr); r < 0) return r;
  Flush(true);
  NotifyRelationEmptied();
  return count;
}

// ---- memo and blob readers and writers ---------------------------------------------------------

namespace {
// Runs a memo/blob file call under the table's read lock; a negative result
// is recorded with the table's name.
template <class F>
int32_t UnderRead(TZelBaseTable& Table, TZelServices* Services, const String& Name, TZelBlockedBinaryFile* File,
                  F Call) {
  TZelTableLockingScope scope(Table);
  if (const int16_t r = Table.BeginRead(true); r < 0) return r;
  int32_t result;
  try {
    result = File ? Call() : -err::kReadFile;
  } catch (const std::exception&) {
    result = -err::kReadFile;
  }
  Table.EndRead();
  if (result < 0) return Services->SetLastError(int16_t(-result), {Name});
  return result;
}
}  // namespace

int32_t TZelBaseTable::GetMemoLength(int16_t, int32_t BlockIdx) {
  return UnderRead(*this, FServices, FStdName, FMemo.get(), [&] { return FMemo->CalcMemoLength(BlockIdx); });
}

int32_t TZelBaseTable::GetBlobLength(int16_t, int32_t BlockIdx) {
  return UnderRead(*this, FServices, FStdName, FBlob.get(), [&] { return FBlob->CalcBlobLength(BlockIdx); });
}

int16_t TZelBaseTable::GetBlobType(int16_t, int32_t BlockIdx) {
  return int16_t(UnderRead(*this, FServices, FStdName, FBlob.get(), [&] { return FBlob->ReadBlobType(BlockIdx); }));
}

int16_t TZelBaseTable::ReadMemoString(int16_t, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                      AnsiString& MemoStr) {
  return int16_t(std::min<int32_t>(0, UnderRead(*this, FServices, FStdName, FMemo.get(), [&] {
                                     return FMemo->ReadMemo(BlockIdx, MemoStr, SupressCrLf, MaxLen);
                                   })));
}

int16_t TZelBaseTable::ReadBlobData(int16_t, int32_t BlockIdx, AnsiString& BlobData) {
  return int16_t(std::min<int32_t>(
      0, UnderRead(*this, FServices, FStdName, FBlob.get(), [&] { return FBlob->ReadString(BlockIdx, BlobData); })));
}

int16_t TZelBaseTable::ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) {
  AnsiString bytes;
  const int16_t r = ReadBlobData(FieldNo, BlockIdx, bytes);
  if (r < 0) {
    BlobData = u"Error in Blob";
    return r;
  }
  BlobData.resize(bytes.size() / 2);
  for (size_t i = 0; i < BlobData.size(); ++i)
    BlobData[i] = char16_t(uint8_t(bytes[2 * i]) | (uint16_t(uint8_t(bytes[2 * i + 1])) << 8));
  return 0;
}

namespace {
// Writes a new chain for a memo or blob column and stores its first block
// in the buffer; the chain the buffer named before is freed once the new one
// is complete. A failure stores nothing and leaves the old chain.
template <class F>
int16_t WriteChain(TZelBaseTable& Table, TZelServices* Services, const String& Name, TZelBlockedBinaryFile* File,
                   void* Buffer, int16_t FieldNo, F Write) {
  TZelTableLockingScope scope(Table);
  if (!File) return Services->SetLastError(err::kWriteFile, {Name});
  int32_t old = 0;
  Table.GetBlockIdx(Buffer, FieldNo, old);
  int32_t first;
  try {
    first = Write();
  } catch (const std::exception&) {
    first = -err::kWriteFile;
  }
  if (first < 0) return Services->SetLastError(int16_t(-first), {Name});
  Table.SetBlockIdx(Buffer, FieldNo, first);
  if (old > 0) File->FreeBlocks(old);
  return 0;
}
}  // namespace

int16_t TZelBaseTable::WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) {
  return WriteChain(*this, FServices, FStdName, FMemo.get(), ARecordPtr, int16_t(FieldNo),
                    [&] { return FMemo->WriteString(0, MemoStr); });
}

int16_t TZelBaseTable::WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) {
  return WriteChain(*this, FServices, FStdName, FBlob.get(), ARecordPtr, int16_t(FieldNo),
                    [&] { return FBlob->WriteString(0, BlobData); });
}

int16_t TZelBaseTable::WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) {
  AnsiString bytes(BlobData.size() * 2, '\0');
  for (size_t i = 0; i < BlobData.size(); ++i) {
    bytes[2 * i] = char(BlobData[i] & 0xFF);
    bytes[2 * i + 1] = char(BlobData[i] >> 8);
  }
  return WriteBlobData(ARecordPtr, FieldNo, bytes);
}

// ---- link text ----------------------------------------------------------------------------------

int16_t TZelBaseTable::DoGetLinkString(int32_t RecordId, String& Str) {
  const int32_t recNo = FindRecordId(RecordId);
  // No record of that id: -98, with nothing recorded.
  constexpr int16_t kNoSuchLink = -98;
  if (recNo <= 0) return kNoSuchLink;
  uint8_t* buffer = EnsureRecBuffer();
  if (const int16_t r = ReadRecord(recNo, buffer); r < 0) return r;
  return IndString(buffer, FIdIndexNo, Str);
}
