#include "report/engine/BxPrntr.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <cmath>
#include <deque>
#include <limits>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiControls.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxPrev.h"
#include "report/engine/BxRound.h"

namespace {

const char16_t kNotReady[] = u"BxPrinter not ready";
const char16_t kIllegalNewPage[] = u"Illegal call to NewPage";
const char16_t kCleanUpInRun[] = u"BxPrinter cannot be cleared by its own run";

double ScreenFactor() { return gfx::ScreenPixelsPerInch() / 254.0; }

// Messages on their way to the user-interface thread. They travel through
// this queue, not inside the posted event, so the thread that posts and the
// one that delivers meet at a lock of their own.
struct PendingMessage {
  QPointer<QObject> Window;
  unsigned Msg;
  uintptr_t WParam;
};

std::mutex& PendingLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::deque<PendingMessage>& Pending() {
  static auto* queue = new std::deque<PendingMessage>;
  return *queue;
}

void DeliverPending() {
  std::deque<PendingMessage> batch;
  {
    std::lock_guard lock(PendingLock());
    batch.swap(Pending());
  }
  // The window is looked up here, on the user-interface thread: one
  // destroyed meanwhile simply gets nothing.
  for (PendingMessage& m : batch)
    if (QObject* target = m.Window.data()) gui::SendMessage(target, m.Msg, m.WParam, 0);
}

}  // namespace

namespace {

// The receiver of the wake-up events, on the user-interface thread. It
// reads nothing of the event: everything travels through the queue above,
// so the lock orders the posting thread's writes before the delivery.
class MessageRelay : public QObject {
 protected:
  void customEvent(QEvent*) override { DeliverPending(); }
};

const QEvent::Type kDeliverEvent = QEvent::Type(QEvent::User + 0x42);

}  // namespace

void bx::PostToWindow(QPointer<QObject> window, unsigned msg, uintptr_t wParam) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  std::lock_guard lock(PendingLock());
  // Made once and kept for the process, like the application's own objects.
  static MessageRelay* relay = nullptr;
  if (!relay) {
    relay = new MessageRelay;
    relay->moveToThread(app->thread());
  }
  Pending().push_back(PendingMessage{std::move(window), msg, wParam});
  QCoreApplication::postEvent(relay, new QEvent(kDeliverEvent));
}

TBxPrinter::TBxPrinter(TBxPrinterParent* parent) : parent_(parent) {
  TPrinter* shared = Printer();
  printer_ok_ = shared->HasPrinters();
  settings_ = std::make_unique<TPrinterSettings>();
  if (parent_) {
    settings_->SetUseStandardPrinter(parent_->UseStandardPrinter());
    settings_->SetMemoryLimit(parent_->MemoryLimit());
  }
  if (settings_->UseStandardPrinter()) {
    printer_ = shared;
  } else {
    own_printer_ = std::make_unique<TPrinter>(shared->BackEndPtr());
    printer_ = own_printer_.get();
  }
  if (printer_ok_) settings_->SetPrinter(printer_);
  left_waste_ = settings_->LeftOffset();
  top_waste_ = settings_->TopOffset();
  page_list_ = std::make_unique<TBxPageList>();
}

TBxPrinter::~TBxPrinter() {
  // A preview still bound here would go on using a freed printer.
  DetachPreview();
  // A run destroyed from its own thread leaves its job open; the shared
  // printer's job of anybody else is none of ours.
  bool ownJobOpen = false;
  {
    std::lock_guard lock(run_lock_);
    ownJobOpen = run_active_ && destination_ == bxdPrinter && run_thread_ == std::this_thread::get_id();
  }
  // Never throws: on the run's own thread nothing else uses the run any more.
  CleanUp(true);
  FreeCurrentPage();
  if (ownJobOpen && printer_->Printing()) printer_->Abort();
}

// ---- the run ----------------------------------------------------------------

void TBxPrinter::EndRun() {
  // Notified under the lock: the waiter may free this printer as soon as it
  // gets the lock back.
  std::lock_guard lock(run_lock_);
  run_active_ = false;
  run_ended_.notify_all();
}

void TBxPrinter::BeginDoc() {
  // Checked before anything is reset, so a call during a run leaves that
  // run's open page, counts and cancel flag alone.
  if (status_.load() != mpReady) throw EBxError(kNotReady);
  FreeCurrentPage();
  available_pages_.store(0);
  master_progress_start_ = 0;
  master_progress_end_ = 0;
  cancelled_.store(false);
  if (destination_ == bxdPrinter) settings_->ApplySettings();
  left_waste_ = LeftWaste();
  top_waste_ = TopWaste();
  page_number_.store(0);
  page_count_.store(0);
  if (destination_ == bxdMetafile) {
    page_list_->SetStream(std::make_unique<TBxStream>(settings_->MemoryLimit()));
    SetScreenFactors();
  } else {
    SetPrinterFactors(kFallbackFactor);
  }
  {
    std::lock_guard lock(run_lock_);
    run_active_ = true;
    run_thread_ = std::this_thread::get_id();
  }
  status_.store(mpBusy);
}

bool TBxPrinter::PageInRange() const {
  int count = page_count_.load();
  return (first_page_ <= 0 || count >= first_page_) && (last_page_ <= 0 || last_page_ >= count);
}

void TBxPrinter::SetScreenFactors() {
  x_factor_ = ScreenFactor();
  y_factor_ = ScreenFactor();
}

void TBxPrinter::SetPrinterFactors(double fallbackY) {
  x_factor_ = printer_->GetDeviceCaps(gfx::LOGPIXELSX) / 254.0;
  y_factor_ = printer_->GetDeviceCaps(gfx::LOGPIXELSY) / 254.0;
  if (x_factor_ < 0.1) x_factor_ = kFallbackFactor;
  if (y_factor_ < 0.1) y_factor_ = fallbackY;
}

void TBxPrinter::OpenMetafilePage() {
  SetScreenFactors();
  metafile_ = std::make_unique<TMetafile>();
  metafile_->SetWidth(XSize(PaperWidthValue()));
  metafile_->SetHeight(YSize(PaperLengthValue()));
  metafile_canvas_ = std::make_unique<TMetafileCanvas>(*metafile_);
  // Advanced mode, so rotated text records as it draws.
  metafile_canvas_->SetGraphicsMode(GM_ADVANCED);
  canvas_ = metafile_canvas_.get();
}

std::unique_ptr<TMetafile> TBxPrinter::CloseMetafilePage() {
  if (metafile_canvas_) metafile_canvas_->Finish();
  metafile_canvas_.reset();
  canvas_ = nullptr;
  return std::move(metafile_);
}

void TBxPrinter::FreeCurrentPage() { CloseMetafilePage(); }

void TBxPrinter::NewPage() {
  if (status_.load() != mpBusy) throw EBxError(kIllegalNewPage);
  if (page_number_.load() > 0) {
    if (destination_ == bxdMetafile) {
      if (std::unique_ptr<TMetafile> page = CloseMetafilePage()) page_list_->AddPage(*page);
    } else if (!PageInRange()) {
      CloseMetafilePage();
    }
    // A printed page ends when the next one starts or the job ends.
    SetAvailablePages(available_pages_.load() + 1);
  }
  page_count_.fetch_add(1);
  page_number_.fetch_add(1);
  if (destination_ == bxdMetafile || !PageInRange()) {
    OpenMetafilePage();
  } else {
    canvas_ = nullptr;
    if (!printer_->Printing()) {
      printer_->SetTitle(title_);
      printer_->BeginDoc();
    } else {
      printer_->NewPage();
    }
    canvas_ = &printer_->Canvas();
    SetPrinterFactors(1.0);
  }
}

void TBxPrinter::EndDoc() {
  if (status_.load() != mpBusy) return;
  try {
    if (destination_ == bxdPrinter) {
      CloseMetafilePage();
      canvas_ = nullptr;
      if (printer_->Printing()) printer_->EndDoc();
    } else if (page_count_.load() > 0) {
      if (std::unique_ptr<TMetafile> page = CloseMetafilePage()) page_list_->AddPage(*page);
    }
  } catch (...) {
    status_.store(mpFinished);
    EndRun();
    throw;
  }
  SetAvailablePages(available_pages_.load() + 1);
  ProcessPendingMessages();
  try {
    if (destination_ == bxdMetafile) page_list_->Finish();
  } catch (...) {
    status_.store(mpFinished);
    EndRun();
    throw;
  }
  status_.store(mpFinished);
  if (destination_ == bxdPrinter && after_print_) after_print_(this);
  EndRun();
}

void TBxPrinter::AbortDoc() {
  if (destination_ == bxdPrinter) {
    canvas_ = nullptr;
    printer_->Abort();
    CloseMetafilePage();
  } else if (metafile_) {
    std::unique_ptr<TMetafile> page = CloseMetafilePage();
    if (!(parent_ && parent_->Exporting()) && status_.load() == mpBusy) page_list_->AddPage(*page);
  }
  status_.store(mpFinished);
  EndRun();
}

void TBxPrinter::ProcessPendingMessages() {
  // Only the user-interface thread's own queue: a building thread has none.
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

// ---- factors and positions --------------------------------------------------

int TBxPrinter::XPos(double value) const { return bx::Rounded((value - left_waste_) * x_factor_); }
int TBxPrinter::YPos(double value) const { return bx::Rounded((value - top_waste_) * y_factor_); }
int TBxPrinter::XSize(double value) const { return bx::Rounded(value * x_factor_); }
int TBxPrinter::YSize(double value) const { return bx::Rounded(value * y_factor_); }

// The page's width and length in 0.1 mm, portrait.
static std::pair<int, int> PortraitPaper(const TPrinterSettings& settings) {
  double w = 0, h = 0;
  TBxPaperSize size = settings.PaperSize();
  if (size != TBxPaperSize::Default && size != TBxPaperSize::Custom && PaperSizeMM(size, w, h))
    return {bx::Rounded(w * 10), bx::Rounded(h * 10)};
  return {settings.PaperWidth(), settings.PaperLength()};
}

int TBxPrinter::PaperWidthValue() const {
  auto [width, length] = PortraitPaper(*settings_);
  return settings_->Orientation() == poLandscape ? length : width;
}

int TBxPrinter::PaperLengthValue() const {
  auto [width, length] = PortraitPaper(*settings_);
  return settings_->Orientation() == poLandscape ? width : length;
}

// ---- pages ------------------------------------------------------------------

std::unique_ptr<TMetafile> TBxPrinter::GetPage(int value) {
  TBxPrinterStatus status = status_.load();
  if ((status != mpBusy && status != mpFinished) || value < 1 || value > page_count_.load()) return nullptr;
  // The page being drawn is counted before it is stored: a reader on
  // another thread gets nothing for it yet.
  if (value > page_list_->PageCount()) return nullptr;
  return page_list_->GetPage(value);
}

void TBxPrinter::GetPageEx(int value, std::unique_ptr<TMetafile>& metafile, std::optional<THyperlinkList>& hyperlinks) {
  metafile.reset();
  hyperlinks.reset();
  // The same guards as GetPage: no stream before a run, and nothing for a
  // page counted but not stored yet.
  TBxPrinterStatus status = status_.load();
  if ((status != mpBusy && status != mpFinished) || value < 1 || value > page_count_.load()) return;
  if (value > page_list_->PageCount()) return;
  page_list_->GetPageEx(value, metafile, hyperlinks);
}

void TBxPrinter::AddOutline(int level, const String& caption, const TRect& target) {
  if (status_.load() == mpBusy) page_list_->AddOutline(level, caption, page_number_.load(), target);
}

// ---- state ------------------------------------------------------------------

void TBxPrinter::SetPageNumber(int value) {
  int current = page_number_.load();
  if (current >= 1 && current <= page_count_.load()) page_number_.store(value);
}

void TBxPrinter::SetProgress(int value) {
  progress_.store(value);
  Post(client_, BX_MSG_PROGRESS, uintptr_t(value));
}

void TBxPrinter::SetAvailablePages(int value) {
  available_pages_.store(value);
  Post(client_, BX_MSG_PAGES, uintptr_t(value));
}

void TBxPrinter::SetShowingPreview(bool value) {
  bool was = showing_preview_.exchange(value);
  if (was && !value) {
    if (status_.load() == mpBusy) Cancel();
    if (after_preview_) after_preview_(this);
  }
}

QObject* TBxPrinter::Client() const {
  std::lock_guard lock(windows_lock_);
  return client_.data();
}

void TBxPrinter::SetClient(QObject* value) {
  std::lock_guard lock(windows_lock_);
  client_ = value;
}

QObject* TBxPrinter::Master() const {
  std::lock_guard lock(windows_lock_);
  return master_.data();
}

void TBxPrinter::SetMaster(QObject* value) {
  std::lock_guard lock(windows_lock_);
  master_ = value;
}

void TBxPrinter::Post(const QPointer<QObject>& window, unsigned msg, uintptr_t wParam) {
  QPointer<QObject> receiver;
  {
    std::lock_guard lock(windows_lock_);
    receiver = window;
  }
  if (receiver.isNull()) return;
  bx::PostToWindow(std::move(receiver), msg, wParam);
}

int TBxPrinter::PrinterIndex() { return printer_->PrinterIndex(); }

void TBxPrinter::SetPrinterIndex(int value) {
  printer_->Refresh();
  if (!printer_->HasPrinters() || settings_->UseStandardPrinter()) return;
  if (value == printer_->PrinterIndex() || value == -1) return;
  printer_->SetPrinterIndex(value);
  printer_->ResetDeviceMode();
  settings_->ReadSettings();
}

// ---- hooks ------------------------------------------------------------------

void TBxPrinter::PrintSetup() {
  if (on_print_setup_) on_print_setup_();
}

void TBxPrinter::ExportToFilter(TBxExportFilter* filter) {
  if (on_export_to_filter_) on_export_to_filter_(filter);
}

void TBxPrinter::Preview() {
  if (on_preview_) {
    on_preview_(this);
    return;
  }
  if (std::unique_ptr<TBxPreviewInterface> factory = bx::PreviewFactory().Create())
    preview_control_ = factory->Show(*this);
}

void TBxPrinter::PreviewModal() {
  if (on_preview_) {
    on_preview_(this);
    return;
  }
  if (std::unique_ptr<TBxPreviewInterface> factory = bx::PreviewFactory().Create()) factory->ShowModal(*this);
}

void TBxPrinter::ClosePreview(TObject*) {
  SetShowingPreview(false);
  if (QObject* master = Master()) gui::SendMessage(master, BX_MSG_PREVIEW_CLOSED, 0, intptr_t(this));
}

// ---- clean-up ---------------------------------------------------------------

void TBxPrinter::DetachPreview() {
  // Windows live on the user-interface thread; a printer freed by its
  // builder thread has no preview to reach from there.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  auto* widget = qobject_cast<QWidget*>(Client());
  auto* preview = widget ? dynamic_cast<TBxPreview*>(gui::ControlOfWidget(widget)) : nullptr;
  if (preview && preview->Widget() == widget && preview->BxPrinter() == this) preview->SetBxPrinter(nullptr);
}

void TBxPrinter::CleanUp(bool destroying) {
  if (status_.load() == mpReady) return;
  {
    std::unique_lock lock(run_lock_);
    if (run_active_) {
      if (std::this_thread::get_id() == run_thread_) {
        if (!destroying) throw EBxError(kCleanUpInRun);
      } else {
        // The builder may still be drawing and storing: stop it and wait
        // until it has ended its document before anything is freed.
        Cancel();
        run_ended_.wait(lock, [this] { return !run_active_; });
      }
    }
  }
  FreeCurrentPage();
  page_list_->SetStream(nullptr);
  page_list_->Clear();
  status_.store(mpReady);
}
