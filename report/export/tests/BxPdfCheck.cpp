/*
 * Checks a PDF held as bytes for a test. qpdf must accept it with no warning. The code then
 * follows `startxref` to the cross-reference table and records each object's byte offset by its
 * number. Those offsets are used to find every stream and check that its `/Length` lands on
 * `endstream`. `CheckPdfFile` reads a file through `ReadBytes` and hands it to `CheckPdf`.
 */
#include "report/export/tests/BxPdfCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "platform/os/OsTempDir.h"
#include "report/engine/tests/BxRunCommand.h"

namespace pdftest {

// Each byte becomes one char with no decoding, so offsets into the text equal byte offsets in the
// file.
std::string AsText(const std::vector<uint8_t>& file) { return std::string(file.begin(), file.end()); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// The integer an object "n 0 obj" holds as its only content.
long IntegerObject(const std::string& text, const std::map<int, size_t>& offsets, int number) {
  const auto it = offsets.find(number);
  if (it == offsets.end()) return -1;
  std::smatch m;
  // Only the first 200 chars from the object's start are searched, which is enough for an object
  // holding one integer.
  const std::string rest = text.substr(it->second, 200);
  static const std::regex kInt(R"(^\d+ 0 obj\r\n\s*(\d+)\r\nendobj)");
  // Gives -1 when the number has no table entry or the object is not just one integer.
  return std::regex_search(rest, m, kInt) ? std::stol(m[1]) : -1;
}

}  // namespace

void CheckPdf(const std::vector<uint8_t>& file, const std::string& what) {
  SCOPED_TRACE(what);
  const std::string text = AsText(file);
  ASSERT_EQ(text.rfind("%PDF-1.3\r\n", 0), 0u);

  os::ScopedTempDir dir("pdfck");
  const std::string path = dir.File("check.pdf");
  std::ofstream(path, std::ios::binary) << text;
  // The shell appends `exit=` and qpdf's exit status, because `RunCommand` returns only the
  // output; `2>&1` folds qpdf's messages into that output.
  const std::string qpdf = bxtest::RunCommand("qpdf --check '" + path + "' 2>&1; echo \"exit=$?\"");
  EXPECT_NE(qpdf.find("No syntax or stream encoding errors found"), std::string::npos) << qpdf;
  EXPECT_NE(qpdf.find("exit=0"), std::string::npos) << qpdf;
  EXPECT_EQ(qpdf.find("WARNING"), std::string::npos) << qpdf;

  // startxref and the table.
  const size_t sx = text.rfind("startxref\r\n");
  ASSERT_NE(sx, std::string::npos);
  // Skips the 11 chars of "startxref\r\n"; `stoul` stops at the next line break.
  const size_t xref = std::stoul(text.substr(sx + 11));
  ASSERT_LT(xref, text.size());
  ASSERT_EQ(text.compare(xref, 6, "xref\r\n"), 0);
  size_t at = xref + 6;
  const size_t lineEnd = text.find("\r\n", at);
  const std::string header = text.substr(at, lineEnd - at);
  ASSERT_EQ(header.rfind("0 ", 0), 0u) << header;
  // Only one subsection starting at object 0 is accepted, so a header of "0 12" gives 12 entries.
  const int count = std::stoi(header.substr(2));
  at = lineEnd + 2;
  std::map<int, size_t> offsets;
  // Each entry is 20 bytes: a 10-digit offset, a space, a 5-digit generation, a space, the type
  // letter and CRLF.
  for (int k = 0; k < count; ++k, at += 20) {
    const std::string entry = text.substr(at, 20);
    ASSERT_EQ(entry.size(), 20u);
    ASSERT_EQ(entry.substr(18), "\r\n") << "entry " << k << " is not 20 bytes";
    if (k == 0) {
      EXPECT_EQ(entry, "0000000000 65535 f\r\n");
      continue;
    }
    ASSERT_EQ(entry.substr(10, 8), " 00000 n") << entry;
    const size_t offset = std::stoul(entry.substr(0, 10));
    const std::string head = std::to_string(k) + " 0 obj\r\n";
    EXPECT_EQ(text.compare(offset, head.size(), head), 0) << "entry " << k << " points at " << offset;
    offsets[k] = offset;
  }
  EXPECT_EQ(text.compare(at, 7, "trailer"), 0);
  EXPECT_EQ(offsets[1], 17u);

  // Every stream's length.
  static const std::regex kLength(R"(/Length (\d+)( 0 R)?)");
  for (const auto& [number, offset] : offsets) {
    const size_t end = text.find("endobj", offset);
    const size_t stream = text.find("stream\r\n", offset);
    // An object whose first "stream\r\n" comes after its `endobj` has no stream.
    if (stream == std::string::npos || stream > end) continue;
    std::smatch m;
    const std::string dict = text.substr(offset, stream - offset);
    ASSERT_TRUE(std::regex_search(dict, m, kLength)) << "object " << number;
    // A trailing " 0 R" makes the number an object reference, resolved from the recorded offsets.
    const long length = m[2].matched ? IntegerObject(text, offsets, std::stoi(m[1])) : std::stol(m[1]);
    const size_t data = stream + 8;
    size_t after = data + size_t(length);
    // One CRLF is allowed between the data and `endstream`: with `/Length 5` and data at 100, a
    // CRLF at 105 moves `after` to 107.
    if (text.compare(after, 2, "\r\n") == 0 && text.compare(after + 2, 9, "endstream") == 0) after += 2;
    EXPECT_EQ(text.compare(after, 9, "endstream"), 0) << "object " << number << " /Length " << length;
  }
}

void CheckPdfFile(const std::string& path) { CheckPdf(ReadBytes(path), path); }

}  // namespace pdftest
