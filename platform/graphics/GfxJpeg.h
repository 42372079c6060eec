// `TJPEGImage`: a JPEG picture, kept as its compressed bytes and decoded
// through libjpeg when it is drawn.
//
// Loading reads the header at once (size, colour or grey, resolution), so
// a broken file is refused when it is loaded; the pixels are decoded on
// first use. A bitmap assigned to it is compressed at `CompressionQuality`.
// libjpeg's own errors become `EInvalidGraphic`; a picture larger than the
// bitmap limit is refused before any pixel memory is taken.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

#include "platform/graphics/GfxGraphic.h"

class TBitmap;

class TJPEGImage : public TGraphic {
 public:
  bool Empty() const override { return data_.empty(); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Grayscale() const { return grayscale_; }
  int PixelsPerInchX() const { return dpi_x_; }
  int PixelsPerInchY() const { return dpi_y_; }
  int CompressionQuality() const { return quality_; }
  void SetCompressionQuality(int quality) { quality_ = std::clamp(quality, 1, 100); }

  // The decoded pixels (decoded once).
  const QImage& Image() const;
  // Compresses the bitmap's pixels.
  void Assign(const TBitmap& bitmap);
  const std::vector<uint8_t>& Data() const { return data_; }
  // Takes compressed bytes; raises `EInvalidGraphic` when their header is bad.
  void SetData(std::vector<uint8_t> data);

  void Draw(TCanvas& canvas, const TRect& rect) const override;
  // Takes the rest of the stream.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  std::unique_ptr<TGraphic> Clone() const override;

 private:
  std::vector<uint8_t> data_;
  int width_ = 0;
  int height_ = 0;
  bool grayscale_ = false;
  int dpi_x_ = 96;
  int dpi_y_ = 96;
  int quality_ = 90;
  mutable QImage image_;
};
