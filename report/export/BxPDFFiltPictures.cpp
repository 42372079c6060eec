// The PDF filter's pictures: the bitmap and box of an image control, its
// RGB samples and their encodings.
#include <array>
#include <cmath>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxPictures.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxExtCtrls.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxRound.h"
#include "report/export/BxLZW.h"
#include "report/export/BxPDFFilt.h"

namespace {

const char16_t kFilterCompressed[] = u"/ASCII85Decode /LZWDecode";
const char16_t kFilterPlain[] = u"/ASCII85Decode";
// An image marked so is drawn at its own size and scaled to the box.
constexpr intptr_t kNaturalSizeTag = 999;
// An image marked so keeps its pixels at the printer's resolution.
constexpr intptr_t kPrinterResolutionTag = 12345;

// The bitmap, the box and the scale of one picture, in the units the
// item takes them: the box in screen pixels from an offset in device pixels.
struct PictureLayout {
  std::unique_ptr<TBitmap> Bitmap;
  double XOff = 0, YOff = 0;
  double W = 0, H = 0;
  double XScale = 1, YScale = 1;
  bool ScalesSet = false;
};

// "Round" of a real, halves to the even neighbour.
double RoundedHalfEven(double value) { return std::nearbyint(value); }

std::unique_ptr<TBitmap> BlankBitmap(int width, int height) {
  if (!TBxPDFDocumentFilter::PictureSizeAllowed(width, height)) return nullptr;
  return std::make_unique<TBitmap>(width, height);
}

// A bitmap of the picture's own pixels.
std::unique_ptr<TBitmap> PictureBitmap(const TPicture& picture) {
  if (!TBxPDFDocumentFilter::PictureSizeAllowed(picture.Width(), picture.Height())) return nullptr;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetImage(picture.Image());
  return bitmap;
}

// A bitmap of the control's size with the picture at its own size at the
// top left.
std::unique_ptr<TBitmap> DrawnAtOwnSize(const TPicture& picture, int width, int height) {
  std::unique_ptr<TBitmap> bitmap = BlankBitmap(width, height);
  if (bitmap && picture.Graphic() && !picture.Empty())
    bitmap->Canvas()->Draw(0, 0, *picture.Graphic());
  return bitmap;
}

// The box fitted into the control keeping the picture's proportions, and
// centred: the offset moves by the unused room (screen pixels, so converted).
void FitInside(PictureLayout& layout, double pw, double ph, int cw, int ch, double devicePerScreen) {
  if (pw / cw >= ph / ch) {
    layout.H = RoundedHalfEven(ph * cw / pw);
    layout.YOff += int(ch - layout.H) / 2 * devicePerScreen;
  } else {
    layout.W = RoundedHalfEven(pw * ch / ph);
    layout.XOff += int(cw - layout.W) / 2 * devicePerScreen;
  }
}

}  // namespace

bool TBxPDFDocumentFilter::PictureSizeAllowed(int width, int height) { return gfx::PictureSizeAllowed(width, height); }

void TBxPDFDocumentFilter::AcceptPicture(double xoff, double yoff, TControl* control) {
  const int cw = control->Width(), ch = control->Height();
  const double l = factors_.DevicePerScreen;
  PictureLayout layout;
  layout.XOff = xoff, layout.YOff = yoff;
  layout.W = cw, layout.H = ch;
  try {
    if (auto* image = dynamic_cast<TBxImage*>(control)) {
      const TPicture& picture = *image->Picture();
      if (image->Tag() == kNaturalSizeTag) {
        layout.Bitmap = PictureBitmap(picture);
        if (layout.Bitmap && layout.Bitmap->Width() > 0 && layout.Bitmap->Height() > 0) {
          layout.XScale = double(cw) / layout.Bitmap->Width();
          layout.YScale = double(ch) / layout.Bitmap->Height();
          layout.ScalesSet = true;
        }
      } else if (image->Stretch()) {
        layout.Bitmap = BlankBitmap(cw, ch);
        if (layout.Bitmap && picture.Graphic() && !picture.Empty())
          layout.Bitmap->Canvas()->StretchDraw(Rect(0, 0, cw, ch), *picture.Graphic());
      } else {
        layout.Bitmap = DrawnAtOwnSize(picture, cw, ch);
        if (image->Tag() == kPrinterResolutionTag) {
          // The picture's pixels at the printer's resolution: read from the
          // printer the report runs on, without a job.
          int dpi = 0;
          if (TBxPrinter* printer = ReportPrinter()) dpi = printer->PlatformPrinter().GetDeviceCaps(gfx::LOGPIXELSX);
          const double factor = dpi > 0 ? double(gfx::ScreenPixelsPerInch()) / dpi : 1.0;
          layout.XScale = layout.YScale = factor;
          layout.ScalesSet = true;
          layout.H = RoundedHalfEven(ch * factor);
        }
      }
    } else {
      auto* data = static_cast<bx::TDataPicture*>(control);
      if (!data->Field()) return;
      TPicture picture;
      if (bx::LoadBlobPicture(data->Field(), picture) != bx::TBlobPicture::Loaded) return;
      const double pw = picture.Width(), ph = picture.Height();
      if (pw <= 0 || ph <= 0 || cw <= 0 || ch <= 0) return;
      if (auto* fitted = dynamic_cast<TBxGrDBImage*>(control)) {
        const double r = pw / ph;
        if (!fitted->Stretch()) {
          switch (fitted->FitMode()) {
            case fmInsideProp: FitInside(layout, pw, ph, cw, ch, l); break;
            case fmKeepWidth: layout.H = std::trunc(cw / r); break;
            case fmKeepHeight: layout.W = std::trunc(ch * r); break;
            case fmProportional:
              if (pw / cw >= ph / ch)
                layout.W = std::trunc(ch * r);
              else
                layout.H = std::trunc(cw / r);
              break;
          }
        }
        layout.Bitmap = fitted->ClipImage() ? DrawnAtOwnSize(picture, cw, ch) : PictureBitmap(picture);
      } else {
        // The box takes the picture itself: without Stretch the box keeps
        // the picture's proportions, which a bitmap of the control's size
        // squeezed into it would not.
        layout.Bitmap = PictureBitmap(picture);
        if (!data->Stretch()) FitInside(layout, pw, ph, cw, ch, l);
      }
    }
  } catch (const std::exception&) {
    // A picture that cannot be drawn gives no item.
    return;
  }
  if (!layout.Bitmap || layout.Bitmap->Width() <= 0 || layout.Bitmap->Height() <= 0) return;
  const TBitmap& bitmap = *layout.Bitmap;
  TPDFItemRec item;
  item.ItemType = IT_IMAGE;
  item.XPos = layout.XOff * factors_.X;
  item.YPos = (layout.YOff + layout.H * l) * factors_.Y;
  item.Width = bitmap.Width() * factors_.X;
  item.Height = bitmap.Height() * factors_.X;
  if (layout.ScalesSet) {
    item.xscale = layout.XScale;
    item.yscale = layout.YScale;
  } else {
    item.xscale = layout.W / bitmap.Width() * l;
    item.yscale = layout.H / bitmap.Height() * l;
  }
  item.pixelWidth = bitmap.Width();
  item.pixelHeight = bitmap.Height();
  TMemoryStream samples;
  BitmapToRGBStream(bitmap, samples);
  item.imgstr = std::make_unique<TMemoryStream>();
  if (FPDFCompressionOn) {
    TMemoryStream packed;
    LZWEncode(samples, packed);
    ASCII85Encode(packed, *item.imgstr);
    item.ImageFilter = kFilterCompressed;
  } else {
    ASCII85Encode(samples, *item.imgstr);
    item.ImageFilter = kFilterPlain;
  }
  AddItem(item);
}

void BitmapToRGBStream(const TBitmap& bitmap, TStream& dest) {
  const QImage image = bitmap.Image().convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) return;
  const size_t rowBytes = size_t(image.width()) * 3;
  std::array<uint8_t, 30000> buffer;
  size_t used = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.constScanLine(y);
    for (size_t at = 0; at < rowBytes;) {
      const size_t n = std::min(rowBytes - at, buffer.size() - used);
      std::copy(row + at, row + at + n, buffer.data() + used);
      used += n;
      at += n;
      if (used == buffer.size()) {
        dest.WriteBuffer(buffer.data(), int64_t(used));
        used = 0;
      }
    }
  }
  if (used) dest.WriteBuffer(buffer.data(), int64_t(used));
}

void ASCII85Encode(TStream& source, TStream& dest) {
  source.SetPosition(0);
  std::vector<uint8_t> out;
  auto flush = [&] {
    if (!out.empty()) dest.WriteBuffer(out.data(), int64_t(out.size()));
    out.clear();
  };
  std::array<uint8_t, 8192> block;
  size_t have = 0, at = 0;
  // Reads up to four bytes of the next group.
  auto group = [&](uint8_t g[4]) {
    int n = 0;
    while (n < 4) {
      if (at == have) {
        have = size_t(source.Read(block.data(), int64_t(block.size())));
        at = 0;
        if (have == 0) break;
      }
      g[n++] = block[at++];
    }
    return n;
  };
  int lineLength = 0;
  for (;;) {
    uint8_t g[4] = {0, 0, 0, 0};
    const int n = group(g);
    if (n == 0) break;
    if (lineLength > 200) {
      out.push_back('\r');
      out.push_back('\n');
      lineLength = 0;
    }
    uint32_t value = (uint32_t(g[0]) << 24) | (uint32_t(g[1]) << 16) | (uint32_t(g[2]) << 8) | g[3];
    if (n == 4 && value == 0) {
      out.push_back('z');
    } else {
      char digits[5];
      for (int i = 4; i >= 0; --i) {
        digits[i] = char(value % 85 + 33);
        value /= 85;
      }
      out.insert(out.end(), digits, digits + (n == 4 ? 5 : n + 1));
    }
    lineLength += n == 4 ? 5 : n + 1;
    if (out.size() >= 8192) flush();
    if (n < 4) break;
  }
  out.push_back('~');
  out.push_back('>');
  flush();
}
