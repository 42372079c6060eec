#include "report/engine/BxComposite.h"

#include <utility>

#include "platform/gui/GuiApplication.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxPrintDialog.h"
#include "report/engine/BxRound.h"

// ---- the message window ----

TBxCompositeWinControl::TBxCompositeWinControl(TBxCompositeReport* parent)
    : gui::MessageWindow([this](TMessage& message) { Handle(message); }), ParentReport(parent) {}

void TBxCompositeWinControl::Handle(TMessage& message) {
  message.Result = 0;
  if (!ParentReport) return;
  if (message.Msg == BX_MSG_PREVIEW_CLOSED)
    ParentReport->PreviewClosed();
  else if (message.Msg == BX_MSG_PRINT)
    ParentReport->Print();
}

// ---- the composite ----

TBxCompositeReport::TBxCompositeReport(TComponent* owner)
    : TComponent(owner),
      FPrinterSettings(std::make_unique<TBxCompositePrinterSettings>()),
      aWinControl(std::make_unique<TBxCompositeWinControl>(this)) {}

TBxCompositeReport::~TBxCompositeReport() {
  // The printer may still send to the window: it goes first.
  FBxPrinter.reset();
  xdocument_.reset();
  aWinControl.reset();
  FPrinterSettings.reset();
  FReports.clear();
}

int TBxCompositeReport::PageWidth() const {
  double width = 0, length = 0;
  if (!PaperSizeMM(FPrinterSettings->PaperSize, width, length)) return 2100;
  return bx::Rounded((FPrinterSettings->Orientation == poLandscape ? length : width) * 10);
}

int TBxCompositeReport::PageLength() const {
  double width = 0, length = 0;
  if (!PaperSizeMM(FPrinterSettings->PaperSize, width, length)) return 2970;
  return bx::Rounded((FPrinterSettings->Orientation == poLandscape ? width : length) * 10);
}

void TBxCompositeReport::SetUserCancel(bool value) {
  if (aReport) aReport->SetUserCancel(value);
}

void TBxCompositeReport::PreviewClosed() {
  if (FGenerating) {
    if (aReport) aReport->Cancel();
  } else {
    FBxPrinter.reset();
  }
}

void TBxCompositeReport::TransferPrinterSettings() {
  if (!FBxPrinter) return;
  TBxPrinter& printer = *FBxPrinter;
  const TBxCompositePrinterSettings& s = *FPrinterSettings;
  if (s.PrinterIndex != printer.PrinterIndex()) printer.SetPrinterIndex(s.PrinterIndex);
  printer.SetPaperSize(s.PaperSize);
  printer.SetOrientation(s.Orientation);
  printer.SetTitle(s.Title);
  s.HandTo(printer);
}

bool TBxCompositeReport::RunEach(const std::function<void(TCustomBrisaRep&)>& run) {
  TCustomBrisaRep& first = *FReports.front();
  // Left in native units after the run.
  first.SetUnits(TBxUnit::Native);
  int y = bx::Rounded(first.Page()->Native(TBxPage::kLength));
  int pages = 0;
  TBxRunState state;
  FGenerating = true;
  bool cancelled = false;
  bx::Finally idle([this] {
    FGenerating = false;
    aReport = nullptr;
  });
  const int count = int(FReports.size());
  for (int i = 0; i < count; ++i) {
    TCustomBrisaRep& report = *FReports[size_t(i)];
    aReport = &report;
    report.SetExportFilter(nullptr);
    const intptr_t tag = report.Tag();
    {
      // The report runs on the composite's printer and state, and gets its
      // own back afterwards, also after a failure: it must not keep a
      // printer the composite frees.
      bx::Finally giveBack([&] {
        report.SetTag(tag);
        report.LendBxPrinter(nullptr);
        report.SetRunState(nullptr);
      });
      report.LendBxPrinter(FBxPrinter.get());
      report.SetRunState(&state);
      // The first report starts at the bottom of a page, so its first band
      // begins page 1; every later one goes on below the one before.
      report.CurrentY = y;
      report.PageNumber = pages;
      if (report.StartNewPageInComposite) report.CurrentY = FBxPrinter->PaperLengthValue();
      // The last report prints the last page footer and closes the page.
      if (i == count - 1) report.SetTag(999);
      if (OnStartReport) OnStartReport(this, &report, i);
      run(report);
      report.AfterPrint();
    }
    if (report.Cancelled) {
      cancelled = true;
      break;
    }
    if (OnFinished) OnFinished(&report);
    y = report.CurrentY;
    pages = report.PageNumber;
  }
  FPagecount = state.CompositePageCount;
  return cancelled;
}

void TBxCompositeReport::RunReports() {
  FReports.clear();
  if (OnAddReports) OnAddReports(this);
  if (!FReports.empty() && FBxPrinter) {
    TransferPrinterSettings();
    FBxPrinter->BeginDoc();
    if (RunEach([](TCustomBrisaRep& report) { report.CreateReport(true); }))
      FBxPrinter.reset();
    else
      FBxPrinter->EndDoc();
  }
  if (OnFinished) OnFinished(this);
}

std::unique_ptr<TBrisaRep> TBxCompositeReport::MakeCarrier() {
  FReports.clear();
  if (OnAddReports) OnAddReports(this);
  if (FReports.empty()) return nullptr;
  TCustomBrisaRep& first = *FReports.front();
  auto carrier = std::make_unique<TBrisaRep>(nullptr);
  carrier->Page()->SetOrientation(first.Page()->Orientation());
  carrier->Page()->SetPaperSize(first.Page()->PaperSize());
  // Read as 500 when not positive.
  carrier->SetPreviewWidth(first.PreviewWidth());
  carrier->SetPreviewHeight(first.PreviewHeight());
  carrier->PrinterSettings().Orientation = first.Page()->Orientation();
  carrier->PrinterSettings().FirstPage = FPrinterSettings->FirstPage;
  carrier->PrinterSettings().LastPage = FPrinterSettings->LastPage;
  FBxPrinter = std::make_unique<TBxPrinter>(carrier.get());
  FBxPrinter->SetOrientation(first.Page()->Orientation());
  FBxPrinter->SetFirstPage(FPrinterSettings->FirstPage);
  FBxPrinter->SetLastPage(FPrinterSettings->LastPage);
  return carrier;
}

void TBxCompositeReport::WithCarrier(const std::function<void(TBrisaRep&, TCustomBrisaRep&)>& body) {
  std::unique_ptr<TBxPrinter> earlier = std::move(FBxPrinter);
  std::unique_ptr<TBrisaRep> carrier;
  // The run's printer goes (and the earlier one is back) before the
  // carrier it names as its parent.
  bx::Finally restore([&] { FBxPrinter = std::move(earlier); });
  carrier = MakeCarrier();
  if (carrier) body(*carrier, *FReports.front());
}

void TBxCompositeReport::Print() {
  if (FGenerating) return;
  WithCarrier([this](TBrisaRep&, TCustomBrisaRep& first) {
    FBxPrinter->SetTitle(ReportTitle);
    FPrinterSettings->Orientation = first.Page()->Orientation();
    FPrinterSettings->PaperSize = first.Page()->PaperSize();
    FPrinterSettings->Title = ReportTitle;
    FBxPrinter->SetDestination(bxdPrinter);
    RunReports();
  });
}

void TBxCompositeReport::Preview() {
  if (FGenerating || (FBxPrinter && FBxPrinter->ShowingPreview())) return;
  WithCarrier([this](TBrisaRep& carrier, TCustomBrisaRep& first) {
    carrier.PreviewFormStyle = first.PreviewFormStyle;
    carrier.PreviewInitialState = first.PreviewInitialState;
    carrier.PrevInitialZoomValue = first.PrevInitialZoomValue;
    carrier.PrevShowThumbs = first.PrevShowThumbs;
    carrier.PrevShowSearch = first.PrevShowSearch;
    carrier.PreviewLeft = first.PreviewLeft;
    carrier.PreviewTop = first.PreviewTop;
    carrier.PreviewDefaultSaveType = first.PreviewDefaultSaveType;
    carrier.SetReportTitle(first.ReportTitle());
    // The preview's print request reaches the composite.
    carrier.ParentComposite = this;
    TBxPrinter& printer = *FBxPrinter;
    printer.SetOnPrintSetup([this] { PrinterSetup(); });
    printer.SetMaster(aWinControl.get());
    if (first.OnPreview) printer.SetOnPreview(first.OnPreview);
    printer.SetOnExportToFilter([this](TBxExportFilter* filter) { ExportToFilter(filter); });
    printer.Preview();
    RunReports();
    if (FBxPrinter) FBxPrinter->SetReportLoaded(true);
    bx::HandleMessagesWhile([this] { return FBxPrinter && FBxPrinter->ShowingPreview(); });
    FBxPrinter.reset();
  });
}

void TBxCompositeReport::Prepare() {
  if (FGenerating) return;
  FBxPrinter = std::make_unique<TBxPrinter>(this);
  RunReports();
  if (FBxPrinter && !FReports.empty()) FBxPrinter->SetParentReport(FReports.front());
}

void TBxCompositeReport::PreviewXML() {
  TBxXDocumentMaker maker = bx::XDocumentMaker();
  if (!maker) return;
  xdocument_ = maker(this);
  if (!xdocument_) return;
  FReports.clear();
  if (OnAddReports) OnAddReports(this);
  if (!FReports.empty()) xdocument_->Options = bx::XDocumentOptionsOf(*FReports.front());
  xdocument_->ViewCompositeReport(*this);
}

void TBxCompositeReport::ExportToFilter(TBxExportFilter* filter) {
  if (FGenerating || !filter) return;
  std::unique_ptr<TBxPrinter> earlier = std::move(FBxPrinter);
  bx::Finally restore([&] {
    exporting_ = false;
    FBxPrinter = std::move(earlier);
  });
  FBxPrinter = std::make_unique<TBxPrinter>(this);
  FBxPrinter->SetDestination(bxdPrinter);
  FReports.clear();
  if (FPrinterSettings->PrinterIndex != FBxPrinter->PrinterIndex())
    FBxPrinter->SetPrinterIndex(FPrinterSettings->PrinterIndex);
  if (OnAddReports) OnAddReports(this);
  if (!FReports.empty()) {
    exporting_ = true;
    TransferPrinterSettings();
    FBxPrinter->SetDestination(bxdMetafile);
    FBxPrinter->BeginDoc();
    FBxPrinter->NewPage();
    TBxPrinter* printer = FBxPrinter.get();
    if (RunEach([filter, printer](TCustomBrisaRep& report) { report.ExportComposite(filter, printer); }))
      FBxPrinter.reset();
    else
      FBxPrinter->EndDoc();
  }
  FBxPrinter.reset();
  if (OnFinished) OnFinished(this);
}

void TBxCompositeReport::PrinterSetup() {
  TBxPrintDialog dialog(Application());
  TBxCompositePrinterSettings& s = *FPrinterSettings;
  bx::OpenSetupDialog(dialog, FBxPrinter.get(), s.Orientation, s.Copies);
  if (!dialog.Execute()) {
    SetTag(1);
    return;
  }
  s.Copies = dialog.Copies();
  if (TPrinter* platform = dialog.Printer()) s.PrinterIndex = platform->PrinterIndex();
  s.CustomBinCode = dialog.OutputBin;
  s.ExtendedDuplex = dialog.DuplexCode;
  s.OutputBin = bx::BinOfDialog(dialog.OutputBin, s.OutputBin);
  bx::TakeDialogPageRange(dialog, s);
  SetTag(0);
}
