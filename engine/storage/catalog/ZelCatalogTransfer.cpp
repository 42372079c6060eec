// Copying records between relations: which columns can be carried over
// (GetTakeOver, CanTransferField) and the copy itself (TransferRelation),
// which restructuring a table and importing both go through.
//
// The copy holds its locks for its whole run (TZelCopyLocks).
#include <algorithm>
#include <optional>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelCopyLocks.h"

using namespace zel;

namespace {

TZelAdlColumnDef* RelationColumn(TZelRelation& Relation, int16_t ColumnNo) {
  if (Relation.GetDataType(ColumnNo) != ctRelation) return nullptr;
  return dynamic_cast<TZelAdlColumnDef*>(Relation.GetColumnDef(ColumnNo));
}

}  // namespace

bool TZelCatalog::CanTransferField(TZelRltnIdx SrcRltnIdx, int16_t SrcFieldNo, int16_t ColumnNo, TZelRltnIdx RltnIdx) {
  TZelRelation* source = GetRelation(SrcRltnIdx);
  TZelRelation* destination = GetRelation(RltnIdx);
  if (!source || !destination) return false;
  if (SrcFieldNo < 1 || SrcFieldNo > source->GetColumnCount() || ColumnNo < 1 ||
      ColumnNo > destination->GetColumnCount())
    return false;
  const TZelDataType* from = source->GetColumnDef(SrcFieldNo)->DataType;
  const TZelDataType* to = destination->GetColumnDef(ColumnNo)->DataType;
  return from && to && from->CanConvertTo(to, true);
}

void TZelCatalog::GetTakeOver(TZelRltnIdx From, TZelRltnIdx To, bool WithRecordId, TZelTransferVector& Mapping) {
  Mapping = TZelTransferVector();
  TZelRelation* source = GetRelation(From);
  TZelRelation* destination = GetRelation(To);
  if (!source || !destination) return;
  for (int16_t c = 1; c <= destination->GetColumnCount(); ++c) {
    if (!WithRecordId && destination->GetDataType(c) == ctRecordId) continue;
    const int16_t s = source->FindColumn(destination->GetFieldName(c), false);
    if (s > 0 && CanTransferField(From, s, c, To) && !Mapping.Add(s, c)) return;
  }
}

int16_t TZelCatalog::TransferLinkRecords(TZelRelation& Source, TZelRelation& Destination, int32_t SourceId,
                                         int32_t NewId) {
  for (int16_t c = 1; c <= Destination.GetColumnCount(); ++c) {
    TZelAdlColumnDef* to = RelationColumn(Destination, c);
    if (!to || to->LinkedRltnIdx <= 0) continue;
    const int16_t s = Source.FindColumn(Destination.GetFieldName(c), false);
    TZelAdlColumnDef* from = s > 0 ? RelationColumn(Source, s) : nullptr;
    TZelRelation* sourceLinks = from ? GetRelation(from->LinkedRltnIdx) : nullptr;
    TZelAccessor* targetLinks = GetAccessor(to->LinkedRltnIdx);
    if (!sourceLinks || !targetLinks) continue;
    // A reader of its own: the source link table's default accessor may be
    // a cursor's position that the copy must not move.
    TZelAccessor reader(sourceLinks, u"Transfer");
    reader.SetAccess(tatIndex, 0, false);
    const String id = os::IntToStr(SourceId);
    if (const int16_t r = reader.SetRange(0, id, u';', id); r < 0) return r;
    for (int16_t r = reader.First(); r != -err::kRecordNotFound; r = reader.Next()) {
      if (r < 0) return r;
      String owner, linked;
      reader.GetAsString(1, owner);
      // The range is of the first key level; an index of more levels keeps
      // the check honest.
      if (owner != id) continue;
      reader.GetAsString(2, linked);
      if (const int16_t a = targetLinks->Append(); a < 0) return a;
      targetLinks->SetAsStringW(1, os::IntToStr(NewId), false);
      targetLinks->SetAsStringW(2, linked, false);
      if (const int16_t p = targetLinks->Post(); p < 0) {
        targetLinks->Cancel();
        return p;
      }
    }
  }
  return 0;
}

int32_t TZelCatalog::TransferRelation(TZelRltnIdx SrcRltnIdx, TZelRltnIdx DstRltnIdx, ProgressCallback Progress,
                                      bool IgnoreDuplicates, TZelCondition* Condition,
                                      const TZelTransferVector& Mapping) {
  TZelRelation* source = GetRelation(SrcRltnIdx);
  TZelRelation* destination = GetRelation(DstRltnIdx);
  TZelAccessor* reader = GetAccessor(SrcRltnIdx);
  TZelAccessor* writer = GetAccessor(DstRltnIdx);
  if (!source || !destination || !reader || !writer)
    return FServices->SetLastError(err::kInvalidParameterValue, {String(u"RltnIdx")});

  bool copyIds = false;
  if (destination->HasRecordId())
    for (int16_t i = 1; i <= Mapping.Count(); ++i)
      if (Mapping.Destination(i) == destination->RecordIdFieldNo()) copyIds = true;

  TZelCopyLocks guard(*source, *destination);
  if (const int16_t r = guard.Lock(); r < 0) return r;
  // A duplicate skipped on purpose is no failure: the destination refuses it
  // without a message, a last error or a log line, which a copy of many
  // would otherwise leave behind one per row (a caller merging rows).
  std::optional<TZelQuietDuplicates> quiet;
  if (IgnoreDuplicates && !destination->QuietDuplicates) quiet.emplace(*destination);
  auto* stored = dynamic_cast<TZelBaseTable*>(destination);
  if (copyIds && stored && source->HasRecordId()) {
    const int32_t next = source->ReadNextRecordId();
    if (stored->ReadNextRecordId() < next)
      if (const int16_t r = stored->SetNextRecordId(next); r < 0) return r;
  }

  const int32_t total = source->GetRecordCount();
  const int32_t step = std::max<int32_t>(1, total / 100);
  bool cancelled = false;
  if (Progress && Progress(0, total) == 1) cancelled = true;
  int32_t read = 0, written = 0, appended = 0;
  int16_t result = cancelled ? int16_t(-err::kOperationCanceled) : reader->First();
  while (result == 0) {
    ++read;
    // A record that cannot be read ends the copy with its read error: its
    // buffer still holds the record before, which would be written again.
    if ((result = reader->ReadRecordImage()) < 0) break;
    if ((result = writer->InitRecord(!copyIds)) < 0) break;
    if ((result = writer->TransferRecordFrom(*reader, Mapping)) < 0) break;
    if (!Condition || Condition->Evaluate(DstRltnIdx, writer->RecordPtr())) {
      if (copyIds && stored) stored->AdjustRecordId(writer->RecordPtr());
      const int16_t r = writer->AppendRecord();
      if (r == -err::kKeyViolation && IgnoreDuplicates) {
        // Counted, but nothing of it is written, its link records neither.
        int32_t id = 0;
        if (!copyIds && destination->GetRecordId(writer->RecordPtr(), id) >= 0 && id > 0) destination->CancelAutoNum(id);
        ++written;
      } else if (r < 0) {
        result = r;
        break;
      } else {
        ++written;
        int32_t sourceId = 0, newId = 0;
        source->GetRecordId(reader->RecordPtr(), sourceId);
        destination->GetRecordId(writer->RecordPtr(), newId);
        if (sourceId > 0 && newId > 0)
          if ((result = TransferLinkRecords(*source, *destination, sourceId, newId)) < 0) break;
        if (++appended % 100 == 0)
          if ((result = destination->Flush(false)) < 0) break;
      }
    }
    if (Progress && read % step == 0 && Progress(read, total) == 1) {
      cancelled = true;
      result = FServices->SetLastError(err::kOperationCanceled, {});
      break;
    }
    result = reader->Next();
  }
  if (const int16_t r = destination->Flush(true); r < 0 && result == -err::kRecordNotFound) result = r;
  if (Progress && !cancelled) Progress(total, total);
  return result == -err::kRecordNotFound ? written : result;
}
