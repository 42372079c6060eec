// The compound file's header fields and allocation table: tile chains, the
// free list, growing and cutting files.
#include "engine/foundation/files/KxCompoundFile.h"

#include <algorithm>
#include <unordered_set>

using namespace zel;
using namespace zel::compound;

// ---------------------------------------------------------------------------
// Header fields, in the cached header tile

uint32_t TKxCompoundFileImpl::HeaderU32(int Offset) const { return GetU32(FHeaderSlot->Data.get() + Offset); }

void TKxCompoundFileImpl::SetHeaderU32(int Offset, uint32_t Value) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  PutU32(FHeaderSlot->Data.get() + Offset, Value);
  FHeaderSlot->Flags |= fpfModified;
}

int32_t TKxCompoundFileImpl::FreeListHead() const { return int32_t(HeaderU32(kHdrFreeList)); }

void TKxCompoundFileImpl::SetFreeListHead(int32_t Tile) { SetHeaderU32(kHdrFreeList, uint32_t(Tile < 0 ? kNoTile : Tile)); }

void TKxCompoundFileImpl::SetTileCount(int32_t Count) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  SetHeaderU32(kHdrTileCount, uint32_t(Count));
  FMasterFile->FSize = kHeaderSize + 4 * int64_t(Count);
}

// ---------------------------------------------------------------------------
// Allocation table

int32_t TKxCompoundFileImpl::ReadAllocEntry(int32_t Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (Tile < 0 || Tile >= TileCount()) Damaged(os::Format(u"tile %d lies outside the file", Tile));
  uint8_t bytes[4];
  if (FMasterFile->ReadData(bytes, 4, kHeaderSize + 4 * int64_t(Tile)) != 4) Damaged(u"the allocation table is cut short");
  return GetI32(bytes);
}

void TKxCompoundFileImpl::WriteAllocEntry(int32_t Tile, int32_t Next) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (Tile < 0 || Tile >= TileCount()) Damaged(os::Format(u"tile %d lies outside the file", Tile));
  uint8_t bytes[4];
  PutI32(bytes, Next);
  if (FMasterFile->WriteData(bytes, 4, kHeaderSize + 4 * int64_t(Tile)) != 4) Damaged(u"the allocation table is cut short");
}

// The tile after Tile in a chain that must go on there.
int32_t TKxCompoundFileImpl::NextChainTile(int32_t Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t next = ReadAllocEntry(Tile);
  if (next < 0) Damaged(u"a file's chain of tiles is shorter than its size");
  if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", Tile, next));
  return next;
}

int32_t TKxCompoundFileImpl::AppendTile() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t count = TileCount();
  if (count == INT32_MAX) throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  SetTileCount(count + 1);
  return count;
}

std::vector<int32_t> TKxCompoundFileImpl::AllocTiles(int32_t ChainEnd, int64_t Count, std::vector<int32_t>* FromFreeList) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Refused before anything changes when the tile numbers would run out
  // (one table tile per 2048 new tiles included); the free tiles count only
  // near that limit, where walking their list is worth it.
  auto wouldOverflow = [&](int64_t appended) {
    return appended > 0 && int64_t(TileCount()) + appended + appended / 2000 + 2 > INT32_MAX;
  };
  if (wouldOverflow(Count) && wouldOverflow(Count - FreePagesCount()))
    throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  // The free tiles to be taken are checked first: a damaged link found half
  // way would leave the list's head outside the file or hand a tile out twice,
  // and both would be committed.
  {
    std::unordered_set<int32_t> seen;
    int32_t tile = FreeListHead();
    for (int64_t taken = 0; tile >= 0 && taken < Count; ++taken) {
      if (tile < 2 || tile >= TileCount()) Damaged(os::Format(u"the free list reaches tile %d outside the file", tile));
      if (!seen.insert(tile).second) Damaged(u"the free list runs in a circle");
      tile = ReadAllocEntry(tile);
    }
    if (tile >= 0 && (tile < 2 || tile >= TileCount()))
      Damaged(os::Format(u"the free list reaches tile %d outside the file", tile));
    if (tile >= 0 && seen.count(tile)) Damaged(u"the free list runs in a circle");
  }
  std::vector<int32_t> tiles;
  int32_t previous = ChainEnd;
  auto link = [&](int32_t tile) {
    if (previous >= 0) WriteAllocEntry(previous, tile);
    previous = tile;
    tiles.push_back(tile);
  };
  int64_t remaining = Count;
  while (remaining > 0) {
    const int32_t head = FreeListHead();
    if (head < 0) break;
    if (head < 2 || head >= TileCount()) Damaged(os::Format(u"the free list reaches tile %d outside the file", head));
    const int32_t next = ReadAllocEntry(head);
    if (next == head) Damaged(u"the free list runs in a circle");
    SetFreeListHead(next);
    link(head);
    if (FromFreeList) FromFreeList->push_back(head);
    --remaining;
  }
  if (remaining > 0) {
    auto& chain = FMasterFile->FChain;
    while (kHeaderSize + 4 * (int64_t(TileCount()) + remaining) > int64_t(chain.size()) * kTileSize) {
      const int32_t masterLast = chain.back();
      const int32_t tile = AppendTile();
      chain.push_back(tile);
      FMasterFile->NewZeroSlot(tile, int64_t(chain.size() - 1) * kTileSize);
      WriteAllocEntry(masterLast, tile);
      WriteAllocEntry(tile, kEndOfChain);
    }
    for (; remaining > 0; --remaining) link(AppendTile());
  }
  if (previous >= 0 && !tiles.empty()) WriteAllocEntry(previous, kEndOfChain);
  return tiles;
}

// Puts a whole chain in front of the free list, then gives back the free
// tiles at the end of the host file.
void TKxCompoundFileImpl::FreeChain(int32_t First) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (First < 0) return;
  if (First < 2 || First >= TileCount()) Damaged(os::Format(u"a file starts at tile %d outside the file", First));
  int32_t last = First;
  for (int64_t steps = 0;; ++steps) {
    const int32_t next = ReadAllocEntry(last);
    if (next < 0) break;
    if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", last, next));
    if (steps > TileCount()) Damaged(u"an allocation chain runs in a circle");
    last = next;
  }
  WriteAllocEntry(last, int32_t(HeaderU32(kHdrFreeList)));
  SetFreeListHead(First);
  for (;;) {
    const int32_t head = FreeListHead();
    const int32_t count = TileCount();
    if (head < 2 || head != count - 1) break;
    const int32_t next = ReadAllocEntry(head);
    WriteAllocEntry(head, kNoTile);
    SetFreeListHead(next);
    SetTileCount(count - 1);
  }
}

void TKxCompoundFileImpl::SetSize(TKxVirtualFile& File, int64_t NewSize) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // More than the tile numbers can hold, and beyond that the rounding below
  // would overflow.
  if (NewSize > int64_t(INT32_MAX) * kTileSize)
    throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  File.CommitSlots(false);  // a pending new tile takes its place in the chain first
  const int64_t oldSize = File.Size();
  const int64_t keep = (NewSize + kTileSize - 1) / kTileSize;
  File.DropSlotsFrom(keep * kTileSize);
  File.ResetCursor();
  std::vector<int32_t> reused;
  const int32_t start = File.FStartPageNo;
  if (keep == 0) {
    FreeChain(start);
    File.FStartPageNo = kEndOfChain;
  } else if (start < 0) {
    File.FStartPageNo = AllocTiles(kEndOfChain, keep, &reused).front();
  } else {
    int32_t tile = start;
    int64_t index = 0;
    while (index < keep - 1) {
      const int32_t next = ReadAllocEntry(tile);
      if (next < 0) break;
      if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", tile, next));
      if (index > TileCount()) Damaged(u"an allocation chain runs in a circle");
      tile = next;
      ++index;
    }
    if (index == keep - 1) {
      const int32_t next = ReadAllocEntry(tile);
      if (next >= 0) {
        WriteAllocEntry(tile, kEndOfChain);
        FreeChain(next);
      }
    } else {
      AllocTiles(tile, keep - 1 - index, &reused);
    }
  }
  // A file never shows what another file left in a tile, nor what it held
  // itself beyond an earlier, smaller size.
  for (int32_t tile : reused) WriteZeroTile(tile);
  if (NewSize > oldSize && oldSize % kTileSize != 0) {
    const int64_t tileStart = oldSize - oldSize % kTileSize;
    TKxTileSlot* slot = File.GetSlot(tileStart);
    const int64_t end = std::min<int64_t>(NewSize, tileStart + kTileSize);
    std::memset(slot->Data.get() + (oldSize - tileStart), 0, size_t(end - oldSize));
    slot->Flags |= fpfModified;
  }
  TruncateHost();
  FMasterFile->Flush();
  File.FSize = NewSize;
  File.FEntryDirty = true;
  if (NewSize == 0) File.FStartPageNo = kEndOfChain;
  UpdateEntry(File);
  FRootDir->Flush();
}
