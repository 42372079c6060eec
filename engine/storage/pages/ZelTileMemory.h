// The memory of the page manager's cache tiles.
//
// Tiles are carved out of large blocks (os::AllocateLargeBlock) instead of
// being taken from the heap one by one. A busy cache reads a tile from the
// file into the memory of the tile that made room, long unused, and the
// caller then reads it: with each tile on its own small page, most of those
// copies and reads begin with an address-translation miss. In blocks of one
// large page each, a cache of many megabytes needs few translations, and the
// tile objects, no longer spread out between tile memories by the heap, lie
// close together too.
//
// Each block holds tiles of one size; a block whose tiles are all given back
// goes back to the system. Sizes above a quarter of a block are taken from
// the heap, as they would fill a block badly.
//
// Under AddressSanitizer the memory that is not handed out is poisoned, and
// each tile is followed by a poisoned gap, so that a read past a tile's end
// or of a tile given back is reported as it is for heap memory.
//
// Not thread-safe: the page manager uses it under its critical section.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zel {

class TileMemoryPool {
 public:
  TileMemoryPool() = default;
  // Gives every block back; memory still handed out must not be used after.
  ~TileMemoryPool();
  TileMemoryPool(const TileMemoryPool&) = delete;
  TileMemoryPool& operator=(const TileMemoryPool&) = delete;

  // Size bytes (Size above 0), aligned to 64 bytes, contents undefined.
  // Throws std::bad_alloc when the system has no memory.
  uint8_t* Allocate(int32_t Size);
  // Gives back memory that Allocate(Size) handed out.
  void Free(uint8_t* Memory, int32_t Size);
  // Large blocks held from the system.
  int32_t BlockCount() const { return int32_t(FBlocks.size()); }

 private:
  struct SizeClass {
    int32_t Size;
    std::vector<uint8_t*> Free;  // the slots not handed out; the last goes first
    // Slots in the class's blocks: Free has room for all of them, so that
    // giving a slot back never allocates.
    size_t Slots = 0;
  };
  struct Block {
    SizeClass* Class;
    int32_t Used;  // slots handed out
  };

  static bool FromHeap(int32_t Size);
  SizeClass& ClassOf(int32_t Size);
  // A new block for the class, all its slots free.
  void AddBlock(SizeClass& Class);

  std::vector<std::unique_ptr<SizeClass>> FClasses;
  std::unordered_map<uintptr_t, Block> FBlocks;  // by base address
};

}  // namespace zel
