// The document viewer offscreen over documents written by real report
// runs: tabs, page navigation and keys, zooms and the status bar, search
// with its result list, hints and events on the page image, the buttons,
// loading through the file dialog, copying, progress, and the reports'
// `PreviewXML` and the document's own viewing calls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiKeys.h"
#include "platform/gui/GuiScrollBox.h"
#include "platform/gui/GuiStdCtrls.h"
#include "report/engine/BxComposite.h"
#include "report/export/BxExportUnit.h"
#include "report/export/BxXBrowser.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

struct Event {
  int Type;
  String Name;
  int Record;
  String Text;
};

// Runs `step` once a modal window of type `T` is up (polling the event
// loop), so a test answers the dialog a button opens.
template <class T>
void WhenModal(std::function<void(T*)> step, int tries = 300) {
  QTimer::singleShot(10, [step, tries] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      step(w);
    } else if (tries > 0) {
      WhenModal<T>(step, tries - 1);
    } else {
      ADD_FAILURE() << "no modal window came up";
      if (QWidget* any = QApplication::activeModalWidget()) any->close();
    }
  });
}

// The viewer windows open now.
std::vector<TBxXStandardViewer*> OpenViewers() {
  std::vector<TBxXStandardViewer*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* v = dynamic_cast<TBxXStandardViewer*>(gui::ControlOfWidget(w)); v && w->isVisible()) out.push_back(v);
  return out;
}

void CloseAll() {
  for (TBxXStandardViewer* v : OpenViewers()) v->Close();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class BxXBrowserTest : public xmltest::XmlDocFixture {
 protected:
  void SetUp() override {
    XmlDocFixture::SetUp();
    StandardDetail(R());
    Rows(20);
    R().SetReportTitle(u"Kódok");
    R().OnPrevXEvent = [this](TObject*, int type, const String& name, int rec, const String& text) {
      events_.push_back(Event{type, name, rec, text});
    };
  }
  void TearDown() override {
    iface_.reset();
    CloseAll();
    XmlDocFixture::TearDown();
  }

  // The document of the report run, shown in a viewer of its own.
  TBxXStandardViewer& Open(bool thumbs = true, bool search = true) {
    doc_->Showthumbs = thumbs;
    doc_->ShowSearch = search;
    doc_->LoadFromReport(R());
    EXPECT_TRUE(doc_->DocumentLoaded());
    iface_ = std::make_unique<TBxXMLStandardPreviewInterface>();
    iface_->SetDocument(doc_.get());
    doc_->SetImageControl(iface_->GetImageControl());
    doc_->RenderPage(doc_->CurrentPage());
    iface_->Show();
    QCoreApplication::processEvents();
    return *iface_->Viewer();
  }
  static String Panel(TBxXStandardViewer& v, int i) { return v.StatusBar->Panels()->Items(i)->Text(); }

  std::unique_ptr<TBxXMLStandardPreviewInterface> iface_;
  std::vector<Event> events_;
};

TEST_F(BxXBrowserTest, TabsFollowThumbnailsAndSearch) {
  struct Case {
    bool thumbs, search, tabs, find;
  } cases[] = {{false, false, false, false}, {true, false, true, false}, {false, true, true, true}, {true, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.thumbs) + std::to_string(c.search));
    TBxXStandardViewer& v = Open(c.thumbs, c.search);
    EXPECT_EQ(v.Tabs->Visible(), c.tabs);
    EXPECT_EQ(v.FindButton->Visible(), c.find);
    EXPECT_EQ(v.TabThumbs->TabVisible(), c.thumbs);
    EXPECT_EQ(v.TabSearchResult->TabVisible(), c.search);
    EXPECT_EQ(v.Caption(), u"Report Preview : Kódok");
    EXPECT_EQ(v.ThumbGrid->RowCount(), 3);
    iface_.reset();
    CloseAll();
  }
}

TEST_F(BxXBrowserTest, PagesKeysAndGoToPage) {
  TBxXStandardViewer& v = Open();
  EXPECT_EQ(Panel(v, 1), u"Page: 1 of 3");
  v.GoPrevious();
  EXPECT_EQ(v.PageNumber, 1);
  v.GoLast();
  v.GoNext();
  EXPECT_EQ(v.PageNumber, 3);
  EXPECT_EQ(doc_->CurrentPage(), 2);
  EXPECT_EQ(v.ThumbGrid->Row(), 2);
  EXPECT_EQ(Panel(v, 1), u"Page: 3 of 3");
  for (const char16_t* text : {u"0", u"abc", u"4", u"-1", u""}) {
    v.GotoPageText(u"2");
    v.GotoPageText(text);
    EXPECT_EQ(v.PageNumber, 1) << os::StringToUtf8(text);
  }
  v.GotoPageText(u" 3 ");
  EXPECT_EQ(v.PageNumber, 3);
  struct Key {
    uint16_t key;
    TShiftState shift;
    int from, to;
  } keys[] = {{VK_PRIOR, {}, 3, 2},     {VK_PRIOR, {ssCtrl}, 3, 1}, {VK_NEXT, {}, 1, 2},
              {VK_NEXT, {ssCtrl}, 1, 3}, {VK_HOME, {}, 3, 1},        {VK_END, {}, 1, 3}};
  for (const Key& k : keys) {
    v.SelectPage(k.from);
    uint16_t key = k.key;
    EXPECT_TRUE(v.PreviewKey(key, k.shift));
    EXPECT_EQ(v.PageNumber, k.to) << k.key;
  }
  // A key pressed on a control of the window reaches the window first.
  v.SelectPage(1);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
  QApplication::sendEvent(v.ScrollBox1->Widget(), &down);
  EXPECT_EQ(v.PageNumber, 2);
  // A thumbnail chosen shows its page.
  v.ThumbGrid->SetRow(1);
  EXPECT_EQ(v.PageNumber, 2);
  EXPECT_TRUE(v.PreviewKey(VK_ESCAPE, {}));
  QCoreApplication::processEvents();
  EXPECT_TRUE(OpenViewers().empty());
}

// A document shown again (a report previewed a second time keeps its
// document) opens on page 1 whatever page it was left on, also without
// thumbnails: the page shown is the one the status bar names.
TEST_F(BxXBrowserTest, DocumentShownAgainOpensOnItsFirstPage) {
  for (TBxZoomState state : {bxZoomToFit, bxZoomToWidth, bxZoom100, bxZoomOther}) {
    SCOPED_TRACE(int(state));
    doc_->InitViewerZoomState = state;
    TBxXStandardViewer& v = Open();
    v.GoLast();
    ASSERT_EQ(doc_->CurrentPage(), 2);
    iface_.reset();
    CloseAll();
    ASSERT_EQ(doc_->CurrentPage(), 2);
    TBxXStandardViewer& again = Open(false, false);
    EXPECT_EQ(again.PageNumber, 1);
    EXPECT_EQ(doc_->CurrentPage(), 0);
    EXPECT_EQ(Panel(again, 1), u"Page: 1 of 3");
    iface_.reset();
    CloseAll();
  }
}

TEST_F(BxXBrowserTest, ZoomsAndTheStatusBar) {
  TBxXStandardViewer& v = Open();
  v.SetBounds(0, 0, 700, 650);
  QCoreApplication::processEvents();
  v.DoZoom100();
  EXPECT_EQ(Panel(v, 0), u"Zoom: 100  %");
  EXPECT_TRUE(v.Zoom100->Down());
  EXPECT_EQ(v.Image1->Width(), int(std::lround(210 * 96 / 25.4)));
  v.DoZoomToWidth();
  EXPECT_EQ(v.ZoomState(), bxZoomToWidth);
  EXPECT_NEAR(v.Image1->Width(), v.ScrollBox1->ClientWidth() - 25, 1);
  v.DoZoomToFit();
  EXPECT_TRUE(v.ZoomFit->Down());
  EXPECT_NEAR(v.Image1->Height(), v.ScrollBox1->ClientHeight() - 30, 1);
  const int zoom = int(std::lround(doc_->ZoomFactor()));
  EXPECT_EQ(Panel(v, 0), os::Format(u"Zoom: %-4.0f %%", doc_->ZoomFactor()));
  EXPECT_LT(zoom, 100);
  // A fitted page follows the window (a horizontal scroll bar may come
  // with the wider page).
  v.SetBounds(0, 0, 700, 900);
  QCoreApplication::processEvents();
  EXPECT_GT(doc_->ZoomFactor(), zoom);
  EXPECT_NEAR(v.Image1->Height(), v.ScrollBox1->ClientHeight() - 30, 20);
  EXPECT_EQ(Panel(v, 2), u"Kódok");
  xmltest::SaveScreenshot(v.Widget()->grab().toImage(), "xdoc-viewer.png");
}

TEST_F(BxXBrowserTest, SearchFillsTheListAndFramesMatches) {
  TBxXStandardViewer& v = Open();
  v.DoZoom100();
  v.SetBounds(0, 0, 500, 400);
  QCoreApplication::processEvents();
  v.SearchFor(u"nincs ilyen", false);
  ASSERT_EQ(v.SearchResultBox->Items()->Count(), 1);
  EXPECT_EQ(v.SearchResultBox->Items()->Strings(0), u"No matching text");
  EXPECT_FALSE(v.SearchResultBox->Enabled());
  v.SearchFor(u"TÜKÖR", false);
  EXPECT_TRUE(v.SearchResultBox->Enabled());
  ASSERT_EQ(v.SearchResultBox->Items()->Count(), 20);
  EXPECT_EQ(v.SearchResultBox->ItemIndex(), 0);
  EXPECT_EQ(v.SearchTextLabel->Caption(), u"TÜKÖR");
  EXPECT_EQ(v.PageNumber, 1);
  // Matches are framed in red on the page shown.
  const QImage page = doc_->ScreenPage()->Image();
  int red = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (page.pixel(x, y) == qRgb(255, 0, 0)) ++red;
  EXPECT_GT(red, 0);
  // With case matching nothing is found.
  v.SearchFor(u"TÜKÖR", true);
  EXPECT_FALSE(v.SearchResultBox->Enabled());
  // The index is rebuilt when the document is given again, not doubled.
  v.SetDocument(doc_.get());
  v.SearchFor(u"tükör", false);
  EXPECT_EQ(v.SearchResultBox->Items()->Count(), 20);
  // The last result: its page, scrolled down to it.
  v.SearchFor(u"tükör", false);
  v.ResultSelected(19);
  EXPECT_EQ(v.PageNumber, 3);
  EXPECT_GT(v.ScrollBox1->VertScrollBar()->Position(), 0);
}

// The result list scrolls to the same place at the zoom shown, whatever
// the zoom was when the document was given to the viewer (and its text
// index built).
TEST_F(BxXBrowserTest, ResultScrollsAlikeWhateverTheZoomOfTheIndex) {
  TBxXStandardViewer& v = Open();
  v.SetBounds(0, 0, 500, 300);
  QCoreApplication::processEvents();
  auto scrolled = [&](double indexZoom) {
    doc_->SetZoomFactor(indexZoom);
    v.SetDocument(doc_.get());
    doc_->SetZoomFactor(150);
    v.SearchFor(u"tükör", false);
    v.ResultSelected(19);
    QCoreApplication::processEvents();
    return v.ScrollBox1->VertScrollBar()->Position();
  };
  const int at100 = scrolled(100);
  EXPECT_GT(at100, 0);
  EXPECT_NEAR(scrolled(50), at100, 2);
  EXPECT_NEAR(scrolled(200), at100, 2);
}

TEST_F(BxXBrowserTest, HintsAndEventsOnThePageImage) {
  TBxXStandardViewer& v = Open();
  v.DoZoom100();
  doc_->AddHint(u"label1", u"A label");
  auto label = std::find_if(doc_->PageItemList().begin(), doc_->PageItemList().end(),
                            [](const auto& entry) { return entry.first == u"Label1"; });
  ASSERT_NE(label, doc_->PageItemList().end());
  const TPageItem item = label->second;
  v.PageMouseMove(item.xpos + 3, item.ypos + 3);
  EXPECT_EQ(Panel(v, 3), u"A label");
  v.PageClick(item.xpos + 3, item.ypos + 3);
  v.PageMouseMove(2, 2);
  EXPECT_EQ(Panel(v, 3), u"");
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].Type, etMouseOver);
  EXPECT_EQ(events_[0].Record, item.DBRecord + 1);
  EXPECT_EQ(events_[1].Type, etControlClick);
  EXPECT_EQ(events_[1].Name, u"Label1");
  EXPECT_EQ(events_[1].Record, item.DBRecord + 1);
  EXPECT_EQ(events_[1].Text, xmltest::kHungarian);
  EXPECT_EQ(events_[2].Type, etMouseOut);
  EXPECT_EQ(events_[2].Name, u"");
  // The real mouse over the image's widget.
  events_.clear();
  QMouseEvent move(QEvent::MouseMove, QPointF(item.xpos + 3, item.ypos + 3), QPointF(), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(v.Image1->Widget(), &move);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].Type, etMouseOver);
  // The buttons hand printing and saving to the application.
  events_.clear();
  v.Print->Click();
  v.PrintSetup->Click();
  v.SaveReport->Click();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].Type, etPrintButton);
  EXPECT_EQ(events_[1].Type, etPrintSetup);
  EXPECT_EQ(events_[2].Type, etSaveButton);
}

TEST_F(BxXBrowserTest, LoadCopyAndProgress) {
  // A one-page document to load.
  const std::string other = Path("other.bxx");
  xmltest::WriteFile(other, std::vector<uint8_t>(
                                [] {
                                  std::string t = xmltest::DocText({"<Item Type=\"Text\" X=\"10\" Y=\"10\" "
                                                                    "Height=\"12\">egy</Item>\r\n"});
                                  return std::vector<uint8_t>(t.begin(), t.end());
                                }()));
  TBxXStandardViewer& v = Open();
  v.GoLast();
  WhenModal<QFileDialog>([other](QFileDialog* dialog) {
    EXPECT_TRUE(dialog->nameFilters().join(";").contains("*.bxx"));
    dialog->selectFile(QString::fromStdString(other));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  v.LoadReport->Click();
  EXPECT_EQ(doc_->Pagecount(), 1);
  EXPECT_EQ(v.PageNumber, 1);
  EXPECT_EQ(Panel(v, 1), u"Page: 1 of 1");
  EXPECT_EQ(v.ThumbGrid->RowCount(), 1);
  // Copy: the page as a picture.
  gui::Clipboard().Clear();
  v.copybutton->Click();
  const QImage copied = gui::Clipboard().Picture();
  EXPECT_EQ(copied.size(), QSize(int(std::lround(100 * 96 / 25.4)), int(std::lround(50 * 96 / 25.4))));
  // Progress shows only steps of five or more; 0 and 100 clear it.
  std::vector<std::pair<int, String>> steps = {{5, u"5%"},  {7, u"5%"}, {10, u"10%"}, {14, u"10%"},
                                               {100, u""}, {3, u""},  {5, u"5%"},   {0, u""}};
  for (const auto& [percent, shown] : steps) {
    v.BxPreviewProgressUpdate(percent);
    EXPECT_EQ(Panel(v, 0), shown) << percent;
  }
}

// ---- the viewing calls ----

TEST_F(BxXBrowserTest, PreviewXmlOfAReportAndOfAComposite) {
  bx::StartExportUnit();
  R().SetPreviewWidth(0);
  R().PrevShowThumbs = true;
  R().PreviewXML(false);
  std::vector<TBxXStandardViewer*> open = OpenViewers();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->Width(), 500);
  ASSERT_NE(open[0]->Document(), nullptr);
  EXPECT_EQ(open[0]->Document()->Pagecount(), 3);
  EXPECT_EQ(open[0]->Document()->Brisarep(), &R());
  xmltest::SaveScreenshot(open[0]->Widget()->grab().toImage(), "xdoc-previewxml.png");
  CloseAll();

  // A composite of two runs of reports shows both.
  TBrisaRep* second = MakeReport();
  Label(*second, 0, 0, u"második");
  TBxCompositeReport composite(owner_.get());
  composite.OnAddReports = [&](TObject*) {
    composite.Reports().push_back(&R());
    composite.Reports().push_back(second);
  };
  composite.PreviewXML();
  open = OpenViewers();
  ASSERT_EQ(open.size(), 1u);
  ASSERT_NE(open[0]->Document(), nullptr);
  EXPECT_GT(open[0]->Document()->Pagecount(), 3);
  TPageItemList found;
  open[0]->Document()->MakeTextIndex();
  open[0]->Document()->FindText(u"második", false, found);
  EXPECT_FALSE(found.empty());
  CloseAll();
  // The report freed with its document while nothing is open.
}

TEST_F(BxXBrowserTest, ModalPreviewXmlWaitsForTheWindow) {
  bx::StartExportUnit();
  R().PrevShowSearch = true;
  bool seen = false;
  WhenModal<QWidget>([&](QWidget* w) {
    auto* viewer = dynamic_cast<TBxXStandardViewer*>(gui::ControlOfWidget(w));
    ASSERT_NE(viewer, nullptr);
    seen = true;
    EXPECT_EQ(viewer->StatusBar->Panels()->Items(1)->Text(), u"Page: 1 of 3");
    EXPECT_TRUE(viewer->FindButton->Visible());
    viewer->PreviewKey(VK_ESCAPE, {});
  });
  R().PreviewXML(true);
  EXPECT_TRUE(seen);
  QCoreApplication::processEvents();
  EXPECT_TRUE(OpenViewers().empty());
}

TEST_F(BxXBrowserTest, ViewDocumentAndLoadAndViewXml) {
  // A missing file: quietly nothing.
  doc_->LoadAndViewXML(os::Utf8ToString(Path("missing.bxx")), nullptr, false);
  EXPECT_TRUE(OpenViewers().empty());
  EXPECT_FALSE(doc_->DocumentLoaded());
  doc_->ViewDocument(false);
  EXPECT_TRUE(OpenViewers().empty());
  // A file that exists.
  const std::string path = Path("three.bxx");
  xmltest::WriteFile(path, ExportXml(R()));
  doc_->Showthumbs = true;
  doc_->LoadAndViewXML(os::Utf8ToString(path), nullptr, false);
  ASSERT_EQ(OpenViewers().size(), 1u);
  EXPECT_EQ(OpenViewers()[0]->Document(), doc_.get());
  EXPECT_EQ(doc_->ImageControl(), OpenViewers()[0]->Image1);
  CloseAll();
  // The window went: the document no longer draws into it.
  EXPECT_EQ(doc_->ImageControl(), nullptr);
  doc_->SetZoomFactor(50);
  // From a stream, and the document freed while its window is open.
  TMemoryStream stream(ExportXml(R()));
  doc_->LoadAndViewXML(String(), &stream, false);
  ASSERT_EQ(OpenViewers().size(), 1u);
  TBxXStandardViewer* v = OpenViewers()[0];
  doc_.reset();
  EXPECT_EQ(v->Document(), nullptr);
  v->GoNext();
  v->SearchFor(u"x", false);
  CloseAll();
}

}  // namespace
