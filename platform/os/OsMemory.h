// Large blocks of memory straight from the system, for caches that hold
// many pages of memory at once.
//
// A block is kLargeBlockSize bytes aligned to its size and advised to be
// backed by one large page where the system offers them (transparent huge
// pages on Linux; a no-op where they are off). A cache spread over many
// small pages pays an address-translation miss on most of its accesses,
// which under a virtual machine costs a walk of two page tables.
#pragma once

#include <cstddef>

namespace os {

inline constexpr size_t kLargeBlockSize = size_t(2) * 1024 * 1024;

// A new block of kLargeBlockSize bytes, aligned to kLargeBlockSize; its
// bytes are zeros. Throws std::bad_alloc when the system has none.
void* AllocateLargeBlock();
// Gives a block from AllocateLargeBlock back (nullptr: nothing).
void FreeLargeBlock(void* Block);

}  // namespace os
