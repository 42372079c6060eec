/*
 * Holds the drawing state shared by every canvas: font, pen, brush, text alignment, colours,
 * modes, current position and transform. The change callbacks on font, pen and brush mark each one
 * dirty and keep the derived state in step. SaveDC and RestoreDC keep a stack of that state, and
 * derived canvases are told about each push and pop through OnSaveDC and OnRestoreDC. LayoutText
 * turns text and alignment into a positioned run and advances the current position when the
 * alignment asks for it.
 */
#include "platform/graphics/GfxCanvas.h"

#include <cmath>

#include "platform/graphics/GfxGraphic.h"

namespace {

// The widest text run kept: wider ones are cut here so that sums of
// positions and widths stay within 32 bits.
constexpr int64_t kRunLimit = 1 << 30;

// Saturates instead of wrapping, so far-off coordinates stay at the edge of the 32-bit range.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

void TPen::Assign(const TPen& other) {
  // Assigning equal values does nothing and fires no change callback.
  if (*this == other) return;
  color_ = other.color_;
  width_ = other.width_;
  style_ = other.style_;
  mode_ = other.mode_;
  if (on_change_) on_change_();
}

void TBrush::Assign(const TBrush& other) {
  if (*this == other) return;
  color_ = other.color_;
  style_ = other.style_;
  if (on_change_) on_change_();
}


TCanvas::TCanvas(const gfx::TDeviceCaps& caps) : caps_(caps) {
  font_.SetPixelsPerInch(caps.DpiY);
  // The default font is 8 points at the device's vertical resolution. At 96 dpi that is 8*96/72 =
  // 10.67, rounded to 11 and stored negated.
  font_.SetHeight(-int(std::lround(8.0 * caps.DpiY / 72.0)));
  font_.SetColor(clBlack);
  font_.SetOnChange([this] {
    font_dirty_ = true;
    // Dropping the cached instance makes FontInstance rebuild it from the new font on next use.
    font_instance_.reset();
    text_color_ = gfx::ColorToRGB(font_.Color());
  });
  pen_.SetOnChange([this] {
    pen_dirty_ = true;
    // Only a change of mode sets the operation: a pen selected with the
    // same mode (as a metafile's pens are) keeps the operation set by
    // SetROP2.
    if (pen_.Mode() != pen_mode_) {
      pen_mode_ = pen_.Mode();
      static constexpr int kRops[] = {R2_BLACK, R2_WHITE, R2_NOP, R2_NOT, R2_COPYPEN, R2_NOTCOPYPEN, R2_XORPEN};
      // The pen's mode value indexes the table to pick the raster operation.
      rop2_ = kRops[pen_mode_];
    }
  });
  brush_.SetOnChange([this] {
    brush_dirty_ = true;
    bk_color_ = gfx::ColorToRGB(brush_.Color());
    // A solid brush makes backgrounds opaque and any other style makes them transparent, with the
    // brush colour as the background colour.
    bk_mode_ = brush_.Style() == bsSolid ? OPAQUE : TRANSPARENT;
  });
}

TCanvas::~TCanvas() = default;

void TCanvas::SetTransform(const TXForm& xform) { transform_ = xform; }

int TCanvas::SaveDC() {
  State s{TFont(), TPen(), TBrush(), text_align_, bk_mode_, bk_color_, text_color_, text_flags_,
          poly_fill_mode_, rop2_, stretch_mode_, graphics_mode_, pen_pos_, transform_};
  // Sets the saved font's resolution first, then copies the font into it with Assign.
  s.font.SetPixelsPerInch(font_.PixelsPerInch());
  s.font.Assign(font_);
  s.pen.Assign(pen_);
  s.brush.Assign(brush_);
  saved_.push_back(std::move(s));
  OnSaveDC();
  // Returns the new depth of the stack, starting at 1, which RestoreDC accepts as a level.
  return int(saved_.size());
}

bool TCanvas::RestoreDC(int level) {
  int size = int(saved_.size());
  // A negative level counts back from the top. With 3 saved states, -1 gives target 3 and pops 1,
  // while -3 or 1 gives target 1 and pops all 3.
  int target = level < 0 ? size + level + 1 : level;  // the level to return to
  if (level == 0 || target < 1 || target > size) return false;
  int count = size - target + 1;
  // Takes the state saved at the target level, then drops it and every state above it.
  State s = std::move(saved_[size_t(target - 1)]);
  saved_.resize(size_t(target - 1));
  font_.Assign(s.font);
  pen_.Assign(s.pen);
  brush_.Assign(s.brush);
  text_align_ = s.text_align;
  bk_mode_ = s.bk_mode;
  bk_color_ = s.bk_color;
  text_color_ = s.text_color;
  text_flags_ = s.text_flags;
  poly_fill_mode_ = s.poly_fill_mode;
  rop2_ = s.rop2;
  stretch_mode_ = s.stretch_mode;
  graphics_mode_ = s.graphics_mode;
  pen_pos_ = s.pen_pos;
  transform_ = s.transform;
  // Marks font, pen and brush dirty even when Assign found them equal, because the rest of the
  // state was replaced too.
  font_dirty_ = pen_dirty_ = brush_dirty_ = true;
  OnRestoreDC(count);
  return true;
}

void TCanvas::FrameRect(const TRect& rect) {
  TRect r = NormalizedRect(rect);
  if (r.IsEmpty()) return;
  // Draws the frame as four one-pixel strips filled with the brush, after normalizing the
  // rectangle.
  FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1});
  FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
  FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom});
  FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
}

void TCanvas::TextOut(int x, int y, std::u16string_view text) {
  ExtTextOut(x, y, text_flags_, nullptr, text, nullptr);
}

void TCanvas::TextRect(const TRect& rect, int x, int y, std::u16string_view text) {
  uint32_t options = text_flags_ | ETO_CLIPPED;
  // Text in a rectangle is always clipped to it, and its background is also filled when the brush
  // is solid.
  if (brush_.Style() == bsSolid) options |= ETO_OPAQUE;
  ExtTextOut(x, y, options, &rect, text, nullptr);
}

const gfx::TFontInstance& TCanvas::FontInstance() {
  if (!font_instance_) font_instance_ = std::make_unique<gfx::TFontInstance>(font_.LogFont());
  return *font_instance_;
}

TSize TCanvas::TextExtent(std::u16string_view text) {
  const gfx::TFontInstance& fi = FontInstance();
  return TSize{fi.TextWidth(text), fi.Metric().tmHeight};
}

void TCanvas::LayoutText(int x, int y, uint32_t options, std::u16string_view text, const int* dx,
                         TTextRun& run) {
  const gfx::TFontInstance& fi = FontInstance();
  if (dx) {
    // Given advances are taken as they stand, one per character of text.
    run.Advances.assign(dx, dx + text.size());
  } else {
    fi.Advances(text, run.Advances);
  }
  // Advances from outside (a metafile) may add up past the integer range;
  // such a run lies far off any device, and is kept within it.
  int64_t width = 0;
  for (int a : run.Advances) width += a;
  run.Width = int(std::clamp<int64_t>(width, -kRunLimit, kRunLimit));
  run.Reference = (text_align_ & TA_UPDATECP) ? pen_pos_ : TPoint{x, y};
  run.RightToLeft = (options & ETO_RTLREADING) || (text_align_ & TA_RTLREADING);
  double start = 0;
  // TA_CENTER is tested with both bits because it shares a bit with TA_RIGHT. Centring shifts by
  // half the width in integers, so a width of 101 starts at -50.
  if ((text_align_ & TA_CENTER) == TA_CENTER) {
    start = -run.Width / 2;
  } else if (text_align_ & TA_RIGHT) {
    start = -run.Width;
  }
  const TTextMetric& m = fi.Metric();
  double baseline = 0;
  // Like TA_CENTER, TA_BASELINE includes the TA_BOTTOM bit and is tested first. Top alignment
  // moves the baseline down by the ascent, and bottom alignment moves it up by the descent.
  if ((text_align_ & TA_BASELINE) == TA_BASELINE) {
    baseline = 0;
  } else if (text_align_ & TA_BOTTOM) {
    baseline = -m.tmDescent;
  } else {
    baseline = m.tmAscent;
  }
  run.OriginX = run.Reference.X + start;
  run.OriginY = run.Reference.Y + baseline;
  int64_t left = int64_t(std::floor(run.OriginX)), baseline_y = std::llround(run.OriginY);
  run.Cell = TRect{Clamp32(left), Clamp32(baseline_y - m.tmAscent), Clamp32(left + run.Width),
                   Clamp32(baseline_y + m.tmDescent)};
  // Escapement is in tenths of a degree, so 900 gives 90 degrees.
  run.Angle = fi.LogFont().Escapement / 10.0;
  if (text_align_ & TA_UPDATECP) {
    // The current position moves along the run for left alignment, back
    // for right alignment, and stays for centred text.
    double rad = run.Angle * M_PI / 180.0;
    int step = 0;
    if ((text_align_ & TA_CENTER) == TA_CENTER) {
      step = 0;
    } else if (text_align_ & TA_RIGHT) {
      step = -run.Width;
    } else {
      step = run.Width;
    }
    pen_pos_.X = Clamp32(pen_pos_.X + std::llround(step * std::cos(rad)));
    // Y is subtracted because device y grows downward. A left-aligned run 100 wide at 90 degrees
    // moves the position 100 up.
    pen_pos_.Y = Clamp32(pen_pos_.Y - std::llround(step * std::sin(rad)));
  }
}

void TCanvas::Draw(int x, int y, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  // Draws the graphic at its natural size with its top left corner at x, y.
  StretchDraw(Bounds(x, y, graphic.Width(), graphic.Height()), graphic);
}

void TCanvas::StretchDraw(const TRect& rect, const TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, rect);
}
