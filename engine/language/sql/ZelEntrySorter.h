// Puts the sort entries of a result (an int32 record number, then the key
// parts of a sort definition) into the order the relation's IndexLess
// gives them, without asking IndexLess for every comparison.
//
// The leading levels of the definition map to an order-preserving 64-bit
// prefix: a level of numbers, dates, times, characters and the like becomes
// its value's bits (sign flipped, a null below every value, inverted when
// descending), as many levels as fit. Entries are sorted by that prefix;
// only entries with equal prefixes are told apart by IndexLess. When the
// prefix holds the whole key (every level fits and none is text, a float or
// a GUID), equal prefixes are equal keys and the record number (the
// entry's position) decides on its own, so no entry is kept at all.
//
// Text levels end the prefix: their order is the collation's, which only
// IndexLess knows. A key with a float that is not a number at any level
// (it compares equal to everything, so no order holds) sends the whole sort
// back to IndexLess alone, as it always was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"

class TZelAccessor;
class TZelBookmarkList;
class TZelRelation;
class TZelStatementBudget;

namespace zel::sql {

class TZelEntrySorter {
 public:
  // Relation and Def must outlive the sorter; the relation compares the
  // entries (its columns, level and collations).
  TZelEntrySorter(TZelRelation& Relation, const TZelSortDef& Def);

  // Adds the entry of the next position (0, 1, ...); its record number must
  // be that position + 1, so that equal keys keep the order they came in.
  void Add(const TZelLongIndexInfo& Entry);
  size_t Count() const { return FCount; }
  // Room for up to Count entries, when at most that many are coming; a
  // failure to make it is no failure.
  void Reserve(size_t Count);
  // The positions of the first Take entries in IndexLess order (all of them
  // when Take is not below the count).
  std::vector<int32_t> Sort(size_t Take);

  // How the entries are sorted; for tests and profiles.
  enum class TMode {
    Packed,       // the whole key in the prefix, the position in its low bits
    ExactPairs,   // the whole key in the prefix, the position beside it
    PrefixPairs,  // a prefix, IndexLess on ties
    Plain,        // IndexLess alone
  };
  TMode Mode() const { return FMode; }
  // Bits of the prefix in use (0 in Plain mode).
  int PrefixBits() const { return FBits; }

 private:
  // One level's place in the prefix.
  struct TPart {
    int32_t Offset = 0;      // of the level's key part within the key
    uint8_t Kind = 0;        // how the value is read (see the source)
    uint8_t NullMode = 0;    // see kNull* in the source
    int32_t NullAt = 0;      // of the null byte within the part
    int32_t ValueAt = 0;     // of the value within the part
    int ValueBits = 0;       // bits of the value's code
    int Bits = 0;            // bits of the part's code (value and null)
    int Take = 0;            // leading bits of the part's code in the prefix
    bool Descending = false;
  };
  struct TPair {
    uint64_t Prefix;
    int32_t Position;
  };

  void PlanPrefix();
  // The prefix of a key; false for a key it cannot order.
  bool Encode(const uint8_t* Key, uint64_t& Prefix) const;
  // Whether a float level the prefix leaves out is NaN in the key.
  bool HasNaNBeyondPrefix(const uint8_t* Key) const;
  // Leaves the prefix for IndexLess alone (the entries are all kept).
  void FallBackToPlain();
  const uint8_t* EntryAt(size_t Position) const {
    return reinterpret_cast<const uint8_t*>(FEntries.data()) + Position * FStride;
  }
  bool EntryLess(int32_t A, int32_t B);

  TZelRelation& FRelation;
  const TZelSortDef& FDef;
  std::vector<TPart> FParts;
  // Float levels beyond the prefix, by index.
  std::vector<int> FFloatLevels;
  int FBits = 0;
  bool FExact = false;
  TMode FMode = TMode::Plain;
  size_t FCount = 0;
  // Entries back to back, each at a stride that keeps its record number
  // aligned; kept unless the prefix holds the whole key.
  size_t FStride = 8;
  bool FKeepEntries = true;
  std::vector<uint64_t> FEntries;
  std::vector<uint64_t> FPacked;
  std::vector<TPair> FPairs;
};

// The sort keys of a set of records, taken from the records one by one (in
// any order), and the records they belong to.
class TZelRecordIntegerTest;

class TZelRecordKeys {
 public:
  // Relation and Def must outlive the keys.
  TZelRecordKeys(TZelRelation& Relation, const TZelSortDef& Def);

  void Take(int32_t RecNo, const void* Record);
  const std::vector<int32_t>& Records() const { return FRecords; }

  // List := the records in the order of their keys, equal keys by record
  // number: the order IndexLess gives them, which an index of Def walks.
  void SortInto(TZelBookmarkList& List);

 private:
  TZelRelation& FRelation;
  const TZelSortDef& FDef;
  const size_t FSize;
  TZelLongIndexInfo FInfo;
  std::vector<int32_t> FRecords;
  std::vector<uint8_t> FKeys;
};

// A condition that also takes the key of every record it lets pass, while
// the scan of Scanner has the record at hand: sorting the records then
// reads none of them a second time. The scan appends exactly the records it
// passes. With ChoosesIndex the scan goes through the index Inner chooses
// (which Inner may make); without, in record order. Without Keys it takes
// no key: a scan that needs no order of its records. With Budget each
// record judged is a step of it, so that a cancel or a time limit stops a
// long scan that takes few records. An SQL condition that is an AND of
// integer comparisons with constants is judged on the record's bytes
// (TZelRecordIntegerTest), made at the first record, when the scan has
// prepared it.
class TZelKeyTakingCondition final : public TZelCondition {
 public:
  TZelKeyTakingCondition(TZelCondition& Inner, TZelRecordKeys* Keys, TZelAccessor& Scanner, bool ChoosesIndex,
                         TZelStatementBudget* Budget = nullptr);
  ~TZelKeyTakingCondition() override;

  TZelExpressionSyntax GetSyntax() const override { return FInner.GetSyntax(); }
  std::unique_ptr<TZelCondition> Clone() const override { return FInner.Clone(); }
  void Prepare(const TZelRltnIdxSet& Available, TZelRltnIdx Primary, TZelPrepareOptions Options) override {
    FInner.Prepare(Available, Primary, Options);
  }
  void Unprepare() override { FInner.Unprepare(); }
  bool Evaluate(TZelRltnIdxSet& RltnIdxs) override { return FInner.Evaluate(RltnIdxs); }
  bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) override;
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) override {
    return FChoosesIndex ? FInner.FindBestIndexAndBounds(RltnIdx, Lower, Upper) : -1;
  }
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper,
                             bool& Reverse) override {
    Reverse = false;
    return FChoosesIndex ? FInner.FindBestIndexAndBounds(RltnIdx, Lower, Upper, Reverse) : -1;
  }

 private:
  TZelCondition& FInner;
  TZelRecordKeys* FKeys;
  TZelAccessor& FScanner;
  const bool FChoosesIndex;
  TZelStatementBudget* const FBudget;
  // The direct test and the relation it was made for (0: not tried yet).
  std::unique_ptr<TZelRecordIntegerTest> FTest;
  TZelRltnIdx FTestRltnIdx = 0;
};

}  // namespace zel::sql
