// Loading an empty B-tree from sorted items: every count of items gives a
// sound tree (pages between half full and full, keys in order) that reads
// back exactly the loaded items, after a reopen too, and takes inserts and
// deletes afterwards like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/tests/TreeTestSupport.h"
#include "engine/storage/trees/ZelBTree.h"

namespace {

using namespace treetest;

bool LessFirstInt(const void* X, const void* Y, void* Param, uint8_t, bool&) {
  // A countdown behind the parameter makes a compare fail, as a collation
  // that cannot allocate would.
  if (auto* left = static_cast<int64_t*>(Param); left != nullptr && *left >= 0 && (*left)-- == 0)
    throw std::runtime_error("compare failed");
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

struct LoadCase {
  uint16_t Version;
  uint16_t KeySize;  // on 256-byte pages: 100 gives order 1, 40 order 2, 8 order 10
};

class BTreeSortedLoad : public ::testing::TestWithParam<LoadCase> {
 protected:
  void Make() {
    tree_.reset();
    file_ = std::make_unique<TreeFile>(256);
    tree_ = NewTree();
    tree_->SetItemSize(GetParam().KeySize);
    tree_->New(256, &failAfter_);
    ASSERT_EQ(tree_->TreeError(), 0);
  }
  std::unique_ptr<TZelBTree> NewTree() {
    return std::make_unique<TZelBTree>(&file_->Storage(), LessFirstInt, GetParam().Version < 4 ? 0 : 6,
                                       GetParam().Version);
  }
  std::vector<uint8_t> Key(int32_t Value) const {
    std::vector<uint8_t> key(GetParam().KeySize, uint8_t(Value));
    TKxMemory::WriteInt32(key.data(), 0, Value);
    return key;
  }
  // The keys in tree order, each checked whole.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> out;
    std::vector<uint8_t> item(GetParam().KeySize), next(GetParam().KeySize);
    for (int32_t r = tree_->FindFirst(item.data(), int32_t(item.size())); r == 0; item.swap(next)) {
      const int32_t value = TKxMemory::ReadInt32(item.data(), 0);
      EXPECT_EQ(item, Key(value));
      out.push_back(value);
      r = tree_->FindNext(item.data(), next.data(), int32_t(next.size()));
    }
    return out;
  }
  void Load(const std::vector<int32_t>& Values) {
    ASSERT_TRUE(tree_->BeginLoad());
    for (int32_t v : Values) ASSERT_TRUE(tree_->LoadItem(Key(v).data(), GetParam().KeySize));
    tree_->EndLoad();
  }

  std::unique_ptr<TreeFile> file_;
  std::unique_ptr<TZelBTree> tree_;
  int64_t failAfter_ = -1;  // compares left before one fails; -1 never
};

TEST_P(BTreeSortedLoad, EveryCountGivesASoundTreeOfTheItems) {
  // Every small count, and those around the fullest trees of a height for
  // orders 1, 2 and 10 (3^h - 1, 5^h - 1, 21^h - 1).
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 90; ++n) counts.push_back(n);
  for (int32_t n : {124, 125, 126, 241, 242, 243, 439, 440, 441, 623, 624, 625, 727, 728, 729, 3001, 5000})
    counts.push_back(n);
  for (int32_t n : counts) {
    SCOPED_TRACE(n);
    Make();
    std::vector<int32_t> values;
    for (int32_t i = 0; i < n; ++i) values.push_back(3 * i - 100);
    Load(values);
    ASSERT_EQ(tree_->CheckPages(), String());
    ASSERT_EQ(Walk(), values);
    int32_t count = 0, wrong = 0;
    tree_->Check(count, wrong);
    ASSERT_EQ(count, n);
    ASSERT_EQ(wrong, 0);
  }
}

TEST_P(BTreeSortedLoad, ALoadedTreeReadsBackAfterAReopenAndTakesChanges) {
  Make();
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 1500; ++i) values.push_back(2 * i);
  Load(values);
  tree_->Flush();
  tree_->Close();
  file_->Reopen();
  tree_ = NewTree();
  tree_->Open(nullptr);
  ASSERT_EQ(tree_->TreeError(), 0);
  ASSERT_EQ(Walk(), values);
  std::set<int32_t> model(values.begin(), values.end());
  std::mt19937 rng(17);
  for (int step = 0; step < 3000; ++step) {
    const int32_t v = int32_t(rng() % 3200);
    if (rng() % 2 == 0) {
      tree_->Insert(Key(v).data(), GetParam().KeySize);
      model.insert(v);
    } else {
      EXPECT_EQ(tree_->Delete(Key(v).data()), model.erase(v) == 1);
    }
  }
  ASSERT_EQ(tree_->CheckPages(), String());
  EXPECT_EQ(Walk(), std::vector<int32_t>(model.begin(), model.end()));
}

TEST_P(BTreeSortedLoad, ALoadTakesOnlyAnEmptyTreeAndItemsInOrder) {
  Make();
  tree_->Insert(Key(5).data(), GetParam().KeySize);
  EXPECT_FALSE(tree_->BeginLoad());
  EXPECT_FALSE(tree_->LoadItem(Key(6).data(), GetParam().KeySize));
  tree_->EndLoad();
  EXPECT_EQ(Walk(), std::vector<int32_t>{5});

  Make();
  ASSERT_TRUE(tree_->BeginLoad());
  for (int32_t v : {1, 4, 4, 9}) EXPECT_TRUE(tree_->LoadItem(Key(v).data(), GetParam().KeySize));
  // Below the last: refused, nothing changed; the caller inserts it.
  EXPECT_FALSE(tree_->LoadItem(Key(2).data(), GetParam().KeySize));
  tree_->EndLoad();
  tree_->Insert(Key(2).data(), GetParam().KeySize);
  EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 4, 9}));
  EXPECT_EQ(tree_->CheckPages(), String());
}

// A load broken inside its last step (the pages moved to close the gaps
// search the tree) leaves an empty, sound tree that loads again; one broken
// while an item is compared keeps what was loaded.
TEST_P(BTreeSortedLoad, ALoadBrokenByAFailureLeavesASoundTree) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 3001; ++i) values.push_back(i);
  int failures = 0;
  for (int64_t failAt : {0, 1, 5, 40}) {
    SCOPED_TRACE(failAt);
    Make();
    ASSERT_TRUE(tree_->BeginLoad());
    for (int32_t v : values) ASSERT_TRUE(tree_->LoadItem(Key(v).data(), GetParam().KeySize));
    failAfter_ = failAt;
    bool failed = false;
    try {
      tree_->EndLoad();
    } catch (const std::exception&) {
      failed = true;
    }
    failAfter_ = -1;
    if (!failed) continue;  // fewer compares than that for this layout
    ++failures;
    EXPECT_EQ(tree_->GetHeight(), 0);
    EXPECT_EQ(tree_->CheckPages(), String());
    EXPECT_TRUE(Walk().empty());
    Load(values);
    EXPECT_EQ(tree_->CheckPages(), String());
    EXPECT_EQ(Walk(), values);
  }
  EXPECT_GT(failures, 0);

  Make();
  ASSERT_TRUE(tree_->BeginLoad());
  for (int32_t v = 0; v < 700; ++v) ASSERT_TRUE(tree_->LoadItem(Key(v).data(), GetParam().KeySize));
  failAfter_ = 0;
  EXPECT_THROW(tree_->LoadItem(Key(700).data(), GetParam().KeySize), std::runtime_error);
  tree_->EndLoad();
  std::vector<int32_t> loaded(700);
  for (int32_t v = 0; v < 700; ++v) loaded[size_t(v)] = v;
  EXPECT_EQ(tree_->CheckPages(), String());
  EXPECT_EQ(Walk(), loaded);
}

// Items shorter than the key are padded with zero bytes, as an insert pads
// them, and longer ones are cut to the key.
TEST_P(BTreeSortedLoad, ItemsOfAnotherSizeAreFittedToTheKey) {
  Make();
  const int32_t keySize = GetParam().KeySize;
  std::vector<uint8_t> longer(size_t(keySize) + 7, 0xEE);
  ASSERT_TRUE(tree_->BeginLoad());
  for (int32_t v = 0; v < 400; ++v) {
    TKxMemory::WriteInt32(longer.data(), 0, v);
    ASSERT_TRUE(tree_->LoadItem(longer.data(), v % 2 == 0 ? 4 : int32_t(longer.size())));
  }
  tree_->EndLoad();
  ASSERT_EQ(tree_->CheckPages(), String());
  std::vector<uint8_t> item(static_cast<size_t>(keySize)), next(static_cast<size_t>(keySize));
  int32_t v = 0;
  for (int32_t r = tree_->FindFirst(item.data(), keySize); r == 0; item.swap(next), ++v) {
    std::vector<uint8_t> expected(size_t(keySize), v % 2 == 0 ? 0 : 0xEE);
    TKxMemory::WriteInt32(expected.data(), 0, v);
    ASSERT_EQ(item, expected) << v;
    r = tree_->FindNext(item.data(), next.data(), keySize);
  }
  EXPECT_EQ(v, 400);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeSortedLoad,
                         ::testing::Values(LoadCase{6, 100}, LoadCase{6, 40}, LoadCase{6, 8}, LoadCase{3, 100},
                                           LoadCase{3, 40}, LoadCase{2, 8}),
                         [](const auto& Info) {
                           return "v" + std::to_string(Info.param.Version) + "key" +
                                  std::to_string(Info.param.KeySize);
                         });

}  // namespace
