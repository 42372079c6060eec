/*
 * Implements the panel, bevel and image controls. Each owns a gui::PaintedWidget whose paint
 * callback is routed to the control's own Paint. Setters store the property and ask the face to
 * repaint. The panel's frame setters also go through Changed, which re-runs Realign because the
 * frame widths decide the client area its children are placed in. The image listens to its
 * picture's change notification, so a new picture repaints the control and, with AutoSize, resizes
 * it.
 */
#include "platform/gui/GuiExtCtrls.h"

#include <QPainter>

#include "platform/gui/GuiText.h"
#include "platform/gui/GuiWidgets.h"

// ------------------------------------------------------------------ TPanel

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  face_ = new gui::PaintedWidget;
  face_->SetPainter([this](QPainter& p, const QRect& r) { Paint(p, r); });
  SetWidget(face_);
  SetColor(clBtnFace);
  SetTabStop(false);
  SetBounds(0, 0, 185, 41);
}

// Used by the setters whose value feeds AdjustClientRect; caption and alignment only repaint,
// since they do not move children.
void TPanel::Changed() {
  face_->update();
  Realign();
}

void TPanel::SetCaption(const String& caption) {
  caption_ = caption;
  face_->update();
}

void TPanel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  face_->update();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
  bevel_outer_ = cut;
  Changed();
}

void TPanel::SetBevelInner(TBevelCut cut) {
  bevel_inner_ = cut;
  Changed();
}

void TPanel::SetBevelWidth(int width) {
  // Clamped to at least 1 pixel; SetBorderWidth clamps to 0, so insets are never negative.
  bevel_width_ = std::max(1, width);
  Changed();
}

void TPanel::SetBorderWidth(int width) {
  border_width_ = std::max(0, width);
  Changed();
}

void TPanel::SetBorderStyle(TBorderStyle style) {
  border_style_ = style;
  Changed();
}

// Sums the layers Paint draws. Example: border width 2, bsSingle, and a raised outer bevel of
// width 1 with no inner bevel give an inset of 2 + 1 + 1 = 4, so a 100 by 50 rect shrinks to 92 by
// 42 at (4,4).
QRect TPanel::AdjustClientRect(const QRect& rect) const {
  int inset = border_width_;
  if (border_style_ == bsSingle) inset += 1;
  if (bevel_outer_ != bvNone) inset += bevel_width_;
  if (bevel_inner_ != bvNone) inset += bevel_width_;
  return rect.adjusted(inset, inset, -inset, -inset);
}

void TPanel::Paint(QPainter& painter, const QRect& rect) {
  QPalette palette = face_->palette();
  // r shrinks layer by layer from the outside in: single line, outer bevel, border gap, inner
  // bevel; the caption goes in what is left.
  QRect r = rect;
  painter.fillRect(r, palette.color(QPalette::Window));
  if (border_style_ == bsSingle) {
    painter.setPen(palette.color(QPalette::WindowText));
    // Qt draws a one-pixel outline one pixel wider and taller than its rect, so the -1 keeps the
    // line inside the widget.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  // DrawBevel returns the rect inside the bevel it drew; bvSpace leaves the same gap without
  // drawing anything.
  if (bevel_outer_ == bvLowered || bevel_outer_ == bvRaised)
    r = gui::DrawBevel(painter, r, bevel_outer_ == bvRaised, bevel_width_, palette);
  else if (bevel_outer_ == bvSpace)
    r.adjust(bevel_width_, bevel_width_, -bevel_width_, -bevel_width_);
  r.adjust(border_width_, border_width_, -border_width_, -border_width_);
  if (bevel_inner_ == bvLowered || bevel_inner_ == bvRaised)
    r = gui::DrawBevel(painter, r, bevel_inner_ == bvRaised, bevel_width_, palette);
  if (!caption_.empty()) {
    painter.setFont(face_->font());
    painter.setPen(palette.color(QPalette::WindowText));
    // Any alignment other than centre or right falls back to left; the text is always centred
    // vertically.
    Qt::Alignment h = alignment_ == taCenter        ? Qt::AlignHCenter
                      : alignment_ == taRightJustify ? Qt::AlignRight
                                                     : Qt::AlignLeft;
    painter.drawText(r, int(h | Qt::AlignVCenter), gfx::ToQString(caption_));
  }
}

// ------------------------------------------------------------------ TBevel

TBevel::TBevel(TComponent* owner) : TGraphicControl(owner) {
  face_ = new gui::PaintedWidget;
  face_->SetPainter([this](QPainter& p, const QRect& r) { Paint(p, r); });
  face_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  SetWidget(face_);
  SetBounds(0, 0, 50, 50);
}

void TBevel::SetShape(TBevelShape shape) {
  shape_ = shape;
  face_->update();
}

void TBevel::SetStyle(TBevelStyle style) {
  style_ = style;
  face_->update();
}

void TBevel::Paint(QPainter& painter, const QRect& rect) {
  QPalette palette = face_->palette();
  QColor light = palette.color(QPalette::Light);
  QColor shadow = palette.color(QPalette::Dark);
  // Lowered draws the dark line first and the light line one pixel further right or down; raised
  // swaps the colours.
  QColor first = style_ == bsLowered ? shadow : light;
  QColor second = style_ == bsLowered ? light : shadow;
  QRect r = rect;
  auto line = [&](QColor c, int x1, int y1, int x2, int y2) {
    painter.setPen(c);
    painter.drawLine(x1, y1, x2, y2);
  };
  switch (shape_) {
    case bsBox:
      // Only bsBox uses DrawBevel, one pixel wide; the inner rect it returns is not needed here.
      gui::DrawBevel(painter, r, style_ == bsRaised, 1, palette);
      break;
    case bsFrame:
      // Two outlines offset by one pixel. With Qt's extra outline pixel, the first spans 0 to w-2
      // and the second spans 1 to w-1.
      painter.setPen(first);
      painter.drawRect(r.adjusted(0, 0, -2, -2));
      painter.setPen(second);
      painter.drawRect(r.adjusted(1, 1, -1, -1));
      break;
    case bsTopLine:
      line(first, r.left(), r.top(), r.right(), r.top());
      line(second, r.left(), r.top() + 1, r.right(), r.top() + 1);
      break;
    case bsBottomLine:
      line(first, r.left(), r.bottom() - 1, r.right(), r.bottom() - 1);
      line(second, r.left(), r.bottom(), r.right(), r.bottom());
      break;
    case bsLeftLine:
      line(first, r.left(), r.top(), r.left(), r.bottom());
      line(second, r.left() + 1, r.top(), r.left() + 1, r.bottom());
      break;
    case bsRightLine:
      line(first, r.right() - 1, r.top(), r.right() - 1, r.bottom());
      line(second, r.right(), r.top(), r.right(), r.bottom());
      break;
    // Draws nothing; the control only takes up space.
    case bsSpacer:
      break;
  }
}

// ------------------------------------------------------------------ TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {
  face_ = new gui::PaintedWidget;
  face_->SetPainter([this](QPainter& p, const QRect& r) { Paint(p, r); });
  SetWidget(face_);
  SetBounds(0, 0, 105, 105);
  // From here on, any change to the picture repaints the control and applies AutoSize.
  picture_.SetOnChange([this] { PictureChanged(); });
}

void TImage::SetStretch(bool value) {
  stretch_ = value;
  face_->update();
}

void TImage::SetCenter(bool value) {
  center_ = value;
  face_->update();
}

void TImage::SetProportional(bool value) {
  proportional_ = value;
  face_->update();
}

void TImage::SetTransparent(bool value) {
  transparent_ = value;
  face_->update();
}

void TImage::SetAutoSize(bool value) {
  auto_size_ = value;
  // Goes through PictureChanged, so switching AutoSize on fits the bounds to the current picture
  // at once.
  PictureChanged();
}

void TImage::PictureChanged() {
  // Keeps the position and takes the picture's size. An empty picture leaves the bounds unchanged,
  // and turning AutoSize off does not restore the old size.
  if (auto_size_ && !picture_.Empty()) SetBounds(Left(), Top(), picture_.Width(), picture_.Height());
  face_->update();
}

void TImage::Paint(QPainter& painter, const QRect& rect) {
  if (picture_.Empty()) return;
  const QImage& image = picture_.Image();
  // Starts at the natural size in the top-left corner.
  QRect target(0, 0, image.width(), image.height());
  if (stretch_) {
    target = rect;
    // A proportional stretch keeps the aspect ratio: a 200 by 100 image in a 100 by 100 control
    // becomes 100 by 50, still at the top-left unless Center is set.
    if (proportional_) {
      QSize size = image.size().scaled(rect.size(), Qt::KeepAspectRatio);
      target = QRect(QPoint(0, 0), size);
    }
  } else if (proportional_ && (image.width() > rect.width() || image.height() > rect.height())) {
    target = QRect(QPoint(0, 0), image.size().scaled(rect.size(), Qt::KeepAspectRatio));
  }
  if (center_) target.moveCenter(rect.center());
  // Smoothing is requested whenever scaling may happen.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, stretch_ || proportional_);
  // Images that already carry an alpha channel are drawn as they are.
  if (transparent_ && !image.hasAlphaChannel()) {
    // The platform treats the colour of the bottom-left pixel as transparent.
    QImage masked = image.convertToFormat(QImage::Format_ARGB32);
    QRgb key = image.pixel(0, image.height() - 1);
    // Works on an ARGB32 copy, so the picture itself is untouched; the copy is rebuilt on every
    // paint.
    for (int y = 0; y < masked.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
      // Compares only the RGB bits, ignoring alpha, and writes 0, a fully transparent pixel.
      for (int x = 0; x < masked.width(); ++x)
        if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
    }
    painter.drawImage(target, masked);
    return;
  }
  painter.drawImage(target, image);
}
