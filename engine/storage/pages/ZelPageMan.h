// The page manager: one process-wide cache of file tiles for every table file
// of the engine, and the two classes through which storage code reads and
// writes its files page by page.
//
// Layers, bottom up:
//  - `TZelPageManager` (one per process, `GetPageManager`) keeps the named
//    file systems of the open databases, the open storage files (`TZelStorage`)
//    and one cache of tiles (`TZelStoragePage`) shared by all of them. A tile
//    is the file system's page (8192 bytes on host files); a cache tile may
//    span several consecutive tiles when the page size of its file is larger.
//    The cache is bounded by the sum of the shares its clients registered;
//    when it is full, a clean unpinned tile makes room, and its memory is
//    reused for the new one. The tiles that may make room wait in a list in
//    order of entry; one used again meanwhile is only marked and gets a
//    second turn (a clock), so a cache hit visits no other tile. Tiles a
//    storage gives up go to spare lists per size class and are recycled.
//    Tile memory comes from the page manager's pool of large blocks
//    (ZelTileMemory.h).
//    A tile is read only as far as its pages are used: a site on one 4096-
//    byte page of an 8192-byte tile reads that page alone, and the rest is
//    read when another page of it is wanted or before the tile is written
//    (tiles of encrypted storages are read whole, as they are decrypted
//    whole).
//  - `TZelClientStorage` is one client's handle on one storage file: it fixes
//    the page size in which the client sees the file and creates, opens,
//    flushes, undoes and invalidates.
//  - `TZelStoragePageSite` is a cursor on one page of a client storage: it
//    pins the cache tile that holds the page and reads and writes typed
//    values at byte offsets inside the page.
//
// B-trees, data files, index files and memo/blob files reach their files only
// through client storages and page sites. A typical use:
//
//   TZelClientStorage storage(GetPageManager(), nullptr, SessionHdl, &fs);
//   storage.SetName(u"customer.idx");
//   storage.SetPageSize(4096);
//   storage.Open(false, false);                    // or NewStorage()
//   auto site = storage.ReadPage(0);               // pinned until unloaded
//   int32_t n = site->ReadInt32(10);
//   site->WriteInt32(10, n + 1);                   // marks the tile modified
//   storage.Flush();                               // modified tiles to the file
//   site.reset();                                  // unpins
//   storage.Close();
//
// A flush is atomic per storage file on host files: the tiles it writes go
// first, as they will lie on disk, into a journal beside the file (the
// file's name and ".jnl"); then they are written in place; then the
// journal's header is cleared (the file itself goes when the storage is
// closed). A process killed during the in-place writes leaves a complete
// journal, which whoever opens the file next writes again before anyone
// reads a page; one killed while writing the journal leaves an incomplete
// one (its length or checksum disagrees), which is dropped, so the file
// keeps its last flushed state. `TZelClientStorage::Recover` does the same
// for a storage already open, when the table's lock protocol finds that a
// dead session held the write lock. Several files flushed together through a
// `TZelFlushGroup` (a table's data, index, memo and blob files) reach the
// disk as one step: their journals count only once a marker beside the
// first file holds the group's tag (see ZelPageManJournal.cpp).
//
// Files on disk hold cipher text when the storage is encrypted; the cache
// always holds plain bytes. Every tile is encrypted in blocks of the tile
// size, each block on its own, so the file format does not depend on the
// page size.
//
// Threads. The page manager is used by every session thread and by each
// catalog's unlock thread. One re-entrant critical section guards the
// registry, the storage list, the hash chains, the modified lists, the spare
// lists, the list of tiles that may make room, which parts of each tile are read
// and the cache size. Page sites read and write tile bytes without it; a
// site checks its tile's state (an atomic) and only on a change enters the
// section to fetch another tile or page (a part of a tile is read under the
// section, before any site can be on a page in it). So:
//  - any number of threads may read pages while another flushes the same
//    storage: a flush encrypts a copy of each tile, never the tile itself;
//  - writes to a storage must be serialised by the caller against other
//    writers and against flushes of that storage (the table layer does this
//    with its table locks);
//  - one page site is used by one thread at a time, and so is one client
//    storage's `MovePage` (it shares the storage's work site).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxUtils.h"
#include "engine/storage/pages/ZelTileMemory.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TZelPageManager;
class TZelClientStorage;
class TZelStoragePageSite;
class TZelFlushGroup;

// Errors of the page manager: the message is the action, ": " and the reason.
class EZelPageManager : public Exception {
 public:
  using Exception::Exception;
};
// "Storage "%s" not found"
class EZelPMStorageNotFound : public EZelPageManager {
 public:
  using EZelPageManager::EZelPageManager;
};
// The file cannot be opened, or not in the way asked for.
class EZelPMStorageAccessDenied : public EZelPageManager {
 public:
  using EZelPageManager::EZelPageManager;
};

// Where the page manager's log lines go: severity (1 error, 2 warning,
// 3 information), the subsystem text "Page Manager", and the message. A
// general log file (TKxLog) is attached through a small function that passes
// the three on; without a sink nothing is logged.
using TZelPageManagerLog = std::function<void(int16_t Severity, const String& SubSystem, const String& Message)>;

// The size classes of the spare lists are multiples of this.
inline constexpr int32_t kZelTileSizeClass = 8192;

// ---------------------------------------------------------------------------
// One cache tile. Made and recycled only by the page manager; storage code
// meets it only through page sites.

class alignas(64) TZelStoragePage {
 public:
  // States besides a client handle (> 0, modified by that client).
  static constexpr int32_t kClean = 0;
  // Must be read again before use: into a new tile, never in place (sites of
  // other sessions may be reading it), so a stale tile leaves the cache with
  // its last site.
  static constexpr int32_t kStale = -1;

  explicit TZelStoragePage(TZelPageManager* PageManager, int32_t MemorySize);
  // Gives the memory back to the page manager's pool, under its lock.
  ~TZelStoragePage();
  TZelStoragePage(const TZelStoragePage&) = delete;
  TZelStoragePage& operator=(const TZelStoragePage&) = delete;

  // The state may be read without the page manager's lock.
  int32_t ClientHdl() const { return FClientHdl.load(std::memory_order_acquire); }
  bool IsStale() const { return ClientHdl() == kStale; }
  bool IsModified() const { return ClientHdl() > 0; }
  // The following hold still while the tile is pinned.
  int32_t StorageHdl() const { return FStorageHdl; }
  int32_t TileNo() const { return FTileNo; }
  int32_t MemorySize() const { return FMemorySize; }
  uint8_t* Memory() const { return FMemory; }
  // Pin count; read it under the page manager's lock.
  int32_t Locks() const { return FLocks; }
  // The memory is loaded in up to 64 equal segments; bit i set: segment i
  // holds the file's bytes.
  static constexpr uint64_t kAllLoaded = ~uint64_t(0);
  // Whether every byte of the memory holds the file's (or the cache's)
  // bytes; read it under the page manager's lock.
  bool IsLoaded() const { return FLoaded == kAllLoaded; }

 private:
  friend class TZelPageManager;
  friend class TZelStoragePageSite;
  friend class TZelStorage;

  void SetState(int32_t Value) { FClientHdl.store(Value, std::memory_order_release); }
  // Back to the spare state: clean, no storage, no links; memory kept.
  void ResetForSpare();

  // What finding, pinning and passing over a tile reads lies in its first
  // cache line (the class is aligned to one): the tile that makes room has
  // been unused longest, and each line of it is a trip to memory.
  std::atomic<int32_t> FClientHdl{kClean};
  int32_t FStorageHdl = 0;
  int32_t FTileNo = 0;
  int32_t FMemorySize;
  int32_t FLocks = 0;
  // The rest is kept under the page manager's lock.
  bool FInHash = false;  // in its storage's hash chain
  // The list of tiles that may make room (cached, clean, not pinned when
  // they entered it), in order of entry; Referenced: pinned again since.
  bool FInLru = false;
  bool FReferenced = false;
  uint8_t* FMemory;  // from the page manager's tile memory pool
  TZelStoragePage* FNextInHash = nullptr;
  TZelStoragePage* FLruPrev = nullptr;
  TZelStoragePage* FLruNext = nullptr;
  uint64_t FLoaded = 0;  // segments read from the file (kAllLoaded: all)
  // Second line. Off the modified list the link is nullptr.
  TZelPageManager* FPageManager;
  TZelStoragePage* FNextModified = nullptr;
  // Moved by every Modify of a site on the tile (see
  // TZelStoragePageSite::Stamp). Writers of one page are serialised by the
  // table's locks; readers only compare it, so relaxed order is enough.
  std::atomic<uint64_t> FChanges{0};
};

// ---------------------------------------------------------------------------
// One open storage file, shared by all client storages that opened it.

class TZelStorage {
 public:
  TZelStorage(TKxFileSystem* FileSystem, const String& Name, int32_t FileHdl, int64_t FileSize,
              std::unique_ptr<TZelEncryption> Encryption);
  ~TZelStorage();
  TZelStorage(const TZelStorage&) = delete;
  TZelStorage& operator=(const TZelStorage&) = delete;

  // The name of the first opener, for messages; the storage is found by
  // its file's identity where the file system knows one.
  const String& Name() const { return FName; }
  TKxFileSystem* FileSystem() const { return FFileSystem; }
  bool HasIdentity() const { return FHasIdentity; }
  const zel::FileIdentity& Identity() const { return FIdentity; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  int32_t FileHdl() const { return FFileHdl; }
  TZelEncryption* Encryption() const { return FEncryption.get(); }
  int32_t RefCounter() const { return FRefCounter; }
  int32_t BucketCount() const { return static_cast<int32_t>(FCachedPages.size()); }
  // Tile size, page size and tile count may be read without the lock.
  int32_t TileSize() const { return FTileSize; }
  int32_t PageSize() const { return FPageSize.load(std::memory_order_acquire); }
  int32_t TileCount() const { return FTileCount.load(std::memory_order_acquire); }
  // 1 when a tile holds at least a page, else page size div tile size.
  int32_t TilesPerPage() const { return FTilesPerPage.load(std::memory_order_acquire); }
  // The memory of the cache tile that holds a page: tiles per page x tile
  // size. Both are kept with the page size (SetPageSize), so the checks
  // made at every page access need no division.
  int32_t PageMemorySize() const { return FPageMemorySize.load(std::memory_order_acquire); }
  // Tiles of a file of FileSize bytes (the last one may be partial).
  int32_t TilesOfSize(int64_t FileSize) const;

 private:
  friend class TZelPageManager;
  friend class TZelClientStorage;
  friend class TZelStoragePageSite;
  friend class TZelFlushGroup;

  void SetPageSize(int32_t Value) {
    const int32_t tilesPerPage = FTileSize >= Value ? 1 : Value / FTileSize;
    FTilesPerPage.store(tilesPerPage, std::memory_order_release);
    FPageMemorySize.store(tilesPerPage * FTileSize, std::memory_order_release);
    FPageSize.store(Value, std::memory_order_release);
  }
  void SetTileCount(int32_t Value) { FTileCount.store(Value, std::memory_order_release); }
  // The bucket count is a power of two that grows with the tiles cached.
  TZelStoragePage*& Bucket(int32_t TileNo) { return FCachedPages[size_t(uint32_t(TileNo)) & (FCachedPages.size() - 1)]; }
  // Puts Tile at the end of its hash chain; the buckets double when they
  // hold a tile for every four buckets.
  void LinkInHash(TZelStoragePage& Tile);
  // Takes Tile out of its hash chain, which must hold it.
  void UnlinkFromHash(TZelStoragePage& Tile);

  String FName;
  TKxFileSystem* FFileSystem;  // not owned
  bool FHasIdentity = false;
  zel::FileIdentity FIdentity;
  bool FReadOnly = false;
  bool FExclusive = false;
  int32_t FFileHdl;
  std::unique_ptr<TZelEncryption> FEncryption;
  int32_t FTileSize;
  std::atomic<int32_t> FTileCount{0};
  std::atomic<int32_t> FPageSize{0};
  // Follow FPageSize: one tile until it is set.
  std::atomic<int32_t> FTilesPerPage{1};
  std::atomic<int32_t> FPageMemorySize{0};
  // log2 of the tile size, -1 when it is no power of two: the tile of a
  // position by a shift.
  int32_t FTileShift = -1;
  int32_t FRefCounter = 0;
  std::vector<TZelStoragePage*> FCachedPages;  // hash chain heads
  int32_t FHashedTiles = 0;                    // tiles in the hash chains
  TZelStoragePage* FFirstModifiedPage = nullptr;
  int32_t FJournalHdl = -1;  // the flush journal, opened at the first flush
  String FJournalName;       // its exact host path; empty: flushes keep no journal
  // The marker of the flush groups this storage anchors (a table's data
  // file), opened at the first group flush.
  int32_t FMarkerHdl = -1;
  String FMarkerName;
};

// A change of a host file outside the cache (a table's rollback log) that a
// flush group makes in the same step as its pages: Bytes at Position, then
// the size set to NewSize (-1: kept). It rides in the anchor's journal, so a
// kill leaves it made exactly when the group's pages are.
struct TZelFileWrite {
  TKxFileSystem* FileSystem = nullptr;  // with Handle: how the writer reaches the file
  int32_t Handle = -1;
  std::string HostPath;  // how a replay reaches it (canonical, UTF-8)
  int64_t Position = 0;
  std::vector<uint8_t> Bytes;
  int64_t NewSize = -1;
};

// A named file system registered with the page manager, which owns it.
class TZelFileSystemEntry {
 public:
  TZelFileSystemEntry(const String& Name, std::unique_ptr<TKxFileSystem> FileSystem);
  const String& Name() const { return FName; }
  TKxFileSystem* FileSystem() const { return FFileSystem.get(); }
  int32_t ReferenceCounter() const { return FReferenceCounter; }
  void AddReference() { ++FReferenceCounter; }
  // True when no reference is left.
  bool ReleaseReference() { return --FReferenceCounter < 1; }

 private:
  String FName;
  std::unique_ptr<TKxFileSystem> FFileSystem;
  int32_t FReferenceCounter = 0;
};

// ---------------------------------------------------------------------------

class TZelPageManager {
 public:
  TZelPageManager();
  // Frees the spare tiles, the storages (closing their files; modified tiles
  // are not written) and the registered file systems.
  ~TZelPageManager();
  TZelPageManager(const TZelPageManager&) = delete;
  TZelPageManager& operator=(const TZelPageManager&) = delete;

  // --- File-system registry ---------------------------------------------------
  // Registers FileSystem under Name (compared as the engine compares names)
  // and takes it over: true. When a file system of that name is registered
  // already, it gains a reference, the one passed in is freed and the answer
  // is false. Either way Registered is the registered file system; each
  // successful call is one reference, given back with ReleaseFileSystem.
  bool AddFileSystem(const String& Name, std::unique_ptr<TKxFileSystem> FileSystem, TKxFileSystem*& Registered);
  // The file system registered under Name with one more reference, or
  // nullptr.
  TKxFileSystem* GetFileSystem(const String& Name);
  // Gives one reference back; the last closes the file system and frees it.
  // An unregistered file system raises EZelPageManager.
  void ReleaseFileSystem(TKxFileSystem* FileSystem);

  // --- Cache limit --------------------------------------------------------------
  // Each client (a catalog, under its session handle) adds its share in KB to
  // the cache limit, and takes it off again.
  void RegisterClient(int32_t ClientHdl, int32_t CacheSizeKB);
  void UnregisterClient(int32_t ClientHdl, int32_t CacheSizeKB);

  // --- Storages (used by TZelClientStorage) ------------------------------------
  // Creates (or empties) the file and opens it as a new storage with one
  // reference; the storage handle.
  int32_t CreateStorage(TKxFileSystem* FileSystem, const String& Name, TKxCryptor* Cryptor);
  // Opens the file, or adds a reference to the storage already open on it
  // (same file-system object, same file: same device and inode on host
  // files, whatever the spelling of the name; the same name as the engine
  // compares names where the file system knows no identity). Raises
  // EZelPMStorageNotFound or EZelPMStorageAccessDenied.
  int32_t OpenStorage(TKxFileSystem* FileSystem, const String& Name, TKxCryptor* Cryptor, bool Exclusive,
                      bool ReadOnly);
  // Gives one reference back; the last drops the storage's tiles (modified
  // ones unwritten) and closes its file.
  void ReleaseStorage(int32_t ClientHdl, int32_t StorageHdl);
  // The valid cached tile TileNo of the storage, read from the file when not
  // cached. TileCount is the storage's tiles per page.
  TZelStoragePage* ReadStorageTile(int32_t ClientHdl, int32_t StorageHdl, int32_t TileCount, int32_t TileNo);
  // A zero-filled tile TileNo for a page not in the file yet; the storage's
  // tile count grows to cover it.
  TZelStoragePage* NewStorageTile(int32_t ClientHdl, int32_t StorageHdl, int32_t TileCount, int32_t TileNo);
  // Reopens the storage's file (read-write, shared) so that the file system
  // records its size and time.
  void UpdateStorageDir(int32_t StorageHdl);
  // The open storage of a handle; nullptr for 0 or a closed one.
  TZelStorage* Storage(int32_t StorageHdl);

  void SetLog(TZelPageManagerLog Log);

  // Whether a flush waits for the disk at its two barriers (journal written;
  // file written) and a replay before it deletes the journal. Off by
  // default: without it a flush survives a killed process, not a power cut
  // (see the flush journal's notes in ZelPageManJournal.cpp).
  void SetSyncFlushes(bool Value);
  bool SyncFlushes();
  // Locked by whoever writes or replays a journal; journal contents stay
  // below it.
  static constexpr int64_t kJournalLiveByte = 0x7FFFFFF0;
  // The journal of the storage file Name reaches: the file's canonical host
  // path (links resolved, components spelt as on disk) and ".jnl", so that
  // every spelling of one file finds one journal. Empty where the file
  // system keeps no journal (or the file is not there).
  String JournalName(TKxFileSystem* FileSystem, const String& StorageName);
  // Whether the journal of the storage holds a flush that has not been
  // completed (it may be under way in another process).
  bool JournalPending(TKxFileSystem* FileSystem, const String& Journal);

  // Logs Action (severity 3) and raises EZelPageManager "Action: Reason".
  [[noreturn]] void RaiseError(const String& Action, const String& Reason);

  // The critical section; re-entrant.
  TKxCriticalSection& CriticalSection() { return FCriticalSection; }

  // --- Figures (each taken under the lock) ---------------------------------
  int64_t CacheLimit();
  int64_t CacheSize();
  // Spare tiles of size class k (tiles of k x 8192 bytes).
  int32_t SpareTileCount(int32_t SizeClass);
  int32_t StorageSlotCount();
  // Open storages (slots in use).
  int32_t OpenStorageCount();
  // Cache tiles held by storages (in hash chains).
  int32_t CachedTileCount(int32_t StorageHdl);
  // Whether the cached valid tile TileNo of the storage holds all its bytes
  // (false when it is not cached).
  bool IsTileLoaded(int32_t StorageHdl, int32_t TileNo);

 private:
  friend class TZelStoragePage;
  friend class TZelClientStorage;
  friend class TZelStoragePageSite;
  friend class TZelFlushGroup;

  // What a walk over a storage's tiles does with one tile: true removes it
  // to the spare lists.
  using TileRule = std::function<bool(TZelStoragePage&)>;

  void Log(int16_t Severity, const String& Message);
  // Storage without entering the section, for callers that hold it.
  TZelStorage* StorageAt(int32_t StorageHdl);
  TZelStorage& StorageOf(int32_t StorageHdl);
  int32_t AddStorage(std::unique_ptr<TZelStorage> Storage);
  // The handle of the storage open on the file Name reaches, or 0.
  int32_t FindOpenStorage(TKxFileSystem* FileSystem, const String& Name);
  // Records the identity of the file open on the storage's handle.
  void TakeIdentity(TZelStorage& Storage);
  // The handle of another open storage on the same file, or 0.
  int32_t FindSameFile(const TZelStorage& Storage);
  // The helpers below change the hash chains, modified lists, spare lists
  // and cache size, so they run under the page manager's lock (debug builds
  // check it in the ones that touch shared lists first).
  // Runs Rule over every tile of the hash chains; removed tiles go to the
  // spare lists, and the modified list keeps only tiles still modified.
  void WalkStorageTiles(TZelStorage& Storage, const TileRule& Rule);
  void DropStorageTiles(TZelStorage& Storage);
  void InvalidateStorageTiles(TZelStorage& Storage);
  void UndoStorageTiles(TZelStorage& Storage);
  void TruncateStorageTiles(TZelStorage& Storage, int32_t TileCount);
  // Writes the storage's modified tiles, in one step as far as a killed
  // process can tell (through the journal).
  void FlushStorage(TZelStorage& Storage);
  // Marks the storage's modified tiles clean after they were written.
  void MarkFlushed(TZelStorage& Storage);
  // The handle of an open storage.
  int32_t StorageHandleOf(const TZelStorage& Storage) const;
  // Sets the file's size, writes Tiles in place (sorted by position) and,
  // with SyncFlushes, syncs the file; false on a failure.
  // Writes (nullptr: none) go first.
  bool WriteInPlace(TZelStorage& Storage, std::vector<TZelStoragePage*>& Tiles, int64_t NewSize,
                    const std::vector<TZelFileWrite>* Writes = nullptr);
  // Makes one file write through the writer's handle; false on a failure.
  bool ApplyFileWrite(const TZelFileWrite& Write);
  // Makes a file write a journal holds (replay): the file is opened by its
  // host path; one that is gone is skipped. False on a failure.
  bool ReplayFileWrite(const uint8_t* Payload, int32_t Size, int64_t Position);
  // One member of a group flush: its tiles and its size afterwards.
  struct TGroupMember {
    TZelStorage* Storage;
    std::vector<TZelStoragePage*> Tiles;
    int64_t NewSize;
    const std::vector<TZelFileWrite>* Writes = nullptr;  // the anchor's: the group's file writes
  };
  // Writes what the members of Group deferred: through one group journal
  // when two or more have tiles, else as lone flushes.
  void CommitGroup(TZelFlushGroup& Group);
  // The group flush itself (ZelPageManJournal.cpp): each member's journal,
  // the marker naming them (the commit point), in place, journals cleared,
  // marker cleared. The tiles stay modified; raises on a failure.
  void WriteGroupAtomically(TZelStorage& Anchor, std::vector<TGroupMember>& Members);
  // Completes the group flush the anchor's marker still names: replays the
  // journals of the members that are not in Members (open here or not).
  void CompleteEarlierGroup(TZelStorage& Anchor, const std::vector<TGroupMember>& Members);
  // Whether the marker file Marker holds Tag (a committed group flush).
  bool MarkerHolds(const String& Marker, const uint8_t* Tag);
  // A tag no earlier group flush of any process used.
  void NextGroupTag(uint8_t* Tag);
  // What ReplayJournal found.
  enum class TJournalOutcome { None, InUse, Replayed, Discarded };
  // Completes or drops the journal of the file open on FileHdl. A journal
  // another live process holds (replaying or flushing) is waited for about
  // a second, then left alone: InUse.
  // Raises EZelPageManager when a complete journal cannot be written.
  TJournalOutcome ReplayJournal(TKxFileSystem* FileSystem, const String& StorageName, const String& Journal,
                                int32_t FileHdl);
  // Writes Tiles through the journal: journal, barrier, in place, barrier,
  // journal deleted. NewSize (-1: unchanged) is the file's size afterwards.
  // The tiles stay modified; raises on a failure.
  void WriteTilesAtomically(TZelStorage& Storage, std::vector<TZelStoragePage*>& Tiles, int64_t NewSize,
                            const std::vector<TZelFileWrite>* Writes = nullptr);
  // Writes the journal of Tiles through the storage's journal handle, which
  // holds the journal's live byte. A member of a group flush passes the
  // group's tag and the marker's host path (UTF-8).
  // File writes (Writes, nullptr: none) follow the tiles as records of
  // their own.
  void WriteJournal(TZelStorage& Storage, const std::vector<TZelStoragePage*>& Tiles, int64_t NewSize,
                    const std::vector<TZelFileWrite>* Writes, const uint8_t* Tag = nullptr,
                    const std::string& Marker = {});
  // Opens (or creates) the storage's journal once, shared with other
  // processes, and takes its live byte; false when another process still
  // holds it after a few tries a millisecond apart.
  bool LockJournal(TZelStorage& Storage);
  // The same for any file beside the storage that keeps a live byte (the
  // journal, a group marker): Handle is opened, or created like the
  // storage's file, and checked to be the file Name names.
  bool LockLiveFile(TZelStorage& Storage, const String& Name, int32_t& Handle);
  // Replays or drops what the journal open on Handle holds, its live byte
  // held; the outcome. Journal is its host path: its file writes must name
  // files in the same folder, or the replay is refused and the journal kept.
  TJournalOutcome ReplayFrom(TKxFileSystem& FileSystem, int32_t Handle, const String& StorageName,
                             const String& Journal, int32_t FileHdl);
  // Closes the storage's files; the journal is deleted when it holds nothing
  // and no other process has it open.
  void CloseStorageFiles(TZelStorage& Storage);
  // The tile bytes as they lie on disk (encrypted when the storage is).
  const uint8_t* DiskBytes(TZelStorage& Storage, TZelStoragePage& Tile);
  // Clean tiles may hold what the file held before a replay changed it.
  void ForgetCleanTiles(TZelStorage& Storage);
  // Writes one tile (an encrypted copy when the storage is encrypted); false
  // when the file system did not take all of it.
  bool SaveTile(TZelStorage& Storage, TZelStoragePage& Tile);
  void UnlinkModified(TZelStorage& Storage, TZelStoragePage& Tile);
  void LinkModified(TZelStorage& Storage, TZelStoragePage& Tile, int32_t ClientHdl);
  // The tile's number and everything hanging on it are forgotten: out of its
  // hash chain (it must be in it), off the modified list, to the spare lists.
  void RemoveTile(TZelStorage& Storage, TZelStoragePage& Tile);
  // One pin less. A stale tile, or one whose size no longer fits its
  // storage, goes to the spare lists when nobody pins it any more.
  void UnpinTile(TZelStoragePage& Tile, bool SizeStillFits);
  // One pin more.
  void PinTile(TZelStoragePage& Tile);
  // Puts a cached, clean, unpinned tile at the end of the list of tiles
  // that may make room, and takes a tile that leaves the cache off it; a
  // pinned or modified tile stays until the sweep meets it.
  void UpdateLru(TZelStoragePage& Tile);
  void UnlinkLru(TZelStoragePage& Tile);
  // The clean unpinned tile that entered the list first and was not used
  // since (a used one goes to the end once), left in place; nullptr when
  // there is none.
  TZelStoragePage* NextToMakeRoom();
  // Moves that tile to the spare lists; false when there is none.
  bool EvictLeastUsed();

  // ReadStorageTile for a page site: only the bytes From .. From + Count - 1
  // of the tile need to hold the file's.
  TZelStoragePage* FindStorageTile(TZelStorage& Storage, int32_t StorageHdl, int32_t TileCount, int32_t TileNo,
                                   int32_t From, int32_t Count);
  TZelStoragePage* LoadStorageTile(TZelStorage& Storage, int32_t StorageHdl, int32_t TileCount, int32_t TileNo,
                                   int32_t From, int32_t Count);
  // Reads the segments of bytes From .. From + Count - 1 that the tile does
  // not hold yet (all of them when the storage is encrypted, decrypted); a
  // short read leaves zeros after the end of the file. False when the file
  // system fails.
  bool LoadTileBytes(TZelStorage& Storage, TZelStoragePage& Tile, int32_t From, int32_t Count);
  // The rest of a tile read in part, before the whole tile is written.
  void CompleteTile(TZelStorage& Storage, TZelStoragePage& Tile);
  void EncryptTile(TZelStorage& Storage, uint8_t* Memory, int32_t Size);
  void DecryptTile(TZelStorage& Storage, uint8_t* Memory, int32_t Size);

  // Makes room before a tile of Needed bytes is taken (0: after the limit
  // was lowered).
  void CheckCacheSize(int64_t Needed);
  void TrimFreeTiles();
  // Every clean, unpinned tile of the open storages to the spare lists.
  void RecountCache();
  // Whether a spare tile of exactly MemorySize bytes is there.
  bool HasSpareTile(int32_t MemorySize) const;
  // Frees one spare tile of another size than Except (0: of any size);
  // false when there is none.
  bool FreeSpareTile(int32_t Except);
  std::unique_ptr<TZelStoragePage> GetFreeTile(int32_t MemorySize);
  // A tile of MemorySize bytes for new contents, room made first: the one
  // that makes room itself when it has that size and no spare does.
  std::unique_ptr<TZelStoragePage> TakeTile(int32_t MemorySize);
  void PutFreeTile(std::unique_ptr<TZelStoragePage> Tile);
  void PutFreeTile(TZelStoragePage* Tile) { PutFreeTile(std::unique_ptr<TZelStoragePage>(Tile)); }

  // First, so that it outlives every tile.
  zel::TileMemoryPool FTileMemory;
  TKxObjectList<TZelFileSystemEntry> FFileSystems{true};
  TKxObjectList<TZelStorage> FStorages{true};
  std::vector<std::vector<std::unique_ptr<TZelStoragePage>>> FTileCaches;
  TKxCriticalSection FCriticalSection;
  TZelPageManagerLog FLog;
  // The group collecting deferred flushes (its thread holds the lock).
  TZelFlushGroup* FOpenGroup = nullptr;
  uint64_t FGroupBase = 0;  // drawn once, with the counter: group tags
  uint64_t FGroupCounter = 0;
  int64_t FCacheLimit = 0;
  int64_t FCacheSize = 0;
  TZelStoragePage* FLruFirst = nullptr;  // the next to make room, unless used since
  TZelStoragePage* FLruLast = nullptr;
  std::vector<uint8_t> FSaveBuffer;     // encrypted copy of the tile being written
  std::vector<uint8_t> FJournalBuffer;  // the part of a journal not written yet
  bool FSyncFlushes = false;
  // Creates, opens and deletes journals by their exact host names: a
  // journal named like another file's in another letter case is not this
  // file's. Their handles are host descriptors, written, locked and closed
  // through the storage's own file system.
  TKxOSFileSystem FJournalFiles;
};

// The process's page manager, made on first use. Engine shut-down frees it;
// storages and sites must be closed by then.
TZelPageManager& GetPageManager();
// Frees the page manager now (engine shut-down does this).
void FreePageManager();

// The mode TKxFileSystem::OpenFile gets for a storage: 16 exclusive
// read-only, 18 exclusive read-write, 64 shared read-only, 66 shared
// read-write.
int32_t StorageOpenMode(bool Exclusive, bool ReadOnly);

// ---------------------------------------------------------------------------
// A client's handle on one storage file.

class TZelClientStorage {
 public:
  // ClientHdl (the session handle, above 0) marks the tiles this client
  // modifies. The cryptor (nullptr: no encryption) and the file system are
  // used, not owned, and must outlive the storage.
  TZelClientStorage(TZelPageManager& PageManager, TKxCryptor* Cryptor, int32_t ClientHdl, TKxFileSystem* FileSystem);
  // Closes first when open. Page sites still alive lose their storage: they
  // answer every access with EZelPageManager.
  ~TZelClientStorage();
  TZelClientStorage(const TZelClientStorage&) = delete;
  TZelClientStorage& operator=(const TZelClientStorage&) = delete;

  TZelPageManager& PageManager() const { return *FPageManager; }
  TKxFileSystem* FileSystem() const { return FFileSystem; }
  TKxCryptor* Cryptor() const { return FCryptor; }
  int32_t ClientHdl() const { return FPageManClientHdl; }
  int32_t StorageHdl() const { return FStorageHdl; }
  // Page size of this client in bytes; 0 until set or opened.
  int32_t PageSize() const { return FPageSize; }
  const String& Name() const { return FName; }
  // Set before NewStorage or Open.
  void SetName(const String& Value) { FName = Value; }

  // Flags of the first opener of the file; false while closed.
  bool ReadOnly() const;
  bool Exclusive() const;
  // Tile count x tile size; 0 while closed.
  int64_t Size() const { return FStorage == nullptr ? 0 : int64_t(FStorage->TileCount()) * FStorage->TileSize(); }
  // Size divided by the page size, rounded up; 0 while closed.
  int32_t PageCount() const;

  // Creates the file. A page size of 0 becomes the tile size; the storage
  // takes this client's page size.
  void NewStorage();
  // Opens the file. A storage open already keeps its page size and this
  // client adopts it; otherwise the client's page size (the tile size when
  // 0) becomes the storage's. Raises EZelPMStorageNotFound or
  // EZelPMStorageAccessDenied and stays closed then.
  void Open(bool ReadOnly, bool Exclusive);
  // Unloads every page site of this client and gives the storage back. A
  // closed storage may be opened again; its page sites stay usable.
  void Close();
  bool IsOpen() const { return FStorageHdl != 0; }

  // Writes the modified tiles of all clients of the file. The file's size
  // becomes tile count x tile size first (unless read-only), which cuts a
  // file shortened by SetPageCount.
  void Flush();
  // Forgets the modified tiles: unpinned ones are dropped, pinned ones are
  // reread at their next use. The tile count is taken from the file again.
  void Undo();
  // After another process changed the file: every tile is dropped or, when
  // pinned, reread at its next use. The tile count is taken from the file.
  void Invalidate();
  // Completes a flush that a dead session left half done: replays the
  // storage's complete journal (an incomplete one is dropped) and, when it
  // replayed one, forgets the cached tiles as Invalidate does. The table calls it when its
  // lock protocol finds that a dead session held the write lock, with the
  // write lock held, before it reads a page. True when a journal was
  // replayed.
  bool Recover();
  void UpdateDir();

  // Sets this client's page size, and the storage's when open; a change of
  // tiles per page invalidates the cached tiles, and a change of the page
  // size moves this client's sites to their page numbers in the new layout
  // at their next access. The page size must divide the tile size or be a
  // multiple of it.
  void SetPageSize(int32_t Bytes);
  // Sets the number of pages: the file grows or shrinks at the next Flush.
  // Tiles past a new end are dropped, or made stale when pinned or modified.
  void SetPageCount(int32_t Pages);

  // Page sites owned by the caller, which must free them (or let this
  // storage's destructor detach them).
  std::unique_ptr<TZelStoragePageSite> CreatePageSite();
  // A site on page PageNo, which may lie past the end of the file.
  std::unique_ptr<TZelStoragePageSite> NewPage(int32_t PageNo);
  // A site on the existing page PageNo.
  std::unique_ptr<TZelStoragePageSite> ReadPage(int32_t PageNo);

  // Raw bytes of the file, bypassing the cache and encryption; the file
  // system's answer (bytes moved, or negative).
  int32_t ReadDirect(void* Buffer, int32_t Size, int64_t Position);
  int32_t WriteDirect(const void* Buffer, int32_t Size, int64_t Position);
  // A closed client storage with the same page manager, file system and
  // client handle (no cryptor, page size 0).
  std::unique_ptr<TZelClientStorage> CreateSibling() const;

 private:
  friend class TZelStoragePageSite;

  void AttachStorage(int32_t StorageHdl);
  void RereadTileCount();
  void RegisterSite(TZelStoragePageSite* Site);
  void UnregisterSite(TZelStoragePageSite* Site);
  // Open storage or an EZelPageManager naming Action.
  TZelStorage& OpenStorageFor(const String& Action);

  TZelPageManager* FPageManager;
  TKxFileSystem* FFileSystem;  // not owned
  TKxCryptor* FCryptor;        // not owned
  int32_t FPageSize = 0;
  int32_t FPageManClientHdl;
  int32_t FStorageHdl = 0;
  String FName;
  std::unique_ptr<TZelStoragePageSite> FWorkPage;
  TZelStorage* FStorage = nullptr;           // the open storage (the handle's)
  std::vector<TZelStoragePageSite*> FSites;  // every live site, under the lock
};

// ---------------------------------------------------------------------------
// A flush of several storage files (a table's data, index, memo and blob
// files) that reaches the disk as one step, as far as a killed process can
// tell. While the group is open, the Flush of every storage with a journal
// is deferred into it; Commit writes them all:
//
//   TZelFlushGroup group(dataFile);   // the anchor: the marker lies beside it
//   dataFile.Flush(); index.Flush();  // deferred: the tiles stay modified
//   group.Commit();                   // all of them, or (killed) none
//
// The group holds the page manager's lock from construction to destruction,
// so no other thread's flush is deferred into it. A group whose anchor keeps
// no journal (a compound file, which commits as a whole) defers nothing.
// Writes of other host files (AddFileWrite: a table's rollback log) go in
// the anchor's journal and land exactly when the group's pages do. A
// group not committed leaves the deferred tiles modified, as a failed flush
// does.
class TZelFlushGroup {
 public:
  explicit TZelFlushGroup(TZelClientStorage& Anchor);
  ~TZelFlushGroup();
  TZelFlushGroup(const TZelFlushGroup&) = delete;
  TZelFlushGroup& operator=(const TZelFlushGroup&) = delete;
  // Writes every deferred flush; raises EZelPageManager on a failure.
  void Commit();
  // Whether flushes are deferred into this group (its anchor keeps a
  // journal); only then does AddFileWrite take anything.
  bool Collecting() const { return FCollecting; }
  // A change of another host file (on a file system that writes in place)
  // that Commit makes with the pages: it lands exactly when they do. The
  // file is reached through Handle by the writer and by Name's host path by
  // a replay. Raises EZelPageManager when Name has no host path.
  void AddFileWrite(TKxFileSystem& FileSystem, int32_t Handle, const String& Name, int64_t Position,
                    std::vector<uint8_t> Bytes, int64_t NewSize);
  // The same for a file whose canonical host path the caller knows (a file
  // it holds open, whose path it looked up once): no look-up per flush.
  void AddHostFileWrite(TKxFileSystem& FileSystem, int32_t Handle, std::string HostPath, int64_t Position,
                        std::vector<uint8_t> Bytes, int64_t NewSize);
  // The canonical host path of Name, empty when its file system writes
  // nowhere a replay could reach by path.
  static std::string HostPathOf(TKxFileSystem& FileSystem, const String& Name);

 private:
  friend class TZelPageManager;
  TZelPageManager& FPageManager;
  std::unique_lock<TKxCriticalSection> FLock;
  int32_t FAnchorHdl = 0;
  std::vector<int32_t> FMembers;  // storage handles, in the order flushed
  std::vector<TZelFileWrite> FFileWrites;
  bool FCollecting = false;
};

// ---------------------------------------------------------------------------
// A cursor on one page of a client storage.
//
// Offsets are bytes from the start of the page; numbers are little-endian.
// An access outside the page, or while the site is on no page, raises
// EZelPageManager, so a damaged file cannot make storage code read or write
// outside its page.

class TZelStoragePageSite {
 public:
  // Sites are made by TZelClientStorage (CreatePageSite, NewPage, ReadPage)
  // or by CreateSibling.
  explicit TZelStoragePageSite(TZelClientStorage& ClientStorage);
  // Unpins its tile.
  ~TZelStoragePageSite();
  TZelStoragePageSite(const TZelStoragePageSite&) = delete;
  TZelStoragePageSite& operator=(const TZelStoragePageSite&) = delete;

  // nullptr once the client storage was destroyed.
  TZelClientStorage* ClientStorage() const { return FClientStorage; }
  // -1 when the site is on no page.
  int32_t PageNo() const { return FPageNo; }
  int32_t TileOffset() const { return FTileOffset; }
  TZelStoragePage* StorageTile() const { return FStorageTile; }

  // Places the site on an existing page: 0 <= PageNo < PageCount, else
  // "Loading page %d of storage "%s": Page no is invalid".
  void LoadPage(int32_t PageNo) {
    // Already there: nothing to fetch (the common case of a tree's path
    // and header pages, asked for again by every operation).
    if (!StaysOnPage(PageNo)) LoadOtherPage(PageNo);
  }
  // Places the site on a page that may lie past the end of the file; the
  // page count then grows to cover it. The bytes of a page that is new to
  // the file are zeros; those of an existing page are the file's.
  void InitPage(int32_t PageNo);
  void UnloadPage();
  // Copies the current page to PageNo (placed with InitPage) and stays
  // there; the old page is unchanged.
  void MovePage(int32_t PageNo);

  // Inline: a header's counts are read and written at every row.
  int8_t ReadInt8(int32_t Offset) { return Read<int8_t>(Offset); }
  uint16_t ReadInt16(int32_t Offset) { return Read<uint16_t>(Offset); }
  int32_t ReadInt32(int32_t Offset) { return Read<int32_t>(Offset); }
  // Store the low 8, 16 or 32 bits and mark the page modified.
  void WriteInt8(int32_t Offset, int32_t Value) { Write(Offset, uint8_t(Value)); }
  void WriteInt16(int32_t Offset, int32_t Value) { Write(Offset, uint16_t(Value)); }
  void WriteInt32(int32_t Offset, int32_t Value) { Write(Offset, Value); }
  // A 16-bit length n at Offset, then n bytes.
  AnsiString ReadWPAnsiString(int32_t Offset);
  // A 16-bit character count n at Offset, then n UTF-16 code units.
  String ReadWPWideString(int32_t Offset);
  // Longer texts than 65535 units raise EZelPageManager. The second forms
  // advance Offset past what they wrote.
  void WriteWPAnsiString(int32_t Offset, std::string_view S);
  void WriteWPAnsiString(std::string_view S, int32_t& Offset);
  void WriteWPWideString(int32_t Offset, std::u16string_view S);
  void WriteWPWideString(std::u16string_view S, int32_t& Offset);
  // Count page bytes from SourceOffset to Dest + DestOffset.
  void CopyTo(int32_t SourceOffset, void* Dest, int32_t Count, int32_t DestOffset);
  // Count bytes of Source + SourceOffset to the page at DestOffset.
  void CopyFrom(const void* Source, int32_t SourceOffset, int32_t Count, int32_t DestOffset);
  void CopyFrom(TZelStoragePageSite& Source, int32_t SourceOffset, int32_t Count, int32_t DestOffset);
  // Moves bytes within the page; the ranges may overlap.
  void Copy(int32_t FromOffset, int32_t ToOffset, int32_t Count);
  // Marks the page's tile modified by this client (a tile modified already,
  // by any client, stays as it is).
  void Modify() {
    TZelStoragePage* tile = FStorageTile;
    if (tile == nullptr) RaiseNoPage();
    tile->FChanges.store(tile->FChanges.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // Modified by any client, or stale: nothing to do. Only the step from
    // clean to modified touches the modified list, under the lock.
    if (tile->ClientHdl() == TZelStoragePage::kClean) LinkModified(*tile);
  }

  // The page's first byte, and the byte at Offset (Offset may be the page
  // size: the end). Valid while the site stays on the page; writes through
  // them must be followed by Modify.
  uint8_t* GetMemory() {
    // The site's own valid tile: no check is left to make.
    const TZelStoragePage* tile = FStorageTile;
    return tile != nullptr && !tile->IsStale() ? tile->Memory() + FTileOffset : Bytes(0, 0);
  }
  uint8_t* GetAddress(int32_t Offset) { return Bytes(Offset, 0); }
  // The address of Count bytes at Offset of page PageNo when the site
  // stands on that page and LoadPage would keep it there (StaysOnPage)
  // and the bytes lie within the page's memory; nullptr in every other
  // case, where the caller goes the long way (LoadPage, then CopyTo or
  // CopyFrom). Writes through it must be followed by Modify. The checks
  // are LoadPage's and Bytes's, without their calls.
  uint8_t* BytesIfOnPage(int32_t PageNo, int32_t Offset, int32_t Count) {
    if (!StaysOnPage(PageNo) || Offset < 0 || Count < 0 || int64_t(Offset) + Count > Extent()) return nullptr;
    return FStorageTile->Memory() + FTileOffset + Offset;
  }
  int32_t GetPageSize() const;

  // What the site shows now, to tell later without reading the page again
  // that its bytes are the same: Unchanged holds while the site has stayed
  // on the same valid tile (never let go of it, so nothing read it afresh
  // or gave it to another page) and no site has marked that tile modified
  // since. Every write marks it (Modify), and a change of the file from
  // outside makes the tile stale.
  struct Stamp {
    const TZelStoragePage* Tile = nullptr;
    uint64_t Placement = 0;
    uint64_t Changes = 0;
  };
  Stamp GetStamp() const {
    const TZelStoragePage* tile = FStorageTile;
    return tile == nullptr ? Stamp{} : Stamp{tile, FPlacements, tile->FChanges.load(std::memory_order_relaxed)};
  }
  bool Unchanged(const Stamp& Before) const {
    const TZelStoragePage* tile = FStorageTile;
    return tile != nullptr && tile == Before.Tile && FPlacements == Before.Placement && !tile->IsStale() &&
           tile->FChanges.load(std::memory_order_relaxed) == Before.Changes;
  }
  // A new site on the same client storage.
  std::unique_ptr<TZelStoragePageSite> CreateSibling();

 private:
  friend class TZelClientStorage;

  // LoadPage past its fast path: checks PageNo and fetches its tile.
  void LoadOtherPage(int32_t PageNo);
  // Places the site on FPageNo; AllowNew lets it make a page past the end.
  // FPageNo is set before, so a site that cannot be placed lets go of the
  // tile it stood on: kept, it would answer for the new page number with
  // the former page's bytes.
  void FetchPage(bool AllowNew);
  // Unpins the tile, if any, taking the lock (the owner must be there).
  void LetGoOfTile();
  // Slow part of FetchPage, under the page manager's lock.
  void FetchPageLocked(TZelStorage& Storage, int32_t TileNo, int32_t MemorySize, int32_t Offset, bool AllowNew);
  // Unpins the tile, if any; page number kept. Under the lock.
  void ReleaseTile();
  // Address of Count page bytes at Offset, after refetching a stale tile.
  // The site's own valid tile is checked inline; the rest goes the long
  // way (SlowBytes).
  uint8_t* Bytes(int32_t Offset, int32_t Count) {
    const TZelStoragePage* tile = FStorageTile;
    // A site holding a tile has its client storage: Close lets go of every
    // site's tile before the storage goes.
    if (tile != nullptr && !tile->IsStale() && Offset >= 0 && Count >= 0 && int64_t(Offset) + Count <= Extent())
      return tile->Memory() + FTileOffset + Offset;
    return SlowBytes(Offset, Count);
  }
  uint8_t* SlowBytes(int32_t Offset, int32_t Count);
  template <typename T>
  T Read(int32_t Offset) {
    T value;
    std::memcpy(&value, Bytes(Offset, int32_t(sizeof(T))), sizeof(T));
    return value;
  }
  template <typename T>
  void Write(int32_t Offset, T Value) {
    std::memcpy(Bytes(Offset, int32_t(sizeof(T))), &Value, sizeof(T));
    Modify();
  }
  // Modify's step from clean to modified, under the lock.
  void LinkModified(TZelStoragePage& Tile);
  [[noreturn]] void RaiseNoPage();
  // Whether the site stands on page PageNo, within the file, on a valid
  // tile of the storage's layout: where LoadPage leaves it as it is. The
  // plain fields are read before the atomic ones, so that each is read
  // once.
  bool StaysOnPage(int32_t PageNo) const {
    const TZelStoragePage* tile = FStorageTile;
    const TZelClientStorage* owner = FClientStorage;
    if (PageNo != FPageNo || tile == nullptr || owner == nullptr) return false;
    const TZelStorage* storage = owner->FStorage;
    const int32_t pageSize = owner->FPageSize;
    if (storage == nullptr || PageNo < 0 || PageNo == INT32_MAX || pageSize <= 0) return false;
    const int32_t tileSize = storage->FTileSize;
    const int32_t memorySize = tile->FMemorySize;
    return !tile->IsStale() && int64_t(PageNo) * pageSize < int64_t(storage->TileCount()) * tileSize &&
           memorySize == storage->PageMemorySize();
  }
  // Bytes the page offers from its start (the page size, cut at the end of
  // the tile memory).
  int32_t Extent() const { return std::min(FClientStorage->FPageSize, FStorageTile->FMemorySize - FTileOffset); }
  [[noreturn]] void RaiseAccessError(const String& Reason);
  TZelClientStorage& Owner() {
    if (FClientStorage == nullptr) RaiseNoOwner();
    return *FClientStorage;
  }
  [[noreturn]] void RaiseNoOwner();

  TZelClientStorage* FClientStorage;  // not owned
  int32_t FPageNo = -1;
  int32_t FTileOffset = 0;
  TZelStoragePage* FStorageTile = nullptr;
  // Counts the tiles the site has been placed on and let go of (Stamp).
  uint64_t FPlacements = 0;
};
