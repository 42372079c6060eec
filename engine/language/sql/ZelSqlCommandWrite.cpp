// The INSERT, UPDATE and DELETE trees: their lists, preparation,
// assignment, optimisation, visiting and SQL texts.
#include "engine/language/sql/ZelSqlCommandWrite.h"

#include <algorithm>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

namespace {

std::unique_ptr<TZelExpression> ColumnExpression(const String& Name) {
  return TZelExpression::CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(Name)));
}

TZelSimpleFactor* ColumnFactor(const TZelExpression& Column) {
  return dynamic_cast<TZelSimpleFactor*>(Column.LoneFactor());
}

// Binds the column, lets a literal or parameter value take its type, then
// binds the value.
void PrepareAssignment(TZelExpression& Column, TZelExpression& Value, TVrcContext* Context,
                       TZelPrepareOptions Options, const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  Column.Prepare(Context, Options, OnCheckForOuterReference);
  if (Value.Term() != nullptr && Value.Term()->Factor() != nullptr)
    Value.Term()->Factor()->SetReferenceExpression(&Column);
  Value.Prepare(Context, Options, OnCheckForOuterReference);
}

// Computes Value and writes it into the column through the column's
// accessor. A parameter's value of the value's own type is written from
// where it lies, as its calculation would copy it.
// Factor is Column's factor and Lone Value's lone factor (either may be
// none), as ColumnFactor and ValueFactor find them.
void Assign(TZelSimpleFactor* Factor, const TZelSimpleFactor* Lone, const TZelExpression& Column,
            TZelExpression& Value) {
  if (Factor == nullptr) RaiseEngineError(zel::err::kUnknownIdentifier, Column.SqlText());
  if (Lone != nullptr && Lone->DataType() == Value.DataType())
    if (const TZelDataValue* held = Lone->ParameterValueInPlace()) {
      // A whole number into a 32-bit column is written as the column's own
      // value: the general store would convert it only to write these bytes.
      if (const TZelIntegerType* whole = Value.DataType()->AsIntegerType();
          whole != nullptr && Factor->AssignWholeNumber(whole->GetInteger(*held)))
        return;
      Factor->AssignValue(*held, Value.DataType());
      return;
    }
  zel::TZelValueGuard value(Value.DataType());
  Value.Calculate(value.Value);
  Factor->AssignValue(value.Value, Value.DataType());
}

const TZelSimpleFactor* ValueFactor(const TZelExpression& Value) {
  return dynamic_cast<const TZelSimpleFactor*>(Value.LoneFactor());
}

void Assign(const TZelExpression& Column, TZelExpression& Value) {
  Assign(ColumnFactor(Column), ValueFactor(Value), Column, Value);
}

// A term of one factor, unsigned, as a simple factor; else none.
const TZelSimpleFactor* PlainFactor(const TZelTerm* Term) {
  if (Term == nullptr || Term->Term() != nullptr) return nullptr;
  const auto* factor = dynamic_cast<const TZelSimpleFactor*>(Term->Factor());
  return factor != nullptr && factor->Sign() == sfsNone ? factor : nullptr;
}

bool IsInteger(const TZelDataType* Type) { return Type != nullptr && Type->AsIntegerType() != nullptr; }

// For Value of the form "column + literal" (either way round) over
// integers, the column of the record Target writes being a 32-bit one:
// that column and that literal. None otherwise.
std::pair<const TZelSimpleFactor*, const TZelSimpleFactor*> IntegerSum(const TZelSimpleFactor* Target,
                                                                       const TZelExpression& Value) {
  const std::pair<const TZelSimpleFactor*, const TZelSimpleFactor*> none{nullptr, nullptr};
  if (Target == nullptr || Value.BinaryOperator() != dboPlus || Value.Expression() == nullptr ||
      Value.Expression()->Expression() != nullptr || !IsInteger(Value.DataType()))
    return none;
  const TZelSimpleFactor* column = PlainFactor(Value.Term());
  const TZelSimpleFactor* literal = PlainFactor(Value.Expression()->Term());
  if (column == nullptr || literal == nullptr) return none;
  if (column->FactorType() == sftLiteral) std::swap(column, literal);
  if (column->FactorType() != sftColumn || literal->FactorType() != sftLiteral) return none;
  if (column->Accessor() == nullptr || column->Accessor() != Target->Accessor()) return none;
  if (!IsInteger(column->DataType()) || column->DataType()->ColumnType() != zel::ctInteger ||
      !IsInteger(literal->DataType()))
    return none;
  return {column, literal};
}

// Value = Column + Literal into Target, the sum taken here: the general
// evaluation of so plain a value costs more than the rest of the row's
// assignment. Every case the sum alone does not settle (a null, a record
// that cannot be read, a sum beyond the value's type) is left to the
// general way, which answers it as always: false then, nothing written.
template <class Assignment>
bool AssignIntegerSum(Assignment& A, const TZelExpression& Value) {
  TZelSimpleFactor* const Target = A.Column;
  TZelAccessor* accessor = A.SumColumn->Accessor();
  if (!A.SumKnown) {
    A.SumKnown = true;
    const TZelDataType* literalType = A.SumLiteral->DataType();
    const TZelDataType* columnType = Target->DataType();
    A.SumUsable = !literalType->IsNull(A.SumLiteral->ConvertedLiteral()) && IsInteger(columnType);
    if (A.SumUsable) {
      A.SumAdd = literalType->GetInteger(A.SumLiteral->ConvertedLiteral());
      // A sum goes in as it stands only inside the value's type and the
      // column's type both.
      int64_t low = 0, high = 0;
      TZelIntegerType::Bounds(Value.DataType()->ColumnType(), A.SumLow, A.SumHigh);
      TZelIntegerType::Bounds(columnType->ColumnType(), low, high);
      A.SumLow = std::max(A.SumLow, low);
      A.SumHigh = std::min(A.SumHigh, high);
    }
  }
  if (accessor == nullptr || accessor != Target->Accessor() || !A.SumUsable) return false;
  if (accessor->ReadRecordImage() < 0) return false;
  TZelRelation& relation = *accessor->Relation();
  // The column's 32-bit form read where it lies, as the relation's own
  // reader reads it.
  const auto& read = relation.Int32Place(A.Read, A.SumColumn->FieldNo());
  int32_t stored = 0;
  if (!read.Fits ||
      !ReadFieldInt32(accessor->RecordPtr(), read.Pos, read.Size, stored, read.Level, read.NullByte))
    return false;
  int64_t sum = 0;
  if (__builtin_add_overflow(int64_t(stored), A.SumAdd, &sum)) return false;
  if (sum < A.SumLow || sum > A.SumHigh) return false;
  // Written as a value of the column's own type, which the column takes
  // without a conversion: the same bytes as the value's type converted.
  const TZelDataType* columnType = Target->DataType();
  // A 32-bit column of the target's record takes the sum as it stands:
  // the bytes the general store would write, without a value record. (The
  // record image was read above; a column too small for the form is left
  // to the general way, which reports it.)
  const auto& write = relation.Int32Place(A.Write, Target->FieldNo());
  if (write.Fits && relation.GetColumnDef(Target->FieldNo())->DataType->ColumnType() == zel::ctInteger &&
      sum >= INT32_MIN && sum <= INT32_MAX) {
    WriteFieldInt32(accessor->RecordPtr(), write.Pos, write.Size, false, int32_t(sum), write.Level,
                                write.NullByte);
    return true;
  }
  zel::TZelValueGuard value(columnType);
  columnType->SetInteger(value.Value, sum);
  Target->AssignValue(value.Value, columnType);
  return true;
}

// Items joined by ", ", the last followed by ") " instead.
template <class Items>
String ClosedList(const Items& List) {
  String text;
  for (const auto& item : List) text += item->SqlText() + u", ";
  if (text.size() >= 2) text.replace(text.size() - 2, 2, u") ");
  return text;
}

}  // namespace

// ---- INSERT -------------------------------------------------------------------------------------

TZelSqlInsertCommand::TZelSqlInsertCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlInsertCommand::~TZelSqlInsertCommand() = default;

void TZelSqlInsertCommand::AddColumn(std::unique_ptr<TZelExpression> Column) {
  FAssignments.clear();
  FColumns.push_back(std::move(Column));
}
void TZelSqlInsertCommand::AddValue(std::unique_ptr<TZelExpression> Value) {
  FAssignments.clear();
  FValues.push_back(std::move(Value));
}

String TZelSqlInsertCommand::GetColumnName(int Index) const {
  const TZelSimpleFactor* factor = ColumnFactor(*GetColumn(Index));
  return factor != nullptr ? factor->ColumnNameOrLiteral() : String();
}

std::unique_ptr<TZelSqlQuery> TZelSqlInsertCommand::ReplaceSourceQuery(const String& ATableName) {
  auto term = std::make_unique<TZelSqlTableTerm>(std::make_unique<TZelSqlTableSimplePrimitive>(ATableName));
  auto query = std::make_unique<TZelSqlQuery>(FCatalog, this, std::make_unique<TZelSqlTableExpression>(std::move(term)));
  std::swap(query, FSourceQuery);
  return query;
}

void TZelSqlInsertCommand::ExecuteAssignment() {
  const size_t count = std::min(FColumns.size(), FValues.size());
  if (FAssignments.size() != count) {
    for (size_t i = 0; i < count; ++i) Assign(*FColumns[i], *FValues[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) Assign(FAssignments[i].Column, FAssignments[i].Value, *FColumns[i], *FValues[i]);
}

String TZelSqlInsertCommand::GetTableList() const {
  String list = TZelSqlCommand::GetTableList();
  if (FSourceQuery) {
    const String tables = FSourceQuery->TableList();
    if (!tables.empty()) list += u"," + tables;
  }
  return list;
}

String TZelSqlInsertCommand::GetSqlText() const {
  String text = u"INSERT INTO " + zel::sql::SqlName(FTableName);
  if (!FColumns.empty()) text += u" (" + ClosedList(FColumns);
  if (FSourceQuery) {
    text += u" " + FSourceQuery->SqlText();
  } else {
    // Without values the statement was read without a value list, and is
    // written so.
    text += u" VALUES";
    if (!FValues.empty()) text += u"(" + ClosedList(FValues);
  }
  return text;
}

void TZelSqlInsertCommand::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FSourceQuery) {
    FSourceQuery->TraverseDepthFirst(Visitor);
    return;
  }
  for (const auto& value : FValues) value->TraverseDepthFirst(Visitor);
}

void TZelSqlInsertCommand::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The factors are found again once the trees are prepared afresh.
  FAssignments.clear();
  TZelSqlCommand::PreparePhase1(Context, Options, OnCheckForOuterReference);
  if (FColumns.empty() && FCatalog != nullptr) {
    // The target table's columns in order, as many as there are values.
    const TZelRltnIdx rltnIdx = FCatalog->FindRltnIdx(FTableName);
    TZelRelation* relation = FCatalog->GetRelation(rltnIdx);
    if (relation != nullptr) {
      const int count = std::min<int>(int(FValues.size()), relation->ColumnCount());
      for (int i = 1; i <= count; ++i) FColumns.push_back(ColumnExpression(relation->GetColumnDef(i)->Name));
    }
  }
  if (FSourceQuery) {
    FSourceQuery->PreparePhase1(Context, Options, OnCheckForOuterReference);
    return;
  }
  for (size_t i = 0; i < FValues.size() && i < FColumns.size(); ++i)
    PrepareAssignment(*FColumns[i], *FValues[i], Context, Options, OnCheckForOuterReference);
}

void TZelSqlInsertCommand::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FContext = Context;
  FAssignments.clear();
  TZelSqlCommand::PreparePhase2(Context, Options, OnCheckForOuterReference);
  if (FSourceQuery) return;
  const size_t count = std::min(FColumns.size(), FValues.size());
  for (size_t i = 0; i < count; ++i) FAssignments.push_back({ColumnFactor(*FColumns[i]), ValueFactor(*FValues[i])});
}

void TZelSqlInsertCommand::Optimize() {
  if (FSourceQuery) FSourceQuery->Optimize();
}

// ---- UPDATE -------------------------------------------------------------------------------------

TZelSqlUpdateCommand::TZelSqlUpdateCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlUpdateCommand::~TZelSqlUpdateCommand() = default;

void TZelSqlUpdateCommand::AddColumn(std::unique_ptr<TZelExpression> Column) {
  FAssignments.clear();
  FColumns.push_back(std::move(Column));
}

void TZelSqlUpdateCommand::AddExpression(std::unique_ptr<TZelExpression> Expression) {
  FAssignments.clear();
  FExpressions.push_back(std::move(Expression));
  FSubQueries.push_back(nullptr);
}

void TZelSqlUpdateCommand::AddSubQuery(std::unique_ptr<TZelSqlQuery> Query) {
  FAssignments.clear();
  FSubQueries.push_back(std::move(Query));
  FExpressions.push_back(nullptr);
}

bool TZelSqlUpdateCommand::GetHasSubQueries() const {
  for (const auto& query : FSubQueries)
    if (query) return true;
  return false;
}

void TZelSqlUpdateCommand::ReplaceExpression(int Index, std::unique_ptr<TZelExpression> Expression) {
  FAssignments.clear();
  FExpressions.at(size_t(Index)) = std::move(Expression);
}

std::unique_ptr<TZelSqlQuery> TZelSqlUpdateCommand::ReplaceSubquery(int Index, std::unique_ptr<TZelSqlQuery> Query) {
  std::unique_ptr<TZelSqlQuery>& slot = FSubQueries.at(size_t(Index));
  std::swap(slot, Query);
  return Query;
}

void TZelSqlUpdateCommand::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

void TZelSqlUpdateCommand::ExecuteAssignment() {
  const size_t count = std::min(FColumns.size(), FExpressions.size());
  if (FAssignments.size() != count) {
    for (size_t i = 0; i < count; ++i)
      if (FExpressions[i]) Assign(*FColumns[i], *FExpressions[i]);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!FExpressions[i]) continue;
    TAssignment& a = FAssignments[i];
    if (a.SumColumn != nullptr && AssignIntegerSum(a, *FExpressions[i])) continue;
    Assign(a.Column, a.Value, *FColumns[i], *FExpressions[i]);
  }
}

String TZelSqlUpdateCommand::GetSqlText() const {
  String text = u"UPDATE " + zel::sql::SqlName(FTableName) + u" SET ";
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (i > 0) text += u", ";
    text += FColumns[i]->SqlText() + u" = ";
    if (i < FExpressions.size() && FExpressions[i])
      text += FExpressions[i]->SqlText();
    else if (i < FSubQueries.size() && FSubQueries[i])
      text += u"(" + FSubQueries[i]->SqlText() + u")";
  }
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->SqlText();
  return text;
}

void TZelSqlUpdateCommand::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& expression : FExpressions)
    if (expression) expression->TraverseDepthFirst(Visitor);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
  for (const auto& query : FSubQueries)
    if (query) query->TraverseDepthFirst(Visitor);
}

bool TZelSqlUpdateCommand::CheckForOuterReference(TZelSqlQuery* Inner, const String& ColumnName,
                                                  TZelSqlVariable*& Variable) {
  return FindOuterReference(Inner, ColumnName, Variable);
}

void TZelSqlUpdateCommand::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FAssignments.clear();
  TZelSqlCommand::PreparePhase1(Context, Options, OnCheckForOuterReference);
  for (size_t i = 0; i < FColumns.size() && i < FExpressions.size(); ++i)
    if (FExpressions[i]) PrepareAssignment(*FColumns[i], *FExpressions[i], Context, Options, OnCheckForOuterReference);
}

void TZelSqlUpdateCommand::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FContext = Context;
  FAssignments.clear();
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OnCheckForOuterReference);
  TZelSqlCommand::PreparePhase2(Context, Options, OnCheckForOuterReference);
  const size_t count = std::min(FColumns.size(), FExpressions.size());
  for (size_t i = 0; i < count; ++i) {
    TZelSimpleFactor* column = ColumnFactor(*FColumns[i]);
    if (!FExpressions[i]) {
      FAssignments.push_back({column, nullptr, nullptr, nullptr});
      continue;
    }
    const auto [sumColumn, sumLiteral] = IntegerSum(column, *FExpressions[i]);
    FAssignments.push_back({column, ValueFactor(*FExpressions[i]), sumColumn, sumLiteral});
  }
}

void TZelSqlUpdateCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}

// ---- DELETE -------------------------------------------------------------------------------------

TZelSqlDeleteCommand::TZelSqlDeleteCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlDeleteCommand::~TZelSqlDeleteCommand() = default;

void TZelSqlDeleteCommand::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

String TZelSqlDeleteCommand::GetSqlText() const {
  String text = u"DELETE FROM " + zel::sql::SqlName(FTableName);
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->SqlText();
  return text;
}

void TZelSqlDeleteCommand::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  if (FSearchCondition) FSearchCondition->TraverseDepthFirst(Visitor);
}

void TZelSqlDeleteCommand::PreparePhase1(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  TZelSqlCommand::PreparePhase1(Context, Options, OnCheckForOuterReference);
}

void TZelSqlDeleteCommand::PreparePhase2(TVrcContext* Context, TZelPrepareOptions Options,
                                         const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  FContext = Context;
  if (FSearchCondition) FSearchCondition->Prepare(Context, Options, OnCheckForOuterReference);
  TZelSqlCommand::PreparePhase2(Context, Options, OnCheckForOuterReference);
}

void TZelSqlDeleteCommand::Optimize() {
  if (FSearchCondition) FSearchCondition->Optimize();
}
