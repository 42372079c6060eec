// The scroll box: a control whose children may extend past its edges, with
// scroll bars that show the part in view.
//
// The range of each bar follows the children (their right and bottom edge,
// kept up to date as they move and resize); the bars track while dragged,
// so the view follows the thumb, not only its release. Children keep their
// logical positions: scrolling moves the view, not the controls.
#pragma once

#include <memory>

#include "platform/gui/GuiControls.h"

class QScrollArea;
class QScrollBar;
class TScrollBox;

namespace gui {
class ScrollRangeWatcher;
}

enum TScrollBarKind { sbHorizontal, sbVertical };

// One bar of a scroll box.
class TControlScrollBar {
 public:
  TControlScrollBar(TScrollBox* box, TScrollBarKind kind) : box_(box), kind_(kind) {}

  TScrollBarKind Kind() const { return kind_; }
  // The offset of the view, 0..Range - the visible extent.
  int Position() const;
  void SetPosition(int value);
  // The extent of the children along the bar (at least the visible extent
  // when none reaches past the edge).
  int Range() const;
  bool Tracking() const;
  void SetTracking(bool value);
  int Increment() const;
  void SetIncrement(int value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // The bar is shown (its range exceeds the view).
  bool IsScrollBarVisible() const;

 private:
  QScrollBar* Bar() const;

  TScrollBox* box_;
  TScrollBarKind kind_;
  bool visible_ = true;
};

class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TComponent* owner);
  ~TScrollBox() override;

  TControlScrollBar* HorzScrollBar() { return &horz_; }
  TControlScrollBar* VertScrollBar() { return &vert_; }
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);

  // The part of the children's area in view.
  QRect ClientRect() const override;
  QWidget* ClientWidget() const override;
  // Brings `control` (a child) into view.
  void ScrollInView(TControl* control);

  // Fires when the box changed size (after the view and ranges followed).
  const TNotifyEvent& OnResize() const { return on_resize_; }
  void SetOnResize(TNotifyEvent h) { on_resize_ = std::move(h); }

  void SetBounds(int left, int top, int width, int height) override;

  QScrollArea* ScrollArea() const { return area_; }
  // Sizes the children's area to the children (and at least the view).
  void UpdateRange();

 protected:
  bool WidgetEvent(QWidget* watched, QEvent* event) override;
  void ApplyColor() override;

 private:
  friend class TControlScrollBar;
  void ApplyScrollBarPolicy();

  QScrollArea* area_;
  QWidget* content_;
  std::unique_ptr<gui::ScrollRangeWatcher> watcher_;
  TControlScrollBar horz_{this, sbHorizontal};
  TControlScrollBar vert_{this, sbVertical};
  TBorderStyle border_style_ = bsSingle;
  bool updating_ = false;
  TNotifyEvent on_resize_;
};
