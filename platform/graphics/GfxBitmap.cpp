/*
 * Keeps a picture as a 32-bit RGB image and reads and writes it as a "BM" bitmap file around a
 * device-independent bitmap. Resolution is stored in dots per meter and reported in pixels per
 * inch. A canvas is created lazily over the image and dropped before any change that replaces the
 * image or writes pixels directly. The next Canvas call then builds a new canvas over the current
 * pixels.
 */
#include "platform/graphics/GfxBitmap.h"

#include <cmath>
#include <cstring>

#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/os/Streams.h"

namespace {

constexpr double kInchesPerMeter = 39.3700787;
constexpr uint32_t kFileHeaderSize = 14;
// Headers and colour tables are small; anything larger is not a bitmap.
constexpr uint32_t kMaxInfoSize = 64 * 1024;

// Converts inches to meters and rounds: 96 dpi gives 3779.53, stored as 3780, which PixelsPerInchX
// reads back as 96.
int DotsPerMeter(int dpi) { return int(std::lround(dpi * kInchesPerMeter)); }

QImage WhiteImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  // New images start at 96 dpi, the value PixelsPerInchX also reports when there is no resolution.
  image.setDotsPerMeterX(DotsPerMeter(96));
  image.setDotsPerMeterY(DotsPerMeter(96));
  return image;
}

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

TBitmap::~TBitmap() { EndCanvas(); }

void TBitmap::EndCanvas() { canvas_.reset(); }

void TBitmap::SetSize(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  // Negative sizes count as zero, and an unchanged size leaves the image and its canvas alone.
  if (width == Width() && height == Height()) return;
  // The canvas points at image_, so it is dropped before image_ is replaced.
  EndCanvas();
  if (width == 0 || height == 0) {
    image_ = QImage();
  } else {
    QImage resized = WhiteImage(width, height);
    if (!image_.isNull()) {
      resized.setDotsPerMeterX(image_.dotsPerMeterX());
      resized.setDotsPerMeterY(image_.dotsPerMeterY());
      // Copies the overlapping area row by row at 4 bytes per pixel. Growing 10x5 to 20x8 copies
      // 10 pixels in each of rows 0 to 4 and leaves the rest white.
      for (int y = 0; y < std::min(height, image_.height()); ++y)
        std::memcpy(resized.scanLine(y), image_.constScanLine(y), size_t(std::min(width, image_.width())) * 4);
    }
    image_ = resized;
  }
  Changed();
}

void TBitmap::SetMonochrome(bool value) {
  if (value == monochrome_) return;
  monochrome_ = value;
  if (value && !image_.isNull()) {
    EndCanvas();
    // Thresholded as a one-bit bitmap would hold it.
    for (int y = 0; y < image_.height(); ++y) {
      auto* line = reinterpret_cast<uint32_t*>(image_.scanLine(y));
      // Pixels with a grey level of 128 or more become opaque white and all others opaque black.
      for (int x = 0; x < image_.width(); ++x) line[x] = qGray(line[x]) >= 128 ? 0xFFFFFFFFu : 0xFF000000u;
    }
  }
  Changed();
}

int TBitmap::PixelsPerInchX() const {
  // Falls back to 96 when there is no image or the resolution is not positive. At 300 dpi, 11811
  // dots per meter divide back to 300.
  return image_.isNull() || image_.dotsPerMeterX() <= 0 ? 96 : int(std::lround(image_.dotsPerMeterX() / kInchesPerMeter));
}

int TBitmap::PixelsPerInchY() const {
  return image_.isNull() || image_.dotsPerMeterY() <= 0 ? 96 : int(std::lround(image_.dotsPerMeterY() / kInchesPerMeter));
}

void TBitmap::SetPixelsPerInch(int x, int y) {
  // Ignored without an image or for non-positive values, so the resolution can never be zero.
  if (image_.isNull() || x <= 0 || y <= 0) return;
  EndCanvas();
  image_.setDotsPerMeterX(DotsPerMeter(x));
  image_.setDotsPerMeterY(DotsPerMeter(y));
}

TColor TBitmap::Pixel(int x, int y) const {
  if (!image_.valid(x, y)) return clNone;
  return gfx::QColorToColor(QColor(image_.pixel(x, y)));
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (!image_.valid(x, y)) return;
  // The canvas is dropped before the pixel is written directly, and Canvas() later makes a new
  // one.
  EndCanvas();
  image_.setPixel(x, y, gfx::ColorToQColor(gfx::ColorToRGB(color)).rgb());
}

TCanvas* TBitmap::Canvas() {
  if (!canvas_) {
    if (image_.isNull()) return nullptr;
    // The canvas resolution comes from the image's own resolution, not the device default, so text
    // and pens are sized in the image's inches.
    gfx::TDeviceCaps caps = TQtCanvas::CapsOf(&image_);
    caps.DpiX = PixelsPerInchX();
    caps.DpiY = PixelsPerInchY();
    canvas_ = std::make_unique<TQtCanvas>(&image_, caps);
  }
  return canvas_.get();
}

void TBitmap::SetImage(const QImage& image, bool monochrome) {
  EndCanvas();
  // Converting to RGB32 keeps the 4-bytes-per-pixel layout that SetSize and SetMonochrome rely on.
  image_ = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32);
  monochrome_ = monochrome;
  Changed();
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) const {
  if (image_.isNull()) return;
  // The monochrome flag goes to the target canvas, which uses it to draw one-bit pictures without
  // halftoning.
  canvas.StretchImage(rect, image_, TRect{0, 0, Width(), Height()}, SRCCOPY, monochrome_);
}

void TBitmap::LoadFromStream(TStream& stream) {
  uint8_t file_header[kFileHeaderSize];
  if (stream.Read(file_header, kFileHeaderSize) != kFileHeaderSize || file_header[0] != 'B' || file_header[1] != 'M')
    throw EInvalidGraphic(u"Bitmap image is not valid");
  // Bytes 10 to 13 of the file header hold the little-endian offset of the pixel data.
  uint32_t off_bits = uint32_t(file_header[10]) | (uint32_t(file_header[11]) << 8) |
                      (uint32_t(file_header[12]) << 16) | (uint32_t(file_header[13]) << 24);
  // The gap between the file header and the pixels must hold at least a 12-byte info header and at
  // most kMaxInfoSize, which bounds the allocation below.
  if (off_bits < kFileHeaderSize + 12 || off_bits - kFileHeaderSize > kMaxInfoSize)
    throw EInvalidGraphic(u"Bitmap image is not valid: pixel offset");
  std::vector<uint8_t> info(off_bits - kFileHeaderSize);
  if (stream.Read(info.data(), int64_t(info.size())) != int64_t(info.size()))
    throw EInvalidGraphic(u"Bitmap image is not valid: file too short");
  gfx::TDibInfo dib = gfx::ReadDibInfo(info);
  // Checks the bytes left in the stream against the declared pixel size before allocating, so a
  // short file fails without a large buffer.
  int64_t remaining = stream.Size() - stream.Position();
  if (remaining < int64_t(dib.BitsSize)) throw EInvalidGraphic(u"Bitmap image is not valid: pixel data too short");
  std::vector<uint8_t> bits(dib.BitsSize);
  stream.ReadBuffer(bits.data(), int64_t(bits.size()));
  QImage image = gfx::DecodeDib(info, bits);
  // Only a one-bit file is marked monochrome.
  SetImage(image, dib.BitCount == 1);
}

void TBitmap::SaveToStream(TStream& stream) const {
  // An empty bitmap writes nothing at all, not even a header.
  if (image_.isNull()) return;
  std::vector<uint8_t> info, bits;
  gfx::EncodeDib(image_, monochrome_, info, bits);
  // Info 40 bytes and bits 100 bytes give an offset of 54 and a total of 154. Both are stored
  // little-endian at bytes 2 and 10, and the other header bytes stay zero.
  uint32_t off_bits = kFileHeaderSize + uint32_t(info.size());
  uint32_t total = off_bits + uint32_t(bits.size());
  uint8_t header[kFileHeaderSize] = {'B', 'M'};
  for (int i = 0; i < 4; ++i) {
    header[2 + i] = uint8_t(total >> (8 * i));
    header[10 + i] = uint8_t(off_bits >> (8 * i));
  }
  stream.WriteBuffer(header, kFileHeaderSize);
  stream.WriteBuffer(info.data(), int64_t(info.size()));
  stream.WriteBuffer(bits.data(), int64_t(bits.size()));
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
  auto copy = std::make_unique<TBitmap>();
  copy->Assign(*this);
  return copy;
}
