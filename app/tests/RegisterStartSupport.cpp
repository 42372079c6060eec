#include "app/tests/RegisterStartSupport.h"
#include "app/DataDirectory.h"
#include "app/TableSeeder.h"
#include "engine/testsupport/ZelSourceRoot.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace morvinttest {

ScopedEnv::ScopedEnv(const char* Name, const char* Value) : name_(Name) {
  if (const char* old = std::getenv(Name)) old_ = old;
  if (Value)
    setenv(Name, Value, 1);
  else
    unsetenv(Name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScratchDataHome::ScratchDataHome() : env_("XDG_DATA_HOME", dir_.Path().c_str()) {}

int ListRows(const std::string& ListName) {
  std::ifstream in(std::string(zeltest::SourceRoot()) + "/app/data/" + ListName);
  EXPECT_TRUE(in) << ListName;
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines - 1;
}

std::string ProbePath() {
  const char* base = std::getenv("ZEL_TEST_HELPER_DIR");
  return std::string(base ? base : ".") + "/app/morvint_probe";
}

const std::string& SeededHome() {
  static os::ScopedTempDir* const home = new os::ScopedTempDir("morvint-seeded");
  // Removed by the process that made it only: a forked child that ends
  // through exit() runs these destructors too, and the parent's later cases
  // still copy from here.
  static const struct Remover {
    pid_t owner = getpid();
    ~Remover() {
      if (getpid() == owner) delete home;
    }
  } remover;
  (void)remover;
  static const bool seeded = [] {
    // The call the data module makes at a first start.
    morvint::DataDirectory(home->Path() + "/morvint").Prepare([](const std::string& Staging) {
      morvint::SeedTables(Staging);
    });
    return true;
  }();
  (void)seeded;
  return home->Path();
}

void CopySeededHome(const std::string& Home) {
  namespace fs = std::filesystem;
  // A directory copied recursively is made with its source's mode, a file
  // keeps its permissions.
  fs::copy(SeededHome(), Home, fs::copy_options::recursive);
}

void RegisterTest::SetUp() {
  engines_ = std::make_unique<morvint::EngineScope>();
  guitest::GuiTest::SetUp();
}

// Terminate asks Qt to leave its loop; with no loop running, Qt keeps that
// request and every later modal loop of the process (a message box) would
// end at once. A loop run and left here takes it back.
static void ForgetQuitRequest() {
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

void RegisterTest::TearDown() {
  if (app() && app()->Terminated()) ForgetQuitRequest();
  guitest::GuiTest::TearDown();
  engines_.reset();
}

void RegisterTest::Start() {
  if (start_from_copy_ && !std::filesystem::exists(home_->DataDir())) CopySeededHome(home_->Home());
  morvint::StartRegister(*app());
}

void RegisterTest::Restart() {
  if (app() && app()->Terminated()) ForgetQuitRequest();
  guitest::GuiTest::TearDown();
  guitest::GuiTest::SetUp();
  Start();
}

}  // namespace morvinttest
