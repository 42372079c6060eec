// The data pictures, the rule and the PDF shape on recorded pages: blob
// pictures of every kind the system reads (bitmaps of several depths, JPEG,
// metafiles) stretched, centred, at natural size, clipped and fitted in
// every fit mode, at 96 and 600 dpi; fields that hold no picture; the rule
// and the PDF shape on the page and in front of filters; and a seeded fuzz
// of damaged picture blobs (ZEL_PICTURE_FUZZ_ITERATIONS lengthens it,
// ZEL_PICTURE_FUZZ_SEED picks its seed).
#include "report/engine/BxDBImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "platform/graphics/GfxJpeg.h"
#include "platform/os/Streams.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/BxRound.h"
#include "report/engine/tests/BxPictureFiles.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using bxtest::DrawingOps;
using bxtest::EmfOp;
using bxtest::OpsOfType;
using bxtest::RecordingFilter;
using memds::TMemDataSet;
using namespace emf;

using Bytes = std::vector<uint8_t>;
using bxtest::BitmapFile;
using bxtest::JpegFile;

// A metafile of 40 by 20 pixels holding one rectangle.
Bytes MetafileFile() {
  TMetafile drawing;
  drawing.SetWidth(40);
  drawing.SetHeight(20);
  {
    // The canvas lives in its own block so that it is destroyed, and its rectangle is in the
    // metafile, before SaveToStream writes the drawing out.
    TMetafileCanvas canvas(drawing);
    canvas.Rectangle(0, 0, 40, 20);
  }
  TMemoryStream stream;
  drawing.SaveToStream(stream);
  // The saved stream's bytes are what a picture blob holds, so the metafile can be fed through
  // Picture() like the bitmap and JPEG files.
  return stream.Bytes();
}

// Each test gets a fresh in-memory data set over the fixture's report machinery; the controls it
// places read their picture from the single record that Picture() writes.
class BxDBImageTest : public bxtest::ReportFixture {
 protected:
  void SetUp() override {
    bxtest::ReportFixture::SetUp();
    // Three columns: an integer ID, the blob PIC that holds the picture, and a 20-character string
    // NAME, which lets a test bind to a field that is not a blob.
    data_ = std::make_unique<TMemDataSet>(
        std::vector<memds::Column>{{u"ID", ftInteger}, {u"PIC", ftBlob}, {u"NAME", ftString, 20}}, u"Mem");
    data_->Open();
  }
  void TearDown() override {
    // The data set is dropped before the base fixture's teardown runs.
    data_.reset();
    bxtest::ReportFixture::TearDown();
  }
  // The one record holds `bytes` in its picture blob.
  void Picture(const Bytes& bytes) {
    // The first call appends the only record, and later calls edit that same record, so the set
    // never holds more than one row and every bound control reads the latest bytes.
    if (data_->RecordCount() == 0) {
      data_->Append();
      // NAME gets a value only when the record is created; the "not a blob" case binds to this
      // string field.
      data_->FieldByName(u"NAME").SetAsString(u"x");
    } else {
      data_->First();
      data_->Edit();
    }
    static_cast<TBlobField&>(data_->FieldByName(u"PIC")).SetAsBytes(bytes);
    data_->Post();
  }
  // A control on the report at left 10 mm, top 20 mm, 30 by 10 mm, bound to
  // the field.
  template <class T>
  T* Place(TCustomBrisaRep& report, const char16_t* field = u"PIC") {
    auto* control = new T(&report);
    control->SetParent(&report);
    // In native units 100 is 10 mm, so the box is (100, 200)-(400, 300); at 96 dpi that is 100 *
    // 96 / 254 = 37.8, about 38, and 400 * 96 / 254 = 151.2, about 151, which gives the (38,
    // 76)-(151, 113) the tests expect.
    control->Size()->SetUnits(TBxUnit::Native);
    control->Size()->SetLeft(100);
    control->Size()->SetTop(200);
    control->Size()->SetWidth(300);
    control->Size()->SetHeight(100);
    // The requires-expression drops the binding at compile time for a placed type that has no
    // SetDataSet, so the same helper also places unbound controls.
    if constexpr (requires { control->SetDataSet(data_.get()); }) {
      control->SetDataSet(data_.get());
      control->SetDataField(field);
    }
    return control;
  }
  std::vector<EmfOp> Printed(TCustomBrisaRep& report, TBxPrintable* control, bool toPrinter = false) {
    // The control prints at offset (0, 0) inside the page run. EXPECT is used rather than ASSERT
    // because this function returns a value, and a missing page yields an empty op list instead.
    auto page = RunPage(report, toPrinter, [&] { control->Print(0, 0); });
    EXPECT_NE(page, nullptr);
    return page ? DrawingOps(*page) : std::vector<EmfOp>{};
  }

  // Only one data set serves all controls in a test, and the Place helper binds each control to it
  // by raw pointer.
  std::unique_ptr<TMemDataSet> data_;
};

// In an EMR_STRETCHDIBITS record, words 4 and 5 are the destination x and y, and words 16 and 17
// are the destination width and height, so this gives the rectangle the picture is stretched into.
TRect DestOf(const EmfOp& blit) { return Bounds(blit[4], blit[5], blit[16], blit[17]); }

// ---- TBxDBImage ----

TEST_F(BxDBImageTest, BlobPicturesOfEveryKindPrintStretchedIntoTheBox) {
  struct Case {
    const char* Name;
    Bytes File;
    // The record type that must appear exactly once: bitmaps and JPEG arrive as one stretched
    // blit, while the metafile is played back as its own rectangle.
    uint32_t Drawn;
  } cases[] = {
      {"1-bit bitmap", BitmapFile(21, 10, 1), EMR_STRETCHDIBITS},
      {"4-bit bitmap", BitmapFile(21, 10, 4), EMR_STRETCHDIBITS},
      {"8-bit bitmap", BitmapFile(21, 10, 8), EMR_STRETCHDIBITS},
      {"24-bit bitmap", BitmapFile(21, 10, 24), EMR_STRETCHDIBITS},
      {"32-bit bitmap", BitmapFile(21, 10, 32), EMR_STRETCHDIBITS},
      {"JPEG", JpegFile(20, 10), EMR_STRETCHDIBITS},
      {"metafile", MetafileFile(), EMR_RECTANGLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Picture(c.File);
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxDBImage>(report);
    image->SetStretch(true);
    std::vector<EmfOp> ops = Printed(report, image);
    auto drawn = OpsOfType(ops, c.Drawn);
    ASSERT_EQ(drawn.size(), 1u);
    // The box (100, 200)-(400, 300) at 96 dpi.
    if (c.Drawn == EMR_STRETCHDIBITS) EXPECT_EQ(DestOf(drawn[0]), Rect(38, 76, 151, 113));
    // A stretched picture fills the box exactly, so no clip rectangle is set.
    EXPECT_TRUE(OpsOfType(ops, EMR_INTERSECTCLIPRECT).empty());
  }
}

TEST_F(BxDBImageTest, UnstretchedPicturesAreAtNaturalSizeCentredAndClipped) {
  struct Case {
    const char* Name;
    bool Center;
    int Width, Height;
    // Centred cases move the picture by about half the difference between box and picture; for 20
    // by 10 in the 113 by 37 box that is 46 across and 14 down, and a larger picture moves up and
    // left by a negative amount.
    TRect Dest;
  } cases[] = {
      {"natural", false, 20, 10, Bounds(38, 76, 20, 10)},
      {"centred", true, 20, 10, Bounds(38 + 46, 76 + 14, 20, 10)},
      {"larger, clipped", false, 400, 300, Bounds(38, 76, 400, 300)},
      {"larger, centred", true, 400, 300, Bounds(38 - 143, 76 - 131, 400, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Picture(BitmapFile(c.Width, c.Height, 24));
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxDBImage>(report);
    image->SetCenter(c.Center);
    std::vector<EmfOp> ops = Printed(report, image);
    auto blits = OpsOfType(ops, EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(DestOf(blits[0]), c.Dest);
    auto clips = OpsOfType(ops, EMR_INTERSECTCLIPRECT);
    ASSERT_EQ(clips.size(), 1u);
    // Unstretched output is always clipped to the box, even when the picture fits inside it.
    EXPECT_EQ(clips[0].Words, (std::vector<int32_t>{38, 76, 151, 113}));
  }
}

TEST_F(BxDBImageTest, FieldsWithoutAPicturePrintOnlyTheFrame) {
  struct Case {
    const char* Name;
    const char16_t* Field;
    Bytes Blob;
    bool Stretch;
    // Only the stretched empty blob has this set in the table.
    bool Filled;  // the box filled with the colour
  } cases[] = {
      {"a field that is not a blob", u"NAME", BitmapFile(4, 4, 24), true, false},
      {"an empty blob", u"PIC", {}, false, false},
      {"an empty blob, stretched", u"PIC", {}, true, true},
      {"bytes of another kind", u"PIC", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, true, false},
      {"a damaged bitmap", u"PIC", {'B', 'M', 1, 2, 3}, true, false},
      {"a missing field", u"NOSUCH", BitmapFile(4, 4, 24), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Picture(c.Blob);
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxDBImage>(report, c.Field);
    image->SetStretch(c.Stretch);
    image->SetColor(TColor(0x00123456));
    image->Frame()->SetDrawBottom(true);
    std::vector<EmfOp> ops = Printed(report, image);
    EXPECT_TRUE(OpsOfType(ops, EMR_STRETCHDIBITS).empty());
    auto fills = OpsOfType(ops, EMR_BITBLT);
    // The bottom frame side is drawn as a BITBLT, so every case has one; a filled box adds a
    // second BITBLT, and it comes before the frame.
    ASSERT_EQ(fills.size(), c.Filled ? 2u : 1u);  // the frame's bottom side last
    // EMR_BITBLT words 4 to 7 are destination x, y, width and height.
    if (c.Filled) EXPECT_EQ(Bounds(fills[0][4], fills[0][5], fills[0][6], fills[0][7]), Rect(38, 76, 151, 113));
  }
}

TEST_F(BxDBImageTest, LoadPictureAndTheExpandedHeightReadTheBlob) {
  Picture(BitmapFile(30, 70, 8));
  TCustomBrisaRep report(nullptr);
  auto* image = Place<TBxDBImage>(report);
  // Prepare binds the field, so the expanded height comes from the blob; here it equals the
  // bitmap's 70-pixel height.
  image->Prepare();
  double height = 0;
  image->GetExpandedHeight(height);
  EXPECT_EQ(height, 70);
  image->LoadPicture();
  EXPECT_EQ(image->Picture()->Width(), 30);
  // Loaded once: a changed record does not replace it.
  Picture(BitmapFile(5, 5, 8));
  // A second LoadPicture after the record changed still shows width 30, so the picture is read
  // only once while prepared.
  image->LoadPicture();
  EXPECT_EQ(image->Picture()->Width(), 30);
  image->Unprepare();
  // After Unprepare the field is gone and the expanded height falls back to the control's own
  // Height.
  EXPECT_EQ(image->Field(), nullptr);
  height = 0;
  image->GetExpandedHeight(height);
  EXPECT_EQ(height, image->Height());
}

TEST_F(BxDBImageTest, TheDesignerFaceNamesTheField) {
  // The non-ASCII display label checks that the designer face shows the label in parentheses, with
  // the text intact.
  data_->FieldByName(u"PIC").SetDisplayLabel(os::Utf8ToString("Kép"));
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    TComponent owner(nullptr);
    TBxPrintable* control = nullptr;
    if (kind == 0) {
      auto* image = new TBxDBImage(&owner);
      image->SetDataSet(data_.get());
      image->SetDataField(u"PIC");
      control = image;
    } else {
      // The unbound graphic image has no field, so its face shows its component name instead.
      auto* image = new TBxGrDBImage(&owner);
      image->SetName(u"Unbound");
      control = image;
    }
    TMetafile face;
    // The face metafile is sized to the control so that Paint draws into a canvas of matching
    // extent.
    face.SetWidth(control->Width());
    face.SetHeight(control->Height());
    {
      TMetafileCanvas canvas(face);
      control->Paint(canvas);
    }
    auto texts = bxtest::TextsOf(face);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, kind == 0 ? os::Utf8ToString("(Kép)") : String(u"(Unbound)"));
  }
}

// ---- TBxGrDBImage ----

TEST_F(BxDBImageTest, FittedPicturesInEveryModeWithAndWithoutClipping) {
  // A picture of 40 by 20 pixels (40 by 20 device pixels at 96 dpi) in the
  // box (38, 76)-(151, 113), 113 by 38 pixels.
  struct Case {
    const char* Name;
    TFitMode Mode;
    bool Stretch, Center, Clip;
    TRect Box;   // the clip
    TRect Dest;  // where the picture is stretched
  } cases[] = {
      // Relatively higher than the box: the proportional fit keeps the
      // width (bottom at 200 + 300 / 2), centred on the 56 pixels it takes:
      // up by (56 - 38) / 2.
      {"proportional", fmProportional, false, false, false, Rect(38, 76, 151, 132), Rect(38, 76, 151, 132)},
      {"proportional, centred", fmProportional, false, true, false, Rect(38, 67, 151, 123), Rect(38, 67, 151, 123)},
      {"keep width", fmKeepWidth, false, false, false, Rect(38, 76, 151, 132), Rect(38, 76, 151, 132)},
      // Right at 100 + 100 * 2, 75 pixels wide, moved by (75 - 113) / 2.
      {"keep height", fmKeepHeight, false, false, false, Rect(38, 76, 113, 113), Rect(38, 76, 113, 113)},
      {"keep height, centred", fmKeepHeight, false, true, false, Rect(57, 76, 132, 113), Rect(57, 76, 132, 113)},
      // 76 wide (40 / (20 / 38)), moved right by half of the 37 lost.
      {"inside", fmInsideProp, false, false, false, Rect(56, 76, 132, 113), Rect(56, 76, 132, 113)},
      {"inside, clipped", fmInsideProp, false, false, true, Rect(56, 76, 132, 113), Bounds(56, 76, 40, 20)},
      {"inside, clipped, centred", fmInsideProp, false, true, true, Rect(56, 76, 132, 113), Bounds(74, 85, 40, 20)},
      {"keep width, clipped", fmKeepWidth, false, false, true, Rect(38, 76, 151, 132), Bounds(38, 76, 40, 20)},
      {"keep height, clipped, centred", fmKeepHeight, false, true, true, Rect(57, 76, 132, 113),
       Bounds(74, 85, 40, 20)},
      // Stretched: the fit mode is ignored, nothing is clipped.
      {"stretched", fmInsideProp, true, true, true, TRect{}, Rect(38, 76, 151, 113)},
  };
  // The record is written once, and every case reads the same 40 by 20 picture.
  Picture(BitmapFile(40, 20, 24));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxGrDBImage>(report);
    image->SetFitMode(c.Mode);
    image->SetStretch(c.Stretch);
    image->SetCenter(c.Center);
    // Clipping keeps the picture at its natural 40 by 20 inside the fitted box, as the clipped
    // rows of the table show.
    image->SetClipImage(c.Clip);
    std::vector<EmfOp> ops = Printed(report, image);
    auto blits = OpsOfType(ops, EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(DestOf(blits[0]), c.Dest);
    auto clips = OpsOfType(ops, EMR_INTERSECTCLIPRECT);
    if (c.Stretch) {
      EXPECT_TRUE(clips.empty());
    } else {
      ASSERT_EQ(clips.size(), 1u);
      // EMR_INTERSECTCLIPRECT words 0 to 3 are the clip rectangle's left, top, right and bottom.
      EXPECT_EQ(Rect(clips[0][0], clips[0][1], clips[0][2], clips[0][3]), c.Box);
    }
  }
}

// Device pixels to inches on the paper.
double Inches(int pixels, int dpi) { return double(pixels) / dpi; }

TEST_F(BxDBImageTest, AFittedPictureCoversTheSameAreaOfThePaperAt96And600Dpi) {
  Picture(BitmapFile(40, 20, 24));
  // The loop walks the fit modes as consecutive values from fmProportional to fmInsideProp; the
  // trace label mode * 10 + clip tells the passes apart.
  for (int mode = fmProportional; mode <= fmInsideProp; ++mode) {
    for (bool clip : {false, true}) {
      SCOPED_TRACE(mode * 10 + clip);
      TRect dest[2];
      for (int printer = 0; printer < 2; ++printer) {
        TCustomBrisaRep report(nullptr);
        auto* image = Place<TBxGrDBImage>(report);
        image->SetFitMode(TFitMode(mode));
        image->SetClipImage(clip);
        // The second pass prints to the printer, which is 600 dpi, so its device coordinates are
        // about 6.25 times the screen ones.
        auto blits = OpsOfType(Printed(report, image, printer == 1), EMR_STRETCHDIBITS);
        ASSERT_EQ(blits.size(), 1u);
        dest[printer] = DestOf(blits[0]);
      }
      // Within two screen pixels (rounding at 96 dpi).
      const double tolerance = 2.0 / 96;
      EXPECT_NEAR(Inches(dest[0].Left, 96), Inches(dest[1].Left, 600), tolerance);
      EXPECT_NEAR(Inches(dest[0].Top, 96), Inches(dest[1].Top, 600), tolerance);
      EXPECT_NEAR(Inches(dest[0].Right, 96), Inches(dest[1].Right, 600), tolerance);
      EXPECT_NEAR(Inches(dest[0].Bottom, 96), Inches(dest[1].Bottom, 600), tolerance);
    }
  }
  // The unfitted picture too.
  TRect dest[2];
  for (int printer = 0; printer < 2; ++printer) {
    TCustomBrisaRep report(nullptr);
    auto* image = Place<TBxDBImage>(report);
    auto blits = OpsOfType(Printed(report, image, printer == 1), EMR_STRETCHDIBITS);
    ASSERT_EQ(blits.size(), 1u);
    dest[printer] = DestOf(blits[0]);
  }
  EXPECT_NEAR(Inches(dest[0].Right, 96), Inches(dest[1].Right, 600), 2.0 / 96);
  EXPECT_NEAR(Inches(dest[0].Bottom, 96), Inches(dest[1].Bottom, 600), 2.0 / 96);
}

TEST_F(BxDBImageTest, ExportedPicturesReachTheFilterAfterTheirFrame) {
  Picture(BitmapFile(8, 8, 24));
  TCustomBrisaRep report(nullptr);
  auto* plain = Place<TBxDBImage>(report);
  auto* fitted = Place<TBxGrDBImage>(report);
  RecordingFilter filter;
  report.SetExportFilter(&filter);
  // With FinalPass off and a filter set, the graphics are handed to the filter instead of being
  // drawn on the page, which is why no blit is found below.
  report.FinalPass = false;
  auto page = RunPage(report, false, [&] {
    // The vertical offset of 100 adds to the top of 200, giving 300 native units, which is 300 *
    // 96 / 254 = 113.4, so the filter sees Y 113.
    plain->Print(0, 100);
    fitted->Print(0, 100);
  });
  report.SetExportFilter(nullptr);
  // Both controls reach the filter in the order they were printed.
  ASSERT_EQ(filter.Graphics.size(), 2u);
  EXPECT_EQ(filter.Graphics[0].Control, plain);
  EXPECT_EQ(filter.Graphics[1].Control, fitted);
  EXPECT_EQ(filter.Graphics[1].X, 38);
  EXPECT_EQ(filter.Graphics[1].Y, bx::Rounded(300 * 96 / 254.0));
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(OpsOfType(DrawingOps(*page), EMR_STRETCHDIBITS).empty());
}

// ---- the rule and the PDF shape ----

class PdfFilter : public RecordingFilter {
 public:
  // Returning true makes the filter accept the rule and the PDF shape, which a plain
  // RecordingFilter does not.
  bool TakesPdfGraphics() const override { return true; }
};

TEST_F(BxDBImageTest, TheRuleAndThePdfShapeDrawAtTheirPlaces) {
  auto move = [](int x, int y) { return EmfOp{EMR_MOVETOEX, {x, y}}; };
  auto line = [](int x, int y) { return EmfOp{EMR_LINETO, {x, y}}; };
  // The box (38, 76)-(151, 113); middles 94 and 94.
  struct Case {
    const char* Name;
    // Non-negative values are TBxShapeType values cast directly.
    int Kind;  // -1: the rule
    std::vector<EmfOp> Ops;
  } cases[] = {
      {"rule", -1, {move(38, 94), line(151, 94)}},
      {"rectangle", bxsRectangle, {EmfOp{EMR_RECTANGLE, {38, 76, 151, 113}}}},
      {"circle", bxsCircle, {EmfOp{EMR_ELLIPSE, {38, 76, 151, 113}}}},
      {"vertical line", bxsVertLine, {move(94, 76), line(94, 113)}},
      {"horizontal line", bxsHorLine, {move(38, 94), line(151, 94)}},
      {"top and bottom", bxsTopAndBottom, {move(38, 76), line(151, 76), move(38, 113), line(151, 113)}},
      {"right and left", bxsRightAndLeft, {move(38, 76), line(38, 113), move(151, 76), line(151, 113)}},
      {"round rectangle", bxsRoundRect, {}},
      {"left diagonal", bxsLeftDiagonal, {}},
      {"right diagonal", bxsRightDiagonal, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCustomBrisaRep report(nullptr);
    TBxPrintable* control = nullptr;
    if (c.Kind < 0) {
      control = Place<TBxHRule>(report);
    } else {
      auto* shape = Place<TBxPDFShape>(report);
      shape->SetShapeType(TBxShapeType(c.Kind));
      control = shape;
    }
    std::vector<EmfOp> got = Printed(report, control);
    // The op count must match exactly, so any extra pen or brush record would fail the case.
    ASSERT_EQ(got.size(), c.Ops.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Type, c.Ops[i].Type) << i;
      // Only the leading words listed in the expectation are compared, so later words of a record
      // are not checked.
      EXPECT_EQ(std::vector<int32_t>(got[i].Words.begin(), got[i].Words.begin() + c.Ops[i].Words.size()),
                c.Ops[i].Words)
          << i;
    }
  }
}

TEST_F(BxDBImageTest, TheRuleAndThePdfShapeGoOnlyToAFilterTakingPdfGraphics) {
  for (bool pdf : {false, true}) {
    SCOPED_TRACE(pdf);
    TCustomBrisaRep report(nullptr);
    auto* rule = Place<TBxHRule>(report);
    auto* shape = Place<TBxPDFShape>(report);
    shape->SetShapeType(bxsRoundRect);
    RecordingFilter plainFilter;
    PdfFilter pdfFilter;
    RecordingFilter& filter = pdf ? pdfFilter : plainFilter;
    report.SetExportFilter(&filter);
    report.FinalPass = false;
    auto page = RunPage(report, false, [&] {
      rule->Print(0, 100);
      shape->Print(0, 100);
    });
    report.SetExportFilter(nullptr);
    ASSERT_NE(page, nullptr);
    // Neither control draws on the page while an export filter is set, whichever kind of filter it
    // is.
    EXPECT_TRUE(DrawingOps(*page).empty());
    if (!pdf) {
      // A filter that does not take PDF graphics receives nothing from the rule or the shape.
      EXPECT_TRUE(filter.Graphics.empty());
      continue;
    }
    ASSERT_EQ(filter.Graphics.size(), 2u);
    EXPECT_EQ(filter.Graphics[0].Control, rule);
    EXPECT_EQ(filter.Graphics[1].Control, shape);
    EXPECT_EQ(filter.Graphics[0].X, 38);
    // The same offset arithmetic as the exported-picture test: (200 + 100) native units become Y
    // 113.
    EXPECT_EQ(filter.Graphics[0].Y, bx::Rounded(300 * 96 / 254.0));
  }
  TBxExportFilter base;
  // The base filter's default declines PDF graphics.
  EXPECT_FALSE(base.TakesPdfGraphics());
}

// ---- damaged pictures ----

// Flips, overwrites, cuts and repeats bytes of a good picture.
Bytes Mutated(const Bytes& good, std::mt19937& random) {
  Bytes bytes = good;
  // Each blob gets between one and eight edits.
  const int edits = 1 + int(random() % 8);
  // The loop stops once a cut leaves nothing to edit.
  for (int e = 0; e < edits && !bytes.empty(); ++e) {
    const size_t at = random() % bytes.size();
    switch (random() % 5) {
      // The first kind of edit flips a single bit.
      case 0: bytes[at] ^= uint8_t(1 << (random() % 8)); break;
      case 1: bytes[at] = uint8_t(random()); break;
      // A cut at position 0 empties the blob, which takes the empty-blob path.
      case 2: bytes.resize(at); break;
      case 3: bytes.insert(bytes.begin() + at, bytes.begin(), bytes.begin() + std::min(bytes.size(), at)); break;
      // A header field (sizes, counts, offsets) at an extreme.
      case 4:
        // Four bytes from `at` are set to 0xFF or 0x7F, stopping at the end of the blob.
        for (int i = 0; i < 4 && at + i < bytes.size(); ++i) bytes[at + i] = (random() % 2) ? 0xFF : 0x7F;
        break;
    }
  }
  return bytes;
}

TEST_F(BxDBImageTest, DamagedPictureBlobsDrawInEveryModeWithoutHarm) {
  const char* env = std::getenv("ZEL_PICTURE_FUZZ_ITERATIONS");
  // A count below 1 becomes 1, and without the variable the run has 300 iterations.
  const long iterations = env ? std::max(1L, std::atol(env)) : 300;
  const char* seedEnv = std::getenv("ZEL_PICTURE_FUZZ_SEED");
  // With the same seed, every run produces the same sequence of damaged blobs.
  const uint32_t seed = seedEnv ? uint32_t(std::atol(seedEnv)) : 88u;
  std::mt19937 random(seed);
  // The seven good files are used in turn by i % 7, so every kind is damaged about equally often.
  const Bytes seeds[] = {BitmapFile(9, 7, 1), BitmapFile(9, 7, 4), BitmapFile(9, 7, 8), BitmapFile(9, 7, 24),
                         BitmapFile(9, 7, 32), JpegFile(16, 8), MetafileFile()};
  TCustomBrisaRep report(nullptr);
  auto* plain = Place<TBxDBImage>(report);
  auto* fitted = Place<TBxGrDBImage>(report);
  // A real printer document is begun and given a page before any printing, since Print draws on
  // the current page.
  report.SetBxPrinter(std::make_unique<TBxPrinter>(&report));
  TBxPrinter& printer = *report.BxPrinter();
  printer.BeginDoc();
  printer.NewPage();
  plain->Prepare();
  fitted->Prepare();
  for (long i = 0; i < iterations; ++i) {
    Picture(Mutated(seeds[i % std::size(seeds)], random));
    data_->First();
    // Prepare runs again after each new blob; the LoadPicture test shows a picture stays loaded
    // while the control is prepared.
    plain->Prepare();
    fitted->Prepare();
    // The settings cycle with different moduli so that many combinations of stretch, centre, fit
    // mode and clip meet different blobs: the fitted image stretches every fifth pass, clips when
    // i % 3 is 1, and goes through all four fit modes.
    plain->SetStretch(i % 2);
    plain->SetCenter(i % 3);
    fitted->SetStretch(i % 5 == 0);
    fitted->SetFitMode(TFitMode(i % 4));
    fitted->SetClipImage(i % 3 == 1);
    fitted->SetCenter(i % 2);
    // A damaged blob may print nothing, but it must not throw; the iteration number in the message
    // helps reproduce a failure together with the seed.
    ASSERT_NO_THROW(plain->Print(0, 0)) << i;
    ASSERT_NO_THROW(fitted->Print(0, 0)) << i;
    // A new page now and then, so the recording stays small.
    if (i % 50 == 49) printer.NewPage();
  }
  plain->Unprepare();
  fitted->Unprepare();
  printer.EndDoc();
  // The document ends with at least one page.
  EXPECT_GE(printer.PageCount(), 1);
}

}  // namespace
