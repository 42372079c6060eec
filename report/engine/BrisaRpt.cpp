#include "report/engine/BrisaRpt.h"

#include "platform/graphics/GfxBitmap.h"
#include "platform/gui/GuiForms.h"
#include "report/engine/BxRound.h"

// ---- construction ----

TCustomBrisaRep::TCustomBrisaRep(TComponent* owner)
    : TBxBasePanel(owner), environment_(std::make_unique<TBxEvEnvironment>()) {
  environment_->AddFunction(kPageNumber, u"0");
  environment_->AddFunction(kColumnNumber, u"0");
  environment_->AddFunction(kReportTitle, u"''");
  page_ = std::make_unique<TBxPage>(this);
  printer_settings_ = std::make_unique<TBrisaRepPrinterSettings>();
  user_printer_settings_ = std::make_unique<TBrisaRepPrinterSettings>();
  SetColor(clWhite);
  TBxPaperSize paper = TBxPaperSize::Default;
  try {
    paper = GetDefaultPaperSize();
  } catch (...) {
    paper = TBxPaperSize::Default;
  }
  page_->SetPaperSize(paper);
  SetBounds(0, 0, Width(), Height());
  options_ = TBrisaReportOptions{TBrisaReportOption::FirstPageHeader, TBrisaReportOption::LastPageFooter};
  if (!bx::LocaleFacts().Japanese) {
    Font()->SetName(u"Arial");
    Font()->SetSize(10);
  }
  if (auto* form = dynamic_cast<TCustomForm*>(owner)) form->SetScaled(false);
  bx::SetReportLoaded(false);
}

TCustomBrisaRep::~TCustomBrisaRep() {
  // The printer may still post to the report; it goes first.
  bx_printer_.reset();
  reference_.reset();
  environment_.reset();
  description_.clear();
  printer_settings_.reset();
  user_printer_settings_.reset();
  page_.reset();
}

// ---- units, zoom and layout ----

void TCustomBrisaRep::SetUnits(TBxUnit unit) {
  page_->SetUnits(unit);
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i))) printable->Size()->SetUnits(unit);
}

void TCustomBrisaRep::SetZoom(int value) {
  if (value < 1 || value > 300) return;
  TBxBasePanel::SetZoom(value);
  page_->SetZoom(value);
  page_->SetParentSizes();
  SetBandValues();
}

void TCustomBrisaRep::SetBounds(int left, int top, int width, int height) {
  bool resized = width != Width() || height != Height();
  TBxBasePanel::SetBounds(left, top, width, height);
  if (page_ && !page_->ParentUpdating() && resized && page_->PaperSize() == TBxPaperSize::Custom) {
    // A custom page follows the panel: its size becomes the page's.
    page_->SwitchToPixels();
    page_->WhileParentUpdating([&] {
      page_->SetWidth(Width());
      page_->SetLength(Height());
    });
    page_->RestoreUnits();
  }
  SetBandValues();
}

void TCustomBrisaRep::Modify() {
  if (!modified_) modified_ = true;
  preview_page_.reset();
  Invalidate();
}

void TCustomBrisaRep::SetPreviewPage(std::unique_ptr<TMetafile> page) {
  preview_page_ = std::move(page);
  Invalidate();
}

void TCustomBrisaRep::SetExportFilter(TBxExportFilter* filter) {
  export_filter_ = filter;
  exporting_ = filter != nullptr;
}

// ---- measuring ----

TCanvas& TCustomBrisaRep::ReferenceCanvas() {
  // One memory surface of the screen's resolution, made on first use.
  if (!reference_) reference_ = std::make_unique<TBitmap>(1, 1);
  return *reference_->Canvas();
}

int TCustomBrisaRep::TextWidth(const TFont& font, const String& text) {
  try {
    TCanvas& canvas = ReferenceCanvas();
    canvas.SetFont(font);
    return canvas.TextExtent(text).cx + 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int TCustomBrisaRep::TextHeight(const TFont& font, const String& text) {
  try {
    TCanvas& canvas = ReferenceCanvas();
    canvas.SetFont(font);
    return canvas.TextExtent(u"A").cy;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- the printer's parent report ----

int TCustomBrisaRep::PageWidth() const { return bx::Rounded(page_->Native(TBxPage::kWidth)); }
int TCustomBrisaRep::PageLength() const { return bx::Rounded(page_->Native(TBxPage::kLength)); }

void TCustomBrisaRep::AfterPrint() {
  if (OnAfterPrint) OnAfterPrint(this);
}

// ---- design-time face ----

int TCustomBrisaRep::PagePixels(int index) const {
  return bx::Rounded(page_->FromNative(TBxUnit::Pixels, index == TBxPage::kWidth || index == TBxPage::kLeftMargin ||
                                                            index == TBxPage::kRightMargin ||
                                                            index == TBxPage::kColumnSpace,
                                       page_->Native(index)));
}

void TCustomBrisaRep::Paint(TCanvas& canvas) {
  TBxBasePanel::Paint(canvas);
  modified_ = false;
  if (preview_page_ && !preview_page_->Empty()) canvas.StretchDraw(Rect(0, 0, Width(), Height()), *preview_page_);
  if (page_->Ruler()) PaintRuler(canvas, Units());
  PaintMargins(canvas);
  PaintFrame(canvas);
  PaintColumns(canvas);
}

void TCustomBrisaRep::PaintRuler(TCanvas& canvas, TBxUnit unit) {
  SetFontSize(std::abs(Font()->Size()));
  TBxBasePanel::PaintRuler(canvas, unit);
}

void TCustomBrisaRep::PaintMargins(TCanvas& canvas) {
  const TBxDesignColors& scheme = bx::DesignColors();
  canvas.Pen()->SetStyle(scheme.MarginStyle);
  canvas.Pen()->SetColor(scheme.MarginColor);
  canvas.Pen()->SetWidth(1);
  canvas.Brush()->SetStyle(bsClear);
  canvas.Rectangle(PagePixels(TBxPage::kLeftMargin), PagePixels(TBxPage::kTopMargin),
                   Width() - PagePixels(TBxPage::kRightMargin), Height() - PagePixels(TBxPage::kBottomMargin));
  canvas.Pen()->SetStyle(psSolid);
}

void TCustomBrisaRep::PaintFrame(TCanvas& canvas) {
  TBxFrame* frame = Frame();
  if (!frame->AnyFrame()) return;
  frame->ApplyPen(*canvas.Pen());
  auto px = [this](bool horizontal, double native) {
    return bx::Rounded(page_->FromNative(TBxUnit::Pixels, horizontal, native));
  };
  const int left = PagePixels(TBxPage::kLeftMargin);
  const int top = PagePixels(TBxPage::kTopMargin);
  const int right = px(true, page_->Native(TBxPage::kWidth) - page_->Native(TBxPage::kRightMargin)) - 1;
  const int bottom = px(false, page_->Native(TBxPage::kLength) - page_->Native(TBxPage::kBottomMargin)) - 1;
  auto line = [&](int x1, int y1, int x2, int y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  if (frame->DrawTop()) line(left, top, right, top);
  if (frame->DrawBottom()) line(left, bottom, right, bottom);
  if (frame->DrawLeft()) line(left, top, left, bottom);
  if (frame->DrawRight()) line(right, top, right, bottom);
}

void TCustomBrisaRep::PaintColumns(TCanvas& canvas) {
  const int columns = page_->Columns();
  if (columns < 2) return;
  const TBxDesignColors& scheme = bx::DesignColors();
  canvas.Pen()->SetWidth(1);
  canvas.Pen()->SetStyle(scheme.MarginStyle);
  canvas.Pen()->SetColor(scheme.MarginColor);
  auto px = [this](double native) { return page_->FromNative(TBxUnit::Pixels, true, native); };
  const double left = px(page_->Native(TBxPage::kLeftMargin));
  const double space = px(page_->Native(TBxPage::kColumnSpace));
  const double usable = px(page_->Native(TBxPage::kWidth)) - left - px(page_->Native(TBxPage::kRightMargin));
  const int g = bx::Rounded((usable - space * (columns - 1)) / columns);
  const int top = PagePixels(TBxPage::kTopMargin);
  for (int f = 1; f < columns; ++f) {
    int end = bx::Rounded(left + double(g) * f + space * (f - 1));
    int start = bx::Rounded(left + (space + g) * f);
    canvas.MoveTo(end, 0);
    canvas.LineTo(end, top);
    canvas.MoveTo(start, 0);
    canvas.LineTo(start, top);
  }
  canvas.Pen()->SetStyle(psSolid);
}
