// A search condition that is an AND of integer comparisons of one
// relation's columns with constants ("V >= 100000 AND V < :hi"), judged on a
// record's bytes: each column read where it lies through its type, each
// constant computed once. A scan that judges every record of a table this
// way skips the tree's walk, the record buffer's switch in the context and
// the relation sets the general evaluation builds for every factor.
//
// The answer is the general evaluation's: a null on either side makes a
// comparison unknown, so the AND does not hold; a stored value outside its
// code's range (which the general way reports) leaves the record to it, as
// does everything this test was not made for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/expressions/ZelSearchCondition.h"

class TZelIntegerType;

namespace zel::sql {

class TZelRecordIntegerTest {
 public:
  enum Answer : uint8_t { kFails, kHolds, kUnsure };

  // The test of Where over records of the relation read as RltnIdx; none
  // when Where is not such an AND (an OR, a NOT, another operator or
  // operand, a column of another relation, a constant that cannot be
  // computed, a column whose stored form is not its type's).
  static std::unique_ptr<TZelRecordIntegerTest> Make(const TZelSearchCondition& Where, TZelRltnIdx RltnIdx);

  Answer Judge(const uint8_t* Record) const;

 private:
  // The values a column's comparisons accept: Min..Max (empty when Min >
  // Max: a null constant, or a bound nothing passes), but Excluded when
  // HasExcluded (<>). The comparisons of one column that give an interval
  // are joined into one, so the column is read once.
  struct Comparison {
    int32_t Position = 0;
    const TZelIntegerType* Type = nullptr;
    int64_t Low = 0;
    int64_t High = 0;
    int64_t Min = INT64_MIN;
    int64_t Max = INT64_MAX;
    bool HasExcluded = false;
    int64_t Excluded = 0;
  };
  static bool MakeComparison(const TZelBooleanFactor& Factor, TZelRltnIdx RltnIdx, Comparison& C);

  std::vector<Comparison> FComparisons;
};

}  // namespace zel::sql
