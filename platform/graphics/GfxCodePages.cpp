/*
 * Turns byte strings in a font character set's code page into UTF-16 for drawing.
 * CharsetToCodePage picks the page; CodePageToString then maps symbol bytes into a private range,
 * passes pages the OS layer supports to it, and sends the rest through iconv, whose failures
 * become replacement characters rather than errors.
 */
#include "platform/graphics/GfxCodePages.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/os/OsCodePage.h"

namespace gfx {

int CharsetToCodePage(unsigned charset) {
  switch (charset) {
    case 0: return 1252;    // ANSI
    case 2: return 0;       // symbol: bytes are glyph codes
    case 77: return 10000;  // Macintosh
    case 128: return 932;   // Shift-JIS
    case 129: return 949;   // Hangul
    case 130: return 1361;  // Johab
    case 134: return 936;   // GB 2312
    case 136: return 950;   // Big5
    case 161: return 1253;  // Greek
    case 162: return 1254;  // Turkish
    case 163: return 1258;  // Vietnamese
    case 177: return 1255;  // Hebrew
    case 178: return 1256;  // Arabic
    case 186: return 1257;  // Baltic
    case 204: return 1251;  // Russian
    case 222: return 874;   // Thai
    case 238: return 1250;  // Eastern European
    case 255: return 850;   // OEM
    default: return os::AnsiCodePage();
  }
}

namespace {

String ThroughIconv(std::string_view bytes, int codePage) {
  // The Macintosh page is named by name; any other page is CP followed by its number, e.g. 936
  // becomes CP936.
  std::string name = codePage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  // When iconv does not know the page, the bytes are read as 1252 instead.
  if (cd == iconv_t(-1)) return os::AnsiToString(bytes, 1252);
  String out;
  std::string input(bytes);
  char* in = input.data();
  size_t in_left = input.size();
  // Two UTF-16 units per input byte plus slack; if output still fills up, iconv reports E2BIG, the
  // converted part is already appended, and the loop converts the rest into the same buffer.
  std::u16string buffer(input.size() * 2 + 4, u'\0');
  while (in_left > 0) {
    char* dst = reinterpret_cast<char*>(buffer.data());
    size_t dst_left = buffer.size() * 2;
    size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), (buffer.size() * 2 - dst_left) / 2);
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: one replacement, skip a byte.
      out.push_back(u'\uFFFD');
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

String CodePageToString(std::string_view bytes, int codePage) {
  if (codePage == 0) {
    String out;
    // Each byte lands in U+F000..U+F0FF, e.g. 0x41 becomes U+F041, so the byte stays a glyph code.
    for (unsigned char b : bytes) out.push_back(char16_t(0xF000 + b));
    return out;
  }
  if (os::IsSupportedCodePage(codePage)) return os::AnsiToString(bytes, codePage);
  return ThroughIconv(bytes, codePage);
}

}  // namespace gfx
