#include "platform/os/OsMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace os {

void* AllocateLargeBlock() {
  // Twice the size is mapped and the unaligned ends are cut off: the
  // system aligns mappings to its small pages only.
  const size_t mapped = 2 * kLargeBlockSize;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargeBlockSize - 1) & ~uintptr_t(kLargeBlockSize - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + kLargeBlockSize) munmap(reinterpret_cast<void*>(aligned + kLargeBlockSize), end - aligned - kLargeBlockSize);
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without large pages the block works the same, a little
  // slower.
  madvise(block, kLargeBlockSize, MADV_HUGEPAGE);
  return block;
}

void FreeLargeBlock(void* Block) {
  if (Block != nullptr) munmap(Block, kLargeBlockSize);
}

}  // namespace os
