#include "engine/foundation/files/KxFileSystem.h"
#include "platform/os/OsTempDir.h"

#include "platform/os/Exceptions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, and a host file system based on it.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override { fs_.SetBaseDirectory(os::Utf8ToString(dir_)); }

  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }

  void WriteHostFile(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(Host(rel)).parent_path());
    std::ofstream(Host(rel), std::ios::binary) << content;
  }

  std::string ReadHostFile(const std::string& rel) {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  int32_t Open(const String& name, int32_t mode) { return fs_.OpenFile(name, mode); }

  os::ScopedTempDir tmp_{"kxfs"};
  std::string dir_ = tmp_.Path();
  TKxOSFileSystem fs_;
};

// Runs `child` in a forked process and answers its exit code. The child ends
// with _exit so nothing of the test process runs twice.
template <class F>
int InChild(F child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child that holds something until told to go: it reports readiness
// through one pipe and waits on another.
class HoldingChild {
 public:
  template <class F>
  explicit HoldingChild(F setup) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      const char status = char(setup());
      if (write(ready[1], &status, 1) != 1) _exit(99);
      char c;
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    goFd_ = go[1];
    char status = 0;
    if (read(ready[0], &status, 1) != 1) status = -1;
    setupResult_ = status;
    close(ready[0]);
  }
  ~HoldingChild() { Finish(); }
  int SetupResult() const { return setupResult_; }
  void Finish() {
    if (goFd_ >= 0) {
      close(goFd_);  // the child's read returns and it exits
      goFd_ = -1;
      waitpid(pid_, nullptr, 0);
    }
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(goFd_);
    goFd_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int goFd_ = -1;
  int setupResult_ = 0;
};

TEST(KxFileSystemNames, ExpandFileNameAgainstTheBaseDirectory) {
  struct Case {
    String base, name, expanded;
  } cases[] = {
      {u"C:\\db", u"data.dat", u"C:\\db\\data.dat"},
      {u"C:\\db", u"..\\x.dat", u"C:\\x.dat"},
      {u"C:\\db", u"D:\\y.dat", u"D:\\y.dat"},
      {u"C:\\db", u"", u"C:\\db\\"},
      {u"C:\\db\\", u".\\a.dat", u"C:\\db\\a.dat"},
      {u"C:\\db", u"..\\..\\..\\x.dat", u"C:\\x.dat"},  // never above the top
      {u"/srv/db/", u"t.dat", u"/srv/db/t.dat"},
      {u"/srv/db", u"../other/t.dat", u"/srv/other/t.dat"},
      {u"/srv/db", u"..\\..\\t.dat", u"/t.dat"},
      {u"/srv/db", u"/abs/t.dat", u"/abs/t.dat"},
      {u"/srv/db", u"\\abs\\t.dat", u"\\abs\\t.dat"},
      {u"db", u"..\\..\\x", u"../x"},  // a relative base keeps climbing
      {u"", u"..\\x", u"..\\x"},       // no base: the name as given
  };
  for (const auto& c : cases) {
    TKxOSFileSystem fs;
    fs.SetBaseDirectory(c.base);
    EXPECT_EQ(fs.GetBaseDirectory(), c.base);
    EXPECT_EQ(fs.ExpandFileName(c.name), c.expanded)
        << os::StringToUtf8(c.base) << " + " << os::StringToUtf8(c.name);
  }
}

// A name composed onto a bare drive gets the same delimiter whichever
// route composes it: the host file system, the relative-path helper or the
// trailing-delimiter helper.
TEST(KxFileSystemNames, EveryRouteComposesABareDriveAlike) {
  TKxOSFileSystem fs;
  fs.SetBaseDirectory(u"C:");
  EXPECT_EQ(fs.ExpandFileName(u"x.dat"), u"C:\\x.dat");
  EXPECT_EQ(ExpandRelativePath(u"C:", u"x.dat"), u"C:\\x.dat");
  EXPECT_EQ(zel::IncludeTrailingPathDelimiter(u"C:") + u"x.dat", u"C:\\x.dat");
}

TEST(KxFileSystemNames, ErrorMessages) {
  TKxOSFileSystem fs;
  EXPECT_EQ(fs.GetErrorMessage(1000), u"No locking support");
  EXPECT_EQ(fs.GetErrorMessage(1001), u"Unknown reason");
  EXPECT_EQ(fs.GetErrorMessage(2), u"The system cannot find the file specified.");
  EXPECT_EQ(fs.GetErrorMessage(32),
            u"The process cannot access the file because it is being used by another process.");
  EXPECT_EQ(fs.GetErrorMessage(33),
            u"The process cannot access the file because another process has locked a portion of the file.");
  EXPECT_EQ(fs.GetPageSize(), 8192);
  fs.SetPageSize(4096);
  EXPECT_EQ(fs.GetPageSize(), 8192);
}

TEST_F(HostFiles, ReadWriteSizeAndPositions) {
  const int32_t h = fs_.CreateFile(u"data.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs_.GetLastError(), 0);
  EXPECT_EQ(fs_.FileWrite(h, "hello world", 11, 0), 11);
  EXPECT_EQ(fs_.FileWrite(h, "XY", 2, 20), 2);  // a gap reads as zeros
  EXPECT_EQ(fs_.GetFileSize(h), 22);
  char buf[32] = {};
  EXPECT_EQ(fs_.FileRead(h, buf, 5, 6), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(fs_.FileRead(h, buf, 32, 12), 10);  // short at the end
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(fs_.FileRead(h, buf, 4, 100), 0);
  EXPECT_EQ(fs_.FileRead(h, buf, 4, -1), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorNegativeSeek);
  EXPECT_FALSE(fs_.EndOfFile(h, 21));
  EXPECT_TRUE(fs_.EndOfFile(h, 22));

  fs_.SetFileSize(h, 100);  // only shrinks
  EXPECT_EQ(fs_.GetFileSize(h), 22);
  fs_.SetFileSize(h, 5);
  EXPECT_EQ(fs_.GetFileSize(h), 5);
  fs_.CloseFile(h);
  EXPECT_EQ(ReadHostFile("data.dat"), "hello");

  // Replacing an existing file empties it and says "already exists".
  const int32_t again = fs_.CreateFile(u"data.dat");
  ASSERT_GE(again, 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorAlreadyExists);
  EXPECT_EQ(fs_.GetFileSize(again), 0);
  fs_.CloseFile(again);
}

TEST_F(HostFiles, OpenAndNameErrorsUseTheOriginalNumbers) {
  WriteHostFile("sub/file.dat", "x");
  struct Case {
    const char* what;
    std::function<bool()> op;
    int32_t error;
  } cases[] = {
      {"open missing", [&] { return Open(u"missing.dat", 66) >= 0; }, zel::kErrorFileNotFound},
      {"open in missing dir", [&] { return Open(u"nodir\\x.dat", 66) >= 0; }, zel::kErrorPathNotFound},
      {"open a directory", [&] { return Open(u"sub", 64) >= 0; }, zel::kErrorAccessDenied},
      {"bad share bits", [&] { return Open(u"sub\\file.dat", 0x50) >= 0; }, zel::kErrorInvalidParameter},
      {"bad access bits", [&] { return Open(u"sub\\file.dat", 0x43) >= 0; }, zel::kErrorInvalidParameter},
      {"create dir twice", [&] { return fs_.CreateDir(u"sub"); }, zel::kErrorAlreadyExists},
      {"remove non-empty dir", [&] { return fs_.RemoveDir(u"sub"); }, zel::kErrorDirNotEmpty},
      {"delete missing", [&] { return fs_.DeleteFile(u"missing.dat"); }, zel::kErrorFileNotFound},
      {"delete a directory", [&] { return fs_.DeleteFile(u"sub"); }, zel::kErrorAccessDenied},
      {"rename missing", [&] { return fs_.RenameFile(u"missing.dat", u"y.dat"); }, zel::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    fs_.SetLastError(0);
    EXPECT_FALSE(c.op()) << c.what;
    EXPECT_EQ(fs_.GetLastError(), c.error) << c.what;
  }
}

TEST_F(HostFiles, WritingThroughAReadOnlyHandleIsAccessDenied) {
  WriteHostFile("r.dat", "abc");
  const int32_t h = Open(u"r.dat", 64);
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs_.FileWrite(h, "z", 1, 0), -1);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorAccessDenied);
  fs_.CloseFile(h);
  EXPECT_EQ(ReadHostFile("r.dat"), "abc");
}

// Share modes between two handles of one process: the second open's outcome
// for each pair of modes, as the original host decided it.
TEST_F(HostFiles, ShareModesBetweenTwoHandles) {
  WriteHostFile("t.dat", "content");
  struct Case {
    int32_t first, second;
    bool allowed;
  } cases[] = {
      {66, 66, true},   {64, 66, true},   {66, 64, true},
      {16, 64, false},  {18, 66, false},  {66, 18, false}, {64, 16, false},
      {0, 64, false},   {64, 0, false},   // compatibility opens were unshared
      {0x20, 64, true}, {0x20, 66, false}, {66, 0x20, false}, {64, 0x20, true},  // deny write
      {0x30, 64, false}, {0x31, 65, true},  // deny read lets writers in
  };
  for (const auto& c : cases) {
    const int32_t a = Open(u"t.dat", c.first);
    ASSERT_GE(a, 0) << c.first;
    const int32_t b = Open(u"t.dat", c.second);
    EXPECT_EQ(b >= 0, c.allowed) << c.first << " then " << c.second;
    if (b < 0) {
      EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
    } else {
      fs_.CloseFile(b);
    }
    fs_.CloseFile(a);
  }
  // Closing the exclusive handle lets the next one in.
  const int32_t a = Open(u"t.dat", 18);
  fs_.CloseFile(a);
  const int32_t b = Open(u"t.dat", 18);
  EXPECT_GE(b, 0);
  fs_.CloseFile(b);
}

TEST_F(HostFiles, PhysicallyExclusiveMakesSharedOpensExclusive) {
  WriteHostFile("t.dat", "content");
  fs_.SetPhysicallyExclusive(true);
  const int32_t a = Open(u"t.dat", 66);
  ASSERT_GE(a, 0);
  TKxOSFileSystem other;
  other.SetBaseDirectory(os::Utf8ToString(dir_));
  EXPECT_LT(other.OpenFile(u"t.dat", 64), 0);
  EXPECT_EQ(other.GetLastError(), zel::kErrorSharingViolation);
  fs_.CloseFile(a);
}

TEST_F(HostFiles, CreateNeverTruncatesAFileInUse) {
  WriteHostFile("t.dat", "precious");
  const int32_t a = Open(u"t.dat", 64);
  ASSERT_GE(a, 0);
  EXPECT_LT(fs_.CreateFile(u"t.dat"), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  EXPECT_EQ(ReadHostFile("t.dat"), "precious");
  fs_.CloseFile(a);
  // A created file is exclusive until closed.
  const int32_t c = fs_.CreateFile(u"new.dat");
  ASSERT_GE(c, 0);
  EXPECT_LT(Open(u"new.dat", 64), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  fs_.CloseFile(c);
}

TEST_F(HostFiles, ByteRangeLocksBelongToTheHandle) {
  WriteHostFile("l.dat", std::string(100, 'x'));
  const int32_t a = Open(u"l.dat", 66);
  const int32_t b = Open(u"l.dat", 66);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);

  EXPECT_NE(fs_.LockFile(a, true, 10, 20), 0);
  EXPECT_EQ(fs_.LockFile(b, true, 15, 25), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
  EXPECT_TRUE(fs_.IsRangeLocked(b, 15, 25));
  EXPECT_FALSE(fs_.IsRangeLocked(b, 20, 30));  // bytes 10..19 only
  EXPECT_NE(fs_.LockFile(b, true, 20, 30), 0);

  // The probe left the owner's lock in place, and the owner cannot take the
  // same bytes twice either.
  EXPECT_EQ(fs_.LockFile(b, true, 15, 25), 0);
  EXPECT_TRUE(fs_.IsRangeLocked(a, 12, 13));
  EXPECT_EQ(fs_.LockFile(a, true, 12, 13), 0);

  // Unlocking names the range exactly as it was locked.
  EXPECT_EQ(fs_.UnlockFile(a, true, 10, 15), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorNotLocked);
  EXPECT_EQ(fs_.UnlockFile(a, true, 10, 20), 1);
  EXPECT_FALSE(fs_.IsRangeLocked(b, 10, 20));
  EXPECT_NE(fs_.LockFile(b, true, 10, 20), 0);

  // Closing a handle drops its locks.
  fs_.CloseFile(b);
  EXPECT_NE(fs_.LockFile(a, true, 10, 30), 0);
  fs_.CloseFile(a);
}

TEST_F(HostFiles, OnlyTheLow32BitsOfALockRangeCount) {
  WriteHostFile("l.dat", "x");
  const int32_t a = Open(u"l.dat", 66);
  const int32_t b = Open(u"l.dat", 66);
  EXPECT_NE(fs_.LockFile(a, true, 0x100000005LL, 0x100000008LL), 0);  // bytes 5..7
  EXPECT_TRUE(fs_.IsRangeLocked(b, 7, 8));
  EXPECT_EQ(fs_.UnlockFile(a, true, 5, 8), 1);
  fs_.CloseFile(a);
  fs_.CloseFile(b);
}

TEST_F(HostFiles, ReadOnlyHandlesLockExclusivelyToo) {
  WriteHostFile("l.dat", "x");
  const int32_t r1 = Open(u"l.dat", 64);
  const int32_t r2 = Open(u"l.dat", 64);
  const int32_t w = Open(u"l.dat", 66);
  EXPECT_NE(fs_.LockFile(r1, false, 0, 4), 0);
  EXPECT_EQ(fs_.LockFile(r2, false, 0, 4), 0);
  EXPECT_EQ(fs_.LockFile(w, true, 2, 3), 0);
  EXPECT_TRUE(fs_.IsRangeLocked(w, 0, 1));
  EXPECT_EQ(fs_.UnlockFile(r1, false, 0, 4), 1);
  EXPECT_NE(fs_.LockFile(r2, false, 0, 4), 0);
  for (int32_t h : {r1, r2, w}) fs_.CloseFile(h);
}

// A lock held elsewhere answers 0, which callers wait on; a lock call that
// cannot work answers -1, so nobody waits for it for ever.
TEST_F(HostFiles, ALockCallThatCannotWorkIsNoHeldLock) {
  WriteHostFile("l.dat", "x");
  // A closed handle answers -1 however the call would go on: a handle that
  // was open for reading only or for writing, a write lock, a read-only
  // caller's lock, nothing to lock at all.
  for (const int32_t mode : {64, 65, 66}) {
    const int32_t h = Open(u"l.dat", mode);
    ASSERT_GE(h, 0);
    fs_.CloseFile(h);
    for (const auto& [start, end] : {std::pair<int64_t, int64_t>{0, 4}, {10, 20}, {5, 5}}) {
      for (const bool forWrite : {true, false}) {
        zel::SetHostLastError(zel::kErrorSuccess);
        EXPECT_EQ(fs_.LockFile(h, forWrite, start, end), -1) << mode << ": " << start << ".." << end;
        EXPECT_EQ(fs_.GetLastError(), zel::kErrorInvalidHandle);
      }
    }
  }
  EXPECT_EQ(fs_.LockFile(-5, false, 0, 4), -1);
}

// Whatever a handle was opened for, its lock keeps every other handle out
// and a second lock of its own on the same bytes is refused, also far up in
// the 32-bit range.
TEST_F(HostFiles, EveryOpenModeLocksTheSameWay) {
  WriteHostFile("l.dat", "x");
  for (const int32_t holderMode : {64, 65, 66}) {
    for (const int32_t otherMode : {64, 65, 66}) {
      for (const auto& [start, end] : {std::pair<int64_t, int64_t>{0, 4}, {0x80000000LL, 0xFFFFFFFFLL}}) {
        SCOPED_TRACE(testing::Message() << holderMode << " then " << otherMode << " at " << start);
        const int32_t holder = Open(u"l.dat", holderMode);
        const int32_t other = Open(u"l.dat", otherMode);
        ASSERT_GE(holder, 0);
        ASSERT_GE(other, 0);
        EXPECT_EQ(fs_.LockFile(holder, true, start, end), 1);
        zel::SetHostLastError(zel::kErrorSuccess);
        EXPECT_EQ(fs_.LockFile(holder, true, start, end), 0);
        EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
        zel::SetHostLastError(zel::kErrorSuccess);
        EXPECT_EQ(fs_.LockFile(other, true, end - 2, end + 2), 0);
        EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
        EXPECT_TRUE(fs_.IsRangeLocked(other, start, start + 1));
        EXPECT_EQ(fs_.UnlockFile(holder, true, start, end), 1);
        EXPECT_EQ(fs_.LockFile(other, true, end - 2, end + 2), 1);
        EXPECT_EQ(fs_.LockFile(holder, true, start, end), 0);
        fs_.CloseFile(holder);
        fs_.CloseFile(other);
      }
    }
  }
}

TEST_F(HostFiles, ReadsAndWritesIntoAnotherHandlesLockFail) {
  WriteHostFile("m.dat", std::string(300, 'a'));
  const int32_t owner = Open(u"m.dat", 66);
  const int32_t other = Open(u"m.dat", 66);
  ASSERT_NE(fs_.LockFile(owner, true, 100, 200), 0);
  char buf[50];
  struct Case {
    int64_t position;
    int32_t count;
    bool blocked;
  } cases[] = {{0, 50, false}, {60, 50, true}, {150, 10, true}, {199, 1, true}, {200, 50, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const int32_t r = fs_.FileRead(other, buf, c.count, c.position);
    const int32_t w = fs_.FileWrite(other, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", c.count, c.position);
    EXPECT_EQ(r, c.blocked ? -1 : c.count);
    EXPECT_EQ(w, c.blocked ? -1 : c.count);
    if (c.blocked) {
      EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
    }
    // The owner's own handle reads and writes its range freely.
    EXPECT_EQ(fs_.FileRead(owner, buf, c.count, c.position), c.count);
  }
  EXPECT_EQ(ReadHostFile("m.dat").substr(100, 100), std::string(100, 'a'));
  fs_.CloseFile(owner);
  fs_.CloseFile(other);
}


// An exclusive handle reads without asking for locks; the number it had is
// handed out again after its close (the host reuses the lowest free one),
// and a shared handle that gets it must ask again.
TEST_F(HostFiles, AHandleNumberReusedAfterAnExclusiveCloseProbesAgain) {
  WriteHostFile("r.dat", std::string(300, 'a'));
  char buf[50];
  const int32_t exclusive = Open(u"r.dat", fmOpenReadWrite | fmShareExclusive);
  ASSERT_GE(exclusive, 0);
  EXPECT_EQ(fs_.FileRead(exclusive, buf, 50, 100), 50);
  fs_.CloseFile(exclusive);
  const int32_t shared = Open(u"r.dat", 66);
  const int32_t owner = Open(u"r.dat", 66);
  ASSERT_GE(shared, 0);
  ASSERT_GE(owner, 0);
  ASSERT_NE(fs_.LockFile(owner, true, 100, 200), 0);
  EXPECT_EQ(fs_.FileRead(shared, buf, 50, 100), -1);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
  EXPECT_EQ(fs_.FileRead(owner, buf, 50, 100), 50);
  fs_.CloseFile(owner);
  fs_.CloseFile(shared);
}

// The same with two threads: one opens and closes a file exclusive over and
// over, the other opens another file shared and reads a range a third handle
// locks. The shared handles keep getting numbers the exclusive ones had just
// given back; not one of their reads may pass the lock, and every exclusive
// read must pass.
TEST_F(HostFiles, HandleNumbersPassingBetweenThreadsKeepTheirLockProbes) {
  WriteHostFile("x.dat", std::string(300, 'x'));
  WriteHostFile("y.dat", std::string(300, 'y'));
  const int32_t owner = Open(u"y.dat", 66);
  ASSERT_GE(owner, 0);
  ASSERT_NE(fs_.LockFile(owner, true, 100, 200), 0);
  constexpr int kRounds = 2000;
  std::atomic<int> exclusiveFailures{0}, sharedPasses{0}, reused{0};
  std::atomic<int32_t> lastExclusive{-1};
  std::thread exclusiveUser([&] {
    char buf[50];
    for (int i = 0; i < kRounds; ++i) {
      const int32_t handle = fs_.OpenFile(u"x.dat", fmOpenReadWrite | fmShareExclusive);
      if (handle < 0 || fs_.FileRead(handle, buf, 50, 100) != 50) ++exclusiveFailures;
      lastExclusive = handle;
      if (handle >= 0) fs_.CloseFile(handle);
    }
  });
  std::thread sharedUser([&] {
    char buf[50];
    for (int i = 0; i < kRounds; ++i) {
      const int32_t handle = fs_.OpenFile(u"y.dat", 66);
      if (handle < 0) continue;
      if (handle == lastExclusive) ++reused;
      if (fs_.FileRead(handle, buf, 50, 100) != -1 || fs_.GetLastError() != zel::kErrorLockViolation) ++sharedPasses;
      fs_.CloseFile(handle);
    }
  });
  exclusiveUser.join();
  sharedUser.join();
  EXPECT_EQ(exclusiveFailures, 0);
  EXPECT_EQ(sharedPasses, 0);
  // Without reuse the test would show nothing; the host hands out the
  // lowest free number, so the two threads trade numbers all the time.
  EXPECT_GT(reused, 0);
  fs_.CloseFile(owner);
}

TEST_F(HostFiles, MissingNamesAreFoundWithoutRegardToCase) {
  WriteHostFile("Data/Table.DAT", "rows");
  WriteHostFile("Data/\xC3\x81rv\xC3\xADz.dat", "flood");  // "Árvíz.dat"
  const int32_t h = Open(u"data\\table.dat", 64);
  ASSERT_GE(h, 0);
  char buf[4];
  EXPECT_EQ(fs_.FileRead(h, buf, 4, 0), 4);
  fs_.CloseFile(h);
  EXPECT_TRUE(fs_.FileExists(u"DATA/TABLE.dat"));
  EXPECT_TRUE(fs_.FileExists(u"data/\u00e1RV\u00cdZ.DAT"));
  EXPECT_TRUE(fs_.DirectoryExists(u"dATA\\"));
  EXPECT_FALSE(fs_.FileExists(u"data"));
  EXPECT_FALSE(fs_.DirectoryExists(u"data\\table.dat"));

  // Creating under another case writes the existing file, as the original
  // host did; a new name in an existing directory lands in that directory.
  const int32_t c = fs_.CreateFile(u"DATA\\TABLE.DAT");
  ASSERT_GE(c, 0);
  fs_.CloseFile(c);
  EXPECT_EQ(ReadHostFile("Data/Table.DAT"), "");
  const int32_t n = fs_.CreateFile(u"DATA\\new.dat");
  ASSERT_GE(n, 0);
  fs_.CloseFile(n);
  EXPECT_TRUE(fs::exists(Host("Data/new.dat")));
}

TEST_F(HostFiles, RenameNeverReplacesAndCaseOnlyRenamesWork) {
  WriteHostFile("a.dat", "A");
  WriteHostFile("b.dat", "B");
  EXPECT_FALSE(fs_.RenameFile(u"a.dat", u"b.dat"));
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorAlreadyExists);
  EXPECT_FALSE(fs_.RenameFile(u"a.dat", u"B.DAT"));  // the same file under the host's rules
  EXPECT_EQ(ReadHostFile("b.dat"), "B");
  EXPECT_TRUE(fs_.RenameFile(u"a.dat", u"c.dat"));
  EXPECT_EQ(ReadHostFile("c.dat"), "A");
  EXPECT_TRUE(fs_.RenameFile(u"C.DAT", u"C.dat"));
  EXPECT_TRUE(fs::exists(Host("C.dat")));
  EXPECT_FALSE(fs::exists(Host("c.dat")));
}

TEST_F(HostFiles, FilesInUseCannotBeDeletedOrRenamed) {
  WriteHostFile("busy.dat", "x");
  const int32_t h = Open(u"busy.dat", 66);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(fs_.DeleteFile(u"busy.dat"));
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  EXPECT_FALSE(fs_.RenameFile(u"busy.dat", u"other.dat"));
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  fs_.CloseFile(h);
  EXPECT_TRUE(fs_.RenameFile(u"busy.dat", u"other.dat"));
  EXPECT_TRUE(fs_.DeleteFile(u"other.dat"));
  EXPECT_FALSE(fs::exists(Host("other.dat")));
}

TEST_F(HostFiles, SearchesFollowTheAttributeMask) {
  WriteHostFile("one.dat", "1");
  WriteHostFile("two.idx", "22");
  WriteHostFile("sub/inner.dat", "3");
  auto list = [&](const String& pattern, int32_t attr) {
    std::vector<std::string> names;
    TKxFindFileRec f;
    for (bool ok = fs_.FindFirstFile(pattern, attr, f); ok; ok = fs_.FindNextFile(f))
      names.push_back(os::StringToUtf8(f.Name) + ((f.Attr & zel::faDirectory) ? "/" : ""));
    fs_.FindFileClose(f);
    return names;
  };
  EXPECT_EQ(list(u"*.*", 0), (std::vector<std::string>{"one.dat", "two.idx"}));
  EXPECT_EQ(list(u"*.*", zel::faDirectory), (std::vector<std::string>{"one.dat", "sub/", "two.idx"}));
  EXPECT_EQ(list(u"*.DAT", 0), (std::vector<std::string>{"one.dat"}));
  EXPECT_EQ(list(u"SUB\\*.*", 0), (std::vector<std::string>{"inner.dat"}));
  EXPECT_EQ(list(u"t?o.*", 0), (std::vector<std::string>{"two.idx"}));
  EXPECT_TRUE(list(u"none\\*.*", 0).empty());
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorPathNotFound);

  TKxFindFileRec f;
  ASSERT_TRUE(fs_.FindFirstFile(u"two.idx", 0, f));
  EXPECT_EQ(f.Size, 2);
  EXPECT_EQ(f.Attr & zel::faDirectory, 0);
  EXPECT_NE(f.Time, 0);
  fs_.FindFileClose(f);
}

TEST_F(HostFiles, CopyFileAndCopyFrom) {
  std::string big(10000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13);
  WriteHostFile("src/a.dat", big);
  WriteHostFile("src/exact.dat", std::string(4096, 'e'));  // a block exactly full
  WriteHostFile("src/deep/b.dat", "bee");
  ASSERT_TRUE(fs_.CreateDir(u"copy"));
  EXPECT_TRUE(fs_.CopyFile(u"src\\a.dat", u"copy"));  // into a directory: same name
  EXPECT_EQ(ReadHostFile("copy/a.dat"), big);
  EXPECT_TRUE(fs_.CopyFile(u"src\\exact.dat", u"copy\\e.dat"));
  EXPECT_EQ(ReadHostFile("copy/e.dat"), std::string(4096, 'e'));
  EXPECT_FALSE(fs_.CopyFile(u"src\\missing.dat", u"copy\\m.dat"));
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorFileNotFound);

  ASSERT_TRUE(fs_.CreateDir(u"tree"));
  TKxOSFileSystem source;
  source.SetBaseDirectory(os::Utf8ToString(Host("src")));
  fs_.CopyFrom(source, u"", u"tree");
  EXPECT_EQ(ReadHostFile("tree/a.dat"), big);
  EXPECT_EQ(ReadHostFile("tree/exact.dat"), std::string(4096, 'e'));
  EXPECT_EQ(ReadHostFile("tree/deep/b.dat"), "bee");
}

TEST_F(HostFiles, FailuresRaiseThePlatformsExceptions) {
  WriteHostFile("r.dat", "abc");
  WriteHostFile("src/deep/b.dat", "bee");
  WriteHostFile("dst/deep/old.dat", "");
  EXPECT_THROW(
      {
        try {
          fs_.GetFileSize(-5);
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), u"Windows cannot determine file size (6).");
          throw;
        }
      },
      Exception);
  const int32_t h = Open(u"r.dat", 64);
  EXPECT_THROW(fs_.SetFileSize(h, 1), EInOutError);  // a read-only handle cannot cut
  fs_.CloseFile(h);
  EXPECT_EQ(ReadHostFile("r.dat"), "abc");

  TKxOSFileSystem source;
  source.SetBaseDirectory(os::Utf8ToString(Host("src")));
  try {
    fs_.CopyFrom(source, u"", u"dst");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create directory \"dst/deep\".");
  }
}

TEST_F(HostFiles, StreamOverAFile) {
  const String base = os::Utf8ToString(dir_);
  {
    TKxFileSystemStream s(u"s.dat", fs_, TKxFileSystemStream::fmCreate);
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Seek(-4, zel::TStream::soFromEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.Seek(2, zel::TStream::soFromBeginning), 2);
    EXPECT_EQ(s.Seek(3, zel::TStream::soFromCurrent), 5);
    EXPECT_EQ(s.Size(), 10);
    s.SetSize(7);
    EXPECT_EQ(s.Size(), 7);
    // 3 is the one value past the list the enumeration can hold; a larger
    // one is undefined before Seek sees it (Clang's sanitizer stops there).
    EXPECT_THROW(s.Seek(0, static_cast<TSeekOrigin>(3)), EStreamError);
  }
  EXPECT_EQ(ReadHostFile("s.dat"), "0123456");

  TKxFileSystemStream a(u"s.dat", fs_, 66);
  TKxFileSystemStream b(u"s.dat", fs_, 66);
  EXPECT_TRUE(a.LockRange(true, 0, 4));
  EXPECT_FALSE(b.LockRange(true, 2, 1));
  EXPECT_TRUE(b.IsRangeLocked(3, 10));
  EXPECT_TRUE(b.IsRangeLocked(0, 1));  // the probe did not take the lock away
  // A refused read leaves the position where it was.
  char c;
  EXPECT_EQ(b.Read(&c, 1), -1);
  EXPECT_EQ(b.Position(), 0);
  a.UnlockRange(true, 0, 4);
  EXPECT_FALSE(b.IsRangeLocked(0, 4));
  EXPECT_EQ(b.Read(&c, 1), 1);
  EXPECT_EQ(b.Position(), 1);
}

TEST_F(HostFiles, StreamCreateAndOpenErrors) {
  WriteHostFile("busy.dat", "x");
  const std::string expanded = dir_ + "/";
  struct Case {
    String name;
    int32_t mode;
    const char* kind;
    std::string message;
  } cases[] = {
      {u"missing.dat", 66, "not found",
       "Cannot open file \"" + expanded + "missing.dat\". The system cannot find the file specified."},
      {u"nodir\\x.dat", 66, "open",
       "Cannot open file \"" + expanded + "nodir\\x.dat\". The system cannot find the path specified."},
      {u"busy.dat", TKxFileSystemStream::fmCreate, "create",
       "Cannot create file \"" + expanded +
           "busy.dat\". The process cannot access the file because it is being used by another process."},
  };
  const int32_t held = Open(u"busy.dat", 66);
  for (const auto& c : cases) {
    std::string kind;
    try {
      TKxFileSystemStream s(c.name, fs_, c.mode);
      kind = "none";
    } catch (const EKxFileNotFoundError& e) {
      kind = "not found";
      EXPECT_EQ(os::StringToUtf8(e.Message()), c.message);
    } catch (const EFOpenError& e) {
      kind = "open";
      EXPECT_EQ(os::StringToUtf8(e.Message()), c.message);
    } catch (const EFCreateError& e) {
      kind = "create";
      EXPECT_EQ(os::StringToUtf8(e.Message()), c.message);
    }
    EXPECT_EQ(kind, c.kind);
  }
  fs_.CloseFile(held);
  // A stream closes its handle: an exclusive open succeeds afterwards.
  { TKxFileSystemStream s(u"busy.dat", fs_, 18); }
  auto wrapped = TKxFileSystemStream::CreateFromHandle(Open(u"busy.dat", 18), fs_);
  EXPECT_LT(Open(u"busy.dat", 64), 0);
  wrapped.reset();
  const int32_t again = Open(u"busy.dat", 64);
  EXPECT_GE(again, 0);
  fs_.CloseFile(again);
}

// --- Between processes -------------------------------------------------------

TEST_F(HostFiles, ExclusiveOpenIsRefusedToAnotherProcessAndAnotherHandle) {
  WriteHostFile("x.dat", "x");
  const int32_t h = Open(u"x.dat", 18);
  ASSERT_GE(h, 0);
  EXPECT_LT(Open(u"x.dat", 66), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  const int childError = InChild([&] {
    TKxOSFileSystem mine;
    mine.SetBaseDirectory(os::Utf8ToString(dir_));
    return mine.OpenFile(u"x.dat", 64) < 0 ? mine.GetLastError() : 0;
  });
  EXPECT_EQ(childError, zel::kErrorSharingViolation);
  fs_.CloseFile(h);
  EXPECT_EQ(InChild([&] {
              TKxOSFileSystem mine;
              mine.SetBaseDirectory(os::Utf8ToString(dir_));
              const int32_t c = mine.OpenFile(u"x.dat", 18);
              return c < 0 ? mine.GetLastError() : 0;
            }),
            0);
}

TEST_F(HostFiles, AChildsLocksHoldWhileItLivesAndDieWithIt) {
  WriteHostFile("lock.dat", std::string(64, 'l'));
  const String base = os::Utf8ToString(dir_);
  HoldingChild child([&] {
    TKxOSFileSystem mine;
    mine.SetBaseDirectory(base);
    const int32_t h = mine.OpenFile(u"lock.dat", 66);
    return h >= 0 && mine.LockFile(h, true, 10, 20) != 0 ? 1 : 0;
  });
  ASSERT_EQ(child.SetupResult(), 1);

  const int32_t h = Open(u"lock.dat", 66);
  ASSERT_GE(h, 0);
  EXPECT_EQ(fs_.LockFile(h, true, 15, 16), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);
  EXPECT_TRUE(fs_.IsRangeLocked(h, 0, 64));
  EXPECT_TRUE(fs_.IsRangeLocked(h, 19, 20));  // probing twice: the child's lock stays
  char buf[4];
  EXPECT_EQ(fs_.FileRead(h, buf, 4, 12), -1);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorLockViolation);

  child.Kill();  // no unlock, no close: the system drops its locks
  EXPECT_FALSE(fs_.IsRangeLocked(h, 0, 64));
  EXPECT_NE(fs_.LockFile(h, true, 15, 16), 0);
  fs_.CloseFile(h);
}

TEST_F(HostFiles, AParentsLockBlocksAChildAndAProbeLeavesItInPlace) {
  WriteHostFile("lock.dat", std::string(64, 'l'));
  const int32_t h = Open(u"lock.dat", 66);
  ASSERT_NE(fs_.LockFile(h, true, 0, 4), 0);
  const String base = os::Utf8ToString(dir_);
  auto childSees = [&] {
    return InChild([&] {
      TKxOSFileSystem mine;
      mine.SetBaseDirectory(base);
      const int32_t c = mine.OpenFile(u"lock.dat", 66);
      if (c < 0) return 10;
      const bool probed = mine.IsRangeLocked(c, 0, 4);
      const bool locked = mine.LockFile(c, true, 0, 4) != 0;
      return (probed ? 1 : 0) + (locked ? 2 : 0);
    });
  };
  EXPECT_EQ(childSees(), 1);  // probed locked, lock refused
  EXPECT_EQ(childSees(), 1);  // the earlier probes took nothing away
  EXPECT_EQ(fs_.UnlockFile(h, true, 0, 4), 1);
  EXPECT_EQ(childSees(), 2);
  fs_.CloseFile(h);
}

TEST_F(HostFiles, ASpawnedProgramInheritsNoEngineFile) {
  WriteHostFile("secret.dat", "x");
  WriteHostFile("control.txt", "x");
  const int32_t h = Open(u"secret.dat", 66);
  ASSERT_GE(h, 0);
  ASSERT_NE(fs_.LockFile(h, true, 0, 1), 0);
  const int32_t created = fs_.CreateFile(u"made.dat");
  ASSERT_GE(created, 0);
  // A descriptor opened without close-on-exec shows that the listing sees
  // inherited descriptors at all.
  const int control = open(Host("control.txt").c_str(), O_RDONLY);
  ASSERT_GE(control, 0);

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char sh[] = "/bin/sh", dashC[] = "-c", cmd[] = "ls -l /proc/self/fd/";
  char* argv[] = {sh, dashC, cmd, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string listing;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, size_t(n));
  close(out[0]);
  close(control);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Descriptor numbers are reused by the program itself, so the check is by
  // what each descriptor points at.
  EXPECT_NE(listing.find("control.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("secret.dat"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("made.dat"), std::string::npos) << listing;
  fs_.CloseFile(h);
  fs_.CloseFile(created);
}

TEST_F(HostFiles, CreateNewFileNeverTouchesAnExistingFile) {
  WriteHostFile("there.dat", "kept");
  EXPECT_LT(fs_.CreateNewFile(u"there.dat", fmOpenReadWrite | fmShareDenyNone), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorAlreadyExists);
  EXPECT_EQ(ReadHostFile("there.dat"), "kept");

  // A new file is open with the mode asked for: shared here, so a second
  // handle may open it while the first is still held.
  const int32_t created = fs_.CreateNewFile(u"new.dat", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(created, 0);
  EXPECT_EQ(fs_.FileWrite(created, "abc", 3, 0), 3);
  const int32_t second = Open(u"new.dat", fmOpenReadWrite | fmShareDenyNone);
  EXPECT_GE(second, 0);
  fs_.CloseFile(second);
  fs_.CloseFile(created);
  EXPECT_EQ(ReadHostFile("new.dat"), "abc");

  // Exclusive: nobody else opens it until it is closed.
  const int32_t exclusive = fs_.CreateNewFile(u"only.dat", fmOpenReadWrite | fmShareExclusive);
  ASSERT_GE(exclusive, 0);
  EXPECT_LT(Open(u"only.dat", fmOpenRead | fmShareDenyNone), 0);
  EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
  fs_.CloseFile(exclusive);
}

TEST_F(HostFiles, IsFileNamedSeesAHandleOutliveItsName) {
  WriteHostFile("t.net", "x");
  const int32_t h = Open(u"t.net", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fs_.IsFileNamed(h, u"t.net"));
  EXPECT_TRUE(fs_.IsFileNamed(h, u"T.NET"));  // found without regard to case
  // Deleted behind the handle's back, then made anew under the same name.
  ASSERT_EQ(::unlink(Host("t.net").c_str()), 0);
  EXPECT_FALSE(fs_.IsFileNamed(h, u"t.net"));
  WriteHostFile("t.net", "y");
  EXPECT_FALSE(fs_.IsFileNamed(h, u"t.net"));
  fs_.CloseFile(h);
}

}  // namespace
