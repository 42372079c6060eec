// Three small groups of stateless utilities the rest of the engine leans on:
//
// - `TKxMemory`: typed reads and writes at a byte offset inside an untyped
//   buffer (record buffers, pages, headers). Every access copies bytes, so
//   offsets need no alignment, and every number is little-endian whatever
//   the host. Nothing checks bounds: callers pass offsets and sizes inside
//   their buffers.
// - File names split into directory, base name and extension, and composed
//   back.
// - The identifier rule for tables of level 3 and below: a check and a
//   repair.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "platform/os/OsString.h"

class TKxMemory {
 public:
  TKxMemory() = delete;

  // A block from the C heap; zero-filled when Init is set. Raises
  // std::bad_alloc when the heap is exhausted.
  static void* AllocMemory(size_t Size, bool Init);
  static void FreeMemory(void*& P);
  static void ReallocMemory(void*& P, size_t Size);

  // Size bytes from Source + SourceOffset to Dest + DestOffset (the ranges
  // may overlap).
  static void Copy(const void* Source, size_t SourceOffset, size_t Size, size_t DestOffset, void* Dest);
  // Size bytes of Source starting at SourceOffset to Dest.
  static void Copy(const std::vector<uint8_t>& Source, size_t SourceOffset, void* Dest, size_t Size);
  static void Fill(void* P, size_t Offset, uint8_t Byte, size_t Count);

  // The typed readers and writers sit on the hottest paths of the engine
  // (page slots, record fields, tree items): they are inline.
  static int8_t ReadInt8(const void* P, size_t Offset) { return int8_t(*At(P, Offset)); }
  static uint8_t ReadUInt8(const void* P, size_t Offset) { return *At(P, Offset); }
  static int16_t ReadInt16(const void* P, size_t Offset) { return int16_t(LoadLE<uint16_t>(P, Offset)); }
  static uint16_t ReadUInt16(const void* P, size_t Offset) { return LoadLE<uint16_t>(P, Offset); }
  static int32_t ReadInt32(const void* P, size_t Offset) { return int32_t(LoadLE<uint32_t>(P, Offset)); }
  static uint32_t ReadUInt32(const void* P, size_t Offset) { return LoadLE<uint32_t>(P, Offset); }
  static int64_t ReadInt64(const void* P, size_t Offset) { return int64_t(LoadLE<uint64_t>(P, Offset)); }
  static double ReadDouble(const void* P, size_t Offset) { return std::bit_cast<double>(LoadLE<uint64_t>(P, Offset)); }
  static zel::TGUID ReadGuid(const void* P, size_t Offset);
  // 6 bytes in the 48-bit real format: exponent byte (bias 129, 0 = zero),
  // then 39 mantissa bits and the sign in the top bit of the last byte.
  static double ReadReal48(const void* P, size_t Offset);

  static void WriteInt8(void* P, size_t Offset, int8_t Value) { *At(P, Offset) = uint8_t(Value); }
  static void WriteUInt8(void* P, size_t Offset, uint8_t Value) { *At(P, Offset) = Value; }
  static void WriteInt16(void* P, size_t Offset, int16_t Value) { StoreLE<uint16_t>(P, Offset, uint16_t(Value)); }
  static void WriteUInt16(void* P, size_t Offset, uint16_t Value) { StoreLE<uint16_t>(P, Offset, Value); }
  static void WriteInt32(void* P, size_t Offset, int32_t Value) { StoreLE<uint32_t>(P, Offset, uint32_t(Value)); }
  static void WriteUInt32(void* P, size_t Offset, uint32_t Value) { StoreLE<uint32_t>(P, Offset, Value); }
  static void WriteInt64(void* P, size_t Offset, int64_t Value) { StoreLE<uint64_t>(P, Offset, uint64_t(Value)); }
  static void WriteDouble(void* P, size_t Offset, double Value) {
    StoreLE<uint64_t>(P, Offset, std::bit_cast<uint64_t>(Value));
  }
  static void WriteGuid(void* P, size_t Offset, const zel::TGUID& Value);
  // Rounds to the 39-bit mantissa; magnitudes below the format's range
  // become 0. A value beyond its range (about 1.7E38), an infinity or a NaN
  // raises Exception "Floating point overflow" and writes nothing.
  static void WriteReal48(void* P, size_t Offset, double Value);

  // Counted forms: BP = 1-byte length; WP = 2-byte length read as signed
  // (a negative one reads as empty); ZT = up to a 0 character. Offsets are
  // in bytes for every form.
  static AnsiString ReadBPAnsiString(const void* P, size_t Offset);
  static AnsiString ReadWPAnsiString(const void* P, size_t Offset);
  static String ReadWPWideString(const void* P, size_t Offset);
  static AnsiString ReadZTAnsiString(const void* P, size_t Offset);
  static String ReadZTWideString(const void* P, size_t Offset);

  // The writers cut Text to MaxLength characters. A negative MaxLength means
  // the form's own limit: 255 for BP, 65535 for WP, none for ZT. A count
  // never exceeds what its field can hold (255 for BP, 65535 for WP), so
  // count and characters always agree.
  static void WriteBPAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text);
  static void WriteWPAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text);
  static void WriteWPWideString(void* P, size_t Offset, int MaxLength, std::u16string_view Text);
  static void WriteZTAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text);
  static void WriteZTWideString(void* P, size_t Offset, int MaxLength, std::u16string_view Text);

  // Whether the eight bytes at P, taken as four 16-bit units, hold a zero
  // unit (zero in either byte order): subtracting 1 from every unit borrows
  // into a clear top bit exactly where one is zero. Text scans test four
  // units at a time with it.
  static bool HasZeroUnit16(const void* P) {
    constexpr uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    uint64_t word;
    std::memcpy(&word, P, sizeof word);
    return ((word - kLow) & ~word & kHigh) != 0;
  }

 private:
  static const uint8_t* At(const void* P, size_t Offset) { return static_cast<const uint8_t*>(P) + Offset; }
  static uint8_t* At(void* P, size_t Offset) { return static_cast<uint8_t*>(P) + Offset; }
  // Little-endian loads and stores through byte copies: no alignment needed,
  // and the bytes are the same on a big-endian host.
  template <class U>
  static U LoadLE(const void* P, size_t Offset) {
    U v;
    std::memcpy(&v, At(P, Offset), sizeof(U));
    if constexpr (std::endian::native == std::endian::big) v = ByteSwap(v);
    return v;
  }
  template <class U>
  static void StoreLE(void* P, size_t Offset, U V) {
    if constexpr (std::endian::native == std::endian::big) V = ByteSwap(V);
    std::memcpy(At(P, Offset), &V, sizeof(U));
  }
  template <class U>
  static U ByteSwap(U V) {
    U out = 0;
    for (size_t i = 0; i < sizeof(U); ++i) out = U(out | (U((V >> (8 * i)) & 0xFF) << (8 * (sizeof(U) - 1 - i))));
    return out;
  }
};

// ---------------------------------------------------------------------------
// File names ("/" and "\" are both path delimiters)

// True when Name exists and is not a directory.
bool IsPlainFile(std::u16string_view Name);
// Directory = everything up to and including the last delimiter; extension
// = from the last '.' of the file-name part on (with the dot); base name =
// the file-name part before it. Without a '.', the extension is empty.
void SplitFileName(std::u16string_view Name, String& Directory, String& BaseName, String& Extension);
String ExtractFileBaseName(std::u16string_view Name);
// Directory (with a trailing delimiter when not empty), the base name of
// FileName, then Extension as given.
String ComposeFileName(std::u16string_view Directory, std::u16string_view FileName,
                       std::u16string_view Extension);

// ---------------------------------------------------------------------------
// Identifiers of tables of level 3 and below: 1 to 39 characters, a letter
// first (A-Z, a-z, Ä Ö Ü ä ö ü), then letters, digits, '-', '_' and 'ß'.

// 0 valid; 1 empty or 40 characters or more; 2 a bad first or later character.
int CheckIdentifier(std::u16string_view Text);
// A first character that is no letter becomes "A"; later allowed characters
// stay, a blank becomes "_", anything else is dropped. The length is not cut.
String MakeIdentifier(std::u16string_view Text);
