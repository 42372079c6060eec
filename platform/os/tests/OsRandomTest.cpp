// The process's random source: the default draws stay in range and spread
// over it, on every thread; an installed source decides every draw until
// it is taken out again.
#include "platform/os/OsRandom.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

class Scripted : public os::RandomSource {
 public:
  uint32_t Next(uint32_t range) override { return range == 0 ? 0 : range - 1; }
};

TEST(OsRandom, DefaultDrawsStayInRangeAndSpread) {
  for (uint32_t range : {1u, 2u, 3u, 10u, 3000u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(range);
    for (int i = 0; i < 2000; ++i) EXPECT_LT(os::Random(range), range);
  }
  EXPECT_EQ(os::Random(0), 0u);
  // Ten buckets of 20,000 draws: each far from empty and far from full.
  std::vector<int> buckets(10);
  for (int i = 0; i < 20000; ++i) ++buckets[os::Random(10)];
  for (int n : buckets) {
    EXPECT_GT(n, 1600);
    EXPECT_LT(n, 2400);
  }
}

TEST(OsRandom, ThreadsDrawTheirOwnSequences) {
  std::vector<std::vector<uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn)
    threads.emplace_back([&d] {
      for (int i = 0; i < 64; ++i) d.push_back(os::Random(0xFFFFFFFFu));
    });
  for (std::thread& t : threads) t.join();
  std::set<std::vector<uint32_t>> distinct(drawn.begin(), drawn.end());
  EXPECT_EQ(distinct.size(), drawn.size());
}

TEST(OsRandom, AnInstalledSourceDecidesUntilTakenOut) {
  auto previous = os::SetRandomSource(std::make_unique<Scripted>());
  std::uint32_t seen = 0;
  std::thread([&] { seen = os::Random(3000); }).join();
  EXPECT_EQ(seen, 2999u);
  EXPECT_EQ(os::Random(7), 6u);
  os::SetRandomSource(std::move(previous));
  bool below = false;
  for (int i = 0; i < 100 && !below; ++i) below = os::Random(7) != 6;
  EXPECT_TRUE(below);
}

}  // namespace
