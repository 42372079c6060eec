// The check every PDF file a test writes goes through: qpdf reads it
// without an error, every cross-reference entry is 20 bytes and points at
// its object, `startxref` points at the table, object 1 starts right after
// the header, and each stream's `/Length` (direct or through an object) is
// its byte count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdftest {

// Adds a test failure for every fault, naming `what`.
void CheckPdf(const std::vector<uint8_t>& file, const std::string& what = "pdf");
void CheckPdfFile(const std::string& path);

// The file's bytes as text, one char per byte.
std::string AsText(const std::vector<uint8_t>& file);
std::vector<uint8_t> ReadBytes(const std::string& path);

}  // namespace pdftest
