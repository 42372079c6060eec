// The flat set of row keys against std::set: keys of widths that do and do
// not fill whole words, many of them (the table grows several times, or
// has room made for fewer, as many or more keys at once), keys that differ
// only in their last byte, and the memory bound; each also with a
// neighbour number in the key, whose neighbours share a run of slots.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "engine/language/sql/ZelRowKeySet.h"

namespace {

using zel::sql::TZelRowKeySet;
using Key = std::vector<uint8_t>;

// Where a key of the width holds its neighbour number: none, its first
// byte, its last byte (the tail word), a byte inside its second word.
std::vector<size_t> NearPlaces(size_t Width) {
  std::vector<size_t> places{TZelRowKeySet::kNoNeighbours, 0};
  if (Width > 1) places.push_back(Width - 1);
  if (Width > 9) places.push_back(9);
  return places;
}

TEST(RowKeySet, AnswersAsAnOrderedSet) {
  for (const size_t width : {1u, 5u, 8u, 13u, 24u}) {
    // The keys and the model's answers once per width: every set of the
    // width is then held to the same answers.
    std::set<Key> model;
    std::vector<Key> keys;
    std::vector<bool> fresh;
    std::mt19937 draw{unsigned(width)};
    // Few values per byte, so that half the keys are repeats.
    for (int i = 0; i < 20000; ++i) {
      Key key(width);
      for (uint8_t& b : key) b = uint8_t(draw() % 3);
      if (width > 1 && i % 7 == 0) key.back() = uint8_t(200 + i % 5);
      fresh.push_back(model.insert(key).second);
      keys.push_back(std::move(key));
    }
    for (const size_t reserved : {0u, 100u, 20000u, 1u << 20})
      for (const size_t nearAt : NearPlaces(width)) {
        SCOPED_TRACE(nearAt);
        TZelRowKeySet set(width, size_t(64) << 20, nearAt);
        set.Reserve(reserved);
        for (size_t i = 0; i < keys.size(); ++i)
          EXPECT_EQ(set.Insert(keys[i].data()), fresh[i] ? TZelRowKeySet::TPut::Added : TZelRowKeySet::TPut::Present)
              << "width " << width << ", reserved " << reserved << ", key " << i;
        EXPECT_EQ(set.Count(), model.size()) << width;
        for (const Key& key : model) EXPECT_TRUE(set.Contains(key.data())) << width;
        Key absent(width, 9);
        EXPECT_FALSE(set.Contains(absent.data())) << width;
      }
  }
}

// Whole numbers as UNION keys them (a null byte, then the number
// little-endian), the number the neighbour: runs of neighbours, numbers
// that all share their lowest bits (every one in a run's same place but
// for the run's own offset), and a step of neither kind, a repeat of each
// after it.
TEST(RowKeySet, KeepsNeighbouringNumbersApart) {
  struct Case {
    const char* Name;
    uint32_t Step;
    size_t Reserved;
  };
  const Case cases[] = {{"neighbours", 1, 0}, {"neighbours, room made", 1, 100000}, {"every 16th", 16, 0},
                        {"every 4096th", 4096, 100000}, {"every 17th", 17, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelRowKeySet set(5, size_t(64) << 20, 1);
    set.Reserve(c.Reserved);
    const auto key = [](uint32_t Number) {
      Key k(5, 1);
      for (int b = 0; b < 4; ++b) k[size_t(1 + b)] = uint8_t(Number >> (8 * b));
      return k;
    };
    const uint32_t count = 60000;
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(set.Insert(key(i * c.Step).data()), TZelRowKeySet::TPut::Added) << i;
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(set.Insert(key(i * c.Step).data()), TZelRowKeySet::TPut::Present) << i;
    EXPECT_EQ(set.Count(), count);
    // A number between two taken ones, and the null key, are not there.
    if (c.Step > 1) EXPECT_FALSE(set.Contains(key(c.Step + 1).data()));
    EXPECT_FALSE(set.Contains(Key(5, 0).data()));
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
