// The report printer: the one object through which a report run produces
// pages, either recorded as enhanced metafiles into the page store (for the
// preview, saving and export) or drawn straight onto a printer job.
//
// It converts report positions (0.1 mm) to device pixels, keeps the run's
// status and page numbers, tells a client window about progress by posted
// window messages, prints recorded pages, saves and loads saved report files
// and opens the preview through a replaceable preview factory.
//
// A run may be built on a background thread while the user-interface thread
// shows its pages: the builder writes the status and counts, the user
// interface reads them (atomics) and reads pages from the self-locking page
// store. Progress reaches windows only through posted messages, delivered on
// the user-interface thread to a window that still exists. Clean-up (a load,
// destruction) of a printer whose run is still busy on another thread
// cancels the run and waits until it has ended its document.
//
// The unit's process-wide state (the loaded-report flag, the export filter
// library, the preview, XML viewer and progress window slots, the maker of
// the PDF filter) is built by the report engine's start-up (BxStartup).
#pragma once

#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/GuiMessages.h"
#include "platform/os/Components.h"
#include "platform/os/Exceptions.h"
#include "report/engine/BxClassRef.h"
#include "report/engine/BxPrinterSettings.h"
#include "report/engine/BxPrntrPageList.h"

class QObject;
class TBxPrinter;
class TBxExportFilter;
class TBxExportFilterLibrary;
class TBxXMLPreviewInterface;

// The report engine's exception.
class EBxError : public Exception {
 public:
  using Exception::Exception;
};

enum TBxPrinterDestination { bxdMetafile, bxdPrinter };
enum TBxPrinterStatus { mpReady, mpBusy, mpFinished };

// Messages the printer posts or sends (window messages of the GUI library).
constexpr unsigned BX_MSG_PROGRESS = WM_USER;              // posted to Client: percent
constexpr unsigned BX_MSG_PAGES = WM_USER + 1;             // posted to Client: available pages
constexpr unsigned BX_MSG_PRINT = WM_USER + 2;             // posted to Master: run again to the printer
constexpr unsigned BX_MSG_PREVIEW_CLOSED = WM_USER + 4;    // sent to Master, lParam = the printer

// What the printer needs of the report it serves (the report surface and
// the composite report implement it).
class TBxPrinterParent {
 public:
  virtual ~TBxPrinterParent() = default;
  // From the report's printer settings.
  virtual bool UseStandardPrinter() const = 0;
  virtual int MemoryLimit() const = 0;
  virtual bool ShowProgress() const = 0;
  virtual bool Exporting() const = 0;
  virtual int PrevInitialZoom() const = 0;
  // The report's page in native units (0.1 mm).
  virtual int PageWidth() const = 0;
  virtual int PageLength() const = 0;
  // Fires the report's AfterPrint event when assigned.
  virtual void AfterPrint() = 0;
  virtual void SetUserCancel(bool value) = 0;
};

// The standard preview window asks before each action; Handled := true
// vetoes it. Sender is the window, contName the action's name.
enum TStandPrevEventType { spOpen, spClose, spCopy, spPrint, spPrintSetup, spLoad, spSave, spCancel };
using TBxStandPrevEvent =
    std::function<void(TObject* Sender, TStandPrevEventType eventType, const String& contName, bool& Handled)>;

// The factory that opens a preview window for a printer; the standard one
// registers itself in the preview slot.
class TBxPreviewInterface : public TComponent {
 public:
  // Made for one request, owned by nothing.
  TBxPreviewInterface() : TComponent(nullptr) {}
  virtual TObject* Show(TBxPrinter& printer) { return nullptr; }
  virtual TObject* ShowModal(TBxPrinter& printer) { return nullptr; }
};

// The window `Print` shows while it prints; it receives the progress
// messages as the printer's client.
class TBxProgressWindow {
 public:
  virtual ~TBxProgressWindow() = default;
  virtual QObject* Receiver() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // An export shows its own caption.
  virtual void SetCaption(const String& caption) {}
};
using TBxProgressWindowMaker = std::unique_ptr<TBxProgressWindow> (*)(TBxPrinter& printer);
// Makes the PDF export filter on a file name (filled in by report/export).
using TBxPdfFilterMaker = std::unique_ptr<TBxExportFilter> (*)(const String& fileName);

// A registered taker of hyperlinks: a link whose text starts with the
// signature goes to the method with the rest of the text as parameters.
using TBxHyperlinkSourceMethod = std::function<void(TObject* Sender, const String& Parameters)>;
struct TBxHyperlinkSourceRecord {
  String Signature;
  TBxHyperlinkSourceMethod SourceMethod;
};

// The printer unit's process-wide state.
namespace bx {
void StartPrinterUnit();
void FinishPrinterUnit();
bool ReportLoaded();
void SetReportLoaded(bool value);
// Null outside the engine's start-up and shut-down.
TBxExportFilterLibrary* ExportFilterLibrary();
TBxClassRef<TBxPreviewInterface> PreviewFactory();
void SetPreviewFactory(TBxClassRef<TBxPreviewInterface> factory);
TBxClassRef<TBxXMLPreviewInterface> XmlViewerFactory();
void SetXmlViewerFactory(TBxClassRef<TBxXMLPreviewInterface> factory);
TBxProgressWindowMaker ProgressWindowMaker();
void SetProgressWindowMaker(TBxProgressWindowMaker maker);
// The hyperlink-source list, made on first use and freed with its entries
// at shut-down. The user-interface thread reads and changes it.
std::vector<TBxHyperlinkSourceRecord>& HyperlinkSources();
bool HyperlinkSourcesMade();
TBxPdfFilterMaker PdfFilterMaker();
void SetPdfFilterMaker(TBxPdfFilterMaker maker);
// Posts a window message from any thread; it is delivered on the
// user-interface thread if the window still exists then.
void PostToWindow(QPointer<QObject> window, unsigned msg, uintptr_t wParam);
}  // namespace bx

using TBxExportToFilterEvent = std::function<void(TBxExportFilter* filter)>;
using TBxPrintSetupEvent = std::function<void()>;

class TBxPrinter : public TPersistent {
 public:
  // Factors of a device whose resolution is unusable (a 96-dpi screen).
  static constexpr double kFallbackFactor = 0.37795;

  explicit TBxPrinter(TBxPrinterParent* parent = nullptr);
  ~TBxPrinter() override;
  TBxPrinter(const TBxPrinter&) = delete;
  TBxPrinter& operator=(const TBxPrinter&) = delete;

  // The run.
  void BeginDoc();
  void NewPage();
  void EndDoc();
  void AbortDoc();
  void Cancel() { cancelled_.store(true); }

  // Report positions and sizes (0.1 mm) to device pixels.
  int XPos(double value) const;
  int YPos(double value) const;
  int XSize(double value) const;
  int YSize(double value) const;
  // The page in 0.1 mm for the current orientation.
  int PaperWidthValue() const;
  int PaperLengthValue() const;

  // Page `value` (1-based) of a busy or finished run, or null.
  std::unique_ptr<TMetafile> GetPage(int value);
  void GetPageEx(int value, std::unique_ptr<TMetafile>& metafile, std::optional<THyperlinkList>& hyperlinks);

  void Print();
  void PrintSetup();
  void Preview();
  void PreviewModal();
  void ExportToFilter(TBxExportFilter* filter);
  void ClosePreview(TObject* control);
  void Save(const String& fileName);
  void Load(const String& fileName);
  void LoadFromStream(TMemoryStream& stream);
  void PrintMetafileDirect(const String& fileName, int fromPage, int toPage);
  void ExportMetafile(const String& fileName, int fromPage, int toPage);
  void AddOutline(int level, const String& caption, const TRect& target);
  void AddHyperlink(const TRect& area, const String& hyperlink) {}
  void FreeHyperlinks() {}

  // The run's state.
  TBxPrinterDestination Destination() const { return destination_; }
  void SetDestination(TBxPrinterDestination value) { destination_ = value; }
  int FirstPage() const { return first_page_; }
  void SetFirstPage(int value) { first_page_ = value; }
  int LastPage() const { return last_page_; }
  void SetLastPage(int value) { last_page_ = value; }
  QObject* Client() const;
  void SetClient(QObject* value);
  QObject* Master() const;
  void SetMaster(QObject* value);
  const String& Title() const { return title_; }
  void SetTitle(const String& value) { title_ = value; }
  int PageCount() const { return page_count_.load(); }
  int PageNumber() const { return page_number_.load(); }
  void SetPageNumber(int value);
  int Progress() const { return progress_.load(); }
  void SetProgress(int value);
  int AvailablePages() const { return available_pages_.load(); }
  void SetAvailablePages(int value);
  bool Cancelled() const { return cancelled_.load(); }
  void SetCancelled(bool value) { cancelled_.store(value); }
  TBxPrinterStatus Status() const { return status_.load(); }
  double XFactor() const { return x_factor_; }
  double YFactor() const { return y_factor_; }
  TBxPageList& PageList() { return *page_list_; }
  TObject* PreviewControl() const { return preview_control_; }
  void SetPreviewControl(TObject* value) { preview_control_ = value; }
  // Set once the report's pages are all built: printing then prints them
  // instead of asking the master to run the report again.
  bool ReportLoaded() const { return report_loaded_; }
  void SetReportLoaded(bool value) { report_loaded_ = value; }
  TBxPrinterParent* ParentReport() const { return parent_; }
  void SetParentReport(TBxPrinterParent* value) { parent_ = value; }
  bool PrinterOK() const { return printer_ok_; }
  bool ShowingPreview() const { return showing_preview_.load(); }
  void SetShowingPreview(bool value);
  int MasterProgressStart() const { return master_progress_start_; }
  void SetMasterProgressStart(int value) { master_progress_start_ = value; }
  int MasterProgressEnd() const { return master_progress_end_; }
  void SetMasterProgressEnd(int value) { master_progress_end_ = value; }
  double DPLeftMargin = 0;
  double DPTopmargin = 0;

  const TNotifyEvent& AfterPrint() const { return after_print_; }
  void SetAfterPrint(TNotifyEvent value) { after_print_ = std::move(value); }
  const TNotifyEvent& AfterPreview() const { return after_preview_; }
  void SetAfterPreview(TNotifyEvent value) { after_preview_ = std::move(value); }
  const TBxExportToFilterEvent& OnExportToFilter() const { return on_export_to_filter_; }
  void SetOnExportToFilter(TBxExportToFilterEvent value) { on_export_to_filter_ = std::move(value); }
  const TNotifyEvent& OnPreview() const { return on_preview_; }
  void SetOnPreview(TNotifyEvent value) { on_preview_ = std::move(value); }
  const TBxPrintSetupEvent& OnPrintSetup() const { return on_print_setup_; }
  void SetOnPrintSetup(TBxPrintSetupEvent value) { on_print_setup_ = std::move(value); }

  // The drawing canvas of the open page (null without one).
  TCanvas* Canvas() const { return canvas_; }
  // The settings' unprintable offsets for the printer destination, else 0.
  int LeftWaste() const { return destination_ == bxdPrinter ? settings_->LeftOffset() : 0; }
  int TopWaste() const { return destination_ == bxdPrinter ? settings_->TopOffset() : 0; }

  // The platform printer and its list.
  TPrinter& PlatformPrinter() { return *printer_; }
  int PrinterIndex();
  void SetPrinterIndex(int value);
  const std::vector<TPrinterInfo>& Printers() { return printer_->Printers(); }
  bool Compression() const { return page_list_->Compression(); }
  void SetCompression(bool value) { page_list_->SetCompression(value); }

  // Printer settings, passed through.
  TPrinterSettings& Settings() { return *settings_; }
  int Copies() const { return settings_->Copies(); }
  void SetCopies(int value) { settings_->SetCopies(value); }
  bool Duplex() const { return settings_->Duplex(); }
  void SetDuplex(bool value) { settings_->SetDuplex(value); }
  TPrinterOrientation Orientation() const { return settings_->Orientation(); }
  void SetOrientation(TPrinterOrientation value) { settings_->SetOrientation(value); }
  TBxBin OutputBin() const { return settings_->OutputBin(); }
  void SetOutputBin(TBxBin value) { settings_->SetOutputBin(value); }
  TBxPaperSize PaperSize() const { return settings_->PaperSize(); }
  void SetPaperSize(TBxPaperSize value) { settings_->SetPaperSize(value); }
  int PaperWidth() const { return settings_->PaperWidth(); }
  void SetPaperWidth(int value) { settings_->SetPaperWidth(value); }
  int PaperLength() const { return settings_->PaperLength(); }
  void SetPaperLength(int value) { settings_->SetPaperLength(value); }
  bool PrintMetafile() const { return settings_->PrintMetafile(); }
  void SetPrintMetafile(bool value) { settings_->SetPrintMetafile(value); }
  bool UseStandardPrinter() const { return settings_->UseStandardPrinter(); }
  void SetUseStandardPrinter(bool value) { settings_->SetUseStandardPrinter(value); }
  bool UseExtendedDuplex() const { return settings_->UseExtendedDuplex(); }
  void SetUseExtendedDuplex(bool value) { settings_->SetUseExtendedDuplex(value); }
  int ExtendedDuplex() const { return settings_->ExtendedDuplex(); }
  void SetExtendedDuplex(int value) { settings_->SetExtendedDuplex(value); }
  bool UseCustomBinCode() const { return settings_->UseCustomBinCode(); }
  void SetUseCustomBinCode(bool value) { settings_->SetUseCustomBinCode(value); }
  int CustomBinCode() const { return settings_->CustomBinCode(); }
  void SetCustomBinCode(int value) { settings_->SetCustomBinCode(value); }
  bool UseCustomPaperCode() const { return settings_->UseCustomPaperCode(); }
  void SetUseCustomPaperCode(bool value) { settings_->SetUseCustomPaperCode(value); }
  int CustomPaperCode() const { return settings_->CustomPaperCode(); }
  void SetCustomPaperCode(int value) { settings_->SetCustomPaperCode(value); }
  int PrintQuality() const { return settings_->PrintQuality(); }
  void SetPrintQuality(int value) { settings_->SetPrintQuality(value); }
  int Collate() const { return settings_->Collate(); }
  void SetCollate(int value) { settings_->SetCollate(value); }
  int ColorOption() const { return settings_->ColorOption(); }
  void SetColorOption(int value) { settings_->SetColorOption(value); }
  const TBxPrinterSettingsEvent& OnGetPrinterSettings() const { return settings_->OnGetPrinterSettings(); }
  void SetOnGetPrinterSettings(TBxPrinterSettingsEvent h) { settings_->SetOnGetPrinterSettings(std::move(h)); }
  const TBxPrinterSettingsEvent& OnApplyPrinterSettings() const { return settings_->OnApplyPrinterSettings(); }
  void SetOnApplyPrinterSettings(TBxPrinterSettingsEvent h) { settings_->SetOnApplyPrinterSettings(std::move(h)); }

 private:
  // The run has ended its document: a waiting clean-up may go on.
  void EndRun();
  bool PageInRange() const;
  void OpenMetafilePage();
  // Ends the recording of the open metafile page and hands it back.
  std::unique_ptr<TMetafile> CloseMetafilePage();
  void FreeCurrentPage();
  void SetScreenFactors();
  void SetPrinterFactors(double fallbackY);
  void Post(const QPointer<QObject>& window, unsigned msg, uintptr_t wParam);
  void CleanUp(bool destroying);
  // Unbinds a preview that shows this printer, on destruction.
  void DetachPreview();
  void AfterLoad();
  void DetectPaper();
  void ProcessPendingMessages();
  // The shared printer's factors and page for the direct printing of pages.
  void DirectPageFrame(TPrinter& printer, double& fx, double& fy, int& width, int& height);

  std::unique_ptr<TPrinter> own_printer_;
  TPrinter* printer_ = nullptr;
  TBxPrinterParent* parent_ = nullptr;
  TNotifyEvent after_print_;
  TNotifyEvent after_preview_;
  std::atomic<int> available_pages_{0};
  std::atomic<bool> cancelled_{false};
  TCanvas* canvas_ = nullptr;
  TBxPrinterDestination destination_ = bxdMetafile;
  int first_page_ = 0;
  int last_page_ = 0;
  int left_waste_ = 0;
  mutable std::mutex windows_lock_;
  QPointer<QObject> client_;
  QPointer<QObject> master_;
  std::unique_ptr<TMetafile> metafile_;
  std::unique_ptr<TMetafileCanvas> metafile_canvas_;
  TBxExportToFilterEvent on_export_to_filter_;
  TNotifyEvent on_preview_;
  TBxPrintSetupEvent on_print_setup_;
  std::atomic<int> page_count_{0};
  std::atomic<int> page_number_{0};
  bool printer_ok_ = false;
  std::atomic<int> progress_{0};
  int master_progress_start_ = 0;
  int master_progress_end_ = 0;
  String title_;
  int top_waste_ = 0;
  std::atomic<bool> showing_preview_{false};
  std::atomic<TBxPrinterStatus> status_{mpReady};
  // Written by the run, read by a preview on the user-interface thread.
  std::atomic<double> x_factor_{kFallbackFactor};
  std::atomic<double> y_factor_{kFallbackFactor};
  std::unique_ptr<TBxPageList> page_list_;
  TObject* preview_control_ = nullptr;
  bool report_loaded_ = false;
  std::unique_ptr<TPrinterSettings> settings_;
  // The run's end, awaited by a clean-up on another thread.
  std::mutex run_lock_;
  std::condition_variable run_ended_;
  bool run_active_ = false;
  std::thread::id run_thread_;
};
