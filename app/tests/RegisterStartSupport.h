// What the register's start-up tests share: a scratch data home (XDG_DATA_HOME
// pointed at a fresh directory, put back afterwards), the row counts of the
// shipped lists read from the lists themselves, the harness program, and a
// fixture that starts the register as the program does, with real widgets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/RegisterProgram.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace morvinttest {

// Sets an environment variable for its lifetime (unset when Value is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// XDG_DATA_HOME at a fresh scratch directory; the register's data
// directory is DataDir() inside it.
class ScratchDataHome {
 public:
  ScratchDataHome();
  const std::string& Home() const { return dir_.Path(); }
  std::string DataDir() const { return dir_.Path() + "/morvint"; }

 private:
  os::ScopedTempDir dir_{"morvint-home"};
  ScopedEnv env_;
};

// The rows of a shipped list (its lines less the header), counted in the
// list file of the source tree.
int ListRows(const std::string& ListName);

// The harness program (app/probe), built beside the tests.
std::string ProbePath();

// A data home as a first start leaves it before anything opens a table (the
// "morvint" directory with its tables, and the seeding lock file beside it),
// seeded once per test process by the program's own seeding into a scratch
// directory that lives as long as the process (removed at its exit, never
// at the exit of a child it forked). The engines must be started.
const std::string& SeededHome();
// Copies SeededHome()'s files, with their modes, into Home, which holds no
// data directory yet.
void CopySeededHome(const std::string& Home);

// The register started the program's way over a scratch data home: the
// engines, a fresh application object, StartRegister. The main window is
// not shown until a test shows it.
class RegisterTest : public guitest::GuiTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // StartRegister on the fixture's application. With start_from_copy_ set,
  // a data home that holds no data directory yet gets a copy of
  // SeededHome() first.
  void Start();
  // Frees the forms and the application, and starts another one, as a
  // second start of the program over the same data home.
  void Restart();

  std::unique_ptr<ScratchDataHome> home_ = std::make_unique<ScratchDataHome>();
  // For fixtures that need a started register rather than its seeding:
  // seeding the three lists is about a fifth of such a case under the
  // sanitizers, and the copy holds the same bytes (only the tables' random
  // header signatures differ). The program then finds a filled directory,
  // as on a later start, so DataModule10->Seeded() says false; the tests of
  // the seeding itself leave this off.
  bool start_from_copy_ = false;

 private:
  std::unique_ptr<morvint::EngineScope> engines_;
};

}  // namespace morvinttest
