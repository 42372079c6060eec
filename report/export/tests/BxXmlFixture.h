// The XML document tests' fixture: the PDF tests' report fixture (metric
// defaults, a fake 600-dpi printer, a report over the in-memory data set
// with 1-inch margins) with report runs exported through the report's own
// `ExportToFilter` into an XML writer, and a standard report whose detail
// band carries a label, shapes of every kind and pictures.
//
// The writers' text encoding is one setting for the process: the fixture
// restores it after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <QImage>
#include <vector>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxLabel.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLSFilt.h"
#include "report/export/tests/BxPdfFixture.h"

namespace xmltest {

inline const char16_t kHungarian[] = u"Árvíztűrő tükörfúrógép őű";

inline std::vector<uint8_t> BitmapBytes(int width, int height, TColor color) {
  TBitmap bitmap(width, height);
  bitmap.Canvas()->Brush()->SetColor(color);
  bitmap.Canvas()->FillRect(Rect(0, 0, width, height));
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return stream.Bytes();
}

inline std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// How often `what` occurs in `s`, overlaps counted.
inline size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  TFileStream file(os::Utf8ToString(path), fmCreate);
  file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// What xmllint says of the file against its internal definition, then
// "rc=" and its exit status: "rc=0" alone when the file is well-formed and
// valid. The definition declares Item's Height twice, which xmllint reports
// as a warning of three lines: those are left out.
inline std::string XmlLint(const std::string& path) {
  std::string out = bxtest::RunCommand("xmllint --noout --valid --nonet '" + path + "' 2>&1; echo rc=$?");
  const std::string warning = "validity warning : Attribute Height of element Item: already defined";
  for (size_t at; (at = out.find(warning)) != std::string::npos;) {
    size_t begin = out.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = at;
    for (int line = 0; line < 3 && end != std::string::npos; ++line) end = out.find('\n', end + 1);
    out.erase(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A document of the given page size (millimetres) whose pages hold the
// given items' markup.
inline std::string DocText(const std::vector<std::string>& pages, const char* width = "100.00",
                           const char* height = "50.00") {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BXDocument>\r\n<Header Pagewidth=\"";
  text += std::string(width) + "\" Pageheight=\"" + height + "\" PaperName=\"A4\" Units=\"mm\">\r\n" +
          "   <Title>T</Title>\r\n   <Orientation>Portrait</Orientation>\r\n</Header>\r\n";
  for (size_t p = 0; p < pages.size(); ++p)
    text += "<Page Number=\"" + std::to_string(p + 1) + "\">\r\n" + pages[p] + "</Page>\r\n";
  return text + "</BXDocument>\r\n";
}

// Upper-case hexadecimal of bytes, as picture data is written.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Saves `image` as gui-test-output/`name` under the directory the test
// helpers name (the build directory under ctest), else the temporary one.
bool SaveScreenshot(const QImage& image, const std::string& name);

class XmlFixture : public pdftest::PdfFixture {
 protected:
  void SetUp() override {
    pdftest::PdfFixture::SetUp();
    dir_ = std::make_unique<os::ScopedTempDir>("xmldoc");
    TBxXDocumentFilter probe;
    old_encoding_ = probe.TextEncoding();
    R().SetShowProgress(false);
  }
  void TearDown() override {
    TBxXDocumentFilter probe;
    probe.SetTextEncoding(old_encoding_);
    dir_.reset();
    pdftest::PdfFixture::TearDown();
  }

  TBxLabel* Label(TBrisaRep& report, double left, double top, const String& caption, TFontStyles style = {}) {
    auto* label = Place<TBxLabel>(report, left, top, 1200, 60);
    label->SetCaption(caption);
    label->Font()->SetName(u"Arial");
    label->Font()->SetSize(12);
    label->Font()->SetStyle(style);
    return label;
  }

  // The standard report's detail band: a label, a filled rectangle, an
  // outlined ellipse, a line, a one-pixel-high line and a picture.
  void StandardDetail(TBrisaRep& report) {
    Label(report, 0, 0, kHungarian)->SetName(u"Label1");
    auto* box = Place<TBxShape>(report, 1300, 0, 300, 100);
    box->SetName(u"Box1");
    box->Brush()->SetColor(clRed);
    auto* ring = Place<TBxShape>(report, 1650, 0, 200, 100);
    ring->SetName(u"Ring1");
    ring->SetShape(bxsCircle);
    ring->Brush()->SetStyle(bsClear);
    auto* line = Place<TBxShape>(report, 0, 150, 1000, 100);
    line->SetName(u"Line1");
    line->SetShape(bxsHorLine);
    auto* image = Place<TBxImage>(report, 1300, 150, 254, 127);
    image->SetName(u"Image1");
    TMemoryStream picture(BitmapBytes(20, 10, clBlue));
    image->Picture()->LoadFromStream(picture);
    image->SetStretch(true);
  }

  // Runs `report` into an XML writer without a file name; answers the
  // document's bytes.
  std::vector<uint8_t> ExportXml(TBrisaRep& report, TTextEncoding encoding = UTF8Encoding,
                                 const std::function<void(TBxXDocumentFilter&)>& setup = nullptr) {
    TBxXDocumentFilter filter;
    filter.SetTextEncoding(encoding);
    if (setup) setup(filter);
    report.ExportToFilter(&filter);
    auto* stream = dynamic_cast<TMemoryStream*>(filter.Stream());
    return stream ? stream->Bytes() : std::vector<uint8_t>();
  }

  std::string Path(const std::string& name) const { return dir_->File(name); }

  std::unique_ptr<os::ScopedTempDir> dir_;
  TTextEncoding old_encoding_ = DefaultEncoding;
};

// The fixture with a document to load into.
class XmlDocFixture : public XmlFixture {
 protected:
  void SetUp() override {
    XmlFixture::SetUp();
    doc_ = std::make_unique<TBxXDocument>(nullptr);
  }
  void TearDown() override {
    doc_.reset();
    XmlFixture::TearDown();
  }
  void LoadBytes(const std::vector<uint8_t>& bytes) {
    TMemoryStream stream(bytes);
    stream.SetPosition(stream.Size());  // loading reads from the start
    doc_->LoadFromStream(stream);
  }
  void LoadText(const std::string& text) { LoadBytes(std::vector<uint8_t>(text.begin(), text.end())); }

  std::unique_ptr<TBxXDocument> doc_;
};

}  // namespace xmltest
