// The memory file system: a process-wide directory tree held in memory.
//
// The engine makes one instance at start-up and frees it at shut-down
// (ZelStartup). It starts with an empty root directory; no table or file of
// the engine lives in it, so it stays empty for the life of the process.
// It is kept so that the process-wide tables are the same as the engine's,
// and so that a memory file system can later grow from it without another
// global.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "platform/os/OsString.h"

// Anything a memory directory may hold under a name (files, directories).
class TKxMemoryItem {
 public:
  virtual ~TKxMemoryItem() = default;
};

// A list of names, compared without regard to case under the engine's name
// comparison, each with an object that the directory owns and frees.
class TKxMemoryDirectory : public TKxMemoryItem {
 public:
  int Count() const { return static_cast<int>(FEntries.size()); }
  // The index of Name, or -1.
  int IndexOf(std::u16string_view Name) const;
  // Appends Name with its object; a name already present is refused (false)
  // and the object is freed.
  bool Add(const String& Name, std::unique_ptr<TKxMemoryItem> Item);
  const String& Name(int Index) const { return FEntries.at(size_t(Index)).Name; }
  TKxMemoryItem* Item(int Index) const { return FEntries.at(size_t(Index)).Item.get(); }
  // Removes the entry and frees its object.
  void Delete(int Index);

 private:
  struct Entry {
    String Name;
    std::unique_ptr<TKxMemoryItem> Item;
  };
  std::vector<Entry> FEntries;
};

class TKxMemoryFileImpl {
 public:
  TKxMemoryFileImpl() = default;
  TKxMemoryFileImpl(const TKxMemoryFileImpl&) = delete;
  TKxMemoryFileImpl& operator=(const TKxMemoryFileImpl&) = delete;

  char16_t Slash() const { return FSlash; }
  // Hold the critical section while reading or changing the tree.
  TKxCriticalSection& CriticalSection() { return FCriticalSection; }
  TKxMemoryDirectory& RootDirectory() { return FRootDirectory; }

 private:
  char16_t FSlash = u'\\';
  TKxCriticalSection FCriticalSection;
  TKxMemoryDirectory FRootDirectory;
};

// Engine start-up and shut-down make and free the instance; a second create
// keeps the existing one.
void CreateMemoryFileSystem();
void FreeMemoryFileSystem();
// The instance between start-up and shut-down, nullptr outside.
TKxMemoryFileImpl* MemoryFileSystem();
