// The order of two present double floats, as the float type compares them:
// equal within 15 significant digits. Shared by the type's comparison and
// the search conditions' direct comparison of float columns, which must
// answer alike.
#pragma once

#include <cmath>

#include "engine/foundation/values/ZelData.h"

namespace zel {

inline int CompareFloatValues(double A, double B) {
  const double sum = std::fabs(A) + std::fabs(B);
  if (sum <= 1e-15 || std::fabs(A - B) / sum <= 1e-15) return cmpEqual;
  return A < B ? cmpLess : cmpGreater;
}

}  // namespace zel
