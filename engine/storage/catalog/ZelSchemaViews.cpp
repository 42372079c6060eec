// The information-schema views of an unmanaged database: temporary tables
// built when one of their eight names is opened and filled from the
// metadata of every table, a snapshot that the next change of the schema
// closes (CloseSchemaViews).
//
// The "Key" column of sys_UserTables stays null: the view lies in a
// temporary file, and filling it would copy every table's key there in
// clear.
#include <optional>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"

using namespace zel;

namespace {

using TCell = std::optional<String>;
using TFill = void (*)(TZelRelation&, TZelAccessor&);

// Handed to AddColumn as the Options of the Key column of sys_UserTables; kViewNullable goes to
// the Precision, Expression and Specification columns of sys_UserColumns.
constexpr uint32_t kViewKeyOptions = 16;
constexpr uint32_t kViewNullable = 40;

// One column of a view, its fields passed in this order to AddColumn in OpenSchemaView; Detail
// holds the comma list of an enumeration's values and is empty for every other type.
struct TViewColumn {
  const char16_t* Name;
  int16_t Type;
  int32_t Size;
  uint32_t Options;
  const char16_t* Detail;
};

// A wide string of at most 40 characters, not nullable.
constexpr TViewColumn Name(const char16_t* N) { return {N, ctWideString, 40, 0, u""}; }
constexpr TViewColumn Small(const char16_t* N) { return {N, ctSmallInt, 0, 0, u""}; }

// Every cell is written as a string through SetAsStringW, so numbers and booleans go in as their
// text.
String Num(int32_t N) { return os::IntToStr(N); }
// Enumerations take their value as a one-character code.
String Enum(int32_t N) { return String(1, char16_t(N)); }
String Bool(bool B) { return B ? u"True" : u"False"; }

// One row of cells, a missing cell left null; false when it cannot be
// written.
bool AddRow(TZelAccessor& A, std::initializer_list<TCell> Cells) {
  if (A.Append() < 0) return false;
  // Cells go to columns 1, 2, ... in the order given, so each call site lists them in the view's
  // column order; a null cell is simply not written.
  int16_t column = 0;
  for (const TCell& cell : Cells) {
    ++column;
    if (cell && A.SetAsStringW(column, *cell, false) < 0) {
      // Cancel drops the appended row, so a cell that fails leaves no partly filled record behind.
      A.Cancel();
      return false;
    }
  }
  if (A.Post() < 0) {
    A.Cancel();
    return false;
  }
  return true;
}

// Compared through CompareTextCollated, not byte by byte; only the index of this name is reported
// as the primary key.
bool IsPrimaryName(const String& Name) { return CompareTextCollated(Name, u"sys_Primary") == 0; }

// The unique, not calculated indexes: the keys of the table.
template <class Visit>
void ForEachIndex(TZelRelation& R, bool KeysOnly, Visit V) {
  for (TZelIndexNo i = R.GetFirstIndexNo(); i <= R.GetLastIndexNo(); ++i) {
    // Indexes that do not open or have no definition are passed over, not reported; KeysOnly also
    // drops the ones that are not unique or are calculated.
    if (!R.CheckIndexOpen(i, false)) continue;
    TZelIndexFile* index = R.GetIndexFile(i);
    if (!index || !index->IndexDef()) continue;
    if (KeysOnly && (!index->MustBeUnique() || index->IndexDef()->IsCalculated)) continue;
    V(*index, *index->IndexDef());
  }
}

void FillTables(TZelRelation& R, TZelAccessor& A) {
  // A relation that is no TZelBaseTable has no file name, so its full name fills the FileName
  // column.
  auto* table = dynamic_cast<TZelBaseTable*>(&R);
  AddRow(A, {R.StdName(), table ? table->FileName() : R.GetFullName(), std::nullopt});
}

// Text columns report their maximum length, floats their scale, times their precision; the
// definition's class and the type must both match, so a text definition of type ctMemo, or any
// integer column, leaves Precision null.
TCell Precision(const TZelColumnDef& Def, int16_t Type) {
  if (const auto* text = dynamic_cast<const TZelTextColumnDef*>(&Def); text && (Type == ctString || Type == ctWideString))
    return Num(text->MaxLen());
  if (const auto* number = dynamic_cast<const TZelNumberColumnDef*>(&Def); number && Type == ctFloat)
    return Num(number->Scale());
  if (const auto* time = dynamic_cast<const TZelTimeColumnDef*>(&Def); time && Type == ctTime)
    return Num(time->Precision());
  return std::nullopt;
}

// The view's last column: collation, enumeration values, index text or
// linked table, by the column's type.
TCell ColumnDetail(const TZelColumnDef& Def, int16_t Type) {
  // Each branch also checks the definition's class, so a definition that is not of the expected
  // class yields a null cell rather than a bad cast.
  switch (Type) {
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      if (const auto* text = dynamic_cast<const TZelTextColumnDef*>(&Def)) return text->CollationName();
      return std::nullopt;
    case ctEnum:
      if (const auto* e = dynamic_cast<const TZelEnumColumnDef*>(&Def)) return e->CalcEnumValueList(u',');
      return std::nullopt;
    case ctRecordId:
      if (const auto* id = dynamic_cast<const TZelRecordIdColumnDef*>(&Def)) return id->IndexSpec();
      return std::nullopt;
    case ctLink:
    case ctRelation:
      if (const auto* link = dynamic_cast<const TZelAdlColumnDef*>(&Def)) return link->LinkedTable;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void FillColumns(TZelRelation& R, TZelAccessor& A) {
  for (int16_t c = 1; c <= R.GetColumnCount(); ++c) {
    const TZelColumnDef& def = *R.GetColumnDef(c);
    const int16_t type = R.GetDataType(c);
    TCell purposes, source;
    // ExpressionType is a bit set, 1 for initialization, 2 for appending, 4 for updating: a
    // calculation run on append and update gives 6. Without a calculation both cells stay null.
    if (def.Calculation()) {
      const TZelCalculationPurposes p = def.CalculationPurposes();
      purposes = Num((p.Contains(clpInitialization) ? 1 : 0) | (p.Contains(clpAppending) ? 2 : 0) |
                     (p.Contains(clpUpdating) ? 4 : 0));
      source = def.CalculationSource();
    }
    // The first row that cannot be written ends the listing of this table's columns; the columns
    // after it are not listed.
    if (!AddRow(A, {R.StdName(), R.GetFieldName(c), Num(c), Num(type), Bool(def.Nullable()), Precision(def, type),
                    purposes, source, ColumnDetail(def, type)}))
      return;
  }
}

void FillTableConstraints(TZelRelation& R, TZelAccessor& A) {
  // Unique keys get code 1 (PrimaryKey) for sys_Primary and 2 (Unique) otherwise; below, check
  // constraints get 4 (Check) and integrity rules 3 (ForeignKey), after the ConstraintType list.
  ForEachIndex(R, true, [&](TZelIndexFile& Index, TZelSortDef&) {
    AddRow(A, {Index.Name(), R.StdName(), Enum(IsPrimaryName(Index.Name()) ? 1 : 2)});
  });
  for (int32_t i = 0; i < R.GetConstraintCount(); ++i) AddRow(A, {R.GetConstraint(i)->Name(), R.StdName(), Enum(4)});
  for (int32_t i = 0; i < R.GetIntegrityRuleCount(); ++i)
    AddRow(A, {R.GetIntegrityRule(i)->Name(), R.StdName(), Enum(3)});
}

void FillKeyColumns(TZelRelation& R, TZelAccessor& A) {
  // The record id is listed under the key name sys_Inr ahead of the unique indexes; each index
  // level then gives one row, whose Ordinal is the column's number, not the level's position.
  if (R.HasRecordId())
    AddRow(A, {R.StdName(), String(u"sys_Inr"), R.GetFieldName(R.RecordIdFieldNo()), Num(R.RecordIdFieldNo())});
  ForEachIndex(R, true, [&](TZelIndexFile& Index, TZelSortDef& Def) {
    for (int16_t l = 0; l < Def.LevelCount; ++l) {
      const int16_t column = Def.Items[size_t(l)].ColumnNo;
      AddRow(A, {R.StdName(), Index.Name(), R.GetFieldName(column), Num(column)});
    }
  });
}

void FillCheckConstraints(TZelRelation& R, TZelAccessor& A) {
  for (int32_t i = 0; i < R.GetConstraintCount(); ++i) {
    TZelCheckDef* check = R.GetConstraint(i);
    // A check without a condition gets an empty CheckClause rather than a null cell.
    AddRow(A, {R.StdName(), check->Name(), check->Condition() ? check->Condition()->Source() : String()});
  }
}

// Codes of the NoAction,Cascade list: traNone gives 1, traCascade 2; any other action gives 0,
// which the caller turns into a null cell.
int32_t RuleValue(TZelReferentialAction Action) {
  if (Action == traNone) return 1;
  if (Action == traCascade) return 2;
  return 0;
}

void FillReferentialConstraints(TZelRelation& R, TZelAccessor& A) {
  for (int32_t i = 0; i < R.GetIntegrityRuleCount(); ++i) {
    TZelForeignKeyDef* rule = R.GetIntegrityRule(i);
    const int32_t update = RuleValue(rule->UpdateAction()), del = RuleValue(rule->DeleteAction());
    // The referenced key is always named sys_Primary.
    AddRow(A, {R.StdName(), rule->Name(), rule->ParentTableName(), String(u"sys_Primary"),
               update ? TCell(Enum(update)) : TCell(), del ? TCell(Enum(del)) : TCell()});
  }
}

// The full-text indexes of a stored table that open.
template <class Visit>
void ForEachFullTextIndex(TZelRelation& R, Visit V) {
  // Only stored tables have full-text indexes; any other relation adds no rows. Index numbers run
  // from 1.
  auto* table = dynamic_cast<TZelBaseTable*>(&R);
  if (!table) return;
  for (int32_t no = 1; no <= table->GetFullTextIndexCount(); ++no)
    if (table->GetFullTextIndex(no) && table->CheckFullTextIndexOpen(no)) V(*table->GetFullTextIndex(no));
}

void FillIndexes(TZelRelation& R, TZelAccessor& A) {
  ForEachIndex(R, false, [&](TZelIndexFile& Index, TZelSortDef& Def) {
    // Kind 1 is Hierarchical and 2 Calculated, after the IndexKind list.
    AddRow(A, {R.StdName(), Index.Name(), Enum(Def.IsCalculated ? 2 : 1), Bool(Index.MustBeUnique())});
  });
  // A full-text index is of kind 3, one past the listed names.
  ForEachFullTextIndex(R, [&](TZelFulltextIndex& Index) { AddRow(A, {R.StdName(), Index.Name(), Enum(3), Bool(false)}); });
}

void FillIndexColumns(TZelRelation& R, TZelAccessor& A) {
  ForEachIndex(R, false, [&](TZelIndexFile& Index, TZelSortDef& Def) {
    // A calculated index has no column levels to list, so it gives no rows; Ordinal is the level's
    // position from 1.
    if (Def.IsCalculated) return;
    for (int16_t l = 0; l < Def.LevelCount; ++l) {
      const TZelSortLevel& level = Def.Items[size_t(l)];
      AddRow(A, {R.StdName(), Index.Name(), R.GetFieldName(level.ColumnNo), Num(l + 1),
                 Enum(level.Descending ? 2 : 1)});
    }
  });
  // A full-text index's columns have no direction.
  ForEachFullTextIndex(R, [&](TZelFulltextIndex& Index) {
    // Column numbers past the table's count are skipped and take no ordinal: columns {2, 9, 3} of
    // a five-column table give ordinals 1 and 2. Enum(0) lies below both listed directions.
    int32_t ordinal = 0;
    for (int16_t column : Index.Columns())
      if (column <= R.GetColumnCount())
        AddRow(A, {R.StdName(), Index.Name(), R.GetFieldName(column), Num(++ordinal), Enum(0)});
  });
}

struct TView {
  const char16_t* Name;
  std::initializer_list<TViewColumn> Columns;
  TFill Fill;
};

// Searched in order by collated name in OpenSchemaView; each Fill runs once for every user table
// the catalog opens.
const TView kViews[] = {
    {u"sys_UserTables",
     {Name(u"TableName"), {u"FileName", ctWideString, 255, 0, u""}, {u"Key", ctWideString, 40, kViewKeyOptions, u""}},
     FillTables},
    {u"sys_UserColumns",
     {Name(u"TableName"), Name(u"ColumnName"), Small(u"Ordinal"), {u"DataType", ctByte, 0, 0, u""},
      {u"Nullable", ctBoolean, 0, 0, u""}, {u"Precision", ctSmallInt, 0, kViewNullable, u""},
      {u"ExpressionType", ctByte, 0, 0, u""}, {u"Expression", ctWideString, 255, kViewNullable, u""},
      {u"Specifi" u"cation", ctWideString, 255, kViewNullable, u""}},
     FillColumns},
    {u"sys_UserTableConstraints",
     {Name(u"ConstraintName"), Name(u"TableName"), {u"ConstraintType", ctEnum, 0, 0, u"PrimaryKey,Unique,ForeignKey,Check"}},
     FillTableConstraints},
    {u"sys_UserKeyColumns", {Name(u"TableName"), Name(u"IndexName"), Name(u"ColumnName"), Small(u"Ordinal")},
     FillKeyColumns},
    {u"sys_UserCheckConstraints",
     {Name(u"TableName"), Name(u"ConstraintName"), {u"CheckClause", ctWideString, 1000, 0, u""}},
     FillCheckConstraints},
    {u"sys_UserReferentialConstraints",
     {Name(u"TableName"), Name(u"ConstraintName"), Name(u"ReferencedTableName"), Name(u"UniqueConstraintName"),
      {u"UpdateRule", ctEnum, 0, 0, u"NoAction,Cascade"}, {u"DeleteRule", ctEnum, 0, 0, u"NoAction,Cascade"}},
     FillReferentialConstraints},
    {u"sys_UserIndexes",
     {Name(u"TableName"), Name(u"IndexName"), {u"IndexKind", ctEnum, 0, 0, u"Hierarchical,Calculated"},
      {u"IsUnique", ctBoolean, 0, 0, u""}},
     FillIndexes},
    {u"sys_UserIndexColumns",
     {Name(u"TableName"), Name(u"IndexName"), Name(u"ColumnName"), Small(u"Ordinal"),
      {u"SortDirection", ctEnum, 0, 0, u"Ascending,Descending"}},
     FillIndexColumns},
};

}  // namespace

TZelRltnIdx TZelCatalog::OpenSchemaView(const String& TableName) {
  // Only these eight names open a view; any other name gives 0.
  for (const TView& view : kViews) {
    if (CompareTextCollated(TableName, view.Name) != 0) continue;
    TZelColumnDefs defs;
    {
      TZelBaseTable scratch(FServices);
      scratch.SetLevel(6);
      for (const TViewColumn& c : view.Columns)
        if (const int16_t r = scratch.AddColumn(c.Name, c.Type, c.Size, c.Options, c.Detail, String()); r < 0)
          return r;
      for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    }
    const TZelRltnIdx index = CreateAndOpenTempTable(view.Name, defs);
    // The view is filled only when the temp table opened; a failure code is returned as it is.
    if (index > 0) FillSchemaView(*GetRelation(index), view.Fill);
    return index;
  }
  return 0;
}

void TZelCatalog::FillSchemaView(TZelRelation& View, void (*Fill)(TZelRelation&, TZelAccessor&)) {
  // ClearDat empties the view first, so a refill replaces its rows instead of adding to them.
  View.ClearDat();
  TZelAccessor accessor(&View, View.StdName() + u"_Temp");
  std::vector<String> names;
  GetTableNames(names);
  // A slash is added unless the location is empty or already ends in one: location data and table
  // Orders give data/Orders.
  const String base = FLocation.empty() || FLocation.back() == u'/' ? FLocation : FLocation + u"/";
  for (const String& name : names) {
    // Names starting with sys_, compared collated, are passed over, which leaves out the views
    // themselves; the size check keeps substr within the name.
    if (name.size() >= 4 && CompareTextCollated(std::u16string_view(name).substr(0, 4), u"sys_") == 0) continue;
    TZelRltnIdx index = FindRltnIdx(name);
    // A table the catalog already has open is read as it is and stays open; one opened here is
    // closed after filling. A table that does not open is left out of the view without an error.
    const bool opened = index <= 0;
    if (opened) index = TryOpenTable(base + name, String(), 0, false, false);
    if (index <= 0) continue;
    Fill(*GetRelation(index), accessor);
    if (opened) TryCloseRelation(index, false, true);
  }
}
