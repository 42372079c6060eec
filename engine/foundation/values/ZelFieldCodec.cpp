/*
 * Reads and writes one field value at a given offset and size in a record buffer, and tests or
 * sets its null state. A field may carry an indicator byte: from table level 6 on it comes first
 * and the value follows it, below level 6 it is the field's last byte, and a character column
 * keeps it last at every level. Each reader first checks the indicator and answers false for null,
 * then reads at ValueOffset; each writer sets the indicator first and then stores the value.
 * String counts read from the buffer are clipped to the room the field has, so a damaged count
 * never reaches past the field.
 */
#include "engine/foundation/values/ZelFieldCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxStrUtils.h"

namespace zel::codec {

// The value moves one byte on only when the indicator leads, which is from level 6 on; below that
// the indicator trails and the value starts at Offset.
int32_t ValueOffset(int32_t Offset, int Level, bool HasIndicator) {
  return HasIndicator && Level >= 6 ? Offset + 1 : Offset;
}

// For example, Offset 10 and Size 9: level 6 gives 10, level 5 gives 18, and no indicator gives
// -1.
int32_t IndicatorOffset(int32_t Offset, int32_t Size, int Level, bool HasIndicator) {
  if (!HasIndicator) return -1;
  return Level >= 6 ? Offset : Offset + Size - 1;
}

}  // namespace zel::codec

namespace {

using zel::codec::IndicatorOffset;
using zel::codec::ValueOffset;
using zel::codec::ValueRoom;

const uint8_t* Bytes(const void* Buffer) { return static_cast<const uint8_t*>(Buffer); }
uint8_t* Bytes(void* Buffer) { return static_cast<uint8_t*>(Buffer); }

// False when the field has an indicator that says null.
bool IndicatorAllows(const void* Buffer, int32_t Offset, int32_t Size, int Level, bool HasIndicator) {
  // A negative offset means the field has no indicator, so it always counts as present here; types
  // without an indicator mark null in their value instead (see IsFieldNull).
  int32_t at = IndicatorOffset(Offset, Size, Level, HasIndicator);
  return at < 0 || Bytes(Buffer)[at] != 0;
}

void WriteIndicator(void* Buffer, int32_t Offset, int32_t Size, int Level, bool HasIndicator, bool IsNull) {
  int32_t at = IndicatorOffset(Offset, Size, Level, HasIndicator);
  // The indicator stores 0 for null and 1 for a value; readers take any nonzero byte as a value.
  if (at >= 0) Bytes(Buffer)[at] = IsNull ? 0 : 1;
}

// The character column keeps its character first at every level, so its
// indicator is always the last byte.
int32_t CharIndicatorOffset(int32_t Offset, int32_t Size, bool HasIndicator) {
  return HasIndicator ? Offset + Size - 1 : -1;
}

// The three string forms of code 1, chosen by the room the value has.
struct AnsiForm {
  int32_t PrefixWidth;  // 0 for the one-character form
  int32_t Capacity;     // characters that fit
};

// Room 1 or less is the bare one-character form (a negative room holds nothing). Up to 256 the
// count takes one byte: room 11 gives capacity 10. Beyond that the count takes two bytes and is
// capped at what a uint16 holds: room 300 gives capacity 298.
AnsiForm AnsiFormOf(int32_t Room) {
  if (Room <= 1) return {0, Room < 0 ? 0 : Room};
  if (Room <= 256) return {1, Room - 1};
  return {2, std::min<int32_t>(Room - 2, 65535)};
}

// Locates the characters of a code-1 field and their stored count, cut to
// the field's room.
void LocateAnsi(const void* Buffer, int32_t Offset, int32_t Size, int Level, bool HasIndicator,
                const char*& P, int32_t& Count) {
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  AnsiForm form = AnsiFormOf(ValueRoom(Size, HasIndicator));
  // P is set before the count is known, so ReadFieldAnsiPtr can hand it back even for a null
  // field.
  P = reinterpret_cast<const char*>(Bytes(Buffer) + v + form.PrefixWidth);
  switch (form.PrefixWidth) {
    case 0:
      // The one-character form has no count: a zero byte means empty, anything else one character.
      Count = form.Capacity > 0 && P[0] != 0 ? 1 : 0;
      break;
    case 1:
      Count = std::min<int32_t>(TKxMemory::ReadUInt8(Buffer, v), form.Capacity);
      break;
    default:
      Count = std::min<int32_t>(TKxMemory::ReadUInt16(Buffer, v), form.Capacity);
      break;
  }
}

}  // namespace

// ---- readers ----------------------------------------------------------------

bool ReadFieldAnsiString(const void* Buffer, int32_t Offset, int32_t Size, AnsiString& Value, int Level,
                         bool HasIndicator) {
  // A null field returns false and leaves Value as it was passed in.
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) return false;
  const char* p;
  int32_t count;
  LocateAnsi(Buffer, Offset, Size, Level, HasIndicator, p, count);
  Value.assign(p, size_t(count));
  return true;
}

bool ReadFieldAnsiPtr(const void* Buffer, int32_t Offset, int32_t Size, const char*& P, int32_t& Count,
                      int Level, bool HasIndicator) {
  // Locating comes first so P always points into the field; only Count is reset to 0 for null.
  LocateAnsi(Buffer, Offset, Size, Level, HasIndicator, P, Count);
  if (IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) return true;
  Count = 0;
  return false;
}

bool ReadFieldAnsiChar(const void* Buffer, int32_t Offset, int32_t Size, char& Value, int Level,
                       bool HasIndicator) {
  // The character sits at Offset at every level and its indicator is the field's last byte, so the
  // level-dependent offsets do not apply.
  int32_t at = CharIndicatorOffset(Offset, Size, HasIndicator);
  if (at >= 0 && Bytes(Buffer)[at] == 0) {
    Value = 0;
    return false;
  }
  uint8_t c = Bytes(Buffer)[Offset];
  // At level 1 and below the byte is stored in the OEM code page; WriteFieldAnsiChar converts the
  // other way.
  if (Level <= 1) c = OemToAnsiChar(c);
  Value = char(c);
  return true;
}

bool ReadFieldDouble(const void* Buffer, int32_t Offset, int32_t Size, double& Value, int Level,
                     bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadDouble(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldEnum(const void* Buffer, int32_t Offset, int32_t Size, uint8_t& Value, int Level,
                   bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadUInt8(Buffer, ValueOffset(Offset, Level, HasIndicator));
  // An enumeration byte of 0 counts as no value, so the result is false for it even when the
  // indicator says present.
  return Value != 0;
}

bool ReadFieldGuid(const void* Buffer, int32_t Offset, int32_t Size, zel::TGUID& Value, int Level,
                   bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = zel::TGUID{};
    return false;
  }
  Value = TKxMemory::ReadGuid(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldInt16(const void* Buffer, int32_t Offset, int32_t Size, int16_t& Value, int Level,
                    bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadInt16(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldInt32(const void* Buffer, int32_t Offset, int32_t Size, int32_t& Value, int Level,
                    bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadInt32(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldInt64(const void* Buffer, int32_t Offset, int32_t Size, int64_t& Value, int Level,
                    bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadInt64(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldUInt8(const void* Buffer, int32_t Offset, int32_t Size, uint8_t& Value, int Level,
                    bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  Value = TKxMemory::ReadUInt8(Buffer, ValueOffset(Offset, Level, HasIndicator));
  return true;
}

bool ReadFieldLink(const void* Buffer, int32_t Offset, int32_t Size, int32_t& Value, int Level,
                   bool HasIndicator) {
  // Link values use no indicator byte; the int32 sits at Offset, and with HasIndicator set a 0
  // means null.
  Value = TKxMemory::ReadInt32(Buffer, Offset);
  return !(HasIndicator && Value == 0);
}

bool ReadFieldTicks(const void* Buffer, int32_t Offset, int32_t Size, int64_t& Value, int Level,
                    bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = 0;
    return false;
  }
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  // The width follows Size, where the odd sizes are the even ones plus an indicator byte. 2 bytes
  // hold minutes and 4 hold milliseconds, both scaled up to ticks; 8 bytes hold ticks as they are.
  // Any other size leaves Value as passed in and still returns true.
  switch (Size) {
    case 2:
    case 3:
      Value = int64_t(TKxMemory::ReadInt16(Buffer, v)) * kTicksPerMinute;
      break;
    case 4:
    case 5:
      Value = int64_t(TKxMemory::ReadInt32(Buffer, v)) * kTicksPerMs;
      break;
    case 8:
    case 9:
      Value = TKxMemory::ReadInt64(Buffer, v);
      break;
    default:
      break;
  }
  return true;
}

bool ReadFieldTimeStamp(const void* Buffer, int32_t Offset, int32_t Size, TZelTimeStamp& Value, int Level,
                        bool HasIndicator) {
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Value = TZelTimeStamp{};
    return false;
  }
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  Value.Date = TKxMemory::ReadInt32(Buffer, v);
  Value.Time = TKxMemory::ReadInt32(Buffer, v + 4);
  // A stored date and time of both 0 reads as no value even when the indicator says present; this
  // is the mark WriteFieldTimeStamp leaves for null without an indicator.
  return Value.Date != 0 || Value.Time != 0;
}

bool ReadFieldWidePtr(const void* Buffer, int32_t Offset, int32_t Size, const uint8_t*& P, int32_t& Count,
                      int Level, bool HasIndicator) {
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  // The two-byte unit count comes first, so the characters start two bytes past the value offset.
  P = Bytes(Buffer) + v + 2;
  if (!IndicatorAllows(Buffer, Offset, Size, Level, HasIndicator)) {
    Count = 0;
    return false;
  }
  // Room 22 leaves 20 bytes after the count, which is 10 units; a room below 2 gives 0.
  int32_t capacity = std::max<int32_t>((ValueRoom(Size, HasIndicator) - 2) / 2, 0);
  Count = std::min<int32_t>(TKxMemory::ReadUInt16(Buffer, v), capacity);
  return true;
}

bool ReadFieldWideString(const void* Buffer, int32_t Offset, int32_t Size, String& Value, int Level,
                         bool HasIndicator) {
  const uint8_t* p;
  int32_t count;
  // A null field returns false and leaves Value untouched.
  if (!ReadFieldWidePtr(Buffer, Offset, Size, p, count, Level, HasIndicator)) return false;
  Value.resize(size_t(count));
  // Units are read one by one in stored byte order, low byte first, whatever the host's order.
  for (int32_t i = 0; i < count; ++i) Value[size_t(i)] = char16_t(TKxMemory::ReadUInt16(p, size_t(2 * i)));
  return true;
}

// ---- writers ----------------------------------------------------------------

void WriteFieldAnsiString(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, std::string_view Value,
                          int Level, bool HasIndicator) {
  // The indicator is written even for null, and the value bytes after it are still written.
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  AnsiForm form = AnsiFormOf(ValueRoom(Size, HasIndicator));
  // Longer text is cut to capacity without an error: room 11 stores at most 10 characters. Bytes
  // past the count keep whatever they held before.
  int32_t count = std::min<int32_t>(int32_t(std::min<size_t>(Value.size(), INT32_MAX)), form.Capacity);
  switch (form.PrefixWidth) {
    case 0:
      // The one-character form stores only the first character, or 0 for empty text; there is no
      // count.
      if (form.Capacity > 0) Bytes(Buffer)[v] = Value.empty() ? 0 : uint8_t(Value[0]);
      return;
    case 1:
      TKxMemory::WriteUInt8(Buffer, v, uint8_t(count));
      break;
    default:
      TKxMemory::WriteUInt16(Buffer, v, uint16_t(count));
      break;
  }
  if (count > 0) std::memcpy(Bytes(Buffer) + v + form.PrefixWidth, Value.data(), size_t(count));
}

void WriteFieldAnsiChar(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, char Value, int Level,
                        bool HasIndicator) {
  uint8_t c = uint8_t(Value);
  // At level 1 and below the character is converted to OEM; its indicator stays the field's last
  // byte.
  if (Level <= 1) c = AnsiToOemChar(c);
  Bytes(Buffer)[Offset] = c;
  int32_t at = CharIndicatorOffset(Offset, Size, HasIndicator);
  if (at >= 0) Bytes(Buffer)[at] = IsNull ? 0 : 1;
}

void WriteFieldDouble(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, double Value, int Level,
                      bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  // The value is written whether or not the field is null; readers ignore it when the indicator
  // says null.
  TKxMemory::WriteDouble(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldGuid(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, const zel::TGUID& Value,
                    int Level, bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  TKxMemory::WriteGuid(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldInt16(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int16_t Value, int Level,
                     bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  TKxMemory::WriteInt16(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldInt32(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int32_t Value, int Level,
                     bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  TKxMemory::WriteInt32(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldInt64(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int64_t Value, int Level,
                     bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  TKxMemory::WriteInt64(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldUInt8(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, uint8_t Value, int Level,
                     bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  TKxMemory::WriteUInt8(Buffer, ValueOffset(Offset, Level, HasIndicator), Value);
}

void WriteFieldLink(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int32_t Value, int Level,
                    bool HasIndicator) {
  // Null is stored as 0, the only null mark a link has; no indicator byte is written.
  TKxMemory::WriteInt32(Buffer, Offset, IsNull ? 0 : Value);
}

void WriteFieldTicks(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int64_t Value, int Level,
                     bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  // The chosen width must match ReadFieldTicks. Division truncates: ticks below one minute store 0
  // minutes in the 2-byte form.
  switch (Size) {
    case 2:
    case 3:
      TKxMemory::WriteInt16(Buffer, v, int16_t(Value / kTicksPerMinute));
      break;
    case 4:
    case 5:
      TKxMemory::WriteInt32(Buffer, v, int32_t(Value / kTicksPerMs));
      break;
    case 8:
    case 9:
      TKxMemory::WriteInt64(Buffer, v, Value);
      break;
    default:
      break;
  }
}

void WriteFieldTimeStamp(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, const TZelTimeStamp& Value,
                         int Level, bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  // Only a field without an indicator needs zeros for null, because zero date and time are then
  // its only null mark; with an indicator the given value is stored anyway.
  bool zero = IsNull && !HasIndicator;
  TKxMemory::WriteInt32(Buffer, v, zero ? 0 : Value.Date);
  TKxMemory::WriteInt32(Buffer, v + 4, zero ? 0 : Value.Time);
}

void WriteFieldWideString(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, std::u16string_view Value,
                          int Level, bool HasIndicator) {
  WriteIndicator(Buffer, Offset, Size, Level, HasIndicator, IsNull);
  int32_t v = ValueOffset(Offset, Level, HasIndicator);
  // Room 22 gives 10 units. The clamp to 65535 keeps the count within the two-byte prefix, and a
  // room below 2 gives 0.
  int32_t capacity = std::clamp<int32_t>((ValueRoom(Size, HasIndicator) - 2) / 2, 0, 65535);
  int32_t count = int32_t(std::min<size_t>(Value.size(), size_t(capacity)));
  TKxMemory::WriteUInt16(Buffer, v, uint16_t(count));
  // The units are stored low byte first: on such a host they go over as
  // they are, in one copy (every text a data set posts passes here).
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0) std::memcpy(static_cast<uint8_t*>(Buffer) + v + 2, Value.data(), size_t(count) * 2);
  } else {
    for (int32_t i = 0; i < count; ++i) TKxMemory::WriteUInt16(Buffer, v + 2 + 2 * i, Value[size_t(i)]);
  }
}

// ---- null handling without a value ---------------------------------------------

bool IsFieldNull(const void* Buffer, int16_t ColumnType, int32_t Offset, int Level, bool HasIndicator,
                 int32_t Size) {
  if (HasIndicator) {
    // A character column's indicator is its last byte at every level, so code 0 takes that offset.
    int32_t at = ColumnType == 0 ? CharIndicatorOffset(Offset, Size, true)
                                 : IndicatorOffset(Offset, Size, Level, true);
    return Bytes(Buffer)[at] == 0;
  }
  // Without an indicator only these codes can be null: an int32 of 0 for codes 6, 7, 10, 11 and
  // 19, a zero byte for code 8, and two zero int32 values for code 17; every other code never
  // reads as null.
  switch (ColumnType) {
    case 6:
    case 7:
    case 10:
    case 11:
    case 19:
      return TKxMemory::ReadInt32(Buffer, Offset) == 0;
    case 8:
      return Bytes(Buffer)[Offset] == 0;
    case 17:
      return TKxMemory::ReadInt32(Buffer, Offset) == 0 && TKxMemory::ReadInt32(Buffer, Offset + 4) == 0;
    default:
      return false;
  }
}

// With an indicator only that byte is cleared and the value bytes stay as they were.
void SetFieldNull(void* Buffer, int32_t Offset, int32_t Size, int Level, bool HasIndicator, int16_t ColumnType) {
  if (HasIndicator) {
    int32_t at = ColumnType == 0 ? CharIndicatorOffset(Offset, Size, true)
                                 : IndicatorOffset(Offset, Size, Level, true);
    Bytes(Buffer)[at] = 0;
    return;
  }
  // Without an indicator null is written into the value itself for codes 6, 9, 10, 8 and 17; any
  // other code is left unchanged.
  switch (ColumnType) {
    case 6:
    case 9:
    case 10:
      TKxMemory::WriteInt32(Buffer, Offset, 0);
      break;
    case 8:
      Bytes(Buffer)[Offset] = 0;
      break;
    case 17:
      TKxMemory::WriteInt64(Buffer, Offset, 0);
      break;
    default:
      break;
  }
}
