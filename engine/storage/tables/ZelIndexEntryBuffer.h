// An index entry buffer of a definition's entry size, zeroed. Usual entries
// fit in the object itself: a record's insert builds and looks up several
// (its unique checks, its entries), and a heap buffer for each cost more
// than the look-ups around it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"

class TZelEntryBuffer {
 public:
  explicit TZelEntryBuffer(const TZelSortDef& Def) {
    const size_t size = size_t(std::max<int32_t>(Def.Size(), 8));
    if (size <= sizeof FInline) {
      std::memset(FInline, 0, size);
      FData = FInline;
    } else {
      FHeap.assign(size, 0);
      FData = FHeap.data();
    }
  }
  TZelEntryBuffer(const TZelEntryBuffer&) = delete;
  TZelEntryBuffer& operator=(const TZelEntryBuffer&) = delete;
  TZelLongIndexInfo& Info() { return *reinterpret_cast<TZelLongIndexInfo*>(FData); }
  uint8_t* Data() { return FData; }

 private:
  alignas(8) uint8_t FInline[256];
  std::vector<uint8_t> FHeap;
  uint8_t* FData;
};
