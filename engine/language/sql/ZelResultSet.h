// The result set: the relation a query produces when its rows are not copied
// into a table. It stores no data: each row is a tuple of record numbers, one
// per relation of its query execution plan (in accessor-set order; 0 or less
// when an outer join found no record there). Reading a row positions the
// plan's accessors on those records and assembles the result record from
// their columns and from calculated columns.
//
// A result over exactly one base relation that is not read-only is live:
// appends, replacements and deletes go through the primary accessor to that
// relation, and rows follow their records when the relation deletes or moves
// records (the accessors' delete notices reach the row maintenance).
//
// A result keeps no lock between calls: Recalc holds the base relations'
// read locks while it runs, and each read goes through the accessors, which
// lock as any reader does.
//
// Side files:
//   ZelResultSet.cpp      set-up, Recalc, record assembly, reads, columns
//   ZelResultSetRows.cpp  sort order, key search, writes and row maintenance
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/language/sql/ZelSqlVariables.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/tables/ZelRelation.h"

class TZelCatalog;
class TZelStatementBudget;

// Where a result column's value comes from. Data columns name their base
// relation and column in their column definition.
class TZelColumnOrigin {
 public:
  explicit TZelColumnOrigin(TCursorColumnKind AKind, std::unique_ptr<TZelCalculation> ACalculation = nullptr)
      : Kind(AKind), Calculation(std::move(ACalculation)) {}

  TCursorColumnKind Kind;
  std::unique_ptr<TZelCalculation> Calculation;
};

class TZelResultSet final : public TZelRelation {
 public:
  static constexpr int32_t kCapacity = 100000;
  static constexpr int kWorkInfoCount = 5;

  TZelResultSet(TZelCatalog* Catalog, const String& Name);
  ~TZelResultSet() override;

  // The result set a relation is, or null. The class is final, so its exact
  // type decides without a walk of the class tree: a statement asks at
  // every run.
  static TZelResultSet* Of(TZelRelation* Relation) {
    return Relation && typeid(*Relation) == typeid(TZelResultSet) ? static_cast<TZelResultSet*>(Relation) : nullptr;
  }

  // ---- set-up ----------------------------------------------------------------------------
  // Takes both. A calculated memo, blob or wide-memo column raises
  // EZelEngine 117.
  void SetSchema(std::unique_ptr<TZelColumnDefs> ColumnDefs,
                 std::vector<std::unique_ptr<TZelColumnOrigin>> ColumnOrigins);
  void SetAccessors(std::unique_ptr<TZelAccessorSet> Accessors);
  void SetVariables(std::unique_ptr<TZelSqlVariableList> Variables);
  void SetTopCount(int32_t Value) { FTopCount = Value; }
  // The relations whose read locks a reading takes with those of its own
  // (a correlated subquery's, which it then runs for every row without
  // taking them itself, see SetReadLocksHeld); none: its own alone.
  void SetReadLocksTakenWith(const TZelRltnIdxSet& Others);
  const TZelRltnIdxSet& ReadLockRelations() const { return FReadLockRelations; }
  // While set, an enclosing reading holds this result's read locks
  // (BeginRead and EndRead take and end none), and between calculations
  // its accessors keep the index order and range its plan read them in,
  // so that the next calculation, for the next outer row, does not set
  // them up again. Cleared when that reading ends: the accessors go back
  // to record order, so that no index stays in use between runs.
  void SetReadLocksHeld(bool Value);
  bool ReadLocksHeld() const { return FReadLocksHeld; }
  void SetFullTextResult(TZelRltnIdx RltnIdx, std::unique_ptr<TZelFulltextResult> Result);
  // Takes the plan (over the accessor set given before) and listens to the
  // accessors' deletes.
  void SetQueryExecutionPlan(std::unique_ptr<TZelQueryExecutionPlan> Plan);
  // Comma-separated items: a column name, a base column name, a qualified
  // name or a column number; "-" descending, "$" and braces dropped. 0, or
  // -50 for an item that names no column (the levels before it kept).
  // Takes effect at the next Recalc.
  int16_t SetSortOrder(const String& SortOrder);
  // Runs the plan into the row list; 0 or a negative engine code.
  int16_t Recalc();
  // Every variable of the list whose name one of the result's own has is
  // copied into it (the type too where the own has none).
  void UpdateVariableValues(const TZelSqlVariableList& Variables);

  // ---- queries ----------------------------------------------------------------------------
  TZelColumnOrigin* GetColumnOrigin(int16_t ColumnNo) const;
  TZelAccessor* GetAccessor(TZelRltnIdx RltnIdx) const;
  TZelRelation* GetPrimaryBaseRelation() const;
  bool IsLive();
  TZelAccessorSet* AccessorSet() const { return FAccessors.get(); }
  TZelQueryExecutionPlan* QueryExecutionPlan() const { return FQEP.get(); }
  TZelSqlVariableList* Parameters() const { return FVariables.get(); }
  int32_t TopCount() const { return FTopCount; }
  bool Active() const { return FUsingRowList; }
  // Whether the last Recalc sorted the rows it found (false: none to sort,
  // or the plan found them in the sort order already).
  bool SortedRows() const { return FSortedRows; }
  // Rows of equal sort keys must keep the order a plain reading finds them
  // in (a grouping's intermediate result: a group's last row, its FIRST and
  // LAST and the order its values add up in depend on it). An index walk
  // then gives the sort order only when its key is the sort's whole: later
  // levels would order each run of equal keys their own way.
  void SetKeepTieOrder(bool Value) { FKeepTieOrder = Value; }
  // Whether a plan reading this result's one relation RltnIdx through its
  // index IndexNo (a walk without a record set) would find the rows in the
  // sort order: the index's leading levels (all of them, when ties keep
  // their order) are the sort's, level for level the same integer or text
  // column in the same direction and key form.
  // The planner asks it to pick an index a grouping can read instead of
  // sorting.
  bool IndexGivesSortOrder(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo);
  // The record numbers of a row (1..count), one per plan relation; none
  // outside.
  const int32_t* Row(int32_t RowNo) const;
  int32_t RowWidth() const { return FRowWidth; }
  // 0 when every base record the row read last stands on could be read, so
  // that a failed read of the row was only a calculation reading as null;
  // else the error of a base record's read, or of going to the row
  // (recorded as the last error). A failure the row's read met is answered
  // as it was kept: the record is not read, nor its error recorded, again.
  int16_t ReadBaseRecords();
  // Stands the base relations on row RowNo and reads their records, without
  // assembling the row's own image: for a reader that calculates its values
  // from the base records itself. Answers as ReadBaseRecords.
  int16_t PositionOnRow(int32_t RowNo);
  // For a reader below the language that cannot tell a row's failed
  // calculation from a read error (a copy through the catalog, which ends
  // on a record it cannot read): while set, reading a row whose only
  // failure is a calculation's (the column reads as null, its error
  // recorded) answers success, and a base record that cannot be read still
  // answers its read error.
  void SetCalculationFailuresRead(bool Value) { FCalculationFailuresRead = Value; }
  // For a writer that has held the base relations' locks since before the
  // rows were read and only appends to them (an INSERT ... SELECT onto the
  // table it reads): the rows are not checked for records gone after each
  // change of the first base relation, which for a result of n rows made n
  // appends cost n * n look-ups. Only another process's delete needs that
  // check, and the locks keep those out; this process's deletes and moves
  // are still followed. Pauses nest.
  void PauseRowChecks() { ++FRowChecksPaused; }
  void ResumeRowChecks() {
    if (FRowChecksPaused > 0) --FRowChecksPaused;
  }

  // ---- the relation ----------------------------------------------------------------------
  bool GetActive() override { return FUsingRowList; }
  bool GetReadOnly() override { return (FRights & 0x7) == 0; }
  bool GetExclusive() override { return false; }
  String GetFullName() override { return FName; }
  String GetName() override { return FName; }
  int16_t GetLevel() override { return FTableLevel; }
  int32_t GetRecordSize() override { return FColumnDefs->Count() ? FColumnDefs->RecordSize() : 0; }
  int32_t GetRecordCount() override { return int32_t(FRows.size()); }
  int32_t GetConstraintCount() override;
  TZelCheckDef* GetConstraint(int32_t Index) override;
  int32_t GetIntegrityRuleCount() override { return 0; }
  TZelForeignKeyDef* GetIntegrityRule(int32_t) override { return nullptr; }
  int16_t DoOpen(bool Force) override;
  int16_t DoClose() override;
  int16_t InitIndex(const String& IndexName, TZelSortDef* IndexDef) override;
  // No index files: raises the range error.
  TZelIndexFile* GetIndexFile(TZelIndexNo Index) override;
  int16_t BeginRead(bool Wait) override;
  int16_t BeginUpgrade(bool Wait) override;
  int16_t BeginWrite(bool Wait) override;
  int16_t BeginExclusive() override;
  int16_t NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity,
                   zel::ProgressCallback ProgFun) override;
  int16_t RemoveInd(TZelIndexNo) override { throw Unsupported(); }
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override;
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         AnsiString& MemoStr) override;
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override;
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) override;
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) override;
  TZelSortDef* GetNativeSortDef() override { return FIndexDef.get(); }
  int16_t Check(TZelRelation*, zel::ProgressCallback) override { return 0; }
  bool CanRealDelete() override { return true; }
  int16_t OpenForTranslate() override { return 0; }
  int16_t Setup(bool) override { return 0; }
  int16_t CloseForTranslate() override { return 0; }
  int32_t ClearDat() override { return DeleteBaseRecords(nullptr); }
  // What ClearDat does, a statement's Budget polled at every record
  // deleted (see DeleteRecordsFromTop).
  int32_t DeleteBaseRecords(TZelStatementBudget* Budget);
  // Deletes the records numbered in Records through Accessor, highest
  // first, each once: a heap deletion moves the last record into the gap,
  // and every record above the one deleted is gone already. Answers the
  // number deleted, or the first failure (the records before it stay
  // deleted: the caller's unit undoes them). A statement's Budget, when
  // given, is polled at every record: a cancel or a limit is that failure.
  static int32_t DeleteRecordsFromTop(TZelAccessor& Accessor, std::vector<int32_t> Records, TZelServices& Services,
                                      TZelStatementBudget* Budget = nullptr);
  int16_t Flush(bool NewFileSize) override;
  int16_t Undo() override { throw Unsupported(); }
  String GetBlobBaseDir(int16_t FieldNo) override;
  int16_t GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) override;
  int32_t GetCapacity() override { return kCapacity; }
  int16_t FindColumn(std::u16string_view S, bool CaseSensitive) override;
  String GetPhysicalColumnName(int16_t AFieldNo) override;
  TZelLongIndexInfo* GetIndexWorkInfo(TZelSortNo AccessId, int WorkInfoIndex) override;
  int16_t MoveIndex(TZelIndexNo, TZelIndexNo) override { throw Unsupported(); }
  int32_t GetFirstRecordNo() override { return FRows.empty() ? -zel::err::kRecordNotFound : 1; }
  int32_t GetNextRecordNo(int32_t RecNo) override;
  int32_t GetPrevRecordNo(int32_t RecNo) override;
  int32_t GetLastRecordNo() override { return FRows.empty() ? -zel::err::kRecordNotFound : GetRecordCount(); }
  int16_t SetAutoNum(void*) override { throw Unsupported(); }
  // The result stores the ids its table draws, never one from the record
  // given: there is no counter to move past it.
  int16_t AdjustRecordId(void*) override { return 0; }
  int16_t CancelAutoNum(int32_t RecordId) override;
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override;
  int16_t InitRecord(void* RecBuffer, bool Preset) override;
  int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) override;
  int16_t ReplaceRecord(const void* RecBuffer, const void* OrigRecBuffer, const TZelBlobDataList& Blobs,
                        int32_t RecNo) override;
  int16_t DeleteRecord(const void* RecBuffer, int32_t RecNo) override;
  int16_t BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) override;
  int32_t ReadNextRecordId() override { return 0; }
  int16_t WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) override;
  int16_t WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) override;
  int16_t WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) override;
  int16_t DoGetLinkString(int32_t, String&) override { throw Unsupported(); }
  // No full-text indexes: none (-1).
  int16_t FindFtIndexNo(const TZelColumnNoList&) override { return -1; }
  String GetRealIndexName(const String&) override { return String(); }
  int16_t GetFullTextIndexNo(const String&) override { return -1; }
  int16_t SearchFullText(const TZelColumnNoList&, const String&, TZelFulltextResult*, int16_t,
                         zel::ProgressCallback) override {
    throw Unsupported();
  }
  int32_t NetUsers() override { throw Unsupported(); }
  int32_t CountReadLocks() override;
  int32_t CountWriteLocks() override;
  int16_t CheckUpdate() override;
  int16_t EndRead() override;
  int16_t EndUpgrade() override;
  int16_t EndWrite() override;
  int16_t EndExclusive() override;
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override;
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override;
  int16_t EndEdit(int32_t RecordNo) override;
  int16_t UpdateTable(int64_t, int32_t, int16_t) override { throw Unsupported(); }

  // ---- sorting -------------------------------------------------------------------------------
  // Without a sort order the definition becomes it and the result is
  // recalculated (100); with one, 100 when it covers the definition
  // (reversal allowed unless tifoNoReverse), else -1.
  TZelSortNo FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) override;
  using TZelRelation::FindIndex;
  // Binary search by key over the rows: 0 without rows; else FoundInfo is
  // the key of the last row not after SearchInfo (the first row when all
  // are after it), 2 when its key equals SearchInfo's, else 1. A row whose
  // base record cannot be read ends the search with that read's error; a
  // failed calculation reads as null and its row's key still orders.
  int16_t FindSortInfo(TZelSortNo AccessId, const TZelLongIndexInfo& SearchInfo,
                       TZelLongIndexInfo& FoundInfo) override;
  // For a result that only its reader's look-ups read (a subquery's): once
  // the searches of one calculation have read more rows than the result
  // holds, the rows' keys are kept until the rows change, and a search
  // reads one row instead of one per step.
  void SetKeepsSearchKeys(bool Value) {
    FKeepsSearchKeys = Value;
    DropSearchKeys();
  }

 private:
  // A row: RowWidth record numbers in the row memory (owned there).
  using RowPtr = int32_t*;

  // Memo, blob and wide-memo columns hold references, copied raw.
  static bool IsLongColumn(int Type) {
    return Type == zel::ctMemo || Type == zel::ctBlob || Type == zel::ctWideMemo;
  }
  EZelEngine Unsupported() const;
  // How the columns are filled (ZelResultSet.cpp).
  struct AssemblyPlan;
  // The plan for the current columns and accessors, made again when they
  // changed.
  AssemblyPlan& Assembly();
  // The result record from the accessors' current records; 0 or the
  // negative code of the last calculation error, or of the base record it
  // could not read (then also kept as RowReadError). PositionedRow: the row
  // GotoRow has just stood the accessors on, whose records it found stored.
  int16_t AssembleRecord(void* Buffer, const int32_t* PositionedRow = nullptr);
  // AssembleRecord for a direct plan whose source Accessor GotoRow stood on
  // the row's record.
  int16_t AssembleDirect(const AssemblyPlan& Plan, TZelAccessor& Accessor, uint8_t* Out);
  // Positions the accessors on a row's records; 0 or a negative code.
  int16_t GotoRow(const int32_t* Row);
  // Before a reader in the rows' order goes to row RowNo: each accessor
  // whose record there is not read ahead reads the base records of the
  // next rows ahead in one table operation (TZelAccessor::ReadRecordsAhead),
  // more rows each time, up to kMaxRowsAhead.
  void ReadBaseRecordsAhead(int32_t RowNo, const int32_t* Row);
  static constexpr int32_t kFirstRowsAhead = 16;
  static constexpr int32_t kMaxRowsAhead = 1024;
  // Whether the plan, once reset, finds its rows in the sort order already:
  // one relation walking an index that gives it (IndexGivesSortOrder). A
  // stable sort of rows found so leaves them in place, as the index breaks
  // ties of its keys by record number, the order a plain reading finds.
  bool PlanFindsSortOrder();
  // The rows of a plan that delivers a record set whole (rows one record
  // wide): one per record.
  void RowsFromRecords(const TZelFulltextResult& Records);
  // The result column, or none for a number outside 1..count.
  TZelColumnDef* ColumnOrNull(int32_t FieldNo) const;
  // The base relation of a data column; none for others.
  TZelRelation* BaseRelationOf(int32_t FieldNo) const;
  // The record number of the primary relation in a row; -19 outside.
  int32_t BaseRecordNo(int32_t RowNo) const;
  void FreeRows();
  void AttachHandlers(bool Attach);
  void ResetAccessors();
  // Recalc's last steps, whatever happened: the read locks it took given back, the
  // accessors on record-number access (but while an enclosing reading
  // holds the locks, after a calculation that succeeded); a failure closes
  // the result.
  void FinishRecalc(int16_t Result, bool OwnLocks);
  void OnBaseRecordDeleted(TZelAccessor* Sender, int32_t Deleted, int32_t Moved);
  // Rows naming a record the first base relation no longer has go: another
  // process's delete of its last record comes with no move to follow.
  void OnBaseRelationChanged();
  // Copies the buffer's columns of the primary relation into the primary
  // accessor's record and hands it the pending blobs.
  int16_t TransferToPrimary(const void* RecBuffer, const TZelBlobDataList& Blobs);
  // The primary accessor's record id: of its current work record, 0 without one.
  int32_t PrimaryRecordId();
  // Writes the id drawn for the pending record into every column that
  // shows the primary relation's record id.
  void ShowDrawnRecordId(void* RecBuffer);
  void AppendRow(RowPtr Row);
  // Positions the primary accessor on a row's record and runs
  // Step (accessor, record number) on it; its answer, or the failure to get
  // there.
  template <class Step>
  int16_t OnRowRecord(int32_t RowNo, Step S);
  // Room for one row (zeroed) in the row memory, which is freed as a whole
  // with the rows.
  RowPtr NewRow();
  // Room for up to Wanted (at least one) zeroed rows side by side, as many
  // as the block in use still holds; Taken tells how many.
  RowPtr NewRows(size_t Wanted, size_t& Taken);
  // The index of record numbers (first entry) to rows, made on first need.
  void EnsureRowIndex();
  void ResizeWorkInfos();
  void DropSearchKeys() {
    FSearchKeys.clear();
    FSearchKeys.shrink_to_fit();
    FRowsSearched = 0;
  }
  // The keys of the rows in order, KeySize each, every one at a multiple of
  // 8 bytes; 0, or the error of a row that could not be read (none kept).
  int16_t KeepSearchKeys(size_t KeySize);
  // Row RowNo into Buffer for its key: 0 also when a calculation failed
  // (it reads as null); else the error of the row's read.
  int16_t ReadRowForKey(int32_t RowNo, void* Buffer) {
    return ReadRecord(RowNo, Buffer) >= 0 ? int16_t(0) : FRowReadError;
  }
  static size_t SearchKeyStride(size_t KeySize) { return (KeySize + 7) / 8 * 8; }

  TZelCatalog* FCatalog;
  String FName;
  int16_t FTableLevel = 6;
  int32_t FTopCount = 0;
  // What the accessors were last told by SetLooksBesideOnNext.
  bool FAccessorsLookBesideOnNext = false;
  std::vector<std::unique_ptr<TZelColumnOrigin>> FColumnOrigins;
  std::unique_ptr<TZelAccessorSet> FAccessors;
  std::unique_ptr<TZelSqlVariableList> FVariables;
  // Which own variable each variable of the list last given to
  // UpdateVariableValues names (none: nullptr), found by name once: a
  // prepared statement hands the same list at every run. Made again when
  // either list has changed.
  struct TVariableLinks {
    const TZelSqlVariableList* From = nullptr;
    const TZelSqlVariableList* To = nullptr;
    int FromCount = -1;
    int ToCount = -1;
    std::vector<std::pair<const TZelSqlVariable*, TZelSqlVariable*>> Pairs;
  } FVariableLinks;
  std::unique_ptr<TZelQueryExecutionPlan> FQEP;
  std::unique_ptr<TZelSortDef> FIndexDef;
  std::vector<std::vector<uint8_t>> FIndexWorkInfos;
  bool FKeepsSearchKeys = false;
  std::vector<uint8_t> FSearchKeys;
  int64_t FRowsSearched = 0;
  bool FUsingRowList = false;
  bool FSortedRows = false;
  bool FKeepTieOrder = false;
  std::vector<RowPtr> FRows;
  std::vector<std::unique_ptr<int32_t[]>> FRowBlocks;
  size_t FRowBlockUsed = 0;
  // The row width the first block was made for (it outlives FreeRows).
  size_t FFirstBlockWidth = 0;
  int FRowWidth = 0;
  bool FRowIndexValid = false;
  int FRowChecksPaused = 0;
  std::unordered_map<int32_t, std::vector<int32_t*>> FRowIndex;
  TZelRltnIdxSet FReadLockRelations;
  TZelRltnIdxSet FOwnReadLocks;
  bool FReadLocksHeld = false;
  // The error that ended the last row's read other than a calculation's.
  int16_t FRowReadError = 0;
  bool FCalculationFailuresRead = false;
  std::unique_ptr<AssemblyPlan> FAssembly;
  // The row ReadRecord read last (0: none since the rows were made), how
  // many rows the next read ahead covers (0: none, the tables gave no
  // steady records), and room for the record numbers it gathers (the read
  // names only the ones it filled in).
  int32_t FLastRowRead = 0;
  int32_t FRowsAhead = kFirstRowsAhead;
  std::vector<int32_t> FAheadRecNos;
  // The id the primary relation drew for the record being added (0: none
  // pending). The primary accessor's own work record is refilled by every
  // row read before the record is posted, so the id is kept here.
  int32_t FDrawnRecordId = 0;
};

// 0 when the accessor's current record can be judged: its image read, or a
// result set's row whose base records could all be read (a calculation that
// failed there reads as null); else the error of the read that failed,
// recorded as the last error. A walk that reads records ends with it rather
// than going on with the bytes of the record read before. Asked at every
// column a condition reads: the read image is answered in line.
int16_t RowImageFailed(TZelAccessor& Accessor, int16_t Read);
inline int16_t ReadRowImage(TZelAccessor& Accessor) {
  const int16_t read = Accessor.ReadRecordImage();
  return read >= 0 ? int16_t(0) : RowImageFailed(Accessor, read);
}

// The accessor's current record for a comparison that reads its fields in
// place, as ReadRowImage judges it, a read error raised (recorded once). An
// image read already costs no more than the record pointer: only a failed
// read, raised by the accessor, pays for telling a failed calculation (its
// column null, the row judged) from a read error.
uint8_t* RowImageAfterRaise(TZelAccessor& Accessor);
inline uint8_t* JudgedRecordPtr(TZelAccessor& Accessor) {
  try {
    return Accessor.RecordPtrExc();
  } catch (const EZelEngine&) {
    return RowImageAfterRaise(Accessor);
  }
}
