// The page manager's flush journal: how a flush of several tiles reaches a
// host file as one step, as far as a killed process can tell.
//
// A flush that writes its tiles in place one after another can be cut
// between two of them; a B-tree split then has its new page but not the
// parent that points to it, and entries written long before are lost. So a
// flush first writes every tile it is about to write into a journal beside
// the storage file, then writes them in place, then deletes the journal:
//
//   header (40 bytes)  magic "ZelJrnl1", header size 40 (int32), record
//                      count (int32), file size after the flush (int64, -1
//                      for unchanged), journal length (int64; the file may
//                      be longer, from an earlier flush), checksum
//                      (uint64) of the records and then of header bytes 0-31
//   records            file position (int64), byte count (int32), 0 (int32),
//                      then the bytes exactly as they go to the file
//                      (encrypted when the storage is: no clear copy of an
//                      encrypted page ever reaches the disk)
//
// The records are written first and the header last, so a journal cut
// anywhere has no valid header, a wrong length or a wrong checksum: it is
// incomplete, the in-place writes never began, and it is dropped. After the
// in-place writes the header is cleared, so the journal no longer counts. A complete journal is written
// again in place by the next opener (or by `TZelClientStorage::Recover`, or
// by the next flush), which is harmless however often it is repeated, so a
// replay that is itself killed simply runs again.
//
// The journal file stays while the storage is open (creating and deleting a
// file per flush would cost more than a small flush itself) and is deleted
// when the last process closes the storage. Whoever writes or replays it
// holds a byte-range lock on its live byte, far above its contents. Locks
// die with their process, so another process can tell a journal being
// written (live byte locked: left alone) from one a dead writer left
// (replayed or dropped).
//
// Power loss. Without SyncFlushes the host may reorder the writes on their
// way to the disk: after a power cut the journal may be incomplete while
// some in-place writes reached the disk, so torn pages remain possible, and
// the last flushes before the cut may be lost. With SyncFlushes the journal
// is on the disk before the first in-place write and the file before the
// journal's header is cleared, so a power cut loses at most the flush under
// way and leaves no torn page (the journal's directory entry is made when
// the storage is first flushed and is not synced by itself).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/storage/ZelPageMan.h"
#include "platform/os/OsFormat.h"

namespace {

using Lock = std::lock_guard<TKxCriticalSection>;

constexpr char kMagic[8] = {'Z', 'e', 'l', 'J', 'r', 'n', 'l', '1'};
constexpr int32_t kHeaderSize = 40;
constexpr int32_t kRecordHeaderSize = 16;
// The journal is written in pieces of about this size.
constexpr size_t kChunk = size_t(1) << 20;
constexpr int64_t kLiveByte = TZelPageManager::kJournalLiveByte;
// How often (every 5 ms) an opener tries for a live byte held elsewhere.
constexpr int kLiveByteWaits = 200;

// A 64-bit checksum: not against forgery, only to tell a journal cut short
// or half overwritten from a whole one. Four lanes side by side, so that the
// multiplications do not wait for each other: a journal is summed at about
// the speed it is copied.
class Checksum {
 public:
  void Add(const uint8_t* p, size_t n) {
    for (; n >= 32; p += 32, n -= 32) {
      uint64_t w[4];
      std::memcpy(w, p, 32);
      for (int i = 0; i < 4; ++i) FLane[i] = Mix(FLane[i], w[i]);
    }
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      FLane[0] = Mix(FLane[0], w);
    }
    for (; n > 0; ++p, --n) FLane[1] = Mix(FLane[1], *p);
  }
  uint64_t Value() const {
    uint64_t h = 0;
    for (uint64_t lane : FLane) h = Mix(h, lane);
    return h;
  }

 private:
  static uint64_t Mix(uint64_t h, uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }
  uint64_t FLane[4] = {0xCBF29CE484222325ull, 0x84222325CBF29CE4ull, 0x100000001B3ull, 0x9E3779B97F4A7C15ull};
};

template <class T>
void Put(std::vector<uint8_t>& Buffer, T Value) {
  const size_t at = Buffer.size();
  Buffer.resize(at + sizeof(T));
  std::memcpy(Buffer.data() + at, &Value, sizeof(T));
}

template <class T>
T Get(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

struct Header {
  int32_t RecordCount = 0;
  int64_t NewSize = -1;
  int64_t Length = 0;
};

std::vector<uint8_t> HeaderBytes(const Header& H, uint64_t Sum) {
  std::vector<uint8_t> bytes(kMagic, kMagic + 8);
  Put<int32_t>(bytes, kHeaderSize);
  Put<int32_t>(bytes, H.RecordCount);
  Put<int64_t>(bytes, H.NewSize);
  Put<int64_t>(bytes, H.Length);
  Put<uint64_t>(bytes, Sum);
  return bytes;
}

// A journal whose every byte is accounted for and whose checksum agrees;
// false for anything else.
bool IsComplete(const std::vector<uint8_t>& J, Header& H) {
  if (J.size() < size_t(kHeaderSize) || std::memcmp(J.data(), kMagic, 8) != 0) return false;
  if (Get<int32_t>(&J[8]) != kHeaderSize) return false;
  H.RecordCount = Get<int32_t>(&J[12]);
  H.NewSize = Get<int64_t>(&J[16]);
  H.Length = Get<int64_t>(&J[24]);
  // Bytes past the length are what a longer, earlier flush left.
  if (H.RecordCount < 0 || H.NewSize < -1 || H.Length < kHeaderSize || H.Length > int64_t(J.size())) return false;
  Checksum sum;
  size_t at = kHeaderSize;
  for (int32_t i = 0; i < H.RecordCount; ++i) {
    if (size_t(H.Length) - at < size_t(kRecordHeaderSize)) return false;
    const int64_t position = Get<int64_t>(&J[at]);
    const int32_t count = Get<int32_t>(&J[at + 8]);
    if (position < 0 || count <= 0 || size_t(H.Length) - at - kRecordHeaderSize < size_t(count)) return false;
    sum.Add(&J[at], kRecordHeaderSize);
    sum.Add(&J[at + kRecordHeaderSize], size_t(count));
    at += kRecordHeaderSize + size_t(count);
  }
  if (at != size_t(H.Length)) return false;
  sum.Add(J.data(), 32);
  return sum.Value() == Get<uint64_t>(&J[32]);
}

}  // namespace

String TZelPageManager::JournalName(TKxFileSystem* FileSystem, const String& StorageName) {
  if (!FileSystem->WritesInPlace()) return {};
  auto* host = dynamic_cast<TKxOSFileSystem*>(FileSystem);
  if (host == nullptr) return {};
  const std::string canonical = host->CanonicalHostPath(StorageName);
  return canonical.empty() ? String() : os::Utf8ToString(canonical + ".jnl");
}

void TZelPageManager::SetSyncFlushes(bool Value) {
  Lock lock(FCriticalSection);
  FSyncFlushes = Value;
}

bool TZelPageManager::SyncFlushes() {
  Lock lock(FCriticalSection);
  return FSyncFlushes;
}

const uint8_t* TZelPageManager::DiskBytes(TZelStorage& Storage, TZelStoragePage& Tile) {
  // A tile read in part is written whole: its other pages come from the file.
  CompleteTile(Storage, Tile);
  if (!Storage.FEncryption) return Tile.Memory();
  // Readers of the tile may be at work in other threads: the cipher text
  // goes into a copy, the tile stays plain.
  if (FSaveBuffer.size() < size_t(Tile.FMemorySize)) FSaveBuffer.resize(size_t(Tile.FMemorySize));
  std::memcpy(FSaveBuffer.data(), Tile.Memory(), size_t(Tile.FMemorySize));
  EncryptTile(Storage, FSaveBuffer.data(), Tile.FMemorySize);
  return FSaveBuffer.data();
}

bool TZelPageManager::SaveTile(TZelStorage& Storage, TZelStoragePage& Tile) {
  const uint8_t* data = DiskBytes(Storage, Tile);
  const int32_t written = Storage.FFileSystem->FileWrite(Storage.FFileHdl, data, Tile.FMemorySize,
                                                         int64_t(Tile.FTileNo) * Storage.TileSize());
  return written == Tile.FMemorySize;
}

bool TZelPageManager::LockJournal(TZelStorage& Storage) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  const String& name = Storage.FJournalName;
  // The last process to close the storage deletes the journal when nobody
  // else has it open; a handle opened just before that deletion reaches a
  // file nobody will look at. So the handle is checked under the live byte,
  // at every flush, and a deleted journal is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!TKxFileSystem::IsValidHandle(Storage.FJournalHdl)) {
      // Created with exactly the storage's permission bits: it holds copies
      // of the storage's bytes.
      int32_t handle = FJournalFiles.CreateNewFileLike(name, Storage.FFileHdl);
      if (!TKxFileSystem::IsValidHandle(handle) && FJournalFiles.GetLastError() == zel::kErrorAlreadyExists)
        handle = FJournalFiles.OpenFile(name, fmOpenReadWrite | fmShareDenyNone);
      if (!TKxFileSystem::IsValidHandle(handle)) {
        if (FJournalFiles.GetLastError() == zel::kErrorFileNotFound) continue;  // deleted meanwhile
        RaiseError(u"Saving tile", os::Format(u"Cannot open the journal \"%s\": %s", name,
                                              FJournalFiles.GetErrorMessage(FJournalFiles.GetLastError())));
      }
      Storage.FJournalHdl = handle;
    }
    // 0: another process holds it; -1: the lock cannot be taken at all.
    const int32_t locked = fs.LockFile(Storage.FJournalHdl, true, kLiveByte, kLiveByte + 1);
    if (locked == 0) return false;
    if (locked < 0)
      RaiseError(u"Saving tile", os::Format(u"Cannot lock the journal \"%s\": %s", name,
                                            fs.GetErrorMessage(fs.GetLastError())));
    if (FJournalFiles.IsFileNamed(Storage.FJournalHdl, name)) return true;
    fs.UnlockFile(Storage.FJournalHdl, true, kLiveByte, kLiveByte + 1);
    fs.CloseFile(Storage.FJournalHdl);
    Storage.FJournalHdl = -1;
  }
  RaiseError(u"Saving tile", os::Format(u"Cannot open the journal \"%s\": it is deleted as it is opened", name));
}

void TZelPageManager::WriteJournal(TZelStorage& Storage, const std::vector<TZelStoragePage*>& Tiles,
                                   int64_t NewSize) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  const int32_t handle = Storage.FJournalHdl;
  // The records first, the header last: until the header is in place the
  // journal is incomplete whatever else reached the file.
  Checksum sum;
  int64_t position = kHeaderSize;
  bool ok = true;
  auto writeBuffer = [&] {
    if (ok && !FJournalBuffer.empty()) {
      ok = position + int64_t(FJournalBuffer.size()) < kLiveByte &&
           fs.FileWrite(handle, FJournalBuffer.data(), int32_t(FJournalBuffer.size()), position) ==
               int32_t(FJournalBuffer.size());
      position += int64_t(FJournalBuffer.size());
    }
    FJournalBuffer.clear();
  };
  FJournalBuffer.clear();
  for (TZelStoragePage* tile : Tiles) {
    const size_t at = FJournalBuffer.size();
    Put<int64_t>(FJournalBuffer, int64_t(tile->FTileNo) * Storage.TileSize());
    Put<int32_t>(FJournalBuffer, tile->FMemorySize);
    Put<int32_t>(FJournalBuffer, 0);
    const uint8_t* data = DiskBytes(Storage, *tile);
    FJournalBuffer.insert(FJournalBuffer.end(), data, data + tile->FMemorySize);
    sum.Add(FJournalBuffer.data() + at, kRecordHeaderSize);
    sum.Add(FJournalBuffer.data() + at + kRecordHeaderSize, size_t(tile->FMemorySize));
    if (FJournalBuffer.size() >= kChunk) writeBuffer();
  }
  writeBuffer();
  const Header header{int32_t(Tiles.size()), NewSize, position};
  std::vector<uint8_t> bytes = HeaderBytes(header, 0);
  sum.Add(bytes.data(), 32);
  bytes = HeaderBytes(header, sum.Value());
  if (ok) ok = fs.FileWrite(handle, bytes.data(), kHeaderSize, 0) == kHeaderSize;
  if (ok && FSyncFlushes) ok = fs.SyncFile(handle);
  // Nothing was written in place: a journal cut short is dropped by whoever
  // finds it.
  if (!ok) RaiseError(u"Saving tile", u"Cannot write tile to storage");
}

namespace {
// The journal no longer counts: its header cleared. Its space stays until
// the storage is closed; cutting it would cost more than the flush.
bool ClearJournal(TKxFileSystem& FileSystem, int32_t Handle) {
  static const uint8_t kZeros[8] = {};
  return FileSystem.FileWrite(Handle, kZeros, 8, 0) == 8;
}
}  // namespace

void TZelPageManager::WriteTilesAtomically(TZelStorage& Storage, std::vector<TZelStoragePage*>& Tiles,
                                           int64_t NewSize) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  if (!LockJournal(Storage))
    RaiseError(u"Saving tile", os::Format(u"The storage \"%s\" is being flushed by another process", Storage.FName));
  bool ok = true;
  try {
    // A journal a writer that died left complete goes to the file before
    // this flush writes its own over it.
    if (ReplayFrom(fs, Storage.FJournalHdl, Storage.FName, Storage.FFileHdl) == TJournalOutcome::Replayed)
      ForgetCleanTiles(Storage);
    WriteJournal(Storage, Tiles, NewSize);
    // From here on a failure leaves the complete journal behind: whoever
    // flushes or opens next writes it again.
    if (NewSize >= 0) fs.SetFileSize(Storage.FFileHdl, NewSize);
    // In file order: the disk sees one pass instead of jumps.
    std::sort(Tiles.begin(), Tiles.end(),
              [](const TZelStoragePage* a, const TZelStoragePage* b) { return a->FTileNo < b->FTileNo; });
    for (TZelStoragePage* tile : Tiles)
      if (!(ok = SaveTile(Storage, *tile))) break;
    if (ok && FSyncFlushes) ok = fs.SyncFile(Storage.FFileHdl);
    // A header that stays (clearing failed) only makes the next opener
    // write again what the file holds now.
    if (ok && !ClearJournal(fs, Storage.FJournalHdl))
      Log(2, os::Format(u"Cannot clear the journal of storage \"%s\"", Storage.FName));
  } catch (...) {
    fs.UnlockFile(Storage.FJournalHdl, true, kLiveByte, kLiveByte + 1);
    throw;
  }
  fs.UnlockFile(Storage.FJournalHdl, true, kLiveByte, kLiveByte + 1);
  if (!ok) RaiseError(u"Saving tile", u"Cannot write tile to storage");
}

void TZelPageManager::FlushStorage(TZelStorage& Storage) {
  const int64_t newSize = int64_t(Storage.TileCount()) * Storage.TileSize();
  std::vector<TZelStoragePage*> tiles;
  for (TZelStoragePage* tile = Storage.FFirstModifiedPage; tile; tile = tile->FNextModified)
    if (tile->IsModified()) tiles.push_back(tile);
  if (Storage.FReadOnly || tiles.empty() || Storage.FJournalName.empty()) {
    // Nothing to keep together: a lone truncation, a file system that
    // commits its changes as a whole, or a read-only file (whose writes
    // fail one by one, leaving the failed tile at the front).
    if (!Storage.FReadOnly) Storage.FFileSystem->SetFileSize(Storage.FFileHdl, newSize);
    while (TZelStoragePage* tile = Storage.FFirstModifiedPage) {
      if (tile->IsModified()) {
        // Every modified tile is written whatever its size: one of an older,
        // smaller page layout holds changes as real as any other's.
        if (!SaveTile(Storage, *tile)) RaiseError(u"Saving tile", u"Cannot write tile to storage");
        tile->SetState(TZelStoragePage::kClean);
      }
      Storage.FFirstModifiedPage = tile->FNextModified;
      tile->FNextModified = nullptr;
      UpdateLru(*tile);
    }
    return;
  }
  WriteTilesAtomically(Storage, tiles, newSize);
  while (TZelStoragePage* tile = Storage.FFirstModifiedPage) {
    tile->SetState(TZelStoragePage::kClean);
    Storage.FFirstModifiedPage = tile->FNextModified;
    tile->FNextModified = nullptr;
    UpdateLru(*tile);
  }
}

TZelPageManager::TJournalOutcome TZelPageManager::ReplayFrom(TKxFileSystem& FileSystem, int32_t Handle,
                                                              const String& StorageName, int32_t FileHdl) {
  const int64_t size = FileSystem.GetFileSize(Handle);
  if (size == 0) return TJournalOutcome::None;
  uint8_t magic[8] = {};
  if (size >= 8 && FileSystem.FileRead(Handle, magic, 8, 0) == 8 &&
      std::all_of(magic, magic + 8, [](uint8_t b) { return b == 0; }))
    return TJournalOutcome::None;  // cleared, or never given a header: no in-place write began
  std::vector<uint8_t> journal;
  Header header;
  bool complete = false;
  bool written = true;
  if (size >= kHeaderSize && size < kLiveByte) {
    journal.resize(size_t(size));
    complete = FileSystem.FileRead(Handle, journal.data(), int32_t(size), 0) == int32_t(size) &&
               IsComplete(journal, header);
  }
  if (complete) {
    for (size_t at = kHeaderSize; written && at < size_t(header.Length);) {
      const int64_t position = Get<int64_t>(&journal[at]);
      const int32_t count = Get<int32_t>(&journal[at + 8]);
      written = FileSystem.FileWrite(FileHdl, &journal[at + kRecordHeaderSize], count, position) == count;
      at += kRecordHeaderSize + size_t(count);
    }
    if (written && header.NewSize >= 0) FileSystem.SetFileSize(FileHdl, header.NewSize);
    if (written && FSyncFlushes) written = FileSystem.SyncFile(FileHdl);
  }
  if (!written)
    RaiseError(os::Format(u"Replaying the journal of storage \"%s\"", StorageName),
               u"Cannot write tile to storage");
  // Cleared only now: a replay cut short finds the journal again.
  if (!ClearJournal(FileSystem, Handle))
    Log(2, os::Format(u"Cannot clear the journal of storage \"%s\"", StorageName));
  Log(complete ? 2 : 1, os::Format(complete ? u"Journal of storage \"%s\" replayed." :
                                              u"Incomplete journal of storage \"%s\" dropped.", StorageName));
  return complete ? TJournalOutcome::Replayed : TJournalOutcome::Discarded;
}

TZelPageManager::TJournalOutcome TZelPageManager::ReplayJournal(TKxFileSystem* FileSystem,
                                                                const String& StorageName, const String& Journal,
                                                                int32_t FileHdl) {
  const String& name = Journal;
  if (name.empty() || !FJournalFiles.FileExists(name)) return TJournalOutcome::None;
  const int32_t handle = FJournalFiles.OpenFile(name, fmOpenReadWrite | fmShareDenyNone);
  if (!TKxFileSystem::IsValidHandle(handle)) {
    const int32_t error = FJournalFiles.GetLastError();
    if (error == zel::kErrorFileNotFound) return TJournalOutcome::None;  // deleted meanwhile
    RaiseError(os::Format(u"Replaying the journal of storage \"%s\"", StorageName),
               FJournalFiles.GetErrorMessage(error));
  }
  TJournalOutcome outcome = TJournalOutcome::InUse;
  try {
    // Held elsewhere: another opener replaying (whose pages may not be
    // read before it is done) or a writer flushing; both take moments. A
    // holder that keeps it longer is left alone.
    int32_t locked = 0;
    for (int wait = 0; wait < kLiveByteWaits && (locked = FileSystem->LockFile(handle, true, kLiveByte,
                                                                              kLiveByte + 1)) == 0;
         ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (locked > 0) {
      outcome = ReplayFrom(*FileSystem, handle, StorageName, FileHdl);
      FileSystem->UnlockFile(handle, true, kLiveByte, kLiveByte + 1);
    }
  } catch (...) {
    FileSystem->CloseFile(handle);
    throw;
  }
  FileSystem->CloseFile(handle);
  // Done with: a leftover goes, unless another process has it open (the
  // deletion is then refused).
  if (outcome != TJournalOutcome::InUse) FJournalFiles.DeleteFile(name);
  return outcome;
}

bool TZelPageManager::JournalPending(TKxFileSystem*, const String& Journal) {
  if (Journal.empty() || !FJournalFiles.FileExists(Journal)) return false;
  const int32_t handle = FJournalFiles.OpenFile(Journal, fmOpenRead | fmShareDenyNone);
  if (!TKxFileSystem::IsValidHandle(handle)) return false;
  uint8_t magic[8] = {};
  const bool pending = FJournalFiles.FileRead(handle, magic, 8, 0) == 8 && std::memcmp(magic, kMagic, 8) == 0;
  FJournalFiles.CloseFile(handle);
  return pending;
}

void TZelPageManager::CloseStorageFiles(TZelStorage& Storage) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  fs.CloseFile(Storage.FFileHdl);
  if (!TKxFileSystem::IsValidHandle(Storage.FJournalHdl)) return;
  uint8_t magic[8] = {};
  const bool pending = fs.FileRead(Storage.FJournalHdl, magic, 8, 0) == 8 && std::memcmp(magic, kMagic, 8) == 0;
  fs.CloseFile(Storage.FJournalHdl);
  Storage.FJournalHdl = -1;
  // Another process that has the journal open keeps it (the deletion is
  // refused); one that still counts is kept for the next opener.
  if (!pending) FJournalFiles.DeleteFile(Storage.FJournalName);
}

void TZelPageManager::ForgetCleanTiles(TZelStorage& Storage) {
  WalkStorageTiles(Storage, [](TZelStoragePage& tile) {
    if (tile.IsModified()) return false;
    if (tile.FLocks == 0) return true;
    tile.SetState(TZelStoragePage::kStale);
    return false;
  });
}

bool TZelClientStorage::Recover() {
  Lock lock(FPageManager->CriticalSection());
  TZelStorage& storage = OpenStorageFor(os::Format(u"Recovering storage \"%s\"", FName));
  if (storage.ReadOnly()) return false;
  const bool replayed =
      FPageManager->ReplayJournal(storage.FFileSystem, storage.FName, storage.FJournalName, storage.FFileHdl) ==
      TZelPageManager::TJournalOutcome::Replayed;
  // Only a replay changed the file under the cache; then no cached tile can
  // be trusted (the journal's writer held the write lock, so this session
  // holds no changes). Without one, this session's unflushed changes stay:
  // the sweep that calls this may have found a dead reader.
  if (replayed) {
    FPageManager->InvalidateStorageTiles(storage);
    RereadTileCount();
  }
  return replayed;
}
