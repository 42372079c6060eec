// The register's real start-up over a scratch data directory: the first
// start seeds and opens the tables in order, a second start seeds nothing,
// and a directory that cannot be used is said once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "app/DataDirectory.h"
#include "app/DataModule10.h"
#include "app/Form1.h"
#include "app/TableSeeder.h"
#include "app/tests/RegisterStartSupport.h"
#include "engine/client/ZelDatabase.h"
#include "platform/gui/GuiStyles.h"
#include "platform/os/OsString.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;
using morvinttest::ListRows;

class RegisterStartup : public morvinttest::RegisterTest {
 protected:
  // Records the order in which the tables open.
  void WatchOpens() {
    for (TZelTable* table : {DataModule10->tbl_03, DataModule10->tbl_08, DataModule10->tbl_0308})
      table->AfterOpen = [this](TDataSet& DataSet) { opened_.push_back(DataSet.Name()); };
  }
  std::vector<String> opened_;
};

TEST_F(RegisterStartup, FirstStartSeedsOnceAndOpensTheTablesInOrder) {
  Start();
  ASSERT_NE(Form1, nullptr);
  ASSERT_NE(DataModule10, nullptr);
  EXPECT_EQ(app()->MainForm(), Form1);
  EXPECT_EQ(app()->Title(), u"Morvintódok jegyzéke");
  EXPECT_EQ(TStyleManager::ActiveStyleName(), u"Iceberg Classico");
  EXPECT_FALSE(Form1->Widget()->isVisible());  // created hidden

  EXPECT_TRUE(DataModule10->DataDirectoryReady());
  EXPECT_TRUE(DataModule10->Seeded());
  EXPECT_EQ(DataModule10->ZelDatabase1->Location(), os::Utf8ToString(home_->DataDir()));
  EXPECT_TRUE(fs::exists(home_->DataDir()));
  EXPECT_FALSE(fs::exists(home_->DataDir() + ".staging"));
  // Nothing is opened while the forms are made.
  EXPECT_FALSE(DataModule10->tbl_03->Active());
  EXPECT_FALSE(DataModule10->tbl_08->Active());
  EXPECT_FALSE(DataModule10->tbl_0308->Active());

  WatchOpens();
  Form1->Show();
  guitest::ProcessEvents();
  EXPECT_EQ(opened_, (std::vector<String>{u"tbl_03", u"tbl_08", u"tbl_0308"}));
  EXPECT_EQ(DataModule10->tbl_03->RecordCount(), ListRows("Morvint.csv"));
  EXPECT_EQ(DataModule10->tbl_08->RecordCount(), ListRows("Morvint08.csv"));
  EXPECT_EQ(DataModule10->tbl_0308->RecordCount(), ListRows("Morvint0308.csv"));
  // Each opens on its index at start: the first record is the lowest code.
  DataModule10->tbl_03->First();
  EXPECT_EQ(DataModule10->tbl_03->FieldByName(u"KOD").AsString(), u"0110");
  DataModule10->tbl_0308->First();
  EXPECT_EQ(DataModule10->tbl_0308->FieldByName(u"KOD03").AsString(), u"0110");
}

TEST_F(RegisterStartup, SecondStartSeedsNothingAndKeepsChanges) {
  Start();
  Form1->Show();
  TZelTable* codes08 = DataModule10->tbl_08;
  codes08->First();
  const String code = codes08->FieldByName(u"KOD").AsString();
  codes08->Edit();
  codes08->FieldByName(u"MEGNEV").SetAsString(u"Átírt név, ő és ű");
  codes08->Post();

  Restart();
  EXPECT_TRUE(DataModule10->DataDirectoryReady());
  EXPECT_FALSE(DataModule10->Seeded());
  Form1->Show();
  codes08 = DataModule10->tbl_08;
  codes08->First();
  EXPECT_EQ(codes08->FieldByName(u"KOD").AsString(), code);
  EXPECT_EQ(codes08->FieldByName(u"MEGNEV").AsString(), u"Átírt név, ő és ű");
  EXPECT_EQ(codes08->RecordCount(), ListRows("Morvint08.csv"));
}

TEST_F(RegisterStartup, UnusableDataDirectoryIsSaidOnceAndTheWindowStillOpens) {
  std::ofstream(home_->DataDir()) << "nem könyvtár";
  auto seen = guitest::AnswerNextMessageBox("OK");
  Start();
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->caption, QString("Hiba történt:"));
  EXPECT_TRUE(seen->text.contains(QString::fromStdString(home_->DataDir()))) << seen->text.toStdString();
  EXPECT_TRUE(seen->text.endsWith(" !!!")) << seen->text.toStdString();
  EXPECT_FALSE(DataModule10->DataDirectoryReady());

  Form1->Show();
  guitest::ProcessEvents();
  EXPECT_TRUE(guitest::NoMessageBox());
  EXPECT_TRUE(Form1->Widget()->isVisible());
  EXPECT_FALSE(DataModule10->tbl_03->Active());
  EXPECT_FALSE(DataModule10->tbl_08->Active());
  EXPECT_FALSE(DataModule10->tbl_0308->Active());
  // The file is left as it was.
  std::ifstream in(home_->DataDir());
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "nem könyvtár");
}

TEST_F(RegisterStartup, GlobalsAreClearedWithTheApplication) {
  Start();
  ASSERT_NE(Form1, nullptr);
  DestroyApp();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(DataModule10, nullptr);
}

// Every file under Root by its path from there: its mode and its bytes, with
// each table header signature (a count of 40, then 40 UTF-16 letters a-z
// with 'z', 'e', 'l' at 7, 24 and 37) blanked, since those are random by
// design. Signatures counts the ones blanked.
struct TreeFile {
  fs::perms Mode;
  std::string Bytes;
  bool operator==(const TreeFile&) const = default;
};
std::map<std::string, TreeFile> ReadTree(const std::string& Root, int& Signatures) {
  std::map<std::string, TreeFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(Root)) {
    TreeFile file{entry.status().permissions(), {}};
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      file.Bytes.assign(std::istreambuf_iterator<char>(in), {});
      std::string& b = file.Bytes;
      auto letter = [&b](size_t at, char expected) {
        return b[at] == (expected ? expected : b[at]) && b[at] >= 'a' && b[at] <= 'z' && b[at + 1] == 0;
      };
      for (size_t at = 0; at + 82 <= b.size(); ++at) {
        if (b[at] != 40 || b[at + 1] != 0) continue;
        bool signature = true;
        for (size_t i = 0; i < 40 && signature; ++i)
          signature = letter(at + 2 + 2 * i, i == 7 ? 'z' : i == 24 ? 'e' : i == 37 ? 'l' : 0);
        if (!signature) continue;
        for (size_t i = 0; i < 40; ++i) b[at + 2 + 2 * i] = '?';
        ++Signatures;
        at += 81;
      }
    }
    files[fs::relative(entry.path(), Root).string()] = std::move(file);
  }
  return files;
}

// The fixtures that start from a copy of the once-seeded home find what the
// program's own first start leaves, in files of their own.
TEST_F(RegisterStartup, CopiedSeedingIsWhatAFreshSeedingLeaves) {
  os::ScopedTempDir fresh("morvint-fresh"), copied("morvint-copied");
  ASSERT_TRUE(morvint::DataDirectory(fresh.Path() + "/morvint").Prepare([](const std::string& Staging) {
    morvint::SeedTables(Staging);
  }));
  morvinttest::CopySeededHome(copied.Path());
  int freshSignatures = 0, copiedSignatures = 0;
  const auto expected = ReadTree(fresh.Path(), freshSignatures);
  const auto got = ReadTree(copied.Path(), copiedSignatures);
  EXPECT_GT(freshSignatures, 0) << "no header signature was found to blank";
  EXPECT_EQ(copiedSignatures, freshSignatures);
  ASSERT_TRUE(expected.count("morvint.lock"));
  ASSERT_TRUE(expected.count("morvint"));
  std::vector<std::string> expectedNames, gotNames;
  for (const auto& [name, file] : expected) expectedNames.push_back(name);
  for (const auto& [name, file] : got) gotNames.push_back(name);
  ASSERT_EQ(gotNames, expectedNames);
  for (const auto& [name, file] : expected) {
    const TreeFile& other = got.at(name);
    EXPECT_EQ(other.Mode, file.Mode) << name;
    EXPECT_EQ(other.Bytes.size(), file.Bytes.size()) << name;
    const auto differs = std::mismatch(file.Bytes.begin(), file.Bytes.end(), other.Bytes.begin(), other.Bytes.end());
    EXPECT_TRUE(other.Bytes == file.Bytes) << name << " differs first at byte " << (differs.first - file.Bytes.begin());
    // A case writes its tables: a link to the once-seeded file, hard or
    // symbolic, would carry its changes into every later case's copy.
    EXPECT_FALSE(fs::equivalent(copied.Path() + "/" + name, morvinttest::SeededHome() + "/" + name)) << name;
  }
}

// A forked child that ends through exit() (a death test, a helper that
// forks) runs the process's static destructors too: the seeding must
// outlive it for the cases after it.
TEST_F(RegisterStartup, AChildThatExitsLeavesItsParentsSeeding) {
  const std::string seeded = morvinttest::SeededHome();
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs::exists(seeded + "/morvint")) << seeded;
  EXPECT_TRUE(fs::exists(seeded + "/morvint.lock")) << seeded;
}

}  // namespace
