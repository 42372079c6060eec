/*
 * Provides case mapping and text helpers for UTF-16 strings: case-insensitive comparison, prefix
 * tests and splitting of semicolon-separated field-name lists. UpperChar and LowerChar are the
 * only case rules, and they cover ASCII, Latin-1 and Latin Extended-A one code unit at a time.
 * Every other code unit passes through unchanged.
 */
#include "platform/data/DataText.h"

namespace data {

char16_t UpperChar(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
  // 0xF7 (the division sign) has no case. 0xFF is handled separately because its capital lies
  // outside Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  // In these ranges capitals are even and small letters odd, so clearing bit 0 maps 0x101 to
  // 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return char16_t(c & ~1u);
  // Here the pairing is shifted: capitals are odd, so 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1u) ? c : char16_t(c - 1);
  return c;
}

char16_t LowerChar(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 0x20);
  if (c == 0x178) return 0xFF;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return char16_t(c | 1u);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1u) ? char16_t(c + 1) : c;
  return c;
}

String UpperCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = UpperChar(c);
  return out;
}

String LowerCase(std::u16string_view s) {
  String out(s);
  for (auto& c : out) c = LowerChar(c);
  return out;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  // Length is checked first. Mapping is per code unit and never changes length, so unequal sizes
  // cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

int CompareText(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = UpperChar(a[i]), y = UpperChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter sorts first: "AB" versus "abc" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWith(std::u16string_view s, std::u16string_view prefix, bool ignoreCase) {
  if (prefix.size() > s.size()) return false;
  return ignoreCase ? SameText(s.substr(0, prefix.size()), prefix) : s.substr(0, prefix.size()) == prefix;
}

std::vector<String> SplitFieldNames(std::u16string_view names) {
  std::vector<String> out;
  size_t start = 0;
  // The <= test lets the final segment after the last semicolon be read. Empty input runs one pass
  // and yields an empty list.
  while (start <= names.size()) {
    size_t end = names.find(u';', start);
    if (end == std::u16string_view::npos) end = names.size();
    String name = os::Trim(names.substr(start, end - start));
    // Blank segments are skipped, so "A; ;B;" gives A and B.
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

}  // namespace data
