/*
 * Reads and writes device-independent bitmaps given as a header-plus-colour-table block and a
 * separate pixel block. Parse checks the header and yields a Header with size, bit depth, channel
 * masks, palette and row stride. ReadDibInfo returns only its summary, and DecodeDib uses it to
 * turn every pixel into an opaque 32-bit QImage. EncodeDib writes the reverse: a 40-byte header
 * with uncompressed 1- or 24-bit bottom-up rows. Malformed input throws EInvalidGraphic through
 * Bad.
 */
#include "platform/graphics/GfxDib.h"

#include <cstring>

#include "platform/graphics/GfxGraphic.h"

namespace gfx {
namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i))); }

[[noreturn]] void Bad(const char16_t* what) { throw EInvalidGraphic(String(u"Bitmap image is not valid: ") + what); }

// The parse result: the public summary plus what decoding needs, namely the masks of 16- and
// 32-bit pixels, a palette of ARGB entries and the padded bytes per row.
struct Header {
  TDibInfo info;
  bool top_down = false;
  uint32_t compression = BI_RGB;
  uint32_t masks[3] = {0, 0, 0};
  std::vector<uint32_t> palette;
  size_t stride = 0;
};

// The shift and width of a colour mask, for scaling its value to 8 bits.
void MaskShift(uint32_t mask, int& shift, int& bits) {
  // A zero mask leaves shift and width zero, so Channel gives 0 for that channel.
  shift = 0;
  bits = 0;
  if (!mask) return;
  // For 0x03E0 the two loops give shift 5 and width 5.
  while (!(mask & 1)) { mask >>= 1; ++shift; }
  while (mask & 1) { mask >>= 1; ++bits; }
}

uint8_t Channel(uint32_t value, uint32_t mask, int shift, int bits) {
  if (!bits) return 0;
  uint32_t v = (value & mask) >> shift;
  uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
  // Scales the field to 0..255: with 5 bits a value of 16 gives 16 * 255 / 31 = 131, and 31 gives
  // 255.
  return uint8_t(uint64_t(v) * 255 / max);
}

Header Parse(std::span<const uint8_t> bytes) {
  Header h;
  if (bytes.size() < 12) Bad(u"header too short");
  uint32_t size = U32(bytes.data());
  const uint8_t* p = bytes.data();
  int32_t width, height;
  int bit_count;
  // A 12-byte header is the core form, with 16-bit width and height and no compression, resolution
  // or colour-count fields.
  if (size == 12) {
    width = U16(p + 4);
    height = int16_t(U16(p + 6));
    bit_count = U16(p + 10);
  } else {
    if (size < 40 || size > bytes.size()) Bad(u"header size");
    width = int32_t(U32(p + 4));
    height = int32_t(U32(p + 8));
    bit_count = U16(p + 14);
    h.compression = U32(p + 16);
    h.info.XPelsPerMeter = int32_t(U32(p + 24));
    h.info.YPelsPerMeter = int32_t(U32(p + 28));
  }
  // The plane count sits just before the bit count, at offset 8 or 12 by header form.
  if (U16(p + (size == 12 ? 8 : 12)) != 1) Bad(u"plane count");
  // INT32_MIN is refused because negating it below would overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) Bad(u"size");
  // A negative height marks rows stored top row first.
  h.top_down = height < 0;
  h.info.TopDown = h.top_down;
  if (height < 0) height = -height;
  if (!PictureSizeAllowed(width, height)) Bad(kPictureTooLarge);
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32)
    Bad(u"bit count");
  if (h.compression != BI_RGB && h.compression != BI_BITFIELDS && h.compression != BI_ALPHABITFIELDS)
    Bad(u"unsupported compression");
  if (h.compression != BI_RGB && bit_count != 16 && bit_count != 32) Bad(u"bit fields");
  h.info.Width = width;
  h.info.Height = height;
  h.info.BitCount = bit_count;
  size_t pos = size;
  if (h.compression != BI_RGB) {
    // The alpha variant has four masks after a 40-byte header; only the first three are read, but
    // pos skips all of them.
    int count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (size >= 52) {
      // Later headers carry the masks themselves.
      for (int i = 0; i < 3; ++i) h.masks[i] = U32(p + 40 + 4 * i);
    } else {
      if (bytes.size() < pos + 4 * size_t(count)) Bad(u"colour masks");
      for (int i = 0; i < 3; ++i) h.masks[i] = U32(p + pos + 4 * i);
      pos += 4 * size_t(count);
    }
  } else if (bit_count == 16) {
    // Without masks, 16-bit pixels default to five bits per channel and 32-bit pixels to eight.
    h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
  } else if (bit_count == 32) {
    h.masks[0] = 0xFF0000; h.masks[1] = 0xFF00; h.masks[2] = 0xFF;
  }
  if (bit_count <= 8) {
    // The colours-used field at offset 32; zero or a value above 2^bit_count means the full table.
    uint32_t used = size == 12 ? 0 : U32(p + 32);
    uint32_t max = 1u << bit_count;
    uint32_t entries = used == 0 || used > max ? max : used;
    // Core headers store 3-byte entries, the others 4-byte ones.
    size_t entry_size = size == 12 ? 3 : 4;
    // A table shorter than the format allows is taken as far as it goes.
    size_t available = (bytes.size() - pos) / entry_size;
    if (available < entries) {
      if (available == 0) Bad(u"colour table");
      entries = uint32_t(available);
    }
    // Entries beyond those read stay opaque black, so any index of bit_count bits stays inside the
    // palette.
    h.palette.resize(max, 0xFF000000u);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = p + pos + i * entry_size;
      // Entries are stored blue, green, red.
      h.palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
    pos += entries * entry_size;
  }
  // The length of header, masks and colour table together.
  h.info.HeaderAndColors = pos;
  // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes.
  h.stride = ((size_t(width) * size_t(bit_count) + 31) / 32) * 4;
  h.info.BitsSize = h.stride * size_t(height);
  return h;
}

}  // namespace

TDibInfo ReadDibInfo(std::span<const uint8_t> info) { return Parse(info).info; }

QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, TDibInfo* out) {
  Header h = Parse(info);
  // The pixel block must hold every padded row.
  if (bits.size() < h.info.BitsSize) Bad(u"pixel data too short");
  QImage image(h.info.Width, h.info.Height, QImage::Format_RGB32);
  if (image.isNull()) Bad(u"picture too large");
  int shift[3], width_bits[3];
  for (int i = 0; i < 3; ++i) MaskShift(h.masks[i], shift[i], width_bits[i]);
  for (int y = 0; y < h.info.Height; ++y) {
    // Bottom-up data stores the image's last row first, so image row y reads stored row Height - 1
    // - y.
    const uint8_t* row = bits.data() + h.stride * size_t(h.top_down ? y : h.info.Height - 1 - y);
    auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = 0; x < h.info.Width; ++x) {
      uint32_t argb;
      switch (h.info.BitCount) {
        // In 1-bit rows the high bit of each byte is the leftmost pixel; in 4-bit rows the high
        // nibble is.
        case 1: argb = h.palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: argb = h.palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF]; break;
        case 8: argb = h.palette[row[x]]; break;
        case 24: {
          const uint8_t* px = row + 3 * size_t(x);
          argb = 0xFF000000u | (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
          break;
        }
        default: {
          // 16- and 32-bit pixels are little-endian words split by the masks, each channel scaled
          // to 8 bits.
          uint32_t v = h.info.BitCount == 16 ? U16(row + 2 * size_t(x)) : U32(row + 4 * size_t(x));
          argb = 0xFF000000u | (uint32_t(Channel(v, h.masks[0], shift[0], width_bits[0])) << 16) |
                 (uint32_t(Channel(v, h.masks[1], shift[1], width_bits[1])) << 8) |
                 Channel(v, h.masks[2], shift[2], width_bits[2]);
        }
      }
      line[x] = argb;
    }
  }
  // Resolution is copied only when positive.
  if (h.info.XPelsPerMeter > 0) image.setDotsPerMeterX(h.info.XPelsPerMeter);
  if (h.info.YPelsPerMeter > 0) image.setDotsPerMeterY(h.info.YPelsPerMeter);
  if (out) *out = h.info;
  return image;
}

// Writes a positive height, so rows go bottom-up, and no compression; info is rebuilt from empty
// and bits sized to every padded row.
void EncodeDib(const QImage& source, bool monochrome, std::vector<uint8_t>& info, std::vector<uint8_t>& bits) {
  QImage image = source.convertToFormat(QImage::Format_RGB32);
  int width = image.width(), height = image.height();
  int bit_count = monochrome ? 1 : 24;
  size_t stride = ((size_t(width) * size_t(bit_count) + 31) / 32) * 4;
  info.clear();
  Put32(info, 40);
  Put32(info, uint32_t(width));
  Put32(info, uint32_t(height));
  Put16(info, 1);
  Put16(info, uint16_t(bit_count));
  Put32(info, BI_RGB);
  Put32(info, uint32_t(stride * size_t(height)));
  Put32(info, uint32_t(std::max(0, image.dotsPerMeterX())));
  Put32(info, uint32_t(std::max(0, image.dotsPerMeterY())));
  // A monochrome picture declares two colours, followed by a black then white palette.
  Put32(info, monochrome ? 2 : 0);
  Put32(info, 0);
  if (monochrome) {
    Put32(info, 0x00000000);
    Put32(info, 0x00FFFFFF);
  }
  // Zero-filled, so a 1-bit pixel is black unless set below and row padding stays zero.
  bits.assign(stride * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    // Stored row y comes from image row height - 1 - y.
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(height - 1 - y));
    uint8_t* row = bits.data() + stride * size_t(y);
    for (int x = 0; x < width; ++x) {
      uint32_t c = line[x];
      if (monochrome) {
        // Light pixels are white (index 1), dark ones black.
        if (qGray(c) >= 128) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        // Bytes go blue, green, red, taken from the low three bytes of the RGB32 pixel.
        row[3 * x] = uint8_t(c);
        row[3 * x + 1] = uint8_t(c >> 8);
        row[3 * x + 2] = uint8_t(c >> 16);
      }
    }
  }
}

}  // namespace gfx
