// The process's random source: the default draws stay in range and spread
// over it, on every thread; an installed source decides every draw until
// it is taken out again.
#include "platform/os/OsRandom.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// A process forked without exec copies the forking thread's generator; the
// child must draw its own numbers (a station number drawn alike in two
// children would make them one station to their lock files).
TEST(OsRandom, ForkedChildrenDrawTheirOwnSequences) {
  os::Random(10);  // the parent's generator is seeded before the forks
  std::vector<uint64_t> drawn;
  for (int child = 0; child < 3; ++child) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      const uint64_t value = (uint64_t(os::Random(0xFFFFFFFFu)) << 32) | os::Random(0xFFFFFFFFu);
      const bool written = write(fds[1], &value, sizeof value) == ssize_t(sizeof value);
      _exit(written ? 0 : 1);
    }
    close(fds[1]);
    uint64_t value = 0;
    EXPECT_EQ(read(fds[0], &value, sizeof value), ssize_t(sizeof value));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    drawn.push_back(value);
  }
  drawn.push_back((uint64_t(os::Random(0xFFFFFFFFu)) << 32) | os::Random(0xFFFFFFFFu));
  EXPECT_EQ(std::set<uint64_t>(drawn.begin(), drawn.end()).size(), drawn.size());
}

// Taking the source out while another thread draws from it leaves the
// default in charge, with nothing installed behind the caller's back.
TEST(OsRandom, TakingTheSourceOutWhileOthersDrawLeavesNoneInstalled) {
  std::atomic<bool> stop{false};
  std::thread drawer([&] {
    while (!stop.load()) os::Random(100);
  });
  for (int i = 0; i < 2000; ++i) {
    os::SetRandomSource(std::make_unique<Scripted>());
    EXPECT_EQ(os::SetRandomSource(nullptr) == nullptr, false);
    EXPECT_EQ(os::SetRandomSource(nullptr), nullptr) << "a source was installed after it was taken out";
  }
  stop = true;
  drawer.join();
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
