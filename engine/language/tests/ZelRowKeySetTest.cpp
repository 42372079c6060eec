// The flat set of row keys against std::set: keys of widths that do and do
// not fill whole words, many of them (the table grows several times, or
// has room made for fewer, as many or more keys at once), keys that differ
// only in their last byte, and the memory bound.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "engine/language/sql/ZelRowKeySet.h"

namespace {

using zel::sql::TZelRowKeySet;
using Key = std::vector<uint8_t>;

TEST(RowKeySet, AnswersAsAnOrderedSet) {
  for (const size_t reserved : {0u, 100u, 20000u, 1u << 20})
    for (const size_t width : {1u, 5u, 8u, 13u, 24u}) {
      TZelRowKeySet set(width, size_t(64) << 20);
      set.Reserve(reserved);
      std::set<Key> model;
      std::mt19937 draw{unsigned(width)};
      // Few values per byte, so that half the keys are repeats.
      for (int i = 0; i < 20000; ++i) {
        Key key(width);
        for (uint8_t& b : key) b = uint8_t(draw() % 3);
        if (width > 1 && i % 7 == 0) key.back() = uint8_t(200 + i % 5);
        const bool fresh = model.insert(key).second;
        EXPECT_EQ(set.Insert(key.data()), fresh ? TZelRowKeySet::TPut::Added : TZelRowKeySet::TPut::Present)
            << "width " << width << ", key " << i;
      }
      EXPECT_EQ(set.Count(), model.size()) << width;
      for (const Key& key : model) EXPECT_TRUE(set.Contains(key.data())) << width;
      Key absent(width, 9);
      EXPECT_FALSE(set.Contains(absent.data())) << width;
    }
}

TEST(RowKeySet, StopsGrowingAtItsBoundAndStillKnowsItsKeys) {
  // Room asked for more keys than the bound holds is room within it.
  for (const size_t reserved : {0u, 10u, 10000u}) {
    SCOPED_TRACE(reserved);
    TZelRowKeySet set(8, 4096);
    set.Reserve(reserved);
    std::vector<uint64_t> taken;
    TZelRowKeySet::TPut put = TZelRowKeySet::TPut::Added;
    uint64_t value = 0;
    for (; value < 10000 && put == TZelRowKeySet::TPut::Added; ++value) {
      put = set.Insert(reinterpret_cast<const uint8_t*>(&value));
      if (put == TZelRowKeySet::TPut::Added) taken.push_back(value);
    }
    ASSERT_EQ(put, TZelRowKeySet::TPut::Full);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(set.Count(), taken.size());
    // A full set refuses new keys but answers for the ones it holds.
    const uint64_t fresh = 1u << 30;
    EXPECT_EQ(set.Insert(reinterpret_cast<const uint8_t*>(&fresh)), TZelRowKeySet::TPut::Full);
    EXPECT_FALSE(set.Contains(reinterpret_cast<const uint8_t*>(&fresh)));
    for (const uint64_t v : taken) {
      EXPECT_EQ(set.Insert(reinterpret_cast<const uint8_t*>(&v)), TZelRowKeySet::TPut::Present) << v;
    }
  }
  // No room at all: nothing goes in.
  const uint64_t fresh = 1u << 30;
  TZelRowKeySet none(8, 0);
  EXPECT_EQ(none.Insert(reinterpret_cast<const uint8_t*>(&fresh)), TZelRowKeySet::TPut::Full);
  EXPECT_FALSE(none.Contains(reinterpret_cast<const uint8_t*>(&fresh)));
}

}  // namespace
