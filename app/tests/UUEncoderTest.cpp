// The uuencoder against a decoder written from the line format alone
// (UUDecode.h): every encoded line must decode back to the bytes the text
// stands for.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/UUEncoder.h"
#include "app/tests/UUDecode.h"
#include "platform/os/OsString.h"

namespace {

using morvinttest::UUDecodeLine;

TEST(UUEncoder, EveryLineDecodesBackToTheTextsBytes) {
  struct Case {
    const char* name;
    String text;
    std::string bytes;
    size_t lines;
  } cases[] = {
      {"empty", u"", "", 1},
      {"one byte", u"A", "A", 1},
      {"two bytes", u"AB", "AB", 1},
      {"three bytes", u"Cat", "Cat", 1},
      {"zero bytes and high bytes", String(u"\0\xFF\x80", 3), std::string("\0\xFF\x80", 3), 1},
      {"accented letters are their own bytes", u"Morvintódok jegyzéke", "Morvint\xF3" "dok jegyz\xE9ke", 1},
      {"above U+00FF", u"Ő€ű", "???", 1},
      {"a surrogate pair is one character", u"a\U0001F600b", "a?b", 1},
      {"a lone surrogate", String(u"a\xD800") + u"b", "a?b", 1},
      {"63 bytes fill one line", String(63, u'x'), std::string(63, 'x'), 1},
      {"64 bytes", String(64, u'y'), std::string(64, 'y'), 2},
      {"126 bytes", String(126, u'z'), std::string(126, 'z'), 2},
      {"127 bytes", String(127, u'\u00E1'), std::string(127, '\xE1'), 3},
  };
  TUUEncoder encoder(nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(TUUEncoder::TextBytes(c.text), c.bytes) << c.name;
    const std::vector<std::string> lines = encoder.EncodeLines(c.text);
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    std::string decoded;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Full lines carry 63 bytes: 1 + 21 * 4 characters.
      if (i + 1 < lines.size()) {
        EXPECT_EQ(line.size(), 85u) << c.name;
      }
      for (char ch : line) {
        EXPECT_GE(ch, 0x21) << c.name << ": no blank, the fill stands for 0";
        EXPECT_LE(ch, 0x60) << c.name;
      }
      decoded += UUDecodeLine(line);
    }
    EXPECT_EQ(decoded, c.bytes) << c.name;
    // Joined, the lines are separated by CR LF with none after the last.
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : "\r\n") + line;
    EXPECT_EQ(encoder.Encode(c.text), joined) << c.name;
  }
}

TEST(UUEncoder, KnownLinesAndTheirLengths) {
  TUUEncoder encoder(nullptr);
  // The classic example, and "`" wherever a six-bit value is 0.
  EXPECT_EQ(encoder.Encode(u"Cat"), "#0V%T");
  EXPECT_EQ(encoder.Encode(u""), "`");
  EXPECT_EQ(encoder.Encode(String(3, u'\0')), "#````");
  // One byte: two characters and two fill characters; two bytes: three and one.
  EXPECT_EQ(encoder.Encode(u"A"), "!00``");
  EXPECT_EQ(encoder.Encode(u"AB"), "\"04(`");

  // The update request's first two lines.
  const std::string name = encoder.Encode(u"PROGRAM NAME    : Morvintódok jegyzéke");
  EXPECT_EQ(name.size(), 53u);
  EXPECT_EQ(name[0], 'F');  // 38 bytes
  const std::string version = encoder.Encode(u"PROGRAM VERSION : 2.0.0.0");
  EXPECT_EQ(version[0], char(32 + 25));
  EXPECT_EQ(version.size(), 1u + 9 * 4);
  EXPECT_EQ(version.substr(version.size() - 2), "``");
}

TEST(UUEncoder, FillCharacterIsAProperty) {
  TUUEncoder encoder(nullptr);
  EXPECT_EQ(encoder.FillChar(), '`');
  encoder.SetFillChar('~');
  EXPECT_EQ(encoder.Encode(u"A"), "!00~~");
  EXPECT_THROW(encoder.EncodeLine(std::string(64, 'x')), std::invalid_argument);
}

}  // namespace
