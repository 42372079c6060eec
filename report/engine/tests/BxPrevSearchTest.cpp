// The text search of recorded pages: wide and single-byte records, case,
// Hungarian letters, and damaged records that must end the search of the
// page without reading past the record.
#include "report/engine/BxPrevSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/graphics/GfxEmf.h"
#include "platform/os/OsCodePage.h"

namespace {

TMetafile Page(const std::vector<String>& texts) {
  TMetafile page;
  page.SetWidth(400);
  page.SetHeight(300);
  {
    TMetafileCanvas canvas(page);
    int y = 10;
    for (const String& text : texts) {
      canvas.TextOut(10, y, text);
      y += 20;
    }
  }
  return page;
}

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
  uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}
void SetU32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }

// The starts of the page's wide text records.
std::vector<size_t> TextRecords(const std::vector<uint8_t>& d) {
  std::vector<size_t> at;
  for (size_t pos = 0; pos + 8 <= d.size();) {
    uint32_t size = U32(d, pos + 4);
    if (U32(d, pos) == emf::EMR_EXTTEXTOUTW) at.push_back(pos);
    if (size < 8) break;
    pos += size;
  }
  return at;
}

// Turns every wide text record into a single-byte one holding the same
// text in the ANSI code page (the record keeps its size).
TMetafile AsAnsi(const TMetafile& wide) {
  std::vector<uint8_t> d = wide.Data();
  for (size_t at : TextRecords(d)) {
    uint32_t chars = U32(d, at + 44), offset = U32(d, at + 48);
    String text(chars, u'\0');
    std::memcpy(text.data(), d.data() + at + offset, chars * 2);
    AnsiString bytes = os::StringToAnsi(text);
    std::memset(d.data() + at + offset, 0, chars * 2);
    std::memcpy(d.data() + at + offset, bytes.data(), bytes.size());
    SetU32(d, at, emf::EMR_EXTTEXTOUTA);
  }
  TMetafile page;
  page.SetData(d);
  return page;
}

TEST(BxPrevSearchTest, FindsTextByCaseRules) {
  const TMetafile wide = Page({u"Árvíztűrő tükörfúrógép", u"Oldal 2", u"Quick"});
  const TMetafile ansi = AsAnsi(wide);
  struct Case {
    const char16_t* text;
    bool matchCase;
    bool found;
  } cases[] = {
      {u"tükör", true, true},      {u"TÜKÖR", true, false},    {u"TÜKÖR", false, true},
      {u"árvíztűrő", false, true}, {u"ÁRVÍZTŰRŐ", false, true}, {u"ő", false, true},
      {u"Ő", true, false},         {u"oldal 2", false, true},  {u"Oldal 3", false, false},
      {u"Q", true, true},          {u"Qő", false, false},
      // The two records are searched one by one.
      {u"fúrógépOldal", false, false},
  };
  for (const TMetafile* page : {&wide, &ansi}) {
    for (const Case& c : cases) {
      EXPECT_EQ(bx::MetafileContainsText(c.text, *page, c.matchCase), c.found)
          << os::StringToUtf8(c.text) << " case " << c.matchCase << (page == &ansi ? " ansi" : " wide");
    }
  }
  // "Q" never stands for "ő": a page holding only "ő" has no "Q".
  EXPECT_FALSE(bx::MetafileContainsText(u"Q", Page({u"ő"}), true));
  EXPECT_FALSE(bx::MetafileContainsText(u"x", TMetafile(), false));
}

TEST(BxPrevSearchTest, DamagedTextRecordEndsThePage) {
  const TMetafile page = Page({u"első", u"második"});
  std::vector<uint8_t> d = page.Data();
  std::vector<size_t> at = TextRecords(d);
  ASSERT_EQ(at.size(), 2u);
  struct Case {
    size_t field;
    uint32_t value;
  } cases[] = {{44, 0x7fffffff}, {44, 1000}, {48, 0xfffffff0}, {48, 4}, {48, U32(d, at[0] + 4)}};
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = d;
    SetU32(damaged, at[0] + c.field, c.value);
    TMetafile bad;
    bad.SetData(damaged);
    // The damaged first record stops the page, so the second is not read.
    EXPECT_FALSE(bx::MetafileContainsText(u"második", bad, true)) << c.field << " " << c.value;
  }
}

// Mutated pages: no read outside a record, no crash. The default round is
// short; ZEL_PREV_SEARCH_FUZZ_ITERATIONS lengthens it (ZEL_PREV_SEARCH_FUZZ_SEED
// picks the seed), e.g. 1000000 under the sanitizers.
TEST(BxPrevSearchFuzzTest, MutatedPagesAreSearchedSafely) {
  const char* n = std::getenv("ZEL_PREV_SEARCH_FUZZ_ITERATIONS");
  const char* s = std::getenv("ZEL_PREV_SEARCH_FUZZ_SEED");
  const long iterations = n ? std::atol(n) : 3000;
  std::mt19937 rng(s ? std::strtoul(s, nullptr, 10) : 91u);
  const TMetafile wide = Page({u"Árvíztűrő", u"tükörfúrógép", u"Oldal 5"});
  const std::vector<const TMetafile*> pages = {&wide};
  const TMetafile ansi = AsAnsi(wide);
  const std::vector<uint8_t> sources[] = {wide.Data(), ansi.Data()};
  long searched = 0;
  for (long i = 0; i < iterations; ++i) {
    std::vector<uint8_t> d = sources[i % 2];
    std::vector<size_t> at = TextRecords(d);
    if (at.empty()) {
      // The single-byte copy: its text records are type 83.
      for (size_t pos = 0; pos + 8 <= d.size(); pos += U32(d, pos + 4))
        if (U32(d, pos) == emf::EMR_EXTTEXTOUTA) at.push_back(pos);
    }
    const size_t rec = at[rng() % at.size()];
    const size_t size = U32(d, rec + 4);
    for (int k = 0, m = 1 + rng() % 4; k < m; ++k) {
      switch (rng() % 3) {
        case 0: SetU32(d, rec + 44, rng()); break;
        case 1: SetU32(d, rec + 48, rng() % (size + 64)); break;
        default: d[rec + 8 + rng() % (size - 8)] = static_cast<uint8_t>(rng()); break;
      }
    }
    TMetafile page;
    try {
      page.SetData(d);
    } catch (const std::exception&) {
      continue;
    }
    bx::MetafileContainsText(u"tükör", page, i % 3 == 0);
    ++searched;
  }
  EXPECT_GT(searched, 0);
}

}  // namespace
