// The stored table: one relation kept in a set of files that belong together
// (data, memo, blob, index, lock, move and rollback files).
//
// The catalog makes the object, sets its file name, level, capacity,
// collation, encryption and rights, and then either builds new files
// (`NewFile`) or opens existing ones (`Open` -> `DoOpen`, then `Setup`).
//
// File set of a table whose data file is D/N.ext:
//   data     the catalog's name (".dat", link tables ".rel"; ".zelt" at 6)
//   memo     N.mmo (".zelm" at level 6), when the table has memo columns
//   blob     N.blb (".zelb"), when it has blob or wide-memo columns
//   index    by the index names (ZelRelationIndexNames.cpp)
//   lock     GetLockFileBaseName + the lock file's extension by level
//   rollback GetRollbackLogBaseName + the log's extension by level
// In a single-file database the data, memo, blob and index files live in the
// compound file, and the lock files beside it on the host, named after the
// compound file: "<compound>!N".
//
// Sessions share a table through its lock file with four table lock levels
// (none, read, upgrade, write), an exclusive lock and record edit locks.
// Inside one object the locks are counted and nest; only the first lock of a
// level reaches the lock file. Releases are delayed: when the last lock of a
// level ends, the lock-file lock stays until the table has been idle for 10
// ticks, when the catalog's unlock thread calls `CheckUnlock`; that is also
// when modified pages reach the files. A table opened exclusively (rights
// 0x100) or shared read-only (0x400) has no lock file and every lock request
// is granted, with the same delayed unlock.
//
// Threads: the session's thread does everything; the unlock thread only calls
// `CheckUnlock`, which never blocks on a busy table. The table's locking
// section (`EnterLockingMutex`) serialises lock state changes of both, and
// the unlock thread's flush walks the open files under it: every step that
// opens, closes, renames, moves or makes again a file of an open table
// holds it too, or a level under which that flush never runs (a counted
// write lock, or the exclusive lock, which stops the delayed unlock).
//
// Members are spread over side files along their concerns:
//   ZelBaseTable.cpp       life, file names, properties, column checks
//   ZelBaseTableOpen.cpp   NewFile, DoOpen, lock-file login, DoClose
//   ZelBaseTableLocks.cpp  lock levels, delayed unlock, flush, reload,
//                          edit locks, rollback log
//   ZelBaseTableIndexes.cpp  the index set: system indexes, index names,
//                          creating, deleting, renaming and moving indexes
//   ZelBaseTableRecords.cpp  reading, appending, replacing and deleting
//                          records with their checks, indexes, memo and blob
//                          chains and rollback-log entries; calculated
//                          columns; memo and blob readers and writers
//   ZelBaseTableRollback.cpp  undoing a transaction from its rollback log,
//                          recovery after a dead session, Undo
//   ZelBaseTableCheck.cpp  verification into a report relation
//   ZelBaseTableRename.cpp renaming the table and its files
//   ZelBaseTableFullText.cpp  full-text indexes: create, open, fill,
//                          delete, search and their part of the record
//                          operations
//
// The data file is a B+tree data file for a level-6 table whose first
// column is the record id "_XXX", whose records fit one tree item and which
// is not encrypted; a heap data file otherwise. The B+tree file numbers a
// record by its id and deletes in place (no record moves).
//
// An operation that changes the table holds the table's locking section
// from its first step to its last: the unlock thread's flush then never
// writes a page that holds part of an operation, nor a page whose change has
// no rollback-log entry yet (write-ahead), and it never uses the data file's
// single page site while the session reads through it.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/values/ZelNamedDefs.h"
#include "engine/storage/files/ZelBlobFile.h"
#include "engine/storage/files/ZelDataFile.h"
#include "engine/storage/files/ZelLockFile.h"
#include "engine/storage/files/ZelRedoLog.h"
#include "engine/storage/fulltext/ZelFTIndex.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelSectionMutex.h"

class TZelBaseTable : public TZelRelation {
 public:
  // Rights bits.
  static constexpr uint16_t kRightAppend = 0x01;
  static constexpr uint16_t kRightEdit = 0x02;
  static constexpr uint16_t kRightDelete = 0x04;
  static constexpr uint16_t kRightIndex = 0x08;
  static constexpr uint16_t kRightExclusive = 0x100;
  static constexpr uint16_t kRightDeepFlush = 0x200;
  static constexpr uint16_t kRightSharedReadOnly = 0x400;
  static constexpr uint16_t kNewTableRights = 0x10F;

  static constexpr int kMaxColumns = 1000;
  // A lock stays in the lock file this many ticks after its last release.
  static constexpr uint32_t kUnlockDelay = 10;
  // One End call in this many releases the lock-file lock at once.
  static constexpr uint32_t kEarlyReleaseOdds = 3000;
  // Flushes between two directory updates (without deep flush).
  static constexpr int32_t kFlushesPerDirUpdate = 1000;
  // Index slots -1 .. 50.
  static constexpr int kFirstIndexSlot = -1;
  static constexpr int kLastIndexSlot = 50;

  // 32-bit millisecond ticks; tests replace the source.
  using TTickSource = std::function<uint32_t()>;

  explicit TZelBaseTable(TZelServices* Services);
  ~TZelBaseTable() override;

  // ---- definition building before NewFile ----------------------------------------
  void SetFileName(const String& Value);
  const String& FileName() const { return FFileName; }
  void SetLevel(int16_t Value) { FLevel = Value; }
  void SetCapacity(int32_t Value) { FCapacity = Value; }
  // "VelmoDB", the built-in collation, is stored as the empty name.
  void SetCollationName(const String& Value);
  String GetCollationName() const;
  void SetEncryptionMethod(TZelEncryptionMethod Value);
  TZelEncryptionMethod GetEncryptionMethod() const;
  void SetKey(const String& Value);
  const String& GetKey() const;
  // Checks a new column and appends it; -9999 with the error recorded when
  // it is refused. TypeDetail is what the column type needs beyond its size:
  // the collation of a string, the values of an enumeration, the index text
  // of a record id, the linked table of a link or relation column.
  int16_t AddColumn(const String& Name, int16_t ColumnType, int32_t Size, uint32_t Options,
                    const String& TypeDetail, const String& RangeOrFormula);
  void AddCheck(std::unique_ptr<TZelCheckDef> Check);
  // Creates the file set: the data file with its header, the memo and blob
  // files the columns need. A failure removes every file it made.
  int16_t NewFile(TKxFileSystem* FileSystem, const TZelNamedDefs& CheckDefs, const TZelNamedDefs& KeyDefs,
                  const TZelNamedDefs& ForeignKeyDefs);

  // ---- TZelRelation: life and properties -----------------------------------------
  bool GetActive() override;
  bool GetReadOnly() override { return (FRights & 0x0F) == 0; }
  bool GetExclusive() override { return (FRights & kRightExclusive) != 0; }
  String GetFullName() override;
  String GetName() override;
  // Final, so that the table's own calls (index slots on every step of a
  // walk) read the level without a virtual call.
  int16_t GetLevel() final { return FLevel; }
  int32_t GetRecordSize() override;
  int32_t GetRecordCount() override;
  int32_t GetConstraintCount() override { return FChecks.Count(); }
  TZelCheckDef* GetConstraint(int32_t Index) override;
  int32_t GetIntegrityRuleCount() override { return FForeignKeyDefs.Count(); }
  TZelForeignKeyDef* GetIntegrityRule(int32_t Index) override;
  String GetDirectory() override;
  TZelEncryption* GetEncryption() override { return FCryptor->Encryption(); }
  int16_t DoOpen(bool Force) override;
  int16_t DoClose() override;
  int16_t OpenForTranslate() override;
  int16_t CloseForTranslate() override { return TZelRelation::CloseForTranslate(); }
  TZelIndexFile* GetIndexFile(TZelIndexNo Index) override;
  TZelSortDef* GetNativeSortDef() override;
  bool IsSameTableName(const String& TableName) override;
  bool CanRealDelete() override { return false; }
  String GetBlobBaseDir(int16_t) override { return GetPhysicalDirectory(); }
  int16_t GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) override;
  int32_t GetCapacity() override { return FCapacity; }
  int32_t GetFirstRecordNo() override;
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override;
  bool GetNumbersWithoutGaps() override { return !FDataFile || NumbersWithoutGaps(); }
  bool StoresAppendedImages() const override { return true; }
  bool IsRecordNo(int32_t RecNo) override;
  int32_t NetUsers() override;

  // ---- lock levels (ZelBaseTableLocks.cpp) ---------------------------------------------
  int16_t BeginRead(bool Wait) override;
  // The locking section is held from the step's begin to its end.
  int16_t BeginStepRead() override;
  void EndStepRead() override;
  bool WriteLockCoversLevels() override;
  int16_t BeginUpgrade(bool Wait) override;
  int16_t BeginWrite(bool Wait) override;
  int16_t BeginExclusive() override;
  int16_t EndRead() override;
  int16_t EndUpgrade() override;
  int16_t EndWrite() override;
  int16_t EndExclusive() override;
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  int16_t EndEdit(int32_t RecordNo) override;
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  int32_t CountReadLocks() override { return FReadLocks; }
  int32_t CountWriteLocks() override { return FWriteLocks; }
  int32_t CountUpgradeLocks() const { return FUpgradeLocks; }
  int32_t CountExclusiveLocks() const { return FExclusiveLocks; }
  int32_t CountEditLocks() const { return FEditLocks; }
  // Read and write locks that End calls kept counted for the running
  // transaction (isolation levels): the catalog ends them with the
  // transaction, under isolation tilNone.
  int32_t TransactionReadLocks() const { return FKeptReadLocks; }
  int32_t TransactionWriteLocks() const { return FKeptWriteLocks; }
  // The running transaction kept part of a failed statement it could not
  // undo: it can only be rolled back (see CommitModifications).
  bool TransactionBroken() const { return FTransactionBroken; }
  int16_t CheckUpdate() override;
  int16_t UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override;
  // The delayed unlock; the catalog's unlock thread calls it about every
  // 5 ms with the current tick count.
  void CheckUnlock(uint32_t Ticks);
  int16_t Flush(bool NewFileSize) override;
  // Under the locking section: the catalog's unlock thread flushes open
  // tables, and an index file closed and made again meanwhile is walked
  // half torn down.
  int16_t ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair, zel::ProgressCallback ProgFun) override;
  // Under the locking section too: an open sets up the tree the flush
  // walks, and one whose file does not fit closes it again.
  int16_t OpenIndex(TZelIndexNo IndexNo) override;
  // And a close and a freed slot: the flush walks the slots.
  int16_t DeleteIndexFile(TZelIndexNo IndexNo) override;
  int16_t CommitModifications();
  void EnterLockingMutex();
  void LeaveLockingMutex();
  bool TryEnterLockingMutex();
  // Lowers the lock-file lock to what the counters need.
  void AdjustTableLock();
  // The table lock level this session holds (in the lock file when there
  // is one).
  TZelTableLockType UnlockAction() const { return FUnlockAction.load(); }
  bool UnlockActive() const { return FUnlockActive.load(); }
  uint32_t UnlockTime() const { return FUnlockTime.load(); }
  void SetTickSource(TTickSource Value);
  uint32_t Now() const { return FTickSource ? FTickSource() : DefaultTicks(); }

  // ---- rollback (ZelBaseTableRollback.cpp) -------------------------------------------
  // Opens a rollback log that a session left behind and undoes it. The log
  // object goes whatever its open answers; a log that cannot be undone
  // stays on disk and its error is answered.
  virtual int16_t RecoverRollbackLog();
  // Completes the flushes a dead session left half done in the table's
  // files (data, indexes, memo, blob), before anything reads their pages.
  void RecoverStorages();
  // Undoes the transaction's changes backwards. The table's files are
  // flushed before the log is erased; a step that fails keeps the log and
  // answers its error.
  virtual int16_t UndoModifications();
  // The same down to a position of the log taken earlier with
  // RollbackLogPosition: the changes after it are undone and the log is cut
  // back to it (the transaction goes on, logged). A position taken before
  // the log began (0) undoes every change and keeps the log.
  int16_t UndoModifications(int64_t StopAt);
  // The end of the log's entries (0 without a log, and 0 while the log is
  // that of a commit or a rollback whose pages wait for a flush, which the
  // next log start ends).
  // These two take the locking section: the catalog asks them without
  // holding any lock of the table, while the unlock thread's flush may end
  // such a log.
  int64_t RollbackLogPosition();
  bool HasRollbackLog();
  // Set by the lock file's notice that a sweep found a dead session: the
  // next outermost lock request recovers first.
  bool RecoveryDue() const { return FRecoveryDue; }

  // ---- stored-table properties -----------------------------------------------------------
  TZelDataFile* DataFile() const { return FDataFile.get(); }
  TZelMemoFile* Memo() const { return FMemo.get(); }
  TZelBlobFile* Blob() const { return FBlob.get(); }
  TZelLockFile* LockFile() const { return FLockFile.get(); }
  TKxCryptor& Cryptor() const { return *FCryptor; }
  TKxFileSystem* GetFileSystem() const;
  int64_t GetStorageSize();
  int64_t GetMemoStorageSize();
  int64_t GetBlobStorageSize();
  int32_t GetCandidateKeyCount() const { return FKeyDefs.Count(); }
  TZelCandidateKeyDef* GetCandidateKeyDef(int32_t Index) const;
  String GetMemoFileName() const;
  String GetBlobFileName() const;
  String GetPhysicalDirectory() const;
  String GetLockFileBaseName() const;
  String GetRollbackLogBaseName() const;
  // The data file, every index file, every full-text index file, the memo
  // file (memo columns) and the blob file (blob columns), in this order.
  void GetFileNames(std::vector<String>& FileList);
  bool HasRelTable(const String& RelTableName);
  void GetUsage(TZelTableUsage& TableUsage);
  // "Markierung" -2 (bookmarks), "Nummer" -1 (record numbers), else the
  // index number of that name.
  int16_t DecodeAccessName(const String& Access);
  int32_t FlushCounter() const { return FFlushCounter; }
  int16_t WriteError() const { return FWriteError; }

  // ---- the index set (ZelBaseTableIndexes.cpp) -------------------------------------------
  // Finds an open relation by table name, opening it with Rights when
  // needed; none when it cannot. The catalog sets it; without one the
  // parent tables of foreign keys are not found.
  using TParentTableLookup = std::function<TZelRelation*(const String& TableName, uint16_t Rights)>;
  void SetParentTableLookup(TParentTableLookup Value) { FParentTableLookup = std::move(Value); }

  // ---- integrity units (ZelBaseTableRecords.cpp) ---------------------------------------------
  // A delete or an update whose integrity rules may cascade runs inside a
  // unit of the catalog: Begin before anything changes (a negative answer
  // refuses the change), End with the change's result, answering the
  // final one (a failed unit has undone the change and its cascades).
  using TIntegrityUnitBegin = std::function<int16_t(TZelRelation* Relation, bool Deleting)>;
  using TIntegrityUnitEnd = std::function<int16_t(int16_t Result)>;
  void SetIntegrityUnitHandlers(TIntegrityUnitBegin Begin, TIntegrityUnitEnd End) {
    FOnBeginIntegrityUnit = std::move(Begin);
    FOnEndIntegrityUnit = std::move(End);
  }
  // Starts the rollback log under a write lock this session holds already
  // (a log otherwise starts with the first write lock of a transaction), so
  // that what follows can be undone; 0 or a negative code.
  int16_t EnsureRollbackLog();
  // After DoOpen: key definitions, the index objects of the index-name
  // list and the system indexes (built when their files are missing or do
  // not fit), and unless Force the indexes of the foreign keys.
  int16_t Setup(bool Force) override;
  TKxFileSystem* GetIndexFileSystem(TZelIndexKind Kind) override;
  TZelSortNo FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) override;
  using TZelRelation::FindIndex;
  // Finds or makes the primary, unique, record-id, id, link and
  // foreign-key indexes (objects only; files are built when opened).
  void InitSystemIndexes(const TZelNamedDefs& KeyDefs);
  // An index object over a copy of IndexDef (none: read from its file) in
  // the lowest free slot; nothing on disk. The slot, or -67.
  int16_t InitIndex(const String& IndexName, TZelSortDef* IndexDef) override;
  int16_t AddIndex(TZelSortDef* IndexDef) { return InitIndex(IndexDef->Name(), IndexDef); }
  int16_t NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity,
                   zel::ProgressCallback ProgFun) override;
  int16_t CreateUserIndex(const String& IndexName, const String& IndexSpec, bool Unique, int32_t Capacity,
                          zel::ProgressCallback ProgFun);
  int16_t DeleteIndex(TZelIndexNo IndexNo);
  int16_t RenameIndex(TZelIndexNo IndexNo, const String& NewName);
  int16_t RemoveInd(TZelIndexNo IndexNo) override;
  int16_t MoveIndex(TZelIndexNo IndexNoFrom, TZelIndexNo IndexNoTo) override;
  uint64_t IndexSlotChanges() override { return FIndexSlotChanges.load(std::memory_order_relaxed); }
  // Closes and frees every index object.
  void EntladeIndex();
  // Writes the data file's index-name list: user and temporary indexes,
  // then the full-text names as they were read.
  int16_t WriteIndNames(bool NewFile);
  void IndexAdded() override;
  void IndexRemoved(TZelIndexNo IndexNo) override;
  int16_t RegenIndex(zel::ProgressCallback ProgFun);
  int16_t CreateFastRelIndex(TZelIndexNo IndexNo, int16_t MaskNr);
  int16_t RecalcAutoInc();
  // Adds the indexes of the data file's index-name list that are not
  // loaded yet.
  void InitIndexesFromNames();

  // ---- verification and rename (ZelBaseTableCheck.cpp, ZelBaseTableRename.cpp) ---------
  // Examines the memo and blob storage and every index and writes what it
  // finds as rows into ReportRelation (table name, object type, object
  // name, severity, description); 0, or the refusal of its read lock.
  int16_t Check(TZelRelation* ReportRelation, zel::ProgressCallback ProgFun) override;
  // The chains of the memo (DataType ctMemo) or blob (ctBlob, ctWideMemo)
  // storage against its block list and free list; rows into Relation.
  int16_t CheckBlockedBinaryFile(TZelRelation* Relation, int16_t DataType, TZelBlockedBinaryFile* BlockedBinaryFile);
  // One report row into RecBuffer (Relation's record), appended to
  // Relation (nothing without one); the append's error or 0.
  static int16_t AddCheckResult(const String& TableName, uint8_t ObjectType, std::vector<uint8_t>& RecBuffer,
                                TZelRelation* Relation, const String& Description, uint8_t Severity,
                                const String& ObjectName);
  // Gives the table and all its files the name NewName (its directory and
  // extension stay). Every step is checked: a file that cannot be renamed
  // gives the renamed ones their old names back and reopens the table
  // under its old name (error 3 with the file name).
  int16_t Rename(const String& NewName);

  // ---- what the later issues fill in --------------------------------------------------
  int32_t ClearDat() override;
  int16_t Undo() override;
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override;
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         AnsiString& MemoStr) override;
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) override;
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) override;
  int16_t SetAutoNum(void* RecBuffer) override;
  int16_t AdjustRecordId(void* RecBuffer) override;
  int16_t CancelAutoNum(int32_t RecordId) override;
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override;
  // Keeps the data file's mark of the record read: the replace that
  // follows reads the stored record straight from its page while the mark
  // says the page is unchanged (ReadKeptToReplace).
  int16_t ReadRecordToReplace(int32_t RecNo, void* RecBuffer) override;
  bool ReadsRecordBlocks() override { return FDataFile && FDataFile->ReadsRecordBlocks(); }
  bool TellsEveryChange() override { return true; }
  int16_t ReadRecords(int32_t First, int32_t Count, void* RecBuffer) override;
  // ReadRecords for a reader that keeps the records it read past the read:
  // Steady is nonzero when nobody else can write the table until the mark
  // moves (a read lock held besides the read's own, a statement's say, or
  // the lock-file lock kept between lock levels: KeepsOtherWritersOut) and
  // this session holds no lock that lets it write; it stays valid while
  // RecordsSteady(Steady) says so. Zero, the records are good for this
  // moment only.
  int16_t ReadSteadyRecords(int32_t First, int32_t Count, void* RecBuffer, uint64_t& Steady);
  // The same for the records numbered in RecNos (Count of them, in any
  // order), each into the next record-size slot of RecBuffer, in one
  // operation: how many were read before the first that could not be (its
  // error recorded), or the operation's failure.
  int32_t ReadSteadyRecordList(const int32_t* RecNos, int32_t Count, void* RecBuffer, uint64_t& Steady);
  int16_t StepIndexReading(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, bool Forward, void* RecBuffer,
                           uint64_t& Steady) override;
  int16_t StepIndexRun(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, uint8_t* Run, int32_t RunBytes, int32_t& Count,
                       int32_t& EntryBytes, uint64_t& Steady) override;
  // Inside an index step's read level: RecNo's record into RecBuffer and
  // its steady mark, or 0 with nothing read and no error left behind.
  uint64_t ReadSteadyRecordInStep(int32_t RecNo, void* RecBuffer);
  // Whether no write could have changed the records since the read that
  // gave Steady: no lock that lets a write in was granted, and the read
  // lock was never given back, since.
  bool RecordsSteady(uint64_t Steady) const {
    return Steady != 0 && FWritableSince.load(std::memory_order_acquire) == Steady;
  }
  // The mark ReadSteadyRecords hands out, for a reader inside a step's read
  // level (BeginStepRead to EndStepRead) that keeps what an index search
  // found past the step: nonzero when nobody can write the table, its index
  // entries included, until the mark moves; zero, the finding holds for the
  // step only.
  uint64_t SteadyMarkInStep() const { return SteadyMarkInOperation(); }
  int16_t InitRecord(void* RecBuffer, bool Preset) override;
  int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) override;
  // Deletes what is stored at RecNo: the caller's buffer may be stale or
  // changed since it was read, so the record is read again.
  int16_t DeleteRecord(const void* RecBuffer, int32_t RecNo) override;
  int16_t BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) override;
  int32_t ReadNextRecordId() override;
  int16_t WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) override;
  int16_t WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) override;
  int16_t WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) override;
  int16_t DoGetLinkString(int32_t RecordId, String& Str) override;
  int16_t ReplaceRecord(const void* RecBuffer, const void* OrigRecBuffer, const TZelBlobDataList& Blobs,
                        int32_t RecNo) override;
  // Sets the data file's next record id under a write lock.
  int16_t SetNextRecordId(int32_t Value);
  bool IsMemoDamaged() const { return FMemo && FMemo->Damaged(); }
  bool IsBlobDamaged() const { return FBlob && FBlob->Damaged(); }
  // The catalog's read lock of all relations a calculation uses, taken
  // (Lock true) and given back (false) together; 0 or a negative code.
  // Without it the relations are read-locked one by one.
  using TRelationsReadLock = std::function<int16_t(const TZelRltnIdxSet& Relations, bool Lock)>;
  void SetRelationsReadLock(TRelationsReadLock Value) { FRelationsReadLock = std::move(Value); }
  int16_t FindFtIndexNo(const TZelColumnNoList& ColumnNos) override;
  // ---- full-text indexes (ZelBaseTableFullText.cpp) -----------------------------------------
  // Entry IndexNo (from 1); nullptr for an empty or missing entry.
  TZelFulltextIndex* GetFullTextIndex(int32_t IndexNo) const;
  int32_t GetFullTextIndexCount() const { return int32_t(FFullTextIndexes.size()); }
  // In the table's directory: N!name.ift (levels below 6) or N!name.zelf;
  // error 58 for a name that cannot be part of a file name.
  String CalcFullTextFileName(const String& IndexName);
  // A new index object in the first empty entry; its number.
  int32_t AddFullTextIndexObject(const String& Name);
  // 0 when the index is open or opens (file, columns, dictionary).
  int16_t OpenFullTextIndex(int32_t IndexNo);
  bool CheckFullTextIndexOpen(int32_t IndexNo);
  // NewFullTextIndex, then open: -18 when it could not be made, -32 when it
  // does not open, else 0.
  int16_t CreateFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                              const String& Separators, zel::ProgressCallback ProgFun);
  // Makes and fills an index; its number or a negative error.
  int16_t NewFullTextIndex(const String& Name, const String& Fields, const String& Dictionary,
                           const String& Separators, zel::ProgressCallback ProgFun);
  int16_t DeleteFulltextIndex(int32_t IndexNo);
  // Rebuilds one index from all records (the index only: the dictionary
  // may serve other indexes).
  int16_t RefreshFullTextIndex(int32_t IndexNo, zel::ProgressCallback ProgFun);
  int16_t RefreshAllFulltextIndexes();
  // The names the index-name list held that are no valid full-text index.
  const std::vector<String>& BadFullTextNames() const { return FBadFullTextNames; }
  String GetRealIndexName(const String& IndexName) override;
  int16_t GetFullTextIndexNo(const String& IndexName) override;
  int16_t SearchFullText(const TZelColumnNoList& Columns, const String& SearchExpression,
                         TZelFulltextResult* FulltextResult, int16_t Mode, zel::ProgressCallback ProgressFun) override;

  // The codec reads a column by its type: the bytes a column must have for
  // that at Level (value form and null byte); 0 for a relation column.
  static int32_t ColumnBytesNeeded(const TZelColumnDef& Def, int Level);

 protected:
  std::unique_ptr<TZelSortDef> AutomaticIndexDef(TZelIndexNo IndexNo) override;
  // The write lock where this session can take it: other sessions opening
  // the table may find the same file missing at the same moment, and a
  // reader would meet the file half built. Its lock belongs to no
  // transaction.
  int16_t BeginIndexRebuild(bool& Write) override;
  void EndIndexRebuild(bool Write) override;
  int32_t ReadRecordForIndex(int32_t RecNo, void* RecBuffer) override;
  // IndexAdded with its result: a list that cannot be written fails it.
  int16_t NoteIndexAdded();
  // Step 5 of Setup for one foreign key.
  void SetupForeignKey(TZelForeignKeyDef& ForeignKey);
  // Recomputes the column information, link flags and scratch buffer from
  // the definitions just read.
  void ReloadDefinitions();
  int16_t LogInLockFile();
  void LogOutLockFile();
  // Raises 38 when record 1 does not read as a plausible record (wrong key).
  void VerifyFirstRecord();
  // Raises 134 for a column smaller than its type's value form.
  void CheckColumnSizes();
  // Whether a new table gets a heap data file: every table but a level-6
  // one whose first column is the record id "_XXX", whose records fit one
  // item of the B+tree data file and which is not encrypted.
  bool UsesHeapDataFile() const;
  // Starts the transaction's rollback log when one is due; 0 or an error
  // (the write lock request is then given back). A log a dead writer left
  // refuses the request and marks the recovery due.
  int16_t StartRollbackLog();
  std::unique_ptr<TZelRedoLog> MakeRedoLog();
  // Ends the transaction's log once its pages are in the files. While this
  // session keeps the table's write lock (the delayed unlock) the file is
  // kept, emptied and held exclusive, for the next transaction: no other
  // session can write the table before that lock is given up, and a crash
  // leaves an empty file, which holds nothing to undo. Otherwise, or when
  // emptying fails, the file is erased.
  void EndRollbackLog();
  // Erases the file kept between transactions. Runs before the write lock
  // leaves the lock file, so the next writer finds no log of ours.
  void DropIdleRollbackLog();
  // Where the rollback log lives: the data file's file system, or the lock
  // files' for a table inside a single-file database's compound file.
  TKxFileSystem& RollbackLogFileSystem() const;
  void StampUnlockTime();
  // Whether an End's one-in-kEarlyReleaseOdds draw could lead to anything
  // (a flush for a Nested end, else a release to a waiting session).
  bool MayActOnDraw(bool Nested) const;
  void MarkWritable() { FWritableSince.fetch_add(1, std::memory_order_release); }
  // Whether no other session or process can write the table until this
  // one lowers its lock-file lock to none: that lock is kept between this
  // session's lock levels, or the table is open exclusively. Records read
  // meanwhile stay what the file holds until this session is granted a
  // lock that lets it write or lets go of the file lock, both of which
  // raise the writable mark; a walk reading ahead may keep them so
  // between its steps.
  // The mark a read inside an operation may hand out as Steady, or 0:
  // a read level beside the operation's own, or the file lock kept between
  // levels, and no level that lets a write in.
  uint64_t SteadyMarkInOperation() const;
  bool KeepsOtherWritersOut() const {
    return FLockFile ? FUnlockAction.load(std::memory_order_relaxed) != tltNone : (FRights & kRightExclusive) != 0;
  }
  // The lock level the counters need.
  TZelTableLockType NeededLock() const;
  // The one-in-3000 release at an End call: only when another session waits.
  void EarlyRelease();
  // A block of Records read ahead in one operation, kept past it while the
  // file lock keeps writers out, ends one read level where a walk record by
  // record ends one per record: a session waiting for the table gets the
  // same odds of an early release per record as it would get then.
  void GiveWayForRecordsAhead(int32_t Records);
  // Lowers the lock-file lock from Held to Needed (only when some session
  // waits, when ForWaiters); true when done. A release that fails leaves
  // FUnlockAction at what the lock file still holds.
  bool LowerFileLock(TZelTableLockType Held, TZelTableLockType Needed, bool ForWaiters);
  // A release drawn inside a record operation, once the outermost one ended.
  void EarlyReleaseAfterOperation();
  bool HasTableChanged();
  // Whether a Begin reloads: the lock file said the table changed (Changed),
  // or an earlier reload is owed.
  bool ReloadDue(bool Changed) const { return Changed || FReloadOwed; }
  // UpdateTable after a Begin found the table changed; a failed reload
  // gives back the lock just counted (through End) and fails the Begin.
  int16_t ReloadAfterBegin(int16_t (TZelBaseTable::*End)());
  // Ends one lock through End as the table's own (the open's, a
  // recovery's, a build's): the isolation rules keep none of it.
  void EndOwnLock(int16_t (TZelBaseTable::*End)());
  // Records error Code with the standard table name; its negation.
  int16_t TableError(int16_t Code);
  // A client storage of the page manager over FileSystem.
  std::unique_ptr<TZelClientStorage> NewStorage(TKxFileSystem* FileSystem, const String& Name, TKxCryptor* Cryptor);
  // Makes the modified pages of every file durable on the host.
  void SyncFiles();
  void CloseFiles();
  static uint32_t DefaultTicks();

  String FFileName;
  int16_t FLevel = 6;
  int32_t FCapacity = 1000000;
  String FCollationName;
  std::unique_ptr<TKxCryptor> FCryptor;
  TZelNamedDefs FKeyDefs;
  TZelNamedDefs FChecks;
  TZelNamedDefs FForeignKeyDefs;
  TZelNamedDefs FTypes;
  std::unique_ptr<TZelSortDef> FNativeSortDef;
  std::unique_ptr<TZelDataFile> FDataFile;
  std::unique_ptr<TZelRedoLog> FRedoLog;
  // The last transaction's log file, emptied and still open (EndRollbackLog).
  std::unique_ptr<TZelRedoLog> FIdleRedoLog;
  bool FRollingBack = false;
  int32_t FFlushCounter = 0;
  std::unique_ptr<TZelMemoFile> FMemo;
  std::unique_ptr<TZelBlobFile> FBlob;
  std::array<std::unique_ptr<TZelIndexFile>, kLastIndexSlot - kFirstIndexSlot + 1> FIndexFiles;
  // Raised whenever a slot is emptied or its index moves (IndexSlotChanges);
  // read by statements of other sessions' threads.
  std::atomic<uint64_t> FIndexSlotChanges{0};
  // Raised (under the locking section) whenever the table may become
  // writable or be reloaded: the last read level given back or a read lock
  // taken from none while the file lock does not keep other writers out,
  // the file lock lowered to none, an upgrade, write or exclusive lock
  // granted, a reload. Read by RecordsSteady without the
  // section, from the thread of the read lock that keeps writers out.
  std::atomic<uint64_t> FWritableSince{1};
  int32_t FEditLocks = 0;
  TZelSectionMutex FLockingMutex;
  int32_t FLockingMutexCounter = 0;
  std::unique_ptr<TZelLockFile> FLockFile;
  int32_t FReadLocks = 0;
  int32_t FUpgradeLocks = 0;
  int32_t FWriteLocks = 0;
  int32_t FExclusiveLocks = 0;
  int32_t FKeptReadLocks = 0;
  int32_t FKeptWriteLocks = 0;
  // Read by the unlock thread before it enters the locking section.
  std::atomic<TZelTableLockType> FUnlockAction{tltNone};
  std::atomic<bool> FUnlockActive{false};
  std::atomic<uint32_t> FUnlockTime{0};
  int16_t FWriteError = 0;
  // Set when a commit or a rollback could not write its pages: FRedoLog
  // belongs to that ended transaction (its entries, or after a rollback the
  // cut that goes with the undone state), no later work logs into it, and
  // the first flush that gets through ends it.
  bool FLogEndDue = false;
  // Set when the undo of a failed statement inside a transaction that goes
  // on could not complete after a failed flush: the changes not yet written
  // went, those written stay with their log entries, and the transaction
  // is no longer the one its caller made. Its commit undoes it all instead
  // and fails.
  bool FTransactionBroken = false;
  // Ticks the unlock thread waits, beyond the unlock delay, before it tries
  // again a flush that failed (CheckUnlock); 0 after a success, or once the
  // failure is reported to a new write lock.
  std::atomic<uint32_t> FFlushBackoff{0};
  // Set while the table ends locks of its own (the open's read, every lock
  // at close): the isolation rules keep none of them.
  bool FClosing = false;
  // Set while CheckUnlock works inside the locking section on the unlock
  // thread: nothing may be recorded in the session's services then.
  bool FOnUnlockThread = false;
  TTickSource FTickSource;
  // The definitions the automatic indexes must have, by slot.
  std::array<std::unique_ptr<TZelSortDef>, kLastIndexSlot - kFirstIndexSlot + 1> FAutoIndexDefs;
  // Full-text indexes, numbered from 1 (entry 0 is number 1); an entry
  // may be empty.
  std::vector<std::unique_ptr<TZelFulltextIndex>> FFullTextIndexes;
  TParentTableLookup FParentTableLookup;
  TIntegrityUnitBegin FOnBeginIntegrityUnit;
  TIntegrityUnitEnd FOnEndIntegrityUnit;
  // The record operations proper, run inside an integrity unit.
  int16_t DeleteRecordInUnit(int32_t RecNo);
  int16_t ReplaceRecordInUnit(const void* RecBuffer, const void* OrigRecBuffer, const TZelBlobDataList& Blobs,
                              int32_t RecNo);
  // Runs the operation and ends the unit with its result.
  template <class Operation>
  int16_t EndIntegrityUnit(Operation Run);
  // A heap record moved from From to To (a delete filled its hole, or an
  // undo put it back at the end): the accessors, the edit locks and, through
  // the move file, the other sessions learn it. 0 or a negative code.
  int16_t AnnounceMove(int32_t From, int32_t To);
  TRelationsReadLock FRelationsReadLock;
  // Operations running (they nest: a replay runs operations inside one).
  int32_t FOperationDepth = 0;
  // An early release drawn while an operation held its pages.
  bool FEarlyReleaseDue = false;
  bool FRecoveryDue = false;
  // A reload (or a recovery's replay) that did not finish: the files may be
  // read as they are now, numbered by moves the accessors were not told.
  // Every lock, held in the lock file or not, reloads until one gets
  // through.
  bool FReloadOwed = false;
  // Set when the write request under way was refused because a dead
  // writer's log is there.
  bool FRefusedForDeadLog = false;
  // Set while the log of a dead session is replayed (see RecoverRollbackLog).
  bool FRecoveryReplay = false;
  // Set while a commit or an undo writes the transaction's pages.
  bool FCommitting = false;
  // Flush, also between an operation's steps or inside a transaction.
  int16_t FlushNow();
  // The move file's host path when a flush can write the moves with its
  // pages, else empty (looked up once per open).
  const std::string& MoveHostPathForFlush();
  // After a replay of a dead writer's flush: its moves, which landed with
  // its pages, are followed like those of a reload.
  void FollowRecordMoves();
  // Undoes the action the log has just read; 0 or a negative code.
  int16_t UndoAction();
  // Undoes the log's actions down to StopAt (the header at most) and
  // flushes. KeepLog: the log stays, cut back to there (a transaction that
  // goes on, or a recovery not finished yet); else it is erased.
  int16_t UndoLog(int64_t StopAt, bool KeepLog);
  // UndoLog's replay, under whatever lock the caller holds.
  int16_t ReplayLog(int64_t StopAt, bool KeepLog);
  bool FRecovering = false;

  // ---- record operations' steps (ZelBaseTableRecords.cpp) --------------------------------
  // One bit per index slot (kFirstIndexSlot first).
  using TZelIndexSlots = std::bitset<size_t(kLastIndexSlot - kFirstIndexSlot + 1)>;
  // The slots of the open indexes whose key columns do not keep their bytes
  // between records A and B of number RecNo (a calculated key always
  // counts): only their entries may differ. Every index is opened first: one
  // that cannot be gives -err::kIndexCorrupt.
  int16_t IndexKeysNotAlike(const void* A, const void* B, int32_t RecNo, TZelIndexSlots& Slots);
  // Replacing: RecordNo is the stored record RecBuffer replaces; Stored, when
  // given, is that record as just read (else it is read when needed).
  // Candidates, when given (a replace, from IndexKeysNotAlike against
  // Stored), are the only slots whose keys may have changed; the others
  // were found open and keep their keys.
  int16_t CheckUniqueKeys(const void* RecBuffer, int32_t RecordNo, bool Replacing, const void* Stored = nullptr,
                          const TZelIndexSlots* Candidates = nullptr);
  int16_t CheckConstraints(const void* RecBuffer, const TZelBlobDataList& Blobs);
  int16_t CheckReferentialIntegrity(const void* RecBuffer);
  // Writes each value of Blobs into a new chain and stores its first block
  // in RecBuffer; the chains the buffer named before go to Replaced (freed
  // by the caller once the record that names the new ones is written), the
  // new chains to Written (freed by the caller when the operation fails).
  int16_t WriteBlobs(void* RecBuffer, const TZelBlobDataList& Blobs, std::vector<std::pair<int16_t, int32_t>>& Replaced,
                     std::vector<std::pair<int16_t, int32_t>>& Written);
  // Reads record RecNo into Stored (room for one record) and gives each of
  // Buffers the chains (memo, blob, wide-memo block indexes) the stored
  // record names; 0 or a negative code.
  int32_t ReadStoredChains(int32_t RecNo, uint8_t* Stored, std::initializer_list<uint8_t*> Buffers);
  // Whether any column keeps its value in a chain (memo, blob, wide memo):
  // the memo and blob files exist for those alone, so a table without them
  // skips every walk over its columns for chains.
  bool HasChainColumns() const { return HasMemo() || HasBlob(); }
  // Frees chains of memo, blob and wide-memo columns; the first error.
  int16_t FreeChains(const std::vector<std::pair<int16_t, int32_t>>& Chains);
  // The memo and blob values of a record, as the rollback log keeps them:
  // every chain column, or those Only names.
  int16_t CollectBlobImages(const void* RecBuffer, TZelBlobDataList& Images, const TZelBlobDataList* Only);
  int16_t AddRecordToIndexes(const void* RecBuffer, int32_t RecNo);
  // Removes the entries of the slots before UpTo (all: kLastIndexSlot + 1).
  void RemoveRecordFromIndexes(const void* RecBuffer, int32_t RecNo, int UpTo);
  // Moves every entry whose key differs from the old record's; an entry
  // that cannot be replaced puts back the ones replaced before it: -4 or -5.
  // Candidates, when given, are the only slots whose keys may differ.
  int16_t ReplaceRecordToIndexes(const void* RecBuffer, const void* OrigRecBuffer, int32_t RecNo,
                                 const TZelIndexSlots* Candidates = nullptr);
  int16_t LogModification(TZelTableActionKind Kind, int32_t RecNo, const TZelBlobDataList& Images,
                          const void* RecBuffer);
  // Writes the table's pages when the page cache is nearly full (checked
  // every 256 writing operations).
  void SpillWhenCacheIsFull();
  int32_t FWritesSinceSpillCheck = 0;
  // Whether changes go into the rollback log now.
  bool Logging() const;
  // RollbackLogPosition for a caller inside the locking section (the
  // record operations).
  int64_t LogPositionInSection() const;
  // Cuts the log back to Position (taken with RollbackLogPosition before
  // an entry was appended): the entry of an operation that failed goes.
  void CutBackRollbackLog(int64_t Position);
  // The full-text indexes' part of the record operations
  // (ZelBaseTableFullText.cpp), over the open indexes. Words are gathered
  // first and applied once the data write, the index updates and the log
  // entry have succeeded; a failing apply fails the operation.
  bool HasFullText() const;
  // Opens every full-text index before an operation changes the table;
  // 0 or the error of one that cannot open (a replay marks it stale).
  int16_t OpenFullTextIndexesForWrite();
  // The record's texts of the columns that belong to an open full-text
  // index, in column order (memo and blob columns without text: their
  // values travel in the operation's blob list).
  void CollectFullTextStrings(const void* RecBuffer, TZelBlobDataList& Strings);
  void InsertFullText(const void* RecBuffer, const TZelBlobDataList& Blobs, int32_t RecordNo);
  void UpdateFullText(const void* Orig, const void* New, int32_t RecordNo, const TZelBlobDataList& NewBlobs,
                      const TZelBlobDataList& OldBlobs);
  void RemoveFullText(const void* RecBuffer, const TZelBlobDataList& Blobs, int32_t RecordNo);
  // Write-locks the dictionaries of the open indexes before the data
  // write, so that the words can be applied after it; another process's
  // lock fails the operation with nothing written.
  int16_t LockDictionaries();
  void UnlockDictionaries();
  std::vector<TZelRelation*> FLockedDictionaries;
  // Applies the pending words and ends the dictionary locks.
  int16_t ApplyFullText();
  // Drops the pending words and ends the dictionary locks.
  void ResetFullText();
  // Whether a column belongs to an open full-text index.
  bool IsFullTextColumn(int16_t ColumnNo) const;
  // The full-text indexes rebuilt after a recovery's replay; an index
  // whose dictionary cannot be reached is marked stale instead.
  int16_t RebuildFullTextAfterRecovery();
  // Checks the full-text indexes into a report relation (Check).
  int16_t CheckFullTextIndexes(TZelRelation* ReportRelation, std::vector<uint8_t>& RecBuffer);
  // Flushes the dictionaries of the open full-text indexes (before the
  // table's own flush: a word is on disk before any item naming it).
  int16_t FlushDictionaries();
  // The dictionary of an index: found among the open relations or opened
  // (through the parent-table look-up); nullptr with error 88 recorded.
  TZelRelation* FindDictionary(const String& Name);
  // Opens the dictionary of an open index and gives it its accessor.
  int16_t OpenDictionary(int32_t IndexNo);
  // The column-name list of an index into its column numbers (error 14).
  int16_t ResolveFullTextColumns(int32_t IndexNo);
  // Fills one index from all records; the caller holds the write lock.
  int16_t FillFullTextIndex(TZelFulltextIndex& Index, zel::ProgressCallback ProgFun);
  // Names that were no valid full-text index name in the index-name list
  // (reported by Check).
  std::vector<String> FBadFullTextNames;
  // Whether records are numbered 1..count without gaps (a heap data file):
  // a new record is count + 1 and a delete moves the last record.
  bool NumbersWithoutGaps() const { return !FDataFile->GetCanDelete(); }
  // Whether a record has RecNo (the B+tree file's numbers have gaps): 1 or
  // 0, with no error recorded for a missing one; a negated error code.
  int32_t RecordExists(int32_t RecNo);
  // The lock requests; BeginLevel runs them, inside its locking section,
  // with the recovery a sweep inside them found due.
  int16_t GrantRead(bool Wait);
  int16_t GrantUpgrade(bool Wait);
  int16_t GrantWrite(bool Wait);
  int16_t BeginLevel(bool Wait, int16_t (TZelBaseTable::*Grant)(bool), int16_t (TZelBaseTable::*End)());
  // BeginLevel and EndRead for a caller that holds the locking section
  // already (an operation's read of one record, at every step of a walk):
  // the same work without entering the recursive mutex again.
  int16_t BeginLevelInSection(bool Wait, int16_t (TZelBaseTable::*Grant)(bool), int16_t (TZelBaseTable::*End)());
  // A read level's begin inside the locking section. Nested in a read
  // level counted already and with no reload owed, GrantRead would only
  // count it (the file lock is held, no recovery runs below the outermost
  // request): it is counted here without the request's frame. A walk
  // inside a statement takes such a level at every step and every record
  // read.
  int16_t BeginReadInSection(bool Wait) {
    if (FReadLocks > 0 && !FReloadOwed) {
      FRefusedForDeadLog = false;
      ++FReadLocks;
      return 0;
    }
    return BeginLevelInSection(Wait, &TZelBaseTable::GrantRead, &TZelBaseTable::EndRead);
  }
  int16_t EndReadInSection();
  // EndReadInSection's general way: a last or kept level, or one whose end
  // may draw an early release.
  int16_t EndReadLevel();
  bool NoLocksCounted() const;
  // A write lock is counted with nothing owed to it (a write error to
  // tell, a log to end, a reload): a level taken beneath it grants nothing
  // more. Asked inside the locking section.
  bool WriteLockHeldClean() const {
    return FWriteLocks > 0 && FWriteError == 0 && !FLogEndDue && !FReloadOwed;
  }
  // Runs the recovery a sweep marked due, with no lock of this object held.
  void RecoverDue();
  friend class TZelTableOperation;

 private:
  template <class Read>
  int16_t ReadInOperation(Read R);
  // The record ReadRecordToReplace read last (0: none) and its data file's
  // mark, kept under the locking section. Nothing but the mark keeps it:
  // the data file reads the record again from its page only while it holds
  // the bytes read then (ReadRecordIfUnchanged).
  int32_t FReadToReplaceNo = 0;
  TZelDataFile::TRecordMark FReadToReplaceMark;
  // RecNo's record into Stored from its page, when ReadRecordToReplace read
  // it last and nothing touched its page since; false (Stored untouched)
  // otherwise. Either way the mark is used up.
  bool ReadKeptToReplace(int32_t RecNo, uint8_t* Stored);
  // Ends one counted lock of each kind without the isolation rules.
  void EndAllLocks();
};

// The table's locking section for a scope.
class TZelTableLockingScope {
 public:
  explicit TZelTableLockingScope(TZelBaseTable& Table) : FTable(Table) { FTable.EnterLockingMutex(); }
  ~TZelTableLockingScope() { FTable.LeaveLockingMutex(); }
  TZelTableLockingScope(const TZelTableLockingScope&) = delete;
  TZelTableLockingScope& operator=(const TZelTableLockingScope&) = delete;

 private:
  TZelBaseTable& FTable;
};
