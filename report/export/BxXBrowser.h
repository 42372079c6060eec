// The document viewer: the factory interface through which a document is
// shown (`TBxXMLPreviewInterface`, which an application may replace by
// registering its own class with the report printer), the standard viewer
// window `TBxXStandardViewer` and its search dialog `TBxXSearchDlg`.
//
// The viewer shows one page of a `TBxXDocument` at a time in a scroll box,
// with a tool bar, a thumbnail column and a search result list in tabs on
// the left, and a status bar. It does not print or save itself: those
// buttons fire the document's events, which reach the producing report's
// `OnPrevXEvent`. It follows the document's lifetime: a document freed
// while the window is open leaves the window with nothing to act on.
#pragma once

#include <memory>

#include "platform/gui/GuiExtCtrls.h"
#include "platform/gui/GuiForms.h"
#include "platform/os/Components.h"
#include "report/export/BxXDocument.h"

class TCheckBox;
class TDrawGrid;
class TEdit;
class TGroupBox;
class TImageList;
class TLabel;
class TListBox;
class TOpenDialog;
class TPageControl;
class TProgressBar;
class TScrollBox;
class TSpeedButton;
class TStatusBar;
class TTabSheet;
class TToolBar;
class TToolButton;

class TBxXMLPreviewInterface : public TComponent {
 public:
  explicit TBxXMLPreviewInterface(TComponent* owner = nullptr) : TComponent(owner) {}
  virtual void Show() {}
  virtual void ShowModal() {}
  // The page image the document renders into; none in the base.
  virtual TImage* GetImageControl() { return nullptr; }
  virtual void SetDocument(TBxXDocument* aDoc) {}
};

// The small modal dialog that asks for the text to search and whether its
// case must match (the preview's dialog, captioned for this viewer).
class TBxXSearchDlg : public TSearchDlg {
 public:
  explicit TBxXSearchDlg(TComponent* owner);
};

// The page image: hands the mouse's moves and clicks to the viewer.
class TBxXPageImage : public TImage {
 public:
  explicit TBxXPageImage(TComponent* owner);
  std::function<void(int x, int y)> OnPageMouseMove;
  std::function<void(int x, int y)> OnPageClick;

 protected:
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
};

class TBxXStandardViewer : public TForm {
 public:
  // The form's constructor.
  explicit TBxXStandardViewer(TComponent* owner);
  static TBxXStandardViewer* CreatePreview(TComponent* owner) { return new TBxXStandardViewer(owner); }
  ~TBxXStandardViewer() override;

  TStatusBar* StatusBar;
  TToolBar* ToolBar1;
  TToolButton *ZoomFit, *ZoomToWidth, *Zoom100;
  TToolButton *FirstPage, *PreviousPage, *nextpage, *LastPage, *GotoPageButton, *FindButton;
  TToolButton *PrintSetup, *Print, *SaveReport, *LoadReport, *copybutton, *cancelbutton, *ExitButton;
  TPageControl* Tabs;
  TTabSheet* TabThumbs;
  TDrawGrid* ThumbGrid;
  TTabSheet* TabSearchResult;
  TGroupBox* GroupBox1;
  TLabel* SearchTextLabel;
  TListBox* SearchResultBox;
  TScrollBox* ScrollBox1;
  TBxXPageImage* Image1;
  TOpenDialog* Open1;
  TImageList* Images;
  TProgressBar* Gauge;

  int LastProgress = 0;
  int ThumbFontHeight = 0;
  int ThumbDrawHeight = 0;
  int ThumbDrawWidth = 0;
  int ThumbTopMargin = 0;
  int ThumbLeftMargin = 0;
  bool ShowThumbs = false;
  bool ShowSearch = false;
  String FTitle;
  int PageNumber = 1;  // 1-based

  TBxXDocument* Document() const { return FBxXDocument; }
  TBxZoomState ZoomState() const { return FZoomState; }
  void SetDocument(TBxXDocument* aDoc);
  void UpdateInfo();
  void SelectPage(int aPageNumber);
  TImage* GetImage() const { return Image1; }
  // Runs the search dialog; false when it was cancelled.
  bool GetTextSearch(bool& MatchCase, String& AText);
  void ResizeThumb();
  // Shows the window and its status.
  void ShowViewer();

  // What the commands do (the buttons, keys and lists call these).
  void DoZoomToFit();
  void DoZoomToWidth();
  void DoZoom100();
  void GoFirst() { SelectPage(1); }
  void GoPrevious() { SelectPage(std::max(PageNumber - 1, 1)); }
  void GoNext();
  void GoLast();
  // The go-to-page box's answer: not a number, or out of range, is page 1.
  void GotoPageText(const String& text);
  // The search after the dialog: fills the result list.
  void SearchFor(const String& text, bool matchCase);
  // Shows search result `index`: its page, scrolled to it.
  void ResultSelected(int index);
  // The keys the window takes before its controls; true when used.
  bool PreviewKey(uint16_t key, TShiftState shift);
  void PageMouseMove(int x, int y);
  void PageClick(int x, int y);
  // Loads the file into the document and shows it.
  void LoadFrom(const String& fileName);
  // The page shown on the clipboard as a picture.
  void CopyPage();
  void BxPreviewProgressUpdate(int progress);
  void BxPreviewPageAvailable(int) {}

 protected:
  bool KeyDown(uint16_t& key, TShiftState shift) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TToolButton* Button(const String& name, const String& hint, int image, TNotifyEvent click);
  void FindClick();
  void GotoPageClick();
  void LoadClick();
  void Fire(TBxPrevXEventType type);
  // The zoom was set: the page again, the status, pending messages.
  void ZoomChanged(TBxZoomState state, bool render = true);
  void DrawThumb(int row, const TRect& rect);
  void Closing();

  TBxXDocument* FBxXDocument = nullptr;
  TBxZoomState FZoomState = bxZoomOther;
  int FReportOrientation = 0;
  TPageItemList results_;
  // The document's zoom when its text index was built.
  double index_zoom_ = 100;
  bool selecting_thumb_ = false;
  bool closed_ = false;
};

// The default viewer factory: one viewer window per viewing call.
class TBxXMLStandardPreviewInterface : public TBxXMLPreviewInterface {
 public:
  explicit TBxXMLStandardPreviewInterface(TComponent* owner = nullptr);
  ~TBxXMLStandardPreviewInterface() override;
  void Show() override;
  void ShowModal() override;
  TImage* GetImageControl() override;
  void SetDocument(TBxXDocument* aDoc) override;
  TBxXStandardViewer* Viewer() const { return FStandPrev; }

 private:
  TBxXStandardViewer* FStandPrev;
  bool shown_ = false;
};

namespace bx {
// The default viewer: `TBxXMLStandardPreviewInterface`.
std::unique_ptr<TBxXMLPreviewInterface> MakeStandardXmlViewer();
}  // namespace bx
