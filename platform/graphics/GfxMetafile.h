// Enhanced metafiles: `TMetafile`, a recorded picture held as the bytes of
// the published EMF format, and `TMetafileCanvas`, the canvas that records
// into one.
//
// Report pages are recorded here and stored as they are, so a stored page
// stays readable by any other EMF reader. A metafile's size in pixels comes
// from its frame (0.01 mm) and the virtual screen's resolution, and round-
// trips the size set before recording.
//
// A metafile read from a stream is outside input: its header (signature,
// sizes, byte count) and the chain of record sizes are checked against the
// stream before anything is kept; a damaged one raises `EInvalidGraphic`
// and the metafile keeps what it held. Loading reads exactly the byte count
// the header gives, so a metafile can sit inside a larger stream.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxGraphic.h"

class TMetafile;

// One record of a metafile, type and size included.
struct TEmfRecord {
  uint32_t Type = 0;
  std::span<const uint8_t> Bytes;
};

class TMetafile : public TGraphic {
 public:
  bool Empty() const override { return data_.empty(); }
  int Width() const override;
  int Height() const override;
  // Sets the size in pixels of the virtual screen (kept as 0.01 mm).
  void SetWidth(int pixels);
  void SetHeight(int pixels);
  int MMWidth() const { return mm_width_; }   // 0.01 mm
  int MMHeight() const { return mm_height_; }
  void SetMMWidth(int value);
  void SetMMHeight(int value);
  bool Enhanced() const { return true; }

  // The header's fields (zeros while empty).
  TRect Bounds() const;  // device units of the reference device, inclusive
  TRect Frame() const;   // 0.01 mm, inclusive
  TSize DeviceSize() const;
  TSize MillimeterSize() const;
  uint32_t RecordCount() const;
  uint16_t HandleCount() const;

  // The whole EMF. `SetData` checks it as `LoadFromStream` does.
  const std::vector<uint8_t>& Data() const { return data_; }
  void SetData(std::vector<uint8_t> data);
  void Clear();

  // Calls `visit` for each record in order, the header first; stops when
  // it answers false.
  void EnumerateRecords(const std::function<bool(const TEmfRecord&)>& visit) const;

  // Plays the metafile into the rectangle (see GfxEmfPlayer).
  void Draw(TCanvas& canvas, const TRect& rect) const override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  std::unique_ptr<TGraphic> Clone() const override;
  void Assign(const TMetafile& other);

 private:
  friend class TMetafileCanvas;
  // Takes recorded bytes whose frame this object wrote itself.
  void TakeRecording(std::vector<uint8_t> data);

  std::vector<uint8_t> data_;
  int mm_width_ = 0;
  int mm_height_ = 0;
};

// Checks a whole EMF (header, byte count, record chain, end record);
// raises `EInvalidGraphic` naming what is wrong.
void CheckEnhMetafile(std::span<const uint8_t> data);

// Records drawing into a metafile. The reference device gives the logical
// units (its pixels) and the header's device and millimetre sizes. The
// recording ends, and the metafile takes it, with `Finish` or destruction.
class TMetafileCanvas : public TCanvas {
 public:
  explicit TMetafileCanvas(TMetafile& metafile, const gfx::TDeviceCaps& reference = gfx::ScreenDeviceCaps());
  TMetafileCanvas(TMetafile& metafile, TCanvas& reference) : TMetafileCanvas(metafile, reference.DeviceCaps()) {}
  ~TMetafileCanvas() override;

  void Finish();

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
  void OnMoveTo() override;

 private:
  class Recorder;
  std::unique_ptr<Recorder> recorder_;
  TMetafile* metafile_;
};
