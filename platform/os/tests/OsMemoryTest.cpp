// Large blocks and the arrays kept in them: a run of blocks is aligned and
// whole; an array holds what is written at both ends of every size (heap
// or blocks), moves without a copy, and refuses a count whose bytes do not
// fit a size.
#include "platform/os/OsMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace {

struct Item {
  int64_t A;
  int32_t B;
};

TEST(OsMemory, BlocksAreAlignedAndWhole) {
  for (const size_t size : {size_t(1), os::kLargeBlockSize, os::kLargeBlockSize + 1, 3 * os::kLargeBlockSize}) {
    SCOPED_TRACE(size);
    auto* blocks = static_cast<uint8_t*>(os::AllocateLargeBlocks(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks) % os::kLargeBlockSize, 0u);
    // Fresh blocks read as zeros to their last whole block's end.
    const size_t whole = (size + os::kLargeBlockSize - 1) / os::kLargeBlockSize * os::kLargeBlockSize;
    EXPECT_EQ(blocks[0], 0);
    EXPECT_EQ(blocks[whole - 1], 0);
    blocks[whole - 1] = 7;
    os::FreeLargeBlocks(blocks, size);
  }
  os::FreeLargeBlocks(nullptr, 1);
}

TEST(OsMemory, ArraysOfEverySizeHoldTheirItems) {
  // Empty, on the heap, at the heap's limit, in one block and across several.
  const size_t perBlock = os::kLargeBlockSize / sizeof(Item);
  for (const size_t count : {size_t(0), size_t(1), perBlock / 2 - 1, perBlock / 2 + 1, perBlock, 3 * perBlock + 5}) {
    SCOPED_TRACE(count);
    os::LargeArray<Item> items(count);
    ASSERT_EQ(items.size(), count);
    for (size_t i = 0; i < count; ++i) items[i] = Item{int64_t(i) * 3, int32_t(i)};
    size_t wrong = 0;
    for (size_t i = 0; i < count; ++i) wrong += items[i].A != int64_t(i) * 3 || items[i].B != int32_t(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(items.Span().size(), count);
  }
}

TEST(OsMemory, ArraysMoveTheirItems) {
  for (const size_t count : {size_t(4), os::kLargeBlockSize / sizeof(Item) + 1}) {
    SCOPED_TRACE(count);
    os::LargeArray<Item> first(count);
    first[count - 1] = Item{42, 1};
    const Item* items = first.data();
    os::LargeArray<Item> second(std::move(first));
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(second.data(), items);
    // An array moved onto one that holds items gives its own back first.
    os::LargeArray<Item> third(2);
    third = std::move(second);
    EXPECT_EQ(third.data(), items);
    EXPECT_EQ(third[count - 1].A, 42);
    // Moved onto itself, an array keeps its items.
    os::LargeArray<Item>& same = third;
    third = std::move(same);
    EXPECT_EQ(third.data(), items);
    EXPECT_EQ(third.size(), count);
    EXPECT_EQ(third[count - 1].A, 42);
  }
}

// Whether every small page of [At, At + Size) is mapped: msync answers
// ENOMEM for a range with a hole.
bool Mapped(const void* At, size_t Size) {
  if (msync(const_cast<void*>(At), Size, MS_ASYNC) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

// Blocks go back to the system whole: a run freed with the size it was
// asked with leaves none of its blocks mapped, and the page cache's single
// block likewise.
TEST(OsMemory, FreedBlocksLeaveNothingMapped) {
  for (const size_t size : {size_t(1), os::kLargeBlockSize, os::kLargeBlockSize + 1, 3 * os::kLargeBlockSize - 5}) {
    SCOPED_TRACE(size);
    void* blocks = os::AllocateLargeBlocks(size);
    const size_t whole = (size + os::kLargeBlockSize - 1) / os::kLargeBlockSize * os::kLargeBlockSize;
    EXPECT_TRUE(Mapped(blocks, whole));
    os::FreeLargeBlocks(blocks, size);
    // Checked page by page: a neighbouring mapping may lie right behind.
    size_t mapped = 0;
    for (size_t at = 0; at < whole; at += 4096) mapped += Mapped(static_cast<uint8_t*>(blocks) + at, 4096);
    EXPECT_EQ(mapped, 0u);
  }
  void* block = os::AllocateLargeBlock();
  EXPECT_TRUE(Mapped(block, os::kLargeBlockSize));
  os::FreeLargeBlock(block);
  EXPECT_FALSE(Mapped(block, 4096));
  EXPECT_FALSE(Mapped(static_cast<uint8_t*>(block) + os::kLargeBlockSize - 4096, 4096));
}

// The page cache takes blocks from several sessions' threads at once: no
// two live blocks overlap, so each thread reads back only its own marks.
TEST(OsMemory, ThreadsAllocatingAtOnceGetBlocksOfTheirOwn) {
  constexpr int kThreads = 8;
  std::vector<size_t> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 50; ++round) {
        const size_t size = size_t(1 + (t + round) % 3) * os::kLargeBlockSize;
        auto* blocks = static_cast<uint8_t*>(os::AllocateLargeBlocks(size));
        const auto mark = uint8_t(t * 31 + round);
        for (size_t at = 0; at < size; at += 4096) blocks[at] = mark;
        std::this_thread::yield();
        for (size_t at = 0; at < size; at += 4096) wrong[size_t(t)] += blocks[at] != mark;
        os::FreeLargeBlocks(blocks, size);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[size_t(t)], 0u) << "thread " << t;
}

TEST(OsMemory, ACountTooLargeForItsBytesIsRefused) {
  EXPECT_THROW(os::LargeArray<Item>(~size_t(0) / sizeof(Item) + 1), std::bad_alloc);
  EXPECT_THROW(os::AllocateLargeBlocks(~size_t(0) - 10), std::bad_alloc);
}

}  // namespace
