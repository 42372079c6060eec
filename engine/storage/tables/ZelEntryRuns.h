// The sort of one batch of a bulk index build: entries of any size kept one
// after another in a block, in the order their records were read.
//
// Sorting the list of their places over the whole block makes every compare
// fetch two entries from anywhere in tens of megabytes: the build then waits
// on memory more than it compares. Here the block is sorted in runs of about
// a cache's size instead: each run's places are sorted while its entries sit
// in cache, and the run's entries are then rewritten in that order in the
// run's own part of the block. The runs are handed out merged (a heap of the
// runs' next entries), each run read from front to back. The order is the
// same as one sort of the whole batch, as the compare orders entries wholly
// (keys, then the record number) and no two entries of a batch are equal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zel {

// The place of one entry in the block: its offset and the bytes it uses
// (the block keeps it rounded up to 4 bytes).
struct TZelEntryPlace {
  uint32_t Offset;
  uint32_t Size;
};

// Runs of a batch. Less(const uint8_t*, const uint8_t*) orders two entries
// strictly.
template <class Less>
class TZelEntryRuns {
 public:
  static constexpr size_t kRunBytes = size_t(1) << 20;

  explicit TZelEntryRuns(Less L) : FLess(L) {}

  // Sorts Places (over Block, in the order written: each entry right behind
  // the one before, at 4-byte aligned sizes) in runs of about RunBytes
  // bytes of entries, rewrites each run's entries in its order, updates the
  // places, and starts the merge.
  void Sort(uint8_t* Block, std::vector<TZelEntryPlace>& Places, size_t RunBytes = kRunBytes) {
    FBlock = Block;
    FPlaces = Places.data();
    FRuns.clear();
    FHeap.clear();
    std::vector<uint8_t> scratch;
    size_t begin = 0;
    while (begin < Places.size()) {
      size_t end = begin;
      size_t bytes = 0;
      while (end < Places.size() && (end == begin || bytes < RunBytes)) bytes += Rounded(Places[end++].Size);
      SortRun(Places, begin, end, bytes, scratch);
      FRuns.push_back({begin, end});
      begin = end;
    }
    for (size_t r = 0; r < FRuns.size(); ++r) FHeap.push_back(r);
    for (size_t i = FHeap.size() / 2; i-- > 0;) SiftDown(i);
  }

  // The place of the next entry in order; false once all are handed out.
  bool Next(TZelEntryPlace& Place) {
    if (FHeap.empty()) return false;
    TRun& run = FRuns[FHeap[0]];
    Place = FPlaces[run.Next++];
    if (run.Next == run.End) {
      FHeap[0] = FHeap.back();
      FHeap.pop_back();
    }
    if (!FHeap.empty()) SiftDown(0);
    return true;
  }

 private:
  struct TRun {
    size_t Next;
    size_t End;
  };

  static size_t Rounded(uint32_t Size) { return (size_t(Size) + 3u) & ~size_t(3); }

  void SortRun(std::vector<TZelEntryPlace>& Places, size_t Begin, size_t End, size_t Bytes,
               std::vector<uint8_t>& Scratch) {
    const uint8_t* block = FBlock;
    std::sort(Places.begin() + ptrdiff_t(Begin), Places.begin() + ptrdiff_t(End),
              [&](const TZelEntryPlace& A, const TZelEntryPlace& B) {
                return FLess(block + A.Offset, block + B.Offset);
              });
    // The run's entries fill [start, start + Bytes) of the block: they are
    // copied out in their order and back over that part.
    size_t start = Places[Begin].Offset;
    for (size_t i = Begin + 1; i < End; ++i) start = std::min<size_t>(start, Places[i].Offset);
    Scratch.resize(Bytes);
    size_t at = 0;
    for (size_t i = Begin; i < End; ++i) {
      const size_t size = Rounded(Places[i].Size);
      std::memcpy(Scratch.data() + at, FBlock + Places[i].Offset, size);
      Places[i].Offset = uint32_t(start + at);
      at += size;
    }
    std::memcpy(FBlock + start, Scratch.data(), Bytes);
  }

  // Whether run A's next entry comes before run B's.
  bool RunBefore(size_t A, size_t B) const {
    return FLess(FBlock + FPlaces[FRuns[A].Next].Offset, FBlock + FPlaces[FRuns[B].Next].Offset);
  }

  // Puts the run at heap place I where it belongs below I. The path of the
  // earlier runs is followed down to a leaf first and the run then rises
  // from there: the next entry of the run just taken from mostly belongs
  // low, so this takes about half the compares of stopping on the way down.
  void SiftDown(size_t I) {
    const size_t n = FHeap.size();
    const size_t run = FHeap[I];
    const size_t top = I;
    for (size_t child = 2 * I + 1; child < n; child = 2 * I + 1) {
      if (child + 1 < n && RunBefore(FHeap[child + 1], FHeap[child])) ++child;
      FHeap[I] = FHeap[child];
      I = child;
    }
    while (I > top) {
      const size_t parent = (I - 1) / 2;
      if (!RunBefore(run, FHeap[parent])) break;
      FHeap[I] = FHeap[parent];
      I = parent;
    }
    FHeap[I] = run;
  }

  Less FLess;
  uint8_t* FBlock = nullptr;
  const TZelEntryPlace* FPlaces = nullptr;
  std::vector<TRun> FRuns;
  std::vector<size_t> FHeap;
};

}  // namespace zel
