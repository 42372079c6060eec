#include "engine/foundation/files/ZelStream.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/files/KxMemoryFile.h"
#include "engine/foundation/services/ZelStartup.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;

// A child process that opens a file of the directory, runs `setup` on its own
// handle (taking locks), reports the result and keeps everything until told to
// go. Its locks are those of another process, as the stream must see them.
class LockingChild {
 public:
  LockingChild(TKxOSFileSystem& fs, const String& name, std::function<bool(TKxOSFileSystem&, int32_t)> setup) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      const int32_t h = fs.OpenFile(name, fmOpenReadWrite | fmShareDenyNone);
      const char ok = (h >= 0 && setup(fs, h)) ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(99);
      char c;
      (void)!read(go[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    goFd_ = go[1];
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1) ok = 0;
    ok_ = ok == 1;
    close(ready[0]);
  }
  ~LockingChild() { Release(); }
  bool Ready() const { return ok_; }
  // The child exits, and its locks die with it.
  void Release() {
    if (goFd_ < 0) return;
    close(goFd_);
    goFd_ = -1;
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int goFd_ = -1;
  bool ok_ = false;
};

class EngineStream : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.SetBaseDirectory(os::Utf8ToString(dir_));
  }

  std::string HostContent(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteHost(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }

  static constexpr int32_t kShared = fmOpenReadWrite | fmShareDenyNone;

  os::ScopedTempDir tmp_{"zelstream"};
  const std::string dir_ = tmp_.Path();
  TKxOSFileSystem fs_;
};

TEST_F(EngineStream, MissingFileAnswersOpenFailure) {
  TKxFileSystemZelStream s(fs_);
  EXPECT_EQ(s.Reset(u"missing.lck", kShared), -1);
  EXPECT_EQ(s.Error(), 1);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Size(), -1);  // the size of a file that cannot be opened
  char b[4];
  EXPECT_EQ(s.ReadNBytes(4, b, false, 0), -1);
  EXPECT_EQ(s.Lock(), -1);
  EXPECT_EQ(s.LockCount(), 0);
}

TEST_F(EngineStream, RewriteCreatesAndRangesRoundTrip) {
  WriteHost("t.mov", "old content that must go");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Rewrite(u"t.mov", kShared, 0), 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(s.Size(), 0);
  ASSERT_EQ(s.WriteNBytes(5, "hello", false, 10), 0);
  EXPECT_EQ(s.Size(), 15);
  char b[5] = {};
  ASSERT_EQ(s.ReadNBytes(5, b, false, 10), 0);
  EXPECT_EQ(std::string(b, 5), "hello");
  EXPECT_EQ(s.TestNBytes(1, "!", 15), 0);
  EXPECT_EQ(s.Cut(12), 0);
  EXPECT_EQ(s.Size(), 12);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(HostContent("t.mov"), std::string(10, '\0') + "he");
}

TEST_F(EngineStream, FailedReadClosesAndTheNextReadReopens) {
  WriteHost("r.dat", "0123456789");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"r.dat", kShared), 0);
  char b[8] = {};
  EXPECT_EQ(s.ReadNBytes(8, b, false, 5), -2);  // only 5 bytes there
  EXPECT_EQ(s.Error(), 2);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.ReadNBytes(4, b, false, 2), 0);
  EXPECT_EQ(s.Error(), 0);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(std::string(b, 4), "2345");
}

TEST_F(EngineStream, FailedWriteClosesTheHandle) {
  WriteHost("ro.dat", "abc");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"ro.dat", fmOpenRead | fmShareDenyNone), 0);
  EXPECT_EQ(s.WriteNBytes(3, "xyz", false, 0), -3);
  EXPECT_EQ(s.Error(), 3);
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(HostContent("ro.dat"), "abc");
}

TEST_F(EngineStream, EncryptedWritesLeaveTheCallersBufferAndGrowTheScratchBuffer) {
  TZelFastEncryption encryption(0x1234567);
  TKxFileSystemZelStream s(fs_);
  s.SetEncryption(&encryption);
  ASSERT_EQ(s.Rewrite(u"e.dat", kShared, 0), 0);

  // A small block first, then larger ones: the copy must never be written
  // past the scratch buffer (ASan watches this).
  std::vector<std::string> blocks = {std::string(16, 'a'), std::string(3000, 'b'), std::string(700, 'c')};
  int64_t pos = 0;
  for (const std::string& block : blocks) {
    std::string original = block;
    ASSERT_EQ(s.WriteNBytes(int32_t(block.size()), block.data(), true, pos), 0);
    EXPECT_EQ(block, original);  // untouched
    pos += int64_t(block.size());
  }
  const std::string onDisk = HostContent("e.dat");
  ASSERT_EQ(onDisk.size(), size_t(pos));
  EXPECT_NE(onDisk.substr(16, 3000), blocks[1]);  // cipher text on disk

  std::string back(3000, '\0');
  ASSERT_EQ(s.ReadNBytes(3000, back.data(), true, 16), 0);
  EXPECT_EQ(back, blocks[1]);
  ASSERT_EQ(s.ReadNBytes(3000, back.data(), false, 16), 0);
  EXPECT_EQ(back, onDisk.substr(16, 3000));  // no decryption asked

  // Unencrypted writes of a stream with encryption write the plain bytes.
  ASSERT_EQ(s.WriteNBytes(4, "abcd", false, 0), 0);
  EXPECT_EQ(HostContent("e.dat").substr(0, 4), "abcd");
}

TEST_F(EngineStream, WriteIntoARangeLockedByAnotherProcessAnswersLockViolation) {
  WriteHost("l.lck", std::string(100, 'x'));
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"l.lck", kShared), 0);
  LockingChild child(fs_, u"l.lck", [](TKxOSFileSystem& fs, int32_t h) { return fs.LockFile(h, true, 40, 50) == 1; });
  ASSERT_TRUE(child.Ready());

  EXPECT_TRUE(s.IsRangeLocked(45, 1));
  EXPECT_FALSE(s.IsRangeLocked(0, 40));
  EXPECT_FALSE(s.LockRange(true, 45, 2));

  EXPECT_EQ(s.WriteNBytes(4, "zzzz", false, 38), -9);
  EXPECT_EQ(s.Error(), 9);
  EXPECT_TRUE(s.IsOpen());  // a lock violation keeps the handle
  char b[4];
  EXPECT_EQ(s.ReadNBytes(4, b, false, 42), -9);
  EXPECT_TRUE(s.IsOpen());

  // Outside the range the file is ours, and an earlier violation does not
  // colour a later short read.
  EXPECT_EQ(s.WriteNBytes(4, "zzzz", false, 0), 0);
  EXPECT_EQ(s.ReadNBytes(4, b, false, 98), -2);

  child.Release();
  EXPECT_EQ(s.WriteNBytes(4, "zzzz", false, 38), 0);
  EXPECT_TRUE(s.LockRange(true, 45, 2));
  EXPECT_TRUE(s.UnlockRange(true, 45, 2));
  EXPECT_FALSE(s.UnlockRange(true, 45, 2));  // nothing left to release
}

// Byte 0 as a child process sees it.
bool ByteZeroLockedForOthers(TKxOSFileSystem& fs, const String& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int32_t h = fs.OpenFile(name, fmOpenReadWrite | fmShareDenyNone);
    _exit(h >= 0 && fs.IsRangeLocked(h, 0, 1) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(EngineStream, LockNests) {
  WriteHost("n.lck", "x");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"n.lck", kShared), 0);
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.LockCount(), 2);
  EXPECT_TRUE(ByteZeroLockedForOthers(fs_, u"n.lck"));
  EXPECT_EQ(s.Unlock(), 0);
  EXPECT_TRUE(ByteZeroLockedForOthers(fs_, u"n.lck"));
  EXPECT_EQ(s.Unlock(), 0);
  EXPECT_FALSE(ByteZeroLockedForOthers(fs_, u"n.lck"));
  EXPECT_EQ(s.Unlock(), 0);  // one too many changes nothing
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_EQ(s.Lock(), 1);
}

// A failed read or write must not take the whole-file lock away from under
// its holder: the stream would still count it as held while another process
// could take byte 0. A Close or Reset that gives the handle up gives the lock
// up with it, and the next Lock takes it anew.
TEST_F(EngineStream, FailuresKeepTheWholeFileLockAndClosingGivesItUp) {
  WriteHost("k.lck", "0123456789");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"k.lck", kShared), 0);
  ASSERT_EQ(s.Lock(), 1);
  char b[8] = {};
  EXPECT_EQ(s.ReadNBytes(8, b, false, 5), -2);  // a short read
  EXPECT_EQ(s.Error(), 2);
  EXPECT_EQ(s.LockCount(), 1);
  EXPECT_TRUE(ByteZeroLockedForOthers(fs_, u"k.lck"));
  EXPECT_EQ(s.ReadNBytes(4, b, false, 2), 0);
  EXPECT_EQ(s.Unlock(), 0);
  EXPECT_FALSE(ByteZeroLockedForOthers(fs_, u"k.lck"));

  ASSERT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.LockCount(), 0);  // the lock went with the handle
  ASSERT_EQ(s.Lock(), 1);        // taken anew, not merely counted
  EXPECT_TRUE(ByteZeroLockedForOthers(fs_, u"k.lck"));
  ASSERT_EQ(s.Reset(u"k.lck", kShared), 0);
  EXPECT_EQ(s.LockCount(), 0);
  EXPECT_FALSE(ByteZeroLockedForOthers(fs_, u"k.lck"));
}

// Records the pauses instead of sleeping; a hook may act between attempts.
class TestStream : public TKxFileSystemZelStream {
 public:
  using TKxFileSystemZelStream::TKxFileSystemZelStream;
  std::vector<uint32_t> waits;
  std::function<void(size_t)> onWait;

 protected:
  void LockRetryWait(uint32_t ms) override {
    waits.push_back(ms);
    if (onWait) onWait(waits.size());
  }
};

// Answers a fixed list of values, then 0.
class ScriptedRandom : public os::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<uint32_t> values) : values_(std::move(values)) {}
  uint32_t Next(uint32_t range) override {
    lastRange = range;
    return next_ < values_.size() ? values_[next_++] % range : 0;
  }
  uint32_t lastRange = 0;

 private:
  std::vector<uint32_t> values_;
  size_t next_ = 0;
};

class RandomGuard {
 public:
  explicit RandomGuard(std::unique_ptr<os::RandomSource> source) { os::SetRandomSource(std::move(source)); }
  ~RandomGuard() { os::SetRandomSource(nullptr); }
};

TEST_F(EngineStream, BusyLockIsRetriedWithARandomPause) {
  WriteHost("b.lck", "x");
  auto random = std::make_unique<ScriptedRandom>(std::vector<uint32_t>{7, 99, 0});
  ScriptedRandom* script = random.get();
  RandomGuard guard(std::move(random));

  TestStream s(fs_);
  ASSERT_EQ(s.Reset(u"b.lck", kShared), 0);
  LockingChild child(fs_, u"b.lck", [](TKxOSFileSystem& fs, int32_t h) { return fs.LockFile(h, true, 0, 1) == 1; });
  ASSERT_TRUE(child.Ready());
  s.onWait = [&](size_t n) {
    if (n == 3) child.Release();
  };
  EXPECT_EQ(s.Lock(), 1);
  EXPECT_EQ(s.waits, (std::vector<uint32_t>{107, 199, 100}));
  EXPECT_EQ(script->lastRange, 100u);
  EXPECT_EQ(s.LockCount(), 1);
}

TEST_F(EngineStream, LockGivesUpAfterTheLastAttempt) {
  WriteHost("t.lck", "x");
  RandomGuard guard(std::make_unique<ScriptedRandom>(std::vector<uint32_t>{}));
  TestStream s(fs_);
  ASSERT_EQ(s.Reset(u"t.lck", kShared), 0);
  LockingChild child(fs_, u"t.lck", [](TKxOSFileSystem& fs, int32_t h) { return fs.LockFile(h, true, 0, 1) == 1; });
  ASSERT_TRUE(child.Ready());
  EXPECT_EQ(s.Lock(), -9);
  EXPECT_EQ(s.Error(), 9);
  EXPECT_EQ(s.waits.size(), size_t(TKxFileSystemZelStream::kLockAttempts - 1));
  EXPECT_EQ(s.LockCount(), 0);
}

// A file system whose lock requests are refused outright.
class RefusingLocks : public TKxOSFileSystem {
 public:
  int32_t LockFile(int32_t, bool, int64_t, int64_t) override { return -1; }
};

TEST_F(EngineStream, RefusedLockRequestAnswersLockFailure) {
  WriteHost("f.lck", "x");
  RefusingLocks refusing;
  refusing.SetBaseDirectory(os::Utf8ToString(dir_));
  TestStream s(refusing);
  ASSERT_EQ(s.Reset(u"f.lck", kShared), 0);
  EXPECT_EQ(s.Lock(), -6);
  EXPECT_EQ(s.Error(), 6);
  EXPECT_TRUE(s.waits.empty());
  EXPECT_EQ(s.LockCount(), 0);
}

TEST_F(EngineStream, CutAndEraseFailuresAreCodesNotExceptions) {
  WriteHost("c.dat", "0123456789");
  TKxFileSystemZelStream s(fs_);
  ASSERT_EQ(s.Reset(u"c.dat", kShared), 0);
  EXPECT_EQ(s.Cut(-5), -3);  // the file system raises; the stream answers
  EXPECT_EQ(s.Error(), 3);
  EXPECT_EQ(s.Erase(), -3);  // still open here
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Erase(), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/c.dat"));
  EXPECT_EQ(s.Erase(), -3);
}

TEST(MemoryFileSystem, LivesFromStartUpToShutDown) {
  ASSERT_FALSE(ZelEngineStarted());
  EXPECT_EQ(MemoryFileSystem(), nullptr);
  ZelEngineStartup();
  TKxMemoryFileImpl* mfs = MemoryFileSystem();
  ASSERT_NE(mfs, nullptr);
  EXPECT_EQ(mfs->Slash(), u'\\');
  EXPECT_EQ(mfs->RootDirectory().Count(), 0);
  ZelEngineStartup();
  EXPECT_EQ(MemoryFileSystem(), mfs);  // nested start-ups share it
  ZelEngineShutdown();
  EXPECT_EQ(MemoryFileSystem(), mfs);
  ZelEngineShutdown();
  EXPECT_EQ(MemoryFileSystem(), nullptr);
}

TEST(MemoryFileSystem, DirectoryNamesIgnoreCaseAndOwnTheirObjects) {
  TKxMemoryDirectory dir;
  auto sub = std::make_unique<TKxMemoryDirectory>();
  sub->Add(u"inner", std::make_unique<TKxMemoryItem>());
  EXPECT_TRUE(dir.Add(u"Data", std::move(sub)));
  EXPECT_EQ(dir.IndexOf(u"DATA"), 0);
  EXPECT_FALSE(dir.Add(u"data", std::make_unique<TKxMemoryItem>()));
  EXPECT_EQ(dir.Count(), 1);
  dir.Delete(0);
  EXPECT_EQ(dir.Count(), 0);
  EXPECT_THROW(dir.Delete(0), EListError);
}

std::vector<int>* gSteps = nullptr;
void StepA() { gSteps->push_back(1); }
void StepB() { gSteps->push_back(2); }

TEST(EngineShutdown, RunsHandedOverStepsNewestFirstOnce) {
  std::vector<int> steps;
  gSteps = &steps;
  ZelEngineStartup();
  ZelAtEngineShutdown(StepA);
  ZelAtEngineShutdown(StepB);
  ZelAtEngineShutdown(StepA);  // already there
  ZelEngineStartup();
  ZelEngineShutdown();
  EXPECT_TRUE(steps.empty());
  ZelEngineShutdown();
  EXPECT_EQ(steps, (std::vector<int>{2, 1}));
  ZelEngineStartup();
  ZelEngineShutdown();
  EXPECT_EQ(steps.size(), 2u);  // forgotten after they ran
  gSteps = nullptr;
}

}  // namespace
