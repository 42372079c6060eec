// The compound file's virtual files: their tile caches and the reads and
// writes through them (the classes are in KxCompoundFile.h).
#include "engine/foundation/files/KxCompoundFile.h"

#include <algorithm>

using namespace zel;
using namespace zel::compound;

namespace {

// Tiles a file keeps cached before the least recently used one is written
// (when dirty) and released: bounds memory for large files.
constexpr int kMaxCachedSlots = 1024;

}  // namespace

// Reads this file's directory entry and validates it before using it. The cursor is reset because
// a cached chain position from the old chain would be stale. The entry is marked clean because it
// now matches what is stored.
void TKxVirtualFile::LoadFromEntry() {
  TKxCompoundFileImpl::DirEntry entry;
  FCompoundFile.ReadEntry(*FDirectory, FDirIndex, entry);
  FCompoundFile.ValidateEntry(entry);
  // A negative first tile means the file has no chain yet, so it is stored as kEndOfChain.
  FStartPageNo = entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile;
  FSize = entry.Size;
  FEntryDirty = false;
  ResetCursor();
}

void TKxVirtualDirectory::LoadFromEntry() {
  // The root directory has no entry of its own. Its chain always starts at tile 1, and its size
  // lives in a header field.
  if (!IsRoot()) return TKxVirtualFile::LoadFromEntry();
  FStartPageNo = 1;
  FSize = int64_t(FCompoundFile.HeaderU32(kHdrRootSize));
  ResetCursor();
}

void TKxMasterFile::LoadFromEntry() {
  // The header comes first, then four bytes per tile. For example, 100 tiles give kHeaderSize +
  // 400 bytes, starting at tile 0.
  FStartPageNo = 0;
  FSize = kHeaderSize + 4 * int64_t(FCompoundFile.TileCount());
}

// Walks the bucket's Other links. LoadSlot puts the newest slot at the bucket's head, so it is
// found first.
TKxTileSlot* TKxVirtualFile::FindSlot(int64_t StartPos) const {
  for (TKxTileSlot* s = FPageSlotHashList[size_t(Bucket(StartPos))]; s; s = s->Other)
    if (s->StartPos == StartPos) return s;
  return nullptr;
}

// Moves the slot to the tail of the recency list, so FFirstSlot is always the oldest and the one
// Evict tries first.
void TKxVirtualFile::Touch(TKxTileSlot* Slot) {
  if (Slot == FLastPageSlot) return;
  // Unlink, then append as the most recent.
  if (Slot->Prev) Slot->Prev->Next = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev;
  if (FFirstSlot == Slot) FFirstSlot = Slot->Next;
  Slot->Prev = FLastPageSlot;
  Slot->Next = nullptr;
  if (FLastPageSlot) FLastPageSlot->Next = Slot;
  FLastPageSlot = Slot;
  // If the list was empty, this slot becomes its head as well as its tail.
  if (!FFirstSlot) FFirstSlot = Slot;
}

// Unlinks the slot from its hash bucket and from the recency list, then pools it. Its Data buffer
// is kept so LoadSlot can reuse it without allocating.
void TKxVirtualFile::ReleaseSlot(TKxTileSlot* Slot) {
  TKxTileSlot** link = &FPageSlotHashList[size_t(Bucket(Slot->StartPos))];
  while (*link && *link != Slot) link = &(*link)->Other;
  if (*link) *link = Slot->Other;
  Slot->Other = nullptr;
  if (Slot->Prev) Slot->Prev->Next = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev;
  if (FFirstSlot == Slot) FFirstSlot = Slot->Next;
  if (FLastPageSlot == Slot) FLastPageSlot = Slot->Prev;
  Slot->Next = Slot->Prev = nullptr;
  Slot->Flags = fpfUnused;
  Slot->TileNo = kNoTile;
  FUnusedSlots.push_back(Slot);
  --FSlotsInUse;
}

// Releases the oldest unlocked slot, writing it first if it is new or modified. If every slot is
// locked, nothing is released and the cache grows past kMaxCachedSlots.
void TKxVirtualFile::Evict() {
  for (TKxTileSlot* s = FFirstSlot; s; s = s->Next) {
    if (s->Flags & fpfLocked) continue;
    if (s->Flags & (fpfNew | fpfModified)) FCompoundFile.WriteTile(*this, *s);
    ReleaseSlot(s);
    return;
  }
}

// A negative TileNo marks a tile not yet in the chain (fpfNew). Such a tile, or any load with Read
// false, starts zero-filled instead of being read.
TKxTileSlot* TKxVirtualFile::LoadSlot(int32_t TileNo, int64_t StartPos, bool Read) {
  if (FSlotsInUse >= kMaxCachedSlots) Evict();
  TKxTileSlot* slot;
  if (!FUnusedSlots.empty()) {
    slot = FUnusedSlots.back();
    FUnusedSlots.pop_back();
  } else {
    auto fresh = std::make_unique<TKxTileSlot>();
    fresh->Data = std::make_unique<uint8_t[]>(size_t(kTileSize));
    slot = fresh.get();
    FSlots.push_back(std::move(fresh));
  }
  slot->TileNo = TileNo;
  slot->StartPos = StartPos;
  slot->Flags = TileNo < 0 ? fpfNew : 0;
  if (TileNo >= 0 && Read) {
    try {
      FCompoundFile.ReadTile(TileNo, slot->Data.get());
    } catch (...) {
      slot->Flags = fpfUnused;
      FUnusedSlots.push_back(slot);
      throw;
    }
  } else {
    std::memset(slot->Data.get(), 0, size_t(kTileSize));
  }
  TKxTileSlot*& bucket = FPageSlotHashList[size_t(Bucket(StartPos))];
  slot->Other = bucket;
  bucket = slot;
  ++FSlotsInUse;
  Touch(slot);
  return slot;
}

// Steps through the chain one link per tile. For example, with cursor index 2 and Position
// 3·kTileSize+5, the index is 3, so one step is taken.
int32_t TKxVirtualFile::CalcTileNo(int64_t Position) {
  const int64_t index = Position / kTileSize;
  int64_t i = 0;
  int32_t tile = StartPage();
  if (tile < 0) FCompoundFile.Damaged(u"a file of data has no tiles");
  // The cursor only helps forward moves. A target before the cursor restarts the walk from the
  // first tile.
  if (FCursorIndex >= 0 && FCursorIndex <= index) {
    i = FCursorIndex;
    tile = FCursorTile;
  }
  for (; i < index; ++i) tile = FCompoundFile.NextChainTile(tile);
  FCursorIndex = index;
  FCursorTile = tile;
  return tile;
}

int32_t TKxMasterFile::CalcTileNo(int64_t Position) {
  const int64_t index = Position / kTileSize;
  // The master file's tiles come from FChain, not from the allocation table.
  if (index < 0 || index >= int64_t(FChain.size())) FCompoundFile.Damaged(u"the allocation table is cut short");
  return FChain[size_t(index)];
}

int32_t TKxVirtualFile::LastTile() {
  int32_t tile = StartPage();
  if (tile < 0) return kEndOfChain;
  int64_t index = 0;
  if (FCursorIndex >= 0) {
    index = FCursorIndex;
    tile = FCursorTile;
  }
  // A chain longer than the tile count runs in a circle.
  for (int64_t steps = 0;; ++steps) {
    const int32_t next = FCompoundFile.ReadAllocEntry(tile);
    if (next < 0) break;
    // Tile 0 is never a valid link, and neither is any tile at or past TileCount.
    if (next < 1 || next >= FCompoundFile.TileCount())
      FCompoundFile.Damaged(os::Format(u"tile %d links to tile %d outside the file", tile, next));
    if (steps > FCompoundFile.TileCount()) FCompoundFile.Damaged(u"an allocation chain runs in a circle");
    tile = next;
    ++index;
  }
  FCursorIndex = index;
  FCursorTile = tile;
  return tile;
}

TKxTileSlot* TKxVirtualFile::GetSlot(int64_t StartPos) {
  if (TKxTileSlot* slot = FindSlot(StartPos)) {
    Touch(slot);
    return slot;
  }
  return LoadSlot(CalcTileNo(StartPos), StartPos, true);
}

// The read is cut at the file's size. For example, Position Size−3 with Count 10 returns 3 bytes.
int32_t TKxVirtualFile::ReadData(void* Buffer, int32_t Count, int64_t Position) {
  const int64_t size = Size();
  if (Position < 0 || Position >= size || Count <= 0) return 0;
  const int64_t total = std::min<int64_t>(Count, size - Position);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < total) {
    const int64_t pos = Position + done;
    // For pos = 2·kTileSize+10, start is 2·kTileSize and offset is 10. The copy then takes at most
    // kTileSize−10 bytes.
    const int64_t start = pos - pos % kTileSize;
    const int64_t offset = pos - start;
    const int64_t n = std::min<int64_t>(kTileSize - offset, total - done);
    TKxTileSlot* slot = GetSlot(start);
    std::memcpy(out + done, slot->Data.get() + offset, size_t(n));
    done += n;
  }
  return int32_t(done);
}

int32_t TKxVirtualFile::WriteData(const void* Buffer, int32_t Count, int64_t Position) {
  // A write may begin exactly at the end of the file but never past it, so the file never gets a
  // gap.
  if (Position < 0 || Position > Size() || Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t pos = Position + done;
    const int64_t start = pos - pos % kTileSize;
    const int64_t offset = pos - start;
    const int64_t n = std::min<int64_t>(kTileSize - offset, Count - done);
    TKxTileSlot* slot;
    // At the end of the file on a tile boundary there is no tile to read, so a fresh zeroed slot
    // is taken.
    if (pos == FSize && offset == 0) {
      // The file grows by a tile: earlier new tiles get their place in the
      // chain first, so the new one is always the chain's next.
      CommitSlots(true);
      slot = LoadSlot(kNoTile, start, false);
    } else {
      slot = GetSlot(start);
    }
    std::memcpy(slot->Data.get() + offset, in + done, size_t(n));
    slot->Flags |= fpfModified;
    done += n;
    // Growth marks the entry dirty so that Flush writes the new size.
    if (pos + n > FSize) {
      FSize = pos + n;
      FEntryDirty = true;
    }
  }
  return int32_t(done);
}

bool TKxVirtualFile::HasDirtySlots() const {
  for (TKxTileSlot* s = FFirstSlot; s; s = s->Next)
    if (s->Flags & (fpfNew | fpfModified)) return true;
  return false;
}

void TKxVirtualFile::CommitSlots(bool Release) {
  // The flag makes a nested call return at once. It is cleared on both the normal path and the
  // error path.
  if (FCommitting) return;
  FCommitting = true;
  try {
    for (TKxTileSlot* s = FFirstSlot; s; s = s->Next)
      if (s->Flags & (fpfNew | fpfModified)) FCompoundFile.WriteTile(*this, *s);
  } catch (...) {
    FCommitting = false;
    throw;
  }
  FCommitting = false;
  if (!Release) return;
  for (TKxTileSlot* s = FFirstSlot; s;) {
    TKxTileSlot* next = s->Next;
    if (!(s->Flags & fpfLocked)) ReleaseSlot(s);
    s = next;
  }
}

// Discards slots without writing them, so unsaved changes there are lost. Locked slots stay.
void TKxVirtualFile::DropSlotsFrom(int64_t Position) {
  for (TKxTileSlot* s = FFirstSlot; s;) {
    TKxTileSlot* next = s->Next;
    if (s->StartPos >= Position && !(s->Flags & fpfLocked)) ReleaseSlot(s);
    s = next;
  }
}

void TKxVirtualFile::Forget() {
  DropSlotsFrom(0);
  // A size of −1 marks the size as unknown until LoadFromEntry runs again.
  FSize = -1;
  FEntryDirty = false;
  ResetCursor();
}

void TKxMasterFile::Forget() {
  DropSlotsFrom(0);  // the header slot is locked and stays
  FChain.clear();
}

void TKxVirtualFile::Flush() {
  CommitSlots(false);
  // The tiles are written before the entry. Only files that have a directory own an entry.
  if (FDirectory) FCompoundFile.UpdateEntry(*this);
}

void TKxVirtualDirectory::Flush() {
  CommitSlots(false);
  if (!IsRoot()) {
    FCompoundFile.UpdateEntry(*this);
  } else if (FSize >= 0 && int64_t(FCompoundFile.HeaderU32(kHdrRootSize)) != FSize) {
    FCompoundFile.SetHeaderU32(kHdrRootSize, uint32_t(FSize));
  }
  FEntryDirty = false;
}

void TKxMasterFile::Flush() {
  // Twice: writing the tiles of the first pass may change the header.
  CommitSlots(false);
  CommitSlots(false);
}
