// Random page reads through the page manager against plain pread of the same
// pages, in one binary.
//
// The file holds 16,384 pages of 4096 bytes (64 MB), four times the page
// manager's cache limit (16 MB), so most reads miss the cache and go to the
// host file: what is measured is the page manager's way from a page number
// to the bytes (tile lookup, eviction, the read itself), not the disk, as the
// file lies in the host's file cache for both sides. The engine reads each
// page through a page site of a client storage opened shared (as tables
// are) or exclusive; the peer reads it with pread into one buffer. Both sum
// the page as 64-bit words and must reach the same total over the same
// 200,000 random page numbers, or the run fails.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"
#include "benchmarks/BenchTempDir.h"

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kCacheKB = 16 * 1024;
constexpr int32_t kPageCount = 4 * kCacheKB * 1024 / kPageSize;
constexpr int kReads = 200000;

const std::vector<int32_t>& ReadOrder() {
  static const std::vector<int32_t> pages = [] {
    std::mt19937 rng(19);
    std::vector<int32_t> out(kReads);
    for (auto& page : out) page = int32_t(rng() % uint32_t(kPageCount));
    return out;
  }();
  return pages;
}

uint64_t SumPage(const uint8_t* Page) {
  uint64_t sum = 0;
  for (int32_t at = 0; at < kPageSize; at += 8) {
    uint64_t word;
    std::memcpy(&word, Page + at, 8);
    sum += word;
  }
  return sum;
}

// The file, written once through the engine (every page its own bytes), and
// the sum every side must reach over ReadOrder.
class PageFile {
 public:
  PageFile() : FDir("bench-pages") {
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir.Path()));
    TZelPageManager manager;
    manager.RegisterClient(1, 256 * 1024);
    TZelClientStorage storage(manager, nullptr, 1, &FFileSystem);
    storage.SetName(u"pages.dat");
    storage.SetPageSize(kPageSize);
    storage.NewStorage();
    std::mt19937_64 rng(7);
    std::vector<uint64_t> sums(static_cast<size_t>(kPageCount));
    auto site = storage.CreatePageSite();
    for (int32_t page = 0; page < kPageCount; ++page) {
      site->InitPage(page);
      uint8_t* bytes = site->GetMemory();
      for (int32_t at = 0; at < kPageSize; at += 8) {
        const uint64_t word = rng();
        std::memcpy(bytes + at, &word, 8);
      }
      site->Modify();
      sums[size_t(page)] = SumPage(bytes);
    }
    site.reset();
    storage.Flush();
    storage.Close();
    for (int32_t page : ReadOrder()) FExpected += sums[size_t(page)];
  }
  TKxOSFileSystem& FileSystem() { return FFileSystem; }
  std::string HostPath() const { return FDir.Path() + "/pages.dat"; }
  uint64_t Expected() const { return FExpected; }

 private:
  bench::TempDir FDir;
  TKxOSFileSystem FFileSystem;
  uint64_t FExpected = 0;
};

PageFile& File() {
  static PageFile file;
  return file;
}

// Argument: 1 opens the storage exclusive, 0 shared.
void BM_EngineReads(benchmark::State& state) {
  PageFile& file = File();
  TZelPageManager manager;
  manager.RegisterClient(1, kCacheKB);
  TZelClientStorage storage(manager, nullptr, 1, &file.FileSystem());
  storage.SetName(u"pages.dat");
  storage.SetPageSize(kPageSize);
  storage.Open(true, state.range(0) != 0);
  auto site = storage.CreatePageSite();
  uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t page : ReadOrder()) {
      site->LoadPage(page);
      sum += SumPage(site->GetMemory());
    }
    benchmark::DoNotOptimize(sum);
  }
  site.reset();
  storage.Close();
  if (sum != file.Expected()) state.SkipWithError("the pages read are not the pages written");
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Pread(benchmark::State& state) {
  PageFile& file = File();
  const int fd = ::open(file.HostPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  alignas(64) static uint8_t buffer[kPageSize];
  uint64_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t page : ReadOrder()) {
      if (pread(fd, buffer, kPageSize, off_t(page) * kPageSize) != kPageSize) std::abort();
      sum += SumPage(buffer);
    }
    benchmark::DoNotOptimize(sum);
  }
  ::close(fd);
  if (sum != file.Expected()) state.SkipWithError("the pages read are not the pages written");
  state.SetItemsProcessed(state.iterations() * kReads);
}

}  // namespace

BENCHMARK(BM_EngineReads)->Name("RandomPageReads/EngineShared")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineReads)->Name("RandomPageReads/EngineExclusive")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread)->Name("RandomPageReads/Pread")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
