// Copying records between relations through their accessors.
#include "engine/language/sql/ZelRecordCopy.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"

namespace zel::sql {

namespace {

// A null for a target column that holds none is refused (the column would
// store its default in its place, and the copy would report it done).
int16_t RefuseNull(TZelAccessor& Target, int16_t To) {
  return Target.Services()->SetLastError(err::kNullNotAllowed, {Target.Relation()->GetColumnDef(To)->Name});
}

// One column's value from the source's current record into the target's
// new record; 0 or a negative code.
int16_t CopyValue(TZelAccessor& Source, int16_t From, TZelAccessor& Target, int16_t To) {
  const int16_t fromType = Source.GetDataType(From);
  const int16_t toType = Target.GetDataType(To);
  const bool nullable = Target.Relation()->GetColumnDef(To)->Nullable();
  if (fromType == ctBlob && toType == ctBlob) {
    AnsiString bytes;
    if (const int32_t r = Source.GetBlob(From, bytes, -1); r < 0) return int16_t(r);
    if (bytes.empty()) return nullable ? int16_t(0) : RefuseNull(Target, To);
    return Target.SetBlob(To, bytes);
  }
  // A double's text is rounded: into another double its value goes whole.
  if (fromType == ctBytes || toType == ctBytes || (fromType == ctFloat && toType == ctFloat)) {
    const TZelDataType* type = Source.Relation()->GetColumnDef(From)->DataType;
    TZelValueGuard value(type);
    if (const int16_t r = Source.GetValue(From, value.Value, type); r < 0) return r;
    if (!nullable && type->IsNull(value.Value)) return RefuseNull(Target, To);
    return Target.SetValue(To, value.Value, type);
  }
  String text;
  const int16_t present = Source.GetAsString(From, text);
  if (present < 0) return present;
  // A memo's text is read whole, empty or null alike, and an empty memo
  // counts as null (its record keeps the same empty reference): refused
  // alike.
  const bool null = present == 0 && text.empty();
  if (null && !nullable) return RefuseNull(Target, To);
  return Target.SetAsStringW(To, text, null);
}

// The relation's lock for the whole copy.
struct LockScope {
  TZelRelation& Relation;
  bool Write;
  int16_t Result;
  LockScope(TZelRelation& ARelation, bool AWrite)
      : Relation(ARelation), Write(AWrite), Result(AWrite ? ARelation.BeginWrite(true) : ARelation.BeginRead(true)) {}
  ~LockScope() {
    if (Result < 0) return;
    if (Write)
      Relation.EndWrite();
    else
      Relation.EndRead();
  }
};

}  // namespace

int32_t CopyRecords(TZelAccessor& Source, TZelAccessor& Target, const std::vector<int16_t>& Map,
                    const std::function<void()>& OnRow) {
  TZelRelation& target = *Target.Relation();
  LockScope write(target, true);
  if (write.Result < 0) return write.Result;
  LockScope read(*Source.Relation(), false);
  if (read.Result < 0) return read.Result;
  const int16_t sourceColumns = Source.Relation()->GetColumnCount();
  int32_t copied = 0;
  int16_t failure = 0;
  try {
    for (int16_t r = Source.First(); r == 0 && Source.RecordNo() > 0; r = Source.Next()) {
      if (OnRow) OnRow();
      if ((failure = Target.Append()) < 0) break;
      for (size_t c = 0; c < Map.size() && failure >= 0; ++c) {
        const int16_t from = Map[c];
        const auto to = int16_t(c + 1);
        if (from < 1 || from > sourceColumns || to > target.GetColumnCount()) continue;
        if (Source.GetDataType(from) == ctRecordId || Target.GetDataType(to) == ctRecordId) continue;
        failure = CopyValue(Source, from, Target, to);
      }
      if (failure >= 0) failure = Target.Post();
      if (failure < 0) {
        Target.Cancel();
        break;
      }
      ++copied;
    }
  } catch (const EZelEngine& e) {
    Target.Cancel();
    failure = Target.Services()->SetLastError(e);
  } catch (...) {
    Target.Cancel();
    throw;
  }
  if (failure < 0) return failure;
  if (const int16_t flushed = target.Flush(false); flushed < 0) return flushed;
  return copied;
}

}  // namespace zel::sql
