#include "engine/storage/pages/ZelTileMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/os/OsMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_MALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_MALLOC_HOOKS 1
#endif
#endif
#ifdef ZEL_TEST_MALLOC_HOOKS
// The sanitizer runtime's hooks, called on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

using zel::TileMemoryPool;

struct Piece {
  uint8_t* memory;
  int32_t size;
  uint8_t mark;
};

// Every piece handed out keeps its own bytes while the others are written:
// no two overlap, whatever the sizes, and each is aligned for any value.
void ExpectIntact(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(piece.memory) % 64, 0u);
    for (int32_t at : {0, piece.size / 2, piece.size - 1}) ASSERT_EQ(piece.memory[at], piece.mark) << piece.size;
  }
}

TEST(TileMemoryPool, PiecesOfMixedSizesKeepTheirBytesAndEmptyBlocksGoBack) {
  TileMemoryPool pool;
  std::vector<Piece> pieces;
  // Tile sizes of host files and compound files, one that is no multiple of
  // 64 and one too large for a block (from the heap).
  const int32_t sizes[] = {8192, 4096, 1000, 16384, int32_t(os::kLargeBlockSize)};
  uint8_t mark = 1;
  // Enough 8192-byte pieces to need a second block.
  const int32_t perSize = int32_t(os::kLargeBlockSize / 8192) + 3;
  for (int32_t size : sizes) {
    for (int32_t i = 0; i < (size >= 16384 ? 3 : perSize); ++i, ++mark) {
      uint8_t* memory = pool.Allocate(size);
      std::memset(memory, mark, size_t(size));
      pieces.push_back({memory, size, mark});
    }
  }
  ExpectIntact(pieces);
  EXPECT_GE(pool.BlockCount(), 5);

  // Every other piece back, then as many again: the ones given back are
  // handed out again before a block is added.
  const int32_t blocks = pool.BlockCount();
  std::vector<Piece> kept;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      pool.Free(pieces[i].memory, pieces[i].size);
    } else {
      kept.push_back(pieces[i]);
    }
  }
  ExpectIntact(kept);
  for (size_t i = 0; i < pieces.size(); i += 2, ++mark) {
    uint8_t* memory = pool.Allocate(pieces[i].size);
    std::memset(memory, mark, size_t(pieces[i].size));
    kept.push_back({memory, pieces[i].size, mark});
  }
  ExpectIntact(kept);
  EXPECT_EQ(pool.BlockCount(), blocks);

  for (const Piece& piece : kept) pool.Free(piece.memory, piece.size);
  EXPECT_EQ(pool.BlockCount(), 0);
  // A pool emptied once still hands out memory.
  uint8_t* again = pool.Allocate(8192);
  std::memset(again, 7, 8192);
  EXPECT_EQ(pool.BlockCount(), 1);
  pool.Free(again, 8192);
}

// Tiles are given back from destructors: giving memory back must not
// allocate, or a system short of memory ends the process there. The slots of
// several blocks of one size are given back before any block empties.
#ifdef ZEL_TEST_MALLOC_HOOKS
thread_local bool tCountAllocations = false;
thread_local int tAllocations = 0;
void CountAllocation(const volatile void*, size_t) {
  if (tCountAllocations) ++tAllocations;
}
void IgnoreFree(const volatile void*) {}
#endif

TEST(TileMemoryPool, GivingBackTheSlotsOfManyBlocksAllocatesNothing) {
#ifndef ZEL_TEST_MALLOC_HOOKS
  GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#else
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
  ASSERT_TRUE(installed);
  TileMemoryPool pool;
  constexpr int32_t kSize = 8192;
  std::vector<uint8_t*> pieces;
  while (pool.BlockCount() < 4) pieces.push_back(pool.Allocate(kSize));
  // The last piece opened the fourth block; every block keeps one piece
  // until the others of all blocks are back.
  std::vector<uint8_t*> last;
  last.reserve(8);
  tAllocations = 0;
  tCountAllocations = true;
  for (uint8_t* piece : pieces) {
    const bool keep = std::none_of(last.begin(), last.end(), [piece](uint8_t* kept) {
      const auto mask = ~uintptr_t(os::kLargeBlockSize - 1);
      return (reinterpret_cast<uintptr_t>(kept) & mask) == (reinterpret_cast<uintptr_t>(piece) & mask);
    });
    if (keep) {
      last.push_back(piece);
    } else {
      pool.Free(piece, kSize);
    }
  }
  for (uint8_t* piece : last) pool.Free(piece, kSize);
  tCountAllocations = false;
  EXPECT_EQ(tAllocations, 0);
  EXPECT_EQ(pool.BlockCount(), 0);
#endif
}

}  // namespace
