/*
 * Raw memory helpers: allocation that throws std::bad_alloc instead of returning null, copies and
 * fills at byte offsets, little-endian readers and writers for GUIDs, six-byte reals and strings
 * that are length-prefixed or zero-terminated, and file name and identifier helpers. Each string
 * writer takes a MaxLength, where a negative value leaves only the format's own limit. Readers
 * take the count or terminator from the buffer and check no bounds, so the caller must supply
 * enough bytes.
 */
#include "engine/foundation/KxMemory.h"


#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

size_t CutLength(size_t length, int maxLength, size_t formLimit) {
  // With length 300 and formLimit 255, a maxLength of -1 gives 255 and a maxLength of 10 gives 10.
  size_t limit = maxLength < 0 ? formLimit : std::min(size_t(maxLength), formLimit);
  return std::min(length, limit);
}

constexpr size_t kNoLimit = SIZE_MAX;

}  // namespace

void* TKxMemory::AllocMemory(size_t Size, bool Init) {
  // A size of zero is raised to 1, so a null result can only mean failure.
  void* p = Init ? std::calloc(Size ? Size : 1, 1) : std::malloc(Size ? Size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void TKxMemory::FreeMemory(void*& P) {
  std::free(P);
  P = nullptr;
}

void TKxMemory::ReallocMemory(void*& P, size_t Size) {
  // A size of 0 is sent as 1, since realloc may answer null for 0 and that would look like a
  // failure.
  void* p = std::realloc(P, Size ? Size : 1);
  if (!p) throw std::bad_alloc();
  // P changes only on success; on a throw the caller still owns the old block.
  P = p;
}

void TKxMemory::Copy(const void* Source, size_t SourceOffset, size_t Size, size_t DestOffset, void* Dest) {
  // memmove is used so that overlapping ranges in one buffer copy correctly.
  if (Size) std::memmove(At(Dest, DestOffset), At(Source, SourceOffset), Size);
}

void TKxMemory::Copy(const std::vector<uint8_t>& Source, size_t SourceOffset, void* Dest, size_t Size) {
  if (Size) std::memmove(Dest, Source.data() + SourceOffset, Size);
}

void TKxMemory::Fill(void* P, size_t Offset, uint8_t Byte, size_t Count) {
  if (Count) std::memset(At(P, Offset), Byte, Count);
}

zel::TGUID TKxMemory::ReadGuid(const void* P, size_t Offset) {
  zel::TGUID g;
  g.D1 = LoadLE<uint32_t>(P, Offset);
  g.D2 = LoadLE<uint16_t>(P, Offset + 4);
  g.D3 = LoadLE<uint16_t>(P, Offset + 6);
  // The first three fields are little-endian; the last eight bytes are copied in the order they
  // are stored.
  std::memcpy(g.D4.data(), At(P, Offset + 8), 8);
  return g;
}

double TKxMemory::ReadReal48(const void* P, size_t Offset) {
  const uint8_t* b = At(P, Offset);
  // Byte 0 is the biased exponent, and 0 means the value zero whatever the other bytes hold.
  if (b[0] == 0) return 0.0;
  uint64_t mantissa = 0;  // 39 bits: bytes 1..4 and the low 7 bits of byte 5
  for (int i = 4; i >= 1; --i) mantissa = (mantissa << 8) | b[i];
  mantissa |= uint64_t(b[5] & 0x7F) << 32;
  const bool negative = (b[5] & 0x80) != 0;
  // The exponent range of the format (2^-128 .. 2^126) lies inside the
  // double's, so the value is exact.
  uint64_t exponent = uint64_t(int(b[0]) - 129 + 1023);
  // The bias changes from 129 to 1023 and the 39-bit mantissa moves up 13 bits into the 52-bit
  // fraction. For example b[0]=129 with mantissa 0 gives exponent 1023, which is 1.0.
  uint64_t bits = (uint64_t(negative) << 63) | (exponent << 52) | (mantissa << 13);
  return std::bit_cast<double>(bits);
}

void TKxMemory::WriteGuid(void* P, size_t Offset, const zel::TGUID& Value) {
  StoreLE<uint32_t>(P, Offset, Value.D1);
  StoreLE<uint16_t>(P, Offset + 4, Value.D2);
  StoreLE<uint16_t>(P, Offset + 6, Value.D3);
  std::memcpy(At(P, Offset + 8), Value.D4.data(), 8);
}

void TKxMemory::WriteReal48(void* P, size_t Offset, double Value) {
  uint8_t out[6] = {};
  // NaN and the infinities have no encoding.
  if (!std::isfinite(Value)) throw Exception(u"Floating point overflow");
  const uint64_t bits = std::bit_cast<uint64_t>(Value);
  const bool negative = (bits >> 63) != 0;
  int exponent = int((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  if (exponent != 0) {  // subnormal doubles lie far below the format's range
    // Round the 52-bit fraction to 39 bits, to nearest, ties to even.
    uint64_t mantissa = fraction >> 13;
    const uint64_t rest = fraction & 0x1FFF;
    // If the dropped 13 bits are above half, the value rounds up; if exactly half, it rounds up
    // only when the mantissa is odd.
    if (rest > 0x1000 || (rest == 0x1000 && (mantissa & 1))) ++mantissa;
    // For example, 39 set bits rounded up become 2^39: the mantissa wraps to 0 and the exponent
    // grows by one.
    if (mantissa >> 39) {  // rounding carried into the hidden bit
      mantissa = 0;
      ++exponent;
    }
    // A double exponent of 1023 (1.0) becomes 129.
    const int e = exponent - 1023 + 129;
    if (e > 255) throw Exception(u"Floating point overflow");
    // Values too small for e of at least 1 keep the all-zero bytes and read back as 0.
    if (e >= 1) {
      out[0] = uint8_t(e);
      for (int i = 1; i <= 4; ++i) out[i] = uint8_t(mantissa >> (8 * (i - 1)));
      // The sign takes the top bit of byte 5, above the mantissa's high 7 bits.
      out[5] = uint8_t(((mantissa >> 32) & 0x7F) | (negative ? 0x80 : 0));
    }
  }
  std::memcpy(At(P, Offset), out, 6);
}

AnsiString TKxMemory::ReadBPAnsiString(const void* P, size_t Offset) {
  const uint8_t length = *At(P, Offset);
  return AnsiString(reinterpret_cast<const char*>(At(P, Offset + 1)), length);
}

AnsiString TKxMemory::ReadWPAnsiString(const void* P, size_t Offset) {
  const int16_t length = ReadInt16(P, Offset);
  // A count of zero or below gives an empty string.
  if (length <= 0) return AnsiString();
  return AnsiString(reinterpret_cast<const char*>(At(P, Offset + 2)), size_t(length));
}

String TKxMemory::ReadWPWideString(const void* P, size_t Offset) {
  const int16_t count = ReadInt16(P, Offset);
  String out(count > 0 ? size_t(count) : 0, u'\0');
  // Each of the count units is read as a little-endian 16-bit value.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(LoadLE<uint16_t>(P, Offset + 2 + 2 * i));
  return out;
}

AnsiString TKxMemory::ReadZTAnsiString(const void* P, size_t Offset) {
  // Reads up to the first zero byte.
  return AnsiString(reinterpret_cast<const char*>(At(P, Offset)));
}

String TKxMemory::ReadZTWideString(const void* P, size_t Offset) {
  String out;
  // Scans 16-bit units until a zero unit.
  for (size_t pos = Offset;; pos += 2) {
    char16_t c = char16_t(LoadLE<uint16_t>(P, pos));
    if (c == 0) return out;
    out += c;
  }
}

void TKxMemory::WriteBPAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text) {
  // A 300-byte text with MaxLength -1 stores 255 bytes after a prefix of 255.
  const size_t n = CutLength(Text.size(), MaxLength, 255);
  *At(P, Offset) = uint8_t(n);
  Copy(Text.data(), 0, n, Offset + 1, P);
}

void TKxMemory::WriteWPAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text) {
  const size_t n = CutLength(Text.size(), MaxLength, 65535);
  StoreLE<uint16_t>(P, Offset, uint16_t(n));
  Copy(Text.data(), 0, n, Offset + 2, P);
}

void TKxMemory::WriteWPWideString(void* P, size_t Offset, int MaxLength, std::u16string_view Text) {
  const size_t n = CutLength(Text.size(), MaxLength, 65535);
  StoreLE<uint16_t>(P, Offset, uint16_t(n));
  for (size_t i = 0; i < n; ++i) StoreLE<uint16_t>(P, Offset + 2 + 2 * i, Text[i]);
}

void TKxMemory::WriteZTAnsiString(void* P, size_t Offset, int MaxLength, std::string_view Text) {
  // The terminator follows the n bytes, so the buffer needs n+1 bytes.
  const size_t n = CutLength(Text.size(), MaxLength, kNoLimit);
  Copy(Text.data(), 0, n, Offset, P);
  *At(P, Offset + n) = 0;
}

void TKxMemory::WriteZTWideString(void* P, size_t Offset, int MaxLength, std::u16string_view Text) {
  const size_t n = CutLength(Text.size(), MaxLength, kNoLimit);
  for (size_t i = 0; i < n; ++i) StoreLE<uint16_t>(P, Offset + 2 * i, Text[i]);
  // The two-byte terminator means the buffer needs 2n+2 bytes.
  StoreLE<uint16_t>(P, Offset + 2 * n, 0);
}

// ---------------------------------------------------------------------------
// File names

bool IsPlainFile(std::u16string_view Name) {
  // An empty name answers false without asking the host.
  if (Name.empty()) return false;
  zel::host::FileInfo info;
  return zel::host::PathInfo(zel::HostPath(Name), info) && !info.directory;
}

void SplitFileName(std::u16string_view Name, String& Directory, String& BaseName, String& Extension) {
  size_t fileStart = Name.size();
  while (fileStart > 0 && !zel::IsPathDelimiter(Name[fileStart - 1])) --fileStart;
  std::u16string_view file = Name.substr(fileStart);
  // Uses the last dot of the file part only, and Extension keeps the dot: "d/a.b.c" gives "d/",
  // "a.b", ".c".
  size_t dot = file.rfind(u'.');
  Directory = String(Name.substr(0, fileStart));
  if (dot == std::u16string_view::npos) {
    BaseName = String(file);
    Extension.clear();
  } else {
    BaseName = String(file.substr(0, dot));
    Extension = String(file.substr(dot));
  }
}

String ExtractFileBaseName(std::u16string_view Name) {
  String dir, base, ext;
  SplitFileName(Name, dir, base, ext);
  return base;
}

String ComposeFileName(std::u16string_view Directory, std::u16string_view FileName,
                       std::u16string_view Extension) {
  // Only FileName's base name is kept, dropping its directory and extension; Extension is appended
  // exactly as given.
  return zel::IncludeTrailingPathDelimiter(Directory) + ExtractFileBaseName(FileName) + String(Extension);
}

// ---------------------------------------------------------------------------
// Identifiers

namespace {

bool IsIdentLetter(char16_t c) {
  // Besides the ASCII letters, six listed code units above ASCII count as letters.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == 196 || c == 214 || c == 220 ||
         c == 228 || c == 246 || c == 252;
}

bool IsIdentFollower(char16_t c) {
  // Followers also allow digits, '-', '_' and one more listed code unit.
  return IsIdentLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == 223;
}

}  // namespace

int CheckIdentifier(std::u16string_view Text) {
  // The return codes are 1 when the text is empty or 40 units or longer, 2 for a character not
  // allowed, and 0 when the text is valid.
  if (Text.empty() || Text.size() >= 40) return 1;
  if (!IsIdentLetter(Text[0])) return 2;
  for (size_t i = 1; i < Text.size(); ++i)
    if (!IsIdentFollower(Text[i])) return 2;
  return 0;
}

String MakeIdentifier(std::u16string_view Text) {
  if (Text.empty()) return String();
  String out;
  // A first character that is not a letter becomes 'A' rather than being dropped. For "1 a": '1'
  // gives 'A', the space gives '_', and 'a' is kept, making "A_a".
  out += IsIdentLetter(Text[0]) ? Text[0] : u'A';
  for (size_t i = 1; i < Text.size(); ++i) {
    // Other disallowed characters are dropped. The result can still reach 40 units, which
    // CheckIdentifier rejects.
    if (IsIdentFollower(Text[i]))
      out += Text[i];
    else if (Text[i] == u' ')
      out += u'_';
  }
  return out;
}
