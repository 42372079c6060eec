// The PDF filter's file while it is written: the lines and font programs
// with the running byte count, and the prepared objects of each font.
// Private to the filter's sources.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/export/BxPDFFilt.h"

// The characters of a code page's bytes, as the file's text and its fonts'
// encodings both read them, so a byte always names the glyph of the letter
// it was written for: one byte a character, ASCII as it is, "?" for what
// the page lacks. Tables are made once per page and never change.
class TBxPDFCodePage {
 public:
  static const TBxPDFCodePage& Of(int codePage);
  // The character of a byte; U+FFFD for a byte that is none by itself.
  char16_t Char(int byte) const { return chars_[size_t(byte & 0xFF)]; }
  bool Has(char16_t c) const { return c < 0x80 || bytes_.count(c) > 0; }
  void Append(const String& text, std::vector<uint8_t>& out) const;

 private:
  explicit TBxPDFCodePage(int codePage);
  std::array<char16_t, 256> chars_{};
  std::unordered_map<char16_t, uint8_t> bytes_;
};

// One object's lines between "n 0 obj" and "endobj": the head, the bytes
// of a font program (passed through unchanged), the tail.
struct TBxPDFDocumentFilter::FontObject {
  std::vector<String> Head;
  std::vector<uint8_t> Program;
  std::vector<String> Tail;
};

struct TBxPDFDocumentFilter::FontObjects {
  std::vector<FontObject> Objects;
};

class TBxPDFDocumentFilter::FileOut {
 public:
  explicit FileOut(std::vector<String>& lines) : lines_(lines) {}

  // A line and its CR LF; an empty line is not written.
  void Line(String line);
  // Bytes written as they stand, before the next line.
  void Raw(std::vector<uint8_t> bytes);
  // Records the object's offset and writes "n 0 obj"; answers n.
  int BeginObject();

  int64_t Bytes() const { return bytes_; }
  // Each object's offset as ten digits, in object order.
  const std::vector<String>& XRef() const { return xref_; }
  // The whole file, the lines in the code page.
  std::vector<uint8_t> Encode(int codePage) const;

 private:
  std::vector<String>& lines_;
  // Each block of raw bytes goes before the line of that index.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> raws_;
  std::vector<String> xref_;
  int64_t bytes_ = 0;
};
