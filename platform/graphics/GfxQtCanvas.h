// `TQtCanvas`: the canvas back end that draws with a QPainter.
//
// The same class serves the three devices the system draws on: an image
// (`TBitmap`'s canvas, whose pixels can be read back), a widget inside its
// paint event, and a printer (a QPagedPaintDevice; `NewPage` ends one sheet
// and starts the next). Shapes are drawn without antialiasing, as the
// platform's device contexts draw them; text is antialiased.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QRegion>

#include "platform/graphics/GfxCanvas.h"

class QPainter;
class QPaintDevice;
class QRawFont;

class TQtCanvas : public TCanvas {
 public:
  // Begins a painter of its own on `device`.
  TQtCanvas(QPaintDevice* device, const gfx::TDeviceCaps& caps);
  // Draws with a painter already begun on its device (a widget's paint event).
  TQtCanvas(QPainter* painter, const gfx::TDeviceCaps& caps);
  ~TQtCanvas() override;

  QPainter* Painter() { return painter_; }

  // A printer's next sheet: false when the device has no pages.
  bool NewPage();
  // Ends the painter (of its own); a printer then finishes its job.
  void End();

  // The capabilities of a Qt device from its own metrics.
  static gfx::TDeviceCaps CapsOf(QPaintDevice* device);

  void SetTransform(const TXForm& xform) override;
  void SelectClipRects(const std::vector<TRect>& rects, int mode) override;
  void SetMetaClip() override;
  void LineTo(int x, int y) override;
  void Rectangle(int left, int top, int right, int bottom) override;
  void Ellipse(int left, int top, int right, int bottom) override;
  void RoundRect(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) override;
  void FillRect(const TRect& rect) override;
  void Polyline(const std::vector<TPoint>& points) override;
  void Polygon(const std::vector<TPoint>& points) override;
  void PolyBezier(const std::vector<TPoint>& points) override;
  void ExtTextOut(int x, int y, uint32_t options, const TRect* rect, std::u16string_view text,
                  const int* dx) override;
  void StretchImage(const TRect& dest, const QImage& image, const TRect& src, uint32_t rop,
                    bool monochrome) override;

 protected:
  void OnSaveDC() override;
  void OnRestoreDC(int count) override;

 private:
  void Begin();
  void ApplyPen();
  void ApplyBrush();
  bool HasPen() const;
  // Sets up the raster operation `table` (a binary truth table over source
  // and destination, bit source * 2 + destination) for what is drawn next;
  // false when it leaves the destination as it is and nothing need be drawn.
  bool BeginRop(unsigned table);
  void EndRop();
  // The canvas's own raster operation for lines and shapes.
  bool BeginRop2() { return BeginRop(unsigned(ROP2() - 1)); }
  void DrawTextRtl(const TTextRun& run, std::u16string_view text);
  void DrawTextLines(const TTextRun& run);
  void SetClip(const std::optional<QRegion>& clip);

  std::unique_ptr<QPainter> own_painter_;
  QPainter* painter_ = nullptr;
  // The clip in device pixels, kept beside the painter's so that union and
  // difference (which Qt's painter lacks) can be computed; it always lies
  // inside the meta clip, when there is one.
  struct Clips {
    std::optional<QRegion> clip;
    std::optional<QRegion> meta;
  };
  Clips clips_;
  std::vector<Clips> saved_clips_;
};
