// The SQL calculation and condition: the storage layer's computed values
// (calculated columns, defaults, calculated index keys) and Boolean
// conditions (CHECK constraints, filters, locate conditions) written in SQL,
// and the index choice that lets a condition be read through an index range.
//
// Preparing parses the source into an expression tree or a search condition
// and binds it in the context; calculating or evaluating runs the tree on
// the current records of the context's accessors. Context and environment
// belong to the session and are shared, not owned.
//
// Index choice. Every comparison of a condition's top-level AND chain that
// can narrow a relation is rated (equality 4, LIKE prefix and closed range
// 3, inclusive bound 2, strict bound 1) into a table rating per relation; a
// LIKE prefix only under the built-in collation, whose letters are single
// characters.
// From the best two ratings an ideal key is built; every index of the
// relation is scored against the ratings (a level keying a text by its
// first characters only scores where its cut keys still bound the rows:
// never under a language's collation, under the built-in one for an
// equality or a LIKE prefix) and the best one beating half the ideal score
// is chosen (or, with automatic indexes on, a temporary index is
// made of the ideal key). The bounds of the chosen index's levels become the
// lower and upper key of the range. A condition never fails because no
// index fits: "no index" is -1, and the relation is then read in its
// natural order. Query planning uses the same routines per relation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/language/procedural/VrcContext.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/expressions/ZelSearchCondition.h"

class TZelRelation;

// One rated column of one relation.
struct TZelFieldRating {
  // The column number; 0 marks an entry discarded by de-duplication.
  int16_t FieldNo = 0;
  // The relation of the column on the other side of a join comparison; 0
  // when the other side is constant.
  TZelRltnIdx JoinedRltnIdx = 0;
  // 0 to 4: see the header comment.
  int16_t Rating = 0;
  bool IsFixed = false;
  // The bounds hold by the column's order (<, <=, >, >=, BETWEEN), not by
  // equal leading characters (=, LIKE): a key of the text's first
  // characters may order otherwise (see ScoreSortDef).
  bool ByOrder = false;
  // None for an open side.
  std::unique_ptr<TZelExpression> LowerBound;
  std::unique_ptr<TZelExpression> UpperBound;
  // The bound's own value lies outside (>, <).
  bool LowerStrict = false;
  bool UpperStrict = false;
};
using TZelFieldRatings = std::vector<TZelFieldRating>;

// The ratings of one relation that may be narrowed.
struct TZelTableRating {
  TZelRltnIdx RltnIdx = 0;
  TZelFieldRatings FieldRatings;
};
using TZelTableRatings = std::vector<TZelTableRating>;

// The start and end expression of each level of an index range; none means
// the column type's minimum or maximum, as the level's direction asks.
struct TZelIndexLevelBounds {
  std::unique_ptr<TZelExpression> Start;
  std::unique_ptr<TZelExpression> End;
  // Start and End are copies of one equality's operand: the level's two
  // keys hold the same value. (Texts alike say nothing: a LIKE prefix's two
  // bounds read alike and differ.)
  bool Point = false;
  // A strict bound (<, >): a whole number is keyed as its neighbour inside
  // the range (+1 above a lower bound, -1 below an upper one), so the walk
  // never steps onto the entries of the value itself. 0 for an inclusive
  // bound.
  int8_t StartStep = 0;
  int8_t EndStep = 0;
};
using TZelIndexBounds = std::vector<TZelIndexLevelBounds>;

class TZelSqlCalculation : public TZelContextCalculation {
 public:
  TZelSqlCalculation(const String& ASource, TVrcContext* AContext, TVrcDbEnvironment* AEnvironment);
  // Prepared already: over an expression bound in the context (taken),
  // whose SQL text is Source. A query's result columns are made so, since
  // a printed text need not read back as the tree it came from.
  TZelSqlCalculation(std::unique_ptr<TZelExpression> APrepared, const String& ASource, TVrcContext* AContext,
                     TVrcDbEnvironment* AEnvironment);
  ~TZelSqlCalculation() override;

  TZelExpressionSyntax GetKind() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCalculation> Clone() const override;
  using TZelContextCalculation::Prepare;
  // Parses one expression up to the end of the text, hands the variables to
  // its parameters and prepares it in the context. Result type: the
  // expression's; used relations: the environment's available ones.
  void Prepare(TZelPrepareOptions Options, TZelSqlVariableList* Variables) override;
  void Unprepare() override { FExpression.reset(); }
  // Another SQL calculation whose expression is syntactically equal; an
  // unprepared side is compared by its parsed source.
  bool IsSame(const TZelCalculation& OtherCalculation) const override;
  using TZelContextCalculation::Calculate;
  // Engine error 7 with the source while unprepared. A value of another
  // type than the result type is converted into it.
  void Calculate(TZelDataValue& CalcResult) override;

  TZelExpression* Expression() const { return FExpression.get(); }

 protected:
  TZelSqlCalculation(const TZelSqlCalculation& Source);

 private:
  std::unique_ptr<TZelExpression> FExpression;
};

class TZelSqlCondition : public TZelContextCondition {
 public:
  TZelSqlCondition(const String& ASource, TVrcContext* AContext, TVrcDbEnvironment* AEnvironment);
  // Over a search condition, which it takes; the source is its SQL text and
  // there is no environment.
  TZelSqlCondition(std::unique_ptr<TZelSearchCondition> ACondition, TVrcContext* AContext);
  ~TZelSqlCondition() override;

  TZelExpressionSyntax GetSyntax() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCondition> Clone() const override;
  using TZelContextCondition::Prepare;
  // Parses the source as one search condition up to the end of the text,
  // optimizes and prepares it. An empty source prepares nothing. A syntax
  // error is engine error 25 with the parser's message.
  void Prepare(TZelPrepareOptions Options) override;
  // Stores both, then prepares with the options of the last preparation.
  void Prepare(TVrcDbEnvironment* AEnvironment, TVrcContext* AContext) override;
  void Unprepare() override { FSearchCondition.reset(); }
  using TZelContextCondition::Evaluate;
  // An empty source is true with no relations; an unprepared condition is
  // engine error 7 with the source.
  bool Evaluate(TZelRltnIdxSet& RltnIdxs) override;
  // The best index of the relation for this condition and its key range;
  // -1 when none serves, or when a bound does not fit its column.
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                             TZelLongIndexInfo& RangeUpperBound) override;
  // Reverse as the chosen index reports it (see FindBestIndex).
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                             TZelLongIndexInfo& RangeUpperBound, bool& Reverse) override;

  TZelSearchCondition* SearchCondition() const { return FSearchCondition.get(); }

  // ---- index choice (no instance state) ----
  // Rates the comparisons of Condition's AND chain into the rows of Ratings;
  // a comparison on a relation without a row is skipped. With
  // OuterReferences an enclosing query's column bounds a range like a
  // constant: only for a plan, which computes its bounds again at every
  // reset (a correlated query is reset for each outer row); a key computed
  // once would keep the first row's value.
  static void CalculateFieldRatings(TZelSearchCondition& Condition, TVrcContext* Context,
                                    TZelTableRatings& Ratings, bool OuterReferences = false);
  // The index of Relation that serves the ratings best (see the header
  // comment), Reverse set for an index whose first level is descending; -1
  // when none does. De-duplicates and sorts Ratings.
  static int FindBestIndex(TZelRelation& Relation, TZelFieldRatings& Ratings, bool& Reverse);
  // FindBestIndex without making an index: where it would make a temporary
  // one, -1 with that index's definition in Missing (else Missing is none).
  static int ChooseIndex(TZelRelation& Relation, TZelFieldRatings& Ratings, bool& Reverse,
                         std::unique_ptr<TZelSortDef>& Missing);
  // Start and end of each level of SortDef, deep copies of the ratings'
  // bounds.
  static void CalculateIndexBounds(TZelRelation& Relation, const TZelSortDef& SortDef, TZelIndexBounds& Bounds,
                                   const TZelFieldRatings& Ratings);
  // The key of index IndexNo for RecordNo (1 for the lower key, MaxInt for
  // the upper one; swapped when Reverse). False, with Key unchanged, when a
  // bound's value cannot be stored into its column.
  static bool CalculateIndexInfo(TZelRelation& Relation, TZelIndexNo IndexNo, TZelLongIndexInfo& Key,
                                 const TZelIndexBounds& Bounds, int32_t RecordNo, bool Reverse);
  // The same for an index of definition SortDef, made or not. NullBound,
  // when given, tells whether a bound's value was null: a null is keyed
  // like any value, but no comparison with it holds. StrictAsItself, when
  // given, tells whether a strict bound was keyed as its own value (not
  // as its neighbour inside the range): a row on that key fails it.
  static bool CalculateIndexInfo(TZelRelation& Relation, const TZelSortDef& SortDef, TZelLongIndexInfo& Key,
                                 const TZelIndexBounds& Bounds, int32_t RecordNo, bool Reverse,
                                 bool* NullBound = nullptr, bool* StrictAsItself = nullptr);

 protected:
  TZelSqlCondition(const TZelSqlCondition& Source);

 private:
  std::unique_ptr<TZelSearchCondition> FSearchCondition;
  TZelPrepareOptions FOptions;
};

namespace zel::sql {
// The column an operand is: one unsigned column bound to an accessor and
// nothing else; none otherwise.
const TZelSimpleFactor* LoneColumn(const TZelExpression* Operand);

// The comparisons among Factors (an AND chain's) that a range of index Def
// over the relation read as RltnIdx decides for every key strictly between
// the range's two bounds, so that only a record whose key equals a bound
// needs them checked. Empty when it decides none. See the definition for
// which indexes, columns and comparisons qualify. HasLower and HasUpper say
// which of the range's sides a comparison bounds: a side without one is
// keyed at the column's least or greatest value.
std::vector<const TZelBooleanFactor*> DecidedInsideRange(TZelRelation& Relation, TZelRltnIdx RltnIdx,
                                                         const TZelSortDef& Def,
                                                         const std::vector<const TZelBooleanFactor*>& Factors,
                                                         bool HasLower = true, bool HasUpper = true);
}  // namespace zel::sql
