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
//   file writes        the same with 1 in place of the 0: a change of
//                      another host file made with the pages (a table's
//                      rollback log, see TZelFlushGroup::AddFileWrite); the
//                      count covers the path's byte count (int32), the path
//                      (UTF-8), the file's size afterwards (int64, -1 for
//                      unchanged), and the bytes that go to the position;
//                      replayed only into a file in the journal's folder
//
// A member of a group flush (several files as one step, below) has the
// magic "ZelJrnlG", the group's tag (16 bytes) and the marker's path after
// the 40 bytes; the header size says where its records start, and the
// checksum covers those bytes too. A storage flushed alone keeps the format
// above.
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
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/foundation/files/KxHostFile.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsFormat.h"

namespace {

using Lock = std::lock_guard<TKxCriticalSection>;

constexpr char kMagic[8] = {'Z', 'e', 'l', 'J', 'r', 'n', 'l', '1'};
constexpr int32_t kHeaderSize = 40;
// A group member's journal: its own magic, the tag after the 40 bytes, then
// the marker's path; its records start at the header size.
constexpr char kGroupMagic[8] = {'Z', 'e', 'l', 'J', 'r', 'n', 'l', 'G'};
constexpr int32_t kTagSize = 16;
constexpr int32_t kGroupHeaderSize = kHeaderSize + kTagSize;
constexpr int32_t kMaxGroupHeaderSize = kGroupHeaderSize + 4096;
constexpr char kMarkerMagic[8] = {'Z', 'e', 'l', 'J', 'r', 'n', 'M', '1'};
constexpr int32_t kMarkerHeaderSize = 32;
constexpr int64_t kMaxMarkerSize = 1 << 20;
constexpr int32_t kRecordHeaderSize = 16;
// The record kinds (the int32 after the byte count).
constexpr int32_t kTileRecord = 0;
constexpr int32_t kFileWriteRecord = 1;
// A file write's payload before its bytes: path byte count and new size.
constexpr int32_t kFileWriteHead = 12;
// The journal is written in pieces of about this size.
constexpr size_t kChunk = size_t(1) << 20;
constexpr int64_t kLiveByte = TZelPageManager::kJournalLiveByte;
// How often (every 5 ms) an opener tries for a live byte held elsewhere.
constexpr int kLiveByteWaits = 200;
// How often (every millisecond) a flush tries for a live byte held
// elsewhere. An opener of the file holds it for a moment, to look for a
// flush left behind; a flush that came just then would fail its commit.
// A writer holds it for a whole flush, which the few tries do not wait
// out: that is refused as before.
constexpr int kFlushLiveByteTries = 10;

// The live byte of Handle taken for writing, tried up to Tries times StepMs
// apart: 1 when taken, 0 when another process still holds it, -1 when it
// cannot be locked at all.
int32_t TryLiveByte(TKxFileSystem& Fs, int32_t Handle, int Tries, int StepMs) {
  for (int tries = 1;; ++tries) {
    const int32_t locked = Fs.LockFile(Handle, true, kLiveByte, kLiveByte + 1);
    if (locked != 0 || tries >= Tries) return locked;
    std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
  }
}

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
  int32_t HeaderSize = kHeaderSize;
  int32_t RecordCount = 0;
  int64_t NewSize = -1;
  int64_t Length = 0;
  // A member of a group flush: its tag and the marker's host path (UTF-8).
  bool Grouped = false;
  uint8_t Tag[kTagSize] = {};
  std::string Marker;
};

// The header's bytes; the checksum covers the records, bytes 0-31 and the
// group part (bytes 40 on).
std::vector<uint8_t> HeaderBytes(const Header& H, uint64_t Sum) {
  std::vector<uint8_t> bytes(H.Grouped ? kGroupMagic : kMagic, (H.Grouped ? kGroupMagic : kMagic) + 8);
  Put<int32_t>(bytes, H.HeaderSize);
  Put<int32_t>(bytes, H.RecordCount);
  Put<int64_t>(bytes, H.NewSize);
  Put<int64_t>(bytes, H.Length);
  Put<uint64_t>(bytes, Sum);
  if (H.Grouped) {
    bytes.insert(bytes.end(), H.Tag, H.Tag + kTagSize);
    bytes.insert(bytes.end(), H.Marker.begin(), H.Marker.end());
  }
  return bytes;
}

void AddHeaderToSum(Checksum& Sum, const std::vector<uint8_t>& Bytes) {
  Sum.Add(Bytes.data(), 32);
  if (Bytes.size() > size_t(kHeaderSize)) Sum.Add(Bytes.data() + kHeaderSize, Bytes.size() - size_t(kHeaderSize));
}

// A journal whose every byte is accounted for and whose checksum agrees;
// false for anything else.
bool IsComplete(const std::vector<uint8_t>& J, Header& H) {
  if (J.size() < size_t(kHeaderSize)) return false;
  H.Grouped = std::memcmp(J.data(), kGroupMagic, 8) == 0;
  if (!H.Grouped && std::memcmp(J.data(), kMagic, 8) != 0) return false;
  H.HeaderSize = Get<int32_t>(&J[8]);
  if (H.Grouped ? H.HeaderSize <= kGroupHeaderSize || H.HeaderSize > kMaxGroupHeaderSize : H.HeaderSize != kHeaderSize)
    return false;
  if (size_t(H.HeaderSize) > J.size()) return false;
  H.RecordCount = Get<int32_t>(&J[12]);
  H.NewSize = Get<int64_t>(&J[16]);
  H.Length = Get<int64_t>(&J[24]);
  // Bytes past the length are what a longer, earlier flush left.
  if (H.RecordCount < 0 || H.NewSize < -1 || H.Length < H.HeaderSize || H.Length > int64_t(J.size())) return false;
  Checksum sum;
  size_t at = size_t(H.HeaderSize);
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
  AddHeaderToSum(sum, std::vector<uint8_t>(J.begin(), J.begin() + H.HeaderSize));
  if (sum.Value() != Get<uint64_t>(&J[32])) return false;
  if (H.Grouped) {
    std::memcpy(H.Tag, &J[kHeaderSize], kTagSize);
    H.Marker.assign(reinterpret_cast<const char*>(&J[kGroupHeaderSize]), size_t(H.HeaderSize - kGroupHeaderSize));
  }
  return true;
}

// The group marker: magic "ZelJrnM1", its length (int32, the checksum
// included), the member count (int32), the tag (16 bytes), each member's
// journal path (int32 byte count, UTF-8 bytes), and a checksum (uint64) of
// everything before it. Cleared: its first 8 bytes zero.
std::vector<uint8_t> MarkerBytes(const uint8_t* Tag, const std::vector<std::string>& Journals) {
  std::vector<uint8_t> bytes(kMarkerMagic, kMarkerMagic + 8);
  Put<int32_t>(bytes, 0);
  Put<int32_t>(bytes, int32_t(Journals.size()));
  bytes.insert(bytes.end(), Tag, Tag + kTagSize);
  for (const std::string& journal : Journals) {
    Put<int32_t>(bytes, int32_t(journal.size()));
    bytes.insert(bytes.end(), journal.begin(), journal.end());
  }
  const int32_t length = int32_t(bytes.size() + 8);
  std::memcpy(&bytes[8], &length, 4);
  Checksum sum;
  sum.Add(bytes.data(), bytes.size());
  Put<uint64_t>(bytes, sum.Value());
  return bytes;
}

// The tag and journals of a whole marker; false for anything else (cleared,
// cut short, torn).
bool ParseMarker(const std::vector<uint8_t>& M, uint8_t* Tag, std::vector<std::string>& Journals) {
  if (M.size() < size_t(kMarkerHeaderSize) + 8 || std::memcmp(M.data(), kMarkerMagic, 8) != 0) return false;
  const int32_t length = Get<int32_t>(&M[8]);
  const int32_t count = Get<int32_t>(&M[12]);
  if (length < kMarkerHeaderSize + 8 || size_t(length) > M.size() || count < 0) return false;
  Checksum sum;
  sum.Add(M.data(), size_t(length) - 8);
  if (sum.Value() != Get<uint64_t>(&M[size_t(length) - 8])) return false;
  std::memcpy(Tag, &M[16], kTagSize);
  size_t at = kMarkerHeaderSize;
  const size_t end = size_t(length) - 8;
  Journals.clear();
  for (int32_t i = 0; i < count; ++i) {
    if (end - at < 4) return false;
    const int32_t n = Get<int32_t>(&M[at]);
    if (n < 0 || end - at - 4 < size_t(n)) return false;
    Journals.emplace_back(reinterpret_cast<const char*>(&M[at + 4]), size_t(n));
    at += 4 + size_t(n);
  }
  return at == end;
}

// The whole file open on Handle, up to Limit bytes; empty when it cannot be
// read.
std::vector<uint8_t> ReadWhole(TKxFileSystem& FileSystem, int32_t Handle, int64_t Limit) {
  const int64_t size = FileSystem.GetFileSize(Handle);
  if (size <= 0 || size > Limit) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (FileSystem.FileRead(Handle, bytes.data(), int32_t(size), 0) != int32_t(size)) return {};
  return bytes;
}

// The host path a file-write record names (empty for a malformed one).
std::string FileWritePath(const uint8_t* Payload, int32_t Size) {
  if (Size < kFileWriteHead) return {};
  const int32_t pathSize = Get<int32_t>(Payload);
  if (pathSize <= 0 || pathSize > Size - kFileWriteHead) return {};
  return std::string(reinterpret_cast<const char*>(Payload + 4), size_t(pathSize));
}

// Whether Path names a file in the folder of Journal (both canonical host
// paths). A file write only ever changes a file of the table, which lies
// beside the journal; a journal copied elsewhere with its table, or
// damaged, must not write into another folder.
bool BesideJournal(const std::string& Path, const std::string& Journal) {
  const size_t slash = Journal.rfind('/');
  if (slash == std::string::npos || Path.size() <= slash + 1 || Path.compare(0, slash + 1, Journal, 0, slash + 1) != 0)
    return false;
  const std::string name = Path.substr(slash + 1);
  return name.find('/') == std::string::npos && name != "." && name != "..";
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
  return LockLiveFile(Storage, Storage.FJournalName, Storage.FJournalHdl);
}

bool TZelPageManager::LockLiveFile(TZelStorage& Storage, const String& Name, int32_t& Handle) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  const String& name = Name;
  // The last process to close the storage deletes the file when nobody
  // else has it open; a handle opened just before that deletion reaches a
  // file nobody will look at. So the handle is checked under the live byte,
  // at every flush, and a deleted file is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!TKxFileSystem::IsValidHandle(Handle)) {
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
      Handle = handle;
    }
    // 0: another process holds it; -1: the lock cannot be taken at all.
    const int32_t locked = TryLiveByte(fs, Handle, kFlushLiveByteTries, 1);
    if (locked == 0) return false;
    if (locked < 0)
      RaiseError(u"Saving tile", os::Format(u"Cannot lock the journal \"%s\": %s", name,
                                            fs.GetErrorMessage(fs.GetLastError())));
    if (FJournalFiles.IsFileNamed(Handle, name)) return true;
    fs.UnlockFile(Handle, true, kLiveByte, kLiveByte + 1);
    fs.CloseFile(Handle);
    Handle = -1;
  }
  RaiseError(u"Saving tile", os::Format(u"Cannot open the journal \"%s\": it is deleted as it is opened", name));
}

void TZelPageManager::WriteJournal(TZelStorage& Storage, const std::vector<TZelStoragePage*>& Tiles,
                                   int64_t NewSize, const std::vector<TZelFileWrite>* Writes, const uint8_t* Tag,
                                   const std::string& Marker) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  const int32_t handle = Storage.FJournalHdl;
  // The records first, the header last: until the header is in place the
  // journal is incomplete whatever else reached the file.
  Header header;
  if (Tag != nullptr) {
    header.Grouped = true;
    std::memcpy(header.Tag, Tag, kTagSize);
    header.Marker = Marker;
    header.HeaderSize = kGroupHeaderSize + int32_t(Marker.size());
    if (header.HeaderSize > kMaxGroupHeaderSize) RaiseError(u"Saving tile", u"The group marker's path is too long");
  }
  Checksum sum;
  int64_t position = header.HeaderSize;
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
    Put<int32_t>(FJournalBuffer, kTileRecord);
    const uint8_t* data = DiskBytes(Storage, *tile);
    FJournalBuffer.insert(FJournalBuffer.end(), data, data + tile->FMemorySize);
    sum.Add(FJournalBuffer.data() + at, kRecordHeaderSize);
    sum.Add(FJournalBuffer.data() + at + kRecordHeaderSize, size_t(tile->FMemorySize));
    if (FJournalBuffer.size() >= kChunk) writeBuffer();
  }
  int32_t records = int32_t(Tiles.size());
  for (const TZelFileWrite& write : Writes ? *Writes : std::vector<TZelFileWrite>{}) {
    const size_t at = FJournalBuffer.size();
    const size_t payload = kFileWriteHead + write.HostPath.size() + write.Bytes.size();
    if (payload >= size_t(kLiveByte)) RaiseError(u"Saving tile", u"A file write is too long for the journal");
    Put<int64_t>(FJournalBuffer, write.Position);
    Put<int32_t>(FJournalBuffer, int32_t(payload));
    Put<int32_t>(FJournalBuffer, kFileWriteRecord);
    Put<int32_t>(FJournalBuffer, int32_t(write.HostPath.size()));
    FJournalBuffer.insert(FJournalBuffer.end(), write.HostPath.begin(), write.HostPath.end());
    Put<int64_t>(FJournalBuffer, write.NewSize);
    FJournalBuffer.insert(FJournalBuffer.end(), write.Bytes.begin(), write.Bytes.end());
    // Summed as the reader sums it: the record's head, then its bytes.
    sum.Add(FJournalBuffer.data() + at, kRecordHeaderSize);
    sum.Add(FJournalBuffer.data() + at + kRecordHeaderSize, payload);
    ++records;
  }
  writeBuffer();
  header.RecordCount = records;
  header.NewSize = NewSize;
  header.Length = position;
  std::vector<uint8_t> bytes = HeaderBytes(header, 0);
  AddHeaderToSum(sum, bytes);
  bytes = HeaderBytes(header, sum.Value());
  if (ok) ok = fs.FileWrite(handle, bytes.data(), header.HeaderSize, 0) == header.HeaderSize;
  if (ok && FSyncFlushes) ok = fs.SyncFile(handle);
  // Nothing was written in place: a journal cut short is dropped by whoever
  // finds it.
  if (!ok) RaiseError(u"Saving tile", u"Cannot write tile to storage");
}

namespace {
bool HoldsJournal(const uint8_t* Magic) {
  return std::memcmp(Magic, kMagic, 8) == 0 || std::memcmp(Magic, kGroupMagic, 8) == 0;
}

// The journal no longer counts: its header cleared. Its space stays until
// the storage is closed; cutting it would cost more than the flush.
bool ClearJournal(TKxFileSystem& FileSystem, int32_t Handle) {
  static const uint8_t kZeros[8] = {};
  return FileSystem.FileWrite(Handle, kZeros, 8, 0) == 8;
}
}  // namespace

bool TZelPageManager::ApplyFileWrite(const TZelFileWrite& Write) {
  TKxFileSystem& fs = *Write.FileSystem;
  if (!Write.Bytes.empty() && fs.FileWrite(Write.Handle, Write.Bytes.data(), int32_t(Write.Bytes.size()),
                                           Write.Position) != int32_t(Write.Bytes.size()))
    return false;
  if (Write.NewSize >= 0) fs.SetFileSize(Write.Handle, Write.NewSize);
  return !FSyncFlushes || fs.SyncFile(Write.Handle);
}

bool TZelPageManager::ReplayFileWrite(const uint8_t* Payload, int32_t Size, int64_t Position) {
  const std::string path = FileWritePath(Payload, Size);
  if (path.empty()) return false;
  const int32_t pathSize = int32_t(path.size());
  const int64_t newSize = Get<int64_t>(Payload + 4 + pathSize);
  const uint8_t* bytes = Payload + kFileWriteHead + pathSize;
  const int32_t count = Size - kFileWriteHead - pathSize;
  // Without the share claims of an open: the file may be held by a session
  // of this process (a flush that failed after its commit point, replayed
  // by the same session's next flush).
  const int fd = zel::host::Open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT;  // gone with its changes (a log erased)
  bool ok = count == 0 || FJournalFiles.FileWrite(fd, bytes, count, Position) == count;
  if (ok && newSize >= 0) ok = zel::host::Truncate(fd, newSize);
  if (ok && FSyncFlushes) ok = FJournalFiles.SyncFile(fd);
  zel::host::Close(fd);
  return ok;
}

bool TZelPageManager::WriteInPlace(TZelStorage& Storage, std::vector<TZelStoragePage*>& Tiles, int64_t NewSize,
                                   const std::vector<TZelFileWrite>* Writes) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  if (Writes != nullptr)
    for (const TZelFileWrite& write : *Writes)
      if (!ApplyFileWrite(write)) return false;
  if (NewSize >= 0) fs.SetFileSize(Storage.FFileHdl, NewSize);
  // In file order: the disk sees one pass instead of jumps.
  std::sort(Tiles.begin(), Tiles.end(),
            [](const TZelStoragePage* a, const TZelStoragePage* b) { return a->FTileNo < b->FTileNo; });
  for (TZelStoragePage* tile : Tiles)
    if (!SaveTile(Storage, *tile)) return false;
  return !FSyncFlushes || fs.SyncFile(Storage.FFileHdl);
}

void TZelPageManager::WriteTilesAtomically(TZelStorage& Storage, std::vector<TZelStoragePage*>& Tiles,
                                           int64_t NewSize, const std::vector<TZelFileWrite>* Writes) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  if (!LockJournal(Storage))
    RaiseError(u"Saving tile", os::Format(u"The storage \"%s\" is being flushed by another process", Storage.FName));
  bool ok = true;
  try {
    // A journal a writer that died left complete goes to the file before
    // this flush writes its own over it.
    if (ReplayFrom(fs, Storage.FJournalHdl, Storage.FName, Storage.FJournalName, Storage.FFileHdl) == TJournalOutcome::Replayed)
      ForgetCleanTiles(Storage);
    WriteJournal(Storage, Tiles, NewSize, Writes);
    // From here on a failure leaves the complete journal behind: whoever
    // flushes or opens next writes it again.
    ok = WriteInPlace(Storage, Tiles, NewSize, Writes);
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

// ---- group flushes ---------------------------------------------------------------------------
//
// A table is several files, each flushed atomically by its journal; a
// process killed between two of them leaves, say, the data file new and an
// index old. A group flush ties the members' journals together:
//
//   1. every member's journal is written as above, its header carrying the
//      group's tag (16 bytes: a random base drawn once per process and a
//      counter) and the path of the group's marker (the anchor's file name
//      and ".jng", beside a table's data file);
//   2. then the marker: the tag, every member's journal path, a checksum.
//      This write is the commit point of the whole group;
//   3. then every member's in-place writes, then every member's journal
//      header cleared, then the marker cleared.
//
// A member's journal counts (is replayed, by whoever opens the file, by
// Recover or by the next flush) only when it is complete and the marker
// holds its tag; otherwise it is dropped and the file keeps its old state.
// So a kill before step 2 leaves every member old, and one after it leaves
// every member new once replayed.
//
// The marker is overwritten only by the next group flush of the same files,
// under the same live bytes. A member that nobody has opened since a kill
// (an index file opened later, or never) would then lose a committed
// journal, so before writing its own journals a group flush completes the
// group a marker still names: the journals of its members are replayed,
// those open in this process through their storages (whose cached tiles
// are then dropped), the others through their files.
//
// File writes of the group (a table's rollback log, see
// TZelFlushGroup::AddFileWrite) are records of the anchor's journal: made in
// place before the tiles, replayed by path with that journal and cleared
// with it, so they land exactly when the pages do and are never made twice
// over a file that changed since. With them the anchor always takes part,
// and a group whose anchor is its only member is its lone journal.
//
// The writer holds every member's live byte and the marker's from step 1 to
// step 3. An opener replays a member under that member's live byte, so it
// never reads a marker while a group that includes the member is written.

namespace {
// The journal's name without ".jnl": the file it belongs to.
String FileOfJournal(const String& Journal) {
  constexpr size_t kExtension = 4;
  return Journal.size() > kExtension ? Journal.substr(0, Journal.size() - kExtension) : String();
}
}  // namespace

int32_t TZelPageManager::StorageHandleOf(const TZelStorage& Storage) const {
  for (int i = 0; i < FStorages.Count(); ++i)
    if (FStorages[i] == &Storage) return i + 1;
  return 0;
}

void TZelPageManager::NextGroupTag(uint8_t* Tag) {
  const uint64_t counter = ++FGroupCounter;
  std::memcpy(Tag, &FGroupBase, 8);
  std::memcpy(Tag + 8, &counter, 8);
}

bool TZelPageManager::MarkerHolds(const String& Marker, const uint8_t* Tag) {
  if (Marker.empty() || !FJournalFiles.FileExists(Marker)) return false;
  const int32_t handle = FJournalFiles.OpenFile(Marker, fmOpenRead | fmShareDenyNone);
  if (!TKxFileSystem::IsValidHandle(handle)) return false;
  const std::vector<uint8_t> bytes = ReadWhole(FJournalFiles, handle, kMaxMarkerSize);
  FJournalFiles.CloseFile(handle);
  uint8_t tag[kTagSize];
  std::vector<std::string> journals;
  return ParseMarker(bytes, tag, journals) && std::memcmp(tag, Tag, kTagSize) == 0;
}

void TZelPageManager::CompleteEarlierGroup(TZelStorage& Anchor, const std::vector<TGroupMember>& Members) {
  TKxFileSystem& fs = *Anchor.FFileSystem;
  // Cleared (the common case: the last group got through): one read.
  uint8_t magic[8] = {};
  if (fs.FileRead(Anchor.FMarkerHdl, magic, 8, 0) != 8 || std::memcmp(magic, kMarkerMagic, 8) != 0) return;
  uint8_t tag[kTagSize];
  std::vector<std::string> journals;
  if (!ParseMarker(ReadWhole(fs, Anchor.FMarkerHdl, kMaxMarkerSize), tag, journals)) return;
  const String action = os::Format(u"Completing a flush of the files beside \"%s\"", Anchor.FName);
  for (const std::string& utf8 : journals) {
    const String journal = os::Utf8ToString(utf8);
    // The members of this flush have replayed their journals already.
    if (std::any_of(Members.begin(), Members.end(),
                    [&](const TGroupMember& m) { return m.Storage->FJournalName == journal; }))
      continue;
    TZelStorage* open = nullptr;
    for (int i = 0; i < FStorages.Count() && !open; ++i)
      if (FStorages[i] != nullptr && !FStorages[i]->FReadOnly && FStorages[i]->FJournalName == journal)
        open = FStorages[i];
    if (open != nullptr) {
      if (!LockJournal(*open)) RaiseError(action, os::Format(u"\"%s\" is being flushed by another process", open->FName));
      TJournalOutcome outcome;
      try {
        outcome = ReplayFrom(*open->FFileSystem, open->FJournalHdl, open->FName, open->FJournalName, open->FFileHdl);
      } catch (...) {
        open->FFileSystem->UnlockFile(open->FJournalHdl, true, kLiveByte, kLiveByte + 1);
        throw;
      }
      open->FFileSystem->UnlockFile(open->FJournalHdl, true, kLiveByte, kLiveByte + 1);
      if (outcome == TJournalOutcome::Replayed) {
        // Its cached tiles may be older than the file now. Nobody changes
        // it without the write lock this flush holds, so it should hold no
        // changes; if it does, they are kept, and so is its size.
        ForgetCleanTiles(*open);
        if (open->FFirstModifiedPage == nullptr) {
          const int32_t tiles = open->TilesOfSize(open->FFileSystem->GetFileSize(open->FFileHdl));
          open->SetTileCount(tiles);
          TruncateStorageTiles(*open, tiles);
        }
      }
      continue;
    }
    // A file gone (an index dropped since) takes its journal's changes
    // with it.
    const String file = FileOfJournal(journal);
    if (file.empty() || !FJournalFiles.FileExists(file)) continue;
    const int32_t handle = FJournalFiles.OpenFile(file, fmOpenReadWrite | fmShareDenyNone);
    if (!TKxFileSystem::IsValidHandle(handle))
      RaiseError(action, FJournalFiles.GetErrorMessage(FJournalFiles.GetLastError()));
    TJournalOutcome outcome;
    try {
      outcome = ReplayJournal(&FJournalFiles, file, journal, handle);
    } catch (...) {
      FJournalFiles.CloseFile(handle);
      throw;
    }
    FJournalFiles.CloseFile(handle);
    if (outcome == TJournalOutcome::InUse)
      RaiseError(action, os::Format(u"\"%s\" is being flushed by another process", file));
  }
  // Every member of that group is whole now; the new marker overwrites the
  // old one only after the new journals are complete, and they are dropped
  // until then.
}

void TZelPageManager::WriteGroupAtomically(TZelStorage& Anchor, std::vector<TGroupMember>& Members) {
  // The live bytes taken so far, given back whatever happens.
  std::vector<std::pair<TZelStorage*, int32_t*>> held;
  auto release = [&] {
    for (auto& [storage, handle] : held) storage->FFileSystem->UnlockFile(*handle, true, kLiveByte, kLiveByte + 1);
  };
  bool ok = true;
  try {
    for (TGroupMember& member : Members) {
      if (!LockJournal(*member.Storage))
        RaiseError(u"Saving tile",
                   os::Format(u"The storage \"%s\" is being flushed by another process", member.Storage->FName));
      held.emplace_back(member.Storage, &member.Storage->FJournalHdl);
    }
    const String marker = FileOfJournal(Anchor.FJournalName) + u".jng";
    if (marker != Anchor.FMarkerName && TKxFileSystem::IsValidHandle(Anchor.FMarkerHdl)) {
      // The anchor was renamed: its old marker, cleared, stays behind.
      Anchor.FFileSystem->CloseFile(Anchor.FMarkerHdl);
      Anchor.FMarkerHdl = -1;
    }
    Anchor.FMarkerName = marker;
    if (!LockLiveFile(Anchor, marker, Anchor.FMarkerHdl))
      RaiseError(u"Saving tile", os::Format(u"The storage \"%s\" is being flushed by another process", Anchor.FName));
    held.emplace_back(&Anchor, &Anchor.FMarkerHdl);
    TKxFileSystem& markerFs = *Anchor.FFileSystem;
    // What a writer that died left: each member's own journal, judged by
    // the marker as it is, then the other members of the group it names.
    for (TGroupMember& member : Members) {
      TZelStorage& storage = *member.Storage;
      if (ReplayFrom(*storage.FFileSystem, storage.FJournalHdl, storage.FName, storage.FJournalName, storage.FFileHdl) ==
          TJournalOutcome::Replayed)
        ForgetCleanTiles(storage);
    }
    CompleteEarlierGroup(Anchor, Members);
    uint8_t tag[kTagSize];
    NextGroupTag(tag);
    const std::string markerPath = os::StringToUtf8(marker);
    std::vector<std::string> journals;
    for (TGroupMember& member : Members) {
      WriteJournal(*member.Storage, member.Tiles, member.NewSize, member.Writes, tag, markerPath);
      journals.push_back(os::StringToUtf8(member.Storage->FJournalName));
    }
    // The commit point.
    const std::vector<uint8_t> bytes = MarkerBytes(tag, journals);
    if (markerFs.FileWrite(Anchor.FMarkerHdl, bytes.data(), int32_t(bytes.size()), 0) != int32_t(bytes.size()) ||
        (FSyncFlushes && !markerFs.SyncFile(Anchor.FMarkerHdl)))
      RaiseError(u"Saving tile", u"Cannot write the group marker");
    // From here on a failure leaves the group committed: whoever flushes or
    // opens next writes it again.
    for (TGroupMember& member : Members)
      if (!(ok = WriteInPlace(*member.Storage, member.Tiles, member.NewSize, member.Writes))) break;
    if (ok) {
      // A header that stays (clearing failed) is only written again; the
      // marker is cleared last, so that until then every member counts.
      for (TGroupMember& member : Members)
        if (!ClearJournal(*member.Storage->FFileSystem, member.Storage->FJournalHdl))
          Log(2, os::Format(u"Cannot clear the journal of storage \"%s\"", member.Storage->FName));
      if (!ClearJournal(markerFs, Anchor.FMarkerHdl))
        Log(2, os::Format(u"Cannot clear the group marker \"%s\"", marker));
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  if (!ok) RaiseError(u"Saving tile", u"Cannot write tile to storage");
}

void TZelPageManager::CommitGroup(TZelFlushGroup& Group) {
  TZelStorage* anchor = Storage(Group.FAnchorHdl);
  std::vector<TGroupMember> written;
  std::vector<TZelStorage*> rest;
  for (const int32_t handle : Group.FMembers) {
    TZelStorage* storage = Storage(handle);
    if (storage == nullptr) continue;
    TGroupMember member{storage, {}, int64_t(storage->TileCount()) * storage->TileSize()};
    for (TZelStoragePage* tile = storage->FFirstModifiedPage; tile; tile = tile->FNextModified)
      if (tile->IsModified()) member.Tiles.push_back(tile);
    // The anchor carries the group's file writes in its journal, so it
    // takes part whenever there are any.
    if (storage == anchor && !Group.FFileWrites.empty()) member.Writes = &Group.FFileWrites;
    if (member.Tiles.empty() && member.Writes == nullptr) rest.push_back(storage);
    else written.push_back(std::move(member));
  }
  if (anchor != nullptr && !Group.FFileWrites.empty() &&
      std::none_of(written.begin(), written.end(), [&](const TGroupMember& m) { return m.Storage == anchor; }))
    written.push_back({anchor, {}, int64_t(anchor->TileCount()) * anchor->TileSize(), &Group.FFileWrites});
  if (written.size() >= 2 && anchor != nullptr) {
    WriteGroupAtomically(*anchor, written);
    for (TGroupMember& member : written) MarkFlushed(*member.Storage);
  } else if (written.size() == 1 && written.front().Writes != nullptr) {
    // The anchor alone: its own journal holds its tiles and the writes.
    TGroupMember& member = written.front();
    WriteTilesAtomically(*member.Storage, member.Tiles, member.NewSize, member.Writes);
    MarkFlushed(*member.Storage);
  } else {
    // One file alone is made atomic by its own journal.
    for (TGroupMember& member : written) FlushStorage(*member.Storage);
  }
  // Lone changes of size.
  for (TZelStorage* storage : rest) FlushStorage(*storage);
}

TZelFlushGroup::TZelFlushGroup(TZelClientStorage& Anchor)
    : FPageManager(Anchor.PageManager()), FLock(FPageManager.CriticalSection()) {
  TZelStorage* anchor = FPageManager.Storage(Anchor.StorageHdl());
  // A file system that commits as a whole, a read-only file, or a group
  // open already (a flush inside a flush joins the outer group).
  if (anchor == nullptr || anchor->FReadOnly || anchor->FJournalName.empty() || FPageManager.FOpenGroup != nullptr)
    return;
  FAnchorHdl = Anchor.StorageHdl();
  FCollecting = true;
  FPageManager.FOpenGroup = this;
}

TZelFlushGroup::~TZelFlushGroup() {
  if (FPageManager.FOpenGroup == this) FPageManager.FOpenGroup = nullptr;
}

void TZelFlushGroup::AddFileWrite(TKxFileSystem& FileSystem, int32_t Handle, const String& Name, int64_t Position,
                                  std::vector<uint8_t> Bytes, int64_t NewSize) {
  if (!FCollecting) return;
  std::string path = HostPathOf(FileSystem, Name);
  if (path.empty()) FPageManager.RaiseError(u"Saving tile", os::Format(u"\"%s\" has no host path", Name));
  AddHostFileWrite(FileSystem, Handle, std::move(path), Position, std::move(Bytes), NewSize);
}

void TZelFlushGroup::AddHostFileWrite(TKxFileSystem& FileSystem, int32_t Handle, std::string HostPath,
                                      int64_t Position, std::vector<uint8_t> Bytes, int64_t NewSize) {
  if (!FCollecting) return;
  if (HostPath.empty()) FPageManager.RaiseError(u"Saving tile", u"A file write without a host path");
  FFileWrites.push_back({&FileSystem, Handle, std::move(HostPath), Position, std::move(Bytes), NewSize});
}

std::string TZelFlushGroup::HostPathOf(TKxFileSystem& FileSystem, const String& Name) {
  auto* host = dynamic_cast<TKxOSFileSystem*>(&FileSystem);
  return host != nullptr && FileSystem.WritesInPlace() ? host->CanonicalHostPath(Name) : std::string();
}

void TZelFlushGroup::Commit() {
  if (!FCollecting) return;
  FCollecting = false;
  FPageManager.FOpenGroup = nullptr;
  FPageManager.CommitGroup(*this);
}

void TZelPageManager::FlushStorage(TZelStorage& Storage) {
  if (FOpenGroup != nullptr && !Storage.FReadOnly && !Storage.FJournalName.empty()) {
    // Deferred to the group's commit; the tiles stay modified until then.
    const int32_t handle = StorageHandleOf(Storage);
    if (std::find(FOpenGroup->FMembers.begin(), FOpenGroup->FMembers.end(), handle) == FOpenGroup->FMembers.end())
      FOpenGroup->FMembers.push_back(handle);
    return;
  }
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
  MarkFlushed(Storage);
}

void TZelPageManager::MarkFlushed(TZelStorage& Storage) {
  while (TZelStoragePage* tile = Storage.FFirstModifiedPage) {
    tile->SetState(TZelStoragePage::kClean);
    Storage.FFirstModifiedPage = tile->FNextModified;
    tile->FNextModified = nullptr;
    UpdateLru(*tile);
  }
}

TZelPageManager::TJournalOutcome TZelPageManager::ReplayFrom(TKxFileSystem& FileSystem, int32_t Handle,
                                                              const String& StorageName, const String& Journal,
                                                              int32_t FileHdl) {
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
  // A member of a group flush counts only when the group's marker holds its
  // tag: otherwise the writer died before every member's journal was
  // complete, and every member keeps its old state.
  if (complete && header.Grouped && !MarkerHolds(os::Utf8ToString(header.Marker), header.Tag)) complete = false;
  if (complete) {
    // Every file write must name a file beside the journal before anything
    // is written; otherwise the journal is kept and the replay refused.
    const std::string journalPath = os::StringToUtf8(Journal);
    for (size_t at = size_t(header.HeaderSize); at < size_t(header.Length);) {
      const int32_t count = Get<int32_t>(&journal[at + 8]);
      if (Get<int32_t>(&journal[at + 12]) == kFileWriteRecord &&
          !BesideJournal(FileWritePath(&journal[at + kRecordHeaderSize], count), journalPath))
        RaiseError(os::Format(u"Replaying the journal of storage \"%s\"", StorageName),
                   os::Format(u"The journal \"%s\" names a file outside its folder", Journal));
      at += kRecordHeaderSize + size_t(count);
    }

    for (size_t at = size_t(header.HeaderSize); written && at < size_t(header.Length);) {
      const int64_t position = Get<int64_t>(&journal[at]);
      const int32_t count = Get<int32_t>(&journal[at + 8]);
      if (Get<int32_t>(&journal[at + 12]) == kFileWriteRecord)
        written = ReplayFileWrite(&journal[at + kRecordHeaderSize], count, position);
      else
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
    const int32_t locked = TryLiveByte(*FileSystem, handle, kLiveByteWaits, 5);
    if (locked > 0) {
      outcome = ReplayFrom(*FileSystem, handle, StorageName, Journal, FileHdl);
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
  const bool pending = FJournalFiles.FileRead(handle, magic, 8, 0) == 8 && HoldsJournal(magic);
  FJournalFiles.CloseFile(handle);
  return pending;
}

void TZelPageManager::CloseStorageFiles(TZelStorage& Storage) {
  TKxFileSystem& fs = *Storage.FFileSystem;
  fs.CloseFile(Storage.FFileHdl);
  if (TKxFileSystem::IsValidHandle(Storage.FMarkerHdl)) {
    // A marker that still names a group is kept for the members' openers.
    uint8_t magic[8] = {};
    const bool pending = fs.FileRead(Storage.FMarkerHdl, magic, 8, 0) == 8 && std::memcmp(magic, kMarkerMagic, 8) == 0;
    fs.CloseFile(Storage.FMarkerHdl);
    Storage.FMarkerHdl = -1;
    if (!pending) FJournalFiles.DeleteFile(Storage.FMarkerName);
  }
  if (!TKxFileSystem::IsValidHandle(Storage.FJournalHdl)) return;
  uint8_t magic[8] = {};
  const bool pending = fs.FileRead(Storage.FJournalHdl, magic, 8, 0) == 8 && HoldsJournal(magic);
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
