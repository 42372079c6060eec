#include <gtest/gtest.h>

#include <thread>

#include "platform/os/OsRandom.h"
#include "platform/os/OsSync.h"
#include "platform/os/OsTime.h"

namespace {

TEST(OsTime, TickDifferenceSurvivesWrap) {
  EXPECT_EQ(os::TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
  uint32_t start = os::GetTickCount();
  os::Sleep(15);
  EXPECT_GE(os::TicksSince(start), 10u);
}

// The coarse clock counts the same milliseconds, only in steps of the
// kernel's tick: stamps of it measure a delay as the fine clock does, within
// a tick or two. A coarse reading is compared with fine ones taken on both
// sides of it, as signed differences: a tick (or the thread being put aside)
// between a fine reading and a later coarse one leaves the coarse one ahead
// of it, which as an unsigned difference reads as four billion.
TEST(OsTime, CoarseTicksFollowTheFineOnes) {
  const uint32_t before = os::GetTickCount();
  const uint32_t coarse = os::GetCoarseTickCount();
  const uint32_t after = os::GetTickCount();
  EXPECT_GE(int32_t(os::TicksBetween(coarse, after)), 0);
  EXPECT_LE(int32_t(os::TicksBetween(coarse, before)), 20);
  os::Sleep(15);
  EXPECT_GE(os::TicksBetween(coarse, os::GetCoarseTickCount()), 10u);
}

TEST(OsSync, EventWakesWaiterAndAutoResets) {
  os::Event event(false);
  std::thread setter([&] {
    os::Sleep(5);
    event.Set();
  });
  EXPECT_TRUE(event.WaitFor(5000));
  setter.join();
  EXPECT_FALSE(event.WaitFor(1));  // auto-reset: consumed by the first wait

  os::Event manual(true, true);
  EXPECT_TRUE(manual.WaitFor(0));
  EXPECT_TRUE(manual.WaitFor(0));
  manual.Reset();
  EXPECT_FALSE(manual.WaitFor(1));
}

TEST(OsSync, CriticalSectionIsReentrant) {
  os::CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
}

TEST(OsRandom, InjectedSourceMakesDrawsRepeatable) {
  auto draw = [] {
    std::vector<uint32_t> v;
    for (int i = 0; i < 8; ++i) v.push_back(os::Random(1000));
    return v;
  };
  auto old = os::SetRandomSource(std::make_unique<os::SeededRandom>(42));
  auto first = draw();
  os::SetRandomSource(std::make_unique<os::SeededRandom>(42));
  EXPECT_EQ(draw(), first);
  for (uint32_t x : first) EXPECT_LT(x, 1000u);
  EXPECT_EQ(os::Random(0), 0u);
  os::SetRandomSource(std::move(old));
}

}  // namespace
