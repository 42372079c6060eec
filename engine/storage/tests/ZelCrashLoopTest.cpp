// Writers killed with SIGKILL at random points: a forked child inserts into
// index files, appends to a heap file with an index, or writes memo and
// blob values, flushing every 1-40 entries and telling the parent after
// each flush that returned. After each kill the parent reopens: every entry
// a returned flush covered is there and equal, counts agree with the trees,
// and each file's own check is clean.
//
// The suite runs a few kills per format. ZEL_KILL_LOOP_KILLS sets how many
// (the long run: 1000), ZEL_KILL_LOOP_SEED the seed (printed),
// ZEL_KILL_LOOP_MAX_US the longest a writer lives (60000).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/files/ZelBlobFile.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The key of entry k: distinct for every k below 1,000,003 and far from
// insertion order, so inserts split pages all over the tree.
int32_t Scramble(int32_t k) { return int32_t((int64_t(k) * 40503 + 12345) % 1000003); }

// An index entry: int32 record number, then an int32 key (fixed) or a
// 16-bit count and UTF-16 units (variable, a B+tree).
std::vector<uint8_t> EntryOf(int32_t k, bool var) {
  if (!var) {
    std::vector<uint8_t> e(8);
    TKxMemory::WriteInt32(e.data(), 0, k + 1);
    TKxMemory::WriteInt32(e.data(), 4, Scramble(k));
    return e;
  }
  const std::string text = "key" + std::to_string(Scramble(k));
  std::vector<uint8_t> e(46, 0);
  TKxMemory::WriteInt32(e.data(), 0, k + 1);
  TKxMemory::WriteUInt16(e.data(), 4, uint16_t(text.size()));
  for (size_t i = 0; i < text.size(); ++i) TKxMemory::WriteUInt16(e.data(), 6 + 2 * i, uint16_t(text[i]));
  return e;
}

std::u16string TextOf(const void* e) {
  const uint16_t n = TKxMemory::ReadUInt16(e, 4);
  std::u16string s(n, u'\0');
  for (uint16_t i = 0; i < n; ++i) s[i] = char16_t(TKxMemory::ReadUInt16(e, 6 + 2 * size_t(i)));
  return s;
}

bool LessFixed(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  const int32_t x = TKxMemory::ReadInt32(X, 4), y = TKxMemory::ReadInt32(Y, 4);
  Equal = x == y;
  return x < y;
}

bool LessVar(const void* X, const void* Y, void*, uint8_t, bool& Equal) {
  const std::u16string x = TextOf(X), y = TextOf(Y);
  Equal = x == y;
  return x < y;
}

std::unique_ptr<TZelSortDef> DefinitionOf(bool var) {
  auto def = std::make_unique<TZelSortDef>(u"byKey");
  def->AddLevel(2, var ? ctWideString : ctInteger, var ? 42 : 4, var);
  def->IsVarSize = var;
  def->SetSize(var ? 46 : 8);
  return def;
}

// A memo or blob value of number k.
AnsiString ValueOf(int32_t k) {
  AnsiString s(size_t(1 + (int64_t(k) * 7919) % 3000), '\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = char('a' + (k + int32_t(i) * 7) % 26);
  return s;
}

// What the child tells after each flush that returned: numbers, 4 bytes each.
class AckPipe {
 public:
  AckPipe() {
    if (pipe(fds_) != 0) std::abort();
  }
  ~AckPipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void Send(int32_t value) { (void)!write(fds_[1], &value, 4); }
  void CloseWriteEnd() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything sent, after the child ended; a number cut short is dropped.
  std::vector<int32_t> Drain() {
    std::vector<int32_t> out;
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) out.push_back(TKxMemory::ReadInt32(bytes.data(), at));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

class CrashLoop : public TableFileTest {
 protected:
  void SetUp() override {
    TableFileTest::SetUp();
    kills_ = EnvInt("ZEL_KILL_LOOP_KILLS", 8);
    maxDelayUs_ = EnvInt("ZEL_KILL_LOOP_MAX_US", 60000);
    seed_ = uint32_t(EnvInt("ZEL_KILL_LOOP_SEED", int(std::random_device{}() & 0x7FFFFFFF)));
    std::printf("kill loop %s: seed %u, %d kills\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                seed_, kills_);
    rng_.seed(seed_);
  }
  void TearDown() override {
    std::printf("kill loop: %d killed, %d finished before the kill\n", killed_, finished_);
    TableFileTest::TearDown();
  }

  // Forks the writer, kills it after a random while and answers what it
  // acknowledged. The child works in a page manager of its own.
  std::vector<int32_t> RunAndKill(const std::function<void(std::mt19937&, AckPipe&)>& writer) {
    AckPipe acks;
    const uint32_t childSeed = uint32_t(rng_());
    const pid_t pid = fork();
    if (pid == 0) {
      std::mt19937 rng(childSeed);
      try {
        writer(rng, acks);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    acks.CloseWriteEnd();
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayUs_)(rng_)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      ++killed_;
    else
      ++finished_;
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the writer failed: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return acks.Drain();
  }

  std::unique_ptr<TZelClientStorage> StorageIn(TZelPageManager& pm, const String& name) {
    auto storage = std::make_unique<TZelClientStorage>(pm, nullptr, kClient, &fs_);
    storage->SetName(name);
    return storage;
  }
  std::unique_ptr<TZelIndexFile> IndexIn(TZelPageManager& pm, const String& name, bool var) {
    auto index = std::make_unique<TZelIndexFile>(services_.get(), StorageIn(pm, name), 6);
    index->SetName(u"byKey");
    index->SetFileName(name);
    index->SetCompareFunction(var ? TVglFun(LessVar) : TVglFun(LessFixed));
    return index;
  }
  void NewIndexFile(const String& name, uint16_t version, bool var) {
    auto index = IndexIn(*pm_, name, var);
    ASSERT_EQ(index->SetIndexDefinition(DefinitionOf(var)), 0);
    ASSERT_EQ(index->NewStorage(version, 4096), 0) << U8(services_->LastErrorMsg());
    ASSERT_EQ(index->Close(true), 0);
  }
  // Adds entries From, From + 1, ... to an open index, flushing every 1-40
  // and acknowledging the count covered.
  static void FillIndex(TZelIndexFile& index, bool var, int32_t from, std::mt19937& rng, AckPipe& acks) {
    for (int32_t k = from;;) {
      const int32_t batch = std::uniform_int_distribution<int32_t>(1, 40)(rng);
      for (int32_t i = 0; i < batch; ++i, ++k) {
        const auto e = EntryOf(k, var);
        if (index.Add_Index(e.data(), int32_t(e.size())) != 0) _exit(4);
      }
      if (index.Flush() != 0) _exit(5);
      acks.Send(k);
    }
  }
  // The number of entries the index holds, after checking that they are
  // exactly entries 0 .. n-1, that the stored count agrees and that the
  // tree's checks are clean.
  int32_t VerifyIndex(const String& name, bool var) {
    auto index = IndexIn(*pm_, name, var);
    EXPECT_EQ(index->Open(), 0) << U8(services_->LastErrorMsg());
    if (!index->IsOpen) return -1;
    const int32_t count = index->ItemCount();
    std::vector<bool> seen(size_t(std::max(count, 0)), false);
    std::vector<uint8_t> e(size_t(index->IndSize()), 0);
    int32_t walked = 0;
    for (int32_t r = index->Erster_Index(e.data()); r == 0; r = index->Naechster_Index(e.data()), ++walked) {
      const int32_t k = TKxMemory::ReadInt32(e.data(), 0) - 1;
      const bool known = k >= 0 && k < count && !seen[size_t(k)];
      EXPECT_TRUE(known) << "entry " << k << " of " << count;
      if (!known) break;
      seen[size_t(k)] = true;
      EXPECT_TRUE(std::equal(e.begin(), e.begin() + int64_t(EntryOf(k, var).size()), EntryOf(k, var).begin()));
    }
    EXPECT_EQ(walked, count);
    int32_t items = 0, wrongOrder = 0;
    index->BTree->Check(items, wrongOrder);
    EXPECT_EQ(items, count);
    EXPECT_EQ(wrongOrder, 0);
    EXPECT_EQ(U8(index->BTree->CheckPages()), "");
    index->Close(false);
    return count;
  }

  void IndexLoop(uint16_t version, bool var) {
    NewIndexFile(u"k.zeli", version, var);
    int32_t present = 0;
    for (int i = 0; i < kills_ && !HasFailure(); ++i) {
      const std::vector<int32_t> acks = RunAndKill([&](std::mt19937& rng, AckPipe& pipe) {
        TZelPageManager pm;
        pm.RegisterClient(kClient, 64 * 1024);
        auto index = IndexIn(pm, u"k.zeli", var);
        if (index->Open() != 0) _exit(6);
        FillIndex(*index, var, index->ItemCount(), rng, pipe);
      });
      const int32_t acked = acks.empty() ? present : acks.back();
      present = VerifyIndex(u"k.zeli", var);
      ASSERT_GE(present, acked) << "kill " << i << ": entries of a returned flush are lost";
    }
  }

  int kills_ = 0;
  int maxDelayUs_ = 0;  // the writer is killed after 0 .. this many microseconds
  uint32_t seed_ = 0;
  std::mt19937 rng_;
  int killed_ = 0;
  int finished_ = 0;
};

TEST_F(CrashLoop, BTreeVersion3Index) { IndexLoop(3, false); }
TEST_F(CrashLoop, BTreeVersion6Index) { IndexLoop(6, false); }
TEST_F(CrashLoop, BPlusTreeIndex) { IndexLoop(6, true); }

// Records and their index entries: each file flushed on its own (the data
// file first), so the index never names a record the data file lacks.
TEST_F(CrashLoop, HeapFileWithAnIndex) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddCommonColumns(columns, 6);
  const int32_t recordSize = columns.RecordSize();
  {
    auto heap = NewHeap(u"h.dat", 6, cryptor, columns);
    ASSERT_EQ(heap->Flush(), 0);
    heap->Close();
  }
  NewIndexFile(u"h.zeli", 6, false);
  // The cryptor must outlive the file.
  auto openHeap = [&](TZelPageManager& pm, TKxCryptor& none) {
    auto file = std::make_unique<TZelHeapDataFile>(services_.get(), StorageIn(pm, u"h.dat"));
    TableDefs defs;
    return OpenHeap(*file, defs, none) == 0 ? std::move(file) : nullptr;
  };
  for (int i = 0; i < kills_ && !HasFailure(); ++i) {
    const std::vector<int32_t> acks = RunAndKill([&](std::mt19937& rng, AckPipe& pipe) {
      TZelPageManager pm;
      pm.RegisterClient(kClient, 64 * 1024);
      TKxCryptor none;
      auto heap = openHeap(pm, none);
      auto index = IndexIn(pm, u"h.zeli", false);
      if (!heap || index->Open() != 0) _exit(6);
      // Entries of records whose index flush was cut off come first.
      int32_t next = index->ItemCount();
      for (;;) {
        const int32_t batch = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        for (int32_t b = 0; b < batch; ++b, ++next) {
          if (next >= heap->GetRecordCount() &&
              heap->InsertRecord(RecordBytes(next + 1, recordSize).data()) != next + 1)
            _exit(4);
          const auto e = EntryOf(next, false);
          if (index->Add_Index(e.data(), 8) != 0) _exit(4);
        }
        if (heap->Flush() != 0 || index->Flush() != 0) _exit(5);
        pipe.Send(next);
      }
    });
    const int32_t acked = acks.empty() ? 0 : acks.back();
    TKxCryptor none;
    auto heap = openHeap(*pm_, none);
    ASSERT_NE(heap, nullptr);
    const int32_t records = heap->GetRecordCount();
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
    for (int32_t n = 1; n <= records; ++n) {
      ASSERT_GE(heap->ReadRecord(n, buffer.data()), 0);
      ASSERT_TRUE(buffer == RecordBytes(n, recordSize)) << "record " << n << " of " << records;
    }
    heap->Close();
    const int32_t entries = VerifyIndex(u"h.zeli", false);
    ASSERT_GE(entries, acked) << "kill " << i;
    ASSERT_GE(records, entries) << "kill " << i << ": the index names records the data file lacks";
  }
}

// Values written and flushed read back equal after every kill; the block
// lists are whole. The child acknowledges pairs (value number, first block).
template <class File>
void BlockFileLoop(const std::function<std::unique_ptr<File>(TZelPageManager&)>& open,
                   const std::function<std::vector<int32_t>(const std::function<void(std::mt19937&, AckPipe&)>&)>& run,
                   TZelPageManager& pm, int kills) {
  std::map<int32_t, int32_t> written;  // value number -> first block
  int32_t next = 0;
  for (int i = 0; i < kills && !::testing::Test::HasFailure(); ++i) {
    const int32_t from = next;
    const std::vector<int32_t> acks = run([&](std::mt19937& rng, AckPipe& pipe) {
      TZelPageManager own;
      own.RegisterClient(1, 64 * 1024);
      auto file = open(own);
      if (!file) _exit(6);
      std::vector<int32_t> pending;
      for (int32_t k = from;;) {
        const int32_t batch = std::uniform_int_distribution<int32_t>(1, 40)(rng);
        for (int32_t b = 0; b < batch; ++b, ++k) {
          const int32_t block = file->WriteString(0, ValueOf(k));
          if (block <= 0) _exit(4);
          pending.push_back(k);
          pending.push_back(block);
        }
        file->Flush();
        for (int32_t v : pending) pipe.Send(v);
        pending.clear();
      }
    });
    for (size_t at = 0; at + 1 < acks.size(); at += 2) written[acks[at]] = acks[at + 1];
    // Values past the acknowledged ones may have been written too: new
    // numbers start above anything the child may have used.
    next = from + 100000;
    auto file = open(pm);
    ASSERT_NE(file, nullptr);
    TBlobBlockList list;
    int32_t count = 0, firstFree = 0;
    ASSERT_GE(file->CreateBlockList(list, count, firstFree), 0);
    ASSERT_FALSE(file->Damaged());
    for (const auto& [k, block] : written) {
      AnsiString value;
      ASSERT_GE(file->ReadString(block, value), 0) << "value " << k;
      ASSERT_TRUE(value == ValueOf(k)) << "kill " << i << ": value " << k << " at block " << block;
    }
    file->Close();
  }
}

TEST_F(CrashLoop, MemoAndBlobFiles) {
  for (bool blob : {false, true}) {
    SCOPED_TRACE(blob ? "blob" : "memo");
    const String name = blob ? u"t.zelb" : u"t.zelm";
    auto make = [&](TZelPageManager& pm) -> std::unique_ptr<TZelBlockedBinaryFile> {
      if (blob) return std::make_unique<TZelBlobFile>(StorageIn(pm, name));
      return std::make_unique<TZelMemoFile>(StorageIn(pm, name));
    };
    {
      auto file = make(*pm_);
      file->SetVersion(6);
      if (blob) file->SetBlockSize(TZelBlobFile::kDefaultBlockSize);
      ASSERT_EQ(file->NewFile(), 0);
      file->Close();
    }
    auto open = [&](TZelPageManager& pm) -> std::unique_ptr<TZelBlockedBinaryFile> {
      auto file = make(pm);
      file->SetVersion(6);
      if (blob) file->SetBlockSize(TZelBlobFile::kDefaultBlockSize);
      return file->Open(false, false) == 0 ? std::move(file) : nullptr;
    };
    BlockFileLoop<TZelBlockedBinaryFile>(
        open, [&](const auto& writer) { return RunAndKill(writer); }, *pm_, kills_);
  }
}

}  // namespace
