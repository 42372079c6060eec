// The report surface: a panel that carries a page setup, bands of printable
// controls, an expression environment with three report constants, printer
// settings, and the state of a run.
//
// A report is a control of the GUI class library that makes no Qt widget:
// report forms are never shown, and a run may go on a thread other than the
// user-interface thread. Its design-time face (the page picture of the last
// run, the ruler, margins, frame and column marks) is drawn on a canvas the
// caller gives. The report is its printer's parent report: it answers what
// the printer asks of it (`TBxPrinterParent`).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/graphics/GfxMetafile.h"
#include "platform/gui/GuiEvents.h"
#include "report/engine/BxBands.h"
#include "report/engine/BxController.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxExpr.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxUnits.h"

class TBitmap;
class TBxImage;
class TBxCompositeReport;
class TBxCreateReportThread;
class TBxPrintDialog;
class TDataSet;

namespace gui {
class MessageWindow;
}

// The state one report run shares with the bands and controllers it drives.
// A report keeps its own; a composite run hands each of its reports one
// of its own, so the composite page count spans them all.
struct TBxRunState {
  // The run is part of a composite run (read by controllers).
  bool CompositeRun = false;
  // Pages begun by all reports of a composite run.
  int CompositePageCount = 0;
  // A band is breaking to a new column or page (band placing).
  bool BreakInProgress = false;
};

namespace bx {
// The zero-based number of the detail record being printed, as the
// controller publishes it for the document writer. A run and its filter
// work on one thread, so each thread keeps its own.
int CurrentDetailNumber();
void SetCurrentDetailNumber(int value);
}  // namespace bx

// The printer choices a report stores. Its own `PrintMetaFile`, not the
// base's `PrintMetafile`, is what reaches the printer.
class TBrisaRepPrinterSettings : public TBxPrinterSettings {
 public:
  bool PrintMetaFile = false;

  template <class ReportPrinter>
  void ApplySettings(ReportPrinter& printer) const {
    TBxPrinterSettings::ApplySettings(printer);
    printer.SetPrintMetafile(PrintMetaFile);
  }
  // Hands a run's printer what a report and a composite both hand it
  // beside printer, paper and orientation: copies, bin, page range,
  // duplex, the printer and metafile flags, custom codes, quality, collate
  // and colour.
  void HandTo(TBxPrinter& printer) const;
};

enum TBxState { bxAvailable, bxPrepare, bxPreview, bxPrint, bxEdit };
enum class TBrisaReportOption { FirstPageHeader, LastPageFooter, Compression };
using TBrisaReportOptions = os::SetOf<TBrisaReportOption>;

using TBxNotifyEvent = std::function<void(TObject* sender)>;
using TBxAfterPrintEvent = TNotifyEvent;
using TBxAfterPreviewEvent = TNotifyEvent;
// Asked once at the start of a run; clearing `print` cancels it.
using TBxReportBeforePrintEvent = std::function<void(TObject* sender, bool& print)>;
// The XML document viewer's events (a click on a control or a band, the
// mouse over a control and leaving it), with the document as sender: the
// event's number, the control's name, the record number and the text.
using TBxPreviewXEvent =
    std::function<void(TObject* sender, int eventNum, const String& cName, int rec, const String& cText)>;

// The report's standard band slots: whether the report has a band of a type,
// and the first such band. Slot 5 (the column footer) is always empty.
class TBrisaRepBands : public TPersistent {
 public:
  explicit TBrisaRepBands(TCustomBrisaRep* owner) : owner_(owner) {}

  // True makes a band of the slot's type when there is none; false destroys
  // the first one.
  bool GetHasBand(int index) const { return GetBand(index) != nullptr; }
  void SetHasBand(int index, bool value);
  TBxCustomBand* GetBand(int index) const;

  bool HasTitle() const { return GetHasBand(1); }
  void SetHasTitle(bool v) { SetHasBand(1, v); }
  bool HasPageHeader() const { return GetHasBand(2); }
  void SetHasPageHeader(bool v) { SetHasBand(2, v); }
  bool HasColumnHeader() const { return GetHasBand(3); }
  void SetHasColumnHeader(bool v) { SetHasBand(3, v); }
  bool HasDetail() const { return GetHasBand(4); }
  void SetHasDetail(bool v) { SetHasBand(4, v); }
  bool HasPageFooter() const { return GetHasBand(6); }
  void SetHasPageFooter(bool v) { SetHasBand(6, v); }
  bool HasSummary() const { return GetHasBand(7); }
  void SetHasSummary(bool v) { SetHasBand(7, v); }
  TBxCustomBand* TitleBand() const { return GetBand(1); }
  TBxCustomBand* PageHeaderBand() const { return GetBand(2); }
  TBxCustomBand* ColumnHeaderBand() const { return GetBand(3); }
  TBxCustomBand* DetailBand() const { return GetBand(4); }
  TBxCustomBand* ColumnFooterBand() const { return GetBand(5); }
  TBxCustomBand* PageFooterBand() const { return GetBand(6); }
  TBxCustomBand* SummaryBand() const { return GetBand(7); }

 private:
  // The band type of a slot; false for slot 5 and unknown slots.
  static bool SlotType(int index, TBxBandType& type);
  TCustomBrisaRep* owner_;
};

// The XML report document's viewer as the reports ask for it: options from
// the report, then the report (or a composite) shown. report/export makes
// it through the maker it registers; without one `PreviewXML` shows nothing.
struct TBxXDocumentOptions {
  bool ShowThumbnails = true;
  bool ShowSearch = true;
  bool ShowToolbar = true;
  bool ShowPrintButtons = true;
  bool ShowSaveLoad = true;
  int InitialWidth = 500;
  int InitialHeight = 500;
  int InitialTop = 0;
  int InitialLeft = 0;
  double InitialZoom = 100;
  int InitialZoomState = 0;
  int InitialWindowState = 0;
};

class TBxXDocumentView {
 public:
  virtual ~TBxXDocumentView() = default;
  TBxXDocumentOptions Options;
  virtual void ViewReport(TCustomBrisaRep& report) = 0;
  virtual void ViewReportModal(TCustomBrisaRep& report) = 0;
  virtual void ViewCompositeReport(TBxCompositeReport& composite) = 0;
};
using TBxXDocumentMaker = std::unique_ptr<TBxXDocumentView> (*)(TComponent* owner);

namespace bx {
// Runs a step when the scope is left, however it is left: the entry points'
// clean-up that also follows a failure.
template <class Step>
class Finally {
 public:
  explicit Finally(Step step) : step_(std::move(step)) {}
  ~Finally() { step_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  Step step_;
};
// Handles user-interface messages one at a time, waiting for each, while
// `showing` holds and the application is not terminating: a preview's wait.
void HandleMessagesWhile(const std::function<bool()>& showing);
// The report's window hears of a background run's end through this.
constexpr unsigned kBackgroundRunEnded = WM_USER + 100;
// The print dialog of a printer setup: page numbers and warning, the page
// range of the printer's finished run (else 0 to 9999), orientation and
// copies.
void OpenSetupDialog(TBxPrintDialog& dialog, TBxPrinter* printer, TPrinterOrientation orientation, int copies);
// The bin whose platform code is the dialog's (less 256 above 255), or
// `fallback` when none is.
TBxBin BinOfDialog(int code, TBxBin fallback);
// The dialog's page range: its pages, or none for all pages and a selection.
void TakeDialogPageRange(const TBxPrintDialog& dialog, TBxPrinterSettings& settings);
// The maker of the XML report document, a slot of the printer unit.
TBxXDocumentMaker XDocumentMaker();
void SetXDocumentMaker(TBxXDocumentMaker maker);
// The viewer options a report gives its XML document.
TBxXDocumentOptions XDocumentOptionsOf(const TCustomBrisaRep& report);
}  // namespace bx

class TCustomBrisaRep : public TBxBasePanel, public TBxPrinterParent {
 public:
  // The report's environment constants.
  static constexpr const char16_t* kPageNumber = u"PAGENUMBER";
  static constexpr const char16_t* kColumnNumber = u"COLUMNNUMBER";
  static constexpr const char16_t* kReportTitle = u"REPORTTITLE";

  // Builds the report in the order its parts rely on each other (the
  // constructor of the original surface, `CreateNew`). A derived report
  // lays itself out in code after it.
  explicit TCustomBrisaRep(TComponent* owner);
  ~TCustomBrisaRep() override;

  // ---- units, zoom and layout ----
  TBxPage* Page() const { return page_.get(); }
  TBxUnit Units() const { return page_->Units(); }
  // The page, every band and every printable on the report take the unit.
  virtual void SetUnits(TBxUnit unit);
  // Values outside 1..300 are ignored.
  void SetZoom(int value) override;
  void SetBounds(int left, int top, int width, int height) override;
  // The end of loading lays the bands out once.
  void Loaded() override;

  // ---- bands ----
  // The bands in design order: page header, title, column header, the
  // controller's bands, page footer, the rest.
  const std::vector<TBxCustomBand*>& BandList() const { return *band_list_; }
  TBrisaRepBands* Bands() const { return bands_.get(); }
  TBxCustomController* Controller() const { return controller_.get(); }
  // Bands call these when they are put on or taken off the report.
  void AddBand(TBxCustomBand* band);
  void RemoveBand(TBxCustomBand* band);
  // Enters the band and its child chain in the list being rebuilt.
  void RegisterBandChain(TBxCustomBand* band);
  void RebuildBandList();
  // Lays the bands out: tops stacked from the top margin, widths of the
  // printable page or of one column.
  void SetBandValues();
  // A band of the type on the report, named after the type.
  TBxBand* CreateBand(TBxBandType type);
  void SetHideBands(bool value);
  // After every re-ordering the list is rotated by this many places.
  void SetRotateBands(int value);
  // Hands the controller its bands; the base has none to hand.
  virtual void SetControllerBands() {}
  virtual void AddNotifyClient(TBxPrintable* client);
  // Marks the layout changed (design time).
  void Modify();
  bool Modified() const { return modified_; }
  TCustomBrisaRep* PanelReport() const override { return const_cast<TCustomBrisaRep*>(this); }

  // ---- measuring ----
  // The extent's width plus 1; 0 when measuring fails.
  int TextWidth(const TFont& font, const String& text);
  // The height of "A" in the font; 0 when measuring fails.
  int TextHeight(const TFont& font, const String& text);

  // ---- design-time face ----
  void Paint(TCanvas& canvas) override;
  void PaintRuler(TCanvas& canvas, TBxUnit unit) override;
  virtual void PaintMargins(TCanvas& canvas);
  virtual void PaintFrame(TCanvas& canvas);
  virtual void PaintColumns(TCanvas& canvas);
  // Page 1 of the last run, shown over the panel at design time.
  const TMetafile* PreviewPage() const { return preview_page_.get(); }
  void SetPreviewPage(std::unique_ptr<TMetafile> page);

  // ---- published properties ----
  TBxEvEnvironment* Functions() const { return environment_.get(); }
  const std::vector<String>& Description() const { return description_; }
  void SetDescription(const std::vector<String>& lines) { description_ = lines; }
  const String& BackImageControl() const { return back_image_control_; }
  void SetBackImageControl(const String& value) { back_image_control_ = value; }
  TBrisaReportOptions Options() const { return options_; }
  void SetOptions(TBrisaReportOptions value) { options_ = value; }
  TBrisaRepPrinterSettings& PrinterSettings() { return *printer_settings_; }
  TBrisaRepPrinterSettings& UserPrinterSettings() { return *user_printer_settings_; }
  // Kept in the controller.
  bool PrintIfEmpty() const { return controller_->PrintIfEmpty(); }
  virtual void SetPrintIfEmpty(bool value) { controller_->SetPrintIfEmpty(value); }
  const String& ReportTitle() const { return report_title_; }
  void SetReportTitle(const String& value) { report_title_ = value; }
  bool ShowProgress() const override { return show_progress_; }
  void SetShowProgress(bool value) { show_progress_ = value; }
  bool SnapToGrid() const { return snap_to_grid_; }
  void SetSnapToGrid(bool value) { snap_to_grid_ = value; }
  bool HideBands() const { return hide_bands_; }
  int RotateBands() const { return rotate_bands_; }
  int PreviewLeft = 0;
  int PreviewTop = 0;
  // Not positive: read as 500.
  int PreviewWidth() const { return preview_width_ > 0 ? preview_width_ : 500; }
  void SetPreviewWidth(int value) { preview_width_ = value; }
  int PreviewHeight() const { return preview_height_ > 0 ? preview_height_ : 500; }
  void SetPreviewHeight(int value) { preview_height_ = value; }
  bool PrevShowThumbs = true;
  bool PrevShowSearch = true;
  // The preview's first zoom state and save type, by ordinal.
  int PrevInitialZoomValue = 0;
  int PreviewDefaultSaveType = 0;
  // The preview window's first state and form style, by ordinal.
  int PreviewInitialState = 0;
  int PreviewFormStyle = 0;
  TColor BackgroundColor = clWhite;
  int PagesInPreview = 0;
  // The standard preview prints the report once its printer setup is answered.
  bool PrintAfterSetup = false;
  bool StartNewPageInComposite = false;
  bool CreateInBGThread = false;

  TBxAfterPrintEvent OnAfterPrint;
  TBxAfterPreviewEvent OnAfterPreview;
  TBxReportBeforePrintEvent BeforePrint;
  TBxNotifyEvent OnEndPage;
  TBxNotifyEvent OnStartPage;
  TNotifyEvent OnPreview;
  TBxStandPrevEvent OnStandPrevEvent;
  TBxPreviewXEvent OnPrevXEvent;
  TBxPrinterSettingsEvent OnGetPrinterSettings;
  TBxPrinterSettingsEvent OnApplyPrinterSettings;

  // ---- the run ----
  // One run: lays the bands down page by page on `BxPrinter` (a printer is
  // made when there is none). A composite part adds its pages to the
  // composite's document. Nothing happens while a run is in progress.
  virtual void CreateReport(bool compositePart);
  virtual void RunController();
  // Places one band at the current position (bottom-aligned when it asks)
  // and prints it; a missing band is ignored.
  void PlaceBand(TBxCustomBand* band);
  // Room left above the page footer on the current page, 0.1 mm.
  int AvailableSpace() const;
  void NewPage();
  void NewColumn();
  void EndPage();
  void ForceColumnBreak();
  void ForcePageBreak();
  // The height the page footer band and its enabled child bands reserve.
  void ResetPageFooterSize();
  // Stops a run in progress; may be called from any thread.
  void Cancel();
  // Hands the page and the printer choices to the run's printer.
  void TransferPrinterSettings();
  TBxRunState& RunState() const { return *run_state_; }
  // A composite hands its own state to each of its reports' runs; null
  // gives the report its own back.
  void SetRunState(TBxRunState* state) { run_state_ = state ? state : &own_run_state_; }
  // While the page and column flow places its own bands (headers, the page
  // footer, group headers reprinted on a new column): they are printed
  // where they are, without fit test, forced breaks or breaking passes.
  bool PlacingFlowBand() const { return flow_depth_ > 0; }
  // The top of the column the flow opened last has nothing placed on it
  // yet, on a page after the first: every such column has the same room,
  // so a band that cannot fit there is printed where it is.
  bool AtFreshColumnTop() const;
  // The image control drawn as the page background during a run.
  TBxImage* BackgroundControl() const { return background_control_; }
  // Every data set found for the expressions; exists only during a run.
  TBxDataSetList* AllDataSets() const { return all_data_sets_.get(); }
  bool NoForceNewPage = false;
  bool NewColumnForced = false;

  // ---- the state of a run (driven by the run) ----
  // Set from the user-interface thread while a run goes on another.
  std::atomic<bool> Available{true};
  std::atomic<bool> Cancelled{false};
  int CurrentX = 0;
  int CurrentY = 0;
  int CurrentColumn = 0;
  int ColumnTopPosition = 0;
  int PageNumber = 0;
  double FPageFooterSize = 0;
  bool FLastPage = false;
  bool FinalPass = true;
  bool ShowingPreview = false;
  std::atomic<bool> UserCancel{false};
  TBxState State = bxAvailable;
  TObject* ParentComposite = nullptr;
  TBxExportFilter* ExportFilter() const { return export_filter_; }
  // Exporting follows whether a filter is given.
  void SetExportFilter(TBxExportFilter* filter);
  // The printer the report runs on: its own, or one a composite lends it
  // for one run.
  TBxPrinter* BxPrinter() const { return bx_printer_; }
  // The report's own printer (null frees it and clears the reference).
  void SetBxPrinter(std::unique_ptr<TBxPrinter> printer);
  // Runs on `printer`, which the report does not own, until it is given
  // back (null: the report's own printer again).
  void LendBxPrinter(TBxPrinter* printer) { bx_printer_ = printer ? printer : own_printer_.get(); }

  // ---- entry points (BrisaRptEntry.cpp) ----
  // Makes the run's printer, owned by the report, with the client window of
  // the printer it replaces and relays of AfterPreview and AfterPrint;
  // false, and nothing made, while a run is in progress. The printer
  // replaced goes to `earlier` when given, else it is freed.
  bool NewRunPrinter(std::unique_ptr<TBxPrinter>* earlier = nullptr);
  // Readies the printer for a preview: recorded pages, the report as its
  // master, printer setup and export through the report, the title.
  void HookPreviewPrinter();
  void Print();
  void Preview();
  void PreviewModal();
  void Prepare();
  void PreviewXML(bool modal);
  void ExportToFilter(TBxExportFilter* filter);
  // One report of a composite export, on the composite's printer.
  void ExportComposite(TBxExportFilter* filter, TBxPrinter* printer);
  // Runs the print dialog; `Tag` is 1 after a cancel, 0 after acceptance.
  void PrinterSetup();
  // The window the report's printers send their messages to.
  QObject* Handle() const;
  TNotifyEvent OnBeforePreview;

  // ---- background runs (BrisaRptBackground.cpp) ----
  // Runs the report to the printer on a thread of its own; returns at once.
  void PrintBackground();
  // Starts a background run with a non-modal preview.
  void PreviewModeless();
  // The thread of the last background run, until its end is taken.
  TBxCreateReportThread* BGThread() const { return bg_thread_.get(); }
  // Takes the end of the background run on the user-interface thread:
  // cancels it when it still runs, waits for its thread, enables the data
  // controls again and drops the printer of a cancelled run. Nothing
  // without one.
  void EndBackgroundRun(bool cancel);
  // On the background thread: the run the user-interface thread claimed for
  // it (the report busy, not cancelled) when it started the thread.
  void RunClaimed();
  TBxEvConstant EvPageNumber, EvColumnNumber, EvReportTitle;

  // ---- what the printer asks of its parent report ----
  bool UseStandardPrinter() const override { return printer_settings_->UseStandardPrinter; }
  int MemoryLimit() const override { return printer_settings_->MemoryLimit; }
  bool Exporting() const override { return exporting_; }
  int PrevInitialZoom() const override { return PrevInitialZoomValue; }
  int PageWidth() const override;
  int PageLength() const override;
  void AfterPrint() override;
  void SetUserCancel(bool value) override { UserCancel = value; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The printer's messages: page 1 available, print, preview closed.
  void WndProc(TMessage& message) override;
  // Ends a background run before the parts it uses go (a derived report
  // calls it first in its destructor).
  void StopBackgroundRun();
  // A report class with a controller of its own puts it in place.
  void SetController(std::unique_ptr<TBxCustomController> controller);

 private:
  // Pixels of a page value (native) at the report's zoom.
  int PagePixels(int index) const;
  TCanvas& ReferenceCanvas();
  // The run's steps (BrisaRptRun.cpp).
  void FindDataSets();
  void FindBackgroundControl();
  void PrintPageBackground();
  void FinishPageContents();
  // Places a band of the page and column flow.
  void PlaceFlowBand(TBxCustomBand* band);
  // The page length as printed, rounded (0.1 mm).
  int PrintedPageLength() const;
  // Remembers the column just opened as fresh.
  void MarkFreshColumn();
  // The data sets a run walks: the controllers' and those its form owns.
  std::vector<TDataSet*> RunDataSets();
  void StartBackgroundRun(bool modal);
  // Disables the data controls of the run's data sets and starts the thread.
  void LaunchBackgroundThread();
  // The progress window of a print or export run, made the printer's client.
  std::unique_ptr<TBxProgressWindow> ShowRunProgress(TBxPrinter& printer, const String& caption);

  std::unique_ptr<TBxCustomController> controller_;
  std::unique_ptr<std::vector<TBxCustomBand*>> band_list_;
  std::unique_ptr<std::vector<TBxCustomBand*>> spare_list_;
  std::unique_ptr<TBxEvEnvironment> environment_;
  std::vector<String> description_;
  std::unique_ptr<TBrisaRepBands> bands_;
  std::unique_ptr<TBxPage> page_;
  std::unique_ptr<TBrisaRepPrinterSettings> printer_settings_;
  std::unique_ptr<TBrisaRepPrinterSettings> user_printer_settings_;
  std::unique_ptr<TBxPrinter> own_printer_;
  TBxPrinter* bx_printer_ = nullptr;
  std::unique_ptr<gui::MessageWindow> message_window_;
  std::unique_ptr<TBxCreateReportThread> bg_thread_;
  // The data sets whose controls the background run disabled.
  std::vector<TDataSet*> bg_data_sets_;
  std::unique_ptr<TBxXDocumentView> xdocument_;
  std::unique_ptr<TMetafile> preview_page_;
  std::unique_ptr<TBitmap> reference_;
  String back_image_control_;
  TBrisaReportOptions options_;
  String report_title_;
  bool show_progress_ = true;
  bool snap_to_grid_ = true;
  bool hide_bands_ = false;
  int rotate_bands_ = 0;
  int preview_width_ = 0;
  int preview_height_ = 0;
  bool exporting_ = false;
  TBxExportFilter* export_filter_ = nullptr;
  bool modified_ = false;
  TBxRunState own_run_state_;
  TBxRunState* run_state_ = &own_run_state_;
  std::unique_ptr<TBxDataSetList> all_data_sets_;
  TBxImage* background_control_ = nullptr;
  int flow_depth_ = 0;
  // A bottom-aligned summary zeroed the footer's room for the last page.
  bool footer_room_given_up_ = false;
  struct FreshColumn {
    int Page = 0, Column = 0, Y = 0;
  } fresh_;
};

// The thread of a background run: the report's `CreateReport` at once.
// It belongs to its report, ends when the run ends and tells the report's
// window so; the report takes the end on the user-interface thread.
class TBxCreateReportThread {
 public:
  explicit TBxCreateReportThread(TCustomBrisaRep* report);
  // Waits for the thread.
  ~TBxCreateReportThread();
  TBxCreateReportThread(const TBxCreateReportThread&) = delete;
  TBxCreateReportThread& operator=(const TBxCreateReportThread&) = delete;

  // Blocks until the run has ended (not from the thread itself).
  void WaitFor();
  bool Finished() const { return finished_.load(); }
  // The report's printer when the thread was made; null once the report
  // has freed it.
  TBxPrinter* BxPrinter() const { return FBxPrinter; }
  void ForgetPrinter() { FBxPrinter = nullptr; }

 private:
  void Execute();

  TCustomBrisaRep* FBrisaRep;
  TBxPrinter* FBxPrinter;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

class TBxController;

// The report applications derive their reports from: its controller walks
// `DataSet` and prints the title band first, one detail band per record and
// the summary band last.
class TBrisaRep : public TCustomBrisaRep {
 public:
  explicit TBrisaRep(TComponent* owner);
  ~TBrisaRep() override;

  // The data set of the controller; cleared when the data set goes.
  TDataSet* DataSet() const;
  void SetDataSet(TDataSet* value);
  // The controller's detail number.
  int RecordNumber() const;
  // The data set's record count while it is open; 1 when it is not open or
  // asking raises.
  int RecordCount() const;
  // Handed to the controller when the run starts.
  std::function<void(TObject* sender, bool& more)> OnNeedData;

  // The detail, title and summary bands go to the controller.
  void SetControllerBands() override;
  void RunController() override;

 private:
  TBxController* ReportController() const;
};
