// Picture files for the data-picture tests, written from the published
// layouts: uncompressed bitmaps of any depth and small JPEGs.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/GfxJpeg.h"
#include "platform/os/Streams.h"

namespace bxtest {

using Bytes = std::vector<uint8_t>;

inline void PutLittleEndian(Bytes& out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// An uncompressed bitmap file of the depth, written from the published
// layout: a grey palette below 16 bits, stripes of colour above.
inline Bytes BitmapFile(int width, int height, int bits) {
  const int colours = bits <= 8 ? 1 << bits : 0;
  const int stride = (width * bits + 31) / 32 * 4;
  Bytes out{'B', 'M'};
  const uint32_t offset = 14 + 40 + 4 * colours;
  PutLittleEndian(out, offset + stride * height, 4);
  PutLittleEndian(out, 0, 4);
  PutLittleEndian(out, offset, 4);
  PutLittleEndian(out, 40, 4);
  PutLittleEndian(out, uint32_t(width), 4);
  PutLittleEndian(out, uint32_t(height), 4);
  PutLittleEndian(out, 1, 2);
  PutLittleEndian(out, uint32_t(bits), 2);
  PutLittleEndian(out, 0, 4);  // no compression
  PutLittleEndian(out, uint32_t(stride * height), 4);
  PutLittleEndian(out, 3780, 4);
  PutLittleEndian(out, 3780, 4);
  PutLittleEndian(out, uint32_t(colours), 4);
  PutLittleEndian(out, 0, 4);
  for (int i = 0; i < colours; ++i) {
    const uint8_t grey = uint8_t(colours > 1 ? i * 255 / (colours - 1) : 0);
    out.insert(out.end(), {grey, grey, grey, 0});
  }
  for (int y = 0; y < height; ++y)
    for (int b = 0; b < stride; ++b) out.push_back(uint8_t((y * 37 + b * 11) & 0xFF));
  return out;
}

inline Bytes JpegFile(int width, int height) {
  TBitmap bitmap(width, height);
  bitmap.Canvas()->Brush()->SetColor(clRed);
  bitmap.Canvas()->FillRect(Rect(0, 0, width / 2, height));
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  TMemoryStream stream;
  jpeg.SaveToStream(stream);
  return stream.Bytes();
}

}  // namespace bxtest
