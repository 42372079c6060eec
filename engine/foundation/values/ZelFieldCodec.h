// The record field codec: the one place that knows how a column value is laid
// out in its byte range of a record buffer.
//
// A table record is a flat byte buffer; each column owns the bytes
// Offset .. Offset + Size - 1. Records go to disk exactly as written here, so
// every byte position below is part of the table file format.
//
// Conventions shared by every routine:
//   - `Size` is the whole field, the indicator byte included.
//   - `HasIndicator` says the field carries a null indicator byte (1 = value
//     present, 0 = null). At table level 6 and above it is the field's first
//     byte and the value follows it; below level 6 it is the field's last
//     byte (offset + size - 1) and the value starts at the field's first byte.
//     The one exception is the character column (code 0), whose character is
//     always the first byte and whose indicator is always the last.
//   - Numbers are little-endian; no alignment is assumed.
//   - Readers answer true when the field holds a value, false when it is null.
//   - Writers always write the value bytes after the indicator, also for a
//     null (callers pass an empty or zero value then).
//
// Value forms by column code (value bytes, without the indicator):
//    0  one 8-bit character (OEM at levels 0 and 1)              1
//    1  size - indicator = 1: one character (0 = empty text);
//       up to 256: 1-byte length + characters;
//       above 256: 2-byte length + characters                    1 / 1+n / 2+n
//    2  signed 16-bit                                             2
//    3  IEEE 754 double                                           8
//    4, 5, 8  one byte (8: 0 = null)                              1
//    6  packed date (0 = null)                                    4
//    7, 11, 19  reference into the memo or blob store (0 = none) 4
//    9, 10, 16  signed 32-bit (9, 10: 0 = null when nullable)     4
//   13  by field size: 2-3 minutes (16-bit), 4-5 milliseconds
//       (32-bit), 8-9 100-ns ticks (64-bit) since midnight        2, 4, 8
//   17  packed date, then milliseconds (all zero = null)          8
//   18  2-byte character count + UTF-16 characters                2 + 2n
//   20  signed 64-bit                                             8
//   21  the GUID's 16 bytes in memory order                       16
//
// Readers never read outside the field: a stored length larger than the
// field's room (a damaged record) is taken as the room.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/KxUtils.h"
#include "platform/os/OsString.h"

// ---- readers ----------------------------------------------------------------

// Code 1. A null leaves Value untouched.
bool ReadFieldAnsiString(const void* Buffer, int32_t Offset, int32_t Size, AnsiString& Value, int Level,
                         bool HasIndicator);
// Code 1 without copying: P points at the characters inside Buffer, Count is
// their number (a one-character field counts 1 unless its character is 0).
// A null gives P at the characters and Count 0.
bool ReadFieldAnsiPtr(const void* Buffer, int32_t Offset, int32_t Size, const char*& P, int32_t& Count,
                      int Level, bool HasIndicator);
// Code 0: the character, translated from OEM at levels 0 and 1; 0 when null.
bool ReadFieldAnsiChar(const void* Buffer, int32_t Offset, int32_t Size, char& Value, int Level,
                       bool HasIndicator);
// 0 when null.
bool ReadFieldDouble(const void* Buffer, int32_t Offset, int32_t Size, double& Value, int Level,
                     bool HasIndicator);
// Null when the indicator says so or the byte is 0 (Value is 0 then).
bool ReadFieldEnum(const void* Buffer, int32_t Offset, int32_t Size, uint8_t& Value, int Level,
                   bool HasIndicator);
// The all-zero GUID when null.
bool ReadFieldGuid(const void* Buffer, int32_t Offset, int32_t Size, zel::TGUID& Value, int Level,
                   bool HasIndicator);
bool ReadFieldInt16(const void* Buffer, int32_t Offset, int32_t Size, int16_t& Value, int Level,
                    bool HasIndicator);
bool ReadFieldInt32(const void* Buffer, int32_t Offset, int32_t Size, int32_t& Value, int Level,
                    bool HasIndicator);
bool ReadFieldInt64(const void* Buffer, int32_t Offset, int32_t Size, int64_t& Value, int Level,
                    bool HasIndicator);
bool ReadFieldUInt8(const void* Buffer, int32_t Offset, int32_t Size, uint8_t& Value, int Level,
                    bool HasIndicator);
// A link has no indicator byte: with HasIndicator (the column is nullable)
// the value 0 counts as null.
bool ReadFieldLink(const void* Buffer, int32_t Offset, int32_t Size, int32_t& Value, int Level,
                   bool HasIndicator);
// Code 13 as 100-ns ticks, by the field size (minutes, milliseconds or
// ticks). A size of no time form leaves Value untouched and answers whether
// the indicator allows a value.
bool ReadFieldTicks(const void* Buffer, int32_t Offset, int32_t Size, int64_t& Value, int Level,
                    bool HasIndicator);
// Present only when the indicator allows it and date or time is not 0; a
// null by the indicator gives the zero stamp.
bool ReadFieldTimeStamp(const void* Buffer, int32_t Offset, int32_t Size, TZelTimeStamp& Value, int Level,
                        bool HasIndicator);
// Code 18. A null leaves Value untouched.
bool ReadFieldWideString(const void* Buffer, int32_t Offset, int32_t Size, String& Value, int Level,
                         bool HasIndicator);
// Code 18 without copying: P points at the first UTF-16 code unit (not
// aligned; copy it out bytewise), Count is the character count. A null
// gives Count 0.
bool ReadFieldWidePtr(const void* Buffer, int32_t Offset, int32_t Size, const uint8_t*& P, int32_t& Count,
                      int Level, bool HasIndicator);

// ---- writers ----------------------------------------------------------------

// Code 1: the text is cut to the field's room; the bytes after it stay.
void WriteFieldAnsiString(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, std::string_view Value,
                          int Level, bool HasIndicator);
// Code 0: the character (to OEM at levels 0 and 1) at the first byte, the
// indicator at the last.
void WriteFieldAnsiChar(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, char Value, int Level,
                        bool HasIndicator);
void WriteFieldDouble(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, double Value, int Level,
                      bool HasIndicator);
void WriteFieldGuid(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, const zel::TGUID& Value,
                    int Level, bool HasIndicator);
void WriteFieldInt16(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int16_t Value, int Level,
                     bool HasIndicator);
void WriteFieldInt32(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int32_t Value, int Level,
                     bool HasIndicator);
void WriteFieldInt64(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int64_t Value, int Level,
                     bool HasIndicator);
void WriteFieldUInt8(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, uint8_t Value, int Level,
                     bool HasIndicator);
// 0 for a null, else the value; never an indicator byte.
void WriteFieldLink(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int32_t Value, int Level,
                    bool HasIndicator);
// A time in ticks stored by the field size: whole minutes (2-3 bytes),
// milliseconds (4-5) or ticks (8-9); any other size gets only the indicator.
void WriteFieldTicks(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, int64_t Value, int Level,
                     bool HasIndicator);
// A null without an indicator is written as date 0 and time 0.
void WriteFieldTimeStamp(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, const TZelTimeStamp& Value,
                         int Level, bool HasIndicator);
// Code 18: cut to (Size - 2) div 2 characters, (Size - 3) div 2 with an
// indicator.
void WriteFieldWideString(void* Buffer, int32_t Offset, int32_t Size, bool IsNull, std::u16string_view Value,
                          int Level, bool HasIndicator);

// ---- null handling without a value ---------------------------------------------

// With an indicator: its byte is 0. Without: codes 6, 7, 10, 11, 19 when the
// 32-bit value is 0, code 8 when the byte is 0, code 17 when date and time are
// both 0; any other code is never null.
bool IsFieldNull(const void* Buffer, int16_t ColumnType, int32_t Offset, int Level, bool HasIndicator,
                 int32_t Size);
// With an indicator: its byte becomes 0 and the value bytes stay. Without:
// codes 6, 9, 10 get a 32-bit 0, code 8 a zero byte, code 17 a 64-bit 0;
// other codes are left unchanged.
void SetFieldNull(void* Buffer, int32_t Offset, int32_t Size, int Level, bool HasIndicator, int16_t ColumnType);

namespace zel::codec {

// Where the value of a field starts and where its indicator sits (-1 when
// the field has none), following the level rule above.
int32_t ValueOffset(int32_t Offset, int Level, bool HasIndicator);
int32_t IndicatorOffset(int32_t Offset, int32_t Size, int Level, bool HasIndicator);
// Bytes left for the value.
inline int32_t ValueRoom(int32_t Size, bool HasIndicator) { return HasIndicator ? Size - 1 : Size; }

}  // namespace zel::codec
