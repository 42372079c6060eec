/*
 * Tests the series of numbered log files that TKxLog writes next to its configured path, where
 * dir/Log.txt becomes dir/Log0001.txt, Log0002.txt and so on. Each test gets a fresh temporary
 * directory and a fixed clock, so the file names and the timestamps in each line are predictable.
 * Setting a severity threshold of 0 or more opens the log. Opening prunes old files of the series,
 * starts a new numbered file and, once a size limit is passed, rotates to the next number.
 */
#include "engine/foundation/services/KxLog.h"
#include "platform/os/OsTempDir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/os/OsCodePage.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the CRLF line ends byte for byte, so the tests compare exactly what the log
  // wrote.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Injected as the log's clock, so every written line carries the same timestamp, with the 42
// milliseconds padded to .042.
zel::LocalDateTime FixedTime() {
  zel::LocalDateTime t;
  t.Year = 2024;
  t.Month = 3;
  t.Day = 5;
  t.Hour = 7;
  t.Minute = 8;
  t.Second = 9;
  t.Millisecond = 42;
  return t;
}

// A log whose series lives in a fresh directory: dir/Log.txt.
class GeneralLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The severity test expects its non-ASCII text encoded in this code page, so the code page is
    // set before the log is used.
    os::SetAnsiCodePage(os::kCodePage1250);
    log_.SetFilePath(os::Utf8ToString(dir_ + "/Log.txt"));
    log_.SetClock(FixedTime);
  }
  void TearDown() override {
    // Closes the open file before the fixture's members, the temporary directory among them, are
    // destroyed.
    log_.CloseLogFile();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Builds the names the series uses, "Log" plus four zero-padded digits, so 8 gives Log0008.txt.
  std::string Numbered(int n) const {
    char name[32];
    snprintf(name, sizeof(name), "Log%04d.txt", n);
    return name;
  }
  // Writes the file's own name as its content, so a test can tell where a file moved when the
  // series renumbers.
  void Touch(const std::string& name) { std::ofstream(Path(name)) << name; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration order is unspecified; sorting makes the vector comparisons order
    // independent.
    std::sort(names.begin(), names.end());
    return names;
  }

  os::ScopedTempDir tmp_{"kxlog"};
  // Declared after tmp_ because it is initialised from tmp_'s path; member declaration order
  // decides initialisation order.
  std::string dir_ = tmp_.Path();
  TKxLog log_;
};

TEST_F(GeneralLog, StartsClosedWithTheDefaults) {
  TKxLog log;
  // A threshold of -1 means closed; the Log call below must not create anything.
  EXPECT_EQ(log.SeverityThreshold(), -1);
  EXPECT_EQ(log.LogFileCount(), 5);
  EXPECT_EQ(log.LogFileSize(), 20480000);
  EXPECT_EQ(log.LogFormat(), lfFormatted);
  EXPECT_EQ(os::StringToUtf8(log.FilePath()), "%TEMP%\\Log.txt");
  EXPECT_TRUE(log.CurrentFileName().empty());
  log.Log(0, u"Page Manager", u"nothing is written while closed");
}

TEST_F(GeneralLog, OpeningKeepsTheNewestFilesOfTheSeries) {
  for (int n = 1; n <= 7; ++n) Touch(Numbered(n));
  log_.SetSeverityThreshold(0);
  // Seven files and the default count of 5: opening adds Log0008 and keeps only the newest four
  // old ones, 0004 to 0007.
  EXPECT_EQ(Files(), (std::vector<std::string>{Numbered(4), Numbered(5), Numbered(6), Numbered(7), Numbered(8)}));
  EXPECT_EQ(ReadFile(Path(Numbered(8))), "");
}

TEST_F(GeneralLog, NumbersStartAgainAfter9999) {
  Touch(Numbered(9997));
  Touch(Numbered(9998));
  Touch(Numbered(9999));
  log_.SetLogFileCount(3);
  log_.SetSeverityThreshold(0);
  // The next number after 9999 would be 10000, so the series starts again at 1. The two kept files
  // are renumbered to 0001 and 0002, which the file contents below confirm, and the new file is
  // 0003.
  EXPECT_EQ(Files(), (std::vector<std::string>{Numbered(1), Numbered(2), Numbered(3)}));
  EXPECT_EQ(ReadFile(Path(Numbered(1))), Numbered(9998));
  EXPECT_EQ(ReadFile(Path(Numbered(2))), Numbered(9999));
  EXPECT_EQ(ReadFile(Path(Numbered(3))), "");
}

TEST_F(GeneralLog, FilesOutsideTheSeriesAreNeverTouched) {
  // Each of these differs from "Log" plus exactly four digits plus ".txt", or uses number 0000, so
  // none belongs to the series.
  const std::vector<std::string> strangers = {"Log0000.txt", "Logabcd.txt", "Log12a4.txt", "Log001.txt",
                                               "Log00001.txt", "Other0001.txt"};
  for (const auto& name : strangers) Touch(name);
  Touch(Numbered(3));
  log_.SetLogFileCount(1);
  log_.SetSeverityThreshold(0);
  std::vector<std::string> expected = strangers;
  // 0003 was the series' only file: it goes, and the empty series starts at 1.
  expected.push_back(Numbered(1));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
}

TEST_F(GeneralLog, SeverityUpToTheThresholdIsWritten) {
  log_.SetSeverityThreshold(2);
  log_.Log(1, u"Page Manager", u"Cache limit %d KB", {512});
  log_.Log(2, u"Page Manager", u"warned");
  log_.Log(3, u"Page Manager", u"too detailed");
  log_.Log(0, u"Page Manager", u"T\u0151bl\u00E1zat");  // written in code page 1250
  // Threshold 2 admits severities 0, 1 and 2, and severity 3 is dropped. Severity 1 is tagged ERR,
  // 2 is tagged War and 0 gets four spaces. The {512} argument fills the %d.
  EXPECT_EQ(ReadFile(Path(Numbered(1))),
            "ERR 2024-03-05 07:08:09.042 Cache limit 512 KB\r\n"
            "War 2024-03-05 07:08:09.042 warned\r\n"
            "    2024-03-05 07:08:09.042 T\xF5" "bl\xE1zat\r\n");
}

TEST_F(GeneralLog, CsvFilesBeginWithTheHeaderAlsoAfterARotation) {
  log_.SetLogFormat(lfCSV);
  log_.SetLogHeader(u"Station %d", {7});
  // A 60-byte limit is small enough that the header plus one line already exceed it.
  log_.SetLogFileSize(60);
  log_.SetSeverityThreshold(3);
  // Header and first line pass the limit, so the second line starts file 0002.
  log_.Log(1, u"Page Manager", u"first");
  log_.Log(3, u"Page Manager", u"second");
  // The fixed column names are quoted, and the formatted user header follows as the last column.
  const std::string header = "\"SEVERITY\";\"TIMESTAMP\";\"SUBSYSTEM\";Station 7\r\n";
  EXPECT_EQ(ReadFile(Path(Numbered(1))), header + "ERR;2024-03-05 07:08:09.042;Page Manager;first\r\n");
  EXPECT_EQ(ReadFile(Path(Numbered(2))), header + "   ;2024-03-05 07:08:09.042;Page Manager;second\r\n");
  EXPECT_EQ(os::StringToUtf8(log_.CurrentFileName()), Path(Numbered(2)));
}

TEST_F(GeneralLog, AnUncreatableFileLeavesTheLogClosed) {
  // A regular file named blocker cannot hold a subdirectory, so creating the log path below it
  // fails.
  Touch("blocker");
  log_.SetFilePath(os::Utf8ToString(Path("blocker/sub/Log.txt")));
  try {
    log_.SetSeverityThreshold(0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(os::StringToUtf8(e.Message()), "Cannot create log file \"" + Path("blocker/sub/Log0001.txt") + "\"");
  }
  // After the failure the threshold stays at -1 and no file name is reported, so the log counts as
  // closed.
  EXPECT_EQ(log_.SeverityThreshold(), -1);
  EXPECT_TRUE(log_.CurrentFileName().empty());
}

TEST_F(GeneralLog, EveryOpeningStartsANewFile) {
  log_.SetSeverityThreshold(0);
  log_.Log(0, u"x", u"a");
  // Changing the threshold of an open log keeps its current file; only going to -1 and back opens
  // Log0002.
  log_.SetSeverityThreshold(1);  // already open: same file
  log_.SetSeverityThreshold(-1);
  log_.SetSeverityThreshold(0);
  EXPECT_EQ(Files(), (std::vector<std::string>{Numbered(1), Numbered(2)}));
}

}  // namespace
