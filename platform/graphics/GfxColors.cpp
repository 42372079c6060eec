#include "platform/graphics/GfxColors.h"

#include <QGuiApplication>
#include <QPalette>

namespace gfx {
namespace {

// Which palette entry plays the part of each system colour index. Indexes the
// palette has no role for borrow the nearest one.
QColor SystemColorFrom(const QPalette& p, int index) {
  switch (index) {
    case 0: return p.color(QPalette::Button);              // scroll bar
    case 1: return p.color(QPalette::Dark);                // desktop
    case 2: return p.color(QPalette::Highlight);           // active caption
    case 3: return p.color(QPalette::Mid);                 // inactive caption
    case 4: return p.color(QPalette::Window);              // menu
    case 5: return p.color(QPalette::Base);                // window
    case 6: return p.color(QPalette::Shadow);              // window frame
    case 7: return p.color(QPalette::WindowText);          // menu text
    case 8: return p.color(QPalette::Text);                // window text
    case 9: return p.color(QPalette::HighlightedText);     // caption text
    case 10: return p.color(QPalette::Button);             // active border
    case 11: return p.color(QPalette::Button);             // inactive border
    case 12: return p.color(QPalette::Dark);               // MDI work space
    case 13: return p.color(QPalette::Highlight);
    case 14: return p.color(QPalette::HighlightedText);
    case 15: return p.color(QPalette::Button);             // button face
    case 16: return p.color(QPalette::Dark);               // button shadow
    case 17: return p.color(QPalette::Disabled, QPalette::Text);
    case 18: return p.color(QPalette::ButtonText);
    case 19: return p.color(QPalette::Light);              // inactive caption text
    case 20: return p.color(QPalette::Light);              // button highlight
    case 21: return p.color(QPalette::Shadow);             // 3D dark shadow
    case 22: return p.color(QPalette::Midlight);           // 3D light
    case 23: return p.color(QPalette::ToolTipText);
    case 24: return p.color(QPalette::ToolTipBase);
    default: return p.color(QPalette::Window);
  }
}

}  // namespace

QColor ColorToQColor(TColor c, const QPalette* palette) {
  if (c == clNone || c == clDefault) return QColor();
  if (IsSystemColor(c)) {
    QPalette app = palette ? *palette : QGuiApplication::palette();
    return SystemColorFrom(app, int(uint32_t(c) & 0xFF));
  }
  uint32_t v = uint32_t(c);
  return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& c) { return RGBColor(c.red(), c.green(), c.blue()); }

TColor ColorToRGB(TColor c) {
  if (!IsSystemColor(c)) return c;
  return QColorToColor(ColorToQColor(c));
}

}  // namespace gfx
