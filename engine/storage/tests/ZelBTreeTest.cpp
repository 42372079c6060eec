// The paged B-tree: randomised operations against a model, golden pages of
// both layouts, the edge cases of splitting and merging, and damaged files.
#include "engine/storage/trees/ZelBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/storage/tests/TreeTestSupport.h"

namespace {

using namespace treetest;

// Items of the randomised tests: a key value and a serial that makes every
// item unique, as the record number does in an index entry.
struct Item8 {
  int32_t Value;
  int32_t Serial;
};


// Items of the golden trees: 40 bytes ordered by their first int32, so that
// m is small enough for a split after a handful of items.
constexpr int kWideKey = 40;

bool LessFirstInt(const void* X, const void* Y, void*, uint8_t, bool&) {
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

std::vector<uint8_t> WideKey(int32_t Value) {
  std::vector<uint8_t> key(kWideKey, 0);
  TKxMemory::WriteInt32(key.data(), 0, Value);
  return key;
}

int32_t FirstInt(const std::vector<uint8_t>& Key) { return TKxMemory::ReadInt32(Key.data(), 0); }

// What an operation did: "ok", "result N", "engine N" or "exception TEXT".
std::string Outcome(const std::function<int32_t()>& Op) {
  try {
    return "result " + std::to_string(Op());
  } catch (const EZelEngine& e) {
    return "engine " + std::to_string(e.Code());
  } catch (const Exception& e) {
    return std::string("exception ") + e.what();
  }
}

class BTreeTest : public ::testing::Test {
 protected:
  void Make(uint16_t Version, int32_t PageSize, uint16_t KeySize, TVglFun Less, int16_t Offset) {
    tree_.reset();
    file_ = std::make_unique<TreeFile>(PageSize);
    tree_ = std::make_unique<TZelBTree>(&file_->Storage(), std::move(Less), Offset, Version);
    tree_->SetItemSize(KeySize);
    tree_->New(PageSize, nullptr);
    ASSERT_EQ(tree_->TreeError(), 0);
  }
  void MakeWide(uint16_t Version, int16_t Offset) { Make(Version, 256, kWideKey, LessFirstInt, Offset); }
  // A tree of 8-byte items for LessValueSerial (or Less, which must order
  // them alike), and a second tree object on the same file.
  std::unique_ptr<TZelBTree> MakeWithOther(uint16_t Version, TVglFun Less = LessValueSerial) {
    const int16_t offset = Version < 4 ? 0 : 6;
    Make(Version, 256, 8, std::move(Less), offset);
    auto other = std::make_unique<TZelBTree>(&file_->Storage(), LessValueSerial, offset, Version);
    other->Open(nullptr);
    EXPECT_EQ(other->TreeError(), 0);
    return other;
  }
  void InsertWide(std::initializer_list<int32_t> Values) {
    for (int32_t v : Values) tree_->Insert(WideKey(v).data(), kWideKey);
  }
  // The first ints of all items, walked with FindFirst and FindNext.
  std::vector<int32_t> WalkWide() {
    std::vector<int32_t> out;
    std::vector<uint8_t> key(kWideKey), next(kWideKey);
    if (tree_->FindFirst(key.data(), kWideKey) != 0) return out;
    out.push_back(FirstInt(key));
    while (tree_->FindNext(key.data(), next.data(), kWideKey) == 0) {
      out.push_back(FirstInt(next));
      key = next;
    }
    return out;
  }
  // The tree's own audits against a model of Count items: "" when the
  // pages are sound, Check counts Count items and none out of order.
  std::string AuditAgainst(size_t Count) {
    const String pages = tree_->CheckPages();
    if (!pages.empty()) return "pages: " + os::StringToUtf8(pages);
    int32_t count = -1, wrong = -1;
    tree_->Check(count, wrong);
    if (count != static_cast<int32_t>(Count) || wrong != 0)
      return "count " + std::to_string(count) + " of " + std::to_string(Count) + ", " + std::to_string(wrong) +
             " out of order";
    return "";
  }
  // Every 8-byte item as (value, serial), walked with FindFirst and FindNext.
  std::vector<std::pair<int32_t, int32_t>> WalkItem8() {
    std::vector<std::pair<int32_t, int32_t>> walked;
    Item8 key{}, next{};
    if (tree_->FindFirst(&key, sizeof key) != 0) return walked;
    walked.emplace_back(key.Value, key.Serial);
    while (tree_->FindNext(&key, &next, sizeof next) == 0) {
      walked.emplace_back(next.Value, next.Serial);
      key = next;
    }
    return walked;
  }
  // The tree page count of the header.
  int32_t TreePages() {
    const std::vector<uint8_t> page = file_->Page(0);
    return tree_->GetVersion() < 4 ? TKxMemory::ReadUInt16(page.data(), 8)
                                   : TKxMemory::ReadInt32(page.data(), size_t(tree_->GetOffset()) + 10);
  }
  // The defined bytes of a tree page: child 0, count and the items.
  std::string TreePageHex(int32_t PageNo) {
    const std::vector<uint8_t> page = file_->Page(PageNo);
    const bool small = tree_->GetVersion() < 4;
    const int32_t count = small ? TKxMemory::ReadInt16(page.data(), 2) : TKxMemory::ReadInt16(page.data(), 4);
    const size_t itemSize = tree_->KeySize() + (small ? 2 : 4);
    return Hex(page.data(), (small ? 4 : 6) + std::max(count, 0) * itemSize);
  }

  std::unique_ptr<TreeFile> file_;
  std::unique_ptr<TZelBTree> tree_;
};

// ---------------------------------------------------------------------------
// Randomised operations

struct RandomCase {
  uint16_t Version;
  int Operations;
};

void PrintTo(const RandomCase& Case, std::ostream* Out) { *Out << "version " << Case.Version; }

class BTreeRandom : public BTreeTest, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(BTreeRandom, MixedInsertsAndDeletesMatchAMultiset) {
  const RandomCase param = GetParam();
  // Small pages give a deep tree: 15 or 20 items a page.
  Make(param.Version, 256, 8, LessValueSerial, param.Version < 4 ? 0 : 6);
  std::mt19937 rng(param.Version * 7919u);
  std::multiset<int32_t> model;
  std::vector<Item8> live;
  int32_t serial = 0;
  const int batch = param.Operations / 5;
  for (int op = 1; op <= param.Operations; ++op) {
    const uint32_t dice = rng() % 100;
    if (dice < 55 || live.empty()) {
      Item8 item{static_cast<int32_t>(rng() % 5000), ++serial};
      tree_->Insert(&item, sizeof item);
      model.insert(item.Value);
      live.push_back(item);
    } else if (dice < 60) {
      // An item equal to a stored one is not inserted again.
      const Item8 item = live[rng() % live.size()];
      tree_->Insert(&item, sizeof item);
    } else if (dice < 65) {
      Item8 absent{static_cast<int32_t>(rng() % 5000), -1};
      EXPECT_FALSE(tree_->Delete(&absent));
    } else {
      const size_t at = rng() % live.size();
      const Item8 item = live[at];
      ASSERT_TRUE(tree_->Delete(&item)) << "operation " << op;
      model.erase(model.find(item.Value));
      live[at] = live.back();
      live.pop_back();
    }
    if (op % batch != 0) continue;

    ASSERT_EQ(tree_->CheckPages(), u"") << "operation " << op;
    int32_t count = -1, wrong = -1;
    tree_->Check(count, wrong);
    ASSERT_EQ(count, static_cast<int32_t>(model.size()));
    ASSERT_EQ(wrong, 0);
    std::vector<int32_t> walked;
    Item8 key{}, next{};
    if (tree_->FindFirst(&key, sizeof key) == 0) {
      walked.push_back(key.Value);
      while (tree_->FindNext(&key, &next, sizeof next) == 0) {
        walked.push_back(next.Value);
        key = next;
      }
    }
    ASSERT_EQ(walked, std::vector<int32_t>(model.begin(), model.end())) << "operation " << op;
  }
  EXPECT_GE(tree_->GetHeight(), 3);
}

INSTANTIATE_TEST_SUITE_P(Versions, BTreeRandom,
                         ::testing::Values(RandomCase{6, 200000}, RandomCase{3, 60000}, RandomCase{1, 30000}),
                         [](const auto& Info) { return "Version" + std::to_string(Info.param.Version); });

// Replace stands for a delete and an insert: where it answers true the file
// must hold the bytes the two would have left, and where it answers false
// nothing may have changed. A twin tree on a file of its own takes the
// delete and the insert each time the first one took a Replace; every page
// of the two files is compared after each step. The items asked for: the
// same value under another serial (a record moving to another number),
// a value next to the item's (which may pass a neighbour), an item of the
// root page (an inner item), and an item that is not stored.
class BTreeReplace : public BTreeTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(BTreeReplace, LeavesTheBytesOfADeleteAndAnInsertOrNothing) {
  const uint16_t version = GetParam();
  const int16_t offset = version < 4 ? 0 : 6;
  Make(version, 256, 8, LessValueSerial, offset);
  TreeFile twinFile(256, "twin.idx");
  TZelBTree twin(&twinFile.Storage(), LessValueSerial, offset, version);
  twin.SetItemSize(8);
  twin.New(256, nullptr);
  ASSERT_EQ(twin.TreeError(), 0);
  std::mt19937 rng(version * 104729u);
  std::vector<Item8> live;
  int32_t serial = 0;
  for (int i = 0; i < 1500; ++i) {
    const Item8 item{static_cast<int32_t>(rng() % 600), ++serial};
    tree_->Insert(&item, sizeof item);
    twin.Insert(&item, sizeof item);
    live.push_back(item);
  }
  ASSERT_GE(tree_->GetHeight(), 3);
  auto sameFiles = [&]() -> std::string {
    const int32_t pages = TreePages();
    for (int32_t page = 0; page <= pages; ++page)
      if (file_->Page(page) != twinFile.Page(page)) return "page " + std::to_string(page) + " differs";
    return "";
  };
  // The first item of the root page, as stored.
  auto rootItem = [&] {
    const std::vector<uint8_t> root = file_->Page(1);
    Item8 item{};
    std::memcpy(&item, root.data() + (version < 4 ? 4 + 2 : 6 + 4), sizeof item);
    return item;
  };
  int replaced = 0, refused = 0, innerTried = 0, innerRefused = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const size_t at = rng() % live.size();
    Item8 from = live[at], to = from;
    const uint32_t kind = rng() % 10;
    if (kind < 6) {
      to.Serial = ++serial;
    } else if (kind < 8) {
      to.Value += rng() % 2 == 0 ? 1 : -1;
      to.Serial = ++serial;
    } else if (kind < 9) {
      from = rootItem();
      to = from;
      to.Serial = ++serial;
    } else {
      from = Item8{-5, -5};
    }
    // Now and then an item shorter than the key: the bytes past it must
    // become zeros, as an insert of it leaves them, whatever the caller's
    // buffer holds there.
    const int32_t size = kind < 6 && step % 7 == 0 ? 4 : int32_t(sizeof to);
    const bool done = tree_->ReplaceInPlace(&from, &to, size);
    if (kind == 8) {
      ++innerTried;
      innerRefused += done ? 0 : 1;
    }
    if (done) {
      ++replaced;
      ASSERT_TRUE(twin.Delete(&from));
      twin.Insert(&to, size);
      if (size < int32_t(sizeof to)) to.Serial = 0;
      const auto it = std::find_if(live.begin(), live.end(),
                                   [&](const Item8& I) { return I.Value == from.Value && I.Serial == from.Serial; });
      ASSERT_NE(it, live.end());
      *it = to;
    } else {
      ++refused;
    }
    ASSERT_EQ(sameFiles(), "");
  }
  // Both answers were met often, and an inner item is never overwritten.
  EXPECT_GT(replaced, 500);
  EXPECT_GT(refused, 300);
  EXPECT_GT(innerTried, 0);
  EXPECT_EQ(innerRefused, innerTried);
  EXPECT_EQ(AuditAgainst(live.size()), "");
  std::vector<std::pair<int32_t, int32_t>> model;
  for (const Item8& item : live) model.emplace_back(item.Value, item.Serial);
  std::sort(model.begin(), model.end());
  EXPECT_EQ(WalkItem8(), model);
}

INSTANTIATE_TEST_SUITE_P(Versions, BTreeReplace, ::testing::Values(uint16_t{6}, uint16_t{3}, uint16_t{1}),
                         [](const auto& Info) { return "Version" + std::to_string(Info.param); });

// A tree told that its items are index entries of one ascending 32-bit
// key (the record number at byte 0, the key at byte 4) compares them in
// place: it must answer and write exactly as the same tree comparing them
// through its function. Keys repeat under other numbers and run negative.
bool LessEntryInt32(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  const int32_t x = TKxMemory::ReadInt32(X, 4), y = TKxMemory::ReadInt32(Y, 4);
  if (x != y) return x < y;
  Equal = true;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

TEST_F(BTreeTest, ComparingWholeNumberKeysInPlaceAnswersAsTheFunction) {
  Make(6, 256, 8, LessEntryInt32, 6);
  tree_->SetInt32Probe([](void*) { return true; });
  TreeFile twinFile(256, "twin.idx");
  TZelBTree twin(&twinFile.Storage(), LessEntryInt32, 6, 6);
  twin.SetItemSize(8);
  twin.New(256, nullptr);
  ASSERT_EQ(twin.TreeError(), 0);
  std::mt19937 rng(20261215);
  std::vector<Item8> live;  // Value: the record number, Serial: the key
  int32_t recNo = 0;
  auto randomKey = [&] { return static_cast<int32_t>(rng() % 801) - 400; };
  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t dice = rng() % 100;
    if (dice < 50 || live.empty()) {
      const Item8 item{++recNo, randomKey()};
      tree_->Insert(&item, sizeof item);
      twin.Insert(&item, sizeof item);
      live.push_back(item);
    } else if (dice < 70) {
      const size_t at = rng() % live.size();
      const Item8 item = live[at];
      ASSERT_TRUE(tree_->Delete(&item));
      ASSERT_TRUE(twin.Delete(&item));
      live[at] = live.back();
      live.pop_back();
    } else if (dice < 80) {
      const size_t at = rng() % live.size();
      const Item8 to{++recNo, live[at].Serial};
      const bool moved = tree_->ReplaceInPlace(&live[at], &to, sizeof to);
      ASSERT_EQ(twin.ReplaceInPlace(&live[at], &to, sizeof to), moved);
      if (moved) live[at] = to;
    } else {
      // A look-up by key alone (number 0, below every record) or of an
      // entry as stored.
      const Item8 key = dice < 90 ? Item8{0, randomKey()} : live[rng() % live.size()];
      Item8 a{}, b{};
      const int32_t ra = tree_->Find(&key, &a, sizeof a), rb = twin.Find(&key, &b, sizeof b);
      ASSERT_EQ(ra, rb);
      if (ra == 0) ASSERT_EQ(std::make_pair(a.Value, a.Serial), std::make_pair(b.Value, b.Serial));
    }
    if (step % 500 != 0) continue;
    const int32_t pages = TreePages();
    for (int32_t page = 0; page <= pages; ++page) ASSERT_EQ(file_->Page(page), twinFile.Page(page)) << "page " << page;
  }
  EXPECT_GE(tree_->GetHeight(), 3);
  EXPECT_EQ(AuditAgainst(live.size()), "");
}

// A unique check finds a key just before its entry goes in, and the insert
// then starts from where that Find ended. Between the two, the tree may be
// changed by this object or another on the file, or another key may have
// been found; an entry that does not sort into that place must be placed by
// a search of its own. Every insert is checked against the model.
TEST_F(BTreeTest, InsertsAfterAFindLandInOrder) {
  using Key = std::pair<int32_t, int32_t>;
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> otherTree = MakeWithOther(version);
    TZelBTree& other = *otherTree;
    std::mt19937 rng(version * 31u);
    std::set<Key> model;
    int32_t serial = 0;
    Item8 found{};
    for (int op = 1; op <= 20000; ++op) {
      Item8 item{static_cast<int32_t>(rng() % 3000), ++serial};
      // The check's key: the value before every serial, or the item itself
      // (the insert then takes the search's place unless a page changed).
      Item8 probe{item.Value, (rng() & 1) ? INT32_MIN : item.Serial};
      const uint32_t dice = rng() % 100;
      if (dice < 10) probe.Value = static_cast<int32_t>(rng() % 3000);  // another key
      tree_->Find(&probe, &found, sizeof found);
      if (dice >= 10 && dice < 20) {
        Item8 between{static_cast<int32_t>(rng() % 3000), ++serial};
        ((dice & 1) ? other : *tree_).Insert(&between, sizeof between);
        model.emplace(between.Value, between.Serial);
      } else if (dice >= 20 && dice < 30 && !model.empty()) {
        auto at = model.lower_bound({static_cast<int32_t>(rng() % 3000), INT32_MIN});
        if (at == model.end()) at = model.begin();
        Item8 gone{at->first, at->second};
        ASSERT_TRUE(((dice & 1) ? other : *tree_).Delete(&gone));
        model.erase(at);
      } else if (dice >= 30 && dice < 33) {
        // An item already stored: nothing is inserted.
        if (!model.empty()) item = Item8{model.begin()->first, model.begin()->second};
      }
      tree_->Insert(&item, sizeof item);
      model.emplace(item.Value, item.Serial);
      if (op % 2000 != 0) continue;
      ASSERT_EQ(AuditAgainst(model.size()), "") << "operation " << op;
    }
    EXPECT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    EXPECT_GE(tree_->GetHeight(), 3);
  }
}

// Growing keys (record ids) are placed with one compare once an insert put
// its entry last; a key that breaks the run (below the last,
// equal to a stored one, even one in an inner page, or met after this tree
// or another tree object on the file changed the right edge under the kept
// path: appends, deletes of the last entries, splits of the last leaf, the
// index emptied and refilled, an undo to the last flush) must still land
// where a full search puts it. Every stream is checked against the model, item by item.
int gCompares = 0;
bool CountedLessValueSerial(const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal) {
  ++gCompares;
  return LessValueSerial(X, Y, Z, Options, Equal);
}

TEST_F(BTreeTest, GrowingKeysTakeTheRightEdgeAndBreaksStillLandInOrder) {
  using Key = std::pair<int32_t, int32_t>;
  enum Break {
    kNone,
    kBelow,
    kEqualLast,
    kEqualInner,
    kOtherAppends,
    kFind,
    kOtherDeletesLast,
    kOwnDeletesLast,
    kOtherSplitsLast,
    kOtherUndoes,
    kOtherRefills
  };
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> otherTree = MakeWithOther(version, CountedLessValueSerial);
    TZelBTree& other = *otherTree;
    std::set<Key> model;
    std::mt19937 rng(version * 131u);
    int32_t next = 1;
    int edgeInserts = 0, edgeCompares = 0;
    for (int op = 1; op <= 6000; ++op) {
      // The index emptied and refilled now and then (refilling is slow).
      const Break kind = op % 700 == 0 ? kOtherRefills : op % 7 != 0 ? kNone : Break(1 + rng() % 9);
      Item8 item{next++, 0};
      if (kind == kBelow) item.Value = static_cast<int32_t>(rng() % next);
      if (kind == kEqualLast || kind == kEqualInner) {
        // The last item, or one of the first: a separator high in the tree
        // once the tree has grown.
        auto at = kind == kEqualLast ? std::prev(model.end()) : std::next(model.begin(), rng() % model.size());
        item = Item8{at->first, at->second};
      }
      if (kind == kOtherAppends) {
        Item8 appended{next++, 0};
        other.Insert(&appended, sizeof appended);
        model.emplace(appended.Value, appended.Serial);
      }
      if (kind == kOtherDeletesLast) {
        // Enough of the last entries to empty the last leaf: its merge
        // changes the right edge under this tree's kept path.
        for (int i = 0; i < 20 && model.size() > 1; ++i) {
          const Key last = *std::prev(model.end());
          Item8 gone{last.first, last.second};
          ASSERT_TRUE(other.Delete(&gone));
          model.erase(last);
        }
      }
      if (kind == kOwnDeletesLast) {
        for (int i = 0; i < 20 && model.size() > 1; ++i) {
          const Key last = *std::prev(model.end());
          Item8 gone{last.first, last.second};
          ASSERT_TRUE(tree_->Delete(&gone));
          model.erase(last);
        }
      }
      if (kind == kOtherSplitsLast) {
        // Entries just below the last one: the last leaf splits, and the
        // kept leaf is no longer the last.
        const Key last = *std::prev(model.end());
        for (int32_t i = 1; i <= 30; ++i) {
          Item8 below{last.first, last.second - i};
          other.Insert(&below, sizeof below);
          model.emplace(below.Value, below.Serial);
        }
      }
      if (kind == kOtherUndoes) {
        // Inserts down the kept edge (splits, pages past the flushed end),
        // then another tree object takes them back.
        tree_->Flush();
        const std::set<Key> flushed = model;
        for (int i = 0; i < 40; ++i) {
          Item8 added{next++, 0};
          tree_->Insert(&added, sizeof added);
        }
        other.Undo();
        model = flushed;
      }
      if (kind == kOtherRefills) {
        // Emptied and refilled in another order: the kept page numbers now
        // hold other pages of other levels.
        other.Clear();
        std::vector<Key> refill(model.begin(), model.end());
        std::shuffle(refill.begin(), refill.end(), rng);
        for (const Key& again : refill) {
          const Item8 item8{again.first, again.second};
          other.Insert(&item8, sizeof item8);
        }
      }
      if (kind == kFind) {
        Item8 probe{static_cast<int32_t>(rng() % next), INT32_MIN}, found{};
        tree_->Find(&probe, &found, sizeof found);
      }
      const bool growing = kind == kNone && op % 7 != 1 && tree_->GetHeight() > 0;
      gCompares = 0;
      tree_->Insert(&item, sizeof item);
      if (growing) {
        ++edgeInserts;
        edgeCompares += gCompares;
      }
      model.emplace(item.Value, item.Serial);
      if (op % 500 != 0) continue;
      ASSERT_EQ(AuditAgainst(model.size()), "") << "operation " << op;
    }
    EXPECT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    ASSERT_GE(tree_->GetHeight(), 3);
    // A halving search would take about log2(items) = 12 compares, a search
    // down the edge one a level; an insert after one that went in last takes
    // one compare with the leaf's last item (the first insert after a break
    // or a split searches).
    EXPECT_LE(double(edgeCompares) / edgeInserts, 1.5);
  }
}

// Work that alternates between two places of a tree, row after row (a
// table's delete takes out an entry low down and moves the last record's
// entry at the top), searches only the leaf each place last reached while
// the pages above it are unchanged. Changes in between must still be met:
// another tree object on the file inserting and deleting near either place
// (its splits and merges change the pages above), a delete of an inner
// item (a key equal to a bound), a look-up elsewhere. Every step is checked
// against the model, and the quiet rows take fewer compares than two full
// searches would.
TEST_F(BTreeTest, AlternatingPlacesSearchTheirLeavesAndChangesStillLandInOrder) {
  using Key = std::pair<int32_t, int32_t>;
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> otherTree = MakeWithOther(version, CountedLessValueSerial);
    TZelBTree& other = *otherTree;
    constexpr int32_t kCount = 4000;
    std::set<Key> model;
    for (int32_t v = 1; v <= kCount; ++v) {
      const Item8 item{v, v};
      tree_->Insert(&item, sizeof item);
      model.emplace(v, v);
    }
    ASSERT_GE(tree_->GetHeight(), 3);
    std::mt19937 rng(version * 17u);
    int32_t serial = kCount;
    auto near = [&](int32_t Value) {
      auto at = model.lower_bound({Value + int32_t(rng() % 7) - 3, INT32_MIN});
      return at == model.end() ? std::prev(at) : at;
    };
    int quietRows = 0;
    int64_t quietCompares = 0;
    int32_t last = kCount;
    for (int32_t hole = kCount * 6 / 10; hole > kCount * 3 / 10; --hole, --last) {
      SCOPED_TRACE(hole);
      const uint32_t dice = rng() % 12;
      if (dice == 0) {
        const Item8 item{static_cast<int32_t>(rng() % 2 == 0 ? hole : last) + int32_t(rng() % 5) - 2, ++serial};
        other.Insert(&item, sizeof item);
        model.emplace(item.Value, item.Serial);
      } else if (dice == 1) {
        const auto at = near(rng() % 2 == 0 ? hole : last);
        const Item8 item{at->first, at->second};
        ASSERT_TRUE(other.Delete(&item));
        model.erase(at);
      } else if (dice == 2) {
        const std::vector<uint8_t> root = file_->Page(1);
        Item8 inner{};
        std::memcpy(&inner, root.data() + (version < 4 ? 4 + 2 : 6 + 4), sizeof inner);
        ASSERT_TRUE(tree_->Delete(&inner));
        model.erase({inner.Value, inner.Serial});
      } else if (dice == 3) {
        const Item8 probe{static_cast<int32_t>(rng() % kCount), INT32_MIN};
        Item8 found{};
        tree_->Find(&probe, &found, sizeof found);
      }
      gCompares = 0;
      // The row: the hole's entry out, the last entry moved to the hole's
      // number (in place where the tree allows, else deleted and inserted).
      const Item8 gone{hole, hole};
      ASSERT_EQ(tree_->Delete(&gone), model.erase({hole, hole}) == 1);
      const Item8 from{last, last}, to{last, hole};
      if (model.count({last, last}) != 0) {
        if (!tree_->ReplaceInPlace(&from, &to, sizeof to)) {
          ASSERT_TRUE(tree_->Delete(&from));
          tree_->Insert(&to, sizeof to);
        }
        model.erase({last, last});
        model.emplace(last, hole);
      } else {
        EXPECT_FALSE(tree_->ReplaceInPlace(&from, &to, sizeof to));
      }
      if (dice >= 4) {
        ++quietRows;
        quietCompares += gCompares;
      }
      if (hole % 100 != 0) continue;
      ASSERT_EQ(AuditAgainst(model.size()), "");
      ASSERT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    }
    EXPECT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    EXPECT_EQ(AuditAgainst(model.size()), "");
    // Two full searches a row take about 42 compares here, the leaves of
    // the fingers about 33 (pages as small as these often change above a
    // leaf the delete drains).
    EXPECT_LT(double(quietCompares) / quietRows, 37.0);
  }
}

// A table's delete rows, run until the tree is empty: the hole's entry out,
// the last record's entry moved to the hole's number, the two places taking
// turns between the two fingers' paths. Draining the tree merges leaves and
// inner pages under both fingers and takes the root down level by level, so
// a finger often stops fitting after its path's sites moved to pages of the
// other finger's making; now and then a look-up far from both, and a delete
// of an inner item, send a full search down a path whose sites the other
// finger left elsewhere. Every version, ascending and descending holes: the
// tree must answer as the model at every step and after it is reopened.
TEST_F(BTreeTest, DeleteRowsTakingTurnsDrainTheTreeThroughMergesInEveryVersion) {
  using Key = std::pair<int32_t, int32_t>;
  for (uint16_t version = 1; version <= 6; ++version) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (descending ? " descending" : " ascending"));
      Make(version, 256, 8, LessValueSerial, version < 4 ? 0 : 6);
      constexpr int32_t kCount = 1500;
      std::set<Key> model;
      // Values repeat (duplicate keys told apart by the serial, as a
      // record number tells entries of one key apart).
      std::vector<int32_t> valueOf(kCount + 1);
      for (int32_t rec = 1; rec <= kCount; ++rec) {
        valueOf[size_t(rec)] = rec / 3;
        const Item8 item{valueOf[size_t(rec)], rec};
        ASSERT_TRUE(tree_->Insert(&item, sizeof item));
        model.emplace(item.Value, item.Serial);
      }
      ASSERT_GE(tree_->GetHeight(), 3);
      std::mt19937 rng(version * 31u + descending);
      int32_t last = kCount;
      int32_t hole = descending ? kCount / 2 : 1;
      int32_t step = 0;
      while (last >= 1) {
        SCOPED_TRACE(step);
        if (hole < 1 || hole > last) hole = descending ? last : 1;
        const uint32_t dice = rng() % 16;
        if (dice == 0) {
          const Item8 probe{int32_t(rng() % kCount) / 3, INT32_MIN};
          Item8 found{};
          tree_->Find(&probe, &found, sizeof found);
        } else if (dice == 1 && tree_->GetHeight() >= 2) {
          // The root's first item: a delete that ends in an inner page.
          const std::vector<uint8_t> root = file_->Page(1);
          Item8 inner{};
          std::memcpy(&inner, root.data() + (version < 4 ? 4 + 2 : 6 + 4), sizeof inner);
          // Put back under its own record's number, as a replace would.
          ASSERT_TRUE(tree_->Delete(&inner));
          ASSERT_TRUE(tree_->Insert(&inner, sizeof inner));
        }
        const Item8 gone{valueOf[size_t(hole)], hole};
        ASSERT_TRUE(tree_->Delete(&gone));
        model.erase({gone.Value, gone.Serial});
        if (hole < last) {
          const Item8 from{valueOf[size_t(last)], last}, to{valueOf[size_t(last)], hole};
          if (!tree_->ReplaceInPlace(&from, &to, sizeof to)) {
            ASSERT_TRUE(tree_->Delete(&from));
            ASSERT_TRUE(tree_->Insert(&to, sizeof to));
          }
          model.erase({from.Value, from.Serial});
          model.emplace(to.Value, to.Serial);
          valueOf[size_t(hole)] = valueOf[size_t(last)];
        }
        --last;
        hole += descending ? -1 : 1;
        if (++step % 97 != 0 && last >= 1) continue;
        ASSERT_EQ(AuditAgainst(model.size()), "");
        ASSERT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
      }
      EXPECT_TRUE(model.empty());
      EXPECT_LE(tree_->GetHeight(), 1);
      // Refilled a little, flushed, reopened: the pages the drain left.
      for (int32_t rec = 1; rec <= 40; ++rec) {
        const Item8 item{rec % 7, rec};
        ASSERT_TRUE(tree_->Insert(&item, sizeof item));
        model.emplace(item.Value, item.Serial);
      }
      tree_->Flush();
      tree_->Close();
      file_->Reopen();
      tree_ = std::make_unique<TZelBTree>(&file_->Storage(), LessValueSerial, version < 4 ? 0 : 6, version);
      tree_->Open(nullptr);
      ASSERT_EQ(tree_->TreeError(), 0);
      EXPECT_EQ(AuditAgainst(model.size()), "");
      EXPECT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    }
  }
}

// A search in the leaf a finger stands on starts where the last search of
// that leaf ended and looks at up to two items more on the side of the key
// before it halves what is left. Walks at strides inside and past that
// reach, either way, over keys of items and keys between them, from below
// the tree's first item to above its last, must answer as the model; a walk
// to the neighbouring key costs a few compares a leaf, where halving the
// leaf took about log2 of its items.
TEST_F(BTreeTest, LookUpsAtEveryStrideFromTheLastOneAnswerAsTheModel) {
  using Key = std::pair<int32_t, int32_t>;
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    Make(version, 1024, 8, CountedLessValueSerial, version < 4 ? 0 : 6);
    constexpr int32_t kCount = 3000;
    std::set<Key> model;
    for (int32_t v = 1; v <= kCount; ++v) {
      const Item8 item{2 * v, v};
      tree_->Insert(&item, sizeof item);
      model.emplace(item.Value, item.Serial);
    }
    ASSERT_GE(tree_->GetHeight(), 2);
    for (const int32_t stride : {-7, -3, -2, -1, 1, 2, 3, 7}) {
      SCOPED_TRACE(stride);
      int64_t compares = 0, lookUps = 0;
      for (int32_t value = stride > 0 ? -3 : 2 * kCount + 4; value >= -3 && value <= 2 * kCount + 4;
           value += stride) {
        // An even value inside the tree is looked up as its item (found
        // equal), any other by its value alone (below every item of it).
        const bool stored = value % 2 == 0 && value >= 2 && value <= 2 * kCount;
        const Item8 probe = stored ? Item8{value, value / 2} : Item8{value, INT32_MIN};
        Item8 found{};
        gCompares = 0;
        const int32_t result = tree_->Find(&probe, &found, sizeof found);
        compares += gCompares;
        ++lookUps;
        const auto at = model.lower_bound({probe.Value, probe.Serial});
        if (at == model.end()) {
          ASSERT_NE(result, 0) << value;
        } else {
          ASSERT_EQ(result, 0) << value;
          ASSERT_EQ(Key(found.Value, found.Serial), *at) << value;
        }
      }
      // Two compares check the finger's bounds, about four find the key in
      // its leaf; halving the leaf's 60 to 84 items took about seven.
      if (std::abs(stride) == 1) EXPECT_LT(double(compares) / double(lookUps), 7.5);
    }
    EXPECT_EQ(AuditAgainst(model.size()), "");
  }
}

// Look-ups in no order (a correlated subquery's, one an outer row) stop
// trying the fingers for a while. Every answer must still be the full
// search's, also where another tree object split and merged the pages a
// finger stood on while the fingers were not tried; and look-ups that come
// back in order must take the fingers again: their compares fall back to
// what the same order took before any disorder (a full search takes about
// twice as many here).
TEST_F(BTreeTest, LookUpsInNoOrderKeepTheirAnswersAndAnOrderComingBackTakesTheFingersAgain) {
  using Key = std::pair<int32_t, int32_t>;
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> other = MakeWithOther(version, CountedLessValueSerial);
    constexpr int32_t kCount = 4000;
    std::set<Key> model;
    for (int32_t v = 1; v <= kCount; ++v) {
      const Item8 item{2 * v, v};
      tree_->Insert(&item, sizeof item);
      model.emplace(item.Value, item.Serial);
    }
    ASSERT_GE(tree_->GetHeight(), 3);
    const auto answer = [&](int32_t Value) {
      const Item8 probe{Value, INT32_MIN};
      Item8 found{};
      const int32_t result = tree_->Find(&probe, &found, sizeof found);
      const auto at = model.lower_bound({Value, INT32_MIN});
      const std::string want = at == model.end() ? "none" : std::to_string(at->first) + "/" + std::to_string(at->second);
      const std::string got = result != 0 ? "none" : std::to_string(found.Value) + "/" + std::to_string(found.Serial);
      return got == want ? std::string() : "look-up " + std::to_string(Value) + ": " + got + ", not " + want;
    };
    // 200 look-ups one after another from Start; the compares of the last
    // 100, when the fingers had every chance to come back.
    const auto inOrder = [&](int32_t Start) {
      int compares = 0;
      for (int32_t i = 0; i < 200; ++i) {
        gCompares = 0;
        EXPECT_EQ(answer(Start + i), "");
        if (i >= 100) compares += gCompares;
      }
      return compares;
    };
    std::mt19937 rng(version * 29u);
    const auto inNoOrder = [&](int Count) {
      for (int i = 0; i < Count; ++i) EXPECT_EQ(answer(int32_t(rng() % (2 * kCount + 2))), "");
    };
    const int before = inOrder(1000);
    inNoOrder(100);
    // The other object fills the place the fingers last stood (splits) and
    // takes some of it out again, while this one looks up in no order.
    for (int32_t v = 1001; v < 1200; v += 2) {
      const Item8 item{v, kCount + v};
      other->Insert(&item, sizeof item);
      model.emplace(item.Value, item.Serial);
      if (v % 7 == 0) {
        const Item8 gone{v - 1, (v - 1) / 2};
        ASSERT_TRUE(other->Delete(&gone));
        model.erase({gone.Value, gone.Serial});
      }
      if (v % 5 == 0) inNoOrder(3);
    }
    inOrder(1000);
    inNoOrder(100);
    const int after = inOrder(5000);
    EXPECT_LT(double(after), double(before) * 1.2) << before;
    EXPECT_EQ(AuditAgainst(model.size()), "");
  }
}

// Steps continue from the last answer while the tree is unchanged; any
// change in between, through this object or another on the file, must not
// make a step answer from a stale path. Versions 1 and 6: without and with
// a free list.
TEST_F(BTreeTest, StepsFollowChangesBetweenThem) {
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> other = MakeWithOther(version);
    StepThroughChanges(*tree_, *other, version, 30000);
    EXPECT_EQ(tree_->CheckPages(), u"");
  }
}

TEST_F(BTreeTest, WalksBackwardsAndCountsPositions) {
  Make(6, 256, 8, LessValueSerial, 6);
  std::vector<Item8> items;
  for (int i = 0; i < 600; ++i) items.push_back({(i * 7919) % 600, 0});
  for (const Item8& item : items) tree_->Insert(&item, sizeof item);
  ASSERT_GE(tree_->GetHeight(), 2);

  Item8 key{}, prev{};
  ASSERT_EQ(tree_->FindLast(&key, sizeof key), 0);
  std::vector<int32_t> backwards{key.Value};
  while (tree_->FindPrev(&key, &prev, sizeof prev) == 0) {
    backwards.push_back(prev.Value);
    key = prev;
  }
  ASSERT_EQ(backwards.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(backwards[i], 599 - i);

  for (int value : {0, 1, 299, 300, 598, 599}) {
    Item8 probe{value, 0};
    EXPECT_EQ(tree_->CalcItemSequenceNo(&probe), value + 1) << value;
  }
  Item8 absent{1000, 0};
  EXPECT_EQ(tree_->CalcItemSequenceNo(&absent), 0);
}

// A walk by runs of any length gives the items a walk by FindNext gives,
// across leaves and the inner items between them, and goes on from its
// last item after another tree object changed the file.
TEST_F(BTreeTest, RunsWalkLikeSingleSteps) {
  for (uint16_t version : {1, 6}) {
    SCOPED_TRACE(version);
    const std::unique_ptr<TZelBTree> other = MakeWithOther(version);
    for (int i = 0; i < 900; ++i) {
      const Item8 item{(i * 7919) % 900, i % 3};
      tree_->Insert(&item, sizeof item);
    }
    ASSERT_GE(tree_->GetHeight(), 3);
    std::vector<int32_t> steps;
    Item8 key{}, next{};
    ASSERT_EQ(tree_->FindFirst(&key, sizeof key), 0);
    for (steps.push_back(key.Value); tree_->FindNext(&key, &next, sizeof next) == 0; key = next)
      steps.push_back(next.Value);
    ASSERT_EQ(steps.size(), 900u);
    for (int32_t capacity : {1, 2, 3, 7, 1000}) {
      SCOPED_TRACE(capacity);
      std::vector<Item8> run(static_cast<size_t>(capacity));
      std::vector<int32_t> runs;
      ASSERT_EQ(tree_->FindFirst(&key, sizeof key), 0);
      runs.push_back(key.Value);
      int32_t count = 0, r = 0;
      while ((r = tree_->FindNextRun(&key, reinterpret_cast<uint8_t*>(run.data()), capacity, count)) == 0) {
        ASSERT_GE(count, 1);
        ASSERT_LE(count, capacity);
        for (int32_t i = 0; i < count; ++i) runs.push_back(run[size_t(i)].Value);
        key = run[size_t(count - 1)];
      }
      EXPECT_EQ(r, 1);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(runs, steps);
    }
    // Another object deletes the item after the run's last: the walk goes
    // on past it.
    ASSERT_EQ(tree_->FindFirst(&key, sizeof key), 0);
    std::vector<Item8> run(4);
    int32_t count = 0;
    ASSERT_EQ(tree_->FindNextRun(&key, reinterpret_cast<uint8_t*>(run.data()), 4, count), 0);
    key = run[size_t(count - 1)];
    Item8 gone{};
    ASSERT_EQ(tree_->FindNext(&key, &gone, sizeof gone), 0);
    ASSERT_TRUE(other->Delete(&gone));
    ASSERT_EQ(tree_->FindNextRun(&key, reinterpret_cast<uint8_t*>(run.data()), 4, count), 0);
    EXPECT_TRUE(run[0].Value > gone.Value || (run[0].Value == gone.Value && run[0].Serial > gone.Serial));
  }
}

// ---------------------------------------------------------------------------
// Golden pages

// Version 6 behind a 6-byte prefix, m = 2: five items split the root; a
// delete merges back and frees two pages; the next split reuses them, the
// last freed first.
TEST_F(BTreeTest, GoldenPagesVersion6) {
  MakeWide(6, 6);
  InsertWide({10, 20, 30, 40, 50});
  const std::string z36 = "00*36";
  auto header = [&] { return Hex(file_->Page(0).data() + 6, 22); };
  // page size 256, key 40, item 44, height 2, 3 pages, m 2, capacity 4, no free page
  EXPECT_EQ(header(), Hex(ParseHex("00010000 2800 2c00 0200 03000000 0200 0400 00000000")));
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("03000000 0100 02000000 1e000000" + z36)));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("00000000 0200 00000000 28000000" + z36 + " 00000000 32000000" + z36)));
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("00000000 0200 00000000 0a000000" + z36 + " 00000000 14000000" + z36)));

  ASSERT_TRUE(tree_->Delete(WideKey(50).data()));
  // Page 2 merged into page 3, which then became the root: both are free,
  // page 3 first, its child 0 naming page 2 as the next.
  EXPECT_EQ(header(), Hex(ParseHex("00010000 2800 2c00 0100 03000000 0200 0400 03000000")));
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("00000000 0400 00000000 0a000000" + z36 + " 00000000 14000000" + z36 +
                                         " 00000000 1e000000" + z36 + " 00000000 28000000" + z36)));
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("feffffff 0000")));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("00000000 0000")));

  InsertWide({60});
  EXPECT_EQ(header(), Hex(ParseHex("00010000 2800 2c00 0200 03000000 0200 0400 00000000")));
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("02000000 0100 03000000 1e000000" + z36)));
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("00000000 0200 00000000 28000000" + z36 + " 00000000 3c000000" + z36)));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("00000000 0200 00000000 0a000000" + z36 + " 00000000 14000000" + z36)));
  EXPECT_EQ(WalkWide(), (std::vector<int32_t>{10, 20, 30, 40, 60}));
}

// Version 3 at offset 0, m = 3, 16-bit children and the free-page head in
// the last two bytes of page 0.
TEST_F(BTreeTest, GoldenPagesVersion3) {
  MakeWide(3, 0);
  InsertWide({10, 20, 30, 40, 50, 60, 70});
  const std::string z36 = "00*36";
  auto header = [&] { return Hex(file_->Page(0).data(), 14); };
  auto freeHead = [&] { return Hex(file_->Page(0).data() + 254, 2); };
  // page size 256, key 40, item 42, height 2, 3 pages, m 3, capacity 6
  EXPECT_EQ(header(), Hex(ParseHex("0001 2800 2a00 0200 0300 0300 0600")));
  EXPECT_EQ(freeHead(), "0000");
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("0300 0100 0200 28000000" + z36)));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("0000 0300 0000 32000000" + z36 + " 0000 3c000000" + z36 +
                                         " 0000 46000000" + z36)));
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("0000 0300 0000 0a000000" + z36 + " 0000 14000000" + z36 +
                                         " 0000 1e000000" + z36)));

  ASSERT_TRUE(tree_->Delete(WideKey(70).data()));
  EXPECT_EQ(header(), Hex(ParseHex("0001 2800 2a00 0100 0300 0300 0600")));
  EXPECT_EQ(freeHead(), "0300");
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("feff 0000")));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("0000 0000")));
  EXPECT_EQ(WalkWide(), (std::vector<int32_t>{10, 20, 30, 40, 50, 60}));
}

// Version 1 keeps no free list: the pages freed by a merge stay unused and
// the next split appends.
TEST_F(BTreeTest, GoldenPagesVersion1NeverReusesFreedPages) {
  MakeWide(1, 0);
  InsertWide({10, 20, 30, 40, 50, 60, 70});
  ASSERT_TRUE(tree_->Delete(WideKey(70).data()));
  auto header = [&] { return Hex(file_->Page(0).data(), 14); };
  EXPECT_EQ(header(), Hex(ParseHex("0001 2800 2a00 0100 0300 0300 0600")));
  EXPECT_EQ(TreePageHex(2), Hex(ParseHex("0000 0000")));
  EXPECT_EQ(TreePageHex(3), Hex(ParseHex("0000 0000")));
  InsertWide({70});
  EXPECT_EQ(header(), Hex(ParseHex("0001 2800 2a00 0200 0500 0300 0600")));
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("0500 0100 0400 28000000 00*36")));
  EXPECT_EQ(WalkWide(), (std::vector<int32_t>{10, 20, 30, 40, 50, 60, 70}));
  EXPECT_EQ(tree_->CheckPages(), u"");
}

// ---------------------------------------------------------------------------
// Edge cases

TEST_F(BTreeTest, FirstInsertMakesPageOneTheRoot) {
  MakeWide(6, 6);
  EXPECT_EQ(tree_->GetHeight(), 0);
  std::vector<uint8_t> key(kWideKey);
  EXPECT_EQ(tree_->FindFirst(key.data(), kWideKey), 1);
  EXPECT_EQ(tree_->Find(WideKey(1).data(), key.data(), kWideKey), -1);
  InsertWide({5});
  EXPECT_EQ(tree_->GetHeight(), 1);
  EXPECT_EQ(Hex(file_->Page(0).data() + 6 + 10, 4), "01000000");
  EXPECT_EQ(TreePageHex(1), Hex(ParseHex("00000000 0100 00000000 05000000 00*36")));
}

TEST_F(BTreeTest, AnEqualItemLeavesTheTreeUnchanged) {
  MakeWide(6, 6);
  InsertWide({10, 20, 30, 40});
  const std::vector<uint8_t> before = file_->Page(1);
  std::vector<uint8_t> twin = WideKey(30);
  twin[20] = 0x55;  // equal by the less-than function
  tree_->Insert(twin.data(), kWideKey);
  EXPECT_EQ(file_->Page(1), before);
}

TEST_F(BTreeTest, UnderflowBorrowsFromARicherNeighbour) {
  MakeWide(6, 6);
  InsertWide({10, 20, 30, 40, 50, 60});
  // Root [30], left page 3 [10 20], right page 2 [40 50 60].
  ASSERT_TRUE(tree_->Delete(WideKey(10).data()));
  // One item moves through the root: 30 comes down, 40 goes up.
  EXPECT_EQ(TreePageHex(1).substr(0, 28), Hex(ParseHex("03000000 0100 02000000 28000000")));
  EXPECT_EQ(WalkWide(), (std::vector<int32_t>{20, 30, 40, 50, 60}));
  EXPECT_EQ(tree_->CheckPages(), u"");
  EXPECT_EQ(Hex(file_->Page(0).data() + 6 + 18, 4), "00000000");  // nothing freed
}

TEST_F(BTreeTest, DeletingAnInnerItemTakesItsSuccessor) {
  MakeWide(6, 6);
  InsertWide({10, 20, 30, 40, 50, 60, 70});
  ASSERT_TRUE(tree_->Delete(WideKey(30).data()));
  EXPECT_FALSE(tree_->Delete(WideKey(30).data()));
  EXPECT_EQ(WalkWide(), (std::vector<int32_t>{10, 20, 40, 50, 60, 70}));
  EXPECT_EQ(tree_->CheckPages(), u"");
}

TEST_F(BTreeTest, FindAnswersTheFirstItemNotBelowTheKey) {
  MakeWide(6, 6);
  InsertWide({10, 20, 30, 40, 50, 60, 70, 80, 90});
  std::vector<uint8_t> out(kWideKey);
  struct Case {
    int32_t Key;
    int32_t Result;
    int32_t Found;
  };
  for (const Case& c : {Case{5, 0, 10}, Case{10, 0, 10}, Case{25, 0, 30}, Case{41, 0, 50}, Case{89, 0, 90},
                        Case{90, 0, 90}, Case{91, 1, 0}}) {
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(tree_->Find(WideKey(c.Key).data(), out.data(), kWideKey), c.Result) << c.Key;
    if (c.Result == 0) {
      EXPECT_EQ(FirstInt(out), c.Found) << c.Key;
    }
  }
  EXPECT_EQ(tree_->FindNext(WideKey(35).data(), out.data(), kWideKey), -1);
  EXPECT_EQ(tree_->FindPrev(WideKey(35).data(), out.data(), kWideKey), -1);
  EXPECT_EQ(tree_->FindNext(WideKey(90).data(), out.data(), kWideKey), 1);
  EXPECT_EQ(tree_->FindPrev(WideKey(10).data(), out.data(), kWideKey), 1);
}

TEST_F(BTreeTest, LargeTreesEstimateSequenceNumbersFromTheRoot) {
  Make(6, 256, 8, LessValueSerial, 6);
  for (int32_t i = 0; i < 40000; ++i) {
    Item8 item{i, 0};
    tree_->Insert(&item, sizeof item);
  }
  const std::vector<uint8_t> header = file_->Page(0);
  const int32_t pageCount = TKxMemory::ReadInt32(header.data(), 6 + 10);
  ASSERT_GT(pageCount, 1000);
  const std::vector<uint8_t> root = file_->Page(1);
  const int32_t rootCount = TKxMemory::ReadInt16(root.data(), 4);
  // The key of root item 1: one root item is not above it.
  const int32_t rootKey = TKxMemory::ReadInt32(root.data(), 6 + 4);
  Item8 probe{rootKey, 0};
  const double estimate = static_cast<double>(pageCount) * 1.5 * tree_->Order() * 1 / rootCount;
  EXPECT_EQ(tree_->CalcItemSequenceNo(&probe), static_cast<int32_t>(std::nearbyint(estimate)) + 1);
}

TEST_F(BTreeTest, NewRefusesSizesWithoutRoomForItems) {
  file_ = std::make_unique<TreeFile>(256);
  struct Case {
    int32_t PageSize;
    uint16_t KeySize;
    uint16_t Version;
  };
  for (const Case& c : {Case{128, 8, 6}, Case{256, 200, 6}, Case{32768, 8, 3}, Case{256, 8, 7}}) {
    TZelBTree tree(&file_->Storage(), LessFirstInt, 0, c.Version);
    tree.SetItemSize(c.KeySize);
    tree.New(c.PageSize, nullptr);
    EXPECT_EQ(tree.TreeError(), TZelBTree::kTreeErrorInvalidSize) << c.PageSize << " " << c.KeySize;
  }
}

TEST_F(BTreeTest, CalcPageSize) {
  MakeWide(6, 6);
  struct Case {
    int32_t Version, KeySize;
    int64_t Capacity;
    int32_t PageSize;
  };
  for (const Case& c : {Case{6, 8, 1000, 4096}, Case{6, 200, 1000, 8192}, Case{1, 8, 10000000, 4096},
                        Case{1, 8, 20000000, 8192}, Case{1, 500, 10, 16384}, Case{6, 70000, 10, 4194304}})
    EXPECT_EQ(tree_->CalcPageSize(c.Version, c.KeySize, c.Capacity), c.PageSize) << c.KeySize;
}

TEST_F(BTreeTest, ReopenReadsTheHeaderAndClearEmptiesTheFile) {
  MakeWide(6, 6);
  for (int32_t i = 0; i < 300; ++i) tree_->Insert(WideKey((i * 37) % 300).data(), kWideKey);
  tree_->Flush();
  tree_->Close();
  file_->Reopen();
  EXPECT_GT(file_->FileSize(), 8192);

  TZelBTree reopened(&file_->Storage(), LessFirstInt, 6, 6);
  reopened.Open(nullptr);
  ASSERT_EQ(reopened.TreeError(), 0);
  EXPECT_EQ(reopened.KeySize(), kWideKey);
  EXPECT_EQ(reopened.Order(), 2);
  EXPECT_EQ(reopened.PageCapacity(), 4);
  int32_t count = 0, wrong = 0;
  reopened.Check(count, wrong);
  EXPECT_EQ(count, 300);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(reopened.CheckPages(), u"");

  reopened.Clear();
  reopened.Flush();
  EXPECT_EQ(file_->FileSize(), 8192);  // page 0 in the first tile
  EXPECT_EQ(reopened.GetHeight(), 0);
  std::vector<uint8_t> key(kWideKey);
  EXPECT_EQ(reopened.FindFirst(key.data(), kWideKey), 1);
  reopened.Insert(WideKey(1).data(), kWideKey);
  EXPECT_EQ(reopened.FindFirst(key.data(), kWideKey), 0);

  auto clone = reopened.Clone(&file_->Storage());
  EXPECT_EQ(clone->GetVersion(), 6);
  EXPECT_EQ(clone->GetOffset(), 6);
}

TEST_F(BTreeTest, ThePageLimitRaisesCapacityReached) {
  // Version 1 counts pages in 16 bits: 32766 tree pages at most.
  MakeWide(1, 0);
  auto site = file_->Storage().CreatePageSite();
  site->LoadPage(0);
  site->Modify();
  InsertWide({10, 20, 30, 40, 50, 60});
  TKxMemory::WriteUInt16(site->GetMemory(), 8, 32766);
  file_->Storage().SetPageCount(32767);
  EXPECT_EQ(Outcome([&] {
              InsertWide({70});
              return 0;
            }),
            "engine 171");
}

TEST_F(BTreeTest, EveryVersionKeepsItsLayoutAndFreeList) {
  struct Case {
    uint16_t Version;
    int32_t HeaderSize;
    int32_t ItemSize;
    bool ReusesPages;
  };
  for (const Case& c : {Case{1, 14, 10, false}, Case{2, 14, 10, false}, Case{3, 14, 10, true}, Case{4, 24, 12, true},
                        Case{5, 24, 12, true}, Case{6, 24, 12, true}}) {
    Make(c.Version, 256, 8, LessValueSerial, c.Version < 4 ? 0 : 6);
    EXPECT_EQ(tree_->GetHeaderSize(), c.HeaderSize);
    EXPECT_EQ(tree_->PageCapacity(), 2 * (((256 - (c.Version < 4 ? 4 : 6)) / c.ItemSize) / 2));
    for (int32_t i = 0; i < 600; ++i) {
      Item8 item{i, 0};
      tree_->Insert(&item, sizeof item);
    }
    for (int32_t i = 0; i < 600; i += 2) {
      Item8 item{i, 0};
      ASSERT_TRUE(tree_->Delete(&item));
    }
    const int64_t pagesBefore = tree_->MaxItemCount();
    for (int32_t i = 0; i < 600; i += 2) {
      Item8 item{i, 0};
      tree_->Insert(&item, sizeof item);
    }
    EXPECT_EQ(tree_->CheckPages(), u"") << c.Version;
    int32_t count = 0, wrong = 0;
    tree_->Check(count, wrong);
    EXPECT_EQ(count, 600);
    EXPECT_EQ(wrong, 0);
    // Without a free list the reinserts need new pages.
    EXPECT_EQ(tree_->MaxItemCount() > pagesBefore, !c.ReusesPages) << c.Version;
  }
}

TEST_F(BTreeTest, UndoReturnsToTheLastFlush) {
  Make(6, 256, 8, LessValueSerial, 6);
  for (int32_t i = 0; i < 300; ++i) {
    Item8 item{i, 0};
    tree_->Insert(&item, sizeof item);
  }
  tree_->Flush();
  for (int32_t i = 300; i < 900; ++i) {
    Item8 item{i, 0};
    tree_->Insert(&item, sizeof item);
  }
  for (int32_t i = 0; i < 100; ++i) {
    Item8 item{i, 0};
    tree_->Delete(&item);
  }
  tree_->Undo();
  int32_t count = 0, wrong = 0;
  tree_->Check(count, wrong);
  EXPECT_EQ(count, 300);
  EXPECT_EQ(tree_->CheckPages(), u"");
  Item8 out{};
  EXPECT_EQ(tree_->FindFirst(&out, sizeof out), 0);
  EXPECT_EQ(out.Value, 0);
}

// The fingers stand on pages an undo takes back (splits, up to a new root,
// pages added past the flushed end): the searches after it must read the
// flushed tree, not the pages as the fingers last saw them.
TEST_F(BTreeTest, SearchesAfterAnUndoReadTheFlushedTree) {
  using Key = std::pair<int32_t, int32_t>;
  struct Case {
    int32_t Count;  // flushed items
    int32_t Added;  // at each place, taken back
    bool Grows;     // whether the tree grows a level before the undo
  };
  for (uint16_t version : {1, 6}) {
    for (const Case c : {Case{400, 30, false}, Case{150, 600, true}}) {
      SCOPED_TRACE(testing::Message() << version << " " << c.Count);
      Make(version, 256, 8, LessValueSerial, version < 4 ? 0 : 6);
      std::set<Key> model;
      for (int32_t v = 0; v < c.Count; ++v) {
        const Item8 item{v, v};
        tree_->Insert(&item, sizeof item);
        model.emplace(v, v);
      }
      tree_->Flush();
      const int32_t height = tree_->GetHeight();
      ASSERT_GE(height, 2);
      const int32_t low = 20, high = c.Count - 40;
      for (int32_t i = 0; i < c.Added; ++i) {
        const Item8 atLow{low + i % 20, c.Count + i}, atHigh{high + i % 20, 2 * c.Count + i};
        tree_->Insert(&atLow, sizeof atLow);
        tree_->Insert(&atHigh, sizeof atHigh);
      }
      ASSERT_EQ(tree_->GetHeight() > height, c.Grows);
      tree_->Undo();
      ASSERT_EQ(tree_->GetHeight(), height);
      // Row after row at both places, as a delete that moves the last entry.
      for (int32_t k = 0; k < 20; ++k) {
        const Item8 atLow{low + k, low + k}, atHigh{high + 19 - k, high + 19 - k}, undone{low + k, c.Count + k};
        EXPECT_FALSE(tree_->Delete(&undone)) << k;
        EXPECT_TRUE(tree_->Delete(&atLow)) << k;
        EXPECT_TRUE(tree_->Delete(&atHigh)) << k;
        model.erase({atLow.Value, atLow.Serial});
        model.erase({atHigh.Value, atHigh.Serial});
      }
      EXPECT_EQ(AuditAgainst(model.size()), "");
      EXPECT_EQ(WalkItem8(), std::vector<Key>(model.begin(), model.end()));
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged files

struct DamageCase {
  const char* Name;
  int32_t PageNo;
  size_t Offset;
  std::vector<uint8_t> Bytes;
};

void PrintTo(const DamageCase& Case, std::ostream* Out) { *Out << Case.Name; }

class BTreeDamage : public BTreeTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BTreeDamage, GivesErrorsNeverCrashes) {
  Make(6, 256, 8, LessValueSerial, 6);
  for (int32_t i = 0; i < 400; ++i) {
    Item8 item{i, 0};
    tree_->Insert(&item, sizeof item);
  }
  ASSERT_EQ(tree_->GetHeight(), 3);
  const DamageCase& c = GetParam();
  file_->Patch(c.PageNo, c.Offset, c.Bytes);
  EXPECT_NE(tree_->CheckPages(), u"");

  Item8 probe{123, 0}, out{};
  auto isError = [](const std::string& outcome) {
    return outcome.rfind("engine", 0) == 0 || outcome.rfind("exception", 0) == 0 || outcome == "result -1" ||
           outcome == "result 0";
  };
  const std::string check = Outcome([&] {
    int32_t n, wrong;
    tree_->Check(n, wrong);
    return n == 400 && wrong == 0 ? 1 : 0;
  });
  EXPECT_NE(check, "result 1") << "the damage went unnoticed";
  // Every operation either works around the damage or reports it.
  Outcome([&] { return tree_->Find(&probe, &out, sizeof out); });
  Outcome([&] { return tree_->FindFirst(&out, sizeof out); });
  Outcome([&] { return tree_->FindLast(&out, sizeof out); });
  Outcome([&] { return tree_->FindNext(&probe, &out, sizeof out); });
  Outcome([&] { return tree_->FindPrev(&probe, &out, sizeof out); });
  Outcome([&] { return tree_->CalcItemSequenceNo(&probe); });
  for (int32_t i = 0; i < 400; i += 3) {
    Item8 item{i, 0};
    Outcome([&] { return tree_->Delete(&item) ? 1 : 0; });
    Item8 more{1000 + i, 0};
    Outcome([&] {
      tree_->Insert(&more, sizeof more);
      return 0;
    });
  }
  EXPECT_TRUE(isError(check)) << check;
}

// Page numbers of the 400-item tree (m 15): the root is page 1, its children
// are inner pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, BTreeDamage,
    ::testing::Values(DamageCase{"RootCountBeyondCapacity", 1, 4, Int16Bytes(31)},
                      DamageCase{"RootCountNegative", 1, 4, Int16Bytes(-1)},
                      DamageCase{"ChildBeyondPageCount", 1, 0, Int32Bytes(9999)},
                      DamageCase{"ChildZero", 1, 6, Int32Bytes(0)},
                      DamageCase{"ChildIsTheRoot", 1, 0, Int32Bytes(1)},
                      DamageCase{"HeightBeyondThirty", 0, 6 + 8, Int16Bytes(31)},
                      DamageCase{"HeightAboveThePages", 0, 6 + 8, Int16Bytes(30)},
                      DamageCase{"PageCountNegative", 0, 6 + 10, Int32Bytes(-5)},
                      DamageCase{"FreeHeadBeyondPageCount", 0, 6 + 18, Int32Bytes(100000)}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(BTreeTest, OpenMarksAHeaderThatDescribesNoPagesAsDamaged) {
  struct Case {
    const char* Name;
    size_t Offset;
    std::vector<uint8_t> Bytes;
    int16_t Error;
  };
  for (const Case& c : {Case{"page size below 256", 6, Int32Bytes(100), 1},
                        Case{"item size not key + 4", 6 + 6, Int16Bytes(9), 1},
                        Case{"order beyond the page", 6 + 14, Int16Bytes(200), 1},
                        Case{"capacity not 2m", 6 + 16, Int16Bytes(7), 1},
                        Case{"more pages than the file", 6 + 10, Int32Bytes(50), 2}}) {
    Make(6, 256, 8, LessValueSerial, 6);
    for (int32_t i = 0; i < 100; ++i) {
      Item8 item{i, 0};
      tree_->Insert(&item, sizeof item);
    }
    file_->Patch(0, c.Offset, c.Bytes);
    TZelBTree reopened(&file_->Storage(), LessValueSerial, 6, 6);
    reopened.Open(nullptr);
    EXPECT_EQ(reopened.TreeError(), c.Error) << c.Name;
    Item8 out{};
    EXPECT_EQ(reopened.Find(&out, &out, sizeof out), -1) << c.Name;
    EXPECT_EQ(Outcome([&] {
                reopened.Insert(&out, sizeof out);
                return 0;
              }),
              "engine 90")
        << c.Name;
  }
}

}  // namespace

namespace {

// A child that names its own page puts that page on the search path twice:
// once as an inner page and once as the leaf below it. Splitting the leaf
// then changes the count the inner level found, and inserting there must
// not write past the page's items into the next page.
TEST_F(BTreeTest, APageTwiceOnThePathIsDamageNotAnOverrun) {
  // Key 8, 256-byte pages: 20 items of 12 bytes fill 246 of a page's bytes,
  // so a 21st item would reach into the next page.
  Make(6, 256, 8, LessValueSerial, 6);
  for (int32_t i = 0; i < 400; ++i) {
    Item8 item{i, 0};
    tree_->Insert(&item, sizeof item);
  }
  ASSERT_EQ(tree_->GetHeight(), 3);
  const std::vector<uint8_t> root = file_->Page(1);
  const int32_t rootCount = TKxMemory::ReadInt16(root.data(), 4);
  const int32_t inner = TKxMemory::ReadInt32(root.data(), 6 + (rootCount - 1) * 12);
  // The inner page claims a full page of items, and its last child is the
  // inner page itself: a large key meets it full on both levels.
  file_->Patch(inner, 4, Int16Bytes(20));
  file_->Patch(inner, 6 + 19 * 12, Int32Bytes(inner));
  const std::vector<uint8_t> neighbour = file_->Page(inner + 1);
  const std::vector<uint8_t> header = file_->Page(0);

  Item8 item{1000, 0};
  EXPECT_EQ(Outcome([&] {
              tree_->Insert(&item, sizeof item);
              return 0;
            }),
            "exception BTree error while searching start node for insertion");
  // Nothing was written: not the page after the damaged one, not the header.
  EXPECT_EQ(file_->Page(inner + 1), neighbour) << "an insert wrote past page " << inner;
  EXPECT_EQ(file_->Page(0), header);
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading ascending items page by page

namespace {

// Every item of the tree's walk, and the tree's own audit, against Expected.
void ExpectTreeHolds(TZelBTree& Tree, const std::vector<Item8>& Expected, const std::string& Where) {
  ASSERT_EQ(Tree.CheckPages(), u"") << Where;
  int32_t count = -1, wrong = -1;
  Tree.Check(count, wrong);
  ASSERT_EQ(count, static_cast<int32_t>(Expected.size())) << Where;
  ASSERT_EQ(wrong, 0) << Where;
  std::vector<std::pair<int32_t, int32_t>> walked, expected;
  for (const Item8& item : Expected) expected.emplace_back(item.Value, item.Serial);
  Item8 key{}, next{};
  if (Tree.FindFirst(&key, sizeof key) == 0) {
    walked.emplace_back(key.Value, key.Serial);
    while (Tree.FindNext(&key, &next, sizeof next) == 0) {
      walked.emplace_back(next.Value, next.Serial);
      key = next;
    }
  }
  ASSERT_EQ(walked, expected) << Where;
}

std::vector<Item8> AscendingItems(int32_t Count, std::mt19937& Rng) {
  std::vector<Item8> items;
  for (int32_t i = 1; i <= Count; ++i) items.push_back({static_cast<int32_t>(Rng() % 97), i});
  std::sort(items.begin(), items.end(), [](const Item8& A, const Item8& B) {
    bool equal = false;
    return LessValueSerial(&A, &B, nullptr, 0, equal);
  });
  return items;
}

}  // namespace

class BTreeLoad : public BTreeTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void MakeSmall() { Make(GetParam(), 256, 8, LessValueSerial, GetParam() < 4 ? 0 : 6); }
  void Load(const std::vector<Item8>& Items) {
    ASSERT_TRUE(tree_->BeginLoad());
    for (const Item8& item : Items) ASSERT_TRUE(tree_->LoadItem(&item, sizeof item));
    tree_->EndLoad();
  }
};

// Every count up to a few levels' worth ends the levels' last pages in every
// way there is (full, short, a held-back item, a separator without a leaf,
// a root left empty); each load is a sound tree of exactly its items with no
// page to spare, and inserts and deletes keep it one.
TEST_P(BTreeLoad, EveryCountGivesASoundTreeThatInsertsAndDeletesKeep) {
  std::mt19937 rng(GetParam() * 31u);
  std::vector<int32_t> counts;
  for (int32_t n = 0; n <= 480; n += n < 100 ? 1 : 5) counts.push_back(n);
  for (int32_t n : {2000, 4443, 9001}) counts.push_back(n);
  for (int32_t n : counts) {
    MakeSmall();
    std::vector<Item8> items = AscendingItems(n, rng);
    Load(items);
    const std::string where = "count " + std::to_string(n);
    ExpectTreeHolds(*tree_, items, where);
    if (n == 0) {
      EXPECT_LE(tree_->GetHeight(), 1);
      EXPECT_EQ(TreePages(), 0) << where;
    }
    // The loaded pages hold at least as many items as inserts leave.
    if (n > 0) EXPECT_LE(TreePages(), n / tree_->Order() + 1) << where;
    if (n % 40 != 5 && n < 2000) continue;
    // Random inserts and deletes go on from the loaded tree.
    std::vector<Item8> live = items;
    int32_t serial = n;
    for (int op = 0; op < 600; ++op) {
      if (rng() % 2 == 0 || live.empty()) {
        const Item8 item{static_cast<int32_t>(rng() % 97), ++serial};
        tree_->Insert(&item, sizeof item);
        live.push_back(item);
      } else {
        const size_t at = rng() % live.size();
        ASSERT_TRUE(tree_->Delete(&live[at])) << where << " operation " << op;
        live.erase(live.begin() + static_cast<ptrdiff_t>(at));
      }
    }
    std::sort(live.begin(), live.end(), [](const Item8& A, const Item8& B) {
      bool equal = false;
      return LessValueSerial(&A, &B, nullptr, 0, equal);
    });
    ExpectTreeHolds(*tree_, live, where + " after changes");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, BTreeLoad, ::testing::Values(uint16_t{6}, uint16_t{3}, uint16_t{1}),
                         [](const auto& Info) { return "Version" + std::to_string(Info.param); });

TEST_P(BTreeLoad, AnswersLookUpsAsTheTreeInsertsBuild) {
  std::mt19937 rng(7);
  const std::vector<Item8> items = AscendingItems(3000, rng);
  MakeSmall();
  Load(items);
  auto loadedFile = std::move(file_);
  auto loaded = std::move(tree_);
  MakeSmall();
  std::vector<Item8> shuffled = items;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const Item8& item : shuffled) tree_->Insert(&item, sizeof item);
  for (int i = 0; i < 2000; ++i) {
    const Item8 key{static_cast<int32_t>(rng() % 100) - 1, static_cast<int32_t>(rng() % 3200)};
    Item8 a{}, b{};
    const int32_t ra = loaded->Find(&key, &a, sizeof a);
    ASSERT_EQ(ra, tree_->Find(&key, &b, sizeof b)) << i;
    if (ra == 0) ASSERT_EQ(std::make_pair(a.Value, a.Serial), std::make_pair(b.Value, b.Serial)) << i;
    if (ra != 0) continue;
    ASSERT_EQ(loaded->FindPrev(&a, &a, sizeof a), tree_->FindPrev(&b, &b, sizeof b)) << i;
    ASSERT_EQ(std::make_pair(a.Value, a.Serial), std::make_pair(b.Value, b.Serial)) << i;
  }
  // Exact positions below 1000 pages.
  for (size_t at : {size_t{0}, size_t{1}, size_t{1499}, items.size() - 1})
    EXPECT_EQ(loaded->CalcItemSequenceNo(&items[at]), static_cast<int32_t>(at + 1));
}

TEST_F(BTreeTest, ALoadTakesOnlyAnEmptyTreeAndDropsEqualItems) {
  Make(6, 256, 8, LessValueSerial, 6);
  const Item8 one{5, 1};
  tree_->Insert(&one, sizeof one);
  EXPECT_FALSE(tree_->BeginLoad());
  tree_->Clear();
  ASSERT_TRUE(tree_->BeginLoad());
  EXPECT_FALSE(tree_->BeginLoad());
  const Item8 a{5, 2}, b{5, 3}, below{5, 1};
  EXPECT_TRUE(tree_->LoadItem(&a, sizeof a));
  EXPECT_TRUE(tree_->LoadItem(&b, sizeof b));
  // An equal item is dropped, as an insert drops it; a lower one is refused.
  EXPECT_TRUE(tree_->LoadItem(&b, sizeof b));
  EXPECT_FALSE(tree_->LoadItem(&below, sizeof below));
  tree_->EndLoad();
  ExpectTreeHolds(*tree_, {a, b}, "after the load");
  // The file fits the tree once flushed, and opens again as it is.
  tree_->Flush();
  EXPECT_EQ(TreePages(), 1);
  TZelBTree again(&file_->Storage(), LessValueSerial, 6, 6);
  again.Open(nullptr);
  ASSERT_EQ(again.TreeError(), 0);
  ExpectTreeHolds(again, {a, b}, "reopened");
}

TEST_F(BTreeTest, ALoadMeetsThePageLimitWhole) {
  // Version 1 counts pages in 16 bits; a load that needs a page past the
  // limit raises 171 before it changes anything, and what was loaded stays
  // a sound tree.
  MakeWide(1, 0);
  ASSERT_TRUE(tree_->BeginLoad());
  int32_t loaded = 0;
  std::string outcome;
  for (int32_t i = 1; i <= 32766 * 6 && outcome.empty(); ++i) {
    outcome = Outcome([&] {
      EXPECT_TRUE(tree_->LoadItem(WideKey(i).data(), kWideKey));
      return 0;
    });
    if (outcome == "result 0") {
      ++loaded;
      outcome.clear();
    }
  }
  EXPECT_EQ(outcome, "engine 171");
  tree_->EndLoad();
  EXPECT_EQ(tree_->CheckPages(), u"");
  int32_t count = 0, wrong = 0;
  tree_->Check(count, wrong);
  EXPECT_EQ(count, loaded);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(loaded, 32766 * 4);
}
