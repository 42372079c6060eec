/*
 * Keeps the virtual screen's resolution in one process-wide atomic and builds device capabilities
 * from it on a desk of fixed millimetre size.
 */
#include "platform/graphics/GfxScreen.h"

#include <atomic>
#include <cmath>

namespace gfx {
namespace {

// The one process setting of this layer, like the platform's screen object.
std::atomic<int> screen_dpi{96};

constexpr int kDeskWidthMM = 508;
constexpr int kDeskHeightMM = 381;

}  // namespace

int TDeviceCaps::Get(int index) const {
  switch (index) {
    case HORZSIZE: return WidthMM;
    case VERTSIZE: return HeightMM;
    case HORZRES: return WidthPixels;
    case VERTRES: return HeightPixels;
    case BITSPIXEL: return 32;
    case LOGPIXELSX: return DpiX;
    case LOGPIXELSY: return DpiY;
    case PHYSICALWIDTH: return PhysicalWidth;
    case PHYSICALHEIGHT: return PhysicalHeight;
    case PHYSICALOFFSETX: return OffsetX;
    case PHYSICALOFFSETY: return OffsetY;
    // Any index not listed answers 0.
    default: return 0;
  }
}

// Relaxed order is enough: the value is one int that no other data depends on.
int ScreenPixelsPerInch() { return screen_dpi.load(std::memory_order_relaxed); }

bool SetScreenPixelsPerInch(int dpi) {
  // Out of range: the old value stays.
  if (dpi < 24 || dpi > 2400) return false;
  screen_dpi.store(dpi, std::memory_order_relaxed);
  return true;
}

TDeviceCaps ScreenDeviceCaps() {
  TDeviceCaps caps;
  int dpi = ScreenPixelsPerInch();
  caps.DpiX = caps.DpiY = dpi;
  caps.WidthMM = kDeskWidthMM;
  caps.HeightMM = kDeskHeightMM;
  // Millimetres to pixels at the current dpi: 508 * 96 / 25.4 = 1920, and at 120 dpi 2400.
  caps.WidthPixels = int(std::lround(kDeskWidthMM * dpi / 25.4));
  caps.HeightPixels = int(std::lround(kDeskHeightMM * dpi / 25.4));
  // The physical size equals the printable size, and the offsets stay 0.
  caps.PhysicalWidth = caps.WidthPixels;
  caps.PhysicalHeight = caps.HeightPixels;
  return caps;
}

}  // namespace gfx
