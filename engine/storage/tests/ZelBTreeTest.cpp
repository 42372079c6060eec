#include "engine/storage/ZelBTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "engine/foundation/KxMemory.h"

namespace {

// Keys of the tests: a 4-byte key value and a 4-byte serial that makes every
// item unique, as the record number does in an index entry.
bool LessInt(const void* X, const void* Y, void*, uint8_t, bool&) {
  const int32_t a = TKxMemory::ReadInt32(X, 0), b = TKxMemory::ReadInt32(Y, 0);
  if (a != b) return a < b;
  return TKxMemory::ReadInt32(X, 4) < TKxMemory::ReadInt32(Y, 4);
}

struct Key {
  int32_t Value, Serial;
};

TEST(BTreeQuick, InsertFindDelete) {
  TZelClientStorage storage;
  storage.SetPageSize(256);
  TZelBTree tree(&storage, LessInt, 6, 6);
  tree.SetItemSize(8);
  tree.New(256, nullptr);
  ASSERT_EQ(tree.TreeError(), 0);
  std::mt19937 rng(1);
  std::set<std::pair<int32_t, int32_t>> model;
  for (int i = 0; i < 20000; ++i) {
    Key k{static_cast<int32_t>(rng() % 1000), static_cast<int32_t>(rng() % 50)};
    if (rng() % 3 == 0 && !model.empty()) {
      bool had = model.count({k.Value, k.Serial}) > 0;
      EXPECT_EQ(tree.Delete(&k), had);
      model.erase({k.Value, k.Serial});
    } else {
      tree.Insert(&k, 8);
      model.insert({k.Value, k.Serial});
    }
    if (i % 1000 == 0) {
      ASSERT_EQ(tree.CheckPages(), u"") << i;
      int32_t n, wrong;
      tree.Check(n, wrong);
      ASSERT_EQ(n, (int32_t)model.size());
      ASSERT_EQ(wrong, 0);
    }
  }
}

}  // namespace
