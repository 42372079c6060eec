// A set of row keys of one fixed width, what UNION and DISTINCT ask before
// they append a row: has a row with these very key bytes been seen?
//
// The keys lie one after another in one block, and the table that finds them
// is open addressing over slots of 8 bytes (a part of the key's hash beside
// the key's number), so that a look-up touches a slot or two and one key,
// not a node per key. A bound on its memory keeps a very large result from
// growing it without end: past it nothing more goes in, and the caller
// decides the rest another way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::sql {

class TZelRowKeySet {
 public:
  // Keys of Width bytes; the set takes up to MaxBytes of memory.
  TZelRowKeySet(size_t Width, size_t MaxBytes);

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
  // The slot that holds the key, or the empty one where it would go.
  size_t Find(const uint8_t* Key, uint64_t Hash, bool& Found) const;
  bool Grow();

  size_t FWidth;
  size_t FMaxBytes;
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
