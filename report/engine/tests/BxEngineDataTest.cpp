// Reports over the database engine's own data sets: a directory database in
// a temporary folder, tables and parameterised queries made and read through
// the database, table and query components, and the recorded pages read
// back as their drawing records and texts. The grouped report over a table
// read along an index against the same report over an in-memory copy; query
// parameters filled from the report's environment, a query that cannot
// open with them, and a query whose columns change order between runs;
// sub-details over a query following the master's key and over a table
// linked to the master; memo,
// rich-text and picture fields of a real table; references to a table
// that goes away; progress over a filtered table; two reports on two
// threads over two tables of one database.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelQuery.h"
#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"
#include "platform/gui/GuiMessages.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"
#include "report/engine/BxCtrlsData.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/BxRichText.h"
#include "report/engine/tests/BxEngineTables.h"
#include "engine/client/ZelDataSetDefs.h"
#include "report/engine/tests/BxGroupedReport.h"
#include "report/engine/tests/BxPictureFiles.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using bxtest::GroupedReport;
using memds::TMemDataSet;
using zelds::TZelQuery;
using Texts = std::vector<std::vector<String>>;

String U(const std::string& s) { return os::Utf8ToString(s); }
std::string A(const String& s) { return os::StringToUtf8(s); }

// Fixed moment the grouped tests pin the clock to through FixedClock; only its day part, taken
// with std::trunc, is what the grouped report's model expects printed.
const TDateTime kClock = EncodeDate(2024, 3, 5) + EncodeTime(9, 30, 0, 0);

using bxtest::FixedClock;

using bxtest::Records;
using bxtest::RecordsOf;

// Runs the report to metafiles; its printer keeps the pages.
TBxPrinter& RunReport(TBrisaRep& report) {
  // A fresh printer is installed on every run, so no pages from an earlier run of the same report
  // are mixed into the result. The returned printer belongs to the report, so callers read its
  // pages right away, before the next run installs another one.
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  report.CreateReport(false);
  return *report.BxPrinter();
}

// Pages are numbered from 1 to PageCount. A page for which GetPage gives nothing is skipped here,
// so the result can be shorter than PageCount.
std::vector<Records> PageRecords(TBxPrinter& printer) {
  std::vector<Records> pages;
  for (int i = 1; i <= printer.PageCount(); ++i)
    if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(RecordsOf(*page));
  return pages;
}

// Unlike PageRecords, a page that GetPage does not give still adds an empty list, so index p here
// is always page p + 1.
Texts PageTexts(TBxPrinter& printer) {
  Texts pages;
  for (int i = 1; i <= printer.PageCount(); ++i) {
    std::vector<String> texts;
    if (std::unique_ptr<TMetafile> page = printer.GetPage(i))
      for (const bxtest::TextRec& t : bxtest::TextsOf(*page)) texts.push_back(t.Text);
    pages.push_back(std::move(texts));
  }
  return pages;
}

// Every page's texts, one after the other.
std::vector<String> AllTexts(TBxPrinter& printer) {
  // Flattens PageTexts in page order. The data tests compare whole runs this way, so a page break
  // moving between runs does not change the result.
  std::vector<String> all;
  for (const auto& page : PageTexts(printer)) all.insert(all.end(), page.begin(), page.end());
  return all;
}

// Expected texts are written as UTF-8 literals and converted with U, so accented letters can stand
// in the source as they are.
std::vector<String> Strings(std::initializer_list<const char*> texts) {
  std::vector<String> out;
  for (const char* t : texts) out.push_back(U(t));
  return out;
}

// Each test gets its own temporary folder, an engine client and a directory database registered as
// "DB" over that folder. Every table, query, data source and report owner a test makes is held in
// the vectors below, so it lives until TearDown.
class BxEngineDataTest : public bxtest::ReportFixture {
 protected:
  void SetUp() override {
    bxtest::ReportFixture::SetUp();
    // The client is made before the database, and TearDown destroys them in the reverse order.
    client_ = std::make_unique<bxtest::EngineClient>();
    db_ = std::make_unique<bxtest::EngineDatabase>(u"DB", U(dir_.Path()));
  }
  void TearDown() override {
    // Destruction runs from what refers to what it refers to: report owners first, because reports
    // and their controls point at data sets; then sources, which point at data sets; then the data
    // sets, which name the "DB" database; then the database and the client.
    owners_.clear();
    sources_.clear();
    dataSets_.clear();
    db_.reset();
    client_.reset();
    bxtest::ReportFixture::TearDown();
  }

  // ---- data ----
  struct Col {
    // Name and type of a column. Size is a length only for the kinds that need one, such as wide
    // strings; it stays 0 for integers, dates and memos.
    const char16_t* Name;
    zelds::TZelDataType Type;
    int Size = 0;
  };
  // Creates the table with the columns (and an index on `indexFields`
  // named "Idx" when given), appends the rows and leaves it open.
  TZelTable& NewTable(const String& name, const std::vector<Col>& cols, const std::vector<std::vector<Variant>>& rows,
                      const String& indexFields = String()) {
    // The table is handed to dataSets_ before anything else is done with it, so the fixture owns
    // it even if a later step throws.
    auto table = std::make_unique<TZelTable>();
    TZelTable& t = *table;
    dataSets_.push_back(std::move(table));
    t.SetName(name);
    t.SetDatabaseName(u"DB");
    t.SetTableName(name);
    // Columns are created in the order given, and each row passed to AppendRecord lists its values
    // in that same order.
    for (const Col& c : cols) t.FieldDefsZel().Add(c.Name, c.Type, false, c.Size);
    // The index is defined before CreateTable so that it is made with the table. It is chosen with
    // SetIndexName only afterwards, before Open, so the rows are read in index order rather than
    // in stored order.
    if (!indexFields.empty()) t.IndexDefs().Add(u"Idx", indexFields, {});
    t.CreateTable();
    if (!indexFields.empty()) t.SetIndexName(u"Idx");
    t.Open();
    for (const auto& row : rows) t.AppendRecord(row);
    // The cursor goes back to the first record, so a report over the table starts from the top and
    // not after the last appended row.
    t.First();
    return t;
  }
  // The query is left closed. The :name markers in its SQL become its Params, and the caller sets
  // their values and types before calling Open.
  TZelQuery& NewQuery(const String& name, const String& sql) {
    auto query = std::make_unique<TZelQuery>();
    TZelQuery& q = *query;
    dataSets_.push_back(std::move(query));
    q.SetName(name);
    q.SetDatabaseName(u"DB");
    q.SetSQLW(sql);
    return q;
  }
  // Used as the master source of a linked detail table; the fixture keeps it alive until TearDown.
  TDataSource& NewSource(TDataSet& data) {
    sources_.push_back(std::make_unique<TDataSource>());
    sources_.back()->SetDataSet(&data);
    return *sources_.back();
  }

  // ---- reports ----
  // A report of its own owner, metric, margins of 10 mm.
  TBrisaRep& NewReport(TDataSet* data) {
    // Each report gets an owner of its own, held in owners_. The report is allocated with that
    // owner and is not deleted anywhere in this file.
    owners_.push_back(std::make_unique<TComponent>(nullptr));
    auto* report = new TBrisaRep(owners_.back().get());
    report->SetUnits(TBxUnit::Native);
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      report->Page()->SetValue(m, 100);
    report->SetDataSet(data);
    return *report;
  }
  // Height is in the report's native units, the same units as the 100-unit margins set in
  // NewReport.
  static TBxCustomBand* Band(TBrisaRep& report, TBxBandType type, double height) {
    TBxCustomBand* band = report.CreateBand(type);
    band->Size()->SetHeight(height);
    return band;
  }
  template <class T>
  static T* Control(TWinControl* parent, double left, double width = 380, double height = 45) {
    // The control takes its parent's owner, so it belongs with the report it is placed in. It sits
    // at top 0 of its parent, and the default size is 380 by 45 native units.
    auto* control = new T(parent->Owner());
    control->SetParent(parent);
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(left);
    control->Size()->SetTop(0);
    control->Size()->SetWidth(width);
    control->Size()->SetHeight(height);
    return control;
  }
  static TBxDBText* Text(TWinControl* band, TDataSet* data, const String& field, double left = 0) {
    auto* text = Control<TBxDBText>(band, left);
    text->SetDataSet(data);
    text->SetDataField(field);
    return text;
  }
  static TBxLabel* Label(TWinControl* band, const String& caption, double left = 0) {
    auto* label = Control<TBxLabel>(band, left);
    label->SetCaption(caption);
    return label;
  }
  // A sub-detail over `data` under the report, with a header "H" and a
  // footer "F", printing nothing for a master without records.
  static TBxSubDetail* Sub(TBrisaRep& report, TDataSet* data) {
    // Every sub-detail is given the same name, and each test makes at most one per report.
    // SetPrintIfEmpty(false) here is what later tests switch back and forth.
    auto* sub = new TBxSubDetail(report.Owner());
    sub->SetName(u"Sub");
    sub->SetParent(&report);
    sub->SetDataSet(data);
    sub->SetPrintIfEmpty(false);
    sub->Size()->SetHeight(50);
    sub->Bands()->SetHasHeader(true);
    sub->Bands()->SetHasFooter(true);
    sub->HeaderBand()->Size()->SetHeight(50);
    sub->FooterBand()->Size()->SetHeight(50);
    Label(sub->HeaderBand(), u"H");
    Label(sub->FooterBand(), u"F");
    return sub;
  }
  // The old function is deleted before the new one is added, so setting an entry again replaces
  // its expression instead of adding a second one with the same name. The query tests also set
  // entries whose names differ only in letter case and expect them to reach the same parameter.
  static void SetEntry(TBrisaRep& report, const String& name, const String& expression) {
    report.Functions()->DeleteFunction(name);
    report.Functions()->AddFunction(name, expression);
  }

  // Declared first, so the folder exists before SetUp hands its path to the database, and it is
  // removed only after every other member is gone.
  os::ScopedTempDir dir_;
  std::unique_ptr<bxtest::EngineClient> client_;
  std::unique_ptr<bxtest::EngineDatabase> db_;
  // Owns every table and query a test makes. Popping the last one destroys that data set while the
  // reports that use it are still alive.
  std::vector<std::unique_ptr<TDataSet>> dataSets_;
  std::vector<std::unique_ptr<TDataSource>> sources_;
  std::vector<std::unique_ptr<TComponent>> owners_;
};

// ---- the grouped report ----

TEST_F(BxEngineDataTest, AGroupedReportOverATableInIndexOrderDrawsWhatItDrawsOverTheRowsInMemory) {
  FixedClock clock(kClock);
  // 1200 rows, so the report runs over more than two pages (asserted below) and page breaks are
  // compared as well.
  const std::vector<GroupedReport::Row> rows = GroupedReport::Rows(1200);
  bxtest::MakeGroupedTable(u"DB", u"Grouped", rows);
  std::unique_ptr<TZelTable> table = bxtest::OpenGroupedTable(u"DB", u"Grouped");
  // Stored last to first: the index gives the rows' order.
  table->First();
  // The first record under the index has ID 1 even though it was stored last, which shows the
  // index and not the storage order drives the run.
  ASSERT_EQ(table->FieldByName(u"ID").AsInteger(), 1);
  ASSERT_EQ(table->RecordCount(), 1200);

  // Two separate owners, so both reports exist at the same time and their printers can be read
  // side by side.
  TComponent engineOwner(nullptr), memoryOwner(nullptr);
  GroupedReport overTable(rows, &engineOwner, table.get());
  // No data set is passed here, so this report reads the same rows from memory. It is the
  // reference the table run must match record for record.
  GroupedReport inMemory(rows, &memoryOwner);
  TBxPrinter& tablePrinter = RunReport(overTable.Report());
  TBxPrinter& memoryPrinter = RunReport(inMemory.Report());
  const std::vector<Records> tablePages = PageRecords(tablePrinter), memoryPages = PageRecords(memoryPrinter);
  ASSERT_GT(tablePages.size(), 2u);
  ASSERT_EQ(tablePages.size(), memoryPages.size());
  // Records equality covers every drawing record on the page, not just the texts, so any
  // difference in position or font shows up here.
  for (size_t p = 0; p < tablePages.size(); ++p) EXPECT_TRUE(tablePages[p] == memoryPages[p]) << "page " << p + 1;
  // And both are the pages the rows make.
  const TFormatSettings settings = DefaultFormatSettings();
  // Model builds the expected texts straight from the rows, so both runs are also checked against
  // an independent expectation and not only against each other.
  EXPECT_EQ(PageTexts(tablePrinter),
            GroupedReport::Model(rows, settings, FormatDateTime(u"c", std::trunc(kClock), settings)));
}

// ---- query parameters from the environment ----

TEST_F(BxEngineDataTest, SetParamFromValueTakesOnlyValuesOfTheParametersKind) {
  // Date and time texts are made with the same default settings the conversion reads them with, so
  // the date cases round-trip exactly.
  const TFormatSettings settings = DefaultFormatSettings();
  const TDateTime day = EncodeDate(2024, 2, 29);
  const String dayText = DateToStr(day, settings);
  const TDateTime moment = day + EncodeTime(13, 45, 10, 0);
  const String momentText = DateTimeToStr(moment, settings);
  const String timeText = TimeToStr(EncodeTime(13, 45, 10, 0), settings);
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* Name;
    TFieldType Type;
    TBxEvResult Value;
    bool Taken;
    Variant Want;  // the value afterwards when taken
  };
  // A value is taken only when its kind fits the parameter: text for string kinds, integers within
  // range for integer kinds (small integers from -32768 to 32767, words from 0 to 65535), booleans
  // for booleans, finite doubles for float, currency and BCD, and texts that parse as dates for
  // the date kinds. For example, an integer of 40000 is refused by a small integer and the
  // parameter keeps its old text.
  const Case cases[] = {
      {"string from text", ftString, TBxEvResult::Str(U("árvíztűrő")), true, Variant(U("árvíztűrő"))},
      {"wide string from text", ftWideString, TBxEvResult::Str(U("ő'; DROP")), true, Variant(U("ő'; DROP"))},
      {"fixed char from text", ftFixedChar, TBxEvResult::Str(u"AB"), true, Variant(String(u"AB"))},
      {"string from integer", ftString, TBxEvResult::Int(5), false, {}},
      {"integer from integer", ftInteger, TBxEvResult::Int(-2000000000), true, Variant(-2000000000)},
      {"integer from double", ftInteger, TBxEvResult::Double(2.0), false, {}},
      {"integer from text", ftInteger, TBxEvResult::Str(u"12"), false, {}},
      {"small integer in range", ftSmallint, TBxEvResult::Int(-32768), true, Variant(-32768)},
      {"small integer out of range", ftSmallint, TBxEvResult::Int(40000), false, {}},
      {"word in range", ftWord, TBxEvResult::Int(65535), true, Variant(65535)},
      {"word below zero", ftWord, TBxEvResult::Int(-1), false, {}},
      {"boolean from boolean", ftBoolean, TBxEvResult::Bool(true), true, Variant(true)},
      {"boolean from integer", ftBoolean, TBxEvResult::Int(1), false, {}},
      {"float from double", ftFloat, TBxEvResult::Double(2.5), true, Variant(2.5)},
      {"float from integer", ftFloat, TBxEvResult::Int(2), false, {}},
      {"float from infinity", ftFloat, TBxEvResult::Double(inf), false, {}},
      {"float from not-a-number", ftFloat, TBxEvResult::Double(std::nan("")), false, {}},
      {"currency from double", ftCurrency, TBxEvResult::Double(12.25), true, Variant(12.25)},
      {"BCD from double", ftBCD, TBxEvResult::Double(-0.5), true, Variant(-0.5)},
      {"date from its text", ftDate, TBxEvResult::Str(dayText), true, Variant::FromDate(day)},
      {"date from a text that is none", ftDate, TBxEvResult::Str(u"2024.13.45x"), false, {}},
      {"date from an empty text", ftDate, TBxEvResult::Str(u""), false, {}},
      {"date from double", ftDate, TBxEvResult::Double(45000), false, {}},
      {"time from its text", ftTime, TBxEvResult::Str(timeText), true, Variant::FromDate(EncodeTime(13, 45, 10, 0))},
      {"date-time from its text", ftDateTime, TBxEvResult::Str(momentText), true, Variant::FromDate(moment)},
      {"error value", ftInteger, TBxEvResult::Error(u"Unknown function : X"), false, {}},
      {"large integer (no such kind here)", ftLargeint, TBxEvResult::Int(7), false, {}},
      {"unknown type", ftUnknown, TBxEvResult::Str(u"x"), false, {}},
      {"blob", ftBlob, TBxEvResult::Str(u"x"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TParams params;
    // A fresh parameter for every case, so nothing one case sets can reach the next.
    TParam& param = params.CreateParam(c.Type, u"P", ptInput);
    // A value from before; parameters are never cleared.
    param.SetValue(Variant(String(u"before")));
    // The type is set again after the string value, so the parameter holds the case's type when
    // SetParamFromValue runs.
    param.SetDataType(c.Type);
    EXPECT_EQ(bx::SetParamFromValue(param, c.Value), c.Taken);
    // Whether the value is taken or refused, the parameter's type stays what it was.
    EXPECT_EQ(param.DataType(), c.Type);
    if (!c.Taken) {
      // A refused value leaves the earlier text in place. A refusal must never clear the
      // parameter.
      EXPECT_EQ(A(param.AsString()), "before");
      continue;
    }
    if (c.Type == ftDate || c.Type == ftTime || c.Type == ftDateTime)
      EXPECT_NEAR(param.AsDateTime(), c.Want.AsDateTime(), 1e-8);
    else if (c.Type == ftFloat || c.Type == ftCurrency || c.Type == ftBCD)
      EXPECT_EQ(param.AsFloat(), c.Want.AsDouble());
    else if (c.Type == ftBoolean)
      EXPECT_EQ(param.AsBoolean(), c.Want.AsBoolean());
    else
      EXPECT_EQ(A(param.AsString()), A(c.Want.AsString()));
  }
}

TEST_F(BxEngineDataTest, QueryParametersFollowTheReportsEnvironmentEntries) {
  const auto date = [](int y, int m, int d) { return Variant::FromDate(EncodeDate(y, m, d)); };
  // Six offers across two categories. Each column gives one filter in the query below a row to
  // catch or leave out.
  NewTable(u"Offers",
           {{u"KOD", zelds::dtWideString, 6},
            {u"CAT", zelds::dtWideString, 20},
            {u"NAME", zelds::dtWideString, 30},
            {u"N", zelds::dtInteger},
            {u"ACTIVE", zelds::dtBoolean},
            {u"PRICE", zelds::dtFloat},
            {u"SINCE", zelds::dtDate}},
           {{u"K1", u"Fa", U("Ács"), 1, true, 10.0, date(2024, 1, 10)},
            {u"K2", u"Fa", u"Asztalos", 5, true, 20.0, date(2024, 3, 1)},
            {u"K3", U("Fém"), U("Bádogos"), 7, true, 30.0, date(2024, 5, 1)},
            {u"K4", u"Fa", u"Ablakos", 9, false, 15.5, date(2024, 6, 1)},
            {u"K5", u"Fa", U("Esztergályos"), 3, true, 8.0, date(2023, 12, 1)},
            {u"K6", U("Fém"), U("Acélöntő"), 4, false, 12.0, date(2024, 2, 1)}});
  // The statement has six parameters. Because reportTitle is named after the report's title, the
  // title fills it, while the others are filled from functions of the same name.
  const String sql =
      u"SELECT KOD FROM Offers\r\nWHERE CAT = :reportTitle AND NAME LIKE :Prefix AND N >= :MinN AND ACTIVE = :Active"
      u"\r\nAND PRICE <= :MaxPrice AND SINCE >= :Since\r\nORDER BY KOD";
  TZelQuery& q = NewQuery(u"Offer", sql);
  ASSERT_EQ(q.Params().Count(), 6);
  // Saved so that each run can be checked to leave the SQL text exactly as written. Values are
  // bound to the parameters, never spliced into the statement.
  const String text = q.SQL().Text();
  // Starting values let the query open before any entry exists. Sizes are given to the wide-string
  // parameters.
  q.ParamByName(u"reportTitle").SetAsWideString(String());
  q.ParamByName(u"reportTitle").SetSize(20);
  q.ParamByName(u"Prefix").SetAsWideString(u"%");
  q.ParamByName(u"Prefix").SetSize(30);
  q.ParamByName(u"MinN").SetAsInteger(0);
  q.ParamByName(u"Active").SetAsBoolean(true);
  q.ParamByName(u"MaxPrice").SetAsFloat(1000);
  q.ParamByName(u"Since").SetAsDate(EncodeDate(2000, 1, 1));
  q.Open();

  TBrisaRep& report = NewReport(&q);
  Text(Band(report, rbDetail, 50), &q, u"KOD");
  const TFormatSettings settings = DefaultFormatSettings();
  // The date text is wrapped in quotes, so the entry evaluates to a text; the date parameters
  // accept only a text that parses as a date, not a number.
  const auto dateEntry = [&](int y, int m, int d) { return u"'" + DateToStr(EncodeDate(y, m, d), settings) + u"'"; };

  struct Case {
    const char* Name;
    String Title;
    std::vector<std::pair<String, String>> Entries;  // name, expression
    std::vector<String> Codes;
  };
  // Entries stay on the report from case to case, so each case starts from what the previous ones
  // left. For "every kind at once" the filters are category Fa, name starting with A, N ≥ 2,
  // active, price ≤ 25.5 and since 2024-01-01. That keeps only K2: K1 fails N ≥ 2, K4 is inactive
  // and K5 does not start with A.
  const Case cases[] = {
      {"every kind at once",
       u"Fa",
       {{u"prefix", u"'A%'"},
        {u"MINN", u"2"},
        {u"Active", u"1=1"},
        {u"maxprice", u"25.5"},
        {u"SINCE", dateEntry(2024, 1, 1)}},
       Strings({"K2"})},
      {"wider", u"Fa", {{u"PREFIX", u"'%'"}, {u"MINN", u"0"}, {u"MAXPRICE", u"100.0"}, {u"SINCE", dateEntry(2000, 1, 1)}},
       Strings({"K1", "K2", "K5"})},
      {"inactive", u"Fa", {{u"ACTIVE", u"1=0"}}, Strings({"K4"})},
      {"another title", U("Fém"), {}, Strings({"K6"})},
      {"active again", U("Fém"), {{u"ACTIVE", u"1=1"}}, Strings({"K3"})},
      {"a later day", u"Fa", {{u"SINCE", dateEntry(2024, 2, 15)}}, Strings({"K2"})},
      {"a lower price", u"Fa", {{u"SINCE", dateEntry(2000, 1, 1)}, {u"MAXPRICE", u"9.5"}}, Strings({"K5"})},
      // Entries of the wrong kind leave their parameters as they were.
      {"wrong kinds", u"Fa",
       {{u"MINN", u"'sok'"}, {u"MAXPRICE", u"20"}, {u"ACTIVE", u"'igen'"}, {u"SINCE", u"'nem dátum'"}},
       Strings({"K5"})},
      {"an entry that cannot be evaluated", u"Fa", {{u"MAXPRICE", u"NOSUCHFUNCTION(1)"}}, Strings({"K5"})},
      // A value stays a value, whatever it holds.
      {"quotes and SQL in a text", u"Fa", {{u"PREFIX", u"'%'' OR ''1''=''1'"}, {u"MAXPRICE", u"100.0"}}, {}},
      {"empty title", String(), {{u"PREFIX", u"'%'"}}, {}},
  };
  // Each case runs the same report again with its title and entries, so parameters are filled anew
  // on every run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    report.SetReportTitle(c.Title);
    for (const auto& [name, expression] : c.Entries) SetEntry(report, name, expression);
    EXPECT_EQ(AllTexts(RunReport(report)), c.Codes);
    // The query stays open after each of these runs.
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(A(q.SQL().Text()), A(text));
    EXPECT_TRUE(static_cast<TBxController*>(report.Controller())->UpdateSQLParams);
  }
  // What the last runs left in the parameters.
  EXPECT_EQ(q.ParamByName(u"MinN").AsInteger(), 0);
  EXPECT_EQ(q.ParamByName(u"MaxPrice").AsFloat(), 100.0);
  EXPECT_EQ(q.ParamByName(u"Active").AsBoolean(), true);
  EXPECT_EQ(q.ParamByName(u"Since").AsDateTime(), EncodeDate(2000, 1, 1));
  EXPECT_EQ(A(q.ParamByName(u"Prefix").AsString()), "%");

  // Without an entry of a parameter's name the query is left alone.
  q.Close();
  // The entry named LOWESTN does not match the parameter Lowest, so the parameter keeps 7 and only
  // K3 (N 7) and K4 (N 9) print.
  TZelQuery& lowest = NewQuery(u"Lowest", u"SELECT KOD FROM Offers WHERE N >= :Lowest ORDER BY KOD");
  lowest.ParamByName(u"Lowest").SetAsInteger(7);
  lowest.Open();
  TBrisaRep& other = NewReport(&lowest);
  Text(Band(other, rbDetail, 50), &lowest, u"KOD");
  SetEntry(other, u"LOWESTN", u"1");
  EXPECT_EQ(AllTexts(RunReport(other)), Strings({"K3", "K4"}));
  // Because no entry matched a parameter, the controller's UpdateSQLParams stays false.
  EXPECT_FALSE(static_cast<TBxController*>(other.Controller())->UpdateSQLParams);
}

TEST_F(BxEngineDataTest, ASubDetailQueryTakesTheMastersKeyFromAnEntryForEveryMasterRecord) {
  // The masters are read along their ID index. The items are stored out of order and not indexed;
  // the query's ORDER BY sorts them.
  TZelTable& masters = NewTable(u"Masters", {{u"ID", zelds::dtInteger}, {u"NAME", zelds::dtWideString, 20}},
                                {{1, u"Anna"}, {2, U("Béla")}, {3, u"Cili"}}, u"ID");
  NewTable(u"Items",
           {{u"MASTER", zelds::dtInteger}, {u"ITEM", zelds::dtWideString, 20}, {u"NOTE", zelds::dtWideMemo}},
           {{1, u"alma", U("jegyzet ő")},
            {2, u"barack", U("jegyzet ű")},
            {1, u"citrom", u"c"},
            {2, U("dió"), u"d"},
            {1, u"eper", u"e"}});
  TZelQuery& q = NewQuery(u"ItemQuery", u"SELECT ITEM, NOTE FROM Items WHERE MASTER = :MasterId ORDER BY ITEM");
  // A starting value that matches no item, so the query can open before the report runs.
  q.ParamByName(u"MasterId").SetAsInteger(0);
  q.Open();

  TBrisaRep& report = NewReport(&masters);
  Text(Band(report, rbDetail, 50), &masters, u"NAME");
  TBxSubDetail* sub = Sub(report, &q);
  Text(sub, &q, u"ITEM");
  // Controls that keep their field between records: the query's fields
  // are made anew for every master record.
  auto* note = Control<TBxDBRichText>(sub, 400, 800, 45);
  note->SetDataSet(&q);
  note->SetDataField(u"NOTE");
  auto* picture = Control<TBxGrDBImage>(sub, 1300, 100, 45);
  picture->SetDataSet(&q);
  picture->SetDataField(u"NOTE");
  // The entry reads the master's current ID, so the sub-detail's query is refilled and reopened
  // for each master record.
  SetEntry(report, u"MASTERID", u"Masters.ID");

  // The third master has no items; with print-if-empty off, its sub-detail prints neither H nor F.
  EXPECT_EQ(AllTexts(RunReport(report)),
            Strings({"Anna", "H", "alma", "jegyzet ő", "citrom", "c", "eper", "e", "F", "Béla", "H", "barack",
                     "jegyzet ű", "dió", "d", "F", "Cili"}));
  EXPECT_TRUE(static_cast<TBxController*>(sub->Controller())->UpdateSQLParams);
  // The parameter keeps the ID of the last master the run visited.
  EXPECT_EQ(q.ParamByName(u"MasterId").AsInteger(), 3);
}

// A query whose columns change order between runs: the rich text finds
// its field again by name at the start of every run, and keeps finding it
// by number while the run reopens the query.
TEST_F(BxEngineDataTest, ARichTextFollowsItsFieldWhenTheQuerysColumnsChangeOrderBetweenRuns) {
  NewTable(u"Notes", {{u"ID", zelds::dtInteger}, {u"A", zelds::dtWideMemo}, {u"B", zelds::dtWideMemo}},
           {{1, u"aaa", u"bbb"}, {2, U("ő"), U("ű")}});
  TZelQuery& q = NewQuery(u"NoteQ", u"SELECT ID, A, B FROM Notes WHERE ID = :P");
  q.ParamByName(u"P").SetAsInteger(0);
  q.Open();
  TBrisaRep& report = NewReport(&q);
  TBxCustomBand* band = Band(report, rbDetail, 50);
  // Two rich texts, one over column A and one over column B, placed side by side.
  for (auto [field, left] : {std::pair{u"A", 0.0}, std::pair{u"B", 900.0}}) {
    auto* rich = Control<TBxDBRichText>(band, left, 800, 45);
    rich->SetDataSet(&q);
    rich->SetDataField(field);
  }
  SetEntry(report, u"P", u"1");
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"aaa", "bbb"}));
  // The columns now come in a different order. The parameter is given its type again after the SQL
  // is replaced, and before Open.
  q.SetSQLW(u"SELECT B, ID, A FROM Notes WHERE ID = :P");
  q.ParamByName(u"P").SetDataType(ftInteger);
  q.Open();
  SetEntry(report, u"P", u"2");
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"ő", "ű"}));
  q.SetSQLW(u"SELECT ID, B FROM Notes WHERE ID = :P");
  q.ParamByName(u"P").SetDataType(ftInteger);
  q.Open();
  // Column A is no longer selected: its rich text prints nothing, while B still prints. P keeps
  // the entry value 2.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"ű"}));
}

// A query that does not open again with the entries' values fails the run
// with the engine's error and stays closed: no earlier rows are printed,
// then or in a later run.
TEST_F(BxEngineDataTest, AQueryThatCannotOpenWithTheEntriesValuesFailsTheRunAndStaysClosed) {
  NewTable(u"Nums", {{u"KOD", zelds::dtWideString, 6}, {u"N", zelds::dtInteger}}, {{u"K1", 1}, {u"K2", 2}});
  TZelQuery& q = NewQuery(u"NumQ", u"SELECT KOD FROM Nums WHERE N = :P ORDER BY KOD");
  // A text parameter compared with an integer column. A text that is a number works; the later
  // text that is not a number makes the open fail.
  q.ParamByName(u"P").SetAsWideString(u"1");
  q.ParamByName(u"P").SetSize(10);
  q.Open();
  TBrisaRep& report = NewReport(&q);
  Label(Band(report, rbTitle, 50), u"T");
  Text(Band(report, rbDetail, 50), &q, u"KOD");
  SetEntry(report, u"P", u"'2'");
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T", "K2"}));
  // An entry reading the query's own field meets it closed: no value.
  SetEntry(report, u"P", u"NumQ.KOD");
  // The parameter keeps the value 2 from the run before, so K2 prints again.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T", "K2"}));
  SetEntry(report, u"P", u"'nem szám'");
  try {
    RunReport(report);
    ADD_FAILURE() << "the run went on without its query";
  } catch (const std::exception& e) {
    // The engine's message is searched for the entry's leading ASCII letters only, so the check
    // does not depend on how the accented letter is encoded in what().
    EXPECT_NE(std::string(e.what()).find("nem sz"), std::string::npos) << e.what();
  }
  // The query is left closed after the failed open.
  EXPECT_FALSE(q.Active());
  // The failing entry is still set and the query stays closed, so the later run prints only the
  // title band.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T"}));
}

// ---- master and detail tables ----

TEST_F(BxEngineDataTest, ASubDetailOverALinkedTablePrintsEachMastersRecords) {
  // The masters are stored out of ID order. The ID index makes the report start from ID 1.
  TZelTable& masters = NewTable(u"Masters", {{u"ID", zelds::dtInteger}, {u"NAME", zelds::dtWideString, 20}},
                                {{2, U("Béla")}, {1, u"Anna"}, {3, u"Cili"}}, u"ID");
  // Items are indexed by ITEM, so each master's items come out in name order.
  NewTable(u"Items", {{u"MASTER", zelds::dtInteger}, {u"ITEM", zelds::dtWideString, 20}},
           {{1, u"eper"}, {2, u"barack"}, {1, u"alma"}, {2, U("dió")}, {1, u"citrom"}}, u"ITEM");
  // The last data set made is the Items table just created.
  auto& items = static_cast<TZelTable&>(*dataSets_.back());
  // The master link is set while the table is closed and takes effect when it is opened again.
  items.Close();
  items.SetMasterSource(&NewSource(masters));
  items.SetMasterFields(u"ID");
  items.SetDetailFields(u"MASTER");
  items.Open();

  TBrisaRep& report = NewReport(&masters);
  Text(Band(report, rbDetail, 50), &masters, u"NAME");
  Text(Sub(report, &items), &items, u"ITEM");
  const std::vector<String> want = Strings({"Anna", "H", "alma", "citrom", "eper", "F", "Béla", "H", "barack", "dió",
                                            "F", "Cili"});
  EXPECT_EQ(AllTexts(RunReport(report)), want);
  // Again: the detail follows the master from its first record.
  EXPECT_EQ(AllTexts(RunReport(report)), want);
}

// ---- memo and blob fields ----

TEST_F(BxEngineDataTest, MemoRichTextAndPictureFieldsPrintAsTheyDoFromMemory) {
  String memo;
  // 150 lines joined by CRLF, each holding accented letters. With auto-stretch on, the memo is
  // long enough to run onto a second page (MinPages 2).
  for (int i = 1; i <= 150; ++i) memo += (i > 1 ? U("\r\n") : String()) + U("Sor ") + os::IntToStr(i) + U(": tűzőgép ő ű");
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
  // The RTF spells its non-ASCII letters only as escapes. The test expects the letters listed in
  // its case to appear in the printed text.
  for (int i = 1; i <= 150; ++i) rtf += "Bekezd\\'e9s " + std::to_string(i) + " \\'f5 \\u369?\\par ";
  rtf += "}";
  const bxtest::Bytes jpeg = bxtest::JpegFile(40, 20), bitmap = bxtest::BitmapFile(30, 60, 24);
  // The first half of the JPEG, cut off in the middle of its data.
  const bxtest::Bytes damagedJpeg(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
  bxtest::Bytes damagedBitmap = bitmap;
  damagedBitmap[18] = 0xFF, damagedBitmap[19] = 0xFF, damagedBitmap[20] = 0xFF;  // a width past any file
  // Wraps the bytes as a blob value for AppendRecord.
  const auto blob = [](const bxtest::Bytes& b) { return Variant::FromBytes(b); };
  TZelTable& table = NewTable(u"Notes",
                              {{u"ID", zelds::dtInteger},
                               {u"MEMO", zelds::dtWideMemo},
                               {u"RTF", zelds::dtMemo},
                               {u"JPG", zelds::dtBlob},
                               {u"BMP", zelds::dtBlob}},
                              {{1, memo, U(rtf), blob(jpeg), blob(bitmap)},
                               {2, U("rövid ő"), U("{\\rtf1\\ansi ű}"), blob(bitmap), blob(jpeg)},
                               // Damaged values print nothing, from a table as from memory.
                               {3, String(), u"{\\rtf1\\ansi cut short \\'f", blob(damagedJpeg), blob(damagedBitmap)}},
                              u"ID");
  // An in-memory copy with the same column names and matching field kinds. Every run below is done
  // once over the table and once over this copy.
  TMemDataSet memory({{u"ID", ftInteger}, {u"MEMO", ftWideMemo}, {u"RTF", ftMemo}, {u"JPG", ftBlob}, {u"BMP", ftBlob}},
                     u"Memory");
  memory.Open();
  // Text columns are copied as strings and blob columns as raw bytes, so both sources hold the
  // same values.
  for (table.First(); !table.Eof(); table.Next()) {
    memory.Append();
    for (const char16_t* name : {u"ID", u"MEMO", u"RTF"})
      memory.FieldByName(name).SetAsString(table.FieldByName(name).AsString());
    for (const char16_t* name : {u"JPG", u"BMP"})
      static_cast<TBlobField&>(memory.FieldByName(name))
          .SetAsBytes(static_cast<TBlobField&>(table.FieldByName(name)).AsBytes());
    memory.Post();
  }
  // The engine's blob streams give back exactly what was stored.
  table.First();
  ASSERT_EQ(table.FieldByName(u"MEMO").AsString(), memo);
  ASSERT_EQ(A(table.FieldByName(u"RTF").AsString()), rtf);
  ASSERT_EQ(static_cast<TBlobField&>(table.FieldByName(u"JPG")).AsBytes(), jpeg);

  // Build adds the controls under test to a detail band. Letters must appear in the table run's
  // texts, and MinPages is the least number of pages that run must fill.
  struct Case {
    const char* Name;
    std::function<void(TBxCustomBand*, TDataSet*)> Build;
    std::vector<const char*> Letters;  // on the pages' text records
    size_t MinPages;
  };
  const Case cases[] = {
      {"plain memo",
       [](TBxCustomBand* band, TDataSet* data) {
         TBxDBText* text = Text(band, data, u"MEMO");
         text->SetAutoSize(false);
         text->Size()->SetWidth(1500);
         text->SetAutoStretch(true);
       },
       {"ő", "ű"},
       2},
      {"RTF memo",
       [](TBxCustomBand* band, TDataSet* data) {
         auto* rich = Control<TBxDBRichText>(band, 0, 1500, 50);
         rich->SetDataSet(data);
         rich->SetDataField(u"RTF");
         rich->SetAutoStretch(true);
       },
       {"ő", "ű", "é"},
       2},
      {"pictures",
       [](TBxCustomBand* band, TDataSet* data) {
         // Four picture controls for each record: the JPG and BMP columns, each shown once
         // stretched and once fitted inside proportionally.
         for (auto [field, left] : {std::pair{u"JPG", 0.0}, std::pair{u"BMP", 400.0}}) {
           auto* image = Control<TBxDBImage>(band, left, 300, 150);
           image->SetDataSet(data);
           image->SetDataField(field);
           image->SetStretch(true);
           auto* fitted = Control<TBxGrDBImage>(band, left + 800, 300, 150);
           fitted->SetDataSet(data);
           fitted->SetDataField(field);
           fitted->SetFitMode(fmInsideProp);
         }
       },
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Index 0 holds the table run and index 1 the in-memory run.
    std::vector<Records> runs[2];
    TDataSet* sources[2] = {&table, &memory};
    for (int i = 0; i < 2; ++i) {
      TBrisaRep& report = NewReport(sources[i]);
      c.Build(Band(report, rbDetail, 200), sources[i]);
      TBxPrinter& printer = RunReport(report);
      runs[i] = PageRecords(printer);
      // Only the table run is checked for letters and pictures; the memory run must then give
      // identical pages.
      if (i == 0) {
        String all;
        for (const String& t : AllTexts(printer)) all += t;
        for (const char* letter : c.Letters) EXPECT_NE(all.find(U(letter)), String::npos) << letter;
        // An empty Letters list marks the pictures case.
        if (c.Letters.empty()) {
          // Four pictures a record, each a bitmap drawn on the page.
          size_t drawn = 0;
          for (int p = 1; p <= printer.PageCount(); ++p)
            drawn += bxtest::OpsOfType(bxtest::DrawingOps(*printer.GetPage(p)), emf::EMR_STRETCHDIBITS).size();
          // Records 1 and 2 hold valid pictures and draw 2 × 4 = 8 bitmaps. Record 3 holds only
          // damaged data and draws none.
          EXPECT_EQ(drawn, 8u);
        }
      }
    }
    EXPECT_GE(runs[0].size(), c.MinPages);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t p = 0; p < runs[0].size(); ++p) EXPECT_TRUE(runs[0][p] == runs[1][p]) << "page " << p + 1;
  }
}

// ---- references ----

TEST_F(BxEngineDataTest, ATableThatGoesAwayLeavesTheReportAnEmptyLevel) {
  // One master record with a small bitmap and a note. The ID, the note and the picture controls
  // all read this table.
  TZelTable& masters =
      NewTable(u"Masters", {{u"ID", zelds::dtInteger}, {u"PIC", zelds::dtBlob}, {u"NOTE", zelds::dtWideMemo}},
               {{1, Variant::FromBytes(bxtest::BitmapFile(4, 4, 24)), u"jegyzet"}});
  TZelTable& items = NewTable(u"Items", {{u"ITEM", zelds::dtWideString, 20}}, {{u"alma"}});
  TBrisaRep& report = NewReport(&masters);
  Label(Band(report, rbTitle, 50), u"T");
  TBxCustomBand* detail = Band(report, rbDetail, 100);
  TBxDBText* id = Text(detail, &masters, u"ID");
  auto* rich = Control<TBxDBRichText>(detail, 400);
  rich->SetDataSet(&masters);
  rich->SetDataField(u"NOTE");
  auto* image = Control<TBxDBImage>(detail, 800);
  image->SetDataSet(&masters);
  image->SetDataField(u"PIC");
  auto* fitted = Control<TBxGrDBImage>(detail, 1200);
  fitted->SetDataSet(&masters);
  fitted->SetDataField(u"PIC");
  TBxSubDetail* sub = Sub(report, &items);
  TBxDBText* item = Text(sub, &items, u"ITEM");
  // The picture controls add no text records, so only the ID and the note appear from the detail.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T", "1", "jegyzet", "H", "alma", "F"}));

  // The sub-detail's table goes: its level is empty.
  dataSets_.pop_back();
  EXPECT_EQ(sub->DataSet(), nullptr);
  EXPECT_EQ(item->DataSet(), nullptr);
  // With no data and print-if-empty off, the sub-detail prints nothing, not even its header and
  // footer.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T", "1", "jegyzet"}));
  sub->SetPrintIfEmpty(true);
  // With print-if-empty on, an empty level still prints its header and footer.
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T", "1", "jegyzet", "H", "F"}));
  sub->SetPrintIfEmpty(false);

  // The report's table goes: so does the whole report, title and all.
  dataSets_.pop_back();
  EXPECT_EQ(report.DataSet(), nullptr);
  // Each control is checked through whichever of the three data-bound types it is.
  for (TComponent* control : std::initializer_list<TComponent*>{id, rich, image, fitted}) {
    if (auto* t = dynamic_cast<TBxDBText*>(control)) EXPECT_EQ(t->DataSet(), nullptr);
    if (auto* r = dynamic_cast<TBxDBRichText*>(control)) EXPECT_EQ(r->DataSet(), nullptr);
    if (auto* p = dynamic_cast<bx::TDataPicture*>(control)) EXPECT_EQ(p->DataSet(), nullptr);
  }
  // With no data set, print-if-empty alone decides whether the report prints anything at all:
  // nothing when off, only the title when on.
  report.SetPrintIfEmpty(false);
  EXPECT_EQ(AllTexts(RunReport(report)), std::vector<String>{});
  report.SetPrintIfEmpty(true);
  EXPECT_EQ(AllTexts(RunReport(report)), Strings({"T"}));
  (void)masters;
}

TEST_F(BxEngineDataTest, AFilteredTableReportsProgressOfItsFilteredRecords) {
  std::vector<std::vector<Variant>> rows;
  for (int i = 1; i <= 12; ++i) rows.push_back({i});
  // Twelve rows numbered 1 to 12. The text filter N > 4 keeps 5 to 12, which is 8 records.
  TZelTable& table = NewTable(u"Numbers", {{u"N", zelds::dtInteger}}, rows, u"N");
  table.SetFilterW(u"N > 4");
  table.SetFiltered(true);
  table.First();
  TBrisaRep& report = NewReport(&table);
  Text(Band(report, rbDetail, 50), &table, u"N");
  struct Case {
    const char* Name;
    std::function<void()> Filter;
    std::vector<uintptr_t> Progress;
    size_t Printed;
  };
  // Progress is reported as a truncated percentage of the filtered records: 1/8 → 12, 2/8 → 25,
  // 3/8 → 37 and so on up to 100. The handler keeps multiples of 3 (3, 6, 9, 12), giving 25, 50,
  // 75 and 100.
  const Case cases[] = {
      {"filter text", [&] {}, {12, 25, 37, 50, 62, 75, 87, 100}, 8},
      {"filter handler",
       [&] {
         // Filtering is switched off while the text is cleared and the handler is set, then
         // switched on again, so only the handler filters.
         table.SetFiltered(false);
         table.SetFilterW(String());
         table.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName(u"N").AsInteger() % 3 == 0; });
         table.SetFiltered(true);
       },
       {25, 50, 75, 100},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Filter();
    std::vector<uintptr_t> progress;
    // Collects the WParam of every progress message the printer sends to this window.
    gui::MessageWindow window([&](TMessage& m) {
      if (m.Msg == BX_MSG_PROGRESS) progress.push_back(m.WParam);
    });
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    report.BxPrinter()->SetClient(&window);
    report.CreateReport(false);
    // Delivers any messages still queued, so every progress message reaches the window before the
    // list is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(progress, c.Progress);
    EXPECT_EQ(AllTexts(*report.BxPrinter()).size(), c.Printed);
    // The report's record count follows the filter, not the table's 12 rows.
    EXPECT_EQ(report.RecordCount(), int(c.Printed));
  }
}

// ---- threads ----

// Two reports over two tables of one database at once, each on a thread
// of its own with a database component of its own, give the pages they
// give one after the other.
TEST_F(BxEngineDataTest, TwoReportsOnTwoThreadsOverTwoTablesGiveThePagesOfOneAfterTheOther) {
  FixedClock clock(kClock);
  // 500 and 700 rows, so the two reports differ in page count and results swapped between threads
  // would show.
  const std::vector<GroupedReport::Row> rows[2] = {GroupedReport::Rows(500), GroupedReport::Rows(700)};
  const String tables[2] = {u"GroupedA", u"GroupedB"};
  for (int t = 0; t < 2; ++t) bxtest::MakeGroupedTable(u"DB", tables[t], rows[t]);
  const String location = U(dir_.Path());
  // Each call registers a database component of its own, under its own name over the same folder,
  // and opens its table through it. The report lives in an inner scope so it is gone before the
  // table, and the table is released before the database component goes out of scope.
  const auto runOne = [&](int t) {
    const String name = u"DBThread" + os::IntToStr(t);
    bxtest::EngineDatabase database(name, location);
    std::unique_ptr<TZelTable> table = bxtest::OpenGroupedTable(name, tables[t]);
    std::vector<Records> pages;
    {
      TComponent owner(nullptr);
      GroupedReport grouped(rows[t], &owner, table.get());
      pages = PageRecords(RunReport(grouped.Report()));
    }
    table.reset();
    return pages;
  };
  // Sequential runs give the reference pages for each table.
  std::vector<Records> alone[2] = {runOne(0), runOne(1)};
  ASSERT_GT(alone[0].size(), 1u);
  ASSERT_NE(alone[0].size(), alone[1].size());
  std::vector<Records> together[2];
  {
    std::vector<std::thread> threads;
    // t is captured by value, and each thread writes only its own slot of together, so the threads
    // share no output.
    for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { together[t] = runOne(t); });
    for (std::thread& thread : threads) thread.join();
  }
  // Each thread's pages must equal, record for record, the pages the same report gave when run
  // alone.
  for (int t = 0; t < 2; ++t) EXPECT_TRUE(together[t] == alone[t]) << "thread " << t;
}

}  // namespace
