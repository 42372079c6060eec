// The table component's keys, ranges, record moves between components,
// table locks, the automatic-number counter and master/detail links on
// small tables.
#include <array>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/client/tests/TableTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using namespace dstest;
using tabletest::Message;

constexpr const char* kLockPeerDirVar = "ZEL_TABLE_LOCK_PEER_DIR";
constexpr const char* kLockPeerPipesVar = "ZEL_TABLE_LOCK_PEER_PIPES";

class TableKeysTest : public tabletest::TableTestBase {
 protected:
  // The tables go before the source their details point at.
  void TearDown() override {
    tables_.clear();
    shopSource_.reset();
    TableTestBase::TearDown();
  }

  // "Triples": A, B, C integers with the index ABC on all three and a
  // text column T, the rows given.
  TZelTable& MakeTriples(const std::vector<std::array<int, 3>>& Rows, const String& Name = u"Triples") {
    TZelTable& t = NewTable(Name);
    t.FieldDefsZel().Add(u"A", zelds::dtInteger, false, 0);
    t.FieldDefsZel().Add(u"B", zelds::dtInteger, false, 0);
    t.FieldDefsZel().Add(u"C", zelds::dtInteger, false, 0);
    t.FieldDefsZel().Add(u"T", zelds::dtWideString, false, 10);
    t.IndexDefs().Add(u"ABC", u"A;B;C", {});
    t.CreateTable();
    t.SetIndexName(u"ABC");
    t.Open();
    for (const auto& r : Rows)
      t.AppendRecord({Variant(r[0]), Variant(r[1]), Variant(r[2]), os::Format(u"%d%d%d", r[0], r[1], r[2])});
    t.First();
    return t;
  }

  // "Kunden" (Id, Name) holding Anna and Béla, open; "Orders" (Kunde, a
  // link to Kunden, and Item), open as its detail through that link.
  std::pair<TZelTable*, TZelTable*> MakeShop(const String& CustomersName = u"Kunden") {
    TZelTable& customers = NewTable(CustomersName);
    customers.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
    customers.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 20);
    customers.CreateTable();
    TZelTable& orders = NewTable(u"Orders");
    orders.FieldDefsZel().Add(u"Kunde", zelds::dtLink, false, 0).Spec = u"Kunden";
    orders.FieldDefsZel().Add(u"Item", zelds::dtWideString, false, 20);
    orders.CreateTable();
    customers.Open();
    customers.AppendRecord({Variant(), u"Anna"});
    customers.AppendRecord({Variant(), u"Béla"});
    shopSource_ = std::make_unique<TDataSource>(nullptr, &customers);
    orders.SetMasterSource(shopSource_.get());
    orders.SetDetailFields(u"Kunde");
    orders.Open();
    return {&customers, &orders};
  }
  // A new detail record takes its master's link: the link field is left alone.
  static void AddOrder(TZelTable& Orders, const char16_t* Item) {
    Orders.Append();
    Orders.FieldByName(u"Item").SetAsString(Item);
    Orders.Post();
  }

  std::unique_ptr<TDataSource> shopSource_;
};

TEST_F(TableKeysTest, KeySearchesCompareTheFieldsTheyAreGiven) {
  TZelTable& t = MakeTriples({{1, 1, 5}, {1, 2, 3}, {1, 2, 7}, {2, 1, 1}, {3, 0, 0}});
  // A key edited by hand: all three fields.
  t.SetKey();
  EXPECT_EQ(t.State(), dsSetKey);
  t.FieldByName(u"A").SetAsInteger(1);
  t.FieldByName(u"B").SetAsInteger(2);
  t.FieldByName(u"C").SetAsInteger(7);
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()), "127");
  // Two values on the three-field index: only those are compared, and the
  // third field of the key keeps its 7.
  t.First();
  EXPECT_TRUE(t.FindKey({Variant(1), Variant(2)}));
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()).substr(0, 2), "12");
  t.EditKey();
  EXPECT_EQ(t.FieldByName(u"C").AsInteger(), 7);
  t.Cancel();
  EXPECT_EQ(t.State(), dsBrowse);
  // Not there: false, and the record stays.
  t.First();
  EXPECT_FALSE(t.FindKey({Variant(1), Variant(9)}));
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()), "115");
  // Nearest: at or after, else the last record.
  t.FindNearest({Variant(1), Variant(3)});
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()), "211");
  // It too writes only the fields it is given: the key is now (1, 3, 7).
  t.EditKey();
  EXPECT_EQ(t.FieldByName(u"A").AsInteger(), 1);
  EXPECT_EQ(t.FieldByName(u"B").AsInteger(), 3);
  EXPECT_EQ(t.FieldByName(u"C").AsInteger(), 7);
  t.Cancel();
  t.FindNearest({Variant(9)});
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()), "300");
  EXPECT_EQ(Message([&] { t.FindKey({Variant(1), Variant(1), Variant(1), Variant(1)}); }),
            "Active index has only 3 fields");
  // An order of columns only: FindNearest takes the fields from the
  // cursor's access (B, then A); no key search by name.
  t.SetIndexFieldNames(u"B;A");
  t.FindNearest({Variant(1), Variant(2)});
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()), "211");
  EXPECT_EQ(Message([&] { t.GotoKey(); }), "GotoKey needs an active index");
  t.FindNearest({Variant(2)});
  EXPECT_EQ(A(t.FieldByName(u"T").AsString()).substr(0, 2), "12");
  t.SetIndexFieldNames(u"");
  EXPECT_EQ(Message([&] { t.FindNearest({Variant(1)}); }), "This operation requires an active index.");
}

TEST_F(TableKeysTest, RangesBoundTheIndexAndCanBeCancelled) {
  TZelTable& t = MakeTriples({{1, 1, 5}, {1, 2, 3}, {1, 2, 7}, {2, 1, 1}, {3, 0, 0}});
  t.SetRange({Variant(1)}, {Variant(1)});
  EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"115", "123", "127"}));
  t.SetRange({Variant(1), Variant(2)}, {Variant(2)});
  EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"123", "127", "211"}));
  // Edited by hand and applied on every field: the start (2, null, null),
  // the end (3, null, null) with its other fields still empty, so (3, 0, 0)
  // lies after it.
  t.SetRangeStart();
  t.FieldByName(u"A").SetAsInteger(2);
  t.EditRangeEnd();
  t.FieldByName(u"A").SetAsInteger(3);
  t.Post();
  t.ApplyRange();
  EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"211"}));
  t.CancelRange();
  EXPECT_EQ(Column(t, u"T").size(), 5u);
  // SetRange writes only the fields it is given: the start keeps B = 2 from
  // the hand-edited one, the end keeps B = 1, so the range is (1, 2) to (1, 1).
  t.SetRangeStart();
  t.FieldByName(u"B").SetAsInteger(2);
  t.Post();
  t.SetRangeEnd();
  t.FieldByName(u"B").SetAsInteger(2);
  t.FieldByName(u"C").SetAsInteger(5);
  t.Post();
  t.SetRange({Variant(1)}, {Variant(1)});
  EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"115", "123", "127"})) << "one field of each compared";
  t.EditRangeStart();
  EXPECT_EQ(t.FieldByName(u"A").AsInteger(), 1);
  EXPECT_EQ(t.FieldByName(u"B").AsInteger(), 2);
  t.Post();
  t.EditRangeEnd();
  EXPECT_EQ(t.FieldByName(u"A").AsInteger(), 1);
  EXPECT_EQ(t.FieldByName(u"C").AsInteger(), 5);
  t.Post();
  // Applied on every field: (1, 2, null) to (1, 2, 5).
  t.ApplyRange();
  EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"123"}));
  t.CancelRange();
}

// A reopened table's key and range buffers start empty: the buffers a
// closed data set keeps for its next open must not bring back the key
// values edited before the close.
TEST_F(TableKeysTest, KeysEditedBeforeACloseAreGoneAfterTheReopen) {
  TZelTable& t = MakeTriples({{1, 2, 7}});
  const struct {
    const char* What;
    void (TZelTable::*Set)();
    void (TZelTable::*Edit)();
  } keys[] = {
      {"key", &TZelTable::SetKey, &TZelTable::EditKey},
      {"range start", &TZelTable::SetRangeStart, &TZelTable::EditRangeStart},
      {"range end", &TZelTable::SetRangeEnd, &TZelTable::EditRangeEnd},
  };
  for (const auto& key : keys) {
    (t.*key.Set)();
    t.FieldByName(u"A").SetAsInteger(1);
    t.FieldByName(u"B").SetAsInteger(2);
    t.FieldByName(u"C").SetAsInteger(7);
    t.Post();
  }
  t.Close();
  t.Open();
  for (const auto& key : keys) {
    SCOPED_TRACE(key.What);
    (t.*key.Edit)();
    for (const char16_t* name : {u"A", u"B", u"C"}) EXPECT_TRUE(t.FieldByName(name).IsNull()) << A(name);
    t.Cancel();
  }
}

// A post whose change of state runs a handler: whatever the handler does
// (raise before the data set is refilled, refresh it), the next refresh
// checks the cursor's place again. Another component moved the posted
// record out of the range meanwhile: the range's next record is shown.
TEST_F(TableKeysTest, ARangeHoldsAfterAPostWhoseStateHandlerRaisedOrRefreshed) {
  struct Case {
    const char* name;
    bool append;   // AppendRecord (A = 2) instead of an edit of A = 2
    bool raise;    // the handler raises; otherwise it refreshes itself
  };
  const Case cases[] = {
      {"an edit, the handler raises", false, true},
      {"an added record, the handler raises", true, true},
      {"an edit, the handler refreshes", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const String name = u"Triples" + os::IntToStr(++n);
    std::vector<std::array<int, 3>> rows = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    if (c.append) rows.erase(rows.begin() + 1);
    TZelTable& t = MakeTriples(rows, name);
    t.SetRange({Variant(1)}, {Variant(3)});
    TZelTable& other = NewTable(name);
    other.SetIndexName(u"ABC");
    other.Open();
    // Moves (2, 0, 0) out of the range.
    const auto moveOut = [&] {
      ASSERT_TRUE(other.FindKey({Variant(2), Variant(0), Variant(0)}));
      other.Edit();
      other.FieldByName(u"A").SetAsInteger(9);
      other.Post();
    };
    bool armed = false;
    TDataSource source(nullptr, &t);
    source.OnStateChange = [&](TDataSource&) {
      if (!armed || t.State() != dsBrowse) return;
      armed = false;
      if (c.raise) throw std::runtime_error("state handler");
      moveOut();
      t.Refresh();
    };
    armed = true;
    const auto post = [&] {
      if (c.append) {
        t.AppendRecord({Variant(2), Variant(0), Variant(0), Variant(u"x")});
      } else {
        ASSERT_TRUE(t.FindKey({Variant(2), Variant(0), Variant(0)}));
        t.Edit();
        t.FieldByName(u"T").SetAsString(u"x");
        t.Post();
      }
    };
    if (c.raise) {
      EXPECT_THROW(post(), std::runtime_error);
      moveOut();
      t.Refresh();
    } else {
      post();
    }
    EXPECT_EQ(t.FieldByName(u"A").AsInteger(), 3);
    EXPECT_EQ(Column(t, u"T"), (std::vector<std::string>{"100", "300"}));
    source.OnStateChange = nullptr;
  }
}

TEST_F(TableKeysTest, GotoCurrentFindsTheRecordOfTheSameTableInAnotherSpelling) {
  MakeTriples({{1, 1, 5}, {1, 2, 3}, {1, 2, 7}, {2, 1, 1}}).Close();
  TZelTable& one = NewTable(u"Triples");
  one.Open();
  one.MoveBy(2);
  TZelTable& two = NewTable(u"triples.ZELT");
  two.SetIndexName(u"ABC");
  two.Open();
  two.GotoCurrent(one);
  EXPECT_EQ(A(two.FieldByName(u"T").AsString()), A(one.FieldByName(u"T").AsString()));
  TZelTable& other = NewTable(u"Other");
  EXPECT_EQ(Message([&] { other.GotoCurrent(one); }), "Cannot perform this operation on a closed dataset");
}

TEST_F(TableKeysTest, TheNextAutomaticNumberCanBeSet) {
  TZelTable& t = NewTable(u"Numbered");
  t.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, false, 0);
  t.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 10);
  t.CreateTable();
  t.Open();
  t.AppendRecord({Variant(), u"first"});
  t.SetNextAutoIncValue(1, 100);
  t.AppendRecord({Variant(), u"second"});
  t.Last();
  EXPECT_EQ(t.FieldByName(u"Id").AsInteger(), 100);
}

TEST_F(TableKeysTest, AFieldValueMasterOfNullShowsTheDetailsWithoutAValue) {
  TZelTable& detail = NewTable(u"Details");
  detail.FieldDefsZel().Add(u"Code", zelds::dtWideString, false, 6);
  detail.FieldDefsZel().Add(u"N", zelds::dtInteger, false, 0);
  detail.CreateTable();
  detail.Open();
  detail.AppendRecord({u"A", Variant(1)});
  detail.AppendRecord({Variant(), Variant(2)});
  detail.AppendRecord({u"A", Variant(3)});
  detail.AppendRecord({Variant(), Variant(4)});
  detail.AppendRecord({u"B", Variant(5)});
  detail.Close();
  memds::TMemDataSet master({{u"Code", ftWideString, 6}}, u"Master");
  master.AddRow({u"A"});
  master.AddRow({Variant::Null()});
  master.AddRow({u"B"});
  master.Open();
  TDataSource source(nullptr, &master);
  detail.SetMasterSource(&source);
  detail.SetMasterFields(u"Code");
  detail.Open();
  EXPECT_EQ(Column(detail, u"N"), (std::vector<std::string>{"1", "3"}));
  master.Next();
  EXPECT_EQ(Column(detail, u"N"), (std::vector<std::string>{"2", "4"}));
  master.Next();
  EXPECT_EQ(Column(detail, u"N"), (std::vector<std::string>{"5"}));
  // A new detail record takes the master's value.
  detail.Append();
  EXPECT_EQ(A(detail.FieldByName(u"Code").AsString()), "B");
  detail.Cancel();
  detail.Close();
  detail.SetMasterSource(nullptr);
}

TEST_F(TableKeysTest, AnEngineLinkThroughALinkColumnFollowsTheMaster) {
  // The master's file name with its extension: the link still names it as
  // the link column does.
  const auto shop = MakeShop(u"Kunden.zelt");
  TZelTable& customers = *shop.first;
  TZelTable& orders = *shop.second;
  customers.First();
  AddOrder(orders, u"apple");
  AddOrder(orders, u"pear");
  customers.Next();
  EXPECT_TRUE(orders.IsEmpty());
  AddOrder(orders, u"plum");
  EXPECT_EQ(Column(orders, u"Item"), (std::vector<std::string>{"plum"}));
  customers.First();
  EXPECT_EQ(Column(orders, u"Item"), (std::vector<std::string>{"apple", "pear"}));
  // A link the other way round is refused.
  TDataSource back(nullptr, &orders);
  EXPECT_EQ(Message([&] { customers.SetMasterSource(&back); }), "Circular datalinks are not allowed");
  orders.Close();
  orders.SetMasterSource(nullptr);
}

TEST_F(TableKeysTest, DeleteAllOnADetailRemovesOnlyTheDetailsOfItsMaster) {
  // Linked by field values to a master of another kind.
  TZelTable& detail = NewTable(u"Details");
  detail.FieldDefsZel().Add(u"Code", zelds::dtWideString, false, 6);
  detail.FieldDefsZel().Add(u"N", zelds::dtInteger, false, 0);
  detail.CreateTable();
  detail.Open();
  for (int n = 1; n <= 6; ++n) detail.AppendRecord({n % 2 ? u"A" : u"B", Variant(n)});
  detail.Close();
  memds::TMemDataSet master({{u"Code", ftWideString, 6}}, u"Master");
  master.AddRow({u"A"});
  master.AddRow({u"B"});
  master.Open();
  TDataSource source(nullptr, &master);
  detail.SetMasterSource(&source);
  detail.SetMasterFields(u"Code");
  detail.Open();
  EXPECT_EQ(Column(detail, u"N"), (std::vector<std::string>{"1", "3", "5"}));
  detail.DeleteAll();
  EXPECT_TRUE(detail.IsEmpty());
  master.Next();
  std::vector<std::string> others = Column(detail, u"N");
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"2", "4", "6"})) << "the other master's rows stay";
  detail.Close();
  detail.SetMasterSource(nullptr);

  // Linked by the engine through a link column.
  const auto shop = MakeShop();
  TZelTable* const customers = shop.first;
  TZelTable* const orders = shop.second;
  customers->First();
  AddOrder(*orders, u"apple");
  AddOrder(*orders, u"pear");
  customers->Next();
  AddOrder(*orders, u"plum");
  orders->DeleteAll();
  EXPECT_TRUE(orders->IsEmpty());
  customers->First();
  EXPECT_EQ(Column(*orders, u"Item"), (std::vector<std::string>{"apple", "pear"})) << "Anna's orders stay";
  orders->Close();
  orders->SetMasterSource(nullptr);
}

TEST_F(TableKeysTest, ClosingTheMasterPostsTheDetailsPendingEdit) {
  const auto shop = MakeShop();
  TZelTable* const customers = shop.first;
  TZelTable* const orders = shop.second;
  customers->First();
  AddOrder(*orders, u"apple");
  customers->Next();
  AddOrder(*orders, u"plum");
  // An edit and an insert under way when the master closes: each is
  // written on the cursor it was begun on, and the detail shows every row.
  struct Case {
    bool Insert;
    const char16_t* Item;
  };
  for (const Case& c : {Case{false, u"plum, ripe"}, Case{true, u"cherry"}}) {
    if (!customers->Active()) customers->Open();
    customers->Last();
    if (c.Insert)
      orders->Append();
    else
      orders->Edit();
    orders->FieldByName(u"Item").SetAsString(c.Item);
    EXPECT_EQ(Message([&] { customers->Close(); }), "(no exception)");
    EXPECT_EQ(orders->State(), dsBrowse);
    std::vector<std::string> items = Column(*orders, u"Item");
    std::sort(items.begin(), items.end());
    if (c.Insert)
      EXPECT_EQ(items, (std::vector<std::string>{"apple", "cherry", "plum, ripe"}));
    else
      EXPECT_EQ(items, (std::vector<std::string>{"apple", "plum, ripe"}));
  }
  orders->Close();
  orders->SetMasterSource(nullptr);
}

// The other process: posts a record into "Triples" when told, and reports.
TEST_F(DataSetTest, TableLockPeerPosts) {
  const char* dir = std::getenv(kLockPeerDirVar);
  const char* pipes = std::getenv(kLockPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by ATableLockHoldsAnotherProcessBack only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  TZelDatabase other;
  other.SetDatabaseName(u"Peer");
  other.SetLocation(U(dir));
  other.SetLockingTimeout(1500);
  other.SetConnected(true);
  TZelTable t;
  t.SetDatabaseName(u"Peer");
  t.SetTableName(u"Triples");
  t.Open();
  channel.Send('r');
  for (char c; (c = channel.Receive()) == 'p';) {
    const int rows = t.RecordCount();
    try {
      t.AppendRecord({Variant(9), Variant(9), Variant(9), u"peer"});
      channel.Send('k');
    } catch (const Exception&) {
      channel.Send('f');
    }
    (void)rows;
  }
}

TEST_F(TableKeysTest, ATableLockHoldsAnotherProcessBack) {
  TZelTable& t = MakeTriples({{1, 1, 1}});
  auto peer = forktest::ExecSelf("DataSetTest.TableLockPeerPosts",
                                 {std::string(kLockPeerDirVar) + "=" + dir_.Path()}, kLockPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  // A write lock: the peer's post waits until it ends.
  t.LockTable(ltWriteLock);
  ASSERT_TRUE(peer->Send('p'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.UnlockTable(ltWriteLock);
  EXPECT_EQ(peer->Receive(), 'k');
  // A read lock: the peer's post fails after its time-out.
  t.LockTable(ltReadLock);
  ASSERT_TRUE(peer->Send('p'));
  EXPECT_EQ(peer->Receive(), 'f');
  t.UnlockTable(ltReadLock);
  peer->Send('q');
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 2);
}

}  // namespace
