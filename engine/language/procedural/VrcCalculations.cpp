/*
 * Ties a procedural-language calculation and condition to the session's compiler and interpreter,
 * which copies share. Prepare compiles the source with class id 0 into a token string and records
 * the relations it uses. Calculate or Evaluate then runs that string in the stored context.
 * Unprepare empties the string, and an empty string makes Calculate and Evaluate raise the
 * invalid-search-condition error with the source, so Prepare must come first.
 */
#include "engine/language/procedural/VrcCalculations.h"

#include "engine/foundation/services/ZelMessages.h"

using namespace zel;

// ---- calculation -------------------------------------------------------------------------

TZelVrcCalculation::TZelVrcCalculation(const String& ASource, TVrcInterpreter* ASolver, TVrcCompiler* ACoder,
                                       TVrcContext* AContext, TVrcDbEnvironment* AEnvironment)
    : TZelContextCalculation(ASource, AContext, AEnvironment), FCoder(ACoder), FSolver(ASolver) {}

// FTokens is not copied, so a clone starts with an empty token string and raises the
// invalid-search-condition error until it is prepared.
TZelVrcCalculation::TZelVrcCalculation(const TZelVrcCalculation& Source)
    : TZelContextCalculation(Source), FCoder(Source.FCoder), FSolver(Source.FSolver) {}

std::unique_ptr<TZelCalculation> TZelVrcCalculation::Clone() const {
  return std::unique_ptr<TZelCalculation>(new TZelVrcCalculation(*this));
}

void TZelVrcCalculation::Prepare(TZelPrepareOptions, TZelSqlVariableList*) {
  AnsiString tokens;
  TZelRltnIdxSet used{};
  // With no program passed, the compiler uses a scratch program of its own. The options and
  // variables are not used.
  FResultType = FCoder->CompileScalarExpression(0, FSource, used, tokens, nullptr, FEnvironment);
  // A failed compile throws before these assignments, so the previous tokens and used relations
  // stay as they were.
  FUsedRelations = used;
  FTokens = std::move(tokens);
}

bool TZelVrcCalculation::IsSame(const TZelCalculation& OtherCalculation) const {
  // Exact text equality, so sources that differ only in spacing count as different.
  return OtherCalculation.Kind() == tesVelmoPL && OtherCalculation.Source() == FSource;
}

void TZelVrcCalculation::Calculate(TZelDataValue& CalcResult) {
  if (FTokens.empty()) throw EZelEngine(err::kInvalidSearchCondition, FSource);
  FSolver->EvaluateScalarExpression(0, FTokens, FResultType, CalcResult, FContext);
}

// ---- condition ---------------------------------------------------------------------------

TZelVrcCondition::TZelVrcCondition(const String& ASource, TVrcInterpreter* ASolver, TVrcCompiler* ACoder,
                                   TVrcContext* AContext, TVrcDbEnvironment* AEnvironment)
    : TZelContextCondition(ASource, AContext, AEnvironment), FCoder(ACoder), FSolver(ASolver) {}

TZelVrcCondition::TZelVrcCondition(const TZelVrcCondition& Source)
    : TZelContextCondition(Source), FCoder(Source.FCoder), FSolver(Source.FSolver) {}

std::unique_ptr<TZelCondition> TZelVrcCondition::Clone() const {
  return std::unique_ptr<TZelCondition>(new TZelVrcCondition(*this));
}

void TZelVrcCondition::Prepare(TZelPrepareOptions Options) {
  FOptions = Options;
  // The stored environment and context are passed back into the two-argument Prepare, which also
  // replaces FContext.
  Prepare(FEnvironment, FContext);
}

void TZelVrcCondition::Prepare(TVrcDbEnvironment* AEnvironment, TVrcContext* AContext) {
  FContext = AContext;
  AnsiString tokens;
  TZelRltnIdxSet used{};
  // Unlike the scalar compile, the token string comes before the used relations in this call.
  FCoder->CompileBooleanExpression(0, FSource, tokens, used, FOptions, AEnvironment);
  FUsedRelations = used;
  FTokens = std::move(tokens);
}

bool TZelVrcCondition::Evaluate(TZelRltnIdxSet& RltnIdxs) {
  if (FTokens.empty()) throw EZelEngine(err::kInvalidSearchCondition, FSource);
  const bool result = FSolver->EvaluateBooleanExpression(0, FTokens, FContext);
  // The caller's set is replaced, not merged, whether the condition is true or false.
  RltnIdxs = FUsedRelations;
  return result;
}
