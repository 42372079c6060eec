/*
 * Tests for the relation handle list and for full-text hit sets. The handle tests cover how a
 * session number and a relation index join into one 16-bit handle and split back, which handles
 * name an open relation, and the precondition on handle range. The full-text tests check a
 * record-number hit set: bounds on appends, AND/OR/OR NOT joins, intersecting with bit arrays,
 * batch appends and applying hits to a bookmark list. Several of these are checked against a plain
 * vector model over many blocks.
 */
#include "engine/storage/catalog/ZelRelationList.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/storage/tests/RelationTestSupport.h"

namespace {

using relationtest::VectorRelation;

// Handles are (Session - 1) * 256 + Index, so session 1 gives the index itself. For example (100,
// 254) gives 99 * 256 + 254 = 25598. An index of 0 or below comes back unchanged, so the round
// trip is only checked for positive indexes.
TEST(RelationHandles, JoinSessionAndRelationIndex) {
  struct Case {
    int16_t Session;
    TZelRltnIdx Index;
    int16_t Handle;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{2, 1, 257}, Case{3, 0, 0}, Case{4, -1, -1}, Case{1, 254, 254},
                        Case{100, 254, 25598}, Case{100, 64, 25408}}) {
    SCOPED_TRACE(c.Handle);
    EXPECT_EQ(TRelationList::CalcRltnHdl(c.Session, c.Index), c.Handle);
    if (c.Index > 0) {
      EXPECT_EQ(TRelationList::GetSessionHandle(c.Handle), c.Session);
      EXPECT_EQ(TRelationList::GetRltnIdx(c.Handle), c.Index);
    }
  }
}

class RelationListTest : public relationtest::EngineTest {};

// The same open relation is stored under several handles, and a closed one under handle 2.
TEST_F(RelationListTest, ValidHandlesNameActiveRelationsUpToTheLastIndexOfSessionHundred) {
  TRelationList list;
  VectorRelation open(services_.get(), 5), closed(services_.get(), 5);
  ASSERT_EQ(open.Open(false), 0);
  // 25598 is the last handle checked as valid; last + 1 and kMaxRltnHdl can be set but do not
  // count as valid.
  const int16_t last = TRelationList::CalcRltnHdl(100, 254);
  for (int16_t h : {int16_t(1), int16_t(257), last, int16_t(last + 1), int16_t(TRelationList::kMaxRltnHdl)})
    list.SetRelation(h, &open);
  list.SetRelation(2, &closed);
  struct Case {
    int16_t Handle;
    bool Valid;
  };
  // Handle 3 was never set, and 0, -1 and 32767 lie outside the settable range.
  for (const Case& c : {Case{1, true}, Case{257, true}, Case{last, true}, Case{int16_t(last + 1), false},
                        Case{TRelationList::kMaxRltnHdl, false}, Case{2, false}, Case{3, false}, Case{0, false},
                        Case{-1, false}, Case{32767, false}}) {
    SCOPED_TRACE(c.Handle);
    EXPECT_EQ(list.IsValidRltnHdl(c.Handle), c.Valid);
  }
  EXPECT_TRUE(list.IsValidRelation(100, 254));
  // Session 2, index 1 is handle 257, set above to the open relation.
  EXPECT_EQ(list.GetSessionRelation(2, 1), &open);
  EXPECT_EQ(list.GetRelation(32767), nullptr);
  EXPECT_EQ(list.GetRelation(-3), nullptr);
  list.RemoveRelation(1);
  // Removing an out-of-range handle must not throw.
  list.RemoveRelation(-3);
  EXPECT_FALSE(list.IsValidRltnHdl(1));
  // Setting handle 0, or a handle past kMaxRltnHdl, fails the precondition, while kMaxRltnHdl
  // itself was accepted above.
  EXPECT_THROW(list.SetRelation(0, &open), EKxPreconditionFailed);
  EXPECT_THROW(list.SetRelation(int16_t(TRelationList::kMaxRltnHdl + 1), &open), EKxPreconditionFailed);
  open.Close();
  // Validity follows the relation's open state at query time, not at SetRelation time.
  EXPECT_FALSE(list.IsValidRltnHdl(257)) << "a closed relation is not valid";
}

TEST_F(RelationListTest, RelationHandleUsesItsSession) {
  VectorRelation relation(services_.get(), 5);  // services of session 3
  relation.SetRltnIdx(7);
  // Session 3 gives (3 - 1) * 256 + 7 = 519.
  EXPECT_EQ(relation.GetRltnHdl(), 2 * 256 + 7);
}

// Collects the bookmark values in list order, walking FindFirst/FindNext until a negative position
// ends the walk.
std::vector<int32_t> Bookmarks(const TZelBookmarkList& List) {
  std::vector<int32_t> out;
  for (int32_t i = List.FindFirst(); i >= 0; i = List.FindNext(i)) out.push_back(List[i]);
  return out;
}

TEST(FulltextResult, HitsStayWithinTheRecordCount) {
  // The hit set is made from the columns {1, 3}, the search expression and a maximum record count
  // of 10; valid record numbers are 1 to 10.
  TZelFulltextResult hits({1, 3}, u"wort", 10);
  // Appends of 11 and 0 fall outside 1..10; each returns 0 and leaves the count at 0.
  EXPECT_EQ(hits.AppendReference(11, 7), 0);
  EXPECT_EQ(hits.AppendReference(0, 7), 0);
  EXPECT_EQ(hits.HitCount(), 0);
  hits.AppendReference(10, 7);
  hits.AppendReference(1, 7);
  EXPECT_TRUE(hits.IsIncluded(10));
  EXPECT_FALSE(hits.IsIncluded(11));
  EXPECT_EQ(hits.GetRelevance(0), 0);
  hits.RemoveReference(10);
  // Removing a record never marked leaves the set as it was.
  hits.RemoveReference(99);
  EXPECT_FALSE(hits.IsIncluded(10));
  // The clone keeps its hits, expression and columns after the source is cleared.
  auto copy = hits.Clone();
  hits.Clear();
  EXPECT_TRUE(copy->IsIncluded(1));
  EXPECT_EQ(copy->SearchExpression(), u"wort");
  EXPECT_EQ(copy->Columns(), (std::vector<int16_t>{1, 3}));
}

TEST(FulltextResult, CombinesWithOtherResultsAndBitArrays) {
  auto make = [](std::vector<int32_t> recNos) {
    TZelFulltextResult r(20);
    for (int32_t n : recNos) r.AppendReference(n, 0);
    return r;
  };
  auto hitsOf = [](const TZelFulltextResult& r) {
    std::vector<int32_t> out;
    for (int32_t n = 1; n <= r.MaxRecordCount(); ++n)
      if (r.IsIncluded(n)) out.push_back(n);
    return out;
  };
  TZelFulltextResult a = make({1, 2, 9, 17}), b = make({2, 3, 17});
  TZelFulltextResult x(a);
  x.AndFTResult(b);
  EXPECT_EQ(hitsOf(x), (std::vector<int32_t>{2, 17}));
  TZelFulltextResult y(a);
  y.OrFTResult(b);
  EXPECT_EQ(hitsOf(y), (std::vector<int32_t>{1, 2, 3, 9, 17}));
  TZelFulltextResult z(b);
  // z becomes b OR NOT a: 1 is in a only, so it drops; 4 is in neither, so NOT a keeps it.
  z.OrNotFTResult(a);
  EXPECT_FALSE(z.IsIncluded(1));
  EXPECT_TRUE(z.IsIncluded(2));
  EXPECT_TRUE(z.IsIncluded(4));
  TZelBitArray shortBits(8, false);
  shortBits.SetBit(0);
  TZelFulltextResult w(a);
  // Bit 0 stands for record 1; records 2, 9 and 17 are dropped, since 2 has a clear bit and 9 and
  // 17 lie past the 8-bit array.
  w.IntersectWithBitArray(shortBits);
  EXPECT_EQ(hitsOf(w), (std::vector<int32_t>{1})) << "hits past the shorter array go";
  w.CopyFromBitArray(shortBits);
  EXPECT_EQ(hitsOf(w), (std::vector<int32_t>{1}));
}

// A result joined with one of a higher maximum counts only its own range.
TEST(FulltextResult, JoinedWithALargerResultCountsItsOwnRangeOnly) {
  TZelFulltextResult larger(20);
  larger.AppendReference(15, 0);
  larger.AppendReference(3, 0);
  struct Case {
    const char* Name;
    bool Filled;
    void (TZelFulltextResult::*Join)(const TZelFulltextResult&);
  };
  for (const Case& c : {Case{"all AND", true, &TZelFulltextResult::AndFTResult},
                        Case{"none OR", false, &TZelFulltextResult::OrFTResult},
                        Case{"all OR", true, &TZelFulltextResult::OrFTResult},
                        Case{"none OR NOT", false, &TZelFulltextResult::OrNotFTResult}}) {
    SCOPED_TRACE(c.Name);
    TZelFulltextResult r(10);
    if (c.Filled) r.Fill();
    (r.*c.Join)(larger);
    // HitCount must agree with the listed hits after every join, filled or empty.
    EXPECT_EQ(size_t(r.HitCount()), r.Hits().size());
  }
}

// Marks across many blocks of record numbers, in order and out of it (a
// hit in a block before the last marked, a first hit in a new block between
// two, removals where no block is), against a plain model; then the joins
// of two such results, block by block.
TEST(FulltextResult, ManyBlocksOutOfOrderAgainstAModel) {
  constexpr int32_t kMax = 50000;
  struct Model {
    // The model pairs the real result with a plain per-record flag vector indexed 1..kMax.
    TZelFulltextResult Result{kMax};
    std::vector<bool> Hit = std::vector<bool>(size_t(kMax) + 1, false);
    void Set(int32_t N, bool On) {
      if (On)
        Result.AppendReference(N, 0);
      else
        Result.RemoveReference(N);
      // Out-of-range numbers change only the result, which must ignore them, so the model stays
      // unchanged for them.
      if (N >= 1 && N <= kMax) Hit[size_t(N)] = On;
    }
    std::vector<int32_t> Expected() const {
      std::vector<int32_t> v;
      for (int32_t n = 1; n <= kMax; ++n)
        if (Hit[size_t(n)]) v.push_back(n);
      return v;
    }
  };
  uint32_t seed = 12345;
  const auto next = [&](uint32_t Bound) {
    // A fixed-seed linear congruential step, so every run marks the same sequence.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % Bound;
  };
  const auto fill = [&](Model& M, int Steps) {
    int32_t at = 1;
    for (int i = 0; i < Steps; ++i) {
      // Mostly a short step on (the block marked last), sometimes a jump
      // anywhere, back or ahead, or past either end.
      const uint32_t how = next(10);
      // 70% of steps move 0 to 39 ahead; 20% jump to any number from 0 to kMax + 1; the rest land
      // on 0 (one time in three) or kMax + 1.
      at = how < 7 ? at + int32_t(next(40)) : how < 9 ? int32_t(next(kMax + 2)) : int32_t(next(3)) == 0 ? 0 : kMax + 1;
      // Four in five steps mark; the rest remove.
      M.Set(at, next(5) != 0);
    }
  };
  Model a, b;
  // The first hit lands in a late block; the ones after it come before it.
  a.Set(4097 * 3, true);
  a.Set(1, true);
  a.Set(4096, true);
  a.Set(4097, true);
  a.Set(4096, false);
  fill(a, 6000);
  fill(b, 6000);
  for (const Model* m : {&a, &b}) {
    const std::vector<int32_t> expected = m->Expected();
    EXPECT_EQ(m->Result.Hits(), expected);
    EXPECT_EQ(size_t(m->Result.HitCount()), expected.size());
    for (int32_t n : {1, 4096, 4097, 4097 * 3, kMax})
      EXPECT_EQ(m->Result.IsIncluded(n), bool(m->Hit[size_t(n)])) << n;
  }
  struct Case {
    const char* Name;
    void (TZelFulltextResult::*Join)(const TZelFulltextResult&);
    bool (*Keep)(bool, bool);
  };
  // Each join is checked against the same per-record rule applied to the two models.
  for (const Case& c : {Case{"AND", &TZelFulltextResult::AndFTResult, [](bool x, bool y) { return x && y; }},
                        Case{"OR", &TZelFulltextResult::OrFTResult, [](bool x, bool y) { return x || y; }},
                        Case{"OR NOT", &TZelFulltextResult::OrNotFTResult, [](bool x, bool y) { return x || !y; }}}) {
    SCOPED_TRACE(c.Name);
    TZelFulltextResult joined(a.Result);
    (joined.*c.Join)(b.Result);
    std::vector<int32_t> expected;
    for (int32_t n = 1; n <= kMax; ++n)
      if (c.Keep(a.Hit[size_t(n)], b.Hit[size_t(n)])) expected.push_back(n);
    EXPECT_EQ(joined.Hits(), expected);
    EXPECT_EQ(size_t(joined.HitCount()), expected.size());
    // Marks after a join go where the model says.
    for (int32_t n : {2, 4096 * 5 + 7, 3}) {
      joined.AppendReference(n, 0);
      EXPECT_TRUE(joined.IsIncluded(n)) << n;
      joined.RemoveReference(n);
      EXPECT_FALSE(joined.IsIncluded(n)) << n;
    }
  }
}

// A list of hits appended at once marks what appending them one by one
// marks: runs inside a block and across blocks, numbers out of range
// among them, steps back, repeats; into an empty result, one with marks
// already, and one holding every record but some (where appending clears
// marks, and a number no block holds makes none).
TEST(FulltextResult, AppendedListsMarkAsSingleAppends) {
  constexpr int32_t kMax = 20000;
  std::vector<int32_t> ascending;
  for (int32_t n = 4000; n <= 13000; n += 7) ascending.push_back(n);
  const std::vector<std::vector<int32_t>> lists = {
      {},
      {1, 2, 3, 4096, 4097, 8192, 8193, kMax},
      ascending,
      {0, 5, -3, 6, kMax + 1, 4100, kMax, kMax + 1},
      {9000, 9001, 20, 21, 9002, 4096, 4096, 4097},
      {kMax + 1, 0, -1},
  };
  struct Start {
    const char* Name;
    void (*Prepare)(TZelFulltextResult&);
  };
  const Start starts[] = {
      {"empty", [](TZelFulltextResult&) {}},
      {"marked", [](TZelFulltextResult& R) {
         for (int32_t n : {3, 4098, 12000}) R.AppendReference(n, 0);
       }},
      {"every record but some", [](TZelFulltextResult& R) {
         R.Fill();
         for (int32_t n : {2, 4096, 4097, 9001, 13000}) R.RemoveReference(n);
       }},
  };
  for (const Start& start : starts)
    for (size_t i = 0; i < lists.size(); ++i) {
      SCOPED_TRACE(std::string(start.Name) + ", list " + std::to_string(i));
      TZelFulltextResult one(kMax), all(kMax);
      start.Prepare(one);
      start.Prepare(all);
      for (int32_t n : lists[i]) one.AppendReference(n, 0);
      // The batch append must match the single appends in both the listed hits and the count.
      all.AppendReferences(lists[i]);
      EXPECT_EQ(all.Hits(), one.Hits());
      EXPECT_EQ(all.HitCount(), one.HitCount());
    }
  // The last block of the widest numbering, whose end lies past the
  // largest number.
  constexpr int32_t kTop = std::numeric_limits<int32_t>::max();
  TZelFulltextResult top(kTop);
  // With a maximum of INT32_MAX, the block holding kTop - 4095 through kTop is the last; its end
  // would overflow a 32-bit count.
  top.AppendReferences(std::vector<int32_t>{kTop - 4095, kTop - 1, kTop});
  EXPECT_EQ(top.Hits(), (std::vector<int32_t>{kTop - 4095, kTop - 1, kTop}));
}

TEST(FulltextResult, AppliesToBookmarksByMode) {
  TZelFulltextResult hits(6);
  for (int32_t n : {2, 4, 5}) hits.AppendReference(n, 0);
  struct Case {
    int16_t Mode;
    std::vector<int32_t> Expected;
  };
  // With bookmarks {1, 3, 4, 6} and hits {2, 4, 5}, mode 1 replaces the list with the hits. Mode 2
  // keeps non-hits in list order, then appends hits not already listed. Mode 3 drops hits, mode 6
  // keeps only hits, and mode 4 leaves this list unchanged.
  for (const Case& c : {Case{1, {2, 4, 5}}, Case{2, {1, 3, 6, 2, 5}}, Case{3, {1, 3, 6}}, Case{6, {4}},
                        Case{4, {1, 3, 4, 6}}}) {
    SCOPED_TRACE(c.Mode);
    TZelBookmarkList list;
    for (int32_t n : {1, 3, 4, 6}) list.Append(n);
    hits.ApplyToBookmarks(list, c.Mode);
    EXPECT_EQ(Bookmarks(list), c.Expected);
  }
  // Many records, hits at the edges of bytes and words, and a maximum
  // lowered below hits still held.
  TZelFulltextResult many(200);
  // These hits sit at byte and 64-bit word edges: 8/9, 64/65 and 129.
  for (int32_t n : {1, 8, 9, 64, 65, 129, 200}) many.AppendReference(n, 0);
  TZelBookmarkList list;
  list.Append(3);
  // Mode 1 discards the old bookmark 3, and the hits come back in ascending order.
  many.ApplyToBookmarks(list, 1);
  EXPECT_EQ(Bookmarks(list), (std::vector<int32_t>{1, 8, 9, 64, 65, 129, 200}));
  // Lowering the maximum to 129 drops hit 200 from the next application, even though it was marked
  // before.
  many.SetMaxRecordCount(129);
  many.ApplyToBookmarks(list, 1);
  EXPECT_EQ(Bookmarks(list), (std::vector<int32_t>{1, 8, 9, 64, 65, 129}));
}

}  // namespace
