// A cursor's record set through the table calls: filters of every kind,
// selections (marks), user ranges and sort orders. Each walk is compared,
// forwards and backwards, with a model computed from the table's rows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>

#include "engine/client/ZelCursor.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace clienttest;
using namespace zelclient;

namespace {

constexpr int16_t kName = 1, kQty = 2, kGrp = 3;
constexpr int kRows = 60;

// Row i (record number i) of the table: Qty i, Grp i mod 5, and a name
// whose order differs from the records' ("n" and (37 i) mod 101, 3 digits).
struct Row {
  int32_t RecNo;
  std::string Name;
  int Qty;
  int Grp;
};
std::string NameOf(int I) {
  char text[8];
  std::snprintf(text, sizeof text, "n%03d", (37 * I) % 101);
  return text;
}
Row RowOf(int I) { return Row{I, NameOf(I), I, I % 5}; }

using RowTest = std::function<bool(const Row&)>;
using RowOrder = std::function<bool(const Row&, const Row&)>;
const RowOrder kByRecNo = [](const Row& A, const Row& B) { return A.RecNo < B.RecNo; };
const RowOrder kByName = [](const Row& A, const Row& B) { return A.Name < B.Name; };
const RowOrder kByGrpQty = [](const Row& A, const Row& B) {
  return A.Grp != B.Grp ? A.Grp < B.Grp : A.Qty < B.Qty;
};

TZelCursor& Cursor(int16_t T) { return static_cast<TZelCursor&>(*Cursors()->Get(T)); }

// Record numbers a cursor walks, forwards from its first record or
// backwards from its last.
std::vector<int32_t> Walk(int16_t T, bool Backwards = false) {
  std::vector<int32_t> seen;
  for (int32_t r = Backwards ? ZelTableLast(T) : ZelTableFirst(T); r >= 0 && seen.size() <= 10000;
       r = ZelTableMoveBy(T, Backwards ? -1 : 1))
    seen.push_back(ZelTableGetRecNo(T));
  return seen;
}

class CursorFilters : public ClientTest {
 public:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    CreateTable(sess_, u"Goods", String(), u"Grp", zel::ctInteger);
    if (HasFatalFailure()) return;
    rltn_ = ZelSessOpenTable(sess_, u"Goods", u"", 15, 0, 0);
    ASSERT_GT(rltn_, 0) << LastError(sess_);
    TZelBaseTable& table = Table();
    ASSERT_EQ(table.CreateUserIndex(u"ByQty", u"Qty", true, 0, nullptr), 0) << LastError(sess_);
    ASSERT_GE(table.CreateUserIndex(u"ByGrpQty", u"Grp,Qty", false, 0, nullptr), 0) << LastError(sess_);
    t_ = ZelTableCreate(rltn_, u"test");
    ASSERT_GT(t_, 0);
  }

  TZelBaseTable& Table() {
    return *dynamic_cast<TZelBaseTable*>(Catalog(sess_).GetRelation(TZelCatalog::GetRltnIdx(rltn_)));
  }
  static void SetRow(int16_t T, const Row& R) {
    TZelAccessor& a = Cursor(T).Accessor();
    ASSERT_GE(a.SetAsStringW(kName, U(R.Name), false), 0);
    ASSERT_GE(a.SetAsStringW(kQty, U(std::to_string(R.Qty)), false), 0);
    ASSERT_GE(a.SetAsStringW(kGrp, U(std::to_string(R.Grp)), false), 0);
  }
  // Rows 1..Count appended through the calls (the model follows).
  void Fill(int Count) {
    for (int i = 1; i <= Count; ++i) {
      ASSERT_EQ(ZelTableAppend(t_), 0);
      SetRow(t_, RowOf(i));
      ASSERT_EQ(ZelTableAppendConfirm(t_), 0) << LastError(sess_);
      rows_.push_back(RowOf(i));
    }
  }
  // The image of record RecNo, as a range's bound.
  std::vector<uint8_t> RecordImage(int32_t RecNo) {
    std::vector<uint8_t> image(size_t(ZelTableGetRecordSize(t_)));
    EXPECT_EQ(ZelTableSetRecNo(t_, RecNo), RecNo);
    EXPECT_EQ(ZelTableGetRecord(t_, image.data(), int32_t(image.size())), 0);
    return image;
  }
  // The model: the record numbers of the rows that pass, in that order.
  std::vector<int32_t> Model(const RowTest& Pass, const RowOrder& Order = kByRecNo) const {
    std::vector<Row> rows;
    for (const Row& r : rows_)
      if (Pass(r)) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), Order);
    std::vector<int32_t> numbers;
    for (const Row& r : rows) numbers.push_back(r.RecNo);
    return numbers;
  }
  // The cursor walks exactly the model, both ways.
  void ExpectWalk(const std::vector<int32_t>& Expected, const std::string& What) {
    EXPECT_EQ(Walk(t_), Expected) << What;
    std::vector<int32_t> backwards(Expected.rbegin(), Expected.rend());
    EXPECT_EQ(Walk(t_, true), backwards) << What;
  }
  int16_t Sql(const char16_t* Text, int16_t Mode, bool User = true) {
    return ZelTableSetSQLFilter(t_, Text, Mode, User);
  }
  // Deletes the table's last record through another cursor: this one is
  // then dirty.
  void DeleteLastRow() {
    const int16_t other = ZelTableCreate(rltn_, u"other");
    ASSERT_GT(other, 0);
    ASSERT_EQ(ZelTableLast(other), 1);
    ASSERT_EQ(ZelTableGetRecNo(other), rows_.back().RecNo);
    ASSERT_EQ(ZelTableDeleteRecord(other), 0);
    ASSERT_EQ(ZelTableDelete(other), 0);
    rows_.pop_back();
    EXPECT_TRUE(Cursor(t_).DirtyFlag());
  }
  // Deletes record RecNo through another cursor: the table's last record
  // moves into its number, and the model follows.
  void DeleteRow(int32_t RecNo) {
    const int16_t other = ZelTableCreate(rltn_, u"other");
    ASSERT_GT(other, 0);
    ASSERT_EQ(ZelTableSetRecNo(other, RecNo), RecNo);
    ASSERT_EQ(ZelTableDeleteRecord(other), 0);
    ASSERT_EQ(ZelTableDelete(other), 0);
    Row moved = rows_.back();
    rows_.pop_back();
    if (size_t(RecNo) <= rows_.size()) {
      moved.RecNo = RecNo;
      rows_[size_t(RecNo - 1)] = moved;
    }
  }
  // The last error's code of the session, negated.
  int16_t LastCode() {
    int16_t code = 0;
    char16_t buffer[256];
    ZelSessGetLastError(sess_, code, buffer, 255);
    return code;
  }

  int16_t sess_ = 0, rltn_ = 0, t_ = 0;
  std::vector<Row> rows_;
};

}  // namespace

// ---- filters ----------------------------------------------------------------------------------

TEST_F(CursorFilters, EachKindWalksItsModel) {
  Fill(kRows);
  auto qtyIn = [](int Low, int High) { return [=](const Row& R) { return R.Qty >= Low && R.Qty <= High; }; };
  auto grp = [](int G) { return [=](const Row& R) { return R.Grp == G; }; };
  struct Case {
    const char* What;
    std::function<void(CursorFilters&)> Apply;
    RowTest Pass;
    RowOrder Order;
  };
  const std::vector<Case> cases = {
      {"static, prepared then activated",
       [](CursorFilters& F) {
         ASSERT_EQ(F.Sql(u"Qty > 10 AND Qty <= 30", 1), 0) << LastError(F.sess_);
         ASSERT_EQ(ZelTableActivateFilter(F.t_, true), 0);
       },
       qtyIn(11, 30), kByRecNo},
      {"static, in force at once",
       [](CursorFilters& F) { ASSERT_EQ(F.Sql(u"Grp = 2", 1 | 0x40, false), 0) << LastError(F.sess_); }, grp(2),
       kByRecNo},
      {"incremental, prepared then activated",
       [](CursorFilters& F) {
         ASSERT_EQ(F.Sql(u"Qty < 8", 15), 0) << LastError(F.sess_);
         ASSERT_EQ(ZelTableActivateFilter(F.t_, true), 0);
       },
       qtyIn(1, 7), kByRecNo},
      {"incremental, in force at once",
       [](CursorFilters& F) { ASSERT_EQ(F.Sql(u"Grp = 3", 0x4F, false), 0) << LastError(F.sess_); }, grp(3),
       kByRecNo},
      {"procedural static",
       [](CursorFilters& F) {
         const String text = u"Qty > 50";
         Cursor(F.t_).SetUserSqlFilter(&text, tesVelmoPL, true, 1);
         ASSERT_EQ(ZelTableActivateFilter(F.t_, true), 0);
       },
       qtyIn(51, 60), kByRecNo},
      {"procedural incremental",
       [](CursorFilters& F) {
         const String text = u"Qty < 4";
         Cursor(F.t_).SetUserSqlFilter(&text, tesVelmoPL, false, 15);
       },
       qtyIn(1, 3), kByRecNo},
      {"static with a sort order",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetSortOrder(F.t_, u"Name"), 0) << LastError(F.sess_);
         ASSERT_EQ(F.Sql(u"Grp <> 1", 1), 0) << LastError(F.sess_);
         ASSERT_EQ(ZelTableActivateFilter(F.t_, true), 0);
       },
       [](const Row& R) { return R.Grp != 1; }, kByName},
      {"static by a column, then a text descending",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetSortOrder(F.t_, u"Grp,-Name"), 0) << LastError(F.sess_);
         ASSERT_EQ(F.Sql(u"Qty > 7", 1, false), 0) << LastError(F.sess_);
       },
       [](const Row& R) { return R.Qty > 7; },
       [](const Row& A, const Row& B) { return A.Grp != B.Grp ? A.Grp < B.Grp : A.Name > B.Name; }},
      {"static in a reversed index's order",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetIndex(F.t_, u"ByQty", true), 0) << LastError(F.sess_);
         ASSERT_EQ(F.Sql(u"Grp = 0 OR Qty < 4", 1, false), 0) << LastError(F.sess_);
       },
       [](const Row& R) { return R.Grp == 0 || R.Qty < 4; }, [](const Row& A, const Row& B) { return A.Qty > B.Qty; }},
      {"incremental within a range",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetIndex(F.t_, u"ByGrpQty", false), 0) << LastError(F.sess_);
         std::vector<uint8_t> low(size_t(ZelTableGetRecordSize(F.t_))), high(low.size());
         ASSERT_EQ(ZelTableSetRecNo(F.t_, 2), 2);
         ASSERT_EQ(ZelTableGetRecord(F.t_, low.data(), int32_t(low.size())), 0);
         ASSERT_EQ(ZelTableSetRecNo(F.t_, 54), 54);
         ASSERT_EQ(ZelTableGetRecord(F.t_, high.data(), int32_t(high.size())), 0);
         ASSERT_EQ(ZelTableSetRange(F.t_, low.data(), high.data(), int32_t(low.size()), 0, 0), 0);
         ASSERT_EQ(F.Sql(u"Qty > 20", 15, false), 0) << LastError(F.sess_);
       },
       [](const Row& R) {
         return R.Qty > 20 && std::make_pair(R.Grp, R.Qty) >= std::make_pair(2, 2) &&
                std::make_pair(R.Grp, R.Qty) <= std::make_pair(4, 54);
       },
       kByGrpQty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int16_t t = ZelTableCreate(rltn_, u"case");
    ASSERT_GT(t, 0);
    std::swap(t, t_);
    c.Apply(*this);
    ExpectWalk(Model(c.Pass, c.Order), c.What);
    std::swap(t, t_);
    ASSERT_EQ(ZelTableDelete(t), 0);
  }
}

TEST_F(CursorFilters, SelectionsUniteIntersectAndRemove) {
  Fill(kRows);
  auto marks = [&] {
    std::vector<int32_t> m;
    for (int32_t r = 1; r <= kRows; ++r)
      if (ZelTableIsMarked(t_, r) == 1) m.push_back(r);
    return m;
  };
  ASSERT_EQ(Sql(u"Qty <= 5", 7), 0);
  ASSERT_EQ(Sql(u"Qty >= 50", 7), 0);
  // A record matched twice is marked once.
  ASSERT_EQ(Sql(u"Qty = 3 OR Qty = 52", 7), 0);
  EXPECT_EQ(Cursor(t_).UserFilterKind(), tfkBookmarks);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 16);
  EXPECT_EQ(marks(), Model([](const Row& R) { return R.Qty <= 5 || R.Qty >= 50; }));
  ASSERT_EQ(Sql(u"Grp <> 0", 6), 0);
  EXPECT_EQ(marks(), Model([](const Row& R) { return (R.Qty <= 5 || R.Qty >= 50) && R.Grp != 0; }));
  ASSERT_EQ(Sql(u"Qty > 55", 3), 0);
  const auto expected = Model([](const Row& R) { return (R.Qty <= 5 || R.Qty >= 50) && R.Grp != 0 && R.Qty <= 55; });
  EXPECT_EQ(marks(), expected);
  EXPECT_EQ(Cursor(t_).UserFilterKind(), tfkBookmarks);

  // The marks in force: walked as the list, then handed back.
  ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
  ExpectWalk(expected, "marks in force");
  char16_t access[32];
  ASSERT_EQ(ZelTableGetAccess(t_, access, 31), 0);
  EXPECT_EQ(String(access), u"Markierung");
  ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
  ExpectWalk(Model([](const Row&) { return true; }), "deactivated");
  EXPECT_EQ(marks(), expected);

  // An incremental user filter becomes its records before a selection.
  ASSERT_EQ(Sql(u"Grp = 4", 15), 0);
  ASSERT_EQ(Sql(u"Qty < 20", 6), 0);
  EXPECT_EQ(marks(), Model([](const Row& R) { return R.Grp == 4 && R.Qty < 20; }));

  // Selection modes without the user flag, and other modes, do nothing.
  ASSERT_EQ(Sql(u"Qty > 0", 7, false), 0);
  ASSERT_EQ(Sql(u"Qty > 0", 5), 0);
  ASSERT_EQ(Sql(u"Qty > 0", 0x17), 0);
  EXPECT_EQ(marks(), Model([](const Row& R) { return R.Grp == 4 && R.Qty < 20; }));
}

TEST_F(CursorFilters, ActivateDeactivateAndActivateAgain) {
  Fill(kRows);
  for (const int16_t mode : {int16_t(1), int16_t(15)}) {
    SCOPED_TRACE(mode);
    const auto all = Model([](const Row&) { return true; });
    ASSERT_EQ(Sql(u"Grp = 1 OR Qty = 60", mode), 0);
    const auto filtered = Model([](const Row& R) { return R.Grp == 1 || R.Qty == 60; });
    ExpectWalk(all, "prepared only");
    ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
    ExpectWalk(filtered, "activated");
    EXPECT_EQ(Cursor(t_).UserFilterKind(), tfkNone);
    ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
    ExpectWalk(all, "deactivated");
    EXPECT_EQ(Cursor(t_).UserFilterKind(), mode == 1 ? tfkStatic : tfkIncremental);
    ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
    ExpectWalk(filtered, "activated again");
    // A change under the cursor keeps the filter (a refresh rebuilds it).
    ASSERT_EQ(ZelTableSetRecNo(t_, 6), 6);
    ASSERT_EQ(ZelTableRefresh(t_, true), 0);
    DeleteLastRow();
    EXPECT_EQ(ZelTableRefresh(t_, true), 1);
    EXPECT_EQ(ZelTableGetRecNo(t_), 6);
    ExpectWalk(Model([](const Row& R) { return R.Grp == 1 || R.Qty == 60; }), "rebuilt");
    ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
    ASSERT_EQ(Sql(nullptr, 1), 0);
  }
}

TEST_F(CursorFilters, PostedRecordsEnterAndLeaveAStaticFilter) {
  Fill(20);
  ASSERT_EQ(ZelTableSetSortOrder(t_, u"Name"), 0);
  ASSERT_EQ(Sql(u"Grp = 2", 1, false), 0) << LastError(sess_);
  const auto grp2 = [](const Row& R) { return R.Grp == 2; };
  ExpectWalk(Model(grp2, kByName), "before");

  // An appended record that passes takes its sorted place.
  ASSERT_EQ(ZelTableAppend(t_), 0);
  SetRow(t_, Row{21, "n000", 21, 2});
  ASSERT_EQ(ZelTableAppendConfirm(t_), 0) << LastError(sess_);
  rows_.push_back(Row{21, "n000", 21, 2});
  EXPECT_EQ(ZelTableGetRecNo(t_), 21);
  ExpectWalk(Model(grp2, kByName), "appended into");

  // An edited record moves to its new place; one that no longer passes
  // leaves the view and the cursor goes on to its neighbour.
  ASSERT_EQ(ZelTableSetRecNo(t_, 7), 7);
  ASSERT_EQ(ZelTableEdit(t_), 0);
  SetRow(t_, Row{7, "n999", 7, 2});
  ASSERT_EQ(ZelTableEditConfirm(t_), 0);
  rows_[6].Name = "n999";
  ExpectWalk(Model(grp2, kByName), "moved");
  const auto before = Walk(t_);
  const auto at = std::find(before.begin(), before.end(), 12);
  ASSERT_NE(at, before.end());
  const int32_t next = *(at + 1);
  ASSERT_EQ(ZelTableSetRecNo(t_, 12), 12);
  ASSERT_EQ(ZelTableEdit(t_), 0);
  SetRow(t_, Row{12, rows_[11].Name, 12, 3});
  ASSERT_EQ(ZelTableEditConfirm(t_), 0);
  rows_[11].Grp = 3;
  EXPECT_EQ(ZelTableGetRecNo(t_), next);
  ExpectWalk(Model(grp2, kByName), "left");
  // An appended record that does not pass stays out of it.
  ASSERT_EQ(ZelTableAppend(t_), 0);
  SetRow(t_, Row{22, "n001", 22, 4});
  ASSERT_EQ(ZelTableAppendConfirm(t_), 0);
  rows_.push_back(Row{22, "n001", 22, 4});
  ExpectWalk(Model(grp2, kByName), "appended outside");
}

// A sorted static filter lists its records in the order the relation's
// IndexLess gives their keys (equal keys by record number), whichever way
// the set is sorted: the order asked of each record pair one by one is the
// reference. Ties, null keys and descending parts are all there.
TEST_F(CursorFilters, ASortedStaticFilterOrdersAsIndexLess) {
  Fill(kRows);
  // Three rows without a group: null keys among the others.
  for (int i = kRows + 1; i <= kRows + 3; ++i) {
    ASSERT_EQ(ZelTableAppend(t_), 0);
    TZelAccessor& a = Cursor(t_).Accessor();
    ASSERT_GE(a.SetAsStringW(kName, U(NameOf(i)), false), 0);
    ASSERT_GE(a.SetAsStringW(kQty, U(std::to_string(i)), false), 0);
    a.WriteInt32(kGrp, 0, true);
    ASSERT_EQ(ZelTableAppendConfirm(t_), 0) << LastError(sess_);
  }
  // The records 1..kRows + 3 that Keep passes, sorted by comparing every
  // pair's keys.
  const auto reference = [&](const String& Order, const std::function<bool(int32_t)>& Keep) {
    TZelBaseTable& table = Table();
    std::unique_ptr<TZelSortDef> def;
    EXPECT_GE(table.CalcIndexDefinition(Order, false, def), 0);
    std::vector<TZelLongIndexInfo> keys(size_t(kRows + 4));
    std::vector<uint8_t> record(size_t(table.GetRecordSize()));
    std::vector<int32_t> numbers;
    for (int32_t r = 1; r <= kRows + 3; ++r) {
      if (!Keep(r)) continue;
      EXPECT_GE(table.ReadRecord(r, record.data()), 0);
      table.CalcIndexInfo(record.data(), *def, r, keys[size_t(r)]);
      numbers.push_back(r);
    }
    std::sort(numbers.begin(), numbers.end(), [&](int32_t X, int32_t Y) {
      bool unique = true;
      return table.IndexLess(&keys[size_t(X)], &keys[size_t(Y)], *def, 0, unique);
    });
    return numbers;
  };
  for (const char16_t* order : {u"Grp", u"-Grp", u"-Grp,Qty", u"-Qty", u"Name", u"Grp,-Name"}) {
    const std::string what = A(order);
    ASSERT_EQ(ZelTableSetSortOrder(t_, order), 0) << what << LastError(sess_);
    // Every record passes, then only those past Qty 25 (record 26 on),
    // then those of groups 2 to 4 (which the scan may read in the order of
    // the index on Grp, not by record number).
    ASSERT_EQ(Sql(u"Qty > 0", 1, false), 0) << what << LastError(sess_);
    ExpectWalk(reference(order, [](int32_t) { return true; }), what + " all");
    ASSERT_EQ(Sql(u"Qty > 25", 1, false), 0) << what << LastError(sess_);
    ExpectWalk(reference(order, [](int32_t R) { return R > 25; }), what + " part");
    ASSERT_EQ(Sql(u"Grp > 1", 1, false), 0) << what << LastError(sess_);
    ExpectWalk(reference(order, [](int32_t R) { return R <= kRows && R % 5 > 1; }), what + " groups");
    ASSERT_EQ(Sql(nullptr, 1, false), 0);
  }
}

// An index of an order's leading levels ("Grp") orders the rest by record
// number: a whole order walks an index of all its levels, also one that
// holds them in the opposite direction, and makes none when one exists.
TEST_F(CursorFilters, AnOrderWalksAnIndexOfAllItsLevelsEitherWay) {
  TZelBaseTable& table = Table();
  ASSERT_GE(table.CreateUserIndex(u"ByGrp", u"Grp", false, 0, nullptr), 0) << LastError(sess_);
  ASSERT_GE(table.CreateUserIndex(u"ByGrpName", u"Grp,Name", false, 0, nullptr), 0) << LastError(sess_);
  Fill(kRows);
  const int16_t indexes = table.GetIndexCount();
  const RowOrder byGrpNameDown = [](const Row& A, const Row& B) {
    return A.Grp != B.Grp ? A.Grp > B.Grp : A.Name > B.Name;
  };
  const std::vector<int32_t> expected = Model([](const Row&) { return true; }, byGrpNameDown);
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByGrpName", true), 0) << LastError(sess_);
  ExpectWalk(expected, "ByGrpName reversed");
  ASSERT_EQ(ZelTableSetSortOrder(t_, nullptr), 0);
  ASSERT_EQ(ZelTableSetSortOrder(t_, u"-Grp,-Name"), 0) << LastError(sess_);
  ExpectWalk(expected, "-Grp,-Name");
  EXPECT_EQ(table.GetIndexCount(), indexes);
}

TEST_F(CursorFilters, BadConditionsLeaveTheCursorAsItWas) {
  Fill(10);
  ASSERT_EQ(Sql(u"Qty > 5", 1, false), 0);
  ASSERT_EQ(ZelTableAddMark(t_, 2), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 8), 8);
  for (const char16_t* text : {u"Qty >", u"Nope = 1", u"Qty = 'x' AND", u"(Qty = 1"}) {
    SCOPED_TRACE(A(text));
    for (const int16_t mode : {int16_t(1), int16_t(15), int16_t(7), int16_t(3), int16_t(6)}) {
      for (const bool user : {true, false}) {
        EXPECT_EQ(Sql(text, mode, user), kInvalidSearchCondition);
        EXPECT_NE(LastCode(), 0);
      }
    }
    EXPECT_EQ(ZelTableGetRecNo(t_), 8);
    EXPECT_EQ(Cursor(t_).ActiveFilterKind(), tfkStatic);
    EXPECT_EQ(ZelTableIsMarked(t_, 2), 1);
    ExpectWalk(Model([](const Row& R) { return R.Qty > 5; }), "kept");
    ASSERT_EQ(ZelTableSetRecNo(t_, 8), 8);
  }
  // The parser's error reaches the caller with the line and place of the
  // fault.
  EXPECT_EQ(Sql(u"Qty > 1 AND AND Grp = 2", 1), kInvalidSearchCondition);
  char16_t line[256];
  EXPECT_EQ(ZelSessGetLastErrorPos(sess_, line, 255), 13) << LastError(sess_);
  EXPECT_EQ(String(line), u"Qty > 1 AND AND Grp = 2");
}

TEST_F(CursorFilters, WordFiltersNeedAFullTextIndex) {
  Fill(5);
  // Without a full-text index of that name there is no suitable index;
  // nothing else changes.
  ASSERT_EQ(Sql(u"Qty > 2", 1), 0);
  EXPECT_EQ(ZelTableSetWordFilter(t_, u"Words", u"apple", 0), kInvalidSearchCondition);
  EXPECT_EQ(LastCode(), -zel::err::kNoSuitableIndex);
  EXPECT_EQ(Cursor(t_).UserFilterKind(), tfkStatic);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 3);
  TZelFullTextSearch search;
  SetFieldText(search.Expression, u"pear");
  EXPECT_EQ(ZelTableMarkFullText(t_, &search, false, nullptr), kInvalidSearchCondition);
  EXPECT_EQ(LastCode(), -zel::err::kNoSuitableIndex);
  ASSERT_EQ(Sql(u"Qty > 2", 1, false), 0);
  EXPECT_EQ(ZelTableSetWordFilter(t_, u"Words", u"apple", 0), kInvalidSearchCondition);
  ExpectWalk(Model([](const Row& R) { return R.Qty > 2; }), "static kept");
  // An empty word filter searches nothing.
  EXPECT_EQ(ZelTableSetWordFilter(t_, u"Words", u"", 0), 0);
  ExpectWalk(Model([](const Row& R) { return R.Qty > 2; }), "empty word filter");
}

// ---- marks ------------------------------------------------------------------------------------

TEST_F(CursorFilters, AMarkFollowsTheRecordMovedIntoADeletedNumber) {
  Fill(90);
  ASSERT_EQ(ZelTableAddMark(t_, 90), 0);
  ASSERT_EQ(ZelTableAddMark(t_, 30), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 12), 12);
  ASSERT_EQ(ZelTableDeleteRecord(t_), 0);
  EXPECT_EQ(ZelTableIsMarked(t_, 12), 1);
  EXPECT_EQ(ZelTableIsMarked(t_, 90), 0);
  EXPECT_EQ(ZelTableIsMarked(t_, 30), 1);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 2);
}

TEST_F(CursorFilters, MarkCallsCheckTheirRecordNumbers) {
  Fill(10);
  EXPECT_EQ(ZelTableAddMark(t_, 0), kEngineError);
  EXPECT_EQ(LastCode(), -zel::err::kRecordNotFound);
  EXPECT_EQ(ZelTableAddMark(t_, 11), kEngineError);
  EXPECT_EQ(ZelTableAddMark(t_, -5), kEngineError);
  EXPECT_EQ(ZelTableIsMarked(t_, 0), 0);
  EXPECT_EQ(ZelTableIsMarked(t_, -1), 0);
  EXPECT_EQ(ZelTableAddMark(t_, 10), 0);
  EXPECT_EQ(ZelTableAddMark(t_, 10), 0);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 1);
  EXPECT_EQ(ZelTableRemoveMark(t_, 10), 0);
  EXPECT_EQ(ZelTableRemoveMark(t_, 99), 0);
  EXPECT_EQ(ZelTableIsMarked(t_, 10), 0);
  EXPECT_EQ(ZelTableAddMark(t_, 4), 0);
  EXPECT_EQ(ZelTableUnmark(t_), 0);
  EXPECT_EQ(ZelTableIsMarked(t_, 4), 0);
  EXPECT_EQ(ZelTableGotoMark(t_, 1, true), kRecordDoesNotExist);
}

TEST_F(CursorFilters, GotoMarkStepsBothWays) {
  Fill(30);
  for (int32_t r : {5, 9, 20}) ASSERT_EQ(ZelTableAddMark(t_, r), 0);
  EXPECT_EQ(ZelTableGotoMark(t_, 1, true), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 5);
  EXPECT_EQ(ZelTableGotoMark(t_, 3, false), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 9);
  EXPECT_EQ(ZelTableGotoMark(t_, 1, false), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 20);
  EXPECT_EQ(ZelTableGotoMark(t_, 1, false), kRecordDoesNotExist);
  // Only the sign of the step counts.
  EXPECT_EQ(ZelTableGotoMark(t_, -1, true), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 20);
  EXPECT_EQ(ZelTableGotoMark(t_, -5, false), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 9);
  ASSERT_EQ(ZelTableSetRecNo(t_, 20), 20);
  EXPECT_EQ(ZelTableGotoMark(t_, -1, false), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 9);
  EXPECT_EQ(ZelTableGotoMark(t_, -1, false), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 5);
  EXPECT_EQ(ZelTableGotoMark(t_, -1, false), kRecordDoesNotExist);
  // In the cursor's order: by Qty descending, 20 comes first.
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByQty", true), 0);
  EXPECT_EQ(ZelTableGotoMark(t_, 1, true), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 20);
}

namespace {

std::vector<std::pair<int32_t, int32_t>> gProgress;
int32_t gStopAt = -1;
int16_t RecordProgress(int32_t Done, int32_t Total) {
  gProgress.emplace_back(Done, Total);
  return Done == gStopAt ? 1 : 0;
}

}  // namespace

TEST_F(CursorFilters, DeleteMarkedRecordsRemovesExactlyTheMarked) {
  Fill(30);
  // The table's last records among them: each delete moves the last record
  // into the freed number.
  const std::set<int> marked = {3, 15, 27, 28, 29, 30};
  for (int r : marked) ASSERT_EQ(ZelTableAddMark(t_, r), 0);
  gProgress.clear();
  gStopAt = -1;
  ASSERT_EQ(ZelTableDeleteMarkedRecs(t_, RecordProgress, false), 0) << LastError(sess_);
  std::set<int> left;
  TZelAccessor* accessor = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(rltn_));
  for (int16_t r = accessor->First(); r == 0; r = accessor->Next()) {
    String qty;
    accessor->GetAsString(kQty, qty);
    left.insert(std::stoi(A(qty)));
  }
  std::set<int> expected;
  for (int q = 1; q <= 30; ++q)
    if (!marked.count(q)) expected.insert(q);
  EXPECT_EQ(left, expected);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 0);
  // Six marks, a step of one: (0, 6), then before each record.
  const std::vector<std::pair<int32_t, int32_t>> calls = {{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}};
  EXPECT_EQ(gProgress, calls);
  // Without marks nothing goes; a null callback is never called.
  EXPECT_EQ(ZelTableDeleteMarkedRecs(t_, nullptr, false), 0);
  EXPECT_EQ(RecordCount(sess_, rltn_), 24);
}

TEST_F(CursorFilters, DeleteMarkedRecordsStopsWhenTheCallbackAsks) {
  TZelAccessor* accessor = Catalog(sess_).GetAccessor(TZelCatalog::GetRltnIdx(rltn_));
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_GE(accessor->Append(), 0);
    ASSERT_GE(accessor->SetAsStringW(kQty, U(std::to_string(i)), false), 0);
    ASSERT_GE(accessor->Post(), 0) << LastError(sess_);
  }
  ASSERT_EQ(Sql(u"Qty > 0", 7), 0);
  ASSERT_EQ(Cursor(t_).GetCountMarks(), 1000);
  gProgress.clear();
  gStopAt = 10;
  ASSERT_EQ(ZelTableDeleteMarkedRecs(t_, RecordProgress, false), 0);
  const std::vector<std::pair<int32_t, int32_t>> calls = {{0, 1000}, {10, 1000}};
  EXPECT_EQ(gProgress, calls);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 991);
  EXPECT_EQ(RecordCount(sess_, rltn_), 991);
  gProgress.clear();
  gStopAt = -1;
  ASSERT_EQ(ZelTableDeleteMarkedRecs(t_, RecordProgress, false), 0);
  EXPECT_EQ(gProgress.size(), size_t(1 + 991 / 9));
  EXPECT_EQ(RecordCount(sess_, rltn_), 0);
}

// ---- order ------------------------------------------------------------------------------------

TEST_F(CursorFilters, SetIndexKeepsThePlaceAndSortOrdersFindOrMakeAnIndex) {
  Fill(kRows);
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByQty", false), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 17), 17);
  ASSERT_EQ(ZelTableMoveBy(t_, 1), 0);
  ASSERT_EQ(ZelTableGetRecNo(t_), 18);
  // The index in use: nothing is rebuilt, the place stays.
  DeleteLastRow();
  EXPECT_EQ(ZelTableSetIndex(t_, u"byqty", false), 0);
  EXPECT_TRUE(Cursor(t_).DirtyFlag());
  EXPECT_EQ(ZelTableGetRecNo(t_), 18);
  char16_t access[32];
  ASSERT_EQ(ZelTableGetAccess(t_, access, 31), 0);
  EXPECT_EQ(String(access), u"ByQty");

  EXPECT_EQ(ZelTableSetIndex(t_, u"Nope", false), kIndexDoesNotExist);
  ExpectWalk(Model([](const Row&) { return true; }, [](const Row& A, const Row& B) { return A.Qty < B.Qty; }),
             "unknown index");

  const int16_t indexes = Table().GetIndexCount();
  ASSERT_EQ(ZelTableSetSortOrder(t_, u"Name"), 0) << LastError(sess_);
  EXPECT_GT(Table().GetIndexCount(), indexes);
  ExpectWalk(Model([](const Row&) { return true; }, kByName), "by name");
  for (const char16_t* bad : {u"Nope", u"Name,", u"(Qty +", u""}) {
    SCOPED_TRACE(A(bad));
    if (*bad == 0) continue;
    EXPECT_EQ(ZelTableSetSortOrder(t_, bad), kInvalidIndexDefinition);
    ExpectWalk(Model([](const Row&) { return true; }, kByName), "kept");
  }
  ASSERT_EQ(ZelTableSetSortOrder(t_, nullptr), 0);
  ASSERT_EQ(ZelTableGetAccess(t_, access, 31), 0);
  EXPECT_EQ(String(access), u"Nummer");
  ExpectWalk(Model([](const Row&) { return true; }), "record numbers");
}

// An edit that moves its record in the index walked: the walk goes on from
// the record's new place, with nothing read in between.
TEST_F(CursorFilters, AnEditedRecordIsWalkedOnFromItsNewPlace) {
  Fill(10);
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByQty", false), 0);
  const RowOrder byQty = [](const Row& A, const Row& B) { return A.Qty < B.Qty; };
  const struct {
    int32_t RecNo;
    int Qty;
    int32_t Step;
  } cases[] = {{3, 100, 1}, {8, 0, -1}, {5, 55, -1}, {6, -3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.RecNo << " to " << c.Qty << ", step " << c.Step);
    ASSERT_EQ(ZelTableSetRecNo(t_, c.RecNo), c.RecNo);
    ASSERT_EQ(ZelTableEdit(t_), 0);
    ASSERT_GE(Cursor(t_).Accessor().SetAsStringW(kQty, U(std::to_string(c.Qty)), false), 0);
    ASSERT_EQ(ZelTableEditConfirm(t_), 0) << LastError(sess_);
    rows_[size_t(c.RecNo - 1)].Qty = c.Qty;
    const std::vector<int32_t> order = Model([](const Row&) { return true; }, byQty);
    const auto at = std::find(order.begin(), order.end(), c.RecNo) - order.begin() + c.Step;
    EXPECT_EQ(ZelTableGetRecNo(t_), c.RecNo);
    if (at < 0 || at >= std::ptrdiff_t(order.size())) {
      EXPECT_EQ(ZelTableMoveBy(t_, c.Step), kRecordDoesNotExist);
      EXPECT_EQ(ZelTableGetRecNo(t_), c.RecNo);
    } else {
      EXPECT_EQ(ZelTableMoveBy(t_, c.Step), 0);
      EXPECT_EQ(ZelTableGetRecNo(t_), order[size_t(at)]);
    }
  }
  ExpectWalk(Model([](const Row&) { return true; }, byQty), "after the edits");
}

TEST_F(CursorFilters, RangesBoundTheGivenKeyFields) {
  Fill(kRows);
  const std::vector<uint8_t> low = RecordImage(27), high = RecordImage(37);  // Grp 2, Qty 27 and 37
  const int32_t size = int32_t(low.size());
  // By record number there is no key to bound.
  EXPECT_EQ(ZelTableSetRange(t_, low.data(), high.data(), size, 1, 0), kInvalidAccess);
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByGrpQty", false), 0);
  EXPECT_EQ(ZelTableSetRange(t_, low.data(), high.data(), size - 1, 1, 0), kBufferTooSmall);
  EXPECT_EQ(ZelTableSetRange(t_, nullptr, high.data(), size, 1, 0), kBufferTooSmall);

  struct Case {
    int16_t Lower, Upper;
    RowTest Pass;
  };
  const std::vector<Case> cases = {
      // The lower end on the first column only, the upper on both.
      {1, 0, [](const Row& R) { return R.Grp == 2 && R.Qty <= 37; }},
      {0, 0, [](const Row& R) { return R.Grp == 2 && R.Qty >= 27 && R.Qty <= 37; }},
      {2, 1, [](const Row& R) { return R.Grp == 2 && R.Qty >= 27; }},
      // Counts beyond the index's levels are all of them.
      {9, -3, [](const Row& R) { return R.Grp == 2 && R.Qty >= 27 && R.Qty <= 37; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lower) + "/" + std::to_string(c.Upper));
    ASSERT_EQ(ZelTableSetRange(t_, low.data(), high.data(), size, c.Lower, c.Upper), 0);
    ExpectWalk(Model(c.Pass, kByGrpQty), "range");
  }
  ASSERT_EQ(ZelTableSetRecNo(t_, 32), 32);
  EXPECT_EQ(ZelTableClearRange(t_), 0);
  EXPECT_EQ(ZelTableGetRecNo(t_), 32);
  ExpectWalk(Model([](const Row&) { return true; }, kByGrpQty), "cleared");
}

// Emptying the table closes its index files under a cursor that walks one;
// a range set then is read from the index opened again, not from a
// definition that is gone (which crashed a server any client could reach).
TEST_F(CursorFilters, ARangeAfterTheTableWasEmptiedUnderTheCursor) {
  Fill(kRows);
  const std::vector<uint8_t> low = RecordImage(27), high = RecordImage(37);  // Grp 2, Qty 27 and 37
  ASSERT_EQ(ZelTableSetIndex(t_, u"ByGrpQty", false), 0);
  ASSERT_EQ(ZelTableEmpty(t_), 0);
  rows_.clear();
  ASSERT_EQ(ZelTableSetRange(t_, low.data(), high.data(), int32_t(low.size()), 0, 0), 0);
  ExpectWalk({}, "range on the emptied table");
  ASSERT_EQ(ZelTableClearRange(t_), 0);
  Fill(kRows);
  ASSERT_EQ(ZelTableSetRange(t_, low.data(), high.data(), int32_t(low.size()), 0, 0), 0);
  ExpectWalk(Model([](const Row& R) { return R.Grp == 2 && R.Qty >= 27 && R.Qty <= 37; }, kByGrpQty),
             "range after filling again");
}

TEST_F(CursorFilters, CompareBookmarksUnderEachAccess) {
  Fill(kRows);
  auto compare = [&](int32_t A1, int32_t B1) { return ZelTableCompareBookmarks(t_, u"", A1, B1); };
  // Record numbers.
  EXPECT_EQ(compare(3, 9), 0);
  EXPECT_EQ(compare(9, 3), 2);
  EXPECT_EQ(compare(9, 9), 1);
  // An index: by Name, record 1 ("n037") comes after record 3 ("n010").
  ASSERT_EQ(ZelTableSetSortOrder(t_, u"Name"), 0);
  ASSERT_EQ(ZelTableSetRecNo(t_, 40), 40);
  EXPECT_EQ(compare(1, 3), 2);
  EXPECT_EQ(compare(3, 1), 0);
  EXPECT_EQ(compare(5, 5), 1);
  EXPECT_EQ(ZelTableCompareBookmarks(t_, u"ByQty", 1, 3), 0);
  EXPECT_EQ(ZelTableCompareBookmarks(t_, u"Nope", 1, 3), kIndexDoesNotExist);
  // Numbers that do not exist answer as the steps say, the place stays.
  EXPECT_EQ(compare(999, 3), 0);
  EXPECT_EQ(compare(3, 999), 2);
  EXPECT_EQ(ZelTableGetRecNo(t_), 40);
  // The marks in force: their places in the list.
  ASSERT_EQ(ZelTableSetSortOrder(t_, nullptr), 0);
  for (int32_t r : {30, 4, 17}) ASSERT_EQ(ZelTableAddMark(t_, r), 0);
  ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
  EXPECT_EQ(compare(30, 4), 0);
  EXPECT_EQ(compare(17, 4), 2);
  EXPECT_EQ(compare(17, 17), 1);
}

TEST_F(CursorFilters, AccessByNameAndTheMarksList) {
  Fill(10);
  TZelCursor& c = Cursor(t_);
  for (int32_t r : {8, 2}) ASSERT_EQ(ZelTableAddMark(t_, r), 0);
  EXPECT_EQ(c.SetAccess(u"Markierung", false), kInvalidAccess);
  EXPECT_EQ(c.SetAccess(u"NoSuchIndex", true), kInvalidAccess);
  // The marks move into the accessor and back: one list, one owner.
  const TZelBookmarkList* marks = &c.UserBookmarks();
  ASSERT_EQ(c.SetAccess(u"markierung", true), 0);
  EXPECT_EQ(&c.Accessor().Bookmarks(), marks);
  EXPECT_EQ(c.GetCountMarks(), 0);
  EXPECT_EQ(Walk(t_), (std::vector<int32_t>{8, 2}));
  // Asked again, the marks walked stay: none is swapped out and emptied.
  ASSERT_EQ(c.SetAccess(u"Markierung", true), 0);
  EXPECT_EQ(&c.Accessor().Bookmarks(), marks);
  EXPECT_EQ(Walk(t_), (std::vector<int32_t>{8, 2}));
  ASSERT_EQ(c.SetAccess(u"byqty", true), 0);
  EXPECT_EQ(&c.UserBookmarks(), marks);
  EXPECT_EQ(c.GetCountMarks(), 2);
  EXPECT_EQ(c.Accessor().Bookmarks().Count(), 0);
  EXPECT_EQ(c.GetAccessName(), u"ByQty");
  ASSERT_EQ(c.SetAccess(u"", false), 0);
  EXPECT_EQ(c.GetAccessName(), u"Nummer");
  // Sorted marks.
  ASSERT_EQ(c.SortMarks(u"Name"), 0);
  EXPECT_EQ(c.SortMarks(u"Nope"), kEngineError);
  int32_t out[2] = {};
  ASSERT_EQ(c.GetMarks(out), 2);
  EXPECT_EQ(NameOf(out[0]) < NameOf(out[1]), true);
}

TEST_F(CursorFilters, ListsChangeOwnersAndNoneIsLost) {
  Fill(20);
  TZelCursor& c = Cursor(t_);
  // A prepared static filter's list becomes the accessor's, the user gets a
  // new one, and deactivating hands the same list back.
  ASSERT_EQ(Sql(u"Qty < 6", 1), 0);
  const TZelBookmarkList* result = &c.UserBookmarks();
  ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
  EXPECT_EQ(&c.Accessor().Bookmarks(), result);
  EXPECT_NE(&c.UserBookmarks(), result);
  ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
  EXPECT_EQ(&c.UserBookmarks(), result);
  EXPECT_EQ(c.GetCountMarks(), 5);
  // Closing and freeing a cursor with lists on both sides frees each once
  // (the sanitizers watch).
  ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
  ASSERT_EQ(ZelTableAddMark(t_, 11), 0);
  ASSERT_EQ(Sql(u"Qty > 15", 15, false), 0);
  EXPECT_EQ(ZelTableDelete(t_), 0);
  t_ = 0;
}

// ---- handles ----------------------------------------------------------------------------------

TEST_F(CursorFilters, EveryCallRefusesHandlesWithoutACursor) {
  std::vector<uint8_t> buffer(4096);
  char16_t text[64];
  TZelFullTextSearch search;
  for (const int16_t h : {int16_t(0), int16_t(-1), int16_t(77), int16_t(255), int16_t(32767)}) {
    SCOPED_TRACE(h);
    const bool remote = h > 255;
    const int32_t expected = remote ? kInvalidTableHandle : kInvalidTableHandle;
    EXPECT_EQ(ZelTableGetAccess(h, text, 63), expected);
    EXPECT_EQ(ZelTableSetIndex(h, u"ByQty", false), expected);
    EXPECT_EQ(ZelTableSetSortOrder(h, u"Name"), expected);
    EXPECT_EQ(ZelTableSetSQLFilter(h, u"Qty > 1", 1, true), expected);
    EXPECT_EQ(ZelTableActivateFilter(h, true), expected);
    EXPECT_EQ(ZelTableSetWordFilter(h, u"", u"a", 0), expected);
    EXPECT_EQ(ZelTableMarkFullText(h, &search, false, nullptr), expected);
    EXPECT_EQ(ZelTableSetRange(h, buffer.data(), buffer.data(), 4096, 0, 0), expected);
    EXPECT_EQ(ZelTableClearRange(h), expected);
    EXPECT_EQ(ZelTableCompareBookmarks(h, u"", 1, 2), expected);
    EXPECT_EQ(ZelTableAddMark(h, 1), expected);
    EXPECT_EQ(ZelTableRemoveMark(h, 1), expected);
    EXPECT_EQ(ZelTableIsMarked(h, 1), expected);
    EXPECT_EQ(ZelTableUnmark(h), expected);
    EXPECT_EQ(ZelTableGotoMark(h, 1, true), expected);
    EXPECT_EQ(ZelTableDeleteMarkedRecs(h, nullptr, false), expected);
  }
  // A freed handle is refused too.
  ASSERT_EQ(ZelTableDelete(t_), 0);
  EXPECT_EQ(ZelTableAddMark(t_, 1), kInvalidTableHandle);
  EXPECT_EQ(ZelTableSetSQLFilter(t_, u"Qty > 1", 1, true), kInvalidTableHandle);
  t_ = 0;
}

// ---- another process --------------------------------------------------------------------------

namespace {

constexpr const char* kLockPeerDirVar = "ZEL_FILTER_PEER_DIR";
constexpr const char* kLockPeerPipesVar = "ZEL_FILTER_PEER_PIPES";

// The other side of the lock test: holds the table's write lock until told.
class CursorFilterLockPeer : public ClientTest {};

TEST_F(CursorFilterLockPeer, HoldsTheWriteLock) {
  const char* dir = std::getenv(kLockPeerDirVar);
  const char* pipes = std::getenv(kLockPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by GotoMarkWaitsForAReadLock only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  const int16_t sess = OpenSession(U(dir));
  const int16_t t = ZelTableCreate(ZelSessOpenTable(sess, u"Goods", u"", 15, 0, 0), u"peer");
  if (t <= 0 || ZelTableLock(t, 2, true) != 0) _exit(14);
  channel.Send('r');
  if (channel.Receive() != 'q') _exit(15);
  ZelTableUnlock(t, 2);
}

// Runs Fn while another process holds the table's write lock, lock waits
// cut short; the peer lets go afterwards and waits are long again.
void WhilePeerHoldsTheTable(int16_t T, const std::string& Dir, const std::function<void()>& Fn) {
  // The unlock thread gives the appends' write lock back after a while.
  ZelTableLock(T, 2, true);
  ZelTableUnlock(T, 2);
  auto peer = forktest::ExecSelf("CursorFilterLockPeer.*", {std::string(kLockPeerDirVar) + "=" + Dir},
                                 kLockPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  TZelLockWaitSettings wait;
  wait.WaitStep = 2;
  wait.TryCount = 20;
  SetZelLockWaitSettings(wait);
  Fn();
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);
  wait.TryCount = 2000;
  SetZelLockWaitSettings(wait);
}

}  // namespace

TEST_F(CursorFilters, GotoMarkWaitsForAReadLock) {
  Fill(5);
  ASSERT_EQ(ZelTableAddMark(t_, 3), 0);
  WhilePeerHoldsTheTable(t_, dir_.Path(), [&] {
    EXPECT_EQ(ZelTableGotoMark(t_, 1, true), kTableAccessNotPossible);
    EXPECT_EQ(ZelTableDeleteMarkedRecs(t_, nullptr, false), kTableAccessNotPossible);
    // A record set that cannot be read is refused, not taken for empty.
    EXPECT_EQ(ZelTableSetSQLFilter(t_, u"Qty > 1", 1, true), kInvalidSearchCondition);
    EXPECT_EQ(ZelTableSetSQLFilter(t_, u"Qty > 1", 7, true), kInvalidSearchCondition);
    EXPECT_EQ(ZelTableIsMarked(t_, 3), 1);
    EXPECT_EQ(Cursor(t_).GetCountMarks(), 1);
  });
  EXPECT_EQ(ZelTableGotoMark(t_, 1, true), 1);
  EXPECT_EQ(ZelTableGetRecNo(t_), 3);
}

// Another cursor's deletes move the table's last record into the freed
// numbers, records in the filter and out of it.
TEST_F(CursorFilters, DeletesMovingTheLastRecordKeepFilteredWalks) {
  const auto grp1 = [](const Row& R) { return R.Grp == 1; };
  struct Case {
    const char* What;
    std::function<void(CursorFilters&)> Apply;
    RowOrder Order;
  };
  const std::vector<Case> cases = {
      {"static by name",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetSortOrder(F.t_, u"Name"), 0);
         ASSERT_EQ(F.Sql(u"Grp = 1", 1, false), 0) << LastError(F.sess_);
       },
       kByName},
      {"static by number", [](CursorFilters& F) { ASSERT_EQ(F.Sql(u"Grp = 1", 1, false), 0) << LastError(F.sess_); },
       kByRecNo},
      {"incremental by quantity",
       [](CursorFilters& F) {
         ASSERT_EQ(ZelTableSetIndex(F.t_, u"ByQty", false), 0);
         ASSERT_EQ(F.Sql(u"Grp = 1", 15, false), 0) << LastError(F.sess_);
       },
       [](const Row& A, const Row& B) { return A.Qty < B.Qty; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    rows_.clear();
    ASSERT_EQ(ZelTableEmpty(t_), 0);
    Fill(30);
    int16_t t = ZelTableCreate(rltn_, u"case");
    ASSERT_GT(t, 0);
    std::swap(t, t_);
    c.Apply(*this);
    ExpectWalk(Model(grp1, c.Order), "before");
    DeleteRow(6);  // 30 (group 0) moves into 6 (group 1)
    ExpectWalk(Model(grp1, c.Order), "6");
    DeleteRow(11);  // 29 (group 4) into 11 (group 1)
    ExpectWalk(Model(grp1, c.Order), "11");
    DeleteRow(1);   // 28 (group 3) into 1 (group 1)
    DeleteRow(2);   // 27 (group 2) into 2
    DeleteRow(3);   // 26 (group 1) into 3
    ExpectWalk(Model(grp1, c.Order), "3");
    DeleteRow(25);  // the last record itself
    ExpectWalk(Model(grp1, c.Order), "last");
    std::swap(t, t_);
    ASSERT_EQ(ZelTableDelete(t), 0);
  }
}

// A new order whose record set cannot be read now (another process holds
// the table) is refused and leaves the filter in force with its list.
TEST_F(CursorFilters, ARebuildRefusedLeavesTheFilterInForce) {
  Fill(20);
  const auto grp2 = [](const Row& R) { return R.Grp == 2; };
  ASSERT_EQ(Sql(u"Grp = 2", 1, false), 0) << LastError(sess_);
  ASSERT_EQ(Sql(u"Qty < 5", 1, true), 0) << LastError(sess_);
  ExpectWalk(Model(grp2), "before");
  WhilePeerHoldsTheTable(t_, dir_.Path(), [&] {
    EXPECT_LT(ZelTableSetIndex(t_, u"ByQty", false), 0);
    // An order of an index that exists says so too; one that needs an
    // index makes none.
    EXPECT_LT(ZelTableSetSortOrder(t_, u"Qty"), 0);
    const int16_t indexes = Table().GetIndexCount();
    EXPECT_LT(ZelTableSetSortOrder(t_, u"Name,Qty"), 0);
    EXPECT_EQ(Table().GetIndexCount(), indexes);
    char16_t access[32];
    ASSERT_EQ(ZelTableGetAccess(t_, access, 31), 0);
    EXPECT_EQ(String(access), u"Markierung");
    EXPECT_EQ(Cursor(t_).Accessor().Bookmarks().Count(), 4);
    EXPECT_EQ(Cursor(t_).GetCountMarks(), 4);
  });
  ExpectWalk(Model(grp2), "after");
  // The order was not taken: asked again, it is built.
  ASSERT_EQ(ZelTableSetSortOrder(t_, u"Name"), 0) << LastError(sess_);
  ExpectWalk(Model(grp2, kByName), "by name");
}

// A condition that fails on a record half way through a selection (here a
// division by zero at quantity 10) leaves the marks and the user filter as
// they were.
TEST_F(CursorFilters, ASelectionFailingHalfWayChangesNothing) {
  Fill(20);
  struct Case {
    const char* What;
    const char16_t* Prepared;  // the user filter before: Qty above Above
    int16_t PreparedMode;
    int Above;
    const char16_t* Selection;
    int16_t Mode;
  };
  const Case cases[] = {
      {"removing from marks", u"Qty > 0", 7, 0, u"100 / (10 - Qty) > 1", 3},
      {"keeping of marks", u"Qty > 0", 7, 0, u"100 / (Qty - 10) > 1", 6},
      {"removing from a static filter", u"Qty > 2", 1, 2, u"100 / (10 - Qty) > 1", 3},
      {"keeping of an incremental filter", u"Qty > 2", 15, 2, u"100 / (Qty - 10) > 1", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(Sql(nullptr, 1), 0);
    ASSERT_EQ(Sql(c.Prepared, c.PreparedMode), 0) << LastError(sess_);
    const TZelFilterKind kind = Cursor(t_).UserFilterKind();
    std::vector<int32_t> before(size_t(Cursor(t_).GetCountMarks()));
    Cursor(t_).GetMarks(before.data());
    EXPECT_EQ(Sql(c.Selection, c.Mode), kInvalidSearchCondition);
    std::vector<int32_t> after(size_t(Cursor(t_).GetCountMarks()));
    Cursor(t_).GetMarks(after.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(Cursor(t_).UserFilterKind(), kind);
    // The prepared filter still works as it did.
    ASSERT_EQ(ZelTableActivateFilter(t_, true), 0);
    ExpectWalk(Model([&](const Row& R) { return R.Qty > c.Above; }), "activated");
    ASSERT_EQ(ZelTableActivateFilter(t_, false), 0);
    ASSERT_EQ(Sql(nullptr, 1, false), 0);
  }
}

// A posted record that the filter's condition cannot be worked out on (a
// division by zero in group 9) is written all the same, and the confirm
// says so; the record stays out of the filter's set.
TEST_F(CursorFilters, APostedRecordTheConditionFailsOnIsStillPosted) {
  Fill(20);
  const auto grpBelow9 = [](const Row& R) { return R.Grp < 9; };
  ASSERT_EQ(Sql(u"100 / (Grp - 9) < 0", 1, false), 0) << LastError(sess_);
  ASSERT_EQ(Sql(u"100 / (Grp - 9) < 0", 1, true), 0) << LastError(sess_);
  ASSERT_EQ(ZelTableAppend(t_), 0);
  SetRow(t_, Row{21, "n500", 21, 9});
  EXPECT_EQ(ZelTableAppendConfirm(t_), 0) << LastError(sess_);
  rows_.push_back(Row{21, "n500", 21, 9});
  EXPECT_EQ(ZelRltnRecordCount(rltn_), 21);
  EXPECT_EQ(Cursor(t_).GetCountMarks(), 20);
  ExpectWalk(Model(grpBelow9), "appended");
  // An edit that makes a record fail leaves the set the way one that no
  // longer passes does.
  ASSERT_EQ(ZelTableSetRecNo(t_, 7), 7);
  ASSERT_EQ(ZelTableEdit(t_), 0);
  SetRow(t_, Row{7, rows_[6].Name, 7, 9});
  EXPECT_EQ(ZelTableEditConfirm(t_), 0) << LastError(sess_);
  rows_[6].Grp = 9;
  EXPECT_EQ(ZelTableGetRecNo(t_), 8);
  EXPECT_EQ(ZelTableIsMarked(t_, 7), 0);
  ExpectWalk(Model(grpBelow9), "edited");
}
