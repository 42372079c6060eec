// Points, rectangles and the 2-D affine transform of the drawing layer.
//
// Coordinates are 32-bit device or logical units as the canvas sees them. A
// rectangle is half open, like the platform's: Right and Bottom lie just
// outside it, so Width is Right - Left. `TXForm` keeps its six factors in
// the order the enhanced-metafile format stores them.
#pragma once

#include <algorithm>
#include <cstdint>

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }
inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }
inline TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) { return TRect{l, t, l + w, t + h}; }

// The rectangle with Left <= Right and Top <= Bottom.
inline TRect NormalizedRect(const TRect& r) {
  return TRect{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
               std::max(r.Top, r.Bottom)};
}

// x' = eM11 * x + eM21 * y + eDx;  y' = eM12 * x + eM22 * y + eDy.
struct TXForm {
  float eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;

  bool IsIdentity() const {
    return eM11 == 1 && eM12 == 0 && eM21 == 0 && eM22 == 1 && eDx == 0 && eDy == 0;
  }
  friend bool operator==(const TXForm&, const TXForm&) = default;
};

// `first` applied, then `second`.
inline TXForm CombineTransform(const TXForm& first, const TXForm& second) {
  TXForm r;
  r.eM11 = first.eM11 * second.eM11 + first.eM12 * second.eM21;
  r.eM12 = first.eM11 * second.eM12 + first.eM12 * second.eM22;
  r.eM21 = first.eM21 * second.eM11 + first.eM22 * second.eM21;
  r.eM22 = first.eM21 * second.eM12 + first.eM22 * second.eM22;
  r.eDx = first.eDx * second.eM11 + first.eDy * second.eM21 + second.eDx;
  r.eDy = first.eDx * second.eM12 + first.eDy * second.eM22 + second.eDy;
  return r;
}
