// Memo and blob files: the variable-length column values of a table, kept
// outside its fixed-size records.
//
// Both are block files: block 0 is a plain header (free-list head, last block
// number, block size), blocks 1 .. last hold values, each value a chain of
// blocks whose first number the record keeps. Every block starts with the
// number of the next block of its chain (-1 in the last); free blocks form a
// list of their own through the same field. Blocks 1 .. last are encrypted
// as a whole with the table's block encryption, when it has one.
//
//   memo block        int32 next, text bytes up to the block end; the text
//                     ends at the first byte 0 or 26
//   first blob block  int32 next, int32 value size, data from offset 8
//   other blob block  int32 next, data from offset 4
//
// `TZelMemoFile` keeps Ansi text in 256-byte blocks, line breaks folded into
// one byte 13. `TZelBlobFile` keeps byte strings in blocks of the table's
// blob block size (512 by default).
//
// Allocation hands out free blocks first, then appends; each block written
// already points at the block the next allocation will use, so a chain is
// written front to back in one pass.
//
// Damage is reported, never followed: every walk along a chain checks that
// each next block lies in 1 .. last block and that no block comes twice, so
// a chain that loops back on itself ends as "damaged" instead of running for
// ever. Once damage was seen every write answers -113 until the file object
// is made anew (the table's repair rebuilds the file).
//
// Results are negative engine codes (the table adds its name to the
// message): -2 a block cannot be read, -3 the header cannot be written, -112
// a damaged memo chain, -113 damaged blob storage, -156 the file is full.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

// One block as the table's verification sees it.
struct TBlobBlockListItem {
  int32_t BlobSize = 0;     // blob: the int32 at offset 4 (the value's size in a first block); memo: -1
  int32_t NextBlockNo = 0;  // the block's next field as stored
  int32_t RecordNo = 0;     // filled in by the verification
  int32_t FieldNo = 0;      // filled in by the verification
  bool IsLast = false;      // memo: the text ends inside the block; blob: false
};
using TBlobBlockList = std::vector<TBlobBlockListItem>;

class TZelBlockedBinaryFile {
 public:
  static constexpr int32_t kHeaderBlockSizeDefault = 4096;  // a header block size of 0
  static constexpr int32_t kMaxBlockSize = 65768;
  static constexpr int32_t kBlockNoMask = 0x0FFFFFFF;  // block numbers have 28 bits
  static constexpr int32_t kEndOfChain = -1;

  virtual ~TZelBlockedBinaryFile();
  TZelBlockedBinaryFile(const TZelBlockedBinaryFile&) = delete;
  TZelBlockedBinaryFile& operator=(const TZelBlockedBinaryFile&) = delete;

  // Creates the file with its header only; it is left closed. 0, or -3.
  int32_t NewFile();
  // Opens the file and reads its header. A block size the header gives
  // wrong, a free-list head beyond the file, or a last block number that no
  // appended block can follow (negative, or beyond 28 bits) marks it damaged
  // (it still opens). 0, or -2 (and closed) when it cannot be opened or read.
  int32_t Open(bool ReadOnly, bool Exclusive);
  void Close();
  bool IsOpen() const { return FStorage->IsOpen(); }
  int64_t GetFileSize() const { return FStorage->Size(); }

  void Flush();
  // Forget unwritten changes (Undo), or take the file as another process
  // left it (Update); both read the header again.
  void Undo();
  void Update();
  void UpdateDir();
  // Back to a new file: no blocks. 0, or -3.
  int32_t Empty();

  // The other file's value as a new chain here: its first block, or an error.
  int32_t CopyFrom(TZelBlockedBinaryFile& Other, int32_t FirstBlock);
  // Encryption, fixed flag, block size and damaged flag of the other file.
  void Assign(const TZelBlockedBinaryFile& Other);

  // One item per block 1 .. Count (the blocks the file holds, at most the
  // last block number). 1 when the file holds fewer blocks than the header's
  // last block number, 0 otherwise, or a read error (the list is emptied).
  int32_t CreateBlockList(TBlobBlockList& List, int32_t& Count, int32_t& FirstFree);

  // Gives the chain starting at FirstBlock back to the free list.
  virtual int32_t FreeBlocks(int32_t FirstBlock) = 0;
  // BlobSize and IsLast of the block in the work buffer (just read).
  virtual void GetDataInfo(TBlobBlockListItem& Item) = 0;
  virtual int32_t ReadString(int32_t FirstBlock, AnsiString& S) = 0;
  // Writes S as a new chain after freeing the old one: the new first block,
  // 0 for an empty value, or an error.
  virtual int32_t WriteString(int32_t OldFirstBlock, const AnsiString& S) = 0;
  virtual int32_t Check() = 0;

  TZelEncryption* Encryption() const { return FEncryption; }
  // Not owned.
  void SetEncryption(TZelEncryption* Value) { FEncryption = Value; }
  bool FixedBlockSize() const { return FFixedBlockSize; }
  int32_t BlockSize() const { return FBlockSize; }
  // Used by NewFile; Open takes the header's unless the size is fixed.
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  int16_t Version() const { return FVersion; }
  void SetVersion(int16_t Value) { FVersion = Value; }
  bool Damaged() const { return FDamaged; }
  int32_t NextBlock() const { return FNextBlock; }
  int32_t LastBlock() const { return FLastBlock; }
  TZelClientStorage& Storage() const { return *FStorage; }

  // Whether blocks of this size can be placed: the page manager serves page
  // sizes that divide its tile or are multiples of it, and a block must have
  // room for its next field and some data.
  static bool IsUsableBlockSize(int32_t BlockSize);

 protected:
  // Takes the client storage (closed, its name set).
  TZelBlockedBinaryFile(std::unique_ptr<TZelClientStorage> Storage, bool FixedBlockSize, int32_t BlockSize);

  bool BlockSizeUsable() const { return IsUsableBlockSize(FBlockSize); }
  // Chains found by the next field from level 5 on, by content below.
  bool ChainsEndByNextField() const { return FVersion >= 5; }

  int32_t ReadBlock(int32_t BlockNo, uint8_t* Buffer);
  // Encrypts Buffer, copies it into block BlockNo (a new page beyond the
  // last block) and decrypts it back, also when the copy raises.
  void WriteBlock(int32_t BlockNo, uint8_t* Buffer);
  int32_t StoreHeader();
  // Writes Buffer as the next block of a chain: its next field is set to
  // the block the following allocation will use, or -1 for the last block.
  // The block number written, or an error.
  int32_t AllocateBlock(uint8_t* Buffer, bool Last);
  // Gives a chain back: its last block is pointed at the free list, whose
  // head becomes the chain's first block. 0 or an error.
  int32_t FreeChain(int32_t FirstBlock, int32_t LastBlockOfChain);

  // A walk along one chain: accepts each next block once, in 1 .. last block.
  class ChainWalk {
   public:
    explicit ChainWalk(const TZelBlockedBinaryFile& File) : file_(File) {}
    // False for a block outside the file or met before in this walk.
    bool Visit(int32_t BlockNo);

   private:
    const TZelBlockedBinaryFile& file_;
    std::vector<int32_t> seen_;  // sorted
  };

  std::unique_ptr<TZelClientStorage> FStorage;
  std::unique_ptr<TZelStoragePageSite> FPage;
  TZelEncryption* FEncryption = nullptr;  // not owned
  bool FFixedBlockSize;
  int32_t FBlockSize;
  int16_t FVersion = 0;
  int32_t FNextBlock = 1;
  int32_t FLastBlock = 0;
  bool FDamaged = false;
  std::vector<uint8_t> FWorkBlock;
  std::vector<uint8_t> FTempBlock;

 private:
  void ReadHeader();
  void MakeBuffers();
};

class TZelMemoFile : public TZelBlockedBinaryFile {
 public:
  static constexpr int32_t kMemoBlockSize = 256;

  explicit TZelMemoFile(std::unique_ptr<TZelClientStorage> Storage);

  int32_t FreeBlocks(int32_t FirstBlock) override;
  void GetDataInfo(TBlobBlockListItem& Item) override;
  // The text with CR LF line breaks, unfolded and unlimited.
  int32_t ReadString(int32_t FirstBlock, AnsiString& S) override;
  // Line breaks (CR LF, a lone LF, a lone CR) are stored as one byte 13.
  int32_t WriteString(int32_t OldFirstBlock, const AnsiString& S) override;
  // Nothing in the engine calls it; there is nothing to check beyond what
  // the table's verification walks.
  int32_t Check() override { return 0; }

  // The text: a stored line break becomes CR LF (a blank when Fold is set),
  // a byte 10 a blank. Stops at a byte 0 or 26, or at Limit characters (a
  // negative Limit means none); a line break that would overshoot the limit
  // is dropped.
  int32_t ReadMemo(int32_t FirstBlock, AnsiString& S, bool Fold, int32_t Limit);
  // Text as ReadMemo would give it back once WriteString had stored it: each
  // line break reads as CR LF (or a space folded), the text ends at a byte 0
  // or 26, and Limit applies as it does there.
  static void AsStored(const AnsiString& Text, AnsiString& S, bool Fold, int32_t Limit);
  // Length of the text as ReadMemo delivers it unfolded; 0 for block 0.
  int32_t CalcMemoLength(int32_t FirstBlock);

 private:
  // Whether the text ends inside the block in Buffer.
  bool TextEndsIn(const uint8_t* Buffer) const;
};

class TZelBlobFile : public TZelBlockedBinaryFile {
 public:
  static constexpr int32_t kDefaultBlockSize = 512;

  explicit TZelBlobFile(std::unique_ptr<TZelClientStorage> Storage);

  int32_t FreeBlocks(int32_t FirstBlock) override;
  void GetDataInfo(TBlobBlockListItem& Item) override;
  int32_t ReadString(int32_t FirstBlock, AnsiString& S) override;
  int32_t WriteString(int32_t OldFirstBlock, const AnsiString& S) override;
  int32_t Check() override { return 0; }

  int32_t WriteData(int32_t OldFirstBlock, const void* Data, int32_t Size);
  // The stored size; a negative one marks the file damaged (-113).
  int32_t CalcBlobLength(int32_t FirstBlock);
  // The first two data bytes as a number; 0 for values shorter than that.
  int32_t ReadBlobType(int32_t FirstBlock);

 private:
  // Blocks a value of Size bytes takes.
  int64_t BlocksFor(int64_t Size) const;
};
