// The canvas: the one drawing interface of the system.
//
// Report pages, previews, pictures and windows all draw through a `TCanvas`.
// It carries the state the platform's device context has (pen, brush, font,
// text colour and alignment, background mode and colour, world transform,
// clip, current position) and the drawing operations the report engine
// uses. Two kinds of back end implement it: `TQtCanvas` draws with a QPainter
// (on an image, a widget or a printer), `TMetafileCanvas` records enhanced-
// metafile records. Pages recorded by the second and played onto the first
// come out the same as pages drawn straight onto the first.
//
// Text is laid out the same way by every back end: the font's design
// advances scaled to the pixel size and rounded per character, so a width
// measured on the reference device is the width drawn on any device of the
// same resolution, and a recorded page keeps its text positions.
//
// Coordinates are logical units, mapped to device pixels by `Transform`. A
// pen of width 0 or 1 is one device pixel wide whatever the transform; wider
// pens scale with it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/graphics/GfxColors.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/graphics/GfxTypes.h"

class QImage;
class TGraphic;

// Text alignment (SetTextAlign).
constexpr uint32_t TA_NOUPDATECP = 0;
constexpr uint32_t TA_UPDATECP = 1;
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;
constexpr uint32_t TA_RTLREADING = 256;

// Extended text output options.
constexpr uint32_t ETO_OPAQUE = 0x0002;
constexpr uint32_t ETO_CLIPPED = 0x0004;
constexpr uint32_t ETO_GLYPH_INDEX = 0x0010;
constexpr uint32_t ETO_RTLREADING = 0x0080;
constexpr uint32_t ETO_PDY = 0x2000;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr int GM_COMPATIBLE = 1;
constexpr int GM_ADVANCED = 2;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Binary raster operations of pens and brushes: the operation less one is
// its truth table, bit (pen * 2 + destination) giving the result.
constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;

// Ternary raster operations for bitmaps: bits 16..23 are the truth table,
// bit (pattern * 4 + source * 2 + destination) giving the result.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// How a clip operation combines with the clip in force.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode { pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmXor };
enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TPen {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor c) { Set(color_, c); }
  int Width() const { return width_; }
  void SetWidth(int w) { Set(width_, w < 0 ? 0 : w); }
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle s) { Set(style_, s); }
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode m) { Set(mode_, m); }
  void Assign(const TPen& other);
  bool operator==(const TPen& o) const {
    return color_ == o.color_ && width_ == o.width_ && style_ == o.style_ && mode_ == o.mode_;
  }
  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  template <typename T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = value;
    if (on_change_) on_change_();
  }
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = psSolid;
  TPenMode mode_ = pmCopy;
  std::function<void()> on_change_;
};

class TBrush {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor c) { Set(color_, c); }
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle s) { Set(style_, s); }
  void Assign(const TBrush& other);
  bool operator==(const TBrush& o) const { return color_ == o.color_ && style_ == o.style_; }
  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  template <typename T>
  void Set(T& field, T value) {
    if (field == value) return;
    field = value;
    if (on_change_) on_change_();
  }
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
  std::function<void()> on_change_;
};

// Where one run of text goes: the baseline origin of its first character,
// its advances and the cell it covers, before any escapement rotation (which
// turns the run about `Reference`).
struct TTextRun {
  TPoint Reference;            // the point given (or the current position)
  double OriginX = 0;          // baseline start of the first character
  double OriginY = 0;
  std::vector<int> Advances;
  int Width = 0;
  TRect Cell;                  // the run's box: ascent to descent, in logical units
  double Angle = 0;            // degrees counter-clockwise
  bool RightToLeft = false;
};

class TCanvas {
 public:
  explicit TCanvas(const gfx::TDeviceCaps& caps);
  virtual ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TFont* Font() { return &font_; }
  TPen* Pen() { return &pen_; }
  TBrush* Brush() { return &brush_; }
  void SetFont(const TFont& font) { font_.Assign(font); }
  void SetPen(const TPen& pen) { pen_.Assign(pen); }
  void SetBrush(const TBrush& brush) { brush_.Assign(brush); }

  // Device context state. A font change also sets the text colour to the
  // font's colour; a brush change sets the background colour to the brush's
  // and the background mode to opaque for a solid brush, transparent
  // otherwise (as the platform's canvas does).
  uint32_t TextAlign() const { return text_align_; }
  void SetTextAlign(uint32_t align) { text_align_ = align; }
  int BkMode() const { return bk_mode_; }
  void SetBkMode(int mode) { bk_mode_ = mode == OPAQUE ? OPAQUE : TRANSPARENT; }
  TColor BkColor() const { return bk_color_; }
  void SetBkColor(TColor color) { bk_color_ = gfx::ColorToRGB(color); }
  TColor TextColor() const { return text_color_; }
  void SetTextColor(TColor color) { text_color_ = gfx::ColorToRGB(color); }
  // Options added to every TextOut (ETO_RTLREADING for right-to-left controls).
  uint32_t TextFlags() const { return text_flags_; }
  void SetTextFlags(uint32_t flags) { text_flags_ = flags; }
  int PolyFillMode() const { return poly_fill_mode_; }
  void SetPolyFillMode(int mode) { poly_fill_mode_ = mode == WINDING ? WINDING : ALTERNATE; }
  // The raster operation of lines and shapes (not of FillRect or text). A
  // change of the pen's mode sets the operation of that mode.
  int ROP2() const { return rop2_; }
  void SetROP2(int rop) { rop2_ = rop >= R2_BLACK && rop <= R2_WHITE ? rop : R2_COPYPEN; }
  int StretchBltMode() const { return stretch_mode_; }
  void SetStretchBltMode(int mode) { stretch_mode_ = mode; }
  int GraphicsMode() const { return graphics_mode_; }
  void SetGraphicsMode(int mode) { graphics_mode_ = mode == GM_ADVANCED ? GM_ADVANCED : GM_COMPATIBLE; }
  TPoint PenPos() const { return pen_pos_; }

  // World transform: logical units to device pixels.
  const TXForm& Transform() const { return transform_; }
  virtual void SetTransform(const TXForm& xform);

  // Saves the whole state; answers the new save level (1, 2, ...).
  int SaveDC();
  // Back to a saved level: a negative level counts back from the newest
  // save (-1 = the newest). False, and nothing changed, for a level that
  // was never saved.
  bool RestoreDC(int level);
  int SaveLevel() const { return int(saved_.size()); }

  // Clip, in logical units of the transform in force at the call.
  void SetClipRect(const TRect& rect) { SelectClipRects({rect}, RGN_COPY); }
  void IntersectClipRect(const TRect& rect) { SelectClipRects({rect}, RGN_AND); }
  void ExcludeClipRect(const TRect& rect) { SelectClipRects({rect}, RGN_DIFF); }
  void RemoveClip() { SelectClipRects({}, RGN_COPY); }
  // An empty list with RGN_COPY removes the clip. Overlapping and touching
  // rectangles are allowed: the region is their union.
  virtual void SelectClipRects(const std::vector<TRect>& rects, int mode) = 0;
  // Makes the clip in force the outer limit of every later clip: a later
  // clip is intersected with it, and removing the clip goes back to it
  // (the device context's meta region). A picture played into a clipped
  // box stays inside the box whatever clips it sets itself. Saved and
  // restored with the rest of the state.
  virtual void SetMetaClip() = 0;

  void MoveTo(int x, int y) { pen_pos_ = TPoint{x, y}; OnMoveTo(); }
  virtual void LineTo(int x, int y) = 0;
  virtual void Rectangle(int left, int top, int right, int bottom) = 0;
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  virtual void Ellipse(int left, int top, int right, int bottom) = 0;
  virtual void RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) = 0;
  // Fills with the brush; no outline.
  virtual void FillRect(const TRect& rect) = 0;
  // A one-pixel frame in the brush's colour.
  void FrameRect(const TRect& rect);
  virtual void Polyline(const std::vector<TPoint>& points) = 0;
  virtual void Polygon(const std::vector<TPoint>& points) = 0;
  // 1 + 3n points: start, then control, control, end for each curve.
  virtual void PolyBezier(const std::vector<TPoint>& points) = 0;

  // Text at (x, y) by the text alignment. `rect` is the opaque and/or clip
  // rectangle of ETO_OPAQUE / ETO_CLIPPED; `dx`, when given, holds one
  // advance per UTF-16 unit of `text`.
  virtual void ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text,
                          const int* dx) = 0;
  void TextOut(int x, int y, std::u16string_view text);
  // Text clipped to `rect`, on the brush's colour when the brush is solid.
  void TextRect(const TRect& rect, int x, int y, std::u16string_view text);

  TSize TextExtent(std::u16string_view text);
  int TextWidth(std::u16string_view text) { return TextExtent(text).cx; }
  int TextHeight(std::u16string_view text) { return TextExtent(text).cy; }
  TTextMetric GetTextMetrics() { return FontInstance().Metric(); }
  // The current font resolved to its file and pixel size.
  const gfx::TFontInstance& FontInstance();

  // Bitmaps: `src` is the part of `image` to draw (pixels), stretched into
  // `dest`. `monochrome` marks a one-bit picture (no halftoning).
  virtual void StretchImage(const TRect& dest, const QImage& image, const TRect& src, uint32_t rop,
                            bool monochrome) = 0;
  void Draw(int x, int y, const TGraphic& graphic);
  void StretchDraw(const TRect& rect, const TGraphic& graphic);

  int GetDeviceCaps(int index) const { return caps_.Get(index); }
  const gfx::TDeviceCaps& DeviceCaps() const { return caps_; }

 protected:
  // Back ends are told after the base has saved or restored its state.
  virtual void OnSaveDC() {}
  virtual void OnRestoreDC(int count) {}
  virtual void OnMoveTo() {}
  void SetPenPosInternal(TPoint p) { pen_pos_ = p; }

  // Where a text run goes, by the alignment and font in force.
  void LayoutText(int x, int y, uint32_t options, std::u16string_view text, const int* dx, TTextRun& run);

  gfx::TDeviceCaps caps_;
  bool font_dirty_ = true;
  bool pen_dirty_ = true;
  bool brush_dirty_ = true;

 private:
  struct State {
    TFont font;
    TPen pen;
    TBrush brush;
    uint32_t text_align;
    int bk_mode;
    TColor bk_color;
    TColor text_color;
    uint32_t text_flags;
    int poly_fill_mode;
    int rop2;
    int stretch_mode;
    int graphics_mode;
    TPoint pen_pos;
    TXForm transform;
  };

  TFont font_;
  TPen pen_;
  TBrush brush_;
  uint32_t text_align_ = TA_LEFT | TA_TOP;
  int bk_mode_ = OPAQUE;
  TColor bk_color_ = clWhite;
  TColor text_color_ = clBlack;
  uint32_t text_flags_ = 0;
  int poly_fill_mode_ = ALTERNATE;
  int rop2_ = R2_COPYPEN;
  int stretch_mode_ = BLACKONWHITE;
  int graphics_mode_ = GM_COMPATIBLE;
  TPoint pen_pos_;
  TXForm transform_;
  TPenMode pen_mode_ = pmCopy;  // the pen's mode when the operation last followed it
  std::unique_ptr<gfx::TFontInstance> font_instance_;
  std::vector<State> saved_;
};
