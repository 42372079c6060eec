// Changing the relation through an accessor. Append or Edit prepares a work
// copy of a record in the work buffer (an edit holds the relation's record
// edit lock from then on), the caller sets values and pending memo and blob
// contents, and Post writes the copy or Cancel throws it away. A failed Post
// leaves everything as it was, so that the caller can correct and post
// again. The engine's own code also writes, replaces and deletes records
// directly, and copies records between accessors column by column.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsString.h"

using namespace zel;

namespace {

constexpr uint16_t kRightAppend = 0x01;
constexpr uint16_t kRightEdit = 0x02;

// The edit lock is asked for again after this many lock-file wait steps.
constexpr uint32_t kEditRetrySteps = 20;

// Ends an upgrade lock of the relation when the scope ends. Beneath a write
// lock that gives all the level would (a statement's, a transaction's) none
// is taken: the relation's own operation writes under that lock.
class UpgradeGuard {
 public:
  explicit UpgradeGuard(TZelRelation& Relation)
      : FRelation(Relation), FCovered(Relation.WriteLockCoversLevels()), FResult(FCovered ? 0 : Relation.WaitUpgrade()) {}
  ~UpgradeGuard() {
    if (FResult >= 0 && !FCovered) FRelation.EndUpgrade();
  }
  UpgradeGuard(const UpgradeGuard&) = delete;
  UpgradeGuard& operator=(const UpgradeGuard&) = delete;
  bool Ok() const { return FResult >= 0; }
  int16_t Result() const { return FResult; }

 private:
  TZelRelation& FRelation;
  bool FCovered;
  int16_t FResult;
};

// Whether a record just appended from Record with Pending memo and blob
// values, under RecNo, is stored with exactly Record's bytes. A stored
// table writes the image it is given, except where it draws the id of a
// record numbered by its id (the number it answers is then not the id
// given) and where pending values go into new chains, whose block numbers
// only the stored record holds. Other relations keep their records their
// own way.
bool AppendedAsGiven(TZelRelation& Relation, const TZelBlobDataList& Pending, const uint8_t* Record, int32_t RecNo) {
  // Asked of the relation, not found by a cast: every record added asks.
  if (!Relation.StoresAppendedImages() ||
      std::any_of(Pending.begin(), Pending.end(), [](const TZelBlobData& b) { return b.FieldNo > 0; }))
    return false;
  return Relation.GetNumbersWithoutGaps() || TKxMemory::ReadInt32(Record, 0) == RecNo;
}

}  // namespace

// The highest record number in use. A table that numbers its records by id
// keeps gaps, so its numbers reach above its record count; the stored
// table itself refuses a number no record has.
int32_t TZelAccessor::HighestRecordNo() {
  return std::max(FRelation->GetRecordCount(), FRelation->GetLastRecordNo());
}

// ---- the edit cycle ----------------------------------------------------------------------------------

int16_t TZelAccessor::NewWorkRecord(uint8_t* Buffer) {
  const int32_t former = FCurrentRecordNo;
  FCurrentRecordNo = 0;
  int16_t r = FRelation->InitRecord(Buffer, true);
  if (r >= 0) r = FRelation->BerechneFormeln(Buffer, {clpInitialization, clpAppending, clpUpdating});
  if (r < 0) {
    FCurrentRecordNo = former;
    FCurrentRecBufUpdated = false;
    return r;
  }
  FCurrentRecBufUpdated = true;
  return 0;
}

int16_t TZelAccessor::Append() {
  if (!(FRelation->Rights() & kRightAppend)) return Services()->SetLastError(err::kPermissionDenied, {});
  Cancel();
  ClearPendingBlobs();
  FSavedRecordNo = FCurrentRecordNo;
  FCurrentRecBufUpdated = false;
  if (const int16_t r = NewWorkRecord(FWorkRecBuf); r < 0) return r;
  FWorkRecordNo = 0;
  FWorkRecordId = 0;
  FRelation->GetRecordId(FWorkRecBuf, FWorkRecordId);
  FCurrentSequenceNo = -2;
  FRecordDeleted = false;
  FCurrentEditState = esAppend;
  return 0;
}

int16_t TZelAccessor::AppendDuplicate() {
  if (!(FRelation->Rights() & kRightAppend)) return Services()->SetLastError(err::kPermissionDenied, {});
  // On a record (also one being edited): the record as stored, whose
  // chains are read below through the block numbers it holds; an edit not
  // posted is dropped by the append, its values with it.
  const bool stored = FCurrentRecordNo > 0;
  if (stored && !FCurrentRecBufUpdated)
    if (const int16_t r = UpdateRecBuf(); r < 0) return r;
  const uint8_t* from = stored ? FCurrentRecBuf : RecordPtr();
  std::vector<uint8_t> original(from, from + FRelation->GetRecordSize());
  if (const int16_t r = Append(); r < 0) return r;
  bool locked = false;
  struct ReadEnd {
    TZelRelation& Relation;
    bool& Locked;
    ~ReadEnd() {
      if (Locked) Relation.EndRead();
    }
  } readEnd{*FRelation, locked};
  for (int16_t col = 1; col <= FRelation->GetColumnCount(); ++col) {
    const int16_t type = FRelation->GetDataType(col);
    if (type == ctRecordId || type == ctRelation) continue;
    int16_t r;
    if (IsChainType(type)) {
      if (!locked) {
        if (const int16_t l = FRelation->WaitRead(); l < 0) return l;
        locked = true;
      }
      if (type == ctWideMemo) {
        String text;
        r = FRelation->ReadBlobDataWide(original.data(), col, text);
        if (r >= 0) r = SetWideMemo(col, text);
      } else {
        AnsiString data;
        r = type == ctMemo ? FRelation->ReadMemoString(original.data(), col, data, -1, false)
                           : FRelation->ReadBlobData(original.data(), col, data);
        if (r >= 0) r = SetMemo(col, data);
      }
    } else {
      const TZelDataType* dataType = FRelation->GetColumnDef(col)->DataType;
      TZelValueGuard value(dataType);
      r = FRelation->GetValue(original.data(), col, value.Value, dataType);
      if (r >= 0) r = SetValue(col, value.Value, dataType);
    }
    if (r < 0) return r;
  }
  return 0;
}

int16_t TZelAccessor::Edit() {
  if (!(FRelation->Rights() & kRightEdit))
    return Services()->SetLastError(err::kNoWritePermission, {FRelation->GetName()});
  Cancel();
  if (FCurrentRecordNo <= 0) return Services()->SetLastError(err::kRecordNotFound, {});
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(std::max<int32_t>(Services()->LockingTimeout(), 0));
  int16_t r;
  for (;;) {
    {
      ReadGuard lock(*FRelation, ReadGuard::WhereWriteLockCovers);
      r = lock.Ok() ? FRelation->CheckEdit(FCurrentRecordNo, this) : lock.Result();
    }
    if (r >= 0 || std::chrono::steady_clock::now() - start >= timeout) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(ZelLockWaitSettings().WaitStep * kEditRetrySteps));
  }
  if (r < 0) return r;
  // The record may have changed before the lock was had. Without it there
  // is nothing to edit, and no Cancel would end the lock.
  if (r = UpdateRecBuf(true); r < 0) {
    FRelation->EndEdit(FCurrentRecordNo);
    return r;
  }
  ClearPendingBlobs();
  std::memcpy(FWorkRecBuf, FCurrentRecBuf, size_t(FRelation->GetRecordSize()));
  FWorkRecordNo = FCurrentRecordNo;
  FCurrentEditState = esEdit;
  return 0;
}

int16_t TZelAccessor::Post() {
  switch (FCurrentEditState) {
    case esEdit: {
      if (FWorkRecordNo <= 0 || FWorkRecordNo > HighestRecordNo() || FWorkRecordNo != FCurrentRecordNo)
        return Services()->SetLastError(err::kRecordNotFound, {});
      if (!FCurrentRecBufUpdated)
        if (const int16_t r = UpdateRecBuf(); r < 0) return r;
      if (const int16_t r = ReplaceRecord(FCurrentRecBuf); r < 0) return r;
      // An index walk goes on from the record's new key, which the record
      // just written gives without reading it back.
      if (FCurrentAccessType == tatIndex) CalcCurrentKey(FWorkRecordNo, FWorkRecBuf);
      FRelation->EndEdit(FWorkRecordNo);
      FCurrentRecBufUpdated = false;
      break;
    }
    case esAppend:
      // Leaves the image it wrote as the current record's where it can.
      if (const int16_t r = AppendRecord(); r < 0) return r;
      break;
    default:
      return -err::kRecordNotFound;
  }
  ClearPendingBlobs();
  FWorkRecordNo = -1;
  FCurrentEditState = esBrowse;
  return 0;
}

void TZelAccessor::Cancel() {
  if (FCurrentEditState == esEdit) {
    FRelation->EndEdit(FWorkRecordNo);
    ClearPendingBlobs();
    FWorkRecordNo = -1;
  } else if (FCurrentEditState == esAppend) {
    if (FRelation->HasRecordId()) {
      int32_t id = 0;
      // The work buffer, also when the accessor has walked off the new record.
      if (FRelation->GetRecordId(FWorkRecBuf, id) >= 0 && id > 0) FRelation->CancelAutoNum(id);
    }
    FWorkRecordNo = -1;
    FCurrentRecordNo = FSavedRecordNo;
    FCurrentSequenceNo = -1;
    ClearPendingBlobs();
    FCurrentRecBufUpdated = false;
  }
  FCurrentEditState = esBrowse;
}

// ---- writing records -------------------------------------------------------------------------------

int16_t TZelAccessor::AppendRecord() {
  if (!(FRelation->Rights() & kRightAppend)) return Services()->SetLastError(err::kPermissionDenied, {});
  uint8_t* record = RecordPtr();
  if (const int16_t r = FRelation->BerechneFormeln(record, {clpAppending, clpUpdating}); r < 0) return r;
  const int32_t recNo = FRelation->AppendRecord(record, FPendingBlobs);
  if (recNo <= 0) return int16_t(recNo);
  if (FRelation->HasAuto()) {
    int32_t id = 0;
    FRelation->GetRecordId(record, id);
    if (id < FWorkRecordId)
      FRelation->CancelAutoNum(FWorkRecordId);
    else if (id > FWorkRecordId)
      FRelation->AdjustRecordId(record);
  }
  FWorkRecordId = 0;
  FCurrentRecordNo = recNo;
  FCurrentSequenceNo = -1;
  // Whoever reads the new record next (a data set refilling its buffers,
  // for one) reads the image just written, unless the table made its own
  // of it.
  FCurrentRecBufUpdated = AppendedAsGiven(*FRelation, FPendingBlobs, record, recNo);
  if (FCurrentRecBufUpdated && record != FCurrentRecBuf)
    std::memcpy(FCurrentRecBuf, record, size_t(FRelation->GetRecordSize()));
  FRecordDeleted = false;
  Info(FCurrentIndexInfo)->DateiVerweis = recNo;
  if (FCurrentAccessType == tatIndex ||
      (FCurrentAccessType == tatRecordNo && FRelation->GetNativeSortDef()->LevelCount > 0))
    CalcCurrentKey(recNo, record);
  return 0;
}

int16_t TZelAccessor::ReplaceRecord(const void* OrigRecBuffer) {
  UpgradeGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  uint8_t* record = RecordPtr();
  if (const int16_t r = FRelation->BerechneFormeln(record, {clpUpdating}); r < 0) return r;
  return FRelation->ReplaceRecord(record, OrigRecBuffer, FPendingBlobs, FCurrentRecordNo);
}

int16_t TZelAccessor::DeleteRecord() {
  UpgradeGuard lock(*FRelation);
  if (!lock.Ok()) return lock.Result();
  if (FRecordDeleted || FCurrentRecordNo <= 0) return Services()->SetLastError(err::kRecordNotFound, {});
  FSavedRecordNo = FCurrentRecordNo;
  // A relation deletes the record as it is stored, never as a caller's
  // buffer has it: the record is neither read nor copied for it, and an
  // append's or edit's work copy stays as it is. In index order the walk
  // goes on after the delete from the record's key, which its read makes
  // sure of.
  if (FCurrentAccessType == tatIndex) ReadRecordImage();
  const int16_t r = FRelation->DeleteRecord(nullptr, FCurrentRecordNo);
  if (r < 0) GotoRecord(FSavedRecordNo);
  return r;
}

int16_t TZelAccessor::WriteTo(int32_t RecordNo) {
  struct ClearAtEnd {
    TZelAccessor& Accessor;
    ~ClearAtEnd() { Accessor.ClearPendingBlobs(); }
  } clear{*this};
  if (RecordNo < 0 || RecordNo > HighestRecordNo()) return -err::kRecordNotFound;
  if (RecordNo == 0) {
    const int32_t recNo = FRelation->AppendRecord(RecordPtr(), FPendingBlobs);
    return recNo < 0 ? int16_t(recNo) : 0;
  }
  std::vector<uint8_t> stored(size_t(FRelation->GetRecordSize()));
  if (const int16_t r = FRelation->ReadRecord(RecordNo, stored.data()); r < 0) return r;
  return FRelation->ReplaceRecord(RecordPtr(), stored.data(), FPendingBlobs, RecordNo);
}

int16_t TZelAccessor::InitRecord(bool Preset) {
  if (Preset) {
    if (const int16_t r = NewWorkRecord(FCurrentRecBuf); r < 0) return r;
    FWorkRecordId = 0;
    FRelation->GetRecordId(FCurrentRecBuf, FWorkRecordId);
    return 0;
  }
  ClearPendingBlobs();
  const int16_t r = FRelation->InitRecord(FCurrentRecBuf, false);
  FCurrentRecordNo = 0;
  FCurrentRecBufUpdated = true;
  FWorkRecordId = -1;
  return std::min<int16_t>(r, 0);
}

// ---- copying between accessors ---------------------------------------------------------------------

int16_t TZelAccessor::CheckMapping(TZelAccessor& Source, const TZelTransferVector& Mapping) {
  const int16_t n = Mapping.Count();
  if (n < 0 || n > TZelTransferVector::kMaxPairs)
    return Services()->SetLastError(err::kInvalidParameterValue, {String(u"Mapping")});
  for (int16_t i = 1; i <= n; ++i) {
    const int16_t s = Mapping.Source(i), d = Mapping.Destination(i);
    if (s < 1 || s > Source.FRelation->GetColumnCount())
      return Services()->SetLastError(err::kDataFieldNotFound,
                                      {Source.FRelation->GetName() + u"." + os::Utf8ToString(std::to_string(s))});
    if (d < 1 || d > FRelation->GetColumnCount())
      return Services()->SetLastError(err::kDataFieldNotFound, {FRelation->GetName() + u"." + os::Utf8ToString(std::to_string(d))});
  }
  return 0;
}

int16_t TZelAccessor::CopyColumn(TZelAccessor& Source, int16_t SourceColumn, int16_t DestinationColumn) {
  const int16_t type = FRelation->GetDataType(DestinationColumn);
  if (type == ctMemo || type == ctBlob) {
    AnsiString text;
    if (const int16_t r = Source.GetAsString(SourceColumn, text); r < 0) return r;
    return SetAsStringA(DestinationColumn, text, false);
  }
  if (type == ctWideMemo) {
    String text;
    if (const int16_t r = Source.GetAsString(SourceColumn, text); r < 0) return r;
    return SetAsStringW(DestinationColumn, text, false);
  }
  const TZelDataType* from = Source.FRelation->GetColumnDef(SourceColumn)->DataType;
  const TZelDataType* to = FRelation->GetColumnDef(DestinationColumn)->DataType;
  if (!to->CanConvertFrom(from, false))
    return Services()->SetLastError(err::kTypeMismatch, {from->VrcName() + u"->" + to->VrcName()});
  TZelValueGuard value(from);
  if (const int16_t r = Source.GetValue(SourceColumn, value.Value, from); r < 0) return r;
  return SetValue(DestinationColumn, value.Value, from);
}

int16_t TZelAccessor::AssignRecordFrom(TZelAccessor& Source, bool CopyRecordId) {
  const int16_t n = std::min(FRelation->GetColumnCount(), Source.FRelation->GetColumnCount());
  for (int16_t col = 1; col <= n; ++col) {
    if (!CopyRecordId && FRelation->GetDataType(col) == ctRecordId) continue;
    if (const int16_t r = CopyColumn(Source, col, col); r < 0) return r;
  }
  return 0;
}

int16_t TZelAccessor::AssignRecordFrom(TZelAccessor& Source, const TZelTransferVector& Mapping, bool CopyRecordId) {
  if (const int16_t r = CheckMapping(Source, Mapping); r < 0) return r;
  for (int16_t i = 1; i <= Mapping.Count(); ++i) {
    const int16_t d = Mapping.Destination(i);
    if (!CopyRecordId && FRelation->GetDataType(d) == ctRecordId) continue;
    if (const int16_t r = CopyColumn(Source, Mapping.Source(i), d); r < 0) return r;
  }
  return 0;
}

int16_t TZelAccessor::TransferRecordFrom(TZelAccessor& Source, const TZelTransferVector& Mapping) {
  if (const int16_t r = CheckMapping(Source, Mapping); r < 0) return r;
  // An empty text (the source's answer 0, or a text of no characters)
  // leaves the destination null rather than an empty or zero value.
  for (int16_t i = 1; i <= Mapping.Count(); ++i) {
    const int16_t s = Mapping.Source(i), d = Mapping.Destination(i);
    const int16_t from = Source.FRelation->GetDataType(s), to = FRelation->GetDataType(d);
    int16_t r;
    if (from == ctRelation && to == ctRelation) continue;
    // A number going into a column of its own type goes as its value: the
    // text a whole number would pass through gives it back unchanged, at
    // several times the cost.
    if (from == to && (from == ctFloat || from == ctInteger || from == ctSmallInt || from == ctByte ||
                       from == ctBigInt)) {
      const TZelDataType* type = Source.FRelation->GetColumnDef(s)->DataType;
      TZelValueGuard value(type);
      r = Source.GetValue(s, value.Value, type);
      if (r >= 0) r = SetValue(d, value.Value, type);
    } else if ((to == ctLink || to == ctRelation) &&
               (from == ctString || from == ctSmallInt || from == ctByte || from == ctDate || from == ctTime ||
                from == ctInteger || from == ctTimeStamp || from == ctWideString || from == ctBigInt ||
                from == ctGuid)) {
      // Links are found (or made) from the linked record's key text.
      String text;
      r = Source.GetAsString(s, text);
      if (r >= 0) {
        const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ctWideString);
        TZelValueGuard value(type);
        if (r == 0 || text.empty())
          type->SetNull(value.Value);
        else
          type->SetWideString(value.Value, text);
        r = PutFieldValue(d, value.Value, type);
      }
    } else {
      // As UTF-16 text: the bytes of a single-byte column are in its own
      // collation's code page, which the destination's may not share. Any
      // other column gives its whole value in its plain ASCII text (a time
      // its milliseconds, whatever precision its display text shows).
      String text;
      if (from == ctString || from == ctChar || from == ctWideString || from == ctEnum || IsChainType(from)) {
        r = Source.GetAsString(s, text);
      } else {
        AnsiString plain;
        r = Source.GetAsString(s, plain);
        text = os::AnsiToString(plain);
      }
      if (r >= 0) r = SetAsStringW(d, text, r == 0 || text.empty());
    }
    if (r < 0) return r;
  }
  return 0;
}
