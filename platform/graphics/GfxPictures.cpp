/*
 * Loads pictures into a TPicture and turns them back into pixels. The file, stream and resource
 * loaders each read all the bytes and pass them to LoadBytes, where DetectPictureFormat picks a
 * bitmap, JPEG or metafile graphic to parse them, and Qt decodes any other format into a bitmap.
 * Take is the one place graphic_ is replaced, and it forwards the graphic's change events to the
 * picture's handler. Image renders the held graphic back to a QImage, shrinking a metafile to fit
 * the decoded-picture limits.
 */
#include "platform/graphics/GfxPictures.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxJpeg.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxText.h"
#include "platform/os/Streams.h"

namespace gfx {

EPictureError::EPictureError(const String& what)
    : std::runtime_error(os::StringToUtf8(what)), message_(what) {}

// Each check is guarded by its own length, so a head of 0 or 1 bytes is Unknown rather than read
// past its end.
TPictureFormat DetectPictureFormat(std::span<const uint8_t> head) {
  if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return TPictureFormat::Bitmap;
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TPictureFormat::JPEG;
  // An enhanced metafile opens with its header record, type 1 stored little-endian in the first
  // four bytes, with the signature " EMF" at byte offset 40.
  if (head.size() >= 44 && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 0 && head[40] == ' ' &&
      head[41] == 'E' && head[42] == 'M' && head[43] == 'F')
    return TPictureFormat::EnhMetafile;
  return TPictureFormat::Unknown;
}

bool IsMonochrome(const QImage& image) {
  if (image.isNull()) return false;
  if (image.depth() == 1) return true;
  // Converting to RGB32 lets one loop cover every depth and palette, and masking off the top byte
  // ignores alpha, so only pure black and pure white pass.
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      uint32_t c = line[x] & 0xFFFFFF;
      if (c != 0 && c != 0xFFFFFF) return false;
    }
  }
  return true;
}

}  // namespace gfx

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::Take(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  // Edits made through Graphic() or Bitmap() reach the picture's listener; on_change_ is read at
  // each event, so a handler set later still applies.
  if (graphic_) graphic_->SetOnChange([this] {
      if (on_change_) on_change_();
    });
  if (on_change_) on_change_();
}

void TPicture::SetGraphic(const TGraphic* graphic) { Take(graphic ? graphic->Clone() : nullptr); }

TBitmap* TPicture::Bitmap() {
  // A held JPEG or metafile, or no graphic at all, is replaced, and the change handler fires.
  auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get());
  if (!bitmap) {
    Take(std::make_unique<TBitmap>());
    bitmap = static_cast<TBitmap*>(graphic_.get());
  }
  return bitmap;
}

void TPicture::LoadBytes(std::vector<uint8_t> bytes, const String& what) {
  std::unique_ptr<TGraphic> graphic;
  // Take runs only after every step has succeeded, so a failure leaves the previous graphic in
  // place.
  try {
    switch (gfx::DetectPictureFormat(bytes)) {
      case gfx::TPictureFormat::Bitmap: graphic = std::make_unique<TBitmap>(); break;
      case gfx::TPictureFormat::JPEG: graphic = std::make_unique<TJPEGImage>(); break;
      case gfx::TPictureFormat::EnhMetafile: graphic = std::make_unique<TMetafile>(); break;
      default: {
        // Other formats through Qt's readers; the size in the file's header
        // is checked before any pixel memory is taken.
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // An invalid size means the header gave none, so the check waits until after decoding.
        QSize size = reader.size();
        if (size.isValid() && !gfx::PictureSizeAllowed(size.width(), size.height()))
          throw gfx::EPictureError(what + u": " + gfx::kPictureTooLarge);
        QImage image = reader.read();
        if (image.isNull()) throw gfx::EPictureError(what);
        if (!gfx::PictureSizeAllowed(image.width(), image.height()))
          throw gfx::EPictureError(what + u": " + gfx::kPictureTooLarge);
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetImage(image, image.depth() == 1);
        Take(std::move(bitmap));
        return;
      }
    }
    TMemoryStream stream(std::move(bytes));
    graphic->LoadFromStream(stream);
  } catch (const Exception& e) {
    throw gfx::EPictureError(what + u": " + e.Message());
  }
  Take(std::move(graphic));
}

void TPicture::LoadFromFile(const String& fileName) {
  String what = u"Picture file \"" + fileName + u"\" cannot be loaded";
  TMemoryStream stream;
  try {
    stream.LoadFromFile(fileName);
  } catch (const Exception&) {
    throw gfx::EPictureError(what);
  }
  LoadBytes(stream.Bytes(), what);
}

void TPicture::LoadFromStream(TStream& stream) {
  LoadBytes(stream.ReadAll(), u"Picture cannot be loaded from the stream");
}

void TPicture::LoadFromResource(const String& resourceName) {
  String path = resourceName;
  // A name without the Qt resource prefix gets ":/", so "logo.png" and ":/logo.png" open the same
  // file.
  if (path.rfind(u":/", 0) != 0) path = u":/" + path;
  String what = u"Picture resource \"" + resourceName + u"\" cannot be loaded";
  QFile file(gfx::ToQString(path));
  if (!file.open(QIODevice::ReadOnly)) throw gfx::EPictureError(what);
  QByteArray data = file.readAll();
  LoadBytes(std::vector<uint8_t>(data.begin(), data.end()), what);
}

void TPicture::SaveToFile(const String& fileName) const {
  if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::SaveToStream(TStream& stream) const {
  if (graphic_) graphic_->SaveToStream(stream);
}

void TPicture::SetImage(const QImage& image) {
  if (image.isNull()) {
    Take(nullptr);
    return;
  }
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(image, image.depth() == 1);
  Take(std::move(bitmap));
}

QImage TPicture::Image() const {
  if (!graphic_ || graphic_->Empty()) return QImage();
  if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic_.get())) return bitmap->Image();
  if (auto* jpeg = dynamic_cast<const TJPEGImage*>(graphic_.get())) return jpeg->Image();
  // A metafile may name any size: its picture is rendered within the
  // ceiling of decoded pictures, in proportion.
  double width = std::max(1, graphic_->Width()), height = std::max(1, graphic_->Height());
  // The smallest factor wins, and 1.0 keeps a picture from being enlarged; the square-root term
  // keeps width times height times four bytes under kMaxPictureBytes, so a picture with four times
  // the allowed pixel area gets 0.5 and both sides halve.
  double scale = std::min({1.0, gfx::kMaxPictureSide / width, gfx::kMaxPictureSide / height,
                           std::sqrt(double(gfx::kMaxPictureBytes / 4) / (width * height))});
  TBitmap rendered(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
  rendered.Canvas()->StretchDraw(TRect{0, 0, rendered.Width(), rendered.Height()}, *graphic_);
  QImage image = rendered.Image();
  // copy() makes a deep copy, so the returned image keeps its pixels after rendered is destroyed.
  return image.copy();
}
