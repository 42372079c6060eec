// The data-bound labels in real runs: `TBrisaRep`s over the framework's
// in-memory data set, recorded to metafiles and read back page by page as
// texts. Field texts by class and mask under the Hungarian and English
// settings, memos that stretch their band, totals in group footers and the
// summary checked against totals computed from the rows, system data under
// a fixed clock, and the texts an exporting run hands its filter.
#include "report/engine/BxCtrlsData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using memds::TMemDataSet;
using Pages = std::vector<std::vector<String>>;

String U(const std::string& s) { return os::Utf8ToString(s); }

std::vector<String> PageTexts(const TMetafile& page) {
  std::vector<String> texts;
  for (const bxtest::TextRec& t : bxtest::TextsOf(page)) texts.push_back(t.Text);
  return texts;
}

std::vector<String> All(const Pages& pages) {
  std::vector<String> all;
  for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
  return all;
}

// Sets the process's format settings for a test and puts the old ones back.
class ScopedSettings {
 public:
  explicit ScopedSettings(const TFormatSettings& settings) : old_(DefaultFormatSettings()) {
    SetDefaultFormatSettings(settings);
  }
  ~ScopedSettings() { SetDefaultFormatSettings(old_); }

 private:
  TFormatSettings old_;
};

using bxtest::FixedClock;

// Keeps every text an exporting run hands over.
class TextFilter : public TBxExportFilter {
 public:
  std::vector<String> Texts;
  void TextOut(double, double, TFont*, TColor, TAlignment, const String& text) override { Texts.push_back(text); }
};

// A report that is not a `TBrisaRep`: its controller prints the title band
// only.
class PlainReport : public TCustomBrisaRep {
 public:
  using TCustomBrisaRep::TCustomBrisaRep;
  void RunController() override {
    if (TBxCustomBand* title = Bands()->TitleBand()) PlaceBand(title);
  }
};

class BxCtrlsDataTest : public bxtest::ReportFixture {
 protected:
  void SetUp() override {
    bxtest::ReportFixture::SetUp();
    owner_ = std::make_unique<TComponent>(nullptr);
    report_ = new TBrisaRep(owner_.get());
    Setup(*report_);
  }
  void TearDown() override {
    owner_.reset();
    data_.reset();
    sub_data_.reset();
    bxtest::ReportFixture::TearDown();
  }
  static void Setup(TCustomBrisaRep& report) {
    report.SetUnits(TBxUnit::Native);
    for (int m : {TBxPage::kTopMargin, TBxPage::kBottomMargin, TBxPage::kLeftMargin, TBxPage::kRightMargin})
      report.Page()->SetValue(m, 100);
  }
  TBrisaRep& R() { return *report_; }

  TMemDataSet& Data(std::vector<memds::Column> columns) {
    data_ = std::make_unique<TMemDataSet>(std::move(columns), u"Mem");
    return *data_;
  }

  template <class T>
  T* Control(TWinControl* band, double top = 0, double width = 1500) {
    auto* control = new T(owner_.get());
    control->SetParent(band);
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(0);
    control->Size()->SetTop(top);
    control->Size()->SetWidth(width);
    control->Size()->SetHeight(45);
    return control;
  }
  TBxDBText* DBText(TWinControl* band, const String& field, const String& mask = String(), double top = 0) {
    auto* text = Control<TBxDBText>(band, top);
    text->SetDataSet(data_.get());
    text->SetDataField(field);
    text->SetMask(mask);
    return text;
  }
  TBxExpr* Expr(TWinControl* band, const String& expression, const String& mask = String(), double top = 0) {
    auto* expr = Control<TBxExpr>(band, top);
    expr->SetExpression(expression);
    expr->SetMask(mask);
    return expr;
  }
  TBxCustomBand* Band(TCustomBrisaRep& report, TBxBandType type, double height) {
    TBxCustomBand* band = report.CreateBand(type);
    band->Size()->SetHeight(height);
    return band;
  }
  TBxCustomBand* Band(TBxBandType type, double height) { return Band(R(), type, height); }
  // A group over a field whose header prints the field; answers its footer.
  TBxCustomBand* GroupOver(const String& field, double height) {
    auto* group = new TBxGroup(owner_.get());
    group->SetName(u"Group" + field);
    group->SetParent(&R());
    group->SetExpression(field);
    group->Size()->SetHeight(height);
    DBText(group, field);
    TBxCustomBand* footer = Band(rbGroupFooter, height);
    group->SetFooterBand(footer);
    return footer;
  }

  static Pages Run(TCustomBrisaRep& report) {
    report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
    report.CreateReport(false);
    Pages pages;
    TBxPrinter& printer = *report.BxPrinter();
    for (int i = 1; i <= printer.PageCount(); ++i)
      if (std::unique_ptr<TMetafile> page = printer.GetPage(i)) pages.push_back(PageTexts(*page));
    return pages;
  }
  Pages Run() { return Run(R()); }

  std::unique_ptr<TComponent> owner_;
  TBrisaRep* report_ = nullptr;
  std::unique_ptr<TMemDataSet> data_;
  std::unique_ptr<TMemDataSet> sub_data_;
};

// ---- data texts ----

const TDateTime kMarch5 = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);

// One record of every field class the in-memory data set holds, each
// printed with and without a mask.
TEST_F(BxCtrlsDataTest, EveryFieldClassWithAndWithoutMaskUnderBothSettings) {
  TMemDataSet& ds = Data({{u"S", ftString, 20},
                          {u"SI", ftSmallint},
                          {u"I", ftInteger},
                          {u"W", ftWord},
                          {u"L", ftLargeint},
                          {u"F", ftFloat},
                          {u"C", ftCurrency},
                          {u"B", ftBoolean},
                          {u"D", ftDate},
                          {u"T", ftTime},
                          {u"DT", ftDateTime},
                          {u"N", ftInteger}});
  ds.AddRow({String(u"Árvíztűrő"), -7, 42, 65535, int64_t(1234567890123), 1234.5, 2.5, true,
             EncodeDate(2024, 3, 5), EncodeTime(14, 7, 9, 0), kMarch5, Variant()});
  ds.Open();
  R().SetDataSet(&ds);
  struct Case {
    const char16_t* field;
    const char16_t* mask;
    std::string hungarian, english;
  };
  const Case cases[] = {
      {u"S", u"0.00", "Árvíztűrő", "Árvíztűrő"},  // a string ignores its mask
      {u"SI", u"0.0", "-7,0", "-7.0"},
      {u"I", u"000", "042", "042"},
      {u"W", u"#,##0", "65\u00A0535", "65,535"},
      {u"L", u"#,##0", "1\u00A0234\u00A0567\u00A0890\u00A0123", "1,234,567,890,123"},
      {u"F", u"#,##0.00", "1\u00A0234,50", "1,234.50"},
      {u"C", u"0.00", "2,50", "2.50"},
      {u"D", u"yyyy.mm.dd", "2024.03.05", "2024.03.05"},
      {u"T", u"hh:nn", "14:07", "14:07"},
      {u"DT", u"yyyy-mm-dd hh:nn:ss", "2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      {u"N", u"0.00", "", ""},  // a null has no value to mask
  };
  TBxCustomBand* detail = Band(rbDetail, 2000);
  std::vector<TBxDBText*> masked, plain;
  double top = 0;
  for (const Case& c : cases) {
    masked.push_back(DBText(detail, c.field, c.mask, top));
    plain.push_back(DBText(detail, c.field, String(), top + 50));
    top += 100;
  }
  TBxDBText* boolean = DBText(detail, u"B", u"0.00", top);

  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Hungarian");
    ScopedSettings settings(english ? TFormatSettings::English() : TFormatSettings());
    const Pages pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    std::vector<String> expected;
    for (const Case& c : cases) {
      if (!std::string(english ? c.english : c.hungarian).empty())
        expected.push_back(U(english ? c.english : c.hungarian));
      ds.First();
      const String display = ds.FieldByName(c.field).DisplayText();
      if (!display.empty()) expected.push_back(display);  // without a mask: the display text
    }
    ds.First();
    expected.push_back(ds.FieldByName(u"B").DisplayText());  // no masked form: the display text
    EXPECT_EQ(pages[0], expected);
  }
  // Outside the run the captions name the fields again.
  EXPECT_EQ(masked[2]->Caption(), u"I");
  EXPECT_EQ(boolean->Caption(), u"B");
  EXPECT_EQ(plain[0]->Field, nullptr);  // dropped once the run ends
}

// A field that the layout no longer names prints nothing, also after a run
// that found its old one; and the data set's destruction is noticed.
TEST_F(BxCtrlsDataTest, MissingFieldPrintsNothingAfterARunThatFoundOne) {
  TMemDataSet& ds = Data({{u"ID", ftInteger}});
  for (int i = 1; i <= 3; ++i) ds.AddRow({i});
  ds.Open();
  R().SetDataSet(&ds);
  TBxDBText* text = DBText(Band(rbDetail, 100), u"ID");
  EXPECT_EQ(All(Run()), (std::vector<String>{u"1", u"2", u"3"}));
  EXPECT_TRUE(text->FieldOK);

  text->SetDataField(u"NOPE");
  EXPECT_TRUE(All(Run()).empty());
  EXPECT_FALSE(text->FieldOK);
  EXPECT_EQ(text->Caption(), u"NOPE");

  text->SetDataField(u"ID");
  R().SetDataSet(nullptr);
  data_.reset();
  EXPECT_EQ(text->DataSet(), nullptr);
}

// A memo whose data set is destroyed in the middle of a run prints nothing
// from then on: not the lines of the record it printed last.
TEST_F(BxCtrlsDataTest, MemoOfADestroyedDataSetPrintsNothing) {
  TMemDataSet& ds = Data({{u"ID", ftInteger}});
  for (int i = 1; i <= 3; ++i) ds.AddRow({i});
  ds.Open();
  R().SetDataSet(&ds);
  sub_data_ = std::make_unique<TMemDataSet>(std::vector<memds::Column>{{u"M", ftMemo}}, u"Notes");
  sub_data_->AddRow({String(u"m1\r\nm2")});
  sub_data_->Open();
  TBxCustomBand* detail = Band(rbDetail, 200);
  DBText(detail, u"ID");
  auto* memo = Control<TBxDBText>(detail, 50);
  memo->SetDataSet(sub_data_.get());
  memo->SetDataField(u"M");
  memo->SetAutoStretch(true);
  detail->AfterPrint = [&](TBxCustomBand*, bool) { sub_data_.reset(); };
  EXPECT_EQ(All(Run()), (std::vector<String>{u"1", u"m1", u"m2", u"2", u"3"}));
  EXPECT_EQ(memo->DataSet(), nullptr);
}

// A data set that reopens makes its default fields afresh: the control
// finds its field again by number.
TEST_F(BxCtrlsDataTest, ReopenedDataSetStillPrintsThroughFieldNumber) {
  TMemDataSet& ds = Data({{u"A", ftString, 10}, {u"B", ftString, 10}});
  ds.AddRow({String(u"a1"), String(u"b1")});
  ds.Open();
  ASSERT_TRUE(ds.DefaultFields());
  auto* text = new TBxDBText(owner_.get());
  text->SetParent(&R());
  text->Size()->SetUnits(TBxUnit::Native);
  text->Size()->SetWidth(800), text->Size()->SetHeight(50);
  text->SetDataSet(&ds);
  text->SetDataField(u"B");
  std::unique_ptr<TMetafile> page = RunPage(R(), false, [&] {
    EXPECT_EQ(text->FieldNo, 1);
    ds.Close();
    ds.Open();
    text->Print(100, 100);
    String value;
    text->GetFieldString(value);
    EXPECT_EQ(value, u"b1");
  });
  ASSERT_TRUE(page);
  EXPECT_EQ(PageTexts(*page), std::vector<String>{u"b1"});
}

TEST_F(BxCtrlsDataTest, DataSourceNameIsResolvedAfterLoading) {
  TMemDataSet& ds = Data({{u"A", ftString, 10}});
  auto* source = new TDataSource(owner_.get(), &ds);
  source->SetName(u"Source1");
  auto* text = new TBxDBText(owner_.get());
  text->SetDataSourceName(u"Source1");
  text->BeginLoading();
  text->Loaded();
  EXPECT_EQ(text->DataSet(), &ds);

  auto* other = new TBxDBText(owner_.get());
  other->SetDataSourceName(u"NoSuchSource");
  other->BeginLoading();
  other->Loaded();
  EXPECT_EQ(other->DataSet(), nullptr);
}

// A memo prints as wrapped lines, stretching its band across pages; its
// expanded height is the line height times the formatted lines.
TEST_F(BxCtrlsDataTest, MemoStretchesItsBandAcrossPages) {
  TMemDataSet& ds = Data({{u"ID", ftInteger}, {u"M", ftMemo}});
  String memo;
  const int lines = 150;
  for (int i = 1; i <= lines; ++i) memo += u"Sor " + os::IntToStr(i) + (i < lines ? u"\r\n" : u"");
  ds.AddRow({1, memo});
  ds.Open();
  R().SetDataSet(&ds);
  TBxCustomBand* detail = Band(rbDetail, 60);
  TBxDBText* text = DBText(detail, u"M");
  text->SetAutoSize(false);
  text->Size()->SetWidth(1500);
  text->SetAutoStretch(true);
  text->SetWordWrap(true);

  const Pages pages = Run();
  ASSERT_GE(pages.size(), 2u);
  std::vector<String> expected;
  for (int i = 1; i <= lines; ++i) expected.push_back(u"Sor " + os::IntToStr(i));
  EXPECT_EQ(All(pages), expected);

  // The expanded height, measured in the middle of a run.
  std::unique_ptr<TMetafile> page = RunPage(R(), false, [&] {
    ds.First();
    EXPECT_TRUE(text->IsMemo);
    EXPECT_FALSE(text->GetCaptionBased());
    double height = 0;
    text->GetExpandedHeight(height);
    const double line = R().TextHeight(*text->Font(), u"W") * R().Zoom() / 100.0;
    EXPECT_DOUBLE_EQ(height, line * lines);
    EXPECT_EQ(text->FormattedLines().size(), size_t(lines));
  });
}

// KeepOnOnePage moves a band whose memo would not fit the rest of the page
// to the next one; PreCaluculateBandHeight sizes its background to it.
TEST_F(BxCtrlsDataTest, KeepOnOnePageMovesAStretchingMemo) {
  TMemDataSet& ds = Data({{u"ID", ftInteger}, {u"M", ftMemo}});
  String memo;
  for (int i = 1; i <= 40; ++i) memo += u"Line" + os::IntToStr(i) + u"\r";
  ds.AddRow({1, String(u"short")});
  ds.AddRow({2, memo});
  ds.Open();
  R().SetDataSet(&ds);
  TBxCustomBand* title = Band(rbTitle, 2300);
  Control<TBxLabel>(title)->SetCaption(u"Title");
  TBxCustomBand* detail = Band(rbDetail, 60);
  detail->KeepOnOnePage = true;
  detail->PreCaluculateBandHeight = true;
  TBxDBText* text = DBText(detail, u"M");
  text->SetAutoSize(false);
  text->Size()->SetWidth(1500);
  text->SetAutoStretch(true);
  const Pages pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], (std::vector<String>{u"Title", u"short"}));
  ASSERT_EQ(pages[1].size(), 40u);
  EXPECT_EQ(pages[1].front(), u"Line1");
}

TEST_F(BxCtrlsDataTest, RightToLeftMirrorsTextFieldsOnly) {
  TMemDataSet& ds = Data({{u"S", ftString, 10}, {u"I", ftInteger}, {u"G", ftGuid}, {u"A", ftAutoInc}});
  ds.AddRow({String(u"x"), 1, String(u"{00000000-0000-0000-0000-000000000000}")});
  ds.Open();
  TBxCustomBand* detail = Band(rbDetail, 100);
  struct Case {
    const char16_t* field;
    bool mirrored;
  };
  for (const Case& c : {Case{u"S", true}, Case{u"I", false}, Case{u"G", true}, Case{u"A", false}, Case{u"X", true}}) {
    TBxDBText* text = DBText(detail, c.field);
    text->SetRightToLeft(true);
    text->Prepare();
    EXPECT_EQ(text->UseRightToLeftAlignment(), c.mirrored) << os::StringToUtf8(c.field);
    text->Unprepare();
  }
}

// ---- expressions ----

TEST_F(BxCtrlsDataTest, ExpressionKindsMasksAndMoney) {
  struct Case {
    const char16_t* expression;
    const char16_t* mask;
    std::string hungarian, english;
  };
  const Case cases[] = {
      {u"2+3", u"", "5", "5"},
      {u"1234567", u"#,##0", "1\u00A0234\u00A0567", "1,234,567"},
      {u"2.5", u"0.00", "2,50", "2.50"},
      {u"2.5", u"%m", "2,50 Ft", "$2.50"},
      {u"0-1234.5", u"%m", "-1\u00A0234,50 Ft", "($1,234.50)"},
      {u"2.5", u"Total: %m", "Total: 2,50 Ft", "Total: $2.50"},
      {u"2.5", u"%m of %m", "", ""},  // a template the value does not fit
      {u"2.5", u"%.1m", "3%1m", "3%1m"},  // not "%m": a float mask whose other characters are copied
      {u"'Árvíztűrő'", u"0.00", "Árvíztűrő", "Árvíztűrő"},
      {u"1<2", u"", "True", "True"},
      {u"1>2", u"", "False", "False"},
  };
  TBxCustomBand* title = Band(rbTitle, 2000);
  double top = 0;
  for (const Case& c : cases) {
    Expr(title, c.expression, c.mask, top);
    top += 60;
  }
  TBxExpr* error = Expr(title, u"1+", String(), top);
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Hungarian");
    ScopedSettings settings(english ? TFormatSettings::English() : TFormatSettings());
    const Pages pages = Run();
    ASSERT_EQ(pages.size(), 1u);
    std::vector<String> expected;
    for (const Case& c : cases)
      if (!std::string(english ? c.english : c.hungarian).empty()) expected.push_back(U(english ? c.english : c.hungarian));
    ASSERT_EQ(pages[0].size(), expected.size() + 1) << ::testing::PrintToString(pages[0]);
    EXPECT_EQ(std::vector<String>(pages[0].begin(), pages[0].end() - 1), expected) << os::StringToUtf8(pages[0].back());
    EXPECT_FALSE(pages[0].back().empty());  // the error's message
  }
  EXPECT_EQ(error->Caption(), u"1+");
  EXPECT_EQ(error->Value().Kind, resError);  // not prepared outside a run
  EXPECT_EQ(Expr(title, String())->Caption(), u"(none)");
  EXPECT_EQ(error->GetEditorClass().ClassName, u"TBxExprEditor");
}

// Totals of a group footer start again for every group; the summary holds
// the grand totals; a disabled detail band still counts. Every printed
// total equals the one computed from the rows.
TEST_F(BxCtrlsDataTest, GroupTotalsAndGrandTotalsMatchTheRows) {
  ScopedSettings settings(TFormatSettings::English());
  TMemDataSet& ds = Data({{u"G", ftString, 10}, {u"V", ftFloat}});
  std::map<String, std::vector<double>> groups;
  std::vector<String> order;
  for (int i = 0; i < 57; ++i) {
    const String g = u"G" + os::IntToStr(i / 10);
    const double v = double((i * 37) % 23) - 5.5;
    ds.AddRow({g, v});
    if (groups[g].empty()) order.push_back(g);
    groups[g].push_back(v);
  }
  ds.Open();
  R().SetDataSet(&ds);
  TBxCustomBand* footer = GroupOver(u"G", 60);
  TBxCustomBand* detail = Band(rbDetail, 40);
  detail->SetEnabled(false);
  const char16_t* aggregates[] = {u"SUM(V)", u"COUNT()", u"AVERAGE(V)", u"MAX(V)", u"MIN(V)"};
  const String mask = u"0.000";
  for (int i = 0; i < 5; ++i) {
    TBxExpr* e = Expr(footer, aggregates[i], mask, 0);
    e->Size()->SetLeft(300 * i), e->Size()->SetWidth(290);
    e->SetResetAfterPrint(true);
  }
  TBxCustomBand* summary = Band(rbSummary, 60);
  for (int i = 0; i < 5; ++i) {
    TBxExpr* e = Expr(summary, aggregates[i], mask, 0);
    e->Size()->SetLeft(300 * i), e->Size()->SetWidth(290);
  }

  auto totals = [&](const std::vector<double>& v) {
    double sum = 0, mx = v[0], mn = v[0];
    for (double x : v) sum += x, mx = std::max(mx, x), mn = std::min(mn, x);
    return std::vector<String>{FormatFloat(mask, sum), FormatFloat(mask, double(v.size())),
                               FormatFloat(mask, sum / double(v.size())), FormatFloat(mask, mx), FormatFloat(mask, mn)};
  };
  std::vector<String> expected;
  std::vector<double> all;
  for (const String& g : order) {
    expected.push_back(g);
    for (const String& t : totals(groups[g])) expected.push_back(t);
    all.insert(all.end(), groups[g].begin(), groups[g].end());
  }
  for (const String& t : totals(all)) expected.push_back(t);
  EXPECT_EQ(All(Run()), expected);
}

// A group total whose text stretches its footer onto the next page prints
// its rest there from the same totals, and the next group still gets its
// own: the totals start again once the whole text is out.
TEST_F(BxCtrlsDataTest, StretchedTotalGoesOnWithItsOwnTotals) {
  TMemDataSet& ds = Data({{u"G", ftString, 10}, {u"V", ftInteger}});
  for (int v : {1, 2, 3, 4, 5}) ds.AddRow({String(u"A"), v});
  for (int v : {10, 20}) ds.AddRow({String(u"B"), v});
  ds.Open();
  R().SetDataSet(&ds);
  Control<TBxLabel>(Band(rbTitle, 2600))->SetCaption(u"T");
  TBxCustomBand* footer = GroupOver(u"G", 50);
  Band(rbDetail, 40)->SetEnabled(false);
  const String words = u" aa bb cc dd ee ff gg hh ii jj kk ll mm nn oo pp";
  TBxExpr* total = Expr(footer, u"'Total '+STR(SUM(V))+'" + words + u"'");
  total->SetAutoSize(false);
  total->Size()->SetWidth(250);
  total->SetAutoStretch(true);
  total->SetResetAfterPrint(true);

  const Pages pages = Run();
  ASSERT_EQ(pages.size(), 2u);
  String a, b;
  String* into = nullptr;
  for (const String& text : All(pages)) {
    if (text == u"A") into = &a;
    else if (text == u"B") into = &b;
    else if (into) *into += text;
  }
  EXPECT_EQ(a, u"Total 15" + words);
  EXPECT_EQ(b, u"Total 30" + words);
  EXPECT_NE(std::find(pages[1].begin(), pages[1].end(), u"B"), pages[1].end());
  EXPECT_EQ(std::find(pages[1].begin(), pages[1].end(), u"A"), pages[1].end());  // A went on there
}

// A page total in the page footer whose text does not fit the footer:
// what does not fit is dropped, and the next page's total is still its
// own page's.
TEST_F(BxCtrlsDataTest, PageTotalThatDoesNotFitTheFooterStillStartsAgain) {
  TMemDataSet& ds = Data({{u"V", ftInteger}});
  for (int v = 1; v <= 150; ++v) ds.AddRow({v});
  ds.Open();
  R().SetDataSet(&ds);
  DBText(Band(rbDetail, 50), u"V");
  TBxExpr* total = Expr(Band(rbPageFooter, 50), u"'Sum '+STR(SUM(V))+' aa bb cc dd ee ff gg hh'");
  total->SetAutoSize(false);
  total->Size()->SetWidth(250);
  total->SetAutoStretch(true);
  total->SetResetAfterPrint(true);

  const Pages pages = Run();
  ASSERT_GE(pages.size(), 2u);
  int printed = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    int sum = 0;
    String footer;
    for (const String& text : pages[p]) {
      if (!footer.empty() || text.rfind(u"Sum ", 0) == 0) footer += text;
      else {
        int64_t v = 0;
        EXPECT_TRUE(os::TryStrToInt(text, v)) << os::StringToUtf8(text);
        sum += int(v), ++printed;
      }
    }
    EXPECT_EQ(footer.substr(0, 4 + os::IntToStr(sum).size() + 1), u"Sum " + os::IntToStr(sum) + u" ");
  }
  EXPECT_EQ(printed, 150);
}

// A total over a sub-detail's records, with the sub-detail as its master,
// printed in the sub-detail's footer: each master record's own.
TEST_F(BxCtrlsDataTest, SubDetailTotalsWithTheSubDetailAsMaster) {
  TMemDataSet& ds = Data({{u"ID", ftInteger}});
  for (int i = 1; i <= 3; ++i) ds.AddRow({i});
  ds.Open();
  sub_data_ = std::make_unique<TMemDataSet>(std::vector<memds::Column>{{u"Q", ftInteger}}, u"Sub");
  for (int q : {4, 5, 6}) sub_data_->AddRow({q});
  sub_data_->Open();
  R().SetDataSet(&ds);
  DBText(Band(rbDetail, 50), u"ID");
  auto* sub = new TBxSubDetail(owner_.get());
  sub->SetName(u"Sub1");
  sub->SetParent(&R());
  sub->SetDataSet(sub_data_.get());
  sub->Size()->SetHeight(40);
  sub->Bands()->SetHasFooter(true);
  sub->FooterBand()->Size()->SetHeight(50);
  TBxExpr* total = Expr(sub->FooterBand(), u"SUM(Q)");
  total->SetMaster(sub);
  total->SetResetAfterPrint(true);
  EXPECT_EQ(All(Run()), (std::vector<String>{u"1", u"15", u"2", u"15", u"3", u"15"}));
}

// ---- system data ----

TEST_F(BxCtrlsDataTest, SystemDataOfEveryKindUnderAFixedClock) {
  ScopedSettings settings{TFormatSettings()};
  FixedClock clock(kMarch5);
  TMemDataSet& ds = Data({{u"ID", ftInteger}});
  for (int i = 1; i <= 120; ++i) ds.AddRow({i});
  ds.Open();
  R().SetDataSet(&ds);
  R().SetReportTitle(u"Kódjegyzék");
  TBxCustomBand* title = Band(rbTitle, 400);
  struct Case {
    TBxSysDataType kind;
    const char16_t* text;
    std::string expected;
  };
  const Case cases[] = {
      {bxsTime, u"", "14:07"},
      {bxsDate, u"Dátum: ", "Dátum: 2024. 03. 05."},
      {bxsDateTime, u"", "2024. 03. 05. 14:07:09"},
      {bxsPageNumber, u"Oldal ", "Oldal 1"},
      {bxsReportTitle, u"", "Kódjegyzék"},
      {bxsDetailCount, u"n=", "n=120"},
      {bxsDetailNo, u"#", "#0"},
  };
  double top = 0;
  for (const Case& c : cases) {
    auto* s = Control<TBxSysData>(title, top);
    s->SetData(c.kind);
    s->SetText(c.text);
    EXPECT_EQ(s->Caption(), c.text + (u"(" + bx::SysDataKindName(c.kind) + u")"));
    top += 50;
  }
  TBxCustomBand* detail = Band(rbDetail, 100);
  Control<TBxSysData>(detail)->SetData(bxsDetailNo);
  auto* footer = Band(rbPageFooter, 60);
  auto* page = Control<TBxSysData>(footer);
  page->SetData(bxsPageNumber);
  page->SetText(u"page ");

  const Pages pages = Run();
  ASSERT_GE(pages.size(), 4u);
  std::vector<String> first;
  for (const Case& c : cases) first.push_back(U(c.expected));
  EXPECT_EQ(std::vector<String>(pages[0].begin(), pages[0].begin() + 7), first);
  int record = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    EXPECT_EQ(pages[p].back(), u"page " + os::IntToStr(int64_t(p) + 1));
    for (size_t i = p == 0 ? 7 : 0; i + 1 < pages[p].size(); ++i) EXPECT_EQ(pages[p][i], os::IntToStr(++record));
  }
  EXPECT_EQ(record, 120);
}

// On a report that is not a `TBrisaRep` the counters keep their last text.
TEST_F(BxCtrlsDataTest, CountersOnAnotherReportKeepTheirCaption) {
  PlainReport* plain = new PlainReport(owner_.get());
  Setup(*plain);
  TBxCustomBand* title = Band(*plain, rbTitle, 200);
  auto* count = Control<TBxSysData>(title);
  count->SetData(bxsDetailCount);
  auto* number = Control<TBxSysData>(title, 50);
  number->SetData(bxsDetailNo);
  number->SetText(u"x");
  auto* pageNo = Control<TBxSysData>(title, 100);
  pageNo->SetData(bxsPageNumber);
  const Pages pages = Run(*plain);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (std::vector<String>{u"(Detail count)", u"x(Detail no)", u"1"}));
}

// ---- export ----

TEST_F(BxCtrlsDataTest, EachControlsTextReachesTheFilter) {
  ScopedSettings settings(TFormatSettings::English());
  FixedClock clock(kMarch5);
  TMemDataSet& ds = Data({{u"N", ftString, 10}, {u"V", ftInteger}, {u"M", ftMemo}});
  ds.AddRow({String(u"alpha"), 3, String(u"m1\r\nm2")});
  ds.AddRow({String(u"beta"), 4, String(u"m3")});
  ds.Open();
  R().SetDataSet(&ds);
  TBxCustomBand* detail = Band(rbDetail, 200);
  DBText(detail, u"N");
  DBText(detail, u"V", u"0.0", 50);
  TBxDBText* memo = DBText(detail, u"M", String(), 100);
  memo->SetAutoStretch(true);
  TBxCustomBand* summary = Band(rbSummary, 100);
  Expr(summary, u"SUM(V)", u"%m");
  Control<TBxSysData>(summary, 50)->SetData(bxsDate);
  TextFilter filter;
  // An exporting run hands its texts over instead of drawing them.
  R().SetExportFilter(&filter);
  R().FinalPass = false;
  Run();
  R().FinalPass = true;
  R().SetExportFilter(nullptr);
  EXPECT_EQ(filter.Texts, (std::vector<String>{u"alpha", u"3.0", u"m1", u"m2", u"beta", u"4.0", u"m3", u"$7.00",
                                               u"3/5/2024"}));
}

}  // namespace
