/*
 * Checks the text helpers of KxStrUtils against fixed examples and a few exhaustive or large
 * inputs. The helpers covered are the OEM and ANSI byte tables, 1-based searching, item and field
 * splitting, quoting of string literals, trimming and padding, HTML entities, random text,
 * NUL-terminated and word-counted buffers, number formatting and parsing, and wildcard matching.
 * Each test stands alone. The random-text test swaps the process-wide random source and puts the
 * old one back before it returns. ParseLiteral is a small local reader whose only job is to prove
 * that every output of QuoteStringLiteral reads back to its input.
 */
#include "engine/foundation/text/KxStrUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/os/OsCodePage.h"
#include "platform/os/OsRandom.h"

using namespace std::literals;

namespace {

// Builds expected ANSI text from readable UTF-16 source, so examples with letters such as ü need
// no hand-written byte escapes.
AnsiString To1252(std::u16string_view s) { return os::StringToAnsi(s, os::kCodePage1252); }

// ---- OEM tables ----------------------------------------------------------------------

TEST(OemTables, CommonCharactersMapAsThePublishedCodePagesSay) {
  // Bytes of the best-fit lists; every other byte must land on the same
  // character in the other code page.
  const std::vector<int> oemBestFit = {0x0F, 0x14, 0x15, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB9, 0xBA, 0xCC,
                                       0xDB, 0xFE, 0xBB, 0xBC, 0xBF, 0xC0, 0xC3, 0xC5, 0xC8, 0xC9, 0xCE,
                                       0xD9, 0xDA, 0xC1, 0xC2, 0xC4, 0xCA, 0xCB, 0xCD, 0xD5, 0xDC, 0xDF,
                                       0xF2, 0xFF};
  // Bytes left out of the ANSI-to-OEM comparison below; BestFitEntries pins several of them to
  // their fixed replacements.
  const std::vector<int> ansiBestFit = {0x80, 0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x82, 0x91, 0x92, 0x84,
                                        0x93, 0x94, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                                        0x8E, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9E,
                                        0x9F, 0xFF};
  // A plain linear search is enough for lists of a few dozen entries checked 256 times.
  auto contains = [](const std::vector<int>& v, int b) { return std::find(v.begin(), v.end(), b) != v.end(); };
  for (int b = 0; b < 256; ++b) {
    if (!contains(oemBestFit, b)) {
      // Outside the best-fit list, translating an OEM byte and reading the result as code page
      // 1252 must give the character the byte means in code page 850.
      EXPECT_EQ(os::CodePageChar(OemToAnsiChar(uint8_t(b)), 1252), os::CodePageChar(uint8_t(b), 850))
          << "OEM byte " << b;
    }
    // The same round trip in the other direction, for each ANSI byte that has an exact counterpart
    // in code page 850.
    if (!contains(ansiBestFit, b)) {
      EXPECT_EQ(os::CodePageChar(AnsiToOemChar(uint8_t(b)), 850), os::CodePageChar(uint8_t(b), 1252))
          << "ANSI byte " << b;
    }
  }
}

// Bytes without an exact counterpart must land on these fixed replacements; 0xFF maps to itself in
// both directions.
TEST(OemTables, BestFitEntries) {
  struct Pair {
    int from, to;
  };
  for (Pair p : {Pair{0x0F, 0xA4}, {0x14, 0xB6}, {0x15, 0xA7}, {0xB3, 0xA6}, {0xDB, 0xA6}, {0xC5, 0x2B},
                 {0xDA, 0x2B}, {0xC4, 0x2D}, {0xCD, 0x2D}, {0xD5, 0x69}, {0xDC, 0x5F}, {0xDF, 0xAF},
                 {0xF2, 0x3D}, {0xFF, 0xFF}})
    EXPECT_EQ(OemToAnsiChar(uint8_t(p.from)), p.to) << p.from;
  // The ANSI-to-OEM direction of the same check, with its own replacement list.
  for (Pair p : {Pair{0x80, 0x5F}, {0x9D, 0x5F}, {0x82, 0x27}, {0x93, 0x22}, {0x85, 0x2E}, {0x86, 0xC5},
                 {0x87, 0xCE}, {0x88, 0x5E}, {0x89, 0x25}, {0x8A, 0x53}, {0x8C, 0x4F}, {0x95, 0x07},
                 {0x97, 0x2D}, {0x98, 0x7E}, {0x99, 0x54}, {0x9F, 0x59}, {0xFF, 0xFF}})
    EXPECT_EQ(AnsiToOemChar(uint8_t(p.from)), p.to) << p.from;
  // Umlauts travel both ways.
  EXPECT_EQ(OemToAnsiChar(0x81), 0xFC);
  EXPECT_EQ(AnsiToOemChar(0xFC), 0x81);
}

TEST(OemTables, StringForms) {
  String s = u"\u0081x\u0151";  // OEM ü, x, a character above 255
  OemToAnsiString(s);
  EXPECT_EQ(s, u"üx\u0151");
  AnsiToOemString(s);
  EXPECT_EQ(s, u"\u0081x\u0151");
  AnsiString a = To1252(u"Müller");
  AnsiToOemStringA(a);
  EXPECT_EQ(a, "M\x81ller");
  EXPECT_EQ(OemToAnsiShortStr(a), 7);
  EXPECT_EQ(a, To1252(u"Müller"));
  // The buffer form converts in place up to the terminating NUL.
  char buf[] = "\x81\x84";
  OemToAnsiBuf(buf);
  EXPECT_EQ(AnsiString(buf), To1252(u"üä"));
}

// ---- searching and splitting ------------------------------------------------------------

TEST(Searching, PositionsAreOneBased) {
  // Searching starts at the given position, inclusive: in "banana" the 'a' at or after 3 is at 4,
  // and a start of 7 lies past the end, so 0 (not found).
  EXPECT_EQ(CharPosFromA('a', "banana", 3), 4);
  EXPECT_EQ(CharPosFromA('a', "banana", 7), 0);
  EXPECT_EQ(CharPosFrom(u'n', u"banana", 1), 3);
  // CharPosOrEndA answers length + 1 instead of 0 when the character is missing: 4 for "abc".
  EXPECT_EQ(CharPosOrEndA('x', "abc", 1), 4);
  EXPECT_EQ(LastCharPos(u'a', u"banana"), 6);
  EXPECT_EQ(LastCharPos(u'x', u"banana"), 0);
  // "na" sits at 3 and 5 in "banana", so a search from 4 finds 5 and a search from 6 finds
  // nothing.
  EXPECT_EQ(PosFrom(u"na", u"banana", 4), 5);
  EXPECT_EQ(PosFrom(u"na", u"banana", 6), 0);
  EXPECT_EQ(PosFromA("an", "banana", 1), 2);
  // Matches may overlap: "aa" starts at 1, 2 and 3 in "aaaa". An empty pattern counts as no match
  // at all.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaa"), 3);
  EXPECT_EQ(CountOccurrences(u"", u"aaaa"), 0);
  // Replacement scans left to right and never re-reads replaced text: the first "aa" becomes "b"
  // and the lone "a" stays, giving "ba". An empty search string leaves the text as it is.
  EXPECT_EQ(ReplaceAllStr(u"aaa", u"aa", u"b"), u"ba");
  EXPECT_EQ(ReplaceAllStr(u"x", u"", u"y"), u"x");
  String r = u"a.b.c";
  ReplaceChar(r, u'.', u'/');
  EXPECT_EQ(r, u"a/b/c");
  char16_t wbuf[] = u"a.b";
  ReplaceCharBuf(wbuf, u'.', u'_');
  EXPECT_EQ(String(wbuf), u"a_b");
}

TEST(Searching, LineColToPos) {
  // Positions in this text: a=1, b=2, CR=3, LF=4, c=5, d=6, LF=7, e=8. A column may reach one past
  // a line's last character, and CR LF counts as a single break.
  const String text = u"ab\r\ncd\ne";
  struct Case {
    int line, col, pos;
  } cases[] = {{1, 1, 1}, {1, 3, 3}, {1, 4, -1}, {2, 1, 5}, {2, 3, 7}, {3, 1, 8},
               {3, 2, 9}, {3, 3, -1}, {4, 1, -1}, {0, 1, -1}, {1, 0, -1}};
  // For example, 2:3 lands on the LF at 7, and 3:2 is 9, one past the end of the text. Line or
  // column 0, or anything further out, gives -1.
  for (Case c : cases) EXPECT_EQ(LineColToPos(text, c.line, c.col), c.pos) << c.line << ":" << c.col;
  // A lone CR also ends a line.
  EXPECT_EQ(LineColToPos(u"a\rb", 2, 1), 3);
}

// Gathers every item SplitToStrings yields, so a whole split can be compared in one expectation.
std::vector<String> AllItems(std::u16string_view text, char16_t sep, char16_t quote) {
  std::vector<String> items;
  SplitToStrings(text, sep, quote, items);
  return items;
}

TEST(Splitting, ExtractNextItem) {
  // A trailing separator adds no empty last item here, unlike ExtractNextItemNested.
  EXPECT_EQ(AllItems(u"a,b,", u',', 0), (std::vector<String>{u"a", u"b"}));
  // With '(' as the quote character, a closing ')' ends the quoted span and both brackets are
  // stripped from the item.
  EXPECT_EQ(AllItems(u"(a,b),c", u',', u'('), (std::vector<String>{u"a,b", u"c"}));
  // Spaces, tabs and line breaks around each item are trimmed.
  EXPECT_EQ(AllItems(u" x ,\ty\r\n", u',', 0), (std::vector<String>{u"x", u"y"}));
  EXPECT_EQ(AllItems(u"\"a;b\";c", u';', u'"'), (std::vector<String>{u"a;b", u"c"}));
  EXPECT_EQ(AllItems(u"", u',', 0), (std::vector<String>{}));
  String item = u"stale";
  int pos = 5;
  // A start position past the text's end answers false and empties the item rather than leaving
  // its old value.
  EXPECT_FALSE(ExtractNextItem(u"abc", u',', 0, item, pos));
  EXPECT_EQ(item, u"");
}

// Calls ExtractNextItemNested from position 1 and records each result code with its item, stopping
// at the first code other than 1. The guard caps the loop at 10 calls, so a position that never
// advances cannot hang the test.
std::vector<std::pair<int, String>> NestedItems(std::u16string_view text, std::u16string_view brackets) {
  std::vector<std::pair<int, String>> out;
  int pos = 1;
  for (int guard = 0; guard < 10; ++guard) {
    String item;
    int r = ExtractNextItemNested(text, u',', brackets, item, pos);
    out.push_back({r, item});
    if (r != 1) break;
  }
  return out;
}

TEST(Splitting, ExtractNextItemNested) {
  using Items = std::vector<std::pair<int, String>>;
  // Brackets stay in the item, and the end of the text is reported as 0 with an empty item.
  EXPECT_EQ(NestedItems(u"f(a,b),c", u"("), (Items{{1, u"f(a,b)"}, {1, u"c"}, {0, u""}}));
  // An unclosed bracket yields -1 straight away, with no partial item.
  EXPECT_EQ(NestedItems(u"f(a,b", u"("), (Items{{-1, u""}}));
  // A trailing separator here does produce a final empty item before the 0.
  EXPECT_EQ(NestedItems(u"a,", u"("), (Items{{1, u"a"}, {1, u""}, {0, u""}}));
  // Several bracket kinds nest inside one another, and spaces around the item are trimmed.
  EXPECT_EQ(NestedItems(u"[x,{y,z}] , w ", u"[{"), (Items{{1, u"[x,{y,z}]"}, {1, u"w"}, {0, u""}}));
  // Quotes open and close a level; brackets inside quotes are text.
  EXPECT_EQ(NestedItems(u"'x(',y", u"('"), (Items{{1, u"'x('"}, {1, u"y"}, {0, u""}}));
  // Ten nested levels are accepted; the next case, with eleven, is refused with -1.
  EXPECT_EQ(NestedItems(u"(((((((((())))))))))", u"("), (Items{{1, u"(((((((((())))))))))"}, {0, u""}}));
  EXPECT_EQ(NestedItems(u"((((((((((()))))))))))", u"("), (Items{{-1, u""}}));
}

TEST(Splitting, FieldsAndIndexFieldSpecs) {
  std::vector<String> fields;
  int pos = 1;
  // Braces let a field name contain spaces and are stripped. Parentheses and quotes keep their
  // commas and stay in the field.
  String field;
  while (ExtractNextField(u"{My Field},Name,f(a,b),'x,y'", pos, field)) fields.push_back(field);
  EXPECT_EQ(fields, (std::vector<String>{u"My Field", u"Name", u"f(a,b)", u"'x,y'"}));

  struct Spec {
    String name;
    int length;
    bool descending;
    // The defaulted comparison (C++20) lets whole vectors of specs be compared.
    bool operator==(const Spec&) const = default;
  };
  std::vector<Spec> specs;
  pos = 1;
  Spec s;
  while (ParseIndexFieldSpec(u"-$Name:20,{My Field},{a:b}:5,Name:x,-{Z}", pos, s.name, s.length, s.descending))
    specs.push_back(s);
  EXPECT_EQ(specs, (std::vector<Spec>{{u"Name", 20, true},
                                      {u"My Field", 0, false},
                                      {u"a:b", 5, false},
                                      {u"Name", 0, false},
                                      {u"Z", 0, true}}));
}

TEST(Splitting, JoinStrings) {
  // Each item is wrapped in the quote character and items are joined by the separator; 0 for
  // either means none, and an empty list gives empty text.
  EXPECT_EQ(JoinStrings({u"a", u"b"}, u',', u'"'), u"\"a\",\"b\"");
  EXPECT_EQ(JoinStrings({u"a", u"b"}, 0, 0), u"ab");
  EXPECT_EQ(JoinStrings({}, u',', u'"'), u"");
}

// ---- quoting --------------------------------------------------------------------------------

// Reads a literal as the engine's languages do: pieces in apostrophes or
// double quotes, each ended by its own quote, joined by "+". Answers false
// when the literal ends early or has anything else in it.
bool ParseLiteral(std::u16string_view lit, String& out) {
  out.clear();
  size_t i = 0;
  while (true) {
    // Each piece must begin with an apostrophe or a double quote, so empty input is refused: a
    // literal needs at least one piece.
    if (i >= lit.size() || (lit[i] != u'\'' && lit[i] != u'"')) return false;
    char16_t delim = lit[i++];
    // There is no escape: a piece ends at the next quote of its own kind, so its text may hold
    // only the other kind.
    size_t end = lit.find(delim, i);
    if (end == std::u16string_view::npos) return false;
    out.append(lit.substr(i, end - i));
    i = end + 1;
    if (i == lit.size()) return true;
    // Pieces are joined only by '+', with no spaces allowed around it.
    if (lit[i++] != u'+') return false;
  }
}

TEST(Quoting, QuoteStringLiteralExamples) {
  EXPECT_EQ(QuoteStringLiteral(u""), u"''");
  EXPECT_EQ(QuoteStringLiteral(u"abc"), u"'abc'");
  EXPECT_EQ(QuoteStringLiteral(u"it's"), u"\"it's\"");
  EXPECT_EQ(QuoteStringLiteral(u"say \"hi\""), u"'say \"hi\"'");
  // Traced: "a'b is put in double quotes until the double quote before c. That quote cannot go
  // inside the same piece, so a new apostrophe piece holds "c.
  EXPECT_EQ(QuoteStringLiteral(u"a'b\"c"), u"\"a'b\"+'\"c'");
  // A quote of the first kind after the switch opens a third piece instead of
  // ending the literal early.
  EXPECT_EQ(QuoteStringLiteral(u"a'b\"c'd"), u"\"a'b\"+'\"c'+\"'d\"");
}

// Exhaustive: with three symbols and lengths 0 to 7 there are (3^8 - 1) / 2 = 3280 texts, so every
// mix and order of the two quote kinds up to that length is covered.
TEST(Quoting, EveryTextWithBothQuoteKindsReadsBack) {
  const char16_t alphabet[] = {u'a', u'\'', u'"'};
  // All texts of up to 7 characters over letter, apostrophe and double quote.
  std::vector<String> texts = {u""};
  // Breadth-first growth: each pass extends every text in the slice start..end by one character,
  // and the new texts form the next slice.
  for (size_t start = 0, len = 0; len < 7; ++len) {
    size_t end = texts.size();
    for (size_t k = start; k < end; ++k)
      for (char16_t c : alphabet) texts.push_back(texts[k] + c);
    start = end;
  }
  for (const String& t : texts) {
    String lit = QuoteStringLiteral(t), back;
    // ASSERT ends the test at the first text that fails, so a single fault does not flood the log
    // with thousands of reports.
    ASSERT_TRUE(ParseLiteral(lit, back)) << os::StringToUtf8(t) << " -> " << os::StringToUtf8(lit);
    ASSERT_EQ(back, t) << os::StringToUtf8(lit);
  }
}

// ---- trimming, padding, entities --------------------------------------------------------------

TEST(Padding, ShortStringsCountPrintableCharacters) {
  // Control characters are trimmed along with spaces and tabs.
  EXPECT_EQ(TrimA(" \x01" "ab\t "), "ab");
  EXPECT_EQ(TrimRightA(" ab \x02"), " ab");
  EXPECT_EQ(TrimLeftChar(u"00120", u'0'), u"120");
  EXPECT_EQ(TrimRightChar(u"1200", u'0'), u"12");
  EXPECT_EQ(CountPrintable("a\x01" "b"), 2);
  AnsiString s = "ab\x01" "cd";
  // Two printable characters are kept, and the control byte that follows them stays.
  CutToPrintable(s, 2);
  EXPECT_EQ(s, "ab\x01");
  s = "abc";
  PadRightShortStr(s, 5, '.');
  EXPECT_EQ(s, "abc..");
  s = "abcdef";
  PadRightShortStr(s, 3, '.');
  EXPECT_EQ(s, "abc");
  s = "a\x01" "b";
  PadRightShortStr(s, 4, '.');
  EXPECT_EQ(s, "a\x01" "b.");
  s = "ab";
  PadLeftShortStr(s, 4, '0');
  EXPECT_EQ(s, "00ab");
  // Short strings never grow past 255 characters, even when a longer width is asked for.
  s = std::string(300, 'x');
  PadLeftShortStr(s, 400, '0');
  EXPECT_EQ(s.size(), 255u);
  // A width below the length truncates, keeping the left part: "abc" to 2 gives "ab".
  EXPECT_EQ(PadLeftStrA("abc", 2, ' '), "ab");
  EXPECT_EQ(PadLeftStrA("7", 3, '0'), "007");
  // The pattern repeats until the width is reached: "ab" + "xyx" = 5. An empty pattern, or text
  // already longer than the width, leaves the text unchanged.
  EXPECT_EQ(PadWithPattern(u"ab", u"xy", 5), u"abxyx");
  EXPECT_EQ(PadWithPattern(u"abc", u"", 5), u"abc");
  EXPECT_EQ(PadWithPattern(u"abcdef", u"x", 3), u"abcdef");
}

TEST(Transliteration, UmlautsAndSharpS) {
  // Umlauts become uppercase pairs whatever their case, ß becomes SS, the hyphen is dropped and
  // spaces are kept.
  EXPECT_EQ(TransliterateUmlautsA(To1252(u"Müller-Straße Ä ö")), "MUEllerStraSSe AE OE");
}

TEST(Entities, HtmlEntities) {
  // A named entity is used where one exists and a numeric one otherwise, while plain ASCII passes
  // through unchanged.
  EXPECT_EQ(HtmlEntityShort(0xE9), "&eacute;");
  EXPECT_EQ(HtmlEntityShort(0x80), "&#128;");
  EXPECT_EQ(HtmlEntityShort(0x41), "A");
  EXPECT_EQ(HtmlEntityShort(0xA2), "&#162;");
  EXPECT_EQ(HtmlEntityShort(0x26), "&amp;");
  EXPECT_EQ(HtmlEntityShort(0xC6), "&AElig;");
  // No entity for a single byte is longer than 10 characters.
  for (int c = 0; c < 256; ++c) EXPECT_LE(HtmlEntityShort(uint8_t(c)).size(), 10u);
  // Characters above 255 are returned as they are.
  EXPECT_EQ(HtmlEntity(u'\u0151'), u"\u0151");
  EXPECT_EQ(HtmlEntity(u'>'), u"&gt;");
  String s = u"a<b>&é";
  // Characters named in the second argument ('<' here) are left alone; everything else that needs
  // it is encoded.
  EXPECT_EQ(EncodeSpecialChars(s, u"<"), 0);
  EXPECT_EQ(s, u"a<b&gt;&amp;&eacute;");
}

TEST(RandomText, LengthsAndLettersFromTheProcessSource) {
  // A seeded source makes the output repeatable; the previous source is put back at the end.
  auto previous = os::SetRandomSource(std::make_unique<os::SeededRandom>(42));
  for (int i = 0; i < 50; ++i) {
    AnsiString a = RandomString(3, 5);
    // Lengths fall between the minimum and maximum, both included, and the letters are lowercase
    // ASCII.
    EXPECT_GE(a.size(), 3u);
    EXPECT_LE(a.size(), 5u);
    for (char c : a) EXPECT_TRUE(c >= 'a' && c <= 'z');
    String w = RandomWideString(2, 2);
    EXPECT_EQ(w.size(), 2u);
  }
  os::SetRandomSource(std::move(previous));
}

// ---- buffers ------------------------------------------------------------------------------

TEST(Buffers, NulTerminatedCopies) {
  char16_t w[8];
  EXPECT_EQ(StrLenW(StrCopyW(w, u"abc")), 3);
  // StrLCopyW copies at most 2 characters and then terminates the result.
  EXPECT_EQ(String(StrLCopyW(w, u"abcdef", 2)), u"ab");
  EXPECT_EQ(String(StrPLCopyW(w, u"abcdef", 4)), u"abcd");
  EXPECT_EQ(String(StrPCopyW(w, u"xy")), u"xy");
  // A null string has length 0.
  EXPECT_EQ(StrLenW(nullptr), 0);
  char a[8];
  // The 'z' fill shows that WideBufToAnsiBuf itself writes the NUL after the 2 copied characters.
  std::memset(a, 'z', sizeof a);
  WideBufToAnsiBuf(a, u"abc", 2);
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(a[1], 'b');
  EXPECT_EQ(a[2], '\0');
  EXPECT_EQ(AnsiString(WideBufToAnsiBuf(a, nullptr, 5)), "");
  EXPECT_EQ(AnsiString(StrPCopyA(a, u"\u00E9\u0151")), "\xE9\x51");  // low bytes
  // Copying stops at the embedded NUL, even though 5 characters are allowed.
  EXPECT_EQ(AnsiString(StrPLCopyA(a, u"ab\0cd"sv, 5)), "ab");
  AnsiString shortStr;
  WideBufToShortStr(shortStr, u"abcdef", 3);
  EXPECT_EQ(shortStr, "abc");
  // A short string takes at most 255 characters, whatever the limit passed.
  StrToShortStr(shortStr, String(300, u'x'), 1000);
  EXPECT_EQ(shortStr.size(), 255u);
}

TEST(Buffers, WordCountedStringsAtAnyOffset) {
  // The bytes cover the odd offset, the 2-byte count and 70000 characters of 2 bytes each.
  std::vector<unsigned char> mem(2 * 70002 + 1);
  void* at = mem.data() + 1;  // odd offset: no alignment is assumed
  StrToLPWide(at, String(70000, u'q'), 100000);
  // The count is a 16-bit word, so 70000 characters are cut to 65535.
  EXPECT_EQ(LPWideLen(at), 65535);
  StrToLPWide(at, u"héllo", 4);
  EXPECT_EQ(LPWideLen(at), 4);
  // The count is stored low byte first.
  EXPECT_EQ(mem[1], 4);
  EXPECT_EQ(mem[2], 0);
  EXPECT_EQ(LPWideToStr(at), u"héll");
  std::vector<unsigned char> other(32);
  // LPWideCopy takes only the first 2 characters.
  LPWideCopy(other.data() + 3, at, 2);
  EXPECT_EQ(LPWideToStr(other.data() + 3), u"hé");
  LPWideCopyWhole(other.data() + 1, at);
  EXPECT_EQ(LPWideToStr(other.data() + 1), u"héll");
  char16_t out[8];
  // LPWideToPWide copies at most 3 characters into a NUL-terminated buffer.
  EXPECT_EQ(String(LPWideToPWide(out, at, 3)), u"hél");
  EXPECT_EQ(LPWideToStr(nullptr), u"");
  EXPECT_EQ(LPWideLen(nullptr), 0);
}

// ---- numbers ------------------------------------------------------------------------------

TEST(Numbers, Rounding) {
  // Halves round to the even neighbour (2.5 to 2, 3.5 to 4, -2.5 to -2).
  EXPECT_EQ(ClampRoundToInt(2.5), 2);
  EXPECT_EQ(ClampRoundToInt(3.5), 4);
  EXPECT_EQ(ClampRoundToInt(-2.5), -2);
  EXPECT_EQ(ClampRoundToInt(-2.6), -3);
  EXPECT_EQ(ClampRoundToInt(0.49999), 0);
  // Out-of-range values clamp to ±2147483647, so the negative bound is not INT32_MIN. NaN gives 0.
  EXPECT_EQ(ClampRoundToInt(1e12), 2147483647);
  EXPECT_EQ(ClampRoundToInt(-1e12), -2147483647);
  EXPECT_EQ(ClampRoundToInt(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(OnePercentOf(50), 1);
  EXPECT_EQ(OnePercentOf(250), 2);
}

TEST(Numbers, SmallHelpers) {
  // Digits are spelled and joined by '*', and the sign is dropped.
  EXPECT_EQ(SpellDigits(-12), u"one*two");
  EXPECT_EQ(SpellDigits(0), u"zero");
  // The most negative int64 still spells its full magnitude, 9223372036854775808.
  EXPECT_EQ(SpellDigits(std::numeric_limits<int64_t>::min()).substr(0, 11), u"nine*two*tw");
  EXPECT_TRUE(IsDigitA('7'));
  EXPECT_FALSE(IsDigitA('a'));
  // Latin-1 here means 0x20 to 0xFF: control codes and anything above 255 are refused.
  EXPECT_TRUE(IsLatin1Char(u' '));
  EXPECT_FALSE(IsLatin1Char(u'\x1F'));
  EXPECT_FALSE(IsLatin1Char(u'\u0151'));
  // Accepts ä and ß but not é, so it is not a general letter test.
  EXPECT_TRUE(IsLetterChar(u'ä'));
  EXPECT_TRUE(IsLetterChar(u'ß'));
  EXPECT_FALSE(IsLetterChar(u'é'));
  EXPECT_FALSE(IsLetterChar(u'1'));
}

TEST(Numbers, FloatText) {
  EXPECT_EQ(FloatToStrStd(0.1), u"0.1");
  EXPECT_EQ(FloatToStrStd(-2.5), u"-2.5");
  // Large values switch to exponent form with an uppercase E.
  EXPECT_EQ(FloatToStrStd(1e20), u"1E20");
  // Fixed notation with no trailing zeros and at most 14 decimals. 0.1 + 0.2 prints as 0.3 because
  // that rounding hides the binary error.
  struct TrimCase {
    double x;
    const char16_t* text;
  } trims[] = {{0.5, u"0.5"},         {100.0, u"100"},         {-2.5, u"-2.5"},
               {1.0 / 3, u"0.33333333333333"}, {123456.789, u"123456.789"}, {0.1 + 0.2, u"0.3"},
               {1e20, u"100000000000000000000"}, {0.0, u"0"}, {9.5, u"9.5"}, {10.25, u"10.25"}};
  for (const TrimCase& t : trims) EXPECT_EQ(FloatToStrTrim(t.x), t.text) << t.x;
  // The first argument is the decimals: -1 means as many as needed. With 0, 2.5 rounds up to 3,
  // unlike ClampRoundToInt.
  EXPECT_EQ(FloatToStrDecA(2, 3.14159), "3.14");
  EXPECT_EQ(FloatToStrDecA(-1, 0.5), "0.5");
  EXPECT_EQ(FloatToStrDecA(0, 2.5), "3");
  // The result fills 5 characters ("1.500"), and the buffer has room for the NUL after them.
  char buf[6];
  FloatToBufA(buf, 5, 1.5);
  EXPECT_EQ(AnsiString(buf), "1.500");
}

TEST(Numbers, FormatFloatFixed) {
  // Arguments: width, decimals, thousands separator, decimal separator, padding character, value.
  // Width 0 means no padding.
  EXPECT_EQ(FormatFloatFixedA(0, 2, ',', '.', ' ', 1234567.891), "1,234,567.89");
  EXPECT_EQ(FormatFloatFixedA(0, 1, ',', '.', ' ', -123456.7), "-123,456.7");
  // Asking for 20 decimals yields 11, and a thousands separator of 0 means no grouping.
  EXPECT_EQ(FormatFloatFixedA(0, 20, 0, '.', ' ', 1.5), "1.50000000000");
  // Padding goes on the left up to the width: 4 characters of value, 6 stars.
  EXPECT_EQ(FormatFloatFixedA(10, 2, 0, ',', '*', 3.14159), "******3,14");
  EXPECT_EQ(FormatFloatFixedA(0, 0, '.', ',', ' ', 1234567.0), "1.234.567");
  EXPECT_EQ(FormatFloatFixedA(0, 0, ',', '.', ' ', -1234.0), "-1,234");
  // No separator is placed between the sign and a lone group of three.
  EXPECT_EQ(FormatFloatFixedA(0, 0, ',', '.', ' ', -123.0), "-123");
  // The width is cut to 80 characters.
  EXPECT_EQ(FormatFloatFixedA(200, 0, 0, '.', ' ', 1.0).size(), 80u);
}

TEST(Numbers, ParsingUsesThePointWhateverTheLocale) {
  // Surrounding spaces are trimmed, and '.' is the only decimal separator accepted.
  EXPECT_EQ(StrToFloatStd(u" 2.5 "), 2.5);
  EXPECT_EQ(StrToFloatStdA("-1e3"), -1000.0);
  double v = 0;
  EXPECT_TRUE(TryStrToFloatStd(u"0.125", v));
  EXPECT_EQ(v, 0.125);
  EXPECT_FALSE(TryStrToFloatStdA("1,5", v));
  try {
    // The throwing form reports the input in double quotes; StrToFloatA below uses a different
    // message.
    StrToFloatStd(u"1,5");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Invalid double: \"1,5\"");
  }
  EXPECT_EQ(StrToFloatA("7.25"), 7.25);
  try {
    StrToFloatA("abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"abc is not a valid floating point number");
  }
  int32_t i = 0;
  // INT32_MIN is accepted, but one past INT32_MAX and trailing junk are refused.
  EXPECT_TRUE(TryShortStrToInt("-2147483648", i));
  EXPECT_EQ(i, std::numeric_limits<int32_t>::min());
  EXPECT_FALSE(TryShortStrToInt("2147483648", i));
  EXPECT_FALSE(TryShortStrToInt("12x", i));
  int64_t b = 0;
  // INT64_MAX is accepted and the value one above it is refused.
  EXPECT_TRUE(TryStrToBigInt(u"9223372036854775807", b));
  EXPECT_EQ(b, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(TryStrToBigInt(u"9223372036854775808", b));
}

// ---- wildcard ----------------------------------------------------------------------------

TEST(Wildcard, MatchesWildcard) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"a", u"a*", true},      {u"ABC", u"a*", true},   {u"a", u"a**", false},  {u"xb", u"?b", true},
      {u"b", u"?b", false},     {u"anything", u"", true}, {u"", u"", true},       {u"", u"*", true},
      {u"", u"**", false},      {u"abc", u"*c", true},   {u"Über", u"über", true}, {u"uber", u"über", false},
      {u"abcbxd", u"*b?d", true}, {u"abc", u"ab", false}, {u"ab", u"abc", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesWildcard(c.text, c.pattern), c.match)
        << os::StringToUtf8(c.text) << " / " << os::StringToUtf8(c.pattern);
  // A long run of "*" neither exhausts the stack nor changes the answer.
  String stars(200000, u'*');
  // Even with 200000 stars in front, the match still depends only on the final "c".
  EXPECT_TRUE(MatchesWildcard(u"abc", stars + u"c"));
  EXPECT_FALSE(MatchesWildcard(u"abc", stars + u"d"));
  EXPECT_FALSE(MatchesWildcard(u"", stars));
  // Many separate runs neither recurse deeply nor retry every split.
  String manyRuns;
  for (int i = 0; i < 100000; ++i) manyRuns += u"*a";
  // 100000 "*a" runs consume 100000 of the 120000 a's, so this matches. Appending "*b" fails
  // because the text has no b.
  EXPECT_TRUE(MatchesWildcard(String(120000, u'a'), manyRuns));
  EXPECT_FALSE(MatchesWildcard(String(120000, u'a'), manyRuns + u"*b"));
  String few;
  for (int i = 0; i < 14; ++i) few += u"*a";
  EXPECT_FALSE(MatchesWildcard(String(60, u'a'), few + u"*b"));
  // Uppercase A's still satisfy lowercase "a" runs, and "b" matches "B".
  EXPECT_TRUE(MatchesWildcard(String(60, u'A') + u"b", few + u"*B"));
  EXPECT_TRUE(MatchesWildcard(String(16, u'a'), few + u"??*"));
  EXPECT_FALSE(MatchesWildcard(String(16, u'a'), few + u"??**"));
  EXPECT_TRUE(MatchesWildcard(String(17, u'a'), few + u"??**"));
}

}  // namespace
