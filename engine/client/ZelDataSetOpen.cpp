// TZelDataSet: construction, properties, its database, opening and closing
// the cursor and the field definitions read from the cursor's field specs.
#include <utility>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/files/KxHostFile.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/data/DataText.h"

using namespace zelds;

namespace {

// Size of the zero-filled fieldBuffer_ that InternalOpen allocates; InternalClose empties it
// again.
constexpr size_t kFieldBufferSize = 512;
// Size given to the definition of every enum column.
constexpr int kEnumFieldSize = 40;
constexpr int kGuidFieldSize = 38;

// True only for a trailing backslash or slash; an empty text gives false. SetDatabaseName uses it
// to drop one trailing separator, and DatabasePath uses it so that no second delimiter is added.
bool EndsWithSeparator(const String& Text) {
  return !Text.empty() && (Text.back() == u'\\' || Text.back() == u'/');
}

// The value bytes a type reads at the least, or 0 for a type the data set
// cannot read from a record.
int32_t ValueBytes(zelds::TZelDataType Type) {
  // A type missing from this switch gives -1, which makes InternalInitFieldDefs reject the column.
  // The 0 for dtRelation is never used as a size, because relation columns skip the bounds check
  // there.
  switch (Type) {
    case dtString:
    case dtByte:
    case dtBoolean:
    case dtEnum:
      return 1;
    case dtSmallInt:
    case dtWideString:
    case dtTime:
      return 2;
    case dtInteger:
    case dtAutoInc:
    case dtDate:
    case dtMemo:
    case dtBlob:
    case dtWideMemo:
    case dtLink:
      return 4;
    case dtFloat:
    case dtDateTime:
    case dtLargeInt:
      return 8;
    case dtGuid:
      return 16;
    case dtRelation:
      return 0;  // the value lives in the link table, not in the record
    default:
      return -1;
  }
}

// The comma list's items; with Unquote, double quotes around an item are
// dropped.
std::vector<String> ListItems(const String& Text, bool Unquote) {
  // pos is a 1-based position that ZelNextListItem moves forward. An item is stored only when pos
  // still lay inside the text before the call. So an empty text gives no items.
  std::vector<String> items;
  int pos = 1;
  String item;
  while (pos <= int(Text.size()) + 1) {
    const bool more = pos <= int(Text.size());
    ZelNextListItem(Text, pos, item);
    if (!more) break;
    String trimmed = item;
    // Quotes are removed only when the item starts and ends with a double quote and has at least
    // two characters. A lone quote stays as it is.
    if (Unquote && trimmed.size() >= 2 && trimmed.front() == u'"' && trimmed.back() == u'"')
      trimmed = trimmed.substr(1, trimmed.size() - 2);
    items.push_back(trimmed);
  }
  return items;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

TZelDataSet::TZelDataSet(TComponent* Owner)
    : TDataSet(Owner),
      fieldDefsZel_(std::make_unique<TZelFieldDefs>(this, FieldDefs())),
      foreignKeyDefs_(std::make_unique<TZelForeignKeyDefs>(this, this)),
      blobCache_(kCacheSlots),
      relationCache_(kCacheSlots) {}

// The data set is closed while both definition collections still exist; they are freed only after
// that.
TZelDataSet::~TZelDataSet() {
  CloseOnDestroy();
  // A database still holding this data set (closed with a cursor from an
  // information query) forgets it with the free notification.
  foreignKeyDefs_.reset();
  fieldDefsZel_.reset();
}

// Any TDataSet source copies only Filtered. A TZelDataSet source also copies its database name,
// caching, foreign keys, events and filter settings. SetFiltered, SetDatabaseName and
// SetWordFilter run their full setters, so on an active data set they can reapply the filter or
// reopen the cursor.
void TZelDataSet::Assign(const TPersistent& Source) {
  if (const auto* ds = dynamic_cast<const TDataSet*>(&Source)) {
    SetFiltered(ds->Filtered());
    if (const auto* zel = dynamic_cast<const TZelDataSet*>(ds)) {
      SetDatabaseName(zel->databaseName_);
      cacheBlobs_ = zel->cacheBlobs_;
      foreignKeyDefs_->Assign(*zel->foreignKeyDefs_);
      OnResolveLink = zel->OnResolveLink;
      OnWriteFieldError = zel->OnWriteFieldError;
      OnProgress = zel->OnProgress;
      resolveAlways_ = zel->resolveAlways_;
      SetWordFilter(zel->wordFilter_);
      filterMethod_ = zel->filterMethod_;
    }
    return;
  }
  TDataSet::Assign(Source);
}

// ---- properties --------------------------------------------------------------------------------

void TZelDataSet::SetFieldDefsZel(const TZelFieldDefs& Value) { fieldDefsZel_->Assign(Value); }

void TZelDataSet::SetForeignKeyDefs(const TZelForeignKeyDefs& Value) { foreignKeyDefs_->Assign(Value); }

// A trailing separator is removed before comparing, so "dir\" and "dir" count as the same name and
// change nothing. The cursor is closed and reopened only when the data set is active and not
// loading. Otherwise only the name and the database link change.
void TZelDataSet::SetDatabaseName(const String& Value) {
  String name = Value;
  if (EndsWithSeparator(name)) name.pop_back();
  if (name == databaseName_) return;
  const bool reopen = Active() && !ComponentState().Contains(csLoading);
  if (reopen) Close();
  databaseName_ = name;
  // A database met under the old name (the Database property of a closed
  // data set) is not the new name's.
  if (!Active()) DetachDatabase();
  if (reopen) Open();
}

// The first three parts are fixed; the last three come from the engine number. For example, n =
// 1234 gives 1234/1000 = 1, 234/100 = 2 and 1234%10 = 4, so the result is "6.1.8/1.2.4".
String TZelDataSet::Version() const {
  const int n = ZelGetVersion();
  return os::FormatV(u"%d.%d.%d/%d.%d.%d", {6, 1, 8, n / 1000, (n % 1000) / 100, n % 10});
}

// The move notice and BeforeScroll come before the engine call. MovedToRecord gets both the call's
// result and the number that was asked for.
void TZelDataSet::SetRecordNo(int32_t Value) {
  CheckActive();
  TMoveNotice notice(*this);
  DoBeforeScroll();
  MovedToRecord(ZelTableSetRecNo(handle_, Value), Value);
}

void TZelDataSet::Invalidate() {
  // The framework's own change mark: Post then writes the record.
  SetModified(true);
}

void TZelDataSet::OpenCursor() {}

// ---- the database ------------------------------------------------------------------------------

TZelDatabase* TZelDataSet::GetDatabase() {
  // The database is looked up by name only once; if none is registered under that name, an
  // automatic one is created. Every call sets it connected, including calls that find it already
  // resolved.
  if (!database_) {
    TZelDatabase* db = ZelDatabaseByName(databaseName_);
    if (!db) db = ZelCreateAutomaticDatabase(databaseName_);
    database_ = db;
    // Told when an automatic database frees itself, or the database goes.
    db->FreeNotification(this);
  }
  database_->SetConnected(true);
  return database_;
}

// Clearing the pointer makes the next GetDatabase look the database up again, instead of using a
// freed one.
void TZelDataSet::Notification(TComponent* Component, TOperation Operation) {
  TDataSet::Notification(Component, Operation);
  if (Operation == opRemove && Component == database_) database_ = nullptr;
}

// Registers only a database that is already resolved; it does not resolve one itself.
void TZelDataSet::AttachDatabase() {
  if (database_) database_->RegisterClient(*this);
}

// database_ is cleared before UnRegisterClient runs, so the data set never points at a database
// that this call frees.
void TZelDataSet::DetachDatabase() {
  if (database_) DatabaseDetaching();
  TZelDatabase* db = database_;
  database_ = nullptr;
  // The last data set leaving an automatic database frees it.
  if (db) db->UnRegisterClient(*this);
}

// With no database found, or an empty name, the name itself is the directory. A single-file
// database always answers "\"; any other database answers its Location.
String TZelDataSet::DatabaseDirectory() {
  TZelDatabase* db = database_;
  if (!db && !databaseName_.empty()) db = ZelDatabaseByName(databaseName_);
  if (!db || databaseName_.empty()) return databaseName_;
  if (db->DatabaseType() == zelds::dbtSingleFile) return u"\\";
  return db->Location();
}

String TZelDataSet::DatabasePath(const String& TableName) {
  // An absolute name stands alone; a relative one follows the directory
  // after one delimiter in the directory's own style ("\\" alone for a
  // single-file database).
  const String dir = DatabaseDirectory();
  // For example, DatabaseDirectory "\" and table "T" give "\T", because the directory already ends
  // with a separator.
  if (dir.empty() || IsAbsolutePath(TableName)) return TableName;
  if (EndsWithSeparator(dir)) return dir + TableName;
  return dir + zel::host::DelimiterOf(dir) + TableName;
}

// handle_ becomes 0 even when it was negative, so calling this again does nothing.
void TZelDataSet::DeleteCursor() {
  if (handle_ > 0) ZelTableDelete(handle_);
  handle_ = 0;
}

// ---- open and close ----------------------------------------------------------------------------

void TZelDataSet::OpenCursor(bool InfoQuery) {
  // An information query opens the table handle itself when none is open yet.
  if (InfoQuery && handle_ <= 0) OpenCursor();
  TDataSet::OpenCursor(InfoQuery);
}

// Steps that need the cursor come first: the handle check, the session, the change callback and
// the database link. Fields are bound before the record layout is built from their definitions.
void TZelDataSet::InternalOpen() {
  if (handle_ <= 0) OpenCursor();
  if (handle_ <= 0) DatabaseError(u"No table handle", Name());
  const int16_t rltn = ZelTableGetRltnHdl(handle_);
  // The session number comes from the relation handle: 515 gives 515/256 + 1 = 3. A negative
  // handle gives session 0.
  sessHdl_ = rltn >= 0 ? int16_t(rltn / 256 + 1) : int16_t(0);
  canModify_ = ZelTableCanModify(handle_) > 0;
  sequenced_ = ZelTableIsSequenced(handle_) == 1;
  ZelTableSetOnChange(handle_, &ZelChangeCallback);
  AttachDatabase();
  SetBookmarkSize(4);
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  tableLevel_ = ZelTableGetRltnVersion(handle_);
  recordSize_ = ZelTableGetRecordSize(handle_);
  BuildColumnLayouts();
  // Extra slots follow the record and the calculated fields. With a record of 100 bytes and 20
  // calc bytes, the blob index is at 120, the relation index at 124 and the info at 128. The
  // buffer is 100 + 20 + 24 = 144 bytes.
  blobIndexOffset_ = recordSize_ + CalcFieldsSize();
  relationIndexOffset_ = blobIndexOffset_ + 4;
  infoOffset_ = blobIndexOffset_ + 8;
  bufferSize_ = recordSize_ + CalcFieldsSize() + 24;
  fieldBuffer_.assign(kFieldBufferSize, 0);
  // Marking the filter as stale makes ApplyFilterIfStale hand the stored filter texts to the new
  // cursor.
  filterUpdated_ = false;
  filteredCount_ = -1;
  outOfTable_ = ootNone;
  ApplyFilterIfStale();
}

void TZelDataSet::InternalClose() {
  // The cursor goes first: detaching may free an automatic database and
  // with it the session the cursor belongs to.
  DeleteCursor();
  DetachDatabase();
  fieldBuffer_.clear();
  // The caches are emptied only if slots were taken, and std::exchange resets that flag in the
  // same step.
  if (std::exchange(cacheSlotsTaken_, false)) {
    for (auto& slot : blobCache_) slot.clear();
    for (auto& slot : relationCache_) slot.clear();
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  columns_.clear();
  recordSize_ = 0;
}

// Compares the snapshot saved by RememberBuiltDefs with the cursor's current field specs and with
// both definition collections. A negative count, a changed count or record size, a spec read that
// fails, or any differing value gives false, and then the definitions are rebuilt.
bool TZelDataSet::FieldDefsStillBuilt(int16_t Count, int32_t RecordSize) {
  if (Count < 0 || size_t(Count) != builtDefs_.size() || RecordSize != builtRecordSize_) return false;
  const TCollection& zelDefs = *fieldDefsZel_;
  if (FieldDefs().Count() != Count || zelDefs.Count() != Count) return false;
  TZelFieldSpec spec;
  for (int16_t no = 1; no <= Count; ++no) {
    if (ZelTableGetFieldSpec(handle_, no, &spec, int32_t(sizeof spec)) < 0) return false;
    // The texts are cut at the same places as when the snapshot was taken, so equal specs compare
    // equal.
    spec.Name[40] = 0;
    spec.RangeOrFormula[255] = 0;
    spec.SelectOrLink[2000] = 0;
    const TBuiltDef& built = builtDefs_[size_t(no - 1)];
    if (spec.FldType != built.FldType || spec.Options != built.SpecOptions || spec.Param != built.Param ||
        spec.InternalPosition != built.Position || spec.InternalSize != built.Size ||
        std::u16string_view(spec.Name) != built.SpecName ||
        std::u16string_view(spec.RangeOrFormula) != built.RangeOrFormula ||
        std::u16string_view(spec.SelectOrLink) != built.SelectOrLink)
      return false;
    const TFieldDef& base = FieldDefs().Items(no - 1);
    const auto& zel = static_cast<const TZelFieldDef&>(zelDefs.Items(no - 1));
    if (base.ID() != built.BaseId || zel.ID() != built.ZelId || zel.FieldDefId() != built.BaseId ||
        base.Name() != built.Name || base.DataType() != built.DataType || base.Size() != built.DefSize ||
        base.Precision() != built.Precision || base.FieldNo() != built.FieldNo ||
        base.Attributes() != built.Attributes || base.InternalCalcField() != built.InternalCalc ||
        zel.DataTypeZel() != built.DataTypeZel || zel.InitialFieldNo != built.InitialFieldNo ||
        zel.BufPosition != built.BufPosition || zel.BufSize != built.BufSize || zel.Options != built.Options ||
        zel.Spec != built.Spec || zel.CalcExpression != built.CalcExpression)
      return false;
  }
  return true;
}

// If the collections disagree, a spec read fails, or a definition pair is mismatched, it returns
// without storing anything. builtDefs_ then stays as its caller left it (cleared), so the next
// check fails and the definitions are rebuilt.
void TZelDataSet::RememberBuiltDefs(int32_t RecordSize) {
  const TCollection& zelDefs = *fieldDefsZel_;
  const int count = FieldDefs().Count();
  if (zelDefs.Count() != count) return;
  std::vector<TBuiltDef> built(static_cast<size_t>(count));
  TZelFieldSpec spec;
  for (int i = 0; i < count; ++i) {
    if (ZelTableGetFieldSpec(handle_, int16_t(i + 1), &spec, int32_t(sizeof spec)) < 0) return;
    spec.Name[40] = 0;
    spec.RangeOrFormula[255] = 0;
    spec.SelectOrLink[2000] = 0;
    TBuiltDef& b = built[size_t(i)];
    b.FldType = spec.FldType;
    b.SpecOptions = spec.Options;
    b.Param = spec.Param;
    b.Position = spec.InternalPosition;
    b.Size = spec.InternalSize;
    b.SpecName = spec.Name;
    b.RangeOrFormula = spec.RangeOrFormula;
    b.SelectOrLink = spec.SelectOrLink;
    const TFieldDef& base = FieldDefs().Items(i);
    const auto& zel = static_cast<const TZelFieldDef&>(zelDefs.Items(i));
    if (zel.FieldDefId() != base.ID()) return;
    b.BaseId = base.ID();
    b.ZelId = zel.ID();
    b.Name = base.Name();
    b.DataType = base.DataType();
    b.DataTypeZel = zel.DataTypeZel();
    b.DefSize = base.Size();
    b.Precision = base.Precision();
    b.FieldNo = base.FieldNo();
    b.Attributes = base.Attributes();
    b.InternalCalc = base.InternalCalcField();
    b.InitialFieldNo = zel.InitialFieldNo;
    b.BufPosition = zel.BufPosition;
    b.BufSize = zel.BufSize;
    b.Options = zel.Options;
    b.Spec = zel.Spec;
    b.CalcExpression = zel.CalcExpression;
  }
  builtDefs_ = std::move(built);
  builtRecordSize_ = RecordSize;
}

void TZelDataSet::InternalInitFieldDefs() {
  const int16_t count = ZelTableGetNumFields(handle_);
  const int32_t recordSize = ZelTableGetRecordSize(handle_);
  // Unchanged definitions are kept as they are, which keeps existing field objects bound to them.
  if (FieldDefsStillBuilt(count, recordSize)) return;
  builtDefs_.clear();
  builtRecordSize_ = -1;
  fieldDefsZel_->Clear();
  FieldDefs().Clear();
  for (int16_t no = 1; no <= count; ++no) {
    TZelFieldSpec spec;
    ZelCheckResult(ZelTableGetFieldSpec(handle_, no, &spec, int32_t(sizeof spec)), sessHdl_,
                   u"Reading field definitions");
    spec.Name[40] = 0;
    spec.RangeOrFormula[255] = 0;
    spec.SelectOrLink[2000] = 0;
    const String name = spec.Name;
    const zelds::TZelDataType type = zelds::TZelDataType(ZelColumnTypeToDataType(spec.FldType) & kDataTypeMask);
    // A column the record image cannot hold, or of a type the data set
    // cannot show, would be read outside the record or as something else.
    const int32_t need = ValueBytes(type);
    if (need < 0) DatabaseErrorFmt(u"Field '%s' has a type the data set cannot read", {name}, Name());
    const bool nullByte = (spec.Options & 0x08) != 0;
    // Every column except a relation must fit inside the record, including its null byte. For
    // example, an integer with a null byte needs at least 5 bytes: position 96 with size 5 in a
    // 100-byte record ends at 101 and is rejected.
    if (type != dtRelation &&
        (spec.InternalPosition < 0 || spec.InternalSize < need + (nullByte ? 1 : 0) ||
         int32_t(spec.InternalPosition) + spec.InternalSize > recordSize))
      DatabaseErrorFmt(u"Field '%s' does not lie inside the record", {name}, Name());
    TZelFieldDef& def = fieldDefsZel_->Add(name, type);
    def.SetFieldNo(no);
    def.InitialFieldNo = no;
    const bool calc = (spec.Options & 0x01) != 0;
    def.SetInternalCalcField(calc);
    TFieldAttributes attributes;
    if (calc) attributes.Include(faReadOnly);
    // An autoinc column is required only when option 0x40 is set. Any other column is required
    // unless option 0x20 is set.
    const bool required = type == dtAutoInc ? (spec.Options & 0x40) != 0 : (spec.Options & 0x20) == 0;
    if (required) attributes.Include(faRequired);
    def.BufPosition = spec.InternalPosition;
    def.BufSize = spec.InternalSize;
    def.Options = spec.Options;
    switch (type) {
      case dtString:
      case dtWideString:
        // A declared length of 0 or less still gives a size of 1.
        def.SetSize(int(std::max<int32_t>(spec.Param, 1)));
        def.Spec = spec.SelectOrLink;
        break;
      case dtFloat:
      case dtTime:
        def.SetPrecision(int(spec.Param));
        break;
      case dtEnum:
        def.Spec = spec.SelectOrLink;
        def.SetSize(kEnumFieldSize);
        break;
      case dtAutoInc: {
        // Quoted items are unquoted and joined with ';', so the list "a","b" becomes a;b.
        const std::vector<String> items = ListItems(spec.SelectOrLink, true);
        String joined;
        for (size_t i = 0; i < items.size(); ++i) joined += (i ? u";" : u"") + items[i];
        def.Spec = joined;
        attributes.Include(faReadOnly);
        break;
      }
      case dtLink:
        def.SetSize(kLinkTextLen);
        def.Spec = spec.SelectOrLink;
        break;
      case dtRelation:
        def.SetSize(kRelationTextLen);
        def.Spec = spec.SelectOrLink;
        break;
      case dtGuid:
        def.SetSize(kGuidFieldSize);
        break;
      default:
        break;
    }
    def.SetAttributes(attributes);
    def.CalcExpression = spec.RangeOrFormula;
  }
  RememberBuiltDefs(recordSize);
}

// Layouts are placed by field number, not by collection order. A definition whose number lies
// outside 1..count leaves its slot at the default layout.
void TZelDataSet::BuildColumnLayouts() {
  columns_.clear();
  const int count = fieldDefsZel_->Count();
  columns_.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    const TZelFieldDef& def = fieldDefsZel_->Items(i);
    const int no = def.FieldNo();
    if (no < 1 || no > count) continue;
    TColumnLayout& column = columns_[size_t(no - 1)];
    column.Type = def.DataTypeZel();
    column.Position = def.BufPosition;
    column.Size = def.BufSize;
    column.NullByte = def.HasNullIndicator();
    column.Name = def.Name();
    // Enum names are kept exactly as listed, quotes included.
    if (column.Type == dtEnum) column.EnumNames = ListItems(def.Spec, false);
  }
}

// Reopens the data set and puts the cursor on its first record.
void TZelDataSet::PSReset() {
  Open();
  First();
}
