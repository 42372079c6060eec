/*
 * Shows a report's pages in a scroll box, one page at a time, drawn from the printer's page store
 * at a zoom percentage. The scroll box binds itself as the printer's client and receives its page
 * and progress messages; it reloads the shown page once that page becomes available. The inner
 * image control holds the page, its link areas and its zoom. It turns mouse moves over those areas
 * into cursor changes and hover events, and clicks into a go-to event followed by dispatch.
 * Dispatch decides by prefix: "EXT:" opens a document, "INT:" goes to a registered source, and any
 * other link tries the sources first and then opening.
 */
#include "report/engine/BxPrev.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiShell.h"
#include "platform/gui/GuiWidgets.h"
#include "report/engine/BxRound.h"

namespace {

// A Letter page, as the layout takes it without a printer.
constexpr double kLetterWidth = 215.9;
constexpr double kLetterLength = 279.4;

// Upper-cases only ASCII letters of the text, so the prefix must be given in upper case; "ext:a"
// matches u"EXT:".
bool HasPrefix(const String& text, const char16_t* prefix) {
  size_t n = std::char_traits<char16_t>::length(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ TBxPreviewImage

TBxPreviewImage::TBxPreviewImage(TComponent* owner) : TGraphicControl(owner) {
  // The painted widget calls back into `Paint` for every repaint.
  face_ = new gui::PaintedWidget;
  face_->SetPainter([this](QPainter& p, const QRect& r) { Paint(p, r); });
  // Moves over the page are needed without a button held, for the links.
  face_->setMouseTracking(true);
  SetWidget(face_);
  SetBounds(0, 0, 100, 50);
}

TBxPreviewImage::~TBxPreviewImage() = default;

void TBxPreviewImage::SetPageNumber(int value) {
  page_number_ = value;
  // Both are cleared before the fetch, so without a printer, or with a failed fetch, the old page
  // does not stay on screen.
  metafile_.reset();
  hyperlinks_.reset();
  if (printer_) printer_->GetPageEx(value, metafile_, hyperlinks_);
  Invalidate();
}

void TBxPreviewImage::Paint(QPainter& painter, const QRect&) {
  // Before a page is loaded nothing is drawn, the frame included.
  if (!metafile_) return;
  TQtCanvas canvas(&painter, gfx::ScreenDeviceCaps());
  bx::DrawFramedPage(canvas, metafile_.get(), Rect(0, 0, Width(), Height()));
}

// Fills the inside with white, draws the page over the box, then draws a black outline and a
// two-pixel shadow on the right and bottom. For a box of 0,0 to 104,54, the outline runs from
// (0,0) to (101,51) and the shadow strips cover x 102 to 104 and y 52 to 54.
void bx::DrawFramedPage(TCanvas& canvas, const TMetafile* page, const TRect& box) {
  const int x = box.Left, y = box.Top, w = box.Right - box.Left, h = box.Bottom - box.Top;
  canvas.Brush()->SetColor(clWhite);
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Pen()->SetColor(clWhite);
  canvas.FillRect(Rect(x + 1, y + 1, x + w - 3, y + h - 3));
  if (page) page->Draw(canvas, box);
  canvas.Pen()->SetColor(clBlack);
  canvas.Pen()->SetWidth(1);
  canvas.Pen()->SetStyle(psSolid);
  canvas.MoveTo(x, y);
  canvas.LineTo(x, y + h - 3);
  canvas.LineTo(x + w - 3, y + h - 3);
  canvas.LineTo(x + w - 3, y);
  canvas.LineTo(x, y);
  canvas.Brush()->SetColor(clBlack);
  canvas.FillRect(Rect(x + w - 2, y + 2, x + w, y + h));
  canvas.FillRect(Rect(x + 2, y + h - 2, x + w, y + h));
}

String TBxPreviewImage::HitTest(int x, int y) {
  if (!hyperlinks_ || zoom_ <= 0) return String();
  // Areas come from saved files and may hold any values: compared in 64
  // bits, so no sum or difference can wrap.
  int64_t cx = int64_t(std::nearbyint(double(x) / zoom_ * 100.0));
  int64_t cy = int64_t(std::nearbyint(double(y) / zoom_ * 100.0));
  for (const THyperlink& link : *hyperlinks_) {
    const TRect& a = link.Area;
    if (cx >= int64_t(a.Left) && cx <= int64_t(a.Right) && cy >= int64_t(a.Top) && cy <= int64_t(a.Bottom)) {
      // The first area that contains the point wins, edges included. The link is kept for the
      // hover and click handlers.
      last_link_ = link.Link;
      return link.Link;
    }
  }
  return String();
}

void TBxPreviewImage::MouseMove(int x, int y) {
  // The cursor follows every move, but events fire only when the pointer enters or leaves link
  // areas. Moving straight from one link to an adjacent one raises no new event.
  bool over = !HitTest(x, y).empty();
  SetCursor(over ? crHandPoint : crDefault);
  if (over == is_link_) return;
  is_link_ = over;
  if (!on_hyperlink_) return;
  bool handled = false;
  if (over)
    on_hyperlink_(printer_, heCursorMoveOver, last_link_, handled);
  else
    on_hyperlink_(printer_, heCursorMoveAway, String(), handled);
}

void TBxPreviewImage::MouseDown(int x, int y) {
  // The page or the zoom may have changed under a mouse that stayed put
  // since it last moved: the link is the one under the click.
  if (HitTest(x, y).empty() || !on_hyperlink_) return;
  bool handled = false;
  // The handler may change the page (and so the link); the text is kept.
  String link = last_link_;
  on_hyperlink_(printer_, heGoto, link, handled);
  // The built-in dispatch runs only when the handler did not mark the event as handled.
  if (!handled) bx::DispatchHyperlink(printer_, link);
}

bool TBxPreviewImage::WidgetEvent(QWidget* watched, QEvent* event) {
  // Moves are handled here and never passed to the base class; returning false lets the widget
  // process the event as usual.
  if (watched == face_ && event->type() == QEvent::MouseMove) {
    QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    gui::Guarded(this, [&] { MouseMove(p.x(), p.y()); });
    return false;
  }
  bool eaten = TGraphicControl::WidgetEvent(watched, event);
  // A press goes to the base class first and is then checked against the links, and the base
  // class's answer is returned.
  if (watched == face_ && event->type() == QEvent::MouseButtonPress) {
    QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
    gui::Guarded(this, [&] { MouseDown(p.x(), p.y()); });
  }
  return eaten;
}

// ----------------------------------------------------------------- TBxPreview

TBxPreview::TBxPreview(TComponent* owner) : TScrollBox(owner) {
  image_ = new TBxPreviewImage(this);
  image_->SetParent(this);
  image_->SetBounds(0, 0, image_->Width(), image_->Height());
  SetBounds(Left(), Top(), 250, 250);
  HorzScrollBar()->SetTracking(true);
  VertScrollBar()->SetTracking(true);
  // Resizing or entering the preview applies the current zoom mode again, so fit and width modes
  // follow the new size.
  SetOnResize([this](TObject*) { ZoomRefresh(); });
  SetOnEnter([this](TObject*) { ZoomRefresh(); });
}

TBxPreview::~TBxPreview() {
  SetDestroying();
  // Detached first, so the printer stops talking to a window that is going.
  SetBxPrinter(nullptr);
}

void TBxPreview::SetBxPrinter(TBxPrinter* value) {
  // The printer bound again is not unbound first: that would cancel its run.
  if (printer_ && printer_ != value && printer_->Client() == Widget()) {
    printer_->SetShowingPreview(false);
    printer_->SetClient(nullptr);
  }
  printer_ = value;
  image_->SetBxPrinter(value);
  if (value) {
    value->SetClient(Widget());
    value->SetShowingPreview(true);
  }
  // While being destroyed, the page is not reset and nothing is repainted.
  if (Destroying()) return;
  page_number_ = 1;
  image_->SetPageNumber(1);
  Invalidate();
  // Clicks on the page reach the owner's handlers of the preview.
  image_->SetOnClick(OnClick());
  image_->SetOnDblClick(OnDblClick());
  image_->SetOnMouseDown(OnMouseDown());
}

void TBxPreview::SetPageNumber(int value) {
  // Skips work when the same page is already loaded. Pages outside 1 to `PageCount`, or a missing
  // printer, change nothing.
  if (value == page_number_ && image_->ImageOK()) return;
  if (value <= 0 || !printer_ || value > printer_->PageCount()) return;
  image_->SetPageNumber(value);
  page_number_ = value;
  HorzScrollBar()->SetPosition(0);
  VertScrollBar()->SetPosition(0);
}

void TBxPreview::SetZoom(int value) {
  // The zoom is a percentage from 2 to 2000; values outside that range are ignored and the zoom
  // mode stays.
  if (value < 2 || value > 2000) return;
  zoom_state_ = bxZoomOther;
  zoom_ = value;
  UpdateZoom();
}

double TBxPreview::PageWidthPixels() const {
  return printer_ ? printer_->XSize(printer_->PaperWidthValue()) : kLetterWidth;
}

double TBxPreview::PageHeightPixels() const {
  return printer_ ? printer_->YSize(printer_->PaperLengthValue()) : kLetterLength;
}

void TBxPreview::UpdateZoom() {
  int w, h;
  if (printer_) {
    // Four pixels are added for the frame and shadow drawn by `DrawFramedPage`. Without a printer
    // at zoom 100, the width is 215.9 rounded plus 4.
    w = printer_->XSize(printer_->PaperWidthValue() / 100.0 * zoom_) + 4;
    h = printer_->YSize(printer_->PaperLengthValue() / 100.0 * zoom_) + 4;
  } else {
    w = bx::Rounded(kLetterWidth / 100.0 * zoom_) + 4;
    h = bx::Rounded(kLetterLength / 100.0 * zoom_) + 4;
  }
  // A page smaller than the scroll box is centred; a larger one starts at the corner and scrolls.
  int left = w < Width() ? (Width() - w) / 2 : 0;
  int top = h < Height() ? (Height() - h) / 2 : 0;
  image_->SetBounds(left, top, w, h);
  HorzScrollBar()->SetPosition(0);
  VertScrollBar()->SetPosition(0);
  image_->SetZoom(zoom_);
}

void TBxPreview::ZoomToFit() {
  double pw = PageWidthPixels(), ph = PageHeightPixels();
  // A page without extent has no fit; the zoom stays.
  if (pw > 0 && ph > 0) {
    // Fits the page at 95% of the box. With a width of 600 and pw 1000, a is 57; with a height of
    // 400 and ph 1300, b is 29, so the zoom is 29.
    int a = bx::Rounded(Width() / pw * 95);
    int b = bx::Rounded(Height() / ph * 95);
    SetZoom(std::min(a, b));
  }
  UpdateZoom();
  // Set after `SetZoom`, which switches the mode to other.
  zoom_state_ = bxZoomToFit;
}

void TBxPreview::ZoomToWidth() {
  double pw = PageWidthPixels();
  // Uses 90% of the width with a printer and 95% without one.
  if (pw > 0) SetZoom(bx::Rounded(Width() / pw * (printer_ ? 90 : 95)));
  UpdateZoom();
  zoom_state_ = bxZoomToWidth;
}

void TBxPreview::ZoomRefresh() {
  if (zoom_state_ == bxZoomToFit)
    ZoomToFit();
  else if (zoom_state_ == bxZoomToWidth)
    ZoomToWidth();
  UpdateZoom();
}

void TBxPreview::UpdateImage() {
  // Reloads only a page that is not yet shown, once the printer has produced it. The report's
  // initial width zoom is applied on that first arrival.
  if (!image_ || image_->ImageOK() || !printer_) return;
  if (printer_->AvailablePages() < image_->PageNumber()) return;
  TBxPrinterParent* report = printer_->ParentReport();
  if (report && report->PrevInitialZoom() == bxZoomToWidth) ZoomToWidth();
  image_->SetPageNumber(image_->PageNumber());
}

void TBxPreview::WndProc(TMessage& message) {
  // The page number or progress value travels in the low 16 bits of WParam.
  int value = int(message.WParam & 0xFFFF);
  switch (message.Msg) {
    case BX_MSG_PAGES:
      // Reloads only when the page that arrived is the one on screen; the handler hears about
      // every page.
      if (value == page_number_) UpdateImage();
      if (on_page_available_) on_page_available_(this, value);
      break;
    case BX_MSG_PROGRESS:
      if (on_progress_update_) on_progress_update_(this, value);
      break;
    default:
      // Other messages go to the base class, and their result is not cleared.
      TScrollBox::WndProc(message);
      return;
  }
  message.Result = 0;
}

// ------------------------------------------------------------------ dispatch

namespace bx {

namespace {

// The first source whose signature starts `text`, or -1.
int FindSource(const String& text, const std::vector<String>& signatures) {
  // Returns the first registered source, in list order, whose signature is an exact-case prefix of
  // the text.
  for (size_t i = 0; i < signatures.size(); ++i)
    if (text.compare(0, signatures[i].size(), signatures[i]) == 0 && text.size() >= signatures[i].size())
      return int(i);
  return -1;
}

TBxLinkDecision Offer(const String& text, const std::vector<String>& signatures) {
  TBxLinkDecision d;
  int i = FindSource(text, signatures);
  if (i < 0) return d;
  d.Action = TBxLinkAction::Source;
  d.Source = i;
  // Keeps the text after the signature; the signature "doc:" on "doc:7" leaves "7".
  d.Text = text.substr(signatures[size_t(i)].size());
  return d;
}

TBxLinkDecision Open(const String& text, const String& directory) {
  TBxLinkDecision d;
  std::optional<QUrl> url = gui::DocumentUrl(text, directory);
  // Text that gives no document URL yields the empty decision, with no action.
  if (!url) return d;
  d.Action = TBxLinkAction::Open;
  d.Text = text;
  d.Url = *url;
  return d;
}

}  // namespace

TBxLinkDecision DecideHyperlink(const String& link, const std::vector<String>& signatures,
                                const String& directory) {
  // With "EXT:" or "INT:" (in any case) the prefix is stripped and only that route is tried. An
  // "INT:" link never falls back to opening.
  if (HasPrefix(link, u"EXT:")) return Open(link.substr(4), directory);
  if (HasPrefix(link, u"INT:")) return Offer(link.substr(4), signatures);
  TBxLinkDecision taken = Offer(link, signatures);
  if (taken.Action == TBxLinkAction::Source) return taken;
  return Open(link, directory);
}

TBxLinkDecision DispatchHyperlink(TBxPrinter* printer, const String& link) {
  // A copy of the list: a source may change it while it runs.
  std::vector<TBxHyperlinkSourceRecord> sources = HyperlinkSources();
  std::vector<String> signatures;
  for (const TBxHyperlinkSourceRecord& s : sources) signatures.push_back(s.Signature);
  TBxLinkDecision d = DecideHyperlink(link, signatures);
  switch (d.Action) {
    case TBxLinkAction::Source:
      // A source without a method runs nothing, but the decision is still returned.
      if (sources[size_t(d.Source)].SourceMethod) sources[size_t(d.Source)].SourceMethod(printer, d.Text);
      break;
    case TBxLinkAction::Open:
      // Opens the link text itself, with any prefix stripped.
      gui::OpenDocument(d.Text);
      break;
    case TBxLinkAction::None:
      break;
  }
  return d;
}

}  // namespace bx
