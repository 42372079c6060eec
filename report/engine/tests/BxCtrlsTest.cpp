// The printable base (alignment to the band, loading, the design-time
// bounds, printing its frame) and the shape and image controls printed on
// pages of the report printer at 96 and 600 dpi, read back from the
// recorded metafiles, and handed to an export filter.
#include "report/engine/BxCtrls.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxJpeg.h"
#include "platform/os/Streams.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using bxtest::DrawingOps;
using bxtest::EmfOp;
using bxtest::OpsOfType;
using bxtest::RecordingFilter;
using bxtest::StandInBand;
using namespace emf;

// Every test builds its own report, so no state is shared between tests.
class BxCtrlsTest : public bxtest::ReportFixture {
 protected:
  // Places a control on the report at left 10 mm, top 20 mm, 30 by 10 mm.
  template <class T>
  T* Place(TCustomBrisaRep& report) {
    auto* control = new T(&report);
    control->SetParent(&report);
    // Native units are tenths of a millimetre, so these four values are the 10, 20, 30 and 10 mm
    // of the comment above.
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(100);
    control->Size()->SetTop(200);
    control->Size()->SetWidth(300);
    control->Size()->SetHeight(100);
    return control;
  }
};

// The band is 700 pixels wide and the control 100, so right alignment gives a left of 700 - 100 =
// 600 even though 5 was asked for.
TEST_F(BxCtrlsTest, AlignsRightAndCentreInItsBand) {
  StandInBand band(nullptr);
  band.SetBounds(0, 0, 700, 40);
  TBxPrintable control(nullptr);
  control.SetParent(&band);
  control.SetBounds(5, 3, 100, 20);
  control.SetAlignment(taRightJustify);
  control.SetAlignToBand(true);
  EXPECT_EQ(control.Left(), 600);
  // The band grows and tells its aligned controls.
  band.SetBounds(0, 0, 800, 40);
  // A notification with code 0 leaves the control where it was, although the band is now 800 wide.
  control.Notify(&band, 0);
  EXPECT_EQ(control.Left(), 600);
  // Code 2 makes the control align again against the new width: 800 - 100 = 700.
  control.Notify(&band, 2);
  EXPECT_EQ(control.Left(), 700);
  control.SetAlignment(taCenter);
  // Centring puts half the free space on the left: (800 - 100) / 2 = 350.
  EXPECT_EQ(control.Left(), 350);
  // Wider than the band by 3 pixels: halfway, rounded toward zero.
  control.SetBounds(0, 3, 803, 20);
  // (800 - 803) / 2 is -1.5, and it is truncated toward zero rather than floored to -2.
  EXPECT_EQ(control.Left(), -1);
  control.SetAlignment(taLeftJustify);
  EXPECT_EQ(control.Left(), 0);
  // A move of its own is aligned again.
  control.SetAlignment(taRightJustify);
  // With right alignment the asked left of 0 is replaced by 800 - 100, while the top is kept as
  // given.
  control.SetBounds(0, 3, 100, 20);
  EXPECT_EQ(control.Left(), 700);
  EXPECT_EQ(control.Top(), 3);

  // On a parent that is not a band only the left alignment applies.
  TCustomBrisaRep report(nullptr);
  TBxPrintable onReport(nullptr);
  onReport.SetParent(&report);
  onReport.SetBounds(40, 0, 100, 20);
  onReport.SetAlignment(taRightJustify);
  onReport.SetAlignToBand(true);
  // The report is not a band, so right alignment leaves the asked left of 40 untouched; the next
  // line shows that left alignment still moves it to 0.
  EXPECT_EQ(onReport.Left(), 40);
  onReport.SetAlignment(taLeftJustify);
  EXPECT_EQ(onReport.Left(), 0);
}

TEST_F(BxCtrlsTest, LoadedControlTakesItsStoredSizesAndFillsZerosFromThePixels) {
  TBxPrintable control(nullptr);
  control.Size()->SetUnits(TBxUnit::MM);
  control.BeginLoading();
  // While loading, SetBounds does not change the control: the width stays at the new printable's
  // 10 pixels.
  control.SetBounds(5, 0, 40, 7);  // remembered only
  EXPECT_EQ(control.Width(), 10);
  // Stored: height 1 inch, left 0, top 1 inch, width 0.
  ASSERT_TRUE(control.Size()->ReadValues({254, 0, 254, 0}));
  // Loaded converts the stored sizes to pixels: 254 tenths of a millimetre at 96 dpi is 96 pixels.
  // Each stored zero (left and width) falls back to the pixel value remembered during loading, 5
  // and 40.
  control.Loaded();
  EXPECT_FALSE(control.ComponentState().Contains(csLoading));
  EXPECT_EQ(control.BoundsRect(), QRect(5, 96, 40, 96));
  // The size in millimetres is then derived back from the 40 pixels: 40 * 25.4 / 96 is about
  // 10.58.
  EXPECT_NEAR(control.Size()->Width(), 40 * 25.4 / 96, 1e-9);
}

// The report zoom of 200 applies to the pixel bounds set after it, and calling SetZoom again with
// the same value must not scale them a second time.
TEST_F(BxCtrlsTest, ZoomIsAppliedOnceToThePixelSize) {
  TCustomBrisaRep report(nullptr);
  report.SetZoom(200);
  TBxPrintable control(nullptr);
  control.SetParent(&report);
  control.SetBounds(10, 10, 100, 50);
  for (int round = 0; round < 3; ++round) {
    control.SetZoom(200);
    EXPECT_EQ(control.BoundsRect(), QRect(10, 10, 100, 50));
  }
  // SwitchToPixels reports the size in screen pixels until RestoreUnits puts the previous units
  // back.
  control.Size()->SwitchToPixels();
  EXPECT_DOUBLE_EQ(control.Size()->Width(), 100);
  control.Size()->RestoreUnits();
  control.Size()->SetUnits(TBxUnit::Native);
  // The native size is stored without the zoom: 100 pixels at 96 dpi is about 264.6 tenths of a
  // millimetre, halved for zoom 200 to about 132.3.
  EXPECT_NEAR(control.Size()->Width(), 100 * 254 / 96.0 / 2, 1e-9);
  // At zoom 100 the same stored size is half as many pixels.
  report.SetZoom(100);
  // Changing the report zoom rescales the pixel bounds of its controls at once, without a call on
  // the control.
  EXPECT_EQ(control.BoundsRect(), QRect(5, 5, 50, 25));
}

// When the report is destroyed the control and its size object both drop their pointer to it, so
// later calls do not reach a dead report.
TEST_F(BxCtrlsTest, AControlOutlivingItsReportForgetsIt) {
  TBxPrintable control(nullptr);
  {
    TCustomBrisaRep report(nullptr);
    control.SetParent(&report);
    EXPECT_EQ(control.ParentReport(), &report);
  }
  EXPECT_EQ(control.ParentReport(), nullptr);
  EXPECT_EQ(control.Size()->ParentReport(), nullptr);
  // SetBounds still works with no report to inform.
  control.SetBounds(1, 2, 30, 40);  // no report to tell
  EXPECT_EQ(control.BoundsRect(), QRect(1, 2, 30, 40));
}

TEST_F(BxCtrlsTest, CanPrintRefusesOnlyADisabledVisibleControl) {
  struct Case {
    bool Enabled, Visible, CanPrint;
  } cases[] = {{true, true, true}, {true, false, true}, {false, false, true}, {false, true, false}};
  for (const Case& c : cases) {
    TBxPrintable control(nullptr);
    control.SetEnabled(c.Enabled);
    control.SetVisible(c.Visible);
    EXPECT_EQ(control.CanPrint(), c.CanPrint) << c.Enabled << c.Visible;
  }
  // A new printable is white, 10 pixels square, transparent, left-aligned and finished.
  TBxPrintable control(nullptr);
  EXPECT_EQ(control.Color(), clWhite);
  EXPECT_EQ(control.BoundsRect(), QRect(0, 0, 10, 10));
  EXPECT_TRUE(control.Transparent());
  EXPECT_EQ(control.Alignment(), taLeftJustify);
  EXPECT_FALSE(control.AlignToBand());
  EXPECT_TRUE(control.PrintFinished());
  EXPECT_FALSE(control.IsPrinting());
  // The editor class is reported by its name.
  EXPECT_EQ(control.EditorClass().ClassName, u"TBxPrintableEditor");
}

// Paint of a printable draws its design-time face: the corner marks, the chosen frame sides and,
// when it is opaque, a fill.
TEST_F(BxCtrlsTest, DesignFaceShowsCornerMarksAndFrameButNothingWhilePrinting) {
  TCustomBrisaRep report(nullptr);
  auto* control = new TBxPrintable(&report);
  control->SetParent(&report);
  control->SetBounds(0, 0, 40, 20);
  control->Frame()->SetDrawRight(true);
  auto face = [&] {
    TMetafile image;
    {
      TMetafileCanvas canvas(image);
      control->Paint(canvas);
    }
    return DrawingOps(image);
  };
  std::vector<EmfOp> ops = face();
  // Transparent: no fill; four corners of two strokes each; the right side
  // of the frame one pixel wide inside the client area less one pixel.
  ASSERT_EQ(OpsOfType(ops, EMR_LINETO).size(), 8u);
  // Each LINETO record holds the x and y of the end point. The first stroke of the first corner
  // ends 3 pixels in from the top left, and the last ends at (39, 16) in the bottom-right corner
  // of the 40 by 20 control.
  EXPECT_EQ(OpsOfType(ops, EMR_LINETO)[0].Words, (std::vector<int32_t>{3, 0}));
  EXPECT_EQ(OpsOfType(ops, EMR_LINETO)[7].Words, (std::vector<int32_t>{39, 16}));
  auto fills = OpsOfType(ops, EMR_BITBLT);
  ASSERT_EQ(fills.size(), 1u);
  // For a BITBLT, words 4 to 7 are the destination left, top, width and height, which Bounds turns
  // into a rectangle to compare.
  EXPECT_EQ(Bounds(fills[0][4], fills[0][5], fills[0][6], fills[0][7]), Rect(38, 0, 39, 19));
  control->SetTransparent(false);
  fills = OpsOfType(face(), EMR_BITBLT);
  ASSERT_EQ(fills.size(), 2u);
  // When opaque, the first BITBLT fills the whole 40 by 20 client area, and the frame side follows
  // it.
  EXPECT_EQ(Bounds(fills[0][4], fills[0][5], fills[0][6], fills[0][7]), Rect(0, 0, 40, 20));
  control->Prepare();
  EXPECT_TRUE(control->IsPrinting());
  // Between Prepare and Unprepare the control is printing and paints no design face at all;
  // Unprepare brings the face back.
  EXPECT_TRUE(face().empty());
  control->Unprepare();
  EXPECT_FALSE(face().empty());
}

// An editor that keeps what it is given.
class KeepingEditor : public TBxPrintableEditor {
 public:
  using TBxPrintableEditor::TBxPrintableEditor;
  // Holds the last value given, so that Value can be read back through GetValue.
  String Text;
  // Colour and font are ignored, since the test looks only at the value.
  void SetColor(TColor) override {}
  void SetFont(const TFont&) override {}
  void SetValue(const String& value) override { Text = value; }
  String GetValue() const override { return Text; }
  bool ShowEditor() override { return true; }
};

TEST_F(BxCtrlsTest, EditorPropertiesGoThroughItsOperations) {
  TBxPrintable control(nullptr);
  KeepingEditor editor(&control);
  EXPECT_EQ(editor.Control(), &control);
  // A new editor starts with colour 0, no font, left alignment and empty names.
  EXPECT_EQ(editor.Color(), 0);
  EXPECT_EQ(editor.Font(), nullptr);
  EXPECT_EQ(editor.Alignment(), taLeftJustify);
  EXPECT_EQ(editor.PrintableClass(), u"TBxPrintable");
  EXPECT_TRUE(editor.ControlName().empty());
  EXPECT_TRUE(editor.GlyphResName().empty());
  editor.SetValue(u"FIELD");
  // Value returns the text kept by the overridden SetValue, which shows that it goes through
  // GetValue.
  EXPECT_EQ(editor.Value(), u"FIELD");
}

// The base Print draws only the frame, and draws it only when the report is on its final pass.
TEST_F(BxCtrlsTest, BasePrintDrawsTheFrameOnlyOnTheFinalPass) {
  for (bool finalPass : {true, false}) {
    SCOPED_TRACE(finalPass);
    TCustomBrisaRep report(nullptr);
    auto* control = Place<TBxPrintable>(report);
    control->Frame()->SetDrawTop(true);
    control->Frame()->SetDrawLeft(true);
    report.FinalPass = finalPass;
    // Print offsets the control by 100 across and 50 down in tenths of a millimetre, on a page at
    // 96 dpi.
    auto page = RunPage(report, false, [&] { control->Print(100, 50); });
    ASSERT_NE(page, nullptr);
    auto fills = OpsOfType(DrawingOps(*page), EMR_BITBLT);
    if (!finalPass) {
      EXPECT_TRUE(fills.empty());
      continue;
    }
    // At 96 dpi: left 200, top 250, right 500, bottom 350 (0.1 mm).
    ASSERT_EQ(fills.size(), 2u);
    // Left 200 is 200 * 96 / 254 = 75.6, which rounds to 76; top 250 gives 94, right 500 gives 189
    // and bottom 350 gives 132. The top side is then the one-pixel strip 94 to 95.
    EXPECT_EQ(Bounds(fills[0][4], fills[0][5], fills[0][6], fills[0][7]), Rect(76, 94, 189, 95));
    // The left side is a one-pixel strip from 76 to 77 reaching down to the bottom, 132.
    EXPECT_EQ(Bounds(fills[1][4], fills[1][5], fills[1][6], fills[1][7]), Rect(76, 94, 77, 132));
  }
}

// The figure of each kind, as drawing records, in the box (l, t, r, b).
std::vector<EmfOp> Figure(TBxShapeType kind, int l, int t, int r, int b, int mx, int my, int corner) {
  // Builds the records the printed shape is expected to produce, with device coordinates in the
  // same order as the drawing calls.
  auto move = [](int x, int y) { return EmfOp{EMR_MOVETOEX, {x, y}}; };
  auto line = [](int x, int y) { return EmfOp{EMR_LINETO, {x, y}}; };
  // The vertical and horizontal lines pass through the middle (mx, my); the diagonals are named by
  // the end they start from.
  switch (kind) {
    case bxsRectangle: return {EmfOp{EMR_RECTANGLE, {l, t, r, b}}};
    case bxsCircle: return {EmfOp{EMR_ELLIPSE, {l, t, r, b}}};
    case bxsVertLine: return {move(mx, t), line(mx, b)};
    case bxsHorLine: return {move(l, my), line(r, my)};
    case bxsTopAndBottom: return {move(l, t), line(r, t), move(l, b), line(r, b)};
    case bxsRightAndLeft: return {move(l, t), line(l, b), move(r, t), line(r, b)};
    case bxsRoundRect: return {EmfOp{EMR_ROUNDRECT, {l, t, r, b, corner, corner}}};
    case bxsLeftDiagonal: return {move(r, t), line(l, b)};
    case bxsRightDiagonal: return {move(l, t), line(r, b)};
  }
  return {};
}

// Each kind of shape is printed at the control's place on a screen page and on a printer page, and
// its records are compared word by word.
TEST_F(BxCtrlsTest, ShapesOfEveryKindPrintAt96And600Dpi) {
  struct Device {
    bool Printer;
    int l, t, r, b, mx, my, corner;
  } devices[] = {
      // Left 100, top 200, right 400, bottom 300, middle 250 and 250 (0.1 mm);
      // corner: a quarter of the width, 75.
      {false, 38, 76, 151, 113, 94, 94, 28},
      {true, 236, 472, 945, 709, 591, 591, 177},
  };
  for (const Device& d : devices) {
    // Assumes that the shape kinds from bxsRectangle to bxsRightDiagonal are consecutive values of
    // the enumeration.
    for (int kind = bxsRectangle; kind <= bxsRightDiagonal; ++kind) {
      // The trace value reads as the kind in the tens and the device (1 for the printer) in the
      // units.
      SCOPED_TRACE(kind * 10 + d.Printer);
      TCustomBrisaRep report(nullptr);
      auto* shape = Place<TBxShape>(report);
      shape->SetShape(TBxShapeType(kind));
      shape->SetRoundFactor(0.25f);
      shape->Pen()->SetColor(0x0000FF);
      auto page = RunPage(report, d.Printer, [&] { shape->Print(0, 0); });
      ASSERT_NE(page, nullptr);
      std::vector<EmfOp> got = DrawingOps(*page);
      std::vector<EmfOp> want = Figure(TBxShapeType(kind), d.l, d.t, d.r, d.b, d.mx, d.my, d.corner);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Type, want[i].Type) << i;
        // Only the leading words given in the expectation are compared, so any words after them in
        // a record are not checked.
        EXPECT_EQ(std::vector<int32_t>(got[i].Words.begin(), got[i].Words.begin() + want[i].Words.size()),
                  want[i].Words)
            << i;
      }
    }
  }
}

// With an export filter set and the report not on its final pass, printable controls are passed to
// the filter and nothing is drawn on the page.
TEST_F(BxCtrlsTest, ExportedControlsReachTheFilterAndAreNotDrawn) {
  TCustomBrisaRep report(nullptr);
  auto* shape = Place<TBxShape>(report);
  auto* image = Place<TBxImage>(report);
  image->Picture()->SetGraphic(std::make_unique<TBitmap>(20, 10).get());
  auto* disabled = Place<TBxShape>(report);
  disabled->SetEnabled(false);
  RecordingFilter filter;
  // The filter is declared after the report and so is destroyed first; clearing it afterwards
  // leaves the report without a pointer to it.
  report.SetExportFilter(&filter);
  report.FinalPass = false;
  auto page = RunPage(report, false, [&] {
    shape->Print(0, 100);
    image->Print(0, 100);
    disabled->Print(0, 100);
  });
  report.SetExportFilter(nullptr);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(DrawingOps(*page).empty());
  // The disabled shape is not passed on, so only two controls reach the filter, in the order they
  // were printed.
  ASSERT_EQ(filter.Graphics.size(), 2u);
  EXPECT_EQ(filter.Graphics[0].Control, shape);
  EXPECT_EQ(filter.Graphics[1].Control, image);
  for (const auto& g : filter.Graphics) {
    // The left 100 of the control becomes 38 at 96 dpi.
    EXPECT_EQ(g.X, 38);
    // The top 200 plus the 100 offset given to Print.
    EXPECT_EQ(g.Y, 113);  // 300 (0.1 mm) on the page
  }
}

// On a normal page, too, a disabled visible shape draws no records.
TEST_F(BxCtrlsTest, ADisabledVisibleShapeIsNotDrawn) {
  TCustomBrisaRep report(nullptr);
  auto* shape = Place<TBxShape>(report);
  shape->SetEnabled(false);
  auto page = RunPage(report, false, [&] { shape->Print(0, 0); });
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(DrawingOps(*page).empty());
}

// A bitmap of a size in one colour.
std::unique_ptr<TBitmap> Bitmap(int width, int height) {
  // The fill colour only makes the bitmap non-empty; the tests check where the bitmap is drawn,
  // not its pixels.
  auto bitmap = std::make_unique<TBitmap>(width, height);
  bitmap->Canvas()->Brush()->SetColor(0x3366CC);
  bitmap->Canvas()->FillRect(Rect(0, 0, width, height));
  return bitmap;
}

// For a bitmap, a STRETCHDIBITS record gives the destination left and top at words 4 and 5 and its
// width and height at words 16 and 17.
TEST_F(BxCtrlsTest, BitmapsPrintStretchedCentredOrClippedAtTheirNaturalSize) {
  struct Case {
    const char* Name;
    bool Printer, Stretch, Center;
    int PictureWidth, PictureHeight;
    TRect Dest;  // left, top, width, height of the drawn picture
    bool Clipped;
  } cases[] = {
      // Box at 96 dpi: (38, 76)-(151, 113); extents 113 by 38.
      {"stretched", false, true, false, 20, 10, Bounds(38, 76, 113, 37), false},
      {"natural", false, false, false, 20, 10, Bounds(38, 76, 20, 10), true},
      {"centred", false, false, true, 20, 10, Bounds(38 + 46, 76 + 14, 20, 10), true},
      {"larger than the box", false, false, false, 400, 300, Bounds(38, 76, 400, 300), true},
      {"larger, centred", false, false, true, 400, 300, Bounds(38 - 143, 76 - 131, 400, 300), true},
      // At 600 dpi a screen pixel is 6.25 device pixels; box (236, 472)-(945, 709).
      {"natural at 600 dpi", true, false, false, 20, 12, Bounds(236, 472, 125, 75), true},
      {"stretched at 600 dpi", true, true, false, 20, 10, Bounds(236, 472, 709, 237), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxImage>(report);
    image->SetStretch(c.Stretch);
    image->SetCenter(c.Center);
    image->Picture()->SetGraphic(Bitmap(c.PictureWidth, c.PictureHeight).get());
    auto page = RunPage(report, c.Printer, [&] { image->Print(0, 0); });
    ASSERT_NE(page, nullptr);
    std::vector<EmfOp> ops = DrawingOps(*page);
    auto blits = OpsOfType(ops, EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(Bounds(blits[0][4], blits[0][5], blits[0][16], blits[0][17]), c.Dest);
    auto clips = OpsOfType(ops, EMR_INTERSECTCLIPRECT);
    // Only an unstretched picture may reach past the box, so only then is it clipped.
    if (c.Clipped) {
      ASSERT_EQ(clips.size(), 1u);
      // The clip is set before anything is drawn.
      EXPECT_EQ(ops.front().Type, EMR_INTERSECTCLIPRECT);
      EXPECT_EQ(ops.back().Type, EMR_EXTSELECTCLIPRGN);  // the clip is removed
      // The last record selects a region with no data, which removes the clip set at the start.
      EXPECT_EQ(ops.back()[0], 0);
    } else {
      EXPECT_TRUE(clips.empty());
    }
  }
}

// JPEG and metafile pictures take the same stretch and clip path as bitmaps, and the frame is
// drawn after the picture.
TEST_F(BxCtrlsTest, JpegAndMetafilePicturesPrintAndTheFrameFollows) {
  TBitmap source(20, 10);
  TJPEGImage jpeg;
  // Only the JPEG's existence matters here; a JPEG prints as a STRETCHDIBITS record.
  jpeg.Assign(source);
  TMetafile drawing;
  drawing.SetWidth(40);
  drawing.SetHeight(20);
  {
    TMetafileCanvas canvas(drawing);
    canvas.Rectangle(0, 0, 40, 20);
  }
  struct Case {
    const char* Name;
    const TGraphic* Graphic;
    uint32_t Drawn;
  } cases[] = {{"jpeg", &jpeg, EMR_STRETCHDIBITS}, {"metafile", &drawing, EMR_RECTANGLE}};
  for (const Case& c : cases) {
    for (bool stretch : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (stretch ? " stretched" : ""));
      TCustomBrisaRep report(nullptr);
      auto* image = Place<TBxImage>(report);
      image->SetStretch(stretch);
      // A metafile picture is replayed into the page, so its own rectangle shows up as an
      // EMR_RECTANGLE record.
      image->Picture()->SetGraphic(c.Graphic);
      image->Frame()->SetDrawBottom(true);
      auto page = RunPage(report, false, [&] { image->Print(0, 0); });
      ASSERT_NE(page, nullptr);
      std::vector<EmfOp> ops = DrawingOps(*page);
      EXPECT_FALSE(OpsOfType(ops, c.Drawn).empty());
      // As with bitmaps, an unstretched picture is clipped once and a stretched one is not
      // clipped.
      EXPECT_EQ(OpsOfType(ops, EMR_INTERSECTCLIPRECT).size(), stretch ? 0u : 1u);
      ASSERT_FALSE(ops.empty());
      // The bottom side comes after the picture and after the clip has been removed.
      EXPECT_EQ(ops.back().Type, EMR_BITBLT);  // the frame's bottom side, last
    }
  }
}

// A picture that fails to load is left empty, and printing it must still produce a page without an
// exception.
TEST_F(BxCtrlsTest, ADamagedPictureDrawsNothingAndPrintDoesNotRaise) {
  TCustomBrisaRep report(nullptr);
  auto* image = Place<TBxImage>(report);
  TMemoryStream garbage;
  const char bytes[] = "BM this is not a bitmap at all, only its first two letters are";
  garbage.Write(bytes, sizeof bytes);
  garbage.Seek(0, soBeginning);
  // The two leading letters are not enough: loading raises EPictureError and the picture stays
  // empty.
  EXPECT_THROW(image->Picture()->LoadFromStream(garbage), gfx::EPictureError);
  EXPECT_TRUE(image->Picture()->Empty());
  // A JPEG cut short after its header.
  TJPEGImage whole;
  whole.Assign(*Bitmap(64, 64));
  // The first third of an encoded 64 by 64 picture keeps its header but loses most of the scan
  // data.
  std::vector<uint8_t> cut(whole.Data().begin(), whole.Data().begin() + long(whole.Data().size() / 3));
  TJPEGImage truncated;
  // Either step may reject the cut data; an exception here is swallowed, because the test only
  // needs Print below not to raise, whether or not the picture was accepted.
  try {
    truncated.SetData(cut);
    image->Picture()->SetGraphic(&truncated);
  } catch (const std::exception&) {
  }
  std::unique_ptr<TMetafile> page;
  EXPECT_NO_THROW(page = RunPage(report, false, [&] { image->Print(0, 0); }));
  ASSERT_NE(page, nullptr);
}

// Sizes far beyond the device range are clamped to kMaxCoordinate when converted to pixels and
// when printed at 600 dpi.
TEST_F(BxCtrlsTest, HugeSizesStayInsideDeviceCoordinates) {
  TCustomBrisaRep report(nullptr);
  auto* shape = Place<TBxShape>(report);
  auto* image = Place<TBxImage>(report);
  image->SetCenter(true);
  image->Picture()->SetGraphic(Bitmap(20, 10).get());
  for (TBxPrintable* control : std::initializer_list<TBxPrintable*>{shape, image}) {
    // A left of -1e14, a width of 1e15 and a height of 1e300 all overflow any int once converted
    // to pixels.
    control->Size()->SetLeft(-1e14);
    control->Size()->SetWidth(1e15);
    control->Size()->SetHeight(1e300);
    control->Frame()->SetDrawRight(true);
    control->Frame()->SetWidth(1 << 30);
  }
  // The pixel width is clamped, not wrapped.
  EXPECT_EQ(shape->Width(), int(bx::kMaxCoordinate));
  auto page = RunPage(report, true, [&] {
    shape->Print(0, 0);
    image->Print(0, 0);
  });
  ASSERT_NE(page, nullptr);
  // Only the rectangle shape produces a RECTANGLE record; the centred image does not add one.
  auto rects = OpsOfType(DrawingOps(*page), EMR_RECTANGLE);
  ASSERT_EQ(rects.size(), 1u);
  // Words 0 and 2 are the left and right of the rectangle, clamped to minus and plus the limit.
  EXPECT_EQ(rects[0][0], -int(bx::kMaxCoordinate));
  EXPECT_EQ(rects[0][2], int(bx::kMaxCoordinate));
}

// A new image is 105 pixels square, and a new shape 65.
TEST_F(BxCtrlsTest, AutoSizeTakesThePicturesPixelSize) {
  TBxImage image(nullptr);
  EXPECT_EQ(image.BoundsRect(), QRect(0, 0, 105, 105));
  image.Picture()->SetGraphic(Bitmap(20, 10).get());
  // Without AutoSize, setting a picture does not resize the control.
  EXPECT_EQ(image.Width(), 105);
  // A 20 by 10 bitmap in a 105 by 105 control leaves part of the control uncovered.
  EXPECT_TRUE(image.Transparent());  // smaller than the control
  image.SetAutoSize(true);
  EXPECT_EQ(image.BoundsRect(), QRect(0, 0, 20, 10));
  // AutoSize gives the control the bitmap's 20 by 10 pixels, and because the bitmap now covers the
  // control the image is no longer transparent.
  EXPECT_FALSE(image.Transparent());  // a bitmap that covers the control
  image.Picture()->SetGraphic(Bitmap(30, 40).get());
  // With AutoSize on, each new picture resizes the control again.
  EXPECT_EQ(image.BoundsRect(), QRect(0, 0, 30, 40));
  // The canvas of an empty picture is a new bitmap of the control's size.
  TBxImage empty(nullptr);
  // Asking an empty image for its canvas creates a bitmap the size of the control, 105 pixels
  // wide.
  ASSERT_NE(empty.Canvas(), nullptr);
  EXPECT_EQ(empty.Picture()->Width(), 105);
  TBxShape shape(nullptr);
  EXPECT_EQ(shape.BoundsRect(), QRect(0, 0, 65, 65));
}

// At design time the shape is drawn in screen pixels inside its 40 by 20 client area.
TEST_F(BxCtrlsTest, ShapePaintsItsFigureInScreenPixelsAtDesignTime) {
  struct Case {
    TBxShapeType Kind;
    std::vector<EmfOp> Ops;
  } cases[] = {
      {bxsHorLine, {{EMR_MOVETOEX, {0, 9}}, {EMR_LINETO, {39, 9}}}},
      {bxsTopAndBottom,
       {{EMR_MOVETOEX, {0, 0}}, {EMR_LINETO, {39, 0}}, {EMR_MOVETOEX, {0, 19}}, {EMR_LINETO, {39, 19}}}},
      {bxsRightAndLeft,
       {{EMR_MOVETOEX, {0, 0}}, {EMR_LINETO, {0, 19}}, {EMR_MOVETOEX, {39, 0}}, {EMR_LINETO, {39, 19}}}},
      {bxsRoundRect, {{EMR_ROUNDRECT, {0, 0, 40, 20, 20, 20}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    TBxShape shape(nullptr);
    shape.SetBounds(0, 0, 40, 20);
    shape.SetShape(c.Kind);
    shape.SetRoundFactor(0.5f);
    TMetafile face;
    {
      TMetafileCanvas canvas(face);
      shape.Paint(canvas);
    }
    std::vector<EmfOp> got = DrawingOps(face);
    ASSERT_EQ(got.size(), c.Ops.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Type, c.Ops[i].Type);
      // As for printing, only the leading words of each expected record are compared.
      EXPECT_EQ(std::vector<int32_t>(got[i].Words.begin(), got[i].Words.begin() + c.Ops[i].Words.size()),
                c.Ops[i].Words);
    }
  }
}

}  // namespace
