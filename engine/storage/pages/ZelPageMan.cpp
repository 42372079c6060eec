#include "engine/storage/pages/ZelPageMan.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/services/ZelAssert.h"
#include "engine/foundation/services/ZelStartup.h"
#include "platform/os/OsFormat.h"

// Page bytes are little-endian in every file; numbers are copied as they lie.
static_assert(std::endian::native == std::endian::little, "page values are read in host order");

namespace {

const String kSubSystem = u"Page Manager";

using Lock = std::lock_guard<TKxCriticalSection>;

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareTextCollated(a, b) == 0; }

// Without a population count instruction in the baseline target,
// std::has_single_bit is a library call: too dear for every page move.
constexpr bool IsPowerOfTwo(int32_t Value) { return Value > 0 && (Value & (Value - 1)) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TZelStoragePage

// The memory is not cleared: a tile is always read from the file or zeroed
// as a new tile before a page site sees it.
TZelStoragePage::TZelStoragePage(TZelPageManager* PageManager, int32_t MemorySize)
    : FMemorySize(MemorySize), FMemory(PageManager->FTileMemory.Allocate(MemorySize)), FPageManager(PageManager) {}

TZelStoragePage::~TZelStoragePage() { FPageManager->FTileMemory.Free(FMemory, FMemorySize); }

void TZelStoragePage::ResetForSpare() {
  // Off every modified list already (the list's walks clear the link).
  ZEL_ASSERT(FNextModified == nullptr);
  SetState(kClean);
  FStorageHdl = 0;
  FTileNo = 0;
  FLocks = 0;
  FNextInHash = nullptr;
  FLoaded = 0;
  FInHash = false;
}

// ---------------------------------------------------------------------------
// TZelStorage

TZelStorage::TZelStorage(TKxFileSystem* FileSystem, const String& Name, int32_t FileHdl, int64_t FileSize,
                         std::unique_ptr<TZelEncryption> Encryption)
    : FName(Name),
      FFileSystem(FileSystem),
      FFileHdl(FileHdl),
      FEncryption(std::move(Encryption)),
      FTileSize(FileSystem->GetPageSize()) {
  // A file system without a usable tile size cannot be cached; refusing it
  // here keeps every division by the tile size safe.
  if (FTileSize <= 0)
    throw EZelPMStorageAccessDenied(os::Format(u"Cannot open storage \"%s\": %s", Name, u"Invalid tile size"));
  const int32_t tiles = TilesOfSize(FileSize);
  FTileCount.store(tiles);
  FPageMemorySize.store(FTileSize);
  if (IsPowerOfTwo(FTileSize)) FTileShift = std::countr_zero(uint32_t(FTileSize));
  FCachedPages.assign(std::bit_ceil(size_t(std::max(tiles / 10, 64))), nullptr);
}

void TZelStorage::LinkInHash(TZelStoragePage& Tile) {
  // At most one tile for four buckets: a number not cached is then mostly
  // told by the bucket array alone, without visiting tiles (cache misses).
  if (size_t(FHashedTiles) * 4 >= FCachedPages.size() && FCachedPages.size() < (size_t(1) << 30)) {
    // Twice the buckets; each chain keeps its order, so that the first
    // tile of a number found stays the first.
    std::vector<TZelStoragePage*> old(FCachedPages.size() * 2, nullptr);
    old.swap(FCachedPages);
    std::vector<TZelStoragePage**> ends(FCachedPages.size());
    for (size_t i = 0; i < ends.size(); ++i) ends[i] = &FCachedPages[i];
    for (TZelStoragePage* head : old) {
      while (TZelStoragePage* tile = head) {
        head = tile->FNextInHash;
        tile->FNextInHash = nullptr;
        TZelStoragePage**& end = ends[size_t(uint32_t(tile->FTileNo)) & (FCachedPages.size() - 1)];
        *end = tile;
        end = &tile->FNextInHash;
      }
    }
  }
  TZelStoragePage** link = &Bucket(Tile.FTileNo);
  while (*link) link = &(*link)->FNextInHash;
  *link = &Tile;
  Tile.FNextInHash = nullptr;
  Tile.FInHash = true;
  ++FHashedTiles;
}

void TZelStorage::UnlinkFromHash(TZelStoragePage& Tile) {
  for (TZelStoragePage** link = &Bucket(Tile.FTileNo); *link; link = &(*link)->FNextInHash) {
    if (*link == &Tile) {
      *link = Tile.FNextInHash;
      Tile.FNextInHash = nullptr;
      Tile.FInHash = false;
      --FHashedTiles;
      return;
    }
  }
}

TZelStorage::~TZelStorage() = default;

int32_t TZelStorage::TilesOfSize(int64_t FileSize) const {
  if (FileSize <= 0) return 0;
  return int32_t(std::min<int64_t>((FileSize + FTileSize - 1) / FTileSize, INT32_MAX));
}

TZelFileSystemEntry::TZelFileSystemEntry(const String& Name, std::unique_ptr<TKxFileSystem> FileSystem)
    : FName(Name), FFileSystem(std::move(FileSystem)) {}

// ---------------------------------------------------------------------------
// TZelPageManager: registry, limit, storages

TZelPageManager::TZelPageManager() {
  FJournalFiles.SetExactNames(true);
  // Group tags must differ from every tag an earlier process left in a
  // journal: a random base, not the process's (replaceable) random source.
  std::random_device device;
  FGroupBase = (uint64_t(device()) << 32) ^ device();
}

TZelPageManager::~TZelPageManager() {
  Lock lock(FCriticalSection);
  for (int i = 0; i < FStorages.Count(); ++i) {
    if (TZelStorage* storage = FStorages[i]) {
      DropStorageTiles(*storage);
      CloseStorageFiles(*storage);
    }
  }
  // Storages first: their handles belong to the file systems freed next.
  FStorages.Clear();
  FTileCaches.clear();
  FFileSystems.Clear();
}

void TZelPageManager::Log(int16_t Severity, const String& Message) {
  if (!FLog) return;
  // A log that fails must not turn a working cache operation into a failed one.
  try {
    FLog(Severity, kSubSystem, Message);
  } catch (...) {
  }
}

void TZelPageManager::SetLog(TZelPageManagerLog Log) {
  Lock lock(FCriticalSection);
  FLog = std::move(Log);
}

void TZelPageManager::RaiseError(const String& Action, const String& Reason) {
  Log(3, Action);
  throw EZelPageManager(Action + u": " + Reason);
}

bool TZelPageManager::AddFileSystem(const String& Name, std::unique_ptr<TKxFileSystem> FileSystem,
                                    TKxFileSystem*& Registered) {
  Lock lock(FCriticalSection);
  for (TZelFileSystemEntry* entry : FFileSystems) {
    if (SameName(entry->Name(), Name)) {
      entry->AddReference();
      Registered = entry->FileSystem();
      if (FileSystem.get() == Registered) FileSystem.release();  // handed in twice: it is ours already
      return false;
    }
  }
  auto entry = std::make_unique<TZelFileSystemEntry>(Name, std::move(FileSystem));
  // The registrant holds the first reference, so its ReleaseFileSystem is
  // the one that frees the file system only when nobody else got it since.
  entry->AddReference();
  Registered = entry->FileSystem();
  FFileSystems.Add(std::move(entry));
  return true;
}

TKxFileSystem* TZelPageManager::GetFileSystem(const String& Name) {
  Lock lock(FCriticalSection);
  for (TZelFileSystemEntry* entry : FFileSystems) {
    if (SameName(entry->Name(), Name)) {
      entry->AddReference();
      return entry->FileSystem();
    }
  }
  return nullptr;
}

void TZelPageManager::ReleaseFileSystem(TKxFileSystem* FileSystem) {
  Lock lock(FCriticalSection);
  for (int i = 0; i < FFileSystems.Count(); ++i) {
    TZelFileSystemEntry* entry = FFileSystems[i];
    if (entry->FileSystem() != FileSystem) continue;
    if (entry->ReleaseReference()) {
      FileSystem->Close();
      FFileSystems.Delete(i);
    }
    return;
  }
  RaiseError(u"Releasing file system",
             os::Format(u"File system \"%s\" not fond", FileSystem ? FileSystem->GetBaseDirectory() : String()));
}

void TZelPageManager::RegisterClient(int32_t, int32_t CacheSizeKB) {
  Lock lock(FCriticalSection);
  FCacheLimit += int64_t(CacheSizeKB) * 1024;
}

void TZelPageManager::UnregisterClient(int32_t, int32_t CacheSizeKB) {
  Lock lock(FCriticalSection);
  const int64_t share = int64_t(CacheSizeKB) * 1024;
  FCacheLimit = FCacheLimit < share ? 0 : FCacheLimit - share;
  CheckCacheSize(0);
}

int32_t StorageOpenMode(bool Exclusive, bool ReadOnly) {
  return (Exclusive ? fmShareExclusive : fmShareDenyNone) | (ReadOnly ? fmOpenRead : fmOpenReadWrite);
}

TZelStorage* TZelPageManager::Storage(int32_t StorageHdl) {
  Lock lock(FCriticalSection);
  return StorageAt(StorageHdl);
}

TZelStorage* TZelPageManager::StorageAt(int32_t StorageHdl) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (StorageHdl < 1 || StorageHdl > FStorages.Count()) return nullptr;
  return FStorages[StorageHdl - 1];
}

TZelStorage& TZelPageManager::StorageOf(int32_t StorageHdl) {
  TZelStorage* storage = Storage(StorageHdl);
  if (storage == nullptr) throw EKxPreconditionFailed(os::Format(u"Storage handle %d is not open", StorageHdl));
  return *storage;
}

int32_t TZelPageManager::AddStorage(std::unique_ptr<TZelStorage> Storage) {
  for (int i = FStorages.Count() - 1; i >= 0; --i) {
    if (FStorages[i] == nullptr) {
      FStorages.SetItem(i, Storage.release());
      return i + 1;
    }
  }
  FStorages.Add(std::move(Storage));
  Log(2, os::Format(u"There are %d open storages", FStorages.Count()));
  return FStorages.Count();
}

int32_t TZelPageManager::CreateStorage(TKxFileSystem* FileSystem, const String& Name, TKxCryptor* Cryptor) {
  Lock lock(FCriticalSection);
  const int32_t handle = FileSystem->CreateFile(Name);
  if (!TKxFileSystem::IsValidHandle(handle))
    RaiseError(u"Cannot create storage " + Name, u"Error " + os::IntToStr(FileSystem->GetLastError()));
  std::unique_ptr<TZelStorage> storage;
  try {
    // A journal of the file's former contents would be replayed into the
    // new one at its next open.
    const String journal = JournalName(FileSystem, Name);
    if (FileSystem->WritesInPlace() && journal.empty())
      RaiseError(u"Cannot create storage " + Name, u"Error " + os::IntToStr(FileSystem->GetLastError()));
    if (!journal.empty() && FJournalFiles.FileExists(journal) && !FJournalFiles.DeleteFile(journal))
      RaiseError(u"Cannot create storage " + Name, u"Error " + os::IntToStr(FJournalFiles.GetLastError()));
    storage = std::make_unique<TZelStorage>(FileSystem, Name, handle, 0,
                                            Cryptor ? Cryptor->CreateEncryption() : nullptr);
    storage->FJournalName = journal;
  } catch (...) {
    FileSystem->CloseFile(handle);
    throw;
  }
  storage->FRefCounter = 1;
  TakeIdentity(*storage);
  return AddStorage(std::move(storage));
}

int32_t TZelPageManager::FindOpenStorage(TKxFileSystem* FileSystem, const String& Name) {
  zel::FileIdentity identity;
  const bool known = FileSystem->GetPathIdentity(Name, identity);
  for (int i = 0; i < FStorages.Count(); ++i) {
    const TZelStorage* open = FStorages[i];
    if (open == nullptr || open->FFileSystem != FileSystem) continue;
    // Names decide only where the file system knows no identity: on host
    // files two names alike to the engine ("Masse", "Maße") are two files,
    // and two spellings of one file ("t.dat", "./t.dat", a link) are one.
    if (open->FHasIdentity ? known && open->FIdentity == identity : !known && SameName(open->FName, Name))
      return i + 1;
  }
  return 0;
}

void TZelPageManager::TakeIdentity(TZelStorage& Storage) {
  Storage.FHasIdentity = Storage.FFileSystem->GetFileIdentity(Storage.FFileHdl, Storage.FIdentity);
}

int32_t TZelPageManager::FindSameFile(const TZelStorage& Storage) {
  if (!Storage.FHasIdentity) return 0;
  for (int i = 0; i < FStorages.Count(); ++i) {
    const TZelStorage* open = FStorages[i];
    if (open != nullptr && open != &Storage && open->FFileSystem == Storage.FFileSystem && open->FHasIdentity &&
        open->FIdentity == Storage.FIdentity)
      return i + 1;
  }
  return 0;
}

int32_t TZelPageManager::OpenStorage(TKxFileSystem* FileSystem, const String& Name, TKxCryptor* Cryptor,
                                     bool Exclusive, bool ReadOnly) {
  Lock lock(FCriticalSection);
  int32_t storageHdl = FindOpenStorage(FileSystem, Name);
  if (storageHdl == 0) {
    if (!FileSystem->FileExists(Name)) throw EZelPMStorageNotFound(os::Format(u"Storage \"%s\" not found", Name));
    // A journal means a flush was cut short (or is under way elsewhere):
    // the file may hold torn pages until it is written again, which a
    // reader may not do.
    const String journal = JournalName(FileSystem, Name);
    if (ReadOnly && JournalPending(FileSystem, journal))
      throw EZelPMStorageAccessDenied(os::Format(
          u"Cannot open storage \"%s\": %s", Name,
          u"An interrupted flush must be completed first; open the storage for writing once"));
    const int32_t handle = FileSystem->OpenFile(Name, StorageOpenMode(Exclusive, ReadOnly));
    if (!TKxFileSystem::IsValidHandle(handle))
      throw EZelPMStorageAccessDenied(os::Format(u"Cannot open storage \"%s\": %s", Name,
                                                 FileSystem->GetErrorMessage(FileSystem->GetLastError())));
    std::unique_ptr<TZelStorage> storage;
    try {
      // Before anyone reads a page: a flush a dead writer left half done
      // is completed, or its incomplete journal dropped.
      if (FileSystem->WritesInPlace() && journal.empty())
        throw EZelPMStorageAccessDenied(os::Format(u"Cannot open storage \"%s\": %s", Name,
                                                   FileSystem->GetErrorMessage(FileSystem->GetLastError())));
      if (!ReadOnly) ReplayJournal(FileSystem, Name, journal, handle);
      storage = std::make_unique<TZelStorage>(FileSystem, Name, handle, FileSystem->GetFileSize(handle),
                                              Cryptor ? Cryptor->CreateEncryption() : nullptr);
      storage->FJournalName = journal;
    } catch (...) {
      FileSystem->CloseFile(handle);
      throw;
    }
    storage->FReadOnly = ReadOnly;
    storage->FExclusive = Exclusive;
    TakeIdentity(*storage);
    // The name may have been pointed at an open file since it was looked
    // up: the handle's identity is the one that counts.
    storageHdl = FindSameFile(*storage);
    if (storageHdl != 0) {
      FileSystem->CloseFile(handle);
    } else {
      FStorages.Add(std::move(storage));
      storageHdl = FStorages.Count();
      Log(1, os::Format(u"Storage \"%s\" opened.", Name));
      ++FStorages[storageHdl - 1]->FRefCounter;
      return storageHdl;
    }
  }
  TZelStorage& open = *FStorages[storageHdl - 1];
  if (Exclusive || open.FExclusive)
    throw EZelPMStorageAccessDenied(
        os::Format(u"Cannot open storage \"%s\": May not be opened twice if one is exclusive", Name));
  const bool hasCryptor = Cryptor != nullptr;
  const bool hasEncryption = open.FEncryption != nullptr;
  if (hasCryptor != hasEncryption || (hasCryptor && !Cryptor->IsCorrectEncryption(open.FEncryption.get())))
    throw EZelPMStorageAccessDenied(u"Wrong encryption");
  ++open.FRefCounter;
  return storageHdl;
}

void TZelPageManager::ReleaseStorage(int32_t, int32_t StorageHdl) {
  Lock lock(FCriticalSection);
  TZelStorage& storage = StorageOf(StorageHdl);
  if (--storage.FRefCounter > 0) return;
  DropStorageTiles(storage);
  CloseStorageFiles(storage);
  FStorages.SetItem(StorageHdl - 1, nullptr);
}

void TZelPageManager::UpdateStorageDir(int32_t StorageHdl) {
  Lock lock(FCriticalSection);
  TZelStorage& storage = StorageOf(StorageHdl);
  storage.FFileSystem->CloseFile(storage.FFileHdl);
  storage.FFileHdl = storage.FFileSystem->OpenFile(storage.FName, fmShareDenyNone | fmOpenReadWrite);
  if (!TKxFileSystem::IsValidHandle(storage.FFileHdl))
    throw EZelPMStorageAccessDenied(
        os::Format(u"Cannot open storage \"%s\": %s", storage.FName,
                   storage.FFileSystem->GetErrorMessage(storage.FFileSystem->GetLastError())));
  TakeIdentity(storage);
  // The journal, beside the file, moved with it.
  if (!storage.FJournalName.empty()) {
    const String journal = JournalName(storage.FFileSystem, storage.FName);
    if (!journal.empty()) storage.FJournalName = journal;
  }
}

// ---------------------------------------------------------------------------
// TZelPageManager: walking a storage's tiles

void TZelPageManager::WalkStorageTiles(TZelStorage& Storage, const TileRule& Rule) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  std::vector<TZelStoragePage*> removed;
  for (TZelStoragePage*& head : Storage.FCachedPages) {
    TZelStoragePage** link = &head;
    while (TZelStoragePage* tile = *link) {
      if (Rule(*tile)) {
        *link = tile->FNextInHash;
        tile->FNextInHash = nullptr;
        tile->FInHash = false;
        --Storage.FHashedTiles;
        tile->SetState(TZelStoragePage::kClean);  // so that the list below lets go of it
        removed.push_back(tile);
      } else {
        UpdateLru(*tile);  // the rule may have made it stale
        link = &tile->FNextInHash;
      }
    }
  }
  TZelStoragePage** link = &Storage.FFirstModifiedPage;
  while (TZelStoragePage* tile = *link) {
    if (!tile->IsModified()) {
      *link = tile->FNextModified;
      tile->FNextModified = nullptr;
    } else {
      link = &tile->FNextModified;
    }
  }
  for (TZelStoragePage* tile : removed) PutFreeTile(tile);
}

void TZelPageManager::DropStorageTiles(TZelStorage& Storage) {
  WalkStorageTiles(Storage, [](TZelStoragePage&) { return true; });
}

void TZelPageManager::InvalidateStorageTiles(TZelStorage& Storage) {
  WalkStorageTiles(Storage, [](TZelStoragePage& tile) {
    if (tile.FLocks == 0) return true;
    tile.SetState(TZelStoragePage::kStale);
    return false;
  });
}

void TZelPageManager::UndoStorageTiles(TZelStorage& Storage) {
  WalkStorageTiles(Storage, [](TZelStoragePage& tile) {
    if (!tile.IsModified()) return false;
    if (tile.FLocks == 0) {
      tile.SetState(TZelStoragePage::kClean);
      return true;
    }
    tile.SetState(TZelStoragePage::kStale);
    return false;
  });
}

void TZelPageManager::TruncateStorageTiles(TZelStorage& Storage, int32_t TileCount) {
  WalkStorageTiles(Storage, [TileCount](TZelStoragePage& tile) {
    if (tile.FTileNo < TileCount) return false;
    if (tile.FLocks == 0 && !tile.IsModified()) return true;
    tile.SetState(TZelStoragePage::kStale);
    return false;
  });
}

void TZelPageManager::LinkModified(TZelStorage& Storage, TZelStoragePage& Tile, int32_t ClientHdl) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  Tile.FNextModified = Storage.FFirstModifiedPage;
  Storage.FFirstModifiedPage = &Tile;
  Tile.SetState(ClientHdl);
  UpdateLru(Tile);
}

void TZelPageManager::UnlinkModified(TZelStorage& Storage, TZelStoragePage& Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (TZelStoragePage** link = &Storage.FFirstModifiedPage; *link; link = &(*link)->FNextModified) {
    if (*link == &Tile) {
      *link = Tile.FNextModified;
      Tile.FNextModified = nullptr;
      return;
    }
  }
}

void TZelPageManager::RemoveTile(TZelStorage& Storage, TZelStoragePage& Tile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  Storage.UnlinkFromHash(Tile);
  // Only a modified tile is on the modified list.
  if (Tile.IsModified()) UnlinkModified(Storage, Tile);
  PutFreeTile(&Tile);
}

void TZelPageManager::UnpinTile(TZelStoragePage& Tile, bool SizeStillFits) {
  if (--Tile.FLocks > 0) return;
  // A stale tile nobody looks at is of no use; a tile of an old page layout
  // neither, unless it still holds changes, which a flush writes first.
  if (Tile.IsStale() || (!SizeStillFits && !Tile.IsModified())) {
    if (TZelStorage* storage = StorageAt(Tile.FStorageHdl)) {
      RemoveTile(*storage, Tile);
      return;
    }
  }
  UpdateLru(Tile);
}

void TZelPageManager::PinTile(TZelStoragePage& Tile) {
  ++Tile.FLocks;
  // A tile used again while it waits in the list is only marked: unlinking
  // it would visit both its neighbours, cold memory on every cache hit. The
  // list lets go of it when its turn comes while it is pinned.
  if (Tile.FInLru) Tile.FReferenced = true;
}

void TZelPageManager::UpdateLru(TZelStoragePage& Tile) {
  const bool wanted = Tile.FInHash && Tile.FLocks == 0 && Tile.ClientHdl() == TZelStoragePage::kClean;
  if (wanted && !Tile.FInLru) {
    Tile.FLruPrev = FLruLast;
    Tile.FLruNext = nullptr;
    (FLruLast ? FLruLast->FLruNext : FLruFirst) = &Tile;
    FLruLast = &Tile;
    Tile.FInLru = true;
    Tile.FReferenced = false;
  } else if (Tile.FInLru && !Tile.FInHash) {
    // A tile that leaves the cache leaves the list at once; one that is
    // pinned or modified stays until the sweep meets it.
    UnlinkLru(Tile);
  }
}

void TZelPageManager::UnlinkLru(TZelStoragePage& Tile) {
  (Tile.FLruPrev ? Tile.FLruPrev->FLruNext : FLruFirst) = Tile.FLruNext;
  (Tile.FLruNext ? Tile.FLruNext->FLruPrev : FLruLast) = Tile.FLruPrev;
  Tile.FLruPrev = Tile.FLruNext = nullptr;
  Tile.FInLru = false;
  Tile.FReferenced = false;
}

TZelStoragePage* TZelPageManager::NextToMakeRoom() {
  // The list is in order of entry; a tile pinned since it entered gets a
  // second turn at the end, one pinned or modified now leaves the list (it
  // enters again when it is unpinned and clean). Each tile is passed over
  // at most once, so the sweep ends.
  while (TZelStoragePage* tile = FLruFirst) {
    const bool evictable = tile->FInHash && tile->FLocks == 0 && tile->ClientHdl() == TZelStoragePage::kClean;
    if (!evictable) {
      UnlinkLru(*tile);
    } else if (tile->FReferenced) {
      UnlinkLru(*tile);
      UpdateLru(*tile);
    } else {
      return tile;
    }
  }
  return nullptr;
}

bool TZelPageManager::EvictLeastUsed() {
  TZelStoragePage* tile = NextToMakeRoom();
  if (tile == nullptr) return false;
  TZelStorage* storage = StorageAt(tile->FStorageHdl);
  // The list holds tiles of open storages only.
  ZEL_ASSERT(storage != nullptr);
  if (storage == nullptr) return false;
  RemoveTile(*storage, *tile);
  return true;
}

// ---------------------------------------------------------------------------
// TZelPageManager: reading and writing tiles

void TZelPageManager::EncryptTile(TZelStorage& Storage, uint8_t* Memory, int32_t Size) {
  const int32_t tileSize = Storage.TileSize();
  for (int32_t offset = 0; offset < Size; offset += tileSize)
    Storage.FEncryption->EncryptBlock(Memory + offset, std::min(tileSize, Size - offset));
}

void TZelPageManager::DecryptTile(TZelStorage& Storage, uint8_t* Memory, int32_t Size) {
  const int32_t tileSize = Storage.TileSize();
  for (int32_t offset = 0; offset < Size; offset += tileSize)
    Storage.FEncryption->DecryptBlock(Memory + offset, std::min(tileSize, Size - offset));
}

namespace {
// The segments of a tile of MemorySize bytes that bytes From .. From +
// Count - 1 lie in; all of them where the memory does not split into 64
// segments.
uint64_t SegmentsOf(int32_t MemorySize, int32_t From, int32_t Count) {
  if (MemorySize % 64 != 0 || Count <= 0) return TZelStoragePage::kAllLoaded;
  const int32_t segment = MemorySize / 64;
  // Tile sizes are powers of two: a shift, not two divisions per read.
  const bool shifts = IsPowerOfTwo(segment);
  const int shift = std::countr_zero(uint32_t(segment));
  const int first = shifts ? From >> shift : From / segment;
  const int last = shifts ? (From + Count - 1) >> shift : (From + Count - 1) / segment;
  if (first <= 0 && last >= 63) return TZelStoragePage::kAllLoaded;
  return (last >= 63 ? TZelStoragePage::kAllLoaded : (uint64_t(1) << (last + 1)) - 1) & ~((uint64_t(1) << first) - 1);
}
}  // namespace

bool TZelPageManager::LoadTileBytes(TZelStorage& Storage, TZelStoragePage& Tile, int32_t From, int32_t Count) {
  // An encrypted tile is decrypted in blocks of the tile size: read whole.
  uint64_t missing = (Storage.FEncryption ? TZelStoragePage::kAllLoaded : SegmentsOf(Tile.FMemorySize, From, Count)) &
                     ~Tile.FLoaded;
  const int32_t segment = Tile.FMemorySize / 64;
  while (missing != 0) {
    // One read for each run of missing segments.
    const int first = std::countr_zero(missing);
    const int run = std::countr_one(missing >> first);
    const uint64_t bits = run >= 64 ? TZelStoragePage::kAllLoaded : ((uint64_t(1) << run) - 1) << first;
    const int32_t from = bits == TZelStoragePage::kAllLoaded ? 0 : first * segment;
    const int32_t count = bits == TZelStoragePage::kAllLoaded ? Tile.FMemorySize : run * segment;
    uint8_t* memory = Tile.Memory() + from;
    const int32_t got = Storage.FFileSystem->FileRead(Storage.FFileHdl, memory, count,
                                                      int64_t(Tile.FTileNo) * Storage.TileSize() + from);
    if (got < 0) return false;
    // Past the end of the file a tile holds zeros, never what its memory held
    // for another file. Only the tiles that came from the file are decrypted.
    if (got < count) std::memset(memory + got, 0, size_t(count - got));
    if (Storage.FEncryption && got > 0) {
      const int32_t tileSize = Storage.TileSize();
      DecryptTile(Storage, Tile.Memory(), std::min(Tile.FMemorySize, (got + tileSize - 1) / tileSize * tileSize));
    }
    Tile.FLoaded |= bits;
    missing &= ~bits;
  }
  return true;
}

void TZelPageManager::CompleteTile(TZelStorage& Storage, TZelStoragePage& Tile) {
  if (!LoadTileBytes(Storage, Tile, 0, Tile.FMemorySize)) RaiseError(u"Loading tile", u"Cannot read tile from storage");
}

TZelStoragePage* TZelPageManager::LoadStorageTile(TZelStorage& Storage, int32_t StorageHdl, int32_t TileCount,
                                                  int32_t TileNo, int32_t From, int32_t Count) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t memorySize = TileCount * Storage.TileSize();
  std::unique_ptr<TZelStoragePage> tile = TakeTile(memorySize);
  tile->FStorageHdl = StorageHdl;
  tile->FTileNo = TileNo;
  if (!LoadTileBytes(Storage, *tile, From, Count)) {
    PutFreeTile(std::move(tile));
    RaiseError(u"Loading tile", u"Cannot read tile from storage");
  }
  return tile.release();
}

TZelStoragePage* TZelPageManager::ReadStorageTile(int32_t, int32_t StorageHdl, int32_t TileCount, int32_t TileNo) {
  Lock lock(FCriticalSection);
  TZelStorage& storage = StorageOf(StorageHdl);
  TZelStoragePage* tile = FindStorageTile(storage, StorageHdl, TileCount, TileNo, 0, TileCount * storage.TileSize());
  UpdateLru(*tile);  // not pinned: it may make room
  return tile;
}

bool TZelPageManager::IsTileLoaded(int32_t StorageHdl, int32_t TileNo) {
  Lock lock(FCriticalSection);
  TZelStorage* storage = Storage(StorageHdl);
  if (storage == nullptr) return false;
  for (TZelStoragePage* tile = storage->Bucket(TileNo); tile; tile = tile->FNextInHash)
    if (tile->FTileNo == TileNo && !tile->IsStale()) return tile->IsLoaded();
  return false;
}

TZelStoragePage* TZelPageManager::FindStorageTile(TZelStorage& storage, int32_t StorageHdl, int32_t TileCount,
                                                  int32_t TileNo, int32_t From, int32_t Count) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t memorySize = TileCount * storage.TileSize();
  bool misfit = false;
  for (TZelStoragePage* tile = storage.Bucket(TileNo); tile; tile = tile->FNextInHash) {
    if (tile->FTileNo != TileNo || tile->IsStale()) continue;
    if (tile->FMemorySize == memorySize) {
      if (!tile->IsLoaded() && !LoadTileBytes(storage, *tile, From, Count))
        RaiseError(u"Loading tile", u"Cannot read tile from storage");
      return tile;
    }
    misfit = true;
  }
  // Gathered only when there are any: the walk above is every cache hit's.
  std::vector<TZelStoragePage*> misfits;
  if (misfit)
    for (TZelStoragePage* tile = storage.Bucket(TileNo); tile; tile = tile->FNextInHash)
      if (tile->FTileNo == TileNo && !tile->IsStale()) misfits.push_back(tile);
  // A valid tile of another page layout: its changes go to the file before
  // a tile of the right size is read over the same bytes.
  for (TZelStoragePage* misfit : misfits) {
    if (misfit->IsModified()) {
      if (storage.FFileSystem->WritesInPlace() && !storage.FReadOnly) {
        std::vector<TZelStoragePage*> one{misfit};
        WriteTilesAtomically(storage, one, -1);
      } else if (!SaveTile(storage, *misfit)) {
        RaiseError(u"Saving tile", u"Cannot write tile to storage");
      }
      misfit->SetState(TZelStoragePage::kClean);
      UnlinkModified(storage, *misfit);
    }
    if (misfit->FLocks == 0) {
      RemoveTile(storage, *misfit);
    } else {
      misfit->SetState(TZelStoragePage::kStale);
      UpdateLru(*misfit);
    }
  }
  // A stale tile is never read again in place: the sites still pinning it
  // may be other sessions' reading its bytes right now, outside this lock
  // and under the same shared table lock as this reader. The number gets a
  // tile of its own; the stale one keeps its bytes until its last site lets
  // go of it (and then leaves the cache), and each site moves over at its
  // next access, when it sees the state.
  //
  // A tile just read enters the list of tiles that may make room when it
  // is first unpinned, so a site's pin does not count as a second use.
  TZelStoragePage* tile = LoadStorageTile(storage, StorageHdl, TileCount, TileNo, From, Count);
  storage.LinkInHash(*tile);
  return tile;
}

TZelStoragePage* TZelPageManager::NewStorageTile(int32_t, int32_t StorageHdl, int32_t TileCount, int32_t TileNo) {
  Lock lock(FCriticalSection);
  TZelStorage& storage = StorageOf(StorageHdl);
  const int32_t memorySize = TileCount * storage.TileSize();
  TZelStoragePage* result = nullptr;
  // The cache never holds two valid tiles of one number.
  for (TZelStoragePage* tile = storage.Bucket(TileNo); tile && !result; tile = tile->FNextInHash)
    if (tile->FTileNo == TileNo && tile->FMemorySize == memorySize && !tile->IsStale()) result = tile;
  if (result == nullptr) {
    std::unique_ptr<TZelStoragePage> tile = TakeTile(memorySize);
    // A recycled tile holds another file's plain bytes; none of them may
    // reach this file, and the bytes no record covers are defined.
    std::memset(tile->Memory(), 0, size_t(memorySize));
    tile->FLoaded = TZelStoragePage::kAllLoaded;
    tile->FStorageHdl = StorageHdl;
    tile->FTileNo = TileNo;
    result = tile.release();
    storage.LinkInHash(*result);
    UpdateLru(*result);
  }
  if (TileNo >= storage.TileCount()) storage.SetTileCount(TileNo + TileCount);
  return result;
}

// ---------------------------------------------------------------------------
// TZelPageManager: the cache size

std::unique_ptr<TZelStoragePage> TZelPageManager::TakeTile(int32_t MemorySize) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // A full cache at its limit, the usual state of a busy one: the tile that
  // makes room is taken over as it is, without a stop on the spare lists.
  if (FCacheSize + MemorySize >= FCacheLimit && FCacheSize < FCacheLimit && !HasSpareTile(MemorySize)) {
    TZelStoragePage* tile = NextToMakeRoom();
    TZelStorage* storage = tile != nullptr ? StorageAt(tile->FStorageHdl) : nullptr;
    if (storage != nullptr && tile->FMemorySize == MemorySize) {
      storage->UnlinkFromHash(*tile);
      UnlinkLru(*tile);
      tile->ResetForSpare();
      return std::unique_ptr<TZelStoragePage>(tile);
    }
  }
  CheckCacheSize(MemorySize);
  return GetFreeTile(MemorySize);
}

std::unique_ptr<TZelStoragePage> TZelPageManager::GetFreeTile(int32_t MemorySize) {
  const size_t sizeClass = size_t(MemorySize / kZelTileSizeClass);
  if (sizeClass < FTileCaches.size()) {
    auto& spares = FTileCaches[sizeClass];
    // Tiles of one class all have its size unless a file system uses tiles
    // that are no multiple of 8192 bytes; only an exact fit is taken.
    for (size_t i = spares.size(); i-- > 0;) {
      if (spares[i]->FMemorySize == MemorySize) {
        std::unique_ptr<TZelStoragePage> tile = std::move(spares[i]);
        spares.erase(spares.begin() + ptrdiff_t(i));
        return tile;
      }
    }
  }
  // Counted once it exists: a failed allocation must not leave the cache
  // looking fuller than it is.
  auto tile = std::make_unique<TZelStoragePage>(this, MemorySize);
  FCacheSize += MemorySize;
  return tile;
}

void TZelPageManager::PutFreeTile(std::unique_ptr<TZelStoragePage> Tile) {
  Tile->FInHash = false;
  UpdateLru(*Tile);
  Tile->ResetForSpare();
  const size_t sizeClass = size_t(Tile->FMemorySize / kZelTileSizeClass);
  if (FTileCaches.size() <= sizeClass) FTileCaches.resize(sizeClass + 1);
  FTileCaches[sizeClass].push_back(std::move(Tile));
}

bool TZelPageManager::HasSpareTile(int32_t MemorySize) const {
  const size_t sizeClass = size_t(MemorySize / kZelTileSizeClass);
  if (sizeClass >= FTileCaches.size()) return false;
  const auto& spares = FTileCaches[sizeClass];
  return std::any_of(spares.rbegin(), spares.rend(), [&](const auto& tile) { return tile->FMemorySize == MemorySize; });
}

bool TZelPageManager::FreeSpareTile(int32_t Except) {
  for (auto& spares : FTileCaches) {
    for (size_t i = spares.size(); i-- > 0;) {
      if (spares[i]->FMemorySize == Except) continue;
      FCacheSize -= spares[i]->FMemorySize;
      spares.erase(spares.begin() + ptrdiff_t(i));
      return true;
    }
  }
  return false;
}

void TZelPageManager::CheckCacheSize(int64_t Needed) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  auto over = [&] { return FCacheSize + Needed >= FCacheLimit; };
  if (!over()) return;
  if (Needed > 0) {
    // Room is made before the allocation, so that the cache stays within
    // its limit after it as long as enough tiles can make room. Above the
    // limit already (modified tiles cannot leave before their flush), the
    // longest unused tiles are freed until it is met again.
    while (FCacheSize >= FCacheLimit && (FreeSpareTile(0) || EvictLeastUsed())) {
    }
    // Then the memory of the longest unused tile is reused for the new
    // one; spares of other sizes go first, as they hold nothing.
    const int32_t size = int32_t(Needed);
    while (over() && !HasSpareTile(size))
      if (!FreeSpareTile(size) && !EvictLeastUsed()) break;
    if (FCacheSize + (HasSpareTile(size) ? 0 : Needed) >= FCacheLimit)
      Log(2, os::Format(u"Cache size is over limit (%d) but cannot be reduced", FCacheLimit));
    return;
  }
  // The limit went down: spare tiles are freed first; when that is not
  // enough, every clean unpinned tile becomes a spare, and the spares are
  // trimmed again.
  TrimFreeTiles();
  if (!over()) return;
  RecountCache();
  TrimFreeTiles();
  if (over()) Log(2, os::Format(u"Cache size is over limit (%d) but cannot be reduced", FCacheLimit));
}

void TZelPageManager::RecountCache() {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (TZelStorage* storage : FStorages) {
    if (storage == nullptr) continue;
    for (TZelStoragePage* head : storage->FCachedPages) {
      for (TZelStoragePage* tile = head; tile != nullptr;) {
        TZelStoragePage* next = tile->FNextInHash;
        if (tile->FLocks == 0 && tile->ClientHdl() == TZelStoragePage::kClean) RemoveTile(*storage, *tile);
        tile = next;
      }
    }
  }
  // A tile keeps its place in the count when it moves to the spares.
}

void TZelPageManager::TrimFreeTiles() {
  while (double(FCacheSize) >= 0.7 * double(FCacheLimit)) {
    std::vector<std::unique_ptr<TZelStoragePage>>* fullest = nullptr;
    for (auto& spares : FTileCaches)
      if (fullest == nullptr || spares.size() > fullest->size()) fullest = &spares;
    if (fullest == nullptr || fullest->empty()) return;
    const size_t keep = fullest->size() / 2;
    while (fullest->size() > keep) {
      FCacheSize -= fullest->back()->FMemorySize;
      fullest->pop_back();
    }
  }
}

// ---------------------------------------------------------------------------
// TZelPageManager: figures

int64_t TZelPageManager::CacheLimit() {
  Lock lock(FCriticalSection);
  return FCacheLimit;
}

int64_t TZelPageManager::CacheSize() {
  Lock lock(FCriticalSection);
  return FCacheSize;
}

int32_t TZelPageManager::SpareTileCount(int32_t SizeClass) {
  Lock lock(FCriticalSection);
  return SizeClass >= 0 && size_t(SizeClass) < FTileCaches.size() ? int32_t(FTileCaches[size_t(SizeClass)].size())
                                                                   : 0;
}

int32_t TZelPageManager::StorageSlotCount() {
  Lock lock(FCriticalSection);
  return FStorages.Count();
}

int32_t TZelPageManager::OpenStorageCount() {
  Lock lock(FCriticalSection);
  return int32_t(std::count_if(FStorages.begin(), FStorages.end(), [](TZelStorage* s) { return s != nullptr; }));
}

int32_t TZelPageManager::CachedTileCount(int32_t StorageHdl) {
  Lock lock(FCriticalSection);
  TZelStorage* storage = Storage(StorageHdl);
  if (storage == nullptr) return 0;
  int32_t count = 0;
  for (TZelStoragePage* head : storage->FCachedPages)
    for (TZelStoragePage* tile = head; tile; tile = tile->FNextInHash) ++count;
  return count;
}

// ---------------------------------------------------------------------------
// The process's page manager

namespace {
std::mutex gPageManagerLock;
std::unique_ptr<TZelPageManager> gPageManager;
}  // namespace

TZelPageManager& GetPageManager() {
  TZelPageManager* manager;
  bool created = false;
  {
    std::lock_guard lock(gPageManagerLock);
    if (!gPageManager) {
      gPageManager = std::make_unique<TZelPageManager>();
      created = true;
    }
    manager = gPageManager.get();
  }
  // Outside our lock: shut-down holds its own while it calls FreePageManager.
  if (created) ZelAtEngineShutdown(FreePageManager);
  return *manager;
}

void FreePageManager() {
  std::unique_ptr<TZelPageManager> old;
  {
    std::lock_guard lock(gPageManagerLock);
    old = std::move(gPageManager);
  }
}

// ---------------------------------------------------------------------------
// TZelClientStorage

TZelClientStorage::TZelClientStorage(TZelPageManager& PageManager, TKxCryptor* Cryptor, int32_t ClientHdl,
                                     TKxFileSystem* FileSystem)
    : FPageManager(&PageManager), FFileSystem(FileSystem), FCryptor(Cryptor), FPageManClientHdl(ClientHdl) {
  // The handle is the state of the tiles this client modifies: it must be
  // told apart from clean (0) and stale (-1).
  CheckPrecondition(ClientHdl > 0, u"A client storage needs a client handle above 0");
}

TZelClientStorage::~TZelClientStorage() {
  try {
    Close();
  } catch (...) {
  }
  Lock lock(FPageManager->CriticalSection());
  for (TZelStoragePageSite* site : FSites) site->FClientStorage = nullptr;
  FSites.clear();
}

bool TZelClientStorage::ReadOnly() const { return FStorage != nullptr && FStorage->ReadOnly(); }
bool TZelClientStorage::Exclusive() const { return FStorage != nullptr && FStorage->Exclusive(); }

int32_t TZelClientStorage::PageCount() const {
  if (FPageSize <= 0) return 0;
  return int32_t(std::min<int64_t>((Size() + FPageSize - 1) / FPageSize, INT32_MAX));
}

void TZelClientStorage::AttachStorage(int32_t StorageHdl) {
  FStorageHdl = StorageHdl;
  FStorage = FPageManager->Storage(StorageHdl);
  FWorkPage = CreatePageSite();
}

void TZelClientStorage::NewStorage() {
  Lock lock(FPageManager->CriticalSection());
  Close();
  const int32_t handle = FPageManager->CreateStorage(FFileSystem, FName, FCryptor);
  TZelStorage* storage = FPageManager->Storage(handle);
  if (FPageSize == 0) FPageSize = storage->TileSize();
  storage->SetPageSize(FPageSize);
  AttachStorage(handle);
}

void TZelClientStorage::Open(bool ReadOnly, bool Exclusive) {
  Lock lock(FPageManager->CriticalSection());
  Close();
  const int32_t handle = FPageManager->OpenStorage(FFileSystem, FName, FCryptor, Exclusive, ReadOnly);
  TZelStorage* storage = FPageManager->Storage(handle);
  if (storage->PageSize() != 0) {
    FPageSize = storage->PageSize();
  } else {
    if (FPageSize == 0) FPageSize = storage->TileSize();
    storage->SetPageSize(FPageSize);
  }
  AttachStorage(handle);
}

void TZelClientStorage::Close() {
  Lock lock(FPageManager->CriticalSection());
  FWorkPage.reset();
  // Tiles pinned by this client's sites would otherwise outlive the storage.
  for (TZelStoragePageSite* site : FSites) {
    site->ReleaseTile();
    site->FPageNo = -1;
  }
  if (IsOpen()) {
    const int32_t handle = FStorageHdl;
    FStorageHdl = 0;
    FStorage = nullptr;
    FPageManager->ReleaseStorage(FPageManClientHdl, handle);
  }
}

TZelStorage& TZelClientStorage::OpenStorageFor(const String& Action) {
  if (FStorage == nullptr) FPageManager->RaiseError(Action, u"Storage is not open");
  return *FStorage;
}

void TZelClientStorage::Flush() {
  Lock lock(FPageManager->CriticalSection());
  if (IsOpen()) FPageManager->FlushStorage(*FStorage);
}

void TZelClientStorage::RereadTileCount() {
  TZelStorage& storage = *FStorage;
  const int32_t tiles = storage.TilesOfSize(storage.FFileSystem->GetFileSize(storage.FFileHdl));
  storage.SetTileCount(tiles);
  // No valid tile may lie past the end: a new page made there later would
  // otherwise meet an old tile of the same number.
  FPageManager->TruncateStorageTiles(storage, tiles);
}

void TZelClientStorage::Undo() {
  Lock lock(FPageManager->CriticalSection());
  if (!IsOpen()) return;
  FPageManager->UndoStorageTiles(*FStorage);
  FStorage->FFirstModifiedPage = nullptr;  // emptied by the undo rule already
  RereadTileCount();
}

void TZelClientStorage::Invalidate() {
  Lock lock(FPageManager->CriticalSection());
  if (!IsOpen()) return;
  FPageManager->InvalidateStorageTiles(*FStorage);
  RereadTileCount();
}

void TZelClientStorage::UpdateDir() {
  Lock lock(FPageManager->CriticalSection());
  if (IsOpen()) FPageManager->UpdateStorageDir(FStorageHdl);
}

void TZelClientStorage::SetPageSize(int32_t Bytes) {
  Lock lock(FPageManager->CriticalSection());
  if (IsOpen()) {
    const int32_t tileSize = FStorage->TileSize();
    const int32_t tilesPerPage = tileSize >= Bytes ? 1 : Bytes / tileSize;
    // A site keeps its page number, which then names a page of the new
    // layout; where that lies is found at its next access. With the tiles
    // per page kept, its valid tile and offset would still show the page of
    // the old layout (LoadPage keeps a site on such a tile): it lets go.
    if (tilesPerPage != FStorage->TilesPerPage())
      FPageManager->InvalidateStorageTiles(*FStorage);
    else if (Bytes != FPageSize)
      for (TZelStoragePageSite* site : FSites) site->ReleaseTile();
    FStorage->SetPageSize(Bytes);
  }
  FPageSize = Bytes;
}

namespace {
// The tiles Pages pages of PageSize bytes take; truncating division, so that
// 0 pages still keep one tile.
int64_t TilesForPages(int32_t Pages, int32_t PageSize, int32_t TileSize) {
  return (int64_t(Pages) * PageSize - 1) / TileSize + 1;
}
}  // namespace

void TZelClientStorage::SetPageCount(int32_t Pages) {
  // A heap file sets its count at every append and delete, and most leave
  // it on as many tiles: told as Size tells the tile count, without the
  // lock (only the file's writer changes it).
  if (const TZelStorage* storage = FStorage; storage != nullptr && Pages >= 0 && FPageSize > 0 &&
                                             TilesForPages(Pages, FPageSize, storage->TileSize()) ==
                                                 storage->TileCount())
    return;
  Lock lock(FPageManager->CriticalSection());
  // Formatted only when raised: a heap append sets the page count often.
  auto action = [&] { return os::Format(u"Setting page count of storage \"%s\"", FName); };
  if (FStorage == nullptr) OpenStorageFor(action());
  TZelStorage& storage = *FStorage;
  if (Pages < 0 || FPageSize <= 0) FPageManager->RaiseError(action(), u"Page count is invalid");
  const int64_t tiles = TilesForPages(Pages, FPageSize, storage.TileSize());
  if (tiles > INT32_MAX) FPageManager->RaiseError(action(), u"Page count is invalid");
  if (tiles == storage.TileCount()) return;
  storage.SetTileCount(int32_t(tiles));
  if (FWorkPage) FWorkPage->UnloadPage();
  FPageManager->TruncateStorageTiles(storage, int32_t(tiles));
}

void TZelClientStorage::RegisterSite(TZelStoragePageSite* Site) {
  Lock lock(FPageManager->CriticalSection());
  FSites.push_back(Site);
}

void TZelClientStorage::UnregisterSite(TZelStoragePageSite* Site) {
  Lock lock(FPageManager->CriticalSection());
  auto it = std::find(FSites.begin(), FSites.end(), Site);
  if (it != FSites.end()) FSites.erase(it);
}

std::unique_ptr<TZelStoragePageSite> TZelClientStorage::CreatePageSite() {
  return std::make_unique<TZelStoragePageSite>(*this);
}

std::unique_ptr<TZelStoragePageSite> TZelClientStorage::NewPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->InitPage(PageNo);
  return site;
}

std::unique_ptr<TZelStoragePageSite> TZelClientStorage::ReadPage(int32_t PageNo) {
  auto site = CreatePageSite();
  site->LoadPage(PageNo);
  return site;
}

int32_t TZelClientStorage::ReadDirect(void* Buffer, int32_t Size, int64_t Position) {
  Lock lock(FPageManager->CriticalSection());
  if (!IsOpen()) return -1;
  return FFileSystem->FileRead(FStorage->FileHdl(), Buffer, Size, Position);
}

int32_t TZelClientStorage::WriteDirect(const void* Buffer, int32_t Size, int64_t Position) {
  Lock lock(FPageManager->CriticalSection());
  if (!IsOpen()) return -1;
  return FFileSystem->FileWrite(FStorage->FileHdl(), Buffer, Size, Position);
}

std::unique_ptr<TZelClientStorage> TZelClientStorage::CreateSibling() const {
  return std::make_unique<TZelClientStorage>(*FPageManager, nullptr, FPageManClientHdl, FFileSystem);
}

// ---------------------------------------------------------------------------
// TZelStoragePageSite

TZelStoragePageSite::TZelStoragePageSite(TZelClientStorage& ClientStorage) : FClientStorage(&ClientStorage) {
  ClientStorage.RegisterSite(this);
}

TZelStoragePageSite::~TZelStoragePageSite() {
  if (FClientStorage == nullptr) return;
  Lock lock(FClientStorage->FPageManager->CriticalSection());
  ReleaseTile();
  FClientStorage->UnregisterSite(this);
}

void TZelStoragePageSite::RaiseNoOwner() {
  throw EZelPageManager(os::Format(u"Accessing page %d: %s", FPageNo, u"The client storage was freed"));
}

void TZelStoragePageSite::RaiseAccessError(const String& Reason) {
  TZelClientStorage& owner = Owner();
  owner.FPageManager->RaiseError(os::Format(u"Accessing page %d of storage \"%s\"", FPageNo, owner.FName), Reason);
}

void TZelStoragePageSite::ReleaseTile() {
  if (FStorageTile == nullptr) return;
  TZelStoragePage* tile = FStorageTile;
  FStorageTile = nullptr;
  ++FPlacements;
  // The owner's manager is the tile's; it spares a read of the tile's
  // second line.
  TZelPageManager& manager = FClientStorage != nullptr ? *FClientStorage->FPageManager : *tile->FPageManager;
  const TZelStorage* storage = manager.StorageAt(tile->FStorageHdl);
  const bool fits = storage != nullptr && tile->FMemorySize == storage->PageMemorySize();
  manager.UnpinTile(*tile, fits);
}

int32_t TZelStoragePageSite::GetPageSize() const {
  return FClientStorage == nullptr ? 0 : FClientStorage->FPageSize;
}

void TZelStoragePageSite::LetGoOfTile() {
  if (FStorageTile == nullptr) return;
  Lock lock(FClientStorage->FPageManager->CriticalSection());
  ReleaseTile();
}

void TZelStoragePageSite::FetchPage(bool AllowNew) {
  TZelClientStorage& owner = Owner();
  if (owner.FStorage == nullptr) RaiseAccessError(u"Storage is not open");
  TZelStorage& storage = *owner.FStorage;
  const int32_t tileSize = storage.TileSize();
  const int32_t pageSize = owner.FPageSize;
  const int32_t tileShift = storage.FTileShift;  // -1: the tile size is no power of two
  // A page must lie within one cache tile: its size divides the tile size
  // or is a multiple of it.
  const bool powersOfTwo = pageSize > 0 && pageSize <= tileSize && IsPowerOfTwo(pageSize) && tileShift >= 0;
  if (!powersOfTwo &&
      (pageSize <= 0 || (pageSize <= tileSize ? tileSize % pageSize != 0 : pageSize % tileSize != 0))) {
    LetGoOfTile();
    RaiseAccessError(os::Format(u"Page size %d does not fit the tile size %d", pageSize, tileSize));
  }
  const int32_t tilesPerPage = storage.TilesPerPage();
  const int64_t position = int64_t(FPageNo) * pageSize;
  // Tile sizes are powers of two, and so is a page that divides one: the
  // tile and the offset come from a shift and a mask, not from divisions
  // (tens of cycles each, on every page a site moves to).
  const bool shifts = tilesPerPage == 1 && tileShift >= 0;
  const int64_t tileNo = shifts ? position >> tileShift
                                : position / tileSize / tilesPerPage * tilesPerPage;
  if (FPageNo < 0 || tileNo > INT32_MAX - tilesPerPage) {
    LetGoOfTile();
    owner.FPageManager->RaiseError(os::Format(u"Loading page %d of storage \"%s\"", FPageNo, owner.FName),
                                   u"Page no is invalid");
  }
  const int32_t memorySize = tilesPerPage * tileSize;
  const int32_t offset = pageSize > tileSize ? 0
                         : shifts            ? int32_t(position & (tileSize - 1))
                                             : int32_t(position % tileSize);

  TZelStoragePage* tile = FStorageTile;
  if (tile != nullptr && !tile->IsStale() && tile->FTileNo == tileNo && tile->FMemorySize == memorySize &&
      offset == FTileOffset)
    return;
  Lock lock(owner.FPageManager->CriticalSection());
  FetchPageLocked(storage, int32_t(tileNo), memorySize, offset, AllowNew);
}

void TZelStoragePageSite::FetchPageLocked(TZelStorage& Storage, int32_t TileNo, int32_t MemorySize, int32_t Offset,
                                          bool AllowNew) {
  TZelClientStorage& owner = *FClientStorage;
  TZelPageManager& manager = *owner.FPageManager;
  TZelStoragePage* tile = FStorageTile;
  if (tile == nullptr || tile->FTileNo != TileNo || tile->FMemorySize != MemorySize || tile->IsStale()) {
    // Another tile: its bucket, and on a miss the tile that makes room, are
    // likely out of the processor's caches; they are fetched while the old
    // tile is let go.
    __builtin_prefetch(&Storage.Bucket(TileNo));
    if (manager.FLruFirst != nullptr) __builtin_prefetch(manager.FLruFirst);
    if (tile != nullptr) ReleaseTile();
  }
  if (FStorageTile == nullptr) {
    const int32_t tilesPerPage = MemorySize == Storage.TileSize() ? 1 : MemorySize / Storage.TileSize();
    if (TileNo < Storage.TileCount())
      tile = manager.FindStorageTile(Storage, owner.FStorageHdl, tilesPerPage, TileNo, Offset,
                                     std::min(owner.FPageSize, MemorySize - Offset));
    else if (AllowNew)
      tile = manager.NewStorageTile(owner.FPageManClientHdl, owner.FStorageHdl, tilesPerPage, TileNo);
    else
      tile = nullptr;
    if (tile != nullptr) {
      manager.PinTile(*tile);
      FStorageTile = tile;
      ++FPlacements;
    }
  } else if (!FStorageTile->IsLoaded() &&
             !manager.LoadTileBytes(Storage, *FStorageTile, Offset, std::min(owner.FPageSize, MemorySize - Offset))) {
    // The site moves to another page of its tile, which may not be read yet.
    // On failure it lets go of the tile: kept, it would still point at the
    // former page while its page number names the new one.
    ReleaseTile();
    manager.RaiseError(u"Loading tile", u"Cannot read tile from storage");
  }
  FTileOffset = Offset;
}

void TZelStoragePageSite::LoadOtherPage(int32_t PageNo) {
  TZelClientStorage& owner = Owner();
  // PageNo < PageCount, told without its division.
  if (PageNo < 0 || PageNo == INT32_MAX || owner.FPageSize <= 0 || int64_t(PageNo) * owner.FPageSize >= owner.Size())
    owner.FPageManager->RaiseError(os::Format(u"Loading page %d of storage \"%s\"", PageNo, owner.FName),
                                   u"Page no is invalid");
  TZelStoragePage* tile = FStorageTile;
  if (PageNo == FPageNo && tile != nullptr && !tile->IsStale() && owner.FStorage != nullptr &&
      tile->FMemorySize == owner.FStorage->PageMemorySize())
    return;
  FPageNo = PageNo;
  FetchPage(false);
}

void TZelStoragePageSite::InitPage(int32_t PageNo) {
  FPageNo = PageNo;
  FetchPage(true);
}

void TZelStoragePageSite::UnloadPage() {
  if (FClientStorage != nullptr) {
    Lock lock(FClientStorage->FPageManager->CriticalSection());
    ReleaseTile();
  }
  FPageNo = -1;
}

void TZelStoragePageSite::MovePage(int32_t PageNo) {
  if (PageNo == FPageNo) return;
  TZelClientStorage& owner = Owner();
  if (!owner.FWorkPage) RaiseAccessError(u"Storage is not open");
  TZelStoragePageSite& work = *owner.FWorkPage;
  work.LoadPage(FPageNo);
  InitPage(PageNo);
  CopyFrom(work, 0, GetPageSize(), 0);
  work.UnloadPage();
}

uint8_t* TZelStoragePageSite::SlowBytes(int32_t Offset, int32_t Count) {
  if (FStorageTile == nullptr || FStorageTile->IsStale()) {
    if (FPageNo < 0) RaiseAccessError(u"No page loaded");
    FetchPage(false);
    if (FStorageTile == nullptr)
      Owner().FPageManager->RaiseError(os::Format(u"Loading page %d of storage \"%s\"", FPageNo, Owner().FName),
                                       u"Page no is invalid");
  }
  if (Offset < 0 || Count < 0 || int64_t(Offset) + Count > Extent())
    RaiseAccessError(os::Format(u"%d bytes at offset %d lie outside the page", Count, Offset));
  return FStorageTile->Memory() + FTileOffset + Offset;
}

void TZelStoragePageSite::RaiseNoPage() { RaiseAccessError(u"No page loaded"); }

void TZelStoragePageSite::LinkModified(TZelStoragePage& Tile) {
  TZelClientStorage& owner = Owner();
  TZelPageManager& manager = *owner.FPageManager;
  Lock lock(manager.CriticalSection());
  if (Tile.ClientHdl() != TZelStoragePage::kClean) return;
  if (TZelStorage* storage = manager.StorageAt(Tile.FStorageHdl))
    manager.LinkModified(*storage, Tile, owner.FPageManClientHdl);
}

AnsiString TZelStoragePageSite::ReadWPAnsiString(int32_t Offset) {
  const uint16_t length = ReadInt16(Offset);
  const uint8_t* text = Bytes(Offset + 2, length);
  return AnsiString(reinterpret_cast<const char*>(text), length);
}

String TZelStoragePageSite::ReadWPWideString(int32_t Offset) {
  const uint16_t count = ReadInt16(Offset);
  const uint8_t* text = Bytes(Offset + 2, 2 * int32_t(count));
  String result(count, u'\0');
  std::memcpy(result.data(), text, 2 * size_t(count));
  return result;
}

void TZelStoragePageSite::WriteWPAnsiString(int32_t Offset, std::string_view S) {
  if (S.size() > 0xFFFF) RaiseAccessError(u"Text is longer than 65535 characters");
  const uint16_t length = uint16_t(S.size());
  uint8_t* p = Bytes(Offset, 2 + int32_t(length));  // checks the whole range before writing
  std::memcpy(p, &length, 2);
  std::memcpy(p + 2, S.data(), length);
  Modify();
}

void TZelStoragePageSite::WriteWPAnsiString(std::string_view S, int32_t& Offset) {
  WriteWPAnsiString(Offset, S);
  Offset += int32_t(S.size()) + 2;
}

void TZelStoragePageSite::WriteWPWideString(int32_t Offset, std::u16string_view S) {
  if (S.size() > 0xFFFF) RaiseAccessError(u"Text is longer than 65535 characters");
  const uint16_t count = uint16_t(S.size());
  uint8_t* p = Bytes(Offset, 2 + 2 * int32_t(count));
  std::memcpy(p, &count, 2);
  std::memcpy(p + 2, S.data(), 2 * size_t(count));
  Modify();
}

void TZelStoragePageSite::WriteWPWideString(std::u16string_view S, int32_t& Offset) {
  WriteWPWideString(Offset, S);
  Offset += 2 * int32_t(S.size()) + 2;
}

void TZelStoragePageSite::CopyTo(int32_t SourceOffset, void* Dest, int32_t Count, int32_t DestOffset) {
  const uint8_t* p = Bytes(SourceOffset, Count);
  if (Count > 0) std::memcpy(static_cast<uint8_t*>(Dest) + DestOffset, p, size_t(Count));
}

void TZelStoragePageSite::CopyFrom(const void* Source, int32_t SourceOffset, int32_t Count, int32_t DestOffset) {
  uint8_t* p = Bytes(DestOffset, Count);
  if (Count > 0) std::memcpy(p, static_cast<const uint8_t*>(Source) + SourceOffset, size_t(Count));
  Modify();
}

void TZelStoragePageSite::CopyFrom(TZelStoragePageSite& Source, int32_t SourceOffset, int32_t Count,
                                   int32_t DestOffset) {
  const uint8_t* from = Source.Bytes(SourceOffset, Count);
  uint8_t* to = Bytes(DestOffset, Count);
  // Both sites may be on one tile.
  if (Count > 0) std::memmove(to, from, size_t(Count));
  Modify();
}

void TZelStoragePageSite::Copy(int32_t FromOffset, int32_t ToOffset, int32_t Count) {
  const uint8_t* from = Bytes(FromOffset, Count);
  uint8_t* to = Bytes(ToOffset, Count);
  if (Count > 0) std::memmove(to, from, size_t(Count));
  Modify();
}

std::unique_ptr<TZelStoragePageSite> TZelStoragePageSite::CreateSibling() { return Owner().CreatePageSite(); }
