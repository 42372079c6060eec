/*
 * Implements the test printer back end. Each device's facts come from the Devices list, and every
 * lookup by index goes through At, which throws EPrinter when the index is out of range. StartJob
 * computes the job's device caps from the mode, records the job in Jobs, and returns a FakeJob
 * that shares it. The FakeJob records each page into a new metafile sized to the printable area,
 * and stores the page in the job as soon as the page starts. NewPage finishes the current canvas
 * before opening the next one; End and Abort drop the canvas and set the matching flag.
 */
#include "platform/graphics/GfxFakePrinter.h"

#include <QSizeF>
#include <cmath>

#include "platform/graphics/GfxQtPrinter.h"

namespace {

class FakeJob : public TPrintJob {
 public:
  explicit FakeJob(std::shared_ptr<TFakePrintJob> job) : job_(std::move(job)) { StartPage(); }

  TCanvas& Canvas() override { return *canvas_; }
  void NewPage() override {
    canvas_->Finish();
    StartPage();
  }
  void End() override {
    canvas_->Finish();
    canvas_.reset();
    job_->Ended = true;
  }
  void Abort() override {
    // Abort drops the canvas without finishing it, and the page stays in Pages as it was.
    canvas_.reset();
    job_->Aborted = true;
  }

 private:
  void StartPage() {
    const gfx::TDeviceCaps& caps = job_->Caps;
    auto page = std::make_unique<TMetafile>();
    // Metafile frame sizes are in hundredths of a millimetre, so pixels * 2540 / dpi: at 600 dpi a
    // printable width of 4900 pixels gives 4900*2540/600 = 20743.
    page->SetMMWidth(int(std::lround(caps.WidthPixels * 2540.0 / caps.DpiX)));
    page->SetMMHeight(int(std::lround(caps.HeightPixels * 2540.0 / caps.DpiY)));
    canvas_ = std::make_unique<TMetafileCanvas>(*page, caps);
    // Moving the pointer does not move the metafile, so the page the canvas was built on is the
    // one kept in Pages. Because it is stored before any drawing, an aborted job still lists it.
    job_->Pages.push_back(std::move(page));
  }

  std::shared_ptr<TFakePrintJob> job_;
  std::unique_ptr<TMetafileCanvas> canvas_;
};

}  // namespace

TFakePrinterDevice TFakePrinterBackEnd::LaserPrinter(const String& name) {
  TFakePrinterDevice device;
  device.Info = TPrinterInfo{name, u"Fake Laser", u"fake:" + name};
  device.Defaults.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                             DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_COLLATE;
  device.Defaults.dmPrintQuality = 600;
  device.Papers = std::vector<int16_t>{DMPAPER_LETTER, 5, DMPAPER_A4, 11, DMPAPER_USER};
  device.Dpi = 600;
  device.OffsetX = device.OffsetY = 100;  // 4.23 mm
  return device;
}

const TFakePrinterDevice& TFakePrinterBackEnd::At(int index) const {
  // A device removed from Devices since the caller listed the printers is reported as no longer
  // installed.
  if (index < 0 || index >= int(Devices.size())) throw EPrinter(u"The printer is no longer installed");
  return Devices[size_t(index)];
}

std::vector<TPrinterInfo> TFakePrinterBackEnd::Printers() {
  std::vector<TPrinterInfo> list;
  for (const TFakePrinterDevice& d : Devices) list.push_back(d.Info);
  return list;
}

TDeviceMode TFakePrinterBackEnd::DefaultDeviceMode(int index) {
  TDeviceMode mode = At(index).Defaults;
  mode.DeviceName = At(index).Info.Device;
  return mode;
}

std::optional<std::vector<int16_t>> TFakePrinterBackEnd::PaperCodes(int index) { return At(index).Papers; }

gfx::TDeviceCaps TFakePrinterBackEnd::DeviceCaps(int index, const TDeviceMode& mode) {
  const TFakePrinterDevice& d = At(index);
  QSizeF mm = gfx::PageSizeOf(mode).size(QPageSize::Millimeter);
  // Landscape swaps the paper's millimetres, so the width is taken across the page as printed.
  if (gfx::OrientationOf(mode) == QPageLayout::Landscape) mm.transpose();
  gfx::TDeviceCaps caps;
  caps.DpiX = caps.DpiY = d.Dpi;
  // Letter is 215.9 mm wide, and at 600 dpi that gives 215.9*600/25.4 = 5100 pixels; with
  // 100-pixel offsets the printable width below is 5100 - 200 = 4900.
  caps.PhysicalWidth = int(std::lround(mm.width() * d.Dpi / 25.4));
  caps.PhysicalHeight = int(std::lround(mm.height() * d.Dpi / 25.4));
  caps.OffsetX = d.OffsetX;
  caps.OffsetY = d.OffsetY;
  // The margin is taken equally from both sides, and a paper narrower than both margins gives zero
  // rather than a negative size.
  caps.WidthPixels = std::max(0, caps.PhysicalWidth - 2 * d.OffsetX);
  caps.HeightPixels = std::max(0, caps.PhysicalHeight - 2 * d.OffsetY);
  caps.WidthMM = int(std::lround(caps.WidthPixels * 25.4 / d.Dpi));
  caps.HeightMM = int(std::lround(caps.HeightPixels * 25.4 / d.Dpi));
  return caps;
}

std::unique_ptr<TPrintJob> TFakePrinterBackEnd::StartJob(int index, const TDeviceMode& mode, const String& title) {
  auto job = std::make_shared<TFakePrintJob>();
  job->Title = title;
  job->Mode = mode;
  job->Caps = DeviceCaps(index, mode);
  Jobs.push_back(job);
  return std::make_unique<FakeJob>(job);
}
