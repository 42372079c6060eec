// The status bar: one simple panel or a row of panels at the bottom of a
// window. With AutoHint on, it shows the long part of the hint under the
// pointer (the application's Hint).
#pragma once

#include <memory>
#include <vector>

#include "platform/gui/GuiControls.h"

namespace gui {
class PaintedWidget;
}

class TStatusBar;

class TStatusPanel {
 public:
  explicit TStatusPanel(TStatusBar* bar) : bar_(bar) {}
  const String& Text() const { return text_; }
  void SetText(const String& text);
  int Width() const { return width_; }
  void SetWidth(int width);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);

 private:
  TStatusBar* bar_;
  String text_;
  int width_ = 50;
  TAlignment alignment_ = taLeftJustify;
};

class TStatusPanels {
 public:
  explicit TStatusPanels(TStatusBar* bar) : bar_(bar) {}
  TStatusPanel* Add();
  int Count() const { return int(panels_.size()); }
  TStatusPanel* Items(int index) const { return panels_.at(size_t(index)).get(); }
  void Clear();

 private:
  TStatusBar* bar_;
  std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);

  bool SimplePanel() const { return simple_panel_; }
  void SetSimplePanel(bool value);
  const String& SimpleText() const { return simple_text_; }
  void SetSimpleText(const String& text);
  bool AutoHint() const { return auto_hint_; }
  void SetAutoHint(bool value) { auto_hint_ = value; }
  bool SizeGrip() const { return size_grip_; }
  void SetSizeGrip(bool value);
  TStatusPanels* Panels() { return &panels_; }

  // What the application does with its hint when AutoHint is on.
  void ShowApplicationHint(const String& hint);
  // Repaints after a panel changed.
  void PanelsChanged();

 protected:
  bool Focusable() const override { return false; }

 private:
  void Paint(QPainter& painter, const QRect& rect);

  gui::PaintedWidget* face_;
  bool simple_panel_ = false;
  String simple_text_;
  bool auto_hint_ = false;
  bool size_grip_ = true;
  TStatusPanels panels_{this};
};

class QProgressBar;

// A bar that fills from Min to Max as Position grows.
class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);

  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  // Kept within Min..Max.
  int Position() const { return position_; }
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int value) { step_ = value; }
  void StepIt() { SetPosition(position_ + step_); }
  void StepBy(int delta) { SetPosition(position_ + delta); }

  QProgressBar* Bar() const { return bar_; }

 protected:
  bool Focusable() const override { return false; }

 private:
  void Apply();

  QProgressBar* bar_;
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int step_ = 10;
};
