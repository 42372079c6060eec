// Bytes a record operation works on for a moment: an index entry, a copy of
// a record it changes. Usual sizes fit in the object itself: a record's
// insert builds and looks up several entries (its unique checks, its
// entries) and copies the record once, and a heap buffer for each cost more
// than the look-ups around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"

// Size bytes, zeroed or copied from a caller's bytes; in the object up to
// Inline bytes, on the heap above.
template <size_t Inline>
class TZelScratchBytes {
 public:
  explicit TZelScratchBytes(size_t Size) {
    Place(Size);
    std::memset(FData, 0, Size);
  }
  TZelScratchBytes(const void* From, size_t Size) {
    Place(Size);
    if (Size > 0) std::memcpy(FData, From, Size);
  }
  TZelScratchBytes(const TZelScratchBytes&) = delete;
  TZelScratchBytes& operator=(const TZelScratchBytes&) = delete;
  uint8_t* Data() { return FData; }

 private:
  void Place(size_t Size) {
    if (Size <= Inline) {
      FData = FInline;
    } else {
      FHeap.resize(Size);
      FData = FHeap.data();
    }
  }
  alignas(8) uint8_t FInline[Inline];
  std::vector<uint8_t> FHeap;
  uint8_t* FData;
};

// An index entry buffer of a definition's entry size, zeroed.
class TZelEntryBuffer : public TZelScratchBytes<256> {
 public:
  explicit TZelEntryBuffer(const TZelSortDef& Def) : TZelScratchBytes(size_t(std::max<int32_t>(Def.Size(), 8))) {}
  TZelLongIndexInfo& Info() { return *reinterpret_cast<TZelLongIndexInfo*>(Data()); }
};

// A copy of a record that an operation completes (its id, the block numbers
// of the chains it writes) without touching the caller's buffer.
using TZelRecordCopy = TZelScratchBytes<1024>;
