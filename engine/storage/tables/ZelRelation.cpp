/*
 * Gives every relation its shared behaviour on top of the storage-specific virtuals.
 * UpdateColumnInfo caches, from the column definitions, the record-id column's number, the memo
 * and blob flags and the calculation purposes. Open and Close wrap DoOpen and DoClose, set the
 * standard name, and clear the definitions and scratch buffer. Listener notices walk a snapshot of
 * FClientAccessors by address, with FNoticeDepth and FLeftDuringNotice keeping removed listeners
 * alive until the outermost notice ends. Memo and blob reads through a record buffer prefer the
 * pending chains set by SetPendingChains. Record-id reads and writes use a cached TInt32Place.
 */
#include "engine/storage/tables/ZelRelation.h"

#include <algorithm>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/files/ZelBlobFile.h"
#include "engine/storage/tables/ZelRelationColumn.h"

TZelRelation::TZelRelation(TZelServices* Services)
    : FServices(Services), FColumnDefs(std::make_unique<TZelColumnDefs>()) {}

// Listeners still listed outlive the relation (an accessor made elsewhere):
// they are told, so they let go of it.
TZelRelation::~TZelRelation() {
  // The loop runs over a copy because a listener's RelationFreed may call RemoveAccessor, which
  // erases from FClientAccessors. The copy also holds a reference to each listener through its
  // call.
  const auto listeners = FClientAccessors;
  for (const auto& listener : listeners) listener->RelationFreed();
  FClientAccessors.clear();
}

// ---- virtual operations with a base behaviour -----------------------------------

void TZelRelation::ClearDefinitions() {
  FColumnDefs->Clear();
  FHasMemo = false;
  FHasBlob = false;
  FRecordIdFieldNo = 0;
}

void TZelRelation::UpdateColumnInfo() {
  // Everything is reset first, so a column that is gone no longer leaves its flag or purpose
  // behind.
  FCalculationPurposes = TZelCalculationPurposes();
  FHasMemo = false;
  FHasBlob = false;
  FRecordIdFieldNo = 0;
  for (int i = 0; i < FColumnDefs->Count(); ++i) {
    TZelColumnDef* def = FColumnDefs->GetColumnDef(i);
    TZelCalculationPurposes purposes = def->CalculationPurposes();
    // Only these three purposes are carried from a column into the relation's set; any other
    // purpose a column has is not.
    for (TZelCalculationPurpose p : {clpInitialization, clpAppending, clpUpdating})
      if (purposes.Contains(p)) FCalculationPurposes.Include(p);
    switch (def->DataType->ColumnType()) {
      case zel::ctRecordId:
        // Columns count from 1, hence i + 1. With two record-id columns, the later one wins.
        FRecordIdFieldNo = int16_t(i + 1);
        break;
      case zel::ctMemo:
        FHasMemo = true;
        break;
      case zel::ctBlob:
      case zel::ctWideMemo:
        FHasBlob = true;
        break;
      default:
        break;
    }
  }
}

TKxFileSystem* TZelRelation::GetIndexFileSystem(TZelIndexKind) { return FServices->LockFileSystem(); }

bool TZelRelation::IsSameTableName(const String& TableName) {
  return CompareTextCollated(CalcStdTableName(TableName), FStdName) == 0;
}

int16_t TZelRelation::OpenForTranslate() {
  FStdName = CalcStdTableName(GetFullName());
  return 0;
}

int16_t TZelRelation::Setup(bool) {
  TZelRltnIdxSet available;
  SingleRltnIdxSet(FRltnIdx, available);
  for (int32_t i = 0; i < GetConstraintCount(); ++i) {
    TZelCheckDef* check = GetConstraint(i);
    if (!check || !check->Condition()) continue;
    try {
      // A constraint without a condition is skipped. The loop goes on after a failed preparation.
      check->Condition()->Prepare(available, FRltnIdx, TZelPrepareOptions());
    } catch (const EZelEngine&) {
      // A constraint that cannot be prepared is not checked; the relation
      // still opens.
    }
  }
  return 0;
}

int16_t TZelRelation::Close() {
  int16_t result = DoClose();
  // When DoClose fails, the definitions and the scratch buffer stay as they are, so Close can be
  // called again.
  if (result != 0) return result;
  ClearDefinitions();
  // Dropping the buffer lets EnsureRecBuffer size it afresh from the next record size.
  FRecBuffer.reset();
  return 0;
}

int16_t TZelRelation::FindColumn(std::u16string_view S, bool CaseSensitive) {
  for (int i = 0; i < FColumnDefs->Count(); ++i) {
    const String& name = FColumnDefs->GetColumnDef(i)->Name;
    // The answer is 1-based, so 0 can mean no match.
    if (CaseSensitive ? name == S : CompareTextCollated(name, S) == 0) return int16_t(i + 1);
  }
  return 0;
}

String TZelRelation::GetPhysicalColumnName(int16_t AFieldNo) { return GetFieldName(AFieldNo); }

TZelLongIndexInfo* TZelRelation::GetIndexWorkInfo(TZelSortNo AccessId, int WorkInfoIndex) {
  // Numbers above INT8_MAX are refused, so the native order 100 throws too. CheckIndexOpen with
  // false may open an index that is not yet open.
  if (AccessId < 0 || AccessId > INT8_MAX || !CheckIndexOpen(TZelIndexNo(AccessId), false))
    throw CreateInternalError();
  return reinterpret_cast<TZelLongIndexInfo*>(GetIndexFile(TZelIndexNo(AccessId))->GetWorkInfo(WorkInfoIndex));
}

int16_t TZelRelation::GetNativeSortInfo(int32_t, TZelLongIndexInfo&) { return -187; }

int16_t TZelRelation::ReadRecords(int32_t First, int32_t Count, void* RecBuffer) {
  auto* record = static_cast<uint8_t*>(RecBuffer);
  // Records lie back to back, GetRecordSize bytes apart. For example, First 10 and Count 3 read
  // records 10, 11 and 12 at offsets 0, size and 2·size. A negative answer stops the loop, and the
  // records already read stay in the buffer.
  for (int32_t i = 0; i < Count; ++i, record += GetRecordSize())
    if (const int16_t r = ReadRecord(First + i, record); r < 0) return r;
  return 0;
}

// ---- life --------------------------------------------------------------------------------

int16_t TZelRelation::Open(bool Force) {
  // IsRelFile is cleared before DoOpen, so DoOpen may set it. Only a negative result counts as
  // failure; a positive one is returned after the names are set.
  IsRelFile = false;
  int16_t result = DoOpen(Force);
  if (result < 0) {
    Close();
    return result;
  }
  FStdName = CalcStdTableName(GetFullName());
  // Link targets are reduced to standard names, the same form as FStdName, so IsSameTableName and
  // name comparisons match them.
  for (int i = 0; i < FColumnDefs->Count(); ++i)
    if (auto* link = dynamic_cast<TZelAdlColumnDef*>(FColumnDefs->GetColumnDef(i)))
      link->LinkedTable = CalcStdTableName(link->LinkedTable);
  return result;
}

String TZelRelation::CalcStdTableName(std::u16string_view TableName) {
  // Both slash kinds count as separators. For example, "data\orders.DAT" gives "orders", and
  // "b.x.zelt" gives "b.x". Only the last extension is looked at, so "c.txt" stays whole.
  size_t slash = TableName.find_last_of(u"/\\");
  std::u16string_view name = slash == std::u16string_view::npos ? TableName : TableName.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    std::u16string_view ext = name.substr(dot);
    if (CompareTextCollated(ext, u".dat") == 0 || CompareTextCollated(ext, u".zelt") == 0)
      name = name.substr(0, dot);
  }
  return String(name);
}

// ---- column information ---------------------------------------------------------------------

int32_t TZelRelation::GetEnumValue(int32_t FieldNo, const String& Str) const {
  auto* type = dynamic_cast<const TZelEnumType*>(GetColumnDef(FieldNo)->DataType);
  // The answer is 0 for a column that is not of an enumeration type, as well as for a name that is
  // not found.
  return type ? type->FindEnumValue(Str) : 0;
}

String TZelRelation::GetEnumString(int32_t FieldNo, int32_t Value) const {
  auto* type = dynamic_cast<const TZelEnumType*>(GetColumnDef(FieldNo)->DataType);
  // Ordinals start at 1, so 0 and negative values give an empty string without asking the type.
  if (!type || Value < 1) return String();
  return type->FindEnumName(Value);
}

String TZelRelation::GetLinkedTableName(int32_t FieldNo) const {
  auto* link = dynamic_cast<const TZelAdlColumnDef*>(GetColumnDef(FieldNo));
  return link ? link->LinkedTable : String();
}

void TZelRelation::GetFieldSpec(int32_t FieldNo, TZelFieldSpec& FieldSpec) {
  ConvertColumnDefToFieldSpec(FieldNo, *GetColumnDef(FieldNo), GetLevel(), FieldSpec);
}

namespace {

// Copies at most Capacity - 1 characters and a terminator. What follows the
// terminator is left alone: every reader stops there, and clearing the
// whole 2001-character list on each call was most of a field spec's cost.
template <size_t Capacity>
void CopyText(char16_t (&Dest)[Capacity], std::u16string_view Src) {
  size_t n = std::min(Src.size(), Capacity - 1);
  std::copy_n(Src.data(), n, Dest);
  Dest[n] = u'\0';
}

}  // namespace

void TZelRelation::ConvertColumnDefToFieldSpec(int32_t FieldNo, TZelColumnDef& ColumnDef, int TableLevel,
                                               TZelFieldSpec& FieldSpec) {
  const int16_t code = ColumnDef.DataType->ColumnType();
  FieldSpec.No = int16_t(FieldNo);
  CopyText(FieldSpec.Name, ColumnDef.Name);
  // A char column is reported as a string, with Param 1 below. Only the low byte of the options is
  // kept, and the position is narrowed to 16 bits.
  FieldSpec.FldType = code == zel::ctChar ? zel::ctString : code;
  FieldSpec.Options = uint8_t(ColumnDef.Options & 0xFF);
  FieldSpec.InternalPosition = int16_t(ColumnDef.Position);
  FieldSpec.InternalSize = ColumnDef.Size;

  int32_t param = 0;
  String selectOrLink;
  // Param depends on the type code: 1 for char and record id, the maximum length for strings, the
  // scale for floats and the precision for time. Any other type, or a type object of an unexpected
  // class, leaves 0.
  switch (code) {
    case zel::ctChar:
      param = 1;
      break;
    case zel::ctString:
    case zel::ctWideString:
      if (const TZelStringType* type = ColumnDef.DataType->AsStringType()) param = type->MaxLength();
      break;
    case zel::ctFloat:
      if (auto* type = dynamic_cast<const TZelFloatType*>(ColumnDef.DataType)) param = type->Scale();
      break;
    case zel::ctRecordId:
      param = 1;
      break;
    case zel::ctTime:
      if (auto* type = dynamic_cast<const TZelDateTimeType*>(ColumnDef.DataType)) param = type->Precision();
      break;
    default:
      break;
  }
  // This second switch goes by stream class rather than by type code, so text, enumeration,
  // record-id and link columns each fill the same field with their own text.
  switch (ColumnDef.GetStreamClass()) {
    case TZelColumnDef::scText:
      selectOrLink = static_cast<TZelTextColumnDef&>(ColumnDef).CollationName();
      break;
    case TZelColumnDef::scEnum:
      selectOrLink = static_cast<TZelEnumColumnDef&>(ColumnDef).CalcEnumValueList(u',');
      break;
    case TZelColumnDef::scRecordId:
      selectOrLink = static_cast<TZelRecordIdColumnDef&>(ColumnDef).IndexSpec();
      break;
    case TZelColumnDef::scAdl:
      selectOrLink = static_cast<TZelAdlColumnDef&>(ColumnDef).LinkedTable;
      break;
    default:
      break;
  }
  FieldSpec.Param = param;
  CopyText(FieldSpec.SelectOrLink, selectOrLink);

  String formula;
  if (TZelCalculation* calc = ColumnDef.Calculation()) {
    // From table level 5 on, a tesVelmoPL calculation's source gets an "@" prefix; other
    // calculations and lower levels give the bare source.
    if (TableLevel >= 5 && calc->Kind() == tesVelmoPL)
      formula = u"@" + calc->Source();
    else
      formula = calc->Source();
  }
  CopyText(FieldSpec.RangeOrFormula, formula);
  // The conversion clears option bit 0x02 on the column definition itself, which is why ColumnDef
  // is not const. FieldSpec.Options was copied earlier and still shows the bit.
  ColumnDef.Options &= ~uint32_t(0x02);
}

int16_t TZelRelation::GetRltnHdl() const { return TRelationList::CalcRltnHdl(FServices->SessionHdl(), FRltnIdx); }

String TZelRelation::IdIndexExpression() const {
  if (FRecordIdFieldNo <= 0) return String();
  auto* def = dynamic_cast<const TZelRecordIdColumnDef*>(GetColumnDef(FRecordIdFieldNo));
  return def ? def->IndexSpec() : String();
}

bool TZelRelation::IdUnique() const {
  return FRecordIdFieldNo > 0 && IsOptionSet(FRecordIdFieldNo, uint16_t(zel::kColUniqueIdInfo));
}

uint8_t* TZelRelation::EnsureRecBuffer() {
  if (!FRecBuffer) {
    // At least one byte is allocated, so a record size of 0 still gives a pointer. The size is
    // fixed at first use until Close resets the buffer.
    size_t size = size_t(std::max<int32_t>(GetRecordSize(), 1));
    FRecBuffer = std::make_unique<uint8_t[]>(size);
  }
  return FRecBuffer.get();
}

// ---- listeners ---------------------------------------------------------------------------------

void TZelRelation::AddAccessor(std::shared_ptr<IRelationListener> Accessor) {
  // Null is ignored. Duplicates are not checked: a listener added twice is listed twice, told
  // twice per notice, and each RemoveAccessor takes out only the first entry.
  if (Accessor) FClientAccessors.push_back(std::move(Accessor));
}

void TZelRelation::RemoveAccessor(IRelationListener* Accessor) {
  auto it = std::find_if(FClientAccessors.begin(), FClientAccessors.end(),
                         [Accessor](const std::shared_ptr<IRelationListener>& l) { return l.get() == Accessor; });
  if (it == FClientAccessors.end()) return;
  // While listeners are told, one that leaves stays alive until the
  // outermost notice ends: it may be the one being told, and the notice
  // compares the addresses it set out with against the list, which a new
  // listener at a freed one's address would confuse.
  if (FNoticeDepth > 0) FLeftDuringNotice.push_back(std::move(*it));
  FClientAccessors.erase(it);
}

template <class F>
void TZelRelation::NotifyAll(F Call) {
  // The listeners listed when the notice starts, by address: a listener may
  // leave (or add others) while it is told. One that another listener
  // removed meanwhile is not told any more (its accessor has closed); none
  // that leaves is freed before the outermost notice ends (RemoveAccessor),
  // so the addresses stay those of the listeners set out with. A listener
  // added meanwhile is told from the next notice on.
  // A relation has few listeners and is told at every record written: up to
  // a handful, the addresses stay on the stack, and no listener's count is
  // touched.
  struct Depth {
    // Depth raises the notice depth for the life of one NotifyAll and lowers it even when a Call
    // throws, so nested notices know whether they are the outermost.
    TZelRelation& Relation;
    explicit Depth(TZelRelation& R) : Relation(R) { ++Relation.FNoticeDepth; }
    ~Depth() {
      if (--Relation.FNoticeDepth == 0 && !Relation.FLeftDuringNotice.empty()) {
        // Freed outside the list: a listener's destructor may add or remove.
        auto left = std::move(Relation.FLeftDuringNotice);
        // A moved-from vector is valid but unspecified, so it is emptied explicitly.
        Relation.FLeftDuringNotice.clear();
      }
    }
  } depth(*this);
  auto tell = [&](IRelationListener* Listener) {
    // Each listener is told only if its address is still in the current list. This costs one scan
    // of the list per listener.
    for (const auto& listed : FClientAccessors)
      if (listed.get() == Listener) {
        Call(*Listener);
        return;
      }
  };
  constexpr size_t kFew = 4;
  const size_t count = FClientAccessors.size();
  // Up to four addresses go into a stack array; more go into a vector. For example, with three
  // listeners where the first removes the second during its call, the second's address is gone
  // from the list and tell skips it.
  if (count <= kFew) {
    IRelationListener* few[kFew];
    for (size_t i = 0; i < count; ++i) few[i] = FClientAccessors[i].get();
    for (size_t i = 0; i < count; ++i) tell(few[i]);
    return;
  }
  std::vector<IRelationListener*> listeners(count);
  for (size_t i = 0; i < count; ++i) listeners[i] = FClientAccessors[i].get();
  for (IRelationListener* listener : listeners) tell(listener);
}

void TZelRelation::EnableNotifications(bool Enabled) {
  if (!Enabled) {
    ++FNotificationDisableCount;
    return;
  }
  if (FNotificationDisableCount <= 0) return;
  // For example, two disables make the count 2. The first enable only lowers it to 1. The second
  // sends RelationChanged while the count is still 1, so notices raised by listeners during that
  // call are dropped, and then lowers it to 0. An enable at 0 does nothing.
  if (FNotificationDisableCount == 1) NotifyAll([](IRelationListener& l) { l.RelationChanged(); });
  --FNotificationDisableCount;
}

void TZelRelation::NotifyRelationChanged() {
  // Notices raised while suppressed are dropped, not queued; the RelationChanged sent at the final
  // enable stands in for them.
  if (FNotificationDisableCount > 0) return;
  NotifyAll([](IRelationListener& l) { l.RelationChanged(); });
}

void TZelRelation::NotifyRelationEmptied() {
  if (FNotificationDisableCount > 0) return;
  NotifyAll([](IRelationListener& l) { l.RelationEmptied(); });
}

void TZelRelation::NotifyRecordMoved(int32_t RecNo, int32_t MovedRecNo) {
  if (FNotificationDisableCount > 0) return;
  // A moved record reaches listeners as RecordDeleted with both numbers.
  NotifyAll([&](IRelationListener& l) { l.RecordDeleted(RecNo, MovedRecNo); });
}

void TZelRelation::NotifyRecordChanged(int32_t RecNo) {
  if (FNotificationDisableCount > 0) return;
  NotifyAll([&](IRelationListener& l) { l.RecordChanged(RecNo); });
}

// ---- errors -------------------------------------------------------------------------------------

EZelEngine TZelRelation::CreateEngineError(int16_t Code, std::initializer_list<os::FormatArg> Args) {
  return EZelEngine(Code, Args);
}

// 9999 with no arguments is the internal error that GetIndexWorkInfo throws.
EZelEngine TZelRelation::CreateInternalError() { return EZelEngine(9999, {}); }

int16_t TZelRelation::SetErrorInfo(int16_t Code, std::initializer_list<os::FormatArg> Args) {
  // The result of SetLastError is ignored here; the answer is always -9999. RecordError below
  // answers SetLastError's own result instead.
  FServices->SetLastError(Code, Args);
  return -9999;
}

int16_t TZelRelation::RecordError(int16_t Code, std::initializer_list<os::FormatArg> Args) {
  return FServices->SetLastError(Code, Args);
}

// ---- memo and blob through a record buffer ------------------------------------------------------

namespace {
int32_t BlockIdxAt(const void* Record, const TZelColumnDef& Def) {
  // A chain's first block index is the column's first 4 bytes. A column narrower than 4 bytes
  // reads as 0, meaning no chain.
  return Def.Size >= 4 ? TKxMemory::ReadInt32(Record, size_t(Def.Position)) : 0;
}
}  // namespace

int32_t TZelRelation::GetBlobLength(const void* ARecordPtr, int16_t FieldNo) {
  int32_t block = BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo));
  // Block 0 answers 0 without asking the storage.
  return block == 0 ? 0 : GetBlobLength(FieldNo, block);
}

int16_t TZelRelation::GetBlobType(const void* ARecordPtr, int16_t FieldNo) {
  int32_t block = BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo));
  return block == 0 ? 0 : GetBlobType(FieldNo, block);
}

int32_t TZelRelation::GetMemoLength(const void* ARecordPtr, int16_t FieldNo) {
  // Unlike the blob calls, the index is passed on even when it is 0.
  return GetMemoLength(FieldNo, BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo)));
}

const TZelBlobData* TZelRelation::PendingChain(const void* ARecordPtr, int16_t FieldNo) const {
  // The pending chains apply only to the very buffer address passed to SetPendingChains; a copy of
  // that record reads the stored chains. The first entry for a column wins.
  if (!FPendingChains || ARecordPtr != FPendingRecord) return nullptr;
  for (const TZelBlobData& entry : *FPendingChains)
    if (entry.FieldNo == FieldNo) return &entry;
  return nullptr;
}

int16_t TZelRelation::ReadBlobData(const void* ARecordPtr, int16_t FieldNo, AnsiString& BlobData) {
  if (const TZelBlobData* pending = PendingChain(ARecordPtr, FieldNo)) {
    BlobData = pending->AnsiData;
    return 0;
  }
  int32_t block = BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo));
  // Here only 0 means no chain; a negative index goes on to the storage read, unlike the wide and
  // memo reads, which stop at any index of 0 or less.
  if (block == 0) {
    BlobData.clear();
    return 0;
  }
  return ReadBlobData(FieldNo, block, BlobData);
}

int16_t TZelRelation::ReadBlobDataWide(const void* ARecordPtr, int16_t FieldNo, String& BlobData) {
  if (const TZelBlobData* pending = PendingChain(ARecordPtr, FieldNo)) {
    BlobData = pending->WideData;
    return 0;
  }
  int32_t block = BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo));
  if (block <= 0) {
    BlobData.clear();
    return 0;
  }
  return ReadBlobDataWide(FieldNo, block, BlobData);
}

int16_t TZelRelation::ReadMemoString(const void* ARecordPtr, int16_t FieldNo, AnsiString& MemoStr, int32_t MaxLen,
                                     bool SupressCrLf) {
  if (const TZelBlobData* pending = PendingChain(ARecordPtr, FieldNo)) {
    // As the memo file will give it back once written.
    TZelMemoFile::AsStored(pending->AnsiData, MemoStr, SupressCrLf, MaxLen);
    return 0;
  }
  int32_t block = BlockIdxAt(ARecordPtr, *GetColumnDef(FieldNo));
  if (block <= 0) {
    MemoStr.clear();
    return 0;
  }
  return ReadMemoString(FieldNo, block, MaxLen, SupressCrLf, MemoStr);
}

// ---- record ids and links -----------------------------------------------------------------------

const TZelRelation::TInt32Place& TZelRelation::FindInt32Place(TInt32Place& Known, int16_t FieldNo) {
  // A list put in place of another starts its stamps again: the list is
  // part of the key, and ReplaceColumnDefs forgets the id's place.
  const zel::relation::Column c(*this, FieldNo);
  // The layout key (list, stamp, field, level) is stored with the place, so Int32Place can reuse
  // it until one of these changes.
  Known.Defs = FColumnDefs.get();
  Known.Stamp = FColumnDefs->LayoutStamp();
  Known.FieldNo = FieldNo;
  Known.Level = int16_t(c.Level);
  Known.Pos = c.Pos;
  Known.Size = c.Size;
  Known.NullByte = c.NullByte;
  // Fits tells readers and writers whether the 4-byte form fits beside the null byte; when it does
  // not, they leave the buffer alone.
  Known.Fits = c.Fits(4);
  return Known;
}

const std::vector<int16_t>& TZelRelation::FirstDateColumns() {
  // The cache holds only for the same list object and layout stamp; ReplaceColumnDefs clears
  // FFirstDatesOf to force a rebuild.
  if (FFirstDatesOf == FColumnDefs.get() && FFirstDatesStamp == FColumnDefs->LayoutStamp()) return FFirstDateColumns;
  FFirstDateColumns.clear();
  for (int16_t col = 1; col <= GetColumnCount(); ++col) {
    const TZelColumnDef& def = *GetColumnDef(col);
    // Nullable dates and time stamps are left out.
    if (!def.Nullable() && (def.ColumnType() == zel::ctDate || def.ColumnType() == zel::ctTimeStamp))
      FFirstDateColumns.push_back(col);
  }
  FFirstDatesOf = FColumnDefs.get();
  FFirstDatesStamp = FColumnDefs->LayoutStamp();
  return FFirstDateColumns;
}

int16_t TZelRelation::GetRecordId(const void* Buffer, int32_t& RecordId) {
  if (FRecordIdFieldNo <= 0) {
    // INT32_MIN is the 0x80000000 that the header promises.
    RecordId = INT32_MIN;
    return -1;
  }
  const TInt32Place& p = Int32Place(FIdPlace, FRecordIdFieldNo);
  // A column without room, or one that reads as NULL, gives id 0, yet the answer is still 4.
  if (!p.Fits || !ReadFieldInt32(Buffer, p.Pos, p.Size, RecordId, p.Level, p.NullByte)) RecordId = 0;
  return 4;
}

int16_t TZelRelation::SetRecordId(void* Buffer, int32_t RecordId) {
  if (FRecordIdFieldNo <= 0) return -1;
  const TInt32Place& p = Int32Place(FIdPlace, FRecordIdFieldNo);
  // An id below 1 is written as NULL with value 0. A column without room gets no write, and the
  // answer is still 0.
  if (p.Fits) WriteFieldInt32(Buffer, p.Pos, p.Size, RecordId < 1, RecordId < 1 ? 0 : RecordId, p.Level, p.NullByte);
  return 0;
}
