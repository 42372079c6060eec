// The run sort of a bulk build's batch: whatever the run size, the entries
// come out in the order one sort of the whole batch gives, each entry's bytes
// whole, and nothing outside the entries touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/storage/tables/ZelEntryRuns.h"

namespace {

using zel::TZelEntryPlace;

// An entry: a record number, a count byte and that many letters; ordered by
// the letters, then the record number, reading only the counted bytes.
struct CountedLess {
  bool operator()(const uint8_t* A, const uint8_t* B) const {
    const int n = std::min(A[4], B[4]);
    if (const int r = std::memcmp(A + 5, B + 5, size_t(n)); r != 0) return r < 0;
    if (A[4] != B[4]) return A[4] < B[4];
    uint32_t a, b;
    std::memcpy(&a, A, 4);
    std::memcpy(&b, B, 4);
    return a < b;
  }
};

struct Batch {
  std::vector<uint8_t> Block;
  std::vector<TZelEntryPlace> Places;
  std::vector<std::vector<uint8_t>> Entries;  // as written, for the expected order
};

// Count entries of 0 to 14 letters from an alphabet of Letters (few letters:
// many equal keys, which go by record number), written as a build writes
// them: one after another at 4-byte aligned sizes, then a tail of padding.
Batch MakeBatch(int Count, int Letters, uint32_t Seed) {
  Batch b;
  std::mt19937 rng(Seed);
  for (int i = 0; i < Count; ++i) {
    std::vector<uint8_t> entry(5 + rng() % 15);
    const uint32_t recNo = uint32_t(i + 1);
    std::memcpy(entry.data(), &recNo, 4);
    entry[4] = uint8_t(entry.size() - 5);
    for (size_t k = 5; k < entry.size(); ++k) entry[k] = uint8_t('a' + rng() % unsigned(Letters));
    const size_t at = b.Block.size();
    b.Block.resize(at + ((entry.size() + 3) & ~size_t(3)), 0xEE);
    std::memcpy(b.Block.data() + at, entry.data(), entry.size());
    b.Places.push_back({uint32_t(at), uint32_t(entry.size())});
    b.Entries.push_back(std::move(entry));
  }
  b.Block.resize(b.Block.size() + 32, 0x5A);
  return b;
}

TEST(EntryRuns, HandOutTheOrderOfOneSortWhateverTheRunSize) {
  struct Case {
    const char* Name;
    int Count;
    int Letters;
    size_t RunBytes;
  } cases[] = {
      {"empty batch", 0, 4, 64},
      {"one entry", 1, 4, 64},
      {"every entry a run of its own", 300, 3, 1},
      {"runs of a few entries", 1000, 2, 40},
      {"runs of uneven length", 5000, 26, 1000},
      {"many equal keys in long runs", 20000, 1, 4096},
      {"one run for the batch", 3000, 5, size_t(1) << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Batch batch = MakeBatch(c.Count, c.Letters, uint32_t(c.Count * 31 + c.Letters));
    const std::vector<uint8_t> tail(batch.Block.end() - 32, batch.Block.end());

    std::vector<std::vector<uint8_t>> expected = batch.Entries;
    std::sort(expected.begin(), expected.end(),
              [](const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
                return CountedLess{}(A.data(), B.data());
              });

    zel::TZelEntryRuns<CountedLess> runs{CountedLess{}};
    runs.Sort(batch.Block.data(), batch.Places, c.RunBytes);
    std::vector<std::vector<uint8_t>> handed;
    for (TZelEntryPlace place; runs.Next(place);)
      handed.emplace_back(batch.Block.begin() + place.Offset, batch.Block.begin() + place.Offset + place.Size);
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(std::vector<uint8_t>(batch.Block.end() - 32, batch.Block.end()), tail);
    TZelEntryPlace none;
    EXPECT_FALSE(runs.Next(none)) << "the merge ends once";
  }
}

}  // namespace
