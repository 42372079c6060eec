// The compound file: a whole database kept as virtual files inside one host
// file, reached through the `TKxFileSystem` interface.
//
// Format. The host file is cut into tiles of 8192 bytes. Tile 0 starts with
// the header (magic, version, tile size, tile count, root directory size,
// free-list head, generation counter; ten lock bytes at 768..777 that only
// byte-range locks use) followed at byte 1024 by the allocation table: one
// signed 32-bit entry per tile naming the next tile of its chain, -1 for the
// last. The header and the table form the master file (chain from tile 0);
// the root directory is the chain from tile 1. A directory is a virtual file
// of 109-byte entries (name, flags, size, created, modified, first tile). All
// numbers are little-endian.
//
// Objects. `TKxCompoundFileImpl` is the engine of one open host file; every
// `TKxCompoundFileIntf` of the process that opens the same file (same device
// and inode) registers as a client of one shared engine. The engine keeps the
// loaded virtual files, each with its own cache of tiles, and writes changes
// back when the write lock is given up (commit), not at each write.
//
// Locking. Threads of a process are serialised by the engine's critical
// section, held from a granted BeginRead/BeginWrite to its EndRead/EndWrite.
// Processes are serialised by byte-range locks on the lock bytes: a reader
// holds one of them, a writer all ten; a generation counter in the header
// tells a process that another one changed the file, so it drops its cache.
// A lock thread per engine commits and releases idle locks every 50 ms.
// Lock order: the list of shared engines before an engine's critical
// section; so an interface is never opened or closed while its thread holds
// a begun read or write of another engine.
//
// Commits. Changes reach the host file in place, partly during a write
// session (a file grows by a tile, a file is cut or deleted, a cache is
// full) and the rest at the commit. Before a committed tile is overwritten or
// cut away for the first time in a session, its bytes go to an undo journal
// beside the host file ("<file>-journal", KxCompoundFileJournal.h); deleting
// the journal ends the commit. A journal found after a lock is taken belongs
// to a writer that died: the process rolls it back under the write lock
// before it reads anything, so every process sees only committed states. The
// rollback restores the old generation counter too, which is right: only
// the dead writer saw the state it had counted up to.
//
// Damaged files. Every tile number, size and offset read from the file is
// checked against the tile count before use; a damaged file raises
// `EKxCompoundFileError` naming the damage and is never read out of bounds.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/files/KxCompoundFileJournal.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelAssert.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

class TKxCompoundFileImpl;
class TKxCompoundFileThread;
namespace zel {
class FilePin;
}
class TKxVirtualFile;
class TKxMasterFile;
class TKxVirtualDirectory;

// Fatal and structural errors of the compound file.
class EKxCompoundFileError : public Exception {
 public:
  explicit EKxCompoundFileError(String Message, int16_t ACode = 0);
  static EKxCompoundFileError CreateZelFmt(int16_t ACode, std::u16string_view Format,
                                           std::initializer_list<os::FormatArg> Args);
  int16_t Code() const { return FCode; }

 private:
  int16_t FCode;
};

// State of a cached tile, a set of these bits.
enum TKxFilePageFlag : uint8_t {
  fpfUnused = 0x01,
  fpfNew = 0x02,       // no tile allocated yet
  fpfModified = 0x04,  // differs from the host file
  fpfLocked = 0x08,    // never released (the header tile)
};

// One cached tile of a virtual file.
struct TKxTileSlot {
  int32_t TileNo = INT32_MIN;  // negative for a new tile, 0x80000000 when unused
  int64_t StartPos = 0;        // position in the virtual file of the tile's first byte
  uint8_t Flags = fpfUnused;
  std::unique_ptr<uint8_t[]> Data;  // tile-size bytes
  TKxTileSlot* Next = nullptr;      // use order: the file's last slot is the most recent
  TKxTileSlot* Prev = nullptr;
  TKxTileSlot* Other = nullptr;     // next slot of the same hash bucket
};

enum TKxPhysicalLockType { pltNone, pltRead, pltWrite };

// Receives each defect the check finds: the caller's data, the owner of the
// tile concerned (a path, "<FAT>", "<Free list>" or "<UnassignedFileN>") and
// the message.
using TKxCompoundFileDefectEvent =
    std::function<void(void* Data, const String& Owner, const String& Message)>;

// The list of shared engines is process-wide state: built by the engine
// start-up (ZelStartup.h) and freed by its shut-down. Opening a compound
// file with shared access needs it.
void CreateSharedCompoundFiles();
void FreeSharedCompoundFiles();

// ---------------------------------------------------------------------------
// The file-system interface of a compound file. Paths use "\" ("/" is taken
// as "\" too); "\" and the empty path are the root. Handles start at 32.

class TKxCompoundFileIntf : public TKxFileSystem {
 public:
  explicit TKxCompoundFileIntf(const String& FileName = String());
  ~TKxCompoundFileIntf() override;

  // --- Settings; they may only change while the file is closed. ------------
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool SharedAccess() const { return FSharedAccess; }
  // Raises "Compound file is already open." while open.
  void SetSharedAccess(bool Value);
  char16_t Delimiter() const { return FDelimiter; }

  bool IsOpen() const { return FCompoundFileImpl != nullptr; }
  int32_t PageCount() { return GetPageCount(); }
  int32_t FreePagesCount() { return GetFreePagesCount(); }
  // The host open mode of the engine (2 read-write or 0 read-only, plus 0x40
  // unless exclusive).
  int32_t FileMode() const;

  // --- TKxFileSystem --------------------------------------------------------
  String GetBaseDirectory() override { return u"\\"; }
  int32_t GetPageSize() override;
  void SetPageSize(int32_t Size) override { FPageSize = Size; }
  void SetLastError(int32_t Code) override { FLastError = Code; }
  // Reading the last error resets it to 0.
  int32_t GetLastError() override;
  // Attaches to the shared engine of the file or opens a new one. Raises
  // EInOutError ("Cannot open file %s.", "Cannot lock file %s.", format
  // errors) or EKxCompoundFileError for a damaged file.
  void Open() override;
  // Releases every handle and detaches; the last client closes the engine,
  // which commits. Raises "Closing compound file with active lock." (and
  // changes nothing) while this interface still holds a begun read or write.
  void Close() override;
  bool SupportsExclusiveFiles() override { return false; }
  int32_t CreateFile(const String& Path) override;
  int32_t OpenFile(const String& Path, int32_t Mode) override;
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) override;
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override;
  int64_t GetFileSize(int32_t Handle) override;
  void SetFileSize(int32_t Handle, int64_t Size) override;
  bool EndOfFile(int32_t Handle, int64_t Position) override;
  void CloseFile(int32_t Handle) override;
  // The whole compound file's read or write lock (the range is not used):
  // 1 granted, 0 refused (last error 32), -1 invalid handle.
  int32_t LockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override;
  int32_t UnlockFile(int32_t Handle, bool ForWrite, int64_t Start, int64_t End) override;
  bool CreateDir(const String& Path) override;
  bool RemoveDir(const String& Path) override;
  bool FindFirstFile(const String& Pattern, int32_t Attributes, TKxFindFileRec& F) override;
  bool FindNextFile(TKxFindFileRec& F) override;
  void FindFileClose(TKxFindFileRec& F) override;
  bool DeleteFile(const String& Name) override;
  int32_t Clear() override { return 0; }
  bool RenameFile(const String& OldName, const String& NewName) override;
  String ExpandFileName(const String& Name) override;

  // --- The container as a whole ---------------------------------------------
  // Writes a new, empty compound file under FileName (replacing a file of
  // that name); raises EInOutError "Cannot create file %s.".
  void NewFile();
  // True when the host file starts with the magic, or cannot be opened.
  static bool IsCompoundFile(const String& FileName);
  // Copies every file into a fresh compound file, keeps the old one as the
  // ".bak" copy and reopens. Any failure leaves the original file in place
  // under its name (restored from the backup when needed) and open again.
  void Compress();
  // Checks a closed compound file; answers the number of defects.
  int32_t PerformCheck(const TKxCompoundFileDefectEvent& OnDefect, void* Data);
  // Copies a virtual file to a host file.
  void ExportFile(const String& Path, const String& HostTarget);
  // Copies the files of a directory whose names match the mask's file part
  // into a host directory. Recurse is not used.
  void ExportFiles(const String& Mask, const String& HostDirectory, bool Recurse);

  // --- Diagnostics ----------------------------------------------------------
  int32_t GetFirstPageNo(const String& Path);
  int32_t GetFreeListPage();
  int32_t GetFreePagesCount();
  int32_t GetPageCount();
  int32_t GetSuccessorPage(int32_t Tile);
  void GetPageData(int32_t Tile, std::vector<uint8_t>& Data);
  bool HasOpenFiles();

  // The client's read and write of the whole file; each granted begin is
  // ended once. A refused begin sets last error 32.
  bool BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();

  // The shared engine (none while closed), for diagnostics.
  TKxCompoundFileImpl* CompoundFileImpl() const { return FCompoundFileImpl; }

 private:
  class Section;

  void CheckOpen(bool ForWrite) const;
  void CheckClosed() const;
  TKxVirtualFile* FileOfHandle(int32_t Handle) const;
  int32_t AddHandle(TKxVirtualFile* File);
  void ExportVirtualFile(TKxVirtualFile& File, const String& HostTarget);
  bool FindMatch(TKxVirtualDirectory& Dir, int32_t From, TKxFindFileRec& F);

  TKxCompoundFileImpl* FCompoundFileImpl = nullptr;  // owned by its clients together
  int32_t FClientHdl = 0;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::vector<TKxVirtualFile*> FFileHandles;  // handle = index + 32
  char16_t FDelimiter = u'\\';
  int32_t FLastError = 0;
  int32_t FPageSize = 8192;
  String FFileName;
  bool FSharedAccess = true;
};

// ---------------------------------------------------------------------------
// The engine of one open host file, shared by the clients of a process.

class TKxCompoundFileImpl {
 public:
  TKxCompoundFileImpl(const String& FileName, bool ReadOnly, bool Exclusive);
  // Closes a file that is still open, without raising.
  ~TKxCompoundFileImpl();
  TKxCompoundFileImpl(const TKxCompoundFileImpl&) = delete;
  TKxCompoundFileImpl& operator=(const TKxCompoundFileImpl&) = delete;

  const String& FileName() const { return FFileName; }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  bool IsOpen() const { return FHandle != -1; }
  int32_t FileMode() const;
  int32_t TileCount() const;
  int32_t FreePagesCount();
  char16_t Delimiter() const { return FDelimiter; }
  int32_t PageSize() const { return FTileSize; }
  TKxPhysicalLockType PhysicalLockType();
  // The lock byte this process holds or last held for reading (768..777).
  int32_t LockPosition();
  // The host file's device and inode while open.
  bool SameFile(uint64_t Device, uint64_t Inode) const { return FDevice == Device && FInode == Inode; }

  // A client number (1 and up) for a new client.
  int32_t AddClient();
  // Frees the client's record. When it was the last client the engine leaves
  // the list of shared engines and closes; the answer is then true and the
  // caller frees the engine. An error of the close is handed back in Error.
  bool RemoveClient(int32_t Client, std::exception_ptr& Error);
  void Open(int32_t Client);
  void Close(int32_t Client);

  bool BeginRead(int32_t Client);
  void EndRead(int32_t Client);
  bool BeginWrite(int32_t Client);
  void EndWrite(int32_t Client);
  // Commits and gives up the byte-range lock when no client needs it.
  void ReleaseIdleLocks();
  void CommitAll();

 private:
  friend class TKxCompoundFileIntf;
  friend class TKxCompoundFileThread;
  friend class TKxVirtualFile;
  friend class TKxMasterFile;
  friend class TKxVirtualDirectory;
  friend class zel::FilePin;

  struct ClientRecord {
    int16_t Read = -1;
    int16_t Write = -1;
    bool InUse() const { return Read >= 0; }
  };
  struct DirEntry;

  // Every helper below runs under FCriticalSection, taken by the public
  // entry that calls it (debug builds check this with ZEL_ASSERT).
  ClientRecord& ClientOf(int32_t Client);
  bool OtherClientHolds(int32_t Client, bool Reads) const;
  bool AnyClientHolds(bool Reads) const;

  // Host file and byte-range locks.
  int32_t PhysicalLock(bool ForWrite);
  void PhysicalUnlock(bool ForWrite);
  bool DowngradeToRead();
  void ReadTile(int32_t Tile, uint8_t* Data);
  void WriteTile(TKxVirtualFile& File, TKxTileSlot& Slot);
  // The raw tile of the host file, for the journal (zeros beyond its end).
  void ReadHostTile(int32_t Tile, uint8_t* Data);
  // Writes a whole tile in place, never the lock bytes; FileStart names the
  // file in the error message.
  void WriteHostTile(int32_t Tile, const uint8_t* Data, int32_t FileStart);
  // Saves the committed bytes of a tile before it is first changed in a
  // session, starting the session's journal on its first change.
  void SaveCommitted(int32_t Tile);
  // Right after a byte-range lock was taken (the write lock when HoldsWrite):
  // rolls back the journal of a writer that died, taking the write lock
  // for that when only the read lock is held. False when the lock had to be
  // given up and could not be had again; nothing is held then. Raises for a
  // read-only engine that finds a journal, with nothing held.
  bool RecoverUnfinishedCommit(bool HoldsWrite);
  void RollBack();
  // Raises unless the journal on disk undoes this file's present state:
  // written for this file, and nothing committed since.
  void RefuseForeignJournal(const zel::CompoundJournal::Contents& Journal);
  // The generation counter of the header on disk.
  uint32_t HostGeneration();
  void WriteZeroTile(int32_t Tile);
  void TruncateHost();
  void RefreshIfChanged();
  void ReloadStructure();
  void ValidateHeader();
  void BuildMasterChain();
  [[noreturn]] void Damaged(const String& What) const;

  // Header fields, in the cached header tile.
  uint32_t HeaderU32(int Offset) const;
  void SetHeaderU32(int Offset, uint32_t Value);
  int32_t FreeListHead() const;
  void SetFreeListHead(int32_t Tile);
  void SetTileCount(int32_t Count);

  // Allocation table.
  int32_t ReadAllocEntry(int32_t Tile);
  void WriteAllocEntry(int32_t Tile, int32_t Next);
  int32_t NextChainTile(int32_t Tile);
  std::vector<int32_t> AllocTiles(int32_t ChainEnd, int64_t Count, std::vector<int32_t>* FromFreeList);
  int32_t AppendTile();
  void FreeChain(int32_t First);
  void SetSize(TKxVirtualFile& File, int64_t NewSize);

  // Directories and loaded files.
  void ReadEntry(TKxVirtualDirectory& Dir, int32_t Index, DirEntry& Entry);
  void WriteEntry(TKxVirtualDirectory& Dir, int32_t Index, const DirEntry& Entry);
  int32_t FindEntry(TKxVirtualDirectory& Dir, const AnsiString& Pattern, int32_t First, bool Wildcards);
  int32_t AddEntry(TKxVirtualDirectory& Dir, const AnsiString& Name, uint8_t Flags, int32_t FirstTile);
  void DeleteEntry(TKxVirtualDirectory& Dir, int32_t Index);
  void UpdateEntry(TKxVirtualFile& File);
  void ValidateEntry(const DirEntry& Entry) const;
  TKxVirtualFile* FindLoaded(TKxVirtualDirectory& Dir, int32_t Index) const;
  TKxVirtualFile* LoadVirtualFile(TKxVirtualDirectory& Dir, int32_t Index);
  void MaybeUnload(TKxVirtualFile* File);
  void Unload(TKxVirtualFile* File);
  void SweepUnused();
  void ReleaseFile(TKxVirtualFile* File);
  zel::FilePin OpenDirectory(const std::vector<String>& Parts, size_t Count);
  bool HasLoadedFiles() const;

  int32_t CheckStructure(const TKxCompoundFileDefectEvent& OnDefect, void* Data);

  String FFileName;
  int32_t FTileSize = 8192;
  int32_t FHandle = -1;
  TKxMasterFile* FMasterFile = nullptr;
  TKxVirtualDirectory* FRootDir = nullptr;
  std::vector<std::unique_ptr<TKxVirtualFile>> FVirtualFiles;  // 0 master, 1 root; empty places reused
  std::vector<ClientRecord> FLocks;
  int32_t FLockPosition = 768;
  TKxPhysicalLockType FPhysicalLockType = pltNone;
  bool FReadOnly;
  bool FExclusive;
  char16_t FDelimiter = u'\\';
  std::unique_ptr<TKxCompoundFileThread> FCompoundFileThread;
  TKxCriticalSection FCriticalSection;
  std::unique_ptr<TKxOSFileSystem> FHost;
  std::unique_ptr<zel::CompoundJournal> FJournal;  // while open
  TKxTileSlot* FHeaderSlot = nullptr;
  bool FInSharedList = false;
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
};

// ---------------------------------------------------------------------------
// Inside the compound file's own sources (KxCompoundFile*.cpp) only: the
// format's numbers, the virtual files with their tile caches, and the helpers
// more than one of those sources needs.

namespace zel::compound {

constexpr uint32_t kMagic = 0x39E47581;
constexpr int32_t kFormatVersion = 1;
constexpr int32_t kTileSize = 8192;
constexpr int64_t kHeaderSize = 1024;

// Header fields.
constexpr int kHdrMagic = 0;
constexpr int kHdrVersion = 4;
constexpr int kHdrTileSize = 8;
constexpr int kHdrTileCount = 12;
constexpr int kHdrRootSize = 16;
constexpr int kHdrFreeList = 20;
constexpr int kHdrGeneration = 24;
constexpr int kHeaderFieldsSize = 28;

// The lock bytes, 768..777, lie in a reserved block of the header that the
// engine never reads or writes.
constexpr int32_t kLockBytesStart = 768;
constexpr int32_t kLockBytesCount = 10;
constexpr int32_t kReservedEnd = 1024;

// Directory entries.
constexpr int32_t kEntrySize = 109;
constexpr int32_t kNameSize = 80;
constexpr int32_t kMaxNameLength = 79;
constexpr int kEntFlags = 80;
constexpr int kEntSize = 81;
constexpr int kEntCreated = 89;
constexpr int kEntModified = 97;
constexpr int kEntFirstTile = 105;
constexpr uint8_t kEntryIsDirectory = 0x01;

constexpr int32_t kNoTile = INT32_MIN;  // 0x80000000
constexpr int32_t kEndOfChain = -1;
constexpr int32_t kFirstHandle = 32;
constexpr int kHashBuckets = 100;

inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
inline uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }
inline void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}
inline double GetDouble(const uint8_t* p) {
  const uint64_t bits = GetU64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline void PutDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  PutU64(p, bits);
}

inline bool IsDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }

// The components of a path inside the compound file; empty components (a
// leading, doubled or trailing delimiter) are skipped.
std::vector<String> SplitPath(std::u16string_view path);
String JoinParts(const std::vector<String>& parts, size_t count);

// An entry name for a path component: 1 to 79 characters of the system code
// page. Answers 0, or the host error that refuses the name.
int32_t ToEntryName(const String& name, AnsiString& out);
String EntryNameToString(const AnsiString& name);

}  // namespace zel::compound

// Directory entries as they are stored.

struct TKxCompoundFileImpl::DirEntry {
  AnsiString Name;
  uint8_t Flags = 0;
  int64_t Size = 0;
  double Created = 0;
  double Modified = 0;
  int32_t FirstTile = zel::compound::kEndOfChain;

  bool IsDirectory() const { return (Flags & zel::compound::kEntryIsDirectory) != 0; }

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};


// ---------------------------------------------------------------------------
// Virtual files. Each keeps its own tiles cached in slots: a hash of 100
// buckets by tile position, a use list (oldest first) and a stack of unused
// slots for reuse. A slot flagged new has no tile yet; there is at most one,
// at the end of the file, because a new tile is only started after every
// dirty slot of the file has been written.

class TKxVirtualFile {
 public:
  TKxVirtualFile(TKxCompoundFileImpl& Owner, TKxVirtualDirectory* Directory, int32_t DirIndex)
      : FCompoundFile(Owner), FDirectory(Directory), FDirIndex(DirIndex) {}
  virtual ~TKxVirtualFile() = default;
  TKxVirtualFile(const TKxVirtualFile&) = delete;
  TKxVirtualFile& operator=(const TKxVirtualFile&) = delete;

  virtual bool IsDirectory() const { return false; }

  int64_t Size() {
    if (FSize < 0) LoadFromEntry();
    return FSize;
  }
  int32_t StartPage() {
    if (FSize < 0) LoadFromEntry();
    return FStartPageNo;
  }

  int32_t ReadData(void* Buffer, int32_t Count, int64_t Position);
  int32_t WriteData(const void* Buffer, int32_t Count, int64_t Position);
  // Writes every new or modified slot, oldest first; with Release every slot
  // that is not locked is released afterwards.
  void CommitSlots(bool Release);
  virtual void Flush();
  // Releases, without writing, the slots at or beyond Position.
  void DropSlotsFrom(int64_t Position);
  // Forgets every cached tile and the size (another process changed the file).
  virtual void Forget();
  bool NeedsFlush() const { return FEntryDirty || HasDirtySlots(); }
  bool HasDirtySlots() const;
  // The last tile of the chain; -1 for a file without tiles.
  virtual int32_t LastTile();
  void ResetCursor() {
    FCursorIndex = -1;
    FCursorTile = -1;
  }
  // A zeroed slot for a tile whose content does not come from the host.
  TKxTileSlot* NewZeroSlot(int32_t Tile, int64_t StartPos) {
    TKxTileSlot* slot = LoadSlot(Tile, StartPos, false);
    slot->Flags |= fpfModified;
    return slot;
  }
  TKxTileSlot* GetSlot(int64_t StartPos);

  TKxCompoundFileImpl& FCompoundFile;
  TKxVirtualDirectory* FDirectory;
  int32_t FDirIndex;
  int32_t FStartPageNo = zel::compound::kEndOfChain;
  int64_t FSize = -1;
  bool FEntryDirty = false;  // size or first tile differ from the entry
  int32_t FRefCount = 0;     // open handles
  int32_t FPinCount = 0;     // loaded children and running operations
  int32_t FDepth = 0;

  // The slot machinery; the engine uses it for the header tile and the table.
  virtual void LoadFromEntry();
  virtual int32_t CalcTileNo(int64_t Position);
  TKxTileSlot* FindSlot(int64_t StartPos) const;
  TKxTileSlot* LoadSlot(int32_t TileNo, int64_t StartPos, bool Read);
  void ReleaseSlot(TKxTileSlot* Slot);
  void Touch(TKxTileSlot* Slot);
  void Evict();
  static int Bucket(int64_t StartPos) {
    return int((StartPos / zel::compound::kTileSize) % zel::compound::kHashBuckets);
  }

  TKxTileSlot* FFirstSlot = nullptr;     // oldest slot in use
  TKxTileSlot* FLastPageSlot = nullptr;  // most recently used slot
  std::array<TKxTileSlot*, zel::compound::kHashBuckets> FPageSlotHashList{};
  std::vector<std::unique_ptr<TKxTileSlot>> FSlots;
  std::vector<TKxTileSlot*> FUnusedSlots;
  int FSlotsInUse = 0;
  bool FCommitting = false;
  // The last tile found along the chain, so walks continue from there.
  int64_t FCursorIndex = -1;
  int32_t FCursorTile = -1;
};

// The header and the allocation table. Its chain is kept as a list, built
// when the header is read and extended when the table grows.
class TKxMasterFile : public TKxVirtualFile {
 public:
  explicit TKxMasterFile(TKxCompoundFileImpl& Owner) : TKxVirtualFile(Owner, nullptr, -1) {
    FStartPageNo = 0;
    FDepth = -1;
  }
  void Flush() override;
  void Forget() override;
  int32_t LastTile() override { return FChain.empty() ? zel::compound::kEndOfChain : FChain.back(); }
  std::vector<int32_t> FChain;

  void LoadFromEntry() override;
  int32_t CalcTileNo(int64_t Position) override;
};

class TKxVirtualDirectory : public TKxVirtualFile {
 public:
  using TKxVirtualFile::TKxVirtualFile;
  bool IsDirectory() const override { return true; }
  bool IsRoot() const { return FDirectory == nullptr; }
  void Flush() override;
  void LoadFromEntry() override;
};


// ---------------------------------------------------------------------------
// A loaded virtual file kept loaded while an operation uses it. Releasing the
// pin unloads a file that nothing else holds (no I/O, so it cannot fail).

namespace zel {
class FilePin {
 public:
  FilePin() = default;
  FilePin(TKxCompoundFileImpl& Engine, TKxVirtualFile* File) : engine_(&Engine), file_(File) {
    if (file_) ++file_->FPinCount;
  }
  FilePin(FilePin&& other) noexcept : engine_(other.engine_), file_(other.file_) { other.file_ = nullptr; }
  FilePin& operator=(FilePin&& other) noexcept {
    if (this != &other) {
      Reset();
      engine_ = other.engine_;
      file_ = other.file_;
      other.file_ = nullptr;
    }
    return *this;
  }
  FilePin(const FilePin&) = delete;
  FilePin& operator=(const FilePin&) = delete;
  ~FilePin() { Reset(); }

  void Reset() {
    if (!file_) return;
    TKxVirtualFile* file = file_;
    file_ = nullptr;
    --file->FPinCount;
    engine_->MaybeUnload(file);
  }
  TKxVirtualFile* get() const { return file_; }
  TKxVirtualDirectory* dir() const { return static_cast<TKxVirtualDirectory*>(file_); }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  TKxCompoundFileImpl* engine_ = nullptr;
  TKxVirtualFile* file_ = nullptr;
};
}  // namespace zel


// ---------------------------------------------------------------------------
// Holds a begun read or write of the interface's client for one operation.
// A refused begin leaves last error 32.
class TKxCompoundFileIntf::Section {
 public:
  Section(TKxCompoundFileIntf& Intf, bool Write)
      : FEngine(Intf.FCompoundFileImpl), FClient(Intf.FClientHdl), FWrite(Write) {
    FGranted = Write ? FEngine->BeginWrite(FClient) : FEngine->BeginRead(FClient);
    if (!FGranted) Intf.FLastError = zel::kErrorSharingViolation;
  }
  ~Section() {
    if (!FGranted) return;
    try {
      if (FWrite)
        FEngine->EndWrite(FClient);
      else
        FEngine->EndRead(FClient);
    } catch (const std::exception& e) {
      os::HandleException(e);
    }
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  explicit operator bool() const { return FGranted; }

 private:
  TKxCompoundFileImpl* FEngine;
  int32_t FClient;
  bool FWrite;
  bool FGranted = false;
};
