// Expression trees: construction, preparation, calculation and the
// structural services. The text forms and the literal conversions are in
// ZelExpressionText.cpp.
#include "engine/language/expressions/ZelExpression.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsCodePage.h"

namespace zel::expr {

// What a record owns follows from its type word, so any type releases it;
// an empty record owns nothing.
void ReleaseValue(TZelDataValue& Value) {
  if (!TZelDataType::IsEmpty(Value)) TZelDataType::ReleaseRecord(Value);
}

// Value copied into Target (released first); an empty Value leaves Target
// empty.
void CopyValue(const TZelDataValue& Value, const TZelDataType* DataType, TZelDataValue& Target) {
  // Target is released first so that whatever it owned is not leaked when it is overwritten. With
  // a null DataType, or an empty Value, Target ends up released and empty, and nothing is copied.
  ReleaseValue(Target);
  if (DataType != nullptr && !TZelDataType::IsEmpty(Value)) DataType->CopyTo(Value, Target);
}

// Whether Text stored as a value of Type reads back unchanged.
static bool HoldsTextExactly(const TZelDataType* Type, const String& Text) {
  // The text goes into a temporary value of Type, held by a guard so that it is released on every
  // path. Any std::exception from the conversion counts as "not held", so the caller falls back to
  // a wide text type instead of failing.
  try {
    zel::TZelValueGuard value(Type);
    Type->SetWideString(value.Value, Text);
    // A round trip: the text is read back and compared with what went in. A text longer than the
    // type takes comes back cut and differs, so the answer is false.
    return TZelDataType::GetWideString(Type, value.Value) == Text;
  } catch (const std::exception&) {
    return false;
  }
}

// A zero type word in the value means no value was ever produced, which is not the same as a typed
// null. For a ctChar declared type a zero type word is not treated as missing. With a null
// DataType, a zero type word always counts as no value.
bool IsNoValue(const TZelDataValue& Value, const TZelDataType* DataType) {
  return Value.ColumnType == 0 && (DataType == nullptr || DataType->ColumnType() != ctChar);
}

// The accessor set of a context; none when the context has none.
TZelAccessorSet* AccessorSetOf(TVrcContext* Context) {
  // Both the context and its accessor set may be absent; either case yields nullptr rather than a
  // dereference.
  if (Context == nullptr || Context->AccessorSet() == nullptr) return nullptr;
  return Context->AccessorSet()->ZelAccessorSet();
}

// Joins the non-empty table lists into one sorted list without duplicates.
// Table names and aliases ignore case, so the list does too.
void AddInvolved(std::vector<String>& Tables, const String& CommaText) {
  // The loop runs while start <= size, so the piece after the last comma is also read. Trace
  // "A,B": A is taken from 0..1, start becomes 2, then B up to the end, and start becomes 4, which
  // ends the loop. An empty CommaText yields one empty piece, which is skipped.
  size_t start = 0;
  while (start <= CommaText.size()) {
    size_t end = CommaText.find(u',', start);
    if (end == String::npos) end = CommaText.size();
    String name = CommaText.substr(start, end - start);
    // Empty pieces, such as the middle of "A,,B" or a whole empty list, add nothing.
    if (!name.empty()) {
      bool present = false;
      // The comparison ignores case and keeps the first spelling seen: after "t1", a later "T1" is
      // dropped.
      for (const String& t : Tables) present = present || CompareTextCollated(t, name) == 0;
      if (!present) Tables.push_back(name);
    }
    start = end + 1;
  }
}

// Tables is sorted in place, so the caller's vector comes back ordered. The stable sort keeps
// insertion order among names the collation ranks equal.
String InvolvedText(std::vector<String>& Tables) {
  std::stable_sort(Tables.begin(), Tables.end(),
                   [](const String& A, const String& B) { return CompareTextCollated(A, B) < 0; });
  String text;
  // A comma goes before every name but the first, so there is no leading or trailing comma; an
  // empty vector gives an empty String.
  for (const String& t : Tables) text += (text.empty() ? u"" : u",") + t;
  return text;
}

// Engine error 44 for two operand types without a result type, 144 for an
// operand nothing typed. The texts are made only for the error.
template <class L, class R>
const TZelDataType* OperatorResultType(TZelDataBinaryOperator Op, const L& Left, const R& Right) {
  // The left operand is checked first, so when both lack a type the error names the left one's SQL
  // text.
  if (Left.DataType() == nullptr) RaiseEngineError(err::kUnknownColumnType, Left.SqlText());
  if (Right.DataType() == nullptr) RaiseEngineError(err::kUnknownColumnType, Right.SqlText());
  // GetResultDataType answers nullptr when the operator has no result for this pair of types; the
  // message then joins both SQL type names with "->".
  const TZelDataType* type = TZelDataType::GetResultDataType(Op, Left.DataType(), Right.DataType());
  if (type == nullptr)
    RaiseEngineError(err::kTypeMismatch, Left.DataType()->SqlName() + u"->" + Right.DataType()->SqlName());
  return type;
}

}  // namespace zel::expr

using namespace zel::expr;

// ---- expression ---------------------------------------------------------------------------

TZelExpression::TZelExpression() : FTerm(std::make_unique<TZelTerm>()) {
  // All three value slots start empty, so the destructor's ReleaseValue calls are sound even if
  // the expression is never calculated.
  TZelDataType::InitValue(FIntermediateValue);
  TZelDataType::InitValue(FTermValue);
  TZelDataType::InitValue(ResultValue);
}

TZelExpression::TZelExpression(std::unique_ptr<TZelTerm> ATerm) : FTerm(std::move(ATerm)) {
  TZelDataType::InitValue(FIntermediateValue);
  TZelDataType::InitValue(FTermValue);
  TZelDataType::InitValue(ResultValue);
  // A null term is replaced by an empty one, so FTerm is never null; every method here
  // dereferences FTerm without checking. FDataType is the term's type at this moment and is
  // recomputed by Prepare.
  if (!FTerm) FTerm = std::make_unique<TZelTerm>();
  FDataType = FTerm->DataType();
}

// The copy is deep: the term and the operator chain are cloned, while the catalog pointer is
// shared. The work slots start empty and only ResultValue is copied, using the copied FDataType.
TZelExpression::TZelExpression(const TZelExpression& Source)
    : TZelSyntaxNode(Source),
      FCatalog(Source.FCatalog),
      FTerm(TZelTerm::CreateCopy(*Source.FTerm)),
      FExpression(Source.FExpression ? Source.FExpression->Clone() : nullptr),
      FOperator(Source.FOperator),
      FDataType(Source.FDataType) {
  TZelDataType::InitValue(FIntermediateValue);
  TZelDataType::InitValue(FTermValue);
  TZelDataType::InitValue(ResultValue);
  CopyValue(Source.ResultValue, FDataType, ResultValue);
}

// Only the value slots need explicit release; the term and the chain are owned by unique_ptr and
// freed afterwards.
TZelExpression::~TZelExpression() {
  ReleaseValue(FIntermediateValue);
  ReleaseValue(FTermValue);
  ReleaseValue(ResultValue);
}

std::unique_ptr<TZelExpression> TZelExpression::CreateSimple(std::unique_ptr<TZelTerm> ATerm) {
  return std::make_unique<TZelExpression>(std::move(ATerm));
}

std::unique_ptr<TZelExpression> TZelExpression::CreateCopy(const TZelExpression& Source) { return Source.Clone(); }

// Clone builds a deep copy through the copy constructor; CreateCopy above simply delegates to it.
std::unique_ptr<TZelExpression> TZelExpression::Clone() const {
  return std::unique_ptr<TZelExpression>(new TZelExpression(*this));
}

// A literal is wrapped as expression, then term, then simple factor: the same nesting every
// expression has, so the literal prepares and calculates like any other operand.
std::unique_ptr<TZelExpression> TZelExpression::CreateLiteral(const TZelDataValue& Value,
                                                              const TZelDataType* DataType) {
  return CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateLiteral(Value, DataType)));
}

// The text is stored as it is; SetLiteralValue leaves the value empty, so the conversion to a
// value happens in PrepareLiteral.
std::unique_ptr<TZelExpression> TZelExpression::CreateLiteral(const String& Text, int16_t ColumnType) {
  return CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateLiteral(Text, ColumnType)));
}

std::unique_ptr<TZelExpression> TZelExpression::CreateDefaultValue(int16_t ColumnType) {
  // An unknown column type raises kUnknownColumnType with the number as text.
  const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ColumnType);
  if (type == nullptr) RaiseEngineError(zel::err::kUnknownColumnType, os::IntToStr(ColumnType));
  // The guard releases the default value on leaving, even when CreateLiteral throws; CreateLiteral
  // keeps its own copy through CopyValue.
  zel::TZelValueGuard value(type);
  type->GetDefault(value.Value);
  return CreateLiteral(value.Value, type);
}

void TZelExpression::SetTerm(std::unique_ptr<TZelTerm> Value) {
  // A null term becomes an empty one to keep FTerm non-null. FDataType is not touched here;
  // Prepare recomputes it.
  FTerm = Value ? std::move(Value) : std::make_unique<TZelTerm>();
}

// A null Value is allowed and means this level has no operator chain.
void TZelExpression::SetExpression(std::unique_ptr<TZelExpression> Value) { FExpression = std::move(Value); }

TZelFactor* TZelExpression::LoneFactor() const {
  // A factor is answered only when neither level has an operator: for "a" it is the factor, for
  // "a*b" or "a+b" it is nullptr.
  return FExpression == nullptr && FTerm->Term() == nullptr ? FTerm->Factor() : nullptr;
}

bool TZelExpression::IsAggregated() const {
  return FTerm->IsAggregated() || (FExpression && FExpression->IsAggregated());
}
bool TZelExpression::IsColumnName() const { return FExpression == nullptr && FTerm->IsColumnName(); }
// IsConstant needs every part constant, whereas IsColumnName and IsLiteral hold only for an
// expression without a chain.
bool TZelExpression::IsConstant() const { return FTerm->IsConstant() && (!FExpression || FExpression->IsConstant()); }
bool TZelExpression::IsLiteral() const { return FExpression == nullptr && FTerm->IsLiteral(); }

String TZelExpression::LiteralValue() const {
  TZelFactor* factor = LoneFactor();
  // For anything but a lone literal factor the answer is an empty String.
  return factor != nullptr && factor->IsLiteral() ? factor->LiteralValue() : String();
}

AnsiString TZelExpression::LiteralValueAnsi() const {
  TZelFactor* factor = LoneFactor();
  return factor != nullptr && factor->IsLiteral() ? factor->LiteralValueAnsi() : AnsiString();
}

// Each level's list is already joined without duplicates; the two are merged again here, and
// InvolvedText sorts the result.
String TZelExpression::InvolvedTables() const {
  std::vector<String> tables;
  AddInvolved(tables, FTerm->InvolvedTables());
  if (FExpression) AddInvolved(tables, FExpression->InvolvedTables());
  return InvolvedText(tables);
}

void TZelExpression::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                             const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The catalog is taken from the context's accessor set when one exists; otherwise the earlier
  // value is kept.
  if (TZelAccessorSet* set = AccessorSetOf(Context)) FCatalog = set->Catalog();
  // The term and the chain must both be prepared before OperatorResultType reads their DataTypes,
  // and before CalculateChain passes those types to TZelDataType::Calculate.
  FTerm->Prepare(Context, Options, OnCheckForOuterReference);
  if (FExpression) {
    FExpression->Prepare(Context, Options, OnCheckForOuterReference);
    FDataType = OperatorResultType(FOperator, *FTerm, *FExpression);
  } else {
    FDataType = FTerm->DataType();
  }
}

void TZelExpression::Calculate(TZelDataValue& Result) {
  // The set of relations touched is gathered into a temporary and thrown away; callers that need
  // it use the overload that takes RltnIdxs.
  TZelRltnIdxSet relations;
  DoCalculate(Result, relations);
}

void TZelExpression::Calculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) { DoCalculate(Result, RltnIdxs); }

void TZelExpression::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  // The arithmetic of the value types reports overflow and division by zero
  // with the platform's exceptions; the engine reports them as its errors.
  try {
    CalculateChain(Result, RltnIdxs);
  } catch (const EOverflow&) {
    // An overflow is reported with this expression's SQL text, whereas a division by zero carries
    // no arguments.
    RaiseEngineError(zel::err::kValueOutOfRange, SqlText());
  } catch (const EZeroDivide&) {
    throw EZelEngine(zel::err::kDivisionByZero, std::vector<os::FormatArg>{});
  } catch (const EDivByZero&) {
    throw EZelEngine(zel::err::kDivisionByZero, std::vector<os::FormatArg>{});
  }
  // A result that never received a value raises kNoValue, even though the calculation itself
  // returned normally.
  if (IsNoValue(Result, FDataType)) RaiseEngineError(zel::err::kNoValue, SqlText());
  // Floats overflow to infinity (or lose their value) without an exception.
  if (FDataType != nullptr && zel::IsFloatType(FDataType) && !FDataType->IsNull(Result) &&
      !std::isfinite(FDataType->GetDouble(Result)))
    RaiseEngineError(zel::err::kValueOutOfRange, SqlText());
}

void TZelExpression::CalculateChain(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  // Without a chain the term writes straight into Result, so none of the member work slots are
  // used.
  if (!FExpression) {
    FTerm->DoCalculate(Result, RltnIdxs);
    return;
  }
  // Both operands go into slots owned by this node, which are overwritten on every call. The
  // node's chain is its right operand: the result is Term FOperator (value of the rest).
  FTerm->DoCalculate(FTermValue, RltnIdxs);
  FExpression->DoCalculate(FIntermediateValue, RltnIdxs);
  // Result is released before Calculate writes it, so that a value left from an earlier call is
  // not leaked.
  ReleaseValue(Result);
  // The operand types are the children's types and the result type is FDataType, all set by
  // Prepare, so Prepare must run before any calculation.
  TZelDataType::Calculate(FOperator, FTerm->DataType(), FTermValue, FExpression->DataType(), FIntermediateValue,
                          FDataType, Result);
}

void TZelExpression::CalcAggregations() {
  // Aggregation calls go to the term first and then down the chain, in the same order as
  // calculation.
  FTerm->CalcAggregations();
  if (FExpression) FExpression->CalcAggregations();
}

void TZelExpression::ResetAggregations() {
  FTerm->ResetAggregations();
  if (FExpression) FExpression->ResetAggregations();
}

void TZelExpression::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  // Traversal is pre-order: this node, then its term, then the rest of the chain.
  Visitor.PerformOperation(*this);
  FTerm->TraverseDepthFirst(Visitor);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
}

// Both sides must end together: a column is not the same as the column plus
// more (the null-safe rewrite and the calculated-index match rely on this).
bool TZelExpression::IsSyntacticallyEqual(const TZelExpression& Other) const {
  // The operators are compared before the terms, so two chains that differ only in plus versus
  // minus at some level are unequal.
  if (FOperator != Other.FOperator || !FTerm->IsSyntacticallyEqual(*Other.FTerm)) return false;
  // If exactly one side has a chain they differ; if neither has one, the equal terms decide.
  if (!FExpression || !Other.FExpression) return !FExpression && !Other.FExpression;
  return FExpression->IsSyntacticallyEqual(*Other.FExpression);
}

void TZelExpression::ReplaceAlias(const String& Alias, const String& InternalName) {
  // The alias is replaced in the term and then through the whole chain.
  FTerm->ReplaceAlias(Alias, InternalName);
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
}

void TZelExpression::ConvertColumnsToOuterRefs() {
  // Every column below this expression becomes an outer reference, in the term and in every level
  // of the chain.
  FTerm->ConvertColumnsToOuterRefs();
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
}

void TZelExpression::InvertOperation() {
  // Only this level's operator is swapped, plus for minus and minus for plus; any other operator,
  // and every level further down the chain, is left unchanged.
  if (FOperator == dboPlus)
    FOperator = dboMinus;
  else if (FOperator == dboMinus)
    FOperator = dboPlus;
}

// ---- term ------------------------------------------------------------------------------------

TZelTerm::TZelTerm() {
  // Without a factor FDataType stays unset; Prepare then raises kNoValue for the missing factor.
  TZelDataType::InitValue(FValue);
  TZelDataType::InitValue(FRestValue);
}

TZelTerm::TZelTerm(std::unique_ptr<TZelFactor> AFactor) : FFactor(std::move(AFactor)) {
  TZelDataType::InitValue(FValue);
  TZelDataType::InitValue(FRestValue);
  // The factor's type is taken provisionally; Prepare recomputes it once any operator chain is
  // known.
  if (FFactor) FDataType = FFactor->DataType();
}

// The factor and the chain are cloned; the work slots start empty and are not copied.
TZelTerm::TZelTerm(const TZelTerm& Source)
    : TZelSyntaxNode(Source),
      FFactor(Source.FFactor ? Source.FFactor->Clone() : nullptr),
      FTerm(Source.FTerm ? CreateCopy(*Source.FTerm) : nullptr),
      FOperator(Source.FOperator),
      FDataType(Source.FDataType) {
  TZelDataType::InitValue(FValue);
  TZelDataType::InitValue(FRestValue);
}

TZelTerm::~TZelTerm() {
  ReleaseValue(FValue);
  ReleaseValue(FRestValue);
}

std::unique_ptr<TZelTerm> TZelTerm::CreateSimple(std::unique_ptr<TZelFactor> AFactor) {
  return std::make_unique<TZelTerm>(std::move(AFactor));
}

std::unique_ptr<TZelTerm> TZelTerm::CreateCopy(const TZelTerm& Source) {
  return std::unique_ptr<TZelTerm>(new TZelTerm(Source));
}

void TZelTerm::SetFactor(std::unique_ptr<TZelFactor> Value) {
  FFactor = std::move(Value);
  // With a chain present the type is left alone, because the combined type comes from
  // OperatorResultType in Prepare.
  if (FFactor && !FTerm) FDataType = FFactor->DataType();
}

void TZelTerm::SetTerm(std::unique_ptr<TZelTerm> Value) { FTerm = std::move(Value); }

bool TZelTerm::IsAggregated() const {
  return (FFactor && FFactor->IsAggregated()) || (FTerm && FTerm->IsAggregated());
}
bool TZelTerm::IsColumnName() const { return !FTerm && FFactor && FFactor->IsColumnName(); }
bool TZelTerm::IsConstant() const {
  // A term without a factor is never constant.
  return FFactor && FFactor->IsConstant() && (!FTerm || FTerm->IsConstant());
}
bool TZelTerm::IsLiteral() const { return !FTerm && FFactor && FFactor->IsLiteral(); }

String TZelTerm::InvolvedTables() const {
  std::vector<String> tables;
  // A missing factor or chain contributes nothing to the list.
  if (FFactor) AddInvolved(tables, FFactor->InvolvedTables());
  if (FTerm) AddInvolved(tables, FTerm->InvolvedTables());
  return InvolvedText(tables);
}

void TZelTerm::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // A term must have a factor; a missing one raises kNoValue with an empty text.
  if (!FFactor) RaiseEngineError(zel::err::kNoValue, String());
  FFactor->Prepare(Context, Options, OnCheckForOuterReference);
  if (FTerm) {
    FTerm->Prepare(Context, Options, OnCheckForOuterReference);
    // Both sides are prepared before the operator's result type is looked up, as in
    // TZelExpression::Prepare.
    FDataType = OperatorResultType(FOperator, *FFactor, *FTerm);
  } else {
    FDataType = FFactor->DataType();
  }
}

void TZelTerm::Calculate(TZelDataValue& Result) {
  TZelRltnIdxSet relations;
  DoCalculate(Result, relations);
}

// Exceptions from the arithmetic pass through unchanged here. They become engine errors in
// TZelExpression::DoCalculate when the term is reached through an expression.
void TZelTerm::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  if (!FTerm) {
    FFactor->DoCalculate(Result, RltnIdxs);
    return;
  }
  // The factor and the rest are computed into slots owned by the term; Result is released only
  // afterwards, just before the operator writes it.
  FFactor->DoCalculate(FValue, RltnIdxs);
  FTerm->DoCalculate(FRestValue, RltnIdxs);
  ReleaseValue(Result);
  TZelDataType::Calculate(FOperator, FFactor->DataType(), FValue, FTerm->DataType(), FRestValue, FDataType, Result);
}

void TZelTerm::CalcAggregations() {
  if (FFactor) FFactor->CalcAggregations();
  if (FTerm) FTerm->CalcAggregations();
}

void TZelTerm::ResetAggregations() {
  if (FFactor) FFactor->ResetAggregations();
  if (FTerm) FTerm->ResetAggregations();
}

void TZelTerm::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  // Traversal is pre-order: the term, then its factor, then the rest of the chain.
  Visitor.PerformOperation(*this);
  if (FFactor) FFactor->TraverseDepthFirst(Visitor);
  if (FTerm) FTerm->TraverseDepthFirst(Visitor);
}

bool TZelTerm::IsSyntacticallyEqual(const TZelTerm& Other) const {
  // The operators are compared first. Two absent factors count as equal, while one absent factor
  // makes the terms differ.
  if (FOperator != Other.FOperator) return false;
  if (!FFactor || !Other.FFactor) {
    if (FFactor || Other.FFactor) return false;
  } else if (!FFactor->IsSyntacticallyEqual(*Other.FFactor)) {
    return false;
  }
  // A chain on one side only makes the terms differ.
  if (!FTerm || !Other.FTerm) return !FTerm && !Other.FTerm;
  return FTerm->IsSyntacticallyEqual(*Other.FTerm);
}

void TZelTerm::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FFactor) FFactor->ReplaceAlias(Alias, InternalName);
  if (FTerm) FTerm->ReplaceAlias(Alias, InternalName);
}

void TZelTerm::ConvertColumnsToOuterRefs() {
  if (FFactor) FFactor->ConvertColumnsToOuterRefs();
  if (FTerm) FTerm->ConvertColumnsToOuterRefs();
}

void TZelTerm::InvertOperation() {
  // Multiply and divide are swapped at this level only; other operators and deeper levels are left
  // unchanged.
  if (FOperator == dboMultiply)
    FOperator = dboDivide;
  else if (FOperator == dboDivide)
    FOperator = dboMultiply;
}

// ---- factor ----------------------------------------------------------------------------------

TZelFactor::TZelFactor(const TZelFactor& Source)
    : TZelSyntaxNode(Source), FSign(Source.FSign), FDataType(Source.FDataType) {
  TZelDataType::InitValue(FValue);
  // The copy takes the source's value through CopyValue, with the copied type.
  CopyValue(Source.FValue, FDataType, FValue);
}

TZelFactor::~TZelFactor() { ReleaseValue(FValue); }

void TZelFactor::Calculate(TZelDataValue& Result) {
  TZelRltnIdxSet relations;
  DoCalculate(Result, relations);
}

void TZelFactor::ApplySign(TZelDataValue& Result) const {
  // Only a minus sign with a known type changes the value; a plus or absent sign leaves Result as
  // it is.
  if (FSign != sfsMinus || FDataType == nullptr) return;
  // A plain struct copy moves ownership into argument, and Result is reset so that CalculateWith
  // writes into an empty value. For example, Result 5 becomes argument 5 and Result becomes -5.
  TZelDataValue argument = Result;  // takes over what Result owned
  TZelDataType::InitValue(Result);
  try {
    FDataType->CalculateWith(duoMinus, Result, FDataType, argument);
  } catch (...) {
    // argument is released on both the failure path and the success path, and exactly once on
    // each, because Result no longer owns that record.
    ReleaseValue(argument);
    throw;
  }
  ReleaseValue(argument);
}

void TZelFactor::CheckSign() const {
  // A minus sign is allowed on numeric and null types and is not checked while the type is
  // unknown. For example, a minus on a text column raises a type mismatch whose text is the SQL
  // followed by ": " and the type's SQL name.
  if (FSign != sfsMinus || FDataType == nullptr || zel::IsNumericType(FDataType) || zel::IsNullType(FDataType))
    return;
  RaiseEngineError(zel::err::kTypeMismatch, SqlText() + u": " + FDataType->SqlName());
}

// ---- simple factor -----------------------------------------------------------------------------

TZelSimpleFactor::TZelSimpleFactor() { TZelDataType::InitValue(FLiteralValue); }

TZelSimpleFactor::TZelSimpleFactor(const TZelSimpleFactor& Source)
    : TZelFactor(Source),
      FVariables(Source.FVariables),
      FType(Source.FType),
      FColumnNameOrLiteral(Source.FColumnNameOrLiteral),
      FParameterName(Source.FParameterName),
      FExpression(Source.FExpression ? Source.FExpression->Clone() : nullptr),
      FSqlFunction(Source.FSqlFunction ? Source.FSqlFunction->Clone() : nullptr),
      FVariable(Source.FVariable),
      FAccessor(Source.FAccessor),
      FRltnPos(Source.FRltnPos),
      FFieldNo(Source.FFieldNo),
      FBoundRltnIdx(Source.FBoundRltnIdx),
      FBoundFieldNo(Source.FBoundFieldNo),
      FMayLackRecord(Source.FMayLackRecord) {
  TZelDataType::InitValue(FLiteralValue);
  CopyValue(Source.FLiteralValue, FDataType, FLiteralValue);
}

TZelSimpleFactor::~TZelSimpleFactor() { ReleaseValue(FLiteralValue); }

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateColumnReference(const String& ColumnName) {
  // Only the name and the column kind are set; the binding to a relation and field happens in
  // PrepareColumn.
  auto factor = std::make_unique<TZelSimpleFactor>();
  factor->SetColumnName(ColumnName);
  return factor;
}

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateBoundColumn(const String& ColumnName, TZelRltnIdx RltnIdx,
                                                                     int16_t FieldNo) {
  auto factor = CreateColumnReference(ColumnName);
  // A bound column skips the lookup by name in PrepareColumn; the name is kept for its text and
  // for its error messages.
  factor->FBoundRltnIdx = RltnIdx;
  factor->FBoundFieldNo = FieldNo;
  return factor;
}

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateExpression(std::unique_ptr<TZelExpression> AExpression) {
  auto factor = std::make_unique<TZelSimpleFactor>();
  // The factor takes the expression's current type; Prepare refreshes it after the expression is
  // prepared.
  factor->SetExpression(std::move(AExpression));
  return factor;
}

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateLiteral(const TZelDataValue& Value,
                                                                  const TZelDataType* DataType) {
  auto factor = std::make_unique<TZelSimpleFactor>();
  factor->SetLiteralValue(Value, DataType);
  return factor;
}

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateLiteral(const String& Text, int16_t ColumnType) {
  const TZelDataType* type;
  // Text literals get an approximate text type sized to the text's length; any other column type
  // goes through GetDataType. PrepareLiteral may still replace this type.
  if (ColumnType == zel::ctString || ColumnType == zel::ctWideString)
    type = TZelDataType::GetApproxStringType(ColumnType, false, 6, String(), int32_t(Text.size()));
  else
    type = TZelDataType::GetDataType(ColumnType, false, 6);
  auto factor = std::make_unique<TZelSimpleFactor>();
  factor->SetLiteralValue(Text, type);
  return factor;
}

std::unique_ptr<TZelSimpleFactor> TZelSimpleFactor::CreateCopy(const TZelSimpleFactor& Source) {
  return std::unique_ptr<TZelSimpleFactor>(new TZelSimpleFactor(Source));
}

std::unique_ptr<TZelFactor> TZelSimpleFactor::Clone() const { return CreateCopy(*this); }

void TZelSimpleFactor::SetColumnName(const String& Value) {
  // The name is stored in the same field that literals use for their text; FType tells which of
  // the two it holds.
  FColumnNameOrLiteral = Value;
  FType = sftColumn;
}

void TZelSimpleFactor::SetExpression(std::unique_ptr<TZelExpression> Value) {
  FExpression = std::move(Value);
  FType = sftExpression;
  // The type is taken when the expression is set and refreshed by Prepare.
  if (FExpression) FDataType = FExpression->DataType();
}

void TZelSimpleFactor::SetSqlFunction(std::unique_ptr<TZelFunction> Value) {
  FSqlFunction = std::move(Value);
  FType = sftFunction;
  // As with expressions, the function's type now is provisional until Prepare.
  if (FSqlFunction) FDataType = FSqlFunction->DataType();
}

void TZelSimpleFactor::SetParameterName(const String& Value) {
  FParameterName = Value;
  FType = sftParameter;
}

void TZelSimpleFactor::ReleaseLiteral() { ReleaseValue(FLiteralValue); }

void TZelSimpleFactor::SetLiteralValue(const TZelDataValue& Value, const TZelDataType* DataType) {
  // Any earlier literal value is released before the kind and type change.
  ReleaseLiteral();
  FType = sftLiteral;
  FDataType = DataType;
  // Without a type, with a null type, or with a null value, the text becomes "NULL". A known type
  // still copies the value, so that a typed null stays typed.
  if (DataType == nullptr || zel::IsNullType(DataType) || DataType->IsNull(Value)) {
    FColumnNameOrLiteral = u"NULL";
    if (DataType != nullptr) CopyValue(Value, DataType, FLiteralValue);
    return;
  }
  // The value is stored now, so PrepareLiteral later finds it non-empty and returns at once
  // without converting any text. The text written here is only the display form of the value.
  CopyValue(Value, DataType, FLiteralValue);
  String text;
  DataType->ConvertToString(FLiteralValue, text);
  FColumnNameOrLiteral = text;
}

void TZelSimpleFactor::SetLiteralValue(const String& Text, const TZelDataType* DataType) {
  // Releasing the value leaves it empty, which is what makes PrepareLiteral convert Text to a
  // value later.
  ReleaseLiteral();
  FType = sftLiteral;
  FColumnNameOrLiteral = Text;
  FDataType = DataType;
}

bool TZelSimpleFactor::GetIsAggregated() const {
  // Only a function or a nested expression can aggregate; columns, literals and parameters never
  // do.
  if (FType == sftFunction && FSqlFunction) return FSqlFunction->IsAggregated();
  if (FType == sftExpression && FExpression) return FExpression->IsAggregated();
  return false;
}

bool TZelSimpleFactor::GetIsConstant() const {
  switch (FType) {
    case sftLiteral:
    case sftParameter:
      // Literals and parameters count as constant; columns, outer references and an unset kind do
      // not.
      return true;
    case sftFunction:
      return FSqlFunction && FSqlFunction->IsConstant();
    case sftExpression:
      return FExpression && FExpression->IsConstant();
    default:
      return false;
  }
}

// For a literal given as a value, this is its ConvertToString text or "NULL".
String TZelSimpleFactor::GetLiteralValue() const { return FType == sftLiteral ? FColumnNameOrLiteral : String(); }

AnsiString TZelSimpleFactor::GetLiteralValueAnsi() const {
  // The text is converted through os::StringToAnsi, and only for literals.
  return FType == sftLiteral ? os::StringToAnsi(FColumnNameOrLiteral) : AnsiString();
}

String TZelSimpleFactor::GetInvolvedTables() const {
  switch (FType) {
    case sftColumn: {
      // The qualifier ends at the first dot: "T.A" gives "T", while an unqualified "A" gives an
      // empty list.
      size_t dot = FColumnNameOrLiteral.find(u'.');
      return dot == String::npos ? String() : FColumnNameOrLiteral.substr(0, dot);
    }
    case sftExpression:
      return FExpression ? FExpression->InvolvedTables() : String();
    case sftFunction:
      return FSqlFunction ? FSqlFunction->InvolvedTables() : String();
    default:
      return String();
  }
}

void TZelSimpleFactor::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // Each kind prepares its own source and sets FDataType. CheckSign runs after every branch, so
  // that it sees the final type.
  switch (FType) {
    case sftFunction:
      // Each of these kinds must have its child; a missing one, or an unset kind, raises kNoValue
      // with an empty text.
      if (!FSqlFunction) RaiseEngineError(zel::err::kNoValue, String());
      FSqlFunction->Prepare(Context, Options, OnCheckForOuterReference);
      FDataType = FSqlFunction->DataType();
      break;
    case sftExpression:
      if (!FExpression) RaiseEngineError(zel::err::kNoValue, String());
      FExpression->Prepare(Context, Options, OnCheckForOuterReference);
      FDataType = FExpression->DataType();
      break;
    case sftLiteral:
      PrepareLiteral(Options);
      break;
    case sftColumn:
      PrepareColumn(Context, OnCheckForOuterReference);
      break;
    case sftParameter:
      PrepareParameter();
      break;
    case sftOuterReference:
      // A factor already turned into an outer reference must resolve again on every Prepare, or it
      // fails with its name.
      if (!ResolveOuterReference(OnCheckForOuterReference))
        RaiseEngineError(zel::err::kUnknownIdentifier, FColumnNameOrLiteral);
      break;
    default:
      RaiseEngineError(zel::err::kNoValue, String());
  }
  CheckSign();
}

void TZelSimpleFactor::PrepareLiteral(TZelPrepareOptions Options) {
  // Values stored by SetLiteralValue(Value, …), or converted by an earlier Prepare, are kept as
  // they are; only literals that still hold text go on.
  if (!TZelDataType::IsEmpty(FLiteralValue)) return;
  // The column comes from SetReferenceExpression, which copies FAccessor and FFieldNo from a bare
  // column the literal meets. Without such a column, columnType stays nullptr.
  const TZelDataType* columnType = FAccessor != nullptr && FFieldNo > 0
                                       ? TZelDataType::GetVariableType(
                                             FAccessor->Relation()->GetColumnDef(FFieldNo)->DataType)
                                       : nullptr;
  if (FDataType == nullptr || zel::IsNullType(FDataType)) {
    // NULL takes the type of the column it is compared with, as a null of
    // that type: no text to convert.
    if (columnType != nullptr) {
      // The nullable form of the column's type is used, because the literal must be able to hold a
      // null even when the column cannot.
      FDataType = columnType->GetNullableType(true);
      FDataType->SetNull(FLiteralValue);
    } else if (FDataType != nullptr) {
      FDataType->SetNull(FLiteralValue);
    }
    return;
  }
  // A literal whose type differs from the column's in column type takes the column's type, so its
  // text is converted as a value of that column's type.
  if (columnType != nullptr && columnType->ColumnType() != FDataType->ColumnType()) FDataType = columnType;
  // Compared with a column, a text the type cannot hold exactly (a letter
  // its code page lacks, more characters than it takes) would compare as
  // what the conversion left of it ("?", a cut prefix) and match values
  // that differ from it: it keeps every character in a wide text instead.
  if (columnType != nullptr && FDataType->AsStringType() != nullptr &&
      !HoldsTextExactly(FDataType, FColumnNameOrLiteral))
    FDataType = TZelDataType::GetApproxStringType(zel::ctWideString, true, 9999, String(),
                                                  int32_t(FColumnNameOrLiteral.size()));
  // The conversion uses local formats only when tpoLocalFormats is among the options. It happens
  // once; each calculation after that copies FLiteralValue.
  const TZelDataType* type = FDataType;
  TextToValue(FColumnNameOrLiteral, FDataType->ColumnType(), FLiteralValue, Options.Contains(tpoLocalFormats), type);
}

void TZelSimpleFactor::PrepareColumn(TVrcContext* Context,
                                     const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  TZelAccessorSet* set = AccessorSetOf(Context);
  int16_t fieldNo = 0;
  TZelRltnIdx rltnIdx = 0;
  // A bound factor must name an existing accessor and a field in 1..GetColumnCount; anything else
  // raises kUnknownIdentifier. When accessor is non-null, set is non-null too, because the
  // accessor came from it.
  if (FBoundRltnIdx > 0) {
    TZelAccessor* accessor = set != nullptr ? set->GetAccessor(FBoundRltnIdx) : nullptr;
    if (accessor == nullptr || FBoundFieldNo < 1 || FBoundFieldNo > accessor->Relation()->GetColumnCount())
      RaiseEngineError(zel::err::kUnknownIdentifier, FColumnNameOrLiteral);
    BindColumn(Context, accessor, int16_t(set->RltnPosFromRltnIdx(FBoundRltnIdx)), FBoundFieldNo);
    return;
  }
  // An unqualified name is first a column of the primary relation: a
  // table's check or calculation reads its own record even when another
  // open table, earlier in the set, has a column of that name.
  if (TZelAccessor* primary = set != nullptr ? set->PrimaryAccessor() : nullptr;
      primary != nullptr && FColumnNameOrLiteral.find(u'.') == String::npos) {
    // FindColumn answers a positive field number when the primary relation has the column;
    // otherwise fieldNo and rltnIdx stay 0.
    if (const int16_t column = primary->Relation()->FindColumn(FColumnNameOrLiteral, false); column > 0) {
      fieldNo = column;
      rltnIdx = primary->RltnIdx();
    }
  }
  // FindField over the whole set runs only when the primary relation did not already supply the
  // column. The order of resolution is: a column of the primary relation, then any column of the
  // set, then an outer reference, then a parameter.
  if (set != nullptr && (rltnIdx > 0 || set->FindField(FColumnNameOrLiteral, false, fieldNo, rltnIdx, false))) {
    // If GetAccessor finds no accessor for the index, resolution falls through to the
    // outer-reference and parameter steps.
    FAccessor = set->GetAccessor(rltnIdx);
    if (FAccessor != nullptr) {
      BindColumn(Context, FAccessor, int16_t(set->RltnPosFromRltnIdx(rltnIdx)), fieldNo);
      return;
    }
  }
  // An outer reference beats a variable of the same name, and so does any column of the set.
  if (ResolveOuterReference(OnCheckForOuterReference)) return;
  // A name that is no column may name a statement parameter: the
  // procedural language's SQL reads its variables that way, as values.
  if (FVariables != nullptr && FColumnNameOrLiteral.find(u'.') == String::npos &&
      FVariables->FindVariable(FColumnNameOrLiteral) != nullptr) {
    // The factor becomes a parameter with no column binding, so PrepareParameter keeps the
    // variable's own type.
    FType = sftParameter;
    FParameterName = FColumnNameOrLiteral;
    FAccessor = nullptr;
    FFieldNo = 0;
    PrepareParameter();
    return;
  }
  RaiseEngineError(zel::err::kUnknownIdentifier, FColumnNameOrLiteral);
}

void TZelSimpleFactor::BindColumn(TVrcContext* Context, TZelAccessor* Accessor, int16_t RltnPos, int16_t FieldNo) {
  FAccessor = Accessor;
  FRltnPos = RltnPos;
  FFieldNo = FieldNo;
  // The type is the column's declared type, seen through GetVariableType.
  FDataType = TZelDataType::GetVariableType(Accessor->Relation()->GetColumnDef(FieldNo)->DataType);
  // A non-nullable column of a relation in the context's optional set may meet a row that has no
  // record of it. Its type is then made nullable, so that DoCalculate can answer a null for it.
  FMayLackRecord = Context != nullptr && !FDataType->Nullable() &&
                   RltnIdxInSet(Context->OptionalRelations(), Accessor->RltnIdx());
  if (FMayLackRecord) FDataType = FDataType->GetNullableType(true);
}

bool TZelSimpleFactor::ResolveOuterReference(const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  TZelSqlVariable* variable = nullptr;
  // With no callback, a callback that answers false, or no variable returned, the factor is left
  // unchanged and false is returned.
  if (!OnCheckForOuterReference || !OnCheckForOuterReference(FColumnNameOrLiteral, variable) ||
      variable == nullptr)
    return false;
  FType = sftOuterReference;
  FVariable = variable;
  FDataType = variable->DataType();
  // The name is cleared, so IsSyntacticallyEqual compares outer references through FVariable
  // instead.
  FColumnNameOrLiteral.clear();
  return true;
}

void TZelSimpleFactor::LookUpVariable() {
  // FVariables must be non-null here; both callers check it first.
  FVariable = FVariables->FindVariable(FParameterName);
  if (FVariable != nullptr) return;
  // An unknown name gets a new variable with no type, which the variable list owns; FVariable only
  // points at it.
  auto variable = std::make_unique<TZelSqlVariable>(FParameterName, nullptr);
  FVariable = variable.get();
  FVariables->AddVariable(std::move(variable));
}

namespace {

// The type a parameter takes from the column it meets. A text parameter
// declared longer than a text column keeps its length, in the column's
// text type (its collation and level): cut to the column's length, a bound
// '1000011' on a six-character column would read as '100001' and let that
// row in, where the same text written as a literal keeps it out.
const TZelDataType* ParameterTypeFor(const TZelDataType* Column, const TZelDataType* Held) {
  // The column's type stands whenever either side is not a text, the column is unlimited, or the
  // held text is limited and no longer than the column.
  const TZelStringType* column = Column->AsStringType();
  const TZelStringType* held = Held != nullptr ? Held->AsStringType() : nullptr;
  if (column == nullptr || held == nullptr || column->IsUnlimited() ||
      (!held->IsUnlimited() && held->MaxLength() <= column->MaxLength()))
    return Column;
  const int32_t limit = column->ColumnType() == zel::ctString ? 32764 : 16382;
  // An unlimited held type takes the limit in full. A limited one is capped at it: a held length
  // of 10 against a 6-character column gives 10, which exceeds 6, so a text type of length 10 is
  // built.
  const int32_t length = held->IsUnlimited() ? limit : std::min(held->MaxLength(), limit);
  if (length <= column->MaxLength()) return Column;
  try {
    // The new type keeps the column's column type, level and collation name; only the length
    // changes, and it is made nullable.
    return TZelDataType::GetStringType(column->ColumnType(), true, column->Level(), column->CollationName(), length);
  } catch (const std::exception&) {
    return Column;  // no such text type: the column's, as before
  }
}

}  // namespace

void TZelSimpleFactor::PrepareParameter() {
  // Parameters need a variable list; without one the parameter's name is reported as unknown.
  if (FVariables == nullptr) RaiseEngineError(zel::err::kUnknownIdentifier, FParameterName);
  LookUpVariable();
  // A parameter takes the type of the column it is compared with or
  // written to, but it may hold a null whatever the column holds: a
  // comparison with a null is unknown, a write of one the column refuses.
  if (FAccessor != nullptr && FFieldNo > 0)
    FVariable->SetDataType(ParameterTypeFor(
        TZelDataType::GetVariableType(FAccessor->Relation()->GetColumnDef(FFieldNo)->DataType)->GetNullableType(true),
        FVariable->DataType()));
  // An untyped variable leaves FDataType as it was, so it may stay nullptr; TZelFunction::Prepare
  // then asks the function for the parameter's type.
  if (FVariable->DataType() != nullptr) FDataType = FVariable->DataType();
}

void TZelSimpleFactor::SetReferenceExpression(TZelExpression* Other) {
  // Only literals and parameters take a type from the operand they meet; other kinds, or a null
  // Other, are left alone.
  if ((FType != sftLiteral && FType != sftParameter) || Other == nullptr) return;
  if (Other->IsColumnName()) {
    auto* column = dynamic_cast<TZelSimpleFactor*>(Other->LoneFactor());
    // For a bare column only its binding is copied. PrepareLiteral and PrepareParameter later
    // derive the type from the accessor and field, so no type is set here.
    if (column != nullptr && column->FType == sftColumn) {
      FAccessor = column->FAccessor;
      FFieldNo = column->FFieldNo;
      return;
    }
  }
  if (FType == sftParameter) {
    // The reference comes before the parameter's own Prepare: look the
    // variable up now, so that it carries the type to the statement's
    // parameter list.
    if (FVariable == nullptr && FVariables != nullptr) LookUpVariable();
    if (Other->DataType() != nullptr) {
      // The parameter gets the nullable form of the operand's type, so that it may hold a null
      // whatever that operand holds.
      FDataType = Other->DataType()->GetNullableType(true);
      if (FVariable != nullptr) FVariable->SetDataType(FDataType);
    }
  } else if (FDataType == nullptr) {
    // An untyped literal simply takes the other operand's type, without conversion.
    FDataType = Other->DataType();
  } else if (zel::IsNullType(FDataType) && Other->DataType() != nullptr && !zel::IsNullType(Other->DataType())) {
    // NULL compared with a computed operand: a null of that operand's type,
    // as with a column, so that the comparison prepares and is unknown.
    ReleaseLiteral();
    FDataType = Other->DataType()->GetNullableType(true);
    FDataType->SetNull(FLiteralValue);
  }
}

void TZelSimpleFactor::ChangeType(int16_t ColumnType) {
  // An unknown column type raises kUnknownColumnType with the number as text.
  const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ColumnType);
  if (type == nullptr) RaiseEngineError(zel::err::kUnknownColumnType, os::IntToStr(ColumnType));
  if (FType == sftLiteral) {
    // A literal already of that column type is left as it is.
    if (FDataType != nullptr && FDataType->ColumnType() == ColumnType) return;
    // An already converted value is converted in place. A literal still in text is first converted
    // with its current type and then to the new one.
    if (FDataType != nullptr && !TZelDataType::IsEmpty(FLiteralValue)) {
      TZelDataType::Convert(FLiteralValue, FDataType, true, type);
    } else if (FDataType != nullptr && !zel::IsNullType(FDataType)) {
      const TZelDataType* from = FDataType;
      TextToValue(FColumnNameOrLiteral, from->ColumnType(), FLiteralValue, false, from);
      TZelDataType::Convert(FLiteralValue, from, true, type);
    }
    // For a null-typed literal no value is converted; only the type changes.
    FDataType = type;
  } else if (FType == sftParameter) {
    // A parameter not yet looked up is prepared first, so that the variable exists to carry the
    // new type.
    if (FVariable == nullptr && FVariables != nullptr) PrepareParameter();
    if (FVariable != nullptr) FVariable->SetDataType(type);
    FDataType = type;
  }
}

void TZelSimpleFactor::AssignValue(const TZelDataValue& Value, const TZelDataType* DataType) {
  // Only a bound column can be assigned; for any other kind, or an unbound column, the factor's
  // SQL text is reported as unknown.
  if (FType != sftColumn || FAccessor == nullptr) RaiseEngineError(zel::err::kUnknownIdentifier, GetSqlText());
  // A negative result from PutFieldValue is reported as kAlreadyRecorded, with no arguments.
  if (FAccessor->PutFieldValue(FFieldNo, Value, DataType) < 0)
    throw EZelEngine(zel::err::kAlreadyRecorded, std::vector<os::FormatArg>{});
}

bool TZelSimpleFactor::AssignWholeNumber(int64_t Value) {
  // Unlike AssignValue, this answers false without raising for a factor that is not a bound
  // column.
  return FType == sftColumn && FAccessor != nullptr && FAccessor->PutWholeNumber(FFieldNo, Value);
}

void TZelSimpleFactor::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  switch (FType) {
    case sftFunction:
      FSqlFunction->DoCalculate(Result, RltnIdxs);
      break;
    case sftExpression:
      FExpression->DoCalculate(Result, RltnIdxs);
      break;
    case sftLiteral:
      // The literal is copied, not moved, so FLiteralValue stays intact for the next row.
      CopyValue(FLiteralValue, FDataType, Result);
      break;
    case sftColumn:
      // A column reaches calculation only after PrepareColumn has bound it; an unbound one raises
      // with its name.
      if (FAccessor == nullptr) RaiseEngineError(zel::err::kUnknownIdentifier, FColumnNameOrLiteral);
      ReleaseValue(Result);
      // RecordNo() <= 0 marks the missing record only for factors flagged by BindColumn; for other
      // factors the record is read as usual.
      if (FMayLackRecord && FAccessor->RecordNo() <= 0) {
        // The row has no record of this relation (an outer join found
        // none): every column of it is null.
        FDataType->SetNull(Result);
        // The relation is still recorded in RltnIdxs, so the caller learns that this relation's
        // row took part even though it gave a null.
        IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
        break;
      }
      // A record that cannot be read ends the evaluation with its read
      // error: the buffer still holds the bytes of the record read before.
      if (const int16_t read = ReadRowImage(*FAccessor); read < 0) CheckResult(read);
      CheckResult(FAccessor->GetValue(FFieldNo, Result, FDataType));
      // Every column read adds its relation index, which is how callers of Calculate(Result,
      // RltnIdxs) learn which relations an expression read.
      IncludeRltnIdx(RltnIdxs, FAccessor->RltnIdx());
      break;
    case sftParameter:
    case sftOuterReference:
      CalculateVariable(Result);
      break;
    default:
      RaiseEngineError(zel::err::kNoValue, String());
  }
  // The sign applies to every kind, after the value is produced.
  ApplySign(Result);
}

const TZelDataValue* TZelSimpleFactor::VariableValueInPlace(TZelSimpleFactorType Kind) const {
  // A pointer is given only when nothing needs converting or negating: the right kind, no sign,
  // and the variable's type identical, as a pointer, to the factor's. Otherwise nullptr tells the
  // caller to calculate instead.
  if (FType != Kind || FSign != sfsNone || FVariable == nullptr || FDataType == nullptr ||
      FVariable->DataType() != FDataType)
    return nullptr;
  const TZelDataValue& value = FVariable->Value();
  // Missing and null values are not given in place either. The pointer refers to the variable's
  // own value and stays valid only until that value changes.
  if (IsNoValue(value, FDataType) || FDataType->IsNull(value)) return nullptr;
  return &value;
}

const TZelDataValue* TZelSimpleFactor::ParameterValueInPlace() const {
  const TZelDataValue* value = VariableValueInPlace(sftParameter);
  // A float that is no finite number is refused by the expression around.
  if (value && zel::IsFloatType(FDataType) && !std::isfinite(FDataType->GetDouble(*value))) return nullptr;
  return value;
}

// Outer references get the same in-place test as parameters, without the float check.
const TZelDataValue* TZelSimpleFactor::OuterValueInPlace() const { return VariableValueInPlace(sftOuterReference); }

void TZelSimpleFactor::CalculateVariable(TZelDataValue& Result) {
  // A missing variable, an untyped variable or factor, or a variable with no value raises
  // kNoValue, naming it with a leading colon.
  if (FVariable == nullptr || FVariable->DataType() == nullptr || FDataType == nullptr ||
      IsNoValue(FVariable->Value(), FVariable->DataType())) {
    // The variable's name is preferred; failing that, the parameter's name, then the column text.
    const String& name = FVariable != nullptr    ? FVariable->Name()
                         : FType == sftParameter ? FParameterName
                                                 : FColumnNameOrLiteral;
    RaiseEngineError(zel::err::kNoValue, u":" + name);
  }
  ReleaseValue(Result);
  // A whole number held in another integer type than the factor's (an
  // untyped parameter given a number its prepared type cannot hold keeps
  // it as the literal's type) is refused as the literal is, with the range
  // error: the conversion would cut it to the factor's width and answer
  // another number. A BOOLEAN takes any number but 0 as true, as always.
  const TZelDataType* held = FVariable->DataType();
  // Only an integer factor type other than BOOLEAN, reading a non-null integer variable of a
  // different type, takes this path. For example, a variable of a wider integer type read by a
  // narrower factor passes its number to SetInteger unchanged.
  if (held != FDataType && FDataType->ColumnType() != zel::ctBoolean)
    if (const TZelIntegerType* to = FDataType->AsIntegerType())
      if (const TZelIntegerType* from = held->AsIntegerType(); from != nullptr && !from->IsNull(FVariable->Value())) {
        to->SetInteger(Result, from->GetInteger(FVariable->Value()));
        return;
      }
  // Every other case converts through GetValueAs into the factor's type.
  FVariable->GetValueAs(Result, FDataType);
}

void TZelSimpleFactor::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  // Traversal is pre-order: the factor, then its nested expression, then its function.
  Visitor.PerformOperation(*this);
  if (FExpression) FExpression->TraverseDepthFirst(Visitor);
  if (FSqlFunction) FSqlFunction->TraverseDepthFirst(Visitor);
}

bool TZelSimpleFactor::IsSyntacticallyEqual(const TZelFactor& Other) const {
  // The typeid test makes the static_cast below valid, and keeps factors of other classes from
  // comparing equal.
  if (typeid(*this) != typeid(Other)) return false;
  const auto& other = static_cast<const TZelSimpleFactor&>(Other);
  if (FSign != other.FSign || FType != other.FType) return false;
  // Names and literal texts are compared ignoring case, so "t.a" equals "T.A". Literals compare by
  // text, so 1 and 1.0 differ.
  if (CompareTextCollated(FColumnNameOrLiteral, other.FColumnNameOrLiteral) != 0) return false;
  if (FParameterName != other.FParameterName) return false;
  // Outer references, whose names were cleared, are equal only when they point at the same
  // variable.
  if (FType == sftOuterReference && FVariable != other.FVariable) return false;
  if (bool(FExpression) != bool(other.FExpression) || bool(FSqlFunction) != bool(other.FSqlFunction)) return false;
  if (FExpression && !FExpression->IsSyntacticallyEqual(*other.FExpression)) return false;
  return !FSqlFunction || FSqlFunction->IsSyntacticallyEqual(*other.FSqlFunction);
}

void TZelSimpleFactor::ReplaceAlias(const String& Alias, const String& InternalName) {
  if (FType == sftColumn) {
    const size_t n = Alias.size();
    // The alias must be the whole qualifier: "a.X" with the alias "A" becomes InternalName + ".X".
    // With the alias "A", "AB.X" is unchanged because the character at the alias length is 'B' and
    // not '.'. A bare name equal to the alias is unchanged too.
    if (FColumnNameOrLiteral.size() > n && FColumnNameOrLiteral[n] == u'.' &&
        CompareTextCollated(std::u16string_view(FColumnNameOrLiteral).substr(0, n), Alias) == 0)
      FColumnNameOrLiteral = InternalName + FColumnNameOrLiteral.substr(n);
  }
  if (FSqlFunction) FSqlFunction->ReplaceAlias(Alias, InternalName);
  if (FExpression) FExpression->ReplaceAlias(Alias, InternalName);
}

void TZelSimpleFactor::ConvertColumnsToOuterRefs() {
  if (FType == sftColumn) {
    // The binding is dropped but the name stays, so that ResolveOuterReference can look it up at
    // the next Prepare.
    FType = sftOuterReference;
    FAccessor = nullptr;
    FFieldNo = 0;
  }
  if (FSqlFunction) FSqlFunction->ConvertColumnsToOuterRefs();
  if (FExpression) FExpression->ConvertColumnsToOuterRefs();
}

void TZelSimpleFactor::ResetAggregations() {
  // Only functions and nested expressions hold aggregations to reset.
  if (FSqlFunction) FSqlFunction->ResetAggregations();
  if (FExpression) FExpression->ResetAggregations();
}

void TZelSimpleFactor::CalcAggregations() {
  if (FSqlFunction) FSqlFunction->CalcAggregations();
  if (FExpression) FExpression->CalcAggregations();
}

// ---- functions ---------------------------------------------------------------------------------

TZelFunction::TZelFunction() = default;

TZelFunction::TZelFunction(const TZelFunction& Source)
    : TZelSyntaxNode(Source), FDecimalChar(Source.FDecimalChar), FResultType(Source.FResultType) {
  // Each argument is cloned; the decimal character and the result type are copied as they are.
  FArgumentList.reserve(Source.FArgumentList.size());
  for (const auto& argument : Source.FArgumentList) FArgumentList.push_back(argument->Clone());
}

TZelFunction::~TZelFunction() = default;

void TZelFunction::AddArgument(std::unique_ptr<TZelExpression> Argument) {
  // A null argument is ignored, so the argument count does not grow.
  if (Argument) FArgumentList.push_back(std::move(Argument));
}

// at() throws std::out_of_range for a bad index; a negative Index also ends there, because it
// becomes a huge size_t.
TZelExpression* TZelFunction::GetArgument(int Index) const { return FArgumentList.at(size_t(Index)).get(); }

bool TZelFunction::IsAggregated() const {
  // A function aggregates if it is an aggregation itself or if any argument aggregates.
  if (GetIsAggregation()) return true;
  for (const auto& argument : FArgumentList)
    if (argument->IsAggregated()) return true;
  return false;
}

String TZelFunction::InvolvedTables() const {
  std::vector<String> tables;
  for (const auto& argument : FArgumentList) AddInvolved(tables, argument->InvolvedTables());
  return InvolvedText(tables);
}

void TZelFunction::Calculate(TZelDataValue& Result) {
  TZelRltnIdxSet relations;
  DoCalculate(Result, relations);
}

bool TZelFunction::GetIsConstant() const {
  // A deterministic function with no arguments counts as constant.
  if (!GetIsDeterministic()) return false;
  for (const auto& argument : FArgumentList)
    if (!argument->IsConstant()) return false;
  return true;
}

bool TZelFunction::IsSyntacticallyEqual(const TZelFunction& Other) const {
  // Functions of different classes, or with different numbers of arguments, differ; otherwise the
  // arguments are compared pairwise, in order.
  if (typeid(*this) != typeid(Other) || FArgumentList.size() != Other.FArgumentList.size()) return false;
  for (size_t i = 0; i < FArgumentList.size(); ++i)
    if (!FArgumentList[i]->IsSyntacticallyEqual(*Other.FArgumentList[i])) return false;
  return true;
}

void TZelFunction::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                           const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The decimal character comes from the catalog's services when both exist; otherwise the copied
  // or default value stays.
  if (TZelAccessorSet* set = AccessorSetOf(Context))
    if (set->Catalog() != nullptr && set->Catalog()->Services() != nullptr)
      FDecimalChar = set->Catalog()->Services()->DecimalChar();
  for (size_t i = 0; i < FArgumentList.size(); ++i) {
    TZelExpression& argument = *FArgumentList[i];
    argument.Prepare(Context, Options, OnCheckForOuterReference);
    // An argument that comes out of Prepare without a type, such as an untyped parameter, takes
    // the type the function declares for that position.
    if (argument.DataType() != nullptr) continue;
    const int16_t code = GetParameterColumnType(int(i));
    auto* factor = dynamic_cast<TZelSimpleFactor*>(argument.LoneFactor());
    // That needs both a declared type (a code of 0 or more) and a lone simple factor to retype.
    // The message names the parameter, or else the argument's SQL text.
    if (code < 0 || factor == nullptr)
      RaiseEngineError(zel::err::kTypeMismatch,
                       u"Unknown parameter type: \"" +
                           (factor != nullptr ? factor->ParameterName() : argument.SqlText()) + u"\"");
    factor->ChangeType(code);
    // Preparing again after ChangeType lets the expression take up the factor's new type.
    argument.Prepare(Context, Options, OnCheckForOuterReference);
  }
}

bool TZelFunction::CalculateArguments(TZelRltnIdxSet& RltnIdxs) {
  for (const auto& argument : FArgumentList) {
    // Each argument keeps its value in its own ResultValue, so the function reads its arguments
    // from there afterwards. This needs every argument typed, which Prepare ensures.
    argument->DoCalculate(argument->ResultValue, RltnIdxs);
    // The first null stops the loop and the answer is false; arguments after it are not calculated
    // for this row.
    if (argument->DataType()->IsNull(argument->ResultValue)) return false;
  }
  return true;
}

String TZelFunction::ArgumentsSqlText() const {
  String text;
  // Arguments are joined with ", ", for example "a, b".
  for (size_t i = 0; i < FArgumentList.size(); ++i) text += (i > 0 ? u", " : u"") + FArgumentList[i]->SqlText();
  return text;
}

void TZelFunction::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  for (const auto& argument : FArgumentList) argument->TraverseDepthFirst(Visitor);
}

void TZelFunction::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (const auto& argument : FArgumentList) argument->ReplaceAlias(Alias, InternalName);
}

void TZelFunction::ConvertColumnsToOuterRefs() {
  for (const auto& argument : FArgumentList) argument->ConvertColumnsToOuterRefs();
}

// ---- call of a data function -------------------------------------------------------------------

TVelmoPlFunction::TVelmoPlFunction(const TZelDataFunc* ADataFunc) : FDataFunc(ADataFunc) {}

int16_t TVelmoPlFunction::GetParameterColumnType(int Index) const {
  // A position beyond MaxParams, or a negative one, answers -1, which TZelFunction::Prepare treats
  // as having no declared type.
  return Index >= 0 && Index < FDataFunc->MaxParams() ? FDataFunc->GetParameterColumnType(Index) : int16_t(-1);
}

void TVelmoPlFunction::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                               const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  TZelFunction::Prepare(Context, Options, OnCheckForOuterReference);
  // Missing trailing arguments are filled with default-valued literals of the declared types: with
  // MaxParams 3 and one argument given, two are appended. They already have types, so they are not
  // prepared.
  while (ArgumentCount() < FDataFunc->MaxParams())
    AddArgument(TZelExpression::CreateDefaultValue(FDataFunc->GetParameterColumnType(ArgumentCount())));
  std::vector<const TZelDataType*> types;
  types.reserve(FArgumentList.size());
  for (const auto& argument : FArgumentList) types.push_back(argument->DataType());
  // The result type is computed from the types of all arguments, including the appended defaults.
  FResultType = FDataFunc->CalcResultType(types);
}

void TVelmoPlFunction::DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) {
  ReleaseValue(Result);
  if (!CalculateArguments(RltnIdxs)) {
    // Any null argument makes the result a null or default of FResultType, without calling the
    // function.
    TZelDataType::SetNullOrDefault(FResultType, Result);
    return;
  }
  constexpr size_t kMaxArguments = 100;
  // At most kMaxArguments values are passed, in argument order.
  const size_t count = std::min(FArgumentList.size(), kMaxArguments);
  std::vector<const TZelDataValue*> values(count);
  std::vector<const TZelDataType*> types(count);
  for (size_t i = 0; i < count; ++i) {
    // The pointers refer to each argument's own ResultValue and stay valid during the call,
    // because nothing recalculates the arguments meanwhile.
    values[i] = &FArgumentList[i]->ResultValue;
    types[i] = FArgumentList[i]->DataType();
  }
  FDataFunc->Calculate(values, types, Result, FResultType);
}

std::unique_ptr<TZelFunction> TVelmoPlFunction::Clone() const {
  return std::unique_ptr<TZelFunction>(new TVelmoPlFunction(*this));
}

bool TVelmoPlFunction::IsSyntacticallyEqual(const TZelFunction& Other) const {
  // The static_cast is reached only after the base test has confirmed, through typeid, that Other
  // has this class. The data functions are then compared by identity.
  return TZelFunction::IsSyntacticallyEqual(Other) &&
         static_cast<const TVelmoPlFunction&>(Other).FDataFunc == FDataFunc;
}

// ---- value set -------------------------------------------------------------------------------

TZelSqlValueSet::TZelSqlValueSet(const TZelSqlValueSet& Source) : TZelSyntaxNode(Source) {
  FExpressions.reserve(Source.FExpressions.size());
  // Each element is cloned, so the copy owns its own expressions.
  for (const auto& element : Source.FExpressions) FExpressions.push_back(element->Clone());
}

std::unique_ptr<TZelSqlValueSet> TZelSqlValueSet::CreateCopy(const TZelSqlValueSet& Source) {
  return std::unique_ptr<TZelSqlValueSet>(new TZelSqlValueSet(Source));
}

void TZelSqlValueSet::AddExpression(std::unique_ptr<TZelExpression> Expression) {
  // A null expression is ignored.
  if (Expression) FExpressions.push_back(std::move(Expression));
}

// at() throws std::out_of_range for a bad index.
TZelExpression* TZelSqlValueSet::GetExpressions(int Index) const { return FExpressions.at(size_t(Index)).get(); }

void TZelSqlValueSet::Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                              const TCheckForOuterReferenceEvent& OnCheckForOuterReference) {
  // The elements are prepared in order, each independently; none takes its type from another.
  for (const auto& element : FExpressions) element->Prepare(Context, Options, OnCheckForOuterReference);
}

void TZelSqlValueSet::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  Visitor.PerformOperation(*this);
  // Traversal is pre-order: the set, then each element in order.
  for (const auto& element : FExpressions) element->TraverseDepthFirst(Visitor);
}

void TZelSqlValueSet::ReplaceAlias(const String& Alias, const String& InternalName) {
  for (const auto& element : FExpressions) element->ReplaceAlias(Alias, InternalName);
}

bool TZelSqlValueSet::IsSyntacticallyEqual(const TZelSqlValueSet& Other) const {
  // The comparison is order-sensitive: (1, 2) and (2, 1) differ.
  if (FExpressions.size() != Other.FExpressions.size()) return false;
  for (size_t i = 0; i < FExpressions.size(); ++i)
    if (!FExpressions[i]->IsSyntacticallyEqual(*Other.FExpressions[i])) return false;
  return true;
}
