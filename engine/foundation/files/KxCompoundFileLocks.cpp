// The compound file's begin and end of reads and writes with the commit, the
// byte-range locks between processes, tile I/O on the host file and the undo
// journal's recovery.
#include "engine/foundation/files/KxCompoundFile.h"

#include <fcntl.h>

#include <algorithm>
#include <unordered_set>

#include "engine/foundation/files/KxCompoundFileJournal.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTime.h"

using namespace zel;
using namespace zel::compound;

namespace {

constexpr int kLockRetries = 100;

// The byte-range locks of the protocol are open-file-description locks on
// the engine's host descriptor: they belong to the handle, conflict between
// two handles even of one process, and die with the process. A read-only
// handle cannot hold an exclusive lock; it holds a shared one and checks that
// no other handle holds anything there, which excludes every other owner the
// same way.
bool TryLockBytes(int fd, bool writable, off_t start, off_t length) {
  if (host::SetLock(fd, writable ? F_WRLCK : F_RDLCK, start, length) != 0) return false;
  if (writable || host::ProbeLock(fd, F_WRLCK, start, length) == 0) return true;
  host::SetLock(fd, F_UNLCK, start, length);
  return false;
}

void UnlockBytes(int fd, off_t start, off_t length) {
  if (length > 0) host::SetLock(fd, F_UNLCK, start, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// Begin and end

bool TKxCompoundFileImpl::BeginRead(int32_t Client) {
  FCriticalSection.Enter();
  try {
    ClientRecord& c = ClientOf(Client);
    if (c.Read == INT16_MAX) {
      // nested too deep to count
    } else if (c.Read > 0 || c.Write > 0) {
      ++c.Read;
      return true;
    } else if (!OtherClientHolds(Client, false)) {
      if (FPhysicalLockType != pltNone) {
        ++c.Read;
        return true;
      }
      if (PhysicalLock(false) == 0 && RecoverUnfinishedCommit(false)) {
        FPhysicalLockType = pltRead;
        RefreshIfChanged();
        ++c.Read;
        return true;
      }
    }
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
  FCriticalSection.Leave();
  return false;
}

bool TKxCompoundFileImpl::BeginWrite(int32_t Client) {
  FCriticalSection.Enter();
  try {
    ClientRecord& c = ClientOf(Client);
    if (c.Write == INT16_MAX) {
      // nested too deep to count
    } else if (c.Write > 0) {
      ++c.Write;
      return true;
    } else if (!OtherClientHolds(Client, true)) {
      if (FPhysicalLockType == pltWrite) {
        ++c.Write;
        return true;
      }
      if (FPhysicalLockType == pltRead) {
        PhysicalUnlock(false);
        FPhysicalLockType = pltNone;
      }
      if (PhysicalLock(true) == 0 && RecoverUnfinishedCommit(true)) {
        FPhysicalLockType = pltWrite;
        RefreshIfChanged();
        SetHeaderU32(kHdrGeneration, HeaderU32(kHdrGeneration) + 1);
        ++c.Write;
        return true;
      }
      // Refused: a client that still reads gets its read lock back, so it
      // never reads without one.
      if (c.Read > 0 && PhysicalLock(false) == 0 && RecoverUnfinishedCommit(false)) {
        FPhysicalLockType = pltRead;
        RefreshIfChanged();
      }
    }
  } catch (...) {
    FCriticalSection.Leave();
    throw;
  }
  FCriticalSection.Leave();
  return false;
}

void TKxCompoundFileImpl::EndRead(int32_t Client) {
  {
    std::lock_guard guard(FCriticalSection);
    ClientRecord& c = ClientOf(Client);
    if (c.Read <= 0) throw EKxCompoundFileError(u"EndRead without BeginRead called.");
    --c.Read;
  }
  FCriticalSection.Leave();
}

void TKxCompoundFileImpl::EndWrite(int32_t Client) {
  {
    std::lock_guard guard(FCriticalSection);
    ClientRecord& c = ClientOf(Client);
    if (c.Write <= 0) throw EKxCompoundFileError(u"EndWrite without BeginWrite called.");
    --c.Write;
  }
  FCriticalSection.Leave();
}

void TKxCompoundFileImpl::ReleaseIdleLocks() {
  std::lock_guard guard(FCriticalSection);
  if (!IsOpen()) return;
  if (FPhysicalLockType == pltWrite && !AnyClientHolds(false)) {
    CommitAll();
    if (AnyClientHolds(true)) {
      if (!DowngradeToRead()) throw EKxCompoundFileError(u"Could not downgrade compound file locking");
      FPhysicalLockType = pltRead;
      RefreshIfChanged();
    } else {
      PhysicalUnlock(true);
      FPhysicalLockType = pltNone;
    }
  } else if (FPhysicalLockType == pltRead && !AnyClientHolds(true)) {
    PhysicalUnlock(false);
    FPhysicalLockType = pltNone;
  }
}

void TKxCompoundFileImpl::CommitAll() {
  std::lock_guard guard(FCriticalSection);
  if (!IsOpen()) return;
  // A file's flush writes its entry into its directory, and a directory's
  // flush into its parent: files first, then directories deepest first, the
  // root (whose size lives in the header) and the master file last.
  std::vector<TKxVirtualFile*> order;
  for (size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i]) order.push_back(FVirtualFiles[i].get());
  std::stable_sort(order.begin(), order.end(), [](TKxVirtualFile* a, TKxVirtualFile* b) {
    if (a->IsDirectory() != b->IsDirectory()) return !a->IsDirectory();
    return a->FDepth > b->FDepth;
  });
  for (TKxVirtualFile* f : order) f->Flush();
  FRootDir->Flush();
  FMasterFile->Flush();
  // Everything is in place: dropping the journal is the commit point.
  FJournal->Commit();
  RefreshIfChanged();
  SweepUnused();
}

// ---------------------------------------------------------------------------
// Byte-range locks and the host file

int32_t TKxCompoundFileImpl::PhysicalLock(bool ForWrite) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (FExclusive) return 0;
  const bool writable = !FReadOnly;
  if (ForWrite) {
    for (int retry = 0;; ++retry) {
      if (TryLockBytes(FHandle, writable, kLockBytesStart, kLockBytesCount)) return 0;
      if (retry >= kLockRetries) return -kErrorSharingViolation;
      os::Sleep(10 + os::Random(10));
    }
  }
  int32_t position = FLockPosition;
  if (position < kLockBytesStart || position >= kLockBytesStart + kLockBytesCount) position = kLockBytesStart;
  for (int retry = 0;;) {
    if (TryLockBytes(FHandle, writable, position, 1)) {
      FLockPosition = position;
      return 0;
    }
    if (++position >= kLockBytesStart + kLockBytesCount) {
      if (++retry > kLockRetries) return -kErrorSharingViolation;
      os::Sleep(10 + os::Random(10));
      position = kLockBytesStart;
    }
  }
}

void TKxCompoundFileImpl::PhysicalUnlock(bool ForWrite) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (FExclusive) return;
  if (ForWrite)
    UnlockBytes(FHandle, kLockBytesStart, kLockBytesCount);
  else
    UnlockBytes(FHandle, FLockPosition, 1);
}

// From all ten bytes to one: the other nine are released and the reading
// byte is kept, so no other process can take the file in between.
bool TKxCompoundFileImpl::DowngradeToRead() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (FExclusive) return true;
  if (FLockPosition < kLockBytesStart || FLockPosition >= kLockBytesStart + kLockBytesCount)
    FLockPosition = kLockBytesStart;
  UnlockBytes(FHandle, kLockBytesStart, FLockPosition - kLockBytesStart);
  UnlockBytes(FHandle, FLockPosition + 1, kLockBytesStart + kLockBytesCount - FLockPosition - 1);
  return true;
}

void TKxCompoundFileImpl::Damaged(const String& What) const {
  throw EKxCompoundFileError(os::Format(u"Compound file %s is damaged: %s.", FFileName, What));
}

void TKxCompoundFileImpl::ReadTile(int32_t Tile, uint8_t* Data) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (Tile != 0 && (Tile < 0 || Tile >= TileCount()))
    Damaged(os::Format(u"tile %d lies outside the file", Tile));
  ReadHostTile(Tile, Data);
}

void TKxCompoundFileImpl::ReadHostTile(int32_t Tile, uint8_t* Data) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int64_t base = int64_t(Tile) * kTileSize;
  auto readPart = [&](int32_t offset, int32_t length) {
    const int32_t n = FHost->FileRead(FHandle, Data + offset, length, base + offset);
    if (n < 0)
      throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read page %d of %s: %s", Tile,
                                            FFileName, HostErrorMessage(GetHostLastError())));
    // Beyond the end of the host file a tile reads as zeros.
    std::memset(Data + offset + n, 0, size_t(length - n));
  };
  if (Tile == 0) {
    readPart(0, kLockBytesStart);
    std::memset(Data + kLockBytesStart, 0, size_t(kReservedEnd - kLockBytesStart));
    readPart(kReservedEnd, kTileSize - kReservedEnd);
  } else {
    readPart(0, kTileSize);
  }
}

void TKxCompoundFileImpl::WriteTile(TKxVirtualFile& File, TKxTileSlot& Slot) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (FTileSize < kTileSize)
    throw EKxCompoundFileError(u"Fatal compound file error: Memory corruption on variable FTileSize detected.");
  if (&File == FMasterFile && Slot.TileNo == 0 && Slot.StartPos == 0 && Slot.Data[0] == 0)
    throw EKxCompoundFileError(u"Fatal compound file error: Writing corrupted header tile.");
  if (Slot.Flags & fpfNew) {
    const int32_t last = File.LastTile();
    const int64_t lastIndex = last < 0 ? -1 : File.FCursorIndex;
    const int32_t tile = AllocTiles(last, 1, nullptr).front();
    Slot.TileNo = tile;
    Slot.Flags &= uint8_t(~fpfNew);
    if (File.FStartPageNo < 0) {
      File.FStartPageNo = tile;
      File.FEntryDirty = true;
    }
    File.FCursorIndex = lastIndex + 1;
    File.FCursorTile = tile;
  }
  if (Slot.TileNo < 0 || Slot.TileNo >= TileCount())
    Damaged(os::Format(u"tile %d lies outside the file", Slot.TileNo));
  SaveCommitted(Slot.TileNo);
  WriteHostTile(Slot.TileNo, Slot.Data.get(), File.FStartPageNo);
  Slot.Flags &= uint8_t(~fpfModified);
}

void TKxCompoundFileImpl::WriteHostTile(int32_t Tile, const uint8_t* Data, int32_t FileStart) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int64_t base = int64_t(Tile) * kTileSize;
  auto writePart = [&](int32_t offset, int32_t length) {
    if (FHost->FileWrite(FHandle, Data + offset, length, base + offset) != length)
      throw EKxCompoundFileError(
          os::Format(u"Fatal compound file error: Cannot commit page %d for file starting at page %d: %s", Tile,
                     FileStart, HostErrorMessage(GetHostLastError())));
  };
  if (Tile == 0) {
    writePart(0, kLockBytesStart);  // the lock bytes belong to the byte-range locks
    writePart(kReservedEnd, kTileSize - kReservedEnd);
  } else {
    writePart(0, kTileSize);
  }
}

void TKxCompoundFileImpl::WriteZeroTile(int32_t Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  static const std::vector<uint8_t> zeros(size_t(kTileSize), 0);
  SaveCommitted(Tile);
  WriteHostTile(Tile, zeros.data(), Tile);
}

void TKxCompoundFileImpl::SaveCommitted(int32_t Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (!FJournal->Active()) {
    // The host file is still the committed state: nothing of this session
    // has been written yet.
    const int64_t size = FHost->GetFileSize(FHandle);
    if (size < 0)
      throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read the size of %s: %s", FFileName,
                                            HostErrorMessage(GetHostLastError())));
    FJournal->Begin(FHandle, size, {FInode, HostGeneration()});
  }
  if (!FJournal->NeedsSaving(Tile)) return;
  std::vector<uint8_t> committed(static_cast<size_t>(kTileSize));
  ReadHostTile(Tile, committed.data());
  FJournal->Save(Tile, committed.data());
}

bool TKxCompoundFileImpl::RecoverUnfinishedCommit(bool HoldsWrite) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  try {
    if (!FJournal->Exists()) return true;
    if (FReadOnly) {
      // Said first when the journal is not this file's: writing would not help.
      if (CompoundJournal::Contents journal; FJournal->Read(journal)) RefuseForeignJournal(journal);
      throw EKxCompoundFileError(os::Format(
          u"Compound file %s holds an unfinished commit; open it for writing once to roll the commit back.",
          FFileName));
    }
    if (!HoldsWrite) {
      PhysicalUnlock(false);
      if (PhysicalLock(true) != 0) return false;
    }
    RollBack();
    if (!HoldsWrite && !DowngradeToRead()) {
      PhysicalUnlock(true);
      return false;
    }
    // Nothing cached can be dirty here: this engine held no write lock.
    if (FHeaderSlot) ReloadStructure();
  } catch (...) {
    PhysicalUnlock(true);  // every lock byte, whichever is held
    throw;
  }
  return true;
}

void TKxCompoundFileImpl::RollBack() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Another process may have rolled it back while this one waited for the
  // write lock.
  if (!FJournal->Exists()) return;
  CompoundJournal::Contents journal;
  if (FJournal->Read(journal)) {
    RefuseForeignJournal(journal);
    FJournal->Replay([this](int32_t Tile, const uint8_t* Data) { WriteHostTile(Tile, Data, Tile); });
    if (FHost->GetFileSize(FHandle) > journal.HostSize) FHost->SetFileSize(FHandle, journal.HostSize);
  }
  FJournal->Remove();
}

void TKxCompoundFileImpl::RefuseForeignJournal(const CompoundJournal::Contents& Journal) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // The dead writer counted the generation up by one in its header, which
  // reaches the disk only after the header's committed bytes are saved.
  // Any other generation is a commit made since, through a name that does
  // not find this journal (a hard link). The device is not compared: the
  // same disk mounted again may have another number.
  const uint32_t now = HostGeneration();
  if (Journal.From.Inode == FInode &&
      (now == Journal.From.Generation || (Journal.HeaderTileSaved && now == Journal.From.Generation + 1)))
    return;
  // Rolling it back would write another state's tiles over this one; and
  // deleting it could throw away the only way back for the file it was
  // written for.
  throw EKxCompoundFileError(
      os::Format(u"Compound file %s does not go with the journal %s beside it, which was written for another file "
                 u"or an earlier state of it; nothing is rolled back and the journal is left as it is. Remove it if "
                 u"the file was replaced or changed on purpose.",
                 FFileName, FJournal->FileName()));
}

uint32_t TKxCompoundFileImpl::HostGeneration() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  uint8_t bytes[4] = {};
  if (FHost->FileRead(FHandle, bytes, 4, kHdrGeneration) < 0)
    throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read page %d of %s: %s", 0, FFileName,
                                          HostErrorMessage(GetHostLastError())));
  return GetU32(bytes);
}

void TKxCompoundFileImpl::TruncateHost() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int64_t wanted = int64_t(TileCount()) * kTileSize;
  const int64_t size = FHost->GetFileSize(FHandle);
  if (size <= wanted) return;
  for (int64_t tile = wanted / kTileSize; tile * kTileSize < size; ++tile) SaveCommitted(int32_t(tile));
  FHost->SetFileSize(FHandle, wanted);
}

void TKxCompoundFileImpl::RefreshIfChanged() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (HostGeneration() == HeaderU32(kHdrGeneration)) return;
  ReloadStructure();
}

void TKxCompoundFileImpl::ReloadStructure() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (auto& f : FVirtualFiles)
    if (f) f->Forget();
  ReadTile(0, FHeaderSlot->Data.get());
  FHeaderSlot->Flags = fpfLocked;
  ValidateHeader();
  FMasterFile->LoadFromEntry();
  BuildMasterChain();
  FRootDir->LoadFromEntry();
}

void TKxCompoundFileImpl::ValidateHeader() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const uint8_t* h = FHeaderSlot->Data.get();
  if (GetU32(h + kHdrMagic) != kMagic)
    throw EInOutError(os::Format(u"File %s is not a valid Hollmer Compound file.", FFileName));
  const int32_t version = GetI32(h + kHdrVersion);
  if (version > kFormatVersion)
    throw EInOutError(os::Format(u"Do not support Hollmer Compound file version %d (%s).", version, FFileName));
  const int32_t tileSize = GetI32(h + kHdrTileSize);
  if (tileSize != kTileSize) Damaged(os::Format(u"the tile size %d is not supported", tileSize));
  const int32_t count = GetI32(h + kHdrTileCount);
  if (count < 2) Damaged(os::Format(u"the tile count %d is impossible", count));
  const int32_t rootSize = GetI32(h + kHdrRootSize);
  if (rootSize < 0 || int64_t(rootSize) > int64_t(count) * kTileSize)
    Damaged(os::Format(u"the root directory size %d does not fit the file", rootSize));
  const int32_t freeList = GetI32(h + kHdrFreeList);
  if (freeList >= 0 && (freeList < 2 || freeList >= count))
    Damaged(os::Format(u"the free list starts at tile %d outside the file", freeList));
}

// The master file's chain, followed from tile 0. Each link is read from a
// part of the table already known, so a damaged table cannot make the walk
// depend on itself; the chain must hold the whole table.
void TKxCompoundFileImpl::BuildMasterChain() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t count = TileCount();
  const int64_t needed = (kHeaderSize + 4 * int64_t(count) + kTileSize - 1) / kTileSize;
  auto& chain = FMasterFile->FChain;
  chain.assign(1, 0);
  std::unordered_set<int32_t> seen{0};
  for (;;) {
    const int32_t last = chain.back();
    if ((kHeaderSize + 4 * int64_t(last)) / kTileSize >= int64_t(chain.size()))
      Damaged(u"the allocation table is out of order");
    const int32_t next = ReadAllocEntry(last);
    if (next < 0) break;
    if (next < 2 || next >= count || !seen.insert(next).second)
      Damaged(os::Format(u"the allocation table's chain is broken at tile %d", last));
    chain.push_back(next);
  }
  if (int64_t(chain.size()) < needed) Damaged(u"the allocation table is cut short");
}
