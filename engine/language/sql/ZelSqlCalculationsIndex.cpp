// Index choice for SQL conditions: rating the comparisons, scoring the
// indexes of a relation against the ratings, and the key range of the
// chosen index.
#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>
#include <typeinfo>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zel;

namespace {

constexpr int16_t kEqualRating = 4;
constexpr int16_t kClosedRating = 3;

using zel::sql::LoneColumn;

TZelRltnIdx RltnIdxOf(const TZelSimpleFactor& Column) { return Column.Accessor()->RltnIdx(); }

std::unique_ptr<TZelExpression> LikeBound(TFunctionId Id, const TZelExpression& Pattern, char16_t Escape,
                                          TVrcContext* Context) {
  auto function = std::make_unique<TSqlStdFunction>(Id);
  function->AddArgument(Pattern.Clone());
  // Without an escape character the bound functions take the pattern alone.
  if (Escape != 0) function->AddArgument(TZelExpression::CreateLiteral(String(1, Escape), ctWideString));
  auto factor = std::make_unique<TZelSimpleFactor>();
  factor->SetSqlFunction(std::move(function));
  auto bound = TZelExpression::CreateSimple(TZelTerm::CreateSimple(std::move(factor)));
  bound->Prepare(Context, TZelPrepareOptions());
  return bound;
}

class Rater {
 public:
  Rater(TVrcContext* AContext, TZelTableRatings& ARatings, bool AOuterReferences)
      : FContext(AContext), FRatings(ARatings), FOuterReferences(AOuterReferences) {}

  // Only an AND chain narrows a relation: a condition with OR is not rated.
  void RateCondition(const TZelSearchCondition& Condition) {
    if (Condition.SearchCondition()) return;
    for (const TZelBooleanTerm* term = Condition.BooleanTerm(); term; term = term->BooleanTerm())
      if (term->BooleanFactor()) RateFactor(*term->BooleanFactor());
  }

 private:
  void RateFactor(const TZelBooleanFactor& Factor) {
    if (Factor.SearchCondition()) {
      if (!Factor.IsNot()) RateCondition(*Factor.SearchCondition());
      return;
    }
    TZelComparisonOperator op = Factor.ComparisonOperator();
    if (Factor.IsNot()) op = NegatedComparisonOperator(op);
    const TZelExpression* left = Factor.ExpressionLeft();
    const TZelExpression* right = Factor.ExpressionRight();
    if (op == tcoNone || !left || !right) return;
    const TZelSimpleFactor* leftColumn = LoneColumn(left);
    const TZelSimpleFactor* rightColumn = LoneColumn(right);
    const char16_t escape = Factor.LikeEscapeChar();
    if (leftColumn && Fixed(*leftColumn, *right)) {
      if (op != tcoBetween) return Rate(*leftColumn, op, *right, escape, 0);
      const TZelExpression* lower = Factor.ExpressionRightEx();
      if (Factor.IsNot() || !lower || !Fixed(*leftColumn, *lower)) return;
      Rate(*leftColumn, tcoGreaterOrEqual, *lower, escape, 0);
      Rate(*leftColumn, tcoLessOrEqual, *right, escape, 0);
    } else if (rightColumn && Fixed(*rightColumn, *left) && ComparesLike(*rightColumn, *left)) {
      // Written on the left, a text decides the comparison under its own
      // collation: it bounds the column's index only when both agree.
      Rate(*rightColumn, MirroredComparisonOperator(op), *left, escape, 0);
    } else if (leftColumn && rightColumn && RltnIdxOf(*leftColumn) != RltnIdxOf(*rightColumn)) {
      // Two columns of one record change together: neither bounds the other.
      // Across relations the other side's current record is the bound.
      Rate(*leftColumn, op, *right, escape, RltnIdxOf(*rightColumn));
      Rate(*rightColumn, MirroredComparisonOperator(op), *left, escape, RltnIdxOf(*leftColumn));
    }
  }

  // A value that stays the same while Column's relation is read: a
  // constant, or (when asked) an enclosing query's column, which changes
  // only between two runs of the query. The bound is a copy of the operand,
  // so it reads the outer row's value whenever the range is computed.
  bool Fixed(const TZelSimpleFactor& Column, const TZelExpression& Operand) const {
    if (Operand.IsConstant()) return true;
    return FOuterReferences && IsOuterReference(Operand) && ComparesLike(Column, Operand);
  }
  // A text bounds the column's index only when both order texts alike:
  // written on the left it decides the comparison under its own collation
  // (a Hungarian "cz" < "cs" does not hold under the built-in one), and an
  // outer one on either side is keyed in the column's.
  static bool ComparesLike(const TZelSimpleFactor& Column, const TZelExpression& Operand) {
    const TZelStringType* column = Column.DataType() ? Column.DataType()->AsStringType() : nullptr;
    if (!column) return true;
    const TZelStringType* other = Operand.DataType() ? Operand.DataType()->AsStringType() : nullptr;
    return other && other->LocaleId() == column->LocaleId() && other->StrCmpOptions() == column->StrCmpOptions();
  }
  static bool IsOuterReference(const TZelExpression& Operand) {
    const TZelFactor* factor = Operand.LoneFactor();
    return factor && factor->IsOuterReference();
  }

  // A table below level 2 keeps a float in the 48-bit real form, which its
  // index orders as the bytes of a double, not by value: equal values still
  // key alike, but a range over such an index would miss rows.
  static bool KeysInValueOrder(const TZelSimpleFactor& Column) {
    const TZelDataType* type = Column.DataType();
    return !type || type->ColumnType() != ctFloat || Column.Accessor()->Relation()->GetLevel() >= 2;
  }

  void Rate(const TZelSimpleFactor& Column, TZelComparisonOperator Op, const TZelExpression& Other, char16_t Escape,
            TZelRltnIdx Joined) {
    if (Op != tcoEqual && Op != tcoEqualNull && !KeysInValueOrder(Column)) return;
    int16_t rating = 0;
    bool setsLower = false, setsUpper = false;
    switch (Op) {
      case tcoEqual:
      case tcoEqualNull: rating = kEqualRating, setsLower = setsUpper = true; break;
      case tcoLike: {
        // A pattern that begins with a joker has no prefix to narrow by; the
        // bounds are strings, so only a string column can take them.
        const String literal = Other.LiteralValue();
        if (Other.IsLiteral() && !literal.empty() && literal[0] == u'%') return;
        // The bound functions are prepared anew, which an outer reference
        // (resolved once, through its query) cannot be.
        if (IsOuterReference(Other)) return;
        // The matcher reads a joker before it looks for the escape, so with
        // a joker as the escape character "%%" is no literal "%": the
        // prefix the bounds are cut from would not be the one it matches.
        if (Escape == u'%' || Escape == u'_') return;
        const TZelStringType* stringType = Column.DataType() ? Column.DataType()->AsStringType() : nullptr;
        if (!stringType) return;
        // Under a language's collation letters of several characters ("cs",
        // and "ccs" standing for two of them) sort apart from their first
        // character, so the words that begin with a prefix need not lie
        // together in the index ("ccs" sorts after "cz", outside "cc"..).
        // Only the built-in collation, one character to one letter, keeps them
        // in one range.
        if (stringType->LocaleId() != BuiltinCollationLocale) return;
        rating = kClosedRating, setsLower = setsUpper = true;
        break;
      }
      case tcoLessOrEqual: rating = 2, setsUpper = true; break;
      case tcoGreaterOrEqual: rating = 2, setsLower = true; break;
      case tcoLess: rating = 1, setsUpper = true; break;
      case tcoGreater: rating = 1, setsLower = true; break;
      default: return;
    }
    TZelTableRating* table = RowOf(RltnIdxOf(Column));
    if (!table) return;  // a relation nobody asked about
    TZelFieldRating* entry = nullptr;
    for (TZelFieldRating& r : table->FieldRatings)
      if (r.FieldNo == Column.FieldNo() && r.JoinedRltnIdx == Joined) entry = &r;
    if (!entry) {
      entry = &table->FieldRatings.emplace_back();
    } else if ((setsLower && !entry->LowerBound) || (setsUpper && !entry->UpperBound)) {
      // The side the entry lacked: together they are a closed range.
      rating = std::max(rating, kClosedRating);
    } else if (entry->Rating >= rating) {
      return;
    }
    if (Op == tcoLike) {
      entry->LowerBound = LikeBound(sftLikeLower, Other, Escape, FContext);
      entry->UpperBound = LikeBound(sftLikeUpper, Other, Escape, FContext);
    } else {
      if (setsLower) entry->LowerBound = Other.Clone();
      if (setsUpper) entry->UpperBound = Other.Clone();
    }
    if (setsLower) entry->LowerStrict = Op == tcoGreater;
    if (setsUpper) entry->UpperStrict = Op == tcoLess;
    entry->FieldNo = Column.FieldNo();
    entry->JoinedRltnIdx = Joined;
    entry->Rating = rating;
    entry->IsFixed = false;
    // An equality or a LIKE sets both sides: nothing of an earlier order
    // bound is left.
    entry->ByOrder = Op != tcoEqual && Op != tcoEqualNull && Op != tcoLike;
  }

  TZelTableRating* RowOf(TZelRltnIdx RltnIdx) {
    for (TZelTableRating& t : FRatings)
      if (t.RltnIdx == RltnIdx) return &t;
    return nullptr;
  }

  TVrcContext* FContext;
  TZelTableRatings& FRatings;
  bool FOuterReferences;
};

const TZelFieldRating* FirstRatingOf(const TZelFieldRatings& Ratings, int16_t FieldNo) {
  if (FieldNo <= 0) return nullptr;
  for (const TZelFieldRating& r : Ratings)
    if (r.FieldNo == FieldNo) return &r;
  return nullptr;
}

// Whether the keys of Level bound the rows Rating takes. A level that keys
// a text by its first characters only keys a cut text, which need not sort
// where the whole one does. Under a language's collation letters of
// several characters and their doubled forms reorder it ("ccs" is two "cs"
// and sorts above "cd", but is keyed as "cc", below it), and texts equal
// under the collation may be cut apart: such a level bounds nothing. Under
// the built-in collation every character is a letter weighed on its own,
// so equal texts stay equal when cut and a LIKE prefix stays a prefix; but
// an accent counts only between texts whose letters tie, so an order bound
// does not hold ("áa" sorts below "ab", but is keyed as "á", above "a"),
// and a "ß" read as "ss" may be cut in half.
bool LevelBounds(TZelRelation& Relation, const TZelSortLevel& Level, const TZelFieldRating& Rating) {
  if (Level.ColumnType != uint8_t(ctString) && Level.ColumnType != uint8_t(ctWideString)) return true;
  if (Level.ColumnNo < 1 || Level.ColumnNo > Relation.GetColumnCount()) return true;
  const TZelColumnDef& column = *Relation.GetColumnDef(Level.ColumnNo);
  const TZelStringType* text = column.DataType->AsStringType();
  if (!text || Level.Size >= column.Size) return true;
  if (text->LocaleId() != BuiltinCollationLocale) return false;
  const TStrCmpOptions options = text->StrCmpOptions();
  if (!(options & scoLigatureSensitive)) return false;
  return !Rating.ByOrder || !(options & scoAccentSensitive);
}

// Weight 100 for the first level, halved for each further one, times the
// rating of the level's column; the first level without a rating (or whose
// keys do not bound its rows, see LevelBounds) ends it. A descending first
// level sets Reverse; a descending later level under an ascending first one
// scores nothing.
int16_t ScoreSortDef(TZelRelation& Relation, const TZelSortDef& Def, const TZelFieldRatings& Ratings,
                     bool& Reverse) {
  Reverse = false;
  if (Def.IsCalculated) return 0;
  int weight = 100;
  int16_t score = 0;
  for (int i = 0; i < std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const TZelSortLevel& level = Def.Items[size_t(i)];
    const TZelFieldRating* rating = FirstRatingOf(Ratings, level.ColumnNo);
    if (!rating || !LevelBounds(Relation, level, *rating)) break;
    if (level.Descending) {
      if (i == 0) Reverse = true;
      else if (!Reverse) return 0;
    }
    score = int16_t(score + weight * rating->Rating);
    weight /= 2;
  }
  return score;
}

// Keeps the better of two ratings of one column (the later one on a tie)
// in the later position, and clears the earlier one.
void DeduplicateRatings(TZelFieldRatings& Ratings) {
  for (size_t i = Ratings.size(); i-- > 0;) {
    for (size_t j = i + 1; j < Ratings.size(); ++j) {
      if (Ratings[i].FieldNo == 0 || Ratings[i].FieldNo != Ratings[j].FieldNo) continue;
      if (Ratings[i].Rating > Ratings[j].Rating) std::swap(Ratings[i], Ratings[j]);
      Ratings[i] = TZelFieldRating{};
      break;
    }
  }
}

}  // namespace

const TZelSimpleFactor* zel::sql::LoneColumn(const TZelExpression* Operand) {
  const TZelFactor* factor = Operand ? Operand->LoneFactor() : nullptr;
  if (!factor || !factor->IsColumnName() || factor->Sign() == sfsMinus) return nullptr;
  const auto* column = dynamic_cast<const TZelSimpleFactor*>(factor);
  return column && column->Accessor() && column->FieldNo() > 0 ? column : nullptr;
}

void TZelSqlCondition::CalculateFieldRatings(TZelSearchCondition& Condition, TVrcContext* Context,
                                             TZelTableRatings& Ratings, bool OuterReferences) {
  Rater(Context, Ratings, OuterReferences).RateCondition(Condition);
}

int TZelSqlCondition::FindBestIndex(TZelRelation& Relation, TZelFieldRatings& Ratings, bool& Reverse) {
  std::unique_ptr<TZelSortDef> missing;
  const int best = ChooseIndex(Relation, Ratings, Reverse, missing);
  if (!missing) return best;
  const int16_t made = Relation.CreateTempIndex(std::move(missing));
  return made >= 0 ? made : -1;
}

int TZelSqlCondition::ChooseIndex(TZelRelation& Relation, TZelFieldRatings& Ratings, bool& Reverse,
                                  std::unique_ptr<TZelSortDef>& Missing) {
  Reverse = false;
  Missing.reset();
  DeduplicateRatings(Ratings);
  if (Ratings.empty()) return -1;
  std::stable_sort(Ratings.begin(), Ratings.end(),
                   [](const TZelFieldRating& A, const TZelFieldRating& B) { return A.Rating > B.Rating; });

  auto ideal = std::make_unique<TZelSortDef>(String());
  const int level = Relation.GetLevel();
  for (size_t i = 0; i < std::min<size_t>(Ratings.size(), 2) && Ratings[i].Rating > 0; ++i) {
    const TZelColumnDef* column = Relation.GetColumnDef(Ratings[i].FieldNo);
    const int16_t code = column->DataType->ColumnType();
    if (!TZelRelation::CanIndexColumnType(code)) continue;
    ideal->AddLevel(Ratings[i].FieldNo, uint8_t(code), column->Size);
    if (level > 5 && (code == ctString || code == ctWideString)) ideal->IsVarSize = true;
  }
  ideal->SetSize(CalcIndexInfoSize(*ideal, level));
  bool reverse = false;
  int16_t threshold = int16_t(ScoreSortDef(Relation, *ideal, Ratings, reverse) / 2);

  int best = -1;
  for (int no = Relation.GetFirstIndexNo(); no <= Relation.GetLastIndexNo(); ++no) {
    if (!Relation.CheckIndexOpen(TZelIndexNo(no), false)) continue;
    const int16_t score =
        ScoreSortDef(Relation, *Relation.GetIndexFile(TZelIndexNo(no))->IndexDef(), Ratings, reverse);
    if (score <= threshold) continue;
    best = no;
    threshold = score;
    Reverse = reverse;
  }
  if (threshold <= 0) {
    Reverse = false;
    return -1;
  }
  if (best >= 0) return best;
  if (Relation.Services()->AutoCreateIndexes()) Missing = std::move(ideal);
  return -1;
}

void TZelSqlCondition::CalculateIndexBounds(TZelRelation& Relation, const TZelSortDef& SortDef,
                                            TZelIndexBounds& Bounds, const TZelFieldRatings& Ratings) {
  Bounds.clear();
  // Only levels behind equalities may narrow the key. Behind a range the
  // next level's bound no longer bounds the rows that match: the upper bound
  // of a LIKE prefix is a partial text, which a UTF-16 key compares equal to
  // every text it begins, so the next level's bound would decide and drop
  // matching rows ("A%" and a code up to 3999 lost "Asztalos" at 1112 once
  // "Abroncsos" at 4112 came by). Later levels are left open instead.
  bool narrowed = true;
  for (int i = 0; i < std::clamp<int>(SortDef.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const TZelSortLevel& level = SortDef.Items[size_t(i)];
    TZelIndexLevelBounds& bounds = Bounds.emplace_back();
    const TZelFieldRating* rating = narrowed ? FirstRatingOf(Ratings, level.ColumnNo) : nullptr;
    if (!rating || !LevelBounds(Relation, level, *rating)) {
      narrowed = false;
      continue;
    }
    if (rating->Rating != kEqualRating) narrowed = false;
    const TZelExpression* start = level.Descending ? rating->UpperBound.get() : rating->LowerBound.get();
    const TZelExpression* end = level.Descending ? rating->LowerBound.get() : rating->UpperBound.get();
    if (start) bounds.Start = start->Clone();
    if (end) bounds.End = end->Clone();
    bounds.Point = rating->Rating == kEqualRating && start && end;
    const int8_t lowerStep = rating->LowerStrict ? 1 : 0, upperStep = rating->UpperStrict ? -1 : 0;
    bounds.StartStep = level.Descending ? upperStep : lowerStep;
    bounds.EndStep = level.Descending ? lowerStep : upperStep;
  }
}

namespace {

bool TooLongForColumn(const TZelDataType& Column, const TZelDataType& Bound, const TZelDataValue& Value) {
  const TZelStringType* column = Column.AsStringType();
  const TZelStringType* bound = Bound.AsStringType();
  return column && bound && !column->IsUnlimited() && !Bound.IsNull(Value) &&
         bound->GetLength(Value) > column->MaxLength();
}

}  // namespace

bool TZelSqlCondition::CalculateIndexInfo(TZelRelation& Relation, TZelIndexNo IndexNo, TZelLongIndexInfo& Key,
                                          const TZelIndexBounds& Bounds, int32_t RecordNo, bool Reverse) {
  return CalculateIndexInfo(Relation, *Relation.GetIndexFile(IndexNo)->IndexDef(), Key, Bounds, RecordNo, Reverse);
}

bool TZelSqlCondition::CalculateIndexInfo(TZelRelation& Relation, const TZelSortDef& def, TZelLongIndexInfo& Key,
                                          const TZelIndexBounds& Bounds, int32_t RecordNo, bool Reverse,
                                          bool* NullBound, bool* StrictAsItself) {
  if (NullBound) *NullBound = false;
  if (StrictAsItself) *StrictAsItself = false;
  // The lower key starts each level, the upper key ends it.
  const bool lower = (RecordNo == 1) != Reverse;
  // A plan computes its bounds again at every reset (a correlated subquery
  // at every outer row): a record of a few columns is built on the stack.
  const size_t recordSize = size_t(std::max<int32_t>(Relation.GetRecordSize(), 1));
  // Only the record's own bytes are cleared: the rest of the buffer is
  // never read.
  std::array<uint8_t, 512> small;
  std::vector<uint8_t> large;
  if (recordSize > small.size()) large.assign(recordSize, 0);
  else std::fill_n(small.data(), recordSize, uint8_t(0));
  uint8_t* const record = large.empty() ? small.data() : large.data();
  for (int i = 0; i < std::clamp<int>(def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const TZelSortLevel& level = def.Items[size_t(i)];
    if (level.ColumnNo < 1 || level.ColumnNo > Relation.GetColumnCount()) continue;
    const TZelColumnDef& column = *Relation.GetColumnDef(level.ColumnNo);
    TZelExpression* bound = size_t(i) < Bounds.size()
                                ? (lower ? Bounds[size_t(i)].Start : Bounds[size_t(i)].End).get()
                                : nullptr;
    const int8_t step = size_t(i) < Bounds.size() ? (lower ? Bounds[size_t(i)].StartStep : Bounds[size_t(i)].EndStep) : 0;
    int16_t stored;
    if (bound) {
      TZelValueGuard calculated(bound->DataType());
      // A plan's bounds are computed again at every run: a parameter (or an
      // outer reference) held in the bound's own type calculates to a copy
      // of its value, so the value is read where it is held. A null, or one
      // held in another type, is calculated.
      const TZelDataValue* held = nullptr;
      if (const auto* factor = dynamic_cast<const TZelSimpleFactor*>(bound->LoneFactor());
          factor != nullptr && factor->DataType() == bound->DataType())
        held = factor->FactorType() == sftOuterReference ? factor->OuterValueInPlace()
                                                         : factor->ParameterValueInPlace();
      if (held == nullptr) bound->Calculate(calculated.Value);
      const TZelDataValue& value = held != nullptr ? *held : calculated.Value;
      // A whole number bounding a 32-bit integer column (a correlated
      // subquery's outer column, at every outer row) is written as the
      // column's own value; a null or a number the column cannot hold
      // takes the general way, which tells them apart. A strict bound is
      // keyed as its neighbour inside the range, when the column holds it;
      // otherwise as itself, which the condition still turns away.
      const TZelIntegerType* whole = bound->DataType()->AsIntegerType();
      if (whole && whole->IsNull(value)) whole = nullptr;
      const int64_t number = whole ? whole->GetInteger(value) : 0;
      if (whole && step != 0 && number >= INT32_MIN && number <= INT32_MAX &&
          Relation.SetWholeNumberInInt32Column(record, level.ColumnNo, number + step))
        continue;
      if (step != 0 && StrictAsItself) *StrictAsItself = true;
      if (whole && Relation.SetWholeNumberInInt32Column(record, level.ColumnNo, number)) continue;
      if (NullBound && (zel::IsNullType(bound->DataType()) || bound->DataType()->IsNull(value)))
        *NullBound = true;
      try {
        // A text longer than the column would be cut to its first
        // characters, and under a language's collation a cut text need not
        // bound the longer one (in Hungarian "cd" < "ccs" < "cc").
        if (TooLongForColumn(*column.DataType, *bound->DataType(), value)) throw std::length_error("text");
        stored = TZelRelation::StoreValue(record, column.DataType->ColumnType(), column.Position,
                                          bound->DataType(), value, Relation.GetLevel(), column.HasNullByte(),
                                          column.Size);
      } catch (const std::exception&) {
        stored = -1;  // a value the column's type cannot take
      }
    } else {
      TZelValueGuard value(column.DataType);
      // The start of an ascending level is the minimum, of a descending one
      // the maximum; the end the other way round.
      if (lower != level.Descending) column.DataType->GetMinimum(value.Value);
      else column.DataType->GetMaximum(value.Value);
      stored = TZelRelation::StoreValue(record, column.DataType->ColumnType(), column.Position,
                                        column.DataType, value.Value, Relation.GetLevel(), column.HasNullByte(),
                                        column.Size);
    }
    if (stored != 0) return false;
  }
  Relation.CalcIndexInfo(record, def, RecordNo, Key);
  return true;
}

// A range's keys are the column's stored values keyed by its index, an
// order that agrees with the comparison wherever the range can be trusted
// at all: a value at or below a bound is keyed at or below the bound's key.
// So a key strictly above the lower bound's key belongs to a value strictly
// above the bound, and one strictly below the upper key to a value strictly
// below it, whatever letters the collation holds equal: such keys decide
// >, >=, <, <=, = and BETWEEN alike, and
// only keys equal to a bound's key need the comparison. That holds when
// - the index has one ascending level on the column, not calculated, and
//   the column compares as it is keyed: a whole number against a whole
//   number (a bound the column cannot hold makes no range), or a wide text
//   against a text, the column on the left so that its collation decides,
//   keyed whole (a cut text need not sort as the whole one); a text bound
//   longer than the column makes no range either;
// - a null column value is keyed below every value (a whole-number column
//   keeping its null byte from level 4), or the column holds no null: below
//   level 4, or for a text, a null may be keyed inside;
// - exactly one comparison bounds the column from below and one from above
//   (or one equality or BETWEEN), each against a constant: a second one
//   would give a range of its own choosing. No other comparison names it.
// - A range open on one side (no comparison bounds it there) is keyed there
//   at the column's least or greatest value: a whole number only, whose
//   least and greatest values are values like any other (a row holding one
//   is on that bound's key and is checked), and whose nulls are keyed below
//   them all, so that they lie outside. A text's extreme key need not sort
//   beyond every text under its collation.
// A null bound is keyed like a value, which no comparison accepts: the
// caller checks for it when it makes the range.
std::vector<const TZelBooleanFactor*> zel::sql::DecidedInsideRange(
    TZelRelation& Relation, TZelRltnIdx RltnIdx, const TZelSortDef& Def,
    const std::vector<const TZelBooleanFactor*>& Factors, bool HasLower, bool HasUpper) {
  if (Def.IsCalculated || Def.LevelCount != 1 || Def.Items[0].Descending || (!HasLower && !HasUpper)) return {};
  const int16_t columnNo = Def.Items[0].ColumnNo;
  if (columnNo < 1 || columnNo > Relation.GetColumnCount()) return {};
  const TZelColumnDef& column = *Relation.GetColumnDef(columnNo);
  const int16_t code = column.DataType->ColumnType();
  const auto wholeNumber = [](int16_t Code) { return Code == ctSmallInt || Code == ctInteger || Code == ctBigInt; };
  const bool text = code == ctWideString;
  if (!text && !wholeNumber(code)) return {};
  if (text && !(HasLower && HasUpper)) return {};
  // A key of a text's first characters need not sort as the whole text
  // does: in Hungarian "ccs" cut to "cc" sorts below "cz", the whole above.
  if (text && Def.Items[0].Size < column.Size) return {};
  if (column.Nullable() && (text || !column.HasNullByte() || Relation.GetLevel() < 4)) return {};
  const auto isTheColumn = [&](const TZelExpression* Operand) {
    const TZelSimpleFactor* lone = LoneColumn(Operand);
    return lone && lone->FieldNo() == columnNo && lone->Accessor()->RltnIdx() == RltnIdx;
  };
  const auto bound = [&](const TZelExpression* Operand) {
    if (!Operand || !Operand->IsConstant() || !Operand->DataType() || isTheColumn(Operand)) return false;
    return text ? Operand->DataType()->AsStringType() != nullptr : wholeNumber(Operand->DataType()->ColumnType());
  };
  std::vector<const TZelBooleanFactor*> decided;
  int lower = 0, upper = 0;
  for (const TZelBooleanFactor* factor : Factors) {
    if (!factor) return {};
    if (!isTheColumn(factor->ExpressionLeft()) && !isTheColumn(factor->ExpressionRight()) &&
        !isTheColumn(factor->ExpressionRightEx()))
      continue;
    // A subclass (a subquery's comparison) compares in its own way.
    if (typeid(*factor) != typeid(TZelBooleanFactor) || factor->IsNot() || factor->SearchCondition() ||
        factor->ValueSet() || factor->IsFullText() || !isTheColumn(factor->ExpressionLeft()) ||
        !bound(factor->ExpressionRight()))
      return {};
    switch (factor->ComparisonOperator()) {
      case tcoEqual: ++lower, ++upper; break;
      case tcoGreater:
      case tcoGreaterOrEqual: ++lower; break;
      case tcoLess:
      case tcoLessOrEqual: ++upper; break;
      case tcoBetween:
        if (!bound(factor->ExpressionRightEx())) return {};
        ++lower, ++upper;
        break;
      default: return {};
    }
    if (factor->ComparisonOperator() != tcoBetween && factor->ExpressionRightEx()) return {};
    decided.push_back(factor);
  }
  if (lower != int(HasLower) || upper != int(HasUpper)) return {};
  return decided;
}

int TZelSqlCondition::FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                                             TZelLongIndexInfo& RangeUpperBound) {
  bool reverse = false;
  return FindBestIndexAndBounds(RltnIdx, RangeLowerBound, RangeUpperBound, reverse);
}

int TZelSqlCondition::FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                                             TZelLongIndexInfo& RangeUpperBound, bool& Reverse) {
  Reverse = false;
  if (!FSearchCondition || !FContext || !FContext->AccessorSet()) return -1;
  TZelAccessorSet* set = FContext->AccessorSet()->ZelAccessorSet();
  TZelAccessor* accessor = set ? set->GetAccessor(RltnIdx) : nullptr;
  if (!accessor) return -1;
  TZelRelation& relation = *accessor->Relation();
  // The ratings and bounds are owned here and released however this ends.
  TZelTableRatings ratings(1);
  ratings[0].RltnIdx = RltnIdx;
  CalculateFieldRatings(*FSearchCondition, FContext, ratings);
  bool reverse = false;
  const int indexNo = FindBestIndex(relation, ratings[0].FieldRatings, reverse);
  if (indexNo < 0) return -1;
  relation.CheckIndexOpen(TZelIndexNo(indexNo));
  TZelIndexBounds bounds;
  CalculateIndexBounds(relation, *relation.GetIndexFile(TZelIndexNo(indexNo))->IndexDef(), bounds,
                       ratings[0].FieldRatings);
  // A bound its column cannot hold (1e30 for an integer): no range can be
  // told, so the relation is read in its natural order.
  if (!CalculateIndexInfo(relation, TZelIndexNo(indexNo), RangeLowerBound, bounds, 1, false) ||
      !CalculateIndexInfo(relation, TZelIndexNo(indexNo), RangeUpperBound, bounds, INT32_MAX, false))
    return -1;
  Reverse = reverse;
  return indexNo;
}
