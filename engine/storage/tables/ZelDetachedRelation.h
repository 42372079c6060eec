// The relation an accessor is left with when the relation it listened to is
// freed under it (a catalog closing while a cursor made elsewhere still
// reads): it has no columns and no records, and every operation answers
// -87 ("Invalid access") without touching the services, which may be gone
// as well. The accessor keeps working memory of its own and its destructor
// touches nothing freed.
#pragma once

#include "engine/storage/tables/ZelRelation.h"

// Every override answers from constants alone and reads no member: integer calls give
// -kDetachedCode, pointer calls give nullptr, names give an empty String, and the flags say
// inactive, read-only and not exclusive.
class TZelDetachedRelation final : public TZelRelation {
 public:
  // Kept positive and returned negated, so each answer fails the `r < 0` checks callers make.
  static constexpr int16_t kDetachedCode = 87;

  // The services go to the base class only; none of the overrides below uses them.
  explicit TZelDetachedRelation(TZelServices* Services) : TZelRelation(Services) {}

  // Inactive and read-only together stop a caller that checks these before reading or writing.
  bool GetActive() override { return false; }
  bool GetReadOnly() override { return true; }
  bool GetExclusive() override { return false; }
  String GetFullName() override { return String(); }
  String GetName() override { return String(); }
  // Sizes and counts are negative too: a caller that takes GetRecordSize or GetRecordCount as a
  // buffer length or a loop bound without checking the sign gets -87.
  int16_t GetLevel() override { return -kDetachedCode; }
  int32_t GetRecordSize() override { return -kDetachedCode; }
  int32_t GetRecordCount() override { return -kDetachedCode; }
  int32_t GetConstraintCount() override { return -kDetachedCode; }
  // No constraint or rule exists for any Index; callers must test for nullptr.
  TZelCheckDef* GetConstraint(int32_t Index) override { return nullptr; }
  int32_t GetIntegrityRuleCount() override { return -kDetachedCode; }
  TZelForeignKeyDef* GetIntegrityRule(int32_t Index) override { return nullptr; }
  int16_t DoOpen(bool Force) override { return -kDetachedCode; }
  int16_t InitIndex(const String& IndexName, TZelSortDef* IndexDef) override { return -kDetachedCode; }
  // No index object is ever handed out, whatever the number.
  TZelIndexFile* GetIndexFile(TZelIndexNo Index) override { return nullptr; }
  // Lock requests fail at once, with or without Wait; a TZelCopyLocks over this relation has Lock
  // return -87 and records no lock to undo.
  int16_t BeginRead(bool Wait) override { return -kDetachedCode; }
  int16_t BeginUpgrade(bool Wait) override { return -kDetachedCode; }
  int16_t BeginWrite(bool Wait) override { return -kDetachedCode; }
  int16_t BeginExclusive() override { return -kDetachedCode; }
  int16_t NewIndex(const String& IndexName, TZelSortDef* IndexDef, int32_t Capacity, zel::ProgressCallback ProgFun) override { return -kDetachedCode; }
  int16_t RemoveInd(TZelIndexNo IndexNo) override { return -kDetachedCode; }
  // BlockIdx is never read; memo and blob reads fail and leave the output strings as they were.
  int32_t GetBlobLength(int16_t FieldNo, int32_t BlockIdx) override { return -kDetachedCode; }
  int32_t GetMemoLength(int16_t FieldNo, int32_t BlockIdx) override { return -kDetachedCode; }
  int16_t ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf, AnsiString& MemoStr) override { return -kDetachedCode; }
  int16_t GetBlobType(int16_t FieldNo, int32_t BlockIdx) override { return -kDetachedCode; }
  int16_t ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) override { return -kDetachedCode; }
  int16_t ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) override { return -kDetachedCode; }
  TZelSortDef* GetNativeSortDef() override { return nullptr; }
  int16_t Check(TZelRelation* ReportRelation, zel::ProgressCallback ProgFun) override { return -kDetachedCode; }
  // Deletes can never be real ones here.
  bool CanRealDelete() override { return false; }
  int32_t ClearDat() override { return -kDetachedCode; }
  int16_t Flush(bool NewFileSize) override { return -kDetachedCode; }
  // Unlike a stored table's Undo, which returns 0, this one reports the failure.
  int16_t Undo() override { return -kDetachedCode; }
  String GetBlobBaseDir(int16_t FieldNo) override { return String(); }
  int16_t GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) override { return -kDetachedCode; }
  int32_t GetCapacity() override { return -kDetachedCode; }
  int16_t MoveIndex(TZelIndexNo IndexNoFrom, TZelIndexNo IndexNoTo) override { return -kDetachedCode; }
  // A walk that starts at GetFirstRecordNo and stops on a negative number ends before reading any
  // record.
  int32_t GetFirstRecordNo() override { return -kDetachedCode; }
  int32_t GetNextRecordNo(int32_t RecNo) override { return -kDetachedCode; }
  int32_t GetPrevRecordNo(int32_t RecNo) override { return -kDetachedCode; }
  int32_t GetLastRecordNo() override { return -kDetachedCode; }
  int16_t SetAutoNum(void* RecBuffer) override { return -kDetachedCode; }
  int16_t AdjustRecordId(void* RecBuffer) override { return -kDetachedCode; }
  int16_t CancelAutoNum(int32_t RecordId) override { return -kDetachedCode; }
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override { return -kDetachedCode; }
  int16_t InitRecord(void* RecBuffer, bool Preset) override { return -kDetachedCode; }
  // The append returns the failure code where a record number would stand.
  int32_t AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) override { return -kDetachedCode; }
  int16_t DeleteRecord(const void* RecBuffer, int32_t RecNo) override { return -kDetachedCode; }
  int16_t BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) override { return -kDetachedCode; }
  int32_t ReadNextRecordId() override { return -kDetachedCode; }
  int16_t WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) override { return -kDetachedCode; }
  int16_t WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) override { return -kDetachedCode; }
  int16_t WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) override { return -kDetachedCode; }
  int16_t DoGetLinkString(int32_t RecordId, String& Str) override { return -kDetachedCode; }
  int16_t FindFtIndexNo(const TZelColumnNoList& ColumnNos) override { return -kDetachedCode; }
  // An empty real name for any IndexName, like the empty names of the relation itself.
  String GetRealIndexName(const String& IndexName) override { return String(); }
  int16_t GetFullTextIndexNo(const String& IndexName) override { return -kDetachedCode; }
  int16_t SearchFullText(const TZelColumnNoList& Columns, const String& SearchExpression, TZelFulltextResult* FulltextResult, int16_t Mode, zel::ProgressCallback ProgressFun) override { return -kDetachedCode; }
  // Lock and user counts are negative as well, never zero.
  int32_t NetUsers() override { return -kDetachedCode; }
  int32_t CountReadLocks() override { return -kDetachedCode; }
  int32_t CountWriteLocks() override { return -kDetachedCode; }
  int16_t CheckUpdate() override { return -kDetachedCode; }
  // The End calls fail too, since no lock was ever taken here.
  int16_t EndRead() override { return -kDetachedCode; }
  int16_t EndUpgrade() override { return -kDetachedCode; }
  int16_t EndWrite() override { return -kDetachedCode; }
  int16_t EndExclusive() override { return -kDetachedCode; }
  // Edit checks refuse every record, whatever the excluded accessor is.
  int16_t CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) override { return -kDetachedCode; }
  int16_t SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) override { return -kDetachedCode; }
  int16_t EndEdit(int32_t RecordNo) override { return -kDetachedCode; }
  // An update with any change count, record count or index count is refused.
  int16_t UpdateTable(int64_t TableChangeCount, int32_t RecordCount, int16_t IndexCount) override { return -kDetachedCode; }
};
