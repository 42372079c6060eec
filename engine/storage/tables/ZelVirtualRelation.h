// The alias relation: an open relation once more under a name of its own,
// so that one table can appear twice in a catalog (a query joining a table
// with itself, or naming it by an alias).
//
// Everything about data, indexes, locks and files goes to the base relation
// unchanged; the alias keeps only its name, its open state, its own copy of
// the column definitions and its own client accessors. It listens to the
// base relation (a plain, non-owning listener, removed before the alias is
// freed) and relays every notification to its accessors, so they follow
// the base's changes exactly as the base's own accessors do.
//
// The base relation must outlive the alias: the catalog refuses to close a
// base relation while an alias uses it (175).
#pragma once

#include <memory>

#include "engine/storage/tables/ZelRelation.h"

// As a TZelRelation it answers in the alias's name while the work goes to FBaseRelation; as an
// IRelationListener it is registered on that base, hears its notices and passes them on to the
// accessors registered on the alias itself.
class TZelVirtualRelation : public TZelRelation, public IRelationListener {
 public:
  TZelVirtualRelation(TZelServices* Services, TZelRelation* BaseRelation, const String& Name);
  // Skips the base when RelationFreed has already cleared the pointer.
  ~TZelVirtualRelation() override;

  // Null once the base has reported RelationFreed, so a holder of the alias can tell that its base
  // is gone.
  TZelRelation* BaseRelation() const { return FBaseRelation; }

  // ---- the relation ------------------------------------------------------------------
  bool GetActive() override { return FIsOpen; }
  // Unlike GetActive, which gives the alias's own flag set by DoOpen and cleared by an accepted
  // Close, the read-only and exclusive states are the base's.
  bool GetReadOnly() override { return FBaseRelation->GetReadOnly(); }
  // Its base's notices are passed on (RecordChanged, RelationChanged ...).
  bool TellsEveryChange() override { return FBaseRelation->TellsEveryChange(); }
  bool GetExclusive() override { return FBaseRelation->GetExclusive(); }
  // Both names are the name given at construction, never the base's, so a catalog can tell the
  // alias apart from its base.
  String GetFullName() override { return FName; }
  String GetName() override { return FName; }
  int16_t GetLevel() override { return FBaseRelation->GetLevel(); }
  // The alias's records are the base's records byte for byte; DoOpen sizes the alias's own record
  // buffer from this value.
  int32_t GetRecordSize() override { return FBaseRelation->GetRecordSize(); }
  int32_t GetRecordCount() override { return FBaseRelation->GetRecordCount(); }
  int32_t GetConstraintCount() override { return FBaseRelation->GetConstraintCount(); }
  // The alias hands out the very pointers the base returns for its constraints and integrity
  // rules.
  TZelCheckDef* GetConstraint(int32_t Index) override { return FBaseRelation->GetConstraint(Index); }
  int32_t GetIntegrityRuleCount() override { return FBaseRelation->GetIntegrityRuleCount(); }
  TZelForeignKeyDef* GetIntegrityRule(int32_t Index) override { return FBaseRelation->GetIntegrityRule(Index); }
  int16_t DoOpen(bool Force) override;
  // No indexes of its own: -82, nothing recorded.
  int16_t InitIndex(const String&, TZelSortDef*) override { return -zel::err::kCommandNotAllowedHere; }
  // Index numbers given out by the alias are the base's numbers, so one can be used on either
  // relation.
  int16_t GetFirstIndexNo() override { return FBaseRelation->GetFirstIndexNo(); }
  int16_t GetLastIndexNo() override { return FBaseRelation->GetLastIndexNo(); }
  int16_t GetIndexCount() override { return FBaseRelation->GetIndexCount(); }
  TZelIndexFile* GetIndexFile(TZelIndexNo Index) override { return FBaseRelation->GetIndexFile(Index); }
  int16_t BeginRead(bool Wait) override { return FBaseRelation->BeginRead(Wait); }
  int16_t BeginStepRead() override { return FBaseRelation->BeginStepRead(); }
  void EndStepRead() override { FBaseRelation->EndStepRead(); }
  int16_t BeginUpgrade(bool Wait) override { return FBaseRelation->BeginUpgrade(Wait); }
  int16_t BeginWrite(bool Wait) override { return FBaseRelation->BeginWrite(Wait); }
  int16_t BeginExclusive() override { return FBaseRelation->BeginExclusive(); }
  int16_t NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity,
                   zel::ProgressCallback ProgFun) override {
    // An index made through the alias is made in the base, unlike InitIndex above, which the alias
    // refuses.
    return FBaseRelation->NewIndex(IndexName, IndexDef, Capacity, ProgFun);
  }
  // Removing, moving and counting index changes all act on the base's indexes.
  int16_t RemoveInd(TZelIndexNo IndexNo) override { return FBaseRelation->RemoveInd(IndexNo); }
  String CalcIndexFileName(const String& IndexName) override { return FBaseRelation->CalcIndexFileName(IndexName); }
  void IndexAdded() override { FBaseRelation->IndexAdded(); }
  uint64_t IndexSlotChanges() override { return FBaseRelation->IndexSlotChanges(); }
  TKxFileSystem* GetIndexFileSystem(TZelIndexKind Kind) override { return FBaseRelation->GetIndexFileSystem(Kind); }
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override {
    // Memo and blob contents are read with the base's column numbers, which match the alias's
    // because DoOpen cloned the base's columns in order.
    return FBaseRelation->GetBlobLength(FieldNo, BlockIdx);
  }
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override {
    return FBaseRelation->GetMemoLength(FieldNo, BlockIdx);
  }
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                         AnsiString& MemoStr) override {
    return FBaseRelation->ReadMemoString(FieldNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
  }
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override { return FBaseRelation->GetBlobType(FieldNo, BlockIdx); }
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) override {
    return FBaseRelation->ReadBlobData(FieldNo, BlockIdx, BlobData);
  }
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) override {
    return FBaseRelation->ReadBlobDataWide(FieldNo, BlockIdx, BlobData);
  }
  TZelSortDef* GetNativeSortDef() override { return FBaseRelation->GetNativeSortDef(); }
  int16_t Check(TZelRelation* ReportRelation, zel::ProgressCallback ProgFun) override {
    return FBaseRelation->Check(ReportRelation, ProgFun);
  }
  bool CanRealDelete() override { return FBaseRelation->CanRealDelete(); }
  // Setup does nothing and answers 0 whatever the flag.
  int16_t Setup(bool) override { return 0; }
  int16_t Close() override;
  // Clearing the data clears the base's table, so every other user of the base sees the change as
  // well.
  int32_t ClearDat() override { return FBaseRelation->ClearDat(); }
  int16_t Flush(bool NewFileSize) override { return FBaseRelation->Flush(NewFileSize); }
  // Undo acts on the base.
  int16_t Undo() override { return FBaseRelation->Undo(); }
  String GetBlobBaseDir(int16_t FieldNo) override { return FBaseRelation->GetBlobBaseDir(FieldNo); }
  int16_t GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) override {
    // The base column of an alias column is answered by the base, as for a column of its own.
    return FBaseRelation->GetBaseField(AFieldNo, TableName, ColumnName);
  }
  int32_t GetCapacity() override { return FBaseRelation->GetCapacity(); }
  int16_t MoveIndex(TZelIndexNo IndexNoFrom, TZelIndexNo IndexNoTo) override {
    return FBaseRelation->MoveIndex(IndexNoFrom, IndexNoTo);
  }
  int16_t FindFirstIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) override {
    // The four index-info walks run in the base's index under the base's index numbers.
    return FBaseRelation->FindFirstIndexInfo(IndexNo, Value);
  }
  int16_t FindNextIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) override {
    return FBaseRelation->FindNextIndexInfo(IndexNo, Value);
  }
  int16_t FindLastIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) override {
    return FBaseRelation->FindLastIndexInfo(IndexNo, Value);
  }
  int16_t FindPrevIndexInfo(TZelIndexNo IndexNo, TZelLongIndexInfo& Value) override {
    return FBaseRelation->FindPrevIndexInfo(IndexNo, Value);
  }
  // An alias reads the base's records unchanged.
  int16_t StepIndexReading(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, bool Forward, void* RecBuffer,
                           uint64_t& Steady) override {
    return FBaseRelation->StepIndexReading(IndexNo, Value, Forward, RecBuffer, Steady);
  }
  int16_t StepIndexRun(TZelIndexNo IndexNo, TZelLongIndexInfo& Value, uint8_t* Run, int32_t RunBytes, int32_t& Count,
                       int32_t& EntryBytes, uint64_t& Steady) override {
    // Steady and the run buffer go to the base unchanged, as in StepIndexReading.
    return FBaseRelation->StepIndexRun(IndexNo, Value, Run, RunBytes, Count, EntryBytes, Steady);
  }
  // The base relation's indexes serve the alias's orders.
  TZelSortNo FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) override {
    return FBaseRelation->FindIndex(IndexDef, Options, Reverse);
  }
  bool CheckIndexOpen(TZelIndexNo IndexNo, bool CheckSize) override {
    return FBaseRelation->CheckIndexOpen(IndexNo, CheckSize);
  }
  // The base's index files are opened, made and deleted by the base, under
  // its locking section: done here, the base's unlock thread could flush
  // an index while its tree is replaced or freed.
  int16_t OpenIndex(TZelIndexNo IndexNo) override { return FBaseRelation->OpenIndex(IndexNo); }
  int16_t ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair, zel::ProgressCallback ProgFun) override {
    return FBaseRelation->ErzeugeIndexFile(IndexNo, Capacity, Repair, ProgFun);
  }
  int16_t DeleteIndexFile(TZelIndexNo IndexNo) override { return FBaseRelation->DeleteIndexFile(IndexNo); }
  // Record numbers, their order and any gaps in them are the base's.
  int32_t GetFirstRecordNo() override { return FBaseRelation->GetFirstRecordNo(); }
  int32_t GetNextRecordNo(int32_t RecNo) override { return FBaseRelation->GetNextRecordNo(RecNo); }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return FBaseRelation->GetPrevRecordNo(RecNo); }
  int32_t GetLastRecordNo() override { return FBaseRelation->GetLastRecordNo(); }
  bool GetNumbersWithoutGaps() override { return FBaseRelation->GetNumbersWithoutGaps(); }
  bool IsRecordNo(int32_t RecNo) override { return FBaseRelation->IsRecordNo(RecNo); }
  // Auto numbers and record ids are set, adjusted and given back at the base.
  int16_t SetAutoNum(void* RecBuffer) override { return FBaseRelation->SetAutoNum(RecBuffer); }
  int16_t AdjustRecordId(void* RecBuffer) override { return FBaseRelation->AdjustRecordId(RecBuffer); }
  int16_t CancelAutoNum(int32_t RecordId) override { return FBaseRelation->CancelAutoNum(RecordId); }
  // RecBuffer must be laid out as the base's records, GetRecordSize bytes, like the alias's own
  // FRecBuffer.
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override { return FBaseRelation->ReadRecord(RecNo, RecBuffer); }
  int16_t InitRecord(void* RecBuffer, bool Preset) override { return FBaseRelation->InitRecord(RecBuffer, Preset); }
  int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) override {
    // Appending, replacing and deleting through the alias change the base's records; the alias
    // keeps no record data of its own to update.
    return FBaseRelation->AppendRecord(RecBuffer, Blobs);
  }
  int16_t ReplaceRecord(const void* RecBuffer, const void* OrigRecBuffer, const TZelBlobDataList& Blobs,
                        int32_t RecNo) override {
    return FBaseRelation->ReplaceRecord(RecBuffer, OrigRecBuffer, Blobs, RecNo);
  }
  int16_t DeleteRecord(const void* RecBuffer, int32_t RecNo) override {
    return FBaseRelation->DeleteRecord(RecBuffer, RecNo);
  }
  int16_t BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) override {
    // The base's formulas run on a record in the base's layout, which is also the alias's.
    return FBaseRelation->BerechneFormeln(ARecordPtr, Purposes);
  }
  int32_t ReadNextRecordId() override { return FBaseRelation->ReadNextRecordId(); }
  int16_t WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) override {
    // Memo and blob texts are written through the base into the record buffer the caller passes.
    return FBaseRelation->WriteMemoString(ARecordPtr, FieldNo, MemoStr);
  }
  int16_t WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) override {
    return FBaseRelation->WriteBlobData(ARecordPtr, FieldNo, BlobData);
  }
  int16_t WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) override {
    return FBaseRelation->WriteBlobDataWide(ARecordPtr, FieldNo, BlobData);
  }
  int16_t DoGetLinkString(int32_t RecordId, String& Str) override { return FBaseRelation->DoGetLinkString(RecordId, Str); }
  int16_t FindFtIndexNo(const TZelColumnNoList& ColumnNos) override { return FBaseRelation->FindFtIndexNo(ColumnNos); }
  String GetRealIndexName(const String& IndexName) override { return FBaseRelation->GetRealIndexName(IndexName); }
  int16_t GetFullTextIndexNo(const String& IndexName) override { return FBaseRelation->GetFullTextIndexNo(IndexName); }
  int16_t SearchFullText(const TZelColumnNoList& Columns, const String& SearchExpression,
                         TZelFulltextResult* FulltextResult, int16_t Mode, zel::ProgressCallback ProgressFun) override {
    return FBaseRelation->SearchFullText(Columns, SearchExpression, FulltextResult, Mode, ProgressFun);
  }
  // User and lock counts are the base's totals, so they include locks taken through the alias,
  // since BeginRead, BeginWrite and the rest go to the base as well.
  int32_t NetUsers() override { return FBaseRelation->NetUsers(); }
  int32_t CountReadLocks() override { return FBaseRelation->CountReadLocks(); }
  int32_t CountWriteLocks() override { return FBaseRelation->CountWriteLocks(); }
  int16_t CheckUpdate() override { return FBaseRelation->CheckUpdate(); }
  int16_t EndRead() override { return FBaseRelation->EndRead(); }
  int16_t EndUpgrade() override { return FBaseRelation->EndUpgrade(); }
  int16_t EndWrite() override { return FBaseRelation->EndWrite(); }
  int16_t EndExclusive() override { return FBaseRelation->EndExclusive(); }
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override {
    // Edit checks, switches and ends are kept at the base for every record number.
    return FBaseRelation->CheckEdit(RecordNo, ExcludedAccessor);
  }
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override { return FBaseRelation->SwitchEdit(RecNoFrom, RecNoTo); }
  int16_t EndEdit(int32_t RecordNo) override { return FBaseRelation->EndEdit(RecordNo); }
  int16_t UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override {
    // The change, record and index counts are passed on to the base unchanged.
    return FBaseRelation->UpdateTable(TableChangeCount, RecordCount, IndexCount);
  }

  // ---- listening to the base relation, relayed to the alias's accessors --------------
  String GetTag() override { return u"VirtualRelation_" + FStdName; }
  // A deletion in the base reaches the alias's accessors as a record move, with the same two
  // numbers the base gave.
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override { NotifyRecordMoved(RecNo, MovedRecNo); }
  // Changes, relation changes and emptying are passed on to the alias's accessors unchanged.
  void RecordChanged(int32_t RecNo) override { NotifyRecordChanged(RecNo); }
  void RelationChanged() override { NotifyRelationChanged(); }
  void RelationEmptied() override { NotifyRelationEmptied(); }
  void CanRemoveIndex(TZelIndexNo IndexNo, bool& Allowed) override;
  // The base relation's IndexRemoved reaches the alias as a listener.
  void IndexRemoved(TZelIndexNo IndexNo) override;
  // IndexMoved and IsEditing, like CanRemoveIndex, ask or tell each of the alias's accessors in
  // turn.
  void IndexMoved(TZelIndexNo From, TZelIndexNo To) override;
  bool IsEditing(int32_t RecNo) override;
  // Clearing the pointer makes the destructor skip RemoveAccessor on a base that is already gone;
  // BaseRelation then answers null.
  void RelationFreed() override { FBaseRelation = nullptr; }

 private:
  // False from construction until DoOpen finishes; only a Close the base class accepts sets it
  // back to false.
  bool FIsOpen = false;
  // Set once at construction and never changed here.
  String FName;
  // Not owned; set at construction and cleared only by RelationFreed.
  TZelRelation* FBaseRelation;
};
