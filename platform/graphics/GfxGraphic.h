// `TGraphic`, the common face of everything a picture can hold (bitmap,
// JPEG image, enhanced metafile): a size in pixels, drawing stretched into a
// rectangle of a canvas, and loading and saving through streams.
//
// A graphic read from outside (a file, a blob field, a stored report page)
// is checked as it is read: damaged or unsupported data raises
// `EInvalidGraphic` and leaves the graphic as it was.
#pragma once

#include <functional>
#include <memory>

#include "platform/graphics/GfxTypes.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TCanvas;
class TStream;

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;

  virtual bool Empty() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  // Draws the graphic stretched into `rect` (logical units of the canvas).
  virtual void Draw(TCanvas& canvas, const TRect& rect) const = 0;

  // Reads the graphic at the stream's position; raises `EInvalidGraphic`
  // (or the stream's error) and keeps the old content on bad data.
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) const = 0;
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

  virtual std::unique_ptr<TGraphic> Clone() const = 0;

  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 protected:
  void Changed() {
    if (on_change_) on_change_();
  }

 private:
  std::function<void()> on_change_;
};
