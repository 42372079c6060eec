// Seeding between real processes (the harness program, app/probe): a seeder
// killed at random points leaves no data directory or a complete one, and
// two programs started at once on an empty directory seed it once and open
// the same tables.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "app/RegisterTables.h"
#include "app/tests/RegisterStartSupport.h"
#include "engine/client/ZelDatabase.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsString.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A harness process with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const char* mode) {
  Child child;
  int fds[2];
  if (pipe(fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string path = morvinttest::ProbePath();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(mode), nullptr};
  if (posix_spawn(&child.pid, path.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

// Everything the child wrote; waits for its end (killing it after two
// minutes, so a hang fails the test instead of the run).
std::string Finish(Child& child, int* status = nullptr) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(child.out, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  close(child.out);
  int wstatus = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (waitpid(child.pid, &wstatus, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &wstatus, 0);
      ADD_FAILURE() << "the harness hung";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status) *status = wstatus;
  return text;
}

// The three tables' record counts in `dir`, opened as the program opens
// them; -1 for a table that does not open.
std::vector<int> TableCounts(const std::string& dir) {
  TZelDatabase database(nullptr);
  database.SetDatabaseName(u"MorvintCheck");
  database.SetLocation(os::Utf8ToString(dir));
  std::vector<int> counts;
  for (const morvint::TableLayout& layout : morvint::RegisterTables()) {
    TZelTable table(nullptr);
    table.SetDatabaseName(u"MorvintCheck");
    table.SetTableName(layout.TableName);
    try {
      table.Open();
      counts.push_back(table.RecordCount());
      table.Close();
    } catch (const std::exception&) {
      counts.push_back(-1);
    }
  }
  database.Close();
  return counts;
}

std::vector<int> ListCounts() {
  return {morvinttest::ListRows("Morvint.csv"), morvinttest::ListRows("Morvint08.csv"),
          morvinttest::ListRows("Morvint0308.csv")};
}

class SeedProcess : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(morvinttest::ProbePath())) << morvinttest::ProbePath();
    // The harness shows its window; run by hand, it still needs no display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  morvint::EngineScope engines_;
};

TEST_F(SeedProcess, KilledSeederLeavesNoDirectoryOrACompleteOne) {
  const unsigned seed = std::random_device{}();
  std::cout << "kill points seed " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);

  // How long a whole seeding takes here, so the kills fall inside it.
  morvinttest::ScratchDataHome timing;
  const auto started = Clock::now();
  Child whole = Spawn("seed");
  EXPECT_EQ(Finish(whole), "seeded 1\n");
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  const int rounds = zeltest::LongOrShort(60, 4);
  int complete = 0, absent = 0;
  for (int round = 0; round < rounds; ++round) {
    morvinttest::ScratchDataHome home;
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<int64_t>(0, span.count() * 11 / 10)(rng));
    Child child = Spawn("seed");
    std::this_thread::sleep_for(delay);
    kill(child.pid, SIGKILL);
    Finish(child);
    const std::vector<int> after_kill = fs::exists(home.DataDir()) ? TableCounts(home.DataDir()) : std::vector<int>{};
    if (after_kill.empty())
      ++absent;
    else {
      ++complete;
      EXPECT_EQ(after_kill, ListCounts()) << "round " << round << " after " << delay.count() << " us";
    }
    // The next start finishes the work (or finds it done).
    Child next = Spawn("seed");
    EXPECT_EQ(Finish(next), after_kill.empty() ? "seeded 1\n" : "seeded 0\n") << "round " << round;
    EXPECT_FALSE(fs::exists(home.DataDir() + ".staging")) << "round " << round;
    EXPECT_EQ(TableCounts(home.DataDir()), ListCounts()) << "round " << round;
  }
  std::cout << rounds << " kills: " << absent << " left no directory, " << complete << " a complete one"
            << std::endl;
}

TEST_F(SeedProcess, TwoProgramsAtOnceSeedOnceAndOpenTheSameTables) {
  morvinttest::ScratchDataHome home;
  Child first = Spawn("start");
  Child second = Spawn("start");
  int first_status = 0, second_status = 0;
  const std::string a = Finish(first, &first_status);
  const std::string b = Finish(second, &second_status);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << a;
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0) << b;
  const bool a_seeded = a.find("seeded 1\n") != std::string::npos;
  const bool b_seeded = b.find("seeded 1\n") != std::string::npos;
  EXPECT_NE(a_seeded, b_seeded) << a << "---\n" << b;
  std::ostringstream counts;
  const std::vector<int> expected = ListCounts();
  counts << "counts " << expected[0] << " " << expected[1] << " " << expected[2] << "\n";
  EXPECT_NE(a.find(counts.str()), std::string::npos) << a;
  EXPECT_NE(b.find(counts.str()), std::string::npos) << b;
  EXPECT_NE(a.find("painted\n"), std::string::npos) << a;
  EXPECT_NE(b.find("painted\n"), std::string::npos) << b;
  EXPECT_FALSE(fs::exists(home.DataDir() + ".staging"));
}

}  // namespace
