// TZelTable: the definition records that describe the table to the engine,
// creating and restructuring the table, and its indexes.
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "platform/data/DataText.h"

using zelclient::SetFieldText;
using namespace zelds;

namespace {

// The text lengths to which the definition records' name and text fields are cut.
constexpr int kNameLen = 40;
constexpr int kTextLen = 255;
constexpr int kTableNameLen = 44;
// Bits set in a field spec's Options: nullable, internal calculation, required link, and special.
constexpr uint8_t kNullable = 0x20;
constexpr uint8_t kInternalCalc = 0x01;
constexpr uint8_t kLinkRequired = 0x08;
constexpr uint8_t kSpecial = 0x40;

String Cut(const String& Text, size_t Length) { return Text.substr(0, Length); }

// The record's text field filled with at most Limit characters.
template <size_t N>
void SetText(char16_t (&Field)[N], const String& Text, size_t Limit) {
  // The text is cut to Limit before it is copied, so a longer value is truncated silently.
  SetFieldText(Field, Cut(Text, Limit));
}

// An index the engine keeps itself (record ids, relation links, its
// system tables): such definitions are read back with the table, never made.
bool IsEngineIndexName(const String& Name) {
  // Names starting with "sys_" count as the engine's own.
  if (data::StartsWith(Name, u"sys_", true)) return true;
  const size_t dot = Name.rfind(u'.');
  if (dot == String::npos) return false;
  const String ext = Name.substr(dot);
  if (data::SameText(ext, u".id") || data::SameText(ext, u".inr")) return true;
  // Only one digit counts after ".in": "Orders.in3" matches, but "Orders.in0" and "Orders.in10" do
  // not.
  return ext.size() == 4 && data::SameText(ext.substr(0, 3), u".in") && ext[3] >= u'1' && ext[3] <= u'9';
}

// The engine's index text for a definition's fields.
String IndexSpecOf(const String& Fields, const String& Expression, TIndexOptions Options, const String& DescFields) {
  String spec;
  // Expression indexes take the expression text, and column indexes take the field list.
  MakeIndexSpec(Options.Contains(ixExpression) ? Expression : Fields, Options, spec, DescFields);
  return spec;
}


}  // namespace

// The definition records are built by BuildDefinitionRecords and handed as counted arrays to both
// creating and restructuring.
struct TZelTable::TDefinitionRecords {
  TZelTableInfo Info;
  std::vector<TZelFieldSpec> Fields;
  std::vector<TZelKeySpec> Keys;
  std::vector<TZelCheckSpec> Checks;
  std::vector<TZelIntegrityRuleSpec> Rules;
};

// ---- the definition records ------------------------------------------------------------------------

void TZelTable::BuildDefinitionRecords(TDefinitionRecords& Records) const {
  TZelTableInfo& info = Records.Info;
  // The table name is cut to 255 characters as the file name.
  SetText(info.FileName, tableName_, 255);
  info.Level = int16_t(TableLevel());
  // The built-in collation is also the empty name, which is what the
  // engine takes for it: the table reports it as "VelmoDB", and handed back
  // by name it would become every text column's own collation, which tables
  // below level 6 refuse.
  SetText(info.Language, data::SameText(collation_, u"VelmoDB") ? String() : collation_, kNameLen);
  info.EncryptionMethod = uint8_t(encryptionMethod_);
  info.Capacity = capacity_;

  const TZelFieldDefs& defs = FieldDefsZel();
  Records.Fields.resize(size_t(defs.Count()));
  for (int i = 0; i < defs.Count(); ++i) {
    const TZelFieldDef& def = defs.Items(i);
    TZelFieldSpec& spec = Records.Fields[size_t(i)];
    const String name = def.Name();
    // The spec carries the definition's initial field number.
    spec.No = def.InitialFieldNo;
    SetText(spec.Name, name, kNameLen);
    const int16_t type = ZelDataTypeToColumnType(def.DataTypeZel());
    spec.FldType = type;
    // Types 1 and 18 are the text types: both get a size and a link spec below.
    const bool text = type == 1 || type == 18;
    // A field is nullable unless it is required, is of type 9, or is a text field in a table below
    // level 4.
    if (!def.Required() && type != 9 && !(TableLevel() < 4 && text)) spec.Options |= kNullable;
    // A calculation expression is cut to kTextLen, and only fields with one can be marked
    // internal.
    if (!def.CalcExpression.empty()) {
      SetText(spec.RangeOrFormula, def.CalcExpression, kTextLen);
      if (def.InternalCalcField()) spec.Options |= kInternalCalc;
    }
    // Any type not listed raises, so a definition of an unsupported type stops the whole build.
    switch (type) {
      case 1:
      case 18:
        spec.Param = def.Size();
        SetText(spec.SelectOrLink, def.Spec, kNameLen);
        break;
      case 7:
      case 19:
        SetText(spec.SelectOrLink, def.Spec, kNameLen);
        break;
      case 8:
        // Type 8 needs its value list, and a missing one raises.
        if (def.Spec.empty())
          DatabaseError(u"Enumeration field must specify its enumeration values.");
        SetText(spec.SelectOrLink, def.Spec, kTextLen);
        break;
      case 9:
        // The type-9 list goes as comma text with Param 1.
        SetText(spec.SelectOrLink, ZelListToCommaText(def.Spec), kTextLen);
        spec.Param = 1;
        if (def.IsSpecial()) spec.Options |= kSpecial;
        break;
      case 10:
      case 12:
        // Types 10 and 12 need the linked table. Required links and special fields set their
        // option bits.
        if (def.Spec.empty())
          DatabaseError(u"Link and relation fields must specify the linked table.");
        SetText(spec.SelectOrLink, def.Spec, kTextLen);
        if (def.Required()) spec.Options |= kLinkRequired;
        if (def.IsSpecial()) spec.Options |= kSpecial;
        break;
      case 3:
      case 13:
        // Types 3 and 13 carry the definition's precision in Param.
        spec.Param = def.Precision();
        break;
      case 0:
      case 2:
      case 4:
      case 5:
      case 6:
      case 11:
      case 14:
      case 15:
      case 16:
      case 17:
      case 20:
      case 21:
        break;
      default:
        DatabaseErrorFmt(u"Data type of field %s is not available with VelmoDB tables.", {name});
    }
  }

  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TIndexDef& def = indexDefs_->Items(i);
    // Only primary and unique indexes go into the key records. CreateSecondaryIndexes makes the
    // rest after the table exists.
    if (!def.Options().Contains(ixPrimary) && !def.Options().Contains(ixUnique)) continue;
    TZelKeySpec key;
    SetText(key.Name, def.Name(), kNameLen);
    SetText(key.Fields, IndexSpecOf(def.Fields(), def.Expression(), def.Options(), def.DescFields()), kTextLen);
    key.IsPrimaryKey = def.Options().Contains(ixPrimary);
    Records.Keys.push_back(key);
  }

  // The const_cast lets this const method reach the constraints through a non-const accessor.
  TCheckConstraints& constraints = const_cast<TZelTable*>(this)->Constraints();
  for (int i = 0; i < constraints.Count(); ++i) {
    const auto& item = static_cast<const TCheckConstraint&>(constraints.Items(i));
    TZelCheckSpec check;
    // Each check is sent with constraint type 0.
    check.ConstraintType = 0;
    SetText(check.Name, item.DisplayName(), kNameLen);
    SetText(check.SearchCondition, item.ImportedConstraint(), kTextLen);
    Records.Checks.push_back(check);
  }

  const TZelForeignKeyDefs& keys = ForeignKeyDefs();
  for (int i = 0; i < keys.Count(); ++i) {
    const zelds::TZelForeignKeyDef& def = keys.IntegrityRule(i);
    TZelIntegrityRuleSpec rule;
    SetText(rule.Name, def.Name(), kNameLen);
    // The child and parent field lists go back from semicolons to the engine's commas.
    SetText(rule.IndexSpec, ReplacedChar(def.ChildFields, u';', u','), kTextLen);
    SetText(rule.MasterTable, def.ParentTableName, kTableNameLen);
    SetText(rule.MasterIndexSpec, ReplacedChar(def.ParentFields, u';', u','), kTextLen);
    // The insert action is always sent as 0, and only the update and delete actions come from the
    // definition.
    rule.InsertAction = 0;
    rule.UpdateAction = int16_t(def.UpdateAction);
    rule.DeleteAction = int16_t(def.DeleteAction);
    Records.Rules.push_back(rule);
  }
}

// ---- creating ----------------------------------------------------------------------------------------

void TZelTable::CreateTable() {
  CheckInactive();
  TZelDatabase* db = Database();
  TDefinitionRecords records;
  // Each of the four record groups goes to the engine as a count and an array pointer.
  BuildDefinitionRecords(records);
  const int16_t sess = db->Handle();
  ZelCheckResult(ZelSessCreateTable(sess, &records.Info, password_.c_str(), int32_t(records.Fields.size()),
                                    records.Fields.data(), int32_t(records.Keys.size()), records.Keys.data(),
                                    int32_t(records.Checks.size()), records.Checks.data(),
                                    int32_t(records.Rules.size()), records.Rules.data()),
                 sess, u"Creating table \"%s\"", {tableName_});
  // Secondary and full-text indexes are made only when definitions exist, and they need a second
  // step with their own relation.
  if (indexDefs_->Count() > 0 || fulltextIndexDefs_->Count() > 0) CreateSecondaryIndexes();
}

void TZelTable::CreateSecondaryIndexes() {
  // What to make is taken first: the definitions stay as the caller gave them.
  struct Wanted {
    String Name, Fields, Expression, DescFields;
    TIndexOptions Options;
  };
  std::vector<Wanted> wanted;
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TIndexDef& def = indexDefs_->Items(i);
    // Keys that were already created with the table and the engine's own indexes are left out.
    if (def.Options().Contains(ixPrimary) || def.Options().Contains(ixUnique)) continue;
    if (IsEngineIndexName(def.Name())) continue;
    wanted.push_back({def.Name(), def.Fields(), def.Expression(), def.DescFields(), def.Options()});
  }
  struct WantedFulltext {
    String Name, Fields, Dictionary, Separators;
  };
  std::vector<WantedFulltext> fulltext;
  for (int i = 0; i < fulltextIndexDefs_->Count(); ++i) {
    const TZelFulltextIndexDef& def = fulltextIndexDefs_->FulltextIndexDef(i);
    fulltext.push_back({def.Name(), def.Fields, def.Dictionary, def.Separators});
  }
  // The table is not open here, so the indexes are made on a relation of their own.
  const int16_t rltn = OpenRelationHandle();
  // A failed index leaves the table with the indexes made so far, and the
  // relation closed.
  try {
    for (const Wanted& w : wanted) CreateIndexOn(rltn, w.Name, w.Fields, w.Expression, w.Options, w.DescFields);
    for (const WantedFulltext& f : fulltext) {
      // Each full-text index reports progress within its own scope.
      ZelProgressScope progress(this, OnProgress);
      ZelCheckResult(ZelRltnCreateFullTextIndex2(rltn, f.Name.c_str(), ReplacedChar(f.Fields, u';', u',').c_str(),
                                                 f.Dictionary.c_str(), f.Separators.c_str(),
                                                 ZelDataSetProgressCallback, 0),
                     Database()->Handle(), u"Creating full-text index %s", {f.Name});
    }
  } catch (...) {
    ZelRltnClose(rltn);
    throw;
  }
  ZelRltnClose(rltn);
}

void TZelTable::CreateIndexOn(int16_t Rltn, const String& Name, const String& Fields, const String& Expression,
                              TIndexOptions Options, const String& DescFields) {
  // The index is created under its name without extension, but errors still show the name as
  // given.
  const String spec = IndexSpecOf(Fields, Expression, Options, DescFields);
  const String name = IndexNameWithoutExtension(Name);
  ZelProgressScope progress(this, OnProgress);
  ZelCheckResult(ZelRltnCreateIndex(Rltn, name.c_str(), spec.c_str(), Options.Contains(ixUnique), capacity_,
                                    &ZelProgressCallback),
                 Database()->Handle(), u"Creating index \"%s\"", {Name});
}

// ---- restructuring ---------------------------------------------------------------------------------

void TZelTable::AlterTable() {
  // Restructuring needs the open relation, both to read the current level and to pass to the
  // engine.
  CheckActive();
  TDefinitionRecords records;
  BuildDefinitionRecords(records);
  TZelTableInfo old;
  ZelCheckResult(ZelRltnGetTableInfo(rltnHdl_, &old, int32_t(sizeof old)), SessionHandle(), u"Retrieving table info");
  const int newLevel = records.Info.Level;
  // Tables above level 4 keep calculations in the procedural language
  // behind a leading "@"; the formulas change form with the level.
  for (TZelFieldSpec& spec : records.Fields) {
    String formula = zelclient::FieldText(spec.RangeOrFormula);
    if (formula.empty()) continue;
    const String column = zelclient::FieldText(spec.Name);
    // Going from above level 4 to 4 or below needs a leading "@", which is removed: "@x+1" becomes
    // "x+1". Going the other way adds it: "x+1" becomes "@x+1".
    if (old.Level > 4 && newLevel <= 4) {
      if (formula.front() != u'@')
        DatabaseErrorFmt(u"Altering table %s: Expression for calculated field \"%s\" can not be translated to "
                         u"VelmoPL. Translate it manually, prefix it with \"@\" and try again",
                         {tableName_, column});
      formula.erase(0, 1);
    } else if (old.Level <= 4 && newLevel > 4) {
      // The formula was cut to 255 characters when the record was built, and one of 255 characters
      // plus the marker would exceed that length.
      if (formula.size() > 254)
        DatabaseErrorFmt(u"Altering table %s: Expression for calculated field \"%s\" is too long to add the "
                         u"necessary \"@\" marker. Make it one character shorter",
                         {tableName_, column});
      formula.insert(formula.begin(), u'@');
    }
    SetFieldText(spec.RangeOrFormula, formula);
  }

  std::exception_ptr failure;
  {
    ZelProgressScope progress(this, OnProgress);
    // The cursor is removed before the restructure, while the relation handle stays open for it.
    DeleteCursor();
    const int16_t result = ZelRltnRestructure(
        rltnHdl_, &records.Info, password_.c_str(), int32_t(records.Fields.size()), records.Fields.data(),
        int32_t(records.Keys.size()), records.Keys.data(), int32_t(records.Checks.size()), records.Checks.data(),
        int32_t(records.Rules.size()), records.Rules.data(), &ZelProgressCallback);
    // Its reason is read now: the calls that open the table again start
    // without it.
    if (result < 0) failure = ZelCaptureErrorFmt(SessionHandle(), u"Altering table %s", {tableName_}, result);
    // Open again whatever happened, so that fields and definitions show
    // the table as it now is; the restructure's failure is the one told.
    try {
      // After the restructure, a cursor is made again on the same relation, and then Close and
      // Open reread the fields and definitions.
      CreateCursor();
      Close();
      Open();
    } catch (...) {
      // An error while reopening propagates only when the restructure itself succeeded.
      if (!failure) throw;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- indexes ---------------------------------------------------------------------------------------

void TZelTable::AddIndex(const String& Name, const String& Fields, TIndexOptions Options, const String& DescFields) {
  // The field definitions are updated before the table is opened for the index.
  FieldDefs().Update();
  const bool wasActive = Active();
  Open();
  try {
    // An expression index passes its text both as fields and as the expression, and IndexSpecOf
    // picks the expression.
    const String expression = Options.Contains(ixExpression) ? Fields : String();
    CreateIndexOn(rltnHdl_, Name, Fields, expression, Options, DescFields);
  } catch (...) {
    // The definitions are marked stale whether or not the index was made, and a table opened only
    // for the call is closed again.
    indexDefs_->SetUpdated(false);
    if (!wasActive) Close();
    throw;
  }
  indexDefs_->SetUpdated(false);
  if (!wasActive) Close();
}

void TZelTable::DeleteIndex(const String& Name) {
  // A closed table has a relation opened just for the deletion.
  const int16_t rltn = IsCursorOpen() ? rltnHdl_ : OpenRelationHandle();
  const String name = IndexNameWithoutExtension(Name);
  ZelCheckResult(ZelRltnDeleteIndex(rltn, name.c_str()), Database()->Handle(), u"Deleting index \"%s\"", {Name});
  indexDefs_->SetUpdated(false);
}

void TZelTable::UpdateIndex(const String& Name) {
  CheckActive();
  int16_t r = 0;
  {
    ZelProgressScope progress(this, OnProgress);
    // The progress scope ends before the result is checked, so a failure raises after progress
    // reporting stops.
    r = ZelRltnRefreshIndex(rltnHdl_, Name.c_str(), &ZelProgressCallback);
  }
  ZelCheckResult(r, SessionHandle(), u"Updating index %s", {Name});
}
