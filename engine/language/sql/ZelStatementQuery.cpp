// The SELECT command: the relations a query reads, its result columns and
// result relation, the join plan, and the runs that fill the result.
//
// SQL text comes from users: a table the query names that is not open yet
// must be a plain name inside the database, as for the schema commands.
#include <algorithm>
#include <typeinfo>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

namespace zel::sql {

namespace {

// Result columns take at most this many characters of their name.
constexpr size_t kMaxColumnName = 40;
// The four data rights and 0x100.
constexpr uint16_t kResultRights = 271;

// A result column over a base column. One table read in a plain selection
// keeps the column's definition; otherwise a row may lack the record (an
// outer join), so the column is nullable, and a record id becomes an
// Integer.
std::unique_ptr<TZelColumnDef> DataColumn(TZelRelation& Base, TZelRltnIdx BaseRltnIdx, int16_t FieldNo,
                                          bool KeepDefinition) {
  const TZelColumnDef& source = *Base.GetColumnDef(FieldNo);
  std::unique_ptr<TZelColumnDef> def;
  if (KeepDefinition) {
    def = source.Clone();
    def->SetTableLevel(6);
  } else if (source.ColumnType() == ctRecordId) {
    def = TZelColumnDef::CreateColumnDef(source.Name, TZelDataType::GetDataType(ctInteger, true, 6), kColNullable);
    def->SetNullable(true, 6);
  } else {
    def = source.Clone();
    def->SetTableLevel(6);
    def->SetNullable(true, 6);
  }
  def->BaseRltnIdx = BaseRltnIdx;
  def->BaseFieldNo = FieldNo;
  return def;
}

// ---- join planning --------------------------------------------------------------------------

void ReadGroupsAlongIndex(TZelResultSet& Intermediate, TZelQueryExecutionPlan& Plan, TZelSearchCondition* Where) {
  // A grouping of one table that no condition gave an index of its own:
  // an index whose key is the group key (in its order, direction and
  // collation) hands over the rows grouped already, each group's rows in
  // record order as a plain reading finds them (the index breaks ties by
  // record number), so the intermediate result need not be sorted. An
  // uncorrelated IN every row must satisfy keeps the reading in record
  // order: it narrows that reading to the records it allows.
  auto* leaf = dynamic_cast<TZelQueryRelationNode*>(Plan.Tree());
  if (!leaf || !leaf->ReadsRecordOrder()) return;
  for (TZelSqlSubQueryComparison* comparison : RequiredSubQueryComparisons(Where))
    if (comparison->LeftColumnRltnIdx() > 0) return;
  TZelRelation& relation = *leaf->Accessor()->Relation();
  // Of two such indexes (one unique), the narrower key reads fewer pages.
  int best = -1;
  int32_t bestSize = 0;
  for (int no = relation.GetFirstIndexNo(); no <= relation.GetLastIndexNo(); ++no) {
    if (!relation.CheckIndexOpen(TZelIndexNo(no), false) ||
        !Intermediate.IndexGivesSortOrder(leaf->RltnIdx(), TZelIndexNo(no)))
      continue;
    const int32_t size = relation.GetIndexFile(TZelIndexNo(no))->IndexDef()->Size();
    if (best < 0 || size < bestSize) {
      best = no;
      bestSize = size;
    }
  }
  if (best >= 0) Plan.SetIndex(leaf->RltnIdx(), int16_t(best));
}

using TRltnOf = std::function<TZelRltnIdx(const TZelSqlTableReference&)>;

class JoinPlanner {
 public:
  JoinPlanner(TRltnOf ARltnOf, TVrcContext* AContext, TZelTableRatings& ARatings)
      : FRltnOf(std::move(ARltnOf)), FContext(AContext), FRatings(ARatings) {}

  void Relations(const TZelSqlTableReference& Reference, std::vector<TZelRltnIdx>& Out) const {
    if (!Reference.IsJoinedTable()) {
      Out.push_back(FRltnOf(Reference));
      return;
    }
    Relations(*Reference.TableReferenceLeft(), Out);
    Relations(*Reference.TableReferenceRight(), Out);
  }

  // The ON conditions, innermost first. An outer join's condition only
  // narrows the side that may go without a record: a row of the side it
  // keeps must come even when the condition is false for it.
  void RateJoins(TZelSqlTableReference& Reference) {
    if (!Reference.IsJoinedTable()) return;
    RateJoins(*Reference.TableReferenceLeft());
    RateJoins(*Reference.TableReferenceRight());
    TZelSearchCondition* condition = Reference.JoinCondition();
    if (!condition) return;
    std::vector<TZelRltnIdx> narrowed;
    const TZelJoinType type = Reference.JoinType();
    if (type != tjtRightOuterJoin && type != tjtFullOuterJoin) Relations(*Reference.TableReferenceRight(), narrowed);
    if (type != tjtLeftOuterJoin && type != tjtFullOuterJoin) Relations(*Reference.TableReferenceLeft(), narrowed);
    TZelTableRatings own;
    for (TZelRltnIdx r : narrowed) own.emplace_back().RltnIdx = r;
    TZelSqlCondition::CalculateFieldRatings(*condition, FContext, own, true);
    for (TZelTableRating& rated : own)
      if (TZelTableRating* row = RowOf(rated.RltnIdx))
        for (TZelFieldRating& field : rated.FieldRatings) row->FieldRatings.push_back(std::move(field));
  }

  int Weight(const TZelSqlTableReference& Reference) {
    std::vector<TZelRltnIdx> relations;
    Relations(Reference, relations);
    int weight = 0;
    for (TZelRltnIdx r : relations)
      if (const TZelTableRating* row = RowOf(r))
        for (const TZelFieldRating& field : row->FieldRatings) weight += field.Rating;
    return weight;
  }

  // The heavier side of a join is read first, unless that would turn a
  // left outer join around.
  void SwapSides(TZelSqlTableReference& Reference) {
    if (!Reference.IsJoinedTable()) return;
    SwapSides(*Reference.TableReferenceLeft());
    SwapSides(*Reference.TableReferenceRight());
    const int left = Weight(*Reference.TableReferenceLeft());
    const int right = Weight(*Reference.TableReferenceRight());
    const TZelJoinType type = Reference.JoinType();
    if ((left < right && type != tjtLeftOuterJoin) || (left == right && type == tjtRightOuterJoin)) Reference.Swap();
  }

  void Build(TZelQueryExecutionPlan& Plan, const TZelSqlTableReference& Reference) {
    if (!Reference.IsJoinedTable()) {
      Plan.AddRelation(FRltnOf(Reference));
      return;
    }
    Build(Plan, *Reference.TableReferenceLeft());
    Build(Plan, *Reference.TableReferenceRight());
    const TZelJoinType type = Reference.JoinType() == tjtNone ? tjtInnerJoin : Reference.JoinType();
    Plan.AddOperator(type, Reference.JoinCondition());
  }

 private:
  TZelTableRating* RowOf(TZelRltnIdx RltnIdx) {
    for (TZelTableRating& row : FRatings)
      if (row.RltnIdx == RltnIdx) return &row;
    return nullptr;
  }

  TRltnOf FRltnOf;
  TVrcContext* FContext;
  TZelTableRatings& FRatings;
};

}  // namespace

String UniqueColumnName(const String& Wanted, const TZelColumnDefs& Defs) {
  const auto taken = [&Defs](const String& Name) {
    for (int i = 0; i < Defs.Count(); ++i)
      if (CompareTextCollated(Defs.GetColumnDef(i)->Name, Name) == 0) return true;
    return false;
  };
  const String base = Wanted.substr(0, kMaxColumnName);
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    const String suffix = u"_" + os::IntToStr(n);
    const String name = Wanted.substr(0, kMaxColumnName - suffix.size()) + suffix;
    if (!taken(name)) return name;
  }
}

// ---- life ---------------------------------------------------------------------------------------

TZelQuery::TZelQuery(TZelCatalog* ACatalog, std::shared_ptr<TZelSqlCommand> ASqlCommand,
                     std::shared_ptr<const TZelSqlTableExpression> Pristine)
    : TZelDmlCommand(ACatalog, std::move(ASqlCommand)) {
  if (TZelSqlQuery* query = SqlQuery()) {
    if (Pristine && query->TableExpression())
      FPristine = std::move(Pristine);
    else if (query->TableExpression())
      FPristine = query->TableExpression()->Clone();
    // The tree asks for a new result when an outer row it reads changed.
    query->SetOnRecalc([this](TZelSqlQuery&) {
      if (const int32_t run = Execute(); run < 0) {
        // The run's own reason (a record it could not read) stays the
        // statement's error.
        if (FCatalog->Services()->LastErrorCode() > 0) CheckResult(run);
        throw Exception(u"Error in statement recalculation");
      }
    });
  }
}

TZelQuery::~TZelQuery() {
  Unprepare();
  if (TZelSqlQuery* query = SqlQuery()) query->SetOnRecalc(nullptr);
}

TZelSqlQuery* TZelQuery::SqlQuery() const {
  // The class is final: its exact type decides (asked at every run, a
  // correlated subquery's at every outer row).
  TZelSqlCommand* command = FSqlCommand.get();
  return command && typeid(*command) == typeid(TZelSqlQuery) ? static_cast<TZelSqlQuery*>(command) : nullptr;
}

// ---- classification ---------------------------------------------------------------------------------

bool TZelQuery::IsUnion() const {
  const TZelSqlTableExpression* e = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  return e && e->TableExpression() && e->IsUnion();
}

bool TZelQuery::IsExcept() const {
  const TZelSqlTableExpression* e = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  return e && e->TableExpression() && !e->IsUnion();
}

bool TZelQuery::IsIntersect() const {
  const TZelSqlTableExpression* e = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  return e && !e->TableExpression() && e->TableTerm() && e->TableTerm()->TableTerm();
}

bool TZelQuery::IsSelect() const { return SelectExpression() != nullptr; }

bool TZelQuery::IsTableReference() const {
  const TZelSqlTableSimplePrimitive* primitive = SimplePrimitive();
  return primitive && !primitive->TableName().empty();
}

TZelSqlSelectExpression* TZelQuery::SelectExpression() const {
  const TZelSqlQuery* query = SqlQuery();
  const TZelSqlTableExpression* e = query ? query->TableExpression() : nullptr;
  if (!e || !e->TableTerm()) return nullptr;
  // The class is final: its exact type decides (asked at every run).
  TZelSqlTablePrimitive* primitive = e->TableTerm()->TablePrimitive();
  return primitive && typeid(*primitive) == typeid(TZelSqlSelectExpression)
             ? static_cast<TZelSqlSelectExpression*>(primitive)
             : nullptr;
}

TZelSqlTableSimplePrimitive* TZelQuery::SimplePrimitive() const {
  const TZelSqlTableExpression* e = SqlQuery() ? SqlQuery()->TableExpression() : nullptr;
  if (!e || !e->TableTerm()) return nullptr;
  return dynamic_cast<TZelSqlTableSimplePrimitive*>(e->TableTerm()->TablePrimitive());
}

bool TZelQuery::RunsInsideOuterCommand() const {
  if (FCorrelated) return *FCorrelated;
  return SqlQuery() && SqlQuery()->IsCorrelated();
}

String TZelQuery::GetResultName() const { return FResultSet ? FResultSet->StdName() : String(); }

TZelAccessorSet* TZelQuery::GetAccessors() {
  if (TZelAccessorSet* set = TZelDmlCommand::GetAccessors()) return set;
  auto* resultSet = dynamic_cast<TZelResultSet*>(FResultSet);
  return resultSet ? resultSet->AccessorSet() : nullptr;
}

// ---- preparation ---------------------------------------------------------------------------------

int16_t TZelQuery::SplitCommands() {
  TZelServices* services = FCatalog->Services();
  if (!SqlQuery() || !SqlQuery()->TableExpression()) return services->SetLastError(err::kUnknownError, {u"query"});
  if (const TZelSqlSelectExpression* select = SelectExpression(); select && select->IsRastered())
    return services->SetLastError(err::kNotSupported, {u"GROUP BY ... RASTER"});
  if (IsUnion() || IsExcept() || IsIntersect()) return SplitSetOperation();
  return SplitSubQueries();
}

void TZelQuery::AddSubQueryCommand(std::shared_ptr<TZelSqlQuery> Sub) {
  AddSubQuery(kSplitPlaceholder, std::move(Sub), SqlQuery());
  if (auto* command = dynamic_cast<TZelQuery*>(FSubCommands->GetCommand(FSubCommands->GetCommandCount() - 1))) {
    command->SetDbEnvironment(FDbEnvironment);
    command->SetBudget(FBudget);
  }
}

std::vector<TZelSqlSubQueryComparison*> TZelQuery::SubQueryComparisons() const {
  const TZelSqlSelectExpression* select = SelectExpression();
  if (!select) return {};
  std::vector<TZelSqlSubQueryComparison*> found = zel::sql::SubQueryComparisons(select->SearchCondition());
  for (TZelSqlSubQueryComparison* comparison : zel::sql::SubQueryComparisons(select->HavingCondition()))
    found.push_back(comparison);
  return found;
}

int16_t TZelQuery::SplitSubQueries() {
  TZelSqlQuery* query = SqlQuery();
  // The text's tree afresh, and a copy of each subquery of its own: the
  // comparisons of a preparation rewrite their subqueries, which the tree
  // as written must not see.
  // The first preparation finds the tree as parsed still in place: it is
  // the copy it would make.
  if (FPristine && !FTreeAsParsed) query->SetTableExpression(FPristine->Clone());
  FTreeAsParsed = false;
  FFreshTree = true;
  for (TZelSqlSubQueryComparison* comparison : SubQueryComparisons()) {
    if (!comparison->SubQuery()) continue;
    std::shared_ptr<TZelSqlQuery> copy = comparison->SubQuery()->CreateCopy();
    comparison->SetSubQuery(copy);
    AddSubQueryCommand(std::move(copy));
  }
  return FSubCommands ? FSubCommands->SplitCommands() : int16_t(0);
}

bool TZelQuery::CheckForOuterReference(const String& ColumnName, TZelSqlVariable*& Variable) {
  TZelSqlQuery* query = SqlQuery();
  TZelSqlCommand* parent = query ? query->ParentCommand() : nullptr;
  return parent && parent->CheckForOuterReference(query, ColumnName, Variable);
}

TZelRltnIdx TZelQuery::OpenAlias(const String& TableName) {
  TZelServices* services = FCatalog->Services();
  TZelRltnIdx base = FCatalog->FindRltnIdx(TableName);
  if (base <= 0) {
    if (!IsPlainTableName(TableName)) return services->SetLastError(err::kInvalidTableOrIndexName, {TableName});
    uint16_t rights = TZelCatalog::kRightsAll;
    if (FCatalog->DeepFlush()) rights |= TZelCatalog::kRightDeepFlush;
    if (FCatalog->Exclusive()) rights |= TZelCatalog::kRightExclusive;
    base = FCatalog->TryOpenTable(TablePathInDatabase(*FCatalog, TableName), String(), rights, true, false);
    if (base <= 0) return base < 0 ? base : services->SetLastError(err::kTableNotFound, {TableName});
  }
  TZelRelation* relation = FCatalog->GetRelation(base);
  const TZelRltnIdx alias =
      FCatalog->OpenVirtualRelation(FCatalog->CalcTemporaryTableName(u"AliasFor" + relation->StdName()), relation);
  if (alias <= 0) return alias < 0 ? alias : services->SetLastError(err::kTooManyTables, {});
  FCatalog->GetRelation(alias)->Temporary = true;
  IncludeRltnIdx(FUsedRelations, alias);
  return alias;
}

int16_t TZelQuery::SetupContext() {
  TZelSqlQuery* query = SqlQuery();
  FReferences.clear();
  FElementTexts.clear();
  const bool setOperation = IsUnion() || IsExcept() || IsIntersect();
  // The relations an outer join may leave without a record in a row.
  TZelRltnIdxSet optional;
  // A new preparation starts from the text's tree: the internal names of
  // an earlier one must not stand in it. A set operation was split from it
  // just before.
  if (FPristine && !setOperation && !FFreshTree && !FTreeAsParsed) query->SetTableExpression(FPristine->Clone());
  FFreshTree = false;
  FTreeAsParsed = false;
  if (setOperation) {
    const TZelRltnIdx left = SideRltnIdx(SetOperationSide(true));
    if (left <= 0) return left < 0 ? int16_t(left) : FCatalog->Services()->SetLastError(err::kTableNotFound, {u""});
    const TZelRltnIdx right = SideRltnIdx(SetOperationSide(false));
    if (right <= 0) return right < 0 ? int16_t(right) : FCatalog->Services()->SetLastError(err::kTableNotFound, {u""});
    FLeftRltnIdx = left;
    FRightRltnIdx = right;
  } else if (TZelSqlSelectExpression* select = SelectExpression()) {
    for (int i = 0; i < select->SelectElementCount(); ++i) {
      TZelExpression* expression = select->GetSelectElement(i)->ScalarExpression();
      FElementTexts.push_back(expression ? expression->SqlText() : String());
    }
    std::vector<TZelSqlTableReference*> plain;
    std::function<void(TZelSqlTableReference&)> walk = [&](TZelSqlTableReference& Reference) {
      if (!Reference.IsJoinedTable()) return plain.push_back(&Reference);
      walk(*Reference.TableReferenceLeft());
      walk(*Reference.TableReferenceRight());
    };
    for (int i = 0; i < select->TableReferences().Count(); ++i) walk(*select->TableReferences().GetItem(i));
    for (TZelSqlTableReference* reference : plain) {
      const TZelRltnIdx r = OpenAlias(reference->TableName());
      if (r < 0) return int16_t(r);
      reference->SetInternalName(FCatalog->GetRelation(r)->StdName());
      const String alias = reference->TableAlias().empty() ? reference->TableName() : reference->TableAlias();
      FReferences.push_back({reference, reference->TableName(), alias, r});
    }
    // A left join may find no row of its right side, a right join none of
    // its left, a full join none of either; whatever a side holds, nested
    // joins included, goes without a record with it.
    std::function<void(TZelSqlTableReference&, bool)> sides = [&](TZelSqlTableReference& Reference, bool Optional) {
      if (!Reference.IsJoinedTable()) {
        for (const TOpenedReference& opened : FReferences)
          if (Optional && opened.Reference == &Reference) IncludeRltnIdx(optional, opened.RltnIdx);
        return;
      }
      const TZelJoinType type = Reference.JoinType();
      sides(*Reference.TableReferenceLeft(), Optional || type == tjtRightOuterJoin || type == tjtFullOuterJoin);
      sides(*Reference.TableReferenceRight(), Optional || type == tjtLeftOuterJoin || type == tjtFullOuterJoin);
    };
    for (int i = 0; i < select->TableReferences().Count(); ++i) sides(*select->TableReferences().GetItem(i), false);
    // One alias may be another reference's table name (FROM b a, c b):
    // every alias first becomes a name no text can hold, then its internal
    // name.
    const auto placeholder = [](size_t K) { return String(u"\x02") + os::IntToStr(int(K)); };
    for (size_t k = 0; k < FReferences.size(); ++k) select->ReplaceAlias(FReferences[k].Alias, placeholder(k));
    for (size_t k = 0; k < FReferences.size(); ++k)
      select->ReplaceAlias(placeholder(k), FCatalog->GetRelation(FReferences[k].RltnIdx)->StdName());
  } else if (TZelSqlTableSimplePrimitive* primitive = SimplePrimitive(); primitive && !primitive->TableName().empty()) {
    const TZelRltnIdx r = OpenAlias(primitive->TableName());
    if (r < 0) return int16_t(r);
    primitive->SetInternalName(FCatalog->GetRelation(r)->StdName());
    FReferences.push_back({nullptr, primitive->TableName(), primitive->AliasName(), r});
  }
  CreateContext();
  GetContext()->SetOptionalRelations(optional);
  // In increasing relation index: the first becomes primary, and an
  // unqualified column name is looked up in this order.
  TZelAccessorSet* set = TZelDmlCommand::GetAccessors();
  for (int r = NextRltnIdxInSet(FUsedRelations, 0); r > 0 && r <= TZelCatalog::kMaxRltnIdx;
       r = NextRltnIdxInSet(FUsedRelations, r))
    set->AddAccessor(std::make_unique<TZelAccessor>(FCatalog->GetRelation(TZelRltnIdx(r)), u"Statement_Context"));
  return ExpandSelectList();
}

TZelRltnIdx TZelQuery::RltnIdxOfName(const String& Name) const {
  for (const TOpenedReference& reference : FReferences)
    if (CompareTextCollated(reference.Alias, Name) == 0) return reference.RltnIdx;
  for (const TOpenedReference& reference : FReferences)
    if (CompareTextCollated(reference.TableName, Name) == 0 ||
        CompareTextCollated(FCatalog->GetRelation(reference.RltnIdx)->StdName(), Name) == 0)
      return reference.RltnIdx;
  return 0;
}

int16_t TZelQuery::ExpandSelectList() {
  TZelSqlSelectExpression* select = SelectExpression();
  if (!select) return 0;
  // A list without an asterisk stays as it is: taking every element out
  // and putting it back cost a query more than the rest of its set-up.
  bool asterisk = false;
  for (int i = 0; i < select->SelectElementCount() && !asterisk; ++i)
    asterisk = !select->GetSelectElement(i)->ScalarExpression();
  if (!asterisk) return 0;
  struct Element {
    std::unique_ptr<TZelSqlSelectElement> Item;
    String Label;
    String Text;
  };
  std::vector<Element> elements;
  for (size_t i = 0; select->SelectElementCount() > 0; ++i) {
    String label = select->GetLabel(0);
    elements.push_back({select->RemoveSelectElement(0), std::move(label), FElementTexts.at(i)});
  }
  FElementTexts.clear();
  TZelAccessorSet* set = TZelDmlCommand::GetAccessors();
  for (Element& element : elements) {
    if (element.Item->ScalarExpression()) {
      select->AddSelectElement(std::move(element.Item));
      select->AddLabelForSelectElement(select->SelectElementCount() - 1, element.Label);
      FElementTexts.push_back(element.Text);
      continue;
    }
    std::vector<TZelRltnIdx> relations;
    if (element.Item->IsQualifiedAsterisk()) {
      const TZelRltnIdx r = RltnIdxOfName(element.Item->TableName());
      if (r <= 0) return FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {element.Item->TableName()});
      relations.push_back(r);
    } else {
      for (int32_t i = 0; i < set->AccessorCount(); ++i) relations.push_back(set->GetAccessorAt(i)->RltnIdx());
    }
    for (TZelRltnIdx r : relations) {
      TZelRelation* relation = FCatalog->GetRelation(r);
      for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) {
        const String& name = relation->GetColumnDef(c)->Name;
        auto expression = TZelExpression::CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateBoundColumn(name, r, c)));
        select->AddSelectElement(std::make_unique<TZelSqlSelectElement>(String(), std::move(expression)));
        FElementTexts.push_back(name);
      }
    }
  }
  return 0;
}

int16_t TZelQuery::PrepareExecution(TZelSqlVariableList* Parameters) {
  FCorrelated.reset();
  int16_t result;
  try {
    if (IsUnion() || IsExcept() || IsIntersect()) {
      result = PrepareSetOperation();
    } else if (IsSelect()) {
      result = PrepareSelection(Parameters);
    } else if (IsTableReference()) {
      result = PrepareTableResult(Parameters);
    } else {
      const TZelSqlTableSimplePrimitive* primitive = SimplePrimitive();
      if (primitive && primitive->TableExpression())
        return FCatalog->Services()->SetLastError(err::kNotSupported, {u"Stand-alone table expression"});
      return FCatalog->Services()->SetLastError(err::kUnknownError, {SqlQuery()->GetSqlText()});
    }
  } catch (const EZelEngine& e) {
    result = FCatalog->Services()->SetLastError(e);
  }
  return result;
}

String TZelQuery::SortOrderText() const {
  String text;
  const TZelSqlSortSpecificationList& order = SqlQuery()->SortOrder();
  for (int i = 0; i < order.Count(); ++i) {
    String item = order.GetItem(i)->ColumnNameOrIdx();
    // A qualified item names the table as the query wrote it; the result
    // knows the alias relation.
    if (const size_t dot = item.find(u'.'); dot != String::npos)
      if (const TZelRltnIdx r = RltnIdxOfName(item.substr(0, dot)); r > 0)
        item = FCatalog->GetRelation(r)->StdName() + item.substr(dot);
    text += String(i == 0 ? u"" : u", ") + (order.GetItem(i)->Asc() ? u"" : u"-") + u"${" + item + u"}";
  }
  return text;
}

// The column a MAX, MIN, FIRST, LAST or PICK of a lone column shows; none
// for other elements.
static const TZelSimpleFactor* PickedColumn(const TZelExpression* Expression) {
  const auto* factor = dynamic_cast<const TZelSimpleFactor*>(Expression ? Expression->LoneFactor() : nullptr);
  const auto* function = factor && factor->IsFunction() ? dynamic_cast<TSqlStdFunction*>(factor->SqlFunction()) : nullptr;
  if (!function || function->ArgumentCount() < 1 || !TSqlStdFunction::IsArgumentValueId(function->SqlFunction()))
    return nullptr;
  return LoneColumn(function->GetArgument(0));
}

std::unique_ptr<TZelColumnDef> TZelQuery::ResultColumn(int Element, bool DataMode, bool KeepDefinition,
                                                       std::unique_ptr<TZelColumnOrigin>* Origin) {
  TZelSqlSelectExpression& select = *SelectExpression();
  TZelExpression* expression = select.GetSelectElement(Element)->ScalarExpression();
  const String& label = select.GetLabel(Element);
  std::unique_ptr<TZelColumnDef> def;
  // A select element that shows one column unchanged is a data column.
  if (const TZelSimpleFactor* column = LoneColumn(expression)) {
    TZelAccessor* accessor = column->Accessor();
    def = DataColumn(*accessor->Relation(), accessor->RltnIdx(), column->FieldNo(), KeepDefinition);
    if (!label.empty()) def->Name = label;
    *Origin = std::make_unique<TZelColumnOrigin>(qckData);
    return def;
  }
  if (const TZelSimpleFactor* column = DataMode ? PickedColumn(expression) : nullptr) {
    // The value is one of the column's own: its definition fits it.
    const TZelColumnDef& source = *column->Accessor()->Relation()->GetColumnDef(column->FieldNo());
    if (source.ColumnType() == ctRecordId) {
      def = TZelColumnDef::CreateColumnDef(String(), TZelDataType::GetDataType(ctInteger, true, 6), source.Options);
    } else {
      def = source.Clone();
      def->SetTableLevel(6);
    }
    def->SetNullable(true, 6);
  } else {
    const TZelDataType* type = expression->DataType();
    def = type ? TZelColumnDef::CreateColumnDef(String(), type, type->Nullable() ? 33u : 1u) : nullptr;
    if (!def) throw ESqlCommand(err::kUnknownColumnType, {os::FormatArg(expression->SqlText())});
    def->SetTableLevel(6);
  }
  def->Name = label.empty() ? FElementTexts.at(size_t(Element)) : label;
  if (DataMode) {
    *Origin = std::make_unique<TZelColumnOrigin>(qckData);
  } else {
    // The calculation reads the tree prepared in the query's context; its
    // text is only what it shows.
    *Origin = std::make_unique<TZelColumnOrigin>(
        qckCalculated,
        std::make_unique<TZelSqlCalculation>(expression->Clone(), expression->SqlText(), GetContext(), FDbEnvironment));
  }
  return def;
}

int16_t TZelQuery::PrepareSelection(TZelSqlVariableList* Parameters) {
  TZelSqlSelectExpression& select = *SelectExpression();
  const bool grouping = select.IsAggregated() || select.IsDistinct();
  FQueryType = grouping ? tqtGrouping : tqtSimple;
  FGroupKey.clear();
  if (grouping)
    if (const int16_t keyed = GroupKeyText(FGroupKey); keyed < 0) return keyed;
  const bool oneTable = FReferences.size() == 1;
  auto defs = std::make_unique<TZelColumnDefs>();
  std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
  for (int i = 0; i < select.SelectElementCount(); ++i) {
    // The intermediate result of a grouping holds the plain elements; the
    // aggregates are computed while grouping.
    if (grouping && select.GetSelectElement(i)->ScalarExpression()->IsAggregated()) continue;
    std::unique_ptr<TZelColumnOrigin> origin;
    std::unique_ptr<TZelColumnDef> def = ResultColumn(i, false, oneTable && !grouping, &origin);
    def->Name = UniqueColumnName(def->Name, *defs);
    defs->Add(std::move(def));
    origins.push_back(std::move(origin));
  }

  auto resultSet = std::make_unique<TZelResultSet>(FCatalog, FCatalog->CalcTemporaryTableName(u"SimpleResultSet"));
  resultSet->SetRights(kResultRights);
  resultSet->SetSchema(std::move(defs), std::move(origins));
  resultSet->SetVariables(Parameters ? TZelSqlVariableList::CreateCopy(*Parameters)
                                     : std::make_unique<TZelSqlVariableList>());
  resultSet->SetAccessors(ShareAccessors());
  if (!grouping) resultSet->SetTopCount(select.TopCount());
  if (const String order = grouping ? FGroupKey : SortOrderText(); !order.empty())
    if (const int16_t sorted = resultSet->SetSortOrder(order); sorted < 0) {
      // The context reads the accessors the result set owns.
      FreeContext();
      return sorted;
    }
  if (const int16_t registered = RegisterResultSet(std::move(resultSet)); registered < 0 || !grouping)
    return registered;
  return PrepareGroupResult();
}

bool TZelQuery::ReadsTablePlainly(TZelRltnIdx& Table, std::vector<int16_t>& Columns) const {
  const TZelSqlSelectExpression* select = SelectExpression();
  auto* rows = dynamic_cast<TZelResultSet*>(FResultSet);
  if (FQueryType != tqtSimple || !select || !rows || select->SearchCondition() || select->HavingCondition() ||
      select->TopCount() != 0 || SqlQuery()->SortOrder().Count() > 0 || FReferences.size() != 1 ||
      !FReferences.front().Reference || GetSubCommandCount() > 0)
    return false;
  const TZelRltnIdx table = FReferences.front().RltnIdx;
  TZelRelation* base = FCatalog->GetRelation(table);
  if (!base) return false;
  std::vector<int16_t> columns;
  for (int16_t c = 1; c <= rows->GetColumnCount(); ++c) {
    const TZelColumnOrigin* origin = rows->GetColumnOrigin(c);
    const TZelColumnDef& def = *rows->GetColumnDef(c);
    if (!origin || origin->Kind != qckData || def.BaseRltnIdx != table || def.BaseFieldNo < 1 ||
        def.BaseFieldNo > base->GetColumnCount())
      return false;
    // A link's value is a text the result reads its own way.
    const TZelColumnDef& stored = *base->GetColumnDef(def.BaseFieldNo);
    if (stored.DataType != def.DataType || stored.Size != def.Size || stored.ColumnType() == ctLink ||
        stored.ColumnType() == ctRelation)
      return false;
    columns.push_back(def.BaseFieldNo);
  }
  Table = table;
  Columns = std::move(columns);
  return true;
}

int16_t TZelQuery::RegisterResultSet(std::unique_ptr<TZelResultSet> ResultSet) {
  TZelResultSet* raw = ResultSet.get();
  raw->Temporary = true;
  if (const int16_t opened = raw->Open(false); opened < 0) {
    FreeContext();
    return opened;
  }
  const TZelRltnIdx index = FCatalog->AddRelation(std::move(ResultSet));
  if (index <= 0) {
    // Gone with the result set: the accessors the context read.
    FreeContext();
    return index < 0 ? int16_t(index) : FCatalog->Services()->SetLastError(err::kTooManyTables, {});
  }
  FResultSet = raw;
  FResultRltnIdx = index;
  SqlQuery()->SetResultSet(raw);
  FResultAccessor = std::make_unique<TZelAccessor>(raw, u"Statement_ResultSetHolder");
  return 0;
}

int16_t TZelQuery::OrderByDefinition(TZelRelation& Relation, TZelSortDef& Definition) const {
  const TZelSqlSortSpecificationList& order = SqlQuery()->SortOrder();
  const TZelSqlTableSimplePrimitive* primitive = SimplePrimitive();
  for (int i = 0; i < order.Count(); ++i) {
    const String& item = order.GetItem(i)->ColumnNameOrIdx();
    String column = item;
    if (const size_t dot = item.find(u'.'); dot != String::npos) {
      const String table = item.substr(0, dot);
      const bool named = CompareTextCollated(table, Relation.StdName()) == 0 ||
                         (primitive && (CompareTextCollated(table, primitive->TableName()) == 0 ||
                                        CompareTextCollated(table, primitive->AliasName()) == 0));
      if (!named) return FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {item});
      column = item.substr(dot + 1);
    }
    int16_t no = Relation.FindColumn(column, false);
    if (int64_t number = 0; no <= 0 && os::TryStrToInt(column, number) && number >= 1 &&
                            number <= Relation.GetColumnCount())
      no = int16_t(number);
    if (no <= 0) return FCatalog->Services()->SetLastError(err::kUnknownIdentifier, {item});
    const TZelColumnDef& def = *Relation.GetColumnDef(no);
    Definition.AddLevel(no, uint8_t(def.ColumnType()), def.Size, !order.GetItem(i)->Asc());
    if (Relation.GetLevel() > 5 && (def.ColumnType() == ctString || def.ColumnType() == ctWideString))
      Definition.IsVarSize = true;
  }
  Definition.SetSize(CalcIndexInfoSize(Definition, Relation.GetLevel()));
  return 0;
}

int16_t TZelQuery::PrepareTableResult(TZelSqlVariableList* Parameters) {
  TZelServices* services = FCatalog->Services();
  const String name = SimplePrimitive()->TableName();
  const TZelRltnIdx table = FCatalog->FindRltnIdx(name);
  if (table <= 0 || FReferences.empty()) return services->SetLastError(err::kTableNotFound, {name});
  const TZelRltnIdx alias = FReferences.front().RltnIdx;
  TZelRelation& source = *FCatalog->GetRelation(alias);
  FQueryType = tqtDirect;

  if (FRequestedCursorType == tctStatic || FRequestedCursorType == tctKeySet) {
    // The rows are fixed when the query runs.
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (int16_t c = 1; c <= source.GetColumnCount(); ++c) {
      defs->Add(DataColumn(source, alias, c, true));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    auto resultSet = std::make_unique<TZelResultSet>(FCatalog, FCatalog->CalcTemporaryTableName(u"KeySetResult"));
    resultSet->SetRights(kResultRights);
    resultSet->SetSchema(std::move(defs), std::move(origins));
    resultSet->SetVariables(Parameters ? TZelSqlVariableList::CreateCopy(*Parameters)
                                       : std::make_unique<TZelSqlVariableList>());
    TZelAccessorSet* set = TZelDmlCommand::GetAccessors();
    resultSet->SetAccessors(ShareAccessors());
    auto plan = std::make_unique<TZelQueryExecutionPlan>(FCatalog);
    plan->Budget = FBudget;
    plan->InitFromRelation(set, alias);
    resultSet->SetQueryExecutionPlan(std::move(plan));
    if (const String order = SortOrderText(); !order.empty())
      if (const int16_t sorted = resultSet->SetSortOrder(order); sorted < 0) {
        FreeContext();
        return sorted;
      }
    const int16_t registered = RegisterResultSet(std::move(resultSet));
    FIsLive = false;
    return registered;
  }

  // Live: an alias relation over the table shows its rows as they are.
  const TZelRltnIdx result =
      FCatalog->OpenVirtualRelation(FCatalog->CalcTemporaryTableName(u"TableResultSet"), FCatalog->GetRelation(table));
  if (result <= 0) return result < 0 ? int16_t(result) : services->SetLastError(err::kTooManyTables, {});
  TZelRelation* relation = FCatalog->GetRelation(result);
  relation->Temporary = true;
  FLiveResultIndexNo = kNaturalOrder;
  if (SqlQuery()->SortOrder().Count() > 0) {
    TZelSortDef definition{String()};
    if (const int16_t defined = OrderByDefinition(*relation, definition); defined < 0) {
      FCatalog->TryCloseRelation(result, false, true);
      return defined;
    }
    bool reverse = false;
    const TZelSortNo index = relation->FindIndex(definition, TZelIndexFindOptions{tifoCreate, tifoNoReverse}, reverse);
    FLiveResultIndexNo = index >= 0 && index < 100 ? int16_t(index) : kNaturalOrder;
  }
  FResultSet = relation;
  FResultRltnIdx = result;
  FIsLive = !relation->GetReadOnly();
  SqlQuery()->SetResultSet(relation);
  FResultAccessor = std::make_unique<TZelAccessor>(relation, u"Statement_ResultSetHolder");
  return 0;
}

int16_t TZelQuery::InitExecution() {
  FCorrelated.reset();
  FLinksChecked = false;
  FRequiredOf = nullptr;
  const int16_t result = TZelDmlCommand::InitExecution();
  if (result < 0) return result;
  FCorrelated = SqlQuery() && SqlQuery()->IsCorrelated();
  if (FQueryType != tqtSimple && FQueryType != tqtGrouping) return result;
  try {
    PlanJoins();
  } catch (const EZelEngine& e) {
    FCatalog->Services()->SetLastError(e);
    return -64;
  } catch (const std::exception& e) {
    // The plan's own failures ("Could not open indexes.") are plain
    // exceptions.
    FCatalog->Services()->SetLastError(err::kUnknownError, {os::Utf8ToString(e.what())});
    return -102;
  }
  if (FQueryType == tqtSimple) FIsLive = static_cast<TZelResultSet*>(FResultSet)->IsLive();
  return 0;
}

namespace {

// The rows of a selection read through index ranges need not be checked
// again on a comparison a range decides. Two kinds of leaf:
// - a range between two bounds, or bounded on one side of a whole-number
//   column (DecidedInsideRange tells which indexes and comparisons): a row
//   whose key lies strictly between the range's keys meets the comparisons
//   the range was made of; a row on a bound's key is checked on the whole
//   condition, but for a whole-number column (equal keys, equal values)
//   whose bound on that key is inclusive or a strict one keyed as its
//   neighbour inside the range (TZelQueryRelationNode::OnRangeBound);
// - one equality of an integer column, first level of an ascending index,
//   with a constant, a column of an outer query (a correlated subquery's
//   point range, set again at each of its readings) or a column of another
//   relation (read before this one, or it would give no bound), an integer
//   no wider than the column,
//   on a table whose keys tell a null from a value (level 4 and above), and
//   no other comparison of the column: the range holds the rows of that
//   value alone, and the equality is left out. This is the inner side of a
//   join on an index, whose rows then need not be read to be accepted.
// At each reading of a leaf its range must have been set with every bound's
// value there (a null compares unknown, which no range tells; a bound the
// column cannot hold reads every row). Any other case checks the whole
// condition as before.
struct RangesDecide {
  TZelSearchCondition* Whole = nullptr;
  std::vector<TZelBooleanFactor*> Checked;
  // The leaves whose ranges hold the comparisons left out, and of those the
  // ones whose rows on a bound's key may need them all the same, each with
  // whether its column is a whole number.
  std::vector<TZelQueryRelationNode*> Leaves;
  std::vector<std::pair<TZelQueryRelationNode*, bool>> Between;

  // As the AND chain decides: only a false factor ends it (its relations
  // decided), an unknown one goes on to the next, which may still raise.
  bool Accepts(TZelRltnIdxSet& Decided) {
    for (TZelQueryRelationNode* leaf : Leaves)
      if (!leaf->BoundsApplied()) return Whole->Evaluate(Decided);
    for (const auto& [leaf, wholeNumber] : Between)
      if (leaf->OnRangeBound(wholeNumber)) return Whole->Evaluate(Decided);
    bool allTrue = true;
    for (TZelBooleanFactor* factor : Checked) {
      TZelRltnIdxSet decided{};
      TZelTruthValue value = tvUnknown;
      factor->DoEvaluate(decided, value);
      if (value == tvFalse) {
        Decided = decided;
        return false;
      }
      if (value != tvTrue) allTrue = false;
      UnionRltnIdxSet(Decided, decided);
    }
    return allTrue;
  }
};

// Whether a value of this type always fits a column of that code.
bool FitsIntegerColumn(const TZelDataType* Type, int16_t ColumnCode) {
  if (!Type || !IsIntegerType(Type)) return false;
  const int16_t code = Type->ColumnType();
  if (code == ctSmallInt || code == ctByte || code == ctInteger) return true;
  return code == ctBigInt && ColumnCode == ctBigInt;
}

// An outer query's column, alone: a correlated subquery reads it as one
// value for the whole of a reading (its ranges are set from that value
// when the reading starts), as it would a parameter.
bool IsLoneOuterReference(const TZelExpression* Operand) {
  const TZelFactor* factor = Operand ? Operand->LoneFactor() : nullptr;
  return factor && factor->IsOuterReference() && factor->Sign() != sfsMinus;
}

// A leaf read through a range of its index.
struct RangedLeaf {
  TZelQueryRelationNode* Leaf;
  TZelRelation* Relation;
  int IndexNo;
};

// The equality of Factors the leaf's point range holds exactly (see
// RangesDecide); none when it holds none.
TZelBooleanFactor* HeldByPoint(const std::vector<TZelBooleanFactor*>& Factors, const RangedLeaf& Ranged,
                               const TZelSortDef& Def) {
  TZelQueryRelationNode& leaf = *Ranged.Leaf;
  TZelRelation& relation = *Ranged.Relation;
  if (Def.IsCalculated || Def.LevelCount < 1 || Def.Items[0].Descending) return nullptr;
  const int16_t columnNo = Def.Items[0].ColumnNo;
  if (columnNo < 1 || columnNo > relation.GetColumnCount()) return nullptr;
  const int16_t columnCode = relation.GetColumnDef(columnNo)->DataType->ColumnType();
  if (columnCode != ctInteger && columnCode != ctBigInt) return nullptr;
  // Below level 4 a key part leaves the null byte out: a null is keyed
  // like the value its bytes hold, and that value's range holds it.
  if (relation.GetLevel() < 4 && relation.GetColumnDef(columnNo)->HasNullByte()) return nullptr;
  const TZelRltnIdx rltnIdx = leaf.RltnIdx();
  const auto isTheColumn = [&](const TZelExpression* Operand) {
    const TZelSimpleFactor* column = LoneColumn(Operand);
    return column && column->Accessor()->RltnIdx() == rltnIdx && column->FieldNo() == columnNo;
  };
  std::vector<TZelBooleanFactor*> naming;
  for (TZelBooleanFactor* factor : Factors)
    if (isTheColumn(factor->ExpressionLeft()) || isTheColumn(factor->ExpressionRight()) ||
        isTheColumn(factor->ExpressionRightEx()))
      naming.push_back(factor);
  if (naming.size() != 1) return nullptr;
  TZelBooleanFactor* equality = naming[0];
  if (equality->IsNot() || equality->ExpressionRightEx() || equality->ValueSet() || !equality->ExpressionLeft() ||
      !equality->ExpressionRight() || equality->ComparisonOperator() != tcoEqual)
    return nullptr;
  const bool columnLeft = isTheColumn(equality->ExpressionLeft());
  const TZelExpression* other = columnLeft ? equality->ExpressionRight() : equality->ExpressionLeft();
  if (isTheColumn(other) || !FitsIntegerColumn(other->DataType(), columnCode)) return nullptr;
  const TZelSimpleFactor* otherColumn = LoneColumn(other);
  if (!other->IsConstant() && !(otherColumn && otherColumn->Accessor()->RltnIdx() != rltnIdx) &&
      !IsLoneOuterReference(other))
    return nullptr;
  return equality;
}

std::shared_ptr<RangesDecide> MakeRangesDecide(TZelSearchCondition* Where, const std::vector<RangedLeaf>& Leaves) {
  if (!Where || Where->SearchCondition() || Leaves.empty()) return nullptr;
  std::vector<TZelBooleanFactor*> factors;
  for (TZelBooleanTerm* term = Where->BooleanTerm(); term; term = term->BooleanTerm()) {
    TZelBooleanFactor* factor = term->BooleanFactor();
    if (!factor || factor->SearchCondition() || factor->IsFullText()) return nullptr;
    factors.push_back(factor);
  }
  const std::vector<const TZelBooleanFactor*> judged(factors.begin(), factors.end());
  auto check = std::make_shared<RangesDecide>();
  check->Checked = factors;
  // Each leaf looks at every comparison, also one another leaf's range
  // holds: a column named twice is bounded by either.
  for (const RangedLeaf& ranged : Leaves) {
    TZelQueryRelationNode& leaf = *ranged.Leaf;
    if (!leaf.WalksIndex() || leaf.IndexNo() != ranged.IndexNo || leaf.Bounds().empty()) continue;
    TZelIndexFile* index = ranged.Relation->GetIndexFile(TZelIndexNo(ranged.IndexNo));
    const TZelSortDef* def = index ? index->IndexDef() : nullptr;
    const TZelIndexLevelBounds& bounds = leaf.Bounds().front();
    if (!def || (!bounds.Start && !bounds.End)) continue;
    if (bounds.Point) {
      if (TZelBooleanFactor* held = HeldByPoint(factors, ranged, *def)) {
        std::erase(check->Checked, held);
        check->Leaves.push_back(ranged.Leaf);
      }
      continue;
    }
    // An ascending level (the only kind that decides) starts at its lower
    // bound.
    const auto held = zel::sql::DecidedInsideRange(*ranged.Relation, leaf.RltnIdx(), *def, judged,
                                                   bounds.Start != nullptr, bounds.End != nullptr);
    if (held.empty()) continue;
    for (const TZelBooleanFactor* factor : held) std::erase(check->Checked, factor);
    check->Leaves.push_back(ranged.Leaf);
    const int16_t code = ranged.Relation->GetColumnDef(def->Items[0].ColumnNo)->DataType->ColumnType();
    check->Between.emplace_back(ranged.Leaf, code == ctSmallInt || code == ctInteger || code == ctBigInt);
  }
  if (check->Leaves.empty()) return nullptr;
  check->Whole = Where;
  return check;
}

}  // namespace

void TZelQuery::PlanJoins() {
  // A grouping plans the selection it reads.
  auto& resultSet = *static_cast<TZelResultSet*>(FQueryType == tqtGrouping ? FIntermediateResultSet : FResultSet);
  TZelAccessorSet* set = resultSet.AccessorSet();
  TZelSqlSelectExpression& select = *SelectExpression();
  TZelSqlQuery* query = SqlQuery();

  auto plan = std::make_unique<TZelQueryExecutionPlan>(FCatalog);
  plan->Budget = FBudget;
  plan->SetSearchCondition(select.SearchCondition());
  // No reading of the outer references at every combination: a subquery
  // comparison reads them itself when it is evaluated (as it must in HAVING
  // and for an UPDATE's rows), so a row reads them once, and a row the
  // condition rejects before any subquery not at all.
  // A correlated subquery's result serves equal outer values within one
  // reading only: the next reading may find its tables changed.
  plan->OnReset = [query] { query->ForgetOuterValues(); };

  // One row of ratings per relation the result reads.
  TZelTableRatings ratings;
  for (int32_t i = 0; i < set->AccessorCount(); ++i) ratings.emplace_back().RltnIdx = set->GetAccessorAt(i)->RltnIdx();
  const auto rltnOf = [this](const TZelSqlTableReference& Reference) {
    for (const TOpenedReference& opened : FReferences)
      if (opened.Reference == &Reference) return opened.RltnIdx;
    return TZelRltnIdx(0);
  };
  JoinPlanner planner(rltnOf, GetContext(), ratings);
  TZelSqlTableReferenceList& references = select.TableReferences();
  for (int i = 0; i < references.Count(); ++i) planner.RateJoins(*references.GetItem(i));
  // The plan computes its ranges again at every reset: a correlated query's
  // outer columns bound them like constants.
  if (select.SearchCondition())
    TZelSqlCondition::CalculateFieldRatings(*select.SearchCondition(), GetContext(), ratings, true);
  for (int i = 0; i < references.Count(); ++i) planner.SwapSides(*references.GetItem(i));

  // The references that narrow most are read first (a stable order).
  std::vector<std::pair<int, TZelSqlTableReference*>> order;
  for (int i = 0; i < references.Count(); ++i)
    order.emplace_back(planner.Weight(*references.GetItem(i)), references.GetItem(i));
  std::stable_sort(order.begin(), order.end(), [](const auto& A, const auto& B) { return A.first > B.first; });
  plan->BeginBuild(set);
  for (size_t k = 0; k < order.size(); ++k) {
    planner.Build(*plan, *order[k].second);
    if (k > 0) plan->AddOperator(tjtCrossJoin, nullptr);
  }
  plan->EndBuild();
  TZelQueryExecutionPlan& built = *plan;
  resultSet.SetQueryExecutionPlan(std::move(plan));

  // A range keyed by another relation's row needs that relation read
  // outside, before this one.
  for (TZelTableRating& row : ratings) {
    const int position = built.GetRltnPos(row.RltnIdx);
    for (TZelFieldRating& field : row.FieldRatings)
      if (field.JoinedRltnIdx > 0 && built.GetRltnPos(field.JoinedRltnIdx) >= position) field = TZelFieldRating{};
  }
  std::vector<RangedLeaf> ranged;
  for (TZelTableRating& row : ratings) {
    TZelRelation& relation = *set->GetAccessor(row.RltnIdx)->Relation();
    bool reverse = false;
    std::unique_ptr<TZelSortDef> unmade;
    const int indexNo = FReadOnce ? TZelSqlCondition::ChooseIndex(relation, row.FieldRatings, reverse, unmade)
                                  : TZelSqlCondition::FindBestIndex(relation, row.FieldRatings, reverse);
    if (indexNo < 0 || !relation.CheckIndexOpen(TZelIndexNo(indexNo), false)) continue;
    TZelIndexBounds bounds;
    TZelSqlCondition::CalculateIndexBounds(relation, *relation.GetIndexFile(TZelIndexNo(indexNo))->IndexDef(), bounds,
                                           row.FieldRatings);
    if (built.SetIndexRange(row.RltnIdx, TZelIndexNo(indexNo), std::move(bounds)) && !reverse)
      ranged.push_back(RangedLeaf{built.GetLeaf(row.RltnIdx), &relation, indexNo});
  }
  // Tables joined by the WHERE clause alone (no ON condition, every
  // combination checked by it): their ranges may hold comparisons of the
  // condition on their own. A correlated subquery's ranges are set from the
  // outer row at each of its readings, so they hold them as well.
  bool joinedByWhere = int(ratings.size()) == references.Count();
  for (int i = 0; i < references.Count(); ++i)
    if (references.GetItem(i)->IsJoinedTable()) joinedByWhere = false;
  if (FQueryType == tqtSimple && joinedByWhere)
    if (auto check = MakeRangesDecide(select.SearchCondition(), ranged))
      built.RowCheck = [check](TZelRltnIdxSet& Decided) { return check->Accepts(Decided); };
  if (FQueryType == tqtGrouping && select.GroupByExpressionCount() > 0)
    ReadGroupsAlongIndex(resultSet, built, select.SearchCondition());
}

// ---- execution --------------------------------------------------------------------------------

void TZelQuery::UpdateParameterValues(TZelSqlVariableList* Parameters) {
  for (TZelRelation* relation : {FIntermediateResultSet, FResultSet})
    if (auto* resultSet = TZelResultSet::Of(relation); resultSet && Parameters)
      resultSet->UpdateVariableValues(*Parameters);
  TZelDmlCommand::UpdateParameterValues(Parameters);
}

namespace {

// A leaf read only in the records the uncorrelated INs over its column
// allow, and those INs.
struct TNarrowedLeaf {
  TZelQueryRelationNode* Leaf;
  std::unique_ptr<TZelFulltextResult> Records;
  std::vector<TZelSqlSubQueryComparison*> Comparisons;
};

std::vector<TNarrowedLeaf> NarrowByInSubqueries(TZelQueryExecutionPlan& Plan,
                                                const std::vector<TZelSqlSubQueryComparison*>& Comparisons) {
  // An uncorrelated IN every row must satisfy, over an indexed column of a
  // leaf read in record order: the leaf reads only the records whose
  // column holds a value of the sub result, still in record order (the
  // order the rows came in before), and the whole condition is still
  // checked on each. The records are found afresh at every run; a leaf
  // whose records cannot be found (its index dropped since, a larger sub
  // result) reads every record again. The leaves narrowed are answered: the
  // records hold for this run's reading alone.
  std::vector<TNarrowedLeaf> leaves;
  for (TZelSqlSubQueryComparison* comparison : Comparisons) {
    TZelRltnIdx rltnIdx = comparison->LeftColumnRltnIdx();
    TZelQueryRelationNode* leaf = rltnIdx > 0 ? Plan.GetLeaf(rltnIdx) : nullptr;
    if (!leaf || !leaf->ReadsRecordOrder()) continue;
    auto entry = std::find_if(leaves.begin(), leaves.end(), [leaf](const TNarrowedLeaf& E) { return E.Leaf == leaf; });
    if (entry == leaves.end()) entry = leaves.insert(leaves.end(), TNarrowedLeaf{leaf, nullptr, {}});
    auto records = std::make_unique<TZelFulltextResult>(0);
    if (!comparison->MarkLeftRecords(*leaf->Accessor(), *records)) continue;
    // Two such INs on one leaf: the records both allow.
    if (entry->Records) entry->Records->AndFTResult(*records);
    else entry->Records = std::move(records);
    entry->Comparisons.push_back(comparison);
  }
  std::vector<TNarrowedLeaf> narrowed;
  for (TNarrowedLeaf& entry : leaves)
    if (entry.Records && entry.Leaf->SetFulltextResult(entry.Leaf->RltnIdx(), *entry.Records))
      narrowed.push_back(std::move(entry));
    else
      entry.Leaf->ClearFulltextResult();
  return narrowed;
}

}  // namespace

int16_t TZelQuery::Calculate(TZelRelation* Relation) {
  auto* resultSet = TZelResultSet::Of(Relation);
  if (!resultSet) return 0;
  std::vector<TNarrowedLeaf> narrowed;
  bool locked = false;
  // Whether the run ends or raises (a table another process holds refuses
  // the reading), the records an IN allowed were this run's alone and the
  // read locks taken for finding them go back.
  struct RunEnd {
    std::vector<TNarrowedLeaf>& Narrowed;
    TZelResultSet& Set;
    bool& Locked;
    ~RunEnd() {
      for (TNarrowedLeaf& entry : Narrowed) {
        entry.Leaf->ClearFulltextResult();
        for (TZelSqlSubQueryComparison* comparison : entry.Comparisons) comparison->SetNarrowedRecords(nullptr);
      }
      if (Locked) Set.EndRead();
    }
  } runEnd{narrowed, *resultSet, locked};
  // A run that fails before its hits are handed over checks every row.
  if (TZelQueryExecutionPlan* plan = resultSet->QueryExecutionPlan()) plan->ClearAnsweredCondition();
  if (const TZelSqlSelectExpression* select = SelectExpression(); select && select->SearchCondition()) {
    if (const int16_t searched = RunFulltextSearches(select->SearchCondition()); searched < 0) return searched;
    // A CONTAINS every row must satisfy narrows its relation's leaf to the
    // hits; the whole condition is still checked on each row.
    if (TZelQueryExecutionPlan* plan = resultSet->QueryExecutionPlan()) {
      // The records an IN allows are found under the read locks the reading
      // takes (the same, in the same order), held until it is over: the
      // tables as they are now (what another process appended since this
      // one last read them), changed by nobody before they are read.
      if (FRequiredOf != select->SearchCondition()) {
        FRequiredIns = zel::sql::RequiredSubQueryComparisons(select->SearchCondition());
        std::erase_if(FRequiredIns, [](TZelSqlSubQueryComparison* C) { return C->LeftColumnRltnIdx() <= 0; });
        FRequiredFulltext = zel::sql::RequiredFulltextPredicates(select->SearchCondition());
        FRequiredOf = select->SearchCondition();
      }
      locked = !FRequiredIns.empty() && resultSet->BeginRead(true) >= 0;
      if (locked) narrowed = NarrowByInSubqueries(*plan, FRequiredIns);
      for (TZelSqlFulltextPredicate* predicate : FRequiredFulltext)
        if (predicate->FulltextResult() &&
            plan->SetFulltextResult(predicate->GetRltnIdx(), *predicate->FulltextResult())) {
          std::erase_if(narrowed, [&](const TNarrowedLeaf& E) { return E.Leaf->RltnIdx() == predicate->GetRltnIdx(); });
          // The hits are the condition's whole answer when it is this
          // CONTAINS alone: the plan checks no row against it.
          if (zel::sql::ConditionIsFactor(select->SearchCondition(), predicate))
            plan->SetAnsweredCondition(select->SearchCondition());
        }
      // The reading's rows are read under the locks the records were found
      // under: an IN holds on a record among them without a look-up.
      for (TNarrowedLeaf& entry : narrowed)
        for (TZelSqlSubQueryComparison* comparison : entry.Comparisons) comparison->SetNarrowedRecords(entry.Records.get());
    }
  }
  // A failed run leaves the result closed; it opens again for the next.
  if (!resultSet->Active()) resultSet->DoOpen(false);
  // The records an IN allowed are dropped when this run ends (runEnd): the
  // result read again later (a sort asked for afterwards) finds the tables
  // as they are then, with the subquery's result it keeps.
  if (!FSubCommands || FSubCommands->GetCommandCount() == 0) return resultSet->Recalc();
  const TSubReadingsHeld held(*resultSet, HeldSubResults(*resultSet));
  return resultSet->Recalc();
}

std::vector<TZelResultSet*> TZelQuery::HeldSubResults(const TZelResultSet& Reading) const {
  // A reading whose own locks an enclosing one holds takes none that could
  // cover its subqueries: they take their own.
  if (Reading.ReadLocksHeld()) return {};
  std::vector<TZelResultSet*> held;
  for (int i = 0; i < FSubCommands->GetCommandCount(); ++i) {
    const auto* sub = dynamic_cast<const TZelQuery*>(FSubCommands->GetCommand(i));
    // Only a selection's run is its result's calculation alone: a grouping
    // or a set operation fills tables of its own.
    if (!sub || sub->FQueryType != tqtSimple || !sub->RunsInsideOuterCommand()) continue;
    if (auto* result = dynamic_cast<TZelResultSet*>(sub->FResultSet)) held.push_back(result);
  }
  return held;
}

TZelQuery::TSubReadingsHeld::TSubReadingsHeld(TZelResultSet& Reading, std::vector<TZelResultSet*> Subs)
    : FReading(Reading), FSubs(std::move(Subs)) {
  if (FSubs.empty()) return;
  TZelRltnIdxSet others{};
  for (TZelResultSet* sub : FSubs) UnionRltnIdxSet(others, sub->ReadLockRelations());
  FReading.SetReadLocksTakenWith(others);
  for (TZelResultSet* sub : FSubs) sub->SetReadLocksHeld(true);
}

TZelQuery::TSubReadingsHeld::~TSubReadingsHeld() {
  if (FSubs.empty()) return;
  for (TZelResultSet* sub : FSubs) sub->SetReadLocksHeld(false);
  FReading.SetReadLocksTakenWith({});
}

int32_t TZelQuery::Execute() {
  const int32_t subResult = TZelDmlCommand::Execute();
  if (subResult < 0) return subResult;
  if (!FResultSet) return 0;
  // Nobody reads the rows: the consumer reads the table itself.
  if (FReadAtSource && FQueryType == tqtSimple) return 0;
  if (FQueryType == tqtUnion || FQueryType == tqtIntersect) {
    if (const int16_t combined = ExecuteSetOperation(); combined < 0) return combined;
  } else if (FQueryType == tqtGrouping) {
    if (const int16_t calculated = Calculate(FIntermediateResultSet); calculated < 0) return calculated;
    const TZelSqlSelectExpression& select = *SelectExpression();
    const bool aggregated = select.IsAggregated();
    if (const int16_t grouped = aggregated ? Group() : Distinct(); grouped < 0) return grouped;
  } else if (const int16_t calculated = Calculate(FResultSet); calculated < 0) {
    // The result closed with the failure: the next run checks it afresh.
    FLinksChecked = false;
    return calculated;
  }
  // A correlated query runs again for every outer row, over the relations
  // it ran over the first time: their link columns were checked then, and
  // opening or closing a relation checks every one again. A selection's
  // result keeps its columns while prepared, so a prepared selection run
  // again is in the same case; a query that fills a table of its own gets
  // new columns at each run.
  const bool sameRelations = RunsInsideOuterCommand() || FQueryType == tqtSimple;
  if (!FLinksChecked || !sameRelations) FCatalog->CheckFiles(FResultRltnIdx);
  FLinksChecked = true;
  // Reading a query changes no rows.
  return 0;
}

void TZelQuery::GetTouchedRelations(TZelTouchedRelations& Touched) {
  TZelDmlCommand::GetTouchedRelations(Touched);
  if (!RunsInsideOuterCommand())
    for (int r = NextRltnIdxInSet(FUsedRelations, 0); r > 0 && r <= TZelCatalog::kMaxRltnIdx;
         r = NextRltnIdxInSet(FUsedRelations, r))
      Touched.AddRead(TZelRltnIdx(r));
  GetSetOperationTouches(Touched);
  // A table the query fills is written while it runs.
  for (TZelRltnIdx r : {FIntermediateRltnIdx, FResultRltnIdx})
    if (TZelRelation* relation = r > 0 ? FCatalog->GetRelation(r) : nullptr;
        relation && !dynamic_cast<TZelResultSet*>(relation) && (FQueryType == tqtGrouping || FQueryType == tqtUnion ||
                                                                FQueryType == tqtIntersect))
      Touched.AddWrite(r);
}

bool TZelQuery::TouchesFixedWhilePrepared() const {
  return FQueryType != tqtGrouping && FQueryType != tqtUnion && FQueryType != tqtIntersect && SubCommandsTouchFixed();
}

void TZelQuery::Unprepare() {
  FResultAccessor.reset();
  FIntermediateAccessor.reset();
  if (TZelSqlQuery* query = SqlQuery()) query->SetResultSet(nullptr);
  // The context reads the accessors the result set owns: it goes first,
  // and the result before the relations its accessors read.
  FreeContext();
  // A relation still in use (the result under an open cursor, the aliases
  // its accessors read) stays for the cursor's close to sweep: that is no
  // failure, and records none.
  if (FResultRltnIdx > 0 && FCatalog->GetRelation(FResultRltnIdx) == FResultSet)
    FCatalog->CloseRelationIfUnused(FResultRltnIdx, false, true);
  FResultSet = nullptr;
  FResultRltnIdx = 0;
  // The intermediate result set owns the accessors of the aliases.
  if (FIntermediateRltnIdx > 0 && FCatalog->GetRelation(FIntermediateRltnIdx) == FIntermediateResultSet)
    FCatalog->CloseRelationIfUnused(FIntermediateRltnIdx, false, true);
  FIntermediateResultSet = nullptr;
  FIntermediateRltnIdx = 0;
  FLeftRltnIdx = FRightRltnIdx = 0;
  FMapping = TSetOpMapping{};
  // Every alias this query opened, also those of a set-up that failed
  // half-way.
  // Highest first; no relation stands above the catalog's top slot.
  for (TZelRltnIdx r = FCatalog->TopRltnIdx(); r >= 1; --r)
    if (RltnIdxInSet(FUsedRelations, r) && FCatalog->GetRelation(r)) FCatalog->CloseRelationIfUnused(r, false, true);
  FReferences.clear();
  ClearRltnIdxSet(FUsedRelations);
  FQueryType = tqtDirect;
  FIsLive = false;
  FReadAtSource = false;
  FCorrelated.reset();
  FLinksChecked = false;
  FRequiredOf = nullptr;
  FRequiredIns.clear();
  FRequiredFulltext.clear();
  FLiveResultIndexNo = kNaturalOrder;
  TZelDmlCommand::Unprepare();
}

}  // namespace zel::sql
