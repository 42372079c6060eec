// A seeded fuzz of the rich text controls: mutated RTF and plain texts
// (deep nesting, huge font sizes and indents, Unicode and code-page
// escapes, stray bytes, megabyte texts) in memo and blob fields, printed by
// `TBxDBRichText` with `AutoStretch` across pages in whole report runs.
// Every run must end, with a bounded number of pages, and nothing may
// raise. ZEL_RICHTEXT_FUZZ_ITERATIONS lengthens it (each iteration is one
// report run), ZEL_RICHTEXT_FUZZ_SEED picks its seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "platform/os/OsCodePage.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxRichText.h"
#include "report/engine/tests/BxReportFixture.h"

namespace {

using memds::TMemDataSet;

// Pieces RTF texts are made of, hostile ones among them.
const char* const kRtfPieces[] = {
    "{", "}", "\\par ", "\\line ", "\\tab ", "\\b ", "\\b0 ", "\\i ", "\\ul ", "\\qc ", "\\qr ", "\\qj ", "\\ql ",
    "\\fs20 ", "\\fs99999999 ", "\\fs-5 ", "\\fs1 ", "\\f0 ", "\\f7 ", "\\cf1 ", "\\cf99 ", "\\li-99999 ",
    "\\ri99999 ", "\\fi-720 ", "\\sb999999 ", "\\sa32000 ", "\\sl-99999 ", "\\sl999999 ", "\\u337?", "\\u-4?",
    "\\u55357?\\u56832?", "\\u65535 ", "\\uc0 ", "\\uc9 ", "\\'f5", "\\'fb", "\\'zz", "\\'", "\\bin5 abcde",
    "{\\*\\unknown skipped}", "{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset238 Times New Roman;}}",
    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue999;}", "\\ansicpg1250 ", "\\ansicpg99999 ",
    "\xf5\xfb\xd5\xdb", " word", " szó", "\\", "\\\\", "\\{", "\\}", "\r\n", "\x01\x7f\xff",
};

std::string RandomRtf(std::mt19937& random) {
  std::string text = random() % 8 ? "{\\rtf1\\ansi" : "";
  const int pieces = int(random() % 120);
  for (int i = 0; i < pieces; ++i) text += kRtfPieces[random() % std::size(kRtfPieces)];
  if (random() % 10 == 0) text += std::string(300 + random() % 300, '{');  // deeper than the reader goes
  if (random() % 2) text += "}";
  return text;
}

std::string RandomPlain(std::mt19937& random) {
  static const char* const kWords[] = {"alma", "\xe1rv\xedzt\xfbr\xf5", "\xd5\xdb", "t\xfck\xf6rf\xfar\xf3g\xe9p",
                                       "\t", " ", "\r\n", "\n", "\r", "x"};
  std::string text;
  const int words = int(random() % 400);
  for (int i = 0; i < words; ++i) text += std::string(kWords[random() % std::size(kWords)]) + " ";
  if (random() % 6 == 0) text += std::string(2000 + random() % 4000, 'W');  // a word longer than any line
  return text;
}

// Lines of some 80 characters up to about a megabyte.
std::string MegabyteText() {
  std::string text;
  text.reserve(1 << 20);
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += "Sor " + std::to_string(i) + ": \xe1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p \xd5\xdb \xf5\xfb abc\r\n";
  return text;
}

void Mutate(std::string& text, std::mt19937& random) {
  const int edits = int(random() % 4);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = random() % text.size();
    switch (random() % 3) {
      case 0: text[at] = char(random()); break;
      case 1: text.erase(at, random() % 16); break;
      case 2: text.insert(at, text.substr(0, std::min<size_t>(at, 64))); break;
    }
  }
}

class BxRichTextFuzzTest : public bxtest::ReportFixture {};

TEST_F(BxRichTextFuzzTest, MutatedTextsPrintWithAutoStretchAndEveryRunEnds) {
  const char* env = std::getenv("ZEL_RICHTEXT_FUZZ_ITERATIONS");
  const long iterations = env ? std::max(1L, std::atol(env)) : 20;
  const char* seedEnv = std::getenv("ZEL_RICHTEXT_FUZZ_SEED");
  const uint32_t seed = seedEnv ? uint32_t(std::atol(seedEnv)) : 88u;
  const int oldCodePage = os::AnsiCodePage();
  os::SetAnsiCodePage(1250);
  std::mt19937 random(seed);
  const std::string megabyte = MegabyteText();
  for (long i = 0; i < iterations; ++i) {
    SCOPED_TRACE(i);
    TComponent owner(nullptr);
    TMemDataSet data({{u"ID", ftInteger}, {u"MEMO", ftMemo}, {u"BLOB", ftBlob}}, u"Mem");
    data.Open();
    size_t total = 0;
    const int records = 1 + int(random() % 3);
    for (int r = 0; r < records; ++r) {
      std::string text = i % 200 == 7 && r == 0 ? megabyte : random() % 2 ? RandomRtf(random) : RandomPlain(random);
      Mutate(text, random);
      total += text.size();
      data.Append();
      data.FieldByName(u"ID").SetAsInteger(r);
      data.FieldByName(u"MEMO").SetAsString(os::AnsiToString(text, 1250));
      static_cast<TBlobField&>(data.FieldByName(u"BLOB")).SetAsBytes(std::vector<uint8_t>(text.begin(), text.end()));
      data.Post();
    }
    auto* report = new TBrisaRep(&owner);
    report->SetUnits(TBxUnit::Native);
    report->SetDataSet(&data);
    TBxCustomBand* band = report->CreateBand(rbDetail);
    const double bandHeight = 20 + double(random() % 600);
    band->Size()->SetHeight(bandHeight);
    band->PreCaluculateBandHeight = random() % 3 == 0;
    auto* rich = new TBxDBRichText(&owner);
    rich->SetName(u"Rich");
    rich->SetParent(band);
    rich->Size()->SetUnits(TBxUnit::Native);
    rich->Size()->SetLeft(double(random() % 200));
    rich->Size()->SetTop(double(random() % 20));
    // A megabyte in a sliver of a column would make some twenty thousand
    // pages: bounded, but too slow for the suite.
    rich->Size()->SetWidth((i % 200 == 7 ? 500 : 5) + double(random() % 1500));
    rich->Size()->SetHeight(5 + double(random() % int(bandHeight)));
    rich->SetAutoStretch(random() % 5 != 0);
    rich->SetDataSet(&data);
    rich->SetDataField(random() % 2 ? u"MEMO" : u"BLOB");
    report->SetBxPrinter(std::make_unique<TBxPrinter>(report));
    ASSERT_NO_THROW(report->CreateReport(false));
    const int pages = report->BxPrinter()->PageCount();
    // Every page after the first holds at least one character of a record.
    EXPECT_GE(pages, 1);
    EXPECT_LE(size_t(pages), total + size_t(records) + 2);
  }
  os::SetAnsiCodePage(oldCodePage);
}

}  // namespace
