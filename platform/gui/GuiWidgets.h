// Small Qt widgets the controls are drawn with: a widget whose face is painted
// by a function, so a control can draw itself from its own properties.
#pragma once

#include <QWidget>
#include <functional>

class QPainter;

namespace gui {

class PaintedWidget : public QWidget {
 public:
  using Painter = std::function<void(QPainter&, const QRect&)>;
  explicit PaintedWidget(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetPainter(Painter painter) { painter_ = std::move(painter); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Painter painter_;
};

// Draws a 3D frame like the platform's bevels: `raised` light on the top and
// left, shadow on the bottom and right; lowered the other way round. Returns
// the rectangle inside the frame.
QRect DrawBevel(QPainter& painter, const QRect& rect, bool raised, int width,
                const QPalette& palette);

}  // namespace gui
