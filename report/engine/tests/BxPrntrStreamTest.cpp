// The page store's stream: in memory up to its limit, then once to a
// private temporary file that goes with the stream; a stream over a saved
// file leaves the file alone.
#include "report/engine/BxPrntrStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/os/OsTempDir.h"

namespace {

// Points the temporary directory at a scratch directory for one test.
class StreamTest : public ::testing::Test {
 protected:
  // Records whether TMISDIR was set at all, not just its value, so TearDown can tell "unset" from
  // "set" and put back exactly what was there; the scratch directory exists before TMPDIR points
  // at it, so the streams' spill files can be listed there.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    scratch_ = std::make_unique<os::ScopedTempDir>("bxstream");
    setenv("TMPDIR", scratch_->Path().c_str(), 1);
  }
  // TMPDIR is put back before the scratch directory goes, so no later code sees it pointing at a
  // removed path.
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    scratch_.reset();
  }
  // Lists only the top level of the scratch directory; it also includes files a test writes there
  // itself, such as saved.BXP below.
  std::vector<std::filesystem::path> TempFiles() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(scratch_->Path())) files.push_back(e.path());
    return files;
  }

  std::unique_ptr<os::ScopedTempDir> scratch_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  // i * 31 alone repeats every 256 bytes; the i / 251 term shifts that cycle, so a chunk copied to
  // the wrong place shows. Example: i = 5 gives 155, and i = 261 gives 155 + 1 = 156.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + i / 251);
  return b;
}

TEST_F(StreamTest, SpillsOnceOnlyPastTheLimit) {
  const int32_t limit = TBxStream::kDefaultMemoryLimit;
  {
    // Exactly limit bytes stay in memory, so the limit is inclusive and there is no spill file.
    TBxStream exact(limit);
    std::vector<uint8_t> data = Pattern(size_t(limit));
    exact.WriteBuffer(data.data(), int64_t(data.size()));
    EXPECT_TRUE(exact.InMemory());
    EXPECT_TRUE(TempFiles().empty());
  }

  std::filesystem::path spilled;
  {
    TBxStream stream(limit);
    std::vector<uint8_t> data = Pattern(size_t(limit) + 1);
    // Filling to the limit first, then writing one byte, makes the spill come from a write that
    // crosses the limit by a single byte.
    stream.WriteBuffer(data.data(), limit);
    stream.WriteBuffer(data.data() + limit, 1);
    EXPECT_FALSE(stream.InMemory());
    std::vector<std::filesystem::path> files = TempFiles();
    ASSERT_EQ(files.size(), 1u);
    spilled = files[0];
    // rfind at position 0 is a prefix check on the file name.
    EXPECT_EQ(spilled.filename().string().rfind("BXP", 0), 0u) << spilled;
    EXPECT_EQ(os::Utf8ToString(spilled.string()), stream.FileName());
    struct stat st;
    ASSERT_EQ(stat(spilled.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The position stayed at the end; the content moved whole.
    EXPECT_EQ(stream.Position(), int64_t(limit) + 1);
    // After the spill, writes go on at limit + 1, so the size becomes limit + 4.
    stream.WriteBuffer("xyz", 3);
    EXPECT_EQ(stream.Size(), int64_t(limit) + 4);
    stream.Seek(0, soBeginning);
    std::vector<uint8_t> back(data.size());
    stream.ReadBuffer(back.data(), int64_t(back.size()));
    EXPECT_EQ(back, data);
    // The file's own size shows the later write reached the spill file.
    EXPECT_EQ(std::filesystem::file_size(spilled), uint64_t(limit) + 4);
  }
  EXPECT_FALSE(std::filesystem::exists(spilled));
}

// The spill file is deleted only while its name still names it.
TEST_F(StreamTest, LeavesAReplacedNameAlone) {
  std::filesystem::path name;
  {
    // A limit of 10 and a 12-byte write force a spill.
    TBxStream stream(10);
    stream.WriteBuffer("0123456789ab", 12);
    name = os::StringToUtf8(stream.FileName());
    std::filesystem::remove(name);
    std::ofstream(name) << "someone else's";
  }
  EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(StreamTest, OpenedFileIsReadAndLeft) {
  std::string file = scratch_->File("saved.BXP");
  std::ofstream(file, std::ios::binary) << "saved report";
  {
    // A stream over a saved file reports memory limit 0 and refuses writes.
    std::unique_ptr<TBxStream> stream = TBxStream::CreateFromFile(os::Utf8ToString(file));
    EXPECT_FALSE(stream->InMemory());
    EXPECT_EQ(stream->MemoryLimit(), 0);
    // 12 is the length of "saved report".
    EXPECT_EQ(stream->Size(), 12);
    char text[5] = {};
    EXPECT_EQ(stream->Read(text, 4), 4);
    EXPECT_STREQ(text, "save");
    EXPECT_THROW(stream->WriteBuffer("x", 1), EWriteError);
  }
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_THROW(TBxStream::CreateFromFile(os::Utf8ToString(scratch_->File("none.BXP"))), EFOpenError);
}

// Whole-stream copies go in chunks of 10,240 bytes from the start.
TEST_F(StreamTest, SaveToStreamCopiesInChunks) {
  class Recorder : public TMemoryStream {
   public:
    int64_t Write(const void* buffer, int64_t count) override {
      chunks.push_back(count);
      return TMemoryStream::Write(buffer, count);
    }
    std::vector<int64_t> chunks;
  };
  // With 1 << 20 the 25,000 bytes stay in memory, and with 100 they spill; both must copy the same
  // way.
  for (int32_t limit : {1 << 20, 100}) {
    TBxStream stream(limit);
    std::vector<uint8_t> data = Pattern(25000);
    stream.WriteBuffer(data.data(), int64_t(data.size()));
    // The position is moved off the start to show the copy ignores it.
    stream.Seek(777, soBeginning);
    Recorder out;
    stream.SaveToStream(out);
    EXPECT_EQ(out.Bytes(), data);
    // 25,000 = 10,240 + 10,240 + 4,520.
    EXPECT_EQ(out.chunks, (std::vector<int64_t>{10240, 10240, 4520}));
  }
}

}  // namespace
