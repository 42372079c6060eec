// Bands: the horizontal strips of a report (title, page header, detail,
// group header, summary and so on) that hold printable controls.
//
// A band keeps its height in report units (its size object) and takes its
// left, top and width from the report's layout; a user resizing it changes
// only the height. Bands never nest: a band put on a band goes to that
// band's report. A child band follows (or precedes) the band it names as its
// parent band, and child bands chain; a linked band makes a band keep room
// for the chain that follows it. Chains that lead back to a band are
// refused, with a message box only for components being designed.
//
// Placing a band on a page (`Render`: fitting, breaking, background,
// printing passes that break while printables have content left, frame and
// frame lines, export) is driven by the report run (BxBandsRender.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "report/engine/BxClassRef.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxUnits.h"

class TBxCustomController;
class TBxChildBand;

// A fixed underlying type, so a number outside the list (a damaged saved report, a caller's
// cast) is still a value of the type that the lookups answer as unknown.
enum TBxBandType : int {
  rbTitle, rbPageHeader, rbDetail, rbPageFooter, rbSummary, rbGroupHeader, rbGroupFooter, rbSubDetail,
  rbColumnHeader, rbOverlay, rbWild, rbChild
};
enum TCBPrintOrder { cboBeforeParent, cboAfterParent, cboBeforeAndAfter };

class TBxCustomBand;
// Asked before printing; clearing `printBand` vetoes the band.
using TBxBandBeforePrintEvent = std::function<void(TBxCustomBand* sender, bool& printBand)>;
// Told after printing, with whether the band printed.
using TBxBandAfterPrintEvent = std::function<void(TBxCustomBand* sender, bool bandPrinted)>;

namespace bx {
// The caption painted on a band of the type at design time.
String BandTypeCaption(TBxBandType type);
// The stem new bands of the type are named with.
String BandTypeName(TBxBandType type);
// The text of a refused circular chain.
extern const char16_t* const kCircularLinking;
// Tells a user who is designing `component` that a chain was refused; a
// component not being designed refuses silently.
void RefuseCircularLink(const TComponent* component);
}  // namespace bx

class TBxCustomBand : public TBxBasePanel {
 public:
  // The band's default height in pixels, also the "nothing seen" value of
  // `LoadedHeight`.
  static constexpr int kDefaultHeight = 40;

  explicit TBxCustomBand(TComponent* owner);
  ~TBxCustomBand() override;

  virtual void GetBandTypeCaption(String& text) const { text = bx::BandTypeCaption(band_type_); }
  virtual void GetBandTypeName(String& text) const { text = bx::BandTypeName(band_type_); }
  virtual void SetParentReport(TCustomBrisaRep* report);

  TBxBandType BandType() const { return band_type_; }
  // Re-orders the report's bands and lays them out again.
  void SetBandType(TBxBandType value);
  TBxBandSize* Size() const { return size_.get(); }
  // Also the platform control's state; repaints.
  void SetEnabled(bool value) override;
  TBxCustomBand* LinkBand() const { return link_band_; }
  // A chain of linked bands that leads back to this band is refused.
  void SetLinkBand(TBxCustomBand* value);
  double Expanded() const { return expanded_; }
  TCustomBrisaRep* ParentReport() const { return parent_report_; }
  TBxCustomController* NotifyController() const { return notify_controller_; }
  void SetNotifyController(TBxCustomController* controller);
  // The child band in the report's band list whose parent band is this
  // band; none when the band has no report.
  TBxChildBand* ChildBand() const;
  bool HasChild() const { return ChildBand() != nullptr; }
  // True makes a child band owned by this band's owner; false destroys it
  // after handing its own child, if any, to this band.
  void SetHasChild(bool value);
  // Marks the band as being changed by the report's layout.
  bool ParentUpdating() const { return parent_updating_; }
  void SetParentUpdating(bool value) { parent_updating_ = value; }

  // ---- placing, stretching and breaking (the report run) ----
  // Places and prints the band now at the report's current position.
  void Render();
  // A printable asks for `value` more height (0.1 mm). False, with nothing
  // changed, when the page has no room for it; true when the band had
  // grown enough already (then `newExpansion` is what it has).
  bool ExpandBand(double value, double& newExpansion, bool& hasExpanded);
  // Whether the page has room for the band grown by `value` more.
  bool CanExpand(double value) const;
  // The height the band will need once its stretching printables print.
  double ExpandedHeight();

  // Makes a printable of the class owned by the band's owner and puts it on
  // the band to the right of the printables already there.
  TBxPrintable* AddPrintable(const TBxClassRef<TBxPrintable>& printableClass);
  // The band's size and those of its printables take the unit.
  void ApplyUnits(TBxUnit unit);

  void SetZoom(int value) override;
  void Paint(TCanvas& canvas) override;
  void PaintRuler(TCanvas& canvas, TBxUnit unit) override;
  void SetBounds(int left, int top, int width, int height) override;
  void SetParent(TWinControl* parent) override;
  void Loaded() override;
  TCustomBrisaRep* PanelReport() const override { return parent_report_; }
  TBxUnitBase* PanelSize() const override { return size_.get(); }

  // ---- published flags read by the report run ----
  bool AlignToBottom = false;
  bool ForceNewColumn = false;
  bool ForceNewPage = false;
  bool KeepOnOnePage = false;
  bool PreCaluculateBandHeight = false;
  bool TransparentBand = false;
  TBxBandBeforePrintEvent BeforePrint;
  TBxBandAfterPrintEvent AfterPrint;

  // ---- state of the current placement (the report run) ----
  double FExpandedHeight = 0;
  TRect BandFrameRect;
  // The height seen while loading, applied at its end.
  int LoadedHeight = kDefaultHeight;
  bool ButtonDown = false;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // Only the child band class changes the type it is made with.
  void SetBandTypeField(TBxBandType value) { band_type_ = value; }
  // Re-orders the report's bands and lays them out again (not while the
  // report goes away).
  void ReorderReport();
  double expanded_ = 0;

 private:
  // The fit test: breaks to a new column or page when the band (with its
  // linked chain) does not fit.
  void MakeRoom();
  // The rounded room the band needs with its linked chain.
  int64_t NeededRoom() const;
  // Places a child band; a page footer's child is placed as a page footer.
  void PlaceChild(TBxCustomBand* child);
  void HandBackground(const TRect& rect);
  // The printing passes; answers whether the band printed.
  void PrintPasses();
  void DrawFrameLines();

  std::unique_ptr<TBxBandSize> size_;
  TBxBandType band_type_ = rbTitle;
  TBxCustomBand* link_band_ = nullptr;
  TCustomBrisaRep* parent_report_ = nullptr;
  TBxCustomController* notify_controller_ = nullptr;
  bool parent_updating_ = false;
};

// A band of any type.
class TBxBand : public TBxCustomBand {
 public:
  using TBxCustomBand::TBxCustomBand;
};

// A band printed before or after its parent band.
class TBxChildBand : public TBxCustomBand {
 public:
  explicit TBxChildBand(TComponent* owner);

  TBxCustomBand* ParentBand() const { return parent_band_; }
  // A chain of child bands that leads back to this band is refused; the
  // value is kept only while the band is on a report.
  void SetParentBand(TBxCustomBand* value);
  TCBPrintOrder PrintOrder() const { return print_order_; }
  void SetPrintOrder(TCBPrintOrder value) { print_order_ = value; }
  // The first band up the parent-band chain that is not a child band, or
  // none (a chain that ends in a child band without parent).
  TBxCustomBand* RootBand() const;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TBxCustomBand* parent_band_ = nullptr;
  TCBPrintOrder print_order_ = cboAfterParent;
};
