// The data-set framework against the in-memory data set: navigation, the
// buffer ring, bookmarks, editing with its events, failures and state errors.
#include <gtest/gtest.h>

#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"

namespace {

using memds::Column;
using memds::RecordingLink;
using memds::TMemDataSet;

// The four columns every data set here is built from. ID is auto-increment, so its field comes out
// read-only and the data set fills it in. NAME has size 20, and its trailing true makes the field
// Required. CITY and BORN are plain. Counted from 0, NAME is column 1, which is the index
// `UniqueColumn` takes below.
std::vector<Column> PeopleColumns() {
  return {{u"ID", ftAutoInc},
          {u"NAME", ftString, 20, true},
          {u"CITY", ftInteger},
          {u"BORN", ftDate}};
}

// Gives the name a filled row carries, such as `Name(13)` → "P13", so expectations can tell each
// row by its position.
String Name(int i) { return u"P" + os::IntToStr(i); }

// Every data-set event, in the order it fired.
struct EventLog {
  // Handler names in the order they fired. `Take` drains it, and a test may also push entries by
  // hand.
  std::vector<String> events;
  // The data set whose handlers `Attach` replaced. It stays null until then, and the destructor
  // uses it to know what to unhook.
  TDataSet* attached = nullptr;
  EventLog() = default;
  // Copying is deleted because every handler captures `this` of the log that attached it.
  EventLog(const EventLog&) = delete;
  // The log may go before the data set: unhook every handler it set.
  ~EventLog() {
    // A log that was never attached set no handlers and has nothing to clear.
    if (!attached) return;
    TDataSet& ds = *attached;
    // This list must name the same seventeen events that `Attach` sets. Any handler left out would
    // keep calling into this log after it is gone.
    for (auto* e : {&ds.BeforeOpen, &ds.AfterOpen, &ds.BeforeClose, &ds.AfterClose,
                    &ds.BeforeInsert, &ds.AfterInsert, &ds.BeforeEdit, &ds.AfterEdit,
                    &ds.BeforePost, &ds.AfterPost, &ds.BeforeCancel, &ds.AfterCancel,
                    &ds.BeforeDelete, &ds.AfterDelete, &ds.BeforeScroll, &ds.AfterScroll,
                    &ds.OnNewRecord})
      *e = nullptr;
  }
  // Overwrites whatever handlers the data set held. A test needing its own handler for an event
  // must set it after `Attach` and log the name itself, as the `OnNewRecord` test does.
  void Attach(TDataSet& ds) {
    attached = &ds;
    // `name` is always a string literal, which lives for the whole run, so the returned handler
    // may keep the bare pointer.
    auto on = [this](const char16_t* name) {
      return [this, name](TDataSet&) { events.push_back(name); };
    };
    ds.BeforeOpen = on(u"BeforeOpen");
    ds.AfterOpen = on(u"AfterOpen");
    ds.BeforeClose = on(u"BeforeClose");
    ds.AfterClose = on(u"AfterClose");
    ds.BeforeInsert = on(u"BeforeInsert");
    ds.AfterInsert = on(u"AfterInsert");
    ds.BeforeEdit = on(u"BeforeEdit");
    ds.AfterEdit = on(u"AfterEdit");
    ds.BeforePost = on(u"BeforePost");
    ds.AfterPost = on(u"AfterPost");
    ds.BeforeCancel = on(u"BeforeCancel");
    ds.AfterCancel = on(u"AfterCancel");
    ds.BeforeDelete = on(u"BeforeDelete");
    ds.AfterDelete = on(u"AfterDelete");
    ds.BeforeScroll = on(u"BeforeScroll");
    ds.AfterScroll = on(u"AfterScroll");
    ds.OnNewRecord = on(u"OnNewRecord");
  }
  // Returns everything logged since the last `Take` and leaves the log empty, so each expectation
  // sees only the events of the step just made.
  std::vector<String> Take() { return std::exchange(events, {}); }
};

// Each test gets a fresh, closed data set named "People" with no rows. The name is the "People: "
// prefix in the error messages the tests expect.
class DataSetTest : public ::testing::Test {
 protected:
  // Adds rows 1 to `rows` before the data set opens. ID is left null for the data set to number,
  // NAME is "Pi", CITY is i % 3 and BORN is 1 January 1980 plus i % 28 days. Row 17, for example,
  // gets CITY 2 and BORN 18 January.
  void Fill(int rows) {
    for (int i = 1; i <= rows; ++i)
      ds.AddRow({Variant(), Variant(Name(i)), Variant(i % 3), Variant::FromDate(EncodeDate(1980, 1, i % 28 + 1))});
  }
  // Names of all rows, read by walking the data set.
  std::vector<String> Walk() {
    // The data set must be open. The walk moves the cursor and leaves it on the last record with
    // `Eof` set.
    std::vector<String> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(u"NAME").AsString());
    return out;
  }
  // Reads NAME from whatever record is active, which is also how a link's active row shows
  // through.
  String Current() { return ds.FieldByName(u"NAME").AsString(); }

  TMemDataSet ds{PeopleColumns(), u"People"};
};

// ---------------------------------------------------------------------------
// Open, close and navigation

TEST(DataSetDestroy, ClosesWithoutItsCloseEventsSoNoHandlerCanKeepItOpen) {
  // Declared outside the block so it can still be read after the data set is destroyed.
  int beforeClose = 0;
  {
    // Scoped so its destructor runs while the `BeforeClose` handler below is still installed.
    TMemDataSet ds(PeopleColumns(), u"People");
    ds.AddRow({Variant(), Variant(u"Anna"), Variant(1), Variant::FromDate(EncodeDate(1980, 1, 1))});
    ds.Open();
    // A veto would leave the ring and cursor allocated (ASan reports leaks).
    ds.BeforeClose = [&](TDataSet&) {
      ++beforeClose;
      // `Abort` throws `EAbort`, which vetoes the close: the data set stays active, as the next
      // two checks show.
      Abort();
    };
    EXPECT_THROW(ds.Close(), EAbort);
    EXPECT_TRUE(ds.Active());
  }
  // Had destruction run `BeforeClose` as well, the count would read 2 and the handler would throw
  // again from inside the destructor.
  EXPECT_EQ(beforeClose, 1);  // only the explicit Close asked
}

TEST_F(DataSetTest, OpenMakesDefaultFieldsAndShowsTheFirstRecord) {
  Fill(3);
  EventLog log;
  log.Attach(ds);
  ds.Open();
  // `AfterScroll` comes after `AfterOpen` because opening makes the first record current.
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeOpen", u"AfterOpen", u"AfterScroll"}));
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.DefaultFields());
  ASSERT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.Fields(1).FieldName(), u"NAME");
  // Field names match without regard to case. `Fields(i)` counts from 0 while `FieldNo` counts
  // from 1, so NAME is `Fields(1)` and has `FieldNo` 2.
  EXPECT_EQ(ds.FieldByName(u"name").FieldNo(), 2);
  EXPECT_TRUE(ds.FieldByName(u"ID").ReadOnly());
  EXPECT_TRUE(ds.FieldByName(u"NAME").Required());
  EXPECT_EQ(Current(), u"P1");
  // ID was null when the row was added, yet it reads 1: the in-memory data set numbers
  // auto-increment rows itself.
  EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), 1);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(ds.RecordCount(), 3);

  ds.Close();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeClose", u"AfterClose"}));
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the cursor
}

TEST_F(DataSetTest, NavigationAtTheEnds) {
  Fill(5);
  ds.Open();
  EXPECT_EQ(Walk(), (std::vector<String>{u"P1", u"P2", u"P3", u"P4", u"P5"}));
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Current(), u"P5");  // Eof stays on the last record

  // Next at Eof moves nowhere but still scrolls (events) and stays at Eof.
  EventLog log;
  log.Attach(ds);
  // `MoveBy` returns how far it really moved. Already at `Eof`, a move of 1 moves 0 records, yet
  // the scroll events still fire.
  EXPECT_EQ(ds.MoveBy(1), 0);
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeScroll", u"AfterScroll"}));
  EXPECT_EQ(Current(), u"P5");

  ds.Prior();
  EXPECT_FALSE(ds.Eof());
  EXPECT_EQ(Current(), u"P4");
  // From P4 only 3 records lie behind, so asking for -10 yields -3, lands on P1 and sets `Bof`.
  EXPECT_EQ(ds.MoveBy(-10), -3);
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Current(), u"P1");
  // At `Bof` a backward move goes nowhere and returns 0.
  EXPECT_EQ(ds.MoveBy(-1), 0);
  EXPECT_EQ(Current(), u"P1");

  ds.Last();
  EXPECT_TRUE(ds.Eof());
  // With five rows, `Last` sets `Eof` only. `Bof` would also hold only when there is a single
  // record.
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(Current(), u"P5");
  ds.First();
  EXPECT_TRUE(ds.Bof());
  // From P1, three steps forward reach P4. `RecNo` counts from 1, so it reads 4.
  EXPECT_EQ(ds.MoveBy(3), 3);
  EXPECT_EQ(Current(), u"P4");
  EXPECT_EQ(ds.RecNo(), 4);
}

// With no rows both ends are reached at once. Fields read as null, with "" and 0 as their text and
// integer values.
TEST_F(DataSetTest, AnEmptyDataSetIsBofAndEofWithNullFields) {
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.FieldByName(u"NAME").IsNull());
  EXPECT_EQ(ds.FieldByName(u"NAME").AsString(), u"");
  EXPECT_EQ(ds.FieldByName(u"CITY").AsInteger(), 0);
  // No current record means no bookmark: an empty one comes back.
  EXPECT_TRUE(ds.GetBookmark().empty());
  // `Next` and `Last` on an empty data set raise nothing. Only `Delete` below complains.
  ds.Next();
  ds.Last();
  EXPECT_TRUE(ds.IsEmpty());
  try {
    ds.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Cannot perform this operation on an empty dataset");
  }
}

TEST_F(DataSetTest, FieldDefsUpdateOnAClosedDataSetIsAnInformationQuery) {
  // Reads the definitions without a real open. The call trace holds only `InternalInitFieldDefs`
  // and `InternalClose`, and the state stays closed.
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.Calls(), (std::vector<String>{u"InternalInitFieldDefs", u"InternalClose"}));
  EXPECT_FALSE(ds.Active());
  ASSERT_EQ(ds.FieldDefs().Count(), 4);
  // `Find` also matches names without regard to case ("born" finds BORN).
  EXPECT_EQ(ds.FieldDefs().Find(u"born")->DataType(), ftDate);
  EXPECT_EQ(ds.FieldDefs().Items(1).FieldNo(), 2);
  // Up to date: a second Update reads nothing.
  ds.ClearCalls();
  ds.FieldDefs().Update();
  EXPECT_TRUE(ds.Calls().empty());
}

// Default fields go with the cursor; fields added after that are the
// caller's, and an information query must not take them for default ones.
TEST_F(DataSetTest, FieldsAddedAfterACloseAreNotDefaultFields) {
  Fill(1);
  ds.Open();
  ds.Close();
  // Closing dropped the default fields along with the cursor.
  EXPECT_FALSE(ds.DefaultFields());
  TField& name = ds.AddField<TStringField>(u"NAME", fkData, 20);
  // Marks the definitions stale so that `Update` really reopens the cursor to read them.
  ds.FieldDefs().SetUpdated(false);
  ds.FieldDefs().Update();  // opens the cursor for the definitions only
  // Still one field: the query filled in no default fields for the other three columns next to the
  // caller's own field.
  ASSERT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(&ds.Fields(0), &name);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields());
  // The caller's field is bound to the NAME column by name, so it reads the first row.
  EXPECT_EQ(name.AsString(), u"P1");
}

TEST_F(DataSetTest, AFailedOpenLeavesTheDataSetClosed) {
  Fill(2);
  // A persistent field without a column: binding fails inside InternalOpen.
  ds.AddField<TStringField>(u"NOPE");
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Field 'NOPE' not found");
  }
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.State(), dsInactive);
  // The last internal call is `InternalClose`: the failed open undid its own work before the error
  // left `Open`.
  EXPECT_EQ(ds.Calls().back(), u"InternalClose");
}

TEST_F(DataSetTest, PersistentFieldsMustMatchTheirDefinitionsType) {
  // The NAME column is a string, so an integer field under that name fails the type check on open.
  ds.AddField<TIntegerField>(u"NAME");
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Type mismatch for field 'NAME', expecting: Integer actual: String");
  }
  EXPECT_FALSE(ds.Active());
}

// The data set hands over a text value in its column's size: a persistent
// field of another size would read or write past its own buffer.
TEST_F(DataSetTest, PersistentTextFieldsMustMatchTheirDefinitionsSize) {
  Fill(2);
  // Size 5 against the column's 20. The message gives the field's size as "expecting" and the
  // column's as "actual".
  ds.AddField<TStringField>(u"NAME", fkData, 5);
  try {
    ds.Open();
    // The streamed name is printed only if `Open` wrongly succeeds.
    FAIL() << os::StringToUtf8(Current());
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Size mismatch for field 'NAME', expecting: 5 actual: 20");
  }
  EXPECT_FALSE(ds.Active());
  // The definition's size binds.
  ds.RemoveField(ds.FieldByName(u"NAME"));
  ds.AddField<TStringField>(u"NAME", fkData, 20);
  ds.Open();
  EXPECT_EQ(Current(), u"P1");
}

// ---------------------------------------------------------------------------
// The buffer ring

TEST_F(DataSetTest, RingOfTwentyFollowsTheCursor) {
  Fill(50);
  // A data source with no owner, feeding this data set to the linked grid.
  TDataSource src(nullptr, &ds);
  RecordingLink grid;
  // The link asks for twenty buffers before it is attached, so the data set opens with a ring of
  // 20.
  grid.SetBufferCount(20);
  grid.SetDataSource(&src);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), 20);
  ASSERT_EQ(ds.BufferRecordCount(), 20);
  std::vector<String> rows = grid.Column(u"NAME");
  EXPECT_EQ(rows.front(), u"P1");
  EXPECT_EQ(rows.back(), u"P20");

  // Inside the window the ring does not move.
  ds.MoveBy(19);
  EXPECT_EQ(ds.ActiveRecord(), 19);
  EXPECT_EQ(grid.Column(u"NAME").front(), u"P1");
  EXPECT_EQ(grid.lastScroll, 0);
  // One past the window: the ring scrolls by one.
  ds.Next();
  EXPECT_EQ(Current(), u"P21");
  EXPECT_EQ(ds.ActiveRecord(), 19);
  EXPECT_EQ(grid.Column(u"NAME").front(), u"P2");
  EXPECT_EQ(grid.lastScroll, 1);
  EXPECT_EQ(grid.ActiveRecord(), 19);

  // `Last` fills the window backwards from the end: 50 - 19 = 31, so it runs from P31 to P50.
  ds.Last();
  rows = grid.Column(u"NAME");
  EXPECT_EQ(rows.front(), u"P31");
  EXPECT_EQ(rows.back(), u"P50");
  EXPECT_EQ(ds.ActiveRecord(), 19);
  // From P50, a move of -25 reaches P25. That lies before the window start P31, so the ring is
  // refilled with P25 in slot 0 and P44 (25 + 19) in the last slot.
  ds.MoveBy(-25);
  EXPECT_EQ(Current(), u"P25");
  EXPECT_EQ(ds.ActiveRecord(), 0);
  EXPECT_EQ(grid.Column(u"NAME").front(), u"P25");
  EXPECT_EQ(grid.Column(u"NAME").back(), u"P44");

  // Painting a row does not move the data set.
  grid.SetActiveRecord(5);
  EXPECT_EQ(Current(), u"P30");
  grid.SetActiveRecord(0);
  EXPECT_EQ(Current(), u"P25");
}

TEST_F(DataSetTest, RingOfOneStillWalksEverything) {
  // No link asks for more, so the ring holds a single buffer.
  Fill(50);
  ds.Open();
  EXPECT_EQ(ds.BufferCount(), 1);
  std::vector<String> forward = Walk();
  ASSERT_EQ(forward.size(), 50u);
  EXPECT_EQ(forward[49], u"P50");
  EXPECT_EQ(ds.BufferRecordCount(), 1);
  std::vector<String> backward;
  // From P1, `Prior` sets `Bof` and ends the loop, so P1 is gathered once and the count is exactly
  // 50.
  for (ds.Last(); !ds.Bof(); ds.Prior()) backward.push_back(Current());
  ASSERT_EQ(backward.size(), 50u);
  EXPECT_EQ(backward[0], u"P50");
  EXPECT_EQ(backward[49], u"P1");
  // With one buffer the active record is always slot 0.
  EXPECT_EQ(ds.ActiveRecord(), 0);
}

TEST_F(DataSetTest, ResizingTheRingKeepsTheCurrentRecord) {
  Fill(50);
  TDataSource src(nullptr, &ds);
  RecordingLink grid;
  // This link keeps its default buffer count until it is resized below.
  grid.SetDataSource(&src);
  ds.Open();
  ds.MoveBy(29);
  EXPECT_EQ(Current(), u"P30");
  // The ring grows around P30 and fills forwards first: P30 through P49 (30 + 19).
  grid.SetBufferCount(20);
  EXPECT_EQ(Current(), u"P30");
  EXPECT_EQ(ds.BufferRecordCount(), 20);
  std::vector<String> rows = grid.Column(u"NAME");
  EXPECT_EQ(rows.front(), u"P30");  // filled forwards first
  EXPECT_EQ(rows.back(), u"P49");
  ds.MoveBy(5);
  // The shrunk ring of 3 must still hold the current P35.
  grid.SetBufferCount(3);
  EXPECT_EQ(Current(), u"P35");
  EXPECT_EQ(ds.BufferRecordCount(), 3);
  rows = grid.Column(u"NAME");
  EXPECT_NE(std::find(rows.begin(), rows.end(), u"P35"), rows.end());
  // Walking on from a shrunk ring still reaches the end.
  int n = 0;
  // From P35, fifteen `Next` calls reach P50, and a sixteenth sets `Eof` without moving. Hence n
  // is 16.
  while (!ds.Eof()) {
    ds.Next();
    ++n;
  }
  EXPECT_EQ(Current(), u"P50");
  EXPECT_EQ(n, 16);
}

TEST_F(DataSetTest, InsertAndCancelInAFullRing) {
  Fill(30);
  TDataSource src(nullptr, &ds);
  RecordingLink grid;
  // A window of 5 over 30 rows, so `Insert` meets a full ring.
  grid.SetBufferCount(5);
  grid.SetDataSource(&src);
  ds.Open();
  ds.MoveBy(4);  // P5, the last row of the window
  // P5 sits in the last slot. The blank new record takes slot 4 and P5 drops out of the window.
  ds.Insert();
  std::vector<String> rows = grid.Column(u"NAME");
  EXPECT_EQ(rows, (std::vector<String>{u"P1", u"P2", u"P3", u"P4", u""}));
  EXPECT_EQ(ds.ActiveRecord(), 4);
  ds.Cancel();
  EXPECT_EQ(grid.Column(u"NAME"), (std::vector<String>{u"P1", u"P2", u"P3", u"P4", u"P5"}));
  EXPECT_EQ(Current(), u"P5");

  // P3 is in slot 2. `Insert` puts the new record there and pushes P3 and P4 down, so P5 falls
  // out.
  ds.MoveBy(-2);  // P3 in the middle
  ds.Insert();
  ds.FieldByName(u"NAME").SetAsString(u"New");
  EXPECT_EQ(grid.Column(u"NAME"), (std::vector<String>{u"P1", u"P2", u"New", u"P3", u"P4"}));
  // The window may grow while the record is edited; the edit goes on.
  grid.SetBufferCount(8);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(Current(), u"New");
  // After the post there are 31 rows. The new record sits before P3, which is why `Next` lands on
  // P3.
  ds.Post();
  EXPECT_EQ(Current(), u"New");
  rows = grid.Column(u"NAME");
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[size_t(ds.ActiveRecord())], u"New");
  EXPECT_EQ(ds.RecordCount(), 31);
  ds.Next();
  EXPECT_EQ(Current(), u"P3");
}

// With a ring of one, reading forwards keeps the cursor on the buffer just fetched. Slot 0 is
// already where the cursor stands, so no call to `InternalSetToRecord` is needed.
TEST_F(DataSetTest, CursorIsRepositionedOnlyWhenItIsNotAlreadyThere) {
  Fill(10);
  ds.Open();
  ds.ClearCalls();
  // Fetching forwards from where the cursor stands needs no positioning.
  ds.Next();
  ds.Next();
  EXPECT_EQ(ds.CallCount(u"InternalSetToRecord"), 0);
  EXPECT_EQ(ds.CurrentRecord(), 0);
  // Edit positions the cursor on the active buffer (it already is).
  ds.Edit();
  ds.Cancel();
  EXPECT_EQ(ds.CallCount(u"InternalSetToRecord"), 0);
}

// ---------------------------------------------------------------------------
// Bookmarks

TEST_F(DataSetTest, BookmarksFindTheirRecordAgainCentred) {
  Fill(50);
  TDataSource src(nullptr, &ds);
  RecordingLink grid;
  grid.SetBufferCount(20);
  grid.SetDataSource(&src);
  ds.Open();
  // From P1, 24 steps reach P25.
  ds.MoveBy(24);
  TBookmark bm = ds.GetBookmark();
  // In this data set a bookmark is four bytes.
  ASSERT_EQ(bm.size(), 4u);
  EXPECT_TRUE(ds.BookmarkValid(bm));
  ds.Last();
  TBookmark last = ds.Bookmark();
  EXPECT_EQ(ds.CompareBookmarks(bm, last), -1);
  EXPECT_EQ(ds.CompareBookmarks(last, bm), 1);
  EXPECT_EQ(ds.CompareBookmarks(bm, bm), 0);
  // An empty bookmark ranks after any real one: ({}, bm) gives 1 and (bm, {}) gives -1.
  EXPECT_EQ(ds.CompareBookmarks({}, bm), 1);
  EXPECT_EQ(ds.CompareBookmarks(bm, {}), -1);

  EventLog log;
  log.Attach(ds);
  ds.GotoBookmark(bm);
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeScroll", u"AfterScroll"}));
  EXPECT_EQ(Current(), u"P25");
  // The ring is refilled around the target: with 20 buffers it takes slot 9, so the window starts
  // at 25 - 9 = P16.
  EXPECT_EQ(ds.ActiveRecord(), 9);  // the middle row of twenty
  EXPECT_EQ(grid.Column(u"NAME").front(), u"P16");

  // The move is skipped entirely, so not even scroll events fire.
  ds.GotoBookmark({});  // no bookmark: nothing happens
  EXPECT_EQ(Current(), u"P25");
  EXPECT_TRUE(log.Take().empty());

  // Deletes P25, the record the bookmark named, which makes the bookmark invalid and going to it
  // raise.
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(bm));
  EXPECT_THROW(ds.GotoBookmark(bm), EDatabaseError);
}

// ---------------------------------------------------------------------------
// Editing

TEST_F(DataSetTest, EditAndPostWithTheirEvents) {
  Fill(3);
  ds.Open();
  ds.Next();
  EventLog log;
  log.Attach(ds);
  // `Modified` stays false until a field is written.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName(u"NAME").SetAsString(u"Changed");
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeEdit", u"AfterEdit", u"BeforePost", u"AfterPost"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Current(), u"Changed");
  // The post reached the store: a fresh walk reads the changed name in place.
  EXPECT_EQ(Walk(), (std::vector<String>{u"P1", u"Changed", u"P3"}));
}

TEST_F(DataSetTest, InsertPutsTheNewRecordBeforeTheCurrentOne) {
  Fill(3);
  ds.Open();
  ds.Next();
  EventLog log;
  log.Attach(ds);
  // Replaces the log's own handler, so the name is pushed by hand.
  ds.OnNewRecord = [&](TDataSet& d) {
    log.events.push_back(u"OnNewRecord");
    d.FieldByName(u"CITY").SetAsInteger(7);  // a default, not a user change
  };
  ds.Insert();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeInsert", u"BeforeScroll", u"OnNewRecord",
                                             u"AfterInsert", u"AfterScroll"}));
  EXPECT_EQ(ds.State(), dsInsert);
  // A value set in `OnNewRecord` does not count as a user change.
  EXPECT_FALSE(ds.Modified());
  EXPECT_TRUE(ds.FieldByName(u"NAME").IsNull());
  EXPECT_EQ(ds.FieldByName(u"CITY").AsInteger(), 7);
  ds.FieldByName(u"NAME").SetAsString(u"New");
  ds.Post();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforePost", u"AfterPost"}));
  EXPECT_EQ(Current(), u"New");
  // The three filled rows hold IDs 1 to 3, so the new row gets 4.
  EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), 4);  // the data set's own id
  // The new record was inserted before P2, the record that was current.
  EXPECT_EQ(Walk(), (std::vector<String>{u"P1", u"New", u"P2", u"P3"}));
}

TEST_F(DataSetTest, AppendAddsAtTheEndAndPositionsThroughInternalLast) {
  Fill(3);
  ds.Open();
  EventLog log;
  log.Attach(ds);
  ds.ClearCalls();
  // Fires the same events as `Insert`.
  ds.Append();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeInsert", u"BeforeScroll", u"OnNewRecord",
                                             u"AfterInsert", u"AfterScroll"}));
  ds.FieldByName(u"NAME").SetAsString(u"Last");
  ds.Post();
  // The appended buffer is flagged bfEOF: positioning it during the insert
  // goes through InternalLast in the insert state.
  EXPECT_EQ(ds.CallCount(u"InternalLast(insert)"), 1);
  EXPECT_EQ(Current(), u"Last");
  EXPECT_EQ(Walk(), (std::vector<String>{u"P1", u"P2", u"P3", u"Last"}));
}

// `Cancel` of an insert scrolls back to the old record, so scroll events wrap its cancel events.
// `Cancel` of an edit stays put and fires only the cancel pair.
TEST_F(DataSetTest, CancelReturnsToTheRecordThatWasCurrent) {
  Fill(3);
  ds.Open();
  ds.Next();
  EventLog log;
  log.Attach(ds);
  ds.Insert();
  ds.FieldByName(u"NAME").SetAsString(u"Gone");
  log.Take();
  ds.Cancel();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeCancel", u"BeforeScroll", u"AfterCancel",
                                             u"AfterScroll"}));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Current(), u"P2");
  // The cancelled record never reached the store.
  EXPECT_EQ(ds.RecordCount(), 3);

  ds.Edit();
  ds.FieldByName(u"NAME").SetAsString(u"Temp");
  log.Take();
  ds.Cancel();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeCancel", u"AfterCancel"}));
  EXPECT_EQ(Current(), u"P2");

  // Cancelling an append goes back to the last record.
  ds.Append();
  ds.Cancel();
  EXPECT_EQ(Current(), u"P3");
  EXPECT_EQ(ds.RecordCount(), 3);

  // Cancelling the first insert into an empty data set leaves it empty.
  TMemDataSet empty(PeopleColumns());
  empty.Open();
  empty.Insert();
  empty.Cancel();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(DataSetTest, DeleteWithItsEventsAndTheRecordAfter) {
  Fill(3);
  ds.Open();
  ds.Next();
  EventLog log;
  log.Attach(ds);
  // Deleting P2 makes the record after it, P3, current.
  ds.Delete();
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeDelete", u"BeforeScroll", u"AfterDelete",
                                             u"AfterScroll"}));
  EXPECT_EQ(Current(), u"P3");
  ds.Delete();
  // With P3 gone nothing follows, so the record before it, P1, becomes current.
  EXPECT_EQ(Current(), u"P1");  // the last one went: the new last is current
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST_F(DataSetTest, AnAbortInBeforeDeleteChangesNothing) {
  Fill(3);
  ds.Open();
  ds.Next();
  ds.Edit();
  ds.FieldByName(u"NAME").SetAsString(u"Pending");
  // The veto leaves the pending edit, its value and the store untouched.
  ds.BeforeDelete = [](TDataSet&) { Abort(); };
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_EQ(Current(), u"Pending");
  EXPECT_EQ(ds.CallCount(u"InternalDelete"), 0);
  // Deleting while editing drops the edit instead of posting it.
  ds.BeforeDelete = nullptr;
  // The delete drops the unsaved edit without calling `InternalPost` and removes P2 from the
  // store.
  ds.Delete();
  EXPECT_EQ(ds.CallCount(u"InternalPost"), 0);
  EXPECT_EQ(Walk(), (std::vector<String>{u"P1", u"P3"}));
}

TEST_F(DataSetTest, AFailedPostStaysInEditWithTheUsersValues) {
  Fill(3);
  // Makes the in-memory data set refuse a post that would give two rows the same NAME.
  ds.UniqueColumn = 1;  // NAME
  ds.Open();
  ds.Edit();
  // Renaming P1 to P2 clashes with the second row.
  ds.FieldByName(u"NAME").SetAsString(u"P2");
  ds.FieldByName(u"CITY").SetAsInteger(42);
  EventLog log;
  log.Attach(ds);
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Key violation");
  }
  // `BeforePost` ran but `AfterPost` did not, because the post failed.
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforePost"}));
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(Current(), u"P2");
  EXPECT_EQ(ds.FieldByName(u"CITY").AsInteger(), 42);
  // The user mends the value and posts again.
  ds.FieldByName(u"NAME").SetAsString(u"P9");
  ds.Post();
  EXPECT_EQ(Walk(), (std::vector<String>{u"P9", u"P2", u"P3"}));

  // A failing insert keeps the new record too.
  ds.Append();
  ds.FieldByName(u"NAME").SetAsString(u"P3");
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(Current(), u"P3");
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, PostErrorHandlerDecidesFailAbortOrRetry) {
  Fill(1);
  ds.Open();
  int failures = 0;
  // Throws "Locked" while `failures` is positive. The post-decrement makes a count of 2 fail twice
  // (2 > 0, then 1 > 0) and pass on the third call (0).
  ds.OnInternalPost = [&] {
    if (failures-- > 0) DatabaseError(u"Locked");
  };
  // For each action, the failures to arrange and whether the post should succeed, abort or fail.
  struct Case {
    TDataAction action;
    int failures;
    bool posted;
    bool abort;
  } cases[] = {{daRetry, 2, true, false}, {daAbort, 1, false, true}, {daFail, 1, false, false}};
  for (const auto& c : cases) {
    int calls = 0;
    // The handler sees `daFail` as the starting action every time and replaces it with the case's
    // action.
    ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
      EXPECT_EQ(action, daFail);
      EXPECT_EQ(e.Message(), u"Locked");
      ++calls;
      action = c.action;
    };
    // Re-armed per case, because each case's failing posts consume the counter.
    failures = c.failures;
    ds.Edit();
    ds.FieldByName(u"CITY").SetAsInteger(5);
    if (c.posted) {
      ds.Post();
      EXPECT_EQ(ds.State(), dsBrowse);
      // `daRetry` repeats the post, so with 2 failures the handler runs twice before it succeeds.
      EXPECT_EQ(calls, c.failures);
    } else if (c.abort) {
      EXPECT_THROW(ds.Post(), EAbort);
      // Both aborted and failed posts leave the edit open. `Cancel` resets the data set for the
      // next case.
      EXPECT_EQ(ds.State(), dsEdit);
      ds.Cancel();
    } else {
      EXPECT_THROW(ds.Post(), EDatabaseError);
      EXPECT_EQ(ds.State(), dsEdit);
      ds.Cancel();
    }
  }
}

TEST_F(DataSetTest, RequiredFieldsAreCheckedAtPost) {
  Fill(1);
  ds.Open();
  ds.Append();
  ds.FieldByName(u"CITY").SetAsInteger(1);
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    // Unlike the data-set errors, this message carries no "People: " prefix.
    EXPECT_EQ(e.Message(), u"Field 'NAME' must have a value");
  }
  EXPECT_EQ(ds.State(), dsInsert);
  // The check runs before `InternalPost`, which was never called.
  EXPECT_EQ(ds.CallCount(u"InternalPost"), 0);
  // Writing null to a required field is refused at once by this data set.
  ds.FieldByName(u"NAME").SetAsString(u"x");
  EXPECT_THROW(ds.FieldByName(u"NAME").Clear(), EDatabaseError);
}

TEST_F(DataSetTest, MovingAwayPostsChangesAndDropsUntouchedNewRecords) {
  Fill(3);
  ds.Open();
  ds.Edit();
  ds.FieldByName(u"CITY").SetAsInteger(99);
  // Moving away from a modified record posts it.
  ds.Next();  // posts
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.First();
  EXPECT_EQ(ds.FieldByName(u"CITY").AsInteger(), 99);

  ds.Insert();  // nothing typed: leaving cancels it
  // The blank insert is dropped rather than posted, so there are still 3 rows and only the edit
  // above reached `InternalPost`.
  ds.Last();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.CallCount(u"InternalPost"), 1);

  ds.Edit();  // nothing changed: leaving cancels, no post
  ds.First();
  EXPECT_EQ(ds.CallCount(u"InternalPost"), 1);
}

TEST_F(DataSetTest, InsertRecordAndAppendRecordPostAtOnce) {
  Fill(2);
  ds.Open();
  // Values are given by column order. ID is left null for numbering and BORN is left out.
  ds.AppendRecord({Variant(), Variant(u"A"), Variant(1)});
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Current(), u"A");
  ds.First();
  // `InsertRecord` places the new record before the current one, here P1, so B comes first.
  ds.InsertRecord({Variant(), Variant(u"B")});
  EXPECT_EQ(Walk(), (std::vector<String>{u"B", u"P1", u"P2", u"A"}));
  // A failing one leaves nothing behind.
  EXPECT_THROW(ds.AppendRecord({Variant(), Variant::Null()}), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(DataSetTest, EditOfAnEmptyDataSetInserts) {
  ds.Open();
  // With no record to edit, `Edit` starts an insert instead.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName(u"NAME").SetAsString(u"First");
  ds.Post();
  EXPECT_EQ(Walk(), (std::vector<String>{u"First"}));
}

TEST_F(DataSetTest, EditErrorHandlerSeesEngineFailures) {
  Fill(1);
  ds.Open();
  // Makes the edit fail inside the data set with a database error.
  ds.OnInternalEdit = [] { DatabaseError(u"Record locked by another user"); };
  bool called = false;
  ds.OnEditError = [&](TDataSet&, EDatabaseError&, TDataAction& a) {
    called = true;
    a = daAbort;
  };
  // The handler's `daAbort` turns the failure into `EAbort`, and the data set stays in browse.
  EXPECT_THROW(ds.Edit(), EAbort);
  EXPECT_TRUE(called);
  EXPECT_EQ(ds.State(), dsBrowse);
  // Other exceptions do not reach the handler.
  called = false;
  // A standard exception is no `EDatabaseError`, so it passes straight through without calling the
  // handler.
  ds.OnInternalEdit = [] { throw std::runtime_error("bug"); };
  EXPECT_THROW(ds.Edit(), std::runtime_error);
  EXPECT_FALSE(called);
}

TEST_F(DataSetTest, StateErrorsSayWhatIsWrong) {
  Fill(2);
  TMemDataSet readOnly(PeopleColumns(), u"Codes");
  // Makes `Insert` and `Delete` refuse with the read-only message, even though the set has a row.
  readOnly.ReadOnlyTable = true;
  readOnly.AddRow({Variant(), Variant(u"x")});
  // Each case names the action, runs it and gives the exact message expected. Errors raised for
  // the data set carry its name as a prefix; field errors do not.
  struct Case {
    const char* what;
    std::function<void()> action;
    const char16_t* message;
  } cases[] = {
      {"post while browsing", [&] { ds.Post(); }, u"People: Dataset not in edit or insert mode"},
      {"write a field while browsing", [&] { ds.FieldByName(u"NAME").SetAsString(u"x"); },
       u"People: Dataset not in edit or insert mode"},
      {"write a read-only field",
       [&] {
         // `Edit` succeeds. Only writing the auto-increment ID is refused, which leaves the data
         // set in edit.
         ds.Edit();
         ds.FieldByName(u"ID").SetAsInteger(5);
       },
       u"Field 'ID' cannot be modified"},
      {"unknown field", [&] { ds.FieldByName(u"AGE"); }, u"People: Field 'AGE' not found"},
      {"add a field while open", [&] { ds.AddField<TStringField>(u"X"); },
       u"People: Cannot add or remove fields of an open dataset"},
      {"rename a field while open", [&] { ds.FieldByName(u"CITY").SetFieldName(u"TOWN"); },
       u"People: Cannot perform this operation on an open dataset"},
      {"insert into a read-only data set", [&] { readOnly.Insert(); },
       u"Codes: Cannot modify a read-only dataset"},
      {"delete from a read-only data set", [&] { readOnly.Delete(); },
       u"Codes: Cannot modify a read-only dataset"},
      {"field of no data set", [] { TStringField f; f.SetFieldName(u"F"); f.AsString(); },
       u"Field 'F' has no dataset"},
      {"integer as date", [&] { ds.FieldByName(u"CITY").AsDateTime(); },
       u"Cannot access field 'CITY' as type DateTime"},
  };
  ds.Open();
  readOnly.Open();
  for (const auto& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
    // Undoes an edit a case left open, so the next case starts from browse.
    if (ds.State() != dsBrowse) ds.Cancel();
  }
  ds.Close();
  // Once closed, each of these operations must raise the same closed-data-set error.
  struct ClosedCase {
    const char* what;
    std::function<void()> action;
  } closed[] = {{"Edit", [&] { ds.Edit(); }},     {"Insert", [&] { ds.Insert(); }},
                {"Next", [&] { ds.Next(); }},     {"Delete", [&] { ds.Delete(); }},
                {"Post", [&] { ds.Post(); }},     {"Refresh", [&] { ds.Refresh(); }},
                {"First", [&] { ds.First(); }}};
  for (const auto& c : closed) {
    try {
      c.action();
      ADD_FAILURE() << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), u"People: Cannot perform this operation on a closed dataset") << c.what;
    }
  }
}

TEST_F(DataSetTest, RefreshAndRecNo) {
  Fill(10);
  ds.Open();
  ds.MoveBy(4);
  // From P1, four steps reach the fifth record.
  EXPECT_EQ(ds.RecNo(), 5);
  // Added behind the open cursor, so the new row shows only after `Refresh`.
  ds.AddRow({Variant(), Variant(u"Later")});
  ds.Refresh();
  EXPECT_EQ(ds.CallCount(u"InternalRefresh"), 1);
  // `Refresh` keeps P5 current.
  EXPECT_EQ(Current(), u"P5");
  ds.SetRecNo(11);
  EXPECT_EQ(Current(), u"Later");
  // Only 11 records exist, so number 12 is refused.
  EXPECT_THROW(ds.SetRecNo(12), EDatabaseError);
}

TEST_F(DataSetTest, LocateAndLookup) {
  Fill(20);
  ds.Open();
  // With case ignored, "p13" finds P13.
  EXPECT_TRUE(ds.Locate(u"NAME", Variant(u"p13"), {loCaseInsensitive}));
  EXPECT_EQ(Current(), u"P13");
  // A failed search leaves the current record where it was.
  EXPECT_FALSE(ds.Locate(u"NAME", Variant(u"zz"), {}));
  EXPECT_EQ(Current(), u"P13");
  // Several fields are named with semicolons and given an array of values in the same order. P2
  // has CITY 2 % 3 = 2.
  EXPECT_TRUE(ds.Locate(u"CITY;NAME", Variant::Array({Variant(2), Variant(u"P2")}), {}));
  EXPECT_EQ(Current(), u"P2");
  // The prefix P1 also fits P10 to P19. The expectation shows P1 itself is the one found.
  EXPECT_TRUE(ds.Locate(u"NAME", Variant(u"P1"), {loPartialKey}));
  EXPECT_EQ(Current(), u"P1");

  // From P1, six steps reach P7.
  ds.MoveBy(6);
  // Several result fields come back as an array: P17 has ID 17 and CITY 17 % 3 = 2.
  Variant v = ds.Lookup(u"NAME", Variant(u"P17"), u"ID;CITY");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v[0].AsInteger(), 17);
  EXPECT_EQ(v[1].AsInteger(), 17 % 3);
  EXPECT_TRUE(VarIsNull(ds.Lookup(u"NAME", Variant(u"none"), u"ID")));
  EXPECT_EQ(Current(), u"P7");  // lookups do not move
}

TEST_F(DataSetTest, FilterRecordEventRunsInTheFilterState) {
  Fill(10);
  int calls = 0;
  // Inside the handler the data set is in `dsFilter`. Only rows with CITY 0 pass, which are those
  // where i is a multiple of 3.
  ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    ++calls;
    EXPECT_EQ(d.State(), dsFilter);
    accept = d.FieldByName(u"CITY").AsInteger() == 0;
  });
  // The filter is switched on before opening, so it applies from the first record on.
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(Walk(), (std::vector<String>{u"P3", u"P6", u"P9"}));
  EXPECT_GT(calls, 0);
}

TEST_F(DataSetTest, DestroyingAnOpenDataSetClosesIt) {
  auto own = std::make_unique<TMemDataSet>(PeopleColumns());
  own->AddRow({Variant(), Variant(u"x")});
  // `src` outlives the data set, so it must notice when the data set is destroyed.
  TDataSource src(nullptr, own.get());
  RecordingLink link;
  link.SetDataSource(&src);
  own->Open();
  EXPECT_TRUE(link.Active());
  own.reset();  // ASan reports any buffer left behind
  // Destroying the data set detaches it from the source, and the link goes inactive.
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(src.State(), dsInactive);
}

}  // namespace

namespace {

// A data set that adds whole records itself, as an engine data set does.
class TAddingDataSet : public TMemDataSet {
 public:
  using TMemDataSet::TMemDataSet;
  // One entry per call of `InternalAddRecord`, "append" or "insert" followed by the NAME then in
  // the field. It is recorded before the refusal, so refused calls appear too.
  std::vector<String> Seen;
  // When set, `InternalAddRecord` raises a key violation named after this data set before anything
  // is stored.
  bool Refuse = false;

 protected:
  // The fields already hold the new values when this runs, which is how NAME can be read here.
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Seen.push_back((append ? u"append " : u"insert ") + FieldByName(u"NAME").AsString());
    if (Refuse) DatabaseError(u"Key violation", Name());
    // The base version does the actual adding, here through `InternalInsert` and `InternalPost`.
    TMemDataSet::InternalAddRecord(buffer, append);
  }
};

}  // namespace

TEST_F(DataSetTest, InsertRecordAndAppendRecordReachInternalAddRecord) {
  TAddingDataSet adding{PeopleColumns(), u"Adding"};
  adding.AddRow({Variant(), Variant(u"P1"), Variant(1)});
  EventLog log;
  log.Attach(adding);
  adding.Open();
  log.Take();
  adding.ClearCalls();
  // `AppendRecord` reaches the override once, with NAME already set to A, and fires both the
  // insert and post events.
  adding.AppendRecord({Variant(), Variant(u"A"), Variant(1)});
  EXPECT_EQ(adding.Seen, (std::vector<String>{u"append A"}));
  EXPECT_EQ(log.Take(), (std::vector<String>{u"BeforeInsert", u"BeforeScroll", u"OnNewRecord", u"AfterInsert",
                                             u"AfterScroll", u"BeforePost", u"AfterPost"}));
  // The default adds through InternalInsert and InternalPost, once each.
  EXPECT_EQ(adding.CallCount(u"InternalInsert"), 1);
  EXPECT_EQ(adding.CallCount(u"InternalPost"), 1);
  EXPECT_EQ(adding.State(), dsBrowse);
  EXPECT_EQ(adding.FieldByName(u"NAME").AsString(), u"A");
  // The store now holds the original row and A.
  EXPECT_EQ(adding.RowCount(), 2);

  // The required-field check comes before it; a refusal leaves no insert
  // state and cancels nothing the data set did not start.
  adding.Seen.clear();
  adding.ClearCalls();
  // The null NAME fails the required check before the override is reached, so nothing is seen.
  EXPECT_THROW(adding.InsertRecord({Variant(), Variant::Null()}), EDatabaseError);
  EXPECT_TRUE(adding.Seen.empty());
  adding.Refuse = true;
  // The override ran and refused B. No insert was started, so there was none to cancel, and the
  // store still holds 2 rows.
  EXPECT_THROW(adding.InsertRecord({Variant(), Variant(u"B")}), EDatabaseError);
  EXPECT_EQ(adding.Seen, (std::vector<String>{u"insert B"}));
  EXPECT_EQ(adding.State(), dsBrowse);
  EXPECT_EQ(adding.CallCount(u"InternalInsert"), 0);
  EXPECT_EQ(adding.CallCount(u"InternalCancel"), 0);
  EXPECT_EQ(adding.RowCount(), 2);
  adding.Refuse = false;
  // A plain `Insert` still goes through `InternalInsert`. `Cancel` leaves the data set browsing.
  adding.Insert();
  EXPECT_EQ(adding.CallCount(u"InternalInsert"), 1);
  adding.Cancel();
}

// A move that finds a pending edit posts it, and every link hears each
// step once: CheckBrowseMode, UpdateData, the end of editing, then one
// refill or scroll.
TEST_F(DataSetTest, AMoveWithAPendingEditNotifiesEachLinkOncePerChange) {
  Fill(30);
  TDataSource src(nullptr, &ds);
  // `one` keeps its default buffer count while `two` asks for 10. Both must hear each step once.
  RecordingLink one, two;
  one.SetDataSource(&src);
  two.SetBufferCount(10);
  two.SetDataSource(&src);
  ds.Open();
  struct Move {
    const char* name;
    std::function<void()> run;
  };
  const Move moves[] = {
      {"First", [&] { ds.First(); }},
      {"Next", [&] { ds.Next(); }},
      {"Prior", [&] { ds.Prior(); }},
      {"Last", [&] { ds.Last(); }},
      {"MoveBy 12", [&] { ds.MoveBy(12); }},
      {"MoveBy -3", [&] { ds.MoveBy(-3); }},
      {"bookmark", [&] { ds.GotoBookmark(ds.GetBookmark()); }},
  };
  int n = 0;
  // Each move starts from the sixth record with NAME changed, so the move itself finds a pending
  // edit.
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    ds.First();
    ds.MoveBy(5);
    ds.Edit();
    ds.FieldByName(u"NAME").SetAsString(u"E" + os::IntToStr(++n));
    // Cleared after the setup moves and the edit, so the counts cover only the move under test.
    one.Clear();
    two.Clear();
    // Taken just before the move, so the check after it sees exactly one new post.
    const int posts = ds.CallCount(u"InternalPost");
    m.run();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.CallCount(u"InternalPost"), posts + 1);
    for (RecordingLink* link : {&one, &two}) {
      EXPECT_EQ(link->Count(u"CheckBrowseMode"), 1);
      EXPECT_EQ(link->Count(u"UpdateData"), 1);
      EXPECT_EQ(link->Count(u"EditingChanged"), 1);
      // Each move ends with either a refill or a scroll, never both.
      EXPECT_EQ(link->Count(u"DataSetChanged") + link->Count(u"DataSetScrolled"), 1);
    }
  }
  // The posted values are there, and a move without an edit scrolls as before.
  EXPECT_EQ(Walk()[5], u"E" + os::IntToStr(n));
  ds.First();
  one.Clear();
  ds.Next();
  // With no edit pending, a link hears only the check and the scroll.
  EXPECT_EQ(one.events, (std::vector<String>{u"CheckBrowseMode", u"DataSetScrolled"}));
  // An untouched edit is cancelled the same way.
  ds.Edit();
  one.Clear();
  ds.Next();
  EXPECT_EQ(one.Count(u"DataSetChanged") + one.Count(u"DataSetScrolled"), 1);
  EXPECT_EQ(one.Count(u"CheckBrowseMode"), 1);
  // CheckBrowseMode by itself announces the refill once.
  ds.Edit();
  ds.FieldByName(u"NAME").SetAsString(u"X");
  one.Clear();
  ds.CheckBrowseMode();
  EXPECT_EQ(one.Count(u"DataSetChanged"), 1);
  // Both links are detached from the source before the locals that hold them go out of scope.
  one.SetDataSource(nullptr);
  two.SetDataSource(nullptr);
}
