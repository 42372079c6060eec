// The report run: one pass over the controller that lays the bands down
// page by page and column by column on the report printer, and the page and
// column flow the bands and controllers call back into.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "platform/data/DataSet.h"
#include "platform/gui/GuiForms.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxControllers.h"
#include "report/engine/BxRound.h"

namespace {

thread_local int gDetailNumber = 0;
// The report whose claimed run this thread is about to begin.
thread_local const TCustomBrisaRep* gClaimedRun = nullptr;

// A position moved by `delta`, kept inside device coordinates however
// large the layout's values are.
int Moved(int64_t position, int64_t delta) {
  const auto limit = int64_t(bx::kMaxCoordinate);
  return int(std::clamp(position + delta, -limit, limit));
}

// Calls `visit` for every printable on `parent` and, recursively, on every
// panel on it.
template <class Visit>
void ForEachPrintable(TWinControl* parent, Visit visit) {
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* control = parent->Controls(i);
    if (auto* printable = dynamic_cast<TBxPrintable*>(control))
      visit(printable);
    else if (auto* panel = dynamic_cast<TWinControl*>(control))
      ForEachPrintable(panel, visit);
  }
}

// Calls `visit` for every control on `parent` and, recursively, on the
// controls of every windowed one.
template <class Visit>
void ForEachControl(TWinControl* parent, Visit visit) {
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* control = parent->Controls(i);
    visit(control);
    if (auto* panel = dynamic_cast<TWinControl*>(control)) ForEachControl(panel, visit);
  }
}

// The data sets owned by `owner`, descending into owned windowed controls.
void CollectDataSets(TComponent* owner, TBxDataSetList& list) {
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent* component = owner->Components(i);
    if (auto* dataSet = dynamic_cast<TDataSet*>(component))
      list.push_back(dataSet);
    else if (dynamic_cast<TWinControl*>(component))
      CollectDataSets(component, list);
  }
}

// The form the control stands on, or null.
TWinControl* FormOf(TControl* control) {
  TWinControl* parent = control->Parent();
  while (parent && !dynamic_cast<TCustomForm*>(parent)) parent = parent->Parent();
  return parent;
}

// Raises nothing: used while an exception is already on its way out.
template <class Step>
void Quietly(Step step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

int bx::CurrentDetailNumber() { return gDetailNumber; }
void bx::SetCurrentDetailNumber(int value) { gDetailNumber = value; }

// ---- the run ----

void TCustomBrisaRep::TransferPrinterSettings() {
  if (!bx_printer_) return;
  TBxPrinter& printer = *bx_printer_;
  const TBrisaRepPrinterSettings& s = *printer_settings_;
  if (s.PrinterIndex != printer.PrinterIndex()) printer.SetPrinterIndex(s.PrinterIndex);
  // The paper is written only where it changes: a preview reads it on the
  // user-interface thread while a background run transfers it again.
  if (printer.PaperSize() != page_->PaperSize()) printer.SetPaperSize(page_->PaperSize());
  if (printer.Orientation() != page_->Orientation()) printer.SetOrientation(page_->Orientation());
  if (printer.PaperSize() == TBxPaperSize::Custom) {
    const int width = bx::Rounded(page_->Native(TBxPage::kWidth));
    const int length = bx::Rounded(page_->Native(TBxPage::kLength));
    const bool landscape = page_->Orientation() == poLandscape;
    if (printer.PaperWidth() != (landscape ? length : width)) printer.SetPaperWidth(landscape ? length : width);
    if (printer.PaperLength() != (landscape ? width : length)) printer.SetPaperLength(landscape ? width : length);
  }
  s.HandTo(printer);
  printer.SetOnApplyPrinterSettings(OnApplyPrinterSettings);
  printer.SetOnGetPrinterSettings(OnGetPrinterSettings);
}

void TBrisaRepPrinterSettings::HandTo(TBxPrinter& printer) const {
  printer.SetCopies(Copies);
  printer.SetOutputBin(OutputBin);
  printer.SetFirstPage(FirstPage);
  printer.SetLastPage(LastPage);
  printer.SetDuplex(Duplex);
  printer.SetUseStandardPrinter(UseStandardPrinter);
  printer.SetPrintMetafile(PrintMetaFile);
  printer.SetUseCustomBinCode(UseCustomBinCode);
  printer.SetCustomBinCode(CustomBinCode);
  printer.SetUseCustomPaperCode(UseCustomPaperCode);
  printer.SetCustomPaperCode(CustomPaperCode);
  printer.SetPrintQuality(PrintQuality);
  printer.SetCollate(Collate);
  printer.SetColorOption(ColorOption);
  printer.SetUseExtendedDuplex(UseExtendedDuplex);
  printer.SetExtendedDuplex(ExtendedDuplex);
}

void TCustomBrisaRep::FindDataSets() {
  all_data_sets_ = std::make_unique<TBxDataSetList>();
  if (TWinControl* form = FormOf(this)) CollectDataSets(form, *all_data_sets_);
}

std::vector<TDataSet*> TCustomBrisaRep::RunDataSets() {
  TBxDataSetList list;
  if (TWinControl* form = FormOf(this)) CollectDataSets(form, list);
  auto add = [&list](TBxCustomController* controller) {
    auto* walker = dynamic_cast<TBxController*>(controller);
    TDataSet* dataSet = walker ? walker->DataSet() : nullptr;
    if (dataSet && std::find(list.begin(), list.end(), dataSet) == list.end()) list.push_back(dataSet);
  };
  add(controller_.get());
  ForEachControl(this, [&](TControl* control) {
    if (auto* band = dynamic_cast<TBxControllerBand*>(control)) add(band->Controller());
  });
  return list;
}

void TCustomBrisaRep::FindBackgroundControl() {
  background_control_ = nullptr;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* image = dynamic_cast<TBxImage*>(Controls(i)); image && image->Name() == back_image_control_)
      background_control_ = image;
}

void TCustomBrisaRep::RunController() { controller_->Execute(); }

void TCustomBrisaRep::RunClaimed() {
  gClaimedRun = this;
  // A derived run that never reached this class's own gives the claim back.
  struct Unclaim {
    TCustomBrisaRep& report;
    ~Unclaim() {
      if (gClaimedRun != &report) return;
      gClaimedRun = nullptr;
      report.Available = true;
    }
  } unclaim{*this};
  CreateReport(false);
}

void TCustomBrisaRep::CreateReport(bool compositePart) {
  // A background run was made busy before its thread started: a cancel
  // made since then holds.
  const bool claimed = std::exchange(gClaimedRun, nullptr) == this;
  if (!Available && !claimed) return;
  // Made before the run shows as busy: a cancel from another thread then
  // finds the printer in place.
  if (!bx_printer_) SetBxPrinter(std::make_unique<TBxPrinter>(this));
  const bool visible = Visible();
  preview_page_.reset();
  if (page_->Native(TBxPage::kWidth) - page_->Native(TBxPage::kLeftMargin) - page_->Native(TBxPage::kRightMargin) <
      0) {
    page_->SetValue(TBxPage::kLeftMargin, 0);
    page_->SetValue(TBxPage::kRightMargin, 0);
  }
  if (page_->Native(TBxPage::kLength) - page_->Native(TBxPage::kTopMargin) - page_->Native(TBxPage::kBottomMargin) <
      0) {
    page_->SetValue(TBxPage::kTopMargin, 0);
    page_->SetValue(TBxPage::kBottomMargin, 0);
  }
  // Cleared before the run shows as busy: a cancel from another thread that
  // sees the run in progress is then never undone.
  if (!claimed) Cancelled = false;
  Available = false;
  FLastPage = false;
  NoForceNewPage = false;
  NewColumnForced = false;
  footer_room_given_up_ = false;
  flow_depth_ = 0;
  fresh_ = FreshColumn{};
  // A composite's state spans its reports; a report's own spans one run.
  if (run_state_ == &own_run_state_) own_run_state_ = TBxRunState{};
  // Whatever way the run ends, the report is idle again afterwards.
  struct Idle {
    TCustomBrisaRep& report;
    bool visible;
    ~Idle() {
      report.environment_->SetDatasets(nullptr);
      report.all_data_sets_.reset();
      report.background_control_ = nullptr;
      report.flow_depth_ = 0;
      report.SetVisible(visible);
      report.Available = true;
    }
  } idle{*this, visible};

  FindDataSets();
  FindBackgroundControl();
  bool print = true;
  if (BeforePrint) BeforePrint(this, print);
  if (!print) return;

  TBxPrinter& printer = *bx_printer_;
  const TBxUnit unit = Units();
  SetUnits(TBxUnit::Native);
  // What has been prepared, so that a failure undoes exactly that.
  bool globalPrepared = false, environmentPrepared = false, controllerPrepared = false, printablesPrepared = false;
  // Every step is taken even when one fails; the first failure is raised
  // once all of them are done.
  auto unprepare = [&] {
    std::exception_ptr failure;
    auto step = [&](auto undo) {
      try {
        undo();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    };
    step([&] { SetUnits(unit); });
    if (std::exchange(printablesPrepared, false))
      ForEachPrintable(this, [&](TBxPrintable* p) { step([p] { p->Unprepare(); }); });
    if (std::exchange(controllerPrepared, false)) step([&] { controller_->Unprepare(); });
    if (std::exchange(environmentPrepared, false)) step([&] { environment_->Unprepare(); });
    if (std::exchange(globalPrepared, false) && GlobalEnvironment()) step([] { GlobalEnvironment()->Unprepare(); });
    if (failure) std::rethrow_exception(failure);
  };
  // The document this run opened; one it could not open is someone else's.
  bool documentOpened = false;
  auto closeDocument = [&] {
    if (!compositePart && !documentOpened) return;
    if (Cancelled)
      printer.AbortDoc();
    else if (!compositePart)
      FinalPass ? printer.EndDoc() : printer.AbortDoc();
  };
  try {
    if (compositePart) {
      page_->SetPaperSize(printer.PaperSize());
      page_->SetOrientation(printer.Orientation());
    } else {
      TransferPrinterSettings();
      printer.SetTitle(report_title_);
      printer.SetCompression(options_.Contains(TBrisaReportOption::Compression));
      printer.BeginDoc();
      documentOpened = true;
      CurrentY = -1;
      PageNumber = 0;
    }
    CurrentColumn = page_->Columns();
    if (exporting_ && export_filter_ && !export_filter_->Active())
      export_filter_->Start(bx::Rounded(page_->Native(TBxPage::kWidth)),
                            bx::Rounded(page_->Native(TBxPage::kLength)), Font());
    ResetPageFooterSize();
    for (TBxCustomBand* band : *band_list_) band->SetParentReport(this);
    for (int i = 0; i < ControlCount(); ++i)
      if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i))) printable->SetParentReport(this);
    CurrentX = bx::Rounded(page_->Native(TBxPage::kLeftMargin));
    controller_->BuildLists();
    if (TBxEvEnvironment* global = GlobalEnvironment()) {
      global->Prepare();
      globalPrepared = true;
    }
    environment_->SetDatasets(all_data_sets_.get());
    environment_->Prepare();
    environmentPrepared = true;
    EvPageNumber = environment_->GetConstant(kPageNumber);
    EvColumnNumber = environment_->GetConstant(kColumnNumber);
    EvReportTitle = environment_->GetConstant(kReportTitle);
    environment_->SetStringConstant(EvReportTitle, report_title_);
    controllerPrepared = true;
    controller_->Prepare();
    printablesPrepared = true;
    ForEachPrintable(this, [](TBxPrintable* p) { p->Prepare(); });
    run_state_->CompositeRun = compositePart;
    run_state_->BreakInProgress = false;
    RunController();
    if (!compositePart) {
      CurrentX = bx::Rounded(page_->Native(TBxPage::kLeftMargin));
      FLastPage = true;
      if (!Cancelled) EndPage();
      if (exporting_ && export_filter_) export_filter_->Finish();
    } else if (Tag() == 999) {
      // The composite's last report ends its last page; after a cancel no
      // footer follows here either.
      FLastPage = true;
      if (!Cancelled) EndPage();
      if (exporting_ && export_filter_) export_filter_->Finish();
    }
    unprepare();
  } catch (...) {
    Quietly(unprepare);
    Quietly(closeDocument);
    throw;
  }
  closeDocument();
}

// ---- placing bands ----

int TCustomBrisaRep::PrintedPageLength() const { return bx::Rounded(page_->Native(TBxPage::kLength)); }

void TCustomBrisaRep::PlaceBand(TBxCustomBand* band) {
  if (!band) return;
  // A disabled band prints nothing, so it takes no place on the page.
  if (band->AlignToBottom && band->Enabled()) {
    const bool summary = band == bands_->SummaryBand();
    if (summary && !options_.Contains(TBrisaReportOption::LastPageFooter)) {
      FPageFooterSize = 0;
      footer_room_given_up_ = true;
    }
    // Aligning needs a page: a run's first band begins page 1 first (the
    // summary of a page with columns begins a page of its own).
    if (CurrentY == -1 && !(summary && page_->Columns() > 1)) NewColumn();
    const int64_t length = PrintedPageLength();
    const int64_t height = bx::Rounded(band->Size()->NativeLength());
    const int64_t below = bx::Rounded(page_->Native(TBxPage::kBottomMargin) + FPageFooterSize);
    if (length - CurrentY >= bx::Rounded(band->Size()->NativeLength() + page_->Native(TBxPage::kBottomMargin) +
                                         FPageFooterSize))
      CurrentY = Moved(length, -height - below);
  }
  band->Render();
}

void TCustomBrisaRep::PlaceFlowBand(TBxCustomBand* band) {
  if (!band) return;
  ++flow_depth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{flow_depth_};
  PlaceBand(band);
}

int TCustomBrisaRep::AvailableSpace() const {
  if (Available || CurrentY == -1) return 0;
  if (exporting_ && export_filter_ && export_filter_->Streaming()) return PrintedPageLength();
  return bx::Rounded(double(PrintedPageLength()) - page_->Native(TBxPage::kBottomMargin) - FPageFooterSize -
                     CurrentY);
}

bool TCustomBrisaRep::AtFreshColumnTop() const {
  return PageNumber > 1 && fresh_.Page == PageNumber && fresh_.Column == CurrentColumn && fresh_.Y == CurrentY;
}

void TCustomBrisaRep::MarkFreshColumn() { fresh_ = FreshColumn{PageNumber, CurrentColumn, CurrentY}; }

// ---- the page and column flow ----

void TCustomBrisaRep::NewPage() {
  EndPage();
  if (exporting_ && export_filter_) export_filter_->NewPage();
  ++PageNumber;
  ++run_state_->CompositePageCount;
  environment_->SetIntegerConstant(EvPageNumber, PageNumber);
  TBxPrinter* printer = bx_printer_;
  if (printer && (FinalPass || PageNumber == 1)) printer->NewPage();
  CurrentY = bx::Rounded(page_->Native(TBxPage::kTopMargin));
  if (OnStartPage) OnStartPage(this);
  PrintPageBackground();
  if (PageNumber > 1 || (PageNumber == 1 && options_.Contains(TBrisaReportOption::FirstPageHeader)))
    PlaceFlowBand(bands_->PageHeaderBand());
  ColumnTopPosition = CurrentY;
  CurrentColumn = 1;
  if (PageNumber == 1)
    if (TBxCustomBand* title = bands_->TitleBand())
      ColumnTopPosition = Moved(ColumnTopPosition, bx::Rounded(title->Size()->NativeLength()));
  MarkFreshColumn();
}

void TCustomBrisaRep::PrintPageBackground() {
  TBxPrinter* printer = bx_printer_;
  if (!printer) return;
  TCanvas* canvas = FinalPass ? printer->Canvas() : nullptr;
  TBxExportFilter* filter = exporting_ ? export_filter_ : nullptr;
  if (BackgroundColor != clWhite) {
    const TRect rect = Rect(0, 0, bx::Rounded(page_->Native(TBxPage::kWidth) * printer->XFactor()),
                            bx::Rounded(page_->Native(TBxPage::kLength) * printer->YFactor()));
    if (canvas) {
      canvas->Brush()->SetColor(BackgroundColor);
      canvas->Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom);
    }
    if (filter) {
      const double scale = bx::FilterScale(printer);
      TBxShape shape(nullptr);
      shape.SetShape(bxsRectangle);
      shape.Brush()->SetStyle(bsSolid);
      shape.Brush()->SetColor(BackgroundColor);
      shape.Pen()->SetStyle(psClear);
      shape.SetBounds(0, 0, bx::FilterExtent(scale, rect.Width()), bx::FilterExtent(scale, rect.Height()));
      filter->AcceptGraphic(0, 0, &shape);
    }
  }
  if (TBxImage* image = background_control_) {
    TBxPrintableSize& size = *image->Size();
    const int x = printer->XPos(size.Native(TBxPrintableSize::kLeft));
    const int y = printer->YPos(size.Native(TBxPrintableSize::kTop));
    const TRect rect = Bounds(x, y, bx::Rounded(size.Native(TBxPrintableSize::kWidth) * printer->XFactor()),
                              bx::Rounded(size.Native(TBxPrintableSize::kHeight) * printer->YFactor()));
    if (canvas) {
      try {
        TBxImage::DrawPicture(*canvas, *image->Picture(), rect, true, false, printer->XFactor(),
                              printer->YFactor());
      } catch (const std::exception&) {
        // A picture that cannot be drawn leaves the page plain.
      }
    }
    if (filter) filter->AcceptGraphic(x, y, image);
  }
}

void TCustomBrisaRep::NewColumn() {
  const int columns = page_->Columns();
  const int64_t left = bx::Rounded(page_->Native(TBxPage::kLeftMargin));
  const int64_t space = bx::Rounded(page_->Native(TBxPage::kColumnSpace));
  int64_t step = 0;
  if (TBxCustomBand* detail = bands_->DetailBand()) {
    step = bx::Rounded(detail->Size()->NativeWidth());
  } else {
    const int64_t usable = bx::Rounded(page_->Native(TBxPage::kWidth) -
                                       (page_->Native(TBxPage::kLeftMargin) + page_->Native(TBxPage::kRightMargin)));
    step = (usable - space * (columns - 1)) / std::max(1, columns);
  }
  // More columns than the page holds: a column that would not move right,
  // or would start past the printable width, begins a new page instead, so
  // a layout with any number of columns still fills pages.
  const int64_t right = bx::Rounded(page_->Native(TBxPage::kWidth) - page_->Native(TBxPage::kRightMargin));
  const bool noRoom = step + space <= 0 || int64_t(CurrentX) + step + space >= right;
  if (CurrentColumn >= columns || noRoom) {
    CurrentColumn = 1;
    CurrentX = int(left);
    NewPage();
  } else {
    CurrentX = Moved(CurrentX, step + space);
    CurrentY = ColumnTopPosition;
    ++CurrentColumn;
  }
  environment_->SetIntegerConstant(EvColumnNumber, CurrentColumn);
  if (!(PageNumber == 1 && CurrentColumn == 1)) {
    PlaceFlowBand(bands_->ColumnHeaderBand());
    ++flow_depth_;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{flow_depth_};
    controller_->ReprintGroupHeaders();
  }
  MarkFreshColumn();
}

void TCustomBrisaRep::EndPage() {
  if (PageNumber > 0) {
    // The summary gave up the footer's room for the last page; a page that
    // turns out not to be the last keeps its footer above the margin.
    if (footer_room_given_up_ && !FLastPage) {
      footer_room_given_up_ = false;
      ResetPageFooterSize();
    }
    CurrentY = bx::Rounded(page_->Native(TBxPage::kLength) - page_->Native(TBxPage::kBottomMargin) - FPageFooterSize);
    CurrentX = bx::Rounded(page_->Native(TBxPage::kLeftMargin));
    if (!(FLastPage && !options_.Contains(TBrisaReportOption::LastPageFooter)))
      PlaceFlowBand(bands_->PageFooterBand());
    FinishPageContents();
    if (OnEndPage) OnEndPage(this);
  }
  if (exporting_ && export_filter_) export_filter_->EndPage();
}

void TCustomBrisaRep::FinishPageContents() {
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i)); printable && printable != background_control_)
      printable->Print(0, 0);
  TBxPrinter* printer = bx_printer_;
  if (!printer || !(FinalPass || exporting_)) return;
  const TRect rect =
      Rect(printer->XPos(page_->Native(TBxPage::kLeftMargin)), printer->YPos(page_->Native(TBxPage::kTopMargin)),
           printer->XPos(page_->Native(TBxPage::kWidth) - page_->Native(TBxPage::kRightMargin)),
           printer->YPos(page_->Native(TBxPage::kLength) - page_->Native(TBxPage::kBottomMargin)));
  // An export run draws nothing: its printer holds only its first page.
  if (FinalPass && printer->Canvas())
    Frame()->DrawFrame(*printer->Canvas(), rect, printer->XFactor(), printer->YFactor());
  else
    Frame()->HandFrameToFilter(rect, printer->XFactor(), printer->YFactor());
}

void TCustomBrisaRep::ForceColumnBreak() {
  if (Available) return;
  if (NewColumnForced || CurrentColumn > 1)
    NewColumn();
  else
    NewColumnForced = true;
}

void TCustomBrisaRep::ForcePageBreak() {
  if (Available) return;
  if (NoForceNewPage) {
    NoForceNewPage = false;
    return;
  }
  do {
    NewColumn();
  } while (CurrentColumn != 1);
}

void TCustomBrisaRep::ResetPageFooterSize() {
  double size = 0;
  for (TBxCustomBand* band : *band_list_) {
    if (band->BandType() != rbPageFooter || !band->Enabled()) continue;
    size += band->Size()->NativeLength();
    // A damaged chain that loops ends at the first band seen twice.
    std::vector<const TBxCustomBand*> seen{band};
    for (TBxCustomBand* child = band->ChildBand(); child; child = child->ChildBand()) {
      if (std::find(seen.begin(), seen.end(), child) != seen.end()) break;
      seen.push_back(child);
      if (child->Enabled()) size += child->Size()->NativeLength();
    }
  }
  FPageFooterSize = size;
}

void TCustomBrisaRep::Cancel() {
  if (Available) return;
  Cancelled = true;
  if (TBxPrinter* printer = bx_printer_) printer->Cancel();
}
