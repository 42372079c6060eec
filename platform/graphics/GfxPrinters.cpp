/*
 * Selects a printer, keeps its device mode and runs print jobs through a back end that lists
 * printers, gives default modes and capabilities, and starts jobs. The list is fetched lazily, and
 * index_ of -1 means no selection yet, which PrinterIndex fills with the back end's default. A job
 * runs BeginDoc, then Canvas and NewPage for each page, then EndDoc or Abort; while a job is open,
 * changes to the list or selection raise EPrinter. A shared printer is created on demand under a
 * mutex and can be swapped.
 */
#include "platform/graphics/GfxPrinters.h"

#include <algorithm>
#include <mutex>

#include "platform/graphics/GfxQtPrinter.h"

TPrinter::TPrinter(std::shared_ptr<TPrinterBackEnd> backEnd) : back_end_(std::move(backEnd)) {}

TPrinter::~TPrinter() {
  // A job left open is dropped, never half-finished into a file or queue.
  if (job_) job_->Abort();
}

void TPrinter::EnsureList() {
  if (!printers_) printers_ = back_end_->Printers();
}

const std::vector<TPrinterInfo>& TPrinter::Printers() {
  EnsureList();
  return *printers_;
}

void TPrinter::Refresh() {
  CheckNotPrinting();
  // The selection is carried across the new list by device name; a printer that vanished leaves no
  // selection and no mode, so the next PrinterIndex falls back to the default.
  String selected = index_ >= 0 && printers_ && index_ < int(printers_->size()) ? (*printers_)[index_].Device : String();
  printers_ = back_end_->Printers();
  int found = -1;
  for (size_t i = 0; i < printers_->size(); ++i)
    if ((*printers_)[i].Device == selected) found = int(i);
  if (found >= 0) {
    index_ = found;
  } else {
    index_ = -1;
    mode_.reset();
  }
  caps_cache_.reset();
}

void TPrinter::CheckNotPrinting() {
  if (job_) throw EPrinter(u"Printing in progress");
}

// Callers have loaded the list and checked the index; the mode restarts from the back end's
// defaults, dropping earlier edits.
void TPrinter::Select(int index) {
  index_ = index;
  caps_cache_.reset();
  mode_ = back_end_->DefaultDeviceMode(index);
  mode_->DeviceName = (*printers_)[index].Device;
}

int TPrinter::PrinterIndex() {
  EnsureList();
  if (index_ < 0 && !printers_->empty()) {
    int def = back_end_->DefaultPrinter();
    // A default outside the list falls back to the first printer, so the index stays -1 only when
    // the list is empty.
    Select(def >= 0 && def < int(printers_->size()) ? def : 0);
  }
  return index_;
}

void TPrinter::SetPrinterIndex(int index) {
  CheckNotPrinting();
  EnsureList();
  if (index == -1) {
    index_ = -1;
    mode_.reset();
    PrinterIndex();
    return;
  }
  if (index < 0 || index >= int(printers_->size())) throw EPrinter(u"Printer index out of range");
  Select(index);
}

TDeviceMode* TPrinter::DeviceMode() {
  if (PrinterIndex() < 0) return nullptr;
  // The pointer refers to the printer's own mode, so edits made through it reach DeviceCaps and
  // the next BeginDoc.
  return &*mode_;
}

bool TPrinter::GetPrinter(String& device, String& driver, String& port, TDeviceMode*& mode) {
  mode = DeviceMode();
  if (!mode) {
    device.clear();
    driver.clear();
    port.clear();
    return false;
  }
  const TPrinterInfo& info = (*printers_)[index_];
  device = info.Device;
  driver = info.Driver;
  port = info.Port;
  return true;
}

void TPrinter::SetPrinter(const String& device, const String& driver, const String& port, const TDeviceMode* mode) {
  CheckNotPrinting();
  EnsureList();
  for (size_t i = 0; i < printers_->size(); ++i) {
    if ((*printers_)[i].Device != device) continue;
    // Reselecting only on a change keeps edits to the current printer's mode when mode is null.
    if (int(i) != index_) Select(int(i));
    if (mode) {
      mode_ = *mode;
      mode_->DeviceName = device;
    }
    return;
  }
  throw EPrinter(u"Unknown printer: " + device);
}

void TPrinter::ResetDeviceMode() {
  CheckNotPrinting();
  if (PrinterIndex() >= 0) Select(index_);
}

std::optional<std::vector<int16_t>> TPrinter::PaperCodes() {
  if (PrinterIndex() < 0) return std::nullopt;
  return back_end_->PaperCodes(index_);
}

gfx::TDeviceCaps TPrinter::DeviceCaps() {
  if (PrinterIndex() < 0) {
    gfx::TDeviceCaps none;
    none.DpiX = none.DpiY = 0;
    none.WidthPixels = none.HeightPixels = none.WidthMM = none.HeightMM = 0;
    none.PhysicalWidth = none.PhysicalHeight = 0;
    return none;
  }
  // The cache stores a copy of the mode it was made for, so any edit through DeviceMode() makes
  // the next call ask the back end again.
  if (!caps_cache_ || caps_cache_->first != *mode_) caps_cache_.emplace(*mode_, back_end_->DeviceCaps(index_, *mode_));
  return caps_cache_->second;
}

int TPrinter::Copies() {
  TDeviceMode* mode = DeviceMode();
  return mode ? mode->dmCopies : 1;
}

void TPrinter::SetCopies(int copies) {
  if (TDeviceMode* mode = DeviceMode()) {
    // Out-of-range counts are clamped, e.g. 0 becomes 1 and 20000 becomes 9999, and the field is
    // marked as set.
    mode->dmCopies = int16_t(std::clamp(copies, 1, 9999));
    mode->dmFields |= DM_COPIES;
  }
}

TPrinterOrientation TPrinter::Orientation() {
  TDeviceMode* mode = DeviceMode();
  return mode && mode->dmOrientation == DMORIENT_LANDSCAPE ? poLandscape : poPortrait;
}

void TPrinter::SetOrientation(TPrinterOrientation orientation) {
  if (TDeviceMode* mode = DeviceMode()) {
    mode->dmOrientation = orientation == poLandscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    mode->dmFields |= DM_ORIENTATION;
  }
}

void TPrinter::BeginDoc() {
  CheckNotPrinting();
  if (PrinterIndex() < 0) throw EPrinter(u"No printer is installed");
  aborted_ = false;
  job_ = back_end_->StartJob(index_, *mode_, title_);
  page_number_ = 1;
}

void TPrinter::NewPage() {
  if (!job_) throw EPrinter(u"Printer is not currently printing");
  job_->NewPage();
  ++page_number_;
}

void TPrinter::EndDoc() {
  if (!job_) throw EPrinter(u"Printer is not currently printing");
  // job_ is cleared before End runs, so if End throws the printer is no longer printing and
  // BeginDoc can run again.
  std::unique_ptr<TPrintJob> job = std::move(job_);
  page_number_ = 0;
  job->End();
}

void TPrinter::Abort() {
  if (!job_) return;
  std::unique_ptr<TPrintJob> job = std::move(job_);
  page_number_ = 0;
  aborted_ = true;
  job->Abort();
}

TCanvas& TPrinter::Canvas() {
  if (!job_) throw EPrinter(u"Printer is not currently printing");
  return job_->Canvas();
}

namespace {

std::mutex shared_mutex;
std::unique_ptr<TPrinter>& SharedPrinter() {
  // The holder is never freed, so the shared printer is not torn down during static destruction.
  static auto* printer = new std::unique_ptr<TPrinter>();
  return *printer;
}

}  // namespace

TPrinter* Printer() {
  std::lock_guard<std::mutex> lock(shared_mutex);
  auto& shared = SharedPrinter();
  if (!shared) shared = std::make_unique<TPrinter>(std::make_shared<TQtPrinterBackEnd>());
  return shared.get();
}

std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer) {
  std::lock_guard<std::mutex> lock(shared_mutex);
  auto& shared = SharedPrinter();
  // The caller owns the returned printer, so a pointer from an earlier Printer() call stays valid
  // only while the caller keeps it.
  std::unique_ptr<TPrinter> old = std::move(shared);
  shared = std::move(printer);
  return old;
}
