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

// A page on white with a one-pixel black frame and a two-pixel shadow on
// the right and at the bottom, filling `box` (the page image's face, and
// the thumbnails).
void DrawFramedPage(TCanvas& canvas, const TMetafile* page, const TRect& box);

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

// ------------------------------------------------------ the standard window

#include "platform/gui/GuiForms.h"

#include "platform/gui/GuiGrids.h"

class TCheckBox;
class TEdit;
class TGroupBox;
class TImageList;
class TLabel;
class TListBox;
class TPageControl;
class TPopupMenu;
class TSpeedButton;
class TStatusBar;
class TTabSheet;
class TToolBar;
class TToolButton;
class TCustomBrisaRep;

// The small modal dialog that asks for the text to search and whether its
// case must match.
class TSearchDlg : public TForm {
 public:
  explicit TSearchDlg(TComponent* owner);
  TLabel* Label1;
  TEdit* Edit1;
  TCheckBox* CheckBox1;
  TSpeedButton* SpeedButton1;  // search
  TSpeedButton* SpeedButton2;  // cancel
  bool cancel = true;
  String GetText() const;
  bool GetCase() const;
};

// The window the default preview factory opens for a report printer: tool
// bar, preview control, page thumbnails and search results, and status bar.
// It follows the printer while pages are still produced and asks the
// report's `OnStandPrevEvent` before each action. The window frees itself
// when it closes; it keeps its own report and title, so two open previews
// never act on each other's report.
class TBxStandardPreview : public TForm {
 public:
  TBxStandardPreview(TComponent* owner, TBxPrinter* printer);
  ~TBxStandardPreview() override;

  TToolBar* ToolBar;
  TImageList* Images;
  TToolButton *ZoomFit, *ZoomToWidth, *Zoom100, *SpeedButton1;
  TToolButton *FirstPage, *PreviousPage, *nextPage, *LastPage;
  TToolButton *GotoPageButton, *FindButton, *copybutton, *PrintSetup, *Print, *LoadReport, *SaveReport;
  TToolButton *CancelButton, *ExitButton;
  TBxPreview* BxPreview = nullptr;
  TPageControl* Tabs;
  TTabSheet* TabThumbs;
  TDrawGrid* ThumbGrid;
  TTabSheet* TabSearchResult;
  TGroupBox* GroupBox1;
  TLabel* SearchTextLabel;
  TListBox* SearchResultBox;
  TStatusBar* StatusBar;
  TPopupMenu* Zoommenu;

  // The printer shown; null once it went (its report freed).
  TBxPrinter* BxPrinter() const;
  // The report previewed; null once it was freed.
  TCustomBrisaRep* Report() const { return report_; }
  const String& ReportTitle() const { return title_; }
  bool ShowThumbs() const { return show_thumbs_; }
  bool ShowSearch() const { return show_search_; }

  void ShowPreview();
  void UpdateStatusBar();
  // The page-available and progress handling of the preview control.
  void PageAvailable(int pageNum);
  void ProgressUpdate(int percent);
  // Shows page `page`; every navigation goes through it. The thumbnail of
  // the page becomes the grid's row.
  void SelectPage(int page);
  // What the go-to-page box does with its answer: no number, or one out of
  // range, selects page 1.
  void GotoPageText(const String& text);
  // The search after the dialog was answered: fills the result list.
  void SearchFor(const String& text, bool matchCase);
  void ResultClick();
  // The keys the window handles before the focused control; true when used.
  bool PreviewKey(uint16_t key, TShiftState shift);
  // The mouse wheel, as the arrow keys.
  void Wheel(int delta);
  void SetZoomPercent(int percent);
  // Asks OnStandPrevEvent; true when the action was vetoed.
  bool Vetoed(TStandPrevEventType type, const String& name);
  // The commands.
  void DoPrint();
  void DoCancelReport();
  // Runs the report's printer setup and takes its answers (printing after
  // it when the report asks so).
  void DoPrinterSetup();
  // Puts the page shown on the clipboard.
  void CopyPage();
  // Saving after the dialog: `filterIndex` is the chosen filter (1 the
  // report's default type, 2 a saved report file, higher the library's).
  void SaveTo(String fileName, int filterIndex);
  // Loading after the dialog: false (and the message) when it does not exist.
  bool LoadFrom(const String& fileName);
  // Closing: refused while the printer builds pages or while printing.
  bool CanClose() const;
  // The closing tail: tells the report and lets go of the printer (once).
  void Closing();

  // The thumbnails: sizes from the grid's width and the paper, one page's
  // drawing, and a row chosen in the grid.
  void ThumbResize();
  void ThumbDrawCell(int row, const TRect& rect);
  void ThumbSelectCell(int row);
  int ThumbDrawWidth() const { return thumb_draw_width_; }
  int ThumbDrawHeight() const { return thumb_draw_height_; }

 protected:
  bool KeyDown(uint16_t& key, TShiftState shift) override;
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TToolButton* Button(const String& name, const String& hint, TNotifyEvent click);
  void Separator();
  // The last page the navigation may show: a running report's last page is
  // still being drawn.
  int LastShownPage() const;
  // Thumbnail rows for `count` pages (the grid keeps one row at least).
  void SetThumbRows(int count);
  void WatchRunEnd();
  void FindClick();
  void GotoPageClick();
  void SaveClick();
  void LoadClick();
  // The extension of the report's default save type (".BXP").
  String DefaultSaveExt() const;
  void SetActionsEnabled(bool enabled);

  TCustomBrisaRep* report_ = nullptr;
  String title_;
  int last_progress_ = 0;
  bool closed_ = false;
  bool watching_end_ = false;
  bool show_thumbs_ = true;
  bool show_search_ = true;
  TPrinterOrientation orientation_ = poPortrait;
  std::vector<int> result_pages_;
  // The thumbnail metrics.
  int thumb_font_height_ = 0;
  int thumb_draw_width_ = 0;
  int thumb_draw_height_ = 0;
  int thumb_left_margin_ = 0;
  int thumb_top_margin_ = 0;
  // The page selection and the grid's own selection must not set each
  // other off; nor a page change the keyboard makes.
  bool selecting_page_ = false;
  bool key_paging_ = false;
};

namespace bx {
// The clipboard format of a copied page's EMF bytes.
inline constexpr char16_t kPageClipboardFormat[] = u"application/x-bx-page-emf";
}  // namespace bx

// The default preview factory the report engine's start-up registers.
class TBxStandardPreviewInterface : public TBxPreviewInterface {
 public:
  TObject* Show(TBxPrinter& printer) override;
  TObject* ShowModal(TBxPrinter& printer) override;
};
