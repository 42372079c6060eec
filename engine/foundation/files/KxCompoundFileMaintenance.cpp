// The compound file as a whole: a new file, the check of its structure,
// compressing it into a fresh copy, and exporting virtual files to host files.
#include "engine/foundation/files/KxCompoundFile.h"

#include <algorithm>

#include "platform/os/OsCodePage.h"

using namespace zel;
using namespace zel::compound;

namespace {

// Puts the insert before the last dot of the final path component, or appends it when that
// component has no dot; "db/data.kx" with ".tmp" gives "db/data.tmp.kx", while "a.b/data" gives
// "a.b/data.tmp", because that dot lies before the name starts.
String InsertBeforeExtension(const String& name, std::u16string_view insert) {
  size_t nameStart = 0;
  // nameStart ends one past the last delimiter, so dots in directory names never count as the
  // extension's dot.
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

// Accepts a name only if it is non-empty, is not "." or "..", and holds no delimiter or NUL
// character, so joining it to a directory gives a path directly inside that directory.
bool IsSafeHostName(const String& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (IsDelimiter(c) || c == 0) return false;
  return true;
}

// Adds "/" only when dir does not already end with a delimiter; an empty dir gives the bare name.
String JoinHostPath(const String& dir, const String& name) {
  if (dir.empty()) return name;
  return IsDelimiter(dir.back()) ? dir + name : dir + u"/" + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// The check of a closed file's structure.

int32_t TKxCompoundFileImpl::CheckStructure(const TKxCompoundFileDefectEvent& OnDefect, void* Data) {
  // Builds one record per tile from the allocation table and names start tiles from the header and
  // the directory tree. It then walks every chain, first from tiles nothing points to and then the
  // remaining circular ones. Each defect goes through OnDefect, and the number of counted defects
  // is returned.
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int32_t count = TileCount();
  // next is the tile's allocation entry and predecessors counts the tiles pointing here; named,
  // owner and size come from the one directory entry allowed to start at this tile.
  struct TileInfo {
    int32_t next = kEndOfChain;
    int32_t predecessors = 0;
    bool named = false;
    String owner;
    int64_t size = 0;
    int32_t chain = -1;  // the head whose walk reached the tile
  };
  std::vector<TileInfo> tiles(static_cast<size_t>(count));
  for (int32_t t = 0; t < count; ++t) tiles[size_t(t)].next = ReadAllocEntry(t);

  int32_t defects = 0;
  auto report = [&](const String& owner, const String& message, bool counted) {
    if (counted) ++defects;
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
    // Clamping to the file's total bytes keeps a damaged entry size from growing the buffer
    // without bound, and visited ends a circular chain.
    const int64_t wanted = std::clamp<int64_t>(size, 0, int64_t(count) * kTileSize);
    std::vector<uint8_t> tile(static_cast<size_t>(kTileSize));
    std::vector<bool> visited(static_cast<size_t>(count), false);
    for (int32_t t = first; int64_t(bytes.size()) < wanted && t >= 0 && t < count && !visited[size_t(t)];
         t = tiles[size_t(t)].next) {
      visited[size_t(t)] = true;
      ReadTile(t, tile.data());
      // Only what is still wanted is taken from each tile; with tile size T and a size of 1.5T,
      // the first tile gives T bytes and the second T/2.
      const size_t n = size_t(std::min<int64_t>(kTileSize, wanted - int64_t(bytes.size())));
      bytes.insert(bytes.end(), tile.begin(), tile.begin() + std::ptrdiff_t(n));
    }
    return bytes;
  };

  // Tile 0 carries the header plus four table bytes per tile, and tile 1 starts the root
  // directory, whose size comes from the header.
  const int64_t rootSize = int64_t(HeaderU32(kHdrRootSize));
  name(0, u"<FAT>", kHeaderSize + 4 * int64_t(count));
  name(1, u"\\", rootSize);
  // A free-list head is named with size 0, and the walk below skips the size check for it; a head
  // outside the file or already named counts as a defect.
  const int32_t freeHead = FreeListHead();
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
  // Each pending entry gives a directory's first tile, its size and its path.
  std::vector<PendingDir> pending{{1, rootSize, String()}};
  while (!pending.empty()) {
    const PendingDir dir = pending.back();
    pending.pop_back();
    const std::vector<uint8_t> bytes = readChain(dir.first, dir.size);
    for (size_t offset = 0; offset + kEntrySize <= bytes.size(); offset += kEntrySize) {
      DirEntry entry;
      entry.Decode(bytes.data() + offset);
      // Entries with an empty name or a negative first tile are unused slots and are skipped.
      if (entry.Name.empty() || entry.FirstTile < 0) continue;
      const String path = dir.path + u"\\" + EntryNameToString(entry.Name);
      // A start tile is named once; a second entry using it is reported and not queued, which also
      // keeps a directory that names an ancestor from being walked again.
      if (entry.FirstTile >= count) {
        report(path, os::Format(u"Tile %d is outside the file.", entry.FirstTile), true);
      } else if (tiles[size_t(entry.FirstTile)].named) {
        report(path, u"Two directory entries use the same start page.", true);
      } else {
        name(entry.FirstTile, path, entry.Size);
        if (entry.IsDirectory()) pending.push_back({entry.FirstTile, entry.Size, path});
      }
    }
  }

  // Tiles with no predecessor are the heads of chains; every other tile is reached from one of
  // them or lies on a circle.
  for (const TileInfo& info : tiles)
    if (info.next >= 0 && info.next < count) ++tiles[size_t(info.next)].predecessors;

  int32_t unassigned = 0;
  // Marks each tile of the chain with its head; reaching a tile already marked means another
  // chain, or this one closing a circle, holds it, and the walk stops there. A head without a
  // directory entry gets a generated owner name and counts as a defect.
  auto walk = [&](int32_t head) {
    TileInfo& first = tiles[size_t(head)];
    const bool assigned = first.named;
    if (!assigned) {
      first.owner = os::Format(u"<UnassignedFile%d>", ++unassigned);
      report(first.owner, os::Format(u"Tile chain starting at tile no %d has no corresponding directory entry.", head),
             true);
    }
    int64_t length = 0;
    for (int32_t t = head;;) {
      TileInfo& info = tiles[size_t(t)];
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
    // With tile size T, a file of size 2.5T must have exactly 3 tiles: with 2 tiles the size
    // exceeds 2T, and with 4 tiles 2.5T <= 3T marks it too long.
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
  // Heads are walked first, so a shared tile is credited to a real chain before circles are
  // walked.
  for (int32_t t = 0; t < count; ++t)
    if (tiles[size_t(t)].predecessors == 0) walk(t);
  // What is left lies on chains that run in a circle.
  for (int32_t t = 0; t < count; ++t)
    if (tiles[size_t(t)].chain < 0) walk(t);
  // A named start tile marked by another head's walk lies inside another file's chain; this counts
  // as a defect only when OnDefect is set.
  for (int32_t t = 0; t < count; ++t) {
    const TileInfo& info = tiles[size_t(t)];
    if (info.named && info.chain >= 0 && info.chain != t)
      report(info.owner, os::Format(u"File starts within file %s.", tiles[size_t(info.chain)].owner), bool(OnDefect));
  }
  return defects;
}

// ---------------------------------------------------------------------------
// TKxCompoundFileIntf: the container as a whole

void TKxCompoundFileIntf::NewFile() {
  TKxOSFileSystem host;
  const int32_t handle = host.CreateFile(FFileName);
  if (handle < 0) throw EInOutError(os::Format(u"Cannot create file %s.", FFileName));
  // A journal left by the file this one replaces would be rolled back into
  // the new file. Dropped only once the file is replaced: a file that is
  // still in use keeps its journal. A kill before the journal is gone
  // leaves an emptied file, which was being replaced anyway.
  try {
    // The journal is found by the canonical host path, so it is removed only after CreateFile has
    // replaced the file at that path.
    const std::string canonical = host.CanonicalHostPath(FFileName);
    if (canonical.empty())
      throw EInOutError(os::Format(u"Cannot create file %s: %s", FFileName, HostErrorMessage(GetHostLastError())));
    CompoundJournal(canonical, kTileSize).Remove();
  } catch (...) {
    // The new handle is closed before the error propagates.
    host.CloseFile(handle);
    throw;
  }
  // Tile 0 gets a header for two tiles, a root of one entry, no free list and generation 0, with
  // both table entries ending their chains at once.
  std::vector<uint8_t> tile(size_t(kTileSize), 0);
  PutU32(tile.data() + kHdrMagic, kMagic);
  PutI32(tile.data() + kHdrVersion, kFormatVersion);
  PutI32(tile.data() + kHdrTileSize, kTileSize);
  PutI32(tile.data() + kHdrTileCount, 2);
  PutI32(tile.data() + kHdrRootSize, kEntrySize);
  PutI32(tile.data() + kHdrFreeList, kNoTile);
  PutI32(tile.data() + kHdrGeneration, 0);
  PutI32(tile.data() + kHeaderSize, kEndOfChain);      // tile 0: the master file
  PutI32(tile.data() + kHeaderSize + 4, kEndOfChain);  // tile 1: the root directory
  // One free root entry; its dates stay zero.
  uint8_t entry[kEntrySize] = {};
  PutI32(entry + kEntFirstTile, kEndOfChain);
  // Tile 0 is written around the range from kLockBytesStart to kReservedEnd, which is left to the
  // byte-range locks. The root entry goes at the start of tile 1, so the host file ends after that
  // entry.
  const bool written =
      host.FileWrite(handle, tile.data(), kLockBytesStart, 0) == kLockBytesStart &&
      host.FileWrite(handle, tile.data() + kReservedEnd, kTileSize - kReservedEnd, kReservedEnd) ==
          kTileSize - kReservedEnd &&
      host.FileWrite(handle, entry, kEntrySize, kTileSize) == kEntrySize;
  // The handle is closed before the result is checked, so a failed write does not leave it open.
  host.CloseFile(handle);
  if (!written) throw EInOutError(os::Format(u"Cannot write file %s.", FFileName));
}

bool TKxCompoundFileIntf::IsCompoundFile(const String& FileName) {
  TKxOSFileSystem host;
  const int32_t handle = host.OpenFile(FileName, fmOpenRead | fmShareDenyNone);
  if (handle < 0) return true;
  uint8_t bytes[4];
  // Only the first four bytes are compared with the magic number; a file shorter than four bytes
  // gives false.
  const bool magic = host.FileRead(handle, bytes, 4, 0) == 4 && GetU32(bytes) == kMagic;
  host.CloseFile(handle);
  return magic;
}

// Copies the whole tree into a fresh temporary file, moves the original to the backup name, moves
// the copy into its place and opens it. Any failure restores the original and reopens it.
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
      // The target lives in its own scope, so it is closed and destroyed before the renames touch
      // its host file.
      TKxCompoundFileIntf target(tempName);
      target.NewFile();
      target.SetPhysicallyExclusive(true);
      target.Open();
      target.CopyFrom(*this, u"\\", u"\\");
      target.Close();
    }
    host.DeleteFile(backupName);  // an old backup; none is fine
    // closed is set before Close, so the handler tries to reopen even if Close throws partway.
    closed = true;
    Close();
    if (!host.RenameFile(FFileName, backupName))
      throw EKxCompoundFileError(os::Format(u"Cannot rename compound file \"%s\".", backupName));
    // backedUp is true only while the original sits under the backup name; in that window a
    // failure renames it back.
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
  // A separate engine, with a client of its own, reads the closed file, so the check leaves this
  // object's state untouched.
  auto engine = std::make_unique<TKxCompoundFileImpl>(FFileName, true, true);
  const int32_t client = engine->AddClient();
  engine->Open(client);
  int32_t defects = 0;
  // A failed check or BeginRead removes the client and drops its error, so the first exception is
  // the one that propagates.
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
    engine->RemoveClient(client, ignored);
    throw;
  }
  // On success, an error that RemoveClient reports is rethrown.
  std::exception_ptr error;
  engine->RemoveClient(client, error);
  if (error) std::rethrow_exception(error);
  return defects;
}

// Copies in tile-sized pieces to matching offsets: a file of size 2.5T takes reads at 0, T and 2T.
// A read returning zero or less before the size is reached fails the export, and Closer closes the
// handle on every path.
void TKxCompoundFileIntf::ExportVirtualFile(TKxVirtualFile& File, const String& HostTarget) {
  TKxOSFileSystem host;
  const int32_t handle = host.CreateFile(HostTarget);
  if (handle < 0) throw EInOutError(os::Format(u"Cannot create file %s.", HostTarget));
  struct Closer {
    TKxOSFileSystem& host;
    int32_t handle;
    ~Closer() { host.CloseFile(handle); }
  } closer{host, handle};
  std::vector<uint8_t> buffer(static_cast<size_t>(kTileSize));
  const int64_t size = File.Size();
  for (int64_t position = 0; position < size; position += kTileSize) {
    const int32_t n = File.ReadData(buffer.data(), kTileSize, position);
    if (n <= 0 || host.FileWrite(handle, buffer.data(), n, position) != n)
      throw EInOutError(os::Format(u"Cannot write file %s.", HostTarget));
  }
}

void TKxCompoundFileIntf::ExportFile(const String& Path, const String& HostTarget) {
  CheckOpen(false);
  // The read section is held for the whole export and released when section goes out of scope.
  Section section(*this, false);
  if (!section) throw EInOutError(u"Sharing violation in export");
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  AnsiString name;
  FilePin dir;
  // If the last part cannot become an entry name or the directory is missing, dir stays empty and
  // the path reports as not found.
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) throw EInOutError(os::Format(u"File %s not found.", Path));
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  // A directory is refused with the same message as a missing file.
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
  // Every part but the last names a directory, and the last part is the mask.
  FilePin dir = engine.OpenDirectory(parts, dirCount);
  if (!dir) throw EInOutError(os::Format(u"Directory \"%s\" not found.", JoinParts(parts, dirCount)));
  AnsiString pattern;
  // A mask that cannot be converted to the ANSI code page exports nothing and does not throw.
  if (parts.empty() || !os::TryStringToAnsi(parts.back(), os::AnsiCodePage(), pattern)) return;
  // FindEntry resumes one past the last match, so each matching entry is visited once in directory
  // order.
  for (int32_t index = engine.FindEntry(*dir.dir(), pattern, 0, true); index >= 0;
       index = engine.FindEntry(*dir.dir(), pattern, index + 1, true)) {
    TKxCompoundFileImpl::DirEntry entry;
    engine.ReadEntry(*dir.dir(), index, entry);
    if (entry.IsDirectory()) continue;
    // A name from the file must not lead outside the target directory.
    const String name = EntryNameToString(entry.Name);
    // The first unsafe name stops the export with an error, and the files already written stay on
    // the host.
    if (!IsSafeHostName(name)) throw EInOutError(os::Format(u"Invalid file name \"%s\".", name));
    FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
    ExportVirtualFile(*file.get(), JoinHostPath(HostDirectory, name));
  }
}
