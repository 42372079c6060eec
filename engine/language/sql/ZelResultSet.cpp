#include "engine/language/sql/ZelResultSet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/sql/ZelEntrySorter.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "platform/os/Exceptions.h"

namespace {

// FindColumn's and the column forwards' answer for a column that is not there.
constexpr int16_t kNoColumn = 10;

// Rows come in blocks: a million rows are not a million allocations.
constexpr size_t kRowsPerBlock = 4096;

// A result column of the very integer type of its base column (or of its
// nullable form, over a column without nulls), the way the typed copy (the
// accessor's value, then the result's SetValue) would give it: the type reads
// the stored field, and the value goes into the result's field as SetValue
// writes one; only the value records in between are left out. The bytes of
// the value (1, 2, 4 or 8), or 0 for any other column, which takes the typed
// copy. Decided once per result schema: it asks the types several virtual
// questions.
int32_t IntegerCopyBytes(const TZelColumnDef& BaseDef, const TZelColumnDef& Def) {
  const TZelDataType* type = Def.DataType;
  const TZelDataType* stored = BaseDef.DataType;
  if (!type || !stored) return 0;
  const int16_t code = type->ColumnType();
  const int32_t bytes = code == zel::ctByte       ? 1
                        : code == zel::ctSmallInt ? 2
                        : code == zel::ctInteger  ? 4
                        : code == zel::ctBigInt   ? 8
                                                  : 0;
  // Asked first: finding a type's nullable form searches the type registry
  // under its lock, which cost a text column more than the copy itself.
  if (bytes == 0) return 0;
  // A column the base holds without nulls may be shown nullable (a
  // grouping's intermediate result reads its columns so): the value is read
  // in the base's form and written in the result's.
  if (type != stored && (stored->Nullable() || type != stored->GetNullableType(true))) return 0;
  // A base field smaller than the type's stored form, or a result field
  // without room for the value, takes the typed way with its padding and
  // its error.
  if (BaseDef.Size < stored->GetDataSize() || Def.Size < 1 ||
      zel::codec::ValueRoom(Def.Size, Def.HasNullByte()) < bytes || !zel::IsIntegerType(type) ||
      !zel::IsIntegerType(stored))
    return 0;
  return bytes;
}

// The value of a base integer field whose type has no integer form, asked
// through the type. Out of line: the copy below is made in line for every
// row, and this way's frame would weigh on it.
[[gnu::noinline]] int64_t ReadIntegerThroughType(const TZelColumnDef& BaseDef, const uint8_t* Source, bool& IsNull) {
  const TZelDataType* stored = BaseDef.DataType;
  TZelDataValue ref;
  TZelDataType::InitValue(ref);
  stored->SetReference(ref, const_cast<uint8_t*>(Source + BaseDef.Position));
  IsNull = stored->IsNull(ref);
  return IsNull ? 0 : stored->GetInteger(ref);
}

// The copy IntegerCopyBytes allowed, Bytes its answer: the indicator 1 or 0
// at IndicatorAt (-1: the field has none) and the value's bytes (0 for a
// null) at ValueAt, as WriteFieldInt32 and its kin lay them out at the
// result's level (zel::codec's offsets, worked out with the plan). Stored is
// the base type's integer form when it has one (asked once per schema): its
// value is then read in line, as IsNull and GetInteger read it, not through a
// value reference and three virtual calls for every row.
[[gnu::always_inline]] inline void CopyIntegerColumn(const TZelColumnDef& BaseDef, const TZelIntegerType* Stored,
                                                     const uint8_t* Source, int32_t IndicatorAt, int32_t ValueAt,
                                                     int32_t Bytes, uint8_t* Out) {
  bool isNull;
  int64_t n;
  if (Stored) {
    // A type without nulls reads its value, 0 where an indicator or the
    // zero of a record id would mean null.
    isNull = !Stored->ReadStored(Source + BaseDef.Position, n) && Stored->Nullable();
  } else {
    n = ReadIntegerThroughType(BaseDef, Source, isNull);
  }
  if (IndicatorAt >= 0) Out[IndicatorAt] = isNull ? 0 : 1;
  if (Bytes == 4)
    TKxMemory::WriteInt32(Out, ValueAt, int32_t(n));
  else if (Bytes == 8)
    TKxMemory::WriteInt64(Out, ValueAt, n);
  else if (Bytes == 2)
    TKxMemory::WriteInt16(Out, ValueAt, int16_t(n));
  else
    TKxMemory::WriteUInt8(Out, ValueAt, uint8_t(n));
}

// A result column of the very wide-text or double type of its base column,
// laid out as the base lays it out (same size, null byte and level): the
// value may be copied from the base field into the result's field as
// SetValue writes it, without building the value between. Decided once per
// result schema.
bool SameFormCopyFits(TZelRelation& Base, const TZelColumnDef& BaseDef, const TZelColumnDef& Def, int Level) {
  const TZelDataType* type = Def.DataType;
  const int16_t code = type ? type->ColumnType() : int16_t(0);
  if (code != zel::ctWideString && code != zel::ctFloat) return false;
  if (type != BaseDef.DataType || Level < 2 || Def.Size != BaseDef.Size || Def.HasNullByte() != BaseDef.HasNullByte() ||
      type->GetDataSize() != Def.Size)
    return false;
  return Base.GetLevel() == Level;
}

// Where the stored form of a double of Type keeps the flag its null test
// reads, from the field's start; -1 when the type reads none (a type without
// nulls or without an indicator never answers null). Only the double type
// has the double's column code, so this is its IsNull, read in place.
int32_t FloatNullFlagAt(const TZelDataType& Type) {
  return Type.Nullable() && Type.HasNullByte() ? zel::codec::IndicatorOffset(0, Type.DataSize(), Type.Level(), true)
                                               : -1;
}

// The copy SameFormCopyFits allowed: the indicator, for a text its length
// and characters and nothing of the field behind them. A text was copied
// through a string made and freed for every row. False for a field the type
// and the layout read differently, which takes the typed copy. Kept out of
// line: the row loop it would swell runs for every column of every row.
[[gnu::noinline]] bool CopySameFormColumn(const TZelColumnDef& BaseDef, const uint8_t* Source, const TZelColumnDef& Def,
                                          int Level, uint8_t* Out, int32_t FloatNullAt) {
  const TZelDataType* type = Def.DataType;
  const int16_t code = type->ColumnType();
  const bool nullByte = Def.HasNullByte();
  // Same level as the base's: SameFormCopyFits asked.
  if (code == zel::ctFloat) {
    // The flag the type's null test reads (FloatNullFlagAt), without a value
    // built and asked through the type for every row.
    const bool isNull = FloatNullAt >= 0 && Source[BaseDef.Position + FloatNullAt] == 0;
    double d = 0;
    if (!isNull && !ReadFieldDouble(Source, BaseDef.Position, BaseDef.Size, d, Level, nullByte)) return false;
    WriteFieldDouble(Out, Def.Position, Def.Size, isNull, isNull ? 0.0 : d, Level, nullByte);
    return true;
  }
  TZelDataValue ref;
  TZelDataType::InitValue(ref);
  type->SetReference(ref, const_cast<uint8_t*>(Source + BaseDef.Position));
  const bool isNull = type->IsNull(ref);
  const uint8_t* chars = nullptr;
  int32_t count = 0;
  if (!ReadFieldWidePtr(Source, BaseDef.Position, BaseDef.Size, chars, count, Level, nullByte) && !isNull)
    return false;
  if (isNull) count = 0;
  if (const int32_t at = zel::codec::IndicatorOffset(Def.Position, Def.Size, Level, nullByte); at >= 0)
    Out[at] = isNull ? 0 : 1;
  const int32_t at = zel::codec::ValueOffset(Def.Position, Level, nullByte);
  TKxMemory::WriteUInt16(Out, size_t(at), uint16_t(count));
  if (count > 0) std::memcpy(Out + at + 2, chars, size_t(count) * 2);
  return true;
}

// A result column of the very text type of its base column, whose stored
// form the base field holds whole: the result's SetValue may read it by a
// reference to the base record, as the base's value access does before it
// copies it.
bool IsTextReadInPlace(const TZelColumnDef& BaseDef, const TZelColumnDef& Def) {
  const TZelDataType* type = Def.DataType;
  if (!type || type != BaseDef.DataType || type->AsStringType() == nullptr) return false;
  const int16_t code = type->ColumnType();
  return (code == zel::ctString || code == zel::ctWideString) && BaseDef.Size >= type->GetDataSize();
}

}  // namespace

TZelResultSet::TZelResultSet(TZelCatalog* Catalog, const String& Name)
    : TZelRelation(Catalog->Services()), FCatalog(Catalog), FName(Name),
      FIndexDef(std::make_unique<TZelSortDef>(Name)) {
  FStdName = CalcStdTableName(FName);
}

TZelResultSet::~TZelResultSet() {
  AttachHandlers(false);
  FreeRows();
  // The plan reads through the accessors: it goes first.
  FQEP.reset();
  FAccessors.reset();
}

EZelEngine TZelResultSet::Unsupported() const {
  return CreateEngineError(zel::err::kNotSupported, {FStdName});
}

// ---- set-up -------------------------------------------------------------------------------

void TZelResultSet::SetSchema(std::unique_ptr<TZelColumnDefs> ColumnDefs,
                              std::vector<std::unique_ptr<TZelColumnOrigin>> ColumnOrigins) {
  for (int i = 0; i < ColumnDefs->Count() && i < int(ColumnOrigins.size()); ++i)
    if (ColumnOrigins[size_t(i)]->Kind == qckCalculated && IsLongColumn(ColumnDefs->GetColumnDef(i)->ColumnType()))
      throw CreateEngineError(zel::err::kFeatureNotAtLevel, {FName, String(u"Calculated long column")});
  FAssembly.reset();
  ReplaceColumnDefs(std::move(ColumnDefs));
  FColumnOrigins = std::move(ColumnOrigins);
  // Every column has an origin: data unless told otherwise.
  while (int(FColumnOrigins.size()) < FColumnDefs->Count())
    FColumnOrigins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
  FTableLevel = FColumnDefs->Count() ? FColumnDefs->GetColumnDef(0)->DataType->Level() : 6;
  // A column that shows its table's record id unchanged is the result's
  // record-id column, as a table's would be (the later of two, as there):
  // a new record shows the id drawn for it, and a cancel gives that back.
  // A join shows ids as plain integers, which count as no such column.
  FRecordIdFieldNo = 0;
  for (int i = 0; i < FColumnDefs->Count(); ++i)
    if (FColumnOrigins[size_t(i)]->Kind == qckData && FColumnDefs->GetColumnDef(i)->ColumnType() == zel::ctRecordId)
      FRecordIdFieldNo = int16_t(i + 1);
  FColumnDefs->ColumnDefChanged();
  FRecBuffer.reset();
}

void TZelResultSet::SetAccessors(std::unique_ptr<TZelAccessorSet> Accessors) {
  AttachHandlers(false);
  FQEP.reset();
  FAssembly.reset();
  FAccessors = std::move(Accessors);
  FAccessorsLookBesideOnNext = false;
  FRowWidth = FAccessors ? int(FAccessors->AccessorCount()) : 0;
}

void TZelResultSet::SetVariables(std::unique_ptr<TZelSqlVariableList> Variables) {
  FVariables = std::move(Variables);
  FVariableLinks = {};
}

void TZelResultSet::SetFullTextResult(TZelRltnIdx RltnIdx, std::unique_ptr<TZelFulltextResult> Result) {
  if (TZelAccessor* accessor = GetAccessor(RltnIdx)) accessor->AddFullTextResult(std::move(Result));
}

void TZelResultSet::SetQueryExecutionPlan(std::unique_ptr<TZelQueryExecutionPlan> Plan) {
  FQEP = std::move(Plan);
  AttachHandlers(true);
  const TZelRltnIdxSet set = FAccessors ? FAccessors->RltnIdxSet() : TZelRltnIdxSet{};
  FBaseRelations = set;
  FOwnReadLocks = set;
  FReadLockRelations = set;
}

void TZelResultSet::SetReadLocksTakenWith(const TZelRltnIdxSet& Others) {
  FReadLockRelations = FOwnReadLocks;
  UnionRltnIdxSet(FReadLockRelations, Others);
}

void TZelResultSet::SetReadLocksHeld(bool Value) {
  if (FReadLocksHeld && !Value) ResetAccessors();
  FReadLocksHeld = Value;
}

void TZelResultSet::UpdateVariableValues(const TZelSqlVariableList& Variables) {
  if (!FVariables) return;
  // Variables are only ever added to a list, never renamed: the same lists
  // of the same lengths, each variable still in its place, name the same.
  TVariableLinks& links = FVariableLinks;
  bool current = links.From == &Variables && links.To == FVariables.get() && links.FromCount == Variables.Count() &&
                 links.ToCount == FVariables->Count();
  for (int i = 0; current && i < Variables.Count(); ++i) current = links.Pairs[size_t(i)].first == Variables.GetVariable(i);
  if (!current) {
    links.Pairs.clear();
    for (int i = 0; i < Variables.Count(); ++i) {
      const TZelSqlVariable* source = Variables.GetVariable(i);
      links.Pairs.emplace_back(source, FVariables->FindVariable(source->Name()));
    }
    links.From = &Variables;
    links.To = FVariables.get();
    links.FromCount = Variables.Count();
    links.ToCount = FVariables->Count();
  }
  for (const auto& [source, own] : links.Pairs) {
    if (!own || !source->DataType()) continue;
    if (!own->DataType()) own->SetDataType(source->DataType());
    own->AssignValue(*source);
  }
}

void TZelResultSet::AttachHandlers(bool Attach) {
  if (!FAccessors) return;
  for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor) continue;
    if (Attach)
      accessor->OnRecordDeleted = [this](TZelAccessor* Sender, int32_t Deleted, int32_t Moved) {
        OnBaseRecordDeleted(Sender, Deleted, Moved);
      };
    else
      accessor->OnRecordDeleted = nullptr;
    if (i == 0) accessor->OnRelationChanged = Attach ? std::function<void()>([this] { OnBaseRelationChanged(); }) : nullptr;
  }
}

// ---- queries --------------------------------------------------------------------------------

TZelColumnOrigin* TZelResultSet::GetColumnOrigin(int16_t ColumnNo) const {
  if (ColumnNo < 1 || size_t(ColumnNo) > FColumnOrigins.size()) return nullptr;
  return FColumnOrigins[size_t(ColumnNo - 1)].get();
}

TZelAccessor* TZelResultSet::GetAccessor(TZelRltnIdx RltnIdx) const {
  return FAccessors ? FAccessors->GetAccessor(RltnIdx) : nullptr;
}

TZelRelation* TZelResultSet::GetPrimaryBaseRelation() const {
  if (!FAccessors) return nullptr;
  TZelAccessor* accessor = FAccessors->PrimaryAccessor();
  if (!accessor && FAccessors->AccessorCount() > 0) accessor = FAccessors->GetAccessorAt(0);
  return accessor ? accessor->Relation() : nullptr;
}

bool TZelResultSet::IsLive() { return !GetReadOnly() && FRowWidth == 1; }

const int32_t* TZelResultSet::Row(int32_t RowNo) const {
  if (RowNo < 1 || size_t(RowNo) > FRows.size()) return nullptr;
  return FRows[size_t(RowNo - 1)];
}

TZelColumnDef* TZelResultSet::ColumnOrNull(int32_t FieldNo) const {
  if (FieldNo < 1 || FieldNo > FColumnDefs->Count()) return nullptr;
  return FColumnDefs->GetColumnDef(FieldNo - 1);
}

TZelRelation* TZelResultSet::BaseRelationOf(int32_t FieldNo) const {
  TZelColumnDef* def = ColumnOrNull(FieldNo);
  if (!def || FColumnOrigins[size_t(FieldNo - 1)]->Kind != qckData || def->BaseRltnIdx <= 0) return nullptr;
  TZelAccessor* accessor = GetAccessor(def->BaseRltnIdx);
  return accessor ? accessor->Relation() : nullptr;
}

int32_t TZelResultSet::BaseRecordNo(int32_t RowNo) const {
  const int32_t* row = Row(RowNo);
  return row && FRowWidth > 0 ? row[0] : -zel::err::kRecordNotFound;
}

// ---- life -----------------------------------------------------------------------------------

int16_t TZelResultSet::DoOpen(bool) {
  EnsureRecBuffer();
  FUsingRowList = true;
  return 0;
}

int16_t TZelResultSet::DoClose() {
  FreeRows();
  FUsingRowList = false;
  return 0;
}

void TZelResultSet::FreeRows() {
  DropSearchKeys();
  // A small set keeps its row list and its first block for the next run: a
  // correlated subquery runs once per outer row, and giving them back made
  // every run allocate them anew. A large one gives its memory back.
  const bool large = FRows.capacity() > kRowsPerBlock;
  FRows.clear();
  if (large) FRows.shrink_to_fit();
  if (FRowBlocks.size() > 1) FRowBlocks.resize(1);
  FRowBlockUsed = 0;
  FRowIndex.clear();
  FRowIndexValid = false;
  FLastRowRead = 0;
  FRowsAhead = kFirstRowsAhead;
}

TZelResultSet::RowPtr TZelResultSet::NewRow() {
  const size_t width = size_t(std::max(FRowWidth, 1));
  // The first block kept from an earlier run serves only rows of its width.
  if (FRowBlockUsed == 0 && FRowBlocks.size() == 1 && FFirstBlockWidth != width) FRowBlocks.clear();
  // A block is cleared a row at a time as rows are taken: a query that
  // finds a few rows does not clear a whole block on every run.
  if (FRowBlocks.empty() || FRowBlockUsed == kRowsPerBlock) {
    if (FRowBlocks.empty()) FFirstBlockWidth = width;
    FRowBlocks.push_back(std::make_unique_for_overwrite<int32_t[]>(kRowsPerBlock * width));
    FRowBlockUsed = 0;
  }
  RowPtr row = FRowBlocks.back().get() + width * FRowBlockUsed++;
  std::fill_n(row, width, 0);
  return row;
}

TZelResultSet::RowPtr TZelResultSet::NewRows(size_t Wanted, size_t& Taken) {
  RowPtr first = NewRow();
  Taken = std::max<size_t>(1, std::min(Wanted, kRowsPerBlock - FRowBlockUsed + 1));
  const size_t width = size_t(std::max(FRowWidth, 1));
  std::fill_n(first + width, width * (Taken - 1), 0);
  FRowBlockUsed += Taken - 1;
  return first;
}

void TZelResultSet::ResetAccessors() {
  if (!FAccessors) return;
  for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor) continue;
    accessor->ClearRange();
    accessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
    accessor->Bookmarks().Clear();
  }
}

// ---- Recalc ----------------------------------------------------------------------------------

int16_t TZelResultSet::Recalc() {
  FreeRows();
  FUsingRowList = false;
  if (!FQEP || !FAccessors) return FServices->SetLastError(zel::err::kNotSupported, {FStdName});
  int16_t result;
  // A statement's run holds the read locks of the relations it reads: a
  // reading beneath them takes none of its own, which would only count each
  // up and back down. Other processes find the tables locked all the same.
  const bool ownLocks = FReadLocksHeld || !FCatalog->ReadFilesHeld(FReadLockRelations);
  try {
    result = ownLocks ? BeginRead(true) : 0;
  } catch (const std::bad_alloc&) {
    // Before any lock was taken: the locks' list could not be made.
    result = FServices->SetLastError(zel::err::kOutOfMemory, {});
  }
  if (result < 0) {
    ResetAccessors();
    return result;
  }
  try {
    // Sorting, every row the plan finds is pending: the pending row of
    // position p is the p-th row of the row memory. A key's record number is
    // its pending row's position + 1, so equal keys keep the order the plan
    // found them in.
    size_t pending = 0;
    auto pendingRow = [this](size_t Position) {
      return FRowBlocks[Position / kRowsPerBlock].get() +
             size_t(std::max(FRowWidth, 1)) * (Position % kRowsPerBlock);
    };
    // Resetting initialises the plan first (its indexes open).
    FQEP->Reset();
    const bool sorting = FIndexDef->LevelCount > 0 && !PlanFindsSortOrder();
    FSortedRows = sorting;
    // A reading that stops at its first row (an EXISTS) mostly never asks
    // its walks for a second one.
    // Told again only when that changes (a subquery runs for every outer
    // row): an accessor's way of looking decides no answer.
    if (const bool firstRowEnds = FTopCount == 1 && !sorting; firstRowEnds != FAccessorsLookBesideOnNext) {
      for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i)
        if (TZelAccessor* accessor = FAccessors->GetAccessorAt(i)) accessor->SetLooksBesideOnNext(firstRowEnds);
      FAccessorsLookBesideOnNext = firstRowEnds;
    }
    std::unique_ptr<zel::sql::TZelEntrySorter> sorter;
    std::vector<uint64_t> entry;
    if (sorting) {
      sorter = std::make_unique<zel::sql::TZelEntrySorter>(*this, *FIndexDef);
      entry.resize(size_t(std::max<int32_t>(FIndexDef->Size(), 8) + 7) / 8);
      // One relation gives at most a row per record: room for them all at
      // once rather than growing (and copying) step by step.
      if (FRowWidth == 1 && GetPrimaryBaseRelation())
        sorter->Reserve(size_t(std::max(GetPrimaryBaseRelation()->GetRecordCount(), 0)));
    }
    auto* info = reinterpret_cast<TZelLongIndexInfo*>(entry.data());
    uint8_t* record = sorting ? EnsureRecBuffer() : nullptr;
    // The plan's one leaf reads a record set that answers the whole
    // condition: its records are the rows, taken without a walk. A top
    // count under an enclosing reading's locks walks, as that reading finds
    // the accessor where the plan stopped.
    const TZelFulltextResult* recordSet =
        FQEP->AnswersCondition() && !sorting && FRowWidth == 1 && !(FReadLocksHeld && FTopCount > 0)
            ? FQEP->RowsOfRecordSet(FAccessors->GetAccessorAt(0))
            : nullptr;
    if (recordSet) RowsFromRecords(*recordSet);
    while (!recordSet && FQEP->FindNext()) {
      RowPtr row = NewRow();
      for (int i = 0; i < FRowWidth; ++i) {
        TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
        // Before its first record (an outer join found none): 0.
        row[size_t(i)] = accessor && accessor->RecordNo() > 0 ? accessor->RecordNo() : 0;
      }
      if (!sorting) {
        FRows.push_back(row);
        if (FTopCount > 0 && int32_t(FRows.size()) >= FTopCount) break;
        continue;
      }
      const int32_t position = int32_t(pending++);
      // A calculation that fails reads as null and the row still sorts; a
      // base record that cannot be read ends the calculation.
      if (AssembleRecord(record) < 0) CheckResult(ReadBaseRecords());
      CalcIndexInfo(record, *FIndexDef, position + 1, *info);
      sorter->Add(*info);
    }
    if (sorting) {
      // The top count applies after sorting: only its first rows need order.
      const size_t take = FTopCount > 0 ? std::min(pending, size_t(FTopCount)) : pending;
      const std::vector<int32_t> order = sorter->Sort(take);
      FRows.reserve(order.size());
      for (const int32_t position : order) FRows.push_back(pendingRow(size_t(position)));
    }
    FRights = FRowWidth < 2 && GetPrimaryBaseRelation() ? GetPrimaryBaseRelation()->Rights() : 0;
    FRights |= 8;
    EnsureRecBuffer();
    FUsingRowList = true;
  } catch (const EZelEngine& E) {
    result = FServices->SetLastError(E);
  } catch (const std::bad_alloc&) {
    result = FServices->SetLastError(zel::err::kOutOfMemory, {});
  } catch (...) {
    // Other exceptions pass, but never with the sort, the locks or a
    // half-built row list left behind.
    FinishRecalc(-1, ownLocks);
    throw;
  }
  FinishRecalc(result, ownLocks);
  return result;
}

void TZelResultSet::RowsFromRecords(const TZelFulltextResult& Records) {
  std::vector<int32_t> recordNos = Records.Hits();
  if (FTopCount > 0 && recordNos.size() > size_t(FTopCount)) recordNos.resize(size_t(FTopCount));
  FQEP->CountRecordSetRows(recordNos.size());
  FRows.reserve(recordNos.size());
  // Rows of one record number each, a block's worth at a time.
  for (size_t at = 0; at < recordNos.size();) {
    size_t taken = 0;
    RowPtr rows = NewRows(recordNos.size() - at, taken);
    for (size_t i = 0; i < taken; ++i) {
      rows[i] = recordNos[at + i];
      FRows.push_back(rows + i);
    }
    at += taken;
  }
}

bool TZelResultSet::PlanFindsSortOrder() {
  if (!FQEP) return false;
  const auto* leaf = dynamic_cast<const TZelQueryRelationNode*>(FQEP->Tree());
  return leaf && leaf->WalksIndex() && IndexGivesSortOrder(leaf->RltnIdx(), TZelIndexNo(leaf->IndexNo()));
}

bool TZelResultSet::IndexGivesSortOrder(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo) {
  if (FRowWidth != 1 || FIndexDef->IsCalculated || FIndexDef->LevelCount <= 0 || !FAccessors) return false;
  const TZelAccessor* accessor = FAccessors->GetAccessor(RltnIdx);
  if (!accessor) return false;
  TZelRelation& base = *accessor->Relation();
  if (base.GetLevel() != GetLevel()) return false;
  const TZelIndexFile* index = base.GetIndexFile(IndexNo);
  const TZelSortDef* def = index ? index->IndexDef() : nullptr;
  if (!def || def->IsCalculated || def->LevelCount < FIndexDef->LevelCount ||
      (FKeepTieOrder && def->LevelCount != FIndexDef->LevelCount))
    return false;
  for (int i = 0; i < FIndexDef->LevelCount; ++i) {
    const TZelSortLevel& mine = FIndexDef->Items[size_t(i)];
    const TZelSortLevel& its = def->Items[size_t(i)];
    const TZelColumnDef* column = ColumnOrNull(mine.ColumnNo);
    const TZelColumnOrigin* origin = column ? GetColumnOrigin(mine.ColumnNo) : nullptr;
    if (!origin || origin->Kind != qckData || column->BaseRltnIdx != RltnIdx || column->BaseFieldNo != its.ColumnNo ||
        its.ColumnNo < 1 || its.ColumnNo > base.GetColumnCount())
      return false;
    const TZelColumnDef& baseColumn = *base.GetColumnDef(its.ColumnNo);
    if (!column->DataType || !baseColumn.DataType || mine.Descending != its.Descending ||
        mine.ColumnType != its.ColumnType)
      return false;
    // Integers order alike wherever their keys are built in the same form.
    // So do texts of one type: the type holds the collation and the compare
    // options, and the index's tree compares with no options of its own.
    // Floats are left to the sort.
    const bool text = mine.ColumnType == zel::ctString || mine.ColumnType == zel::ctWideString;
    if (!(column->DataType->AsIntegerType() || (text && column->DataType->AsStringType()))) return false;
    const bool same = column->DataType == baseColumn.DataType && column->Size == baseColumn.Size &&
                      column->HasNullByte() == baseColumn.HasNullByte() && mine.Size == its.Size;
    // A column that holds no nulls shown nullable (a grouping's result reads
    // its columns so): the keys differ by the null byte alone, and every
    // value orders as in the base's own. Each key still holds the whole
    // value.
    const bool nullableTwin = !baseColumn.DataType->Nullable() &&
                              column->DataType == baseColumn.DataType->GetNullableType(true) &&
                              mine.Size == column->Size && its.Size == baseColumn.Size;
    if (!same && !nullableTwin) return false;
  }
  return true;
}

void TZelResultSet::FinishRecalc(int16_t Result, bool OwnLocks) {
  if (OwnLocks) EndRead();
  // A row of this result is read, if ever, by its record numbers, which
  // any order of the accessors finds.
  if (Result < 0 || !FReadLocksHeld) ResetAccessors();
  if (Result < 0) {
    FreeRows();
    FUsingRowList = false;
  }
}

// ---- records ----------------------------------------------------------------------------------

// How each result column is filled, worked out once per result schema and
// accessor set: which base relation and field a data column copies and by
// which copy, which columns are calculated, and which bytes no column writes
// whole (cleared for every row). The questions it answers once (types,
// layouts, levels) cost more per row than the copies themselves. It holds
// while the result's columns, its accessors, their relations and those
// relations' column layouts stay; Current tells.
struct TZelResultSet::AssemblyPlan {
  enum class Copy : uint8_t { Long, RecordIdAsInteger, Integer, TextInPlace, SameForm, Typed, Calculated };
  // A base relation data columns read, through its accessor.
  struct Source {
    TZelRltnIdx RltnIdx;
    TZelAccessor* Accessor;
    TZelRelation* Relation;
    uint64_t Stamp;
    // The accessor's place in a row (GotoRow's order); -1 outside it.
    int32_t RowPosition;
  };
  struct Step {
    Copy How;
    bool SameForm;  // a text read in place that the same-form copy may take
    bool Covers;    // writes every byte of its field
    int16_t No;
    int32_t SourceNo;  // into Sources; -1 for a calculation
    int32_t Bytes;     // Long: bytes copied; Integer: the value's bytes
    const TZelColumnDef* Def;
    const TZelColumnDef* BaseDef;
    TZelColumnOrigin* Origin;
    // Integer: the base type's integer form, or nullptr, and where the
    // result's field keeps its indicator (-1: none) and value. Worked out
    // for the plan's columns (positions, sizes, null bytes) and level: a
    // new schema or layout makes a new plan.
    const TZelIntegerType* StoredInteger = nullptr;
    int32_t IntegerIndicatorAt = -1;
    int32_t IntegerValueAt = 0;
    // SameForm of a double: FloatNullFlagAt of its type.
    int32_t FloatNullAt = -1;
  };

  const TZelColumnDefs* Columns = nullptr;
  uint64_t ColumnsStamp = 0;
  const TZelAccessorSet* Accessors = nullptr;
  std::vector<Source> Sources;
  std::vector<Step> Steps;
  // Byte runs (offset, length) of the record that no step writes whole.
  std::vector<std::pair<int32_t, int32_t>> Clears;
  // Per source, for the row being assembled: -1 not asked yet, 0 or 1.
  std::vector<int8_t> Valid;
  // Every step copies a long, integer or same-form column of one source
  // that is an accessor of the row: a row positioned on its record
  // assembles by the direct copies alone (AssembleDirect).
  bool Direct = false;

  bool Current(const TZelColumnDefs* AColumns, const TZelAccessorSet* AAccessors) const {
    if (AColumns != Columns || AColumns->LayoutStamp() != ColumnsStamp || AAccessors != Accessors) return false;
    for (const Source& source : Sources)
      if (AAccessors->GetAccessor(source.RltnIdx) != source.Accessor || source.Accessor->Relation() != source.Relation ||
          source.Relation->ColumnDefs().LayoutStamp() != source.Stamp)
        return false;
    return true;
  }
};

TZelResultSet::AssemblyPlan& TZelResultSet::Assembly() {
  if (FAssembly && FAssembly->Current(FColumnDefs.get(), FAccessors.get())) return *FAssembly;
  auto plan = std::make_unique<AssemblyPlan>();
  plan->Columns = FColumnDefs.get();
  plan->ColumnsStamp = FColumnDefs->LayoutStamp();
  plan->Accessors = FAccessors.get();
  // Without accessors no data column has a source.
  const int32_t size = GetRecordSize();
  // Bytes some step writes whole.
  std::vector<bool> covered(size_t(std::max(size, 0)), false);
  std::vector<TZelRltnIdx> sourceIdx;
  for (int16_t no = 1; no <= FColumnDefs->Count(); ++no) {
    const TZelColumnDef* def = FColumnDefs->GetColumnDef(no - 1);
    TZelColumnOrigin& origin = *FColumnOrigins[size_t(no - 1)];
    AssemblyPlan::Step step{AssemblyPlan::Copy::Typed, false, false, no, -1, 0, def, nullptr, &origin};
    if (origin.Kind == qckCalculated) {
      if (!origin.Calculation) continue;
      step.How = AssemblyPlan::Copy::Calculated;
      plan->Steps.push_back(step);
      continue;
    }
    if (origin.Kind != qckData) continue;
    TZelAccessor* accessor = def->BaseRltnIdx > 0 ? GetAccessor(def->BaseRltnIdx) : nullptr;
    if (!accessor) continue;
    TZelRelation* base = accessor->Relation();
    if (def->BaseFieldNo < 1 || def->BaseFieldNo > base->GetColumnCount()) continue;
    const auto found = std::find(sourceIdx.begin(), sourceIdx.end(), def->BaseRltnIdx);
    step.SourceNo = int32_t(found - sourceIdx.begin());
    if (found == sourceIdx.end()) {
      sourceIdx.push_back(def->BaseRltnIdx);
      const int32_t position = FAccessors->RltnPosFromRltnIdx(def->BaseRltnIdx);
      plan->Sources.push_back({def->BaseRltnIdx, accessor, base, base->ColumnDefs().LayoutStamp(),
                               position < FRowWidth && FAccessors->GetAccessorAt(position) == accessor ? position : -1});
    }
    const TZelColumnDef& baseDef = *base->GetColumnDef(def->BaseFieldNo);
    step.BaseDef = &baseDef;
    const int16_t baseType = base->GetDataType(def->BaseFieldNo);
    if (IsLongColumn(baseType)) {
      step.How = AssemblyPlan::Copy::Long;
      step.Bytes = std::min<int32_t>(baseDef.Size, def->Size);
      step.Covers = step.Bytes == def->Size;
    } else if (baseType == zel::ctRecordId && def->ColumnType() == zel::ctInteger) {
      step.How = AssemblyPlan::Copy::RecordIdAsInteger;
    } else if (IsTextReadInPlace(baseDef, *def)) {
      step.How = AssemblyPlan::Copy::TextInPlace;
      step.SameForm = SameFormCopyFits(*base, baseDef, *def, FTableLevel);
    } else if (const int32_t bytes = IntegerCopyBytes(baseDef, *def); bytes > 0) {
      step.How = AssemblyPlan::Copy::Integer;
      step.Bytes = bytes;
      step.StoredInteger = baseDef.DataType->AsIntegerType();
      step.IntegerIndicatorAt = zel::codec::IndicatorOffset(def->Position, def->Size, FTableLevel, def->HasNullByte());
      step.IntegerValueAt = zel::codec::ValueOffset(def->Position, FTableLevel, def->HasNullByte());
      step.Covers = zel::codec::ValueRoom(def->Size, def->HasNullByte()) == bytes;
    } else if (SameFormCopyFits(*base, baseDef, *def, FTableLevel)) {
      step.How = AssemblyPlan::Copy::SameForm;
      if (def->DataType->ColumnType() == zel::ctFloat) step.FloatNullAt = FloatNullFlagAt(*def->DataType);
    }
    if (step.Covers)
      for (int32_t i = def->Position; i < def->Position + def->Size && i < size; ++i) covered[size_t(i)] = true;
    plan->Steps.push_back(step);
  }
  for (int32_t i = 0; i < size;) {
    if (covered[size_t(i)]) {
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < size && !covered[size_t(end)]) ++end;
    plan->Clears.emplace_back(i, end - i);
    i = end;
  }
  plan->Valid.assign(plan->Sources.size(), -1);
  plan->Direct = plan->Sources.size() == 1 && plan->Sources[0].RowPosition >= 0 && !plan->Steps.empty() &&
                 std::all_of(plan->Steps.begin(), plan->Steps.end(), [](const AssemblyPlan::Step& S) {
                   return S.How == AssemblyPlan::Copy::Long || S.How == AssemblyPlan::Copy::Integer ||
                          S.How == AssemblyPlan::Copy::SameForm;
                 });
  FAssembly = std::move(plan);
  return *FAssembly;
}

int16_t TZelResultSet::AssembleRecord(void* Buffer, const int32_t* PositionedRow) {
  auto* out = static_cast<uint8_t*>(Buffer);
  // The kept plan's check inline: it is asked for every row.
  AssemblyPlan& plan =
      FAssembly && FAssembly->Current(FColumnDefs.get(), FAccessors.get()) ? *FAssembly : Assembly();
  if (plan.Direct && PositionedRow) {
    // GotoRow went to the row's record of the one source: it stands on a
    // stored record, and every step copies from it as the loop below would.
    const AssemblyPlan::Source& source = plan.Sources[0];
    TZelAccessor& accessor = *source.Accessor;
    const int32_t recordNo = accessor.RecordNo();
    if (recordNo > 0 && PositionedRow[source.RowPosition] == recordNo &&
        FAccessors->GetAccessorAt(source.RowPosition) == &accessor)
      return AssembleDirect(plan, accessor, out);
  }
  for (const auto& [at, length] : plan.Clears) std::memset(out + at, 0, size_t(length));
  std::fill(plan.Valid.begin(), plan.Valid.end(), int8_t(-1));
  int16_t result = 0;
  bool basesRead = false;
  FRowReadError = 0;
  // A row that ends early leaves no bytes of the row read before it.
  const auto clearFrom = [&](size_t StepNo) {
    for (size_t i = StepNo; i < plan.Steps.size(); ++i)
      if (plan.Steps[i].Covers) std::memset(out + plan.Steps[i].Def->Position, 0, size_t(plan.Steps[i].Def->Size));
  };
  for (size_t stepNo = 0; stepNo < plan.Steps.size(); ++stepNo) {
    const AssemblyPlan::Step& step = plan.Steps[stepNo];
    const TZelColumnDef& def = *step.Def;
    if (step.How == AssemblyPlan::Copy::Calculated) {
      TZelCalculation* calc = step.Origin->Calculation.get();
      if (!calc) continue;
      // A calculation reads the base records through reads that answer no
      // failure: one that cannot be read ends the row here, before it is
      // calculated on the bytes of the record read before.
      if (!basesRead) {
        if (const int16_t read = ReadBaseRecords(); read < 0) {
          clearFrom(stepNo);
          return FRowReadError = read;
        }
        basesRead = true;
      }
      const TZelDataType* type = calc->ResultType() ? calc->ResultType() : def.DataType;
      zel::TZelValueGuard value(type);
      try {
        calc->Calculate(value.Value);
      } catch (const EZelEngine& E) {
        result = FServices->SetLastError(E);
        type->SetNull(value.Value);
      }
      SetValue(out, step.No, value.Value, type);
      continue;
    }
    const AssemblyPlan::Source& source = plan.Sources[size_t(step.SourceNo)];
    TZelAccessor& accessor = *source.Accessor;
    int8_t& isValid = plan.Valid[size_t(step.SourceNo)];
    // The plan accepted the record (its ranges and conditions); what is
    // left to ask is whether it stands on a stored record. GotoRow has
    // asked already for the records it went to.
    if (isValid < 0) {
      const int32_t recordNo = accessor.RecordNo();
      const bool asked = PositionedRow && source.RowPosition >= 0 && recordNo > 0 &&
                         PositionedRow[source.RowPosition] == recordNo &&
                         FAccessors->GetAccessorAt(source.RowPosition) == &accessor;
      isValid = asked || (recordNo > 0 && source.Relation->IsRecordNo(recordNo)) ? 1 : 0;
    }
    if (!isValid) {
      if (step.Covers) std::memset(out + def.Position, 0, size_t(def.Size));
      continue;
    }
    // A base record that cannot be read ends the row with its read error:
    // its buffer holds the bytes of another record.
    if (const int16_t read = ReadRowImage(accessor); read < 0) {
      clearFrom(stepNo);
      return FRowReadError = read;
    }
    const uint8_t* from = accessor.RecordPtr();
    const TZelColumnDef& baseDef = *step.BaseDef;
    switch (step.How) {
      case AssemblyPlan::Copy::Long:
        // The stored reference with its null flag, as the base holds it.
        std::memcpy(out + def.Position, from + baseDef.Position, size_t(step.Bytes));
        break;
      case AssemblyPlan::Copy::RecordIdAsInteger: {
        int32_t id = 0;
        const bool present = source.Relation->GetInt32(from, def.BaseFieldNo, id);
        SetInt32(out, step.No, id, !present);
        break;
      }
      case AssemblyPlan::Copy::Integer:
        CopyIntegerColumn(baseDef, step.StoredInteger, from, step.IntegerIndicatorAt, step.IntegerValueAt, step.Bytes,
                          out);
        break;
      case AssemblyPlan::Copy::TextInPlace:
        if (!step.SameForm || !CopySameFormColumn(baseDef, from, def, FTableLevel, out, step.FloatNullAt)) {
          TZelDataValue stored;
          TZelDataType::InitValue(stored);
          def.DataType->SetReference(stored, const_cast<uint8_t*>(from + baseDef.Position));
          SetValue(out, step.No, stored, def.DataType);
        }
        break;
      case AssemblyPlan::Copy::SameForm:
        if (CopySameFormColumn(baseDef, from, def, FTableLevel, out, step.FloatNullAt)) break;
        [[fallthrough]];
      default: {
        zel::TZelValueGuard value(def.DataType);
        if (accessor.GetValue(def.BaseFieldNo, value.Value, def.DataType) >= 0)
          SetValue(out, step.No, value.Value, def.DataType);
        break;
      }
    }
  }
  return result;
}

int16_t TZelResultSet::AssembleDirect(const AssemblyPlan& Plan, TZelAccessor& Accessor, uint8_t* Out) {
  for (const auto& [at, length] : Plan.Clears) std::memset(Out + at, 0, size_t(length));
  FRowReadError = 0;
  // A base record that cannot be read ends the row with its read error,
  // no column of it written.
  if (const int16_t read = ReadRowImage(Accessor); read < 0) {
    for (const AssemblyPlan::Step& step : Plan.Steps)
      if (step.Covers) std::memset(Out + step.Def->Position, 0, size_t(step.Def->Size));
    return FRowReadError = read;
  }
  const uint8_t* from = Accessor.RecordPtr();
  for (const AssemblyPlan::Step& step : Plan.Steps) {
    const TZelColumnDef& def = *step.Def;
    const TZelColumnDef& baseDef = *step.BaseDef;
    switch (step.How) {
      case AssemblyPlan::Copy::Long:
        std::memcpy(Out + def.Position, from + baseDef.Position, size_t(step.Bytes));
        break;
      case AssemblyPlan::Copy::Integer:
        CopyIntegerColumn(baseDef, step.StoredInteger, from, step.IntegerIndicatorAt, step.IntegerValueAt, step.Bytes,
                          Out);
        break;
      default: {
        // A same-form copy, or the typed one where the field reads otherwise,
        // as AssembleRecord makes them.
        if (CopySameFormColumn(baseDef, from, def, FTableLevel, Out, step.FloatNullAt)) break;
        zel::TZelValueGuard value(def.DataType);
        if (Accessor.GetValue(def.BaseFieldNo, value.Value, def.DataType) >= 0)
          SetValue(Out, step.No, value.Value, def.DataType);
        break;
      }
    }
  }
  return 0;
}

int16_t TZelResultSet::ReadBaseRecords() {
  if (FRowReadError < 0) return FRowReadError;
  if (!FAccessors) return 0;
  for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor || accessor->RecordNo() <= 0 || !accessor->Relation()->IsRecordNo(accessor->RecordNo())) continue;
    if (const int16_t read = ReadRowImage(*accessor); read < 0) return read;
  }
  return 0;
}

int16_t TZelResultSet::PositionOnRow(int32_t RowNo) {
  FRowReadError = 0;
  const int32_t* row = Row(RowNo);
  if (!row) return FRowReadError = -zel::err::kRecordNotFound;
  try {
    if (const int16_t r = GotoRow(row); r < 0) return FRowReadError = r;
  } catch (const EZelEngine& E) {
    return FRowReadError = FServices->SetLastError(E);
  }
  return FRowReadError = ReadBaseRecords();
}

// The accessor's own read failed with Read: a result set's row whose base
// records could all be read failed only in a calculation.
int16_t RowImageFailed(TZelAccessor& Accessor, int16_t Read) {
  auto* rows = dynamic_cast<TZelResultSet*>(Accessor.Relation());
  return rows ? rows->ReadBaseRecords() : Read;
}

// Called only from the handler of the accessor's raised read.
uint8_t* RowImageAfterRaise(TZelAccessor& Accessor) {
  auto* rows = dynamic_cast<TZelResultSet*>(Accessor.Relation());
  if (!rows) {
    // The failed read recorded (and logged) its error: raised as recorded,
    // so that no handler records it again.
    if (Accessor.Services()->LastErrorCode() > 0) CheckResult(-1);
    throw;
  }
  CheckResult(rows->ReadBaseRecords());
  return Accessor.RecordPtr();
}

int16_t TZelResultSet::GotoRow(const int32_t* Row) {
  for (int i = 0; i < FRowWidth; ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor) continue;
    if (Row[i] > 0) {
      const int16_t r = accessor->GotoRecord(Row[i]);
      if (r < 0) return r;
    } else {
      accessor->ToBoT();
    }
  }
  return 0;
}

void TZelResultSet::ReadBaseRecordsAhead(int32_t RowNo, const int32_t* Row) {
  for (int i = 0; i < FRowWidth && FRowsAhead > 0; ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor || Row[i] <= 0 || accessor->HasRecordAhead(Row[i]) || !accessor->MayReadRecordsAhead()) continue;
    const int32_t last = std::min<int32_t>(GetRecordCount(), RowNo + FRowsAhead - 1);
    // No more than the accessor reads at once: the rest would be named
    // for nothing. The list has room for them all before it is filled, so
    // that each name costs a store rather than a growing push.
    const size_t most = std::min(size_t(accessor->RecordsAheadRoom()), size_t(std::max(last - RowNo + 1, 0)));
    if (FAheadRecNos.size() < most) FAheadRecNos.resize(most);
    int32_t* const names = FAheadRecNos.data();
    size_t count = 0;
    for (int32_t r = RowNo; r <= last && count < most; ++r) {
      // A row on the record of the row before goes nowhere (GotoRecord
      // stays): its record is not taken again.
      const int32_t recNo = FRows[size_t(r - 1)][i];
      if (recNo > 0 && (count == 0 || names[count - 1] != recNo)) names[count++] = recNo;
    }
    // One record (the last row, a single-row result) is read as well by
    // the row's own read.
    if (count < 2) continue;
    FRowsAhead = accessor->ReadRecordsAhead(names, int32_t(count)) ? std::min(FRowsAhead * 2, kMaxRowsAhead) : 0;
  }
}

int16_t TZelResultSet::ReadRecord(int32_t RecNo, void* RecBuffer) {
  FRowReadError = 0;
  const int32_t* row = Row(RecNo);
  if (!row) return FRowReadError = -zel::err::kRecordNotFound;
  try {
    // Only a reader going through the rows in their order reads ahead (a
    // key search probing here and there would read for nothing); a jump
    // starts small again.
    const bool inOrder = RecNo == FLastRowRead + 1;
    if (!inOrder) FRowsAhead = kFirstRowsAhead;
    FLastRowRead = RecNo;
    const bool readAhead = inOrder && FRowsAhead > 0 && FAccessors;
    // A row of one record whose columns all copy from it (a direct plan,
    // still current): the one accessor goes to the record and the copies
    // follow, as GotoRow and AssembleRecord would do them, without their
    // loop over the row and the plan's second look at the accessor. The
    // read ahead's first question, whether the record is read ahead
    // already, is asked here: it is, at nearly every row. A record the
    // accessor did not reach is assembled the general way.
    bool positioned = false;
    if (FRowWidth == 1 && row[0] > 0 && FAssembly && FAssembly->Direct && FAssembly->Sources[0].RowPosition == 0 &&
        FAssembly->Current(FColumnDefs.get(), FAccessors.get())) {
      TZelAccessor* const accessor = FAssembly->Sources[0].Accessor;
      if (FAccessors->GetAccessorAt(0) == accessor) {
        if (readAhead && !accessor->HasRecordAhead(row[0])) ReadBaseRecordsAhead(RecNo, row);
        if (const int16_t r = accessor->GotoRecord(row[0]); r < 0) return FRowReadError = r;
        if (accessor->RecordNo() == row[0]) return AssembleDirect(*FAssembly, *accessor, static_cast<uint8_t*>(RecBuffer));
        positioned = true;
      }
    }
    if (!positioned) {
      if (readAhead) ReadBaseRecordsAhead(RecNo, row);
      if (const int16_t r = GotoRow(row); r < 0) return FRowReadError = r;
    }
    const int16_t assembled = AssembleRecord(RecBuffer, row);
    return assembled < 0 && FRowReadError == 0 && FCalculationFailuresRead ? int16_t(0) : assembled;
  } catch (const EZelEngine& E) {
    return FRowReadError = FServices->SetLastError(E);
  }
}

int16_t TZelResultSet::InitRecord(void* RecBuffer, bool Preset) {
  FRowReadError = 0;
  if (!FAccessors) return AssembleRecord(RecBuffer);
  try {
    // Only the relation the result writes begins a record of its own (and
    // draws its id); the others' ids would never be stored, nor given back.
    TZelAccessor* primary = FAccessors->PrimaryAccessor();
    for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i)
      if (TZelAccessor* accessor = FAccessors->GetAccessorAt(i)) {
        const int16_t r = accessor->InitRecord(Preset && accessor == primary);
        if (r < 0) return r;
      }
    if (Preset) FDrawnRecordId = PrimaryRecordId();
    const int16_t assembled = AssembleRecord(RecBuffer);
    // The new record stands on no stored record, so its assembly shows no
    // id: the drawn one goes into the columns that show the primary's id.
    if (Preset && FDrawnRecordId > 0) ShowDrawnRecordId(RecBuffer);
    return assembled;
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

// ---- columns ------------------------------------------------------------------------------------

int16_t TZelResultSet::FindColumn(std::u16string_view S, bool CaseSensitive) {
  if (!S.empty() && S.front() == u'$') S.remove_prefix(1);
  if (!S.empty() && std::all_of(S.begin(), S.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    if (S.size() > 5) return -kNoColumn;
    const int n = std::stoi(os::StringToUtf8(String(S)));
    return n >= 1 && n <= GetColumnCount() ? int16_t(n) : int16_t(-kNoColumn);
  }
  auto same = [CaseSensitive](std::u16string_view A, std::u16string_view B) {
    return CaseSensitive ? A == B : CompareTextCollated(A, B) == 0;
  };
  const size_t dot = S.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    const String table(S.substr(0, dot));
    const std::u16string_view column = S.substr(dot + 1);
    for (int16_t no = 1; no <= GetColumnCount(); ++no) {
      TZelRelation* base = BaseRelationOf(no);
      // Older callers name the table with ".dat"; the standard name covers
      // both that and the current extension.
      if (base && CompareTextCollated(CalcStdTableName(table), CalcStdTableName(base->GetFullName())) == 0 &&
          same(GetFieldName(no), column))
        return no;
    }
    return -kNoColumn;
  }
  for (int16_t no = 1; no <= GetColumnCount(); ++no)
    if (same(GetFieldName(no), S)) return no;
  return -kNoColumn;
}

int16_t TZelResultSet::GetBaseField(int16_t AFieldNo, String& TableName, String& ColumnName) {
  TableName.clear();
  ColumnName.clear();
  TZelRelation* base = BaseRelationOf(AFieldNo);
  if (!base) return ColumnOrNull(AFieldNo) ? 0 : -kNoColumn;
  return base->GetBaseField(GetColumnDef(AFieldNo)->BaseFieldNo, TableName, ColumnName);
}

String TZelResultSet::GetPhysicalColumnName(int16_t AFieldNo) {
  TZelColumnDef* def = ColumnOrNull(AFieldNo);
  if (!def || FColumnOrigins[size_t(AFieldNo - 1)]->Kind != qckData) return String();
  TZelRelation* base = BaseRelationOf(AFieldNo);
  if (!base || def->BaseFieldNo < 1 || def->BaseFieldNo > base->GetColumnCount()) return def->Name;
  return base->GetName() + u"." + base->GetFieldName(def->BaseFieldNo);
}

// ---- memo and blob forwards ----------------------------------------------------------------------

#define ZEL_FORWARD_LONG(Call, Missing)                          \
  TZelRelation* base = BaseRelationOf(FieldNo);                  \
  if (!base) return Missing;                                     \
  const int16_t baseNo = GetColumnDef(FieldNo)->BaseFieldNo;     \
  return base->Call;

int32_t TZelResultSet::GetBlobLength(int16_t FieldNo, int32_t BlockIdx) {
  ZEL_FORWARD_LONG(GetBlobLength(baseNo, BlockIdx), -kNoColumn)
}
int32_t TZelResultSet::GetMemoLength(int16_t FieldNo, int32_t BlockIdx) {
  ZEL_FORWARD_LONG(GetMemoLength(baseNo, BlockIdx), -kNoColumn)
}
int16_t TZelResultSet::ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen, bool SupressCrLf,
                                      AnsiString& MemoStr) {
  ZEL_FORWARD_LONG(ReadMemoString(baseNo, BlockIdx, MaxLen, SupressCrLf, MemoStr), -kNoColumn)
}
int16_t TZelResultSet::GetBlobType(int16_t FieldNo, int32_t BlockIdx) {
  ZEL_FORWARD_LONG(GetBlobType(baseNo, BlockIdx), -kNoColumn)
}
int16_t TZelResultSet::ReadBlobData(int16_t FieldNo, int32_t BlockIdx, AnsiString& BlobData) {
  ZEL_FORWARD_LONG(ReadBlobData(baseNo, BlockIdx, BlobData), -kNoColumn)
}
int16_t TZelResultSet::ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx, String& BlobData) {
  ZEL_FORWARD_LONG(ReadBlobDataWide(baseNo, BlockIdx, BlobData), -kNoColumn)
}
String TZelResultSet::GetBlobBaseDir(int16_t FieldNo) { ZEL_FORWARD_LONG(GetBlobBaseDir(baseNo), String()) }

#undef ZEL_FORWARD_LONG

#define ZEL_FORWARD_WRITE(Call)                                                   \
  TZelRelation* primary = GetPrimaryBaseRelation();                               \
  TZelColumnDef* def = ColumnOrNull(FieldNo);                                     \
  if (!primary || !def) return -kNoColumn;                             \
  const int32_t baseNo = def->BaseFieldNo;                                        \
  return primary->Call;

int16_t TZelResultSet::WriteMemoString(void* ARecordPtr, int32_t FieldNo, const AnsiString& MemoStr) {
  ZEL_FORWARD_WRITE(WriteMemoString(ARecordPtr, baseNo, MemoStr))
}
int16_t TZelResultSet::WriteBlobData(void* ARecordPtr, int32_t FieldNo, const AnsiString& BlobData) {
  ZEL_FORWARD_WRITE(WriteBlobData(ARecordPtr, baseNo, BlobData))
}
int16_t TZelResultSet::WriteBlobDataWide(void* ARecordPtr, int32_t FieldNo, const String& BlobData) {
  ZEL_FORWARD_WRITE(WriteBlobDataWide(ARecordPtr, baseNo, BlobData))
}

#undef ZEL_FORWARD_WRITE

// ---- forwards to the primary base relation ----------------------------------------------------------

int32_t TZelResultSet::GetConstraintCount() {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return primary ? primary->GetConstraintCount() : 0;
}
TZelCheckDef* TZelResultSet::GetConstraint(int32_t Index) {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return primary ? primary->GetConstraint(Index) : nullptr;
}
int16_t TZelResultSet::Flush(bool NewFileSize) {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return primary ? primary->Flush(NewFileSize) : 0;
}
int32_t TZelResultSet::PrimaryRecordId() {
  TZelAccessor* primary = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  int32_t id = 0;
  if (primary && primary->Relation()->HasRecordId()) primary->Relation()->GetRecordId(primary->RecordPtr(), id);
  return std::max(id, 0);
}

void TZelResultSet::ShowDrawnRecordId(void* RecBuffer) {
  TZelAccessor* primary = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  if (!primary) return;
  const int16_t baseNo = primary->Relation()->RecordIdFieldNo();
  for (int16_t no = 1; no <= GetColumnCount(); ++no) {
    const TZelColumnDef* def = GetColumnDef(no);
    if (FColumnOrigins[size_t(no - 1)]->Kind == qckData && def->BaseRltnIdx == primary->RltnIdx() &&
        def->BaseFieldNo == baseNo && (def->ColumnType() == zel::ctRecordId || def->ColumnType() == zel::ctInteger))
      SetInt32(RecBuffer, no, FDrawnRecordId, false);
  }
}

int16_t TZelResultSet::CancelAutoNum(int32_t RecordId) {
  // Only the id drawn for the record still pending goes back: an id already
  // stored (a cancel after the post, a caller's own value) must never be
  // handed out again.
  if (RecordId <= 0 || RecordId != FDrawnRecordId) return 0;
  FDrawnRecordId = 0;
  TZelRelation* primary = GetPrimaryBaseRelation();
  return primary ? primary->CancelAutoNum(RecordId) : 0;
}
int16_t TZelResultSet::BerechneFormeln(void* ARecordPtr, const TZelCalculationPurposes& Purposes) {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return primary ? primary->BerechneFormeln(ARecordPtr, Purposes) : 0;
}

// ---- locks --------------------------------------------------------------------------------------------

int16_t TZelResultSet::BeginRead(bool) { return FReadLocksHeld ? 0 : FCatalog->WaitReadFiles(FReadLockRelations); }
int16_t TZelResultSet::EndRead() { return FReadLocksHeld ? 0 : FCatalog->EndReadFiles(FReadLockRelations); }

#define ZEL_FORWARD_PRIMARY(Call)                            \
  TZelRelation* primary = GetPrimaryBaseRelation();          \
  if (!primary) return -zel::err::kNotSupported;             \
  return primary->Call;

int16_t TZelResultSet::BeginUpgrade(bool Wait) { ZEL_FORWARD_PRIMARY(BeginUpgrade(Wait)) }
int16_t TZelResultSet::BeginWrite(bool Wait) { ZEL_FORWARD_PRIMARY(BeginWrite(Wait)) }
int16_t TZelResultSet::BeginExclusive() { ZEL_FORWARD_PRIMARY(BeginExclusive()) }
int16_t TZelResultSet::EndUpgrade() { ZEL_FORWARD_PRIMARY(EndUpgrade()) }
int16_t TZelResultSet::EndWrite() { ZEL_FORWARD_PRIMARY(EndWrite()) }
int16_t TZelResultSet::EndExclusive() { ZEL_FORWARD_PRIMARY(EndExclusive()) }

int16_t TZelResultSet::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  const int32_t recNo = BaseRecordNo(RecordNo);
  if (recNo <= 0) return -zel::err::kRecordNotFound;
  ZEL_FORWARD_PRIMARY(CheckEdit(recNo, ExcludedAccessor))
}
int16_t TZelResultSet::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  const int32_t from = BaseRecordNo(RecNoFrom), to = BaseRecordNo(RecNoTo);
  if (from <= 0 || to <= 0) return -zel::err::kRecordNotFound;
  ZEL_FORWARD_PRIMARY(SwitchEdit(from, to))
}
int16_t TZelResultSet::EndEdit(int32_t RecordNo) {
  const int32_t recNo = BaseRecordNo(RecordNo);
  if (recNo <= 0) return -zel::err::kRecordNotFound;
  ZEL_FORWARD_PRIMARY(EndEdit(recNo))
}

#undef ZEL_FORWARD_PRIMARY

int32_t TZelResultSet::CountReadLocks() {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return FRowWidth == 1 && primary ? primary->CountReadLocks() : 0;
}
int32_t TZelResultSet::CountWriteLocks() {
  TZelRelation* primary = GetPrimaryBaseRelation();
  return FRowWidth == 1 && primary ? primary->CountWriteLocks() : 0;
}

int16_t TZelResultSet::CheckUpdate() {
  if (!FAccessors) return 0;
  int16_t result = 0;
  for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i) {
    TZelAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (!accessor) continue;
    const int16_t r = accessor->Relation()->CheckUpdate();
    if (r < 0) return r;
    if (r > 0) result = 1;
  }
  return result;
}

// ---- indexes ------------------------------------------------------------------------------------------

int16_t TZelResultSet::InitIndex(const String&, TZelSortDef*) {
  return FServices->SetLastError(zel::err::kNotSupported, {FStdName, String(u"Index")});
}

int16_t TZelResultSet::NewIndex(const String&, TZelSortDef*, int32_t, zel::ProgressCallback) {
  return FServices->SetLastError(zel::err::kNotSupported, {FStdName, String(u"Index")});
}

TZelIndexFile* TZelResultSet::GetIndexFile(TZelIndexNo) { throw EIntError(u"Index number out of range"); }

// ---- row steps ------------------------------------------------------------------------------------------

int32_t TZelResultSet::GetNextRecordNo(int32_t RecNo) {
  return RecNo >= 0 && RecNo < GetRecordCount() ? RecNo + 1 : -zel::err::kRecordNotFound;
}

int32_t TZelResultSet::GetPrevRecordNo(int32_t RecNo) {
  return RecNo > 1 && RecNo <= GetRecordCount() + 1 ? RecNo - 1 : -zel::err::kRecordNotFound;
}
