// The report's entry points: the printer a run gets and what becomes of
// its pages (shown in a preview while or after they are built, kept for
// the caller, printed, handed to an export filter), the print dialog, and
// the messages the report's printers and previews send back.
#include <QCoreApplication>
#include <QWidget>
#include <utility>

#include "platform/gui/GuiApplication.h"
#include "platform/gui/GuiForms.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxComposite.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxPrintDialog.h"

namespace {

const char16_t kExportProgress[] = u"Export Progress";

// The form that holds `window` (a preview's client), or null.
TCustomForm* FormOfWindow(QObject* window) {
  // Returns null when the object is not a widget or no control stands for it; a control that is
  // itself a form is returned as it is, any other control gives its parent form.
  auto* widget = qobject_cast<QWidget*>(window);
  TControl* control = widget ? gui::ControlOfWidget(widget) : nullptr;
  if (!control) return nullptr;
  if (auto* form = dynamic_cast<TCustomForm*>(control)) return form;
  return control->ParentForm();
}

// Handles the messages already waiting, once: through the application when there is one, otherwise
// through Qt's own loop, and does nothing when neither exists.
void ProcessMessages() {
  if (TApplication* app = Application())
    app->ProcessMessages();
  else if (QCoreApplication::instance())
    QCoreApplication::processEvents();
}

}  // namespace

// Checks `showing` before each message; with no application, Qt blocks until an event arrives, so
// the loop does not spin. A terminated application ends the wait even while `showing` still holds.
void bx::HandleMessagesWhile(const std::function<bool()>& showing) {
  while (showing()) {
    TApplication* app = Application();
    if (app && app->Terminated()) return;
    if (app)
      app->HandleMessage();
    else
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

// ---- the run's printer ----

bool TCustomBrisaRep::NewRunPrinter(std::unique_ptr<TBxPrinter>* earlier) {
  // A busy report gets no new printer. The client of the current printer carries over to the new
  // one, so a preview or progress window it served keeps receiving.
  if (!Available) return false;
  QObject* client = bx_printer_ ? bx_printer_->Client() : nullptr;
  auto printer = std::make_unique<TBxPrinter>(this);
  printer->SetClient(client);
  printer->SetAfterPreview([this](TObject*) {
    if (OnAfterPreview) OnAfterPreview(this);
  });
  printer->SetAfterPrint([this](TObject*) {
    if (OnAfterPrint) OnAfterPrint(this);
  });
  // With `earlier`, the report's own printer is handed to the caller before the new one is set, so
  // the caller can put it back afterwards, as Print does.
  if (earlier) {
    *earlier = std::move(own_printer_);
    bx_printer_ = nullptr;
  }
  SetBxPrinter(std::move(printer));
  return true;
}

// Binds the printer to the report's window; its setup and export requests come back into
// PrinterSetup and ExportToFilter.
void TCustomBrisaRep::HookPreviewPrinter() {
  if (!bx_printer_) return;
  TBxPrinter& printer = *bx_printer_;
  printer.SetDestination(bxdMetafile);
  printer.SetMaster(Handle());
  printer.SetOnPrintSetup([this] { PrinterSetup(); });
  printer.SetOnExportToFilter([this](TBxExportFilter* filter) { ExportToFilter(filter); });
  printer.SetTitle(report_title_);
  if (OnPreview) printer.SetOnPreview(OnPreview);
}

std::unique_ptr<TBxProgressWindow> TCustomBrisaRep::ShowRunProgress(TBxPrinter& printer, const String& caption) {
  TBxProgressWindowMaker maker = bx::ProgressWindowMaker();
  // No maker, or a maker that returns null, gives null and leaves the printer's client as it was.
  std::unique_ptr<TBxProgressWindow> window = maker ? maker(printer) : nullptr;
  if (!window) return nullptr;
  window->Show();
  if (!caption.empty()) window->SetCaption(caption);
  printer.SetClient(window->Receiver());
  return window;
}

// ---- printing ----

void TCustomBrisaRep::Print() {
  // A report inside a composite prints the whole composite, not itself alone.
  if (auto* composite = dynamic_cast<TBxCompositeReport*>(ParentComposite)) {
    composite->Print();
    return;
  }
  if (!Available) return;
  std::unique_ptr<TBxPrinter> earlier;
  if (!NewRunPrinter(&earlier)) return;
  std::unique_ptr<TBxProgressWindow> progress;
  // The run's printer goes and the earlier one is back, also after a
  // failure; the progress window goes last, once nothing posts to it.
  bx::Finally cleanUp([&] {
    SetBxPrinter(std::move(earlier));
    progress.reset();
  });
  // Returning here still runs the clean-up above, so the earlier printer is restored.
  if (!bx_printer_->PrinterOK()) return;
  bx_printer_->SetDestination(bxdPrinter);
  // Without a progress window, the client is cleared so the printer posts its messages nowhere.
  if (show_progress_)
    progress = ShowRunProgress(*bx_printer_, String());
  else
    bx_printer_->SetClient(nullptr);
  CreateReport(false);
}

// ---- previews ----

void TCustomBrisaRep::Preview() {
  // A second call while a preview is up does nothing.
  if (bx_printer_ && bx_printer_->ShowingPreview()) return;
  if (OnBeforePreview) OnBeforePreview(this);
  ProcessMessages();
  if (CreateInBGThread) {
    StartBackgroundRun(false);
    return;
  }
  if (!NewRunPrinter() || bx_printer_->ShowingPreview()) return;
  HookPreviewPrinter();
  TransferPrinterSettings();
  // The preview opens before the build, so it shows pages as they come.
  bx_printer_->Preview();
  try {
    CreateReport(false);
  } catch (...) {
    // The preview shows nothing of a failed build: it closes, the printer
    // goes, and the failure ends here.
    if (bx_printer_)
      if (TCustomForm* form = FormOfWindow(bx_printer_->Client())) form->Close();
    SetBxPrinter(nullptr);
    return;
  }
  if (bx_printer_) bx_printer_->SetReportLoaded(true);
  if (OnAfterPreview) OnAfterPreview(this);
  // A cancelled build's printer is dropped at once and no wait follows.
  if (Cancelled) {
    SetBxPrinter(nullptr);
    return;
  }
  // The preview's close releases the printer (its message to the report),
  // which ends the wait; a print request meanwhile runs from in here.
  bx::HandleMessagesWhile([this] { return bx_printer_ && bx_printer_->ShowingPreview(); });
}

void TCustomBrisaRep::PreviewModal() {
  if (OnBeforePreview) OnBeforePreview(this);
  if (CreateInBGThread) {
    StartBackgroundRun(true);
    return;
  }
  if (!NewRunPrinter() || bx_printer_->ShowingPreview()) return;
  HookPreviewPrinter();
  TransferPrinterSettings();
  // Unlike Preview, every page is built before the modal preview opens.
  CreateReport(false);
  // Without a printer there is nothing to show.
  if (!bx_printer_) return;
  bx_printer_->SetReportLoaded(true);
  if (OnAfterPreview) OnAfterPreview(this);
  if (Cancelled) {
    SetBxPrinter(nullptr);
    return;
  }
  bx_printer_->PreviewModal();
}

void TCustomBrisaRep::Prepare() {
  // Builds the pages into a fresh printer without showing them; the printer keeps them marked as
  // loaded.
  if (!NewRunPrinter() || bx_printer_->ShowingPreview()) return;
  HookPreviewPrinter();
  CreateReport(false);
  if (bx_printer_) bx_printer_->SetReportLoaded(true);
}

TBxXDocumentOptions bx::XDocumentOptionsOf(const TCustomBrisaRep& report) {
  TBxXDocumentOptions options;
  options.ShowThumbnails = report.PrevShowThumbs;
  options.ShowSearch = report.PrevShowSearch;
  options.ShowToolbar = options.ShowPrintButtons = options.ShowSaveLoad = true;
  // Not positive reads as 500.
  options.InitialWidth = report.PreviewWidth();
  options.InitialHeight = report.PreviewHeight();
  options.InitialTop = report.PreviewTop;
  options.InitialLeft = report.PreviewLeft;
  options.InitialZoom = double(report.Zoom());
  options.InitialZoomState = report.PrevInitialZoomValue;
  options.InitialWindowState = report.PreviewInitialState;
  return options;
}

// OnBeforePreview fires even when no document maker is registered or it makes nothing; then
// nothing is shown.
void TCustomBrisaRep::PreviewXML(bool modal) {
  if (OnBeforePreview) OnBeforePreview(this);
  TBxXDocumentMaker maker = bx::XDocumentMaker();
  if (!maker) return;
  xdocument_ = maker(this);
  if (!xdocument_) return;
  xdocument_->Options = bx::XDocumentOptionsOf(*this);
  if (modal)
    xdocument_->ViewReportModal(*this);
  else
    xdocument_->ViewReport(*this);
}

// ---- export ----

void TCustomBrisaRep::ExportToFilter(TBxExportFilter* filter) {
  if (!Available || !filter) return;
  // The export gets a printer of its own while the filter keeps the one it replaced; FinalPass is
  // false during the run.
  SetExportFilter(filter);
  filter->SetOwner(this);
  filter->SetOriginalBxPrinter(bx_printer_);
  FinalPass = false;
  std::unique_ptr<TBxPrinter> earlier = std::move(own_printer_);
  bx_printer_ = nullptr;
  SetBxPrinter(std::make_unique<TBxPrinter>(this));
  std::unique_ptr<TBxProgressWindow> progress;
  // Undone in reverse: the export printer goes before the progress window, then the filter is
  // cleared, FinalPass returns to true and the earlier printer comes back.
  bx::Finally cleanUp([&] {
    SetBxPrinter(nullptr);
    if (progress) progress->Hide();
    progress.reset();
    SetExportFilter(nullptr);
    FinalPass = true;
    SetBxPrinter(std::move(earlier));
  });
  if (show_progress_) progress = ShowRunProgress(*bx_printer_, kExportProgress);
  CreateReport(false);
}

void TCustomBrisaRep::ExportComposite(TBxExportFilter* filter, TBxPrinter* printer) {
  // The caller's printer is lent, not owned, and the run is a composite part, so it opens no
  // document of its own.
  if (!Available || !filter || !printer) return;
  SetExportFilter(filter);
  filter->SetOwner(this);
  FinalPass = false;
  filter->SetOriginalBxPrinter(bx_printer_);
  LendBxPrinter(printer);
  std::unique_ptr<TBxProgressWindow> progress;
  bx::Finally cleanUp([&] {
    if (progress) {
      // The window goes first, then the printer's client is cleared so nothing posts to it.
      progress.reset();
      printer->SetClient(nullptr);
    }
    FinalPass = true;
    LendBxPrinter(nullptr);
    SetExportFilter(nullptr);
  });
  if (show_progress_) progress = ShowRunProgress(*printer, kExportProgress);
  CreateReport(true);
}

// ---- the print dialog ----

void bx::OpenSetupDialog(TBxPrintDialog& dialog, TBxPrinter* printer, TPrinterOrientation orientation, int copies) {
  // Without a finished run the range is 0 to 9999; with one of, say, 12 pages, both the range and
  // the selection become 1 to 12.
  dialog.MinPage = 0;
  dialog.MaxPage = 9999;
  if (printer && printer->Status() == mpFinished) {
    dialog.MinPage = 1;
    dialog.MaxPage = dialog.ToPage = printer->PageCount();
    dialog.FromPage = 1;
  }
  dialog.Options = {poPageNums, poWarning};
  dialog.Orientation = orientation == poLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  dialog.SetCopies(copies);
}

TBxBin bx::BinOfDialog(int code, TBxBin fallback) {
  // One subtraction only: 260 becomes 4, which is then looked up among the bins; a code that
  // matches no bin gives `fallback`.
  if (code > 255) code -= 256;
  for (int i = 0; i < kBxBinCount; ++i)
    if (BinCode(TBxBin(i)) == code) return TBxBin(i);
  return fallback;
}

void bx::TakeDialogPageRange(const TBxPrintDialog& dialog, TBxPrinterSettings& settings) {
  // Page numbers are taken only when the user chose them; any other range stores 0 and 0.
  if (dialog.PrintRange == prPageNums) {
    settings.FirstPage = dialog.FromPage;
    settings.LastPage = dialog.ToPage;
  } else {
    settings.FirstPage = 0;
    settings.LastPage = 0;
  }
}

void TCustomBrisaRep::PrinterSetup() {
  ::Printer()->Refresh();
  TBxPrintDialog dialog(Application());
  TPrinter* platform = dialog.Printer();
  const int index = printer_settings_->PrinterIndex;
  // A saved index is applied only when it falls inside the current list.
  if (platform && index >= 0 && index < int(platform->Printers().size())) platform->SetPrinterIndex(index);
  bx::OpenSetupDialog(dialog, bx_printer_, page_->Orientation(), printer_settings_->Copies);
  // Tag 1 marks a cancelled dialog, and nothing is changed; an accepted one ends with Tag 0.
  if (!dialog.Execute()) {
    SetTag(1);
    return;
  }
  const TPrinterOrientation orientation = dialog.Orientation == DMORIENT_LANDSCAPE ? poLandscape : poPortrait;
  // -1 when the dialog has no platform printer.
  const int chosen = platform ? platform->PrinterIndex() : -1;
  printer_settings_->Copies = dialog.Copies();
  printer_settings_->PrinterIndex = chosen;
  page_->SetOrientation(orientation);
  TBrisaRepPrinterSettings& user = *user_printer_settings_;
  user.CustomBinCode = dialog.OutputBin;
  user.ExtendedDuplex = dialog.DuplexCode;
  user.PrintQuality = dialog.PrintQuality;
  user.Collate = dialog.Collate;
  user.ColorOption = dialog.ColorOption;
  user.Copies = dialog.Copies();
  user.Orientation = orientation;
  // The user settings keep From and To whatever range was chosen; the run's settings get them only
  // for page numbers (below).
  user.FirstPage = dialog.FromPage;
  user.LastPage = dialog.ToPage;
  user.OutputBin = bx::BinOfDialog(dialog.OutputBin, printer_settings_->OutputBin);
  user.CustomPaperCode = dialog.PaperSize;
  user.PrinterIndex = chosen;
  user.Duplex = dialog.Duplex;
  bx::TakeDialogPageRange(dialog, *printer_settings_);
  SetTag(0);
}

// ---- messages from the printer and the preview ----

void TCustomBrisaRep::WndProc(TMessage& message) {
  switch (message.Msg) {
    case BX_MSG_PAGES:
      // Only a caller that made the report a printer's client sends it:
      // page 1 becomes the design-time picture.
      if (message.WParam == 1 && bx_printer_) SetPreviewPage(bx_printer_->GetPage(1));
      break;
    case BX_MSG_PRINT:
      Print();
      break;
    case BX_MSG_PREVIEW_CLOSED:
      // A preview closed during a run cancels the run; once the report is idle, it releases the
      // printer instead.
      if (!Available) {
        Cancel();
      } else if (bx_printer_) {
        if (bx_printer_->ShowingPreview()) bx_printer_->SetShowingPreview(false);
        SetBxPrinter(nullptr);
      }
      break;
    // The background thread's end: the report waits for the thread and enables the data controls
    // again without cancelling anything.
    case bx::kBackgroundRunEnded:
      EndBackgroundRun(false);
      break;
    // Anything else goes to the base class, which also sets the result.
    default:
      TBxBasePanel::WndProc(message);
      return;
  }
  message.Result = 0;
}
