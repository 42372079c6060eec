// Fonts as the platform describes them: a face name, a size in points or a
// height in pixels, a style, a colour, a character set and an escapement.
//
// The register names Windows faces (Times New Roman, Arial, MS Sans Serif,
// Small Fonts) that a Debian machine does not have. `MapFontFamily` turns them
// into installed faces with the same metrics (the Liberation family), so text
// keeps the width the windows and reports were laid out for.
//
// A font's height is in pixels of the device it is used on; `PixelsPerInch`
// says which (the virtual screen's by default). Assigning a font of another
// resolution keeps its point size, as a canvas of a 600-dpi printer expects.
// `TFontInstance` is a font resolved to its file and pixel size: metrics and
// per-character advances for measuring and drawing.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFont>

#include "platform/graphics/GfxColors.h"
#include "platform/graphics/GfxFontEngine.h"
#include "platform/os/OsString.h"
#include "platform/os/SetOf.h"

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = os::SetOf<TFontStyle>;
using TFontCharset = uint8_t;

constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset SYMBOL_CHARSET = 2;
constexpr TFontCharset EASTEUROPE_CHARSET = 238;
constexpr TFontCharset OEM_CHARSET = 255;

// The logical font of the platform, as metafiles record it.
struct TLogFont {
  int32_t Height = 0;       // < 0: character height; > 0: cell height; 0: default
  int32_t Width = 0;
  int32_t Escapement = 0;   // tenths of a degree, counter-clockwise
  int32_t Orientation = 0;
  int32_t Weight = 400;     // 700 = bold
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = DEFAULT_CHARSET;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  String FaceName;          // at most 31 characters are recorded

  friend bool operator==(const TLogFont&, const TLogFont&) = default;
};

// Text metrics of a font on a device, in its pixels.
struct TTextMetric {
  int tmHeight = 0;
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
  int tmWeight = 400;
  bool tmItalic = false;
  bool tmUnderlined = false;
  bool tmStruckOut = false;
  uint8_t tmCharSet = DEFAULT_CHARSET;
};

namespace gfx {

// The installed face that stands in for `name`; names without a stand-in are
// returned as they are (fontconfig then picks its own substitute).
String MapFontFamily(const String& name);

// A logical font resolved to its file and em size.
class TFontInstance {
 public:
  explicit TFontInstance(const TLogFont& font);

  const TFontFile& File() const { return *file_; }
  const std::shared_ptr<const TFontFile>& FilePtr() const { return file_; }
  double EmPixels() const { return em_; }
  const TTextMetric& Metric() const { return metric_; }
  const TLogFont& LogFont() const { return log_; }

  int Advance(char32_t c) const;
  // One advance per UTF-16 unit of `text`; the second half of a surrogate
  // pair gets 0, its character's advance sits on the first half.
  void Advances(std::u16string_view text, std::vector<int>& out) const;
  int TextWidth(std::u16string_view text) const;

 private:
  TLogFont log_;
  std::shared_ptr<const TFontFile> file_;
  double em_ = 12;
  double scale_ = 0.012;
  TTextMetric metric_;
};

}  // namespace gfx

class TFont {
 public:
  TFont();

  const String& Name() const { return name_; }
  void SetName(const String& name);
  // Size in points; derived from Height at the font's pixels per inch.
  int Size() const;
  void SetSize(int points);
  // Negative: character height in pixels (without internal leading).
  // Positive: cell height in pixels (with it). 0: the default size.
  int Height() const { return height_; }
  void SetHeight(int pixels);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TFontCharset Charset() const { return charset_; }
  void SetCharset(TFontCharset charset);
  // Escapement of the text line, tenths of a degree counter-clockwise.
  int Orientation() const { return orientation_; }
  void SetOrientation(int tenths);
  int PixelsPerInch() const { return pixels_per_inch_; }
  // Changes the resolution the height is counted in, keeping the height.
  void SetPixelsPerInch(int dpi) { pixels_per_inch_ = dpi > 0 ? dpi : pixels_per_inch_; }

  // Takes everything; a font of another resolution gives its point size.
  void Assign(const TFont& other);
  bool operator==(const TFont& other) const;

  TLogFont LogFont() const;
  void SetLogFont(const TLogFont& font);

  // Runs after every change; the control or canvas that owns the font
  // re-applies it.
  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

  // The Qt font for widgets (the GUI layer draws its controls through Qt).
  QFont ToQFont() const;

 private:
  void Changed();

  String name_;
  int height_;
  TFontStyles style_;
  TColor color_ = clWindowText;
  TFontCharset charset_ = DEFAULT_CHARSET;
  int orientation_ = 0;
  int pixels_per_inch_;
  std::function<void()> on_change_;
};
