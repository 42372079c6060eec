// Large blocks of memory straight from the system, for caches that hold
// many pages of memory at once and for large arrays filled once.
//
// A block is kLargeBlockSize bytes aligned to its size and advised to be
// backed by one large page where the system offers them (transparent huge
// pages on Linux; a no-op where they are off). A cache spread over many
// small pages pays an address-translation miss on most of its accesses,
// which under a virtual machine costs a walk of two page tables.
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace os {

inline constexpr size_t kLargeBlockSize = size_t(2) * 1024 * 1024;

// A new block of kLargeBlockSize bytes, aligned to kLargeBlockSize; its
// bytes are zeros. Throws std::bad_alloc when the system has none.
void* AllocateLargeBlock();
// Gives a block from AllocateLargeBlock back (nullptr: nothing).
void FreeLargeBlock(void* Block);

// Whole blocks for at least Size bytes (Size > 0), one after the other,
// aligned and advised as one block is; zeros until written. Throws
// std::bad_alloc when the system has none.
void* AllocateLargeBlocks(size_t Size);
// Gives blocks from AllocateLargeBlocks(Size) back (nullptr: nothing).
void FreeLargeBlocks(void* Blocks, size_t Size);

// An array of a fixed count of plain items for a large array written once
// and read soon after (a build's gathered items, their copy by word). A
// heap array of that size is mapped fresh and faulted in one small page at
// a time (under a virtual machine each fault is a trap to the host), and
// a vector fills it with zeros first, a pass of its own; here a large
// array lies in large blocks, a fault maps a large page, and nothing is
// written before the caller writes. A small array comes from the heap, so
// that it costs no large page. The items are not initialised.
template <class T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  LargeArray() = default;
  explicit LargeArray(size_t Count) : FCount(Count) {
    const size_t bytes = Bytes(Count);
    if (bytes == 0) return;
    FLarge = bytes >= kLargeBlockSize / 2;
    FItems = static_cast<T*>(FLarge ? AllocateLargeBlocks(bytes) : ::operator new(bytes));
  }
  LargeArray(LargeArray&& Other) noexcept { Take(Other); }
  LargeArray& operator=(LargeArray&& Other) noexcept {
    if (this != &Other) {
      Release();
      Take(Other);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { Release(); }

  T* data() { return FItems; }
  const T* data() const { return FItems; }
  size_t size() const { return FCount; }
  T& operator[](size_t At) { return FItems[At]; }
  const T& operator[](size_t At) const { return FItems[At]; }
  std::span<const T> Span() const { return std::span<const T>(FItems, FCount); }

 private:
  static size_t Bytes(size_t Count) {
    if (Count > ~size_t(0) / sizeof(T)) throw std::bad_alloc();
    return Count * sizeof(T);
  }
  void Take(LargeArray& Other) {
    FItems = std::exchange(Other.FItems, nullptr);
    FCount = std::exchange(Other.FCount, 0);
    FLarge = std::exchange(Other.FLarge, false);
  }
  void Release() {
    if (FLarge)
      FreeLargeBlocks(FItems, FCount * sizeof(T));
    else
      ::operator delete(FItems);
    FItems = nullptr;
    FCount = 0;
    FLarge = false;
  }
  T* FItems = nullptr;
  size_t FCount = 0;
  bool FLarge = false;
};

}  // namespace os
