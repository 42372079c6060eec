// Device-independent bitmaps: the pixel format of bitmap files and of the
// bitmap records in enhanced metafiles.
//
// `DecodeDib` reads a header (core, info or one of the later versions), its
// colour table or colour masks, and the pixel rows; every size is checked
// against the bytes given before anything is allocated, and the picture is
// capped by `PictureSizeAllowed`. Run-length compressed and embedded JPEG/PNG
// bitmaps are refused as unsupported.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QImage>

namespace gfx {

// The largest picture decoded, in any format: what a report page can show.
// One crafted file must cost no more memory than this.
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPictureBytes = 64ll * 1024 * 1024;  // as 32-bit pixels
constexpr bool PictureSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height * 4 <= kMaxPictureBytes;
}
// What the error says of a picture past the ceiling.
inline constexpr char16_t kPictureTooLarge[] = u"picture too large (more than 16384 pixels a side or 64 MB)";

struct TDibInfo {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  bool TopDown = false;        // rows stored from the top (negative height)
  int XPelsPerMeter = 0;
  int YPelsPerMeter = 0;
  size_t HeaderAndColors = 0;  // bytes of header plus colour table or masks
  size_t BitsSize = 0;         // bytes of pixel rows the header asks for
};

// Reads the header and the colour table's size; raises `EInvalidGraphic`.
TDibInfo ReadDibInfo(std::span<const uint8_t> info);
// The picture as 32-bit RGB; raises `EInvalidGraphic`.
QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, TDibInfo* out = nullptr);
// A bottom-up 24-bit picture, or a 1-bit one with a black-and-white colour
// table when `monochrome`; the image's resolution goes into the header.
void EncodeDib(const QImage& image, bool monochrome, std::vector<uint8_t>& info, std::vector<uint8_t>& bits);

}  // namespace gfx
