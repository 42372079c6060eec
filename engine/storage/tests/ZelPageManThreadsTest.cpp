// The page manager under two threads: one session writes and flushes an
// encrypted storage while another reads it through its own client storage,
// with a cache limit small enough that both keep loading, evicting and
// recounting tiles. Built with ThreadSanitizer (ZEL_TSAN) this shows the
// locking; in every build it shows that a reader never sees cipher text.
#include "engine/storage/pages/ZelPageMan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/storage/tests/PageManFixture.h"

namespace {

using namespace pagetest;

constexpr int kWrittenTiles = 8;  // the writer changes the first half of these
constexpr int kTiles = 8 * kWrittenTiles;
constexpr int32_t kHalf = kTile / 2;

class PageManThreads : public PageManTest {
 protected:
  void SetUp() override {
    PageManTest::SetUp();
    cryptor_.SetEncryptionMethod(emRijndael);
    cryptor_.SetKey(u"thread phrase");
    ASSERT_TRUE(cryptor_.Initialize());
    pm_->RegisterClient(1, 128);  // a quarter of the file
    TZelClientStorage cs(*pm_, &cryptor_, 1, &fs_);
    cs.SetName(u"shared.dat");
    cs.NewStorage();
    for (int tile = 0; tile < kTiles; ++tile) {
      auto site = cs.NewPage(tile);
      const std::string content = Pattern(1, int64_t(tile) * kTile, kTile);
      site->CopyFrom(content.data(), 0, kTile, 0);
    }
    cs.Flush();
  }

  TKxCryptor cryptor_;
};

TEST_F(PageManThreads, OneThreadFlushesWhileAnotherReads) {
  auto writerStorage = OpenClient("shared.dat", 0, 1, &cryptor_);
  auto readerStorage = OpenClient("shared.dat", 0, 2, &cryptor_);
  ASSERT_EQ(writerStorage->StorageHdl(), readerStorage->StorageHdl());

  std::string expected = Pattern(1, 0, int64_t(kTiles) * kTile);
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> writerDone{false};
  std::atomic<int> readerErrors{0};
  std::atomic<int> readerLoads{0};

  // The writer changes one of its tiles and flushes, again and again.
  std::thread writer([&] {
    std::mt19937 random(7);
    auto site = writerStorage->CreatePageSite();
    while (!readerStarted.load()) std::this_thread::yield();
    for (int i = 0; i < 600; ++i) {
      const int tile = int(random() % kWrittenTiles);
      const int32_t offset = int32_t(random() % (kHalf / 4)) * 4;
      const int32_t value = int32_t(random());
      site->LoadPage(tile);
      site->WriteInt32(offset, value);
      std::memcpy(expected.data() + int64_t(tile) * kTile + offset, &value, 4);
      writerStorage->Flush();
      // The lock is not fair; a pause lets the waiting reader have it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writerDone = true;
  });

  // The reader reads as long as the writer writes: mostly the writer's tiles,
  // several times each (outside the lock), and now and then any tile, so
  // that tiles keep being loaded, dropped and recounted.
  std::thread reader([&] {
    std::mt19937 random(11);
    auto site = readerStorage->CreatePageSite();
    readerStarted = true;
    for (int i = 0; !writerDone.load() && i < 1000000; ++i) {
      const int tile = int(i % 4 == 3 ? random() % kTiles : random() % kWrittenTiles);
      site->LoadPage(tile);
      ++readerLoads;
      // Only bytes the writer never touches: the second half of its tiles,
      // all of the others.
      const int32_t from = tile < kWrittenTiles ? kHalf : 0;
      const std::string want = Pattern(1, int64_t(tile) * kTile + from, kTile - from);
      std::string got(size_t(kTile - from), '\0');
      for (int read = 0; read < 4; ++read) {
        site->CopyTo(from, got.data(), kTile - from, 0);
        if (got != want) ++readerErrors;
      }
    }
  });

  reader.join();
  writer.join();
  EXPECT_EQ(readerErrors.load(), 0);
  EXPECT_GT(readerLoads.load(), 100);
  EXPECT_LE(pm_->CacheSize(), pm_->CacheLimit());

  // What the writer wrote is in the file.
  writerStorage.reset();
  readerStorage.reset();
  auto check = OpenClient("shared.dat", 0, 3, &cryptor_);
  auto site = check->CreatePageSite();
  for (int tile = 0; tile < kTiles; ++tile) {
    site->LoadPage(tile);
    ASSERT_EQ(std::memcmp(site->GetMemory(), expected.data() + int64_t(tile) * kTile, kTile), 0) << tile;
  }
}

// Two sessions on one table, each under the table's shared read lock: one
// takes up another process's change (the file's tiles invalidated, its first
// page read again, as a table does with its memo header) while the other
// keeps reading that page through a site that stays on it. The tile the
// reader is on must never be read over under it: on this encrypted storage
// it would see cipher text before the decryption, and ThreadSanitizer shows
// the read beside the reader's copy in any case.
TEST_F(PageManThreads, ASessionRereadsAPageWhileAnotherReadsIt) {
  auto updating = OpenClient("shared.dat", 0, 1, &cryptor_);
  auto reading = OpenClient("shared.dat", 0, 2, &cryptor_);
  const std::string want = Pattern(1, 0, kTile);
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> updaterDone{false};
  std::atomic<int> errors{0};

  std::thread reader([&] {
    auto site = reading->ReadPage(0);
    std::string got(size_t(kTile), '\0');
    readerStarted = true;
    while (!updaterDone.load()) {
      site->CopyTo(0, got.data(), kTile, 0);
      if (got != want) ++errors;
    }
  });
  while (!readerStarted.load()) std::this_thread::yield();
  for (int i = 0; i < 300; ++i) {
    updating->Invalidate();
    auto site = updating->ReadPage(0);
    if (std::memcmp(site->GetMemory(), want.data(), size_t(kTile)) != 0) ++errors;
  }
  updaterDone = true;
  reader.join();
  EXPECT_EQ(errors.load(), 0);
}

// Pages of half a tile on a plain storage: tiles are read in parts, by
// readers of the second halves while the writer changes first halves and
// its flushes read the rest of the tiles it writes.
using PageManPlainThreads = PageManTest;

TEST_F(PageManPlainThreads, HalvesOfOneTileAreReadAndWrittenByDifferentThreads) {
  constexpr int32_t kPage = kTile / 2;
  constexpr int kFileTiles = 64;
  WritePatternFile("plain.dat", 2, int64_t(kFileTiles) * kTile);
  pm_->RegisterClient(1, 128);  // a quarter of the file
  auto writerStorage = OpenClient("plain.dat", kPage, 1);
  std::string expected = Pattern(2, 0, int64_t(kFileTiles) * kTile);
  std::atomic<bool> writerDone{false};
  std::atomic<int> readerErrors{0};
  std::atomic<int> readerLoads{0};

  auto read = [&](int seed) {
    auto storage = OpenClient("plain.dat", kPage, 2 + seed);
    std::mt19937 random{unsigned(seed)};
    auto site = storage->CreatePageSite();
    for (int i = 0; !writerDone.load() && i < 200000; ++i) {
      const int page = int(random() % kFileTiles) * 2 + 1;  // second halves only
      site->LoadPage(page);
      ++readerLoads;
      if (std::memcmp(site->GetMemory(), expected.data() + int64_t(page) * kPage, kPage) != 0) ++readerErrors;
    }
  };
  std::thread reader1(read, 1), reader2(read, 2);
  while (readerLoads.load() < 100) std::this_thread::yield();
  std::mt19937 random(5);
  auto site = writerStorage->CreatePageSite();
  std::vector<std::pair<int64_t, int32_t>> written;
  for (int i = 0; i < 400; ++i) {
    const int page = int(random() % kFileTiles) * 2;  // first halves only
    const int32_t offset = int32_t(random() % (kPage / 4)) * 4;
    const int32_t value = int32_t(random());
    site->LoadPage(page);
    site->WriteInt32(offset, value);
    written.emplace_back(int64_t(page) * kPage + offset, value);
    if (i % 10 == 9) {
      writerStorage->Flush();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the readers get the lock too
    }
  }
  writerStorage->Flush();
  writerDone = true;
  reader1.join();
  reader2.join();
  EXPECT_EQ(readerErrors.load(), 0);
  EXPECT_LE(pm_->CacheSize(), pm_->CacheLimit());

  site.reset();
  writerStorage.reset();
  for (const auto& [position, value] : written) std::memcpy(expected.data() + position, &value, 4);
  EXPECT_EQ(ReadHost("plain.dat"), expected);
}

}  // namespace
