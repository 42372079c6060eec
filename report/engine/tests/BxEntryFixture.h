// The fixture of the entry-point, composite and background-run tests: the
// window fixture (widget application, shared printer over the fake back
// end) with real reports over the in-memory data set, and the small
// preview window the tests register in the preview slot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/tests/MemDataSet.h"
#include "platform/gui/GuiForms.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxCtrlsData.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxLabel.h"
#include "report/engine/BxPrev.h"
#include "report/engine/tests/BxGuiFixture.h"

class TPrintDialogForm;

namespace bxtest {

// The preview window of the tests: a form holding a preview control bound
// to the printer. Closing it tells the printer, as the standard window does.
class TestPreviewForm : public TForm {
 public:
  explicit TestPreviewForm(TBxPrinter& printer);
  TBxPreview* Preview;
};

// What the registered preview factory did in the running test.
struct PreviewLog {
  // The windows `Show` opened, kept until the test ends.
  std::vector<std::unique_ptr<TestPreviewForm>> Windows;
  int Shows = 0;
  int ModalShows = 0;
  // Called from `ShowModal` with the window shown; the window closes when
  // it returns.
  std::function<void(TestPreviewForm&)> OnShowModal;
  TestPreviewForm* Last() const { return Windows.empty() ? nullptr : Windows.back().get(); }
};
PreviewLog& Previews();

// The preview factory the tests register.
class TestPreviewFactory : public TBxPreviewInterface {
 public:
  TObject* Show(TBxPrinter& printer) override;
  TObject* ShowModal(TBxPrinter& printer) override;
};

// Keeps the order of the calls a run makes on its filter.
class CallFilter : public TBxExportFilter {
 public:
  std::vector<String> Calls;
  std::vector<String> Texts;
  void Start(int w, int h, TFont* font) override {
    TBxExportFilter::Start(w, h, font);
    Calls.push_back(u"Start");
  }
  void NewPage() override { Calls.push_back(u"NewPage"); }
  void EndPage() override { Calls.push_back(u"EndPage"); }
  void Finish() override {
    TBxExportFilter::Finish();
    Calls.push_back(u"Finish");
  }
  void TextOut(double, double, TFont*, TColor, TAlignment, const String& text) override { Texts.push_back(text); }
};

// Holds the report thread where it arrives until the test opens it, or
// until the run is cancelled.
class Gate {
 public:
  ~Gate() { Open(); }
  // On the report thread.
  void Arrive(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(lock_);
    arrived_ = true;
    changed_.notify_all();
    // The cancel sets no condition of ours: it is looked at now and then.
    while (!open_ && !cancelled.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  void WaitArrived() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return arrived_; });
  }
  void Open() {
    std::lock_guard lock(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

class EntryFixture : public GuiFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A report called `name` over `rows` records, `perPage` details to an A4
  // page: a page header with a Hungarian label, a detail band with the
  // record's name and a framed shape, a page footer with "<name> lábléc"
  // and the page number after "Oldal ". Its data set is open. `make`, when
  // given, makes the report (a test's own kind of report).
  TBrisaRep& MakeReport(int rows, int perPage, const String& name = u"A",
                        const std::function<TBrisaRep*(TComponent*)>& make = {});
  memds::TMemDataSet& DataOf(TBrisaRep& report);

  // The texts of every recorded page of the printer.
  static std::vector<std::vector<String>> PageTexts(TBxPrinter& printer);
  // The texts of every page the fake back end's last job received.
  std::vector<std::vector<String>> JobTexts();
  // Checks a PDF file the PDF-file printer wrote: its page count, A4 pages
  // and each of `texts` in its text.
  static void ExpectPdf(const std::string& path, int pages, const std::vector<std::string>& texts);
  // Handles user-interface messages until `done` holds; false when it did
  // not within `limit` rounds (each waits for a message).
  static bool PumpUntil(const std::function<bool()>& done, int limit = 3000);
  // Waits for the next print dialog, lets `body` fill it in, and accepts
  // or cancels it.
  static void AnswerPrintDialog(std::function<void(TPrintDialogForm&)> body, bool accept);

  std::unique_ptr<TComponent> owner_;
  std::vector<std::unique_ptr<memds::TMemDataSet>> data_;
};

}  // namespace bxtest
