// The compound file's file-system interface: files, directories, searches,
// diagnostics and the client's begin and end.
#include "engine/foundation/files/KxCompoundFile.h"

#include <cmath>

#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsCodePage.h"

using namespace zel;
using namespace zel::compound;

namespace {

// The packed local date and time of the original host for a date-time; 0
// for a value outside 1980..2107 or no valid date at all.
int32_t DateTimeToFileDate(double value) {
  // The packed value puts year minus 1980 in bits 25 and up, then month, day, hour and minute,
  // with seconds halved in the low five bits. For example, 2000-03-15 10:20:31 packs as 20<<25 |
  // 3<<21 | 15<<16 | 10<<11 | 20<<5 | 15, so odd seconds round down.
  TDateTime low, high;
  // Seven year bits hold 0..127, so the accepted range is 1980-01-01 inclusive up to 2108-01-01
  // exclusive. NaN and infinity are rejected before any compare.
  if (!std::isfinite(value) || !TryEncodeDate(1980, 1, 1, low) || !TryEncodeDate(2108, 1, 1, high) ||
      value < low || value >= high)
    return 0;
  int year, month, day, hour, min, sec, msec;
  // A decode that throws on a malformed value gives 0, the same answer as an out-of-range date.
  try {
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
  } catch (const Exception&) {
    return 0;
  }
  return int32_t(uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
                 uint32_t(hour) << 11 | uint32_t(min) << 5 | uint32_t(sec / 2));
}

// A running search of the compound file: the directory is found again by
// its path at each step, so the search never holds a loaded directory.
class CompoundSearch final : public FindHandle {
 public:
  // The interface that started the search; FindNextFile refuses a handle whose owner is another
  // interface.
  const TKxCompoundFileIntf* Owner = nullptr;
  // The path of the searched directory, without the pattern. Each step reopens the directory from
  // these parts.
  std::vector<String> DirParts;
  AnsiString Pattern;
  // False when the pattern cannot be converted to the ANSI code page; then no entry can match and
  // FindMatch reports nothing.
  bool Representable = true;
  // Set when the search named the root itself; the single root result has no successor.
  bool RootOnly = false;
};

}  // namespace

namespace zel::compound {
// Empty parts are dropped, so "\\a\\\\b\\" gives {"a","b"}. An empty path or a bare "\\" gives no
// parts, which callers treat as the root.
std::vector<String> SplitPath(std::u16string_view path) {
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

// Joins only the first count parts, each preceded by a backslash: ({"a","b"}, 1) gives "\\a". A
// count of 0 gives "\\", so the root's parent path compares equal to the root.
String JoinParts(const std::vector<String>& parts, size_t count) {
  String out;
  for (size_t i = 0; i < count; ++i) out += u"\\" + parts[i];
  return out.empty() ? String(u"\\") : out;
}
}  // namespace zel::compound

// ---------------------------------------------------------------------------
// TKxCompoundFileIntf: files, directories and searches

int32_t TKxCompoundFileIntf::CreateFile(const String& Path) {
  // The write lock is needed because an existing file is cut to zero and a new entry may be added.
  CheckOpen(true);
  Section section(*this, true);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  if (parts.empty()) {
    FLastError = kErrorAccessDenied;  // the root is a directory
    return -1;
  }
  // Opens the parent directory: every part except the last, which names the file itself.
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
  // The final false asks for an exact name rather than a wildcard match, unlike the searches
  // below.
  int32_t index = engine.FindEntry(*dir.dir(), name, 0, false);
  if (index >= 0) {
    TKxCompoundFileImpl::DirEntry entry;
    engine.ReadEntry(*dir.dir(), index, entry);
    if (entry.IsDirectory()) {
      FLastError = kErrorAccessDenied;
      return -1;
    }
    // Another open handle on the same file blocks re-creation. A file that is loaded but has no
    // open handle is cut to zero in place.
    TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index);
    if (loaded && loaded->FRefCount > 0) {
      FLastError = kErrorSharingViolation;
      return -1;
    }
    FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
    if (file.get()->Size() != 0) engine.SetSize(*file.get(), 0);
    return AddHandle(file.get());
  }
  // A new entry starts with no tiles (kEndOfChain) and size 0.
  index = engine.AddEntry(*dir.dir(), name, 0, kEndOfChain);
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  return AddHandle(file.get());
}

// The mode argument is not used: every open gets a handle that both FileRead and FileWrite accept.
int32_t TKxCompoundFileIntf::OpenFile(const String& Path, int32_t) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  AnsiString name;
  FilePin dir;
  // A name that cannot become an entry name skips the lookup and falls through to "file not
  // found", just like a missing parent directory.
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) {
    FLastError = kErrorFileNotFound;
    return -1;
  }
  FilePin file(engine, engine.LoadVirtualFile(*dir.dir(), index));
  // Directories are loadable as virtual files but are refused here with the same error as a
  // missing file.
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
  // Position is absolute, so reads need no per-handle file pointer.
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
  // A negative size is rejected before any lock is taken.
  if (Size < 0) {
    FLastError = kErrorInvalidParameter;
    return;
  }
  {
    // Only a real change takes the write lock (and writes a generation).
    Section section(*this, false);
    // When the section is refused, the method returns without setting a different error here.
    if (!section) return;
    TKxVirtualFile* file = FileOfHandle(Handle);
    if (!file) {
      FLastError = kErrorInvalidHandle;
      return;
    }
    // A size that already matches ends the call under the read lock alone.
    if (file->Size() == Size) return;
  }
  // The read section has ended before this point, so the handle and size are checked again.
  // Another client may have closed or resized the file in between.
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
  // Failures answer true, so a caller's read loop stops instead of spinning.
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
  // Only the engine's critical section is held, not a read or write section, so a handle can be
  // closed even when the read/write lock cannot be granted.
  std::lock_guard guard(engine.FCriticalSection);
  TKxVirtualFile* file = FileOfHandle(Handle);
  if (!file) {
    FLastError = kErrorInvalidHandle;
    return;
  }
  // The slot is cleared before the file is released, so a failing release cannot leave a handle
  // that points to a released file.
  FFileHandles[size_t(Handle - kFirstHandle)] = nullptr;
  engine.ReleaseFile(file);
}

// The byte range is ignored: this takes the whole-file read or write lock for this client. It
// returns 0 when the lock is refused, -1 for a bad handle and 1 on success.
int32_t TKxCompoundFileIntf::LockFile(int32_t Handle, bool ForWrite, int64_t, int64_t) {
  CheckOpen(ForWrite);
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const bool granted = ForWrite ? engine.BeginWrite(FClientHdl) : engine.BeginRead(FClientHdl);
  if (!granted) {
    FLastError = kErrorSharingViolation;
    return 0;
  }
  // The lock was granted before the handle check, so a bad handle must give back exactly that
  // grant.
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
  CheckOpen(false);
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  {
    // The handle is checked under the critical section, which is released before the lock is given
    // back.
    std::lock_guard guard(engine.FCriticalSection);
    if (!FileOfHandle(Handle)) {
      FLastError = kErrorInvalidHandle;
      return -1;
    }
  }
  // ForWrite must match the earlier LockFile call, because it selects which grant is ended.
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
  // An empty path names the root, which always exists.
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
  // The new directory starts with no tiles and kEntryIsDirectory in its flags.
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
    // A missing entry, a name that cannot be converted and an entry that is a plain file all
    // report "file not found".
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
    // The pin exists only inside this block, so it is released before FPinCount is checked below.
    // Otherwise this method's own pin would block the removal.
    FilePin dir(engine, engine.LoadVirtualFile(*parent.dir(), index));
    // The pattern "*" with wildcard matching finds any entry at all; one hit means the directory
    // still holds something.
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
    // A loaded directory may have tiles its entry does not show yet, so its start tile replaces
    // the entry's before it is unloaded.
    entry.FirstTile = loaded->FStartPageNo;
    engine.Unload(loaded);
  }
  // The order is: free the chain, shrink the host file, then drop the entry. A negative first tile
  // counts as an empty chain.
  engine.FreeChain(entry.FirstTile < 0 ? kEndOfChain : entry.FirstTile);
  engine.TruncateHost();
  engine.DeleteEntry(*parent.dir(), index);
  return true;
}

bool TKxCompoundFileIntf::FindMatch(TKxVirtualDirectory& Dir, int32_t From, TKxFindFileRec& F) {
  // The handle is known to be a CompoundSearch here, because only FindFirstFile and FindNextFile
  // call this, after setting or checking it.
  auto* search = static_cast<CompoundSearch*>(F.FindHandle.get());
  if (!search->Representable) return false;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  // The search starts at From, so each step resumes just after the previous hit stored in
  // F.DirIndex.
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
  // The entry's modification time becomes a packed date, or 0 when it falls outside 1980..2107.
  F.Time = DateTimeToFileDate(entry.Modified);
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
  // Attributes only matters for the root. For any other pattern, files and directories alike are
  // reported.
  if (parts.empty()) {
    if (!(Attributes & faDirectory)) {
      FLastError = kErrorFileNotFound;
      return false;
    }
    search->RootOnly = true;
    // The root has no entry of its own, so its result is built here with DirIndex -1 and time 0.
    F.Name = u"\\";
    F.Size = engine.FRootDir->Size();
    F.Attr = faDirectory;
    F.Time = 0;
    F.DirIndex = -1;
    F.PathPattern.clear();
    F.FindHandle = std::move(search);
    return true;
  }
  // Only the parent must exist; the last part is a pattern matched within it.
  FilePin dir = engine.OpenDirectory(parts, parts.size() - 1);
  if (!dir) {
    FLastError = kErrorPathNotFound;
    return false;
  }
  search->DirParts.assign(parts.begin(), parts.end() - 1);
  search->Representable = os::TryStringToAnsi(parts.back(), os::AnsiCodePage(), search->Pattern);
  // At most 259 characters of the pattern are kept.
  F.PathPattern = parts.back().substr(0, 259);
  F.FindHandle = std::move(search);
  if (FindMatch(*dir.dir(), 0, F)) return true;
  // No first match means no search handle survives, so a later FindNextFile on this record fails
  // with "invalid handle".
  F.FindHandle.reset();
  FLastError = kErrorFileNotFound;
  return false;
}

bool TKxCompoundFileIntf::FindNextFile(TKxFindFileRec& F) {
  CheckOpen(false);
  // A checked cast is used here because the record comes from the caller and may hold another kind
  // of handle or none.
  auto* search = dynamic_cast<CompoundSearch*>(F.FindHandle.get());
  if (!search || search->Owner != this) {
    FLastError = kErrorInvalidHandle;
    return false;
  }
  Section section(*this, false);
  if (!section) return false;
  if (!search->RootOnly) {
    // The directory is reopened by path each time. If it was removed since the last step, the
    // search simply ends with "no more files".
    FilePin dir = FCompoundFileImpl->OpenDirectory(search->DirParts, search->DirParts.size());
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
  // Failures up to the lookup all map to "file not found", just as in OpenFile.
  if (!parts.empty() && ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  // Directories are deleted with RemoveDir; DeleteFile refuses them with "access denied".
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
    // An entry that is not loaded is validated before its chain is freed, so its stored chain
    // start is checked first.
    engine.ValidateEntry(entry);
  }
  engine.FreeChain(first < 0 ? kEndOfChain : first);
  engine.TruncateHost();
  engine.DeleteEntry(*dir.dir(), index);
  return true;
}

bool TKxCompoundFileIntf::RenameFile(const String& OldName, const String& NewName) {
  CheckOpen(true);
  // Both paths are split before the lock is taken; the parent check below needs no lock.
  const std::vector<String> oldParts = SplitPath(OldName);
  const std::vector<String> newParts = SplitPath(NewName);
  if (oldParts.empty() || newParts.empty()) {
    FLastError = kErrorFileNotFound;
    return false;
  }
  // Renames stay within one directory: the parent paths are compared case-insensitively in ASCII.
  // For example, "\\a\\x" to "\\A\\y" passes, while "\\a\\x" to "\\b\\x" fails with "invalid
  // function".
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
  // An open handle blocks the rename; only the name in the directory entry changes, and the file's
  // tiles stay where they are.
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
  // A match at the same index is the file itself, so a rename that only changes case is allowed.
  if (existing >= 0 && existing != index) {
    FLastError = kErrorAlreadyExists;
    return false;
  }
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  entry.Name = newName;
  // The entry is read in full and written back with only its name changed, so its size, flags and
  // first tile are kept.
  engine.WriteEntry(*dir.dir(), index, entry);
  return true;
}

String TKxCompoundFileIntf::ExpandFileName(const String& Name) {
  // Any name that contains a delimiter is returned as it is; a bare name gets a leading backslash,
  // so "foo" becomes "\\foo".
  for (char16_t c : Name)
    if (IsDelimiter(c)) return Name;
  return u"\\" + Name;
}

int32_t TKxCompoundFileIntf::GetFirstPageNo(const String& Path) {
  CheckOpen(false);
  Section section(*this, false);
  if (!section) return -1;
  TKxCompoundFileImpl& engine = *FCompoundFileImpl;
  const std::vector<String> parts = SplitPath(Path);
  // The root path answers 1 without a lookup.
  if (parts.empty()) return 1;
  AnsiString name;
  FilePin dir;
  if (ToEntryName(parts.back(), name) == 0) dir = engine.OpenDirectory(parts, parts.size() - 1);
  const int32_t index = dir ? engine.FindEntry(*dir.dir(), name, 0, false) : -1;
  if (index < 0) return -1;
  // A loaded file's start page is preferred, because its entry may not show newly allocated tiles
  // yet.
  if (TKxVirtualFile* loaded = engine.FindLoaded(*dir.dir(), index)) return loaded->StartPage();
  TKxCompoundFileImpl::DirEntry entry;
  engine.ReadEntry(*dir.dir(), index, entry);
  // A negative first tile in the entry is normalised to kEndOfChain.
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
  // A refused section answers kNoTile; a tile outside 0..TileCount()-1 raises instead.
  if (!section) return kNoTile;
  if (Tile < 0 || Tile >= FCompoundFileImpl->TileCount())
    throw EKxCompoundFileError(os::Format(u"Tile %d does not exist.", Tile));
  // The answer is the tile's allocation-table entry: the next tile of its chain, or an end or free
  // marker.
  return FCompoundFileImpl->ReadAllocEntry(Tile);
}

void TKxCompoundFileIntf::GetPageData(int32_t Tile, std::vector<uint8_t>& Data) {
  CheckOpen(false);
  Section section(*this, false);
  // Unlike the other diagnostics, a refused section raises, because there is no return value to
  // signal it.
  if (!section) throw EInOutError(u"Sharing violation");
  if (Tile < 0 || Tile >= FCompoundFileImpl->TileCount())
    throw EKxCompoundFileError(os::Format(u"Tile %d does not exist.", Tile));
  // The buffer is resized to exactly one tile and zeroed before the tile is read into it.
  Data.assign(size_t(kTileSize), 0);
  FCompoundFileImpl->ReadTile(Tile, Data.data());
}

bool TKxCompoundFileIntf::HasOpenFiles() {
  CheckOpen(false);
  // Only the critical section is needed here; asking about loaded files takes no read lock.
  std::lock_guard guard(FCompoundFileImpl->FCriticalSection);
  return FCompoundFileImpl->HasLoadedFiles();
}

bool TKxCompoundFileIntf::BeginRead() {
  CheckOpen(false);
  // The error is cleared first, so afterwards FLastError reflects only this call.
  FLastError = 0;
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
  // Write access is checked before the lock is requested, so a read-only open raises here instead
  // of waiting for a grant.
  CheckOpen(true);
  FLastError = 0;
  const bool granted = FCompoundFileImpl->BeginWrite(FClientHdl);
  if (!granted) FLastError = kErrorSharingViolation;
  return granted;
}

void TKxCompoundFileIntf::EndWrite() {
  CheckOpen(false);
  FLastError = 0;
  FCompoundFileImpl->EndWrite(FClientHdl);
}
