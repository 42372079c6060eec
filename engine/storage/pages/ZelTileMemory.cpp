/*
 * Hands out 64-byte-aligned tile memory from large OS blocks and returns each block to the OS once
 * none of its slots is in use. Every block serves one size class, and a class's free slots are
 * pooled across all of its blocks. Allocate finds or makes the class, adds a block when the class
 * has no free slot, and counts the slot in the Block record, which it finds by masking the slot's
 * address down to the block base. Free reverses this. Sizes whose stride is above a quarter block
 * go to the aligned heap instead.
 */
#include "engine/storage/pages/ZelTileMemory.h"

#include <algorithm>

#include "platform/os/OsMemory.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through __SANITIZE_ADDRESS__, while Clang reports it through
// __has_feature.
#define ZEL_TILE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TILE_POISON 1
#endif
#endif

#ifdef ZEL_TILE_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace zel {

namespace {

#ifdef ZEL_TILE_POISON
// Under the sanitizer each slot is followed by this many bytes that are never unpoisoned, so an
// overrun lands in poisoned memory; without it, slots pack tightly.
constexpr int32_t kGap = 512;
void Poison(const uint8_t* Memory, size_t Size) { ASAN_POISON_MEMORY_REGION(Memory, Size); }
void Unpoison(const uint8_t* Memory, size_t Size) { ASAN_UNPOISON_MEMORY_REGION(Memory, Size); }
#else
constexpr int32_t kGap = 0;
void Poison(const uint8_t*, size_t) {}
void Unpoison(const uint8_t*, size_t) {}
#endif

// Distance of two slots of a size class in its blocks.
size_t StrideOf(int32_t Size) { return (size_t(Size) + 63) / 64 * 64 + kGap; }

// FBlocks.at with this value finds a block only when AllocateLargeBlock returns addresses that are
// multiples of kLargeBlockSize, and that size must be a power of two for the mask.
uintptr_t BaseOf(const uint8_t* Memory) {
  return reinterpret_cast<uintptr_t>(Memory) & ~uintptr_t(os::kLargeBlockSize - 1);
}

}  // namespace

// Blocks are unpoisoned before release, so later users of those pages don't inherit stale poison.
TileMemoryPool::~TileMemoryPool() {
  for (const auto& [base, block] : FBlocks) {
    Unpoison(reinterpret_cast<uint8_t*>(base), os::kLargeBlockSize);
    os::FreeLargeBlock(reinterpret_cast<void*>(base));
  }
}

// Size 100, for example, rounds up to a stride of 128, or 640 with the sanitizer's gap.
bool TileMemoryPool::FromHeap(int32_t Size) { return StrideOf(Size) > os::kLargeBlockSize / 4; }

// Sizes match exactly, by a linear scan. Classes are never removed, and the unique_ptr keeps each
// SizeClass at a fixed address, so Block::Class stays valid while the vector grows.
TileMemoryPool::SizeClass& TileMemoryPool::ClassOf(int32_t Size) {
  for (const auto& sizeClass : FClasses)
    if (sizeClass->Size == Size) return *sizeClass;
  FClasses.push_back(std::make_unique<SizeClass>(SizeClass{Size, {}}));
  return *FClasses.back();
}

// Nothing changes in the class until both allocations in the try have succeeded. On failure the
// block is unregistered and freed, and Slots keeps matching the reserved capacity of Free.
void TileMemoryPool::AddBlock(SizeClass& Class) {
  auto* base = static_cast<uint8_t*>(os::AllocateLargeBlock());
  const size_t stride = StrideOf(Class.Size);
  const size_t slots = os::kLargeBlockSize / stride;
  try {
    FBlocks.emplace(reinterpret_cast<uintptr_t>(base), Block{&Class, 0});
    Class.Free.reserve(Class.Slots + slots);
  } catch (...) {
    FBlocks.erase(reinterpret_cast<uintptr_t>(base));
    os::FreeLargeBlock(base);
    throw;
  }
  Class.Slots += slots;
  Poison(base, os::kLargeBlockSize);
  // Backwards, so that the block is handed out from its start.
  for (size_t i = slots; i-- > 0;) Class.Free.push_back(base + i * stride);
}

uint8_t* TileMemoryPool::Allocate(int32_t Size) {
  // The caller must later pass the same Size to Free, so that it takes the matching aligned
  // delete.
  if (FromHeap(Size)) return static_cast<uint8_t*>(::operator new[](size_t(Size), std::align_val_t(64)));
  SizeClass& sizeClass = ClassOf(Size);
  if (sizeClass.Free.empty()) AddBlock(sizeClass);
  uint8_t* memory = sizeClass.Free.back();
  sizeClass.Free.pop_back();
  ++FBlocks.at(BaseOf(memory)).Used;
  // Only Size bytes are unpoisoned; the rest of the stride stays poisoned.
  Unpoison(memory, size_t(Size));
  return memory;
}

void TileMemoryPool::Free(uint8_t* Memory, int32_t Size) {
  if (Memory == nullptr) return;
  if (FromHeap(Size)) {
    ::operator delete[](Memory, std::align_val_t(64));
    return;
  }
  // FBlocks.at throws std::out_of_range for a pointer outside this pool's blocks.
  const uintptr_t base = BaseOf(Memory);
  Block& block = FBlocks.at(base);
  SizeClass& sizeClass = *block.Class;
  Poison(Memory, size_t(Size));
  // Room for every slot was reserved when the block came: no allocation
  // here, so giving memory back cannot fail.
  sizeClass.Free.push_back(Memory);
  // For the block's last slot, all of the block's entries leave the free list and its slot count
  // leaves Slots before the memory goes back.
  if (--block.Used > 0) return;
  std::erase_if(sizeClass.Free, [base](const uint8_t* slot) { return BaseOf(slot) == base; });
  sizeClass.Slots -= os::kLargeBlockSize / StrideOf(sizeClass.Size);
  FBlocks.erase(base);
  Unpoison(reinterpret_cast<uint8_t*>(base), os::kLargeBlockSize);
  os::FreeLargeBlock(reinterpret_cast<void*>(base));
}

}  // namespace zel
