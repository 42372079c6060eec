// The virtual screen: the fixed-resolution device every "screen"
// measurement is made on.
//
// Text widths, pixel/millimetre conversions and report layouts must come out
// the same with or without a display (offscreen tests, CI), so the screen is
// never asked of the windowing system. It is a process setting, 96 pixels per
// inch by default, on a desk of 508 x 381 mm (1920 x 1440 pixels at 96 dpi:
// whole millimetres, so the enhanced-metafile header's device and millimetre
// sizes convert without rounding).
#pragma once

namespace gfx {

// The device capabilities the drawing code asks for, by their platform
// index numbers.
enum TDeviceCap {
  HORZSIZE = 4,     // millimetres
  VERTSIZE = 6,
  HORZRES = 8,      // pixels
  VERTRES = 10,
  BITSPIXEL = 12,
  LOGPIXELSX = 88,  // pixels per inch
  LOGPIXELSY = 90,
  PHYSICALWIDTH = 110,
  PHYSICALHEIGHT = 111,
  PHYSICALOFFSETX = 112,
  PHYSICALOFFSETY = 113,
};

struct TDeviceCaps {
  int DpiX = 96;
  int DpiY = 96;
  int WidthPixels = 1920;
  int HeightPixels = 1440;
  int WidthMM = 508;
  int HeightMM = 381;
  int OffsetX = 0;  // printable area's offset from the paper edge, pixels
  int OffsetY = 0;
  int PhysicalWidth = 1920;
  int PhysicalHeight = 1440;

  int Get(int index) const;
};

int ScreenPixelsPerInch();
// Tests and a later display setting may change it; values outside 24..2400
// are refused (the old value stays) and false is answered.
bool SetScreenPixelsPerInch(int dpi);

// The screen at its current resolution.
TDeviceCaps ScreenDeviceCaps();

}  // namespace gfx
