// The enhanced-metafile record format: record type numbers, the layout
// constants this layer writes and reads, and little-endian record builders
// and readers.
//
// A metafile is a header record, drawing and state records, and an
// end-of-file record. Every record starts with its type and its size in
// bytes (a multiple of 4, the header and type included). Coordinates are
// 32-bit logical units unless a record says otherwise; a clip region's
// rectangles are in device units of the reference device. `TRecordReader`
// answers false for any read outside its record, so a damaged record is
// noticed before any of its values is used.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/graphics/GfxTypes.h"

namespace emf {

enum RecordType : uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_MOVETOEX = 27,
  EMR_SETMETARGN = 28,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_LINETO = 54,
  EMR_GDICOMMENT = 70,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
};

constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
constexpr uint32_t kVersion = 0x00010000;
// The header up to the millimetre size, the least a reader accepts, and the
// full header with the pixel-format and micrometre fields, which is written.
constexpr uint32_t kMinHeaderSize = 88;
constexpr uint32_t kHeaderSize = 108;
constexpr uint32_t kEofSize = 20;

// Stock objects are named by their index with the top bit set.
constexpr uint32_t kStockObject = 0x80000000u;
constexpr uint32_t WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
                   NULL_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, SYSTEM_FONT = 13,
                   DEFAULT_GUI_FONT = 17, DC_BRUSH = 18, DC_PEN = 19;

// Pen, brush and hatch styles of the logical objects.
constexpr uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
                   PS_INSIDEFRAME = 6, PS_STYLE_MASK = 0xF;
constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;
constexpr uint32_t HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4,
                   HS_DIAGCROSS = 5;

constexpr uint32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3, MWT_SET = 4;
constexpr uint32_t MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5,
                   MM_TWIPS = 6, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8;

// Sizes of the fixed parts of the records this layer writes.
constexpr uint32_t kExtTextOutFixed = 76;   // up to and including offDx
constexpr uint32_t kStretchDIBitsFixed = 80;
constexpr uint32_t kBitBltFixed = 100;
constexpr uint32_t kStretchBltFixed = 108;
constexpr uint32_t kLogFontSize = 92;
constexpr uint32_t kLogFontPanoseSize = 320;  // the extended font record's whole body
constexpr uint32_t kRegionHeaderSize = 32;

// Builds one record into a byte vector; the size is filled in by `End`.
class TRecordWriter {
 public:
  explicit TRecordWriter(std::vector<uint8_t>& out) : out_(out) {}

  void Begin(uint32_t type) {
    start_ = out_.size();
    U32(type);
    U32(0);
  }
  // Pads to a multiple of 4 and writes the size; answers the record's size.
  uint32_t End() {
    while ((out_.size() - start_) % 4) out_.push_back(0);
    uint32_t size = uint32_t(out_.size() - start_);
    std::memcpy(out_.data() + start_ + 4, &size, 4);
    return size;
  }
  size_t Offset() const { return out_.size() - start_; }

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { Raw(&v, 4); }
  void F32(float v) { Raw(&v, 4); }
  void Rect(const TRect& r) { I32(r.Left); I32(r.Top); I32(r.Right); I32(r.Bottom); }
  void Raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  std::vector<uint8_t>& out_;
  size_t start_ = 0;
};

// Checked reads from one record; every getter answers false past its end.
class TRecordReader {
 public:
  explicit TRecordReader(std::span<const uint8_t> record) : r_(record) {}

  size_t Size() const { return r_.size(); }
  bool Has(uint64_t offset, uint64_t length) const { return offset <= r_.size() && length <= r_.size() - offset; }
  bool U32(uint64_t off, uint32_t& v) const { return Get(off, &v, 4); }
  bool I32(uint64_t off, int32_t& v) const { return Get(off, &v, 4); }
  bool I16(uint64_t off, int16_t& v) const { return Get(off, &v, 2); }
  bool U8(uint64_t off, uint8_t& v) const { return Get(off, &v, 1); }
  bool F32(uint64_t off, float& v) const { return Get(off, &v, 4); }
  bool Rect(uint64_t off, TRect& v) const {
    return I32(off, v.Left) && I32(off + 4, v.Top) && I32(off + 8, v.Right) && I32(off + 12, v.Bottom);
  }
  std::span<const uint8_t> Bytes(uint64_t off, uint64_t length) const {
    if (!Has(off, length)) return {};
    return r_.subspan(size_t(off), size_t(length));
  }

 private:
  bool Get(uint64_t off, void* v, size_t n) const {
    if (!Has(off, n)) return false;
    std::memcpy(v, r_.data() + off, n);
    return true;
  }
  std::span<const uint8_t> r_;
};

}  // namespace emf
