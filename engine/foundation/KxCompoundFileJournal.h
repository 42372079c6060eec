// The undo journal that makes a compound file's commit atomic.
//
// A write session changes the host file in place: tiles are written when a
// file grows or its cache is full, when a file is cut or deleted, and all the
// rest at the commit. A process killed in between would leave tiles of the
// new state beside tiles of the old one: directory entries, allocation table
// and free list disagreeing. So before a tile that the committed state holds
// is overwritten or cut away for the first time in a session, its committed
// bytes are appended here, and the journal's header records the host file's
// size when the session began to write. Deleting the journal at the end of
// the commit is the commit point.
//
// A journal found later belongs to a writer that died before that point. The
// next process to hold the write lock writes every saved tile back and cuts
// the host file to the recorded size, which gives the previous committed
// state exactly; then it deletes the journal. A replay interrupted by another
// kill just runs again: it only writes old bytes over old or new ones.
//
// Format, little-endian. Header (64 bytes): magic, version 1, tile size,
// zero, host size (64-bit), zeros, checksum of the first 56 bytes. Then one
// record per saved tile: tile number, zero, checksum of those 8 bytes and the
// tile's bytes, then the tile's bytes. Each part is written whole before the
// host file is touched, so a torn header means nothing was written in place
// yet, and a torn last record means its tile was not written yet: both are
// ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/KxFileSystem.h"
#include "platform/os/OsString.h"

namespace zel {

class CompoundJournal {
 public:
  // The journal of the host file named HostName; Host does its I/O.
  CompoundJournal(TKxOSFileSystem& Host, const String& HostName, int32_t TileSize);
  // Closes an open journal and leaves it where it is.
  ~CompoundJournal();
  CompoundJournal(const CompoundJournal&) = delete;
  CompoundJournal& operator=(const CompoundJournal&) = delete;

  const String& FileName() const { return FFileName; }
  // A session has started writing and not committed yet.
  bool Active() const { return FHandle >= 0; }
  // The host file's size when the active session began to write.
  int64_t HostSize() const { return FHostSize; }

  // Creates the journal exclusively, with the permissions of the host file
  // open on HostHandle, and writes its header. Raises EKxCompoundFileError.
  void Begin(int32_t HostHandle, int64_t HostSize);
  // Whether the tile's committed bytes still have to be saved.
  bool NeedsSaving(int32_t Tile) const;
  // Appends the tile's committed bytes (tile-size bytes).
  void Save(int32_t Tile, const uint8_t* Data);
  // The commit point: closes and deletes the journal.
  void Commit();
  // Closes the journal without deleting it: the session's changes stay
  // to be rolled back.
  void Abandon();

  // Whether a journal lies beside the host file. Raises when one is there
  // but cannot be opened.
  bool Exists();
  // Hands every complete saved tile to Restore, oldest first, and answers
  // the host size recorded; -1 when the header is incomplete (then nothing
  // had been written in place). Raises for a damaged journal.
  int64_t Replay(const std::function<void(int32_t Tile, const uint8_t* Data)>& Restore);
  // Deletes a journal whose replay is complete.
  void Remove();

 private:
  [[noreturn]] void Fail(const String& What) const;

  TKxOSFileSystem& FHost;
  String FFileName;
  int32_t FTileSize;
  int32_t FHandle = -1;
  int64_t FEnd = 0;
  int64_t FHostSize = 0;
  std::vector<bool> FSaved;      // per tile of the host size, in the active session
  std::vector<uint8_t> FRecord;  // record buffer
};

}  // namespace zel
