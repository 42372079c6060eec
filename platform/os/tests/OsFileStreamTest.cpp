// File streams: create or replace, open for reading shared with others,
// 64-bit positions, close-on-exec, errors that name the file, and private
// temporary files that are deleted only while their name still names them;
// a memory stream loading a whole file.
#include "platform/os/OsFileStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/os/OsTempDir.h"
#include "platform/os/Streams.h"

namespace {

String Name(const os::ScopedTempDir& dir, const std::string& file) { return os::Utf8ToString(dir.File(file)); }

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileStreamTest, CreateReplacesAndOpenReadsShared) {
  os::ScopedTempDir dir;
  std::ofstream(dir.File("a.bin")) << "an older and longer content";
  {
    TFileStream out(Name(dir, "a.bin"), fmCreate);
    EXPECT_EQ(out.Size(), 0);
    out.WriteBuffer("new", 3);
    // Another reader and writer may have it open at the same time.
    TFileStream reader(Name(dir, "a.bin"), fmOpenRead | fmShareDenyNone);
    TFileStream writer(Name(dir, "a.bin"), fmOpenReadWrite | fmShareDenyNone);
    char text[4] = {};
    EXPECT_EQ(reader.Read(text, 10), 3);
    EXPECT_STREQ(text, "new");
    writer.Seek(0, soEnd);
    writer.WriteBuffer("!", 1);
    EXPECT_EQ(reader.Size(), 4);
  }
  EXPECT_EQ(Content(dir.File("a.bin")), "new!");
}

TEST(FileStreamTest, ErrorsNameTheFile) {
  os::ScopedTempDir dir;
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"missing", [&] { TFileStream(Name(dir, "missing.bin"), fmOpenRead); }},
      {"directory", [&] { TFileStream(Name(dir, ""), fmOpenRead); }},
      {"no folder", [&] { TFileStream(Name(dir, "no/such.bin"), fmCreate); }},
      {"deny mode", [&] { TFileStream(Name(dir, "x.bin"), fmOpenRead | 0x0010); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EStreamError& e) {
      EXPECT_NE(os::StringToUtf8(e.Message()).find(dir.Path()), std::string::npos) << c.what;
    }
  }
  EXPECT_THROW(TFileStream(Name(dir, "missing.bin"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(Name(dir, "no/such.bin"), fmCreate), EFCreateError);

  std::ofstream(dir.File("ro.bin")) << "x";
  TFileStream readOnly(Name(dir, "ro.bin"), fmOpenRead);
  EXPECT_THROW(readOnly.WriteBuffer("y", 1), EWriteError);
  EXPECT_THROW(readOnly.Seek(-1, soBeginning), EStreamError);
}

// The memory stream reads a file in blocks: sizes on and around a block's
// edge come back whole, and a file that is not there names itself.
TEST(FileStreamTest, MemoryStreamLoadsWholeFilesOfAnySize) {
  os::ScopedTempDir dir("memload");
  for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(200000)}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = char((i * 7 + i / 251) & 0xFF);
    std::ofstream(dir.File("f.bin"), std::ios::binary | std::ios::trunc) << content;
    TMemoryStream stream;
    stream.LoadFromFile(Name(dir, "f.bin"));
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), content);
    EXPECT_EQ(stream.Position(), 0);
  }
  TMemoryStream stream;
  try {
    stream.LoadFromFile(Name(dir, "nincs.bin"));
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find("nincs.bin"), std::string::npos) << e.what();
  }
  // A name that opens but cannot be read (a folder) fails the read with the
  // stream's own error and keeps what the stream held.
  std::filesystem::create_directories(dir.File("mappa"));
  stream.WriteBuffer("abc", 3);
  try {
    stream.LoadFromFile(Name(dir, "mappa"));
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find("mappa"), std::string::npos) << e.what();
  }
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(stream.Position(), 3);
}

TEST(FileStreamTest, PositionsPastFourGigabytes) {
  os::ScopedTempDir dir;
  TFileStream f(Name(dir, "big.bin"), fmCreate);
  const int64_t far = (int64_t(5) << 30) + 3;
  EXPECT_EQ(f.Seek(far, soBeginning), far);
  f.WriteBuffer("z", 1);  // the gap stays a hole
  EXPECT_EQ(f.Size(), far + 1);
  EXPECT_EQ(f.Seek(-1, soEnd), far);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1);
  EXPECT_EQ(c, 'z');
  f.SetSize(10);
  EXPECT_EQ(f.Size(), 10);
  EXPECT_EQ(f.Position(), 10);
}

TEST(FileStreamTest, FilesAreClosedOnExec) {
  os::ScopedTempDir dir;
  TFileStream created(Name(dir, "c.bin"), fmCreate);
  TFileStream opened(Name(dir, "c.bin"), fmOpenRead);
  auto temp = TFileStream::CreateTemporary(dir.Dir(), u"BXP", u".tmp");
  // Every descriptor that names one of these files carries the flag.
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::read_symlink(e.path(), ec);
    if (ec || target.parent_path() != dir.Path()) continue;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

TEST(FileStreamTest, TemporaryFilesArePrivateAndDeletedOnlyWhileTheirs) {
  os::ScopedTempDir dir;
  auto temp = TFileStream::CreateTemporary(dir.Dir(), u"BXP", u".tmp");
  std::string name = os::StringToUtf8(temp->FileName());
  std::string base = std::filesystem::path(name).filename().string();
  EXPECT_EQ(base.rfind("BXP", 0), 0u);
  EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto other = TFileStream::CreateTemporary(dir.Dir(), u"BXP", u".tmp");
  EXPECT_NE(other->FileName(), temp->FileName());

  os::FileId id = temp->Id();
  EXPECT_EQ(os::FileIdOf(temp->FileName()), id);
  // Someone puts another file in its place: it stays.
  std::filesystem::remove(name);
  std::ofstream(name) << "not ours";
  EXPECT_FALSE(os::DeleteFileIfSame(temp->FileName(), id));
  EXPECT_TRUE(std::filesystem::exists(name));
  // A link in its place: neither the link nor what it points to goes.
  std::filesystem::remove(name);
  std::filesystem::create_symlink(os::StringToUtf8(other->FileName()), name);
  EXPECT_FALSE(os::DeleteFileIfSame(temp->FileName(), other->Id()));
  EXPECT_TRUE(std::filesystem::exists(os::StringToUtf8(other->FileName())));

  EXPECT_TRUE(os::DeleteFileIfSame(other->FileName(), other->Id()));
  EXPECT_FALSE(std::filesystem::exists(os::StringToUtf8(other->FileName())));
  EXPECT_FALSE(os::DeleteFileIfSame(other->FileName(), other->Id()));
}

}  // namespace
