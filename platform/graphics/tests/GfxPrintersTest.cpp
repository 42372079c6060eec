// The printer object over the fake back end: selection and device modes,
// capabilities without a job, the job's calls and their errors, and a
// machine without printers.
#include <gtest/gtest.h>

#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/tests/GfxTestSupport.h"

namespace {

// Builds a back end with two laser printers, the second at 300 dpi and marked as the default, so a
// new TPrinter starts on index 1.
std::shared_ptr<TFakePrinterBackEnd> TwoPrinters() {
  auto backEnd = std::make_shared<TFakePrinterBackEnd>();
  backEnd->Devices.push_back(TFakePrinterBackEnd::LaserPrinter(u"Első"));
  backEnd->Devices.push_back(TFakePrinterBackEnd::LaserPrinter(u"Második"));
  backEnd->Devices[1].Dpi = 300;
  backEnd->Default = 1;
  return backEnd;
}

TEST(GfxPrinterTest, SelectionAndDeviceModes) {
  gfxtest::EnsureQt();
  auto backEnd = TwoPrinters();
  // The back end is shared, so the test's later edits to its device list reach the printer on
  // Refresh.
  TPrinter printer(backEnd);
  EXPECT_EQ(printer.Printers().size(), 2u);
  EXPECT_EQ(printer.PrinterIndex(), 1);  // the default
  EXPECT_EQ(printer.GetDeviceCaps(gfx::LOGPIXELSX), 300);

  String device, driver, port;
  TDeviceMode* mode = nullptr;
  ASSERT_TRUE(printer.GetPrinter(device, driver, port, mode));
  EXPECT_EQ(device, u"Második");
  // GetPrinter hands out the selected mode itself, so writing through it changes Orientation with
  // no setter call.
  mode->dmOrientation = DMORIENT_LANDSCAPE;  // changed in place
  EXPECT_EQ(printer.Orientation(), poLandscape);
  gfx::TDeviceCaps caps = printer.DeviceCaps();
  EXPECT_GT(caps.PhysicalWidth, caps.PhysicalHeight);  // A4 landscape at 300 dpi
  // A4's 297 mm at 300 dpi is 297 / 25.4 x 300 = 3507.9, so 3508; the page width is that less 200,
  // twice OffsetX.
  EXPECT_EQ(caps.PhysicalWidth, 3508);
  EXPECT_EQ(caps.OffsetX, 100);
  EXPECT_EQ(printer.PageWidth(), 3508 - 200);

  printer.ResetDeviceMode();
  EXPECT_EQ(printer.Orientation(), poPortrait);

  TDeviceMode other = *mode;
  other.dmCopies = 3;
  // The passed mode's copy count is kept, but its device name becomes that of the printer chosen
  // by name.
  printer.SetPrinter(u"Első", u"", u"", &other);
  EXPECT_EQ(printer.PrinterIndex(), 0);
  EXPECT_EQ(printer.Copies(), 3);
  EXPECT_EQ(printer.DeviceMode()->DeviceName, u"Első");
  EXPECT_THROW(printer.SetPrinter(u"Nincs", u"", u"", nullptr), EPrinter);
  EXPECT_THROW(printer.SetPrinterIndex(2), EPrinter);
  // -1 selects the back end's default, index 1.
  printer.SetPrinterIndex(-1);
  EXPECT_EQ(printer.PrinterIndex(), 1);

  // A printer that went away leaves the default selected after a refresh.
  printer.SetPrinterIndex(0);
  // With the first printer removed, Második is at index 0 and is the default.
  backEnd->Devices.erase(backEnd->Devices.begin());
  backEnd->Default = 0;
  printer.Refresh();
  EXPECT_EQ(printer.PrinterIndex(), 0);
  EXPECT_EQ(printer.DeviceMode()->DeviceName, u"Második");
}

TEST(GfxPrinterTest, JobCallsAndTheirErrors) {
  gfxtest::EnsureQt();
  auto backEnd = TwoPrinters();
  TPrinter printer(backEnd);
  // Before BeginDoc, page and canvas calls throw, while Abort does nothing.
  EXPECT_THROW(printer.NewPage(), EPrinter);
  EXPECT_THROW(printer.EndDoc(), EPrinter);
  EXPECT_THROW(printer.Canvas(), EPrinter);
  printer.Abort();  // nothing to abort

  printer.SetTitle(u"Kódlista");
  printer.SetCopies(2);
  printer.BeginDoc();
  EXPECT_TRUE(printer.Printing());
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
  // While a job runs, a second BeginDoc and a change of printer both throw.
  EXPECT_THROW(printer.SetPrinterIndex(0), EPrinter);
  printer.Canvas().TextOut(10, 10, u"1");
  printer.NewPage();
  EXPECT_EQ(printer.PageNumber(), 2);
  printer.Canvas().TextOut(10, 10, u"2");
  printer.EndDoc();
  EXPECT_FALSE(printer.Printing());

  // The fake back end records each job, so its title, copies and pages can be checked after
  // EndDoc.
  ASSERT_EQ(backEnd->Jobs.size(), 1u);
  const TFakePrintJob& job = *backEnd->Jobs[0];
  EXPECT_TRUE(job.Ended);
  EXPECT_EQ(job.Title, u"Kódlista");
  EXPECT_EQ(job.Mode.dmCopies, 2);
  EXPECT_EQ(job.Pages.size(), 2u);

  printer.BeginDoc();
  printer.Abort();
  EXPECT_TRUE(printer.Aborted());
  // The second BeginDoc opened Jobs[1], which Abort marks as aborted.
  EXPECT_TRUE(backEnd->Jobs[1]->Aborted);
}

TEST(GfxPrinterTest, MachineWithoutPrinters) {
  // With an empty back end there is no index and no device mode, LOGPIXELSX is 0, copies default
  // to one, and starting a job throws.
  TPrinter printer(std::make_shared<TFakePrinterBackEnd>());
  EXPECT_FALSE(printer.HasPrinters());
  EXPECT_EQ(printer.PrinterIndex(), -1);
  EXPECT_EQ(printer.DeviceMode(), nullptr);
  EXPECT_FALSE(printer.PaperCodes());
  EXPECT_EQ(printer.GetDeviceCaps(gfx::LOGPIXELSX), 0);
  EXPECT_EQ(printer.Copies(), 1);
  String device, driver, port;
  TDeviceMode* mode = nullptr;
  EXPECT_FALSE(printer.GetPrinter(device, driver, port, mode));
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
}

}  // namespace
