/*
 * Converts text between UTF-8, ASCII and the UTF-16 String, and gives helpers that count positions
 * from 1. Copy and Delete turn their 1-based arguments into a 0-based range through ClipRange, and
 * Pos checks its start in PosImpl, so out-of-range positions give a shortened or empty result
 * rather than an exception. The converters keep no state and emit U+FFFD for input they cannot
 * map.
 */
#include "platform/os/OsString.h"

#include <algorithm>
#include <limits>

namespace os {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Clips a 1-based (index, count) pair to [0, size): an index below 1 counts
// as 1 and the count is cut at the end, as the platform's Copy does. Returns
// the 0-based start and the clipped count.
std::pair<size_t, size_t> ClipRange(size_t size, int index, int count) {
  // Example: size 5, index 4, count 10 gives start 3 and count min(2, 10) = 2; index 0 or below
  // starts at 0.
  size_t start = index < 1 ? 0 : size_t(index) - 1;
  if (count <= 0 || start >= size) return {0, 0};
  return {start, std::min(size - start, size_t(count))};
}

template <class S, class V>
int PosImpl(V sub, V s, int from) {
  // from may be size + 1, which finds nothing and answers 0; an empty sub answers 0 rather than
  // from.
  if (sub.empty() || from < 1 || size_t(from - 1) > s.size()) return 0;
  size_t at = s.find(sub, size_t(from - 1));
  return at == V::npos ? 0 : int(at) + 1;
}

template <class V>
bool IsBlank(typename V::value_type c) {
  // The cast makes the test unsigned, so every control character and the space count as blank.
  return static_cast<uint32_t>(c) <= ' ';
}

}  // namespace

String Utf8ToString(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    // The lead byte fixes the sequence length and its payload bits; a stray continuation byte
    // (10xxxxxx) matches no branch and becomes one U+FFFD.
    unsigned char c = p[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // A truncated sequence consumes only its lead byte; the continuation bytes that follow then
    // each become their own U+FFFD.
    if (i + len > n) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Example: E2 82 AC gives 2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms: C0 80 decodes to 0, below 0x80, so it yields U+FFFD for C0 and
    // another for 80.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Example: U+1F600 minus 0x10000 is 0xF600, giving D83D then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

std::string StringToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate pairs only with an immediately following low one; any other surrogate is
    // encoded as U+FFFD, three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

String AsciiToString(std::string_view ascii) {
  String out(ascii.size(), u'\0');
  // Each byte is widened by value, so bytes 0x80 to 0xFF become U+0080 to U+00FF.
  for (size_t i = 0; i < ascii.size(); ++i) out[i] = char16_t(static_cast<unsigned char>(ascii[i]));
  return out;
}

std::string StringToAscii(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i] < 0x80 ? char(text[i]) : '?';
  return out;
}

String Copy(std::u16string_view s, int index, int count) {
  auto [start, n] = ClipRange(s.size(), index, count);
  return String(s.substr(start, n));
}

AnsiString Copy(std::string_view s, int index, int count) {
  auto [start, n] = ClipRange(s.size(), index, count);
  return AnsiString(s.substr(start, n));
}

int Pos(std::u16string_view sub, std::u16string_view s, int from) {
  return PosImpl<String>(sub, s, from);
}

int Pos(std::string_view sub, std::string_view s, int from) {
  return PosImpl<AnsiString>(sub, s, from);
}

void Delete(String& s, int index, int count) {
  // Unlike Copy, an index below 1 is not moved to 1; nothing is deleted.
  if (index < 1) return;  // the platform deletes nothing before position 1
  auto [start, n] = ClipRange(s.size(), index, count);
  s.erase(start, n);
}

void Delete(AnsiString& s, int index, int count) {
  if (index < 1) return;
  auto [start, n] = ClipRange(s.size(), index, count);
  s.erase(start, n);
}

void Insert(std::u16string_view what, String& s, int index) {
  // Index 0 or less inserts at the front; past the end appends.
  size_t at = index < 1 ? 0 : std::min<size_t>(size_t(index - 1), s.size());
  s.insert(at, what);
}

char16_t CharAt(std::u16string_view s, int index) {
  return index >= 1 && size_t(index) <= s.size() ? s[size_t(index - 1)] : char16_t(0);
}

int Length(std::u16string_view s) { return int(s.size()); }
int Length(std::string_view s) { return int(s.size()); }

String Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

String TrimLeft(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank<std::u16string_view>(s[i])) ++i;
  return String(s.substr(i));
}

String TrimRight(std::u16string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank<std::u16string_view>(s[n - 1])) --n;
  return String(s.substr(0, n));
}

AnsiString Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return AnsiString(s.substr(b, e - b));
}

String UpperCaseAscii(std::u16string_view s) {
  String out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return out;
}

String LowerCaseAscii(std::u16string_view s) {
  String out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  return out;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  // The length test first spares building two copies when the sizes differ.
  return a.size() == b.size() && UpperCaseAscii(a) == UpperCaseAscii(b);
}

String IntToStr(int64_t value) { return AsciiToString(std::to_string(value)); }

bool TryStrToInt(std::u16string_view s, int64_t& value) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] <= u' ') ++i;
  while (n > i && s[n - 1] <= u' ') --n;
  bool neg = false;
  // A lone sign leaves i == n and fails below.
  if (i < n && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  if (i == n) return false;
  uint64_t acc = 0;
  // A negative number may reach one past the positive maximum, so the minimum parses.
  const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                             : uint64_t(std::numeric_limits<int64_t>::max());
  for (; i < n; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    uint64_t d = s[i] - u'0';
    // Rejects exactly when acc * 10 + d would exceed limit, without computing it.
    if (acc > (limit - d) / 10) return false;
    acc = acc * 10 + d;
  }
  // The unsigned negation wraps, so a magnitude of 2^63 lands on the int64 minimum; value is
  // untouched on every false return.
  value = neg ? int64_t(0 - acc) : int64_t(acc);
  return true;
}

}  // namespace os
