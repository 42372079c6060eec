#include "engine/storage/files/ZelIndexFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/trees/ZelBPlusTree.h"
#include "engine/storage/trees/ZelBTree.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

// Entries as the relation builds them: the int32 record number, then the
// key. A fixed key is one int32; a variable key a 16-bit character count and
// the UTF-16 units (the stored form of a wide string).
using Entry = std::vector<uint8_t>;

Entry FixedEntry(int32_t recordNo, int32_t key) {
  Entry e(8);
  TKxMemory::WriteInt32(e.data(), 0, recordNo);
  TKxMemory::WriteInt32(e.data(), 4, key);
  return e;
}

Entry VarEntry(int32_t recordNo, const std::u16string& key) {
  Entry e(6 + 2 * key.size());
  TKxMemory::WriteInt32(e.data(), 0, recordNo);
  TKxMemory::WriteUInt16(e.data(), 4, uint16_t(key.size()));
  for (size_t i = 0; i < key.size(); ++i) TKxMemory::WriteUInt16(e.data(), 6 + 2 * i, key[i]);
  return e;
}

std::u16string VarKeyOf(const uint8_t* e) {
  const uint16_t n = TKxMemory::ReadUInt16(e, 4);
  std::u16string s(n, u'\0');
  for (uint16_t i = 0; i < n; ++i) s[i] = char16_t(TKxMemory::ReadUInt16(e, 6 + 2 * i));
  return s;
}

// The relation's order: by key, then by record number.
bool FixedLess(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  const int32_t kx = TKxMemory::ReadInt32(X, 4), ky = TKxMemory::ReadInt32(Y, 4);
  if (kx != ky) return kx < ky;
  Equal = true;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

bool VarLess(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  const std::u16string kx = VarKeyOf(static_cast<const uint8_t*>(X));
  const std::u16string ky = VarKeyOf(static_cast<const uint8_t*>(Y));
  if (kx != ky) return kx < ky;
  Equal = true;
  return TKxMemory::ReadInt32(X, 0) < TKxMemory::ReadInt32(Y, 0);
}

std::unique_ptr<TZelSortDef> FixedDef() {
  auto def = std::make_unique<TZelSortDef>(u"byKey");
  def->AddLevel(2, ctInteger, 4);
  def->SetSize(8);
  return def;
}

std::unique_ptr<TZelSortDef> VarDef() {
  auto def = std::make_unique<TZelSortDef>(u"byName");
  def->AddLevel(3, ctWideString, 42, true);
  def->IsVarSize = true;
  def->IsUnique = true;
  def->SetSize(46);
  return def;
}

class IndexFileTest : public TableFileTest {
 protected:
  std::unique_ptr<TZelIndexFile> Index(const String& name, uint16_t version, bool var = false) {
    auto index = std::make_unique<TZelIndexFile>(services_.get(), Storage(name), version);
    index->SetName(u"byKey");
    index->SetFileName(name);
    index->SetCompareFunction(var ? TVglFun(VarLess) : TVglFun(FixedLess));
    return index;
  }
  std::unique_ptr<TZelIndexFile> NewIndex(const String& name, uint16_t version, bool var = false,
                                          int32_t pageSize = 4096) {
    auto index = Index(name, version, var);
    EXPECT_EQ(index->SetIndexDefinition(var ? VarDef() : FixedDef()), 0);
    EXPECT_EQ(index->NewStorage(version, pageSize), 0) << U8(services_->LastErrorMsg());
    return index;
  }
  // Every entry in index order.
  static std::vector<Entry> Walk(TZelIndexFile& index) {
    std::vector<Entry> out;
    Entry e(size_t(index.IndSize()), 0);
    int32_t r = index.Erster_Index(e.data());
    while (r == 0) {
      out.push_back(e);
      r = index.Naechster_Index(e.data());
    }
    return out;
  }
};

struct VersionCase {
  uint16_t Version;
  bool Var;
  uint32_t Magic;    // 0: none
  int32_t DefBlock;  // where the definition block starts
};

class IndexVersions : public IndexFileTest, public ::testing::WithParamInterface<VersionCase> {};

// Every version makes its tree, keeps its definition and count in page 0,
// and reopens recognised by its first bytes.
TEST_P(IndexVersions, CreateFillReopenAndSearch) {
  const VersionCase c = GetParam();
  constexpr int kKeys = 3000;
  std::vector<int32_t> keys(kKeys);
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  auto entryOf = [&](int32_t k) {
    return c.Var ? VarEntry(k + 1, u"key" + os::IntToStr(k * 7 % kKeys)) : FixedEntry(k + 1, k * 3);
  };
  {
    auto index = NewIndex(u"v.zeli", c.Version, c.Var);
    EXPECT_EQ(index->Version(), c.Version);
    for (int32_t k : keys) {
      const Entry e = entryOf(k);
      ASSERT_EQ(index->Add_Index(e.data(), int32_t(e.size())), 0);
    }
    EXPECT_EQ(index->ItemCount(), kKeys);
    ASSERT_EQ(index->Close(true), 0);
  }
  const std::vector<uint8_t> disk = ReadHost("v.zeli");
  if (c.Magic != 0) {
    EXPECT_EQ(TKxMemory::ReadUInt32(disk.data(), 0), c.Magic);
    EXPECT_EQ(TKxMemory::ReadInt16(disk.data(), 4), c.Version);
  }
  const int32_t countAt = c.DefBlock + (c.Version <= 3 ? 51 : 0);
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), size_t(countAt)), kKeys);

  auto index = Index(u"v.zeli", 6, c.Var);
  ASSERT_EQ(index->Open(), 0) << U8(services_->LastErrorMsg());
  // A file without magic is a version-1 B-tree, whatever version made it.
  const uint16_t expected = c.Magic == 0 ? 1 : c.Version;
  EXPECT_EQ(index->FileVersion(), expected);
  EXPECT_EQ(index->Version(), expected);
  EXPECT_EQ(dynamic_cast<TZelBPlusTree*>(index->BTree.get()) != nullptr, c.Var);
  EXPECT_EQ(index->ItemCount(), kKeys);
  ASSERT_NE(index->IndexDef(), nullptr);
  const std::unique_ptr<TZelSortDef> wantDef = c.Var ? VarDef() : FixedDef();
  const TZelSortDef& want = *wantDef;
  EXPECT_EQ(index->IndexDef()->LevelCount, 1);
  EXPECT_EQ(index->IndexDef()->Items[0], want.Items[0]);
  EXPECT_EQ(index->IndexDef()->IsVarSize, c.Var);
  EXPECT_EQ(index->IndSize(), want.Size());
  if (c.Version >= 4) {
    EXPECT_EQ(index->Unique(), want.IsUnique);
  }
  EXPECT_EQ(index->BTree->CheckPages(), u"");

  const std::vector<Entry> walk = Walk(*index);
  ASSERT_EQ(int(walk.size()), kKeys);
  for (size_t i = 1; i < walk.size(); ++i) {
    bool equal = false;
    ASSERT_TRUE((c.Var ? VarLess : FixedLess)(walk[i - 1].data(), walk[i].data(), nullptr, 0, equal)) << i;
  }
  // A search lands on the first entry not below the key.
  if (!c.Var) {
    Entry probe = FixedEntry(0, 301);
    EXPECT_EQ(index->Suche_Index(probe.data()), 0);
    EXPECT_EQ(TKxMemory::ReadInt32(probe.data(), 4), 303);
    Entry last(8);
    EXPECT_EQ(index->Letzter_Index(last.data()), 0);
    EXPECT_EQ(TKxMemory::ReadInt32(last.data(), 4), (kKeys - 1) * 3);
    EXPECT_EQ(index->Vorheriger_Index(last.data()), 0);
    EXPECT_EQ(TKxMemory::ReadInt32(last.data(), 4), (kKeys - 2) * 3);
  } else {
    Entry probe = VarEntry(0, u"key1000");
    probe.resize(size_t(index->IndSize()), 0);
    EXPECT_EQ(index->Suche_Index(probe.data()), 0);
    EXPECT_EQ(VarKeyOf(probe.data()), u"key1000");
  }
}

// A delete lowers the count it read before the tree changed, so the tree's
// own delete (merges, a root that shrinks, freed pages, its header in the
// same page 0) must never write the file's count: after every other key,
// then all the rest, the count read back, stored on disk and found by a
// fresh open is the tree's own.
TEST_P(IndexVersions, DeletesThroughMergesKeepTheStoredCount) {
  const VersionCase c = GetParam();
  constexpr int kKeys = 1500;
  auto entryOf = [&](int32_t k) { return c.Var ? VarEntry(k + 1, u"key" + os::IntToStr(k)) : FixedEntry(k + 1, k); };
  {
    auto index = NewIndex(u"del.zeli", c.Version, c.Var, 1024);
    for (int32_t k = 0; k < kKeys; ++k) {
      const Entry e = entryOf(k);
      ASSERT_EQ(index->Add_Index(e.data(), int32_t(e.size())), 0);
    }
    int32_t left = kKeys;
    for (int round = 0; round < 2; ++round) {
      for (int32_t k = round; k < kKeys; k += 2) {
        ASSERT_EQ(index->Loesche_Index(entryOf(k).data()), 0) << k;
        ASSERT_EQ(index->ItemCount(), --left) << k;
        // A second delete of the same key finds nothing to lower.
        if (k % 97 == 0) {
          ASSERT_EQ(index->Loesche_Index(entryOf(k).data()), 0) << k;
          ASSERT_EQ(index->ItemCount(), left) << k;
        }
      }
      int32_t items = 0, wrongOrder = 0;
      index->BTree->Check(items, wrongOrder);
      EXPECT_EQ(items, left);
      EXPECT_EQ(wrongOrder, 0);
      EXPECT_EQ(int32_t(Walk(*index).size()), left);
    }
    ASSERT_EQ(index->Close(true), 0);
  }
  const std::vector<uint8_t> disk = ReadHost("del.zeli");
  const int32_t countAt = c.DefBlock + (c.Version <= 3 ? 51 : 0);
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), size_t(countAt)), 0);
  auto index = Index(u"del.zeli", 6, c.Var);
  ASSERT_EQ(index->Open(), 0) << U8(services_->LastErrorMsg());
  EXPECT_EQ(index->ItemCount(), 0);
  EXPECT_EQ(index->BTree->CheckPages(), u"");
  const Entry e = entryOf(3);
  ASSERT_EQ(index->Add_Index(e.data(), int32_t(e.size())), 0);
  EXPECT_EQ(index->ItemCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, IndexVersions,
    ::testing::Values(VersionCase{1, false, 0, 14}, VersionCase{2, false, 0, 14}, VersionCase{3, false, 0, 14},
                      VersionCase{4, false, TZelIndexFile::kBTreeMagic, 30},
                      VersionCase{5, false, TZelIndexFile::kBTreeMagic, 30},
                      VersionCase{6, false, TZelIndexFile::kBTreeMagic, 30},
                      VersionCase{6, true, TZelIndexFile::kBPlusTreeMagic, 28}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
      return "V" + std::to_string(info.param.Version) + (info.param.Var ? "BPlus" : "BTree");
    });

// The stored count follows the tree: deleting a key that is not there
// changes nothing, nor does adding an entry the tree already holds (a B-tree
// keeps one of equal entries, a B+tree both), so verification finds count
// and tree in step.
TEST_F(IndexFileTest, DeletingAMissingKeyKeepsTheCount) {
  for (bool var : {false, true}) {
    SCOPED_TRACE(var);
    auto index = NewIndex(var ? u"d6v.zeli" : u"d6.zeli", 6, var);
    for (int i = 0; i < 10; ++i) {
      const Entry e = var ? VarEntry(i + 1, u"k" + os::IntToStr(i)) : FixedEntry(i + 1, i);
      ASSERT_EQ(index->Add_Index(e.data(), int32_t(e.size())), 0);
    }
    const Entry missing = var ? VarEntry(99, u"none") : FixedEntry(99, 1000);
    EXPECT_EQ(index->Loesche_Index(missing.data()), 0);
    EXPECT_EQ(index->ItemCount(), 10);
    const Entry present = var ? VarEntry(4, u"k3") : FixedEntry(4, 3);
    EXPECT_EQ(index->Loesche_Index(present.data()), 0);
    EXPECT_EQ(index->ItemCount(), 9);
    int32_t items = 0, wrongOrder = 0;
    index->BTree->Check(items, wrongOrder);
    EXPECT_EQ(items, index->ItemCount());
    EXPECT_EQ(wrongOrder, 0);
    // The last entry (the edge an append takes) and one further in, again.
    for (int i : {9, 5}) {
      const Entry again = var ? VarEntry(i + 1, u"k" + os::IntToStr(i)) : FixedEntry(i + 1, i);
      ASSERT_EQ(index->Add_Index(again.data(), int32_t(again.size())), 0);
    }
    index->BTree->Check(items, wrongOrder);
    EXPECT_EQ(items, index->ItemCount());
    EXPECT_EQ(index->Clear_Index(), 0);
    EXPECT_EQ(index->ItemCount(), 0);
    Entry e(size_t(index->IndSize()), 0);
    EXPECT_EQ(index->Erster_Index(e.data()), 1);
  }
}

// 100,000 keys loaded in bulk give the same index as single inserts in
// random order, and the file reopens recognised by its magic.
TEST_F(IndexFileTest, BulkLoadEqualsSingleInserts) {
  constexpr int32_t kKeys = 100000;
  std::vector<Entry> sorted;
  sorted.reserve(kKeys);
  for (int32_t i = 0; i < kKeys; ++i) sorted.push_back(FixedEntry(i + 1, (i * 37) % 5000));
  std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
    bool equal = false;
    return FixedLess(a.data(), b.data(), nullptr, 0, equal);
  });

  auto bulk = NewIndex(u"bulk.zeli", 6);
  std::vector<std::pair<int32_t, int32_t>> progress;
  size_t next = 0;
  const int32_t r = bulk->BulkInsert(
      nullptr, kKeys, [&](int32_t done, int32_t count) { progress.emplace_back(done, count); },
      [&](void*, void*, void* buffer, bool& first, int32_t& size) {
        if (next == sorted.size()) return false;
        first = next == 0;
        std::memcpy(buffer, sorted[next].data(), 8);
        size = 8;
        ++next;
        return true;
      },
      nullptr);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(bulk->ItemCount(), kKeys);
  ASSERT_EQ(progress.size(), size_t(kKeys / 1000 + 2));
  EXPECT_EQ(progress.front(), std::make_pair(0, kKeys));
  EXPECT_EQ(progress[1], std::make_pair(1000, kKeys));
  EXPECT_EQ(progress.back(), std::make_pair(kKeys, kKeys));

  auto single = NewIndex(u"single.zeli", 6);
  std::vector<Entry> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  for (const Entry& e : shuffled) ASSERT_EQ(single->Add_Index(e.data(), 8), 0);

  EXPECT_EQ(single->ItemCount(), bulk->ItemCount());
  EXPECT_EQ(bulk->BTree->CheckPages(), u"");
  EXPECT_EQ(single->BTree->CheckPages(), u"");
  const std::vector<Entry> fromBulk = Walk(*bulk);
  EXPECT_EQ(fromBulk, sorted);
  EXPECT_EQ(Walk(*single), fromBulk);

  ASSERT_EQ(bulk->Close(true), 0);
  auto reopened = Index(u"bulk.zeli", 1);
  ASSERT_EQ(reopened->Open(), 0);
  EXPECT_EQ(reopened->FileVersion(), 6);
  EXPECT_NE(dynamic_cast<TZelBTree*>(reopened->BTree.get()), nullptr);
  EXPECT_EQ(reopened->ItemCount(), kKeys);
  EXPECT_EQ(Walk(*reopened), sorted);
}

TEST_F(IndexFileTest, BulkLoadErrorsBecomeEngineErrors) {
  auto index = NewIndex(u"berr.zeli", 6);
  auto engineError = [](void*, void*, void*, bool&, int32_t&) -> bool {
    throw EZelEngine(err::kRecordNotFound, {});
  };
  auto otherError = [](void*, void*, void*, bool&, int32_t&) -> bool { throw Exception(u"boom"); };
  EXPECT_EQ(index->BulkInsert(nullptr, 1, nullptr, engineError, nullptr), -err::kRecordNotFound);
  EXPECT_EQ(index->BulkInsert(nullptr, 1, nullptr, otherError, nullptr), -err::kUnknownError);
  EXPECT_NE(services_->LastErrorMsg().find(u"boom"), String::npos);
}

// Levels allowed per version: 10 up to version 3, 256 from 4 on.
TEST_F(IndexFileTest, LevelLimitsByVersion) {
  auto eleven = [] {
    auto def = std::make_unique<TZelSortDef>(u"wide");
    for (int i = 1; i <= 11; ++i) def->AddLevel(int16_t(i), ctSmallInt, 2);
    def->SetSize(26);
    return def;
  };
  auto v3 = Index(u"l3.ind", 3);
  EXPECT_EQ(v3->SetIndexDefinition(eleven()), -err::kHierarchicalIndexTooDeep);
  EXPECT_EQ(v3->IndexDef(), nullptr);
  auto v4 = Index(u"l4.ind", 4);
  EXPECT_EQ(v4->SetIndexDefinition(eleven()), 0);
  ASSERT_EQ(v4->NewStorage(4, 4096), 0);
  ASSERT_EQ(v4->Close(true), 0);
  auto back = Index(u"l4.ind", 4);
  ASSERT_EQ(back->Open(), 0);
  EXPECT_EQ(back->IndexDef()->LevelCount, 11);
  EXPECT_EQ(back->IndexDef()->Items[10].ColumnNo, 11);
}

// A calculated index keeps its source: from version 5 on a procedural one
// with "@" in front.
TEST_F(IndexFileTest, CalculatedDefinitionBlock) {
  for (uint16_t version : {4, 5, 6}) {
    SCOPED_TRACE(version);
    auto def = std::make_unique<TZelSortDef>(u"calc", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"Len(Name)"));
    def->AddLevel(0, ctInteger, 4);
    def->IsCalculated = true;
    def->SetSize(8);
    const String name = u"calc" + os::IntToStr(version) + u".ind";
    auto index = Index(name, version);
    ASSERT_EQ(index->SetIndexDefinition(std::move(def)), 0);
    ASSERT_EQ(index->NewStorage(version, 4096), 0);
    ASSERT_EQ(index->Close(true), 0);
    const std::vector<uint8_t> disk = ReadHost(U8(name));
    const String stored = version >= 5 ? u"@Len(Name)" : u"Len(Name)";
    EXPECT_EQ(disk[30 + 5], 1);
    EXPECT_EQ(disk[30 + 9], ctInteger);
    EXPECT_EQ(TKxMemory::ReadUInt16(disk.data(), 30 + 12), stored.size());
    EXPECT_EQ(TKxMemory::ReadUInt16(disk.data(), 30 + 14), stored[0]);
    EXPECT_EQ(TKxMemory::ReadUInt16(disk.data(), 30 + 14 + 2 * stored.size()), 8);  // key size

    auto back = Index(name, version);
    ASSERT_EQ(back->Open(), 0) << U8(services_->LastErrorMsg());
    EXPECT_TRUE(back->Calculated());
    ASSERT_NE(back->IndexDef()->Calculation(), nullptr);
    EXPECT_EQ(back->IndexDef()->Calculation()->Source(), u"Len(Name)");
    EXPECT_EQ(back->IndexDef()->Calculation()->Kind(), tesVelmoPL);
  }
}

TEST_F(IndexFileTest, MissingAndUnusableFilesAreLost) {
  std::vector<std::pair<int16_t, String>> reported;
  auto index = Index(u"missing.zeli", 6);
  index->SetOnError([&](int16_t code, const String& argument) { reported.emplace_back(code, argument); });
  EXPECT_EQ(index->Open(), -err::kFileNotFoundOrAccessDenied);
  EXPECT_TRUE(index->IsLost);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].second, u"missing.zeli");

  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(8192, 0)},
      {"B-tree magic, version 9", [] {
         std::vector<uint8_t> b(8192, 0);
         TKxMemory::WriteUInt32(b.data(), 0, TZelIndexFile::kBTreeMagic);
         TKxMemory::WriteInt16(b.data(), 4, 9);
         return b;
       }()},
      {"B+tree magic, page size 3", [] {
         std::vector<uint8_t> b(8192, 0);
         TKxMemory::WriteUInt32(b.data(), 0, TZelIndexFile::kBPlusTreeMagic);
         TKxMemory::WriteInt16(b.data(), 4, 6);
         TKxMemory::WriteInt32(b.data(), 6 + 14, 3);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteHost("bad.zeli", c.Bytes);
    auto bad = Index(u"bad.zeli", 6);
    EXPECT_EQ(bad->Open(), -err::kInconsistentIndexDefinition);
    EXPECT_TRUE(bad->IsLost);
    EXPECT_FALSE(bad->IsOpen);
    Entry e(8);
    EXPECT_EQ(bad->Erster_Index(e.data()), -err::kReadIndex);
    EXPECT_EQ(bad->Add_Index(e.data(), 8), -err::kWriteIndex);
  }
}

// The item count in page 0 is a counter an insert raises and a delete
// lowers. At 0x7FFFFFFF an insert is refused (engine error 171) before the
// tree changes; a delete from a tree holding entries while the count says
// none is refused as a corrupt index; a negative count is damage at open.
// B-trees of versions 2 and 4 and the level-6 B+tree, whose own header
// keeps a count as well.
TEST_F(IndexFileTest, ItemCountsAtTheirLimits) {
  struct Case {
    uint16_t Version;
    bool Var;
    int32_t CountAt;      // the index file's count
    int32_t TreeCountAt;  // the tree's own count, 0 for none
  } cases[] = {{2, false, 14 + 51, 0}, {4, false, 30, 0}, {6, true, 28, 6 + 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    auto entry = [&](int32_t i) { return c.Var ? VarEntry(i, u"k" + os::IntToStr(i)) : FixedEntry(i, i); };
    {
      auto index = NewIndex(u"count.zeli", c.Version, c.Var);
      for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(index->Add_Index(entry(i).data(), int32_t(entry(i).size())), 0);
      ASSERT_EQ(index->Close(true), 0);
    }
    const std::vector<uint8_t> base = ReadHost("count.zeli");
    auto reopenWith = [&](int32_t at, int32_t value) {
      std::vector<uint8_t> bytes = base;
      TKxMemory::WriteInt32(bytes.data(), size_t(at), value);
      WriteHost("count.zeli", bytes);
      auto index = Index(u"count.zeli", c.Version, c.Var);
      EXPECT_EQ(index->Open(), 0) << U8(services_->LastErrorMsg());
      return index;
    };
    std::vector<int32_t> counters = {c.CountAt};
    if (c.TreeCountAt != 0) counters.push_back(c.TreeCountAt);
    for (int32_t at : counters) {
      auto index = reopenWith(at, INT32_MAX);
      const std::vector<Entry> before = Walk(*index);
      ASSERT_EQ(before.size(), 3u);
      EXPECT_EQ(index->Add_Index(entry(4).data(), int32_t(entry(4).size())), -err::kCapacityReached);
      EXPECT_NE(services_->LastErrorMsg().find(u"byKey"), String::npos) << U8(services_->LastErrorMsg());
      EXPECT_EQ(Walk(*index), before);
      EXPECT_EQ(index->ItemCount(), at == c.CountAt ? INT32_MAX : 3);
      if (at == c.CountAt) {
        EXPECT_EQ(index->BTree->CheckPages(), u"");
      } else {
        EXPECT_EQ(index->BTree->GetItemCount(), INT32_MAX);  // the page check reports it
      }
    }

    {
      auto index = reopenWith(c.CountAt, 0);
      EXPECT_EQ(index->Loesche_Index(entry(2).data()), -err::kIndexCorrupt);
      EXPECT_EQ(Walk(*index).size(), 3u);
      EXPECT_EQ(index->ItemCount(), 0);
    }
    for (int32_t damaged : {-1, INT32_MIN}) {
      std::vector<uint8_t> bytes = base;
      TKxMemory::WriteInt32(bytes.data(), size_t(c.CountAt), damaged);
      WriteHost("count.zeli", bytes);
      auto index = Index(u"count.zeli", c.Version, c.Var);
      EXPECT_EQ(index->Open(), -err::kInconsistentIndexDefinition) << damaged;
    }
    // An empty index: deleting a key that is not there is no error.
    auto empty = NewIndex(u"empty.zeli", c.Version, c.Var);
    EXPECT_EQ(empty->Loesche_Index(entry(1).data()), 0);
    EXPECT_EQ(empty->ItemCount(), 0);
  }
}

// The entry size a definition block stores must be what its levels imply
// (record number and key parts): a comparator walks the levels over entries
// of the stored size, so a level claiming more than the entry holds would
// read past every key buffer. Such a file is refused at open.
TEST_F(IndexFileTest, KeySizeDisagreeingWithTheLevelsIsRefused) {
  struct Case {
    const char* Name;
    uint16_t Version;
    bool Var;
    int32_t At;  // a level size or the stored entry size
    int16_t Value;
  } cases[] = {
      {"B+tree entry of 18 bytes, level of 42", 6, true, 28 + 9 + 5, 18},
      {"B+tree level of 60 in an entry of 46", 6, true, 28 + 9 + 2, 60},
      {"B-tree v4 level of 42 in an entry of 8", 4, false, 30 + 9 + 2, 42},
      {"B-tree v4 level of -4", 4, false, 30 + 9 + 2, -4},
      {"B-tree v2 level of 42 in an entry of 8", 2, false, 14 + 2, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      auto index = NewIndex(u"keys.zeli", c.Version, c.Var);
      ASSERT_EQ(index->Close(true), 0);
    }
    std::vector<uint8_t> bytes = ReadHost("keys.zeli");
    TKxMemory::WriteInt16(bytes.data(), size_t(c.At), c.Value);
    WriteHost("keys.zeli", bytes);
    auto index = Index(u"keys.zeli", c.Version, c.Var);
    EXPECT_EQ(index->Open(), -err::kInconsistentIndexDefinition);
    EXPECT_TRUE(index->IsLost);
  }
}

TEST_F(IndexFileTest, NamesMatchWithoutTheirIndexExtension) {
  auto index = Index(u"x.ind", 3);
  index->SetName(u"Customer");
  EXPECT_TRUE(index->IsSameName(u"customer.ind"));
  EXPECT_TRUE(index->IsSameName(u"CUSTOMER.ZELI"));
  EXPECT_TRUE(index->IsSameName(u"Customer"));
  EXPECT_FALSE(index->IsSameName(u"Customer.idx"));
  index->SetName(u"Customer.idx");
  EXPECT_TRUE(index->IsSameName(u"customer.IDX"));
}

TEST_F(IndexFileTest, FlagsAndBuffers) {
  auto index = NewIndex(u"flags.zeli", 6);
  EXPECT_FALSE(index->Unique());
  index->SetPrimary(true);
  EXPECT_TRUE(index->Unique());
  EXPECT_TRUE(index->MustBeUnique());
  index->SetKind(tikConstraint);
  EXPECT_TRUE(index->IsAutomatic());
  EXPECT_FALSE(index->Calculated());
  uint8_t* work = index->GetWorkInfo(2);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(index->GetWorkInfo(2), work);
  EXPECT_EQ(index->GetWorkInfo(5), nullptr);
  EXPECT_EQ(index->CreateLongIndexInfo().size(), 8u);
  EXPECT_GE(index->CalcPageSizeForCapacity(1000000), 256);
}

}  // namespace
