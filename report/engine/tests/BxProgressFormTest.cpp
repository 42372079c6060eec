// The progress window over the report printer's `Print` to the fake
// printer back end.
#include "report/engine/BxProgressForm.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiStdCtrls.h"
#include "report/engine/BxPrev.h"
#include "report/engine/tests/BxGuiFixture.h"

namespace {

class BxProgressFormTest : public bxtest::GuiFixture {};

TEST_F(BxProgressFormTest, ShowsEveryFifthPercent) {
  bxtest::TestReport report;
  TBxPrinter printer(&report);
  TBxProgressForm form(nullptr);
  form.BxPrinter = &printer;
  printer.SetClient(form.Widget());
  EXPECT_EQ(form.Caption(), u"Printing progress");
  struct Case {
    int progress;
    const char16_t* shown;
    int gauge;
  } cases[] = {
      {25, u"25%  Completed", 25}, {27, u"25%  Completed", 25}, {0, u"0%  Completed", 0},
      {3, u"0%  Completed", 0},    {100, u"100%  Completed", 100},
  };
  for (const Case& c : cases) {
    printer.SetProgress(c.progress);
    Deliver();
    EXPECT_EQ(form.Info->Caption(), c.shown) << c.progress;
    EXPECT_EQ(form.Gauge->Position(), c.gauge) << c.progress;
  }
}

// A progress window whose user presses Cancel once the gauge shows 40 %,
// which is while page 2 of 5 prints.
class CancellingForm : public TBxProgressForm {
 public:
  using TBxProgressForm::TBxProgressForm;
  bool Clicked = false;
  int Shown = 0;

 protected:
  void WndProc(TMessage& message) override {
    TBxProgressForm::WndProc(message);
    if (message.Msg != BX_MSG_PROGRESS) return;
    if (Widget()->isVisible()) ++Shown;
    if (Gauge->Position() == 40 && !Clicked) {
      Clicked = true;
      CancelButton->Button()->click();
    }
  }
};

struct CancellingWindow : TBxProgressWindow {
  static inline CancellingForm* Last = nullptr;
  explicit CancellingWindow(TBxPrinter& printer) : Form(nullptr) {
    Form.BxPrinter = &printer;
    Last = &Form;
  }
  QObject* Receiver() override { return Form.Widget(); }
  void Show() override { Form.Show(); }
  void Hide() override { Form.Hide(); }
  CancellingForm Form;
};

TEST_F(BxProgressFormTest, CancelWhilePageTwoOfFivePrintsAbortsTheJob) {
  bxtest::TestReport report;
  report.Progress = true;
  TBxPrinter printer(&report);
  ScriptedRun(printer, 5);
  bx::SetProgressWindowMaker([](TBxPrinter& p) -> std::unique_ptr<TBxProgressWindow> {
    return std::make_unique<CancellingWindow>(p);
  });
  printer.Print();
  Deliver();
  ASSERT_NE(CancellingWindow::Last, nullptr);
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  const TFakePrintJob& job = *backEnd_->Jobs[0];
  EXPECT_TRUE(job.Aborted);
  EXPECT_FALSE(job.Ended);
  // Pages 1 and 2 were drawn; 3 to 5 never reached the back end.
  EXPECT_EQ(job.Pages.size(), 2u);
  EXPECT_TRUE(report.UserCancel);
  EXPECT_TRUE(printer.Cancelled());
  // No error: the print ended as a print does.
  EXPECT_EQ(report.AfterPrintCalls, 1);
  EXPECT_EQ(printer.Client(), nullptr);
  CancellingWindow::Last = nullptr;
}

// Printing the recorded pages from a preview with the progress window: the
// window is the printer's client only while it prints, and the preview is
// its client again afterwards.
TEST_F(BxProgressFormTest, PrintFromAPreviewGivesTheClientBack) {
  bxtest::TestReport report;
  report.Progress = true;
  TBxPrinter printer(&report);
  ScriptedRun(printer, 2);
  TBxPreview preview(nullptr);
  preview.SetBxPrinter(&printer);
  printer.Print();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_EQ(backEnd_->Jobs[0]->Pages.size(), 2u);
  EXPECT_EQ(printer.Client(), preview.Widget());
  // Closing the preview still ends the printer's preview.
  int afterPreview = 0;
  printer.SetAfterPreview([&](TObject*) { ++afterPreview; });
  preview.SetBxPrinter(nullptr);
  EXPECT_FALSE(printer.ShowingPreview());
  EXPECT_EQ(afterPreview, 1);
}

TEST_F(BxProgressFormTest, PrintShowsTheStandardWindowWhenTheReportAsks) {
  EXPECT_EQ(bx::ProgressWindowMaker(), &bx::MakeProgressWindow);
  // The report looks at the printer's client when the print is done.
  struct Watching : bxtest::TestReport {
    TBxPrinter* Printer = nullptr;
    // What the window showed (it is freed when the print returns).
    TBxPrinter* WindowPrinter = nullptr;
    int Gauge = -1;
    void AfterPrint() override {
      TestReport::AfterPrint();
      auto* w = qobject_cast<QWidget*>(Printer->Client());
      if (auto* window = w ? dynamic_cast<TBxProgressForm*>(gui::ControlOfWidget(w)) : nullptr) {
        WindowPrinter = window->BxPrinter;
        Gauge = window->Gauge->Position();
      }
    }
  } report;
  report.Progress = true;
  TBxPrinter printer(&report);
  report.Printer = &printer;
  ScriptedRun(printer, 3);
  printer.Print();
  ASSERT_EQ(backEnd_->Jobs.size(), 1u);
  EXPECT_TRUE(backEnd_->Jobs[0]->Ended);
  EXPECT_EQ(backEnd_->Jobs[0]->Pages.size(), 3u);
  EXPECT_EQ(report.WindowPrinter, &printer);
  EXPECT_EQ(report.Gauge, 100);
  EXPECT_EQ(printer.Client(), nullptr);
  EXPECT_FALSE(report.UserCancel);
}

}  // namespace
