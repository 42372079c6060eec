// Damaged saved report files: seeded mutations of real stores (plain and
// compressed, with and without hyperlinks). Every input either loads and
// then reads every page, in order, backwards and at random, or fails with
// the stream error; nothing else may escape, crash or hang.
//
// The suite runs a few thousand inputs. For a long run set
// ZEL_BXP_FUZZ_ITERATIONS, e.g.
//   ZEL_BXP_FUZZ_ITERATIONS=1000000 ./report_engine_tests --gtest_filter='PageStoreFuzz*'
// and ZEL_BXP_FUZZ_SEED to start from another seed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/os/OsTempDir.h"
#include "report/engine/BxPrntrPageList.h"
#include "report/engine/tests/BxTestSupport.h"

namespace {

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  if (at + 4 <= b.size()) std::memcpy(b.data() + at, &v, 4);
}

struct Base {
  std::vector<uint8_t> bytes;
  // Where the counts, offsets and lengths are.
  std::vector<size_t> fields;
  // Each record as [start, end).
  std::vector<std::pair<size_t, size_t>> records;
};

Base Describe(std::vector<uint8_t> bytes, bool compressed, bool links) {
  Base base;
  base.bytes = std::move(bytes);
  base.fields = {8};
  size_t at = 128;
  while (at + 12 <= base.bytes.size()) {
    size_t next = size_t(Le32(base.bytes, at + 4));
    base.records.push_back({at, next});
    base.fields.insert(base.fields.end(), {at, at + 4, next - 4});
    if (compressed) {
      base.fields.push_back(at + 8);
    } else {
      size_t emf = size_t(Le32(base.bytes, at + 8 + 48));
      base.fields.push_back(at + 8 + 48);
      if (links) {
        size_t p = at + 8 + emf;
        int32_t count = Le32(base.bytes, p);
        base.fields.push_back(p);
        p += 4;
        for (int32_t i = 0; i < count; ++i) {
          base.fields.push_back(p + 16);
          p += 20 + 2 * size_t(Le32(base.bytes, p + 16));
        }
      }
    }
    at = next;
  }
  return base;
}

std::vector<Base> Bases() {
  bxtest::EnsureQt();
  std::vector<TMetafile> pages{bxtest::SmallPage(1), bxtest::SmallPage(2), bxtest::SmallPage(3)};
  std::vector<THyperlinkList> links{{THyperlink(Rect(1, 2, 3, 4), u"fűtő"), THyperlink(Rect(5, 6, 7, 8), u"ő")},
                                    {},
                                    {THyperlink(Rect(0, 0, 9, 9), u"https://példa.hu")}};
  std::vector<Base> bases;
  for (bool compressed : {false, true})
    for (bool withLinks : {false, true}) {
      auto store = bxtest::MakeStore(pages, compressed, withLinks ? &links : nullptr);
      bases.push_back(Describe(bxtest::StoreBytes(*store), compressed, withLinks && !compressed));
    }
  return bases;
}

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : random_(seed) {}

  std::vector<uint8_t> Mutate(const Base& base) {
    std::vector<uint8_t> b = base.bytes;
    int rounds = 1 + int(Below(3));
    for (int r = 0; r < rounds; ++r) {
      switch (Below(7)) {
        case 0:
        case 1: {  // a count, offset or length gets a telling value
          size_t at = base.fields[Below(base.fields.size())];
          uint32_t old = at + 4 <= b.size() ? uint32_t(Le32(b, at)) : 0, size = uint32_t(b.size());
          const uint32_t values[] = {0, 0xFFFFFFFFu, 1, 0x80000000u, 0x7FFFFFFFu, old + 1, old - 1, old + 4,
                                     old - 4, old + 12, old - 12, size, size - 4, size - 12, 128, 124, 96,
                                     old ^ (1u << Below(32))};
          Put32(b, at, int32_t(values[Below(std::size(values))]));
          break;
        }
        case 2:  // bit flips anywhere
          for (int i = 0, n = 1 + int(Below(4)); i < n && !b.empty(); ++i) b[Below(b.size())] ^= uint8_t(1 << Below(8));
          break;
        case 3:  // cut short
          b.resize(Below(b.size() + 1));
          break;
        case 4: {  // a record spliced in again somewhere else, or repeated
          const auto& rec = base.records[Below(base.records.size())];
          std::vector<uint8_t> copy(base.bytes.begin() + long(rec.first), base.bytes.begin() + long(rec.second));
          size_t where = Below(2) ? b.size() : std::min(b.size(), base.records[Below(base.records.size())].first);
          b.insert(b.begin() + long(where), copy.begin(), copy.end());
          break;
        }
        case 5: {  // a record dropped
          const auto& rec = base.records[Below(base.records.size())];
          if (rec.second <= b.size()) b.erase(b.begin() + long(rec.first), b.begin() + long(rec.second));
          break;
        }
        default: {  // an older header form in place of the full one
          size_t size = std::array<size_t, 3>{124, 120, 96}[Below(3)];
          if (b.size() < 128) break;
          std::vector<uint8_t> header(b.begin(), b.begin() + long(size));
          if (size == 124) header[21] = b[25];
          b.erase(b.begin(), b.begin() + 128);
          b.insert(b.begin(), header.begin(), header.end());
          break;
        }
      }
    }
    return b;
  }

  size_t Below(size_t n) { return n == 0 ? 0 : size_t(random_() % n); }

 private:
  std::mt19937_64 random_;
};

// Loads the bytes and reads every page; answers false when something other
// than the stream error escaped.
bool Survives(const std::vector<uint8_t>& bytes, Mutator& choose, const os::ScopedTempDir& dir, bool& loaded,
              std::string& why) {
  loaded = false;
  try {
    TBxPageList store;
    if (choose.Below(32) == 0) {
      std::string file = dir.File("fuzz.BXP");
      TMemoryStream(bytes).SaveToFile(os::Utf8ToString(file));
      store.LoadFromFile(os::Utf8ToString(file));
    } else {
      TMemoryStream in(bytes);
      store.LoadFromStream(in);
    }
    loaded = true;
    int count = store.PageCount();
    std::vector<int> order;
    for (int n = 1; n <= count; ++n) order.push_back(n);
    for (int n = count; n >= 1; --n) order.push_back(n);
    for (int i = 0; i < count; ++i) order.push_back(1 + int(choose.Below(size_t(count))));
    order.push_back(count + 1);
    for (int n : order) {
      try {
        if (n % 2) {
          std::unique_ptr<TMetafile> m = store.GetPage(n);
          if (n <= count && !m) {
            why = "a counted page came back nil";
            return false;
          }
        } else {
          std::unique_ptr<TMetafile> m;
          std::optional<THyperlinkList> links;
          store.GetPageEx(n, m, links);
        }
      } catch (const EStreamError&) {
        // One damaged page; the others may still read.
      }
    }
  } catch (const EStreamError&) {
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  return true;
}

TEST(PageStoreFuzzTest, DamagedStoresFailCleanly) {
  const char* env = std::getenv("ZEL_BXP_FUZZ_ITERATIONS");
  const char* seedEnv = std::getenv("ZEL_BXP_FUZZ_SEED");
  long iterations = env ? std::atol(env) : 1500;
  uint64_t seed = seedEnv ? std::strtoull(seedEnv, nullptr, 10) : 1976;
  std::vector<Base> bases = Bases();
  os::ScopedTempDir dir;
  Mutator mutate(seed);
  long loaded = 0;
  for (long i = 0; i < iterations; ++i) {
    const Base& base = bases[size_t(i) % bases.size()];
    std::vector<uint8_t> bytes = mutate.Mutate(base);
    std::string why;
    bool ok = false;
    ASSERT_TRUE(Survives(bytes, mutate, dir, ok, why)) << "input " << i << " (seed " << seed << "): " << why;
    loaded += ok;
  }
  // The mutations must leave some inputs loadable, or the reads are never tried.
  EXPECT_GT(loaded, iterations / 10);
}

}  // namespace
