// Separated text and XML data packets as external tables: reading and
// writing through the host file system in a scratch directory, the files
// checked byte for byte and by outside readers (Python's csv module and
// ElementTree, xmllint).
//
// The fuzz tests run a short count in the suite; the long form (a million
// mutated files, twenty thousand written and read back) runs with
//   TMPDIR=/dev/shm ZEL_LONG_TESTS=1 ./engine_client_tests --gtest_filter='ExtTableFuzz*'
// (each run writes a small file: a memory-backed TMPDIR keeps it to minutes).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/client/ZelExtTable.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/ExtTableTestSupport.h"
#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// U and A convert between UTF-8 source text and the engine's String. Test data is written as UTF-8
// literals and compared as UTF-8 strings, so expectations stay readable, and the ANSI or OEM bytes
// appear only where a file's exact contents are checked.
String U(const std::string& Text) { return os::Utf8ToString(Text); }
std::string A(const String& Text) { return os::StringToUtf8(Text); }

std::string ReadBytes(const std::string& Path) {
  // Binary mode keeps CR LF pairs and byte 0 exactly as stored. A file that cannot be opened gives
  // an empty string, because the iterator starts at end of stream.
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteBytes(const std::string& Path, const std::string& Bytes) {
  // The temporary stream replaces any earlier file of that name and closes at the end of the
  // statement. That lets a later table open the file while the test runs.
  std::ofstream(Path, std::ios::binary) << Bytes;
}
bool Exists(const std::string& Path) { return std::ifstream(Path).good(); }

using clienttest::RunCommand;

// Each byte becomes two lowercase digits, high half first; for example "\xC5\x91" gives "c591".
// This matches Python's bytes.hex(), and a failed comparison shows control bytes as values.
std::string Hex(const std::string& Bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : Bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Rows as "hex|hex" lines, the form the Python snippets print.
std::string HexRows(const Rows& R) {
  std::string out;
  for (const auto& row : R) {
    // The bar goes only between fields, so {"a", "b"} gives "61|62" and {"", "x"} gives "|78". An
    // empty field is an empty run, the same as Python's '|'.join.
    for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + Hex(row[i]);
    out += "\n";
  }
  return out;
}

class ExtTableTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch directory and a host file system based on it. The process-wide
  // ANSI page is forced to 1250 so that conversions give the same bytes on any host.
  void SetUp() override {
    saved_ = os::AnsiCodePage();
    os::SetAnsiCodePage(os::kCodePage1250);
    fs_.SetBaseDirectory(dir_.Dir());
  }
  // Restoring the saved page keeps later tests from inheriting 1250.
  void TearDown() override { os::SetAnsiCodePage(saved_); }

  // Every row of a text file, read through a table.
  Rows ReadAll(TPlainTextTable& T, std::vector<std::string>* Names = nullptr) {
    // Rows come back as UTF-8. When Names is given, it is filled after Open, because the column
    // names (header row or the numbered Column1, Column2, ...) exist only once the file has been
    // opened.
    Rows rows;
    T.Open();
    if (Names)
      for (int32_t i = 0; i < T.ColumnCount(); ++i) Names->push_back(A(T.GetColumnName(i)));
    for (T.First(); !T.Eof(); T.Next()) {
      std::vector<std::string> row;
      // Fields up to ColumnCount always exist, and a short line reads "" for the missing ones, as
      // the padding case expects.
      for (int32_t i = 0; i < int32_t(T.ColumnCount()); ++i) row.push_back(A(T.GetFieldString(i)));
      // A longer line keeps its extra fields.
      for (int32_t i = T.ColumnCount();; ++i) {
        // The table offers no per-row field count. So indexes past ColumnCount are probed until
        // GetFieldString raises EListError, and that exception ends the probe rather than failing
        // the test.
        try {
          row.push_back(A(T.GetFieldString(i)));
        } catch (const EListError&) {
          break;
        }
      }
      rows.push_back(row);
    }
    // Close releases the exclusive hold on the file, so the next case can rewrite the same name.
    T.Close();
    return rows;
  }

  bool XmlLintAccepts(const std::string& Path) {
    // Status starts at -1, so the check fails unless the command's exit status is stored as 0.
    // --noout suppresses the document echo, and 2>&1 keeps xmllint's messages in the captured
    // output.
    int status = -1;
    RunCommand("xmllint --noout " + Path + " 2>&1", &status);
    return status == 0;
  }

  // dir_ is created before fs_ and the fixture's SetUp, so its path is ready when SetUp points fs_
  // at it.
  os::ScopedTempDir dir_;
  TKxOSFileSystem fs_;
  int saved_ = 0;
};

// ---- reading ----------------------------------------------------------------------------------------

struct ReadCase {
  // One file's bytes, the reader settings, and the expected names and rows. For the header case,
  // names and rows are left empty here and filled in by the test, because the file has to be
  // converted to the ANSI page first.
  const char* name;
  std::string bytes;
  char separator;
  char quote;
  TZelCharSet charSet;
  bool columnRow;
  std::vector<std::string> names;
  Rows rows;
};

TEST_F(ExtTableTest, ReadsTextFiles) {
  // Some cases are worth tracing. In "unquoted fields trimmed", "  x  ;" gives "x" and "", and
  // "\tz\x01" loses the tab and the byte 1 at its ends. The quoted " y " keeps its spaces. In
  // "text after a closing quote", "ab" is kept and cd is skipped up to the separator.
  const ReadCase cases[] = {
      {"quoted fields with separators and doubled quotes", "a;'b;c';'d''e'\r\n", ';', '\'', tcsAnsi, false,
       {"Column1", "Column2", "Column3"}, {{"a", "b;c", "d'e"}}},
      {"unquoted fields trimmed, quoted kept", "  x  ;\r\n' y ';\tz\x01\r\n", ';', '\'', tcsAnsi, false,
       {"Column1", "Column2"}, {{"x", ""}, {" y ", "z"}}},
      {"blank lines dropped, last line without end", "\r\n\na\r\n\r\n\r\nb\nc", ';', 0, tcsAnsi, false,
       {"Column1"}, {{"a"}, {"b"}, {"c"}}},
      {"quoted line breaks belong to the field", "\"l1\r\nl2\";x\r\n", ';', '"', tcsAnsi, false,
       {"Column1", "Column2"}, {{"l1\r\nl2", "x"}}},
      {"text after a closing quote is dropped", "\"ab\"cd;e\r\n", ';', '"', tcsAnsi, false,
       {"Column1", "Column2"}, {{"ab", "e"}}},
      {"short lines padded, long lines kept", "a;b;c\r\nd\r\ne;f;g;h\r\n", ';', 0, tcsAnsi, false,
       {"Column1", "Column2", "Column3"}, {{"a", "b", "c"}, {"d", "", ""}, {"e", "f", "g", "h"}}},
      {"a byte 0 reads as a space", std::string("a\0b;c", 5), ';', 0, tcsAnsi, false,
       {"Column1", "Column2"}, {{"a b", "c"}}},
      {"an unterminated quote runs to the end", "x;\"abc;def\r\nmore", ';', '"', tcsAnsi, false,
       {"Column1", "Column2"}, {{"x", "abc;def\r\nmore"}}},
      {"header row names the columns", "Név;Kor\r\nÉva;30\r\n", ';', 0, tcsAnsi, true, {}, {}},
      {"bytes above 127 in code page 1250", "\xC1rv\xEDzt\xFBr\xF5;\xE1\r\n", ';', 0, tcsAnsi, false,
       {"Column1", "Column2"}, {{"Árvíztűrő", "á"}}},
      {"bytes above 127 in code page 850", "Kov\xA0" "cs \x90va;\x94\x81\r\n", ';', 0, tcsOem, false,
       {"Column1", "Column2"}, {{"Kovács Éva", "öü"}}},
      {"an empty file has no rows", "", ';', 0, tcsAnsi, false, {}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.bytes;
    std::vector<std::string> wantNames = c.names;
    Rows wantRows = c.rows;
    // The expected values are set apart from the literal: the test feeds the reader the converted
    // bytes but expects the UTF-8 text back.
    if (c.columnRow) {
      // Stored in the ANSI page.
      bytes = os::StringToAnsi(U(c.bytes));
      wantNames = {"Név", "Kor"};
      wantRows = {{"Éva", "30"}};
    }
    // Each case overwrites in.txt. This works only because ReadAll closed the previous case's
    // table.
    WriteBytes(dir_.File("in.txt"), bytes);
    TPlainTextTable t(fs_);
    t.SetTableName(u"in");  // ".txt" added, resolved against the base directory
    t.Separator = c.separator;
    t.Quote = c.quote;
    t.CharSet = c.charSet;
    t.ColumnRow = c.columnRow;
    std::vector<std::string> names;
    EXPECT_EQ(ReadAll(t, &names), wantRows);
    EXPECT_EQ(names, wantNames);
    // After the table is opened and closed, the name reports the extension it was given.
    EXPECT_EQ(A(t.TableName()), "in.txt");
  }
}

TEST_F(ExtTableTest, SizeAndPositionCountBytes) {
  // The file is 11 bytes: "ab;c\r\n" takes 6 and "d;e\r\n" takes 5.
  WriteBytes(dir_.File("p.txt"), "ab;c\r\nd;e\r\n");
  TPlainTextTable t(fs_);
  t.SetTableName(u"p.txt");
  t.Separator = ';';
  t.Open();
  EXPECT_EQ(t.Size(), 11);
  t.First();
  // Position is the byte offset just past the current row, line end included: 6 after the first
  // row, 11 after the second. Eof turns true only on the Next that finds no row.
  EXPECT_EQ(t.Position(), 6);
  t.Next();
  EXPECT_EQ(t.Position(), 11);
  EXPECT_FALSE(t.Eof());
  t.Next();
  EXPECT_TRUE(t.Eof());
  // Reading never learns types or widths.
  EXPECT_THROW(t.GetColumnType(0), EListError);
  EXPECT_THROW(t.GetColumnWidth(0), EListError);
  t.First();  // rewinds
  // After rewinding, the first row is current again and its fields read anew.
  EXPECT_EQ(A(t.GetFieldString(0)), "ab");
  t.Close();
}

// The reader takes the file in chunks: every construct must read the same
// wherever a chunk ends inside it. Each case is shifted so that the chunk
// boundary falls before each of its bytes in turn.
TEST_F(ExtTableTest, ConstructsReadTheSameAcrossChunkBoundaries) {
  // A construct's bytes and its expected rows. The column count comes from the first line, so a
  // shorter later line is padded with "", as in {"z", ""}.
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };
  const Case cases[] = {
      {"doubled quote", "\"ab\"\"cd\";e\r\n", {{"ab\"cd", "e"}}},
      {"closing quote then separator", "\"ab\";\"\"\r\nz\r\n", {{"ab", ""}, {"z", ""}}},
      {"line break inside quotes", "\"a\r\nb\";c\r\n", {{"a\r\nb", "c"}}},
      {"CR LF line end", "ab;cd\r\nef;gh\r\n", {{"ab", "cd"}, {"ef", "gh"}}},
      {"LF line end and blank lines", "ab;cd\n\n\r\nef\n", {{"ab", "cd"}, {"ef", ""}}},
      {"trimmed field", "  ab  ;  cd  \r\n", {{"ab", "cd"}}},
      {"text after the closing quote", "\"ab\"xyz;c\r\n", {{"ab", "c"}}},
      {"last line without end", "ab;\"c\"\"d\"", {{"ab", "c\"d"}}},
      {"unclosed quote at the end", "ab;\"c\r\nd", {{"ab", "c\r\nd"}}},
      {"doubled quote at the very end", "ab;\"c\"\"", {{"ab", "c\""}}},
  };
  // The test depends on kReadChunk being at least as long as every construct. Otherwise chunk -
  // cut below would wrap around.
  const size_t chunk = TTextFileParser::kReadChunk;
  for (const Case& c : cases) {
    // cut runs from 0 through the construct's length inclusive. With chunk - cut newlines in
    // front, the construct starts at offset chunk - cut, so the first chunk ends just before its
    // byte number cut. For example, cut 0 starts it exactly at the second chunk, and the last cut
    // puts all of it in the first chunk.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut before byte " + std::to_string(cut));
      // Blank lines (which carry no row) fill the file up to the construct.
      const std::string bytes = std::string(chunk - cut, '\n') + c.bytes;
      WriteBytes(dir_.File("b.txt"), bytes);
      TPlainTextTable t(fs_);
      t.SetTableName(u"b.txt");
      t.Separator = ';';
      t.Quote = '"';
      // ReadAll opens and closes the table, so each cut reads a fresh file.
      EXPECT_EQ(ReadAll(t), c.rows);
    }
  }
}

// A file of many chunks: fields longer than a chunk, and the position
// and line numbers counted across every refill.
TEST_F(ExtTableTest, LargeFilesReadWhole) {
  const size_t chunk = TTextFileParser::kReadChunk;
  // The field is longer than two chunks, so reading it must keep growing one field across several
  // refills.
  const std::string longField(chunk * 2 + 17, 'q');
  std::string bytes;
  Rows want;
  // Each row takes two physical lines, because the quoted second field holds a CR LF. Rows 7, 1007
  // and 2007 carry the long field.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    // For i = 3 the bytes are 3;"x""3 CR LF 3";3 CR LF, which read as {"3", "x\"3\r\n3", "3"}.
    bytes += n + ";\"x\"\"" + n + "\r\n" + n + "\";" + (i % 1000 == 7 ? longField : n) + "\r\n";
    want.push_back({n, "x\"" + n + "\r\n" + n, i % 1000 == 7 ? longField : n});
  }
  bytes += "bad;\"field";  // one line too long for the limit below, far past the first chunk
  bytes += std::string(chunk, 'w');
  // The quote is never closed, so the field runs to the end of the file as "field" plus the w's.
  // The third column is padded with "".
  want.push_back({"bad", "field" + std::string(chunk, 'w'), ""});
  WriteBytes(dir_.File("big.txt"), bytes);
  TPlainTextTable t(fs_);
  t.SetTableName(u"big.txt");
  t.Separator = ';';
  t.Quote = '"';
  Rows rows;
  t.Open();
  // Size is the file's length in bytes, known at Open before any row is read.
  EXPECT_EQ(t.Size(), int64_t(bytes.size()));
  for (t.First(); !t.Eof(); t.Next()) {
    rows.push_back({});
    for (int32_t i = 0; i < t.ColumnCount(); ++i) rows.back().push_back(A(t.GetFieldString(i)));
    // The final row ends at the last byte, so once it is current, Position has reached Size.
    if (rows.size() == want.size()) EXPECT_EQ(t.Position(), t.Size());
  }
  t.Close();
  EXPECT_EQ(rows, want);
  // The same file with a field limit below the long field: the failing
  // line is named by its physical line (each row above takes two).
  t.MaxFieldBytes = int64_t(chunk);
  t.Open();
  try {
    for (t.First(); !t.Eof(); t.Next()) {
    }
    ADD_FAILURE() << "no error";
  } catch (const ETable& e) {
    EXPECT_NE(A(e.Message()).find("Line 15 "), std::string::npos) << A(e.Message());
  }
  t.Close();
}

TEST_F(ExtTableTest, LinesPastTheLimitsFailNamingTheLine) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t maxField;
    int rowsBefore;
  };
  // kMaxLineFields separators make kMaxLineFields + 1 fields. The mostFields line below, with one
  // separator fewer plus "x", has exactly kMaxLineFields fields.
  const std::string manyFields(size_t(TTextFileParser::kMaxLineFields), ';');  // one field too many
  const std::string mostFields(size_t(TTextFileParser::kMaxLineFields) - 1, ';');
  const Case cases[] = {
      {"a field over the limit", "ab\r\ncdefgh\r\nij\r\n", 4, 1},
      {"a quoted field over the limit", "ab\r\n\"c\r\n\r\ndefgh\"\r\n", 4, 1},
      {"a line with too many fields", "a\r\n" + manyFields + "\r\n", 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir_.File("l.txt"), c.bytes);
    TPlainTextTable t(fs_);
    t.SetTableName(u"l.txt");
    t.Separator = ';';
    t.Quote = '"';
    t.MaxFieldBytes = c.maxField;
    t.Open();
    int rows = 0;
    try {
      // The exception comes out of Next, so rows has counted only the rows read before the failing
      // line.
      for (t.First(); !t.Eof(); t.Next()) ++rows;
      ADD_FAILURE() << "no error";
    } catch (const ETable& e) {
      EXPECT_NE(A(e.Message()).find("Line 2 "), std::string::npos) << A(e.Message());
      EXPECT_EQ(e.ErrorCode(), 255);
    }
    EXPECT_EQ(rows, c.rowsBefore);
    t.Close();
  }
  // The most fields a line may have still read.
  WriteBytes(dir_.File("m.txt"), mostFields + "x\r\n");
  TPlainTextTable t(fs_);
  t.SetTableName(u"m.txt");
  t.Separator = ';';
  // at(0) also fails the test if the line gave no row at all.
  EXPECT_EQ(ReadAll(t).at(0).size(), size_t(TTextFileParser::kMaxLineFields));
}

TEST_F(ExtTableTest, RefusesSeparatorsAFileCannotBeReadWith) {
  struct Case {
    char separator, quote;
  };
  // The separator 0, a separator equal to the quote, and a CR or LF as either character are each
  // tried for reading and for writing.
  const Case cases[] = {{0, 0}, {';', ';'}, {'\n', 0}, {'\r', '"'}, {';', '\n'}, {';', '\r'}};
  for (const Case& c : cases) {
    for (bool writing : {false, true}) {
      SCOPED_TRACE(std::to_string(int(c.separator)) + "/" + std::to_string(int(c.quote)) + (writing ? " w" : " r"));
      WriteBytes(dir_.File("r.txt"), "a;b\r\n");
      TPlainTextTable t(fs_);
      t.SetTableName(u"r");
      t.SetWriting(writing);
      t.Separator = c.separator;
      t.Quote = c.quote;
      t.AddColumn(u"A", zel::ctString, 10);
      // Open refuses the settings before touching the file. The unchanged bytes show that the
      // writing pass did not truncate r.txt either.
      EXPECT_THROW(t.Open(), ETextFileParser);
      EXPECT_EQ(ReadBytes(dir_.File("r.txt")), "a;b\r\n");  // not replaced
    }
  }
  // The parser is used directly here to check the exact text that SetSeparator raises.
  TTextFileParser parser(0, fs_);
  try {
    parser.SetSeparator(0);
    ADD_FAILURE();
  } catch (const ETextFileParser& e) {
    EXPECT_EQ(A(e.Message()), "Null-character is not allowed as a separator");
  }
}

TEST_F(ExtTableTest, MissingOrLockedFilesRaiseTheFileSystemsError) {
  TPlainTextTable t(fs_);
  t.SetTableName(u"none.txt");
  t.Separator = ';';
  // The error type comes from the file system, not from the table.
  EXPECT_THROW(t.Open(), EKxFileNotFoundError);
  // An open file is held exclusively.
  WriteBytes(dir_.File("held.txt"), "a\r\n");
  TPlainTextTable first(fs_), second(fs_);
  for (TPlainTextTable* x : {&first, &second}) {
    x->SetTableName(u"held.txt");
    x->Separator = ';';
  }
  // first holds held.txt for the rest of the test, so both a second reader and a writer are turned
  // away.
  first.Open();
  EXPECT_THROW(second.Open(), EStreamError);
  // Nor can a writer replace it while it is read.
  TPlainTextTable writer(fs_);
  writer.SetTableName(u"held.txt");
  writer.SetWriting(true);
  writer.Separator = ';';
  writer.AddColumn(u"A", zel::ctString, 10);
  EXPECT_THROW(writer.Open(), EStreamError);
  // The writer's failed Open left the contents in place.
  EXPECT_EQ(ReadBytes(dir_.File("held.txt")), "a\r\n");
  first.Close();
  // After first closes, the same second table that failed before opens normally.
  EXPECT_NO_THROW(second.Open());
}

TEST_F(ExtTableTest, TheBaseTableIsAbstract) {
  // The base table keeps its name, but every data operation raises EAbstractError. The reading and
  // writing behaviour tested elsewhere therefore comes from the derived tables.
  TExternalTable t;
  t.SetTableName(u"x");
  EXPECT_EQ(A(t.TableName()), "x");
  EXPECT_THROW(t.ColumnCount(), EAbstractError);
  EXPECT_THROW(t.Open(), EAbstractError);
  EXPECT_THROW(t.Eof(), EAbstractError);
  EXPECT_THROW(t.AddColumn(u"a", 1, 1), EAbstractError);
}

// ---- writing ----------------------------------------------------------------------------------------

struct WriteCase {
  // The expected bytes are compared exactly, line ends included.
  const char* name;
  char separator;
  char quote;
  TZelCharSet charSet;
  bool columnRow;
  std::vector<std::string> names;
  Rows rows;
  std::string bytes;
};

TEST_F(ExtTableTest, WritesTextFiles) {
  // In the first case, with a quote character, each non-empty field is quoted and a quote inside
  // is doubled, so "2'x" becomes '2''x'. An empty field is written as nothing. Without a quote
  // character, an all-empty row is just its separators, ";;". The code-page cases expect the
  // page's single-byte codes, so the encoding is checked byte for byte too.
  const WriteCase cases[] = {
      {"quoting and doubling, empty fields", ',', '\'', tcsAnsi, false, {"A", "B", "C"}, {{"abc", "", "2'x"}},
       "'abc',,'2''x'\r\n"},
      {"no quote character", ';', 0, tcsAnsi, false, {"A", "B", "C"}, {{"a", "", "b"}, {"", "", ""}},
       "a;;b\r\n;;\r\n"},
      {"header row", ';', '"', tcsAnsi, true, {"N1", "N2"}, {{"x", "y\"z"}}, "\"N1\";\"N2\"\r\n\"x\";\"y\"\"z\"\r\n"},
      {"Hungarian text in code page 1250", ';', 0, tcsAnsi, true, {"Név"}, {{"Árvíztűrő tükörfúrógép"}},
       "N\xE9v\r\n\xC1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p\r\n"},
      {"Hungarian text in code page 850", ';', 0, tcsOem, true, {"Név"}, {{"Kovács Éva öü"}},
       "N\x82v\r\nKov\xA0" "cs \x90va \x94\x81\r\n"},
      // Rows reach the file at the close: a header with no rows still does.
      {"header row and no rows", ';', '"', tcsAnsi, true, {"N1", "N2"}, {}, "\"N1\";\"N2\"\r\n"},
      {"no header and no rows", ';', '"', tcsAnsi, false, {"N1", "N2"}, {}, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old out.txt is removed so Exists checks this case's own output. In the last case, Open
    // and Close alone still make an empty file.
    std::remove(dir_.File("out.txt").c_str());
    TPlainTextTable t(fs_);
    // An absolute path without an extension is given here, and ".txt" is still added.
    t.SetTableName(U(dir_.File("out")));
    t.SetWriting(true);
    t.Separator = c.separator;
    t.Quote = c.quote;
    t.CharSet = c.charSet;
    t.ColumnRow = c.columnRow;
    for (const std::string& n : c.names) t.AddColumn(U(n), zel::ctString, 40);
    t.Open();
    for (const auto& row : c.rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.SetFieldString(int32_t(i), U(row[i]));
      t.Post();
    }
    t.Close();
    EXPECT_TRUE(Exists(dir_.File("out.txt")));
    // The comparison is in hex, so a mismatch prints byte values rather than unreadable text.
    EXPECT_EQ(Hex(ReadBytes(dir_.File("out.txt"))), Hex(c.bytes));
  }
}

TEST_F(ExtTableTest, RefusedRowsLeaveNoTrace) {
  struct Case {
    const char* name;
    char quote;
    TZelCharSet charSet;
    std::string field;
    std::string inMessage;
  };
  // A character the chosen page cannot encode is refused, and the message names its code point.
  // Without a quote character, a separator, LF or CR inside a field could not be told from
  // structure, and the message mentions "separator". Every message also names the column.
  const Case cases[] = {
      {"ő has no place in code page 850", '"', tcsOem, "Árvíztűrő", "U+0171"},
      {"a character outside the page", '"', tcsAnsi, "ab\xE2\x9C\x93", "U+2713"},
      {"a separator without quotes", 0, tcsAnsi, "a;b", "separator"},
      {"a line feed without quotes", 0, tcsAnsi, "a\nb", "separator"},
      {"a carriage return without quotes", 0, tcsAnsi, "a\rb", "separator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPlainTextTable t(fs_);
    t.SetTableName(u"ref.txt");
    t.SetWriting(true);
    t.Separator = ';';
    t.Quote = c.quote;
    t.CharSet = c.charSet;
    t.AddColumn(u"First", zel::ctString, 40);
    t.AddColumn(u"Second", zel::ctString, 40);
    t.Open();
    const auto row = [&](const std::string& a, const std::string& b) {
      t.Append();
      t.SetFieldString(0, U(a));
      t.SetFieldString(1, U(b));
      t.Post();
    };
    row("1", "ok");
    bool refused = false;
    try {
      row("2", c.field);
    } catch (const ETable& e) {
      refused = true;
      EXPECT_NE(A(e.Message()).find("\"Second\""), std::string::npos) << A(e.Message());
      EXPECT_NE(A(e.Message()).find(c.inMessage), std::string::npos) << A(e.Message());
    }
    // The table keeps taking rows after a refused Post.
    row("3", "ok");
    t.Close();
    // q is empty when no quote character is set, so one expected form covers both settings.
    const std::string q = c.quote ? "\"" : "";
    EXPECT_TRUE(refused);
    // Only rows 1 and 3 reach the file. Post checked the whole refused row before any of it was
    // kept.
    EXPECT_EQ(ReadBytes(dir_.File("ref.txt")), q + "1" + q + ";" + q + "ok" + q + "\r\n" + q + "3" + q + ";" + q + "ok" +
                                                   q + "\r\n");
  }
  // A header that cannot be written is refused before the file is made.
  TPlainTextTable t(fs_);
  // This header name is one the OEM page cannot carry. Open must raise before creating the file,
  // which the Exists check confirms.
  t.SetTableName(u"hdr.txt");
  t.SetWriting(true);
  t.Separator = ';';
  t.CharSet = tcsOem;
  t.ColumnRow = true;
  t.AddColumn(u"Tűz", zel::ctString, 10);
  EXPECT_THROW(t.Open(), ETable);
  EXPECT_FALSE(Exists(dir_.File("hdr.txt")));
}

// Host files that take only so many more bytes: the write that crosses the
// budget is cut short, as on a full disk, and later ones fail outright.
class ShortOfSpaceFileSystem : public TKxOSFileSystem {
 public:
  // This is the number of bytes the host still accepts. INT64_MAX never runs out within these
  // tests.
  int64_t Budget = INT64_MAX;
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
    // Once the budget is spent, each write fails with the disk-full code set, as a full disk
    // would.
    if (Budget <= 0) {
      SetLastError(zel::kErrorDiskFull);
      return -1;
    }
    // The count is clamped to what is left. With Budget 7 and a 60-byte write, 7 bytes are
    // written, 7 is returned and the budget drops to 0, so the caller sees a short write.
    const int32_t n = int32_t(std::min<int64_t>(Count, Budget));
    const int32_t written = TKxOSFileSystem::FileWrite(Handle, Buffer, n, Position);
    // Only bytes actually written come off the budget, so a failed base write leaves it unchanged.
    if (written > 0) Budget -= written;
    return written;
  }
};

// Rows reach the file at Flush and Close, in one write each. A write that
// fails part way leaves nothing of its rows in the file; they stay gathered
// and go out behind the last whole write once the host takes them. A close
// whose write fails raises after closing the file.
TEST_F(ExtTableTest, AFailedWriteLeavesNoPartOfTheRow) {
  // The short-of-space file system is used only for the tables under test. The probe and the final
  // exclusive open use the ordinary fs_.
  ShortOfSpaceFileSystem fs;
  fs.SetBaseDirectory(dir_.Dir());
  const auto row = [&](TFileTable& T, const char16_t* a, const char16_t* b) {
    T.Append();
    T.SetFieldString(0, a);
    T.SetFieldString(1, b);
    T.Post();
  };
  const auto open = [&](TFileTable& T) {
    T.SetWriting(true);
    T.AddColumn(u"A", zel::ctString, 40);
    T.AddColumn(u"B", zel::ctString, 40);
    T.Open();
  };
  // Row 1 is flushed while space is unlimited. Then the budget allows 7 bytes, too few for row 2,
  // and the Flush raises.
  const auto writeRows = [&](TFileTable& T, const std::string& File, const std::string& FirstRowOnly) {
    open(T);
    row(T, u"1", u"first");
    T.Flush();
    fs.Budget = 7;
    row(T, u"2", u"second row, too long for the disk");
    EXPECT_THROW(T.Flush(), EStreamError);
    // The file still ends after row 1: none of the 7 bytes the short write took remain.
    EXPECT_EQ(ReadBytes(dir_.File(File)), FirstRowOnly);
    // With space restored, row 2 is still gathered. It goes out ahead of row 3 in the single write
    // that Close makes, as the full file below shows.
    fs.Budget = INT64_MAX;
    row(T, u"3", u"third");
    T.Close();
  };
  TPlainTextTable text(fs);
  text.SetTableName(u"full.txt");
  text.Separator = ';';
  text.Quote = '"';
  writeRows(text, "full.txt", "\"1\";\"first\"\r\n");
  EXPECT_EQ(ReadBytes(dir_.File("full.txt")),
            "\"1\";\"first\"\r\n\"2\";\"second row, too long for the disk\"\r\n\"3\";\"third\"\r\n");

  TXmlTable xml(fs);
  xml.SetTableName(u"full.xml");
  std::string head;
  {
    // A one-row packet with the same columns, written on unlimited space, shows the bytes up to
    // the end of row 1, which is everything before the closing ROWDATA tag. That is what full.xml
    // must hold after the failed flush.
    TXmlTable probe(fs_);
    probe.SetTableName(u"probe.xml");
    open(probe);
    row(probe, u"1", u"first");
    probe.Close();
    head = ReadBytes(dir_.File("probe.xml"));
    head.resize(head.find("  </ROWDATA>"));
  }
  writeRows(xml, "full.xml", head);
  const std::string packet = ReadBytes(dir_.File("full.xml"));
  EXPECT_NE(packet.find("A=\"2\""), std::string::npos) << packet;
  // Row 3 comes last, followed directly by the closing tags, so the late rows kept their order and
  // the packet was completed.
  EXPECT_NE(packet.find("\r\n    <ROW RowState=\"4\" A=\"3\" B=\"third\" />\r\n  </ROWDATA>"), std::string::npos)
      << packet;
  EXPECT_TRUE(XmlLintAccepts(dir_.File("full.xml")));

  // A close that cannot write: raised, the file closed with its whole rows.
  struct Case {
    const char* what;
    TFileTable* table;
    const char16_t* name;
  };
  TPlainTextTable text2(fs);
  text2.Separator = ';';
  TXmlTable xml2(fs);
  for (const Case& c : {Case{"text", &text2, u"close.txt"}, Case{"xml", &xml2, u"close.xml"}}) {
    SCOPED_TRACE(c.what);
    c.table->SetTableName(c.name);
    open(*c.table);
    row(*c.table, u"1", u"first");
    // The bytes on disk after this flush are what must survive the failed close.
    c.table->Flush();
    const std::string flushed = ReadBytes(dir_.File(os::StringToUtf8(c.name)));
    row(*c.table, u"2", u"second");
    // Three bytes cannot hold row 2, so the one write that Close makes is cut short. Close raises,
    // yet the file keeps only its flushed rows.
    fs.Budget = 3;
    EXPECT_THROW(c.table->Close(), EStreamError);
    fs.Budget = INT64_MAX;
    EXPECT_EQ(ReadBytes(dir_.File(os::StringToUtf8(c.name))), flushed);
    // A second Close does not raise. Opening the file exclusively on the ordinary file system then
    // succeeds only if no handle to it remains.
    EXPECT_NO_THROW(c.table->Close());
    // Closed: nothing holds the file.
    EXPECT_NO_THROW(TKxFileSystemStream(c.name, fs_, fmOpenRead | fmShareExclusive));
  }
}

TEST_F(ExtTableTest, PostAndAppendNeedWritingMode) {
  WriteBytes(dir_.File("w.txt"), "a\r\n");
  TPlainTextTable t(fs_);
  t.SetTableName(u"w.txt");
  t.Separator = ';';
  // The table is open for reading, so Append and Post are both refused.
  t.Open();
  try {
    t.Append();
    ADD_FAILURE();
  } catch (const ETable& e) {
    EXPECT_EQ(A(e.Message()), "Must be in writing mode to append");
    // This error carries code 0, unlike the limit errors, which the reading test checks for 255.
    EXPECT_EQ(e.ErrorCode(), 0);
  }
  EXPECT_THROW(t.Post(), ETable);
}

TEST_F(ExtTableTest, PythonCsvReadsWhatIsWritten) {
  // The first row is plain data, since ColumnRow is off. The rows include quotes, the separator, a
  // CR LF pair and a lone LF inside fields, an empty field, and a decimal comma.
  const Rows rows = {{"Név", "Megjegyzés", "Szám"},
                     {"Árvíztűrő", "két\r\nsoros", "12"},
                     {"\"idézet\"", "a;b", ""},
                     {"", "x\ny", "-3,5"}};
  TPlainTextTable t(fs_);
  t.SetTableName(u"py.txt");
  t.SetWriting(true);
  t.Separator = ';';
  t.Quote = '"';
  for (size_t i = 0; i < 3; ++i) t.AddColumn(U("c" + std::to_string(i)), zel::ctString, 40);
  t.Open();
  // The support helper appends and posts each row in order.
  exttabletest::WriteRows(t, rows);
  t.Close();
  int status = -1;
  // Python's csv module reads the file as cp1250, and newline='' keeps line breaks inside quoted
  // fields. The quote character reaches Python as a plain double quote through the C++ and shell
  // escaping. Each row prints as UTF-8 hex joined by bars, the same form as HexRows.
  const std::string out = RunCommand(
      "/usr/bin/python3 -c \"import csv,sys\n"
      "for r in csv.reader(open(sys.argv[1], encoding='cp1250', newline=''), delimiter=';', quotechar='\\\"'):\n"
      "  print('|'.join(f.encode('utf-8').hex() for f in r))\" " +
          dir_.File("py.txt"),
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, HexRows(rows));
  // And the table reads its own file back the same.
  TPlainTextTable back(fs_);
  // With the same separator and quote, the table reads every value back unchanged, embedded line
  // breaks included.
  back.SetTableName(u"py.txt");
  back.Separator = ';';
  back.Quote = '"';
  EXPECT_EQ(ReadAll(back), rows);
}

// ---- XML data packets -------------------------------------------------------------------------------

struct XmlColumn {
  // The name, type code and width, passed to AddColumn unchanged.
  const char* name;
  int16_t type;
  int32_t width;
};

// One column of each type. The golden packet shows how each is mapped. SmallInt and Byte both
// become i2, Enum becomes a 40-wide string whatever width is given, memos become bin.hex Text, the
// relation gets an empty fieldtype, and the GUID column is left out.
const XmlColumn kAllTypes[] = {
    {"S", zel::ctString, 20},   {"SI", zel::ctSmallInt, 2}, {"F", zel::ctFloat, 8},    {"BY", zel::ctByte, 1},
    {"B", zel::ctBoolean, 1},   {"D", zel::ctDate, 4},      {"M", zel::ctMemo, 4},     {"E", zel::ctEnum, 1},
    {"ID", zel::ctRecordId, 4}, {"L", zel::ctLink, 4},      {"BL", zel::ctBlob, 4},    {"R", zel::ctRelation, 4},
    {"T", zel::ctTime, 4},      {"I", zel::ctInteger, 4},   {"TS", zel::ctTimeStamp, 8}, {"WS", zel::ctWideString, 30},
    {"WM", zel::ctWideMemo, 4}, {"BI", zel::ctBigInt, 8},   {"G", zel::ctGuid, 16},
};

class XmlTableTest : public ExtTableTest {
 protected:
  // A packet of the columns with the rows, written to name.xml; false when
  // a row was refused (the rest still written).
  bool WritePacket(const std::string& Name, const std::vector<XmlColumn>& Columns, const Rows& R,
                   const std::string& Comment = std::string()) {
    // The name is given without an extension, and ".xml" is added.
    TXmlTable t(fs_);
    t.SetTableName(U(Name));
    t.SetWriting(true);
    // The comment becomes an XML comment ahead of DATAPACKET.
    t.Comment = U(Comment);
    for (const XmlColumn& c : Columns) t.AddColumn(U(c.name), c.type, c.width);
    t.Open();
    bool all = true;
    for (const auto& row : R) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.SetFieldString(int32_t(i), U(row[i]));
      // Post sits in its own try so that a refused row does not stop the rows after it.
      try {
        t.Post();
      } catch (const ETable&) {
        all = false;
      }
    }
    t.Close();
    return all;
  }
  // Each ROW's attributes (RowState left out) as "name=hex" joined by "|".
  std::string PythonRows(const std::string& Path) {
    // The comparison relies on ElementTree keeping attributes in document order.
    return RunCommand(
        "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as ET\n"
        "for r in ET.parse(sys.argv[1]).getroot().iter('ROW'):\n"
        "  print('|'.join(k + '=' + v.encode('utf-8').hex() for k, v in r.attrib.items() if k != 'RowState'))\" " +
        Path);
  }
};

TEST_F(XmlTableTest, GoldenPacketWithEveryColumnType) {
  const std::vector<XmlColumn> columns(std::begin(kAllTypes), std::end(kAllTypes));
  // The input uses a decimal comma, words for booleans, and day.month.year dates. The packet
  // writes them as 3.5, FALSE and TRUE, and year-first dates without separators. Times gain their
  // seconds and milliseconds. L, BL and R come out empty whatever value they were given.
  const Rows rows = {{"a\"b<c>&d", "12", "3,5", "7", "False", "24.12.2013", "memo", "Red", "5", "9", "xx", "yy",
                      "12:30", "42", "24.12.2013 10:11:12.345", "ő", "l1\r\nl2\tz", "1234567890123", "{guid}"},
                     {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
                     {"x", "", "", "", "True", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}};
  // "--" is not allowed inside an XML comment. The golden text shows each "--" split into "- -",
  // markup characters written as entities, and a space at each end so the final dash cannot touch
  // the closing "-->".
  ASSERT_TRUE(WritePacket(dir_.File("all"), columns, rows, "Export -- of <all> & \"types\" -"));
  // WM's CR, LF and tab go out as character references. A literal one would be turned into a space
  // by XML attribute-value normalization. An empty value is still written as an empty attribute.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<!-- Export - - of &lt;all&gt; &amp; &quot;types&quot; - -->\r\n"
      "<DATAPACKET Version=\"2.0\">\r\n"
      "  <METADATA>\r\n"
      "    <FIELDS>\r\n"
      "      <FIELD attrname=\"S\" fieldtype=\"string\" WIDTH=\"20\" />\r\n"
      "      <FIELD attrname=\"SI\" fieldtype=\"i2\" />\r\n"
      "      <FIELD attrname=\"F\" fieldtype=\"r8\" />\r\n"
      "      <FIELD attrname=\"BY\" fieldtype=\"i2\" />\r\n"
      "      <FIELD attrname=\"B\" fieldtype=\"boolean\" />\r\n"
      "      <FIELD attrname=\"D\" fieldtype=\"date\" />\r\n"
      "      <FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\r\n"
      "      <FIELD attrname=\"E\" fieldtype=\"string\" WIDTH=\"40\" />\r\n"
      "      <FIELD attrname=\"ID\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"L\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"BL\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\" />\r\n"
      "      <FIELD attrname=\"R\" fieldtype=\"\" />\r\n"
      "      <FIELD attrname=\"T\" fieldtype=\"time\" />\r\n"
      "      <FIELD attrname=\"I\" fieldtype=\"i4\" />\r\n"
      "      <FIELD attrname=\"TS\" fieldtype=\"dateTime\" />\r\n"
      "      <FIELD attrname=\"WS\" fieldtype=\"string\" WIDTH=\"30\" />\r\n"
      "      <FIELD attrname=\"WM\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\" />\r\n"
      "      <FIELD attrname=\"BI\" fieldtype=\"i8\" />\r\n"
      "    </FIELDS>\r\n"
      "  </METADATA>\r\n"
      "  <ROWDATA>\r\n"
      "    <ROW RowState=\"4\" S=\"a&quot;b&lt;c&gt;&amp;d\" SI=\"12\" F=\"3.5\" BY=\"7\" B=\"FALSE\" D=\"20131224\" "
      "M=\"memo\" E=\"Red\" ID=\"5\" L=\"\" BL=\"\" R=\"\" T=\"12:30:00000\" I=\"42\" "
      "TS=\"20131224T10:11:12345\" WS=\"\xC5\x91\" WM=\"l1&#13;&#10;l2&#9;z\" BI=\"1234567890123\" />\r\n"
      "    <ROW RowState=\"4\" S=\"\" SI=\"\" F=\"\" BY=\"\" B=\"\" D=\"\" M=\"\" E=\"\" ID=\"\" L=\"\" BL=\"\" R=\"\" "
      "T=\"\" I=\"\" TS=\"\" WS=\"\" WM=\"\" BI=\"\" />\r\n"
      "    <ROW RowState=\"4\" S=\"x\" SI=\"\" F=\"\" BY=\"\" B=\"TRUE\" D=\"\" M=\"\" E=\"\" ID=\"\" L=\"\" BL=\"\" "
      "R=\"\" T=\"\" I=\"\" TS=\"\" WS=\"\" WM=\"\" BI=\"\" />\r\n"
      "  </ROWDATA>\r\n"
      "</DATAPACKET>\r\n";
  EXPECT_EQ(ReadBytes(dir_.File("all.xml")), want);
  EXPECT_TRUE(XmlLintAccepts(dir_.File("all.xml")));
  // Python reads each value back as the rules say: type 21 is absent.
  const std::string first = "S=" + Hex("a\"b<c>&d") + "|SI=" + Hex("12") + "|F=" + Hex("3.5") + "|BY=" + Hex("7") +
                            "|B=" + Hex("FALSE") + "|D=" + Hex("20131224") + "|M=" + Hex("memo") + "|E=" + Hex("Red") +
                            "|ID=" + Hex("5") + "|L=|BL=|R=|T=" + Hex("12:30:00000") + "|I=" + Hex("42") +
                            "|TS=" + Hex("20131224T10:11:12345") + "|WS=" + Hex("ő") + "|WM=" + Hex("l1\r\nl2\tz") +
                            "|BI=" + Hex("1234567890123");
  const std::string out = PythonRows(dir_.File("all.xml"));
  // Only the first row is compared. The all-empty rows are covered by the byte comparison above.
  EXPECT_EQ(out.substr(0, out.find('\n')), first);
}

TEST_F(XmlTableTest, RefusedColumnNamesLeaveNoFile) {
  // These are names XML cannot use as an attribute (a leading digit, a space, a colon, empty,
  // "&"), plus "xmlns", "RowState" (which every ROW already carries), and "dup", which repeats the
  // first column.
  const char* bad[] = {"1abc", "a b", "RowState", "x:y", "", "a&b", "xmlns", "dup"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    TXmlTable t(fs_);
    t.SetTableName(u"bad");
    t.SetWriting(true);
    t.AddColumn(u"dup", zel::ctString, 10);
    t.AddColumn(U(name), zel::ctInteger, 4);
    try {
      t.Open();
      ADD_FAILURE() << "opened";
    } catch (const ETable& e) {
      EXPECT_NE(A(e.Message()).find("column name"), std::string::npos);
    }
    // Each name is refused at Open, before the file exists.
    EXPECT_FALSE(Exists(dir_.File("bad.xml")));
  }
  // A GUID column is left out, so its name does not matter; non-ASCII names
  // that XML allows are kept.
  ASSERT_TRUE(WritePacket(dir_.File("ok"), {{"Név", zel::ctString, 5}, {"no name", zel::ctGuid, 16}}, {{"x", "y"}}));
  EXPECT_TRUE(XmlLintAccepts(dir_.File("ok.xml")));
  // The GUID column's name is absent from the packet, as in the golden one, while "Név" is kept.
  EXPECT_EQ(ReadBytes(dir_.File("ok.xml")).find("no name"), std::string::npos);
}

TEST_F(XmlTableTest, ValuesXmlCannotCarryFailTheRow) {
  const std::vector<XmlColumn> columns = {{"A", zel::ctString, 10}, {"B", zel::ctWideMemo, 4}};
  // These values hold bytes that no XML character may be. Each one makes row 2 refused, while rows
  // 1 and 3 are written and the packet stays well-formed.
  const std::string bad[] = {"\x01", std::string("a\0b", 3), "\xEF\xBF\xBF", "\xEF\xBF\xBE", "\x1F"};
  for (const std::string& value : bad) {
    SCOPED_TRACE(Hex(value));
    EXPECT_FALSE(WritePacket(dir_.File("v"), columns, {{"1", "ok"}, {"2", value}, {"3", "ok"}}));
    const std::string text = ReadBytes(dir_.File("v.xml"));
    EXPECT_EQ(text.find("A=\"2\""), std::string::npos);
    EXPECT_NE(text.find("A=\"3\""), std::string::npos);
    EXPECT_TRUE(XmlLintAccepts(dir_.File("v.xml")));
  }
  // A lone surrogate cannot be given through UTF-8: set it directly.
  TXmlTable t(fs_);
  t.SetTableName(u"s");
  t.SetWriting(true);
  t.AddColumn(u"A", zel::ctString, 10);
  t.Open();
  t.Append();
  // A lone high surrogate is refused, and the message names U+D800 and the column.
  t.SetFieldString(0, String(1, char16_t(0xD800)));
  try {
    t.Post();
    ADD_FAILURE();
  } catch (const ETable& e) {
    EXPECT_NE(A(e.Message()).find("U+D800"), std::string::npos) << A(e.Message());
    EXPECT_NE(A(e.Message()).find("\"A\""), std::string::npos);
  }
  t.SetFieldString(0, String{char16_t(0xD83D), char16_t(0xDE00)});  // a pair is fine
  // The refused row stays current, so it can be set again and posted without another Append.
  t.Post();
  t.Close();
  EXPECT_TRUE(XmlLintAccepts(dir_.File("s.xml")));
}

TEST_F(XmlTableTest, ReadingHasNoRowsAndPostNeedsWriting) {
  // A one-row packet is written first, so the reader has a real file to open.
  ASSERT_TRUE(WritePacket(dir_.File("r"), {{"A", zel::ctString, 10}}, {{"x"}}));
  TXmlTable t(fs_);
  t.SetTableName(u"r");
  t.Open();
  t.First();
  // Reading does not parse the packet. It shows no columns and no rows even though r.xml holds
  // one.
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.ColumnCount(), 0);
  try {
    t.Post();
    ADD_FAILURE();
  } catch (const ETable& e) {
    EXPECT_EQ(A(e.Message()), "Cannot post in non-writing mode");
  }
  t.Close();
}

// Random texts of every awkward kind: each packet is well-formed, its rows
// either written whole (and read back equal by Python) or refused.
TEST_F(XmlTableTest, RandomTextsGiveWellFormedPackets) {
  // A fixed seed makes every packet repeat from run to run, so a failure can be reproduced from
  // its index.
  std::mt19937 random(20261213);
  const int packets = zeltest::LongOrShort(200, 8);
  // The specials are markup characters, whitespace that attribute normalization would alter,
  // control characters, lone surrogates, noncharacters, the replacement character, a non-ASCII
  // letter, and the dash and space that matter in comments.
  const char16_t specials[] = {u'&', u'<', u'>', u'"', u'\'', u'\r', u'\n', u'\t', 0x01, 0x1F, 0x7F, 0xD800, 0xDC00,
                               0xFFFE, 0xFFFF, 0xFFFD, u'ő', u'-', u' '};
  int refused = 0, written = 0;
  for (int p = 0; p < packets; ++p) {
    TXmlTable t(fs_);
    t.SetTableName(u"rnd");
    t.SetWriting(true);
    t.AddColumn(u"S", zel::ctString, 20);
    t.AddColumn(u"M", zel::ctWideMemo, 4);
    t.Open();
    std::string expected;
    for (int r = 0; r < 10; ++r) {
      String values[2];
      for (String& v : values) {
        // One value in eight is 5000 to 9999 units long, which tests long attributes. The rest are
        // 0 to 19 units.
        const size_t length = random() % 8 == 0 ? 5000 + random() % 5000 : random() % 20;
        for (size_t i = 0; i < length; ++i) {
          const unsigned pick = random() % 10;
          // Three picks in ten take a special, one takes a valid surrogate pair from a range of
          // 64, and six take a lowercase letter.
          if (pick < 3) v.push_back(specials[random() % std::size(specials)]);
          else if (pick < 4) v += String{char16_t(0xD83D), char16_t(0xDE00 + random() % 64)};
          else v.push_back(char16_t(u'a' + random() % 26));
        }
      }
      t.Append();
      t.SetFieldString(0, values[0]);
      t.SetFieldString(1, values[1]);
      try {
        t.Post();
        ++written;
        // Only posted rows enter the expected output, so a refused row that left any ROW behind
        // would break the equality below.
        expected += "S=" + Hex(A(values[0])) + "|M=" + Hex(A(values[1])) + "\n";
      } catch (const ETable&) {
        ++refused;
      }
    }
    t.Close();
    ASSERT_TRUE(XmlLintAccepts(dir_.File("rnd.xml"))) << p;
    // Exact equality shows that each written value came back unchanged through escaping and
    // parsing.
    ASSERT_EQ(PythonRows(dir_.File("rnd.xml")), expected) << p;
  }
  // Both outcomes must occur, or the run would not have exercised the refusal path.
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
}

// ---- fuzzing the text reader ---------------------------------------------------------------------------

class ExtTableFuzzTest : public ExtTableTest {};

// Mutated files read to their end or fail with a clear error; rows the page
// can carry, written with a quote character, read back equal.
TEST_F(ExtTableFuzzTest, TextReaderSurvivesMutatedFiles) {
  // The run count is short in the suite and long when the header's environment setting is given.
  std::mt19937 random(105);
  const int runs = zeltest::LongOrShort(1000000, 500);
  // The pieces are quotes, doubled quotes, both separators, every order of line-end bytes, byte 0,
  // high bytes, blanks and text.
  const std::string pieces[] = {"\"", "\"\"", ";", ",", "\r", "\n", "\r\n", "\n\r", std::string(1, '\0'), "\xFF",
                                "\x80", "\xF5", "a", "bc", " ", "\t", "'", "\"x\"y", "\r\r\n\n"};
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    std::string bytes;
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) {
      // One piece in fifty is 100 to 299 'z's, which can pass MaxFieldBytes of 150 and so reach
      // the failure path.
      if (random() % 50 == 0) bytes += std::string(100 + random() % 200, 'z');  // over the field limit below
      else bytes += pieces[random() % std::size(pieces)];
    }
    WriteBytes(dir_.File("fz.txt"), bytes);
    TPlainTextTable t(fs_);
    t.SetTableName(u"fz.txt");
    t.Separator = random() % 2 ? ';' : ',';
    t.Quote = random() % 3 == 0 ? 0 : '"';
    t.CharSet = random() % 2 ? tcsAnsi : tcsOem;
    t.ColumnRow = random() % 2;
    t.MaxFieldBytes = 150;
    try {
      t.Open();
      int rows = 0;
      // Every field of every row is read. Position must stay within Size. The row cap of count + 1
      // ends a reader that keeps producing rows without advancing.
      for (t.First(); !t.Eof(); t.Next()) {
        for (int32_t i = 0; i < t.ColumnCount(); ++i) t.GetFieldString(i);
        ASSERT_LE(t.Position(), t.Size());
        ASSERT_LE(++rows, count + 1);
      }
    } catch (const ETable& e) {
      ++failed;
      ASSERT_NE(A(e.Message()).find("Line "), std::string::npos) << A(e.Message());
    }
    // Close runs after a failure too, so the next run can rewrite fz.txt.
    t.Close();
  }
  EXPECT_GT(failed, 0);
}

// The reading rules applied to a whole file held in memory, a byte at a
// time: what the reader, which takes the file in chunks and a field's
// ordinary bytes in runs, must give line for line. Nullopt for a line that
// fails (a field over MaxField bytes, too many fields).
std::optional<std::vector<std::string>> ModelLine(const std::string& B, size_t& At, char Sep, char Quote,
                                                  size_t MaxField) {
  // Byte 0 reads as a space, as the "byte 0" read case expects.
  const auto next = [&]() { return B[At] == 0 ? ' ' : B[At]; };
  const auto ends = [&]() { return At >= B.size(); };
  const auto fieldEnd = [&]() { return ends() || next() == Sep || next() == '\r' || next() == '\n'; };
  std::vector<std::string> line;
  for (;;) {
    std::string field;
    bool tooLong = false;
    // tooLong is set by the byte that would make the field exceed MaxField. For MaxField 4, the
    // fifth byte sets it. The partial field is never returned.
    const auto take = [&](char c) {
      if (field.size() >= MaxField) tooLong = true;
      field.push_back(c);
    };
    // A field is quoted only when its very first byte is the quote. Leading blanks make it
    // unquoted.
    if (Quote != 0 && !ends() && next() == Quote) {
      ++At;
      while (!ends() && !tooLong) {
        const char c = next();
        ++At;
        if (c == Quote) {
          // Two quotes in a row give one quote. A single quote, or a quote at the end of the file,
          // closes the field, and anything after it up to the field's end is skipped. Bytes inside
          // the quotes, line ends included, are kept untrimmed.
          if (ends() || next() != Quote) break;
          ++At;
        }
        take(c);
      }
      while (!tooLong && !fieldEnd()) ++At;
    } else {
      while (!tooLong && !fieldEnd()) take(next()), ++At;
      // Blanks and control bytes at either end go.
      while (!field.empty() && static_cast<unsigned char>(field.back()) < 33) field.pop_back();
      while (!field.empty() && static_cast<unsigned char>(field.front()) < 33) field.erase(0, 1);
    }
    // Both loops stop at the byte that set tooLong, so the line fails without reading further.
    if (tooLong) return std::nullopt;
    line.push_back(field);
    if (ends() || next() != Sep) break;
    ++At;
    // The limit applies only after a separator. A line with kMaxLineFields - 1 separators passes,
    // and one more separator fails.
    if (line.size() >= size_t(TTextFileParser::kMaxLineFields)) return std::nullopt;
  }
  while (!ends() && (next() == '\r' || next() == '\n')) ++At;
  // The run of CR and LF bytes after the line has been consumed, so blank lines never give a row
  // and At rests on the next line's first byte.
  return line;
}

// Random files, the interesting part placed so that a chunk ends anywhere
// in it, read by the parser and by the model: the same fields in the same
// lines, and a failure on the same line.
TEST_F(ExtTableFuzzTest, TextReaderAgreesWithTheRulesByteForByte) {
  std::mt19937 random(1108);
  const int runs = zeltest::LongOrShort(20000, 150);
  const std::string pieces[] = {"\"", "\"\"", ";", ",", "\r", "\n", "\r\n", std::string(1, '\0'),
                                std::string("a\0b", 3), "\xFF", "\xF5", "a", "bcdefgh", " ", "  ", "\t", "'",
                                "\"x\"y", "\x01", "\x1F!", "zzzzzzzzzzzzzzzzzzzz"};
  // The padding below assumes that no body is longer than a chunk.
  const size_t chunk = TTextFileParser::kReadChunk;
  for (int run = 0; run < runs; ++run) {
    std::string body;
    for (int n = int(random() % 60); n > 0; --n) body += pieces[random() % std::size(pieces)];
    // Line ends (which carry no row) before the body put the chunk's end
    // at a random byte of it; a short file is read in one piece.
    const bool shifted = random() % 4 != 0;
    // chunk minus up to the body's length newlines puts the chunk boundary at a random byte of the
    // body. One file in four is not shifted and is read in one piece.
    const std::string bytes = (shifted ? std::string(chunk - random() % (body.size() + 1), '\n') : "") + body;
    // A space separator is included, so separators mix with the blanks that unquoted fields lose.
    const char sep = random() % 3 == 0 ? ' ' : random() % 2 ? ';' : ',';
    const char quote = random() % 3 == 0 ? 0 : random() % 2 ? '"' : '\'';
    // Half the runs use a limit of 1 to 24 bytes, which short pieces reach often. The rest use
    // 1000, which they seldom reach.
    const size_t maxField = random() % 2 ? 1 + random() % 24 : 1000;
    WriteBytes(dir_.File("df.txt"), bytes);
    // The parser is driven directly, one line at a time, below the table.
    TTextFileParser parser(0, fs_);
    parser.FileName = U(dir_.File("df.txt"));
    parser.SetSeparator(sep);
    parser.Quote = quote;
    parser.MaxFieldBytes = int64_t(maxField);
    parser.Open();
    size_t at = 0;
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) ++at;
    // The model skips the leading line ends, which carry no row, before its first line.
    std::vector<String> got;
    for (int line = 0;; ++line) {
      SCOPED_TRACE(testing::Message() << "run " << run << " line " << line << " body " << Hex(body) << " sep "
                                      << int(sep) << " quote " << int(quote) << " max " << maxField);
      // ReadOneLine is called even when the model has no line left. In that case it must report
      // the end of the file.
      const int r = parser.ReadOneLine(got);
      if (at >= bytes.size()) {
        ASSERT_EQ(r, TTextFileParser::kEndOfFile);
        break;
      }
      const auto want = ModelLine(bytes, at, sep, quote, maxField);
      if (!want) {
        // A failed line must also leave the fields empty. Reading stops there, as the table stops
        // at its error.
        ASSERT_EQ(r, TTextFileParser::kLineFailed);
        ASSERT_TRUE(got.empty());
        break;
      }
      ASSERT_EQ(r, TTextFileParser::kLineRead) << A(parser.ErrorMessage());
      std::vector<std::string> fields;
      // Fields go back to ANSI bytes in the current page (1250) so they can be compared with the
      // model's raw bytes.
      for (const String& f : got) fields.push_back(os::StringToAnsi(f, os::AnsiCodePage()));
      ASSERT_EQ(fields, *want);
    }
    parser.Close();
  }
}

TEST_F(ExtTableFuzzTest, RandomRowsReadBackEqual) {
  std::mt19937 random(4153);
  const int runs = zeltest::LongOrShort(20000, 200);
  // The alphabet includes both separators, both quotes, CR, LF, a tab, control bytes and accented
  // letters. The tab also serves as a separator below.
  const std::string alphabet[] = {"a", "Z", "0", " ", ";", ",", "\"", "'", "\r", "\n", "\t", "é", "ö", "ü", "Á", "ő",
                                  "ű", "\x7F", "\x01"};
  for (int run = 0; run < runs; ++run) {
    // Runs alternate between the ANSI and OEM pages.
    const TZelCharSet charSet = run % 2 ? tcsAnsi : tcsOem;
    const int columns = 1 + int(random() % 5);
    Rows rows;
    for (int r = int(random() % 6); r > 0; --r) {
      std::vector<std::string> row;
      for (int c = 0; c < columns; ++c) {
        std::string field;
        for (int n = int(random() % 12); n > 0; --n) {
          const std::string& piece = alphabet[random() % std::size(alphabet)];
          // Code page 850 has no ő or ű.
          if (charSet == tcsOem && (piece == "ő" || piece == "ű")) continue;
          // Pieces are joined as UTF-8. The table converts them to the chosen page when writing.
          field += piece;
        }
        row.push_back(field);
      }
      // A line of one empty field is a blank line, which carries no row.
      if (columns == 1 && row[0].empty()) row[0] = "x";
      // A run may produce no rows at all. The file is then empty and reads back as no rows.
      rows.push_back(row);
    }
    TPlainTextTable w(fs_);
    w.SetTableName(u"rt.txt");
    w.SetWriting(true);
    w.Separator = random() % 2 ? ';' : '\t';
    // A quote character is always set, so fields holding the separator, a line break or edge
    // blanks are quoted and keep their bytes.
    w.Quote = random() % 2 ? '"' : '\'';
    w.CharSet = charSet;
    for (int c = 0; c < columns; ++c) w.AddColumn(U("c" + std::to_string(c)), zel::ctString, 40);
    w.Open();
    for (const auto& row : rows) {
      w.Append();
      for (int c = 0; c < columns; ++c) w.SetFieldString(c, U(row[size_t(c)]));
      w.Post();
    }
    w.Close();
    TPlainTextTable r(fs_);
    r.SetTableName(u"rt.txt");
    r.Separator = w.Separator;
    r.Quote = w.Quote;
    r.CharSet = charSet;
    // The reader's column count comes from the first line, and every row has the same width, so no
    // padding changes the comparison.
    ASSERT_EQ(ReadAll(r), rows) << run;
  }
}

}  // namespace
