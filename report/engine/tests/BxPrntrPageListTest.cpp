// The page store: the saved report file's bytes (against a golden file
// written by an independent program), older header forms, recorded pages
// that come back with the same pixels, the page search, hyperlinks, loads
// of damaged files, and a reader racing the report thread.
#include "report/engine/BxPrntrPageList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxEmfPlayer.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsTempDir.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

#include "report/engine/tests/data/GoldenStore.inc"

using bxtest::MakeStore;
using bxtest::StoreBytes;

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

TMetafile FromBytes(const unsigned char* data, size_t size) {
  TMetafile m;
  m.SetData(std::vector<uint8_t>(data, data + size));
  return m;
}

// The golden files carry 2024-03-15 10:30:00; the clock is set to it for
// the test and put back afterwards.
class FixedClock {
 public:
  FixedClock() : previous_(os::SetNowSource([] { return EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0); })) {}
  ~FixedClock() { os::SetNowSource(previous_); }

 private:
  os::NowSource previous_;
};

std::unique_ptr<TBxPageList> LoadBytes(const std::vector<uint8_t>& bytes) {
  auto store = std::make_unique<TBxPageList>();
  TMemoryStream in(bytes);
  store->LoadFromStream(in);
  return store;
}

QImage Played(const TMetafile& page) {
  TBitmap bitmap(page.Width(), page.Height());
  gfx::PlayEnhMetafile(*bitmap.Canvas(), page, Rect(0, 0, page.Width(), page.Height()));
  return bitmap.Image();
}

class PageStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bxtest::EnsureQt(); }
};

TEST_F(PageStoreTest, OnePlainPageHasTheFileLayout) {
  FixedClock clock;
  TMetafile page = FromBytes(kGoldenPage1, sizeof kGoldenPage1);
  auto store = MakeStore({page}, false);
  std::vector<uint8_t> b = StoreBytes(*store);
  size_t emf = page.Data().size();

  ASSERT_EQ(b.size(), 128 + 8 + emf + 4);
  EXPECT_EQ(b[0] | b[1] << 8, 3);
  EXPECT_EQ(b[2] | b[3] << 8, 50);
  EXPECT_EQ(Le32(b, 8), 1);
  double when;
  std::memcpy(&when, b.data() + 16, 8);
  EXPECT_DOUBLE_EQ(when, EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0));
  EXPECT_EQ(b[25], 0);
  for (size_t i = 26; i < 126; ++i) ASSERT_EQ(b[i], 'H') << i;
  for (size_t i : {4, 5, 6, 7, 12, 13, 14, 15, 24, 126, 127}) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(Le32(b, 128), 1);                           // page number
  EXPECT_EQ(size_t(Le32(b, 132)), b.size());            // next record = end
  EXPECT_TRUE(std::equal(page.Data().begin(), page.Data().end(), b.begin() + 136));
  EXPECT_EQ(Le32(b, b.size() - 4), 128);                // own start
  EXPECT_EQ(std::string(b.begin() + 177, b.begin() + 180), "EMF");
}

TEST_F(PageStoreTest, TwoPageStoresMatchTheGoldenFiles) {
  FixedClock clock;
  std::vector<TMetafile> pages{FromBytes(kGoldenPage1, sizeof kGoldenPage1),
                               FromBytes(kGoldenPage2, sizeof kGoldenPage2)};
  struct Case {
    bool compressed;
    const unsigned char* golden;
    size_t size;
  } cases[] = {{false, kGoldenPlain, sizeof kGoldenPlain}, {true, kGoldenCompressed, sizeof kGoldenCompressed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressed ? "compressed" : "plain");
    auto store = MakeStore(pages, c.compressed);
    EXPECT_EQ(StoreBytes(*store), std::vector<uint8_t>(c.golden, c.golden + c.size));

    // And the golden file reads back as the two pages.
    os::ScopedTempDir dir;
    std::string file = dir.File("golden.BXP");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.golden), std::streamsize(c.size));
    TBxPageList loaded;
    loaded.LoadFromFile(os::Utf8ToString(file));
    EXPECT_EQ(loaded.PageCount(), 2);
    EXPECT_EQ(loaded.Compression(), c.compressed);
    EXPECT_EQ(loaded.HeaderSize(), 128);
    for (int n = 1; n <= 2; ++n) EXPECT_EQ(loaded.GetPage(n)->Data(), pages[size_t(n - 1)].Data()) << n;
  }
}

// Older header forms, built byte by byte, each followed by one plain page.
TEST_F(PageStoreTest, OlderHeaderFormsAreRead) {
  TMetafile page = FromBytes(kGoldenPage1, sizeof kGoldenPage1);
  auto withHeader = [&](std::vector<uint8_t> header) {
    int32_t start = int32_t(header.size());
    std::vector<uint8_t> b = header;
    b.resize(b.size() + 8);
    Put32(b, size_t(start), 1);
    b.insert(b.end(), page.Data().begin(), page.Data().end());
    b.resize(b.size() + 4);
    Put32(b, size_t(start) + 4, int32_t(b.size()));
    Put32(b, b.size() - 4, start);
    return b;
  };
  // 124 bytes: count at 8, date at 12, reserved at 20, flag at 21, filler.
  std::vector<uint8_t> h124(124, 0);
  h124[0] = 3;
  h124[2] = 50;
  Put32(h124, 8, 1);
  std::fill(h124.begin() + 22, h124.begin() + 123, uint8_t('H'));
  // 120 and 96 bytes: only the flag at 25 counts; the counts in them are
  // set to nonsense to show they are not taken.
  std::vector<uint8_t> h120(120, 0), h96(96, 0);
  Put32(h120, 8, 77);
  Put32(h96, 8, 77);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t headerSize, count;
  } cases[] = {{"124", withHeader(h124), 124, 1}, {"120", withHeader(h120), 120, 1}, {"96", withHeader(h96), 96, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = LoadBytes(c.bytes);
    EXPECT_EQ(store->HeaderSize(), c.headerSize);
    EXPECT_EQ(store->PageCount(), c.count);
    EXPECT_FALSE(store->Compression());
    if (c.count == 1) {
      EXPECT_EQ(store->GetPage(1)->Data(), page.Data());
    }
  }

  // The flag: at 21 in the 124-byte form, at 25 in the others. Without a
  // readable first page these are compressed stores in all but name, so
  // only the header is looked at.
  std::vector<uint8_t> flagged = withHeader(h124);
  flagged[21] = 1;
  EXPECT_TRUE(LoadBytes(flagged)->Compression());
  flagged = withHeader(h120);
  flagged[25] = 1;
  EXPECT_TRUE(LoadBytes(flagged)->Compression());
}

TEST_F(PageStoreTest, CompressedStoreFallsBackToTheFullHeader) {
  std::vector<TMetafile> pages{bxtest::SmallPage(1), bxtest::SmallPage(2), bxtest::SmallPage(3)};
  std::vector<uint8_t> bytes = StoreBytes(*MakeStore(pages, true));
  auto store = LoadBytes(bytes);
  EXPECT_EQ(store->HeaderSize(), 128);
  EXPECT_TRUE(store->Compression());
  ASSERT_EQ(store->PageCount(), 3);
  for (int n = 3; n >= 1; --n) EXPECT_EQ(store->GetPage(n)->Data(), pages[size_t(n - 1)].Data());
  EXPECT_LT(bytes.size(), pages[0].Data().size() * 3);
}

TEST_F(PageStoreTest, RecordedPagesPlayBackWithTheSamePixels) {
  std::vector<TMetafile> pages{bxtest::ReportPage(1), bxtest::ReportPage(2)};
  os::ScopedTempDir dir;
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    String file = os::Utf8ToString(dir.File(compressed ? "c.BXP" : "p.BXP"));
    MakeStore(pages, compressed)->SaveToFile(file);
    TBxPageList fromFile;
    fromFile.LoadFromFile(file);
    TMemoryStream bytes;
    bytes.LoadFromFile(file);
    TBxPageList fromStream;
    fromStream.LoadFromStream(bytes);
    for (TBxPageList* store : {&fromFile, &fromStream}) {
      ASSERT_EQ(store->PageCount(), 2);
      for (int n = 1; n <= 2; ++n) {
        std::unique_ptr<TMetafile> page = store->GetPage(n);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->Data(), pages[size_t(n - 1)].Data());
        QImage played = Played(*page), original = Played(pages[size_t(n - 1)]);
        EXPECT_EQ(played, original) << n;
        EXPECT_NE(played.pixel(30, 80), qRgb(255, 255, 255));  // the box is there
      }
    }
  }
}

// Page numbers outside 1..count give nothing and read nothing.
TEST_F(PageStoreTest, PagesOutsideTheCountAreNil) {
  auto store = MakeStore({bxtest::SmallPage(1), bxtest::SmallPage(2)}, false);
  for (int n : {0, -1, 3, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(store->GetPage(n), nullptr) << n;
    std::unique_ptr<TMetafile> m = std::make_unique<TMetafile>();
    std::optional<THyperlinkList> links = THyperlinkList{};
    store->GetPageEx(n, m, links);
    EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(links);
  }
  TBxPageList empty;
  EXPECT_EQ(empty.GetPage(1), nullptr);
}

// A page is found by walking the chain from where the last read stopped:
// in order one record per page; backwards through the own-start fields;
// the last page straight from the stream's final four bytes.
TEST_F(PageStoreTest, PageSearchWalksTheChain) {
  std::vector<TMetafile> pages;
  for (int n = 1; n <= 10; ++n) pages.push_back(bxtest::SmallPage(n));
  std::vector<uint8_t> bytes = StoreBytes(*MakeStore(pages, false));

  struct Step {
    int page;
    int reads;
  };
  struct Case {
    const char* name;
    bool startAtEnd;  // as after another thread appended
    std::vector<Step> steps;
  } cases[] = {
      {"in order", false, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"forward jump, then back", false, {{5, 5}, {6, 1}, {7, 1}, {2, 1}, {1, 1}}},
      {"last page, then back", true, {{10, 1}, {9, 2}, {8, 3}, {7, 3}}},
      {"far back", true, {{4, 7}, {3, 3}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = LoadBytes(bytes);
    // `Finish` leaves the search at the end of the stream, as an append does.
    if (c.startAtEnd) store->Finish();
    for (const Step& s : c.steps) {
      std::unique_ptr<TMetafile> page = store->GetPage(s.page);
      ASSERT_TRUE(page) << s.page;
      EXPECT_EQ(page->Data(), pages[size_t(s.page - 1)].Data()) << s.page;
      EXPECT_EQ(store->LastSearchReads(), s.reads) << "page " << s.page;
    }
  }
}

TEST_F(PageStoreTest, HyperlinksComeBackWithTheirPages) {
  std::vector<TMetafile> pages{bxtest::SmallPage(1), bxtest::SmallPage(2), bxtest::SmallPage(3)};
  std::vector<THyperlinkList> links{
      {THyperlink(Rect(1, 2, 30, 40), u"https://példa.hu/fűtő"), THyperlink(Rect(-5, 0, 5, 10), u"Őrző")},
      {},
      {THyperlink(Rect(0, 0, 100, 20), u"")}};
  auto store = MakeStore(pages, false, &links);

  for (int n : {1, 2, 3, 1}) {
    std::unique_ptr<TMetafile> m;
    std::optional<THyperlinkList> got;
    store->GetPageEx(n, m, got);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Data(), pages[size_t(n - 1)].Data());
    if (links[size_t(n - 1)].empty())
      EXPECT_FALSE(got) << n;
    else
      EXPECT_EQ(got, links[size_t(n - 1)]) << n;
  }
  // `GetPage` reads the same records and lands on the next one.
  std::vector<uint8_t> bytes = StoreBytes(*store);
  auto plain = LoadBytes(bytes);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(plain->GetPage(n)->Data(), pages[size_t(n - 1)].Data());
    EXPECT_EQ(plain->LastSearchReads(), 1);
  }
  // Plain `AddPage` records have no links.
  auto noLinks = MakeStore(pages, false);
  std::unique_ptr<TMetafile> m;
  std::optional<THyperlinkList> got;
  noLinks->GetPageEx(2, m, got);
  EXPECT_TRUE(m);
  EXPECT_FALSE(got);
  // A compressed store keeps no links.
  auto compressed = MakeStore(pages, true, &links);
  compressed->GetPageEx(1, m, got);
  EXPECT_EQ(m->Data(), pages[0].Data());
  EXPECT_FALSE(got);
}

TEST_F(PageStoreTest, HeaderKeepsTheFirstCountUntilFinish) {
  TBxPageList store;
  store.SetStream(std::make_unique<TBxStream>(TBxStream::kDefaultMemoryLimit));
  for (int n = 1; n <= 3; ++n) store.AddPage(bxtest::SmallPage(n));
  // A run that ends by abort never finishes: its header says 1.
  std::vector<uint8_t> aborted = StoreBytes(store);
  EXPECT_EQ(Le32(aborted, 8), 1);
  EXPECT_EQ(LoadBytes(aborted)->PageCount(), 1);
  store.Finish();
  EXPECT_EQ(Le32(StoreBytes(store), 8), 3);
  // Appending goes on after a save moved the stream.
  store.AddPage(bxtest::SmallPage(4));
  EXPECT_EQ(store.GetPage(4)->Data(), bxtest::SmallPage(4).Data());
  EXPECT_EQ(store.GetPage(1)->Data(), bxtest::SmallPage(1).Data());
}

TEST_F(PageStoreTest, RefusesAnEmptyPageAndAStoreWithoutStream) {
  TBxPageList store;
  EXPECT_THROW(store.AddPage(bxtest::SmallPage(1)), EStreamError);
  store.SetStream(std::make_unique<TBxStream>(1000));
  EXPECT_THROW(store.AddPage(TMetafile()), EInvalidGraphic);
  EXPECT_EQ(store.PageCount(), 0);
  store.AddPage(bxtest::SmallPage(1));
  EXPECT_EQ(store.PageCount(), 1);
}

TEST_F(PageStoreTest, DamagedFileNamesItselfAndKeepsTheStoreAsItWas) {
  os::ScopedTempDir dir;
  std::vector<TMetafile> pages{bxtest::SmallPage(1), bxtest::SmallPage(2)};
  auto store = MakeStore(pages, false);
  std::vector<uint8_t> good = StoreBytes(*store);

  std::vector<uint8_t> broken = good;
  Put32(broken, broken.size() - 4, 3);  // the last record's own start
  std::string file = dir.File("kaputt.BXP");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(broken.data()), std::streamsize(broken.size()));
  try {
    store->LoadFromFile(os::Utf8ToString(file));
    FAIL() << "a damaged file was loaded";
  } catch (const EStreamError& e) {
    std::string message = os::StringToUtf8(e.Message());
    EXPECT_NE(message.find("kaputt.BXP"), std::string::npos) << message;
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;
  }
  EXPECT_EQ(store->PageCount(), 2);
  EXPECT_EQ(store->GetPage(2)->Data(), pages[1].Data());
  EXPECT_THROW(store->LoadFromFile(os::Utf8ToString(dir.File("missing.BXP"))), EFOpenError);
  EXPECT_EQ(store->GetPage(1)->Data(), pages[0].Data());
}

TEST_F(PageStoreTest, SavingOverItsOwnFileKeepsIt) {
  os::ScopedTempDir dir;
  String file = os::Utf8ToString(dir.File("own.BXP"));
  MakeStore({bxtest::SmallPage(1)}, false)->SaveToFile(file);
  auto size = std::filesystem::file_size(dir.File("own.BXP"));
  TBxPageList store;
  store.LoadFromFile(file);
  store.SaveToFile(file);
  EXPECT_EQ(std::filesystem::file_size(dir.File("own.BXP")), size);
  // A symbolic link to the file is the same file too.
  std::filesystem::create_symlink(dir.File("own.BXP"), dir.File("link.BXP"));
  store.SaveToFile(os::Utf8ToString(dir.File("link.BXP")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("own.BXP")), size);
  store.SaveToFile(file + u".copy");
  EXPECT_EQ(std::filesystem::file_size(dir.File("own.BXP.copy")), size);
  EXPECT_EQ(store.GetPage(1)->Data(), bxtest::SmallPage(1).Data());
}

// The report thread appends while the preview reads each page as soon as it
// is counted, the last one included; the store spills to its file on the way.
TEST_F(PageStoreTest, ReaderFollowsTheReportThread) {
  constexpr int kPages = 500;
  std::vector<TMetafile> pages;
  for (int n = 1; n <= kPages; ++n) pages.push_back(bxtest::SmallPage(n));
  TBxPageList store;
  store.SetStream(std::make_unique<TBxStream>(100000));

  std::thread report([&] {
    for (const TMetafile& page : pages) store.AddPage(page);
    store.Finish();
  });
  int mismatches = 0, read = 0;
  while (read < kPages) {
    int available = store.PageCount();
    if (available == read) {
      std::this_thread::yield();
      continue;
    }
    // The newest page first, as a preview showing the end does, then the rest.
    std::unique_ptr<TMetafile> last = store.GetPage(available);
    if (!last || last->Data() != pages[size_t(available - 1)].Data()) ++mismatches;
    for (int n = read + 1; n <= available; ++n) {
      std::unique_ptr<TMetafile> page = store.GetPage(n);
      if (!page || page->Data() != pages[size_t(n - 1)].Data()) ++mismatches;
    }
    read = available;
  }
  report.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(store.Stream()->InMemory());
  EXPECT_EQ(store.GetPage(kPages)->Data(), pages.back().Data());
}

}  // namespace
