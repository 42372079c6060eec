// The progress window the report printer shows while it prints recorded
// pages: the percentage done, a gauge, and Cancel, which stops the job
// before another page starts.
//
// The printer makes it through the printer unit's progress-window slot,
// which the engine's start-up fills with `bx::MakeProgressWindow`, and makes
// it its client, so the window gets the progress messages.
#pragma once

#include <memory>

#include "platform/gui/GuiForms.h"
#include "report/engine/BxPrntr.h"

class TButton;
class TLabel;
class TProgressBar;

class TBxProgressForm : public TForm {
 public:
  explicit TBxProgressForm(TComponent* owner);

  TLabel* Info;
  TProgressBar* Gauge;
  TButton* CancelButton;
  // The printer whose job this window follows.
  TBxPrinter* BxPrinter = nullptr;

 protected:
  // The progress message: shows the printer's progress when it is a
  // multiple of 5.
  void WndProc(TMessage& message) override;

 private:
  void CancelClick();
};

namespace bx {
// The maker the printer unit's progress-window slot holds.
std::unique_ptr<TBxProgressWindow> MakeProgressWindow(TBxPrinter& printer);
}  // namespace bx
