/*
 * Stores memo texts and binary blobs as chains of blocks in a paged storage, where block n is page
 * n. Block 0 is the header: first free block, last block in use, and block size. Every other block
 * starts with an int32 link, and freed chains go to the front of a free list that runs through the
 * same links. TZelBlockedBinaryFile owns the storage, the cached header counters and two block
 * buffers, and handles allocating, freeing and walking chains. TZelMemoFile and TZelBlobFile lay
 * their data into blocks and decide where a chain ends. NewFile closes the storage again, so Open
 * must come before any block call, and Undo and Update reread the header after the storage
 * changes.
 */
#include "engine/storage/files/ZelBlobFile.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"

namespace {

constexpr int32_t kBlockReadError = -2;
constexpr int32_t kHeaderWriteError = -3;
constexpr int32_t kMemoDamaged = -112;
constexpr int32_t kBlobDamaged = -113;
constexpr int32_t kStorageFull = -156;

// IsUsableBlockSize accepts only block sizes that divide this or are multiples of it.
constexpr int32_t kTileSize = 8192;
// Room for the next field and the blob size, and some data.
constexpr int32_t kMinBlockSize = 16;

// A memo stores each line break as one CR, and its text ends at the first 0 or 26 byte.
constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint8_t kEndOfText = 0;
constexpr uint8_t kEndOfFile = 26;
// Bytes a memo's text does not copy as they are: its end, and line breaks.
inline bool IsSpecialMemoByte(uint8_t C) { return C == kEndOfText || C == kEndOfFile || C == kCR || C == kLF; }

// Builds a memo's text as it is read: runs of plain characters and line
// breaks, folded and cut at a limit. Add* answer false once the text is
// complete (the limit reached).
class MemoTextBuilder {
 public:
  // Clearing S makes each caller's result start empty, including the empty memo of a first block
  // of 0; a negative Limit means no limit.
  MemoTextBuilder(AnsiString& S, bool Fold, int32_t Limit) : FS(S), FFold(Fold), FLimit(Limit) { FS.clear(); }
  // Appends up to the limit and answers false when the run was cut; for example, with limit 10, 8
  // characters held and a run of 5, two are added and the text is complete.
  bool AddPlain(const char* P, size_t Size) {
    const bool cut = FLimit >= 0 && int64_t(FS.size() + Size) > FLimit;
    if (cut) Size = size_t(std::max<int64_t>(FLimit - int64_t(FS.size()), 0));
    FS.append(P, Size);
    return !cut;
  }
  // A break outside folding needs two characters, so when only one is left nothing is added and
  // the text is complete; folding adds a single space instead.
  bool AddLineBreak() {
    if (FLimit >= 0 && int64_t(FS.size()) >= FLimit) return false;
    if (FFold) {
      FS += ' ';
      return true;
    }
    if (FLimit >= 0 && int64_t(FS.size()) + 2 > FLimit) return false;
    FS += "\r\n";
    return true;
  }

 private:
  AnsiString& FS;
  const bool FFold;
  const int32_t FLimit;
};

}  // namespace

// ---------------------------------------------------------------------------
// Chain walks

bool TZelBlockedBinaryFile::ChainWalk::Visit(int32_t BlockNo) {
  // Refuses numbers outside 1..FLastBlock and any block already visited in this walk, so a damaged
  // link to the header, past the end or back into the chain ends the walk instead of looping.
  if (BlockNo < 1 || BlockNo > file_.FLastBlock) return false;
  // Chains are written front to back, so their numbers mostly rise: the
  // sorted list mostly grows at its end.
  auto at = std::lower_bound(seen_.begin(), seen_.end(), BlockNo);
  if (at != seen_.end() && *at == BlockNo) return false;
  seen_.insert(at, BlockNo);
  return true;
}

// ---------------------------------------------------------------------------
// TZelBlockedBinaryFile

TZelBlockedBinaryFile::TZelBlockedBinaryFile(std::unique_ptr<TZelClientStorage> Storage, bool FixedBlockSize,
                                             int32_t BlockSize)
    : FStorage(std::move(Storage)), FFixedBlockSize(FixedBlockSize), FBlockSize(BlockSize) {}

// Closing the storage may throw, and a destructor must not let that escape.
TZelBlockedBinaryFile::~TZelBlockedBinaryFile() {
  try {
    Close();
  } catch (...) {
  }
}

// Blocks and 8192-byte tiles must line up: 512 divides 8192 and 16384 is a multiple of it, so both
// are usable, while 3000 is neither and is refused.
bool TZelBlockedBinaryFile::IsUsableBlockSize(int32_t BlockSize) {
  if (BlockSize < kMinBlockSize || BlockSize > kMaxBlockSize) return false;
  return kTileSize % BlockSize == 0 || BlockSize % kTileSize == 0;
}

void TZelBlockedBinaryFile::MakeBuffers() {
  // An unusable block size gets empty buffers; ReadBlock then refuses every block.
  const size_t size = BlockSizeUsable() ? size_t(FBlockSize) : 0;
  FWorkBlock.assign(size, 0);
  FTempBlock.assign(size, 0);
}

int32_t TZelBlockedBinaryFile::NewFile() {
  try {
    if (!BlockSizeUsable()) return kHeaderWriteError;
    FStorage->SetPageSize(FBlockSize);
    FStorage->NewStorage();
    FPage = FStorage->CreatePageSite();
    // Next free 1 and last block 0 mean the first allocation appends block 1.
    FNextBlock = 1;
    FLastBlock = 0;
    FPage->InitPage(0);
    std::vector<uint8_t> zero(size_t(FBlockSize), 0);
    FPage->CopyFrom(zero.data(), 0, FBlockSize, 0);
    if (StoreHeader() != 0) {
      FPage.reset();
      FStorage->Close();
      return kHeaderWriteError;
    }
    FStorage->Flush();
    FPage.reset();
    FStorage->Close();
    return 0;
  } catch (...) {
    FPage.reset();
    try {
      FStorage->Close();
    } catch (...) {
    }
    return kHeaderWriteError;
  }
}

// Header fields that cannot describe the storage mark the file damaged instead of failing;
// WriteString and WriteData refuse a damaged file, while reads go on.
void TZelBlockedBinaryFile::ReadHeader() {
  FPage->LoadPage(0);
  FNextBlock = FPage->ReadInt32(0);
  FLastBlock = FPage->ReadInt32(4);
  if (!FFixedBlockSize) {
    const int32_t size = FPage->ReadInt32(8);
    // A stored size of 0 takes the default.
    FBlockSize = size == 0 ? kHeaderBlockSizeDefault : size;
  }
  if (!BlockSizeUsable()) {
    // Blocks of this size cannot be told apart: nothing is read as a block
    // (reads answer -2) and nothing written.
    FDamaged = true;
  } else {
    FStorage->SetPageSize(FBlockSize);
    // Size / FBlockSize counts blocks including the header, so FNextBlock may equal it (the next
    // append) but not exceed it; with 10 blocks on storage, FNextBlock may be at most 10.
    if (FStorage->Size() / FBlockSize < FNextBlock) FDamaged = true;
  }
  // Appending numbers the new block last + 1: a last block no number can
  // follow (or a negative one, which would make the header the next block)
  // never came from an append.
  if (FLastBlock < 0 || FLastBlock > kBlockNoMask) FDamaged = true;
}

int32_t TZelBlockedBinaryFile::Open(bool ReadOnly, bool Exclusive) {
  try {
    // The header lies in the first bytes whatever the page size, so a file
    // whose block size is still unknown is opened with the storage's own.
    FStorage->SetPageSize(FFixedBlockSize ? FBlockSize : 0);
    FStorage->Open(ReadOnly, Exclusive);
    FPage = FStorage->CreatePageSite();
    // ReadHeader marks damage rather than throwing, so a damaged file still opens; only storage
    // exceptions make Open answer -2.
    ReadHeader();
    MakeBuffers();
    return 0;
  } catch (...) {
    FPage.reset();
    try {
      FStorage->Close();
    } catch (...) {
    }
    return kBlockReadError;
  }
}

void TZelBlockedBinaryFile::Close() {
  FWorkBlock.clear();
  FTempBlock.clear();
  FPage.reset();
  // A second Close finds the storage closed and does nothing more, which the destructor relies on.
  if (FStorage->IsOpen()) FStorage->Close();
}

void TZelBlockedBinaryFile::Flush() { FStorage->Flush(); }

// The storage's undo can restore an older header page, so the cached counters are reread; Update
// does the same after Invalidate.
void TZelBlockedBinaryFile::Undo() {
  FStorage->Undo();
  ReadHeader();
}

void TZelBlockedBinaryFile::Update() {
  FStorage->Invalidate();
  ReadHeader();
}

void TZelBlockedBinaryFile::UpdateDir() { FStorage->UpdateDir(); }

// Drops every chain at once: the storage is cut to the header page and the counters are reset as
// NewFile sets them.
int32_t TZelBlockedBinaryFile::Empty() {
  try {
    FNextBlock = 1;
    FLastBlock = 0;
    FStorage->SetPageCount(1);
    return StoreHeader();
  } catch (...) {
    return kHeaderWriteError;
  }
}

// Block n is page n because the storage's page size is the block size; the copy is decrypted after
// loading, and every failure, storage exceptions included, answers -2.
int32_t TZelBlockedBinaryFile::ReadBlock(int32_t BlockNo, uint8_t* Buffer) {
  if (!BlockSizeUsable() || BlockNo < 0 || !FPage) return kBlockReadError;
  try {
    FPage->LoadPage(BlockNo);
    FPage->CopyTo(0, Buffer, FBlockSize, 0);
  } catch (...) {
    return kBlockReadError;
  }
  if (FEncryption != nullptr) FEncryption->DecryptBlock(Buffer, FBlockSize);
  return 0;
}

// Encrypts the caller's buffer in place for the copy and decrypts it again on every path, rethrow
// included, so the caller keeps clear data. A block past FLastBlock is a new page and is
// initialised rather than loaded; storage errors leave as exceptions.
void TZelBlockedBinaryFile::WriteBlock(int32_t BlockNo, uint8_t* Buffer) {
  if (FEncryption != nullptr) FEncryption->EncryptBlock(Buffer, FBlockSize);
  try {
    if (BlockNo > FLastBlock) FPage->InitPage(BlockNo); else FPage->LoadPage(BlockNo);
    FPage->CopyFrom(Buffer, 0, FBlockSize, 0);
  } catch (...) {
    if (FEncryption != nullptr) FEncryption->DecryptBlock(Buffer, FBlockSize);
    throw;
  }
  if (FEncryption != nullptr) FEncryption->DecryptBlock(Buffer, FBlockSize);
}

// Writes the cached counters and the block size into page 0; callers that change the counters call
// it once they are done.
int32_t TZelBlockedBinaryFile::StoreHeader() {
  try {
    FPage->LoadPage(0);
    FPage->WriteInt32(0, FNextBlock);
    FPage->WriteInt32(4, FLastBlock);
    FPage->WriteInt32(8, FBlockSize);
    return 0;
  } catch (...) {
    return kHeaderWriteError;
  }
}

// Writes Buffer into a new block whose link is set before the chain's next block exists. The link
// names the block the next allocation will take: the free list's head, or last + 1 when the list
// is empty; Last writes kEndOfChain instead. The counters change only in memory until StoreHeader.
int32_t TZelBlockedBinaryFile::AllocateBlock(uint8_t* Buffer, bool Last) {
  if (FNextBlock > kBlockNoMask) return kStorageFull;
  if (FNextBlock < 0 || FNextBlock > FLastBlock) {
    // No free block: append. The block after it is where the next
    // allocation will append.
    const int32_t blockNo = FLastBlock + 1;
    if (blockNo > kBlockNoMask) return kStorageFull;
    // Example: last block 7 and no free block gives block 8 with link 9, and FNextBlock becomes 9,
    // so the next allocation appends 9 as linked.
    TKxMemory::WriteInt32(Buffer, 0, Last ? kEndOfChain : FLastBlock + 2);
    WriteBlock(blockNo, Buffer);
    FLastBlock = blockNo;
    FNextBlock = blockNo + 1;
    return blockNo;
  }
  const int32_t blockNo = FNextBlock;
  if (const int32_t r = ReadBlock(blockNo, FTempBlock.data()); r < 0) return r;
  const int32_t nextFree = TKxMemory::ReadInt32(FTempBlock.data(), 0);
  // A free block links to a block in use or to last + 1, the list's end. Any other link means the
  // free list is damaged, so later allocations append and the file is marked damaged.
  if (nextFree <= 0 || nextFree > FLastBlock + 1) {
    FNextBlock = FLastBlock + 1;
    FDamaged = true;
    return kBlobDamaged;
  }
  TKxMemory::WriteInt32(Buffer, 0, Last ? kEndOfChain : nextFree);
  WriteBlock(blockNo, Buffer);
  FNextBlock = nextFree;
  return blockNo;
}

// Puts a chain at the front of the free list by linking its last block to the current head and
// making its first block the head, so the links inside the chain serve as free-list links.
// Example: head 9, chain 3→5 freed, so 5 links to 9 and the head becomes 3.
int32_t TZelBlockedBinaryFile::FreeChain(int32_t FirstBlock, int32_t LastBlockOfChain) {
  if (const int32_t r = ReadBlock(LastBlockOfChain, FTempBlock.data()); r < 0) return r;
  TKxMemory::WriteInt32(FTempBlock.data(), 0, FNextBlock);
  WriteBlock(LastBlockOfChain, FTempBlock.data());
  FNextBlock = FirstBlock;
  return StoreHeader();
}

// Other's block format decides how the value is read and this file's how it is written; the answer
// is the new first block here, or an error.
int32_t TZelBlockedBinaryFile::CopyFrom(TZelBlockedBinaryFile& Other, int32_t FirstBlock) {
  AnsiString value;
  if (const int32_t r = Other.ReadString(FirstBlock, value); r < 0) return r;
  return WriteString(0, value);
}

// Takes the other file's format, encryption and damage flag, but not its storage or counters.
void TZelBlockedBinaryFile::Assign(const TZelBlockedBinaryFile& Other) {
  FEncryption = Other.FEncryption;
  FFixedBlockSize = Other.FFixedBlockSize;
  FBlockSize = Other.FBlockSize;
  FDamaged = Other.FDamaged;
}

// Lists each block that both the header and the storage hold, with its link and the subclass's
// data info. Example: 512-byte blocks, a 5120-byte file and FLastBlock 12 give held 9, so nine
// blocks are listed and the answer is 1 because the header claims blocks the file lacks. The
// answer is 0 otherwise, or negative with an empty list on a read error.
int32_t TZelBlockedBinaryFile::CreateBlockList(TBlobBlockList& List, int32_t& Count, int32_t& FirstFree) {
  List.clear();
  const int64_t held = BlockSizeUsable() ? GetFileSize() / FBlockSize - 1 : 0;
  Count = int32_t(std::max<int64_t>(0, std::min<int64_t>(held, FLastBlock)));
  FirstFree = FNextBlock;
  List.reserve(size_t(Count));
  for (int32_t blockNo = 1; blockNo <= Count; ++blockNo) {
    if (const int32_t r = ReadBlock(blockNo, FWorkBlock.data()); r < 0) {
      List.clear();
      return r;
    }
    TBlobBlockListItem item;
    item.NextBlockNo = TKxMemory::ReadInt32(FWorkBlock.data(), 0);
    GetDataInfo(item);
    List.push_back(item);
  }
  return held < FLastBlock ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TZelMemoFile

TZelMemoFile::TZelMemoFile(std::unique_ptr<TZelClientStorage> Storage)
    : TZelBlockedBinaryFile(std::move(Storage), true, kMemoBlockSize) {}

// A text end (0 or 26) in the data after the link marks the memo's last block.
bool TZelMemoFile::TextEndsIn(const uint8_t* Buffer) const {
  for (int32_t i = 4; i < FBlockSize; ++i)
    if (Buffer[i] == kEndOfText || Buffer[i] == kEndOfFile) return true;
  return false;
}

void TZelMemoFile::GetDataInfo(TBlobBlockListItem& Item) {
  // A memo block does not store its text's length.
  Item.BlobSize = -1;
  Item.IsLast = TextEndsIn(FWorkBlock.data());
}

int32_t TZelMemoFile::ReadString(int32_t FirstBlock, AnsiString& S) { return ReadMemo(FirstBlock, S, false, -1); }

// Each stored line break reads as CR LF, or as one space when folding. Reading stops at the text
// end, at Limit characters or at the chain end, all with result 0. Example: stored "ab", CR, "c"
// reads as "ab\r\nc", or "ab c" folded; with Limit 3 unfolded the break does not fit and the text
// is "ab".
int32_t TZelMemoFile::ReadMemo(int32_t FirstBlock, AnsiString& S, bool Fold, int32_t Limit) {
  MemoTextBuilder text(S, Fold, Limit);
  if (FirstBlock <= 0) return 0;
  ChainWalk walk(*this);
  int32_t blockNo = FirstBlock;
  for (;;) {
    if (!walk.Visit(blockNo)) {
      FDamaged = true;
      return kMemoDamaged;
    }
    if (const int32_t r = ReadBlock(blockNo, FWorkBlock.data()); r < 0) return r;
    const uint8_t* block = FWorkBlock.data();
    for (int32_t i = 4; i < FBlockSize;) {
      // A run of plain characters is taken whole.
      int32_t end = i;
      while (end < FBlockSize && !IsSpecialMemoByte(block[end])) ++end;
      if (end > i) {
        // The builder cut the run at the limit, so the text is complete and this is no error.
        if (!text.AddPlain(reinterpret_cast<const char*>(block + i), size_t(end - i))) return 0;
        i = end;
        if (i == FBlockSize) break;
      }
      const uint8_t c = block[i++];
      if (c == kEndOfText || c == kEndOfFile) return 0;
      if (!text.AddLineBreak()) return 0;
    }
    const int32_t next = TKxMemory::ReadInt32(FWorkBlock.data(), 0);
    if (next == kEndOfChain) return 0;  // a full last block: the text ends with it
    // The masked link is checked by ChainWalk on the next turn.
    blockNo = next & kBlockNoMask;
  }
}

// Gives the text a memo of Text would read back as, without storing it: each CR LF pair, lone CR
// or lone LF becomes one line break, and the text stops at a 0 or 26 byte just as ReadMemo does.
void TZelMemoFile::AsStored(const AnsiString& Text, AnsiString& S, bool Fold, int32_t Limit) {
  MemoTextBuilder text(S, Fold, Limit);
  for (size_t i = 0; i < Text.size();) {
    size_t end = i;
    while (end < Text.size() && !IsSpecialMemoByte(uint8_t(Text[end]))) ++end;
    if (end > i && !text.AddPlain(Text.data() + i, end - i)) return;
    if (end == Text.size()) return;
    const uint8_t c = uint8_t(Text[end]);
    if (c == kEndOfText || c == kEndOfFile) return;
    // CR LF is one line break, as WriteString stores it.
    i = end + (c == kCR && end + 1 < Text.size() && uint8_t(Text[end + 1]) == kLF ? 2 : 1);
    if (!text.AddLineBreak()) return;
  }
}

// Each line break counts as two characters, as ReadMemo returns it unfolded.
int32_t TZelMemoFile::CalcMemoLength(int32_t FirstBlock) {
  AnsiString text;
  const int32_t r = ReadMemo(FirstBlock, text, false, -1);
  return r < 0 ? r : int32_t(text.size());
}

// Frees the old chain first, then stores S from byte 4 of each block with every line break as a
// single CR, ends it with a 0 byte and answers the new first block. An empty S only frees and
// answers 0, the empty memo.
int32_t TZelMemoFile::WriteString(int32_t OldFirstBlock, const AnsiString& S) {
  if (FDamaged) return kBlobDamaged;
  if (OldFirstBlock > 0)
    if (const int32_t r = FreeBlocks(OldFirstBlock); r < 0) return r;
  if (S.empty()) return 0;
  uint8_t* block = FWorkBlock.data();
  int32_t first = 0;
  int32_t at = 4;
  std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
  // Puts one byte; a block that is full is allocated at once, as a block
  // that more of the chain follows.
  auto put = [&](uint8_t c) -> int32_t {
    // A block is allocated only when the next byte does not fit. Example: a text that exactly
    // fills one block's data makes the terminator find the block full, so that block is allocated
    // as linked and the terminator starts a second block, which is allocated as the last.
    if (at == FBlockSize) {
      const int32_t blockNo = AllocateBlock(block, false);
      if (blockNo < 0) return blockNo;
      if (first == 0) first = blockNo;
      std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
      at = 4;
    }
    block[at++] = c;
    return 0;
  };
  for (size_t i = 0; i < S.size(); ++i) {
    uint8_t c = uint8_t(S[i]);
    // CR LF and a lone LF both become one CR.
    if (c == kCR) {
      if (i + 1 < S.size() && uint8_t(S[i + 1]) == kLF) ++i;
    } else if (c == kLF) {
      c = kCR;
    }
    if (const int32_t r = put(c); r < 0) return r;
  }
  if (const int32_t r = put(kEndOfText); r < 0) return r;
  const int32_t blockNo = AllocateBlock(block, true);
  if (blockNo < 0) return blockNo;
  if (first == 0) first = blockNo;
  // The counters changed by AllocateBlock are written only now.
  if (const int32_t r = StoreHeader(); r < 0) return r;
  return first;
}

// Finds the chain's last block by its kEndOfChain link, or, where chains do not end by their link,
// by the text end inside it; then the whole chain is freed in one step.
int32_t TZelMemoFile::FreeBlocks(int32_t FirstBlock) {
  ChainWalk walk(*this);
  int32_t blockNo = FirstBlock;
  for (;;) {
    if (!walk.Visit(blockNo)) {
      FDamaged = true;
      return kMemoDamaged;
    }
    if (const int32_t r = ReadBlock(blockNo, FWorkBlock.data()); r < 0) return r;
    const int32_t next = TKxMemory::ReadInt32(FWorkBlock.data(), 0);
    const bool last = ChainsEndByNextField() ? next == kEndOfChain : TextEndsIn(FWorkBlock.data());
    if (last) break;
    blockNo = next & kBlockNoMask;
  }
  return FreeChain(FirstBlock, blockNo);
}

// ---------------------------------------------------------------------------
// TZelBlobFile

TZelBlobFile::TZelBlobFile(std::unique_ptr<TZelClientStorage> Storage)
    : TZelBlockedBinaryFile(std::move(Storage), false, kDefaultBlockSize) {}

// The first block holds BlockSize - 8 bytes (after link and size) and each further block BlockSize
// - 4. Example with 512-byte blocks: 504 bytes take 1 block, 1000 take 2, 1013 take 3.
int64_t TZelBlobFile::BlocksFor(int64_t Size) const {
  const int64_t first = FBlockSize - 8;
  if (Size <= first) return 1;
  const int64_t further = FBlockSize - 4;
  return 1 + (Size - first + further - 1) / further;
}

void TZelBlobFile::GetDataInfo(TBlobBlockListItem& Item) {
  // Only a chain's first block has its size at offset 4; in other blocks these are data bytes.
  Item.BlobSize = TKxMemory::ReadInt32(FWorkBlock.data(), 4);
  Item.IsLast = false;
}

int32_t TZelBlobFile::ReadString(int32_t FirstBlock, AnsiString& S) {
  S.clear();
  if (FirstBlock <= 0) return 0;
  try {
    ChainWalk walk(*this);
    if (!walk.Visit(FirstBlock)) {
      FDamaged = true;
      return kBlobDamaged;
    }
    if (const int32_t r = ReadBlock(FirstBlock, FWorkBlock.data()); r < 0) return r;
    const int32_t size = TKxMemory::ReadInt32(FWorkBlock.data(), 4);
    // A size the file cannot hold is damage, not a reason to allocate it.
    // The header's last block may be damaged as well; the blocks the
    // storage really holds bound it.
    const int64_t held = std::min<int64_t>(FLastBlock, FStorage->Size() / FBlockSize - 1);
    if (size < 0 || BlocksFor(size) > held) {
      FDamaged = true;
      return kBlobDamaged;
    }
    S.resize(size_t(size));
    // The first block gives up to BlockSize - 8 bytes after the size, and each further block up to
    // BlockSize - 4 after its link.
    int32_t done = std::min<int32_t>(size, FBlockSize - 8);
    std::memcpy(S.data(), FWorkBlock.data() + 8, size_t(done));
    while (done < size) {
      const int32_t next = TKxMemory::ReadInt32(FWorkBlock.data(), 0) & kBlockNoMask;
      if (!walk.Visit(next)) {
        S.clear();
        FDamaged = true;
        return kBlobDamaged;
      }
      if (const int32_t r = ReadBlock(next, FWorkBlock.data()); r < 0) {
        S.clear();
        return r;
      }
      const int32_t part = std::min<int32_t>(size - done, FBlockSize - 4);
      std::memcpy(S.data() + done, FWorkBlock.data() + 4, size_t(part));
      done += part;
    }
    return 0;
  } catch (...) {
    S.clear();
    FDamaged = true;
    return kBlobDamaged;
  }
}

int32_t TZelBlobFile::WriteString(int32_t OldFirstBlock, const AnsiString& S) {
  // Sizes are stored as int32, so a longer string is refused.
  if (S.size() > size_t(INT32_MAX)) return kStorageFull;
  return WriteData(OldFirstBlock, S.data(), int32_t(S.size()));
}

// Frees the old chain, then writes the size into the first block and the data across blocks,
// allocating each block once it is filled and marking the last. The answer is the first block, 0
// for no data, or an error.
int32_t TZelBlobFile::WriteData(int32_t OldFirstBlock, const void* Data, int32_t Size) {
  if (FDamaged) return kBlobDamaged;
  if (Size < 0) return kBlobDamaged;
  if (OldFirstBlock > 0)
    if (const int32_t r = FreeBlocks(OldFirstBlock); r < 0) return r;
  if (Size == 0) return 0;
  // Refuses up front when appending would pass the largest block number and the free list is
  // empty.
  if (FLastBlock + BlocksFor(Size) > kBlockNoMask && FNextBlock > FLastBlock) return kStorageFull;
  const auto* data = static_cast<const uint8_t*>(Data);
  uint8_t* block = FWorkBlock.data();
  std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
  TKxMemory::WriteInt32(block, 4, Size);
  int32_t at = 8;
  int32_t done = 0;
  int32_t first = 0;
  while (done < Size) {
    const int32_t part = std::min(Size - done, FBlockSize - at);
    std::memcpy(block + at, data + done, size_t(part));
    done += part;
    const int32_t blockNo = AllocateBlock(block, done == Size);
    if (blockNo < 0) return blockNo;
    if (first == 0) first = blockNo;
    std::fill(FWorkBlock.begin(), FWorkBlock.end(), 0);
    at = 4;
  }
  if (const int32_t r = StoreHeader(); r < 0) return r;
  return first;
}

// Where chains end by their link, the walk stops at kEndOfChain; otherwise it follows
// BlocksFor(size) - 1 links after the first block.
int32_t TZelBlobFile::FreeBlocks(int32_t FirstBlock) {
  ChainWalk walk(*this);
  int32_t blockNo = FirstBlock;
  if (!walk.Visit(blockNo)) {
    FDamaged = true;
    return kMemoDamaged;
  }
  if (const int32_t r = ReadBlock(blockNo, FWorkBlock.data()); r < 0) return r;
  // Below level 5 the chain ends where its blocks cover the stored size.
  const int32_t size = TKxMemory::ReadInt32(FWorkBlock.data(), 4);
  // A negative stored size counts as 0, which is a one-block chain.
  int64_t remaining = ChainsEndByNextField() ? 0 : BlocksFor(std::max(size, 0)) - 1;
  for (;;) {
    const int32_t next = TKxMemory::ReadInt32(FWorkBlock.data(), 0);
    // Example: a size taking 3 blocks gives remaining 2, so two links are followed and the third
    // block is the last.
    if (ChainsEndByNextField() ? next == kEndOfChain : remaining-- <= 0) break;
    blockNo = next & kBlockNoMask;
    if (!walk.Visit(blockNo)) {
      FDamaged = true;
      return kMemoDamaged;
    }
    if (const int32_t r = ReadBlock(blockNo, FWorkBlock.data()); r < 0) return r;
  }
  return FreeChain(FirstBlock, blockNo);
}

// Answers the size in the first block without walking the chain, and leaves that block in
// FWorkBlock for ReadBlobType.
int32_t TZelBlobFile::CalcBlobLength(int32_t FirstBlock) {
  if (FirstBlock <= 0) return 0;
  if (const int32_t r = ReadBlock(FirstBlock, FWorkBlock.data()); r < 0) return r;
  const int32_t size = TKxMemory::ReadInt32(FWorkBlock.data(), 4);
  if (size < 0) {
    FDamaged = true;
    return kBlobDamaged;
  }
  return size;
}

int32_t TZelBlobFile::ReadBlobType(int32_t FirstBlock) {
  const int32_t size = CalcBlobLength(FirstBlock);
  // Blobs under two bytes, and errors from CalcBlobLength, have type 0; otherwise the type is the
  // first two data bytes.
  if (size < 2) return 0;
  return TKxMemory::ReadUInt16(FWorkBlock.data(), 8);
}
