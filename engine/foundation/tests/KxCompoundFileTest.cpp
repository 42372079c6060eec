/*
 * Drives a compound file, in which named files and directories live in 8192-byte tiles of one host
 * file, through TKxCompoundFileIntf and checks what lands on the host. The groups cover golden
 * header and entry bytes, file and directory operations, name checks, search, export, the
 * integrity check on hand-damaged files, compress, locks between interfaces, threads and forked
 * processes, and journal rollback after a killed writer. The helpers at the top build expected
 * byte images field by field, little-endian. The fixture supplies a temporary directory, a fixed
 * clock and code page 1250. CompoundFileCrash adds a committed base and a writer that is killed in
 * the middle of its session. The closing kill loop replays each writer's seeded sessions, so it
 * knows which committed states a killed writer may leave.
 */
#include "engine/foundation/files/KxCompoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Tile size in bytes. Every offset below is a multiple of it or lies inside tile 0, and the header
// stores the same value at offset 8.
constexpr int32_t kTile = 8192;
// The two clock values differ, so a modified time written under SetClock(kDay2) can be told apart
// from the created time kept from kDay1 in the golden bytes.
constexpr double kDay1 = 45000.5;   // 2023-03-15 12:00
constexpr double kDay2 = 45001.25;  // 2023-03-16 06:00

// --- Bytes as the format lays them out -------------------------------------

void PutU32(Bytes& b, size_t at, uint32_t v) {
  // Grows the buffer so a caller can write past its end, as PatchU32 does on an empty vector.
  // Bytes go low first: 0x01020304 at offset 0 becomes 04 03 02 01.
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Low word first, then high word, which gives the 8-byte little-endian layout of the entry's size
// field.
void PutI64(Bytes& b, size_t at, int64_t v) {
  PutU32(b, at, uint32_t(uint64_t(v)));
  PutU32(b, at + 4, uint32_t(uint64_t(v) >> 32));
}
// Copies the bit pattern of the double without any numeric conversion, so the stored eight bytes
// are its IEEE-754 representation in little-endian order.
void PutF64(Bytes& b, size_t at, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutI64(b, at, int64_t(bits));
}
// Inverse of PutU32. It assumes at + 4 <= b.size() and does no bounds check.
uint32_t GetU32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The header of tile 0 with its allocation entries.
Bytes Header(int32_t tileCount, int32_t rootSize, uint32_t freeList, uint32_t generation,
             const std::vector<uint32_t>& entries) {
  // Tile 0 is built zero-filled and full length, so a field the caller does not set compares as
  // zero. The header fields sit at offsets 0 to 24.
  Bytes b(kTile, 0);
  PutU32(b, 0, 0x39E47581);
  PutU32(b, 4, 1);
  PutU32(b, 8, 8192);
  PutU32(b, 12, uint32_t(tileCount));
  PutU32(b, 16, uint32_t(rootSize));
  PutU32(b, 20, freeList);
  PutU32(b, 24, generation);
  // Allocation entries start at offset 1024, four bytes each, and entry i describes tile i. Tile 0
  // therefore holds (8192 - 1024) / 4 = 1792 entries, the limit the table-growth test crosses.
  for (size_t i = 0; i < entries.size(); ++i) PutU32(b, 1024 + 4 * i, entries[i]);
  return b;
}

// One directory entry of 109 bytes: the name NUL-padded from offset 0 up to the flag byte at 80,
// the 64-bit size at 81, the two times at 89 and 97, and the first tile at 105. The name must be
// at most 80 bytes for the memcpy to stay inside the entry.
Bytes Entry(const std::string& name, uint8_t flags, int64_t size, double created, double modified, int32_t first) {
  Bytes b(109, 0);
  std::memcpy(b.data(), name.data(), name.size());
  b[80] = flags;
  PutI64(b, 81, size);
  PutF64(b, 89, created);
  PutF64(b, 97, modified);
  PutU32(b, 105, uint32_t(first));
  return b;
}

// Zero-fills any gap between the old end and `at`, which is how expected images get padding
// between tiles.
void Place(Bytes& file, size_t at, const Bytes& part) {
  if (file.size() < at + part.size()) file.resize(at + part.size(), 0);
  std::copy(part.begin(), part.end(), file.begin() + std::ptrdiff_t(at));
}

// A deterministic byte stream. The same n and seed always give the same bytes, and a shorter
// result is a prefix of a longer one with the same seed, so tests can rebuild expected contents
// from the seed alone.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = uint8_t(x >> 16);
  }
  return b;
}

// --- Processes -------------------------------------------------------------

// Runs `child` in a forked process and answers its exit code. The child ends
// with _exit so nothing of the test process runs twice.
template <class F>
pid_t Spawn(F child) {
  // Must run before any thread of the test process holds locks the child would need, since fork
  // copies only the calling thread.
  const pid_t pid = fork();
  if (pid == 0) {
    // Stays 99 only if child() returns without assigning, which cannot happen here; 98 marks an
    // escaped exception.
    int code = 99;
    try {
      code = child();
    } catch (...) {
      code = 98;
    }
    // _exit skips atexit handlers, static destructors and gtest's reporting, so the child never
    // prints results or tears down fixtures that belong to the parent.
    _exit(code);
  }
  return pid;
}

// Blocks until the given child ends.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that dies by a signal yields -1, which never matches a test's expected exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pipe pair for "ready" and "go" between a test and a child.
class Signal {
 public:
  // The pipe is made before Spawn, so parent and child share both ends after the fork and one byte
  // written on one side wakes the other.
  Signal() {
    if (pipe(fds_) != 0) std::abort();
  }
  ~Signal() {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Writes one byte; the negation and void cast silence the unused-result warning for write and
  // read.
  void Send(char c = 'x') { (void)!write(fds_[1], &c, 1); }
  // Blocks until a byte arrives. If every write end is closed it returns 0, the initial value.
  char Receive() {
    char c = 0;
    (void)!read(fds_[0], &c, 1);
    return c;
  }

 private:
  int fds_[2];
};

// --- Fixture ---------------------------------------------------------------

class CompoundFile : public zeltest::EngineTest {
 protected:
  // Code page 1250 decides which names are storable, and the fixed clock makes every created and
  // modified time equal kDay1 unless a test moves it.
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    os::SetAnsiCodePage(os::kCodePage1250);
    SetClock(kDay1);
  }
  // Resets the now source so the fixed clock does not leak into later tests.
  void TearDown() override {
    os::SetNowSource(nullptr);
    zeltest::EngineTest::TearDown();
  }

  // Captures the value, so the clock stays fixed until the next SetClock.
  void SetClock(double value) {
    os::SetNowSource([value] { return value; });
  }
  // Host path for std::filesystem and POSIX calls; Path gives the engine's String for the same
  // file.
  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }
  String Path(const std::string& rel) const { return os::Utf8ToString(Host(rel)); }

  // Reads the whole host file; a missing file yields an empty vector.
  Bytes ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    return Bytes(s.begin(), s.end());
  }
  // in|out opens without truncating, so only the patched bytes change. The file must already
  // exist, because this mode does not create it.
  void PatchHost(const std::string& rel, size_t at, const Bytes& part) {
    std::fstream f(Host(rel), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(part.data()), std::streamsize(part.size()));
  }
  void PatchU32(const std::string& rel, size_t at, uint32_t v) {
    Bytes b;
    PutU32(b, 0, v);
    PatchHost(rel, at, b);
  }
  void PatchI64(const std::string& rel, size_t at, int64_t v) {
    Bytes b;
    PutI64(b, 0, v);
    PatchHost(rel, at, b);
  }

  // A new compound file, opened.
  std::unique_ptr<TKxCompoundFileIntf> Fresh(const std::string& rel = "db.zeld") {
    // NewFile writes a fresh empty compound file over whatever is at the path, then Open attaches
    // the interface to it.
    auto cf = std::make_unique<TKxCompoundFileIntf>(Path(rel));
    cf->NewFile();
    cf->Open();
    return cf;
  }
  // Opens an existing file without recreating it. In the crash tests this open is what runs or
  // refuses a rollback.
  std::unique_ptr<TKxCompoundFileIntf> Opened(const std::string& rel = "db.zeld") {
    auto cf = std::make_unique<TKxCompoundFileIntf>(Path(rel));
    cf->Open();
    return cf;
  }

  // Static and returning void so ASSERT can be used; a failed ASSERT returns from this helper
  // only. Valid handles start at 32. Empty data skips the write, so the file is created with size
  // 0.
  static void WriteFile(TKxCompoundFileIntf& cf, const String& name, const Bytes& data) {
    const int32_t h = cf.CreateFile(name);
    ASSERT_GE(h, 32) << os::StringToUtf8(name) << " error " << cf.GetLastError();
    if (!data.empty()) {
      ASSERT_EQ(cf.FileWrite(h, data.data(), int32_t(data.size()), 0), int32_t(data.size()));
    }
    cf.CloseFile(h);
  }
  // A missing file yields the single byte 0xEE, which no empty or written file in these tests
  // compares equal to.
  static Bytes ReadFile(TKxCompoundFileIntf& cf, const String& name) {
    const int32_t h = cf.OpenFile(name, fmOpenRead);
    if (h < 0) return Bytes{0xEE};
    Bytes data(size_t(cf.GetFileSize(h)));
    if (!data.empty()) {
      EXPECT_EQ(cf.FileRead(h, data.data(), int32_t(data.size()), 0), int32_t(data.size()));
    }
    cf.CloseFile(h);
    return data;
  }

  // The base of the check cases: "\a" on tiles 2 and 3 (8193 bytes), "\b"
  // on tile 4 (100 bytes); root entries 0 and 1.
  void BuildCheckBase() {
    // 8193 bytes need two tiles, 2 and 3, after the header tile 0 and root tile 1. The 100 bytes
    // of "\b" take tile 4. The root entries lie at 8192 and 8192 + 109.
    auto cf = Fresh();
    WriteFile(*cf, u"\\a", Pattern(8193, 1));
    WriteFile(*cf, u"\\b", Pattern(100, 2));
    cf->Close();
  }

  // Uses its own unopened interface, because PerformCheck refuses an open one. It answers the
  // defects the handler saw, and through `count` the number PerformCheck returns.
  std::vector<std::pair<std::string, std::string>> Check(bool withHandler = true, int32_t* count = nullptr) {
    std::vector<std::pair<std::string, std::string>> defects;
    TKxCompoundFileIntf cf(Path("db.zeld"));
    TKxCompoundFileDefectEvent handler;
    // Without a handler the empty event is passed, so the count shows how PerformCheck counts when
    // it reports to nobody.
    if (withHandler)
      handler = [&](void* data, const String& owner, const String& message) {
        // The opaque pointer given to PerformCheck must come back unchanged with every defect.
        EXPECT_EQ(data, this);
        defects.emplace_back(os::StringToUtf8(owner), os::StringToUtf8(message));
      };
    const int32_t n = cf.PerformCheck(handler, this);
    if (count) *count = n;
    return defects;
  }

  // Declared before dir_, because members initialise in declaration order and dir_ reads tmp_.
  os::ScopedTempDir tmp_{"kxcf"};
  const std::string dir_ = tmp_.Path();
};

// Messages of the engine's exceptions, to compare texts.
template <class F>
std::string ErrorOf(F f) {
  // The engine's Exception is caught first for its message, other standard exceptions get a "std:
  // " prefix, and "(none)" means f returned normally.
  try {
    f();
  } catch (const Exception& e) {
    return os::StringToUtf8(e.Message());
  } catch (const std::exception& e) {
    return std::string("std: ") + e.what();
  }
  return "(none)";
}

// ===========================================================================
// Format

TEST_F(CompoundFile, NewFileHasTheGoldenBytes) {
  TKxCompoundFileIntf cf(Path("db.zeld"));
  cf.NewFile();
  // A fresh file has two tiles (header and root), a root size of one entry (109), generation 0,
  // and chain ends for tiles 0 and 1.
  Bytes expected = Header(2, 109, 0x80000000u, 0, {0xFFFFFFFFu, 0xFFFFFFFFu});
  // The root's only entry is blank: empty name, size 0, zero times and first tile -1, stored as
  // all ones.
  Place(expected, kTile, Entry("", 0, 0, 0, 0, -1));
  // The host file ends right after the root's 109 bytes, so a fresh file is not padded to whole
  // tiles.
  ASSERT_EQ(expected.size(), size_t(8192 + 109));
  EXPECT_EQ(ReadHost("db.zeld"), expected);
  EXPECT_TRUE(TKxCompoundFileIntf::IsCompoundFile(Path("db.zeld")));
}

TEST_F(CompoundFile, WritingAndTruncatingThe8193ByteFileGivesTheGoldenBytes) {
  // One full tile plus one byte, so the file spans two tiles and the second holds a single data
  // byte.
  const Bytes data = Pattern(8193, 7);
  {
    auto cf = Fresh();
    ASSERT_TRUE(cf->BeginWrite());
    const int32_t h = cf->CreateFile(u"\\data.bin");
    // The first handle of a fresh interface is 32.
    ASSERT_EQ(h, 32);
    EXPECT_EQ(cf->FileWrite(h, data.data(), 8193, 0), 8193);
    cf->CloseFile(h);
    cf->EndWrite();
    cf->Close();
  }
  // After the commit: four tiles, generation 1, tile 2 linking to 3 and tile 3 ending the chain.
  // The entry keeps kDay1 for both times.
  Bytes step1 = Header(4, 109, 0x80000000u, 1, {0xFFFFFFFFu, 0xFFFFFFFFu, 3, 0xFFFFFFFFu});
  Place(step1, kTile, Entry("data.bin", 0, 8193, kDay1, kDay1, 2));
  Place(step1, 2 * kTile, Bytes(data.begin(), data.begin() + kTile));
  Place(step1, 3 * kTile, Bytes(kTile, 0));
  // Tile 3 is written whole: its first byte is the 8193rd data byte and the rest is zero.
  step1[3 * kTile] = data[kTile];
  // Unlike a fresh file, the host now ends on a tile boundary.
  ASSERT_EQ(step1.size(), size_t(4 * kTile));
  EXPECT_EQ(ReadHost("db.zeld"), step1);

  // A later modified time lets the golden bytes tell the truncation's modification apart from the
  // creation.
  SetClock(kDay2);
  {
    auto cf = Opened();
    ASSERT_TRUE(cf->BeginWrite());
    const int32_t h = cf->OpenFile(u"\\data.bin", fmOpenReadWrite);
    ASSERT_GE(h, 32);
    // 100 bytes fit in tile 2, so tile 3 leaves the chain.
    cf->SetFileSize(h, 100);
    EXPECT_EQ(cf->GetFileSize(h), 100);
    EXPECT_EQ(cf->GetPageCount(), 3);  // tile 3 was the last tile: it left the free list again
    EXPECT_EQ(cf->GetFreePagesCount(), 0);
    cf->CloseFile(h);
    cf->EndWrite();
    cf->Close();
  }
  // Three tiles and generation 2. The table still has four entries, and tile 3's entry holds the
  // same value a fresh header stores for its free list. The modified time is now kDay2 while
  // created stays kDay1.
  Bytes step2 = Header(3, 109, 0x80000000u, 2, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u});
  Place(step2, kTile, Entry("data.bin", 0, 100, kDay1, kDay2, 2));
  Place(step2, 2 * kTile, Bytes(data.begin(), data.begin() + kTile));
  ASSERT_EQ(step2.size(), size_t(3 * kTile));
  // Only three tiles remain on the host: the freed last tile was cut from the file.
  EXPECT_EQ(ReadHost("db.zeld"), step2);
}

TEST_F(CompoundFile, CreatingAFileInTheRootReusesTheFreeEntry) {
  auto cf = Fresh();
  EXPECT_EQ(cf->GetPageCount(), 2);
  WriteFile(*cf, u"first", Bytes{1, 2, 3});
  cf->Close();
  const Bytes host = ReadHost("db.zeld");
  // The root size stays at 109, so "first" took the blank entry instead of appending a second one.
  EXPECT_EQ(GetU32(host, 16), 109u);  // still one entry
  // Read as a C string, which relies on the NUL padding after the name.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&host[kTile])), "first");
}

TEST_F(CompoundFile, IsCompoundFileLooksAtTheMagic) {
  // A plain text file has the wrong leading bytes.
  std::ofstream(Host("text.txt")) << "not a compound file";
  EXPECT_FALSE(TKxCompoundFileIntf::IsCompoundFile(Path("text.txt")));
  // A file that cannot be opened counts as one.
  EXPECT_TRUE(TKxCompoundFileIntf::IsCompoundFile(Path("missing.zeld")));
}

TEST_F(CompoundFile, ReadingTheHeaderTileNeverTouchesTheLockBlock) {
  auto cf = Fresh();
  cf->Close();
  // Fills bytes 768 to 1023 of tile 0 on the host, so any later read or write of that block by the
  // engine would show.
  PatchHost("db.zeld", 768, Bytes(256, 0xAA));
  // Another handle locks the reserved block after the lock bytes: a read or
  // write there would be refused.
  const int fd = open(Host("db.zeld").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(LockFileRange(fd, 778, 1024));

  cf = Opened();
  Bytes tile0;
  // The engine hands back zeros for 768 to 1023 instead of the host's 0xAA bytes.
  cf->GetPageData(0, tile0);
  EXPECT_EQ(Bytes(tile0.begin() + 768, tile0.begin() + 1024), Bytes(256, 0));
  // 20000 bytes need three tiles (2 x 8192 = 16384 < 20000), tiles 2 to 4, so the tile count
  // becomes 5, and the header is rewritten with the lock still held.
  WriteFile(*cf, u"x", Pattern(20000, 3));
  cf->Close();
  close(fd);
  const Bytes host = ReadHost("db.zeld");
  // The host still holds 0xAA there, so rewriting the header skipped the block.
  EXPECT_EQ(Bytes(host.begin() + 768, host.begin() + 1024), Bytes(256, 0xAA));
  EXPECT_EQ(GetU32(host, 12), 5u);
}

// ===========================================================================
// Files

TEST_F(CompoundFile, DataSurvivesReopeningAcrossTilesDirectoriesAndManyEntries) {
  auto cf = Fresh();
  ASSERT_TRUE(cf->CreateDir(u"\\sub"));
  ASSERT_TRUE(cf->CreateDir(u"\\sub\\deeper"));
  std::vector<std::pair<String, Bytes>> files;
  // More entries than one tile of the root holds (75).
  for (int i = 0; i < 90; ++i) files.emplace_back(os::Format(u"\\f%d.dat", i), Pattern(size_t(i * 97), uint32_t(i)));
  // Three tiles plus 5 bytes, so a four-tile chain in a subdirectory.
  files.emplace_back(u"\\sub\\big", Pattern(3 * kTile + 5, 99));
  files.emplace_back(u"\\sub\\deeper\\leaf", Pattern(kTile, 100));
  for (auto& [name, data] : files) WriteFile(*cf, name, data);
  // Interleaved growth of two open files.
  const int32_t a = cf->CreateFile(u"\\sub\\a");
  const int32_t b = cf->CreateFile(u"\\sub\\b");
  const Bytes pa = Pattern(5 * kTile, 5), pb = Pattern(4 * kTile + 17, 6);
  // Chunks of 3000 bytes do not align with tiles, so writes straddle tile borders while the two
  // files take tiles in turn. b is 32785 bytes, so its last chunk at 30000 is 2785 bytes and it
  // stops writing once pos passes its size.
  for (int64_t pos = 0; pos < int64_t(pa.size()); pos += 3000) {
    const int32_t n = int32_t(std::min<int64_t>(3000, int64_t(pa.size()) - pos));
    ASSERT_EQ(cf->FileWrite(a, pa.data() + pos, n, pos), n);
    if (pos < int64_t(pb.size())) {
      const int32_t m = int32_t(std::min<int64_t>(3000, int64_t(pb.size()) - pos));
      ASSERT_EQ(cf->FileWrite(b, pb.data() + pos, m, pos), m);
    }
  }
  cf->CloseFile(a);
  cf->CloseFile(b);
  files.emplace_back(u"\\sub\\a", pa);
  files.emplace_back(u"\\sub\\b", pb);
  cf->Close();

  cf = Opened();
  for (auto& [name, data] : files) EXPECT_EQ(ReadFile(*cf, name), data) << os::StringToUtf8(name);
  cf->Close();
  // Starts at -1, so the assertion proves PerformCheck set the count.
  int32_t defects = -1;
  EXPECT_TRUE(Check(true, &defects).empty());
  EXPECT_EQ(defects, 0);
}

TEST_F(CompoundFile, ReadsAndWritesOutsideTheFileTransferNothing) {
  auto cf = Fresh();
  const int32_t h = cf->CreateFile(u"f");
  const Bytes data = Pattern(100, 1);
  ASSERT_EQ(cf->FileWrite(h, data.data(), 100, 0), 100);
  uint8_t buf[10];
  // Position 101 lies past the size of 100: nothing is written and no gap is filled.
  EXPECT_EQ(cf->FileWrite(h, buf, 10, 101), 0);  // beyond the size
  EXPECT_EQ(cf->FileWrite(h, buf, 10, -1), 0);
  EXPECT_EQ(cf->FileRead(h, buf, 10, 100), 0);
  EXPECT_EQ(cf->FileRead(h, buf, 10, -5), 0);
  // From 95 only five of the ten bytes exist.
  EXPECT_EQ(cf->FileRead(h, buf, 10, 95), 5);
  // Writing exactly at the size extends the file.
  EXPECT_EQ(cf->FileWrite(h, buf, 10, 100), 10);  // at the size: appends
  EXPECT_EQ(cf->GetFileSize(h), 110);
  // EndOfFile is true only for a position equal to the size.
  EXPECT_TRUE(cf->EndOfFile(h, 110));
  EXPECT_FALSE(cf->EndOfFile(h, 109));
}

TEST_F(CompoundFile, InvalidHandlesAnswerMinusOneWithError6) {
  auto cf = Fresh();
  const int32_t h = cf->CreateFile(u"f");
  EXPECT_EQ(h, 32);
  cf->CloseFile(h);
  uint8_t buf[4] = {};
  struct Case {
    const char* what;
    std::function<int64_t()> call;
  };
  // Each call must answer -1 and set the last error to 6.
  const std::vector<Case> cases = {
      {"read closed", [&] { return cf->FileRead(h, buf, 4, 0); }},
      {"write unknown", [&] { return cf->FileWrite(999, buf, 4, 0); }},
      {"size below 32", [&] { return cf->GetFileSize(5); }},
      {"lock", [&] { return cf->LockFile(h, false, 0, 1); }},
      {"unlock", [&] { return cf->UnlockFile(h, false, 0, 1); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(cf->GetLastError(), 6) << c.what;
  }
  // A closed handle's place is not reused.
  EXPECT_EQ(cf->OpenFile(u"f", 0), 33);
}

TEST_F(CompoundFile, GrowingAFileShowsZerosNeverOldContent) {
  auto cf = Fresh();
  // Two tiles freed by the delete.
  WriteFile(*cf, u"old", Bytes(2 * kTile, 'A'));
  ASSERT_TRUE(cf->DeleteFile(u"old"));
  EXPECT_EQ(cf->GetFreePagesCount(), 2);
  WriteFile(*cf, u"keep", Bytes(kTile, 'K'));
  WriteFile(*cf, u"gone", Bytes(kTile, 'G'));
  WriteFile(*cf, u"tail", Bytes(kTile, 'T'));
  // Deleting the middle file of three leaves its tile free between live tiles, which still hold
  // 'G' data on the host.
  ASSERT_TRUE(cf->DeleteFile(u"gone"));  // a free tile in the middle
  EXPECT_EQ(cf->GetFreePagesCount(), 1);

  const int32_t h = cf->CreateFile(u"grow");
  // The reused tile must read as zeros, not the 'G' or 'A' it held before.
  cf->SetFileSize(h, kTile);  // takes the freed tile
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  Bytes got(kTile);
  ASSERT_EQ(cf->FileRead(h, got.data(), kTile, 0), kTile);
  EXPECT_EQ(got, Bytes(kTile, 0));
  // Shrinking and growing again inside one tile.
  ASSERT_EQ(cf->FileWrite(h, Bytes(100, 'x').data(), 100, 0), 100);
  // Shrinking to 10 and growing back to 200 inside one tile: bytes 10 to 99 held 'x' and must come
  // back as zeros.
  cf->SetFileSize(h, 10);
  cf->SetFileSize(h, 200);
  got.assign(200, 1);
  ASSERT_EQ(cf->FileRead(h, got.data(), 200, 0), 200);
  Bytes want(200, 0);
  std::fill(want.begin(), want.begin() + 10, 'x');
  EXPECT_EQ(got, want);
}

TEST_F(CompoundFile, TheAllocationTableGrowsAndShrinksBack) {
  auto cf = Fresh();
  const int32_t h = cf->CreateFile(u"huge");
  // 1800 tiles need a second tile of the table (1792 entries fit in tile 0).
  cf->SetFileSize(h, int64_t(1800) * kTile);
  EXPECT_EQ(cf->GetPageCount(), 1803);
  // The table is itself a chain starting at tile 0.
  EXPECT_EQ(cf->GetSuccessorPage(0), 2);  // the table's second tile
  EXPECT_EQ(cf->GetSuccessorPage(2), -1);
  const uint8_t last = 0x5A;
  // The last byte of the file, at 1800 x 8192 - 1, lands in the last tile.
  ASSERT_EQ(cf->FileWrite(h, &last, 1, int64_t(1800) * kTile - 1), 1);
  cf->CloseFile(h);
  cf->Close();

  int32_t defects = -1;
  EXPECT_TRUE(Check(true, &defects).empty());
  EXPECT_EQ(defects, 0);

  cf = Opened();
  const int32_t g = cf->OpenFile(u"huge", 0);
  uint8_t got = 0;
  ASSERT_EQ(cf->FileRead(g, &got, 1, int64_t(1800) * kTile - 1), 1);
  EXPECT_EQ(got, last);
  // Cut from the end one tile at a time: each freed tile is the free list's
  // head and the last tile, so the file shrinks with it.
  for (int64_t tiles = 1799; tiles >= 0; --tiles) cf->SetFileSize(g, tiles * kTile);
  // Header, root and the table's second tile remain; the table does not shrink back into tile 0.
  EXPECT_EQ(cf->GetPageCount(), 3);  // the table keeps its second tile
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  cf->CloseFile(g);
  cf->Close();
  // The host file's length follows the tile count.
  EXPECT_EQ(fs::file_size(Host("db.zeld")), uintmax_t(3 * kTile));
  EXPECT_TRUE(Check().empty());
}

TEST_F(CompoundFile, ASizeBeyondWhatTheFileCanHoldIsRefusedAndChangesNothing) {
  auto cf = Fresh();
  WriteFile(*cf, u"gone", Bytes(3 * kTile, 'A'));
  WriteFile(*cf, u"keep", Bytes(kTile, 'K'));
  ASSERT_TRUE(cf->DeleteFile(u"gone"));
  WriteFile(*cf, u"grow", Bytes(10, 'g'));
  // gone's three tiles were freed, and "grow" took one of them.
  ASSERT_EQ(cf->GetFreePagesCount(), 2);
  const int32_t h = cf->OpenFile(u"grow", fmOpenReadWrite);
  // INT64_MAX, 2^50 and (INT32_MAX - 5) tiles each need more tiles than a 32-bit tile count can
  // number.
  for (const int64_t size : {INT64_MAX, int64_t(1) << 50, int64_t(INT32_MAX - 5) * kTile}) {
    EXPECT_NE(ErrorOf([&] { cf->SetFileSize(h, size); }).find("is full"), std::string::npos) << size;
    EXPECT_EQ(cf->GetFileSize(h), 10) << size;
    // The refusal takes no tile from the free list, so nothing is half allocated.
    EXPECT_EQ(cf->GetFreePagesCount(), 2) << size;
  }
  cf->CloseFile(h);
  cf->Close();
  EXPECT_TRUE(Check().empty());
}

TEST_F(CompoundFile, AFileLargerThanTheTileCacheIsWrittenAndReadWhole) {
  auto cf = Fresh();
  // 1100 tiles plus 3 bytes, under one BeginWrite, so every tile stays dirty inside a single
  // session.
  const Bytes data = Pattern(size_t(1100) * kTile + 3, 11);
  const Bytes second = Pattern(data.size(), 12);
  ASSERT_TRUE(cf->BeginWrite());
  WriteFile(*cf, u"\\big", data);
  EXPECT_EQ(ReadFile(*cf, u"\\big"), data);
  // Overwritten in place: more dirty tiles than the cache keeps.
  const int32_t h = cf->OpenFile(u"\\big", fmOpenReadWrite);
  // One write covers the whole file in place.
  ASSERT_EQ(cf->FileWrite(h, second.data(), int32_t(second.size()), 0), int32_t(second.size()));
  cf->CloseFile(h);
  EXPECT_EQ(ReadFile(*cf, u"\\big"), second);
  cf->EndWrite();
  cf->Close();
  // Reopened: the overwritten contents are what was committed.
  cf = Opened();
  EXPECT_EQ(ReadFile(*cf, u"\\big"), second);
}

// ===========================================================================
// Names, directories, search

TEST_F(CompoundFile, NamesAreCheckedBeforeTheyAreStored) {
  auto cf = Fresh();
  struct Case {
    String name;
    int32_t error;  // 0: created
  };
  const std::vector<Case> cases = {
      {String(79, u'n'), 0},
      {String(80, u'n'), 206},              // would be cut and then never found again
      {u"\x4E2D\x6587", 87},                // not in code page 1250
      {u"\x00E1rv\x00EDzt\x0171r\x0151", 0},  // Hungarian letters are
      {u"\\missing\\x", 3},
  };
  for (const Case& c : cases) {
    const int32_t h = cf->CreateFile(c.name);
    if (c.error == 0) {
      EXPECT_GE(h, 32) << os::StringToUtf8(c.name);
      // A stored name must be found again under the same text.
      EXPECT_GE(cf->OpenFile(c.name, 0), 32) << os::StringToUtf8(c.name);
    } else {
      EXPECT_EQ(h, -1) << os::StringToUtf8(c.name);
      EXPECT_EQ(cf->GetLastError(), c.error) << os::StringToUtf8(c.name);
    }
  }
  // ASCII letters match without regard to case.
  EXPECT_GE(cf->OpenFile(String(79, u'N'), 0), 32);
}

TEST_F(CompoundFile, DirectoriesAreCreatedRemovedAndProtected) {
  auto cf = Fresh();
  EXPECT_TRUE(cf->CreateDir(u"\\d"));
  // A second CreateDir of the same name fails with 183.
  EXPECT_FALSE(cf->CreateDir(u"\\d"));
  EXPECT_EQ(cf->GetLastError(), 183);
  EXPECT_FALSE(cf->CreateDir(u"\\nope\\d"));
  EXPECT_EQ(cf->GetLastError(), 3);
  WriteFile(*cf, u"\\d\\f", Bytes(10, 1));
  EXPECT_TRUE(cf->DirectoryExists(u"\\d"));
  // The root itself counts as an existing directory.
  EXPECT_TRUE(cf->DirectoryExists(u"\\"));
  EXPECT_TRUE(cf->FileExists(u"\\d\\f"));
  // FileExists is false for a directory.
  EXPECT_FALSE(cf->FileExists(u"\\d"));
  EXPECT_FALSE(cf->RemoveDir(u"\\d"));  // not empty
  EXPECT_EQ(cf->GetLastError(), 2);
  // CreateFile on a directory's name fails with 5 instead of truncating it.
  EXPECT_EQ(cf->CreateFile(u"\\d"), -1);  // a directory is not emptied as a file
  EXPECT_EQ(cf->GetLastError(), 5);
  EXPECT_FALSE(cf->DeleteFile(u"\\d"));
  EXPECT_EQ(cf->OpenFile(u"\\d", 0), -1);
  EXPECT_EQ(cf->GetLastError(), 2);
  EXPECT_TRUE(cf->DeleteFile(u"\\d\\f"));
  EXPECT_TRUE(cf->RemoveDir(u"\\d"));
  EXPECT_FALSE(cf->DirectoryExists(u"\\d"));
  EXPECT_FALSE(cf->RemoveDir(u"\\d"));
  EXPECT_EQ(cf->GetLastError(), 2);
  // A bare name is placed in the root; a name that already has a directory part is returned as
  // given.
  EXPECT_EQ(cf->ExpandFileName(u"x.dat"), u"\\x.dat");
  EXPECT_EQ(cf->ExpandFileName(u"a\\x.dat"), u"a\\x.dat");
}

TEST_F(CompoundFile, DeletingAndRenamingFollowTheHostRules) {
  auto cf = Fresh();
  ASSERT_TRUE(cf->CreateDir(u"\\x"));
  ASSERT_TRUE(cf->CreateDir(u"\\y"));
  WriteFile(*cf, u"\\x\\a", Bytes{1});
  WriteFile(*cf, u"\\x\\b", Bytes{2});
  struct Case {
    const char* what;
    String from, to;
    bool ok;
    int32_t error;
  };
  // The cases run in order on one state: "\x\a" is renamed in place to "\X\A", and "\x\b" becomes
  // "\x\c".
  const std::vector<Case> cases = {
      {"other directory", u"\\x\\a", u"\\y\\a", false, 1},
      {"existing name", u"\\x\\a", u"\\x\\B", false, 183},
      {"missing", u"\\x\\zz", u"\\x\\c", false, 2},
      {"too long", u"\\x\\a", u"\\x\\" + String(80, u'l'), false, 206},
      {"case of its own name", u"\\x\\a", u"\\X\\A", true, 0},
      {"plain", u"\\x\\b", u"\\x\\c", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cf->RenameFile(c.from, c.to), c.ok) << c.what;
    EXPECT_EQ(cf->GetLastError(), c.error) << c.what;
  }
  // "\x\c" now holds b's single byte.
  EXPECT_EQ(ReadFile(*cf, u"\\x\\c"), Bytes{2});
  EXPECT_EQ(cf->OpenFile(u"\\x\\b", 0), -1);

  // While the handle is open, rename, delete and create of that name all fail with 32.
  const int32_t h = cf->OpenFile(u"\\x\\c", 0);
  EXPECT_FALSE(cf->RenameFile(u"\\x\\c", u"\\x\\d"));
  EXPECT_EQ(cf->GetLastError(), 32);
  EXPECT_FALSE(cf->DeleteFile(u"\\x\\c"));
  EXPECT_EQ(cf->GetLastError(), 32);
  EXPECT_EQ(cf->CreateFile(u"\\x\\c"), -1);
  EXPECT_EQ(cf->GetLastError(), 32);
  cf->CloseFile(h);
  // After the handle closes the delete succeeds, and a second delete finds nothing (2).
  EXPECT_TRUE(cf->DeleteFile(u"\\x\\c"));
  EXPECT_FALSE(cf->DeleteFile(u"\\x\\c"));
  EXPECT_EQ(cf->GetLastError(), 2);
}

TEST_F(CompoundFile, SearchesMatchExactNamesOrEverythingAfterAStar) {
  auto cf = Fresh();
  WriteFile(*cf, u"a.dat", Bytes(5, 0));
  ASSERT_TRUE(cf->CreateDir(u"sub"));
  WriteFile(*cf, u"b.txt", Bytes(7, 0));
  WriteFile(*cf, u"gone", Bytes{});
  // The deleted file leaves a free entry in the root, which searches skip.
  ASSERT_TRUE(cf->DeleteFile(u"gone"));  // a free entry is never reported

  auto names = [&](const String& pattern, int32_t attributes) {
    std::vector<std::string> out;
    TKxFindFileRec f;
    // Collects name, size and attributes of each match until FindNextFile answers false.
    for (bool found = cf->FindFirstFile(pattern, attributes, f); found; found = cf->FindNextFile(f))
      out.push_back(os::StringToUtf8(f.Name) + ":" + std::to_string(f.Size) + ":" + std::to_string(f.Attr));
    cf->FindFileClose(f);
    return out;
  };
  // Everything after a star is ignored, so "*.txt" lists every entry in root order, the directory
  // with attribute 16 and size 0.
  EXPECT_EQ(names(u"\\*.txt", 0), (std::vector<std::string>{"a.dat:5:0", "sub:0:16", "b.txt:7:0"}));
  EXPECT_EQ(names(u"\\B.TXT", 0), (std::vector<std::string>{"b.txt:7:0"}));
  // The root itself is found only with faDirectory. Its size 436 is 4 x 109: a.dat, sub, b.txt and
  // the freed entry of "gone".
  EXPECT_EQ(names(u"\\", zel::faDirectory), (std::vector<std::string>{"\\:436:16"}));
  EXPECT_TRUE(names(u"\\", 0).empty());
  EXPECT_TRUE(names(u"\\nothing", 0).empty());
  EXPECT_EQ(cf->GetLastError(), 2);
  // A missing directory in the pattern sets 3, while a missing name sets 2.
  EXPECT_TRUE(names(u"\\nodir\\*", 0).empty());
  EXPECT_EQ(cf->GetLastError(), 3);

  TKxFindFileRec f;
  ASSERT_TRUE(cf->FindFirstFile(u"\\a.dat", 0, f));
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
  DecodeDate(kDay1, year, month, day);
  DecodeTime(kDay1, hour, min, sec, msec);
  // Packed date and time: years since 1980 from bit 25, month from bit 21, day from 16, hour from
  // 11, minute from 5, and seconds halved in the low bits.
  EXPECT_EQ(f.Time, int32_t((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | min << 5 | sec / 2));
  // PathPattern keeps the part after the directory.
  EXPECT_EQ(f.PathPattern, u"a.dat");
}

TEST_F(CompoundFile, ExportCopiesFilesToTheHost) {
  auto cf = Fresh();
  ASSERT_TRUE(cf->CreateDir(u"d"));
  const Bytes one = Pattern(kTile + 11, 1), two = Pattern(300, 2);
  WriteFile(*cf, u"\\d\\one", one);
  WriteFile(*cf, u"\\d\\two", two);
  ASSERT_TRUE(cf->CreateDir(u"\\d\\inner"));
  cf->ExportFile(u"\\d\\one", Path("one.out"));
  EXPECT_EQ(ReadHost("one.out"), one);
  fs::create_directory(Host("out"));
  // Exports the matches into an existing host directory under their own names.
  cf->ExportFiles(u"\\d\\*", Path("out"), true);
  EXPECT_EQ(ReadHost("out/one"), one);
  EXPECT_EQ(ReadHost("out/two"), two);
  // The subdirectory "\d\inner" is skipped, not exported as a file.
  EXPECT_FALSE(fs::exists(Host("out/inner")));
  // A missing source file or directory throws with the engine's message.
  EXPECT_EQ(ErrorOf([&] { cf->ExportFile(u"\\d\\none", Path("x")); }), "File \\d\\none not found.");
  EXPECT_EQ(ErrorOf([&] { cf->ExportFiles(u"\\e\\*", Path("out"), false); }), "Directory \"\\e\" not found.");
}

TEST_F(CompoundFile, ExportNeverWritesOutsideItsTargetDirectory) {
  auto cf = Fresh();
  WriteFile(*cf, u"evil", Bytes{1, 2, 3});
  cf->Close();
  // A hand-made entry name that climbs out of the target.
  PatchHost("db.zeld", kTile, Bytes{'.', '.', 0, 0});
  cf = Opened();
  fs::create_directory(Host("out"));
  // The name is refused before anything is written outside "out".
  EXPECT_EQ(ErrorOf([&] { cf->ExportFiles(u"\\*", Path("out"), false); }), "Invalid file name \"..\".");
}

TEST_F(CompoundFile, OperationsNeedAnOpenFileOpenForWriting) {
  TKxCompoundFileIntf cf(Path("db.zeld"));
  cf.NewFile();
  const std::string name = Host("db.zeld");
  // Any file operation before Open throws.
  EXPECT_EQ(ErrorOf([&] { cf.OpenFile(u"x", 0); }), "Compound file \"" + name + "\" not open.");
  // The read-only flag must be set before Open.
  cf.SetReadOnly(true);
  cf.Open();
  // CreateFile on a read-only open throws instead of answering -1.
  EXPECT_EQ(ErrorOf([&] { cf.CreateFile(u"x"); }), "Compound file \"" + name + "\" not open for writing.");
  // Sharing can no longer change once open.
  EXPECT_EQ(ErrorOf([&] { cf.SetSharedAccess(false); }), "Compound file is already open.");
  EXPECT_EQ(cf.FileMode(), 0x40);
  EXPECT_EQ(cf.GetPageSize(), 8192);
}

// ===========================================================================
// Damaged files

TEST_F(CompoundFile, EveryNumberReadFromTheFileIsCheckedBeforeUse) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* error;  // expected in the message
  };
  // Base: "\a" on tiles 2,3 (root entry 0 at 8192), "\b" on tile 4.
  const std::vector<Case> cases = {
      {"magic", 0, 0x12345678, "is not a valid Hollmer Compound file."},
      {"version", 4, 2, "Do not support Hollmer Compound file version 2"},
      {"tile size", 8, 4096, "the tile size 4096 is not supported"},
      {"tile count too small", 12, 1, "the tile count 1 is impossible"},
      {"tile count huge", 12, 0x7FFFFFFF, "the allocation table is cut short"},
      {"root size", 16, 0x7FFFFFF0, "the root directory size"},
      {"free list", 20, 77, "the free list starts at tile 77"},
      {"table chain", 1024, 1, "the allocation table's chain is broken"},
      {"first tile", kTile + 105, 4000, "starts at tile 4000 outside the file"},
      {"first tile 0", kTile + 105, 0, "starts at tile 0 outside the file"},
      {"size", kTile + 81, 0x7FFFFFFF, "does not fit the file"},
      {"negative size", kTile + 85, 0x80000000, "does not fit the file"},
      {"chain link", 1024 + 4 * 2, 999, "tile 2 links to tile 999 outside the file"},
      {"chain ends early", 1024 + 4 * 2, 0xFFFFFFFF, "shorter than its size"},
  };
  for (const Case& c : cases) {
    // Rebuilt for every case, so each patch hits an undamaged file.
    BuildCheckBase();
    PatchU32("db.zeld", c.at, c.value);
    const std::string error = ErrorOf([&] {
      auto cf = Opened();
      ReadFile(*cf, u"\\a");
      ReadFile(*cf, u"\\b");
    });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    // The check answers with defects or the same clear error, never a crash.
    ErrorOf([&] { Check(); });
    fs::remove(Host("db.zeld"));
  }
}

TEST_F(CompoundFile, AChainRunningInACircleIsReportedNotFollowedForever) {
  BuildCheckBase();
  // Tile 3's link points back to tile 2, so a's chain runs 2, 3, 2, and so on.
  PatchU32("db.zeld", 1024 + 4 * 3, 2);  // 2 -> 3 -> 2
  // The check reports the circle as a's chain meeting its own tile 2.
  EXPECT_EQ(Check(), (std::vector<std::pair<std::string, std::string>>{{"\\a", "File shares tile 2 with file \\a."}}));
  auto cf = Opened();
  // Reading stops at the size, which needs only tiles 2 and 3, so the circle is never walked.
  EXPECT_EQ(ReadFile(*cf, u"\\a"), Pattern(8193, 1));  // the bytes of the size are there
  const int32_t h = cf->OpenFile(u"\\a", fmOpenReadWrite);
  const Bytes more(kTile, 1);
  // Appending at 8193 must find the chain's end, which is where the circle is met.
  const std::string error = ErrorOf([&] { cf->FileWrite(h, more.data(), kTile, 8193); cf->Close(); });
  EXPECT_NE(error.find("runs in a circle"), std::string::npos) << error;
}

TEST_F(CompoundFile, ADamagedFreeListIsRefusedBeforeAnyTileIsTakenFromIt) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* error;
  };
  // Base: "c" on tile 4; free list 3 -> 2.
  const std::vector<Case> cases = {
      {"link outside", 1024 + 4 * 3, 999, "the free list reaches tile 999 outside the file"},
      {"circle", 1024 + 4 * 2, 3, "the free list runs in a circle"},
  };
  for (const Case& c : cases) {
    {
      // a, b and c take tiles 2, 3 and 4. Deleting a then b leaves the free list 3 then 2.
      auto cf = Fresh();
      WriteFile(*cf, u"a", Bytes(kTile, 'a'));
      WriteFile(*cf, u"b", Bytes(kTile, 'b'));
      WriteFile(*cf, u"c", Bytes(kTile, 'c'));
      ASSERT_TRUE(cf->DeleteFile(u"a"));
      ASSERT_TRUE(cf->DeleteFile(u"b"));
      ASSERT_EQ(cf->GetFreeListPage(), 3);
    }
    // Case one points tile 3's link outside the file; case two points tile 2's link back to 3, a
    // circle.
    PatchU32("db.zeld", c.at, c.value);
    {
      auto cf = Opened();
      const int32_t h = cf->CreateFile(u"n");
      ASSERT_GE(h, 32);
      // Two tiles: the list's new head would be a tile just handed out.
      const std::string error = ErrorOf([&] { cf->SetFileSize(h, 2 * kTile); });
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      cf->CloseFile(h);
      // Close may throw after the failed growth; the result does not matter here.
      ErrorOf([&] { cf->Close(); });
    }
    // The damage stayed where it was: the file still opens and its files read.
    const std::string error = ErrorOf([&] {
      auto cf = Opened();
      EXPECT_EQ(ReadFile(*cf, u"c"), Bytes(kTile, 'c')) << c.what;
      // The free list head is still 3 and "n" still has size 0, so no tile was taken before the
      // damage was found.
      EXPECT_EQ(cf->GetFreeListPage(), 3) << c.what;
      const int32_t h = cf->OpenFile(u"n", 0);
      EXPECT_EQ(cf->GetFileSize(h), 0) << c.what;
    });
    EXPECT_EQ(error, "(none)") << c.what;
    fs::remove(Host("db.zeld"));
  }
}

TEST_F(CompoundFile, TheCheckReportsTheDefectsOfAHandCorruptedFile) {
  using Defects = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> patches;
    Defects withHandler;
    int32_t countWithHandler;
    int32_t countWithout;
  };
  // Root entry 1, the entry of "\b".
  const size_t entryB = kTile + 109;
  const std::vector<Case> cases = {
      {"healthy", {}, {}, 0, 0},
      {"two entries, one start",
       {{entryB + 105, 2}},
       {{"\\b", "Two directory entries use the same start page."},
        {"<UnassignedFile1>", "Tile chain starting at tile no 4 has no corresponding directory entry."}},
       2,
       2},
      {"size", {{kTile + 81, 100000}}, {{"\\a", "File size is different for directory (100000) and FAT (16384)."}}, 1, 1},
      {"size a tile short", {{kTile + 81, 8192}}, {{"\\a", "File size is different for directory (8192) and FAT (16384)."}}, 1, 1},
      {"shared tile", {{1024 + 4 * 4, 3}}, {{"\\b", "File shares tile 3 with file \\a."}}, 1, 1},
      {"starts within",
       {{entryB + 105, 3}},
       {{"<UnassignedFile1>", "Tile chain starting at tile no 4 has no corresponding directory entry."},
        {"\\b", "File starts within file \\a."}},
       2,
       1},
  };
  for (const Case& c : cases) {
    BuildCheckBase();
    for (const auto& [at, value] : c.patches) PatchU32("db.zeld", at, value);
    int32_t count = -1;
    EXPECT_EQ(Check(true, &count), c.withHandler) << c.what;
    EXPECT_EQ(count, c.countWithHandler) << c.what;
    // The same file checked without a handler, for the count alone.
    Check(false, &count);
    EXPECT_EQ(count, c.countWithout) << c.what;
    fs::remove(Host("db.zeld"));
  }
}

TEST_F(CompoundFile, TheCheckAcceptsFreeTilesAndRefusesAnOpenFile) {
  auto cf = Fresh();
  WriteFile(*cf, u"a", Bytes(kTile, 1));
  WriteFile(*cf, u"b", Bytes(kTile, 2));
  ASSERT_TRUE(cf->DeleteFile(u"a"));
  // a's tile 2 heads the free list.
  EXPECT_EQ(cf->GetFreeListPage(), 2);
  // PerformCheck refuses while this interface holds the file open.
  EXPECT_EQ(ErrorOf([&] { cf->PerformCheck(nullptr, nullptr); }),
            "Compound file " + Host("db.zeld") + " must not be open in order to perform check.");
  cf->Close();
  EXPECT_TRUE(Check().empty());
}

// ===========================================================================
// Compress

TEST_F(CompoundFile, CompressDropsFreeTilesAndKeepsABackup) {
  auto cf = Fresh();
  ASSERT_TRUE(cf->CreateDir(u"d"));
  const Bytes keep = Pattern(3 * kTile, 4), inner = Pattern(500, 5);
  WriteFile(*cf, u"\\gone", Pattern(4 * kTile, 3));
  WriteFile(*cf, u"\\keep", keep);
  WriteFile(*cf, u"\\d\\inner", inner);
  ASSERT_TRUE(cf->DeleteFile(u"\\gone"));
  // gone's four tiles are free.
  EXPECT_EQ(cf->GetFreePagesCount(), 4);
  const int32_t before = cf->GetPageCount();

  const int32_t h = cf->OpenFile(u"\\keep", 0);
  // An open handle blocks Compress.
  EXPECT_EQ(ErrorOf([&] { cf->Compress(); }), "Cannot compress with open files.");
  cf->CloseFile(h);

  cf->Compress();
  // After compressing, the interface is open on the new file with no free tiles and fewer tiles
  // than before.
  ASSERT_TRUE(cf->IsOpen());
  EXPECT_EQ(cf->GetFreePagesCount(), 0);
  EXPECT_LT(cf->GetPageCount(), before);
  EXPECT_EQ(ReadFile(*cf, u"\\keep"), keep);
  EXPECT_EQ(ReadFile(*cf, u"\\d\\inner"), inner);
  // The old file is kept as "db.bak.zeld"; the temporary "db.tmp.zeld" is gone.
  EXPECT_TRUE(fs::exists(Host("db.bak.zeld")));
  EXPECT_FALSE(fs::exists(Host("db.tmp.zeld")));
  cf->Close();
  EXPECT_TRUE(Check().empty());
}

TEST_F(CompoundFile, AFailedCompressLeavesTheOriginalInPlaceAndOpen) {
  auto cf = Fresh();
  const Bytes keep = Pattern(kTile + 1, 8);
  WriteFile(*cf, u"keep", keep);
  // A directory where the backup must go cannot be replaced.
  fs::create_directories(Host("db.bak.zeld/blocker"));
  EXPECT_EQ(ErrorOf([&] { cf->Compress(); }), "Cannot rename compound file \"" + Host("db.bak.zeld") + "\".");
  ASSERT_TRUE(cf->IsOpen());
  EXPECT_EQ(ReadFile(*cf, u"keep"), keep);
  // The failed Compress removed its temporary file and left the original open and readable.
  EXPECT_FALSE(fs::exists(Host("db.tmp.zeld")));

  // A second client of the same engine keeps the host file in use.
  fs::remove_all(Host("db.bak.zeld"));
  TKxCompoundFileIntf other(Path("db.zeld"));
  other.Open();
  // With a second interface on the same engine, Compress fails, and both clients can still read.
  EXPECT_NE(ErrorOf([&] { cf->Compress(); }), "(none)");
  ASSERT_TRUE(cf->IsOpen());
  EXPECT_EQ(ReadFile(*cf, u"keep"), keep);
  EXPECT_EQ(ReadFile(other, u"keep"), keep);
  EXPECT_TRUE(fs::exists(Host("db.zeld")));
}

// ===========================================================================
// Locks inside one process

TEST_F(CompoundFile, TwoInterfacesOfOneFileShareOneEngine) {
  auto first = Fresh();
  auto second = Opened();
  // Both interfaces of one path get the same engine object.
  EXPECT_EQ(first->CompoundFileImpl(), second->CompoundFileImpl());
  ASSERT_TRUE(first->BeginWrite());
  // While first holds the write lock, second's BeginRead and OpenFile fail with 32.
  EXPECT_FALSE(second->BeginRead());
  EXPECT_EQ(second->GetLastError(), 32);
  EXPECT_EQ(second->OpenFile(u"x", 0), -1);
  EXPECT_EQ(second->GetLastError(), 32);
  first->EndWrite();
  ASSERT_TRUE(second->BeginRead());
  // While second reads, first cannot begin writing.
  EXPECT_FALSE(first->BeginWrite());  // another client reads
  second->EndRead();
  // Nested begins of one client.
  ASSERT_TRUE(first->BeginRead());
  ASSERT_TRUE(first->BeginWrite());
  first->EndWrite();
  first->EndRead();
  // Closing first leaves the engine open for second.
  first->Close();
  EXPECT_TRUE(second->IsOpen());
  WriteFile(*second, u"still", Bytes{1});
}

TEST_F(CompoundFile, OnlyTheSameFileSharesAnEngine) {
  auto db = Fresh("db.zeld");
  fs::copy_file(Host("db.zeld"), Host("DB.zeld"));
  // A path differing only in letter case is another file on a case-sensitive host and gets its own
  // engine.
  auto other = Opened("DB.zeld");  // another file on a case-sensitive host
  EXPECT_NE(db->CompoundFileImpl(), other->CompoundFileImpl());
  fs::create_symlink(Host("db.zeld"), Host("link.zeld"));
  auto viaLink = Opened("link.zeld");
  // A symbolic link to the same file shares its engine.
  EXPECT_EQ(viaLink->CompoundFileImpl(), db->CompoundFileImpl());
  // A writer never joins a read-only engine.
  db->Close();
  viaLink->Close();
  // Both earlier interfaces are closed, so the read-only reader starts a new engine, which the
  // writer does not join.
  TKxCompoundFileIntf reader(Path("db.zeld"));
  reader.SetReadOnly(true);
  reader.Open();
  auto writer = Opened("db.zeld");
  EXPECT_NE(writer->CompoundFileImpl(), reader.CompoundFileImpl());
  WriteFile(*writer, u"w", Bytes{9});
}

TEST_F(CompoundFile, ThreadsOfOneProcessWaitInTheirBegin) {
  { Fresh(); }
  constexpr int kThreads = 4, kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      TKxCompoundFileIntf cf(Path("db.zeld"));
      cf.Open();
      for (int round = 0; round < kRounds; ++round) {
        // BeginWrite should wait for the other threads instead of failing; any failure is counted.
        if (!cf.BeginWrite()) {
          ++failures;
          continue;
        }
        int32_t h = cf.OpenFile(u"counter", 0);
        if (h < 0) h = cf.CreateFile(u"counter");
        uint32_t counter = 0;
        // On a newly created file this reads nothing and leaves counter at 0.
        cf.FileRead(h, &counter, 4, 0);
        ++counter;
        if (cf.FileWrite(h, &counter, 4, 0) != 4) ++failures;
        cf.CloseFile(h);
        cf.EndWrite();
      }
      cf.Close();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  auto cf = Opened();
  const Bytes counter = ReadFile(*cf, u"counter");
  ASSERT_EQ(counter.size(), 4u);
  // 4 x 40 = 160 increments, so no update was lost between threads.
  EXPECT_EQ(GetU32(counter, 0), uint32_t(kThreads * kRounds));
}

TEST_F(CompoundFile, UnbalancedEndsAndClosingWithALockAreRefused) {
  auto cf = Fresh();
  EXPECT_EQ(ErrorOf([&] { cf->EndRead(); }), "EndRead without BeginRead called.");
  EXPECT_EQ(ErrorOf([&] { cf->EndWrite(); }), "EndWrite without BeginWrite called.");
  ASSERT_TRUE(cf->BeginRead());
  // Close refuses while a read lock is held, and the file stays open.
  EXPECT_EQ(ErrorOf([&] { cf->Close(); }), "Closing compound file with active lock.");
  EXPECT_TRUE(cf->IsOpen());
  cf->EndRead();
  cf->Close();
  EXPECT_FALSE(cf->IsOpen());
}

TEST_F(CompoundFile, TheLockThreadGivesUpIdleLocksAndCommits) {
  auto cf = Fresh();
  TKxCompoundFileImpl* engine = cf->CompoundFileImpl();
  const int probe = open(Host("db.zeld").c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  ASSERT_TRUE(cf->BeginRead());
  // A reader holds the physical read lock on the first lock byte, 768.
  EXPECT_EQ(engine->PhysicalLockType(), pltRead);
  EXPECT_EQ(engine->LockPosition(), 768);
  // A reader locks only byte 768, while a writer locks 768 through 777.
  EXPECT_TRUE(zel::IsFileRangeLocked(probe, 768, 769));
  EXPECT_FALSE(zel::IsFileRangeLocked(probe, 769, 778));
  cf->EndRead();
  auto waitFor = [&](TKxPhysicalLockType type) {
    return zeltest::Eventually([&] { return engine->PhysicalLockType() == type; });
  };
  // The lock is dropped asynchronously after EndRead, so the test polls until pltNone.
  EXPECT_TRUE(waitFor(pltNone));
  EXPECT_FALSE(zel::IsFileRangeLocked(probe, 768, 778));

  ASSERT_TRUE(cf->BeginWrite());
  // A writer's lock covers all of 768 to 777, which keeps readers on other bytes out.
  EXPECT_TRUE(zel::IsFileRangeLocked(probe, 768, 778));
  WriteFile(*cf, u"f", Bytes(10, 7));
  cf->EndWrite();
  EXPECT_TRUE(waitFor(pltNone));
  // Committed without a close: the entry is on the host.
  const Bytes host = ReadHost("db.zeld");
  // Once the lock thread has given up the write lock, the new entry is on the host without a
  // Close.
  EXPECT_EQ(host[kTile], 'f');
  EXPECT_EQ(GetU32(host, kTile + 81), 10u);
  close(probe);
}

TEST_F(CompoundFile, AnExclusiveFileTakesNoByteRangeLocks) {
  TKxCompoundFileIntf cf(Path("db.zeld"));
  cf.NewFile();
  cf.SetExclusive(true);
  cf.Open();
  // An exclusive open reports mode 2 and takes no byte-range locks.
  EXPECT_EQ(cf.FileMode(), 2);
  const int probe = open(Host("db.zeld").c_str(), O_RDONLY);
  ASSERT_TRUE(cf.BeginWrite());
  EXPECT_FALSE(zel::IsFileRangeLocked(probe, 768, 778));
  WriteFile(cf, u"f", Bytes(10, 7));
  cf.EndWrite();
  close(probe);
  // Nobody else opens it meanwhile.
  TKxCompoundFileIntf other(Path("db.zeld"));
  // Its own engine, so the open goes to the host and is refused.
  other.SetSharedAccess(false);
  EXPECT_EQ(ErrorOf([&] { other.Open(); }), "Cannot open file " + Host("db.zeld") + ".");
}

// ===========================================================================
// Processes

TEST_F(CompoundFile, ASecondReadingProcessTakesTheNextLockByte) {
  { Fresh(); }
  // ready: the child holds its read lock. go: the parent is done and the child may end.
  Signal ready, go;
  const pid_t child = Spawn([&] {
    auto cf = Opened();
    if (!cf->BeginRead()) return 1;
    ready.Send();
    go.Receive();
    cf->EndRead();
    // The child reports its own position through the exit code: 0 for byte 768.
    return cf->CompoundFileImpl()->LockPosition() == 768 ? 0 : 2;
  });
  ready.Receive();
  auto cf = Opened();
  ASSERT_TRUE(cf->BeginRead());
  // The parent's reader finds 768 taken and uses the next byte.
  EXPECT_EQ(cf->CompoundFileImpl()->LockPosition(), 769);
  cf->EndRead();
  go.Send();
  EXPECT_EQ(Wait(child), 0);
}

TEST_F(CompoundFile, AWriterIsRefusedWhileAnotherProcessReads) {
  { Fresh(); }
  Signal ready, go;
  const pid_t child = Spawn([&] {
    auto cf = Opened();
    if (!cf->BeginRead()) return 1;
    ready.Send();
    go.Receive();
    cf->EndRead();
    return 0;
  });
  ready.Receive();
  auto cf = Opened();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cf->BeginWrite());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(cf->GetLastError(), 32);
  // BeginWrite retries before giving up, so the refusal comes only after a second or more.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));  // 100 retries of 10 to 19 ms
  // A second reader still gets in while the child reads.
  EXPECT_TRUE(cf->BeginRead());                          // readers go on together
  cf->EndRead();
  go.Send();
  EXPECT_EQ(Wait(child), 0);
}

TEST_F(CompoundFile, AnotherProcessesCommitIsSeenAtTheNextLock) {
  {
    auto cf = Fresh();
    WriteFile(*cf, u"shared", Bytes(100, 'o'));
  }
  Signal start, committed, done;
  const pid_t child = Spawn([&] {
    // Waits until the parent has read and cached the old contents.
    start.Receive();
    auto cf = Opened();
    const int32_t h = cf->OpenFile(u"shared", fmOpenReadWrite);
    const Bytes fresh(100, 'n');
    if (h < 0 || cf->FileWrite(h, fresh.data(), 100, 0) != 100) return 1;
    cf->CloseFile(h);  // the last handle: committed and the lock given up
    committed.Send();
    done.Receive();
    return 0;
  });
  auto cf = Opened();
  // The handle stays open across the child's commit, so the cached tile must be noticed as stale
  // at the next read.
  const int32_t h = cf->OpenFile(u"shared", 0);  // stays open: its tile stays cached
  Bytes seen(100);
  ASSERT_EQ(cf->FileRead(h, seen.data(), 100, 0), 100);
  EXPECT_EQ(seen, Bytes(100, 'o'));
  start.Send();
  committed.Receive();
  // The read after the child's commit shows the new bytes through the same handle.
  ASSERT_EQ(cf->FileRead(h, seen.data(), 100, 0), 100);
  EXPECT_EQ(seen, Bytes(100, 'n'));
  done.Send();
  EXPECT_EQ(Wait(child), 0);
}

// A second engine of one process stands for another process: its own host
// handle, serialised by the byte-range locks.
TEST_F(CompoundFile, AFileKeptOpenWhileAnotherProcessMovesItsTilesKeepsTheNewEntry) {
  {
    auto cf = Fresh();
    WriteFile(*cf, u"f", Bytes(100, 'o'));  // tile 2
  }
  auto cf = Opened();
  const int32_t h = cf->OpenFile(u"f", 0);
  ASSERT_GE(h, 32);
  Bytes seen(100);
  ASSERT_EQ(cf->FileRead(h, seen.data(), 100, 0), 100);
  {
    // Its own engine and host handle stand for another process.
    TKxCompoundFileIntf other(Path("db.zeld"));
    other.SetSharedAccess(false);
    other.Open();
    ASSERT_NE(other.CompoundFileImpl(), cf->CompoundFileImpl());
    const int32_t g = other.OpenFile(u"f", fmOpenReadWrite);
    ASSERT_GE(g, 32);
    // Cutting f to zero frees tile 2, "g" takes it, and f's new bytes go to tile 3.
    other.SetFileSize(g, 0);                // tile 2 freed
    WriteFile(other, u"g", Bytes(100, 'g'));  // takes tile 2
    ASSERT_EQ(other.FileWrite(g, Bytes(100, 'n').data(), 100, 0), 100);  // f on tile 3
    other.CloseFile(g);
    other.Close();
  }
  // Any write of this engine commits its loaded files: f's entry must keep
  // the tile the other engine gave it.
  ASSERT_TRUE(cf->BeginWrite());
  cf->EndWrite();
  cf->CloseFile(h);
  cf->Close();
  // A clean check shows no tile was claimed twice.
  EXPECT_TRUE(Check().empty());
  cf = Opened();
  EXPECT_EQ(ReadFile(*cf, u"f"), Bytes(100, 'n'));
  EXPECT_EQ(ReadFile(*cf, u"g"), Bytes(100, 'g'));
}

TEST_F(CompoundFile, ThreeProcessesShareOneFileUnderItsLocks) {
  { Fresh(); }
  constexpr int kProcesses = 3;
  constexpr int kRounds = 12;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(Spawn([&, p] {
      auto cf = Opened();
      const String own = os::Format(u"\\p%d.log", p);
      for (int round = 0; round < kRounds; ++round) {
        int refusals = 0;
        // Each refusal already waited inside BeginWrite, so 20 refusals is treated as a hang.
        while (!cf->BeginWrite())
          if (++refusals > 20) return 10;
        // Counter: read, increment, write back.
        int32_t h = cf->OpenFile(u"\\counter", 0);
        if (h < 0) h = cf->CreateFile(u"\\counter");
        uint32_t counter = 0;
        cf->FileRead(h, &counter, 4, 0);
        ++counter;
        if (cf->FileWrite(h, &counter, 4, 0) != 4) return 11;
        cf->CloseFile(h);
        // A journal every process appends to, and its own log.
        h = cf->OpenFile(u"\\journal", 0);
        if (h < 0) h = cf->CreateFile(u"\\journal");
        // Process and round as two 16-bit values, read back low byte first below.
        const uint16_t record[2] = {uint16_t(p), uint16_t(round)};
        // Appends at the current size, which another process may have moved since.
        if (cf->FileWrite(h, record, 4, cf->GetFileSize(h)) != 4) return 12;
        cf->CloseFile(h);
        // Round 0 creates the process's own log; later rounds reopen it and write at round x 700.
        h = round == 0 ? cf->CreateFile(own) : cf->OpenFile(own, 0);
        const Bytes line = Pattern(700, uint32_t(p * 100 + round));
        if (h < 0 || cf->FileWrite(h, line.data(), 700, int64_t(round) * 700) != 700) return 13;
        cf->CloseFile(h);
        cf->EndWrite();
        // Read the others' logs under a read lock.
        if (cf->BeginRead()) {
          for (int q = 0; q < kProcesses; ++q) {
            const int32_t g = cf->OpenFile(os::Format(u"\\p%d.log", q), 0);
            if (g >= 0) {
              Bytes buf(size_t(cf->GetFileSize(g)));
              if (!buf.empty() && cf->FileRead(g, buf.data(), int32_t(buf.size()), 0) != int32_t(buf.size())) return 14;
              cf->CloseFile(g);
            }
          }
          cf->EndRead();
        }
        // Different sleeps per process change the order in which they meet the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 5 * p));
      }
      cf->Close();
      return 0;
    }));
  }
  // Exit codes 10 to 14 name the step that failed.
  for (pid_t child : children) EXPECT_EQ(Wait(child), 0);

  auto cf = Opened();
  uint32_t counter = 0;
  const int32_t h = cf->OpenFile(u"\\counter", 0);
  ASSERT_EQ(cf->FileRead(h, &counter, 4, 0), 4);
  EXPECT_EQ(counter, uint32_t(kProcesses * kRounds));
  cf->CloseFile(h);
  const Bytes journal = ReadFile(*cf, u"\\journal");
  ASSERT_EQ(journal.size(), size_t(4 * kProcesses * kRounds));
  std::vector<int> next(kProcesses, 0);
  for (size_t i = 0; i < journal.size(); i += 4) {
    const int p = journal[i] | journal[i + 1] << 8, round = journal[i + 2] | journal[i + 3] << 8;
    ASSERT_LT(p, kProcesses);
    // Each process's rounds appear in increasing order, with none missing.
    EXPECT_EQ(round, next[size_t(p)]++);  // each process's records in order, none lost
  }
  for (int p = 0; p < kProcesses; ++p) {
    Bytes want;
    for (int round = 0; round < kRounds; ++round) {
      const Bytes line = Pattern(700, uint32_t(p * 100 + round));
      want.insert(want.end(), line.begin(), line.end());
    }
    EXPECT_EQ(ReadFile(*cf, os::Format(u"\\p%d.log", p)), want) << p;
  }
  cf->Close();
  EXPECT_TRUE(Check().empty());
}

// ===========================================================================
// Crash safety of the commit: a writer killed at any point leaves either the
// previous or the new committed state.

// The committed base of the crash cases, and a writer that dies in the
// middle of its session after it changed the host file in place: "\a" cut
// to nothing (its tiles freed, the table written), "\b" grown by several
// tiles (written as it grows, partly into a's old tiles), "\d\c" deleted
// and "\e" created.
class CompoundFileCrash : public CompoundFile {
 protected:
  // a takes three tiles (3 x 8192 - 5), b one, \d\c two (8193 bytes). clean_ keeps the committed
  // host bytes.
  void BuildBase(const std::string& rel = "db.zeld") {
    auto cf = Fresh(rel);
    WriteFile(*cf, u"\\a", Pattern(3 * kTile - 5, 1));
    WriteFile(*cf, u"\\b", Pattern(100, 2));
    ASSERT_TRUE(cf->CreateDir(u"\\d"));
    WriteFile(*cf, u"\\d\\c", Pattern(kTile + 1, 3));
    cf->Close();
    clean_ = ReadHost(rel);
  }

  // "\e" does not exist in the base, so ReadFile answers its 0xEE marker.
  void ExpectBase(TKxCompoundFileIntf& cf) {
    EXPECT_EQ(ReadFile(cf, u"\\a"), Pattern(3 * kTile - 5, 1));
    EXPECT_EQ(ReadFile(cf, u"\\b"), Pattern(100, 2));
    EXPECT_EQ(ReadFile(cf, u"\\d\\c"), Pattern(kTile + 1, 3));
    EXPECT_EQ(ReadFile(cf, u"\\e"), Bytes{0xEE});  // missing
  }

  // Kills a forked writer in the middle of its session; answers the journal
  // it left.
  // The journal lies beside the file the host path `journalOf` reaches.
  Bytes KillWriterMidSession(const std::string& rel = "db.zeld", const std::string& journalOf = "") {
    // The journal is the path with "-journal" appended, next to the file `journalOf` names, or
    // `rel` when it is empty.
    const std::string journal = (journalOf.empty() ? rel : journalOf) + "-journal";
    const pid_t child = Spawn([&] {
      TKxCompoundFileIntf cf(Path(rel));
      cf.SetSharedAccess(false);  // its own engine and host handle
      cf.Open();
      if (!cf.BeginWrite()) return 1;
      const int32_t a = cf.OpenFile(u"\\a", 0);
      // Frees a's three tiles in place, inside the write session.
      cf.SetFileSize(a, 0);
      const int32_t b = cf.OpenFile(u"\\b", 0);
      // Six tiles (5 x 8192 + 7), so b grows into tiles a just freed.
      const Bytes grown = Pattern(5 * kTile + 7, 9);
      if (cf.FileWrite(b, grown.data(), int32_t(grown.size()), 0) != int32_t(grown.size())) return 2;
      if (!cf.DeleteFile(u"\\d\\c")) return 3;
      const int32_t e = cf.CreateFile(u"\\e");
      const Bytes fresh = Pattern(2 * kTile, 10);
      if (cf.FileWrite(e, fresh.data(), int32_t(fresh.size()), 0) != int32_t(fresh.size())) return 4;
      // Dies before EndWrite, so the session is never committed.
      raise(SIGKILL);
      return 5;
    });
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
    // The host must already differ from clean_, otherwise a rollback would have nothing to undo.
    EXPECT_NE(ReadHost(rel), clean_) << "the writer changed nothing in place";
    EXPECT_TRUE(fs::exists(Host(journal)));
    return ReadHost(journal);
  }

  void PutHost(const std::string& rel, const Bytes& bytes) {
    std::ofstream out(Host(rel), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Empty only when the check reports nothing and counts zero; a nonzero count is prefixed so it
  // fails even without messages.
  std::string CheckFaults() {
    std::string text;
    int32_t count = 0;
    for (const auto& [owner, message] : Check(true, &count)) text += owner + ": " + message + "\n";
    return count == 0 ? text : std::to_string(count) + " defects\n" + text;
  }

  Bytes clean_;
};

TEST_F(CompoundFileCrash, AKilledWritersSessionIsRolledBackBeforeAnyoneReads) {
  // How the next process meets the file: opening it, or already holding it
  // open (with tiles cached) and taking its next lock.
  enum Meet { kOpen, kNextRead, kNextWrite };
  for (Meet meet : {kOpen, kNextRead, kNextWrite}) {
    SCOPED_TRACE(meet);
    BuildBase();
    // Mode 0600 on the file, to see the journal take the same mode.
    ASSERT_EQ(chmod(Host("db.zeld").c_str(), 0600), 0);
    std::unique_ptr<TKxCompoundFileIntf> cf;
    if (meet != kOpen) {
      cf = Opened();
      ExpectBase(*cf);
      TKxCompoundFileImpl* engine = cf->CompoundFileImpl();
      // Waits up to two seconds for the lock thread to drop this engine's read lock, so the child
      // can begin writing.
      for (int i = 0; i < 400 && engine->PhysicalLockType() != pltNone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    KillWriterMidSession();
    struct stat st;
    ASSERT_EQ(stat(Host("db.zeld-journal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal holds the file's bytes: the file's permissions";
    if (meet == kOpen) {
      cf = Opened();
    } else {
      // The next lock of an engine that already has the file open must notice and run the rollback
      // too.
      ASSERT_TRUE(meet == kNextRead ? cf->BeginRead() : cf->BeginWrite());
      EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
      if (meet == kNextRead)
        cf->EndRead();
      else
        cf->EndWrite();
    }
    EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
    ExpectBase(*cf);
    // The next session's writes land in free tiles, never in a committed file.
    WriteFile(*cf, u"\\e", Pattern(4 * kTile, 12));
    cf->Close();
    cf.reset();
    EXPECT_EQ(CheckFaults(), "");
    cf = Opened();
    EXPECT_EQ(ReadFile(*cf, u"\\a"), Pattern(3 * kTile - 5, 1));
    EXPECT_EQ(ReadFile(*cf, u"\\d\\c"), Pattern(kTile + 1, 3));
    EXPECT_EQ(ReadFile(*cf, u"\\e"), Pattern(4 * kTile, 12));
    cf->Close();
    fs::remove(Host("db.zeld"));
  }
}

TEST_F(CompoundFileCrash, ARollbackInterruptedAnywhereRunsAgainAndAnIncompleteJournalIsDropped) {
  BuildBase();
  const Bytes journal = KillWriterMidSession();
  const Bytes torn = ReadHost("db.zeld");
  // Longer than a 64-byte header plus one tile, so at least one record of a saved tile exists.
  ASSERT_GT(journal.size(), size_t(64 + kTile));  // a header and saved tiles
  // A replay killed half way: some tiles already written back.
  Bytes halfReplayed = torn;
  // Copies tiles 0, 2, 4 and so on back from clean_, as if a replay had stopped partway.
  for (size_t tile = 0; tile * kTile < std::min(halfReplayed.size(), clean_.size()); tile += 2)
    for (size_t i = tile * kTile; i < (tile + 1) * kTile && i < clean_.size() && i < halfReplayed.size(); ++i)
      halfReplayed[i] = clean_[i];
  struct Case {
    const char* name;
    Bytes file;
    size_t journalBytes;
  };
  // A whole journal is replayed over any file state; a shorter one is dropped, and in each case
  // the file ends as clean_.
  const Case cases[] = {
      {"torn file, whole journal", torn, journal.size()},
      {"replay killed half way", halfReplayed, journal.size()},
      {"replay done, journal not yet deleted", clean_, journal.size()},
      // Killed while writing the journal: the host file was not touched yet.
      {"empty journal", clean_, 0},
      {"torn header", clean_, 20},
      {"header only", clean_, 64},
      {"torn first record", clean_, 64 + 100},
      {"torn last record", clean_, journal.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutHost("db.zeld", c.file);
    PutHost("db.zeld-journal", Bytes(journal.begin(), journal.begin() + std::ptrdiff_t(c.journalBytes)));
    Opened()->Close();
    EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
    EXPECT_EQ(ReadHost("db.zeld"), clean_);
  }
}

TEST_F(CompoundFileCrash, AReadOnlyOpenRefusesAnUnfinishedCommitAndChangesNothing) {
  BuildBase();
  const Bytes journal = KillWriterMidSession();
  const Bytes torn = ReadHost("db.zeld");
  const std::string expected = "Compound file " + Host("db.zeld") +
                               " holds an unfinished commit; open it for writing once to roll the commit back.";
  TKxCompoundFileIntf reader(Path("db.zeld"));
  reader.SetReadOnly(true);
  // A read-only open neither rolls back nor opens; the check refuses the same way.
  EXPECT_EQ(ErrorOf([&] { reader.Open(); }), expected);
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_EQ(ErrorOf([&] { Check(); }), expected);
  // Both the torn file and the journal stay byte for byte.
  EXPECT_EQ(ReadHost("db.zeld"), torn);
  EXPECT_EQ(ReadHost("db.zeld-journal"), journal);
  // A writable open rolls it back; then the reader gets in.
  Opened()->Close();
  reader.Open();
  ExpectBase(reader);
}

TEST_F(CompoundFileCrash, ANewFileDropsTheJournalOfTheFileItReplaces) {
  BuildBase();
  KillWriterMidSession();
  TKxCompoundFileIntf cf(Path("db.zeld"));
  // NewFile replaces the file and deletes its journal, so the fresh two-tile file is not rolled
  // back into the old state.
  cf.NewFile();
  EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
  cf.Open();
  EXPECT_EQ(cf.GetPageCount(), 2);
  EXPECT_EQ(ReadFile(cf, u"\\a"), Bytes{0xEE});
  cf.Close();
  EXPECT_EQ(CheckFaults(), "");
}

TEST_F(CompoundFileCrash, ANewFileThatCannotReplaceTheFileLeavesItsJournal) {
  BuildBase();
  const Bytes journal = KillWriterMidSession();
  // Another process still has the file open, so it cannot be replaced.
  TKxOSFileSystem host;
  // An open host handle makes NewFile fail; the journal stays and the next open rolls back.
  const int32_t held = host.OpenFile(Path("db.zeld"), fmOpenRead | fmShareDenyNone);
  ASSERT_GE(held, 0);
  TKxCompoundFileIntf cf(Path("db.zeld"));
  EXPECT_EQ(ErrorOf([&] { cf.NewFile(); }), "Cannot create file " + Host("db.zeld") + ".");
  host.CloseFile(held);
  EXPECT_EQ(ReadHost("db.zeld-journal"), journal);
  ExpectBase(*Opened());
}

// The host layer finds a missing name in any letter case; a journal is
// found by its exact name only, so two files whose names differ in case
// never meet each other's journal.
TEST_F(CompoundFileCrash, AJournalIsFoundByItsExactNameOnly) {
  enum Meet { kOpenAndWrite, kNewFile };
  for (Meet meet : {kOpenAndWrite, kNewFile}) {
    SCOPED_TRACE(meet);
    // Made under other names: the engine would reach one through the other.
    Fresh("o.zeld")->CreateDir(u"\\o");
    fs::rename(Host("o.zeld"), Host("db.zeld"));
    BuildBase("b.zeld");
    fs::rename(Host("b.zeld"), Host("DB.zeld"));
    const Bytes journal = KillWriterMidSession("DB.zeld");
    if (meet == kOpenAndWrite) {
      // Opening db.zeld and committing a session of its own must leave DB.zeld's journal alone.
      auto cf = Opened("db.zeld");
      EXPECT_TRUE(cf->DirectoryExists(u"\\o")) << "db.zeld lost its directory";
      WriteFile(*cf, u"\\x", Pattern(2 * kTile, 4));  // a session with a journal of its own
      cf->Close();
      EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
      EXPECT_EQ(CheckFaults(), "");
    } else {
      // NewFile of db.zeld must not delete DB.zeld-journal either.
      TKxCompoundFileIntf(Path("db.zeld")).NewFile();
    }
    // The journal is unchanged, and DB.zeld's own open then rolls it back.
    EXPECT_EQ(ReadHost("DB.zeld-journal"), journal);
    auto cf = Opened("DB.zeld");
    ExpectBase(*cf);
    cf->Close();
    EXPECT_FALSE(fs::exists(Host("DB.zeld-journal")));
  }
}

// A writer that reached the file through a symbolic link leaves its journal
// beside the file itself, where every name of it finds the journal.
TEST_F(CompoundFileCrash, AJournalLiesBesideTheFileASymbolicLinkReaches) {
  // Once writing through the link and reading through the file, once the other way round.
  const std::pair<const char*, const char*> cases[] = {{"link.zeld", "db.zeld"}, {"db.zeld", "link.zeld"}};
  for (const auto& [writer, reader] : cases) {
    SCOPED_TRACE(std::string(writer) + " then " + reader);
    BuildBase();
    fs::create_symlink(Host("db.zeld"), Host("link.zeld"));
    KillWriterMidSession(writer, "db.zeld");
    // No journal is left beside the link's own name.
    EXPECT_FALSE(fs::exists(Host("link.zeld-journal")));
    auto cf = Opened(reader);
    ExpectBase(*cf);
    cf->Close();
    EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
    fs::remove(Host("link.zeld"));
  }
}

// A journal is rolled back only into the file and the committed state it
// was written for. One that meets another file under the name, or a state
// committed since, is refused with a clear error, and both are left as they
// are.
TEST_F(CompoundFileCrash, AJournalOfAnotherFileOrALaterStateIsRefusedAndKept) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      // Another file took the name (restored, copied or renamed over it):
      // here the very bytes the journal would give back.
      {"another file under the name",
       [&] {
         KillWriterMidSession();
         // Renaming a copy over the name puts another file there whose bytes match what the
         // journal would give back.
         PutHost("copy.zeld", clean_);
         fs::rename(Host("copy.zeld"), Host("db.zeld"));
       }},
      // A hard link finds no journal: a session committed through it
      // changed the file after the journal was written.
      {"a commit through a hard link",
       [&] {
         fs::create_hard_link(Host("db.zeld"), Host("link.zeld"));
         KillWriterMidSession();
         // Opening through the hard link finds no "link.zeld-journal", so this session commits and
         // changes the file after the journal was written.
         auto cf = Opened("link.zeld");
         WriteFile(*cf, u"\\p", Pattern(7, 5));
         cf->Close();
         fs::remove(Host("link.zeld"));
       }},
  };
  const std::string refused = "Compound file " + Host("db.zeld") + " does not go with the journal " +
                              Host("db.zeld-journal") +
                              " beside it, which was written for another file or an earlier state of it; nothing "
                              "is rolled back and the journal is left as it is. Remove it if the file was replaced "
                              "or changed on purpose.";
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    BuildBase();
    change();
    const Bytes file = ReadHost("db.zeld");
    const Bytes journal = ReadHost("db.zeld-journal");
    EXPECT_EQ(ErrorOf([&] { Opened(); }), refused);
    EXPECT_EQ(ErrorOf([&] { Check(); }), refused);
    EXPECT_EQ(ReadHost("db.zeld"), file);
    EXPECT_EQ(ReadHost("db.zeld-journal"), journal);
    // Removes the kept journal before the next case.
    fs::remove(Host("db.zeld-journal"));
  }
}

// A journal that cannot be read is no torn journal: the rollback stops with
// an error and keeps it, instead of taking what it could read for all.
TEST_F(CompoundFileCrash, AJournalThatCannotBeReadStopsTheRollbackAndIsKept) {
  const std::pair<const char*, int64_t> cases[] = {{"its header", 0}, {"its second record", 64 + kTile + 16 + 100}};
  for (const auto& [name, at] : cases) {
    SCOPED_TRACE(name);
    BuildBase();
    const Bytes journal = KillWriterMidSession();
    const Bytes torn = ReadHost("db.zeld");
    // Another handle's lock makes reads of those bytes fail.
    TKxOSFileSystem host;
    const int32_t held = host.OpenFile(Path("db.zeld-journal"), fmOpenReadWrite | fmShareDenyNone);
    ASSERT_GE(held, 0);
    // An exclusive lock on one byte of the journal makes reading that byte fail for the engine.
    ASSERT_NE(host.LockFile(held, true, at, at + 1), 0);
    EXPECT_NE(ErrorOf([&] { Opened(); }).find("db.zeld-journal: cannot read it"), std::string::npos);
    host.CloseFile(held);
    EXPECT_EQ(ReadHost("db.zeld-journal"), journal);
    EXPECT_EQ(ReadHost("db.zeld"), torn);
    // Once the lock is gone, the next open rolls back.
    ExpectBase(*Opened());
  }
}

// Deleting the journal is the commit point. A commit whose journal could
// not be deleted is not done: the next try deletes it, and the session is
// never rolled back after it was reported.
TEST_F(CompoundFileCrash, ACommitWhoseJournalCannotBeDeletedIsTriedAgain) {
  BuildBase();
  auto cf = Opened();
  ASSERT_TRUE(cf->BeginWrite());
  const int32_t b = cf->OpenFile(u"\\b", 0);
  const Bytes grown = Pattern(5 * kTile + 7, 9);
  ASSERT_EQ(cf->FileWrite(b, grown.data(), int32_t(grown.size()), 0), int32_t(grown.size()));
  cf->CloseFile(b);
  ASSERT_TRUE(fs::exists(Host("db.zeld-journal")));
  // A file another handle holds open cannot be deleted.
  TKxOSFileSystem host;
  const int32_t held = host.OpenFile(Path("db.zeld-journal"), fmOpenRead | fmShareDenyNone);
  ASSERT_GE(held, 0);
  // EndWrite leaves the commit to the lock thread or ReleaseIdleLocks.
  cf->EndWrite();
  // The open handle blocks deleting the journal, so the commit throws instead of counting as done.
  EXPECT_NE(ErrorOf([&] { cf->CompoundFileImpl()->ReleaseIdleLocks(); }), "(none)");
  host.CloseFile(held);
  // The next try deletes the journal and completes the commit.
  EXPECT_EQ(ErrorOf([&] { cf->CompoundFileImpl()->ReleaseIdleLocks(); }), "(none)");
  EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
  ErrorOf([&] { cf->Close(); });  // the lock thread may have met the refusal too
  cf = Opened();
  // After the reported commit, b keeps its grown contents and is never rolled back.
  EXPECT_EQ(ReadFile(*cf, u"\\b"), grown);
}

// --- The kill loop ----------------------------------------------------------

// What a writer does in one session, on files of a fixed set of names, so
// that sessions cut, grow, rewrite, delete and recreate the same files and
// reuse each other's tiles.
struct SessionStep {
  // position matters only for kOverwrite, length for every kind but kDelete, and seed picks the
  // Pattern bytes.
  enum Kind { kRewrite, kOverwrite, kCut, kAppend, kDelete } kind;
  std::string name;
  int64_t position;
  int64_t length;
  uint32_t seed;
};
using FileModel = std::map<std::string, Bytes>;

// "\d" must exist before these names are used; the kill loop creates it first.
const char* const kLoopNames[] = {"\\f0", "\\f1", "\\f2", "\\f3", "\\d\\g0", "\\d\\g1", "\\d\\g2"};

// Applies steps to a copy of the model. An overwrite of 20 bytes at 4 on a 10-byte file grows it
// to 24.
FileModel Apply(FileModel model, const std::vector<SessionStep>& steps) {
  for (const SessionStep& step : steps) {
    // operator[] inserts an empty file for a new name; kDelete erases it again.
    Bytes& data = model[step.name];
    const Bytes bytes = Pattern(size_t(step.length), step.seed);
    switch (step.kind) {
      case SessionStep::kRewrite: data = bytes; break;
      case SessionStep::kOverwrite:
        if (data.size() < size_t(step.position + step.length)) data.resize(size_t(step.position + step.length));
        std::copy(bytes.begin(), bytes.end(), data.begin() + step.position);
        break;
      case SessionStep::kCut: data.resize(size_t(step.length)); break;
      case SessionStep::kAppend: data.insert(data.end(), bytes.begin(), bytes.end()); break;
      case SessionStep::kDelete: model.erase(step.name); break;
    }
  }
  return model;
}

using FileSizes = std::map<std::string, int64_t>;

FileSizes SizesOf(const FileModel& model) {
  FileSizes sizes;
  for (const auto& [name, data] : model) sizes[name] = int64_t(data.size());
  return sizes;
}

// The steps of the next session, drawn from rng for files of the given
// sizes, which it brings up to date. Sizes are all it needs, so a writer
// spends its time in its sessions rather than on the model.
std::vector<SessionStep> NextSession(std::mt19937_64& rng, FileSizes& sizes) {
  std::vector<SessionStep> steps;
  // One to three steps per session.
  const int count = 1 + int(rng() % 3);
  for (int i = 0; i < count; ++i) {
    SessionStep step;
    step.name = kLoopNames[rng() % std::size(kLoopNames)];
    const auto found = sizes.find(step.name);
    const int64_t size = found == sizes.end() ? -1 : found->second;
    // A file that does not exist is always created by a rewrite; an existing one draws any of the
    // five kinds.
    step.kind = size < 0 ? SessionStep::kRewrite : SessionStep::Kind(rng() % 5);
    step.seed = uint32_t(rng());
    // Drawn only for a non-empty file, so the position always lies inside it.
    step.position = size > 0 ? int64_t(rng() % uint64_t(size)) : 0;
    step.length = int64_t(rng() % (4 * kTile + 1));
    switch (step.kind) {
      // A cut draws a new length below the size and records it through the fallthrough. Writer and
      // parent must call this with equal sizes and rng state, or their steps differ.
      case SessionStep::kCut: step.length = size > 0 ? int64_t(rng() % uint64_t(size)) : 0; [[fallthrough]];
      case SessionStep::kRewrite: sizes[step.name] = step.length; break;
      case SessionStep::kOverwrite: sizes[step.name] = std::max(size, step.position + step.length); break;
      case SessionStep::kAppend: sizes[step.name] = size + step.length; break;
      case SessionStep::kDelete: sizes.erase(step.name); break;
    }
    steps.push_back(step);
  }
  return steps;
}


// Names and sizes, for messages.
std::string Summary(const FileModel& model) {
  std::string text;
  for (const auto& [name, data] : model) text += name + ":" + std::to_string(data.size()) + " ";
  return text;
}

// Carries a session's steps out on the compound file; false when one fails.
bool Perform(TKxCompoundFileIntf& cf, const std::vector<SessionStep>& steps) {
  // Stops at the first failed step, which the writer reports with exit code 22.
  for (const SessionStep& step : steps) {
    const String name = os::Utf8ToString(step.name);
    if (step.kind == SessionStep::kDelete) {
      if (!cf.DeleteFile(name)) return false;
      continue;
    }
    // A rewrite goes through CreateFile, which makes the file or empties an existing one.
    const int32_t h = step.kind == SessionStep::kRewrite ? cf.CreateFile(name) : cf.OpenFile(name, 0);
    if (h < 0) return false;
    const Bytes bytes = Pattern(size_t(step.length), step.seed);
    auto put = [&](int64_t at) {
      // An empty step counts as written without calling FileWrite.
      return bytes.empty() || cf.FileWrite(h, bytes.data(), int32_t(bytes.size()), at) == int32_t(bytes.size());
    };
    bool ok = true;
    switch (step.kind) {
      case SessionStep::kRewrite: ok = put(0); break;
      case SessionStep::kOverwrite: ok = put(step.position); break;
      case SessionStep::kCut:
        cf.SetFileSize(h, step.length);
        ok = cf.GetFileSize(h) == step.length;
        break;
      // Appends at the current size.
      case SessionStep::kAppend: ok = put(cf.GetFileSize(h)); break;
      case SessionStep::kDelete: break;
    }
    cf.CloseFile(h);
    if (!ok) return false;
  }
  return true;
}

// The loop's files as the compound file holds them; a name outside the set
// is recorded with a marker so that the comparison fails.
FileModel ReadModel(TKxCompoundFileIntf& cf) {
  FileModel model;
  // Reads every loop name that exists; a short read stores the 0xEE marker.
  for (const char* name : kLoopNames) {
    const String path = os::Utf8ToString(name);
    const int32_t h = cf.OpenFile(path, 0);
    if (h < 0) continue;
    Bytes data(size_t(cf.GetFileSize(h)));
    if (!data.empty() && cf.FileRead(h, data.data(), int32_t(data.size()), 0) != int32_t(data.size()))
      data = Bytes{0xEE};
    cf.CloseFile(h);
    model[name] = std::move(data);
  }
  // Lists the root and "\d" with directories included. "\d" and "\p" are known; any other unknown
  // name is added with a marker so the comparison fails.
  for (const std::string dir : {"\\", "\\d\\"}) {
    TKxFindFileRec f;
    for (bool found = cf.FindFirstFile(os::Utf8ToString(dir + "*"), zel::faDirectory, f); found;
         found = cf.FindNextFile(f)) {
      const std::string path = dir + os::StringToUtf8(f.Name);
      if (path != "\\d" && path != "\\p" && !model.count(path)) model["unexpected " + path] = {};
    }
    cf.FindFileClose(f);
  }
  return model;
}

// Every tile that two chains claim (a file, a directory, the table, the
// free list), walked through the file's own links.
std::string SharedTiles(TKxCompoundFileIntf& cf) {
  const int32_t count = cf.GetPageCount();
  std::vector<std::string> owner(static_cast<size_t>(count));
  std::string faults;
  auto walk = [&](int32_t tile, const std::string& who) {
    // At most count + 1 steps, so a chain that circles stops without looping forever. A negative
    // or out-of-range tile ends the walk.
    for (int32_t steps = 0; tile >= 0 && tile < count && steps <= count; ++steps) {
      if (!owner[size_t(tile)].empty()) {
        faults += "tile " + std::to_string(tile) + " of " + who + " belongs to " + owner[size_t(tile)] + "\n";
        return;
      }
      owner[size_t(tile)] = who;
      tile = cf.GetSuccessorPage(tile);
    }
  };
  // The table's chain starts at tile 0 and the root's at tile 1.
  walk(0, "<FAT>");
  walk(1, "\\");
  walk(cf.GetFreeListPage(), "<Free list>");
  for (const char* name : {"\\d", "\\p"}) walk(cf.GetFirstPageNo(os::Utf8ToString(name)), name);
  for (const char* name : kLoopNames) walk(cf.GetFirstPageNo(os::Utf8ToString(name)), name);
  return faults;
}

// Forked writers run session after session over the same files and are
// killed with SIGKILL after a seeded random time. After each kill the file
// must hold the last committed state or, when the kill fell after a commit
// the writer could not report, the one after; its check must be clean, no
// tile may be free and used, and the next session's writes must leave every
// committed file as it was. KXCF_KILLS sets the number of kills (the long
// run), KXCF_SEED repeats a run.
TEST_F(CompoundFileCrash, WritersKilledAtRandomPointsLeaveThePreviousOrTheNewCommittedState) {
  const char* kills_env = std::getenv("KXCF_KILLS");
  const char* seed_env = std::getenv("KXCF_SEED");
  // 30 kills by default, and a random seed unless KXCF_SEED repeats one.
  const int kills = kills_env ? std::atoi(kills_env) : 30;
  const uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : std::random_device()();
  // The seed is printed and recorded so a failing run can be repeated.
  std::printf("[ kill loop ] seed %llu, %d kills\n", static_cast<unsigned long long>(seed), kills);
  RecordProperty("seed", std::to_string(seed));
  {
    auto cf = Fresh();
    ASSERT_TRUE(cf->CreateDir(u"\\d"));
  }
  // timing gives each writer its seed, each kill delay and each parent file size, so one seed
  // fixes the whole run.
  std::mt19937_64 timing(seed);
  FileModel model;
  Bytes parentFile;
  int rolledBack = 0, sessions = 0, atUnreportedCommit = 0;
  for (int kill_no = 0; kill_no < kills; ++kill_no) {
    const uint64_t writerSeed = timing();
    SCOPED_TRACE("kill " + std::to_string(kill_no) + " of seed " + std::to_string(seed));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = Spawn([&] {
      close(fds[0]);
      std::mt19937_64 rng(writerSeed);
      // The child starts from the model as it stood at the fork.
      FileSizes sizes = SizesOf(model);
      TKxCompoundFileIntf cf(Path("db.zeld"));
      cf.Open();
      for (uint32_t session = 1;; ++session) {
        const std::vector<SessionStep> steps = NextSession(rng, sizes);
        // 'S' is sent before BeginWrite and 'C' after the commit, so the parent learns the last
        // session started and the last one reported.
        const uint32_t started[2] = {'S', session};
        if (write(fds[1], started, sizeof started) != sizeof started) return 20;
        if (!cf.BeginWrite()) return 21;
        if (!Perform(cf, steps)) return 22;
        cf.EndWrite();
        // Forces the commit before 'C' is reported, instead of waiting for the lock thread.
        cf.CompoundFileImpl()->ReleaseIdleLocks();  // the commit
        const uint32_t committed[2] = {'C', session};
        if (write(fds[1], committed, sizeof committed) != sizeof committed) return 23;
      }
    });
    // With its write end closed in the parent, the read loop below ends at end of file once the
    // child is dead.
    close(fds[1]);
    // A kill after 2 to 40 ms, so kills fall at many points of a session.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + timing() % 38000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Only SIGKILL may end the writer; an exit means a step failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    uint32_t message[2], started = 0, committed = 0;
    while (read(fds[0], message, sizeof message) == sizeof message) (message[0] == 'S' ? started : committed) = message[1];
    close(fds[0]);
    sessions += int(committed);
    // A journal after the kill means the writer had changed the file in place.
    if (fs::exists(Host("db.zeld-journal"))) ++rolledBack;

    std::mt19937_64 rng(writerSeed);
    // states[i] is the model after i sessions, replayed from the writer's seed and the same start
    // sizes.
    std::vector<FileModel> states{model};
    FileSizes sizes = SizesOf(model);
    for (uint32_t i = 0; i < started; ++i) states.push_back(Apply(states.back(), NextSession(rng, sizes)));
    auto cf = Opened();
    EXPECT_FALSE(fs::exists(Host("db.zeld-journal")));
    const FileModel found = ReadModel(*cf);
    // The kill may fall after a commit and before its 'C' message; then the state of the last
    // started session also counts.
    const bool atNew = started > committed && found == states[started];
    ASSERT_TRUE(found == states[committed] || atNew)
        << "sessions started " << started << ", committed " << committed << "; found " << Summary(found)
        << "; committed " << Summary(states[committed]);
    atUnreportedCommit += atNew;
    // The next writer starts from what the file holds.
    model = found;
    // Another process's next session: nothing committed may change.
    EXPECT_EQ(ReadFile(*cf, u"\\p"), kill_no == 0 ? Bytes{0xEE} : parentFile);
    // A new size below three tiles for the next round.
    parentFile = Pattern(size_t(timing() % (3 * kTile)), uint32_t(kill_no));
    WriteFile(*cf, u"\\p", parentFile);
    cf->Close();
    ASSERT_EQ(CheckFaults(), "");
    cf = Opened();
    // Reopening must give the same files, so the parent's session moved no committed tile.
    ASSERT_TRUE(ReadModel(*cf) == model) << Summary(ReadModel(*cf)) << " instead of " << Summary(model);
    EXPECT_EQ(ReadFile(*cf, u"\\p"), parentFile);
    // No tile may be claimed twice, including by the free list.
    ASSERT_EQ(SharedTiles(*cf), "");
    cf->Close();
  }
  std::printf("[ kill loop ] %d kills: %d in a session with changes in place (rolled back), %d sessions committed, "
              "%d kills right after an unreported commit\n",
              kills, rolledBack, sessions, atUnreportedCommit);
}

}  // namespace
