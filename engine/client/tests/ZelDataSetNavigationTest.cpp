// The engine's data set walking a table: in record and index order with
// rings of 1 and 20 buffers, bookmarks, record numbers and counts, changes
// made by another cursor and by another process, and the database side of
// data sets (automatic databases, automatic names, refreshing and closing).
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "engine/client/tests/DataSetTestSupport.h"

namespace {

using namespace dstest;
using namespace zel;

// A thousand records against a ring of at most 20 buffers forces the walks below to reload the
// ring many times in both directions.
constexpr int kRecords = 1000;
// Carries the temporary directory to the spawned process; its presence is also what lets
// PeerChangesTheTable run rather than skip.
constexpr const char* kPeerDirVar = "ZEL_DATASET_PEER_DIR";

// Records with Qty 1..Count, and K a permutation of 0..Count-1 so that the
// index on K walks them in another order.
void FillNumbers(int16_t Table, int Count, int From = 1) {
  RecordWriter w(Table);
  for (int q = From; q < From + Count; ++q) {
    ASSERT_EQ(w.Begin(), 0);
    w.Put(u"Qty", [q](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldInt32(r, p, s, false, q, l, n); });
    w.Put(u"K", [q](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      // K wraps modulo 1000003, so index order differs from Qty order: Qty 1 gives 7919, but Qty
      // 127 gives 1005713 - 1000003 = 5710 and sorts first. KeyOf must compute the same value, or
      // Order predicts the wrong index order.
      WriteFieldInt32(r, p, s, false, (q * 7919) % 1000003, l, n);
    });
    ASSERT_EQ(w.Post(), 0);
  }
}

int KeyOf(int Qty) { return (Qty * 7919) % 1000003; }

class DataSetNavigationTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    ASSERT_EQ(MakeTable(sess_, u"Nums", {Column(u"Id", ctRecordId), Column(u"Qty", ctInteger), Column(u"K", ctInteger)},
                        {Index(u"ByK", u"K")}),
              0)
        << clienttest::LastError(sess_);
  }
  // The filling cursor is deleted before any data set opens, so each test starts with no other
  // cursor on the table.
  void Fill(int Count) {
    const int16_t t = Cursor(u"Nums");
    FillNumbers(t, Count);
    ZelTableDelete(t);
  }
  // The Qty values in the order of the index (empty name: record order).
  static std::vector<int> Order(const String& Index, int Count) {
    // Record order is simply 1..Count because FillNumbers appends in Qty order; index order
    // re-sorts those values by KeyOf.
    std::vector<int> qty(static_cast<size_t>(Count));
    std::iota(qty.begin(), qty.end(), 1);
    if (!Index.empty()) std::sort(qty.begin(), qty.end(), [](int a, int b) { return KeyOf(a) < KeyOf(b); });
    return qty;
  }
  static int Qty(TDataSet& Ds) { return Ds.FieldByName(u"Qty").AsInteger(); }
};

struct WalkCase {
  const char* name;
  const char16_t* index;
  int ring;
};
const WalkCase kWalks[] = {
    {"record order, ring 1", u"", 1},
    {"record order, ring 20", u"", 20},
    {"index order, ring 1", u"ByK", 1},
    {"index order, ring 20", u"ByK", 20},
};

TEST_F(DataSetNavigationTest, WalksAThousandRecordsInBothOrdersAndRings) {
  Fill(kRecords);
  for (const WalkCase& c : kWalks) {
    SCOPED_TRACE(c.name);
    TTableDataSet& ds = NewDataSet(u"Nums", c.index);
    TDataSource source(nullptr, &ds);
    TCountingLink link(c.ring);
    link.SetDataSource(&source);
    ds.Open();
    // The data set sizes its buffer ring from the largest link attached, here the counting link's
    // ring.
    EXPECT_EQ(ds.BufferCount(), c.ring);
    const std::vector<int> order = Order(c.index, kRecords);

    // Forwards, then backwards.
    std::vector<int> seen;
    for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(Qty(ds));
    EXPECT_EQ(seen, order);
    seen.clear();
    for (ds.Last(); !ds.Bof(); ds.Prior()) seen.push_back(Qty(ds));
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, order);
    // A full walk leaves the ring filled to its size, or to the record count when the table is
    // smaller.
    EXPECT_EQ(link.RecordCount(), std::min(c.ring, kRecords));

    // Across the ring's edge both ways, and into the ends.
    ds.First();
    EXPECT_TRUE(ds.Bof());
    // MoveBy returns the distance actually moved, which is less than asked at either end.
    EXPECT_EQ(ds.MoveBy(25), 25);
    EXPECT_EQ(Qty(ds), order[25]);
    EXPECT_EQ(ds.MoveBy(-7), -7);
    EXPECT_EQ(Qty(ds), order[18]);
    // From position 18, moving back 30 stops at position 0 after 18 steps, so the result is -18
    // and Bof is set.
    EXPECT_EQ(ds.MoveBy(-30), -18);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(Qty(ds), order[0]);
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    // Last is position 999; back 21 reaches 978 (kRecords - 22), and forward 30 from there can
    // only move 21.
    EXPECT_EQ(ds.MoveBy(-21), -21);
    EXPECT_EQ(Qty(ds), order[kRecords - 22]);
    EXPECT_EQ(ds.MoveBy(30), 21);
    EXPECT_TRUE(ds.Eof());

    // Sequence and record numbers.
    ds.First();
    ds.MoveBy(41);
    // RecNo is the one-based position in the current order, so 41 steps after First gives 42.
    // RecordNo is the physical number, which in index order differs from RecNo.
    EXPECT_EQ(ds.RecNo(), 42);
    EXPECT_EQ(ds.RecordNo(), order[41]);  // appended in Qty order
    ds.SetRecNo(500);
    EXPECT_EQ(Qty(ds), order[499]);
    EXPECT_EQ(ds.RecNo(), 500);
    try {
      ds.SetRecNo(kRecords + 1);
      ADD_FAILURE() << "moved past the end";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(A(e.Message()), "Record 1001 not found");
    }
    // A failed SetRecNo leaves the data set on its previous record.
    EXPECT_EQ(Qty(ds), order[499]);
    // SetRecordNo addresses the physical record, so Qty 700 is reached in both orders.
    ds.SetRecordNo(700);
    EXPECT_EQ(Qty(ds), 700);
    EXPECT_EQ(ds.RecordNo(), 700);
    try {
      ds.SetRecordNo(kRecords + 5);
      ADD_FAILURE() << "moved past the end";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(A(e.Message()), "Record 1005 not found");
    }
    // A step away and back must land on the same record after the jump, so the ring stays
    // consistent with the cursor.
    ds.Next();
    ds.Prior();
    EXPECT_EQ(Qty(ds), 700);

    // Bookmarks.
    ds.SetRecNo(300);
    const TBookmark here = ds.GetBookmark();
    ds.SetRecNo(600);
    const TBookmark later = ds.GetBookmark();
    ds.First();
    ds.GotoBookmark(here);
    EXPECT_EQ(Qty(ds), order[299]);
    EXPECT_TRUE(ds.BookmarkValid(here));
    EXPECT_EQ(ds.CompareBookmarks(here, later), -1);
    EXPECT_EQ(ds.CompareBookmarks(later, here), 1);
    EXPECT_EQ(ds.CompareBookmarks(here, here), 0);
    // A bookmark is four bytes holding a record number; beyond holds 1001, one past the table.
    TBookmark beyond(4, 0), zero(4, 0);
    const int32_t past = kRecords + 1;
    std::memcpy(beyond.data(), &past, 4);
    EXPECT_FALSE(ds.BookmarkValid(beyond));
    EXPECT_FALSE(ds.BookmarkValid(zero));
    EXPECT_FALSE(ds.BookmarkValid(TBookmark()));
    ds.Close();
    // Missing bookmarks are ordered without the engine: there is no cursor now.
    EXPECT_EQ(ds.CompareBookmarks(TBookmark(), here), 1);
    EXPECT_EQ(ds.CompareBookmarks(here, TBookmark()), -1);
    EXPECT_EQ(ds.CompareBookmarks(TBookmark(), TBookmark()), 0);
    // Detaches the link from the source before both leave scope at the end of the iteration.
    link.SetDataSource(nullptr);
  }
}

TEST_F(DataSetNavigationTest, RecordCountsWithAndWithoutAFilterHandler) {
  Fill(100);
  TTableDataSet& ds = NewDataSet(u"Nums", u"ByK");
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 100);
  int asked = 0;
  // The handler counts its calls so the test can tell when RecordCount consults it.
  ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    ++asked;
    accept = d.FieldByName(u"Qty").AsInteger() % 3 == 0;
  });
  // Not filtered: the handler is not asked.
  EXPECT_EQ(ds.RecordCount(), 100);
  EXPECT_EQ(asked, 0);
  ds.SetRecNo(10);
  const int before = Qty(ds);
  ds.SetFiltered(true);
  ds.First();
  EXPECT_EQ(Qty(ds) % 3, 0);
  asked = 0;
  // Multiples of 3 in 1..100 number 33, and counting asks the handler once for each of the 100
  // records.
  EXPECT_EQ(ds.RecordCount(), 33);
  EXPECT_EQ(asked, 100);
  // Counted once, kept.
  EXPECT_EQ(ds.RecordCount(), 33);
  EXPECT_EQ(asked, 100);
  // The data set stays where it was.
  ds.Next();
  // Counting does not move the data set; Next still lands on an accepted record.
  EXPECT_EQ(Qty(ds) % 3, 0);
  std::vector<int> walked;
  for (ds.First(); !ds.Eof(); ds.Next()) walked.push_back(Qty(ds));
  EXPECT_EQ(walked.size(), 33u);
  // A new handler counts again.
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"Qty").AsInteger() <= 10; });
  // Replacing the handler drops the kept count, so it is taken again: Qty 1..10 pass.
  EXPECT_EQ(ds.RecordCount(), 10);
  ds.SetFiltered(false);
  ds.SetRecordNo(10);
  // With the filter off, record number 10 is Qty 10 because records were appended in Qty order.
  EXPECT_EQ(Qty(ds), 10);
  (void)before;
}

TEST_F(DataSetNavigationTest, ADeleteByAnotherCursorMarksTheRing) {
  Fill(10);
  TTableDataSet& ds = NewDataSet(u"Nums");
  TDataSource source(nullptr, &ds);
  // A ring of 20 holds all 10 records, so the delete reaches rows already buffered.
  TCountingLink link(20);
  link.SetDataSource(&source);
  ds.Open();
  ASSERT_EQ(link.RecordCount(), 10);
  const int16_t other = Cursor(u"Nums");
  ASSERT_EQ(ZelTableSetRecNo(other, 3), 3);
  ASSERT_EQ(ZelTableDeleteRecord(other), 0) << clienttest::LastError(sess_);
  // Record 3 is marked; the last record took its number.
  std::vector<int> numbers, qty;
  std::vector<bool> deleted;
  // SetActiveRecord reads buffered rows without moving the cursor, showing what the ring holds
  // right after the other cursor's delete.
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    numbers.push_back(ds.RecordNo());
    qty.push_back(Qty(ds));
    deleted.push_back(ds.ActiveDeleted());
  }
  // Puts the active row back on the first buffer before the data set is used again.
  link.SetActiveRecord(0);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 3}));
  EXPECT_EQ(qty, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(deleted, (std::vector<bool>{false, false, true, false, false, false, false, false, false, false}));
  // A refresh shows the table as it stands.
  ds.Refresh();
  qty.clear();
  for (ds.First(); !ds.Eof(); ds.Next()) qty.push_back(Qty(ds));
  // After the refresh Qty 10 sits third in record order, because it now occupies record number 3.
  EXPECT_EQ(qty, (std::vector<int>{1, 2, 10, 4, 5, 6, 7, 8, 9}));
  ZelTableDelete(other);
  link.SetDataSource(nullptr);
}

// The other process of the test below: appends Qty 11..15 and deletes the
// records of Qty 1 and 2. Run by itself it skips.
TEST_F(DataSetTest, PeerChangesTheTable) {
  const char* dir = std::getenv(kPeerDirVar);
  // Skips unless spawned by the test below, so a plain run of the suite does not change any table.
  if (!dir) GTEST_SKIP() << "started by ChangesOfAnotherProcessShowAfterRefresh only";
  const int16_t sess = OpenSession(U(dir));
  const int16_t t = ZelTableCreate(ZelSessOpenTable(sess, u"Nums", u"", 15, 0, 0), u"peer");
  // The parent only sees the exit status; distinct non-zero codes tell which step failed.
  if (t <= 0) _exit(14);
  FillNumbers(t, 5, 11);
  for (int q : {1, 2}) {
    // Each search starts again from the first record, since a delete moves the records after it.
    for (int32_t r = ZelTableFirst(t); r >= 0; r = ZelTableMoveBy(t, 1)) {
      std::vector<uint8_t> image(size_t(ZelTableGetRecordSize(t)));
      ZelTableGetRecord(t, image.data(), int32_t(image.size()));
      TZelFieldSpec spec;
      // Field 2 is read as Qty and compared with the value to delete.
      ZelTableGetFieldSpec(t, 2, &spec, int32_t(sizeof spec));
      int32_t v = 0;
      ReadFieldInt32(image.data(), spec.InternalPosition, spec.InternalSize, v, 6, (spec.Options & 8) != 0);
      if (v == q) {
        if (ZelTableDeleteRecord(t) != 0) _exit(15);
        break;
      }
    }
  }
  ZelTableDelete(t);
}

TEST_F(DataSetNavigationTest, ChangesOfAnotherProcessShowAfterRefresh) {
  Fill(10);
  TTableDataSet& ds = NewDataSet(u"Nums", u"ByK");
  TDataSource source(nullptr, &ds);
  TCountingLink link(20);
  link.SetDataSource(&source);
  ds.Open();
  ASSERT_EQ(link.RecordCount(), 10);
  const pid_t pid = clienttest::SpawnTest("DataSetTest.PeerChangesTheTable",
                                          {std::string(kPeerDirVar) + "=" + dir_.Path()});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Anything but a clean exit of 0 means the peer's changes cannot be relied on.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The other process's changes reach the data set only through this refresh.
  ds.Refresh();
  std::vector<int> qty;
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    qty.push_back(Qty(ds));
  }
  std::vector<int> expected;
  // Qty 1 and 2 were deleted and 11..15 added, leaving 3..15 (13 records) in K order, all within
  // the ring of 20.
  for (int q = 3; q <= 15; ++q) expected.push_back(q);
  std::sort(expected.begin(), expected.end(), [](int a, int b) { return KeyOf(a) < KeyOf(b); });
  EXPECT_EQ(qty, expected);
  EXPECT_EQ(ds.RecordCount(), 13);
  link.SetDataSource(nullptr);
}

// ---- the database side ----------------------------------------------------------------------------

TEST_F(DataSetNavigationTest, ADirectoryWithoutADatabaseGetsAnAutomaticOne) {
  Fill(3);
  const String path = U(dir_.Path()) + u"/";
  TTableDataSet& ds = NewDataSet(u"Nums");
  ds.SetDatabaseName(path);
  // The trailing delimiter is dropped from the stored name.
  EXPECT_EQ(A(ds.DatabaseName()), dir_.Path());
  // No database exists under the directory until the data set opens.
  EXPECT_EQ(ZelDatabaseByName(ds.DatabaseName()), nullptr);
  ds.Open();
  TZelDatabase* automatic = ZelDatabaseByName(ds.DatabaseName());
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(automatic->Automatic());
  EXPECT_TRUE(automatic->Connected());
  EXPECT_EQ(ds.Database(), automatic);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(A(ds.DatabasePath(u"Nums")), dir_.Path() + "/Nums");
  EXPECT_EQ(A(ds.DatabasePath(u"/Nums")), "/Nums");  // absolute: stands alone
  ds.Close();
  // Closing the last data set of an automatic database removes it.
  EXPECT_EQ(ZelDatabaseByName(ds.DatabaseName()), nullptr);
  // A named database gives its location.
  ds.SetDatabaseName(u"DB\\");
  // A trailing backslash is dropped too, leaving the name of the fixture's database.
  EXPECT_EQ(A(ds.DatabaseName()), "DB");
  EXPECT_EQ(A(ds.DatabaseDirectory()), dir_.Path());
  ds.Open();
  EXPECT_EQ(ds.Database(), db_.get());
  ds.Close();
  // A named database outlives the data sets that closed on it.
  EXPECT_NE(ZelDatabaseByName(u"DB"), nullptr);
}

TEST_F(DataSetNavigationTest, AnAutomaticNameReachesTheOwnersDataSets) {
  Fill(2);
  TComponent owner(nullptr);
  auto* db = new TZelDatabase(&owner);
  db->SetName(u"Base");
  db->SetDatabaseName(u"Base");
  db->SetLocation(U(dir_.Path()));
  auto* ds = new TTableDataSet(&owner);
  ds->SetName(u"Table1");
  ds->TableName = u"Nums";
  ds->SetDatabaseName(u"Base");
  // Turning on the automatic name renames the database, and the owner's data set that named "Base"
  // takes the new name too.
  db->SetAutoDatabaseName(true);
  EXPECT_NE(A(db->DatabaseName()), "Base");
  EXPECT_EQ(ds->DatabaseName(), db->DatabaseName());
  ds->Open();
  EXPECT_EQ(ds->Database(), db);
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Close();
}

TEST_F(DataSetNavigationTest, RefreshingAndClosingEveryDataSetOfADatabase) {
  Fill(3);
  TTableDataSet& one = NewDataSet(u"Nums");
  TTableDataSet& two = NewDataSet(u"Nums", u"ByK");
  one.Open();
  two.Open();
  EXPECT_EQ(db_->DataSetCount(), 2);
  const int16_t other = Cursor(u"Nums");
  ASSERT_EQ(ZelTableSetRecNo(other, 1), 1);
  ASSERT_EQ(ZelTableDeleteRecord(other), 0);
  ZelTableDelete(other);
  db_->RefreshDataSets();
  // The two data sets walk in different orders, so their values are sorted before comparing.
  for (TTableDataSet* ds : {&one, &two}) {
    std::vector<int> qty;
    for (ds->First(); !ds->Eof(); ds->Next()) qty.push_back(Qty(*ds));
    std::sort(qty.begin(), qty.end());
    EXPECT_EQ(qty, (std::vector<int>{2, 3}));
  }
  db_->CloseDataSets();
  EXPECT_FALSE(one.Active());
  EXPECT_FALSE(two.Active());
  // CloseDataSets closes every open data set and leaves the database with none counted.
  EXPECT_EQ(db_->DataSetCount(), 0);
}

}  // namespace
