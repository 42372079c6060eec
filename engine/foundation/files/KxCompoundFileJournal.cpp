// The compound file's undo journal; KxCompoundFileJournal.h gives the
// protocol and the format.

#include "engine/foundation/files/KxCompoundFileJournal.h"

#include <cstring>

#include "engine/foundation/files/KxCompoundFile.h"
#include "platform/os/OsFormat.h"

namespace zel {
namespace {

// This is the first four header bytes, stored little-endian.
constexpr uint32_t kJournalMagic = 0x4A464343;  // "CCFJ"
constexpr uint32_t kJournalVersion = 2;
// The header is 64 bytes; its checksum sits at bytes 56..63 and covers bytes 0..55.
constexpr int32_t kHeaderBytes = 64;
constexpr int32_t kChecksumAt = 56;
// Each record's head is 16 bytes: the tile number, 4 zero bytes and an 8-byte checksum, followed
// by the tile's bytes.
constexpr int32_t kRecordHeadBytes = 16;

uint32_t GetU32(const uint8_t* p) {
  // The byte order is little-endian whatever the host's order: PutU32 of 0x11223344 writes 44 33
  // 22 11.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, uint32_t(v));
  PutU32(p + 4, uint32_t(v >> 32));
}

// FNV-1a over 64-bit words: finds torn and stale bytes, which is all it is
// for; no one forges a journal they could simply delete.
uint64_t Checksum(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  // Whole 8-byte words are folded first, then any trailing bytes one at a time. Passing an earlier
  // result as h chains several ranges into one sum.
  size_t i = 0;
  for (; i + 8 <= n; i += 8) h = (h ^ GetU64(p + i)) * 0x100000001b3ull;
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// Header fields.
constexpr int kJhMagic = 0;
// Bytes 12..15 stay zero, as do bytes 40..55 after the generation.
constexpr int kJhVersion = 4;
constexpr int kJhTileSize = 8;
constexpr int kJhHostSize = 16;
constexpr int kJhInode = 24;
constexpr int kJhGeneration = 32;

}  // namespace

CompoundJournal::CompoundJournal(const std::string& HostPath, int32_t TileSize)
    : FFileName(os::Utf8ToString(HostPath + "-journal")), FTileSize(TileSize),
      FRecord(size_t(kRecordHeadBytes + TileSize)) {
  // Exact names make the journal's name match byte for byte, with no case folding.
  FHost.SetExactNames(true);
}

CompoundJournal::~CompoundJournal() { Abandon(); }

void CompoundJournal::Fail(const String& What) const {
  throw EKxCompoundFileError(os::Format(u"Fatal compound file error: journal %s: %s: %s", FFileName, What,
                                        HostErrorMessage(GetHostLastError())));
}

void CompoundJournal::Begin(int32_t HostHandle, int64_t HostSize, const Origin& From) {
  // A session that is already active keeps its journal, so a second Begin writes nothing.
  if (Active()) return;
  const int32_t handle = FHost.CreateNewFileLike(FFileName, HostHandle);
  if (handle < 0) Fail(u"cannot create it");
  uint8_t header[kHeaderBytes] = {};
  PutU32(header + kJhMagic, kJournalMagic);
  PutU32(header + kJhVersion, kJournalVersion);
  PutU32(header + kJhTileSize, uint32_t(FTileSize));
  PutU64(header + kJhHostSize, uint64_t(HostSize));
  PutU64(header + kJhInode, From.Inode);
  PutU32(header + kJhGeneration, From.Generation);
  PutU64(header + kChecksumAt, Checksum(header, kChecksumAt));
  if (FHost.FileWrite(handle, header, kHeaderBytes, 0) != kHeaderBytes) {
    FHost.CloseFile(handle);
    // The journal is deleted only after a failed header write, which is harmless because nothing
    // in the host file has changed yet.
    FHost.DeleteFile(FFileName);  // nothing was written in place yet
    Fail(u"cannot write it");
  }
  FActive = true;
  FHandle = handle;
  FEnd = kHeaderBytes;
  // One flag per tile of the old host size, rounded up. For example, 10000 bytes with 4096-byte
  // tiles gives 3 flags, so the partial last tile is saved too.
  FSaved.assign(size_t((HostSize + FTileSize - 1) / FTileSize), false);
}

bool CompoundJournal::NeedsSaving(int32_t Tile) const {
  // Tiles beyond the old end of the host file held nothing committed; the
  // rollback cuts them off.
  return Tile >= 0 && size_t(Tile) < FSaved.size() && !FSaved[size_t(Tile)];
}

void CompoundJournal::Save(int32_t Tile, const uint8_t* Data) {
  if (!Active() || !NeedsSaving(Tile)) return;
  // Closed by a commit that could not delete it: nothing more may change in
  // place before that commit ends.
  if (FHandle < 0) Fail(u"the commit has not ended");
  uint8_t* head = FRecord.data();
  std::memset(head, 0, kRecordHeadBytes);
  PutU32(head, uint32_t(Tile));
  std::memcpy(head + kRecordHeadBytes, Data, size_t(FTileSize));
  // The checksum chains the head's first 8 bytes into the tile bytes, so a record whose tile
  // number and data come from different writes fails the check.
  PutU64(head + 8, Checksum(head + kRecordHeadBytes, size_t(FTileSize), Checksum(head, 8)));
  const int32_t length = int32_t(FRecord.size());
  if (FHost.FileWrite(FHandle, FRecord.data(), length, FEnd) != length) Fail(u"cannot write it");
  // The end offset moves forward and the tile is marked saved only after a complete write; a
  // failed write raises first and leaves the tile unsaved.
  FEnd += length;
  FSaved[size_t(Tile)] = true;
}

void CompoundJournal::Commit() {
  if (!Active()) return;
  if (FHandle >= 0) FHost.CloseFile(FHandle);
  FHandle = -1;
  // A journal that is already gone counts as deleted. Any other failure raises before FActive is
  // cleared, so the commit is not taken as done.
  if (!FHost.DeleteFile(FFileName) && GetHostLastError() != kErrorFileNotFound) Fail(u"cannot delete it");
  FActive = false;
  FSaved.clear();
}

void CompoundJournal::Abandon() {
  if (FHandle >= 0) FHost.CloseFile(FHandle);
  FHandle = -1;
  FActive = false;
  FSaved.clear();
}

bool CompoundJournal::Exists() {
  // The journal is opened rather than stat-ed, so one that exists but cannot be opened raises
  // instead of being reported missing.
  const int32_t handle = FHost.OpenFile(FFileName, fmOpenRead | fmShareDenyNone);
  if (handle >= 0) {
    FHost.CloseFile(handle);
    return true;
  }
  const int32_t error = GetHostLastError();
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) return false;
  // Fail never returns, so no value follows it.
  Fail(u"cannot open it");
}

int32_t CompoundJournal::OpenChecked(Contents& Found) {
  const int32_t handle = FHost.OpenFile(FFileName, fmOpenRead | fmShareDenyNone);
  if (handle < 0) Fail(u"cannot open it");
  uint8_t header[kHeaderBytes];
  // A failed read is no torn header: taking it for one would drop the
  // journal unreplayed.
  const int32_t n = FHost.FileRead(handle, header, kHeaderBytes, 0);
  if (n < 0) {
    FHost.CloseFile(handle);
    Fail(u"cannot read it");
  }
  // A short read, a wrong magic or a bad checksum means a torn header. That is a journal from
  // before any in-place write, and -1 lets it be ignored.
  if (n != kHeaderBytes || GetU32(header + kJhMagic) != kJournalMagic ||
      GetU64(header + kChecksumAt) != Checksum(header, kChecksumAt)) {
    FHost.CloseFile(handle);
    return -1;
  }
  String damage;
  // A valid header with another version or tile size is refused by raising, never skipped.
  if (GetU32(header + kJhVersion) != kJournalVersion || GetU32(header + kJhTileSize) != uint32_t(FTileSize))
    damage = os::Format(u"The journal %s does not belong to this compound file.", FFileName);
  Found.HostSize = int64_t(GetU64(header + kJhHostSize));
  if (damage.empty() && Found.HostSize < 0) damage = os::Format(u"The journal %s is damaged.", FFileName);
  if (!damage.empty()) {
    FHost.CloseFile(handle);
    throw EKxCompoundFileError(damage);
  }
  Found.From.Inode = GetU64(header + kJhInode);
  Found.From.Generation = GetU32(header + kJhGeneration);
  // Cleared here so Read can set it from the records alone.
  Found.HeaderTileSaved = false;
  return handle;
}

void CompoundJournal::ForEachRecord(int32_t Handle, const Contents& Found,
                                    const std::function<void(int32_t Tile, const uint8_t* Data)>& Visit) {
  const int32_t length = int32_t(FRecord.size());
  for (int64_t at = kHeaderBytes;; at += length) {
    const int32_t n = FHost.FileRead(Handle, FRecord.data(), length, at);
    if (n < 0) Fail(u"cannot read it");  // not a torn end: the replay would stop short
    // A short last record or one with a bad checksum ends the walk: that tile had not been written
    // in place yet.
    if (n != length) break;
    const uint8_t* head = FRecord.data();
    if (GetU64(head + 8) != Checksum(head + kRecordHeadBytes, size_t(FTileSize), Checksum(head, 8))) break;
    const int32_t tile = int32_t(GetU32(head));
    // A whole record naming a tile the old file never had is no torn write.
    if (tile < 0 || int64_t(tile) * FTileSize >= Found.HostSize)
      throw EKxCompoundFileError(os::Format(u"The journal %s is damaged.", FFileName));
    Visit(tile, head + kRecordHeadBytes);
  }
}

namespace {
// Closes a journal handle on every way out.
struct Closer {
  // The handle is closed in the destructor, so an exception from Fail or from a visitor still
  // closes it.
  TKxOSFileSystem& host;
  int32_t handle;
  ~Closer() { host.CloseFile(handle); }
};
}  // namespace

bool CompoundJournal::Read(Contents& Found) {
  const int32_t handle = OpenChecked(Found);
  if (handle < 0) return false;
  Closer closer{FHost, handle};
  // Records are only checked and counted here, to learn whether tile 0 was saved; no bytes are
  // handed on.
  ForEachRecord(handle, Found, [&](int32_t Tile, const uint8_t*) { Found.HeaderTileSaved |= Tile == 0; });
  return true;
}

void CompoundJournal::Replay(const std::function<void(int32_t Tile, const uint8_t* Data)>& Restore) {
  Contents found;
  const int32_t handle = OpenChecked(found);
  // A torn header means there is nothing to restore, so the replay does nothing.
  if (handle < 0) return;
  Closer closer{FHost, handle};
  ForEachRecord(handle, found, Restore);
}

void CompoundJournal::Remove() {
  if (!FHost.DeleteFile(FFileName) && GetHostLastError() != kErrorFileNotFound) Fail(u"cannot delete it");
}

}  // namespace zel
