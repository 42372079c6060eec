// The standard preview window and its search dialog.
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>

#include "platform/gui/GuiApplication.h"
#include "platform/graphics/GfxBitmap.h"
#include "platform/gui/GuiButtons.h"
#include "platform/gui/GuiClipboard.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiDialogs.h"
#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiFileDialogs.h"
#include "platform/gui/GuiImgList.h"
#include "platform/gui/GuiKeys.h"
#include "platform/gui/GuiMenus.h"
#include "platform/gui/GuiStdCtrls.h"
#include "platform/gui/GuiText.h"
#include "platform/os/OsString.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxComposite.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxPrev.h"
#include "report/engine/BxPrevSearch.h"
#include "report/engine/BxPrntrPageList.h"

namespace {

// Formats `n` in decimal through `std::to_string` and converts it to the string type, so 12
// becomes "12" and -3 becomes "-3"; every page count, zoom and menu name in the window is built
// with it.
String Num(int n) { return os::Utf8ToString(std::to_string(n)); }

using gui::Place;

}  // namespace

// ------------------------------------------------------------------ dialog

TSearchDlg::TSearchDlg(TComponent* owner) : TForm(owner) {
  // The dialog's size and its controls' positions are fixed. `cancel` starts true, so closing the
  // dialog by any route other than the Search button counts as a cancel.
  SetBorderStyle(bsDialog);
  SetBorderIcons({});
  SetClientWidth(305);
  SetClientHeight(118);
  SetPosition(poScreenCenter);
  SetCaption(u"Search for Text");
  Label1 = Place<TLabel>(this, this, 12, 12, 280, 16);
  Label1->SetCaption(u"Search Text");
  Edit1 = Place<TEdit>(this, this, 12, 32, 280, 22);
  CheckBox1 = Place<TCheckBox>(this, this, 12, 60, 280, 20);
  CheckBox1->SetCaption(u"Match case");
  SpeedButton1 = Place<TSpeedButton>(this, this, 120, 86, 80, 25);
  SpeedButton1->SetCaption(u"Search");
  // Clears `cancel` before closing. `FindClick` reads the flag only after `ShowModal` returns, and
  // runs the search only when this button ended the dialog.
  SpeedButton1->SetOnClick([this](TObject*) {
    cancel = false;
    Close();
  });
  SpeedButton2 = Place<TSpeedButton>(this, this, 212, 86, 80, 25);
  SpeedButton2->SetCaption(u"Cancel");
  SpeedButton2->SetOnClick([this](TObject*) {
    cancel = true;
    Close();
  });
}

// Returns the edit's text exactly as typed, without trimming; an empty text goes to `SearchFor`
// unchanged.
String TSearchDlg::GetText() const { return Edit1->Text(); }
bool TSearchDlg::GetCase() const { return CheckBox1->Checked(); }

// ------------------------------------------------------------------ window

TToolButton* TBxStandardPreview::Button(const String& name, const String& hint, TNotifyEvent click) {
  // The button belongs to the form and lives in the tool bar; its picture index comes from its
  // place among the real buttons, not from its name.
  auto* button = new TToolButton(this);
  button->SetParent(ToolBar);
  button->SetName(name);
  button->SetHint(hint);
  // The pictures stand in the buttons' order.
  int image = 0;
  // The count covers every button already in the bar except this one, and skips separators.
  // Example: `FirstPage` follows four buttons and one separator, so it gets image 4, which is
  // `Glyph::First`. A new button therefore needs a glyph at the same position in `Glyph`.
  for (int i = 0; i < ToolBar->ButtonCount(); ++i)
    if (ToolBar->Buttons(i) != button && ToolBar->Buttons(i)->Style() != tbsSeparator) ++image;
  button->SetImageIndex(image);
  button->SetOnClick(std::move(click));
  return button;
}

// A separator takes room in the bar but is skipped by `Button`'s count, so it uses no picture.
void TBxStandardPreview::Separator() {
  auto* gap = new TToolButton(this);
  gap->SetParent(ToolBar);
  gap->SetStyle(tbsSeparator);
}

namespace {

// The tool bar's pictures, one per button in the bar's order, drawn here
// so they look the same on every desktop (16 x 16 on a transparent ground).
enum class Glyph {
  Fit, Width, Hundred, ZoomMenu, First, Previous, Next, Last, GoTo, Find, Copy, Setup, Print, Load, Save, Cancel,
  Exit
};

// Draws one picture into a 16 x 16 ARGB image cleared to transparent. The helpers change the
// painter's pen and brush and leave them changed, so every case sets the colours it needs before
// drawing.
QImage DrawGlyph(Glyph glyph) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(30, 30, 30), blue(30, 80, 170), red(190, 30, 30);
  auto page = [&](QRectF r) {
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawRect(r);
  };
  auto triangle = [&](double tip, bool right) {
    // The triangle's tip sits at x = `tip`, its back 6 pixels away, spanning y 3 to 13 around the
    // middle line y = 8. `right` true makes it point right; for example, tip 12 puts the back at x
    // = 6.
    const double back = right ? tip - 6 : tip + 6;
    p.drawPolygon(QPolygonF({QPointF(tip, 8), QPointF(back, 3), QPointF(back, 13)}));
  };
  auto text = [&](const QString& t, QColor color, int size) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(size);
    font.setBold(true);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, t);
  };
  auto magnifier = [&] {
    p.setPen(QPen(ink, 2));
    p.setBrush(QColor(200, 225, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    p.drawLine(QPointF(10, 10), QPointF(14.5, 14.5));
  };
  auto printer = [&] {
    page(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(QRectF(1.5, 6.5, 13, 6));
    page(QRectF(4.5, 10.5, 7, 4));
  };
  // The default fill is solid blue with no outline, which is what the arrow triangles and bars
  // use. `Width` sets these again because `page` has just switched to an ink pen and a white
  // brush.
  p.setBrush(blue);
  p.setPen(Qt::NoPen);
  switch (glyph) {
    case Glyph::Fit: page(QRectF(3.5, 1.5, 9, 13)); break;
    case Glyph::Width:
      page(QRectF(1.5, 3.5, 13, 9));
      p.setBrush(blue);
      p.setPen(Qt::NoPen);
      p.drawPolygon(QPolygonF({QPointF(3, 8), QPointF(6, 5.5), QPointF(6, 10.5)}));
      p.drawPolygon(QPolygonF({QPointF(13, 8), QPointF(10, 5.5), QPointF(10, 10.5)}));
      break;
    case Glyph::Hundred: text(QStringLiteral("1:1"), blue, 8); break;
    case Glyph::ZoomMenu: text(QStringLiteral("%"), blue, 12); break;
    case Glyph::First:
      triangle(4, false);
      p.drawRect(QRectF(2, 3, 2, 10));
      triangle(10, false);
      break;
    case Glyph::Previous: triangle(4, false); break;
    case Glyph::Next: triangle(12, true); break;
    case Glyph::Last:
      triangle(6, true);
      triangle(12, true);
      p.drawRect(QRectF(12, 3, 2, 10));
      break;
    case Glyph::GoTo: text(QStringLiteral("#"), blue, 12); break;
    case Glyph::Find: magnifier(); break;
    case Glyph::Copy:
      page(QRectF(1.5, 1.5, 8, 10));
      page(QRectF(6.5, 4.5, 8, 10));
      break;
    case Glyph::Setup:
      printer();
      p.setPen(QPen(blue, 2));
      p.drawLine(QPointF(12, 1), QPointF(15, 4));
      break;
    case Glyph::Print: printer(); break;
    case Glyph::Load:
      p.setPen(QPen(ink, 1));
      p.setBrush(QColor(240, 200, 80));
      p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6.5, 3.5), QPointF(7.5, 5.5), QPointF(14.5, 5.5),
                               QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
      break;
    case Glyph::Save:
      p.setPen(QPen(ink, 1));
      p.setBrush(blue);
      p.drawRect(QRectF(1.5, 1.5, 13, 13));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 1.5, 7, 5));
      break;
    case Glyph::Cancel:
      p.setBrush(red);
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(QPointF(5, 5), QPointF(11, 11));
      p.drawLine(QPointF(11, 5), QPointF(5, 11));
      break;
    case Glyph::Exit:
      p.setPen(QPen(red, 2.5));
      p.drawLine(QPointF(3, 3), QPointF(13, 13));
      p.drawLine(QPointF(13, 3), QPointF(3, 13));
      break;
  }
  return image;
}

void AddToolImages(TImageList& images) {
  // Adds the pictures in enum order, so image index n is the glyph whose enum value is n. This
  // relies on `Fit` through `Exit` being contiguous and listed in the tool bar's button order.
  for (int g = int(Glyph::Fit); g <= int(Glyph::Exit); ++g) images.Add(DrawGlyph(Glyph(g)));
}

}  // namespace

TBxStandardPreview::TBxStandardPreview(TComponent* owner, TBxPrinter* printer)
    : TForm(owner) {
  SetName(u"BxStandardPreview");
  SetCaption(u"Print Preview");
  SetClientWidth(770);
  SetClientHeight(532);
  // Stay-on-top applies only until a report supplies its own form style further down.
  SetFormStyle(fsStayOnTop);
  // With key preview on, the form's `KeyDown`, and through it `PreviewKey`, sees each key before
  // the focused control does.
  SetKeyPreview(true);
  SetShowHint(true);

  Images = new TImageList(this);
  AddToolImages(*Images);
  ToolBar = new TToolBar(this);
  ToolBar->SetParent(this);
  ToolBar->SetImages(Images);
  ToolBar->SetShowCaptions(true);
  ToolBar->SetButtonWidth(25);
  ToolBar->SetButtonHeight(24);
  ToolBar->SetHeight(28);
  ZoomFit = Button(u"ZoomFit", u"Zoom to fit", [this](TObject*) {
    // Pending events are handled first, then the zoom is computed from the preview's client size
    // and the status bar is refreshed.
    QCoreApplication::processEvents();
    BxPreview->ZoomToFit();
    UpdateStatusBar();
  });
  ZoomToWidth = Button(u"ZoomToWidth", u"Zoom to width", [this](TObject*) {
    QCoreApplication::processEvents();
    BxPreview->ZoomToWidth();
    UpdateStatusBar();
  });
  Zoom100 = Button(u"Zoom100", u"100% Size", [this](TObject*) {
    QCoreApplication::processEvents();
    SetZoomPercent(100);
  });
  // The three zoom buttons are grouped check buttons, so pressing one releases the others; the
  // constructor presses one of them to match the starting zoom.
  for (TToolButton* b : {ZoomFit, ZoomToWidth, Zoom100}) {
    b->SetStyle(tbsCheck);
    b->SetGrouped(true);
  }
  Zoommenu = new TPopupMenu(this);
  // Builds 16 items, from 50 % to 200 % in steps of 10. Each item's name carries its percentage,
  // for example "N120", and the click handler reads the number back from that name.
  for (int z = 50; z <= 200; z += 10) {
    auto* item = new TMenuItem(this);
    item->SetName(u"N" + Num(z));
    item->SetCaption(Num(z) + u"%");
    item->SetOnClick([this, item](TObject*) {
      // The zoom is the number in the item's name after its first letter.
      SetZoomPercent(std::stoi(os::StringToUtf8(item->Name().substr(1))));
    });
    Zoommenu->Items()->Add(item);
  }
  // The menu opens at the centre of the button, with the position converted to screen coordinates.
  SpeedButton1 = Button(u"SpeedButton1", u"Set Display Zoom", [this](TObject*) {
    QPoint at = SpeedButton1->Widget()->mapToGlobal(SpeedButton1->Widget()->rect().center());
    Zoommenu->Popup(at.x(), at.y());
  });
  Separator();
  FirstPage = Button(u"FirstPage", u"First page", [this](TObject*) { SelectPage(1); });
  // Previous and Next pass `page - 1` and `page + 1` without a range check; bounds are left to
  // `SelectPage` and the preview control.
  PreviousPage = Button(u"PreviousPage", u"Previous page", [this](TObject*) { SelectPage(BxPreview->PageNumber() - 1); });
  nextPage = Button(u"nextPage", u"Next page", [this](TObject*) { SelectPage(BxPreview->PageNumber() + 1); });
  LastPage = Button(u"LastPage", u"Last page", [this](TObject*) { SelectPage(LastShownPage()); });
  Separator();
  GotoPageButton = Button(u"GotoPageButton", u"Select a Page", [this](TObject*) { GotoPageClick(); });
  FindButton = Button(u"FindButton", u"Search for Text", [this](TObject*) { FindClick(); });
  Separator();
  copybutton = Button(u"copybutton", u"Copy page to clipboard", [this](TObject*) { CopyPage(); });
  PrintSetup = Button(u"PrintSetup", u"Printer setup", [this](TObject*) { DoPrinterSetup(); });
  Print = Button(u"Print", u"Print", [this](TObject*) { DoPrint(); });
  LoadReport = Button(u"LoadReport", u"Load report", [this](TObject*) { LoadClick(); });
  SaveReport = Button(u"SaveReport", u"Save report", [this](TObject*) { SaveClick(); });
  Separator();
  CancelButton = Button(u"CancelButton", u"Cancel the report", [this](TObject*) { DoCancelReport(); });
  ExitButton = Button(u"ExitButton", u"Close Preview", [this](TObject*) { Close(); });
  ExitButton->SetCaption(u"&Close");
  // Actions stay off until `PageAvailable` sees a finished run; Cancel is off until pages arrive
  // and is on only while a run is still going.
  SetActionsEnabled(false);
  CancelButton->SetEnabled(false);

  StatusBar = new TStatusBar(this);
  StatusBar->SetParent(this);
  StatusBar->SetAlign(alBottom);
  struct PanelText {
    const char16_t* text;
    int width;
  } panels[] = {{u"0%", 60}, {u"Page", 120}, {u"Zoom", 120}, {u"Report", 50}};
  for (const PanelText& p : panels) {
    TStatusPanel* panel = StatusBar->Panels()->Add();
    panel->SetText(p.text);
    panel->SetWidth(p.width);
  }
  StatusBar->Panels()->Items(0)->SetAlignment(taRightJustify);

  // The tabs start at y = 28, just below the 28-pixel tool bar, and dock to the left.
  Tabs = Place<TPageControl>(this, this, 0, 28, 185, 480);
  Tabs->SetAlign(alLeft);
  TabThumbs = new TTabSheet(this);
  TabThumbs->SetPageControl(Tabs);
  TabThumbs->SetCaption(u"ThumbNails");
  ThumbGrid = new TDrawGrid(this);
  ThumbGrid->SetParent(TabThumbs);
  ThumbGrid->SetFixedCols(0);
  ThumbGrid->SetFixedRows(0);
  ThumbGrid->SetColCount(1);
  ThumbGrid->SetRowCount(1);
  // The grid has a single column and one row per page; row selection makes a click select that
  // page's whole cell.
  ThumbGrid->SetOptions(ThumbGrid->Options() + TGridOptions{goRowSelect});
  ThumbGrid->SetAlign(alClient);
  ThumbGrid->SetOnResize([this](TObject*) { ThumbResize(); });
  ThumbGrid->SetOnDrawCell([this](TObject*, int, int row, const TRect& rect, TGridDrawState) { ThumbDrawCell(row, rect); });
  ThumbGrid->SetOnSelectCell([this](TObject*, int, int row, bool&) { ThumbSelectCell(row); });
  TabSearchResult = new TTabSheet(this);
  TabSearchResult->SetPageControl(Tabs);
  TabSearchResult->SetCaption(u"Search Results");
  GroupBox1 = Place<TGroupBox>(this, TabSearchResult, 0, 0, 175, 44);
  GroupBox1->SetAlign(alTop);
  GroupBox1->SetCaption(u"Search Text");
  SearchTextLabel = Place<TLabel>(this, GroupBox1, 8, 18, 156, 16);
  SearchResultBox = Place<TListBox>(this, TabSearchResult, 0, 44, 175, 400);
  SearchResultBox->SetAlign(alClient);
  SearchResultBox->SetOnClick([this](TObject*) { ResultClick(); });

  BxPreview = new TBxPreview(this);
  BxPreview->SetParent(this);
  BxPreview->SetAlign(alClient);
  // This zoom applies only until the switch on the initial zoom state below replaces it.
  BxPreview->SetZoom(70);
  BxPreview->SetOnPageAvailable([this](TObject*, int page) { PageAvailable(page); });
  BxPreview->SetOnProgressUpdate([this](TObject*, int percent) { ProgressUpdate(percent); });
  // The page and progress handlers are set before binding, so anything the printer sends once
  // bound already reaches the window.
  BxPreview->SetBxPrinter(printer);
  // The window opens with the page focused, so the paging keys page; the
  // thumbnails take them over once the user chooses the grid.
  BxPreview->SetTabStop(true);
  SetActiveControl(BxPreview);

  // These defaults stand when the printer has no report: 100 %, shown with the 100 % button
  // pressed.
  int startZoom = 100;
  TBxZoomState initial = bxZoom100;
  // `report_` stays null when the printer's parent is not a `TCustomBrisaRep`; every later use
  // checks for null.
  report_ = dynamic_cast<TCustomBrisaRep*>(printer->ParentReport());
  if (report_) {
    // The report may go while the window still shows its pages.
    report_->FreeNotification(this);
    // Out-of-range values from the report are clamped into the enum. For example, a
    // `PreviewFormStyle` of 7 becomes `fsStayOnTop`, and a negative state becomes the first one.
    SetFormStyle(TFormStyle(std::clamp(report_->PreviewFormStyle, 0, int(fsStayOnTop))));
    show_thumbs_ = report_->PrevShowThumbs;
    show_search_ = report_->PrevShowSearch;
    // The value is cast without a check. Any state other than fit or width, including
    // `bxZoomOther`, takes the default branch, which uses the report's zoom and presses the 100 %
    // button.
    initial = TBxZoomState(report_->PrevInitialZoomValue);
    startZoom = report_->Zoom();
    title_ = report_->ReportTitle();
    printer->SetTitle(title_);
    orientation_ = report_->Page()->Orientation();
    SetWindowState(TWindowState(std::clamp(report_->PreviewInitialState, 0, int(wsMaximized))));
    // The report's stored position and size apply only to a window that is not maximized.
    if (WindowState() != wsMaximized)
      SetBounds(report_->PreviewLeft, report_->PreviewTop, report_->PreviewWidth(), report_->PreviewHeight());
    // The answer is ignored: opening cannot be vetoed, and the handler is only told.
    Vetoed(spOpen, String());
  } else {
    // Pages without a report get the whole screen.
    SetWindowState(wsMaximized);
    orientation_ = printer->Orientation();
  }
  // The printer takes the orientation of the report page, or keeps its own when there is no
  // report; the thumbnails' shape uses the same value.
  printer->SetOrientation(orientation_);
  if (!printer->Title().empty()) SetCaption(u"Report Preview : " + printer->Title());
  try {
    // Rows are created only for a run that is going or done. Otherwise the count is 0, which
    // `SetThumbRows` raises to one empty row.
    SetThumbRows(printer->Status() == mpBusy || printer->Status() == mpFinished ? printer->PageCount() : 0);
    Tabs->SetVisible(show_thumbs_ || show_search_);
    TabThumbs->SetTabVisible(show_thumbs_);
    TabSearchResult->SetTabVisible(show_search_);
    FindButton->SetVisible(show_search_);
    ThumbResize();
  } catch (const std::exception&) {
    // The side panel is a help, never a reason not to preview.
  }
  switch (initial) {
    case bxZoomToFit:
      BxPreview->ZoomToFit();
      ZoomFit->SetDown(true);
      break;
    case bxZoomToWidth:
      BxPreview->ZoomToWidth();
      ZoomToWidth->SetDown(true);
      break;
    default:
      BxPreview->SetZoom(startZoom);
      Zoom100->SetDown(true);
      break;
  }
  // A run may have announced pages before this window listened (a
  // background run starts before its preview opens).
  if (printer->Status() == mpFinished)
    PageAvailable(printer->PageCount());
  else if (printer->Status() == mpBusy && printer->AvailablePages() > 0)
    PageAvailable(printer->AvailablePages());
  // Closing is refused whenever `CanClose` says no: while the printer is busy or while printing
  // has the Exit button disabled.
  SetOnCloseQuery([this](TObject*, bool& canClose) { canClose = CanClose(); });
  SetOnClose([this](TObject*, TCloseAction& action) {
    // `closed_` is set by `Closing`, so a second close event after the first one, or after the
    // modal factory's own call, does nothing.
    if (closed_) return;
    Closing();
    action = caFree;
    // The window frees itself once the close has run its course; a modal
    // one belongs to the factory that showed it.
    if (!Modal()) QMetaObject::invokeMethod(qApp, [this] { delete this; }, Qt::QueuedConnection);
  });
}

void TBxStandardPreview::Closing() {
  // `Closing` runs at most once, whichever of `OnClose` or the modal factory reaches it first.
  if (closed_) return;
  closed_ = true;
  Vetoed(spClose, String());  // asked only to tell; closing goes on
  // The printer learns first (its report may free it), then the control
  // lets go of a printer that is still there.
  if (TBxPrinter* bound = BxPreview->BxPrinter()) bound->ClosePreview(BxPreview);
  if (BxPreview->BxPrinter()) BxPreview->SetBxPrinter(nullptr);
}

TBxStandardPreview::~TBxStandardPreview() {
  // The report stops notifying a window that no longer exists.
  if (report_) report_->RemoveFreeNotification(this);
  // The grid may outlive the controls its handlers read while the form
  // frees its components.
  ThumbGrid->SetOnResize({});
  ThumbGrid->SetOnDrawCell({});
  ThumbGrid->SetOnSelectCell({});
}

void TBxStandardPreview::Notification(TComponent* component, TOperation operation) {
  TForm::Notification(component, operation);
  // When the report is freed, the window drops it; every path that uses `report_` checks it for
  // null before use.
  if (operation == opRemove && component == report_) report_ = nullptr;
}

// `BxPreview` is null until the constructor creates it, so anything that runs earlier sees no
// printer.
TBxPrinter* TBxStandardPreview::BxPrinter() const { return BxPreview ? BxPreview->BxPrinter() : nullptr; }

// Example: a running report with 5 pages stored gives 4, the same report once finished gives 5,
// and no printer gives 0.
int TBxStandardPreview::LastShownPage() const {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return 0;
  // The last page of a run still going is still being drawn.
  return printer->Status() == mpFinished ? printer->PageCount() : printer->PageCount() - 1;
}

// The zoom-to buttons, Cancel and Exit are not in this list, so zooming, cancelling and closing
// stay available while a run goes on.
void TBxStandardPreview::SetActionsEnabled(bool enabled) {
  for (TToolButton* b : {PrintSetup, Print, SaveReport, LoadReport, FindButton, GotoPageButton, FirstPage,
                          PreviousPage, nextPage, LastPage, copybutton, SpeedButton1})
    b->SetEnabled(enabled);
}

void TBxStandardPreview::ShowPreview() {
  Show();
  UpdateStatusBar();
}

void TBxStandardPreview::UpdateStatusBar() {
  // The page count is 0 once the printer is gone; the title is the window's own, which a loaded
  // file's name replaces.
  StatusBar->Panels()->Items(1)->SetText(u"Page " + Num(BxPreview->PageNumber()) + u" of " +
                                         Num(BxPrinter() ? BxPrinter()->PageCount() : 0));
  StatusBar->Panels()->Items(3)->SetText(title_);
  StatusBar->Panels()->Items(2)->SetText(Num(BxPreview->Zoom()) + u"%");
}

void TBxStandardPreview::SetThumbRows(int count) {
  // The grid always keeps at least one row, so 0 or a negative count becomes 1. Invalidating the
  // grid redraws the thumbnails, which are fetched anew at each paint.
  ThumbGrid->SetRowCount(std::max(1, count));
  ThumbGrid->Invalidate();
}

// The announced page number is not used; the state is read from the printer, so a late or repeated
// call gives the same result.
void TBxStandardPreview::PageAvailable(int) {
  TBxPrinter* printer = BxPrinter();
  UpdateStatusBar();
  if (!printer) {
    // The printer went with its report: nothing is left to act on.
    SetActionsEnabled(false);
    CancelButton->SetEnabled(false);
    return;
  }
  CancelButton->SetEnabled(true);
  SetThumbRows(printer->PageCount());
  if (printer->Status() == mpFinished) {
    SetActionsEnabled(true);
    SetThumbRows(printer->PageCount());
    CancelButton->SetEnabled(false);
  } else {
    // The last page is still being drawn: no thumbnail for it yet.
    SetThumbRows(printer->PageCount() - 1);
    SetActionsEnabled(false);
    WatchRunEnd();
  }
  // Once the page count reaches the report's nonzero `PagesInPreview`, the same cancel flag the
  // Cancel button sets is raised. For example, a value of 3 stops the run when its third page is
  // announced.
  if (report_ && report_->PagesInPreview != 0 && report_->PagesInPreview == printer->PageCount())
    report_->UserCancel = true;
}

void TBxStandardPreview::WatchRunEnd() {
  // The run's last page is announced before its end is recorded, and no
  // message tells the end itself (a background run may still be finishing
  // its page store): the window looks again until the run is over.
  if (watching_end_) return;
  watching_end_ = true;
  // Only one check is pending at a time. It repeats every 10 ms while the printer is busy. A
  // disabled Print button marks a finished run that `PageAvailable` has not handled yet. The
  // widget is the timer's context, so the check is dropped if the widget is destroyed first.
  QTimer::singleShot(10, Widget(), [this] {
    watching_end_ = false;
    TBxPrinter* printer = BxPrinter();
    if (!printer || closed_) return;
    if (printer->Status() == mpBusy)
      WatchRunEnd();
    else if (printer->Status() == mpFinished && !Print->Enabled())
      PageAvailable(printer->PageCount());
  });
}

void TBxStandardPreview::ProgressUpdate(int percent) {
  // A value of 0 or 100 clears the panel and resets the threshold for the next run. Other values
  // show only when they are at least 5 above the last one shown: after 20, a value of 23 is
  // skipped and 25 is shown.
  TStatusPanel* panel = StatusBar->Panels()->Items(0);
  if (percent == 0 || percent == 100) {
    panel->SetText(String());
    last_progress_ = 0;
  } else if (percent >= last_progress_ + 5) {
    panel->SetText(Num(percent) + u"%");
    last_progress_ = percent;
  }
}

void TBxStandardPreview::SelectPage(int page) {
  try {
    BxPreview->SetPageNumber(page);
    UpdateStatusBar();
    TBxPrinter* printer = BxPrinter();
    // The grid follows only when the page is within 1 to `PageCount`, has a row, and is not
    // already the selected row. Otherwise just the preview and status bar change.
    if (printer && page >= 1 && page <= printer->PageCount() && ThumbGrid->RowCount() >= page &&
        ThumbGrid->Row() != page - 1) {
      // The grid follows the page without showing it a second time.
      selecting_page_ = true;
      // The flag drops even when `SetRow` throws, so later grid clicks are never ignored.
      bx::Finally done([this] { selecting_page_ = false; });
      ThumbGrid->SetRow(page - 1);
    }
  } catch (const std::exception&) {
    // A page that cannot be shown leaves the current one.
  }
}

// Example: a grid client width of 174 gives a column of 170 and a drawing width of 150. With a
// paper ratio of 2794 / 2159, about 1.294, and a font height of 16, the height is 194.1 - 16,
// rounded to 178. The left margin is (170 - 150) / 2 = 10, and the top margin is 0.
void TBxStandardPreview::ThumbResize() {
  TBxPrinter* printer = BxPrinter();
  thumb_font_height_ = ThumbGrid->Canvas()->TextHeight(u"P");
  const int colWidth = ThumbGrid->ClientWidth() - 4;
  ThumbGrid->SetColWidths(0, std::max(0, colWidth));
  thumb_draw_width_ = colWidth - 20;
  // Without a printer, only the ratio of these two numbers matters; landscape swaps them, giving a
  // wide thumbnail.
  double width = printer ? printer->PaperWidth() : 2159;
  double length = printer ? printer->PaperLength() : 2794;
  if (orientation_ == poLandscape) std::swap(width, length);
  // A page of no width has no shape: drawn square.
  const double ratio = width > 0 && length > 0 ? length / width : 1.0;
  thumb_draw_height_ = int(std::nearbyint(thumb_draw_width_ * ratio - thumb_font_height_));
  ThumbGrid->SetDefaultRowHeight(std::max(1, thumb_draw_height_));
  thumb_left_margin_ = int(std::nearbyint((colWidth - thumb_draw_width_) / 2.0));
  thumb_top_margin_ = int(std::nearbyint((ThumbGrid->DefaultRowHeight() - thumb_draw_height_) / 2.0));
}

void TBxStandardPreview::ThumbDrawCell(int row, const TRect& rect) {
  TBxPrinter* printer = BxPrinter();
  TCanvas* canvas = ThumbGrid->Canvas();
  // Each paint fetches the page from the printer anew. A page not stored yet, or no printer, draws
  // only the page number.
  std::unique_ptr<TMetafile> page = printer ? printer->GetPage(row + 1) : nullptr;
  if (page) {
    // Saving and restoring the canvas state keeps the framed page's drawing settings from reaching
    // the page number drawn after it.
    canvas->SaveDC();
    bx::DrawFramedPage(*canvas, page.get(),
                       Rect(rect.Left + thumb_left_margin_, rect.Top + 10, rect.Right - 30, rect.Bottom - 10));
    canvas->RestoreDC(-1);
  }
  canvas->SetBkMode(TRANSPARENT);
  canvas->Brush()->SetStyle(bsClear);
  canvas->Font()->SetColor(clBlack);
  canvas->TextOut(rect.Left, rect.Top, Num(row + 1));
}

void TBxStandardPreview::ThumbSelectCell(int row) {
  // A selection caused by `SelectPage` or by the paging keys is ignored, so the page is not loaded
  // twice. A user's click loads the page without moving the grid again.
  if (selecting_page_ || key_paging_) return;
  if (row + 1 != BxPreview->PageNumber()) BxPreview->SetPageNumber(row + 1);
  UpdateStatusBar();
}

void TBxStandardPreview::GotoPageText(const String& text) {
  int page = 1;
  try {
    size_t used = 0;
    // `stoi` skips leading spaces and stops at the first non-digit, and `used` counts what it
    // consumed. " 7" therefore selects page 7, but "7 " and "12a" select page 1. A number too
    // large for `int` throws and also selects page 1.
    int value = std::stoi(os::StringToUtf8(text), &used);
    if (used == os::StringToUtf8(text).size() && value >= 1 && BxPrinter() && value <= BxPrinter()->PageCount())
      page = value;
  } catch (const std::exception&) {
  }
  SelectPage(page);
}

void TBxStandardPreview::GotoPageClick() {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return;
  const String current = Num(BxPreview->PageNumber());
  // The box offers the current page as its default answer; whatever text comes back goes to
  // `GotoPageText`.
  GotoPageText(gui::InputBox(u"Select a page from 1 to " + Num(printer->PageCount()), u"Enter page number", current));
}

void TBxStandardPreview::FindClick() {
  // There is no search without a printer or while a run is still adding pages; the dialog is local
  // and modal.
  if (!BxPrinter() || BxPrinter()->Status() == mpBusy) return;
  TSearchDlg dialog(nullptr);
  dialog.ShowModal();
  if (dialog.cancel) return;
  SearchFor(dialog.GetText(), dialog.GetCase());
}

// Every stored page is loaded and scanned in order. The list rows and `result_pages_` are kept in
// step, so list row n corresponds to `result_pages_[n]`.
void TBxStandardPreview::SearchFor(const String& text, bool matchCase) {
  SearchResultBox->SetEnabled(true);
  SearchTextLabel->SetCaption(text);
  // The results are what the user looks for next.
  if (TabSearchResult->TabVisible()) Tabs->SetActivePage(TabSearchResult);
  SearchResultBox->Items()->Clear();
  result_pages_.clear();
  TBxPrinter* printer = BxPrinter();
  for (int page = 1; printer && page <= printer->PageCount(); ++page) {
    std::unique_ptr<TMetafile> metafile = printer->GetPage(page);
    if (metafile && bx::MetafileContainsText(text, *metafile, matchCase)) {
      SearchResultBox->Items()->Insert(SearchResultBox->Items()->Count(), u"Page " + Num(page));
      result_pages_.push_back(page);
    }
  }
  // With no match, the placeholder row has no entry in `result_pages_`, and the list is disabled.
  if (result_pages_.empty()) {
    SearchResultBox->Items()->Insert(0, u"No matching text");
    SearchResultBox->SetEnabled(false);
  }
}

void TBxStandardPreview::ResultClick() {
  int index = SearchResultBox->ItemIndex();
  // A click on no row (index -1), or on a row outside the results, shows page 1; so does a
  // recorded page that no longer exists.
  int page = index >= 0 && index < int(result_pages_.size()) ? result_pages_[index] : 1;
  if (page < 1 || !BxPrinter() || page > BxPrinter()->PageCount()) page = 1;
  SelectPage(page);
}

void TBxStandardPreview::SetZoomPercent(int percent) {
  // An explicit percentage ends a fitted zoom, so resizing no longer changes it; `UpdateZoom` then
  // sizes the image for the new zoom.
  BxPreview->SetZoomState(bxZoomOther);
  BxPreview->SetZoom(percent);
  BxPreview->UpdateZoom();
  UpdateStatusBar();
}

bool TBxStandardPreview::Vetoed(TStandPrevEventType type, const String& name) {
  // Without a report or a handler, nothing is vetoed; the handler vetoes by setting `handled`.
  if (!report_ || !report_->OnStandPrevEvent) return false;
  bool handled = false;
  report_->OnStandPrevEvent(this, type, name, handled);
  return handled;
}

bool TBxStandardPreview::PreviewKey(uint16_t key, TShiftState shift) {
  // Escape closes the window whatever has focus, even the thumbnail grid.
  if (key == VK_ESCAPE) {
    Close();
    return true;
  }
  // The thumbnails page with the keys themselves.
  if (ThumbGrid->Focused()) return false;
  // Ctrl counts only when it is the sole modifier: Ctrl+PageUp goes to page 1, while
  // Ctrl+Shift+PageUp goes back one page.
  const bool ctrl = shift == TShiftState{ssCtrl};
  key_paging_ = true;
  bx::Finally done([this] { key_paging_ = false; });
  try {
    TControlScrollBar* bar = BxPreview->VertScrollBar();
    const int page = BxPreview->PageNumber();
    const int last = LastShownPage();
    const int increment = bar->Increment();
    const int position = bar->Position();
    // The scroll position that shows the bottom of the page shown now.
    auto bottom = [&] { return bar->Range() - BxPreview->ClientHeight(); };
    switch (key) {
      case VK_PRIOR: SelectPage(ctrl ? 1 : page - 1); return true;
      case VK_NEXT: SelectPage(ctrl ? last : page + 1); return true;
      case VK_END: SelectPage(last); return true;
      case VK_HOME: SelectPage(1); return true;
      case VK_UP:
        // Example: with an increment of 10 and a position of 5, one step would reach the top, so
        // the previous page is shown. It is scrolled to its bottom less one step, or to 0 when
        // that page is page 1 or earlier.
        if (position - increment <= 0) {
          SelectPage(page - 1);
          // `bottom()` is evaluated after `SelectPage`, so it uses the scroll range of the newly
          // shown page.
          bar->SetPosition(page - 1 <= 1 ? 0 : bottom() - increment);
        } else {
          bar->SetPosition(position - increment);
        }
        return true;
      case VK_DOWN:
        // When one more step would reach the bottom of the page, Down goes to the next page
        // instead of scrolling.
        if (position + increment < bottom())
          bar->SetPosition(position + increment);
        else
          SelectPage(page + 1);
        return true;
      default: return false;
    }
  } catch (const std::exception&) {
    return true;  // key handling never fails the window
  }
}

bool TBxStandardPreview::KeyDown(uint16_t& key, TShiftState shift) {
  // A key that `PreviewKey` handled never reaches the form's default handling or the focused
  // control.
  if (PreviewKey(key, shift)) return true;
  return TForm::KeyDown(key, shift);
}

void TBxStandardPreview::Wheel(int delta) {
  // Each wheel event counts as one arrow-key step, whatever its size. A zero or negative delta
  // scrolls down.
  PreviewKey(delta <= 0 ? VK_DOWN : VK_UP, TShiftState{});
}

bool TBxStandardPreview::WidgetEvent(QWidget* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    // Every wheel event on a watched widget is consumed here, so the scroll box never scrolls by
    // itself.
    Wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
    return true;
  }
  return TForm::WidgetEvent(watched, event);
}

void TBxStandardPreview::DoPrint() {
  // While printing, Exit is disabled, which also makes `CanClose` refuse. The guard object
  // re-enables it on every return, the veto included.
  ExitButton->SetEnabled(false);
  struct Reenable {
    TToolButton* button;
    ~Reenable() { button->SetEnabled(true); }
  } reenable{ExitButton};
  if (Vetoed(spPrint, u"Print")) return;
  // The report runs again to the printer unless a saved report file was
  // loaded; the recorded pages are printed then.
  if (auto* report = dynamic_cast<TBrisaRep*>(report_); report && !bx::ReportLoaded()) {
    report->Print();
    // A control that lost its printer meanwhile shows the report's current one.
    if (!BxPreview->BxPrinter() && report_ && report_->BxPrinter()) BxPreview->SetBxPrinter(report_->BxPrinter());
  } else if (TBxPrinter* printer = BxPrinter()) {
    printer->Print();
  }
}

namespace {

// The dialog's bin code names the first bin with that code; a code no bin
// has stays a custom bin code.
void TakeBinCode(int code, TBxBin& bin, bool& useCustom, int& customCode) {
  // `chosen.OutputBin` and the custom code keep their earlier values in whichever branch does not
  // set them.
  if (std::optional<TBxBin> found = BinOfCode(code)) {
    bin = *found;
    useCustom = false;
  } else {
    useCustom = true;
    customCode = code;
  }
}

// The answers every receiver of the dialog's choices takes alike.
void CopyDialogChoices(const TBxPrinterSettings& from, TBxPrinterSettings& to) {
  to.FirstPage = from.FirstPage;
  to.LastPage = from.LastPage;
  to.Collate = from.Collate;
  to.ColorOption = from.ColorOption;
  to.PrintQuality = from.PrintQuality;
  to.Copies = from.Copies;
  to.Duplex = from.Duplex;
}

// What the dialog chose that this run's printer takes, whatever the report.
void HandChoicesTo(TBxPrinter& printer, const TBxPrinterSettings& chosen) {
  printer.SetOutputBin(chosen.OutputBin);
  printer.SetUseCustomBinCode(chosen.UseCustomBinCode);
  printer.SetCustomBinCode(chosen.CustomBinCode);
  printer.SetCollate(chosen.Collate);
  printer.SetColorOption(chosen.ColorOption);
  printer.SetPrintQuality(chosen.PrintQuality);
  printer.SetCopies(chosen.Copies);
  printer.SetFirstPage(chosen.FirstPage);
  printer.SetLastPage(chosen.LastPage);
  printer.SetDuplex(chosen.Duplex);
  printer.SetExtendedDuplex(chosen.ExtendedDuplex);
  // The flag is derived from the value: for example, 2 turns it on, while 0 or 1 turn it off.
  printer.SetUseExtendedDuplex(chosen.ExtendedDuplex > 1);
}

}  // namespace

void TBxStandardPreview::DoPrinterSetup() {
  if (Vetoed(spPrintSetup, u"PrintSetup")) return;
  TBxPrinter* printer = BxPrinter();
  if (!report_ || !printer) return;
  // The report's own setup runs the dialog; its Tag tells a cancel.
  report_->PrinterSetup();
  // `report_` is checked again because the dialog ran while the report could be freed, which
  // clears `report_`; the printer is fetched again for the same reason.
  if (!report_ || report_->Tag() == 1) return;
  printer = BxPrinter();
  if (!printer) return;
  const TBrisaRepPrinterSettings& user = report_->UserPrinterSettings();
  TBrisaRepPrinterSettings& own = report_->PrinterSettings();
  // The printer index comes from the report's own settings, while the bins, copies, range and
  // duplex below come from the dialog's answers.
  printer->SetPrinterIndex(own.PrinterIndex);
  TBxPrinterSettings chosen;
  chosen.OutputBin = printer->OutputBin();
  chosen.CustomBinCode = printer->CustomBinCode();
  // The bin starts from the printer's current one and is replaced only when the dialog's code
  // names a known bin.
  TakeBinCode(user.CustomBinCode, chosen.OutputBin, chosen.UseCustomBinCode, chosen.CustomBinCode);
  CopyDialogChoices(user, chosen);
  chosen.ExtendedDuplex = user.ExtendedDuplex;
  HandChoicesTo(*printer, chosen);
  if (auto* composite = dynamic_cast<TBxCompositeReport*>(report_->ParentComposite)) {
    // The composite's next run prints with the answers too.
    TBxCompositePrinterSettings& c = composite->PrinterSettings();
    c.PrinterIndex = user.PrinterIndex;
    TakeBinCode(user.CustomBinCode, c.OutputBin, c.UseCustomBinCode, c.CustomBinCode);
    CopyDialogChoices(user, c);
  } else if (!bx::ReportLoaded()) {
    // The report keeps the answers for its next runs, unless the pages
    // shown are a loaded file's.
    TakeBinCode(user.CustomBinCode, own.OutputBin, own.UseCustomBinCode, own.CustomBinCode);
    CopyDialogChoices(user, own);
    own.PrinterIndex = user.PrinterIndex;
    own.UseStandardPrinter = user.UseStandardPrinter;
    own.ExtendedDuplex = user.ExtendedDuplex;
    own.UseExtendedDuplex = user.UseExtendedDuplex;
    own.CustomPaperCode = user.CustomPaperCode;
    own.UseCustomPaperCode = user.UseCustomPaperCode;
    own.MemoryLimit = user.MemoryLimit;
    own.Orientation = user.Orientation;
    own.PaperSize = user.PaperSize;
  }
  // `report_` is checked again first; printing goes through `DoPrint`, so its veto and the Exit
  // guard apply.
  if (report_ && report_->PrintAfterSetup) DoPrint();
}

void TBxStandardPreview::CopyPage() {
  if (Vetoed(spCopy, u"Copy")) return;
  TBxPrinter* printer = BxPrinter();
  // The page shown is fetched again from the printer; nothing is copied when it is not stored.
  std::unique_ptr<TMetafile> page = printer ? printer->GetPage(BxPreview->PageNumber()) : nullptr;
  if (!page) return;
  // The desktop has no clipboard metafile: the page goes as a picture
  // played at the screen's resolution, with its own bytes beside it.
  TBitmap picture(page->Width(), page->Height());
  page->Draw(*picture.Canvas(), TRect{0, 0, page->Width(), page->Height()});
  gui::Clipboard().SetPicture(picture.Image(), bx::kPageClipboardFormat, page->Data());
}

void TBxStandardPreview::DoCancelReport() {
  if (Vetoed(spCancel, u"Cancel")) return;
  if (report_) report_->UserCancel = true;
}

String TBxStandardPreview::DefaultSaveExt() const {
  static const char16_t* const kSaveExt[] = {u".BXP", u".PDF", u".XLS", u".HTML", u".RTF", u".CSV", u".TXT", u".XML"};
  // The report's type is clamped into the table, so 9 becomes ".XML" and -1 becomes ".BXP";
  // without a report, ".BXP" is used.
  return kSaveExt[report_ ? std::clamp(report_->PreviewDefaultSaveType, 0, 7) : 0];
}

void TBxStandardPreview::SaveClick() {
  if (Vetoed(spSave, u"Save")) return;
  const String ext = DefaultSaveExt();
  TSaveDialog dialog(nullptr);
  dialog.SetTitle(u"Save report");
  // The filter string pairs a label with a pattern, for example ".PDF|*.PDF"; the library's
  // filters are appended after it.
  String filter = ext + u"|*" + ext;
  if (TBxExportFilterLibrary* library = bx::ExportFilterLibrary()) filter += u"|" + library->SaveDialogFilterString();
  dialog.SetFilter(filter);
  dialog.SetFileName(u"*" + ext);
  if (dialog.Execute()) SaveTo(dialog.FileName(), dialog.FilterIndex());
}

void TBxStandardPreview::LoadClick() {
  if (Vetoed(spLoad, u"Load")) return;
  TOpenDialog dialog(nullptr);
  dialog.SetTitle(u"Load report");
  dialog.SetFilter(u"BrisaReport file (*.BXP)|*.BXP");
  if (dialog.Execute()) LoadFrom(dialog.FileName());
}

void TBxStandardPreview::SaveTo(String fileName, int filterIndex) {
  TBxExportFilterLibrary* library = bx::ExportFilterLibrary();
  // At most three letters, upper case, without the dot: ".html" is "HTM".
  auto shortExt = [](String ext) {
    // Example: ".html" loses its dot, is cut to "htm" and becomes "HTM". Applying it to a value
    // already shortened, such as "HTM", changes nothing, so the second call below is harmless.
    if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
    return gfx::FromQString(gfx::ToQString(ext.substr(0, 3)).toUpper());
  };
  // A typed extension wins over the chosen filter: "out.pdf" gives ".pdf", which becomes "PDF".
  String ext = os::Utf8ToString(std::filesystem::path(os::StringToUtf8(fileName)).extension().string());
  if (ext.empty()) {
    // The chosen type names it: the default type, a saved report file, or
    // one of the library's filters.
    ext = DefaultSaveExt();
    if (filterIndex == 2) {
      ext = u"BXP";
    } else if (filterIndex > 2 && library && filterIndex - 3 < int(library->Filters().size())) {
      ext = library->Filters()[filterIndex - 3]->Extension;
    }
    ext = shortExt(ext);
    // The appended extension is the short form, so a chosen ".HTML" type saves as "name.HTM".
    fileName += u"." + ext;
  }
  ext = shortExt(ext);
  // A saved report file needs only the printer, not the report or a filter library.
  if (ext == u"BXP") {
    if (TBxPrinter* printer = BxPrinter()) printer->Save(fileName);
    return;
  }
  // Other types go through a filter a caller registered for them; without
  // one nothing is written.
  TBxExportFilterLibraryEntry* entry = library ? library->GetFilterByExtension(ext) : nullptr;
  // Nothing is written without a matching filter, a factory for it, or a report to export.
  if (!entry || !entry->ExportFilterClass.Make || !report_) return;
  std::unique_ptr<TBxExportFilter> filter = entry->ExportFilterClass.Make(fileName);
  // A report inside a composite exports the whole composite.
  if (auto* composite = dynamic_cast<TBxCompositeReport*>(report_->ParentComposite))
    composite->ExportToFilter(filter.get());
  else
    report_->ExportToFilter(filter.get());
}

bool TBxStandardPreview::LoadFrom(const String& fileName) {
  // A missing file is reported in a message box, and the pages shown stay.
  if (!std::filesystem::exists(os::StringToUtf8(fileName))) {
    gui::ShowMessageBox(Widget(), u"File does not exist", Caption(), MB_OK);
    return false;
  }
  TBxPrinter* printer = BxPrinter();
  if (!printer) return false;
  // The printer lets go of its pages before it reads a file, so a file it
  // would refuse is tried on its own first: the pages shown stay.
  try {
    TBxPageList trial;
    trial.LoadFromFile(fileName);
  } catch (const std::exception& e) {
    gui::ShowMessageBox(Widget(), os::Utf8ToString(e.what()), Caption(), MB_OK);
    return false;
  }
  printer->Load(fileName);
  // The window's title becomes the file's name; `UpdateStatusBar` shows it in the report panel.
  title_ = fileName;
  // The report page takes the file's paper, which the printer found in it.
  if (report_) {
    report_->Page()->SetPaperSize(printer->PaperSize());
    report_->Page()->SetOrientation(printer->Orientation());
  }
  // The thumbnails take the file's orientation, which `ThumbResize` uses below.
  orientation_ = printer->Orientation();
  SelectPage(1);
  BxPreview->UpdateZoom();
  ThumbResize();
  // The page count and button states are refreshed as for a run's announcement.
  PageAvailable(1);
  // The grid moves to row 0 without reloading the page, which `SelectPage` already showed.
  selecting_page_ = true;
  ThumbGrid->SetRow(0);
  selecting_page_ = false;
  // From here on, printing prints the recorded pages, and printer setup no longer stores answers
  // in the report.
  bx::SetReportLoaded(true);
  // Print is enabled here directly, whatever `PageAvailable` just decided from the printer's
  // state.
  Print->SetEnabled(true);
  return true;
}

bool TBxStandardPreview::CanClose() const {
  TBxPrinter* printer = BxPrinter();
  // Closing is refused while the printer is still building pages and while printing has Exit
  // disabled.
  return (!printer || printer->Status() != mpBusy) && ExitButton->Enabled();
}

// ------------------------------------------------------------------ factory

TObject* TBxStandardPreviewInterface::Show(TBxPrinter& printer) {
  // The window has no owner and frees itself after it closes; the caller receives the preview
  // control, not the window.
  auto* window = new TBxStandardPreview(nullptr, &printer);
  window->ShowPreview();
  return window->BxPreview;
}

TObject* TBxStandardPreviewInterface::ShowModal(TBxPrinter& printer) {
  TBxStandardPreview window(nullptr, &printer);
  // The window lives on the stack. `Closing` runs once `ShowModal` returns and does nothing when
  // the window's own close already ran it.
  window.ShowModal();
  window.Closing();
  return nullptr;
}
