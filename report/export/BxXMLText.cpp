/*
 * Supplies the text rules the XML document code depends on: escaping character data, writing and
 * reading numbers and colours, encoding finished text into bytes, and decoding bytes back into
 * text. Decoding looks for a byte-order mark first, then for an encoding pseudo-attribute within
 * the first 200 bytes, and otherwise uses UTF-8 when the bytes are valid UTF-8 and the ANSI code
 * page when they are not. The declaration's encoding is then removed from the decoded text. UTF-7
 * has its own encoder and decoder at the end.
 */
#include "report/export/BxXMLText.h"

#include <cmath>

#include "platform/os/FormatSettings.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"

namespace bx {

namespace {

// Tab, LF and CR are allowed, as is anything from 0x20 up except the surrogate range and 0xFFFE
// and 0xFFFF. Callers pass single UTF-16 units, so a lone surrogate fails here.
bool XmlChar(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

// Accepts either case and returns -1 for anything that is not a hex digit.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The code page an encoding writes in, 0 for the Unicode forms.
int CodePageOf(TTextEncoding encoding) {
  // The ANSI encoding is fixed to code page 1252, while the default encoding follows the system's
  // ANSI page.
  switch (encoding) {
    case AnsiEncoding: return os::kCodePage1252;
    case DefaultEncoding: return os::AnsiCodePage();
    default: return 0;
  }
}

String CodePageName(int codePage) {
  // A code page without a listed name is declared as windows-1252.
  switch (codePage) {
    case os::kCodePage1250: return u"windows-1250";
    case os::kCodePage1252: return u"windows-1252";
    case os::kCodePage850: return u"IBM850";
    default: return u"windows-1252";
  }
}

void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view text, bool bigEndian) {
  out.reserve(out.size() + text.size() * 2);
  for (char16_t c : text) {
    // For example, U+00E9 gives E9 00 in little-endian order and 00 E9 in big-endian order.
    const uint8_t hi = uint8_t(c >> 8), lo = uint8_t(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
}

// Characters a single-byte page (or ASCII) lacks become character
// references; the rest go through the page.
void AppendSingleByte(std::vector<uint8_t>& out, std::u16string_view text, int codePage) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out.push_back(uint8_t(c));
      continue;
    }
    AnsiString byte;
    // A character is written as one byte only when the page converts it to exactly one byte. Code
    // page 0, the ASCII case, never converts, so every non-ASCII character becomes a reference.
    if (codePage != 0 && !(c >= 0xD800 && c <= 0xDFFF) && os::TryStringToAnsi(std::u16string_view(&c, 1), codePage, byte) &&
        byte.size() == 1) {
      out.push_back(uint8_t(byte[0]));
      continue;
    }
    char32_t cp = c;
    // A valid surrogate pair becomes one reference to the full code point. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 128512, written "&#128512;". A surrogate without its
    // partner gets a reference to its own value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    const std::string ref = "&#" + std::to_string(uint32_t(cp)) + ";";
    out.insert(out.end(), ref.begin(), ref.end());
  }
}

bool ValidUtf8(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    int n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the buffer, or a byte that is not a continuation byte,
      // fails.
      if (i + k >= b.size() || (b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms fail because each length has a smallest allowed value; for example, C0 80
    // decodes to 0, which is below 0x80. Values above 0x10FFFF and surrogates fail too.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool DecodeUtf16(std::span<const uint8_t> b, bool bigEndian, String& text) {
  // An odd byte count fails. Pairs are copied as UTF-16 units without checking the surrogates.
  if (b.size() % 2) return false;
  text.clear();
  text.reserve(b.size() / 2);
  for (size_t i = 0; i < b.size(); i += 2)
    text.push_back(bigEndian ? char16_t((b[i] << 8) | b[i + 1]) : char16_t(b[i] | (b[i + 1] << 8)));
  return true;
}

String Latin(std::span<const uint8_t> b, size_t limit) {
  String s;
  // Each byte becomes one character, which is enough to find an ASCII declaration in any
  // single-byte or UTF-8 text.
  for (size_t i = 0; i < b.size() && i < limit; ++i) s.push_back(char16_t(b[i]));
  return s;
}

// The encoding the declaration names (lower case), and where its
// pseudo-attribute lies in the text; empty when it names none.
String DeclaredEncoding(const String& head, size_t& from, size_t& to) {
  // "<?xml" and a blank: "<?xml-stylesheet" and the like are no declaration.
  if (head.rfind(u"<?xml", 0) != 0 || head.size() < 6 ||
      std::u16string_view(u" \t\r\n").find(head[5]) == std::u16string_view::npos)
    return String();
  // The search stops at the first "?>", and an "encoding" found past it is ignored.
  const size_t end = head.find(u"?>");
  if (end == String::npos) return String();
  size_t at = head.find(u"encoding", 0);
  if (at == String::npos || at > end) return String();
  size_t p = at + 8;
  while (p < end && (head[p] == u' ' || head[p] == u'\t')) ++p;
  if (p >= end || head[p] != u'=') return String();
  ++p;
  while (p < end && (head[p] == u' ' || head[p] == u'\t')) ++p;
  if (p >= end || (head[p] != u'"' && head[p] != u'\'')) return String();
  const char16_t quote = head[p];
  const size_t close = head.find(quote, p + 1);
  if (close == String::npos || close > end) return String();
  // The start of the removed span moves back over the blanks before "encoding", and its end lies
  // after the closing quote. For example, erasing the span from <?xml version="1.0"
  // encoding="UTF-8"?> leaves <?xml version="1.0"?> and returns "utf-8".
  from = at;
  while (from > 0 && (head[from - 1] == u' ' || head[from - 1] == u'\t')) --from;
  to = close + 1;
  return os::LowerCaseAscii(head.substr(p + 1, close - p - 1));
}

// What a declared name decodes with: a code page, or 0 with the flag set
// for the Unicode forms handled elsewhere.
enum class Declared { Unknown, Utf8, Utf16, Utf7, Ascii, CodePage };

Declared Classify(const String& name, int& codePage) {
  // The names arrive lower-cased from DeclaredEncoding, so only lower-case spellings are listed.
  if (name == u"utf-8" || name == u"utf8") return Declared::Utf8;
  if (name == u"utf-16" || name == u"utf-16le" || name == u"utf-16be") return Declared::Utf16;
  if (name == u"utf-7") return Declared::Utf7;
  if (name == u"us-ascii" || name == u"ascii") return Declared::Ascii;
  if (name == u"windows-1250" || name == u"cp1250") return codePage = 1250, Declared::CodePage;
  if (name == u"windows-1252" || name == u"cp1252" || name == u"iso-8859-1" || name == u"latin1")
    return codePage = 1252, Declared::CodePage;
  if (name == u"ibm850" || name == u"cp850") return codePage = 850, Declared::CodePage;
  return Declared::Unknown;
}

}  // namespace

// The five markup characters become entities, and valid surrogate pairs pass through unchanged.
// Any other character that XML does not allow is dropped; for example, "a<b" followed by U+0001
// gives "a&lt;b".
String XmlEscaped(std::u16string_view text) {
  String out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    switch (c) {
      case u'&': out += u"&amp;"; continue;
      case u'<': out += u"&lt;"; continue;
      case u'>': out += u"&gt;"; continue;
      case u'\'': out += u"&apos;"; continue;
      case u'"': out += u"&quot;"; continue;
      default: break;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(c);
      out.push_back(text[++i]);
      continue;
    }
    if (XmlChar(c)) out.push_back(c);
  }
  return out;
}

String XmlNumber(std::u16string_view templ, double value) {
  os::FormatSettings settings;
  settings.DecimalSeparator = DefaultFormatSettings().DecimalSeparator;
  // A NaN or an infinity is written as 0 rather than as text a reader could not parse.
  if (!std::isfinite(value)) value = 0;
  return os::FormatV(templ, {os::FormatArg(value)}, settings);
}

bool ReadXmlNumber(std::u16string_view text, double& value) {
  // Blank or overlong input fails. Commas become dots, so "3,5" and "3.5" both read as 3.5, and
  // non-finite results fail.
  String s = os::Trim(text);
  if (s.empty() || s.size() > 64) return false;
  for (char16_t& c : s)
    if (c == u',') c = u'.';
  double v = 0;
  if (!os::TryStrToFloat(s, v) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

String XmlColor(TColor color) {
  const TColor c = gfx::ColorToRGB(color);
  // The low byte is written first, in lower-case hex; for example, an RGB value of 0x00336699
  // gives "#996633". ReadXmlColor passes the pairs back in the same order.
  return os::Format(u"#%.2x%.2x%.2x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

bool ReadXmlColor(std::u16string_view text, TColor& color) {
  const String s = os::Trim(text);
  // Only "#" followed by exactly six hex digits, in either case, after trimming is accepted;
  // anything else leaves the colour unchanged.
  if (s.size() != 7 || s[0] != u'#') return false;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = HexDigit(s[i + 1])) < 0) return false;
  color = RGBColor(v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]);
  return true;
}

String XmlEncodingName(TTextEncoding encoding) {
  switch (encoding) {
    case AnsiEncoding:
    case DefaultEncoding: return CodePageName(CodePageOf(encoding));
    case ASCIIEncoding: return u"us-ascii";
    case UTF7Encoding: return u"UTF-7";
    // UTF-8 and the UTF-16 forms get an empty name because their byte-order mark identifies them.
    default: return String();
  }
}

std::vector<uint8_t> EncodeXmlText(std::u16string_view text, TTextEncoding encoding) {
  std::vector<uint8_t> out;
  // Each Unicode form except UTF-7 starts with its byte-order mark. An encoding not listed in the
  // switch produces no bytes.
  switch (encoding) {
    case UTF8Encoding: {
      out = {0xEF, 0xBB, 0xBF};
      const std::string utf8 = os::StringToUtf8(text);
      out.insert(out.end(), utf8.begin(), utf8.end());
      break;
    }
    case UnicodeEncoding:
      out = {0xFF, 0xFE};
      AppendUtf16(out, text, false);
      break;
    case BigEndianUnicodeEncoding:
      out = {0xFE, 0xFF};
      AppendUtf16(out, text, true);
      break;
    case UTF7Encoding: {
      const std::string utf7 = Utf7Encode(text);
      out.assign(utf7.begin(), utf7.end());
      break;
    }
    case ASCIIEncoding: AppendSingleByte(out, text, 0); break;
    case AnsiEncoding:
    case DefaultEncoding: AppendSingleByte(out, text, CodePageOf(encoding)); break;
  }
  return out;
}

bool DecodeXmlBytes(std::span<const uint8_t> b, String& text) {
  text.clear();
  // A byte-order mark decides the decoding on its own, and the declaration is only removed
  // afterwards.
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    if (!ValidUtf8(b.subspan(3))) return false;
    text = os::Utf8ToString(std::string_view(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3));
  } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    if (!DecodeUtf16(b.subspan(2), false, text)) return false;
  } else if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    if (!DecodeUtf16(b.subspan(2), true, text)) return false;
  } else {
    size_t from = 0, to = 0;
    // Only the first 200 bytes are searched for the declaration.
    const String name = DeclaredEncoding(Latin(b, 200), from, to);
    const std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
    int codePage = 0;
    switch (name.empty() ? Declared::Unknown : Classify(name, codePage)) {
      case Declared::Unknown:
        // A declared name that is not recognised fails rather than being guessed. Without a
        // declaration, valid UTF-8 is read as UTF-8 and anything else with the ANSI page.
        if (!name.empty()) return false;
        if (ValidUtf8(b))
          text = os::Utf8ToString(raw);
        else
          text = os::AnsiToString(raw);
        break;
      case Declared::Utf8:
        if (!ValidUtf8(b)) return false;
        text = os::Utf8ToString(raw);
        break;
      // A declaration of UTF-16 reached here had no byte-order mark, so it fails.
      case Declared::Utf16: return false;  // without a byte-order mark
      case Declared::Utf7:
        if (!Utf7Decode(raw, text)) return false;
        break;
      case Declared::Ascii:
        // Any byte of 0x80 or above fails the ASCII declaration.
        for (uint8_t c : b)
          if (c >= 0x80) return false;
        text = os::AnsiToString(raw, os::kCodePage1252);
        break;
      case Declared::CodePage: text = os::AnsiToString(raw, codePage); break;
    }
  }
  // The text is handed to the parser already decoded: the declaration must
  // not make it decode again.
  size_t from = 0, to = 0;
  // The search runs again on the decoded text, so a declaration found in any of the branches above
  // is removed.
  if (!DeclaredEncoding(text.substr(0, 200), from, to).empty()) text.erase(from, to - from);
  return true;
}

// ---- UTF-7 ----

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Letters, digits and the listed punctuation and blanks are written as themselves; "+" is handled
// separately by the encoder.
bool Utf7Direct(char16_t c) {
  if (c >= 0x80) return false;
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  // Set D, the blanks, and the optional direct characters, so the markup
  // itself stays readable ASCII.
  return std::u16string_view(u"'(),-./:? \t\r\n!\"#$%&*;<=>@[]^_`{|}").find(c) != std::u16string_view::npos;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Utf7Encode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    // A literal "+" is written as "+-", which the decoder turns back into "+".
    if (c == u'+') {
      out += "+-";
      ++i;
      continue;
    }
    if (Utf7Direct(c)) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    out.push_back('+');
    uint32_t bits = 0;
    int nbits = 0;
    // Characters that are not direct are packed 16 bits at a time into 6-bit base-64 digits. Bits
    // above the ones still to be written shift out and are masked away.
    while (i < text.size() && !Utf7Direct(text[i]) && text[i] != u'+') {
      bits = (bits << 16) | text[i++];
      nbits += 16;
      while (nbits >= 6) {
        nbits -= 6;
        out.push_back(kBase64[(bits >> nbits) & 0x3F]);
      }
    }
    // The last digit pads the remaining bits with zeros. For example, U+00E9 gives the digits A
    // and O, then k from the four remaining bits, so the output is "+AOk-".
    if (nbits > 0) out.push_back(kBase64[(bits << (6 - nbits)) & 0x3F]);
    // The closing "-" is needed before a character that could read as base 64,
    // and always written, as the platform's encoder does.
    out.push_back('-');
  }
  return out;
}

bool Utf7Decode(std::string_view bytes, String& text) {
  text.clear();
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = bytes[i];
    // Any byte of 0x80 or above fails, because UTF-7 is 7-bit.
    if (c >= 0x80) return false;
    if (c != '+') {
      text.push_back(char16_t(c));
      ++i;
      continue;
    }
    ++i;
    if (i < bytes.size() && bytes[i] == '-') {
      text.push_back(u'+');
      ++i;
      continue;
    }
    uint32_t bits = 0;
    int nbits = 0;
    while (i < bytes.size()) {
      const int v = Base64Value(bytes[i]);
      if (v < 0) break;
      // The mask keeps at most 24 bits, which is all a pending character needs. Each time 16 bits
      // are collected, one UTF-16 unit is emitted; for example, A, O and k give 18 bits, emit 0xE9
      // and leave 2 bits.
      bits = ((bits << 6) | uint32_t(v)) & 0xFFFFFF;
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        text.push_back(char16_t((bits >> nbits) & 0xFFFF));
      }
      ++i;
    }
    // Leftover bits must be zero padding.
    if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return false;
    // A "-" ending the base-64 run is consumed; any other byte is read as direct text.
    if (i < bytes.size() && bytes[i] == '-') ++i;
  }
  return true;
}

}  // namespace bx
