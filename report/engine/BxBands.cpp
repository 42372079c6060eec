#include "report/engine/BxBands.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "platform/graphics/GfxScreen.h"
#include "platform/gui/GuiApplication.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxController.h"
#include "report/engine/BxRound.h"

namespace {

struct BandTexts {
  const char16_t* Caption;
  const char16_t* Name;
};

constexpr BandTexts kBandTexts[] = {
    {u"Title", u"TitleBand"},
    {u"Page Header", u"PageHeaderBand"},
    {u"Detail", u"DetailBand"},
    {u"Page Footer", u"PageFooterBand"},
    {u"Summary", u"SummaryBand"},
    {u"Group Header", u"GroupHeaderBand"},
    {u"Group Footer", u"GroupFooterBand"},
    {u"Sub Detail", u"SubDetailBand"},
    {u"Column Header", u"ColumnHeaderBand"},
    {u"Overlay", u"OverlayBand"},
    {u"Wild", u"WildBand"},
    {u"Child", u"ChildBand"},
};

const BandTexts* TextsOf(TBxBandType type) {
  int index = int(type);
  if (index < 0 || index >= int(std::size(kBandTexts))) return nullptr;
  return &kBandTexts[index];
}

// True when following `next` from `start` reaches `target`. A damaged chain
// that loops without reaching it ends at the first band seen twice.
template <class Next>
bool ChainReaches(TBxCustomBand* start, const TBxCustomBand* target, Next next) {
  std::unordered_set<const TBxCustomBand*> seen;
  for (TBxCustomBand* band = start; band; band = next(band)) {
    if (band == target) return true;
    if (!seen.insert(band).second) return false;
  }
  return false;
}

}  // namespace

namespace bx {

const char16_t* const kCircularLinking = u"Circular linking not allowed";

String BandTypeCaption(TBxBandType type) {
  const BandTexts* texts = TextsOf(type);
  return texts ? String(texts->Caption) : String();
}

String BandTypeName(TBxBandType type) {
  const BandTexts* texts = TextsOf(type);
  return texts ? String(texts->Name) : String();
}

void RefuseCircularLink(const TComponent* component) {
  if (!component || !component->ComponentState().Contains(csDesigning)) return;
  if (TApplication* app = Application()) app->MessageBox(kCircularLinking, app->Title());
}

}  // namespace bx

// ---- TBxCustomBand ----

TBxCustomBand::TBxCustomBand(TComponent* owner)
    : TBxBasePanel(owner), size_(std::make_unique<TBxBandSize>(this)) {
  SetColor(clWhite);
  size_->SwitchToPixels();
  size_->SetHeight(kDefaultHeight);
  size_->RestoreUnits();
}

TBxCustomBand::~TBxCustomBand() {
  // Child bands, linking bands and the report drop their references while
  // the band is still whole; then it leaves the report's band list.
  RemoveFreeNotifications();
  if (parent_report_) parent_report_->RemoveBand(this);
}

void TBxCustomBand::SetParentReport(TCustomBrisaRep* report) {
  parent_report_ = report;
  size_->SetParentReport(report);
  if (report) report->FreeNotification(this);
}

void TBxCustomBand::SetBandType(TBxBandType value) {
  if (value == band_type_) return;
  band_type_ = value;
  ReorderReport();
  Invalidate();
}

void TBxCustomBand::ReorderReport() {
  if (!parent_report_ || parent_report_->Destroying() || Destroying()) return;
  parent_report_->RebuildBandList();
  parent_report_->SetBandValues();
}

void TBxCustomBand::SetEnabled(bool value) {
  TBxBasePanel::SetEnabled(value);
  Invalidate();
}

void TBxCustomBand::SetLinkBand(TBxCustomBand* value) {
  if (value == link_band_) return;
  if (ChainReaches(value, this, [](TBxCustomBand* band) { return band->link_band_; })) {
    bx::RefuseCircularLink(this);
    return;
  }
  link_band_ = value;
  if (value) value->FreeNotification(this);
}

void TBxCustomBand::SetNotifyController(TBxCustomController* controller) {
  notify_controller_ = controller;
  if (controller) controller->FreeNotification(this);
}

TBxChildBand* TBxCustomBand::ChildBand() const {
  if (!parent_report_) return nullptr;
  for (TBxCustomBand* band : parent_report_->BandList())
    if (band->BandType() == rbChild)
      if (auto* child = dynamic_cast<TBxChildBand*>(band); child && child->ParentBand() == this) return child;
  return nullptr;
}

void TBxCustomBand::SetHasChild(bool value) {
  TBxChildBand* child = ChildBand();
  if (value == (child != nullptr)) return;
  if (value) {
    // Owned by the band's owner; a band without an owner keeps it itself.
    auto* made = new TBxChildBand(Owner() ? Owner() : this);
    made->SetParent(Parent());
    made->SetParentBand(this);
    return;
  }
  if (TBxChildBand* grandChild = child->ChildBand()) grandChild->SetParentBand(this);
  delete child;
}

TBxPrintable* TBxCustomBand::AddPrintable(const TBxClassRef<TBxPrintable>& printableClass) {
  std::unique_ptr<TBxPrintable> made = printableClass.Create();
  if (!made) return nullptr;
  TBxPrintable* printable = made.release();
  (Owner() ? Owner() : this)->InsertComponent(printable);
  printable->SetParent(this);
  printable->SetBounds(0, printable->Top(), 10, printable->Height());
  // Right of every printable already on the band, with a gap of 10 pixels.
  int64_t left = 1;
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* other = dynamic_cast<TBxPrintable*>(Controls(i))) {
      int64_t right = int64_t(other->Left()) + other->Width();
      if (left < right) left = right + 10;
    }
  printable->SetLeft(int(std::min<int64_t>(left, int64_t(bx::kMaxCoordinate))));
  return printable;
}

void TBxCustomBand::ApplyUnits(TBxUnit unit) {
  size_->SetUnits(unit);
  for (int i = 0; i < ControlCount(); ++i)
    if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i))) printable->Size()->SetUnits(unit);
  Invalidate();
}

void TBxCustomBand::SetZoom(int value) {
  if (value <= 0) return;
  TBxBasePanel::SetZoom(value);
  size_->SetZoom(value);
  size_->SetParentSizes();
}

void TBxCustomBand::SetBounds(int left, int top, int width, int height) {
  if (ComponentState().Contains(csLoading)) {
    if (height != kDefaultHeight) LoadedHeight = height;
    return;
  }
  if (!parent_report_) TBxBasePanel::SetBounds(left, top, width, height);
  if (size_->ParentUpdating()) {
    TBxBasePanel::SetBounds(left, top, width, height);
    if (parent_report_ && !parent_updating_) parent_report_->SetBandValues();
    for (int i = 0; i < ControlCount(); ++i)
      if (auto* printable = dynamic_cast<TBxPrintable*>(Controls(i)); printable && printable->AlignToBand())
        printable->Notify(this, 2);
    return;
  }
  // A user resizing the band: the height goes to the size object, the
  // width always comes from the report's layout.
  if (height != bx::Rounded(size_->FromNative(TBxUnit::Pixels, false, size_->NativeLength()))) {
    size_->SwitchToPixels();
    size_->SetHeight(height);
    size_->RestoreUnits();
  }
  if (left != Left() || top != Top()) TBxBasePanel::SetBounds(left, top, Width(), Height());
  // The report's own layout moves bands without marking the report changed.
  if (parent_report_ && !parent_updating_) parent_report_->Modify();
}

void TBxCustomBand::SetParent(TWinControl* parent) {
  if (parent_report_ && Parent() == parent_report_) parent_report_->RemoveBand(this);
  // Bands do not nest: a band put on a band goes to that band's parent.
  if (auto* band = dynamic_cast<TBxCustomBand*>(parent)) parent = band->Parent();
  TBxBasePanel::SetParent(parent);
  if (auto* report = dynamic_cast<TCustomBrisaRep*>(parent)) {
    SetParentReport(report);
    size_->SetUnits(report->Units());
    report->AddBand(this);
    SetZoom(report->Zoom());
  }
}

void TBxCustomBand::Loaded() {
  TBxBasePanel::Loaded();
  size_->Loaded();
  if (LoadedHeight != kDefaultHeight && Height() == kDefaultHeight) SetHeight(LoadedHeight);
}

void TBxCustomBand::Notification(TComponent* component, TOperation operation) {
  TBxBasePanel::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == link_band_) link_band_ = nullptr;
  if (component == notify_controller_) notify_controller_ = nullptr;
  if (component == parent_report_) {
    parent_report_ = nullptr;
    size_->SetParentReport(nullptr);
  }
}

void TBxCustomBand::PaintRuler(TCanvas& canvas, TBxUnit unit) {
  if (parent_report_) SetFontSize(std::abs(parent_report_->Font()->Size()));
  TBxBasePanel::PaintRuler(canvas, unit);
}

void TBxCustomBand::Paint(TCanvas& canvas) {
  TBxBasePanel::Paint(canvas);
  if (parent_report_ && parent_report_->Page()->Ruler()) PaintRuler(canvas, parent_report_->Units());
  const TBxDesignColors& scheme = bx::DesignColors();
  const int right = Width() - 1, bottom = Height() - 1;
  canvas.Pen()->SetStyle(scheme.BandOutlineStyle);
  canvas.Pen()->SetColor(scheme.BandOutlineColor);
  canvas.Pen()->SetWidth(1);
  canvas.MoveTo(0, 0);
  canvas.LineTo(right, 0);
  canvas.LineTo(right, bottom);
  canvas.LineTo(0, bottom);
  canvas.LineTo(0, 0);
  canvas.Pen()->SetStyle(psSolid);
  const double screen = gfx::ScreenPixelsPerInch() / 254.0;
  Frame()->DrawFrame(canvas, Rect(0, 0, right, bottom), screen, screen);
  canvas.Font()->SetName(scheme.RulerFontName);
  canvas.Font()->SetSize(scheme.RulerFontSize);
  canvas.Font()->SetColor(scheme.RulerFontColor);
  canvas.SetBkMode(TRANSPARENT);
  String caption;
  GetBandTypeCaption(caption);
  canvas.TextOut(2, Height() - canvas.TextHeight(u"W") - 4, caption);
}

// ---- TBxChildBand ----

TBxChildBand::TBxChildBand(TComponent* owner) : TBxCustomBand(owner) {
  SetBandTypeField(rbChild);
  print_order_ = cboAfterParent;
}

TBxCustomBand* TBxChildBand::RootBand() const {
  std::unordered_set<const TBxCustomBand*> seen{this};
  TBxCustomBand* band = parent_band_;
  while (band) {
    auto* child = dynamic_cast<TBxChildBand*>(band);
    if (!child || child->BandType() != rbChild) return band;
    if (!seen.insert(band).second) return nullptr;
    band = child->parent_band_;
  }
  return nullptr;
}

void TBxChildBand::SetParentBand(TBxCustomBand* value) {
  if (value == parent_band_) return;
  auto up = [](TBxCustomBand* band) -> TBxCustomBand* {
    auto* child = dynamic_cast<TBxChildBand*>(band);
    return child ? child->parent_band_ : nullptr;
  };
  if (ChainReaches(value, this, up)) {
    bx::RefuseCircularLink(this);
    return;
  }
  if (!ParentReport()) return;
  parent_band_ = value;
  if (value) value->FreeNotification(this);
  ReorderReport();
}

void TBxChildBand::Notification(TComponent* component, TOperation operation) {
  TBxCustomBand::Notification(component, operation);
  if (operation == opRemove && component == parent_band_) {
    parent_band_ = nullptr;
    ReorderReport();
  }
}
