/*
 * Implements a report panel that owns its page settings, a controller, an expression environment
 * and a list of bands, and lays the bands out as strips stacked down its width. Bands join through
 * AddBand or leave through component notifications. RebuildBandList puts them in print order, and
 * SetBandValues then gives each band its top and width in pixels: changes to the list go through
 * both, in that order, and changes of size, zoom or visibility through SetBandValues.
 * TBrisaRepBands maps fixed slot numbers to band types. Painting draws an optional preview page,
 * the ruler, margins, frame and column marks, and text is measured on a hidden bitmap of screen
 * resolution.
 */
#include "report/engine/BrisaRpt.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "platform/data/DataSet.h"
#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiForms.h"
#include "platform/gui/GuiMessages.h"
#include "report/engine/BxRound.h"

namespace {

// The column marks are looked for over at most this many columns; further
// ones of a damaged layout would sit less than a pixel apart.
constexpr int kMaxColumnWalk = 1000000;

// The stem followed by the smallest whole number from 1 up that names no
// component of the owner.
String NextFreeName(const TComponent* owner, const String& stem) {
  // The owner's FindComponent decides which names are taken: with stem Band and Band1 taken, the
  // result is Band2.
  for (int64_t n = 1;; ++n) {
    String name = stem + os::Utf8ToString(std::to_string(n));
    if (!owner->FindComponent(name)) return name;
  }
}

bool Contains(const std::vector<TBxCustomBand*>& list, const TComponent* band) {
  return std::find(list.begin(), list.end(), band) != list.end();
}

// A layout value in pixels kept inside device coordinates.
int Clamped(int64_t value) {
  // Clamping before narrowing keeps a value such as 5e9 from wrapping when made an int; it becomes
  // kMaxCoordinate instead.
  const auto limit = int64_t(bx::kMaxCoordinate);
  return int(std::clamp(value, -limit, limit));
}

}  // namespace

// ---- band slots ----

bool TBrisaRepBands::SlotType(int index, TBxBandType& type) {
  // Slot 5 and numbers outside 1..7 name no band, and callers then do nothing.
  switch (index) {
    case 1: type = rbTitle; return true;
    case 2: type = rbPageHeader; return true;
    case 3: type = rbColumnHeader; return true;
    case 4: type = rbDetail; return true;
    case 6: type = rbPageFooter; return true;
    case 7: type = rbSummary; return true;
    default: return false;
  }
}

TBxCustomBand* TBrisaRepBands::GetBand(int index) const {
  TBxBandType type;
  if (!SlotType(index, type)) return nullptr;
  // The first band of the slot's type in the owner's list is returned; any later band of that type
  // is not reached.
  for (TBxCustomBand* band : owner_->BandList())
    if (band->BandType() == type) return band;
  return nullptr;
}

void TBrisaRepBands::SetHasBand(int index, bool value) {
  TBxBandType type;
  if (!SlotType(index, type)) return;
  TBxCustomBand* band = GetBand(index);
  // A band is created only when the slot is empty, and only the slot's first band is deleted, so
  // repeating a call with the same value changes nothing.
  if (value && !band)
    owner_->CreateBand(type);
  else if (!value && band)
    delete band;
}

// ---- construction ----

TCustomBrisaRep::TCustomBrisaRep(TComponent* owner)
    : TBxBasePanel(owner),
      controller_(std::make_unique<TBxCustomController>(this)),
      band_list_(std::make_unique<std::vector<TBxCustomBand*>>()),
      spare_list_(std::make_unique<std::vector<TBxCustomBand*>>()),
      environment_(std::make_unique<TBxEvEnvironment>()) {
  // Set here and again in SetController, so any controller the report uses is tied to it.
  controller_->SetParentReport(this);
  controller_->SetSelfCheck(this);
  // Page and column number start at 0 and the title as an empty quoted string.
  environment_->AddFunction(kPageNumber, u"0");
  environment_->AddFunction(kColumnNumber, u"0");
  environment_->AddFunction(kReportTitle, u"''");
  bands_ = std::make_unique<TBrisaRepBands>(this);
  page_ = std::make_unique<TBxPage>(this);
  printer_settings_ = std::make_unique<TBrisaRepPrinterSettings>();
  user_printer_settings_ = std::make_unique<TBrisaRepPrinterSettings>();
  SetColor(clWhite);
  TBxPaperSize paper = TBxPaperSize::Default;
  // A failure to get the default paper size falls back to the default instead of stopping
  // construction.
  try {
    paper = GetDefaultPaperSize();
  } catch (...) {
    paper = TBxPaperSize::Default;
  }
  page_->SetPaperSize(paper);
  // The size is unchanged, so SetBounds skips the custom-page step and only lays out the bands,
  // now that the page exists.
  SetBounds(0, 0, Width(), Height());
  options_ = TBrisaReportOptions{TBrisaReportOption::FirstPageHeader, TBrisaReportOption::LastPageFooter};
  if (!bx::LocaleFacts().Japanese) {
    Font()->SetName(u"Arial");
    Font()->SetSize(10);
  }
  // Scaling is turned off when the owner is a form.
  if (auto* form = dynamic_cast<TCustomForm*>(owner)) form->SetScaled(false);
  bx::SetReportLoaded(false);
  // The report makes no widget of its own: its printers' messages reach it
  // through a hidden receiver.
  message_window_ = std::make_unique<gui::MessageWindow>([this](TMessage& message) { WndProc(message); });
}

TCustomBrisaRep::~TCustomBrisaRep() {
  // The background run is stopped before anything is released.
  StopBackgroundRun();
  // Bands, printables and controllers forget the report before its parts go.
  RemoveFreeNotifications();
  // The printer may still post to the report; it goes first.
  bx_printer_ = nullptr;
  // The rest are released in a fixed order, with the band lists, bands_ and finally the controller
  // last.
  own_printer_.reset();
  xdocument_.reset();
  message_window_.reset();
  reference_.reset();
  environment_.reset();
  description_.clear();
  printer_settings_.reset();
  user_printer_settings_.reset();
  page_.reset();
  spare_list_.reset();
  band_list_.reset();
  bands_.reset();
  controller_.reset();
}

// A null controller is ignored. The new one takes over the old one's print-if-empty flag before
// the move destroys the old one.
void TCustomBrisaRep::SetController(std::unique_ptr<TBxCustomController> controller) {
  if (!controller) return;
  controller->SetParentReport(this);
  controller->SetSelfCheck(this);
  controller->SetPrintIfEmpty(controller_->PrintIfEmpty());
  controller_ = std::move(controller);
}

void TCustomBrisaRep::AddNotifyClient(TBxPrintable* client) { controller_->AddNotifyClient(client); }

// The removed component is dropped from bg_data_sets_ by pointer comparison.
void TCustomBrisaRep::Notification(TComponent* component, TOperation operation) {
  TBxBasePanel::Notification(component, operation);
  if (operation == opRemove)
    bg_data_sets_.erase(std::remove_if(bg_data_sets_.begin(), bg_data_sets_.end(),
                                       [component](TDataSet* ds) { return static_cast<TComponent*>(ds) == component; }),
                        bg_data_sets_.end());
  // A band that goes leaves the list even when it did not say so itself.
  if (operation == opRemove && band_list_ && Contains(*band_list_, component))
    RemoveBand(static_cast<TBxCustomBand*>(component));
}

// ---- units, zoom and layout ----

void TCustomBrisaRep::SetUnits(TBxUnit unit) {
  // The page, every band and every printable child control get the same unit; other controls are
  // skipped.
  page_->SetUnits(unit);
  if (band_list_)
    for (TBxCustomBand* band : *band_list_) band->ApplyUnits(unit);
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i))) printable->Size()->SetUnits(unit);
}

void TCustomBrisaRep::SetZoom(int value) {
  // A zoom outside 1..300 is ignored and nothing changes.
  if (value < 1 || value > 300) return;
  TBxBasePanel::SetZoom(value);
  page_->SetZoom(value);
  page_->SetParentSizes();
  SetBandValues();
}

void TCustomBrisaRep::SetBounds(int left, int top, int width, int height) {
  // Compared before the base call, which changes Width and Height.
  bool resized = width != Width() || height != Height();
  TBxBasePanel::SetBounds(left, top, width, height);
  // Skipped while WhileParentUpdating marks the page's own width and length changes, so that
  // setting them does not start this step again.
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

void TCustomBrisaRep::Loaded() {
  TBxBasePanel::Loaded();
  // The list that was left alone during loading is built and laid out now.
  RebuildBandList();
  SetBandValues();
}

// ---- the band list ----

void TCustomBrisaRep::AddBand(TBxCustomBand* band) {
  // A null band, a missing list or a band already listed is ignored.
  if (!band || !band_list_ || Contains(*band_list_, band)) return;
  band_list_->push_back(band);
  RebuildBandList();
  SetBandValues();
}

void TCustomBrisaRep::RemoveBand(TBxCustomBand* band) {
  if (Destroying() || !band_list_) return;
  // Only the pointer is compared: the band may be going away.
  auto it = std::find(band_list_->begin(), band_list_->end(), band);
  if (it == band_list_->end()) return;
  band_list_->erase(it);
  // Dropped from the spare list too, so the next rebuild cannot bring it back.
  spare_list_->erase(std::remove(spare_list_->begin(), spare_list_->end(), band), spare_list_->end());
  RebuildBandList();
  SetBandValues();
}

void TCustomBrisaRep::RegisterBandChain(TBxCustomBand* band) {
  // Appends the band, then follows its ChildBand chain, skipping children that are being destroyed
  // or already listed. The seen set ends the walk at a repeat, so a chain A, B, A stops at the
  // second A.
  if (!band || band->Destroying() || !spare_list_ || Contains(*spare_list_, band)) return;
  spare_list_->push_back(band);
  std::unordered_set<const TBxCustomBand*> seen{band};
  for (TBxCustomBand* child = band->ChildBand(); child && seen.insert(child).second; child = child->ChildBand())
    if (!child->Destroying() && !Contains(*spare_list_, child)) spare_list_->push_back(child);
}

void TCustomBrisaRep::RebuildBandList() {
  if (!band_list_ || !spare_list_) return;
  // While loading, the order is left as it is and only the rotation below is applied.
  if (!ComponentState().Contains(csLoading)) {
    SetControllerBands();
    controller_->BuildLists();
    spare_list_->clear();
    const std::vector<TBxCustomBand*> current = *band_list_;
    auto registerType = [&](TBxBandType type) {
      for (TBxCustomBand* band : current)
        if (band->BandType() == type) RegisterBandChain(band);
    };
    // Order: page headers, title bands when bands_ reports a title, column headers, the
    // controller's bands, page footers, then every band once more; those already registered are
    // skipped, so bands of no listed type keep their order at the end.
    registerType(rbPageHeader);
    if (bands_ && bands_->HasTitle()) registerType(rbTitle);
    registerType(rbColumnHeader);
    controller_->RegisterBands();
    registerType(rbPageFooter);
    for (TBxCustomBand* band : current) RegisterBandChain(band);
    // The rebuilt list becomes the band list and a fresh empty spare list is made.
    band_list_ = std::move(spare_list_);
    spare_list_ = std::make_unique<std::vector<TBxCustomBand*>>();
  }
  // Rotating by the count gives the same order, so only the remainder is
  // done: a huge value costs no more than a small one.
  const int count = int(band_list_->size());
  // Rotates left by the remainder: with 4 bands and a value of 6, the first two bands move to the
  // end. Zero or negative values leave the order unchanged.
  if (count > 0 && rotate_bands_ > 0)
    std::rotate(band_list_->begin(), band_list_->begin() + rotate_bands_ % count, band_list_->end());
}

void TCustomBrisaRep::SetBandValues() {
  if (!page_ || !band_list_ || Destroying() || ComponentState().Contains(csLoading)) return;
  const TBxUnit unit = Units();
  // The layout is worked out in pixels, and the unit in use is restored at the end.
  SetUnits(TBxUnit::Pixels);
  auto rounded = [](double value) { return int64_t(bx::Rounded(value)); };
  int64_t y = rounded(page_->TopMargin());
  const int64_t left = rounded(page_->LeftMargin());
  const int64_t fullWidth = int64_t(Width()) - rounded(page_->LeftMargin() + page_->RightMargin());
  const int64_t columns = std::max(1, page_->Columns());
  // Example: width 800 less margins 50 and 50 leaves 700; three columns with a space of 20 give
  // (700 - 40) / 3 = 220 by integer division. A column count below 1 counts as 1.
  const int64_t columnWidth = (fullWidth - rounded(page_->ColumnSpace()) * (columns - 1)) / columns;
  const bool rowByRow = page_->PrintOrder() == TBxPrintOrder::RowByRow;
  for (TBxCustomBand* band : std::vector<TBxCustomBand*>(*band_list_)) {
    if (band->Destroying()) continue;
    band->SetParentUpdating(true);
    // Hidden bands are all placed at the page length, below the page, while y still adds up their
    // heights.
    const int64_t top = hide_bands_ ? rounded(page_->Length()) : y;
    band->SetBounds(Clamped(left), Clamped(top), band->Width(), band->Height());
    TBxBandType type = band->BandType();
    // A child band takes the width rule of its root band's type.
    if (auto* child = dynamic_cast<TBxChildBand*>(band); child && type == rbChild)
      if (TBxCustomBand* root = child->RootBand()) type = root->BandType();
    // These types span the full width; group bands do so only when printing row by row, and all
    // others get one column's width.
    const bool full = type == rbTitle || type == rbPageHeader || type == rbPageFooter || type == rbSummary ||
                      type == rbOverlay || ((type == rbGroupHeader || type == rbGroupFooter) && rowByRow);
    band->Size()->SetWidth(double(Clamped(full ? fullWidth : columnWidth)));
    band->SetParentUpdating(false);
    // The next band starts directly below this one.
    y += band->Height();
  }
  SetUnits(unit);
}

TBxBand* TCustomBrisaRep::CreateBand(TBxBandType type) {
  // There is no designer to ask for an owner or a name: the report's owner
  // (the report itself when it has none) owns the band.
  TComponent* owner = Owner() ? Owner() : this;
  // The band is parented to the report and named with the first free number after its type's name.
  auto* band = new TBxBand(owner);
  band->SetParent(this);
  band->SetBandType(type);
  band->SetName(NextFreeName(owner, bx::BandTypeName(type)));
  return band;
}

void TCustomBrisaRep::SetHideBands(bool value) {
  if (value == hide_bands_) return;
  hide_bands_ = value;
  SetBandValues();
}

void TCustomBrisaRep::SetRotateBands(int value) {
  if (value == rotate_bands_) return;
  rotate_bands_ = value;
  RebuildBandList();
  SetBandValues();
}

void TCustomBrisaRep::Modify() {
  // The preview page is dropped, so the next paint cannot show content that is out of date.
  if (!modified_) modified_ = true;
  preview_page_.reset();
  Invalidate();
}

void TCustomBrisaRep::SetPreviewPage(std::unique_ptr<TMetafile> page) {
  preview_page_ = std::move(page);
  Invalidate();
}

void TCustomBrisaRep::SetBxPrinter(std::unique_ptr<TBxPrinter> printer) {
  // The reference moves first: the printer freed may still make its
  // preview let go of it.
  bx_printer_ = printer.get();
  std::swap(own_printer_, printer);
  // A background thread that holds the old printer lets go of it before the reset below frees it.
  if (bg_thread_ && printer && bg_thread_->BxPrinter() == printer.get()) bg_thread_->ForgetPrinter();
  printer.reset();
}

QObject* TCustomBrisaRep::Handle() const { return message_window_.get(); }

void TCustomBrisaRep::SetExportFilter(TBxExportFilter* filter) {
  export_filter_ = filter;
  // Exporting is true exactly when a filter is set.
  exporting_ = filter != nullptr;
}

// ---- measuring ----

TCanvas& TCustomBrisaRep::ReferenceCanvas() {
  // One memory surface of the screen's resolution, made on first use: a
  // font measures as many pixels as it has on the screen, whose pixels the
  // sizes convert with.
  if (!reference_) {
    // Only text extents are measured, so a 1x1 bitmap is enough.
    reference_ = std::make_unique<TBitmap>(1, 1);
    const int ppi = gfx::ScreenPixelsPerInch();
    reference_->SetPixelsPerInch(ppi, ppi);
  }
  return *reference_->Canvas();
}

int TCustomBrisaRep::TextWidth(const TFont& font, const String& text) {
  try {
    TCanvas& canvas = ReferenceCanvas();
    canvas.SetFont(font);
    // One pixel is added to the measured width; any std::exception gives 0.
    return canvas.TextExtent(text).cx + 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int TCustomBrisaRep::TextHeight(const TFont& font, const String& text) {
  try {
    TCanvas& canvas = ReferenceCanvas();
    canvas.SetFont(font);
    // The height is measured on "A", so every string in one font gets the same height.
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
  // Width, the left and right margins and the column space convert as horizontal values, and every
  // other index as vertical.
  return bx::Rounded(page_->FromNative(TBxUnit::Pixels, index == TBxPage::kWidth || index == TBxPage::kLeftMargin ||
                                                            index == TBxPage::kRightMargin ||
                                                            index == TBxPage::kColumnSpace,
                                       page_->Native(index)));
}

void TCustomBrisaRep::Paint(TCanvas& canvas) {
  TBxBasePanel::Paint(canvas);
  // Painting clears the modified flag that Modify sets.
  modified_ = false;
  // The preview is stretched over the whole panel first, and the ruler, margins, frame and column
  // marks are drawn over it.
  if (preview_page_ && !preview_page_->Empty()) canvas.StretchDraw(Rect(0, 0, Width(), Height()), *preview_page_);
  if (page_->Ruler()) PaintRuler(canvas, Units());
  PaintMargins(canvas);
  PaintFrame(canvas);
  PaintColumns(canvas);
}

void TCustomBrisaRep::PaintRuler(TCanvas& canvas, TBxUnit unit) {
  // The font size is made positive before the ruler is drawn.
  SetFontSize(std::abs(Font()->Size()));
  TBxBasePanel::PaintRuler(canvas, unit);
}

void TCustomBrisaRep::PaintMargins(TCanvas& canvas) {
  const TBxDesignColors& scheme = bx::DesignColors();
  canvas.Pen()->SetStyle(scheme.MarginStyle);
  canvas.Pen()->SetColor(scheme.MarginColor);
  canvas.Pen()->SetWidth(1);
  canvas.Brush()->SetStyle(bsClear);
  // The margin rectangle is inset from the panel's own edges, not from the page width.
  canvas.Rectangle(PagePixels(TBxPage::kLeftMargin), PagePixels(TBxPage::kTopMargin),
                   Width() - PagePixels(TBxPage::kRightMargin), Height() - PagePixels(TBxPage::kBottomMargin));
  canvas.Pen()->SetStyle(psSolid);
}

void TCustomBrisaRep::PaintFrame(TCanvas& canvas) {
  TBxFrame* frame = Frame();
  // Nothing is drawn when no side of the frame is on.
  if (!frame->AnyFrame()) return;
  frame->ApplyPen(*canvas.Pen());
  auto px = [this](bool horizontal, double native) {
    return bx::Rounded(page_->FromNative(TBxUnit::Pixels, horizontal, native));
  };
  const int left = PagePixels(TBxPage::kLeftMargin);
  const int top = PagePixels(TBxPage::kTopMargin);
  // The right and bottom lines lie one pixel inside the margin edges.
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
  // Fewer than two columns need no marks.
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
  // Both marks move by g plus the space from one column to the next. A
  // damaged layout may ask for any number of columns: a mark on the pixel of
  // the one before it shows nothing new, and the walk ends once the marks
  // have left the panel or stopped moving.
  const double step = g + space;
  const int lastPixel = Width();
  int drawnEnd = 0, drawnStart = 0;
  auto mark = [&](int x, int& drawn, int f) {
    if (f > 1 && x == drawn) return;
    drawn = x;
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, top);
  };
  for (int f = 1; f < columns && f <= kMaxColumnWalk; ++f) {
    // Column f ends at left + g*f + space*(f-1), and the next one starts a space later. With left
    // 50, g 200 and space 20: column 1 ends at 250 and column 2 starts at 270; column 2 ends at
    // 470 and column 3 starts at 490.
    int end = bx::Rounded(left + double(g) * f + space * (f - 1));
    int start = bx::Rounded(left + (space + g) * f);
    // From the second column on, the walk stops when the step is zero or when both marks have
    // passed the panel's right edge (or, for a negative step, its left edge).
    if (f > 1 && (step == 0 || (step > 0 && std::min(end, start) > lastPixel) || (step < 0 && std::max(end, start) < 0)))
      break;
    mark(end, drawnEnd, f);
    mark(start, drawnStart, f);
  }
  // The pen style is set back to solid for later drawing.
  canvas.Pen()->SetStyle(psSolid);
}
