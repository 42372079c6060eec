// Where the data directory is, how it is made, and when it is seeded; the
// seeder here is a stand-in that writes one file (the real tables are
// seeded in the start-up tests), so these cases stay quick.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/DataDirectory.h"
#include "app/TableSeeder.h"
#include "app/tests/RegisterStartSupport.h"
#include "platform/os/OsString.h"

namespace {

namespace fs = std::filesystem;
using morvint::DataDirectory;
using morvint::EDataDirectory;
using morvinttest::ScopedEnv;

void WriteFile(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return int(st.st_mode & 0777);
}

TEST(DataDirectoryLocate, FollowsTheXdgRule) {
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string passwd_home = entry->pw_dir;
  struct Case {
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    std::string expected;
  } cases[] = {
      {"/srv/adat", "/home/kata", "/srv/adat/morvint"},
      {"/srv/adat/", "/home/kata", "/srv/adat/morvint"},
      {"", "/home/kata", "/home/kata/.local/share/morvint"},
      {"relativ/adat", "/home/kata", "/home/kata/.local/share/morvint"},
      {nullptr, "/home/kata", "/home/kata/.local/share/morvint"},
      {nullptr, nullptr, passwd_home + "/.local/share/morvint"},
      {nullptr, "", passwd_home + "/.local/share/morvint"},
      {nullptr, "relativ", passwd_home + "/.local/share/morvint"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DataDirectory::Locate(), c.expected) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

class DataDirectoryTest : public testing::Test {
 protected:
  os::ScopedTempDir scratch_{"morvint-dir"};
  int seeds_ = 0;
  DataDirectory::Seeder seeder_ = [this](const std::string& staging) {
    ++seeds_;
    EXPECT_TRUE(fs::is_empty(staging));
    WriteFile(staging + "/Morvint.zelt");
  };
};

TEST_F(DataDirectoryTest, MissingDirectoryIsMadeAndSeededOnce) {
  const std::string path = scratch_.Path() + "/uj/share/morvint";
  DataDirectory dir(path);
  EXPECT_TRUE(dir.Prepare(seeder_));
  EXPECT_EQ(seeds_, 1);
  EXPECT_TRUE(fs::exists(path + "/Morvint.zelt"));
  EXPECT_EQ(Mode(scratch_.Path() + "/uj"), 0700);
  EXPECT_EQ(Mode(scratch_.Path() + "/uj/share"), 0700);
  EXPECT_EQ(Mode(path), 0700);
  EXPECT_FALSE(fs::exists(dir.StagingPath()));

  // A second start finds it filled and never seeds over it.
  WriteFile(path + "/Morvint.zelt", "changed");
  EXPECT_FALSE(dir.Prepare(seeder_));
  EXPECT_EQ(seeds_, 1);
  std::ifstream in(path + "/Morvint.zelt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "changed");
}

TEST_F(DataDirectoryTest, EmptyDirectoryIsSeededAnythingElseIsKept) {
  const std::string path = scratch_.Path() + "/morvint";
  fs::create_directory(path);
  EXPECT_TRUE(DataDirectory(path).Prepare(seeder_));
  EXPECT_TRUE(fs::exists(path + "/Morvint.zelt"));

  // Any content at all counts: a directory with one stray file is not
  // seeded (its missing tables fail when opened).
  const std::string other = scratch_.Path() + "/masik";
  fs::create_directory(other);
  WriteFile(other + "/.rejtett");
  EXPECT_FALSE(DataDirectory(other).Prepare(seeder_));
  EXPECT_EQ(seeds_, 1);
  EXPECT_FALSE(fs::exists(other + "/Morvint.zelt"));
}

TEST_F(DataDirectoryTest, StagingLeftByAKilledSeederIsRemovedFirst) {
  DataDirectory dir(scratch_.Path() + "/morvint");
  fs::create_directory(dir.StagingPath());
  WriteFile(dir.StagingPath() + "/Morvint.zelt", "half");
  EXPECT_TRUE(dir.Prepare(seeder_));  // the seeder checks it got an empty directory
  EXPECT_FALSE(fs::exists(dir.StagingPath()));
}

TEST_F(DataDirectoryTest, UnusableDirectoryIsOneClearError) {
  struct Case {
    const char* what;
    std::function<std::string()> make;  // the data directory's path
    const char16_t* reason;
  } cases[] = {
      {"a file in its place",
       [&] {
         WriteFile(scratch_.Path() + "/fajl");
         return scratch_.Path() + "/fajl";
       },
       u"nem könyvtár"},
      {"a file in place of a parent",
       [&] {
         WriteFile(scratch_.Path() + "/szulo");
         return scratch_.Path() + "/szulo/share/morvint";
       },
       u"nem hozható létre"},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    try {
      DataDirectory(path).Prepare(seeder_);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EDataDirectory& e) {
      const String text = e.Message();
      EXPECT_NE(text.find(os::Utf8ToString(path)), String::npos) << c.what << ": " << e.what();
      EXPECT_NE(text.find(c.reason), String::npos) << c.what << ": " << e.what();
      EXPECT_EQ(text.substr(text.size() - 4), u" !!!") << e.what();
    }
  }
  EXPECT_EQ(seeds_, 0);
}

TEST_F(DataDirectoryTest, UnreadableOrUnwritableDirectoryIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads and writes every directory";
  const std::string path = scratch_.Path() + "/morvint";
  fs::create_directory(path);
  WriteFile(path + "/Morvint.zelt");
  for (int mode : {0000, 0500, 0300}) {
    chmod(path.c_str(), mode_t(mode));
    EXPECT_THROW(DataDirectory(path).Prepare(seeder_), EDataDirectory) << std::oct << mode;
  }
  chmod(path.c_str(), 0700);
}

TEST_F(DataDirectoryTest, FailedSeedingLeavesNothingBehind) {
  DataDirectory dir(scratch_.Path() + "/morvint");
  try {
    dir.Prepare([](const std::string& staging) {
      WriteFile(staging + "/Morvint.zelt");
      throw Exception(u"a lemez megtelt");
    });
    ADD_FAILURE() << "accepted";
  } catch (const EDataDirectory& e) {
    EXPECT_NE(e.Message().find(u"a lemez megtelt"), String::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir.Path()));
  EXPECT_FALSE(fs::exists(dir.StagingPath()));
  // The next start seeds as if nothing had happened.
  EXPECT_TRUE(dir.Prepare(seeder_));
}

// Links in the way are never followed into what they point at: a linked
// staging directory is removed as a link, a linked data directory with
// content is used as it is, and one linked to an empty directory is never
// replaced by a new directory (the user's link stays).
TEST_F(DataDirectoryTest, LinksNeverLeadToForeignContentBeingSeededOverOrRemoved) {
  const std::string outside = scratch_.Path() + "/kulso";
  fs::create_directory(outside);
  WriteFile(outside + "/sajat.txt", "mine");

  DataDirectory staged(scratch_.Path() + "/a/morvint");
  fs::create_directories(scratch_.Path() + "/a");
  fs::create_directory_symlink(outside, staged.StagingPath());
  EXPECT_TRUE(staged.Prepare(seeder_));
  EXPECT_TRUE(fs::exists(outside + "/sajat.txt"));
  EXPECT_FALSE(fs::exists(outside + "/Morvint.zelt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged.StagingPath())));

  DataDirectory linked(scratch_.Path() + "/b/morvint");
  fs::create_directories(scratch_.Path() + "/b");
  fs::create_directory_symlink(outside, linked.Path());
  EXPECT_FALSE(linked.Prepare(seeder_));
  EXPECT_EQ(seeds_, 1);
  EXPECT_FALSE(fs::exists(outside + "/Morvint.zelt"));

  const std::string empty = scratch_.Path() + "/ures";
  fs::create_directory(empty);
  DataDirectory to_empty(scratch_.Path() + "/c/morvint");
  fs::create_directories(scratch_.Path() + "/c");
  fs::create_directory_symlink(empty, to_empty.Path());
  try {
    to_empty.Prepare(seeder_);
  } catch (const EDataDirectory& e) {
    EXPECT_EQ(e.Message().substr(e.Message().size() - 4), u" !!!") << e.what();
  }
  EXPECT_TRUE(fs::is_symlink(to_empty.Path()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to_empty.StagingPath())));
  EXPECT_TRUE(fs::exists(outside + "/sajat.txt"));
}

// The real seeder over damaged lists: the error names the list and the
// line, and neither the staging directory nor a data directory remains.
TEST(DataDirectorySeeding, DamagedListLeavesNoDirectory) {
  morvint::EngineScope engines;
  os::ScopedTempDir scratch("morvint-seed");
  DataDirectory dir(scratch.Path() + "/morvint");
  struct Case {
    const char* what;
    int table;
    std::string text;
    const char16_t* expected;
  } cases[] = {
      {"crosswalk field missing", 2, "KOD03;MEGNEV03;KOD08;MEGNEV08\n1110;a;1110;b\n1121;c;1121\n",
       u"Morvint0308.csv, 3. sor"},
      {"code repeated in a unique index", 1, "KOD;MEGNEV;LEIRAS\n1110;a;\n1121;b;\n1110;c;\n",
       u"Morvint08.csv, 4. sor"},
  };
  for (const Case& c : cases) {
    morvint::ListSource lists = [&](const morvint::TableLayout& table) {
      return &table == &morvint::RegisterTables()[size_t(c.table)] ? c.text : morvint::ShippedListText(table);
    };
    try {
      dir.Prepare([&](const std::string& staging) { morvint::SeedTables(staging, lists); });
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EDataDirectory& e) {
      EXPECT_NE(e.Message().find(c.expected), String::npos) << c.what << ": " << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.Path())) << c.what;
    EXPECT_FALSE(fs::exists(dir.StagingPath())) << c.what;
  }
}

}  // namespace
