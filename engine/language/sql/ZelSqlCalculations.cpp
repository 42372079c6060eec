// The SQL calculation and condition: parsing, preparing, calculating and
// evaluating. Index choice is in ZelSqlCalculationsIndex.cpp.
#include "engine/language/sql/ZelSqlCalculations.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/storage/accessors/ZelAccessorSet.h"

using namespace zel;

namespace {

// Hands the statement's variable list to every simple factor, so that
// parameters find their variables when prepared.
class TZelInitNodesVisitor : public TZelSyntaxNodeVisitor {
 public:
  explicit TZelInitNodesVisitor(TZelSqlVariableList* AVariables) : FVariables(AVariables) {}
  void PerformOperation(TZelSyntaxNode& Node) override {
    if (auto* factor = Node.AsSimpleFactor()) factor->SetVariables(FVariables);
  }

 private:
  TZelSqlVariableList* FVariables;
};

// The catalog the parser is given: the one behind the context's accessors.
TZelCatalog* CatalogOf(TVrcContext* Context) {
  TVrcAccessorSetLink* link = Context ? Context->AccessorSet() : nullptr;
  TZelAccessorSet* set = link ? link->ZelAccessorSet() : nullptr;
  return set ? set->Catalog() : nullptr;
}

std::unique_ptr<TZelExpression> ParseWholeExpression(const String& Source, TZelCatalog* Catalog) {
  TSqlParser parser;
  parser.SetStatementText(Source);
  parser.InitParsing(Catalog);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  return expression;
}

}  // namespace

// ---- calculation -------------------------------------------------------------------------

TZelSqlCalculation::TZelSqlCalculation(const String& ASource, TVrcContext* AContext,
                                       TVrcDbEnvironment* AEnvironment)
    : TZelContextCalculation(ASource, AContext, AEnvironment) {}

TZelSqlCalculation::TZelSqlCalculation(std::unique_ptr<TZelExpression> APrepared, const String& ASource,
                                       TVrcContext* AContext, TVrcDbEnvironment* AEnvironment)
    : TZelContextCalculation(ASource, AContext, AEnvironment), FExpression(std::move(APrepared)) {
  FResultType = FExpression ? FExpression->DataType() : nullptr;
  FUsedRelations = FEnvironment ? FEnvironment->AvailableRltnIdxs() : TZelRltnIdxSet{};
}

TZelSqlCalculation::TZelSqlCalculation(const TZelSqlCalculation& Source) : TZelContextCalculation(Source) {}

TZelSqlCalculation::~TZelSqlCalculation() = default;

std::unique_ptr<TZelCalculation> TZelSqlCalculation::Clone() const {
  return std::unique_ptr<TZelCalculation>(new TZelSqlCalculation(*this));
}

void TZelSqlCalculation::Prepare(TZelPrepareOptions Options, TZelSqlVariableList* Variables) {
  FExpression.reset();
  auto expression = ParseWholeExpression(FSource, CatalogOf(FContext));
  TZelInitNodesVisitor init(Variables);
  expression->TraverseDepthFirst(init);
  expression->Prepare(FContext, Options);
  FResultType = expression->DataType();
  FUsedRelations = FEnvironment ? FEnvironment->AvailableRltnIdxs() : TZelRltnIdxSet{};
  FExpression = std::move(expression);
}

bool TZelSqlCalculation::IsSame(const TZelCalculation& OtherCalculation) const {
  if (OtherCalculation.Kind() != tesVelmoSQL) return false;
  const auto* other = dynamic_cast<const TZelSqlCalculation*>(&OtherCalculation);
  if (!other) return false;
  // An unprepared side is compared by its parsed source; a source that does
  // not parse is the same only as the identical text.
  auto treeOf = [](const TZelSqlCalculation& C, std::unique_ptr<TZelExpression>& Parsed) -> TZelExpression* {
    if (C.FExpression) return C.FExpression.get();
    try {
      Parsed = ParseWholeExpression(C.FSource, nullptr);
    } catch (const EZelCompilerError&) {
      return nullptr;
    }
    return Parsed.get();
  };
  std::unique_ptr<TZelExpression> mine, theirs;
  TZelExpression* a = treeOf(*this, mine);
  TZelExpression* b = treeOf(*other, theirs);
  if (!a || !b) return FSource == other->FSource;
  return a->IsSyntacticallyEqual(*b);
}

void TZelSqlCalculation::Calculate(TZelDataValue& CalcResult) {
  if (!FExpression) throw EZelEngine(err::kInvalidSearchCondition, FSource);
  // A result that refers to storage (the key of a calculated index) is
  // written through: the expression would put a value of its own in its
  // place.
  const bool reference = TZelDataType::IsReference(CalcResult);
  if (FExpression->DataType() == FResultType && !reference) return FExpression->Calculate(CalcResult);
  TZelValueGuard value(FExpression->DataType());
  FExpression->Calculate(value.Value);
  if (FExpression->DataType() == FResultType) FResultType->Assign(CalcResult, value.Value, FResultType);
  else FResultType->ConvertFrom(CalcResult, value.Value, FExpression->DataType());
}

// ---- condition ---------------------------------------------------------------------------

TZelSqlCondition::TZelSqlCondition(const String& ASource, TVrcContext* AContext, TVrcDbEnvironment* AEnvironment)
    : TZelContextCondition(ASource, AContext, AEnvironment) {}

TZelSqlCondition::TZelSqlCondition(std::unique_ptr<TZelSearchCondition> ACondition, TVrcContext* AContext)
    : TZelContextCondition(ACondition ? ACondition->SqlText() : String(), AContext, nullptr),
      FSearchCondition(std::move(ACondition)) {}

TZelSqlCondition::TZelSqlCondition(const TZelSqlCondition& Source)
    : TZelContextCondition(Source),
      FSearchCondition(Source.FSearchCondition ? Source.FSearchCondition->Clone() : nullptr),
      FOptions(Source.FOptions) {
  // The copy of a prepared tree is bound to the same accessors.
  if (FSearchCondition) FContext = Source.FContext;
}

TZelSqlCondition::~TZelSqlCondition() = default;

std::unique_ptr<TZelCondition> TZelSqlCondition::Clone() const {
  return std::unique_ptr<TZelCondition>(new TZelSqlCondition(*this));
}

void TZelSqlCondition::Prepare(TVrcDbEnvironment* AEnvironment, TVrcContext* AContext) {
  FEnvironment = AEnvironment;
  FContext = AContext;
  Prepare(FOptions);
}

void TZelSqlCondition::Prepare(TZelPrepareOptions Options) {
  FOptions = Options;
  FSearchCondition.reset();
  if (FSource.empty()) return;
  std::unique_ptr<TZelSearchCondition> condition;
  try {
    TSqlParser parser;
    parser.SetAllowLocalFormats(Options.Contains(tpoLocalFormats));
    parser.SetStatementText(FSource);
    condition = parser.ParseCondition(CatalogOf(FContext));
    // Text after the condition would otherwise be dropped without a word.
    parser.ParseEnd();
  } catch (const ESqlParser& e) {
    throw EZelEngine::CreateMsg(err::kExpressionSyntax, e.Message());
  }
  // Full text is searched by a statement before it reads its rows; a
  // condition on its own (a cursor's filter) has no such step, and its
  // CONTAINS would pass no record at all.
  if (zel::sql::HasFullText(*condition)) throw EZelEngine(err::kNotSupported, {os::FormatArg(u"CONTAINS")});
  condition->Optimize();
  condition->Prepare(FContext, Options);
  FSearchCondition = std::move(condition);
}

bool TZelSqlCondition::Evaluate(TZelRltnIdxSet& RltnIdxs) {
  if (FSource.empty()) {
    ClearRltnIdxSet(RltnIdxs);
    return true;
  }
  if (!FSearchCondition) throw EZelEngine(err::kInvalidSearchCondition, FSource);
  return FSearchCondition->Evaluate(RltnIdxs);
}
