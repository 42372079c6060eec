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
// The journal is named after the host file's canonical path, the exact
// bytes of its name with every symbolic link resolved, so that every name
// that reaches the file through symbolic links finds it and a file whose name
// differs only in case never does. A hard link or a second mount reaches the
// file under another path and finds no journal; so the header also says
// which file and which committed state the journal undoes (the file's inode
// and its committed generation counter), and a journal that meets another
// file, or a state committed since, is refused and never replayed.
//
// Format, little-endian. Header (64 bytes): magic, version 2, tile size,
// zero, host size (64-bit), the host file's inode (64-bit), its committed
// generation, zeros, checksum of the first 56 bytes. Then one
// record per saved tile: tile number, zero, checksum of those 8 bytes and the
// tile's bytes, then the tile's bytes. Each part is written whole before the
// host file is touched, so a torn header means nothing was written in place
// yet, and a torn last record means its tile was not written yet: both are
// ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "platform/os/OsString.h"

namespace zel {

class CompoundJournal {
 public:
  // Which file and which committed state a journal undoes.
  struct Origin {
    uint64_t Inode = 0;       // of the host file
    uint32_t Generation = 0;  // the committed header's generation counter
  };
  // What a journal found on disk holds.
  struct Contents {
    Origin From;
    int64_t HostSize = 0;          // the host file's size when the session began
    bool HeaderTileSaved = false;  // a complete record of tile 0 is there
  };

  // The journal of the host file at HostPath, its canonical path.
  CompoundJournal(const std::string& HostPath, int32_t TileSize);
  // Closes an open journal and leaves it where it is.
  ~CompoundJournal();
  CompoundJournal(const CompoundJournal&) = delete;
  CompoundJournal& operator=(const CompoundJournal&) = delete;

  const String& FileName() const { return FFileName; }
  // A session has started writing and its commit has not ended.
  bool Active() const { return FActive; }

  // Creates the journal exclusively, with the permissions of the host file
  // open on HostHandle, and writes its header. Raises EKxCompoundFileError.
  void Begin(int32_t HostHandle, int64_t HostSize, const Origin& From);
  // Whether the tile's committed bytes still have to be saved.
  bool NeedsSaving(int32_t Tile) const;
  // Appends the tile's committed bytes (tile-size bytes).
  void Save(int32_t Tile, const uint8_t* Data);
  // The commit point: closes and deletes the journal. When it cannot be
  // deleted this raises and the journal stays active, so the commit is tried
  // again and never taken as done while the journal could still undo it.
  void Commit();
  // Closes the journal without deleting it: the session's changes stay
  // to be rolled back.
  void Abandon();

  // Whether a journal lies beside the host file. Raises when one is there
  // but cannot be opened.
  bool Exists();
  // Reads the header and the complete records of the journal on disk; false
  // when the header is incomplete (then nothing had been written in place).
  // Raises for a damaged journal.
  bool Read(Contents& Found);
  // Hands every complete saved tile to Restore, oldest first.
  void Replay(const std::function<void(int32_t Tile, const uint8_t* Data)>& Restore);
  // Deletes a journal whose replay is complete.
  void Remove();

 private:
  [[noreturn]] void Fail(const String& What) const;
  // Opens the journal on disk and checks its header; -1 when the header is
  // incomplete. The caller closes the handle.
  int32_t OpenChecked(Contents& Found);
  // Walks the complete records after the header, in order.
  void ForEachRecord(int32_t Handle, const Contents& Found,
                     const std::function<void(int32_t Tile, const uint8_t* Data)>& Visit);

  TKxOSFileSystem FHost;  // exact names
  String FFileName;
  int32_t FTileSize;
  bool FActive = false;
  int32_t FHandle = -1;
  int64_t FEnd = 0;
  std::vector<bool> FSaved;      // per tile of the host size, in the active session
  std::vector<uint8_t> FRecord;  // record buffer
};

}  // namespace zel
