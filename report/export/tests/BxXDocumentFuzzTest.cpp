// A seeded fuzz of the document readers: the writer's output of a real
// report run (text, shapes, pictures plain and LZW-compressed, bands) with
// its structure, attributes, picture data and encoding mutated, loaded and
// put through the header read, the text index and search, page numbering,
// the HTML output and the PDF save. A document either loads or does not;
// nothing raises, crashes or trips a sanitizer.
//
// The same documents are drawn: on the screen page (at a random zoom), as a
// thumbnail, into a metafile and a bitmap, with hit tests at random points.
//
// ZEL_XDOC_FUZZ_ITERATIONS=1000000 (and ZEL_XDOC_FUZZ_SEED) runs it longer:
//   ZEL_XDOC_FUZZ_ITERATIONS=1000000 ./report_export_tests --gtest_filter='BxXDocumentFuzz*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxMetafile.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLText.h"
#include "report/export/tests/BxXmlFixture.h"

namespace {

using xmltest::AsString;

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoll(value, nullptr, 10) : fallback;
}

class BxXDocumentFuzz : public xmltest::XmlFixture {
 protected:
  std::vector<std::string> Seeds();
};

bool Load(TBxXDocument& xdoc, const std::string& doc) {
  TMemoryStream in(std::vector<uint8_t>(doc.begin(), doc.end()));
  xdoc.LoadFromStream(in);
  return xdoc.DocumentLoaded();
}

std::string Mutate(std::string doc, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
  static const char* const kPieces[] = {"<", ">", "</Page>", "<Page Number=\"1\">", "<Item Type=\"Image\" Cmp=\"lzw\">",
                                        "</Item>", "&", "&amp;", "\"", "<!--", "<![CDATA[", "]]>", "\x00", "\xC5",
                                        "\xFF\xFE", "<Item Type=\"Text\" X=\"1\" Y=\"1\">x</Item>", "#P", "#C"};
  static const char* const kValues[] = {"", "-1", "0", "1e308", "-1e308", "nan", "inf", "99999999999", "#ZZZZZZ",
                                        "1,5", "  7 ", "abc", "\xC3\xA1", "12.5.5", "0x10", "-0"};
  const int rounds = 1 + int(rng() % 4);
  for (int r = 0; r < rounds && !doc.empty(); ++r) {
    switch (rng() % 7) {
      case 0: {  // structure: cut a stretch
        const size_t at = pick(doc.size());
        doc.erase(at, pick(200) + 1);
        break;
      }
      case 1: {  // structure: insert a piece
        const char* piece = kPieces[pick(std::size(kPieces))];
        doc.insert(pick(doc.size() + 1), std::string(piece, piece[0] ? std::strlen(piece) : 1));
        break;
      }
      case 2: {  // an attribute's value
        size_t at = doc.find("=\"", pick(doc.size()));
        if (at == std::string::npos) at = doc.find("=\"");
        if (at == std::string::npos) break;
        const size_t end = doc.find('"', at + 2);
        if (end == std::string::npos) break;
        doc.replace(at + 2, end - at - 2, kValues[pick(std::size(kValues))]);
        break;
      }
      case 3: {  // hex data: digits flipped
        for (int k = 0; k < 8; ++k) {
          const size_t at = pick(doc.size());
          if (std::isxdigit(static_cast<unsigned char>(doc[at]))) doc[at] = "0123456789ABCDEFG"[pick(17)];
        }
        break;
      }
      case 4: {  // a stretch duplicated
        const size_t at = pick(doc.size());
        const std::string copy = doc.substr(at, pick(400) + 1);
        doc.insert(pick(doc.size() + 1), copy);
        break;
      }
      case 5: {  // a random byte
        doc[pick(doc.size())] = char(rng() & 0xFF);
        break;
      }
      case 6: {  // the encoding: re-encoded or given a wrong mark or declaration
        const int how = int(rng() % 4);
        if (how == 0) {
          const std::vector<uint8_t> bytes =
              bx::EncodeXmlText(os::Utf8ToString(doc), TTextEncoding(rng() % 7));
          doc.assign(bytes.begin(), bytes.end());
        } else if (how == 1) {
          doc.insert(0, std::string(rng() % 2 ? "\xFE\xFF" : "\xEF\xBB\xBF"));
        } else if (how == 2) {
          doc.insert(0, "<?xml version=\"1.0\" encoding=\"UTF-7\"?>");
        } else {
          doc.insert(0, "<?xml version=\"1.0\" encoding=\"us-ascii\"?>");
        }
        break;
      }
    }
  }
  return doc;
}

// The writer's output of a report run of two records, with pictures LZW-
// compressed and plain.
std::vector<std::string> BxXDocumentFuzz::Seeds() {
  StandardDetail(R());
  auto* plain = Place<TBxImage>(R(), 1600, 150, 100, 50);
  plain->SetName(u"Plain");
  TMemoryStream picture(xmltest::BitmapBytes(8, 4, clGreen));
  plain->Picture()->LoadFromStream(picture);
  auto* turned = Label(R(), 0, 200, u"fordítva");
  turned->SetName(u"Turned");
  turned->Font()->SetOrientation(900);
  Detail(R())->SetName(u"DetailBand");
  Rows(2);
  const std::string packed = AsString(ExportXml(R(), UTF8Encoding));
  const std::string unpacked =
      AsString(ExportXml(R(), UTF8Encoding, [](TBxXDocumentFilter& f) { f.SetCompressImages(false); }));
  return {packed, unpacked};
}

TEST_F(BxXDocumentFuzz, MutatedDocumentsLoadOrNotAndNeverFail) {
  const std::vector<std::string> seeds = Seeds();
  for (const std::string& doc : seeds) {
    TBxXDocument xdoc(nullptr);
    ASSERT_TRUE(Load(xdoc, doc));
  }

  const int64_t iterations = EnvNumber("ZEL_XDOC_FUZZ_ITERATIONS", 25);
  const uint32_t seed = uint32_t(EnvNumber("ZEL_XDOC_FUZZ_SEED", 20261213));
  std::mt19937 rng(seed);
  // The HTML output writes its pictures into the current folder.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_->Path());
  int64_t loaded = 0;
  for (int64_t i = 0; i < iterations; ++i) {
    const std::string doc = Mutate(seeds[size_t(i % 2)], rng);
    TBxXDocument xdoc(nullptr);
    try {
      if (!Load(xdoc, doc)) continue;
      ++loaded;
      xdoc.MakeTextIndex();
      TPageItemList found;
      xdoc.FindText(u"ŐR", false, found);
      xdoc.ReNumberpages(u"#P", u"#C");
      TMemoryStream html, pdf;
      xdoc.SaveAsHTMLStream(html);
      xdoc.SaveAsPDFStream(pdf);
    } catch (const std::exception& e) {
      std::filesystem::current_path(old);
      FAIL() << "iteration " << i << " (seed " << seed << "): " << e.what();
    }
  }
  std::filesystem::current_path(old);
  RecordProperty("loaded", std::to_string(loaded));
}

TEST_F(BxXDocumentFuzz, MutatedDocumentsDrawOrNotAndNeverFail) {
  const std::vector<std::string> seeds = Seeds();
  const int64_t iterations = EnvNumber("ZEL_XDOC_FUZZ_ITERATIONS", 25);
  const uint32_t seed = uint32_t(EnvNumber("ZEL_XDOC_FUZZ_SEED", 20261214));
  std::mt19937 rng(seed);
  // Mostly small pages: a page bitmap at a huge zoom is cut to 64 M pixels,
  // which costs a second under the sanitizers.
  static const double kZooms[] = {100, 100, 100, 25, 50, 150, 1e-9, 0, -50};
  int64_t drawn = 0;
  for (int64_t i = 0; i < iterations; ++i) {
    const std::string doc = Mutate(seeds[size_t(i % 2)], rng);
    TBxXDocument xdoc(nullptr);
    try {
      if (!Load(xdoc, doc)) continue;
      ++drawn;
      xdoc.SetSearchText(rng() % 2 ? u"ár" : u"");
      xdoc.ShowImagesInThumbs = rng() % 2;
      xdoc.SetZoomFactor(rng() % 500 == 0 ? 1e12 : kZooms[rng() % std::size(kZooms)]);
      const int page = int(rng() % uint32_t(xdoc.Pagecount() + 1)) - (rng() % 4 == 0 ? 1 : 0);
      xdoc.RenderPage(page);
      String name, text;
      int rec = 0;
      for (int k = 0; k < 8; ++k) {
        const int x = int(rng() % 1000), y = int(rng() % 1400);
        xdoc.GetControlFromPosition(x, y, name, rec, text);
        xdoc.GetBandFromPosition(x, y, name, rec, text);
      }
      xdoc.RenderThumbnail(page, Rect(0, 0, int(rng() % 300) - 20, 200));
      TMetafile metafile;
      metafile.SetWidth(200);
      metafile.SetHeight(280);
      {
        TMetafileCanvas canvas(metafile);
        xdoc.RenderPageToMetafile(canvas, page);
      }
      TBitmap bitmap(1, 1);
      xdoc.RenderPageToBM(bitmap, page);
    } catch (const std::exception& e) {
      FAIL() << "iteration " << i << " (seed " << seed << "): " << e.what();
    }
  }
  RecordProperty("drawn", std::to_string(drawn));
}

}  // namespace
