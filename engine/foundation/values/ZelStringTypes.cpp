/*
 * Implements the character, Ansi string, wide string, binary and relation column types: how each
 * type writes, reads, nulls, copies, compares, converts, case-maps, joins and LIKE-matches values
 * held in TZelDataValue records. A bounded string's stored form has an optional null indicator
 * byte, a length prefix of 1, 2 or 4 bytes, then the characters. An owned form is a realloc'd
 * buffer whose byte size is kept in YSize; a reference points at a record field or another value's
 * buffer. Ansi types pass text as UTF-16 when the other side uses a different code page or is
 * wide, and copy raw bytes otherwise; wide types copy UTF-16 directly. Binary values keep a blob
 * block whose capacity (BlobSize) is tracked apart from its used length (BlobLength).
 */
#include "engine/foundation/values/ZelStringTypes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <typeinfo>
#include <new>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

// Stored UTF-16 is little-endian; the buffers are copied as they are.
static_assert(std::endian::native == std::endian::little);

namespace {

// Sets the reference bit in the type word and stores the pointer. It does not release what Value
// held before; the string SetReference overloads call DoneValue first.
void SetRef(TZelDataValue& Value, int16_t Code, void* P) {
  Value.ColumnType = int16_t(uint16_t(Code) | kReferenceBit);
  Value.SetDataPtr(P);
}

// A reference to the target's own data area: the target already holds the
// value, and re-referencing would make it point at its own pointer bytes.
bool RefersIntoItself(const TZelDataValue& Ref, const TZelDataValue& Target) {
  return TZelDataType::IsReference(Ref) && Ref.DataPtr() == static_cast<const void*>(Target.Data);
}

// Tests the half-open range [Begin, Begin + Size). A null Begin means there is no buffer, so
// nothing can lie inside it. Used to detect source bytes that alias the destination's own buffer.
bool InRange(const void* P, const void* Begin, size_t Size) {
  auto p = reinterpret_cast<uintptr_t>(P);
  auto b = reinterpret_cast<uintptr_t>(Begin);
  return Begin != nullptr && p >= b && p < b + Size;
}

// realloc that throws std::bad_alloc instead of returning null. On failure the old block is left
// as it was, so the value still owns it.
void* Reallocate(void* P, size_t Size) {
  void* q = std::realloc(P, Size);
  if (!q) throw std::bad_alloc();
  return q;
}

// Both casts yield null for any other type, so callers use them both as a type test and as a
// downcast.
const TZelAnsiStringType* AsAnsi(const TZelDataType* T) { return dynamic_cast<const TZelAnsiStringType*>(T); }
const TZelWideStringType* AsWide(const TZelDataType* T) { return dynamic_cast<const TZelWideStringType*>(T); }

// An 8-bit pattern character for a UTF-16 one, in a column's code page.
char PatternCharA(char16_t C, int CodePage) {
  // A zero character, or one the page converts to nothing, yields 0. Of a multi-byte conversion
  // only the first byte is kept.
  if (C == 0) return 0;
  AnsiString a = os::StringToAnsi(std::u16string_view(&C, 1), CodePage);
  return a.empty() ? 0 : a[0];
}

// Case mapping of an Ansi string's bytes under its collation. The built-in
// collation maps bytes by its Western (1252) table, where 0x9F and 0xFF are
// the capital and small y diaeresis; a column of the built-in collation in
// another page (the process page) has other signs there, which are no case
// pair and keep their bytes.
// UPPER and LOWER map every letter: under the built-in collation, whose
// own case table knows Latin-1 only, through the text's code page (Ansi)
// or the whole of Unicode (wide); under a language's collation by it.
AnsiString MapCaseA(const AnsiString& S, const TZelAnsiStringType& Type, bool Upper) {
  if (Type.LocaleId() == BuiltinCollationLocale) return MapCaseInCodePage(S, Type.CodePage(), Upper);
  return Upper ? UpperCaseLocaleA(S, Type.LocaleId()) : LowerCaseLocaleA(S, Type.LocaleId());
}

String MapCaseW(const String& S, int LocaleId, bool Upper) {
  if (LocaleId == BuiltinCollationLocale) return MapCaseUnicode(S, Upper);
  return Upper ? UpperCaseLocale(S, LocaleId) : LowerCaseLocale(S, LocaleId);
}

}  // namespace

// ---- character ---------------------------------------------------------------------------

TZelCharType::TZelCharType(int16_t ALevel, bool ANullable) : TZelDataType(ctChar, ALevel, ANullable) {}

void TZelCharType::GetSqlName(String& Name) const { Name = FNullable ? u"CHAR(1)" : u"CHAR(1) NOT NULL"; }
void TZelCharType::GetVrcName(String& Name) const { Name = u"String"; }

// Stamps the type on the record, then writes the character, or null when IsNullValue is set, at
// offset 0 across the type's data size.
void TZelCharType::StoreChar(TZelDataValue& Value, bool IsNullValue, char C) const {
  StampType(Value);
  WriteFieldAnsiChar(StoredForm(Value), 0, GetDataSize(), IsNullValue, C, FLevel, FNullable);
}

// A nullable character defaults to null; a non-nullable one defaults to the zero character.
void TZelCharType::GetDefault(TZelDataValue& Value) const {
  if (FNullable)
    SetNull(Value);
  else
    StoreChar(Value, false, 0);
}

void TZelCharType::GetMaximum(TZelDataValue& Value) const { StoreChar(Value, false, char(254)); }
void TZelCharType::GetMinimum(TZelDataValue& Value) const { GetDefault(Value); }

// An empty record (type word 0) takes Value's type word. A reference is copied as a reference,
// sharing the pointer without copying bytes; an owned value has GetDataSize bytes copied into
// Other's stored form.
void TZelCharType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  if (RefersIntoItself(Value, Other)) return;
  if (Other.ColumnType == 0) Other.ColumnType = Value.ColumnType;
  if (IsReference(Value)) {
    Other.ColumnType = Value.ColumnType;
    Other.SetDataPtr(Value.DataPtr());
  } else {
    std::memcpy(StoredForm(Other), Value.Data, size_t(GetDataSize()));
  }
}

void TZelCharType::SetReference(TZelDataValue& Value, void* P) const { SetRef(Value, ctChar, P); }

// Value refers to Other's stored form, so Other must outlive Value.
void TZelCharType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  SetRef(Value, ctChar, StoredForm(Other));
}

// Only the first byte of the other type's Ansi text is kept, so assigning 'abc' stores 'a'; an
// empty text stores 0.
void TZelCharType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  if (IsEmptyFor(Other, OtherType)) return DoneValue(Value);
  if (OtherType->IsNull(Other)) return SetNull(Value);
  AnsiString s;
  OtherType->GetAnsiString(Other, s);
  StoreChar(Value, false, s.empty() ? 0 : s[0]);
}

bool TZelCharType::IsNull(const TZelDataValue& Value) const {
  char c;
  // Reads with nullable forced on so the indicator is consulted; a non-nullable type never reports
  // null.
  return FNullable && !ReadFieldAnsiChar(StoredForm(Value), 0, GetDataSize(), c, FLevel, true);
}

void TZelCharType::SetNull(TZelDataValue& Value) const {
  // CheckNullable runs before the record is stamped or written.
  CheckNullable();
  StampType(Value);
  SetFieldNull(StoredForm(Value), 0, GetDataSize(), FLevel, true, ctChar);
}

void TZelCharType::SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const {
  StoreChar(Value, false, Length > 0 ? P[0] : 0);
}

void TZelCharType::GetAnsiString(const TZelDataValue& Value, AnsiString& S) const {
  char c;
  if (ReadFieldAnsiChar(StoredForm(Value), 0, GetDataSize(), c, FLevel, FNullable))
    S.assign(1, c);
  else
    S.clear();
}

// Options are ignored. Bytes are compared as unsigned values, so 0xE9 sorts after 'z' (0x7A); an
// empty text counts as byte 0. Either side null gives cmpNull.
int TZelCharType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions,
                            const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  AnsiString a, b;
  GetAnsiString(Value, a);
  OtherType->GetAnsiString(Other, b);
  uint8_t x = a.empty() ? 0 : uint8_t(a[0]);
  uint8_t y = b.empty() ? 0 : uint8_t(b[0]);
  return x < y ? cmpLess : (x > y ? cmpGreater : cmpEqual);
}

bool TZelCharType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // A character converts from another character or from any Ansi string type; everything else is
  // left to the base rules.
  if (Other->ColumnType() == ctChar || IsAnsiStringType(Other)) return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelCharType::ConvertToString(const TZelDataValue& Value, String& S) const {
  AnsiString a;
  GetAnsiString(Value, a);
  // The character's code taken as it is, without a code page.
  S = a.empty() ? String() : String(1, char16_t(uint8_t(a[0])));
}

// An empty string gives null or the default. More than one UTF-16 unit throws. The single unit is
// converted in the process code page, and only the first resulting byte is kept.
void TZelCharType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  if (S.empty()) return SetNullOrDefault(this, Value);
  if (S.size() > 1) throw EConvertError(u"String too long");
  AnsiString a = os::StringToAnsi(S);
  StoreChar(Value, false, a.empty() ? 0 : a[0]);
}

const TZelDataType* TZelCharType::GetSuperType(const TZelDataType* Other) const {
  // Between two characters the nullable type wins when only the other is nullable. Against any
  // string type the string type is the super type.
  if (Other->ColumnType() == ctChar) return Other->Nullable() && !FNullable ? Other : this;
  if (IsStringType(Other)) return Other;
  return TZelDataType::GetSuperType(Other);
}

// ---- strings ------------------------------------------------------------------------------

TZelStringType::TZelStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName,
                               int32_t AMaxLength, bool ANullable)
    : TZelDataType(AColumnType, ALevel, ANullable), FCollationName(ACollationName) {
  // Memo types have no bound. ctString allows up to 32764 characters and the wide kinds up to
  // 16382. A length of 0 passes the check and, like a memo, becomes kUnlimitedLength.
  bool memo = AColumnType == ctMemo || AColumnType == ctWideMemo;
  if (!memo) {
    int32_t bound = AColumnType == ctString ? 32764 : 16382;
    if (AMaxLength < 0 || AMaxLength > bound)
      throw EZelEngine(err::kStringLengthOutOfRange, {AMaxLength, 1, bound});
  }
  FMaxLength = memo || AMaxLength == 0 ? kUnlimitedLength : AMaxLength;
  // Splits the collation name into the locale id and the compare options used by every comparison
  // and match below.
  zel::ResolveCollation(ACollationName, FLocaleId, FStrCmpOptions);
}

// Width of the length prefix. VARCHAR(200) takes 1 byte, VARCHAR(300) takes 2, a wide string takes
// at least 2, and memo types take 4.
int32_t TZelStringType::SizeByteCount() const {
  switch (FColumnType) {
    case ctString:
      return FMaxLength < 256 ? 1 : (FMaxLength > 65535 ? 4 : 2);
    case ctWideString:
      return FMaxLength > 65535 ? 4 : 2;
    default:
      return 4;
  }
}

// Inverts GetDataSize from a stored size. A nullable VARCHAR of size 202 has room 201, which is at
// most 256, so it holds 200 characters (1 + 1 + 200 = 202). A non-nullable VARCHAR of size 302
// gives 300. A wide string subtracts its 2-byte prefix and halves the rest. The level argument is
// unused.
int32_t TZelStringType::CalcMaxLength(int16_t ColumnType, bool ANullable, int16_t, int32_t StoredSize) {
  int32_t room = StoredSize - (ANullable ? 1 : 0);
  if (ColumnType == ctWideString) return (room - 2) / 2;
  return room <= 256 ? room - 1 : room - 2;
}

// Only checks that the name parses; the parsed locale and options are discarded.
bool TZelStringType::IsSupportedCollation(const String& Name) {
  int locale;
  TStrCmpOptions options;
  return ParseCollationName(Name, locale, options);
}

TZelDataTypeKey TZelStringType::GetKey() const {
  TZelDataTypeKey key = TZelDataType::GetKey();
  // An unlimited type records 0, the same value the constructor turns into unlimited, so a key
  // rebuilds the same type through GetStringType.
  key.MaxLength = IsUnlimited() ? 0 : FMaxLength;
  key.CollationName = FCollationName;
  return key;
}

int32_t TZelStringType::GetDataSize() const {
  // An unlimited type occupies only a 4-byte slot in a record. A bounded type occupies indicator +
  // prefix + characters: a nullable VARWCHAR(10) takes 1 + 2 + 20 = 23 bytes.
  if (IsUnlimited()) return 4;
  return (FNullable ? 1 : 0) + SizeByteCount() + FMaxLength * CharSize();
}

const TZelDataType* TZelStringType::GetNullableType(bool ANullable) const {
  if (ANullable == FNullable) return this;
  // Passing 0 for an unlimited type keeps it unlimited in the rebuilt type, as in GetKey.
  return GetStringType(FColumnType, ANullable, FLevel, FCollationName, IsUnlimited() ? 0 : FMaxLength);
}

const TZelDataType* TZelStringType::GetLevelType(int16_t ALevel) const {
  if (ALevel == FLevel) return this;
  return GetStringType(FColumnType, FNullable, ALevel, FCollationName, IsUnlimited() ? 0 : FMaxLength);
}

int32_t TZelStringType::CharSize() const {
  return FColumnType == ctWideString || FColumnType == ctWideMemo ? 2 : 1;
}

// -1 means there is no indicator. It sits at the front at level 6 and above or for unlimited
// types; otherwise it follows the characters. A nullable VARCHAR(200) below level 6 has it at 1 +
// 200 = 201.
int32_t TZelStringType::IndicatorPos() const {
  if (!FNullable) return -1;
  if (FLevel >= 6 || IsUnlimited()) return 0;
  return SizeByteCount() + FMaxLength * CharSize();
}

// The length prefix moves one byte forward only when the indicator occupies byte 0.
int32_t TZelStringType::PrefixPos() const { return IndicatorPos() == 0 ? 1 : 0; }

namespace {

bool IsStringCode(int16_t Word) {
  // Masks off the top bit so a type word carrying a flag there still counts as a string code.
  int16_t code = int16_t(Word & 0x7FFF);
  return code == ctString || code == ctMemo || code == ctWideString || code == ctWideMemo;
}

}  // namespace

uint8_t* TZelStringType::Form(const TZelDataValue& Value) {
  // Only a string record or a reference carries a pointer; any other record
  // (empty, a character, a number) has no stored form of a string.
  if (!IsReference(Value) && !IsStringCode(Value.ColumnType)) return nullptr;
  return static_cast<uint8_t*>(Value.DataPtr());
}

// A record holding anything other than a string form or a reference is released first, so its
// bytes are never taken for a string buffer.
void TZelStringType::PrepareOwned(TZelDataValue& Value) const {
  if (!IsReference(Value) && !IsStringCode(Value.ColumnType)) DoneValue(Value);
  StampType(Value);
}

// Writes the length at PrefixPos with SizeByteCount's width. The narrowing casts rely on callers
// having clamped the length to the room.
void TZelStringType::WriteLength(uint8_t* P, int32_t Length) const {
  switch (SizeByteCount()) {
    case 1:
      TKxMemory::WriteUInt8(P, size_t(PrefixPos()), uint8_t(Length));
      break;
    case 2:
      TKxMemory::WriteUInt16(P, size_t(PrefixPos()), uint16_t(Length));
      break;
    default:
      TKxMemory::WriteInt32(P, size_t(PrefixPos()), Length);
      break;
  }
}

void TZelStringType::WriteIndicator(uint8_t* P, bool Present) const {
  // Does nothing for a non-nullable type (position -1); writes 1 for present and 0 for null.
  int32_t at = IndicatorPos();
  if (at >= 0) P[at] = Present ? 1 : 0;
}

// Reads the prefix at PrefixPos with the same width that WriteLength uses.
int32_t TZelStringType::GetLength(const void* StoredForm) const {
  int32_t n;
  switch (SizeByteCount()) {
    case 1:
      n = TKxMemory::ReadUInt8(StoredForm, size_t(PrefixPos()));
      break;
    case 2:
      n = TKxMemory::ReadUInt16(StoredForm, size_t(PrefixPos()));
      break;
    default:
      n = TKxMemory::ReadInt32(StoredForm, size_t(PrefixPos()));
      break;
  }
  // A damaged prefix never reaches past the room of a bounded form.
  return std::clamp(n, 0, FMaxLength);
}

int32_t TZelStringType::GetLength(const TZelDataValue& Value) const {
  const uint8_t* p = Form(Value);
  if (!p) return 0;
  int32_t n = GetLength(static_cast<const void*>(p));
  // An owned buffer also bounds the length by its allocated bytes. A wide buffer of YSize 50 with
  // the characters at offset 3 holds at most (50 - 3) / 2 = 23 characters.
  if (!IsReference(Value)) n = std::min(n, std::max(0, (Value.YSize() - CharsPos()) / CharSize()));
  return n;
}

void TZelStringType::EnsureRoom(TZelDataValue& Value, int32_t Count) const {
  // A bounded type always allocates its full maximum. An unlimited one allocates Count characters
  // but at least 80: an Ansi memo with Count 10 gets room for 80.
  int64_t room = IsUnlimited() ? std::max<int64_t>(Count, 80) : FMaxLength;
  int64_t needed = SizeByteCount() + (FNullable ? 1 : 0) + room * CharSize();
  // YSize is an int32_t, so a form that cannot be measured in it is refused as an allocation
  // failure.
  if (needed > INT32_MAX) throw std::bad_alloc();
  int32_t old = Form(Value) ? Value.YSize() : 0;
  // Only grows; a buffer already large enough is left as it is, and a smaller request never
  // shrinks it.
  if (old >= needed) return;
  // Form returns null for a record with no string form, so realloc then allocates a fresh block.
  // The caller must have made the record owned, because a referenced buffer would be reallocated.
  auto* p = static_cast<uint8_t*>(Reallocate(Form(Value), size_t(needed)));
  // Bytes past the old size are zeroed, so new characters, the prefix and the indicator start at
  // 0.
  std::memset(p + old, 0, size_t(needed - old));
  Value.SetDataPtr(p);
  Value.SetYSize(int32_t(needed));
}

// Input longer than the room is cut silently, so VARCHAR(5) given 8 characters keeps the first 5.
// Null Chars with Count 0 is allowed and gives an empty, non-null string, which GetDefault relies
// on.
void TZelStringType::StoreChars(TZelDataValue& Value, const void* Chars, int32_t Count) const {
  PrepareOwned(Value);
  // A reference gets ReferenceRoom, so writes stay inside the buffer it points at; an owned value
  // gets the full maximum.
  Count = std::clamp(Count, 0, IsReference(Value) ? ReferenceRoom(Value) : FMaxLength);
  size_t bytes = size_t(Count) * size_t(CharSize());
  uint8_t* p;
  if (IsReference(Value)) {
    p = Form(Value);
  } else {
    // The characters may lie in this very buffer, which may move.
    std::vector<uint8_t> copy;
    if (InRange(Chars, Form(Value), size_t(std::max(Value.YSize(), 0)))) {
      copy.assign(static_cast<const uint8_t*>(Chars), static_cast<const uint8_t*>(Chars) + bytes);
      Chars = copy.data();
    }
    // Growing may move the buffer, which is why aliased characters were copied out first. memmove
    // also copes with a source that overlaps the target in place.
    EnsureRoom(Value, Count);
    p = Form(Value);
    if (bytes > 0) std::memmove(p + CharsPos(), Chars, bytes);
    WriteLength(p, Count);
    if (FNullable) WriteIndicator(p, true);
    return;
  }
  // A reference is written in place in the buffer it points at; nothing is allocated or released.
  if (bytes > 0) std::memmove(p + CharsPos(), Chars, bytes);
  WriteLength(p, Count);
  if (FNullable) WriteIndicator(p, true);
}

const uint8_t* TZelStringType::CharsOf(const TZelDataValue& Value, int32_t& Count) const {
  // Every text a condition compares is read here: the places in the stored
  // form are worked out once, as IsNull, GetLength and CharsPos work them
  // out (no string type overrides those).
  const uint8_t* p = Form(Value);
  const int32_t indicator = IndicatorPos();
  // A missing form, or a cleared indicator, yields a null pointer and a count of 0; callers take a
  // null pointer to mean null or absent.
  if (!p || (indicator >= 0 && p[indicator] == 0)) {
    Count = 0;
    return nullptr;
  }
  const int32_t prefix = indicator == 0 ? 1 : 0;
  const int32_t sizeBytes = SizeByteCount();
  int32_t n = sizeBytes == 1   ? int32_t(TKxMemory::ReadUInt8(p, size_t(prefix)))
              : sizeBytes == 2 ? int32_t(TKxMemory::ReadUInt16(p, size_t(prefix)))
                               : TKxMemory::ReadInt32(p, size_t(prefix));
  n = std::clamp(n, 0, FMaxLength);
  const int32_t chars = prefix + sizeBytes;
  // The same bound by the owned buffer's size that GetLength applies.
  if (!IsReference(Value)) n = std::min(n, std::max(0, (Value.YSize() - chars) / CharSize()));
  Count = n;
  return p + chars;
}

// The default is an empty, non-null string, even for a nullable type.
void TZelStringType::GetDefault(TZelDataValue& Value) const { StoreChars(Value, nullptr, 0); }

// The result is a string of one zero character.
void TZelStringType::GetMaximum(TZelDataValue& Value) const {
  StoreChars(Value, nullptr, 0);
  GetMaximumFill(Value);
}

void TZelStringType::GetMinimum(TZelDataValue& Value) const {
  // Only a nullable type above level 3 has null as its minimum; every other type has the empty
  // string.
  if (FNullable && FLevel > 3) return SetNull(Value);
  StoreChars(Value, nullptr, 0);
}

// Appends one zero character unless the string already fills its room, so length 3 becomes length
// 4 with a zero fourth character.
void TZelStringType::GetMaximumFill(TZelDataValue& Value) const {
  int32_t n = GetLength(Value);
  if (n >= (IsReference(Value) ? ReferenceRoom(Value) : FMaxLength)) return;
  if (!IsReference(Value)) {
    PrepareOwned(Value);
    EnsureRoom(Value, n + 1);
  }
  uint8_t* p = Form(Value);
  std::memset(p + CharsPos() + n * CharSize(), 0, size_t(CharSize()));
  WriteLength(p, n + 1);
}

// Counts the bytes the current length occupies, not the bytes allocated.
int32_t TZelStringType::GetSize(const TZelDataValue& Value) const {
  return (FNullable ? 1 : 0) + SizeByteCount() + GetLength(Value) * CharSize();
}

// The indicator is not changed. Characters past the old length keep whatever the buffer held
// there; only bytes that EnsureRoom adds are zeroed.
void TZelStringType::SetLength(TZelDataValue& Value, int32_t Length) const {
  Length = std::clamp(Length, 0, IsReference(Value) ? ReferenceRoom(Value) : FMaxLength);
  if (!IsReference(Value)) {
    PrepareOwned(Value);
    EnsureRoom(Value, Length);
  }
  if (uint8_t* p = Form(Value)) WriteLength(p, Length);
}

void TZelStringType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const {
  // A reference is copied as a reference, pointer and known size alike, after Other is released;
  // an owned value is copied deeply through Assign.
  if (IsReference(Value)) {
    // A reference to the buffer Other owns: Other already holds the value,
    // and releasing Other would free what it is to refer to.
    if (&Other == &Value || (!IsReference(Other) && Form(Other) && Value.DataPtr() == Form(Other))) return;
    void* p = Value.DataPtr();
    int16_t word = Value.ColumnType;
    int32_t size = Value.YSize();
    DoneValue(Other);
    Other.ColumnType = word;
    Other.SetDataPtr(p);
    Other.SetYSize(size);
  } else {
    Assign(Other, Value, this);
  }
}

void TZelStringType::SetReference(TZelDataValue& Value, void* P) const {
  // Releases Value first so that an owned buffer is not left behind under the new pointer.
  DoneValue(Value);
  SetRef(Value, FColumnType, P);
}

void TZelStringType::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  if (&Value == &Other) return;
  void* p = Form(Other);
  // The size of the buffer referred to, when known (an owned buffer, or a
  // reference that knows it): writes through the reference stay inside it.
  int32_t size = p ? Other.YSize() : 0;
  DoneValue(Value);
  SetRef(Value, FColumnType, p);
  Value.SetYSize(size);
}

int32_t TZelStringType::ReferenceRoom(const TZelDataValue& Value) const {
  // A bounded form always has room for the maximum length; an unlimited one
  // has what its owner allocated, when the reference knows it.
  if (!IsUnlimited() || Value.YSize() <= 0) return FMaxLength;
  // An unlimited reference with YSize 100 and the characters at offset 5 has room for 95 Ansi
  // characters.
  return std::clamp((Value.YSize() - CharsPos()) / CharSize(), 0, FMaxLength);
}

bool TZelStringType::IsNull(const TZelDataValue& Value) const {
  if (!FNullable) return false;
  const uint8_t* p = Form(Value);
  // A nullable record with no string form counts as null; a non-nullable type is never null.
  if (!p) return true;
  return p[IndicatorPos()] == 0;
}

void TZelStringType::SetNull(TZelDataValue& Value) const {
  CheckNullable();
  PrepareOwned(Value);
  if (IsReference(Value)) {
    // A record field keeps its value bytes; only the indicator changes.
    if (uint8_t* p = Form(Value)) WriteIndicator(p, false);
    return;
  }
  // An owned value is given a buffer if it has none, then length 0 and a cleared indicator.
  EnsureRoom(Value, 0);
  uint8_t* p = Form(Value);
  WriteLength(p, 0);
  WriteIndicator(p, false);
}

const TZelDataType* TZelStringType::GetResultDataType(TZelDataUnaryOperator Op) const {
  // Only UPPER and LOWER have a result here, and it has this same type; any other operator gets
  // null.
  return Op == duoStringUpper || Op == duoStringLower ? this : nullptr;
}

void TZelStringType::CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                                   const TZelDataValue& Arg) const {
  // Applies UPPER or LOWER to Arg. This type's own kind picks the path: Ansi maps bytes under its
  // collation and code page, and wide maps UTF-16 through MapCaseW.
  if (Op != duoStringUpper && Op != duoStringLower)
    throw Exception(u"Cannot perform the operation on this data type.");
  bool null = ArgType->IsNull(Arg);
  bool upper = Op == duoStringUpper;
  // The argument is read before the result is touched: they may be one record.
  if (const TZelAnsiStringType* ansi = AsAnsi(this)) {
    AnsiString s;
    if (!null) s = MapCaseA(ansi->TextOf(ArgType, Arg), *ansi, upper);
    // A Result that refers to a field is released, so the mapped text is stored in a buffer of its
    // own rather than written into the field.
    if (IsReference(Result)) DoneValue(Result);
    if (null) return SetNull(Result);
    StoreChars(Result, s.data(), int32_t(s.size()));
  } else {
    String s;
    if (!null) {
      ArgType->GetWideString(Arg, s);
      s = MapCaseW(s, FLocaleId, upper);
    }
    if (IsReference(Result)) DoneValue(Result);
    if (null) return SetNull(Result);
    StoreChars(Result, s.data(), int32_t(s.size()));
  }
}

// ---- Ansi strings -------------------------------------------------------------------------

TZelAnsiStringType::TZelAnsiStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName,
                                       int32_t AMaxLength, bool ANullable)
    : TZelStringType(AColumnType, ALevel, ACollationName, AMaxLength, ANullable) {}

void TZelAnsiStringType::GetSqlName(String& Name) const {
  // A memo has no length or collation in its name, and a collation clause is added only when a
  // collation is named.
  if (FColumnType == ctMemo)
    Name = u"LONGVARCHAR";
  else if (!FCollationName.empty())
    Name = os::Format(u"VARCHAR(%d) COLLATE %s", FMaxLength, FCollationName);
  else
    Name = os::Format(u"VARCHAR(%d)", FMaxLength);
}

void TZelAnsiStringType::GetVrcName(String& Name) const { Name = u"String"; }

void TZelAnsiStringType::Assign(TZelDataValue& Value, const TZelDataValue& Other,
                                const TZelDataType* OtherType) const {
  // An empty source releases Value, unless Value is the source record itself.
  if (IsEmptyFor(Other, OtherType)) {
    if (&Value != &Other) DoneValue(Value);
    return;
  }
  if (OtherType->IsNull(Other)) return SetNull(Value);
  // When the code pages agree the raw bytes are copied. If Value and Other are the same record,
  // StoreChars copies the aliased bytes out before it reallocates.
  if (const TZelAnsiStringType* a = AsAnsi(OtherType); a && SameCodePage(a)) {
    int32_t n;
    const uint8_t* chars = a->CharsOf(Other, n);
    return StoreChars(Value, chars, n);
  }
  // Any other source is converted into this column's code page through TextOf.
  AnsiString s = TextOf(OtherType, Other);
  StoreChars(Value, s.data(), int32_t(s.size()));
}

void TZelAnsiStringType::SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const {
  StoreChars(Value, P, Length);
}

void TZelAnsiStringType::GetAnsiString(const TZelDataValue& Value, AnsiString& S) const {
  int32_t n;
  const uint8_t* p = CharsOf(Value, n);
  // A null or absent value gives an empty string.
  S.assign(reinterpret_cast<const char*>(p), p ? size_t(n) : 0);
}

char* TZelAnsiStringType::GetPAnsiChar(const TZelDataValue& Value) const {
  // Points at the characters without checking the indicator and without a terminator; use the
  // length alongside it.
  uint8_t* p = Form(Value);
  return p ? reinterpret_cast<char*>(p + CharsPos()) : nullptr;
}

std::string_view TZelAnsiStringType::CharsView(const TZelDataValue& Value) const {
  int32_t n;
  const uint8_t* p = CharsOf(Value, n);
  // The empty case views "", so data() is never null for the comparers that receive it.
  return p ? std::string_view(reinterpret_cast<const char*>(p), size_t(n)) : std::string_view("");
}

int TZelAnsiStringType::CodePage() const {
  // Uses the collation's code page when the platform supports it; otherwise falls back to the
  // process Ansi page.
  int codePage = CollationCodePage(FLocaleId);
  return os::IsSupportedCodePage(codePage) ? codePage : os::AnsiCodePage();
}

bool TZelAnsiStringType::SameCodePage(const TZelAnsiStringType* Other) const {
  // An equal locale settles it without looking up either page.
  return Other->FLocaleId == FLocaleId || Other->CodePage() == CodePage();
}

bool TZelAnsiStringType::MeetsByText(const TZelDataType* OtherType) const {
  // True for an Ansi type in another page and for any wide type: their text must travel as UTF-16.
  // Other types return false, so their own GetAnsiString bytes are used.
  if (const TZelAnsiStringType* a = AsAnsi(OtherType)) return !SameCodePage(a);
  return AsWide(OtherType) != nullptr;
}

AnsiString TZelAnsiStringType::TextOf(const TZelDataType* OtherType, const TZelDataValue& Other) const {
  // A null source gives an empty text.
  if (OtherType->IsNull(Other)) return AnsiString();
  if (MeetsByText(OtherType)) {
    String text;
    OtherType->GetWideString(Other, text);
    return os::StringToAnsi(text, CodePage());
  }
  AnsiString s;
  OtherType->GetAnsiString(Other, s);
  return s;
}

void TZelAnsiStringType::SetWideString(TZelDataValue& Value, const char16_t* P, int32_t Length) const {
  // A negative length is taken as 0. The count passed to StoreChars is in bytes of this page, and
  // StoreChars clamps it to the room.
  AnsiString a = os::StringToAnsi(std::u16string_view(P, size_t(std::max(Length, 0))), CodePage());
  StoreChars(Value, a.data(), int32_t(a.size()));
}

void TZelAnsiStringType::GetWideString(const TZelDataValue& Value, String& S) const {
  int32_t n;
  const uint8_t* p = CharsOf(Value, n);
  S = p ? os::AnsiToString(std::string_view(reinterpret_cast<const char*>(p), size_t(n)), CodePage()) : String();
}

void TZelAnsiStringType::SetAsWideString(TZelDataValue& Value, const String& S) const {
  std::u16string_view text(S);
  // Cuts the UTF-16 text to the maximum length before conversion: a VARCHAR(10) given 25
  // characters converts only the first 10.
  if (int64_t(text.size()) > FMaxLength) text = text.substr(0, size_t(FMaxLength));
  SetWideString(Value, text.data(), int32_t(text.size()));
}

bool TZelAnsiStringType::CanCompareTo(const TZelDataType* Other) const {
  // Only the Ansi kinds (ctString, ctMemo) are directly comparable here; wide kinds are not.
  return Other->ColumnType() == ctString || Other->ColumnType() == ctMemo;
}

int TZelAnsiStringType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                                  const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  // The caller's options are merged with the column's own collation options.
  const TStrCmpOptions options = TStrCmpOptions(Options | FStrCmpOptions);
  const TZelAnsiStringType* a = AsAnsi(OtherType);
  // Same page: bytes compared directly under this locale. The result is offset by 2, the same
  // offset used on every path below.
  if (a && SameCodePage(a)) return CompareStrLocaleA(CharsView(Value), a->CharsView(Other), options, FLocaleId) + 2;
  AnsiString otherChars;
  if (a || AsWide(OtherType)) {
    // By text: in this page's bytes when the page holds the other text, so
    // the order is the one this column sorts its own values by; else as
    // UTF-16, since no byte of this page stands for a letter it lacks.
    String otherText;
    OtherType->GetWideString(Other, otherText);
    // If this page cannot hold the other text, both sides are compared as UTF-16 instead.
    if (!os::TryStringToAnsi(otherText, CodePage(), otherChars)) {
      String text;
      GetWideString(Value, text);
      return CompareStrLocale(text, otherText, options, FLocaleId) + 2;
    }
  } else {
    // Non-string types give their Ansi text, which is compared as bytes of this page.
    OtherType->GetAnsiString(Other, otherChars);
  }
  return CompareStrLocaleA(CharsView(Value), otherChars, options, FLocaleId) + 2;
}

bool TZelAnsiStringType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // The base rules come first; failing them, an Ansi source converts implicitly only under the
  // same locale, and explicitly under any.
  if (TZelDataType::CanConvertFrom(Other, Explicitly)) return true;
  if (const TZelAnsiStringType* a = AsAnsi(Other)) return Explicitly || a->LocaleId() == FLocaleId;
  return false;
}

void TZelAnsiStringType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                                     const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  // When converting a record in place, the text goes into a temporary of this type first; Value is
  // then released and assigned from the temporary, so nothing is read from Value after it changes.
  if (&Value == &Other) {
    TZelValueGuard temp(this);
    Assign(temp.Value, Other, OtherType);
    DoneValue(Value);
    Assign(Value, temp.Value, this);
    return;
  }
  Assign(Value, Other, OtherType);
}

void TZelAnsiStringType::ConvertToString(const TZelDataValue& Value, String& S) const { GetWideString(Value, S); }

void TZelAnsiStringType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  TZelDataType::SetWideString(Value, S);
}

// A one-off match: the pattern is prepared without the ForManyTexts form and then matched once.
bool TZelAnsiStringType::Matches(const TZelDataValue& Value, const TZelDataValue& Pattern, char16_t AnyString,
                                 char16_t AnyChar, char16_t Escape, const TZelDataType* PatternType) const {
  if (IsNull(Value)) return false;
  LikePattern pattern;
  return PrepareLike(Pattern, PatternType, AnyString, AnyChar, Escape, pattern) && MatchesLike(Value, pattern);
}

bool TZelAnsiStringType::PrepareLike(const TZelDataValue& Pattern, const TZelDataType* PatternType,
                                     char16_t AnyString, char16_t AnyChar, char16_t Escape, LikePattern& Out,
                                     bool ForManyTexts) const {
  Out = LikePattern();
  // A null pattern returns false, which Matches takes as no match; Out is reset to an empty
  // pattern beforehand either way.
  if (PatternType->IsNull(Pattern)) return false;
  Out.AnyString = AnyString;
  Out.AnyChar = AnyChar;
  Out.Escape = Escape;
  AnsiString chars;
  if (MeetsByText(PatternType)) {
    PatternType->GetWideString(Pattern, Out.Text);
    // A letter this page lacks: match the texts, as CompareTo compares them.
    if (!os::TryStringToAnsi(Out.Text, CodePage(), chars)) {
      Out.ByText = true;
      return true;
    }
  } else {
    PatternType->GetAnsiString(Pattern, chars);
  }
  const int codePage = CodePage();
  // The wildcard and escape characters become single bytes of this page. One that converts to
  // nothing becomes 0.
  const char anyChar = PatternCharA(AnyChar, codePage), anyString = PatternCharA(AnyString, codePage),
             escape = PatternCharA(Escape, codePage);
  if (ForManyTexts) {
    // ForManyTexts hands the bytes to PrepareLikePatternA, so work on the pattern is done once for
    // many texts.
    PrepareLikePatternA(Out.Chars, chars, FLocaleId, FStrCmpOptions, anyChar, anyString, escape);
    return true;
  }
  // Matched once: as it stands, by the general matcher.
  Out.Chars.Chars = std::move(chars);
  Out.Chars.Locale = FLocaleId;
  Out.Chars.Options = FStrCmpOptions;
  Out.Chars.AnyChar = anyChar;
  Out.Chars.AnyString = anyString;
  Out.Chars.Escape = escape;
  return true;
}

bool TZelAnsiStringType::MatchesLike(const TZelDataValue& Value, const LikePattern& Pattern) const {
  if (IsNull(Value)) return false;
  // A ByText pattern matches the value as UTF-16 with the UTF-16 wildcards, as CompareTo does for
  // letters this page lacks.
  if (Pattern.ByText) {
    String text;
    GetWideString(Value, text);
    return StrMatchesPattern(text.data(), Pattern.Text.data(), int(text.size()), int(Pattern.Text.size()), FLocaleId,
                             FStrCmpOptions, Pattern.AnyChar, Pattern.AnyString, Pattern.Escape);
  }
  const std::string_view text = CharsView(Value);
  return MatchesLikePatternA(Pattern.Chars, text.data(), int(text.size()));
}

// Matches a raw stored form, such as a record field, without a value record. A ByText pattern
// wraps it in a temporary reference and goes through MatchesLike.
bool TZelAnsiStringType::MatchesLikeStored(const uint8_t* StoredForm, const LikePattern& Pattern) const {
  if (Pattern.ByText) {
    TZelDataValue stored;
    SetReference(stored, const_cast<uint8_t*>(StoredForm));
    return MatchesLike(stored, Pattern);
  }
  // What IsNull and CharsView read of a reference, without making one.
  if (FNullable && StoredForm[IndicatorPos()] == 0) return false;
  const int32_t length = TZelStringType::GetLength(static_cast<const void*>(StoredForm));
  return MatchesLikePatternA(Pattern.Chars, reinterpret_cast<const char*>(StoredForm + CharsPos()), length);
}

const TZelDataType* TZelAnsiStringType::GetSuperType(const TZelDataType* Other) const {
  // Between Ansi types the longer maximum wins; on a tie this type is kept.
  if (const TZelAnsiStringType* a = AsAnsi(Other)) return a->MaxLength() > FMaxLength ? Other : this;
  return TZelDataType::GetSuperType(Other);
}

// Only + of two Ansi types has a result type. A memo on either side gives an unlimited memo.
// Otherwise the lengths are summed and capped: VARCHAR(20000) + VARCHAR(20000) gives
// VARCHAR(32764). Level and collation come from this type.
const TZelDataType* TZelAnsiStringType::GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                              const TZelDataType* Type2) const {
  const TZelAnsiStringType* a = AsAnsi(Type1);
  const TZelAnsiStringType* b = AsAnsi(Type2);
  if (Op != dboPlus || !a || !b) return nullptr;
  bool nullable = a->Nullable() || b->Nullable();
  if (a->ColumnType() == ctMemo || b->ColumnType() == ctMemo)
    return GetStringType(ctMemo, nullable, FLevel, FCollationName, 0);
  int64_t length = std::min<int64_t>(int64_t(a->MaxLength()) + b->MaxLength(), 32764);
  return GetStringType(ctString, nullable, FLevel, FCollationName, int32_t(length));
}

void TZelAnsiStringType::CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                       const TZelDataValue& Value1, const TZelDataType* Type2,
                                       const TZelDataValue& Value2, const TZelDataType* ResultType,
                                       TZelDataValue& Result) const {
  if (Op != dboPlus) throw Exception(u"Cannot perform the operation on this data type.");
  // A null on either side makes the result null.
  if (Type1->IsNull(Value1) || Type2->IsNull(Value2)) return ResultType->SetNull(Result);
  // Joined in a buffer of its own first, so the result may be an operand;
  // a result that refers to a record field is made an owned value, since the
  // joined text need not fit that field.
  const TZelAnsiStringType* result = AsAnsi(ResultType);
  if (!result) result = this;
  // Both texts are converted into the result type's code page, or into this type's page when the
  // result type is not Ansi.
  AnsiString a = result->TextOf(Type1, Value1);
  a += result->TextOf(Type2, Value2);
  if (IsReference(Result)) ResultType->DoneValue(Result);
  ResultType->SetAnsiString(Result, a);
}

// ---- wide strings -------------------------------------------------------------------------

TZelWideStringType::TZelWideStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName,
                                       int32_t AMaxLength, bool ANullable)
    : TZelStringType(AColumnType, ALevel, ACollationName, AMaxLength, ANullable) {}

// The same as the main constructor with the level fixed at 1.
TZelWideStringType::TZelWideStringType(int16_t AColumnType, const String& ACollationName, int32_t AMaxLength,
                                       bool ANullable)
    : TZelStringType(AColumnType, 1, ACollationName, AMaxLength, ANullable) {}

void TZelWideStringType::GetSqlName(String& Name) const {
  // A wide memo has no length in its name.
  Name = FColumnType == ctWideMemo ? String(u"LONGVARWCHAR") : os::Format(u"VARWCHAR(%d)", FMaxLength);
}

void TZelWideStringType::GetVrcName(String& Name) const { Name = u"String"; }

void TZelWideStringType::Assign(TZelDataValue& Value, const TZelDataValue& Other,
                                const TZelDataType* OtherType) const {
  if (IsEmptyFor(Other, OtherType)) {
    if (&Value != &Other) DoneValue(Value);
    return;
  }
  if (OtherType->IsNull(Other)) return SetNull(Value);
  // A wide source's UTF-16 units are copied raw; any other type supplies its text through
  // GetWideString.
  if (const TZelWideStringType* w = AsWide(OtherType)) {
    int32_t n;
    const uint8_t* chars = w->CharsOf(Other, n);
    return StoreChars(Value, chars, n);
  }
  String s;
  OtherType->GetWideString(Other, s);
  StoreChars(Value, s.data(), int32_t(s.size()));
}

void TZelWideStringType::SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const {
  // The bytes are read in the process Ansi page, not in a collation's page; a negative length is
  // taken as 0.
  TZelDataType::SetWideString(Value, os::AnsiToString(std::string_view(P, size_t(std::max(Length, 0)))));
}

void TZelWideStringType::GetAnsiString(const TZelDataValue& Value, AnsiString& S) const {
  String w;
  GetWideString(Value, w);
  // Converts to the process Ansi page, not to a collation's page.
  S = os::StringToAnsi(w);
}

void TZelWideStringType::SetWideString(TZelDataValue& Value, const char16_t* P, int32_t Length) const {
  StoreChars(Value, P, Length);
}

// Copies the stored little-endian units as they are: 3 characters are 6 bytes. A null or absent
// value gives an empty string.
void TZelWideStringType::GetWideString(const TZelDataValue& Value, String& S) const {
  int32_t n;
  const uint8_t* p = CharsOf(Value, n);
  S.resize(p ? size_t(n) : 0);
  if (p && n > 0) std::memcpy(S.data(), p, size_t(n) * 2);
}

uint8_t* TZelWideStringType::GetCharPtr(const TZelDataValue& Value) const {
  uint8_t* p = Form(Value);
  // Points at the stored units. They need not be aligned for char16_t; CompareTo checks for that
  // before reading them in place.
  return p ? p + CharsPos() : nullptr;
}

bool TZelWideStringType::CanCompareTo(const TZelDataType* Other) const {
  // All four string kinds, Ansi included, are directly comparable with a wide string.
  int16_t c = Other->ColumnType();
  return c == ctString || c == ctMemo || c == ctWideString || c == ctWideMemo;
}

int TZelWideStringType::CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                                  const TZelDataType* OtherType) const {
  if (IsNull(Value) || OtherType->IsNull(Other)) return cmpNull;
  // Every row a condition compares a text column by comes here: a wide
  // text's characters are read where they are stored when they lie on a
  // character's boundary (a value of its own, a record's column at an even
  // place), and copied otherwise.
  struct Chars {
    // Inline room for up to 32 unaligned characters, so short texts are copied without a heap
    // allocation; Long takes longer ones and another type's text.
    char16_t Short[32];
    String Long;
  };
  const auto charsOf = [](const TZelWideStringType& Type, const TZelDataValue& V, Chars& Copy) {
    int32_t n = 0;
    const uint8_t* p = Type.CharsOf(V, n);
    if (p == nullptr || n <= 0) return std::u16string_view();
    if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
      return std::u16string_view(reinterpret_cast<const char16_t*>(p), size_t(n));
    char16_t* to = Copy.Short;
    if (size_t(n) > std::size(Copy.Short)) {
      Copy.Long.resize(size_t(n));
      to = Copy.Long.data();
    }
    std::memcpy(to, p, size_t(n) * sizeof(char16_t));
    return std::u16string_view(to, size_t(n));
  };
  Chars a, b;
  const std::u16string_view left = charsOf(*this, Value, a);
  std::u16string_view right;
  // Only this exact class is read where its characters are stored; any other type, including a
  // derived one, supplies its text through GetWideString.
  if (OtherType == this || typeid(*OtherType) == typeid(TZelWideStringType)) {
    right = charsOf(static_cast<const TZelWideStringType&>(*OtherType), Other, b);
  } else {
    OtherType->GetWideString(Other, b.Long);
    right = b.Long;
  }
  // Empty views pass u"" so the comparer never gets a null pointer. The result carries the same
  // offset of 2 as the Ansi comparisons.
  return CompareStrLocale(left.empty() ? u"" : left.data(), right.empty() ? u"" : right.data(), int(left.size()),
                          TStrCmpOptions(Options | FStrCmpOptions), FLocaleId, int(right.size())) +
         2;
}

bool TZelWideStringType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // Any string type, Ansi or wide, converts explicitly, and implicitly only under the same locale.
  if (auto* s = dynamic_cast<const TZelStringType*>(Other); s && (Explicitly || s->LocaleId() == FLocaleId))
    return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

void TZelWideStringType::ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other,
                                     const TZelDataType* OtherType) const {
  if (OtherType->IsNull(Other)) return SetNullOrDefault(this, Value);
  // As in the Ansi ConvertFrom, an in-place conversion goes through a temporary so nothing is read
  // from Value after it is released.
  if (&Value == &Other) {
    TZelValueGuard temp(this);
    Assign(temp.Value, Other, OtherType);
    DoneValue(Value);
    Assign(Value, temp.Value, this);
    return;
  }
  Assign(Value, Other, OtherType);
}

void TZelWideStringType::ConvertToString(const TZelDataValue& Value, String& S) const { GetWideString(Value, S); }

void TZelWideStringType::ConvertFromString(TZelDataValue& Value, const String& S) const {
  TZelDataType::SetWideString(Value, S);
}

bool TZelWideStringType::Matches(const TZelDataValue& Value, const TZelDataValue& Pattern, char16_t AnyString,
                                 char16_t AnyChar, char16_t Escape, const TZelDataType* PatternType) const {
  // Either side null means no match. Both sides are converted to UTF-16 on each call, with no
  // prepared pattern.
  if (IsNull(Value) || PatternType->IsNull(Pattern)) return false;
  String text, pattern;
  GetWideString(Value, text);
  PatternType->GetWideString(Pattern, pattern);
  return StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()), FLocaleId,
                           FStrCmpOptions, AnyChar, AnyString, Escape);
}

const TZelDataType* TZelWideStringType::GetSuperType(const TZelDataType* Other) const {
  // Against any string type, Ansi included, the longer maximum wins; on a tie this type is kept.
  if (auto* s = dynamic_cast<const TZelStringType*>(Other)) return s->MaxLength() > FMaxLength ? Other : this;
  return TZelDataType::GetSuperType(Other);
}

const TZelDataType* TZelWideStringType::GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                              const TZelDataType* Type2) const {
  auto* a = dynamic_cast<const TZelStringType*>(Type1);
  auto* b = dynamic_cast<const TZelStringType*>(Type2);
  if (Op != dboPlus || !a || !b) return nullptr;
  bool nullable = a->Nullable() || b->Nullable();
  auto unlimited = [](const TZelStringType* s) {
    return s->ColumnType() == ctMemo || s->ColumnType() == ctWideMemo;
  };
  // A memo of either kind on either side gives a wide memo. Otherwise the lengths are summed and
  // capped at 16382, the wide bound.
  if (unlimited(a) || unlimited(b)) return GetStringType(ctWideMemo, nullable, FLevel, FCollationName, 0);
  int64_t length = std::min<int64_t>(int64_t(a->MaxLength()) + b->MaxLength(), 16382);
  return GetStringType(ctWideString, nullable, FLevel, FCollationName, int32_t(length));
}

void TZelWideStringType::CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                       const TZelDataValue& Value1, const TZelDataType* Type2,
                                       const TZelDataValue& Value2, const TZelDataType* ResultType,
                                       TZelDataValue& Result) const {
  if (Op != dboPlus) throw Exception(u"Cannot perform the operation on this data type.");
  if (Type1->IsNull(Value1) || Type2->IsNull(Value2)) return ResultType->SetNull(Result);
  // Both operands are taken as UTF-16 whatever their types, so an Ansi operand is converted
  // through its own code page.
  String a, b;
  Type1->GetWideString(Value1, a);
  Type2->GetWideString(Value2, b);
  a += b;
  // A referencing Result is released so the joined text gets a buffer of its own rather than being
  // written into a field it may not fit.
  if (IsReference(Result)) ResultType->DoneValue(Result);
  ResultType->SetWideString(Result, a);
}

// ---- binaries ----------------------------------------------------------------------------

TZelBinaryType::TZelBinaryType(int16_t AColumnType, int16_t ALevel, int32_t AMaxLength, bool ANullable)
    : TZelDataType(AColumnType, ALevel, ANullable), FMaxLength(AMaxLength) {}

TZelDataTypeKey TZelBinaryType::GetKey() const {
  TZelDataTypeKey key = TZelDataType::GetKey();
  key.MaxLength = FMaxLength;
  return key;
}

int32_t TZelBinaryType::GetDataSize() const {
  // A blob occupies a 4-byte slot. A bytes field occupies its maximum plus 4 plus the indicator: a
  // nullable bytes field of 16 takes 21 bytes.
  if (FColumnType == ctBlob) return 4;
  return FMaxLength + 4 + (FNullable ? 1 : 0);
}

// Only a nullable bytes field carries a null byte; a blob never does.
bool TZelBinaryType::GetHasNullByte() const { return FColumnType == ctBytes && FNullable; }
void TZelBinaryType::GetSqlName(String& Name) const { Name = u"LONGVARBINARY"; }
void TZelBinaryType::GetVrcName(String& Name) const { Name = u"Blob"; }

// Reports the used length, not the allocated capacity.
int32_t TZelBinaryType::GetSize(const TZelDataValue& Value) const { return Value.BlobLength(); }

namespace {

bool HoldsBlob(const TZelDataValue& Value) {
  // Compares the whole type word, so a reference never counts: only an owned blob or bytes block
  // does.
  return !TZelDataType::IsReference(Value) && (Value.ColumnType == ctBlob || Value.ColumnType == ctBytes);
}

}  // namespace

// Writes two pieces one after the other as the new contents. Negative lengths are taken as 0, and
// a combined length beyond int32_t is refused as an allocation failure.
void TZelBinaryType::SetBytes(TZelDataValue& Value, const void* P1, int32_t L1, const void* P2, int32_t L2) const {
  L1 = std::max(L1, 0);
  L2 = std::max(L2, 0);
  int64_t total = int64_t(L1) + L2;
  if (total > INT32_MAX) throw std::bad_alloc();
  // A record that holds something else is released first; pieces that lie
  // in this record's own block are copied before the block may move.
  if (!HoldsBlob(Value) && !IsEmpty(Value)) DoneValue(Value);
  std::vector<uint8_t> copy;
  // Pieces inside the record's own block are gathered into a copy first, since the block may move
  // when it grows.
  if (HoldsBlob(Value) && (InRange(P1, Value.Blob(), size_t(Value.BlobSize())) ||
                           InRange(P2, Value.Blob(), size_t(Value.BlobSize())))) {
    copy.resize(size_t(total));
    if (L1) std::memcpy(copy.data(), P1, size_t(L1));
    if (L2) std::memcpy(copy.data() + L1, P2, size_t(L2));
    P1 = copy.data();
    L1 = int32_t(total);
    P2 = nullptr;
    L2 = 0;
  }
  Value.ColumnType = FColumnType;
  // Grows only, and allocates at least one byte, so an empty value still has a block.
  if (Value.BlobSize() < total || !Value.Blob()) {
    auto* p = static_cast<uint8_t*>(Reallocate(Value.Blob(), size_t(std::max<int64_t>(total, 1))));
    Value.SetBlob(p);
    Value.SetBlobSize(int32_t(std::max<int64_t>(total, 1)));
  }
  if (L1) std::memcpy(Value.Blob(), P1, size_t(L1));
  if (L2) std::memcpy(Value.Blob() + L1, P2, size_t(L2));
  Value.SetBlobLength(int32_t(total));
}

void TZelBinaryType::SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const {
  SetBytes(Value, P, Length, nullptr, 0);
}

void TZelBinaryType::GetAnsiString(const TZelDataValue& Value, AnsiString& S) const {
  if (HoldsBlob(Value) && Value.Blob())
    S.assign(reinterpret_cast<const char*>(Value.Blob()), size_t(Value.BlobLength()));
  else
    S.clear();
}

// An empty blob reads as null, so a zero-length value cannot be told apart from null.
bool TZelBinaryType::IsNull(const TZelDataValue& Value) const { return !HoldsBlob(Value) || Value.BlobLength() == 0; }

// An owned block is kept for reuse; only its used length drops to 0.
void TZelBinaryType::SetNull(TZelDataValue& Value) const {
  CheckNullable();
  if (!HoldsBlob(Value)) DoneValue(Value);
  Value.ColumnType = FColumnType;
  Value.SetBlobLength(0);
}

// Assigning a record to itself does nothing. Only an owned blob's bytes are copied; a non-null
// Other of another kind leaves Value as it was.
void TZelBinaryType::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  if (&Value == &Other) return;
  if (IsEmptyFor(Other, OtherType)) return DoneValue(Value);
  if (OtherType->IsNull(Other)) return SetNull(Value);
  if (HoldsBlob(Other)) SetBytes(Value, Other.Blob(), Other.BlobLength(), nullptr, 0);
}

void TZelBinaryType::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const { Assign(Other, Value, this); }

bool TZelBinaryType::CanConvertFrom(const TZelDataType* Other, bool Explicitly) const {
  // Any binary type converts to any other binary type; everything else is left to the base rules.
  if (dynamic_cast<const TZelBinaryType*>(Other)) return true;
  return TZelDataType::CanConvertFrom(Other, Explicitly);
}

const TZelDataType* TZelBinaryType::GetSuperType(const TZelDataType* Other) const {
  // The longer maximum wins; on a tie this type is kept.
  if (auto* b = dynamic_cast<const TZelBinaryType*>(Other)) return b->FMaxLength > FMaxLength ? Other : this;
  return TZelDataType::GetSuperType(Other);
}

// ---- relation ---------------------------------------------------------------------------

TZelRelationType::TZelRelationType(int16_t ALevel, bool ANullable) : TZelDataType(ctRelation, ALevel, ANullable) {}

// The SQL and variant names are both the word Relation.
void TZelRelationType::GetSqlName(String& Name) const { Name = u"Relation"; }
void TZelRelationType::GetVrcName(String& Name) const { Name = u"Relation"; }
