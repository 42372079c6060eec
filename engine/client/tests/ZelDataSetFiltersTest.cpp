// The engine's data set handing conditions to its cursor: filters and
// their properties, FindFirst..FindLast, selections, Locate (with a seeded
// hunt for values that would break a condition), Lookup and lookup fields
// (on the data set itself too), Replace, CalcExpression and
// IsConditionValid, on a table of Hungarian names.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "engine/client/tests/DataSetTestSupport.h"
#include "platform/data/DataText.h"
#include "platform/os/DateTimeTypes.h"

namespace {

using namespace dstest;
using namespace zel;

// Checks how a table-backed data set hands conditions to its cursor: filters, find moves,
// selections, Locate, Lookup and lookup fields, Replace, expressions and conditions. SetUp builds
// the Emberek table with ByCode and ByName indexes and fills it from kPeople. Each test then opens
// fresh data sets through People, which the fixture owns for the whole test. Code, Codes and
// Raised read the current code, walk the visible rows and capture a raised message. Some tests
// build their own tables (Szavak, Fa, Sok) and point a People data set at them by changing
// TableName before Open.
constexpr uint8_t kNullable = uint8_t(kColNullable);

// Makes the protected FilterMode of TZelDataSet callable from the tests; the constructors are
// inherited unchanged.
class TFilterDataSet : public TTableDataSet {
 public:
  using TTableDataSet::TTableDataSet;
  using TZelDataSet::FilterMode;
};

// One seed row of Emberek. Record 5 (code 50) is its own parent, and record 7 names parent 99,
// which no row has as its code.
struct Person {
  int Code;
  const char16_t* Name;
  const char16_t* City;  // nullptr: null
  const char16_t* Kind;  // nullptr: null
  double Amount;
  int Parent;  // 0: null
};
// Record numbers 1..7 in this order.
const Person kPeople[] = {
    {10, u"Kovács Éva", u"Győr", u"Alap", 1.5, 20},    {20, u"kovács ödön", u"Pécs", u"Közép", 2.5, 30},
    {30, u"Szabó Ágnes", nullptr, u"O'Hara", 3.5, 10}, {40, u"Tóth Ferenc", u"Győr", nullptr, 4.5, 0},
    {50, u"Őrsi Ürög", u"Érd", u"Alap", 5.5, 50},      {60, u"Nagy_100%", u"Pécs", u"Közép", 6.5, 0},
    {70, u"O'Brien Ákos", u"Győr", u"Alap", 7.5, 99},
};

// Gives an empty Variant for a null pointer, so a missing City or Kind is stored as null rather
// than as an empty text.
Variant OrNull(const char16_t* Text) { return Text ? Variant(String(Text)) : Variant(); }

class DataSetFiltersTest : public DataSetTest {
 protected:
  // The Id slot of every appended row gets an empty Variant. Rows are appended in kPeople order,
  // so record numbers 1..7 carry codes 10..70 and unindexed walks show kAll.
  void SetUp() override {
    DataSetTest::SetUp();
    // MakeTable must return 0; on failure the session's last error is streamed into the assertion
    // message.
    ASSERT_EQ(MakeTable(sess_, u"Emberek",
                        {Column(u"Id", ctRecordId), Column(u"Code", ctInteger, 0, kNullable),
                         Column(u"Name", ctWideString, 40, kNullable), Column(u"City", ctWideString, 30, kNullable),
                         Column(u"Kind", ctEnum, 0, kNullable, u"Alap,Közép,O'Hara"),
                         Column(u"Amount", ctFloat, 0, kNullable), Column(u"Parent", ctInteger, 0, kNullable)},
                        {Index(u"ByCode", u"Code"), Index(u"ByName", u"Name")}),
              0)
        << clienttest::LastError(sess_);
    // A separate data set, closed again at the end, does the filling, so every test starts with
    // none of its own data sets open.
    TTableDataSet& fill = NewDataSet(u"Emberek");
    fill.Open();
    for (const Person& p : kPeople)
      fill.AppendRecord({Variant(), Variant(p.Code), Variant(String(p.Name)), OrNull(p.City), OrNull(p.Kind),
                         Variant(p.Amount), p.Parent ? Variant(p.Parent) : Variant()});
    fill.Close();
  }
  // Each call makes a new data set on database "DB" and table Emberek, with Index as its index
  // name (empty means none). The fixture keeps ownership in dataSets_, so the returned reference
  // stays valid until teardown, and several independent data sets can be open at once.
  TFilterDataSet& People(const String& Index = String()) {
    auto ds = std::make_unique<TFilterDataSet>();
    ds->SetName(u"People");
    ds->SetDatabaseName(u"DB");
    ds->TableName = u"Emberek";
    ds->IndexName = Index;
    auto* raw = ds.get();
    dataSets_.push_back(std::move(ds));
    return *raw;
  }
  // Reads the Code field of the current record as an integer.
  static int Code(TDataSet& Ds) { return Ds.FieldByName(u"Code").AsInteger(); }
  // The codes the data set shows, from the first record on; the position
  // is left at the end.
  static std::vector<int> Codes(TDataSet& Ds) {
    std::vector<int> codes;
    for (Ds.First(); !Ds.Eof(); Ds.Next()) codes.push_back(Code(Ds));
    return codes;
  }
  // The message of what Run raises as E ("" when it raises nothing).
  template <class E = EDatabaseError>
  static std::string Raised(const std::function<void()>& Run) {
    // Only exceptions of type E are caught; any other type propagates and fails the test. Returns
    // the message converted with A, so an empty result also means a raised E had an empty message.
    try {
      Run();
    } catch (const E& e) {
      return A(e.Message());
    }
    return std::string();
  }
};

using Codes_ = std::vector<int>;
// The codes of all seven records in record order, which is what an unindexed, unfiltered data set
// shows.
const Codes_ kAll = {10, 20, 30, 40, 50, 60, 70};

// ---- filters ------------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, AFilterSetWhileNotFilteredReachesTheCursorWhenFilteredIsSwitchedOn) {
  // A text set while not filtered is only stored; it is compiled when filtering is switched on,
  // and a text that fails to compile then leaves filtering off.
  TFilterDataSet& ds = People();
  ds.Open();
  // A text that cannot compile is only kept.
  ds.SetFilterText(u"Code >>> 1");
  EXPECT_EQ(ds.FilterW(), u"Code >>> 1");
  EXPECT_EQ(Codes(ds), kAll);
  // The raised message must start with "Setting filter: "; rfind with position 0 checks only that
  // prefix.
  const std::string message = Raised<EVelmoDBError>([&] { ds.SetFiltered(true); });
  EXPECT_EQ(message.rfind("Setting filter: ", 0), 0u) << message;
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(Codes(ds), kAll);
  // A good one set while not filtered shows once switched on.
  ds.SetFilterW(u"Code > 40");
  EXPECT_EQ(Codes(ds), kAll);
  ds.SetFiltered(true);
  EXPECT_EQ(Codes(ds), (Codes_{50, 60, 70}));
  ds.SetFiltered(false);
  EXPECT_EQ(Codes(ds), kAll);
  // Opened filtered, the filter is in force from the first record.
  ds.Close();
  // Text and flag are set while closed, and Open applies them before the first record is read: the
  // cursor lands on 10, the first Győr row.
  ds.SetFilterText(u"City = 'Győr'");
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(Code(ds), 10);
  EXPECT_EQ(Codes(ds), (Codes_{10, 40, 70}));
}

// For each method the expected FilterMode value is compared as a whole number. Method and options
// together choose it, so one method gives several values.
TEST_F(DataSetFiltersTest, FilterModeFollowsTheMethodAndOptions) {
  TFilterDataSet& ds = People();
  struct Case {
    TZelFilterMethod Method;
    TFilterOptions Options;
    int16_t Mode;
  } cases[] = {
      {tfeDefault, TFilterOptions{foNoPartialCompare}, 0x41},
      {tfeDefault, TFilterOptions{foNoPartialCompare, foCaseInsensitive}, 0x51},
      {tfeDefault, TFilterOptions(), 0x61},
      {tfeStatic, TFilterOptions{foCaseInsensitive}, 0x71},
      {tfeIncremental, TFilterOptions(), 0x6F},
      {tfeIncremental, TFilterOptions{foNoPartialCompare}, 0x4F},
  };
  for (const Case& c : cases) {
    ds.SetFilterMethod(c.Method);
    // The method is printed as an int in the failure message to tell the cases apart.
    EXPECT_EQ(ds.FilterMode(c.Options), c.Mode) << int(c.Method);
  }
}

// The partial compare lets a trailing "*" match any ending; case follows
// the column's collation (the built-in one ignores it, accents count).
TEST_F(DataSetFiltersTest, PartialAndCaseInsensitiveCompareOnAccentedNames) {
  // Filtering is switched on with an empty text first, so each later SetFilterText is applied at
  // once.
  TFilterDataSet& ds = People();
  ds.Open();
  ds.SetFiltered(true);
  struct Case {
    const char16_t* Filter;
    TFilterOptions Options;
    Codes_ Shown;
  } cases[] = {
      {u"Name = 'kovács*'", TFilterOptions(), {10, 20}},
      {u"Name = 'KOVÁCS*'", TFilterOptions{foCaseInsensitive}, {10, 20}},
      {u"Name = 'kovacs*'", TFilterOptions{foCaseInsensitive}, {}},
      {u"Name = 'kovács*'", TFilterOptions{foNoPartialCompare}, {}},
      {u"Name = 'KOVÁCS É*'", TFilterOptions{foCaseInsensitive}, {10}},
      {u"Name = 'Őrsi*'", TFilterOptions{foCaseInsensitive}, {50}},
      {u"Name = 'Őrsi Ürög'", TFilterOptions{foNoPartialCompare}, {50}},
      {u"Name = 'Nagy_*'", TFilterOptions(), {60}},
      // Only the trailing "*" is a joker: "_" and "%" before it are letters.
      {u"Name = 'kov_cs*'", TFilterOptions(), {}},
      {u"Name = '%*'", TFilterOptions(), {}},
      {u"Name = 'Nagy_100%*'", TFilterOptions(), {60}},
  };
  // The options are set before the text in each case, so they are already in place when the new
  // text is applied.
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Filter));
    ds.SetFilterOptions(c.Options);
    ds.SetFilterText(c.Filter);
    EXPECT_EQ(Codes(ds), c.Shown);
  }
}

TEST_F(DataSetFiltersTest, StaticAndIncrementalFiltersShowTheSameRows) {
  // These cover a comparison, an equality on accented text, a like pattern, and a null test joined
  // by or.
  const char16_t* filters[] = {u"Code > 30", u"City = 'Győr'", u"Name like '%á%'", u"City is null or Amount < 2"};
  for (const char16_t* filter : filters) {
    SCOPED_TRACE(A(filter));
    std::vector<Codes_> shown;
    for (TZelFilterMethod method : {tfeDefault, tfeStatic, tfeIncremental}) {
      // A new data set per method on the ByName index, because the method and text are set before
      // Open.
      TFilterDataSet& ds = People(u"ByName");
      ds.SetFilterMethod(method);
      ds.SetFilterText(filter);
      ds.SetFiltered(true);
      ds.Open();
      shown.push_back(Codes(ds));
      // Backwards too.
      Codes_ back;
      // Walks from the last record back to Bof and reverses the result, so it must equal the
      // forward list.
      for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(Code(ds));
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, shown.back());
      ds.Close();
    }
    // Ensures each filter shows at least one row, so the equality checks below are not met by
    // empty lists.
    EXPECT_FALSE(shown[0].empty());
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2], shown[0]);
  }
}

// The engine filter shows 10, 40 and 70. The handler then drops 10, whose amount is 1.5, because
// it runs on rows the engine already accepted.
TEST_F(DataSetFiltersTest, OnFilterRecordWorksOnTopOfTheEngineFilter) {
  TFilterDataSet& ds = People();
  ds.SetFilterText(u"City = 'Győr'");
  ds.SetFiltered(true);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"Amount").AsFloat() > 2; });
  EXPECT_EQ(Codes(ds), (Codes_{40, 70}));
  EXPECT_EQ(ds.RecordCount(), 2);
  // Switching the engine filter off leaves the handler alone.
  ds.SetFilterText(u"");
  EXPECT_EQ(Codes(ds), (Codes_{20, 30, 40, 50, 60, 70}));
  // A new filter text counts again.
  EXPECT_EQ(ds.RecordCount(), 6);
}

// The link is attached through a data source before Open, so the position and row checks below run
// with a bound consumer.
TEST_F(DataSetFiltersTest, ABadFilterWhileFilteredLeavesTheEarlierRows) {
  TFilterDataSet& ds = People();
  TDataSource source(nullptr, &ds);
  TCountingLink link(3);
  link.SetDataSource(&source);
  ds.SetFilterText(u"Code > 30");
  ds.SetFiltered(true);
  ds.Open();
  // Code > 30 shows 40, 50, 60 and 70, so this moves from 40 to 50.
  ds.Next();
  EXPECT_EQ(Code(ds), 50);
  for (const char16_t* bad : {u"Code >>> 1", u"NoSuchColumn = 1", u"Name = 'open"}) {
    SCOPED_TRACE(A(bad));
    // The compiler's reason is told, not lost to the calls that put the
    // earlier filter back in force.
    int reason = 0;
    // The inner catch saves the reason code and rethrows, so Raised still returns the message
    // while the test can also check the reason.
    const std::string message = Raised<EVelmoDBError>([&] {
      try {
        ds.SetFilterText(bad);
      } catch (const EVelmoDBError& e) {
        reason = e.Reason();
        throw;
      }
    });
    EXPECT_NE(message.find("Setting filter"), std::string::npos) << message;
    EXPECT_GT(reason, 0) << message;
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(ds.Filtered());
    EXPECT_EQ(ds.FilterW(), u"Code > 30");
    EXPECT_EQ(ds.Filter(), u"Code > 30");
    // Neither the current record nor the next one changes after the failed text.
    EXPECT_EQ(Code(ds), 50);
    ds.Next();
    EXPECT_EQ(Code(ds), 60);
    EXPECT_EQ(Codes(ds), (Codes_{40, 50, 60, 70}));
    // Puts the cursor back on 50 for the next bad text, since Codes left it at the end.
    ds.First();
    ds.Next();
  }
  // Switched off and on again, the kept text is applied anew.
  ds.SetFiltered(false);
  ds.SetFiltered(true);
  EXPECT_EQ(Codes(ds), (Codes_{40, 50, 60, 70}));
  ds.SetFilterText(u"Code < 30");
  EXPECT_EQ(Codes(ds), (Codes_{10, 20}));
}

// Filtered with no text in force (from the start, or after the text was
// cleared), a text that does not compile leaves every row shown.
TEST_F(DataSetFiltersTest, ABadFilterOverNoTextLeavesEveryRow) {
  // In both runs the data set is filtered with no text in force: either none was ever set, or
  // "Code > 30" was set and then cleared after Open.
  for (bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "cleared" : "never set");
    TFilterDataSet& ds = People();
    if (cleared) ds.SetFilterText(u"Code > 30");
    ds.SetFiltered(true);
    ds.Open();
    if (cleared) ds.SetFilterText(u"");
    EXPECT_EQ(Codes(ds), kAll);
    const std::string message = Raised<EVelmoDBError>([&] { ds.SetFilterText(u"Code >>> 1"); });
    EXPECT_NE(message.find("Setting filter"), std::string::npos) << message;
    EXPECT_TRUE(ds.Filtered());
    // Unlike the unfiltered case in the first test, the text that fails to compile while filtered
    // is not stored.
    EXPECT_EQ(ds.FilterW(), u"");
    EXPECT_EQ(Codes(ds), kAll);
    ds.SetFilterText(u"Code < 30");
    EXPECT_EQ(Codes(ds), (Codes_{10, 20}));
    ds.Close();
  }
}

// ---- find -----------------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, FindFirstNextPriorLastWithAndWithoutFilterAndOverASelection) {
  // The four find moves, picked by the switch below.
  enum Step { First, Next, Prior, Last };
  struct Move {
    Step Do;
    bool Found;
    int Code;  // where the data set stands afterwards
  };
  // Setup prepares the data set after Open. Moves run in order, and each gives the expected result
  // and final position.
  struct Case {
    const char* What;
    std::function<void(TFilterDataSet&)> Setup;
    std::vector<Move> Moves;
    int NextAfterFirst;  // Next from the first found record: what the data set shows
  } cases[] = {
      {"no filter", [](TFilterDataSet&) {},
       {{First, true, 10}, {Next, true, 20}, {Last, true, 70}, {Next, false, 70}, {Prior, true, 60}},
       20},
      {"filtered",
       [](TFilterDataSet& ds) {
         ds.SetFilterText(u"City = 'Győr'");
         ds.SetFiltered(true);
       },
       {{First, true, 10}, {Next, true, 40}, {Next, true, 70}, {Next, false, 70}, {Last, true, 70},
        {Prior, true, 40}, {Prior, true, 10}, {Prior, false, 10}},
       40},
      {"a filter not in force finds its records among all",
       [](TFilterDataSet& ds) { ds.SetFilterText(u"City = 'Győr'"); },
       {{First, true, 10}, {Next, true, 40}, {Last, true, 70}, {Prior, true, 40}},
       20},
      {"OnFilterRecord while not filtered",
       [](TFilterDataSet& ds) {
         // Accepts codes divisible by 20, so the finds visit 20, 40 and 60. A plain Next from 20
         // still shows 30, because the data set is not filtered.
         ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"Code").AsInteger() % 20 == 0; });
       },
       {{First, true, 20}, {Next, true, 40}, {Last, true, 60}, {Prior, true, 40}},
       30},
      {"a selection in force",
       [](TFilterDataSet& ds) {
         // Marks records 2 and 5, codes 20 and 50; activation then shows only those two.
         ds.AddToSelection(2);
         ds.AddToSelection(5);
         ds.ActivateSelection();
       },
       {{First, true, 20}, {Next, true, 50}, {Next, false, 50}, {Last, true, 50}, {Prior, true, 20}},
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TFilterDataSet& ds = People();
    ds.Open();
    c.Setup(ds);
    int scrolls = 0;
    // Installed after Setup, so scrolling done by Setup is not counted.
    ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
    for (const Move& m : c.Moves) {
      SCOPED_TRACE(int(m.Do));
      // Reset before each move: every find, even one that finds nothing, must fire AfterScroll
      // exactly once.
      scrolls = 0;
      bool found = false;
      switch (m.Do) {
        case First: found = ds.FindFirst(); break;
        case Next: found = ds.FindNext(); break;
        case Prior: found = ds.FindPrior(); break;
        case Last: found = ds.FindLast(); break;
      }
      EXPECT_EQ(found, m.Found);
      EXPECT_EQ(ds.Found(), m.Found);
      EXPECT_EQ(Code(ds), m.Code);
      EXPECT_EQ(scrolls, 1);
    }
    // A plain Next after FindFirst shows what the data set shows, not the next match; so with an
    // unfiltered find text it gives 20, not 40.
    ds.FindFirst();
    ds.Next();
    EXPECT_EQ(Code(ds), c.NextAfterFirst);
    ds.Close();
  }
}

// ---- selections -------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, SelectionsByRecordAndByCondition) {
  // Record numbers start at 1, so IsSelected(0) is false. Records 4 and 7 are removed again,
  // leaving 1 and 2 (codes 10 and 20).
  TFilterDataSet& ds = People();
  ds.Open();
  ds.AddToSelection(u"City = 'Győr'");  // 1, 4, 7
  ds.AddToSelection(2);
  EXPECT_TRUE(ds.IsSelected(1));
  EXPECT_TRUE(ds.IsSelected(2));
  EXPECT_FALSE(ds.IsSelected(3));
  EXPECT_FALSE(ds.IsSelected(0));
  ds.RemoveFromSelection(4);
  ds.RemoveFromSelection(u"Amount > 7");  // 7
  EXPECT_EQ(Codes(ds), kAll);             // not in force yet
  // Activating puts the selection in force as a filter, so Filtered turns true.
  ds.ActivateSelection();
  EXPECT_TRUE(ds.Filtered());
  EXPECT_EQ(Codes(ds), (Codes_{10, 20}));
  // Activating handed the marks over: new ones start empty, and only
  // records the data set shows are added.
  ds.AddToSelection(u"Code = 60 or Code = 10 or Code = 20");
  // The condition matches 60, 10 and 20, but 60 is not shown and is not added. Intersecting with
  // Code > 10 then leaves only 20.
  ds.IntersectSelection(u"Code > 10");
  ds.ActivateSelection();
  EXPECT_EQ(Codes(ds), (Codes_{20}));
  ds.ClearSelection();
  EXPECT_FALSE(ds.IsSelected(2));
  // Errors name the operation.
  EXPECT_NE(Raised<EVelmoDBError>([&] { ds.AddToSelection(99); }).find("Adding to selection"), std::string::npos);
  EXPECT_NE(Raised<EVelmoDBError>([&] { ds.IntersectSelection(u"Code >"); }).find("Intersecting selection"),
            std::string::npos);
  ds.Close();
  // With the data set closed, ClearSelection raises an EDatabaseError, the default type of Raised.
  EXPECT_NE(Raised([&] { ds.ClearSelection(); }), "");
}

TEST_F(DataSetFiltersTest, TheFilteredCountIsCountedAgainAfterAPostFilteredOnAndANewHandler) {
  TFilterDataSet& ds = People();
  ds.Open();
  int asked = 0;
  // Makes a handler that accepts rows with Amount above Limit and counts its calls in asked,
  // captured by reference.
  auto over = [&](double Limit) {
    return [&asked, Limit](TDataSet& d, bool& accept) {
      ++asked;
      accept = d.FieldByName(u"Amount").AsFloat() > Limit;
    };
  };
  ds.SetOnFilterRecord(over(5));
  EXPECT_EQ(ds.RecordCount(), 7);  // not filtered: the table's count
  ds.SetFiltered(true);
  // Amounts above 5 are 5.5, 6.5 and 7.5, codes 50, 60 and 70.
  EXPECT_EQ(ds.RecordCount(), 3);
  asked = 0;
  // Asking again does not call the handler, which shows the count is kept.
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(asked, 0);  // kept
  // The current record is 50, the first shown row. Its amount becomes 9, so it stays in. Then 60
  // goes to 1 and leaves, so the posts force a recount: 2.
  ds.Edit();
  ds.FieldByName(u"Amount").SetAsFloat(9);  // 50 stays in; make 60 leave
  ds.Post();
  ds.Locate(u"Code", Variant(60), TLocateOptions());
  ds.Edit();
  ds.FieldByName(u"Amount").SetAsFloat(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2);
  // Above 2: 20, 30, 40, 50 (now 9) and 70 pass, 60 (now 1) does not, giving 5.
  ds.SetOnFilterRecord(over(2));
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.SetFiltered(false);
  // The handler is swapped while unfiltered, then filtering is switched back on; every amount is
  // above 0, so all 7 count.
  ds.SetOnFilterRecord(over(0));
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 7);
}

// ---- locate -------------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, LocateAsATableOfCases) {
  // Each case locates from record 40. Code 0 means not found, and then the cursor must stay on 40.
  struct Case {
    const char* What;
    const char16_t* Fields;
    Variant Values;
    TLocateOptions Options;
    int Code;  // 0: not found
  } cases[] = {
      {"exact", u"Name", Variant(u"Szabó Ágnes"), {}, 30},
      {"exact is whole", u"Name", Variant(u"Szabó"), {}, 0},
      {"partial", u"Name", Variant(u"Szab"), TLocateOptions{loPartialKey}, 30},
      {"partial, an accented start", u"Name", Variant(u"Őrs"), TLocateOptions{loPartialKey}, 50},
      {"case-insensitive", u"Name", Variant(u"KOVÁCS ÉVA"), TLocateOptions{loCaseInsensitive}, 10},
      {"partial and case-insensitive", u"Name", Variant(u"KOVÁCS Ö"),
       TLocateOptions{loCaseInsensitive, loPartialKey}, 20},
      {"accents count", u"Name", Variant(u"Kovacs Eva"), TLocateOptions{loCaseInsensitive}, 0},
      {"a null value", u"City", Variant::Null(), {}, 30},
      {"an enumeration", u"Kind", Variant(u"Közép"), {}, 20},
      {"an enumeration with a quote", u"Kind", Variant(u"O'Hara"), {}, 30},
      {"a name with a quote", u"Name", Variant(u"O'Brien Ákos"), {}, 70},
      {"two key fields", u"City;Kind", Variant::Array({Variant(u"Pécs"), Variant(u"Közép")}), {}, 20},
      {"two key fields, blanks around", u" City ; Kind ", Variant::Array({Variant(u"Győr"), Variant::Null()}), {},
       40},
      {"a number", u"Code", Variant(50), {}, 50},
      {"a number as text", u"Code", Variant(u"60"), {}, 60},
      {"a float", u"Amount", Variant(7.5), {}, 70},
      {"partial: % is a letter", u"Name", Variant(u"Nagy_100%"), TLocateOptions{loPartialKey}, 60},
      {"partial: _ is a letter", u"Name", Variant(u"Nag_"), TLocateOptions{loPartialKey}, 0},
      {"partial: % matches no more", u"Name", Variant(u"%ov"), TLocateOptions{loPartialKey}, 0},
      {"not found", u"Name", Variant(u"Senki"), {}, 0},
      {"partial: * is a letter", u"Name", Variant(u"Kov*"), TLocateOptions{loPartialKey}, 0},
      {"partial: ? is a letter", u"Name", Variant(u"Kov?cs"), TLocateOptions{loPartialKey}, 0},
      {"partial: [ is a letter", u"Name", Variant(u"[K]ov"), TLocateOptions{loPartialKey}, 0},
      {"partial, two fields: * is a letter", u"Kind;Name", Variant::Array({Variant(u"Alap"), Variant(u"*")}),
       TLocateOptions{loPartialKey}, 0},
      {"partial enumeration is whole", u"Kind", Variant(u"Alap"), TLocateOptions{loPartialKey}, 10},
  };
  // One data set serves every case; each case first returns to 40 with a plain Locate.
  TFilterDataSet& ds = People();
  ds.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Done before the scroll handlers are attached, so only the tested Locate is counted.
    ds.Locate(u"Code", Variant(40), TLocateOptions());
    ASSERT_EQ(Code(ds), 40);
    int before = 0, after = 0;
    ds.BeforeScroll = [&](TDataSet&) { ++before; };
    ds.AfterScroll = [&](TDataSet&) { ++after; };
    const bool found = ds.Locate(c.Fields, c.Values, c.Options);
    EXPECT_EQ(found, c.Code != 0);
    EXPECT_EQ(Code(ds), c.Code ? c.Code : 40);
    // BeforeScroll fires once whether or not Locate finds a record; AfterScroll fires only when it
    // does.
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, found ? 1 : 0);
    ds.BeforeScroll = nullptr;
    ds.AfterScroll = nullptr;
    // The ring follows: the next record is the one after it.
    ds.Next();
    // Next goes to the following code, but from 70, the last record, it stays on 70; hence the
    // min.
    EXPECT_EQ(Code(ds), std::min((c.Code ? c.Code : 40) + 10, 70));
  }
}

TEST_F(DataSetFiltersTest, LocateHonoursOnFilterRecordWhenFiltered) {
  // The text is set but the data set is not filtered, and the handler rejects code 10.
  TFilterDataSet& ds = People();
  ds.SetFilterText(u"City = 'Győr' or City = 'Pécs'");
  ds.Open();
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"Code").AsInteger() != 10; });
  // Not filtered: the handler does not count.
  EXPECT_TRUE(ds.Locate(u"City", Variant(u"Győr"), TLocateOptions()));
  EXPECT_EQ(Code(ds), 10);
  ds.SetFiltered(true);
  // With filtering on, the handler drops 10, so the first Győr row found is 40. The partial,
  // case-insensitive KOVÁCS search skips 10 and lands on 20.
  EXPECT_TRUE(ds.Locate(u"City", Variant(u"Győr"), TLocateOptions()));
  EXPECT_EQ(Code(ds), 40);
  EXPECT_TRUE(ds.Locate(u"Name", Variant(u"KOVÁCS"), TLocateOptions{loPartialKey, loCaseInsensitive}));
  EXPECT_EQ(Code(ds), 20);
  // The engine filter holds too: 50 lives in Érd.
  EXPECT_FALSE(ds.Locate(u"Code", Variant(50), TLocateOptions()));
  EXPECT_EQ(Code(ds), 20);
  // Győr or Pécs minus 10 leaves 20, 40, 60 and 70.
  EXPECT_EQ(Codes(ds), (Codes_{20, 40, 60, 70}));
}

TEST_F(DataSetFiltersTest, LocateRefusesUnknownFieldsAndValuesThatAreNoLiteral) {
  // The tests start on 20, and a failed Locate must leave the cursor there.
  TFilterDataSet& ds = People();
  ds.Open();
  ds.Next();
  EXPECT_EQ(Raised([&] { ds.Locate(u"Nope", Variant(1), TLocateOptions()); }), "People: Field 'Nope' not found");
  // The field list is split at ";" and each part is looked up as a field name, so "Name or 1=1" is
  // reported as an unknown field.
  EXPECT_EQ(Raised([&] { ds.Locate(u"Code;Name or 1=1", Variant::Array({Variant(1), Variant(u"x")}),
                                   TLocateOptions()); }),
            "People: Field 'Name or 1=1' not found");
  // A number field given text that is no number raises, never widens.
  EXPECT_NE(Raised<EConvertError>([&] { ds.Locate(u"Code", Variant(u"1 or 1=1"), TLocateOptions()); }), "");
  EXPECT_NE(Raised<EConvertError>([&] { ds.Locate(u"Amount", Variant(u"1 or Amount > 0"), TLocateOptions()); }), "");
  // Fewer values than fields.
  EXPECT_THROW(ds.Locate(u"Code;Name", Variant::Array({Variant(1)}), TLocateOptions()), Exception);
  EXPECT_EQ(Code(ds), 20);
  ds.Next();
  EXPECT_EQ(Code(ds), 30);
}

// Values full of quotes, wild cards, backslashes, accents and texts that
// read as conditions: Locate finds what a scan finds (an exact value its one record).
TEST_F(DataSetFiltersTest, SeededLocateFindsWhatAScanFinds) {
  // Locate is checked against a plain scan over 150 distinct random texts in a one-column table,
  // Txt, 24 wide.
  ASSERT_EQ(MakeTable(sess_, u"Szavak", {Column(u"Id", ctRecordId), Column(u"Txt", ctWideString, 24, kNullable)}), 0)
      << clienttest::LastError(sess_);
  // ZEL_LOCATE_FUZZ_SEED and ZEL_LOCATE_FUZZ_PROBES replace the defaults 7001 and 400 to replay a
  // run. The probe count is at least 1.
  const char* seedText = std::getenv("ZEL_LOCATE_FUZZ_SEED");
  const char* countText = std::getenv("ZEL_LOCATE_FUZZ_PROBES");
  const unsigned seed = seedText ? unsigned(std::atoi(seedText)) : 7001u;
  const int probes = countText ? std::max(1, std::atoi(countText)) : 400;
  std::mt19937 rng(seed);
  // Lower case only: the column's collation ignores case, the scan does not.
  const std::u16string pieces[] = {u"'", u"''", u"%", u"_",  u"\\", u"\\%", u"á", u"é",      u"ő",         u"ű",
                                   u"a", u"b",  u" ", u"=",  u"(",  u")",   u"\"", u"--", u" or 1=1", u"' or '1'='1",
                                   u"*", u"?",  u"éva", u"escape", u"$", u"[", u"]", u";"};
  // Joins one to six random pieces and cuts the result to 24 characters, the column width, so
  // every stored value fits unchanged.
  auto randomText = [&] {
    String text;
    const int n = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < n; ++i) text += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    return text.substr(0, 24);
  };
  // Distinct values in record order.
  std::vector<String> values;
  // Repeats are drawn again until there are 150 distinct values, so an exact probe that comes from
  // the list matches exactly one record.
  while (values.size() < 150) {
    const String v = randomText();
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
  }
  // A People data set pointed at Szavak before Open; the values are appended in list order, so
  // record number is list index plus one.
  TFilterDataSet& ds = People();
  ds.TableName = u"Szavak";
  ds.Open();
  for (const String& v : values) ds.AppendRecord({Variant(), Variant(v)});
  TField& txt = ds.FieldByName(u"Txt");
  for (int i = 0; i < probes; ++i) {
    // Half the probes are partial. Two thirds of probes come from the stored values, cut to a
    // random prefix of 1..length when partial, and the rest are new random texts.
    const bool partial = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    String probe;
    if (std::uniform_int_distribution<int>(0, 2)(rng) > 0) {
      probe = values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
      if (partial) probe = probe.substr(0, std::uniform_int_distribution<size_t>(1, probe.size())(rng));
    } else {
      probe = randomText();
    }
    // The scan: the records the value equals or starts. Values are
    // distinct, so an exact probe has one; a partial one may have several,
    // and the engine walks them in the order of the access it chooses.
    std::vector<String> matches;
    for (const String& v : values)
      if (partial ? v.compare(0, probe.size(), probe) == 0 && v.size() >= probe.size() : v == probe)
        matches.push_back(v);
    // Each Locate starts from the first record.
    ds.First();
    const bool found = ds.Locate(u"Txt", Variant(probe), partial ? TLocateOptions{loPartialKey} : TLocateOptions());
    // The seed and probe index are printed, so a failure can be replayed through the two
    // environment variables.
    ASSERT_EQ(found, !matches.empty()) << "seed " << seed << " probe " << i << " [" << A(probe) << "]"
                                       << (partial ? " partial" : "");
    if (found)
      ASSERT_TRUE(std::find(matches.begin(), matches.end(), txt.AsString()) != matches.end())
          << "seed " << seed << " probe " << i << " [" << A(probe) << "] found [" << A(txt.AsString()) << "]";
    // An exact hit must be the record of that value: index in values plus one, since values were
    // appended in order.
    if (found && !partial) ASSERT_EQ(ds.RecordNo(), int(std::find(values.begin(), values.end(), probe) - values.begin()) + 1);
  }
}

// ---- lookup -----------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, LookupGivesTheValuesOrNullWithoutMoving) {
  // The cursor is put on 20 with a link attached; every Lookup below must leave both the position
  // and the link unchanged.
  TFilterDataSet& ds = People();
  TDataSource source(nullptr, &ds);
  TCountingLink link(3);
  link.SetDataSource(&source);
  ds.Open();
  ds.Next();
  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  const int changes = link.Changes;
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(50), u"Name")), u"Őrsi Ürög");
  // Records 1 and 7 both match Győr and Alap; the result is record 1's Code and Amount, in the
  // order the result fields are listed.
  const Variant both = ds.Lookup(u"City;Kind", Variant::Array({Variant(u"Győr"), Variant(u"Alap")}), u"Code;Amount");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsInteger(), 10);
  EXPECT_DOUBLE_EQ(both[1].AsDouble(), 1.5);
  // No row has code 55, so the result is null.
  EXPECT_TRUE(ds.Lookup(u"Code", Variant(55), u"Name").IsNull());
  EXPECT_EQ(Code(ds), 20);
  EXPECT_EQ(scrolls, 0);
  // The link saw no change from the lookups, and Next still goes from 20 to 30.
  EXPECT_EQ(link.Changes, changes);
  ds.Next();
  EXPECT_EQ(Code(ds), 30);
}

// A lookup field: Parent is the code of another person of the table.
TField& AddParentName(TFilterDataSet& Ds, TDataSet& LookupDataSet, const String& ResultField = u"Name") {
  Ds.FieldDefs().Update();
  for (int i = 0; i < Ds.FieldDefs().Count(); ++i) Ds.FieldDefs().Items(i).CreateField(Ds);
  TField& name = Ds.AddField<TWideStringField>(u"ParentName", fkLookup, 40);
  name.SetLookupDataSet(&LookupDataSet);
  name.SetKeyFields(u"Parent");
  name.SetLookupKeyFields(u"Code");
  name.SetLookupResultField(ResultField);
  return name;
}

TEST_F(DataSetFiltersTest, LookupFieldsOverAnotherDataSet) {
  // The lookup data set is put on its last record to check that lookups do not move it.
  TFilterDataSet& parents = People();
  parents.Open();
  parents.Last();
  TFilterDataSet& ds = People();
  TField& parentName = AddParentName(ds, parents);
  ds.Open();
  std::vector<std::string> names;
  for (ds.First(); !ds.Eof(); ds.Next()) names.push_back(A(parentName.AsString()));
  // Parents 20, 30, 10, none, 50 (itself), none, and 99 (no such code); a null parent or an
  // unmatched code reads as "".
  EXPECT_EQ(names, (std::vector<std::string>{"kovács ödön", "Szabó Ágnes", "Kovács Éva", "", "Őrsi Ürög", "", ""}));
  EXPECT_EQ(Code(parents), 70);  // the lookup data set did not move
}

// A lookup field on the data set itself, computed while the ring fills:
// each row's own record and its parent's stay apart.
TEST_F(DataSetFiltersTest, ALookupFieldOnItselfShowsTheRightValueOnEveryRow) {
  // 1000 rows whose parent codes come from parentOf. For example code 1 gives 37 % 1000 + 1 = 38,
  // and code 27 gives 999 + 1 = 1000, so every parent is in 1..1000 and exists.
  constexpr int kRows = 1000;
  ASSERT_EQ(MakeTable(sess_, u"Fa",
                      {Column(u"Id", ctRecordId), Column(u"Code", ctInteger, 0, kNullable),
                       Column(u"Name", ctWideString, 40, kNullable), Column(u"Parent", ctInteger, 0, kNullable)},
                      {Index(u"ByCode", u"Code")}),
            0);
  auto nameOf = [](int Code) { return u"Név " + os::IntToStr(Code); };
  auto parentOf = [](int Code) { return (Code * 37) % kRows + 1; };
  {
    TFilterDataSet& fill = People();
    fill.TableName = u"Fa";
    fill.Open();
    for (int code = 1; code <= kRows; ++code)
      fill.AppendRecord({Variant(), Variant(code), Variant(nameOf(code)), Variant(parentOf(code))});
    fill.Close();
  }
  // Run once without an index and once on ByCode; each pass uses a new data set whose lookup field
  // points at itself.
  for (const char16_t* index : {u"", u"ByCode"}) {
    SCOPED_TRACE(A(index));
    TFilterDataSet& ds = People(index);
    ds.TableName = u"Fa";
    TField& parentName = AddParentName(ds, ds);
    TDataSource source(nullptr, &ds);
    // Attached through a data source before Open, so the checks run with a bound link.
    TCountingLink link(20);
    link.SetDataSource(&source);
    ds.Open();
    int rows = 0;
    for (; !ds.Eof(); ds.Next(), ++rows) {
      const int code = Code(ds);
      ASSERT_EQ(ds.FieldByName(u"Name").AsString(), nameOf(code)) << code;
      ASSERT_EQ(parentName.AsString(), nameOf(parentOf(code))) << code;
    }
    EXPECT_EQ(rows, kRows);
    // Every row of the window, backwards.
    for (ds.Last(); !ds.Bof(); ds.Prior()) {
      const int code = Code(ds);
      ASSERT_EQ(parentName.AsString(), nameOf(parentOf(code))) << code;
    }
    // The link is detached before Close, ahead of the local source going out of scope.
    link.SetDataSource(nullptr);
    ds.Close();
  }
}

// Records 1 -> 2 -> 3 -> 1 (Parent), each showing its parent's ParentName:
// the lookup inside the lookup is null, so the chain ends.
TEST_F(DataSetFiltersTest, ACycleOfSelfReferencesEndsWithNull) {
  TFilterDataSet& ds = People();
  // The result field is ParentName itself, so each row's value would need its parent's own lookup
  // value.
  TField& parentName = AddParentName(ds, ds, u"ParentName");
  ds.Open();
  // All rows read null, including those whose Parent is null or names no row.
  for (ds.First(); !ds.Eof(); ds.Next()) EXPECT_TRUE(parentName.IsNull()) << Code(ds);
  EXPECT_EQ(Code(ds), 70);
  // A plain self lookup beside it still works.
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(20), u"Name")), u"kovács ödön");
}

// A lookup field on the data set itself computed while a new record is
// being inserted: the lookup must leave the cursor on the pending record,
// so the post stores the new record and touches no other.
TEST_F(DataSetFiltersTest, ASelfLookupWhileInsertingLeavesTheNewRecordToPost) {
  // Inserting and appending a new row from record 40 both run the self lookup on the pending
  // record.
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "insert");
    TFilterDataSet& ds = People();
    TField& parentName = AddParentName(ds, ds);
    ds.Open();
    ds.Locate(u"Code", Variant(40), TLocateOptions());
    if (append)
      ds.Append();
    else
      ds.Insert();
    ds.FieldByName(u"Code").SetAsInteger(append ? 90 : 80);
    ds.FieldByName(u"Name").SetAsString(append ? u"Új Ember" : u"Új Ödön");
    ds.FieldByName(u"Parent").SetAsInteger(20);
    // The lookup sees the unposted Parent value 20, and Post afterwards stores the new row with
    // the cursor on it.
    EXPECT_EQ(A(parentName.AsString()), "kovács ödön");
    ds.Post();
    EXPECT_EQ(Code(ds), append ? 90 : 80);
    EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(20), u"Name")), u"kovács ödön");
    EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(append ? 90 : 80), u"Name")), append ? u"Új Ember" : u"Új Ödön");
    ds.Close();
  }
  // A fresh data set checks all nine codes are stored. They are sorted first, so the order of the
  // new rows does not matter.
  TFilterDataSet& check = People();
  check.Open();
  std::vector<int> codes = Codes(check);
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (Codes_{10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

// A double quote inside a single-quoted text does not change where the
// expressions split.
TEST_F(DataSetFiltersTest, ReplaceSplitsOnlyAtCommasOutsideEitherQuote) {
  // Replace takes a condition, a field list and an expression list, and returns how many records
  // it changed.
  TFilterDataSet& ds = People();
  ds.Open();
  // "'a\"b'" has a double quote inside single quotes, and "'x, y'" has a comma; each is one
  // expression, giving City and Name.
  EXPECT_EQ(ds.Replace(u"Code = 30", u"City, Name", u"'a\"b', 'x, y'"), 1);
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(30), u"City")), u"a\"b");
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(30), u"Name")), u"x, y");
}

// ---- replace ----------------------------------------------------------------------------------

TEST_F(DataSetFiltersTest, ReplaceChecksItsListsAndRunsTheAssignments) {
  // A link is attached, so the check on the current record's City below reads what the data set
  // shows.
  TFilterDataSet& ds = People();
  TDataSource source(nullptr, &ds);
  TCountingLink link(5);
  link.SetDataSource(&source);
  ds.Open();
  // Two fields but one expression raises before any record is touched.
  EXPECT_EQ(Raised([&] { ds.Replace(u"", u"Name,City", u"'x'"); }),
            "Number of fields differs from number of expressions");
  // A comma inside quotes stays in its expression.
  EXPECT_EQ(ds.Replace(u"Code <= 20", u"City", u"'Eger, vár'"), 2);
  EXPECT_EQ(A(ds.FieldByName(u"City").AsString()), "Eger, vár");  // the ring was read again
  // Record 30 still has a null City, which VarToStr shows as "".
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(30), u"City")), u"");
  // Two pairs in order.
  EXPECT_EQ(ds.Replace(u"Code = 30", u"City, Amount", u"'Vác',Amount * 2"), 1);
  EXPECT_EQ(VarToStr(ds.Lookup(u"Code", Variant(30), u"City")), u"Vác");
  EXPECT_DOUBLE_EQ(ds.Lookup(u"Code", Variant(30), u"Amount").AsDouble(), 7.0);
  // A replacement that does not compile.
  const std::string bad = Raised<EVelmoDBError>([&] { ds.Replace(u"", u"City", u"'a' +"); });
  // The message shows the assignment built from the field and the expression.
  EXPECT_NE(bad.find("Replacing City:='a' +;"), std::string::npos) << bad;
  EXPECT_TRUE(ds.Active());
  // After the failure the data set is still active with all 7 records.
  EXPECT_EQ(ds.RecordCount(), 7);
}

TEST_F(DataSetFiltersTest, ReplaceReportsProgressAndStops) {
  ASSERT_EQ(MakeTable(sess_, u"Sok", {Column(u"Id", ctRecordId), Column(u"Qty", ctInteger, 0, kNullable)}), 0);
  TFilterDataSet& ds = People();
  ds.TableName = u"Sok";
  ds.Open();
  // 2500 rows with Qty 1..2500.
  for (int q = 1; q <= 2500; ++q) ds.AppendRecord({Variant(), Variant(q)});
  std::vector<int> percents;
  bool stop = false;
  TDataSet* sender = nullptr;
  // The handler records the sender and each percent, and passes the test's stop flag back through
  // Stop.
  ds.OnProgress = [&](TDataSet* Sender, uint8_t Percent, bool& Stop) {
    sender = Sender;
    percents.push_back(Percent);
    Stop = stop;
  };
  // All 2500 rows change, reported at 10, 20 and 100 percent, and ZelProgressDataSet is null again
  // afterwards.
  EXPECT_EQ(ds.Replace(u"", u"Qty", u"Qty + 10000"), 2500);
  EXPECT_EQ(sender, &ds);
  EXPECT_EQ(percents, (std::vector<int>{10, 20, 100}));
  EXPECT_EQ(ZelProgressDataSet(), nullptr);
  ds.First();
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 10001);
  percents.clear();
  // With stop set, the first report ends the run after 1000 rows. So the first row goes from 10001
  // to 10002, and the last stays at 12500.
  stop = true;
  EXPECT_EQ(ds.Replace(u"", u"Qty", u"Qty + 1"), 1000);
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 10002);
  ds.Last();
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 12500);
  EXPECT_EQ(ZelProgressDataSet(), nullptr);
}

// ---- expressions and conditions --------------------------------------------------------------

TEST_F(DataSetFiltersTest, CalcExpressionForEachResultType) {
  // The current record is 20, with Amount 2.5.
  TFilterDataSet& ds = People();
  ds.Open();
  ds.Next();  // kovács ödön, 20, 2.5
  struct Case {
    const char16_t* Expression;
    TVarType Type;
    std::string Text;
  } cases[] = {
      {u"Amount * 2", varDouble, "5"},
      {u"Code + 1", varInt64, "21"},
      {u"Name + '!'", varString, "kovács ödön!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Expression));
    const Variant value = ds.CalcExpression(c.Expression);
    EXPECT_EQ(value.VarType(), c.Type);
    EXPECT_EQ(A(value.AsString()), c.Text);
  }
  // Dates and times: the day alone, the time of day alone, and both.
  const Variant today = ds.CalcExpression(u"Today");
  const Variant now = ds.CalcExpression(u"Now");
  const Variant both = ds.CalcExpression(u"CombineDateTime(Today, Now)");
  ASSERT_EQ(today.VarType(), varDate);
  ASSERT_EQ(now.VarType(), varDate);
  ASSERT_EQ(both.VarType(), varDate);
  EXPECT_EQ(today.AsDateTime(), std::floor(today.AsDateTime()));
  EXPECT_LT(now.AsDateTime(), 1.0);
  EXPECT_NEAR(both.AsDateTime(), today.AsDateTime() + now.AsDateTime(), 1.0);
  // The record the user sees, whatever the cursor did meanwhile.
  ds.Lookup(u"Code", Variant(70), u"Name");
  EXPECT_EQ(ds.CalcExpression(u"Code + 0").AsInt64(), 20);

  // An unknown name raises EVelmoDBExpressionError, which carries the whole text, the text up to
  // the error, and a reason. The data set stays active on 20.
  String expression, line, reason;
  try {
    ds.CalcExpression(u"Code + Missing");
    ADD_FAILURE() << "no error";
  } catch (const EVelmoDBExpressionError& e) {
    expression = e.Expression();
    line = e.ErrorLine();
    reason = e.ErrorReason();
  }
  EXPECT_EQ(expression, u"Code + Missing");
  EXPECT_EQ(A(line), "Code + Mi");  // up to the error position and one more
  EXPECT_NE(reason, u"");
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(Code(ds), 20);
}

TEST_F(DataSetFiltersTest, IsConditionValidOnTheCurrentRecord) {
  // Two Next calls move to record 30, whose City is null, so the Győr condition is false.
  TFilterDataSet& ds = People();
  ds.Open();
  ds.Next();
  ds.Next();  // Szabó Ágnes, 30, no city
  EXPECT_TRUE(ds.IsConditionValid(u"Code = 30"));
  EXPECT_TRUE(ds.IsConditionValid(u"Amount > 3 and Name = 'Szabó Ágnes'"));
  EXPECT_FALSE(ds.IsConditionValid(u"Code = 20"));
  EXPECT_FALSE(ds.IsConditionValid(u"City = 'Győr'"));
  // After a lookup moved the cursor, still the record shown.
  ds.Lookup(u"Code", Variant(70), u"Name");
  EXPECT_TRUE(ds.IsConditionValid(u"Code = 30"));
  // A syntax error gives a message naming the condition, and an expression that is not a
  // condition, such as Code + 1, also raises.
  const std::string message = Raised<EVelmoDBError>([&] { ds.IsConditionValid(u"Code = = 1"); });
  EXPECT_NE(message.find("Evaluating condition 'Code = = 1'"), std::string::npos) << message;
  EXPECT_NE(Raised<EVelmoDBError>([&] { ds.IsConditionValid(u"Code + 1"); }), "");
  ds.Close();
  // On a closed data set the call raises an EDatabaseError.
  EXPECT_NE(Raised([&] { ds.IsConditionValid(u"Code = 1"); }), "");
}

}  // namespace
