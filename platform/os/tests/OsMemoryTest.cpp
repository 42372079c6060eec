// Large blocks and the arrays kept in them: a run of blocks is aligned and
// whole; an array holds what is written at both ends of every size (heap
// or blocks), moves without a copy, and refuses a count whose bytes do not
// fit a size.
#include "platform/os/OsMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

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
  }
}

TEST(OsMemory, ACountTooLargeForItsBytesIsRefused) {
  EXPECT_THROW(os::LargeArray<Item>(~size_t(0) / sizeof(Item) + 1), std::bad_alloc);
  EXPECT_THROW(os::AllocateLargeBlocks(~size_t(0) - 10), std::bad_alloc);
}

}  // namespace
