// The relation calls: what an open table is (name, table info, checks,
// foreign keys, indexes, relation columns, its parent in the link model),
// creating and restructuring tables from definition records, closing a
// relation, and the full-text calls. Each classifies its relation handle
// and works on the session's catalog; a remote handle answers -107 until
// the server protocol exists.
#include <algorithm>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelNamedDefs.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelBaseTable.h"

using namespace zelclient;

namespace {

// A call on a relation: Local on a local one, Remote on the remote session
// a remote one belongs to.
template <class R = int16_t, class RemoteFn, class Fn>
R OnEither(int16_t RltnHdl, RemoteFn&& Remote, Fn&& F, R EngineFailure = kEngineError,
           R OtherFailure = kUnexpectedException) noexcept {
  // DispatchRelation classifies the handle and gives F the local session and relation, or gives
  // Remote the remote session the handle belongs to. EngineFailure and OtherFailure are passed on
  // to it unchanged, so a call site can name its own failure code, as ZelRltnRestructure does with
  // kRestructureFailed.
  return DispatchRelation<R>(
      RltnHdl, [&](TZelLocalSession& S, TZelRelation& Rel) -> R { return F(S, Rel); },
      [&](TZelRemoteSession& Rm) -> R { return Remote(Rm); }, EngineFailure, OtherFailure);
}

// A call a remote session does not carry.
template <class R = int16_t, class Fn>
R OnRelation(int16_t RltnHdl, Fn&& F, R EngineFailure = kEngineError,
             R OtherFailure = kUnexpectedException) noexcept {
  // A remote handle gets kNotSupportedByServer straight away, without a request to the server; a
  // local one runs F just as OnEither would.
  return OnEither<R>(
      RltnHdl, [](TZelRemoteSession&) -> R { return kNotSupportedByServer; }, F, EngineFailure, OtherFailure);
}

// A call only a stored table answers: any other relation is -17.
template <class R = int16_t, class RemoteFn, class Fn>
R OnEitherBaseTable(int16_t RltnHdl, RemoteFn&& Remote, Fn&& F, R EngineFailure = kEngineError) noexcept {
  // Only EngineFailure is passed on, so OtherFailure keeps OnEither's default of
  // kUnexpectedException. The remote side is not filtered: the server decides for itself what a
  // remote relation may do.
  return OnEither<R>(
      RltnHdl, Remote,
      [&](TZelLocalSession& S, TZelRelation& Rel) -> R {
        // The cast gives null for any relation that is not a TZelBaseTable. A stored table that is
        // not active is refused the same way, so F only ever sees an active table.
        auto* table = dynamic_cast<TZelBaseTable*>(&Rel);
        if (!table || !table->GetActive()) return kInvalidRelationHandle;
        return F(S, *table);
      },
      EngineFailure);
}

// This combines both restrictions: the relation must be a local handle and an active stored table.
template <class R = int16_t, class Fn>
R OnBaseTable(int16_t RltnHdl, Fn&& F, R EngineFailure = kEngineError) noexcept {
  return OnEitherBaseTable<R>(
      RltnHdl, [](TZelRemoteSession&) -> R { return kNotSupportedByServer; }, F, EngineFailure);
}

// A spec list is a pointer and a count.
template <class T>
bool ListFits(const T* List, int32_t Count) {
  // For example, a count of 0 with a null pointer is an empty list and fits. A count of 3 with a
  // null pointer does not fit, and neither does a count of -1, whatever the pointer is.
  return Count >= 0 && (Count == 0 || List);
}

// A definition record's parameter the engine cannot take; the negated 49.
int16_t InvalidParameter(TZelServices& Services, const String& What) {
  // The callers ignore the code this returns and answer their own failure code (kCannotCreateTable
  // or kRestructureFailed). The recorded last error is what carries the name of the bad parameter.
  return Services.SetLastError(zel::err::kInvalidParameterValue, {What});
}

// This drops the last ExtensionOf(Path).size() characters of the path. When ExtensionOf reports
// nothing, the path comes back whole.
String WithoutExtension(const String& Path) {
  return Path.substr(0, Path.size() - path::ExtensionOf(Path).size());
}

// ---- definitions from the records ------------------------------------------------------------

// What a creation or restructure is given: the table info and four spec
// lists.
struct DefinitionArgs {
  // Info is required. Each pointer pairs with the count that follows it, and Check tests every
  // pair before anything is built from it.
  const TZelTableInfo* Info;
  const TZelFieldSpec* Fields;
  int32_t FieldCount;
  const TZelKeySpec* Keys;
  int32_t KeyCount;
  const TZelCheckSpec* Checks;
  int32_t CheckCount;
  const TZelIntegrityRuleSpec* Rules;
  int32_t RuleCount;

  // The records are there, the lists are lists and the encryption method
  // is one; otherwise false, with error 49 recorded.
  bool Check(TZelServices& Services) const {
    // The checks run in order and the first failure is the one named. Info is tested before Info->
    // is read, all four lists report "Count", and the encryption method comes last. An encryption
    // byte above temRijndael is refused.
    const char16_t* bad = !Info ? u"TableInfo"
                          : !ListFits(Fields, FieldCount) || !ListFits(Keys, KeyCount) ||
                                  !ListFits(Checks, CheckCount) || !ListFits(Rules, RuleCount)
                              ? u"Count"
                          : Info->EncryptionMethod > uint8_t(temRijndael) ? u"EncryptionMethod"
                                                                           : nullptr;
    if (bad) InvalidParameter(Services, bad);
    return !bad;
  }
};

// The level a table is made with: outside 1..6 the default level, as the
// catalog has it. Every definition is made for that level, so that a
// calculation is read in the language the table stores.
int16_t TableLevel(int16_t Level) { return Level < 1 || Level > 6 ? int16_t(6) : Level; }

// BuildDefinitions fills this record. CreateTable and AlterTable receive the three named lists by
// pointer and Columns by reference.
struct TableDefinitions {
  TZelColumnDefs Columns;
  TZelNamedDefs Keys, Checks, ForeignKeys;
};

// A check condition written for a table of level From, as a table of level
// To writes it: column references are braced below level 5 and bracketed
// from level 5 on.
String ConvertCheckCondition(String Text, int16_t From, int16_t To) {
  // Every occurrence of the character in the text is replaced, wherever it stands. For example,
  // converting "{Qty} > 0" from level 3 to level 6 gives "[Qty] > 0".
  const auto swap = [&](char16_t A, char16_t B) { std::replace(Text.begin(), Text.end(), A, B); };
  // When both levels are on the same side of 5 (both below it, or both 5 and above), the text
  // comes back unchanged.
  if (From < 5 && To > 4) {
    swap(u'{', u'[');
    swap(u'}', u']');
  } else if (From >= 5 && To < 5) {
    swap(u'[', u'{');
    swap(u']', u'}');
  }
  return Text;
}

// The definitions at table level Level (one of 1..6), check conditions
// written for ConditionLevel. False (error 49 naming the field recorded)
// for a field spec no column comes of, so that the caller's column numbers
// never name other columns than it meant.
bool BuildDefinitions(const DefinitionArgs& Args, int16_t Level, int16_t ConditionLevel, TZelServices& Services,
                      TableDefinitions& Defs) {
  // The info's language is the collation for string columns whose own spec names none.
  const String collation = FieldText(Args.Info->Language);
  for (int32_t i = 0; i < Args.FieldCount; ++i) {
    // Columns are added in spec order, so column i+1 of the new table comes from Fields[i]. The
    // restructure's transfer mapping numbers the new columns the same way. The build stops at the
    // first spec that gives no column.
    std::unique_ptr<TZelColumnDef> column = FieldSpecToColumnDef(Args.Fields[i], Level, collation, Services);
    if (!column) {
      InvalidParameter(Services, FieldText(Args.Fields[i].Name));
      return false;
    }
    Defs.Columns.Add(std::move(column));
  }
  // Only the condition level is normalized here; the caller passes Level in already normalized. A
  // restructure passes the table's current level unchanged, and a value outside 1..6 is read as
  // level 6, which means the bracket form.
  ConditionLevel = TableLevel(ConditionLevel);
  for (int32_t i = 0; i < Args.KeyCount; ++i) {
    const TZelKeySpec& key = Args.Keys[i];
    // Key specs are not validated here: the name and the field list go on as text, and CreateTable
    // or AlterTable judge them.
    Defs.Keys.Add(std::make_unique<TZelCandidateKeyDef>(FieldText(key.Name), key.IsPrimaryKey, FieldText(key.Fields)));
  }
  for (int32_t i = 0; i < Args.CheckCount; ++i) {
    const TZelCheckSpec& check = Args.Checks[i];
    // A creation passes the new level as both levels, so the text stays as it is. A restructure
    // passes the table's old level, the form ZelRltnGetCheckSpec hands out. A spec read back and
    // resubmitted at another level is therefore rewritten, for example braces turned into brackets
    // when going from level 3 to level 5.
    const String condition = ConvertCheckCondition(FieldText(check.SearchCondition), ConditionLevel, Level);
    // The condition is compiled by the session's services at the target level, after the bracket
    // form has been converted.
    Defs.Checks.Add(std::make_unique<TZelCheckDef>(FieldText(check.Name), Services.CreateCondition(condition, Level)));
  }
  for (int32_t i = 0; i < Args.RuleCount; ++i) {
    const TZelIntegrityRuleSpec& rule = Args.Rules[i];
    // The delete and update actions are taken byte by byte from the spec's numbers, with no range
    // check here.
    Defs.ForeignKeys.Add(std::make_unique<TZelForeignKeyDef>(
        FieldText(rule.Name), TZelReferentialAction(uint8_t(rule.DeleteAction)),
        TZelReferentialAction(uint8_t(rule.UpdateAction)), FieldText(rule.MasterIndexSpec),
        FieldText(rule.MasterTable), FieldText(rule.IndexSpec)));
  }
  return true;
}

// ---- texts -------------------------------------------------------------------------------------

// A list of zero-terminated items: whole when it fits MaxLen, else MaxLen
// characters with the last of them a zero.
void CopyZeroList(const String& Text, char16_t* Buffer, int32_t MaxLen) {
  // With a null buffer, or a MaxLen of 0 or below, nothing is written.
  if (!Buffer || MaxLen <= 0) return;
  // Example: the text "Ab\0Cd\0\0" has 7 characters. With MaxLen 5, the first five characters
  // "Ab\0Cd" are copied, and then Buffer[4] is set to 0, leaving "Ab\0C\0".
  if (int32_t(Text.size()) > MaxLen) {
    std::copy_n(Text.data(), MaxLen, Buffer);
    Buffer[MaxLen - 1] = 0;
    return;
  }
  CopyText(Text, Buffer, MaxLen);
}

// The relation column of Owner whose link table is LinkTable; empty when
// none.
String FindRelTableColumn(TZelRelation& Owner, TZelRelation& LinkTable) {
  // The link table is matched by its full name using the collated comparison, so the way letter
  // case is treated follows the collation.
  const String linkName = LinkTable.GetFullName();
  for (int16_t c = 1; c <= Owner.GetColumnCount(); ++c) {
    if (Owner.GetDataType(c) != zel::ctRelation) continue;
    try {
      // The first relation column whose computed link-table file name matches wins. Columns after
      // it are not looked at.
      if (CompareTextCollated(Owner.CalcRelTableFileName(Owner.GetFieldName(c)), linkName) == 0) return Owner.GetFieldName(c);
    } catch (const EZelEngine&) {
      // A column whose name makes no file name has no link table.
    }
  }
  return String();
}

// The parent of a relation in the catalog's link model with the two texts
// of the link: the parent's relation index (0 without one) or a negative
// code.
int16_t FindParent(TZelCatalog& Catalog, TZelRelation& Relation, String& ParentText, String& ChildText) {
  TZelAdlModel& model = Catalog.AdlModel();
  const TZelRltnIdx own = Relation.RltnIdx();
  TZelRltnIdx parent = model.GetParentRltnIdx(own);
  // Both texts are cleared before any return, so a caller that gets 0 back also sees two empty
  // texts.
  ParentText.clear();
  ChildText.clear();
  // A parent index of 0 or below, or one the catalog has no relation for, means there is no
  // parent: the answer is 0, not an error.
  if (parent <= 0 || !Catalog.GetRelation(parent)) return 0;
  TZelRelation& parentRelation = *Catalog.GetRelation(parent);
  if (parentRelation.IsRelFile && parent != model.PrimaryRltnIdx()) {
    // The link runs through a relation column: the link table's first
    // column names the table that owns it, and the relation on the other
    // side of the link table is the parent.
    const TZelRltnIdx grand = model.GetParentRltnIdx(parent);
    const String owner = parentRelation.GetColumnCount() > 0 ? parentRelation.GetLinkedTableName(1) : String();
    // When this relation owns the relation column, that column's name goes to ChildText. Otherwise
    // the grandparent owns it, and the name goes to ParentText. On this path at most one of the
    // two texts is set.
    if (Relation.IsSameTableName(owner))
      ChildText = FindRelTableColumn(Relation, parentRelation);
    else if (TZelRelation* grandRelation = Catalog.GetRelation(grand))
      ParentText = FindRelTableColumn(*grandRelation, parentRelation);
    // The answer is the grandparent, which skips the link table itself. It is 0 when the
    // grandparent is missing from the catalog, even if one of the texts was set.
    return grand > 0 && Catalog.GetRelation(grand) ? grand : 0;
  }
  // On an ordinary link both index descriptions come from the model. If either fails the answer is
  // kEngineError, and the texts may already be partly filled.
  if (model.GetChildIndexDesc(own, parent, ChildText) < 0 || model.GetParentIndexDesc(own, parent, ParentText) < 0)
    return kEngineError;
  return parent;
}

// The parent is reported as a relation handle made by CalcRltnHdl, not as a relation index. A
// result of 0 or a negative code from FindParent passes through unchanged.
int16_t GetParentRltn(TZelCatalog& Catalog, TZelRelation& Relation, char16_t* ParentFields, char16_t* ChildFields,
                      int16_t ParentMax, int16_t ChildMax) {
  String parentText, childText;
  const int16_t parent = FindParent(Catalog, Relation, parentText, childText);
  if (parent <= 0) return parent;
  // Column texts cut short would name other columns: too small a buffer
  // gets nothing.
  if (int32_t(childText.size()) > ChildMax || int32_t(parentText.size()) > ParentMax) return kBufferTooSmall;
  CopyText(parentText, ParentFields, ParentMax);
  CopyText(childText, ChildFields, ChildMax);
  return Catalog.CalcRltnHdl(parent);
}

// Gives the link model's primary relation back however the call ends.
class PrimaryRelationScope {
 public:
  // The primary relation is saved at construction. The destructor restores it only when it has
  // changed. Exceptions are swallowed there because destructors are noexcept by default, and a
  // throw from one would end the program.
  explicit PrimaryRelationScope(TZelAdlModel& Model) : FModel(Model), FSaved(Model.PrimaryRltnIdx()) {}
  ~PrimaryRelationScope() {
    try {
      if (FModel.PrimaryRltnIdx() != FSaved) FModel.SetPrimaryRltnIdx(FSaved);
    } catch (...) {
      // The primary index is stored before the model recalculates; nothing
      // to add on the way out.
    }
  }
  // A copy would restore the saved primary a second time, possibly over a later change.
  PrimaryRelationScope(const PrimaryRelationScope&) = delete;
  PrimaryRelationScope& operator=(const PrimaryRelationScope&) = delete;

 private:
  TZelAdlModel& FModel;
  TZelRltnIdx FSaved;
};

// ---- full text ------------------------------------------------------------------------------------
// The stored table's own full-text indexes (levels 4 and above) and the
// link-table full text (a word table and a relation table) the catalog
// builds for the lower levels.

namespace fulltext {

// The table keeps a deleted index's entry empty until a new one takes it:
// the calls count and number the indexes there are.
int32_t Count(TZelBaseTable& Table) {
  // Example: if GetFullTextIndexCount reports 3 and entry 2 is empty, the count is 2.
  int32_t count = 0;
  for (int32_t no = 1; no <= Table.GetFullTextIndexCount(); ++no)
    if (Table.GetFullTextIndex(no)) ++count;
  return count;
}
// The table's entry of the No-th index there is (from 1); 0 for none.
int32_t Entry(TZelBaseTable& Table, int32_t No) {
  // Example: if entries 1 and 3 hold indexes, then No 2 gives entry 3. A No of 0 or below, or
  // beyond the indexes that exist, gives 0.
  for (int32_t no = 1, seen = 0; no <= Table.GetFullTextIndexCount(); ++no)
    if (Table.GetFullTextIndex(no) && ++seen == No) return no;
  return 0;
}
// The number of the full-text index of that name (from 1); 0 or negative
// when none.
int16_t Find(TZelBaseTable& Table, const String& Name) { return Table.GetFullTextIndexNo(Name); }
// Whether index No (from 1) opens.
bool CheckOpen(TZelBaseTable& Table, int32_t No) { return Table.CheckFullTextIndexOpen(Entry(Table, No)); }
// The name alone, then (once the index is open) its columns, separators
// and dictionary.
void Describe(TZelBaseTable& Table, int32_t No, TZelFullTextIndexDesc& Desc) {
  // When the table has no index at that entry, Desc is left exactly as it was.
  const TZelFulltextIndex* index = Table.GetFullTextIndex(Entry(Table, No));
  if (!index) return;
  SetFieldText(Desc.Name, index->Name());
  SetFieldText(Desc.FieldNames, index->FieldNames());
  SetFieldText(Desc.Separators, index->Separators());
  SetFieldText(Desc.DictionaryTable, index->DictionaryName());
}
// A link-table full text (word table and relation table) through the
// catalog's builder; the definition's result fields get the record counts.
int16_t Create(TZelCatalog& Catalog, TZelRltnIdx RltnIdx, const String& Column, TZelFullTextDefinition& Def,
               zel::ProgressCallback Progress, int32_t WorkStep, const String& ContraIndex, int32_t Options,
               int16_t MaskColumn, const String& ExtendedCharSet, const String& Fields) {
  // The builder takes Options before ContraIndex, which is the reverse of this function's
  // parameter order. Def's three count fields and MaxReference go in as its result fields.
  return Catalog.CreateFullTextIndex(RltnIdx, Column, Def.RecordsRead, Def.SizeOfIndexTable, Def.SizeOfRelTable,
                                     Progress, WorkStep, Options, ContraIndex, Def.MaxReference, MaskColumn,
                                     ExtendedCharSet, Fields);
}
// The table builds this kind of index itself. This wrapper checks no level and answers the table's
// code directly.
int16_t Create2(TZelBaseTable& Table, const String& Name, const String& Fields, const String& Dictionary,
                const String& Separators, zel::ProgressCallback Progress) {
  return Table.CreateFullTextIndex(Name, Fields, Dictionary, Separators, Progress);
}
int16_t Refresh(TZelBaseTable& Table, int16_t No, zel::ProgressCallback Progress) {
  return Table.RefreshFullTextIndex(No, Progress);
}
int16_t Delete(TZelBaseTable& Table, int16_t No) { return Table.DeleteFulltextIndex(No); }

}  // namespace fulltext

}  // namespace

// ---- column definitions -----------------------------------------------------------------------------

std::unique_ptr<TZelColumnDef> zelclient::FieldSpecToColumnDef(const TZelFieldSpec& Spec, int16_t Level,
                                                               const String& DefaultCollation,
                                                               TZelServices& Services) {
  const int16_t code = Spec.FldType;
  // Codes of 0 and below, codes 14 and 15, and codes above ctGuid give no column. The caller then
  // records error 49 naming the field.
  if (code <= 0 || code == 14 || code == 15 || code > zel::ctGuid) return nullptr;
  const String name = FieldText(Spec.Name);
  // Nullability is read from the kColNullable bit, and the whole option word is also passed on to
  // the column definition.
  const bool nullable = (Spec.Options & zel::kColNullable) != 0;
  const uint32_t options = Spec.Options;
  const String selectOrLink = FieldText(Spec.SelectOrLink);
  // A precision is 16 bits: one beyond them would silently become another.
  const bool smallParam = Spec.Param >= INT16_MIN && Spec.Param <= INT16_MAX;
  // Only float and time narrow Param to 16 bits. Example: a Param of 70000 on a float gives no
  // column, while the same 70000 as a string length goes on as it is.
  if ((code == zel::ctFloat || code == zel::ctTime) && !smallParam) return nullptr;
  std::unique_ptr<TZelColumnDef> def;
  switch (code) {
    case zel::ctString:
    case zel::ctWideString:
    case zel::ctMemo:
    case zel::ctWideMemo: {
      const bool memo = code == zel::ctMemo || code == zel::ctWideMemo;
      // Example: a string column with an empty SelectOrLink takes the table info's language; a
      // column that names a collation keeps its own.
      const String collation = selectOrLink.empty() ? DefaultCollation : selectOrLink;
      const TZelDataType* type =
          TZelDataType::GetStringType(code, nullable, Level, collation, memo ? 0 : Spec.Param);
      def = TZelColumnDef::CreateStringColumnDef(name, type, collation, options);
      break;
    }
    case zel::ctFloat:
      def = TZelColumnDef::CreateColumnDef(
          name, TZelDataType::GetFloatType(code, nullable, Level, int16_t(Spec.Param)), options);
      break;
    case zel::ctEnum:
      // An enum column takes its value list from SelectOrLink.
      def = TZelEnumColumnDef::Create(name, Level, options, selectOrLink);
      break;
    case zel::ctTime:
      def = TZelColumnDef::CreateColumnDef(
          name, TZelDataType::GetDateTimeType(code, nullable, Level, int16_t(Spec.Param)), options);
      break;
    case zel::ctRecordId: {
      def = TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(code, nullable, Level), options);
      // If the factory made no TZelRecordIdColumnDef, the definition is kept without the index
      // spec and without the start value.
      if (auto* id = dynamic_cast<TZelRecordIdColumnDef*>(def.get())) {
        id->SetIndexSpec(selectOrLink);
        // Ids count from 1, as a record-id column's own default has it.
        id->StartValue = 1;
      }
      break;
    }
    case zel::ctLink:
    case zel::ctRelation:
      def = TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(code, nullable, Level), options);
      // Only the linked table's name is set here. Which relation it resolves to is not known at
      // this point.
      if (auto* link = dynamic_cast<TZelAdlColumnDef*>(def.get())) link->LinkedTable = selectOrLink;
      break;
    default:
      def = TZelColumnDef::CreateColumnDef(name, TZelDataType::GetDataType(code, nullable, Level), options);
      break;
  }
  // A factory that made nothing means no column, and the caller reports the field.
  if (!def) return nullptr;
  const String formula = FieldText(Spec.RangeOrFormula);
  // A nonempty RangeOrFormula is compiled as a calculation at the table's level, and this holds
  // for every column type.
  if (!formula.empty()) def->SetCalculation(Services.CreateCalculation(formula, Level));
  return def;
}

// Only relation columns whose linked relation is open in the catalog as a stored table are listed.
// Two columns that link the same table list it twice.
std::vector<TZelBaseTable*> zelclient::RelationLinkTables(TZelCatalog& Catalog, TZelRelation& Relation) {
  std::vector<TZelBaseTable*> links;
  for (int16_t c = 1; c <= Relation.GetColumnCount(); ++c) {
    auto* column = dynamic_cast<TZelAdlColumnDef*>(Relation.GetColumnDef(c));
    if (!column || Relation.GetDataType(c) != zel::ctRelation) continue;
    if (auto* link = dynamic_cast<TZelBaseTable*>(Catalog.GetRelation(column->LinkedRltnIdx))) links.push_back(link);
  }
  return links;
}

// ---- creating and restructuring ---------------------------------------------------------------------

int16_t ZelSessCreateTable(int16_t SessHdl, const TZelTableInfo* Info, const char16_t* Key, int32_t FieldCount,
                           const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys,
                           int32_t CheckCount, const TZelCheckSpec* Checks, int32_t RuleCount,
                           const TZelIntegrityRuleSpec* Rules) {
  // kCannotCreateTable is also what the call answers when the local lambda fails with an engine
  // error.
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        // A session with no open database cannot create tables.
        if (!S.GetIsOpen()) return kInvalidSessionHandle;
        TZelServices& services = *S.Services();
        TZelCatalog& catalog = *S.Catalog();
        const DefinitionArgs args{Info, Fields, FieldCount, Keys, KeyCount, Checks, CheckCount, Rules, RuleCount};
        // Check has already recorded error 49 naming what was wrong.
        if (!args.Check(services)) return kCannotCreateTable;
        const String fileName = FieldText(Info->FileName);
        const String collation = FieldText(Info->Language);
        const int16_t level = TableLevel(Info->Level);
        const auto method = TZelEncryptionMethod(Info->EncryptionMethod);
        TableDefinitions defs;
        // A new table's conditions are read at the level it is created with, so brackets and
        // braces are left as they are.
        if (!BuildDefinitions(args, level, level, services, defs)) return kCannotCreateTable;
        // CreateTable gets the file name exactly as given, while AddTable gets it without its
        // extension.
        if (catalog.CreateTable(fileName, collation, nullptr, rfmList, nullptr, &defs.ForeignKeys, &defs.Checks,
                                &defs.Keys, defs.Columns, Info->Capacity, level, TextArg(Key), method) < 0)
          return kCannotCreateTable;
        // Registered (a managed database lists it) and closed again.
        const String key = method != temDefault ? TextArg(Key) : catalog.Key();
        const TZelRltnIdx added = catalog.AddTable(WithoutExtension(fileName), key, TZelCatalog::kRightsAll, false);
        // A registration that fails answers kCannotCreateTable even though CreateTable has already
        // succeeded.
        if (added <= 0) return kCannotCreateTable;
        catalog.TryCloseRelation(added, true, true);
        return 0;
      },
      [&](TZelRemoteSession& Rm) -> int16_t {
        // The remote request needs the record itself, so a null Info is refused here on the
        // client.
        if (!Info) return kCannotCreateTable;
        return Rm.ZelSessCreateTable(SessHdl, *Info, TextArg(Key), FieldCount, Fields, KeyCount, Keys, CheckCount,
                                     Checks, RuleCount, Rules);
      },
      kCannotCreateTable);
}

int16_t ZelRltnRestructure(int16_t RltnHdl, const TZelTableInfo* Info, const char16_t* Key, int32_t FieldCount,
                           const TZelFieldSpec* Fields, int32_t KeyCount, const TZelKeySpec* Keys,
                           int32_t CheckCount, const TZelCheckSpec* Checks, int32_t RuleCount,
                           const TZelIntegrityRuleSpec* Rules, zel::ProgressCallback Progress) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Info) return kRestructureFailed;
        return Rm.ZelRltnRestructure(RltnHdl, *Info, TextArg(Key), FieldCount, Fields, KeyCount, Keys, CheckCount,
                                     Checks, RuleCount, Rules);
      },
      [&](TZelLocalSession& S, TZelBaseTable& Table) -> int16_t {
        TZelServices& services = *S.Services();
        const DefinitionArgs args{Info, Fields, FieldCount, Keys, KeyCount, Checks, CheckCount, Rules, RuleCount};
        if (!args.Check(services)) return kRestructureFailed;
        const int16_t level = TableLevel(Info->Level);
        // Levels 1 to 3 take no keys, checks or rules. Any of the three records an error that
        // names the file and "Checks".
        if (level <= 3 && (KeyCount > 0 || CheckCount > 0 || RuleCount > 0)) {
          services.SetLastError(zel::err::kFeatureNotAtLevel, {Table.FileName(), String(u"Checks")});
          return kRestructureFailed;
        }
        // Each old column continues in at most one new one.
        TZelTransferVector mapping;
        // This vector is indexed by old column number, 1 to GetColumnCount; slot 0 is unused.
        std::vector<bool> taken(size_t(Table.GetColumnCount()) + 1, false);
        for (int32_t i = 0; i < FieldCount; ++i) {
          // Fields[i].No is the old column that new column i+1 continues, or 0 for a new column.
          // Example: if Fields[0] and Fields[3] both give 2, Fields[3] is refused and the error
          // names its field. The mapping can also refuse an entry.
          const int16_t no = Fields[i].No;
          if (no < 0 || no > Table.GetColumnCount() || (no > 0 && taken[size_t(no)]) ||
              (no > 0 && !mapping.Add(no, int16_t(i + 1)))) {
            InvalidParameter(services, FieldText(Fields[i].Name));
            return kRestructureFailed;
          }
          if (no > 0) taken[size_t(no)] = true;
        }
        TableDefinitions defs;
        // Conditions are read in the form of the table's current level and then converted to the
        // new one.
        if (!BuildDefinitions(args, level, Table.GetLevel(), services, defs)) return kRestructureFailed;
        // AlterTable runs only after every spec has passed, so a refused spec leaves the table as
        // it was.
        const int16_t r = S.Catalog()->AlterTable(
            Table.RltnIdx(), FieldText(Info->Language), Progress, mapping, &defs.ForeignKeys, &defs.Checks, &defs.Keys, defs.Columns,
            Info->Capacity, level, TextArg(Key), TZelEncryptionMethod(Info->EncryptionMethod));
        return r < 0 ? kRestructureFailed : int16_t(0);
      },
      kRestructureFailed);
}

// ---- what a relation is ----------------------------------------------------------------------------

int16_t ZelRltnGetName(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen, bool Full) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnGetName(RltnHdl, Buffer, MaxLen, Full); },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        // CopyText bounds the copy by MaxLen.
        CopyText(Full ? R.GetFullName() : R.GetName(), Buffer, MaxLen);
        return 0;
      });
}

int16_t ZelRltnGetTableInfo(int16_t RltnHdl, TZelTableInfo* Info, int32_t InfoSize) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Info || InfoSize < int32_t(sizeof(TZelTableInfo))) return kBufferTooSmall;
        return Rm.ZelRltnGetTableInfo(RltnHdl, *Info);
      },
      [&](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
        // The size check guards against a caller record shorter than TZelTableInfo. The record is
        // built locally and then assigned as a whole.
        if (!Info || InfoSize < int32_t(sizeof(TZelTableInfo))) return kBufferTooSmall;
        TZelTableInfo info;
        SetFieldText(info.FileName, T.FileName());
        info.Level = T.GetLevel();
        SetFieldText(info.Language, T.GetCollationName());
        info.EncryptionMethod = uint8_t(T.GetEncryptionMethod());
        info.Capacity = T.GetCapacity();
        *Info = info;
        return 0;
      });
}

int32_t ZelRltnRecordCount(int16_t RltnHdl) {
  // An invalid handle is caught before dispatch, so it answers kInvalidTableHandle.
  if (ZelRltnHdlKind(RltnHdl) == kInvalid) return kInvalidTableHandle;
  return OnEither<int32_t>(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnRecordCount(RltnHdl); },
      [](TZelLocalSession&, TZelRelation& R) { return std::max<int32_t>(R.GetRecordCount(), 0); });
}

int16_t ZelRltnGetCheckCount(int16_t RltnHdl) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnGetCheckCount(RltnHdl); },
      [](TZelLocalSession&, TZelRelation& R) { return int16_t(R.GetConstraintCount()); });
}

int16_t ZelRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, TZelCheckSpec* Spec, int32_t SpecSize) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Spec || SpecSize < int32_t(sizeof(TZelCheckSpec))) return kBufferTooSmall;
        return Rm.ZelRltnGetCheckSpec(RltnHdl, Index, *Spec);
      },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        // Check specs are numbered from 0 here. The index is checked before the buffer, so an
        // index out of range answers kIndexDoesNotExist even when no buffer is given.
        if (Index < 0 || Index >= R.GetConstraintCount()) return kIndexDoesNotExist;
        if (!Spec || SpecSize < int32_t(sizeof(TZelCheckSpec))) return kBufferTooSmall;
        const TZelCheckDef& check = *R.GetConstraint(Index);
        // The copy starts from the caller's record, so fields other than the name and the
        // condition keep the caller's values.
        TZelCheckSpec spec = *Spec;
        SetFieldText(spec.Name, check.Name());
        // The condition comes back in the form of the table's own level, braced below 5, which is
        // the form a restructure expects.
        SetFieldText(spec.SearchCondition,
                     check.Condition() ? TZelServices::GetConditionDef(*check.Condition(), R.GetLevel()) : String());
        *Spec = spec;
        return 0;
      });
}

int16_t ZelRltnGetIntegrityRuleCount(int16_t RltnHdl) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnGetIntegrityRuleCount(RltnHdl); },
      [](TZelLocalSession&, TZelRelation& R) { return int16_t(R.GetIntegrityRuleCount()); });
}

int16_t ZelRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index, TZelIntegrityRuleSpec* Spec, int32_t SpecSize) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Spec || SpecSize < int32_t(sizeof(TZelIntegrityRuleSpec))) return kBufferTooSmall;
        return Rm.ZelRltnGetIntegrityRuleSpec(RltnHdl, Index, *Spec);
      },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        // Integrity rules are numbered from 1 here, unlike check specs; Index - 1 turns the number
        // into the 0-based position.
        if (Index < 1 || Index > R.GetIntegrityRuleCount()) return kUnknownColumn;
        if (!Spec || SpecSize < int32_t(sizeof(TZelIntegrityRuleSpec))) return kBufferTooSmall;
        const TZelForeignKeyDef& rule = *R.GetIntegrityRule(Index - 1);
        TZelIntegrityRuleSpec spec;
        SetFieldText(spec.Name, rule.Name());
        SetFieldText(spec.MasterTable, rule.ParentTableName());
        SetFieldText(spec.MasterIndexSpec, rule.ParentColumnNamesStr());
        SetFieldText(spec.IndexSpec, rule.ColumnNamesStr());
        spec.InsertAction = rule.UpdateAction();
        spec.UpdateAction = rule.UpdateAction();
        spec.DeleteAction = rule.DeleteAction();
        *Spec = spec;
        return 0;
      });
}

// ---- the link model ----------------------------------------------------------------------------------

int16_t ZelRltnGetParentRltn(int16_t RltnHdl, char16_t* ParentFields, char16_t* ChildFields, int16_t ParentMax,
                             int16_t ChildMax) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnGetParentRltn(RltnHdl, ParentFields, ChildFields, ParentMax, ChildMax);
      },
      [&](TZelLocalSession& S, TZelRelation& R) {
        return GetParentRltn(*S.Catalog(), R, ParentFields, ChildFields, ParentMax, ChildMax);
      });
}

int16_t ZelRltnGetMasterLink(int16_t RltnHdl, int16_t PrimaryRltnHdl, char16_t* ParentFields, char16_t* ChildFields,
                             int16_t ParentMax, int16_t ChildMax) {
  // Both handles must be valid and belong to the same session, otherwise the answer is
  // kInvalidSessionHandle before any dispatch.
  const int16_t kind = ZelRltnHdlKind(RltnHdl);
  if (kind == kInvalid || ZelRltnHdlKind(PrimaryRltnHdl) == kInvalid ||
      SessionOfRltnHdl(RltnHdl) != SessionOfRltnHdl(PrimaryRltnHdl))
    return kInvalidSessionHandle;
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnGetMasterLink(RltnHdl, PrimaryRltnHdl, ParentFields, ChildFields, ParentMax, ChildMax);
      },
      [&](TZelLocalSession& S, TZelRelation& R) -> int16_t {
        TZelCatalog& catalog = *S.Catalog();
        const TZelRltnIdx primary = TZelCatalog::GetRltnIdx(PrimaryRltnHdl);
        // The scope is made before the primary is set, so the previous primary comes back on every
        // return, including when SetPrimaryRltnIdx refuses.
        PrimaryRelationScope restore(catalog.AdlModel());
        if (const int16_t r = catalog.AdlModel().SetPrimaryRltnIdx(primary); r < 0) return r;
        const int16_t parent = GetParentRltn(catalog, R, ParentFields, ChildFields, ParentMax, ChildMax);
        if (parent <= 0) return parent;
        // This compares handles: GetParentRltn answers a handle. Example: the answer is 2 when the
        // parent is the given primary relation itself, and 1 when the parent is another relation.
        return parent == PrimaryRltnHdl ? int16_t(2) : int16_t(1);
      });
}

// ---- indexes -------------------------------------------------------------------------------------------

int16_t ZelRltnGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnGetIndexNames(RltnHdl, Buffer, MaxLen); },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        String names;
        // Index numbers may start below 0. Negative numbers and empty slots are skipped, and the
        // remaining names are joined with commas, as in "ByName,ByDate".
        for (int16_t i = R.GetFirstIndexNo(); i <= R.GetLastIndexNo(); ++i) {
          TZelIndexFile* index = i >= 0 ? R.GetIndexFile(TZelIndexNo(i)) : nullptr;
          if (!index) continue;
          if (!names.empty()) names += u',';
          names += index->Name();
        }
        CopyText(names, Buffer, MaxLen);
        return 0;
      });
}

int16_t ZelRltnGetIndexDesc(int16_t RltnHdl, const char16_t* IndexName, char16_t* Buffer, int16_t MaxLen,
                            bool Readable, int16_t Option) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnGetIndexDesc(RltnHdl, TextArg(IndexName), Buffer, MaxLen, Readable, Option);
      },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        const int16_t no = R.GetIndexNo(TextArg(IndexName));
        if (no < 0) return kIndexDoesNotExist;
        // The specification is read only from an index that opens; one that does not open answers
        // kIndexNotAvailable.
        if (!R.CheckIndexOpen(TZelIndexNo(no), false)) return kIndexNotAvailable;
        // The text is copied before the kind is chosen. The kinds are 2 for a primary key, 1 for a
        // unique index and 0 for any other index.
        CopyText(R.GetIndexSpecification(TZelIndexNo(no), Readable, false, Option, false), Buffer, MaxLen);
        const TZelIndexFile& index = *R.GetIndexFile(TZelIndexNo(no));
        if (index.IsPrimaryKey()) return 2;
        return index.Unique() ? 1 : 0;
      });
}

int16_t ZelRltnCreateIndex(int16_t RltnHdl, const char16_t* IndexName, const char16_t* IndexSpec, bool Unique,
                           int32_t Capacity, zel::ProgressCallback Progress) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnCreateIndex(RltnHdl, TextArg(IndexName), TextArg(IndexSpec), Unique);
      },
      [&](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
        // Capacity and Progress reach only the local table; the remote request carries neither.
        // Any negative result becomes kInvalidIndexDefinition.
        const int16_t r = T.CreateUserIndex(TextArg(IndexName), TextArg(IndexSpec), Unique, Capacity, Progress);
        return r < 0 ? kInvalidIndexDefinition : int16_t(0);
      },
      kInvalidIndexDefinition);
}

int16_t ZelRltnDeleteIndex(int16_t RltnHdl, const char16_t* IndexName) {
  return OnEitherBaseTable(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnDeleteIndex(RltnHdl, TextArg(IndexName)); },
      [&](TZelLocalSession& S, TZelBaseTable& T) -> int16_t {
        const int16_t no = T.GetIndexNo(TextArg(IndexName));
        if (no < 0) {
          // The last error is cleared, so that only the answer code reports the missing index.
          S.Services()->ClearLastError();
          return kIndexDoesNotExist;
        }
        // A statement waiting between runs lets go of an index it walks.
        if (T.CheckRemoveIndex(TZelIndexNo(no)) < 0)
          S.Catalog()->ReleaseIdleHolders(TZelCatalog::GetRltnIdx(RltnHdl));
        return T.DeleteIndex(TZelIndexNo(no)) < 0 ? kCannotDeleteIndex : int16_t(0);
      });
}

int16_t ZelRltnRefreshIndex(int16_t RltnHdl, const char16_t* IndexName, zel::ProgressCallback Progress) {
  return OnEitherBaseTable(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnRefreshIndex(RltnHdl, TextArg(IndexName)); },
      [&](TZelLocalSession& S, TZelBaseTable& T) -> int16_t {
        // With a name, only that index is rebuilt, using the table's capacity. A null name
        // regenerates every index of the table and then of each relation link table. The first
        // failure stops the work.
        if (IndexName) {
          const int16_t no = T.GetIndexNo(TextArg(IndexName));
          if (no < 0) return kIndexDoesNotExist;
          return T.ErzeugeIndexFile(TZelIndexNo(no), T.GetCapacity(), true, Progress) < 0 ? kEngineError : int16_t(0);
        }
        if (T.RegenIndex(Progress) < 0) return kEngineError;
        for (TZelBaseTable* link : RelationLinkTables(*S.Catalog(), T))
          if (link->RegenIndex(Progress) < 0) return kEngineError;
        return 0;
      });
}

int16_t ZelRltnGetRealIndexName(int16_t RltnHdl, const char16_t* IndexName, char16_t* Buffer, int16_t MaxLen) {
  return DispatchRelation(
      RltnHdl,
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        const String name = R.GetRealIndexName(TextArg(IndexName));
        // An empty real name means the relation has no index under that name.
        if (name.empty()) return kIndexDoesNotExist;
        CopyText(name, Buffer, MaxLen);
        return 0;
      },
      // The server offers no such request.
      [](TZelRemoteSession&) -> int16_t { return kCannotOpenTable; }, kEngineError, kEngineError);
}

// ---- relation columns --------------------------------------------------------------------------------------

int16_t ZelRltnFullTextIndexGetIndexNames(int16_t RltnHdl, char16_t* Buffer, int16_t MaxLen) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnFullTextIndexGetIndexNames(RltnHdl, Buffer, MaxLen); },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        // Example: relation columns linking "Words" and "Refs" give "Words\0Refs\0\0". Each name
        // is stripped of its extension and ends in a zero, and a final zero closes the list.
        String text;
        for (int16_t c = 1; c <= R.GetColumnCount(); ++c) {
          if (R.GetDataType(c) != zel::ctRelation) continue;
          const String related = R.GetLinkedTableName(c);
          if (related.empty()) continue;
          text += WithoutExtension(related);
          text += char16_t(0);
        }
        text += char16_t(0);
        // CopyZeroList keeps a list that is cut short zero-terminated.
        CopyZeroList(text, Buffer, MaxLen);
        return 0;
      });
}

int16_t ZelRltnFullTextIndexGetRelationNames(int16_t RltnHdl, int16_t RltnHdl2, char16_t* Buffer, int16_t MaxLen) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) { return Rm.ZelRltnFullTextIndexGetRelationNames(RltnHdl, RltnHdl2, Buffer, MaxLen); },
      [&](TZelLocalSession& S, TZelRelation& R) -> int16_t {
        // The second relation must be one of this session's.
        if (ZelRltnHdlKind(RltnHdl2) != kLocal || LocalSessionOfRltnHdl(RltnHdl2) != &S) return kInvalidRelationHandle;
        TZelRelation* related = RelationOfHdl(RltnHdl2);
        if (!related) return kInvalidRelationHandle;
        String text;
        for (int16_t c = 1; c <= R.GetColumnCount(); ++c) {
          // Every relation column of R whose linked table has the second relation's name is
          // listed, each name ending in a zero.
          if (R.GetDataType(c) != zel::ctRelation || !related->IsSameTableName(R.GetLinkedTableName(c))) continue;
          text += R.GetFieldName(c);
          text += char16_t(0);
        }
        CopyText(text, Buffer, MaxLen);
        return 0;
      });
}

int16_t ZelRltnGetRelationTableName(int16_t RltnHdl, const char16_t* FieldName, char16_t* Buffer, int16_t MaxLen) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnGetRelationTableName(RltnHdl, TextArg(FieldName), Buffer, MaxLen);
      },
      [&](TZelLocalSession&, TZelRelation& R) -> int16_t {
        const int16_t c = R.FindColumn(TextArg(FieldName), false);
        // A name that does not resolve, or one that names a column that is not a relation column,
        // answers kUnknownColumn.
        if (c <= 0 || R.GetDataType(c) != zel::ctRelation) return kUnknownColumn;
        // The file name is computed from the column's stored name, not from the text the caller
        // gave.
        CopyText(R.CalcRelTableFileName(R.GetFieldName(c)), Buffer, MaxLen);
        return 0;
      });
}

// ---- life and settings ----------------------------------------------------------------------------------------

int16_t ZelRltnClose(int16_t RltnHdl) {
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnClose(RltnHdl); },
      [&](TZelLocalSession& S, TZelRelation& R) -> int16_t {
        // Any failure to close answers kCannotDeleteTable.
        return S.Catalog()->TryCloseRelation(R.RltnIdx(), true, true) < 0 ? kCannotDeleteTable : int16_t(0);
      });
}

int16_t ZelRltnActivateEditLocks(int16_t RltnHdl, bool On) {
  // An invalid handle answers kInvalidSessionHandle here, before dispatch. Engine failures answer
  // kUnexpectedException, and the relation's own result goes back unchanged.
  if (ZelRltnHdlKind(RltnHdl) == kInvalid) return kInvalidSessionHandle;
  return OnEither(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnActivateEditLocks(RltnHdl, On); },
      [&](TZelLocalSession&, TZelRelation& R) { return R.ActivateEditLocks(On); }, kUnexpectedException);
}

int16_t ZelRltnRecalcAutoInc(int16_t RltnHdl) {
  // This call is local only: remote handles answer kNotSupportedByServer.
  return OnBaseTable(RltnHdl, [](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
    // A counter that could not be set is no success.
    return T.RecalcAutoInc() < 0 ? kEngineError : int16_t(0);
  });
}

// ---- full-text indexes ----------------------------------------------------------------------------------------

int16_t ZelRltnGetFullTextIndexCount(int16_t RltnHdl) {
  return OnEitherBaseTable(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnGetFullTextIndexCount(RltnHdl); },
      [](TZelLocalSession&, TZelBaseTable& T) { return int16_t(fulltext::Count(T)); });
}

int16_t ZelRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo, TZelFullTextIndexDesc* Desc,
                                    int32_t DescSize) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Desc || DescSize < int32_t(sizeof(TZelFullTextIndexDesc))) return kBufferTooSmall;
        return Rm.ZelRltnGetFulltextIndexSpec(RltnHdl, IndexNo, *Desc);
      },
      [&](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
        // IndexNo counts the indexes that exist, from 1.
        if (IndexNo < 1 || IndexNo > fulltext::Count(T)) return kIndexDoesNotExist;
        if (!Desc || DescSize < int32_t(sizeof(TZelFullTextIndexDesc))) return kBufferTooSmall;
        TZelFullTextIndexDesc desc;
        // The name is described and copied first, so the caller gets it even when the index does
        // not open and the answer is kIndexNotAvailable.
        fulltext::Describe(T, IndexNo, desc);
        SetFieldText(Desc->Name, FieldText(desc.Name));
        if (!fulltext::CheckOpen(T, IndexNo)) return kIndexNotAvailable;
        // Once the index is open it is described again, and the whole record replaces the
        // caller's.
        fulltext::Describe(T, IndexNo, desc);
        *Desc = desc;
        return 0;
      });
}

int16_t ZelRltnCreateFullTextIndex(int16_t RltnHdl, TZelFullTextDefinition* Definition, int32_t DefinitionSize,
                                   zel::ProgressCallback Progress) {
  return OnEither(
      RltnHdl,
      [&](TZelRemoteSession& Rm) -> int16_t {
        if (!Definition || DefinitionSize < int32_t(sizeof(TZelFullTextDefinition))) return kBufferTooSmall;
        return Rm.ZelRltnCreateFullTextIndex(RltnHdl, *Definition);
      },
      [&](TZelLocalSession& S, TZelRelation& R) -> int16_t {
        if (!Definition || DefinitionSize < int32_t(sizeof(TZelFullTextDefinition))) return kBufferTooSmall;
        TZelServices& services = *S.Services();
        TZelCatalog& catalog = *S.Catalog();
        TZelFullTextDefinition& def = *Definition;
        // The index table has to be known to the catalog by name.
        const TZelRltnIdx indexTable = catalog.FindRltnIdx(FieldText(def.IndexTable));
        if (indexTable <= 0) return kInvalidRelationHandle;
        // The relation column that leads to the index table, with its link
        // table open.
        const String columnName = FieldText(def.Relation);
        const int16_t column = R.FindColumn(columnName, false);
        auto* link = column > 0 && R.GetDataType(column) == zel::ctRelation
                         ? dynamic_cast<TZelAdlColumnDef*>(R.GetColumnDef(column))
                         : nullptr;
        // The relation column has to link to exactly that index table. Otherwise an
        // unknown-identifier error naming the column is recorded.
        if (!link || !catalog.GetRelation(indexTable)->IsSameTableName(link->LinkedTable)) {
          services.SetLastError(zel::err::kUnknownIdentifier, {columnName});
          return kUnknownColumn;
        }
        // The link table has to be open in the catalog.
        if (link->LinkedRltnIdx <= 0 || !catalog.GetRelation(link->LinkedRltnIdx)) return kInvalidRelationHandle;
        // The field list comes with two characters of its own at the end.
        String fields = FieldText(def.FieldList);
        // Example: a field list of 12 characters goes on as its first 10; one shorter than 2
        // characters becomes empty.
        fields.resize(fields.size() >= 2 ? fields.size() - 2 : 0);
        const String mask = FieldText(def.MaskField);
        // A mask name that FindColumn cannot find gives column 0, the same as no mask name at all.
        const int16_t maskColumn = mask.empty() ? int16_t(0) : std::max<int16_t>(R.FindColumn(mask, false), 0);
        // Example: UseExistingIndexTable and ScanHtml set, IncludeNewWords set and MinimalMode
        // clear give 1|8 = 9. Clearing IncludeNewWords adds 2.
        const int32_t options = (def.UseExistingIndexTable ? 1 : 0) | (def.IncludeNewWords ? 0 : 2) |
                                (def.MinimalMode ? 4 : 0) | (def.ScanHtml ? 8 : 0) | (def.ScanRTF ? 16 : 0);
        if (fulltext::Create(catalog, R.RltnIdx(), columnName, def, Progress, def.WorkStep, FieldText(def.ContraIndex),
                             options, maskColumn, FieldText(def.ExtendedCharSet), fields) < 0)
          return kEngineError;
        // The index table's cursors see its new records from the start.
        if (CursorTable* cursors = Cursors())
          for (int16_t h = 1; h <= CursorTable::kMaxHandle; ++h)
            if (auto* cursor = static_cast<TZelCursor*>(cursors->Get(h));
                cursor && cursor->Session() == &S && cursor->RltnIdx() == indexTable)
              cursor->First();
        return 0;
      });
}

int16_t ZelRltnCreateFullTextIndex2(int16_t RltnHdl, const char16_t* IndexName, const char16_t* FieldList,
                                    const char16_t* Dictionary, const char16_t* Separators,
                                    zel::ProgressCallback Progress, int32_t) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) {
        return Rm.ZelRltnCreateFullTextIndex2(RltnHdl, TextArg(IndexName), TextArg(FieldList), TextArg(Dictionary),
                                              TextArg(Separators), Progress, 0);
      },
      [&](TZelLocalSession&, TZelBaseTable& T) {
        // The table's own result is answered unchanged.
        return fulltext::Create2(T, TextArg(IndexName), TextArg(FieldList), TextArg(Dictionary),
                                 TextArg(Separators), Progress);
      });
}

int16_t ZelRltnDeleteFulltextIndex(int16_t RltnHdl, const char16_t* IndexName) {
  return OnEitherBaseTable(
      RltnHdl, [&](TZelRemoteSession& Rm) { return Rm.ZelRltnDeleteFulltextIndex(RltnHdl, TextArg(IndexName)); },
      [&](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
        const int16_t no = fulltext::Find(T, TextArg(IndexName));
        // A number of 0 or below means no index of that name. Otherwise the number goes to Delete
        // exactly as Find gave it.
        if (no <= 0) return kIndexDoesNotExist;
        return fulltext::Delete(T, no) < 0 ? kCannotDeleteIndex : int16_t(0);
      });
}

int16_t ZelRltnRefreshFullTextIndex(int16_t RltnHdl, const char16_t* IndexName, zel::ProgressCallback Progress,
                                    int32_t) {
  return OnEitherBaseTable(
      RltnHdl,
      [&](TZelRemoteSession& Rm) { return Rm.ZelRltnRefreshFullTextIndex(RltnHdl, TextArg(IndexName), Progress, 0); },
      [&](TZelLocalSession&, TZelBaseTable& T) -> int16_t {
        const int16_t no = fulltext::Find(T, TextArg(IndexName));
        if (no <= 0) return kIndexDoesNotExist;
        // A refresh that fails answers kEngineError, and the reason stays with the table's own
        // error handling.
        return fulltext::Refresh(T, no, Progress) < 0 ? kEngineError : int16_t(0);
      });
}
