// The query trees: construction and copies, the name lists, alias
// replacement, optimisation, the two preparation phases, outer references
// and visiting. Their texts are in ZelSqlCommandText.cpp.
#include "engine/language/sql/ZelSqlCommand.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

namespace {

// Wraps a name in double quotes, the form in which SplitNameList takes the name back out whole
// even when it holds commas.
String Quoted(const String& Name) { return u"\"" + Name + u"\""; }

// Two name lists joined by a comma; no comma after an empty first part.
String JoinLists(const String& First, const String& Rest) {
  // When either part is empty the other one is returned as it is, so an empty part adds no stray
  // comma.
  if (First.empty()) return Rest;
  if (Rest.empty()) return First;
  return First + u"," + Rest;
}

// "{name}" without its braces.
String WithoutBraces(const String& Name) {
  // Only a name of at least two characters that both opens and closes with a brace loses them;
  // "{a" stays as it is.
  if (Name.size() >= 2 && Name.front() == u'{' && Name.back() == u'}') return Name.substr(1, Name.size() - 2);
  return Name;
}

// An integer column's value read where it lies in the outer record and
// told from the variable's by number, for every outer row a correlated
// subquery runs at: the general way's answer without value records. False
// when the direct read cannot vouch for it (the general way then): a column
// of another type code than the variable's, a field shorter than its type's
// stored form, a stored form of another code page (a table below level 2),
// a record that cannot be read. Changed: the variable took a new value.
bool TakeIntegerOuterValue(TZelAccessor& Accessor, int16_t FieldNo, TSqlOuterReference::TKeptInteger& Kept,
                           TZelSqlVariable& Variable, bool& Changed) {
  // These four are read on every call and compared below with what was kept on the last one.
  const TZelDataType* type = Variable.DataType();
  TZelRelation& relation = *Accessor.Relation();
  const TZelColumnDefs* defs = &relation.ColumnDefs();
  const int16_t level = relation.GetLevel();
  // Asked at every outer row: the column's checks are made again only when
  // the relation, its columns or its level, or the variable's type, changed.
  if (Kept.Relation != &relation || Kept.Defs != defs || Kept.Stamp != defs->LayoutStamp() ||
      Kept.Level != level || Kept.Type != type) {
    // The kept state is reset first, so a column that no longer passes the checks leaves Stored
    // null and the direct read off until something changes again.
    Kept = TSqlOuterReference::TKeptInteger();
    Kept.Relation = &relation;
    Kept.Defs = defs;
    Kept.Stamp = defs->LayoutStamp();
    Kept.Level = level;
    Kept.Type = type;
    const TZelIntegerType* integer = type ? type->AsIntegerType() : nullptr;
    // Field numbers start at 1; an out-of-range number or a variable without an integer type keeps
    // the direct read off.
    if (integer != nullptr && FieldNo >= 1 && FieldNo <= relation.GetColumnCount()) {
      const TZelColumnDef& column = *relation.GetColumnDef(FieldNo);
      const TZelIntegerType* stored = column.DataType ? column.DataType->AsIntegerType() : nullptr;
      // All three must hold: the same type code, a field at least as long as the stored form, and
      // a level at which the relation keeps the type's stored form.
      if (stored != nullptr && stored->ColumnType() == type->ColumnType() && column.Size >= stored->GetDataSize() &&
          TZelRelation::KeepsTypeForm(stored->ColumnType(), level)) {
        Kept.Integer = integer;
        Kept.Stored = stored;
        Kept.Position = column.Position;
      }
    }
  }
  // Stored is null when the checks failed, whether on this call or on an earlier one with the same
  // layout.
  if (Kept.Stored == nullptr) return false;
  const uint8_t* record;
  try {
    // A record that cannot be read is not an error here; the caller falls back to the general way.
    record = Accessor.RecordPtrExc();
  } catch (const EZelEngine&) {
    return false;
  }
  int64_t n = 0;
  // ReadStored reports whether the field holds a value, and n is the number when it does.
  const bool present = Kept.Stored->ReadStored(record + Kept.Position, n);
  // A missing value cannot go into a variable that does not accept nulls, so the general way
  // decides.
  if (!present && !type->Nullable()) return false;
  // What this read gave the variable last, while nobody wrote it since,
  // is told from the record's without reading the value record.
  const TZelIntegerType& integer = *Kept.Integer;
  bool same;
  // An unchanged change count means nobody set the variable since the last read, so the kept
  // presence and number stand for its value; for example kept 7, present, and the record holds 7
  // again: same, no write.
  if (Kept.Known && Kept.Changes == Variable.Changes()) {
    same = Kept.Present == present && (!present || Kept.Number == n);
  } else {
    // Otherwise the variable's current value is compared; a variable with no value yet always
    // counts as changed.
    const TZelDataValue& old = Variable.Value();
    same = !zel::expr::IsNoValue(old, type) && type->IsNull(old) == !present &&
           (!present || integer.GetInteger(old) == n);
  }
  Changed = !same;
  if (!same) {
    if (present) {
      Variable.SetWholeNumber(integer, n);
    } else {
      // A null of the variable's type is built in a guarded buffer and handed to the variable.
      zel::TZelValueGuard value(type);
      type->SetNull(value.Value);
      Variable.SetValue(value.Value, type);
    }
  }
  // Kept after the write, so Changes matches the variable's count including this call's own update
  // and the next call can take the fast comparison.
  Kept.Known = true;
  Kept.Present = present;
  Kept.Changes = Variable.Changes();
  Kept.Number = n;
  return true;
}

TZelAccessorSet* AccessorSetOfContext(TVrcContext* Context) {
  // Null when there is no context or the context has no accessor set.
  return Context != nullptr && Context->AccessorSet() != nullptr ? Context->AccessorSet()->ZelAccessorSet() : nullptr;
}

// The column type of a column of the listed tables: qualified by one of
// them, or in the first that has it.
void ColumnTypeOfTables(TZelCatalog* Catalog, const String& TableList, const String& ColumnName,
                        int16_t& ColumnType) {
  // ColumnType keeps the caller's value when nothing is found, and a missing catalog finds
  // nothing.
  if (Catalog == nullptr) return;
  const size_t dot = ColumnName.find(u'.');
  // A qualified name "T.C" gives table T and column C, each without braces; an unqualified name
  // leaves the table empty, so every listed table is tried in order.
  const String table = dot == String::npos ? String() : WithoutBraces(ColumnName.substr(0, dot));
  const String column = WithoutBraces(dot == String::npos ? ColumnName : ColumnName.substr(dot + 1));
  for (const String& listed : zel::sql::SplitNameList(TableList)) {
    // A qualifier skips every listed table whose name does not match it.
    if (!table.empty() && !TZelCatalog::IsTableNameEqual(table, listed)) continue;
    TZelRelation* relation = Catalog->FindRelation(listed);
    if (relation == nullptr) continue;
    // A field number above zero means the relation has the column.
    const int16_t fieldNo = relation->FindColumn(column, false);
    if (fieldNo > 0) {
      ColumnType = relation->GetDataType(fieldNo);
      return;
    }
    // A qualified name stops at its own table even when that table lacks the column.
    if (!table.empty()) return;
  }
}

// A stand-in for the k-th alias while aliases are renamed: no SQL name
// holds a character below the blank.
String PlaceholderAlias(size_t K) { return String(u"\x01") + os::IntToStr(int(K)); }

// Finds whether a factor below is an outer reference; it does not look
// inside subquery comparisons, whose own traversal stops at the subquery.
class TCorrelationVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override {
    // Found stays true once set; later nodes never reset it.
    if (auto* factor = Node.AsFactor(); factor != nullptr && factor->IsOuterReference())
      Found = true;
  }
  bool Found = false;
};

}  // namespace

namespace zel::sql {

// Splits a comma-separated list whose names may be in double quotes; quotes are removed and a
// comma inside quotes does not split, so "\"a,b\",c" gives a,b and c.
std::vector<String> SplitNameList(const String& List) {
  std::vector<String> names;
  size_t i = 0;
  while (i < List.size()) {
    if (List[i] == u'"') {
      const size_t end = List.find(u'"', i + 1);
      // An unclosed quote takes the rest of the list as one name.
      if (end == String::npos) {
        names.push_back(List.substr(i + 1));
        break;
      }
      names.push_back(List.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // An unquoted name runs to the next comma or to the end of the list.
      const size_t end = std::min(List.find(u',', i), List.size());
      names.push_back(List.substr(i, end - i));
      i = end;
    }
    // Skips one separator; an empty list gives no names, a trailing comma gives no empty last
    // name, and a leading comma gives an empty first name.
    if (i < List.size() && List[i] == u',') ++i;
  }
  return names;
}

}  // namespace zel::sql

// ---- outer references and the command base ------------------------------------------------------

TSqlOuterReference::TSqlOuterReference(TZelSqlQuery* ASubQuery, int16_t AFieldNo, TZelRltnIdx ARltnIdx,
                                       std::unique_ptr<TZelSqlVariable> AVariable)
    : FSubQuery(ASubQuery), FRltnIdx(ARltnIdx), FFieldNo(AFieldNo), FVariable(std::move(AVariable)) {}

TZelSqlCommand::TZelSqlCommand(TZelCatalog* ACatalog) : FCatalog(ACatalog) {}

// Outer references belong to one preparation: a copy starts without them.
TZelSqlCommand::TZelSqlCommand(const TZelSqlCommand& Source)
    : TZelSyntaxNode(Source), FCatalog(Source.FCatalog), FContext(Source.FContext), FTableName(Source.FTableName) {}

TZelSqlCommand::~TZelSqlCommand() = default;

// A plain command names one table, quoted so SplitNameList keeps it whole.
String TZelSqlCommand::GetTableList() const { return Quoted(FTableName); }
// A plain command has no alias: its list is a single empty quoted name.
String TZelSqlCommand::GetAliasList() const { return Quoted(String()); }

bool TZelSqlCommand::UsesTable(const String& Name) const { return TZelCatalog::IsTableNameEqual(Name, FTableName); }

// Visits only the command node itself; commands with parts override this to go on into them.
void TZelSqlCommand::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) { Visitor.PerformOperation(*this); }

// The base command resolves no outer references; a query overrides this.
bool TZelSqlCommand::CheckForOuterReference(TZelSqlQuery*, const String&, TZelSqlVariable*&) { return false; }

void TZelSqlCommand::PreparePhase1(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) {}

// Marks the command prepared; a query calls this only after its parts were prepared.
void TZelSqlCommand::PreparePhase2(TVrcContext*, TZelPrepareOptions, const TCheckForOuterReferenceEvent&) {
  FIsPrepared = true;
}

void TZelSqlCommand::GetZelColumnType(const String& ColumnName, int16_t& ColumnType) const {
  // Looks the column up among the tables named by GetTableList.
  ColumnTypeOfTables(FCatalog, GetTableList(), ColumnName, ColumnType);
}

// Finds the column among the relations of the context's accessor set and, on success, makes a
// variable of the column's type, keeps it with the inner query in FOuterReferences and hands back
// a pointer to it; the command keeps ownership of the variable.
bool TZelSqlCommand::FindOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable) {
  TZelAccessorSet* set = AccessorSetOfContext(FContext);
  if (set == nullptr || FCatalog == nullptr) return false;
  int16_t fieldNo = 0;
  TZelRltnIdx rltnIdx = 0;
  // False when no relation of the set has the column; Variable is then left as it was.
  if (!FCatalog->FindField(ColumnName, set->RltnIdxSet(), false, fieldNo, rltnIdx)) return false;
  TZelRelation* relation = FCatalog->GetRelation(rltnIdx);
  if (relation == nullptr) return false;
  const TZelDataType* type = TZelDataType::GetVariableType(relation->GetColumnDef(fieldNo)->DataType);
  // A relation an outer join may leave without a record gives a null then,
  // whatever its column holds otherwise.
  if (!type->Nullable() && FContext && RltnIdxInSet(FContext->OptionalRelations(), rltnIdx))
    type = type->GetNullableType(true);
  auto variable = std::make_unique<TZelSqlVariable>(ColumnName, type);
  Variable = variable.get();
  // Each successful call adds a reference, even for a column that is already referenced.
  FOuterReferences.push_back(std::make_unique<TSqlOuterReference>(Inner, fieldNo, rltnIdx, std::move(variable)));
  return true;
}

// Copies the current value of every outer reference into its variable and marks the subquery only
// when a value changed, so it recalculates only then.
void TZelSqlCommand::UpdateOuterReferences() {
  // Asked for every row a plan examines: a query without them returns at
  // once.
  if (FOuterReferences.empty()) return;
  TZelAccessorSet* set = AccessorSetOfContext(FContext);
  // Without an accessor set there is nothing to read, and the variables keep their last values.
  if (set == nullptr) return;
  for (const auto& reference : FOuterReferences) {
    TZelAccessor* accessor = set->GetAccessor(reference->RltnIdx());
    TZelSqlVariable* variable = reference->Variable();
    const TZelDataType* type = variable->DataType();
    // A relation with no accessor, or a variable without a type, is skipped.
    if (accessor == nullptr || type == nullptr) continue;
    // The direct integer read is tried only on a positioned record; when it vouches for the value,
    // taken tells whether the variable changed and the general way is skipped.
    if (bool taken = false; accessor->RecordNo() > 0 && TakeIntegerOuterValue(*accessor, reference->FieldNo(),
                                                                               reference->KeptInteger(), *variable,
                                                                               taken)) {
      if (taken && reference->SubQuery() != nullptr) reference->SubQuery()->OuterReferenceModified();
      continue;
    }
    // General way: the value is read into a guarded buffer of the variable's type.
    zel::TZelValueGuard current(type);
    // An unpositioned record of a relation an outer join may leave empty reads as null; FContext
    // cannot be null here because the accessor set came from it.
    if (accessor->RecordNo() <= 0 && RltnIdxInSet(FContext->OptionalRelations(), reference->RltnIdx()))
      type->SetNull(current.Value);
    else if (accessor->GetValue(reference->FieldNo(), current.Value, type) < 0)
      throw EZelEngine(zel::err::kAlreadyRecorded, std::vector<os::FormatArg>{});
    const TZelDataValue& old = variable->Value();
    // A variable with no value yet always counts as changed.
    bool changed = zel::expr::IsNoValue(old, type);
    if (!changed) {
      const bool oldNull = type->IsNull(old), newNull = type->IsNull(current.Value);
      // Changed when the null state differs, or when both hold values that do not compare equal.
      changed = oldNull != newNull ||
                (!oldNull && TZelDataType::Compare(old, type, current.Value, type, TStrCmpOptions()) != zel::cmpEqual);
    }
    if (!changed) continue;
    variable->SetValue(current.Value, type);
    // Only a change marks the subquery, so an unchanged outer row costs no recalculation.
    if (reference->SubQuery() != nullptr) reference->SubQuery()->OuterReferenceModified();
  }
}

// Marks every referenced subquery as modified without reading any value, so each one recalculates
// at its next use.
void TZelSqlCommand::ForgetOuterValues() {
  for (const auto& reference : FOuterReferences)
    if (reference->SubQuery() != nullptr) reference->SubQuery()->OuterReferenceModified();
}

// ---- sort items --------------------------------------------------------------------------------

std::unique_ptr<TZelSqlSortSpecification> TZelSqlSortSpecification::CreateCopy() const {
  // A fresh item with the same column name or index and the same direction.
  return std::make_unique<TZelSqlSortSpecification>(FColumnNameOrIdx, FAsc);
}

TZelSqlSortSpecificationList::TZelSqlSortSpecificationList(const TZelSqlSortSpecificationList& Source) {
  // Each item is cloned, so the two lists share no items.
  for (const auto& item : Source.FSortSpecifications) FSortSpecifications.push_back(item->Clone());
}

// The removed item is dropped at once.
void TZelSqlSortSpecificationList::DeleteAt(int Index) { RemoveAt(Index); }

std::unique_ptr<TZelSqlSortSpecification> TZelSqlSortSpecificationList::RemoveAt(int Index) {
  // at throws std::out_of_range for an index outside the list before anything is erased.
  std::unique_ptr<TZelSqlSortSpecification> item = std::move(FSortSpecifications.at(size_t(Index)));
  FSortSpecifications.erase(FSortSpecifications.begin() + Index);
  return item;
}

// ---- table references ---------------------------------------------------------------------------

TZelSqlTableReference::TZelSqlTableReference(const String& ATableName)
    : FTableAlias(ATableName), FTableName(ATableName) {}

// The join tree and its search condition are cloned, each part only when present, so the copy owns
// all of its subtrees.
TZelSqlTableReference::TZelSqlTableReference(const TZelSqlTableReference& Source)
    : FIsJoinedTable(Source.FIsJoinedTable),
      FTableAlias(Source.FTableAlias),
      FInternalName(Source.FInternalName),
      FTableName(Source.FTableName),
      FJoinType(Source.FJoinType),
      FLeft(Source.FLeft ? Source.FLeft->Clone() : nullptr),
      FRight(Source.FRight ? Source.FRight->Clone() : nullptr),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr) {}

TZelSqlTableReference::~TZelSqlTableReference() = default;

std::unique_ptr<TZelSqlTableReference> TZelSqlTableReference::CreateCopy() const {
  // Goes through the copy constructor, so the copy owns its own subtrees.
  return std::unique_ptr<TZelSqlTableReference>(new TZelSqlTableReference(*this));
}

void TZelSqlTableReference::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

namespace {
// Any value from tjtCrossJoin through tjtFullOuterJoin in enumeration order counts as a join.
bool IsJoin(TZelJoinType Type) { return Type >= tjtCrossJoin && Type <= tjtFullOuterJoin; }
}  // namespace

String TZelSqlTableReference::GetTableList() const {
  // A join with both sides lists the left side's tables and then the right side's, for example
  // "a","b"; anything else lists its own internal name.
  if (IsJoin(FJoinType) && FLeft && FRight) return FLeft->GetTableList() + u"," + FRight->GetTableList();
  return Quoted(InternalName());
}

String TZelSqlTableReference::GetAliasList() const {
  // Same order as GetTableList, so the k-th alias lines up with the k-th table.
  if (IsJoin(FJoinType) && FLeft && FRight) return FLeft->GetAliasList() + u"," + FRight->GetAliasList();
  return Quoted(FTableAlias);
}

String TZelSqlTableReference::GetInternalNameList() const {
  if (IsJoin(FJoinType) && FLeft && FRight)
    return FLeft->GetInternalNameList() + u"," + FRight->GetInternalNameList();
  return Quoted(InternalName());
}

bool TZelSqlTableReference::ContainsTableName(const String& Name) const {
  // A joined table is searched through its sides; a plain one matches by table name, internal name
  // or alias.
  if (FIsJoinedTable)
    return (FLeft && FLeft->ContainsTableName(Name)) || (FRight && FRight->ContainsTableName(Name));
  return TZelCatalog::IsTableNameEqual(Name, FTableName) || TZelCatalog::IsTableNameEqual(Name, InternalName()) ||
         TZelCatalog::IsTableNameEqual(Name, FTableAlias);
}

// Exchanges the sides and mirrors a left outer join into a right one and back, so the join keeps
// its meaning; other join types stay as they are.
void TZelSqlTableReference::Swap() {
  std::swap(FLeft, FRight);
  if (FJoinType == tjtLeftOuterJoin)
    FJoinType = tjtRightOuterJoin;
  else if (FJoinType == tjtRightOuterJoin)
    FJoinType = tjtLeftOuterJoin;
}

// The renaming goes down both sides and into the ON condition; this reference's own alias and
// names are not changed.
void TZelSqlTableReference::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FLeft) FLeft->ReplaceAlias(Alias, InternalName);
  if (FRight) FRight->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
}

void TZelSqlTableReference::Optimize() {
  if (FLeft) FLeft->Optimize();
  if (FRight) FRight->Optimize();
  if (FSearchCondition) FSearchCondition->Optimize();
}

void TZelSqlTableReference::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                          const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // Only a joined table has parts to prepare; a plain reference returns at once.
  if (!FIsJoinedTable) return;
  if (FLeft) FLeft->PreparePhase1(Context, Options, OnCheckForOuterReference);
  if (FRight) FRight->PreparePhase1(Context, Options, OnCheckForOuterReference);
}

void TZelSqlTableReference::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                          const TCheckForOuterReferenceEvent&) {
  if (!FIsJoinedTable) return;
  // Both sides get an empty outer-reference event, and the ON condition is prepared without one.
  if (FLeft) FLeft->PreparePhase2(Context, Options, {});
  if (FRight) FRight->PreparePhase2(Context, Options, {});
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options);
}

// Left side, right side, then the ON condition; the reference node itself is not visited.
void TZelSqlTableReference::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  if (FLeft) FLeft->TraverseDepthFirst(Visitor);
  if (FRight) FRight->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

// Counts plain tables left to right through the join tree: N drops by one for each plain table
// passed, and the one met at zero is returned; for a JOIN b with N 1, a takes N to 0 and b is
// returned.
TZelSqlTableReference* TZelSqlTableReference::FindBySequenceNo(int& N) {
  if (!FIsJoinedTable) return N-- == 0 ? this : nullptr;
  if (FLeft)
    if (TZelSqlTableReference* found = FLeft->FindBySequenceNo(N)) return found;
  return FRight ? FRight->FindBySequenceNo(N) : nullptr;
}

// Each reference is cloned, so the lists share none.
TZelSqlTableReferenceList::TZelSqlTableReferenceList(const TZelSqlTableReferenceList& Source) {
  for (const auto& item : Source.FTableReferences) FTableReferences.push_back(item->Clone());
}

TZelSqlTableReference* TZelSqlTableReferenceList::FindTableReferenceBySequenceNo(int N) const {
  // Negative numbers find nothing; N goes to each item by reference, so the count carries on
  // across the list's items.
  if (N < 0) return nullptr;
  for (const auto& item : FTableReferences)
    if (TZelSqlTableReference* found = item->FindBySequenceNo(N)) return found;
  return nullptr;
}

// ---- select elements ----------------------------------------------------------------------------

TZelSqlSelectElement::TZelSqlSelectElement(const String& ATableName, std::unique_ptr<TZelExpression> AScalarExpression)
    : FTableName(ATableName), FScalarExpression(std::move(AScalarExpression)) {}

// The copy clones the scalar expression when there is one.
TZelSqlSelectElement::TZelSqlSelectElement(const TZelSqlSelectElement& Source)
    : FTableName(Source.FTableName),
      FScalarExpression(Source.FScalarExpression ? Source.FScalarExpression->Clone() : nullptr) {}

TZelSqlSelectElement::~TZelSqlSelectElement() = default;

std::unique_ptr<TZelSqlSelectElement> TZelSqlSelectElement::CreateCopy() const {
  return std::unique_ptr<TZelSqlSelectElement>(new TZelSqlSelectElement(*this));
}

// An element with an expression renames inside it; the table name matters only for a qualified
// asterisk.
void TZelSqlSelectElement::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FScalarExpression) FScalarExpression->ReplaceAlias(Alias, InternalName);
  // A qualified asterisk names the alias exactly as written.
  else if (FTableName == Alias)
    FTableName = InternalName;
}

// ---- simple primitives --------------------------------------------------------------------------

TZelSqlTableSimplePrimitive::TZelSqlTableSimplePrimitive(const String& ATableName) : FTableName(ATableName) {}

// The nested table expression is cloned when present.
TZelSqlTableSimplePrimitive::TZelSqlTableSimplePrimitive(const TZelSqlTableSimplePrimitive& Source)
    : TZelSqlTablePrimitive(Source),
      FTableName(Source.FTableName),
      FAliasName(Source.FAliasName),
      FTableExpression(Source.FTableExpression ? Source.FTableExpression->Clone() : nullptr) {}

TZelSqlTableSimplePrimitive::~TZelSqlTableSimplePrimitive() = default;

std::unique_ptr<TZelSqlTablePrimitive> TZelSqlTableSimplePrimitive::CreateCopy() const {
  return std::unique_ptr<TZelSqlTablePrimitive>(new TZelSqlTableSimplePrimitive(*this));
}

void TZelSqlTableSimplePrimitive::SetTableExpression(std::unique_ptr<TZelSqlTableExpression> Value) {
  FTableExpression = std::move(Value);
}

// Takes the nested expression out and puts ATableName in its place; the caller owns what is
// returned, and the primitive then holds no expression.
std::unique_ptr<TZelSqlTableExpression> TZelSqlTableSimplePrimitive::ReplaceTableExpression(const String& ATableName) {
  FTableName = ATableName;
  return std::move(FTableExpression);
}

String TZelSqlTableSimplePrimitive::GetTableList() const {
  // An unnamed derived table gives an empty list, which JoinLists drops without a comma.
  return FTableName.empty() ? String() : Quoted(FTableName);
}
String TZelSqlTableSimplePrimitive::GetAliasList() const { return Quoted(AliasName()); }
String TZelSqlTableSimplePrimitive::GetInternalNameList() const { return Quoted(GetInternalName()); }
String TZelSqlTableSimplePrimitive::GetInternalName() const {
  // The internal name falls back to the table name when none was set.
  return FInternalName.empty() ? FTableName : FInternalName;
}

void TZelSqlTableSimplePrimitive::Optimize() {
  if (FTableExpression) FTableExpression->Optimize();
}

// Visits itself and then its nested expression.
void TZelSqlTableSimplePrimitive::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

// A simple primitive prepares nothing in either phase, its nested expression included.
void TZelSqlTableSimplePrimitive::PreparePhase1(TVrcContext*, TZelPrepareOptions,
                                                const TCheckForOuterReferenceEvent&) {}
void TZelSqlTableSimplePrimitive::PreparePhase2(TVrcContext*, TZelPrepareOptions,
                                                const TCheckForOuterReferenceEvent&) {}

// Only the nested expression has aliases to rename; the primitive's own names stay.
void TZelSqlTableSimplePrimitive::ReplaceAliases() {
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

// ---- select expressions -------------------------------------------------------------------------

TZelSqlSelectExpression::TZelSqlSelectExpression(TZelCatalog* ACatalog) : FCatalog(ACatalog) {}

// Conditions and raster bounds are cloned when present, the table references through their list's
// copy, and select elements and GROUP BY expressions item by item.
TZelSqlSelectExpression::TZelSqlSelectExpression(const TZelSqlSelectExpression& Source)
    : TZelSqlTablePrimitive(Source),
      FCatalog(Source.FCatalog),
      FLabelList(Source.FLabelList),
      FTableReferences(Source.FTableReferences),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr),
      FGroupByRasterBegin(Source.FGroupByRasterBegin ? Source.FGroupByRasterBegin->Clone() : nullptr),
      FGroupByRasterEnd(Source.FGroupByRasterEnd ? Source.FGroupByRasterEnd->Clone() : nullptr),
      FGroupByRasterStep(Source.FGroupByRasterStep ? Source.FGroupByRasterStep->Clone() : nullptr),
      FHavingCondition(Source.FHavingCondition ? Source.FHavingCondition->Clone() : nullptr),
      FDistinct(Source.FDistinct),
      FVirtualRelations(Source.FVirtualRelations),
      FTopCount(Source.FTopCount) {
  for (const auto& element : Source.FSelectElements) FSelectElements.push_back(element->Clone());
  for (const auto& expression : Source.FGroupByExpressions) FGroupByExpressions.push_back(expression->Clone());
}

TZelSqlSelectExpression::~TZelSqlSelectExpression() = default;

std::unique_ptr<TZelSqlTablePrimitive> TZelSqlSelectExpression::CreateCopy() const {
  return std::unique_ptr<TZelSqlTablePrimitive>(new TZelSqlSelectExpression(*this));
}

// Each element gets an empty label at the same index, so FLabelList stays as long as
// FSelectElements.
void TZelSqlSelectExpression::AddSelectElement(std::unique_ptr<TZelSqlSelectElement> Element) {
  FSelectElements.push_back(std::move(Element));
  FLabelList.emplace_back();
}

// Throws std::out_of_range for an index with no element.
void TZelSqlSelectExpression::AddLabelForSelectElement(int Index, const String& Label) {
  FLabelList.at(size_t(Index)) = Label;
}

// The label goes with the element, keeping both lists aligned.
std::unique_ptr<TZelSqlSelectElement> TZelSqlSelectExpression::RemoveSelectElement(int Index) {
  std::unique_ptr<TZelSqlSelectElement> element = std::move(FSelectElements.at(size_t(Index)));
  FSelectElements.erase(FSelectElements.begin() + Index);
  FLabelList.erase(FLabelList.begin() + Index);
  return element;
}

void TZelSqlSelectExpression::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}
// Leaves the select without a search condition; the caller owns the returned one.
std::unique_ptr<TZelSearchCondition> TZelSqlSelectExpression::ExtractSearchCondition() {
  return std::move(FSearchCondition);
}
void TZelSqlSelectExpression::SetHavingCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FHavingCondition = std::move(Value);
}
std::unique_ptr<TZelSearchCondition> TZelSqlSelectExpression::ExtractHavingCondition() {
  return std::move(FHavingCondition);
}

void TZelSqlSelectExpression::DeleteHavingCondition() { FHavingCondition.reset(); }

// When DeleteFactor returns true the whole condition is dropped, leaving the select without a
// search condition.
void TZelSqlSelectExpression::DeleteFactor(TZelBooleanFactor* Factor) {
  if (FSearchCondition && FSearchCondition->DeleteFactor(Factor)) FSearchCondition.reset();
}

void TZelSqlSelectExpression::AddGroupByExpression(std::unique_ptr<TZelExpression> Expression) {
  FGroupByExpressions.push_back(std::move(Expression));
}

// Aggregated when there is any GROUP BY expression or any element's expression is aggregated; an
// element without an expression counts as not aggregated.
bool TZelSqlSelectExpression::IsAggregated() const {
  if (!FGroupByExpressions.empty()) return true;
  for (const auto& element : FSelectElements)
    if (element->ScalarExpression() != nullptr && element->ScalarExpression()->IsAggregated()) return true;
  return false;
}

// Leaves one reference to ATableName and no WHERE; select elements, grouping and HAVING are kept.
void TZelSqlSelectExpression::ReplaceUngroupedTable(const String& ATableName) {
  FTableReferences.Clear();
  FSearchCondition.reset();
  FTableReferences.Add(std::make_unique<TZelSqlTableReference>(ATableName));
}

void TZelSqlSelectExpression::GetZelColumnType(const String& ColumnName, int16_t& ColumnType) const {
  ColumnTypeOfTables(FCatalog, GetTableList(), ColumnName, ColumnType);
}

// Joins each table reference's list with commas, none before the first; no references give an
// empty text.
template <class Fn>
String TZelSqlSelectExpression::JoinedLists(Fn&& List) const {
  String text;
  for (int i = 0; i < FTableReferences.GetCount(); ++i)
    text += (i == 0 ? u"" : u",") + List(*FTableReferences.GetItem(i));
  return text;
}

String TZelSqlSelectExpression::GetTableList() const {
  return JoinedLists([](const TZelSqlTableReference& R) { return R.GetTableList(); });
}
String TZelSqlSelectExpression::GetAliasList() const {
  return JoinedLists([](const TZelSqlTableReference& R) { return R.GetAliasList(); });
}
String TZelSqlSelectExpression::GetInternalNameList() const {
  return JoinedLists([](const TZelSqlTableReference& R) { return R.GetInternalNameList(); });
}

void TZelSqlSelectExpression::ReplaceAlias(const String& Alias, const String& InternalName) {
  // Renaming a name to itself would change nothing, so it is skipped.
  if (Alias == InternalName) return;
  for (int i = 0; i < FTableReferences.GetCount(); ++i) FTableReferences.GetItem(i)->ReplaceAlias(Alias, InternalName);
  for (const auto& element : FSelectElements) element->ReplaceAlias(Alias, InternalName);
  if (FSearchCondition) FSearchCondition->ReplaceAlias(Alias, InternalName);
  for (const auto& expression : FGroupByExpressions) expression->ReplaceAlias(Alias, InternalName);
  // The three raster bounds share one loop over pointers to their fields.
  for (const auto* raster : {&FGroupByRasterBegin, &FGroupByRasterEnd, &FGroupByRasterStep})
    if (*raster) (*raster)->ReplaceAlias(Alias, InternalName);
  if (FHavingCondition) FHavingCondition->ReplaceAlias(Alias, InternalName);
}

void TZelSqlSelectExpression::ReplaceAliases() {
  std::vector<std::pair<String, String>> renamings;
  for (int i = 0; i < FTableReferences.GetCount(); ++i) {
    const TZelSqlTableReference& reference = *FTableReferences.GetItem(i);
    const std::vector<String> internals = zel::sql::SplitNameList(reference.GetInternalNameList());
    const std::vector<String> aliases = zel::sql::SplitNameList(reference.GetAliasList());
    // Pairs are formed by position; when the lists differ in length the extra names are dropped.
    for (size_t k = 0; k < internals.size() && k < aliases.size(); ++k) renamings.emplace_back(aliases[k], internals[k]);
  }
  // One alias may be another reference's table (FROM b a, c b): renamed one
  // after the other, a.x would become b.x and then c.x. Every alias first
  // takes a name no text can hold, and only then its internal name.
  for (size_t k = 0; k < renamings.size(); ++k) ReplaceAlias(renamings[k].first, PlaceholderAlias(k));
  for (size_t k = 0; k < renamings.size(); ++k) ReplaceAlias(PlaceholderAlias(k), renamings[k].second);
}

// Table references, then WHERE, then HAVING; select elements and GROUP BY expressions are not
// optimised here.
void TZelSqlSelectExpression::Optimize() {
  for (int i = 0; i < FTableReferences.GetCount(); ++i) FTableReferences.GetItem(i)->Optimize();
  if (FSearchCondition) FSearchCondition->Optimize();
  if (FHavingCondition) FHavingCondition->Optimize();
}

// Visits itself, then each element's expression, the table references, WHERE and HAVING; GROUP BY
// expressions and raster bounds are not visited.
void TZelSqlSelectExpression::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& element : FSelectElements)
    if (element->ScalarExpression() != nullptr) element->ScalarExpression()->TraverseDepthFirst(Visitor);
  for (int i = 0; i < FTableReferences.GetCount(); ++i) FTableReferences.GetItem(i)->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  if (FHavingCondition) FHavingCondition->TraverseDepthFirst(Visitor);
}

// Phase one prepares every element's expression and then the table references; an expression left
// without a data type raises an unknown column type error with the element's SQL text.
void TZelSqlSelectExpression::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                            const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  for (const auto& element : FSelectElements) {
    TZelExpression* expression = element->ScalarExpression();
    if (expression == nullptr) continue;
    expression->Prepare(Context, Options);
    if (expression->DataType() == nullptr)
      throw ESqlCommand(zel::err::kUnknownColumnType, {os::FormatArg(element->GetSqlText())});
  }
  for (int i = 0; i < FTableReferences.GetCount(); ++i)
    FTableReferences.GetItem(i)->PreparePhase1(Context, Options, OnCheckForOuterReference);
}

// Phase two prepares the table references and then WHERE and HAVING with the outer-reference
// event.
void TZelSqlSelectExpression::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                            const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  for (int i = 0; i < FTableReferences.GetCount(); ++i)
    FTableReferences.GetItem(i)->PreparePhase2(Context, Options, OnCheckForOuterReference);
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OnCheckForOuterReference);
  if (FHavingCondition) FHavingCondition->Prepare(Context, Options, OnCheckForOuterReference);
}

// ---- set operations -----------------------------------------------------------------------------

void TZelSqlSetOperationPart::AddCorrespondingFields(const std::vector<String>& Names) {
  // The first call creates the list; later calls append, duplicates included.
  if (!FCorrespondingFields) FCorrespondingFields.emplace();
  FCorrespondingFields->insert(FCorrespondingFields->end(), Names.begin(), Names.end());
}

// ---- table terms --------------------------------------------------------------------------------

TZelSqlTableTerm::TZelSqlTableTerm(std::unique_ptr<TZelSqlTablePrimitive> APrimitive)
    : FTablePrimitive(std::move(APrimitive)) {}

// The primitive and the following term are cloned when present.
TZelSqlTableTerm::TZelSqlTableTerm(const TZelSqlTableTerm& Source)
    : TZelSqlSetOperationPart(Source),
      FTablePrimitive(Source.FTablePrimitive ? Source.FTablePrimitive->Clone() : nullptr),
      FTableTerm(Source.FTableTerm ? Source.FTableTerm->Clone() : nullptr) {}

TZelSqlTableTerm::~TZelSqlTableTerm() = default;

std::unique_ptr<TZelSqlTableTerm> TZelSqlTableTerm::CreateCopy() const {
  return std::unique_ptr<TZelSqlTableTerm>(new TZelSqlTableTerm(*this));
}

// Swaps in the new primitive and hands the old one back to the caller.
std::unique_ptr<TZelSqlTablePrimitive> TZelSqlTableTerm::ReplaceTablePrimitive(
    std::unique_ptr<TZelSqlTablePrimitive> Value) {
  std::swap(FTablePrimitive, Value);
  return Value;
}

std::unique_ptr<TZelSqlTableTerm> TZelSqlTableTerm::ReplaceTableTerm(std::unique_ptr<TZelSqlTableTerm> Value) {
  std::swap(FTableTerm, Value);
  return Value;
}


String TZelSqlTableTerm::GetTableList() const {
  // Lists the primitive's tables and then those of the following terms; FTablePrimitive must not
  // be null here.
  return JoinLists(FTablePrimitive->GetTableList(), FTableTerm ? FTableTerm->GetTableList() : String());
}
String TZelSqlTableTerm::GetAliasList() const {
  return JoinLists(FTablePrimitive->GetAliasList(), FTableTerm ? FTableTerm->GetAliasList() : String());
}
String TZelSqlTableTerm::GetInternalNameList() const {
  return JoinLists(FTablePrimitive->GetInternalNameList(), FTableTerm ? FTableTerm->GetInternalNameList() : String());
}

namespace {

// SELECT * FROM t [alias] with nothing else: the table itself.
std::unique_ptr<TZelSqlTablePrimitive> TrivialSelect(const TZelSqlTablePrimitive& Primitive) {
  // Only a select with a single asterisk element and a single table reference, and without
  // DISTINCT, TOP, WHERE, GROUP BY or HAVING, becomes a plain table; anything else gives null.
  auto* select = dynamic_cast<const TZelSqlSelectExpression*>(&Primitive);
  if (select == nullptr || select->IsDistinct() || select->TopCount() != 0 || select->SelectElementCount() != 1 ||
      !select->GetSelectElement(0)->IsAsterisk() || select->SearchCondition() != nullptr ||
      select->GroupByExpressionCount() != 0 || select->HavingCondition() != nullptr ||
      select->TableReferences().GetCount() != 1)
    return nullptr;
  const std::vector<String> tables = zel::sql::SplitNameList(select->GetTableList());
  const std::vector<String> aliases = zel::sql::SplitNameList(select->GetAliasList());
  // A reference naming more than one table, such as a join, stays a select.
  if (tables.size() != 1 || aliases.size() != 1) return nullptr;
  // The table takes the name from the select's table list, which is its reference's internal name,
  // and the alias from its alias list.
  auto table = std::make_unique<TZelSqlTableSimplePrimitive>(tables[0]);
  table->SetAliasName(aliases[0]);
  return table;
}

}  // namespace

void TZelSqlTableTerm::Optimize() {
  // Walks the chain of terms in a loop; each primitive may be swapped for its plain table before
  // it is optimised.
  for (TZelSqlTableTerm* term = this; term != nullptr; term = term->FTableTerm.get()) {
    if (auto table = TrivialSelect(*term->FTablePrimitive)) term->FTablePrimitive = std::move(table);
    term->FTablePrimitive->Optimize();
  }
}

// Visits itself, its primitive, then the following terms.
void TZelSqlTableTerm::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTablePrimitive->TraverseDepthFirst(Visitor);
  if (FTableTerm) FTableTerm->TraverseDepthFirst(Visitor);
}

void TZelSqlTableTerm::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FTablePrimitive->PreparePhase1(Context, Options, OnCheckForOuterReference);
  if (FTableTerm) FTableTerm->PreparePhase1(Context, Options, OnCheckForOuterReference);
}

void TZelSqlTableTerm::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FTablePrimitive->PreparePhase2(Context, Options, OnCheckForOuterReference);
  if (FTableTerm) FTableTerm->PreparePhase2(Context, Options, OnCheckForOuterReference);
}

void TZelSqlTableTerm::ReplaceAliases() {
  FTablePrimitive->ReplaceAliases();
  if (FTableTerm) FTableTerm->ReplaceAliases();
}

// ---- table expressions --------------------------------------------------------------------------

TZelSqlTableExpression::TZelSqlTableExpression(std::unique_ptr<TZelSqlTableTerm> ATerm) : FTableTerm(std::move(ATerm)) {}

// The term and the following expression are cloned when present, with the set-operation flag.
TZelSqlTableExpression::TZelSqlTableExpression(const TZelSqlTableExpression& Source)
    : TZelSqlSetOperationPart(Source),
      FTableTerm(Source.FTableTerm ? Source.FTableTerm->Clone() : nullptr),
      FTableExpression(Source.FTableExpression ? Source.FTableExpression->Clone() : nullptr),
      FIsUnion(Source.FIsUnion) {}

TZelSqlTableExpression::~TZelSqlTableExpression() = default;

std::unique_ptr<TZelSqlTableExpression> TZelSqlTableExpression::CreateCopy() const {
  return std::unique_ptr<TZelSqlTableExpression>(new TZelSqlTableExpression(*this));
}

std::unique_ptr<TZelSqlTableTerm> TZelSqlTableExpression::ReplaceTableTerm(std::unique_ptr<TZelSqlTableTerm> Value) {
  std::swap(FTableTerm, Value);
  return Value;
}

std::unique_ptr<TZelSqlTableExpression> TZelSqlTableExpression::ReplaceTableExpression(
    std::unique_ptr<TZelSqlTableExpression> Value) {
  std::swap(FTableExpression, Value);
  return Value;
}


bool TZelSqlTableExpression::IsTrivial() const {
  // Trivial only without a following expression or term and with a trivial primitive.
  return !FTableExpression && FTableTerm && !FTableTerm->TableTerm() && FTableTerm->TablePrimitive()->IsTrivial();
}

TZelSqlSelectExpression* TZelSqlTableExpression::SelectExpression() const {
  // Null for a set operation or a chained term; otherwise the single primitive when it is a
  // select.
  if (FTableExpression || !FTableTerm || FTableTerm->TableTerm()) return nullptr;
  return dynamic_cast<TZelSqlSelectExpression*>(FTableTerm->TablePrimitive());
}

bool TZelSqlTableExpression::IsSelect() const { return SelectExpression() != nullptr; }

String TZelSqlTableExpression::GetTableList() const {
  return JoinLists(FTableTerm->GetTableList(), FTableExpression ? FTableExpression->GetTableList() : String());
}
String TZelSqlTableExpression::GetAliasList() const {
  return JoinLists(FTableTerm->GetAliasList(), FTableExpression ? FTableExpression->GetAliasList() : String());
}
String TZelSqlTableExpression::GetInternalNameList() const {
  return JoinLists(FTableTerm->GetInternalNameList(),
                   FTableExpression ? FTableExpression->GetInternalNameList() : String());
}

void TZelSqlTableExpression::Optimize() {
  // A lone parenthesised table expression stands for its inner expression.
  if (!FTableExpression && !FTableTerm->TableTerm()) {
    auto* simple = dynamic_cast<TZelSqlTableSimplePrimitive*>(FTableTerm->TablePrimitive());
    if (simple != nullptr && simple->TableName().empty() && simple->TableExpression() != nullptr) {
      // Takes the inner expression out, leaving the primitive empty; its set-operation settings
      // and parts then replace this expression's own.
      std::unique_ptr<TZelSqlTableExpression> inner = simple->ReplaceTableExpression(String());
      FIsUnion = inner->FIsUnion;
      FAll = inner->FAll;
      FCorrespondingFields = std::move(inner->FCorrespondingFields);
      FTableTerm = std::move(inner->FTableTerm);
      FTableExpression = std::move(inner->FTableExpression);
      // The inner expression may itself be a lone parenthesised one.
      Optimize();
      return;
    }
  }
  // Walks the chain of set operations and optimises each term; the unwrapping above applies to
  // this head only.
  for (TZelSqlTableExpression* expression = this; expression != nullptr;
       expression = expression->FTableExpression.get())
    expression->FTableTerm->Optimize();
}

void TZelSqlTableExpression::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  FTableTerm->TraverseDepthFirst(Visitor);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

void TZelSqlTableExpression::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                           const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FTableTerm->PreparePhase1(Context, Options, OnCheckForOuterReference);
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, OnCheckForOuterReference);
}

void TZelSqlTableExpression::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                           const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FTableTerm->PreparePhase2(Context, Options, OnCheckForOuterReference);
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, OnCheckForOuterReference);
}

void TZelSqlTableExpression::ReplaceAliases() {
  FTableTerm->ReplaceAliases();
  if (FTableExpression) FTableExpression->ReplaceAliases();
}

// ---- queries ------------------------------------------------------------------------------------

TZelSqlQuery::TZelSqlQuery(TZelCatalog* ACatalog, TZelSqlCommand* AParentCommand,
                           std::unique_ptr<TZelSqlTableExpression> ATableExpression)
    : TZelSqlCommand(ACatalog), FParentCommand(AParentCommand), FTableExpression(std::move(ATableExpression)) {}

TZelSqlQuery::~TZelSqlQuery() = default;

// Clones the table expression and the sort list, and takes catalog, parent, context, table name,
// recalc handler, result set and flags as they stand; like the command copy it starts without
// outer references.
std::unique_ptr<TZelSqlQuery> TZelSqlQuery::CreateCopy() const {
  auto copy = std::make_unique<TZelSqlQuery>(FCatalog, FParentCommand,
                                             FTableExpression ? FTableExpression->Clone() : nullptr);
  copy->FContext = FContext;
  copy->FTableName = FTableName;
  for (int i = 0; i < FSortSpecificationList.GetCount(); ++i)
    copy->FSortSpecificationList.Add(FSortSpecificationList.GetItem(i)->Clone());
  copy->FOnRecalc = FOnRecalc;
  copy->FResultSet = FResultSet;
  copy->FMustRecalc = FMustRecalc;
  copy->FOrderedForLookUp = FOrderedForLookUp;
  copy->FIsPrepared = FIsPrepared;
  return copy;
}

// Calls the handler when there is one and clears the recalc flag either way.
void TZelSqlQuery::Recalc() {
  if (FOnRecalc) FOnRecalc(*this);
  FMustRecalc = false;
}

// True when any factor visited is an outer reference; the visitor does not enter subquery
// comparisons.
bool TZelSqlQuery::IsCorrelated() {
  TCorrelationVisitor visitor;
  TraverseDepthFirst(visitor);
  return visitor.Found;
}

bool TZelSqlQuery::IsPrimitiveQuery() const {
  // A single term with no set operation; it takes FTableTerm as present whenever there is a table
  // expression.
  return FTableExpression && !FTableExpression->TableExpression() && !FTableExpression->TableTerm()->TableTerm();
}

String TZelSqlQuery::GetTableList() const { return FTableExpression ? FTableExpression->GetTableList() : String(); }
String TZelSqlQuery::GetAliasList() const { return FTableExpression ? FTableExpression->GetAliasList() : String(); }
String TZelSqlQuery::GetInternalNameList() const {
  return FTableExpression ? FTableExpression->GetInternalNameList() : String();
}

// Only a query that is a single select can name a table here; a set operation reports false.
bool TZelSqlQuery::UsesTable(const String& Name) const {
  const TZelSqlSelectExpression* select = FTableExpression ? FTableExpression->SelectExpression() : nullptr;
  if (select == nullptr) return false;
  for (int i = 0; i < select->TableReferences().GetCount(); ++i)
    if (select->TableReferences().GetItem(i)->ContainsTableName(Name)) return true;
  return false;
}

void TZelSqlQuery::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FTableExpression) FTableExpression->TraverseDepthFirst(Visitor);
}

// A query answers outer-reference checks from its own tables through FindOuterReference.
bool TZelSqlQuery::CheckForOuterReference(TZelSqlQuery* Inner, const String& ColumnName, TZelSqlVariable*& Variable) {
  return FindOuterReference(Inner, ColumnName, Variable);
}

void TZelSqlQuery::ReplaceAliases() {
  if (!FTableExpression) return;
  FTableExpression->ReplaceAliases();
  // Only a qualified sort column can name an alias: the name lists are made
  // only when one is there (a statement is prepared again at every open of
  // its query, and making them cost more than the renaming).
  bool qualified = false;
  // Stops at the first sort column that holds a dot.
  for (int i = 0; i < FSortSpecificationList.GetCount() && !qualified; ++i)
    qualified = FSortSpecificationList.GetItem(i)->ColumnNameOrIdx().find(u'.') != String::npos;
  if (!qualified) return;
  const std::vector<String> internals = zel::sql::SplitNameList(GetInternalNameList());
  const std::vector<String> aliases = zel::sql::SplitNameList(GetAliasList());
  // Each sort column is renamed once, by the first alias that qualifies it
  // (an alias may be another table's name).
  for (int i = 0; i < FSortSpecificationList.GetCount(); ++i) {
    TZelSqlSortSpecification* sort = FSortSpecificationList.GetItem(i);
    const String& column = sort->ColumnNameOrIdx();
    for (size_t k = 0; k < internals.size() && k < aliases.size(); ++k) {
      // An alias equal to its internal name needs no renaming.
      if (aliases[k] == internals[k]) continue;
      const String prefix = aliases[k] + u".";
      // The alias must match as written, case included, followed by a dot; with alias a and
      // internal name b, a.x becomes b.x.
      if (!column.starts_with(prefix)) continue;
      sort->SetColumnNameOrIdx(internals[k] + u"." + column.substr(prefix.size()));
      break;
    }
  }
}

void TZelSqlQuery::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The base phase does nothing; aliases are replaced before the table expression prepares, so it
  // sees internal names.
  TZelSqlCommand::PreparePhase1(Context, Options, OnCheckForOuterReference);
  ReplaceAliases();
  if (FTableExpression) FTableExpression->PreparePhase1(Context, Options, OnCheckForOuterReference);
}

void TZelSqlQuery::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                 const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // Set before the parts prepare, so FindOuterReference and UpdateOuterReferences on this query
  // use this context from then on.
  FContext = Context;
  if (FTableExpression) FTableExpression->PreparePhase2(Context, Options, OnCheckForOuterReference);
  // The base marks the query prepared only after its parts prepared without throwing.
  TZelSqlCommand::PreparePhase2(Context, Options, OnCheckForOuterReference);
  // A freshly prepared query recalculates at its next use.
  FMustRecalc = true;
}

// Only the table expression is optimised; the sort list stays as it is.
void TZelSqlQuery::Optimize() {
  if (FTableExpression) FTableExpression->Optimize();
}
