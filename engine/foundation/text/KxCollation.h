// Collations: how the engine compares, matches and case-maps every string it
// sorts, indexes or searches.
//
// A collation is a pair (locale id, `TStrCmpOptions`). The built-in one,
// "VelmoDB" (locale 0x200, code page 1252), compares with a folding table of
// its own, so its order is the same on every machine: index files on disk
// depend on it, and the comparison below must not change by a single case.
// Every other collation is a platform locale found by its English language
// name (see KxNls.h) and compared under the platform's case and accent flags.
//
// A partial key is a counted string whose last counted character is NUL: the
// NUL marks the rest as a prefix. Comparisons answer -1, 0 or 1.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/os/OsString.h"

enum TStrCmpOption : uint8_t {
  scoCaseSensitive = 1,
  scoLigatureSensitive = 2,
  scoAccentSensitive = 4,
};
// A set of TStrCmpOption bits, stored in one byte.
using TStrCmpOptions = uint8_t;

constexpr int BuiltinCollationLocale = 0x200;

// ---- collation names and locales ----------------------------------------------

// "VelmoDB" (or the empty name) is the built-in collation with ligature and
// accent sensitivity. Any other name is a language name with an optional case
// suffix ("_CS"/"_CI") followed by an optional accent suffix ("_AS"/"_AI");
// accents count unless "_AI", case does not count unless "_CS". False when the
// collation does not exist (Locale is 0 then).
bool ParseCollationName(std::u16string_view Name, int& Locale, TStrCmpOptions& Options);
// Removes a trailing "_<Letter>S" (answer true) or "_<Letter>I" (answer false),
// compared upper-cased; otherwise leaves Name alone and answers Default.
bool TakeCollationSuffix(String& Name, char16_t Letter, bool Default);
int CollationNameToLocale(std::u16string_view Name);
int LocaleOfLanguageName(std::u16string_view Name);
String LocaleToCollationName(int Locale);
int LocaleCodePage(int Locale);  // 0 for an unknown locale
// The code page the 8-bit text of a collation is kept in (Ansi string
// columns): the process ANSI code page for the built-in collation, whose
// LocaleCodePage only names the page its folding table was made for; the
// locale's own ANSI code page otherwise; 0 for an unknown locale.
int CollationCodePage(int Locale);

// ---- comparison -----------------------------------------------------------------

int CompareStrLocale(const char16_t* S1, const char16_t* S2, int Len1, TStrCmpOptions Options, int Locale,
                     int Len2);
int CompareStrLocaleA(const char* S1, const char* S2, int Len1, TStrCmpOptions Options, int Locale,
                      int Len2);
inline int CompareStrLocale(std::u16string_view S1, std::u16string_view S2, TStrCmpOptions Options,
                            int Locale) {
  return CompareStrLocale(S1.data(), S2.data(), int(S1.size()), Options, Locale, int(S2.size()));
}
inline int CompareStrLocaleA(std::string_view S1, std::string_view S2, TStrCmpOptions Options, int Locale) {
  return CompareStrLocaleA(S1.data(), S2.data(), int(S1.size()), Options, Locale, int(S2.size()));
}

// CompareStrLocale over UTF-16 texts of Len1 and Len2 code units that need
// not be aligned (where an index entry holds them): the same answer, decided
// in place for most whole keys, the texts copied out only where the full
// comparison must run. Identical texts are equal without asking for the
// collation, so a locale that cannot compare raises only for texts that
// differ.
int CompareStrLocaleUnits(const void* S1, int Len1, const void* S2, int Len2, TStrCmpOptions Options, int Locale);

// The built-in comparison of two counted strings (no partial-key handling).
int CompareBuiltin(const char16_t* S1, int Len1, const char16_t* S2, int Len2, TStrCmpOptions Options);
int CompareBuiltinA(const char* S1, int Len1, const char* S2, int Len2, TStrCmpOptions Options);

// The weight of every byte in the built-in order, what the comparison reads
// where two single-byte texts first differ: [0] without, [1] with case.
struct TBuiltinWeights {
  uint16_t Weight[2][256];
};
extern const TBuiltinWeights BuiltinWeights;

// Where two whole single-byte keys first differ, at At: their order by the
// weights there, or the full routine's answer when the weights are equal.
inline int CompareBuiltinAtA(const char* S1, int Len1, const char* S2, int Len2, TStrCmpOptions Options,
                             int At) {
  const uint16_t* weight = BuiltinWeights.Weight[(Options & scoCaseSensitive) ? 1 : 0];
  const unsigned x = weight[static_cast<unsigned char>(S1[At])];
  const unsigned y = weight[static_cast<unsigned char>(S2[At])];
  if (x != y) return x < y ? -1 : 1;
  return CompareBuiltinA(S1, Len1, S2, Len2, Options);
}

// CompareBuiltinA for two whole keys (neither ends in NUL), as an index
// compares them on every step of a tree search: inline, and deciding alone
// the usual case, that the first bytes in which the keys differ weigh
// differently. Equal bytes have equal weights and accents, so they are passed
// a machine word at a time, never reading past the shorter key. When the
// first differing bytes weigh the same (an accent or case the options ignore,
// an expanded "ß") the full routine answers.
inline int CompareBuiltinWholeA(const char* S1, int Len1, const char* S2, int Len2, TStrCmpOptions Options) {
  const int n = Len1 < Len2 ? Len1 : Len2;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      const auto word = [](const char* P) {
        uint64_t w;
        std::memcpy(&w, P, sizeof w);
        return w;
      };
      for (int i = 0; i < n; i += 8) {
        // The last word ends at the last common byte, overlapping the one
        // before: the bytes before I are shifted out.
        const int from = i + 8 <= n ? i : n - 8;
        const uint64_t differ = (word(S1 + from) ^ word(S2 + from)) >> (8 * (i - from));
        if (differ != 0) return CompareBuiltinAtA(S1, Len1, S2, Len2, Options, i + std::countr_zero(differ) / 8);
      }
      return Len1 == Len2 ? 0 : Len1 < Len2 ? -1 : 1;
    }
    if (n >= 4) {
      // Four to seven bytes as two halves, the second ending at the last
      // common byte: a first difference in the first half is found there,
      // else in the second.
      const auto half = [](const char* P) {
        uint32_t w;
        std::memcpy(&w, P, sizeof w);
        return w;
      };
      const uint32_t low = half(S1) ^ half(S2);
      const uint32_t high = half(S1 + n - 4) ^ half(S2 + n - 4);
      if (low != 0) return CompareBuiltinAtA(S1, Len1, S2, Len2, Options, std::countr_zero(low) / 8);
      if (high != 0) return CompareBuiltinAtA(S1, Len1, S2, Len2, Options, n - 4 + std::countr_zero(high) / 8);
      return Len1 == Len2 ? 0 : Len1 < Len2 ? -1 : 1;
    }
  }
  for (int i = 0; i < n; ++i)
    if (S1[i] != S2[i]) return CompareBuiltinAtA(S1, Len1, S2, Len2, Options, i);
  return Len1 == Len2 ? 0 : Len1 < Len2 ? -1 : 1;
}

// 0 when Full begins with Partial under the collation, -1 when Full is shorter
// but equal as far as it goes, otherwise the sign of the leading parts' order.
int ComparePrefix(const char16_t* Full, int FullLen, const char16_t* Partial, int PartialLen,
                  TStrCmpOptions Options, int Locale);
int ComparePrefixA(const char* Full, int FullLen, const char* Partial, int PartialLen,
                   TStrCmpOptions Options, int Locale);

// The engine's name comparison: built-in, case- and accent-insensitive, "ß"
// as "ss", no accent tie-break.
int CompareTextCollated(std::u16string_view S1, std::u16string_view S2);
int CompareTextShortCollated(std::string_view S1, std::string_view S2);

// LIKE: true when the whole text matches. AnyChar and AnyString are the wild
// cards; Escape (0 for none) makes the next pattern character literal. A
// trailing Escape with nothing after it matches nothing.
bool StrMatchesPattern(const char16_t* Text, const char16_t* Pattern, int TextLen, int PatternLen,
                       int Locale, TStrCmpOptions Options, char16_t AnyChar, char16_t AnyString,
                       char16_t Escape);
bool StrMatchesPatternA(const char* Text, const char* Pattern, int TextLen, int PatternLen, int Locale,
                        TStrCmpOptions Options, char AnyChar, char AnyString, char Escape);

// A LIKE pattern over single-byte text, read once for a filter that matches
// it against many texts; MatchesLikePatternA answers as StrMatchesPatternA.
// A pattern that is one literal run followed by AnyStrings (a prefix, what
// most filters ask) is met by one comparison of the run, and the first
// letters whose weights can never begin a match are known beforehand, so
// most texts are refused at their first byte without the collation.
struct TKxLikePatternA {
  AnsiString Chars;
  int Locale = 0;
  TStrCmpOptions Options = 0;
  char AnyChar = 0, AnyString = 0, Escape = 0;
  // The literal run's length when the pattern is a prefix; 0 otherwise, and
  // for a pattern filled in without PrepareLikePatternA (to be matched once),
  // which the general matcher then takes as it stands.
  int PrefixLen = 0;
  // More than one AnyString follows the run: a text must go on past it.
  bool NeedsMore = false;
  // Bit b: a text whose first byte is b never begins with the run.
  uint64_t Refused[4] = {};
};
void PrepareLikePatternA(TKxLikePatternA& Out, std::string_view Pattern, int Locale, TStrCmpOptions Options,
                         char AnyChar, char AnyString, char Escape);
bool MatchesLikePatternA(const TKxLikePatternA& Pattern, const char* Text, int TextLen);

// ---- case mapping and ligatures ---------------------------------------------------

// The length never changes. A platform locale that cannot map raises
// `Exception` (platform/os/Exceptions.h) with the platform's error text.
String UpperCaseLocale(std::u16string_view Src, int Locale);
String LowerCaseLocale(std::u16string_view Src, int Locale);
AnsiString UpperCaseLocaleA(std::string_view Src, int Locale);
AnsiString LowerCaseLocaleA(std::string_view Src, int Locale);
// The case functions' mapping, whatever the collation: wide text letter by
// letter over the whole of Unicode; Ansi text through its code page, a
// letter whose other case the code page lacks keeping its byte. The length
// never changes.
String MapCaseUnicode(std::u16string_view Src, bool Upper);
AnsiString MapCaseInCodePage(std::string_view Src, int CodePage, bool Upper);

char16_t UpCaseLatinChar(char16_t Ch);
unsigned char UpCaseLatinCharA(unsigned char Ch);
char16_t LowCaseLatinChar(char16_t Ch);
unsigned char LowCaseLatinCharA(unsigned char Ch);
char16_t UpCaseAsciiChar(char16_t Ch);

// Len below 0 means up to the terminating NUL. The built-in collation copies;
// any other expands ligatures ("æ" -> "ae").
String ExpandLigatures(const char16_t* Src, int Len, int Locale);
AnsiString ExpandLigaturesA(const char* Src, int Len, int Locale);

// Strict conversion with "?" for what the code page lacks (composed first, no
// best-fit substitutes). An unsupported code page raises Exception.
AnsiString WideToMultiByteStrict(std::u16string_view Src, int CodePage);

bool AllCharsAnsi(const char16_t* Buf, int Count);
bool IsWordChar(char16_t Ch);
bool IsWordCharA(unsigned char Ch);
bool IsEmptyPWideChar(const char16_t* P);

namespace zel {

// ParseCollationName for callers that must have the collation: an unknown
// name raises engine error 138 "Collation "%s" does not exist".
void ResolveCollation(std::u16string_view Name, int& Locale, TStrCmpOptions& Options);

}  // namespace zel
