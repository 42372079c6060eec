#include "engine/foundation/text/KxCollation.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/text/KxNls.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

using namespace std::literals;

namespace {

constexpr TStrCmpOptions kNone = 0;
constexpr TStrCmpOptions kCase = scoCaseSensitive;
constexpr TStrCmpOptions kLig = scoLigatureSensitive;
constexpr TStrCmpOptions kAcc = scoAccentSensitive;

int Hungarian() {
  int locale;
  TStrCmpOptions options;
  EXPECT_TRUE(ParseCollationName(u"Hungarian", locale, options));
  return locale;
}

AnsiString To1252(std::u16string_view s) { return os::StringToAnsi(s, os::kCodePage1252); }

// CompareStrLocaleUnits over A and B laid at odd byte offsets, as an index
// entry holds its text after a null byte, with bytes after each that must
// not count.
int CompareUnitsAtOddPlaces(std::u16string_view A, std::u16string_view B, TStrCmpOptions Options, int Locale) {
  std::vector<unsigned char> a(1 + 2 * A.size() + 5, 0xEE), b(3 + 2 * B.size() + 5, 0xEE);
  if (!A.empty()) std::memcpy(a.data() + 1, A.data(), 2 * A.size());
  if (!B.empty()) std::memcpy(b.data() + 3, B.data(), 2 * B.size());
  return CompareStrLocaleUnits(a.data() + 1, int(A.size()), b.data() + 3, int(B.size()), Options, Locale);
}

// ---- built-in comparison ------------------------------------------------------------

struct BuiltinCase {
  std::u16string_view a;
  std::u16string_view b;
  TStrCmpOptions options;
  int expected;
};

// Each case runs in both directions and through both the UTF-16 and the
// single-byte (Windows-1252) comparison.
const BuiltinCase kBuiltinCases[] = {
    // no options: case, accents and "ß" fold away
    {u"strasse", u"STRAßE", kNone, 0},
    {u"Müller", u"MULLER", kNone, 0},
    {u"a^b", u"a b", kNone, 0},
    {u"ß", u"ss", kNone, 0},
    {u"ß", u"s", kNone, 1},
    {u"ß", u"st", kNone, -1},
    {u"Ærø", u"aero", kNone, 1},  // Æ folds to a single A, not to AE
    {u"Ærø", u"arø", kNone, 0},
    {u"ab", u"abc", kNone, -1},
    {u"", u"a", kNone, -1},
    {u"", u"", kNone, 0},
    {u"a", u"B", kNone, -1},
    {u"×", u"x", kNone, 1},  // 0xD7 folds to itself
    {u"ÿ", u"Y", kNone, 0},
    // control characters sort by their codes; DEL after every letter
    {u"\u0001", u"A", kNone, -1},
    {u"a\0b"sv, u"a b", kNone, -1},
    {u"\u007F", u"z", kNone, 1},
    {u"\u007F", u"ÿ", kNone, 1},
    {u"a\u007F", u"aZZZ", kNone, 1},
    // case sensitive: plain code order after folding
    {u"a", u"B", kCase, 1},
    {u"Müller", u"MULLER", kCase, 1},
    {u"É", u"E", kCase, 0},
    // accent sensitive: the unaccented word first; the earlier accent sorts later
    {u"Muller", u"Müller", kAcc, -1},
    {u"Ébc", u"Ebc", kAcc, 1},
    {u"éa", u"éà", kAcc, -1},
    {u"àe", u"aé", kAcc, 1},
    {u"ß", u"ss", kAcc, 0},  // without ligature sensitivity "ß" is no accent
    {u"Müller", u"Mullerx", kAcc, -1},  // a letter difference beats an accent
    // ligature sensitive: "ß" is a single s
    {u"Straße", u"Strase", kLig, 0},
    {u"Straße", u"Strasse", kLig, -1},
    {u"Straße", u"Strase", TStrCmpOptions(kLig | kAcc), 1},
};

TEST(BuiltinCollation, TableOfCases) {
  for (const BuiltinCase& c : kBuiltinCases) {
    String a(c.a), b(c.b);
    SCOPED_TRACE(os::StringToUtf8(a) + " vs " + os::StringToUtf8(b) + " options " + std::to_string(c.options));
    EXPECT_EQ(CompareBuiltin(a.data(), int(a.size()), b.data(), int(b.size()), c.options), c.expected);
    EXPECT_EQ(CompareBuiltin(b.data(), int(b.size()), a.data(), int(a.size()), c.options), -c.expected);
    AnsiString a8 = To1252(a), b8 = To1252(b);
    EXPECT_EQ(CompareBuiltinA(a8.data(), int(a8.size()), b8.data(), int(b8.size()), c.options), c.expected);
    EXPECT_EQ(CompareStrLocaleA(a8, b8, c.options, BuiltinCollationLocale), c.expected);
    EXPECT_EQ(CompareStrLocale(a, b, c.options, BuiltinCollationLocale), c.expected);
  }
}

TEST(BuiltinCollation, Utf16FoldsOnlyTheLatin1Range) {
  // The folding table is applied to U+0080..U+00FF only: the C1 control U+008A
  // folds like 1252's 0x8A, while "Š" (U+0160) keeps its code and sorts after Z.
  EXPECT_EQ(CompareStrLocale(u"\u008A", u"S", kNone, BuiltinCollationLocale), 0);
  EXPECT_EQ(CompareStrLocale(u"Š", u"Z", kNone, BuiltinCollationLocale), 1);
  AnsiString s = To1252(u"Š");
  EXPECT_EQ(CompareStrLocaleA(s, "S", kNone, BuiltinCollationLocale), 0);
  // DEL sorts as U+FFFF in UTF-16: after everything up to U+FFFE.
  EXPECT_EQ(CompareStrLocale(u"\u007F", u"\uFFFE", kNone, BuiltinCollationLocale), 1);
  EXPECT_EQ(CompareStrLocale(u"\u007F", u"\u4E2D", kNone, BuiltinCollationLocale), 1);
}

TEST(BuiltinCollation, SortedWordListUnderEachOptionSet) {
  const std::vector<String> words = {u"Muller", u"müller", u"muller",  u"MÜLLER", u"Strasse", u"straße",
                                     u"Strase", u"a^b",    u"a c",     u"Zz",     u"z\u007F", u"zebra",
                                     u"Ébc",    u"ebc",    u"Ebc",     u"eb"};
  struct Expected {
    TStrCmpOptions options;
    std::vector<String> order;
  };
  const Expected expected[] = {
      {kNone,
       {u"a^b", u"a c", u"eb", u"Ébc", u"ebc", u"Ebc", u"Muller", u"müller", u"muller", u"MÜLLER", u"Strase",
        u"Strasse", u"straße", u"zebra", u"Zz", u"z\u007F"}},
      {kCase,
       {u"Ébc", u"Ebc", u"MÜLLER", u"Muller", u"Strase", u"Strasse", u"Zz", u"a^b", u"a c", u"eb", u"ebc",
        u"müller", u"muller", u"straße", u"zebra", u"z\u007F"}},
      {kLig,
       {u"a^b", u"a c", u"eb", u"Ébc", u"ebc", u"Ebc", u"Muller", u"müller", u"muller", u"MÜLLER", u"straße",
        u"Strase", u"Strasse", u"zebra", u"Zz", u"z\u007F"}},
      {kAcc,
       {u"a^b", u"a c", u"eb", u"ebc", u"Ebc", u"Ébc", u"Muller", u"muller", u"müller", u"MÜLLER", u"Strase",
        u"Strasse", u"straße", u"zebra", u"Zz", u"z\u007F"}},
      {TStrCmpOptions(kLig | kAcc),
       {u"a^b", u"a c", u"eb", u"ebc", u"Ebc", u"Ébc", u"Muller", u"muller", u"müller", u"MÜLLER", u"Strase",
        u"straße", u"Strasse", u"zebra", u"Zz", u"z\u007F"}},
      {TStrCmpOptions(kCase | kLig | kAcc),
       {u"Ebc", u"Ébc", u"MÜLLER", u"Muller", u"Strase", u"Strasse", u"Zz", u"a^b", u"a c", u"eb", u"ebc",
        u"muller", u"müller", u"straße", u"zebra", u"z\u007F"}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE("options " + std::to_string(e.options));
    std::vector<String> sorted = words;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const String& a, const String& b) {
      return CompareStrLocale(a, b, e.options, BuiltinCollationLocale) < 0;
    });
    EXPECT_EQ(sorted, e.order);
    // The single-byte comparison gives the same order.
    std::vector<AnsiString> sorted8;
    for (const String& w : words) sorted8.push_back(To1252(w));
    std::stable_sort(sorted8.begin(), sorted8.end(), [&](const AnsiString& a, const AnsiString& b) {
      return CompareStrLocaleA(a, b, e.options, BuiltinCollationLocale) < 0;
    });
    std::vector<AnsiString> expected8;
    for (const String& w : e.order) expected8.push_back(To1252(w));
    EXPECT_EQ(sorted8, expected8);
  }
}

// ---- the built-in order against a model ----------------------------------------------

// The built-in order read from its description rather than from the engine's
// table: a code of the Latin-1 range (taken as Windows-1252 below 0xA0) folds
// to the letter its canonical decomposition starts with; Æ, Ð, Ø, Œ, ß and
// their small forms fold to one letter; Ž, ž, Þ, þ, × and ÷ keep their codes.
unsigned ModelFoldOf(unsigned code) {
  static const std::pair<unsigned, char> kOwn[] = {{0x8C, 'O'}, {0x9C, 'o'}, {0xC6, 'A'}, {0xD0, 'D'},
                                                   {0xD8, 'O'}, {0xDF, 's'}, {0xE6, 'a'}, {0xF0, 'd'},
                                                   {0xF8, 'o'}};
  for (const auto& [c, letter] : kOwn)
    if (c == code) return static_cast<unsigned char>(letter);
  if (code == 0x8E || code == 0x9E) return code;
  const char16_t ch = os::CodePageChar(static_cast<unsigned char>(code), os::kCodePage1252);
  UErrorCode status = U_ZERO_ERROR;
  char16_t nfd[8];
  const int32_t n = unorm2_normalize(unorm2_getNFDInstance(&status), &ch, 1, nfd, 8, &status);
  if (U_SUCCESS(status) && n > 1 && nfd[0] < 0x80) return nfd[0];
  return code;
}

unsigned ModelFold(unsigned code) {
  static const std::vector<unsigned> folds = [] {
    std::vector<unsigned> f(256);
    for (unsigned c = 0; c < 256; ++c) f[c] = ModelFoldOf(c);
    return f;
  }();
  return folds[code];
}

// Each string becomes the units it is read as (without ligature sensitivity
// "ß" is two units "s" and no accent), each with its weight, the position of
// its character and whether that character is an accented one. Units are
// compared in turn; a string that runs out first is the smaller; on a tie the
// string whose first uncancelled accent comes earlier is the greater, an
// accent met in both at one position cancelling out.
struct ModelUnit {
  unsigned weight;
  int pos;
  bool accent;
};

template <class C>
std::vector<ModelUnit> ModelUnits(const std::basic_string<C>& s, TStrCmpOptions options) {
  std::vector<ModelUnit> units;
  for (int i = 0; i < int(s.size()); ++i) {
    const unsigned code = sizeof(C) == 1 ? static_cast<unsigned char>(s[size_t(i)]) : unsigned(s[size_t(i)]);
    unsigned w = code;
    bool accent = false;
    if (code == 0xDF && !(options & kLig)) {
      w = 's';
    } else if (code == '^') {
      w = ' ';
    } else if (code == 0x7F) {
      w = sizeof(C) == 1 ? 0xFF : 0xFFFF;
    } else if (code >= 0x80 && code <= 0xFF) {
      w = ModelFold(code);
      accent = options & kAcc;
    }
    if (!(options & kCase) && w >= 'a' && w <= 'z') w -= 32;
    units.push_back({w, i, accent});
    if (code == 0xDF && !(options & kLig)) units.push_back({w, i, false});
  }
  return units;
}

int ModelCompareUnits(const std::vector<ModelUnit>& ua, const std::vector<ModelUnit>& ub) {
  int accentA = INT_MAX, accentB = INT_MAX;
  for (size_t k = 0; k < ua.size() && k < ub.size(); ++k) {
    if (ua[k].accent && accentA == INT_MAX) accentA = ua[k].pos;
    if (ub[k].accent && accentB == INT_MAX) accentB = ub[k].pos;
    if (accentA == accentB) accentA = accentB = INT_MAX;
    if (ua[k].weight != ub[k].weight) return ua[k].weight < ub[k].weight ? -1 : 1;
  }
  if (ua.size() != ub.size()) return ua.size() < ub.size() ? -1 : 1;
  return accentA < accentB ? 1 : accentA > accentB ? -1 : 0;
}

template <class C>
int ModelCompare(const std::basic_string<C>& a, const std::basic_string<C>& b, TStrCmpOptions options) {
  return ModelCompareUnits(ModelUnits(a, options), ModelUnits(b, options));
}

// Every pair of the given strings under every option set, in UTF-16 and in
// Windows-1252, against the model.
void ExpectBuiltinMatchesModel(const std::vector<String>& words) {
  std::vector<AnsiString> bytes;
  for (const String& w : words) bytes.push_back(To1252(w));
  for (TStrCmpOptions options = 0; options < 8; ++options) {
    std::vector<std::vector<ModelUnit>> units, units8;
    for (size_t i = 0; i < words.size(); ++i) {
      units.push_back(ModelUnits(words[i], options));
      units8.push_back(ModelUnits(bytes[i], options));
    }
    for (size_t i = 0; i < words.size(); ++i) {
      for (size_t j = 0; j < words.size(); ++j) {
        const String& a = words[i];
        const String& b = words[j];
        ASSERT_EQ(CompareBuiltin(a.data(), int(a.size()), b.data(), int(b.size()), options),
                  ModelCompareUnits(units[i], units[j]))
            << os::StringToUtf8(a) << " vs " << os::StringToUtf8(b) << " options " << int(options);
        const AnsiString& x = bytes[i];
        const AnsiString& y = bytes[j];
        ASSERT_EQ(CompareBuiltinA(x.data(), int(x.size()), y.data(), int(y.size()), options),
                  ModelCompareUnits(units8[i], units8[j]))
            << os::StringToUtf8(a) << " vs " << os::StringToUtf8(b) << " options " << int(options) << " (1252)";
      }
    }
  }
}

TEST(BuiltinCollation, TableWordsInEveryPairingMatchTheModel) {
  std::vector<String> words = {u"Muller", u"müller", u"muller", u"MÜLLER", u"Strasse", u"straße", u"Strase",
                               u"a^b",    u"a c",    u"Zz",     u"z\u007F", u"zebra", u"Ébc",    u"ebc",
                               u"Ebc",    u"eb"};
  for (const BuiltinCase& c : kBuiltinCases) {
    words.emplace_back(c.a);
    words.emplace_back(c.b);
  }
  ExpectBuiltinMatchesModel(words);
}

// Short random words over the characters the order treats specially (so
// ties, accents, expansions and case differences meet often) in every
// pairing.
TEST(BuiltinCollation, RandomWordsMatchTheModel) {
  const char16_t alphabet[] = {u'a', u'A', u'b', u's', u'S', u'z', u' ', u'^', 0x7F, 0xDF, 0xE9,
                               0xC9, 0xE8, 0x8A, 0x9A, 0x8E, 0xD7, 0xFF, 0xC6, 0xF0, 0x00};
  std::mt19937 rng(1252);
  std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 6);
  std::vector<String> words;
  for (int i = 0; i < 200; ++i) {
    String w;
    for (int n = length(rng); n > 0; --n) w += alphabet[pick(rng)];
    words.push_back(w);
  }
  ExpectBuiltinMatchesModel(words);
}

// Words sharing runs longer than a machine word, then parting at every
// position of the next word: the compare passes equal runs a word at a time
// and must still meet the first difference, or an accent or an expanded "ß"
// just after the run.
TEST(BuiltinCollation, LongSharedRunsMatchTheModel) {
  const char16_t tails[] = {u'a', u'A', 0xDF, 0xE9, 0x7F, 0x00};
  std::vector<String> words;
  for (size_t run : {9, 17}) {
    const String shared = String(run, u'k');
    words.push_back(shared);
    for (size_t at = 0; at < 9; ++at)
      for (char16_t tail : tails) {
        String w = shared + String(at, u'x') + tail;
        words.push_back(w);
        words.push_back(w + u"zz");
      }
  }
  ExpectBuiltinMatchesModel(words);
}

TEST(BuiltinCollation, Utf16BeyondLatin1MatchesTheModel) {
  std::vector<String> words = {u"a\uFFFF", u"a\u007F", u"a\uFFFE", u"\u0160x", u"Sx",  u"\u0100",
                               u"\u00C0",  u"ß\uFFFF", u"ss\u007F", u"é\u4E2D", u"e\u4E2D"};
  for (TStrCmpOptions options = 0; options < 8; ++options)
    for (const String& a : words)
      for (const String& b : words)
        EXPECT_EQ(CompareBuiltin(a.data(), int(a.size()), b.data(), int(b.size()), options),
                  ModelCompare(a, b, options))
            << os::StringToUtf8(a) << " vs " << os::StringToUtf8(b) << " options " << int(options);
}

TEST(BuiltinCollation, NameComparisonIgnoresCaseAccentsAndSharpS) {
  EXPECT_EQ(CompareTextCollated(u"Straße", u"STRASSE"), 0);
  EXPECT_EQ(CompareTextCollated(u"Müller", u"muller"), 0);
  EXPECT_EQ(CompareTextCollated(u"Ab", u"ac"), -1);
  EXPECT_EQ(CompareTextShortCollated(To1252(u"Müller"), "MULLER"), 0);
  EXPECT_EQ(CompareTextShortCollated("b", "A"), 1);
}

// ---- the inline compare of whole single-byte keys --------------------------------------

// Random pairs of whole keys (no trailing NUL) that share a random run and
// then part, over the whole byte range and over the bytes the order treats
// specially (case, accents, "ß", "^", DEL, embedded NULs), of every length
// around a machine word: the inline compare must answer as the full routine
// under every option set. Pairs is kept small for the suite; a long run is a
// matter of raising it once.
void ExpectWholeKeyCompareMatches(uint32_t Seed, int Pairs) {
  const unsigned char special[] = {'a', 'A', 'b', 's', 'S', 'z', ' ', '^', 0x7F, 0xDF, 0xE9,
                                   0xC9, 0xE8, 0x8A, 0x9A, 0x8E, 0xD7, 0xFF, 0xC6, 0xF0, 0x00, 0x01};
  std::mt19937 rng(Seed);
  auto byte = [&](bool wholeRange) {
    return wholeRange ? char(rng() % 256) : char(special[rng() % std::size(special)]);
  };
  auto text = [&](std::string s, int extra, bool wholeRange) {
    for (int k = 0; k < extra; ++k) s += byte(wholeRange);
    if (!s.empty() && s.back() == 0) s.back() = 'k';  // a whole key, not a partial one
    return s;
  };
  for (int round = 0; round < Pairs; ++round) {
    const bool wholeRange = rng() % 2 == 0;
    std::string shared;
    for (int k = int(rng() % 20); k > 0; --k) shared += byte(wholeRange);
    const std::string a = text(shared, int(rng() % 12), wholeRange);
    const std::string b = rng() % 8 == 0 ? a : text(shared, int(rng() % 12), wholeRange);
    // The keys in buffers with room after them, as key parts have, filled
    // with bytes that must not count.
    const size_t readable = std::max(a.size(), b.size()) + rng() % 10;
    std::string roomA = a, roomB = b;
    while (roomA.size() < readable) roomA += byte(true);
    while (roomB.size() < readable) roomB += byte(true);
    for (TStrCmpOptions options = 0; options < 8; ++options) {
      const int full = CompareBuiltinA(a.data(), int(a.size()), b.data(), int(b.size()), options);
      ASSERT_EQ(CompareBuiltinWholeA(a.data(), int(a.size()), b.data(), int(b.size()), options), full)
          << "pair " << round << " options " << int(options);
      ASSERT_EQ(CompareBuiltinWholeA(roomA.data(), int(a.size()), roomB.data(), int(b.size()), options), full)
          << "pair " << round << " options " << int(options) << " readable " << readable;
      ASSERT_EQ(CompareStrLocaleA(a, b, options, BuiltinCollationLocale), full);
    }
  }
}

TEST(BuiltinCollation, InlineWholeKeyCompareMatchesTheFullRoutine) { ExpectWholeKeyCompareMatches(1252, 20000); }

// ---- partial keys ----------------------------------------------------------------------

TEST(PartialKeys, SingleByteKeyBoundsItsExtensionsFromAbove) {
  const AnsiString partial("abc\0", 4);
  struct Case {
    const char* full;
    int expected;  // partial key on the left
  } cases[] = {{"abcdef", 1}, {"abc", 1}, {"ABC", 1}, {"abd", -1}, {"abb", 1}, {"ab", 1}, {"b", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(CompareStrLocaleA(partial, c.full, kLig | kAcc, BuiltinCollationLocale), c.expected);
    EXPECT_EQ(CompareStrLocaleA(c.full, partial, kLig | kAcc, BuiltinCollationLocale), -c.expected);
  }
}

TEST(PartialKeys, Utf16KeyEqualsItsExtensions) {
  const String partial(u"abc\0", 4);
  struct Case {
    const char16_t* full;
    int expected;
  } cases[] = {{u"abcdef", 0}, {u"abc", 0}, {u"ABC", 0}, {u"abd", -1}, {u"abb", 1}, {u"ab", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.full));
    EXPECT_EQ(CompareStrLocale(partial, c.full, kLig | kAcc, BuiltinCollationLocale), c.expected);
    EXPECT_EQ(CompareStrLocale(c.full, partial, kLig | kAcc, BuiltinCollationLocale), -c.expected);
  }
}

TEST(PartialKeys, AccentsAreIgnoredAndBothPartialKeysCompareWhole) {
  // A prefix search ignores accents even under an accent-sensitive collation.
  EXPECT_EQ(CompareStrLocale(String(u"Müll\0", 5), u"Muller", kAcc, BuiltinCollationLocale), 0);
  // Both partial: compared without the NULs with the full options.
  EXPECT_EQ(CompareStrLocale(String(u"abc\0", 4), String(u"abd\0", 4), kNone, BuiltinCollationLocale), -1);
  EXPECT_EQ(CompareStrLocale(String(u"Mü\0", 3), String(u"Mu\0", 3), kAcc, BuiltinCollationLocale), 1);
}

TEST(PartialKeys, KeysOfManyNulsCompareWithoutDeepRecursion) {
  const String nuls(200000, u'\0');
  EXPECT_EQ(CompareStrLocale(nuls, nuls, kNone, BuiltinCollationLocale), 0);
  const AnsiString nuls8(200000, '\0');
  EXPECT_EQ(CompareStrLocaleA(nuls8, nuls8, kNone, BuiltinCollationLocale), 0);
}

TEST(PartialKeys, LigatureExpansionDecidesHowMuchOfTheFullKeyCounts) {
  // Without ligature sensitivity "ß" counts as two letters of the prefix.
  EXPECT_EQ(CompareStrLocale(u"straße", String(u"strass\0", 7), kNone, BuiltinCollationLocale), 0);
  EXPECT_EQ(CompareStrLocale(u"Straßenbahn", String(u"strasse\0", 8), kNone, BuiltinCollationLocale), 0);
  // With it, "ß" is one letter (a single s).
  EXPECT_EQ(CompareStrLocale(u"straße", String(u"stras\0", 6), kLig, BuiltinCollationLocale), 0);
  EXPECT_EQ(ComparePrefix(u"ab", 2, u"abc", 3, kLig, BuiltinCollationLocale), -1);
  EXPECT_EQ(ComparePrefix(u"abc", 3, u"ab", 2, kLig, BuiltinCollationLocale), 0);
}

// ---- LIKE ---------------------------------------------------------------------------------

struct LikeCase {
  const char16_t* text;
  const char16_t* pattern;
  TStrCmpOptions options;
  bool expected;
};

const LikeCase kLikeCases[] = {
    {u"a", u"a%", kNone, true},
    {u"abc", u"a%", kNone, true},
    {u"abc", u"%c", kNone, true},
    {u"", u"%c", kNone, false},
    {u"ac", u"a_c", kNone, false},
    {u"abc", u"a_c", kNone, true},
    {u"", u"%", kNone, true},
    {u"", u"", kNone, true},
    {u"a", u"", kNone, false},
    {u"a", u"a%%", kNone, false},  // a non-final % needs a character to stand on
    {u"abcabc", u"%b%b%", kNone, true},
    {u"abcabc", u"%b%d%", kNone, false},
    {u"ABC", u"a%", kNone, true},
    {u"ABC", u"a%", kCase, false},
    {u"Müller", u"mul%", kNone, true},
    {u"Müller", u"mul%", kAcc, false},
    {u"Müller", u"mül%", kAcc, true},
    {u"a%b", u"a\\%b", kNone, true},   // escaped wild card is literal
    {u"axb", u"a\\%b", kNone, false},
    {u"a_b", u"a\\_b", kNone, true},
    {u"a\\b", u"a\\\\b", kNone, true},  // escaped escape
    {u"ab", u"ab\\", kNone, false},     // a trailing escape matches nothing
    {u"ßx", u"s_", kNone, true},        // "ß" against one literal character
    {u"ß", u"ss", kNone, false},        // a run needs as many text characters
};

TEST(Like, TableOfCases) {
  for (const LikeCase& c : kLikeCases) {
    String t(c.text), p(c.pattern);
    SCOPED_TRACE(os::StringToUtf8(t) + " LIKE " + os::StringToUtf8(p));
    EXPECT_EQ(StrMatchesPattern(t.data(), p.data(), int(t.size()), int(p.size()), BuiltinCollationLocale,
                                c.options, u'_', u'%', u'\\'),
              c.expected);
    AnsiString t8 = To1252(t), p8 = To1252(p);
    EXPECT_EQ(StrMatchesPatternA(t8.data(), p8.data(), int(t8.size()), int(p8.size()), BuiltinCollationLocale,
                                 c.options, '_', '%', '\\'),
              c.expected);
  }
}

TEST(Like, LongRunsOfWildCardsDoNotExhaustTheStack) {
  String pattern(200000, u'%');
  pattern += u"x%";
  String text = u"abx";
  EXPECT_TRUE(StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()),
                                BuiltinCollationLocale, kNone, u'_', u'%', 0));
  text = u"ab";
  EXPECT_FALSE(StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()),
                                 BuiltinCollationLocale, kNone, u'_', u'%', 0));
  String stars(200000, u'%');
  EXPECT_FALSE(StrMatchesPattern(u"", stars.data(), 0, int(stars.size()), BuiltinCollationLocale, kNone, u'_',
                                 u'%', 0));
  EXPECT_TRUE(StrMatchesPattern(u"a", stars.data(), 1, int(stars.size()), BuiltinCollationLocale, kNone, u'_',
                                u'%', 0));
}

TEST(Like, ManySeparateWildCardRunsNeitherRecurseDeeplyNorBacktrackForever) {
  auto match = [](const String& text, const String& pattern) {
    return StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()),
                             BuiltinCollationLocale, kNone, u'_', u'%', u'\\');
  };
  // A pattern from outside may hold any number of "%" runs.
  String manyRuns;
  for (int i = 0; i < 100000; ++i) manyRuns += u"%a";
  EXPECT_TRUE(match(String(120000, u'a'), manyRuns));
  EXPECT_FALSE(match(String(120000, u'a'), manyRuns + u"%b"));
  EXPECT_FALSE(match(String(90000, u'a'), manyRuns));
  // Trying every split of the text for every run is exponential.
  String few;
  for (int i = 0; i < 14; ++i) few += u"%a";
  EXPECT_FALSE(match(String(60, u'a'), few + u"%b"));
  EXPECT_TRUE(match(String(60, u'a') + u"b", few + u"%b"));
  // What the wild cards at the end need is kept: a non-final "%" stands on a
  // character.
  EXPECT_TRUE(match(String(16, u'a'), few + u"__%"));
  EXPECT_FALSE(match(String(16, u'a'), few + u"__%%"));
  EXPECT_TRUE(match(String(17, u'a'), few + u"__%%"));
}

TEST(Like, FullTextWildCardsWithoutEscape) {
  auto match = [](std::u16string_view text, std::u16string_view pattern) {
    return StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()),
                             BuiltinCollationLocale, kNone, u'?', u'*', 0);
  };
  EXPECT_TRUE(match(u"a", u"a*"));
  EXPECT_TRUE(match(u"abc", u"a*"));
  EXPECT_TRUE(match(u"abc", u"*c"));
  EXPECT_FALSE(match(u"", u"*c"));
  EXPECT_FALSE(match(u"ac", u"a?c"));
  // NUL is an ordinary pattern character when there is no escape.
  EXPECT_TRUE(match(String(u"a\0", 2), String(u"a?", 2)));
  EXPECT_TRUE(match(String(u"a\0", 2), String(u"a\0", 2)));
}

// LIKE by its definition: every way of giving each run of "%" some of the
// text is tried, and each literal run is judged by the collation's prefix
// compare. Slow, but independent of the matcher's own shortcuts. The
// engine's rule for a run of "%": one that is not last, or of more than one
// "%", needs a text character to stand on.
template <class C>
bool LikeByEverySplit(const C* text, int textLen, const C* pattern, int patternLen, int locale,
                      TStrCmpOptions options, C anyChar, C anyString) {
  if (patternLen == 0) return textLen == 0;
  if (pattern[0] == anyString) {
    int stars = 1;
    while (stars < patternLen && pattern[stars] == anyString) ++stars;
    if (stars == patternLen) return stars == 1 || textLen > 0;
    if (textLen == 0) return false;
    for (int take = 0; take <= textLen; ++take)
      if (LikeByEverySplit(text + take, textLen - take, pattern + stars, patternLen - stars, locale, options,
                           anyChar, anyString))
        return true;
    return false;
  }
  if (textLen == 0) return false;
  if (pattern[0] == anyChar)
    return LikeByEverySplit(text + 1, textLen - 1, pattern + 1, patternLen - 1, locale, options, anyChar,
                            anyString);
  int run = 1;
  while (run < patternLen && pattern[run] != anyChar && pattern[run] != anyString) ++run;
  const TStrCmpOptions lig = TStrCmpOptions(options | scoLigatureSensitive);
  int prefix;
  if constexpr (sizeof(C) == 1)
    prefix = ComparePrefixA(text, textLen, pattern, run, lig, locale);
  else
    prefix = ComparePrefix(text, textLen, pattern, run, lig, locale);
  return prefix == 0 &&
         LikeByEverySplit(text + run, textLen - run, pattern + run, patternLen - run, locale, options, anyChar,
                          anyString);
}

// Patterns cut from the text itself, so that most literal runs meet their
// very characters, beside runs that differ only in case or accent, across
// Hungarian digraphs ("cs", "dzs", "ny") and a NUL: the matcher answers as the
// collation's compare of every run does, under each collation and in both
// character widths.
TEST(Like, RunsMetByTheirOwnCharactersAnswerAsTheCollationDoes) {
  const std::u16string_view alphabet[] = {u"c", u"s", u"cs", u"d", u"z", u"dzs", u"n", u"y", u"ny", u"a", u"á",
                                          u"A", u"Á", u"e", u"é", u"o", u"ö", u"ő", u"ss", u"ß", std::u16string_view(u"\0", 1)};
  struct Collation {
    const char16_t* name;
    int codePage;
  } collations[] = {{u"VelmoDB", 1252},        {u"VelmoDB_AI", 1252}, {u"Hungarian", 1250},
                    {u"Hungarian_CI_AI", 1250}, {u"Hungarian_CS_AS", 1250}, {u"German_CI", 1252}};
  std::mt19937 rng(51);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  for (const Collation& c : collations) {
    int locale = 0;
    TStrCmpOptions options = 0;
    ASSERT_TRUE(ParseCollationName(c.name, locale, options));
    for (int round = 0; round < 400; ++round) {
      String text;
      for (int i = 1 + pick(6); i > 0; --i) text += alphabet[pick(int(std::size(alphabet)))];
      // A pattern of pieces: a slice of the text (sometimes with its case
      // changed), a wild card, or a letter of the alphabet.
      String pattern;
      int wildStrings = 0;
      for (int i = 1 + pick(4); i > 0; --i) {
        const int kind = pick(5);
        if (kind <= 1) {
          const int from = pick(int(text.size()));
          String slice = text.substr(size_t(from), size_t(1 + pick(int(text.size()) - from)));
          if (kind == 1) slice = UpperCaseLocale(slice, locale);
          pattern += slice;
        } else if (kind == 2 && wildStrings < 3) {
          pattern += u'%';
          ++wildStrings;
        } else if (kind == 3) {
          pattern += u'_';
        } else {
          pattern += alphabet[pick(int(std::size(alphabet)))];
        }
      }
      SCOPED_TRACE(os::StringToUtf8(String(c.name)) + ": '" + os::StringToUtf8(text) + "' LIKE '" +
                   os::StringToUtf8(pattern) + "'");
      EXPECT_EQ(StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()), locale,
                                  options, u'_', u'%', 0),
                LikeByEverySplit<char16_t>(text.data(), int(text.size()), pattern.data(), int(pattern.size()),
                                           locale, options, u'_', u'%'));
      AnsiString text8, pattern8;
      if (!os::TryStringToAnsi(text, c.codePage, text8) || !os::TryStringToAnsi(pattern, c.codePage, pattern8))
        continue;
      EXPECT_EQ(StrMatchesPatternA(text8.data(), pattern8.data(), int(text8.size()), int(pattern8.size()), locale,
                                   options, '_', '%', 0),
                LikeByEverySplit<char>(text8.data(), int(text8.size()), pattern8.data(), int(pattern8.size()),
                                       locale, options, '_', '%'));
    }
  }
}

// A pattern made ready once answers as the matcher does. Prefix patterns
// (a run, then "%" or "%%") take the prepared path, which refuses a text by
// its first byte when no letter that may begin there can weigh like the
// run's first: the texts begin with letters of the same first weight as the
// run's (case, accent, "ss"/"ß", digraphs that begin with the run's letter),
// with letters of other weights, with an ignorable soft hyphen and a NUL.
TEST(Like, PreparedPatternsAnswerAsTheMatcher) {
  const std::u16string_view alphabet[] = {u"k", u"K", u"e", u"é", u"E", u"t", u"ty", u"c", u"cs", u"C", u"s",
                                          u"ss", u"ß", u"d", u"dz", u"dzs", u"z", u"a", u"á", u"Á", u"b",
                                          u"-", u"1", u"\u00AD", std::u16string_view(u"\0", 1)};
  const char16_t* const collations[] = {u"VelmoDB", u"VelmoDB_AI", u"Hungarian", u"Hungarian_CI_AI",
                                        u"Hungarian_CS_AS", u"German_CI"};
  std::mt19937 rng(1250);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto word = [&](int parts) {
    String w;
    for (int i = 0; i < parts; ++i) w += alphabet[pick(int(std::size(alphabet)))];
    return w;
  };
  for (const char16_t* name : collations) {
    int locale = 0;
    TStrCmpOptions options = 0;
    ASSERT_TRUE(ParseCollationName(name, locale, options));
    const int codePage = LocaleCodePage(locale);
    for (int round = 0; round < 300; ++round) {
      // Mostly prefixes; now and then a shape the general matcher keeps.
      String run = word(1 + pick(2));
      if (pick(4) == 0) run = UpperCaseLocale(run, locale);
      String pattern = run + (pick(3) == 0 ? u"%%" : u"%");
      if (pick(6) == 0) pattern = pick(2) == 0 ? u"%" + run : run + u"_%";
      AnsiString pattern8;
      if (!os::TryStringToAnsi(pattern, codePage, pattern8)) continue;
      TKxLikePatternA prepared;
      PrepareLikePatternA(prepared, pattern8, locale, options, '_', '%', 0);
      for (int t = 0; t < 20; ++t) {
        // Half the texts go on from the run's own letters or a case of them.
        String text = pick(2) == 0 ? run.substr(0, size_t(pick(int(run.size()) + 1))) + word(pick(4)) : word(pick(5));
        if (pick(5) == 0) text = UpperCaseLocale(text, locale);
        AnsiString text8;
        if (!os::TryStringToAnsi(text, codePage, text8)) continue;
        SCOPED_TRACE(os::StringToUtf8(String(name)) + ": '" + os::StringToUtf8(text) + "' LIKE '" +
                     os::StringToUtf8(pattern) + "'");
        EXPECT_EQ(MatchesLikePatternA(prepared, text8.data(), int(text8.size())),
                  LikeByEverySplit<char>(text8.data(), int(text8.size()), pattern8.data(), int(pattern8.size()),
                                         locale, options, '_', '%'));
      }
    }
  }
}

// Shapes at the edge of the prefix one, each against texts that begin
// inside a digraph, with another case or accent of the run's first letter,
// with trailing spaces or a NUL: the prepared pattern takes the quick way
// only where the shape allows it, and answers as the matcher either way.
TEST(Like, PreparedPatternsAtTheEdgeOfThePrefixShape) {
  const std::u16string_view nul(u"\0", 1);
  struct Case {
    const char16_t* collation;
    String pattern;
    char16_t escape;
    bool quick;  // met by one comparison of the run
    std::vector<String> texts;
  } cases[] = {
      {u"Hungarian", u"c%", 0, true, {u"csak", u"Csak", u"cukor", u"c", u"", u"dzsem", u"cs", u"b"}},
      {u"Hungarian_CI_AI", u"C%", 0, true, {u"csak", u"Csak", u"cukor", u"c", u"dzsem", u"bab"}},
      {u"Hungarian", u"dz%", 0, true, {u"dzsem", u"Dzsem", u"dzéta", u"d", u"dz", u"z"}},
      {u"Hungarian", u"gy%", 0, true, {u"gyár", u"Gyár", u"g", u"gy", u"gz", u"ny"}},
      {u"Hungarian_CI_AI", u"sz%", 0, true, {u"szó", u"Szó", u"s", u"zs", u"SZ", u"Zsák"}},
      {u"Hungarian_CI_AI", u"e%", 0, true, {u"É", u"ékes", u"Ekes", u"f", u"d", u"ë"}},
      {u"Hungarian_CS_AS", u"é%", 0, true, {u"É", u"ékes", u"ekes", u"f"}},
      {u"German_CI", u"ß%", 0, true, {u"ss", u"Ss", u"straße", u"ß", u"s", u"t"}},
      {u"German_CI", u"ss%", 0, true, {u"ßx", u"ß", u"SS", u"st"}},
      {u"VelmoDB", u"ke%", 0, true, {u"KE", u"kë", u"ke", u"k", u"le"}},
      {u"VelmoDB_AI", u"ke%%", 0, true, {u"KE", u"kë", u"kex", u"ke"}},
      {u"Hungarian", u"ke%%", 0, true, {u"ke", u"kex", u"Kex", u"k"}},
      {u"Hungarian", u"ke %", 0, true, {u"ke ", u"ke x", u"kex", u"ke", u"ke  "}},
      {u"Hungarian", u"ke%", 0, true, {u"ke  ", u" ke", u"k" + String(nul), u"ke" + String(nul)}},
      // An escape ends the run: "!%" stands for the letter "%".
      {u"Hungarian", u"a!%%", u'!', false, {u"a%b", u"a!b", u"ab", u"a%"}},
      {u"Hungarian", u"a!_%", u'!', false, {u"a_b", u"a!b", u"ab"}},
      {u"Hungarian", u"!a%", u'!', false, {u"ab", u"!ab"}},
      {u"Hungarian", u"_a%", 0, false, {u"ba", u"bab", u"a"}},
      {u"Hungarian", u"a_%", 0, false, {u"ab", u"a", u"abc"}},
      {u"Hungarian", u"a%b", 0, false, {u"ab", u"axb", u"a"}},
      {u"Hungarian", u"", 0, false, {u"", u"a"}},
      {u"Hungarian", u"%", 0, false, {u"", u"a"}},
      {u"Hungarian", u"k" + String(nul) + u"%", 0, false, {u"k", u"kx", u"k" + String(nul)}},
  };
  for (const Case& c : cases) {
    int locale = 0;
    TStrCmpOptions options = 0;
    ASSERT_TRUE(ParseCollationName(c.collation, locale, options));
    const int codePage = LocaleCodePage(locale);
    AnsiString pattern8;
    ASSERT_TRUE(os::TryStringToAnsi(c.pattern, codePage, pattern8));
    const char escape = char(c.escape);
    TKxLikePatternA prepared;
    PrepareLikePatternA(prepared, pattern8, locale, options, '_', '%', escape);
    SCOPED_TRACE(os::StringToUtf8(String(c.collation)) + ": LIKE '" + os::StringToUtf8(c.pattern) + "'");
    EXPECT_EQ(prepared.PrefixLen > 0, c.quick);
    for (const String& text : c.texts) {
      AnsiString text8;
      ASSERT_TRUE(os::TryStringToAnsi(text, codePage, text8));
      EXPECT_EQ(MatchesLikePatternA(prepared, text8.data(), int(text8.size())),
                StrMatchesPatternA(text8.data(), pattern8.data(), int(text8.size()), int(pattern8.size()), locale,
                                   options, '_', '%', escape))
          << "'" << os::StringToUtf8(text) << "'";
    }
  }
}

// ---- collation names --------------------------------------------------------------------

TEST(CollationNames, ParseNamesAndSuffixes) {
  struct Case {
    const char16_t* name;
    bool exists;
    int locale;
    TStrCmpOptions options;
  } cases[] = {
      {u"", true, BuiltinCollationLocale, TStrCmpOptions(kLig | kAcc)},
      {u"VelmoDB", true, BuiltinCollationLocale, TStrCmpOptions(kLig | kAcc)},
      {u"VelmoDB_CS_AI", true, BuiltinCollationLocale, kCase},
      {u"VelmoDB_AI", true, BuiltinCollationLocale, kNone},
      {u"German", true, 0x0407, kAcc},
      {u"German_CI_AS", true, 0x0407, kAcc},
      {u"german_cs_ai", true, 0x0407, kCase},
      {u"Hungarian_CS_AS", true, 0x040E, TStrCmpOptions(kCase | kAcc)},
      {u"English", true, 0x0409, kAcc},
      {u"German_AS_CI", false, 0, kNone},  // the accent suffix must come last
      {u"Klingon", false, 0, kAcc},
      {u"velmodb", false, 0, kAcc},  // the built-in name is exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.name));
    int locale = -1;
    TStrCmpOptions options = 0xFF;
    EXPECT_EQ(ParseCollationName(c.name, locale, options), c.exists);
    EXPECT_EQ(locale, c.locale);
    if (c.exists) {
      EXPECT_EQ(options, c.options);
    }
  }
}

TEST(CollationNames, TakeCollationSuffix) {
  String name = u"German_cs";
  EXPECT_TRUE(TakeCollationSuffix(name, u'C', false));
  EXPECT_EQ(name, u"German");
  EXPECT_TRUE(TakeCollationSuffix(name, u'C', true));  // no suffix: the default
  EXPECT_EQ(name, u"German");
  name = u"_AI";
  EXPECT_FALSE(TakeCollationSuffix(name, u'a', true));
  EXPECT_EQ(name, u"");
  name = u"X_AX";
  EXPECT_TRUE(TakeCollationSuffix(name, u'A', true));
  EXPECT_EQ(name, u"X_AX");
}

TEST(CollationNames, LocalesCodePagesAndNames) {
  EXPECT_EQ(LocaleCodePage(BuiltinCollationLocale), 1252);
  EXPECT_EQ(LocaleCodePage(0x040E), 1250);
  EXPECT_EQ(LocaleCodePage(0x1234), 0);
  EXPECT_EQ(LocaleToCollationName(BuiltinCollationLocale), u"VelmoDB");
  EXPECT_EQ(LocaleToCollationName(0x040E), u"Hungarian");
  EXPECT_EQ(LocaleToCollationName(0x1234), u"");
  EXPECT_EQ(LocaleOfLanguageName(u"hungarian"), 0x040E);
  EXPECT_EQ(CollationNameToLocale(u"VelmoDB"), BuiltinCollationLocale);
}

class CollationErrors : public zeltest::EngineTest {};

TEST_F(CollationErrors, UnknownCollationIsEngineError138) {
  int locale;
  TStrCmpOptions options;
  try {
    zel::ResolveCollation(u"Klingon_CI", locale, options);
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 138);
    EXPECT_EQ(e.Message(), u"Collation \"Klingon_CI\" does not exist");
  }
  zel::ResolveCollation(u"Hungarian_CI_AI", locale, options);
  EXPECT_EQ(locale, 0x040E);
  EXPECT_EQ(options, kNone);
}

TEST_F(CollationErrors, LocaleThatCannotCompareRaises) {
  try {
    CompareStrLocale(u"a", u"b", kNone, 0x1234);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Locale 4660 () is not supported on this computer.");
  }
  // Russian compares UTF-16 text, but there is no table for its code page 1251.
  EXPECT_EQ(CompareStrLocale(u"а", u"б", kNone, 0x0419), -1);
  try {
    CompareStrLocaleA("a", "b", kNone, 0x0419);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Locale 1049 (Russian) is not supported on this computer.");
  }
}

// ---- platform collations through ICU ---------------------------------------------------------

TEST(LocaleCollation, HungarianTreatsCsAsALetterOfItsOwn) {
  // Built-in: plain letters, so "cs" < "cu".
  EXPECT_EQ(CompareStrLocale(u"cukor", u"csak", kNone, BuiltinCollationLocale), 1);
  // Hungarian: "cs" is the letter after "c", so every c-word precedes it.
  int hu = Hungarian();
  EXPECT_EQ(CompareStrLocale(u"cukor", u"csak", kNone, hu), -1);
  EXPECT_EQ(CompareStrLocale(u"cukor", u"csak", kAcc, hu), -1);
  AnsiString a = os::StringToAnsi(u"cukor", 1250), b = os::StringToAnsi(u"csak", 1250);
  EXPECT_EQ(CompareStrLocaleA(a, b, kNone, hu), -1);

  std::vector<String> words = {u"dob", u"csak", u"cukor", u"cica", u"csúcs", u"Cékla"};
  auto sortedUnder = [&](int locale, TStrCmpOptions options) {
    std::vector<String> w = words;
    std::stable_sort(w.begin(), w.end(), [&](const String& x, const String& y) {
      return CompareStrLocale(x, y, options, locale) < 0;
    });
    return w;
  };
  EXPECT_EQ(sortedUnder(hu, kAcc), (std::vector<String>{u"Cékla", u"cica", u"cukor", u"csak", u"csúcs", u"dob"}));
  EXPECT_EQ(sortedUnder(BuiltinCollationLocale, kAcc),
            (std::vector<String>{u"Cékla", u"cica", u"csak", u"csúcs", u"cukor", u"dob"}));
}

TEST(LocaleCollation, EveryLocaleOfTheTableCompares) {
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales()) {
    SCOPED_TRACE(e.IcuLocale);
    for (uint32_t flags = 0; flags < 4; ++flags) EXPECT_EQ(zel::nls::CompareString(e.Lcid, flags, u"a", u"b"), 1);
    // The table is in enumeration order, and a name finds its first locale.
    EXPECT_LE(LocaleOfLanguageName(e.EnglishLanguage), e.Lcid);
  }
  EXPECT_EQ(LocaleOfLanguageName(u"German"), 0x0407);
  EXPECT_EQ(LocaleOfLanguageName(u"English"), 0x0409);
}

TEST(LocaleCollation, CaseAndAccentFlags) {
  int hu = Hungarian();
  struct Case {
    const char16_t* a;
    const char16_t* b;
    TStrCmpOptions options;
    bool equal;
  } cases[] = {
      {u"ÁLMA", u"alma", kNone, true},          // both ignored
      {u"Alma", u"alma", kAcc, true},           // case ignored
      {u"álma", u"alma", kAcc, false},          // accents count
      {u"Alma", u"alma", kCase, false},         // case counts
      {u"álma", u"alma", kCase, true},          // accents ignored
      {u"álma", u"alma", TStrCmpOptions(kCase | kAcc), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.a) + " vs " + os::StringToUtf8(c.b) + " options " + std::to_string(c.options));
    EXPECT_EQ(CompareStrLocale(c.a, c.b, c.options, hu) == 0, c.equal);
  }
  // Ligature sensitivity never reaches the platform comparison.
  EXPECT_EQ(CompareStrLocale(u"Alma", u"alma", kLig, hu), 0);
}

// The platform's own answer for UTF-16 texts A and B under Locale and
// Options: -1, 0 or 1.
int PlatformOrder(const String& A, const String& B, int Locale, TStrCmpOptions Options) {
  const uint32_t flags = ((Options & kCase) ? 0 : zel::nls::NORM_IGNORECASE) |
                         ((Options & kAcc) ? 0 : zel::nls::NORM_IGNORENONSPACE);
  return zel::nls::CompareString(Locale, flags, A, B) - 2;
}

// Whether UTF-16 WA and WB compare under Locale and Options as the platform
// compares them.
::testing::AssertionResult Utf16ComparesAsThePlatform(const String& WA, const String& WB, int Locale,
                                                      TStrCmpOptions Options) {
  const int ours = CompareStrLocale(WA.data(), WB.data(), int(WA.size()), Options, Locale, int(WB.size()));
  const int platform = PlatformOrder(WA, WB, Locale, Options);
  // An index compares the texts where its entries hold them.
  const int inPlace = CompareUnitsAtOddPlaces(WA, WB, Options, Locale);
  if (inPlace != ours)
    return ::testing::AssertionFailure() << "in place " << os::StringToUtf8(WA) << " vs " << os::StringToUtf8(WB)
                                         << " locale " << Locale << " options " << int(Options) << ": " << inPlace
                                         << ", not " << ours;
  if ((ours > 0) - (ours < 0) == platform) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "UTF-16 " << os::StringToUtf8(WA) << " vs " << os::StringToUtf8(WB)
                                       << " locale " << Locale << " options " << int(Options) << ": " << ours
                                       << ", not " << platform;
}

// Whether single-byte A and B compare under Locale and Options as the
// platform compares their UTF-16 forms WA and WB, and those forms compare
// so given as UTF-16 (written in the code page, they are decided the same
// way).
::testing::AssertionResult ComparesAsUtf16(const AnsiString& A, const AnsiString& B, const String& WA,
                                           const String& WB, int Locale, TStrCmpOptions Options) {
  const int single = CompareStrLocaleA(A, B, Options, Locale);
  const int wide = PlatformOrder(WA, WB, Locale, Options);
  if (single != wide)
    return ::testing::AssertionFailure() << os::StringToUtf8(WA) << " vs " << os::StringToUtf8(WB) << " locale "
                                         << Locale << " options " << int(Options) << ": " << single << ", not "
                                         << wide;
  return Utf16ComparesAsThePlatform(WA, WB, Locale, Options);
}

// Single-byte text under a platform locale must compare exactly as the
// platform compares the same text in UTF-16, whether the comparison is
// decided by the characters where the texts differ or handed to the
// collator. Random texts of many lengths (longer than any stack buffer, too),
// mostly paired with a near copy, so contractions ("cs", "dzs", "ch", "ll",
// ...) meet the place of difference from both sides, now and then with an
// identical copy (equal without the collator); the locales are used in turn
// so the per-thread tables switch.
TEST(LocaleCollation, SingleByteTextComparesAsItsUtf16Form) {
  std::vector<int> locales;
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales())
    if (os::IsSupportedCodePage(e.AnsiCodePage)) locales.push_back(e.Lcid);
  ASSERT_GE(locales.size(), 20u);
  const String letters = u"aábccsdeéfggyhiíjklmnnyoóöőpqrsszttyuúüűvwxyzzsAÁCSÉÖŐÜŰ chllñæåøßäèçŁłŚśŽžÇ-'0123";
  std::mt19937 rng(1250);
  std::uniform_int_distribution<int> anyByte(1, 255), coin(0, 9), length(0, 24);
  for (int locale : locales) {
    const int cp = LocaleCodePage(locale);
    const AnsiString alphabet = os::StringToAnsi(letters, cp);
    auto randomText = [&](int n) {
      AnsiString t;
      for (int i = 0; i < n; ++i)
        t += coin(rng) == 0 ? char(anyByte(rng)) : alphabet[size_t(rng() % alphabet.size())];
      return t;
    };
    for (int round = 0; round < 400; ++round) {
      const AnsiString a = randomText(round % 100 == 0 ? 300 : length(rng));
      // Mostly a near copy that differs at one place (often near the end),
      // so every character of both counts.
      AnsiString b = randomText(length(rng));
      if (round % 4 != 0) {
        b = a;
        const char extra = alphabet[size_t(rng() % alphabet.size())];
        if (round % 8 == 7) {
          // b stays an identical copy.
        } else if (!b.empty() && round % 4 == 1) b[rng() % b.size()] = extra;
        else if (!b.empty() && round % 4 == 2) b.pop_back();
        else b.insert(b.begin() + std::ptrdiff_t(rng() % (b.size() + 1)), extra);
      }
      const String wa = os::AnsiToString(a, cp), wb = os::AnsiToString(b, cp);
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(ComparesAsUtf16(a, b, wa, wb, locale, options));
        // A prefix's length is counted on the same characters.
        ASSERT_EQ(ComparePrefixA(a.data(), int(a.size()), b.data(), int(b.size()), options, locale),
                  ComparePrefix(wa.data(), int(wa.size()), wb.data(), int(wb.size()), options, locale))
            << os::StringToUtf8(wa) << " vs " << os::StringToUtf8(wb) << " locale " << locale << " options "
            << int(options);
      }
    }
  }
}

// Words made of the digraphs, doubled digraphs and accented vowels of the
// Central European languages, paired with a copy that differs in one
// syllable: the place of difference is mostly at or inside a contraction
// ("sz" against "t", "ssz" against "sz", "dzs" against "dz"), where the
// single-byte comparison may decide from what can begin there. It must
// answer as the platform does on the UTF-16 form, under every locale of a
// code page that writes them and every option set.
TEST(LocaleCollation, DigraphRichTextComparesAsItsUtf16Form) {
  static const char16_t* const kSyllables[] = {
      u"cs", u"ccs", u"dz", u"ddz", u"dzs", u"ddzs", u"gy", u"ggy", u"ly", u"lly", u"ny", u"nny", u"sz", u"ssz",
      u"ty", u"tty", u"zs", u"zzs", u"ch", u"lj", u"nj", u"dž", u"rz", u"a", u"á", u"e", u"é", u"i", u"í",
      u"o", u"ó", u"ö", u"ő", u"u", u"ú", u"ü", u"ű", u"b", u"c", u"d", u"g", u"h", u"l", u"n", u"s", u"t",
      u"y", u"z", u"k", u"r", u"Cs", u"CS", u"Sz", u"GY", u"ő", u"Á", u"-"};
  constexpr size_t kCount = std::size(kSyllables);
  std::vector<int> locales;
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales())
    if (e.AnsiCodePage == 1250) locales.push_back(e.Lcid);
  ASSERT_NE(std::find(locales.begin(), locales.end(), Hungarian()), locales.end());
  std::mt19937 rng(1251);
  for (int locale : locales) {
    for (int round = 0; round < 1500; ++round) {
      std::vector<size_t> a(1 + rng() % 7);
      for (size_t& syllable : a) syllable = rng() % kCount;
      std::vector<size_t> b = a;
      const size_t at = rng() % b.size();
      switch (round % 3) {
        case 0:
          b[at] = rng() % kCount;
          break;
        case 1:
          b.insert(b.begin() + std::ptrdiff_t(at), rng() % kCount);
          break;
        default:
          b.erase(b.begin() + std::ptrdiff_t(at));
      }
      String wa, wb;
      for (size_t syllable : a) wa += kSyllables[syllable];
      for (size_t syllable : b) wb += kSyllables[syllable];
      const AnsiString sa = os::StringToAnsi(wa, 1250), sb = os::StringToAnsi(wb, 1250);
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(ComparesAsUtf16(sa, sb, wa, wb, locale, options));
      }
    }
  }
}

// Texts whose first difference is one of case or accent only ("kár" against
// "Kar") are equal at the first level there; the single-byte comparison may
// go on to their next difference and decide by what the first level says
// there. Every way that can go wrong is met: the next difference a letter
// of another weight, another case or accent, a contraction ("cs" against
// "c", "ccs" against "cs") on either side of it, a doubled letter, the end
// of one text, or none at all (then the lower levels decide); the first
// difference itself joined to a neighbour ("Cs" against "cs"), or next to
// an expanded "ß". Words and their variants are built from syllables, and
// each pair is judged against the platform's compare of the UTF-16 forms
// under every locale of the code page and every option set.
TEST(LocaleCollation, TextsFirstDifferingBelowTheFirstLevelCompareAsTheirUtf16Form) {
  // Each syllable with its variants of the same first-level weight.
  static const std::vector<std::vector<const char16_t*>> kSyllables = {
      {u"a", u"á", u"A", u"Á"}, {u"e", u"é", u"E", u"É"}, {u"i", u"í", u"I", u"Í"},
      {u"o", u"ó", u"O", u"Ó"}, {u"ö", u"ő", u"Ö", u"Ő"}, {u"u", u"ú", u"U", u"Ú"},
      {u"ü", u"ű", u"Ü", u"Ű"}, {u"cs", u"Cs", u"CS", u"cS"}, {u"ccs", u"Ccs", u"CCS"},
      {u"sz", u"Sz", u"SZ"},    {u"ssz", u"Ssz"},          {u"dzs", u"Dzs", u"DZS"},
      {u"dz", u"Dz"},           {u"gy", u"Gy", u"GY"},     {u"ly", u"Ly"},
      {u"ny", u"Ny"},           {u"ty", u"Ty"},            {u"zs", u"Zs"},
      {u"c", u"C"},             {u"d", u"D"},              {u"s", u"S"},
      {u"z", u"Z"},             {u"g", u"G"},              {u"y", u"Y"},
      {u"k", u"K"},             {u"r", u"R"},              {u"t", u"T"},
      {u"ß"},                   {u"ss"},                   {u"-"},
      {u"\u00AD"},              {u" "}};
  constexpr size_t kCount = 32;
  ASSERT_EQ(kSyllables.size(), kCount);
  std::vector<int> locales;
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales())
    if (e.AnsiCodePage == 1250) locales.push_back(e.Lcid);
  ASSERT_NE(std::find(locales.begin(), locales.end(), Hungarian()), locales.end());
  std::mt19937 rng(5152);
  struct Syllable {
    size_t Kind, Variant;
  };
  auto anyVariant = [&](size_t Kind) { return Syllable{Kind, rng() % kSyllables[Kind].size()}; };
  auto otherVariant = [&](const Syllable& S) {
    const size_t n = kSyllables[S.Kind].size();
    return n == 1 ? S : Syllable{S.Kind, (S.Variant + 1 + rng() % (n - 1)) % n};
  };
  auto text = [&](const std::vector<Syllable>& Word) {
    String w;
    for (const Syllable& s : Word) w += kSyllables[s.Kind][s.Variant];
    return w;
  };
  // The places the first level must not be passed over: a contraction on
  // one side only behind the same letter ("cS" is none, "CS" is), an
  // expanded "ß" later on, an ignorable soft hyphen, no later difference;
  // first differences that a contraction crosses, read letter by letter
  // from where both texts begin one ("cs" against "c", "ddzs" against "ddz");
  // and texts that go on past the end of the other, a contraction or an
  // ignorable letter there or not.
  const char* const kPairs[] = {"acSb|aCSa", "aCsb|acSa",      "kár|kas",            "Kar|kbs",   "kás|Kar",
                                "ab|Áb",     "áb|a",           "aßb|Asa",            "dzsa|Dzsb", "ccsa|Ccsb",
                                "lyuk|Lyuk", "Straße|strasse", "a\u00ADb|Á\u00ADc", "ő-b|ö-a",   "asz|asa",
                                "csa|cz",    "ddzsa|ddza",     "gyloly|gylly",       "sszb|ssa",  "kasza|katyó",
                                "ke|kecske", "kec|kecs",       "Ke|kecs",            "kecs|kecs\u00AD", "|a",
                                "gy|g",      "ddz|ddzs"};
  for (const char* pair : kPairs) {
    const std::string both = pair;
    const size_t bar = both.find('|');
    const String wa = os::Utf8ToString(both.substr(0, bar)), wb = os::Utf8ToString(both.substr(bar + 1));
    const AnsiString sa = os::StringToAnsi(wa, 1250), sb = os::StringToAnsi(wb, 1250);
    for (int locale : locales)
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(ComparesAsUtf16(sa, sb, wa, wb, locale, options));
        ASSERT_TRUE(ComparesAsUtf16(sb, sa, wb, wa, locale, options));
      }
  }
  for (int locale : locales) {
    for (int round = 0; round < 3000; ++round) {
      std::vector<Syllable> a(2 + rng() % 7);
      // Mostly vowels and digraphs, the syllables that have variants.
      for (Syllable& s : a) s = anyVariant(rng() % 4 == 0 ? rng() % kCount : rng() % 18);
      // The first difference: a variant of the same weight, half the time
      // of a contraction, which may stand on one side only ("cS", "CS").
      const size_t first = rng() % a.size();
      a[first] = anyVariant(rng() % 2 == 0 ? 7 + rng() % 11 : rng() % 7);
      std::vector<Syllable> b = a;
      b[first] = otherVariant(a[first]);
      // Then another after it, or none.
      const size_t at = first + 1 + rng() % std::max<size_t>(b.size() - first - 1, 1);
      switch (round % 6) {
        case 0:
          break;
        case 1:
          if (at < b.size()) b[at] = anyVariant(rng() % kCount);
          break;
        case 2:
          if (at < b.size()) b[at] = otherVariant(b[at]);
          break;
        case 3:
          b.insert(b.begin() + std::ptrdiff_t(std::min(at, b.size())), anyVariant(rng() % kCount));
          break;
        case 4:
          if (at < b.size()) b.erase(b.begin() + std::ptrdiff_t(at));
          break;
        default:
          b.resize(first + 1);
      }
      const String wa = text(a), wb = text(b);
      const AnsiString sa = os::StringToAnsi(wa, 1250), sb = os::StringToAnsi(wb, 1250);
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(ComparesAsUtf16(sa, sb, wa, wb, locale, options));
        ASSERT_TRUE(ComparesAsUtf16(sb, sa, wb, wa, locale, options));
      }
    }
  }
}

// UTF-16 text is decided without the collator only where it is written
// wholly in the locale's code page; any other character, anywhere, and
// texts longer than the room for their bytes go to the collator. Codes of
// digits (as an index of codes holds: "9" against "10" is no number
// order), texts one character apart on either side of the code page, and
// long near copies, under every locale and option set.
TEST(LocaleCollation, Utf16TextComparesAsThePlatform) {
  std::vector<int> locales;
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales())
    if (os::IsSupportedCodePage(e.AnsiCodePage)) locales.push_back(e.Lcid);
  ASSERT_GE(locales.size(), 20u);
  const std::pair<std::u16string_view, std::u16string_view> kPairs[] = {
      {u"100123", u"100124"}, {u"100123", u"100123"}, {u"9", u"10"},          {u"10", u"100"},
      {u"0010", u"010"},      {u"a\0b"sv, u"ab"},     {u"a1", u"a01"},        {u"cs", u"c\u0301s"},
      {u"kő", u"ko"},         {u"kő", u"kó"},         {u"Жа", u"Жб"},         {u"ő-1", u"ö-2"},
      {u"€1", u"€2"},         {u"ʼa", u"a"},          {u"ab\u0308", u"ab"},   {u"\u00ADa", u"a"},
      {u"a b", u"ab"},        {u"1,5", u"1.5"},       {u"ŁÓDŹ", u"lodz"},     {u"őr", u"or"}};
  for (const auto& [first, second] : kPairs) {
    const String a(first), b(second);
    for (int locale : locales)
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(Utf16ComparesAsThePlatform(a, b, locale, options));
        ASSERT_TRUE(Utf16ComparesAsThePlatform(b, a, locale, options));
      }
  }
  const String letters = u"aábccsdeéfgyhijklmnoóöőpqrsztuúüűvwxyzAÁCSÖŐ chllñßŁłЖж€ʼ-'0123456789\u0301";
  std::mt19937 rng(1616);
  std::uniform_int_distribution<int> length(0, 12);
  auto randomText = [&](int n) {
    String t;
    for (int i = 0; i < n; ++i) t += letters[size_t(rng() % letters.size())];
    return t;
  };
  for (int locale : locales) {
    for (int round = 0; round < 300; ++round) {
      // Now and then past the room for the bytes.
      const String a = randomText(round % 50 == 0 ? 100 + int(rng() % 60) : length(rng));
      String b = a;
      const char16_t extra = letters[size_t(rng() % letters.size())];
      if (!b.empty() && round % 3 == 0) b[rng() % b.size()] = extra;
      else if (!b.empty() && round % 3 == 1) b.pop_back();
      else b.insert(b.begin() + std::ptrdiff_t(rng() % (b.size() + 1)), extra);
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(Utf16ComparesAsThePlatform(a, b, locale, options));
        ASSERT_TRUE(Utf16ComparesAsThePlatform(b, a, locale, options));
      }
    }
  }
}

// UTF-16 text is narrowed to the code page four ASCII code units at a time,
// then one at a time. A code unit the code page does not write as itself
// stops it wherever it stands: "À" is no byte of 1250 (whose 0xC0 is "Ŕ"),
// U+0080 none of 1252 (whose 0x80 is "€"), "ő" and a surrogate pair lie
// beyond the first 256, and an embedded NUL weighs nothing. Each is put at
// every place of texts of every length up to a few steps and about the edge
// of the room for the bytes (128 code units), and the digraphs and doubled
// digraphs are put across a step's edge; every answer must be the
// collator's.
TEST(LocaleCollation, Utf16TextNarrowedAtEveryPlaceAndLengthComparesAsThePlatform) {
  const int locales[] = {Hungarian(), zel::nls::LocaleOfLanguageName(u"German")};
  ASSERT_NE(locales[1], 0);
  const std::u16string_view kProbes[] = {u"\u00C0", u"\u0080", u"\u00E9", u"\u0151",
                                         u"\0"sv,   u"\U0001F600", u"Z",  u"-"};
  auto compareAll = [&](const String& a, const String& b) {
    for (int locale : locales)
      for (TStrCmpOptions options = 0; options < 8; ++options) {
        ASSERT_TRUE(Utf16ComparesAsThePlatform(a, b, locale, options));
        ASSERT_TRUE(Utf16ComparesAsThePlatform(b, a, locale, options));
      }
  };
  std::vector<int> lengths;
  for (int n = 0; n <= 13; ++n) lengths.push_back(n);
  for (int n = 124; n <= 132; ++n) lengths.push_back(n);
  for (int n : lengths) {
    String base;
    for (int i = 0; i < n; ++i) base += char16_t(u'a' + (i * 7) % 26);
    // Wholly ASCII: the room's edge itself, against a copy one letter
    // shorter and one differing in the last letter.
    if (n > 0) {
      String last = base;
      last.back() = u'z';
      compareAll(base, last);
      compareAll(base, base.substr(0, size_t(n - 1)));
    }
    std::vector<int> places;
    for (int p = 0; p < n; ++p)
      if (n <= 13 || p < 6 || p >= n - 5 || (p >= 62 && p <= 66)) places.push_back(p);
    for (int p : places)
      for (std::u16string_view probe : kProbes) {
        // A NUL at the end makes a partial key: another comparison.
        if (probe == u"\0"sv && p == n - 1) continue;
        String probed = base;
        probed.replace(size_t(p), 1, probe);
        compareAll(probed, base);
        compareAll(probed, base.substr(0, size_t(p)) + u"a");
      }
  }
  const std::pair<std::u16string_view, std::u16string_view> kDigraphs[] = {
      {u"ccs", u"cs"}, {u"cs", u"cz"},  {u"ssz", u"sz"}, {u"dzs", u"dz"}, {u"ddzs", u"dzs"}, {u"gy", u"gz"},
      {u"ggy", u"gy"}, {u"ly", u"lz"},  {u"ny", u"nz"},  {u"nny", u"ny"}, {u"ty", u"tz"},    {u"tty", u"ty"},
      {u"zs", u"zz"},  {u"zzs", u"zs"}, {u"Cs", u"cs"},  {u"CS", u"Cs"},  {u"csá", u"csa"},  {u"Gyé", u"gye"}};
  for (int pad = 0; pad < 8; ++pad)
    for (const auto& [first, second] : kDigraphs)
      for (std::u16string_view tail : {u""sv, u"a"sv, u"ab"sv}) {
        const String lead(size_t(pad), u'k');
        compareAll(lead + String(first) + String(tail), lead + String(second) + String(tail));
        compareAll(lead + String(first), lead + String(second) + String(tail));
      }
}

// Texts compared where an index entry holds them (unaligned, bytes after
// them) answer exactly as the aligned comparison under every collation and
// option: the built-in one, platform locales with tables, one without
// (Russian: no table for code page 1251) and one that cannot compare, whose
// error both raise. The texts stress what the in-place answers rest on:
// digraphs and their doubled forms, long vowels, case, accents, "ß",
// ligatures, other scripts, combining marks, trailing spaces, empty texts,
// Czech "ch" (whose "h" is a letter alone and the end of a digraph),
// partial keys (ending in NUL), and texts past the narrowing room.
TEST(KeyTextsInPlace, CompareAsTheAlignedComparisonUnderEveryCollation) {
  const String longAscii = String(130, u'k') + u"a", longAccented = String(129, u'k') + u"á";
  const std::u16string_view kTexts[] = {
      u"",         u"a",         u"A",        u"á",        u"Á",       u"a ",        u"a  ",      u" a",
      u"cs",       u"Cs",        u"CS",       u"ccs",      u"cz",      u"c",         u"csa",      u"cza",
      u"dz",       u"dzs",       u"ddzs",     u"dzsa",     u"ny",      u"nny",       u"nz",       u"sz",
      u"ssz",      u"zs",        u"zzs",      u"gy",       u"ggy",     u"ty",        u"ly",       u"kő",
      u"ko",       u"kó",        u"kö",       u"KŐ",       u"ű",       u"ü",         u"u",        u"strasse",
      u"straße",   u"STRASSE",   u"æ",        u"ae",       u"Жа",      u"жб",        u"中",       u"e\u0301",
      u"é",        u"100123",    u"100124",   u"10012",    u"100123 ", u"a\0b"sv,    u"ab\0"sv,   u"a\0"sv,
      u"\0"sv,     u"á\0"sv,     u"cs\0"sv,   longAscii,   longAccented, u"\U0001F600", u"x\u00AD",
      u"ch",       u"ci",        u"hz",       u"chz"};
  int hu = Hungarian();
  const int locales[] = {BuiltinCollationLocale, hu, zel::nls::LocaleOfLanguageName(u"German"),
                         zel::nls::LocaleOfLanguageName(u"Czech"), 0x0419};
  ASSERT_NE(locales[3], 0);
  for (int locale : locales)
    for (std::u16string_view a : kTexts)
      for (std::u16string_view b : kTexts)
        for (TStrCmpOptions options = 0; options < 8; ++options) {
          const int aligned = CompareStrLocale(String(a), String(b), options, locale);
          ASSERT_EQ(CompareUnitsAtOddPlaces(a, b, options, locale), aligned)
              << os::StringToUtf8(String(a)) << " vs " << os::StringToUtf8(String(b)) << " locale " << locale
              << " options " << int(options);
        }
  EXPECT_THROW(CompareUnitsAtOddPlaces(u"a", u"b", kNone, 0x1234), Exception);
  EXPECT_THROW(CompareUnitsAtOddPlaces(u"a", u"a\0"sv, kNone, 0x1234), Exception);
  // Identical texts are equal before the collation is asked for.
  EXPECT_EQ(CompareUnitsAtOddPlaces(u"a", u"a", kNone, 0x1234), 0);
}

// ASCII keys decided in place by the first differing characters alone must
// get the platform's own answer under every locale and option set: a later
// position must never be able to overturn it. The texts differ first at a
// case or accent only with a letter difference after it, at punctuation,
// spaces and hyphens, at digits, at a letter joined to an identical one
// before it (Hungarian "ccs", "ggy", "nny", "ddzs", Czech and Slovak "ch",
// Spanish and Welsh "ll", Croatian "lj", "nj", Albanian "dh", "xh", Danish
// "aa"), inside or at the edge of a contraction, at trailing spaces and
// where one text ends.
TEST(KeyTextsInPlace, AsciiKeysAnswerAsThePlatformUnderEveryLocale) {
  const std::u16string_view kTexts[] = {
      u"a",     u"A",     u"aZ",    u"Ab",    u"ab",    u"b",     u"a-b",   u"ab-",   u"a b",   u"a  ",
      u"a'c",   u"a.c",   u"a_c",   u"a1",    u"a10",   u"a9",    u"1a",    u"-a",    u" a",    u"ccs",
      u"ccz",   u"cd",    u"cs",    u"ggy",   u"ggz",   u"gz",    u"nny",   u"nnz",   u"ddzs",  u"ddzz",
      u"dz",    u"dzs",   u"dza",   u"ch",    u"ci",    u"cz",    u"hh",    u"ll",    u"lm",    u"lz",
      u"lj",    u"nj",    u"nk",    u"dh",    u"de",    u"xh",    u"xi",    u"aa",    u"ae",    u"az",
      u"ng",    u"nh",    u"rr",    u"rs",    u"th",    u"ti",    u"ij",    u"ik",    u"oe",    u"of"};
  std::vector<int> locales;
  for (const zel::nls::LocaleEntry& e : zel::nls::Locales()) locales.push_back(e.Lcid);
  ASSERT_GE(locales.size(), 20u);
  for (int locale : locales)
    for (std::u16string_view a : kTexts)
      for (std::u16string_view b : kTexts)
        for (TStrCmpOptions options = 0; options < 8; ++options) {
          const int inPlace = CompareUnitsAtOddPlaces(a, b, options, locale);
          ASSERT_EQ((inPlace > 0) - (inPlace < 0), PlatformOrder(String(a), String(b), locale, options))
              << os::StringToUtf8(String(a)) << " vs " << os::StringToUtf8(String(b)) << " locale " << locale
              << " options " << int(options);
        }
}

TEST(LocaleCollation, LikeAndPartialKeysUnderALocale) {
  int hu = Hungarian();
  String text = u"ÁRVÍZTŰRŐ", pattern = u"arv%";
  EXPECT_TRUE(StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()), hu, kNone,
                                u'_', u'%', 0));
  EXPECT_FALSE(StrMatchesPattern(text.data(), pattern.data(), int(text.size()), int(pattern.size()), hu, kAcc,
                                 u'_', u'%', 0));
  EXPECT_EQ(CompareStrLocale(String(u"árv\0", 4), u"ÁRVÍZ", kNone, hu), 0);
}

// ---- case mapping, ligatures, conversion, word characters ------------------------------------

TEST(CaseMapping, KeepsTheLength) {
  EXPECT_EQ(UpperCaseLocale(u"straße ÿ é", BuiltinCollationLocale), u"STRAßE Ÿ É");
  EXPECT_EQ(LowerCaseLocale(u"STRAßE Ÿ É Ő", BuiltinCollationLocale), u"straße ÿ é Ő");
  EXPECT_EQ(UpperCaseLocaleA(To1252(u"aéÿ÷"), BuiltinCollationLocale), To1252(u"AÉŸ÷"));
  EXPECT_EQ(LowerCaseLocaleA(To1252(u"AÉŸ×"), BuiltinCollationLocale), To1252(u"aéÿ×"));
  int hu = Hungarian();
  EXPECT_EQ(UpperCaseLocale(u"árvíztűrő ß", hu), u"ÁRVÍZTŰRŐ ß");
  EXPECT_EQ(LowerCaseLocale(u"ÁRVÍZTŰRŐ", hu), u"árvíztűrő");
  EXPECT_EQ(UpperCaseLocaleA(os::StringToAnsi(u"tűrő", 1250), hu), os::StringToAnsi(u"TŰRŐ", 1250));
  EXPECT_EQ(UpperCaseLocale(u"", hu), u"");
  EXPECT_THROW(UpperCaseLocale(u"x", 0x1234), Exception);
}

TEST(CaseMapping, LatinCharacters) {
  EXPECT_EQ(UpCaseLatinChar(u'ß'), u'ß');
  EXPECT_EQ(UpCaseLatinChar(u'÷'), u'÷');
  EXPECT_EQ(UpCaseLatinChar(u'ÿ'), u'Ÿ');
  EXPECT_EQ(UpCaseLatinChar(u'ő'), u'ő');  // outside Latin-1
  EXPECT_EQ(LowCaseLatinChar(u'Ÿ'), u'ÿ');
  EXPECT_EQ(LowCaseLatinChar(u'×'), u'×');
  EXPECT_EQ(UpCaseLatinCharA(0xFF), 0x9F);
  EXPECT_EQ(LowCaseLatinCharA(0x9F), 0xFF);
  EXPECT_EQ(UpCaseAsciiChar(u'é'), u'é');
  EXPECT_EQ(UpCaseAsciiChar(u'q'), u'Q');
}

TEST(Ligatures, ExpandOutsideTheBuiltinCollation) {
  EXPECT_EQ(ExpandLigatures(u"Æsop œuvre ﬁx", -1, BuiltinCollationLocale), u"Æsop œuvre ﬁx");
  EXPECT_EQ(ExpandLigatures(u"Æsop œuvre ﬁx", -1, 0x0407), u"AEsop oeuvre fix");
  EXPECT_EQ(ExpandLigatures(u"æb", 1, 0x0407), u"ae");
  EXPECT_EQ(ExpandLigatures(u"", -1, 0x0407), u"");
  EXPECT_EQ(ExpandLigatures(nullptr, 5, 0x0407), u"");
  EXPECT_EQ(ExpandLigaturesA(To1252(u"Straße").c_str(), -1, 0x0407), "Strasse");
  EXPECT_EQ(ExpandLigaturesA(To1252(u"Straße").c_str(), -1, BuiltinCollationLocale), To1252(u"Straße"));
}

TEST(Conversion, WideToMultiByteStrict) {
  EXPECT_EQ(WideToMultiByteStrict(u"e\u0301t\u00E9", 1252), "\xE9t\xE9");
  EXPECT_EQ(WideToMultiByteStrict(u"ő€", 1250), "\xF5\x80");
  EXPECT_EQ(WideToMultiByteStrict(u"ő", 1252), "?");
  EXPECT_EQ(WideToMultiByteStrict(u"", 1252), "");
  EXPECT_THROW(WideToMultiByteStrict(u"x", 437), Exception);
}

TEST(WordCharacters, GermanLettersDigitsAndJoiners) {
  for (char16_t c : String(u"-09@AZaz_ÄÖÜäöüß")) EXPECT_TRUE(IsWordChar(c)) << int(c);
  for (char16_t c : String(u" .,éÉÿŸő$")) EXPECT_FALSE(IsWordChar(c)) << int(c);
  EXPECT_TRUE(IsWordCharA(0xE4));
  EXPECT_TRUE(IsWordCharA(0xDF));
  EXPECT_FALSE(IsWordCharA(0xE9));
  EXPECT_TRUE(AllCharsAnsi(u"abcÿ", 4));
  EXPECT_FALSE(AllCharsAnsi(u"aő", 2));
  EXPECT_TRUE(AllCharsAnsi(u"ő", 0));
  EXPECT_TRUE(IsEmptyPWideChar(nullptr));
  EXPECT_TRUE(IsEmptyPWideChar(u""));
  EXPECT_FALSE(IsEmptyPWideChar(u"a"));
}

}  // namespace
