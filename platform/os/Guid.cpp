/*
 * Converts TGUID records to and from their braced text form. GUIDToString writes each part's
 * hexadecimal digits in upper case, most significant first. TryStringToGUID checks the fixed dash
 * and brace layout, then reads each part with ReadHex, and StringToGUID raises EConvertError when
 * that fails.
 */
#include "platform/os/Guid.h"

#include "platform/os/Exceptions.h"
#include "platform/os/OsFormat.h"

namespace {

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `at`; false on anything else.
bool ReadHex(std::u16string_view s, size_t at, int digits, uint32_t& value) {
  // Shifts in one nibble per digit, so "1A" gives 0x1A. There is no bounds check: callers keep at
  // + digits within s, as the length test in TryStringToGUID does.
  value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(s[at + size_t(i)]);
    if (v < 0) return false;
    value = (value << 4) | uint32_t(v);
  }
  return true;
}

}  // namespace

String GUIDToString(const TGUID& g) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  String out = u"{";
  auto put = [&](uint32_t v, int digits) {
    // Emits nibbles from the highest down, so D2 = 0x1A written with 4 digits gives "001A".
    for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
  };
  put(g.D1, 8);
  out.push_back(u'-');
  put(g.D2, 4);
  out.push_back(u'-');
  put(g.D3, 4);
  out.push_back(u'-');
  put(g.D4[0], 2);
  put(g.D4[1], 2);
  out.push_back(u'-');
  for (int i = 2; i < 8; ++i) put(g.D4[size_t(i)], 2);
  out.push_back(u'}');
  return out;
}

bool TryStringToGUID(std::u16string_view s, TGUID& guid) {
  if (s.size() != 38 || s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
      s[24] != u'-' || s[37] != u'}')
    return false;
  TGUID g;
  uint32_t v;
  if (!ReadHex(s, 1, 8, v)) return false;
  g.D1 = v;
  if (!ReadHex(s, 10, 4, v)) return false;
  g.D2 = uint16_t(v);
  if (!ReadHex(s, 15, 4, v)) return false;
  g.D3 = uint16_t(v);
  // Offsets of the eight byte pairs; 24 is skipped because the dash between D4[1] and D4[2] sits
  // there.
  static const size_t kAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(s, kAt[i], 2, v)) return false;
    g.D4[i] = uint8_t(v);
  }
  // guid is written only after every part has parsed, so a failure leaves it unchanged.
  guid = g;
  return true;
}

TGUID StringToGUID(std::u16string_view text) {
  TGUID g;
  if (!TryStringToGUID(text, g))
    throw EConvertError(os::Format(u"'%s' is not a valid GUID value", text));
  return g;
}
