/*
 * Maps face names from the window definitions to installed faces and turns the platform's font
 * description into a QFont. TFont stores a height in pixels, whose sign chooses character or cell
 * height, and derives the point size from it at 96 pixels per inch. Each setter calls the change
 * handler only when the value really changes, and Assign fires it once for all four fields.
 */
#include "platform/gui/GuiFonts.h"

#include <QFontMetricsF>
#include <cmath>

#include "platform/gui/GuiText.h"

namespace gui {
namespace {

// One row of the table: the name a definition uses and the face drawn in its place.
struct FamilyAlias {
  const char16_t* windows_name;
  const char16_t* installed_name;
};

// Metric-compatible faces first; the rest are the closest installed look.
constexpr FamilyAlias kAliases[] = {
    {u"Arial", u"Liberation Sans"},
    {u"Helvetica", u"Liberation Sans"},
    {u"MS Sans Serif", u"Liberation Sans"},
    {u"Microsoft Sans Serif", u"Liberation Sans"},
    {u"Small Fonts", u"Liberation Sans"},
    {u"Times New Roman", u"Liberation Serif"},
    {u"Times", u"Liberation Serif"},
    {u"MS Serif", u"Liberation Serif"},
    {u"Courier New", u"Liberation Mono"},
    {u"Courier", u"Liberation Mono"},
    {u"Arial Narrow", u"Liberation Sans Narrow"},
    {u"Tahoma", u"DejaVu Sans"},
    {u"Verdana", u"DejaVu Sans"},
    {u"Segoe UI", u"DejaVu Sans"},
};

}  // namespace

// Returns the face of the first row whose name matches under os::SameTextAscii.
String MapFontFamily(const String& name) {
  for (const auto& alias : kAliases)
    if (os::SameTextAscii(name, alias.windows_name)) return alias.installed_name;
  return name;
}

}  // namespace gui

namespace {
constexpr int kDefaultHeight = -11;  // 8 points at 96 pixels per inch
}

TFont::TFont() : name_(u"MS Sans Serif"), height_(kDefaultHeight) {}

void TFont::SetName(const String& name) {
  if (name == name_) return;
  name_ = name;
  Changed();
}

// A positive cell height gives a negative size: 16 pixels gives -lround(12) = -12.
int TFont::Size() const {
  int h = height_ == 0 ? kDefaultHeight : height_;
  // Rounded like the platform's MulDiv, so Size -> Height -> Size round-trips.
  return -int(std::lround(double(h) * 72.0 / gui::kScreenPixelsPerInch));
}

// Always stores a negative character height: 8 points gives -lround(10.67) = -11, and Size maps
// -11 back to 8.
void TFont::SetSize(int points) {
  SetHeight(-int(std::lround(double(points) * gui::kScreenPixelsPerInch / 72.0)));
}

void TFont::SetHeight(int pixels) {
  if (pixels == height_) return;
  height_ = pixels;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}

void TFont::Assign(const TFont& other) {
  if (*this == other) return;
  name_ = other.name_;
  height_ = other.height_;
  style_ = other.style_;
  color_ = other.color_;
  Changed();
}

bool TFont::operator==(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ && style_ == other.style_ &&
         color_ == other.color_;
}

void TFont::Changed() {
  if (on_change_) on_change_();
}

QFont TFont::ToQFont() const {
  QFont font(gui::ToQString(gui::MapFontFamily(name_)));
  font.setBold(style_.Contains(fsBold));
  font.setItalic(style_.Contains(fsItalic));
  font.setUnderline(style_.Contains(fsUnderline));
  font.setStrikeOut(style_.Contains(fsStrikeOut));
  // Height 0 stands for the default -11, so it takes the negative branch and gets 11 pixels.
  int h = height_ == 0 ? kDefaultHeight : height_;
  if (h < 0) {
    font.setPixelSize(-h);
  } else {
    // A cell height includes the internal leading: scale by the face's own
    // ratio of em size to ascent + descent.
    font.setPixelSize(100);
    // Measures the face at 100 pixels. If its ascent plus descent is 120, a cell height of 24 gets
    // the pixel size lround(24 * 100 / 120) = 20. A face reporting no height keeps the ratio 1,
    // and the size is never below 1.
    QFontMetricsF metrics(font);
    double ratio = metrics.height() > 0 ? 100.0 / metrics.height() : 1.0;
    font.setPixelSize(std::max(1, int(std::lround(h * ratio))));
  }
  return font;
}
