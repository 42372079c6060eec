// The procedural-language calculation and condition: the storage layer's
// computed values (calculated columns, defaults) and Boolean conditions
// (CHECK constraints, filters) written in the procedural language.
//
// Preparing compiles the source into a token string; calculating or
// evaluating runs that string on the session's interpreter in the context.
// Compiler and interpreter belong to the session and are shared, not owned.
// A procedural condition offers no index: the accessor reads the relation
// in its natural order.
#pragma once

#include <memory>

#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcInterpreter.h"

class TZelVrcCalculation : public TZelContextCalculation {
 public:
  TZelVrcCalculation(const String& ASource, TVrcInterpreter* ASolver, TVrcCompiler* ACoder, TVrcContext* AContext,
                     TVrcDbEnvironment* AEnvironment);

  TZelExpressionSyntax GetKind() const override { return tesVelmoPL; }
  std::unique_ptr<TZelCalculation> Clone() const override;
  using TZelContextCalculation::Prepare;
  // Compiles the source with the environment: result type, used relations
  // and token string.
  void Prepare(TZelPrepareOptions Options, TZelSqlVariableList* Variables) override;
  void Unprepare() override { FTokens.clear(); }
  // The same source text, exactly.
  bool IsSame(const TZelCalculation& OtherCalculation) const override;
  using TZelContextCalculation::Calculate;
  // Engine error 7 while unprepared.
  void Calculate(TZelDataValue& CalcResult) override;

  const AnsiString& Tokens() const { return FTokens; }

 protected:
  TZelVrcCalculation(const TZelVrcCalculation& Source);

 private:
  TVrcCompiler* FCoder;
  TVrcInterpreter* FSolver;
  AnsiString FTokens;
};

class TZelVrcCondition : public TZelContextCondition {
 public:
  TZelVrcCondition(const String& ASource, TVrcInterpreter* ASolver, TVrcCompiler* ACoder, TVrcContext* AContext,
                   TVrcDbEnvironment* AEnvironment);

  TZelExpressionSyntax GetSyntax() const override { return tesVelmoPL; }
  std::unique_ptr<TZelCondition> Clone() const override;
  using TZelContextCondition::Prepare;
  // Compiles with the options in its own environment and context.
  void Prepare(TZelPrepareOptions Options) override;
  // Stores the context and compiles the source as a Boolean expression.
  void Prepare(TVrcDbEnvironment* AEnvironment, TVrcContext* AContext) override;
  void Unprepare() override { FTokens.clear(); }
  using TZelContextCondition::Evaluate;
  // Engine error 7 with the source while there is no token string; the
  // relations are the condition's used ones.
  bool Evaluate(TZelRltnIdxSet& RltnIdxs) override;
  // No index: -1.
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

  const AnsiString& Tokens() const { return FTokens; }
  const TZelRltnIdxSet& UsedRelations() const { return FUsedRelations; }

 protected:
  TZelVrcCondition(const TZelVrcCondition& Source);

 private:
  TVrcCompiler* FCoder;
  TVrcInterpreter* FSolver;
  AnsiString FTokens;
  TZelPrepareOptions FOptions;
  TZelRltnIdxSet FUsedRelations{};
};
