/*
 * Paints a widget through a supplied function and draws bevel frames one pixel ring at a time.
 */
#include "platform/gui/GuiWidgets.h"

#include <QPainter>

namespace gui {

void PaintedWidget::paintEvent(QPaintEvent*) {
  if (!painter_) return;
  QPainter p(this);
  painter_(p, rect());
}

QRect DrawBevel(QPainter& painter, const QRect& rect, bool raised, int width,
                const QPalette& palette) {
  QColor light = palette.color(QPalette::Light);
  QColor shadow = palette.color(QPalette::Dark);
  QColor top_left = raised ? light : shadow;
  QColor bottom_right = raised ? shadow : light;
  QRect r = rect;
  // Each ring shrinks the rectangle by one pixel on every side: width 3 on a 10x10 rectangle
  // returns 4x4. Drawing stops early once a side is one pixel or less.
  for (int i = 0; i < width && r.width() > 1 && r.height() > 1; ++i) {
    painter.setPen(top_left);
    painter.drawLine(r.left(), r.top(), r.right(), r.top());
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
    painter.setPen(bottom_right);
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
    r.adjust(1, 1, -1, -1);
  }
  return r;
}

}  // namespace gui
