// Printer settings over the fake printer back end (what is read, what is
// refused, what is written back), the paper and bin tables, and a real
// print through Qt's PDF writer checked with poppler's tools.
#include "report/engine/BxPrinterSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxFakePrinter.h"
#include "platform/graphics/GfxQtPrinter.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/tests/BxTestSupport.h"

// LeakSanitizer reads this hook at start-up; it suppresses leak reports for allocations made
// inside libfontconfig, which text drawing in the PDF test can reach.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using bxtest::EnsureQt;
using bxtest::ReadPgm;
using bxtest::RunCommand;

// Builds a back end with one laser device whose default record carries the given field bits and
// paper code; papers is the driver's paper-code list, with nullopt for a list the driver does not
// report.
std::shared_ptr<TFakePrinterBackEnd> FakeWith(uint32_t fields, std::optional<std::vector<int16_t>> papers,
                                              int16_t paperCode = DMPAPER_A4) {
  auto backEnd = std::make_shared<TFakePrinterBackEnd>();
  TFakePrinterDevice device = TFakePrinterBackEnd::LaserPrinter(u"Laser");
  device.Defaults.dmFields = fields;
  device.Defaults.dmPaperSize = paperCode;
  device.Papers = std::move(papers);
  backEnd->Devices.push_back(device);
  return backEnd;
}

// Every field bit the settings read or write; cases clear a single bit to make the matching setter
// or write refuse.
constexpr uint32_t kAllFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                                DM_DEFAULTSOURCE | DM_DUPLEX | DM_COLLATE | DM_COLOR | DM_PRINTQUALITY;
// Letter and A5 are offered and A4 is not, so the tests can tell an offered size from a refused
// one.
const std::vector<int16_t> kLetterA5 = {DMPAPER_LETTER, 11};

TEST(BxPaperTablesTest, CodesSizesAndBins) {
  struct Case { TBxPaperSize size; int code; double width, height; };
  // Custom (256) and Default (0) have codes but no millimetre size, so PaperSizeMM returns false
  // and leaves w and h at 0.
  for (const Case& c : {Case{TBxPaperSize::Letter, 1, 215.9, 279.4}, Case{TBxPaperSize::A4, 9, 210, 297},
                        Case{TBxPaperSize::Ledger, 4, 431.8, 279.4}, Case{TBxPaperSize::EnvB6, 35, 176, 125},
                        Case{TBxPaperSize::A3ExtraTrans, 68, 445, 322}, Case{TBxPaperSize::Custom, 256, 0, 0},
                        Case{TBxPaperSize::Default, 0, 0, 0}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(PaperCode(c.size), c.code);
    EXPECT_EQ(PaperSizeOfCode(c.code), c.size);
    double w = 0, h = 0;
    EXPECT_EQ(PaperSizeMM(c.size, w, h), c.width > 0);
    EXPECT_DOUBLE_EQ(w, c.width);
    EXPECT_DOUBLE_EQ(h, c.height);
  }
  // Codes without an entry give an empty result; 69, one above A3ExtraTrans's 68, has none.
  EXPECT_FALSE(PaperSizeOfCode(300));
  EXPECT_FALSE(PaperSizeOfCode(69));

  EXPECT_EQ(BinOfCode(1), TBxBin::First);
  EXPECT_EQ(BinOfCode(14), TBxBin::Cassette);
  EXPECT_EQ(BinOfCode(7), TBxBin::Auto);
  // Code 12 maps to no bin; Upper writes code 1, which reads back as First.
  EXPECT_FALSE(BinOfCode(12));
  EXPECT_EQ(BinCode(TBxBin::Upper), 1);
  EXPECT_EQ(BinCode(TBxBin::Last), 14);
}

TEST(BxPrinterSettingsTest, ReadsDeviceModeAndCapabilities) {
  EnsureQt();
  auto backEnd = FakeWith(kAllFields, kLetterA5, DMPAPER_LETTER);
  backEnd->Devices[0].Defaults.dmCopies = 2;
  backEnd->Devices[0].Defaults.dmDuplex = DMDUP_VERTICAL;
  backEnd->Devices[0].Defaults.dmDefaultSource = 14;
  backEnd->Devices[0].Defaults.dmCollate = 1;
  TPrinter printer(backEnd);
  TPrinterSettings settings;
  settings.SetPrinter(&printer);

  // PaperWidth and PaperLength come in tenths of a millimetre from the device caps: 5100 px / 600
  // dpi = 8.5 in = 215.9 mm, stored as 2159; the 100 px offsets give 4.23 mm, stored as 42.
  EXPECT_EQ(settings.PixelsPerX(), 600);
  EXPECT_EQ(settings.Copies(), 2);
  EXPECT_TRUE(settings.Duplex());
  EXPECT_EQ(settings.ExtendedDuplex(), DMDUP_VERTICAL);
  // Source code 14 set on the device reads as the Cassette bin.
  EXPECT_EQ(settings.OutputBin(), TBxBin::Cassette);
  EXPECT_EQ(settings.PaperSize(), TBxPaperSize::Letter);
  EXPECT_EQ(settings.PaperWidth(), 2159);   // 5100 px at 600 dpi
  EXPECT_EQ(settings.PaperLength(), 2794);
  EXPECT_EQ(settings.LeftOffset(), 42);     // 100 px = 4.23 mm
  EXPECT_EQ(settings.TopOffset(), 42);
  EXPECT_EQ(settings.Collate(), 1);
  EXPECT_EQ(settings.PrintQuality(), 600);
  EXPECT_EQ(settings.Driver(), u"Fake Laser");
  EXPECT_EQ(settings.Device(), u"Fake Laser");
  EXPECT_EQ(settings.Port(), u"fake:Laser");
  EXPECT_EQ(settings.Index(), 0);
  // Offered sizes follow the driver's list: A5 (code 11) is in kLetterA5, A4 is not, and Custom
  // counts as offered regardless of the list.
  EXPECT_TRUE(settings.PaperSizeOffered(TBxPaperSize::A5));
  EXPECT_FALSE(settings.PaperSizeOffered(TBxPaperSize::A4));
  EXPECT_TRUE(settings.PaperSizeOffered(TBxPaperSize::Custom));
}

TEST(BxPrinterSettingsTest, ReadOfUnknownCodesAndMissingFields) {
  EnsureQt();
  // A paper code no size has reads as Default; without the copies bit the
  // copies read 1 whatever the record holds.
  auto backEnd = FakeWith(kAllFields & ~DM_COPIES, kLetterA5, 300);
  backEnd->Devices[0].Defaults.dmCopies = 5;
  TPrinter printer(backEnd);
  TPrinterSettings settings;
  settings.SetPrinter(&printer);
  EXPECT_EQ(settings.PaperSize(), TBxPaperSize::Default);
  EXPECT_EQ(settings.Copies(), 1);

  // A paper code 256 reads as Custom.
  auto custom = FakeWith(kAllFields, kLetterA5, DMPAPER_USER);
  // With code 256 the width comes from the record's dmPaperWidth rather than from the table.
  custom->Devices[0].Defaults.dmPaperWidth = 1000;
  custom->Devices[0].Defaults.dmPaperLength = 1500;
  TPrinter customPrinter(custom);
  TPrinterSettings customSettings;
  customSettings.SetPrinter(&customPrinter);
  EXPECT_EQ(customSettings.PaperSize(), TBxPaperSize::Custom);
  EXPECT_EQ(customSettings.PaperWidth(), 1000);
}

// What each setter takes and refuses, by what the driver offers.
TEST(BxPrinterSettingsTest, SettersRefuseWhatTheDriverLacks) {
  EnsureQt();
  struct Case {
    const char* name;
    bool installed;  // false: a machine without printers
    uint32_t fields;
    std::optional<std::vector<int16_t>> papers;
    std::function<void(TPrinterSettings&)> set;
    std::function<int(const TPrinterSettings&)> get;
    int expected;
  };
  auto copies = [](const TPrinterSettings& s) { return s.Copies(); };
  auto duplex = [](const TPrinterSettings& s) { return int(s.Duplex()); };
  auto orientation = [](const TPrinterSettings& s) { return int(s.Orientation()); };
  auto bin = [](const TPrinterSettings& s) { return int(s.OutputBin()); };
  auto paper = [](const TPrinterSettings& s) { return int(s.PaperSize()); };
  auto setPaper = [](TBxPaperSize p) { return [p](TPrinterSettings& s) { s.SetPaperSize(p); }; };
  // Each case gets a new back end whose default paper is Letter, so a refused paper setter leaves
  // Letter; with a nullopt list only Custom is offered, so A5 is refused.
  const std::vector<Case> cases = {
      {"copies taken", true, kAllFields, kLetterA5, [](auto& s) { s.SetCopies(3); }, copies, 3},
      {"copies refused", true, kAllFields & ~DM_COPIES, kLetterA5, [](auto& s) { s.SetCopies(3); }, copies, 1},
      {"duplex taken", true, kAllFields, kLetterA5, [](auto& s) { s.SetDuplex(true); }, duplex, 1},
      {"duplex refused", true, kAllFields & ~DM_DUPLEX, kLetterA5, [](auto& s) { s.SetDuplex(true); }, duplex, 0},
      {"landscape taken", true, kAllFields, kLetterA5, [](auto& s) { s.SetOrientation(poLandscape); }, orientation,
       poLandscape},
      {"landscape refused", true, kAllFields & ~DM_ORIENTATION, kLetterA5,
       [](auto& s) { s.SetOrientation(poLandscape); }, orientation, poPortrait},
      {"bin taken", true, kAllFields, kLetterA5, [](auto& s) { s.SetOutputBin(TBxBin::Tractor); }, bin,
       int(TBxBin::Tractor)},
      {"bin refused", true, kAllFields & ~DM_DEFAULTSOURCE, kLetterA5,
       [](auto& s) { s.SetOutputBin(TBxBin::Tractor); }, bin, int(TBxBin::First)},
      {"offered paper taken", true, kAllFields, kLetterA5, setPaper(TBxPaperSize::A5), paper, int(TBxPaperSize::A5)},
      {"paper not offered keeps the old", true, kAllFields, kLetterA5, setPaper(TBxPaperSize::A4), paper,
       int(TBxPaperSize::Letter)},
      {"Default always taken", true, kAllFields, kLetterA5, setPaper(TBxPaperSize::Default), paper,
       int(TBxPaperSize::Default)},
      {"Custom always offered", true, kAllFields, kLetterA5, setPaper(TBxPaperSize::Custom), paper,
       int(TBxPaperSize::Custom)},
      {"unknown paper list offers Custom only", true, kAllFields, std::nullopt, setPaper(TBxPaperSize::A5), paper,
       int(TBxPaperSize::Letter)},
      {"no printers: any paper", false, 0, std::nullopt, setPaper(TBxPaperSize::Ledger), paper,
       int(TBxPaperSize::Ledger)},
      {"no printers: landscape", false, 0, std::nullopt, [](auto& s) { s.SetOrientation(poLandscape); },
       orientation, poLandscape},
      {"no printers: copies refused", false, 0, std::nullopt, [](auto& s) { s.SetCopies(4); }, copies, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backEnd = FakeWith(c.fields, c.papers, DMPAPER_LETTER);
    // Clearing the devices leaves a printer with nothing installed: paper and orientation are then
    // taken freely, while copies stay at 1.
    if (!c.installed) backEnd->Devices.clear();
    TPrinter printer(backEnd);
    TPrinterSettings settings;
    settings.SetPrinter(&printer);
    c.set(settings);
    EXPECT_EQ(c.get(settings), c.expected);
  }
}

// Without a printer the settings start at A4 portrait, 210 by 297 mm held as 2100 and 2970 tenths.
TEST(BxPrinterSettingsTest, NoPrinterStartsAsA4Portrait) {
  TPrinterSettings settings;
  EXPECT_EQ(settings.PaperSize(), TBxPaperSize::A4);
  EXPECT_EQ(settings.Orientation(), poPortrait);
  EXPECT_EQ(settings.PaperWidth(), 2100);
  EXPECT_EQ(settings.PaperLength(), 2970);
  settings.ApplySettings();  // nothing to write to, nothing happens
}

TEST(BxPrinterSettingsTest, ApplyWritesTheChoices) {
  EnsureQt();
  struct Case {
    const char* name;
    uint32_t fields;
    std::function<void(TPrinterSettings&)> set;
    std::function<int(const TDeviceMode&)> field;
    int expected;
  };
  auto dmDuplex = [](const TDeviceMode& m) { return int(m.dmDuplex); };
  auto dmPaper = [](const TDeviceMode& m) { return int(m.dmPaperSize); };
  auto dmSource = [](const TDeviceMode& m) { return int(m.dmDefaultSource); };
  // Duplex write traced: Duplex true with no usable extended code writes the horizontal code; with
  // the use flag the extended code is written as is; without the flag, code 2 with Duplex false
  // still writes simplex, while DMDUP_VERTICAL with Duplex true writes vertical.
  const std::vector<Case> cases = {
      {"duplex gives horizontal", kAllFields, [](auto& s) { s.SetExtendedDuplex(0); s.SetDuplex(true); }, dmDuplex,
       DMDUP_HORIZONTAL},
      {"extended duplex wins", kAllFields,
       [](auto& s) { s.SetDuplex(true); s.SetUseExtendedDuplex(true); s.SetExtendedDuplex(2); }, dmDuplex, 2},
      // The read leaves the printer's simplex code as the extended code;
      // it must not overrule a later choice of duplex.
      {"duplex after reading a simplex printer", kAllFields, [](auto& s) { s.SetDuplex(true); }, dmDuplex,
       DMDUP_HORIZONTAL},
      {"extended code unused without its flag", kAllFields, [](auto& s) { s.SetExtendedDuplex(2); }, dmDuplex,
       DMDUP_SIMPLEX},
      // A report's stored code reaches the printer without its use flag
      // (the report hands over the code alone); a code that agrees with
      // `Duplex` must still pick the binding edge.
      {"stored long-edge code without its flag", kAllFields,
       [](auto& s) { s.SetDuplex(true); s.SetExtendedDuplex(DMDUP_VERTICAL); }, dmDuplex, DMDUP_VERTICAL},
      {"simplex", kAllFields, [](auto& s) { s.SetExtendedDuplex(0); s.SetDuplex(false); }, dmDuplex, DMDUP_SIMPLEX},
      {"no duplex bit: untouched", kAllFields & ~DM_DUPLEX, [](auto& s) { s.SetExtendedDuplex(3); }, dmDuplex,
       DMDUP_SIMPLEX},
      {"paper code from the table", kAllFields, [](auto& s) { s.SetPaperSize(TBxPaperSize::A5); }, dmPaper, 11},
      {"custom paper code", kAllFields,
       [](auto& s) { s.SetUseCustomPaperCode(true); s.SetCustomPaperCode(270); }, dmPaper, 270},
      {"no paper-size bit: code untouched", kAllFields & ~DM_PAPERSIZE,
       [](auto& s) { s.SetPaperSize(TBxPaperSize::A5); }, dmPaper, DMPAPER_LETTER},
      {"Default leaves the code", kAllFields, [](auto& s) { s.SetPaperSize(TBxPaperSize::Default); }, dmPaper,
       DMPAPER_LETTER},
      {"bin code", kAllFields, [](auto& s) { s.SetOutputBin(TBxBin::Cassette); }, dmSource, 14},
      {"custom bin code", kAllFields, [](auto& s) { s.SetUseCustomBinCode(true); s.SetCustomBinCode(261); },
       dmSource, 261},
      {"landscape", kAllFields, [](auto& s) { s.SetOrientation(poLandscape); },
       [](const TDeviceMode& m) { return int(m.dmOrientation); }, DMORIENT_LANDSCAPE},
      {"collate written", kAllFields, [](auto& s) { s.SetCollate(1); },
       [](const TDeviceMode& m) { return int(m.dmCollate); }, 1},
      {"no collate bit: untouched", kAllFields & ~DM_COLLATE, [](auto& s) { s.SetCollate(1); },
       [](const TDeviceMode& m) { return int(m.dmCollate); }, 0},
      {"copies bit set even when it was missing", kAllFields & ~DM_COPIES, [](auto&) {},
       [](const TDeviceMode& m) { return int((m.dmFields & DM_COPIES) != 0); }, 1},
  };
  // A field whose bit is cleared keeps the fake printer's default (simplex, Letter, collate 0);
  // ApplySettings also adds DM_COPIES to dmFields when it was missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backEnd = FakeWith(c.fields, kLetterA5, DMPAPER_LETTER);
    TPrinter printer(backEnd);
    TPrinterSettings settings;
    settings.SetPrinter(&printer);
    c.set(settings);
    settings.ApplySettings();
    // Each case reads the record held by the printer after ApplySettings, not the settings object.
    EXPECT_EQ(c.field(*printer.DeviceMode()), c.expected);
  }
}

TEST(BxPrinterSettingsTest, ApplyWritesPaperSizeFromTableOrStoredValues) {
  EnsureQt();
  TPrinter printer(FakeWith(kAllFields, kLetterA5, DMPAPER_LETTER));
  TPrinterSettings settings;
  settings.SetPrinter(&printer);
  // A5 from the table writes 148 by 210 mm as 1480 and 2100 tenths; Custom then writes the stored
  // width and length with code DMPAPER_USER.
  settings.SetPaperSize(TBxPaperSize::A5);
  settings.ApplySettings();
  EXPECT_EQ(printer.DeviceMode()->dmPaperWidth, 1480);
  EXPECT_EQ(printer.DeviceMode()->dmPaperLength, 2100);
  settings.SetPaperSize(TBxPaperSize::Custom);
  settings.SetPaperWidth(1234);
  settings.SetPaperLength(2345);
  settings.ApplySettings();
  EXPECT_EQ(printer.DeviceMode()->dmPaperWidth, 1234);
  EXPECT_EQ(printer.DeviceMode()->dmPaperLength, 2345);
  EXPECT_EQ(printer.DeviceMode()->dmPaperSize, DMPAPER_USER);
}

TEST(BxPrinterSettingsTest, HandlersSeeTheDeviceModeAndMayCancel) {
  EnsureQt();
  TPrinter printer(FakeWith(kAllFields, kLetterA5, DMPAPER_LETTER));
  TPrinterSettings settings;
  int reads = 0;
  // The read handler runs inside SetPrinter with the device mode; setting cancel skips the read,
  // leaving PixelsPerX 0 and Index -1.
  settings.SetOnGetPrinterSettings([&](TObject* sender, bool& cancel, TDeviceMode* mode) {
    EXPECT_EQ(sender, &settings);
    ASSERT_NE(mode, nullptr);
    ++reads;
    cancel = true;  // nothing is read
  });
  settings.SetPrinter(&printer);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(settings.PixelsPerX(), 0);
  EXPECT_EQ(settings.Index(), -1);

  settings.SetOnGetPrinterSettings(nullptr);
  // With the handler removed, ReadSettings loads the printer before the orientation is changed.
  settings.ReadSettings();
  settings.SetOrientation(poLandscape);
  TDeviceMode before = *printer.DeviceMode();
  // The apply handler sees a record already carrying the choices; cancelling leaves the printer's
  // record equal to the copy taken before.
  settings.SetOnApplyPrinterSettings([](TObject*, bool& cancel, TDeviceMode* mode) {
    EXPECT_EQ(mode->dmOrientation, DMORIENT_LANDSCAPE);
    cancel = true;
  });
  settings.ApplySettings();
  EXPECT_EQ(*printer.DeviceMode(), before);

  // A handler may change the record on its way to the printer.
  settings.SetOnApplyPrinterSettings([](TObject*, bool&, TDeviceMode* mode) { mode->dmPrintQuality = 300; });
  settings.ApplySettings();
  EXPECT_EQ(printer.DeviceMode()->dmPrintQuality, 300);
  // Both the handler's change and the settings' own landscape choice reach the printer.
  EXPECT_EQ(printer.DeviceMode()->dmOrientation, DMORIENT_LANDSCAPE);
}

// A back end that fails after the device mode has been handed out.
class FailingCapsBackEnd : public TFakePrinterBackEnd {
 public:
  // Throwing from DeviceCaps makes the read fail after the device mode was already obtained.
  gfx::TDeviceCaps DeviceCaps(int, const TDeviceMode&) override { throw EPrinter(u"driver gone"); }
};

// After the failed read Printer() is null and the setters refuse: copies stay 1 and Ledger is
// refused, unlike the case with no devices installed, where any paper is taken.
TEST(BxPrinterSettingsTest, FailedReadDropsThePrinter) {
  auto backEnd = std::make_shared<FailingCapsBackEnd>();
  backEnd->Devices.push_back(TFakePrinterBackEnd::LaserPrinter(u"Gone"));
  TPrinter printer(backEnd);
  TPrinterSettings settings;
  settings.SetPrinter(&printer);
  EXPECT_EQ(settings.Printer(), nullptr);
  settings.SetCopies(3);
  settings.SetPaperSize(TBxPaperSize::Ledger);
  EXPECT_EQ(settings.Copies(), 1);
  EXPECT_NE(settings.PaperSize(), TBxPaperSize::Ledger);

  // A failed read after a good one: the old printer's papers no longer count.
  TPrinter good(FakeWith(kAllFields, kLetterA5, DMPAPER_LETTER));
  TPrinterSettings reread;
  reread.SetPrinter(&good);
  ASSERT_EQ(reread.PaperSize(), TBxPaperSize::Letter);
  // Pointing at the failing printer discards the good printer's paper list: A5, offered there, is
  // now refused, Letter stays, and Default is still taken.
  reread.SetPrinter(&printer);
  EXPECT_EQ(reread.Printer(), nullptr);
  reread.SetPaperSize(TBxPaperSize::A5);
  EXPECT_EQ(reread.PaperSize(), TBxPaperSize::Letter);
  reread.SetPaperSize(TBxPaperSize::Default);
  EXPECT_EQ(reread.PaperSize(), TBxPaperSize::Default);
}

// A stand-in for the report printer: the stored choices reach it through
// the settings' checked setters.
struct RecordingReportPrinter {
  // Starts at 0, so the stored PrinterIndex of -1 differs and the first apply sets it.
  int index = 0;
  // Counts SetPrinterIndex calls, so the test can tell that a second apply skipped an unchanged
  // index.
  int indexSets = 0;
  // These settings have no printer, so the checked setters take any paper and orientation.
  TPrinterSettings settings;
  int PrinterIndex() const { return index; }
  void SetPrinterIndex(int i) { index = i; ++indexSets; }
  void SetPaperSize(TBxPaperSize p) { settings.SetPaperSize(p); }
  void SetCopies(int c) { settings.SetCopies(c); }
  void SetDuplex(bool d) { settings.SetDuplex(d); }
  void SetOrientation(TPrinterOrientation o) { settings.SetOrientation(o); }
  void SetOutputBin(TBxBin b) { settings.SetOutputBin(b); }
  void SetTitle(const String& t) { settings.SetTitle(t); }
};

TEST(BxPrinterSettingsTest, StoredChoicesDefaultsAndApply) {
  TBxPrinterSettings stored;
  EXPECT_EQ(stored.Copies, 1);
  EXPECT_EQ(stored.OutputBin, TBxBin::Auto);
  EXPECT_EQ(stored.PaperSize, TBxPaperSize::Letter);
  EXPECT_EQ(stored.PrinterIndex, -1);
  EXPECT_EQ(stored.MemoryLimit, 250000);

  RecordingReportPrinter target;
  stored.PaperSize = TBxPaperSize::Legal;
  stored.Orientation = poLandscape;
  stored.Title = u"Kódlista";
  // First apply: -1 differs from the target's 0, so the index is set once; paper, orientation and
  // title pass through the target's settings.
  stored.ApplySettings(target);
  EXPECT_EQ(target.index, -1);
  EXPECT_EQ(target.settings.PaperSize(), TBxPaperSize::Legal);
  EXPECT_EQ(target.settings.Orientation(), poLandscape);
  EXPECT_EQ(target.settings.Title(), u"Kódlista");
  stored.ApplySettings(target);
  EXPECT_EQ(target.indexSets, 1);  // the index is set only when it differs
}

TEST(BxPrinterSettingsTest, DefaultPaperSizeOfTheSharedPrinter) {
  EnsureQt();
  struct Case { bool installed; uint32_t fields; int16_t code; TBxPaperSize expected; };
  // Default is returned whenever the shared printer gives no usable code: without the paper-size
  // bit, with code 300, or with no device installed.
  for (const Case& c : {Case{true, kAllFields, DMPAPER_LETTER, TBxPaperSize::Letter},
                        Case{true, kAllFields & ~DM_PAPERSIZE, DMPAPER_LETTER, TBxPaperSize::Default},
                        Case{true, kAllFields, 300, TBxPaperSize::Default},
                        Case{false, kAllFields, DMPAPER_LETTER, TBxPaperSize::Default}}) {
    auto backEnd = FakeWith(c.fields, kLetterA5, c.code);
    if (!c.installed) backEnd->Devices.clear();
    // SetPrinter swaps the process-wide printer and returns the previous one, which is put back
    // after each case so later code keeps its printer.
    std::unique_ptr<TPrinter> old = SetPrinter(std::make_unique<TPrinter>(backEnd));
    EXPECT_EQ(GetDefaultPaperSize(), c.expected);
    SetPrinter(std::move(old));
  }
}

// The whole path: settings applied to a PDF "printer", copies made by the
// job, the file checked by poppler's tools.
TEST(BxPrinterSettingsTest, PrintsLandscapeLetterCopiesToPdf) {
  EnsureQt();
  os::ScopedTempDir dir("bxprint");
  struct Case { const char* name; int collate; const char* order; };
  for (const Case& c : {Case{"collated", 1, "AB AB"}, Case{"uncollated", 0, "AA BB"}}) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(std::string(c.name) + ".pdf");
    // A Qt back end that writes a PDF at 300 dpi to path.
    TPrinter printer(std::shared_ptr<TPrinterBackEnd>(TQtPrinterBackEnd::PdfFile(path, 300)));
    TPrinterSettings settings;
    settings.SetPrinter(&printer);
    settings.SetPaperSize(TBxPaperSize::Letter);
    settings.SetOrientation(poLandscape);
    // Two copies of two drawn pages give four PDF pages; collation decides whether the whole
    // document repeats or each page does.
    settings.SetCopies(2);
    settings.SetCollate(c.collate);
    ASSERT_EQ(settings.PaperSize(), TBxPaperSize::Letter);
    settings.ApplySettings();
    EXPECT_EQ(printer.GetDeviceCaps(gfx::PHYSICALWIDTH), 3300);  // 11 in at 300 dpi

    // Page A is marked by a black block on the left, page B on the right.
    printer.BeginDoc();
    for (char page : {'A', 'B'}) {
      if (page == 'B') printer.NewPage();
      TCanvas& canvas = printer.Canvas();
      canvas.Brush()->SetColor(clBlack);
      // Page A fills x 200..1400 of the 3300-pixel width, covering the quarter mark at 825; page B
      // fills 1800..3000, covering the three-quarter mark at 2475; both span y 200..2300, covering
      // the middle row 1275 of the 2550-pixel height.
      canvas.FillRect(page == 'A' ? Rect(200, 200, 1400, 2300) : Rect(1800, 200, 3000, 2300));
      canvas.Font()->SetName(u"Arial");
      canvas.Font()->SetHeight(-60);
      canvas.TextOut(300, 2400, page == 'A' ? u"Page A" : u"Page B");
    }
    printer.EndDoc();

    std::string info = RunCommand("pdfinfo '" + path + "'");
    EXPECT_NE(info.find("Pages:           4"), std::string::npos) << info;
    // Landscape Letter is 11 by 8.5 inches, 792 by 612 points at 72 per inch.
    EXPECT_NE(info.find("792 x 612 pts (letter)"), std::string::npos) << info;
    std::string prefix = dir.File(std::string(c.name) + "-page");
    // Renders each page as a grayscale PGM at 10 dpi, read back below as prefix-1.pgm to
    // prefix-4.pgm.
    RunCommand("pdftoppm -r 10 -gray '" + path + "' '" + prefix + "'");
    std::string order;
    for (int page = 1; page <= 4; ++page) {
      std::vector<uint8_t> pixels;
      int width = 0, height = 0;
      ASSERT_TRUE(ReadPgm(prefix + "-" + std::to_string(page) + ".pgm", pixels, width, height));
      ASSERT_EQ(width, 110);  // 11 inches at 10 dpi: landscape
      int row = height / 2;
      // A sample darker than 128 counts as covered; exactly one dark side names the page, anything
      // else gives '?'.
      bool left = pixels[size_t(row * width + width / 4)] < 128;
      bool right = pixels[size_t(row * width + width * 3 / 4)] < 128;
      order += left && !right ? 'A' : right && !left ? 'B' : '?';
      // A space after the second page separates the two copies, so collated output reads "AB AB".
      if (page == 2) order += ' ';
    }
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
