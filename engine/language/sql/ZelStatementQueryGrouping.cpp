// The SELECT command's grouping and DISTINCT: the selection is read through
// an intermediate result set, sorted by the group key, and its groups (or
// its distinct rows) are written into the temporary "GroupResultSet" table.
//
// A group row's plain columns show the group's last row: the intermediate
// row that is current when the row is written positions the base relations
// the select elements read. Null group keys form one group.
#include <algorithm>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelRowKeySet.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelStoredValueCopy.h"
#include "platform/os/OsString.h"

namespace zel::sql {

namespace {

bool IsLongType(int16_t Type) { return Type == ctMemo || Type == ctBlob || Type == ctWideMemo; }

// The aggregate functions of a tree, once, so that each row reaches them
// directly. A function inside another's argument is the outer one's to
// drive, so only the outermost aggregates are kept.
class AggregateCollector : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override {
    auto* function = dynamic_cast<TZelFunction*>(&Node);
    if (!function || !function->IsAggregation()) return;
    Functions.push_back(function);
  }
  std::vector<TZelFunction*> Functions;
};

// A key of the group-key definition.
struct GroupKey {
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(sizeof(TZelLongIndexInfo), 0);
  TZelLongIndexInfo& Info() { return *reinterpret_cast<TZelLongIndexInfo*>(Bytes.data()); }
};

// The keys of a unique index that a row was refused for. A later row whose
// entry has the very same bytes would be refused again (the index only grows
// meanwhile, and its order finds the same equal entry), so it is dropped
// without the index's search; any other row goes to the index, which alone
// decides what is equal under its collation and number rules.
class RefusedKeys {
 public:
  RefusedKeys(TZelRelation& Relation, const TZelSortDef* Definition) : FRelation(Relation), FDefinition(Definition) {
    const auto size = FDefinition ? size_t(FDefinition->Size()) : size_t(0);
    if (size == 0 || size > FKey.Bytes.size()) FDefinition = nullptr;
    if (FDefinition) FKeys = std::make_unique<TZelRowKeySet>(size, RowKeySetBound());
  }

  // Builds the row's entry and tells whether it was refused before.
  bool Holds(const uint8_t* Record) {
    if (!FDefinition) return false;
    ClearIndexInfo(FKey.Info(), FDefinition->Size());
    FRelation.CalcIndexInfo(Record, *FDefinition, 0, FKey.Info());
    return FKeys->Contains(FKey.Bytes.data());
  }
  // The entry Holds built last was refused. The set stops growing at its
  // bound: a row past it goes to the index's search, as every row did
  // before.
  void Add() {
    if (FDefinition) FKeys->Insert(FKey.Bytes.data());
  }

 private:
  TZelRelation& FRelation;
  const TZelSortDef* FDefinition;
  GroupKey FKey;
  std::unique_ptr<TZelRowKeySet> FKeys;
};

// How a DISTINCT row takes a select element: an element that shows a base
// column stored in the result column's very form goes over as its bytes
// from the base record the row is positioned on, without a value between.
// A column an outer join may leave without a record is calculated: its
// accessor's empty record would give 0 or '' for its null.
struct ElementCopy {
  int Index = 0;
  TZelAccessor* Base = nullptr;
  std::optional<TZelStoredValueCopy> Stored;
};

std::vector<ElementCopy> ElementCopies(TZelSqlSelectExpression& Select, TZelRelation& Result) {
  std::vector<ElementCopy> copies(size_t(Select.SelectElementCount()));
  for (int i = 0; i < Select.SelectElementCount(); ++i) {
    ElementCopy& copy = copies[size_t(i)];
    copy.Index = i;
    const TZelSimpleFactor* column = LoneColumn(Select.GetSelectElement(i)->ScalarExpression());
    TZelAccessor* base = column ? column->Accessor() : nullptr;
    if (!base || !base->Relation() || column->MayLackRecord() ||
        !TZelStoredValueCopy::Applies(*base->Relation(), column->FieldNo(), Result, int16_t(i + 1)))
      continue;
    copy.Base = base;
    copy.Stored.emplace(*base->Relation(), column->FieldNo(), Result, int16_t(i + 1));
  }
  return copies;
}

}  // namespace

// ---- preparation ------------------------------------------------------------------------------

int16_t TZelQuery::GroupKeyText(String& Key) {
  TZelSqlSelectExpression& select = *SelectExpression();
  TZelServices* services = FCatalog->Services();
  const auto aggregated = [&select](int I) { return select.GetSelectElement(I)->ScalarExpression()->IsAggregated(); };
  bool anyAggregate = false;
  for (int i = 0; i < select.SelectElementCount(); ++i) anyAggregate = anyAggregate || aggregated(i);
  if (anyAggregate)
    for (int i = 0; i < select.SelectElementCount(); ++i) {
      if (aggregated(i)) continue;
      const String text = select.GetSelectElement(i)->ScalarExpression()->SqlText();
      bool grouped = false;
      for (int g = 0; g < select.GroupByExpressionCount() && !grouped; ++g)
        grouped = CompareTextCollated(select.GetGroupByExpression(g)->SqlText(), text) == 0;
      if (!grouped) return services->SetLastError(err::kGroupByMismatch, {FElementTexts.at(size_t(i))});
    }
  Key.clear();
  for (int g = 0; g < select.GroupByExpressionCount(); ++g) {
    const String text = select.GetGroupByExpression(g)->SqlText();
    int column = 0;
    int found = 0;
    for (int i = 0; i < select.SelectElementCount() && found == 0; ++i) {
      if (aggregated(i)) continue;
      ++column;
      if (CompareTextCollated(select.GetSelectElement(i)->ScalarExpression()->SqlText(), text) == 0) found = column;
    }
    if (found == 0) return services->SetLastError(err::kGroupByMismatch, {text});
    Key += String(g == 0 ? u"" : u", ") + u"$" + os::IntToStr(found);
  }
  return 0;
}

int16_t TZelQuery::PrepareGroupResult() {
  // The result set just registered feeds the grouping.
  FIntermediateResultSet = FResultSet;
  FIntermediateRltnIdx = FResultRltnIdx;
  // A group's last row and its FIRST and LAST are the plain reading's.
  static_cast<TZelResultSet*>(FIntermediateResultSet)->SetKeepTieOrder(true);
  FResultAccessor.reset();
  FIntermediateAccessor = std::make_unique<TZelAccessor>(FIntermediateResultSet, u"Statement_IntermediateHolder");
  FResultSet = nullptr;
  FResultRltnIdx = 0;

  TZelSqlSelectExpression& select = *SelectExpression();
  TZelColumnDefs defs;
  for (int i = 0; i < select.SelectElementCount(); ++i) {
    std::unique_ptr<TZelColumnOrigin> origin;
    std::unique_ptr<TZelColumnDef> def = ResultColumn(i, true, false, &origin);
    def->Name = UniqueColumnName(def->Name, defs);
    // The table holds values: nothing of the base column's keys or
    // numbering comes along.
    def->BaseRltnIdx = 0;
    def->BaseFieldNo = 0;
    defs.Add(std::move(def));
  }
  return OpenResultTable(u"GroupResultSet", defs);
}

int16_t TZelQuery::OpenResultTable(const String& BaseName, const TZelColumnDefs& Columns) {
  const TZelRltnIdx table = FCatalog->CreateAndOpenTempTable(FCatalog->CalcTemporaryTableName(BaseName), Columns);
  if (table <= 0) return table < 0 ? int16_t(table) : FCatalog->Services()->SetLastError(err::kTooManyTables, {});
  FResultSet = FCatalog->GetRelation(table);
  FResultRltnIdx = table;
  FResultSet->Temporary = true;
  SqlQuery()->SetResultSet(FResultSet);
  FResultAccessor = std::make_unique<TZelAccessor>(FResultSet, u"Statement_ResultSetHolder");
  FIsLive = false;
  return 0;
}

int16_t TZelQuery::ResultOrderColumn(TZelRelation& Relation, int Item, int16_t& ColumnNo) {
  const String& item = SqlQuery()->SortOrder().GetItem(Item)->ColumnNameOrIdx();
  // A qualified item names a column the result shows under its own name.
  const size_t dot = item.rfind(u'.');
  const String column = dot == String::npos ? item : item.substr(dot + 1);
  ColumnNo = Relation.FindColumn(column, false);
  if (int64_t number = 0; ColumnNo <= 0 && os::TryStrToInt(column, number) && number >= 1 &&
                          number <= Relation.GetColumnCount())
    ColumnNo = int16_t(number);
  if (ColumnNo <= 0) return FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {item});
  return 0;
}

namespace {

void AddResultLevel(TZelRelation& Relation, TZelSortDef& Definition, int16_t ColumnNo, bool Descending) {
  const TZelColumnDef& def = *Relation.GetColumnDef(ColumnNo);
  Definition.AddLevel(ColumnNo, uint8_t(def.ColumnType()), def.Size, Descending);
  if (def.ColumnType() == ctString || def.ColumnType() == ctWideString) Definition.IsVarSize = true;
  Definition.SetSize(CalcIndexInfoSize(Definition, Relation.GetLevel()));
}

bool InDefinition(const TZelSortDef& Definition, int16_t ColumnNo) {
  for (int l = 0; l < Definition.LevelCount; ++l)
    if (Definition.Items[size_t(l)].ColumnNo == ColumnNo) return true;
  return false;
}

}  // namespace

// ---- grouping ---------------------------------------------------------------------------------

void TZelQuery::StoreElements(TZelAccessor& Result, bool Long) {
  TZelSqlSelectExpression& select = *SelectExpression();
  for (int i = 0; i < select.SelectElementCount(); ++i) StoreElement(Result, select, i, Long);
}

void TZelQuery::StoreElement(TZelAccessor& Result, TZelSqlSelectExpression& Select, int Index, bool Long) {
  TZelExpression* expression = Select.GetSelectElement(Index)->ScalarExpression();
  const TZelDataType* type = expression->DataType();
  const int16_t field = int16_t(Index + 1);
  if (IsLongType(type->ColumnType()) || type->ColumnType() == ctRelation) {
    // Long values are read from the base column a lone element shows.
    const TZelSimpleFactor* column = Long ? LoneColumn(expression) : nullptr;
    if (!column) return;
    TZelAccessor& base = *column->Accessor();
    if (type->ColumnType() == ctMemo) {
      AnsiString data;
      if (base.GetMemo(column->FieldNo(), data, -1) > 0) Result.SetMemo(field, data);
    } else if (type->ColumnType() == ctBlob) {
      AnsiString data;
      if (base.GetBlob(column->FieldNo(), data, -1) > 0) Result.SetBlob(field, data);
    } else if (type->ColumnType() == ctWideMemo) {
      String data;
      if (base.GetWideMemo(column->FieldNo(), data, -1) > 0) Result.SetWideMemo(field, data);
    }
    return;
  }
  TZelValueGuard value(type);
  expression->Calculate(value.Value);
  Result.SetValue(field, value.Value, type);
}

bool TZelQuery::AppendGroupRow(TZelAccessor& Result) {
  CheckResult(Result.Append());
  StoreElements(Result, false);
  TZelSearchCondition* having = SelectExpression()->HavingCondition();
  if (having && !having->Evaluate()) {
    Result.Cancel();
    return false;
  }
  if (FBudget) FBudget->CountRow();
  // A refused row is recorded as the last error; the grouping goes on.
  if (Result.Post() < 0) Result.Cancel();
  return true;
}

void TZelQuery::RestrictToTop(TZelAccessor& Result, int32_t Top) {
  // Every row after the first TOP in the result index goes; the rest keep
  // their order in it.
  std::vector<int32_t> surplus;
  int32_t seen = 0;
  for (int16_t r = Result.First(); r == 0; r = Result.Next())
    if (++seen > Top) surplus.push_back(Result.RecordNo());
  // Highest record numbers first: a delete moves the last record into the
  // gap, and the records still to go must keep their numbers.
  std::sort(surplus.begin(), surplus.end(), std::greater<>());
  for (int32_t recordNo : surplus) {
    CheckResult(Result.GotoRecord(recordNo));
    CheckResult(Result.DeleteRecord());
  }
}

int16_t TZelQuery::Group() {
  TZelServices* services = FCatalog->Services();
  TZelSqlSelectExpression& select = *SelectExpression();
  TZelRelation& intermediate = *FIntermediateResultSet;
  TZelRelation& result = *FResultSet;
  TZelAccessor& writer = *FResultAccessor;
  const TZelSqlSortSpecificationList& order = SqlQuery()->SortOrder();
  const int32_t top = select.TopCount();
  const bool grouped = select.GroupByExpressionCount() > 0;

  // The intermediate result's order is the group key.
  const TZelSortDef* keyDef = intermediate.GetNativeSortDef();
  if (grouped && (!keyDef || keyDef->LevelCount == 0)) return -60;
  if (result.ClearDat() < 0) return -60;
  if (FLiveResultIndexNo == kNaturalOrder) {
    TZelSortDef definition(result.GetName());
    if (order.Count() == 0) {
      if (result.GetColumnCount() > 0 && TZelRelation::CanIndexColumnType(result.GetColumnDef(1)->ColumnType()))
        AddResultLevel(result, definition, 1, false);
    } else {
      for (int i = 0; i < order.Count(); ++i) {
        int16_t no = 0;
        if (const int16_t found = ResultOrderColumn(result, i, no); found < 0) return found;
        if (!TZelRelation::CanIndexColumnType(result.GetColumnDef(no)->ColumnType()))
          return services->SetLastError(err::kWrongFieldType, {order.GetItem(i)->ColumnNameOrIdx()});
        AddResultLevel(result, definition, no, !order.GetItem(i)->Asc());
      }
    }
    if (definition.LevelCount > 0) {
      int16_t index = result.CreateIndex(definition, result.GetCapacity(), nullptr);
      if (index == -err::kIndexAlreadyOpen || index == -err::kIndexFileExists) index = 0;
      if (index < 0) return -60;
      FLiveResultIndexNo = index;
    }
  }
  if (FLiveResultIndexNo != kNaturalOrder) writer.SetAccess(TZelSortNo(FLiveResultIndexNo), false);
  else writer.SetAccess(TZelSortNo(100), false);

  // The aggregates of the select list and of HAVING.
  AggregateCollector collector;
  for (int i = 0; i < select.SelectElementCount(); ++i)
    select.GetSelectElement(i)->ScalarExpression()->TraverseDepthFirst(collector);
  if (select.HavingCondition()) select.HavingCondition()->TraverseDepthFirst(collector);
  const auto reset = [&collector] {
    for (TZelFunction* function : collector.Functions) function->ResetAggregations();
  };
  const auto accumulate = [&collector] {
    for (TZelFunction* function : collector.Functions) function->CalcAggregations();
  };
  // Without ORDER BY the groups come in key order, so TOP can stop early.
  const auto full = [&] { return top > 0 && order.Count() == 0 && result.GetRecordCount() >= top; };

  if (intermediate.BeginRead(true) < 0) return -31;
  int16_t answer = 0;
  auto reader = std::make_unique<TZelAccessor>(&intermediate, u"Grouping");
  // Reading the row's record is what positions the base relations; a
  // column that fails to calculate reads as null, but a base record that
  // cannot be read (the aggregates would read it) ends the grouping with
  // its read error.
  auto* rows = dynamic_cast<TZelResultSet*>(&intermediate);
  const auto read = [&reader, rows](int16_t Step) {
    if (Step == 0) {
      // The step has read the row already, unless that read failed: then
      // it is tried once more, and its base records say why.
      reader->ReadRecordImage();
      if (rows) CheckResult(rows->ReadBaseRecords());
    }
    return Step;
  };
  try {
    reset();
    int16_t step = read(reader->First());
    if (step != 0) {
      if (step != -err::kRecordNotFound) CheckResult(step);
      // Aggregates over nothing still give one row; groups of nothing none.
      if (!grouped) AppendGroupRow(writer);
    } else {
      GroupKey previous, current;
      const bool keyed = grouped && keyDef;
      if (keyed) intermediate.CalcIndexInfo(reader->RecordPtr(), *keyDef, 0, previous.Info());
      accumulate();
      bool stopped = false;
      while ((step = read(reader->Next())) == 0) {
        if (keyed) {
          // Only the definition's entry is key: clearing the whole 32 KB
          // buffer for every row cost more than the grouping itself.
          ClearIndexInfo(current.Info(), keyDef->Size());
          intermediate.CalcIndexInfo(reader->RecordPtr(), *keyDef, 0, current.Info());
          if (!intermediate.IsSameIndexKey(previous.Info(), current.Info(), *keyDef)) {
            // The group's last row positions the plain columns.
            CheckResult(read(reader->Prior()));
            AppendGroupRow(writer);
            if (full()) {
              stopped = true;
              break;
            }
            CheckResult(read(reader->Next()));
            reset();
            std::swap(previous, current);
          }
        }
        accumulate();
      }
      if (!stopped) {
        if (step != -err::kRecordNotFound) CheckResult(step);
        if (!full()) {
          CheckResult(read(reader->Last()));
          AppendGroupRow(writer);
        }
      }
    }
    if (top > 0 && order.Count() > 0 && result.GetRecordCount() > top) RestrictToTop(writer, top);
  } catch (const EZelEngine& e) {
    if (writer.EditState() != esBrowse) writer.Cancel();
    if (e.Code() != 9999) services->SetLastError(e);
    answer = -60;
  } catch (const std::exception& e) {
    if (writer.EditState() != esBrowse) writer.Cancel();
    services->SetLastError(err::kUnknownError, {os::Utf8ToString(e.what())});
    answer = -60;
  }
  reader.reset();
  result.Flush(false);
  intermediate.EndRead();
  return answer;
}

// ---- DISTINCT ---------------------------------------------------------------------------------

int16_t TZelQuery::Distinct() {
  TZelServices* services = FCatalog->Services();
  TZelRelation& intermediate = *FIntermediateResultSet;
  TZelRelation& result = *FResultSet;
  TZelAccessor& writer = *FResultAccessor;
  if (result.ClearDat() < 0) return -60;
  if (FLiveResultIndexNo == kNaturalOrder) {
    // A unique index over the ORDER BY items, then every other column a
    // key can hold, keeps one row of each value combination in order.
    auto definition = std::make_unique<TZelSortDef>(String());
    definition->IsUnique = true;
    const TZelSqlSortSpecificationList& order = SqlQuery()->SortOrder();
    for (int i = 0; i < order.Count(); ++i) {
      int16_t no = 0;
      if (const int16_t found = ResultOrderColumn(result, i, no); found < 0) return found;
      if (!TZelRelation::CanIndexColumnType(result.GetColumnDef(no)->ColumnType()))
        return services->SetLastError(err::kWrongFieldType, {order.GetItem(i)->ColumnNameOrIdx()});
      if (!InDefinition(*definition, no)) AddResultLevel(result, *definition, no, !order.GetItem(i)->Asc());
    }
    for (int16_t no = 1; no <= result.GetColumnCount() && definition->LevelCount < TZelSortDef::kMaxLevels; ++no) {
      if (InDefinition(*definition, no) || !TZelRelation::CanIndexColumnType(result.GetColumnDef(no)->ColumnType()))
        continue;
      AddResultLevel(result, *definition, no, false);
    }
    const int16_t index = result.CreateTempIndex(std::move(definition));
    if (index < 0) return index;
    FLiveResultIndexNo = index;
  }
  writer.SetAccess(TZelSortNo(FLiveResultIndexNo), false);

  TZelAccessor reader(&intermediate, u"IntermediateResult");
  auto* rows = dynamic_cast<TZelResultSet*>(&intermediate);
  // A HAVING of a DISTINCT selection (a subquery comparison rewritten into
  // it) keeps the rows it holds for.
  TZelSearchCondition* having = SelectExpression()->HavingCondition();
  // A duplicate is dropped, not reported.
  const TZelQuietDuplicates quiet(result);
  TZelIndexFile* unique = result.GetIndexFile(TZelIndexNo(FLiveResultIndexNo));
  RefusedKeys refused(result, unique ? unique->IndexDef() : nullptr);
  TZelSqlSelectExpression& select = *SelectExpression();
  const std::vector<ElementCopy> copies = ElementCopies(select, result);
  try {
    int16_t step = reader.First();
    for (; step == 0; step = reader.Next()) {
      // The row's base records are what the select list reads: positioning
      // them is enough without a HAVING, which may read the row itself. One
      // whose base record cannot be read ends the statement with the read
      // error.
      if (rows && !having) {
        CheckResult(rows->PositionOnRow(reader.RecordNo()));
      } else {
        reader.ReadRecordImage();
        if (rows) CheckResult(rows->ReadBaseRecords());
      }
      if (having && !having->Evaluate()) continue;
      CheckResult(writer.Append());
      for (const ElementCopy& element : copies)
        if (!element.Stored || !element.Stored->Copy(element.Base->RecordPtr(), writer.RecordPtr()))
          StoreElement(writer, select, element.Index, true);
      if (FBudget) FBudget->CountRow();
      if (refused.Holds(writer.RecordPtr())) {
        writer.Cancel();
        continue;
      }
      const int16_t posted = writer.Post();
      if (posted >= 0) continue;
      // A duplicate of a row written before: the refused record goes, so
      // nothing of it stays pending for the next row.
      writer.Cancel();
      if (posted != -err::kKeyViolation) return posted;
      refused.Add();
    }
    if (step != -err::kRecordNotFound) CheckResult(step);
    if (const int32_t top = SelectExpression()->TopCount(); top > 0 && result.GetRecordCount() > top)
      RestrictToTop(writer, top);
  } catch (const EZelEngine& e) {
    if (writer.EditState() != esBrowse) writer.Cancel();
    return e.Code() == 9999 ? int16_t(-9999) : services->SetLastError(e);
  } catch (const std::exception& e) {
    if (writer.EditState() != esBrowse) writer.Cancel();
    return services->SetLastError(err::kUnknownError, {os::Utf8ToString(e.what())});
  }
  result.Flush(false);
  return 0;
}

}  // namespace zel::sql
