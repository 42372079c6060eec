// Report units, sizes, the page setup, frames (drawn and handed to a filter)
// and the panel zoom.
#include "report/engine/BxUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/graphics/GfxMetafile.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using bxtest::DrawingOps;
using bxtest::OpsOfType;
using bxtest::RecordingFilter;
using bxtest::StandInBand;

// Each test builds its own report, band or size on the shared report fixture.
class BxUnitsTest : public bxtest::ReportFixture {};

TEST_F(BxUnitsTest, ConvertsBothWaysInEveryUnit) {
  TCustomBrisaRep report(nullptr);
  // Native values are tenths of a millimetre: 40 native is 4 mm, 40/254 = 0.15748 inch, and 4 mm
  // at 96 dpi is 15.118 pixels, doubled at zoom 200.
  struct Case {
    TBxUnit Unit;
    bool Horizontal;
    int FontSize;  // of the report; 0 leaves the object without a report
    int Zoom;
    double Native;
    double Shown;
  } cases[] = {
      {TBxUnit::MM, true, 10, 100, 40, 4},
      {TBxUnit::Inches, false, 10, 100, 40, 0.157480315},
      {TBxUnit::Pixels, true, 10, 100, 40, 15.1181102},
      {TBxUnit::Pixels, false, 10, 200, 40, 30.2362205},
      {TBxUnit::Characters, true, 10, 100, 31.496063, 1},  // 3.1496 mm a character
      {TBxUnit::Characters, false, 10, 100, 57.204724, 1},  // 5.7205 mm a line
      {TBxUnit::Characters, true, 8, 100, 39.370079, 1},
      {TBxUnit::Characters, false, 20, 100, 28.602362, 1},
      {TBxUnit::Characters, true, 0, 100, 31.496063, 1},  // no report yet: size 10
      {TBxUnit::Native, true, 10, 100, 40, 40},
  };
  for (const Case& c : cases) {
    // The trace number packs the unit, the font size and the axis so a failing row can be told
    // apart.
    SCOPED_TRACE(int(c.Unit) * 1000 + c.FontSize * 10 + c.Horizontal);
    TBxBandSize size;
    // A row with font size 0 never binds the size to the report, and its values must match those
    // of size 10.
    if (c.FontSize) {
      report.Font()->SetSize(c.FontSize);
      size.SetParentReport(&report);
    }
    size.SetZoom(c.Zoom);
    EXPECT_NEAR(size.FromNative(c.Unit, c.Horizontal, c.Native), c.Shown, 1e-6);
    EXPECT_NEAR(size.ToNative(c.Unit, c.Horizontal, c.Shown), c.Native, 1e-5);
    // Native to unit and back gives the value again.
    EXPECT_NEAR(size.ToNative(c.Unit, c.Horizontal, size.FromNative(c.Unit, c.Horizontal, 123.4)), 123.4, 1e-9);
  }
  // A font of size 0 is the default size: characters stay finite both ways.
  report.Font()->SetSize(0);
  // A fresh size bound to the report whose font size is now 0.
  TBxBandSize size;
  size.SetParentReport(&report);
  for (bool horizontal : {true, false}) {
    EXPECT_TRUE(std::isfinite(size.FromNative(TBxUnit::Characters, horizontal, 40)));
    EXPECT_GT(size.FromNative(TBxUnit::Characters, horizontal, 40), 0);
    EXPECT_TRUE(std::isfinite(size.ToNative(TBxUnit::Characters, horizontal, 4)));
  }
  // Character width and height treat 0 and negative font sizes as size 10.
  EXPECT_DOUBLE_EQ(bx::CharWidthMM(0), bx::CharWidthMM(10));
  EXPECT_DOUBLE_EQ(bx::CharHeightMM(-3), bx::CharHeightMM(10));
}

TEST_F(BxUnitsTest, SizesReadAndWriteInTheirUnitAndApplyToTheirControl) {
  StandInBand band(nullptr);
  // A new band's size reads 4 by 2 in millimetres.
  TBxBandSize& size = band.Size;
  size.SetUnits(TBxUnit::MM);
  EXPECT_DOUBLE_EQ(size.Height(), 2);
  EXPECT_DOUBLE_EQ(size.Width(), 4);
  size.SetWidth(25.4);  // one inch: 96 pixels
  size.SetHeight(10);
  EXPECT_EQ(band.Width(), 96);
  EXPECT_EQ(band.Height(), 38);  // 37.795...
  // 25.4 mm is 254 native tenths of a millimetre.
  EXPECT_DOUBLE_EQ(size.NativeWidth(), 254);
  size.SetUnits(TBxUnit::Inches);
  EXPECT_DOUBLE_EQ(size.Width(), 1);
  // A temporary switch to pixels comes back to the saved unit.
  size.SwitchToPixels();
  EXPECT_EQ(size.Units(), TBxUnit::Pixels);
  EXPECT_DOUBLE_EQ(size.Width(), 96);
  size.RestoreUnits();
  EXPECT_EQ(size.Units(), TBxUnit::Inches);
  // Values that are not numbers are refused.
  size.SetWidth(std::numeric_limits<double>::quiet_NaN());
  // The refused NaN leaves the native width at its earlier 254.
  EXPECT_DOUBLE_EQ(size.NativeWidth(), 254);
}

TEST_F(BxUnitsTest, ReadValuesRefusesWrongListsAndKeepsTheSizes) {
  TCustomBrisaRep report(nullptr);
  TBxBandSize band;
  TBxPrintableSize printable;
  TBxPage& page = *report.Page();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A band takes two values, a printable four and a page seven; any other count, or a value that
  // is not finite, must be refused.
  struct Case {
    TBxUnitBase* Object;
    std::vector<double> Values;
    bool Accepted;
  } cases[] = {
      {&band, {30, 50}, true},
      {&band, {30}, false},
      {&band, {30, 50, 1}, false},
      {&band, {nan, 50}, false},
      {&printable, {1, 2, 3, 4}, true},
      {&printable, {1, 2, 3}, false},
      {&printable, {1, 2, inf, 4}, false},
      {&page, {100, 2970, 100, 2100, 100, 100, 0}, true},
      {&page, {100, 2970, 100, 2100, 100, 100}, false},
      {&page, {100, 2970, 100, -inf, 100, 100, 0}, false},
      {&page, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Values.size());
    // The values before reading are kept to show that a refused list changes nothing.
    std::vector<double> before = c.Object->WriteValues();
    EXPECT_EQ(c.Object->ReadValues(c.Values), c.Accepted);
    EXPECT_EQ(c.Object->WriteValues(), c.Accepted ? c.Values : before);
  }
  // Reading applies the page to the report panel.
  EXPECT_TRUE(page.ReadValues({0, 1000, 0, 508, 0, 0, 0}));
  EXPECT_EQ(report.Width(), 192);
  EXPECT_EQ(report.Height(), 378);
}

TEST_F(BxUnitsTest, NamedPapersInBothOrientationsComeFromThePaperTable) {
  TCustomBrisaRep report(nullptr);
  TBxPage& page = *report.Page();
  page.SetUnits(TBxUnit::MM);
  struct Case {
    TBxPaperSize Paper;
    double Width, Length;
  } cases[] = {{TBxPaperSize::A4, 210, 297},
               {TBxPaperSize::Letter, 215.9, 279.4},
               {TBxPaperSize::Ledger, 431.8, 279.4},
               {TBxPaperSize::EnvB6, 176, 125}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Paper));
    page.SetOrientation(poPortrait);
    page.SetPaperSize(c.Paper);
    EXPECT_EQ(page.PaperSize(), c.Paper);
    EXPECT_NEAR(page.Width(), c.Width, 1e-9);
    EXPECT_NEAR(page.Length(), c.Length, 1e-9);
    // The panel width is the paper width in native units at 96 dpi: A4's 2100 * 96 / 254 = 793.7
    // rounds to 794.
    EXPECT_EQ(report.Width(), bx::Rounded(c.Width * 10 * 96 / 254));
    page.SetOrientation(poLandscape);
    EXPECT_NEAR(page.Width(), c.Length, 1e-9);
    EXPECT_NEAR(page.Length(), c.Width, 1e-9);
    // In landscape the panel's height takes the portrait width.
    EXPECT_EQ(report.Height(), bx::Rounded(c.Width * 10 * 96 / 254));
    EXPECT_EQ(page.Units(), TBxUnit::MM);
  }
}

TEST_F(BxUnitsTest, WidthAndLengthAreIgnoredUnlessThePaperIsCustom) {
  TCustomBrisaRep report(nullptr);
  TBxPage& page = *report.Page();
  page.SetUnits(TBxUnit::MM);
  page.SetPaperSize(TBxPaperSize::A4);
  page.SetWidth(100);
  page.SetLength(100);
  EXPECT_DOUBLE_EQ(page.Width(), 210);
  EXPECT_DOUBLE_EQ(page.Length(), 297);
  // Custom keeps the current size until it is set.
  page.SetPaperSize(TBxPaperSize::Custom);
  EXPECT_DOUBLE_EQ(page.Width(), 210);
  page.SetWidth(100);
  page.SetLength(150);
  EXPECT_DOUBLE_EQ(page.Width(), 100);
  EXPECT_DOUBLE_EQ(page.Length(), 150);
  // 100 mm at 96 dpi is 377.95 pixels, rounded to 378.
  EXPECT_EQ(report.Width(), 378);
  // A custom page in landscape swaps its sides.
  page.SetOrientation(poLandscape);
  EXPECT_DOUBLE_EQ(page.Width(), 150);
  EXPECT_DOUBLE_EQ(page.Length(), 100);
  // Resizing the panel of a custom page resizes the page.
  report.SetBounds(0, 0, 192, 96);
  // 192 by 96 pixels at 96 dpi is 2 by 1 inches, that is 50.8 by 25.4 mm.
  EXPECT_NEAR(page.Width(), 50.8, 1e-9);
  EXPECT_NEAR(page.Length(), 25.4, 1e-9);
  // A named page keeps its size when the panel is resized.
  page.SetPaperSize(TBxPaperSize::A5);
  report.SetBounds(0, 0, 50, 50);
  EXPECT_DOUBLE_EQ(page.Width(), 210);
}

TEST_F(BxUnitsTest, OrientationReachesThePrinterSettings) {
  TCustomBrisaRep report(nullptr);
  report.Page()->SetOrientation(poLandscape);
  EXPECT_EQ(report.PrinterSettings().Orientation, poLandscape);
  report.Page()->SetOrientation(poPortrait);
  EXPECT_EQ(report.PrinterSettings().Orientation, poPortrait);
}

TEST_F(BxUnitsTest, MetricAndUSDefaults) {
  struct Case {
    bool US;
    TBxUnit Unit;
    TBxPaperSize Paper;
    double Margin, Width;
  } cases[] = {{false, TBxUnit::MM, TBxPaperSize::A4, 10, 210},
               {true, TBxUnit::Inches, TBxPaperSize::Letter, 0.5, 8.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.US);
    // StartUnits sets the defaults that sizes and pages made afterwards take: millimetres and A4
    // when the first fact is false, inches and Letter when it is true.
    bx::StartUnits(TBxLocaleFacts{c.US, false});
    EXPECT_EQ(TBxBandSize().Units(), c.Unit);
    EXPECT_EQ(TBxPrintableSize().Units(), c.Unit);
    TBxPage page(nullptr);
    EXPECT_EQ(page.Units(), c.Unit);
    EXPECT_EQ(page.PaperSize(), c.Paper);
    EXPECT_NEAR(page.Width(), c.Width, 1e-9);
    for (double m : {page.TopMargin(), page.BottomMargin(), page.LeftMargin(), page.RightMargin()})
      EXPECT_NEAR(m, c.Margin, 1e-9);
    EXPECT_TRUE(page.Ruler());
    EXPECT_EQ(page.Columns(), 1);
    EXPECT_EQ(page.PrintOrder(), TBxPrintOrder::ColByCol);
  }
}

TEST_F(BxUnitsTest, ColumnsNotAboveZeroAreRefused) {
  TCustomBrisaRep report(nullptr);
  TBxPage& page = *report.Page();
  for (int bad : {0, -1}) {
    // Each refused count leaves the earlier count, here the default 1.
    page.SetColumns(bad);
    EXPECT_EQ(page.Columns(), 1);
  }
  page.SetColumns(3);
  EXPECT_EQ(page.Columns(), 3);
}

TEST_F(BxUnitsTest, HugeAndBrokenPageSizesNeverOverflowThePanel) {
  TCustomBrisaRep report(nullptr);
  TBxPage& page = *report.Page();
  page.SetUnits(TBxUnit::MM);
  page.SetPaperSize(TBxPaperSize::Custom);
  // 1e15 mm would overflow the panel: its width is capped at kMaxCoordinate and a negative length
  // gives 0.
  page.SetWidth(1e15);
  page.SetLength(-1e15);
  EXPECT_EQ(report.Width(), int(bx::kMaxCoordinate));
  EXPECT_EQ(report.Height(), 0);
  page.SetWidth(std::numeric_limits<double>::infinity());
  // The infinite width is refused and the previous 1e15 is kept.
  EXPECT_DOUBLE_EQ(page.Width(), 1e15);
  // Rounded maps NaN to 0 and rounds halves to even: 2.5 to 2, 3.5 to 4, -2.5 to -2.
  EXPECT_EQ(bx::Rounded(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(bx::Rounded(2.5), 2);
  EXPECT_EQ(bx::Rounded(3.5), 4);
  EXPECT_EQ(bx::Rounded(-2.5), -2);
}

TEST_F(BxUnitsTest, FrameThicknessFollowsTheDeviceAndTheRoundingRules) {
  // Device pixels per native unit at 96 dpi on screen and 600 dpi on a printer.
  const double screen = 96 / 254.0, printer = 600 / 254.0;
  // A positive width scales with the factor and rounds to the nearest pixel, never below one; 0
  // gives no frame, -1 one device pixel at any factor, and other negative widths 0.
  struct Case {
    int Width;
    double Factor;
    int Thickness;
  } cases[] = {
      {1, printer, 8},     // 8.33
      {1, screen, 1},      // 1.33
      {2, screen, 3},      // 2.67
      {2, printer, 17},    // 16.67
      {3, screen, 4},      // 4.0
      {1, 0.01, 1},        // below one pixel: one pixel
      {0, printer, 0},
      {-1, printer, 1},    // one device pixel
      {-1, screen, 1},
      {-7, printer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width * 1000 + int(c.Factor * 100));
    TBxFrame frame;
    frame.SetWidth(c.Width);
    EXPECT_EQ(frame.Thickness(c.Factor), c.Thickness);
  }
}

TEST_F(BxUnitsTest, DrawFrameFillsTheDrawnSides) {
  // At 600 dpi a frame of width 1 fills 8-pixel sides inside the rectangle 10,20 to 110,220, in
  // the order top, bottom, left, right; -1 fills 1-pixel sides and 0 fills nothing.
  struct Case {
    int Width;
    std::vector<TRect> Fills;
  } cases[] = {
      {1, {Rect(10, 20, 110, 28), Rect(10, 212, 110, 220), Rect(10, 20, 18, 220), Rect(102, 20, 110, 220)}},
      {-1, {Rect(10, 20, 110, 21), Rect(10, 219, 110, 220), Rect(10, 20, 11, 220), Rect(109, 20, 110, 220)}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    TBxFrame frame;
    frame.SetWidth(c.Width);
    frame.SetDrawTop(true);
    frame.SetDrawBottom(true);
    frame.SetDrawLeft(true);
    frame.SetDrawRight(true);
    TMetafile page;
    {
      TMetafileCanvas canvas(page);
      frame.DrawFrame(canvas, Rect(10, 20, 110, 220), 600 / 254.0, 600 / 254.0);
    }
    std::vector<TRect> fills;
    for (const auto& op : OpsOfType(DrawingOps(page), emf::EMR_BITBLT))
      fills.push_back(Bounds(op[4], op[5], op[6], op[7]));
    EXPECT_EQ(fills, c.Fills);
  }
}

TEST_F(BxUnitsTest, FrameSidesReachAnExportingReportsFilterAsShapes) {
  TCustomBrisaRep report(nullptr);
  RecordingFilter filter;
  report.SetExportFilter(&filter);
  ASSERT_TRUE(report.Exporting());
  // A 600-dpi printer: shapes are handed at 96 dpi, a sixth and a quarter of the device extent.
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  report.BxPrinter()->SetDestination(bxdPrinter);
  report.BxPrinter()->BeginDoc();
  auto* control = new TBxPrintable(&report);
  control->SetParent(&report);
  control->SetColor(0x00FF00);
  struct Side {
    int Kind;
    double X, Y;
    int Left, Top, Width, Height;
  };
  // When all four sides are drawn they reach the filter as one rectangle, preceded by the
  // printable's background unless it is transparent; otherwise each drawn side comes as its own
  // line.
  struct Case {
    bool Top, Bottom, Left, Right, Transparent;
    std::vector<Side> Shapes;
  } cases[] = {
      {true, true, true, true, false,
       {{bxsRectangle, 100, 200, 100, 200, 100, 100}, {bxsRectangle, 100, 200, 100, 200, 100, 100}}},
      {true, true, true, true, true, {{bxsRectangle, 100, 200, 100, 200, 100, 100}}},
      {true, false, false, true, true,
       {{bxsHorLine, 100, 200, 100, 200, 100, 8}, {bxsVertLine, 717, 200, 717, 200, 8, 100}}},
      {false, true, true, false, true,
       {{bxsHorLine, 100, 817, 100, 825, 100, 8}, {bxsVertLine, 100, 200, 100, 200, 8, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shapes.size() * 10 + c.Top);
    filter.Graphics.clear();
    TBxFrame& frame = *control->Frame();
    frame.SetDrawTop(c.Top);
    frame.SetDrawBottom(c.Bottom);
    frame.SetDrawLeft(c.Left);
    frame.SetDrawRight(c.Right);
    frame.SetColor(0x0000FF);
    control->SetTransparent(c.Transparent);
    TMetafile page;
    {
      TMetafileCanvas canvas(page);
      frame.DrawFrame(canvas, Rect(100, 200, 725, 825), 600 / 254.0, 600 / 254.0);
    }
    // The counts must agree before the shapes are compared one by one.
    ASSERT_EQ(filter.Graphics.size(), c.Shapes.size());
    for (size_t i = 0; i < c.Shapes.size(); ++i) {
      const auto& got = filter.Graphics[i];
      const Side& want = c.Shapes[i];
      EXPECT_EQ(got.Shape, want.Kind) << i;
      EXPECT_EQ(got.X, want.X) << i;
      EXPECT_EQ(got.Y, want.Y) << i;
      EXPECT_EQ(Bounds(got.Left, got.Top, got.Width, got.Height), Bounds(want.Left, want.Top, want.Width, want.Height))
          << i;
    }
    // The printable's background comes first, then the frame in its pen.
    const auto& last = filter.Graphics.back();
    EXPECT_EQ(last.PenWidth, 8);
    EXPECT_EQ(last.PenColor, 0x0000FF);
    EXPECT_EQ(last.BrushStyle, bsClear);
    if (!c.Transparent) {
      EXPECT_EQ(filter.Graphics[0].BrushStyle, bsSolid);
      EXPECT_EQ(filter.Graphics[0].BrushColor, 0x00FF00);
      EXPECT_EQ(filter.Graphics[0].PenStyle, psClear);
    }
  }
  // Ends the document begun above before the printer is taken away further down.
  report.BxPrinter()->AbortDoc();
  // A frame of width 0 draws nothing, yet its sides still reach the filter.
  filter.Graphics.clear();
  control->Frame()->SetWidth(0);
  control->Frame()->SetDrawBottom(false);
  TMetafile page;
  {
    TMetafileCanvas canvas(page);
    control->Frame()->DrawFrame(canvas, Rect(100, 200, 725, 825), 600 / 254.0, 600 / 254.0);
  }
  EXPECT_TRUE(OpsOfType(DrawingOps(page), emf::EMR_BITBLT).empty());
  ASSERT_EQ(filter.Graphics.size(), 1u);  // the left side
  EXPECT_EQ(filter.Graphics[0].Shape, bxsVertLine);
  EXPECT_EQ(filter.Graphics[0].Width, 0);
  // Without a printer the device extent is taken as it is.
  report.SetBxPrinter(nullptr);
  filter.Graphics.clear();
  {
    TMetafile other;
    TMetafileCanvas canvas(other);
    control->Frame()->DrawFrame(canvas, Rect(100, 200, 725, 825), 600 / 254.0, 600 / 254.0);
  }
  ASSERT_FALSE(filter.Graphics.empty());
  // With no printer the left side's 825 - 200 = 625 device pixels reach the filter unscaled.
  EXPECT_EQ(filter.Graphics.front().Height, 625);
  // The frames of the report and of a band on it: no background, and the
  // band's report is found through the band.
  StandInBand band(nullptr);
  band.Report = &report;
  for (TBxFrame* frame : {report.Frame(), band.Frame()}) {
    filter.Graphics.clear();
    frame->SetDrawTop(true);
    frame->SetDrawBottom(true);
    frame->SetDrawLeft(true);
    frame->SetDrawRight(true);
    TMetafile other;
    TMetafileCanvas canvas(other);
    // At the 96-dpi factor the rectangle reaches the filter exactly as drawn, 50 by 60 at the
    // origin.
    frame->DrawFrame(canvas, Rect(0, 0, 50, 60), 96 / 254.0, 96 / 254.0);
    ASSERT_EQ(filter.Graphics.size(), 1u);
    EXPECT_EQ(filter.Graphics[0].Shape, bxsRectangle);
    EXPECT_EQ(filter.Graphics[0].BrushStyle, bsClear);
    EXPECT_EQ(Bounds(filter.Graphics[0].Left, filter.Graphics[0].Top, filter.Graphics[0].Width,
                     filter.Graphics[0].Height),
              Rect(0, 0, 50, 60));
  }
  // filter is declared after report and so is destroyed first; detaching it leaves report without
  // its address.
  report.SetExportFilter(nullptr);
}

TEST_F(BxUnitsTest, ZoomReachesPanelsAndPrintablesAndIsRefusedOutOfRange) {
  TCustomBrisaRep report(nullptr);
  StandInBand band(nullptr);
  band.SetParent(&report);
  band.Report = &report;
  auto* onBand = new TBxPrintable(&report);
  onBand->SetParent(&band);
  auto* onReport = new TBxPrintable(&report);
  onReport->SetParent(&report);
  // Setting the report's zoom passes the value on to the band and to the printables on either of
  // them.
  report.SetZoom(50);
  EXPECT_EQ(report.Zoom(), 50);
  EXPECT_EQ(band.Zoom(), 50);
  EXPECT_EQ(onBand->Zoom(), 50);
  EXPECT_EQ(onReport->Zoom(), 50);
  // A4's 794-pixel width at half size is 397.
  EXPECT_EQ(report.Width(), 397);  // A4 at half size
  // The report accepts zooms from 1 to 300; 0, 301 and -5 each leave 50 in place.
  for (int bad : {0, 301, -5}) {
    report.SetZoom(bad);
    EXPECT_EQ(report.Zoom(), 50);
  }
  // A band refuses 0 as well and keeps 50.
  band.SetZoom(0);
  EXPECT_EQ(band.Zoom(), 50);
  band.SetZoom(400);  // a band has no upper limit of its own
  EXPECT_EQ(band.Zoom(), 400);
  report.SetZoom(300);
  EXPECT_EQ(report.Zoom(), 300);
  report.SetZoom(1);
  EXPECT_EQ(report.Zoom(), 1);
}

}  // namespace
