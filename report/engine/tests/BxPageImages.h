// Reading recorded pages back, for the report tests and the report
// benchmarks alike (no test framework here): the texts a page draws, the
// page played onto an image, and how far two images differ.
#pragma once

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxScreen.h"

namespace bxtest {

// A text drawn on a recorded page: its device position, text and options,
// and the bounds of the cell its advances cover (device pixels, inclusive).
struct TextRec {
  int X = 0, Y = 0;
  String Text;
  uint32_t Options = 0;
  TRect Bounds;
};

// A page's records but its header, as type and bytes: two runs that drew
// the same calls give equal lists.
using Records = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

inline Records RecordsOf(const TMetafile& page) {
  Records records;
  page.EnumerateRecords([&](const TEmfRecord& r) {
    if (r.Type != emf::EMR_HEADER) records.emplace_back(r.Type, std::vector<uint8_t>(r.Bytes.begin(), r.Bytes.end()));
    return true;
  });
  return records;
}

// The texts of a recorded page, in drawing order.
inline std::vector<TextRec> TextsOf(const TMetafile& page) {
  std::vector<TextRec> texts;
  page.EnumerateRecords([&](const TEmfRecord& r) {
    if (r.Type != emf::EMR_EXTTEXTOUTW) return true;
    auto word = [&](size_t i) {
      int32_t v = 0;
      if (8 + 4 * i + 4 <= r.Bytes.size()) std::memcpy(&v, r.Bytes.data() + 8 + 4 * i, 4);
      return v;
    };
    const uint32_t count = uint32_t(word(9)), offset = uint32_t(word(10));
    String text(count, u'\0');
    if (offset + 2 * size_t(count) <= r.Bytes.size()) std::memcpy(text.data(), r.Bytes.data() + offset, 2 * count);
    texts.push_back({word(7), word(8), text, uint32_t(word(11)), TRect{word(0), word(1), word(2), word(3)}});
    return true;
  });
  return texts;
}

// A recorded page played onto a white image at its own size.
inline QImage Played(const TMetafile& page) {
  QImage image(page.Width(), page.Height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  TQtCanvas canvas(&image, gfx::ScreenDeviceCaps());
  page.Draw(canvas, Rect(0, 0, page.Width(), page.Height()));
  return image;
}

// The share of pixels that differ by more than `limit` in any channel (1
// when the images differ in size or format).
inline double Differing(const QImage& a, const QImage& b, int limit) {
  if (a.size() != b.size() || a.format() != QImage::Format_RGB32 || b.format() != QImage::Format_RGB32) return 1;
  int64_t differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = rowA[x], q = rowB[x];
      differing += std::abs(qRed(p) - qRed(q)) > limit || std::abs(qGreen(p) - qGreen(q)) > limit ||
                   std::abs(qBlue(p) - qBlue(q)) > limit;
    }
  }
  return double(differing) / (double(a.width()) * a.height());
}

}  // namespace bxtest
