/*
 * Checks a field codec byte for byte. Each golden case writes one value into a record prefilled
 * with 0xCC at offset 3, then compares the field's bytes with a hex image. It also confirms that
 * no byte outside the field changed, and it may read the value back. Cases vary the type code, the
 * storage level and whether the field carries a null indicator. The indicator is the last byte at
 * levels 1, 3 and 5 and the first at level 6, except for a single character, which keeps it last.
 * Smaller tests pin down the indicator position, nulling without an indicator, clamping of damaged
 * stored lengths, and time fields of sizes no form uses.
 */
#include "engine/foundation/values/ZelFieldCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Parses blank-separated hex pairs, so "03 61" yields {0x03, 0x61}. The leading blank in the
// format skips spaces, %2x takes at most two digits and %n says how far to advance. Parsing stops
// at the end of the text or at the first character that is not hex.
Bytes Hex(const char* text) {
  Bytes out;
  unsigned v;
  int n;
  while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
    out.push_back(uint8_t(v));
    text += n;
  }
  return out;
}
Bytes Fill(uint8_t b, size_t n) { return Bytes(n, b); }
// Joins expected images from pieces such as a count, the payload, untouched padding and a trailing
// indicator; a is taken by value so it can be appended in place.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Renders bytes as uppercase hex, each followed by a blank, so a failing comparison prints two
// readable images. buf holds two digits, the blank and the terminator.
std::string Dump(const uint8_t* p, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", p[i]);
    s += buf;
  }
  return s;
}

constexpr int32_t kAt = 3;          // the field's offset inside the test record
constexpr uint8_t kUntouched = 0xCC;  // what the writer must leave alone

// Every part has distinct bytes, so the expected image shows D1, D2 and D3 stored low byte first
// while D4 keeps its array order.
zel::TGUID SampleGuid() {
  zel::TGUID g;
  g.D1 = 0x00112233;
  g.D2 = 0x4455;
  g.D3 = 0x6677;
  const uint8_t d4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  for (int i = 0; i < 8; ++i) g.D4[i] = d4[i];
  return g;
}

const int32_t kDate = EncodePackedDate(2014, 3, 1);  // 61 BC 0F 00
// Ten thirty in ticks. The two- and three-byte time forms store it as 630 minutes (0x0276), which
// appears as 76 02 in the goldens.
const int64_t k1030 = (10 * 60 + 30) * kTicksPerMinute;
// 10:30:15.250 is 37815250 milliseconds, here in ticks. The four- and five-byte forms store the
// millisecond count 0x024103D2 (D2 03 41 02), and the eight- and nine-byte forms store the full
// tick count.
const int64_t k103015250 = int64_t(37815250) * kTicksPerMs;

// One field written into a record of 0xCC bytes: the bytes it must take, and
// a check that reads it back.
struct Golden {
  const char* Name;
  // Bytes the field takes with its indicator included; the test requires Expect to have exactly
  // this length.
  int Size;
  std::function<void(uint8_t* rec)> Write;
  Bytes Expect;
  // May be empty. When set, it runs on the written record and checks the reader's result,
  // IsFieldNull, and what a null read leaves in the output.
  std::function<void(const uint8_t* rec)> ReadBack;
};

std::vector<Golden> GoldenCases() {
  // Longer than the 300-byte varchar below, so the writer must cut it.
  const std::string text400(400, 'q');
  const zel::TGUID guid = SampleGuid();
  return {
      // ---- code 0: the character is first at every level, the indicator last
      {"char L5", 1, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 1, false, 'x', 5, false); }, Hex("78"),
       [](const uint8_t* r) {
         char c;
         EXPECT_TRUE(ReadFieldAnsiChar(r, kAt, 1, c, 5, false));
         EXPECT_EQ(c, 'x');
       }},
      {"char L6", 1, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 1, false, 'x', 6, false); }, Hex("78"), nullptr},
      {"char L5 ind", 2, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 2, false, 'x', 5, true); }, Hex("78 01"),
       nullptr},
      {"char L6 ind", 2, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 2, false, 'x', 6, true); }, Hex("78 01"),
       [](const uint8_t* r) {
         char c;
         EXPECT_TRUE(ReadFieldAnsiChar(r, kAt, 2, c, 6, true));
         EXPECT_EQ(c, 'x');
         // IsFieldNull takes the type code second and the size last, whereas the readers and
         // writers take offset then size.
         EXPECT_FALSE(IsFieldNull(r, 0, kAt, 6, true, 2));
       }},
      {"char L6 ind null", 2, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 2, true, 0, 6, true); },
       Hex("00 00"),
       [](const uint8_t* r) {
         // A null read reports false and clears the character to 0 instead of leaving 'z'.
         char c = 'z';
         EXPECT_FALSE(ReadFieldAnsiChar(r, kAt, 2, c, 6, true));
         EXPECT_EQ(c, 0);
         EXPECT_TRUE(IsFieldNull(r, 0, kAt, 6, true, 2));
       }},
      // Level 1 stores the OEM character: Windows-1252 0xC4 (A umlaut) is 0x8E.
      {"char L1 OEM", 1, [](uint8_t* r) { WriteFieldAnsiChar(r, kAt, 1, false, char(0xC4), 1, false); },
       Hex("8E"),
       [](const uint8_t* r) {
         char c;
         EXPECT_TRUE(ReadFieldAnsiChar(r, kAt, 1, c, 1, false));
         // The reader maps the stored OEM byte back to the Windows-1252 character that was
         // written.
         EXPECT_EQ(uint8_t(c), 0xC4);
       }},

      // ---- code 1: string forms by size
      {"varchar(255) nullable L5", 257, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 257, false, "abc", 5, true); },
       Hex("03 61 62 63") + Fill(kUntouched, 252) + Hex("01"),
       [](const uint8_t* r) {
         // One count byte plus 255 characters fill 256 bytes, so at level 5 the indicator is byte
         // 256. The bytes after "abc" stay 0xCC, which shows the writer does not pad.
         AnsiString s;
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 257, s, 5, true));
         EXPECT_EQ(s, "abc");
       }},
      {"varchar(255) nullable L6", 257, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 257, false, "abc", 6, true); },
       Hex("01 03 61 62 63") + Fill(kUntouched, 252),
       [](const uint8_t* r) {
         // At level 6 the indicator leads, so the count moves to byte 1 and the text starts two
         // bytes in. ReadFieldAnsiPtr returns a pointer at that spot inside the record.
         AnsiString s;
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 257, s, 6, true));
         EXPECT_EQ(s, "abc");
         const char* p;
         int32_t n;
         EXPECT_TRUE(ReadFieldAnsiPtr(r, kAt, 257, p, n, 6, true));
         EXPECT_EQ(p, reinterpret_cast<const char*>(r) + kAt + 2);
         EXPECT_EQ(n, 3);
       }},
      {"varchar(255) nullable L6 null", 257,
       [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 257, true, "", 6, true); },
       Hex("00 00") + Fill(kUntouched, 255),
       [](const uint8_t* r) {
         // Unlike the character and numeric readers, a null string read leaves the output string
         // as it was.
         AnsiString s = "kept";
         EXPECT_FALSE(ReadFieldAnsiString(r, kAt, 257, s, 6, true));
         EXPECT_EQ(s, "kept");
         EXPECT_TRUE(IsFieldNull(r, 1, kAt, 6, true, 257));
       }},
      {"varchar(255) L5", 256, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 256, false, "ab", 5, false); },
       Hex("02 61 62") + Fill(kUntouched, 253), nullptr},
      {"varchar(300) 400 chars L5", 302,
       [text400](uint8_t* r) { WriteFieldAnsiString(r, kAt, 302, false, text400, 5, false); },
       Hex("2C 01") + Fill('q', 300),
       [](const uint8_t* r) {
         // The writer kept 300 of the 400 characters with the two-byte count 0x012C = 300, so the
         // read returns exactly those.
         AnsiString s;
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 302, s, 5, false));
         EXPECT_EQ(s, std::string(300, 'q'));
       }},
      {"varchar(300) 400 chars L6", 302,
       [text400](uint8_t* r) { WriteFieldAnsiString(r, kAt, 302, false, text400, 6, false); },
       Hex("2C 01") + Fill('q', 300), nullptr},
      {"varchar(300) nullable L5", 303,
       [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 303, false, "xy", 5, true); },
       Hex("02 00 78 79") + Fill(kUntouched, 298) + Hex("01"), nullptr},
      {"varchar(300) nullable L6", 303,
       [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 303, false, "xy", 6, true); },
       Hex("01 02 00 78 79") + Fill(kUntouched, 298), nullptr},
      {"one-char string", 1, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 1, false, "xyz", 5, false); }, Hex("78"),
       [](const uint8_t* r) {
         // A one-byte string field has no count. The writer stores only the first character, and
         // the reader returns it as a one-character string.
         AnsiString s;
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 1, s, 5, false));
         EXPECT_EQ(s, "x");
       }},
      {"one-char string holding 0", 1, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 1, false, "", 6, false); },
       Hex("00"),
       [](const uint8_t* r) {
         // A stored 0 byte reads as an empty string, and as length 0 through the pointer reader,
         // while both calls still report a value.
         AnsiString s = "old";
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 1, s, 6, false));
         EXPECT_EQ(s, "");
         const char* p;
         int32_t n = -1;
         EXPECT_TRUE(ReadFieldAnsiPtr(r, kAt, 1, p, n, 6, false));
         EXPECT_EQ(n, 0);
       }},
      {"one-char string L5 ind", 2, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 2, false, "x", 5, true); },
       Hex("78 01"), nullptr},
      {"one-char string L6 ind", 2, [](uint8_t* r) { WriteFieldAnsiString(r, kAt, 2, false, "x", 6, true); },
       Hex("01 78"),
       [](const uint8_t* r) {
         // Unlike a CHAR(1), the one-character string puts its indicator first at level 6 (01 78).
         AnsiString s;
         EXPECT_TRUE(ReadFieldAnsiString(r, kAt, 2, s, 6, true));
         EXPECT_EQ(s, "x");
       }},

      // ---- code 2
      {"smallint L5", 2, [](uint8_t* r) { WriteFieldInt16(r, kAt, 2, false, -2, 5, false); }, Hex("FE FF"),
       nullptr},
      {"smallint L6", 2, [](uint8_t* r) { WriteFieldInt16(r, kAt, 2, false, -2, 6, false); }, Hex("FE FF"),
       nullptr},
      {"smallint L5 ind", 3, [](uint8_t* r) { WriteFieldInt16(r, kAt, 3, false, 1, 5, true); }, Hex("01 00 01"),
       [](const uint8_t* r) {
         // At level 5 the indicator follows the two little-endian value bytes.
         int16_t v;
         EXPECT_TRUE(ReadFieldInt16(r, kAt, 3, v, 5, true));
         EXPECT_EQ(v, 1);
       }},
      {"smallint L6 ind", 3, [](uint8_t* r) { WriteFieldInt16(r, kAt, 3, false, 1, 6, true); }, Hex("01 01 00"),
       [](const uint8_t* r) {
         int16_t v;
         EXPECT_TRUE(ReadFieldInt16(r, kAt, 3, v, 6, true));
         EXPECT_EQ(v, 1);
       }},
      {"smallint L6 ind null", 3, [](uint8_t* r) { WriteFieldInt16(r, kAt, 3, true, 0, 6, true); },
       Hex("00 00 00"),
       [](const uint8_t* r) {
         // A null 16-bit read returns false and zeroes the output.
         int16_t v = 9;
         EXPECT_FALSE(ReadFieldInt16(r, kAt, 3, v, 6, true));
         EXPECT_EQ(v, 0);
       }},

      // ---- code 3
      {"double L5", 8, [](uint8_t* r) { WriteFieldDouble(r, kAt, 8, false, 1.5, 5, false); },
       Hex("00 00 00 00 00 00 F8 3F"), nullptr},
      {"double L6", 8, [](uint8_t* r) { WriteFieldDouble(r, kAt, 8, false, 1.5, 6, false); },
       Hex("00 00 00 00 00 00 F8 3F"), nullptr},
      {"double L5 ind", 9, [](uint8_t* r) { WriteFieldDouble(r, kAt, 9, false, 1.5, 5, true); },
       Hex("00 00 00 00 00 00 F8 3F 01"),
       [](const uint8_t* r) {
         double d;
         EXPECT_TRUE(ReadFieldDouble(r, kAt, 9, d, 5, true));
         EXPECT_EQ(d, 1.5);
       }},
      {"double L6 ind", 9, [](uint8_t* r) { WriteFieldDouble(r, kAt, 9, false, 1.5, 6, true); },
       Hex("01 00 00 00 00 00 00 F8 3F"),
       [](const uint8_t* r) {
         // The level-6 indicator shifts the eight IEEE bytes one place to the right.
         double d;
         EXPECT_TRUE(ReadFieldDouble(r, kAt, 9, d, 6, true));
         EXPECT_EQ(d, 1.5);
       }},

      // ---- codes 4 and 5
      {"byte L5", 1, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 1, false, 200, 5, false); }, Hex("C8"), nullptr},
      {"byte L6", 1, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 1, false, 200, 6, false); }, Hex("C8"), nullptr},
      {"byte L5 ind", 2, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 2, false, 200, 5, true); }, Hex("C8 01"),
       nullptr},
      {"boolean L6 ind", 2, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 2, false, 1, 6, true); }, Hex("01 01"),
       [](const uint8_t* r) {
         // The boolean uses the same byte writer and reader as the byte type.
         uint8_t v;
         EXPECT_TRUE(ReadFieldUInt8(r, kAt, 2, v, 6, true));
         EXPECT_EQ(v, 1);
       }},
      {"boolean L6 ind null", 2, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 2, true, 0, 6, true); }, Hex("00 00"),
       [](const uint8_t* r) {
         // As with the other numeric readers, a null byte read zeroes the output.
         uint8_t v = 7;
         EXPECT_FALSE(ReadFieldUInt8(r, kAt, 2, v, 6, true));
         EXPECT_EQ(v, 0);
       }},

      // ---- code 6: the date is its own null
      {"date L5", 4, [](uint8_t* r) { WriteFieldInt32(r, kAt, 4, false, kDate, 5, false); }, Hex("61 BC 0F 00"),
       [](const uint8_t* r) { EXPECT_FALSE(IsFieldNull(r, 6, kAt, 5, false, 4)); }},
      {"date L6 null", 4, [](uint8_t* r) { SetFieldNull(r, kAt, 4, 6, false, 6); }, Hex("00 00 00 00"),
       [](const uint8_t* r) { EXPECT_TRUE(IsFieldNull(r, 6, kAt, 6, false, 4)); }},

      // ---- codes 7, 11, 19: references into the memo and blob stores
      {"memo ref L5", 4, [](uint8_t* r) { WriteFieldInt32(r, kAt, 4, false, 0x01020304, 5, false); },
       Hex("04 03 02 01"),
       [](const uint8_t* r) {
         // A nonzero reference counts as a value for all three store codes.
         for (int16_t code : {7, 11, 19}) EXPECT_FALSE(IsFieldNull(r, code, kAt, 5, false, 4)) << code;
       }},
      {"blob ref L6 empty", 4, [](uint8_t* r) { WriteFieldInt32(r, kAt, 4, false, 0, 6, false); },
       Hex("00 00 00 00"),
       [](const uint8_t* r) {
         // Without an indicator, a zero reference means null for codes 7, 11 and 19 alike.
         for (int16_t code : {7, 11, 19}) EXPECT_TRUE(IsFieldNull(r, code, kAt, 6, false, 4)) << code;
       }},

      // ---- code 8
      {"enum L5", 1, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 1, false, 2, 5, false); }, Hex("02"),
       [](const uint8_t* r) {
         // ReadFieldEnum reads the plain byte that WriteFieldUInt8 stored.
         uint8_t v;
         EXPECT_TRUE(ReadFieldEnum(r, kAt, 1, v, 5, false));
         EXPECT_EQ(v, 2);
       }},
      {"enum L6 null", 1, [](uint8_t* r) { SetFieldNull(r, kAt, 1, 6, false, 8); }, Hex("00"),
       [](const uint8_t* r) {
         // SetFieldNull with code 8 and no indicator zeroes the byte, and both the enum reader and
         // IsFieldNull then report null.
         uint8_t v;
         EXPECT_FALSE(ReadFieldEnum(r, kAt, 1, v, 6, false));
         EXPECT_TRUE(IsFieldNull(r, 8, kAt, 6, false, 1));
       }},
      {"enum L6 ind", 2, [](uint8_t* r) { WriteFieldUInt8(r, kAt, 2, false, 2, 6, true); }, Hex("01 02"),
       [](const uint8_t* r) {
         uint8_t v;
         EXPECT_TRUE(ReadFieldEnum(r, kAt, 2, v, 6, true));
         EXPECT_EQ(v, 2);
       }},

      // ---- codes 9 and 10
      {"record id L5", 4, [](uint8_t* r) { WriteFieldInt32(r, kAt, 4, false, 5, 5, false); }, Hex("05 00 00 00"),
       nullptr},
      {"record id L6 set null", 4, [](uint8_t* r) { SetFieldNull(r, kAt, 4, 6, false, 9); }, Hex("00 00 00 00"),
       [](const uint8_t* r) { EXPECT_FALSE(IsFieldNull(r, 9, kAt, 6, false, 4)); }},
      {"link L5", 4, [](uint8_t* r) { WriteFieldLink(r, kAt, 4, false, 7, 5, true); }, Hex("07 00 00 00"),
       [](const uint8_t* r) {
         // The null option is on, but 7 is nonzero, so the link reads as a value.
         int32_t v;
         EXPECT_TRUE(ReadFieldLink(r, kAt, 4, v, 5, true));
         EXPECT_EQ(v, 7);
       }},
      {"link L6 null", 4, [](uint8_t* r) { WriteFieldLink(r, kAt, 4, true, 7, 6, true); }, Hex("00 00 00 00"),
       [](const uint8_t* r) {
         // With the null option, a zero link reads as null and zeroes the output.
         int32_t v = 1;
         EXPECT_FALSE(ReadFieldLink(r, kAt, 4, v, 6, true));
         EXPECT_EQ(v, 0);
         // Without the null option 0 is an ordinary value.
         EXPECT_TRUE(ReadFieldLink(r, kAt, 4, v, 6, false));
         // With no indicator, IsFieldNull for code 10 calls the zero link null, even though the
         // reader without the null option returned a value.
         EXPECT_TRUE(IsFieldNull(r, 10, kAt, 6, false, 4));
       }},

      // ---- code 13: the form follows the field size
      {"time 3 bytes L5 10:30", 3, [](uint8_t* r) { WriteFieldTicks(r, kAt, 3, false, k1030, 5, true); },
       Hex("76 02 01"),
       [](const uint8_t* r) {
         // The minute count takes two bytes and the level-5 indicator the third. k1030 has no
         // seconds, so the whole-minute read gives it back exactly.
         int64_t t;
         EXPECT_TRUE(ReadFieldTicks(r, kAt, 3, t, 5, true));
         EXPECT_EQ(t, k1030);
       }},
      {"time 3 bytes L6 10:30", 3, [](uint8_t* r) { WriteFieldTicks(r, kAt, 3, false, k1030, 6, true); },
       Hex("01 76 02"),
       [](const uint8_t* r) {
         int64_t t;
         EXPECT_TRUE(ReadFieldTicks(r, kAt, 3, t, 6, true));
         EXPECT_EQ(t, k1030);
       }},
      // Minutes keep only whole minutes.
      {"time 2 bytes L6", 2,
       [](uint8_t* r) { WriteFieldTicks(r, kAt, 2, false, k1030 + 59 * kTicksPerSecond, 6, false); },
       Hex("76 02"), nullptr},
      {"time 5 bytes L5 ms", 5, [](uint8_t* r) { WriteFieldTicks(r, kAt, 5, false, k103015250 + 9999, 5, true); },
       Hex("D2 03 41 02 01"),
       [](const uint8_t* r) {
         // The 9999 extra ticks are dropped by the millisecond form, so the read returns
         // k103015250.
         int64_t t;
         EXPECT_TRUE(ReadFieldTicks(r, kAt, 5, t, 5, true));
         EXPECT_EQ(t, k103015250);
       }},
      {"time 4 bytes L6 ms", 4, [](uint8_t* r) { WriteFieldTicks(r, kAt, 4, false, k103015250, 6, false); },
       Hex("D2 03 41 02"), nullptr},
      {"time 9 bytes L6 ticks", 9, [](uint8_t* r) { WriteFieldTicks(r, kAt, 9, false, k103015250, 6, true); },
       Hex("01 20 3B A5 0B 58 00 00 00"),
       [](const uint8_t* r) {
         // Nine bytes at level 6 hold the indicator first and then the eight-byte tick count,
         // which reads back unchanged.
         int64_t t;
         EXPECT_TRUE(ReadFieldTicks(r, kAt, 9, t, 6, true));
         EXPECT_EQ(t, k103015250);
       }},
      {"time 8 bytes L5 ticks", 8, [](uint8_t* r) { WriteFieldTicks(r, kAt, 8, false, k103015250, 5, false); },
       Hex("20 3B A5 0B 58 00 00 00"), nullptr},
      {"time 3 bytes L5 null", 3, [](uint8_t* r) { WriteFieldTicks(r, kAt, 3, true, 0, 5, true); },
       Hex("00 00 00"),
       [](const uint8_t* r) {
         // The reader and IsFieldNull both take nullness from the level-5 indicator, the last of
         // the three bytes.
         int64_t t = 5;
         EXPECT_FALSE(ReadFieldTicks(r, kAt, 3, t, 5, true));
         EXPECT_TRUE(IsFieldNull(r, 13, kAt, 5, true, 3));
       }},

      // ---- code 16
      {"integer L5", 4, [](uint8_t* r) { WriteFieldInt32(r, kAt, 4, false, -1, 5, false); }, Hex("FF FF FF FF"),
       nullptr},
      {"integer L5 ind", 5, [](uint8_t* r) { WriteFieldInt32(r, kAt, 5, false, 258, 5, true); },
       Hex("02 01 00 00 01"), nullptr},
      {"integer L6 ind", 5, [](uint8_t* r) { WriteFieldInt32(r, kAt, 5, false, 258, 6, true); },
       Hex("01 02 01 00 00"),
       [](const uint8_t* r) {
         int32_t v;
         EXPECT_TRUE(ReadFieldInt32(r, kAt, 5, v, 6, true));
         EXPECT_EQ(v, 258);
       }},

      // ---- code 17: date then milliseconds
      {"time stamp L5", 8,
       [](uint8_t* r) { WriteFieldTimeStamp(r, kAt, 8, false, MakeZelTimeStamp(kDate, 43200000), 5, false); },
       Hex("61 BC 0F 00 00 2E 93 02"),
       [](const uint8_t* r) {
         // The stamp keeps the packed date in four bytes and the milliseconds of the day in the
         // next four; 43200000 ms is noon, stored as 0x02932E00.
         TZelTimeStamp s;
         EXPECT_TRUE(ReadFieldTimeStamp(r, kAt, 8, s, 5, false));
         EXPECT_EQ(s.Date, kDate);
         EXPECT_EQ(s.Time, 43200000);
       }},
      {"time stamp L6 null no ind", 8,
       [](uint8_t* r) { WriteFieldTimeStamp(r, kAt, 8, true, MakeZelTimeStamp(kDate, 5), 6, false); },
       Hex("00 00 00 00 00 00 00 00"),
       [](const uint8_t* r) {
         // Without an indicator, a null stamp is all zeros whatever date and time were passed, and
         // IsFieldNull for code 17 detects that.
         TZelTimeStamp s{1, 1};
         EXPECT_FALSE(ReadFieldTimeStamp(r, kAt, 8, s, 6, false));
         EXPECT_TRUE(IsFieldNull(r, 17, kAt, 6, false, 8));
       }},
      {"time stamp L6 ind", 9,
       [](uint8_t* r) { WriteFieldTimeStamp(r, kAt, 9, false, MakeZelTimeStamp(kDate, 43200000), 6, true); },
       Hex("01 61 BC 0F 00 00 2E 93 02"), nullptr},
      {"time stamp L5 ind null", 9,
       [](uint8_t* r) { WriteFieldTimeStamp(r, kAt, 9, true, MakeZelTimeStamp(kDate, 1), 5, true); },
       Hex("61 BC 0F 00 01 00 00 00 00"),
       [](const uint8_t* r) {
         // At level 5 with an indicator, a null write still stores the date and time and clears
         // only the last byte. The reader reports null and sets Date to 0.
         TZelTimeStamp s{1, 1};
         EXPECT_FALSE(ReadFieldTimeStamp(r, kAt, 9, s, 5, true));
         EXPECT_EQ(s.Date, 0);
       }},

      // ---- code 18
      {"varwchar(3) L5", 8, [](uint8_t* r) { WriteFieldWideString(r, kAt, 8, false, u"a\u00E9", 5, false); },
       Hex("02 00 61 00 E9 00 CC CC"),
       [](const uint8_t* r) {
         // A two-byte count of UTF-16 units comes first, then each unit low byte first. With room
         // for three units, the unused third slot stays 0xCC.
         String s;
         EXPECT_TRUE(ReadFieldWideString(r, kAt, 8, s, 5, false));
         EXPECT_EQ(s, u"a\u00E9");
       }},
      {"varwchar(3) cut", 8, [](uint8_t* r) { WriteFieldWideString(r, kAt, 8, false, u"abcd", 6, false); },
       Hex("03 00 61 00 62 00 63 00"), nullptr},
      // Units beyond the basic plane go as their two surrogates, each low
      // byte first; an empty text (a view of no characters at all) writes
      // its count alone.
      {"varwchar(3) L5 surrogates", 8,
       [](uint8_t* r) { WriteFieldWideString(r, kAt, 8, false, u"\U0001F600b", 5, false); },
       Hex("03 00 3D D8 00 DE 62 00"),
       [](const uint8_t* r) {
         // The emoji's two surrogates count as two of the three units, and the reader joins them
         // back into one character.
         String s;
         EXPECT_TRUE(ReadFieldWideString(r, kAt, 8, s, 5, false));
         EXPECT_EQ(s, u"\U0001F600b");
       }},
      {"varwchar(3) L6 empty view", 8,
       [](uint8_t* r) { WriteFieldWideString(r, kAt, 8, false, std::u16string_view(), 6, false); },
       Hex("00 00 CC CC CC CC CC CC"), nullptr},
      {"varwchar(3) L5 ind", 9, [](uint8_t* r) { WriteFieldWideString(r, kAt, 9, false, u"a\u00E9", 5, true); },
       Hex("02 00 61 00 E9 00 CC CC 01"), nullptr},
      {"varwchar(3) L6 ind", 9, [](uint8_t* r) { WriteFieldWideString(r, kAt, 9, false, u"\u0151bcd", 6, true); },
       Hex("01 03 00 51 01 62 00 63 00"),
       [](const uint8_t* r) {
         // The writer cut "őbcd" to three units. ReadFieldWidePtr points past the indicator and
         // the two count bytes, and it counts units, not bytes.
         String s;
         EXPECT_TRUE(ReadFieldWideString(r, kAt, 9, s, 6, true));
         EXPECT_EQ(s, u"\u0151bc");
         const uint8_t* p;
         int32_t n;
         EXPECT_TRUE(ReadFieldWidePtr(r, kAt, 9, p, n, 6, true));
         EXPECT_EQ(p, r + kAt + 3);
         EXPECT_EQ(n, 3);
       }},

      // ---- code 20
      {"bigint L5", 8, [](uint8_t* r) { WriteFieldInt64(r, kAt, 8, false, -2, 5, false); },
       Hex("FE FF FF FF FF FF FF FF"), nullptr},
      {"bigint L5 ind", 9, [](uint8_t* r) { WriteFieldInt64(r, kAt, 9, false, 3, 5, true); },
       Hex("03 00 00 00 00 00 00 00 01"), nullptr},
      {"bigint L6 ind", 9, [](uint8_t* r) { WriteFieldInt64(r, kAt, 9, false, 3, 6, true); },
       Hex("01 03 00 00 00 00 00 00 00"),
       [](const uint8_t* r) {
         // The level-6 indicator shifts the eight little-endian bytes by one.
         int64_t v;
         EXPECT_TRUE(ReadFieldInt64(r, kAt, 9, v, 6, true));
         EXPECT_EQ(v, 3);
       }},

      // ---- code 21
      {"guid L5", 16, [guid](uint8_t* r) { WriteFieldGuid(r, kAt, 16, false, guid, 5, false); },
       Hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"), nullptr},
      {"guid L5 ind", 17, [guid](uint8_t* r) { WriteFieldGuid(r, kAt, 17, false, guid, 5, true); },
       Hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF 01"), nullptr},
      {"guid L6 ind", 17, [guid](uint8_t* r) { WriteFieldGuid(r, kAt, 17, false, guid, 6, true); },
       Hex("01 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"),
       [guid](const uint8_t* r) {
         // The GUID round-trips field by field through the same byte order the level-5 goldens
         // show.
         zel::TGUID g;
         EXPECT_TRUE(ReadFieldGuid(r, kAt, 17, g, 6, true));
         EXPECT_EQ(g, guid);
       }},
      {"guid L6 ind null", 17, [](uint8_t* r) { WriteFieldGuid(r, kAt, 17, true, zel::TGUID{}, 6, true); },
       Fill(0, 17),
       [](const uint8_t* r) {
         // A null GUID read returns false and resets the output to the all-zero GUID.
         zel::TGUID g = SampleGuid();
         EXPECT_FALSE(ReadFieldGuid(r, kAt, 17, g, 6, true));
         EXPECT_EQ(g, zel::TGUID{});
       }},
  };
}

TEST(ZelFieldCodec, GoldenBytesOfEveryColumnForm) {
  // Each case gets a fresh record with three spare 0xCC bytes before and after the field, so a
  // write past either end is caught.
  for (const Golden& c : GoldenCases()) {
    SCOPED_TRACE(c.Name);
    // Stops a case whose golden image disagrees with its declared size from comparing the wrong
    // span.
    ASSERT_EQ(c.Expect.size(), size_t(c.Size));
    Bytes rec(size_t(kAt + c.Size + 3), kUntouched);
    c.Write(rec.data());
    // Comparing hex dumps instead of vectors makes a failure print both images in full.
    EXPECT_EQ(Dump(rec.data() + kAt, size_t(c.Size)), Dump(c.Expect.data(), c.Expect.size()));
    for (int32_t i = 0; i < kAt; ++i) EXPECT_EQ(rec[size_t(i)], kUntouched) << "before the field";
    for (size_t i = size_t(kAt + c.Size); i < rec.size(); ++i) EXPECT_EQ(rec[i], kUntouched) << "after the field";
    if (c.ReadBack) c.ReadBack(rec.data());
  }
}

// Readers of nullable fields report null by the indicator at the level's
// position, whatever the value bytes hold.
TEST(ZelFieldCodec, IndicatorPositionByLevel) {
  // IndicatorAt is the byte index in a 5-byte int32 field: the last byte for levels 1, 3 and 5,
  // and the first for level 6.
  struct Case {
    int Level;
    int32_t IndicatorAt;
  } cases[] = {{1, 4}, {3, 4}, {5, 4}, {6, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    // Every byte is 7, so a nonzero indicator reads as present whatever the value bytes hold.
    uint8_t rec[5] = {7, 7, 7, 7, 7};
    int32_t v;
    EXPECT_TRUE(ReadFieldInt32(rec, 0, 5, v, c.Level, true));
    // Zeroing only the indicator makes the read report null and zero v, although the value bytes
    // are still 7.
    rec[c.IndicatorAt] = 0;
    EXPECT_FALSE(ReadFieldInt32(rec, 0, 5, v, c.Level, true));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(IsFieldNull(rec, 16, 0, c.Level, true, 5));
    rec[c.IndicatorAt] = 1;
    EXPECT_FALSE(IsFieldNull(rec, 16, 0, c.Level, true, 5));
    // SetFieldNull must clear the indicator alone, which the loop below checks.
    SetFieldNull(rec, 0, 5, c.Level, true, 16);
    EXPECT_EQ(rec[c.IndicatorAt], 0);
    // The value bytes stay.
    for (int32_t i = 0; i < 5; ++i) {
      if (i != c.IndicatorAt) {
        EXPECT_EQ(rec[i], 7);
      }
    }
  }
}

// A CHAR(1) at level 6 keeps its character first: setting it null must clear
// the last byte, never the character.
TEST(ZelFieldCodec, CharNullKeepsTheCharacterByte) {
  uint8_t rec[2];
  // Character 0 with indicator 1 is a value, because nullness follows the indicator byte only.
  WriteFieldAnsiChar(rec, 0, 2, false, 0, 6, true);
  EXPECT_FALSE(IsFieldNull(rec, 0, 0, 6, true, 2)) << "character 0 is a value";
  WriteFieldAnsiChar(rec, 0, 2, false, 'k', 6, true);
  // Code 0 at level 6 has its indicator last, so only rec[1] may change.
  SetFieldNull(rec, 0, 2, 6, true, 0);
  EXPECT_EQ(rec[0], 'k');
  EXPECT_EQ(rec[1], 0);
  char c;
  EXPECT_FALSE(ReadFieldAnsiChar(rec, 0, 2, c, 6, true));
}

TEST(ZelFieldCodec, SetFieldNullWithoutIndicator) {
  // At level 6 without an indicator, codes 6, 9, 10, 8 and 17 are nulled by zeroing their bytes,
  // while codes 7, 2 and 3 come back with their 0x5A fill intact.
  struct Case {
    int16_t Code;
    int32_t Size;
    Bytes Expect;
  } cases[] = {
      {6, 4, Hex("00 00 00 00")},
      {9, 4, Hex("00 00 00 00")},
      {10, 4, Hex("00 00 00 00")},
      {8, 1, Hex("00")},
      {17, 8, Fill(0, 8)},
      // Codes that keep their null elsewhere are left unchanged.
      {7, 4, Fill(0x5A, 4)},
      {2, 2, Fill(0x5A, 2)},
      {3, 8, Fill(0x5A, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    Bytes rec(size_t(c.Size), 0x5A);
    SetFieldNull(rec.data(), 0, c.Size, 6, false, c.Code);
    EXPECT_EQ(rec, c.Expect);
  }
  // Codes without a null of their own are never null without an indicator.
  uint8_t zero[8] = {};
  // Code 9 is in this list, so a record id that SetFieldNull zeroed above still reads as not null.
  for (int16_t code : {0, 1, 2, 3, 4, 5, 9, 13, 16, 18, 20, 21})
    EXPECT_FALSE(IsFieldNull(zero, code, 0, 6, false, 8)) << code;
}

// A damaged length never makes a reader leave its field.
TEST(ZelFieldCodec, StoredLengthsBeyondTheFieldAreCut) {
  // The count of 255 is cut to the 3 bytes left after it.
  Bytes rec = Hex("FF 61 62 63");  // a 1-byte length of 255 in a 4-byte field
  AnsiString s;
  EXPECT_TRUE(ReadFieldAnsiString(rec.data(), 0, 4, s, 5, false));
  EXPECT_EQ(s, "abc");

  // 306 bytes minus the two count bytes leaves 304 characters, so the four letters and 300 zero
  // bytes all come back as content.
  Bytes rec2 = Hex("FF FF 61 62 63 64") + Fill(0, 300);  // a 2-byte length of 65535 in 306 bytes
  EXPECT_TRUE(ReadFieldAnsiString(rec2.data(), 0, 306, s, 5, false));
  EXPECT_EQ(s.size(), 304u);

  // Six bytes leave room for two units after the count.
  Bytes wide = Hex("09 00 61 00 62 00");  // 9 characters claimed, room for 2
  String w;
  EXPECT_TRUE(ReadFieldWideString(wide.data(), 0, 6, w, 5, false));
  EXPECT_EQ(w, u"ab");
}

// Times read back by size; unknown sizes leave the output alone.
TEST(ZelFieldCodec, TicksOfUnknownSizeLeaveTheOutput) {
  // Seven bytes match none of the time sizes the goldens use (2, 3, 4, 5, 8, 9). The reader still
  // returns true but leaves t unchanged, and the writer leaves every byte as it was.
  uint8_t rec[7] = {1, 2, 3, 4, 5, 6, 7};
  int64_t t = 42;
  EXPECT_TRUE(ReadFieldTicks(rec, 0, 7, t, 5, false));
  EXPECT_EQ(t, 42);
  WriteFieldTicks(rec, 0, 7, false, k1030, 5, false);
  EXPECT_EQ(Bytes(rec, rec + 7), Hex("01 02 03 04 05 06 07"));
}

}  // namespace
