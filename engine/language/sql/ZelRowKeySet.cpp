#include "engine/language/sql/ZelRowKeySet.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zel::sql {

namespace {

constexpr size_t kFirstSlots = 256;
std::atomic<size_t> Bound{size_t(64) << 20};
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// Neighbouring keys share a run of this many slots (two cache lines).
constexpr uint64_t kRunSlots = 16;

// Both halves of the 128-bit product, folded: every bit of either factor
// reaches the low bits the slot position is taken from.
inline uint64_t Mix(uint64_t A, uint64_t B) {
  const unsigned __int128 product = static_cast<unsigned __int128>(A) * B;
  return uint64_t(product) ^ uint64_t(product >> 64);
}

}  // namespace

TZelRowKeySet::TZelRowKeySet(size_t Width, size_t MaxBytes, size_t NearAt)
    : FWidth(Width), FMaxBytes(MaxBytes), FNearAt(NearAt < Width ? NearAt : kNoNeighbours) {}

template <bool Masked>
[[gnu::always_inline]] inline uint64_t TZelRowKeySet::MixKey(const uint8_t* Key) const {
  uint64_t h = kMultiplier ^ FWidth;
  size_t at = 0;
  const auto mixWord = [&](uint64_t Word) {
    if (Masked && FNearAt - at < 8) Word &= ~((kRunSlots - 1) << (8 * (FNearAt - at)));
    h = Mix(h ^ Word, kMultiplier);
  };
  for (; at + 8 <= FWidth; at += 8) {
    uint64_t word;
    std::memcpy(&word, Key + at, 8);
    mixWord(word);
  }
  if (at < FWidth) {
    uint64_t word = 0;
    std::memcpy(&word, Key + at, FWidth - at);
    mixWord(word);
  }
  return Mix(h, kMultiplier ^ 0xFF51AFD7ED558CCDull);
}

// The slot's place in the low half, the tag in the high half. With a
// neighbour number the number's lowest bits are left out of the mix, so
// that its neighbours share the place of their run, and go back in as the
// place within the run (a different slot for each, whatever the run's
// place) and into the tag (a different tag for each, so that a probe past
// a neighbour does not compare the keys).
uint64_t TZelRowKeySet::NeighbourHash(const uint8_t* Key) const {
  const uint64_t h = MixKey<true>(Key);
  const uint64_t near = Key[FNearAt] & (kRunSlots - 1);
  const uint64_t place = (h & ~(kRunSlots - 1)) | ((h ^ near) & (kRunSlots - 1));
  return place ^ ((near * kMultiplier) & 0xFFFFFFFF00000000ull);
}

// Without a neighbour number no word is masked and nothing is called: that
// loop stays as lean as DISTINCT's keys of many words want it.
inline uint64_t TZelRowKeySet::Hash(const uint8_t* Key) const {
  return FNearAt == kNoNeighbours ? MixKey<false>(Key) : NeighbourHash(Key);
}

size_t TZelRowKeySet::Find(const uint8_t* Key, uint64_t Hash, bool& Found) const {
  const size_t mask = FSlots.size() - 1;
  const uint64_t tag = Hash >> 32;
  for (size_t at = size_t(Hash) & mask;; at = (at + 1) & mask) {
    const uint64_t slot = FSlots[at];
    if (slot == 0) {
      Found = false;
      return at;
    }
    if ((slot >> 32) == tag &&
        std::memcmp(FKeys.data() + (size_t(uint32_t(slot)) - 1) * FWidth, Key, FWidth) == 0) {
      Found = true;
      return at;
    }
  }
}

bool TZelRowKeySet::Grow() {
  const size_t slots = FSlots.empty() ? kFirstSlots : FSlots.size() * 2;
  if (slots * sizeof(uint64_t) + FKeys.capacity() > FMaxBytes) return false;
  std::vector<uint64_t> old(slots, 0);
  old.swap(FSlots);
  const size_t mask = slots - 1;
  for (const uint64_t slot : old) {
    if (slot == 0) continue;
    size_t at = size_t(Hash(FKeys.data() + (size_t(uint32_t(slot)) - 1) * FWidth)) & mask;
    while (FSlots[at] != 0) at = (at + 1) & mask;
    FSlots[at] = slot;
  }
  return true;
}

void TZelRowKeySet::Reserve(size_t Keys) {
  if (FCount > 0 || Keys == 0) return;
  // At most half full, as Insert keeps it.
  size_t slots = std::max(FSlots.size(), kFirstSlots);
  while (slots < Keys * 2 && slots * 2 * sizeof(uint64_t) + Keys * FWidth <= FMaxBytes) slots *= 2;
  if (slots > FSlots.size() && slots * sizeof(uint64_t) <= FMaxBytes) FSlots.assign(slots, 0);
  const size_t keys = std::min(Keys, slots / 2);
  if (FSlots.size() * sizeof(uint64_t) + keys * FWidth <= FMaxBytes) FKeys.reserve(keys * FWidth);
}

bool TZelRowKeySet::Contains(const uint8_t* Key) const {
  if (FSlots.empty()) return false;
  bool found = false;
  Find(Key, Hash(Key), found);
  return found;
}

TZelRowKeySet::TPut TZelRowKeySet::Insert(const uint8_t* Key) {
  if (FSlots.empty() && !Grow()) return TPut::Full;
  const uint64_t hash = Hash(Key);
  bool found = false;
  size_t at = Find(Key, hash, found);
  if (found) return TPut::Present;
  // The table stays at most half full, so that a search ends soon on an
  // empty slot.
  if (FCount + 1 > UINT32_MAX - 1) return TPut::Full;
  if ((FCount + 1) * 2 > FSlots.size()) {
    if (!Grow()) return TPut::Full;
    at = Find(Key, hash, found);
  }
  if (FKeys.size() + FWidth > FKeys.capacity()) {
    const size_t capacity = std::max(FKeys.capacity() * 2, FKeys.size() + FWidth);
    if (capacity + FSlots.size() * sizeof(uint64_t) > FMaxBytes) return TPut::Full;
    FKeys.reserve(capacity);
  }
  FKeys.insert(FKeys.end(), Key, Key + FWidth);
  ++FCount;
  FSlots[at] = (hash >> 32 << 32) | uint64_t(FCount);
  return TPut::Added;
}

size_t RowKeySetBound() { return Bound.load(std::memory_order_relaxed); }
void SetRowKeySetBound(size_t Bytes) { Bound.store(Bytes, std::memory_order_relaxed); }

}  // namespace zel::sql
