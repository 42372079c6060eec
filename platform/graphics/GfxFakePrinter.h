// A printer back end with fixed facts, for tests: chosen printers, each with
// its resolution, unprintable offsets, driver defaults (field mask included)
// and paper list. Jobs record their pages as enhanced metafiles at the
// printer's resolution and are kept, with the device mode they were started
// with, for the test to inspect.
#pragma once

#include <memory>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPrinters.h"

struct TFakePrinterDevice {
  TPrinterInfo Info;
  TDeviceMode Defaults;
  std::optional<std::vector<int16_t>> Papers;
  int Dpi = 600;
  int OffsetX = 0;  // unprintable margins, device pixels
  int OffsetY = 0;
};

struct TFakePrintJob {
  String Title;
  TDeviceMode Mode;
  gfx::TDeviceCaps Caps;
  std::vector<std::unique_ptr<TMetafile>> Pages;
  bool Ended = false;
  bool Aborted = false;
};

class TFakePrinterBackEnd : public TPrinterBackEnd {
 public:
  // A laser printer as drivers describe one: 600 dpi, 4.2 mm margins,
  // every field but duplex, Letter, A4, A5, Legal and the user size.
  static TFakePrinterDevice LaserPrinter(const String& name);

  std::vector<TFakePrinterDevice> Devices;
  int Default = 0;
  // Every job started, in order.
  std::vector<std::shared_ptr<TFakePrintJob>> Jobs;

  std::vector<TPrinterInfo> Printers() override;
  int DefaultPrinter() override { return Devices.empty() ? -1 : Default; }
  TDeviceMode DefaultDeviceMode(int index) override;
  std::optional<std::vector<int16_t>> PaperCodes(int index) override;
  gfx::TDeviceCaps DeviceCaps(int index, const TDeviceMode& mode) override;
  std::unique_ptr<TPrintJob> StartJob(int index, const TDeviceMode& mode, const String& title) override;

 private:
  const TFakePrinterDevice& At(int index) const;
};
