#include "platform/os/OsMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace os {

namespace {

size_t WholeBlocks(size_t Size) { return (Size + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1); }

}  // namespace

void* AllocateLargeBlock() { return AllocateLargeBlocks(kLargeBlockSize); }

void FreeLargeBlock(void* Block) { FreeLargeBlocks(Block, kLargeBlockSize); }

void* AllocateLargeBlocks(size_t Size) {
  const size_t size = WholeBlocks(Size);
  if (size < Size) throw std::bad_alloc();
  // One block more is mapped and the unaligned ends are cut off: the
  // system aligns mappings to its small pages only.
  const size_t mapped = size + kLargeBlockSize;
  if (mapped < size) throw std::bad_alloc();
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargeBlockSize - 1) & ~uintptr_t(kLargeBlockSize - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without large pages the block works the same, a little
  // slower.
  madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeLargeBlocks(void* Blocks, size_t Size) {
  if (Blocks != nullptr) munmap(Blocks, WholeBlocks(Size));
}

}  // namespace os
