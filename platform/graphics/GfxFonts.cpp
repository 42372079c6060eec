/*
 * Turns logical font descriptions into measured fonts. MapFontFamily swaps Windows family names
 * for installed ones. TFontInstance resolves the file for a TLogFont, derives its em size in
 * pixels from the logical height, and scales the file's design metrics and advances into the
 * platform's text metrics. TFont is the editable font property: each setter stores a field and
 * calls the change callback only when the value differs. TFont keeps heights in pixels at the
 * screen's pixels per inch, and LogFont and ToQFont convert it for drawing.
 */
#include "platform/graphics/GfxFonts.h"

#include <QFontMetricsF>
#include <cmath>

#include "platform/graphics/GfxScreen.h"
#include "platform/graphics/GfxText.h"

namespace gfx {
namespace {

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

// The platform's size of a logical font of height 0.
constexpr double kDefaultEmPixels = 12;

}  // namespace

String MapFontFamily(const String& name) {
  // Names not in the table are returned unchanged, for fontconfig to substitute.
  for (const auto& alias : kAliases)
    if (os::SameTextAscii(name, alias.windows_name)) return alias.installed_name;
  return name;
}

TFontInstance::TFontInstance(const TLogFont& font)
    : log_(font), file_(ResolveFontFile(font.FaceName, font.Weight >= 600, font.Italic != 0)) {
  const TOutlineMetrics& m = file_->Metrics();
  // The cell is at least 1, so the division below cannot be by zero.
  int cell = std::max(1, m.WinAscent + m.WinDescent);
  // A negative height is the em size itself, and a positive one is the cell (ascent + descent).
  // For example, 16 with 2048 units and a 2288 cell gives 16*2048/2288 = 14.32 pixels. Zero takes
  // the default.
  if (font.Height < 0) {
    em_ = -double(font.Height);
  } else if (font.Height > 0) {
    em_ = double(font.Height) * m.UnitsPerEm / cell;
  } else {
    em_ = kDefaultEmPixels;
  }
  scale_ = em_ / m.UnitsPerEm;
  metric_.tmAscent = int(std::lround(m.WinAscent * scale_));
  metric_.tmDescent = int(std::lround(m.WinDescent * scale_));
  metric_.tmHeight = metric_.tmAscent + metric_.tmDescent;
  // Internal leading is how much the cell exceeds the em, and it is never negative.
  metric_.tmInternalLeading = std::max(0, metric_.tmHeight - int(std::lround(em_)));
  metric_.tmExternalLeading = int(std::lround(m.LineGap * scale_));
  metric_.tmAveCharWidth = int(std::lround(m.AvgCharWidth * scale_));
  // The maximum width comes from the bounding box, not from the widest advance.
  metric_.tmMaxCharWidth = int(std::lround((m.BBoxRight - m.BBoxLeft) * scale_));
  metric_.tmWeight = font.Weight;
  metric_.tmItalic = font.Italic != 0;
  metric_.tmUnderlined = font.Underline != 0;
  metric_.tmStruckOut = font.StrikeOut != 0;
  metric_.tmCharSet = font.CharSet;
}

int TFontInstance::Advance(char32_t c) const {
  return int(std::lround(file_->DesignAdvance(c) * scale_));
}

// The output has one entry per UTF-16 unit, so indices match the text. A surrogate pair puts its
// whole advance on the high unit and 0 on the low unit, and an unpaired surrogate is measured as
// the unit itself.
void TFontInstance::Advances(std::u16string_view text, std::vector<int>& out) const {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      out[i] = Advance(c);
      out[++i] = 0;
      continue;
    }
    out[i] = Advance(c);
  }
}

int TFontInstance::TextWidth(std::u16string_view text) const {
  // The thread_local buffer keeps its allocation across calls and stays separate for each thread.
  thread_local std::vector<int> advances;
  Advances(text, advances);
  int sum = 0;
  for (int a : advances) sum += a;
  return sum;
}

}  // namespace gfx

namespace {
constexpr int kDefaultHeight = -11;  // 8 points at 96 pixels per inch
}

TFont::TFont()
    : name_(u"MS Sans Serif"), height_(kDefaultHeight), pixels_per_inch_(gfx::ScreenPixelsPerInch()) {
  // The default 8 points is converted to the screen's pixels: at 120 ppi, 8*120/72 = 13.33, so the
  // height is -13.
  if (pixels_per_inch_ != 96) height_ = -int(std::lround(8.0 * pixels_per_inch_ / 72.0));
}

void TFont::SetName(const String& name) {
  if (name == name_) return;
  name_ = name;
  Changed();
}

// For example, the default -11 at 96 ppi gives -11*72/96 = -8.25, which rounds to -8 and becomes 8
// points. A positive cell height gives a negative size.
int TFont::Size() const {
  int h = height_ == 0 ? kDefaultHeight : height_;
  // Rounded like the platform's MulDiv, so Size -> Height -> Size round-trips.
  return -int(std::lround(double(h) * 72.0 / pixels_per_inch_));
}

// For example, 10 points at 96 ppi gives 10*96/72 = 13.33, so the height is -13.
void TFont::SetSize(int points) {
  SetHeight(-int(std::lround(double(points) * pixels_per_inch_ / 72.0)));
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

void TFont::SetCharset(TFontCharset charset) {
  if (charset == charset_) return;
  charset_ = charset;
  Changed();
}

void TFont::SetOrientation(int tenths) {
  if (tenths == orientation_) return;
  orientation_ = tenths;
  Changed();
}

void TFont::Assign(const TFont& other) {
  // Heights are pixels at each font's own ppi, and pixels_per_inch_ is never copied. When the two
  // ppi differ, the other's height is turned back into points and re-expanded at this font's ppi;
  // a height of 0 is kept as it is.
  int height = other.height_;
  if (other.pixels_per_inch_ != pixels_per_inch_ && height != 0)
    height = -int(std::lround(double(other.Size()) * pixels_per_inch_ / 72.0));
  // Changed fires only when a field differs, comparing against the converted height.
  if (name_ == other.name_ && height_ == height && style_ == other.style_ &&
      color_ == other.color_ && charset_ == other.charset_ && orientation_ == other.orientation_)
    return;
  name_ = other.name_;
  height_ = height;
  style_ = other.style_;
  color_ = other.color_;
  charset_ = other.charset_;
  orientation_ = other.orientation_;
  Changed();
}

bool TFont::operator==(const TFont& other) const {
  // Pixels per inch is part of equality, and Assign never copies it, so fonts on screens with
  // different ppi stay unequal after an Assign.
  return name_ == other.name_ && height_ == other.height_ && style_ == other.style_ &&
         color_ == other.color_ && charset_ == other.charset_ &&
         orientation_ == other.orientation_ && pixels_per_inch_ == other.pixels_per_inch_;
}

TLogFont TFont::LogFont() const {
  TLogFont lf;
  lf.Height = height_;
  // The orientation in tenths of a degree serves as both escapement and orientation.
  lf.Escapement = lf.Orientation = orientation_;
  lf.Weight = style_.Contains(fsBold) ? 700 : 400;
  lf.Italic = style_.Contains(fsItalic);
  lf.Underline = style_.Contains(fsUnderline);
  lf.StrikeOut = style_.Contains(fsStrikeOut);
  lf.CharSet = charset_;
  lf.FaceName = name_.substr(0, 31);
  return lf;
}

void TFont::SetLogFont(const TLogFont& font) {
  TFontStyles style;
  if (font.Weight >= 600) style.Include(fsBold);
  if (font.Italic) style.Include(fsItalic);
  if (font.Underline) style.Include(fsUnderline);
  if (font.StrikeOut) style.Include(fsStrikeOut);
  // Color is not part of a TLogFont and is left unchanged, and only the escapement sets the
  // orientation.
  if (name_ == font.FaceName && height_ == font.Height && style_ == style &&
      charset_ == font.CharSet && orientation_ == font.Escapement)
    return;
  name_ = font.FaceName;
  height_ = font.Height;
  style_ = style;
  charset_ = font.CharSet;
  orientation_ = font.Escapement;
  Changed();
}

void TFont::Changed() {
  if (on_change_) on_change_();
}

QFont TFont::ToQFont() const {
  // Qt is given the mapped installed family, the same name the font engine resolves.
  QFont font(gfx::ToQString(gfx::MapFontFamily(name_)));
  font.setBold(style_.Contains(fsBold));
  font.setItalic(style_.Contains(fsItalic));
  font.setUnderline(style_.Contains(fsUnderline));
  font.setStrikeOut(style_.Contains(fsStrikeOut));
  // A zero height takes the default, and a negative height maps straight to the pixel size.
  int h = height_ == 0 ? kDefaultHeight : height_;
  if (h < 0) {
    font.setPixelSize(-h);
  } else {
    // A cell height includes the internal leading: scale by the face's own
    // ratio of em size to ascent + descent.
    font.setPixelSize(100);
    QFontMetricsF metrics(font);
    double ratio = metrics.height() > 0 ? 100.0 / metrics.height() : 1.0;
    // For example, a line height of 115 at 100 pixels and a cell of 23 give 23*100/115 = 20
    // pixels; the result is never below 1.
    font.setPixelSize(std::max(1, int(std::lround(h * ratio))));
  }
  return font;
}
