// Loading an XML report document against libxml2 parsing the same bytes.
//
// A 1,000-page document of about 40 items a page (a title, 36 rows of text,
// a rule and a frame) is written once by the XML writer, in UTF-8. Our side
// loads it into a document (`LoadFromStream`: decoding, the markup check,
// Qt's object model and the header read) and then builds the text index;
// the peer parses the same bytes into libxml2's tree (no network, no
// entities substituted). Both sides count the Page and Item elements, and
// the counts are checked equal before timing.
//
// The figure of interest is load / libxml2 (goal: at most 2).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "benchmarks/BenchQt.h"
#include "platform/graphics/GfxFonts.h"
#include "platform/os/OsString.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLSFilt.h"

namespace {

constexpr int kPages = 1000;

const std::vector<uint8_t>& Document() {
  static const std::vector<uint8_t> bytes = [] {
    bench::EnsureQt("bench_report_xml");
    TBxXDocumentFilter writer;
    writer.SetTextEncoding(UTF8Encoding);
    TFont font;
    font.SetName(u"Arial");
    font.SetSize(10);
    writer.Start(2100, 2970, &font);
    for (int p = 1; p <= kPages; ++p) {
      writer.NewPage();
      writer.TextOut(254, 254, &font, 0, taLeftJustify,
                     u"Foglalkozások jegyzéke – " + os::Utf8ToString(std::to_string(p)) + u". oldal");
      for (int row = 0; row < 36; ++row)
        writer.TextOut(254, 400 + row * 60, &font, 0, taLeftJustify,
                       u"Megnevezés " + os::Utf8ToString(std::to_string(row + 1)) + u" – árvíztűrő tükörfúrógép");
      writer.EndPage();
    }
    writer.Finish();
    auto* stream = dynamic_cast<TMemoryStream*>(writer.Stream());
    return stream ? stream->Bytes() : std::vector<uint8_t>();
  }();
  return bytes;
}

struct Counts {
  int64_t Pages = 0;
  int64_t Items = 0;
};

Counts OurCounts(const TBxXDocument& doc) {
  Counts c;
  const QDomElement root = doc.DomDocument().documentElement();
  for (QDomElement page = root.firstChildElement("Page"); !page.isNull(); page = page.nextSiblingElement("Page")) {
    ++c.Pages;
    for (QDomElement item = page.firstChildElement("Item"); !item.isNull(); item = item.nextSiblingElement("Item"))
      ++c.Items;
  }
  return c;
}

Counts LibXmlCounts(xmlDocPtr doc) {
  Counts c;
  for (xmlNodePtr page = xmlDocGetRootElement(doc)->children; page; page = page->next) {
    if (page->type != XML_ELEMENT_NODE || xmlStrcmp(page->name, BAD_CAST "Page") != 0) continue;
    ++c.Pages;
    for (xmlNodePtr item = page->children; item; item = item->next)
      if (item->type == XML_ELEMENT_NODE && xmlStrcmp(item->name, BAD_CAST "Item") == 0) ++c.Items;
  }
  return c;
}

xmlDocPtr LibXmlParse(const std::vector<uint8_t>& bytes) {
  return xmlReadMemory(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), "doc.xml", nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
}

bool SameCounts() {
  TBxXDocument doc(nullptr);
  TMemoryStream in(Document());
  doc.LoadFromStream(in);
  xmlDocPtr peer = LibXmlParse(Document());
  if (!doc.DocumentLoaded() || !peer) return false;
  const Counts ours = OurCounts(doc), theirs = LibXmlCounts(peer);
  xmlFreeDoc(peer);
  return ours.Pages == kPages && ours.Pages == theirs.Pages && ours.Items == theirs.Items && ours.Items >= 37 * kPages;
}

void BM_Ours_Load(benchmark::State& state) {
  if (!SameCounts()) return state.SkipWithError("the two sides count different elements");
  for (auto _ : state) {
    TBxXDocument doc(nullptr);
    TMemoryStream in(Document());
    doc.LoadFromStream(in);
    benchmark::DoNotOptimize(OurCounts(doc).Items);
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(Document().size()) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ours_Load)->Unit(benchmark::kMillisecond);

void BM_Ours_MakeTextIndex(benchmark::State& state) {
  TBxXDocument doc(nullptr);
  TMemoryStream in(Document());
  doc.LoadFromStream(in);
  if (!doc.DocumentLoaded()) return state.SkipWithError("not loaded");
  for (auto _ : state) {
    TBxXDocument fresh(nullptr);
    state.PauseTiming();
    TMemoryStream again(Document());
    fresh.LoadFromStream(again);
    state.ResumeTiming();
    fresh.MakeTextIndex();
    benchmark::DoNotOptimize(fresh.TextIndex().size());
  }
}
BENCHMARK(BM_Ours_MakeTextIndex)->Unit(benchmark::kMillisecond);

void BM_LibXml2_Parse(benchmark::State& state) {
  if (!SameCounts()) return state.SkipWithError("the two sides count different elements");
  for (auto _ : state) {
    xmlDocPtr doc = LibXmlParse(Document());
    benchmark::DoNotOptimize(LibXmlCounts(doc).Items);
    xmlFreeDoc(doc);
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(Document().size()) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibXml2_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
