// Referential integrity through the catalog: a parent, child and grandchild
// made with CreateTable; NoAction refusals, cascades on into the
// grandchildren, the parent check, a change and its cascades undone whole
// when a cascade fails (inside and outside a transaction, also against a
// lock another process holds), the cascade depth cap, and a parent check
// that sees another process's delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace catalogtest;
using forktest::Channel;
using forktest::Child;

using Row = std::vector<std::optional<int32_t>>;
using Rows = std::multimap<int32_t, Row>;  // by the first column
constexpr std::nullopt_t kNull = std::nullopt;

class IntegrityTest : public CatalogFixture {
 protected:
  void SetUp() override { CatalogFixture::SetUp(); }
  void TearDown() override {
    SetZelLockWaitSettings(saved_);
    CatalogFixture::TearDown();
  }

  std::unique_ptr<TZelNamedDefs> Defs() { return std::make_unique<TZelNamedDefs>(); }
  int16_t Make(const String& Name, const std::vector<ColumnSpec>& Columns, TZelNamedDefs* Keys,
               TZelNamedDefs* ForeignKeys, TZelNamedDefs* Checks = nullptr) {
    return catalog_->CreateTable(Path(os::StringToUtf8(Name)), String(), nullptr, rfmNone, nullptr, ForeignKeys,
                                 Checks, Keys, *MakeColumns(session_->services, Columns), 1000, 6, String(),
                                 temNone);
  }
  TZelRltnIdx OpenT(const std::string& Name) {
    const TZelRltnIdx r = Open(Name);
    EXPECT_GT(r, 0) << session_->Error();
    return r;
  }

  // parent(K key, N); child(C key, P -> parent.K); grand(G key, C ->
  // child.C), with the rules' delete and update actions.
  void Build(TZelReferentialAction ChildRule, TZelReferentialAction GrandRule) {
    auto pk = Defs(), ck = Defs(), gk = Defs(), cf = Defs(), gf = Defs();
    pk->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"K"));
    ck->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"C"));
    gk->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"G"));
    cf->Add(std::make_unique<TZelForeignKeyDef>(u"ChildRule", ChildRule, ChildRule, u"K", u"parent", u"P"));
    gf->Add(std::make_unique<TZelForeignKeyDef>(u"GrandRule", GrandRule, GrandRule, u"C", u"child", u"C"));
    ASSERT_EQ(Make(u"parent", {{u"K", ctInteger}, {u"N", ctInteger, 0, kColNullable}}, pk.get(), nullptr), 0)
        << session_->Error();
    p_ = OpenT("parent");
    ASSERT_EQ(Make(u"child", {{u"C", ctInteger}, {u"P", ctInteger, 0, kColNullable}}, ck.get(), cf.get()), 0)
        << session_->Error();
    c_ = OpenT("child");
    ASSERT_EQ(Make(u"grand", {{u"G", ctInteger}, {u"C", ctInteger, 0, kColNullable}}, gk.get(), gf.get()), 0)
        << session_->Error();
    g_ = OpenT("grand");
    for (int k : {1, 2}) ASSERT_EQ(Add(p_, {k, 0}), 0) << session_->Error();
    // Child 10 has no grandchildren, 11 has two: a cascade over parent 1
    // deletes 10 before it meets 11's.
    for (const Row& r : {Row{10, 1}, Row{11, 1}, Row{12, 2}, Row{13, kNull}}) ASSERT_EQ(Add(c_, r), 0) << session_->Error();
    for (const Row& r : {Row{100, 11}, Row{101, 11}, Row{102, 12}}) ASSERT_EQ(Add(g_, r), 0) << session_->Error();
  }

  int16_t Add(TZelRltnIdx T, const Row& Values) {
    TZelAccessor& a = *catalog_->GetAccessor(T);
    if (const int16_t r = a.Append(); r < 0) return r;
    for (size_t i = 0; i < Values.size(); ++i) a.WriteInt32(int16_t(i + 1), Values[i].value_or(0), !Values[i]);
    const int16_t r = a.Post();
    if (r < 0) a.Cancel();
    return r;
  }
  // Positions the default accessor on the row whose first column is Key.
  TZelAccessor& At(TZelRltnIdx T, int32_t Key) {
    TZelAccessor& a = *catalog_->GetAccessor(T);
    a.SetAccess(tatRecordNo, TZelAccessor::kNoIndex, false);
    int32_t v = 0;
    for (int16_t r = a.First(); r == 0; r = a.Next())
      if (a.ReadInt32(1, v) && v == Key) return a;
    ADD_FAILURE() << "no row " << Key;
    return a;
  }
  int16_t Delete(TZelRltnIdx T, int32_t Key) { return At(T, Key).DeleteRecord(); }
  int16_t Set(TZelRltnIdx T, int32_t Key, int16_t Column, int32_t Value) {
    TZelAccessor& a = At(T, Key);
    if (const int16_t r = a.Edit(); r < 0) return r;
    a.WriteInt32(Column, Value, false);
    const int16_t r = a.Post();
    if (r < 0) a.Cancel();
    return r;
  }
  Rows All(TZelRltnIdx T) {
    Rows rows;
    TZelAccessor& a = *catalog_->GetAccessor(T);
    a.SetAccess(tatRecordNo, TZelAccessor::kNoIndex, false);
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      Row row;
      for (int16_t c = 1; c <= Rel(T).GetColumnCount(); ++c) {
        int32_t v = 0;
        row.push_back(a.ReadInt32(c, v) ? std::optional<int32_t>(v) : kNull);
      }
      rows.emplace(row[0].value_or(-1), row);
    }
    return rows;
  }
  std::vector<Rows> Snapshot() { return {All(p_), All(c_), All(g_)}; }
  // t0 .. t<Levels>, each of rows 1 and 2 (Id, Up), every table's Up
  // cascading from the one before's Id: a delete or key change of t0
  // cascades Levels deep. The checks (if any) go to t1.
  std::vector<TZelRltnIdx> Chain(int Levels, TZelNamedDefs* ChecksOfFirstChild = nullptr) {
    std::vector<TZelRltnIdx> chain;
    for (int i = 0; i <= Levels; ++i) chain.push_back(ChainLink(i, i == 1 ? ChecksOfFirstChild : nullptr));
    return chain;
  }
  // Table t<I> of such a chain, opened and filled.
  TZelRltnIdx ChainLink(int I, TZelNamedDefs* Checks = nullptr) {
    auto keys = Defs(), rules = Defs();
    keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"Id"));
    if (I > 0)
      rules->Add(std::make_unique<TZelForeignKeyDef>(u"Up", traCascade, traCascade, u"Id",
                                                     u"t" + os::IntToStr(I - 1), u"Up"));
    const String name = u"t" + os::IntToStr(I);
    EXPECT_EQ(Make(name, {{u"Id", ctInteger}, {u"Up", ctInteger, 0, kColNullable}}, keys.get(), rules.get(), Checks),
              0)
        << session_->Error();
    const TZelRltnIdx t = OpenT(os::StringToUtf8(name));
    for (int32_t id : {1, 2})
      EXPECT_EQ(Add(t, {id, I > 0 ? std::optional<int32_t>(id) : kNull}), 0) << session_->Error();
    return t;
  }
  static std::vector<int32_t> Keys(const Rows& R) {
    std::vector<int32_t> keys;
    for (const auto& [k, row] : R) keys.push_back(k);
    return keys;
  }

  TZelRltnIdx p_ = 0, c_ = 0, g_ = 0;
  TZelLockWaitSettings saved_ = ZelLockWaitSettings();
};

TEST_F(IntegrityTest, NoActionRefusesBeforeAnythingChanges) {
  catalog_->Open();
  Build(traNone, traNone);
  const auto before = Snapshot();
  EXPECT_EQ(Delete(p_, 1), -180);
  EXPECT_EQ(session_->Error(), "The operation violates integrity rule \"ChildRule\"");
  EXPECT_EQ(Set(p_, 1, 1, 5), -180);
  EXPECT_EQ(Delete(c_, 11), -180);
  EXPECT_EQ(session_->Error(), "The operation violates integrity rule \"GrandRule\"");
  EXPECT_EQ(Snapshot(), before);
  // A change to a column no rule refers to runs no rule; a row nobody
  // refers to goes.
  EXPECT_EQ(Set(p_, 1, 2, 7), 0) << session_->Error();
  EXPECT_EQ(Delete(c_, 10), 0) << session_->Error();
}

TEST_F(IntegrityTest, ParentCheck) {
  catalog_->Open();
  Build(traNone, traNone);
  EXPECT_EQ(Add(c_, {20, kNull}), 0) << session_->Error();  // all-null key: no parent needed
  EXPECT_EQ(Add(c_, {21, 2}), 0) << session_->Error();
  EXPECT_EQ(Add(c_, {22, 9}), -179);
  EXPECT_EQ(session_->Error(), "No row could be found in the parent table for integrity rule \"ChildRule\"");
  EXPECT_EQ(Set(c_, 21, 2, 9), -179);
  EXPECT_EQ(Add(g_, {110, 99}), -179);
  EXPECT_EQ(Keys(All(c_)), (std::vector<int32_t>{10, 11, 12, 13, 20, 21}));
}

TEST_F(IntegrityTest, CascadesReachTheGrandchildren) {
  catalog_->Open();
  Build(traCascade, traCascade);
  ASSERT_EQ(Delete(p_, 1), 0) << session_->Error();
  EXPECT_EQ(Keys(All(p_)), (std::vector<int32_t>{2}));
  EXPECT_EQ(Keys(All(c_)), (std::vector<int32_t>{12, 13}));
  EXPECT_EQ(Keys(All(g_)), (std::vector<int32_t>{102}));

  ASSERT_EQ(Set(p_, 2, 1, 5), 0) << session_->Error();
  EXPECT_EQ(All(c_).find(12)->second, (Row{12, 5}));
  ASSERT_EQ(Set(c_, 12, 1, 30), 0) << session_->Error();
  EXPECT_EQ(All(g_).find(102)->second, (Row{102, 30}));
  // A change that keeps the key runs no rule.
  ASSERT_EQ(Set(p_, 5, 2, 8), 0) << session_->Error();
  EXPECT_EQ(All(c_).find(30)->second, (Row{30, 5}));
  // The unit's private transaction has ended: no lock is left behind.
  for (TZelRltnIdx t : {p_, c_, g_}) EXPECT_EQ(Rel(t).CountWriteLocks(), 0);
}

// A table-level replace through an original read before another change of
// the key: the rules start from the stored key, not the stale one. Whether
// the new key is the stale key again (which the stale original would call
// no change at all) or a third one, the children follow the parent.
TEST_F(IntegrityTest, AReplaceThroughAStaleOriginalCascadesFromTheStoredKey) {
  for (const int32_t newKey : {1, 7}) {
    SCOPED_TRACE("new key " + std::to_string(newKey));
    catalog_->Open();
    Build(traCascade, traCascade);
    TZelAccessor& a = At(p_, 1);
    const int32_t recNo = a.RecordNo();
    std::vector<uint8_t> stale(size_t(Rel(p_).GetRecordSize()));
    ASSERT_EQ(Rel(p_).ReadRecord(recNo, stale.data()), 0) << session_->Error();
    ASSERT_EQ(Set(p_, 1, 1, 5), 0) << session_->Error();
    ASSERT_EQ(All(c_).find(10)->second, (Row{10, 5}));
    std::vector<uint8_t> changed = stale;
    ASSERT_TRUE(Rel(p_).SetInt32(changed.data(), 1, newKey, false));
    ASSERT_EQ(Rel(p_).ReplaceRecord(changed.data(), stale.data(), {}, recNo), 0) << session_->Error();
    EXPECT_EQ(Keys(All(p_)), (std::vector<int32_t>{newKey == 1 ? 1 : 2, newKey == 1 ? 2 : 7}));
    const Rows children = All(c_);
    EXPECT_EQ(children.find(10)->second, (Row{10, newKey}));
    EXPECT_EQ(children.find(11)->second, (Row{11, newKey}));
    EXPECT_EQ(children.find(12)->second, (Row{12, 2}));
    catalog_.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove_all(entry.path());
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  }
}

// A table whose rule refers to itself: a delete cascades down the tree of
// rows under the deleted one, the nested deletes moving records of the
// same table under the walk.
TEST_F(IntegrityTest, ADeleteCascadesWithinASelfReferencingTable) {
  catalog_->Open();
  auto keys = Defs(), rules = Defs();
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"Id"));
  rules->Add(std::make_unique<TZelForeignKeyDef>(u"Up", traCascade, traCascade, u"Id", u"tree", u"Up"));
  ASSERT_EQ(Make(u"tree", {{u"Id", ctInteger}, {u"Up", ctInteger, 0, kColNullable}}, keys.get(), rules.get()), 0)
      << session_->Error();
  const TZelRltnIdx t = OpenT("tree");
  for (const Row& r : {Row{1, kNull}, Row{2, 1}, Row{3, 2}, Row{4, 3}, Row{5, 1}, Row{6, kNull}, Row{7, 6}, Row{8, 2},
                       Row{9, kNull}, Row{10, 9}, Row{11, 5}})
    ASSERT_EQ(Add(t, r), 0) << session_->Error();
  // Accessors on rows that stay keep them.
  std::vector<std::unique_ptr<TZelAccessor>> watchers;
  for (int32_t key : {6, 7, 9, 10}) {
    watchers.push_back(std::make_unique<TZelAccessor>(&Rel(t), u"Watcher"));
    ASSERT_EQ(watchers.back()->GotoRecord(At(t, key).RecordNo()), 0);
  }
  ASSERT_EQ(Delete(t, 1), 0) << session_->Error();
  EXPECT_EQ(Keys(All(t)), (std::vector<int32_t>{6, 7, 9, 10}));
  std::vector<int32_t> watched;
  for (auto& w : watchers) {
    int32_t v = 0;
    watched.push_back(w->ReadInt32(1, v) ? v : -1);
  }
  EXPECT_EQ(watched, (std::vector<int32_t>{6, 7, 9, 10}));
  EXPECT_EQ(Rel(t).CountWriteLocks(), 0);
}

// A foreign key holds the numbers of the indexes it walks: one of them
// cannot be deleted (116, in use), and one that moves takes the key along.
TEST_F(IntegrityTest, AnIndexAForeignKeyWalksIsHeld) {
  catalog_->Open();
  auto keys = Defs(), rules = Defs(), indexes = Defs();
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"Id"));
  // The key's parent index is a user index of the table itself.
  rules->Add(std::make_unique<TZelForeignKeyDef>(u"Up", traCascade, traCascade, u"Code", u"tree", u"Up"));
  indexes->Add(std::make_unique<TZelSortDef>(u"ByCode", false, false, u"Code"));
  ASSERT_EQ(catalog_->CreateTable(Path("tree"), String(), nullptr, rfmNone, indexes.get(), rules.get(), nullptr,
                                  keys.get(),
                                  *MakeColumns(session_->services, {{u"Id", ctInteger},
                                                                    {u"Up", ctInteger, 0, kColNullable},
                                                                    {u"Code", ctInteger}}),
                                  1000, 6, String(), temNone),
            0)
      << session_->Error();
  const TZelRltnIdx t = OpenT("tree");
  ASSERT_EQ(Rel(t).GetIntegrityRuleCount(), 1);
  TZelForeignKeyDef* key = Rel(t).GetIntegrityRule(0);
  const TZelIndexNo parentIndex = key->ParentIndexNo();
  const String childName = Rel(t).GetIndexFile(key->ChildIndexNo())->Name();
  ASSERT_EQ(Rel(t).GetIndexFile(parentIndex)->Name(), u"ByCode");
  auto* table = dynamic_cast<TZelBaseTable*>(&Rel(t));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->DeleteIndex(parentIndex), -err::kIndexInUse);
  ASSERT_NE(Rel(t).GetIndexFile(parentIndex), nullptr);
  // Moved to the first slot, the index keeps its key, and so does the
  // child index the move shifted.
  ASSERT_EQ(Rel(t).MoveIndex(parentIndex, 0), 0);
  EXPECT_EQ(key->ParentIndexNo(), 0);
  EXPECT_EQ(Rel(t).GetIndexFile(key->ParentIndexNo())->Name(), u"ByCode");
  EXPECT_EQ(Rel(t).GetIndexFile(key->ChildIndexNo())->Name(), childName);
}

// A grandchild row that refuses its delete stops the cascade after child
// 10 went already: 10 is back, outside a transaction and inside one (which
// goes on and can commit what it did before).
TEST_F(IntegrityTest, AFailingCascadeLeavesEveryRowAsItWas) {
  catalog_->Open();
  Build(traCascade, traNone);
  const auto before = Snapshot();
  // The last parent moves into the hole and back: a reader of it stays on it.
  TZelAccessor watcher(&Rel(p_), u"Watcher");
  ASSERT_EQ(watcher.GotoRecord(At(p_, 2).RecordNo()), 0);
  EXPECT_EQ(Delete(p_, 1), -180);
  EXPECT_EQ(session_->Error(), "The operation violates integrity rule \"GrandRule\"");
  EXPECT_EQ(Snapshot(), before);
  int32_t watched = 0;
  EXPECT_TRUE(watcher.ReadInt32(1, watched));
  EXPECT_EQ(watched, 2);
  for (TZelRltnIdx t : {p_, c_, g_}) EXPECT_EQ(Rel(t).CountWriteLocks(), 0);

  ASSERT_EQ(catalog_->BeginTransaction(), 0);
  ASSERT_EQ(Add(p_, {3, 0}), 0) << session_->Error();
  EXPECT_EQ(Delete(p_, 1), -180);
  EXPECT_EQ(Set(p_, 1, 1, 4), 0) << session_->Error();  // the update cascades to 10 and 11 (no grand rule on P)
  ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
  EXPECT_EQ(Keys(All(p_)), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(All(c_).find(11)->second, (Row{11, 4}));
  EXPECT_EQ(All(g_), before[2]);
}

// The second dependent row's update collides with a unique key of the
// child after the first one was changed: both stay as they were.
TEST_F(IntegrityTest, AUniqueKeyCollisionInAChildUndoesTheUpdate) {
  catalog_->Open();
  auto pk = Defs(), ck = Defs(), cf = Defs();
  pk->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"K,L"));
  ck->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"C"));
  ck->Add(std::make_unique<TZelCandidateKeyDef>(u"", false, u"P,S"));
  cf->Add(std::make_unique<TZelForeignKeyDef>(u"R", traCascade, traCascade, u"K,L", u"parent", u"P,Q"));
  ASSERT_EQ(Make(u"parent", {{u"K", ctInteger}, {u"L", ctInteger}}, pk.get(), nullptr), 0) << session_->Error();
  p_ = OpenT("parent");
  ASSERT_EQ(Make(u"child", {{u"C", ctInteger}, {u"P", ctInteger}, {u"Q", ctInteger}, {u"S", ctInteger}}, ck.get(),
                 cf.get()),
            0)
      << session_->Error();
  c_ = OpenT("child");
  for (const Row& r : {Row{1, 1}, Row{3, 2}}) ASSERT_EQ(Add(p_, r), 0) << session_->Error();
  for (const Row& r : {Row{10, 1, 1, 1}, Row{11, 1, 1, 2}, Row{12, 3, 2, 2}}) ASSERT_EQ(Add(c_, r), 0) << session_->Error();
  const Rows parents = All(p_), children = All(c_);
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "inside a transaction" : "outside a transaction");
    if (transaction) ASSERT_EQ(catalog_->BeginTransaction(), 0);
    EXPECT_EQ(Set(p_, 1, 1, 3), -30);
    EXPECT_EQ(All(p_), parents);
    EXPECT_EQ(All(c_), children);
    if (transaction) ASSERT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
  }
}

// A case-only change of the parent's key, where the parent's index tells
// the cases apart and the child's does not: each dependent row is changed
// once and the update ends.
TEST_F(IntegrityTest, ACaseOnlyKeyChangeUnderACaseBlindChildIndexEnds) {
  catalog_->Open();
  auto pk = Defs(), ck = Defs(), cf = Defs();
  pk->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"S"));
  ck->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"C"));
  cf->Add(std::make_unique<TZelForeignKeyDef>(u"R", traCascade, traCascade, u"S", u"parent", u"P"));
  ASSERT_EQ(Make(u"parent", {{u"S", ctString, 10, 0, u"German_CS"}}, pk.get(), nullptr), 0) << session_->Error();
  p_ = OpenT("parent");
  ASSERT_EQ(Make(u"child", {{u"C", ctInteger}, {u"P", ctString, 10, kColNullable}}, ck.get(), cf.get()), 0)
      << session_->Error();
  c_ = OpenT("child");
  TZelAccessor& parent = *catalog_->GetAccessor(p_);
  ASSERT_EQ(parent.Append(), 0);
  parent.SetAsStringW(1, u"abc", false);
  ASSERT_EQ(parent.Post(), 0) << session_->Error();
  TZelAccessor& child = *catalog_->GetAccessor(c_);
  for (int32_t c : {1, 2}) {
    ASSERT_EQ(child.Append(), 0);
    child.WriteInt32(1, c, false);
    child.SetAsStringW(2, u"abc", false);
    ASSERT_EQ(child.Post(), 0) << session_->Error();
  }
  ASSERT_EQ(parent.First(), 0);
  ASSERT_EQ(parent.Edit(), 0);
  parent.SetAsStringW(1, u"ABC", false);
  ASSERT_EQ(parent.Post(), 0) << session_->Error();
  std::vector<std::string> keys;
  for (int16_t r = child.First(); r == 0; r = child.Next()) {
    String p;
    child.GetAsString(2, p);
    keys.push_back(os::StringToUtf8(p));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ABC", "ABC"}));
}

// Another process holds the child's write lock: the cascade cannot take
// it, and the parent's delete is undone.
TEST_F(IntegrityTest, AChildLockedByAnotherProcessUndoesTheDelete) {
  catalog_->Open();
  Build(traCascade, traCascade);
  catalog_->Close();
  Child holder([&](Channel& channel) {
    Session session((FreePageManager(), 2), 7002);
    TZelCatalog other(&session.services);
    other.SetLocation(os::Utf8ToString(dir_.Path()));
    other.Open();
    const TZelRltnIdx grand = other.OpenTable(Path("grand"), String(), 15, true, false, false);
    if (grand <= 0) return 2;
    channel.Send('o');
    if (channel.Receive() != 'g') return 3;
    if (other.GetRelation(grand)->WaitWrite() != 0) return 4;
    channel.Send('l');
    channel.Receive();
    other.GetRelation(grand)->EndWrite();
    other.Close();
    return 0;
  });
  ASSERT_EQ(holder.Receive(), 'o');
  catalog_->Open();
  p_ = OpenT("parent");
  c_ = OpenT("child");
  g_ = OpenT("grand");
  const auto before = Snapshot();
  ASSERT_TRUE(holder.Send('g'));
  ASSERT_EQ(holder.Receive(), 'l');
  SetZelLockWaitSettings({1, 20});
  EXPECT_EQ(Delete(p_, 1), -104);
  holder.Send('q');
  EXPECT_EQ(holder.Wait(), 0);
  SetZelLockWaitSettings(saved_);
  EXPECT_EQ(Snapshot(), before);
}

// A parent deleted by another process is missing for this process's check
// right afterwards, although this process had read it before.
TEST_F(IntegrityTest, TheParentCheckSeesAnotherProcessesDelete) {
  catalog_->Open();
  Build(traNone, traNone);
  ASSERT_EQ(Add(p_, {7, 0}), 0);
  ASSERT_EQ(Add(c_, {70, 7}), 0) << session_->Error();
  ASSERT_EQ(Delete(c_, 70), 0) << session_->Error();
  catalog_->Close();
  Child other([&](Channel& channel) {
    Session session((FreePageManager(), 2), 7002);
    TZelCatalog c(&session.services);
    c.SetLocation(os::Utf8ToString(dir_.Path()));
    c.Open();
    const TZelRltnIdx parent = c.OpenTable(Path("parent"), String(), 15, true, false, false);
    if (parent <= 0) return 2;
    channel.Send('o');
    if (channel.Receive() != 'd') return 3;
    TZelAccessor& a = *c.GetAccessor(parent);
    int32_t v = 0;
    for (int16_t r = a.First(); r == 0; r = a.Next())
      if (a.ReadInt32(1, v) && v == 7) break;
    if (v != 7 || a.DeleteRecord() != 0) return 4;
    channel.Send('x');
    channel.Receive();
    c.Close();
    return 0;
  });
  ASSERT_EQ(other.Receive(), 'o');
  catalog_->Open();
  p_ = OpenT("parent");
  c_ = OpenT("child");
  ASSERT_EQ(Add(c_, {71, 7}), 0) << session_->Error();
  ASSERT_EQ(Delete(c_, 71), 0) << session_->Error();
  other.Send('d');
  ASSERT_EQ(other.Receive(), 'x');
  EXPECT_EQ(Add(c_, {72, 7}), -179);
  other.Send('q');
  EXPECT_EQ(other.Wait(), 0);
}

// A chain of tables each cascading from the one before, longer than the
// cascade cap: a clear error and every row still there; a chain within the
// cap cascades to its end.
TEST_F(IntegrityTest, ACascadeDeeperThanTheCapIsRefusedWhole) {
  catalog_->Open();
  const std::vector<TZelRltnIdx> chain = Chain(TZelCatalog::kMaxCascadeDepth + 1);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(Delete(chain[0], 1), -187);
  EXPECT_NE(session_->Error().find("cascades deeper than 32 levels"), std::string::npos) << session_->Error();
  for (TZelRltnIdx t : chain) EXPECT_EQ(Keys(All(t)), (std::vector<int32_t>{1, 2}));
  // Cut below the cap, the chain cascades to its end.
  ASSERT_EQ(Set(chain[3], 2, 2, 1), 0) << session_->Error();
  ASSERT_EQ(Delete(chain[3], 2), 0) << session_->Error();
  EXPECT_EQ(Keys(All(chain.back())), (std::vector<int32_t>{1}));
}

// The rule holders are found among the open relations by their slots: a
// chain of rules whose tables sit on both sides of every 64-slot boundary,
// the last in the catalog's last slot, still cascades from end to end.
TEST_F(IntegrityTest, RulesAreFoundInEverySlotOfTheCatalog) {
  catalog_->Open();
  const std::vector<TZelRltnIdx> slots{63, 64, 127, 128, 191, 192, 253, TZelCatalog::kMaxRltnIdx};
  std::vector<TZelRltnIdx> chain;
  for (int filler = 0; chain.size() < slots.size(); ++filler) {
    if (catalog_->GetRelation(TZelRltnIdx(slots[chain.size()] - 1)) != nullptr) {
      chain.push_back(ChainLink(int(chain.size())));
      ASSERT_EQ(chain.back(), slots[chain.size() - 1]);
      continue;
    }
    const String name = u"filler" + os::IntToStr(filler);
    ASSERT_EQ(Make(name, {{u"A", ctInteger}}, nullptr, nullptr), 0) << session_->Error();
    ASSERT_GT(Open(os::StringToUtf8(name)), 0) << session_->Error();
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(Delete(chain[0], 1), 0) << session_->Error();
  for (TZelRltnIdx t : chain) EXPECT_EQ(Keys(All(t)), (std::vector<int32_t>{2})) << "slot " << t;
  // A key change reaches the table that refers to it, across each boundary.
  for (size_t i = 0; i + 1 < chain.size(); i += 2) {
    ASSERT_EQ(Set(chain[i], 2, 1, 7), 0) << session_->Error();
    EXPECT_EQ(All(chain[i + 1]).find(2)->second, (Row{2, 7})) << "slot " << chain[i + 1];
  }
}

// A statement's unit looks up once which tables the open tables' rules
// name as parents. A rule that comes into being while the unit is open
// (its table made, or opened again, in the middle) must still be kept by
// the writes that follow in the same unit: a refusing rule refuses, a
// cascading one cascades.
TEST_F(IntegrityTest, ARuleThatComesIntoBeingInsideAStatementUnitIsKept) {
  enum class Way { Made, OpenedAgain };
  struct Case {
    const char* Name;
    Way How;
    TZelReferentialAction Action;
  };
  const Case cases[] = {{"made, refusing", Way::Made, traNone},
                        {"made, cascading", Way::Made, traCascade},
                        {"opened again, refusing", Way::OpenedAgain, traNone},
                        {"opened again, cascading", Way::OpenedAgain, traCascade}};
  catalog_->Open();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const String parent = u"par" + os::IntToStr(n), child = u"kid" + os::IntToStr(n);
    ++n;
    auto pk = Defs(), ck = Defs(), cf = Defs();
    pk->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"K"));
    ck->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"C"));
    cf->Add(std::make_unique<TZelForeignKeyDef>(u"KidRule", c.Action, c.Action, u"K", parent, u"P"));
    ASSERT_EQ(Make(parent, {{u"K", ctInteger}, {u"N", ctInteger, 0, kColNullable}}, pk.get(), nullptr), 0)
        << session_->Error();
    const TZelRltnIdx p = OpenT(os::StringToUtf8(parent));
    for (int k : {1, 2}) ASSERT_EQ(Add(p, {k, 0}), 0) << session_->Error();
    auto makeChild = [&] {
      ASSERT_EQ(Make(child, {{u"C", ctInteger}, {u"P", ctInteger, 0, kColNullable}}, ck.get(), cf.get()), 0)
          << session_->Error();
    };
    if (c.How == Way::OpenedAgain) {
      makeChild();
      const TZelRltnIdx k = OpenT(os::StringToUtf8(child));
      ASSERT_EQ(catalog_->CloseRelation(k, false, true), 0) << session_->Error();
    }
    TZelRltnIdxVector written;
    written.fill(-1);
    written[0] = p;
    ASSERT_EQ(catalog_->BeginStatementUnit(written), 0) << session_->Error();
    if (c.How == Way::Made) makeChild();
    const TZelRltnIdx k = OpenT(os::StringToUtf8(child));
    ASSERT_EQ(Add(k, {10, 1}), 0) << session_->Error();
    ASSERT_EQ(Add(k, {11, 2}), 0) << session_->Error();
    if (c.Action == traNone) {
      EXPECT_EQ(Delete(p, 1), -180);
      EXPECT_EQ(Set(p, 2, 1, 5), -180);
      EXPECT_EQ(Keys(All(p)), (std::vector<int32_t>{1, 2}));
    } else {
      EXPECT_EQ(Delete(p, 1), 0) << session_->Error();
      EXPECT_EQ(Set(p, 2, 1, 5), 0) << session_->Error();
      EXPECT_EQ(Keys(All(k)), (std::vector<int32_t>{11}));
      EXPECT_EQ(All(k).find(11)->second, (Row{11, 5}));
    }
    EXPECT_EQ(catalog_->EndStatementUnit(0), 0) << session_->Error();
  }
}

// A condition that throws what no engine layer turns into a code, while
// Throwing is set: a hook that fails in its own way.
class ThrowingCondition : public TZelCondition {
 public:
  static inline bool Throwing = false;
  using TZelCondition::TZelCondition;
  TZelExpressionSyntax GetSyntax() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCondition> Clone() const override { return std::make_unique<ThrowingCondition>(Source()); }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  using TZelCondition::Evaluate;
  bool Evaluate(TZelRltnIdxSet&) override { return Holds(); }
  bool Evaluate(TZelRltnIdx, const void*) override { return Holds(); }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  static bool Holds() {
    if (Throwing) throw std::runtime_error("the hook failed");
    return true;
  }
};

// A cascade step that throws leaves the change undone and the depth count
// where it was: a chain exactly as deep as the cap cascades afterwards.
TEST_F(IntegrityTest, ACascadeStepThatThrowsLeavesTheDepthAsItWas) {
  session_->services.SetOnCreateCondition([](TZelExpressionSyntax, const String& Source) {
    return std::unique_ptr<TZelCondition>(new ThrowingCondition(Source));
  });
  catalog_->Open();
  auto checks = Defs();
  checks->Add(std::make_unique<TZelCheckDef>(u"Hook", std::make_unique<ThrowingCondition>(u"hook")));
  const std::vector<TZelRltnIdx> chain = Chain(TZelCatalog::kMaxCascadeDepth, checks.get());
  ASSERT_FALSE(HasFailure());
  ThrowingCondition::Throwing = true;
  TZelAccessor& top = At(chain[0], 1);
  ASSERT_EQ(top.Edit(), 0) << session_->Error();
  top.WriteInt32(1, 5, false);
  EXPECT_THROW(top.Post(), std::runtime_error);  // the key change cascades into t1, whose check throws
  ThrowingCondition::Throwing = false;
  top.Cancel();
  EXPECT_EQ(Keys(All(chain[0])), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(All(chain[1]).find(1)->second, (Row{1, 1}));
  ASSERT_EQ(Delete(chain[0], 1), 0) << session_->Error();
  for (TZelRltnIdx t : chain) EXPECT_EQ(Keys(All(t)), (std::vector<int32_t>{2}));
}

}  // namespace
