#include "platform/graphics/tests/GfxTestSupport.h"

#include <QGuiApplication>
#include <cstdlib>

// fontconfig keeps its caches for the life of the process; that is no leak
// of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace gfxtest {

void EnsureQt() {
  if (QGuiApplication::instance()) return;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "platform_graphics_tests";
  static char* argv[] = {name, nullptr};
  // Kept for the whole run: Qt does not like being made twice in a process.
  new QGuiApplication(argc, argv);
}

double DifferingShare(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size() || a.isNull()) return 1.0;
  QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  int64_t differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qRed(p[col]) - qRed(q[col])) > tolerance || std::abs(qGreen(p[col]) - qGreen(q[col])) > tolerance ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > tolerance)
        ++differing;
    }
  }
  return double(differing) / (double(x.width()) * x.height());
}

int CountColor(const QImage& image, const TRect& rect, TColor color) {
  QColor want = gfx::ColorToQColor(color);
  int count = 0;
  for (int y = std::max(0, rect.Top); y < std::min(image.height(), rect.Bottom); ++y)
    for (int x = std::max(0, rect.Left); x < std::min(image.width(), rect.Right); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (want.rgb() & 0xFFFFFF)) ++count;
  return count;
}

}  // namespace gfxtest
