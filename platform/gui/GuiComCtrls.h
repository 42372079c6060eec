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

// ---------------------------------------------------------------- tool bar

class QTabBar;
class QToolButton;
class TImageList;
class TToolBar;

enum TToolButtonStyle { tbsButton, tbsCheck, tbsSeparator, tbsDivider };

// A button of a tool bar. Given a tool bar as parent, it takes its place
// after the bar's last button; the bar lays its buttons out left to right in
// that order, leaving hidden ones out. Its picture is the bar's image number
// ImageIndex; its caption shows when the bar shows captions. A check button
// stays down when clicked; Grouped check buttons standing next to each other
// form a group of which one at most is down. Like a speed button it never
// takes the focus.
class TToolButton : public TGraphicControl {
 public:
  explicit TToolButton(TComponent* owner);
  ~TToolButton() override;

  void SetParent(TWinControl* parent) override;
  // The bar it stands on, or null.
  TToolBar* ToolBar() const { return bar_; }
  // Its place among the bar's buttons; -1 off a bar.
  int Index() const;

  TToolButtonStyle Style() const { return style_; }
  // A separator or divider is 8 pixels wide unless given a width.
  void SetStyle(TToolButtonStyle style);
  int ImageIndex() const { return image_index_; }
  void SetImageIndex(int index);
  String Caption() const { return caption_; }
  void SetCaption(const String& caption);
  // Only a check button goes down.
  bool Down() const;
  void SetDown(bool value);
  bool Grouped() const { return grouped_; }
  void SetGrouped(bool value) { grouped_ = value; }
  bool AllowAllUp() const { return allow_all_up_; }
  void SetAllowAllUp(bool value) { allow_all_up_ = value; }

  void SetBounds(int left, int top, int width, int height) override;

  QToolButton* Button() const { return button_; }
  // Shows the bar's image and caption rule again.
  void ApplyFace();

 protected:
  bool WantsMouseClicks() const override { return false; }
  void ApplyColor() override {}
  void VisibleChanged() override;

 private:
  friend class TToolBar;
  void Pressed();
  // The other buttons of its group: grouped check buttons next to it.
  std::vector<TToolButton*> GroupMates() const;

  QToolButton* button_;
  TToolBar* bar_ = nullptr;
  TToolButtonStyle style_ = tbsButton;
  int image_index_ = -1;
  String caption_;
  bool grouped_ = false;
  bool allow_all_up_ = false;
  bool placed_width_ = false;
};

// A row of tool buttons along the top of a window.
class TToolBar : public TWinControl {
 public:
  explicit TToolBar(TComponent* owner);
  ~TToolBar() override;

  int ButtonCount() const { return int(buttons_.size()); }
  TToolButton* Buttons(int index) const { return buttons_.at(size_t(index)); }

  TImageList* Images() const { return images_; }
  void SetImages(TImageList* images);
  int ButtonWidth() const { return button_width_; }
  void SetButtonWidth(int width);
  int ButtonHeight() const { return button_height_; }
  void SetButtonHeight(int height);
  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  bool ShowCaptions() const { return show_captions_; }
  void SetShowCaptions(bool value);

  // Places the buttons again.
  void ArrangeButtons();

 protected:
  bool Focusable() const override { return false; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TToolButton;
  void InsertButton(TToolButton* button);
  void RemoveButton(TToolButton* button);
  void ImagesChanged();

  std::vector<TToolButton*> buttons_;
  TImageList* images_ = nullptr;
  int button_width_ = 23;
  int button_height_ = 22;
  bool flat_ = true;
  bool show_captions_ = false;
  bool arranging_ = false;
};

// ------------------------------------------------------------ page control

class TPageControl;

// A page of a page control: a panel shown while its tab is the active one.
// It fills the page control below the tabs.
class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;

  TPageControl* PageControl() const { return page_control_; }
  // Moves the sheet to `control` (null takes it off), as its last page.
  void SetPageControl(TPageControl* control);
  // Its place among the pages; -1 off a page control.
  int PageIndex() const;
  // Its place among the tabs shown; -1 while its tab is hidden.
  int TabIndex() const;

  String Caption() const { return caption_; }
  void SetCaption(const String& caption);
  // A sheet whose tab is hidden cannot be the active one.
  bool TabVisible() const { return tab_visible_; }
  void SetTabVisible(bool value);

 protected:
  bool Focusable() const override { return false; }

 private:
  friend class TPageControl;
  TPageControl* page_control_ = nullptr;
  String caption_;
  bool tab_visible_ = true;
};

// Tabs along the top and one page below them at a time. The user choosing a
// tab runs OnChanging (which may refuse) and then OnChange; choosing a page
// from code runs neither.
class TPageControl : public TWinControl {
 public:
  using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;

  int PageCount() const { return int(pages_.size()); }
  TTabSheet* Pages(int index) const { return pages_.at(size_t(index)); }
  TTabSheet* ActivePage() const { return active_; }
  // A sheet of another control, or one whose tab is hidden, is refused
  // with "Invalid page"; null shows no page.
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const { return active_ ? active_->PageIndex() : -1; }
  void SetActivePageIndex(int index);

  const TNotifyEvent& OnChange() const { return on_change_; }
  void SetOnChange(TNotifyEvent h) { on_change_ = std::move(h); }
  const TTabChangingEvent& OnChanging() const { return on_changing_; }
  void SetOnChanging(TTabChangingEvent h) { on_changing_ = std::move(h); }

  QTabBar* TabBar() const { return tab_bar_; }

 protected:
  QRect AdjustClientRect(const QRect& rect) const override;
  bool Focusable() const override { return false; }

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  // The tabs, their captions and visibility, and which sheet shows.
  void UpdateTabs();
  // What the user's choice of tab `tab` does.
  void TabChosen(int tab);
  // The first sheet with a visible tab after `page` (wrapping), or null.
  TTabSheet* NextVisible(TTabSheet* page) const;

  QTabBar* tab_bar_;
  std::vector<TTabSheet*> pages_;
  TTabSheet* active_ = nullptr;
  bool updating_ = false;
  TNotifyEvent on_change_;
  TTabChangingEvent on_changing_;
};
