// The document viewer window, its search dialog and the default factory.
#include "report/export/BxXBrowser.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiClipboard.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiFileDialogs.h"
#include "platform/gui/GuiGrids.h"
#include "platform/gui/GuiImgList.h"
#include "platform/gui/GuiKeys.h"
#include "platform/gui/GuiScrollBox.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

namespace {

using gui::Place;

// The tool bar's pictures: the toolkit's standard icons, in button order.
constexpr QStyle::StandardPixmap kButtonImages[] = {
    QStyle::SP_TitleBarMaxButton,     QStyle::SP_ToolBarHorizontalExtensionButton,
    QStyle::SP_TitleBarNormalButton,  QStyle::SP_MediaSkipBackward,
    QStyle::SP_MediaSeekBackward,     QStyle::SP_MediaSeekForward,
    QStyle::SP_MediaSkipForward,      QStyle::SP_ArrowRight,
    QStyle::SP_FileDialogContentsView, QStyle::SP_FileDialogDetailedView,
    QStyle::SP_DialogApplyButton,     QStyle::SP_DialogSaveButton,
    QStyle::SP_DialogOpenButton,      QStyle::SP_FileLinkIcon,
    QStyle::SP_BrowserStop,           QStyle::SP_DialogCloseButton,
};

}  // namespace

// ------------------------------------------------------------------ dialog

// The preview's search dialog with this viewer's captions; its first button
// cancels, the second searches.
TBxXSearchDlg::TBxXSearchDlg(TComponent* owner) : TSearchDlg(owner) {
  SetName(u"BxXSearchDlg");
  SetCaption(u"BxX Text Search");
  Label1->SetCaption(u"Search for :");
  CheckBox1->SetCaption(u"Match Case");
  SpeedButton1->SetCaption(u"Cancel");
  // GetTextSearch reads cancel after ShowModal returns, so each button sets it before closing.
  SpeedButton1->SetOnClick([this](TObject*) {
    cancel = true;
    Close();
  });
  SpeedButton2->SetCaption(u"Search");
  SpeedButton2->SetOnClick([this](TObject*) {
    cancel = false;
    Close();
  });
}

// ------------------------------------------------------------- page image

TBxXPageImage::TBxXPageImage(TComponent* owner) : TImage(owner) {
  // Without mouse tracking the widget reports moves only while a button is held, and the hover
  // hints would not appear.
  if (Widget()) Widget()->setMouseTracking(true);
}

bool TBxXPageImage::WidgetEvent(QWidget* watched, QEvent* event) {
  // A move goes only to the viewer's handler, and false lets the widget still handle it.
  if (watched == Widget() && event->type() == QEvent::MouseMove && OnPageMouseMove) {
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    gui::Guarded(this, [&] { OnPageMouseMove(p.x(), p.y()); });
    return false;
  }
  // A press goes to the base image first; the viewer's handler runs after it, and the base's
  // answer is returned.
  const bool eaten = TImage::WidgetEvent(watched, event);
  if (watched == Widget() && event->type() == QEvent::MouseButtonPress && OnPageClick) {
    const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    gui::Guarded(this, [&] { OnPageClick(p.x(), p.y()); });
  }
  return eaten;
}

// ------------------------------------------------------------------ window

TToolButton* TBxXStandardViewer::Button(const String& name, const String& hint, int image, TNotifyEvent click) {
  // Buttons are parented to ToolBar1, so the tool bar must exist before the first call; image
  // indexes into Images, which follows kButtonImages' order.
  auto* button = new TToolButton(this);
  button->SetParent(ToolBar1);
  button->SetName(name);
  button->SetHint(hint);
  button->SetShowHint(true);
  button->SetImageIndex(image);
  button->SetOnClick(std::move(click));
  return button;
}

TBxXStandardViewer::TBxXStandardViewer(TComponent* owner) : TForm(owner) {
  SetName(u"BxXStandardViewer");
  SetClientWidth(692);
  SetClientHeight(620);
  SetPosition(poScreenCenter);
  SetKeyPreview(true);
  SetShowHint(true);

  Images = new TImageList(this);
  Images->SetWidth(16);
  Images->SetHeight(16);
  // Index i in Images is kButtonImages[i], which is the number each Button call below passes.
  for (QStyle::StandardPixmap pixmap : kButtonImages)
    Images->Add(QApplication::style()->standardIcon(pixmap).pixmap(16, 16).toImage());

  ToolBar1 = Place<TToolBar>(this, this, 0, 0, 692, 29);
  ToolBar1->SetAlign(alTop);
  ToolBar1->SetImages(Images);
  ZoomFit = Button(u"ZoomFit", u"Zoom to fit", 0, [this](TObject*) { DoZoomToFit(); });
  ZoomToWidth = Button(u"ZoomToWidth", u"Zoom to width", 1, [this](TObject*) { DoZoomToWidth(); });
  Zoom100 = Button(u"Zoom100", u"100% Size", 2, [this](TObject*) { DoZoom100(); });
  // The three zoom buttons are grouped check buttons; ZoomChanged decides which one is down.
  for (TToolButton* b : {ZoomFit, ZoomToWidth, Zoom100}) {
    b->SetStyle(tbsCheck);
    b->SetGrouped(true);
  }
  FirstPage = Button(u"FirstPage", u"First page", 3, [this](TObject*) { GoFirst(); });
  PreviousPage = Button(u"PreviousPage", u"Previous page", 4, [this](TObject*) { GoPrevious(); });
  nextpage = Button(u"nextpage", u"Next page", 5, [this](TObject*) { GoNext(); });
  LastPage = Button(u"LastPage", u"Last page", 6, [this](TObject*) { GoLast(); });
  GotoPageButton = Button(u"GotoPageButton", u"Select a Page", 7, [this](TObject*) { GotoPageClick(); });
  FindButton = Button(u"FindButton", u"Search for Text", 8, [this](TObject*) { FindClick(); });
  PrintSetup = Button(u"PrintSetup", u"Printer setup", 9, [this](TObject*) { Fire(etPrintSetup); });
  Print = Button(u"Print", u"Print", 10, [this](TObject*) { Fire(etPrintButton); });
  SaveReport = Button(u"SaveReport", u"Save report", 11, [this](TObject*) { Fire(etSaveButton); });
  LoadReport = Button(u"LoadReport", u"Load report", 12, [this](TObject*) { LoadClick(); });
  copybutton = Button(u"copybutton", u"Copy page to clipboard", 13, [this](TObject*) { CopyPage(); });
  // This button has no click handler and stays disabled and hidden.
  cancelbutton = Button(u"cancelbutton", u"Cancel the report", 14, {});
  cancelbutton->SetEnabled(false);
  cancelbutton->SetVisible(false);
  ExitButton = Button(u"ExitButton", u"Close Preview", 15, [this](TObject*) { Close(); });
  ExitButton->SetCaption(u"&Close");

  StatusBar = new TStatusBar(this);
  StatusBar->SetParent(this);
  StatusBar->SetAlign(alBottom);
  // Panel 0 shows the zoom or progress, panel 1 the page, panel 2 the title and panel 3 the hint
  // of the control under the mouse.
  for (int width : {80, 120, 200, 200}) StatusBar->Panels()->Add()->SetWidth(width);
  StatusBar->Panels()->Items(0)->SetAlignment(taRightJustify);
  Gauge = Place<TProgressBar>(this, StatusBar, 2, 2, 100, 10);
  Gauge->SetVisible(false);

  Tabs = Place<TPageControl>(this, this, 0, 29, 160, 560);
  Tabs->SetAlign(alLeft);
  TabThumbs = new TTabSheet(this);
  TabThumbs->SetPageControl(Tabs);
  TabThumbs->SetCaption(u"ThumbNails");
  ThumbGrid = Place<TDrawGrid>(this, TabThumbs, 0, 0, 152, 520);
  ThumbGrid->SetAlign(alClient);
  ThumbGrid->SetColCount(1);
  ThumbGrid->SetFixedCols(0);
  ThumbGrid->SetFixedRows(0);
  ThumbGrid->SetRowCount(1);
  ThumbGrid->SetOptions(TGridOptions{goRowSelect, goThumbTracking});
  // The grid row is the zero-based page index.
  ThumbGrid->SetOnDrawCell([this](TObject*, int, int row, const TRect& rect, TGridDrawState) { DrawThumb(row, rect); });
  ThumbGrid->SetOnSelectCell([this](TObject*, int, int row, bool&) {
    // selecting_thumb_ is set while the code moves the row itself, so a programmatic SetRow does
    // not select a page a second time.
    if (!selecting_thumb_) SelectPage(row + 1);
  });
  ThumbGrid->SetOnResize([this](TObject*) { ResizeThumb(); });
  TabSearchResult = new TTabSheet(this);
  TabSearchResult->SetPageControl(Tabs);
  TabSearchResult->SetCaption(u"Search Results");
  GroupBox1 = Place<TGroupBox>(this, TabSearchResult, 2, 2, 148, 44);
  GroupBox1->SetCaption(u"Search Text");
  SearchTextLabel = Place<TLabel>(this, GroupBox1, 8, 18, 132, 16);
  SearchResultBox = Place<TListBox>(this, TabSearchResult, 2, 50, 148, 470);
  // ResultSelected ignores an index outside results_, including the "No matching text" line and no
  // selection.
  SearchResultBox->SetOnClick([this](TObject*) { ResultSelected(SearchResultBox->ItemIndex()); });

  ScrollBox1 = Place<TScrollBox>(this, this, 160, 29, 532, 560);
  ScrollBox1->SetAlign(alClient);
  ScrollBox1->HorzScrollBar()->SetTracking(true);
  ScrollBox1->VertScrollBar()->SetTracking(true);
  Image1 = Place<TBxXPageImage>(this, ScrollBox1, 0, 0, 10, 10);
  Image1->OnPageMouseMove = [this](int x, int y) { PageMouseMove(x, y); };
  Image1->OnPageClick = [this](int x, int y) { PageClick(x, y); };

  Open1 = new TOpenDialog(this);
  Open1->SetFilter(u"XML and BxX files|*.xml;*.bxx");

  SetCaption(u"Report Preview : ");
  // The page box follows the window: a fitted zoom is fitted again.
  ScrollBox1->SetOnResize([this](TObject*) {
    if (FZoomState == bxZoomToFit)
      DoZoomToFit();
    else if (FZoomState == bxZoomToWidth)
      DoZoomToWidth();
  });
  SetOnClose([this](TObject*, TCloseAction& action) {
    // closed_ makes a second close request do nothing.
    if (closed_) return;
    Closing();
    action = caFree;
    // A window shown without waiting frees itself once its close has run;
    // a modal one belongs to the interface that showed it.
    if (!Modal()) QMetaObject::invokeMethod(qApp, [this] { delete this; }, Qt::QueuedConnection);
  });
  LastProgress = 0;
  PageNumber = 1;
}

TBxXStandardViewer::~TBxXStandardViewer() {
  // The controls go after this part of the window: none may call back.
  ThumbGrid->SetOnResize({});
  ThumbGrid->SetOnSelectCell({});
  ThumbGrid->SetOnDrawCell({});
  ScrollBox1->SetOnResize({});
  SearchResultBox->SetOnClick({});
  Image1->OnPageMouseMove = nullptr;
  Image1->OnPageClick = nullptr;
  // The document stops notifying this window, and it loses the page image if it still draws into
  // Image1.
  if (FBxXDocument) {
    FBxXDocument->RemoveFreeNotification(this);
    if (FBxXDocument->ImageControl() == Image1) FBxXDocument->SetImageControl(nullptr);
  }
}

void TBxXStandardViewer::Notification(TComponent* component, TOperation operation) {
  TForm::Notification(component, operation);
  // Every command checks FBxXDocument, so clearing it here leaves the window inert once the
  // document is freed.
  if (operation == opRemove && component == FBxXDocument) FBxXDocument = nullptr;
}

void TBxXStandardViewer::Closing() {
  closed_ = true;
  // The row goes back to 0 without selecting a page.
  selecting_thumb_ = true;
  if (ThumbGrid->RowCount() > 0) ThumbGrid->SetRow(0);
  selecting_thumb_ = false;
  // Undoes the application's most recent override cursor.
  QApplication::restoreOverrideCursor();
}

void TBxXStandardViewer::SetDocument(TBxXDocument* aDoc) {
  // The free notification is registered only when the document changes; the settings below are
  // applied on every call, as LoadFrom relies on.
  if (FBxXDocument != aDoc) {
    if (FBxXDocument) FBxXDocument->RemoveFreeNotification(this);
    FBxXDocument = aDoc;
    if (aDoc) aDoc->FreeNotification(this);
  }
  if (!aDoc) return;
  try {
    ShowThumbs = aDoc->Showthumbs;
    ShowSearch = aDoc->ShowSearch;
    Tabs->SetVisible(ShowThumbs || ShowSearch);
    selecting_thumb_ = true;
    // The grid keeps at least one row, even for a document of no pages.
    ThumbGrid->SetRowCount(std::max(aDoc->Pagecount(), 1));
    ThumbGrid->SetRow(0);
    selecting_thumb_ = false;
    TabThumbs->SetTabVisible(ShowThumbs);
    if (!ShowSearch) {
      TabSearchResult->SetTabVisible(false);
      FindButton->SetVisible(false);
    } else {
      TabSearchResult->SetTabVisible(true);
    }
  } catch (const std::exception&) {
    // The guard flag is cleared even when the grid throws.
    selecting_thumb_ = false;
  }
  if (ShowSearch) {
    aDoc->MakeTextIndex();
    // ResultSelected scales the indexed positions from this zoom to the zoom being shown.
    index_zoom_ = aDoc->ZoomFactor();
  }
  FTitle = aDoc->ReportTitle();
  SetCaption(u"Report Preview : " + FTitle);
  ToolBar1->SetVisible(aDoc->ShowToolbar);
  Print->SetVisible(aDoc->ShowPrintButtons);
  PrintSetup->SetVisible(aDoc->ShowPrintButtons);
  LoadReport->SetVisible(aDoc->ShowLoadButton);
  SaveReport->SetVisible(aDoc->ShowSaveButton);
  SetWindowState(TWindowState(aDoc->InitViewerState));
  // The initial size is applied only to a window that is not maximized.
  if (WindowState() != wsMaximized) SetBounds(Left(), Top(), aDoc->InitViewerWidth, aDoc->InitViewerHeight);
  FindButton->SetVisible(ShowSearch);
  FReportOrientation = aDoc->Orientation();
  // The document shows page 1 too: one shown before may have been left on
  // another page, and the fitted zooms below select no page.
  PageNumber = 1;
  aDoc->SetCurrentPage(0);
  switch (aDoc->InitViewerZoomState) {
    case bxZoomToFit: DoZoomToFit(); break;
    case bxZoomToWidth: DoZoomToWidth(); break;
    case bxZoom100: DoZoom100(); break;
    // No zoom is applied; the state is only recorded, so the page is not rendered here.
    case bxZoomOther: FZoomState = bxZoomOther; break;
  }
  ResizeThumb();
  UpdateInfo();
}

void TBxXStandardViewer::UpdateInfo() {
  const int count = FBxXDocument ? FBxXDocument->Pagecount() : 0;
  // Example: "Page: 3 of 10"; without a document the count is 0.
  StatusBar->Panels()->Items(1)->SetText(os::Format(u"Page: %-d of %-d", PageNumber, count));
  StatusBar->Panels()->Items(2)->SetText(FTitle);
  StatusBar->Panels()->Items(0)->SetText(
      os::Format(u"Zoom: %-4.0f %%", FBxXDocument ? FBxXDocument->ZoomFactor() : 100.0));
}

void TBxXStandardViewer::ZoomChanged(TBxZoomState state, bool render) {
  FZoomState = state;
  // DoZoom100 passes false, so no page is rendered here for that zoom.
  if (FBxXDocument && render) FBxXDocument->RenderPage(FBxXDocument->CurrentPage());
  for (TToolButton* b : {ZoomFit, ZoomToWidth, Zoom100}) b->SetDown(false);
  if (state == bxZoomToFit) ZoomFit->SetDown(true);
  if (state == bxZoomToWidth) ZoomToWidth->SetDown(true);
  if (state == bxZoom100) Zoom100->SetDown(true);
  UpdateInfo();
  // Pending events run here so the new page and status can be painted before the caller goes on.
  QCoreApplication::processEvents();
}

void TBxXStandardViewer::DoZoomToFit() {
  if (!FBxXDocument) return;
  // Thirty pixels of the box's height are left as a margin; example: a 560-pixel client height
  // fits the page to 530.
  FBxXDocument->ZoomToHeight(ScrollBox1->ClientHeight() - 30);
  ZoomChanged(bxZoomToFit);
}

void TBxXStandardViewer::DoZoomToWidth() {
  if (!FBxXDocument) return;
  FBxXDocument->ZoomToWidth(ScrollBox1->ClientWidth() - 25);
  ZoomChanged(bxZoomToWidth);
}

void TBxXStandardViewer::DoZoom100() {
  if (!FBxXDocument) return;
  FBxXDocument->SetZoomFactor(100);
  ZoomChanged(bxZoom100, false);
}

void TBxXStandardViewer::SelectPage(int aPageNumber) {
  if (!FBxXDocument) return;
  // The document gets the zero-based index and PageNumber keeps the number as given, whether or
  // not it is in range.
  FBxXDocument->SetCurrentPage(aPageNumber - 1);
  PageNumber = aPageNumber;
  UpdateInfo();
  // The thumbnail row moves only for a page that exists and has a row, and only while thumbnails
  // are shown.
  if (aPageNumber >= 1 && aPageNumber <= FBxXDocument->Pagecount() && ShowThumbs &&
      aPageNumber - 1 < ThumbGrid->RowCount()) {
    selecting_thumb_ = true;
    try {
      // A failure to move the row is ignored, and the flag is cleared below either way.
      ThumbGrid->SetRow(aPageNumber - 1);
    } catch (const std::exception&) {
    }
    selecting_thumb_ = false;
  }
}

void TBxXStandardViewer::GoNext() {
  if (!FBxXDocument) return;
  // Examples: PageNumber 0 goes to 2; page 5 of 5 stays at 5; with no pages the result is 1.
  SelectPage(std::min(std::max(PageNumber, 1) + 1, std::max(FBxXDocument->Pagecount(), 1)));
}

void TBxXStandardViewer::GoLast() {
  if (FBxXDocument) SelectPage(FBxXDocument->Pagecount());
}

void TBxXStandardViewer::GotoPageText(const String& text) {
  int64_t value = 0;
  int page = 1;
  // The value is parsed as 64-bit and range-checked before being narrowed to int; example: " 3 "
  // gives page 3, while "12" with 10 pages gives page 1.
  if (os::TryStrToInt(os::Trim(text), value) && FBxXDocument && value >= 1 && value <= FBxXDocument->Pagecount())
    page = int(value);
  SelectPage(page);
}

void TBxXStandardViewer::GotoPageClick() {
  // The box starts with the current page number.
  GotoPageText(gui::InputBox(u"Select Page", u"Go to page >>", os::IntToStr(PageNumber)));
}

bool TBxXStandardViewer::GetTextSearch(bool& MatchCase, String& AText) {
  // The dialog has no owner and is destroyed when this method returns.
  TBxXSearchDlg dialog(nullptr);
  dialog.ShowModal();
  if (dialog.cancel) return false;
  MatchCase = dialog.GetCase();
  AText = dialog.GetText();
  return true;
}

void TBxXStandardViewer::FindClick() {
  bool matchCase = false;
  String text;
  if (GetTextSearch(matchCase, text)) SearchFor(text, matchCase);
}

void TBxXStandardViewer::SearchFor(const String& text, bool matchCase) {
  if (!FBxXDocument) return;
  SearchTextLabel->SetCaption(text);
  SearchResultBox->Items()->Clear();
  SearchResultBox->SetEnabled(true);
  results_.clear();
  // The document keeps the search text; the render below uses it to frame the matches.
  FBxXDocument->SetSearchText(text);
  FBxXDocument->FindText(text, matchCase, results_);
  // Each result is a pair of its list entry and its page item, listed in the order FindText gave
  // them.
  for (const auto& [entry, item] : results_) SearchResultBox->Items()->Add(entry);
  if (!results_.empty()) {
    if (ShowSearch) Tabs->SetActivePage(TabSearchResult);
    SearchResultBox->SetItemIndex(0);
    // The first match is shown right away.
    ResultSelected(0);
  } else {
    SearchResultBox->Items()->Add(u"No matching text");
    SearchResultBox->SetEnabled(false);
  }
  // The page again, its matches framed, and the thumbnails.
  FBxXDocument->RenderPage(FBxXDocument->CurrentPage());
  ThumbGrid->Invalidate();
}

void TBxXStandardViewer::ResultSelected(int index) {
  if (!FBxXDocument || index < 0 || index >= int(results_.size())) return;
  const TPageItem& item = results_[size_t(index)].second;
  // DBRecord is the item's zero-based page.
  SelectPage(item.DBRecord + 1);
  // The index holds the item's place on the page at the zoom it was built
  // at: the view goes to it at the zoom shown, the item in the middle.
  const double indexed = std::isfinite(index_zoom_) && index_zoom_ > 0 ? index_zoom_ : 100;
  // Example: an item at ypos 800, indexed at zoom 100 and shown at zoom 50 in a 500-pixel box,
  // gives 800 * 50 / 100 - 250 = 150.
  const double y = item.ypos * FBxXDocument->ZoomFactor() / indexed - ScrollBox1->ClientHeight() / 2.0;
  // An item near the top (y of 1 or less) leaves the scroll position unchanged.
  if (y > 1) ScrollBox1->VertScrollBar()->SetPosition(int(std::lround(y)));
}

bool TBxXStandardViewer::PreviewKey(uint16_t key, TShiftState shift) {
  const bool ctrl = shift.Contains(ssCtrl);
  switch (key) {
    case VK_ESCAPE: Close(); return true;
    // Ctrl+Page Up goes to the first page and Page Up alone to the previous one; Page Down works
    // the same way toward the end.
    case VK_PRIOR: ctrl ? GoFirst() : GoPrevious(); return true;
    case VK_NEXT: ctrl ? GoLast() : GoNext(); return true;
    case VK_HOME: GoFirst(); return true;
    case VK_END: GoLast(); return true;
    default: return false;
  }
}

bool TBxXStandardViewer::KeyDown(uint16_t& key, TShiftState shift) {
  // KeyPreview lets the form see these keys before the focused control does.
  if (PreviewKey(key, shift)) return true;
  return TForm::KeyDown(key, shift);
}

void TBxXStandardViewer::PageMouseMove(int x, int y) {
  if (!FBxXDocument) return;
  String name, text;
  int rec = 0;
  if (FBxXDocument->GetControlFromPosition(x, y, name, rec, text)) {
    StatusBar->Panels()->Items(3)->SetText(FBxXDocument->GetHint(name));
    // The record is passed one-based; a miss fires a mouse-out event with no name and record 0.
    FBxXDocument->FireEvent(etMouseOver, name, rec + 1, text);
  } else {
    StatusBar->Panels()->Items(3)->SetText(String());
    FBxXDocument->FireEvent(etMouseOut, String(), rec, text);
  }
}

void TBxXStandardViewer::PageClick(int x, int y) {
  if (!FBxXDocument) return;
  String name, text;
  int rec = 0;
  // A control is tried before a band; a control's record is passed plus one and a band's as the
  // document returned it.
  if (FBxXDocument->GetControlFromPosition(x, y, name, rec, text))
    FBxXDocument->FireEvent(etControlClick, name, rec + 1, text);
  else if (FBxXDocument->GetBandFromPosition(x, y, name, rec, text))
    FBxXDocument->FireEvent(etBandClick, name, rec, text);
}

void TBxXStandardViewer::Fire(TBxPrevXEventType type) {
  // These events carry no name or text and record 0.
  if (FBxXDocument) FBxXDocument->FireEvent(type, String(), 0, String());
}

void TBxXStandardViewer::LoadClick() {
  if (Open1->Execute()) LoadFrom(Open1->FileName());
}

void TBxXStandardViewer::LoadFrom(const String& fileName) {
  if (!FBxXDocument) return;
  FBxXDocument->LoadFromFile(fileName);
  // Setting the same document again reapplies its settings, resizes the thumbnail rows and
  // rebuilds the text index for the new file.
  SetDocument(FBxXDocument);
  FBxXDocument->RenderPage(0);
  SelectPage(1);
  ThumbGrid->Invalidate();
}

void TBxXStandardViewer::CopyPage() {
  if (!FBxXDocument || !FBxXDocument->DocumentLoaded()) return;
  TBitmap page;
  FBxXDocument->RenderPageToBM(page, FBxXDocument->CurrentPage());
  // Nothing reaches the clipboard when the render gave an empty bitmap.
  if (!page.Empty()) gui::Clipboard().SetPicture(page.Image());
}

void TBxXStandardViewer::BxPreviewProgressUpdate(int progress) {
  TStatusPanel* panel = StatusBar->Panels()->Items(0);
  // 0 and 100 clear the panel and restart the count.
  if (progress == 0 || progress == 100) {
    panel->SetText(String());
    LastProgress = 0;
  } else if (progress >= LastProgress + 5) {
    panel->SetText(os::IntToStr(progress) + u"%");
    LastProgress = progress;
  }
}

void TBxXStandardViewer::ResizeThumb() {
  // Nothing is done without a loaded document of positive width, which also keeps the ratio below
  // from dividing by zero.
  if (!FBxXDocument || !FBxXDocument->DocumentLoaded() || FBxXDocument->Pagewidth() <= 0) return;
  const int colWidth = ThumbGrid->ClientWidth() - 4;
  if (colWidth <= 20) return;
  ThumbGrid->SetColWidths(0, colWidth);
  ThumbDrawWidth = colWidth - 20;
  // Example: a 164-pixel grid gives a 160-pixel column and a 140-pixel thumbnail; a 2100 by 2970
  // page then gives height 198 and a left margin of 10.
  ThumbDrawHeight = int(std::lround(ThumbDrawWidth * FBxXDocument->Pageheight() / FBxXDocument->Pagewidth()));
  ThumbDrawHeight = std::clamp(ThumbDrawHeight, 1, 32767);
  ThumbGrid->SetDefaultRowHeight(ThumbDrawHeight);
  ThumbLeftMargin = (colWidth - ThumbDrawWidth) / 2;
  ThumbTopMargin = 5;
  // The fitted zooms are refitted to the new size; otherwise the current page is selected again.
  switch (FZoomState) {
    case bxZoomToFit: DoZoomToFit(); break;
    case bxZoomToWidth: DoZoomToWidth(); break;
    default: SelectPage(PageNumber); break;
  }
}

void TBxXStandardViewer::DrawThumb(int row, const TRect& rect) {
  if (!FBxXDocument) return;
  std::unique_ptr<TBitmap> thumb =
      FBxXDocument->RenderThumbnail(row, Rect(rect.Left, rect.Top, rect.Right - 10, rect.Bottom - 10));
  if (thumb) ThumbGrid->Canvas()->Draw(rect.Left + 5, rect.Top + 5, *thumb);
}

void TBxXStandardViewer::ShowViewer() {
  // Only the position comes from the document; the size set by SetDocument is kept.
  if (FBxXDocument && WindowState() != wsMaximized)
    SetBounds(FBxXDocument->InitViewerLeft, FBxXDocument->InitViewerTop, Width(), Height());
  Show();
  UpdateInfo();
}

// ----------------------------------------------------------------- factory

TBxXMLStandardPreviewInterface::TBxXMLStandardPreviewInterface(TComponent* owner)
    : TBxXMLPreviewInterface(owner), FStandPrev(TBxXStandardViewer::CreatePreview(nullptr)) {}

TBxXMLStandardPreviewInterface::~TBxXMLStandardPreviewInterface() {
  // A window shown without waiting lives on and frees itself when closed.
  if (!shown_) delete FStandPrev;
}

void TBxXMLStandardPreviewInterface::Show() {
  // Once shown, the window is no longer this interface's to free.
  shown_ = true;
  FStandPrev->ShowViewer();
}

void TBxXMLStandardPreviewInterface::ShowModal() {
  // It is placed as ShowViewer places it, but shown_ stays false, so this interface still frees
  // the window afterward.
  if (FStandPrev->Document() && FStandPrev->WindowState() != wsMaximized)
    FStandPrev->SetBounds(FStandPrev->Document()->InitViewerLeft, FStandPrev->Document()->InitViewerTop,
                          FStandPrev->Width(), FStandPrev->Height());
  FStandPrev->UpdateInfo();
  FStandPrev->ShowModal();
}

TImage* TBxXMLStandardPreviewInterface::GetImageControl() { return FStandPrev->GetImage(); }

void TBxXMLStandardPreviewInterface::SetDocument(TBxXDocument* aDoc) { FStandPrev->SetDocument(aDoc); }

std::unique_ptr<TBxXMLPreviewInterface> bx::MakeStandardXmlViewer() {
  // The interface has no owner; the caller's pointer owns it.
  return std::make_unique<TBxXMLStandardPreviewInterface>();
}
