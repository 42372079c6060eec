// dBase tables as external tables: structures copied from engine columns,
// fields written and read by type, memo blocks, files built here byte by
// byte from the documented layout (every version read, deleted records,
// damaged headers and memos), a golden file of a relation with a column of
// every engine type compared byte for byte and read by an outside reader
// (Python's dbfread), a round trip of an engine table, and two processes
// meeting on one file.
//
// The fuzz test runs a short count in the suite; the long form (a million
// damaged files) runs with
//   TMPDIR=/dev/shm ZEL_LONG_TESTS=1 ./engine_client_tests --gtest_filter='DBaseFuzz*'
// (each run writes two small files: a memory-backed TMPDIR keeps it to
// minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/client/ZelDBase.h"
#include "engine/client/ZelExtZel.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/ExtTableTestSupport.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace clienttest;
using zelclient::dbase::TDbfColumnSource;
using exttabletest::Rows;

// ---- files from the documented layout -------------------------------------------------------------

std::string LE16(uint32_t V) { return {char(V & 0xFF), char((V >> 8) & 0xFF)}; }
std::string LE32(uint32_t V) { return LE16(V) + LE16(V >> 16); }
std::string BE16(uint32_t V) { return {char((V >> 8) & 0xFF), char(V & 0xFF)}; }
std::string BE32(uint32_t V) { return BE16(V >> 16) + BE16(V); }

// A field's bytes: the text on the left, blanks after it.
std::string Left(const std::string& S, int Width) { return S + std::string(size_t(Width) - S.size(), ' '); }
// ... or on the right, blanks before it.
std::string Right(const std::string& S, int Width) { return std::string(size_t(Width) - S.size(), ' ') + S; }

struct DbfColumn {
  std::string name;
  char type;
  int width;
  int decimals;
};

int RecordLengthOf(const std::vector<DbfColumn>& Columns) {
  int length = 1;
  for (const DbfColumn& c : Columns) length += c.width;
  return length;
}

// A .dbf: the 32-byte header (version; year - 1900, month, day; record
// count; header length 32 n + 33; record length; 20 zero bytes), a 32-byte
// descriptor per column (name zero-padded to 11 bytes, type, offset from 1,
// width, decimals, 14 zero bytes), 0x0D, the records, 0x1A.
std::string DbfImage(uint8_t Version, const std::vector<DbfColumn>& Columns, const std::vector<std::string>& Records,
                     int64_t CountField = -1) {
  std::string b;
  b += char(Version);
  b += {char(90), char(6), char(26)};
  b += LE32(uint32_t(CountField >= 0 ? CountField : int64_t(Records.size())));
  b += LE16(uint32_t(32 * Columns.size() + 33));
  b += LE16(uint32_t(RecordLengthOf(Columns)));
  b += std::string(20, '\0');
  uint32_t offset = 1;
  for (const DbfColumn& c : Columns) {
    b += c.name + std::string(11 - c.name.size(), '\0');
    b += c.type;
    b += LE32(offset);
    b += char(c.width);
    b += char(c.decimals);
    b += std::string(14, '\0');
    offset += uint32_t(c.width);
  }
  b += '\x0D';
  for (const std::string& r : Records) b += r;
  b += '\x1A';
  return b;
}

enum MemoKind { kDBase3, kDBase4, kFoxPro };

// A memo file with the memos from its first free block; Blocks receives
// the first block of each.
//  - dBase III .dbt: block 0 holds the next free block in its first 4
//    bytes; each memo takes whole 512-byte blocks, its text followed by
//    0x1A to the end of its last block (at least two, as dBase III ends a memo).
//  - dBase IV .dbt: the same blocks, each memo's first block starting
//    FF FF 08 00 and its length counting those 8 bytes, little-endian.
//  - FoxPro .fpt: a 512-byte header with the next free block and the block
//    size (64), big-endian; each memo from a 64-byte block, after a block
//    header of type 1 and the text's length, big-endian.
std::string MemoImage(MemoKind Kind, const std::vector<std::string>& Memos, std::vector<int>* Blocks = nullptr) {
  const size_t blockSize = Kind == kFoxPro ? 64 : 512;
  std::string body;
  size_t next = Kind == kFoxPro ? 8 : 1;
  for (const std::string& m : Memos) {
    if (Blocks) Blocks->push_back(int(next));
    std::string block = Kind == kDBase3   ? m + "\x1A\x1A"
                        : Kind == kDBase4 ? std::string("\xFF\xFF\x08\x00", 4) + LE32(uint32_t(m.size() + 8)) + m
                                          : BE32(1) + BE32(uint32_t(m.size())) + m;
    block += std::string((blockSize - block.size() % blockSize) % blockSize, Kind == kDBase3 ? '\x1A' : '\0');
    body += block;
    next += block.size() / blockSize;
  }
  if (Kind == kFoxPro) return BE32(uint32_t(next)) + std::string(2, '\0') + BE16(64) + std::string(504, '\0') + body;
  return LE32(uint32_t(next)) + std::string(508, '\0') + body;
}

std::string Ansi(const std::string& Utf8, int CodePage = os::kCodePage1250) {
  return os::StringToAnsi(U(Utf8), CodePage);
}

class DBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the engine's message table: no threads, so a test may fork.
    ZelEngineStartup();
    saved_ = os::AnsiCodePage();
    os::SetAnsiCodePage(os::kCodePage1250);
    fs_.SetBaseDirectory(dir_.Dir());
  }
  void TearDown() override {
    os::SetAnsiCodePage(saved_);
    ZelEngineShutdown();
  }

  // Every row of a file, read through a table; the column names too.
  Rows ReadAll(const std::string& Name, std::vector<std::string>* Names = nullptr, TZelCharSet CharSet = tcsAnsi) {
    TDBaseTable t(fs_);
    t.SetTableName(U(Name));
    t.CharSet = CharSet;
    return exttabletest::ReadRows(t, Names);
  }

  // Opens a table to write Name with the columns.
  std::unique_ptr<TDBaseTable> Writer(const std::string& Name, const std::vector<TDbfColumnSource>& Columns,
                                      TZelCharSet CharSet = tcsAnsi) {
    auto t = std::make_unique<TDBaseTable>(fs_);
    t->SetTableName(U(Name));
    t->SetWriting(true);
    t->CharSet = CharSet;
    t->CopyStructure(Columns);
    t->Open();
    return t;
  }

  // The ETable an action raises: "message|code", or "none".
  template <typename F>
  std::string Refusal(F Action) {
    try {
      Action();
    } catch (const ETable& e) {
      return A(e.Message()) + "|" + std::to_string(e.ErrorCode());
    }
    return "none";
  }

  os::ScopedTempDir dir_;
  TKxOSFileSystem fs_;
  int saved_ = 0;
};

TDbfColumnSource Col(const char* Name, int16_t Type, int32_t MaxLength = 0, int16_t Precision = 0,
                     int16_t Scale = 0) {
  TDbfColumnSource c;
  c.Name = U(Name);
  c.Type = Type;
  c.MaxLength = MaxLength;
  c.Precision = Precision;
  c.Scale = Scale;
  return c;
}

// ---- structures ----------------------------------------------------------------------------------------

struct StructureCase {
  const char* name;
  std::vector<TDbfColumnSource> columns;
  std::vector<DbfColumn> want;  // empty: refused
};

TEST_F(DBaseTest, CopiedStructuresGiveTheDocumentedHeader) {
  const StructureCase cases[] = {
      {"umlauts transliterated, header 97 and record 41",
       {Col("Straße", zel::ctString, 30), Col("Größe", zel::ctFloat, 0, 8, 2)},
       {{"STRASSE", 'C', 30, 0}, {"GROESSE", 'N', 10, 2}}},
      {"names cut to 10, a later duplicate numbered, '-' dropped",
       {Col("Kennzeichen-A", zel::ctInteger), Col("KennzeichenB", zel::ctInteger), Col("KENNZEICH1", zel::ctByte),
        Col("név", zel::ctBoolean)},
       {{"KENNZEICHE", 'N', 11, 0}, {"KENNZEICH1", 'N', 11, 0}, {"KENNZEICH2", 'N', 3, 0}, {"N\xC9V", 'L', 1, 0}}},
      {"a string past 255 characters is a C of 255",
       {Col("Long", zel::ctWideString, 300), Col("Memo", zel::ctWideMemo)},
       {{"LONG", 'C', 255, 0}, {"MEMO", 'M', 10, 0}}},
      {"a float's width is at most 15", {Col("Real", zel::ctFloat, 0, 15, 4)}, {{"REAL", 'N', 15, 4}}},
      {"a type the table has no row for", {Col("Bytes", zel::ctBytes)}, {}},
      {"a name the code page lacks", {Col("名前", zel::ctString, 5)}, {}},
      {"no column at all", {}, {}},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "s" + std::to_string(&c - cases);
    TDBaseTable t(fs_);
    t.SetTableName(U(name));
    t.SetWriting(true);
    if (c.want.empty()) {
      EXPECT_EQ(Refusal([&] { t.CopyStructure(c.columns); }),
                "Cannot copy structure to dBase table " + name + ".dbf.|0");
      continue;
    }
    t.CopyStructure(c.columns);
    t.Open();
    EXPECT_EQ(t.ColumnCount(), 0);  // nothing is read from a file being written
    t.Close();
    const bool memo = std::any_of(c.want.begin(), c.want.end(), [](const DbfColumn& d) { return d.type == 'M'; });
    EXPECT_EQ(ReadFile(dir_.File(name + ".dbf")), DbfImage(memo ? 0x83 : 0x03, c.want, {}));
    EXPECT_EQ(FileExists(dir_.File(name + ".dbt")), memo);
  }
  // The edge case's lengths, spelt out.
  TDBaseTable t(fs_);
  t.SetTableName(u"s");
  t.SetWriting(true);
  t.CopyStructure({Col("Straße", zel::ctString, 30), Col("Größe", zel::ctFloat, 0, 8, 2)});
  t.Open();
  t.Close();
  const std::string edge = ReadFile(dir_.File("s.dbf"));
  EXPECT_EQ(uint8_t(edge[8]) | uint8_t(edge[9]) << 8, 97);
  EXPECT_EQ(uint8_t(edge[10]) | uint8_t(edge[11]) << 8, 41);
  EXPECT_EQ(edge.size(), 98u);  // the header and the end byte
}

// ---- writing fields ------------------------------------------------------------------------------------

struct FieldCase {
  const char* name;
  TDbfColumnSource column;
  std::string text;    // UTF-8
  std::string field;   // the bytes stored; empty: the row is refused
  std::string refusal = "Error while setting dBase field value.";  // of a refused field
};

TEST_F(DBaseTest, FieldsAreStoredByTypeOrTheRowIsRefused) {
  const FieldCase cases[] = {
      {"C cut to its width", Col("C", zel::ctString, 5), "abcdefg", "abcde"},
      {"C in code page 1250", Col("C", zel::ctString, 5), "ő", "\xF5    "},
      {"a character the page lacks", Col("C", zel::ctString, 5), "名", "",
       "Cannot write column C: the character U+540D \"名\" has no place in code page 1250"},
      {"a time is hh:nn in C 5", Col("C", zel::ctTime), "12:30:45", "12:30"},
      {"N right-aligned", Col("N", zel::ctSmallInt), "-12", "   -12"},
      {"N empty", Col("N", zel::ctSmallInt), "", "      "},
      {"N wider than its column", Col("N", zel::ctSmallInt), "1234567", ""},
      {"N not a number", Col("N", zel::ctSmallInt), "12a", ""},
      {"N with decimals", Col("N", zel::ctFloat, 0, 8, 2), "3.5", "      3.50"},
      {"N rounded to its decimals", Col("N", zel::ctFloat, 0, 8, 2), "-1234.567", "  -1234.57"},
      {"N of a big integer digit for digit", Col("N", zel::ctBigInt), "9223372036854775807",
       " 9223372036854775807"},
      {"L empty is ?", Col("L", zel::ctBoolean), "", "?"},
      {"L J", Col("L", zel::ctBoolean), "J", "T"},
      {"L true", Col("L", zel::ctBoolean), "true", "T"},
      {"L False", Col("L", zel::ctBoolean), "False", "F"},
      {"L anything else", Col("L", zel::ctBoolean), "x", "F"},
      {"D from dd.mm.yyyy", Col("D", zel::ctDate), "24.12.2013", "20131224"},
      {"D of a time stamp is its date", Col("D", zel::ctTimeStamp), "24.12.2013 10:11:12.345", "20131224"},
      {"D empty", Col("D", zel::ctDate), "", "        "},
      {"D not a date", Col("D", zel::ctDate), "1.2.2013", ""},
      {"M empty names block 0", Col("M", zel::ctMemo), "", "         0"},
      {"M holding 0x1A", Col("M", zel::ctMemo), "a\x1A" "b", ""},
      {"M holding a byte 0", Col("M", zel::ctMemo), std::string("a\0b", 3), ""},
  };
  int n = 0;
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++);
    // A second column, set before the field, shows that nothing of a
    // refused row is written.
    auto t = Writer(name, {Col("Before", zel::ctString, 3), c.column});
    t->Append();
    t->SetFieldString(0, u"xyz");
    if (c.field.empty()) {
      EXPECT_EQ(Refusal([&] { t->SetFieldString(1, U(c.text)); }), c.refusal + "|0");
      EXPECT_EQ(Refusal([&] { t->Post(); }), "Error while setting dBase field value.|0");
    } else {
      t->SetFieldString(1, U(c.text));
      t->Post();
    }
    // The next row is written whole.
    t->Append();
    t->Post();
    t->Close();
    const std::string bytes = ReadFile(dir_.File(name + ".dbf"));
    const size_t header = 32 * 2 + 33;
    const size_t width = size_t(uint8_t(bytes[32 + 32 + 16]));
    const size_t length = 1 + 3 + width;
    const size_t records = c.field.empty() ? 1 : 2;
    ASSERT_EQ(bytes.size(), header + records * length + 1);
    EXPECT_EQ(uint8_t(bytes[4]), records);
    if (!c.field.empty()) {
      EXPECT_EQ(bytes.substr(header, length), " xyz" + c.field);
    }
    // Every field of a new row starts empty.
    const std::string empty = bytes.substr(header + (records - 1) * length, length);
    EXPECT_EQ(empty.substr(0, 4), "    ");
  }
}

// The memo blocks: 600 bytes take two (512, then 88 and 424 bytes of 0x1A),
// exactly 512 bytes take two as well (the second all 0x1A), an empty memo
// none; block 0 always names the next free block.
TEST_F(DBaseTest, MemosTakeWholeBlocksEndedBy1A) {
  const std::string m600 = std::string(300, 'a') + std::string(300, 'b');
  const std::string m512(512, 'c');
  auto t = Writer("memo", {Col("Note", zel::ctMemo)});
  for (const std::string& m : {m600, std::string(), m512, std::string("short")}) {
    t->Append();
    t->SetFieldString(0, U(m));
    t->Post();
  }
  t->Close();
  std::string want = LE32(6) + std::string(508, '\0');
  want += m600.substr(0, 512) + m600.substr(512) + std::string(424, '\x1A');
  want += m512 + std::string(512, '\x1A');
  want += "short" + std::string(507, '\x1A');
  EXPECT_EQ(ReadFile(dir_.File("memo.dbt")), want);
  const std::vector<DbfColumn> cols = {{"NOTE", 'M', 10, 0}};
  EXPECT_EQ(ReadFile(dir_.File("memo.dbf")),
            DbfImage(0x83, cols, {" " + Right("1", 10), " " + Right("0", 10), " " + Right("3", 10),
                                  " " + Right("5", 10)}));
  EXPECT_EQ(ReadAll("memo"), (Rows{{m600}, {""}, {m512}, {"short"}}));
}

// A dBase III memo ends with two 0x1A bytes: readers that look for the pair
// would otherwise run on into the next memo. A text that leaves fewer than
// two bytes in its last block takes one more.
TEST_F(DBaseTest, EveryMemoEndsWithTwo1ABytes) {
  const struct {
    size_t length;
    size_t blocks;
  } cases[] = {{1, 1}, {510, 1}, {511, 2}, {512, 2}, {1022, 2}, {1023, 3}, {1024, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<char> bytes = zelclient::dbase::MemoBlocks(AnsiString(c.length, 'x'));
    ASSERT_EQ(bytes.size(), c.blocks * 512);
    EXPECT_EQ(std::string(bytes.begin() + std::ptrdiff_t(c.length), bytes.end()),
              std::string(bytes.size() - c.length, '\x1A'));
  }
  // In a file: the memo of 511 bytes and the one after it stay apart.
  const std::string m511(511, 'e');
  auto t = Writer("pair", {Col("Note", zel::ctMemo)});
  for (const std::string& m : {m511, std::string("next")}) {
    t->Append();
    t->SetFieldString(0, U(m));
    t->Post();
  }
  t->Close();
  const std::string dbt = ReadFile(dir_.File("pair.dbt"));
  EXPECT_EQ(dbt, LE32(4) + std::string(508, '\0') + m511 + std::string(513, '\x1A') + "next" +
                     std::string(508, '\x1A'));
  // The text of each memo up to the first pair of end bytes.
  for (const auto& [block, text] : {std::pair{1, m511}, std::pair{3, std::string("next")}}) {
    const size_t from = size_t(block) * 512;
    EXPECT_EQ(dbt.substr(from, dbt.find("\x1A\x1A", from) - from), text);
  }
  EXPECT_EQ(ReadAll("pair"), (Rows{{m511}, {"next"}}));
}

// Host files whose Nth write fails, after writing its first `partial`
// bytes: a disk that fills up in the middle of a row.
class FailingFileSystem : public TKxOSFileSystem {
 public:
  int failAt = 0;  // 0: never
  int32_t partial = 0;
  int writes = 0;

  int32_t FileWrite(int32_t H, const void* B, int32_t C, int64_t P) override {
    if (++writes != failAt) return TKxOSFileSystem::FileWrite(H, B, C, P);
    const int32_t n = std::min(partial, C);
    if (n > 0) TKxOSFileSystem::FileWrite(H, B, n, P);
    return n > 0 ? n : -1;
  }
};

// A row whose Post fails at any of its writes leaves files that read as
// the rows posted before it, for this reader (which does not trust the
// record count) and for any other; a later row is written whole.
TEST_F(DBaseTest, AFailedPostLeavesTheRowsPostedBefore) {
  const struct {
    const char* name;
    bool memo;     // the failing row has a memo (written before its record)
    int failAt;    // which of the row's writes fails
    int32_t partial;
  } cases[] = {
      {"the record", false, 1, 0},        {"half the record", false, 1, 6},
      {"the end byte", false, 2, 0},      {"the record count", false, 3, 0},
      {"part of the record count", false, 3, 1},
      {"the memo's blocks", true, 1, 100}, {"block 0", true, 2, 0},
      {"the record after a memo", true, 3, 5}, {"the end byte after a memo", true, 4, 0},
      {"the count after a memo", true, 5, 0},
  };
  const std::vector<DbfColumn> cols = {{"A", 'C', 4, 0}, {"NOTE", 'M', 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::ScopedTempDir dir;
    FailingFileSystem fs;
    fs.SetBaseDirectory(dir.Dir());
    fs_.SetBaseDirectory(dir.Dir());
    for (bool more : {false, true}) {
      TDBaseTable t(fs);
      t.SetTableName(u"p");
      t.SetWriting(true);
      t.CopyStructure({Col("A", zel::ctString, 4), Col("Note", zel::ctMemo)});
      t.Open();
      t.Append();
      t.SetFieldString(0, u"one");
      t.SetFieldString(1, u"first");
      t.Post();
      t.Append();
      t.SetFieldString(0, u"two");
      if (c.memo) t.SetFieldString(1, u"second");
      fs.writes = 0;
      fs.failAt = c.failAt;
      fs.partial = c.partial;
      EXPECT_EQ(Refusal([&] { t.Post(); }), "Error while appending to dBase file.|-3");
      fs.failAt = 0;
      if (!more) {
        t.Close();
        EXPECT_EQ(ReadFile(dir.File("p.dbf")), DbfImage(0x83, cols, {" one " + Right("1", 10)}));
        EXPECT_EQ(ReadAll("p"), (Rows{{"one", "first"}}));
        continue;
      }
      t.Append();
      t.SetFieldString(0, u"tri");
      t.SetFieldString(1, u"third");
      t.Post();
      t.Close();
      const std::string dbf = ReadFile(dir.File("p.dbf"));
      EXPECT_EQ(dbf.size(), 97u + 2 * 15 + 1);
      EXPECT_EQ(uint8_t(dbf[4]), 2);
      EXPECT_EQ(ReadAll("p"), (Rows{{"one", "first"}, {"tri", "third"}}));
    }
  }
  fs_.SetBaseDirectory(dir_.Dir());
  // Block 0 written in part, where the next free block goes from 255 to
  // 256 (FF 00 to 00 01): it must not name a block that holds a memo, or
  // the next program to add one writes over it.
  FailingFileSystem fs;
  fs.SetBaseDirectory(dir_.Dir());
  TDBaseTable t(fs);
  t.SetTableName(u"b0");
  t.SetWriting(true);
  t.CopyStructure({Col("Note", zel::ctMemo)});
  t.Open();
  for (int i = 1; i <= 255; ++i) {
    t.Append();
    t.SetFieldString(0, u"memo");
    if (i == 255) {
      fs.writes = 0;
      fs.failAt = 2;
      fs.partial = 1;
      EXPECT_EQ(Refusal([&] { t.Post(); }), "Error while appending to dBase file.|-3");
    } else {
      t.Post();
    }
  }
  t.Close();
  const std::string dbt = ReadFile(dir_.File("b0.dbt"));
  const uint32_t next = uint8_t(dbt[0]) | uint8_t(dbt[1]) << 8 | uint8_t(dbt[2]) << 16 | uint32_t(uint8_t(dbt[3])) << 24;
  EXPECT_GE(next, 255u);
  EXPECT_LE(next, dbt.size() / 512);
  EXPECT_EQ(ReadAll("b0").size(), 254u);
}

// ---- reading files built from the layout -----------------------------------------------------------

const std::vector<DbfColumn> kReadColumns = {
    {"NAME", 'C', 8, 0}, {"QTY", 'N', 5, 0}, {"DAY", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}};

std::string ReadRecord(char Flag, const std::string& Name, const std::string& Qty, const std::string& Day,
                       char Ok, const std::string& Block) {
  return std::string(1, Flag) + Left(Name, 8) + Right(Qty, 5) + Left(Day, 8) + std::string(1, Ok) +
         Right(Block, 10);
}

struct VersionCase {
  const char* name;
  uint8_t version;
  const char* memoFile;  // as written on disk
  MemoKind memoKind;
};

// Each version read is read with its memo file; deleted records are
// skipped, blank and "?" logicals and dates read empty, J and Y read True.
TEST_F(DBaseTest, ReadsEveryAcceptedVersionWithItsMemos) {
  const std::string longMemo = std::string(700, 'x') + "\r\nvége";
  const VersionCase cases[] = {
      {"dBase III with .dbt", 0x83, "v.dbt", kDBase3},
      {"dBase IV with .dbt", 0x8B, "v.dbt", kDBase4},
      {"FoxPro with .fpt", 0xF5, "v.fpt", kFoxPro},
      {"a memo file named in another case", 0x83, "V.DBT", kDBase3},
      {"an .fpt found in another case", 0xF5, "v.FPT", kFoxPro},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    os::ScopedTempDir dir;
    fs_.SetBaseDirectory(dir.Dir());
    std::vector<int> blocks;
    const std::vector<std::string> memos = {Ansi("Első jegyzet"), Ansi(longMemo)};
    const std::string memo = MemoImage(c.memoKind, memos, &blocks);
    WriteFile(dir.File(c.memoFile), memo);
    WriteFile(dir.File("v.dbf"),
              DbfImage(c.version, kReadColumns,
                       {ReadRecord(' ', Ansi("Éva"), "42", "20131224", 'J', std::to_string(blocks[0])),
                        ReadRecord('*', "gone", "1", "", 'T', ""),
                        ReadRecord(' ', "Ödön", "-7", "        ", '?', ""),
                        ReadRecord(' ', "x", "", "19990101", 'y', std::to_string(blocks[1])),
                        ReadRecord(' ', "", "0", "", 'n', "0")}));
    std::vector<std::string> names;
    EXPECT_EQ(ReadAll("v", &names), (Rows{{"Éva", "42", "24.12.2013", "True", "Első jegyzet"},
                                          {A(os::AnsiToString("Ödön")), "-7", "", "", ""},
                                          {"x", "", "01.01.1999", "True", longMemo},
                                          {"", "0", "", "False", ""}}));
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "QTY", "DAY", "OK", "NOTE"}));
  }
  fs_.SetBaseDirectory(dir_.Dir());
  // An .fpt memo's length is 32 bits wide: a memo past 64 KiB reads whole.
  std::vector<int> blocks;
  const std::string big(70000, 'z');
  WriteFile(dir_.File("big.fpt"), MemoImage(kFoxPro, {big}, &blocks));
  WriteFile(dir_.File("big.dbf"), DbfImage(0xF5, {{"NOTE", 'M', 10, 0}}, {" " + Right(std::to_string(blocks[0]), 10)}));
  EXPECT_EQ(ReadAll("big"), Rows{{big}});
  // Version 3 without memo, in code page 850.
  WriteFile(dir_.File("p.dbf"), DbfImage(0x03, {{"N\x90V", 'C', 4, 0}}, {" \x90va ", " \x94\x81  "}));
  std::vector<std::string> names;
  EXPECT_EQ(ReadAll("p", &names, tcsOem), (Rows{{"Éva"}, {"öü"}}));
  EXPECT_EQ(names, std::vector<std::string>{"NÉV"});
}

// The record count is not trusted, a last record cut short is no row,
// Position runs record by record.
TEST_F(DBaseTest, ReadingStopsAtTheEndOfTheFile) {
  const std::vector<DbfColumn> cols = {{"A", 'C', 3, 0}};
  std::string image = DbfImage(0x03, cols, {" abc", " def", "*ghi", " jkl"}, 0xFFFFFFFF);
  image.back() = ' ';  // no end byte: a record of one byte of 4
  WriteFile(dir_.File("c.dbf"), image);
  TDBaseTable t(fs_);
  t.SetTableName(u"c.dbf");
  t.Open();
  EXPECT_EQ(t.Size(), int64_t(image.size()));
  EXPECT_EQ(t.Position(), 65);
  t.First();
  EXPECT_EQ(t.Position(), 69);
  t.Next();
  EXPECT_EQ(t.Position(), 73);
  t.Next();  // past the deleted record
  EXPECT_EQ(A(t.GetFieldString(0)), "jkl");
  EXPECT_EQ(t.Position(), 81);
  t.Next();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.Position(), t.Size());
  EXPECT_THROW(t.GetColumnType(0), Exception);
  EXPECT_THROW(t.GetColumnWidth(0), Exception);
  try {
    t.GetColumnType(0);
  } catch (const Exception& e) {
    EXPECT_EQ(A(e.Message()), "TDBaseTable.GetColumnType is not implemented.");
  }
  try {
    t.GetColumnWidth(0);
  } catch (const Exception& e) {
    EXPECT_EQ(A(e.Message()), "TDBaseTable.GetColumnWidth is not implemented.");
  }
  EXPECT_THROW(t.GetColumnName(1), EListError);
  t.Close();
  EXPECT_EQ(ReadAll("c.dbf"), (Rows{{"abc"}, {"def"}, {"jkl"}}));
}

struct RefusalCase {
  const char* name;
  std::string dbf;
  std::string memo;      // written as r.dbt when not empty
  std::string refusal;   // of Open, or of reading the rows
};

std::string Patch(std::string S, size_t At, const std::string& Bytes) { return S.replace(At, Bytes.size(), Bytes); }

TEST_F(DBaseTest, DamagedFilesAreRefusedWithTheirCode) {
  const std::vector<DbfColumn> cols = {{"A", 'C', 3, 0}, {"M", 'M', 10, 0}};
  const std::string good = DbfImage(0x83, cols, {" abc" + Right("1", 10)});
  const std::string dbt = MemoImage(kDBase3, {"memo"});
  const std::string open = "Cannot open dBase file \"r.dbf\".|";
  const std::string damaged = "Memo storage of tables \"r.dbt\" is damaged. Try to repair the table. ";
  std::vector<int> blocks;
  const std::string dbt4 = MemoImage(kDBase4, {"memo"}, &blocks);
  const RefusalCase cases[] = {
      {"version 0x30", Patch(good, 0, "\x30"), dbt, open + "200"},
      {"an unknown version in a short file", "\x02", "", open + "200"},
      {"an empty file", "", "", open + "134"},
      {"a header cut short", good.substr(0, 20), dbt, open + "134"},
      {"a header longer than the file", Patch(good, 8, LE16(4000)), dbt, open + "134"},
      {"a header too short for a descriptor", Patch(good, 8, LE16(32)), dbt, open + "134"},
      {"a record length of 0", Patch(good, 10, LE16(0)), dbt, open + "134"},
      {"widths past the record length", Patch(good, 10, LE16(13)), dbt, open + "134"},
      {"a width past the record length", Patch(good, 32 + 32 + 16, "\xFF"), dbt, open + "134"},
      {"a memo block past the end", Patch(good, 97 + 4, Right("9", 10)), dbt,
       damaged + "Block 9 lies beyond the end of the file.|112"},
      {"a memo block far past the end", Patch(good, 97 + 4, "9999999999"), dbt,
       damaged + "Block 9999999999 lies beyond the end of the file.|112"},
      {"a dBase IV length past the end", Patch(good, 0, "\x8B"), Patch(dbt4, 516, LE32(100000)),
       damaged + "The memo of block 1 is longer than the rest of the file.|112"},
      {"a memo file that is missing", good, "", "Cannot open memo file \"r.dbt\"|31"},
      {"no memo file and block 0", Patch(good, 97 + 4, Right("0", 10)), "", "none"},
      {"a block that is no number", Patch(good, 97 + 4, Right("1x", 10)), "", "none"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    os::ScopedTempDir dir;
    fs_.SetBaseDirectory(dir.Dir());
    WriteFile(dir.File("r.dbf"), c.dbf);
    if (!c.memo.empty()) WriteFile(dir.File("r.dbt"), c.memo);
    TDBaseTable t(fs_);
    t.SetTableName(u"r");
    EXPECT_EQ(Refusal([&] {
                t.Open();
                for (t.First(); !t.Eof(); t.Next())
                  for (int32_t i = 0; i < t.ColumnCount(); ++i) t.GetFieldString(i);
              }),
              c.refusal);
    t.Close();
    // Nothing stays open: the file can be written over.
    EXPECT_TRUE(fs_.DeleteFile(u"r.dbf"));
  }
  fs_.SetBaseDirectory(dir_.Dir());
  // An .fpt whose length points past its end.
  std::vector<int> fptBlocks;
  std::string fpt = MemoImage(kFoxPro, {"memo"}, &fptBlocks);
  WriteFile(dir_.File("f.fpt"), Patch(fpt, 512 + 4, BE32(70000)));
  WriteFile(dir_.File("f.dbf"), DbfImage(0xF5, cols, {" abc" + Right(std::to_string(fptBlocks[0]), 10)}));
  TDBaseTable t(fs_);
  t.SetTableName(u"f");
  t.Open();
  t.First();
  EXPECT_EQ(Refusal([&] { t.GetFieldString(1); }),
            "Memo storage of tables \"f.fpt\" is damaged. Try to repair the table. The memo of block 8 is longer "
            "than the rest of the file.|112");
  EXPECT_EQ(A(t.GetFieldString(0)), "abc");
  // A memo field wider than any block number.
  WriteFile(dir_.File("w.dbf"), DbfImage(0x83, {{"M", 'M', 20, 0}}, {" " + std::string(20, '9')}));
  WriteFile(dir_.File("w.dbt"), MemoImage(kDBase3, {"x"}));
  TDBaseTable w(fs_);
  w.SetTableName(u"w");
  w.Open();
  w.First();
  EXPECT_EQ(Refusal([&] { w.GetFieldString(0); }),
            "Memo storage of tables \"w.dbt\" is damaged. Try to repair the table. Block 99999999999999999999 lies "
            "beyond the end of the file.|112");
}

// ---- engine relations: golden file, an outside reader, a round trip -------------------------------

struct EngineColumn {
  const char* name;
  int16_t type;
  int32_t size;
  const char16_t* detail;
};

// A column of every engine type; the link and relation columns point at
// "Dept".
const EngineColumn kEveryType[] = {
    {"Jel", zel::ctChar, 1, u""},          {"Név", zel::ctString, 20, u""},
    {"Kis", zel::ctSmallInt, 0, u""},      {"Valós", zel::ctFloat, 2, u""},
    {"Bájt", zel::ctByte, 0, u""},         {"Igaz", zel::ctBoolean, 0, u""},
    {"Nap", zel::ctDate, 0, u""},          {"Jegyzet", zel::ctMemo, 0, u""},
    {"Szín", zel::ctEnum, 0, u"Piros,Zöld"}, {"Azon", zel::ctRecordId, 1, u""},
    {"Társ", zel::ctLink, 0, u"Dept"},     {"Bild-Größe", zel::ctBlob, 0, u""},
    {"Tagok", zel::ctRelation, 0, u"Dept"}, {"Óra", zel::ctTime, 0, u""},
    {"Szám", zel::ctInteger, 0, u""},      {"Pecsét", zel::ctTimeStamp, 0, u""},
    {"Széles", zel::ctWideString, 300, u""}, {"WJegyzet", zel::ctWideMemo, 0, u""},
    {"Nagy", zel::ctBigInt, 0, u""},       {"Guid", zel::ctGuid, 0, u""},
};

class DBaseEngineTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    saved_ = os::AnsiCodePage();
    os::SetAnsiCodePage(os::kCodePage1250);
    fs_.SetBaseDirectory(dir_.Dir());
  }
  void TearDown() override {
    os::SetAnsiCodePage(saved_);
    ClientTest::TearDown();
  }

  // Creates Name at level 6 with a column of every type (and "Dept" for
  // the links) and opens it; the relation's index.
  TZelRltnIdx MakeEveryTypeTable(int16_t Sess, const String& Name) {
    CreateTable(Sess, u"Dept");
    TZelBaseTable scratch(Local(Sess).Services());
    scratch.SetLevel(6);
    for (const EngineColumn& c : kEveryType)
      EXPECT_EQ(scratch.AddColumn(U(c.name), c.type, c.size, 0, c.detail, String()), 0) << c.name << LastError(Sess);
    TZelColumnDefs defs;
    for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs.Add(scratch.GetColumnDef(i)->Clone());
    EXPECT_EQ(Catalog(Sess).CreateTable(Name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr, defs, 100,
                                        6, String(), temNone),
              0)
        << LastError(Sess);
    const TZelRltnIdx index = Catalog(Sess).OpenTable(Name, String(), TZelCatalog::kRightsAll, true, false, false);
    EXPECT_GT(index, 0) << LastError(Sess);
    return index;
  }

  Rows ReadAll(const std::string& Name, std::vector<std::string>* Names = nullptr) {
    TDBaseTable t(fs_);
    t.SetTableName(U(Name));
    return exttabletest::ReadRows(t, Names);
  }

  TKxOSFileSystem fs_;
  int saved_ = 0;
};

// The stored names and descriptors of kEveryType.
const std::vector<DbfColumn> kEveryTypeColumns = {
    {"JEL", 'C', 1, 0},       {"N\xC9V", 'C', 20, 0},      {"KIS", 'N', 6, 0},      {"VAL\xD3S", 'N', 15, 2},
    {"B\xC1JT", 'N', 3, 0},   {"IGAZ", 'L', 1, 0},         {"NAP", 'D', 8, 0},      {"JEGYZET", 'M', 10, 0},
    {"SZ\xCDN", 'C', 40, 0},  {"AZON", 'N', 10, 0},        {"T\xC1RS", 'N', 10, 0}, {"BILDGROESS", 'C', 9, 0},
    {"TAGOK", 'C', 255, 0},   {"\xD3RA", 'C', 5, 0},       {"SZ\xC1M", 'N', 11, 0}, {"PECS\xC9T", 'D', 8, 0},
    {"SZ\xC9LES", 'C', 255, 0}, {"WJEGYZET", 'M', 10, 0},  {"NAGY", 'N', 20, 0},    {"GUID", 'C', 38, 0},
};

const char* const kGuid = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";

// The golden rows: Hungarian text, a row of nulls, memos of 512 and 600
// bytes.
const std::vector<std::vector<std::string>> kGoldenRows = {
    {"á", "Árvíztűrő tükörfúró", "-12", "3.25", "7", "True", "24.12.2013", "Első sor\r\nmásodik sor", "Zöld", "1",
     "2", "Blob", "", "12:30:45", "21", "24.12.2013 10:11:12.345", "ő és ű", "Tűz\r\nvíz", "1234567890123", kGuid},
    std::vector<std::string>(20),
    {"", "Ödön", "", "", "", "False", "", std::string(512, 'a'), "", "", "", "", "", "", "", "", "", "", "", ""},
};

TEST_F(DBaseEngineTest, GoldenFileOfEveryEngineType) {
  const int16_t sess = OpenSession(U(dir_.Path()));
  const TZelRltnIdx index = MakeEveryTypeTable(sess, u"Every");
  std::vector<std::vector<std::string>> rows = kGoldenRows;
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "ő";
  rows[2][17] = wide;
  {
    TDBaseTable t(fs_);
    t.SetTableName(u"golden");
    t.SetWriting(true);
    t.CopyZelStructure(Catalog(sess).GetRelation(index), 0);
    t.Open();
    exttabletest::WriteRows(t, rows);
    t.Close();
  }
  Catalog(sess).TryCloseRelation(index, true, true);
  // The memos from block 1 in order of writing.
  const std::string w600 = Ansi(wide);
  const std::string dbt = MemoImage(kDBase3, {Ansi(rows[0][7]), Ansi(rows[0][17]), rows[2][7], w600});
  EXPECT_EQ(ReadFile(dir_.File("golden.dbt")), dbt);
  const auto record = [](const std::vector<std::string>& F) {
    std::string r = " ";
    for (const std::string& f : F) r += f;
    return r;
  };
  const std::string blank = std::string(1, ' ');
  const std::vector<std::string> golden = {
      record({Ansi("á"), Left(Ansi("Árvíztűrő tükörfúró"), 20), Right("-12", 6), Right("3.25", 15), Right("7", 3),
              "T", "20131224", Right("1", 10), Left(Ansi("Zöld"), 40), Right("1", 10), Right("2", 10), Left("", 9),
              Left("", 255), "12:30", Right("21", 11), "20131224", Left(Ansi("ő és ű"), 255), Right("2", 10),
              Right("1234567890123", 20), kGuid}),
      record({" ", Left("", 20), Left("", 6), Left("", 15), Left("", 3), "?", Left("", 8), Right("0", 10),
              Left("", 40), Left("", 10), Left("", 10), Left("", 9), Left("", 255), Left("", 5), Left("", 11),
              Left("", 8), Left("", 255), Right("0", 10), Left("", 20), Left("", 38)}),
      record({" ", Left(Ansi("Ödön"), 20), Left("", 6), Left("", 15), Left("", 3), "F", Left("", 8),
              Right("3", 10), Left("", 40), Left("", 10), Left("", 10), Left("", 9), Left("", 255), Left("", 5),
              Left("", 11), Left("", 8), Left("", 255), Right("5", 10), Left("", 20), Left("", 38)}),
  };
  const std::string dbf = ReadFile(dir_.File("golden.dbf"));
  const std::string want = DbfImage(0x83, kEveryTypeColumns, golden);
  EXPECT_EQ(dbf.size(), want.size());
  for (size_t i = 0; i < std::min(dbf.size(), want.size()); ++i) {
    if (dbf[i] != want[i]) {
      ADD_FAILURE() << "first difference at byte " << i;
      break;
    }
  }

  // An outside reader agrees on names, types, widths, decimals and values.
  const std::string script =
      "import sys, json\n"
      "from dbfread import DBF\n"
      "t = DBF(sys.argv[1], encoding='cp1250', char_decode_errors='strict')\n"
      "print(json.dumps([[f.name, f.type, f.length, f.decimal_count] for f in t.fields], ensure_ascii=False))\n"
      "for r in t: print(json.dumps(list(r.values()), ensure_ascii=False, default=str))\n";
  WriteFile(dir_.File("read.py"), script);
  int status = -1;
  std::string out;
  {
    FILE* pipe = popen(("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + dir_.File("read.py") + " " +
                        dir_.File("golden.dbf") + " 2>&1").c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    status = pclose(pipe);
  }
  ASSERT_EQ(status, 0) << out;
  std::string fields = "[";
  for (size_t i = 0; i < kEveryTypeColumns.size(); ++i) {
    const DbfColumn& c = kEveryTypeColumns[i];
    fields += std::string(i ? ", " : "") + "[\"" + A(os::AnsiToString(c.name)) + "\", \"" + c.type + "\", " +
              std::to_string(c.width) + ", " + std::to_string(c.decimals) + "]";
  }
  fields += "]";
  std::string ws;
  for (int i = 0; i < 600; ++i) ws += "ő";
  const std::string expected =
      fields + "\n" +
      "[\"á\", \"Árvíztűrő tükörfúró\", -12, 3.25, 7, true, \"2013-12-24\", \"Első sor\\r\\nmásodik sor\", \"Zöld\", "
      "1, 2, \"\", \"\", \"12:30\", 21, \"2013-12-24\", \"ő és ű\", \"Tűz\\r\\nvíz\", 1234567890123, \"" +
      kGuid + "\"]\n" +
      "[\"\", \"\", null, null, null, null, null, null, \"\", null, null, \"\", \"\", \"\", null, null, \"\", null, "
      "null, \"\"]\n" +
      "[\"\", \"Ödön\", null, null, null, false, null, \"" + std::string(512, 'a') +
      "\", \"\", null, null, \"\", \"\", \"\", null, null, \"\", \"" + ws + "\", null, \"\"]\n";
  EXPECT_EQ(out, expected);

  // And this reader reads it back.
  Rows back = ReadAll("golden");
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0][1], "Árvíztűrő tükörfúró");
  EXPECT_EQ(back[0][7], rows[0][7]);
  EXPECT_EQ(back[2][7], rows[2][7]);
  EXPECT_EQ(back[2][17], wide);
  EXPECT_EQ(back[1], std::vector<std::string>(20));
}

// What the type table loses on the way, by engine type; every other type
// keeps its text. A C field reads back trimmed of blanks and control
// characters (a null character column's byte 0 among them).
std::string AfterDBase(int16_t Type, int Scale, const std::string& Text) {
  if (Text.empty()) return Text;
  const auto trimmed = [](const String& S) { return A(os::AnsiToString(TrimA(os::StringToAnsi(S)))); };
  switch (Type) {
    case zel::ctTime: return Text.substr(0, 5);                               // hh:nn
    case zel::ctTimeStamp: return Text.substr(0, 10);                         // its date
    case zel::ctBlob: return "";                                              // an empty C 9
    case zel::ctString:
    case zel::ctWideString: return trimmed(os::Copy(U(Text), 1, 255));        // cut to 255 characters
    case zel::ctFloat: return FloatToStrDecA(Scale, StrToFloatStd(U(Text)));  // to its scale
    case zel::ctChar:
    case zel::ctEnum:
    case zel::ctGuid:
    case zel::ctRelation: return trimmed(U(Text));
    default: return Text;
  }
}

TEST_F(DBaseEngineTest, RoundTripKeepsEveryTextWithinTheTypeTablesLosses) {
  const int16_t sess = OpenSession(U(dir_.Path()));
  const TZelRltnIdx index = MakeEveryTypeTable(sess, u"Src");
  TZelAccessor& a = *Catalog(sess).GetAccessor(index);
  TZelRelation& relation = *Catalog(sess).GetRelation(index);
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += i % 2 ? "ű" : "x";
  const std::vector<std::pair<const char*, std::string>> values = {
      {"Jel", "á"}, {"Név", "Kovács Éva"}, {"Kis", "-32768"}, {"Valós", "3.14159"}, {"Bájt", "255"},
      {"Igaz", "True"}, {"Nap", "29.02.2024"}, {"Jegyzet", std::string(1024, 'm')}, {"Szín", "Zöld"},
      {"Óra", "23:59:58"}, {"Szám", "-2147483648"}, {"Pecsét", "31.12.1999 23:59:59.999"}, {"Széles", longText},
      {"WJegyzet", "Tűz\r\nvíz"}, {"Nagy", "-9223372036854775808"}, {"Guid", kGuid}};
  for (int row = 0; row < 2; ++row) {
    ASSERT_GE(a.Append(), 0) << LastError(sess);
    // The second row is all nulls.
    if (row == 0) {
      for (const auto& [name, value] : values)
        ASSERT_GE(a.SetAsStringW(relation.FindColumn(U(name), true), U(value), false), 0) << name << LastError(sess);
      ASSERT_GE(a.SetBlob(relation.FindColumn(u"Bild-Größe", true), std::string("\x01\x00picture", 9)), 0)
          << LastError(sess);
    }
    ASSERT_GE(a.Post(), 0) << LastError(sess);
  }
  Catalog(sess).TryCloseRelation(index, true, true);

  TExtZelTable in(Catalog(sess));
  in.SetTableName(u"Src");
  in.Open();
  TZelRelation& source = *Catalog(sess).GetRelation(in.RltnIdx());
  TDBaseTable out(fs_);
  out.SetTableName(u"rt");
  out.SetWriting(true);
  out.CopyZelStructure(&source, 0);
  out.Open();
  Rows sent;
  for (in.First(); !in.Eof(); in.Next()) {
    out.Append();
    std::vector<std::string> row;
    for (int32_t i = 0; i < in.ColumnCount(); ++i) {
      row.push_back(A(in.GetFieldString(i)));
      out.SetFieldString(i, U(row.back()));
    }
    out.Post();
    sent.push_back(row);
  }
  out.Close();
  std::vector<int16_t> types;
  std::vector<int> scales;
  for (int16_t i = 1; i <= source.GetColumnCount(); ++i) {
    types.push_back(source.GetDataType(i));
    const auto* number = dynamic_cast<const TZelNumberColumnDef*>(source.GetColumnDef(i));
    scales.push_back(number ? number->Scale() : 0);
  }
  in.Close();

  std::vector<std::string> names;
  const Rows back = ReadAll("rt", &names);
  ASSERT_EQ(back.size(), 2u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][1], "Kovács Éva");
  EXPECT_FALSE(sent[0][11].empty());  // a blob's text says there is one
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < types.size(); ++c)
      EXPECT_EQ(back[r][c], AfterDBase(types[c], scales[c], sent[r][c])) << kEveryType[c].name << " row " << r;
  // Names transliterated, cut to 10 and upper-cased.
  std::vector<std::string> want;
  for (const DbfColumn& c : kEveryTypeColumns) want.push_back(A(os::AnsiToString(c.name)));
  EXPECT_EQ(names, want);
}

// ---- two processes ---------------------------------------------------------------------------------------

// While one process writes a file, another cannot open it, to read or to
// write: both files are held exclusively.
TEST_F(DBaseTest, AFileBeingWrittenCannotBeOpenedByAnotherProcess) {
  forktest::Child child([&](forktest::Channel& channel) {
    auto t = Writer("busy", {Col("A", zel::ctString, 3), Col("M", zel::ctMemo)});
    t->Append();
    t->SetFieldString(0, u"abc");
    t->Post();
    channel.Send('o');
    if (channel.Receive() != 'e') return 10;
    t->Close();
    return 0;
  });
  ASSERT_EQ(child.Receive(), 'o');
  {
    TDBaseTable t(fs_);
    t.SetTableName(u"busy");
    EXPECT_EQ(Refusal([&] { t.Open(); }), "Cannot open dBase file \"busy.dbf\".|-1");
    // The host's reason: the other process holds the file exclusively.
    EXPECT_EQ(fs_.GetLastError(), zel::kErrorSharingViolation);
    TDBaseTable w(fs_);
    w.SetTableName(u"busy");
    w.SetWriting(true);
    w.CopyStructure({Col("A", zel::ctString, 3)});
    EXPECT_EQ(Refusal([&] { w.Open(); }), "Cannot create dBase file \"busy.dbf\".|-3");
  }
  ASSERT_TRUE(child.Send('e'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadAll("busy"), (Rows{{"abc", ""}}));
}

// ---- fuzzing ---------------------------------------------------------------------------------------------

class DBaseFuzzTest : public DBaseTest {};

// Damaged files (version, lengths, descriptors, widths, decimals, deletion
// flags, field bytes, memo block numbers and length headers, either file
// cut short) read to their end or fail with ETable and a message.
TEST_F(DBaseFuzzTest, DamagedFilesReadOrFailClearly) {
  std::mt19937 random(4154);
  const int runs = zeltest::LongOrShort(1000000, 200);
  // The seeds: a written file with memos, and dBase IV and FoxPro files
  // built here.
  {
    auto t = Writer("seed", {Col("Name", zel::ctString, 6), Col("Qty", zel::ctFloat, 0, 6, 2),
                             Col("Day", zel::ctDate), Col("Ok", zel::ctBoolean), Col("Note", zel::ctMemo)});
    const char* notes[] = {"", "rövid", "hosszabb jegyzet", ""};
    for (int r = 0; r < 4; ++r) {
      t->Append();
      t->SetFieldString(0, U("név" + std::to_string(r)));
      t->SetFieldString(1, U(std::to_string(r) + ".5"));
      t->SetFieldString(2, r % 2 ? u"01.02.2003" : u"");
      t->SetFieldString(3, r % 2 ? u"True" : u"");
      t->SetFieldString(4, U(r == 3 ? std::string(700, 'q') : notes[r]));
      t->Post();
    }
    t->Close();
  }
  struct Seed {
    std::string dbf, memo, memoName;
    size_t recordLength;
  };
  std::vector<Seed> seeds = {{ReadFile(dir_.File("seed.dbf")), ReadFile(dir_.File("seed.dbt")), "fz.dbt", 34}};
  for (MemoKind kind : {kDBase4, kFoxPro}) {
    std::vector<int> blocks;
    const std::vector<std::string> memos = {"egy", std::string(600, 'k'), "három"};
    const std::string memo = MemoImage(kind, memos, &blocks);
    std::vector<std::string> records;
    for (size_t i = 0; i < memos.size(); ++i)
      records.push_back(ReadRecord(i == 1 ? '*' : ' ', "n", "1", "20000101", 'T', std::to_string(blocks[i])));
    seeds.push_back({DbfImage(kind == kDBase4 ? 0x8B : 0xF5, kReadColumns, records), memo, kind == kDBase4 ? "fz.dbt" : "fz.fpt",
                     size_t(RecordLengthOf(kReadColumns))});
  }
  int refused = 0, read = 0;
  for (int run = 0; run < runs; ++run) {
    const Seed& seed = seeds[size_t(run) % seeds.size()];
    std::string dbf = seed.dbf, memo = seed.memo;
    const auto at = [&](const std::string& S) { return S.empty() ? size_t(0) : size_t(random() % S.size()); };
    const auto byte = [&] { return std::string(1, char(random() % 256)); };
    // Patches within the file only: an earlier mutation may have cut it.
    const auto patch = [](std::string& S, size_t At, const std::string& Bytes) {
      if (At + Bytes.size() <= S.size()) S.replace(At, Bytes.size(), Bytes);
    };
    const size_t headerLength = 32 * 5 + 33;  // where the seeds' records start
    for (int m = 1 + int(random() % 3); m > 0; --m) {
      switch (random() % 12) {
        case 0: patch(dbf, 0, std::string(1, "\x03\x83\x8B\xF5\x30"[random() % 5])); break;
        case 1: patch(dbf, 8, LE16(random() % 2 ? random() % 0x10000 : headerLength + random() % 64 - 32)); break;
        case 2: patch(dbf, 10, LE16(random() % 2 ? random() % 0x10000 : random() % 80)); break;
        case 3: patch(dbf, 32 + random() % (headerLength - 32), byte()); break;  // a descriptor byte
        case 4: patch(dbf, 32 + 32 * (random() % 6) + 16, byte()); break;        // a width
        case 5: patch(dbf, 32 + 32 * (random() % 6) + 17, byte()); break;        // decimals
        case 6:                                                                  // a deletion flag
          patch(dbf, headerLength + (random() % 4) * seed.recordLength, std::string(1, "* \x1A\0x"[random() % 5]));
          break;
        case 7: patch(dbf, at(dbf), byte()); break;  // any byte
        case 8: {                                    // a memo block number
          const std::string numbers[] = {"0", "1", "2", "99", "4294967295", "9999999999", "-1", " 1 2", "abc", ""};
          patch(dbf, headerLength + (random() % 4) * seed.recordLength + 23,
                Right(numbers[random() % std::size(numbers)], 10));
          break;
        }
        case 9:  // a memo length header
          patch(memo, 512 + 64 * (random() % 12) + 4,
                random() % 2 ? LE32(uint32_t(random())) : BE32(uint32_t(random() % 5000)));
          break;
        case 10: dbf.resize(at(dbf)); break;
        default: memo.resize(at(memo)); break;
      }
    }
    std::remove(dir_.File("fz.dbt").c_str());
    std::remove(dir_.File("fz.fpt").c_str());
    WriteFile(dir_.File("fz.dbf"), dbf);
    WriteFile(dir_.File(seed.memoName), memo);
    TDBaseTable t(fs_);
    t.SetTableName(u"fz");
    t.CharSet = run % 2 ? tcsAnsi : tcsOem;
    try {
      t.Open();
      int64_t rows = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        for (int32_t i = 0; i < t.ColumnCount(); ++i) {
          try {
            t.GetFieldString(i);
          } catch (const ETable& e) {
            // A damaged memo fails its row only.
            ASSERT_FALSE(e.Message().empty());
            ASSERT_TRUE(e.ErrorCode() == 112 || e.ErrorCode() == 31) << A(e.Message());
          }
        }
        ASSERT_LE(t.Position(), t.Size());
        ASSERT_LE(++rows, int64_t(dbf.size()));
      }
      ++read;
    } catch (const ETable& e) {
      ++refused;
      ASSERT_NE(A(e.Message()).find("Cannot open dBase file \"fz.dbf\"."), std::string::npos) << A(e.Message());
      ASSERT_TRUE(e.ErrorCode() == 200 || e.ErrorCode() == 134) << e.ErrorCode();
    }
    t.Close();
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(read, 0);
  std::printf("dBase fuzz: %d runs, %d read to the end, %d refused\n", runs, read, refused);
}

}  // namespace
