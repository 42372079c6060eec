// `TBitmap`: a picture in memory with a canvas to draw on and pixels to read.
//
// It reads and writes bitmap files ("BM" and a device-independent bitmap)
// and keeps their resolution, so a picture scanned at 300 dpi stays 300 dpi
// when it is saved again or printed at its natural size. A one-bit bitmap
// is monochrome: it is saved as one bit per pixel again, and drawn without
// halftoning.
#pragma once

#include <memory>

#include <QImage>

#include "platform/graphics/GfxColors.h"
#include "platform/graphics/GfxGraphic.h"

class TQtCanvas;

class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int width, int height);
  ~TBitmap() override;

  bool Empty() const override { return image_.isNull(); }
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  // New pixels are white; existing ones keep their place.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, Height()); }
  void SetHeight(int height) { SetSize(Width(), height); }

  bool Monochrome() const { return monochrome_; }
  void SetMonochrome(bool value);
  // Resolution in pixels per inch (96 unless the file said otherwise).
  int PixelsPerInchX() const;
  int PixelsPerInchY() const;
  void SetPixelsPerInch(int x, int y);

  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  // A canvas on the pixels, made on first use. Changing the size ends it.
  TCanvas* Canvas();

  const QImage& Image() const { return image_; }
  void SetImage(const QImage& image, bool monochrome = false);

  void Draw(TCanvas& canvas, const TRect& rect) const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  std::unique_ptr<TGraphic> Clone() const override;
  void Assign(const TBitmap& other) { SetImage(other.image_, other.monochrome_); }

 private:
  void EndCanvas();

  QImage image_;
  bool monochrome_ = false;
  std::unique_ptr<TQtCanvas> canvas_;
};
