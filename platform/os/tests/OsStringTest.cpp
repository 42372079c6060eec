/*
 * Checks the os string helpers: UTF-8 conversion to and from the 16-bit String, with each bad byte
 * sequence turned into U+FFFD; the one-based Copy, Pos, Delete, Insert and CharAt, which clip
 * out-of-range arguments; trimming; ASCII-only case changes; and checked 64-bit integer parsing.
 */
#include "platform/os/OsString.h"

#include <gtest/gtest.h>

namespace {

TEST(OsString, Utf8RoundTripAndInvalidInput) {
  const std::string text = "Árvíztűrő tükörfúrógép \xF0\x9F\x98\x80";
  String wide = os::Utf8ToString(text);
  // The 23 letters and spaces take one 16-bit unit each, and two more units make 25.
  EXPECT_EQ(wide.size(), 25u);  // the emoji is a surrogate pair
  EXPECT_EQ(os::StringToUtf8(wide), text);

  struct Case {
    std::string in;
    String out;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},      // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"ab\xE2\x82", u"ab\uFFFD\uFFFD"},  // truncated
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::Utf8ToString(c.in), c.out) << c.in;
  // A lone high surrogate has no UTF-8 form, so it comes out as the three bytes of U+FFFD.
  EXPECT_EQ(os::StringToUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(OsString, OneBasedHelpersClipLikeThePlatform) {
  struct Case {
    int index, count;
    String expected;
  } cases[] = {{1, 3, u"abc"}, {2, 2, u"bc"}, {0, 2, u"ab"}, {-5, 1, u"a"},
               {4, 10, u"def"}, {7, 1, u""}, {3, 0, u""}, {3, -1, u""}};
  // An index below 1 counts as 1, and the count is cut at the string's end, so {4,10} gives "def";
  // an index past the end or a count of zero or less gives empty.
  for (const auto& c : cases)
    EXPECT_EQ(os::Copy(u"abcdef", c.index, c.count), c.expected) << c.index << "," << c.count;

  EXPECT_EQ(os::Pos(u"cd", u"abcdcd"), 3);
  // The third argument is the one-based place the search starts from: from 4 the first "cd" is
  // skipped and the second, at 5, is found.
  EXPECT_EQ(os::Pos(u"cd", u"abcdcd", 4), 5);
  EXPECT_EQ(os::Pos(u"x", u"abc"), 0);
  EXPECT_EQ(os::Pos(u"", u"abc"), 0);
  EXPECT_EQ(os::Pos("b", "abc"), 2);

  String s = u"abcdef";
  os::Delete(s, 2, 2);
  EXPECT_EQ(s, u"adef");
  os::Delete(s, 0, 2);
  EXPECT_EQ(s, u"adef");
  os::Insert(u"XY", s, 2);
  EXPECT_EQ(s, u"aXYdef");
  // An insert position past the end appends.
  os::Insert(u"!", s, 99);
  EXPECT_EQ(s, u"aXYdef!");
  EXPECT_EQ(os::CharAt(u"ab", 2), u'b');
  // A position past the end gives 0 rather than failing.
  EXPECT_EQ(os::CharAt(u"ab", 3), 0);
}

TEST(OsString, TrimCaseAndIntegers) {
  EXPECT_EQ(os::Trim(u" \t x y \r\n"), u"x y");
  EXPECT_EQ(os::Trim(std::string_view("  a ")), "a");
  EXPECT_TRUE(os::SameTextAscii(u"Morvint", u"MORVINT"));
  EXPECT_EQ(os::UpperCaseAscii(u"kód"), u"KóD");

  int64_t v = 0;
  EXPECT_TRUE(os::TryStrToInt(u" -9223372036854775808 ", v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(os::TryStrToInt(u"9223372036854775808", v));
  EXPECT_FALSE(os::TryStrToInt(u"12a", v));
  EXPECT_FALSE(os::TryStrToInt(u"-", v));
  EXPECT_EQ(os::IntToStr(-42), u"-42");
}

}  // namespace
