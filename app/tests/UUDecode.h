// A standard uudecoder of one line, written from the line format alone, so
// the encoder's tests and the update request's check the encoded lines
// against something other than the encoder itself.
#pragma once

#include <stdexcept>
#include <string>

namespace morvinttest {

// The length character, then four characters for every three bytes, each
// character (c - 32) & 63, so both a blank and "`" stand for 0. Refuses a
// character outside 0x20-0x60 and a line of the wrong length.
inline std::string UUDecodeLine(const std::string& Line) {
  if (Line.empty()) throw std::runtime_error("empty line");
  auto value = [](char c) {
    if (c < 0x20 || c > 0x60) throw std::runtime_error("character outside the alphabet");
    return unsigned(c - 32) & 63u;
  };
  const size_t n = value(Line[0]);
  if (Line.size() != 1 + (n + 2) / 3 * 4) throw std::runtime_error("line length does not match its count");
  std::string bytes;
  for (size_t at = 1; at < Line.size(); at += 4) {
    unsigned group = 0;
    for (size_t k = 0; k < 4; ++k) group = (group << 6) | value(Line[at + k]);
    for (int k = 2; k >= 0; --k) bytes += char((group >> (8 * k)) & 0xFF);
  }
  bytes.resize(n);
  return bytes;
}

}  // namespace morvinttest
