// Shared helpers of the graphics tests: a Qt application for the font and
// raster engines, and pixel comparison of two pictures.
#pragma once

#include <QImage>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"

namespace gfxtest {

// Makes the process's QGuiApplication once (offscreen when no platform is set).
void EnsureQt();

// The share of pixels whose colour differs by more than `tolerance` in any channel.
double DifferingShare(const QImage& a, const QImage& b, int tolerance = 48);

// Pixels of `image` inside `rect` of exactly `color`.
int CountColor(const QImage& image, const TRect& rect, TColor color);

}  // namespace gfxtest
