/*
 * Checks conversions between strings and the 1250, 1252 and 850 code pages, both strict and lossy,
 * and the process's default page.
 */
#include "platform/os/OsCodePage.h"

#include <gtest/gtest.h>

namespace {

TEST(OsCodePage, HungarianLettersPerPage) {
  const String hungarian = u"ŐőŰűÁáÉé";
  AnsiString bytes;
  ASSERT_TRUE(os::TryStringToAnsi(hungarian, os::kCodePage1250, bytes));
  EXPECT_EQ(bytes, "\xD5\xF5\xDB\xFB\xC1\xE1\xC9\xE9");
  EXPECT_EQ(os::AnsiToString(bytes, os::kCodePage1250), hungarian);

  // 1252 lacks Ő and Ű: strict refuses, lossy writes '?'.
  EXPECT_FALSE(os::TryStringToAnsi(hungarian, os::kCodePage1252, bytes));
  EXPECT_EQ(os::StringToAnsi(u"Őx€", os::kCodePage1252), "?x\x80");
  EXPECT_EQ(os::StringToAnsi(u"é", os::kCodePage850), "\x82");
  EXPECT_EQ(os::CodePageChar(0x81, os::kCodePage850), u'ü');
}

// On each page, each of the 256 bytes decodes to a character that encodes back to it, so no two
// bytes share a character.
TEST(OsCodePage, EveryByteRoundTripsOnEveryPage) {
  for (int cp : {os::kCodePage1250, os::kCodePage1252, os::kCodePage850}) {
    AnsiString all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    AnsiString back;
    ASSERT_TRUE(os::TryStringToAnsi(os::AnsiToString(all, cp), cp, back)) << cp;
    EXPECT_EQ(back, all) << cp;
  }
}

TEST(OsCodePage, ProcessSettingDefaultsTo1250) {
  EXPECT_EQ(os::AnsiCodePage(), os::kCodePage1250);
  // An unsupported page is refused and the current one is kept; the test restores 1250 at the end.
  EXPECT_FALSE(os::SetAnsiCodePage(65001));
  EXPECT_EQ(os::AnsiCodePage(), os::kCodePage1250);
  ASSERT_TRUE(os::SetAnsiCodePage(os::kCodePage1252));
  EXPECT_EQ(os::StringToAnsi(u"é"), "\xE9");
  os::SetAnsiCodePage(os::kCodePage1250);
}

}  // namespace
