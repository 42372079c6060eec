// The accessor over a small stored heap table: walks in each order,
// forwards, backwards and reversed, under ranges and filters, with record
// and sequence number checked after every step; revalidation; GotoSequenceNo
// against plain walks; staying on records through deletes and moves (also
// another process's); saving and taking over state.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelIndexEntryBuffer.h"
#include "engine/storage/tables/ZelVirtualRelation.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

// Accepts the records whose Id (column 1) is listed; an Id of Failing makes
// the evaluation raise engine error 81. Names an index through BestIndex.
class IdFilter : public TZelCondition {
 public:
  IdFilter(TZelRelation& Relation, std::set<int32_t> Ids, int32_t Failing = 0)
      : TZelCondition(u"Id filter"), FRelation(Relation), FIds(std::move(Ids)), FFailing(Failing) {}
  TZelExpressionSyntax GetSyntax() const override { return TZelExpressionSyntax{}; }
  std::unique_ptr<TZelCondition> Clone() const override { return std::make_unique<IdFilter>(FRelation, FIds, FFailing); }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TZelRltnIdxSet&) override { return false; }
  bool Evaluate(TZelRltnIdx, const void* RecBuffer) override {
    int32_t id = 0;
    FRelation.GetInt32(RecBuffer, 1, id);
    if (FFailing != 0 && id == FFailing) throw EZelEngine(81, {u"x", u"y"});
    return FIds.count(id) > 0;
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) override {
    if (BestIndex >= 0) {
      FRelation.StringToIndex(TZelIndexNo(BestIndex), BestLower, 1, u',', Lower);
      FRelation.StringToIndex(TZelIndexNo(BestIndex), BestUpper, 0x7FFFFFFF, u',', Upper);
    }
    return BestIndex;
  }

  int BestIndex = -1;
  String BestLower, BestUpper;

 private:
  TZelRelation& FRelation;
  std::set<int32_t> FIds;
  int32_t FFailing;
};

// Id and Name; record n has Id n. By name the order is 4 2 6 1 5 3.
constexpr const char16_t* kNames[] = {u"d", u"b", u"f", u"a", u"e", u"c"};
const std::vector<int32_t> kByName = {4, 2, 6, 1, 5, 3};

class AccessorTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    int16_t result = 0;
    table_ = session_->Open(Path("t.zelt"), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    byName_ = table_->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
    ASSERT_GE(byName_, 0) << session_->Error();
    for (int32_t i = 1; i <= 6; ++i) ASSERT_EQ(Append(*table_, i, kNames[i - 1]), i) << session_->Error();
  }
  void TearDown() override {
    table_.reset();
    BaseTableTest::TearDown();
  }

  static int32_t Append(TZelBaseTable& Table, int32_t Id, const String& Name) {
    std::vector<uint8_t> record = Record(Table);
    Table.SetInt32(record.data(), 1, Id, false);
    Table.SetAsStringW(record.data(), 2, Name, false);
    return Table.AppendRecord(record.data(), {});
  }
  static int16_t Delete(TZelBaseTable& Table, int32_t RecNo) {
    std::vector<uint8_t> record = Record(Table);
    if (const int16_t r = Table.ReadRecord(RecNo, record.data()); r < 0) return r;
    return Table.DeleteRecord(record.data(), RecNo);
  }
  static std::string NameOf(TZelAccessor& A) {
    String s;
    A.GetAsString(2, s);
    return os::StringToUtf8(s);
  }
  std::unique_ptr<TZelAccessor> NewAccessor() { return std::make_unique<TZelAccessor>(table_.get(), u"test"); }
  // Record RecNo's Id (column 1) becomes Id, posted through an accessor of
  // its own.
  void SetId(int32_t RecNo, int32_t Id) {
    auto editor = NewAccessor();
    ASSERT_EQ(editor->GotoRecord(RecNo), 0);
    ASSERT_EQ(editor->Edit(), 0) << session_->Error();
    editor->WriteInt32(1, Id, false);
    ASSERT_EQ(editor->Post(), 0) << session_->Error();
  }
  // Record 4's id becomes 40 while an accessor on an alias of the table
  // stands elsewhere, once for each way the locks can stand around the
  // change: a read lock given back and taken again, a write lock held, no
  // lock. Stand places the accessor (told whether a read lock is held),
  // Walk reads on after the change and answers the ids it read, which must
  // be Expected. Record 4 gets its id back after each case.
  void ExpectIdsAfterRecord4Changes(const std::function<void(TZelAccessor&, bool ReadLockHeld)>& Stand,
                                    const std::function<std::vector<int32_t>(TZelAccessor&)>& Walk,
                                    const std::vector<int32_t>& Expected) {
    enum Held { kRead, kWrite, kNone };
    struct Case {
      const char* Name;
      Held Lock;
    };
    const Case cases[] = {
        {"read lock given back and taken again", kRead}, {"write lock held", kWrite}, {"no lock held", kNone}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
      ASSERT_EQ(alias.Open(false), 0) << session_->Error();
      if (c.Lock != kNone)
        ASSERT_EQ(c.Lock == kWrite ? table_->BeginWrite(true) : table_->BeginRead(true), 0) << session_->Error();
      TZelAccessor reader(&alias, u"reader");
      Stand(reader, c.Lock == kRead);
      if (HasFatalFailure()) {
        if (c.Lock == kWrite) table_->EndWrite();
        if (c.Lock == kRead) table_->EndRead();
        return;
      }
      if (c.Lock == kRead) table_->EndRead();
      SetId(4, 40);
      if (c.Lock == kRead) ASSERT_EQ(table_->BeginRead(true), 0);
      EXPECT_EQ(Walk(reader), Expected);
      if (c.Lock == kWrite) table_->EndWrite();
      if (c.Lock == kRead) table_->EndRead();
      SetId(4, 4);
    }
  }

  std::unique_ptr<TZelBaseTable> table_;
  TZelIndexNo byName_ = -1;
};

// ---- walks ---------------------------------------------------------------------------------------

enum class Order { RecordNo, Bookmarks, ByName };

struct WalkCase {
  const char* Name;
  Order Kind;
  bool Reverse;
  const char16_t* Lower;  // range texts; empty: none
  const char16_t* Upper;
  std::set<int32_t> Accepted;  // empty: no filter
  std::vector<int32_t> Entries;  // the order within the range, filter ignored, unreversed
};

const std::vector<int32_t> kBookmarks = {5, 2, 6, 3};

const WalkCase kWalks[] = {
    {"records", Order::RecordNo, false, u"", u"", {}, {1, 2, 3, 4, 5, 6}},
    {"records reversed", Order::RecordNo, true, u"", u"", {}, {1, 2, 3, 4, 5, 6}},
    {"records 2..5", Order::RecordNo, false, u"2", u"5", {}, {2, 3, 4, 5}},
    {"records 2..5 reversed", Order::RecordNo, true, u"2", u"5", {}, {2, 3, 4, 5}},
    {"records filtered", Order::RecordNo, false, u"", u"", {2, 3, 6}, {1, 2, 3, 4, 5, 6}},
    {"records filtered reversed", Order::RecordNo, true, u"", u"", {1, 4}, {1, 2, 3, 4, 5, 6}},
    {"bookmarks", Order::Bookmarks, false, u"", u"", {}, kBookmarks},
    {"bookmarks reversed", Order::Bookmarks, true, u"", u"", {}, kBookmarks},
    {"bookmarks filtered", Order::Bookmarks, false, u"", u"", {2, 3}, kBookmarks},
    {"by name", Order::ByName, false, u"", u"", {}, kByName},
    {"by name reversed", Order::ByName, true, u"", u"", {}, kByName},
    {"by name b..e", Order::ByName, false, u"b", u"e", {}, {2, 6, 1, 5}},
    {"by name b..e reversed", Order::ByName, true, u"b", u"e", {}, {2, 6, 1, 5}},
    {"by name from c", Order::ByName, false, u"c", u"", {}, {6, 1, 5, 3}},
    {"by name up to bb", Order::ByName, true, u"", u"bb", {}, {4, 2}},
    {"by name filtered", Order::ByName, false, u"", u"", {4, 1, 3}, kByName},
    {"by name b..e filtered reversed", Order::ByName, true, u"b", u"e", {6, 5}, {2, 6, 1, 5}},
    {"by name filter rejects all", Order::ByName, false, u"", u"", {99}, kByName},
};

class AccessorWalks : public AccessorTest {
 protected:
  void Configure(TZelAccessor& A, const WalkCase& C) {
    switch (C.Kind) {
      case Order::RecordNo:
        A.SetAccess(TZelAccessor::kRecordNoAccess, C.Reverse);
        break;
      case Order::Bookmarks: {
        auto list = std::make_unique<TZelBookmarkList>();
        for (int32_t r : kBookmarks) list->Append(r);
        A.SetBookmarks(std::move(list));
        A.SetAccess(TZelAccessor::kBookmarkAccess, C.Reverse);
        break;
      }
      case Order::ByName:
        A.SetAccess(byName_, C.Reverse);
        break;
    }
    if (*C.Lower || *C.Upper) ASSERT_EQ(A.SetRange(0, C.Lower, u',', C.Upper), 0) << session_->Error();
    if (!C.Accepted.empty()) A.SetFilter(std::make_unique<IdFilter>(*table_, C.Accepted));
  }
  // A's current key is the one Probe (of the same order) gets by going to
  // A's record.
  static void ExpectKeyOfItsRecord(TZelAccessor& A, TZelAccessor& Probe) {
    ASSERT_EQ(Probe.GotoRecord(A.RecordNo()), 0);
    const int32_t bytes = std::max(A.IndexInfoSize(), 4);
    const auto* key = reinterpret_cast<const uint8_t*>(A.CurrentIndexInfoPtr());
    const auto* probe = reinterpret_cast<const uint8_t*>(Probe.CurrentIndexInfoPtr());
    EXPECT_EQ(std::vector<uint8_t>(key, key + bytes), std::vector<uint8_t>(probe, probe + bytes))
        << "record " << A.RecordNo();
  }
  // (record, sequence number) of the accepted records in walking order.
  static std::vector<std::pair<int32_t, int32_t>> Expected(const WalkCase& C) {
    std::vector<int32_t> entries = C.Entries;
    if (C.Reverse) std::reverse(entries.begin(), entries.end());
    std::vector<std::pair<int32_t, int32_t>> result;
    for (size_t i = 0; i < entries.size(); ++i)
      if (C.Accepted.empty() || C.Accepted.count(entries[i])) result.push_back({entries[i], int32_t(i + 1)});
    return result;
  }
};

TEST_F(AccessorWalks, EachOrderForwardsAndBackwardsUnderRangesAndFilters) {
  for (const WalkCase& c : kWalks) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    auto probe = NewAccessor();
    Configure(*a, c);
    Configure(*probe, c);
    const auto expected = Expected(c);
    const int16_t lastResult = expected.empty() ? -19 : 0;
    table_->Services()->ClearLastError();

    // Forwards from before the first record, then beyond the end.
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      seen.push_back({a->RecordNo(), a->SequenceNo()});
      // The sequence number computed on demand agrees with the walk's.
      ASSERT_EQ(probe->GotoRecord(a->RecordNo()), 0);
      EXPECT_EQ(probe->SequenceNo(), a->SequenceNo()) << "record " << a->RecordNo();
      EXPECT_EQ(os::StringToUtf8(kNames[a->RecordNo() - 1]), NameOf(*a));
    }
    EXPECT_EQ(seen, expected);
    if (!expected.empty()) {
      // A failed Next stays on the last record, also after stepping over
      // rejected records.
      EXPECT_EQ(a->Next(), -19);
      EXPECT_EQ(a->RecordNo(), expected.back().first);
      EXPECT_EQ(a->SequenceNo(), expected.back().second);
      ExpectKeyOfItsRecord(*a, *probe);
    } else {
      EXPECT_EQ(a->RecordNo(), -1);
    }

    // Backwards from Last.
    seen.clear();
    for (int16_t r = a->Last(); r == 0; r = a->Prior()) seen.push_back({a->RecordNo(), a->SequenceNo()});
    auto backwards = expected;
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(seen, backwards);
    EXPECT_EQ(a->Last(), lastResult);
    if (!expected.empty()) {
      EXPECT_EQ(a->Prior(), 0 - (expected.size() == 1 ? 19 : 0));
      EXPECT_EQ(a->First(), 0);
      EXPECT_EQ(a->Prior(), -19);
      EXPECT_EQ(a->RecordNo(), expected.front().first);
      EXPECT_EQ(a->SequenceNo(), expected.front().second);
      ExpectKeyOfItsRecord(*a, *probe);
    }
    // Counting walks only for filters and bounded index orders.
    EXPECT_EQ(a->RecordCount(), c.Accepted.empty() ? int32_t(c.Entries.size()) : int32_t(expected.size()));
    if (!expected.empty()) {
      // A walk from the start that fails (nothing accepted) or a step
      // past the end from a record within: each leaves the record, its
      // sequence number and its key.
      a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{99}));
      for (auto step : {&TZelAccessor::First, &TZelAccessor::Last, &TZelAccessor::Next, &TZelAccessor::Prior}) {
        EXPECT_EQ(((*a).*step)(), -19);
        EXPECT_EQ(a->RecordNo(), expected.front().first);
        EXPECT_EQ(a->SequenceNo(), expected.front().second);
        ExpectKeyOfItsRecord(*a, *probe);
      }
    }
    EXPECT_EQ(table_->Services()->LastErrorCode(), 0) << os::StringToUtf8(table_->Services()->LastErrorMsg());
  }
}

// Steps go from the slot they stand on: a list with an emptied slot and a
// record listed twice is walked slot by slot both ways (and a long list
// without searching it at every step).
TEST_F(AccessorWalks, BookmarkStepsGoFromTheSlotTheyStandOn) {
  auto a = NewAccessor();
  auto list = std::make_unique<TZelBookmarkList>();
  for (int32_t r : {3, 1, 5, 3}) list->Append(r);
  list->DeleteAt(1);
  a->SetBookmarks(std::move(list));
  for (bool reverse : {false, true}) {
    a->SetAccess(TZelAccessor::kBookmarkAccess, reverse);
    std::vector<int32_t> walk;
    for (int16_t r = a->First(); r == 0 && walk.size() < 10; r = a->Next()) walk.push_back(a->RecordNo());
    EXPECT_EQ(walk, (std::vector<int32_t>{3, 5, 3})) << reverse;
  }
}

TEST_F(AccessorWalks, FirstUnderAFilterSkipsToTheAcceptedRecord) {
  auto a = NewAccessor();
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{3}));
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(a->RecordNo(), 3);
  EXPECT_EQ(a->SequenceNo(), 3);
  // A filter that raises: First and Last skip the record, Next stops with
  // the code and stays.
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{1, 3, 5}, 2));
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(a->RecordNo(), 1);
  EXPECT_EQ(a->Next(), -81);
  EXPECT_EQ(a->RecordNo(), 1);
  EXPECT_EQ(a->SequenceNo(), 1);
}

TEST_F(AccessorWalks, GotoRecordAndThePendingAppend) {
  auto a = NewAccessor();
  table_->Services()->ClearLastError();
  ASSERT_EQ(a->GotoRecord(4), 0);
  EXPECT_EQ(a->GotoRecord(7), -19);
  EXPECT_EQ(a->RecordNo(), 4);
  EXPECT_EQ(a->GotoRecord(-2), -19);
  EXPECT_EQ(a->GotoRecord(0), -19);
  EXPECT_EQ(a->RecordNo(), 4);
  EXPECT_EQ(table_->Services()->LastErrorCode(), 0);

  // An append in progress: Next behind the last record stands on the new
  // record, which no filter rejects.
  struct Appending : TZelAccessor {
    using TZelAccessor::TZelAccessor;
    void Begin() {
      FWorkRecordNo = 0;
      FCurrentEditState = esAppend;
    }
  } b(table_.get(), u"b");
  b.Begin();
  b.SetAccess(byName_, false);
  b.SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{5}));
  ASSERT_EQ(b.Last(), 0);
  EXPECT_EQ(b.RecordNo(), 5);
  EXPECT_EQ(b.Next(), 0);
  EXPECT_EQ(b.RecordNo(), 0);
  EXPECT_EQ(b.Next(), -19);
  EXPECT_EQ(b.RecordNo(), 0);
  EXPECT_EQ(b.Prior(), 0);
  EXPECT_EQ(b.RecordNo(), 5);
  EXPECT_EQ(b.GotoRecord(0), 0);
  EXPECT_EQ(b.SequenceNo(), -2);
}

TEST_F(AccessorWalks, MoveByZeroRevalidates) {
  auto a = NewAccessor();
  EXPECT_EQ(a->MoveBy(0), -19);  // before the first record
  // Valid: stays.
  a->SetAccess(byName_, false);
  ASSERT_EQ(a->GotoRecord(1), 0);
  EXPECT_EQ(a->MoveBy(0), 0);
  EXPECT_EQ(a->RecordNo(), 1);
  // Outside the range set afterwards: the next record inside (by name d, e
  // then nothing: the last inside).
  ASSERT_EQ(a->SetRange(0, u"e", u',', u"f"), 0);
  EXPECT_EQ(a->MoveBy(0), 0);
  EXPECT_EQ(a->RecordNo(), 5);
  ASSERT_EQ(a->SetRange(0, u"a", u',', u"b"), 0);
  ASSERT_EQ(a->GotoRecord(1), 0);
  EXPECT_EQ(a->MoveBy(0), 0);
  EXPECT_EQ(a->RecordNo(), 2);  // Next finds nothing in a..b after d: Last
  // Rejected by a filter set afterwards: moves on.
  a->ClearRange();
  ASSERT_EQ(a->GotoRecord(2), 0);
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{1, 3}));
  EXPECT_EQ(a->MoveBy(0), 0);
  EXPECT_EQ(a->RecordNo(), 1);
  // Deletes move an accessor on the deleted record on.
  auto b = NewAccessor();
  ASSERT_EQ(b->GotoRecord(6), 0);
  ASSERT_EQ(Delete(*table_, 6), 0);
  ASSERT_EQ(b->RecordNo(), 5);  // moved on by the delete
  ASSERT_EQ(Delete(*table_, 5), 0);
  EXPECT_EQ(b->RecordNo(), 4);
  // Steps of MoveBy stop at the first failure.
  ASSERT_EQ(b->GotoRecord(2), 0);
  EXPECT_EQ(b->MoveBy(5), -19);
  EXPECT_EQ(b->RecordNo(), 4);
  EXPECT_EQ(b->MoveBy(-2), 0);
  EXPECT_EQ(b->RecordNo(), 2);
}

// A reader of a range skips the comparisons the range was made of on a row
// the accessor found strictly between the bound keys: a key equal to a
// bound's (here two records each on "b" and "e") must never read as inside,
// nor one whose lower bound the step did not test (the first, searched from
// it), nor one reached before the range was set again.
TEST_F(AccessorWalks, KeysStrictlyInsideTheRangeBoundsAreTold) {
  ASSERT_EQ(Append(*table_, 7, u"b"), 7) << session_->Error();
  ASSERT_EQ(Append(*table_, 8, u"e"), 8) << session_->Error();
  const struct {
    const char* Name;
    const char16_t* Lower;
    const char16_t* Upper;
    bool Reverse;
    std::vector<std::pair<int32_t, bool>> Rows;  // record, inside, in walking order
  } cases[] = {
      {"b..e", u"b", u"e", false, {{2, false}, {7, false}, {6, true}, {1, true}, {5, false}, {8, false}}},
      {"b..e reversed", u"b", u"e", true, {{8, false}, {5, false}, {1, true}, {6, true}, {7, false}, {2, false}}},
      {"bb..e", u"bb", u"e", false, {{6, false}, {1, true}, {5, false}, {8, false}}},
      {"from b", u"b", u"", false, {{2, false}, {7, false}, {6, false}, {1, false}, {5, false}, {8, false}, {3, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    a->SetAccess(byName_, c.Reverse);
    ASSERT_EQ(a->SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
    std::vector<std::pair<int32_t, bool>> rows;
    for (int16_t r = a->First(); r == 0; r = a->Next()) rows.push_back({a->RecordNo(), a->KeyInsideRangeBounds()});
    EXPECT_EQ(rows, c.Rows);
  }
  // On "d", inside, until the range is set again.
  auto a = NewAccessor();
  a->SetAccess(byName_, false);
  ASSERT_EQ(a->SetRange(0, u"b", u',', u"e"), 0);
  while (a->RecordNo() != 1) ASSERT_EQ(a->RecordNo() <= 0 ? a->First() : a->Next(), 0);
  EXPECT_TRUE(a->KeyInsideRangeBounds());
  ASSERT_EQ(a->SetRange(0, u"a", u',', u"f"), 0);
  EXPECT_FALSE(a->KeyInsideRangeBounds());
}

// A walk of one key's range under a unique index answers its one entry and
// ends there; every other range, a non-unique index's, a range over the
// leading level of a unique two-level index (which holds the key once per
// second level: records 6 and 7 on "c"), keeps all its rows.
TEST_F(AccessorWalks, OneKeyRangesOfUniqueIndexesEndAfterTheirEntry) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", true, 0, nullptr));
  const TZelIndexNo byNameId = TZelIndexNo(table_->CreateIndex(u"ByNameId", u"Name,Id", true, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  ASSERT_GE(byNameId, 0) << session_->Error();
  ASSERT_EQ(Append(*table_, 7, u"c"), 7) << session_->Error();
  const struct {
    const char* Name;
    TZelIndexNo Index;
    const char16_t* Lower;
    const char16_t* Upper;
    bool Reverse;
    std::vector<int32_t> Rows;
  } cases[] = {
      {"unique 3", byId, u"3", u"3", false, {3}},
      {"unique 3 reversed", byId, u"3", u"3", true, {3}},
      {"unique 7, the last entry", byId, u"7", u"7", false, {7}},
      {"unique 9, no entry", byId, u"9", u"9", false, {}},
      {"unique 3..4", byId, u"3", u"4", false, {3, 4}},
      {"unique up to 2", byId, u"", u"2", false, {1, 2}},
      {"unique two levels, c", byNameId, u"c", u"c", false, {6, 7}},
      {"unique two levels, c,7", byNameId, u"c,7", u"c,7", false, {7}},
      {"unique two levels, c,6", byNameId, u"c,6", u"c,6", false, {6}},
      {"not unique, c", byName_, u"c", u"c", false, {6, 7}},
      {"not unique, c reversed", byName_, u"c", u"c", true, {7, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    a->SetAccess(c.Index, c.Reverse);
    ASSERT_EQ(a->SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
    std::vector<int32_t> rows;
    int16_t r = a->First();
    for (; r == 0; r = a->Next()) rows.push_back(a->RecordNo());
    EXPECT_EQ(r, -19);
    EXPECT_EQ(rows, c.Rows);
    // The walk's end leaves the accessor on its last row, which reads.
    if (c.Rows.empty()) continue;
    EXPECT_EQ(a->RecordNo(), c.Rows.back());
    int32_t id = 0;
    ASSERT_TRUE(a->ReadInt32(1, id));
    EXPECT_EQ(id, c.Rows.back());
    EXPECT_EQ(a->Next(), -19);
    EXPECT_EQ(a->Prior(), c.Rows.size() > 1 ? 0 : -19);
  }
}

// A search under a read lock that sees the index's next entry lie above a
// one-key range ends the walk there; a record written on that key after the
// lock went is still met by the next step. The tree hands out the entry
// beside only in an index of fixed-size keys: a number's, not a text's.
TEST_F(AccessorWalks, AKeyRangesEndSeenBesideItsEntryHoldsWhileTheTableIsSteady) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  auto a = NewAccessor();
  a->SetAccess(byId, false);
  ASSERT_EQ(a->SetRange(0, u"4", u',', u"4"), 0) << session_->Error();
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(a->RecordNo(), 4);
  EXPECT_EQ(a->Next(), -19);
  EXPECT_EQ(a->RecordNo(), 4);
  ASSERT_EQ(a->First(), 0);
  table_->EndRead();
  ASSERT_EQ(Append(*table_, 4, u"x"), 7) << session_->Error();
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 7);
  EXPECT_EQ(a->Next(), -19);
}

// A walk that leaves the look at the entry beside its one-key search to the
// Next (a reading that mostly stops at its first row) takes that look when
// the Next comes, the table as it is then: an entry of the key written
// between the search and the Next is met, and one that lies beside the
// found entry in the index is the next row, not the range's end.
TEST_F(AccessorWalks, AKeyRangesEndLookedAtOnlyByTheNextSeesTheIndexAsItIsThen) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  struct Case {
    const char* Name;
    bool Locked;                // a read lock held around the walk
    bool AppendBetween;         // a record of key 4 written after the search
    std::vector<int32_t> Rows;  // the walk's records
  };
  const Case cases[] = {
      {"steady, nothing written", true, false, {4}},
      {"no lock, nothing written", false, false, {4}},
      {"no lock, a record of the key written", false, true, {4, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    a->SetLooksBesideOnNext(true);
    a->SetAccess(byId, false);
    ASSERT_EQ(a->SetRange(0, u"4", u',', u"4"), 0) << session_->Error();
    if (c.Locked) ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    std::vector<int32_t> rows;
    int16_t r = a->First();
    ASSERT_EQ(r, 0);
    rows.push_back(a->RecordNo());
    if (c.AppendBetween) ASSERT_EQ(Append(*table_, 4, u"x"), 7) << session_->Error();
    for (r = a->Next(); r == 0; r = a->Next()) rows.push_back(a->RecordNo());
    EXPECT_EQ(r, -19);
    if (c.Locked) table_->EndRead();
    EXPECT_EQ(rows, c.Rows);
    EXPECT_EQ(a->RecordNo(), c.Rows.back());
  }
  // Two entries of the key now: under a lock, the second lies beside the
  // first and is a row of the walk.
  auto a = NewAccessor();
  a->SetLooksBesideOnNext(true);
  a->SetAccess(byId, false);
  ASSERT_EQ(a->SetRange(0, u"4", u',', u"4"), 0) << session_->Error();
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  ASSERT_EQ(a->First(), 0);
  EXPECT_EQ(a->RecordNo(), 4);
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 7);
  EXPECT_EQ(a->Next(), -19);
  table_->EndRead();
}

// The same look left to the Next, a read lock held at the search and again
// at the Next, and given back for a write between: the Next's look may
// conclude (the table is steady again by then), so it must see the index
// as the write left it, not the search's page.
TEST_F(AccessorWalks, AKeyRangesEndLookedAtByTheNextFollowsAWriteBetween) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  // Record 7 has key 4 too and lies beside record 4 in the index.
  ASSERT_EQ(Append(*table_, 4, u"x"), 7) << session_->Error();
  // A record moved away by a change of its key gets it back after its
  // case; the deletion comes last, for good.
  enum class Between { Nothing, AppendKey, MoveTwin, MoveAbove, MoveFound, DeleteTwin };
  struct Case {
    const char* Name;
    const char16_t* Lower;
    const char16_t* Upper;
    Between Write;
    int32_t Record;  // the record moved or deleted; the key appended
    std::vector<int32_t> Rows;
  };
  const Case cases[] = {
      {"two of the key", u"4", u"4", Between::Nothing, 0, {4, 7}},
      {"a third of the key written", u"4", u"4", Between::AppendKey, 4, {4, 7, 8}},
      {"one of the key, a second written", u"5", u"5", Between::AppendKey, 5, {5, 8}},
      {"the twin beside moved away", u"4", u"4", Between::MoveTwin, 7, {4}},
      {"the entry above the range moved", u"4", u"4", Between::MoveAbove, 5, {4, 7}},
      // The walk follows its record to its new key, above the range.
      {"the found entry's record moved", u"4", u"4", Between::MoveFound, 4, {4}},
      {"found below the upper key", u"3", u"4", Between::Nothing, 0, {3, 4, 7}},
      {"found below the upper key, twin moved", u"3", u"4", Between::MoveTwin, 7, {3, 4}},
      {"the twin beside deleted", u"4", u"4", Between::DeleteTwin, 7, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    a->SetLooksBesideOnNext(true);
    a->SetAccess(byId, false);
    ASSERT_EQ(a->SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    std::vector<int32_t> rows;
    int16_t r = a->First();
    ASSERT_EQ(r, 0);
    rows.push_back(a->RecordNo());
    table_->EndRead();
    int32_t appended = 0;
    switch (c.Write) {
      case Between::Nothing:
        break;
      case Between::AppendKey:
        appended = Append(*table_, c.Record, u"y");
        EXPECT_GT(appended, 0) << session_->Error();
        break;
      case Between::MoveTwin:
      case Between::MoveAbove:
      case Between::MoveFound:
        SetId(c.Record, 40 + c.Record);
        break;
      case Between::DeleteTwin:
        EXPECT_EQ(Delete(*table_, c.Record), 0) << session_->Error();
        break;
    }
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    for (r = a->Next(); r == 0; r = a->Next()) rows.push_back(a->RecordNo());
    table_->EndRead();
    EXPECT_EQ(r, -19);
    std::vector<int32_t> expected = c.Rows;
    if (appended > 0) expected.back() = appended;
    EXPECT_EQ(rows, expected);
    if (appended > 0) EXPECT_EQ(Delete(*table_, appended), 0) << session_->Error();
    if (c.Write == Between::MoveTwin || c.Write == Between::MoveAbove || c.Write == Between::MoveFound)
      SetId(c.Record, c.Record == 7 ? 4 : c.Record);
  }
}

// ---- entries taken along by forward index steps --------------------------------------------------

// A forward walk of an index under a read lock takes the entries after its
// step from the leaf page along and hands them out at its next steps. Over
// several pages (a B-tree keeps entries in its inner pages too), with
// repeated keys, the walk must still meet every entry of its range in the
// index's order, whether or not it reads its records.
TEST_F(AccessorTest, ForwardIndexWalksUnderAReadLockMeetEveryEntryAcrossPages) {
  constexpr int32_t kExtra = 3000;
  std::vector<std::pair<int32_t, int32_t>> entries;  // (id, record)
  for (int32_t i = 1; i <= 6; ++i) entries.emplace_back(i, i);
  for (int32_t i = 1; i <= kExtra; ++i) {
    const int32_t id = (i * 37) % 500;
    const int32_t recNo = Append(*table_, id, u"x");
    ASSERT_EQ(recNo, 6 + i) << session_->Error();
    entries.emplace_back(id, recNo);
  }
  std::sort(entries.begin(), entries.end());
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  struct Case {
    const char* Name;
    const char16_t* Lower;
    const char16_t* Upper;
    int32_t From, To;  // ids
  };
  const Case cases[] = {
      {"the whole index", nullptr, nullptr, INT32_MIN, INT32_MAX},
      {"a wide range", u"100", u"300", 100, 300},
      {"one repeated key", u"37", u"37", 37, 37},
      {"the last key", u"499", u"499", 499, 499},
      {"from a key on", u"450", u"", 450, INT32_MAX},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> expected;
    for (const auto& [id, recNo] : entries)
      if (id >= c.From && id <= c.To) expected.push_back(recNo);
    for (const bool readRecords : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (readRecords ? ", records read" : ", records not read"));
      auto a = NewAccessor();
      a->SetAccess(byId, false);
      if (c.Lower) ASSERT_EQ(a->SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
      ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
      std::vector<int32_t> walked;
      int16_t r = a->First();
      for (; r == 0; r = a->Next()) {
        walked.push_back(a->RecordNo());
        if (readRecords) {
          int32_t id = 0;
          EXPECT_TRUE(a->ReadInt32(1, id));
          EXPECT_TRUE(id >= c.From && id <= c.To) << id;
        }
      }
      EXPECT_EQ(r, -19);
      table_->EndRead();
      EXPECT_EQ(walked, expected);
    }
  }
}

// Entries taken along are given up when the table may have changed since:
// a change of a key ahead of the walk, a record deleted or one appended
// there (made while the read lock was given back) is met by the next step,
// however the locks stood around the change.
TEST_F(AccessorTest, EntriesTakenAlongGiveWayToAChangeAhead) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  ASSERT_GE(byId, 0) << session_->Error();
  // Stands on id 3 after two forward steps, the second taking the entries
  // of ids 4 to 6 along; no record read on the way.
  const auto stand = [&](TZelAccessor& A, bool) {
    A.SetAccess(byId, false);
    ASSERT_EQ(A.First(), 0);
    ASSERT_EQ(A.Next(), 0);
    ASSERT_EQ(A.Next(), 0);
    ASSERT_EQ(A.RecordNo(), 3);
  };
  const auto walk = [](TZelAccessor& A) {
    std::vector<int32_t> ids;
    for (int16_t r = A.Next(); r == 0; r = A.Next()) {
      int32_t id = 0;
      A.ReadInt32(1, id);
      ids.push_back(id);
    }
    return ids;
  };
  ExpectIdsAfterRecord4Changes(stand, walk, {5, 6, 40});

  struct Change {
    const char* Name;
    std::function<void()> Make;
  };
  const Change changes[] = {
      {"a key ahead changed", [&] { SetId(4, 40); }},
      {"a record ahead deleted", [&] { ASSERT_EQ(Delete(*table_, 5), 0) << session_->Error(); }},
      {"a record appended ahead", [&] { ASSERT_GT(Append(*table_, 4, u"x"), 0) << session_->Error(); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.Name);
    TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
    ASSERT_EQ(alias.Open(false), 0) << session_->Error();
    TZelAccessor reader(&alias, u"reader");
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    stand(reader, true);
    if (HasFatalFailure()) {
      table_->EndRead();
      return;
    }
    table_->EndRead();
    c.Make();
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    // The ids above 3 as the table now holds them, in the index's order.
    std::vector<int32_t> expected;
    std::vector<uint8_t> record = Record(*table_);
    for (int32_t recNo = 1; recNo <= table_->GetRecordCount(); ++recNo) {
      int32_t id = 0;
      ASSERT_EQ(table_->ReadRecord(recNo, record.data()), 0) << session_->Error();
      table_->GetInt32(record.data(), 1, id);
      if (id > 3) expected.push_back(id);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk(reader), expected);
    table_->EndRead();
  }
}

// Entries taken along belong to one walk of one index: a walk that goes
// to another index on the same key (its entries may hold the same bytes),
// follows its index to another slot, goes elsewhere or changes its range
// steps from where it now stands, all under one read lock.
TEST_F(AccessorTest, EntriesTakenAlongServeOnlyTheWalkThatTookThem) {
  // Ids all different (so both orders are plain), records 7 on.
  std::vector<std::pair<int32_t, int32_t>> ascending;  // (id, record)
  for (int32_t i = 1; i <= 6; ++i) ascending.emplace_back(i, i);
  for (int32_t i = 1; i <= 400; ++i) {
    const int32_t id = 10 + (i * 37) % 401;
    ASSERT_EQ(Append(*table_, id, u"x"), 6 + i) << session_->Error();
    ascending.emplace_back(id, 6 + i);
  }
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::pair<int32_t, int32_t>> descending(ascending.rbegin(), ascending.rend());
  const TZelIndexNo up = TZelIndexNo(table_->CreateIndex(u"ById", u"Id", false, 0, nullptr));
  const TZelIndexNo down = TZelIndexNo(table_->CreateIndex(u"ByIdDown", u"-Id", false, 0, nullptr));
  ASSERT_GE(up, 0) << session_->Error();
  ASSERT_GE(down, 0) << session_->Error();
  // The records after Record's entry in Order, Count of them at most.
  const auto after = [](const std::vector<std::pair<int32_t, int32_t>>& Order, int32_t Record, size_t Count) {
    std::vector<int32_t> out;
    auto it = std::find_if(Order.begin(), Order.end(), [&](const auto& E) { return E.second == Record; });
    for (++it; it != Order.end() && out.size() < Count; ++it) out.push_back(it->second);
    return out;
  };
  const auto steps = [](TZelAccessor& A, size_t Count) {
    std::vector<int32_t> out;
    for (int16_t r = A.Next(); r == 0 && out.size() < Count; r = out.size() < Count ? A.Next() : 0)
      out.push_back(A.RecordNo());
    return out;
  };
  struct Case {
    const char* Name;
    // Acts on the walk standing on its fifth entry with entries taken
    // along; answers the records the next steps must meet.
    std::function<std::vector<int32_t>(TZelAccessor&)> Act;
  };
  bool moved = false;
  const Case cases[] = {
      {"the walk goes to the descending index at its record",
       [&](TZelAccessor& A) {
         const int32_t at = A.RecordNo();
         A.SetAccess(down, false);
         EXPECT_EQ(A.GotoRecord(at), 0);
         return after(descending, at, 40);
       }},
      {"the walk goes to the descending index and back",
       [&](TZelAccessor& A) {
         const int32_t at = A.RecordNo();
         A.SetAccess(down, false);
         EXPECT_EQ(A.GotoRecord(at), 0);
         EXPECT_EQ(A.Next(), 0);
         const int32_t there = A.RecordNo();
         A.SetAccess(up, false);
         EXPECT_EQ(A.GotoRecord(there), 0);
         return after(ascending, there, 40);
       }},
      {"the walk goes to another record",
       [&](TZelAccessor& A) {
         const int32_t to = ascending[200].second;
         EXPECT_EQ(A.GotoRecord(to), 0);
         return after(ascending, to, 40);
       }},
      {"the index moves to another slot",
       [&](TZelAccessor& A) {
         EXPECT_EQ(table_->MoveIndex(up, byName_), 0);
         moved = true;
         EXPECT_EQ(A.CurrentIndexNo(), byName_);
         return after(ascending, A.RecordNo(), 40);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    a->SetAccess(up, false);
    std::vector<int32_t> walked;
    ASSERT_EQ(a->First(), 0);
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(a->Next(), 0);
      walked.push_back(a->RecordNo());
    }
    EXPECT_EQ(walked, after(ascending, ascending[0].second, 4));
    const std::vector<int32_t> expected = c.Act(*a);
    EXPECT_EQ(steps(*a, expected.size()), expected);
    table_->EndRead();
    if (moved) {
      // The moved index goes back to its slot for the next case.
      ASSERT_EQ(table_->MoveIndex(byName_, up), 0);
      moved = false;
    }
  }
}

// Entries taken along from string indexes of every table level: keys of
// several lengths in a fixed entry, an ascending and a descending order,
// a range whose upper bound falls inside a run; records not read.
TEST_F(BaseTableTest, ForwardStringIndexWalksOfEveryLevelMeetEveryEntry) {
  for (const int16_t level : {3, 4, 5, 6}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string file = "lv" + std::to_string(level) + ".zelt";
    ASSERT_EQ(Create(file, level, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    int16_t result = 0;
    auto table = session_->Open(Path(file), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table->Setup(false), 0) << session_->Error();
    // Names told apart by their first three letters, then 0 to 5 more.
    std::vector<std::pair<String, int32_t>> ascending;  // (name, record)
    std::vector<uint8_t> record = Record(*table);
    for (int32_t i = 1; i <= 900; ++i) {
      int32_t j = (i * 7919) % 17576;
      String name;
      for (int k = 0; k < 3; ++k, j /= 26) name.insert(name.begin(), char16_t(u'a' + j % 26));
      name += String(size_t(i % 6), u'q');
      table->SetInt32(record.data(), 1, i, false);
      table->SetAsStringW(record.data(), 2, name, false);
      ASSERT_EQ(table->AppendRecord(record.data(), {}), i) << session_->Error();
      ascending.emplace_back(name, i);
    }
    std::sort(ascending.begin(), ascending.end());
    const TZelIndexNo up = TZelIndexNo(table->CreateIndex(u"ByName", u"Name", false, 0, nullptr));
    const TZelIndexNo down = TZelIndexNo(table->CreateIndex(u"ByNameDown", u"-Name", false, 0, nullptr));
    ASSERT_GE(up, 0) << session_->Error();
    ASSERT_GE(down, 0) << session_->Error();
    struct Case {
      const char* Name;
      TZelIndexNo Index;
      size_t From, To;  // positions in ascending order, To included
      bool Ranged;
    };
    const Case cases[] = {
        {"ascending, whole", up, 0, ascending.size() - 1, false},
        {"descending, whole", down, 0, ascending.size() - 1, false},
        {"ascending, a range", up, 100, 437, true},
        {"ascending, the last entry alone", up, ascending.size() - 1, ascending.size() - 1, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      std::vector<int32_t> expected;
      for (size_t k = c.From; k <= c.To; ++k) expected.push_back(ascending[k].second);
      if (c.Index == down) std::reverse(expected.begin(), expected.end());
      TZelAccessor a(table.get(), u"walker");
      a.SetAccess(c.Index, false);
      if (c.Ranged)
        ASSERT_EQ(a.SetRange(0, ascending[c.From].first, u',', ascending[c.To].first), 0) << session_->Error();
      ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
      std::vector<int32_t> walked;
      int16_t r = a.First();
      for (; r == 0; r = a.Next()) walked.push_back(a.RecordNo());
      table->EndRead();
      EXPECT_EQ(r, -19);
      EXPECT_EQ(walked, expected);
    }
  }
}

// ---- GotoSequenceNo ----------------------------------------------------------------------------------

TEST_F(AccessorWalks, GotoSequenceNoAgreesWithAPlainWalkFromEveryStart) {
  const int caseIndexes[] = {0, 1, 3, 5, 6, 7, 9, 10, 12, 15, 16};
  enum Start { BeforeFirst, AtFirst, InTheMiddle, AtLast, UnknownSequence };
  for (int ci : caseIndexes) {
    const WalkCase& c = kWalks[ci];
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    Configure(*a, c);
    std::vector<int32_t> walk;
    for (int16_t r = a->First(); r == 0; r = a->Next()) walk.push_back(a->RecordNo());
    const int32_t count = int32_t(walk.size());
    for (Start start : {BeforeFirst, AtFirst, InTheMiddle, AtLast, UnknownSequence}) {
      for (int32_t n = 1; n <= count; ++n) {
        SCOPED_TRACE(testing::Message() << "start " << int(start) << " n " << n);
        switch (start) {
          case BeforeFirst:
            a->ToBoT();
            break;
          case AtFirst:
            ASSERT_EQ(a->First(), 0);
            break;
          case InTheMiddle:
            ASSERT_EQ(a->First(), 0);
            ASSERT_EQ(a->MoveBy(count / 2), 0);
            break;
          case AtLast:
            ASSERT_EQ(a->Last(), 0);
            break;
          case UnknownSequence:
            ASSERT_EQ(a->GotoRecord(walk[size_t(count / 2)]), 0);
            break;
        }
        EXPECT_EQ(a->GotoSequenceNo(n), walk[size_t(n - 1)]);
        EXPECT_EQ(a->RecordNo(), walk[size_t(n - 1)]);
      }
    }
    // Beyond the end: plain record-number and bookmark orders find no such
    // record, walked orders go to the last.
    const bool direct = c.Kind != Order::ByName && !c.Reverse && c.Accepted.empty() && !*c.Lower;
    ASSERT_EQ(a->GotoRecord(walk[0]), 0);
    EXPECT_EQ(a->GotoSequenceNo(count + 3), direct ? -19 : walk.back());
    EXPECT_EQ(a->RecordNo(), direct ? walk[0] : walk.back());
  }
}

// ---- record numbers with gaps ------------------------------------------------------------------------

// A table numbered by its record ids: after deletes the numbers have gaps,
// so record-number walks, counts and sequence numbers must follow the
// stored records instead of counting numbers. Ids 1..9, 2 5 6 9 deleted.
class AccessorOverIds : public AccessorTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    ASSERT_EQ(Create("g.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}}), 0) << session_->Error();
    int16_t result = 0;
    table_ = session_->Open(Path("g.zelt"), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    for (int32_t i = 1; i <= 9; ++i) ASSERT_EQ(Append(*table_, i, u"n" + os::IntToStr(i)), i) << session_->Error();
    for (int32_t i : {2, 5, 6, 9}) ASSERT_EQ(Delete(*table_, i), 0) << session_->Error();
    ASSERT_EQ(table_->GetRecordCount(), 5);
  }
};

TEST_F(AccessorOverIds, RecordOrderWalksTheStoredIds) {
  struct Case {
    const char* Name;
    bool Reverse;
    const char16_t* Lower;
    const char16_t* Upper;
    std::set<int32_t> Accepted;
    std::vector<int32_t> Entries;  // unreversed, filter ignored
  };
  const Case cases[] = {
      {"records", false, u"", u"", {}, {1, 3, 4, 7, 8}},
      {"records reversed", true, u"", u"", {}, {1, 3, 4, 7, 8}},
      {"range on deleted ids 2..6", false, u"2", u"6", {}, {3, 4}},
      {"range 2..6 reversed", true, u"2", u"6", {}, {3, 4}},
      {"range from 5", false, u"5", u"", {}, {7, 8}},
      {"range up to 9 reversed", true, u"", u"9", {}, {1, 3, 4, 7, 8}},
      {"filtered", false, u"", u"", {3, 7}, {1, 3, 4, 7, 8}},
      {"filtered reversed", true, u"", u"", {1, 8}, {1, 3, 4, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    auto probe = NewAccessor();
    for (TZelAccessor* x : {a.get(), probe.get()}) {
      x->SetAccess(TZelAccessor::kRecordNoAccess, c.Reverse);
      if (*c.Lower || *c.Upper) ASSERT_EQ(x->SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
      if (!c.Accepted.empty()) x->SetFilter(std::make_unique<IdFilter>(*table_, c.Accepted));
    }
    std::vector<int32_t> entries = c.Entries;
    if (c.Reverse) std::reverse(entries.begin(), entries.end());
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (size_t i = 0; i < entries.size(); ++i)
      if (c.Accepted.empty() || c.Accepted.count(entries[i])) expected.push_back({entries[i], int32_t(i + 1)});
    table_->Services()->ClearLastError();

    std::vector<std::pair<int32_t, int32_t>> seen;
    for (int16_t r = a->First(); r == 0 && seen.size() < 20; r = a->Next()) {
      seen.push_back({a->RecordNo(), a->SequenceNo()});
      ASSERT_EQ(probe->GotoRecord(a->RecordNo()), 0);
      EXPECT_EQ(probe->SequenceNo(), a->SequenceNo()) << "record " << a->RecordNo();
      EXPECT_EQ("n" + std::to_string(a->RecordNo()), NameOf(*a));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a->Next(), -19);
    EXPECT_EQ(a->RecordNo(), expected.back().first);

    seen.clear();
    for (int16_t r = a->Last(); r == 0 && seen.size() < 20; r = a->Prior()) seen.push_back({a->RecordNo(), a->SequenceNo()});
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(a->RecordNo(), expected.front().first);

    EXPECT_EQ(a->RecordCount(), int32_t(c.Accepted.empty() ? entries.size() : expected.size()));
    // GotoSequenceNo (n) reaches the n-th record of a plain walk, from
    // before the first record and from the last.
    for (size_t i = 0; i < expected.size(); ++i) {
      const int32_t n = int32_t(i + 1);
      a->ToBoT();
      EXPECT_EQ(a->GotoSequenceNo(n), expected[i].first) << n;
      ASSERT_EQ(a->Last(), 0);
      EXPECT_EQ(a->GotoSequenceNo(n), expected[i].first) << n;
    }
    EXPECT_EQ(table_->Services()->LastErrorCode(), 0) << os::StringToUtf8(table_->Services()->LastErrorMsg());
  }
}

TEST_F(AccessorOverIds, DeletedIdsAreNoRecords) {
  auto a = NewAccessor();
  table_->Services()->ClearLastError();
  ASSERT_EQ(a->GotoRecord(8), 0);  // above the record count, yet stored
  EXPECT_EQ(a->SequenceNo(), 5);
  for (int32_t deleted : {2, 5, 9, 10}) {
    EXPECT_EQ(a->GotoRecord(deleted), -19) << deleted;
    EXPECT_EQ(a->RecordNo(), 8);
  }
  EXPECT_EQ(a->MoveBy(0), 0);
  EXPECT_EQ(a->RecordNo(), 8);
  // A record deleted under the accessor moves it to the next stored id,
  // the last one to the one before.
  ASSERT_EQ(a->GotoRecord(4), 0);
  ASSERT_EQ(Delete(*table_, 4), 0);
  EXPECT_EQ(a->RecordNo(), 7);
  ASSERT_EQ(a->GotoRecord(8), 0);
  ASSERT_EQ(Delete(*table_, 8), 0);
  EXPECT_EQ(a->RecordNo(), 7);
  EXPECT_TRUE(a->IsValidRecord());
  EXPECT_EQ(a->SequenceNo(), 3);
  EXPECT_EQ(table_->Services()->LastErrorCode(), 0) << os::StringToUtf8(table_->Services()->LastErrorMsg());
}

// ---- orders, ranges, best access ----------------------------------------------------------------------

TEST_F(AccessorTest, ChangesOfOrderKeepTheRecord) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(6), 0);
  EXPECT_EQ(a->SequenceNo(), 6);
  a->SetAccess(byName_, false);
  EXPECT_EQ(a->IndexInfoSize(), table_->GetIndexFile(byName_)->IndSize());
  EXPECT_EQ(a->RecordNo(), 6);
  EXPECT_EQ(a->SequenceNo(), 3);
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 1);
  EXPECT_EQ(a->SequenceNo(), 4);
  // Bookmarks that lack the record: the first bookmark.
  auto list = std::make_unique<TZelBookmarkList>();
  list->Append(3);
  list->Append(5);
  a->SetBookmarks(std::move(list));
  a->SetAccess(tatBookmarks, 0, false);
  EXPECT_EQ(a->AccessType(), tatBookmarks);
  EXPECT_EQ(a->RecordNo(), 3);
  EXPECT_EQ(a->SequenceNo(), 1);
  a->SetAccess(tatIndex, 255, false);
  EXPECT_EQ(a->AccessType(), tatRecordNo);
  EXPECT_EQ(a->SequenceNo(), 3);
  // An index that does not exist.
  EXPECT_THROW(a->SetAccess(TZelSortNo(byName_ + 1), false), EZelEngine);
  EXPECT_EQ(a->AccessType(), tatRecordNo);
}

// A range's reading starts where the tree finds the lower bound, and the
// entry found there is taken without testing that bound again: the walk
// under every range gives exactly the entries of the whole index that the
// range test accepts, in their order. Ascending and descending levels,
// nulls, 32-bit edges, two levels bounded on the first alone (a partial
// key), Hungarian texts whose letters are two characters, bounds that fall
// between the entries of one key by their record number (1 starts the key,
// the largest number passes it), and ranges with only one bound; at table
// levels 6, 4 (a null byte last) and 3 (nulls keyed as values). A column no
// null can reach keys one bare whole number, which the walk tests in place:
// walked plainly and again under a held read lock (where a one-key range
// ends on the entry seen beside its last).
class AccessorRangeStart : public BaseTableTest {};

TEST_F(AccessorRangeStart, FirstUnderARangeTakesNoEntryBelowTheLowerBound) {
  const int32_t ints[] = {INT32_MIN, -7, -1, 0, 0, 1, 5, 5, INT32_MAX, 0 /* null */};
  const char* words[] = {"c", "cs", "ccs", "cz", "cc", "cd", "d", "dzs", "dz", "zs", "z", nullptr};
  for (int16_t level : {6, 4, 3}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const std::string name = "range" + std::to_string(level) + ".zelt";
    const uint32_t nullable = kColNullable | kColHasNullByte;
    ASSERT_EQ(Create(name, level,
                     {{u"Id", ctInteger},
                      {u"N", ctInteger, 0, nullable},
                      {u"S", ctSmallInt, 0, nullable},
                      {u"H", ctString, 8, level >= 4 ? nullable : 0, level >= 6 ? u"Hungarian" : u""},
                      {u"M", ctInteger}}),
              0)
        << session_->Error();
    int16_t opened = 0;
    auto table = session_->Open(Path(name), 0x10F, opened);
    ASSERT_EQ(opened, 0) << session_->Error();
    ASSERT_EQ(table->Setup(false), 0) << session_->Error();
    std::vector<std::vector<uint8_t>> records;
    for (int32_t i = 0; i < 36; ++i) {
      std::vector<uint8_t> record = Record(*table);
      const size_t k = size_t(i) % std::size(ints);
      const char* word = words[size_t(i * 5) % std::size(words)];
      table->SetInt32(record.data(), 1, i + 1, false);
      table->SetInt32(record.data(), 2, ints[k], k + 1 == std::size(ints));
      table->SetInt16(record.data(), 3, int16_t(ints[k] % 30000), i % 7 == 3);
      table->SetAnsiString(record.data(), 4, word ? word : "", word == nullptr && level >= 4);
      table->SetInt32(record.data(), 5, ints[k], false);
      ASSERT_EQ(table->AppendRecord(record.data(), {}), i + 1) << session_->Error();
      records.push_back(record);
    }
    int made = 0;
    bool inPlace = false;
    for (const char16_t* spec : {u"N", u"-N", u"-S", u"H", u"-H", u"H,-N", u"-N,H", u"M", u"-M"}) {
      SCOPED_TRACE(os::StringToUtf8(spec));
      const int16_t created = table->CreateIndex(u"I" + os::IntToStr(++made), spec, false, 0, nullptr);
      ASSERT_GE(created, 0) << session_->Error();
      const TZelIndexNo index = TZelIndexNo(created);
      ASSERT_TRUE(table->CheckIndexOpen(index, false)) << session_->Error();
      const TZelSortDef& def = *table->GetIndexFile(index)->IndexDef();
      const size_t bytes = size_t(def.Size());
      inPlace = inPlace || table->GetIndexFile(index)->OrdersInt32Keys();
      // The whole index in its order.
      std::vector<std::vector<uint8_t>> entries;
      TZelAccessor all(table.get(), u"all");
      all.SetAccess(TZelSortNo(index), false);
      for (int16_t r = all.First(); r == 0; r = all.Next()) {
        const auto* p = reinterpret_cast<const uint8_t*>(all.CurrentIndexInfoPtr());
        entries.emplace_back(p, p + bytes);
      }
      ASSERT_EQ(entries.size(), records.size());
      // Bounds: the key of every record with record number 1, its own or
      // the largest in turn; the first level alone from a text.
      std::vector<std::vector<uint8_t>> bounds;
      for (size_t i = 0; i < records.size(); ++i) {
        const int32_t recNos[] = {1, int32_t(i + 1), INT32_MAX};
        TZelEntryBuffer key(def);
        table->CalcIndexInfo(records[i].data(), def, recNos[i % 3], key.Info());
        bounds.emplace_back(key.Data(), key.Data() + bytes);
      }
      if (def.LevelCount > 1)
        for (int32_t recNo : {1, INT32_MAX}) {
          TZelEntryBuffer key(def);
          const String first = spec[0] == u'H' ? String(u"cs") : String(u"0");
          ASSERT_EQ(table->StringToIndex(index, first, recNo, u',', key.Info()), 0) << session_->Error();
          bounds.emplace_back(key.Data(), key.Data() + bytes);
        }
      const auto info = [](const std::vector<uint8_t>& Key) {
        return reinterpret_cast<const TZelLongIndexInfo*>(Key.data());
      };
      const std::vector<uint8_t> none;
      std::vector<std::pair<const std::vector<uint8_t>*, const std::vector<uint8_t>*>> ranges;
      for (size_t l = 0; l < bounds.size(); ++l) {
        ranges.push_back({&bounds[l], nullptr});
        ranges.push_back({&bounds[l], &bounds[(l * 7 + 5) % bounds.size()]});
        ranges.push_back({&bounds[l], &bounds[l]});
        ranges.push_back({nullptr, &bounds[l]});
      }
      TZelAccessor walker(table.get(), u"walker");
      walker.SetAccess(TZelSortNo(index), false);
      for (const auto& [lower, upper] : ranges) {
        std::vector<int32_t> expected, seen;
        for (const auto& entry : entries)
          if (table->TestFilterRange(index, lower ? info(*lower) : nullptr, upper ? info(*upper) : nullptr,
                                     *info(entry), 0) == 0)
            expected.push_back(info(entry)->DateiVerweis);
        // The whole keys (a bound's buffer holds no more than the index's).
        auto low = std::make_unique<TZelLongIndexInfo>();
        auto high = std::make_unique<TZelLongIndexInfo>();
        if (lower) std::memcpy(low.get(), lower->data(), bytes);
        if (upper) std::memcpy(high.get(), upper->data(), bytes);
        walker.SetRange(index, lower ? low.get() : nullptr, upper ? high.get() : nullptr);
        for (const bool held : {false, true}) {
          if (held) ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
          seen.clear();
          for (int16_t r = walker.First(); r == 0; r = walker.Next()) seen.push_back(walker.RecordNo());
          if (held) table->EndRead();
          ASSERT_EQ(seen, expected) << "lower " << (lower ? info(*lower)->DateiVerweis : 0) << " upper "
                                    << (upper ? info(*upper)->DateiVerweis : 0) << (held ? " held" : "");
        }
      }
    }
    EXPECT_TRUE(inPlace);
  }
}

TEST_F(AccessorTest, SetBestAccessTakesTheConditionsIndexAndBounds) {
  auto a = NewAccessor();
  IdFilter none(*table_, {});
  EXPECT_FALSE(a->SetBestAccess(none));
  EXPECT_EQ(a->AccessType(), tatRecordNo);
  IdFilter byName(*table_, {});
  byName.BestIndex = byName_;
  byName.BestLower = u"b";
  byName.BestUpper = u"c";
  ASSERT_EQ(byName_, 0);  // index 0 is a real index
  ASSERT_TRUE(a->SetBestAccess(byName));
  EXPECT_EQ(a->AccessType(), tatIndex);
  EXPECT_TRUE(a->HasRange());
  std::vector<int32_t> walk;
  for (int16_t r = a->First(); r == 0; r = a->Next()) walk.push_back(a->RecordNo());
  EXPECT_EQ(walk, (std::vector<int32_t>{2, 6}));
}

// An index that moves to another slot takes the accessors that walk it
// along: they go on walking the same index, not the one now in the old slot.
TEST_F(AccessorTest, AnIndexThatMovesTakesItsAccessorsAlong) {
  const TZelIndexNo byId = TZelIndexNo(table_->CreateIndex(u"ById", u"-Id", false, 0, nullptr));
  ASSERT_GT(byId, byName_) << session_->Error();
  auto onName = NewAccessor();
  auto onId = NewAccessor();
  auto plain = NewAccessor();
  onName->SetAccess(byName_, false);
  onId->SetAccess(byId, false);
  auto walk = [](TZelAccessor& A) {
    std::vector<int32_t> order;
    for (int16_t r = A.First(); r == 0; r = A.Next()) order.push_back(A.RecordNo());
    return order;
  };
  const std::vector<int32_t> nameOrder = walk(*onName), idOrder = walk(*onId);
  ASSERT_NE(nameOrder, idOrder);
  ASSERT_EQ(table_->MoveIndex(byId, byName_), 0);
  EXPECT_EQ(onId->CurrentIndexNo(), byName_);
  EXPECT_EQ(onName->CurrentIndexNo(), TZelIndexNo(byName_ + 1));
  EXPECT_EQ(plain->AccessType(), tatRecordNo);
  EXPECT_EQ(walk(*onId), idOrder);
  EXPECT_EQ(walk(*onName), nameOrder);
}

TEST_F(AccessorTest, LocateRecordFindsExactKeysOnly) {
  auto a = NewAccessor();
  EXPECT_EQ(a->LocateRecord(byName_, u"e", u','), 1);
  EXPECT_EQ(a->RecordNo(), 5);
  EXPECT_EQ(a->LocateRecord(byName_, u"bb", u','), 0);
  EXPECT_EQ(a->RecordNo(), 5);
  EXPECT_EQ(a->LocateRecord(TZelIndexNo(byName_ + 3), u"e", u','), -95);
  a->SetAccess(byName_, false);
  EXPECT_EQ(a->LocateRecord(byName_, u"a", u','), 1);
  EXPECT_EQ(a->RecordNo(), 4);
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 2);

  // LocateRecord2: the first valid record at or after the key.
  std::vector<uint8_t> keyBytes(size_t(table_->GetIndexFile(byName_)->IndSize()) + 8, 0);
  auto& key = *reinterpret_cast<TZelLongIndexInfo*>(keyBytes.data());
  ASSERT_EQ(table_->StringToIndex(byName_, u"bb", 1, u',', key), 0);
  bool exact = false;
  EXPECT_EQ(a->LocateRecord2(byName_, key, exact, 1), 6);
  EXPECT_FALSE(exact);
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{5}));
  exact = false;
  EXPECT_EQ(a->LocateRecord2(byName_, key, exact, 1), 5);
  ASSERT_EQ(a->GotoRecord(5), 0);
  exact = true;
  EXPECT_EQ(a->LocateRecord2(byName_, key, exact, 1), 0);
  EXPECT_EQ(a->RecordNo(), 5);
}

TEST_F(AccessorTest, BookmarkOperationsAndCommonRecords) {
  auto a = NewAccessor();
  TZelBookmarkList list;
  IdFilter evens(*table_, {2, 4, 6});
  a->AppendBookmarks(&evens, nullptr, list);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(a->AccessType(), tatRecordNo);
  IdFilter small(*table_, {1, 2, 3, 4});
  a->IntersectBookmarks(&small, list);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_GE(list.Find(2), 0);
  EXPECT_GE(list.Find(4), 0);
  EXPECT_EQ(a->Bookmarks().Count(), 0);  // its own list came back
  IdFilter four(*table_, {4});
  a->RemoveBookmarks(&four, list);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Find(4), -1);

  // The first record of b's walk that a accepts.
  auto b = NewAccessor();
  b->SetAccess(byName_, false);
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{3, 5}));
  ASSERT_EQ(a->GotoRecord(3), 0);
  EXPECT_TRUE(a->FindFirstCommonRecord(*b, false));
  EXPECT_EQ(a->RecordNo(), 3);
  EXPECT_TRUE(a->FindFirstCommonRecord(*b, true));
  EXPECT_EQ(a->RecordNo(), 5);
  a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{}));
  EXPECT_FALSE(a->FindFirstCommonRecord(*b, true));
  EXPECT_EQ(a->RecordNo(), 5);
  // A record of the other walk that lies outside this accessor's key range
  // is not common, nor one outside the reference accessor's range.
  auto inRange = NewAccessor();
  inRange->SetAccess(byName_, false);
  ASSERT_EQ(inRange->SetRange(0, u"b", u',', u"c"), 0);  // records 2 and 6
  auto byNumber = NewAccessor();
  EXPECT_TRUE(inRange->FindFirstCommonRecord(*byNumber, true));
  EXPECT_EQ(inRange->RecordNo(), 2);
  TZelBookmarkList common;
  byNumber->AppendBookmarks(nullptr, inRange.get(), common);
  EXPECT_EQ(common.Count(), 2);
  EXPECT_GE(common.Find(6), 0);
}

// A scan by record numbers reads its records a block at a time: the
// records passed, the list removed from and where the accessor ends must be
// those of a walk that reads them one by one (First, Next), over tables
// whose records fill several blocks, enciphered or not, within record
// ranges, and for a condition that raises part-way.
struct BlockScanCase {
  const char* Name;
  int16_t Level;
  TZelEncryptionMethod Method;
  const char16_t* Key;
  int32_t Lower, Upper;  // the condition's record-number bounds; 0: none
  int32_t Failing;  // the record whose evaluation raises; 0: none
};

// An Id filter that bounds the scan by record numbers.
class RecordRangeFilter : public IdFilter {
 public:
  RecordRangeFilter(TZelRelation& Relation, std::set<int32_t> Ids, int32_t Failing, int32_t Lower, int32_t Upper)
      : IdFilter(Relation, std::move(Ids), Failing), FLower(Lower), FUpper(Upper) {}
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) override {
    if (FLower == 0 && FUpper == 0) return -1;
    Lower.DateiVerweis = FLower;
    Upper.DateiVerweis = FUpper;
    return TZelAccessor::kRecordNoAccess;
  }

 private:
  int32_t FLower, FUpper;
};

TEST_F(BaseTableTest, ScansInRecordOrderPassWhatAWalkRecordByRecordPasses) {
  const BlockScanCase cases[] = {
      {"plain", 6, temNone, u"", 0, 0, 0},
      {"enciphered", 6, temRijndael, u"secret", 0, 0, 0},
      {"level 5, enciphered", 5, temBlowfish, u"secret", 0, 0, 0},
      {"range across blocks", 6, temNone, u"", 700, 3300, 0},
      {"range within a block", 6, temRijndael, u"secret", 5, 9, 0},
      {"range from the last record", 6, temNone, u"", 3500, 0, 0},
      {"range up to the second record", 6, temNone, u"", 0, 2, 0},
      {"range past the records", 6, temNone, u"", 3600, 0, 0},
      {"raising in the second block", 6, temNone, u"", 0, 0, 1700},
  };
  constexpr int32_t kRecords = 3500;
  // Ids are scrambled so that the accepted records are spread unevenly.
  auto idOf = [](int32_t RecNo) { return int32_t((int64_t(RecNo) * 7919) % 10007); };
  std::set<int32_t> accepted;
  for (int32_t r = 1; r <= kRecords; ++r)
    if (idOf(r) % 3 == 0) accepted.insert(idOf(r));
  int n = 0;
  for (const BlockScanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "s" + std::to_string(n++) + (c.Level == 6 ? ".zelt" : ".dat");
    ASSERT_EQ(Create(name, c.Level, {{u"Id", ctInteger}, {u"Name", ctString, 20}}, c.Method, c.Key), 0)
        << session_->Error();
    int16_t result = 0;
    auto table = session_->Open(Path(name), 0x10F, result, c.Key);
    ASSERT_EQ(result, 0) << session_->Error();
    std::vector<uint8_t> record = Record(*table);
    for (int32_t r = 1; r <= kRecords; ++r) {
      table->SetInt32(record.data(), 1, idOf(r), false);
      table->SetAsStringW(record.data(), 2, u"name " + os::IntToStr(r), false);
      ASSERT_EQ(table->AppendRecord(record.data(), {}), r) << session_->Error();
    }
    ASSERT_TRUE(table->ReadsRecordBlocks());
    ASSERT_GT(kRecords * table->GetRecordSize(), 2 * 32768) << "the records fill fewer than three blocks";
    auto configured = [&] { return std::make_unique<TZelAccessor>(table.get(), u"scan"); };
    RecordRangeFilter filter(*table, accepted, c.Failing != 0 ? idOf(c.Failing) : 0, c.Lower, c.Upper);

    // The model: a walk reading record by record within the same bounds.
    auto walker = configured();
    if (c.Lower != 0 || c.Upper != 0)
      ASSERT_EQ(walker->SetRange(0, c.Lower != 0 ? os::IntToStr(c.Lower) : String(), u',',
                                 c.Upper != 0 ? os::IntToStr(c.Upper) : String()),
                0)
          << session_->Error();
    TZelBookmarkList walked;
    bool walkRaised = false;
    int32_t lastWalked = -1;
    try {
      for (int16_t r = walker->First(); r == 0; r = walker->Next()) {
        lastWalked = walker->RecordNo();
        if (filter.Evaluate(walker->RltnIdx(), walker->RecordPtr())) walked.Append(walker->RecordNo());
      }
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 81);
      walkRaised = true;
    }
    ASSERT_EQ(walkRaised, c.Failing != 0);

    auto scanner = configured();
    TZelBookmarkList scanned;
    bool scanRaised = false;
    try {
      scanner->AppendBookmarks(&filter, nullptr, scanned);
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 81);
      scanRaised = true;
    }
    EXPECT_EQ(scanRaised, walkRaised);
    ASSERT_EQ(scanned.Count(), walked.Count());
    for (int32_t i = 0; i < walked.Count(); ++i) ASSERT_EQ(scanned.GetItem(i), walked.GetItem(i)) << "entry " << i;
    // The scan ends on the last record it stood on, in record order.
    EXPECT_EQ(scanner->RecordNo(), lastWalked);
    EXPECT_EQ(scanner->AccessType(), tatRecordNo);
    if (lastWalked > 0) {
      std::vector<uint8_t> expected = Record(*table);
      ASSERT_EQ(table->ReadRecord(lastWalked, expected.data()), 0);
      EXPECT_EQ(std::vector<uint8_t>(scanner->RecordPtr(), scanner->RecordPtr() + expected.size()), expected);
    }
    if (c.Failing != 0) continue;

    // Removing what the condition passes from every record leaves the rest.
    auto remover = configured();
    TZelBookmarkList rest;
    for (int32_t r = 1; r <= kRecords; ++r) rest.Append(r);
    remover->RemoveBookmarks(&filter, rest);
    EXPECT_EQ(rest.Count(), kRecords - walked.Count());
    for (int32_t i = 0; i < walked.Count(); ++i) EXPECT_EQ(rest.Find(walked.GetItem(i)), -1);
    EXPECT_EQ(table->Services()->LastErrorCode(), 0) << os::StringToUtf8(table->Services()->LastErrorMsg());
  }
}

// Block steps against First and Next over tables of sizes around the
// blocks' (16 records first, then twice as many each time), with and
// without a read lock held around the walk (without one every step reads
// its own record): the same records, images and sequence numbers, and the
// same end.
TEST_F(BaseTableTest, BlockStepsWalkWhatFirstAndNextWalk) {
  const int32_t sizes[] = {0, 1, 16, 17, 48, 49, 3500};
  int n = 0;
  for (const int32_t records : sizes)
    for (const bool held : {true, false}) {
      SCOPED_TRACE(std::to_string(records) + (held ? " records, read lock held" : " records, no lock held"));
      const std::string name = "steps" + std::to_string(n++) + ".zelt";
      ASSERT_EQ(Create(name, 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
      int16_t result = 0;
      auto table = session_->Open(Path(name), 0x10F, result);
      ASSERT_EQ(result, 0) << session_->Error();
      std::vector<uint8_t> record = Record(*table);
      for (int32_t r = 1; r <= records; ++r) {
        table->SetInt32(record.data(), 1, r * 7, false);
        table->SetAsStringW(record.data(), 2, u"name " + os::IntToStr(r), false);
        ASSERT_EQ(table->AppendRecord(record.data(), {}), r) << session_->Error();
      }
      TZelVirtualRelation alias(table->Services(), table.get(), u"alias");
      ASSERT_EQ(alias.Open(false), 0) << session_->Error();
      if (held) ASSERT_EQ(table->BeginRead(true), 0);
      TZelAccessor walker(&alias, u"walk"), stepper(&alias, u"steps");
      int16_t w = walker.First(), s = stepper.StepInBlocks(true);
      for (int32_t i = 0;; ++i) {
        ASSERT_EQ(s, w) << "step " << i;
        ASSERT_EQ(stepper.RecordNo(), walker.RecordNo()) << "step " << i;
        if (w != 0) break;
        ASSERT_EQ(stepper.SequenceNo(), walker.SequenceNo()) << "step " << i;
        ASSERT_EQ(std::vector<uint8_t>(stepper.RecordPtr(), stepper.RecordPtr() + record.size()),
                  std::vector<uint8_t>(walker.RecordPtr(), walker.RecordPtr() + record.size()))
            << "step " << i;
        w = walker.Next();
        s = stepper.StepInBlocks(false);
      }
      EXPECT_EQ(w, -err::kRecordNotFound);
      if (held) table->EndRead();
      EXPECT_EQ(table->CountReadLocks(), 0);
      EXPECT_EQ(table->Services()->LastErrorCode(), 0) << os::StringToUtf8(table->Services()->LastErrorMsg());
    }
}

// A block read ahead is not read from once the table could have been
// written: the read lock given back and taken again, a write lock held (an
// UPDATE's walk), or no lock at all (a plain walk of First and Next, the
// file lock kept between its steps) while a record ahead changes.
TEST_F(AccessorTest, BlockStepsReadAChangedRecordAfresh) {
  ExpectIdsAfterRecord4Changes(
      [](TZelAccessor& stepper, bool) {
        ASSERT_EQ(stepper.First(), 0);
        ASSERT_EQ(stepper.RecordNo(), 1);
      },
      [](TZelAccessor& stepper) {
        std::vector<int32_t> ids;
        for (int16_t r = stepper.Next(); r == 0; r = stepper.Next()) {
          int32_t id = 0;
          stepper.ReadInt32(1, id);
          ids.push_back(id);
        }
        return ids;
      },
      {2, 3, 40, 5, 6});
}

// Records read ahead by a list of numbers (a result's rows): GotoRecord
// takes their images in turn, and reads the stored record when it was
// changed after the list was read, however the locks stood.
TEST_F(AccessorTest, RecordsReadAheadGiveWayToAChange) {
  const std::vector<int32_t> list = {6, 2, 4, 4, 1, 5};
  ExpectIdsAfterRecord4Changes(
      [&](TZelAccessor& reader, bool ReadLockHeld) {
        reader.ReadRecordsAhead(list.data(), int32_t(list.size()));
        ASSERT_TRUE(reader.HasRecordAhead(6) || !ReadLockHeld) << "a read lock held keeps them steady";
        ASSERT_EQ(reader.GotoRecord(6), 0);
      },
      [&](TZelAccessor& reader) {
        std::vector<int32_t> ids;
        for (size_t i = 1; i < list.size(); ++i) {
          EXPECT_EQ(reader.GotoRecord(list[i]), 0);
          int32_t id = 0;
          reader.ReadInt32(1, id);
          ids.push_back(id);
        }
        return ids;
      },
      {2, 40, 40, 1, 5});
}

// Records read ahead stand for their own existence only while the table
// stays steady: after the read lock is given back and a delete drops the
// last slot (the last record moved into the hole), going to the last
// number read ahead is refused, and the hole shows the moved record.
TEST_F(AccessorTest, RecordsReadAheadOfADeletedSlotAreNotFound) {
  TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  TZelAccessor reader(&alias, u"reader");
  const std::vector<int32_t> list = {1, 6};
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  ASSERT_TRUE(reader.ReadRecordsAhead(list.data(), int32_t(list.size())));
  ASSERT_EQ(reader.GotoRecord(1), 0);
  table_->EndRead();
  ASSERT_EQ(Delete(*table_, 2), 0) << session_->Error();
  ASSERT_EQ(table_->GetRecordCount(), 5);
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  EXPECT_TRUE(reader.HasRecordAhead(6));
  EXPECT_EQ(reader.GotoRecord(6), -err::kRecordNotFound);
  EXPECT_EQ(reader.RecordNo(), 1);
  ASSERT_EQ(reader.GotoRecord(2), 0);
  int32_t id = 0;
  reader.ReadInt32(1, id);
  EXPECT_EQ(id, 6);
  table_->EndRead();
}

// A record read ahead under a dirty-read transaction's kept read lock
// (its own append, not yet committed) is gone once the transaction is
// rolled back: the rollback's upgrade moves the steady mark, so going to
// it asks the table again and is refused.
TEST_F(AccessorTest, RecordsReadAheadOfAnAppendRolledBackAreNotFound) {
  TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  TZelAccessor reader(&alias, u"reader");
  session_->services.SetIsolationLevel(tilDirtyRead);
  ASSERT_EQ(table_->BeginWrite(true), 0) << session_->Error();
  ASSERT_EQ(Append(*table_, 7, u"g"), 7) << session_->Error();
  table_->EndWrite();
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  const std::vector<int32_t> list = {1, 7};
  ASSERT_TRUE(reader.ReadRecordsAhead(list.data(), int32_t(list.size())));
  ASSERT_EQ(reader.GotoRecord(1), 0);
  table_->EndRead();
  session_->services.SetIsolationLevel(tilNone);
  ASSERT_EQ(table_->UndoModifications(), 0) << session_->Error();
  ASSERT_EQ(table_->GetRecordCount(), 6);
  EXPECT_TRUE(reader.HasRecordAhead(7));
  EXPECT_EQ(reader.GotoRecord(7), -err::kRecordNotFound);
  EXPECT_EQ(reader.RecordNo(), 1);
  // The transaction's kept read lock.
  while (table_->CountReadLocks() > 0) table_->EndRead();
}

// A list that names a record the table does not hold ends the records
// read ahead there, with no error left behind; a record taken out of turn
// is read as stored, and the list goes on from where it stood.
TEST_F(AccessorTest, RecordsReadAheadStopAtANumberNotHeld) {
  TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
  TZelAccessor reader(&alias, u"reader");
  const std::vector<int32_t> list = {3, 1, 99, 2};
  table_->Services()->ClearLastError();
  reader.ReadRecordsAhead(list.data(), int32_t(list.size()));
  EXPECT_EQ(table_->Services()->LastErrorCode(), 0);
  EXPECT_TRUE(reader.HasRecordAhead(3));
  ASSERT_EQ(reader.GotoRecord(5), 0);
  EXPECT_TRUE(reader.HasRecordAhead(3));
  std::vector<int32_t> ids;
  for (int32_t recNo : {5, 3, 1, 2}) {
    ASSERT_EQ(reader.GotoRecord(recNo), 0);
    int32_t id = 0;
    reader.ReadInt32(1, id);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 3, 1, 2}));
  EXPECT_FALSE(reader.HasRecordAhead(99));
  EXPECT_EQ(reader.GotoRecord(99), -19);
  table_->EndRead();
}

// An index walk standing on a record it has not read yet, whose key another
// accessor changes meanwhile: reading the record puts the walk where the
// record now stands in the order, and the next step goes on from there.
// By name: a(4) b(2) c(6) d(1) e(5) f(3); record 2 becomes "ee".
TEST_F(AccessorTest, AWalkGoesOnFromWhereTheRecordItReadNowStands) {
  enum Held { kNone, kWrite, kAlias };
  struct Case {
    const char* Name;
    Held Lock;
    bool ByLookUp;  // record 2 reached by a look-up on the walk's own order
  };
  const Case cases[] = {{"no lock held", kNone, false},
                        {"write lock held", kWrite, false},
                        {"walking an alias", kAlias, false},
                        {"looked up", kNone, true},
                        {"looked up on an alias", kAlias, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelVirtualRelation alias(table_->Services(), table_.get(), u"alias");
    ASSERT_EQ(alias.Open(false), 0) << session_->Error();
    if (c.Lock == kWrite) ASSERT_EQ(table_->BeginWrite(true), 0) << session_->Error();
    TZelAccessor walker(c.Lock == kAlias ? static_cast<TZelRelation*>(&alias) : table_.get(), u"walker");
    walker.SetAccess(byName_, false);
    if (c.ByLookUp) {
      ASSERT_EQ(walker.LocateRecord(byName_, u"b", u','), 1);
    } else {
      ASSERT_EQ(walker.First(), 0);
      EXPECT_EQ(NameOf(walker), "a");
      ASSERT_EQ(walker.Next(), 0);
    }
    ASSERT_EQ(walker.RecordNo(), 2);
    auto editor = NewAccessor();
    ASSERT_EQ(editor->GotoRecord(2), 0);
    ASSERT_EQ(editor->Edit(), 0) << session_->Error();
    editor->SetAsStringW(2, u"ee", false);
    ASSERT_EQ(editor->Post(), 0) << session_->Error();
    EXPECT_EQ(NameOf(walker), "ee");
    ASSERT_EQ(walker.Next(), 0);
    EXPECT_EQ(NameOf(walker), "f");
    ASSERT_EQ(walker.Prior(), 0);
    EXPECT_EQ(NameOf(walker), "ee");
    ASSERT_EQ(walker.Prior(), 0);
    EXPECT_EQ(NameOf(walker), "e");
    if (c.Lock == kWrite) table_->EndWrite();
    // Back as it was for the next case.
    ASSERT_EQ(editor->GotoRecord(2), 0);
    ASSERT_EQ(editor->Edit(), 0) << session_->Error();
    editor->SetAsStringW(2, u"b", false);
    ASSERT_EQ(editor->Post(), 0) << session_->Error();
  }
}

// A walk that goes to another record by its number and back, as a look-up
// on the walk's own data set does, goes on from its own record: the key the
// other record's read left must not stand for it. By name: a(4) b(2) c(6)
// d(1) e(5) f(3).
TEST_F(AccessorTest, AWalkThatWentElsewhereByNumberGoesOnFromItsRecord) {
  struct Case {
    const char* Name;
    bool ReadFirst;  // the walk's record read before it goes elsewhere
  };
  for (const Case& c : {Case{"record not read", false}, Case{"record read", true}}) {
    SCOPED_TRACE(c.Name);
    auto walker = NewAccessor();
    walker->SetAccess(byName_, false);
    ASSERT_EQ(walker->First(), 0);
    ASSERT_EQ(walker->Next(), 0);
    ASSERT_EQ(walker->RecordNo(), 2);
    if (c.ReadFirst) EXPECT_EQ(NameOf(*walker), "b");
    ASSERT_EQ(walker->GotoRecord(5), 0);
    EXPECT_EQ(NameOf(*walker), "e");
    ASSERT_EQ(walker->GotoRecord(2), 0);
    EXPECT_EQ(NameOf(*walker), "b");
    ASSERT_EQ(walker->Next(), 0);
    EXPECT_EQ(NameOf(*walker), "c");
  }
}

// A relation standing for a table whose block reads fail, and some of
// whose records cannot be read at all (a damaged tile): the scan falls back
// to reading record by record, as does a walk on a relation that never reads
// blocks.
class BlockRefusingAlias : public TZelVirtualRelation {
 public:
  BlockRefusingAlias(TZelServices* Services, TZelRelation* Base, bool ReadsBlocks, std::set<int32_t> Unreadable)
      : TZelVirtualRelation(Services, Base, u"Damaged"), FReadsBlocks(ReadsBlocks), FUnreadable(std::move(Unreadable)) {}
  bool ReadsRecordBlocks() override { return FReadsBlocks; }
  int16_t ReadRecords(int32_t, int32_t, void*) override {
    ++BlockReads;
    return Services()->SetLastError(err::kReadFile, {String(u"damaged")});
  }
  int16_t ReadRecord(int32_t RecNo, void* RecBuffer) override {
    if (FUnreadable.count(RecNo) > 0) return Services()->SetLastError(err::kReadFile, {String(u"damaged")});
    return TZelVirtualRelation::ReadRecord(RecNo, RecBuffer);
  }
  int32_t BlockReads = 0;

 private:
  bool FReadsBlocks;
  std::set<int32_t> FUnreadable;
};

// Records 1..120 with Id n in record n, read through a BlockRefusingAlias.
// Every third record passes the filter; the one before the unreadable
// record 40 passes, so its bytes left in a buffer would pass record 40 too.
class UnreadableRecordTest : public BaseTableTest {
 protected:
  static constexpr int32_t kRecords = 120;
  void SetUp() override {
    BaseTableTest::SetUp();
    ASSERT_EQ(Create("damaged.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    int16_t result = 0;
    table_ = session_->Open(Path("damaged.zelt"), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    std::vector<uint8_t> record = Record(*table_);
    for (int32_t r = 1; r <= kRecords; ++r) {
      table_->SetInt32(record.data(), 1, r, false);
      ASSERT_EQ(table_->AppendRecord(record.data(), {}), r) << session_->Error();
    }
    for (int32_t r = 3; r <= kRecords; r += 3) thirds_.insert(r);
  }
  void TearDown() override {
    table_.reset();
    BaseTableTest::TearDown();
  }

  std::unique_ptr<TZelBaseTable> table_;
  std::set<int32_t> thirds_;
};

TEST_F(UnreadableRecordTest, ScansThatCannotReadABlockOrARecord) {
  struct Case {
    const char* Name;
    bool ReadsBlocks;
    std::set<int32_t> Unreadable;
  };
  const Case cases[] = {
      {"block reads fail, records read", true, {}},
      {"block reads fail, record 40 unreadable", true, {40}},
      {"record by record, record 40 unreadable", false, {40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BlockRefusingAlias alias(table_->Services(), table_.get(), c.ReadsBlocks, c.Unreadable);
    ASSERT_EQ(alias.Open(false), 0) << session_->Error();
    // The session log: an error put back as it was is not logged again. It
    // lies in the test's directory, not wherever the suite was started.
    table_->Services()->SetPrivateDir(dir_.Dir());
    ASSERT_EQ(table_->Services()->SetLogLevel(2), 0);
    TZelAccessor scanner(&alias, u"scan");
    IdFilter filter(alias, thirds_);
    TZelBookmarkList passed;
    int16_t raised = 0;
    // An error recorded before the scan: a block read that failed but
    // whose records were all read after it leaves it as it was.
    table_->Services()->SetLastError(err::kInvalidParameterValue, {String(u"before")});
    const String messageBefore = table_->Services()->LastErrorMsg();
    try {
      scanner.AppendBookmarks(&filter, nullptr, passed);
    } catch (const EZelEngine& e) {
      raised = e.Code();
    }
    EXPECT_EQ(scanner.AccessType(), tatRecordNo);
    if (c.ReadsBlocks) EXPECT_GT(alias.BlockReads, 0);
    std::set<int32_t> expected = thirds_;
    if (!c.Unreadable.empty()) {
      // The scan stops at the record it cannot read, with the read error.
      EXPECT_EQ(raised, err::kReadFile);
      expected.erase(expected.lower_bound(40), expected.end());
    } else {
      EXPECT_EQ(raised, 0);
      EXPECT_EQ(scanner.RecordNo(), kRecords);
      EXPECT_EQ(table_->Services()->LastErrorCode(), err::kInvalidParameterValue);
      EXPECT_EQ(table_->Services()->LastErrorMsg(), messageBefore);
    }
    {
      std::ifstream log(os::StringToUtf8(table_->Services()->LogFileName(1)), std::ios::binary);
      int logged = 0;
      for (std::string line; std::getline(log, line);) logged += line.find("before") != std::string::npos ? 1 : 0;
      EXPECT_EQ(logged, 1) << "the error recorded before the scan, logged once";
    }
    ASSERT_EQ(table_->Services()->SetLogLevel(0), 0);
    std::set<int32_t> got;
    for (int32_t i = 0; i < passed.Count(); ++i) got.insert(passed.GetItem(i));
    EXPECT_EQ(got, expected);

    // Removing: the same records go, and no other; without an error before,
    // none after.
    TZelBookmarkList rest;
    for (int32_t r = 1; r <= kRecords; ++r) rest.Append(r);
    raised = 0;
    table_->Services()->ClearLastError();
    try {
      scanner.RemoveBookmarks(&filter, rest);
    } catch (const EZelEngine& e) {
      raised = e.Code();
    }
    EXPECT_EQ(raised, c.Unreadable.empty() ? 0 : err::kReadFile);
    EXPECT_EQ(table_->Services()->LastErrorCode(), raised);
    std::set<int32_t> removed;
    for (int32_t r = 1; r <= kRecords; ++r)
      if (rest.Find(r) < 0) removed.insert(r);
    EXPECT_EQ(removed, expected);

    // Without a condition nothing needs reading: every record is taken.
    TZelBookmarkList all;
    scanner.AppendBookmarks(nullptr, nullptr, all);
    EXPECT_EQ(all.Count(), kRecords);
  }
}

// Every walk that judges records by a condition, where record 40 cannot be
// read and the buffer still holds a passing record's bytes: the walk ends
// with the read error as the session's last error, having judged no record
// on another's bytes, and a failed step stays where it was.
TEST_F(UnreadableRecordTest, WalksThatCannotReadARecordEndWithItsReadError) {
  ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
  const TZelIndexNo byId = table_->CreateIndex(u"ById", u"Id", false, 0, nullptr);
  ASSERT_GE(byId, 0) << session_->Error();
  BlockRefusingAlias alias(table_->Services(), table_.get(), false, {40});
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  auto thirdsFilter = [&] { return std::make_unique<IdFilter>(alias, thirds_); };
  auto range = [](int32_t From, int32_t To) {
    std::vector<int32_t> r;
    for (int32_t n = From; From <= To ? n <= To : n >= To; n += From <= To ? 1 : -1) r.push_back(n);
    return r;
  };
  auto thirdsIn = [&](int32_t From, int32_t To) {
    std::vector<int32_t> r;
    for (int32_t n : range(From, To))
      if (thirds_.count(n)) r.push_back(n);
    return r;
  };
  // Stands A on record N with its image read: the bytes a failed read
  // leaves in the buffer.
  auto readOn = [](TZelAccessor& A, int32_t N) {
    ASSERT_EQ(A.GotoRecord(N), 0);
    A.RecordPtrExc();
  };
  // Each walk fills Seen with the records it took and answers the code it
  // ended with (a negative answer or a raised error, as a positive code).
  using Walk = std::function<int16_t(TZelAccessor&, std::vector<int32_t>&)>;
  auto walkOn = [](TZelAccessor& A, std::vector<int32_t>& Seen, bool Backwards) {
    int16_t r = Backwards ? A.Last() : A.First();
    for (; r == 0; r = Backwards ? A.Prior() : A.Next()) Seen.push_back(A.RecordNo());
    return int16_t(-r);
  };
  // FindFirstCommonRecord over another accessor's walk from record 40,
  // its buffer holding record 39; the filter on the other walk or on A.
  auto searchFrom40 = [&](TZelAccessor& A, std::vector<int32_t>& Seen, bool FilterOnA) {
    TZelAccessor other(&alias, u"other");
    (FilterOnA ? A : other).SetFilter(thirdsFilter());
    readOn(other, 39);
    EXPECT_EQ(other.SetRange(0, u"40", u',', u""), 0);
    try {
      if (A.FindFirstCommonRecord(other, true)) Seen.push_back(A.RecordNo());
    } catch (const EZelEngine& e) {
      return e.Code();
    }
    return int16_t(0);
  };
  // LocateRecord2 for the nearest key from 40, standing on record 39 read.
  auto locate40 = [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
    readOn(A, 39);
    auto key = std::make_unique<TZelLongIndexInfo>();
    EXPECT_GE(alias.StringToIndex(byId, u"40", 0, u',', *key), 0);
    bool exact = false;
    if (const int32_t found = A.LocateRecord2(byId, *key, exact, 1); found > 0) Seen.push_back(found);
    return alias.Services()->LastErrorCode();
  };
  struct Case {
    const char* Name;
    Walk Run;
    std::vector<int32_t> Seen;
    int32_t StaysOn;  // the record the accessor ends on; 0: not checked
  };
  const Case cases[] = {
      {"forwards under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         return walkOn(A, Seen, false);
       },
       thirdsIn(1, 39), 39},
      {"backwards under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         return walkOn(A, Seen, true);
       },
       thirdsIn(120, 41), 42},
      {"reversed under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetAccess(TZelAccessor::kRecordNoAccess, true);
         A.SetFilter(thirdsFilter());
         return walkOn(A, Seen, false);
       },
       thirdsIn(120, 41), 42},
      {"in index order under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetAccess(byId, false);
         A.SetFilter(thirdsFilter());
         return walkOn(A, Seen, false);
       },
       thirdsIn(1, 39), 39},
      {"a static filter's list under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         auto list = std::make_unique<TZelBookmarkList>();
         for (int32_t n : range(1, kRecords)) list->Append(n);
         A.SetBookmarks(std::move(list));
         A.SetAccess(TZelAccessor::kBookmarkAccess, false);
         A.SetFilter(thirdsFilter());
         return walkOn(A, Seen, false);
       },
       thirdsIn(1, 39), 39},
      {"First in a range from the unreadable record",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         readOn(A, 39);
         EXPECT_EQ(A.SetRange(0, u"40", u',', u""), 0);
         return walkOn(A, Seen, false);
       },
       {}, 39},
      {"Last in a range up to the unreadable record",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         readOn(A, 42);
         EXPECT_EQ(A.SetRange(0, u"", u',', u"40"), 0);
         return walkOn(A, Seen, true);
       },
       {}, 42},
      {"counting under a filter",
       [&](TZelAccessor& A, std::vector<int32_t>&) {
         A.SetFilter(thirdsFilter());
         EXPECT_EQ(A.RecordCount(), -1);
         return alias.Services()->LastErrorCode();
       },
       {}, 0},
      {"revalidating the unreadable record",
       [&](TZelAccessor& A, std::vector<int32_t>&) {
         A.SetFilter(thirdsFilter());
         readOn(A, 39);
         EXPECT_EQ(A.GotoRecord(40), 0);
         EXPECT_FALSE(A.IsValidRecord());
         return alias.Services()->LastErrorCode();
       },
       {}, 40},
      {"revalidating in place",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         readOn(A, 39);
         EXPECT_EQ(A.GotoRecord(40), 0);
         const int16_t r = A.MoveBy(0);
         if (r == 0) Seen.push_back(A.RecordNo());
         return int16_t(-r);
       },
       {}, 40},
      {"locating by key",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetFilter(thirdsFilter());
         return locate40(A, Seen);
       },
       {}, 39},
      // In the index's own order going to a record reads it: one that cannot
      // be read is no reason to go on to the next key.
      {"locating the nearest key in its own order",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         A.SetAccess(byId, false);
         return locate40(A, Seen);
       },
       {}, 39},
      {"intersecting a list",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) {
         TZelBookmarkList list;
         for (int32_t n : range(1, kRecords)) list.Append(n);
         IdFilter filter(alias, thirds_);
         int16_t code = 0;
         try {
           A.IntersectBookmarks(&filter, list);
         } catch (const EZelEngine& e) {
           code = e.Code();
         }
         // Walked from the last: above 40 judged, 40 and below left.
         for (int32_t s = list.FindFirst(); s >= 0; s = list.FindNext(s)) Seen.push_back(list.GetItem(s));
         return code;
       },
       [&] {
         std::vector<int32_t> kept = range(1, 40);
         for (int32_t n : thirdsIn(41, kRecords)) kept.push_back(n);
         return kept;
       }(),
       0},
      {"searching a filtered walk for this accessor's records",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) { return searchFrom40(A, Seen, false); }, {}, 0},
      {"searching a walk for records this accessor's filter passes",
       [&](TZelAccessor& A, std::vector<int32_t>& Seen) { return searchFrom40(A, Seen, true); }, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelAccessor a(&alias, u"walk");
    alias.Services()->ClearLastError();
    std::vector<int32_t> seen;
    EXPECT_EQ(c.Run(a, seen), err::kReadFile);
    EXPECT_EQ(seen, c.Seen);
    EXPECT_EQ(alias.Services()->LastErrorCode(), err::kReadFile);
    if (c.StaysOn != 0) EXPECT_EQ(a.RecordNo(), c.StaysOn);
  }

  // A record that can be read is judged as before: the same walks over the
  // table itself pass every third record.
  TZelAccessor plain(table_.get(), u"plain");
  plain.SetFilter(std::make_unique<IdFilter>(*table_, thirds_));
  table_->Services()->ClearLastError();
  std::vector<int32_t> seen;
  EXPECT_EQ(walkOn(plain, seen, false), 19);
  EXPECT_EQ(seen, thirdsIn(1, kRecords));
  EXPECT_EQ(plain.RecordCount(), int32_t(thirds_.size()));
  EXPECT_EQ(table_->Services()->LastErrorCode(), 0);
}

// ---- deletes -------------------------------------------------------------------------------------

TEST_F(AccessorTest, AccessorsInEveryOrderFollowADeleteAndTheMove) {
  // Record 2 ("b") goes; record 6 ("c") moves into its slot.
  auto onDeleted = NewAccessor();
  auto onMoved = NewAccessor();
  auto byNameOnDeleted = NewAccessor();
  auto byNameOnMoved = NewAccessor();
  auto marks = NewAccessor();
  ASSERT_EQ(onDeleted->GotoRecord(2), 0);
  ASSERT_EQ(onMoved->GotoRecord(6), 0);
  byNameOnDeleted->SetAccess(byName_, false);
  ASSERT_EQ(byNameOnDeleted->GotoRecord(2), 0);
  byNameOnMoved->SetAccess(byName_, false);
  ASSERT_EQ(byNameOnMoved->GotoRecord(6), 0);
  auto list = std::make_unique<TZelBookmarkList>();
  for (int32_t r : kBookmarks) list->Append(r);  // 5 2 6 3
  marks->SetBookmarks(std::move(list));
  marks->SetAccess(TZelAccessor::kBookmarkAccess, false);
  ASSERT_EQ(marks->GotoRecord(2), 0);
  std::vector<std::pair<int32_t, int32_t>> events;
  onMoved->OnRecordDeleted = [&](TZelAccessor*, int32_t D, int32_t M) { events.push_back({D, M}); };

  ASSERT_EQ(Delete(*table_, 2), 0) << session_->Error();
  EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{2, 6}}));

  // One number further: record 3.
  EXPECT_EQ(onDeleted->RecordNo(), 3);
  EXPECT_EQ(NameOf(*onDeleted), "f");
  // The moved record, renumbered.
  EXPECT_EQ(onMoved->RecordNo(), 2);
  EXPECT_EQ(NameOf(*onMoved), "c");
  EXPECT_EQ(onMoved->SequenceNo(), 2);
  // By name the deleted "b" is followed by "c", now record 2.
  EXPECT_EQ(byNameOnDeleted->RecordNo(), 2);
  EXPECT_EQ(NameOf(*byNameOnDeleted), "c");
  EXPECT_EQ(byNameOnMoved->RecordNo(), 2);
  EXPECT_EQ(byNameOnMoved->SequenceNo(), 2);
  ASSERT_EQ(byNameOnMoved->Next(), 0);
  EXPECT_EQ(NameOf(*byNameOnMoved), "d");
  // Bookmarks 5 2 6 3: 2 leaves, 6 becomes 2, and the accessor on 2 takes
  // the next bookmark.
  std::vector<int32_t> marksLeft;
  for (int32_t s = marks->Bookmarks().FindFirst(); s >= 0; s = marks->Bookmarks().FindNext(s))
    marksLeft.push_back(marks->Bookmarks()[s]);
  EXPECT_EQ(marksLeft, (std::vector<int32_t>{5, 2, 3}));
  EXPECT_EQ(marks->RecordNo(), 2);
  EXPECT_EQ(NameOf(*marks), "c");
  EXPECT_EQ(marks->SequenceNo(), 2);

  // Deleting the last record by name: the accessor goes to the new last.
  byNameOnMoved->SetAccess(byName_, false);
  ASSERT_EQ(byNameOnMoved->Last(), 0);
  ASSERT_EQ(NameOf(*byNameOnMoved), "f");
  ASSERT_EQ(Delete(*table_, byNameOnMoved->RecordNo()), 0);
  EXPECT_EQ(NameOf(*byNameOnMoved), "e");
  // Emptying the table: before the first record.
  for (int32_t n = table_->GetRecordCount(); n > 0; --n) ASSERT_EQ(Delete(*table_, n), 0);
  for (TZelAccessor* a : {onDeleted.get(), onMoved.get(), byNameOnDeleted.get(), marks.get()})
    EXPECT_EQ(a->RecordNo(), -1);
  EXPECT_EQ(onMoved->First(), -19);
}

TEST_F(AccessorTest, IndexRemovalAndEmptying) {
  const TZelIndexNo byId = table_->CreateIndex(u"ById", u"Id", false, 0, nullptr);
  ASSERT_GT(byId, byName_) << session_->Error();
  auto onName = NewAccessor();
  auto onId = NewAccessor();
  onName->SetAccess(byName_, false);
  onId->SetAccess(byId, true);
  ASSERT_EQ(onId->First(), 0);
  ASSERT_EQ(onId->RecordNo(), 6);
  // The accessor in that order refuses the removal.
  EXPECT_EQ(table_->CheckRemoveIndex(byName_), -116);
  onName->SetAccess(TZelAccessor::kRecordNoAccess, false);
  ASSERT_EQ(table_->DeleteIndex(byName_), 0) << session_->Error();
  // The stored table keeps the other index in its slot: the accessor's
  // number stays with it.
  EXPECT_EQ(onId->CurrentIndexNo(), byId);
  ASSERT_EQ(onId->Next(), 0);
  EXPECT_EQ(onId->RecordNo(), 5);
  // Removing the index of the order: record-number order.
  onName->SetAccess(byId, false);
  onId->SetAccess(TZelAccessor::kRecordNoAccess, false);
  onName->SetAccess(TZelAccessor::kRecordNoAccess, false);
  onId->SetAccess(byId, false);
  ASSERT_EQ(onId->GotoRecord(3), 0);
  onId->IndexRemoved(byId);
  EXPECT_EQ(onId->AccessType(), tatRecordNo);
  EXPECT_EQ(onId->RecordNo(), 3);

  // Emptying: before the first record, no bookmarks.
  onId->Bookmarks().Append(2);
  int emptied = 0;
  onId->OnRelationEmptied = [&] { ++emptied; };
  ASSERT_GE(table_->ClearDat(), 0) << session_->Error();
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(onId->RecordNo(), -1);
  EXPECT_EQ(onId->Bookmarks().Count(), 0);
  EXPECT_EQ(onId->First(), -19);
}

TEST_F(BaseTableTest, AccessorCountsFilteredAndBoundedOrdersOnlyBelowTenThousandRecords) {
  ASSERT_EQ(Create("big.zelt", 6, {{u"Id", ctInteger}}), 0) << session_->Error();
  int16_t result = 0;
  auto table = session_->Open(Path("big.zelt"), 0x10F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  ASSERT_EQ(table->Setup(false), 0);
  std::vector<uint8_t> record = Record(*table);
  ASSERT_EQ(table->BeginWrite(true), 0);
  for (int32_t i = 1; i < TZelAccessor::kMaxCountedRecords; ++i) {
    table->SetInt32(record.data(), 1, i, false);
    ASSERT_EQ(table->DataFile()->InsertRecord(record.data()), i);
  }
  table->EndWrite();
  const TZelIndexNo byId = table->CreateIndex(u"ById", u"Id", false, 0, nullptr);
  ASSERT_GE(byId, 0) << session_->Error();
  std::set<int32_t> some;
  for (int32_t i = 1; i <= 9999; i += 3) some.insert(i);
  TZelAccessor filtered(table.get(), u"filtered"), bounded(table.get(), u"bounded"), plain(table.get(), u"plain");
  filtered.SetFilter(std::make_unique<IdFilter>(*table, some));
  bounded.SetAccess(byId, false);
  ASSERT_EQ(bounded.SetRange(0, u"100", u',', u"199"), 0);
  plain.SetAccess(byId, false);
  EXPECT_EQ(filtered.RecordCount(), 3333);
  EXPECT_EQ(bounded.RecordCount(), 100);
  EXPECT_EQ(plain.RecordCount(), 9999);
  EXPECT_EQ(filtered.RecordNo(), -1);  // counting walked and came back
  table->SetInt32(record.data(), 1, 10000, false);
  ASSERT_EQ(table->AppendRecord(record.data(), {}), 10000) << session_->Error();
  EXPECT_EQ(filtered.RecordCount(), -1);
  EXPECT_EQ(bounded.RecordCount(), -1);
  EXPECT_EQ(plain.RecordCount(), 10000);
}

// ---- state -------------------------------------------------------------------------------------------

TEST_F(AccessorTest, PushChangePopRestoresOrderRangeAndPosition) {
  auto a = NewAccessor();
  a->SetAccess(byName_, true);
  ASSERT_EQ(a->SetRange(0, u"b", u',', u"e"), 0);
  ASSERT_EQ(a->First(), 0);
  ASSERT_EQ(a->Next(), 0);  // reversed b..e: 5 then 1
  ASSERT_EQ(a->RecordNo(), 1);
  const std::vector<uint8_t> key(reinterpret_cast<uint8_t*>(a->CurrentIndexInfoPtr()),
                                 reinterpret_cast<uint8_t*>(a->CurrentIndexInfoPtr()) + a->IndexInfoSize());
  a->Push();
  a->SetAccess(TZelAccessor::kRecordNoAccess, false);
  ASSERT_EQ(a->SetRange(0, u"3", u',', u"4"), 0);
  ASSERT_EQ(a->Last(), 0);
  ASSERT_EQ(a->RecordNo(), 4);
  a->Pop();
  EXPECT_EQ(a->AccessType(), tatIndex);
  EXPECT_EQ(a->CurrentIndexNo(), byName_);
  EXPECT_TRUE(a->Reverse());
  EXPECT_EQ(a->RecordNo(), 1);
  EXPECT_EQ(a->SequenceNo(), 2);
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(a->CurrentIndexInfoPtr()),
                                 reinterpret_cast<uint8_t*>(a->CurrentIndexInfoPtr()) + a->IndexInfoSize()),
            key);
  EXPECT_EQ(NameOf(*a), "d");
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 6);
  ASSERT_EQ(a->Next(), 0);
  EXPECT_EQ(a->RecordNo(), 2);
  EXPECT_EQ(a->Next(), -19);  // the range came back too
  EXPECT_TRUE(table_->Services()->Stack().Empty());
}

// An index step keeps what its range test found of the entry it took: a
// Next from it tests only the upper bound, and a reader learns whether the
// entry has the upper bound's key. Names by record: d b f a e c.
TEST_F(AccessorTest, AStepTrustsItsRangeTestOnlyWhileTheRangeAndTheEntryStay) {
  // Each change leaves the accessor on "b" (record 2) under the range d..f,
  // after a step had accepted "b" under a..f: the next step must test the
  // lower bound again, or it would take "c".
  struct Case {
    const char* Name;
    std::function<void(TZelAccessor&)> Change;
  };
  const Case cases[] = {
      {"a narrower range set", [](TZelAccessor& A) { ASSERT_EQ(A.SetRange(0, u"d", u',', u"f"), 0); }},
      {"taken over from an accessor on the same entry",
       [&](TZelAccessor& A) {
         auto s = NewAccessor();
         s->SetAccess(byName_, false);
         ASSERT_EQ(s->GotoRecord(2), 0);
         ASSERT_EQ(s->SetRange(0, u"d", u',', u"f"), 0);
         A.TakeOver(*s, tomCopy);
       }},
      {"popped back to a narrower range",
       [](TZelAccessor& A) {
         ASSERT_EQ(A.SetRange(0, u"d", u',', u"f"), 0);
         A.Push();
         ASSERT_EQ(A.SetRange(0, u"a", u',', u"f"), 0);
         ASSERT_EQ(A.First(), 0);
         ASSERT_EQ(A.Next(), 0);
         ASSERT_EQ(A.RecordNo(), 2);
         A.Pop();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    a->SetAccess(byName_, false);
    ASSERT_EQ(a->SetRange(0, u"a", u',', u"f"), 0);
    ASSERT_EQ(a->First(), 0);
    ASSERT_EQ(a->Next(), 0);
    ASSERT_EQ(a->RecordNo(), 2);
    c.Change(*a);
    ASSERT_EQ(a->RecordNo(), 2);
    if (a->Next() == 0) EXPECT_GE(NameOf(*a), "d");
  }

  // Whether the entry has the upper bound's key, as the step found it, over
  // a second "d" (record 7).
  ASSERT_EQ(Append(*table_, 7, u"d"), 7) << session_->Error();
  auto a = NewAccessor();
  a->SetAccess(byName_, false);
  ASSERT_EQ(a->SetRange(0, u"b", u',', u"d"), 0);
  TZelLongIndexInfo* lower = nullptr;
  TZelLongIndexInfo* upper = nullptr;
  a->GetRange(lower, upper);
  ASSERT_NE(upper, nullptr);
  const TZelSortDef& def = *table_->GetIndexFile(byName_)->IndexDef();
  std::string walked;
  for (int16_t r = a->First(); r == 0; r = a->Next()) {
    bool onUpper = false;
    ASSERT_TRUE(a->KnownOnUpperBound(onUpper)) << NameOf(*a);
    EXPECT_EQ(onUpper, table_->IsSameIndexKey(*a->CurrentIndexInfoPtr(), *upper, def)) << NameOf(*a);
    walked += NameOf(*a) + (onUpper ? "!" : "");
  }
  EXPECT_EQ(walked, "bcd!d!");
  // Not known once the range is set again, nor without an upper bound.
  ASSERT_EQ(a->Last(), 0);
  bool onUpper = false;
  EXPECT_TRUE(a->KnownOnUpperBound(onUpper));
  ASSERT_EQ(a->SetRange(0, u"b", u',', u"d"), 0);
  EXPECT_FALSE(a->KnownOnUpperBound(onUpper));
  ASSERT_EQ(a->SetRange(0, u"b", u',', u""), 0);
  ASSERT_EQ(a->First(), 0);
  EXPECT_FALSE(a->KnownOnUpperBound(onUpper));
}

TEST_F(AccessorTest, TakeOverInItsThreeModes) {
  auto Source = [&] {
    auto s = NewAccessor();
    auto list = std::make_unique<TZelBookmarkList>();
    list->Append(3);
    list->Append(1);
    s->SetBookmarks(std::move(list));
    s->SetAccess(byName_, false);
    EXPECT_EQ(s->SetRange(0, u"b", u',', u"e"), 0);
    EXPECT_EQ(s->GotoRecord(1), 0);
    return s;
  };
  {
    auto s = Source();
    auto t = NewAccessor();
    t->TakeOver(*s, tomIgnore);
    EXPECT_EQ(t->AccessType(), tatRecordNo);
    EXPECT_EQ(t->RecordNo(), 1);
    EXPECT_EQ(NameOf(*t), "d");
    EXPECT_EQ(t->SequenceNo(), 1);
    EXPECT_EQ(t->Bookmarks().Count(), 0);
    ASSERT_EQ(t->Next(), 0);
    EXPECT_EQ(t->RecordNo(), 2);
  }
  for (TZelTakeOverMode mode : {tomCopy, tomMove}) {
    SCOPED_TRACE(int(mode));
    auto s = Source();
    TZelBookmarkList* sourceList = &s->Bookmarks();
    auto t = NewAccessor();
    t->TakeOver(*s, mode);
    EXPECT_EQ(t->AccessType(), tatIndex);
    EXPECT_EQ(t->CurrentIndexNo(), byName_);
    EXPECT_TRUE(t->HasRange());
    EXPECT_EQ(t->RecordNo(), 1);
    EXPECT_EQ(NameOf(*t), "d");
    ASSERT_EQ(t->Next(), 0);
    EXPECT_EQ(t->RecordNo(), 5);
    EXPECT_EQ(t->Next(), -19);
    EXPECT_EQ(t->Bookmarks().Count(), 2);
    if (mode == tomCopy) {
      EXPECT_NE(&t->Bookmarks(), sourceList);
      EXPECT_EQ(s->Bookmarks().Count(), 2);
    } else {
      EXPECT_EQ(&t->Bookmarks(), sourceList);
      EXPECT_EQ(s->Bookmarks().Count(), 0);
    }
  }
}

TEST_F(AccessorTest, FieldsFollowTheBufferInUse) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(3), 0);
  int32_t id = 0;
  EXPECT_TRUE(a->ReadInt32(1, id));
  EXPECT_EQ(id, 3);
  // The field refers into the buffer in use.
  const int32_t position = table_->GetFieldPos(1);
  EXPECT_EQ(a->GetField(1).DataPtr(), a->RecordPtr() + position);
  EXPECT_EQ(a->GetField(2).DataPtr(), a->RecordPtr() + table_->GetFieldPos(2));
  std::vector<uint8_t> other = Record(*table_);
  table_->SetInt32(other.data(), 1, 77, false);
  uint8_t* own = a->SwitchRecBuffer(other.data());
  EXPECT_TRUE(a->ReadInt32(1, id));
  EXPECT_EQ(id, 77);
  EXPECT_EQ(a->GetField(1).DataPtr(), other.data() + position);
  a->UnswitchRecBuffer(own);
  EXPECT_EQ(a->GetField(1).DataPtr(), own + position);
  EXPECT_TRUE(a->ReadInt32(1, id));
  EXPECT_EQ(id, 3);
  a->WriteInt32(1, 9, false);
  std::vector<uint8_t> copy = Record(*table_);
  a->GetRecord(copy.data());
  EXPECT_TRUE(table_->GetInt32(copy.data(), 1, id));
  EXPECT_EQ(id, 9);
  // A change of the relation makes the buffer stale: re-read.
  a->RelationChanged();
  EXPECT_TRUE(a->ReadInt32(1, id));
  EXPECT_EQ(id, 3);
  // From the key of an index order, without the record.
  a->SetAccess(byName_, false);
  TZelDataValue name;
  TZelDataType::InitValue(name);
  EXPECT_EQ(a->GetFieldValue(0, 2, name), 0);
  String text;
  table_->GetColumnDef(2)->DataType->ConvertToString(name, text);
  EXPECT_EQ(text, u"f");
  table_->GetColumnDef(2)->DataType->DoneValue(name);
  // Before the first record the buffer is an empty record.
  a->ToBoT();
  a->ReadInt32(1, id);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(NameOf(*a), "");
}

// What is done to an accessor standing on record 3 (Id 3) before its
// fields are read, and where they must then refer: its own current buffer
// or the caller's buffer (Id 77). Fields are bound when asked for, so the
// cases mix reads between the switches.
struct FieldBindingCase {
  const char* Name;
  std::function<void(TZelAccessor& A, uint8_t* Callers)> Steps;
  bool InCallers;
  int32_t Id;
};

const FieldBindingCase kFieldBindings[] = {
    {"never switched", [](TZelAccessor&, uint8_t*) {}, false, 3},
    {"switched", [](TZelAccessor& A, uint8_t* C) { A.SwitchRecBuffer(C); }, true, 77},
    {"read, then switched",
     [](TZelAccessor& A, uint8_t* C) {
       A.GetField(1);
       A.SwitchRecBuffer(C);
     },
     true, 77},
    {"switched and back", [](TZelAccessor& A, uint8_t* C) { A.UnswitchRecBuffer(A.SwitchRecBuffer(C)); }, false, 3},
    {"read while switched, then back",
     [](TZelAccessor& A, uint8_t* C) {
       uint8_t* own = A.SwitchRecBuffer(C);
       A.GetField(1);
       A.UnswitchRecBuffer(own);
     },
     false, 3},
    {"switched to the buffer in use", [](TZelAccessor& A, uint8_t*) { A.SwitchRecBuffer(A.RecordPtr()); }, false, 3},
    {"back, then moved",
     [](TZelAccessor& A, uint8_t* C) {
       uint8_t* own = A.SwitchRecBuffer(C);
       A.GetField(1);
       A.UnswitchRecBuffer(own);
       ASSERT_EQ(A.GotoRecord(5), 0);
       A.RecordPtr();
     },
     false, 5},
    {"moved while switched, then back",
     [](TZelAccessor& A, uint8_t* C) {
       uint8_t* own = A.SwitchRecBuffer(C);
       ASSERT_EQ(A.Next(), 0);
       A.UnswitchRecBuffer(own);
       A.RecordPtr();
     },
     false, 4},
    // While editing the switch replaces the work copy; fields stay on the
    // record as read.
    {"switched while editing",
     [](TZelAccessor& A, uint8_t* C) {
       ASSERT_EQ(A.Edit(), 0);
       A.WriteInt32(1, 40, false);
       uint8_t* work = A.SwitchRecBuffer(C);
       A.GetField(1);
       A.UnswitchRecBuffer(work);
       A.Cancel();
     },
     false, 3},
    // Writes record 3: last.
    {"posted after a switch",
     [](TZelAccessor& A, uint8_t* C) {
       A.UnswitchRecBuffer(A.SwitchRecBuffer(C));
       A.GetField(1);
       ASSERT_EQ(A.Edit(), 0);
       A.WriteInt32(1, 40, false);
       ASSERT_EQ(A.Post(), 0);
       A.RecordPtr();
     },
     false, 40},
};

TEST_F(AccessorTest, FieldsReadAfterBufferSwitchesReferToTheBufferInUse) {
  const TZelColumnDef& def = *table_->GetColumnDef(1);
  for (const FieldBindingCase& c : kFieldBindings) {
    SCOPED_TRACE(c.Name);
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(3), 0);
    uint8_t* own = a->RecordPtr();
    std::vector<uint8_t> callers = Record(*table_);
    table_->SetInt32(callers.data(), 1, 77, false);
    c.Steps(*a, callers.data());
    if (HasFatalFailure()) return;
    TZelDataValue& field = a->GetField(1);
    EXPECT_EQ(field.DataPtr(), (c.InCallers ? callers.data() : own) + def.Position);
    EXPECT_EQ(def.DataType->GetInteger(field), c.Id);
    // Memo, blob, relation and wide-memo columns are never bound; the name
    // follows the same buffer as the id.
    EXPECT_EQ(a->GetField(2).DataPtr(), (c.InCallers ? callers.data() : own) + table_->GetFieldPos(2));
  }
}

// The relation freed under an accessor leaves it no columns to bind: a
// calculation switching its buffer and back still gets its own buffer back.
TEST_F(AccessorTest, ADetachedAccessorSwitchesBuffersAndBack) {
  auto a = NewAccessor();
  ASSERT_EQ(a->GotoRecord(3), 0);
  std::vector<uint8_t> callers = Record(*table_);
  table_.reset();
  ASSERT_TRUE(a->IsDetached());
  uint8_t* own = nullptr;
  EXPECT_NO_THROW(own = a->SwitchRecBuffer(callers.data()));
  ASSERT_NE(own, nullptr);
  EXPECT_NO_THROW(a->UnswitchRecBuffer(own));
  EXPECT_EQ(a->RecordPtr(), own);
}

// Its relation freed, an accessor has no fields to read, whether or not its
// buffer was switched since: none still refers to the columns of the
// relation that is gone, and asking for one is refused the same way.
TEST_F(AccessorTest, ADetachedAccessorHasNoFields) {
  std::vector<uint8_t> callers = Record(*table_);
  const std::function<void(TZelAccessor&)> kBefore[] = {
      [](TZelAccessor&) {},
      [&](TZelAccessor& A) { A.SwitchRecBuffer(callers.data()); },
      [&](TZelAccessor& A) { A.UnswitchRecBuffer(A.SwitchRecBuffer(callers.data())); },
  };
  for (size_t i = 0; i < std::size(kBefore); ++i) {
    SCOPED_TRACE(i);
    if (!table_) {
      int16_t result = 0;
      table_ = session_->Open(Path("t.zelt"), 0x10F, result);
      ASSERT_EQ(result, 0) << session_->Error();
      ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    }
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(3), 0);
    a->GetField(1);
    table_.reset();
    ASSERT_TRUE(a->IsDetached());
    kBefore[i](*a);
    EXPECT_THROW(a->GetField(1), std::out_of_range);
  }
}

// ---- another process -------------------------------------------------------------------------------

class AccessorProcesses : public AccessorTest {
 protected:
  void SetUp() override {
    AccessorTest::SetUp();
    table_.reset();
    int16_t result = 0;
    table_ = session_->Open(Path("t.zelt"), 0x0F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    byName_ = table_->GetIndexNo(u"ByName");
    ASSERT_GE(byName_, 0);
  }
  // The child's session over the same table.
  std::unique_ptr<TZelBaseTable> ChildTable(Session& S) {
    FreePageManager();
    int16_t r = 0;
    auto t = S.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return nullptr;
    return t;
  }
  // Another process deletes record RecNo (the last record moves into its
  // slot); the child's exit code.
  int DeleteInChild(int32_t RecNo) {
    Child deleter([&](Channel&) {
      Session s(2, 2002);
      auto t = ChildTable(s);
      if (!t) return 1;
      if (Delete(*t, RecNo) != 0) return 2;
      t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
      return 0;
    });
    return deleter.Wait();
  }
};

// A First under a lower bound whose read level is refused (another session
// writes the table) answers the refusal and stands where it stood, holding
// neither a read level nor the table's locking section; once the writer is
// gone it reads the range.
TEST_F(AccessorProcesses, ARefusedFirstUnderALowerBoundSaysSoAndHoldsNothing) {
  SetZelLockWaitSettings({2, 20});
  auto a = NewAccessor();
  a->SetAccess(byName_, false);
  ASSERT_EQ(a->SetRange(0, u"b", u',', u"e"), 0);  // records 2 6 1 5
  ASSERT_EQ(a->GotoRecord(3), 0);
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  Session other(2, 2002);
  int16_t opened = 0;
  auto writer = other.Open(Path("t.zelt"), 0x0F, opened);
  ASSERT_EQ(opened, 0) << other.Error();
  ASSERT_EQ(writer->BeginWrite(true), 0) << other.Error();

  EXPECT_EQ(a->First(), -err::kTableLocked);
  EXPECT_EQ(a->RecordNo(), 3);
  EXPECT_EQ(table_->CountReadLocks(), 0);
  bool entered = false;
  std::thread([&] {
    entered = table_->TryEnterLockingMutex();
    if (entered) table_->LeaveLockingMutex();
  }).join();
  EXPECT_TRUE(entered);

  writer->EndWrite();
  writer->CheckUnlock(writer->Now() + TZelBaseTable::kUnlockDelay);
  ASSERT_EQ(a->First(), 0) << session_->Error();
  EXPECT_EQ(a->RecordNo(), 2);
  writer->Close();
}

TEST_F(AccessorProcesses, AnAccessorOnTheMovedRecordStaysOnItAfterAnotherProcessDeletes) {
  auto onMoved = NewAccessor();
  auto byName = NewAccessor();
  ASSERT_EQ(onMoved->GotoRecord(6), 0);
  byName->SetAccess(byName_, false);
  ASSERT_EQ(byName->GotoRecord(6), 0);
  ASSERT_EQ(NameOf(*onMoved), "c");
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);

  ASSERT_EQ(DeleteInChild(2), 0);

  // The next lock reads the move file.
  ASSERT_EQ(table_->BeginRead(true), 0);
  table_->EndRead();
  EXPECT_EQ(onMoved->RecordNo(), 2);
  EXPECT_EQ(NameOf(*onMoved), "c");
  EXPECT_EQ(byName->RecordNo(), 2);
  ASSERT_EQ(byName->Next(), 0);
  EXPECT_EQ(NameOf(*byName), "d");
  EXPECT_EQ(table_->GetRecordCount(), 5);
}

// The walk stands on a record it has not read when another process changes
// the record's key: the read takes up the change and puts the walk where the
// record now stands. By name: a(4) b(2) c(6) d(1) e(5) f(3); record 2
// becomes "ee".
TEST_F(AccessorProcesses, AWalkGoesOnFromWhereARecordAnotherProcessChangedNowStands) {
  auto walker = NewAccessor();
  walker->SetAccess(byName_, false);
  ASSERT_EQ(walker->First(), 0);
  EXPECT_EQ(NameOf(*walker), "a");
  ASSERT_EQ(walker->Next(), 0);
  ASSERT_EQ(walker->RecordNo(), 2);
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  Child editor([&](Channel&) {
    Session s(2, 2002);
    auto t = ChildTable(s);
    if (!t) return 1;
    std::vector<uint8_t> before = Record(*t), after = Record(*t);
    if (t->ReadRecord(2, before.data()) != 0) return 2;
    after = before;
    t->SetAsStringW(after.data(), 2, u"ee", false);
    if (t->ReplaceRecord(after.data(), before.data(), {}, 2) != 0) return 3;
    t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
    return 0;
  });
  ASSERT_EQ(editor.Wait(), 0);
  EXPECT_EQ(NameOf(*walker), "ee");
  ASSERT_EQ(walker->Next(), 0);
  EXPECT_EQ(NameOf(*walker), "f");
}

// A step that fails (the filter takes no other record) after its lock
// brought another process's delete: the record the accessor stood on was
// moved into the deleted one's number, and the step puts back the record
// where it now lies, with a key that names it (a bookmark order's key is
// the record number alone, an index order's the whole entry).
TEST_F(AccessorProcesses, AFailingStepPutsBackTheRecordWhereAnotherProcessMovedIt) {
  struct Case {
    const char* Name;
    int32_t Access;  // kBookmarkAccess, or -1: by name
    int16_t (TZelAccessor::*Step)();
  };
  const Case cases[] = {
      {"bookmarks, Next", TZelAccessor::kBookmarkAccess, &TZelAccessor::Next},
      {"by name, Prior", -1, &TZelAccessor::Prior},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(table_->GetRecordCount(), 6);
    auto a = NewAccessor();
    ASSERT_EQ(a->GotoRecord(6), 0);
    int32_t id = 0;
    ASSERT_TRUE(a->ReadInt32(1, id));
    const std::string name = NameOf(*a);
    if (c.Access == TZelAccessor::kBookmarkAccess) {
      auto list = std::make_unique<TZelBookmarkList>();
      for (int32_t r : {1, 6, 3}) list->Append(r);
      a->SetBookmarks(std::move(list));
    }
    a->SetAccess(c.Access < 0 ? byName_ : TZelIndexNo(c.Access), false);
    ASSERT_EQ(a->GotoRecord(6), 0);
    a->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{id}));
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);

    ASSERT_EQ(DeleteInChild(2), 0);

    EXPECT_EQ((a.get()->*c.Step)(), -19);
    EXPECT_EQ(a->RecordNo(), 2);
    EXPECT_EQ(a->CurrentIndexInfoPtr()->DateiVerweis, 2);
    EXPECT_EQ(NameOf(*a), name);
    // Six records again for the next case (the deleted one's id anew).
    a.reset();
    ASSERT_EQ(Append(*table_, 100, u"z"), 6) << session_->Error();
  }
}

// An edit on a record another process has moved meanwhile locks the record
// where it now lies: the move is learnt before the edit lock is asked for,
// with or without a write lock held around the edit (which is taken after
// the move, so its grant learns it).
TEST_F(AccessorProcesses, AnEditLocksTheMovedRecordUnderItsNewNumber) {
  struct Case {
    const char* Name;
    bool UnderWriteLock;
    int32_t Last;     // the record the accessor stands on, moved by the delete
    int32_t Deleted;  // its new number
  };
  for (const Case& c : {Case{"no lock held", false, 6, 2}, Case{"under a write lock", true, 5, 1}}) {
    SCOPED_TRACE(c.Name);
    auto onMoved = NewAccessor();
    ASSERT_EQ(onMoved->GotoRecord(c.Last), 0);
    const std::string name = NameOf(*onMoved);
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);

    ASSERT_EQ(DeleteInChild(c.Deleted), 0);

    if (c.UnderWriteLock) ASSERT_EQ(table_->BeginWrite(true), 0) << session_->Error();
    ASSERT_EQ(onMoved->Edit(), 0) << session_->Error();
    if (c.UnderWriteLock) {
      table_->EndWrite();
      table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
    }
    EXPECT_EQ(onMoved->RecordNo(), c.Deleted);
    EXPECT_EQ(NameOf(*onMoved), name);
    // Another session finds the moved record locked, and another one free.
    Child checker([&](Channel&) {
      Session s(2, 2002);
      auto t = ChildTable(s);
      if (!t) return 1;
      if (const int16_t r = t->CheckEdit(c.Deleted, nullptr); r != -err::kRecordBeingEdited) {
        if (r >= 0) t->EndEdit(c.Deleted);
        return 2;
      }
      if (t->CheckEdit(3, nullptr) != 0) return 3;
      t->EndEdit(3);
      return 0;
    });
    EXPECT_EQ(checker.Wait(), 0);
    onMoved->Cancel();
  }
}

// The move arrives while a step takes its lock; a step that then fails
// puts the accessor back on its record under the record's new number.
TEST_F(AccessorProcesses, AFailingStepKeepsTheRenumberingThatArrivedDuringIt) {
  auto byName = NewAccessor();
  byName->SetAccess(byName_, false);
  ASSERT_EQ(byName->SetRange(0, u"b", u',', u"c"), 0);  // records 2 and 6
  ASSERT_EQ(byName->Last(), 0);
  ASSERT_EQ(byName->RecordNo(), 6);
  table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);

  ASSERT_EQ(DeleteInChild(2), 0);

  EXPECT_EQ(byName->Next(), -19);
  EXPECT_EQ(byName->RecordNo(), 2);
  EXPECT_EQ(NameOf(*byName), "c");
}

TEST_F(AccessorProcesses, IndexWalksShowNoRecordTwiceWhileAnotherProcessAppends) {
  constexpr int kAppends = 20;
  // This process gives its delayed lock back after every step, so the
  // other process appends between the steps of a walk.
  std::atomic<uint32_t> clock{1000};
  table_->SetTickSource([&clock] { return clock.load(); });
  auto release = [&] {
    clock += TZelBaseTable::kUnlockDelay;
    table_->CheckUnlock(clock);
  };
  release();
  // The child appends one batch while the first walk stands on its first
  // record, then another while the walks run freely. The new names sort
  // after the old ones.
  Child appender([&](Channel& c) {
    Session s(2, 2002);
    auto t = ChildTable(s);
    if (!t) return 1;
    c.Send('r');
    for (int batch = 0; batch < 2; ++batch) {
      if (batch == 0 && c.Receive() != 'g') return 3;
      for (int i = 0; i < kAppends; ++i) {
        const int n = batch * kAppends + i;
        if (Append(*t, 100 + n, u"n" + os::IntToStr(1000 + (n * 37) % 1000)) <= 0) return 2;
        t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
        if (batch == 1) usleep(300);
      }
      if (batch == 0) c.Send('d');
    }
    return 0;
  });
  ASSERT_EQ(appender.Receive(), 'r');
  auto a = NewAccessor();
  a->SetAccess(byName_, false);
  // Checks one walk: no record twice, names in order; its record count.
  auto walk = [&](bool FirstWalk, size_t& Count) {
    std::set<int32_t> seen;
    std::string previous;
    int16_t r = a->First();
    for (; r == 0; r = a->Next()) {
      ASSERT_TRUE(seen.insert(a->RecordNo()).second) << "record " << a->RecordNo() << " twice";
      const std::string name = NameOf(*a);
      ASSERT_LE(previous, name);
      previous = name;
      release();
      if (FirstWalk && seen.size() == 1) {
        ASSERT_TRUE(appender.Send('g'));
        ASSERT_EQ(appender.Receive(), 'd');
      }
      usleep(100);
    }
    release();
    // A step refused by a lock wait ends a walk early.
    Count = r == -19 ? seen.size() : 0;
  };
  size_t count = 0;
  walk(true, count);
  // The first batch came ahead of the walk's position: all of it shows
  // (and of the second what came before the walk ended).
  EXPECT_GE(count, 6u + kAppends);
  int walks = 1;
  for (; walks < 2000 && count != 6u + 2 * kAppends; ++walks) {
    walk(false, count);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(appender.Wait(), 0);
  EXPECT_EQ(count, 6u + 2 * kAppends);
}

// A walk by blocks whose read lock ends while it stands on its first
// record: another process then changes the records ahead (the lock file no
// longer keeps it out), and the walk, going on without a lock of its own,
// must show them as the record-by-record steps read them, not the block
// read before.
TEST_F(AccessorProcesses, BlockStepsGoingOnWithoutTheirReadLockSeeAnotherProcessesWrites) {
  auto setId = [](TZelBaseTable& T, int32_t RecNo, int32_t Id) {
    TZelAccessor editor(&T, u"editor");
    if (editor.GotoRecord(RecNo) != 0 || editor.Edit() != 0) return 2;
    editor.WriteInt32(1, Id, false);
    return editor.Post() == 0 ? 0 : 3;
  };
  struct Case {
    const char* Name;
    std::function<int(TZelBaseTable&)> Write;
    std::vector<int32_t> Ids;  // of the steps after the first
  };
  // The deletion comes last: the edit is undone before it.
  const Case cases[] = {
      {"record 4 edited", [&](TZelBaseTable& T) { return setId(T, 4, 40); }, {2, 3, 40, 5, 6}},
      // The last record moves into the deleted one's place.
      {"record 2 deleted", [](TZelBaseTable& T) { return Delete(T, 2) == 0 ? 0 : 2; }, {6, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(table_->BeginRead(true), 0) << session_->Error();
    TZelAccessor stepper(table_.get(), u"steps");
    ASSERT_EQ(stepper.StepInBlocks(true), 0);
    ASSERT_EQ(stepper.RecordNo(), 1);
    table_->EndRead();
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
    Child writer([&](Channel&) {
      Session s(2, 2002);
      auto t = ChildTable(s);
      if (!t) return 1;
      if (const int r = c.Write(*t); r != 0) return r;
      t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
      return 0;
    });
    ASSERT_EQ(writer.Wait(), 0);
    std::vector<int32_t> ids;
    for (int16_t r = stepper.StepInBlocks(false); r == 0; r = stepper.StepInBlocks(false)) {
      int32_t id = 0;
      stepper.ReadInt32(1, id);
      ids.push_back(id);
    }
    EXPECT_EQ(ids, c.Ids);
    ASSERT_EQ(setId(*table_, 4, 4), 0) << session_->Error();
    table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay);
  }
}


// Lock files whose header mutex, once armed, is let go and then held up in
// the thread that let it go: until the test has taken its steps, or at
// most a second.
class PausingLockFiles : public TKxOSFileSystem {
 public:
  int32_t UnlockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override {
    const int32_t r = TKxOSFileSystem::UnlockFile(Handle, ForWrite, Start, End);
    if (Start == 0 && armed.exchange(false)) {
      std::unique_lock<std::mutex> lock(mutex_);
      paused_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(1), [this] { return resumed_; });
    }
    return r;
  }
  bool WaitUntilPaused() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return paused_; });
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_ = true;
    changed_.notify_all();
  }

  std::atomic<bool> armed{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool resumed_ = false;
};

// The unlock thread lowers the kept lock-file lock of a walk standing in a
// block it read ahead. From the moment the lock file lets the lock go,
// another process may write: a step taken then must not come from the
// block any more, even before the unlock thread is done.
TEST_F(AccessorProcesses, BlockStepsSeeAWriteThatCameAsTheUnlockThreadLetTheLockGo) {
  table_.reset();
  auto files = std::make_unique<PausingLockFiles>();
  PausingLockFiles& lockFiles = *files;
  session_->services.SetLockFileSystem(std::move(files));
  int16_t result = 0;
  table_ = session_->Open(Path("t.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
  // Forked before the unlock thread runs; it writes once told.
  Child writer([&](Channel& c) {
    Session s(2, 2002);
    auto t = ChildTable(s);
    if (!t) return 1;
    t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
    c.Send('r');
    if (c.Receive() != 'g') return 2;
    TZelAccessor editor(t.get(), u"editor");
    if (editor.GotoRecord(4) != 0 || editor.Edit() != 0) return 3;
    editor.WriteInt32(1, 40, false);
    if (editor.Post() != 0) return 4;
    t->CheckUnlock(t->Now() + TZelBaseTable::kUnlockDelay);
    c.Send('d');
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 'r');
  TZelAccessor stepper(table_.get(), u"steps");
  ASSERT_EQ(stepper.First(), 0);
  ASSERT_EQ(stepper.RecordNo(), 1);
  lockFiles.armed = true;
  std::thread unlocker([&] { table_->CheckUnlock(table_->Now() + TZelBaseTable::kUnlockDelay); });
  std::vector<int32_t> ids;
  if (lockFiles.WaitUntilPaused() && writer.Send('g') && writer.Receive() == 'd') {
    for (int16_t r = stepper.Next(); r == 0; r = stepper.Next()) {
      int32_t id = 0;
      stepper.ReadInt32(1, id);
      ids.push_back(id);
    }
  }
  lockFiles.Resume();
  unlocker.join();
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 40, 5, 6}));
}

}  // namespace

namespace {

// Reads of the data file (.zelt) fail once armed; the index files read on.
class UnreadableDataFiles : public TKxOSFileSystem {
 public:
  int32_t OpenFile(const String& Path, int32_t Mode) override {
    const int32_t h = TKxOSFileSystem::OpenFile(Path, Mode);
    if (h >= 0 && Path.size() > 5 && Path.substr(Path.size() - 5) == u".zelt") dataFiles_.insert(h);
    return h;
  }
  int32_t FileRead(int32_t h, void* b, int32_t c, int64_t p) override {
    if (armed && dataFiles_.count(h) > 0) return -1;
    return TKxOSFileSystem::FileRead(h, b, c, p);
  }
  bool armed = false;

 private:
  std::set<int32_t> dataFiles_;
};

// An index walk whose step cannot read the record ahead (its tile cannot be
// read) answers the step as a step: it leaves no error of its own behind,
// nor drops one recorded before it, and the read of the record then meets
// the failure and reports it.
TEST_F(AccessorTest, AStepWhoseRecordCannotBeReadLeavesTheRecordedErrorAsItWas) {
  // Records past the first tiles, which the reopened table reads from the
  // file only when a step reaches them.
  for (int32_t i = 7; i <= 3000; ++i) {
    const std::string name = "g" + std::to_string(10000 + i);
    ASSERT_EQ(Append(*table_, i, os::Utf8ToString(name)), i) << session_->Error();
  }
  table_.reset();
  struct Case {
    const char* Name;
    int16_t Before;  // the error recorded before each step; 0 none
  };
  for (const Case& c : {Case{"no error recorded", 0}, Case{"an error recorded", err::kRecordNotFound}}) {
    SCOPED_TRACE(c.Name);
    UnreadableDataFiles files;
    // The table and a session of its own (a cache of its own) go before
    // the file system they read through.
    struct Closing {
      std::unique_ptr<TZelBaseTable>& Table;
      std::unique_ptr<Session>& Owner;
      ~Closing() {
        Table.reset();
        Owner.reset();
      }
    } closing{table_, session_};
    session_.reset();
    FreePageManager();
    session_ = std::make_unique<Session>(1, 1001);
    session_->services.SetOSFileSystem(&files);
    session_->services.SetDataFileSystem(&files);
    int16_t result = 0;
    table_ = session_->Open(Path("t.zelt"), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    TZelServices& services = *table_->Services();
    TZelAccessor walker(table_.get(), u"walker");
    walker.SetAccess(table_->GetIndexNo(u"ByName"), false);
    ASSERT_EQ(walker.First(), 0);
    ASSERT_EQ(walker.ReadRecordImage(), 0);
    files.armed = true;
    int16_t read = 0;
    for (int32_t step = 1; read == 0 && step < 3000; ++step) {
      SCOPED_TRACE(step);
      services.ClearLastError();
      if (c.Before != 0) services.SetLastError(c.Before, std::vector<os::FormatArg>{});
      ASSERT_EQ(walker.Next(), 0);
      ASSERT_EQ(services.LastErrorCode(), c.Before) << session_->Error();
      services.ClearLastError();
      read = walker.ReadRecordImage();
    }
    EXPECT_EQ(read, -err::kReadFile);
    EXPECT_EQ(services.LastErrorCode(), err::kReadFile);
  }
}

}  // namespace

namespace {

// The walk's small-key copy, compare and clear against the library's, for
// every size around the two-word case (8 to 16 bytes, where the words
// overlap) and at every misalignment: a word laid at the wrong offset
// leaves a byte uncopied, or a difference in one byte unseen.
struct KeyBytes : TZelAccessor {
  using TZelAccessor::ClearKeyBytes;
  using TZelAccessor::CopyKeyBytes;
  using TZelAccessor::SameKeyBytes;
};

TEST(AccessorKeyBytes, SmallKeysCopyCompareAndClearAsTheLibrary) {
  for (size_t bytes = 0; bytes <= 24; ++bytes)
    for (size_t shift = 0; shift < 8; ++shift) {
      SCOPED_TRACE(::testing::Message() << bytes << " bytes at offset " << shift);
      uint8_t from[48], to[48], expected[48];
      for (size_t i = 0; i < sizeof from; ++i) from[i] = uint8_t(0x11 + i * 7);
      std::memset(to, 0xEE, sizeof to);
      std::memcpy(expected, to, sizeof to);
      std::memcpy(expected + shift + 1, from + shift, bytes);
      KeyBytes::CopyKeyBytes(to + shift + 1, from + shift, bytes);
      ASSERT_EQ(std::memcmp(to, expected, sizeof to), 0);
      EXPECT_TRUE(KeyBytes::SameKeyBytes(to + shift + 1, from + shift, bytes));
      for (size_t at = 0; at < bytes; ++at) {
        to[shift + 1 + at] ^= 0x80;
        EXPECT_FALSE(KeyBytes::SameKeyBytes(to + shift + 1, from + shift, bytes)) << "byte " << at;
        EXPECT_FALSE(KeyBytes::SameKeyBytes(from + shift, to + shift + 1, bytes)) << "byte " << at;
        to[shift + 1 + at] ^= 0x80;
      }
      // The bytes just outside the key never take part.
      to[shift] ^= 1;
      to[shift + 1 + bytes] ^= 1;
      EXPECT_TRUE(KeyBytes::SameKeyBytes(to + shift + 1, from + shift, bytes));
      std::memcpy(expected, to, sizeof to);
      std::memset(expected + shift + 1, 0, bytes);
      KeyBytes::ClearKeyBytes(to + shift + 1, bytes);
      EXPECT_EQ(std::memcmp(to, expected, sizeof to), 0);
    }
}

}  // namespace
