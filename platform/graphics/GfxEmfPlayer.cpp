/*
 * Plays an enhanced metafile's records onto a canvas, fitted to a target rectangle.
 * `PlayEnhMetafile` builds a `Player`, whose `Play` reads the header, sets up a base transform
 * from the picture frame to the rectangle, and sends each record after the first to `Record`. Each
 * record is read through a bounds-checked `TRecordReader`, and any coordinate or size taken from
 * it is clamped before it reaches the canvas. The player keeps its own copy of the mapping, colour
 * and font state and a handle table of created pens, brushes and fonts, while the canvas holds the
 * rest. The canvas is saved before play and restored to that level afterwards, whatever the
 * records did.
 */
#include "platform/graphics/GfxEmfPlayer.h"

#include <QImage>
#include <cmath>
#include <optional>
#include <variant>

#include "platform/graphics/GfxCodePages.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxMetafile.h"

using namespace emf;

namespace gfx {
namespace {

// Coordinates from outside are clamped so that no sum or difference of two
// of them overflows, and a font or pen stays within sizes that can be drawn.
constexpr int32_t kCoordLimit = 1 << 27;
constexpr int32_t kSizeLimit = 32767;

// Kept within ±2^27, any sum or difference of two coordinates stays below 2^28 and well inside
// 32-bit range.
int32_t Clamp(int32_t v) { return std::clamp(v, -kCoordLimit, kCoordLimit); }
// NaN and infinities become 0 and other values are limited to ±1e6, so a transform from a record
// cannot grow without bound.
float ClampF(float v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -1e6f, 1e6f);
}

struct LogPen {
  TPen pen;
};
struct LogBrush {
  TBrush brush;
};
// One slot of the handle table; std::monostate marks a slot that was never filled or has been
// deleted, and selecting it changes nothing.
struct Object {
  std::variant<std::monostate, TPen, TBrush, TLogFont> value;
};

// The part of the device-context state the player keeps itself; the rest
// lives in the canvas.
struct PlayState {
  TXForm world;
  uint32_t map_mode = MM_TEXT;
  // Together these four fields give the window-to-viewport mapping that `PageTransform` builds.
  TPoint window_org, viewport_org;
  // Extents start at 1 by 1, so the isotropic and anisotropic modes scale by 1 until a record sets
  // them.
  TSize window_ext{1, 1}, viewport_ext{1, 1};
  TColor text_color = clBlack;
  TColor bk_color = clWhite;
  int bk_mode = OPAQUE;
  TLogFont font;
};

class Player {
 public:
  // Only references are held, so the canvas and metafile must outlive the player.
  Player(TCanvas& canvas, const TMetafile& metafile) : c_(canvas), mf_(metafile) {}

  bool Play(const TRect& rect, String& error) {
    const std::vector<uint8_t>& data = mf_.Data();
    // Data too short for a header draws nothing and is not an error.
    if (data.size() < kMinHeaderSize) return true;
    TRecordReader header(data);
    TRect frame;
    int32_t dev_w = 0, dev_h = 0, mm_w = 0, mm_h = 0;
    uint32_t handles = 0;
    header.Rect(24, frame);
    header.I32(72, dev_w), header.I32(76, dev_h), header.I32(80, mm_w), header.I32(84, mm_h);
    header.U32(56, handles);
    // The handle count is cut to 16 bits, so the table has at most 65536 slots; slot 0 is never
    // filled because `Store` refuses handle 0.
    objects_.resize((handles & 0xFFFF) + 1);
    if (dev_w <= 0 || dev_h <= 0 || mm_w <= 0 || mm_h <= 0) {
      dev_w = dev_h = 96;
      mm_w = mm_h = 254 / 10;
    }
    // Pixels per inch of the reference device, from its pixel size over its millimetre size: 1920
    // pixels over 508 mm gives 1920 × 25.4 / 508 = 96.
    dpi_x_ = double(dev_w) * 25.4 / mm_w;
    dpi_y_ = double(dev_h) * 25.4 / mm_h;
    // The frame in reference-device pixels, rounded as the metafile's own
    // pixel size is, so a page played at its size maps one to one.
    double fx0 = std::round(double(frame.Left) * dev_w / (mm_w * 100.0));
    // The frame is in hundredths of a millimetre: a right edge of 21000 with 1920 pixels over 508
    // mm gives 21000 × 1920 / 50800 ≈ 793.7, rounded to 794.
    double fy0 = std::round(double(frame.Top) * dev_h / (mm_h * 100.0));
    double fx1 = std::round(double(frame.Right) * dev_w / (mm_w * 100.0));
    double fy1 = std::round(double(frame.Bottom) * dev_h / (mm_h * 100.0));
    // An empty or inverted frame falls back to the bounds rectangle at offset 8, whose right and
    // bottom edges are inclusive and so get +1.
    if (fx1 <= fx0 || fy1 <= fy0) {
      TRect b;
      header.Rect(8, b);
      fx0 = Clamp(b.Left), fy0 = Clamp(b.Top), fx1 = Clamp(b.Right) + 1.0, fy1 = Clamp(b.Bottom) + 1.0;
    }
    // Nothing to map from or onto: play succeeds without drawing.
    if (fx1 <= fx0 || fy1 <= fy0 || rect.Width() == 0 || rect.Height() == 0) return true;
    TXForm to_rect;
    // Scale and offset that send the frame onto the rectangle: a frame 0..800 onto a rectangle 400
    // wide gives eM11 = 0.5 and eDx = rect.Left.
    to_rect.eM11 = float(rect.Width() / (fx1 - fx0));
    to_rect.eM22 = float(rect.Height() / (fy1 - fy0));
    to_rect.eDx = float(rect.Left - fx0 * to_rect.eM11);
    to_rect.eDy = float(rect.Top - fy0 * to_rect.eM22);
    // `base_` joins the frame-to-rectangle mapping with the transform the canvas already had;
    // `ApplyTransform` and the clip-region case build on it.
    base_ = CombineTransform(to_rect, c_.Transform());

    // The saved level lets the `RestoreDC` after the loop undo every state change, including saves
    // the records never restored.
    int level = c_.SaveDC();
    // The device context a metafile starts with.
    c_.SetTransform(base_);
    c_.Pen()->Assign(TPen());
    c_.Brush()->Assign(TBrush());
    st_.font.FaceName = u"System";
    st_.font.Height = -13;
    c_.Font()->SetLogFont(st_.font);
    c_.Font()->SetColor(clBlack);
    ApplyColors();
    c_.SetTextAlign(0);
    c_.SetPolyFillMode(ALTERNATE);
    c_.SetROP2(R2_COPYPEN);
    c_.SetStretchBltMode(BLACKONWHITE);
    // The clip the canvas had bounds everything the metafile draws: its
    // own clips are intersected with it, and removing them returns to it.
    c_.SetMetaClip();
    c_.MoveTo(0, 0);

    bool ok = true;
    size_t pos = 0;
    uint32_t index = 0;
    // A record needs at least its 8-byte type and size; a shorter tail ends play without an error.
    while (pos + 8 <= data.size()) {
      uint32_t type = 0, size = 0;
      std::memcpy(&type, data.data() + pos, 4);
      std::memcpy(&size, data.data() + pos + 4, 4);
      ++index;
      // The size is compared with the bytes left rather than with pos + size, so a huge size
      // cannot wrap: with 100 bytes, pos 92 and size 12, 12 > 8 fails.
      if (size < 8 || size % 4 || size > data.size() - pos) {
        error = u"record " + Number(index) + u" has a bad size";
        ok = false;
        break;
      }
      // Bytes after the end-of-file record are never read.
      if (type == EMR_EOF) break;
      TRecordReader r(std::span<const uint8_t>(data.data() + pos, size));
      // The first record is the header, already read above, and is never drawn.
      if (!(index == 1 ? true : Record(type, r))) {
        error = u"record " + Number(index) + u" (type " + Number(type) + u") is damaged";
        ok = false;
        break;
      }
      pos += size;
    }
    c_.RestoreDC(level);
    return ok;
  }

 private:
  // Record numbers and types in error messages are shown in decimal.
  static String Number(uint32_t n) { return os::Utf8ToString(std::to_string(n)); }

  // Pushes the kept text colour, background colour and background mode to the canvas; called after
  // every pen, brush or font selection so those changes cannot alter the colours set by records.
  void ApplyColors() {
    c_.SetTextColor(st_.text_color);
    c_.SetBkColor(st_.bk_color);
    c_.SetBkMode(st_.bk_mode);
  }

  // The records' own page mapping: window to viewport.
  TXForm PageTransform() const {
    // The metric and English modes give fixed scales from the reference dpi, negative in y because
    // their y axis grows upward: MM_LOMETRIC at 96 dpi gives 96 / 254 ≈ 0.378 pixels per unit.
    // MM_TEXT and unknown modes keep scale 1 and apply only the origins.
    TXForm t;
    double sx = 1, sy = 1;
    switch (st_.map_mode) {
      case MM_LOMETRIC: sx = dpi_x_ / 254, sy = -dpi_y_ / 254; break;
      case MM_HIMETRIC: sx = dpi_x_ / 2540, sy = -dpi_y_ / 2540; break;
      case MM_LOENGLISH: sx = dpi_x_ / 100, sy = -dpi_y_ / 100; break;
      case MM_HIENGLISH: sx = dpi_x_ / 1000, sy = -dpi_y_ / 1000; break;
      case MM_TWIPS: sx = dpi_x_ / 1440, sy = -dpi_y_ / 1440; break;
      case MM_ISOTROPIC:
      case MM_ANISOTROPIC:
        // A zero window extent leaves the scale at 1 rather than dividing by zero.
        if (st_.window_ext.cx != 0 && st_.window_ext.cy != 0) {
          sx = double(st_.viewport_ext.cx) / st_.window_ext.cx;
          sy = double(st_.viewport_ext.cy) / st_.window_ext.cy;
          // Isotropic mapping takes the smaller magnitude for both axes and keeps each sign:
          // window 1000 by 1000 and viewport 500 by -250 give 0.5 and -0.25, then 0.25 and -0.25.
          if (st_.map_mode == MM_ISOTROPIC) {
            double m = std::min(std::abs(sx), std::abs(sy));
            sx = sx < 0 ? -m : m;
            sy = sy < 0 ? -m : m;
          }
        }
        break;
      default: break;
    }
    t.eM11 = float(sx);
    t.eM22 = float(sy);
    // A window origin point lands on the viewport origin: device = viewport_org + (logical -
    // window_org) × scale.
    t.eDx = float(st_.viewport_org.X - st_.window_org.X * sx);
    t.eDy = float(st_.viewport_org.Y - st_.window_org.Y * sy);
    return t;
  }

  // World transform first, then the page mapping, then the base mapping to the target rectangle.
  void ApplyTransform() { c_.SetTransform(CombineTransform(CombineTransform(st_.world, PageTransform()), base_)); }

  // The whole array is checked against the record before the vector grows, so a count from the
  // record cannot allocate more points than the record holds; 16-bit points need no clamping,
  // 32-bit ones do.
  bool ReadPoints(const TRecordReader& r, uint64_t off, uint32_t count, bool small, std::vector<TPoint>& out) {
    uint64_t each = small ? 4 : 8;
    if (!r.Has(off, uint64_t(count) * each)) return false;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (small) {
        int16_t x = 0, y = 0;
        r.I16(off + 4 * uint64_t(i), x), r.I16(off + 4 * uint64_t(i) + 2, y);
        out[i] = TPoint{x, y};
      } else {
        int32_t x = 0, y = 0;
        r.I32(off + 8 * uint64_t(i), x), r.I32(off + 8 * uint64_t(i) + 4, y);
        out[i] = TPoint{Clamp(x), Clamp(y)};
      }
    }
    return true;
  }

  bool ReadRect(const TRecordReader& r, uint64_t off, TRect& rect) {
    if (!r.Rect(off, rect)) return false;
    rect = TRect{Clamp(rect.Left), Clamp(rect.Top), Clamp(rect.Right), Clamp(rect.Bottom)};
    return true;
  }

  // Handles with the top bit set name stock objects, built fresh each time; unknown stock indexes
  // change nothing but still reapply the colours.
  void Select(uint32_t handle) {
    if (handle & kStockObject) {
      uint32_t stock = handle & ~kStockObject;
      TPen pen;
      TBrush brush;
      switch (stock) {
        case WHITE_BRUSH: brush.SetColor(clWhite); c_.Brush()->Assign(brush); break;
        case LTGRAY_BRUSH: brush.SetColor(RGBColor(192, 192, 192)); c_.Brush()->Assign(brush); break;
        case GRAY_BRUSH: brush.SetColor(RGBColor(128, 128, 128)); c_.Brush()->Assign(brush); break;
        case DKGRAY_BRUSH: brush.SetColor(RGBColor(64, 64, 64)); c_.Brush()->Assign(brush); break;
        case BLACK_BRUSH: brush.SetColor(clBlack); c_.Brush()->Assign(brush); break;
        case NULL_BRUSH: brush.SetStyle(bsClear); c_.Brush()->Assign(brush); break;
        case WHITE_PEN: pen.SetColor(clWhite); c_.Pen()->Assign(pen); break;
        case BLACK_PEN: pen.SetColor(clBlack); c_.Pen()->Assign(pen); break;
        case NULL_PEN: pen.SetStyle(psClear); c_.Pen()->Assign(pen); break;
        case SYSTEM_FONT:
        case DEFAULT_GUI_FONT: {
          TLogFont lf;
          lf.FaceName = u"System";
          lf.Height = -13;
          st_.font = lf;
          c_.Font()->SetLogFont(lf);
          break;
        }
        default: break;
      }
      ApplyColors();
      return;
    }
    // Handles past the table are ignored, not treated as damage.
    if (handle >= objects_.size()) return;
    const Object& o = objects_[handle];
    if (auto* pen = std::get_if<TPen>(&o.value)) c_.Pen()->Assign(*pen);
    if (auto* brush = std::get_if<TBrush>(&o.value)) c_.Brush()->Assign(*brush);
    if (auto* font = std::get_if<TLogFont>(&o.value)) {
      st_.font = *font;
      c_.Font()->SetLogFont(*font);
    }
    // A new font or brush must not change the colours the records set.
    ApplyColors();
  }

  // Refusing handle 0 or a handle past the table makes the creating record count as damaged; an
  // occupied slot is simply replaced.
  bool Store(uint32_t handle, Object o) {
    if (handle == 0 || handle >= objects_.size()) return false;
    objects_[handle] = std::move(o);
    return true;
  }

  // Only the low four style bits are used, so end-cap, join and geometric flags are dropped;
  // unknown styles draw solid.
  static TPenStyle PenStyle(uint32_t style) {
    switch (style & PS_STYLE_MASK) {
      case PS_DASH: return psDash;
      case PS_DOT: return psDot;
      case PS_DASHDOT: return psDashDot;
      case PS_DASHDOTDOT: return psDashDotDot;
      case PS_NULL: return psClear;
      case PS_INSIDEFRAME: return psInsideFrame;
      default: return psSolid;
    }
  }

  // Only the low 24 colour bits are kept; a hatch index above 5 gives a solid brush, and any style
  // other than null or hatched keeps `TBrush`'s default style.
  static TBrush MakeBrush(uint32_t style, uint32_t color, uint32_t hatch) {
    TBrush b;
    b.SetColor(TColor(color & 0xFFFFFF));
    if (style == BS_NULL) {
      b.SetStyle(bsClear);
    } else if (style == BS_HATCHED) {
      static constexpr TBrushStyle kHatch[] = {bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross};
      b.SetStyle(hatch < 6 ? kHatch[hatch] : bsSolid);
    }
    return b;
  }

  // Reads the reference point at 36, character count at 44, string offset at 48, options at 52,
  // rectangle at 56 and advance offset at 72.
  bool Text(const TRecordReader& r, bool wide) {
    if (r.Size() < kExtTextOutFixed) return false;
    int32_t x = 0, y = 0;
    uint32_t count = 0, off_string = 0, options = 0, off_dx = 0;
    TRect rect;
    r.I32(36, x), r.I32(40, y), r.U32(44, count), r.U32(48, off_string), r.U32(52, options);
    ReadRect(r, 56, rect);
    r.U32(72, off_dx);
    if (count == 0) {
      // With no text, an opaque record still fills its rectangle.
      if (options & ETO_OPAQUE) c_.ExtTextOut(Clamp(x), Clamp(y), options & ~ETO_PDY, &rect, u"", nullptr);
      return true;
    }
    uint64_t unit = wide ? 2 : 1;
    // The whole string must lie inside the record; otherwise the record is damaged.
    if (!r.Has(off_string, uint64_t(count) * unit)) return false;
    String text;
    if (wide) {
      text.resize(count);
      // UTF-16 units are copied as they are; narrow text is converted with the code page of the
      // selected font's character set.
      std::memcpy(text.data(), r.Bytes(off_string, 2 * uint64_t(count)).data(), 2 * size_t(count));
    } else {
      auto bytes = r.Bytes(off_string, count);
      text = CodePageToString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              CharsetToCodePage(st_.font.CharSet));
    }
    // Glyph indexes cannot be turned back into characters; such text is not drawn.
    if (options & ETO_GLYPH_INDEX) return true;
    std::vector<int> dx;
    // With ETO_PDY the advances come in x,y pairs, so only every second value is read; the flag is
    // then dropped because `dx` holds x advances only.
    uint64_t step = (options & ETO_PDY) ? 8 : 4;
    // The advances belong to the bytes; a multi-byte string that converted
    // to fewer characters is laid out by the font instead.
    if (off_dx != 0 && r.Has(off_dx, uint64_t(count) * step) && text.size() == count) {
      dx.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        int32_t v = 0;
        r.I32(off_dx + step * i, v);
        // Each advance is limited to ±32767.
        dx[i] = std::clamp(v, -kSizeLimit, kSizeLimit);
      }
    }
    // The rectangle is passed only when the options ask for it to be filled or to clip.
    bool has_rect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
    c_.ExtTextOut(Clamp(x), Clamp(y), options & ~ETO_PDY, has_rect ? &rect : nullptr, text,
                  dx.empty() ? nullptr : dx.data());
    return true;
  }

  // A bitmap record: the header and bits at their offsets, all inside the record.
  bool Dib(const TRecordReader& r, uint32_t off_bmi, uint32_t cb_bmi, uint32_t off_bits, uint32_t cb_bits,
           QImage& image, TDibInfo& info) {
    // Both the header and the bits must lie inside the record, and the header must not be empty.
    if (!r.Has(off_bmi, cb_bmi) || !r.Has(off_bits, cb_bits) || cb_bmi == 0) return false;
    // A sound record in a compression not decoded here (run-length, JPEG or
    // PNG from another writer) is passed over like an unknown record: an
    // empty picture draws nothing.
    uint32_t header_size = 0, compression = 0;
    // A header of at least 40 bytes has a compression field at offset 16; values 0, 3 and 6 go on
    // to `DecodeDib`, any other returns an empty picture and success.
    if (r.U32(off_bmi, header_size) && header_size >= 40 && r.U32(uint64_t(off_bmi) + 16, compression) &&
        compression != 0 && compression != 3 && compression != 6) {
      image = QImage();
      return true;
    }
    try {
      // A header or bits that `DecodeDib` rejects make the record damaged, which stops play.
      image = DecodeDib(r.Bytes(off_bmi, cb_bmi), r.Bytes(off_bits, cb_bits), &info);
    } catch (const EInvalidGraphic&) {
      return false;
    }
    return true;
  }

  // The source rectangle in top-down picture rows.
  static TRect SourceRect(const TDibInfo& info, int32_t x, int32_t y, int32_t cx, int32_t cy) {
    // Bottom-up pictures count the source y from the bottom row: height 100, y 10 and cy 20 give
    // top = 100 - 10 - 20 = 70, rows 70 to 90.
    int32_t top = info.TopDown ? y : info.Height - Clamp(y) - Clamp(cy);
    return TRect{Clamp(x), top, Clamp(x) + Clamp(cx), top + Clamp(cy)};
  }

  // Destination at 24 to 36, raster operation at 40, source origin at 44 and 48, bitmap offsets
  // and sizes at 84 to 96, and, when stretching, the source size at 100 and 104.
  bool Blit(const TRecordReader& r, bool stretch) {
    if (r.Size() < (stretch ? kStretchBltFixed : kBitBltFixed)) return false;
    int32_t x = 0, y = 0, cx = 0, cy = 0, xs = 0, ys = 0, cxs = 0, cys = 0;
    uint32_t rop = 0, off_bmi = 0, cb_bmi = 0, off_bits = 0, cb_bits = 0;
    r.I32(24, x), r.I32(28, y), r.I32(32, cx), r.I32(36, cy), r.U32(40, rop), r.I32(44, xs), r.I32(48, ys);
    r.U32(84, off_bmi), r.U32(88, cb_bmi), r.U32(92, off_bits), r.U32(96, cb_bits);
    if (stretch) r.I32(100, cxs), r.I32(104, cys);
    TRect dest{Clamp(x), Clamp(y), Clamp(x) + Clamp(cx), Clamp(y) + Clamp(cy)};
    // With no bitmap, BLACKNESS and WHITENESS fill through a temporary brush that is swapped back
    // afterwards; any other operation fills with the current brush.
    if (cb_bmi == 0) {
      // No source: a fill with the brush, or black or white.
      if (rop == BLACKNESS || rop == WHITENESS) {
        TBrush saved;
        saved.Assign(*c_.Brush());
        TBrush fill;
        fill.SetColor(rop == BLACKNESS ? clBlack : clWhite);
        c_.Brush()->Assign(fill);
        c_.FillRect(dest);
        c_.Brush()->Assign(saved);
        ApplyColors();
      } else {
        c_.FillRect(dest);
      }
      return true;
    }
    QImage image;
    TDibInfo info;
    if (!Dib(r, off_bmi, cb_bmi, off_bits, cb_bits, image, info)) return false;
    // A plain block transfer copies a source the same size as the destination.
    if (!stretch) cxs = cx, cys = cy;
    c_.StretchImage(dest, image, SourceRect(info, xs, ys, cxs, cys), rop, info.BitCount == 1);
    return true;
  }

  // Answers false only when a field lies outside the record or its counts disagree; types not
  // handled answer true and are skipped.
  bool Record(uint32_t type, const TRecordReader& r) {
    uint32_t u = 0;
    int32_t a = 0, b = 0;
    TRect rect;
    std::vector<TPoint> pts;
    switch (type) {
      case EMR_SETBKMODE:
        if (!r.U32(8, u)) return false;
        // Any value other than OPAQUE is taken as transparent.
        st_.bk_mode = u == OPAQUE ? OPAQUE : TRANSPARENT;
        c_.SetBkMode(st_.bk_mode);
        return true;
      case EMR_SETBKCOLOR:
        if (!r.U32(8, u)) return false;
        st_.bk_color = TColor(u & 0xFFFFFF);
        c_.SetBkColor(st_.bk_color);
        return true;
      case EMR_SETTEXTCOLOR:
        if (!r.U32(8, u)) return false;
        st_.text_color = TColor(u & 0xFFFFFF);
        c_.SetTextColor(st_.text_color);
        return true;
      case EMR_SETTEXTALIGN:
        if (!r.U32(8, u)) return false;
        c_.SetTextAlign(u);
        return true;
      case EMR_SETPOLYFILLMODE:
        if (!r.U32(8, u)) return false;
        c_.SetPolyFillMode(int(u));
        return true;
      case EMR_SETROP2:
        if (!r.U32(8, u)) return false;
        c_.SetROP2(int(u));
        return true;
      case EMR_SETSTRETCHBLTMODE:
        if (!r.U32(8, u)) return false;
        c_.SetStretchBltMode(int(u));
        return true;
      case EMR_SETMAPMODE:
        if (!r.U32(8, u)) return false;
        // An out-of-range mode keeps the previous one, but the transform is still rebuilt.
        if (u >= MM_TEXT && u <= MM_ANISOTROPIC) st_.map_mode = u;
        ApplyTransform();
        return true;
      case EMR_SETWINDOWEXTEX:
      case EMR_SETWINDOWORGEX:
      case EMR_SETVIEWPORTEXTEX:
      case EMR_SETVIEWPORTORGEX:
        if (!r.I32(8, a) || !r.I32(12, b)) return false;
        a = Clamp(a), b = Clamp(b);
        if (type == EMR_SETWINDOWEXTEX) st_.window_ext = TSize{a, b};
        if (type == EMR_SETWINDOWORGEX) st_.window_org = TPoint{a, b};
        if (type == EMR_SETVIEWPORTEXTEX) st_.viewport_ext = TSize{a, b};
        if (type == EMR_SETVIEWPORTORGEX) st_.viewport_org = TPoint{a, b};
        ApplyTransform();
        return true;
      case EMR_SCALEVIEWPORTEXTEX:
      case EMR_SCALEWINDOWEXTEX: {
        int32_t xn = 0, xd = 0, yn = 0, yd = 0;
        if (!r.I32(8, xn) || !r.I32(12, xd) || !r.I32(16, yn) || !r.I32(20, yd)) return false;
        // A zero denominator leaves the extent unchanged.
        if (xd == 0 || yd == 0) return true;
        TSize& ext = type == EMR_SCALEVIEWPORTEXTEX ? st_.viewport_ext : st_.window_ext;
        // The product is taken in 64 bits before dividing: an extent of 1000 scaled by 3/2 becomes
        // 1500.
        ext.cx = Clamp(int32_t(std::clamp<int64_t>(int64_t(ext.cx) * xn / xd, -kCoordLimit, kCoordLimit)));
        ext.cy = Clamp(int32_t(std::clamp<int64_t>(int64_t(ext.cy) * yn / yd, -kCoordLimit, kCoordLimit)));
        ApplyTransform();
        return true;
      }
      case EMR_SETWORLDTRANSFORM:
      case EMR_MODIFYWORLDTRANSFORM: {
        TXForm x;
        if (!r.F32(8, x.eM11) || !r.F32(12, x.eM12) || !r.F32(16, x.eM21) || !r.F32(20, x.eM22) ||
            !r.F32(24, x.eDx) || !r.F32(28, x.eDy))
          return false;
        x = TXForm{ClampF(x.eM11), ClampF(x.eM12), ClampF(x.eM21), ClampF(x.eM22), ClampF(x.eDx), ClampF(x.eDy)};
        uint32_t mode = MWT_SET;
        // Setting the world transform has no mode field and keeps MWT_SET, which also covers
        // unknown modes.
        if (type == EMR_MODIFYWORLDTRANSFORM && !r.U32(32, mode)) return false;
        switch (mode) {
          case MWT_IDENTITY: st_.world = TXForm(); break;
          // Left multiplication applies the record's transform before the current one, right
          // multiplication after it.
          case MWT_LEFTMULTIPLY: st_.world = CombineTransform(x, st_.world); break;
          case MWT_RIGHTMULTIPLY: st_.world = CombineTransform(st_.world, x); break;
          default: st_.world = x; break;
        }
        ApplyTransform();
        return true;
      }
      case EMR_SAVEDC:
        // The player's state and the canvas are saved together, one entry each, so `EMR_RESTOREDC`
        // can undo both.
        saved_.push_back(st_);
        c_.SaveDC();
        return true;
      case EMR_RESTOREDC: {
        if (!r.I32(8, a)) return false;
        int size = int(saved_.size());
        // A negative value counts back from the newest save: with 3 saves, -1 gives target 3 and
        // -3 gives target 1; a positive value names the save directly.
        int target = a < 0 ? size + a + 1 : a;
        if (a == 0 || target < 1 || target > size) return true;  // ignored, as a device context would
        // The target entry becomes the current state and it and every later entry are dropped.
        st_ = saved_[size_t(target - 1)];
        saved_.resize(size_t(target - 1));
        // The canvas goes back by the same number of levels that the saved stack dropped below its
        // newest entry.
        c_.RestoreDC(c_.SaveLevel() - (size - target));
        return true;
      }
      case EMR_CREATEPEN: {
        int32_t width = 0;
        uint32_t handle = 0, style = 0, color = 0;
        // Handle at 8, style at 12, width at 16 and colour at 24; the width's second half at 20 is
        // not read.
        if (!r.U32(8, handle) || !r.U32(12, style) || !r.I32(16, width) || !r.U32(24, color)) return false;
        TPen pen;
        pen.SetStyle(PenStyle(style));
        // Negative widths become 0 and widths above 32767 become 32767.
        pen.SetWidth(std::clamp(width, 0, kSizeLimit));
        pen.SetColor(TColor(color & 0xFFFFFF));
        return Store(handle, Object{pen});
      }
      case EMR_EXTCREATEPEN: {
        uint32_t handle = 0, style = 0, width = 0, brush_style = 0, color = 0;
        if (!r.U32(8, handle) || !r.U32(28, style) || !r.U32(32, width) || !r.U32(36, brush_style) ||
            !r.U32(40, color))
          return false;
        TPen pen;
        // A pen whose brush style is null draws nothing, whatever its style.
        pen.SetStyle(brush_style == BS_NULL ? psClear : PenStyle(style));
        pen.SetWidth(int(std::min<uint32_t>(width, kSizeLimit)));
        pen.SetColor(TColor(color & 0xFFFFFF));
        return Store(handle, Object{pen});
      }
      case EMR_CREATEBRUSHINDIRECT: {
        uint32_t handle = 0, style = 0, color = 0, hatch = 0;
        if (!r.U32(8, handle) || !r.U32(12, style) || !r.U32(16, color) || !r.U32(20, hatch)) return false;
        return Store(handle, Object{MakeBrush(style, color, hatch)});
      }
      case EMR_CREATEMONOBRUSH:
      case EMR_CREATEDIBPATTERNBRUSHPT: {
        // Pattern brushes are drawn as a solid mid grey.
        uint32_t handle = 0;
        if (!r.U32(8, handle)) return false;
        return Store(handle, Object{MakeBrush(BS_SOLID, 0x808080, 0)});
      }
      case EMR_EXTCREATEFONTINDIRECTW: {
        uint32_t handle = 0;
        // The whole 92-byte font description must be present, so the reads that follow cannot
        // fail.
        if (!r.U32(8, handle) || !r.Has(12, kLogFontSize)) return false;
        TLogFont lf;
        r.I32(12, lf.Height), r.I32(16, lf.Width), r.I32(20, lf.Escapement), r.I32(24, lf.Orientation);
        r.I32(28, lf.Weight);
        r.U8(32, lf.Italic), r.U8(33, lf.Underline), r.U8(34, lf.StrikeOut), r.U8(35, lf.CharSet);
        r.U8(36, lf.OutPrecision), r.U8(37, lf.ClipPrecision), r.U8(38, lf.Quality), r.U8(39, lf.PitchAndFamily);
        lf.Height = std::clamp(lf.Height, -kSizeLimit, kSizeLimit);
        // Escapement is reduced modulo 3600 tenths of a degree and copied into the orientation:
        // 4500 becomes 900, and -4500 becomes -900.
        lf.Escapement = lf.Orientation = lf.Escapement % 3600;
        // The face name is 32 little-endian UTF-16 units, read up to the first zero.
        auto face = r.Bytes(40, 64);
        for (size_t i = 0; i < 32; ++i) {
          char16_t ch = char16_t(face[2 * i] | (face[2 * i + 1] << 8));
          if (!ch) break;
          lf.FaceName.push_back(ch);
        }
        return Store(handle, Object{lf});
      }
      case EMR_SELECTOBJECT:
        if (!r.U32(8, u)) return false;
        Select(u);
        return true;
      case EMR_DELETEOBJECT:
        if (!r.U32(8, u)) return false;
        // Only table slots are cleared; stock handles and handles past the table are ignored.
        if (!(u & kStockObject) && u < objects_.size()) objects_[u] = Object{};
        return true;
      case EMR_MOVETOEX:
        if (!r.I32(8, a) || !r.I32(12, b)) return false;
        c_.MoveTo(Clamp(a), Clamp(b));
        return true;
      case EMR_LINETO:
        if (!r.I32(8, a) || !r.I32(12, b)) return false;
        c_.LineTo(Clamp(a), Clamp(b));
        return true;
      case EMR_SETPIXELV: {
        if (!r.I32(8, a) || !r.I32(12, b) || !r.U32(16, u)) return false;
        TBrush saved;
        saved.Assign(*c_.Brush());
        TBrush dot;
        dot.SetColor(TColor(u & 0xFFFFFF));
        c_.Brush()->Assign(dot);
        // A one-unit square filled with a temporary brush of the record's colour; the previous
        // brush and the colours are put back afterwards.
        c_.FillRect(TRect{Clamp(a), Clamp(b), Clamp(a) + 1, Clamp(b) + 1});
        c_.Brush()->Assign(saved);
        ApplyColors();
        return true;
      }
      case EMR_RECTANGLE:
      case EMR_ELLIPSE:
        if (!ReadRect(r, 8, rect)) return false;
        if (type == EMR_RECTANGLE) {
          c_.Rectangle(rect);
        } else {
          c_.Ellipse(rect.Left, rect.Top, rect.Right, rect.Bottom);
        }
        return true;
      case EMR_ROUNDRECT:
        if (!ReadRect(r, 8, rect) || !r.I32(24, a) || !r.I32(28, b)) return false;
        c_.RoundRect(rect.Left, rect.Top, rect.Right, rect.Bottom, Clamp(a), Clamp(b));
        return true;
      case EMR_POLYLINE:
      case EMR_POLYGON:
      case EMR_POLYBEZIER:
      case EMR_POLYLINETO:
      case EMR_POLYBEZIERTO:
      case EMR_POLYLINE16:
      case EMR_POLYGON16:
      case EMR_POLYBEZIER16:
      case EMR_POLYLINETO16:
      case EMR_POLYBEZIERTO16: {
        // The 16-bit forms are numbered 85 to 89, so every type from 85 up in this case is small.
        bool small = type >= EMR_POLYBEZIER16;
        // Bounds at 8, point count at 24, points from 28.
        if (!r.U32(24, u) || !ReadPoints(r, 28, u, small, pts)) return false;
        switch (type) {
          case EMR_POLYLINE: case EMR_POLYLINE16: c_.Polyline(pts); break;
          case EMR_POLYGON: case EMR_POLYGON16: c_.Polygon(pts); break;
          case EMR_POLYBEZIER: case EMR_POLYBEZIER16: c_.PolyBezier(pts); break;
          default: {
            // The "to" forms start at the current position and move it.
            pts.insert(pts.begin(), c_.PenPos());
            if (type == EMR_POLYLINETO || type == EMR_POLYLINETO16) {
              c_.Polyline(pts);
            } else {
              c_.PolyBezier(pts);
            }
            // With no points from the record only the current position is in the list, and the
            // position stays put.
            if (pts.size() > 1) c_.MoveTo(pts.back().X, pts.back().Y);
          }
        }
        return true;
      }
      case EMR_POLYPOLYLINE:
      case EMR_POLYPOLYGON:
      case EMR_POLYPOLYLINE16:
      case EMR_POLYPOLYGON16: {
        bool small = type == EMR_POLYPOLYLINE16 || type == EMR_POLYPOLYGON16;
        uint32_t polys = 0, total = 0;
        // Polygon count at 24, total points at 28, one 4-byte count per polygon from 32, then all
        // the points.
        if (!r.U32(24, polys) || !r.U32(28, total) || !r.Has(32, uint64_t(polys) * 4)) return false;
        uint64_t points_at = 32 + uint64_t(polys) * 4;
        if (!ReadPoints(r, points_at, total, small, pts)) return false;
        uint64_t used = 0;
        for (uint32_t i = 0; i < polys; ++i) {
          uint32_t n = 0;
          r.U32(32 + 4 * uint64_t(i), n);
          // Each polygon's count is checked against the points left, written so it cannot wrap:
          // total 5 with counts 3 and 2 uses all five, a third count of 1 fails.
          if (n > total - used) return false;
          std::vector<TPoint> one(pts.begin() + ptrdiff_t(used), pts.begin() + ptrdiff_t(used + n));
          used += n;
          if (type == EMR_POLYPOLYGON || type == EMR_POLYPOLYGON16) {
            c_.Polygon(one);
          } else {
            c_.Polyline(one);
          }
        }
        return true;
      }
      case EMR_SETMETARGN:
        c_.SetMetaClip();
        return true;
      case EMR_INTERSECTCLIPRECT:
      case EMR_EXCLUDECLIPRECT:
        if (!ReadRect(r, 8, rect)) return false;
        if (type == EMR_INTERSECTCLIPRECT) {
          c_.IntersectClipRect(rect);
        } else {
          c_.ExcludeClipRect(rect);
        }
        return true;
      case EMR_EXTSELECTCLIPRGN: {
        uint32_t cb = 0, mode = 0;
        if (!r.U32(8, cb) || !r.U32(12, mode)) return false;
        if (cb == 0) {
          // A region-less record resets to the metafile clip only in copy mode; other modes are
          // ignored.
          if (mode == RGN_COPY) c_.RemoveClip();
          return true;
        }
        uint32_t header_size = 0, count = 0;
        // The region data starts at 16 with its header size there and its rectangle count 8 bytes
        // on; the rectangles follow the header and all must lie both in the record and within the
        // stated data size.
        if (!r.Has(16, cb) || cb < kRegionHeaderSize || !r.U32(16, header_size) || !r.U32(24, count)) return false;
        if (header_size < kRegionHeaderSize || !r.Has(16 + uint64_t(header_size), uint64_t(count) * 16) ||
            uint64_t(header_size) + uint64_t(count) * 16 > cb)
          return false;
        std::vector<TRect> rects(count);
        for (uint32_t i = 0; i < count; ++i) ReadRect(r, 16 + header_size + 16 * uint64_t(i), rects[i]);
        // Region rectangles are device units of the reference device.
        TXForm saved = c_.Transform();
        // The canvas transform is briefly set to `base_` alone so the rectangles skip the world
        // and page mappings, and is put back afterwards.
        c_.SetTransform(base_);
        // Modes outside RGN_AND to RGN_COPY are treated as copy.
        c_.SelectClipRects(rects, mode >= RGN_AND && mode <= RGN_COPY ? int(mode) : RGN_COPY);
        c_.SetTransform(saved);
        return true;
      }
      case EMR_EXTTEXTOUTW:
      case EMR_EXTTEXTOUTA:
        return Text(r, type == EMR_EXTTEXTOUTW);
      case EMR_BITBLT:
        return Blit(r, false);
      case EMR_STRETCHBLT:
        return Blit(r, true);
      case EMR_STRETCHDIBITS: {
        // Destination at 24 and 28, source origin and size at 32 to 44, bitmap offsets and sizes
        // at 48 to 60, raster operation at 68 and destination size at 72 and 76.
        if (r.Size() < kStretchDIBitsFixed) return false;
        int32_t x = 0, y = 0, xs = 0, ys = 0, cxs = 0, cys = 0, cx = 0, cy = 0;
        uint32_t off_bmi = 0, cb_bmi = 0, off_bits = 0, cb_bits = 0, rop = 0;
        r.I32(24, x), r.I32(28, y), r.I32(32, xs), r.I32(36, ys), r.I32(40, cxs), r.I32(44, cys);
        r.U32(48, off_bmi), r.U32(52, cb_bmi), r.U32(56, off_bits), r.U32(60, cb_bits), r.U32(68, rop);
        r.I32(72, cx), r.I32(76, cy);
        QImage image;
        TDibInfo info;
        if (!Dib(r, off_bmi, cb_bmi, off_bits, cb_bits, image, info)) return false;
        TRect dest{Clamp(x), Clamp(y), Clamp(x) + Clamp(cx), Clamp(y) + Clamp(cy)};
        c_.StretchImage(dest, image, SourceRect(info, xs, ys, cxs, cys), rop, info.BitCount == 1);
        return true;
      }
      case EMR_SETDIBITSTODEVICE: {
        // This record draws the source at its own size with SRCCOPY; its scan-line fields are not
        // read.
        if (r.Size() < 76) return false;
        int32_t x = 0, y = 0, xs = 0, ys = 0, cx = 0, cy = 0;
        uint32_t off_bmi = 0, cb_bmi = 0, off_bits = 0, cb_bits = 0;
        r.I32(24, x), r.I32(28, y), r.I32(32, xs), r.I32(36, ys), r.I32(40, cx), r.I32(44, cy);
        r.U32(48, off_bmi), r.U32(52, cb_bmi), r.U32(56, off_bits), r.U32(60, cb_bits);
        QImage image;
        TDibInfo info;
        if (!Dib(r, off_bmi, cb_bmi, off_bits, cb_bits, image, info)) return false;
        TRect dest{Clamp(x), Clamp(y), Clamp(x) + Clamp(cx), Clamp(y) + Clamp(cy)};
        // The destination size doubles as the source size, and whether the picture is 1-bit is
        // passed along as in the other bitmap records.
        c_.StretchImage(dest, image, SourceRect(info, xs, ys, cx, cy), SRCCOPY, info.BitCount == 1);
        return true;
      }
      default:
        // Comments, palettes, paths and everything else this system does not
        // draw are passed over.
        return true;
    }
  }

  TCanvas& c_;
  const TMetafile& mf_;
  // The mapping from frame pixels to the canvas, fixed for the whole play.
  TXForm base_;
  double dpi_x_ = 96, dpi_y_ = 96;
  PlayState st_;
  // One entry per `EMR_SAVEDC` still unrestored, oldest first.
  std::vector<PlayState> saved_;
  // Indexed by the handle numbers the records use.
  std::vector<Object> objects_;
};

}  // namespace

// The message is copied out even on success, when it is empty; a null `error` is allowed.
bool PlayEnhMetafile(TCanvas& canvas, const TMetafile& metafile, const TRect& rect, String* error) {
  String message;
  Player player(canvas, metafile);
  bool ok = player.Play(rect, message);
  if (error) *error = message;
  return ok;
}

}  // namespace gfx
