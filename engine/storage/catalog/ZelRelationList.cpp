#include "engine/storage/catalog/ZelRelationList.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelRelation.h"

TRelationList::TRelationList() : FRelations(size_t(kMaxRltnHdl) + 1, nullptr) {}

int16_t TRelationList::CalcRltnHdl(int16_t SessHdl, TZelRltnIdx RltnIdx) {
  if (RltnIdx <= 0) return RltnIdx;
  return int16_t((int32_t(SessHdl) - 1) * 256 + RltnIdx);
}

TZelRltnIdx TRelationList::GetRltnIdx(int16_t RltnHdl) { return TZelRltnIdx(uint16_t(RltnHdl) & 0xFF); }

int16_t TRelationList::GetSessionHandle(int16_t RltnHdl) { return int16_t((uint16_t(RltnHdl) >> 8) + 1); }

int16_t TRelationList::MaxValidRltnHdl() { return CalcRltnHdl(100, 254); }

TZelRelation* TRelationList::GetRelation(int16_t RltnHdl) const {
  return RltnHdl > 0 && RltnHdl <= kMaxRltnHdl ? FRelations[size_t(RltnHdl)] : nullptr;
}

TZelRelation* TRelationList::GetSessionRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const {
  return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
}

void TRelationList::SetRelation(int16_t RltnHdl, TZelRelation* Relation) {
  // The message is made only for a refusal: every relation a statement
  // opens comes through here, and formatting it each time cost more than
  // the rest of the call.
  if (RltnHdl <= 0 || RltnHdl > kMaxRltnHdl)
    CheckPrecondition(false, os::Format(u"Relation handle %d is out of range", int(RltnHdl)));
  FRelations[size_t(RltnHdl)] = Relation;
}

void TRelationList::RemoveRelation(int16_t RltnHdl) {
  if (RltnHdl > 0 && RltnHdl <= kMaxRltnHdl) FRelations[size_t(RltnHdl)] = nullptr;
}

bool TRelationList::IsValidRltnHdl(int16_t RltnHdl) const {
  if (RltnHdl <= 0 || RltnHdl > MaxValidRltnHdl()) return false;
  TZelRelation* relation = FRelations[size_t(RltnHdl)];
  return relation && relation->GetActive();
}

bool TRelationList::IsValidRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const {
  return IsValidRltnHdl(CalcRltnHdl(SessHdl, RltnIdx));
}

// ---------------------------------------------------------------------------
// The process's table

namespace {
std::mutex gRelationListLock;
std::unique_ptr<TRelationList> gRelationList;
}  // namespace

TRelationList& GetRelationList() {
  TRelationList* list;
  bool created = false;
  {
    std::lock_guard lock(gRelationListLock);
    if (!gRelationList) {
      gRelationList = std::make_unique<TRelationList>();
      created = true;
    }
    list = gRelationList.get();
  }
  // Outside our lock: shut-down holds its own while it calls FreeRelationList.
  if (created) ZelAtEngineShutdown(FreeRelationList);
  return *list;
}

void FreeRelationList() {
  std::unique_ptr<TRelationList> old;
  std::lock_guard lock(gRelationListLock);
  old = std::move(gRelationList);
}

// ---------------------------------------------------------------------------
// TZelFulltextResult

bool TZelFulltextResult::Block::Empty() const {
  for (uint64_t w : Bits)
    if (w != 0) return false;
  return true;
}

TZelFulltextResult::TZelFulltextResult(int32_t MaxRecordCount) : FMax(std::max(MaxRecordCount, 0)) {}

TZelFulltextResult::TZelFulltextResult(const std::vector<int16_t>& Columns, const String& SearchExpression,
                                       int32_t MaxRecordCount)
    : FColumns(Columns), FSearchText(SearchExpression), FMax(std::max(MaxRecordCount, 0)) {}

void TZelFulltextResult::SetMaxRecordCount(int32_t Value) {
  FMax = std::max(Value, 0);
  // Marks past the maximum would come back if it were raised again.
  while (!FBlocks.empty() && FBlocks.back().Key > BlockKey(std::max(FMax, 1))) FBlocks.pop_back();
  if (FMax == 0) {
    FBlocks.clear();
    return;
  }
  if (FBlocks.empty() || FBlocks.back().Key != BlockKey(FMax)) return;
  Block& last = FBlocks.back();
  for (int32_t bit = BlockBit(FMax) + 1; bit < kBlockBits; ++bit) last.Bits[bit / 64] &= ~(uint64_t(1) << (bit % 64));
}

bool TZelFulltextResult::Marked(int32_t RecordNo) const {
  const int32_t key = BlockKey(RecordNo);
  size_t at = FLastBlock;
  if (at >= FBlocks.size() || FBlocks[at].Key != key) {
    auto it = std::lower_bound(FBlocks.begin(), FBlocks.end(), key,
                               [](const Block& B, int32_t K) { return B.Key < K; });
    if (it == FBlocks.end() || it->Key != key) return false;
    at = size_t(it - FBlocks.begin());
    FLastBlock = at;
  }
  const int32_t bit = BlockBit(RecordNo);
  return (FBlocks[at].Bits[bit / 64] >> (bit % 64)) & 1;
}

void TZelFulltextResult::MarkElsewhere(int32_t RecordNo, bool Value) {
  const int32_t key = BlockKey(RecordNo);
  auto it = std::lower_bound(FBlocks.begin(), FBlocks.end(), key, [](const Block& B, int32_t K) { return B.Key < K; });
  if (it == FBlocks.end() || it->Key != key) {
    if (!Value) return;
    Block block;
    block.Key = key;
    it = FBlocks.insert(it, block);
  }
  FLastBlock = size_t(it - FBlocks.begin());
  SetBit(FBlocks[FLastBlock].Bits, BlockBit(RecordNo), Value);
}

void TZelFulltextResult::AppendReferences(const std::vector<int32_t>& RecordNos) {
  AppendReferences(RecordNos.data(), RecordNos.size());
}

void TZelFulltextResult::AppendReferences(const int32_t* RecordNos, size_t Count) {
  const bool value = !FComplement;
  for (size_t i = 0; i < Count;) {
    const int32_t first = RecordNos[i++];
    if (!InRange(first)) continue;
    Mark(first, value);
    // Clearing a number no block holds makes no block: the next number is
    // then marked on its own.
    const int32_t key = BlockKey(first);
    if (FLastBlock >= FBlocks.size() || FBlocks[FLastBlock].Key != key) continue;
    uint64_t* const bits = FBlocks[FLastBlock].Bits;
    // The numbers in range that this block holds: from its first to its
    // last or the maximum, whichever comes first (the first is at least 1,
    // as the block holds a number in range).
    const int32_t low = key * kBlockBits + 1;
    const int32_t high = int32_t(std::min<int64_t>(FMax, int64_t(key) * kBlockBits + kBlockBits));
    const auto inBlock = [&](int32_t RecordNo) { return RecordNo >= low && RecordNo <= high; };
    if (value) {
      for (; i < Count && inBlock(RecordNos[i]); ++i) {
        const int32_t bit = RecordNos[i] - low;
        bits[bit / 64] |= uint64_t(1) << (bit % 64);
      }
    } else {
      for (; i < Count && inBlock(RecordNos[i]); ++i) {
        const int32_t bit = RecordNos[i] - low;
        bits[bit / 64] &= ~(uint64_t(1) << (bit % 64));
      }
    }
  }
}

void TZelFulltextResult::RemoveReference(int32_t RecordNo) {
  if (InRange(RecordNo)) Mark(RecordNo, FComplement);
}

bool TZelFulltextResult::IsIncluded(int32_t RecordNo) const {
  return InRange(RecordNo) && Marked(RecordNo) != FComplement;
}

void TZelFulltextResult::Clear() {
  FBlocks.clear();
  FComplement = false;
}

void TZelFulltextResult::Fill() {
  FBlocks.clear();
  FComplement = true;
}

template <class F>
void TZelFulltextResult::ForEachHit(F Visit) const {
  if (FComplement) {
    for (int64_t recNo = 1; recNo <= FMax; ++recNo)
      if (!Marked(int32_t(recNo))) Visit(int32_t(recNo));
    return;
  }
  for (const Block& block : FBlocks)
    for (int w = 0; w < Block::kWords; ++w)
      for (uint64_t bits = block.Bits[w]; bits != 0; bits &= bits - 1) {
        const int64_t recNo = int64_t(block.Key) * kBlockBits + w * 64 + __builtin_ctzll(bits) + 1;
        if (recNo <= FMax) Visit(int32_t(recNo));
      }
}

std::vector<int32_t> TZelFulltextResult::Hits() const {
  std::vector<int32_t> hits;
  // Counted first: a search's hits run to thousands, and growing the list
  // step by step copied them over and over. Not a complement's: its count
  // is its whole range less the marks, however far the numbers reach.
  if (!FComplement) hits.reserve(size_t(std::max(HitCount(), 0)));
  ForEachHit([&](int32_t RecordNo) { hits.push_back(RecordNo); });
  return hits;
}

int32_t TZelFulltextResult::HitCount() const {
  int64_t marked = 0;
  for (const Block& block : FBlocks)
    for (uint64_t w : block.Bits) marked += __builtin_popcountll(w);
  return int32_t(FComplement ? FMax - marked : marked);
}

size_t TZelFulltextResult::MemorySize() const { return FBlocks.capacity() * sizeof(Block); }

// The set joined with the other's (its marks, the other's complement flag
// given): both as (marks, complement), an AND is one of and, and-not or
// or of the marks; an OR is the AND of the complements, complemented.
void TZelFulltextResult::Join(const TZelFulltextResult& Other, bool OtherComplement, bool Or) {
  bool a = FComplement != Or, b = OtherComplement != Or;
  enum class Op { And, AndNot, NotAnd, Or };
  const Op op = !a && !b ? Op::And : !a && b ? Op::AndNot : a && !b ? Op::NotAnd : Op::Or;
  std::vector<Block> out;
  size_t i = 0, j = 0;
  const std::vector<Block>& x = FBlocks;
  const std::vector<Block>& y = Other.FBlocks;
  auto emit = [&](const Block& B) {
    if (!B.Empty()) out.push_back(B);
  };
  while (i < x.size() || j < y.size()) {
    const bool takeX = j == y.size() || (i < x.size() && x[i].Key < y[j].Key);
    const bool takeY = i == x.size() || (j < y.size() && y[j].Key < x[i].Key);
    if (takeX) {
      // Only here: an AND drops it, the others keep it as it is.
      if (op == Op::AndNot || op == Op::Or) emit(x[i]);
      ++i;
    } else if (takeY) {
      if (op == Op::NotAnd || op == Op::Or) emit(y[j]);
      ++j;
    } else {
      Block b;
      b.Key = x[i].Key;
      for (int w = 0; w < Block::kWords; ++w) {
        const uint64_t p = x[i].Bits[w], q = y[j].Bits[w];
        b.Bits[w] = op == Op::And ? p & q : op == Op::AndNot ? p & ~q : op == Op::NotAnd ? q & ~p : p | q;
      }
      emit(b);
      ++i;
      ++j;
    }
  }
  FBlocks = std::move(out);
  FComplement = (op == Op::Or) != Or;
  FLastBlock = 0;
  // Marks the other result kept above this one's maximum are none of its
  // hits, and would be counted as such.
  SetMaxRecordCount(FMax);
  if (!FBlocks.empty() && FBlocks.back().Empty()) FBlocks.pop_back();
}

void TZelFulltextResult::AndFTResult(const TZelFulltextResult& Other) { Join(Other, Other.FComplement, false); }

void TZelFulltextResult::OrFTResult(const TZelFulltextResult& Other) { Join(Other, Other.FComplement, true); }

void TZelFulltextResult::OrNotFTResult(const TZelFulltextResult& Other) { Join(Other, !Other.FComplement, true); }

void TZelFulltextResult::IntersectWithBitArray(const TZelBitArray& Bits) {
  TZelFulltextResult other(FMax);
  other.CopyFromBitArray(Bits);
  AndFTResult(other);
}

void TZelFulltextResult::CopyFromBitArray(const TZelBitArray& Bits) {
  Clear();
  const uint8_t* data = Bits.Data();
  const int32_t bits = std::min(Bits.Length(), FMax);
  for (int32_t at = 0; at < bits; at += 8) {
    const uint8_t byte = data[at / 8];
    for (int32_t bit = 0; bit < 8 && at + bit < bits; ++bit)
      if ((byte >> bit) & 1) Mark(at + bit + 1, true);
  }
}

void TZelFulltextResult::ApplyToBookmarks(TZelBookmarkList& Bookmarks, int16_t Mode) const {
  switch (Mode) {
    case 1:
      Bookmarks.Clear();
      ForEachHit([&](int32_t RecordNo) { Bookmarks.Append(RecordNo); });
      return;
    case 2:
      ForEachHit([&](int32_t RecordNo) { Bookmarks.Flip(RecordNo); });
      return;
    case 3:
      ForEachHit([&](int32_t RecordNo) { Bookmarks.Delete(RecordNo); });
      return;
    case 6: {
      // The list's own record numbers, not every number in range.
      std::vector<int32_t> gone;
      for (int32_t i = Bookmarks.FindFirst(); i >= 0; i = Bookmarks.FindNext(i)) {
        const int32_t recNo = Bookmarks[i];
        if (InRange(recNo) && !IsIncluded(recNo)) gone.push_back(recNo);
      }
      std::sort(gone.begin(), gone.end());
      for (int32_t recNo : gone) Bookmarks.Delete(recNo);
      return;
    }
    default:
      return;
  }
}
