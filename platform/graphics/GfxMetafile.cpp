/*
 * Holds an enhanced metafile as its raw bytes, checks record sizes when the bytes are taken, and
 * reads header fields straight from fixed offsets. TMetafileCanvas records drawing calls as
 * metafile records through its Recorder. The Recorder remembers what the played-back context
 * already holds, so unchanged pens, brushes, fonts and settings are not written again; it also
 * counts references to object handles and accumulates device bounds. Finish writes the EOF record,
 * then writes the header into room reserved at the start, and hands the bytes to the metafile;
 * after that the canvas records nothing.
 */
#include "platform/graphics/GfxMetafile.h"

#include <QImage>
#include <cmath>
#include <optional>

#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxEmfPlayer.h"
#include "platform/os/Streams.h"

using namespace emf;

namespace {

// The platform's MulDiv: a * b / c rounded half away from zero; a result
// outside 32 bits is held at the nearest end.
int MulDiv(int64_t a, int64_t b, int64_t c) {
  // A divisor of 0 gives 0 instead of dividing.
  if (c == 0) return 0;
  // Computed in double, so a·b cannot overflow.
  double v = double(a) * double(b) / double(c);
  // Example: MulDiv(21000, 96, 2540) is 793.7, which rounds to 794; -2.5 rounds to -3.
  v = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  return int(std::clamp<double>(v, INT32_MIN, INT32_MAX));
}

// Copies four bytes at off as the host stores them; callers keep off+4 inside the span.
uint32_t Le32(std::span<const uint8_t> d, size_t off) {
  uint32_t v;
  std::memcpy(&v, d.data() + off, 4);
  return v;
}

[[noreturn]] void Damaged(const String& what) { throw EInvalidGraphic(u"Metafile is not valid: " + what); }

// Keeps the red, green and blue bytes and drops the top byte, the form that colour fields of
// records take.
uint32_t ColorRef(TColor c) { return uint32_t(gfx::ColorToRGB(c)) & 0x00FFFFFFu; }

// How far a pen's ink reaches beyond the outline, for the bounds: a
// cosmetic pen stays on its pixels.
double PenMargin(const TPen& pen) { return pen.Style() == psClear || pen.Width() <= 1 ? 0 : pen.Width() / 2.0; }

}  // namespace

// Walks the header, then every record's size field up to the EOF record, and raises
// EInvalidGraphic at the first break. Once this returns, EnumerateRecords can follow the size
// chain without running past the end.
void CheckEnhMetafile(std::span<const uint8_t> data) {
  if (data.size() < kMinHeaderSize) Damaged(u"too short for a header");
  // The record type at 0 and the header size at 4; the signature sits at 40 and the total byte
  // count at 48.
  uint32_t type = Le32(data, 0), header_size = Le32(data, 4);
  if (type != EMR_HEADER || Le32(data, 40) != kSignature) Damaged(u"no enhanced-metafile header");
  if (header_size < kMinHeaderSize || header_size % 4 || header_size > data.size()) Damaged(u"header size");
  uint32_t bytes = Le32(data, 48);
  if (bytes != data.size()) Damaged(u"byte count");
  size_t pos = 0;
  uint32_t last = 0;
  uint64_t count = 0;
  // Each record must be at least its 8-byte type-and-size prefix, a multiple of 4, and inside the
  // remaining bytes. count only numbers the record in the message, starting from 1.
  while (pos < data.size()) {
    if (data.size() - pos < 8) Damaged(u"record cut short");
    uint32_t size = Le32(data, pos + 4);
    if (size < 8 || size % 4 || size > data.size() - pos)
      Damaged(u"record " + os::Utf8ToString(std::to_string(count + 1)) + u" has a bad size");
    last = Le32(data, pos);
    pos += size;
    ++count;
    // The walk stops at the first EOF record, which must also end the data.
    if (last == EMR_EOF) break;
  }
  if (last != EMR_EOF) Damaged(u"no end-of-file record");
  if (pos != data.size()) Damaged(u"bytes after the end-of-file record");
}

// The frame is in hundredths of a millimetre, 2540 to the inch: a frame 21000 wide at 96 screen
// dpi is 794 pixels.
int TMetafile::Width() const { return MulDiv(mm_width_, gfx::ScreenPixelsPerInch(), 2540); }
int TMetafile::Height() const { return MulDiv(mm_height_, gfx::ScreenPixelsPerInch(), 2540); }
void TMetafile::SetWidth(int pixels) { SetMMWidth(MulDiv(pixels, 2540, gfx::ScreenPixelsPerInch())); }
void TMetafile::SetHeight(int pixels) { SetMMHeight(MulDiv(pixels, 2540, gfx::ScreenPixelsPerInch())); }

void TMetafile::SetMMWidth(int value) {
  mm_width_ = std::max(0, value);
  // The frame in the header follows, so a saved metafile keeps the size.
  if (!data_.empty()) {
    int32_t left;
    // The frame's left edge is at 24 and its right edge at 32.
    std::memcpy(&left, data_.data() + 24, 4);
    // Right edge = left + width, held at INT32_MAX: a left of 100 with a width of 21000 gives
    // 21100.
    int32_t right = int32_t(std::min<int64_t>(int64_t(left) + mm_width_, INT32_MAX));
    std::memcpy(data_.data() + 32, &right, 4);
  }
  Changed();
}

void TMetafile::SetMMHeight(int value) {
  mm_height_ = std::max(0, value);
  if (!data_.empty()) {
    int32_t top;
    // The same for the frame's top at 28 and bottom at 36.
    std::memcpy(&top, data_.data() + 28, 4);
    int32_t bottom = int32_t(std::min<int64_t>(int64_t(top) + mm_height_, INT32_MAX));
    std::memcpy(data_.data() + 36, &bottom, 4);
  }
  Changed();
}

namespace {
TRect HeaderRect(const std::vector<uint8_t>& d, size_t off) {
  // Data too short for the field, an empty metafile included, gives an empty rectangle.
  if (d.size() < off + 16) return {};
  TRect r;
  std::memcpy(&r, d.data() + off, 16);
  return r;
}
}  // namespace

TRect TMetafile::Bounds() const { return HeaderRect(data_, 8); }
TRect TMetafile::Frame() const { return HeaderRect(data_, 24); }
TSize TMetafile::DeviceSize() const {
  // The device size in pixels and the size in millimetres lie together at 72: DeviceSize takes the
  // first pair and MillimeterSize the second.
  TRect r = HeaderRect(data_, 72);
  return TSize{r.Left, r.Top};
}
TSize TMetafile::MillimeterSize() const {
  TRect r = HeaderRect(data_, 72);
  return TSize{r.Right, r.Bottom};
}
uint32_t TMetafile::RecordCount() const { return data_.empty() ? 0 : Le32(data_, 52); }
// The handle count is a 16-bit field, so the upper half of the word is dropped.
uint16_t TMetafile::HandleCount() const { return data_.empty() ? 0 : uint16_t(Le32(data_, 56)); }

void TMetafile::SetData(std::vector<uint8_t> data) {
  // Checking first means bad data raises before anything is replaced.
  CheckEnhMetafile(data);
  data_ = std::move(data);
  TRect frame = Frame();
  // Width from the frame, subtracted in 64 bits; a negative width reads as 0.
  mm_width_ = std::max(0, int(int64_t(frame.Right) - frame.Left));
  mm_height_ = std::max(0, int(int64_t(frame.Bottom) - frame.Top));
  Changed();
}

void TMetafile::TakeRecording(std::vector<uint8_t> data) {
  // Takes the recorder's bytes without CheckEnhMetafile; Recorder::Finish builds them.
  data_ = std::move(data);
  TRect frame = Frame();
  mm_width_ = frame.Right - frame.Left;
  mm_height_ = frame.Bottom - frame.Top;
  Changed();
}

void TMetafile::Clear() {
  data_.clear();
  mm_width_ = mm_height_ = 0;
  Changed();
}

void TMetafile::EnumerateRecords(const std::function<bool(const TEmfRecord&)>& visit) const {
  std::span<const uint8_t> d(data_);
  size_t pos = 0;
  // The data was checked when it was taken: sizes chain up to the end.
  while (pos + 8 <= d.size()) {
    uint32_t size = Le32(d, pos + 4);
    if (size < 8 || size > d.size() - pos) return;
    // visit returns false to stop. Each record passed holds its type and a view of all its bytes,
    // prefix included.
    if (!visit(TEmfRecord{Le32(d, pos), d.subspan(pos, size)})) return;
    pos += size;
  }
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) const { gfx::PlayEnhMetafile(canvas, *this, rect); }

void TMetafile::LoadFromStream(TStream& stream) {
  uint8_t head[kMinHeaderSize];
  int64_t start = stream.Position();
  // Only the fixed header part is read first, to learn the byte count.
  if (stream.Read(head, kMinHeaderSize) != kMinHeaderSize) Damaged(u"too short for a header");
  uint32_t bytes = Le32(std::span<const uint8_t>(head, kMinHeaderSize), 48);
  if (Le32(std::span<const uint8_t>(head, kMinHeaderSize), 0) != EMR_HEADER ||
      Le32(std::span<const uint8_t>(head, kMinHeaderSize), 40) != kSignature)
    Damaged(u"no enhanced-metafile header");
  // The byte count is checked against what the stream holds before any
  // memory is taken for it.
  if (bytes < kMinHeaderSize || int64_t(bytes) > stream.Size() - start) Damaged(u"byte count");
  // The header bytes already read are put back in front, the rest of the byte count is read after
  // them, and SetData checks the whole.
  std::vector<uint8_t> data(bytes);
  std::memcpy(data.data(), head, kMinHeaderSize);
  stream.ReadBuffer(data.data() + kMinHeaderSize, int64_t(bytes) - kMinHeaderSize);
  SetData(std::move(data));
}

void TMetafile::SaveToStream(TStream& stream) const {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), int64_t(data_.size()));
}

// Assign copies the bytes and sizes; no change handler is set on the copy.
std::unique_ptr<TGraphic> TMetafile::Clone() const {
  auto copy = std::make_unique<TMetafile>();
  copy->Assign(*this);
  return copy;
}

void TMetafile::Assign(const TMetafile& other) {
  data_ = other.data_;
  mm_width_ = other.mm_width_;
  mm_height_ = other.mm_height_;
  Changed();
}

// ---------------------------------------------------------------------------
// Recording

class TMetafileCanvas::Recorder {
 public:
  // records_ starts at 1 for the header record, which is written last.
  explicit Recorder(const gfx::TDeviceCaps& ref) : ref_(ref), w_(out_) {
    out_.resize(kHeaderSize);  // the header is written last, over this room
    records_ = 1;
  }

  // What the played-back device context holds, as far as records set it.
  struct Emitted {
    // Starts as a fresh device context holds: the stock black pen, white brush and system font,
    // black text on opaque white. The optional values start empty, so the first Sync of each
    // always records.
    uint32_t pen = kStockObject | BLACK_PEN;
    uint32_t brush = kStockObject | WHITE_BRUSH;
    uint32_t font = kStockObject | SYSTEM_FONT;
    std::optional<TPen> pen_value;
    std::optional<TBrush> brush_value;
    std::optional<TLogFont> font_value;
    uint32_t text_color = 0;
    uint32_t bk_color = 0xFFFFFF;
    int bk_mode = OPAQUE;
    uint32_t text_align = 0;
    int poly_fill = ALTERNATE;
    int rop2 = R2_COPYPEN;
    int stretch = BLACKONWHITE;
  };

  // Reference device: its resolution gives the frame when no size was set, and its sizes fill the
  // header.
  gfx::TDeviceCaps ref_;
  std::vector<uint8_t> out_;
  TRecordWriter w_;
  // Number of records, header and EOF included, written into the header.
  uint32_t records_ = 0;
  Emitted cur_;
  // One Emitted per recorded SAVEDC, innermost last.
  std::vector<Emitted> saved_;
  // References per object handle: the current state and each saved state count one each. A slot at
  // 0 is free for NewHandle.
  std::vector<int> refs_{0};  // slot 0 is the metafile itself
  // Running device bounds in doubles. They start inverted, so the first AddBounds sets them and an
  // untouched box reads as empty.
  double bx0_ = 1e300, by0_ = 1e300, bx1_ = -1e300, by1_ = -1e300;

  // Closes the record being written and counts it; every record goes through here.
  void End() {
    w_.End();
    ++records_;
  }
  void Simple(uint32_t type, uint32_t value) {
    w_.Begin(type);
    w_.U32(value);
    End();
  }

  void Ref(uint32_t h) {
    // Stock objects carry kStockObject and are never counted or deleted.
    if (!(h & kStockObject)) ++refs_[h];
  }
  void Unref(uint32_t h) {
    if (h & kStockObject) return;
    // The last reference going away emits DELETEOBJECT, which frees the handle index for reuse.
    if (--refs_[h] == 0) Simple(EMR_DELETEOBJECT, h);
  }
  uint32_t NewHandle() {
    // Takes the lowest free index from 1 up and adds a slot only when all are in use. The index
    // stays free until Select counts it, so nothing may ask for another handle in between.
    for (size_t i = 1; i < refs_.size(); ++i)
      if (refs_[i] == 0) return uint32_t(i);
    refs_.push_back(0);
    return uint32_t(refs_.size() - 1);
  }
  void Select(uint32_t& slot, uint32_t handle) {
    // Ref comes before Unref, so reselecting the handle already in the slot keeps its count above
    // zero. The old object is deleted only after the new one is selected in playback.
    Simple(EMR_SELECTOBJECT, handle);
    Ref(handle);
    uint32_t old = slot;
    slot = handle;
    Unref(old);
  }

  void SyncPen(const TPen& pen) {
    // A pen unchanged since the last sync writes no records.
    if (cur_.pen_value && *cur_.pen_value == pen) return;
    cur_.pen_value = pen;
    // A clear pen selects the stock null pen and makes no object.
    if (pen.Style() == psClear) {
      if (cur_.pen != (kStockObject | NULL_PEN)) Select(cur_.pen, kStockObject | NULL_PEN);
      return;
    }
    uint32_t h = NewHandle();
    w_.Begin(EMR_CREATEPEN);
    w_.U32(h);
    static constexpr uint32_t kStyles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    // Pen record: handle, style, width as a point whose second coordinate is 0, then colour.
    w_.U32(kStyles[pen.Style()]);
    w_.I32(pen.Width());
    w_.I32(0);
    w_.U32(ColorRef(pen.Color()));
    End();
    Select(cur_.pen, h);
  }

  void SyncBrush(const TBrush& brush) {
    if (cur_.brush_value && *cur_.brush_value == brush) return;
    cur_.brush_value = brush;
    if (brush.Style() == bsClear) {
      if (cur_.brush != (kStockObject | NULL_BRUSH)) Select(cur_.brush, kStockObject | NULL_BRUSH);
      return;
    }
    uint32_t h = NewHandle();
    w_.Begin(EMR_CREATEBRUSHINDIRECT);
    w_.U32(h);
    // A solid brush gets its colour and hatch 0; every other style is recorded hatched, in the
    // brush's colour.
    if (brush.Style() == bsSolid) {
      w_.U32(BS_SOLID);
      w_.U32(ColorRef(brush.Color()));
      w_.U32(0);
    } else {
      static constexpr uint32_t kHatches[] = {0, 0, HS_HORIZONTAL, HS_VERTICAL, HS_FDIAGONAL, HS_BDIAGONAL, HS_CROSS, HS_DIAGCROSS};
      w_.U32(BS_HATCHED);
      w_.U32(ColorRef(brush.Color()));
      w_.U32(kHatches[brush.Style()]);
    }
    End();
    Select(cur_.brush, h);
  }

  void SyncFont(const TLogFont& lf) {
    if (cur_.font_value && *cur_.font_value == lf) return;
    cur_.font_value = lf;
    // Each changed font becomes a new object; no stock font stands in for a logical font.
    uint32_t h = NewHandle();
    w_.Begin(EMR_EXTCREATEFONTINDIRECTW);
    w_.U32(h);
    size_t body = w_.Offset();
    w_.I32(lf.Height);
    w_.I32(lf.Width);
    w_.I32(lf.Escapement);
    w_.I32(lf.Orientation);
    w_.I32(lf.Weight);
    w_.U8(lf.Italic);
    w_.U8(lf.Underline);
    w_.U8(lf.StrikeOut);
    w_.U8(lf.CharSet);
    w_.U8(lf.OutPrecision);
    w_.U8(lf.ClipPrecision);
    w_.U8(lf.Quality);
    w_.U8(lf.PitchAndFamily);
    char16_t face[32] = {};
    // At most 31 UTF-16 units of the face name, which leaves the terminating zero in the 32-unit
    // field.
    for (size_t i = 0; i < lf.FaceName.size() && i < 31; ++i) face[i] = lf.FaceName[i];
    w_.Raw(face, 64);
    // The rest of the extended body (full name, style, panose) stays zero.
    w_.Zeros(kLogFontPanoseSize - (w_.Offset() - body));
    End();
    Select(cur_.font, h);
  }

  void SyncState(TCanvas& c) {
    // Each setting is compared with what was last emitted and recorded only when it differs; the
    // assignment inside the call updates the remembered value. The defaults in Emitted match a
    // fresh context, so settings left at their defaults write nothing.
    uint32_t text_color = ColorRef(c.TextColor());
    if (text_color != cur_.text_color) Simple(EMR_SETTEXTCOLOR, cur_.text_color = text_color);
    uint32_t bk_color = ColorRef(c.BkColor());
    if (bk_color != cur_.bk_color) Simple(EMR_SETBKCOLOR, cur_.bk_color = bk_color);
    if (c.BkMode() != cur_.bk_mode) Simple(EMR_SETBKMODE, uint32_t(cur_.bk_mode = c.BkMode()));
    if (c.TextAlign() != cur_.text_align) Simple(EMR_SETTEXTALIGN, cur_.text_align = c.TextAlign());
    if (c.PolyFillMode() != cur_.poly_fill) Simple(EMR_SETPOLYFILLMODE, uint32_t(cur_.poly_fill = c.PolyFillMode()));
    if (c.ROP2() != cur_.rop2) Simple(EMR_SETROP2, uint32_t(cur_.rop2 = c.ROP2()));
    if (c.StretchBltMode() != cur_.stretch) Simple(EMR_SETSTRETCHBLTMODE, uint32_t(cur_.stretch = c.StretchBltMode()));
  }

  // How far a pen's `margin` (half its width, in logical units) reaches
  // across and down on the device: the pen is as wide as the transform
  // makes it, a circle of that radius mapped to an ellipse.
  static void DeviceMargins(const TXForm& x, double margin, double& across, double& down) {
    across = down = 0;
    if (margin <= 0) return;  // no pen width to scale, whatever the transform holds
    // Under a uniform scale of 2, a margin of 2.5 reaches 5 across and 5 down. Under a 90° turn,
    // across uses the length of (eM11, eM21) = (0, ±1), so it stays 2.5.
    across = margin * std::hypot(double(x.eM11), double(x.eM21));
    down = margin * std::hypot(double(x.eM12), double(x.eM22));
  }

  // Widens the bounds by a logical rectangle under the transform, plus a
  // pen's margin in logical units.
  void AddBounds(const TXForm& x, double l, double t, double r, double b, double margin) {
    double mx = 0, my = 0;
    DeviceMargins(x, margin, mx, my);
    double xs[4] = {l, r, l, r}, ys[4] = {t, t, b, b};
    // All four corners are mapped, so a rotated or sheared rectangle still grows the box to its
    // full extent.
    for (int i = 0; i < 4; ++i) {
      double dx = x.eM11 * xs[i] + x.eM21 * ys[i] + x.eDx;
      double dy = x.eM12 * xs[i] + x.eM22 * ys[i] + x.eDy;
      bx0_ = std::min(bx0_, dx - mx);
      by0_ = std::min(by0_, dy - my);
      bx1_ = std::max(bx1_, dx + mx);
      by1_ = std::max(by1_, dy + my);
    }
  }

  // Smallest device rectangle holding all four mapped corners, each rounded to the nearest pixel
  // and clamped by DevicePixel. Callers subtract 1 where a record wants inclusive edges.
  TRect DeviceRect(const TXForm& x, const TRect& r) const {
    double xs[4] = {double(r.Left), double(r.Right), double(r.Left), double(r.Right)};
    double ys[4] = {double(r.Top), double(r.Top), double(r.Bottom), double(r.Bottom)};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
      double dx = x.eM11 * xs[i] + x.eM21 * ys[i] + x.eDx;
      double dy = x.eM12 * xs[i] + x.eM22 * ys[i] + x.eDy;
      x0 = std::min(x0, dx), y0 = std::min(y0, dy), x1 = std::max(x1, dx), y1 = std::max(y1, dy);
    }
    return TRect{DevicePixel(std::round(x0)), DevicePixel(std::round(y0)), DevicePixel(std::round(x1)),
                 DevicePixel(std::round(y1))};
  }

  TRect InclusiveBounds() const {
    // Nothing drawn: the empty rectangle (0,0)-(-1,-1).
    if (bx0_ > bx1_) return TRect{0, 0, -1, -1};
    // Rounds outward, then subtracts 1 for inclusive right and bottom edges: 10.3 to 20.0 gives
    // left 10 and right 19.
    return TRect{DevicePixel(std::floor(bx0_)), DevicePixel(std::floor(by0_)), DevicePixel(std::ceil(bx1_)) - 1,
                 DevicePixel(std::ceil(by1_)) - 1};
  }

  // A polyline, polygon or bezier record of the first `count` points: 16-bit
  // points when they fit. The record's bounds are the points' box in device
  // units, widened by the pen, as readers that cull by bounds expect.
  void Poly(uint32_t small_type, uint32_t type, const std::vector<TPoint>& points, size_t count, const TXForm& x,
            double margin) {
    // Starts inverted so the first point sets the box, which holds inclusive point coordinates.
    TRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    bool small = true;
    for (size_t i = 0; i < count; ++i) {
      const TPoint& p = points[i];
      b = TRect{std::min(b.Left, p.X), std::min(b.Top, p.Y), std::max(b.Right, p.X), std::max(b.Bottom, p.Y)};
      // One point outside 16 bits forces the 32-bit record for all of them.
      small = small && p.X >= INT16_MIN && p.X <= INT16_MAX && p.Y >= INT16_MIN && p.Y <= INT16_MAX;
    }
    TRect device = DeviceRect(x, b);
    double mx = 0, my = 0;
    DeviceMargins(x, margin, mx, my);
    // Margins are rounded up, so the record's bounds never fall inside the ink.
    mx = std::ceil(mx), my = std::ceil(my);
    w_.Begin(small ? small_type : type);
    w_.Rect(TRect{DevicePixel(device.Left - mx), DevicePixel(device.Top - my), DevicePixel(device.Right + mx),
                  DevicePixel(device.Bottom + my)});
    w_.U32(uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
      if (small) {
        w_.U16(uint16_t(int16_t(points[i].X))), w_.U16(uint16_t(int16_t(points[i].Y)));
      } else {
        w_.I32(points[i].X), w_.I32(points[i].Y);
      }
    }
    End();
    // PastEdge turns the inclusive box into edges for the running bounds.
    AddBounds(x, b.Left, b.Top, PastEdge(b.Right), PastEdge(b.Bottom), margin);
  }

  // The edge just past an inclusive coordinate; the last coordinate of the
  // range is its own edge.
  static int32_t PastEdge(int32_t v) { return v == INT32_MAX ? v : v + 1; }

  // Device coordinates are kept well inside 32 bits (a transform may throw a
  // drawing far past any device), so that an inclusive edge one short of
  // them is still a number.
  static int32_t DevicePixel(double v) {
    constexpr double kLimit = 1 << 30;
    // NaN, as from a degenerate transform, counts as 0.
    return int32_t(std::isnan(v) ? 0 : std::clamp(v, -kLimit, kLimit));
  }

  std::vector<uint8_t> Finish(const TMetafile& metafile) {
    // EOF body: no palette entries, a palette offset of 16, and the record's own size in its last
    // field.
    w_.Begin(EMR_EOF);
    w_.U32(0);
    w_.U32(16);
    w_.U32(kEofSize);
    End();
    TRect bounds = InclusiveBounds();
    TRect frame{0, 0, metafile.MMWidth(), metafile.MMHeight()};
    // The frame is in hundredths of a millimetre at the reference resolution, with +1 because the
    // bounds are inclusive: bounds 0 to 95 at 96 dpi give a frame right edge of 2540.
    if (frame.Right <= 0 || frame.Bottom <= 0) {
      // No size was set: the frame is what was drawn.
      TRect b = bounds.Right < bounds.Left ? TRect{0, 0, 0, 0} : bounds;
      frame = TRect{MulDiv(b.Left, 2540, ref_.DpiX), MulDiv(b.Top, 2540, ref_.DpiY),
                    MulDiv(b.Right + 1, 2540, ref_.DpiX), MulDiv(b.Bottom + 1, 2540, ref_.DpiY)};
    }
    std::vector<uint8_t> header;
    TRecordWriter h(header);
    h.Begin(EMR_HEADER);
    h.Rect(bounds);
    h.Rect(frame);
    h.U32(kSignature);
    h.U32(kVersion);
    // Total bytes, including the header room reserved at the start.
    h.U32(uint32_t(out_.size()));
    h.U32(records_);
    // The handle count includes slot 0 and is held to 16 bits.
    h.U16(uint16_t(std::min<size_t>(refs_.size(), 0xFFFF)));
    h.U16(0);
    h.U32(0);  // no description
    h.U32(0);
    h.U32(0);  // no palette
    h.I32(ref_.WidthPixels);
    h.I32(ref_.HeightPixels);
    h.I32(ref_.WidthMM);
    h.I32(ref_.HeightMM);
    h.U32(0);  // no pixel format
    h.U32(0);
    h.U32(0);  // not OpenGL
    // The reference device size again, in micrometres.
    h.I32(ref_.WidthMM * 1000);
    h.I32(ref_.HeightMM * 1000);
    h.End();
    // Exactly kHeaderSize bytes are copied over the reserved room, so the header written here must
    // fill that size.
    std::memcpy(out_.data(), header.data(), kHeaderSize);
    // Moves the bytes out; the recorder is not used after this.
    return std::move(out_);
  }
};

TMetafileCanvas::TMetafileCanvas(TMetafile& metafile, const gfx::TDeviceCaps& reference)
    : TCanvas(reference), recorder_(std::make_unique<Recorder>(reference)), metafile_(&metafile) {}

// Destroying the canvas finishes the recording, so the metafile receives it even without an
// explicit Finish.
TMetafileCanvas::~TMetafileCanvas() { Finish(); }

void TMetafileCanvas::Finish() {
  // Only the first call hands over the recording. After it, recorder_ is null and every recording
  // method returns at once.
  if (!recorder_) return;
  metafile_->TakeRecording(recorder_->Finish(*metafile_));
  recorder_.reset();
}

void TMetafileCanvas::SetTransform(const TXForm& x) {
  // The canvas's own transform still changes after Finish; only the record is skipped.
  TCanvas::SetTransform(x);
  if (!recorder_) return;
  auto& w = recorder_->w_;
  w.Begin(EMR_SETWORLDTRANSFORM);
  w.F32(x.eM11), w.F32(x.eM12), w.F32(x.eM21), w.F32(x.eM22), w.F32(x.eDx), w.F32(x.eDy);
  recorder_->End();
}

void TMetafileCanvas::OnSaveDC() {
  if (!recorder_) return;
  recorder_->w_.Begin(EMR_SAVEDC);
  recorder_->End();
  // The saved copy holds its own reference to each object, so no object is deleted while a pushed
  // state can restore it.
  recorder_->saved_.push_back(recorder_->cur_);
  recorder_->Ref(recorder_->cur_.pen);
  recorder_->Ref(recorder_->cur_.brush);
  recorder_->Ref(recorder_->cur_.font);
}

void TMetafileCanvas::OnRestoreDC(int count) {
  // Restoring zero levels, or more than were saved, records nothing.
  if (!recorder_ || count <= 0 || size_t(count) > recorder_->saved_.size()) return;
  Recorder& r = *recorder_;
  // A negative count restores relative to the current level.
  r.Simple(EMR_RESTOREDC, uint32_t(-count));
  // The played-back context now holds the oldest restored state; the
  // objects only the dropped states held are deleted.
  std::vector<Recorder::Emitted> dropped{r.cur_};
  // For a count of 2, the current state and the innermost saved state are dropped, and the next
  // saved state becomes current.
  for (int i = 0; i < count - 1; ++i) {
    dropped.push_back(r.saved_.back());
    r.saved_.pop_back();
  }
  r.cur_ = r.saved_.back();
  r.saved_.pop_back();
  // The restored objects are counted before the dropped states let go, so an object held by both
  // never reaches zero. Example: a pen held by the current state and one saved state has a count
  // of 2; Ref makes it 3, Unref 2, and the decrement below 1.
  r.Ref(r.cur_.pen), r.Ref(r.cur_.brush), r.Ref(r.cur_.font);
  for (auto& e : dropped) r.Unref(e.pen), r.Unref(e.brush), r.Unref(e.font);
  // The saved state's own reference went with it.
  if (!(r.cur_.pen & kStockObject)) --r.refs_[r.cur_.pen];
  if (!(r.cur_.brush & kStockObject)) --r.refs_[r.cur_.brush];
  if (!(r.cur_.font & kStockObject)) --r.refs_[r.cur_.font];
}

void TMetafileCanvas::OnMoveTo() {
  if (!recorder_) return;
  auto& w = recorder_->w_;
  w.Begin(EMR_MOVETOEX);
  // Records PenPos() as it stands when the hook is called.
  w.I32(PenPos().X), w.I32(PenPos().Y);
  recorder_->End();
}

void TMetafileCanvas::SelectClipRects(const std::vector<TRect>& rects, int mode) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  auto& w = r.w_;
  // An empty list with RGN_COPY records a region of size 0, which resets the clip to none.
  if (rects.empty() && mode == RGN_COPY) {
    w.Begin(EMR_EXTSELECTCLIPRGN);
    w.U32(0), w.U32(RGN_COPY);
    r.End();
    return;
  }
  // A single rectangle that is intersected or excluded gets its own record, in logical units.
  if (rects.size() == 1 && (mode == RGN_AND || mode == RGN_DIFF)) {
    w.Begin(mode == RGN_AND ? EMR_INTERSECTCLIPRECT : EMR_EXCLUDECLIPRECT);
    w.Rect(NormalizedRect(rects[0]));
    r.End();
    return;
  }
  // A region is kept in device units of the reference device.
  std::vector<TRect> device;
  TRect bound{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const TRect& rect : rects) {
    TRect d = r.DeviceRect(Transform(), NormalizedRect(rect));
    device.push_back(d);
    bound = TRect{std::min(bound.Left, d.Left), std::min(bound.Top, d.Top), std::max(bound.Right, d.Right),
                  std::max(bound.Bottom, d.Bottom)};
  }
  // No rectangles in another mode: an empty bounding box.
  if (device.empty()) bound = TRect{};
  w.Begin(EMR_EXTSELECTCLIPRGN);
  // Region data size: the region header plus 16 bytes per rectangle.
  w.U32(uint32_t(kRegionHeaderSize + 16 * device.size()));
  w.U32(uint32_t(mode));
  w.U32(kRegionHeaderSize);
  w.U32(1);  // rectangles
  w.U32(uint32_t(device.size()));
  w.U32(uint32_t(16 * device.size()));
  w.Rect(bound);
  for (const TRect& d : device) w.Rect(d);
  r.End();
}

void TMetafileCanvas::SetMetaClip() {
  if (!recorder_) return;
  recorder_->w_.Begin(EMR_SETMETARGN);
  recorder_->End();
}

void TMetafileCanvas::LineTo(int x, int y) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  // State and pen are synced before the record, so playback draws with them.
  r.SyncState(*this);
  r.SyncPen(*Pen());
  TPoint from = PenPos();
  r.w_.Begin(EMR_LINETO);
  r.w_.I32(x), r.w_.I32(y);
  r.End();
  // The segment's box, with exclusive far edges and the pen margin.
  r.AddBounds(Transform(), std::min(from.X, x), std::min(from.Y, y), Recorder::PastEdge(std::max(from.X, x)),
              Recorder::PastEdge(std::max(from.Y, y)), PenMargin(*Pen()));
  // Moves the pen without OnMoveTo, so no MOVETOEX is recorded; the LINETO record moves playback's
  // pen.
  SetPenPosInternal(TPoint{x, y});
}

void TMetafileCanvas::Rectangle(int left, int top, int right, int bottom) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  r.SyncState(*this);
  r.SyncPen(*Pen());
  r.SyncBrush(*Brush());
  r.w_.Begin(EMR_RECTANGLE);
  // The record keeps the corners as given; only the bounds use the normalised rectangle.
  r.w_.Rect(TRect{left, top, right, bottom});
  r.End();
  TRect n = NormalizedRect(TRect{left, top, right, bottom});
  r.AddBounds(Transform(), n.Left, n.Top, n.Right, n.Bottom, PenMargin(*Pen()));
}

void TMetafileCanvas::Ellipse(int left, int top, int right, int bottom) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  r.SyncState(*this);
  r.SyncPen(*Pen());
  r.SyncBrush(*Brush());
  r.w_.Begin(EMR_ELLIPSE);
  r.w_.Rect(TRect{left, top, right, bottom});
  r.End();
  TRect n = NormalizedRect(TRect{left, top, right, bottom});
  r.AddBounds(Transform(), n.Left, n.Top, n.Right, n.Bottom, PenMargin(*Pen()));
}

void TMetafileCanvas::RoundRect(int left, int top, int right, int bottom, int cw, int ch) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  r.SyncState(*this);
  r.SyncPen(*Pen());
  r.SyncBrush(*Brush());
  r.w_.Begin(EMR_ROUNDRECT);
  r.w_.Rect(TRect{left, top, right, bottom});
  r.w_.I32(cw), r.w_.I32(ch);
  r.End();
  TRect n = NormalizedRect(TRect{left, top, right, bottom});
  r.AddBounds(Transform(), n.Left, n.Top, n.Right, n.Bottom, PenMargin(*Pen()));
}

void TMetafileCanvas::FillRect(const TRect& rect) {
  if (!recorder_) return;
  TRect n = NormalizedRect(rect);
  // A rectangle with no area records nothing.
  if (n.IsEmpty()) return;
  Recorder& r = *recorder_;
  r.SyncState(*this);
  r.SyncBrush(*Brush());
  // A fill with the brush is a pattern blit without a source bitmap.
  auto& w = r.w_;
  w.Begin(EMR_BITBLT);
  TRect device = r.DeviceRect(Transform(), n);
  // Inclusive device bounds, followed by the destination in logical units.
  w.Rect(TRect{device.Left, device.Top, device.Right - 1, device.Bottom - 1});
  w.I32(n.Left), w.I32(n.Top), w.I32(n.Width()), w.I32(n.Height());
  // PATCOPY paints the selected brush, so the source fields below are zero.
  w.U32(PATCOPY);
  w.I32(0), w.I32(0);
  TXForm identity;
  w.F32(identity.eM11), w.F32(identity.eM12), w.F32(identity.eM21), w.F32(identity.eM22), w.F32(0), w.F32(0);
  w.U32(0);  // background colour of the source
  w.U32(0);  // colour usage
  w.U32(0), w.U32(0), w.U32(0), w.U32(0);  // no source bitmap
  r.End();
  // No pen takes part, so there is no margin.
  r.AddBounds(Transform(), n.Left, n.Top, n.Right, n.Bottom, 0);
}

void TMetafileCanvas::Polyline(const std::vector<TPoint>& points) {
  // Fewer than two points record nothing.
  if (!recorder_ || points.size() < 2) return;
  recorder_->SyncState(*this);
  recorder_->SyncPen(*Pen());
  recorder_->Poly(EMR_POLYLINE16, EMR_POLYLINE, points, points.size(), Transform(), PenMargin(*Pen()));
}

void TMetafileCanvas::Polygon(const std::vector<TPoint>& points) {
  if (!recorder_ || points.size() < 2) return;
  recorder_->SyncState(*this);
  recorder_->SyncPen(*Pen());
  recorder_->SyncBrush(*Brush());
  recorder_->Poly(EMR_POLYGON16, EMR_POLYGON, points, points.size(), Transform(), PenMargin(*Pen()));
}

void TMetafileCanvas::PolyBezier(const std::vector<TPoint>& points) {
  if (!recorder_ || points.size() < 4) return;
  recorder_->SyncState(*this);
  recorder_->SyncPen(*Pen());
  // Only whole curves are recorded, 1 + 3k points. Six points give 1 + 5/3·3 = 4, one curve, and
  // the last two points are dropped.
  recorder_->Poly(EMR_POLYBEZIER16, EMR_POLYBEZIER, points, 1 + (points.size() - 1) / 3 * 3, Transform(),
                  PenMargin(*Pen()));
}

void TMetafileCanvas::ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text,
                                 const int* dx) {
  if (!recorder_) return;
  Recorder& r = *recorder_;
  TTextRun run;
  // LayoutText gives the run's cell, escapement angle, reference point and one advance per UTF-16
  // unit.
  LayoutText(x, y, options, text, dx, run);
  r.SyncState(*this);
  r.SyncFont(Font()->LogFont());
  TRecordWriter& w = r.w_;
  w.Begin(EMR_EXTTEXTOUTW);
  // Bounds of the run's cell, turned by the escapement about the reference.
  double rad = run.Angle * M_PI / 180.0, c = std::cos(rad), s = std::sin(rad);
  // Rotation by the run's angle about its reference point, which maps to itself: c·Rx + s·Ry + (Rx
  // − c·Rx − s·Ry) = Rx.
  TXForm turn{float(c), float(-s), float(s), float(c),
              float(run.Reference.X - c * run.Reference.X - s * run.Reference.Y),
              float(run.Reference.Y + s * run.Reference.X - c * run.Reference.Y)};
  TXForm to_device = CombineTransform(turn, Transform());
  TRect cell = run.Cell;
  TRect device = r.DeviceRect(to_device, cell);
  // An opaque rectangle widens the bounds to cover what it paints.
  if (rect && (options & ETO_OPAQUE)) {
    TRect o = r.DeviceRect(Transform(), NormalizedRect(*rect));
    device = TRect{std::min(device.Left, o.Left), std::min(device.Top, o.Top), std::max(device.Right, o.Right),
                   std::max(device.Bottom, o.Bottom)};
  }
  // With no text and no opaque box, the bounds are empty.
  w.Rect(text.empty() && !(rect && (options & ETO_OPAQUE)) ? TRect{0, 0, -1, -1}
                                                          : TRect{device.Left, device.Top, device.Right - 1, device.Bottom - 1});
  w.U32(GM_ADVANCED);
  w.F32(0), w.F32(0);
  w.I32(x), w.I32(y);
  uint32_t n = uint32_t(text.size());
  w.U32(n);
  // The string length is padded to 4 bytes: 3 units are 6 bytes, padded to 8.
  uint32_t string_bytes = (2 * n + 3) / 4 * 4;
  // The string's offset from the start of the record, right after the fixed part.
  w.U32(kExtTextOutFixed);
  // ETO_PDY is cleared because only one advance per unit follows, with no vertical pairs.
  w.U32(options & ~ETO_PDY);
  w.Rect(rect ? *rect : TRect{0, 0, -1, -1});
  // The advances' offset follows the padded string; it is 0 when there is no text.
  w.U32(n ? kExtTextOutFixed + string_bytes : 0);
  w.Raw(text.data(), 2 * size_t(n));
  w.Zeros(string_bytes - 2 * n);
  for (uint32_t i = 0; i < n; ++i) w.I32(run.Advances[i]);
  r.End();
  // Only drawn text widens the running bounds.
  if (!text.empty()) r.AddBounds(to_device, cell.Left, cell.Top, cell.Right, cell.Bottom, 0);
  if (rect && (options & ETO_OPAQUE)) {
    TRect o = NormalizedRect(*rect);
    r.AddBounds(Transform(), o.Left, o.Top, o.Right, o.Bottom, 0);
  }
}

void TMetafileCanvas::StretchImage(const TRect& dest0, const QImage& image, const TRect& src, uint32_t rop,
                                   bool monochrome) {
  if (!recorder_ || image.isNull() || src.IsEmpty()) return;
  // Only the part of the source inside the picture is drawn, and the
  // destination shrinks in proportion, as an image canvas draws it; the
  // recorded bitmap never grows past the picture, however large a source
  // extent (from a metafile being replayed) is.
  int64_t l = std::max<int64_t>(src.Left, 0), t = std::max<int64_t>(src.Top, 0);
  int64_t rt = std::min<int64_t>(src.Right, image.width()), b = std::min<int64_t>(src.Bottom, image.height());
  if (l >= rt || t >= b) return;
  // Maps a source coordinate to the destination by linear interpolation: with source 0 to 200 and
  // destination 0 to 400, a cut at 100 gives 200.
  auto along = [](int32_t from, int32_t to, int64_t at, int32_t s0, int32_t s1) {
    return int32_t(std::lround(from + double(to - int64_t(from)) * double(at - s0) / double(int64_t(s1) - s0)));
  };
  TRect dest{along(dest0.Left, dest0.Right, l, src.Left, src.Right), along(dest0.Top, dest0.Bottom, t, src.Top, src.Bottom),
             along(dest0.Left, dest0.Right, rt, src.Left, src.Right),
             along(dest0.Top, dest0.Bottom, b, src.Top, src.Bottom)};
  // Rounding can collapse the destination, and nothing is recorded then.
  if (dest.Width() == 0 || dest.Height() == 0) return;
  Recorder& r = *recorder_;
  r.SyncState(*this);
  // Only the cropped part is encoded, so the record's source origin is 0,0.
  QImage part = image.copy(int(l), int(t), int(rt - l), int(b - t));
  if (part.isNull()) return;
  std::vector<uint8_t> info, bits;
  // EncodeDib fills the bitmap header and the pixel bytes separately; they follow the fixed part
  // in that order.
  gfx::EncodeDib(part, monochrome, info, bits);
  TRecordWriter& w = r.w_;
  w.Begin(EMR_STRETCHDIBITS);
  TRect device = r.DeviceRect(Transform(), NormalizedRect(dest));
  w.Rect(TRect{device.Left, device.Top, device.Right - 1, device.Bottom - 1});
  w.I32(dest.Left), w.I32(dest.Top);
  w.I32(0), w.I32(0), w.I32(part.width()), w.I32(part.height());
  w.U32(kStretchDIBitsFixed);
  w.U32(uint32_t(info.size()));
  // The bits' offset follows the bitmap header.
  w.U32(kStretchDIBitsFixed + uint32_t(info.size()));
  w.U32(uint32_t(bits.size()));
  w.U32(0);  // colours are RGB values
  w.U32(rop);
  w.I32(dest.Width()), w.I32(dest.Height());
  w.Raw(info.data(), info.size());
  w.Raw(bits.data(), bits.size());
  r.End();
  TRect n = NormalizedRect(dest);
  // Bounds of the destination as drawn, without a pen margin.
  r.AddBounds(Transform(), n.Left, n.Top, n.Right, n.Bottom, 0);
}
