// The one rounding rule of report positions: to the nearest integer, halves
// to the even neighbour (the processor's default), kept inside a range whose
// sums and differences still fit an int, so a huge or broken layout value
// gives a far-off coordinate instead of an overflow.
#pragma once

#include <cmath>

namespace bx {

// Device and pixel coordinates stay within +/- this.
constexpr double kMaxCoordinate = 1.0e9;

inline int Rounded(double value) {
  if (std::isnan(value)) return 0;
  if (value > kMaxCoordinate) return int(kMaxCoordinate);
  if (value < -kMaxCoordinate) return -int(kMaxCoordinate);
  return int(std::nearbyint(value));
}

}  // namespace bx
