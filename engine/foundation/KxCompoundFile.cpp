// The compound file: format, virtual files with their tile caches, the
// engine with its process locks and lock thread, and the file-system
// interface. KxCompoundFile.h describes the format and the locking.

#include "engine/foundation/KxCompoundFile.h"

#include "engine/foundation/KxCompoundFileJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"
#include "platform/os/OsTime.h"

namespace zel {
namespace {

// Read back from the first four header bytes in little-endian order; ValidateHeader and
// IsCompoundFile compare against it, and NewFile writes it.
constexpr uint32_t kMagic = 0x39E47581;
// ValidateHeader refuses a file whose version is above this one; an equal or lower version is
// accepted.
constexpr int32_t kFormatVersion = 1;
// Tile t lies at host offset t * 8192, so a tile count of 2 covers 16384 host bytes;
// ValidateHeader refuses any other stored tile size.
constexpr int32_t kTileSize = 8192;
// The allocation table follows the header inside the master file, with tile t's entry at byte 1024
// + 4t. Tile 2000's entry, at 9024, falls in the master file's second tile at offset 832, so the
// first table tile holds 1792 entries and every later one 2048.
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
// A writer locks all ten bytes and a reader locks one. Both a read-write handle (an exclusive
// lock) and a read-only handle (a shared lock plus a probe) keep every other handle off that byte,
// so at most ten engines read at once and a writer excludes all of them.
constexpr int32_t kLockBytesCount = 10;
// The reserved block runs from 768 to 1024. ReadHostTile zeros it and WriteHostTile skips it, so
// tile 0 always moves in two parts around it.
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

// Stored where no tile is meant: an empty free list, a table entry freed at the end of the file, a
// deleted entry's first tile, and a slot that has no tile yet. Wherever a chain is followed, it
// ends the chain like any other negative value.
constexpr int32_t kNoTile = INT32_MIN;  // 0x80000000
constexpr int32_t kEndOfChain = -1;
// Handle 32 is FFileHandles[0], 33 the next and so on; FileOfHandle subtracts this base.
constexpr int32_t kFirstHandle = 32;
// A slot's bucket is its tile index within the file modulo 100. Positions 0 and 819200 both land
// in bucket 0 and are told apart by StartPos along the Other links.
constexpr int kHashBuckets = 100;
// Tiles a file keeps cached before the least recently used one is written
// (when dirty) and released: bounds memory for large files.
constexpr int kMaxCachedSlots = 1024;
// PhysicalLock tries this many extra times, sleeping between attempts (for a read lock, between
// full passes over the ten bytes), before it reports a sharing violation.
constexpr int kLockRetries = 100;
constexpr int kLockThreadIntervalMs = 50;

// Every number in the file is little-endian, whatever the host's byte order.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }
uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}
// A date is stored as the bit pattern of the double, low 32 bits first, so it round-trips exactly
// through PutDouble.
double GetDouble(const uint8_t* p) {
  const uint64_t bits = GetU64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
void PutDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof d);
  PutU64(p, bits);
}

bool IsDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }

// The components of a path inside the compound file; empty components (a
// leading, doubled or trailing delimiter) are skipped.
std::vector<String> SplitPath(std::u16string_view path) {
  // Example: "\\a//b\\" gives {"a", "b"}. "\\" or an empty path gives no components, which callers
  // take to mean the root.
  std::vector<String> parts;
  String part;
  for (char16_t c : path) {
    if (IsDelimiter(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Rebuilds a path from the first count parts: {"a", "b"} with count 2 gives "\\a\\b", and count 0
// gives "\\". RenameFile compares two of these to see whether both names lie in one directory.
String JoinParts(const std::vector<String>& parts, size_t count) {
  String out;
  for (size_t i = 0; i < count; ++i) out += u"\\" + parts[i];
  return out.empty() ? String(u"\\") : out;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Only a..z are folded, so two names differing only in the case of a letter outside ASCII stay
// different. FindEntry uses this for every lookup by name.
bool SameNameAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// An entry name for a path component: 1 to 79 characters of the system code
// page. Answers 0, or the host error that refuses the name.
int32_t ToEntryName(const String& name, AnsiString& out) {
  // An empty component answers file-not-found. A name the code page cannot represent, or one
  // holding a NUL that would end the stored name early, answers invalid-parameter. The 79 limit
  // counts code-page bytes, not characters.
  if (name.empty()) return kErrorFileNotFound;
  if (!os::TryStringToAnsi(name, os::AnsiCodePage(), out) || out.find('\0') != AnsiString::npos)
    return kErrorInvalidParameter;
  if (out.size() > size_t(kMaxNameLength)) return kErrorFilenameTooLong;
  return 0;
}

String EntryNameToString(const AnsiString& name) { return os::AnsiToString(name); }

// The packed local date and time of the original host for a date-time; 0
// for a value outside 1980..2107 or no valid date at all.
int32_t DateTimeToFileDate(double value) {
  // After 1980 is taken off, the year must fit seven bits (0..127), which is why the first value
  // refused lies in 2108.
  TDateTime low, high;
  if (!std::isfinite(value) || !TryEncodeDate(1980, 1, 1, low) || !TryEncodeDate(2108, 1, 1, high) ||
      value < low || value >= high)
    return 0;
  int year, month, day, hour, min, sec, msec;
  try {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
  } catch (const Exception&) {
    return 0;
  }
  // Year - 1980 goes in bits 25..31, month in 21..24, day in 16..20, hour in 11..15, minute in
  // 5..10 and seconds halved in 0..4, so 47 seconds are stored as 23, that is 46 seconds.
  return int32_t(uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
                 uint32_t(hour) << 11 | uint32_t(min) << 5 | uint32_t(sec / 2));
}

// Turns any exception into text. The lock thread uses it because it must not let an exception
// leave it, and Close raises the message later.
String ExceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return os::Utf8ToString(e.what());
  } catch (...) {
    return u"Unknown error";
  }
}

// The byte-range locks of the protocol are open-file-description locks on
// the engine's host descriptor: they belong to the handle, conflict between
// two handles even of one process, and die with the process. A read-only
// handle cannot hold an exclusive lock; it holds a shared one and checks that
// no other handle holds anything there, which excludes every other owner the
// same way.
bool TryLockBytes(int fd, bool writable, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = writable ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  // The call is repeated only when a signal interrupts it. F_OFD_SETLK never waits, so a
  // conflicting lock held elsewhere makes it fail at once.
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return false;
  if (writable) return true;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  // F_OFD_GETLK answers F_UNLCK when no other open file description holds a lock that conflicts
  // with the probe's write lock. The handle's own shared lock does not count, so this shows
  // whether the range is free of every other owner.
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) return true;
  fl.l_type = F_UNLCK;
  // Another owner holds the range, so the shared lock just taken is given back and a failed
  // attempt leaves nothing behind.
  fcntl(fd, F_OFD_SETLK, &fl);
  return false;
}

void UnlockBytes(int fd, off_t start, off_t length) {
  // To fcntl a length of 0 means up to the end of the file. So an empty range, which
  // DowngradeToRead produces when the read byte is the first or the last, is skipped.
  if (length <= 0) return;
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
  }
}

// The process-wide list of shared engines, behind its lock. The pointer is
// set by the engine start-up and cleared by the shut-down; engines still
// open then stay with their clients.
std::mutex gSharedListLock;
// Open scans it, under gSharedListLock, for an engine of the same host file; RemoveClient takes an
// engine out when its last client leaves.
std::unique_ptr<std::vector<TKxCompoundFileImpl*>> gSharedList;

}  // namespace
}  // namespace zel

using namespace zel;

void CreateSharedCompoundFiles() {
  std::lock_guard guard(gSharedListLock);
  // A second call keeps the existing list and the engines in it.
  if (!gSharedList) gSharedList = std::make_unique<std::vector<TKxCompoundFileImpl*>>();
}

void FreeSharedCompoundFiles() {
  std::lock_guard guard(gSharedListLock);
  // The engines still listed are neither closed nor freed here.
  gSharedList.reset();
}

// ---------------------------------------------------------------------------
// EKxCompoundFileError

EKxCompoundFileError::EKxCompoundFileError(String Message, int16_t ACode)
    : Exception(std::move(Message)), FCode(ACode) {}

EKxCompoundFileError EKxCompoundFileError::CreateZelFmt(int16_t ACode, std::u16string_view Format,
                                                        std::initializer_list<os::FormatArg> Args) {
  // Formats the message from Format and Args, then builds the error with code ACode.
  return EKxCompoundFileError(os::FormatV(Format, std::vector<os::FormatArg>(Args)), ACode);
}

// ---------------------------------------------------------------------------
// The lock thread: every 50 ms, when the engine's critical section is free,
// commits and gives up the byte-range locks no client needs any more. An
// exception ends the thread; the engine raises it again when it closes.

class TKxCompoundFileThread {
 public:
  // The engine is held by reference, so it must outlive the thread; Close and the engine's
  // destructor stop and join the thread before the engine goes.
  explicit TKxCompoundFileThread(TKxCompoundFileImpl& CompoundFile) : FCompoundFile(CompoundFile) {}
  ~TKxCompoundFileThread() {
    Terminate();
    WaitFor();
  }
  TKxCompoundFileThread(const TKxCompoundFileThread&) = delete;
  TKxCompoundFileThread& operator=(const TKxCompoundFileThread&) = delete;

  // The thread uses this object and the engine until WaitFor returns, so Terminate and WaitFor
  // must both run before either is freed.
  void Start() { FThread = std::thread([this] { Execute(); }); }
  void Terminate() {
    std::lock_guard guard(FMutex);
    // Set under FMutex so the thread cannot miss it between testing the flag and starting to wait.
    FTerminated = true;
    FWake.notify_all();
  }
  void WaitFor() {
    if (FThread.joinable()) FThread.join();
  }
  bool Failed() const { return FFailed; }
  const String& ErrorMessage() const { return FErrorMessage; }

 private:
  void Execute() {
    std::unique_lock lock(FMutex);
    while (!FTerminated) {
      // Wakes after 50 ms, or earlier when Terminate sets the flag.
      FWake.wait_for(lock, std::chrono::milliseconds(kLockThreadIntervalMs), [this] { return FTerminated; });
      if (FTerminated) break;
      // FMutex is let go while the engine works, so Terminate never has to wait for a commit.
      lock.unlock();
      std::exception_ptr error;
      // TryEnter fails whenever another thread holds the engine's section, and that includes every
      // begun read or write of another thread. Idle locks are therefore only released while no
      // client is working, and a failed attempt is simply repeated 50 ms later.
      if (FCompoundFile.FCriticalSection.TryEnter()) {
        try {
          FCompoundFile.ReleaseIdleLocks();
        } catch (...) {
          error = std::current_exception();
        }
        FCompoundFile.FCriticalSection.Leave();
      }
      lock.lock();
      if (error) {
        FFailed = true;
        FErrorMessage = ExceptionText(error);
        // The loop ends at the first failure; Close turns FErrorMessage into an
        // EKxCompoundFileError and raises it.
        break;
      }
    }
  }

  TKxCompoundFileImpl& FCompoundFile;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FTerminated = false;
  bool FFailed = false;
  String FErrorMessage;
};

// ---------------------------------------------------------------------------
// Directory entries as they are stored.

struct TKxCompoundFileImpl::DirEntry {
  // The code-page bytes of the name without its padding NULs; an empty name marks a free entry.
  AnsiString Name;
  uint8_t Flags = 0;
  int64_t Size = 0;
  double Created = 0;
  double Modified = 0;
  // A negative value, kEndOfChain or kNoTile, means the entry has no tiles.
  int32_t FirstTile = kEndOfChain;

  bool IsDirectory() const { return (Flags & kEntryIsDirectory) != 0; }

  void Decode(const uint8_t* p) {
    size_t length = 0;
    while (length < size_t(kNameSize) && p[length] != 0) ++length;
    Name.assign(reinterpret_cast<const char*>(p), length);
    Flags = p[kEntFlags];
    Size = int64_t(GetU64(p + kEntSize));
    Created = GetDouble(p + kEntCreated);
    Modified = GetDouble(p + kEntModified);
    FirstTile = GetI32(p + kEntFirstTile);
  }
  void Encode(uint8_t* p) const {
    // Zeroing first keeps the padding and every unused byte at 0, and since at most 79 name bytes
    // are copied, byte 79 is always a NUL.
    std::memset(p, 0, kEntrySize);
    std::memcpy(p, Name.data(), std::min(Name.size(), size_t(kMaxNameLength)));
    p[kEntFlags] = Flags;
    PutU64(p + kEntSize, uint64_t(Size));
    PutDouble(p + kEntCreated, Created);
    PutDouble(p + kEntModified, Modified);
    PutI32(p + kEntFirstTile, FirstTile);
  }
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

  // A size below zero means the entry has not been read since construction or Forget, so the first
  // call reads it through LoadFromEntry. Files made by LoadVirtualFile start with their size
  // already set.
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
    // Read is false, so nothing comes from the host. The modified flag makes the next commit write
    // the zeros even when nothing is ever stored in the slot.
    TKxTileSlot* slot = LoadSlot(Tile, StartPos, false);
    slot->Flags |= fpfModified;
    return slot;
  }
  TKxTileSlot* GetSlot(int64_t StartPos);

  TKxCompoundFileImpl& FCompoundFile;
  TKxVirtualDirectory* FDirectory;
  int32_t FDirIndex;
  // The first tile of the chain, or kEndOfChain for a file without tiles; WriteTile sets it when
  // the file's first tile is allocated.
  int32_t FStartPageNo = kEndOfChain;
  int64_t FSize = -1;
  bool FEntryDirty = false;  // size or first tile differ from the entry
  int32_t FRefCount = 0;     // open handles
  int32_t FPinCount = 0;     // loaded children and running operations
  // 0 for the root and one more than its directory for each loaded file, -1 for the master file;
  // CommitAll flushes deeper directories first.
  int32_t FDepth = 0;

  // The slot machinery; the engine uses it for the header tile and the table.
  virtual void LoadFromEntry();
  virtual int32_t CalcTileNo(int64_t Position);
  TKxTileSlot* FindSlot(int64_t StartPos) const;
  TKxTileSlot* LoadSlot(int32_t TileNo, int64_t StartPos, bool Read);
  void ReleaseSlot(TKxTileSlot* Slot);
  void Touch(TKxTileSlot* Slot);
  void Evict();
  static int Bucket(int64_t StartPos) { return int((StartPos / kTileSize) % kHashBuckets); }

  TKxTileSlot* FFirstSlot = nullptr;     // oldest slot in use
  TKxTileSlot* FLastPageSlot = nullptr;  // most recently used slot
  // Heads of the bucket chains; the slots within a bucket are linked through Other.
  std::array<TKxTileSlot*, kHashBuckets> FPageSlotHashList{};
  // Owns every slot ever made for this file, in use or not, so each 8192-byte buffer lives as long
  // as the file object and is reused instead of freed.
  std::vector<std::unique_ptr<TKxTileSlot>> FSlots;
  std::vector<TKxTileSlot*> FUnusedSlots;
  // Counts the slots in the hash and the use list; LoadSlot evicts once the count reaches
  // kMaxCachedSlots.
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
  // The master file has no directory and no entry; its chain starts at tile 0, and depth -1 sets
  // it apart from the directories.
  explicit TKxMasterFile(TKxCompoundFileImpl& Owner) : TKxVirtualFile(Owner, nullptr, -1) {
    FStartPageNo = 0;
    FDepth = -1;
  }
  void Flush() override;
  void Forget() override;
  int32_t LastTile() override { return FChain.empty() ? kEndOfChain : FChain.back(); }
  // The master file's tiles in order: index i holds the tile with bytes i * 8192 onwards of the
  // header and table.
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

// Reads and checks the entry in the parent directory, then drops the cursor, whose tile may no
// longer lie on the chain.
void TKxVirtualFile::LoadFromEntry() {
  TKxCompoundFileImpl::DirEntry entry;
  FCompoundFile.ReadEntry(*FDirectory, FDirIndex, entry);
  FCompoundFile.ValidateEntry(entry);
  // Any negative first tile on disk is read as kEndOfChain, so kNoTile never reaches FStartPageNo
  // from an entry.
  FStartPageNo = entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile;
  FSize = entry.Size;
  FEntryDirty = false;
  ResetCursor();
}

void TKxVirtualDirectory::LoadFromEntry() {
  // The root has no entry: it always starts at tile 1, and its size lives in the header.
  if (!IsRoot()) return TKxVirtualFile::LoadFromEntry();
  FStartPageNo = 1;
  FSize = int64_t(FCompoundFile.HeaderU32(kHdrRootSize));
  ResetCursor();
}

void TKxMasterFile::LoadFromEntry() {
  FStartPageNo = 0;
  // Example: a file of 2 tiles has a master file of 1032 bytes, the header plus two table entries.
  FSize = kHeaderSize + 4 * int64_t(FCompoundFile.TileCount());
}

TKxTileSlot* TKxVirtualFile::FindSlot(int64_t StartPos) const {
  // Walks the bucket's chain; slots of other positions that share the bucket are passed over by
  // comparing StartPos.
  for (TKxTileSlot* s = FPageSlotHashList[size_t(Bucket(StartPos))]; s; s = s->Other)
    if (s->StartPos == StartPos) return s;
  return nullptr;
}

void TKxVirtualFile::Touch(TKxTileSlot* Slot) {
  // The newest slot is already at the tail; unlinking and appending it would make it its own
  // predecessor.
  if (Slot == FLastPageSlot) return;
  // Unlink, then append as the most recent.
  if (Slot->Prev) Slot->Prev->Next = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev;
  if (FFirstSlot == Slot) FFirstSlot = Slot->Next;
  Slot->Prev = FLastPageSlot;
  Slot->Next = nullptr;
  if (FLastPageSlot) FLastPageSlot->Next = Slot;
  FLastPageSlot = Slot;
  // A slot appended to an empty list is also the oldest.
  if (!FFirstSlot) FFirstSlot = Slot;
}

void TKxVirtualFile::ReleaseSlot(TKxTileSlot* Slot) {
  // Walks the bucket's links up to the slot and cuts it out by pointing that link at its
  // successor; a slot missing from the hash leaves the bucket as it is.
  TKxTileSlot** link = &FPageSlotHashList[size_t(Bucket(Slot->StartPos))];
  while (*link && *link != Slot) link = &(*link)->Other;
  if (*link) *link = Slot->Other;
  Slot->Other = nullptr;
  if (Slot->Prev) Slot->Prev->Next = Slot->Next;
  if (Slot->Next) Slot->Next->Prev = Slot->Prev;
  if (FFirstSlot == Slot) FFirstSlot = Slot->Next;
  if (FLastPageSlot == Slot) FLastPageSlot = Slot->Prev;
  Slot->Next = Slot->Prev = nullptr;
  // The buffer is kept and the slot goes onto the unused stack, so the next LoadSlot takes it
  // instead of allocating.
  Slot->Flags = fpfUnused;
  Slot->TileNo = kNoTile;
  FUnusedSlots.push_back(Slot);
  --FSlotsInUse;
}

void TKxVirtualFile::Evict() {
  // Oldest first. Only the first slot that is not locked is written (when dirty) and released.
  // When every slot is locked nothing is released and the cache grows past the limit.
  for (TKxTileSlot* s = FFirstSlot; s; s = s->Next) {
    if (s->Flags & fpfLocked) continue;
    if (s->Flags & (fpfNew | fpfModified)) FCompoundFile.WriteTile(*this, *s);
    ReleaseSlot(s);
    return;
  }
}

TKxTileSlot* TKxVirtualFile::LoadSlot(int32_t TileNo, int64_t StartPos, bool Read) {
  // Evicting before a slot is taken lets the released slot be the one reused below.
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
  // A negative tile number marks a slot whose tile is still to be allocated; WriteTile allocates
  // it at the commit.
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
    // A new tile, or a slot asked for without a read, starts as zeros and not with its previous
    // tile's bytes.
    std::memset(slot->Data.get(), 0, size_t(kTileSize));
  }
  TKxTileSlot*& bucket = FPageSlotHashList[size_t(Bucket(StartPos))];
  slot->Other = bucket;
  bucket = slot;
  ++FSlotsInUse;
  // The new slot becomes the most recently used.
  Touch(slot);
  return slot;
}

int32_t TKxVirtualFile::CalcTileNo(int64_t Position) {
  // The tile's index within the file: position 20000 is index 2.
  const int64_t index = Position / kTileSize;
  int64_t i = 0;
  int32_t tile = StartPage();
  if (tile < 0) FCompoundFile.Damaged(u"a file of data has no tiles");
  // The cursor is used only when it lies at or before the wanted index. Example: with the cursor
  // at index 3, index 5 takes two steps, while index 2 walks again from the start page.
  if (FCursorIndex >= 0 && FCursorIndex <= index) {
    i = FCursorIndex;
    tile = FCursorTile;
  }
  // Each step goes through NextChainTile, which raises when the chain ends too early or leaves the
  // file.
  for (; i < index; ++i) tile = FCompoundFile.NextChainTile(tile);
  FCursorIndex = index;
  FCursorTile = tile;
  return tile;
}

int32_t TKxMasterFile::CalcTileNo(int64_t Position) {
  const int64_t index = Position / kTileSize;
  // The master file's tiles are looked up in FChain, never along the table: reading the table
  // needs these very tiles.
  if (index < 0 || index >= int64_t(FChain.size())) FCompoundFile.Damaged(u"the allocation table is cut short");
  return FChain[size_t(index)];
}

int32_t TKxVirtualFile::LastTile() {
  int32_t tile = StartPage();
  if (tile < 0) return kEndOfChain;
  int64_t index = 0;
  // The walk starts at the cursor when there is one, so after CalcTileNo or an earlier LastTile
  // only the rest of the chain is read.
  if (FCursorIndex >= 0) {
    index = FCursorIndex;
    tile = FCursorTile;
  }
  // A chain longer than the tile count runs in a circle.
  for (int64_t steps = 0;; ++steps) {
    const int32_t next = FCompoundFile.ReadAllocEntry(tile);
    if (next < 0) break;
    if (next < 1 || next >= FCompoundFile.TileCount())
      FCompoundFile.Damaged(os::Format(u"tile %d links to tile %d outside the file", tile, next));
    // A chain without repeats visits each tile at most once, so taking more steps than there are
    // tiles proves a loop.
    if (steps > FCompoundFile.TileCount()) FCompoundFile.Damaged(u"an allocation chain runs in a circle");
    tile = next;
    ++index;
  }
  // The cursor is left on the last tile; WriteTile reads FCursorIndex right after this call to
  // number a new tile.
  FCursorIndex = index;
  FCursorTile = tile;
  return tile;
}

TKxTileSlot* TKxVirtualFile::GetSlot(int64_t StartPos) {
  if (TKxTileSlot* slot = FindSlot(StartPos)) {
    // A hit counts as a use and moves the slot to the newest end.
    Touch(slot);
    return slot;
  }
  // A miss finds the tile along the chain and reads it from the host.
  return LoadSlot(CalcTileNo(StartPos), StartPos, true);
}

int32_t TKxVirtualFile::ReadData(void* Buffer, int32_t Count, int64_t Position) {
  const int64_t size = Size();
  // A read at or past the end answers 0 bytes, not an error.
  if (Position < 0 || Position >= size || Count <= 0) return 0;
  // Example: size 10000, Position 8000 and Count 4000 give a total of 2000: 192 bytes from offset
  // 8000 of the first tile, then 1808 from the tile at 8192.
  const int64_t total = std::min<int64_t>(Count, size - Position);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < total) {
    const int64_t pos = Position + done;
    // The start of the tile holding pos, the offset within it, and the smaller of what is left in
    // that tile and what is left of the request.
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
  // A write may start at the end to append but never beyond it, so a file has no gaps; Size()
  // loads the size first if needed.
  if (Position < 0 || Position > Size() || Count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t pos = Position + done;
    const int64_t start = pos - pos % kTileSize;
    const int64_t offset = pos - start;
    const int64_t n = std::min<int64_t>(kTileSize - offset, Count - done);
    TKxTileSlot* slot;
    // Writing at the end on a tile boundary starts a tile the chain does not have yet. A write
    // that continues inside the same tile finds that slot in the hash.
    if (pos == FSize && offset == 0) {
      // The file grows by a tile: earlier new tiles get their place in the
      // chain first, so the new one is always the chain's next.
      CommitSlots(true);
      // No tile number yet: the slot is flagged new and gets its tile at the next commit.
      slot = LoadSlot(kNoTile, start, false);
    } else {
      slot = GetSlot(start);
    }
    std::memcpy(slot->Data.get() + offset, in + done, size_t(n));
    slot->Flags |= fpfModified;
    done += n;
    // Only a write beyond the old end grows the size and marks the entry for UpdateEntry.
    if (pos + n > FSize) {
      FSize = pos + n;
      FEntryDirty = true;
    }
  }
  return int32_t(done);
}

// Both flags count: a new slot has no tile on disk yet, and a modified one differs from its tile.
bool TKxVirtualFile::HasDirtySlots() const {
  for (TKxTileSlot* s = FFirstSlot; s; s = s->Next)
    if (s->Flags & (fpfNew | fpfModified)) return true;
  return false;
}

void TKxVirtualFile::CommitSlots(bool Release) {
  // A nested call for the same file while its slots are being written returns at once, so one walk
  // of the use list never overlaps another.
  if (FCommitting) return;
  FCommitting = true;
  try {
    // Each dirty slot goes through the engine, which allocates a new slot's tile and journals the
    // tile's committed content first.
    for (TKxTileSlot* s = FFirstSlot; s; s = s->Next)
      if (s->Flags & (fpfNew | fpfModified)) FCompoundFile.WriteTile(*this, *s);
  } catch (...) {
    // The flag is cleared on failure too; otherwise every later commit of this file would return
    // without writing.
    FCommitting = false;
    throw;
  }
  FCommitting = false;
  if (!Release) return;
  // The next slot is read before ReleaseSlot clears the links. Locked slots, such as the header's,
  // stay.
  for (TKxTileSlot* s = FFirstSlot; s;) {
    TKxTileSlot* next = s->Next;
    if (!(s->Flags & fpfLocked)) ReleaseSlot(s);
    s = next;
  }
}

// The dirty slots dropped here are lost: SetSize calls this for tiles past the new size, Forget
// for a cache another process made stale.
void TKxVirtualFile::DropSlotsFrom(int64_t Position) {
  for (TKxTileSlot* s = FFirstSlot; s;) {
    TKxTileSlot* next = s->Next;
    if (s->StartPos >= Position && !(s->Flags & fpfLocked)) ReleaseSlot(s);
    s = next;
  }
}

void TKxVirtualFile::Forget() {
  // Every unlocked slot goes unwritten; the size and first tile are read again on next use.
  DropSlotsFrom(0);
  FSize = -1;
  FEntryDirty = false;
  ResetCursor();
}

void TKxMasterFile::Forget() {
  DropSlotsFrom(0);  // the header slot is locked and stays
  FChain.clear();
}

void TKxVirtualFile::Flush() {
  // Tiles first, then the entry: a new first tile exists only once its slot has been written.
  CommitSlots(false);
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

// ---------------------------------------------------------------------------
// A loaded virtual file kept loaded while an operation uses it. Releasing the
// pin unloads a file that nothing else holds (no I/O, so it cannot fail).

namespace zel {
// Holds one FPinCount of a loaded file. Moving hands the count over. Reset or destruction gives it
// back and lets MaybeUnload drop the file, then any directory above it that nothing else holds.
class FilePin {
 public:
  FilePin() = default;
  FilePin(TKxCompoundFileImpl& Engine, TKxVirtualFile* File) : engine_(&Engine), file_(File) {
    if (file_) ++file_->FPinCount;
  }
  // The source keeps engine_ but loses file_, so its destructor does nothing.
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
    // May free *file and go on to its parent directories.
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
// TKxCompoundFileImpl: clients, open and close

TKxCompoundFileImpl::TKxCompoundFileImpl(const String& FileName, bool ReadOnly, bool Exclusive)
    : FFileName(FileName), FReadOnly(ReadOnly), FExclusive(Exclusive), FHost(std::make_unique<TKxOSFileSystem>()) {}

TKxCompoundFileImpl::~TKxCompoundFileImpl() {
  // Engines are closed before they are freed; this only cleans up after an
  // error, without committing and without raising.
  if (FCompoundFileThread) {
    // The thread is stopped first because it reaches into the engine's files; then the files go,
    // then the host handle.
    FCompoundFileThread->Terminate();
    FCompoundFileThread->WaitFor();
    FCompoundFileThread.reset();
  }
  FVirtualFiles.clear();
  if (IsOpen()) FHost->CloseFile(FHandle);
  FHandle = -1;
}

int32_t TKxCompoundFileImpl::FileMode() const {
  // An exclusive engine opens the host file without fmShareDenyNone and, in PhysicalLock, takes no
  // byte-range locks.
  return (FReadOnly ? fmOpenRead : fmOpenReadWrite) | (FExclusive ? 0 : fmShareDenyNone);
}

// Zero while no header is loaded; ReadTile relies on this to let tile 0 through during Open.
int32_t TKxCompoundFileImpl::TileCount() const { return FHeaderSlot ? int32_t(HeaderU32(kHdrTileCount)) : 0; }

int32_t TKxCompoundFileImpl::FreePagesCount() {
  // Callers such as AllocTiles may already hold the section. The walk is bounded by the tile
  // count, so a circle cannot keep it going.
  std::lock_guard guard(FCriticalSection);
  const int32_t count = TileCount();
  int32_t n = 0;
  for (int32_t tile = FreeListHead(); tile >= 0; tile = ReadAllocEntry(tile)) {
    if (tile < 2 || tile >= count) Damaged(os::Format(u"the free list reaches tile %d outside the file", tile));
    if (++n > count) Damaged(u"the free list runs in a circle");
  }
  return n;
}

TKxPhysicalLockType TKxCompoundFileImpl::PhysicalLockType() {
  std::lock_guard guard(FCriticalSection);
  return FPhysicalLockType;
}

int32_t TKxCompoundFileImpl::LockPosition() {
  std::lock_guard guard(FCriticalSection);
  return FLockPosition;
}

int32_t TKxCompoundFileImpl::AddClient() {
  std::lock_guard guard(FCriticalSection);
  // A record freed by RemoveClient is reused first. Client numbers are index + 1, so 0 is never a
  // client.
  for (size_t i = 0; i < FLocks.size(); ++i) {
    if (!FLocks[i].InUse()) {
      FLocks[i] = {0, 0};
      return int32_t(i) + 1;
    }
  }
  const size_t first = FLocks.size();
  // The table grows by ten records at a time, and the first of the new ones is taken.
  FLocks.resize(first + 10);
  FLocks[first] = {0, 0};
  return int32_t(first) + 1;
}

bool TKxCompoundFileImpl::RemoveClient(int32_t Client, std::exception_ptr& Error) {
  // The list before the critical section: the order every path keeps.
  std::lock_guard listGuard(gSharedListLock);
  std::lock_guard guard(FCriticalSection);
  // Resetting the record frees it; the engine closes only when no record is left in use.
  ClientOf(Client) = ClientRecord();
  for (const ClientRecord& c : FLocks)
    if (c.InUse()) return false;
  if (FInSharedList && gSharedList) {
    auto& list = *gSharedList;
    // The engine leaves the shared list before it closes, so no Open can find and join an engine
    // about to be deleted.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FInSharedList = false;
  try {
    Close(Client);
  } catch (...) {
    Error = std::current_exception();
  }
  // true tells the caller it was the last client: the engine is closed and is the caller's to
  // delete. A close error comes back through Error rather than being raised.
  return true;
}

TKxCompoundFileImpl::ClientRecord& TKxCompoundFileImpl::ClientOf(int32_t Client) {
  // A number that is unknown, out of range or freed raises instead of indexing the table.
  if (Client < 1 || size_t(Client) > FLocks.size() || !FLocks[size_t(Client) - 1].InUse())
    throw EKxCompoundFileError(os::Format(u"Invalid compound file client %d.", Client));
  return FLocks[size_t(Client) - 1];
}

bool TKxCompoundFileImpl::OtherClientHolds(int32_t Client, bool Reads) const {
  for (size_t i = 0; i < FLocks.size(); ++i) {
    // The asking client is skipped, so its own locks never refuse it. With Reads false only
    // writers count: readers share, while a writer needs every other client gone.
    if (int32_t(i) + 1 == Client || !FLocks[i].InUse()) continue;
    if (FLocks[i].Write > 0 || (Reads && FLocks[i].Read > 0)) return true;
  }
  return false;
}

bool TKxCompoundFileImpl::AnyClientHolds(bool Reads) const {
  for (const ClientRecord& c : FLocks)
    if (c.InUse() && (c.Write > 0 || (Reads && c.Read > 0))) return true;
  return false;
}

void TKxCompoundFileImpl::Open(int32_t Client) {
  // Taken under the engine's section; a second client of an open engine returns here at once.
  std::lock_guard guard(FCriticalSection);
  ClientOf(Client);
  if (IsOpen()) return;
  const int32_t handle = FHost->OpenFile(FFileName, FileMode());
  if (handle < 0) throw EInOutError(os::Format(u"Cannot open file %s.", FFileName));
  FHandle = handle;
  bool locked = false;
  try {
    struct stat st;
    // The device and inode let the interface's Open find this engine again under any name of the
    // same host file.
    if (fstat(FHandle, &st) == 0) {
      FDevice = uint64_t(st.st_dev);
      FInode = uint64_t(st.st_ino);
    }
    const std::string canonical = FHost->CanonicalHostPath(FFileName);
    if (canonical.empty())
      throw EInOutError(
          os::Format(u"Cannot open file %s: %s", FFileName, HostErrorMessage(GetHostLastError())));
    // The journal is tied to the canonical host path and to the tile size.
    FJournal = std::make_unique<CompoundJournal>(canonical, kTileSize);
    // The header is read only under a read lock, and only after an unfinished commit has been
    // rolled back, so what is read is a committed state.
    if (PhysicalLock(false) != 0 || !RecoverUnfinishedCommit(false))
      throw EInOutError(os::Format(u"Cannot lock file %s.", FFileName));
    locked = true;
    auto master = std::make_unique<TKxMasterFile>(*this);
    auto root = std::make_unique<TKxVirtualDirectory>(*this, nullptr, -1);
    FMasterFile = master.get();
    FRootDir = root.get();
    FVirtualFiles.push_back(std::move(master));
    FVirtualFiles.push_back(std::move(root));
    // Tile 0 holds the header and the table's first entries. Its slot is locked, so eviction and
    // releasing commits never drop it, and FHeaderSlot stays valid until Close.
    FHeaderSlot = FMasterFile->LoadSlot(0, 0, true);
    FHeaderSlot->Flags |= fpfLocked;
    ValidateHeader();
    FMasterFile->LoadFromEntry();
    // Built before anything reads the table beyond its first tile, since every table read looks
    // its tile up in FChain.
    BuildMasterChain();
    FRootDir->LoadFromEntry();
    // The read lock is given up again; locks are taken for each begun read or write.
    PhysicalUnlock(false);
    locked = false;
    FCompoundFileThread = std::make_unique<TKxCompoundFileThread>(*this);
    // The thread starts only once the structure is loaded, because it commits and releases through
    // it.
    FCompoundFileThread->Start();
    std::this_thread::yield();
  } catch (...) {
    // Everything built so far is undone and the handle closed, so a failed Open leaves the engine
    // closed and openable again.
    if (locked) PhysicalUnlock(false);
    FVirtualFiles.clear();
    FMasterFile = nullptr;
    FRootDir = nullptr;
    FHeaderSlot = nullptr;
    FJournal.reset();
    FHost->CloseFile(FHandle);
    FHandle = -1;
    throw;
  }
}

void TKxCompoundFileImpl::Close(int32_t Client) {
  std::lock_guard guard(FCriticalSection);
  if (!IsOpen()) return;
  std::exception_ptr first;
  if (FCompoundFileThread) {
    // The thread only ever tries the critical section, so waiting for it
    // while holding the section cannot block.
    FCompoundFileThread->Terminate();
    FCompoundFileThread->WaitFor();
    // A failure of the thread is reported before any failure below.
    if (FCompoundFileThread->Failed())
      first = std::make_exception_ptr(EKxCompoundFileError(FCompoundFileThread->ErrorMessage()));
    FCompoundFileThread.reset();
  }
  try {
    // Commits what the last writes left and releases the byte locks when no client holds a begin.
    ReleaseIdleLocks();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  // A lock still held here means a client never ended its read or write. The lock is released all
  // the same, and the close reports it.
  if (FPhysicalLockType != pltNone) {
    PhysicalUnlock(FPhysicalLockType == pltWrite);
    FPhysicalLockType = pltNone;
    if (!first) first = std::make_exception_ptr(EInOutError(u"Closing compound file with active lock."));
  }
  // The file is closed whatever failed above, so nothing stays open. A
  // commit that failed leaves its journal to be rolled back.
  FJournal.reset();
  FVirtualFiles.clear();
  FMasterFile = nullptr;
  FRootDir = nullptr;
  FHeaderSlot = nullptr;
  FHost->CloseFile(FHandle);
  FHandle = -1;
  // The first failure is raised only once the engine is fully closed.
  if (first) std::rethrow_exception(first);
}

// ---------------------------------------------------------------------------
// Begin and end

bool TKxCompoundFileImpl::BeginRead(int32_t Client) {
  // A granted read returns while still in the section, and EndRead leaves it. Meanwhile other
  // threads wait at the engine, and the lock thread's TryEnter fails.
  FCriticalSection.Enter();
  try {
    ClientRecord& c = ClientOf(Client);
    // A count at INT16_MAX is refused rather than overflowed.
    if (c.Read == INT16_MAX) {
      // nested too deep to count
    } else if (c.Read > 0 || c.Write > 0) {
      // A client already reading or writing just nests: a write covers reads as well.
      ++c.Read;
      return true;
    } else if (!OtherClientHolds(Client, false)) {
      // The engine already holds a byte lock for another client, a read or a write still to be
      // committed, and it covers this read.
      if (FPhysicalLockType != pltNone) {
        ++c.Read;
        return true;
      }
      // On a fresh lock an unfinished commit is rolled back first; then the cache is dropped if
      // another process has committed since the last look.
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
  // A refused read leaves the section as it found it; the interface turns false into a sharing
  // violation.
  FCriticalSection.Leave();
  return false;
}

// The same holding rule as BeginRead: a granted write keeps the section until EndWrite.
bool TKxCompoundFileImpl::BeginWrite(int32_t Client) {
  FCriticalSection.Enter();
  try {
    ClientRecord& c = ClientOf(Client);
    if (c.Write == INT16_MAX) {
      // nested too deep to count
    } else if (c.Write > 0) {
      // Only a nested write just counts; a client that merely reads goes on to take the write lock
      // below.
      ++c.Write;
      return true;
    } else if (!OtherClientHolds(Client, true)) {
      if (FPhysicalLockType == pltWrite) {
        ++c.Write;
        return true;
      }
      // The single read byte is given up before the ten bytes are asked for, so for a moment this
      // engine holds no lock.
      if (FPhysicalLockType == pltRead) {
        PhysicalUnlock(false);
        FPhysicalLockType = pltNone;
      }
      if (PhysicalLock(true) == 0 && RecoverUnfinishedCommit(true)) {
        FPhysicalLockType = pltWrite;
        RefreshIfChanged();
        // Counting the generation up marks the header dirty. Once committed, other engines find a
        // generation on disk that differs from their cached header, and they reload.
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

// The guard enters the section once more and leaves it; the Leave after it then undoes the Enter
// that BeginRead kept. The byte lock stays until ReleaseIdleLocks.
void TKxCompoundFileImpl::EndRead(int32_t Client) {
  {
    std::lock_guard guard(FCriticalSection);
    ClientRecord& c = ClientOf(Client);
    // An unmatched end raises before it could leave a section it never entered.
    if (c.Read <= 0) throw EKxCompoundFileError(u"EndRead without BeginRead called.");
    --c.Read;
  }
  FCriticalSection.Leave();
}

// Pairs with BeginWrite like EndRead; the writes are committed later, in ReleaseIdleLocks.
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
  // Writes are committed only once no client writes. With readers left, the lock steps down to one
  // byte without a gap; otherwise it is released whole.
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
    // A read lock is given up only when no client reads or writes.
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
  // Index 0 is the master file and 1 the root, both flushed last below; the empty places of
  // unloaded files are skipped.
  for (size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i]) order.push_back(FVirtualFiles[i].get());
  // Files come before directories and deeper directories before shallower ones; stable_sort keeps
  // load order among equals.
  std::stable_sort(order.begin(), order.end(), [](TKxVirtualFile* a, TKxVirtualFile* b) {
    if (a->IsDirectory() != b->IsDirectory()) return !a->IsDirectory();
    return a->FDepth > b->FDepth;
  });
  // Each flush writes the file's tiles, then its entry in its directory. That dirties the
  // directory's slot before the directory itself is flushed.
  for (TKxVirtualFile* f : order) f->Flush();
  FRootDir->Flush();
  FMasterFile->Flush();
  // Everything is in place: dropping the journal is the commit point.
  FJournal->Commit();
  RefreshIfChanged();
  // Files that only waited for this commit can now be unloaded.
  SweepUnused();
}

// ---------------------------------------------------------------------------
// Byte-range locks and the host file

int32_t TKxCompoundFileImpl::PhysicalLock(bool ForWrite) {
  // An exclusive engine relies on its host sharing mode and takes no byte locks.
  if (FExclusive) return 0;
  const bool writable = !FReadOnly;
  if (ForWrite) {
    for (int retry = 0;; ++retry) {
      // All ten bytes at once; up to 101 attempts, 10 ms plus a random wait apart.
      if (TryLockBytes(FHandle, writable, kLockBytesStart, kLockBytesCount)) return 0;
      if (retry >= kLockRetries) return -kErrorSharingViolation;
      os::Sleep(10 + os::Random(10));
    }
  }
  int32_t position = FLockPosition;
  // The scan starts at the byte this engine last used. A position outside the range, as before the
  // first lock, starts at 768.
  if (position < kLockBytesStart || position >= kLockBytesStart + kLockBytesCount) position = kLockBytesStart;
  for (int retry = 0;;) {
    if (TryLockBytes(FHandle, writable, position, 1)) {
      FLockPosition = position;
      return 0;
    }
    // After each full pass over the ten bytes it waits and starts again at 768; after 101 failed
    // passes the read is refused.
    if (++position >= kLockBytesStart + kLockBytesCount) {
      if (++retry > kLockRetries) return -kErrorSharingViolation;
      os::Sleep(10 + os::Random(10));
      position = kLockBytesStart;
    }
  }
}

void TKxCompoundFileImpl::PhysicalUnlock(bool ForWrite) {
  if (FExclusive) return;
  // A writer releases all ten bytes, a reader only its own byte at FLockPosition.
  if (ForWrite)
    UnlockBytes(FHandle, kLockBytesStart, kLockBytesCount);
  else
    UnlockBytes(FHandle, FLockPosition, 1);
}

// From all ten bytes to one: the other nine are released and the reading
// byte is kept, so no other process can take the file in between.
bool TKxCompoundFileImpl::DowngradeToRead() {
  if (FExclusive) return true;
  if (FLockPosition < kLockBytesStart || FLockPosition >= kLockBytesStart + kLockBytesCount)
    FLockPosition = kLockBytesStart;
  // Example: read byte 770 releases 768..769 (two bytes) and 771..777 (seven bytes). With byte 768
  // or 777 one of the two ranges is empty.
  UnlockBytes(FHandle, kLockBytesStart, FLockPosition - kLockBytesStart);
  UnlockBytes(FHandle, FLockPosition + 1, kLockBytesStart + kLockBytesCount - FLockPosition - 1);
  return true;
}

void TKxCompoundFileImpl::Damaged(const String& What) const {
  // Never returns; callers rely on it to leave the function.
  throw EKxCompoundFileError(os::Format(u"Compound file %s is damaged: %s.", FFileName, What));
}

void TKxCompoundFileImpl::ReadTile(int32_t Tile, uint8_t* Data) {
  // Tile 0 is allowed even while the tile count is unknown, so Open can read the header.
  if (Tile != 0 && (Tile < 0 || Tile >= TileCount()))
    Damaged(os::Format(u"tile %d lies outside the file", Tile));
  ReadHostTile(Tile, Data);
}

void TKxCompoundFileImpl::ReadHostTile(int32_t Tile, uint8_t* Data) {
  const int64_t base = int64_t(Tile) * kTileSize;
  auto readPart = [&](int32_t offset, int32_t length) {
    const int32_t n = FHost->FileRead(FHandle, Data + offset, length, base + offset);
    if (n < 0)
      throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read page %d of %s: %s", Tile,
                                            FFileName, HostErrorMessage(GetHostLastError())));
    // Beyond the end of the host file a tile reads as zeros.
    std::memset(Data + offset + n, 0, size_t(length - n));
  };
  // Tile 0 is read around the reserved block, which is zeroed in the buffer, so the host's lock
  // bytes never reach the cache.
  if (Tile == 0) {
    readPart(0, kLockBytesStart);
    std::memset(Data + kLockBytesStart, 0, size_t(kReservedEnd - kLockBytesStart));
    readPart(kReservedEnd, kTileSize - kReservedEnd);
  } else {
    readPart(0, kTileSize);
  }
}

void TKxCompoundFileImpl::WriteTile(TKxVirtualFile& File, TKxTileSlot& Slot) {
  if (FTileSize < kTileSize)
    throw EKxCompoundFileError(u"Fatal compound file error: Memory corruption on variable FTileSize detected.");
  if (&File == FMasterFile && Slot.TileNo == 0 && Slot.StartPos == 0 && Slot.Data[0] == 0)
    throw EKxCompoundFileError(u"Fatal compound file error: Writing corrupted header tile.");
  // A new slot gets its tile now, linked after the file's current last tile. The cursor moves onto
  // it, so the next new tile links on without a walk.
  if (Slot.Flags & fpfNew) {
    const int32_t last = File.LastTile();
    // Read right after LastTile, which leaves the cursor on the last tile. Example: a file of
    // three tiles gives index 2, so the new tile is index 3; a file without tiles gives -1 and
    // index 0.
    const int64_t lastIndex = last < 0 ? -1 : File.FCursorIndex;
    const int32_t tile = AllocTiles(last, 1, nullptr).front();
    Slot.TileNo = tile;
    Slot.Flags &= uint8_t(~fpfNew);
    // A file's first tile also becomes its start page, and its entry needs rewriting.
    if (File.FStartPageNo < 0) {
      File.FStartPageNo = tile;
      File.FEntryDirty = true;
    }
    File.FCursorIndex = lastIndex + 1;
    File.FCursorTile = tile;
  }
  // Checked after any allocation, so both old and new tile numbers must lie inside the file before
  // anything is written.
  if (Slot.TileNo < 0 || Slot.TileNo >= TileCount())
    Damaged(os::Format(u"tile %d lies outside the file", Slot.TileNo));
  // The committed content goes into the journal before the tile is overwritten, so a crash can be
  // rolled back.
  SaveCommitted(Slot.TileNo);
  WriteHostTile(Slot.TileNo, Slot.Data.get(), File.FStartPageNo);
  Slot.Flags &= uint8_t(~fpfModified);
}

void TKxCompoundFileImpl::WriteHostTile(int32_t Tile, const uint8_t* Data, int32_t FileStart) {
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
  // One zero buffer shared by every call.
  static const std::vector<uint8_t> zeros(size_t(kTileSize), 0);
  // Zeroing is journaled like any other write.
  SaveCommitted(Tile);
  WriteHostTile(Tile, zeros.data(), Tile);
}

void TKxCompoundFileImpl::SaveCommitted(int32_t Tile) {
  if (!FJournal->Active()) {
    // The host file is still the committed state: nothing of this session
    // has been written yet.
    const int64_t size = FHost->GetFileSize(FHandle);
    if (size < 0)
      throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read the size of %s: %s", FFileName,
                                            HostErrorMessage(GetHostLastError())));
    // The journal records the host size, which RollBack cuts back to, plus the inode and on-disk
    // generation that RefuseForeignJournal checks.
    FJournal->Begin(FHandle, size, {FInode, HostGeneration()});
  }
  // Only tiles the journal asks for are read and saved.
  if (!FJournal->NeedsSaving(Tile)) return;
  std::vector<uint8_t> committed(static_cast<size_t>(kTileSize));
  // Read from the host, not the cache, because the cache may already hold this session's changes.
  ReadHostTile(Tile, committed.data());
  FJournal->Save(Tile, committed.data());
}

bool TKxCompoundFileImpl::RecoverUnfinishedCommit(bool HoldsWrite) {
  try {
    // No journal, nothing to roll back.
    if (!FJournal->Exists()) return true;
    // A read-only handle cannot write the rollback, so it refuses every open and read until a
    // writer has rolled the commit back.
    if (FReadOnly) {
      // Said first when the journal is not this file's: writing would not help.
      if (CompoundJournal::Contents journal; FJournal->Read(journal)) RefuseForeignJournal(journal);
      throw EKxCompoundFileError(os::Format(
          u"Compound file %s holds an unfinished commit; open it for writing once to roll the commit back.",
          FFileName));
    }
    // The rollback needs all ten bytes, so a reader lets go of its byte and asks for them; false
    // tells the caller the lock was not granted.
    if (!HoldsWrite) {
      PhysicalUnlock(false);
      if (PhysicalLock(true) != 0) return false;
    }
    RollBack();
    // Afterwards a reader holds one byte again, at FLockPosition.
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
  // Another process may have rolled it back while this one waited for the
  // write lock.
  if (!FJournal->Exists()) return;
  CompoundJournal::Contents journal;
  if (FJournal->Read(journal)) {
    RefuseForeignJournal(journal);
    // Replay writes each saved tile back through WriteHostTile, which again leaves the reserved
    // block untouched.
    FJournal->Replay([this](int32_t Tile, const uint8_t* Data) { WriteHostTile(Tile, Data, Tile); });
    // Tiles the dead writer appended beyond the committed size are cut off.
    if (FHost->GetFileSize(FHandle) > journal.HostSize) FHost->SetFileSize(FHandle, journal.HostSize);
  }
  FJournal->Remove();
}

void TKxCompoundFileImpl::RefuseForeignJournal(const CompoundJournal::Contents& Journal) {
  // The dead writer counted the generation up by one in its header, which
  // reaches the disk only after the header's committed bytes are saved.
  // Any other generation is a commit made since, through a name that does
  // not find this journal (a hard link). The device is not compared: the
  // same disk mounted again may have another number.
  const uint32_t now = HostGeneration();
  // Example: for a journal from generation 7, a host generation of 7 passes, 8 passes only when
  // the journal holds the header tile, and 9 is refused, as is any other inode.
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
  // Read straight from the host at offset 24, inside tile 0, bypassing the cache; a short read
  // leaves the missing bytes at 0.
  uint8_t bytes[4] = {};
  if (FHost->FileRead(FHandle, bytes, 4, kHdrGeneration) < 0)
    throw EKxCompoundFileError(os::Format(u"Fatal compound file error: Cannot read page %d of %s: %s", 0, FFileName,
                                          HostErrorMessage(GetHostLastError())));
  return GetU32(bytes);
}

void TKxCompoundFileImpl::TruncateHost() {
  // Example: with 10 tiles and a host file 12 tiles long, tiles 10 and 11 are journaled, then the
  // host file is cut to 81920 bytes.
  const int64_t wanted = int64_t(TileCount()) * kTileSize;
  const int64_t size = FHost->GetFileSize(FHandle);
  if (size <= wanted) return;
  for (int64_t tile = wanted / kTileSize; tile * kTileSize < size; ++tile) SaveCommitted(int32_t(tile));
  FHost->SetFileSize(FHandle, wanted);
}

void TKxCompoundFileImpl::RefreshIfChanged() {
  // The generation on disk differs from the cached header only after another engine has committed,
  // so an unchanged file keeps its cache.
  if (HostGeneration() == HeaderU32(kHdrGeneration)) return;
  ReloadStructure();
}

void TKxCompoundFileImpl::ReloadStructure() {
  // Forget first, so no stale slot survives; the locked header slot is refilled in place.
  for (auto& f : FVirtualFiles)
    if (f) f->Forget();
  ReadTile(0, FHeaderSlot->Data.get());
  // The flags are set to exactly locked, so a modified flag from the old header content goes too.
  FHeaderSlot->Flags = fpfLocked;
  ValidateHeader();
  FMasterFile->LoadFromEntry();
  BuildMasterChain();
  FRootDir->LoadFromEntry();
}

void TKxCompoundFileImpl::ValidateHeader() {
  const uint8_t* h = FHeaderSlot->Data.get();
  if (GetU32(h + kHdrMagic) != kMagic)
    throw EInOutError(os::Format(u"File %s is not a valid Hollmer Compound file.", FFileName));
  const int32_t version = GetI32(h + kHdrVersion);
  if (version > kFormatVersion)
    throw EInOutError(os::Format(u"Do not support Hollmer Compound file version %d (%s).", version, FFileName));
  const int32_t tileSize = GetI32(h + kHdrTileSize);
  if (tileSize != kTileSize) Damaged(os::Format(u"the tile size %d is not supported", tileSize));
  const int32_t count = GetI32(h + kHdrTileCount);
  // Tiles 0 and 1 always exist: the master file and the root.
  if (count < 2) Damaged(os::Format(u"the tile count %d is impossible", count));
  const int32_t rootSize = GetI32(h + kHdrRootSize);
  // The root must fit within the file's tiles.
  if (rootSize < 0 || int64_t(rootSize) > int64_t(count) * kTileSize)
    Damaged(os::Format(u"the root directory size %d does not fit the file", rootSize));
  const int32_t freeList = GetI32(h + kHdrFreeList);
  // A negative head means an empty free list; any other head must be a tile from 2 upwards inside
  // the file.
  if (freeList >= 0 && (freeList < 2 || freeList >= count))
    Damaged(os::Format(u"the free list starts at tile %d outside the file", freeList));
}

// The master file's chain, followed from tile 0. Each link is read from a
// part of the table already known, so a damaged table cannot make the walk
// depend on itself; the chain must hold the whole table.
void TKxCompoundFileImpl::BuildMasterChain() {
  const int32_t count = TileCount();
  // Example: 2000 tiles need 1024 + 8000 = 9024 bytes, so the chain must hold at least two tiles.
  const int64_t needed = (kHeaderSize + 4 * int64_t(count) + kTileSize - 1) / kTileSize;
  auto& chain = FMasterFile->FChain;
  chain.assign(1, 0);
  std::unordered_set<int32_t> seen{0};
  for (;;) {
    const int32_t last = chain.back();
    // The link of last must sit in a tile the chain already has. Example: in chain {0}, tile 0
    // links to 5000, so 5000 joins. But its own entry, at 21024, lies in chain index 2 while the
    // chain has two tiles, so the table is refused rather than read through tiles not yet known.
    if ((kHeaderSize + 4 * int64_t(last)) / kTileSize >= int64_t(chain.size()))
      Damaged(u"the allocation table is out of order");
    const int32_t next = ReadAllocEntry(last);
    if (next < 0) break;
    // The seen set rejects a repeated tile, so a loop cannot grow the chain for ever.
    if (next < 2 || next >= count || !seen.insert(next).second)
      Damaged(os::Format(u"the allocation table's chain is broken at tile %d", last));
    chain.push_back(next);
  }
  if (int64_t(chain.size()) < needed) Damaged(u"the allocation table is cut short");
}

uint32_t TKxCompoundFileImpl::HeaderU32(int Offset) const { return GetU32(FHeaderSlot->Data.get() + Offset); }

void TKxCompoundFileImpl::SetHeaderU32(int Offset, uint32_t Value) {
  // Only the cached header changes; it reaches the disk with the master file's next flush.
  PutU32(FHeaderSlot->Data.get() + Offset, Value);
  FHeaderSlot->Flags |= fpfModified;
}

int32_t TKxCompoundFileImpl::FreeListHead() const { return int32_t(HeaderU32(kHdrFreeList)); }

void TKxCompoundFileImpl::SetFreeListHead(int32_t Tile) { SetHeaderU32(kHdrFreeList, uint32_t(Tile < 0 ? kNoTile : Tile)); }

void TKxCompoundFileImpl::SetTileCount(int32_t Count) {
  SetHeaderU32(kHdrTileCount, uint32_t(Count));
  // The master file's size follows the count, so the table entries of new tiles lie within it.
  FMasterFile->FSize = kHeaderSize + 4 * int64_t(Count);
}

// ---------------------------------------------------------------------------
// Allocation table

int32_t TKxCompoundFileImpl::ReadAllocEntry(int32_t Tile) {
  if (Tile < 0 || Tile >= TileCount()) Damaged(os::Format(u"tile %d lies outside the file", Tile));
  uint8_t bytes[4];
  // Goes through the master file's cache; the entry's tile is found in FChain.
  if (FMasterFile->ReadData(bytes, 4, kHeaderSize + 4 * int64_t(Tile)) != 4) Damaged(u"the allocation table is cut short");
  return GetI32(bytes);
}

void TKxCompoundFileImpl::WriteAllocEntry(int32_t Tile, int32_t Next) {
  if (Tile < 0 || Tile >= TileCount()) Damaged(os::Format(u"tile %d lies outside the file", Tile));
  uint8_t bytes[4];
  PutI32(bytes, Next);
  // Writing through WriteData marks the table tile modified; it is journaled and written at the
  // commit.
  if (FMasterFile->WriteData(bytes, 4, kHeaderSize + 4 * int64_t(Tile)) != 4) Damaged(u"the allocation table is cut short");
}

// The tile after Tile in a chain that must go on there.
int32_t TKxCompoundFileImpl::NextChainTile(int32_t Tile) {
  const int32_t next = ReadAllocEntry(Tile);
  if (next < 0) Damaged(u"a file's chain of tiles is shorter than its size");
  if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", Tile, next));
  return next;
}

int32_t TKxCompoundFileImpl::AppendTile() {
  const int32_t count = TileCount();
  // The tile count is an int32_t.
  if (count == INT32_MAX) throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  SetTileCount(count + 1);
  return count;
}

std::vector<int32_t> TKxCompoundFileImpl::AllocTiles(int32_t ChainEnd, int64_t Count, std::vector<int32_t>* FromFreeList) {
  // Refused before anything changes when the tile numbers would run out
  // (one table tile per 2048 new tiles included); the free tiles count only
  // near that limit, where walking their list is worth it.
  auto wouldOverflow = [&](int64_t appended) {
    // appended / 2000 reckons the table tiles the new tiles need, plus 2 spare; example: 1000000
    // new tiles reckon 500 table tiles.
    return appended > 0 && int64_t(TileCount()) + appended + appended / 2000 + 2 > INT32_MAX;
  };
  // The free list is walked only when even plain appending would overflow; its tiles lower what
  // must be appended.
  if (wouldOverflow(Count) && wouldOverflow(Count - FreePagesCount()))
    throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  // The free tiles to be taken are checked first: a damaged link found half
  // way would leave the list's head outside the file or hand a tile out twice,
  // and both would be committed.
  {
    std::unordered_set<int32_t> seen;
    int32_t tile = FreeListHead();
    // Only the first Count tiles are checked, together with the link the list's head will be left
    // at.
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
  // previous starts at ChainEnd, so the first tile links onto the existing chain; with kEndOfChain
  // it heads a new chain.
  int32_t previous = ChainEnd;
  auto link = [&](int32_t tile) {
    if (previous >= 0) WriteAllocEntry(previous, tile);
    previous = tile;
    tiles.push_back(tile);
  };
  int64_t remaining = Count;
  while (remaining > 0) {
    // Free tiles are taken from the head, each becoming the new chain's next tile.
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
    // The table needs room for the entries of every tile about to be appended, and each table tile
    // added counts too, so the test repeats. Example: 1790 tiles with one table tile and 10 to
    // append need 1024 + 4 × 1800 = 8224 bytes, more than 8192, so a second table tile comes
    // first.
    while (kHeaderSize + 4 * (int64_t(TileCount()) + remaining) > int64_t(chain.size()) * kTileSize) {
      const int32_t masterLast = chain.back();
      const int32_t tile = AppendTile();
      chain.push_back(tile);
      // A zeroed, modified slot of the master file for the new table tile, at chain index × 8192.
      FMasterFile->NewZeroSlot(tile, int64_t(chain.size() - 1) * kTileSize);
      // The table's own chain is extended in the table, and its new last tile ends it.
      WriteAllocEntry(masterLast, tile);
      WriteAllocEntry(tile, kEndOfChain);
    }
    for (; remaining > 0; --remaining) link(AppendTile());
  }
  // The last tile handed out ends the chain; with nothing handed out, nothing is written.
  if (previous >= 0 && !tiles.empty()) WriteAllocEntry(previous, kEndOfChain);
  return tiles;
}

// Puts a whole chain in front of the free list, then gives back the free
// tiles at the end of the host file.
void TKxCompoundFileImpl::FreeChain(int32_t First) {
  // A chain that never started frees nothing.
  if (First < 0) return;
  if (First < 2 || First >= TileCount()) Damaged(os::Format(u"a file starts at tile %d outside the file", First));
  int32_t last = First;
  // Walks to the chain's last tile, bounded against circles as in LastTile.
  for (int64_t steps = 0;; ++steps) {
    const int32_t next = ReadAllocEntry(last);
    if (next < 0) break;
    if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", last, next));
    if (steps > TileCount()) Damaged(u"an allocation chain runs in a circle");
    last = next;
  }
  // The whole chain goes in front of the free list in one step: its last tile links to the old
  // head.
  WriteAllocEntry(last, int32_t(HeaderU32(kHdrFreeList)));
  SetFreeListHead(First);
  for (;;) {
    const int32_t head = FreeListHead();
    const int32_t count = TileCount();
    // Only the head is looked at: while it is the file's last tile, it leaves the list and the
    // file shrinks by one. Example: with 10 tiles, freeing {9} leaves a count of 9, and an old
    // head of 8 then goes too; freeing {7, 9} keeps both, since 7 is the head.
    if (head < 2 || head != count - 1) break;
    const int32_t next = ReadAllocEntry(head);
    // The removed tile's entry becomes kNoTile; TruncateHost later cuts the tile from the host.
    WriteAllocEntry(head, kNoTile);
    SetFreeListHead(next);
    SetTileCount(count - 1);
  }
}

void TKxCompoundFileImpl::SetSize(TKxVirtualFile& File, int64_t NewSize) {
  // More than the tile numbers can hold, and beyond that the rounding below
  // would overflow.
  if (NewSize > int64_t(INT32_MAX) * kTileSize)
    throw EKxCompoundFileError(os::Format(u"Compound file %s is full.", FFileName));
  File.CommitSlots(false);  // a pending new tile takes its place in the chain first
  const int64_t oldSize = File.Size();
  // The number of tiles kept: NewSize 10000 and 16384 both keep 2, and 0 keeps none.
  const int64_t keep = (NewSize + kTileSize - 1) / kTileSize;
  // Slots past the kept tiles are dropped unwritten, so no later commit writes into a tile being
  // freed.
  File.DropSlotsFrom(keep * kTileSize);
  // The chain changes below, so the cursor could name a freed tile.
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
    // Walks to the tile at index keep - 1, or to the chain's end when it is shorter.
    while (index < keep - 1) {
      const int32_t next = ReadAllocEntry(tile);
      if (next < 0) break;
      if (next < 2 || next >= TileCount()) Damaged(os::Format(u"tile %d links to tile %d outside the file", tile, next));
      if (index > TileCount()) Damaged(u"an allocation chain runs in a circle");
      tile = next;
      ++index;
    }
    // The chain is long enough: it is cut after that tile and the rest is freed.
    if (index == keep - 1) {
      const int32_t next = ReadAllocEntry(tile);
      if (next >= 0) {
        WriteAllocEntry(tile, kEndOfChain);
        FreeChain(next);
      }
    } else {
      // The chain is short: the missing tiles are linked on after its last tile.
      AllocTiles(tile, keep - 1 - index, &reused);
    }
  }
  // A file never shows what another file left in a tile, nor what it held
  // itself beyond an earlier, smaller size.
  for (int32_t tile : reused) WriteZeroTile(tile);
  // Growing a file whose last tile was partly used zeroes the bytes between the old end and the
  // new one within that tile. Example: 10000 grown to 20000 zeroes bytes 1808..8191 of the tile at
  // 8192.
  if (NewSize > oldSize && oldSize % kTileSize != 0) {
    const int64_t tileStart = oldSize - oldSize % kTileSize;
    TKxTileSlot* slot = File.GetSlot(tileStart);
    const int64_t end = std::min<int64_t>(NewSize, tileStart + kTileSize);
    std::memset(slot->Data.get() + (oldSize - tileStart), 0, size_t(end - oldSize));
    slot->Flags |= fpfModified;
  }
  // Tiles left beyond the count are journaled and cut from the host, then the table is written.
  TruncateHost();
  FMasterFile->Flush();
  File.FSize = NewSize;
  // Set only now, because Size() above had to answer the old size.
  File.FEntryDirty = true;
  if (NewSize == 0) File.FStartPageNo = kEndOfChain;
  UpdateEntry(File);
  // The entry write may have changed the root's size or the header, so the root is flushed too.
  FRootDir->Flush();
}

// ---------------------------------------------------------------------------
// Directories and loaded files

void TKxCompoundFileImpl::ReadEntry(TKxVirtualDirectory& Dir, int32_t Index, DirEntry& Entry) {
  // The whole entry must lie inside the directory.
  if (Index < 0 || (int64_t(Index) + 1) * kEntrySize > Dir.Size())
    Damaged(os::Format(u"entry %d lies outside its directory", Index));
  uint8_t bytes[kEntrySize];
  if (Dir.ReadData(bytes, kEntrySize, int64_t(Index) * kEntrySize) != kEntrySize)
    Damaged(os::Format(u"entry %d cannot be read", Index));
  Entry.Decode(bytes);
}

void TKxCompoundFileImpl::WriteEntry(TKxVirtualDirectory& Dir, int32_t Index, const DirEntry& Entry) {
  uint8_t bytes[kEntrySize];
  Entry.Encode(bytes);
  // One index past the end appends; a later index fails, because WriteData refuses to leave a gap.
  if (Index < 0 || Dir.WriteData(bytes, kEntrySize, int64_t(Index) * kEntrySize) != kEntrySize)
    Damaged(os::Format(u"entry %d lies outside its directory", Index));
}

int32_t TKxCompoundFileImpl::FindEntry(TKxVirtualDirectory& Dir, const AnsiString& Pattern, int32_t First,
                                       bool Wildcards) {
  const int64_t size = Dir.Size();
  uint8_t bytes[kEntrySize];
  // Entries are read one at a time through the directory's cache.
  for (int64_t i = std::max(First, 0); (i + 1) * kEntrySize <= size && i < INT32_MAX; ++i) {
    if (Dir.ReadData(bytes, kEntrySize, i * kEntrySize) != kEntrySize) Damaged(os::Format(u"entry %d cannot be read", i));
    size_t length = 0;
    while (length < size_t(kNameSize) && bytes[length] != 0) ++length;
    const AnsiString name(reinterpret_cast<const char*>(bytes), length);
    // An empty pattern finds the first free entry, the one with an empty name; AddEntry uses this.
    if (Pattern.empty()) {
      if (name.empty()) return int32_t(i);
    } else if (Wildcards && Pattern[0] == '*') {
      // A pattern starting with '*' matches any used entry, whatever follows the star; any other
      // pattern must match the whole name.
      if (!name.empty()) return int32_t(i);
    } else if (SameNameAscii(name, Pattern)) {
      return int32_t(i);
    }
  }
  return -1;
}

int32_t TKxCompoundFileImpl::AddEntry(TKxVirtualDirectory& Dir, const AnsiString& Name, uint8_t Flags, int32_t FirstTile) {
  // A free entry is reused before the directory grows.
  int32_t index = FindEntry(Dir, AnsiString(), 0, false);
  if (index < 0) {
    const int64_t appended = Dir.Size() / kEntrySize;
    // The root's size is a 32-bit header field.
    if ((appended + 1) * kEntrySize > INT32_MAX) throw EKxCompoundFileError(u"The compound file's directory is full.");
    index = int32_t(appended);
  }
  DirEntry entry;
  entry.Name = Name.substr(0, size_t(kMaxNameLength));
  entry.Flags = Flags;
  entry.Size = 0;
  // Both dates come from Now() at creation.
  entry.Created = entry.Modified = Now();
  entry.FirstTile = FirstTile;
  WriteEntry(Dir, index, entry);
  return index;
}

void TKxCompoundFileImpl::DeleteEntry(TKxVirtualDirectory& Dir, int32_t Index) {
  DirEntry entry;
  ReadEntry(Dir, Index, entry);
  // An empty name frees the entry for AddEntry; the dates stay.
  entry.Name.clear();
  entry.Flags = 0;
  entry.Size = 0;
  entry.FirstTile = kNoTile;
  WriteEntry(Dir, Index, entry);
}

void TKxCompoundFileImpl::UpdateEntry(TKxVirtualFile& File) {
  if (!File.FDirectory) return;
  DirEntry entry;
  ReadEntry(*File.FDirectory, File.FDirIndex, entry);
  // The size first: a file whose cache another process made stale reads its
  // entry again there, and only then is its first tile current.
  const int64_t size = File.Size();
  const int32_t first = File.FStartPageNo < 0 ? kEndOfChain : File.FStartPageNo;
  const bool sameFirst = entry.FirstTile == first || (entry.FirstTile < 0 && first < 0);
  // Written only on a change, so flushing an unchanged file writes nothing to its directory; only
  // then does Modified move.
  if (!sameFirst || entry.Size != size) {
    entry.FirstTile = first;
    entry.Size = size;
    entry.Modified = Now();
    WriteEntry(*File.FDirectory, File.FDirIndex, entry);
  }
  File.FEntryDirty = false;
}

void TKxCompoundFileImpl::ValidateEntry(const DirEntry& Entry) const {
  const int32_t count = TileCount();
  // The first tile, when there is one, must lie inside the file past tiles 0 and 1, and the size
  // must fit the whole file.
  if (Entry.FirstTile >= 0 && (Entry.FirstTile < 2 || Entry.FirstTile >= count))
    Damaged(os::Format(u"the entry of %s starts at tile %d outside the file", EntryNameToString(Entry.Name),
                       Entry.FirstTile));
  if (Entry.Size < 0 || Entry.Size > int64_t(count) * kTileSize)
    Damaged(os::Format(u"the size %d of %s does not fit the file", Entry.Size, EntryNameToString(Entry.Name)));
}

TKxVirtualFile* TKxCompoundFileImpl::FindLoaded(TKxVirtualDirectory& Dir, int32_t Index) const {
  // A linear search over every loaded file.
  for (const auto& f : FVirtualFiles)
    if (f && f->FDirectory == &Dir && f->FDirIndex == Index) return f.get();
  return nullptr;
}

TKxVirtualFile* TKxCompoundFileImpl::LoadVirtualFile(TKxVirtualDirectory& Dir, int32_t Index) {
  if (TKxVirtualFile* loaded = FindLoaded(Dir, Index)) return loaded;
  DirEntry entry;
  ReadEntry(Dir, Index, entry);
  ValidateEntry(entry);
  std::unique_ptr<TKxVirtualFile> file;
  if (entry.IsDirectory())
    file = std::make_unique<TKxVirtualDirectory>(*this, &Dir, Index);
  else
    file = std::make_unique<TKxVirtualFile>(*this, &Dir, Index);
  file->FStartPageNo = entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile;
  file->FSize = entry.Size;
  file->FDepth = Dir.FDepth + 1;
  TKxVirtualFile* raw = file.get();
  // Places 0 and 1 belong to the master file and the root; a freed place further on is reused.
  auto place = std::find_if(FVirtualFiles.begin() + 2, FVirtualFiles.end(), [](const auto& f) { return !f; });
  if (place != FVirtualFiles.end())
    *place = std::move(file);
  else
    FVirtualFiles.push_back(std::move(file));
  // The parent stays pinned for as long as the child is loaded; Unload gives the pin back.
  ++Dir.FPinCount;
  return raw;
}

// Drops a file that no handle, child or operation holds and that has nothing
// left to write, then its directory when that becomes free the same way.
void TKxCompoundFileImpl::MaybeUnload(TKxVirtualFile* File) {
  // The master file and the root are never unloaded, and a file with writes or an entry change to
  // commit stays until a commit has run.
  while (File && File != FMasterFile && File != FRootDir && File->FRefCount == 0 && File->FPinCount == 0 &&
         !File->NeedsFlush()) {
    TKxVirtualDirectory* parent = File->FDirectory;
    Unload(File);
    // Unloading unpinned the parent, which may now be free as well.
    File = parent;
  }
}

// Drops a loaded file whatever it still holds (it is being deleted).
void TKxCompoundFileImpl::Unload(TKxVirtualFile* File) {
  // The file's cached tiles go with it unwritten.
  TKxVirtualDirectory* parent = File->FDirectory;
  for (auto& f : FVirtualFiles) {
    if (f.get() == File) {
      f.reset();
      break;
    }
  }
  if (parent) --parent->FPinCount;
}

void TKxCompoundFileImpl::SweepUnused() {
  for (size_t i = FVirtualFiles.size(); i-- > 2;)
    if (i < FVirtualFiles.size() && FVirtualFiles[i]) MaybeUnload(FVirtualFiles[i].get());
}

void TKxCompoundFileImpl::ReleaseFile(TKxVirtualFile* File) {
  // Once the last handle is gone, pending writes are committed when possible and the files nothing
  // needs are unloaded.
  if (--File->FRefCount > 0) return;
  ReleaseIdleLocks();
  SweepUnused();
}

zel::FilePin TKxCompoundFileImpl::OpenDirectory(const std::vector<String>& Parts, size_t Count) {
  // The root is pinned for the walk. Each step pins the child before moving on; dropping the
  // parent's pin then leaves it loaded, because the child's load keeps it pinned.
  FilePin current(*this, FRootDir);
  for (size_t i = 0; i < Count; ++i) {
    AnsiString name;
    // Any failure answers an empty pin, so the caller cannot tell which component failed.
    if (ToEntryName(Parts[i], name) != 0) return FilePin();
    const int32_t index = FindEntry(*current.dir(), name, 0, false);
    if (index < 0) return FilePin();
    DirEntry entry;
    ReadEntry(*current.dir(), index, entry);
    if (!entry.IsDirectory()) return FilePin();
    FilePin next(*this, LoadVirtualFile(*current.dir(), index));
    if (!next.get()->IsDirectory()) return FilePin();
    current = std::move(next);
  }
  return current;
}

bool TKxCompoundFileImpl::HasLoadedFiles() const {
  for (size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i]) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The check of a closed file's structure.

int32_t TKxCompoundFileImpl::CheckStructure(const TKxCompoundFileDefectEvent& OnDefect, void* Data) {
  const int32_t count = TileCount();
  struct TileInfo {
    int32_t next = kEndOfChain;
    int32_t predecessors = 0;
    bool named = false;
    String owner;
    int64_t size = 0;
    int32_t chain = -1;  // the head whose walk reached the tile
  };
  std::vector<TileInfo> tiles(static_cast<size_t>(count));
  // Every table entry is read once, so the walks below need no further reads of the table.
  for (int32_t t = 0; t < count; ++t) tiles[size_t(t)].next = ReadAllocEntry(t);

  int32_t defects = 0;
  auto report = [&](const String& owner, const String& message, bool counted) {
    if (counted) ++defects;
    // Only counted defects are returned; the handler hears every report.
    if (OnDefect) OnDefect(Data, owner, message);
  };
  auto name = [&](int32_t tile, const String& owner, int64_t size) {
    TileInfo& info = tiles[size_t(tile)];
    info.named = true;
    info.owner = owner;
    info.size = size;
  };
  // The bytes of a chain up to a size, read tile by tile from the host; a
  // broken or circular chain just ends the bytes (the chain walk reports it).
  auto readChain = [&](int32_t first, int64_t size) {
    std::vector<uint8_t> bytes;
    // Bounded by the whole file's bytes, and visited ends a chain that returns to a tile it has
    // passed.
    const int64_t wanted = std::clamp<int64_t>(size, 0, int64_t(count) * kTileSize);
    std::vector<uint8_t> tile(static_cast<size_t>(kTileSize));
    std::vector<bool> visited(static_cast<size_t>(count), false);
    for (int32_t t = first; int64_t(bytes.size()) < wanted && t >= 0 && t < count && !visited[size_t(t)];
         t = tiles[size_t(t)].next) {
      visited[size_t(t)] = true;
      ReadTile(t, tile.data());
      const size_t n = size_t(std::min<int64_t>(kTileSize, wanted - int64_t(bytes.size())));
      bytes.insert(bytes.end(), tile.begin(), tile.begin() + std::ptrdiff_t(n));
    }
    return bytes;
  };

  const int64_t rootSize = int64_t(HeaderU32(kHdrRootSize));
  // The table and the root are named first: tile 0 and tile 1.
  name(0, u"<FAT>", kHeaderSize + 4 * int64_t(count));
  name(1, u"\\", rootSize);
  const int32_t freeHead = FreeListHead();
  // The free list is named like a file, so its tiles are not reported as unassigned.
  if (freeHead >= count)
    report(u"<Free list>", os::Format(u"Tile %d is outside the file.", freeHead), true);
  else if (freeHead >= 0 && tiles[size_t(freeHead)].named)
    report(u"<Free list>", u"Two directory entries use the same start page.", true);
  else if (freeHead >= 0)
    name(freeHead, u"<Free list>", 0);

  // Every directory from the root; a list rather than recursion, because the
  // depth of nesting comes from the file.
  struct PendingDir {
    int32_t first;
    int64_t size;
    String path;
  };
  // Starts with the root, at tile 1.
  std::vector<PendingDir> pending{{1, rootSize, String()}};
  while (!pending.empty()) {
    const PendingDir dir = pending.back();
    pending.pop_back();
    const std::vector<uint8_t> bytes = readChain(dir.first, dir.size);
    for (size_t offset = 0; offset + kEntrySize <= bytes.size(); offset += kEntrySize) {
      DirEntry entry;
      entry.Decode(bytes.data() + offset);
      // Free entries and entries without tiles own no chain.
      if (entry.Name.empty() || entry.FirstTile < 0) continue;
      const String path = dir.path + u"\\" + EntryNameToString(entry.Name);
      if (entry.FirstTile >= count) {
        report(path, os::Format(u"Tile %d is outside the file.", entry.FirstTile), true);
      } else if (tiles[size_t(entry.FirstTile)].named) {
        // A start tile already named belongs to another entry, to the table, the root or the free
        // list.
        report(path, u"Two directory entries use the same start page.", true);
      } else {
        name(entry.FirstTile, path, entry.Size);
        if (entry.IsDirectory()) pending.push_back({entry.FirstTile, entry.Size, path});
      }
    }
  }

  // The heads of chains are the tiles no table entry links to.
  for (const TileInfo& info : tiles)
    if (info.next >= 0 && info.next < count) ++tiles[size_t(info.next)].predecessors;

  int32_t unassigned = 0;
  auto walk = [&](int32_t head) {
    TileInfo& first = tiles[size_t(head)];
    // An unnamed head starts a chain no entry reaches; it gets a made-up owner name for the
    // reports.
    const bool assigned = first.named;
    if (!assigned) {
      first.owner = os::Format(u"<UnassignedFile%d>", ++unassigned);
      report(first.owner, os::Format(u"Tile chain starting at tile no %d has no corresponding directory entry.", head),
             true);
    }
    int64_t length = 0;
    for (int32_t t = head;;) {
      TileInfo& info = tiles[size_t(t)];
      // A tile already walked from another head is shared, and the walk stops there.
      if (info.chain >= 0) {
        report(first.owner, os::Format(u"File shares tile %d with file %s.", t, tiles[size_t(info.chain)].owner), true);
        break;
      }
      info.chain = head;
      ++length;
      if (info.next < 0) break;
      if (info.next >= count) {
        report(first.owner, os::Format(u"Tile %d is outside the file.", info.next), true);
        break;
      }
      t = info.next;
    }
    // Sizes are checked for every named chain except the free list. Example: size 10000 needs 2
    // tiles, so 1 tile is too short and 3 too long, since 10000 <= 24576 - 8192.
    if (assigned && head != freeHead) {
      const int64_t bytes = length * kTileSize;
      // The table's chain never gives tiles back, so it may be longer than
      // its size needs after the file shrank.
      const bool tooLong = head != 0 && first.size <= bytes - kTileSize;
      if (first.size > bytes || tooLong)
        report(first.owner, os::Format(u"File size is different for directory (%d) and FAT (%d).", first.size, bytes),
               true);
    }
  };
  for (int32_t t = 0; t < count; ++t)
    if (tiles[size_t(t)].predecessors == 0) walk(t);
  // What is left lies on chains that run in a circle.
  for (int32_t t = 0; t < count; ++t)
    if (tiles[size_t(t)].chain < 0) walk(t);
  for (int32_t t = 0; t < count; ++t) {
    const TileInfo& info = tiles[size_t(t)];
    // A named tile walked under another head lies inside that head's chain.
    if (info.named && info.chain >= 0 && info.chain != t)
      report(info.owner, os::Format(u"File starts within file %s.", tiles[size_t(info.chain)].owner), bool(OnDefect));
  }
  return defects;
}

// ---------------------------------------------------------------------------
// TKxCompoundFileIntf

namespace zel {
namespace {

// A running search of the compound file: the directory is found again by
// its path at each step, so the search never holds a loaded directory.
class CompoundSearch final : public FindHandle {
 public:
  // FindNextFile refuses a record made by another interface.
  const TKxCompoundFileIntf* Owner = nullptr;
  // The directory as path components, without the pattern.
  std::vector<String> DirParts;
  AnsiString Pattern;
  // False when the pattern has no code-page form; nothing can match then.
  bool Representable = true;
  // The search found the root itself and has nothing further to give.
  bool RootOnly = false;
};

String InsertBeforeExtension(const String& name, std::u16string_view insert) {
  // Example: "dir.x\\db.cf" with ".tmp" gives "dir.x\\db.tmp.cf", and "db" gives "db.tmp"; a dot
  // in a directory part is not an extension.
  size_t nameStart = 0;
  for (size_t i = 0; i < name.size(); ++i)
    if (IsDelimiter(name[i])) nameStart = i + 1;
  const size_t dot = name.find_last_of(u'.');
  String out = name;
  if (dot == String::npos || dot < nameStart)
    out += insert;
  else
    out.insert(dot, insert);
  return out;
}

bool IsSafeHostName(const String& name) {
  // Refuses names that could lead out of the target directory or be cut short by a NUL.
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (IsDelimiter(c) || c == 0) return false;
  return true;
}

String JoinHostPath(const String& dir, const String& name) {
  // Without a directory the name stands alone.
  if (dir.empty()) return name;
  return IsDelimiter(dir.back()) ? dir + name : dir + u"/" + name;
}

}  // namespace
}  // namespace zel

// Holds a begun read or write of the interface's client for one operation.
// A refused begin leaves last error 32.
class TKxCompoundFileIntf::Section {
 public:
  // The begin runs in the constructor; a refusal sets FLastError and leaves nothing to end.
  Section(TKxCompoundFileIntf& Intf, bool Write)
      : FEngine(Intf.FCompoundFileImpl), FClient(Intf.FClientHdl), FWrite(Write) {
    FGranted = Write ? FEngine->BeginWrite(FClient) : FEngine->BeginRead(FClient);
    if (!FGranted) Intf.FLastError = kErrorSharingViolation;
  }
  // A failing end is passed to os::HandleException, because a destructor must not raise.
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

TKxCompoundFileIntf::TKxCompoundFileIntf(const String& FileName) : FFileName(FileName) {}

TKxCompoundFileIntf::~TKxCompoundFileIntf() {
  try {
    if (FCompoundFileImpl) {
      // Begins this client never ended are ended now, so the engine's
      // critical section is left as often as it was entered.
      TKxCompoundFileImpl* engine = FCompoundFileImpl;
      int16_t reads, writes;
      {
        // The counts are copied under the section, then ended one by one, and each end leaves the
        // section once.
        std::lock_guard guard(engine->FCriticalSection);
        const auto& c = engine->ClientOf(FClientHdl);
        reads = c.Read;
        writes = c.Write;
      }
      for (; writes > 0; --writes) engine->EndWrite(FClientHdl);
      for (; reads > 0; --reads) engine->EndRead(FClientHdl);
    }
    Close();
  } catch (const std::exception& e) {
    os::HandleException(e);
  }
}

void TKxCompoundFileIntf::CheckOpen(bool ForWrite) const {
  if (!FCompoundFileImpl) throw EInOutError(os::Format(u"Compound file \"%s\" not open.", FFileName));
  // The interface's own flag or the engine's: a shared engine opened read-only refuses writes for
  // every client.
  if (ForWrite && (FReadOnly || FCompoundFileImpl->ReadOnly()))
    throw EInOutError(os::Format(u"Compound file \"%s\" not open for writing.", FFileName));
}

void TKxCompoundFileIntf::CheckClosed() const {
  if (FCompoundFileImpl) throw EInOutError(u"Compound file is already open.");
}

void TKxCompoundFileIntf::SetFileName(const String& Value) {
  CheckClosed();
  FFileName = Value;
}
void TKxCompoundFileIntf::SetReadOnly(bool Value) {
  CheckClosed();
  FReadOnly = Value;
}
void TKxCompoundFileIntf::SetExclusive(bool Value) {
  CheckClosed();
  FExclusive = Value;
}
void TKxCompoundFileIntf::SetSharedAccess(bool Value) {
  CheckClosed();
  FSharedAccess = Value;
}

int32_t TKxCompoundFileIntf::FileMode() const {
  if (FCompoundFileImpl) return FCompoundFileImpl->FileMode();
  // Before Open the mode comes from the settings, after it from the engine.
  return (FReadOnly ? fmOpenRead : fmOpenReadWrite) | (FExclusive || FPhysicallyExclusive ? 0 : fmShareDenyNone);
}

int32_t TKxCompoundFileIntf::GetPageSize() { return FCompoundFileImpl ? FCompoundFileImpl->PageSize() : FPageSize; }

int32_t TKxCompoundFileIntf::GetLastError() {
  // Reading clears it, so each error is reported once.
  const int32_t code = FLastError;
  FLastError = 0;
  return code;
}

TKxVirtualFile* TKxCompoundFileIntf::FileOfHandle(int32_t Handle) const {
  const int64_t index = int64_t(Handle) - kFirstHandle;
  // Closed handles are null places; handle numbers are not reused while the interface stays open.
  if (index < 0 || index >= int64_t(FFileHandles.size())) return nullptr;
  return FFileHandles[size_t(index)];
}

int32_t TKxCompoundFileIntf::AddHandle(TKxVirtualFile* File) {
  // A handle holds one FRefCount of its file.
  ++File->FRefCount;
  FFileHandles.push_back(File);
  return int32_t(FFileHandles.size() - 1) + kFirstHandle;
}

void TKxCompoundFileIntf::Open() {
  if (FCompoundFileImpl) return;
  // Physically exclusive, as Compress uses for its temporary file, counts as exclusive.
  const bool exclusive = FExclusive || FPhysicallyExclusive;
  auto openNew = [&]() {
    auto engine = std::make_unique<TKxCompoundFileImpl>(FFileName, FReadOnly, exclusive);
    const int32_t client = engine->AddClient();
    engine->Open(client);  // on failure the engine, and with it the registration, is dropped
    FClientHdl = client;
    return engine;
  };
  if (FSharedAccess) {
    std::lock_guard guard(gSharedListLock);
    // Shared access needs the engine start-up to have made the list.
    if (!gSharedList) throw EKxCompoundFileError(u"The database engine is not started.");
    // One engine per host file: the same device and inode, whatever the name.
    TKxOSFileSystem host;
    struct stat st;
    // A file that cannot be stat'ed matches no engine and gets a new one.
    if (stat(host.HostPath(FFileName).c_str(), &st) == 0) {
      for (TKxCompoundFileImpl* engine : *gSharedList) {
        // A read-only engine cannot serve a writer, nor a shared one an
        // exclusive open: those get their own engine (and host handle).
        if (engine->SameFile(uint64_t(st.st_dev), uint64_t(st.st_ino)) && (!engine->ReadOnly() || FReadOnly) &&
            (engine->Exclusive() || !exclusive)) {
          FClientHdl = engine->AddClient();
          FCompoundFileImpl = engine;
          break;
        }
      }
    }
    if (!FCompoundFileImpl) {
      auto engine = openNew();
      gSharedList->push_back(engine.get());
      // Tells RemoveClient to take the engine off the list.
      engine->FInSharedList = true;
      // From here on the engine belongs to its clients; Close deletes it with the last one.
      FCompoundFileImpl = engine.release();
    }
  } else {
    FCompoundFileImpl = openNew().release();
  }
  FPageSize = FCompoundFileImpl->PageSize();
  FFileHandles.clear();
}

void TKxCompoundFileIntf::Close() {
  if (!FCompoundFileImpl) return;
  TKxCompoundFileImpl* engine = FCompoundFileImpl;
  {
    std::lock_guard guard(engine->FCriticalSection);
    const auto& c = engine->ClientOf(FClientHdl);
    // A client that still holds a begin cannot close, and nothing has been released yet.
    if (c.Read > 0 || c.Write > 0) throw EInOutError(u"Closing compound file with active lock.");
  }
  std::exception_ptr first;
  // Handles are released newest first, each under the section; the first failure is kept and the
  // rest are still released.
  for (size_t i = FFileHandles.size(); i-- > 0;) {
    if (!FFileHandles[i]) continue;
    std::lock_guard guard(engine->FCriticalSection);
    TKxVirtualFile* file = FFileHandles[i];
    FFileHandles[i] = nullptr;
    try {
      engine->ReleaseFile(file);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  FFileHandles.clear();
  FCompoundFileImpl = nullptr;
  std::exception_ptr closeError;
  // RemoveClient answers true for the last client, whose Close deletes the engine.
  if (engine->RemoveClient(FClientHdl, closeError)) delete engine;
  FClientHdl = 0;
  if (!first) first = closeError;
  if (first) std::rethrow_exception(first);
}

int32_t TKxCompoundFileIntf::CreateFile(const String& Path) {
  CheckOpen(true);
  // The whole call runs under one write begin.
  Section section(*this, true);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  if (parts.empty()) {
    FLastError = kErrorAccessDenied;  // the root is a directory
    return -1;
  }
  // Example: "\\a\\b\\f" opens "\\a\\b" and creates "f" in it.
  FilePin dir = engine.OpenDirectory(parts, parts.size() - 1);
  if (!dir) {
    FLastError = kErrorPathNotFound;
    return -1;
  }
  AnsiString name;
  if (const int32_t error = ToEntryName(parts.back(), name)) {
    FLastError = error;
    return -1;
  }
  int32_t index = engine.FindEntry(*dir.dir(), name, 0, false);
  if (index >= 0) {
    TKxCompoundFileImpl::DirEntry entry;
    engine.ReadEntry(*dir.dir(), index, entry);
    if (entry.IsDirectory()) {
      FLastError = kErrorAccessDenied;
      return -1;
    }
    TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index);
    // A file with handles open through this engine is not truncated.
    if (loaded && loaded->FRefCount > 0) {
      FLastError = kErrorSharingViolation;
      return -1;
    }
    FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
    // An existing file is cut to zero before its new handle is given.
    if (file.get()->Size() != 0) engine.SetSize(*file.get(), 0);
    // The pin goes when the call returns, but the handle's FRefCount keeps the file loaded.
    return AddHandle(file.get());
  }
  index = engine.AddEntry(*dir.dir(), name, 0, kEndOfChain);
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  return AddHandle(file.get());
}

// The mode argument is not used; the read begin lasts only for this call.
int32_t TKxCompoundFileIntf::OpenFile(const String& Path, int32_t) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  AnsiString name;
  FilePin dir;
  // A bad name leaves dir empty, so the call ends in file-not-found.
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) {
    FLastError = kErrorFileNotFound;
    return -1;
  }
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  // Directories cannot be opened as files and answer not-found.
  if (file.get()->IsDirectory()) {
    FLastError = kErrorFileNotFound;
    return -1;
  }
  return AddHandle(file.get());
}

int32_t TKxCompoundFileIntf::FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return -1;
  }
  // Bytes read, fewer at the end of the file; -1 only for a refused begin or an unknown handle.
  return file->ReadData(Buffer, Count, Position);
}

int32_t TKxCompoundFileIntf::FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) {
  CheckOpen(true);
  Section section(*this, true);
  if (!section) return -1;
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return -1;
  }
  return file->WriteData(Buffer, Count, Position);
}

int64_t TKxCompoundFileIntf::GetFileSize(int32_t Handle) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return -1;
  }
  return file->Size();
}

void TKxCompoundFileIntf::SetFileSize(int32_t Handle, int64_t Size) {
  CheckOpen(true);
  if (Size < 0) {
    FLastError = kErrorInvalidParameter;
    return;
  }
  {
    // Only a real change takes the write lock (and writes a generation).
    Section section(*this, false);
    if (!section) return;
    TKxVirtualFile* file = FileOfHandle(Handle);
    if (!file) {
      FLastError = kErrorInvalidHandle;
      return;
    }
    if (file->Size() == Size) return;
  }
  // Another client may change the size between the two sections, so it is checked again here.
  Section section(*this, true);
  if (!section) return;
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return;
  }
  if (file->Size() != Size) FCompoundFileImpl->SetSize(*file, Size);
}

bool TKxCompoundFileIntf::EndOfFile(int32_t Handle, int64_t Position) {
  CheckOpen(false);
  Section section(*this, false);
  // A refused begin or an unknown handle answers true, as at the end of the file.
  if (!section) return true;
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return true;
  }
  return Position >= file->Size();
}

void TKxCompoundFileIntf::CloseFile(int32_t Handle) {
  CheckOpen(false);
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  // Only the section is taken, no begin; ReleaseFile may commit and release the byte locks.
  std::lock_guard guard(engine.FCriticalSection);
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return;
  }
  // The place stays behind as null, so later handles keep their numbers.
  FFileHandles[size_t(Handle - kFirstHandle)] = nullptr;
  engine.ReleaseFile(file);
}

int32_t TKxCompoundFileIntf::LockFile(int32_t Handle, bool ForWrite, int64_t, int64_t) {
  CheckOpen(ForWrite);
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  // The range arguments are ignored: the whole engine is locked, and the begin, with the engine's
  // section, is held until UnlockFile. A refusal answers 0, an unknown handle -1 after the begin
  // is ended again, and success 1.
  const bool granted = ForWrite ? engine.BeginWrite(FClientHdl) : engine.BeginRead(FClientHdl);
  if (!granted) {
    FLastError = kErrorSharingViolation;
    return 0;
  }
  if (!FileOfHandle(Handle)) {
    if (ForWrite)
      engine.EndWrite(FClientHdl);
    else
      engine.EndRead(FClientHdl);
    FLastError = kErrorInvalidHandle;
    return -1;
  }
  return 1;
}

int32_t TKxCompoundFileIntf::UnlockFile(int32_t Handle, bool ForWrite, int64_t, int64_t) {
  // The handle is checked under the section, then one end of the given kind follows.
  CheckOpen(false);
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  {
    std::lock_guard guard(engine.FCriticalSection);
    if (!FileOfHandle(Handle)) {
      FLastError = kErrorInvalidHandle;
      return -1;
    }
  }
  if (ForWrite)
    engine.EndWrite(FClientHdl);
  else
    engine.EndRead(FClientHdl);
  return 1;
}

bool TKxCompoundFileIntf::CreateDir(const String& Path) {
  CheckOpen(true);
  Section section(*this, true);
  if (!section) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  if (parts.empty()) {
    FLastError = kErrorAlreadyExists;
    return false;
  }
  FilePin dir = engine.OpenDirectory(parts, parts.size() - 1);
  if (!dir) {
    FLastError = kErrorPathNotFound;
    return false;
  }
  AnsiString name;
  if (const int32_t error = ToEntryName(parts.back(), name)) {
    FLastError = error;
    return false;
  }
  if (engine.FindEntry(*dir.dir(), name, 0, false) >= 0) {
    FLastError = kErrorAlreadyExists;
    return false;
  }
  // A new directory has no tiles and size 0.
  engine.AddEntry(*dir.dir(), name, kEntryIsDirectory, kEndOfChain);
  return true;
}

bool TKxCompoundFileIntf::RemoveDir(const String& Path) {
  CheckOpen(true);
  Section section(*this, true);
  if (!section) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  if (parts.empty()) {
    FLastError = kErrorAccessDenied;  // never the root
    return false;
  }
  AnsiString name;
  FilePin parent;
  if (ToEntryName(parts.back(), name) == 0) parent = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = parent ? engine.FindEntry(*parent.dir(), name, 0, false) : -1;
  TKxCompoundFileImpl::DirEntry entry;
  if (index >= 0) engine.ReadEntry(*parent.dir(), index, entry);
  if (index < 0 || !entry.IsDirectory()) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  {
    // This pin goes at the block's end, so the loaded check below sees only other holders.
    FilePin dir(engine, engine.LoadVirtualFile(*parent.dir(), index));
    if (engine.FindEntry(*dir.dir(), AnsiString("*"), 0, true) >= 0) {
      FLastError = kErrorFileNotFound;  // not empty
      return false;
    }
  }
  if (TKxVirtualFile* loaded = engine.FindLoaded(*parent.dir(), index)) {
    if (loaded->FRefCount > 0 || loaded->FPinCount > 0) {
      FLastError = kErrorSharingViolation;
      return false;
    }
    // The loaded object's start tile may not have reached the entry yet.
    entry.FirstTile = loaded->FStartPageNo;
    engine.Unload(loaded);
  }
  engine.FreeChain(entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile);
  // Freed tiles at the file's end leave the host.
  engine.TruncateHost();
  engine.DeleteEntry(*parent.dir(), index);
  return true;
}

bool TKxCompoundFileIntf::FindMatch(TKxVirtualDirectory& Dir, int32_t From, TKxFindFileRec& F) {
  auto* search = static_cast<CompoundSearch*>(F.FindHandle.get());
  if (!search->Representable) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  // Matching is FindEntry's: a leading '*' or a whole name, compared without ASCII case.
  const int32_t index = engine.FindEntry(Dir, search->Pattern, From, true);
  if (index < 0) return false;
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(Dir, index, entry);
  int64_t size = entry.Size;
  // A loaded file may have grown since its entry was last written.
  if (TKxVirtualFile* loaded = engine.FindLoaded(Dir, index)) size = loaded->Size();
  F.Name = EntryNameToString(entry.Name);
  F.Size = size;
  F.Attr = entry.IsDirectory() ? faDirectory : 0;
  F.Time = DateTimeToFileDate(entry.Modified);
  // FindNextFile goes on after this index.
  F.DirIndex = index;
  F.VirtDir = nullptr;  // the search finds its directory by path
  return true;
}

bool TKxCompoundFileIntf::FindFirstFile(const String& Pattern, int32_t Attributes, TKxFindFileRec& F) {
  CheckOpen(false);
  F.FindHandle.reset();
  Section section(*this, false);
  if (!section) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Pattern);
  auto search = std::make_unique<CompoundSearch>();
  search->Owner = this;
  // An empty pattern names the root, which is found only when directories are asked for.
  if (parts.empty()) {
    if (!(Attributes & faDirectory)) {
      FLastError = kErrorFileNotFound;
      return false;
    }
    search->RootOnly = true;
    F.Name = u"\\";
    F.Size = engine.FRootDir->Size();
    F.Attr = faDirectory;
    F.Time = 0;
    F.DirIndex = -1;
    F.PathPattern.clear();
    F.FindHandle = std::move(search);
    return true;
  }
  FilePin dir = engine.OpenDirectory(parts, parts.size() - 1);
  if (!dir) {
    FLastError = kErrorPathNotFound;
    return false;
  }
  // The directory is kept as a path; the pin goes on return.
  search->DirParts.assign(parts.begin(), parts.end() - 1);
  search->Representable = os::TryStringToAnsi(parts.back(), os::AnsiCodePage(), search->Pattern);
  F.PathPattern = parts.back().substr(0, 259);
  F.FindHandle = std::move(search);
  if (FindMatch(*dir.dir(), 0, F)) return true;
  F.FindHandle.reset();
  FLastError = kErrorFileNotFound;
  return false;
}

bool TKxCompoundFileIntf::FindNextFile(TKxFindFileRec& F) {
  CheckOpen(false);
  auto* search = dynamic_cast<CompoundSearch*>(F.FindHandle.get());
  if (!search || search->Owner != this) {
    FLastError = kErrorInvalidHandle;
    return false;
  }
  Section section(*this, false);
  if (!section) return false;
  if (!search->RootOnly) {
    FilePin dir = FCompoundFileImpl->OpenDirectory(search->DirParts, search->DirParts.size());
    // The directory is found again by path, so one removed or renamed meanwhile just ends the
    // search.
    if (dir && FindMatch(*dir.dir(), F.DirIndex + 1, F)) return true;
  }
  FLastError = kErrorNoMoreFiles;
  return false;
}

void TKxCompoundFileIntf::FindFileClose(TKxFindFileRec& F) { F.FindHandle.reset(); }

bool TKxCompoundFileIntf::DeleteFile(const String& Name) {
  CheckOpen(true);
  Section section(*this, true);
  if (!section) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Name);
  AnsiString name;
  FilePin dir;
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  if (entry.IsDirectory()) {
    FLastError = kErrorAccessDenied;
    return false;
  }
  int32_t first = entry.FirstTile;
  if (TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index)) {
    if (loaded->FRefCount > 0 || loaded->FPinCount > 0) {
      FLastError = kErrorSharingViolation;
      return false;
    }
    // The loaded object knows tiles its entry may not show yet; its cached
    // tiles are dropped unwritten, a tile still to be allocated never is.
    first = loaded->FStartPageNo;
    engine.Unload(loaded);
  } else {
    // A file that is not loaded is checked before its tiles are freed; a loaded one was checked
    // when it loaded.
    engine.ValidateEntry(entry);
  }
  engine.FreeChain(first < 0 ? kEndOfChain : first);
  engine.TruncateHost();
  engine.DeleteEntry(*dir.dir(), index);
  return true;
}

bool TKxCompoundFileIntf::RenameFile(const String& OldName, const String& NewName) {
  CheckOpen(true);
  const std::vector<String> oldParts = SplitPath(OldName);
  const std::vector<String> newParts = SplitPath(NewName);
  if (oldParts.empty() || newParts.empty()) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  // Renames work only within one directory: the directory parts must match, ignoring ASCII case,
  // and a move answers invalid-function.
  if (!os::SameTextAscii(JoinParts(oldParts, oldParts.size() - 1), JoinParts(newParts, newParts.size() - 1))) {
    FLastError = kErrorInvalidFunction;
    return false;
  }
  Section section(*this, true);
  if (!section) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  AnsiString oldName;
  FilePin dir;
  if (ToEntryName(oldParts.back(), oldName) == 0) dir = engine.OpenDirectory(oldParts, oldParts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), oldName, 0, false) : -1;
  if (index < 0) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  // Open handles block the rename.
  if (TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index); loaded && loaded->FRefCount > 0) {
    FLastError = kErrorSharingViolation;
    return false;
  }
  AnsiString newName;
  if (const int32_t error = ToEntryName(newParts.back(), newName)) {
    FLastError = error;
    return false;
  }
  // Two entries of one name would hide one of the files.
  const int32_t existing = engine.FindEntry(*dir.dir(), newName, 0, false);
  if (existing >= 0 && existing != index) {
    FLastError = kErrorAlreadyExists;
    return false;
  }
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  // Only the name changes; size, dates and tiles stay.
  entry.Name = newName;
  engine.WriteEntry(*dir.dir(), index, entry);
  return true;
}

String TKxCompoundFileIntf::ExpandFileName(const String& Name) {
  // A name without a delimiter is taken to lie in the root: "f" becomes "\\f".
  for (char16_t c : Name)
    if (IsDelimiter(c)) return Name;
  return u"\\" + Name;
}

void TKxCompoundFileIntf::NewFile() {
  TKxOSFileSystem host;
  const int32_t handle = host.CreateFile(FFileName);
  if (handle < 0) throw EInOutError(os::Format(u"Cannot create file %s.", FFileName));
  // A journal left by the file this one replaces would be rolled back into
  // the new file. Dropped only once the file is replaced: a file that is
  // still in use keeps its journal. A kill before the journal is gone
  // leaves an emptied file, which was being replaced anyway.
  try {
    const std::string canonical = host.CanonicalHostPath(FFileName);
    if (canonical.empty())
      throw EInOutError(os::Format(u"Cannot create file %s: %s", FFileName, HostErrorMessage(GetHostLastError())));
    CompoundJournal(canonical, kTileSize).Remove();
  } catch (...) {
    host.CloseFile(handle);
    throw;
  }
  std::vector<uint8_t> tile(size_t(kTileSize), 0);
  PutU32(tile.data() + kHdrMagic, kMagic);
  PutI32(tile.data() + kHdrVersion, kFormatVersion);
  PutI32(tile.data() + kHdrTileSize, kTileSize);
  // Tile 0 holds the header and the table, tile 1 the root directory.
  PutI32(tile.data() + kHdrTileCount, 2);
  // The root starts out with one free entry.
  PutI32(tile.data() + kHdrRootSize, kEntrySize);
  PutI32(tile.data() + kHdrFreeList, kNoTile);
  PutI32(tile.data() + kHdrGeneration, 0);
  PutI32(tile.data() + kHeaderSize, kEndOfChain);      // tile 0: the master file
  PutI32(tile.data() + kHeaderSize + 4, kEndOfChain);  // tile 1: the root directory
  // One free root entry; its dates stay zero.
  uint8_t entry[kEntrySize] = {};
  PutI32(entry + kEntFirstTile, kEndOfChain);
  // Written around the reserved block, as in WriteHostTile. The last write ends with the root
  // entry, and reads past the host file's end come back as zeros.
  const bool written =
      host.FileWrite(handle, tile.data(), kLockBytesStart, 0) == kLockBytesStart &&
      host.FileWrite(handle, tile.data() + kReservedEnd, kTileSize - kReservedEnd, kReservedEnd) ==
          kTileSize - kReservedEnd &&
      host.FileWrite(handle, entry, kEntrySize, kTileSize) == kEntrySize;
  host.CloseFile(handle);
  if (!written) throw EInOutError(os::Format(u"Cannot write file %s.", FFileName));
}

bool TKxCompoundFileIntf::IsCompoundFile(const String& FileName) {
  TKxOSFileSystem host;
  const int32_t handle = host.OpenFile(FileName, fmOpenRead | fmShareDenyNone);
  // A file that cannot be opened answers true.
  if (handle < 0) return true;
  uint8_t bytes[4];
  const bool magic = host.FileRead(handle, bytes, 4, 0) == 4 && GetU32(bytes) == kMagic;
  host.CloseFile(handle);
  return magic;
}

void TKxCompoundFileIntf::Compress() {
  CheckOpen(true);
  {
    TKxCompoundFileImpl& engine = *FCompoundFileImpl;
    std::lock_guard guard(engine.FCriticalSection);
    // Files closed a moment ago may still wait for their commit.
    if (!engine.AnyClientHolds(false)) engine.ReleaseIdleLocks();
    engine.SweepUnused();
    if (engine.HasLoadedFiles()) throw EKxCompoundFileError(u"Cannot compress with open files.");
  }
  const String tempName = InsertBeforeExtension(FFileName, u".tmp");
  const String backupName = InsertBeforeExtension(FFileName, u".bak");
  TKxOSFileSystem host;
  bool closed = false;
  bool backedUp = false;
  try {
    {
      // The copy goes into a fresh file, opened physically exclusive so it takes no byte locks.
      TKxCompoundFileIntf target(tempName);
      target.NewFile();
      target.SetPhysicallyExclusive(true);
      target.Open();
      target.CopyFrom(*this, u"\\", u"\\");
      target.Close();
    }
    host.DeleteFile(backupName);  // an old backup; none is fine
    // From here on a failure opens the database again.
    closed = true;
    Close();
    if (!host.RenameFile(FFileName, backupName))
      throw EKxCompoundFileError(os::Format(u"Cannot rename compound file \"%s\".", backupName));
    // Between the two renames the only full copy is the backup; the catch puts it back.
    backedUp = true;
    if (!host.RenameFile(tempName, FFileName))
      throw EKxCompoundFileError(os::Format(u"Cannot rename compound file \"%s\".", FFileName));
    backedUp = false;
    Open();
  } catch (...) {
    host.DeleteFile(tempName);
    // The database is never left missing: the original comes back from its
    // backup copy and is opened again.
    if (backedUp) host.RenameFile(backupName, FFileName);
    if (closed && !IsOpen()) {
      try {
        Open();
      } catch (...) {
      }
    }
    throw;
  }
}

int32_t TKxCompoundFileIntf::PerformCheck(const TKxCompoundFileDefectEvent& OnDefect, void* Data) {
  if (IsOpen())
    throw EKxCompoundFileError(os::Format(u"Compound file %s must not be open in order to perform check.", FFileName));
  // A private engine, read-only and exclusive, that never joins the shared list.
  auto engine = std::make_unique<TKxCompoundFileImpl>(FFileName, true, true);
  const int32_t client = engine->AddClient();
  engine->Open(client);
  int32_t defects = 0;
  try {
    if (!engine->BeginRead(client)) throw EKxCompoundFileError(u"Sharing violation in check");
    try {
      defects = engine->CheckStructure(OnDefect, Data);
    } catch (...) {
      engine->EndRead(client);
      throw;
    }
    engine->EndRead(client);
  } catch (...) {
    std::exception_ptr ignored;
    // Removing the only client closes the engine, and the unique_ptr frees it.
    engine->RemoveClient(client, ignored);
    throw;
  }
  std::exception_ptr error;
  engine->RemoveClient(client, error);
  if (error) std::rethrow_exception(error);
  return defects;
}

void TKxCompoundFileIntf::ExportVirtualFile(TKxVirtualFile& File, const String& HostTarget) {
  TKxOSFileSystem host;
  const int32_t handle = host.CreateFile(HostTarget);
  if (handle < 0) throw EInOutError(os::Format(u"Cannot create file %s.", HostTarget));
  // Closes the host file on every path, including the raise below.
  struct Closer {
    TKxOSFileSystem& host;
    int32_t handle;
    ~Closer() { host.CloseFile(handle); }
  } closer{host, handle};
  std::vector<uint8_t> buffer(static_cast<size_t>(kTileSize));
  const int64_t size = File.Size();
  for (int64_t position = 0; position < size; position += kTileSize) {
    // Tile-sized pieces go to the same positions in the host file; the last piece is shorter when
    // the size is not a whole number of tiles.
    const int32_t n = File.ReadData(buffer.data(), kTileSize, position);
    if (n <= 0 || host.FileWrite(handle, buffer.data(), n, position) != n)
      throw EInOutError(os::Format(u"Cannot write file %s.", HostTarget));
  }
}

void TKxCompoundFileIntf::ExportFile(const String& Path, const String& HostTarget) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) throw EInOutError(u"Sharing violation in export");
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  AnsiString name;
  FilePin dir;
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) throw EInOutError(os::Format(u"File %s not found.", Path));
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  if (file.get()->IsDirectory()) throw EInOutError(os::Format(u"File %s not found.", Path));
  ExportVirtualFile(*file.get(), HostTarget);
}

void TKxCompoundFileIntf::ExportFiles(const String& Mask, const String& HostDirectory, bool) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) throw EInOutError(u"Sharing violation in export");
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Mask);
  const size_t dirCount = parts.empty() ? 0 : parts.size() - 1;
  FilePin dir = engine.OpenDirectory(parts, dirCount);
  if (!dir) throw EInOutError(os::Format(u"Directory \"%s\" not found.", JoinParts(parts, dirCount)));
  AnsiString pattern;
  // A pattern without a code-page form finds nothing, so nothing is exported.
  if (parts.empty() || !os::TryStringToAnsi(parts.back(), os::AnsiCodePage(), pattern)) return;
  // Each FindEntry goes on after the last match.
  for (int32_t index = engine.FindEntry(*dir.dir(), pattern, 0, true); index >= 0;
       index = engine.FindEntry(*dir.dir(), pattern, index + 1, true)) {
    TKxCompoundFileImpl::DirEntry entry;
    engine.ReadEntry(*dir.dir(), index, entry);
    if (entry.IsDirectory()) continue;
    // A name from the file must not lead outside the target directory.
    const String name = EntryNameToString(entry.Name);
    if (!IsSafeHostName(name)) throw EInOutError(os::Format(u"Invalid file name \"%s\".", name));
    FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
    ExportVirtualFile(*file.get(), JoinHostPath(HostDirectory, name));
  }
}

int32_t TKxCompoundFileIntf::GetFirstPageNo(const String& Path) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  // The root's first tile is always 1.
  if (parts.empty()) return 1;
  AnsiString name;
  FilePin dir;
  if (ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) return -1;
  // A loaded file may have a first tile its entry does not show yet.
  if (TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index)) return loaded->StartPage();
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  return entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile;
}

int32_t TKxCompoundFileIntf::GetFreeListPage() {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  return FCompoundFileImpl->FreeListHead();
}

int32_t TKxCompoundFileIntf::GetFreePagesCount() {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  return FCompoundFileImpl->FreePagesCount();
}

int32_t TKxCompoundFileIntf::GetPageCount() {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  return FCompoundFileImpl->TileCount();
}

int32_t TKxCompoundFileIntf::GetSuccessorPage(int32_t Tile) {
  CheckOpen(false);
  Section section(*this, false);
  // A refused begin answers kNoTile.
  if (!section) return kNoTile;
  if (Tile < 0 || Tile >= FCompoundFileImpl->TileCount())
    throw EKxCompoundFileError(os::Format(u"Tile %d does not exist.", Tile));
  return FCompoundFileImpl->ReadAllocEntry(Tile);
}

void TKxCompoundFileIntf::GetPageData(int32_t Tile, std::vector<uint8_t>& Data) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) throw EInOutError(u"Sharing violation");
  if (Tile < 0 || Tile >= FCompoundFileImpl->TileCount())
    throw EKxCompoundFileError(os::Format(u"Tile %d does not exist.", Tile));
  Data.assign(size_t(kTileSize), 0);
  // Tile 0 comes back with the reserved block zeroed.
  FCompoundFileImpl->ReadTile(Tile, Data.data());
}

bool TKxCompoundFileIntf::HasOpenFiles() {
  CheckOpen(false);
  std::lock_guard guard(FCompoundFileImpl->FCriticalSection);
  return FCompoundFileImpl->HasLoadedFiles();
}

bool TKxCompoundFileIntf::BeginRead() {
  CheckOpen(false);
  FLastError = 0;
  // A granted read keeps the engine's section for this thread until EndRead, and other threads
  // wait at the engine meanwhile.
  const bool granted = FCompoundFileImpl->BeginRead(FClientHdl);
  if (!granted) FLastError = kErrorSharingViolation;
  return granted;
}

void TKxCompoundFileIntf::EndRead() {
  CheckOpen(false);
  FLastError = 0;
  FCompoundFileImpl->EndRead(FClientHdl);
}

bool TKxCompoundFileIntf::BeginWrite() {
  CheckOpen(true);
  FLastError = 0;
  // A granted write, like a read, keeps the engine's section for this thread until EndWrite.
  const bool granted = FCompoundFileImpl->BeginWrite(FClientHdl);
  if (!granted) FLastError = kErrorSharingViolation;
  return granted;
}

void TKxCompoundFileIntf::EndWrite() {
  CheckOpen(false);
  FLastError = 0;
  FCompoundFileImpl->EndWrite(FClientHdl);
}
