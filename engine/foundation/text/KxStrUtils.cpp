#include "engine/foundation/text/KxStrUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/text/KxCollation.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"

namespace {

// OEM code page 850 to Windows-1252: characters of both pages map to each
// other; the rest by the engine's best-fit list (box drawing to "|", "+" and
// "-", and so on).
constexpr unsigned char kOemToAnsi[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xA4,
    0x10, 0x11, 0x12, 0x13, 0xB6, 0xA7, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE, 0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xFF,
};

// Windows-1252 to OEM code page 850, likewise.
constexpr unsigned char kAnsiToOem[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x5F, 0x5F, 0x27, 0x9F, 0x22, 0x2E, 0xC5, 0xCE, 0x5E, 0x25, 0x53, 0x3C, 0x4F, 0x5F, 0x5A, 0x5F,
    0x5F, 0x27, 0x27, 0x22, 0x22, 0x07, 0x2D, 0x2D, 0x7E, 0x54, 0x73, 0x3E, 0x6F, 0x5F, 0x7A, 0x59,
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0xFF,
};

struct Entity {
  unsigned char code;
  const char* name;
};

// Named HTML entities of the Windows-1252 codes the engine writes by name.
constexpr Entity kEntities[] = {
    {0x22, "quot"},   {0x26, "amp"},    {0x3C, "lt"},     {0x3E, "gt"},     {0xA9, "copy"},
    {0xC0, "Agrave"}, {0xC1, "Aacute"}, {0xC2, "Acirc"},  {0xC4, "Auml"},   {0xC5, "Aring"},
    {0xC6, "AElig"},  {0xC8, "Egrave"}, {0xC9, "Eacute"}, {0xCA, "Ecirc"},  {0xCC, "Igrave"},
    {0xCD, "Iacute"}, {0xCE, "Icirc"},  {0xD1, "Ntilde"}, {0xD2, "Ograve"}, {0xD3, "Oacute"},
    {0xD4, "Ocirc"},  {0xD6, "Ouml"},   {0xD8, "Oslash"}, {0xD9, "Ugrave"}, {0xDA, "Uacute"},
    {0xDB, "Ucirc"},  {0xDC, "Uuml"},   {0xDF, "szlig"},  {0xE0, "agrave"}, {0xE1, "aacute"},
    {0xE2, "acirc"},  {0xE4, "auml"},   {0xE5, "aring"},  {0xE6, "aelig"},  {0xE8, "egrave"},
    {0xE9, "eacute"}, {0xEA, "ecirc"},  {0xEC, "igrave"}, {0xED, "iacute"}, {0xEE, "icirc"},
    {0xF1, "ntilde"}, {0xF2, "ograve"}, {0xF3, "oacute"}, {0xF4, "ocirc"},  {0xF6, "ouml"},
    {0xF8, "oslash"}, {0xF9, "ugrave"}, {0xFA, "uacute"}, {0xFB, "ucirc"},  {0xFC, "uuml"},
};
static_assert(sizeof(kEntities) / sizeof(kEntities[0]) == 50);

constexpr int kShortStringMax = 255;

bool IsItemBlank(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }

char16_t CloserOf(char16_t opener) {
  switch (opener) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    default: return opener;
  }
}

String FixedForm(double x, int decimals) {
  if (decimals < 0) decimals = 0;
  return os::Format(u"%.*f", decimals, x);
}

AnsiString Narrow(std::u16string_view s) {
  // Number texts are ASCII only.
  AnsiString out;
  out.reserve(s.size());
  for (char16_t c : s) out.push_back(static_cast<char>(c < 128 ? c : '?'));
  return out;
}

}  // namespace

const os::FormatSettings& EngineFormatSettings() {
  static const os::FormatSettings kSettings = [] {
    os::FormatSettings settings;
    settings.DecimalSeparator = u'.';
    settings.ThousandSeparator = u',';
    return settings;
  }();
  return kSettings;
}

// ---- code pages ---------------------------------------------------------------------

unsigned char OemToAnsiChar(unsigned char B) { return kOemToAnsi[B]; }
unsigned char AnsiToOemChar(unsigned char B) { return kAnsiToOem[B]; }

int OemToAnsiShortStr(AnsiString& S) {
  if (S.size() > size_t(kShortStringMax)) S.resize(kShortStringMax);
  for (char& c : S) c = static_cast<char>(kOemToAnsi[static_cast<unsigned char>(c)]);
  return int(S.size()) + 1;
}

void OemToAnsiBuf(char* Buf) {
  if (!Buf) return;
  for (; *Buf; ++Buf) *Buf = static_cast<char>(kOemToAnsi[static_cast<unsigned char>(*Buf)]);
}

void OemToAnsiString(String& S) {
  for (char16_t& c : S)
    if (c < 256) c = kOemToAnsi[c];
}

void AnsiToOemString(String& S) {
  for (char16_t& c : S)
    if (c < 256) c = kAnsiToOem[c];
}

void AnsiToOemStringA(AnsiString& S) {
  for (char& c : S) c = static_cast<char>(kAnsiToOem[static_cast<unsigned char>(c)]);
}

// ---- searching, splitting and joining -----------------------------------------------

namespace {

template <class C>
int CharPosFromT(C ch, std::basic_string_view<C> s, int from) {
  if (from < 1) from = 1;
  if (from > int(s.size())) return 0;
  size_t p = s.find(ch, size_t(from - 1));
  return p == std::basic_string_view<C>::npos ? 0 : int(p) + 1;
}

}  // namespace

int CharPosFromA(char Ch, std::string_view S, int From) { return CharPosFromT(Ch, S, From); }
int CharPosFrom(char16_t Ch, std::u16string_view S, int From) { return CharPosFromT(Ch, S, From); }

int CharPosOrEndA(char Ch, std::string_view S, int From) {
  int p = CharPosFromA(Ch, S, From);
  return p == 0 ? int(S.size()) + 1 : p;
}

int LastCharPos(char16_t Ch, std::u16string_view S) {
  size_t p = S.rfind(Ch);
  return p == std::u16string_view::npos ? 0 : int(p) + 1;
}

int PosFrom(std::u16string_view Sub, std::u16string_view S, int Offset) {
  if (Sub.empty() || Offset < 1 || Offset > int(S.size())) return 0;
  size_t p = S.find(Sub, size_t(Offset - 1));
  return p == std::u16string_view::npos ? 0 : int(p) + 1;
}

int PosFromA(std::string_view Sub, std::string_view S, int Offset) {
  if (Sub.empty() || Offset < 1 || Offset > int(S.size())) return 0;
  size_t p = S.find(Sub, size_t(Offset - 1));
  return p == std::string_view::npos ? 0 : int(p) + 1;
}

int CountOccurrences(std::u16string_view Sub, std::u16string_view S) {
  if (Sub.empty()) return 0;
  int n = 0;
  for (size_t p = S.find(Sub); p != std::u16string_view::npos; p = S.find(Sub, p + 1)) ++n;
  return n;
}

void ReplaceChar(String& S, char16_t Old, char16_t New) { std::replace(S.begin(), S.end(), Old, New); }

void ReplaceCharBuf(char16_t* Buf, char16_t Old, char16_t New) {
  if (!Buf) return;
  for (; *Buf; ++Buf)
    if (*Buf == Old) *Buf = New;
}

void ReplaceCharBuf(char* Buf, char Old, char New) {
  if (!Buf) return;
  for (; *Buf; ++Buf)
    if (*Buf == Old) *Buf = New;
}

String ReplaceAllStr(std::u16string_view S, std::u16string_view Old, std::u16string_view New) {
  if (Old.empty()) return String(S);
  String out;
  size_t from = 0;
  for (size_t p = S.find(Old); p != std::u16string_view::npos; p = S.find(Old, from)) {
    out.append(S.substr(from, p - from));
    out.append(New);
    from = p + Old.size();
  }
  out.append(S.substr(from));
  return out;
}

int LineColToPos(std::u16string_view Text, int Line, int Col) {
  if (Line < 1 || Col < 1) return -1;
  size_t start = 0;
  for (int l = 1; l < Line; ++l) {
    size_t end = Text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) return -1;
    start = end + 1;
    if (Text[end] == u'\r' && start < Text.size() && Text[start] == u'\n') ++start;
  }
  size_t end = Text.find_first_of(u"\r\n", start);
  if (end == std::u16string_view::npos) end = Text.size();
  if (size_t(Col) > end - start + 1) return -1;
  return int(start) + Col;
}

bool ExtractNextItem(std::u16string_view Text, char16_t Sep, char16_t Quote, String& Item, int& Pos) {
  int len = int(Text.size());
  if (Pos < 1) Pos = 1;
  if (Pos > len) {
    Item.clear();
    return false;
  }
  int i = Pos - 1;
  while (i < len && IsItemBlank(Text[size_t(i)])) ++i;
  bool quoted = Quote != 0 && i < len && Text[size_t(i)] == Quote;
  char16_t closer = 0;
  if (quoted) {
    closer = CloserOf(Quote);
    ++i;
  }
  int start = i;
  bool inside = quoted;
  while (i < len) {
    char16_t c = Text[size_t(i)];
    if (quoted && c == closer) inside = !inside;
    else if (!inside && c == Sep) break;
    ++i;
  }
  int end = i;  // exclusive
  while (end > start && IsItemBlank(Text[size_t(end - 1)])) --end;
  if (quoted && end > start && Text[size_t(end - 1)] == closer) --end;
  Item.assign(Text.substr(size_t(start), size_t(end - start)));
  Pos = i + 2;  // past the separator (or one past the end)
  return true;
}

int ExtractNextItemNested(std::u16string_view Text, char16_t Sep, std::u16string_view Brackets, String& Item,
                          int& Pos) {
  constexpr int kMaxLevels = 10;
  int len = int(Text.size());
  if (Pos < 1) Pos = 1;
  if (Pos > len) {
    Item.clear();
    if (len > 0 && Pos == len + 1 && Text[size_t(len - 1)] == Sep) {
      Pos = len + 2;
      return 1;
    }
    return 0;
  }
  int i = Pos - 1;
  while (i < len && IsItemBlank(Text[size_t(i)])) ++i;
  int start = i;
  char16_t openers[kMaxLevels];
  char16_t closers[kMaxLevels];
  int depth = 0;
  for (; i < len; ++i) {
    char16_t c = Text[size_t(i)];
    if (depth == 0 && c == Sep) break;
    if (depth > 0 && c == closers[depth - 1]) {
      --depth;
      continue;
    }
    // Inside quotes (a level closed by its own opening character) brackets
    // are text, so a quoted "(" does not unbalance the item.
    bool inQuotes = depth > 0 && openers[depth - 1] == closers[depth - 1];
    if (!inQuotes && Brackets.find(c) != std::u16string_view::npos) {
      if (depth == kMaxLevels) return -1;
      openers[depth] = c;
      closers[depth++] = CloserOf(c);
    }
  }
  if (depth > 0) return -1;
  int end = i;
  while (end > start && IsItemBlank(Text[size_t(end - 1)])) --end;
  Item.assign(Text.substr(size_t(start), size_t(end - start)));
  Pos = i + 2;
  return 1;
}

void SplitToStrings(std::u16string_view Text, char16_t Sep, char16_t Quote, std::vector<String>& List) {
  int pos = 1;
  String item;
  while (ExtractNextItem(Text, Sep, Quote, item, pos)) List.push_back(item);
}

String JoinStrings(const std::vector<String>& List, char16_t Sep, char16_t Quote) {
  String out;
  for (size_t i = 0; i < List.size(); ++i) {
    if (i > 0 && Sep != 0) out.push_back(Sep);
    if (Quote != 0) out.push_back(Quote);
    out += List[i];
    if (Quote != 0) out.push_back(Quote);
  }
  return out;
}

namespace {

constexpr char16_t kFieldBrackets[] = u"([{'\"";

}  // namespace

bool ExtractNextField(std::u16string_view Text, int& Pos, String& Field) {
  if (ExtractNextItemNested(Text, u',', kFieldBrackets, Field, Pos) != 1) return false;
  if (Field.size() >= 2 && Field.front() == u'{' && Field.back() == u'}') Field = Field.substr(1, Field.size() - 2);
  return true;
}

bool ParseIndexFieldSpec(std::u16string_view Text, int& Pos, String& Name, int& Length, bool& Descending) {
  Length = 0;
  Descending = false;
  if (ExtractNextItemNested(Text, u',', kFieldBrackets, Name, Pos) != 1) return false;
  if (!Name.empty() && Name.front() == u'-') {
    Descending = true;
    Name.erase(0, 1);
  }
  // The length follows the name; a ":" inside a braced name is part of it.
  size_t closing = Name.rfind(u'}');
  size_t colon = Name.rfind(u':');
  if (colon != String::npos && (closing == String::npos || colon > closing)) {
    int64_t n = 0;
    if (os::TryStrToInt(std::u16string_view(Name).substr(colon + 1), n) && n >= INT32_MIN && n <= INT32_MAX)
      Length = int(n);
    Name.resize(colon);
  }
  if (!Name.empty() && Name.front() == u'$') Name.erase(0, 1);
  if (!Name.empty() && Name.front() == u'{') {
    Name.erase(0, 1);
    if (!Name.empty()) Name.pop_back();
  }
  return true;
}

// ---- trimming, padding and transliteration -------------------------------------------

AnsiString TrimA(std::string_view S) {
  size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) < 33) --e;
  return AnsiString(S.substr(b, e - b));
}

AnsiString TrimRightA(std::string_view S) {
  size_t e = S.size();
  while (e > 0 && static_cast<unsigned char>(S[e - 1]) < 33) --e;
  return AnsiString(S.substr(0, e));
}

String TrimLeftChar(std::u16string_view S, char16_t Ch) {
  size_t b = 0;
  while (b < S.size() && S[b] == Ch) ++b;
  return String(S.substr(b));
}

String TrimRightChar(std::u16string_view S, char16_t Ch) {
  size_t e = S.size();
  while (e > 0 && S[e - 1] == Ch) --e;
  return String(S.substr(0, e));
}

int CountPrintable(std::string_view S) {
  int n = 0;
  for (char c : S)
    if (static_cast<unsigned char>(c) > 31) ++n;
  return n;
}

void CutToPrintable(AnsiString& S, int N) {
  int printable = CountPrintable(S);
  while (!S.empty() && printable > N) {
    if (static_cast<unsigned char>(S.back()) > 31) --printable;
    S.pop_back();
  }
}

void PadRightShortStr(AnsiString& S, int Len, char Fill) {
  Len = std::clamp(Len, 0, kShortStringMax);
  CutToPrintable(S, Len);
  int printable = CountPrintable(S);
  if (printable < Len) S.append(size_t(Len - printable), Fill);
  if (int(S.size()) > Len) S.resize(size_t(Len));
}

void PadLeftShortStr(AnsiString& S, int Len, char Fill) {
  Len = std::clamp(Len, 0, kShortStringMax);
  CutToPrintable(S, Len);
  int printable = CountPrintable(S);
  if (printable < Len) S.insert(0, size_t(Len - printable), Fill);
  if (int(S.size()) > kShortStringMax) S.resize(kShortStringMax);
}

AnsiString PadLeftStrA(std::string_view S, int Len, char Fill) {
  if (Len < 0) Len = 0;
  if (int(S.size()) > Len) return AnsiString(S.substr(0, size_t(Len)));
  return AnsiString(size_t(Len) - S.size(), Fill) + AnsiString(S);
}

String PadWithPattern(std::u16string_view S, std::u16string_view Pattern, int Len) {
  String out(S);
  if (Pattern.empty()) return out;
  for (size_t k = 0; int(out.size()) < Len; ++k) out.push_back(Pattern[k % Pattern.size()]);
  return out;
}

AnsiString TransliterateUmlautsA(std::string_view S) {
  AnsiString out;
  out.reserve(S.size());
  for (char c : S) {
    switch (static_cast<unsigned char>(c)) {
      case 0xC4: case 0xE4: out += "AE"; break;
      case 0xD6: case 0xF6: out += "OE"; break;
      case 0xDC: case 0xFC: out += "UE"; break;
      case 0xDF: out += "SS"; break;
      case '-': break;
      default: out.push_back(c);
    }
  }
  return out;
}

int EncodeSpecialChars(String& S, std::u16string_view Allowed) {
  String out;
  out.reserve(S.size());
  for (char16_t c : S) {
    if (Allowed.find(c) != std::u16string_view::npos) out.push_back(c);
    else out += HtmlEntity(c);
  }
  S = std::move(out);
  return 0;
}

String HtmlEntity(char16_t Ch) {
  if (Ch >= 256) return String(1, Ch);
  return os::AsciiToString(HtmlEntityShort(static_cast<unsigned char>(Ch)));
}

AnsiString HtmlEntityShort(unsigned char Ch) {
  for (const Entity& e : kEntities)
    if (e.code == Ch) return AnsiString("&") + e.name + ";";
  if (Ch >= 128) return "&#" + std::to_string(int(Ch)) + ";";
  return AnsiString(1, static_cast<char>(Ch));
}

String QuoteStringLiteral(std::u16string_view S) {
  if (S.empty()) return u"''";
  // The literal is made of pieces, each closed by the quote it was opened
  // with. A character equal to the current piece's delimiter cannot stand in
  // it: the piece is closed, "+" appended, and a new piece opened with the
  // other quote. So the literal reads back to S, whatever quotes S holds.
  size_t first = S.find_first_of(u"'\"");
  char16_t delim = first != std::u16string_view::npos && S[first] == u'\'' ? u'"' : u'\'';
  String out(1, delim);
  for (char16_t c : S) {
    if (c == delim) {
      out.push_back(delim);
      out.push_back(u'+');
      delim = c == u'\'' ? u'"' : u'\'';
      out.push_back(delim);
    }
    out.push_back(c);
  }
  out.push_back(delim);
  return out;
}

AnsiString RandomString(int Min, int Max) {
  int count = Min + int(os::Random(uint32_t(std::max(Max - Min + 1, 0))));
  AnsiString out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + os::Random(26)));
  return out;
}

String RandomWideString(int Min, int Max) {
  int count = Min + int(os::Random(uint32_t(std::max(Max - Min + 1, 0))));
  String out;
  for (int i = 0; i < count; ++i) out.push_back(char16_t(u'a' + os::Random(26)));
  return out;
}

// ---- counted buffers ----------------------------------------------------------------

int StrLenW(const char16_t* P) {
  if (!P) return 0;
  int n = 0;
  while (P[n]) ++n;
  return n;
}

char16_t* StrCopyW(char16_t* Dest, const char16_t* Src) {
  int n = StrLenW(Src);
  if (n) std::memmove(Dest, Src, size_t(n) * sizeof(char16_t));
  Dest[n] = 0;
  return Dest;
}

char16_t* StrLCopyW(char16_t* Dest, const char16_t* Src, int Max) {
  int n = 0;
  if (Src)
    while (n < Max && Src[n]) ++n;
  if (n) std::memmove(Dest, Src, size_t(n) * sizeof(char16_t));
  Dest[n] = 0;
  return Dest;
}

char16_t* StrPCopyW(char16_t* Dest, std::u16string_view S) {
  if (!S.empty()) std::memmove(Dest, S.data(), S.size() * sizeof(char16_t));
  Dest[S.size()] = 0;
  return Dest;
}

char16_t* StrPLCopyW(char16_t* Dest, std::u16string_view S, int Max) {
  size_t n = std::min(S.size(), size_t(std::max(Max, 0)));
  if (n) std::memmove(Dest, S.data(), n * sizeof(char16_t));
  Dest[n] = 0;
  return Dest;
}

char* StrPCopyA(char* Dest, std::u16string_view S) {
  for (size_t i = 0; i < S.size(); ++i) Dest[i] = static_cast<char>(S[i] & 0xFF);
  Dest[S.size()] = 0;
  return Dest;
}

char* StrPLCopyA(char* Dest, std::u16string_view S, int Max) {
  size_t n = std::min(S.size(), size_t(std::max(Max, 0)));
  size_t i = 0;
  for (; i < n && S[i] != 0; ++i) Dest[i] = static_cast<char>(S[i] & 0xFF);
  Dest[i] = 0;
  return Dest;
}

char* WideBufToAnsiBuf(char* Dest, const char16_t* Src, int Max) {
  int i = 0;
  if (Src)
    for (; i < Max && Src[i] != 0; ++i) Dest[i] = static_cast<char>(Src[i] & 0xFF);
  Dest[i] = 0;
  return Dest;
}

void WideBufToShortStr(AnsiString& Dest, const char16_t* Src, int Max) {
  Max = std::clamp(Max, 0, kShortStringMax);
  Dest.clear();
  if (!Src) return;
  for (int i = 0; i < Max && Src[i] != 0; ++i) Dest.push_back(static_cast<char>(Src[i] & 0xFF));
}

void StrToShortStr(AnsiString& Dest, std::u16string_view S, int Max) {
  Max = std::clamp(Max, 0, kShortStringMax);
  Dest.clear();
  for (size_t i = 0; i < S.size() && int(i) < Max && S[i] != 0; ++i) Dest.push_back(static_cast<char>(S[i] & 0xFF));
}

namespace {

// Word-counted strings live at any byte offset inside record buffers: read
// and write them byte by byte, little-endian.
uint16_t ReadWord(const void* p, size_t index) {
  const auto* b = static_cast<const unsigned char*>(p) + index * 2;
  return uint16_t(b[0] | (b[1] << 8));
}

void WriteWord(void* p, size_t index, uint16_t v) {
  auto* b = static_cast<unsigned char*>(p) + index * 2;
  b[0] = static_cast<unsigned char>(v & 0xFF);
  b[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

int LPWideLen(const void* P) { return P ? ReadWord(P, 0) : 0; }

String LPWideToStr(const void* P) {
  int n = LPWideLen(P);
  String out(size_t(n), u'\0');
  for (int i = 0; i < n; ++i) out[size_t(i)] = char16_t(ReadWord(P, size_t(i) + 1));
  return out;
}

void* StrToLPWide(void* Out, std::u16string_view S, int Max) {
  size_t n = std::min({S.size(), size_t(std::max(Max, 0)), size_t(65535)});
  WriteWord(Out, 0, uint16_t(n));
  for (size_t i = 0; i < n; ++i) WriteWord(Out, i + 1, S[i]);
  return Out;
}

void* LPWideCopy(void* Out, const void* Src, int Max) {
  int n = std::min(LPWideLen(Src), std::max(Max, 0));
  // Copy the characters before the count: Out may be Src itself.
  if (n) std::memmove(static_cast<unsigned char*>(Out) + 2, static_cast<const unsigned char*>(Src) + 2, size_t(n) * 2);
  WriteWord(Out, 0, uint16_t(n));
  return Out;
}

void* LPWideCopyWhole(void* Out, const void* Src) {
  int n = LPWideLen(Src);
  if (Src) std::memmove(Out, Src, size_t(n) * 2 + 2);
  else WriteWord(Out, 0, 0);
  return Out;
}

char16_t* LPWideToPWide(char16_t* Dest, const void* Src, int Max) {
  int n = std::min(LPWideLen(Src), std::max(Max, 0));
  for (int i = 0; i < n; ++i) Dest[i] = char16_t(ReadWord(Src, size_t(i) + 1));
  Dest[n] = 0;
  return Dest;
}

// ---- numbers ------------------------------------------------------------------------

int OnePercentOf(int N) { return std::max(N / 100, 1); }

int32_t ClampRoundToInt(double X) {
  if (std::isnan(X)) return 0;
  double r = std::round(X);
  if (std::fabs(X - std::trunc(X)) == 0.5) r = 2.0 * std::round(X / 2.0);
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return int32_t(r);
}

bool IsDigitA(char Ch) { return Ch >= '0' && Ch <= '9'; }

bool IsLatin1Char(char16_t Ch) { return Ch >= 32 && Ch <= 255; }

bool IsLetterChar(char16_t Ch) {
  char16_t u = UpCaseLatinChar(Ch);
  return (u >= u'A' && u <= u'Z') || u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xDF || u == 0xE4 ||
         u == 0xF6 || u == 0xFC;
}

String SpellDigits(int64_t N) {
  static constexpr const char16_t* kWords[10] = {u"zero", u"one", u"two",   u"three", u"four",
                                                 u"five", u"six", u"seven", u"eight", u"nine"};
  uint64_t v = N < 0 ? uint64_t(0) - uint64_t(N) : uint64_t(N);
  std::string digits = std::to_string(v);
  String out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0) out.push_back(u'*');
    out += kWords[digits[i] - '0'];
  }
  return out;
}

String FloatToStrStd(double X) { return os::FloatToStr(X, EngineFormatSettings()); }

String FloatToStrTrim(double X) {
  if (!std::isfinite(X)) return os::FloatToStr(X, EngineFormatSettings());
  if (X == std::trunc(X)) return FixedForm(X, 0);
  int digits = int(FixedForm(std::trunc(std::fabs(X)), 0).size());
  String s = FixedForm(X, 15 - std::min(digits, 15));
  if (s.find(u'.') != String::npos) {
    while (!s.empty() && s.back() == u'0') s.pop_back();
    if (!s.empty() && s.back() == u'.') s.pop_back();
  }
  return s;
}

AnsiString FloatToStrDecA(int Decimals, double X) {
  if (Decimals < 0) return Narrow(FloatToStrStd(X));
  return Narrow(FixedForm(X, Decimals));
}

void FloatToBufA(char* Buf, int Size, double X) {
  if (!Buf) return;
  AnsiString s = Narrow(FixedForm(X, 15));
  size_t n = std::min(s.size(), size_t(std::max(Size, 0)));
  std::memcpy(Buf, s.data(), n);
  Buf[n] = 0;
}

AnsiString FormatFloatFixedA(int Width, int Decimals, char ThousandsSep, char DecimalChar, char Fill, double X) {
  int d = std::clamp(Decimals, 0, 11);
  AnsiString s = Narrow(FixedForm(X, d));
  size_t point = s.find('.');
  if (d != 0 && point != AnsiString::npos) s[point] = DecimalChar;
  if (ThousandsSep != 0) {
    size_t pos = point != AnsiString::npos ? point : s.size();
    while (pos >= 4) {
      pos -= 3;
      if (IsDigitA(s[pos - 1])) s.insert(pos, 1, ThousandsSep);
    }
  }
  Width = std::min(Width, 80);
  if (int(s.size()) < Width) s.insert(0, size_t(Width) - s.size(), Fill);
  return s;
}

double StrToFloatA(std::string_view S) {
  double v;
  if (!os::TryStrToFloat(os::AnsiToString(S, os::kCodePage1252), v, EngineFormatSettings()))
    throw EConvertError(os::Format(u"%s is not a valid floating point number", os::AnsiToString(S)));
  return v;
}

bool TryStrToFloatStd(std::u16string_view S, double& Value) {
  return os::TryStrToFloat(S, Value, EngineFormatSettings());
}

bool TryStrToFloatStdA(std::string_view S, double& Value) {
  return TryStrToFloatStd(os::AnsiToString(S, os::kCodePage1252), Value);
}

double StrToFloatStd(std::u16string_view S) {
  double v;
  if (!TryStrToFloatStd(S, v)) throw EConvertError(os::Format(u"Invalid double: \"%s\"", S));
  return v;
}

double StrToFloatStdA(std::string_view S) {
  double v;
  if (!TryStrToFloatStdA(S, v)) throw EConvertError(os::Format(u"Invalid double: \"%s\"", os::AnsiToString(S)));
  return v;
}

bool TryShortStrToInt(std::string_view S, int32_t& Value) {
  int64_t v;
  if (!os::TryStrToInt(os::AnsiToString(S, os::kCodePage1252), v)) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  Value = int32_t(v);
  return true;
}

bool TryStrToBigInt(std::u16string_view S, int64_t& Value) { return os::TryStrToInt(S, Value); }

// ---- wildcard match -----------------------------------------------------------------

namespace {

// Each piece other than "*" takes exactly one text character, so the pieces
// after a "*" may take their first place that fits and only the latest "*" is
// ever retried further on (a later place leaves less text and never helps).
// Time and stack stay bounded by the lengths, whatever the pattern holds.
bool WildcardMatch(std::u16string_view text, std::u16string_view pattern) {
  size_t ti = 0, pi = 0;
  size_t starPi = std::u16string_view::npos;  // pattern position after the latest "*" run
  size_t starTi = 0;                          // where the text after it was last tried
  while (true) {
    if (ti >= text.size()) {
      // The text left only shrinks from here on, so this answer is final.
      size_t left = pattern.size() - pi;
      return left == 0 || (left == 1 && pattern[pi] == u'*');
    }
    bool failed = false;
    if (pi >= pattern.size()) {
      failed = true;
    } else if (pattern[pi] == u'*') {
      // With text left, a run of "*" matches what one does.
      while (pi + 1 < pattern.size() && pattern[pi + 1] == u'*') ++pi;
      if (pi + 1 == pattern.size()) return true;
      starPi = ++pi;
      starTi = ti;
      continue;
    } else if (pattern[pi] != u'?' && UpCaseLatinChar(pattern[pi]) != UpCaseLatinChar(text[ti])) {
      failed = true;
    }
    if (!failed) {
      ++ti;
      ++pi;
      continue;
    }
    // Let the latest "*" take one more character; it stands on the last text
    // character at most.
    if (starPi == std::u16string_view::npos || starTi + 1 >= text.size()) return false;
    ti = ++starTi;
    pi = starPi;
  }
}

}  // namespace

bool MatchesWildcard(std::u16string_view Text, std::u16string_view Pattern) {
  if (Pattern.empty()) return true;
  return WildcardMatch(Text, Pattern);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view Bytes) {
  size_t i = 0;
  const size_t n = Bytes.size();
  while (i < n) {
    const auto c = uint8_t(Bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length;
    uint32_t min, cp;
    if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, cp = c & 0x07;
    else return false;
    if (n - i < size_t(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto d = uint8_t(Bytes[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(length);
  }
  return true;
}

// A text file's text: UTF-8 when its bytes are valid UTF-8 (after a byte
// order mark, which is dropped), else the process's ANSI code page.
String DecodeTextBytes(std::string_view Bytes) {
  std::string_view text = Bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (IsValidUtf8(text)) return os::Utf8ToString(text);
  return os::AnsiToString(Bytes);
}
