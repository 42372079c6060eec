// Background runs: the report's pages built on a thread of its own while
// the preview already shows them on the user-interface thread, or printed
// without keeping the caller waiting.
//
// The thread belongs to the report. Everything around it happens on the
// user-interface thread: the data controls of the data sets the run walks
// are disabled before it starts (so no grid or edit reads a data set the
// thread moves), and when it ends its end is posted to the report's window,
// which waits for the thread, enables the controls again and drops the
// printer of a cancelled run once no preview holds it.
#include <utility>

#include "platform/data/DataSet.h"
#include "platform/gui/GuiMessages.h"
#include "report/engine/BrisaRpt.h"

// ---- the thread ----

TBxCreateReportThread::TBxCreateReportThread(TCustomBrisaRep* report)
    : FBrisaRep(report), FBxPrinter(report->BxPrinter()), thread_([this] { Execute(); }) {}

TBxCreateReportThread::~TBxCreateReportThread() { WaitFor(); }

void TBxCreateReportThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TBxCreateReportThread::Execute() {
  try {
    FBrisaRep->RunClaimed();
  } catch (...) {
    // Nobody waits on this thread for a failure: the run has ended its
    // document, and the pages it built stay for the preview.
  }
  finished_.store(true);
  // The window outlives the thread: the report waits for it before it goes.
  gui::PostMessage(FBrisaRep->Handle(), bx::kBackgroundRunEnded, 0, 0);
}

// ---- the report's side ----

void TCustomBrisaRep::StartBackgroundRun(bool modal) {
  if (!Available) return;
  // A thread whose run has ended may not have been taken yet.
  EndBackgroundRun(true);
  if (!NewRunPrinter() || bx_printer_->ShowingPreview()) return;
  bx_printer_->SetDestination(bxdMetafile);
  HookPreviewPrinter();
  // Handed over here, before the preview reads the paper; the run's own
  // transfer then finds nothing to change.
  TransferPrinterSettings();
  LaunchBackgroundThread();
  if (modal)
    bx_printer_->PreviewModal();
  else
    bx_printer_->Preview();
}

void TCustomBrisaRep::PreviewModeless() { StartBackgroundRun(false); }

void TCustomBrisaRep::PrintBackground() {
  if (!Available) return;
  EndBackgroundRun(true);
  if (!NewRunPrinter()) return;
  if (!bx_printer_->PrinterOK()) return;
  bx_printer_->SetDestination(bxdPrinter);
  LaunchBackgroundThread();
}

void TCustomBrisaRep::LaunchBackgroundThread() {
  // The run is busy from here, not from when the thread gets to it: another
  // run meanwhile does nothing, and the user's cancel is not undone.
  Cancelled = false;
  Available = false;
  bg_data_sets_ = RunDataSets();
  for (TDataSet* dataSet : bg_data_sets_) {
    dataSet->FreeNotification(this);
    dataSet->DisableControls();
  }
  try {
    bg_thread_ = std::make_unique<TBxCreateReportThread>(this);
  } catch (...) {
    for (TDataSet* dataSet : std::exchange(bg_data_sets_, {})) {
      dataSet->RemoveFreeNotification(this);
      dataSet->EnableControls();
    }
    Available = true;
    throw;
  }
}

void TCustomBrisaRep::EndBackgroundRun(bool cancel) {
  if (!bg_thread_) return;
  if (cancel && !bg_thread_->Finished()) Cancel();
  bg_thread_->WaitFor();
  std::unique_ptr<TBxCreateReportThread> thread = std::move(bg_thread_);
  std::vector<TDataSet*> dataSets = std::move(bg_data_sets_);
  bg_data_sets_.clear();
  for (TDataSet* dataSet : dataSets) {
    dataSet->RemoveFreeNotification(this);
    dataSet->EnableControls();
  }
  // A cancelled run's printer goes here, not on the thread: a preview may
  // still be bound to it. One that still shows it lets go when it closes.
  if (Cancelled && thread->BxPrinter() && bx_printer_ == thread->BxPrinter() && !bx_printer_->ShowingPreview())
    SetBxPrinter(nullptr);
}

void TCustomBrisaRep::StopBackgroundRun() { EndBackgroundRun(true); }
