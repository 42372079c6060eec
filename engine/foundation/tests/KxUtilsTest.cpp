/*
 * Checks the general utilities of KxUtils: owning and non-owning object lists and a thread-safe
 * variant, a paged memory stream and the counted strings written through it, a reentrant critical
 * section, path helpers, directory creation and clearing, 64-bit file sizes and byte-range locks,
 * and small helpers for floats, GUIDs and preconditions. Tracked objects append their id to a
 * shared vector when destroyed, so tests can check exactly which items a list freed and in what
 * order. The TempDir fixture gives each test a fresh scratch directory and restores its
 * permissions in TearDown. HostFile builds on TempDir and adds a 100-byte file that the lock tests
 * open through raw POSIX descriptors, from this process and from a forked child.
 */
#include "engine/foundation/KxUtils.h"
#include "platform/os/OsTempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Object lists

// Records the order in which items are freed.
struct Tracked {
  // The vector is borrowed, so it must outlive every Tracked that points at it.
  Tracked(int id, std::vector<int>* freed) : id(id), freed(freed) {}
  virtual ~Tracked() { freed->push_back(id); }
  int id;
  std::vector<int>* freed;
};

TEST(KxObjectList, OwningListFreesWhatItDrops) {
  std::vector<int> freed;
  // A stack object the list never owns. Remove must not free it, or the test would crash.
  Tracked absent(99, &freed);
  {
    TKxObjectList<Tracked> list(true);
    auto* a = new Tracked(1, &freed);
    auto* b = new Tracked(2, &freed);
    list.Add(a);
    list.Add(b);
    // Remove answers the index the item held and frees it, because the list owns its items.
    EXPECT_EQ(list.Remove(b), 1);
    EXPECT_EQ(freed, std::vector<int>{2});
    // Extract takes the item out without freeing it, so ownership passes back to the caller.
    EXPECT_EQ(list.Extract(a), a);
    EXPECT_EQ(list.Count(), 0);
    // An absent item is still returned by Extract, while Remove answers -1 and frees nothing.
    EXPECT_EQ(list.Extract(&absent), &absent);
    EXPECT_EQ(list.Remove(&absent), -1);
    EXPECT_EQ(list.Count(), 0);
    list.Add(a);  // back in: freed by the list later

    auto* c = new Tracked(3, &freed);
    // Storing the same pointer again must not free it, or the slot would point at freed memory.
    list.SetItem(0, a);  // same object: not freed
    EXPECT_EQ(freed, std::vector<int>{2});
    list.SetItem(0, c);  // replaces and frees a
    EXPECT_EQ(freed, (std::vector<int>{2, 1}));

    // The unique_ptr overload hands ownership to the list.
    list.Add(std::make_unique<Tracked>(4, &freed));
    list.Add(new Tracked(5, &freed));
    // Slots hold a, 4 and 5, and shrinking frees from the back, so the order is 5, 4, then a (id
    // 3).
    list.SetCount(0);  // last to first
    EXPECT_EQ(freed, (std::vector<int>{2, 1, 5, 4, 3}));
    freed.clear();

    for (int id = 10; id < 13; ++id) list.Add(new Tracked(id, &freed));
    // The list was 10, 11, 12; Delete(1) frees 11.
    list.Delete(1);
    EXPECT_EQ(freed, std::vector<int>{11});
    list.Insert(0, new Tracked(20, &freed));
    // After the insert the list is 20, 10, 12, so the exchange gives 12, 10, 20.
    list.Exchange(0, 2);
    EXPECT_EQ(list[0]->id, 12);
    EXPECT_EQ(list.IndexOf(list[2]), 2);
    // Growing the count fills the new slots with nullptr.
    list.SetCount(5);
    EXPECT_EQ(list[4], nullptr);
    freed.clear();
  }  // destruction frees in slot order, skipping empty slots
  EXPECT_EQ(freed, (std::vector<int>{12, 10, 20}));
}

TEST(KxObjectList, ClearFreesInSlotOrderAndNonOwningFreesNothing) {
  std::vector<int> freed;
  // A default-constructed list owns its items, which is why Clear frees them.
  TKxObjectList<Tracked> owning;
  for (int id = 1; id <= 3; ++id) owning.Add(new Tracked(id, &freed));
  owning.Clear();
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(owning.Count(), 0);

  freed.clear();
  Tracked x(7, &freed), y(8, &freed);
  {
    // A non-owning list frees nothing on Delete, SetItem or destruction.
    TKxObjectList<Tracked> borrowed(false);
    borrowed.Add(&x);
    borrowed.Add(&y);
    borrowed.Delete(0);
    borrowed.SetItem(0, &x);
    borrowed.Add(&y);
    // A non-owning list refuses a unique_ptr, because it could never free the object.
    EXPECT_THROW(borrowed.Add(std::make_unique<Tracked>(9, &freed)), EKxPreconditionFailed);
  }
  // Item 9 was refused and freed by its unique_ptr; x and y belong to us.
  EXPECT_EQ(freed, std::vector<int>{9});
}

TEST(KxObjectList, BadIndexesRaiseListErrors) {
  std::vector<int> freed;
  TKxObjectList<Tracked> list;
  list.Add(new Tracked(1, &freed));
  // Any index outside 0..Count-1 throws EListError, and so does a negative count.
  EXPECT_THROW(list.GetItem(1), EListError);
  EXPECT_THROW(list.GetItem(-1), EListError);
  EXPECT_THROW(list.SetItem(1, nullptr), EListError);
  EXPECT_THROW(list.Delete(1), EListError);
  EXPECT_THROW(list.ExtractAt(2), EListError);
  EXPECT_THROW(list.Insert(2, nullptr), EListError);
  EXPECT_THROW(list.Exchange(0, 1), EListError);
  EXPECT_THROW(list.SetCount(-1), EListError);
  // The message carries the bad index.
  try {
    list.GetItem(5);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (5)");
  }
  // Failed calls leave the list unchanged and free nothing.
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(freed.empty());
}

TEST(KxSynchronizedObjectList, SharedBetweenThreads) {
  struct Item {
    int id;
  };
  TKxSynchronizedObjectList<Item> list;
  std::vector<std::thread> threads;
  // Each of the 4 threads adds 200 items and extracts and deletes the 100 with odd i, leaving 400
  // in all.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 200; ++i) {
        Item* item = new Item{t * 1000 + i};
        list.Add(item);
        // Extract does not free, so the thread deletes the item itself.
        if (i % 2) delete list.Extract(item);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.Count(), 400);
  list.Acquire();  // a caller may hold the lock over several operations
  Item* first = list.GetItem(0);
  EXPECT_EQ(list.IndexOf(first), 0);
  list.Release();
  // The list owns its items by default, so the 400 left are freed when it is destroyed.
  EXPECT_TRUE(list.OwnsObjects());
}

// ---------------------------------------------------------------------------
// Memory stream and counted strings

TEST(KxMemoryStream, CapacityGrowsInPagesAndReadsClip) {
  TKxMemoryStream s;
  const char data[] = "0123456789";
  EXPECT_EQ(s.Write(data, 10), 10);
  // The first write allocates one 4096-byte page.
  EXPECT_EQ(s.Capacity(), 4096);
  EXPECT_EQ(s.Size(), 10);
  s.SetCapacity(4097);
  // Capacity rounds up to whole pages: 4097 becomes 8192.
  EXPECT_EQ(s.Capacity(), 8192);
  s.SetCapacity(100);  // never shrinks
  EXPECT_EQ(s.Capacity(), 8192);

  char buf[8] = {};
  s.SetPosition(8);
  // Only 2 bytes lie between position 8 and the size of 10.
  EXPECT_EQ(s.Read(buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(s.Read(buf, 5), 0);

  // Positions are not clipped, but nothing outside the buffer is touched.
  EXPECT_EQ(s.Seek(-20, zel::TStream::soFromEnd), -10);
  EXPECT_EQ(s.Read(buf, 5), 0);
  EXPECT_EQ(s.Write(data, 5), 0);
  // Writing at 15 of a 10-byte stream grows it to 16 and fills bytes 10 to 14 with zeros.
  EXPECT_EQ(s.Seek(5, zel::TStream::soFromEnd), 15);
  EXPECT_EQ(s.Write("x", 1), 1);
  EXPECT_EQ(s.Size(), 16);
  const char* mem = static_cast<const char*>(s.Memory());
  for (int i = 10; i < 15; ++i) EXPECT_EQ(mem[i], 0) << i;  // the gap is zeroed

  // Shrinking the size pulls the position back to the new end.
  s.SetSize(4);
  EXPECT_EQ(s.Position(), 4);
  s.SetSize(6);
  // Growing again zeroes the re-exposed byte, which previously held '4'.
  EXPECT_EQ(mem[4], 0);

  // The caller takes the block and must release it with std::free; the stream is left empty.
  void* detached = s.DetachMemory();
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  std::free(detached);
}

TEST(KxMemoryStream, WrapsAndOwnsABlock) {
  char* block = static_cast<char*>(std::malloc(3));
  std::memcpy(block, "abc", 3);
  // The stream takes over a malloc'd block, and its capacity and size both equal the block's
  // length.
  TKxMemoryStream s(block, 3);
  EXPECT_EQ(s.Capacity(), 3);
  EXPECT_EQ(s.Size(), 3);
  char buf[3];
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Writing past the wrapped capacity moves the data to a full page.
  s.Write("d", 1);  // reallocates the wrapped block
  EXPECT_EQ(s.Capacity(), 4096);
}  // freed by the stream (ASan reports otherwise)

TEST(StreamStrings, RoundTripsAndLayout) {
  TKxMemoryStream s;
  StreamWriteByte(s, 0xAB);
  StreamWriteWord(s, 0x1234);
  StreamWriteInteger(s, -2);
  StreamWriteString(s, u"\u0150k");
  StreamWriteString(s, u"");
  StreamWriteFixedString(s, u"ab", 4);
  StreamWriteLongString(s, u"long");
  StreamWriteLongString(s, u"");

  // Layout is little-endian. Strings are a 16-bit character count followed by UTF-16 units, long
  // strings use a 32-bit count, and the fixed field is a count plus 4 character slots with unused
  // slots zeroed.
  const uint8_t expected[] = {
      0xAB,                                                    // byte
      0x34, 0x12,                                              // word
      0xFE, 0xFF, 0xFF, 0xFF,                                  // integer
      2, 0, 0x50, 0x01, 'k', 0,                                // string
      0, 0,                                                    // empty string
      2, 0, 'a', 0, 'b', 0, 0, 0, 0, 0,                        // fixed field of 4
      4, 0, 0, 0, 'l', 0, 'o', 0, 'n', 0, 'g', 0,              // long string
      0, 0, 0, 0};                                             // empty long string
  ASSERT_EQ(s.Size(), int64_t(sizeof expected));
  EXPECT_EQ(std::memcmp(s.Memory(), expected, sizeof expected), 0);

  s.SetPosition(1);
  EXPECT_EQ(StreamReadWord(s), 0x1234);
  // Offset 7 is 1 + 2 + 4: past the byte, the word and the integer.
  s.SetPosition(7);
  EXPECT_EQ(StreamReadString(s), u"\u0150k");
  EXPECT_EQ(StreamReadString(s), u"");
  EXPECT_EQ(StreamReadFixedString(s, 4), u"ab");
  EXPECT_EQ(StreamReadLongString(s), u"long");
  EXPECT_EQ(StreamReadLongString(s), u"");
  EXPECT_EQ(s.Position(), s.Size());
}

TEST(StreamStrings, DamagedOrOversizedInputGivesAnError) {
  struct Case {
    std::vector<uint8_t> bytes;
    int which;  // 0 string, 1 fixed(2), 2 long
  } cases[] = {
      {{}, 0},                           // no count at all
      {{5, 0, 'a', 0}, 0},               // count beyond the data
      {{3, 0, 'a', 0, 'b', 0, 'c', 0}, 1},  // count beyond the field
      {{1, 0, 'a', 0}, 1},               // padding missing
      {{0xFF, 0xFF, 0xFF, 0x7F}, 2},     // a huge count is not allocated
  };
  // Each damaged input must raise EReadError rather than read past the data or allocate a huge
  // buffer.
  for (const auto& c : cases) {
    TKxMemoryStream s;
    if (!c.bytes.empty()) s.Write(c.bytes.data(), int32_t(c.bytes.size()));
    s.SetPosition(0);
    switch (c.which) {
      case 0: EXPECT_THROW(StreamReadString(s), EReadError); break;
      case 1: EXPECT_THROW(StreamReadFixedString(s, 2), EReadError); break;
      default: EXPECT_THROW(StreamReadLongString(s), EReadError); break;
    }
  }

  TKxMemoryStream s;
  // 70000 characters do not fit a 16-bit count, and "abc" does not fit a 2-character field.
  EXPECT_THROW(StreamWriteString(s, String(70000, u'x')), EWriteError);
  EXPECT_THROW(StreamWriteFixedString(s, u"abc", 2), EWriteError);
  // Both checks happen before any byte is written.
  EXPECT_EQ(s.Size(), 0);  // nothing half-written
}

// ---------------------------------------------------------------------------
// Critical section

TEST(KxCriticalSection, ReentrantForItsThreadExclusiveForOthers) {
  TKxCriticalSection cs;
  cs.Enter();
  // TryEnter from the holding thread succeeds again, so two Leave calls are needed to release.
  EXPECT_TRUE(cs.TryEnter());  // same thread again
  bool other = true;
  // Joining before the check makes the thread's answer visible here.
  std::thread([&] { other = cs.TryEnter(); }).join();
  EXPECT_FALSE(other);
  cs.Leave();
  cs.Leave();
  std::thread([&] {
    other = cs.TryEnter();
    if (other) cs.Leave();
  }).join();
  EXPECT_TRUE(other);
}

#ifndef NDEBUG
// The holder is known through nested enters and to other threads, and only
// the last leave gives the section up.
TEST(KxCriticalSection, IsHeldByThisThreadOnlyWhileThisThreadHoldsIt) {
  TKxCriticalSection cs;
  // Asks from a fresh thread, which must never see itself as the holder.
  auto heldElsewhere = [&] {
    bool held = true;
    std::thread([&] { held = cs.IsHeldByThisThread(); }).join();
    return held;
  };
  EXPECT_FALSE(cs.IsHeldByThisThread());
  cs.Enter();
  ASSERT_TRUE(cs.TryEnter());
  EXPECT_TRUE(cs.IsHeldByThisThread());
  EXPECT_FALSE(heldElsewhere());
  cs.Leave();
  EXPECT_TRUE(cs.IsHeldByThisThread());
  cs.Leave();
  EXPECT_FALSE(cs.IsHeldByThisThread());

  // Held by another thread: not by this one, and that thread knows it holds it.
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  bool holderSees = false;
  std::thread holder([&] {
    // std::lock_guard accepts the section because it provides lock and unlock.
    std::lock_guard guard(cs);
    holderSees = cs.IsHeldByThisThread();
    std::unique_lock lock(m);
    stage = 1;
    cv.notify_all();
    // The holder keeps the section until the main thread sets stage 2, so the checks below run
    // while another thread holds it.
    cv.wait(lock, [&] { return stage == 2; });
  });
  {
    std::unique_lock lock(m);
    // Stage 1 means the holder owns the section and has recorded holderSees.
    cv.wait(lock, [&] { return stage == 1; });
  }
  EXPECT_TRUE(holderSees);
  EXPECT_FALSE(cs.IsHeldByThisThread());
  {
    std::lock_guard lock(m);
    stage = 2;
  }
  cv.notify_all();
  holder.join();
  // Once the holder has exited, the section is free and no thread holds it.
  EXPECT_FALSE(heldElsewhere());
}
#endif

// ---------------------------------------------------------------------------
// Paths

TEST(Paths, ExtractDirAbsoluteAndExpand) {
  struct DirCase {
    String path, dir;
  } dirs[] = {
      {u"C:\\dir\\file", u"C:\\dir"}, {u"C:\\dir", u"C:\\"},  {u"C:file", u"C:"},
      {u"file", u""},                {u"/a/b", u"/a"},         {u"/a", u"/"},
      {u"\\\\srv\\share", u"\\\\srv"}, {u"/data/a:b", u"/data"}, {u"", u""},
  };
  // Both separators count, a drive root keeps its backslash, and a UNC path stops at the server. A
  // colon after a separator is not a drive.
  for (const auto& c : dirs) EXPECT_EQ(ExtractFileDirCompat(c.path), c.dir) << os::StringToUtf8(c.path);

  struct AbsCase {
    String name;
    bool absolute;
  } abs[] = {{u"", false},       {u"\\x", true}, {u"/x", true},  {u"C:\\x", true},
             {u"c:", true},      {u"x", false},  {u"./x", false}, {u"1:\\x", false}};
  for (const auto& c : abs) EXPECT_EQ(IsAbsolutePath(c.name), c.absolute) << os::StringToUtf8(c.name);

  struct ExpandCase {
    String base, name, result;
  } expand[] = {
      {u"C:\\a\\b", u"..\\..\\x.dat", u"C:\\x.dat"},
      {u"C:\\a", u".\\x.dat", u"C:\\a\\x.dat"},
      {u"C:\\a", u"D:\\y", u"D:\\y"},
      {u"C:\\a", u"", u"C:\\a\\"},
      {u"/srv/db", u"", u"/srv/db/"},
      {u"/srv/db", u"t.dat", u"/srv/db/t.dat"},
      {u"/srv/db/", u"../t.dat", u"/srv/t.dat"},  // a trailing delimiter is no level
      {u"/srv", u"../../../t.dat", u"/t.dat"},     // never above the root
      {u"/srv/db", u"/abs/t.dat", u"/abs/t.dat"},
      {u"", u"t.dat", u"t.dat"},
  };
  // ".." removes a level and "." is dropped. An absolute name is returned unchanged, and an empty
  // name yields the base plus a delimiter in the base's own style.
  for (const auto& c : expand)
    EXPECT_EQ(ExpandRelativePath(c.base, c.name), c.result)
        << os::StringToUtf8(c.base) << " + " << os::StringToUtf8(c.name);
}

class TempDir : public ::testing::Test {
 protected:
  // A test takes the rights off the directory; give them back so it can go.
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing if the directory is already gone.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  static void Touch(const fs::path& p, const std::string& content = "x") {
    // The temporary stream flushes and closes at the end of the statement.
    std::ofstream(p) << content;
  }
  static String W(const fs::path& p) { return os::Utf8ToString(p.string()); }

  // root_ is declared after tmp_, so it is initialised from a directory that already exists.
  os::ScopedTempDir tmp_{"kxutils"};
  const fs::path root_ = tmp_.Path();
};

TEST_F(TempDir, ForceDirsCreatesParents) {
  fs::path deep = root_ / "a" / "b" / "c";
  // A trailing separator is accepted.
  EXPECT_TRUE(ForceDirs(W(deep) + u"/"));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(DirExists(W(deep)));
  EXPECT_TRUE(ForceDirs(W(deep)));  // already there
  // Backslashes are separators too.
  EXPECT_TRUE(ForceDirs(W(root_) + u"\\x\\y"));
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));

  Touch(root_ / "file");
  // A file in the way makes creation fail, and DirExists is false for a plain file.
  EXPECT_FALSE(ForceDirs(W(root_ / "file" / "sub")));
  EXPECT_FALSE(DirExists(W(root_ / "file")));
  // The root and the empty name need nothing created and succeed.
  EXPECT_TRUE(ForceDirs(u"/"));
  EXPECT_TRUE(ForceDirs(u""));
}

TEST_F(TempDir, ClearDirectoryStaysInsideTheTree) {
  fs::path dir = root_ / "dir", outside = root_ / "outside";
  fs::create_directories(dir / "sub" / "deep");
  fs::create_directories(dir / ".keep");
  fs::create_directories(outside);
  Touch(outside / "precious");
  Touch(dir / "a.txt");
  Touch(dir / ".hidden");
  Touch(dir / "ro.txt");
  fs::permissions(dir / "ro.txt", fs::perms::owner_read);
  Touch(dir / "sub" / "b.txt");
  Touch(dir / "sub" / "deep" / "c.txt");
  Touch(dir / ".keep" / "k");
  // Links from inside the tree point outside it, to show that clearing removes links and never
  // follows them.
  fs::create_directory_symlink(outside, dir / "link-dir");
  fs::create_symlink(outside / "precious", dir / "link-file");
  fs::create_directory_symlink(outside, dir / "sub" / "escape");

  // The non-recursive call clears files and links at the top level and leaves subdirectories
  // alone. On POSIX, removing ro.txt depends on the directory's rights, not the file's.
  EXPECT_TRUE(ClearDirectory(W(dir), false));
  for (const char* gone : {"a.txt", ".hidden", "ro.txt", "link-dir", "link-file"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / gone))) << gone;
  EXPECT_TRUE(fs::exists(dir / "sub" / "deep" / "c.txt"));

  EXPECT_TRUE(ClearDirectory(W(dir) + u"/", true));
  EXPECT_FALSE(fs::exists(dir / "sub"));
  EXPECT_TRUE(fs::exists(dir / ".keep" / "k"));  // names beginning with "." stay
  EXPECT_TRUE(fs::is_directory(dir));            // the directory itself stays
  EXPECT_TRUE(fs::exists(outside / "precious"));  // links were removed, never followed
}

TEST_F(TempDir, ClearDirectoryReportsWhatItCannotRemove) {
  // A subdirectory that keeps a skipped "." directory cannot be removed.
  fs::path dir = root_ / "dir";
  // ".cache" is skipped, so "sub" stays non-empty and its removal fails with an exception.
  fs::create_directories(dir / "sub" / ".cache");
  try {
    ClearDirectory(W(dir), true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot remove directory \"" + W(dir / "sub") + u"\".");
  }
  EXPECT_TRUE(fs::exists(dir / "sub" / ".cache"));
}

TEST_F(TempDir, ClearDirectoryRefusesRootsAndRelativeNames) {
  fs::path dir = root_ / "dir";
  fs::create_directories(dir);
  Touch(dir / "f");
  // A link that resolves to "/" must be refused like "/" itself.
  fs::create_directory_symlink("/", root_ / "to-root");
  const String refused[] = {u"",     u"/",      u"\\",   u"//",   u"/.",  u"C:\\",
                            u"C:",   u"c:/",    u"dir",  u"./dir", u"C:\\dir",
                            W(root_ / "to-root"), W(dir) + u"/../../../../../../..",
                            W(dir / "f"), W(dir / "missing")};
  // Roots in either style, drive names, relative names, paths climbing above the root, plain files
  // and missing directories all answer false rather than throwing.
  for (const String& name : refused)
    EXPECT_FALSE(ClearDirectory(name, true)) << os::StringToUtf8(name);
  EXPECT_TRUE(fs::exists(dir / "f"));
}

// ---------------------------------------------------------------------------
// File sizes and range locks

class HostFile : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    path_ = (root_ / "locks.dat").string();
    Touch(path_, std::string(100, 'x'));
  }
  int Open() const { return ::open(path_.c_str(), O_RDWR | O_CLOEXEC); }
  std::string path_;
};

TEST_F(HostFile, SizesAreSetAndRead) {
  int fd = Open();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(GetFileSize64(fd), 100);
  // 5000000000 exceeds 32 bits; the file becomes sparse.
  EXPECT_TRUE(SetFileSize64(fd, 5000000000LL));  // beyond 32 bits (sparse)
  EXPECT_EQ(GetFileSize64(fd), 5000000000LL);
  EXPECT_TRUE(SetFileSize64(fd, 7));
  EXPECT_EQ(GetFileSize64(fd), 7);
  // Shrinking the file also leaves the descriptor's offset at the new end.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
  EXPECT_FALSE(SetFileSize64(fd, -1));
  ::close(fd);
  // After close the descriptor is invalid, so the size query throws with errno 9 in the text.
  try {
    GetFileSize64(fd);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Windows cannot determine file size (9).");  // EBADF
  }
}

TEST_F(HostFile, TwoHandlesOfOneProcessConflict) {
  int h1 = Open(), h2 = Open();
  ASSERT_GE(h1, 0);
  ASSERT_GE(h2, 0);
  // Ranges are start-inclusive and end-exclusive, so 10..20 does not cover byte 20.
  EXPECT_TRUE(LockFileRange(h1, 10, 20));
  EXPECT_FALSE(LockFileRange(h2, 15, 16));
  EXPECT_FALSE(LockFileRange(h2, 19, 30));
  EXPECT_TRUE(LockFileRange(h2, 20, 30));  // the range ends before 20
  // The probe reports locks held by other handles but ignores the caller's own; widening to 21
  // touches h2's 20..30 lock.
  EXPECT_TRUE(zel::IsFileRangeLocked(h2, 0, 11));
  EXPECT_FALSE(zel::IsFileRangeLocked(h1, 10, 20));  // one's own lock is no conflict
  EXPECT_TRUE(zel::IsFileRangeLocked(h1, 10, 20 + 1));
  // The probe left the owner's lock in place.
  EXPECT_FALSE(LockFileRange(h2, 10, 20));

  // start == end is an empty range, and negative starts are refused.
  EXPECT_FALSE(LockFileRange(h1, 5, 5));  // empty and negative ranges are refused
  EXPECT_FALSE(LockFileRange(h1, -1, 5));

  EXPECT_TRUE(UnlockFileRange(h1, 10, 20));
  EXPECT_TRUE(LockFileRange(h2, 10, 20));
  ::close(h2);  // a lock dies with its handle
  // h2's locks on 10..20 and 20..30 are gone, so h1 can take 10..30.
  EXPECT_TRUE(LockFileRange(h1, 10, 30));
  ::close(h1);
}

TEST_F(HostFile, ChildLockBlocksParentUntilTheChildDies) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  // The child takes a lock, reports through ready, and then blocks on hold until it is killed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own handle: one inherited from the parent would share the parent's
    // open file description and its locks.
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    // '1' is sent only if both the open and the lock succeed.
    char ok = (fd >= 0 && LockFileRange(fd, 0, 50)) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    // The parent never writes to hold, so the read blocks until the kill.
    char c;
    (void)!::read(hold[0], &c, 1);  // wait to be killed
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  int fd = Open();
  ASSERT_GE(fd, 0);
  // The child holds 0..50, so 40..60 overlaps it, while 50..60 starts at the child's exclusive
  // end.
  EXPECT_TRUE(zel::IsFileRangeLocked(fd, 40, 60));
  EXPECT_FALSE(LockFileRange(fd, 40, 60));
  EXPECT_TRUE(LockFileRange(fd, 50, 60));

  ::kill(child, SIGKILL);  // no clean-up in the child: the kernel drops its locks
  // Reaping the child makes sure its locks are gone before the parent checks.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(zel::IsFileRangeLocked(fd, 0, 50));
  EXPECT_TRUE(LockFileRange(fd, 0, 50));
  ::close(fd);
  ::close(ready[0]);
  ::close(hold[1]);
}

// ---------------------------------------------------------------------------
// Small routines

TEST(KxUtilsRoutines, FloatDigitsGuidsAndPreconditions) {
  struct FloatCase {
    int digits;
    double a, b;
    bool same;
  } floats[] = {{6, 0, 0, true},        {2, 100, 100.5, true}, {2, 100, 103, false},
                {6, 1, 1.0000001, true}, {6, 1, 1.001, false},  {3, -1, 1, false}};
  // At 2 digits, 100 and 100.5 count as equal but 100 and 103 do not. At 6 digits, 1.0000001 still
  // equals 1 but 1.001 does not, and -1 never matches 1.
  for (const auto& c : floats) EXPECT_EQ(SameFloatDigits(c.digits, c.a, c.b), c.same) << c.a << " " << c.b;

  zel::TGUID a, b;
  // A default GUID is all zero and equals NullGuid.
  EXPECT_EQ(CompareGuids(a, b), 0);
  EXPECT_EQ(NullGuid(), a);
  b.D4[7] = 1;  // byte 15
  a.D4[2] = 9;  // byte 10
  EXPECT_EQ(CompareGuids(a, b), -1);  // byte 15 decides before byte 10
  zel::TGUID c, d;
  // c has byte 8 set (the low byte, value 1) and d has byte 9 set (the high byte, value 256), so c
  // sorts first.
  c.D4[0] = 1;  // bytes 8 and 9 form one little-endian word
  d.D4[1] = 1;
  EXPECT_EQ(CompareGuids(c, d), -1);
  d.D3 = 0;
  // Setting D2 on c makes it larger, so D2 outranks the D4 bytes.
  c.D2 = 1;
  EXPECT_EQ(CompareGuids(c, d), 1);
  zel::TGUID e;
  // D1 compares unsigned, so a set top bit makes e the larger.
  e.D1 = 0x80000000u;  // unsigned comparison
  EXPECT_EQ(CompareGuids(e, c), 1);
  EXPECT_EQ(CompareGuids(MaxGuid(), e), 1);
  EXPECT_EQ(CompareGuids(MaxGuid(), MaxGuid()), 0);

  // Both forms, a literal and a made text, throw with the text.
  EXPECT_NO_THROW(CheckPrecondition(true, u"x"));
  EXPECT_NO_THROW(CheckPrecondition(true, String(u"x")));
  for (const bool literal : {true, false}) {
    try {
      if (literal) CheckPrecondition(false, u"no such level");
      else CheckPrecondition(false, String(u"no such ") + u"level");
      ADD_FAILURE() << "no exception";
    } catch (const EKxPreconditionFailed& e) {
      EXPECT_EQ(e.Message(), u"no such level");
    }
  }
  // Negative values are kept and positive ones become 0.
  EXPECT_EQ(NegOrZero(-3), -3);
  EXPECT_EQ(NegOrZero(3), 0);

  Tracked* t = nullptr;
  std::vector<int> freed;
  // A null pointer is accepted and nothing is freed.
  FreeAndNilObject(t);
  t = new Tracked(1, &freed);
  FreeAndNilObject(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(freed, std::vector<int>{1});

  // The value set is the value read back.
  SetLastErrorCode(42);
  EXPECT_EQ(GetLastErrorCode(), 42);
}

}  // namespace
