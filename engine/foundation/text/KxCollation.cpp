#include "engine/foundation/text/KxCollation.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/text/KxNls.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"

namespace {

constexpr char16_t kBuiltinName[] = u"VelmoDB";
constexpr int kBuiltinCodePage = os::kCodePage1252;

// Folding table of the built-in collation for the codes 0x80..0xFF of
// Windows-1252: accented Latin letters to their base letter, everything else
// to itself. Index order on disk depends on every entry.
constexpr unsigned char kFold[128] = {
    // 0x80-0x8F
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 'S', 0x8B, 'O', 0x8D, 0x8E, 0x8F,
    // 0x90-0x9F
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 's', 0x9B, 'o', 0x9D, 0x9E, 'Y',
    // 0xA0-0xAF
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    // 0xB0-0xBF
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    // 0xC0-0xCF
    'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E', 'E', 'I', 'I', 'I', 'I',
    // 0xD0-0xDF
    'D', 'N', 'O', 'O', 'O', 'O', 'O', 0xD7, 'O', 'U', 'U', 'U', 'U', 'Y', 0xDE, 's',
    // 0xE0-0xEF
    'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    // 0xF0-0xFF
    'd', 'n', 'o', 'o', 'o', 'o', 'o', 0xF7, 'o', 'u', 'u', 'u', 'u', 'y', 0xFE, 'y',
};

constexpr int kNoAccent = INT_MAX;

// What differs between the single-byte and the UTF-16 comparison.
template <class C>
struct CharTraits;

template <>
struct CharTraits<char> {
  static unsigned Code(char c) { return static_cast<unsigned char>(c); }
  static constexpr unsigned kDelSortsAs = 0xFF;
};

template <>
struct CharTraits<char16_t> {
  static unsigned Code(char16_t c) { return c; }
  static constexpr unsigned kDelSortsAs = 0xFFFF;
};

// One string's read state in the stepwise built-in comparison.
struct ReadState {
  int pos = 0;
  bool secondS = false;  // the next read of this "ß" yields its second "s"
  int accent = kNoAccent;
};

// Maps the character at the read position; answers whether the position
// advances after it (not after the first half of an expanded "ß").
template <class C>
unsigned MapBuiltin(C ch, ReadState& st, TStrCmpOptions options, bool& advance) {
  unsigned code = CharTraits<C>::Code(ch);
  advance = true;
  if (code == 0x5E) {
    code = 0x20;
  } else if (code == 0xDF && !(options & scoLigatureSensitive)) {
    code = 's';
    st.secondS = !st.secondS;
    advance = !st.secondS;
  } else if (code == 0x7F) {
    code = CharTraits<C>::kDelSortsAs;
  } else if (code >= 0x80 && code <= 0xFF) {
    code = kFold[code - 0x80];
    if ((options & scoAccentSensitive) && st.accent == kNoAccent) st.accent = st.pos;
  }
  if (!(options & scoCaseSensitive) && code >= 'a' && code <= 'z') code -= 32;
  return code;
}

// The built-in order read one character at a time, with an expanded "ß" read
// as two. An accent counts only when the strings are otherwise equal: then
// the string whose first accent comes earlier is the greater, an accent
// found in both at the same position cancelling out.
template <class C>
int CompareBuiltinStepwise(const C* s1, int len1, const C* s2, int len2, TStrCmpOptions options) {
  ReadState a, b;
  while (a.pos < len1 && b.pos < len2) {
    bool advA, advB;
    unsigned x = MapBuiltin(s1[a.pos], a, options, advA);
    unsigned y = MapBuiltin(s2[b.pos], b, options, advB);
    if (a.accent == b.accent) a.accent = b.accent = kNoAccent;
    if (x != y) return x < y ? -1 : 1;
    if (advA) ++a.pos;
    if (advB) ++b.pos;
  }
  if (a.pos < len1) return 1;
  if (b.pos < len2) return -1;
  if (a.accent < b.accent) return 1;
  if (a.accent > b.accent) return -1;
  return 0;
}

// Weights of the codes 0..255 in the built-in order, what MapBuiltin answers
// for them ("ß" counts as its first "s"; DEL as the greatest weight, which
// orders single-byte text as its 0xFF does and UTF-16 text as U+FFFF does).
struct WeightTable {
  uint16_t weight[256];
};

constexpr WeightTable MakeWeights(bool caseSensitive) {
  WeightTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned w = c;
    if (c == 0x5E) w = 0x20;
    else if (c == 0x7F) w = 0xFFFF;
    else if (c >= 0x80) w = kFold[c - 0x80];
    if (!caseSensitive && w >= 'a' && w <= 'z') w -= 32;
    t.weight[c] = uint16_t(w);
  }
  return t;
}

constexpr WeightTable kWeightsNoCase = MakeWeights(false);
constexpr WeightTable kWeightsCase = MakeWeights(true);

constexpr TBuiltinWeights MakeBuiltinWeights() {
  TBuiltinWeights t{};
  for (unsigned c = 0; c < 256; ++c) {
    t.Weight[0][c] = kWeightsNoCase.weight[c];
    t.Weight[1][c] = kWeightsCase.weight[c];
  }
  return t;
}

// The same order as CompareBuiltinStepwise, fast. While neither string has
// read an expanded "ß" against a plain letter, both are read in step, one
// character each, and then:
//  - equal codes have equal weights and equal accents, so only the positions
//    where the codes differ are looked at (no work at all on ASCII runs);
//  - the accents decide only a tie of weights and lengths, and then the first
//    position where one string has an accent and the other none decides
//    (the one with the accent is the greater).
// An expanded "ß" against a letter of the same weight puts the strings out of
// step; that rare case is handed to the stepwise reading.
template <class C>
[[gnu::always_inline]] inline int CompareBuiltinT(const C* s1, int len1, const C* s2, int len2,
                                                  TStrCmpOptions options) {
  const uint16_t* weight = (options & scoCaseSensitive) ? kWeightsCase.weight : kWeightsNoCase.weight;
  const bool sharpSExpands = !(options & scoLigatureSensitive);
  const bool accents = options & scoAccentSensitive;
  const int n = std::min(len1, len2);
  int accentOrder = 0;  // the first accent difference, once found
  // Runs of equal codes are passed a word at a time.
  constexpr int kPerWord = int(sizeof(uint64_t) / sizeof(C));
  int i = 0;
  for (; i + kPerWord <= n; i += kPerWord) {
    uint64_t w1, w2;
    std::memcpy(&w1, s1 + i, sizeof w1);
    std::memcpy(&w2, s2 + i, sizeof w2);
    if (w1 != w2) {
      // Straight to the first code that differs.
      const uint64_t differ = w1 ^ w2;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ) : std::countl_zero(differ);
      i += bit / int(8 * sizeof(C));
      break;
    }
  }
  for (; i < n; ++i) {
    const unsigned c1 = CharTraits<C>::Code(s1[i]);
    const unsigned c2 = CharTraits<C>::Code(s2[i]);
    if (c1 == c2) continue;
    const unsigned x = c1 < 256 ? weight[c1] : c1;
    const unsigned y = c2 < 256 ? weight[c2] : c2;
    if (x != y) return x < y ? -1 : 1;
    if (sharpSExpands && (c1 == 0xDF || c2 == 0xDF)) return CompareBuiltinStepwise(s1, len1, s2, len2, options);
    if (accents && accentOrder == 0) {
      // The folded Latin-1 range carries an accent. "ß" is none when it
      // expands, and then it never gets here.
      const bool accent1 = c1 >= 0x80 && c1 <= 0xFF, accent2 = c2 >= 0x80 && c2 <= 0xFF;
      if (accent1 != accent2) accentOrder = accent1 ? 1 : -1;
    }
  }
  if (len1 != len2) return len1 < len2 ? -1 : 1;
  return accentOrder;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

[[noreturn]] void RaiseLocaleNotSupported(int locale) {
  throw Exception(os::Format(u"Locale %d (%s) is not supported on this computer.", locale,
                                  LocaleToCollationName(locale)));
}

[[noreturn]] void RaisePlatformError() { throw Exception(zel::nls::kInvalidParameterText); }

uint32_t LocaleFlags(TStrCmpOptions options) {
  static constexpr uint32_t kFlags[4] = {3, 1, 2, 0};
  int index = ((options & scoCaseSensitive) ? 2 : 0) + ((options & scoAccentSensitive) ? 1 : 0);
  return kFlags[index];
}

// What single-byte comparisons under a platform locale look up per byte,
// built once per thread and locale (no lock) and kept for the thread's life,
// as its collators are: building them takes milliseconds, so a thread that
// moves between collations must never build one again.
//
// Wide: the UTF-16 character of every byte in the locale's code page.
//
// FirstPrimary and Joined let most comparisons end without the collator.
// Take two texts that are equal up to a position and differ there, with
// characters x and y. If neither x nor y is joined by a contraction (or a
// context) of the collator to the character before it or after it, the
// weights of the equal part are the same in both texts, and the first
// primary weight after it is x's own and y's own. If those differ, they
// decide at the first level, which every strength compares first.
//  - FirstPrimary: the upper 16 bits of a byte's first non-zero primary
//    weight when it stands alone; 0 when it has none, and for every byte of
//    a collator that makes primaries ignorable (shifted variable weighting),
//    reads digits as numbers or reorders scripts.
//  - Joined: whether two bytes stand next to each other in a contraction or
//    context of the collator. Only those written wholly in the code page
//    count: another can never match widened text, which holds no combining
//    marks either (none of the single-byte code pages has one).
//  - StartLow, StartHigh: the lowest and highest first primary (as above)
//    of whatever may begin at a byte: the byte alone and every contraction
//    or context whose first character it is; 0 when one of them has none.
//    When x or y is joined to the character after it (a digraph such as
//    "sz" may begin there), the first primary after the equal part is one
//    of that range, and two ranges apart still decide: in "kasza" against
//    "katyó" whatever begins at "s" sorts below whatever begins at "t".
//  - FirstLevel: bytes of one class weigh exactly the same at the first
//    level (all their primary weights, not only the first), as "a", "A" and
//    "á" do; 0 for a byte without a first primary. Where x and y are of one
//    class and neither is joined to a neighbour, swapping one for the other
//    leaves the text's primaries as they are: the first level is still
//    undecided, and the texts' next difference may decide it, whatever the
//    lower levels said at this one.
//  - Contractions: every contraction or context written wholly in the code
//    page, as bytes, with its first primary (0 when it has none), grouped by
//    first byte (those of byte b from ContractionsFrom[b] on). A byte whose
//    contractions are longer than a Contraction holds is Unsegmented. Where
//    a letter begins in both texts, what the collator reads from there is
//    the longest contraction the text goes on with, or the byte alone: two
//    texts whose first differing letters are known from there are ordered
//    by their first primaries even where a contraction crosses the first
//    differing byte ("as|z" against "as|a": "sz" against "s").
//  - PlainPrimary: a byte's first primary when nothing ever joins it on
//    either side and nothing else may begin at it (its start range is its
//    own first primary alone); 0 otherwise. Where the first differing bytes
//    are both plain, the comparison above is a look-up of the two: no
//    neighbour, contraction or range needs reading. Digits and most Latin
//    letters of a locale are plain.
struct LocaleTables {
  struct Contraction {
    static constexpr int kMaxBytes = 7;
    uint8_t length;
    unsigned char bytes[kMaxBytes];
    uint16_t first;
  };

  int locale;
  // Whether the platform has a collator for the locale; a comparison
  // without one raises before anything else.
  bool compares;
  char16_t wide[256];
  // The byte that widens to each of the first 256 UTF-16 code units, or
  // -1 when none does: UTF-16 text written wholly in the code page narrows
  // back to bytes the tables read.
  int16_t narrow[256];
  // Whether every ASCII character is its own byte (narrowed four at a time).
  bool asciiAsItself;
  uint16_t firstPrimary[256];
  uint16_t startLow[256];
  uint16_t startHigh[256];
  uint16_t firstLevel[256];
  uint16_t plainPrimary[256];
  uint64_t joined[256][4];
  uint64_t unsegmented[4];
  uint32_t contractionsFrom[257];
  std::vector<Contraction> contractions;

  bool Joined(unsigned char a, unsigned char b) const { return (joined[a][b >> 6] >> (b & 63)) & 1; }
  bool Unsegmented(unsigned char a) const { return (unsegmented[a >> 6] >> (a & 63)) & 1; }
};

// The upper 16 bits of the first non-zero primary weight of a text; 0 when
// it has none or the collator fails.
uint16_t FirstPrimaryOf(const UCollator* collator, const char16_t* text, int32_t len) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationElements* elements = ucol_openElements(collator, text, len, &status);
  if (U_FAILURE(status)) return 0;
  uint16_t first = 0;
  for (int32_t ce = ucol_next(elements, &status); ce != UCOL_NULLORDER && U_SUCCESS(status);
       ce = ucol_next(elements, &status)) {
    if (ucol_primaryOrder(ce) != 0) {
      first = uint16_t(ucol_primaryOrder(ce));
      break;
    }
  }
  ucol_closeElements(elements);
  return U_SUCCESS(status) ? first : 0;
}

// Joined, and the start ranges from the first primaries (built before).
void BuildJoined(const UCollator* collator, LocaleTables& t) {
  std::fill(&t.joined[0][0], &t.joined[0][0] + 256 * 4, uint64_t(0));
  std::fill(t.unsegmented, t.unsegmented + 4, uint64_t(0));
  t.contractions.clear();
  std::copy(t.firstPrimary, t.firstPrimary + 256, t.startLow);
  std::copy(t.firstPrimary, t.firstPrimary + 256, t.startHigh);
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, nullptr, true, &status);
  const int32_t items = uset_getItemCount(contractions);
  std::vector<char16_t> text(64);
  for (int32_t i = 0; i < items && U_SUCCESS(status); ++i) {
    UChar32 start = 0, end = 0;
    int32_t len = uset_getItem(contractions, i, &start, &end, text.data(), int32_t(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      text.resize(size_t(len));
      len = uset_getItem(contractions, i, &start, &end, text.data(), int32_t(text.size()), &status);
    }
    // Every byte of each character, in case a code page has two for one.
    std::vector<std::vector<unsigned>> bytes(size_t(std::max(len, 0)));
    bool inCodePage = true;
    for (int32_t k = 0; k < len && inCodePage; ++k) {
      for (unsigned b = 0; b < 256; ++b)
        if (t.wide[b] == text[k]) bytes[size_t(k)].push_back(b);
      inCodePage = !bytes[size_t(k)].empty();
    }
    if (!inCodePage) continue;  // never matches widened text
    for (int32_t k = 1; k < len; ++k)
      for (unsigned a : bytes[size_t(k - 1)])
        for (unsigned b : bytes[size_t(k)]) t.joined[a][b >> 6] |= uint64_t(1) << (b & 63);
    if (len < 1) continue;
    const uint16_t first = FirstPrimaryOf(collator, text.data(), len);
    for (unsigned a : bytes[0]) {
      if (first == 0 || t.startLow[a] == 0) {
        t.startLow[a] = 0;
      } else {
        t.startLow[a] = std::min(t.startLow[a], first);
        t.startHigh[a] = std::max(t.startHigh[a], first);
      }
    }
    // The contraction as bytes: every spelling, when a character has more
    // than one byte; too long or too many spellings leave its first bytes
    // unsegmented.
    size_t spellings = 1;
    for (const auto& choices : bytes) spellings = std::min<size_t>(spellings * choices.size(), 65);
    if (len > LocaleTables::Contraction::kMaxBytes || spellings > 64) {
      for (unsigned a : bytes[0]) t.unsegmented[a >> 6] |= uint64_t(1) << (a & 63);
      continue;
    }
    for (size_t n = 0; n < spellings; ++n) {
      LocaleTables::Contraction c{};
      c.length = uint8_t(len);
      c.first = first;
      size_t rest = n;
      for (int32_t k = 0; k < len; ++k) {
        const auto& choices = bytes[size_t(k)];
        c.bytes[k] = static_cast<unsigned char>(choices[rest % choices.size()]);
        rest /= choices.size();
      }
      t.contractions.push_back(c);
    }
  }
  uset_close(contractions);
  std::stable_sort(t.contractions.begin(), t.contractions.end(),
                   [](const LocaleTables::Contraction& a, const LocaleTables::Contraction& b) {
                     return a.bytes[0] < b.bytes[0];
                   });
  size_t k = 0;
  for (unsigned a = 0; a < 256; ++a) {
    t.contractionsFrom[a] = uint32_t(k);
    while (k < t.contractions.size() && t.contractions[k].bytes[0] == a) ++k;
  }
  t.contractionsFrom[256] = uint32_t(k);
  // On failure every pair counts as joined and no range is known, so no
  // comparison relies on them.
  if (U_FAILURE(status)) {
    std::fill(&t.joined[0][0], &t.joined[0][0] + 256 * 4, ~uint64_t(0));
    std::fill(t.startLow, t.startLow + 256, uint16_t(0));
    std::fill(t.unsegmented, t.unsegmented + 4, ~uint64_t(0));
  }
}

void BuildFirstPrimaries(const UCollator* collator, LocaleTables& t) {
  std::fill(t.firstPrimary, t.firstPrimary + 256, uint16_t(0));
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
      ucol_getReorderCodes(collator, nullptr, 0, &status) != 0 || U_FAILURE(status))
    return;
  for (unsigned b = 0; b < 256; ++b) {
    const char16_t c = t.wide[b];
    if (u_getCombiningClass(c) != 0 || u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0)
      continue;
    t.firstPrimary[b] = FirstPrimaryOf(collator, &c, 1);
  }
}

// Classes of bytes equal at the first level, judged by the locale's collator
// of that strength on each pair of bytes whose first primaries agree.
void BuildFirstLevelClasses(int locale, LocaleTables& t) {
  std::fill(t.firstLevel, t.firstLevel + 256, uint16_t(0));
  const UCollator* primary = zel::nls::CollatorFor(locale, zel::nls::NORM_IGNORECASE | zel::nls::NORM_IGNORENONSPACE);
  if (primary == nullptr) return;
  uint16_t classes = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (t.firstPrimary[b] == 0) continue;
    for (unsigned a = 0; a < b && t.firstLevel[b] == 0; ++a)
      if (t.firstLevel[a] != 0 && t.firstPrimary[a] == t.firstPrimary[b] &&
          ucol_strcoll(primary, &t.wide[a], 1, &t.wide[b], 1) == UCOL_EQUAL)
        t.firstLevel[b] = t.firstLevel[a];
    if (t.firstLevel[b] == 0) t.firstLevel[b] = ++classes;
  }
}

// Built from the first primaries, Joined, Unsegmented and the start ranges
// (a failed build has joined every pair, so no byte is plain then).
void BuildPlainPrimaries(LocaleTables& t) {
  for (unsigned b = 0; b < 256; ++b) {
    bool joined = t.Unsegmented(static_cast<unsigned char>(b));
    for (unsigned a = 0; a < 256 && !joined; ++a)
      joined = t.Joined(static_cast<unsigned char>(a), static_cast<unsigned char>(b)) ||
               t.Joined(static_cast<unsigned char>(b), static_cast<unsigned char>(a));
    const bool plain = !joined && t.firstPrimary[b] != 0 && t.startLow[b] == t.firstPrimary[b] &&
                       t.startHigh[b] == t.firstPrimary[b];
    t.plainPrimary[b] = plain ? t.firstPrimary[b] : 0;
  }
}

void BuildLocaleTables(int locale, int codePage, LocaleTables& t) {
  t.locale = locale;
  for (unsigned b = 0; b < 256; ++b) t.wide[b] = os::CodePageChar(static_cast<unsigned char>(b), codePage);
  std::fill(t.narrow, t.narrow + 256, int16_t(-1));
  for (unsigned b = 256; b-- > 0;)
    if (t.wide[b] < 256) t.narrow[t.wide[b]] = int16_t(b);
  t.asciiAsItself = true;
  for (unsigned b = 0; b < 128; ++b)
    if (t.narrow[b] != int16_t(b)) t.asciiAsItself = false;
  // The weights are the same under every strength: any collator of the
  // locale will do.
  const UCollator* collator = zel::nls::CollatorFor(locale, 0);
  t.compares = collator != nullptr;
  if (collator == nullptr) {
    std::fill(t.firstPrimary, t.firstPrimary + 256, uint16_t(0));
    std::fill(t.startLow, t.startLow + 256, uint16_t(0));
    std::fill(t.startHigh, t.startHigh + 256, uint16_t(0));
    std::fill(t.firstLevel, t.firstLevel + 256, uint16_t(0));
    std::fill(t.plainPrimary, t.plainPrimary + 256, uint16_t(0));
    std::fill(&t.joined[0][0], &t.joined[0][0] + 256 * 4, ~uint64_t(0));
    std::fill(t.unsegmented, t.unsegmented + 4, ~uint64_t(0));
    std::fill(t.contractionsFrom, t.contractionsFrom + 257, uint32_t(0));
    return;
  }
  BuildFirstPrimaries(collator, t);
  BuildJoined(collator, t);
  BuildFirstLevelClasses(locale, t);
  BuildPlainPrimaries(t);
}

// What the collator reads from S on, where a letter begins: the length of
// the longest contraction the text goes on with (or 1, the byte alone), with
// its first primary in First; 0 when that is not known (the byte is
// unsegmented, or something that may begin there has no first primary, as
// under a collator whose primaries are not trusted).
[[gnu::always_inline]] inline int LetterAt(const unsigned char* s, int n, const LocaleTables& t,
                                           unsigned& first) {
  const unsigned char c = s[0];
  if (t.Unsegmented(c) || t.startLow[c] == 0) return 0;
  int longest = 1;
  first = t.firstPrimary[c];
  for (uint32_t k = t.contractionsFrom[c]; k < t.contractionsFrom[c + 1]; ++k) {
    const LocaleTables::Contraction& m = t.contractions[k];
    if (m.length <= longest || m.length > n) continue;
    // A few bytes, the first of them c: a loop, not a library call.
    int i = 1;
    while (i < m.length && m.bytes[i] == s[i]) ++i;
    if (i == m.length) {
      longest = m.length;
      first = m.first;
    }
  }
  return longest;
}

// The texts first differ at At, where a contraction may cross on one side
// at least. Letters are read from the last place before At where no two
// bytes are joined on either side (the texts agree at the first level up
// to there) until they differ; their first primaries decide when known and
// unequal, else 2.
[[gnu::noinline]] int CompareByLetters(const unsigned char* s1, int len1, const unsigned char* s2, int len2,
                                       int at, const LocaleTables& t) {
  int from = at;
  while (from > 0 && (t.Joined(s1[from - 1], s1[from]) || t.Joined(s2[from - 1], s2[from]))) --from;
  while (from <= at) {
    unsigned first1 = 0, first2 = 0;
    const int n1 = LetterAt(s1 + from, len1 - from, t, first1);
    const int n2 = LetterAt(s2 + from, len2 - from, t, first2);
    if (n1 == 0 || n2 == 0) return 2;
    if (n1 == n2 && std::equal(s1 + from, s1 + from + n1, s2 + from)) {
      // The same letter on both sides: the next begins after it.
      from += n1;
      continue;
    }
    if (first1 == first2) return 2;
    return first1 < first2 ? -1 : 1;
  }
  return 2;
}

// Where the texts first differ, the answer when the first primaries decide
// (see LocaleTables), or 2 when the collator must compare. Identical texts
// are equal under every collator: an index asks that of the entry a search
// found, and widening both texts for the collator to say so costs more than
// the rest of the look-up's compares; a text that goes on past the end of
// the other is greater when its next letter has weight at the first level.
// A difference of one first-level class
// on both sides ("kár" against "kar", "Kar" against "kar") leaves the first
// level open, so the search goes on to the next difference: a first-level
// answer there is the answer, as every strength compares that level first.
inline int CompareByFirstPrimary(const unsigned char* s1, int len1, const unsigned char* s2, int len2,
                                 const LocaleTables& t) {
  const int n = std::min(len1, len2);
  int at = 0;
  bool lowerLevelsDiffer = false;
  while (true) {
    while (at < n && s1[at] == s2[at]) ++at;
    if (at == n) {
      if (len1 == len2) return lowerLevelsDiffer ? 2 : 0;
      // One text goes on where the other ends (a prefix, as a search asks
      // for): unless a contraction crosses that place, or what begins there
      // may weigh nothing at the first level, the longer has more primaries.
      const unsigned char* longer = len1 > len2 ? s1 : s2;
      if (t.startLow[longer[n]] == 0 || (n > 0 && t.Joined(longer[n - 1], longer[n]))) return 2;
      return len1 > len2 ? 1 : -1;
    }
    const unsigned char x = s1[at], y = s2[at];
    if (t.startLow[x] == 0 || t.startLow[y] == 0) return 2;
    if (at > 0 && (t.Joined(s1[at - 1], x) || t.Joined(s2[at - 1], y)))
      return CompareByLetters(s1, len1, s2, len2, at, t);
    // A contraction may begin at x (or y) only when x is joined to the byte
    // after it: then what begins there has a first primary in x's range.
    const bool begins1 = at + 1 < len1 && t.Joined(x, s1[at + 1]);
    const bool begins2 = at + 1 < len2 && t.Joined(y, s2[at + 1]);
    const unsigned low1 = begins1 ? t.startLow[x] : t.firstPrimary[x];
    const unsigned high1 = begins1 ? t.startHigh[x] : t.firstPrimary[x];
    const unsigned low2 = begins2 ? t.startLow[y] : t.firstPrimary[y];
    const unsigned high2 = begins2 ? t.startHigh[y] : t.firstPrimary[y];
    if (high1 < low2) return -1;
    if (low1 > high2) return 1;
    if (begins1 || begins2) return CompareByLetters(s1, len1, s2, len2, at, t);
    if (t.firstLevel[x] == 0 || t.firstLevel[x] != t.firstLevel[y]) return 2;
    lowerLevelsDiffer = true;
    ++at;
  }
}

thread_local const LocaleTables* tLastLocaleTables = nullptr;

// Only locales of the table with a code page the OS layer knows get tables,
// so a thread keeps a few dozen at most. A table joins the list only once
// built whole.
[[gnu::noinline]] const LocaleTables* FindLocaleTables(int locale) {
  thread_local std::vector<std::unique_ptr<LocaleTables>> kept;
  const int cp = LocaleCodePage(locale);
  if (!os::IsSupportedCodePage(cp)) return nullptr;
  const LocaleTables* found = nullptr;
  for (const auto& t : kept)
    if (t->locale == locale) found = t.get();
  if (found == nullptr) {
    auto built = std::make_unique<LocaleTables>();
    BuildLocaleTables(locale, cp, *built);
    kept.push_back(std::move(built));
    found = kept.back().get();
  }
  tLastLocaleTables = found;
  return found;
}

// nullptr when the OS layer has no table for the locale's code page.
inline const LocaleTables* TablesOf(int locale) {
  const LocaleTables* last = tLastLocaleTables;
  if (last != nullptr && last->locale == locale) return last;
  return FindLocaleTables(locale);
}

// Single-byte text in UTF-16 through a widening table. A plain loop: keys
// are short and of every length, and chunked or vector forms pay more in
// mispredicted branches than they save.
inline void Widen(const char* text, size_t n, const char16_t* table, char16_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n; ++i) out[i] = table[s[i]];
}

// Room for both texts of a comparison on the stack when they are as short as
// keys mostly are, so a comparison allocates nothing.
class WideningBuffer {
 public:
  explicit WideningBuffer(size_t n) {
    if (n > kStackChars) {
      heap_ = std::make_unique_for_overwrite<char16_t[]>(n);
      data_ = heap_.get();
    }
  }
  WideningBuffer(const WideningBuffer&) = delete;
  WideningBuffer& operator=(const WideningBuffer&) = delete;

  char16_t* Data() { return data_; }

 private:
  static constexpr size_t kStackChars = 512;
  char16_t stack_[kStackChars];
  std::unique_ptr<char16_t[]> heap_;
  char16_t* data_ = stack_;
};

// The platform's collator of a locale under the options; a locale that
// cannot compare raises.
UCollator* PlatformCollator(TStrCmpOptions options, int locale) {
  UCollator* collator = zel::nls::CollatorFor(locale, LocaleFlags(options));
  if (collator == nullptr) RaiseLocaleNotSupported(locale);
  return collator;
}

// The code unit at I of UTF-16 text that need not be aligned (as in an
// index entry, where the characters follow an odd number of bytes).
inline char16_t UnitAt(const unsigned char* text, int i) {
  char16_t c;
  std::memcpy(&c, text + 2 * i, sizeof c);
  return c;
}

// UTF-16 text of N code units, at any alignment, as the bytes of the code
// page that widen to it; false when a code unit has none (beyond the first
// 256, or not in the code page).
inline bool NarrowToCodePage(const void* units, int n, const LocaleTables& t, unsigned char* out) {
  const auto* text = static_cast<const unsigned char*>(units);
  int i = 0;
  if (std::endian::native == std::endian::little && t.asciiAsItself) {
    // Four code units at a time while they are ASCII, as keys mostly are.
    for (; i + 4 <= n; i += 4) {
      uint64_t w;
      std::memcpy(&w, text + 2 * i, sizeof w);
      if ((w & 0xFF80FF80FF80FF80u) != 0) break;
      out[i] = static_cast<unsigned char>(w);
      out[i + 1] = static_cast<unsigned char>(w >> 16);
      out[i + 2] = static_cast<unsigned char>(w >> 32);
      out[i + 3] = static_cast<unsigned char>(w >> 48);
    }
  }
  for (; i < n; ++i) {
    const char16_t c = UnitAt(text, i);
    if (c >= 256 || t.narrow[c] < 0) return false;
    out[i] = static_cast<unsigned char>(t.narrow[c]);
  }
  return true;
}

// The longest UTF-16 texts ComparePlatform narrows for the first primaries.
constexpr int kNarrowChars = 128;

int ComparePlatform(const char16_t* s1, int len1, const char16_t* s2, int len2, TStrCmpOptions options,
                    int locale) {
  // UTF-16 texts written wholly in the locale's code page are the widened
  // forms of single-byte texts, which the first primaries order as the
  // collator orders those widened forms (see LocaleTables): the codes and
  // names an index holds are mostly such texts, and its searches and range
  // tests are decided without the collator.
  if (len1 <= kNarrowChars && len2 <= kNarrowChars) {
    const LocaleTables* tables = TablesOf(locale);
    unsigned char n1[kNarrowChars], n2[kNarrowChars];
    if (tables != nullptr && tables->compares && NarrowToCodePage(s1, len1, *tables, n1) &&
        NarrowToCodePage(s2, len2, *tables, n2)) {
      const int quick = CompareByFirstPrimary(n1, len1, n2, len2, *tables);
      if (quick != 2) return quick;
    }
  }
  return int(ucol_strcoll(PlatformCollator(options, locale), s1, len1, s2, len2));
}

// Single-byte text through the collator, widened. Out of line: most
// comparisons end before it, and its buffer would weigh on all of them.
[[gnu::noinline]] int CompareWidened(const char* s1, int len1, const char* s2, int len2, TStrCmpOptions options,
                                     const LocaleTables& tables) {
  UCollator* collator = PlatformCollator(options, tables.locale);
  const char16_t* table = tables.wide;
  WideningBuffer buffer(size_t(len1) + size_t(len2));
  char16_t* w1 = buffer.Data();
  char16_t* w2 = w1 + len1;
  Widen(s1, size_t(len1), table, w1);
  Widen(s2, size_t(len2), table, w2);
  return int(ucol_strcoll(collator, w1, len1, w2, len2));
}

inline int ComparePlatform(const char* s1, int len1, const char* s2, int len2, TStrCmpOptions options,
                           int locale) {
  const LocaleTables* tables = TablesOf(locale);
  if (tables == nullptr || !tables->compares) RaiseLocaleNotSupported(locale);
  // Most keys of an index differ where the first primaries decide; the
  // collator is fetched only for the others.
  const int quick = CompareByFirstPrimary(reinterpret_cast<const unsigned char*>(s1), len1,
                                          reinterpret_cast<const unsigned char*>(s2), len2, *tables);
  if (quick != 2) return quick;
  return CompareWidened(s1, len1, s2, len2, options, *tables);
}

// Length after ligature expansion, as the platform's fold counts it.
int ExpandedLength(const char16_t* s, int len, int /*locale*/) {
  return zel::nls::ExpandedLength(std::u16string_view(s, size_t(len)));
}

int ExpandedLength(const char* s, int len, int locale) {
  const LocaleTables* tables = TablesOf(locale);
  if (tables == nullptr) tables = TablesOf(BuiltinCollationLocale);
  const char16_t* table = tables->wide;
  const size_t n = size_t(std::max(len, 0));
  WideningBuffer buffer(n);
  Widen(s, n, table, buffer.Data());
  return zel::nls::ExpandedLength(std::u16string_view(buffer.Data(), n));
}

template <class C>
int Dispatch(const C* s1, int len1, const C* s2, int len2, TStrCmpOptions options, int locale);

template <class C>
int ComparePrefixT(const C* full, int fullLen, const C* partial, int partialLen, TStrCmpOptions options,
                   int locale) {
  if (fullLen < 0) fullLen = 0;
  if (partialLen < 0) partialLen = 0;
  if (options & scoLigatureSensitive) {
    // Equal numbers of characters. The comparison keeps the options: under a
    // ligature-sensitive collation "ß" is one letter, and a prefix must be
    // judged by the same order the keys are sorted in.
    int m = std::min(fullLen, partialLen);
    int r = Sign(Dispatch(full, m, partial, m, options, locale));
    if (r != 0) return r;
    return fullLen < partialLen ? -1 : 0;
  }
  // Count how many characters of the full key cover the partial key once
  // ligatures are expanded on both sides.
  int p = ExpandedLength(partial, partialLen, locale);
  int q0 = std::min(fullLen, p);
  int e = ExpandedLength(full, q0, locale);
  int take = std::clamp(2 * p - e, 0, fullLen);
  return Sign(Dispatch(full, take, partial, partialLen, options, locale));
}

template <class C>
constexpr bool kIsWide = sizeof(C) == 2;

// Keys that end in NUL (partial keys): kept out of line, so the common call
// with two whole keys stays short.
template <class C>
[[gnu::noinline]] int DispatchPartial(const C* s1, int len1, const C* s2, int len2, TStrCmpOptions options,
                                      int locale) {
  bool partial1 = len1 > 0 && s1[len1 - 1] == 0;
  bool partial2 = len2 > 0 && s2[len2 - 1] == 0;
  // Both partial: compare them without their NULs (a loop, not recursion, so
  // a key of many NULs cannot run the stack out).
  while (partial1 && partial2) {
    --len1;
    --len2;
    partial1 = len1 > 0 && s1[len1 - 1] == 0;
    partial2 = len2 > 0 && s2[len2 - 1] == 0;
  }
  if (partial1 || partial2) {
    TStrCmpOptions prefixOptions = options & ~scoAccentSensitive;
    if (partial1) {
      int r = ComparePrefixT(s2, len2, s1, len1 - 1, prefixOptions, locale);
      // A single-byte partial key bounds the keys that begin with it from
      // above; a UTF-16 one equals them.
      if (!kIsWide<C> && r == 0) return 1;
      return -r;
    }
    int r = ComparePrefixT(s1, len1, s2, len2 - 1, prefixOptions, locale);
    if (!kIsWide<C> && r == 0) return -1;
    return r;
  }
  if (locale == BuiltinCollationLocale) return CompareBuiltinT(s1, len1, s2, len2, options);
  return ComparePlatform(s1, len1, s2, len2, options, locale);
}

template <class C>
int Dispatch(const C* s1, int len1, const C* s2, int len2, TStrCmpOptions options, int locale) {
  if (len1 < 0) len1 = 0;
  if (len2 < 0) len2 = 0;
  if ((len1 > 0 && s1[len1 - 1] == 0) || (len2 > 0 && s2[len2 - 1] == 0))
    return DispatchPartial(s1, len1, s2, len2, options, locale);
  if (locale == BuiltinCollationLocale) return CompareBuiltinT(s1, len1, s2, len2, options);
  return ComparePlatform(s1, len1, s2, len2, options, locale);
}

// LIKE over counted strings.
//
// Every piece of the pattern other than AnyString takes a fixed number of
// text characters (AnyChar one, a literal run as many as it has), and whether
// it matches at a position does not depend on how the text before was split.
// So the pieces between two AnyStrings may take their first place that fits:
// a later place leaves less text and never helps, and only the latest
// AnyString is ever retried at the next position. This gives the answers of
// trying every split, in time and stack bounded by the lengths, whatever the
// pattern holds.
template <class C>
bool MatchFrom(const C* text, int textLen, const C* pattern, int patternLen, int locale, TStrCmpOptions options,
               C anyChar, C anyString, C escape) {
  int ti = 0, pi = 0;
  int starPi = -1;  // pattern position after the latest AnyString run
  int starTi = 0;   // where the text after it was last tried
  while (true) {
    bool failed = false;
    if (pi >= patternLen) {
      if (ti >= textLen) return true;
      failed = true;
    } else if (pattern[pi] == anyChar) {
      if (ti >= textLen) failed = true;
      else {
        ++ti;
        ++pi;
      }
    } else if (pattern[pi] == anyString) {
      // A run of AnyStrings matches what one does, except that a non-final
      // one needs a text character to stand on. The text left only shrinks
      // from here on, so an answer found here is final.
      int last = pi;
      while (last + 1 < patternLen && pattern[last + 1] == anyString) ++last;
      if (last == patternLen - 1) return last == pi || ti < textLen;
      if (ti >= textLen) return false;
      starPi = last + 1;
      starTi = ti;
      pi = starPi;
    } else if (ti >= textLen) {
      failed = true;
    } else {
      int runStart = pi;
      if (escape != 0 && pattern[pi] == escape) runStart = pi + 1;
      if (runStart >= patternLen) {
        failed = true;  // a trailing Escape matches nothing
      } else {
        // The first character of the run is literal even when it is a wild card.
        int runEnd = runStart + 1;
        while (runEnd < patternLen && pattern[runEnd] != anyChar && pattern[runEnd] != anyString &&
               !(escape != 0 && pattern[runEnd] == escape))
          ++runEnd;
        int runLen = runEnd - runStart;
        if (ComparePrefixT(text + ti, textLen - ti, pattern + runStart, runLen,
                           TStrCmpOptions(options | scoLigatureSensitive), locale) != 0) {
          failed = true;
        } else {
          ti += runLen;
          pi = runEnd;
        }
      }
    }
    if (!failed) continue;
    // Let the latest AnyString take one more character; it stands on the
    // last text character at most.
    if (starPi < 0 || starTi + 1 >= textLen) return false;
    ti = ++starTi;
    pi = starPi;
  }
}

// The first bytes of a text that CompareByFirstPrimary finds unequal to a
// prefix run whatever follows them: their first primaries, over everything
// that may begin there, lie wholly apart from the run's first. Only for a
// locale compared through its tables.
void FindRefusedFirstBytes(TKxLikePatternA& p) {
  const LocaleTables* t = TablesOf(p.Locale);
  if (t == nullptr) return;
  const auto* run = reinterpret_cast<const unsigned char*>(p.Chars.data());
  const unsigned char y = run[0];
  if (t->startLow[y] == 0) return;
  // The run is compared over its own length, so a contraction may begin at
  // its first byte only when it goes on to the byte that joins it.
  const bool begins = p.PrefixLen > 1 && t->Joined(y, run[1]);
  const unsigned low = begins ? t->startLow[y] : t->firstPrimary[y];
  const unsigned high = begins ? t->startHigh[y] : t->firstPrimary[y];
  for (unsigned x = 0; x < 256; ++x) {
    if (x == y || t->startLow[x] == 0) continue;
    if (t->startHigh[x] < low || t->startLow[x] > high) p.Refused[x >> 6] |= uint64_t(1) << (x & 63);
  }
}

template <class C>
int CountToNul(const C* s, int len) {
  if (!s) return 0;
  if (len >= 0) return len;
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern constexpr TBuiltinWeights BuiltinWeights = MakeBuiltinWeights();

// ---- names and locales --------------------------------------------------------------

bool TakeCollationSuffix(String& Name, char16_t Letter, bool Default) {
  if (Name.size() < 3) return Default;
  String tail = os::UpperCaseAscii(std::u16string_view(Name).substr(Name.size() - 3));
  char16_t letter = UpCaseAsciiChar(Letter);
  if (tail[0] != u'_' || tail[1] != letter) return Default;
  if (tail[2] == u'S') {
    Name.resize(Name.size() - 3);
    return true;
  }
  if (tail[2] == u'I') {
    Name.resize(Name.size() - 3);
    return false;
  }
  return Default;
}

bool ParseCollationName(std::u16string_view Name, int& Locale, TStrCmpOptions& Options) {
  if (Name.empty() || Name == kBuiltinName) {
    Locale = BuiltinCollationLocale;
    Options = scoLigatureSensitive | scoAccentSensitive;
    return true;
  }
  String rest(Name);
  Options = 0;
  if (TakeCollationSuffix(rest, u'A', true)) Options |= scoAccentSensitive;
  if (TakeCollationSuffix(rest, u'C', false)) Options |= scoCaseSensitive;
  Locale = CollationNameToLocale(rest);
  return Locale != 0;
}

int CollationNameToLocale(std::u16string_view Name) {
  if (Name == kBuiltinName) return BuiltinCollationLocale;
  return LocaleOfLanguageName(Name);
}

int LocaleOfLanguageName(std::u16string_view Name) { return zel::nls::LocaleOfLanguageName(Name); }

String LocaleToCollationName(int Locale) {
  if (Locale == BuiltinCollationLocale) return kBuiltinName;
  const zel::nls::LocaleEntry* e = zel::nls::FindLocale(Locale);
  return e ? String(e->EnglishLanguage) : String();
}

int LocaleCodePage(int Locale) {
  if (Locale == BuiltinCollationLocale) return kBuiltinCodePage;
  const zel::nls::LocaleEntry* e = zel::nls::FindLocale(Locale);
  return e ? e->AnsiCodePage : 0;
}

int CollationCodePage(int Locale) {
  if (Locale == BuiltinCollationLocale) return os::AnsiCodePage();
  return LocaleCodePage(Locale);
}

namespace zel {

void ResolveCollation(std::u16string_view Name, int& Locale, TStrCmpOptions& Options) {
  if (!ParseCollationName(Name, Locale, Options)) RaiseEngineError(err::kUnknownCollation, String(Name));
}

}  // namespace zel

// ---- comparison ---------------------------------------------------------------------

int CompareStrLocale(const char16_t* S1, const char16_t* S2, int Len1, TStrCmpOptions Options, int Locale,
                     int Len2) {
  return Dispatch(S1, Len1, S2, Len2, Options, Locale);
}

int CompareStrLocaleA(const char* S1, const char* S2, int Len1, TStrCmpOptions Options, int Locale,
                      int Len2) {
  // Two whole keys under the built-in collation, what an index compares on
  // every step of a search: the comparison runs here, without further calls.
  // Whole keys under a platform collation too: the first primaries decide
  // most of them here.
  if (Len1 > 0 && Len2 > 0 && S1[Len1 - 1] != 0 && S2[Len2 - 1] != 0) {
    if (Locale == BuiltinCollationLocale) return CompareBuiltinT(S1, Len1, S2, Len2, Options);
    return ComparePlatform(S1, Len1, S2, Len2, Options, Locale);
  }
  return Dispatch(S1, Len1, S2, Len2, Options, Locale);
}

namespace {

// Four code units from I on, of text at any alignment.
inline uint64_t FourUnitsAt(const unsigned char* s, int i) {
  uint64_t w;
  std::memcpy(&w, s + 2 * i, sizeof w);
  return w;
}

// Whether N code units from S (at any alignment) are all ASCII. Four at a
// time, the last four ending at the last unit (overlapping the ones before).
inline bool AllAsciiUnits(const unsigned char* s, int n) {
  constexpr uint64_t kNotAscii = 0xFF80FF80FF80FF80u;
  if (n >= 4) {
    uint64_t bits = FourUnitsAt(s, 0) | FourUnitsAt(s, n - 4);
    for (int i = 4; i + 4 < n; i += 4) bits |= FourUnitsAt(s, i);
    return (bits & kNotAscii) == 0;
  }
  unsigned bits = 0;
  for (int i = 0; i < n; ++i) bits |= UnitAt(s, i);
  return (bits & 0xFF80u) == 0;
}

// The first of N code units where two texts (at any alignment) differ; N
// when they do not. Four units at a time, the last four ending at the last
// unit: the ones it shares with the four before are equal, so a difference
// found there is past them.
inline int FirstDifferentUnit(const unsigned char* s1, const unsigned char* s2, int n) {
  if (std::endian::native == std::endian::little && n >= 4) {
    for (int i = 0;; i += 4) {
      const int from = i + 4 <= n ? i : n - 4;
      const uint64_t differ = FourUnitsAt(s1, from) ^ FourUnitsAt(s2, from);
      if (differ != 0) return from + std::countr_zero(differ) / 16;
      if (from + 4 >= n) return n;
    }
  }
  int i = 0;
  while (i < n && UnitAt(s1, i) == UnitAt(s2, i)) ++i;
  return i;
}

// CompareStrLocale of texts copied out to aligned storage: what
// CompareStrLocaleUnits answers where it cannot decide in place.
[[gnu::noinline]] int CompareUnitsCopied(const unsigned char* S1, int Len1, const unsigned char* S2, int Len2,
                                         TStrCmpOptions Options, int Locale) {
  WideningBuffer buffer(size_t(Len1) + size_t(Len2));
  char16_t* w1 = buffer.Data();
  char16_t* w2 = w1 + Len1;
  if (Len1 > 0) std::memcpy(w1, S1, size_t(Len1) * 2);
  if (Len2 > 0) std::memcpy(w2, S2, size_t(Len2) * 2);
  return Dispatch(w1, Len1, w2, Len2, Options, Locale);
}

// CompareByFirstPrimary's answer for two whole texts of ASCII code units
// under a locale that keeps ASCII as itself (so the texts are their own
// narrowed forms), not identical, first differing at At (N, the shorter's
// length, when one goes on past the other), when the difference is between
// plain bytes or the longer goes on with a plain byte; 2 otherwise. The
// code units are read where they lie.
inline int CompareAsciiByPlainPrimary(const unsigned char* s1, int len1, const unsigned char* s2, int len2,
                                      int at, int n, const LocaleTables& t) {
  if (!AllAsciiUnits(s1, len1) || !AllAsciiUnits(s2, len2)) return 2;
  if (at == n) {
    const unsigned next = len1 > len2 ? UnitAt(s1, n) : UnitAt(s2, n);
    return t.plainPrimary[next] != 0 ? (len1 > len2 ? 1 : -1) : 2;
  }
  const unsigned x = t.plainPrimary[UnitAt(s1, at)], y = t.plainPrimary[UnitAt(s2, at)];
  if (x == 0 || y == 0 || x == y) return 2;
  return x < y ? -1 : 1;
}

// ComparePlatform's answer for whole texts of up to kNarrowChars code units
// at any alignment, under a locale with tables that compares: narrowed for
// the first primaries where the code page holds them, through the collator
// otherwise. Out of line, so that its buffers do not weigh on the texts the
// plain bytes decide.
[[gnu::noinline]] int CompareUnitsNarrowed(const unsigned char* s1, int len1, const unsigned char* s2, int len2,
                                           TStrCmpOptions options, const LocaleTables& t) {
  unsigned char n1[kNarrowChars], n2[kNarrowChars];
  if (NarrowToCodePage(s1, len1, t, n1) && NarrowToCodePage(s2, len2, t, n2)) {
    const int quick = CompareByFirstPrimary(n1, len1, n2, len2, t);
    if (quick != 2) return quick;
  }
  return CompareUnitsCopied(s1, len1, s2, len2, options, t.locale);
}

}  // namespace

int CompareStrLocaleUnits(const void* S1, int Len1, const void* S2, int Len2, TStrCmpOptions Options,
                          int Locale) {
  const auto* b1 = static_cast<const unsigned char*>(S1);
  const auto* b2 = static_cast<const unsigned char*>(S2);
  Len1 = std::max(Len1, 0);
  Len2 = std::max(Len2, 0);
  const int n = std::min(Len1, Len2);
  const int at = FirstDifferentUnit(b1, b2, n);
  // Identical texts are equal under every collation and option, whole or
  // partial: the answer an index wants of the entry a search found.
  if (at == n && Len1 == Len2) return 0;
  // A text ending in NUL is a partial key, which Dispatch judges apart.
  const bool whole = (Len1 == 0 || UnitAt(b1, Len1 - 1) != 0) && (Len2 == 0 || UnitAt(b2, Len2 - 1) != 0);
  if (whole && Locale == BuiltinCollationLocale) {
    // CompareBuiltinT up to its first answer: equal codes weigh the same and
    // carry the same accent, so the first differing codes decide when their
    // weights differ, and the lengths when there are none. Otherwise (an
    // ignored accent or case, an expanded "ß") it reads on from there.
    if (at == n) return Len1 < Len2 ? -1 : 1;
    const unsigned c1 = UnitAt(b1, at), c2 = UnitAt(b2, at);
    const uint16_t* weight = (Options & scoCaseSensitive) ? kWeightsCase.weight : kWeightsNoCase.weight;
    const unsigned x = c1 < 256 ? weight[c1] : c1;
    const unsigned y = c2 < 256 ? weight[c2] : c2;
    if (x != y) return x < y ? -1 : 1;
  } else if (whole && Len1 <= kNarrowChars && Len2 <= kNarrowChars) {
    // ComparePlatform's first-primary answer, read straight from where the
    // texts lie.
    const LocaleTables* tables = TablesOf(Locale);
    if (tables != nullptr && tables->compares) {
      if (tables->asciiAsItself) {
        const int plain = CompareAsciiByPlainPrimary(b1, Len1, b2, Len2, at, n, *tables);
        if (plain != 2) return plain;
      }
      return CompareUnitsNarrowed(b1, Len1, b2, Len2, Options, *tables);
    }
  }
  return CompareUnitsCopied(b1, Len1, b2, Len2, Options, Locale);
}

int CompareBuiltin(const char16_t* S1, int Len1, const char16_t* S2, int Len2, TStrCmpOptions Options) {
  return CompareBuiltinT(S1, std::max(Len1, 0), S2, std::max(Len2, 0), Options);
}

int CompareBuiltinA(const char* S1, int Len1, const char* S2, int Len2, TStrCmpOptions Options) {
  return CompareBuiltinT(S1, std::max(Len1, 0), S2, std::max(Len2, 0), Options);
}

int ComparePrefix(const char16_t* Full, int FullLen, const char16_t* Partial, int PartialLen,
                  TStrCmpOptions Options, int Locale) {
  return ComparePrefixT(Full, FullLen, Partial, PartialLen, Options, Locale);
}

int ComparePrefixA(const char* Full, int FullLen, const char* Partial, int PartialLen, TStrCmpOptions Options,
                   int Locale) {
  return ComparePrefixT(Full, FullLen, Partial, PartialLen, Options, Locale);
}

int CompareTextCollated(std::u16string_view S1, std::u16string_view S2) {
  return CompareBuiltinT(S1.data(), int(S1.size()), S2.data(), int(S2.size()), 0);
}

int CompareTextShortCollated(std::string_view S1, std::string_view S2) {
  return CompareBuiltinT(S1.data(), int(S1.size()), S2.data(), int(S2.size()), 0);
}

bool StrMatchesPattern(const char16_t* Text, const char16_t* Pattern, int TextLen, int PatternLen, int Locale,
                       TStrCmpOptions Options, char16_t AnyChar, char16_t AnyString, char16_t Escape) {
  return MatchFrom(Text, std::max(TextLen, 0), Pattern, std::max(PatternLen, 0), Locale, Options, AnyChar,
                   AnyString, Escape);
}

bool StrMatchesPatternA(const char* Text, const char* Pattern, int TextLen, int PatternLen, int Locale,
                        TStrCmpOptions Options, char AnyChar, char AnyString, char Escape) {
  return MatchFrom(Text, std::max(TextLen, 0), Pattern, std::max(PatternLen, 0), Locale, Options, AnyChar,
                   AnyString, Escape);
}

void PrepareLikePatternA(TKxLikePatternA& Out, std::string_view Pattern, int Locale, TStrCmpOptions Options,
                         char AnyChar, char AnyString, char Escape) {
  Out = TKxLikePatternA();
  Out.Chars.assign(Pattern);
  Out.Locale = Locale;
  Out.Options = Options;
  Out.AnyChar = AnyChar;
  Out.AnyString = AnyString;
  Out.Escape = Escape;
  // The prefix shape: a run without wild cards or escapes (MatchFrom ends a
  // run at each of them), then AnyStrings that are not also AnyChar.
  const int n = int(Pattern.size());
  int run = 0;
  while (run < n && Pattern[size_t(run)] != AnyChar && Pattern[size_t(run)] != AnyString &&
         !(Escape != 0 && Pattern[size_t(run)] == Escape))
    ++run;
  if (run == 0 || run == n || AnyString == AnyChar) return;
  for (int i = run; i < n; ++i)
    if (Pattern[size_t(i)] != AnyString) return;
  // A run that ends in NUL is a partial key to the comparison: left to the
  // general matcher, as is a locale that cannot compare, whose error the
  // general matcher raises at the first text it tries.
  if (Pattern[size_t(run - 1)] == 0) return;
  if (Locale != BuiltinCollationLocale) {
    try {
      if (TablesOf(Locale) == nullptr) return;
      PlatformCollator(TStrCmpOptions(Options | scoLigatureSensitive), Locale);
    } catch (const Exception&) {
      return;
    }
  }
  Out.PrefixLen = run;
  Out.NeedsMore = n - run > 1;
  if (Locale != BuiltinCollationLocale) FindRefusedFirstBytes(Out);
}

bool MatchesLikePatternA(const TKxLikePatternA& Pattern, const char* Text, int TextLen) {
  TextLen = std::max(TextLen, 0);
  const int k = Pattern.PrefixLen;
  if (k == 0)
    return MatchFrom(Text, TextLen, Pattern.Chars.data(), int(Pattern.Chars.size()), Pattern.Locale,
                     Pattern.Options, Pattern.AnyChar, Pattern.AnyString, Pattern.Escape);
  // A text shorter than the run never holds it; one that ends with it has
  // nothing left for a second AnyString to stand on.
  if (TextLen < k || (Pattern.NeedsMore && TextLen == k)) return false;
  // A text whose compared part ends in NUL is a partial key to the
  // comparison, which the first primaries alone do not judge.
  const auto first = static_cast<unsigned char>(Text[0]);
  if (Text[k - 1] != 0 && ((Pattern.Refused[first >> 6] >> (first & 63)) & 1) != 0) return false;
  return ComparePrefixT(Text, TextLen, Pattern.Chars.data(), k,
                        TStrCmpOptions(Pattern.Options | scoLigatureSensitive), Pattern.Locale) == 0;
}

// ---- case mapping and ligatures ----------------------------------------------------------

char16_t UpCaseLatinChar(char16_t Ch) {
  if ((Ch >= u'a' && Ch <= u'z') || (Ch >= 0xE0 && Ch <= 0xF6) || (Ch >= 0xF8 && Ch <= 0xFE))
    return char16_t(Ch - 32);
  if (Ch == 0xFF) return 0x0178;
  return Ch;
}

unsigned char UpCaseLatinCharA(unsigned char Ch) {
  if ((Ch >= 'a' && Ch <= 'z') || (Ch >= 0xE0 && Ch <= 0xF6) || (Ch >= 0xF8 && Ch <= 0xFE))
    return static_cast<unsigned char>(Ch - 32);
  if (Ch == 0xFF) return 0x9F;
  return Ch;
}

char16_t LowCaseLatinChar(char16_t Ch) {
  if ((Ch >= u'A' && Ch <= u'Z') || (Ch >= 0xC0 && Ch <= 0xD6) || (Ch >= 0xD8 && Ch <= 0xDE))
    return char16_t(Ch + 32);
  if (Ch == 0x0178) return 0xFF;
  return Ch;
}

unsigned char LowCaseLatinCharA(unsigned char Ch) {
  if ((Ch >= 'A' && Ch <= 'Z') || (Ch >= 0xC0 && Ch <= 0xD6) || (Ch >= 0xD8 && Ch <= 0xDE))
    return static_cast<unsigned char>(Ch + 32);
  if (Ch == 0x9F) return 0xFF;
  return Ch;
}

char16_t UpCaseAsciiChar(char16_t Ch) { return Ch >= u'a' && Ch <= u'z' ? char16_t(Ch - 32) : Ch; }

namespace {

String MapCaseLocale(std::u16string_view src, int locale, bool upper) {
  if (locale == BuiltinCollationLocale) {
    String out(src);
    for (char16_t& c : out) c = upper ? UpCaseLatinChar(c) : LowCaseLatinChar(c);
    return out;
  }
  if (src.empty()) return String();
  String out;
  if (!zel::nls::MapCase(locale, upper, src, out)) RaisePlatformError();
  return out;
}

AnsiString MapCaseLocaleA(std::string_view src, int locale, bool upper) {
  if (locale == BuiltinCollationLocale) {
    AnsiString out(src);
    for (char& c : out) {
      auto b = static_cast<unsigned char>(c);
      c = static_cast<char>(upper ? UpCaseLatinCharA(b) : LowCaseLatinCharA(b));
    }
    return out;
  }
  if (src.empty()) return AnsiString();
  String probe;
  if (!zel::nls::MapCase(locale, upper, u"", probe)) RaisePlatformError();
  return MapCaseInCodePage(src, LocaleCodePage(locale), upper);
}

}  // namespace

String MapCaseUnicode(std::u16string_view Src, bool Upper) {
  String out;
  zel::nls::MapCaseSimple(Upper, Src, out);
  return out;
}

AnsiString MapCaseInCodePage(std::string_view Src, int CodePage, bool Upper) {
  if (Src.empty()) return AnsiString();
  if (!os::IsSupportedCodePage(CodePage)) RaisePlatformError();
  const String mapped = MapCaseUnicode(os::AnsiToString(Src, CodePage), Upper);
  // Byte for byte, so the length stays: a mapping the code page cannot hold
  // keeps the original byte.
  AnsiString out(Src);
  for (size_t i = 0; i < out.size() && i < mapped.size(); ++i) {
    AnsiString one;
    if (os::TryStringToAnsi(std::u16string_view(&mapped[i], 1), CodePage, one) && one.size() == 1) out[i] = one[0];
  }
  return out;
}

String UpperCaseLocale(std::u16string_view Src, int Locale) { return MapCaseLocale(Src, Locale, true); }
String LowerCaseLocale(std::u16string_view Src, int Locale) { return MapCaseLocale(Src, Locale, false); }
AnsiString UpperCaseLocaleA(std::string_view Src, int Locale) { return MapCaseLocaleA(Src, Locale, true); }
AnsiString LowerCaseLocaleA(std::string_view Src, int Locale) { return MapCaseLocaleA(Src, Locale, false); }

String ExpandLigatures(const char16_t* Src, int Len, int Locale) {
  int n = CountToNul(Src, Len);
  std::u16string_view text(Src ? Src : u"", size_t(n));
  if (Locale == BuiltinCollationLocale) return String(text);
  // An empty text has nothing to expand; the platform would report a bad
  // parameter for it, which no caller wants.
  return zel::nls::ExpandLigatures(text);
}

AnsiString ExpandLigaturesA(const char* Src, int Len, int Locale) {
  int n = CountToNul(Src, Len);
  std::string_view text(Src ? Src : "", size_t(n));
  if (Locale == BuiltinCollationLocale || text.empty()) return AnsiString(text);
  int cp = LocaleCodePage(Locale);
  if (!os::IsSupportedCodePage(cp)) RaisePlatformError();
  return os::StringToAnsi(zel::nls::ExpandLigatures(os::AnsiToString(text, cp)), cp);
}

AnsiString WideToMultiByteStrict(std::u16string_view Src, int CodePage) {
  if (!os::IsSupportedCodePage(CodePage)) RaisePlatformError();
  // Compose first (a letter followed by a combining accent becomes the
  // precomposed letter the code page may hold).
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  String composed;
  if (U_SUCCESS(status) && !Src.empty()) {
    composed.resize(Src.size());
    int32_t n = unorm2_normalize(nfc, Src.data(), int32_t(Src.size()), composed.data(),
                                 int32_t(composed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      composed.resize(size_t(n));
      n = unorm2_normalize(nfc, Src.data(), int32_t(Src.size()), composed.data(), n, &status);
    }
    if (U_FAILURE(status)) composed.assign(Src);
    else composed.resize(size_t(n));
  } else {
    composed.assign(Src);
  }
  return os::StringToAnsi(composed, CodePage);
}

bool AllCharsAnsi(const char16_t* Buf, int Count) {
  for (int i = 0; i < Count; ++i)
    if (Buf[i] >= 256) return false;
  return true;
}

bool IsWordChar(char16_t Ch) {
  char16_t u = UpCaseLatinChar(Ch);
  return u == u'-' || (u >= u'0' && u <= u'9') || u == u'@' || (u >= u'A' && u <= u'Z') || u == u'_' ||
         u == 0xC4 || u == 0xD6 || u == 0xDC || u == 0xDF || u == 0xE4 || u == 0xF6 || u == 0xFC;
}

bool IsWordCharA(unsigned char Ch) {
  unsigned char u = UpCaseLatinCharA(Ch);
  return u == '-' || (u >= '0' && u <= '9') || u == '@' || (u >= 'A' && u <= 'Z') || u == '_' || u == 0xC4 ||
         u == 0xD6 || u == 0xDC || u == 0xDF || u == 0xE4 || u == 0xF6 || u == 0xFC;
}

bool IsEmptyPWideChar(const char16_t* P) { return P == nullptr || *P == 0; }
