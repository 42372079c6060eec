// Master and detail cursors, locating by condition and search and replace
// through the table calls. Each detail's records are compared with a join
// computed from the rows the test wrote.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "engine/client/ZelCursor.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelAdlModel.h"
#include "engine/storage/tests/UnreadableAlias.h"
#include "engine/testsupport/ZelTestSupport.h"

using namespace clienttest;
using namespace zelclient;

namespace {

// Drives the table-call API against two tables: Parent, with five records holding Qty 1 to 5, and
// Child, with forty records whose Pid points at a parent Qty. The tests cover detail cursors
// linked to a parent record, locating by condition, search and replace, and relation-column link
// tables. Each fixture's SetUp writes the rows before a test runs, and expected sets are
// recomputed from the formulas that wrote them, so a join is checked without reading it back
// through the engine. Helpers walk a cursor and snapshot the link model, so a test can show that a
// call left the model unchanged.
constexpr int kParents = 5;
constexpr int kChildren = 40;
// Child i (record i) belongs to the parent whose Qty is i mod 7 (parents
// have Qty 1..5, so some children belong to none); its name sorts in
// another order than its record number.
int ParentOf(int I) { return I % 7; }
// Names run from c100 to c200. Child 1 is 100 + 37 = "c137", and child 3 is 100 + 111 mod 101 =
// "c110", so by name child 3 comes before child 1. Because 37 and 101 share no factor, children 1
// to 40 all get distinct names.
std::string ChildName(int I) { return "c" + std::to_string(100 + (37 * I) % 101); }

// The handle must name a TZelCursor in the shared cursor list; the static_cast does not check the
// type.
TZelCursor& Cursor(int16_t T) { return static_cast<TZelCursor&>(*Cursors()->Get(T)); }

// Returns record numbers in the cursor's own order, moving one record at a time until a move
// answers negative. The size check stops the loop after 1001 records, so a cursor that never
// reports its end still ends the walk.
std::vector<int32_t> Walk(int16_t T) {
  std::vector<int32_t> seen;
  for (int32_t r = ZelTableFirst(T); r >= 0 && seen.size() <= 1000; r = ZelTableMoveBy(T, 1))
    seen.push_back(ZelTableGetRecNo(T));
  return seen;
}

// The link model's primary relation and static links, to compare before
// and after a call.
std::vector<std::string> ModelState(TZelCatalog& Catalog) {
  TZelAdlModel& model = Catalog.AdlModel();
  // Element 0 is the primary relation index, followed by each static link as text, numbered from
  // 1.
  std::vector<std::string> state{std::to_string(model.PrimaryRltnIdx())};
  for (int32_t i = 1; i <= model.StaticLinkCount(); ++i) state.push_back(A(model.GetStaticLinkStr(i)));
  return state;
}

// Holds every (Done, Total) pair that RecordProgress receives, in order. Tests clear it before
// each run they check.
std::vector<std::pair<int32_t, int32_t>> gProgress;
// Zero means never break. Otherwise the callback answers 1 once Done reaches this count; for
// example, 1000 breaks at the first report of 1000.
int16_t gStopAt = 0;
int16_t RecordProgress(int32_t Done, int32_t Total) {
  gProgress.emplace_back(Done, Total);
  return gStopAt != 0 && Done >= gStopAt ? 1 : 0;
}

// Each test gets a fresh session over the fixture's directory, both tables open, and two cursors:
// child_ over Child and parent_ over Parent.
class CursorLinks : public ClientTest {
 public:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    CreateTable(sess_, u"Parent");
    // Child adds Pid as an integer column, which becomes column 3 after Name (1) and Qty (2), as
    // the writes below use.
    CreateTable(sess_, u"Child", String(), u"Pid", zel::ctInteger);
    // CreateTable reports its failures with fatal assertions, so SetUp stops here rather than
    // opening tables that were never made.
    if (HasFatalFailure()) return;
    parentRltn_ = ZelSessOpenTable(sess_, u"Parent", u"", 15, 0, 0);
    childRltn_ = ZelSessOpenTable(sess_, u"Child", u"", 15, 0, 0);
    ASSERT_GT(parentRltn_, 0) << LastError(sess_);
    ASSERT_GT(childRltn_, 0) << LastError(sess_);
    // Parent record i gets name p<i> and Qty i, so a parent's record number equals its key. The
    // tests rely on this when they pass a record number to Join.
    for (int i = 1; i <= kParents; ++i) AppendRecord(sess_, parentRltn_, U("p" + std::to_string(i)), i);
    child_ = ZelTableCreate(childRltn_, u"child");
    parent_ = ZelTableCreate(parentRltn_, u"parent");
    ASSERT_GT(child_, 0);
    ASSERT_GT(parent_, 0);
    // Child record i gets Name ChildName(i), Qty i and Pid i mod 7. Each append goes through the
    // cursor and is confirmed before the next starts.
    for (int i = 1; i <= kChildren; ++i) {
      ASSERT_EQ(ZelTableAppend(child_), 0);
      TZelAccessor& a = Cursor(child_).Accessor();
      ASSERT_GE(a.SetAsStringW(1, U(ChildName(i)), false), 0);
      ASSERT_GE(a.SetAsStringW(2, U(std::to_string(i)), false), 0);
      ASSERT_GE(a.SetAsStringW(3, U(std::to_string(ParentOf(i))), false), 0);
      ASSERT_EQ(ZelTableAppendConfirm(child_), 0) << LastError(sess_);
    }
  }

  // The children of parent Qty, by record number or by name.
  static std::vector<int32_t> Join(int Qty, bool ByName) {
    // Filters 1 to kChildren by the same ParentOf formula SetUp wrote; Qty 3 gives 3, 10, 17, 24,
    // 31, 38. By name (c110, c167, c123, c180, c136, c193), the order becomes 3, 17, 31, 10, 24,
    // 38.
    std::vector<int32_t> records;
    for (int i = 1; i <= kChildren; ++i)
      if (ParentOf(i) == Qty) records.push_back(i);
    if (ByName)
      std::sort(records.begin(), records.end(), [](int32_t L, int32_t R) { return ChildName(L) < ChildName(R); });
    return records;
  }

  // sess_ is the session, the Rltn_ fields are the open relations, and child_ and parent_ are the
  // cursors. All stay zero until SetUp sets them.
  int16_t sess_ = 0, parentRltn_ = 0, childRltn_ = 0, child_ = 0, parent_ = 0;
};

// ---- master and detail ------------------------------------------------------------------------

TEST_F(CursorLinks, DetailFollowsEveryParentRecordThroughAStaticLink) {
  // The snapshot is taken once, so a link call that writes into the model shows up as a difference
  // at any later parent record.
  const std::vector<std::string> before = ModelState(Catalog(sess_));
  for (bool byName : {false, true}) {
    // Walks parent_ itself, so recNo takes each value from 1 to 5 and always equals that parent's
    // Qty.
    for (int32_t p = ZelTableFirst(parent_); p >= 0; p = ZelTableMoveBy(parent_, 1)) {
      const int32_t recNo = ZelTableGetRecNo(parent_);
      SCOPED_TRACE("parent " + std::to_string(recNo) + (byName ? " by name" : ""));
      ASSERT_EQ(ZelTableLink(child_, parent_, recNo, u"Child[Pid]=Parent[Qty]", byName ? u"Name" : u""), 0)
          << LastError(sess_);
      std::vector<int32_t> expected = Join(recNo, byName);
      // Without a sort order the detail's order is not checked, so both sides are sorted. With
      // Name, the order itself must match Join's.
      if (!byName) std::sort(expected.begin(), expected.end());
      std::vector<int32_t> got = Walk(child_);
      if (!byName) std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
      EXPECT_EQ(ModelState(Catalog(sess_)), before);
    }
  }
  // Record 0 is not one of the parent records, and the detail is expected to be empty.
  ASSERT_EQ(ZelTableLink(child_, parent_, 0, u"Child[Pid]=Parent[Qty]", u""), 0);
  EXPECT_TRUE(Walk(child_).empty()) << "parent record 0 shows nothing";
  // A change of the child table is seen at the next refresh.
  ASSERT_EQ(ZelTableLink(child_, parent_, 2, u"Child[Pid]=Parent[Qty]", u""), 0);
  // Parent record 2 gives the six children 2, 9, 16, 23, 30 and 37.
  EXPECT_EQ(Walk(child_).size(), Join(2, false).size());
  // Unlinked, every record shows again.
  ASSERT_EQ(ZelTableLink(child_, 0, 0, u"", u""), 0);
  EXPECT_EQ(Walk(child_).size(), size_t(kChildren));
  EXPECT_EQ(ModelState(Catalog(sess_)), before);
}

// The link to parent record 3 is set first, so each failing call has a working link and six
// records to keep.
TEST_F(CursorLinks, AFailedLinkKeepsTheCursorsLinkAndRecords) {
  ASSERT_EQ(ZelTableLink(child_, parent_, 3, u"Child[Pid]=Parent[Qty]", u""), 0);
  const std::vector<int32_t> shown = Walk(child_);
  const std::vector<std::string> before = ModelState(Catalog(sess_));
  struct Case {
    const char* Name;
    const char16_t* Link;
    const char16_t* Sort;
  } cases[] = {
      {"a table that is not open", u"Child[Pid]=Nowhere[Qty]", u""},
      {"a link text that does not read", u"Child[Pid=Parent", u""},
      {"a sort order of no column", u"Child[Pid]=Parent[Qty]", u"NoSuchColumn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case gets the same answer, whichever part of the text is wrong, while the call also
    // names parent record 2 instead of 3.
    EXPECT_EQ(ZelTableLink(child_, parent_, 2, c.Link, c.Sort), kInvalidEquateJoin);
    // rfind at position 0 tests a prefix: the session's last error must not begin with "0:".
    EXPECT_NE(LastError(sess_).rfind("0:", 0), 0u) << "the engine's error is kept";
    EXPECT_EQ(Walk(child_), shown);
    EXPECT_EQ(ModelState(Catalog(sess_)), before);
    // The old link still rebuilds.
    Cursor(child_).MarkDirty();
    // After MarkDirty forces a rebuild, Refresh answers 1 and rebuilds from the link that was
    // kept.
    EXPECT_EQ(ZelTableRefresh(child_, false), 1);
    EXPECT_EQ(Walk(child_), shown);
  }
}

TEST_F(CursorLinks, ParentHandlesOfNoCursorOrAnotherSession) {
  ASSERT_EQ(ZelTableLink(child_, parent_, 3, u"Child[Pid]=Parent[Qty]", u""), 0);
  const std::vector<int32_t> shown = Walk(child_);
  // The empty link text plays no part here; the parent handle alone, 200 or -3, names no cursor.
  EXPECT_EQ(ZelTableLink(child_, 200, 1, u"", u""), kInvalidTableHandle);
  EXPECT_EQ(ZelTableLink(child_, -3, 1, u"", u""), kInvalidTableHandle);
  EXPECT_EQ(ZelTableAppendLinked(child_, 200), kInvalidTableHandle);

  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t otherRltn = ZelSessOpenTable(other, u"Parent", u"", 15, 0, 0);
  ASSERT_GT(otherRltn, 0) << LastError(other);
  const int16_t foreign = ZelTableCreate(otherRltn, u"foreign");
  ASSERT_GT(foreign, 0);
  // A cursor of another session is a real cursor, so the answer is an invalid join rather than an
  // invalid handle, and -16 is recorded as the error.
  EXPECT_EQ(ZelTableLink(child_, foreign, 1, u"Child[Pid]=Parent[Qty]", u""), kInvalidEquateJoin);
  EXPECT_EQ(LastError(sess_).substr(0, 4), "-16:");
  EXPECT_EQ(Walk(child_), shown);
  // Here the -16 comes back as the call's result itself.
  EXPECT_EQ(ZelTableAppendLinked(child_, foreign), -16);
  EXPECT_EQ(LastError(sess_).substr(0, 4), "-16:");
}

TEST_F(CursorLinks, ADeletedParentLeavesItsDetailEmpty) {
  ASSERT_EQ(ZelTableLink(child_, parent_, 3, u"Child[Pid]=Parent[Qty]", u""), 0);
  ASSERT_FALSE(Walk(child_).empty());
  // Keeps the handle number, to check below that reuse of the slot is not read as the old parent.
  const int16_t freed = parent_;
  ASSERT_EQ(ZelTableDelete(parent_), 0);
  EXPECT_EQ(ZelTableRefresh(child_, false), 1);
  EXPECT_TRUE(Walk(child_).empty());
  // Another session's cursor now holds the freed slot: nothing reads it.
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t otherRltn = ZelSessOpenTable(other, u"Parent", u"", 15, 0, 0);
  // The new session's first cursor gets the same handle number that parent_ had.
  ASSERT_EQ(ZelTableCreate(otherRltn, u"taker"), freed);
  Cursor(child_).MarkDirty();
  EXPECT_EQ(ZelTableRefresh(child_, false), 1);
  EXPECT_TRUE(Walk(child_).empty());
  // Linked again, it shows records again.
  const int16_t parent = ZelTableCreate(parentRltn_, u"parent again");
  ASSERT_EQ(ZelTableLink(child_, parent, 4, u"Child[Pid]=Parent[Qty]", u""), 0);
  EXPECT_EQ(Walk(child_).size(), Join(4, false).size());
}

// The detail follows the parent record's key as it stands at the next
// refresh.
TEST_F(CursorLinks, ADetailFollowsItsParentRecordsEditedKey) {
  ASSERT_EQ(ZelTableLink(child_, parent_, 3, u"Child[Pid]=Parent[Qty]", u""), 0);
  ASSERT_EQ(Walk(child_).size(), Join(3, false).size());
  // The catalog's accessor edits the stored row directly rather than through a cursor, so the test
  // marks child_ dirty itself before refreshing.
  TZelAccessor* parents = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(parentRltn_));
  ASSERT_EQ(parents->GotoRecord(3), 0);
  ASSERT_EQ(parents->Edit(), 0);
  // Column 2 is Qty. Parent record 3 now has key 5, so its detail becomes Join(5): 5, 12, 19, 26,
  // 33, 40.
  parents->WriteInt32(2, 5, false);
  ASSERT_EQ(parents->Post(), 0) << LastError(sess_);
  Cursor(child_).MarkDirty();
  EXPECT_EQ(ZelTableRefresh(child_, false), 1);
  std::vector<int32_t> got = Walk(child_);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, Join(5, false)) << "the edited key";
}

TEST_F(CursorLinks, LinkedAppendsTakeTheParentsKey) {
  // Both the parent cursor's position and the link point at record 4.
  ASSERT_EQ(ZelTableSetRecNo(parent_, 4), 4);
  ASSERT_EQ(ZelTableLink(child_, parent_, 4, u"Child[Pid]=Parent[Qty]", u""), 0);
  const std::vector<std::string> before = ModelState(Catalog(sess_));
  // The link makes parent_ the child's primary cursor, which a plain ZelTableAppend then uses.
  ASSERT_EQ(Cursor(child_).PrimaryTableHdl(), parent_);
  // Through the linked append of ZelTableAppend and the explicit call.
  for (bool explicitCall : {false, true}) {
    SCOPED_TRACE(explicitCall ? "ZelTableAppendLinked" : "ZelTableAppend");
    ASSERT_EQ(explicitCall ? ZelTableAppendLinked(child_, parent_) : ZelTableAppend(child_), 0) << LastError(sess_);
    int32_t pid = 0;
    // Column 3 is Pid, which is already filled before the test writes anything to the new record.
    ASSERT_TRUE(Cursor(child_).Accessor().ReadInt32(3, pid));
    EXPECT_EQ(pid, 4);
    ASSERT_EQ(ZelTableAppendConfirm(child_), 0) << LastError(sess_);
    EXPECT_EQ(ModelState(Catalog(sess_)), before);
  }
  EXPECT_EQ(ZelTableRefresh(child_, false), 1);
  // Join(4) holds six children (4, 11, 18, 25, 32, 39); the two appends make eight.
  EXPECT_EQ(Walk(child_).size(), Join(4, false).size() + 2);
  // Its primary cursor deleted, a linked append is refused.
  ASSERT_EQ(ZelTableDelete(parent_), 0);
  EXPECT_EQ(ZelTableAppend(child_), kCannotWriteRecord);
}

TEST_F(CursorLinks, ATableLinkedToItselfGoesThroughAnAliasClosedAgain) {
  // Children whose Qty equals a parent's Pid: child i's "parent" is the
  // child with Qty = i mod 7.
  const int16_t other = ZelTableCreate(childRltn_, u"same table");
  ASSERT_GT(other, 0);
  // Lists the session's open tables, to show that the alias opened for the self-link does not stay
  // open.
  const std::string namesBefore = TableNames(sess_);
  const std::vector<std::string> before = ModelState(Catalog(sess_));
  // p runs past 5 into keys that no child holds as Pid. Join(6) is 6, 13, 20, 27, 34, while
  // Join(7) and Join(8) are empty because i mod 7 is always below 7.
  for (int32_t p = 1; p <= 8; ++p) {
    SCOPED_TRACE("record " + std::to_string(p));
    ASSERT_EQ(ZelTableLink(child_, other, p, u"Child[Pid]=Child[Qty]", u""), 0) << LastError(sess_);
    std::vector<int32_t> got = Walk(child_);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, Join(p, false));
    EXPECT_EQ(TableNames(sess_), namesBefore) << "the alias is closed";
    EXPECT_EQ(ModelState(Catalog(sess_)), before);
  }
}

// A linked append writes the parent's key in the type of the own key
// column; the new record then belongs to the parent's detail.
TEST_F(CursorLinks, LinkedAppendsConvertTheParentsKeyToTheOwnColumnsType) {
  // Type and Size define the Kid table's Pid column; Expected is the text read back after a linked
  // append.
  struct Case {
    const char* Name;
    int16_t Type;
    int32_t Size;
    const char16_t* Link;
    const char* Expected;
  } cases[] = {
      {"integer into large integer", zel::ctBigInt, 0, u"Kid[Pid]=Parent[Qty]", "4"},
      {"text into text", zel::ctWideString, 10, u"Kid[Pid]=Parent[Name]", "p4"},
      {"text into shorter ANSI text", zel::ctString, 5, u"Kid[Pid]=Parent[Name]", "p4"},
  };
  ASSERT_EQ(ZelTableSetRecNo(parent_, 4), 4);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case builds its own table, Kid1 to Kid3, so records from earlier cases do not count.
    const String name = u"Kid" + U(std::to_string(++n));
    {
      // The scratch table only builds column definitions, which are cloned into defs; the table
      // ends with the block.
      TZelBaseTable scratch(Local(sess_).Services());
      scratch.SetLevel(6);
      ASSERT_EQ(scratch.AddColumn(u"Name", zel::ctWideString, 20, 0, String(), String()), 0);
      ASSERT_EQ(scratch.AddColumn(u"Pid", c.Type, c.Size, 0, String(), String()), 0);
      TZelColumnDefs defs;
      // Columns are numbered from 1, so Name is column 1 and Pid is column 2.
      for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
      ASSERT_EQ(Catalog(sess_).CreateTable(name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs,
                                           100, 6, String(), temNone),
                0)
          << LastError(sess_);
    }
    const int16_t rltn = ZelSessOpenTable(sess_, name.c_str(), u"", 15, 0, 0);
    ASSERT_GT(rltn, 0) << LastError(sess_);
    const int16_t kid = ZelTableCreate(rltn, u"kid");
    ASSERT_GT(kid, 0);
    String link = c.Link;
    // Replaces the first three characters, "Kid", with the case's table name, giving for example
    // "Kid2[Pid]=Parent[Name]".
    link.replace(0, 3, name);
    ASSERT_EQ(ZelTableLink(kid, parent_, 4, link.c_str(), u""), 0) << LastError(sess_);
    // The new table has no rows yet, so its detail of parent 4 starts empty.
    EXPECT_TRUE(Walk(kid).empty());
    ASSERT_EQ(ZelTableAppend(kid), 0) << LastError(sess_);
    String key;
    // Column 2 is Pid. Read back as text, it holds parent 4's key in each type: 4 from Qty, or p4
    // from Name, which fits the 5-character ANSI column.
    ASSERT_GE(Cursor(kid).Accessor().GetAsString(2, key), 0);
    EXPECT_EQ(A(key), c.Expected);
    ASSERT_EQ(ZelTableAppendConfirm(kid), 0) << LastError(sess_);
    Cursor(kid).MarkDirty();
    EXPECT_EQ(ZelTableRefresh(kid, false), 1);
    EXPECT_EQ(Walk(kid).size(), 1u) << "the new record is the parent's";
    // The cursor is deleted before the next case creates its own.
    ASSERT_EQ(ZelTableDelete(kid), 0);
  }
}

// ---- locate -----------------------------------------------------------------------------------

TEST_F(CursorLinks, LocateFindsAndMovesOnlyInMode5) {
  // Starting from record 2 shows whether a given mode moves the cursor.
  ASSERT_EQ(ZelTableSetRecNo(child_, 2), 2);
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 17", 0), 1);
  EXPECT_EQ(ZelTableGetRecNo(child_), 2) << "other modes stay";
  // Mode 5 moves to the match. Because Qty equals the record number, that is record 17.
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 17", 5), 1);
  EXPECT_EQ(ZelTableGetRecNo(child_), 17);
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 1000", 5), 0);
  EXPECT_EQ(ZelTableGetRecNo(child_), 17);
  // Only records the cursor shows count.
  ASSERT_EQ(ZelTableLink(child_, parent_, 3, u"Child[Pid]=Parent[Qty]", u""), 0);
  // With the link set, the search sees only the six children of parent 3.
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 17", 5), 1) << "17 mod 7 = 3";
  // Child 16 exists but has Pid 2, which puts it outside the detail.
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 16", 5), 0);
  ASSERT_EQ(ZelTableLink(child_, 0, 0, u"", u""), 0);
  // Unlinked again. ChildName(9) is "c130" (333 mod 101 = 30), found at record 9.
  EXPECT_EQ(ZelTableLocateRec3(child_, U("Name = '" + ChildName(9) + "'").c_str(), 5 | 16), 1);
  EXPECT_EQ(ZelTableGetRecNo(child_), 9);

  // A malformed condition and an unknown column are both refused with the same code, and the
  // cursor stays on record 9.
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = = 3", 5), kInvalidSearchCondition);
  EXPECT_NE(LastError(sess_).rfind("0:", 0), 0u);
  EXPECT_EQ(ZelTableLocateRec3(child_, u"NoColumn = 3", 5), kInvalidSearchCondition);
  EXPECT_EQ(ZelTableGetRecNo(child_), 9);
  // The catalog's accessor keeps no filter.
  TZelAccessor* catalogAccessor = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(childRltn_));
  EXPECT_FALSE(catalogAccessor->IsFiltered());
  EXPECT_EQ(RecordCount(sess_, childRltn_), kChildren);
  EXPECT_EQ(ZelTableLocateRec3(200, u"Qty = 1", 5), kInvalidTableHandle);
}

// Mode bit 16 compares without case, with or without an index on the
// column that the search could go through.
TEST_F(CursorLinks, LocateWithBit16IgnoresCase) {
  // ChildName(9) is "c130", so the condition reads Name = 'C130', which only a case-blind
  // comparison matches.
  String upper = U(ChildName(9));
  for (char16_t& ch : upper) ch = char16_t(std::toupper(int(ch)));
  const String condition = u"Name = '" + upper + u"'";
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    // The index stays for the rest of the test, so the second pass can search through it.
    if (indexed) {
      TZelBaseTable& table =
          *dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(childRltn_)));
      ASSERT_GE(table.CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << LastError(sess_);
    }
    // Moving back to record 2 on each pass keeps the first pass's position from satisfying the
    // check.
    ASSERT_EQ(ZelTableSetRecNo(child_, 2), 2);
    EXPECT_EQ(ZelTableLocateRec3(child_, condition.c_str(), 5 | 16), 1) << LastError(sess_);
    EXPECT_EQ(ZelTableGetRecNo(child_), 9);
  }
}

// ---- search and replace -------------------------------------------------------------------------

TEST_F(CursorLinks, ReplaceRunsOverEveryMatchingRecordWithProgress) {
  // This call answers 0 even for text that is not a program.
  EXPECT_EQ(ZelTableCheckReplacement(child_, u"anything at all"), 0);
  // Writes records 41 to 2500 through the relation, each with Name x and Qty equal to its record
  // number, for 2500 records in all.
  for (int i = kChildren + 1; i <= 2500; ++i) AppendRecord(sess_, childRltn_, u"x", i);
  gProgress.clear();
  gStopAt = 0;
  // With no condition every record is visited, and the answer is the count of records changed.
  EXPECT_EQ(ZelTableReplace(child_, nullptr, u"Qty := Qty + 10000;", RecordProgress, false), 2500)
      << LastError(sess_);
  // The expected reports come at 1000 and 2000, then one last report with Done equal to Total,
  // both 10000, rather than one report per record.
  EXPECT_EQ(gProgress, (std::vector<std::pair<int32_t, int32_t>>{{1000, 10000}, {2000, 10000}, {10000, 10000}}));
  // Every Qty is now at least 10001, so a search below that finds nothing.
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty < 10001", 5), 0);
  // A condition limits the records visited.
  EXPECT_EQ(ZelTableReplace(child_, u"Qty <= 10010", u"Qty := 1;", nullptr, false), 10) << LastError(sess_);
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 1", 0), 1);
  // A break from the callback stops at the next record.
  gProgress.clear();
  gStopAt = 1000;
  // RecordProgress breaks at Done 1000, so the answer is the thousand records done by then.
  EXPECT_EQ(ZelTableReplace(child_, nullptr, u"Qty := Qty + 1;", RecordProgress, false), 1000);
  // The final report still arrives after the break.
  EXPECT_EQ(gProgress.back(), std::make_pair(10000, 10000));
  // The session's CtrlU is false again after the broken run.
  EXPECT_FALSE(Local(sess_).CtrlU());
  gStopAt = 0;
  // Programs that do not compile.
  EXPECT_EQ(ZelTableReplace(child_, nullptr, u"Qty := ;", nullptr, false), kCannotExecuteSql);
  EXPECT_NE(LastError(sess_).rfind("0:", 0), 0u);
  // The condition is compiled as well: "Qty >" fails just like a bad program.
  EXPECT_EQ(ZelTableReplace(child_, u"Qty >", u"Qty := 1;", nullptr, false), kCannotExecuteSql);
  EXPECT_EQ(ZelTableReplace(200, nullptr, u"Qty := 1;", nullptr, false), kInvalidTableHandle);
}

TEST_F(CursorLinks, AReplacementThatBreaksAUniqueKeyStopsAndGivesTheTableBack) {
  TZelBaseTable& table =
      *dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(childRltn_)));
  // Builds a unique index on Qty, which the distinct values 1 to 40 allow.
  ASSERT_EQ(table.CreateUserIndex(u"ByQty", u"Qty", true, 0, nullptr), 0) << LastError(sess_);
  // Not every record can hold 5 under a unique key, so the run fails partway through.
  EXPECT_EQ(ZelTableReplace(child_, nullptr, u"Qty := 5;", nullptr, false), kCannotExecuteSql);
  // The records changed before the failure stay changed (the first one).
  EXPECT_EQ(ZelTableLocateRec3(child_, u"Qty = 5", 0), 1);
  // The write lock is given back: no level stays counted, so the unlock
  // thread lowers the lock the session still holds for a while after its
  // last write; once it has, another session writes at once.
  EXPECT_EQ(table.CountWriteLocks(), 0);
  EXPECT_EQ(table.CountReadLocks(), 0);
  // Eventually polls until the unlock thread reaches tltNone, where a single check could come too
  // early.
  ASSERT_TRUE(zeltest::Eventually([&] { return table.UnlockAction() == tltNone; }));
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t otherRltn = ZelSessOpenTable(other, u"Child", u"", 15, 0, 0);
  ASSERT_GT(otherRltn, 0) << LastError(other);
  const int16_t t = ZelTableCreate(otherRltn, u"writer");
  // A level-2 lock taken and released from the second session shows the table is free to write.
  ASSERT_EQ(ZelTableLock(t, 2, false), 0) << LastError(other);
  ASSERT_EQ(ZelTableUnlock(t, 2), 0);
}

// A replacement that changes the key of the index its condition walks
// visits every matching record once: none again at its new key, none
// skipped.
TEST_F(CursorLinks, AReplacementChangingTheWalkedKeyVisitsEachRecordOnce) {
  TZelBaseTable& table =
      *dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(childRltn_)));
  ASSERT_EQ(table.CreateUserIndex(u"ByQty", u"Qty", false, 0, nullptr), 0) << LastError(sess_);
  // Lowest to Highest is the range the condition selects, and Delta is what the replacement adds.
  struct Case {
    const char* Name;
    const char16_t* Condition;
    const char16_t* Replacement;
    int Lowest, Highest, Delta;
  } cases[] = {
      {"keys moved up", u"Qty <= 20", u"Qty := Qty + 1;", 1, 20, 1},
      {"keys moved down", u"Qty >= 20", u"Qty := Qty - 1;", 20, kChildren, -1},
      {"keys moved past the others", u"Qty >= 5 and Qty <= 10", u"Qty := Qty + 100;", 5, 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Record i holds Qty i again.
    TZelAccessor* accessor = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(childRltn_));
    for (int32_t i = 1; i <= kChildren; ++i) {
      // Column 2 is Qty. Writing it through the catalog accessor undoes the previous case's
      // changes.
      ASSERT_EQ(accessor->GotoRecord(i), 0);
      ASSERT_EQ(accessor->Edit(), 0);
      accessor->WriteInt32(2, i, false);
      ASSERT_EQ(accessor->Post(), 0) << LastError(sess_);
    }
    // Each matching record counts once: Qty <= 20 gives 20, and Qty >= 20 gives 21, even though
    // each change moves a key along the walked index.
    EXPECT_EQ(ZelTableReplace(child_, c.Condition, c.Replacement, nullptr, false), c.Highest - c.Lowest + 1)
        << LastError(sess_);
    for (int32_t i = 1; i <= kChildren; ++i) {
      int32_t qty = 0;
      ASSERT_EQ(accessor->GotoRecord(i), 0);
      ASSERT_TRUE(accessor->ReadInt32(2, qty));
      // For keys moved past the others, records 5 to 10 end at 105 to 110, each moved exactly
      // once.
      EXPECT_EQ(qty, i >= c.Lowest && i <= c.Highest ? i + c.Delta : i) << "record " << i;
    }
  }
}

// ---- relation-column link tables ----------------------------------------------------------------

// Staff records own links to Dept records through the relation column
// "Depts": its link table holds (staff id, dept id) pairs.
class RelationColumnLinks : public ClientTest {
 public:
  // Fills a field spec from a name, a type, the type's Param and the table a relation column links
  // to. SetFieldText writes the texts into the spec.
  static TZelFieldSpec Field(const String& Name, int16_t Type, int32_t Param = 0, const String& Link = String()) {
    TZelFieldSpec spec;
    SetFieldText(spec.Name, Name);
    spec.FldType = Type;
    spec.Param = Param;
    SetFieldText(spec.SelectOrLink, Link);
    return spec;
  }
  // Creates the table at level 6 with capacity 100 and the given fields in order; a failure stops
  // the test.
  void CreateWith(const String& Name, std::vector<TZelFieldSpec> Fields) {
    TZelTableInfo info;
    SetFieldText(info.FileName, Name);
    info.Level = 6;
    info.Capacity = 100;
    ASSERT_EQ(ZelSessCreateTable(sess_, &info, u"", int32_t(Fields.size()), Fields.data(), 0, nullptr, 0, nullptr, 0,
                                 nullptr),
              0)
        << LastError(sess_);
  }
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    // Both tables start with an Id record-id column. Staff adds Depts, a relation column pointing
    // at Dept.
    CreateWith(u"Dept", {Field(u"Id", zel::ctRecordId), Field(u"Title", zel::ctString, 20)});
    CreateWith(u"Staff", {Field(u"Id", zel::ctRecordId), Field(u"Name", zel::ctString, 20),
                          Field(u"Depts", zel::ctRelation, 0, u"Dept")});
    if (HasFatalFailure()) return;
    // The relation column opens the table it links to with it.
    const int16_t staff = ZelSessOpenTable(sess_, u"Staff", u"", 15, 0, 0);
    int16_t dept = ZelSessFindRltnHdl(sess_, u"Dept");
    // Dept is opened here only if opening Staff did not already open it.
    if (dept <= 0) dept = ZelSessOpenTable(sess_, u"Dept", u"", 15, 0, 0);
    ASSERT_GT(dept, 0) << LastError(sess_);
    ASSERT_GT(staff, 0) << LastError(sess_);
    dept_ = ZelTableCreate(dept, u"dept");
    staff_ = ZelTableCreate(staff, u"staff");
    // Column 2 is Title in Dept and Name in Staff, giving depts d1 to d4 and staff s1 to s3.
    for (int i = 1; i <= 4; ++i) Append(dept_, u"d" + U(std::to_string(i)));
    for (int i = 1; i <= 3; ++i) Append(staff_, u"s" + U(std::to_string(i)));
  }
  void Append(int16_t T, const String& Text) {
    ASSERT_EQ(ZelTableAppend(T), 0) << LastError(sess_);
    ASSERT_GE(Cursor(T).Accessor().SetAsStringW(2, Text, false), 0);
    ASSERT_EQ(ZelTableAppendConfirm(T), 0) << LastError(sess_);
  }
  // The related ids a link-table cursor shows.
  static std::vector<int32_t> Related(int16_t Links) {
    std::vector<int32_t> ids;
    for (int32_t r = ZelTableFirst(Links); r >= 0; r = ZelTableMoveBy(Links, 1)) {
      int32_t id = 0;
      // Column 2 of a link record is the related id; column 1, read in a later test, is the owner.
      Cursor(Links).Accessor().ReadInt32(2, id);
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // The Dept ids a detail cursor linked through the column shows for a
  // Staff record.
  std::vector<int32_t> DetailIds(int32_t StaffRecNo) {
    // Relinks dept_ on every call, so each call shows one staff record's depts. EXPECT is used
    // because ASSERT cannot return from a function that returns a value.
    EXPECT_EQ(ZelTableLink(dept_, staff_, StaffRecNo, u"Dept[]=Staff[Depts]", u""), 0) << LastError(sess_);
    std::vector<int32_t> ids;
    // Collects the depts' auto numbers rather than record numbers, sorted so their order does not
    // matter.
    for (int32_t r = ZelTableFirst(dept_); r >= 0; r = ZelTableMoveBy(dept_, 1)) ids.push_back(ZelTableGetAutoNo(dept_));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  int16_t sess_ = 0, dept_ = 0, staff_ = 0;
};

TEST_F(RelationColumnLinks, LinkTableCursorsAndChangesAgreeWithTheDetail) {
  ASSERT_EQ(ZelTableSetRecNo(staff_, 2), 2);
  const int32_t staffId = ZelTableGetAutoNo(staff_);
  ASSERT_GT(staffId, 0);
  // No image is passed, so the link table follows staff_'s current record, record 2.
  const int16_t links = ZelTableCreateRelTable(staff_, nullptr, 0, u"Depts");
  ASSERT_GT(links, 0) << LastError(sess_);
  EXPECT_TRUE(Related(links).empty());
  const std::vector<std::string> before = ModelState(Catalog(sess_));

  // An old id of 0 adds a link, here from staff 2 to dept 1 and then dept 3.
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 0, 1), 0) << LastError(sess_);
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 0, 3), 0) << LastError(sess_);
  // A link of another staff record stays out of this cursor.
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId + 1, 0, 4), 0) << LastError(sess_);
  // Refreshes the cursor before reading the links just added.
  ZelTableRefresh(links, false);
  EXPECT_EQ(Related(links), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(DetailIds(2), (std::vector<int32_t>{1, 3}));
  // The link added for staffId + 1 shows on staff record 3, the record with the next id.
  EXPECT_EQ(DetailIds(3), (std::vector<int32_t>{4}));
  EXPECT_EQ(DetailIds(1), (std::vector<int32_t>{}));
  EXPECT_EQ(ModelState(Catalog(sess_)), before);
  // The other way round: the staff records that link to a dept, the
  // column on the detail's side.
  const int16_t owners = ZelTableCreate(ZelTableGetRltnHdl(staff_), u"owners");
  // Here the column is on the detail's side: Staff[Depts]=Dept[] shows the staff records linking
  // to dept record 3, which is only record 2.
  ASSERT_EQ(ZelTableLink(owners, dept_, 3, u"Staff[Depts]=Dept[]", u""), 0) << LastError(sess_);
  EXPECT_EQ(Walk(owners), (std::vector<int32_t>{2}));
  ASSERT_EQ(ZelTableLink(owners, dept_, 2, u"Staff[Depts]=Dept[]", u""), 0) << LastError(sess_);
  EXPECT_TRUE(Walk(owners).empty());
  EXPECT_EQ(ModelState(Catalog(sess_)), before);

  // Old 3 with new 2 replaces a link, and old 1 with new 0 deletes one. An old id no longer linked
  // answers kRecordDoesNotExist, and old equal to new answers 0 without any change.
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 3, 2), 0) << "replaced";
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 1, 0), 0) << "deleted";
  EXPECT_EQ(ZelTableChangeRelEntry(links, staffId, 1, 4), kRecordDoesNotExist);
  EXPECT_EQ(ZelTableChangeRelEntry(links, staffId, 2, 2), 0) << "nothing to do";
  ZelTableRefresh(links, false);
  EXPECT_EQ(Related(links), (std::vector<int32_t>{2}));
  EXPECT_EQ(DetailIds(2), (std::vector<int32_t>{2}));

  // A record image names the owner; too small a buffer is refused.
  std::vector<uint8_t> image(size_t(ZelTableGetRecordSize(staff_)));
  ASSERT_EQ(ZelTableSetRecNo(staff_, 3), 3);
  ASSERT_EQ(ZelTableGetRecord(staff_, image.data(), int32_t(image.size())), 0);
  // A size one byte short is refused. With the full size, the image names staff record 3, whose
  // link is to dept 4.
  EXPECT_EQ(ZelTableCreateRelTable(staff_, image.data(), int32_t(image.size()) - 1, u"Depts"), kBufferTooSmall);
  const int16_t third = ZelTableCreateRelTable(staff_, image.data(), int32_t(image.size()), u"Depts");
  ASSERT_GT(third, 0) << LastError(sess_);
  EXPECT_EQ(Related(third), (std::vector<int32_t>{4}));

  // Name exists but is not a relation column, and Nothing does not exist at all; both answer
  // kUnknownColumn.
  EXPECT_EQ(ZelTableCreateRelTable(staff_, nullptr, 0, u"Name"), kUnknownColumn) << "no relation column";
  EXPECT_EQ(ZelTableCreateRelTable(staff_, nullptr, 0, u"Nothing"), kUnknownColumn);
  EXPECT_EQ(ZelTableChangeRelEntry(staff_, staffId, 0, 1), kUnknownColumn) << "not a link table";
  // Linking through a non-relation column answers kInvalidEquateJoin, with -154 recorded as the
  // error.
  EXPECT_EQ(ZelTableLink(dept_, staff_, 1, u"Dept[]=Staff[Name]", u""), kInvalidEquateJoin);
  EXPECT_EQ(LastError(sess_).substr(0, 5), "-154:");
  EXPECT_EQ(ModelState(Catalog(sess_)), before);
}

// Changing a link walks the link table for the pair: a link record it
// cannot read ends the change with its read error, changing nothing, not
// "does not exist" for a pair it may hold, nor a change of a later record.
TEST_F(RelationColumnLinks, AChangeThatCannotReadALinkRecordEndsWithTheReadError) {
  ASSERT_EQ(ZelTableSetRecNo(staff_, 2), 2);
  const int32_t staffId = ZelTableGetAutoNo(staff_);
  const int16_t links = ZelTableCreateRelTable(staff_, nullptr, 0, u"Depts");
  ASSERT_GT(links, 0) << LastError(sess_);
  // Link records 1 to 3; record 2 cannot be read through the view.
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 0, 1), 0) << LastError(sess_);
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId, 0, 3), 0) << LastError(sess_);
  ASSERT_EQ(ZelTableChangeRelEntry(links, staffId + 1, 0, 4), 0) << LastError(sess_);

  TZelLocalSession& session = Local(sess_);
  TZelCatalog& catalog = Catalog(sess_);
  TZelRelation& staff = *catalog.GetRelation(TZelCatalog::GetRltnIdx(ZelTableGetRltnHdl(staff_)));
  auto* column = dynamic_cast<TZelAdlColumnDef*>(staff.GetColumnDef(staff.FindColumn(u"Depts", false)));
  ASSERT_NE(column, nullptr);
  // The link table behind Depts, kept so the column can be restored and stored pairs read
  // directly.
  const TZelRltnIdx linkTable = column->LinkedRltnIdx;
  // The alias wraps the link table with record 2 unreadable, and it is registered in the catalog
  // under its own index.
  auto view = std::make_unique<UnreadableAlias>(session.Services(), catalog.GetRelation(linkTable), std::set<int32_t>{2},
                                                u"DamagedLinks");
  ASSERT_EQ(view->Open(false), 0) << LastError(sess_);
  const TZelRltnIdx damaged = catalog.AddRelation(std::move(view));
  ASSERT_GT(damaged, 0) << LastError(sess_);
  // The column links through the view while the changes run.
  column->LinkedRltnIdx = damaged;
  // A cursor over the damaged view runs the changes, so each change walks through the view.
  auto cursor = session.CreateCursor(0, u"damaged", damaged);
  cursor->Open();
  auto& damagedLinks = static_cast<TZelCursor&>(*cursor);
  // Reads the real link table through a fresh accessor rather than the view, showing what is
  // stored: column 1 is the owner and column 2 the related id.
  const auto pairs = [&] {
    std::vector<std::pair<int32_t, int32_t>> all;
    TZelAccessor reader(catalog.GetRelation(linkTable), u"pairs");
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      int32_t owner = 0, related = 0;
      reader.ReadInt32(1, owner);
      reader.ReadInt32(2, related);
      all.emplace_back(owner, related);
    }
    return all;
  };
  // Records 1 to 3 hold these pairs in order, so record 2 holds (staffId, 3).
  const std::vector<std::pair<int32_t, int32_t>> stored = {{staffId, 1}, {staffId, 3}, {staffId + 1, 4}};
  ASSERT_EQ(pairs(), stored);
  struct Case {
    const char* Name;
    int32_t Owner, Old, New;
    int16_t Answer;
    std::vector<std::pair<int32_t, int32_t>> After;
  };
  // Cases run in order, and only the last one changes anything. The first two reach unreadable
  // record 2, one for the pair stored in it and one for a pair stored after it. The third finds
  // its pair in record 1.
  const Case cases[] = {
      {"the pair in the record that cannot be read", staffId, 3, 2, -zel::err::kReadFile, stored},
      {"a pair after it, to delete", staffId + 1, 4, 0, -zel::err::kReadFile, stored},
      {"a pair before it", staffId, 1, 2, 0, {{staffId, 2}, {staffId, 3}, {staffId + 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared before each call, so LastErrorCode reflects that call alone.
    session.Services()->ClearLastError();
    EXPECT_EQ(damagedLinks.ChangeRelEntry(c.Owner, c.Old, c.New), c.Answer);
    EXPECT_EQ(session.Services()->LastErrorCode(), c.Answer < 0 ? zel::err::kReadFile : 0);
    EXPECT_EQ(pairs(), c.After);
  }
  // Points the column back at the real link table.
  column->LinkedRltnIdx = linkTable;
}

// Every call of links, locate and replace answers -101 for a handle that
// names no cursor: never one, freed, or out of range.
TEST_F(CursorLinks, EveryCallRefusesHandlesThatNameNoCursor) {
  // A handle freed by ZelTableDelete is checked along with handles that were never given out.
  const int16_t freed = ZelTableCreate(childRltn_, u"freed");
  ASSERT_EQ(ZelTableDelete(freed), 0);
  // Tests 0, -1, a freed slot, and 200 and 300, none of which names a cursor.
  for (int16_t h : {int16_t(0), int16_t(-1), freed, int16_t(200), int16_t(300)}) {
    SCOPED_TRACE("handle " + std::to_string(h));
    EXPECT_EQ(ZelTableLink(h, parent_, 1, u"", u""), kInvalidTableHandle);
    EXPECT_EQ(ZelTableAppendLinked(h, parent_), kInvalidTableHandle);
    EXPECT_EQ(ZelTableLocateRec3(h, u"Qty = 1", 5), kInvalidTableHandle);
    EXPECT_EQ(ZelTableCheckReplacement(h, u""), kInvalidTableHandle);
    EXPECT_EQ(ZelTableReplace(h, nullptr, u"Qty := 1;", nullptr, false), kInvalidTableHandle);
    EXPECT_EQ(ZelTableCreateRelTable(h, nullptr, 0, u"Qty"), kInvalidTableHandle);
    EXPECT_EQ(ZelTableChangeRelEntry(h, 1, 0, 2), kInvalidTableHandle);
    // Zero is left out as a parent, because ZelTableLink with parent 0 unlinks, as the first test
    // shows.
    if (h != 0) {
      EXPECT_EQ(ZelTableLink(child_, h, 1, u"", u""), kInvalidTableHandle) << "as a parent";
      EXPECT_EQ(ZelTableAppendLinked(child_, h), kInvalidTableHandle) << "as a primary cursor";
    }
  }
  EXPECT_EQ(Walk(child_).size(), size_t(kChildren)) << "nothing changed";
}

TEST_F(CursorLinks, LinkTableCallsRefuseTablesWithoutRelationColumns) {
  // Child has no relation column, so no link table lies behind it.
  EXPECT_EQ(ZelTableChangeRelEntry(child_, 1, 0, 2), kUnknownColumn) << "no link table";
  // Child has no record-id column, and that is the answer given, rather than an unknown column,
  // even though Qty is not a relation column either.
  EXPECT_EQ(ZelTableCreateRelTable(child_, nullptr, 0, u"Qty"), kNoRecordIdColumn);
  EXPECT_EQ(ZelTableCreateRelTable(200, nullptr, 0, u"Qty"), kInvalidTableHandle);
  EXPECT_EQ(ZelTableChangeRelEntry(200, 1, 0, 2), kInvalidTableHandle);
}

}  // namespace
