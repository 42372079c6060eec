/*
 * Holds the memory directory's name list, searched front to back with collated comparison, and the
 * single process-wide instance, which a mutex guards only while it is made, freed or fetched;
 * reading or changing the tree needs the instance's own critical section.
 */
#include "engine/foundation/files/KxMemoryFile.h"

#include <mutex>

#include "engine/foundation/text/KxCollation.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

int TKxMemoryDirectory::IndexOf(std::u16string_view Name) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (CompareTextCollated(FEntries[i].Name, Name) == 0) return static_cast<int>(i);
  return -1;
}

bool TKxMemoryDirectory::Add(const String& Name, std::unique_ptr<TKxMemoryItem> Item) {
  if (IndexOf(Name) >= 0) return false;
  FEntries.push_back({Name, std::move(Item)});
  return true;
}

void TKxMemoryDirectory::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EListError(os::Format(u"List index out of bounds (%d)", Index));
  FEntries.erase(FEntries.begin() + Index);
}

namespace {
std::mutex gMemoryFileLock;
std::unique_ptr<TKxMemoryFileImpl> gMemoryFile;
}  // namespace

void CreateMemoryFileSystem() {
  std::lock_guard lock(gMemoryFileLock);
  if (!gMemoryFile) gMemoryFile = std::make_unique<TKxMemoryFileImpl>();
}

void FreeMemoryFileSystem() {
  std::unique_ptr<TKxMemoryFileImpl> old;
  {
    std::lock_guard lock(gMemoryFileLock);
    // The instance is destroyed when old leaves scope, after the mutex is released.
    old = std::move(gMemoryFile);
  }
}

TKxMemoryFileImpl* MemoryFileSystem() {
  std::lock_guard lock(gMemoryFileLock);
  return gMemoryFile.get();
}
