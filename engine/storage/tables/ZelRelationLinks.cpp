// Record ids, link columns and relation columns of a relation.
//
// A link column holds the record id of a record of its linked relation; a
// relation column holds nothing in the record and stands for pairs of
// record ids kept as records of its relation table. The catalog resolves the
// relations a column names into relation indexes of the session: a link's
// `LinkedRltnIdx` is its linked relation; a relation column's
// `LinkedRltnIdx` is its relation table (where pairs are appended) and its
// `RelatedRltnIdx` the related table (where ids are looked up and records
// appended).
//
// A text links only a record whose id-index key it matches exactly; any
// other text makes a new linked record with that key. Taking the record
// with the next key instead would link a record the text does not name.
#include <memory>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/catalog/ZelRelationList.h"

using namespace zel;

namespace {

// An index entry of the largest size on the heap (the key buffer is big).
std::unique_ptr<TZelLongIndexInfo> NewEntry() { return std::make_unique<TZelLongIndexInfo>(); }

TZelAdlColumnDef* AdlColumn(TZelRelation& Relation, int32_t ColumnNo) {
  if (ColumnNo < 1 || ColumnNo > Relation.GetColumnCount()) return nullptr;
  return dynamic_cast<TZelAdlColumnDef*>(Relation.GetColumnDef(ColumnNo));
}

// The relation of a relation index in the session; none when it is no
// valid relation there.
TZelRelation* SessionRelation(TZelServices* Services, TZelRltnIdx RltnIdx) {
  if (RltnIdx < 1 || !GetRelationList().IsValidRelation(Services->SessionHdl(), RltnIdx)) return nullptr;
  return GetRelationList().GetSessionRelation(Services->SessionHdl(), RltnIdx);
}

// The record id of the record whose id-index key is Text in Related: the
// record found with exactly that key, or a new record with that key (its
// id drawn by the relation). The id, or a negative code.
int32_t IdForText(TZelRelation& Related, const String& Text, bool Preset) {
  int16_t kind = 0;
  const int32_t found = Related.FindIdInfo(Text, kind);
  if (found < 0) return found;
  if (kind == 2) return found;
  uint8_t* buffer = Related.EnsureRecBuffer();
  if (const int16_t r = Related.InitRecord(buffer, Preset); r < 0) return r;
  auto key = NewEntry();
  if (const int16_t r = Related.StringToIndex(Related.IdIndexNo(), Text, 1, u',', *key); r < 0) return r;
  if (const int16_t r = Related.WriteIndexInfo(Related.IdIndexNo(), *key, buffer); r < 0) return r;
  if (!Preset)
    if (const int16_t r = Related.SetAutoNum(buffer); r < 0) return r;
  const int32_t appended = Related.AppendRecord(buffer, {});
  if (appended < 0) return appended;
  int32_t id = 0;
  Related.GetRecordId(buffer, id);
  return id;
}

}  // namespace

int32_t TZelRelation::ReadRecordId(int32_t RecordNo) {
  if (!HasRecordId()) return -err::kNoRecordIdColumn;
  if (const int16_t r = WaitRead(); r < 0) return r;
  const int16_t read = ReadRecord(RecordNo, EnsureRecBuffer());
  EndRead();
  if (read < 0) return read;
  int32_t id = 0;
  GetRecordId(FRecBuffer.get(), id);
  return id;
}

int32_t TZelRelation::FindIdInfo(const String& IdInfo, int16_t& MatchKind) {
  MatchKind = 0;
  if (FIdIndexNo < 0) return RecordError(err::kNoRecordIdColumn, {FStdName});
  auto key = NewEntry();
  if (StringToIndex(FIdIndexNo, IdInfo, 1, u',', *key) < 0) return RecordError(err::kRecordNotFound, {FStdName});
  const TZelSortDef& def = *GetIndexFile(FIdIndexNo)->IndexDef();
  auto found = NewEntry();
  CopyIndexInfo(*found, *key, def.Size());
  const int32_t r = GetIndexFile(FIdIndexNo)->Suche_Index(found.get());
  if (r == -1) return 0;  // an empty index
  if (r < 0) return r;
  if (r != 0) return 0;
  try {
    MatchKind = IsSameIndexKey(*key, *found, def) ? 2 : 1;
  } catch (const EZelEngine& e) {
    return FServices->SetLastError(e);
  }
  if (const int16_t read = ReadRecord(found->DateiVerweis, EnsureRecBuffer()); read < 0) return read;
  int32_t id = 0;
  GetRecordId(FRecBuffer.get(), id);
  return id;
}

int16_t TZelRelation::GetLinkInfo(int16_t FieldNo, int32_t RecordId, String& LinkInfo) {
  LinkInfo.clear();
  TZelAdlColumnDef* column = AdlColumn(*this, FieldNo);
  const int16_t type = column ? GetDataType(FieldNo) : int16_t(-1);
  if (type != ctLink && type != ctRelation)
    return RecordError(err::kWrongFieldType, {FieldNo >= 1 && FieldNo <= GetColumnCount() ? GetFieldName(FieldNo) : String()});
  // A relation column shows the related table's record.
  TZelRelation* linked =
      SessionRelation(FServices, type == ctLink ? column->LinkedRltnIdx : column->RelatedRltnIdx);
  if (!linked) return RecordError(err::kTableNotFound, {column->LinkedTable});
  if (!linked->HasRecordId()) return RecordError(err::kNoRecordIdColumn, {linked->StdName()});
  linked->DoGetLinkString(RecordId, LinkInfo);
  return 0;
}

int16_t TZelRelation::SetLinkFromText(void* Buffer, int32_t ColumnNo, const String& Str) {
  TZelAdlColumnDef* column = AdlColumn(*this, ColumnNo);
  if (!column) return RecordError(err::kWrongFieldType, {String()});
  TZelRelation* linked = SessionRelation(FServices, column->LinkedRltnIdx);
  if (!linked) return RecordError(err::kTableNotFound, {column->LinkedTable});
  if (Str.empty()) {
    SetLink(Buffer, int16_t(ColumnNo), 0, true);
    return 0;
  }
  const int32_t id = IdForText(*linked, Str, true);
  if (id < 0) {
    SetLink(Buffer, int16_t(ColumnNo), 0, true);
    return int16_t(id);
  }
  SetLink(Buffer, int16_t(ColumnNo), id, false);
  return 0;
}

int16_t TZelRelation::SetRelationFromText(void* Buffer, int32_t ColumnNo, const String& Text) {
  TZelAdlColumnDef* column = AdlColumn(*this, ColumnNo);
  if (!column || column->LinkedRltnIdx == 0 || column->RelatedRltnIdx == 0) return 0;
  TZelRelation* relationTable = SessionRelation(FServices, column->LinkedRltnIdx);
  TZelRelation* related = SessionRelation(FServices, column->RelatedRltnIdx);
  if (!relationTable || !related) return RecordError(err::kTableNotFound, {column->LinkedTable});
  int32_t left = 0;
  GetRecordId(Buffer, left);
  const String trimmed = os::Trim(Text);
  size_t from = 0;
  while (from <= trimmed.size()) {
    size_t to = trimmed.find(u'/', from);
    if (to == String::npos) to = trimmed.size();
    const String item = os::Trim(trimmed.substr(from, to - from));
    from = to + 1;
    if (item.empty()) continue;
    const int32_t right = IdForText(*related, item, false);
    if (right < 0) return int16_t(right);
    std::vector<uint8_t> pair(size_t(std::max<int32_t>(relationTable->GetRecordSize(), 8)), 0);
    TKxMemory::WriteInt32(pair.data(), 0, left);
    TKxMemory::WriteInt32(pair.data(), 4, right);
    // Index 3 of a relation table, when open with two levels, holds its
    // pairs: a pair already there is not appended again.
    constexpr TZelIndexNo kPairIndex = 3;
    TZelIndexFile* pairs = relationTable->GetIndexFile(kPairIndex);
    if (pairs && pairs->IsOpen && pairs->IndexDef() && pairs->IndexDef()->LevelCount == 2 &&
        relationTable->LocateRecord(pair.data(), kPairIndex) > 0)
      continue;
    const int32_t appended = relationTable->AppendRecord(pair.data(), {});
    if (appended < 0) return int16_t(appended);
  }
  return 0;
}
