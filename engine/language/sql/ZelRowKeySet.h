// A set of row keys of one fixed width, what UNION and DISTINCT ask before
// they append a row: has a row with these very key bytes been seen?
//
// The keys lie one after another in one block, and the table that finds them
// is open addressing over slots of 8 bytes (a part of the key's hash beside
// the key's number), so that a look-up touches a slot or two and one key,
// not a node per key. A bound on its memory keeps a very large result from
// growing it without end: past it nothing more goes in, and the caller
// decides the rest another way.
//
// Keys often come in runs of neighbouring numbers (record ids, counters).
// A set told where the low byte of such a number lies in the key places
// the keys that differ only in that byte's lowest bits in one short run of
// slots, each in a slot of its own, so that a run of neighbouring keys
// touches one stretch of memory instead of a cache line each at random:
// past a few hundred thousand keys the table no longer fits the cache, and
// the misses, not the instructions, are the cost of a look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::sql {

class TZelRowKeySet {
 public:
  static constexpr size_t kNoNeighbours = SIZE_MAX;
  // Keys of Width bytes; the set takes up to MaxBytes of memory. NearAt,
  // if the key has one, is the offset of the lowest byte of a
  // little-endian number whose neighbouring values often come together.
  TZelRowKeySet(size_t Width, size_t MaxBytes, size_t NearAt = kNoNeighbours);

  enum class TPut { Added, Present, Full };
  // Adds the key unless it is there; Full when it is not there and there is
  // no room for it.
  TPut Insert(const uint8_t* Key);
  // Room for Keys keys at once, as far as the memory bound allows, for a
  // caller that knows about how many will come: the set then skips the
  // steps that grow it (each moving every slot). Only before the first key.
  void Reserve(size_t Keys);
  bool Contains(const uint8_t* Key) const;
  size_t Count() const { return FCount; }
  size_t Width() const { return FWidth; }

 private:
  uint64_t Hash(const uint8_t* Key) const;
  uint64_t NeighbourHash(const uint8_t* Key) const;
  // The key's words mixed, the neighbour number's lowest bits left out
  // when Masked.
  template <bool Masked>
  uint64_t MixKey(const uint8_t* Key) const;
  // The slot that holds the key, or the empty one where it would go.
  size_t Find(const uint8_t* Key, uint64_t Hash, bool& Found) const;
  bool Grow();

  size_t FWidth;
  size_t FMaxBytes;
  size_t FNearAt;
  size_t FCount = 0;
  std::vector<uint8_t> FKeys;
  // 0 is empty; otherwise the hash's upper half and the key's number + 1.
  std::vector<uint64_t> FSlots;
};

// The memory one set may take, 64 MB unless a host sets it otherwise (one
// with little memory lower): a set that reaches it stops growing.
size_t RowKeySetBound();
void SetRowKeySetBound(size_t Bytes);

}  // namespace zel::sql
