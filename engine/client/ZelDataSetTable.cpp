// TZelTable: construction, properties, opening and closing the table, its
// order (an index or a column list), the definitions read from the open
// table, names, and the operations on the table's records and files.
#include <algorithm>

#include "engine/client/ZelBatchMove.h"
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/storage/files/ZelLockFile.h"
#include "platform/data/DataText.h"

using zelclient::FieldText;

namespace {

constexpr int kCollationLen = 40;
constexpr int kIndexNamesLen = 1023;
constexpr int kIndexDescLen = 1023;
constexpr char16_t kCorruptIndex[] = u"CORRUPT: DELETE AND RECREATE";

bool IsSeparator(char16_t C) { return C == u'/' || C == u'\\'; }

// The part of a path after its last separator.
String FileNamePart(const String& Path) {
  // FileNamePart: the scan keeps the position just past the last slash or backslash, so
  // "C:\data\Orders.dat" gives "Orders.dat". A path with no separator is returned whole, and one
  // ending in a separator gives the empty string.
  size_t start = 0;
  for (size_t i = 0; i < Path.size(); ++i)
    if (IsSeparator(Path[i])) start = i + 1;
  return Path.substr(start);
}

// The extension of a file name with its dot, empty when it has none.
String ExtensionOf(const String& Name) {
  const String file = FileNamePart(Name);
  // ExtensionOf: the dot is searched only in the file name part, so a dot inside a directory name
  // is never taken. For "dir.x/file" the extension is empty, and for "Orders.dat" it is ".dat".
  const size_t dot = file.rfind(u'.');
  return dot == String::npos ? String() : file.substr(dot);
}

}  // namespace

namespace zelds {

// An index name without the extension ".ind" or ".zeli" (any case).
String IndexNameWithoutExtension(const String& Name) {
  const String ext = ExtensionOf(Name);
  // IndexNameWithoutExtension: only the two index extensions are cut, compared without regard to
  // case. "ByName.IND" gives "ByName", while "ByName.txt" and "ByName" come back unchanged.
  if (data::SameText(ext, u".ind") || data::SameText(ext, u".zeli")) return Name.substr(0, Name.size() - ext.size());
  return Name;
}

String TableBaseName(const String& TableName) {
  // TableBaseName: the directory is dropped first and then a table extension, so
  // "C:\data\Orders.DAT" gives "Orders". Any other extension stays, so "Orders.bak" gives
  // "Orders.bak".
  String name = FileNamePart(TableName);
  const String ext = ExtensionOf(name);
  if (data::SameText(ext, u".dat") || data::SameText(ext, u".zelt")) name.resize(name.size() - ext.size());
  return name;
}

String ReplacedChar(String Text, char16_t From, char16_t To) {
  // ReplacedChar converts between the semicolon lists the definitions use and the comma lists the
  // engine takes or returns.
  std::replace(Text.begin(), Text.end(), From, To);
  return Text;
}

}  // namespace zelds

// ---- construction ------------------------------------------------------------------------------

TZelTable::TZelTable(TComponent* Owner)
    : TZelDataSet(Owner),
      indexDefs_(std::make_unique<TIndexDefs>(this, this)),
      fulltextIndexDefs_(std::make_unique<TZelFulltextIndexDefs>(this, this)) {
  // The level is set through SetTableLevelValue, without the 1 to 6 check of SetTableLevel. Level
  // 6 is also what makes TableFileName add ".zelt".
  SetTableLevelValue(6);
  masterLink_ = std::make_unique<TZelMasterDataLink>(this);
  // The master link's events reach this table through these two callbacks, so MasterChanged and
  // MasterDisabled run when the master moves or is turned off.
  masterLink_->OnMasterChange = [this] { MasterChanged(); };
  masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TZelTable::~TZelTable() {
  // Closed here, while the table's own close (its key buffers) is reachable.
  CloseOnDestroy();
  // The free notification is dropped so that the master source keeps no link to a table being
  // destroyed.
  if (masterSource_) masterSource_->RemoveFreeNotification(this);
  masterLink_.reset();
  fulltextIndexDefs_.reset();
  indexDefs_.reset();
}

// ---- properties --------------------------------------------------------------------------------

void TZelTable::SetTableName(const String& Value) {
  // While the component loads, the name is only stored: there is no inactive check and no
  // property-change event.
  if (ComponentState().Contains(csLoading)) {
    tableName_ = Value;
    return;
  }
  // An unchanged name returns before CheckInactive, so assigning the same name to an open table
  // does not raise.
  if (Value == tableName_) return;
  CheckInactive();
  tableName_ = Value;
  DataEvent(dePropertyChange);
}

void TZelTable::SetReadOnly(bool Value) {
  CheckInactive();
  readOnly_ = Value;
}

void TZelTable::SetExclusive(bool Value) {
  CheckInactive();
  exclusive_ = Value;
}

void TZelTable::SetTableLevel(int Value) {
  // Any level outside 1 to 6 raises before the stored level changes.
  if (Value < 1 || Value > 6) DatabaseErrorFmt(u"Table level %d is not supported; use 1 to 6", {Value});
  SetTableLevelValue(Value);
}

void TZelTable::SetIndexDefs(const TIndexDefs& Value) { indexDefs_->Assign(Value); }

void TZelTable::SetFulltextIndexDefs(const TZelFulltextIndexDefs& Value) { fulltextIndexDefs_->Assign(Value); }

void TZelTable::SetFullTextTable(TZelTable* Value) {
  if (fullTextTable_ == Value) return;
  // The free-notification registration follows the pointer: the old table is unregistered and the
  // new one registered. This lets Notification clear fullTextTable_ when that table is destroyed.
  if (fullTextTable_) fullTextTable_->RemoveFreeNotification(this);
  fullTextTable_ = Value;
  if (Value) Value->FreeNotification(this);
}

void TZelTable::Notification(TComponent* Component, TOperation Operation) {
  TZelDataSet::Notification(Component, Operation);
  // Only removals matter here: a removed full-text table or master source is forgotten, and the
  // master link loses its data source.
  if (Operation != opRemove) return;
  if (Component == fullTextTable_) fullTextTable_ = nullptr;
  if (Component == masterSource_) {
    masterSource_ = nullptr;
    if (masterLink_) masterLink_->SetDataSource(nullptr);
  }
}

void TZelTable::SetIndexName(const String& Value) {
  if (Value == indexName_) return;
  ChangeOrder(Value, String());
}

void TZelTable::SetIndexFieldNames(const String& Value) {
  if (Value == indexFieldNames_) return;
  ChangeOrder(String(), Value);
}

void TZelTable::ChangeOrder(const String& NewIndexName, const String& NewIndexFieldNames) {
  // The setters pass one name and an empty other, so the index name and the field list never both
  // name an order. With no cursor open, the values are only stored, and InternalOpen applies them
  // through ApplyOrder.
  const String oldIndexName = indexName_, oldIndexFieldNames = indexFieldNames_;
  indexName_ = NewIndexName;
  indexFieldNames_ = NewIndexFieldNames;
  if (!IsCursorOpen()) return;
  try {
    OrderChanged();
  } catch (...) {
    // The cursor kept the order it had: the properties go on naming it, so
    // that key searches keep using the index the records are walked in.
    indexName_ = oldIndexName;
    indexFieldNames_ = oldIndexFieldNames;
    throw;
  }
}

void TZelTable::Assign(const TPersistent& Source) {
  TZelDataSet::Assign(Source);
  const auto* table = dynamic_cast<const TZelTable*>(&Source);
  if (!table) return;
  SetTableName(table->tableName_);
  encryptionMethod_ = table->encryptionMethod_;
  password_ = table->password_;
  SetReadOnly(table->readOnly_);
  SetExclusive(table->exclusive_);
  SetIndexName(table->indexName_);
  indexDefs_->Assign(*table->indexDefs_);
  fulltextIndexDefs_->Assign(*table->fulltextIndexDefs_);
  fulltextIndexName_ = table->fulltextIndexName_;
  storeDefs_ = table->storeDefs_;
  SetFullTextTable(table->fullTextTable_);
  SetMasterSource(table->masterSource_);
  SetMasterFields(table->masterFields_);
  SetDetailFields(table->detailFields_);
  collation_ = table->collation_;
  capacity_ = table->capacity_;
  flushMode_ = table->flushMode_;
  openMode_ = table->openMode_;
}

// ---- open and close ----------------------------------------------------------------------------

int16_t TZelTable::OpenRelationHandle() {
  TZelDatabase* db = Database();
  // A table with no name raises before anything is opened, and the message uses the component's
  // name.
  if (tableName_.empty()) DatabaseErrorFmt(u"No table name defined for \"%s\".", {Name()});
  const uint8_t force = openMode_ == tomForce ? 1 : 0;
  int16_t rltn = db->OpenRelation(tableName_, password_, force, db->OpenMode(exclusive_, kZelAllAccessRights, flushMode_));
  // A table this process may only read opens without rights, unless the
  // table or the database asked to be read-only (then the failure stands).
  if (rltn == zelclient::kCannotOpenTable && !readOnly_ && !db->ReadOnly())
    rltn = db->OpenRelation(tableName_, password_, force, db->OpenMode(exclusive_, TZelAccessRights(), flushMode_));
  // Handles below 1 are failures. The engine's error for the code is raised with the table name.
  if (rltn < 1) ZelRaiseErrorFmt(db->Handle(), u"Opening table \"%s\"", {tableName_}, rltn);
  return rltn;
}

void TZelTable::CreateCursor() {
  // The cursor tag comes from the component name, for example "VCLTable_Grid1". With an unnamed
  // component it comes from the table name instead, for example "VCLTable_For_Orders".
  const String tag = Name().empty() ? u"VCLTable_For_" + tableName_ : u"VCLTable_" + Name();
  const int16_t table = ZelTableCreate(rltnHdl_, tag.c_str());
  if (table <= 0) ZelRaiseErrorFmt(Database()->Handle(), u"Opening VelmoDB table %s", {tableName_}, table);
  SetTableHandle(table);
}

void TZelTable::OpenCursor() {
  // The relation must be open first, because CreateCursor makes the cursor on rltnHdl_.
  rltnHdl_ = OpenRelationHandle();
  CreateCursor();
}

void TZelTable::InternalOpen() {
  // The order of the steps matters here: the base open makes the cursor, then the table
  // information and the master link are set up, then the key buffers are allocated and the
  // definitions read. The order is applied last, so InternalFirst lands on the first record in the
  // chosen order.
  TZelDataSet::InternalOpen();
  ReadTableInfo();
  if (masterSource_) {
    SetupMasterLink();
    LinkToMaster();
  }
  // The three key buffers (lookup, range start, range end) are freed again by FreeKeyBuffers in
  // InternalClose.
  for (TKeyIndex key : {kiLookup, kiRangeStart, kiRangeEnd}) KeyBuffer(key) = AllocRecordBuffer();
  ReadIndexDefs();
  ReadFulltextIndexDefs();
  ReadChecks();
  ReadForeignKeys();
  ApplyOrder();
  InternalFirst();
}

bool TZelTable::GetCanModify() const { return TZelDataSet::GetCanModify() && !readOnly_; }

void TZelTable::FreeKeyBuffers() {
  for (TKeyIndex key : {kiLookup, kiRangeStart, kiRangeEnd})
    if (KeyBuffer(key)) FreeRecordBuffer(KeyBuffer(key));
}

void TZelTable::InternalClose() {
  // The key buffers are freed before the base close, and the relation handle is reset to 0 after
  // it.
  FreeKeyBuffers();
  TZelDataSet::InternalClose();
  rltnHdl_ = 0;
}

template <class Read>
void TZelTable::WithCursor(Read&& Run) {
  // When a cursor is already open, Run uses it and the cursor stays open.
  if (IsCursorOpen()) {
    Run();
    return;
  }
  // An information query: a cursor only for the moment.
  try {
    OpenCursor();
    Run();
  } catch (...) {
    try {
      // A failure while closing is swallowed, so the exception that propagates is the one Run or
      // OpenCursor threw.
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

// ---- what the open table tells -----------------------------------------------------------------

void TZelTable::ReadTableInfo() {
  TZelTableInfo info;
  ZelCheckResult(ZelRltnGetTableInfo(rltnHdl_, &info, int32_t(sizeof info)), SessionHandle(),
                 u"Retrieving table info");
  // The collation name is kept to at most kCollationLen (40) characters.
  collation_ = FieldText(info.Language).substr(0, kCollationLen);
  encryptionMethod_ = TZelEncryptionMethod(info.EncryptionMethod);
  capacity_ = info.Capacity;
}

void TZelTable::ReadChecks() {
  Constraints().Clear();
  const int16_t count = ZelRltnGetCheckCount(rltnHdl_);
  // A negative count is an error code and raises here, before it is used as the loop bound.
  ZelCheckResult(count, SessionHandle(), u"Reading check constraints");
  for (int16_t i = 0; i < count; ++i) {
    TZelCheckSpec spec;
    ZelCheckResult(ZelRltnGetCheckSpec(rltnHdl_, i, &spec, int32_t(sizeof spec)), SessionHandle(),
                   u"Reading check constraints");
    TCheckConstraint& item = Constraints().Add();
    item.SetDisplayName(FieldText(spec.Name));
    item.SetImportedConstraint(FieldText(spec.SearchCondition));
  }
}

void TZelTable::ReadForeignKeys() {
  ForeignKeyDefs().Clear();
  const int16_t count = ZelRltnGetIntegrityRuleCount(rltnHdl_);
  ZelCheckResult(count, SessionHandle(), u"Reading foreign keys");
  // Integrity rules are fetched by numbers 1 through count.
  for (int16_t i = 1; i <= count; ++i) {
    TZelIntegrityRuleSpec spec;
    ZelCheckResult(ZelRltnGetIntegrityRuleSpec(rltnHdl_, i, &spec, int32_t(sizeof spec)), SessionHandle(),
                   u"Reading foreign keys");
    zelds::TZelForeignKeyDef& def = ForeignKeyDefs().Add();
    def.SetName(FieldText(spec.Name));
    def.ParentTableName = FieldText(spec.MasterTable);
    // The engine lists fields with commas, while the definition's lists use semicolons, so
    // "Id,Line" becomes "Id;Line".
    def.ParentFields = zelds::ReplacedChar(FieldText(spec.MasterIndexSpec), u',', u';');
    def.ChildFields = zelds::ReplacedChar(FieldText(spec.IndexSpec), u',', u';');
    def.UpdateAction = TZelForeignKeyAction(spec.UpdateAction);
    def.DeleteAction = TZelForeignKeyAction(spec.DeleteAction);
  }
}

void TZelTable::ReadIndexDefs() {
  indexDefs_->Clear();
  // Each buffer is one character longer than the length handed to the engine and starts zeroed, so
  // its last character stays a terminator.
  char16_t names[kIndexNamesLen + 1] = {};
  ZelCheckResult(ZelRltnGetIndexNames(rltnHdl_, names, kIndexNamesLen), SessionHandle(),
                 u"Reading index definitions");
  std::vector<String> list;
  // The names come as one comma-separated list, with quotes grouping a name that holds a comma.
  // Empty items are skipped below.
  SplitToStrings(FieldText(names), u',', u'"', list);
  for (const String& name : list) {
    if (name.empty()) continue;
    char16_t desc[kIndexDescLen + 1] = {};
    // The returned kind drives the options: below 0 the index is unreadable, 2 marks a primary
    // key, and 1 a unique index.
    const int16_t kind = ZelRltnGetIndexDesc(rltnHdl_, name.c_str(), desc, kIndexDescLen, true, 1);
    TIndexDef& def = indexDefs_->AddIndexDef();
    def.SetName(name);
    // An index whose description cannot be read (a damaged file) stays
    // listed, so that it can be deleted and made again.
    if (kind < 0) {
      def.SetExpression(kCorruptIndex);
      continue;
    }
    const String text = FieldText(desc);
    TIndexOptions options;
    // A description in parentheses is an expression index, and the outer pair is dropped:
    // "(Upper(Name))" gives "Upper(Name)".
    if (!text.empty() && text.front() == u'(') {
      def.SetExpression(text.size() >= 2 ? text.substr(1, text.size() - 2) : String());
      options.Include(ixExpression);
    } else if (!text.empty()) {
      String fields, descFields;
      std::vector<String> items;
      SplitToStrings(text, u',', u'"', items);
      // Each item loses a leading "-" (which marks it descending), then a "$", then enclosing
      // braces. For example, "-$Name, {City}" gives fields "Name;City" and descending fields
      // "Name".
      for (String item : items) {
        item = os::Trim(item);
        bool descending = false;
        if (!item.empty() && item.front() == u'-') {
          descending = true;
          item.erase(0, 1);
        }
        if (!item.empty() && item.front() == u'$') item.erase(0, 1);
        if (item.size() >= 2 && item.front() == u'{' && item.back() == u'}') item = item.substr(1, item.size() - 2);
        if (descending) descFields += (descFields.empty() ? u"" : u";") + item;
        fields += (fields.empty() ? u"" : u";") + item;
      }
      def.SetFields(fields);
      def.SetDescFields(descFields);
    }
    if (kind == 2) options.Include(ixPrimary).Include(ixUnique);
    if (kind == 1) options.Include(ixUnique);
    def.SetOptions(options);
  }
  // The definitions are marked as read. AddIndex and DeleteIndex mark them stale again.
  indexDefs_->SetUpdated(true);
}

void TZelTable::UpdateIndexDefs() {
  // WithCursor lets a closed table read its definitions through a cursor that is closed again
  // afterwards.
  WithCursor([&] {
    ReadIndexDefs();
    ReadFulltextIndexDefs();
    ReadForeignKeys();
  });
}

void TZelTable::GetIndexNames(std::vector<String>& List) {
  // The definitions are brought up to date before their names are listed.
  indexDefs_->Update();
  List = indexDefs_->GetItemNames();
}

// ---- the order -----------------------------------------------------------------------------------

void TZelTable::ApplyIndexName() {
  // The extension is stripped and stored back, so afterwards the property names the index without
  // it.
  indexName_ = zelds::IndexNameWithoutExtension(indexName_);
  const int16_t r = ZelTableSetIndex(TableHandle(), indexName_.c_str(), false);
  // A missing index raises its own message. Any other non-zero result raises with the engine's
  // error text.
  if (r == zelclient::kIndexDoesNotExist) DatabaseErrorFmt(u"The index %s does not exist", {indexName_});
  if (r != 0) ZelRaiseErrorFmt(SessionHandle(), u"The index %s does not exist", {indexName_}, r);
}

void TZelTable::ApplyIndexFieldNames() {
  // The sort order takes commas: "Name;City" goes to the engine as "Name,City".
  const String order = zelds::ReplacedChar(indexFieldNames_, u';', u',');
  ZelCheckResult(ZelTableSetSortOrder(TableHandle(), order.c_str()), SessionHandle(), u"Setting index field names");
}

void TZelTable::ApplyOrder() {
  // A field list takes precedence over an index name, and with both empty the cursor keeps its
  // default order.
  if (!indexFieldNames_.empty())
    ApplyIndexFieldNames();
  else if (!indexName_.empty())
    ApplyIndexName();
}

void TZelTable::OrderChanged() {
  // Not active but with a cursor open means a cursor from WithCursor. There is no record to keep,
  // so only the order is set.
  if (!Active()) {
    // A cursor of an information query: the order only.
    if (indexFieldNames_.empty()) ApplyIndexName();
    else ApplyIndexFieldNames();
    return;
  }
  CheckBrowseMode();
  // The cursor stands on the active record: the new order keeps it there.
  UpdateCursorPos();
  if (indexFieldNames_.empty())
    ApplyIndexName();
  else
    ApplyIndexFieldNames();
  Resync({});
}

// ---- names ---------------------------------------------------------------------------------------

bool TZelTable::Exists() {
  // An open table exists. Without a name, the answer is false with no engine call. Otherwise only
  // a result of 1 from the engine counts as existing.
  if (Active()) return true;
  if (tableName_.empty()) return false;
  return ZelSessExistsTable(Database()->Handle(), tableName_.c_str()) == 1;
}

String TZelTable::TableFileName() {
  String name;
  // An open table reports its actual file name. A closed one builds the path from the database and
  // the table name.
  if (Active()) {
    TZelTableInfo info;
    ZelCheckResult(ZelRltnGetTableInfo(rltnHdl_, &info, int32_t(sizeof info)), SessionHandle(),
                   u"Retrieving table info");
    name = FieldText(info.FileName);
  } else {
    name = DatabasePath(tableName_);
  }
  // A name without an extension gets one by level: "Orders" at level 6 becomes "Orders.zelt", and
  // at levels 1 to 5 "Orders.dat".
  if (ExtensionOf(name).empty()) name += TableLevel() > 5 ? u".zelt" : u".dat";
  return name;
}

// For example, "C:\data\Orders.dat" gives "ORDERS".
String TZelTable::ShortName() const { return data::UpperCase(zelds::TableBaseName(tableName_)); }

String TZelTable::PSGetKeyFields() {
  String keys = TZelDataSet::PSGetKeyFields();
  // Key fields from the base class win. A table that does not exist gets the empty result without
  // reading its indexes.
  if (!keys.empty() || !Exists()) return keys;
  indexDefs_->Update();
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TIndexDef& def = indexDefs_->Items(i);
    // The candidates are unique indexes over columns, and the first one whose fields all exist is
    // returned as its semicolon list.
    if (!def.Options().Contains(ixUnique) || def.Options().Contains(ixExpression)) continue;
    std::vector<String> fields;
    SplitToStrings(def.Fields(), u';', u'"', fields);
    bool all = true;
    // With no fields created yet, the fields are not checked, and the first unique column index is
    // taken.
    if (FieldCount() > 0)
      for (const String& f : fields)
        if (!FindField(f)) all = false;
    if (all) return def.Fields();
  }
  return String();
}

// ---- records and files ---------------------------------------------------------------------------

void TZelTable::EmptyTable() {
  const bool wasActive = Active();
  // A closed table is opened for the call and closed again on both the success and the failure
  // path.
  if (!wasActive) Open();
  try {
    CheckBrowseMode();
    const int16_t r = ZelTableEmpty(TableHandle());
    if (r < 0) ZelRaiseErrorFmt(SessionHandle(), u"Emptying table %s", {tableName_}, r);
    First();
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

int16_t TZelTable::SetCursorFilter(bool Static) {
  // The data set's filter in the static mode (the cursor computes the records
  // the condition selects) or the incremental one.
  const int16_t mode = FilterMode(FilterOptions(), Static ? tfeStatic : tfeIncremental);
  return ZelTableSetSQLFilter(TableHandle(), FilterW().c_str(), mode, true);
}

void TZelTable::DeleteAll() {
  CheckActive();
  CheckBrowseMode();
  // A detail shows only its master's records, but the engine would empty or
  // mark the whole table: the records it shows go one by one.
  if (TDataSet* master = masterSource_ ? masterSource_->DataSet() : nullptr; master && master->Active()) {
    DisableControls();
    try {
      // Each Delete removes the current record, and the loop runs until the data set shows none.
      for (First(); !IsEmpty();) Delete();
    } catch (...) {
      EnableControls();
      throw;
    }
    EnableControls();
    return;
  }
  ApplyFilterIfStale();
  const int16_t table = TableHandle();
  // The first failure, its reason read at once: the calls after it start
  // without it.
  std::exception_ptr failure;
  const auto check = [&](int16_t Result) {
    if (Result < 0 && !failure)
      failure = ZelCaptureErrorFmt(SessionHandle(), u"Emptying table %s", {tableName_}, Result);
  };
  if (!FilterW().empty()) {
    // An active filter is switched off while the marks are made and deleted, and switched on again
    // afterwards.
    if (Filtered()) ZelTableActivateFilter(table, false);
    // An incremental filter keeps no marks: the same condition in the
    // static mode has the cursor mark the records it shows.
    const bool incremental = FilterMethod() == tfeIncremental;
    if (incremental) check(SetCursorFilter(true));
    // The marked records are deleted only when setting the static filter did not fail.
    if (!failure) check(ZelTableDeleteMarkedRecs(table, nullptr, false));
    // The filter is set again: its marks named records that are gone or
    // renumbered (the table's last record moves into a deleted one's place).
    check(SetCursorFilter(!incremental));
    if (Filtered()) ZelTableActivateFilter(table, true);
  } else {
    // With no filter condition, the whole table is emptied in one engine call.
    check(ZelTableEmpty(table));
  }
  // After a failure, part of the records may be gone, so the cursor position and buffers are
  // resynced before the first failure is rethrown.
  if (failure) {
    CursorPosChanged();
    Resync({});
    std::rethrow_exception(failure);
  }
  First();
}

void TZelTable::DeleteTable() {
  CheckInactive();
  TZelDatabase* db = Database();
  // The database's cached tables are closed before the engine deletes the table.
  db->CloseCachedTables();
  ZelCheckResult(ZelSessDeleteTable(db->Handle(), tableName_.c_str(), password_.c_str()), db->Handle(),
                 u"Deleting table \"%s\"", {tableName_});
}

void TZelTable::RenameTable(const String& NewTableName) {
  CheckInactive();
  TZelDatabase* db = Database();
  // Any slash or backslash in the new name raises, so "sub/New" is refused before the engine is
  // called.
  for (char16_t c : NewTableName)
    if (IsSeparator(c)) DatabaseError(u"Renaming a table cannot move it. Omit directory");
  ZelCheckResult(ZelSessRenameTable(db->Handle(), tableName_.c_str(), NewTableName.c_str(), password_.c_str()),
                 db->Handle(), u"Renaming table %s", {tableName_});
  // The table is closed, so SetTableName stores the new name and signals the property change.
  SetTableName(NewTableName);
}

int32_t TZelTable::BatchMove(TDataSet& ASource, TZelBatchMode AMode) {
  TZelBatchMove move;
  move.SetZelDataSet(this);
  move.SetDataSet(&ASource);
  // This table is the destination: records are imported from ASource in the given mode, and the
  // moved count is returned.
  move.SetDirection(bmdImport);
  move.SetMode(AMode);
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

void TZelTable::GetUsage(TZelTableUsage& Usage) {
  CheckActive();
  // The usage figures are filled straight into the caller's record, and the table must be open.
  ZelCheckResult(ZelTableGetUsage(TableHandle(), &Usage), SessionHandle(), u"Retrieving table usage");
}
