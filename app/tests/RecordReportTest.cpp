// The code tables' record reports, printed from the search windows of the
// started register: the page (read back from the recorded page), the table
// filtered to the record while the preview is open and its filter given back
// afterwards, the print button while the preview is open, a filter text the
// table once refused, a preview ended by an exception, an empty table, and
// the page saved, loaded again and printed to the PDF-file printer.
//
// The records are the seeded lists' and fixture records added to the same
// tables, with quotes, a trailing "*" and ő and ű in every column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QToolButton>
#include <ctime>
#include <filesystem>

#include "app/BrisaReport15.h"
#include "app/BrisaReport9.h"
#include "app/DataModule10.h"
#include "app/Form11.h"
#include "app/Form14.h"
#include "app/Form2.h"
#include "app/Form5.h"
#include "app/Form6.h"
#include "app/tests/TableWindowTestSupport.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/os/OsString.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxPrev.h"
#include "report/engine/tests/BxPageImages.h"
#include "report/engine/tests/BxRunCommand.h"

namespace {

using morvinttest::TableWindowCases;

std::string A(const String& Text) { return os::StringToUtf8(Text); }
QString Q(const String& Text) { return QString::fromStdU16String(Text); }

// One code table: its search window, maintenance window, report and title.
struct ReportCase {
  const char* Name;
  size_t SearchWindow;  // in TableWindowCases()
  std::function<TTableForm*()> Maintenance;
  std::function<TRecordReport*()> Report;
  String Heading;
};
const std::vector<ReportCase>& ReportCases() {
  static const std::vector<ReportCase> cases = {
      {"'03", 3, [] { return static_cast<TTableForm*>(Form2); },
       [] { return static_cast<TRecordReport*>(BrisaReport9); },
       u"Tárolt Morvintód '03 adat"},
      {"'08", 4, [] { return static_cast<TTableForm*>(Form11); },
       [] { return static_cast<TRecordReport*>(BrisaReport15); }, u"Tárolt Morvintód '08 adat"},
  };
  return cases;
}

// Records whose code, name and description hold quotes, "*", "%", blanks,
// ő and ű and letters of other scripts.
// "ő'ű*" and "ő'ű1" share what comes before the "*": a prefix comparison
// would print both.
struct FixtureRecord {
  String Code, Name, Description;
};
const std::vector<FixtureRecord>& Fixture() {
  static const std::vector<FixtureRecord> rows = {
      {u"ő'ű*", u"Őrző 'idézett' fűző *", u"Leírás: árvíztűrő 'tükörfúrógép' ŐŰ őű *"},
      {u"ő'ű1", u"Másik őrző űrlap", u"Ezt nem szabad nyomtatni"},
      {u"'", u"''", u"'"},
      {u"%ű ő_", u"Százalék % és aláhúzás _ ő ű", u"Még egy ő és ű"},
      {u"Ж 1", u"Görög és cirill: Ωμέγα Жук ő ű", u"Leírás: ΑΒΓ абв ő ű"},
  };
  return rows;
}

class RecordReports : public morvinttest::TableWindowTest {
 protected:
  void TearDown() override {
    bx::SetReportLoaded(false);
    morvinttest::TableWindowTest::TearDown();
  }

  static TSearchForm* SearchOf(const ReportCase& Case) {
    return static_cast<TSearchForm*>(TableWindowCases()[Case.SearchWindow].Form());
  }

  static TBxStandardPreview* WindowOf(TCustomBrisaRep* Report) {
    if (!Report || !Report->BxPrinter()) return nullptr;
    auto* control = dynamic_cast<TBxPreview*>(Report->BxPrinter()->PreviewControl());
    return control ? dynamic_cast<TBxStandardPreview*>(control->Owner()) : nullptr;
  }

  // Clicks the window's print button as the user does; Drive runs on the
  // preview once its page is built, and the preview is closed afterwards
  // unless Drive closed it.
  static void PrintWith(TSearchForm* Form, TRecordReport* Report,
                        const std::function<void(TBxStandardPreview&)>& Drive) {
    auto ran = std::make_shared<bool>(false);
    guitest::RunWhen(
        [Report] {
          TBxStandardPreview* w = WindowOf(Report);
          return w && w->Print->Enabled();
        },
        [Report, Drive, ran] {
          TBxStandardPreview* w = WindowOf(Report);
          *ran = true;
          Drive(*w);
          if (Report->BxPrinter() && Report->BxPrinter()->ShowingPreview()) w->Close();
        });
    Form->SpeedButton2->Button()->click();
    guitest::ProcessEvents();
    EXPECT_TRUE(*ran) << "the preview never showed";
  }

  // The texts of the preview's pages, each page's in drawing order.
  static std::vector<std::vector<String>> PageTexts(TBxPrinter& Printer) {
    std::vector<std::vector<String>> pages;
    for (int i = 1; i <= Printer.PageCount(); ++i) {
      pages.emplace_back();
      if (std::unique_ptr<TMetafile> page = Printer.GetPage(i))
        for (const bxtest::TextRec& t : bxtest::TextsOf(*page)) pages.back().push_back(t.Text);
    }
    return pages;
  }
  static String Joined(const std::vector<String>& Texts) {
    String all;
    for (const String& t : Texts) all += t;
    return all;
  }
  static bool Has(const std::vector<String>& Texts, const String& Text) {
    return std::find(Texts.begin(), Texts.end(), Text) != Texts.end();
  }

  // What a page of a record holds: the title, the labels, the values, the
  // time of the run, the version line and "1" followed by ". oldal".
  static void ExpectRecordPage(const std::vector<String>& Texts, const String& Heading, const String& Code,
                               const String& Name, const String& Description) {
    for (const String& fixed : {Heading, String(u"Kód:"), String(u"Megnevezés:"), String(u"Leírás:"),
                                String(u"Morvintódok jegyzéke V1.2.0.0"), String(u"1"), String(u". oldal")})
      EXPECT_TRUE(Has(Texts, fixed)) << A(fixed);
    if (!Code.empty()) EXPECT_TRUE(Has(Texts, Code)) << A(Code);
    if (!Name.empty()) EXPECT_TRUE(Has(Texts, Name)) << A(Name);
    if (!Description.empty()) EXPECT_NE(Joined(Texts).find(Description), String::npos) << A(Description);
    // The run's date: this year's number stands in the footer's first text.
    const std::time_t now = std::time(nullptr);
    const String year = os::Utf8ToString(std::to_string(std::localtime(&now)->tm_year + 1900));
    EXPECT_TRUE(std::any_of(Texts.begin(), Texts.end(), [&](const String& t) { return t.find(year) != String::npos; }))
        << "no date of the run";
    auto page = std::find(Texts.begin(), Texts.end(), String(u"1"));
    EXPECT_TRUE(page != Texts.end() && page + 1 != Texts.end() && page[1] == u". oldal");
  }

  static void AddFixture(TZelTable* Table) {
    for (const FixtureRecord& r : Fixture())
      Table->AppendRecord({Variant(r.Code), Variant(r.Name), Variant(r.Description)});
  }

  // The table's filter state, to compare before and after.
  struct FilterState {
    String Text;
    bool On;
    TFilterOptions Options;
    bool operator==(const FilterState& o) const { return Text == o.Text && On == o.On && Options == o.Options; }
  };
  static FilterState StateOf(TZelTable* Table) { return {Table->Filter(), Table->Filtered(), Table->FilterOptions()}; }
  static String Code(TZelTable* Table) { return Table->FieldByName(u"KOD").AsString(); }
  static String FirstCode(TZelTable* Table) {
    Table->First();
    return Code(Table);
  }
};

// The real lists' records and the fixture's, from both windows: one page
// with everything the record has; while the preview is open the table
// shows that record alone, in every window on it, and the print button is
// off; afterwards the filter is as it was, the table on its first record,
// the button on again.
TEST_F(RecordReports, EachRecordPrintsOnItsOwnPageAndTheFilterComesBack) {
  for (const ReportCase& c : ReportCases()) {
    SCOPED_TRACE(c.Name);
    TSearchForm* form = SearchOf(c);
    TRecordReport* report = c.Report();
    ASSERT_NE(report, nullptr);
    TZelTable* table = form->Table();
    AddFixture(table);
    const int all = table->RecordCount();

    std::vector<FixtureRecord> records = Fixture();
    // Records of the real list: the first, one in the middle and the last.
    table->SetIndexName(u"KOD");
    table->First();
    records.push_back({Code(table), table->FieldByName(u"MEGNEV").AsString(), String()});
    table->MoveBy(all / 2);
    records.push_back({Code(table), table->FieldByName(u"MEGNEV").AsString(), String()});

    FromMenu(TableWindowCases()[c.SearchWindow], [&] {
      const String first = FirstCode(table);
      for (const FixtureRecord& r : records) {
        SCOPED_TRACE(A(r.Code));
        ASSERT_TRUE(table->FindKey({Variant(r.Code)}));
        const FilterState before = StateOf(table);
        PrintWith(form, report, [&](TBxStandardPreview& w) {
          TBxPrinter& printer = *w.BxPrinter();
          ASSERT_EQ(printer.PageCount(), 1);
          ExpectRecordPage(PageTexts(printer)[0], c.Heading, r.Code, r.Name, r.Description);
          // Only the record, exactly: not "ő'ű1" beside "ő'ű*".
          EXPECT_EQ(table->RecordCount(), 1);
          EXPECT_EQ(A(Code(table)), A(r.Code));
          EXPECT_EQ(c.Maintenance()->Table(), table) << "the maintenance window shows the same data set";
          EXPECT_FALSE(form->SpeedButton2->Enabled());
          // The preview stands above the modal search window and takes input.
          EXPECT_EQ(QApplication::activeModalWidget(), form->Widget());
          EXPECT_EQ(w.Widget()->parentWidget(), form->Widget());
          EXPECT_EQ(w.Caption(), u"Report Preview : Nyomtatási kép:");
        });
        EXPECT_TRUE(StateOf(table) == before);
        EXPECT_EQ(table->RecordCount(), all);
        EXPECT_EQ(A(Code(table)), A(first));
        EXPECT_TRUE(form->SpeedButton2->Enabled());
      }
    });
  }
}

// An earlier filter that was on: it is on again afterwards, with its own
// text and options, and the table on its first record.
TEST_F(RecordReports, AFilterThatWasOnIsOnAgain) {
  const ReportCase& c = ReportCases()[0];
  TSearchForm* form = SearchOf(c);
  TZelTable* table = form->Table();
  AddFixture(table);
  table->SetFilterText(u"KOD = 'ő''ű*' Or KOD = '%ű ő_'");
  table->SetFilterOptions(TFilterOptions{foCaseInsensitive});
  table->SetFiltered(true);
  ASSERT_EQ(table->RecordCount(), 3) << "the trailing * is a joker under these options";
  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    const FilterState before = StateOf(table);
    const String first = FirstCode(table);
    table->Last();
    const String printed = Code(table);
    PrintWith(form, c.Report(), [&](TBxStandardPreview& w) {
      EXPECT_EQ(table->RecordCount(), 1);
      EXPECT_TRUE(Has(PageTexts(*w.BxPrinter())[0], printed));
    });
    EXPECT_TRUE(StateOf(table) == before);
    EXPECT_EQ(table->RecordCount(), 3);
    EXPECT_EQ(A(Code(table)), A(first));
  });
}

// A failed "Beállít" leaves its refused text on the table (switched off).
// Printing and closing the preview leave the table unfiltered and usable,
// with that text kept, not applied.
TEST_F(RecordReports, ATextTheTableRefusedStaysKeptAndOff) {
  const ReportCase& c = ReportCases()[0];
  TSearchForm* form = SearchOf(c);
  TZelTable* table = form->Table();
  const int all = table->RecordCount();
  const String refused = u"KOD = '12";
  Form6->Memo1->Editor()->setPlainText(Q(refused));
  Form6->RadioButton1->SetChecked(true);
  auto box = guitest::AnswerNextMessageBox("OK");
  Form6->BitBtn2->Button()->click();
  guitest::ProcessEvents();
  ASSERT_TRUE(box->shown);
  ASSERT_EQ(A(table->Filter()), A(refused));
  ASSERT_FALSE(table->Filtered());

  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    const FilterState before = StateOf(table);
    PrintWith(form, c.Report(), [&](TBxStandardPreview&) { EXPECT_EQ(table->RecordCount(), 1); });
    EXPECT_TRUE(StateOf(table) == before);
    EXPECT_EQ(table->RecordCount(), all);
    // Usable: every record can be reached, and the next print works too.
    TZelTable& reference = Reference(form, u"KOD");
    reference.Last();
    table->Last();
    EXPECT_EQ(A(Code(table)), A(reference.FieldByName(u"KOD").AsString()));
    table->First();
    PrintWith(form, c.Report(), [&](TBxStandardPreview& w) { EXPECT_EQ(w.BxPrinter()->PageCount(), 1); });
    EXPECT_EQ(table->RecordCount(), all);
    EXPECT_TRUE(guitest::NoMessageBox());
  });
}

// A preview that ends by an exception: the application shows it, and the
// table gets its filter back all the same.
TEST_F(RecordReports, APreviewEndedByAnExceptionRestoresTheFilter) {
  const ReportCase& c = ReportCases()[1];
  TSearchForm* form = SearchOf(c);
  TRecordReport* report = c.Report();
  TZelTable* table = form->Table();
  const int all = table->RecordCount();
  std::vector<String> shown;
  app()->SetOnException([&](TObject*, const std::exception& e) {
    auto* platform = dynamic_cast<const Exception*>(&e);
    shown.push_back(platform ? platform->Message() : os::Utf8ToString(e.what()));
  });
  bool thrown = false;
  report->OnAfterPreview = [&](TObject*) {
    if (thrown) return;
    thrown = true;
    EXPECT_EQ(table->RecordCount(), 1);
    if (TBxStandardPreview* w = WindowOf(report)) w->Close();
    throw Exception(u"Az előnézet hibával ért véget");
  };
  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    const FilterState before = StateOf(table);
    form->SpeedButton2->Button()->click();
    guitest::ProcessEvents();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(shown, std::vector<String>{u"Az előnézet hibával ért véget"});
    EXPECT_TRUE(StateOf(table) == before);
    EXPECT_EQ(table->RecordCount(), all);
    EXPECT_TRUE(form->SpeedButton2->Enabled());
    // The report runs again from the same button.
    report->OnAfterPreview = nullptr;
    PrintWith(form, report, [&](TBxStandardPreview& w) { EXPECT_EQ(w.BxPrinter()->PageCount(), 1); });
  });
  app()->SetOnException(nullptr);
}

// An empty table: one page with the title, the labels with empty values,
// the footer; the table stays empty and unfiltered.
TEST_F(RecordReports, AnEmptyTablePrintsItsLabelsAndFooter) {
  const ReportCase& c = ReportCases()[0];
  TSearchForm* form = SearchOf(c);
  TZelTable* table = form->Table();
  table->EmptyTable();
  ASSERT_EQ(table->RecordCount(), 0);
  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    PrintWith(form, c.Report(), [&](TBxStandardPreview& w) {
      ASSERT_EQ(w.BxPrinter()->PageCount(), 1);
      const std::vector<String> texts = PageTexts(*w.BxPrinter())[0];
      ExpectRecordPage(texts, c.Heading, u"", u"", u"");
      // The labels once: the detail band printed once.
      EXPECT_EQ(std::count(texts.begin(), texts.end(), String(u"Kód:")), 1);
    });
    EXPECT_EQ(table->RecordCount(), 0);
    EXPECT_FALSE(table->Filtered());
  });
}

// The footer's first text is the date and the time of the run, whole, in
// the process's short date and long time: the control widens to its text
// (it is no fixed box), which still ends before the version line begins.
TEST_F(RecordReports, TheFooterShowsTheDateAndTheTimeOfTheRun) {
  const ReportCase& c = ReportCases()[0];
  TSearchForm* form = SearchOf(c);
  TRecordReport* report = c.Report();
  struct Clock {
    int Hour, Minute, Second;
    const char16_t* Shown;
  };
  // A one-digit hour and the widest the time gets.
  for (const Clock& t : {Clock{9, 5, 3, u"2026. 12. 14. 9:05:03"}, Clock{23, 58, 58, u"2026. 12. 14. 23:58:58"}}) {
    SCOPED_TRACE(A(t.Shown));
    os::NowSource earlier = os::SetNowSource(
        [t] { return EncodeDate(2026, 12, 14) + EncodeTime(t.Hour, t.Minute, t.Second, 0); });
    FromMenu(TableWindowCases()[c.SearchWindow], [&] {
      PrintWith(form, report, [&](TBxStandardPreview& w) {
        const std::vector<bxtest::TextRec> texts = bxtest::TextsOf(*w.BxPrinter()->GetPage(1));
        auto text = [&](const String& Text) {
          return std::find_if(texts.begin(), texts.end(), [&](const bxtest::TextRec& r) { return r.Text == Text; });
        };
        auto shown = text(t.Shown);
        ASSERT_TRUE(shown != texts.end()) << "the footer lacks the date and time";
        // Widened to its text, the box still ends before the version line's.
        TBxPrintableSize* box = report->BxSysData1->Size();
        EXPECT_LE(box->Native(TBxPrintableSize::kLeft) + box->Native(TBxPrintableSize::kWidth),
                  report->BxLabel6->Size()->Native(TBxPrintableSize::kLeft));
      });
    });
    os::SetNowSource(earlier);
  }
}

// Values longer than their boxes: the name is cut at its box, the
// description at its own, and the record still takes one page.
TEST_F(RecordReports, LongValuesAreCutAtTheirBoxes) {
  const ReportCase& c = ReportCases()[1];
  TSearchForm* form = SearchOf(c);
  TZelTable* table = form->Table();
  String name;
  while (name.size() < 200) name += u"Őrző űrlapfűző ";
  name.resize(200);
  String description;
  for (int i = 0; description.size() < 30000; ++i)
    description += u"Sor " + os::Utf8ToString(std::to_string(i)) + u": árvíztűrő tükörfúrógép ŐŰ őű\r\n";
  table->AppendRecord({Variant(String(u"űűűűűű")), Variant(name), Variant(description)});
  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    ASSERT_TRUE(table->FindKey({Variant(String(u"űűűűűű"))}));
    PrintWith(form, c.Report(), [&](TBxStandardPreview& w) {
      ASSERT_EQ(w.BxPrinter()->PageCount(), 1);
      const std::vector<String> texts = PageTexts(*w.BxPrinter())[0];
      const String all = Joined(texts);
      EXPECT_NE(all.find(u"Őrző űrlapfűző"), String::npos);
      EXPECT_EQ(all.find(name), String::npos) << "the whole name does not fit its box";
      EXPECT_NE(all.find(u"Sor 0: árvíztűrő tükörfúrógép ŐŰ őű"), String::npos);
      EXPECT_EQ(all.find(u"Sor 999:"), String::npos) << "the description stops at its box";
      EXPECT_TRUE(Has(texts, u"Morvintódok jegyzéke V1.2.0.0"));
    });
  });
}

// The page: A4 at the report's size; the preview's screenshot and the
// recorded page as pictures; printed from the preview to the PDF-file
// printer as one page with the Hungarian letters; saved as a report file
// and loaded again as the same page.
TEST_F(RecordReports, ThePageOnScreenOnPaperAndInAFile) {
  const ReportCase& c = ReportCases()[0];
  TSearchForm* form = SearchOf(c);
  TRecordReport* report = c.Report();
  TZelTable* table = form->Table();
  AddFixture(table);
  os::ScopedTempDir dir;
  const std::string pdf = dir.Path() + "/rekord.pdf";
  const String saved = os::Utf8ToString(dir.Path() + "/rekord");
  EXPECT_EQ(report->PageWidth(), 2100);
  EXPECT_EQ(report->PageLength(), 2970);
  FromMenu(TableWindowCases()[c.SearchWindow], [&] {
    ASSERT_TRUE(table->FindKey({Variant(Fixture()[0].Code)}));
    PrintWith(form, report, [&](TBxStandardPreview& w) {
      TBxPrinter& printer = *w.BxPrinter();
      EXPECT_EQ(printer.PaperSize(), TBxPaperSize::A4);
      EXPECT_EQ(printer.Orientation(), poPortrait);
      std::unique_ptr<TMetafile> page = printer.GetPage(1);
      ASSERT_NE(page, nullptr);
      EXPECT_NEAR(double(page->Width()) / page->Height(), 210.0 / 297.0, 0.005);
      const bxtest::Records recorded = bxtest::RecordsOf(*page);

      QApplication::setActiveWindow(w.Widget());
      guitest::ProcessEvents();
      EXPECT_TRUE(w.Widget()->grab().toImage().save(guitest::OutputDir() + "/record-report-preview.png"));
      const QImage played = bxtest::Played(*page);
      int ink = 0;
      for (int y = 0; y < played.height(); y += 4)
        for (int x = 0; x < played.width(); x += 4) ink += played.pixel(x, y) != qRgb(255, 255, 255);
      EXPECT_GT(ink, 0) << "the played page is blank";
      EXPECT_TRUE(played.save(guitest::OutputDir() + "/record-report-page1.png"));

      std::unique_ptr<TPrinter> earlier = SetPrinter(
          std::make_unique<TPrinter>(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(pdf, 300))));
      w.DoPrint();
      SetPrinter(std::move(earlier));

      w.SaveTo(saved, 2);
      ASSERT_TRUE(w.LoadFrom(saved + u".BXP"));
      ASSERT_EQ(w.BxPrinter()->PageCount(), 1);
      std::unique_ptr<TMetafile> loaded = w.BxPrinter()->GetPage(1);
      ASSERT_NE(loaded, nullptr);
      EXPECT_TRUE(bxtest::RecordsOf(*loaded) == recorded) << "the loaded page differs from the one saved";
    });
  });
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string info = bxtest::RunCommand("pdfinfo '" + pdf + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
  const std::string text = bxtest::RunCommand("pdftotext '" + pdf + "' -");
  for (const String& value : {Fixture()[0].Code, Fixture()[0].Name, Fixture()[0].Description,
                              String(u"Tárolt Morvintód '03 adat"), String(u"Morvintódok jegyzéke V1.2.0.0")})
    EXPECT_NE(text.find(A(value)), std::string::npos) << A(value) << " in " << text;
}

// The reports take their places in the start-up order, hidden: after the
// picture window and after the '08 search window.
TEST_F(RecordReports, TheReportsAreMadeInTheirPlaceAtStartUp) {
  std::vector<String> names;
  for (int i = 0; i < app()->ComponentCount(); ++i) names.push_back(app()->Components(i)->Name());
  auto at = [&](const char16_t* name) { return std::find(names.begin(), names.end(), String(name)) - names.begin(); };
  EXPECT_EQ(at(u"BrisaReport9"), at(u"Form8") + 1);
  EXPECT_EQ(at(u"Form11"), at(u"BrisaReport9") + 1);
  EXPECT_EQ(at(u"BrisaReport15"), at(u"Form14") + 1);
  EXPECT_EQ(at(u"Form16"), at(u"BrisaReport15") + 1);
  EXPECT_EQ(BrisaReport9->DataSet(), TheDataModule10().tbl_03);
  EXPECT_EQ(BrisaReport15->DataSet(), TheDataModule10().tbl_08);
  EXPECT_EQ(BrisaReport9->Units(), TBxUnit::MM);
  EXPECT_EQ(BrisaReport9->BxDBRichText1->Size()->Native(TBxPrintableSize::kHeight), 2204);
  // The date and time keep their stored box until a print fits it to the
  // text: the design caption set on the way must not have shrunk it.
  EXPECT_EQ(BrisaReport9->BxSysData1->Size()->Native(TBxPrintableSize::kWidth), 317.5);
}

}  // namespace
