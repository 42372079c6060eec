#include "engine/storage/files/ZelBlobFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kClient = 1;
constexpr int32_t kBlobBlock = TZelBlobFile::kDefaultBlockSize;
constexpr int32_t kMemoBlock = TZelMemoFile::kMemoBlockSize;

// Text without the bytes a memo treats specially (0, 26, CR, LF), different
// in every block so a block read in the wrong place shows.
AnsiString Text(size_t length) {
  AnsiString s(length, ' ');
  for (size_t i = 0; i < length; ++i) s[i] = char('A' + (i * 7 + i / 97) % 26);
  return s;
}

// Any bytes, zeros and 26 included.
AnsiString Bytes(size_t length) {
  AnsiString s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char((i * 31 + i / 251) & 0xFF);
  return s;
}

class BlobFileTest : public zeltest::EngineTest {
 protected:
  void SetUp() override {
    zeltest::EngineTest::SetUp();
    fs_.SetBaseDirectory(os::Utf8ToString(dir_));
  }

  std::unique_ptr<TZelClientStorage> Storage(const String& name) {
    auto storage = std::make_unique<TZelClientStorage>(GetPageManager(), nullptr, kClient, &fs_);
    storage->SetName(name);
    return storage;
  }
  std::unique_ptr<TZelBlobFile> NewBlobFile(int16_t version = 6, int32_t blockSize = kBlobBlock) {
    auto file = std::make_unique<TZelBlobFile>(Storage(u"tab.zelb"));
    file->SetVersion(version);
    file->SetBlockSize(blockSize);
    EXPECT_EQ(file->NewFile(), 0);
    EXPECT_EQ(file->Open(false, false), 0);
    return file;
  }
  std::unique_ptr<TZelMemoFile> NewMemoFile(int16_t version = 6) {
    auto file = std::make_unique<TZelMemoFile>(Storage(u"tab.zelm"));
    file->SetVersion(version);
    EXPECT_EQ(file->NewFile(), 0);
    EXPECT_EQ(file->Open(false, false), 0);
    return file;
  }
  template <class File>
  std::unique_ptr<File> Reopen(std::unique_ptr<File> file, const String& name, int16_t version = 6) {
    file->Flush();
    file.reset();
    auto again = std::make_unique<File>(Storage(name));
    again->SetVersion(version);
    EXPECT_EQ(again->Open(false, false), 0);
    return again;
  }

  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  std::string ReadHost(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A file made block by block: the header, then blocks given as (next
  // field, filler byte, optional int32 at offset 4).
  struct RawBlock {
    int32_t next;
    char fill;
    int32_t atFour = -2;  // -2: keep the filler
  };
  void WriteRawFile(const std::string& name, int32_t blockSize, int32_t freeHead, int32_t lastBlock,
                    const std::vector<RawBlock>& blocks) {
    std::string bytes(size_t(blockSize) * (blocks.size() + 1), '\0');
    TKxMemory::WriteInt32(bytes.data(), 0, freeHead);
    TKxMemory::WriteInt32(bytes.data(), 4, lastBlock);
    TKxMemory::WriteInt32(bytes.data(), 8, blockSize);
    for (size_t i = 0; i < blocks.size(); ++i) {
      char* b = bytes.data() + (i + 1) * size_t(blockSize);
      std::fill(b + 4, b + blockSize, blocks[i].fill);
      TKxMemory::WriteInt32(b, 0, blocks[i].next);
      if (blocks[i].atFour != -2) TKxMemory::WriteInt32(b, 4, blocks[i].atFour);
    }
    bytes.resize((bytes.size() + 8191) / 8192 * 8192, '\0');  // whole tiles, as the cache writes them
    std::ofstream(Host(name), std::ios::binary | std::ios::trunc) << bytes;
  }

  os::ScopedTempDir tmp_{"zelblob"};
  const std::string dir_ = tmp_.Path();
  TKxOSFileSystem fs_;
};

TEST_F(BlobFileTest, ANewFileHasOnlyItsHeader) {
  auto blob = NewBlobFile();
  EXPECT_EQ(blob->NextBlock(), 1);
  EXPECT_EQ(blob->LastBlock(), 0);
  blob.reset();
  const std::string bytes = ReadHost("tab.zelb");
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 0), 1);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 4), 0);
  EXPECT_EQ(TKxMemory::ReadInt32(bytes.data(), 8), kBlobBlock);
}

TEST_F(BlobFileTest, BlobsRoundTripAcrossBlockBoundaries) {
  struct Case {
    int32_t size;
    int32_t blocks;
  } cases[] = {
      {0, 0},
      {1, 1},
      {kBlobBlock - 8, 1},
      {kBlobBlock, 2},
      {10 * kBlobBlock, 1 + (10 * kBlobBlock - (kBlobBlock - 8) + kBlobBlock - 5) / (kBlobBlock - 4)},
  };
  for (int16_t version : {int16_t(6), int16_t(3)}) {
    auto blob = NewBlobFile(version);
    std::vector<int32_t> firsts;
    for (const Case& c : cases) {
      const int32_t before = blob->LastBlock();
      const int32_t first = blob->WriteString(0, Bytes(size_t(c.size)));
      ASSERT_GE(first, 0) << c.size;
      EXPECT_EQ(first == 0, c.size == 0) << c.size;
      EXPECT_EQ(blob->LastBlock() - before, c.blocks) << c.size;
      firsts.push_back(first);
    }
    blob = Reopen(std::move(blob), u"tab.zelb", version);
    for (size_t i = 0; i < std::size(cases); ++i) {
      AnsiString read;
      ASSERT_EQ(blob->ReadString(firsts[i], read), 0) << cases[i].size;
      EXPECT_EQ(read, Bytes(size_t(cases[i].size))) << cases[i].size;
      EXPECT_EQ(blob->CalcBlobLength(firsts[i]), cases[i].size);
    }
    EXPECT_FALSE(blob->Damaged());
    blob.reset();
    fs::remove(Host("tab.zelb"));
  }
}

TEST_F(BlobFileTest, MemosRoundTripAcrossBlockBoundaries) {
  const int32_t sizes[] = {0, 1, kMemoBlock - 8, kMemoBlock - 4, kMemoBlock, 10 * kMemoBlock};
  for (int16_t version : {int16_t(6), int16_t(3)}) {
    auto memo = NewMemoFile(version);
    std::vector<int32_t> firsts;
    for (int32_t size : sizes) {
      const int32_t first = memo->WriteString(0, Text(size_t(size)));
      ASSERT_GE(first, 0) << size;
      firsts.push_back(first);
    }
    memo = Reopen(std::move(memo), u"tab.zelm", version);
    for (size_t i = 0; i < std::size(sizes); ++i) {
      AnsiString read;
      ASSERT_EQ(memo->ReadString(firsts[i], read), 0) << sizes[i];
      EXPECT_EQ(read, Text(size_t(sizes[i]))) << sizes[i];
      EXPECT_EQ(memo->CalcMemoLength(firsts[i]), sizes[i]);
    }
    // Every value freed: the blocks all go back to the free list, and
    // the same values fit in them again without the file growing.
    const int32_t last = memo->LastBlock();
    for (size_t i = 0; i < std::size(sizes); ++i) ASSERT_GE(memo->WriteString(firsts[i], ""), 0);
    for (int32_t size : sizes) ASSERT_GE(memo->WriteString(0, Text(size_t(size))), 0);
    EXPECT_EQ(memo->LastBlock(), last);
    EXPECT_FALSE(memo->Damaged());
    memo.reset();
    fs::remove(Host("tab.zelm"));
  }
}

TEST_F(BlobFileTest, AFullMemoBlockIsFollowedByOneHoldingTheEnd) {
  auto memo = NewMemoFile();
  EXPECT_EQ(memo->WriteString(0, Text(kMemoBlock - 4)), 1);
  EXPECT_EQ(memo->LastBlock(), 2);
  TBlobBlockList list;
  int32_t count = 0, firstFree = 0;
  EXPECT_EQ(memo->CreateBlockList(list, count, firstFree), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0].NextBlockNo, 2);
  EXPECT_FALSE(list[0].IsLast);
  EXPECT_EQ(list[1].NextBlockNo, -1);
  EXPECT_TRUE(list[1].IsLast);
  EXPECT_EQ(list[1].BlobSize, -1);
  EXPECT_EQ(firstFree, 3);
}

TEST_F(BlobFileTest, MemoLineBreaksAndLimits) {
  auto memo = NewMemoFile();
  const int32_t first = memo->WriteString(0, "a\r\nb\nc\rd");
  ASSERT_GT(first, 0);
  AnsiString read;
  ASSERT_EQ(memo->ReadMemo(first, read, false, -1), 0);
  EXPECT_EQ(read, "a\r\nb\r\nc\r\nd");
  ASSERT_EQ(memo->ReadMemo(first, read, true, -1), 0);
  EXPECT_EQ(read, "a b c d");
  EXPECT_EQ(memo->CalcMemoLength(first), 10);
  // A line break that would overshoot the limit is dropped.
  ASSERT_EQ(memo->ReadMemo(first, read, false, 2), 0);
  EXPECT_EQ(read, "a");
  ASSERT_EQ(memo->ReadMemo(first, read, false, 4), 0);
  EXPECT_EQ(read, "a\r\nb");
  EXPECT_EQ(memo->CalcMemoLength(0), 0);
}

// Texts over several blocks, line breaks at and around the block ends, read
// whole, folded and cut at every limit: as character by character.
TEST_F(BlobFileTest, MemoReadAcrossBlocksAtEveryLimit) {
  auto memo = NewMemoFile();
  std::string text;
  for (int i = 0; text.size() < 1500; ++i) text += i % 9 == 0 ? "\r\n" : i % 13 == 0 ? "\n" : i % 7 == 0 ? "\r" : "szo ";
  const int32_t first = memo->WriteString(0, text);
  ASSERT_GT(first, 0);
  // As stored: a line break is one CR.
  std::string stored;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    stored += text[i] == '\n' ? '\r' : text[i];
  }
  const auto expected = [&](bool Fold, int64_t Limit) {
    std::string s;
    for (char c : stored) {
      if (Limit >= 0 && int64_t(s.size()) >= Limit) break;
      if (c == '\r' && !Fold) {
        if (Limit >= 0 && int64_t(s.size()) + 2 > Limit) break;
        s += "\r\n";
      } else {
        s += c == '\r' ? ' ' : c;
      }
    }
    return s;
  };
  AnsiString read;
  for (const bool fold : {false, true}) {
    ASSERT_EQ(memo->ReadMemo(first, read, fold, -1), 0);
    EXPECT_EQ(read, expected(fold, -1)) << fold;
    for (int32_t limit = 0; limit <= int32_t(expected(fold, -1).size()) + 1; ++limit) {
      ASSERT_EQ(memo->ReadMemo(first, read, fold, limit), 0);
      ASSERT_EQ(read, expected(fold, limit)) << fold << " " << limit;
    }
  }
}

TEST_F(BlobFileTest, RewritingReusesTheFreedChainNewestFirst) {
  auto blob = NewBlobFile();
  const int32_t a = blob->WriteString(0, Bytes(3 * kBlobBlock));  // blocks 1-4
  const int32_t b = blob->WriteString(0, Bytes(kBlobBlock));      // blocks 5-6
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 5);
  ASSERT_EQ(blob->WriteString(a, ""), 0);
  ASSERT_EQ(blob->WriteString(b, ""), 0);
  EXPECT_EQ(blob->NextBlock(), 5);  // the chain freed last
  // Eight blocks: 5 and 6, then 1 to 4, then two new ones.
  const int32_t c = blob->WriteString(0, Bytes(3600));
  EXPECT_EQ(c, 5);
  EXPECT_EQ(blob->LastBlock(), 8);
  TBlobBlockList list;
  int32_t count = 0, firstFree = 0;
  ASSERT_EQ(blob->CreateBlockList(list, count, firstFree), 0);
  ASSERT_EQ(count, 8);
  const int32_t expectedNext[] = {2, 3, 4, 7, 6, 1, 8, -1};  // blocks 1 to 8
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(list[size_t(i)].NextBlockNo, expectedNext[i]) << "block " << i + 1;
  EXPECT_EQ(list[4].BlobSize, 3600);
  EXPECT_EQ(firstFree, 9);
  AnsiString read;
  ASSERT_EQ(blob->ReadString(c, read), 0);
  EXPECT_EQ(read, Bytes(3600));
}

TEST_F(BlobFileTest, BlobSizeAndType) {
  auto blob = NewBlobFile();
  EXPECT_EQ(blob->WriteData(0, nullptr, 0), 0);
  const int32_t first = blob->WriteString(0, Bytes(1000));
  EXPECT_EQ(blob->CalcBlobLength(first), 1000);
  EXPECT_EQ(blob->ReadBlobType(first), 0x1F00);
  const int32_t one = blob->WriteString(0, "x");
  EXPECT_EQ(blob->ReadBlobType(one), 0);
}

TEST_F(BlobFileTest, EncryptedBlocksHoldNoPlainData) {
  TZelFastEncryption encryption(0x1234567);
  auto memo = NewMemoFile();
  memo->SetEncryption(&encryption);
  const int32_t first = memo->WriteString(0, "SECRET MEMO TEXT " + Text(600));
  memo->Flush();
  EXPECT_EQ(ReadHost("tab.zelm").find("SECRET"), std::string::npos);
  AnsiString read;
  ASSERT_EQ(memo->ReadString(first, read), 0);
  EXPECT_EQ(read, "SECRET MEMO TEXT " + Text(600));
}

TEST_F(BlobFileTest, CopyFromAnotherFile) {
  auto source = NewBlobFile();
  const int32_t first = source->WriteString(0, Bytes(700));
  auto target = std::make_unique<TZelBlobFile>(Storage(u"copy.zelb"));
  target->Assign(*source);
  ASSERT_EQ(target->NewFile(), 0);
  ASSERT_EQ(target->Open(false, false), 0);
  const int32_t copied = target->CopyFrom(*source, first);
  ASSERT_GT(copied, 0);
  AnsiString read;
  ASSERT_EQ(target->ReadString(copied, read), 0);
  EXPECT_EQ(read, Bytes(700));
}

TEST_F(BlobFileTest, EmptyForgetsEveryBlock) {
  auto blob = NewBlobFile();
  ASSERT_GT(blob->WriteString(0, Bytes(5000)), 0);
  ASSERT_EQ(blob->Empty(), 0);
  EXPECT_EQ(blob->LastBlock(), 0);
  EXPECT_EQ(blob->WriteString(0, "y"), 1);
}

TEST_F(BlobFileTest, AWrongBlockSizeInTheHeaderMarksTheFileDamaged) {
  for (int32_t blockSize : {70000, -1, 1000}) {
    WriteRawFile("tab.zelb", 512, 1, 0, {});
    std::fstream f(Host("tab.zelb"), std::ios::in | std::ios::out | std::ios::binary);
    char b[4];
    TKxMemory::WriteInt32(b, 0, blockSize);
    f.seekp(8);
    f.write(b, 4);
    f.close();
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0) << blockSize;
    EXPECT_TRUE(blob.Damaged()) << blockSize;
    EXPECT_EQ(blob.WriteString(0, "x"), -113) << blockSize;
    AnsiString read;
    EXPECT_EQ(blob.ReadString(1, read), -113) << blockSize;  // no block 1 to read
  }
}

TEST_F(BlobFileTest, AHeaderBlockSizeOfZeroMeans4096) {
  WriteRawFile("tab.zelb", 4096, 1, 0, {});
  std::fstream f(Host("tab.zelb"), std::ios::in | std::ios::out | std::ios::binary);
  const char zero[4] = {};
  f.seekp(8);
  f.write(zero, 4);
  f.close();
  TZelBlobFile blob(Storage(u"tab.zelb"));
  ASSERT_EQ(blob.Open(false, false), 0);
  EXPECT_EQ(blob.BlockSize(), 4096);
  EXPECT_FALSE(blob.Damaged());
}

TEST_F(BlobFileTest, LoopingChainsAreReportedAsDamaged) {
  // Memo: three full blocks whose last leads back to the first.
  WriteRawFile("tab.zelm", kMemoBlock, 4, 3, {{2, 'x'}, {3, 'y'}, {1, 'z'}});
  {
    TZelMemoFile memo(Storage(u"tab.zelm"));
    memo.SetVersion(6);
    ASSERT_EQ(memo.Open(false, false), 0);
    AnsiString read;
    EXPECT_EQ(memo.ReadString(1, read), -112);
    EXPECT_TRUE(memo.Damaged());
    EXPECT_EQ(memo.WriteString(1, "new"), -113);
  }
  {
    // Freeing walks the chain too, at every level.
    for (int16_t version : {int16_t(6), int16_t(3)}) {
      TZelMemoFile memo(Storage(u"tab.zelm"));
      memo.SetVersion(version);
      ASSERT_EQ(memo.Open(false, false), 0);
      EXPECT_EQ(memo.FreeBlocks(1), -112) << version;
      EXPECT_EQ(memo.NextBlock(), 4) << version;  // the free list is untouched
    }
  }
  // Blob: a value of four blocks whose second leads back to the first.
  WriteRawFile("tab.zelb", kBlobBlock, 3, 2, {{2, 'a', 4 * (kBlobBlock - 4)}, {1, 'b'}});
  for (int16_t version : {int16_t(6), int16_t(3)}) {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    blob.SetVersion(version);
    ASSERT_EQ(blob.Open(false, false), 0);
    AnsiString read;
    EXPECT_EQ(blob.ReadString(1, read), -113) << version;
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(blob.FreeBlocks(1), -112) << version;
  }
  // A chain that leaves the file.
  WriteRawFile("tab.zelb", kBlobBlock, 3, 2, {{2, 'a', kBlobBlock * 2}, {9, 'b'}});
  TZelBlobFile blob(Storage(u"tab.zelb"));
  ASSERT_EQ(blob.Open(false, false), 0);
  AnsiString read;
  EXPECT_EQ(blob.ReadString(1, read), -113);
}

TEST_F(BlobFileTest, DamagedSizesAndFreeListsAreReported) {
  // A size no chain in this file could hold is not allocated, it is damage.
  WriteRawFile("tab.zelb", kBlobBlock, 2, 1, {{-1, 'a', 0x7FFFFFF0}});
  {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0);
    AnsiString read;
    EXPECT_EQ(blob.ReadString(1, read), -113);
  }
  // ... also when the header's last block number is damaged too and claims
  // room for it: the blocks the file really holds bound the size.
  WriteRawFile("tab.zelb", kBlobBlock, 2, 0x0FFFFFFF, {{-1, 'a', 0x7FFFFFF0}});
  {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0);
    AnsiString read;
    EXPECT_EQ(blob.ReadString(1, read), -113);
    EXPECT_TRUE(blob.Damaged());
    EXPECT_TRUE(read.empty());
  }
  WriteRawFile("tab.zelb", kBlobBlock, 2, 1, {{-1, 'a', -5}});
  {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0);
    EXPECT_EQ(blob.CalcBlobLength(1), -113);
    EXPECT_TRUE(blob.Damaged());
  }
  // The free-list head leads nowhere.
  WriteRawFile("tab.zelb", kBlobBlock, 1, 2, {{77, 'a'}, {-1, 'b'}});
  {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0);
    EXPECT_EQ(blob.WriteString(0, "x"), -113);
    EXPECT_TRUE(blob.Damaged());
    EXPECT_EQ(blob.NextBlock(), 3);
  }
  // A free head beyond the file.
  WriteRawFile("tab.zelb", kBlobBlock, 9999, 9998, {{-1, 'a'}});
  {
    TZelBlobFile blob(Storage(u"tab.zelb"));
    ASSERT_EQ(blob.Open(false, false), 0);
    EXPECT_TRUE(blob.Damaged());
  }
}

// The header's last block number is the counter an append raises. One that
// no block can follow (past int32, past 28-bit block numbers, or negative,
// which would make block 0, the header, the next to be written) is damage
// from the open on: every write is refused and the file stays as it was,
// while the values below the last block still read.
TEST_F(BlobFileTest, LastBlockNumbersNoBlockCanFollowAreDamage) {
  struct Case {
    int32_t FreeHead;
    int32_t LastBlock;
  } cases[] = {
      {-1, 0x7FFFFFFF},  // appending counts past int32
      {2, 0x7FFFFFFF},   // taking free block 2 checks its next against last + 1
      {-1, 0x10000000},
      {2, -1},           // the header itself would be the appended block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.LastBlock);
    for (const bool memo : {false, true}) {
      const std::string name = memo ? "tab.zelm" : "tab.zelb";
      const int32_t blockSize = memo ? kMemoBlock : kBlobBlock;
      WriteRawFile(name, blockSize, c.FreeHead, c.LastBlock, {{-1, 'a', memo ? -2 : 10}, {3, 'f'}});
      const std::string before = ReadHost(name);
      std::unique_ptr<TZelBlockedBinaryFile> file;
      if (memo)
        file = std::make_unique<TZelMemoFile>(Storage(os::Utf8ToString(name)));
      else
        file = std::make_unique<TZelBlobFile>(Storage(os::Utf8ToString(name)));
      file->SetVersion(6);
      ASSERT_EQ(file->Open(false, false), 0);
      EXPECT_TRUE(file->Damaged());
      EXPECT_EQ(file->WriteString(0, "one more"), -113);
      AnsiString read;
      if (c.LastBlock > 0) {
        EXPECT_EQ(file->ReadString(1, read), 0);
        EXPECT_EQ(read, AnsiString(memo ? size_t(kMemoBlock - 4) : 10u, 'a'));
      } else {
        EXPECT_EQ(file->ReadString(1, read), memo ? -112 : -113);
      }
      file->Flush();
      file.reset();
      EXPECT_EQ(ReadHost(name), before);
    }
  }
}

// The highest block number a chain can hold (28 bits) is a legal last
// block: such a file is full only once its free list is used up.
TEST_F(BlobFileTest, TheLastTwentyEightBitBlockIsNoDamage) {
  for (const bool memo : {false, true}) {
    SCOPED_TRACE(memo ? "memo" : "blob");
    const std::string name = memo ? "tab.zelm" : "tab.zelb";
    // Block 2 is free; the free list ends where the next append would go.
    WriteRawFile(name, memo ? kMemoBlock : kBlobBlock, 2, 0x0FFFFFFF,
                 {{-1, 'a', memo ? -2 : 10}, {0x10000000, 'f'}});
    std::unique_ptr<TZelBlockedBinaryFile> file;
    if (memo)
      file = std::make_unique<TZelMemoFile>(Storage(os::Utf8ToString(name)));
    else
      file = std::make_unique<TZelBlobFile>(Storage(os::Utf8ToString(name)));
    file->SetVersion(6);
    ASSERT_EQ(file->Open(false, false), 0);
    EXPECT_FALSE(file->Damaged());
    EXPECT_EQ(file->WriteString(0, "x"), 2);  // the free block
    EXPECT_EQ(file->WriteString(0, "y"), -156);  // nothing free, no number left
    AnsiString read;
    EXPECT_EQ(file->ReadString(2, read), 0);
    EXPECT_EQ(read, "x");
  }
}

TEST_F(BlobFileTest, OpeningAMissingFileFails) {
  TZelBlobFile blob(Storage(u"none.zelb"));
  EXPECT_EQ(blob.Open(false, false), -2);
  EXPECT_FALSE(blob.IsOpen());
}

}  // namespace
