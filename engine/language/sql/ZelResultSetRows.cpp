// The result set's sort order and key search, its writes and the row
// maintenance that keeps rows on their records.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelStatementBudget.h"
#include "engine/storage/catalog/ZelCatalog.h"

namespace {

// Strips spaces and tabs from both ends; an item of blanks alone becomes the empty string.
String Trimmed(std::u16string_view S) {
  while (!S.empty() && (S.front() == u' ' || S.front() == u'\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == u' ' || S.back() == u'\t')) S.remove_suffix(1);
  return String(S);
}

// One to five ASCII digits only, so std::stoi on the item cannot overflow: the largest is 99999.
bool IsNumber(std::u16string_view S) {
  return !S.empty() && S.size() <= 5 &&
         std::all_of(S.begin(), S.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

// ---- sort order ---------------------------------------------------------------------------------------

int16_t TZelResultSet::SetSortOrder(const String& SortOrder) {
  // A fresh definition on every call: an empty or blank order leaves no levels, which FindIndex
  // takes as having no sort order yet.
  FIndexDef = std::make_unique<TZelSortDef>(FName);
  int16_t result = 0;
  std::u16string_view rest = SortOrder;
  const bool empty = Trimmed(rest).empty();
  // The loop only ends by break: at the last item, at an unknown name or at the level limit.
  while (!empty) {
    const size_t comma = rest.find(u',');
    // Without a comma, substr(0, npos) takes the whole rest as the last item.
    String item = Trimmed(rest.substr(0, comma));
    bool descending = false;
    if (!item.empty() && item.front() == u'-') {
      descending = true;
      item.erase(0, 1);
    }
    if (!item.empty() && item.front() == u'$') item.erase(0, 1);
    if (item.size() >= 2 && item.front() == u'{' && item.back() == u'}') item = item.substr(1, item.size() - 2);

    int16_t found = 0;
    // Each column is tried first by its own name, then by its base column's name; the
    // lowest-numbered column that matches wins.
    for (int16_t no = 1; no <= GetColumnCount() && !found; ++no) {
      if (CompareTextCollated(GetFieldName(no), item) == 0) found = no;
      TZelRelation* base = BaseRelationOf(no);
      const int16_t baseNo = GetColumnDef(no)->BaseFieldNo;
      if (!found && base && baseNo >= 1 && baseNo <= base->GetColumnCount() &&
          CompareTextCollated(base->GetFieldName(baseNo), item) == 0)
        found = no;
    }
    // A qualified name splits at its last dot: the result's own name (or FStdName) before it looks
    // the column up here; any other table part is resolved through the catalog among the
    // accessors' relations and mapped to the data column that shows that base column.
    const size_t dot = item.rfind(u'.');
    if (!found && dot != String::npos) {
      const String table = item.substr(0, dot);
      if (CompareTextCollated(table, FName) == 0 || CompareTextCollated(table, FStdName) == 0) {
        const int16_t no = FindColumn(std::u16string_view(item).substr(dot + 1), false);
        if (no > 0) found = no;
      } else if (FAccessors) {
        int16_t fieldNo = 0;
        TZelRltnIdx rltnIdx = 0;
        if (FCatalog->FindField(item, FAccessors->RltnIdxSet(), false, fieldNo, rltnIdx))
          for (int16_t no = 1; no <= GetColumnCount() && !found; ++no) {
            const TZelColumnDef* def = GetColumnDef(no);
            if (FColumnOrigins[size_t(no - 1)]->Kind == qckData && def->BaseRltnIdx == rltnIdx &&
                def->BaseFieldNo == fieldNo)
              found = no;
          }
      }
    }
    // Numbers come last, so a column whose name is digits matches by name first.
    if (!found && IsNumber(item)) {
      const int n = std::stoi(os::StringToUtf8(item));
      if (n >= 1 && n <= GetColumnCount()) found = int16_t(n);
    }
    if (!found) {
      result = FServices->SetLastError(zel::err::kUnknownIdentifier, {item});
      break;
    }
    // Levels beyond kMaxLevels are dropped without an error: the answer stays 0.
    if (FIndexDef->LevelCount >= TZelSortDef::kMaxLevels) break;
    const TZelColumnDef* def = GetColumnDef(found);
    FIndexDef->AddLevel(found, uint8_t(def->ColumnType()), def->Size, descending);
    if (comma == std::u16string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // The work buffers are rebuilt at the new key size on their next request (ResizeWorkInfos).
  FIndexWorkInfos.clear();
  FIndexDef->SetSize(CalcIndexInfoSize(*FIndexDef, FTableLevel));
  return result;
}

TZelSortNo TZelResultSet::FindIndex(const TZelSortDef& IndexDef, TZelIndexFindOptions Options, bool& Reverse) {
  Reverse = false;
  // No sort order yet: the asked definition is copied aside, and it is adopted and recalculated
  // only when every level names a result column, so a refusal leaves the current definition as it
  // was.
  if (FIndexDef->LevelCount == 0 && !FIndexDef->IsCalculated) {
    if (IndexDef.IsCalculated) return -1;
    auto copy = std::make_unique<TZelSortDef>(FName);
    for (int i = 0; i < IndexDef.LevelCount; ++i) {
      const TZelSortLevel& level = IndexDef.Items[size_t(i)];
      if (level.ColumnNo < 1 || level.ColumnNo > GetColumnCount()) return -1;
      copy->AddLevel(level.ColumnNo, level.ColumnType, level.Size, level.Descending);
    }
    copy->SetSize(CalcIndexInfoSize(*copy, FTableLevel));
    FIndexDef = std::move(copy);
    FIndexWorkInfos.clear();
    const int16_t r = Recalc();
    // A failed Recalc answers -1; otherwise TZelAccessor::kRecordNoAccess.
    return r < 0 ? TZelSortNo(-1) : TZelSortNo(TZelAccessor::kRecordNoAccess);
  }
  return IndexDef.Covers(*FIndexDef, !Options.Contains(tifoNoReverse), Reverse) ? TZelSortNo(100) : TZelSortNo(-1);
}

void TZelResultSet::ResizeWorkInfos() {
  // Buffers are at least 8 bytes, so a key size of 3 still gets 8-byte buffers.
  const size_t size = size_t(std::max<int32_t>(FIndexDef->Size(), 8));
  // Left as they are while count and size match, so pointers handed out by GetIndexWorkInfo stay
  // valid until the key size changes.
  if (FIndexWorkInfos.size() == size_t(kWorkInfoCount) && FIndexWorkInfos[0].size() == size) return;
  FIndexWorkInfos.assign(size_t(kWorkInfoCount), std::vector<uint8_t>(size, 0));
}

TZelLongIndexInfo* TZelResultSet::GetIndexWorkInfo(TZelSortNo, int WorkInfoIndex) {
  if (WorkInfoIndex < 0 || WorkInfoIndex >= kWorkInfoCount) return nullptr;
  ResizeWorkInfos();
  return reinterpret_cast<TZelLongIndexInfo*>(FIndexWorkInfos[size_t(WorkInfoIndex)].data());
}

int16_t TZelResultSet::KeepSearchKeys(size_t KeySize) {
  const size_t n = FRows.size();
  // Each key starts aligned as a key buffer.
  KeySize = SearchKeyStride(KeySize);
  FSearchKeys.assign(n * KeySize, 0);
  uint8_t* record = EnsureRecBuffer();
  for (size_t m = 0; m < n; ++m) {
    if (const int16_t read = ReadRowForKey(int32_t(m + 1), record); read < 0) {
      DropSearchKeys();
      return read;
    }
    // Kept keys are calculated with record number 0; FindSortInfo computes the found key again
    // from its row.
    CalcIndexInfo(record, *FIndexDef, 0, *reinterpret_cast<TZelLongIndexInfo*>(FSearchKeys.data() + m * KeySize));
  }
  return 0;
}

int16_t TZelResultSet::FindSortInfo(TZelSortNo, const TZelLongIndexInfo& SearchInfo, TZelLongIndexInfo& FoundInfo) {
  const int32_t n = GetRecordCount();
  // Without rows or without sort levels nothing is searched and FoundInfo is left untouched.
  if (n == 0 || FIndexDef->LevelCount == 0) return 0;
  const size_t size = size_t(std::max<int32_t>(FIndexDef->Size(), 8));
  std::vector<uint8_t> key(size, 0);
  auto& info = *reinterpret_cast<TZelLongIndexInfo*>(key.data());
  uint8_t* record = EnsureRecBuffer();
  if (FKeepsSearchKeys && FSearchKeys.empty()) {
    // steps is the search depth, at least 1: for 1000 rows it is 10, and the sum passes the row
    // count at the 101st search (1010 > 1000), which then keeps the keys.
    int32_t steps = 1;
    while ((int32_t(1) << steps) < n && steps < 31) ++steps;
    FRowsSearched += steps;
    // Kept once the searches read as many rows as keeping them reads.
    if (FRowsSearched > n)
      if (const int16_t kept = KeepSearchKeys(size); kept < 0) return kept;
  }
  // Positions count from 0: position m is row m + 1. The interval [lo, hi)
  // ends at the last row whose key is not after the search key.
  int32_t lo = 0, hi = n;
  bool unique = true;
  // Position lo is never compared, so when every row's key is after the search key lo stays 0 and
  // the first row is found. Example: keys 10, 20, 30, search 25: m=1 (20) moves lo to 1, m=2 (30)
  // moves hi to 2, so row 2 with key 20 is found and the answer is 1.
  while (lo + 1 < hi) {
    const int32_t m = lo + (hi - lo) / 2;
    const uint8_t* rowKey = key.data();
    if (!FSearchKeys.empty()) {
      rowKey = FSearchKeys.data() + size_t(m) * SearchKeyStride(size);
    } else {
      if (const int16_t read = ReadRowForKey(m + 1, record); read < 0) return read;
      // Zeroed before every key so that bytes the key leaves unused compare alike.
      std::fill(key.begin(), key.end(), 0);
      CalcIndexInfo(record, *FIndexDef, 0, info);
    }
    if (IndexLess(&SearchInfo, rowKey, *FIndexDef, 0, unique))
      hi = m;
    else
      lo = m;
  }
  // The found row is read again even with kept keys, so the record buffer holds it and FoundInfo
  // carries its row number lo + 1.
  if (const int16_t read = ReadRowForKey(lo + 1, record); read < 0) return read;
  std::fill(key.begin(), key.end(), 0);
  CalcIndexInfo(record, *FIndexDef, lo + 1, info);
  // Only the definition's key size is copied into FoundInfo, not the padded buffer.
  std::memcpy(FoundInfo.Bytes(), key.data(), size_t(FIndexDef->Size()));
  return IsSameIndexKey(FoundInfo, SearchInfo, *FIndexDef) ? 2 : 1;
}

// ---- writes --------------------------------------------------------------------------------------------

int16_t TZelResultSet::TransferToPrimary(const void* RecBuffer, const TZelBlobDataList& Blobs) {
  TZelAccessor* accessor = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  if (!accessor) return FServices->SetLastError(zel::err::kNotSupported, {FStdName});
  const TZelRltnIdx primary = accessor->RltnIdx();
  const auto* source = static_cast<const uint8_t*>(RecBuffer);
  for (int16_t no = 1; no <= GetColumnCount(); ++no) {
    const TZelColumnDef* def = GetColumnDef(no);
    // Only data columns showing the primary relation are written; a base column number outside
    // that relation is skipped.
    if (FColumnOrigins[size_t(no - 1)]->Kind != qckData || def->BaseRltnIdx != primary) continue;
    TZelRelation* base = accessor->Relation();
    if (def->BaseFieldNo < 1 || def->BaseFieldNo > base->GetColumnCount()) continue;
    const TZelColumnDef* baseDef = base->GetColumnDef(def->BaseFieldNo);
    // Memo, blob and wide-memo columns hold references: their bytes go straight into the
    // accessor's record, no more than the smaller of the two sizes.
    if (IsLongColumn(baseDef->ColumnType())) {
      std::memcpy(accessor->RecordPtr() + baseDef->Position, source + def->Position,
                  size_t(std::min<int32_t>(baseDef->Size, def->Size)));
      continue;
    }
    // Record-id columns are never written from the buffer: AppendRecord sets the id itself.
    if (baseDef->ColumnType() == zel::ctRecordId) continue;
    // The value is read in the result column's data type and SetValue converts it into the base
    // column.
    zel::TZelValueGuard value(def->DataType);
    GetValue(source, no, value.Value, def->DataType);
    const int16_t r = accessor->SetValue(def->BaseFieldNo, value.Value, def->DataType);
    if (r < 0) return r;
  }
  // Pending blobs reach only columns of the primary relation; the base column's type picks the
  // setter, and any other type is ignored.
  for (const TZelBlobData& blob : Blobs) {
    if (blob.FieldNo < 1 || blob.FieldNo > GetColumnCount()) continue;
    const TZelColumnDef* def = GetColumnDef(int16_t(blob.FieldNo));
    if (def->BaseRltnIdx != primary) continue;
    int16_t r = 0;
    switch (accessor->Relation()->GetDataType(def->BaseFieldNo)) {
      case zel::ctMemo: r = accessor->SetMemo(def->BaseFieldNo, blob.AnsiData); break;
      case zel::ctBlob: r = accessor->SetBlob(def->BaseFieldNo, blob.AnsiData); break;
      case zel::ctWideMemo: r = accessor->SetWideMemo(def->BaseFieldNo, blob.WideData); break;
      default: break;
    }
    if (r < 0) return r;
  }
  return 0;
}

void TZelResultSet::AppendRow(RowPtr Row) {
  // Kept search keys go whenever the rows change; the row index is extended only while it is
  // valid, otherwise EnsureRowIndex rebuilds it from all rows later.
  DropSearchKeys();
  if (FRowIndexValid) FRowIndex[Row[0]].push_back(Row);
  FRows.push_back(Row);
}

int32_t TZelResultSet::AppendRecord(const void* RecBuffer, const TZelBlobDataList& Blobs) {
  TZelAccessor* accessor = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  if (!accessor) return FServices->SetLastError(zel::err::kNotSupported, {FStdName});
  // The record takes the id drawn for it when it was begun, whatever the
  // buffer holds in a record-id column (the engine gives ids, not the
  // caller); a record added without one being drawn draws one now.
  TZelRelation* base = accessor->Relation();
  // The drawn id is taken and cleared first; after a failure FDrawnRecordId holds the id written
  // into the record, or 0 when the failure came before that.
  const int32_t drawn = FDrawnRecordId;
  FDrawnRecordId = 0;
  int32_t id = 0;
  try {
    int16_t r = accessor->InitRecord(false);
    if (r == 0) r = TransferToPrimary(RecBuffer, Blobs);
    if (r == 0 && base->HasRecordId()) {
      if (drawn > 0)
        base->SetRecordId(accessor->RecordPtr(), drawn);
      else
        r = base->SetAutoNum(accessor->RecordPtr());
      if (r == 0) base->GetRecordId(accessor->RecordPtr(), id);
    }
    if (r == 0) r = accessor->AppendRecord();
    if (r != 0) {
      accessor->Cancel();
      // Still the pending record's: a retried post takes it, a cancel gives it back.
      FDrawnRecordId = id;
      return r;
    }
    // Without the row list the record is still appended but no row is made; a row is one record
    // wide, its first entry the new record number.
    if (FUsingRowList) {
      RowPtr row = NewRow();
      row[0] = accessor->RecordNo();
      AppendRow(row);
    }
    // The row count: with the row list, the number of the row just appended at the end.
    return GetRecordCount();
  } catch (const EZelEngine& E) {
    accessor->Cancel();
    FDrawnRecordId = id;
    return FServices->SetLastError(E);
  }
}

template <class Step>
int16_t TZelResultSet::OnRowRecord(int32_t RowNo, Step S) {
  TZelAccessor* accessor = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  if (!accessor) return FServices->SetLastError(zel::err::kNotSupported, {FStdName});
  const int32_t recNo = BaseRecordNo(RowNo);
  // Rows outside the list (-19) and rows without a primary record (0 or less) answer
  // record-not-found without moving the accessor.
  if (recNo <= 0) return -zel::err::kRecordNotFound;
  try {
    const int16_t r = accessor->GotoRecord(recNo);
    return r != 0 ? r : S(*accessor, recNo);
  } catch (const EZelEngine& E) {
    return FServices->SetLastError(E);
  }
}

int16_t TZelResultSet::ReplaceRecord(const void* RecBuffer, const void*, const TZelBlobDataList& Blobs,
                                     int32_t RecNo) {
  // The original buffer is ignored: the row's primary record is refilled from RecBuffer and
  // written back to its own number.
  return OnRowRecord(RecNo, [&](TZelAccessor& Accessor, int32_t RecordNo) {
    const int16_t r = TransferToPrimary(RecBuffer, Blobs);
    return r != 0 ? r : Accessor.WriteTo(RecordNo);
  });
}

int16_t TZelResultSet::DeleteRecord(const void*, int32_t RecNo) {
  const int16_t r = OnRowRecord(RecNo, [](TZelAccessor& Accessor, int32_t) { return Accessor.DeleteRecord(); });
  if (r != 0) return r;
  NotifyRecordMoved(RecNo, 0);
  return 0;
}

// ---- row maintenance -------------------------------------------------------------------------------------

void TZelResultSet::EnsureRowIndex() {
  if (FRowIndexValid) return;
  FRowIndex.clear();
  for (RowPtr row : FRows) FRowIndex[row[0]].push_back(row);
  FRowIndexValid = true;
}

void TZelResultSet::OnBaseRecordDeleted(TZelAccessor* Sender, int32_t Deleted, int32_t Moved) {
  // Rows are indexed by their first entry, so only the first accessor's deletes change rows here.
  if (!FAccessors || FRowWidth == 0 || FRows.empty()) return;
  if (FAccessors->GetAccessorAt(0) != Sender) return;
  DropSearchKeys();
  EnsureRowIndex();
  auto gone = FRowIndex.find(Deleted);
  if (gone != FRowIndex.end()) {
    // All rows on the deleted record go at once (a join can hold several on one record); erase_if
    // keeps the others in order.
    const std::unordered_set<int32_t*> remove(gone->second.begin(), gone->second.end());
    FRowIndex.erase(gone);
    std::erase_if(FRows, [&](RowPtr Row) { return remove.count(Row) != 0; });
  }
  // A heap delete moves the last record into the gap: deleting 3 of 10 moves record 10 to 3, so
  // rows on 3 go and rows on 10 are renumbered 3. Moved equal to Deleted is the last record
  // itself, so nothing moves.
  if (Moved > 0 && Moved != Deleted) {
    auto moved = FRowIndex.find(Moved);
    if (moved != FRowIndex.end()) {
      std::vector<int32_t*> rows = std::move(moved->second);
      FRowIndex.erase(moved);
      for (int32_t* row : rows) row[0] = Deleted;
      auto& target = FRowIndex[Deleted];
      target.insert(target.end(), rows.begin(), rows.end());
    }
  }
}

void TZelResultSet::OnBaseRelationChanged() {
  if (FRowChecksPaused > 0 || !FAccessors || FRowWidth == 0 || FRows.empty()) return;
  TZelAccessor* first = FAccessors->GetAccessorAt(0);
  TZelRelation* base = first ? first->Relation() : nullptr;
  if (!base) return;
  // Rows with no first record (0 or less, an outer join) are never counted as gone.
  const auto gone = [&](RowPtr Row) { return Row[0] > 0 && !base->IsRecordNo(Row[0]); };
  // Scanned first, so the kept keys and the row index survive a change that removed none of the
  // rows' records.
  if (std::none_of(FRows.begin(), FRows.end(), gone)) return;
  DropSearchKeys();
  std::erase_if(FRows, gone);
  // Rows were removed without updating the index, so it is rebuilt on its next use.
  FRowIndexValid = false;
}

int32_t TZelResultSet::DeleteBaseRecords(TZelStatementBudget* Budget) {
  TZelAccessor* accessor = FAccessors ? FAccessors->PrimaryAccessor() : nullptr;
  if (!accessor) return FServices->SetLastError(zel::err::kNotSupported, {FStdName});
  // Detached so the deletes below do not run row maintenance for each record; the rows are freed
  // as a whole afterwards.
  AttachHandlers(false);
  std::vector<int32_t> records;
  records.reserve(FRows.size());
  for (RowPtr row : FRows)
    if (row[0] > 0) records.push_back(row[0]);
  const int32_t deleted = DeleteRecordsFromTop(*accessor, std::move(records), *FServices, Budget);
  FreeRows();
  AttachHandlers(true);
  // Listeners are told the relation is empty even after a partial delete, since the rows are freed
  // in every case.
  NotifyRelationEmptied();
  // A partial delete is a failure: the statement must see it to undo it.
  return deleted;
}

int32_t TZelResultSet::DeleteRecordsFromTop(TZelAccessor& Accessor, std::vector<int32_t> Records,
                                            TZelServices& Services, TZelStatementBudget* Budget) {
  // A record named twice goes once; the second delete would hit the record
  // moved in.
  std::sort(Records.begin(), Records.end());
  // Sorted ascending and walked from the end, each number once: deleting 3 and then 5 of 10 would
  // delete the record moved into 5 instead.
  Records.erase(std::unique(Records.begin(), Records.end()), Records.end());
  int32_t deleted = 0;
  try {
    for (auto it = Records.rbegin(); it != Records.rend(); ++it) {
      // The budget is polled before each record, so when it stops the statement, that record and
      // all below it stay undeleted.
      if (Budget) Budget->CountStep();
      int16_t r = Accessor.GotoRecord(*it);
      if (r == 0) r = Accessor.DeleteRecord();
      // A positive answer from going to or deleting the record is turned into record-not-found, so
      // every failure is negative.
      if (r != 0) return r < 0 ? r : -zel::err::kRecordNotFound;
      ++deleted;
    }
  } catch (const EZelEngine& E) {
    return Services.SetLastError(E);
  }
  return deleted;
}
