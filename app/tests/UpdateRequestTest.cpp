// The update request through the main window's menu: the request file in
// the data directory, a fake updater in a scratch program directory that
// records its arguments and working directory, and every way the updater
// can fail to start, after which the program goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <QAction>

#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/UpdateRequest.h"
#include "app/tests/RegisterStartSupport.h"
#include "app/tests/UUDecode.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The plain lines the updater expects, as bytes (ó and é one byte each).
const std::vector<std::string> kPlainLines = {
    "PROGRAM NAME    : Morvint\xF3" "dok jegyz\xE9ke",
    "PROGRAM VERSION : 2.0.0.0",
    "SERVER DIR      : anon_ftp/updatesb",
    "SERVER INF FILE : Morvint.cfg",
    "AFTER RUN       : Morvint.exe",
    "PROXY USING     : 0",
    "PROXY HOST      : Nil",
    "PROXY USER      : Nil",
    "PROXY PASSWORD  : Nil",
    "PROXY PORT      : Nil",
    "PROXY TYPE      : Nil",
};

// The calling thread without the superuser's right to write past file
// permissions, for the object's lifetime: a test run as root still meets a
// directory it cannot write. Only the effective set shrinks, so the right
// comes back at the end.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    saved_ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!saved_ok_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutPermissionOverride() {
    if (saved_ok_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool saved_ok_ = false;
};

// True when a file can be made in Directory right now.
bool CanCreateIn(const std::string& Directory) {
  const std::string probe = Directory + "/.write-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

constexpr const char* kFailure = "Update.exe program nem található vagy nem indítható !!!";

class UpdateRequest : public morvinttest::RegisterTest {
 protected:
  UpdateRequest() { start_from_copy_ = true; }
  void SetUp() override {
    RegisterTest::SetUp();
    Start();
    ASSERT_TRUE(DataModule10->DataDirectoryReady());
    Form1->SetProgramDirectory(os::Utf8ToString(program_.Path()));
  }

  std::string DataDir() const { return DataModule10->DataDirectoryPath(); }
  std::string Request() const { return DataDir() + "/update.nfo"; }
  std::string Record() const { return record_.File("record"); }

  // A program that writes its arguments, one per line in brackets, and
  // its working directory to Record(), then ends.
  void MakeUpdater(const std::string& Directory, fs::perms Permissions = fs::perms(0755)) {
    const std::string path = Directory + "/Update.exe";
    std::ofstream(path) << "#!/bin/sh\n"
                           "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd; } > '"
                        << Record() << ".tmp' && mv '" << Record() << ".tmp' '" << Record() << "'\n";
    fs::permissions(path, Permissions);
  }
  // Waits up to ten seconds for the updater's record.
  bool WaitForRecord() {
    for (int i = 0; i < 1000 && !fs::exists(Record()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(Record());
  }
  // The request asked for from the menu, answering the message box that
  // follows when ExpectBox is set; the box seen.
  std::shared_ptr<guitest::SeenBox> RequestFromMenu(bool ExpectBox) {
    std::shared_ptr<guitest::SeenBox> seen;
    if (ExpectBox) seen = guitest::AnswerNextMessageBox("OK");
    // As the user's choice arrives: through the menu's action, where an
    // exception of the handler goes to the application.
    Form1->Keress3->Action()->trigger();
    guitest::ProcessEvents();
    return seen ? seen : std::make_shared<guitest::SeenBox>();
  }

  os::ScopedTempDir program_{"morvint-program"};
  os::ScopedTempDir record_{"morvint-record"};
};

TEST_F(UpdateRequest, FileHoldsTheElevenEncodedLinesAndTheUpdaterTakesOver) {
  MakeUpdater(program_.Path());
  RequestFromMenu(false);
  EXPECT_TRUE(app()->Terminated());
  EXPECT_TRUE(guitest::NoMessageBox()) << "no exit question on this path";
  ASSERT_TRUE(WaitForRecord());
  EXPECT_EQ(ReadAll(Record()), "1\n[update.nfo]\n" + DataDir() + "\n");

  const std::string first = ReadAll(Request());
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = first.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(first.substr(at, end - at));
  EXPECT_EQ(at, first.size()) << "every line, the last included, ends with CR LF";
  ASSERT_EQ(lines.size(), 11u);
  for (size_t i = 0; i < lines.size(); ++i) {
    for (char c : lines[i]) {
      EXPECT_GE(c, 0x20) << i;
      EXPECT_LE(c, 0x60) << i;
    }
    EXPECT_EQ(morvinttest::UUDecodeLine(lines[i]), kPlainLines[i]) << i;
  }
  EXPECT_EQ(lines[0].size(), 53u);
  EXPECT_EQ(lines[0][0], 'F');

  // A second request leaves the same file.
  fs::remove(Record());
  Restart();
  Form1->SetProgramDirectory(os::Utf8ToString(program_.Path()));
  RequestFromMenu(false);
  EXPECT_TRUE(app()->Terminated());
  ASSERT_TRUE(WaitForRecord());
  EXPECT_EQ(ReadAll(Request()), first);
}

TEST_F(UpdateRequest, UpdaterThatCannotStartIsOneMessageAndTheProgramGoesOn) {
  const fs::path oldWorking = fs::current_path();
  os::ScopedTempDir working{"morvint-working"};
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no updater", [] {}},
      {"not executable", [&] { MakeUpdater(program_.Path(), fs::perms(0644)); }},
      {"only in the data directory", [&] { MakeUpdater(DataDir()); }},
      {"only in the working directory",
       [&] {
         MakeUpdater(working.Path());
         fs::current_path(working.Path());
       }},
      {"a directory of that name", [&] { fs::create_directory(program_.File("Update.exe")); }},
      // No program the system can execute: a shell would run these lines.
      {"commands without a program header",
       [&] {
         const std::string path = program_.File("Update.exe");
         std::ofstream(path) << "echo ran > '" << Record() << "'\n";
         fs::permissions(path, fs::perms(0755));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto seen = RequestFromMenu(true);
    fs::current_path(oldWorking);
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->caption, QString("Hiba történt:"));
    EXPECT_EQ(seen->text, QString(kFailure));
    EXPECT_EQ(seen->buttons, QStringList{"OK"});
    EXPECT_TRUE(guitest::NoMessageBox());
    EXPECT_FALSE(app()->Terminated());
    // The request stays for the next try.
    EXPECT_TRUE(fs::is_regular_file(Request()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(Record())) << "nothing was started";
    fs::remove_all(program_.File("Update.exe"));
    fs::remove(DataDir() + "/Update.exe");
  }
  // Still usable: the menu answers.
  auto no = guitest::AnswerNextMessageBox("Nem");
  Form1->Befejezs1->Click();
  EXPECT_TRUE(no->shown);
  EXPECT_FALSE(app()->Terminated());
}

TEST_F(UpdateRequest, RequestThatCannotBeWrittenIsTheInputOutputErrorAndNothingStarts) {
  MakeUpdater(program_.Path());
  app()->SetOnException({});  // the application's own handler shows it
  std::optional<WithoutPermissionOverride> readOnly;
  struct Case {
    const char* name;
    std::function<bool()> arrange;  // false when the case cannot be made here
    std::function<void()> undo;
  } cases[] = {
      {"a directory in the file's place", [&] { return fs::create_directory(Request()); },
       [&] { fs::remove(Request()); }},
      {"a data directory that cannot be written",
       [&] {
         fs::permissions(DataDir(), fs::perms(0500));
         readOnly.emplace();
         return !CanCreateIn(DataDir());
       },
       [&] {
         readOnly.reset();
         fs::permissions(DataDir(), fs::perms(0700));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.arrange()) {
      c.undo();
      // Root without the means to drop its override (a filter on capset).
      GTEST_LOG_(INFO) << c.name << ": cannot be made here";
      continue;
    }
    auto seen = RequestFromMenu(true);
    c.undo();
    EXPECT_TRUE(seen->shown);
    EXPECT_TRUE(seen->text.contains("update.nfo")) << seen->text.toStdString();
    EXPECT_TRUE(guitest::NoMessageBox()) << "one message";
    EXPECT_FALSE(app()->Terminated());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(Record())) << "nothing was started";
  }
}

TEST(UpdateRequestLines, KeysArePaddedToSixteen) {
  const std::vector<String> lines = morvint::UpdateRequestLines();
  ASSERT_EQ(lines.size(), kPlainLines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(16, 2), u": ") << i;
    EXPECT_EQ(TUUEncoder::TextBytes(lines[i]), kPlainLines[i]) << i;
  }
}

}  // namespace
