// The PDF filter's file while it is written: the lines and font programs
// with the running byte count, and the prepared objects of each font.
// Private to the filter's sources.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "report/export/BxPDFFilt.h"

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
