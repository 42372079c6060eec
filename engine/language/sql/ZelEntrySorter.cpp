#include "engine/language/sql/ZelEntrySorter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/language/sql/ZelRecordIntegerTest.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelStatementBudget.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tables/ZelRelation.h"

namespace zel::sql {

namespace {

using u128 = unsigned __int128;

// How a level's null byte takes part, mirroring the relation's comparison
// of stored fields at its level.
constexpr uint8_t kNullNone = 0;      // no null byte: the value alone
constexpr uint8_t kNullPresence = 1;  // a zero null byte sorts first, others are alike
constexpr uint8_t kNullAfter = 2;     // the value, then the null byte's value

// The relation key level: the linked record number.
constexpr int16_t kRelationKey = 25;

// How the comparison reads a value of a column type, and so how its
// order-preserving code is made.
enum class TValueKind : uint8_t {
  None,     // any two values compare equal
  Byte,     // an unsigned byte
  Int16,    // a signed 16-bit number
  Int32,    // a signed 32-bit number
  Stamp,    // two signed 32-bit numbers, date then time
  Int64,    // a signed 64-bit number
  Float,    // a double
  Guid,     // a GUID, by its fields in order
  Text,     // text, in its collation's order
};

TValueKind KindOf(int16_t Type, int32_t Room) {
  switch (Type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum:
      return TValueKind::Byte;
    case ctSmallInt:
      return TValueKind::Int16;
    case ctTime:
      // The comparison reads a short time from fewer than four bytes.
      return Room < 4 ? TValueKind::Int16 : TValueKind::Int32;
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case kRelationKey:
      return TValueKind::Int32;
    case ctTimeStamp:
      return TValueKind::Stamp;
    case ctBigInt:
      return TValueKind::Int64;
    case ctFloat:
      return TValueKind::Float;
    case ctGuid:
      return TValueKind::Guid;
    case ctString:
    case ctWideString:
      return TValueKind::Text;
    default:
      return TValueKind::None;
  }
}

// The bits of a kind's code, the bytes the comparison reads, and whether the
// code tells every two values apart that the comparison does: a float's
// is exact but for NaN, which compares equal to everything (the entries
// stay, so that such a key can fall back to IndexLess); a GUID's holds its
// first 64 of 128 bits.
struct TKindCode {
  int Bits;
  int32_t Bytes;
  bool Exact;
};
TKindCode CodeOf(TValueKind Kind) {
  switch (Kind) {
    case TValueKind::Byte:
      return {8, 1, true};
    case TValueKind::Int16:
      return {16, 2, true};
    case TValueKind::Int32:
      return {32, 4, true};
    case TValueKind::Stamp:
    case TValueKind::Int64:
      return {64, 8, true};
    case TValueKind::Float:
      return {64, 8, false};
    case TValueKind::Guid:
      return {64, 16, false};
    default:
      return {0, 0, true};
  }
}

constexpr uint32_t Flip32(int32_t V) { return uint32_t(V) ^ 0x80000000u; }

// The code of the value at P; false for a float that is not a number.
bool ReadValueCode(const uint8_t* P, TValueKind Kind, uint64_t& Code) {
  switch (Kind) {
    case TValueKind::Byte:
      Code = P[0];
      return true;
    case TValueKind::Int16:
      Code = uint16_t(TKxMemory::ReadInt16(P, 0)) ^ 0x8000u;
      return true;
    case TValueKind::Int32:
      Code = Flip32(TKxMemory::ReadInt32(P, 0));
      return true;
    case TValueKind::Stamp:
      Code = uint64_t(Flip32(TKxMemory::ReadInt32(P, 0))) << 32 | Flip32(TKxMemory::ReadInt32(P, 4));
      return true;
    case TValueKind::Int64:
      Code = uint64_t(TKxMemory::ReadInt64(P, 0)) ^ (uint64_t(1) << 63);
      return true;
    case TValueKind::Float: {
      double d = TKxMemory::ReadDouble(P, 0);
      if (std::isnan(d)) return false;
      // -0 and 0 compare equal.
      if (d == 0) d = 0;
      const uint64_t bits = std::bit_cast<uint64_t>(d);
      Code = bits >> 63 ? ~bits : bits | (uint64_t(1) << 63);
      return true;
    }
    case TValueKind::Guid: {
      const TGUID g = TKxMemory::ReadGuid(P, 0);
      Code = uint64_t(g.D1) << 32 | uint64_t(g.D2) << 16 | g.D3;
      return true;
    }
    default:
      Code = 0;
      return true;
  }
}

// Sorts items on the top Bits bits of their 64-bit keys (KeyOf), stably
// (the items are in position order already): a radix sort from the lowest
// digit up, 11 bits a pass.
template <class Item, class KeyOf>
void RadixSortTop(std::vector<Item>& Items, int Bits, KeyOf Key) {
  constexpr int kDigit = 11;
  constexpr size_t kBuckets = size_t(1) << kDigit;
  // A few items (a short range read many times) sort for less by
  // comparison than by clearing and summing the buckets of every pass.
  if (Items.size() <= 64) {
    const int shift = 64 - Bits;
    std::stable_sort(Items.begin(), Items.end(),
                     [shift, Key](const Item& A, const Item& B) { return (Key(A) >> shift) < (Key(B) >> shift); });
    return;
  }
  // Every item is written before it is read: no zeroing.
  auto scratch = std::make_unique_for_overwrite<Item[]>(Items.size());
  Item* from = Items.data();
  Item* to = scratch.get();
  std::vector<size_t> counts(kBuckets);
  const size_t n = Items.size();
  for (int low = 64 - Bits; low < 64; low += kDigit) {
    const int width = std::min(kDigit, 64 - low);
    const uint64_t mask = (uint64_t(1) << width) - 1;
    std::fill(counts.begin(), counts.end(), 0);
    for (size_t i = 0; i < n; ++i) ++counts[size_t((Key(from[i]) >> low) & mask)];
    // A digit all items share moves nothing.
    if (std::find(counts.begin(), counts.end(), n) != counts.end()) continue;
    size_t sum = 0;
    for (size_t& c : counts) {
      const size_t count = c;
      c = sum;
      sum += count;
    }
    for (size_t i = 0; i < n; ++i) to[counts[size_t((Key(from[i]) >> low) & mask)]++] = from[i];
    std::swap(from, to);
  }
  if (from != Items.data()) std::copy(from, from + n, Items.data());
}

}  // namespace

TZelEntrySorter::TZelEntrySorter(TZelRelation& Relation, const TZelSortDef& Def) : FRelation(Relation), FDef(Def) {
  FStride = (size_t(std::max<int32_t>(Def.Size(), 8)) + 7) & ~size_t(7);
  PlanPrefix();
  if (FBits == 0) {
    FMode = TMode::Plain;
  } else if (FExact && FBits <= 33) {
    // Positions are below 2^31: they fit under the prefix.
    FMode = TMode::Packed;
  } else {
    FMode = FExact ? TMode::ExactPairs : TMode::PrefixPairs;
  }
  FKeepEntries = FMode == TMode::PrefixPairs || FMode == TMode::Plain;
}

void TZelEntrySorter::PlanPrefix() {
  FBits = 0;
  FExact = false;
  // A calculated key is one value of the calculation's type with its own
  // null rules: IndexLess alone.
  if (FDef.IsCalculated) return;
  const int levels = std::clamp<int>(FDef.LevelCount, 0, TZelSortDef::kMaxLevels);
  const int tableLevel = FRelation.GetLevel();
  int32_t offset = 0;
  int used = 0;
  bool whole = true;
  // Levels before this one are read by Encode (a float among them is
  // checked for NaN there).
  int encoded = 0;
  for (int i = 0; i < levels; ++i) {
    const TZelSortLevel& item = FDef.Items[size_t(i)];
    TPart part;
    part.Offset = offset;
    part.Descending = item.Descending;
    bool nullByte = false;
    if (item.ColumnType != kRelationKey) {
      const TZelColumnDef* column = FRelation.GetColumnDef(item.ColumnNo);
      if (!column) {
        whole = false;
        break;
      }
      nullByte = column->HasNullByte();
    }
    if (nullByte && item.Size < 1) {
      whole = false;
      break;
    }
    part.Kind = uint8_t(KindOf(item.ColumnType, codec::ValueRoom(item.Size, nullByte)));
    if (TValueKind(part.Kind) == TValueKind::Text) {
      whole = false;
      break;
    }
    const TKindCode code = CodeOf(TValueKind(part.Kind));
    const int32_t bytes = code.Bytes;
    const bool exact = code.Exact;
    part.ValueBits = code.Bits;
    if (!nullByte) {
      part.NullMode = kNullNone;
    } else if (tableLevel >= 6 && item.ColumnType != ctChar) {
      // The null byte leads the field.
      part.NullMode = kNullPresence;
      part.NullAt = 0;
      part.ValueAt = 1;
    } else {
      // A character keeps its null byte last at every level.
      part.NullMode = tableLevel >= 4 ? kNullPresence : kNullAfter;
      part.NullAt = item.Size - 1;
    }
    // A part too short for its value is read beyond itself by the
    // comparison: IndexLess alone decides from there.
    if (part.ValueAt + bytes > item.Size) {
      whole = false;
      break;
    }
    part.Bits = part.ValueBits + (part.NullMode == kNullPresence ? 1 : part.NullMode == kNullAfter ? 8 : 0);
    part.Take = std::min(part.Bits, 64 - used);
    if (part.Take > 0 || part.Bits == 0) encoded = i + 1;
    if (part.Take > 0) FParts.push_back(part);
    used += part.Take;
    if (part.Take < part.Bits || !exact) {
      whole = false;
      break;
    }
    offset += item.Size;
  }
  FBits = used;
  FExact = whole && levels > 0;
  // A float beyond the prefix meets IndexLess on ties, where a NaN would
  // order the entries inconsistently: each key is checked for one.
  for (int i = encoded; i < levels && FBits > 0; ++i) {
    const TZelSortLevel& item = FDef.Items[size_t(i)];
    if (item.ColumnType == kRelationKey || KindOf(item.ColumnType, item.Size) != TValueKind::Float) continue;
    const TZelColumnDef* column = FRelation.GetColumnDef(item.ColumnNo);
    // A float the comparison reads beyond its part: IndexLess alone.
    const int32_t valueAt = column && column->HasNullByte() && tableLevel >= 6 ? 1 : 0;
    if (!column || valueAt + 8 > item.Size) {
      FParts.clear();
      FFloatLevels.clear();
      FBits = 0;
      FExact = false;
      return;
    }
    FFloatLevels.push_back(i);
  }
}

bool TZelEntrySorter::HasNaNBeyondPrefix(const uint8_t* Key) const {
  const int tableLevel = FRelation.GetLevel();
  int32_t offset = 0;
  size_t next = 0;
  for (int i = 0; next < FFloatLevels.size(); ++i) {
    const TZelSortLevel& item = FDef.Items[size_t(i)];
    const TZelColumnDef* column = item.ColumnType == kRelationKey ? nullptr : FRelation.GetColumnDef(item.ColumnNo);
    const bool nullByte = column && column->HasNullByte();
    if (i == FFloatLevels[next]) {
      ++next;
      if (std::isnan(TKxMemory::ReadDouble(Key, size_t(offset + (nullByte && tableLevel >= 6 ? 1 : 0)))))
        return true;
    }
    offset += FDef.IsVarSize ? CalcKeyFieldSize(Key + offset, FDef, i + 1, nullByte, tableLevel,
                                                column ? column->Size : item.Size)
                             : item.Size;
  }
  return false;
}

bool TZelEntrySorter::Encode(const uint8_t* Key, uint64_t& Prefix) const {
  uint64_t prefix = 0;
  int used = 0;
  for (const TPart& part : FParts) {
    const uint8_t* p = Key + part.Offset;
    uint64_t value = 0;
    if (!ReadValueCode(p + part.ValueAt, TValueKind(part.Kind), value)) return false;
    u128 code;
    switch (part.NullMode) {
      case kNullPresence:
        code = p[part.NullAt] == 0 ? u128(0) : (u128(1) << part.ValueBits) | value;
        break;
      case kNullAfter:
        code = u128(value) << 8 | p[part.NullAt];
        break;
      default:
        code = value;
        break;
    }
    if (part.Descending) code ^= (u128(1) << part.Bits) - 1;
    code >>= part.Bits - part.Take;
    used += part.Take;
    prefix |= uint64_t(code) << (64 - used);
  }
  Prefix = prefix;
  return true;
}

void TZelEntrySorter::Add(const TZelLongIndexInfo& Entry) {
  const int32_t position = int32_t(FCount);
  if (FKeepEntries) {
    FEntries.resize(FEntries.size() + FStride / 8);
    std::memcpy(FEntries.data() + (FEntries.size() - FStride / 8), Entry.Bytes(),
                size_t(std::clamp<int32_t>(FDef.Size(), 0, kMaxIndexInfoSize)));
  }
  ++FCount;
  if (FMode == TMode::Plain) return;
  uint64_t prefix;
  if (!Encode(Entry.Key, prefix) || (!FFloatLevels.empty() && HasNaNBeyondPrefix(Entry.Key))) {
    FallBackToPlain();
    return;
  }
  if (FMode == TMode::Packed)
    FPacked.push_back(prefix | uint64_t(uint32_t(position)));
  else
    FPairs.push_back({prefix, position});
}

void TZelEntrySorter::Reserve(size_t Count) {
  // Only a hint: without the room, the lists grow as entries come.
  try {
    if (FKeepEntries) FEntries.reserve(Count * (FStride / 8));
    if (FMode == TMode::Packed) FPacked.reserve(Count);
    else if (FMode != TMode::Plain) FPairs.reserve(Count);
  } catch (const std::bad_alloc&) {
  }
}

void TZelEntrySorter::FallBackToPlain() {
  FMode = TMode::Plain;
  FBits = 0;
  std::vector<TPair>().swap(FPairs);
  std::vector<uint64_t>().swap(FPacked);
}

bool TZelEntrySorter::EntryLess(int32_t A, int32_t B) {
  bool unique = true;
  return FRelation.IndexLess(EntryAt(size_t(A)), EntryAt(size_t(B)), FDef, 0, unique);
}

std::vector<int32_t> TZelEntrySorter::Sort(size_t Take) {
  const size_t take = std::min(Take, FCount);
  std::vector<int32_t> order;
  auto sortBy = [&](auto& Items, auto Less) {
    if (take < Items.size())
      std::partial_sort(Items.begin(), Items.begin() + std::ptrdiff_t(take), Items.end(), Less);
    else
      std::sort(Items.begin(), Items.end(), Less);
  };
  switch (FMode) {
    case TMode::Packed: {
      RadixSortTop(FPacked, FBits, [](uint64_t Item) { return Item; });
      order.resize(take);
      for (size_t i = 0; i < take; ++i) order[i] = int32_t(FPacked[i] & 0x7FFFFFFFu);
      return order;
    }
    case TMode::ExactPairs:
    case TMode::PrefixPairs: {
      const bool exact = FMode == TMode::ExactPairs;
      if (take < FPairs.size()) {
        sortBy(FPairs, [&](const TPair& A, const TPair& B) {
          if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix;
          return exact ? A.Position < B.Position : EntryLess(A.Position, B.Position);
        });
      } else {
        // The whole list: by prefix in linear time, positions staying in
        // order within a prefix; where the prefix is not the whole key,
        // each run of one prefix is then ordered by the keys.
        RadixSortTop(FPairs, FBits, [](const TPair& Item) { return Item.Prefix; });
        for (size_t i = 0; !exact && i < FPairs.size();) {
          size_t end = i + 1;
          while (end < FPairs.size() && FPairs[end].Prefix == FPairs[i].Prefix) ++end;
          if (end - i > 1)
            std::stable_sort(FPairs.begin() + std::ptrdiff_t(i), FPairs.begin() + std::ptrdiff_t(end),
                             [&](const TPair& A, const TPair& B) { return EntryLess(A.Position, B.Position); });
          i = end;
        }
      }
      order.resize(take);
      for (size_t i = 0; i < take; ++i) order[i] = FPairs[i].Position;
      return order;
    }
    case TMode::Plain:
      break;
  }
  order.resize(FCount);
  for (size_t i = 0; i < FCount; ++i) order[i] = int32_t(i);
  auto less = [&](int32_t A, int32_t B) { return EntryLess(A, B); };
  // A merge sort: keys that do not order consistently (a float that is not
  // a number) must not lead it beyond the entries, as a quicksort may be.
  if (take < order.size())
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(take), order.end(), less);
  else
    std::stable_sort(order.begin(), order.end(), less);
  order.resize(take);
  return order;
}

// ---- the keys of a record set --------------------------------------------------------------

TZelRecordKeys::TZelRecordKeys(TZelRelation& Relation, const TZelSortDef& Def)
    : FRelation(Relation), FDef(Def), FSize(size_t(std::clamp<int32_t>(Def.Size(), 4, kMaxIndexInfoSize))) {}

void TZelRecordKeys::Take(int32_t RecNo, const void* Record) {
  FRelation.CalcIndexInfo(Record, FDef, RecNo, FInfo);
  FRecords.push_back(RecNo);
  FKeys.insert(FKeys.end(), FInfo.Bytes(), FInfo.Bytes() + FSize);
}

// The entry sorter orders most keys by a packed prefix and asks IndexLess
// only on ties; it tells equal keys apart by their position, so the keys go
// in by ascending record number, each carrying its position + 1.
void TZelRecordKeys::SortInto(TZelBookmarkList& List) {
  std::vector<int32_t> taken(FRecords.size());
  for (size_t i = 0; i < taken.size(); ++i) taken[i] = int32_t(i);
  auto byRecord = [this](int32_t A, int32_t B) { return FRecords[size_t(A)] < FRecords[size_t(B)]; };
  if (!std::is_sorted(taken.begin(), taken.end(), byRecord)) std::sort(taken.begin(), taken.end(), byRecord);
  TZelEntrySorter sorter(FRelation, FDef);
  sorter.Reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    std::memcpy(FInfo.Bytes(), FKeys.data() + size_t(taken[i]) * FSize, FSize);
    FInfo.DateiVerweis = int32_t(i + 1);
    sorter.Add(FInfo);
  }
  const std::vector<int32_t> order = sorter.Sort(taken.size());
  List.Clear();
  for (const int32_t position : order) List.Append(FRecords[size_t(taken[size_t(position)])]);
}

TZelKeyTakingCondition::TZelKeyTakingCondition(TZelCondition& Inner, TZelRecordKeys* Keys, TZelAccessor& Scanner,
                                               bool ChoosesIndex, TZelStatementBudget* Budget)
    : TZelCondition(Inner.Source()),
      FInner(Inner),
      FKeys(Keys),
      FScanner(Scanner),
      FChoosesIndex(ChoosesIndex),
      FBudget(Budget) {}

TZelKeyTakingCondition::~TZelKeyTakingCondition() = default;

bool TZelKeyTakingCondition::Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) {
  if (FBudget) FBudget->CountStep();
  if (RltnIdx != FTestRltnIdx) {
    FTestRltnIdx = RltnIdx;
    auto* sql = dynamic_cast<TZelSqlCondition*>(&FInner);
    FTest = sql && sql->SearchCondition() ? TZelRecordIntegerTest::Make(*sql->SearchCondition(), RltnIdx) : nullptr;
  }
  const TZelRecordIntegerTest::Answer answer =
      FTest && RecBuffer ? FTest->Judge(static_cast<const uint8_t*>(RecBuffer)) : TZelRecordIntegerTest::kUnsure;
  if (answer == TZelRecordIntegerTest::kFails) return false;
  if (answer == TZelRecordIntegerTest::kUnsure && !FInner.Evaluate(RltnIdx, RecBuffer)) return false;
  if (FKeys) FKeys->Take(FScanner.RecordNo(), RecBuffer);
  return true;
}

}  // namespace zel::sql
