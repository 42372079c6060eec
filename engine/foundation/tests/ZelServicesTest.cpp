/*
 * Tests TZelServices, the per-session object that keeps the last error, writes the session log,
 * holds settings and builds stored expressions, encryptions and table-password requests. The
 * Services fixture gives each test session 1 with its own temporary private directory, station
 * 12345, a fixed clock and code page 1250, so log file names and line stamps are predictable;
 * Generation(n) names the n-th log file and Log reads the first one. Log contents are read back
 * raw and split by Lines at CR LF. The StoredExpressions and ServicesEncryption tests call static
 * members without the fixture, and the password test shares the global gCallback, which each case
 * resets.
 */
#include "engine/foundation/services/ZelServices.h"
#include "platform/os/OsTempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

namespace fs = std::filesystem;

// Converted to UTF-8 so that failures print readable text and compare as plain strings.
std::string U8(const String& s) { return os::StringToUtf8(s); }

// The clock given to the services, so every log line starts with the same kStamp; the milliseconds
// do not appear there.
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

// The time stamp every line of the fixed clock starts with.
constexpr char kStamp[] = "2024-03-05 07:08:09";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Opens in binary mode and truncates, so the file holds exactly content.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The lines of a log file, each with its CR LF.
std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    end = end == std::string::npos ? content.size() : end + 2;
    lines.push_back(content.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Services of session 1 with a private directory of their own, a fixed clock
// and the message table loaded.
class Services : public zeltest::EngineTest {
 protected:
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    // The code page is set before the services are built; it decides the single byte non-ASCII log
    // text is written as, as ErrorsAreLoggedAtLevelTwoExceptRecordNotFound checks.
    os::SetAnsiCodePage(os::kCodePage1250);
    services_ = std::make_unique<TZelServices>(1);
    // The private directory is set before any log level, since the log files are opened inside it.
    services_->SetPrivateDir(os::Utf8ToString(dir_));
    services_->SetStationId(12345);
    services_->SetClock(FixedTime);
  }
  void TearDown() override {
    // The services go first, so a log still open is closed while the temporary directory exists.
    services_.reset();
    zeltest::EngineTest::TearDown();
  }

  // The "_0" prefix gives the right name only for n from 1 to 9.
  std::string Generation(int n) const { return dir_ + "/ZelLog12345_0" + std::to_string(n) + ".txt"; }
  std::string Log() const { return ReadFile(Generation(1)); }

  // Declared before dir_ so it is built first: members are initialised in declaration order and
  // dir_ reads its path.
  os::ScopedTempDir tmp_{"zelsvc"};
  std::string dir_ = tmp_.Path();
  std::unique_ptr<TZelServices> services_;
};

// ---------------------------------------------------------------------------
// Last error

TEST_F(Services, LastErrorRules) {
  using Step = std::function<int16_t(TZelServices&)>;
  // before sets up the state, act is checked for its answer in result, and code and message are
  // what the services must hold afterwards.
  struct Case {
    const char* name;
    Step before;  // brings the services into the state the case starts from
    Step act;
    int16_t result;
    int16_t code;
    String message;
  };
  const Step none = [](TZelServices&) -> int16_t { return 0; };
  // Code 88 with argument T is stored with its formatted message and answered as -88.
  const Step table88 = [](TZelServices& s) { return s.SetLastError(88, u"T"); };
  const Case cases[] = {
      {"a code stores its formatted message", none, table88, -88, 88, u"Table \"T\" not found"},
      {"9999 keeps the error already recorded", table88,
       [](TZelServices& s) { return s.SetLastError(9999, u"x"); }, -88, 88, u"Table \"T\" not found"},
      {"9999 with nothing recorded answers 0", none,
       [](TZelServices& s) { return s.SetLastError(9999, u"x"); }, 0, 0, u""},
      {"9999 after ClearLastError answers 0",
       [](TZelServices& s) {
         s.SetLastError(88, u"T");
         s.ClearLastError();
         return int16_t(0);
       },
       [](TZelServices& s) { return s.SetLastError(9999, u"x"); }, 0, 0, u""},
      {"a template with more placeholders than arguments is stored raw", none,
       [](TZelServices& s) { return s.SetLastError(56, u"x"); }, -56, 56,
       u"Invalid error message: \"%s\" expected but \"%s\" found"},
      {"an argument of the wrong kind is stored raw", none,
       [](TZelServices& s) { return s.SetLastError(52, {42}); }, -52, 52,
       u"Invalid error message: Unknown error: %s"},
      {"arguments fill every placeholder", none,
       [](TZelServices& s) { return s.SetLastError(56, {u"A", u"B"}); }, -56, 56,
       u"\"A\" expected but \"B\" found"},
      {"a later error replaces an earlier one", table88,
       [](TZelServices& s) { return s.SetLastError(19, u"x"); }, -19, 19, u"Record not found"},
      {"an engine exception stores its code and message", none,
       [](TZelServices& s) { return s.SetLastError(EZelEngine(88, u"Q")); }, -88, 88,
       u"Table \"Q\" not found"},
      {"an unwinding exception keeps the error already recorded", table88,
       [](TZelServices& s) { return s.SetLastError(EZelEngine(9999, u"")); }, -88, 88,
       u"Table \"T\" not found"},
      {"a ready message is stored as it is", none,
       [](TZelServices& s) { return s.SetLastErrorMsgPos(123, u"Exception: 100%", 3, u"e"); }, -123, 123,
       u"Exception: 100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own services for session 1, so neither the fixture's log nor an earlier
    // case's error carries over.
    TZelServices s(1);
    c.before(s);
    EXPECT_EQ(c.act(s), c.result);
    EXPECT_EQ(s.LastErrorCode(), c.code);
    EXPECT_EQ(U8(s.LastErrorMsg()), U8(c.message));
  }
}

TEST_F(Services, ErrorPositionsAndCompilerErrors) {
  TZelServices& s = *services_;
  // The position is stored with the line even when the error itself is kept.
  s.SetLastError(88, u"T");
  // 9999 keeps the recorded error 88 yet still stores the position and the line, with each tab
  // turned into a space.
  EXPECT_EQ(s.SetLastErrorPos(9999, u"x", 7, u"a\tb\tc"), -88);
  EXPECT_EQ(s.LastErrorCode(), 88);
  EXPECT_EQ(U8(s.LastErrorLine()), "a b c");
  EXPECT_EQ(s.LastErrorPos(), 7);

  // Traced: the line number 70000 keeps its low 16 bits, 70000 - 65536 = 4464, and the position
  // 65539 comes back as 3.
  const EZelCompilerError compiler(25, {u"x +"}, u"Unit1", u"\tx +", 70000, 65539);
  EXPECT_EQ(s.SetLastError(compiler), -25);
  EXPECT_EQ(s.LastErrorCode(), 25);
  EXPECT_EQ(U8(s.LastErrorMsg()), "Syntax error in expression \"x +\"");
  EXPECT_EQ(U8(s.LastErrorUnitName()), "Unit1");
  EXPECT_EQ(U8(s.LastErrorLine()), " x +");
  EXPECT_EQ(s.LastErrorLineNo(), 70000 - 65536);  // cut to 16 bits
  EXPECT_EQ(s.LastErrorPos(), 3);

  // Clearing keeps the unit name and line number.
  s.ClearLastError();
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_TRUE(s.LastErrorMsg().empty());
  EXPECT_TRUE(s.LastErrorLine().empty());
  EXPECT_EQ(s.LastErrorPos(), 0);
  EXPECT_EQ(U8(s.LastErrorUnitName()), "Unit1");
  EXPECT_EQ(s.LastErrorLineNo(), 70000 - 65536);
}

TEST_F(Services, LastErrorExceptionRebuildsTheStoredError) {
  // Nothing recorded yet gives no exception.
  EXPECT_EQ(services_->CreateLastErrorExc(), nullptr);
  services_->SetLastError(56, u"x");
  // Code 56 with one argument is stored raw, so the exception carries that raw text.
  auto e = services_->CreateLastErrorExc();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code(), 56);
  // The stored message, not a fresh formatting of the template.
  EXPECT_EQ(U8(e->Message()), U8(services_->LastErrorMsg()));
}

// ---------------------------------------------------------------------------
// Session log

TEST_F(Services, OpeningRotatesGenerationsUpAndStartsANewFirstLine) {
  // Generations 1 and 3 exist and 2 does not, so the test shows each existing file moving up by
  // exactly one.
  WriteFile(Generation(1), "one");
  WriteFile(Generation(3), "three");

  EXPECT_EQ(services_->SetLogLevel(1), 0);

  EXPECT_EQ(ReadFile(Generation(2)), "one");
  EXPECT_FALSE(fs::exists(Generation(3)));
  EXPECT_EQ(ReadFile(Generation(4)), "three");
  EXPECT_FALSE(fs::exists(Generation(5)));
  // Time stamp, level in 2 characters, subsystem in 20, text, CR LF.
  EXPECT_EQ(Log(), std::string(kStamp) + " 1" + "            Services" + "VelmoDB log file opened\r\n");
}

TEST_F(Services, FiveGenerationsAreKeptAtMost) {
  // With all five generations present, each moves up, the fifth is dropped rather than becoming a
  // sixth, and the new first file holds only the opening line.
  for (int n = 1; n <= 5; ++n) WriteFile(Generation(n), "g" + std::to_string(n));
  ASSERT_EQ(services_->SetLogLevel(2), 0);
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(ReadFile(Generation(n)), "g" + std::to_string(n - 1));
  EXPECT_FALSE(fs::exists(dir_ + "/ZelLog12345_06.txt"));
  EXPECT_EQ(Lines(Log()).size(), 1u);
}

TEST_F(Services, LogFileNamesCarryTheStationAsASignedNumber) {
  EXPECT_EQ(U8(services_->LogFileName(1)), dir_ + "/ZelLog12345_01.txt");
  // 0xFFFFFFFF is written as the signed number -1.
  services_->SetStationId(0xFFFFFFFFu);
  EXPECT_EQ(U8(services_->LogFileName(5)), dir_ + "/ZelLog-1_05.txt");
}

TEST_F(Services, LevelsOpenChangeAndCloseTheLog) {
  TZelServices& s = *services_;
  // Level 0 opens no file.
  EXPECT_EQ(s.SetLogLevel(0), 0);
  EXPECT_FALSE(fs::exists(Generation(1)));
  // 9 is cut down to 4.
  EXPECT_EQ(s.SetLogLevel(9), 0);
  EXPECT_EQ(s.LogLevel(), 4);
  // A level change on an open log writes into the same file; no generation 2 appears.
  EXPECT_EQ(s.SetLogLevel(1), 0);  // a change, not a new file
  EXPECT_EQ(s.LogLevel(), 1);
  EXPECT_FALSE(fs::exists(Generation(2)));
  // -1 is raised to 0, which closes the log with a closing line written at level 1.
  EXPECT_EQ(s.SetLogLevel(-1), 0);
  EXPECT_EQ(s.LogLevel(), 0);
  const auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(kStamp) + " 1            ServicesVelmoDB log file closed\r\n");
  // Closed: nothing more is written.
  s.SetLastError(88, u"T");
  EXPECT_EQ(Lines(Log()).size(), 2u);
}

TEST_F(Services, ErrorsAreLoggedAtLevelTwoExceptRecordNotFound) {
  TZelServices& s = *services_;
  ASSERT_EQ(s.SetLogLevel(1), 0);
  s.SetLastError(88, u"T");  // level 2 is above the log's level 1
  EXPECT_EQ(Lines(Log()).size(), 1u);

  ASSERT_EQ(s.SetLogLevel(2), 0);
  // Code 19 and code 9999 write nothing even at level 2.
  s.SetLastError(19, u"x");
  s.SetLastError(9999, u"x");
  EXPECT_EQ(Lines(Log()).size(), 1u);
  s.SetLastError(88, u"T\u0151");  // text in the single-byte code page
  const auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  // The subsystem reads "Error 88", and U+0151 is written as the single byte 0xF5.
  EXPECT_EQ(lines[1], std::string(kStamp) + " 2" + "            Error 88" + "Table \"T\xF5\" not found\r\n");
}

TEST_F(Services, DestroyingTheServicesClosesTheLog) {
  ASSERT_EQ(services_->SetLogLevel(1), 0);
  // The destructor writes the closing line.
  services_.reset();
  const auto lines = Lines(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("VelmoDB log file closed"), std::string::npos);
}

TEST_F(Services, AnUncreatableLogRecordsErrorThree) {
  const String missing = os::Utf8ToString(dir_ + "/missing/");
  services_->SetPrivateDir(missing);
  // The log file cannot be created in a missing directory: SetLogLevel answers -3, the level stays
  // 0 and error 3 is recorded with the full file name.
  EXPECT_EQ(services_->SetLogLevel(2), -3);
  EXPECT_EQ(services_->LogLevel(), 0);
  EXPECT_EQ(services_->LastErrorCode(), 3);
  EXPECT_EQ(U8(services_->LastErrorMsg()),
            "Error while writing to file \"" + dir_ + "/missing/ZelLog12345_01.txt\"");
}

// Points the descriptor that writes `path` at a file opened read-only, so
// every further write on it fails.
bool BreakWritesTo(const std::string& path) {
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool done = false;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    // Entries such as "." and ".." are not links, so readlink fails for them and they are skipped.
    if (n <= 0) continue;
    // readlink does not terminate the text, which is why one byte was kept free.
    target[n] = 0;
    if (path == target) done = dup2(readOnly, std::atoi(entry->d_name)) >= 0;
  }
  closedir(fds);
  close(readOnly);
  return done;
}

TEST_F(Services, AFailingLogWriteNeverReplacesTheErrorBeingRecorded) {
  TZelServices& s = *services_;
  ASSERT_EQ(s.SetLogLevel(2), 0);
  // The links in /proc hold resolved paths, so the generation's name is made canonical before
  // comparing.
  ASSERT_TRUE(BreakWritesTo(fs::canonical(Generation(1)).string()));

  // The failing write reaches LogMessage as EWriteError, while SetLastError below still records
  // and answers the error.
  EXPECT_THROW(s.LogMessage(1, u"Test", u"line"), EWriteError);
  EXPECT_EQ(s.SetLastError(88, u"T"), -88);
  EXPECT_EQ(s.LastErrorCode(), 88);
  EXPECT_EQ(U8(s.LastErrorMsg()), "Table \"T\" not found");
  // Closing still closes, without its line.
  EXPECT_EQ(s.SetLogLevel(0), 0);
  EXPECT_EQ(s.LogLevel(), 0);
}

// A directory any user may write to, like the shared temporary directory.
class SharedDirectoryLog : public Services {
 protected:
  void SetUp() override {
    Services::SetUp();
    shared_ = dir_ + "/shared";
    // mkdir's mode is cut by the umask, so chmod sets the exact world-writable, sticky mode
    // afterwards.
    ASSERT_EQ(mkdir(shared_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
    services_->SetPrivateDir(os::Utf8ToString(shared_));
  }
  std::string SharedGeneration(int n) const {
    return shared_ + "/ZelLog12345_0" + std::to_string(n) + ".txt";
  }
  std::string shared_;
};

TEST_F(SharedDirectoryLog, LogFilesAreNewPrivateFilesReachedWithoutLinks) {
  ASSERT_TRUE(zel::IsSharedDirectory(os::Utf8ToString(shared_)));
  ASSERT_FALSE(zel::IsSharedDirectory(os::Utf8ToString(dir_)));
  // Someone else's file behind a link planted under the name of a generation.
  const std::string victim = dir_ + "/victim.txt";
  WriteFile(victim, "keep me");
  // A link planted under the first generation's name points at a file that must stay unchanged.
  ASSERT_EQ(symlink(victim.c_str(), SharedGeneration(1).c_str()), 0);
  WriteFile(SharedGeneration(2), "old");
  ASSERT_EQ(chmod(SharedGeneration(2).c_str(), 0644), 0);

  // Opening the log and recording error 88 must leave the victim untouched.
  ASSERT_EQ(services_->SetLogLevel(2), 0);
  services_->SetLastError(88, u"T");

  EXPECT_EQ(ReadFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(SharedGeneration(1).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The new first generation is a plain file with mode 0600 holding two lines, the opening and the
  // error.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Lines(ReadFile(SharedGeneration(1))).size(), 2u);
  // The planted link moved up like any generation; it was never written through.
  ASSERT_EQ(lstat(SharedGeneration(2).c_str(), &st), 0);
  // The planted link moved up to generation 2 as a link, and the old generation 2 moved up to 3.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(SharedGeneration(3)), "old");
}

TEST_F(Services, TheTemporaryDirectoryIsShared) {
  EXPECT_TRUE(zel::IsSharedDirectory(zel::SystemTempDirectory()));
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(Services, InitialSettings) {
  TZelServices s(7);
  EXPECT_EQ(s.SessionHdl(), 7);
  EXPECT_FALSE(s.CaseSensitive());
  EXPECT_EQ(s.DecimalChar(), u',');
  EXPECT_TRUE(s.AutoCreateIndexes());
  EXPECT_TRUE(s.PrivateDir().empty());
  EXPECT_EQ(s.StationId(), 0u);
  EXPECT_EQ(s.GetIsolationLevel(), tilNone);
  EXPECT_EQ(s.DataBaseType(), dbtDbDirectory);
  EXPECT_EQ(s.DataFileSystem(), nullptr);
  EXPECT_EQ(s.LockFileSystem(), nullptr);
  EXPECT_EQ(s.OSFileSystem(), nullptr);
  EXPECT_EQ(s.LockingTimeout(), 0);
  EXPECT_EQ(s.LogLevel(), 0);
  EXPECT_EQ(s.DefBlobBlockSize, 512);
  EXPECT_EQ(s.DefIndPageSize, 4096);
  EXPECT_EQ(s.LastErrorCode(), 0);
  EXPECT_TRUE(s.Stack().Empty());
  EXPECT_EQ(s.PasswordCallback(), nullptr);

  // With automatic index creation on, the option is the set {tifoCreate}, Bits 4; switching it off
  // leaves the set empty.
  EXPECT_EQ(s.AutoCreateIndexesOption(), TZelIndexFindOptions{tifoCreate});
  EXPECT_EQ(s.AutoCreateIndexesOption().Bits(), 4);
  s.SetAutoCreateIndexes(false);
  EXPECT_TRUE(s.AutoCreateIndexesOption().Empty());
}

TEST_F(Services, PrivateDirectoryAlwaysEndsWithADelimiter) {
  struct Case {
    String given, stored;
  } cases[] = {
      {u"", zel::SystemTempDirectory()},
      {u"/data/priv", u"/data/priv/"},
      {u"/data/priv/", u"/data/priv/"},
      {u"C:\\Priv", u"C:\\Priv\\"},
  };
  // An empty name gives the system temporary directory, and a missing delimiter is added as "/"
  // or, for a path written with backslashes, as "\".
  for (const auto& c : cases) {
    services_->SetPrivateDir(c.given);
    EXPECT_EQ(U8(services_->PrivateDir()), U8(c.stored)) << U8(c.given);
  }
  const String temp = zel::SystemTempDirectory();
  // The system temporary directory itself ends with a slash.
  EXPECT_EQ(temp.back(), u'/');
}

TEST_F(Services, DirectoriesChooseTheirFileSystem) {
  TKxOSFileSystem data, host;
  services_->SetDataFileSystem(&data);
  services_->SetOSFileSystem(&host);
  struct Case {
    String directory;
    TKxFileSystem* expected;
  } cases[] = {
      {u"", &data}, {u"\\", &data}, {u"/", &data}, {u"/data", &host}, {u"C:\\data\\", &host},
  };
  // Empty, "\" and "/" choose the data file system; any other directory the OS one.
  for (const auto& c : cases)
    EXPECT_EQ(services_->DetermineFileSystem(c.directory), c.expected) << U8(c.directory);
}

TEST_F(Services, TheLockFileSystemBelongsToTheServices) {
  auto lock = std::make_unique<TKxOSFileSystem>();
  TKxFileSystem* raw = lock.get();
  // The services take ownership; setting nullptr frees the one held.
  services_->SetLockFileSystem(std::move(lock));
  EXPECT_EQ(services_->LockFileSystem(), raw);
  services_->SetLockFileSystem(nullptr);  // frees it (checked by the sanitizer)
  EXPECT_EQ(services_->LockFileSystem(), nullptr);
  services_->SetLockFileSystem(std::make_unique<TKxOSFileSystem>());  // freed with the services
}

TEST_F(Services, EventsForwardOnlyWhenBound) {
  // While unbound, both events throw EKxPreconditionFailed.
  EXPECT_THROW(services_->FindRltnIdx(u"T"), EKxPreconditionFailed);
  EXPECT_THROW(services_->CalcRltnHdl(3), EKxPreconditionFailed);
  services_->SetOnFindRltnIdx([](const String& name) { return TZelRltnIdx(name == u"T" ? 5 : -1); });
  services_->SetOnCalcRltnHdl([](TZelRltnIdx idx) { return int16_t(256 + idx); });
  EXPECT_EQ(services_->FindRltnIdx(u"T"), 5);
  // The bound handlers are called with the argument as given: 256 + 3 = 259.
  EXPECT_EQ(services_->CalcRltnHdl(3), 259);
}

// ---------------------------------------------------------------------------
// Stored expressions

TEST(StoredExpressions, LanguageFollowsTheStoredFormAndTableLevel) {
  struct Case {
    String source;
    int level;
    TZelExpressionSyntax kind;
    String text;
  } cases[] = {
      {u"", 5, tesVelmoSQL, u""},
      {u"a > 1", 6, tesVelmoSQL, u"a > 1"},
      {u"@a+1", 5, tesVelmoPL, u"a+1"},
      {u"@a+1", 3, tesVelmoPL, u"@a+1"},
      {u"a+1", 4, tesVelmoPL, u"a+1"},
      {u"", 4, tesVelmoPL, u""},
  };
  // At level 5 and up a leading "@" marks VelmoPL and is cut off, and text without it is VelmoSQL;
  // at level 4 and below everything is VelmoPL and an "@" stays part of the text.
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.source) + " level " + std::to_string(c.level));
    TZelExpressionSyntax kind;
    String text;
    TZelServices::SplitStoredExpression(c.source, c.level, kind, text);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(U8(text), U8(c.text));
    // Storing it again gives the source back, except that level 4 and below
    // never gain an "@".
    EXPECT_EQ(U8(TZelServices::StoredExpressionDef(kind, text, c.level)), U8(c.source));
  }
}

// Stands in for a calculation or condition: only the kind and source count.
struct StubExpression {
  TZelExpressionSyntax kind;
  String source;
  TZelExpressionSyntax Kind() const { return kind; }
  TZelExpressionSyntax Syntax() const { return kind; }
  const String& Source() const { return source; }
};

TEST(StoredExpressions, DefinitionsOfObjects) {
  const StubExpression pl{tesVelmoPL, u"a+1"}, sql{tesVelmoSQL, u"a+1"};
  // A VelmoPL source gains "@" at level 5 but not at level 4; a VelmoSQL source stays plain at
  // level 6.
  EXPECT_EQ(U8(TZelServices::GetCalculationDef(pl, 5)), "@a+1");
  EXPECT_EQ(U8(TZelServices::GetCalculationDef(pl, 4)), "a+1");
  EXPECT_EQ(U8(TZelServices::GetConditionDef(sql, 6)), "a+1");
}

TEST(StoredExpressions, MaximumStrings) {
  // The strings are n copies of the character 0x7F; a length of 0 or less gives an empty string.
  EXPECT_EQ(TZelServices::MaximumStringW(3), String(u"\x7F\x7F\x7F"));
  EXPECT_EQ(TZelServices::MaximumStringL(2), AnsiString("\x7F\x7F"));
  EXPECT_TRUE(TZelServices::MaximumStringW(0).empty());
  EXPECT_TRUE(TZelServices::MaximumStringL(-1).empty());
}

// ---------------------------------------------------------------------------
// Encryption

TEST(ServicesEncryption, MethodsAndPassPhrases) {
  // The class CreateEncryption must answer; kNone means no encryption object at all.
  enum Kind { kNone, kPlain, kFast, kBlowfish, kRijndael };
  struct Case {
    TZelEncryptionMethod method;
    String phrase;
    int level;
    Kind kind;
    String hashed;  // the text whose hash keys the scrambler
  } cases[] = {
      {temNone, u"", 6, kPlain, u""},
      {temProtection, u"", 6, kNone, u""},
      {temProtection, u"pw", 6, kPlain, u""},
      {temClassic, u"pw;phrase", 4, kFast, u"pw;phrase"},
      {temClassic, u"pw;phrase;x", 3, kFast, u"phrase;x"},
      {temClassic, u"phrase", 3, kNone, u""},
      {temClassic, u"", 6, kNone, u""},
      {temFastEncrypt, u"key;1", 2, kFast, u"key;1"},
      {temBlowfish, u"secret", 6, kBlowfish, u""},
      {temRijndael, u"secret", 6, kRijndael, u""},
      {temBlowfish, u"", 6, kNone, u""},
      {temDefault, u"secret", 6, kNone, u""},
  };
  // Traced: the protection method needs a phrase to give the plain class; the classic method
  // hashes the whole phrase at level 4 but only what follows the first ";" at level 3, so
  // "pw;phrase;x" hashes "phrase;x" and a phrase without ";" gives nothing; Blowfish and Rijndael
  // need a phrase; temDefault gives nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.method)) + " " + U8(c.phrase) + " level " + std::to_string(c.level));
    auto e = TZelServices::CreateEncryption(c.method, c.phrase, c.level);
    switch (c.kind) {
      case kNone: EXPECT_EQ(e, nullptr); break;
      case kPlain: EXPECT_NE(dynamic_cast<TZelNoEncryption*>(e.get()), nullptr); break;
      case kFast: {
        auto* fast = dynamic_cast<TZelFastEncryption*>(e.get());
        ASSERT_NE(fast, nullptr);
        // The key of the fast encryption must be the hash of the expected text.
        EXPECT_EQ(uint32_t(fast->Key()), PassPhraseHash(c.hashed));
        break;
      }
      case kBlowfish: EXPECT_NE(dynamic_cast<TZelBlowfishEncryption*>(e.get()), nullptr); break;
      case kRijndael: EXPECT_NE(dynamic_cast<TZelRijndaelEncryption*>(e.get()), nullptr); break;
    }
  }
}

// ---------------------------------------------------------------------------
// Password callback

struct CallbackLog {
  int16_t answer = 0;
  std::u16string key;
  bool fillAll = false;
  int16_t sessionSeen = 0;
  std::u16string tableSeen;
  bool bufferWasPrepared = false;
} gCallback;

int16_t TestPasswordCallback(int16_t session, const char16_t* table, char16_t* buffer) {
  gCallback.sessionSeen = session;
  gCallback.tableSeen = table;
  // A buffer counts as prepared when every slot before the last holds 0x5858 and the last one
  // holds 0.
  bool prepared = buffer[kZelPasswordBufferSize - 1] == 0;
  for (int i = 0; i < kZelPasswordBufferSize - 1; ++i) prepared = prepared && buffer[i] == 0x5858;
  gCallback.bufferWasPrepared = prepared;
  if (gCallback.fillAll) {
    // Every slot is filled, so the services have to stop at the buffer's end.
    for (int i = 0; i < kZelPasswordBufferSize; ++i) buffer[i] = u'k';  // no terminator at all
  } else {
    std::copy(gCallback.key.begin(), gCallback.key.end(), buffer);
    // The key must be shorter than the buffer to leave room for the terminator.
    buffer[gCallback.key.size()] = 0;
  }
  return gCallback.answer;
}

TEST_F(Services, PasswordCallbackGivesTheKeyOrGivesUp) {
  String key = u"unchanged";
  // Without a callback the answer is 1 and the key is left as it was.
  EXPECT_EQ(services_->AskTableKey(u"Orders", key), 1);  // no callback: give up
  EXPECT_EQ(U8(key), "unchanged");

  services_->SetPasswordCallback(TestPasswordCallback);
  // Reset because gCallback keeps what the previous case left in it.
  gCallback = {};
  gCallback.key = u"s3cret";
  EXPECT_EQ(services_->AskTableKey(u"Orders", key), 0);
  EXPECT_EQ(U8(key), "s3cret");
  EXPECT_EQ(gCallback.sessionSeen, 1);
  EXPECT_EQ(U8(gCallback.tableSeen), "Orders");
  EXPECT_TRUE(gCallback.bufferWasPrepared);

  // An answer of 1 gives up, and the key stays unchanged although the callback wrote one.
  gCallback.answer = 1;
  key = u"unchanged";
  EXPECT_EQ(services_->AskTableKey(u"Orders", key), 1);
  EXPECT_EQ(U8(key), "unchanged");

  // A key without a terminator is read no further than the buffer.
  gCallback = {};
  gCallback.fillAll = true;
  EXPECT_EQ(services_->AskTableKey(u"Orders", key), 0);
  // Exactly kZelPasswordBufferSize characters are taken, none beyond the buffer.
  EXPECT_EQ(key, String(size_t(kZelPasswordBufferSize), u'k'));
}

}  // namespace
