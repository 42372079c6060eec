// Pictures: a holder for any graphic (bitmap, JPEG image, enhanced
// metafile), loaded from a file, a stream or the program's resources.
//
// The format is told from a picture's first bytes, not from a file name, so
// a blob field or a renamed file loads as what it is. Formats the system
// does not hold itself (PNG and the like, used for button glyphs) are read
// through Qt into a bitmap. A picture that cannot be loaded raises
// `gfx::EPictureError` naming what was asked for, and keeps what it held.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

#include <QImage>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxGraphic.h"
#include "platform/os/OsString.h"

namespace gfx {

class EPictureError : public std::runtime_error {
 public:
  explicit EPictureError(const String& what);
  const String& Message() const { return message_; }

 private:
  String message_;
};

enum class TPictureFormat { Unknown, Bitmap, JPEG, EnhMetafile };

// The format of a picture from its first bytes (at least 44 are needed to
// recognise an enhanced metafile).
TPictureFormat DetectPictureFormat(std::span<const uint8_t> head);

// True when every pixel is black or white: such a picture prints without
// halftoning. A one-bit bitmap is monochrome by its format.
bool IsMonochrome(const QImage& image);

}  // namespace gfx

class TPicture {
 public:
  TPicture();
  ~TPicture();

  bool Empty() const { return !graphic_ || graphic_->Empty(); }
  int Width() const { return graphic_ ? graphic_->Width() : 0; }
  int Height() const { return graphic_ ? graphic_->Height() : 0; }

  // The graphic held, or null.
  TGraphic* Graphic() const { return graphic_.get(); }
  // Takes a copy of `graphic` (null clears).
  void SetGraphic(const TGraphic* graphic);
  // The bitmap held; a picture holding anything else is replaced by an empty bitmap first.
  TBitmap* Bitmap();

  void LoadFromFile(const String& fileName);
  void LoadFromStream(TStream& stream);
  void LoadFromResource(const String& resourceName);
  void SaveToFile(const String& fileName) const;
  void SaveToStream(TStream& stream) const;

  void SetImage(const QImage& image);
  void Assign(const TPicture& other) { SetGraphic(other.graphic_.get()); }
  void Clear() { SetGraphic(nullptr); }

  // The picture as pixels: a bitmap's or JPEG's own, a metafile rendered at its size.
  QImage Image() const;

  void SetOnChange(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  void Take(std::unique_ptr<TGraphic> graphic);
  void LoadBytes(std::vector<uint8_t> bytes, const String& what);

  std::unique_ptr<TGraphic> graphic_;
  std::function<void()> on_change_;
};
