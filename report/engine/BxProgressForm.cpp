/*
 * Builds the printing-progress dialog and adapts it to the printer's progress-window interface.
 * `ProgressFormWindow` owns a form that has no owner and points the form at the printer. It
 * forwards show, hide and caption calls, and hands out the form's widget as the receiver of
 * progress messages. `WndProc` answers the progress message by reading the printer's progress into
 * the gauge and label. `CancelClick` marks the parent report as cancelled by the user and then
 * cancels the printer.
 */
#include "report/engine/BxProgressForm.h"

#include <QCoreApplication>

#include "platform/gui/GuiComCtrls.h"
#include "platform/gui/GuiStdCtrls.h"

namespace {

const char16_t kCaption[] = u"Printing progress";
const char16_t kCompleted[] = u" Completed";
const char16_t kCancel[] = u"Cancel";

// The form as the printer sees a progress window.
class ProgressFormWindow : public TBxProgressWindow {
 public:
  explicit ProgressFormWindow(TBxPrinter& printer) : form_(std::make_unique<TBxProgressForm>(nullptr)) {
    form_->BxPrinter = &printer;
  }
  QObject* Receiver() override { return form_->Widget(); }
  void Show() override { form_->Show(); }
  void Hide() override { form_->Hide(); }
  void SetCaption(const String& caption) override { form_->SetCaption(caption); }

 private:
  std::unique_ptr<TBxProgressForm> form_;
};

}  // namespace

TBxProgressForm::TBxProgressForm(TComponent* owner) : TForm(owner) {
  SetCaption(kCaption);
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{});
  SetPosition(poScreenCenter);
  SetClientWidth(296);
  SetClientHeight(104);
  Widget()->setWindowFlag(Qt::WindowStaysOnTopHint, true);

  Info = new TLabel(this);
  Info->SetParent(this);
  Info->SetAutoSize(false);
  Info->SetAlignment(taCenter);
  Info->SetBounds(8, 12, 280, 16);
  Gauge = new TProgressBar(this);
  Gauge->SetParent(this);
  Gauge->SetBounds(8, 36, 280, 18);
  Gauge->SetMin(0);
  Gauge->SetMax(100);
  CancelButton = new TButton(this);
  CancelButton->SetParent(this);
  CancelButton->SetCaption(kCancel);
  CancelButton->SetCancel(true);
  CancelButton->SetBounds(110, 68, 75, 25);
  CancelButton->SetOnClick([this](TObject*) { CancelClick(); });
}

void TBxProgressForm::WndProc(TMessage& message) {
  if (message.Msg != BX_MSG_PROGRESS) {
    TForm::WndProc(message);
    return;
  }
  // The message is answered with 0 even when no printer is set.
  message.Result = 0;
  if (!BxPrinter) return;
  int value = BxPrinter->Progress();
  // Only multiples of 5 reach the display. For example, 37 is skipped, while 40 moves the gauge
  // and labels it "40%  Completed", with two spaces because `kCompleted` starts with one. A value
  // of 0 also passes.
  if (value % 5 != 0) return;
  Gauge->SetPosition(value);
  Info->SetCaption(os::IntToStr(value) + u"% " + kCompleted);
  // Lets the user's Cancel through while the job goes on.
  QCoreApplication::processEvents();
}

void TBxProgressForm::CancelClick() {
  if (!BxPrinter) return;
  // The printer may have no parent report. Its job is cancelled either way.
  if (TBxPrinterParent* report = BxPrinter->ParentReport()) report->SetUserCancel(true);
  BxPrinter->Cancel();
}

std::unique_ptr<TBxProgressWindow> bx::MakeProgressWindow(TBxPrinter& printer) {
  return std::make_unique<ProgressFormWindow>(printer);
}
