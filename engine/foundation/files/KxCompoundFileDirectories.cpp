// The compound file's directories: entries, their names, and the virtual
// files loaded from them.
#include "engine/foundation/files/KxCompoundFile.h"

#include <algorithm>

#include "platform/os/OsCodePage.h"
#include "platform/os/DateTimeTypes.h"

using namespace zel;
using namespace zel::compound;

namespace {

// Only the letters a to z are folded, so bytes outside ASCII, including letters of the ANSI code
// page, must match exactly.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Names match without regard to ASCII case, so "Data.bin" finds "DATA.BIN". Different lengths fail
// at once, before any byte is compared.
bool SameNameAscii(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

namespace zel::compound {
// Returns 0 and the converted name in out, or an error code. An empty name counts as not found. A
// name that does not convert, or that holds a NUL, is invalid, because the stored name ends at its
// first zero byte. Anything longer than kMaxNameLength bytes after conversion is too long.
int32_t ToEntryName(const String& name, AnsiString& out) {
  if (name.empty()) return kErrorFileNotFound;
  if (!os::TryStringToAnsi(name, os::AnsiCodePage(), out) || out.find('\0') != AnsiString::npos)
    return kErrorInvalidParameter;
  if (out.size() > size_t(kMaxNameLength)) return kErrorFilenameTooLong;
  return 0;
}

String EntryNameToString(const AnsiString& name) { return os::AnsiToString(name); }
}  // namespace zel::compound

// ---------------------------------------------------------------------------
// Directory entries as they are stored

void TKxCompoundFileImpl::DirEntry::Decode(const uint8_t* p) {
  // The stored name ends at the first zero byte, or at kNameSize bytes when it fills the field.
  size_t length = 0;
  while (length < size_t(kNameSize) && p[length] != 0) ++length;
  Name.assign(reinterpret_cast<const char*>(p), length);
  Flags = p[kEntFlags];
  Size = int64_t(GetU64(p + kEntSize));
  Created = GetDouble(p + kEntCreated);
  Modified = GetDouble(p + kEntModified);
  FirstTile = GetI32(p + kEntFirstTile);
}

void TKxCompoundFileImpl::DirEntry::Encode(uint8_t* p) const {
  // Clearing the whole entry first pads the name with zeros and leaves every byte that is not
  // written below at zero. The name is cut at kMaxNameLength bytes.
  std::memset(p, 0, kEntrySize);
  std::memcpy(p, Name.data(), std::min(Name.size(), size_t(kMaxNameLength)));
  p[kEntFlags] = Flags;
  PutU64(p + kEntSize, uint64_t(Size));
  PutDouble(p + kEntCreated, Created);
  PutDouble(p + kEntModified, Modified);
  PutI32(p + kEntFirstTile, FirstTile);
}

// ---------------------------------------------------------------------------
// Directories and loaded files

void TKxCompoundFileImpl::ReadEntry(TKxVirtualDirectory& Dir, int32_t Index, DirEntry& Entry) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Entry Index occupies bytes Index*kEntrySize up to (Index+1)*kEntrySize. An entry reaching past
  // the directory's size is damage, not an empty entry. The 64-bit product cannot overflow.
  if (Index < 0 || (int64_t(Index) + 1) * kEntrySize > Dir.Size())
    Damaged(os::Format(u"entry %d lies outside its directory", Index));
  uint8_t bytes[kEntrySize];
  if (Dir.ReadData(bytes, kEntrySize, int64_t(Index) * kEntrySize) != kEntrySize)
    Damaged(os::Format(u"entry %d cannot be read", Index));
  Entry.Decode(bytes);
}

void TKxCompoundFileImpl::WriteEntry(TKxVirtualDirectory& Dir, int32_t Index, const DirEntry& Entry) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  uint8_t bytes[kEntrySize];
  Entry.Encode(bytes);
  // Unlike ReadEntry, there is no check against Dir.Size(). AddEntry writes at the index just past
  // the last entry, and only a short write counts as damage.
  if (Index < 0 || Dir.WriteData(bytes, kEntrySize, int64_t(Index) * kEntrySize) != kEntrySize)
    Damaged(os::Format(u"entry %d lies outside its directory", Index));
}

// Scans entries from First and returns the first hit, or -1. An empty Pattern finds the first free
// entry, one with an empty name. With Wildcards, any pattern whose first character is '*' finds
// the next used entry. Otherwise names are compared ignoring ASCII case.
int32_t TKxCompoundFileImpl::FindEntry(TKxVirtualDirectory& Dir, const AnsiString& Pattern, int32_t First,
                                       bool Wildcards) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  const int64_t size = Dir.Size();
  uint8_t bytes[kEntrySize];
  // A negative First starts at 0. The scan stops at the last whole entry, and below INT32_MAX so
  // the index fits the result.
  for (int64_t i = std::max(First, 0); (i + 1) * kEntrySize <= size && i < INT32_MAX; ++i) {
    if (Dir.ReadData(bytes, kEntrySize, i * kEntrySize) != kEntrySize) Damaged(os::Format(u"entry %d cannot be read", i));
    size_t length = 0;
    while (length < size_t(kNameSize) && bytes[length] != 0) ++length;
    const AnsiString name(reinterpret_cast<const char*>(bytes), length);
    if (Pattern.empty()) {
      if (name.empty()) return int32_t(i);
    } else if (Wildcards && Pattern[0] == '*') {
      if (!name.empty()) return int32_t(i);
    } else if (SameNameAscii(name, Pattern)) {
      return int32_t(i);
    }
  }
  return -1;
}

int32_t TKxCompoundFileImpl::AddEntry(TKxVirtualDirectory& Dir, const AnsiString& Name, uint8_t Flags, int32_t FirstTile) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // A slot emptied by DeleteEntry is reused before the directory grows.
  int32_t index = FindEntry(Dir, AnsiString(), 0, false);
  if (index < 0) {
    // Count of whole entries, which is also the index of the one to append.
    const int64_t appended = Dir.Size() / kEntrySize;
    // The root's size is a 32-bit header field.
    if ((appended + 1) * kEntrySize > INT32_MAX) throw EKxCompoundFileError(u"The compound file's directory is full.");
    index = int32_t(appended);
  }
  DirEntry entry;
  entry.Name = Name.substr(0, size_t(kMaxNameLength));
  entry.Flags = Flags;
  entry.Size = 0;
  entry.Created = entry.Modified = Now();
  entry.FirstTile = FirstTile;
  WriteEntry(Dir, index, entry);
  return index;
}

// The slot becomes free for AddEntry because its name is emptied. The directory does not shrink,
// Created keeps its value, and the file's tiles are left for the caller to free.
void TKxCompoundFileImpl::DeleteEntry(TKxVirtualDirectory& Dir, int32_t Index) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  DirEntry entry;
  ReadEntry(Dir, Index, entry);
  entry.Name.clear();
  entry.Flags = 0;
  entry.Size = 0;
  entry.FirstTile = kNoTile;
  WriteEntry(Dir, Index, entry);
}

// Files with no directory entry return at once. The entry is rewritten, and Modified set, only
// when the size or first tile really changed. Two negative first tiles count as the same empty
// chain.
void TKxCompoundFileImpl::UpdateEntry(TKxVirtualFile& File) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  if (!File.FDirectory) return;
  DirEntry entry;
  ReadEntry(*File.FDirectory, File.FDirIndex, entry);
  // The size first: a file whose cache another process made stale reads its
  // entry again there, and only then is its first tile current.
  const int64_t size = File.Size();
  const int32_t first = File.FStartPageNo < 0 ? kEndOfChain : File.FStartPageNo;
  const bool sameFirst = entry.FirstTile == first || (entry.FirstTile < 0 && first < 0);
  if (!sameFirst || entry.Size != size) {
    entry.FirstTile = first;
    entry.Size = size;
    entry.Modified = Now();
    WriteEntry(*File.FDirectory, File.FDirIndex, entry);
  }
  File.FEntryDirty = false;
}

// A first tile below 2 or past the last tile is damage, the same limits the allocation code
// applies. The size may not exceed the bytes in all tiles of the host file.
void TKxCompoundFileImpl::ValidateEntry(const DirEntry& Entry) const {
  const int32_t count = TileCount();
  if (Entry.FirstTile >= 0 && (Entry.FirstTile < 2 || Entry.FirstTile >= count))
    Damaged(os::Format(u"the entry of %s starts at tile %d outside the file", EntryNameToString(Entry.Name),
                       Entry.FirstTile));
  if (Entry.Size < 0 || Entry.Size > int64_t(count) * kTileSize)
    Damaged(os::Format(u"the size %d of %s does not fit the file", Entry.Size, EntryNameToString(Entry.Name)));
}

TKxVirtualFile* TKxCompoundFileImpl::FindLoaded(TKxVirtualDirectory& Dir, int32_t Index) const {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (const auto& f : FVirtualFiles)
    if (f && f->FDirectory == &Dir && f->FDirIndex == Index) return f.get();
  return nullptr;
}

// An entry that is already loaded returns its existing object, so each entry has at most one
// object. A new entry is checked before anything is built from it.
TKxVirtualFile* TKxCompoundFileImpl::LoadVirtualFile(TKxVirtualDirectory& Dir, int32_t Index) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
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
  // The first two slots are never handed out here, matching SweepUnused and HasLoadedFiles, which
  // also start at 2. Emptied slots are reused before the list grows.
  auto place = std::find_if(FVirtualFiles.begin() + 2, FVirtualFiles.end(), [](const auto& f) { return !f; });
  if (place != FVirtualFiles.end())
    *place = std::move(file);
  else
    FVirtualFiles.push_back(std::move(file));
  // The parent stays pinned while this child is loaded. Unload removes this pin again.
  ++Dir.FPinCount;
  return raw;
}

// Drops a file that no handle, child or operation holds and that has nothing
// left to write, then its directory when that becomes free the same way.
void TKxCompoundFileImpl::MaybeUnload(TKxVirtualFile* File) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  while (File && File != FMasterFile && File != FRootDir && File->FRefCount == 0 && File->FPinCount == 0 &&
         !File->NeedsFlush()) {
    // Once File is unloaded its parent loses a pin, so the loop moves up and tests the parent the
    // same way.
    TKxVirtualDirectory* parent = File->FDirectory;
    Unload(File);
    File = parent;
  }
}

// Drops a loaded file whatever it still holds (it is being deleted).
void TKxCompoundFileImpl::Unload(TKxVirtualFile* File) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // The parent is taken before reset, which may destroy File.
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
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Walks down to slot 2. MaybeUnload may empty other slots, parents among them, so each slot is
  // tested again just before use.
  for (size_t i = FVirtualFiles.size(); i-- > 2;)
    if (i < FVirtualFiles.size() && FVirtualFiles[i]) MaybeUnload(FVirtualFiles[i].get());
}

void TKxCompoundFileImpl::ReleaseFile(TKxVirtualFile* File) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  // Only the release of the last reference frees idle locks and sweeps unused files.
  if (--File->FRefCount > 0) return;
  ReleaseIdleLocks();
  SweepUnused();
}

// Walks the first Count parts from the root, loading each directory in turn. Any missing name,
// unconvertible name or plain file gives an empty FilePin.
zel::FilePin TKxCompoundFileImpl::OpenDirectory(const std::vector<String>& Parts, size_t Count) {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  FilePin current(*this, FRootDir);
  for (size_t i = 0; i < Count; ++i) {
    AnsiString name;
    if (ToEntryName(Parts[i], name) != 0) return FilePin();
    const int32_t index = FindEntry(*current.dir(), name, 0, false);
    if (index < 0) return FilePin();
    DirEntry entry;
    ReadEntry(*current.dir(), index, entry);
    if (!entry.IsDirectory()) return FilePin();
    FilePin next(*this, LoadVirtualFile(*current.dir(), index));
    // LoadVirtualFile may return an object that was already loaded, so its own kind is checked as
    // well as the entry's flag.
    if (!next.get()->IsDirectory()) return FilePin();
    current = std::move(next);
  }
  return current;
}

// True when any slot from index 2 on holds a loaded file.
bool TKxCompoundFileImpl::HasLoadedFiles() const {
  ZEL_ASSERT(FCriticalSection.IsHeldByThisThread());
  for (size_t i = 2; i < FVirtualFiles.size(); ++i)
    if (FVirtualFiles[i]) return true;
  return false;
}
