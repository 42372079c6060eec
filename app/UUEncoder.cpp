/*
 * Turns text into uuencoded lines. TextBytes maps characters to bytes, and EncodeLines cuts the
 * bytes into chunks of at most kLineBytes. EncodeLine writes each chunk, and Encode joins the
 * lines with CR LF. Every digit goes through Digit, so a zero value is written as the fill
 * character.
 */
#include "app/UUEncoder.h"

#include <stdexcept>

std::string TUUEncoder::TextBytes(const String& Text) {
  std::string bytes;
  bytes.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char16_t c = Text[i];
    if (c <= 0xFF) {
      bytes += char(c);
      continue;
    }
    // A character above U+00FF becomes one "?".
    bytes += '?';
    // The second half of a pair belongs to the character just replaced.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) ++i;
  }
  return bytes;
}

std::string TUUEncoder::EncodeLine(std::string_view Bytes) const {
  if (Bytes.size() > kLineBytes) throw std::invalid_argument("a uuencoded line carries at most 63 bytes");
  std::string line;
  // One length character plus four characters per started group of three bytes.
  line.reserve(1 + (Bytes.size() + 2) / 3 * 4);
  line += Digit(unsigned(Bytes.size()));
  for (size_t at = 0; at < Bytes.size(); at += 3) {
    // Only the last group can be short. Its missing bytes are shifted in as zeros. For "Cat" the
    // group is 0x436174: the values 16, 54, 5 and 52 give "0V%T", after the length character "#".
    const size_t n = std::min<size_t>(3, Bytes.size() - at);
    unsigned group = 0;
    for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? uint8_t(Bytes[at + k]) : 0u);
    // n bytes fill n + 1 of the four characters; the rest are fill.
    for (size_t k = 0; k < 4; ++k) line += k <= n ? Digit((group >> (18 - 6 * k)) & 0x3F) : fill_;
  }
  return line;
}

std::vector<std::string> TUUEncoder::EncodeLines(const String& Text) const {
  const std::string bytes = TextBytes(Text);
  std::vector<std::string> lines;
  size_t at = 0;
  do {
    // The do-while always emits at least one line. An empty text gives a single line holding only
    // the fill character, which is Digit(0). For 130 bytes the lines carry 63, 63 and 4 bytes.
    const size_t n = std::min(kLineBytes, bytes.size() - at);
    lines.push_back(EncodeLine(std::string_view(bytes).substr(at, n)));
    at += n;
  } while (at < bytes.size());
  return lines;
}

std::string TUUEncoder::Encode(const String& Text) const {
  std::string joined;
  for (const std::string& line : EncodeLines(Text)) {
    if (!joined.empty()) joined += "\r\n";
    joined += line;
  }
  return joined;
}
