/*
 * Tests TKxMemory's static helpers, which read and write little-endian numbers, 48-bit reals,
 * GUIDs and length-limited strings at any byte offset in a raw buffer, and which allocate, fill
 * and copy memory blocks. It also tests free functions that split and compose file names, tell
 * plain files apart, and check or build identifiers. The buffers start out filled with a marker
 * byte, so a write that runs past its field shows up as a changed marker.
 */
#include "engine/foundation/KxMemory.h"
#include "platform/os/OsTempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace {

TEST(KxMemory, NumbersAreLittleEndianAtAnyOffset) {
  // The 0xEE marker shows which bytes each write touched; byte 25 must keep it.
  std::vector<uint8_t> buf(64, 0xEE);
  void* p = buf.data();
  // The fields are packed back to back from the odd offset 1: int16 at 1 to 2, int32 at 3 to 6,
  // int64 at 7 to 14, double at 15 to 22, then single bytes at 23 and 24.
  TKxMemory::WriteInt16(p, 1, -2);
  TKxMemory::WriteInt32(p, 3, 0x12345678);
  TKxMemory::WriteInt64(p, 7, -0x0102030405060708LL);
  TKxMemory::WriteDouble(p, 15, 1.5);
  TKxMemory::WriteInt8(p, 23, -5);
  TKxMemory::WriteUInt8(p, 24, 250);

  const uint8_t expected[] = {0xEE, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0xF8, 0xF8, 0xF9, 0xFA,
                              0xFB, 0xFC, 0xFD, 0xFE, 0,    0,    0,    0,    0,    0,    0xF8,
                              0x3F, 0xFB, 0xFA, 0xEE};
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(buf[i], expected[i]) << i;

  EXPECT_EQ(TKxMemory::ReadInt16(p, 1), -2);
  EXPECT_EQ(TKxMemory::ReadUInt16(p, 1), 0xFFFE);
  EXPECT_EQ(TKxMemory::ReadInt32(p, 3), 0x12345678);
  // Reads across the int16 and the low half of the int32: bytes FE FF 78 56 give 0x5678FFFE.
  EXPECT_EQ(TKxMemory::ReadUInt32(p, 1), 0x5678FFFEu);
  EXPECT_EQ(TKxMemory::ReadInt64(p, 7), -0x0102030405060708LL);
  EXPECT_EQ(TKxMemory::ReadDouble(p, 15), 1.5);
  EXPECT_EQ(TKxMemory::ReadInt8(p, 23), -5);
  EXPECT_EQ(TKxMemory::ReadUInt8(p, 24), 250);

  zel::TGUID g;
  g.D1 = 0x00112233;
  g.D2 = 0x4455;
  g.D3 = 0x6677;
  for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(0x88 + i);
  TKxMemory::WriteGuid(p, 33, g);
  // D1, D2 and D3 each come out little-endian, while the eight D4 bytes are stored in order.
  const uint8_t guidBytes[] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                               0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F};
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(buf[33 + i], guidBytes[i]) << i;
  EXPECT_EQ(TKxMemory::ReadGuid(p, 33), g);
}

TEST(KxMemory, Real48) {
  struct Case {
    double value;
    uint8_t bytes[6];
  } cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {0.5, {0x80, 0, 0, 0, 0, 0}},
      {3.0, {0x82, 0, 0, 0, 0, 0x40}},
      {100.0, {0x87, 0, 0, 0, 0, 0x48}},
  };
  for (const auto& c : cases) {
    uint8_t buf[8] = {};
    // Offset 1 makes each write unaligned.
    TKxMemory::WriteReal48(buf, 1, c.value);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(buf[1 + i], c.bytes[i]) << c.value << " byte " << i;
    EXPECT_EQ(TKxMemory::ReadReal48(buf, 1), c.value);
  }

  // Values round to the 39-bit mantissa and read back exactly from it.
  for (double v : {0.1, -123456.789, 1e30, 1e-30, 2.0 / 3.0}) {
    uint8_t buf[6];
    TKxMemory::WriteReal48(buf, 0, v);
    double back = TKxMemory::ReadReal48(buf, 0);
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-11) << v;
    uint8_t again[6];
    TKxMemory::WriteReal48(again, 0, back);
    // Writing the read-back value again must give the same six bytes, so rounding happens once and
    // is then stable.
    EXPECT_EQ(std::memcmp(buf, again, 6), 0) << v;
  }

  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  // The buffer already holds nonzero bytes, so reading back zero shows that an underflow
  // overwrites the field rather than skipping it.
  TKxMemory::WriteReal48(buf, 0, 1e-60);  // below the range: zero
  EXPECT_EQ(TKxMemory::ReadReal48(buf, 0), 0.0);
  for (double bad : {1e39, std::numeric_limits<double>::infinity(), std::nan("")}) {
    uint8_t keep[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_THROW(TKxMemory::WriteReal48(keep, 0, bad), Exception) << bad;
    // A rejected value throws before anything is written, so the buffer keeps its old bytes.
    EXPECT_EQ(keep[0], 9);
  }
}

TEST(KxMemory, CountedStrings) {
  std::vector<uint8_t> buf(700, 0xAA);
  void* p = buf.data();

  // A maximum of -1 means only the one-byte count limits the length: 300 characters become a count
  // of 255 at byte 1 and text at bytes 2 to 256, with byte 257 untouched.
  TKxMemory::WriteBPAnsiString(p, 1, -1, AnsiString(300, 'x'));
  EXPECT_EQ(buf[1], 255);
  EXPECT_EQ(buf[256], 'x');
  EXPECT_EQ(buf[257], 0xAA);
  EXPECT_EQ(TKxMemory::ReadBPAnsiString(p, 1), AnsiString(255, 'x'));
  TKxMemory::WriteBPAnsiString(p, 1, 1000, AnsiString(300, 'y'));  // the field holds 255
  EXPECT_EQ(buf[1], 255);
  TKxMemory::WriteBPAnsiString(p, 1, 3, "abcdef");
  EXPECT_EQ(TKxMemory::ReadBPAnsiString(p, 1), "abc");

  TKxMemory::WriteWPAnsiString(p, 3, -1, "hello");
  EXPECT_EQ(TKxMemory::ReadWPAnsiString(p, 3), "hello");
  // Overwriting the 16-bit count with -4 makes the read return an empty string.
  TKxMemory::WriteInt16(p, 3, -4);
  EXPECT_EQ(TKxMemory::ReadWPAnsiString(p, 3), "");

  TKxMemory::WriteWPWideString(p, 5, -1, u"\u0150rs");
  // The 16-bit count 3 sits in bytes 5 to 6, and the UTF-16 text starts at 7, where U+0150 is
  // stored as 0x50 then 0x01.
  EXPECT_EQ(buf[5], 3);
  EXPECT_EQ(buf[7], 0x50);
  EXPECT_EQ(buf[8], 0x01);
  EXPECT_EQ(TKxMemory::ReadWPWideString(p, 5), u"\u0150rs");
  TKxMemory::WriteWPWideString(p, 5, 2, u"abcd");
  EXPECT_EQ(TKxMemory::ReadWPWideString(p, 5), u"ab");

  // The maximum of 4 counts characters, so only "zero" is stored before the terminator.
  TKxMemory::WriteZTAnsiString(p, 9, 4, "zero-terminated");
  EXPECT_EQ(TKxMemory::ReadZTAnsiString(p, 9), "zero");
  TKxMemory::WriteZTAnsiString(p, 9, -1, "all");
  EXPECT_EQ(TKxMemory::ReadZTAnsiString(p, 9), "all");
  TKxMemory::WriteZTWideString(p, 21, 3, u"\u00E1rv\u00EDz");  // an odd offset
  EXPECT_EQ(TKxMemory::ReadZTWideString(p, 21), u"\u00E1rv");
  // Three UTF-16 characters fill bytes 21 to 26, and the terminator takes the next two bytes.
  EXPECT_EQ(buf[27], 0);
  EXPECT_EQ(buf[28], 0);
}

TEST(KxMemory, BlocksCopyAndFill) {
  void* p = TKxMemory::AllocMemory(16, true);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0);
  // Sets bytes 2 to 5 to 0x7F.
  TKxMemory::Fill(p, 2, 0x7F, 4);
  // Takes p by reference and may move the block, which is why b is taken only afterwards; the
  // first 16 bytes survive.
  TKxMemory::ReallocMemory(p, 32);
  uint8_t* b = static_cast<uint8_t*>(p);
  EXPECT_EQ(b[2], 0x7F);
  EXPECT_EQ(b[5], 0x7F);
  EXPECT_EQ(b[6], 0);
  // Copying three bytes from offset 2 onto offset 4 gives byte 6 the value 0x7F, the result a
  // front-to-back copy through the overlap would not give.
  TKxMemory::Copy(p, 2, 4, 3, p);  // overlapping ranges
  EXPECT_EQ(b[6], 0x7F);
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  // The vector elements from index 3, the values 4 and 5, land at offsets 0 and 1.
  TKxMemory::Copy(bytes, 3, p, 2);
  EXPECT_EQ(b[0], 4);
  EXPECT_EQ(b[1], 5);
  TKxMemory::FreeMemory(p);
  // FreeMemory nulls the caller's pointer.
  EXPECT_EQ(p, nullptr);
}

TEST(FileNames, SplitAndCompose) {
  struct Case {
    String name, dir, base, ext;
  } cases[] = {
      {u"C:\\data\\table.old.dat", u"C:\\data\\", u"table.old", u".dat"},
      {u"readme", u"", u"readme", u""},
      {u"/srv/db/x.idx", u"/srv/db/", u"x", u".idx"},
      {u"/srv/db.d/x", u"/srv/db.d/", u"x", u""},
      {u"dir/", u"dir/", u"", u""},
      {u".profile", u"", u"", u".profile"},
  };
  for (const auto& c : cases) {
    String dir, base, ext;
    SplitFileName(c.name, dir, base, ext);
    EXPECT_EQ(dir, c.dir) << os::StringToUtf8(c.name);
    EXPECT_EQ(base, c.base) << os::StringToUtf8(c.name);
    EXPECT_EQ(ext, c.ext) << os::StringToUtf8(c.name);
    EXPECT_EQ(ExtractFileBaseName(c.name), c.base);
  }
  // The name's own directory and extension are dropped. A missing separator is added in the style
  // the directory already uses.
  EXPECT_EQ(ComposeFileName(u"", u"x.dat", u".idx"), u"x.idx");
  EXPECT_EQ(ComposeFileName(u"C:\\data", u"x.dat", u".idx"), u"C:\\data\\x.idx");
  EXPECT_EQ(ComposeFileName(u"/srv/db/", u"/old/x.dat", u".idx"), u"/srv/db/x.idx");
  EXPECT_EQ(ComposeFileName(u"/srv/db", u"x", u""), u"/srv/db/x");
}

TEST(FileNames, IsPlainFile) {
  os::ScopedTempDir tmp("kxmemory");
  std::filesystem::path root = tmp.Path();
  std::ofstream(root / "f.dat") << "x";
  EXPECT_TRUE(IsPlainFile(os::Utf8ToString((root / "f.dat").string())));
  EXPECT_FALSE(IsPlainFile(os::Utf8ToString(root.string())));
  EXPECT_FALSE(IsPlainFile(os::Utf8ToString((root / "missing").string())));
  // A directory, a missing path and an empty name all count as not a plain file.
  EXPECT_FALSE(IsPlainFile(u""));
}

TEST(Identifiers, CheckAndMake) {
  struct Case {
    String text;
    int result;
  } cases[] = {
      {u"Gr\u00F6\u00DFe", 0},        {u"1abc", 2},
      {u"a name", 2},                 {String(40, u'a'), 1},
      {String(39, u'a'), 0},          {u"", 1},
      {u"\u00C4rger-Wert_2", 0},      {u"\u00DFtart", 2},  // ß only after the first place
      {u"_x", 2},                     {u"Caf\u00E9", 2},   // é is no allowed letter
  };
  for (const auto& c : cases) EXPECT_EQ(CheckIdentifier(c.text), c.result) << os::StringToUtf8(c.text);

  struct MakeCase {
    String text, result;
  } makes[] = {
      {u"1st name!", u"Ast_name"}, {u"", u""},         {u"ok", u"ok"},
      {u" x", u"Ax"},             {u"\u00FCber all", u"\u00FCber_all"},
  };
  for (const auto& c : makes) EXPECT_EQ(MakeIdentifier(c.text), c.result) << os::StringToUtf8(c.text);
  // Unlike CheckIdentifier, MakeIdentifier applies no length limit.
  EXPECT_EQ(MakeIdentifier(String(60, u'a')).size(), 60u);  // not cut
}

}  // namespace
