// TZelTable: the master/detail link. A detail follows its master either
// through an engine-level link between two tables of the engine (the
// cursor linked to the master's record) or through a filter built from the
// master's field values.
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "platform/data/DataText.h"

using zelclient::FieldText;
using namespace zelds;

namespace {

// Each text buffer holds this many characters plus its closing zero.
constexpr int kMasterLinkTextLen = 511;
constexpr int kIndexDescLen = 1023;
constexpr int kColumnNameLen = 41;

bool IsSeparator(char16_t C) { return C == u'/' || C == u'\\'; }

// The file-name part of a table name without ".dat" or ".zelt" (any case):
// the name the link expression knows the table by.
String LinkTableName(const String& TableName) {
  // Drops any directory part and a ".dat" or ".zelt" extension in any case. Example:
  // "data\\Orders.DAT" gives "Orders", "a/b.v2.zelt" gives "b.v2", and "x.txt" stays "x.txt".
  size_t start = 0;
  for (size_t i = 0; i < TableName.size(); ++i)
    if (IsSeparator(TableName[i])) start = i + 1;
  String name = TableName.substr(start);
  const size_t dot = name.rfind(u'.');
  if (dot != String::npos) {
    const String ext = name.substr(dot);
    if (data::SameText(ext, u".dat") || data::SameText(ext, u".zelt")) name.resize(dot);
  }
  return name;
}

// "$A,$B" from "A; B".
String ColumnList(const String& Names) {
  // No quote handling here, and empty items are skipped: "A; B;" gives "$A,$B", and "" gives "".
  std::vector<String> items;
  SplitToStrings(Names, u';', 0, items);
  String list;
  for (const String& item : items) {
    const String name = os::Trim(item);
    if (name.empty()) continue;
    if (!list.empty()) list += u',';
    list += u"$" + name;
  }
  return list;
}

// The names of a ";" list, a name maybe in double quotes.
std::vector<String> FieldNames(const String& Names) {
  std::vector<String> items, names;
  // Quotes protect a ';' inside a name: "\"First;Name\";City" gives First;Name and City.
  SplitToStrings(Names, u';', u'"', items);
  for (String item : items) {
    item = os::Trim(item);
    if (item.size() >= 2 && item.front() == u'"' && item.back() == u'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) names.push_back(item);
  }
  return names;
}

bool IsLinkOrRelation(const TZelFieldDef* Def) {
  // Takes null, and compares the whole type value against dtLink and dtRelation.
  return Def && (Def->DataTypeZel() == dtLink || Def->DataTypeZel() == dtRelation);
}

}  // namespace

// ---- properties ----------------------------------------------------------------------------------

TDataSource* TZelTable::GetDataSource() const { return masterLink_->DataSource(); }

void TZelTable::SetMasterSource(TDataSource* Value) {
  // A source whose data set leads back to this table through its own
  // masters would make the link go round.
  for (TDataSource* source = Value; source;) {
    TDataSet* ds = source->DataSet();
    if (!ds) break;
    if (ds == this) DatabaseError(data::msg::kCircularDataLink, Name());
    source = ds->GetDataSource();
  }
  if (masterSource_ != Value) {
    if (masterSource_) masterSource_->RemoveFreeNotification(this);
    masterSource_ = Value;
    if (Value) Value->FreeNotification(this);
  }
  // Runs the link set-up only when the source is cleared or this table's relation is already open.
  if (!Value || RltnHdl() > 0) SetupMasterLink();
}

String TZelTable::MasterFields() const {
  if (!Active()) return masterFields_;
  // While active in engine-link mode, the link's field names are the master's full field list set
  // by SetupMasterLink, not the user's MasterFields, so an empty text is given.
  return masterLink_->IsAdlLink ? String() : masterLink_->FieldNames();
}

void TZelTable::SetMasterFields(const String& Value) {
  masterFields_ = Value;
  masterLink_->SetFieldNames(Value);
}

void TZelTable::SetDetailFields(const String& Value) {
  // An unchanged value does nothing; the link is rebuilt only while a cursor is open.
  if (Value == detailFields_) return;
  detailFields_ = Value;
  if (IsCursorOpen()) SetupMasterLink();
}

// ---- setting up and linking ----------------------------------------------------------------------

void TZelTable::SetupMasterLink() {
  // Clearing the source detaches the link; a source without a data set leaves the link as it is.
  // With an engine table as master and no MasterFields, the engine is asked for a master link
  // between the two relations. Only when it reports one (> 0) is the data source attached.
  // Otherwise the link follows MasterFields.
  if (!masterSource_) {
    masterLink_->SetDataSource(nullptr);
    return;
  }
  TDataSet* master = masterSource_->DataSet();
  if (!master) return;
  auto* masterTable = dynamic_cast<TZelTable*>(master);
  if (masterTable && masterFields_.empty()) {
    masterLink_->IsAdlLink = true;
    // A closed master still needs a relation handle for the engine's query, so one is opened for
    // it.
    const int16_t masterRltn = masterTable->IsCursorOpen() ? masterTable->RltnHdl() : masterTable->OpenRelationHandle();
    char16_t parent[kMasterLinkTextLen + 1] = {}, child[kMasterLinkTextLen + 1] = {};
    if (ZelRltnGetMasterLink(RltnHdl(), masterRltn, parent, child, kMasterLinkTextLen, kMasterLinkTextLen) > 0) {
      // Every field of the master: any change of its record re-links.
      std::vector<String> names = master->FieldCount() > 0 ? master->GetFieldNames() : master->FieldDefs().GetItemNames();
      String joined;
      for (const String& n : names) joined += (joined.empty() ? u"" : u";") + n;
      masterLink_->SetDataSource(masterSource_);
      masterLink_->SetFieldNames(joined);
    }
    return;
  }
  masterLink_->IsAdlLink = false;
  masterLink_->SetDataSource(masterSource_);
  masterLink_->SetFieldNames(masterFields_);
}

String TZelTable::AutoIncColumn(const String& TableName) {
  // Returns empty when the table is not open or the temporary cursor cannot be made. The first
  // column with FldType 9 wins, cut to kColumnNameLen characters, and the cursor is deleted before
  // returning.
  const int16_t rltn = ZelSessFindRltnHdl(SessionHandle(), TableName.c_str());
  if (rltn <= 0) return String();
  const int16_t cursor = ZelTableCreate(rltn, u"FindAutoInc_Temp");
  if (cursor <= 0) return String();
  String found;
  const int16_t count = ZelTableGetNumFields(cursor);
  auto spec = std::make_unique<TZelFieldSpec>();
  for (int16_t no = 1; no <= count && found.empty(); ++no)
    if (ZelTableGetFieldSpec(cursor, no, spec.get(), int32_t(sizeof(TZelFieldSpec))) >= 0 && spec->FldType == 9)
      found = FieldText(spec->Name).substr(0, kColumnNameLen);
  ZelTableDelete(cursor);
  return found;
}

// Builds "$Detail[cols]=$Master[cols]". Example: detail Orders whose DetailFields "CustLink" is a
// dtLink field with Spec "Customers", master "Customers.dat" with auto-number column Id, and empty
// MasterFields. This gives "$Orders[$CustLink]=$Customers[$Id]". A dtRelation field there gives
// "$Customers[]".
String TZelTable::LinkExpression(TZelTable& Master) {
  const String m = LinkTableName(Master.TableName());
  const String d = LinkTableName(tableName_);
  String masterList, detailList;
  // An empty expression is passed to ZelTableLink unchanged.
  if (masterFields_.empty() && detailFields_.empty()) return String();
  if (masterFields_.empty()) {
    const TZelFieldDef* def = FieldDefsZel().Find(detailFields_);
    if (!IsLinkOrRelation(def) || !data::SameText(def->Spec, m)) return String();
    if (def->DataTypeZel() == dtLink) masterList = AutoIncColumn(Master.TableName());
    detailList = detailFields_;
  } else {
    masterList = masterFields_;
    if (!detailFields_.empty()) {
      detailList = detailFields_;
    } else {
      const TZelFieldDef* def = Master.FieldDefsZel().Find(masterFields_);
      // When the master field leads back to this detail, a dtLink field pairs with the detail's
      // auto-number column and a dtRelation field with an empty list. Otherwise both sides use the
      // same names.
      if (IsLinkOrRelation(def) && data::SameText(def->Spec, d))
        detailList = def->DataTypeZel() == dtLink ? AutoIncColumn(tableName_) : String();
      else
        detailList = masterFields_;
    }
  }
  return os::FormatV(u"$%s[%s]=$%s[%s]", {d, ColumnList(detailList), m, ColumnList(masterList)});
}

String TZelTable::IndexSpecification() {
  // Without an index name the sort order passed on is empty.
  if (indexName_.empty()) return String();
  char16_t desc[kIndexDescLen + 1] = {};
  ZelRltnGetIndexDesc(RltnHdl(), indexName_.c_str(), desc, kIndexDescLen, false, 1);
  return FieldText(desc);
}

void TZelTable::LinkToMaster() {
  TDataSet* master = masterSource_ ? masterSource_->DataSet() : nullptr;
  // Does nothing while the master is missing or closed.
  if (!master || !master->Active()) return;
  if (auto* masterTable = dynamic_cast<TZelTable*>(master)) {
    const String expression = LinkExpression(*masterTable);
    // The master's cursor on its current record, a pending edit of it
    // written there first.
    masterTable->BeginStoredProcedure();
    // The link is made on the master's current record number, read after BeginStoredProcedure.
    const int32_t masterRecNo = ZelTableGetRecNo(masterTable->TableHandle());
    const String order = IndexSpecification();
    const int16_t r = ZelTableLink(TableHandle(), masterTable->TableHandle(), masterRecNo, expression.c_str(),
                                   order.c_str());
    if (r < 0) ZelRaiseError(SessionHandle(), u"Linking to master table:" + expression, r);
  } else {
    if (masterFields_.empty()) DatabaseError(u"You need to define a value for MasterFields");
    const std::vector<String> masterNames = FieldNames(masterFields_);
    const std::vector<String> detailNames = FieldNames(detailFields_.empty() ? masterFields_ : detailFields_);
    String condition;
    // Fields are paired up to the shorter list. Example: MasterFields "Id;Region", DetailFields
    // "CustId;Area", master values 7 and null give "CustId = 7 and Area IS NULL", with 7 written
    // as ZelValueToLiteral formats it for CustId's definition.
    for (size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
      const Variant value = master->FieldByName(masterNames[i]).AsVariant();
      String term;
      if (value.IsNull() || value.IsEmpty()) {
        term = os::FormatV(u"%s IS NULL", {detailNames[i]});
      } else {
        String literal;
        try {
          literal = ZelValueToLiteral(value, FieldDefsZel().FieldByName(detailNames[i]));
        } catch (const Exception&) {
          DatabaseError(u"Cannot use this field type for master-detail relationship");
        }
        term = os::FormatV(u"%s = %s", {detailNames[i], literal});
      }
      condition += (condition.empty() ? u"" : u" and ") + term;
    }
    // The filter is activated only if setting it succeeded; either failure raises with the
    // engine's code.
    int16_t r = ZelTableSetSQLFilter(TableHandle(), condition.c_str(), 1, true);
    if (r >= 0) r = ZelTableActivateFilter(TableHandle(), true);
    if (r < 0) ZelRaiseErrorFmt(SessionHandle(), u"Opening VelmoDB detail table %s", {tableName_}, r);
    // The index order is set again on the filtered cursor.
    ZelTableSetSortOrder(TableHandle(), IndexSpecification().c_str());
  }
  // A cursor handle below 1 raises, with the handle passed as the error code.
  if (TableHandle() < 1)
    ZelRaiseErrorFmt(SessionHandle(), u"Opening VelmoDB detail table %s", {tableName_}, TableHandle());
}

// ---- following the master ------------------------------------------------------------------------

void TZelTable::MasterChanged() {
  CheckBrowseMode();
  // The detail's record number is saved before relinking. The cursor goes back to it when the
  // engine can set it; an empty detail or a failed set goes to the first record.
  const int32_t recNo = IsEmpty() ? 0 : GetRecordNo();
  LinkToMaster();
  const int32_t r = recNo > 0 ? ZelTableSetRecNo(TableHandle(), recNo) : 0;
  CursorPosChanged();
  if (r <= 0) {
    First();
    return;
  }
  SetOutOfTableState(ootNone);
  Resync({});
}

void TZelTable::MasterDisabled() {
  // A new cursor carries no master link. The change callback, filter and order are put back on it.
  // SetFilterUpdated(false) first makes ApplyFilter treat the filter as not yet applied.
  DeleteCursor();
  CreateCursor();
  ZelTableSetOnChange(TableHandle(), &ZelChangeCallback);
  SetFilterUpdated(false);
  ApplyFilter(FilterW(), WordFilter(), FilterOptions());
  ApplyOrder();
  CursorPosChanged();
  First();
}

void TZelTable::InternalInsert() {
  // There are three cases. Without an open master it is a plain insert. A master of the engine's
  // own data set kind has its cursor put on the shown record so the engine copies the link values.
  // Any other master has its values copied field by field into the new record.
  TDataSet* master = masterSource_ ? masterSource_->DataSet() : nullptr;
  if (!master || !master->Active()) {
    TZelDataSet::InternalInsert();
    return;
  }
  if (auto* zelMaster = dynamic_cast<TZelDataSet*>(master)) {
    // The engine's append on a linked cursor copies the link values from
    // the master's cursor: it stands on the master's record as shown.
    if (!master->IsEmpty()) {
      ZelTableSetRecNo(zelMaster->TableHandle(), zelMaster->RecordNo());
      ZelTableSetRecord(zelMaster->TableHandle(), master->ActiveBuffer(), master->RecordSize());
    }
    TZelDataSet::InternalInsert();
    return;
  }
  TZelDataSet::InternalInsert();
  const std::vector<String> masterNames = FieldNames(masterFields_);
  const std::vector<String> detailNames = FieldNames(detailFields_.empty() ? masterFields_ : detailFields_);
  // The new record is written before the insert state is entered.
  const TDataSetState saved = SetTempState(dsInsert);
  // Pairs run up to the shorter of the two lists, as in LinkToMaster; dsInsert sends each write
  // into the new record's buffer.
  for (size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
    try {
      FieldByName(detailNames[i]).SetAsVariant(master->FieldByName(masterNames[i]).AsVariant());
    } catch (const Exception&) {
      // A pair that cannot be copied is left out.
    }
  }
  RestoreState(saved);
}
