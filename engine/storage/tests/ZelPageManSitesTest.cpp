// Client storages and page sites.
#include "engine/storage/pages/ZelPageMan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "engine/storage/tests/PageManFixture.h"

namespace {

using namespace pagetest;

class PageManSites : public PageManTest {
 protected:
  void SetUp() override {
    PageManTest::SetUp();
    pm_->RegisterClient(kClient, 4096);
  }
};

TEST_F(PageManSites, SmallPagesShareATile) {
  WritePatternFile("t.idx", 1, 2 * kTile);
  auto cs = OpenClient("t.idx", 4096);
  EXPECT_EQ(cs->PageCount(), 4);
  auto p2 = cs->ReadPage(2);
  auto p3 = cs->ReadPage(3);
  EXPECT_EQ(p2->StorageTile(), p3->StorageTile());
  EXPECT_EQ(p2->StorageTile()->TileNo(), 1);
  EXPECT_EQ(p2->TileOffset(), 0);
  EXPECT_EQ(p3->TileOffset(), 4096);
  EXPECT_EQ(p3->ReadInt8(0), int8_t(PatternByte(1, 3 * 4096)));

  p3->WriteInt32(4092, 0x01020304);  // the last bytes of page 3
  EXPECT_TRUE(p2->StorageTile()->IsModified());
  EXPECT_EQ(p2->StorageTile()->ClientHdl(), kClient);
  cs->Flush();
  std::string expected = Pattern(1, 0, 2 * kTile);
  std::memcpy(expected.data() + 4 * 4096 - 4, "\x04\x03\x02\x01", 4);
  EXPECT_EQ(ReadHost("t.idx"), expected);
  EXPECT_THROW(p3->ReadInt32(4093), EZelPageManager);  // would reach into the next page
}

TEST_F(PageManSites, LargePagesSpanTiles) {
  WritePatternFile("big.idx", 2, 4 * kTile);
  auto cs = OpenClient("big.idx", 2 * kTile);
  EXPECT_EQ(cs->PageCount(), 2);
  auto p1 = cs->ReadPage(1);
  EXPECT_EQ(p1->StorageTile()->TileNo(), 2);
  EXPECT_EQ(p1->StorageTile()->MemorySize(), 2 * kTile);
  EXPECT_EQ(std::memcmp(p1->GetMemory(), Pattern(2, 2 * kTile, 2 * kTile).data(), 2 * kTile), 0);
  p1->WriteInt8(2 * kTile - 1, 0x7F);
  EXPECT_EQ(p1->ReadInt8(2 * kTile - 1), 0x7F);
  EXPECT_THROW(p1->ReadInt8(2 * kTile), EZelPageManager);
}

TEST_F(PageManSites, PagesPastTheEnd) {
  WritePatternFile("t.dat", 1, kTile);
  auto cs = OpenClient("t.dat", 4096);
  ASSERT_EQ(cs->PageCount(), 2);
  auto site = cs->CreatePageSite();
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { site->LoadPage(2); }),
            "Loading page 2 of storage \"t.dat\": Page no is invalid");
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { site->LoadPage(-1); }),
            "Loading page -1 of storage \"t.dat\": Page no is invalid");
  site->InitPage(2);
  EXPECT_EQ(cs->PageCount(), 4);  // tile 1 was made: new tile number + tiles per page
  EXPECT_EQ(cs->Size(), 2 * kTile);
  site->InitPage(9);
  EXPECT_EQ(cs->PageCount(), 10);
}

TEST_F(PageManSites, NewTilesAreZerosEvenWhenTheirMemoryHeldAnotherFile) {
  WriteHost("other.dat", std::string(4 * kTile, '\xAB'));
  {
    auto other = OpenClient("other.dat");
    for (int page = 0; page < 4; ++page) other->ReadPage(page);
  }
  ASSERT_EQ(pm_->SpareTileCount(1), 4);  // memory that held the other file's bytes
  auto cs = std::make_unique<TZelClientStorage>(*pm_, nullptr, kClient, &fs_);
  cs->SetName(u"new.dat");
  cs->NewStorage();
  auto site = cs->NewPage(0);
  site->WriteInt32(100, 42);
  auto far = cs->NewPage(3);
  far->WriteInt8(7, 1);
  cs->Flush();
  std::string expected(4 * kTile, '\0');  // pages 1 and 2 were never made: a hole
  expected[100] = 42;
  expected[3 * kTile + 7] = 1;
  EXPECT_EQ(ReadHost("new.dat"), expected);
}

TEST_F(PageManSites, TypedValuesAndStrings) {
  WriteHost("v.dat", std::string(kTile, '\0'));
  auto cs = OpenClient("v.dat");
  auto site = cs->ReadPage(0);
  site->WriteInt8(0, -5);
  site->WriteInt16(1, 0xFFFE);
  site->WriteInt32(3, -123456789);
  EXPECT_EQ(site->ReadInt8(0), -5);
  EXPECT_EQ(site->ReadInt16(1), 0xFFFE);  // unsigned
  EXPECT_EQ(site->ReadInt32(3), -123456789);

  int32_t offset = 20;
  site->WriteWPAnsiString(std::string_view("K\xE9sz"), offset);
  EXPECT_EQ(offset, 20 + 4 + 2);
  site->WriteWPWideString(u"\u0150rs", offset);
  EXPECT_EQ(offset, 26 + 2 * 3 + 2);
  site->WriteWPAnsiString(100, "");
  EXPECT_EQ(site->ReadWPAnsiString(20), "K\xE9sz");
  EXPECT_EQ(site->ReadWPWideString(26), u"\u0150rs");
  EXPECT_EQ(site->ReadWPAnsiString(100), "");
  const std::string bytes(reinterpret_cast<const char*>(site->GetAddress(20)), 6);
  EXPECT_EQ(bytes, std::string("\x04\x00K\xE9sz", 6));

  // A length read from a damaged page may not carry a read past the page.
  site->WriteInt16(kTile - 2, 10);
  EXPECT_THROW(site->ReadWPAnsiString(kTile - 2), EZelPageManager);
  EXPECT_THROW(site->WriteWPAnsiString(kTile - 3, "ab"), EZelPageManager);
  EXPECT_EQ(site->ReadInt16(kTile - 2), 10);  // the refused write changed nothing
  EXPECT_THROW(site->ReadInt32(-1), EZelPageManager);
  EXPECT_EQ(site->GetAddress(kTile), site->GetMemory() + kTile);
}

TEST_F(PageManSites, CopiesWithinAndBetweenPages) {
  WritePatternFile("c.dat", 3, 2 * kTile);
  auto cs = OpenClient("c.dat");
  auto a = cs->ReadPage(0);
  auto b = cs->ReadPage(1);
  const std::string page0 = Pattern(3, 0, kTile);

  a->Copy(0, 10, 100);  // overlapping
  std::string expected = page0;
  std::memmove(expected.data() + 10, expected.data(), 100);
  std::string got(kTile, '\0');
  a->CopyTo(0, got.data(), kTile, 0);
  EXPECT_EQ(got, expected);

  b->CopyFrom(*a, 10, 100, 500);
  EXPECT_EQ(std::memcmp(b->GetAddress(500), expected.data() + 10, 100), 0);
  char buffer[8] = "abcdefg";
  b->CopyFrom(buffer, 2, 3, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->GetMemory()), 3), "cde");
  EXPECT_TRUE(b->StorageTile()->IsModified());
  EXPECT_THROW(b->CopyFrom(buffer, 0, 8, kTile - 4), EZelPageManager);
}

TEST_F(PageManSites, MovePageCopiesTheWholePageAndLeavesTheOldOne) {
  WritePatternFile("m.dat", 4, 2 * kTile);
  auto cs = OpenClient("m.dat", 4096);
  auto site = cs->ReadPage(1);
  site->MovePage(5);
  EXPECT_EQ(site->PageNo(), 5);
  EXPECT_EQ(std::memcmp(site->GetMemory(), Pattern(4, 4096, 4096).data(), 4096), 0);
  site->WriteInt8(0, 1);
  cs->Flush();
  const std::string disk = ReadHost("m.dat");
  EXPECT_EQ(disk.substr(4096, 4096), Pattern(4, 4096, 4096));
  EXPECT_EQ(disk.substr(5 * 4096 + 1, 4095), Pattern(4, 4096 + 1, 4095));
}

TEST_F(PageManSites, ShorterPageCountCutsTheFileAtTheNextFlush) {
  WritePatternFile("s.dat", 5, 4 * kTile);
  auto cs = OpenClient("s.dat");
  auto tail = cs->ReadPage(3);
  auto kept = cs->ReadPage(0);
  cs->SetPageCount(2);
  EXPECT_TRUE(tail->StorageTile()->IsStale());
  EXPECT_FALSE(kept->StorageTile()->IsStale());
  EXPECT_EQ(MessageOf<EZelPageManager>([&] { tail->ReadInt8(0); }),
            "Loading page 3 of storage \"s.dat\": Page no is invalid");
  cs->Flush();
  EXPECT_EQ(ReadHost("s.dat"), Pattern(5, 0, 2 * kTile));
  cs->SetPageCount(0);  // no page still keeps one tile
  EXPECT_EQ(cs->PageCount(), 1);
}

TEST_F(PageManSites, UndoRereadsChangedPagesAndForgetsNewOnes) {
  WritePatternFile("u.dat", 6, 2 * kTile);
  auto cs = OpenClient("u.dat");
  auto pinned = cs->ReadPage(0);
  pinned->WriteInt32(0, 0x55555555);
  {
    auto unpinned = cs->ReadPage(1);
    unpinned->WriteInt32(0, 0x66666666);
  }
  auto fresh = cs->NewPage(2);
  fresh->WriteInt32(0, 0x77777777);
  auto blank = cs->NewPage(3);  // new and never written
  EXPECT_EQ(cs->PageCount(), 4);

  cs->Undo();
  EXPECT_EQ(cs->PageCount(), 2);
  EXPECT_EQ(pinned->ReadInt8(0), int8_t(PatternByte(6, 0)));  // read again
  EXPECT_EQ(cs->ReadPage(1)->ReadInt8(0), int8_t(PatternByte(6, kTile)));
  blank.reset();
  // A page made again at the old place starts empty; no old tile answers for it.
  auto again = cs->NewPage(2);
  EXPECT_EQ(again->ReadInt32(0), 0);
  auto other = cs->ReadPage(2);
  EXPECT_EQ(other->StorageTile(), again->StorageTile());
  cs->Flush();
  EXPECT_EQ(ReadHost("u.dat").substr(0, 2 * kTile), Pattern(6, 0, 2 * kTile));
}

TEST_F(PageManSites, InvalidateShowsAnotherWritersBytes) {
  WritePatternFile("i.dat", 7, kTile);
  auto cs = OpenClient("i.dat");
  auto site = cs->ReadPage(0);
  EXPECT_EQ(site->ReadInt8(0), int8_t(PatternByte(7, 0)));
  WriteHost("i.dat", std::string(3 * kTile, '\x01'));  // another process rewrote it
  EXPECT_EQ(site->ReadInt8(0), int8_t(PatternByte(7, 0)));  // still the cached tile
  cs->Invalidate();
  EXPECT_EQ(cs->PageCount(), 3);
  EXPECT_EQ(site->ReadInt8(0), 1);
}

// A site's stamp says its bytes are unchanged only while nothing could have
// changed them: a write through any site on the tile (also the first one
// after a flush left it clean), forgotten changes, the file changed from
// outside, or the site letting go of its tile all end it; reads do not.
TEST_F(PageManSites, AStampHoldsUntilThePageMayHaveChanged) {
  struct Case {
    const char* What;
    std::function<void(TZelClientStorage&, TZelStoragePageSite&)> Step;
    bool Holds;
  };
  const Case cases[] = {
      {"reads of it and of another page", [](TZelClientStorage& Cs, TZelStoragePageSite& Site) {
         Site.ReadInt32(8);
         Cs.ReadPage(1)->ReadInt32(0);
         Site.LoadPage(0);
       }, true},
      {"a write through this site", [](TZelClientStorage&, TZelStoragePageSite& Site) { Site.WriteInt8(3, 9); }, false},
      {"a write through another site on the tile", [](TZelClientStorage& Cs, TZelStoragePageSite&) {
         auto other = Cs.ReadPage(0);
         other->WriteInt8(5, 9);
         other->WriteInt8(6, 9);  // the tile is modified already: still counted
       }, false},
      {"a flush, then a write through another site on the clean tile",
       [](TZelClientStorage& Cs, TZelStoragePageSite&) {
         Cs.Flush();
         Cs.ReadPage(0)->WriteInt8(5, 7);
       }, false},
      {"the changes forgotten (a rollback)", [](TZelClientStorage& Cs, TZelStoragePageSite&) { Cs.Undo(); }, false},
      {"the file changed from outside", [](TZelClientStorage& Cs, TZelStoragePageSite&) { Cs.Invalidate(); }, false},
      {"the site moved away and back", [](TZelClientStorage&, TZelStoragePageSite& Site) {
         Site.UnloadPage();
         Site.LoadPage(0);
       }, false},
  };
  WritePatternFile("s.dat", 8, 2 * kTile);
  auto cs = OpenClient("s.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto site = cs->ReadPage(0);
    site->WriteInt8(0, 1);  // a modified tile, as a tree's pages are while it inserts
    const TZelStoragePageSite::Stamp before = site->GetStamp();
    EXPECT_TRUE(site->Unchanged(before));
    c.Step(*cs, *site);
    EXPECT_EQ(site->Unchanged(before), c.Holds);
  }
}

// LoadPage leaves a site where it stands (and BytesIfOnPage answers) only
// while its page is still in the file and its tile still fits the storage's
// page layout; otherwise the site is placed afresh or the page refused.
TEST_F(PageManSites, ASiteStaysOnItsPageOnlyWhileThePageAndItsLayoutHold) {
  struct Case {
    const char* What;
    std::function<void(TZelClientStorage&)> Step;
    bool Stays;   // BytesIfOnPage still answers, LoadPage keeps the tile
    bool Loads;   // LoadPage(3) succeeds
  };
  const Case cases[] = {
      {"reads, and a write through another site", [](TZelClientStorage& Cs) {
         Cs.ReadPage(2)->WriteInt32(0, 5);
         Cs.ReadPage(3)->WriteInt8(1, 6);
       }, true, true},
      {"the page count cut below the page", [](TZelClientStorage& Cs) { Cs.SetPageCount(2); },
       false, false},
      {"the page count cut within the page's tile", [](TZelClientStorage& Cs) { Cs.SetPageCount(3); },
       true, true},
      {"the file cut by another process", [this](TZelClientStorage& Cs) {
         WriteHost("st.dat", std::string(kTile, '\x01'));
         Cs.Invalidate();
       }, false, false},
      {"the file rewritten by another process", [this](TZelClientStorage& Cs) {
         WriteHost("st.dat", std::string(4 * kTile, '\x02'));
         Cs.Invalidate();
       }, false, true},
      {"a page layout of two tiles (two pages)", [](TZelClientStorage& Cs) { Cs.SetPageSize(2 * kTile); },
       false, false},
      {"the changes forgotten", [](TZelClientStorage& Cs) { Cs.Undo(); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WritePatternFile("st.dat", 3, 4 * kTile);
    auto cs = OpenClient("st.dat", 4096);
    auto site = cs->ReadPage(3);  // tile 1, second half
    site->WriteInt8(0, 9);        // modified, as a table's pages are inside a transaction
    ASSERT_NE(site->BytesIfOnPage(3, 0, 4), nullptr);
    c.Step(*cs);
    // A stale tile's memory may come back for the new one: the placements
    // tell whether the site was placed afresh.
    const uint64_t before = site->GetStamp().Placement;
    EXPECT_EQ(site->BytesIfOnPage(3, 0, 4) != nullptr, c.Stays);
    if (!c.Loads) {
      EXPECT_THROW(site->LoadPage(3), EZelPageManager);
      continue;
    }
    site->LoadPage(3);
    EXPECT_EQ(site->GetStamp().Placement == before, c.Stays);
    const int32_t pageSize = cs->PageSize();
    // The page as a new site finds it.
    auto fresh = cs->CreatePageSite();
    fresh->LoadPage(3);
    EXPECT_EQ(site->StorageTile(), fresh->StorageTile());
    EXPECT_EQ(site->ReadInt32(pageSize - 4), fresh->ReadInt32(pageSize - 4));
    EXPECT_EQ(site->TileOffset(), pageSize == 4096 ? 4096 : 0);
  }
}

// A site of one client is on a tile another client invalidates and reads
// again (two sessions of one process share the tile). The bytes the site may
// be reading at that moment stay as they were; it moves to the new bytes at
// its next access.
TEST_F(PageManSites, InvalidateNeverReadsOverATileAnotherClientsSiteIsOn) {
  WritePatternFile("r.dat", 10, kTile);
  auto first = OpenClient("r.dat", 0, 1);
  auto second = OpenClient("r.dat", 0, 2);
  auto reader = second->ReadPage(0);
  const uint8_t* reading = reader->GetMemory();  // a read under way
  WriteHost("r.dat", std::string(kTile, '\x01'));  // another process rewrote it
  first->Invalidate();
  auto updater = first->ReadPage(0);
  EXPECT_EQ(updater->ReadInt8(0), 1);
  EXPECT_EQ(std::memcmp(reading, Pattern(10, 0, kTile).data(), size_t(kTile)), 0);
  EXPECT_NE(updater->StorageTile(), reader->StorageTile());
  EXPECT_EQ(reader->ReadInt8(0), 1);
  EXPECT_EQ(reader->StorageTile(), updater->StorageTile());
  // The tile left behind is gone with its last site.
  reader.reset();
  updater.reset();
  EXPECT_EQ(first->ReadPage(0)->ReadInt8(kTile - 1), 1);
}

TEST_F(PageManSites, SecondClientAdoptsThePageSizeAndAFlushWritesEveryClientsTiles) {
  WritePatternFile("two.dat", 8, 4 * kTile);
  auto first = OpenClient("two.dat", 4096, 1);
  auto second = OpenClient("two.dat", 2 * kTile, 2);
  EXPECT_EQ(second->PageSize(), 4096);
  EXPECT_EQ(second->PageCount(), 8);
  auto site = first->ReadPage(7);
  site->WriteInt8(0, 9);
  EXPECT_EQ(site->StorageTile()->ClientHdl(), 1);
  auto seen = second->ReadPage(7);
  EXPECT_EQ(seen->StorageTile(), site->StorageTile());
  seen->WriteInt8(1, 10);  // modified already: stays the first client's
  EXPECT_EQ(site->StorageTile()->ClientHdl(), 1);
  second->Flush();
  EXPECT_FALSE(site->StorageTile()->IsModified());
  EXPECT_EQ(ReadHost("two.dat").substr(7 * 4096, 2), std::string("\x09\x0A"));
}

TEST_F(PageManSites, SettingAnotherPageLayoutDropsCachedTiles) {
  WritePatternFile("l.dat", 9, 4 * kTile);
  auto cs = OpenClient("l.dat", kTile);
  auto site = cs->ReadPage(1);
  cs->SetPageSize(2 * kTile);
  EXPECT_TRUE(site->StorageTile()->IsStale());
  // The next access places the site on the page of the new layout.
  site->LoadPage(1);
  EXPECT_EQ(site->StorageTile()->TileNo(), 2);
  EXPECT_EQ(site->StorageTile()->MemorySize(), 2 * kTile);
  EXPECT_EQ(std::memcmp(site->GetMemory(), Pattern(9, 2 * kTile, 2 * kTile).data(), 2 * kTile), 0);
}

// Where two byte strings first differ (the shorter one's length when one
// begins the other), -1 when they are equal: a page read from the wrong
// place shows as a position, not as two pages of bytes.
int64_t FirstDifference(const std::string& A, const std::string& B) {
  const auto [a, b] = std::mismatch(A.begin(), A.end(), B.begin(), B.end());
  return a == A.end() && b == B.end() ? -1 : int64_t(a - A.begin());
}

// A placement that fails leaves the site on no page: the tile of the page it
// stood on before must not answer for the page it was sent to, so a read or
// write through it raises and the former page keeps its bytes.
TEST_F(PageManSites, AFailedPlacementLeavesNoPageToReadOrWriteThrough) {
  struct Case {
    const char* What;
    int32_t PageSize;
    std::function<void(TZelStoragePageSite&)> Place;
  };
  const Case cases[] = {
      {"a new page below zero", 4096, [](TZelStoragePageSite& S) { S.InitPage(-3); }},
      {"a new page whose tile number overflows", kTile, [](TZelStoragePageSite& S) { S.InitPage(INT32_MAX); }},
      {"a move to a page below zero", 4096, [](TZelStoragePageSite& S) { S.MovePage(-2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WritePatternFile("f.dat", 4, 2 * kTile);
    auto cs = OpenClient("f.dat", c.PageSize);
    auto site = cs->ReadPage(1);
    ASSERT_EQ(site->ReadInt8(0), int8_t(PatternByte(4, c.PageSize)));
    EXPECT_THROW(c.Place(*site), EZelPageManager);
    EXPECT_THROW(site->ReadInt32(0), EZelPageManager);
    EXPECT_THROW(site->WriteInt32(0, 0x55555555), EZelPageManager);
    EXPECT_THROW(site->GetMemory(), EZelPageManager);
    cs->Flush();
    EXPECT_EQ(FirstDifference(ReadHost("f.dat"), Pattern(4, 0, 2 * kTile)), -1);
    site->LoadPage(1);  // and it can be placed again
    EXPECT_EQ(site->ReadInt8(0), int8_t(PatternByte(4, c.PageSize)));
  }
}

// A client's page size changed while its sites stand on pages: a site then
// shows its page of the new layout (as a new site does), whether the tiles
// per page changed or not, and a page size that does not fit is refused
// rather than read from where the old layout put the page.
TEST_F(PageManSites, ANewPageSizeMovesTheClientsSitesToThePagesOfTheNewLayout) {
  struct Case {
    int32_t From;
    int32_t To;
    bool Fits;
  };
  const Case cases[] = {
      {4096, 2048, true}, {2048, 4096, true}, {kTile, 4096, true},
      {4096, kTile, true}, {kTile, 2 * kTile, true}, {4096, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.To));
    WritePatternFile("n.dat", 5, 4 * kTile);
    auto cs = OpenClient("n.dat", c.From);
    auto site = cs->ReadPage(1);
    auto loaded = cs->ReadPage(1);
    ASSERT_EQ(site->ReadInt8(0), int8_t(PatternByte(5, c.From)));
    cs->SetPageSize(c.To);
    if (!c.Fits) {
      EXPECT_THROW(site->ReadInt32(0), EZelPageManager);
      EXPECT_THROW(loaded->LoadPage(1), EZelPageManager);
      continue;
    }
    // Read at once, and after LoadPage, which keeps a site on its page.
    int32_t tail;
    std::memcpy(&tail, Pattern(5, 2 * c.To - 4, 4).data(), 4);
    EXPECT_EQ(site->ReadInt32(c.To - 4), tail);
    loaded->LoadPage(1);
    EXPECT_EQ(FirstDifference(std::string(reinterpret_cast<const char*>(loaded->GetMemory()), size_t(c.To)),
                              Pattern(5, c.To, c.To)),
              -1);
    loaded->WriteInt8(0, 0x5A);
    cs->Flush();
    std::string expected = Pattern(5, 0, 4 * kTile);
    expected[size_t(c.To)] = '\x5A';
    EXPECT_EQ(FirstDifference(ReadHost("n.dat"), expected), -1);
  }
}

TEST_F(PageManSites, PageSizesThatStraddleTilesAreRefused) {
  WritePatternFile("b.blb", 1, 2 * kTile);
  for (int32_t size : {1000, 10000}) {
    auto cs = OpenClient("b.blb", size);
    EXPECT_EQ(MessageOf<EZelPageManager>([&] { cs->ReadPage(1); }),
              "Accessing page 1 of storage \"b.blb\": Page size " + std::to_string(size) +
                  " does not fit the tile size 8192");
  }
}

TEST_F(PageManSites, ClosingAndFreeingTheStorageLeavesSitesSafe) {
  WritePatternFile("f.dat", 1, 2 * kTile);
  auto cs = OpenClient("f.dat");
  auto site = cs->ReadPage(1);
  const int32_t hdl = cs->StorageHdl();
  cs->Close();
  EXPECT_EQ(site->PageNo(), -1);
  EXPECT_EQ(pm_->Storage(hdl), nullptr);
  EXPECT_THROW(site->ReadInt8(0), EZelPageManager);
  cs->Open(false, false);
  site->LoadPage(1);
  EXPECT_EQ(site->ReadInt8(0), int8_t(PatternByte(1, kTile)));
  cs.reset();
  EXPECT_EQ(site->ClientStorage(), nullptr);
  EXPECT_THROW(site->LoadPage(0), EZelPageManager);
  EXPECT_EQ(pm_->OpenStorageCount(), 0);
}

TEST_F(PageManSites, EncryptedStorageReadsBackAfterFlushAndReopen) {
  struct Case {
    TKxEncryptionMethod method;
    const char16_t* key;
    int32_t pageSize;
  } cases[] = {
      {emFast, u"pass", 4096},
      {emBlowfish, u"blowfish phrase", 2 * kTile},
      {emRijndael, u"rijndael phrase", kTile},
  };
  for (const Case& c : cases) {
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.method);
    cryptor.SetKey(c.key);
    ASSERT_TRUE(cryptor.Initialize());
    const int pages = 5;
    std::string written;
    {
      TZelClientStorage cs(*pm_, &cryptor, kClient, &fs_);
      cs.SetName(u"enc.dat");
      cs.SetPageSize(c.pageSize);
      cs.NewStorage();
      for (int page = 0; page < pages; ++page) {
        auto site = cs.NewPage(page);
        const std::string content = Pattern(page, 0, c.pageSize);
        site->CopyFrom(content.data(), 0, c.pageSize, 0);
        written += content;
      }
      cs.Flush();
      cs.Close();
    }
    EXPECT_NE(ReadHost("enc.dat").substr(0, written.size()), written);  // cipher text on disk
    TZelClientStorage cs(*pm_, &cryptor, kClient, &fs_);
    cs.SetName(u"enc.dat");
    cs.SetPageSize(c.pageSize);
    cs.Open(false, false);
    std::string read;
    for (int page = 0; page < pages; ++page) {
      auto site = cs.ReadPage(page);
      read.append(reinterpret_cast<const char*>(site->GetMemory()), size_t(c.pageSize));
    }
    EXPECT_EQ(read, written) << int(c.method);
  }
}

}  // namespace
