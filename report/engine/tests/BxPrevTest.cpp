// The preview control over a real report printer: page changes, zoom and
// fitting, the centred image, screenshots, and a run built on a second
// thread while the preview follows it.
#include "report/engine/BxPrev.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/gui/GuiForms.h"
#include "report/engine/tests/BxGuiFixture.h"

namespace {

using bxtest::GuiFixture;

class BxPreviewTest : public GuiFixture {};

TEST_F(BxPreviewTest, BindingMakesThePreviewTheClientAndShowsPageOne) {
  TBxPrinter printer;
  ScriptedRun(printer, 3);
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(&printer);
  EXPECT_EQ(printer.Client(), preview.Widget());
  EXPECT_TRUE(printer.ShowingPreview());
  EXPECT_EQ(preview.PageNumber(), 1);
  EXPECT_TRUE(preview.PreviewImage()->ImageOK());
  int afterPreview = 0;
  printer.SetAfterPreview([&](TObject*) { ++afterPreview; });
  preview.SetBxPrinter(nullptr);
  EXPECT_EQ(printer.Client(), nullptr);
  EXPECT_FALSE(printer.ShowingPreview());
  EXPECT_EQ(afterPreview, 1);
  // A run that has ended is not cancelled by closing its preview.
  EXPECT_FALSE(printer.Cancelled());
}

// A printer freed while its preview lives leaves the preview unbound, not
// holding a freed printer.
TEST_F(BxPreviewTest, PrinterFreedFirstDetachesItsPreview) {
  auto printer = std::make_unique<TBxPrinter>();
  ScriptedRun(*printer, 2);
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(printer.get());
  ASSERT_TRUE(preview.PreviewImage()->ImageOK());
  int afterPreview = 0;
  printer->SetAfterPreview([&](TObject*) { ++afterPreview; });
  printer.reset();
  EXPECT_EQ(afterPreview, 1);
  EXPECT_EQ(preview.BxPrinter(), nullptr);
  EXPECT_EQ(preview.PreviewImage()->BxPrinter(), nullptr);
  EXPECT_FALSE(preview.PreviewImage()->ImageOK());
  // The preview goes on as one without a printer.
  preview.SetBounds(0, 0, 300, 300);
  preview.ZoomToWidth();
  EXPECT_EQ(preview.Zoom(), 132);  // round(300 / 215.9 x 95)
  preview.SetPageNumber(2);
  EXPECT_EQ(preview.PageNumber(), 1);

  // A printer whose client is some other window leaves that window alone.
  auto other = std::make_unique<TBxPrinter>();
  TBxPreview bound(nullptr);
  TBxPrinter kept;
  bound.SetBxPrinter(&kept);
  other->SetClient(bound.Widget());
  other.reset();
  EXPECT_EQ(bound.BxPrinter(), &kept);
  EXPECT_EQ(kept.Client(), bound.Widget());
}

// Binding the printer already bound is no closing: a run still being built
// goes on.
TEST_F(BxPreviewTest, BindingTheSamePrinterAgainKeepsTheRun) {
  TBxPrinter printer;
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(&printer);
  int afterPreview = 0;
  printer.SetAfterPreview([&](TObject*) { ++afterPreview; });
  printer.BeginDoc();
  printer.NewPage();
  DrawPage(printer, 1);
  printer.NewPage();
  preview.SetBxPrinter(&printer);
  EXPECT_FALSE(printer.Cancelled());
  EXPECT_EQ(afterPreview, 0);
  EXPECT_TRUE(printer.ShowingPreview());
  EXPECT_EQ(printer.Client(), preview.Widget());
  EXPECT_TRUE(preview.PreviewImage()->ImageOK());
  printer.EndDoc();
  preview.SetBxPrinter(nullptr);
  EXPECT_EQ(afterPreview, 1);
}

TEST_F(BxPreviewTest, PageChangesOutsideTheRecordedPagesAreIgnored) {
  TBxPrinter printer;
  ScriptedRun(printer, 3);
  // Shown, so the scroll bars have their ranges.
  TForm form(nullptr);
  form.SetClientWidth(300);
  form.SetClientHeight(300);
  TBxPreview preview(&form);
  preview.SetParent(&form);
  preview.SetBxPrinter(&printer);
  preview.SetBounds(0, 0, 300, 300);
  preview.SetZoom(200);
  form.Show();
  Deliver();
  struct Case {
    int asked;
    int shown;
  } cases[] = {{2, 2}, {0, 2}, {-1, 2}, {4, 2}, {3, 3}, {3, 3}, {1, 1}};
  for (const Case& c : cases) {
    preview.VertScrollBar()->SetPosition(40);
    preview.SetPageNumber(c.asked);
    EXPECT_EQ(preview.PageNumber(), c.shown) << c.asked;
    EXPECT_EQ(preview.PreviewImage()->PageNumber(), c.shown) << c.asked;
    ASSERT_TRUE(preview.PreviewImage()->ImageOK());
    // The page shown is the printer's page of that number.
    std::unique_ptr<TMetafile> expected = printer.GetPage(c.shown);
    EXPECT_EQ(preview.PreviewImage()->Metafile()->Data(), expected->Data()) << c.asked;
  }
  // A page taken scrolls to the top; an ignored one leaves the view.
  preview.VertScrollBar()->SetPosition(40);
  preview.SetPageNumber(2);
  EXPECT_EQ(preview.VertScrollBar()->Position(), 0);
  preview.VertScrollBar()->SetPosition(40);
  preview.SetPageNumber(9);
  EXPECT_EQ(preview.VertScrollBar()->Position(), 40);

  TBxPreview unbound(nullptr);
  unbound.SetPageNumber(2);
  EXPECT_EQ(unbound.PageNumber(), 1);
  EXPECT_FALSE(unbound.PreviewImage()->ImageOK());
}

TEST_F(BxPreviewTest, ZoomOutsideTwoToTwoThousandIsIgnored) {
  TBxPrinter printer;
  ScriptedRun(printer, 1);
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(&printer);
  preview.ZoomToFit();
  ASSERT_EQ(preview.ZoomState(), bxZoomToFit);
  int fitted = preview.Zoom();
  for (int refused : {1, 2001, 0, -5}) {
    preview.SetZoom(refused);
    EXPECT_EQ(preview.Zoom(), fitted) << refused;
    EXPECT_EQ(preview.ZoomState(), bxZoomToFit) << refused;
  }
  preview.SetZoom(2);
  EXPECT_EQ(preview.Zoom(), 2);
  EXPECT_EQ(preview.ZoomState(), bxZoomOther);
  EXPECT_EQ(preview.PreviewImage()->Zoom(), 2);
  // An A4 page at 2 %: 794 x 1123 screen pixels at 100 %, plus the frame.
  EXPECT_EQ(preview.PreviewImage()->Width(), printer.XSize(2100 * 0.02) + 4);
  preview.SetZoom(2000);
  EXPECT_EQ(preview.Zoom(), 2000);
}

TEST_F(BxPreviewTest, FittingWithAndWithoutAPrinter) {
  TBxPrinter printer;
  printer.SetPaperSize(TBxPaperSize::A4);
  ScriptedRun(printer, 1);
  ASSERT_EQ(printer.XSize(printer.PaperWidthValue()), 794);
  ASSERT_EQ(printer.YSize(printer.PaperLengthValue()), 1123);
  struct Case {
    bool withPrinter;
    int width, height;
    bool toWidth;
    int zoom;
  } cases[] = {
      // A 1000-pixel preview of an A4 page: round(1000 / 794 x 90).
      {true, 1000, 800, true, 113},
      // Fit: the smaller of round(1000 / 794 x 95) = 120 and round(800 / 1123 x 95) = 68.
      {true, 1000, 800, false, 68},
      {true, 1000, 3000, false, 120},
      // Without a printer, a Letter page in millimetres.
      {false, 1000, 800, true, 440},
      {false, 1000, 800, false, 272},
      // Too small a window for any zoom: the zoom stays at 100.
      {true, 10, 10, false, 100},
      {false, 1, 1, true, 100},
  };
  for (const Case& c : cases) {
    TBxPreview preview(nullptr);
    if (c.withPrinter) preview.SetBxPrinter(&printer);
    preview.SetBounds(0, 0, c.width, c.height);
    if (c.toWidth)
      preview.ZoomToWidth();
    else
      preview.ZoomToFit();
    EXPECT_EQ(preview.Zoom(), c.zoom) << c.width << "x" << c.height << " printer " << c.withPrinter;
    EXPECT_EQ(preview.ZoomState(), c.toWidth ? bxZoomToWidth : bxZoomToFit);
  }
}

TEST_F(BxPreviewTest, ImageIsCentredWhenSmallerThanThePreview) {
  TBxPrinter printer;
  printer.SetPaperSize(TBxPaperSize::A4);
  ScriptedRun(printer, 1);
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(&printer);
  preview.SetBounds(0, 0, 1000, 1200);
  preview.SetZoom(100);
  TBxPreviewImage* image = preview.PreviewImage();
  EXPECT_EQ(image->Width(), 798);
  EXPECT_EQ(image->Height(), 1127);
  EXPECT_EQ(image->Left(), (1000 - 798) / 2);
  EXPECT_EQ(image->Top(), (1200 - 1127) / 2);
  preview.SetZoom(200);
  EXPECT_EQ(image->Left(), 0);
  EXPECT_EQ(image->Top(), 0);
  EXPECT_EQ(image->Width(), printer.XSize(4200) + 4);
  // The scroll range follows the image.
  EXPECT_EQ(preview.HorzScrollBar()->Range(), image->Width());
  // A fitted state follows the window's size.
  preview.ZoomToWidth();
  int wide = preview.Zoom();
  preview.SetBounds(0, 0, 500, 1200);
  EXPECT_EQ(preview.ZoomState(), bxZoomToWidth);
  EXPECT_LT(preview.Zoom(), wide);
}

TEST_F(BxPreviewTest, ScreenshotsAtOneHundredPercentAndFitted) {
  TBxPrinter printer;
  printer.SetPaperSize(TBxPaperSize::A4);
  ScriptedRun(printer, 2);
  TForm form(nullptr);
  form.SetCaption(u"Nyomtatási kép");
  form.SetClientWidth(640);
  form.SetClientHeight(600);
  TBxPreview preview(&form);
  preview.SetParent(&form);
  preview.SetBounds(0, 0, 640, 600);
  preview.SetColor(clGray);
  preview.SetBxPrinter(&printer);
  form.Show();
  Deliver();

  preview.SetZoom(100);
  Deliver();
  QImage full = preview.Widget()->grab().toImage();
  EXPECT_TRUE(bxtest::SaveScreenshot(full, "preview-100.png"));
  // At 100 % the page is wider than the window: its left part shows, with
  // the heading's ink near the top left.
  EXPECT_GT(bxtest::InkIn(full, QRect(70, 70, 300, 40)), 50);

  preview.ZoomToFit();
  Deliver();
  QImage fitted = preview.Widget()->grab().toImage();
  EXPECT_TRUE(bxtest::SaveScreenshot(fitted, "preview-fit.png"));
  TBxPreviewImage* image = preview.PreviewImage();
  QPoint origin = image->Widget()->mapTo(preview.Widget(), QPoint(0, 0));
  QRect page(origin.x(), origin.y(), image->Width(), image->Height());
  EXPECT_LE(page.width(), 640);
  EXPECT_LE(page.height(), 600);
  // Frame at the left edge, shadow at the right, white paper inside.
  QPoint mid(page.left() + page.width() / 2, page.top() + page.height() / 2);
  EXPECT_EQ(fitted.pixel(page.left(), mid.y()) & 0xFFFFFF, 0u);
  EXPECT_EQ(fitted.pixel(page.right(), mid.y()) & 0xFFFFFF, 0u);
  EXPECT_EQ(fitted.pixel(page.right() - 1, mid.y()) & 0xFFFFFF, 0u);
  EXPECT_EQ(fitted.pixel(mid) & 0xFFFFFF, 0xFFFFFFu);
  // The navy bar of page 1 is on the page.
  EXPECT_GT(bxtest::InkIn(fitted, page.adjusted(4, 4, -4, -4)), 100);
  preview.SetBxPrinter(nullptr);
}

// A run built on a second thread, one step at a time, while the preview is
// bound to its printer.
class SteppedBuilder {
 public:
  explicit SteppedBuilder(TBxPrinter& printer) : printer_(printer) {}

  // Lets the builder take its next step and waits until it has.
  void Step() {
    std::unique_lock lock(m_);
    ++allowed_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return done_ == allowed_; });
  }

  void Run(const std::function<void(int step)>& body) {
    thread_ = std::thread([this, body] {
      for (int step = 1;; ++step) {
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return allowed_ >= step || stop_; });
          if (stop_ && allowed_ < step) return;
        }
        body(step);
        {
          std::lock_guard lock(m_);
          done_ = step;
          cv_.notify_all();
        }
        if (finished_) return;
      }
    });
  }
  void Finish() { finished_ = true; }
  void Join() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  TBxPrinter& printer_;
  std::mutex m_;
  std::condition_variable cv_;
  int allowed_ = 0;
  int done_ = 0;
  bool stop_ = false;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

TEST_F(BxPreviewTest, FollowsARunBuiltOnAnotherThread) {
  bxtest::TestReport report;
  TBxPrinter printer(&report);
  TBxPreview preview(nullptr);
  preview.SetBounds(0, 0, 400, 400);
  std::vector<int> available, progress;
  preview.SetOnPageAvailable([&](TObject*, int page) { available.push_back(page); });
  preview.SetOnProgressUpdate([&](TObject*, int value) { progress.push_back(value); });
  int afterPreview = 0;
  printer.SetAfterPreview([&](TObject*) { ++afterPreview; });
  preview.SetBxPrinter(&printer);
  EXPECT_FALSE(preview.PreviewImage()->ImageOK());

  SteppedBuilder builder(printer);
  std::atomic<int> pagesAfterCancel{0};
  builder.Run([&](int step) {
    switch (step) {
      case 1:  // page 1 drawn, not stored yet
        printer.BeginDoc();
        printer.NewPage();
        DrawPage(printer, 1);
        printer.SetProgress(10);
        break;
      case 2:  // pages 1 and 2 stored, page 3 being drawn
        printer.NewPage();
        DrawPage(printer, 2);
        printer.NewPage();
        DrawPage(printer, 3);
        printer.SetProgress(50);
        break;
      case 3:  // page 3 stored
        printer.NewPage();
        DrawPage(printer, 4);
        break;
      default:  // goes on until the preview's closing cancels it
        while (!printer.Cancelled()) std::this_thread::yield();
        printer.NewPage();
        ++pagesAfterCancel;
        printer.EndDoc();
        builder.Finish();
        break;
    }
  });

  builder.Step();
  // Page 1 is counted but not stored: the area stays empty.
  Deliver();
  EXPECT_FALSE(preview.PreviewImage()->ImageOK());
  EXPECT_EQ(progress, (std::vector<int>{10}));

  builder.Step();
  Deliver();
  // The first page-available message loaded page 1.
  ASSERT_TRUE(preview.PreviewImage()->ImageOK());
  EXPECT_EQ(preview.PreviewImage()->PageNumber(), 1);
  EXPECT_EQ(available, (std::vector<int>{1, 2}));
  const TMetafile* shown = preview.PreviewImage()->Metafile();

  builder.Step();
  Deliver();
  // The message for page 3 only fired the event: page 1 stays as loaded.
  EXPECT_EQ(available, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(preview.PreviewImage()->Metafile(), shown);
  EXPECT_EQ(progress, (std::vector<int>{10, 50}));

  // The builder now runs until it is cancelled; closing the preview does
  // that while the run is still busy.
  std::thread stepper([&] { builder.Step(); });
  ASSERT_EQ(printer.Status(), mpBusy);
  preview.SetBxPrinter(nullptr);
  EXPECT_TRUE(printer.Cancelled());
  EXPECT_EQ(afterPreview, 1);
  stepper.join();
  builder.Join();
  EXPECT_EQ(pagesAfterCancel, 1);
  EXPECT_EQ(printer.Status(), mpFinished);
  Deliver();
}

}  // namespace
