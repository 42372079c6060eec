// Index entries of a relation: how an entry is built from a record, how two
// entries are ordered, and how a column's value is read back from one.
//
// An entry is the int32 record number followed by the key parts of the
// levels in order. A part is the stored bytes of its column (the record
// field codec's form), the level's size of them, with three refinements:
//   - a string level shorter than its column (a prefix key) keeps the
//     column's length prefix, cut to the characters the part holds;
//   - a nullable string part of a prefix or variable-size key carries the
//     column's null byte first (level 6) or as its last byte (levels 4, 5);
//     up to level 3 that last byte is 0, so NULL is not told from a value;
//   - in a variable-size index (level 6) a string part takes only its
//     actual length, and the next part follows it.
// The comparison reads each part by that layout and never allocates: it runs
// on every step of a tree walk.
#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/files/ZelEntryOrder.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/catalog/ZelRelationList.h"

using namespace zel;

namespace {

bool IsKeyStringCode(int Code) { return Code == ctString || Code == ctWideString; }

// The width of a single-byte string's length prefix in a column of Size
// bytes: none for a one-character column, one byte up to 256 bytes of
// value room, else two.
int AnsiPrefixWidth(int32_t ColumnSize, bool HasNullByte) {
  const int32_t room = codec::ValueRoom(ColumnSize, HasNullByte);
  return room <= 1 ? 0 : room <= 256 ? 1 : 2;
}

// A prefix part keeps the column's length prefix; the length is cut to the
// characters the part has room for.
void LimitPrefixLength(uint8_t* Part, int32_t Size, int Code, int32_t ColumnSize, bool HasNullByte, int Level) {
  const int32_t nullBytes = HasNullByte ? 1 : 0;
  const int32_t at = HasNullByte && Level > 5 ? 1 : 0;
  const int width = Code == ctWideString ? 2 : AnsiPrefixWidth(ColumnSize, HasNullByte);
  if (width == 0 || at + width > Size) return;
  int32_t maxLength = Size - width - nullBytes;
  if (Code == ctWideString) maxLength /= 2;
  maxLength = std::max<int32_t>(maxLength, 0);
  if (width == 1) {
    if (Part[at] > maxLength) Part[at] = uint8_t(maxLength);
  } else if (TKxMemory::ReadUInt16(Part, size_t(at)) > maxLength) {
    TKxMemory::WriteUInt16(Part, size_t(at), uint16_t(std::min<int32_t>(maxLength, 65535)));
  }
}

template <class T>
int Order(T A, T B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

// Whether a key part of this type and layout is a number that
// CompareNumberKeyParts orders in place: not for other types, nor for a
// null byte below level 6, which the general field compare takes.
bool IsInPlaceNumberPart(int Type, int32_t Size, bool NullByte, int Level) {
  switch (Type) {
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
    case ctSmallInt:
    case ctBigInt:
    case ctFloat:
      return !NullByte || (Level >= 6 && Size >= 1);
    default:
      return false;
  }
}

// The order of two number key parts that IsInPlaceNumberPart accepts, as
// the general field compare orders them (from level 6 a leading null byte
// sorts NULL first), without its calls: what a tree search over such a key
// compares on every step.
inline int OrderNumberKeyParts(const uint8_t* P1, const uint8_t* P2, int Type, bool NullByte) {
  if (NullByte) {
    const bool null1 = P1[0] == 0, null2 = P2[0] == 0;
    if (null1 || null2) return int(null2) - int(null1);
    ++P1;
    ++P2;
  }
  switch (Type) {
    case ctSmallInt:
      return Order(TKxMemory::ReadInt16(P1, 0), TKxMemory::ReadInt16(P2, 0));
    case ctBigInt:
      return Order(TKxMemory::ReadInt64(P1, 0), TKxMemory::ReadInt64(P2, 0));
    case ctFloat:
      return Order(TKxMemory::ReadDouble(P1, 0), TKxMemory::ReadDouble(P2, 0));
    default:
      return Order(TKxMemory::ReadInt32(P1, 0), TKxMemory::ReadInt32(P2, 0));
  }
}

// False for the parts IsInPlaceNumberPart refuses, which the general field
// compare takes.
bool CompareNumberKeyParts(const uint8_t* P1, const uint8_t* P2, int Type, int32_t Size, bool NullByte, int Level,
                           int& Result) {
  if (!IsInPlaceNumberPart(Type, Size, NullByte, Level)) return false;
  Result = OrderNumberKeyParts(P1, P2, Type, NullByte);
  return true;
}

}  // namespace

bool CalculatedKeyHasNullByte(const TZelSortDef& Def, int TableLevel) {
  // A result that stays of its own type above level 5 may have no null
  // byte; reading one in front of it would shift the value past the key.
  const TZelCalculation* calc = Def.Calculation();
  if (calc && calc->ResultType()) return calc->ResultType()->GetHasNullByte();
  return TableLevel > 5;
}

int32_t KeyPartHeaderSize(const TZelColumnDef& Column) {
  const bool nullByte = Column.HasNullByte();
  const int width = Column.DataType->ColumnType() == ctWideString ? 2 : AnsiPrefixWidth(Column.Size, nullByte);
  return width + (nullByte ? 1 : 0);
}

// ---- building entries ----------------------------------------------------------------------------

int32_t TZelRelation::CalcIndexInfo(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                                    TZelLongIndexInfo& IndexInfo) {
  return IndexDef.IsCalculated ? CalcIndexInfoC(RecBuffer, IndexDef, RecordNo, IndexInfo)
                               : CalcIndexInfoH(RecBuffer, IndexDef, RecordNo, IndexInfo);
}

int32_t TZelRelation::RelationKeyRecordNo(const uint8_t* RecBuffer, const TZelSortLevel& Level) {
  const auto* link = dynamic_cast<const TZelAdlColumnDef*>(GetColumnDef(Level.ColumnNo));
  if (!link) return 0;
  TZelRelation* linked = GetRelationList().GetSessionRelation(FServices->SessionHdl(), link->LinkedRltnIdx);
  const int32_t at = Level.ColumnNo == 1 ? 0 : 4;
  if (!linked || GetRecordSize() < at + 4) return 0;
  return linked->FindRecordId(TKxMemory::ReadInt32(RecBuffer, size_t(at)));
}

int32_t TZelRelation::BuildKeyPart(const uint8_t* RecBuffer, const TZelSortDef& Def, int Level, uint8_t* Part,
                                   int32_t Room) {
  const TZelSortLevel& item = Def.Items[size_t(Level)];
  // Levels that do not fit the entry size would be written past it.
  if (item.Size < 0 || item.Size > Room) throw EZelEngine(err::kInconsistentIndexDefinition, Def.Name());
  if (item.ColumnType == 25) {
    if (item.Size >= 4) TKxMemory::WriteInt32(Part, 0, RelationKeyRecordNo(RecBuffer, item));
    return item.Size;
  }
  // A relation record carries no mask: only a direct load of the index
  // writes one.
  if (IsRelationMaskLevel(item)) {
    TKxMemory::WriteInt16(Part, 0, 0);
    return item.Size;
  }
  const int tableLevel = GetLevel();
  const TZelColumnDef* column = GetColumnDef(item.ColumnNo);
  const int code = column->DataType->ColumnType();
  const bool nullByte = column->HasNullByte();
  std::memcpy(Part, RecBuffer + column->Position, size_t(std::clamp<int32_t>(column->Size, 0, item.Size)));
  const bool prefix = item.Size < column->Size && IsKeyStringCode(code);
  // Its length would be read from beyond the part.
  if (prefix && item.Size < KeyPartHeaderSize(*column))
    throw EZelEngine(err::kInconsistentIndexDefinition, Def.Name());
  const bool variable = Def.IsVarSize && IsKeyStringCode(item.ColumnType);
  if (prefix) LimitPrefixLength(Part, item.Size, code, column->Size, nullByte, tableLevel);
  // Above level 5 the null byte leads the column and so the copied part.
  if (nullByte && (prefix || variable) && tableLevel < 6 && item.Size > 0)
    Part[item.Size - 1] = RecBuffer[column->Position + column->Size - 1];
  if (nullByte && tableLevel < 4 && item.Size > 0) Part[item.Size - 1] = 0;
  return Def.IsVarSize ? CalcKeyFieldSize(Part, Def, Level + 1, nullByte, tableLevel, column->Size) : item.Size;
}

bool TZelRelation::KeyPartCopiesColumn(const TZelSortDef& IndexDef, int Level, int32_t& Position, int32_t& Count) {
  // The cases BuildKeyPart copies the column's bytes for and changes
  // nothing; a number part keeps its level's size in a variable-size key too.
  if (IndexDef.IsCalculated || Level < 0 || Level >= IndexDef.LevelCount ||
      Level >= TZelSortDef::kMaxLevels)
    return false;
  const TZelSortLevel& item = IndexDef.Items[size_t(Level)];
  if (item.ColumnType == 25 || IsRelationMaskLevel(item) || item.Size <= 0 || IsKeyStringCode(item.ColumnType))
    return false;
  const TZelColumnDef* column = GetColumnDef(item.ColumnNo);
  if (!column || column->Size != item.Size || IsKeyStringCode(column->DataType->ColumnType())) return false;
  if (column->HasNullByte() && GetLevel() < 4) return false;
  Position = column->Position;
  Count = item.Size;
  return true;
}

int32_t TZelRelation::CalcIndexInfoH(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                                     TZelLongIndexInfo& IndexInfo) {
  const int32_t room = std::clamp<int32_t>(IndexDef.Size() - 4, 0, kMaxKeySize);
  uint8_t* key = IndexInfo.Key;
  IndexInfo.DateiVerweis = RecordNo;
  // A key of one column whose part is that column's bytes as they are (an
  // integer id, a date): the copy and the zeros past it, without the
  // general part builder's clearing of the whole key first.
  if (IndexDef.LevelCount == 1 && !IndexDef.IsVarSize) {
    int32_t position = 0, count = 0;
    if (KeyPartCopiesColumn(IndexDef, 0, position, count) && count <= room) {
      std::memcpy(key, static_cast<const uint8_t*>(RecBuffer) + position, size_t(count));
      if (count < room) std::memset(key + count, 0, size_t(room - count));
      return count;
    }
  }
  std::memset(key, 0, size_t(room));
  int32_t offset = 0;
  for (int i = 0; i < std::clamp<int>(IndexDef.LevelCount, 0, TZelSortDef::kMaxLevels); ++i)
    offset += BuildKeyPart(static_cast<const uint8_t*>(RecBuffer), IndexDef, i, key + offset, room - offset);
  // What a variable-size part copied beyond its length is not key.
  if (offset < room) std::memset(key + offset, 0, size_t(room - offset));
  return offset;
}

int32_t TZelRelation::CalcIndexInfoC(const void* RecBuffer, const TZelSortDef& IndexDef, int32_t RecordNo,
                                     TZelLongIndexInfo& IndexInfo) {
  TZelCalculation* calc = IndexDef.Calculation();
  const TZelDataType* type = calc ? calc->ResultType() : nullptr;
  if (!type) throw EZelEngine(err::kInvalidIndexSpecification, {IndexDef.Source()});
  const int32_t size = type->GetDataSize();
  if (size > IndexDef.Size() - 4) throw EZelEngine(err::kIndexDataTooLarge, {IndexDef.Source()});
  ClearIndexInfo(IndexInfo, IndexDef.Size());
  TZelDataValue result;
  TZelDataType::InitValue(result);
  type->SetReference(result, IndexInfo.Key);
  calc->Calculate(FRltnIdx, RecBuffer, result);
  IndexInfo.DateiVerweis = RecordNo;
  return size;
}

int16_t TZelRelation::CalcRecordIdIndexInfo(int32_t RecordId, int32_t RecordNo, TZelLongIndexInfo& IndexInfo) {
  IndexInfo.DateiVerweis = RecordNo;
  TKxMemory::WriteInt32(IndexInfo.Key, 0, RecordId);
  return 0;
}

// ---- comparing entries -------------------------------------------------------------------------------

namespace {

// Whether N bytes are the same. Keys next to each other in a tree mostly
// share their first bytes and differ in their last: the ends are looked at
// inline first, and the library compare runs only for keys that may be
// identical.
inline bool SameCountedBytes(const void* A, const void* B, size_t N) {
  if (N == 0) return true;
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  if (a[N - 1] != b[N - 1] || a[0] != b[0]) return false;
  return std::memcmp(a, b, N) == 0;
}

// The characters of two UTF-16 parts, whose count prefix is at At. Out of
// line, so that its stack buffers do not weigh on every single-byte compare.
// With SameBytesEqual, parts of identical counted characters are equal
// without the collation.
template <bool SameBytesEqual>
[[gnu::noinline]] int CompareWideKeyParts(const uint8_t* P1, const uint8_t* P2, int32_t At, int32_t Room,
                                          int Locale, TStrCmpOptions Options, std::u16string (&Scratch)[2]) {
  const int32_t capacity = std::max<int32_t>((Room - 2) / 2, 0);
  const int32_t n1 = capacity > 0 ? std::min<int32_t>(TKxMemory::ReadUInt16(P1, size_t(At)), capacity) : 0;
  const int32_t n2 = capacity > 0 ? std::min<int32_t>(TKxMemory::ReadUInt16(P2, size_t(At)), capacity) : 0;
  if constexpr (SameBytesEqual) {
    if (n1 == n2 && SameCountedBytes(P1 + At + 2, P2 + At + 2, size_t(n1) * 2)) return 0;
  }
  // The characters need not be aligned: they are copied out, into the
  // stack for usual lengths and into the reused buffers beyond.
  constexpr int32_t kStack = 256;
  char16_t stack1[kStack], stack2[kStack];
  char16_t* s1 = stack1;
  char16_t* s2 = stack2;
  if (n1 > kStack) {
    if (Scratch[0].size() < size_t(n1)) Scratch[0].resize(size_t(n1));
    s1 = Scratch[0].data();
  }
  if (n2 > kStack) {
    if (Scratch[1].size() < size_t(n2)) Scratch[1].resize(size_t(n2));
    s2 = Scratch[1].data();
  }
  if (n1 > 0) std::memcpy(s1, P1 + At + 2, size_t(n1) * 2);
  if (n2 > 0) std::memcpy(s2, P2 + At + 2, size_t(n2) * 2);
  return CompareStrLocale(s1, s2, n1, Options, Locale, n2);
}

// The null bytes of two text parts: true when they decide the order alone
// (a null sorts first from level 4 on), Result then the order; otherwise
// ByNull orders the parts whose texts are equal.
inline bool NullBytesDecide(const uint8_t* P1, const uint8_t* P2, int32_t Size, bool HasNullByte, int TableLevel,
                            int& Result, int& ByNull) {
  ByNull = 0;
  if (!HasNullByte || Size < 1) return false;
  const int32_t at = TableLevel >= 6 ? 0 : Size - 1;
  const bool null1 = P1[at] == 0, null2 = P2[at] == 0;
  if (TableLevel >= 4 && (null1 || null2)) {
    Result = int(null2) - int(null1);
    return true;
  }
  ByNull = int(P1[at]) - int(P2[at]);
  return false;
}

// The characters of two single-byte text parts laid out as Layout says.
template <bool SameBytesEqual>
inline int CompareAnsiKeyChars(const uint8_t* P1, const uint8_t* P2, const TZelAnsiKeyLayout& Layout, int Locale,
                               TStrCmpOptions Options) {
  const int32_t at = Layout.At, width = Layout.Width, capacity = Layout.Capacity;
  auto count = [&](const uint8_t* P) -> int32_t {
    if (capacity == 0) return 0;
    if (width == 0) return P[at] != 0 ? 1 : 0;
    const int32_t n = width == 1 ? P[at] : TKxMemory::ReadUInt16(P, size_t(at));
    return std::min(n, capacity);
  };
  const char* s1 = reinterpret_cast<const char*>(P1 + at + width);
  const char* s2 = reinterpret_cast<const char*>(P2 + at + width);
  const int32_t n1 = count(P1), n2 = count(P2);
  // Two whole keys under the built-in collation, what a tree search
  // compares on every step, are compared right here. Only the counted
  // characters are read: a sorter hands over keys cut to their length.
  if (SameBytesEqual && n1 == n2 && SameCountedBytes(s1, s2, size_t(n1))) return 0;
  if (Locale == BuiltinCollationLocale && (n1 == 0 || s1[n1 - 1] != 0) && (n2 == 0 || s2[n2 - 1] != 0))
    return CompareBuiltinWholeA(s1, n1, s2, n2, Options);
  return CompareStrLocaleA(s1, s2, n1, Options, Locale, n2);
}

// CompareKeyStringPart; with SameBytesEqual (the prepared entry order) two
// parts of identical counted bytes are equal without the collation, which
// answers equal for identical texts under every collation and option.
template <bool SameBytesEqual>
int CompareKeyStringPartT(const uint8_t* P1, const uint8_t* P2, int Code, int32_t Size, int32_t ColumnSize,
                          bool HasNullByte, int TableLevel, int Locale, TStrCmpOptions Options,
                          std::u16string (&Scratch)[2]) {
  int result, byNull;
  if (NullBytesDecide(P1, P2, Size, HasNullByte, TableLevel, result, byNull)) return result;
  if (Code == ctWideString) {
    const int32_t at = HasNullByte && TableLevel >= 6 ? 1 : 0;
    result = CompareWideKeyParts<SameBytesEqual>(P1, P2, at, Size - (HasNullByte ? 1 : 0), Locale, Options, Scratch);
  } else {
    result = CompareAnsiKeyChars<SameBytesEqual>(P1, P2, AnsiKeyLayout(Size, ColumnSize, HasNullByte, TableLevel),
                                                 Locale, Options);
  }
  if (result != 0) return result;
  return byNull;
}

}  // namespace

TZelAnsiKeyLayout AnsiKeyLayout(int32_t Size, int32_t ColumnSize, bool HasNullByte, int TableLevel) {
  const int32_t room = Size - (HasNullByte ? 1 : 0);
  const int width = AnsiPrefixWidth(ColumnSize, HasNullByte);
  TZelAnsiKeyLayout layout;
  layout.At = HasNullByte && TableLevel >= 6 ? 1 : 0;
  layout.Width = width;
  layout.Capacity = std::max<int32_t>(width == 0 ? std::min<int32_t>(room, 1) : room - width, 0);
  return layout;
}

TZelAnsiKeyLayout WideKeyLayout(int32_t Size, bool HasNullByte, int TableLevel) {
  // As CompareWideKeyParts reads a part: the two-byte count after a level-6
  // null byte, the characters that fit the rest of the part.
  TZelAnsiKeyLayout layout;
  layout.At = HasNullByte && TableLevel >= 6 ? 1 : 0;
  layout.Width = 2;
  layout.Capacity = std::max<int32_t>((Size - (HasNullByte ? 1 : 0) - 2) / 2, 0);
  return layout;
}

int CompareKeyStringPart(const uint8_t* P1, const uint8_t* P2, int Code, int32_t Size, int32_t ColumnSize,
                         bool HasNullByte, int TableLevel, int Locale, TStrCmpOptions Options,
                         std::u16string (&Scratch)[2]) {
  return CompareKeyStringPartT<false>(P1, P2, Code, Size, ColumnSize, HasNullByte, TableLevel, Locale, Options,
                                      Scratch);
}

int TZelRelation::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, const TZelSortDef& Def,
                              TStrCmpOptions Options, int& EqualLevels) {
  EqualLevels = 0;
  const int level = GetLevel();
  if (Def.IsCalculated) {
    const TZelSortLevel& item = Def.Items[0];
    const bool nullByte = CalculatedKeyHasNullByte(Def, level);
    int r;
    if (IsKeyStringCode(item.ColumnType))
      r = CompareKeyStringPart(Key1, Key2, item.ColumnType, item.Size, item.Size, nullByte, level,
                               BuiltinCollationLocale, Options, FKeyText);
    else
      r = CompareFields(Key1, Key2, item.ColumnType, codec::ValueRoom(item.Size, nullByte),
                        codec::ValueRoom(item.Size, nullByte), item.Size, nullByte, BuiltinCollationLocale, Options);
    if (r == 0) EqualLevels = Def.LevelCount;
    return r;
  }
  int32_t offset1 = 0, offset2 = 0;
  const int levels = std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels);
  for (int i = 0; i < levels; ++i) {
    const TZelSortLevel& item = Def.Items[size_t(i)];
    const uint8_t* p1 = Key1 + offset1;
    const uint8_t* p2 = Key2 + offset2;
    int r;
    bool nullByte = false;
    int32_t columnSize = item.Size;
    if (item.ColumnType == 25) {
      r = Order(TKxMemory::ReadInt32(p1, 0), TKxMemory::ReadInt32(p2, 0));
    } else if (IsRelationMaskLevel(item)) {
      r = Order(TKxMemory::ReadInt16(p1, 0), TKxMemory::ReadInt16(p2, 0));
    } else {
      const TZelColumnDef* column = GetColumnDef(item.ColumnNo);
      nullByte = column->HasNullByte();
      columnSize = column->Size;
      if (!CompareNumberKeyParts(p1, p2, item.ColumnType, item.Size, nullByte, level, r)) {
        // Only text has a locale and compare options; asking a column of
        // another type for them costs a type test on every tree step. Both
        // come from one look-up of the text type.
        const bool text = IsKeyStringCode(item.ColumnType) || item.ColumnType == ctChar;
        const TZelStringType* textType = text && column->DataType ? column->DataType->AsStringType() : nullptr;
        const TStrCmpOptions options = TStrCmpOptions((textType ? textType->StrCmpOptions() : 0) | Options);
        const int locale = textType ? textType->LocaleId() : 0;
        if (IsKeyStringCode(item.ColumnType))
          r = CompareKeyStringPart(p1, p2, item.ColumnType, item.Size, columnSize, nullByte, level, locale, options,
                                   FKeyText);
        else
          r = CompareFields(p1, p2, item.ColumnType, codec::ValueRoom(item.Size, nullByte),
                            codec::ValueRoom(item.Size, nullByte), item.Size, nullByte, locale, options);
      }
    }
    if (r != 0) return item.Descending ? -r : r;
    ++EqualLevels;
    // Past the last level no offset is read.
    if (i + 1 == levels) break;
    if (Def.IsVarSize) {
      offset1 += CalcKeyFieldSize(p1, Def, i + 1, nullByte, level, columnSize);
      offset2 += CalcKeyFieldSize(p2, Def, i + 1, nullByte, level, columnSize);
    } else {
      offset1 += item.Size;
      offset2 += item.Size;
    }
  }
  return 0;
}

namespace {

// A key of one 32-bit integer that no column can make null: the record-id
// index, a link index. Its key part is the bare number, so a tree step can
// order it without asking the table for the column.
bool IsBareInt32Key(const TZelSortDef& Def) {
  if (Def.LevelCount != 1 || Def.IsCalculated || Def.IsVarSize) return false;
  const TZelSortLevel& item = Def.Items[0];
  return item.Size == 4 && (item.ColumnType == ctRecordId || item.ColumnType == ctLink || item.ColumnType == 25);
}

}  // namespace

bool TZelRelation::IndexLess(const void* X, const void* Y, const TZelSortDef& IndexDef, TStrCmpOptions Options,
                             bool& Unique) {
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  int r;
  if (IsBareInt32Key(IndexDef)) {
    r = Order(TKxMemory::ReadInt32(x, 4), TKxMemory::ReadInt32(y, 4));
    if (IndexDef.Items[0].Descending) r = -r;
  } else {
    int equalLevels;
    r = CompareKeys(x + 4, y + 4, IndexDef, Options, equalLevels);
  }
  if (r != 0) return r < 0;
  Unique = false;
  return TKxMemory::ReadInt32(x, 0) < TKxMemory::ReadInt32(y, 0);
}

TVglFun TZelRelation::IndexLessFunction() {
  return [this](const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal) {
    bool unique = true;
    const bool less = IndexLess(X, Y, *static_cast<const TZelSortDef*>(Z), Options, unique);
    if (!unique) Equal = true;
    return less;
  };
}

// ---- the prepared entry order ------------------------------------------------------------------------

const uint64_t TZelIndexKeyOrder::kNoLayout = 0;

TZelIndexKeyOrder::TZelIndexKeyOrder(TZelRelation& Relation)
    : FRelation(&Relation), FStamp(&Relation.ColumnDefs().LayoutStamp()) {}

void TZelIndexKeyOrder::Prepare(const TZelSortDef& Def, TZelEntryOrder& Order) const {
  Order.Bind(*this, &Def);
  if (!FRelation) throw EZelEngine(err::kIndexCorrupt, Def.Name());
  const int tableLevel = FRelation->GetLevel();
  std::vector<TZelEntryOrder::TPart> parts;
  if (Def.IsCalculated) {
    // The key's null byte follows the calculation's result type, which
    // may be set only when the calculation is prepared: asked per compare.
    TZelEntryOrder::TPart part;
    part.Kind = TZelEntryOrder::TPartKind::Calculated;
    part.Type = Def.Items[0].ColumnType;
    part.Size = Def.Items[0].Size;
    parts.push_back(part);
  } else {
    const int levels = std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels);
    const int columns = FRelation->GetColumnCount();
    for (int i = 0; i < levels; ++i) {
      const TZelSortLevel& item = Def.Items[size_t(i)];
      TZelEntryOrder::TPart part;
      part.Type = item.ColumnType;
      part.Descending = item.Descending;
      part.Size = item.Size;
      part.ColumnSize = item.Size;
      if (item.ColumnType == 25) {
        part.Kind = TZelEntryOrder::TPartKind::RecordPart;
      } else if (IsRelationMaskLevel(item)) {
        part.Kind = TZelEntryOrder::TPartKind::MaskPart;
      } else {
        if (item.ColumnNo < 1 || item.ColumnNo > columns)
          throw EZelEngine(err::kInconsistentIndexDefinition, Def.Name());
        const TZelColumnDef* column = FRelation->GetColumnDef(item.ColumnNo);
        part.NullByte = column->HasNullByte();
        part.ColumnSize = column->Size;
        part.Room = codec::ValueRoom(item.Size, part.NullByte);
        if (IsInPlaceNumberPart(item.ColumnType, item.Size, part.NullByte, tableLevel)) {
          part.Kind = TZelEntryOrder::TPartKind::Number;
        } else {
          // The collation and compare options of text (as the general
          // compare takes them: from the column's string type).
          const bool text = IsKeyStringCode(item.ColumnType) || item.ColumnType == ctChar;
          const TZelStringType* textType = text && column->DataType ? column->DataType->AsStringType() : nullptr;
          part.Options = textType ? textType->StrCmpOptions() : 0;
          part.Locale = textType ? textType->LocaleId() : 0;
          part.Kind = !IsKeyStringCode(item.ColumnType) ? TZelEntryOrder::TPartKind::Field
                      : item.ColumnType == ctWideString   ? TZelEntryOrder::TPartKind::Text
                                                          : TZelEntryOrder::TPartKind::AnsiText;
          if (part.Kind == TZelEntryOrder::TPartKind::AnsiText)
            part.Layout = AnsiKeyLayout(part.Size, part.ColumnSize, part.NullByte, tableLevel);
          if (part.Kind == TZelEntryOrder::TPartKind::Text)
            part.Layout = WideKeyLayout(part.Size, part.NullByte, tableLevel);
        }
      }
      part.VarLength = Def.IsVarSize && IsKeyStringCode(item.ColumnType);
      parts.push_back(part);
    }
  }
  Order.FParts = std::move(parts);
  Order.FTableLevel = tableLevel;
  Order.FBareInt32 = IsBareInt32Key(Def);
  Order.FInt32Keys = Order.OrdersInt32KeysAsPrepared();
  Order.FStamp = *FStamp;
}

void TZelEntryOrder::Bind(const TZelIndexKeyOrder& Source, const TZelSortDef* Def) {
  FSource = Source;
  FDef = Def;
  FParts.clear();
  FInt32Keys = false;
  // No layout ever has this stamp: the order fits none until prepared.
  FStamp = UINT64_MAX;
}

bool TZelEntryOrder::OrdersInt32KeysAsPrepared() const {
  if (FParts.size() != 1 || FParts[0].Descending) return false;
  if (FBareInt32) return true;
  // What Less orders through OrderNumberKeyParts's 32-bit case.
  const TPart& part = FParts[0];
  if (part.Kind != TPartKind::Number || part.NullByte) return false;
  switch (part.Type) {
    case ctDate:
    case ctRecordId:
    case ctLink:
    case ctInteger:
      return true;
    default:
      return false;
  }
}

void TZelEntryOrder::Refresh() {
  // An order without a definition has nothing to compare by.
  if (!FDef) throw EZelEngine(err::kIndexCorrupt, String());
  FSource.Prepare(*FDef, *this);
}

int TZelEntryOrder::ComparePart(const TPart& Part, const uint8_t* P1, const uint8_t* P2,
                                TStrCmpOptions Options) const {
  switch (Part.Kind) {
    case TPartKind::RecordPart:
      return Order(TKxMemory::ReadInt32(P1, 0), TKxMemory::ReadInt32(P2, 0));
    case TPartKind::MaskPart:
      return Order(TKxMemory::ReadInt16(P1, 0), TKxMemory::ReadInt16(P2, 0));
    case TPartKind::Number:
      // Accepted as an in-place number when the order was prepared.
      return OrderNumberKeyParts(P1, P2, Part.Type, Part.NullByte);
    case TPartKind::Text:
      return CompareWideText(Part, P1, P2, Options);
    case TPartKind::AnsiText:
      return CompareAnsiText(Part, P1, P2, Options);
    case TPartKind::Field:
      return CompareFieldsAtLevel(P1, P2, Part.Type, Part.Room, Part.Room, int16_t(Part.Size), Part.NullByte,
                                  FTableLevel, Part.Locale, TStrCmpOptions(Part.Options | Options));
    case TPartKind::Calculated: {
      const bool nullByte = CalculatedKeyHasNullByte(*FDef, FTableLevel);
      if (IsKeyStringCode(Part.Type))
        return CompareKeyStringPartT<true>(P1, P2, Part.Type, Part.Size, Part.Size, nullByte, FTableLevel,
                                           BuiltinCollationLocale, Options, FScratch);
      const int32_t room = codec::ValueRoom(Part.Size, nullByte);
      return CompareFieldsAtLevel(P1, P2, Part.Type, room, room, int16_t(Part.Size), nullByte, FTableLevel,
                                  BuiltinCollationLocale, Options);
    }
  }
  return 0;
}

int TZelEntryOrder::CompareAnsiText(const TPart& Part, const uint8_t* P1, const uint8_t* P2,
                                    TStrCmpOptions Options) const {
  // CompareKeyStringPartT's single-byte case with the layout worked out
  // when the order was prepared.
  int result, byNull;
  if (NullBytesDecide(P1, P2, Part.Size, Part.NullByte, FTableLevel, result, byNull)) return result;
  result = CompareAnsiKeyChars<true>(P1, P2, Part.Layout, Part.Locale, TStrCmpOptions(Part.Options | Options));
  return result != 0 ? result : byNull;
}

int TZelEntryOrder::CompareWideText(const TPart& Part, const uint8_t* P1, const uint8_t* P2,
                                    TStrCmpOptions Options) const {
  // CompareKeyStringPartT's UTF-16 case with the layout worked out when the
  // order was prepared, the characters compared where the entries hold them.
  int result, byNull;
  if (NullBytesDecide(P1, P2, Part.Size, Part.NullByte, FTableLevel, result, byNull)) return result;
  const TZelAnsiKeyLayout& layout = Part.Layout;
  const TStrCmpOptions options = TStrCmpOptions(Part.Options | Options);
  if (layout.Capacity > kWideTextInPlace) {
    result = CompareWideKeyParts<true>(P1, P2, layout.At, Part.Size - (Part.NullByte ? 1 : 0), Part.Locale, options,
                                       FScratch);
  } else {
    const int32_t capacity = layout.Capacity;
    const int32_t n1 = capacity > 0 ? std::min<int32_t>(TKxMemory::ReadUInt16(P1, size_t(layout.At)), capacity) : 0;
    const int32_t n2 = capacity > 0 ? std::min<int32_t>(TKxMemory::ReadUInt16(P2, size_t(layout.At)), capacity) : 0;
    const uint8_t* s1 = P1 + layout.At + 2;
    const uint8_t* s2 = P2 + layout.At + 2;
    // Identical texts are found equal there first.
    result = CompareStrLocaleUnits(s1, n1, s2, n2, options, Part.Locale);
  }
  return result != 0 ? result : byNull;
}

int TZelEntryOrder::CompareKeys(const uint8_t* Key1, const uint8_t* Key2, TStrCmpOptions Options) const {
  const TPart* const parts = FParts.data();
  const int count = int(FParts.size());
  // A calculated key has its one part, in no direction.
  if (count == 1 && parts[0].Kind == TPartKind::Calculated) return ComparePart(parts[0], Key1, Key2, Options);
  int32_t offset1 = 0, offset2 = 0;
  for (int i = 0; i < count; ++i) {
    const TPart& part = parts[i];
    const uint8_t* p1 = Key1 + offset1;
    const uint8_t* p2 = Key2 + offset2;
    const int r = ComparePart(part, p1, p2, Options);
    if (r != 0) return part.Descending ? -r : r;
    // Past the last part no offset is read.
    if (i + 1 == count) break;
    if (part.VarLength) {
      offset1 += CalcKeyFieldSize(p1, *FDef, i + 1, part.NullByte, FTableLevel, part.ColumnSize);
      offset2 += CalcKeyFieldSize(p2, *FDef, i + 1, part.NullByte, FTableLevel, part.ColumnSize);
    } else {
      offset1 += part.Size;
      offset2 += part.Size;
    }
  }
  return 0;
}

bool TZelEntryOrder::Less(const void* X, const void* Y, TStrCmpOptions Options, bool& Unique) const {
  const auto* x = static_cast<const uint8_t*>(X);
  const auto* y = static_cast<const uint8_t*>(Y);
  int r;
  if (FBareInt32) {
    r = Order(TKxMemory::ReadInt32(x, 4), TKxMemory::ReadInt32(y, 4));
    if (FParts[0].Descending) r = -r;
  } else if (FParts.size() == 1 && FParts[0].Kind == TPartKind::Number) {
    // A key of one number column, the commonest index: a tree search
    // compares it a score of times, without the walk over the parts.
    r = OrderNumberKeyParts(x + 4, y + 4, FParts[0].Type, FParts[0].NullByte);
    if (FParts[0].Descending) r = -r;
  } else if (FParts.size() == 1) {
    // Any other key of one part (a text, mostly): no walk over the parts.
    // A calculated part is never descending.
    const TPart& part = FParts[0];
    r = part.Kind == TPartKind::AnsiText ? CompareAnsiText(part, x + 4, y + 4, Options)
        : part.Kind == TPartKind::Text   ? CompareWideText(part, x + 4, y + 4, Options)
                                         : ComparePart(part, x + 4, y + 4, Options);
    if (part.Descending) r = -r;
  } else {
    r = CompareKeys(x + 4, y + 4, Options);
  }
  if (r != 0) return r < 0;
  Unique = false;
  return TKxMemory::ReadInt32(x, 0) < TKxMemory::ReadInt32(y, 0);
}

int TZelRelation::FindSortKeyDiff(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2,
                                  const TZelSortDef& SortDef) {
  int equalLevels;
  CompareKeys(Value1.Key, Value2.Key, SortDef, 0, equalLevels);
  return equalLevels;
}

bool TZelRelation::IsSameIndexKey(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2,
                                  const TZelSortDef& SortDef) {
  int equalLevels;
  return CompareKeys(Value1.Key, Value2.Key, SortDef, 0, equalLevels) == 0;
}

bool TZelRelation::IsSameIndexInfo(const TZelLongIndexInfo& Value1, const TZelLongIndexInfo& Value2,
                                   const TZelSortDef& SortDef) {
  return IsSameIndexKey(Value1, Value2, SortDef) && Value2.DateiVerweis != 0;
}

bool TZelRelation::IsSortInfoNull(const void* RecordPtr, const TZelSortDef& SortDef) {
  if (SortDef.IsCalculated && SortDef.LevelCount > 0) return false;
  for (int i = 0; i < std::clamp<int>(SortDef.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    if (IsRecordlessKeyPart(SortDef.Items[size_t(i)])) continue;
    const TZelColumnDef* column = GetColumnDef(SortDef.Items[size_t(i)].ColumnNo);
    if (!IsFieldNull(RecordPtr, column->DataType->ColumnType(), column->Position, GetLevel(), column->HasNullByte(),
                     column->Size))
      return false;
  }
  return true;
}

int TZelRelation::CompareFTKeys(const void* Key1, int32_t Offset1, const void* Key2, int32_t Offset2, void*) {
  const auto* p1 = static_cast<const uint8_t*>(Key1) + Offset1;
  const auto* p2 = static_cast<const uint8_t*>(Key2) + Offset2;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  size_t at = 0;
  for (;; at += 2) {
    const char16_t a = fold(char16_t(TKxMemory::ReadUInt16(p1, at)));
    const char16_t b = fold(char16_t(TKxMemory::ReadUInt16(p2, at)));
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) break;
  }
  const int32_t n1 = TKxMemory::ReadInt32(p1, at + 2), n2 = TKxMemory::ReadInt32(p2, at + 2);
  return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

int TZelRelation::DataFileOnCompareKeys(const void* Key1, const void* Key2) {
  const int32_t a = TKxMemory::ReadInt32(Key1, 0), b = TKxMemory::ReadInt32(Key2, 0);
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- values out of entries ----------------------------------------------------------------------------

int16_t TZelRelation::FindIndexField(int16_t FieldNo, TZelIndexNo IndexNo, int32_t& Pos) {
  Pos = -1;
  if (!CheckIndexOpen(IndexNo, false)) return -1;
  const TZelSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  if (def.IsCalculated || FieldNo < 1 || FieldNo > GetColumnCount()) return -1;
  int32_t sum = 0;
  for (int i = 0; i < std::clamp<int>(def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const TZelSortLevel& item = def.Items[size_t(i)];
    if (item.ColumnNo == FieldNo && item.Size == GetFieldSize(FieldNo)) {
      Pos = sum;
      return int16_t(i + 1);
    }
    sum += item.Size;
  }
  return -1;
}

bool TZelRelation::GetValueFromIndex(TZelIndexNo IndexNo, const TZelLongIndexInfo& IndexInfo, int16_t FieldNo,
                                     TZelDataValue& Value) {
  int32_t pos;
  const int16_t found = FindIndexField(FieldNo, IndexNo, pos);
  if (found < 0) return false;
  if (GetLevel() <= 3 && GetHasNullByte(FieldNo)) return false;
  // A key part holds the record's bytes: one its type does not read (a float
  // or text below level 2) is read from the record.
  if (!KeepsTypeForm(GetDataType(FieldNo), GetLevel())) return false;
  const TZelSortDef& def = *GetIndexFile(IndexNo)->IndexDef();
  if (def.IsVarSize) {
    // Parts before a variable-size one take their actual length: the part
    // is found by walking the entry, not by the level sizes.
    pos = 0;
    for (int i = 0; i < found - 1; ++i) {
      const TZelSortLevel& item = def.Items[size_t(i)];
      const bool nullByte = !IsRecordlessKeyPart(item) && GetHasNullByte(item.ColumnNo);
      const int32_t columnSize = !IsRecordlessKeyPart(item) ? GetFieldSize(item.ColumnNo) : item.Size;
      pos += CalcKeyFieldSize(IndexInfo.Key + pos, def, i + 1, nullByte, GetLevel(), columnSize);
    }
  }
  const TZelColumnDef* column = GetColumnDef(FieldNo);
  const TZelDataType* type = column->DataType;
  // The type reads its whole stored form: a part shorter than that is read
  // from a zero-padded copy, never from beyond the entry.
  const int32_t need = type->GetDataSize();
  const int32_t have = std::clamp<int32_t>(def.Size() - 4 - pos, 0, column->Size);
  std::vector<uint8_t> copy;
  const uint8_t* bytes = IndexInfo.Key + pos;
  if (have < need) {
    copy.assign(size_t(need), 0);
    std::memcpy(copy.data(), bytes, size_t(have));
    bytes = copy.data();
  }
  TZelDataValue ref;
  TZelDataType::InitValue(ref);
  type->SetReference(ref, const_cast<uint8_t*>(bytes));
  type->Assign(Value, ref, type);
  return true;
}
