// TZelTable: full-text indexes. Tables of level 4 and above have indexes
// of their own (a file per index, its words in a dictionary table); tables
// below search through the old kind: a keyword table reached by a relation
// column, filled by the link-table builder. Both kinds are read back as
// definitions, made, rebuilt and deleted here, and the word filter goes
// through the one the table's level has.
#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDataSetErrors.h"
#include "engine/client/ZelDatabase.h"
#include "platform/data/DataText.h"

using zelclient::FieldText;
using zelclient::SetFieldText;
using namespace zelds;

namespace {

constexpr const char16_t* kDeprecatedFields = u"DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX";
constexpr const char16_t* kCorruptFields = u"CORRUPT: DELETE AND RECREATE";
constexpr const char16_t* kKeywordTableMissing = u"Keyword table must be defined and active for keyword filtering";
constexpr const char16_t* kWordChars = u"_0123456789";

template <size_t N>
void SetText(char16_t (&Field)[N], const String& Text, size_t Limit) {
  SetFieldText(Field, Text.substr(0, Limit));
}

// The names of a zero-separated run ended by an empty name.
std::vector<String> ZeroSeparated(const char16_t* Run, size_t Size) {
  std::vector<String> names;
  size_t at = 0;
  while (at < Size && Run[at] != 0) {
    const size_t start = at;
    while (at < Size && Run[at] != 0) ++at;
    names.emplace_back(Run + start, at - start);
    ++at;
  }
  return names;
}

// Sets Active for a scope and puts the earlier state back at its end.
class ActiveScope {
 public:
  explicit ActiveScope(TDataSet& DataSet) : FDataSet(DataSet), FWasActive(DataSet.Active()) { DataSet.SetActive(true); }
  ~ActiveScope() {
    try {
      FDataSet.SetActive(FWasActive);
    } catch (...) {
      // The operation's own outcome is what the caller is told.
    }
  }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  TDataSet& FDataSet;
  bool FWasActive;
};

}  // namespace

// ---- the definitions -----------------------------------------------------------------------------------

void TZelTable::ReadFulltextIndexDefs() {
  fulltextIndexDefs_->Clear();
  if (TableLevel() < 4) {
    // The old kind: one definition per keyword table a relation column
    // leads to.
    char16_t names[1001] = {};
    if (ZelRltnFullTextIndexGetIndexNames(rltnHdl_, names, 1000) >= 0)
      for (const String& name : ZeroSeparated(names, std::size(names))) {
        TZelFulltextIndexDef& def = fulltextIndexDefs_->Add();
        def.SetName(name);
        def.Fields = kDeprecatedFields;
      }
  } else {
    const int16_t count = ZelRltnGetFullTextIndexCount(rltnHdl_);
    for (int16_t no = 1; no <= count; ++no) {
      TZelFullTextIndexDesc desc;
      const int16_t r = ZelRltnGetFulltextIndexSpec(rltnHdl_, no, &desc, int32_t(sizeof desc));
      TZelFulltextIndexDef& def = fulltextIndexDefs_->Add();
      def.SetName(FieldText(desc.Name).substr(0, 40));
      if (r < 0) {
        // Listed still, so that it can be deleted and made again.
        def.Fields = kCorruptFields;
        continue;
      }
      def.Fields = ReplacedChar(FieldText(desc.FieldNames).substr(0, 1024), u',', u';');
      def.Separators = FieldText(desc.Separators).substr(0, 1024);
      def.Dictionary = FieldText(desc.DictionaryTable).substr(0, 40);
    }
  }
  fulltextIndexDefs_->SetUpdated(true);
}

// ---- indexes of the table's own ------------------------------------------------------------------------

void TZelTable::AddFulltextIndex2(const String& Name, const String& Fields, const String& AdditionalSeparators,
                                  const String& Dictionary) {
  ActiveScope active(*this);
  // Read again at next use, also after a failure part way.
  struct Stale {
    TZelFulltextIndexDefs& Defs;
    ~Stale() { Defs.SetUpdated(false); }
  } stale{*fulltextIndexDefs_};
  int16_t r;
  {
    ZelProgressScope progress(this, OnProgress);
    r = ZelRltnCreateFullTextIndex2(rltnHdl_, Name.c_str(), ReplacedChar(Fields, u';', u',').c_str(),
                                    Dictionary.c_str(), AdditionalSeparators.c_str(), ZelDataSetProgressCallback, 0);
  }
  ZelCheckResult(r, SessionHandle(), u"Creating full-text index %s", {Name});
}

void TZelTable::UpdateFulltextIndex(const String& Name) {
  int16_t r;
  {
    ZelProgressScope progress(this, OnProgress);
    r = ZelRltnRefreshFullTextIndex(rltnHdl_, Name.c_str(), ZelDataSetProgressCallback, 0);
  }
  ZelCheckResult(r, SessionHandle(), u"Updating full text index %s", {Name});
  Refresh();
}

// ---- the old kind ------------------------------------------------------------------------------------

void TZelTable::AddFulltextIndex(const String& Fields, const String& RelationField, int32_t Limit,
                                 const String& CounterIndexFileName) {
  ActiveScope active(*this);
  const int16_t column = ZelTableGetFieldNo(TableHandle(), RelationField.c_str());
  if (column < 0) ZelRaiseError(SessionHandle(), u"Adding full-text index", column);
  if (column == 0) {
    TZelTable keywords;
    keywords.SetDatabaseName(DatabaseName());
    keywords.SetTableName(tableName_ + u"_Keywords");
    // At the table's own level: a relation column names its table in the
    // file form of the level it is read at.
    keywords.SetTableLevel(TableLevel());
    keywords.FieldDefsZel().Add(u"Keyword", dtString, true, 40);
    keywords.FieldDefsZel().Add(u"Frequency", dtSmallInt, false, 0);
    // Numbered by the keyword, as a platform automatic number is ("$1"):
    // the search finds a word through the record ids' index.
    keywords.FieldDefsZel().Add(u"RecordId", dtAutoInc, true, 0).Spec = u"$1";
    keywords.CreateTable();
    TZelFieldDef& relation = FieldDefsZel().Add(RelationField, dtRelation, false, 0);
    relation.Spec = keywords.TableName();
    AlterTable();
  }
  UpdateFulltextIndex(Fields, RelationField, Limit, CounterIndexFileName);
}

void TZelTable::UpdateFulltextIndex(const String& Fields, const String& RelationField, int32_t Limit,
                                    const String& CounterIndexFileName) {
  if (!Active() || !fullTextTable_ || !fullTextTable_->Active())
    DatabaseError(u"FullTextTable must be assigned and open to create full-text index");
  TZelFullTextDefinition def;
  SetText(def.IndexTable, fullTextTable_->ShortName(), 44);
  SetText(def.Relation, RelationField, 40);
  // The engine takes the columns in its "$" form, "," between them; the
  // list ends with two characters of its own.
  String list;
  for (String name : data::SplitFieldNames(ReplacedChar(Fields, u',', u';'))) {
    if (name.front() != u'$') name.insert(name.begin(), u'$');
    list += (list.empty() ? u"" : u",") + name;
  }
  SetText(def.FieldList, list.substr(0, 253) + u";;", 255);
  SetText(def.ExtendedCharSet, kWordChars, 255);
  SetText(def.ContraIndex, CounterIndexFileName, 255);
  def.ContraIndexIsAnsi = true;
  def.MaxReference = Limit;
  def.WorkStep = 1000;
  def.UseExistingIndexTable = false;
  def.IncludeNewWords = true;
  def.ScanHtml = def.ScanRTF = def.MinimalMode = false;
  int16_t r;
  {
    ZelProgressScope progress(this, OnProgress);
    r = ZelRltnCreateFullTextIndex(rltnHdl_, &def, int32_t(sizeof def), &ZelProgressCallback);
  }
  ZelCheckResult(r, SessionHandle(), u"Creating full text index %s", {fullTextTable_->TableName()});
  Refresh();
  fullTextTable_->Refresh();
}

// ---- deleting ------------------------------------------------------------------------------------

void TZelTable::DeleteFulltextIndex(const String& FulltextIndexName) {
  CheckActive();
  if (TableLevel() >= 4) {
    ZelCheckResult(ZelRltnDeleteFulltextIndex(rltnHdl_, FulltextIndexName.c_str()), SessionHandle(),
                   u"Deleting full-text index %s", {FulltextIndexName});
    fulltextIndexDefs_->SetUpdated(false);
    return;
  }
  // The old kind: the name is the relation column's.
  TZelFieldDef* column = FieldDefsZel().Find(FulltextIndexName);
  if (!column) DatabaseErrorFmt(u"Field %s not found", {FulltextIndexName});
  if ((column->DataTypeZel() & kDataTypeMask) != dtRelation)
    DatabaseErrorFmt(u"Field %s is not a relation field", {FulltextIndexName});
  {
    TZelTable keywords;
    keywords.SetDatabaseName(DatabaseName());
    keywords.SetTableName(column->Spec);
    keywords.DeleteTable();
  }
  FieldDefs().Delete(column->Index());
  AlterTable();
}

// ---- the word filter -----------------------------------------------------------------------------

void TZelTable::ApplyFilter(const String& FilterText, const String& WordFilter, TFilterOptions Options) {
  TZelDataSet::ApplyFilter(FilterText, WordFilter, Options);
  if (WordFilter.empty()) return;
  // The words go into the prepared filter, beside its condition; a filter
  // in force is taken back first and put in force again with them.
  const bool filtered = Filtered();
  if (filtered) ZelTableActivateFilter(TableHandle(), false);
  struct Reactivate {
    int16_t Handle;
    bool Filtered;
    ~Reactivate() {
      if (Filtered) ZelTableActivateFilter(Handle, true);
    }
  };
  {
    Reactivate reactivate{TableHandle(), filtered};
    if (TableLevel() < 4) {
      ApplyKeywordFilter(FilterText, WordFilter);
    } else {
      int16_t r;
      {
        ZelProgressScope progress(this, OnProgress);
        r = ZelTableSetWordFilter(TableHandle(), fulltextIndexName_.c_str(), WordFilter.c_str(),
                                  FilterText.empty() ? 1 : 6);
      }
      if (r < 0) ZelRaiseError(SessionHandle(), u"Setting word filter", r);
    }
  }
  CursorPosChanged();
  SetFilterUpdated(true);
}

void TZelTable::ApplyKeywordFilter(const String& FilterText, const String& WordFilter) {
  if (fullTextTable_ && !fullTextTable_->Active()) DatabaseError(kKeywordTableMissing);
  String keywordTable;
  int16_t keywordRltn = 0;
  if (fullTextTable_) {
    keywordTable = fullTextTable_->TableName();
    keywordRltn = fullTextTable_->RltnHdl();
  } else {
    fulltextIndexDefs_->Update();
    if (fulltextIndexDefs_->Count() < 1) DatabaseError(kKeywordTableMissing);
    keywordTable = fulltextIndexDefs_->FulltextIndexDef(0).Name();
    keywordRltn = ZelSessFindRltnHdl(SessionHandle(), keywordTable.c_str());
  }
  char16_t columns[1024] = {};
  if (ZelRltnFullTextIndexGetRelationNames(rltnHdl_, keywordRltn, columns, 1023) < 0)
    DatabaseError(u"The full text table is not linked via a relation field or its first column is not alphanumeric");
  const std::vector<String> names = ZeroSeparated(columns, std::size(columns));
  if (names.empty())
    DatabaseError(u"The full text table is not linked via a relation field or its first column is not alphanumeric");
  char16_t relationTable[45] = {};
  ZelCheckResult(ZelRltnGetRelationTableName(rltnHdl_, names.front().c_str(), relationTable, 44), SessionHandle(),
                 u"Setting filter");
  TZelFullTextSearch search;
  // A list of one name: the name, its zero, and the list's closing zero.
  SetText(search.IndexTable, TableBaseName(keywordTable), 43);
  SetText(search.RelationList, FieldText(relationTable), 255);
  SetText(search.Expression, WordFilter, 255);
  SetText(search.ExtendedCharSet, kWordChars, 255);
  int32_t r;
  {
    ZelProgressScope progress(this, OnProgress);
    r = ZelTableMarkFullText(TableHandle(), &search, !FilterText.empty(), &ZelProgressCallback);
  }
  if (r < 0) ZelRaiseError(SessionHandle(), u"Setting filter", int16_t(r));
}
