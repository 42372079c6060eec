// Panels, bevels and images: the frames and pictures the windows are laid
// out with. All three draw their own face from their properties.
#pragma once

#include "platform/gui/GuiControls.h"
#include "platform/graphics/GfxPictures.h"

namespace gui {
class PaintedWidget;
}

// bvSpace leaves a bevel-wide gap without drawing a bevel; any value but bvNone adds BevelWidth to
// the panel's client inset.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// A filled, optionally framed container. Its children are laid out inside the rect that
// AdjustClientRect leaves after the border line, the bevels and BorderWidth.
class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* owner);

  const String& Caption() const { return caption_; }
  void SetCaption(const String& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TBevelCut BevelOuter() const { return bevel_outer_; }
  void SetBevelOuter(TBevelCut cut);
  TBevelCut BevelInner() const { return bevel_inner_; }
  void SetBevelInner(TBevelCut cut);
  int BevelWidth() const { return bevel_width_; }
  void SetBevelWidth(int width);
  int BorderWidth() const { return border_width_; }
  void SetBorderWidth(int width);
  TBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TBorderStyle style);

 protected:
  QRect AdjustClientRect(const QRect& rect) const override;
  // The panel never takes keyboard focus.
  bool Focusable() const override { return false; }

 private:
  void Paint(QPainter& painter, const QRect& rect);
  void Changed();

  gui::PaintedWidget* face_;
  String caption_;
  // Defaults: a centred caption, one raised outer bevel one pixel wide, and no border line.
  TAlignment alignment_ = taCenter;
  TBevelCut bevel_outer_ = bvRaised;
  TBevelCut bevel_inner_ = bvNone;
  // At least 1 after SetBevelWidth; border_width_ below is at least 0 after SetBorderWidth.
  int bevel_width_ = 1;
  int border_width_ = 0;
  TBorderStyle border_style_ = bsNone;
};

class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* owner);

  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape shape);
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle style);

 protected:
  // Paint draws only lines or a bevel, so the rest of the rectangle is not filled.
  bool FillsBackground() const override { return false; }

 private:
  void Paint(QPainter& painter, const QRect& rect);

  gui::PaintedWidget* face_;
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

// Draws a TPicture inside its bounds, scaled, centred or keyed transparent according to its flags.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* owner);

  // Edits made through this pointer reach PictureChanged through the picture's change
  // notification.
  TPicture* Picture() { return &picture_; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool Proportional() const { return proportional_; }
  void SetProportional(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);

 protected:
  // An empty picture paints nothing, and a smaller one covers only its target rect.
  bool FillsBackground() const override { return false; }

 private:
  void Paint(QPainter& painter, const QRect& rect);
  void PictureChanged();

  gui::PaintedWidget* face_;
  TPicture picture_;
  bool stretch_ = false;
  bool center_ = false;
  bool proportional_ = false;
  bool transparent_ = false;
  // With AutoSize, the bounds follow the picture's size whenever the picture changes.
  bool auto_size_ = false;
};
