// The catalog: the relations one session has open in one database.
//
// It hands out relation indexes 1..254, registers each relation in the
// process-wide relation list under its relation handle (ZelRelationList.h),
// keeps one default accessor per relation, and opens, closes and tracks the
// stored tables of the database. Every other layer reaches relations through
// a catalog by relation index or handle.
//
// A catalog is closed after construction, open between `Open` and `Close`,
// closed again after `Close` (which the destructor calls). `Close` frees
// every slot still registered through `FreeRelation`, so the process-wide
// list never keeps a pointer to a freed relation; a failed `Open` undoes what
// it did and leaves the catalog closed with its 256 slots empty.
//
// Operations answering a negative code have recorded the error in the
// services first (the code is the negated message number), except
// `CheckRelationInUse` (its -175 only tells) and codes passed up unchanged
// from a relation.
//
// Rights words: bits 0-3 append, edit, delete, index; 0x100 exclusive, 0x200
// deep flush, 0x400 shared read-only. The catalog's modes change only those
// bits; other bits pass through untouched.
//
// Threads: the catalog belongs to its session's thread. `FRelationListSync`
// (re-entrant) guards registering and freeing slots against the unlock
// thread's sweep. Lock order: the relation-list section, then a table's
// locking section, then the lock file and the page manager.
//
// Members are spread over side files along their concerns:
//   ZelCatalog.cpp        life, open and close, slots, look-ups
//   ZelCatalogTables.cpp  opening and closing tables, link columns
//   ZelCatalogLocks.cpp   lock sets, the unlock thread's sweep
//   ZelCatalogLookups.cpp database properties, enumeration values, column
//                         chains, the link model's reach
//   ZelCatalogCreate.cpp  creating tables and link tables, cloning, opening
//                         a relation with its link tables
//   ZelCatalogDrop.cpp    deleting, renaming and removing tables
//   ZelCatalogSystemTables.cpp  the system tables of a managed database
//   ZelCatalogTemp.cpp    temporary tables and the session directory
//   ZelCatalogTransfer.cpp     copying records between relations
//   ZelCatalogAlter.cpp   restructuring a table
//   ZelCatalogMaintenance.cpp  checking, backing up and compacting
//   ZelSchemaViews.cpp    the information-schema views
// The default accessors live in an accessor set (ZelAccessorSet.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelAdlModel.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/catalog/ZelUnlockThread.h"
#include "platform/os/OsString.h"
#include "platform/os/OsSync.h"

class TKxFileSystem;
class TZelBaseTable;

enum TZelManagementLevel { tmlUnmanaged, tmlManaged };

// Which link tables of a table's relation columns an operation creates or
// deletes: none, all, or all but those of a keep list (deleting) or those a
// base table already has (creating).
enum TRelFieldsMode { rfmNone, rfmAll, rfmList };

class TZelCatalog {
 public:
  static constexpr int kSlotCount = 256;
  static constexpr TZelRltnIdx kMaxRltnIdx = 254;
  static constexpr int32_t kDefaultCacheSize = 40960;
  // Rights bits the catalog's modes act on.
  static constexpr uint16_t kRightsAll = 0x0F;
  static constexpr uint16_t kRightExclusive = 0x100;
  static constexpr uint16_t kRightDeepFlush = 0x200;
  static constexpr uint16_t kRightSharedReadOnly = 0x400;
  // The password callback is asked at most this many times per open.
  static constexpr int kMaxKeyQuestions = 10;

  explicit TZelCatalog(TZelServices* Services);
  ~TZelCatalog();
  TZelCatalog(const TZelCatalog&) = delete;
  TZelCatalog& operator=(const TZelCatalog&) = delete;

  // ---- modes, set while closed ---------------------------------------------------
  const String& Location() const { return FLocation; }
  void SetLocation(const String& Value) { FLocation = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool SharedReadOnly() const { return FSharedReadOnly; }
  void SetSharedReadOnly(bool Value) { FSharedReadOnly = Value; }
  bool DeepFlush() const { return FDeepFlush; }
  void SetDeepFlush(bool Value) { FDeepFlush = Value; }
  int32_t CacheSize() const { return FCacheSize; }
  void SetCacheSize(int32_t Value) { FCacheSize = Value; }
  // Before Open the field; while open the key of relation index 1 of a
  // managed database, empty for an unmanaged one.
  String Key() const;
  void SetKey(const String& Value) { FKey = Value; }
  TZelManagementLevel DbManagementLevel() const { return FManagementLevel; }
  TZelServices* Services() const { return FServices; }
  int16_t Handle() const { return FServices->SessionHdl(); }
  const TZelRltnIdxSet& LegalFiles() const { return FLegalFiles; }
  TZelAccessorSet& AccessorSet() { return *FAccessorSet; }

  // ---- life -----------------------------------------------------------------------
  // Opens the system tables of a managed database and then every table;
  // EZelEngine 9999 (the failed open's error recorded) when a system table
  // does not open, with the catalog left closed.
  void Open();
  // Nothing when closed.
  void Close();
  bool IsOpen() const { return FRelationListSync != nullptr; }

  // ---- slots ------------------------------------------------------------------------
  // Registers a relation made by the caller (ownership passes); its index,
  // or -94 when no index is free after closing unneeded tables.
  TZelRltnIdx AddRelation(std::unique_ptr<TZelRelation> Relation);
  // Lowest index 1..254 without a relation; 0 when none.
  TZelRltnIdx GetFreeRltnIdx() const;
  TZelRltnIdx FindEmptyRltnIdx() const { return GetFreeRltnIdx(); }
  void SetRelation(TZelRltnIdx RltnIdx, std::unique_ptr<TZelRelation> Relation);
  // Unregisters the relation, frees its default accessor and the relation.
  void FreeRelation(TZelRltnIdx RltnIdx);
  // Inline: the link model and the plans ask for every slot.
  TZelRelation* GetRelation(TZelRltnIdx RltnIdx) const {
    return RltnIdx <= 0 || RltnIdx > TZelRltnIdx(FRelations.size()) ? nullptr : FRelations[size_t(RltnIdx - 1)].get();
  }
  bool IsValidRltnIdx(TZelRltnIdx RltnIdx) const { return GetRelation(RltnIdx) != nullptr; }
  // The highest index with a relation, 0 when none: a walk over the open
  // relations stops there instead of at kMaxRltnIdx (a session has a few
  // open, and every cursor's close walks them several times).
  TZelRltnIdx TopRltnIdx() const { return FTopRltnIdx; }
  bool IsActiveRltnIdx(TZelRltnIdx RltnIdx) const;
  TZelAccessor* GetAccessor(TZelRltnIdx RltnIdx) const;
  TZelRltnIdxSet GetCurrentRltnSet() const;
  // The first valid relation, in index order, of that table name; 0 when
  // none.
  TZelRltnIdx FindRltnIdx(const String& Name) const;
  TZelRelation* FindRelation(const String& Name) const { return GetRelation(FindRltnIdx(Name)); }
  int16_t CalcRltnHdl(TZelRltnIdx RltnIdx) const;
  static TZelRltnIdx GetRltnIdx(int16_t RltnHdl);
  // Indexes 1..254 whose relation the process-wide list holds for this
  // session.
  int32_t RelationCount() const;
  TZelRltnIdx MaxRltnIdx() const;

  // ---- opening (ZelCatalogTables.cpp) ------------------------------------------------
  TZelRltnIdx OpenTable(const String& TableName, const String& Key, uint16_t Rights, bool OpenLinkTables,
                        bool Force, bool KeepRights);
  // The index of an open table of that name, else an open with read-only and
  // key retries.
  TZelRltnIdx TryOpenTable(const String& TableName, const String& Key, uint16_t Rights, bool OpenLinkTables,
                           bool MustBeWritable);
  TZelRltnIdx AddTable(const String& TableFileName, const String& Key, uint16_t Rights, bool Force);
  void OpenAllTables();
  int16_t OpenRelTables(TZelRltnIdx RltnIdx);

  // ---- closing (ZelCatalogTables.cpp) ------------------------------------------------
  // 0, or -175 (nothing recorded) while the relation is used.
  int16_t CheckRelationInUse(TZelRltnIdx RltnIdx) const;
  // Closes the relation unless it is used once the unneeded temporary
  // tables are closed; -175 (nothing recorded) while it is used.
  int16_t CloseRelationIfUnused(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  // The same, with engine error 175 recorded while the relation is used.
  int16_t TryCloseRelation(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  int16_t CloseRelation(TZelRltnIdx RltnIdx, bool WithRelFields, bool Remove);
  // Whether the relation is unused, once the unneeded temporary tables are
  // closed when it is not.
  bool UnusedOnceSwept(TZelRltnIdx RltnIdx);
  void CloseRelations(const TZelRltnIdxSet& RltnIdxSet);
  void CloseUnneededTables(bool TemporaryOnly, bool IncludeSystem);

  // ---- idle holders (ZelCatalogTables.cpp) --------------------------------------------
  // What keeps relations open only to run again faster (a prepared
  // statement waiting between the opens of a closed query) registers here
  // under a key of its own. Asked with a relation, it lets go of everything
  // it keeps when it keeps that relation or an alias of it, unregisters,
  // and answers whether it let go; an operation that finds a relation in
  // use asks before it refuses, so that keeping never refuses anything.
  using TIdleHolder = std::function<bool(TZelRltnIdx)>;
  void AddIdleHolder(const void* Key, TIdleHolder Release);
  void RemoveIdleHolder(const void* Key);
  // Whether a holder let go of RltnIdx; RltnIdx 0 has every holder let go
  // (closing the unneeded tables: what waits is not needed).
  bool ReleaseIdleHolders(TZelRltnIdx RltnIdx);

  // ---- names and link columns ------------------------------------------------------------
  void GetTableNames(std::vector<String>& Names);
  bool ExistsTable(const String& Name);
  static bool IsTableNameEqual(const String& Name1, const String& Name2);
  void CheckFiles(TZelRltnIdx FromRltnIdx);
  void UncheckFiles(TZelRltnIdx FromRltnIdx);
  // "LeftTable[LeftColumn]=RightTable[RightColumn]".
  static String ComposeLink(const String& LeftTable, const String& LeftColumn, const String& RightTable,
                            const String& RightColumn);
  // Without "." the first member of the set, in index order, whose relation
  // has the column; with "." the text before it names the table (open and
  // in the set), the rest the column.
  bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxSet, bool CaseSensitive, int16_t& FieldNo,
                 TZelRltnIdx& RltnIdx) const;
  // ---- link texts and alias relations (ZelCatalogLinks.cpp) -----------------------------
  // The four parts of "table[index]=table[index]" (a table name may carry
  // a leading "$"); 0, or the negated code of a text that does not read
  // (recorded).
  int16_t SplitLink(const String& Link, String& LeftTable, String& LeftIndex, String& RightTable,
                    String& RightIndex) const;
  // Both tables (open; 88 for one that is not) and both index texts as
  // definitions; 0 or the first negative code.
  int16_t ParseLink(const String& Link, TZelRltnIdx& LeftRltnIdx, std::unique_ptr<TZelSortDef>& LeftIndexDef,
                    TZelRltnIdx& RightRltnIdx, std::unique_ptr<TZelSortDef>& RightIndexDef);
  // Registers an alias of an open relation under Name; its index, or a
  // negative code (94 when no index is free; nothing is closed for it).
  TZelRltnIdx OpenVirtualRelation(const String& Name, TZelRelation* BaseRelation);
  // The number of alias relations whose base relation has that index.
  int32_t CountVirtualRelations(TZelRltnIdx RltnIdx) const;
  // The set plus the linked index of every link column of its members.
  TZelRltnIdxSet LinkedRltnSet(const TZelRltnIdxSet& RltnSet) const;
  // ---- transactions ---------------------------------------------------------------------------
  // -183 while one runs; else the session's isolation becomes read
  // committed.
  int16_t BeginTransaction();
  // Nothing outside a transaction. -170 while a relation holds a lock
  // beyond those the transaction keeps itself (the read lock a repeatable
  // read retains, one write lock); otherwise every stored table commits or
  // rolls back in index order, the first failure stopping it, and the locks
  // the transaction kept are ended. The first failure or 0.
  int16_t EndTransaction(bool Commit);

  // ---- lock sets (ZelCatalogLocks.cpp) ------------------------------------------------
  // Lists are read in order, at most 254 entries, up to the first negative
  // one, zeros skipped; sets in ascending order. Acquiring is all or none:
  // a failing wait ends the locks this call took, in reverse order, and is
  // answered.
  int16_t AcquireReadLocks(const TZelRltnIdxVector& List);
  int16_t AcquireWriteLocks(const TZelRltnIdxVector& List);
  // A writing statement's unit, the one cascades use, opened over the
  // tables it writes (held under their write locks): a failure undoes every
  // table back to where the unit began. Inside a transaction that goes on;
  // outside one the unit is a private transaction whose logs are committed
  // at its end. Cascades nest inside it and the outermost unit decides.
  // Begin answers 0 or a negative code (the unit is then closed); End
  // answers the final result.
  int16_t BeginStatementUnit(const TZelRltnIdxVector& Written);
  int16_t EndStatementUnit(int16_t Result);
  int16_t WaitReadFiles(const TZelRltnIdxSet& Set);
  int16_t WaitWriteFiles(const TZelRltnIdxSet& Set);
  // Whether this session holds a read lock on every relation of the set
  // already (false for an empty set or one naming no open relation): one
  // more lock beneath those only counts up and down.
  bool ReadFilesHeld(const TZelRltnIdxSet& Set);
  // End one lock of each; always 0.
  int16_t ReleaseReadLocks(const TZelRltnIdxVector& List);
  int16_t ReleaseWriteLocks(const TZelRltnIdxVector& List);
  // End one lock of each; the first failure stops the walk.
  int16_t EndReadFiles(const TZelRltnIdxSet& Set);
  int16_t EndWriteFiles(const TZelRltnIdxSet& Set);
  // One sweep of the unlock thread: every stored table releases what has
  // been idle long enough, under the relation-list section.
  void SweepUnlocks();
  TZelUnlockThread* UnlockThread() const { return FUnlockThread.get(); }

  // ---- referential integrity (ZelIntegrity.cpp) -------------------------------------------------
  // The handlers of a relation's integrity events; 0 or a negative code
  // (recorded). Cascades recurse through the child tables' own rules at
  // most this deep.
  static constexpr int32_t kMaxCascadeDepth = 32;
  // Is the parent row of Rule there for this new child record? Read under
  // the parent's read lock.
  int16_t CheckForeignKeyParent(TZelRelation* Relation, TZelForeignKeyDef* Rule, const void* NewRecBuffer);
  int16_t ExecuteInsertRules(TZelRelation*, const void*, const void*, bool) { return 0; }
  // The rules of every child table whose parent is Relation: Before, the
  // NoAction rules refuse while dependent rows exist (180); after the
  // change, the Cascade rules carry it to the dependent rows.
  int16_t ExecuteUpdateRules(TZelRelation* Relation, const void* NewRecBuffer, const void* OrigRecBuffer, bool Before);
  int16_t ExecuteDeleteRules(TZelRelation* Relation, const void* NewRecBuffer, const void* OrigRecBuffer, bool Before);
  // Runs one cascade one level deeper; past kMaxCascadeDepth it refuses
  // (187 naming Rule). The depth is restored however Step ends.
  int16_t RunCascade(const TZelForeignKeyDef& Rule, const std::function<int16_t()>& Step);
  // The key of TargetSortDef with record reference RecordNo, its levels
  // taken from SourceRecord's columns of SourceSortDef's levels; levels
  // the source lacks are the smallest values (RecordNo 1) or the largest
  // (any other), so keys with 1 and 2147483647 bound every entry of the
  // same key values.
  void FillKeyFromRecord(TZelRelation& SourceRelation, TZelRelation& TargetRelation, TZelLongIndexInfo& Key,
                         int32_t RecordNo, const void* SourceRecord, const TZelSortDef& TargetSortDef,
                         const TZelSortDef& SourceSortDef);
  // An accessor ("ChildAccessor") in the child index's order, ranged to the
  // child rows that reference the parent record.
  std::unique_ptr<TZelAccessor> CreateChildAccessor(TZelRelation& ParentRelation, TZelIndexNo ParentIndexNo,
                                                    const void* ParentRecord, TZelIndexNo ChildIndexNo,
                                                    TZelRelation& ChildRelation);

  // Every member is registered in this catalog.
  bool TestFiles(const TZelRltnIdxSet& RltnSet) const { return IsSubRltnIdxSet(RltnSet, FLegalFiles); }

  // ---- database properties, link model, look-ups (ZelCatalogLookups.cpp) ----------------
  TZelAdlModel& AdlModel() { return *FAdlModel; }
  // The encryption method of relation index 1 of a managed database;
  // temNone (1) when that is temDefault or the database is unmanaged.
  TZelEncryptionMethod DbEncryptionMethod() const;
  // The services' data file system is a compound file.
  bool IsSingleFile() const;
  char16_t DecimalChar() const { return FServices->DecimalChar(); }
  void SetDecimalChar(char16_t Value) { FServices->SetDecimalChar(Value); }
  // The value of an enumeration value name in an enumeration column of the
  // primary relation first, then of the allowed relations in index order; 0
  // when none has it.
  int32_t GetEnumValue(const String& Name, const TZelRltnIdxSet& AllowedRltnIdxs, TZelRltnIdx PrimaryRltnIdx) const;
  // The set plus, for each member, its ancestors in the model up to but
  // without the root.
  static TZelRltnIdxSet AllFiles(const TZelAdlModel& AdlModel, const TZelRltnIdxSet& RltnSet);
  // True when the first Count+1 entries of a chain of 3-byte entries
  // (relation handle byte, little-endian Int16 column number) each name a
  // valid relation and one of its columns.
  bool TestChain(const void* Chain, int32_t Count) const;
  // ---- table operations (ZelCatalogCreate.cpp, ZelCatalogDrop.cpp) --------------------------
  // Creates a table's files and leaves the table closed; 0 or a negative
  // code. The definitions may be none; unnamed checks and foreign keys get
  // their names here ("Check%d", "FK%d"). A failure removes every file this
  // call made (never one that was there before).
  int16_t CreateTable(const String& StoragePath, const String& Collation, TZelRelation* BaseRelation,
                      TRelFieldsMode RelFieldsMode, TZelNamedDefs* IndexDefs, TZelNamedDefs* ForeignKeyDefs,
                      TZelNamedDefs* CheckDefs, TZelNamedDefs* KeyDefs, const TZelColumnDefs& ColumnDefs,
                      int32_t Capacity, int16_t Level, const String& Key, TZelEncryptionMethod EncryptionMethod);
  // The link table of a relation column: "O-<owner>" and "R-<linked>" link
  // columns; -72 when its file exists.
  int16_t CreateLinkTable(const String& OwnerFileName, const String& LinkedTable, const String& LinkTablePath,
                          int16_t Level, int32_t OwnerCapacity = 100000);
  // The relation's columns as a new table; CreateTable's result.
  int16_t CloneRelation(TZelRltnIdx RltnIdx, const String& FileName, int16_t Level);
  // Builds the link-table full text of the main table RltnIdx through its
  // relation column RelationFieldName (ZelCatalogFullText.cpp): the stop
  // words are read from the file ContraIndex (none when empty or
  // unreadable), the columns of FieldList ("," between names) are scanned.
  // Modus, WorkStep, MaxReference, MaskColumn and ExtendedCharSet as the
  // word scanner takes them; the three sizes get the record counts of the
  // main, word and relation table. 0 or a negative code.
  int16_t CreateFullTextIndex(TZelRltnIdx RltnIdx, const String& RelationFieldName, int32_t& RecordsRead,
                              int32_t& SizeOfIndexTable, int32_t& SizeOfRelTable, zel::ProgressCallback Progress,
                              int32_t WorkStep, int32_t Modus, const String& ContraIndex, int32_t MaxReference,
                              int16_t MaskColumn, const String& ExtendedCharSet, const String& FieldList);
  // Opens the relation in its slot and then its open-able link tables; the
  // first failure closes what this call opened.
  int16_t OpenRelationTree(TZelRltnIdx RltnIdx, bool NoAccessor, bool Force);
  // Path made complete: expanded against the database's place, with the
  // extension of its level (".zelt" at 6, ".rel" for a link table, else
  // ".dat") when it has none.
  String CalcTableFileName(const String& Path, int16_t Level, bool IsLinkTable) const;
  // Deletes a table's files with the link tables the mode names (KeepList:
  // column numbers whose link tables stay under rfmList); 0 or a negative
  // code. 103 while another session has the table open.
  int16_t DeleteTable(TZelRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode, bool Remove,
                      const std::vector<int16_t>* KeepList = nullptr);
  int16_t DeleteTable(const String& TableName, const String& Key, TRelFieldsMode RelFieldsMode,
                      const std::vector<int16_t>* KeepList = nullptr);
  // Gives a table and its link tables a new name under the exclusive lock
  // (103 when refused); a failure puts back every name already changed.
  int16_t RenameTable(const String& OldName, const String& NewName, const String& Key);
  // A closed link table's files from the name From to the name To, whose
  // extension may differ (a level names both); nothing changes on failure.
  int16_t RenameLinkTableFiles(const String& From, const String& To);
  // Takes the table out of the system tables and closes it; its files stay.
  int16_t RemoveTable(const String& TableName);

  // ---- copying, checking and looking after the database -----------------------------------------
  // (ZelCatalogTransfer.cpp, ZelCatalogMaintenance.cpp)
  // The source column's type converts explicitly to the destination's.
  bool CanTransferField(TZelRltnIdx SrcRltnIdx, int16_t SrcFieldNo, int16_t ColumnNo, TZelRltnIdx RltnIdx);
  // For every column of To in order (record ids only WithRecordId) the
  // column of From of the same name (case-blind) that converts to it.
  void GetTakeOver(TZelRltnIdx From, TZelRltnIdx To, bool WithRecordId, TZelTransferVector& Mapping);
  // Appends the source's records, as Mapping carries them over, to the
  // destination through both default accessors, with their link records;
  // record ids are kept when Mapping fills the destination's record-id
  // column. Condition (may be none) is asked of each new record.
  // IgnoreDuplicates counts a record refused for a duplicate key as
  // transferred, writing nothing of it. Progress may answer 1 to cancel
  // (-114). The number of records written, or the first failure.
  int32_t TransferRelation(TZelRltnIdx SrcRltnIdx, TZelRltnIdx DstRltnIdx, zel::ProgressCallback Progress,
                           bool IgnoreDuplicates, TZelCondition* Condition, const TZelTransferVector& Mapping);
  // Restructures the table through a "~" work table: the new columns,
  // keys, checks and foreign keys, the user indexes (columns the mapping
  // renames renamed in them), level, capacity and key; the records are
  // carried over by Mapping with their record ids. The relation keeps its
  // index and rights. 0 or a negative code (175 while a cursor uses it, 103
  // while another session has it open); a failure leaves the old table as
  // it was, open in its slot. Full-text indexes are made again on the work
  // table over the columns' new names (none at level 3 or below).
  int16_t AlterTable(TZelRltnIdx RltnIdx, const String& Collation, zel::ProgressCallback Progress,
                     const TZelTransferVector& Mapping, TZelNamedDefs* ForeignKeyDefs, TZelNamedDefs* CheckDefs,
                     TZelNamedDefs* KeyDefs, const TZelColumnDefs& ColumnDefs, int32_t Capacity, int16_t Level,
                     const String& Key, TZelEncryptionMethod EncryptionMethod);
  // The full-text indexes of Old made again on the work table of a
  // restructure: mapped columns under their new names, dropped ones left
  // out, an index without columns left; 0 or a negative code.
  int16_t CopyFullTextIndexes(TZelBaseTable& Old, TZelBaseTable& Work, const TZelTransferVector& Mapping,
                              const TZelColumnDefs& ColumnDefs, int16_t Level);
  // Checks one relation (every one for 0) into a new temporary
  // "CheckResults" table; its index, 0 for an index without a relation, or
  // with RltnIdx 0 the last failure of a check that failed.
  TZelRltnIdx CheckTable(TZelRltnIdx RltnIdx, zel::ProgressCallback Progress);
  // Copies every stored table's files, each flushed under a read lock, into
  // a new compound file (DatabaseType non-zero; ".zeld" added to a name
  // without extension) or a new directory (0). EZelEngine on failure (72
  // for a target that exists), with what it made removed and no lock left.
  void BackupDatabase(int32_t DatabaseType, const String& FileName);
  // Compacts a single-file database; 0, -100 on failure (error recorded);
  // a directory database answers 0 and is left alone.
  int16_t CompressDatabase();

  // ---- system tables (ZelCatalogSystemTables.cpp) -----------------------------------------
  // Records a newly added table with its columns in a managed database; 0,
  // or the code of a failed write, with the rows this call wrote removed.
  int16_t AddToSystemTables(TZelRelation& Table);
  // A row of sys_UserTables has the name (built-in collation).
  bool IsTableRecorded(const String& Name);
  void DeleteFromSystemTables(const String& Name);
  void RenameInSystemTables(const String& OldName, const String& NewName);
  // Closes every open information-schema view (none outlives a change of
  // the schema).
  void CloseSchemaViews();

  // ---- information-schema views (ZelSchemaViews.cpp) -----------------------------------------
  // The view of that name (one of the eight, collated) built and filled
  // as a temporary table: its index, a negative code, or 0 for a name that
  // is no view.
  TZelRltnIdx OpenSchemaView(const String& TableName);
  TZelRltnIdx OpenUserTablesTable() { return OpenSchemaView(u"sys_UserTables"); }
  TZelRltnIdx OpenUserColumnsTable() { return OpenSchemaView(u"sys_UserColumns"); }
  TZelRltnIdx OpenUserTableConstraintsTable() { return OpenSchemaView(u"sys_UserTableConstraints"); }
  TZelRltnIdx OpenUserKeyColumnsTable() { return OpenSchemaView(u"sys_UserKeyColumns"); }
  TZelRltnIdx OpenUserCheckConstraintsTable() { return OpenSchemaView(u"sys_UserCheckConstraints"); }
  TZelRltnIdx OpenUserReferentialConstraintsTable() { return OpenSchemaView(u"sys_UserReferentialConstraints"); }
  TZelRltnIdx OpenUserIndexesTable() { return OpenSchemaView(u"sys_UserIndexes"); }
  TZelRltnIdx OpenUserIndexColumnsTable() { return OpenSchemaView(u"sys_UserIndexColumns"); }
  // Empties the view and runs Fill over every table of the database that
  // opens (those opened for it closed again), "sys_" tables excepted.
  void FillSchemaView(TZelRelation& View, void (*Fill)(TZelRelation&, TZelAccessor&));

  // ---- temporary tables (ZelCatalogTemp.cpp) ------------------------------------------------
  // BaseName while no open relation has it, else BaseName and a random
  // number, drawn again until free.
  String CalcTemporaryTableName(const String& BaseName) const;
  // A new table of the columns in the private directory (a session directory
  // of mode 0700 inside it when it is shared), opened exclusively and marked
  // temporary: closing it deletes its files. Its index, or a negative code.
  TZelRltnIdx CreateAndOpenTempTable(const String& TableName, const TZelColumnDefs& ColumnDefs);
  // Eight lower-case letters for a temporary name; the operating system's
  // random source unless a test sets another.
  using TTempLetterSource = std::function<String()>;
  void SetTempLetterSource(TTempLetterSource Value) { FTempLetters = std::move(Value); }
  // The session directory made for temporary tables; empty when none.
  const String& SessionDirectory() const { return FSessionDir; }
  // At most this many draws of new letters for one temporary table.
  static constexpr int kMaxTempNameDraws = 100;

 private:
  using Guard = std::lock_guard<os::CriticalSection>;
  // The file system the services use for a table's directory.
  TKxFileSystem* FileSystemFor(const String& TableName) const;
  // A name with an extension unchanged; a bare name with ".dat", then
  // ".zelt"; empty when none exists.
  String FindTableFile(const String& TableName) const;
  uint16_t ApplyModes(uint16_t Rights) const;
  TZelRltnIdx OpenFoundTable(TZelRltnIdx Index, const String& FileName, const String& Key, uint16_t Rights,
                             bool OpenLinkTables, bool Force, bool KeepRights, const TZelRltnIdxSet& Before);
  void CloseOpenedSince(const TZelRltnIdxSet& Before);
  void CheckLinkColumns(TZelRelation& Relation);
  // Binds the relation's referential-integrity events to this catalog
  // (ZelIntegrity.cpp).
  void BindIntegrityHandlers(TZelRelation& Relation);
  // Lock sets go through a span over a list on the stack: ending locks
  // must not fail for want of memory.
  int16_t LockAll(std::span<const TZelRltnIdx> Entries, bool Write);
  int16_t EndAll(std::span<const TZelRltnIdx> Entries, bool Write, bool StopAtFailure);
  // Undoes an open that failed or a close: frees every slot still taken.
  void FreeAllRelations();
  // The link records of the source record SourceId in the source's link
  // tables, appended under NewId to the destination's (ZelCatalogTransfer.cpp).
  int16_t TransferLinkRecords(TZelRelation& Source, TZelRelation& Destination, int32_t SourceId, int32_t NewId);

  // ---- table operations' steps ----------------------------------------------------------------
  // CreateTable, noting in Made every file it created, link tables'
  // included.
  int16_t CreateTableFiles(const String& StoragePath, const String& Collation, TZelRelation* BaseRelation,
                           TRelFieldsMode RelFieldsMode, TZelNamedDefs* IndexDefs, TZelNamedDefs* ForeignKeyDefs,
                           TZelNamedDefs* CheckDefs, TZelNamedDefs* KeyDefs, const TZelColumnDefs& ColumnDefs,
                           int32_t Capacity, int16_t Level, const String& Key,
                           TZelEncryptionMethod EncryptionMethod, std::vector<String>& Made);
  int16_t CreateLinkTableFiles(const String& OwnerFileName, const String& LinkedTable,
                               const String& LinkTablePath, int16_t Level, int32_t OwnerCapacity,
                               std::vector<String>& Made);
  // The directory temporary tables go to: the private directory, or a
  // session directory inside it when that is shared; empty (error
  // recorded) when it cannot be made.
  String TempTableDirectory();
  // Deletes what is left in the session directory and the directory.
  void RemoveSessionDirectory();
  // Closing the catalog: the files of temporary tables still in use go
  // with them.
  void DeleteTemporaryLeftovers();
  String DrawTempLetters() const;
  // 0 when a table name fits the name columns of a managed database's
  // system tables whole; else 58 (a name cut to fit would name no table).
  int16_t CheckSystemTableName(const String& StdName);

  String FLocation;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FSharedReadOnly = false;
  String FKey;
  int32_t FCacheSize = kDefaultCacheSize;
  TZelManagementLevel FManagementLevel = tmlUnmanaged;
  bool FDeepFlush = false;
  TZelServices* FServices;
  bool FClientRegistered = false;
  // Slot i-1 holds relation index i.
  std::vector<std::unique_ptr<TZelRelation>> FRelations;
  // No slot above it holds a relation (SetRelation and FreeRelation keep it).
  TZelRltnIdx FTopRltnIdx = 0;
  // The default accessors; each goes before its relation.
  std::unique_ptr<TZelAccessorSet> FAccessorSet;
  std::unique_ptr<os::CriticalSection> FRelationListSync;
  std::unique_ptr<TZelUnlockThread> FUnlockThread;
  std::vector<std::pair<const void*, TIdleHolder>> FIdleHolders;
  // Set while the holders let go: their closing asks no holder again.
  bool FReleasingIdle = false;
  TZelRltnIdxSet FLegalFiles;
  // The link model of the open relations; static links of a freed relation
  // go with it.
  std::unique_ptr<TZelAdlModel> FAdlModel;
  String FSessionDir;
  TTempLetterSource FTempLetters;

  // ---- referential integrity's units (ZelIntegrity.cpp) ------------------------------------------
  // A delete or update with cascades and everything they change form one
  // unit, undone as a whole when any part fails: inside a transaction back
  // to where the unit began, outside one in a private transaction of its
  // own. Units nest with the cascades; the outermost one decides.
  struct TIntegrityUnit {
    int32_t Depth = 0;
    bool Active = false;
    bool Private = false;
    // Each stored table's rollback-log position when the unit began (0: no
    // log yet).
    std::vector<std::pair<TZelRltnIdx, int64_t>> Marks;
    // While a statement's unit runs, the relations that some open relation's
    // rule names as its parent, gathered once when it starts (RuleParents
    // known): the rule searches of every record it writes skip a relation
    // outside them. A relation opened or freed, or a rule's parent looked
    // up, makes them unknown again.
    bool RuleParentsKnown = false;
    TZelRltnIdxSet RuleParents{};
  };
  int16_t BeginIntegrityUnit(TZelRelation* Relation, bool Deleting);
  // Opens the outermost unit: marks every open table's log.
  void StartUnit();
  int16_t EndIntegrityUnit(int16_t Result);
  bool HasCascadeRule(TZelRltnIdx ParentRltnIdx, bool Deleting) const;
  // The relation in a slot when it is open and holds integrity rules of its
  // own, else null. Asked for every slot at every record a statement writes.
  TZelRelation* RuleHolder(TZelRltnIdx RltnIdx) const;
  // Gathers the unit's rule parents; ForgetRuleParents drops them.
  void GatherRuleParents();
  void ForgetRuleParents() { FUnit.RuleParentsKnown = false; }
  // False only when no rule of an open relation can name Parent.
  bool MayBeRuleParent(TZelRltnIdx Parent) const {
    return !FUnit.RuleParentsKnown || RltnIdxInSet(FUnit.RuleParents, Parent);
  }
  int16_t CascadeDelete(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child, const void* OrigRecBuffer);
  int16_t CascadeUpdate(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child, const void* NewRecBuffer,
                        const void* OrigRecBuffer);
  // 180 when the parent record has a dependent row of the rule.
  int16_t RefuseDependentRows(TZelRelation& Parent, TZelForeignKeyDef& Rule, TZelRelation& Child,
                              const void* ParentRecord);
  TIntegrityUnit FUnit;
  int32_t FCascadeDepth = 0;
};
