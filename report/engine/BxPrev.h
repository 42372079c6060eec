// The preview control: a scrolling window that shows one recorded page of a
// report printer at a zoom factor, and the page image inside it, which draws
// the page with a frame and shadow and hit-tests the page's hyperlinks.
//
// The preview becomes the printer's client, so it receives the printer's
// progress and page-available messages (window messages of the GUI library)
// and shows a page as soon as the report, possibly still running on a
// background thread, has stored it. It binds to at most one printer: binding
// turns the printer's `ShowingPreview` on, unbinding turns it off, which is
// how closing a preview stops a report still being built.
//
// Sizes and the zoom arithmetic are in the graphics layer's virtual 96-dpi
// screen pixels, so they come out the same on every machine.
//
// Hyperlinks come from the page store's record of the page (`GetPageEx`);
// a click on one is offered to `OnHyperlink` and then dispatched: "EXT:"
// opens a document, "INT:" goes to a registered hyperlink source, anything
// else is offered to the sources and then opened. A link never starts a
// program: only the GUI library's shell "open" for documents is used, which
// refuses programs, launchers and foreign schemes.
#pragma once

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "platform/gui/GuiScrollBox.h"
#include "report/engine/BxPrntr.h"

namespace gui {
class PaintedWidget;
}

enum TBxZoomState { bxZoomToFit, bxZoomToWidth, bxZoomOther, bxZoom100 };
enum TBxHyperlinkEventType { heCursorMoveOver, heCursorMoveAway, heGoto, heGotoNewWindow };

using TBxPreviewHyperlinkEvent =
    std::function<void(TObject* Sender, TBxHyperlinkEventType EventType, const String& Link, bool& Handled)>;
using TBxPageAvailableEvent = std::function<void(TObject* Sender, int PageNum)>;
using TBxProgressUpdateEvent = std::function<void(TObject* Sender, int Progress)>;

// The page shown inside the preview.
class TBxPreviewImage : public TGraphicControl {
 public:
  explicit TBxPreviewImage(TComponent* owner);
  ~TBxPreviewImage() override;

  // The page's link areas, in page pixels; null when the page has none.
  const THyperlinkList* Hyperlinks() const { return hyperlinks_ ? &*hyperlinks_ : nullptr; }
  TBxPrinter* BxPrinter() const { return printer_; }
  void SetBxPrinter(TBxPrinter* value) { printer_ = value; }
  int PageNumber() const { return page_number_; }
  // Loads page `value` from the printer (nothing while it is not stored).
  void SetPageNumber(int value);
  const TMetafile* Metafile() const { return metafile_.get(); }
  int Zoom() const { return zoom_; }
  void SetZoom(int value) { zoom_ = value; }
  const TBxPreviewHyperlinkEvent& OnHyperlink() const { return on_hyperlink_; }
  void SetOnHyperlink(TBxPreviewHyperlinkEvent h) { on_hyperlink_ = std::move(h); }

  bool ImageOK() const { return metafile_ != nullptr; }
  bool HyperlinksOK() const { return hyperlinks_.has_value(); }

  // The link under (x, y) in image pixels, or empty.
  String HitTest(int x, int y);
  // What the mouse does over the image (also reached through its widget).
  void MouseMove(int x, int y);
  void MouseDown(int x, int y);

 protected:
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  bool FillsBackground() const override { return false; }

 private:
  void Paint(QPainter& painter, const QRect& rect);

  gui::PaintedWidget* face_;
  std::optional<THyperlinkList> hyperlinks_;
  TBxPrinter* printer_ = nullptr;
  int page_number_ = 1;
  std::unique_ptr<TMetafile> metafile_;
  TBxPreviewHyperlinkEvent on_hyperlink_;
  int zoom_ = 100;
  bool is_link_ = false;
  String last_link_;
};

class TBxPreview : public TScrollBox {
 public:
  explicit TBxPreview(TComponent* owner);
  ~TBxPreview() override;

  const TBxPageAvailableEvent& OnPageAvailable() const { return on_page_available_; }
  void SetOnPageAvailable(TBxPageAvailableEvent h) { on_page_available_ = std::move(h); }
  const TBxProgressUpdateEvent& OnProgressUpdate() const { return on_progress_update_; }
  void SetOnProgressUpdate(TBxProgressUpdateEvent h) { on_progress_update_ = std::move(h); }
  const TBxPreviewHyperlinkEvent& OnHyperlink() const { return image_->OnHyperlink(); }
  void SetOnHyperlink(TBxPreviewHyperlinkEvent h) { image_->SetOnHyperlink(std::move(h)); }

  TBxPreviewImage* PreviewImage() const { return image_; }
  int PageNumber() const { return page_number_; }
  void SetPageNumber(int value);
  TBxPrinter* BxPrinter() const { return printer_; }
  // Binds to `value` (null unbinds); the old printer stops showing a preview.
  void SetBxPrinter(TBxPrinter* value);
  int Zoom() const { return zoom_; }
  // Ignored outside 2..2000.
  void SetZoom(int value);
  TBxZoomState ZoomState() const { return zoom_state_; }
  void SetZoomState(TBxZoomState value) { zoom_state_ = value; }

  void ZoomToFit();
  void ZoomToWidth();
  // Sizes and places the image for the zoom.
  void UpdateZoom();
  // A page became available: loads it when it is the one shown and empty.
  void UpdateImage();

 protected:
  void WndProc(TMessage& message) override;

 private:
  // The resize and enter events: a fitted zoom follows the window.
  void ZoomRefresh();
  // The page's size in screen pixels at 100 % (a Letter page without a
  // printer, whose size the layout takes in millimetres).
  double PageWidthPixels() const;
  double PageHeightPixels() const;

  TBxPageAvailableEvent on_page_available_;
  TBxProgressUpdateEvent on_progress_update_;
  TBxPreviewImage* image_;
  int page_number_ = 1;
  TBxPrinter* printer_ = nullptr;
  int zoom_ = 100;
  TBxZoomState zoom_state_ = bxZoomOther;
};

namespace bx {

// What a link leads to: nothing, a document for the desktop, or a
// registered hyperlink source with its parameters.
enum class TBxLinkAction { None, Open, Source };
struct TBxLinkDecision {
  TBxLinkAction Action = TBxLinkAction::None;
  // The source's index in the list (for `Source`).
  int Source = -1;
  // The source's parameters, or the text handed to the shell (for `Open`).
  String Text;
  // The URL the desktop would get (for `Open`).
  QUrl Url;
};

// The dispatch decision for link text `link` given the sources' signatures
// in list order: a pure function of the text and the file system (relative
// paths from `directory`, or the current directory).
TBxLinkDecision DecideHyperlink(const String& link, const std::vector<String>& signatures,
                                const String& directory = String());
// Decides and acts: calls the source with the printer as sender, or opens
// the document. Answers what was decided.
TBxLinkDecision DispatchHyperlink(TBxPrinter* printer, const String& link);

}  // namespace bx
