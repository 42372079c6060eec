// The composite report: several reports printed, previewed, prepared or
// exported as one document. The reports follow each other on the pages of
// one report printer, each starting where the one before ended (or on a
// fresh page), with one page numbering; a page two reports share gets the
// footer of the later one.
//
// The reports are asked for anew at every run (`OnAddReports` fills
// `Reports`). A carrier report, made for the run, gives the printer of a
// print or preview its parent. The composite hears its printer's messages
// (the preview closed, print) through a hidden message receiver of the
// GUI library, whatever its owner is.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/gui/GuiMessages.h"
#include "report/engine/BrisaRpt.h"

class TBxCompositeReport;

// The composite's printer choices: those a report stores; orientation and
// paper size are the composite's own to set.
class TBxCompositePrinterSettings : public TBrisaRepPrinterSettings {};

// Receives the composite's printer messages: the preview closed (cancels
// the report running, or releases the printer) and print.
class TBxCompositeWinControl : public gui::MessageWindow {
 public:
  explicit TBxCompositeWinControl(TBxCompositeReport* parent);
  TBxCompositeReport* ParentReport;

 private:
  void Handle(TMessage& message);
};

// Sender, the report about to run and its 0-based number.
using TCompositeEvent = std::function<void(TObject* sender, TCustomBrisaRep* report, int number)>;

class TBxCompositeReport : public TComponent, public TBxPrinterParent {
 public:
  explicit TBxCompositeReport(TComponent* owner);
  ~TBxCompositeReport() override;

  // Filled by `OnAddReports` at every run.
  std::vector<TCustomBrisaRep*>& Reports() { return FReports; }
  TNotifyEvent OnAddReports;
  TCompositeEvent OnStartReport;
  // Once per report run (the report as sender) and once at the end (the
  // composite).
  TNotifyEvent OnFinished;
  TBrisaReportOptions Options;
  String ReportTitle;
  TBxCompositePrinterSettings& PrinterSettings() { return *FPrinterSettings; }
  // The printer of the current run, or of the last `Prepare`.
  TBxPrinter* BxPrinter() const { return FBxPrinter.get(); }
  // Pages of the last run.
  int PageCount() const { return FPagecount; }
  bool Generating() const { return FGenerating; }
  // The report running, while generating.
  TCustomBrisaRep* CurrentReport() const { return aReport; }
  TBxCompositeWinControl* WinControl() const { return aWinControl.get(); }

  void Print();
  void Preview();
  void PreviewXML();
  void Prepare();
  void ExportToFilter(TBxExportFilter* filter);
  // Runs the print dialog; `Tag` is 1 after a cancel, 0 after acceptance.
  void PrinterSetup();
  // Runs the reports on the composite's printer, which exists already.
  void RunReports();

  // ---- what the printer asks of its parent ----
  bool UseStandardPrinter() const override { return FPrinterSettings->UseStandardPrinter; }
  int MemoryLimit() const override { return FPrinterSettings->MemoryLimit; }
  bool ShowProgress() const override { return false; }
  bool Exporting() const override { return exporting_; }
  int PrevInitialZoom() const override { return 0; }
  int PageWidth() const override;
  int PageLength() const override;
  void AfterPrint() override {}
  void SetUserCancel(bool value) override;

 private:
  friend class TBxCompositeWinControl;
  void TransferPrinterSettings();
  // Asks for the reports and makes the carrier report and the printer it
  // carries; null, and nothing made, when no report is added.
  std::unique_ptr<TBrisaRep> MakeCarrier();
  // Runs `body` with the carrier and the first report, on the carrier's
  // printer; the earlier printer is back afterwards.
  void WithCarrier(const std::function<void(TBrisaRep& carrier, TCustomBrisaRep& first)>& body);
  // Runs every report in turn with `run`, carrying the position and the
  // page count from one to the next; true when one was cancelled.
  bool RunEach(const std::function<void(TCustomBrisaRep&)>& run);
  void PreviewClosed();

  std::vector<TCustomBrisaRep*> FReports;
  std::unique_ptr<TBxCompositePrinterSettings> FPrinterSettings;
  std::unique_ptr<TBxPrinter> FBxPrinter;
  int FPagecount = 0;
  bool FGenerating = false;
  bool exporting_ = false;
  TCustomBrisaRep* aReport = nullptr;
  std::unique_ptr<TBxCompositeWinControl> aWinControl;
  std::unique_ptr<TBxXDocumentView> xdocument_;
};
