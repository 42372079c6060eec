// The stored table's file set: column checks, creating, reopening (also in
// another process), wrong keys, missing memo files, and file names.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

// ---- AddColumn ------------------------------------------------------------------------------

struct RefusalCase {
  int16_t Level;
  ColumnSpec Column;
  int16_t Code;                    // 0: accepted
  std::vector<std::u16string> Args;  // each in the recorded message
};

// Each case gets a fresh table at its level with one accepted column "First", then adds the case's
// column; a refusal must return -9999, record the case's code and leave the column count at 1, an
// acceptance must leave it at 2.
TEST_F(BaseTableTest, AddColumnRefusesWhatTheLevelCannotKeep) {
  // 41 and 21 copies of 'e', used below as an enum value too long for the level being tested.
  const String forty1(41, u'e');
  const String twenty1(21, u'e');
  String sixteen;
  // Builds "a,b,...,p": sixteen one-letter enum values, which level 4 refuses as a value count and
  // level 6 accepts.
  for (int i = 0; i < 16; ++i) sixteen += (i ? u"," : u"") + String(1, char16_t(u'a' + i));
  // Most refusals are paired with an acceptance at a higher level or with a changed option, e.g. a
  // 300-byte string is refused at level 3 and accepted at level 4, and a default value on a small
  // int passes at level 3 only with kColCalcOnWrite.
  const RefusalCase cases[] = {
      {3, {u"1abc", ctSmallInt}, err::kInvalidIdentifier, {u"1abc"}},
      {4, {u"1abc", ctSmallInt}, 0, {}},
      {3, {u"\u00C4rger", ctSmallInt}, 0, {}},
      {3, {u"a b", ctSmallInt}, err::kInvalidIdentifier, {u"a b"}},
      {6, {u"tab\tname", ctSmallInt}, err::kInvalidIdentifier, {}},
      {2, {u"big", ctInteger}, err::kFeatureNotAtLevel, {u"big", u"Data type"}},
      {3, {u"s", ctString, 10, kColNullable}, err::kFeatureNotAtLevel, {u"s", u"Nullable"}},
      {6, {u"s", ctString, 10, kColNullable}, 0, {}},
      {3, {u"s", ctString, 300}, err::kFeatureNotAtLevel, {u"s", u"String length"}},
      {4, {u"s", ctString, 300}, 0, {}},
      {6, {u"s", ctString, 32765}, err::kFeatureNotAtLevel, {u"s", u"String length"}},
      {6, {u"s", ctString, 0}, err::kZeroFieldSize, {u"s"}},
      {6, {u"w", ctWideString, 16383}, err::kFeatureNotAtLevel, {u"w", u"String length"}},
      {4, {u"s", ctString, 10, 0, u"German"}, err::kFeatureNotAtLevel, {u"s", u"Collation"}},
      {6, {u"s", ctString, 10, 0, u"Klingon"}, err::kUnknownCollation, {u"Klingon"}},
      {3, {u"d", ctSmallInt, 0, 0, u"", u"5"}, err::kFeatureNotAtLevel, {u"d", u"Default value"}},
      {3, {u"d", ctSmallInt, 0, kColCalcOnWrite, u"", u"5"}, 0, {}},
      {6, {u"m", ctMemo, 0, 0, u"", u"x"}, err::kFeatureNotAtLevel, {u"m", u"Default value"}},
      {6, {u"m", ctMemo, 0, 0x02, u"", u"x"}, 0, {}},
      {4, {u"e", ctEnum, 0, 0, sixteen}, err::kFeatureNotAtLevel, {u"e", u"Enum value count"}},
      {6, {u"e", ctEnum, 0, 0, sixteen}, 0, {}},
      {4, {u"e", ctEnum, 0, 0, u"a," + twenty1}, err::kFeatureNotAtLevel, {u"e", u"Enum value length"}},
      {6, {u"e", ctEnum, 0, 0, u"a," + forty1}, err::kInvalidIdentifier, {forty1}},
      {6, {u"id", ctRecordId, 0}, err::kFeatureNotAtLevel, {u"id", u"Start value"}},
      {6, {u"l", ctLink, 0}, err::kLinkTableNotFound, {}},
      {3, {u"t", ctTime, 3}, err::kFeatureNotAtLevel, {u"t", u"Time precision"}},
      {4, {u"t", ctTime, 3}, 0, {}},
      // A relation column names its link table: a name that is no file
      // name would reach outside the table's directory.
      {6, {u"a/b", ctRelation, 0, 0, u"People"}, err::kInvalidIdentifier, {u"a/b"}},
      {6, {u"..", ctRelation, 0, 0, u"People"}, err::kInvalidIdentifier, {u".."}},
      {4, {u"x:y", ctRelation, 0, 0, u"People"}, err::kInvalidIdentifier, {u"x:y"}},
      {6, {u"Orders", ctRelation, 0, 0, u"People"}, 0, {}},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Column.Name) + " at level " + std::to_string(c.Level));
    // A new table for every case, since several cases reuse the column name "s" and would
    // otherwise be refused as duplicates.
    auto table = session_->NewTable(Path("t.dat"));
    table->SetLevel(c.Level);
    // The accepted first column makes the count check meaningful: a refused add must neither drop
    // it nor leave a half-added second column.
    ASSERT_EQ(table->AddColumn(u"First", ctSmallInt, 0, 0, u"", u""), 0);
    // Cleared so the code and message checked below come from this AddColumn alone, not from an
    // earlier case.
    session_->services.ClearLastError();
    const ColumnSpec& s = c.Column;
    const int16_t r = table->AddColumn(s.Name, s.Type, s.Size, s.Options, s.TypeDetail, s.Formula);
    if (c.Code == 0) {
      EXPECT_EQ(r, 0) << session_->Error();
      EXPECT_EQ(table->GetColumnCount(), 2);
      continue;
    }
    // -9999 is the common refusal result; which rule refused is only visible through
    // LastErrorCode.
    EXPECT_EQ(r, -9999);
    EXPECT_EQ(session_->services.LastErrorCode(), c.Code);
    // Each argument only has to occur somewhere in the message text, so the wording around it may
    // change.
    for (const auto& arg : c.Args)
      EXPECT_NE(session_->services.LastErrorMsg().find(arg), String::npos) << session_->Error();
    EXPECT_EQ(table->GetColumnCount(), 1);
  }
}

TEST_F(BaseTableTest, AddColumnLimitsColumnsLinksNamesAndRecordSize) {
  auto table = session_->NewTable(Path("t.zelt"));
  table->SetLevel(6);
  // Nine link columns are accepted; the tenth is refused with kTooManyLinkFields.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(table->AddColumn(u"L" + os::IntToStr(i), ctLink, 0, 0, u"P", u""), 0);
  EXPECT_EQ(table->AddColumn(u"L9", ctLink, 0, 0, u"P", u""), -9999);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kTooManyLinkFields);
  // "l0" differs from the existing "L0" only in case and is still refused as a duplicate, so
  // column names are compared without regard to case.
  EXPECT_EQ(table->AddColumn(u"l0", ctSmallInt, 0, 0, u"", u""), -9999);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kDuplicateIdentifier);

  auto wide = session_->NewTable(Path("w.zelt"));
  wide->SetLevel(6);
  // One 32760-byte string fits on its own; a further 100-byte string pushes the record past its
  // limit.
  EXPECT_EQ(wide->AddColumn(u"Wide", ctString, 32760, 0, u"", u""), 0) << session_->Error();
  EXPECT_EQ(wide->AddColumn(u"More", ctString, 100, 0, u"", u""), -9999);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kRecordTooLarge);

  auto many = session_->NewTable(Path("m.zelt"));
  many->SetLevel(6);
  // A thousand boolean columns are accepted; the next one is refused as kRecordTooLarge, not as a
  // column-count error.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(many->AddColumn(u"C" + os::IntToStr(i), ctBoolean, 0, 0, u"", u""), 0);
  EXPECT_EQ(many->AddColumn(u"C1000", ctBoolean, 0, 0, u"", u""), -9999);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kRecordTooLarge);
}

// ---- create and reopen ------------------------------------------------------------------------

std::vector<ColumnSpec> ColumnsWithMemoAndBlob(int16_t Level) {
  std::vector<ColumnSpec> columns = {
      {u"Id", ctRecordId, 1, 0, u"${Id}"},
      {u"Name", ctString, 30},
      {u"Price", ctFloat, 2},
      {u"Colour", ctEnum, 0, 0, u"Red,Green,Blue"},
      {u"Note", ctMemo},
      {u"Picture", ctBlob},
  };
  // The wide memo column is only added from level 3 on, so level 1 and 2 tables are created
  // without it.
  if (Level >= 3) columns.push_back({u"Text", ctWideMemo});
  return columns;
}

// Names, types, sizes and positions of the columns, one line each.
std::string Describe(TZelBaseTable& Table) {
  // Columns are numbered from 1 up to GetColumnCount inclusive.
  std::string out;
  for (int i = 1; i <= Table.GetColumnCount(); ++i) {
    const TZelColumnDef& d = *Table.GetColumnDef(i);
    out += os::StringToUtf8(d.Name) + " " + std::to_string(d.ColumnType()) + " " + std::to_string(d.Size) + " " +
           std::to_string(d.Position) + "\n";
  }
  return out;
}

struct LevelCase {
  int16_t Level;
  // ".dat" for levels 1 to 5 and ".zelt" for level 6, as the cases below use them.
  const char* Extension;
  TZelEncryptionMethod Method;
  // Empty whenever Method is temNone.
  const char16_t* Key;
};

TEST_F(BaseTableTest, TablesOfEveryLevelReopenInAnotherProcessWithTheirDefinitions) {
  // Every level appears once plain and once encrypted, with a different method for each level from
  // 2 on.
  const LevelCase cases[] = {
      {1, ".dat", temNone, u""},          {2, ".dat", temClassic, u"pw;4711"},
      {3, ".dat", temNone, u""},          {3, ".dat", temClassic, u"pw;99"},
      {4, ".dat", temNone, u""},          {4, ".dat", temFastEncrypt, u"secret"},
      {5, ".dat", temNone, u""},          {5, ".dat", temBlowfish, u"secret"},
      {6, ".zelt", temNone, u""},         {6, ".zelt", temRijndael, u"secret"},
  };
  // Each table's Describe output from this process, compared field for field by the child.
  std::vector<std::string> expected;
  int n = 0;
  for (const LevelCase& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.Level));
    // Names t0 to t9 give each case its own set of files.
    const std::string name = "t" + std::to_string(n++) + c.Extension;
    ASSERT_EQ(Create(name, c.Level, ColumnsWithMemoAndBlob(c.Level), c.Method, c.Key), 0) << session_->Error();
    int16_t result = 0;
    auto table = session_->Open(Path(name), 0x0F, result, c.Key);
    ASSERT_EQ(result, 0) << session_->Error();
    EXPECT_EQ(table->GetLevel(), c.Level);
    // Both side files must be open, showing Create made a memo and a blob file at every level.
    EXPECT_TRUE(table->Memo() && table->Memo()->IsOpen());
    EXPECT_TRUE(table->Blob() && table->Blob()->IsOpen());
    expected.push_back(Describe(*table));
  }
  // The lambda's return value is the status Wait reports: 0 when all ten tables match, otherwise
  // 10 plus the index of the first case that failed.
  Child child([&](Channel&) {
    FreePageManager();
    Session other(2, 2002);
    int i = 0;
    for (const LevelCase& c : cases) {
      const std::string name = "t" + std::to_string(i) + c.Extension;
      int16_t result = 0;
      auto table = other.Open(Path(name), 0x0F, result, c.Key);
      // The result is checked first, so with || Describe is never called on a table that failed to
      // open.
      if (result != 0 || Describe(*table) != expected[size_t(i)] || table->GetLevel() != c.Level) return 10 + i;
      ++i;
    }
    return 0;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(BaseTableTest, AWrongKeyIsRefusedWith38) {
  // Both a .dat table at level 4 and a .zelt table at level 6 are encrypted with "right" and
  // opened with "wrong".
  for (int16_t level : {4, 6}) {
    const std::string name = level == 6 ? "k.zelt" : "k.dat";
    ASSERT_EQ(Create(name, level, ColumnsWithMemoAndBlob(level), temBlowfish, u"right"), 0) << session_->Error();
    int16_t result = 0;
    auto table = session_->Open(Path(name), 0x0F, result, u"wrong");
    // Open reports errors as negated codes in result; the table object is still returned but
    // inactive.
    EXPECT_EQ(result, -err::kInvalidCredentials) << session_->Error();
    EXPECT_FALSE(table->GetActive());
  }
}

// A first record that does not read as a record: a key that decrypts the
// header but not the records (or records damaged alike) is told apart.
TEST_F(BaseTableTest, AnImplausibleFirstRecordIsRefusedWith38) {
  ASSERT_EQ(Create("v.zelt", 6, {{u"Name", ctString, 10}, {u"Colour", ctEnum, 0, 0, u"Red,Green"}}), 0);
  int16_t result = 0;
  {
    auto table = session_->Open(Path("v.zelt"), 0x0F, result);
    ASSERT_EQ(result, 0);
    // Record gives a record buffer for this table; only the enum byte is changed before inserting.
    std::vector<uint8_t> record = Record(*table);
    record[size_t(table->GetFieldPos(2))] = 7;  // no third value
    ASSERT_EQ(table->BeginWrite(true), 0);
    // 1 is the expected result for the first record inserted into the empty table.
    ASSERT_EQ(table->DataFile()->InsertRecord(record.data()), 1);
    // EndWrite, then leaving the block destroys the table, so the reopen below reads what was
    // written to the file.
    table->EndWrite();
  }
  auto table = session_->Open(Path("v.zelt"), 0x0F, result);
  // No key is involved here: the stored enum value 7 alone makes the first record implausible and
  // yields the same error as a wrong key.
  EXPECT_EQ(result, -err::kInvalidCredentials);
}

TEST_F(BaseTableTest, AMissingMemoFileGives31AndTheTableOpensWithForce) {
  ASSERT_EQ(Create("m.zelt", 6, ColumnsWithMemoAndBlob(6)), 0);
  // Only the memo file is removed; the data and blob files stay.
  std::filesystem::remove(dir_.File("m.zelm"));
  int16_t result = 0;
  auto table = session_->Open(Path("m.zelt"), 0x0F, result);
  EXPECT_EQ(result, -err::kCannotOpenMemoFile);
  // The message names the memo file that could not be opened.
  EXPECT_NE(session_->services.LastErrorMsg().find(u"m.zelm"), String::npos);
  EXPECT_FALSE(table->GetActive());
  // Passing true as the last argument forces the open, which succeeds without the memo file.
  table = session_->Open(Path("m.zelt"), 0x0F, result, u"", true);
  EXPECT_EQ(result, 0) << session_->Error();
  EXPECT_TRUE(table->GetActive());

  std::filesystem::remove(dir_.File("m.zelb"));
  // The forced table is released before the plain reopen.
  table.reset();
  table = session_->Open(Path("m.zelt"), 0x0F, result);
  // With both the memo and the blob file gone, the memo error is the one reported.
  EXPECT_EQ(result, -err::kCannotOpenMemoFile);
}

TEST_F(BaseTableTest, AMissingBlobFileGives111AndTheTableOpensWithForce) {
  // A level 5 table keeps its blob data in a ".blb" file.
  ASSERT_EQ(Create("b.dat", 5, ColumnsWithMemoAndBlob(5)), 0);
  std::filesystem::remove(dir_.File("b.blb"));
  int16_t result = 0;
  auto table = session_->Open(Path("b.dat"), 0x0F, result);
  EXPECT_EQ(result, -err::kCannotOpenBlobStorage);
  EXPECT_NE(session_->services.LastErrorMsg().find(u"b.blb"), String::npos) << session_->Error();
  EXPECT_FALSE(table->GetActive());
  table = session_->Open(Path("b.dat"), 0x0F, result, u"", true);
  EXPECT_EQ(result, 0) << session_->Error();
  EXPECT_TRUE(table->Memo()->IsOpen());
  // After a forced open the memo file is open and the blob file is not, yet Flush still succeeds.
  EXPECT_FALSE(table->Blob()->IsOpen());
  EXPECT_EQ(table->Flush(true), 0);
}

TEST_F(BaseTableTest, OpeningAMissingTableGives37) {
  int16_t result = 0;
  auto table = session_->Open(Path("none.zelt"), 0x0F, result);
  EXPECT_EQ(result, -err::kFileNotFoundOrAccessDenied);
}

TEST_F(BaseTableTest, ALoginWithoutStationIdGives107) {
  ASSERT_EQ(Create("s.zelt", 6, {{u"A", ctSmallInt}}), 0);
  // Station id 0 makes a shared open fail with kInvalidConnectionId.
  session_->services.SetStationId(0);
  int16_t result = 0;
  auto table = session_->Open(Path("s.zelt"), 0x0F, result);
  EXPECT_EQ(result, -err::kInvalidConnectionId);
  // Exclusive use needs no lock file and no station.
  table = session_->Open(Path("s.zelt"), 0x10F, result);
  EXPECT_EQ(result, 0) << session_->Error();
  // No lock file is used, so NetUsers is 0 while GetUsage still counts the one user.
  EXPECT_EQ(table->NetUsers(), 0);
  TZelTableUsage usage;
  table->GetUsage(usage);
  EXPECT_EQ(usage.UserCount, 1);
}

TEST_F(BaseTableTest, ASessionWithoutNameLogsInAsConn) {
  ASSERT_EQ(Create("c.zelt", 6, {{u"A", ctSmallInt}}), 0);
  int16_t result = 0;
  auto table = session_->Open(Path("c.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0);
  const String name = session_->services.StationName();
  // The generated station name is "Conn" followed by a number from 1 to 999.
  ASSERT_EQ(name.substr(0, 4), u"Conn");
  const int number = std::stoi(os::StringToUtf8(name.substr(4)));
  EXPECT_GE(number, 1);
  EXPECT_LE(number, 999);
  TZelTableUsage usage;
  table->GetUsage(usage);
  EXPECT_EQ(usage.UserCount, 1);
  // The usage entry carries the same session name the services report.
  EXPECT_EQ(usage.UserInfo.at(0).SessionName, name);
}

// ---- NewFile failures --------------------------------------------------------------------------

TEST_F(BaseTableTest, AFailedNewFileLeavesNothingBehindAndCanBeTriedAgain) {
  // The memo file cannot be made: a directory has its name.
  std::filesystem::create_directory(dir_.File("f.zelm"));
  // Create fails because the memo file cannot be made, and the data and blob files it had made are
  // removed again.
  EXPECT_LT(Create("f.zelt", 6, ColumnsWithMemoAndBlob(6)), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("f.zelt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("f.zelb")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("f.zelm")));  // not ours
  std::filesystem::remove(dir_.File("f.zelm"));
  // With the directory gone the same Create succeeds, so the failed attempt left no state behind.
  EXPECT_EQ(Create("f.zelt", 6, ColumnsWithMemoAndBlob(6)), 0) << session_->Error();
}

TEST_F(BaseTableTest, ABlobBlockSizeThePageManagerCannotPlaceIsRefusedFirst) {
  // A default blob block size of 1000 is refused with kWriteFile and a message naming the blob
  // file, before any file is written: the directory stays empty.
  session_->services.DefBlobBlockSize = 1000;
  EXPECT_EQ(Create("b.zelt", 6, ColumnsWithMemoAndBlob(6)), -err::kWriteFile);
  EXPECT_NE(session_->services.LastErrorMsg().find(u"b.zelb"), String::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
  // 1024 is accepted for the same table.
  session_->services.DefBlobBlockSize = 1024;
  EXPECT_EQ(Create("b.zelt", 6, ColumnsWithMemoAndBlob(6)), 0) << session_->Error();
}

TEST_F(BaseTableTest, AnExistingTableIsNotOverwrittenNorRemoved) {
  ASSERT_EQ(Create("e.zelt", 6, {{u"A", ctSmallInt}}), 0);
  // The host bytes before the attempt, compared after the refused NewFile.
  const auto before = ReadHost("e.zelt");
  auto table = session_->NewTable(Path("e.zelt"));
  table->SetLevel(6);
  ASSERT_EQ(table->AddColumn(u"B", ctSmallInt, 0, 0, u"", u""), 0);
  // The same empty TZelNamedDefs is passed for all three definition arguments.
  TZelNamedDefs none;
  // A second table object with another column cannot replace the existing file; NewFile refuses
  // with kFileOrDirectoryExists and the bytes stay unchanged.
  EXPECT_EQ(table->NewFile(&session_->fs, none, none, none), -err::kFileOrDirectoryExists);
  EXPECT_EQ(ReadHost("e.zelt"), before);
}

// ---- header checks at open ----------------------------------------------------------------------

// The codec reads a column by its type, so every column must have at least
// the bytes its type reads. A header cannot say otherwise: a null byte
// claimed for a type without one is dropped, and a stored size other than
// the type's is refused with 134.
TEST_F(BaseTableTest, AHeaderCannotMakeAColumnSmallerThanItsTypeReads) {
  ASSERT_EQ(Create("h.zelt", 6, {{u"N", ctInteger}, {u"M", ctInteger}}), 0);
  // The header of an unencrypted level-6 table is plain: column "N" is its
  // type byte, the name as a counted UTF-16 string, the options, the size.
  const std::vector<uint8_t> original = ReadHost("h.zelt");
  // The five bytes are the integer type, a 16-bit count of 1 and 'N' as a little-endian UTF-16
  // unit, so at + 5 is the first options byte and at + 9 the low byte of the size.
  const std::vector<uint8_t> column = {uint8_t(ctInteger), 1, 0, 'N', 0};
  const size_t at = size_t(std::search(original.begin(), original.end(), column.begin(), column.end()) -
                           original.begin());
  // std::search returns the end when the pattern is not found, which would make at equal to the
  // file size.
  ASSERT_LT(at, original.size());
  // Each patch starts again from the original bytes, so the size patch below does not also carry
  // the null-byte flag.
  auto patched = [&](size_t Offset, uint8_t Value) {
    std::vector<uint8_t> bytes = original;
    bytes[at + Offset] = Value;
    std::ofstream out(dir_.File("h.zelt"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  int16_t result = 0;
  patched(5, uint8_t(kColHasNullByte));
  {
    auto table = session_->Open(Path("h.zelt"), 0x0F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    EXPECT_FALSE(table->GetColumnDef(1)->HasNullByte());
    // Even with the flag in the header, the column keeps at least the bytes ColumnBytesNeeded
    // gives for its type at level 6.
    EXPECT_GE(table->GetColumnDef(1)->Size, TZelBaseTable::ColumnBytesNeeded(*table->GetColumnDef(1), 6));
  }
  patched(9, 3);  // the size word
  // A stored size of 3 is smaller than an integer column reads, so the open is refused with
  // kUnknownTableVersion and a message quoting the column name.
  auto table = session_->Open(Path("h.zelt"), 0x0F, result);
  EXPECT_EQ(result, -err::kUnknownTableVersion);
  EXPECT_NE(session_->services.LastErrorMsg().find(u"\"N\""), String::npos) << session_->Error();
}

// ---- names and properties ----------------------------------------------------------------------

TEST_F(BaseTableTest, FileNamesAndProperties) {
  ASSERT_EQ(Create("Kunden.dat", 5, ColumnsWithMemoAndBlob(5)), 0);
  int16_t result = 0;
  auto table = session_->Open(Path("Kunden.dat"), 0x0F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  // Every host name below is this directory with a trailing slash.
  const String dir = os::Utf8ToString(dir_.Path()) + u"/";
  EXPECT_EQ(table->GetMemoFileName(), dir + u"Kunden.mmo");
  EXPECT_EQ(table->GetBlobFileName(), dir + u"Kunden.blb");
  EXPECT_EQ(table->GetPhysicalDirectory(), dir);
  EXPECT_EQ(table->GetLockFileBaseName(), dir + u"Kunden");
  EXPECT_EQ(table->GetRollbackLogBaseName(), dir + u"Kunden");
  // GetFullName is the file name with its extension; GetName drops the extension.
  EXPECT_EQ(table->GetFullName(), u"Kunden.dat");
  EXPECT_EQ(table->GetName(), u"Kunden");
  std::vector<String> files;
  table->GetFileNames(files);
  // The data file comes first, then the memo and blob files, all with full paths.
  EXPECT_EQ(files, (std::vector<String>{Path("Kunden.dat"), dir + u"Kunden.mmo", dir + u"Kunden.blb"}));
  // Table names match without regard to case and without the extension, while the same file name
  // in another directory does not match.
  EXPECT_TRUE(table->IsSameTableName(u"kunden"));
  EXPECT_TRUE(table->IsSameTableName(Path("Kunden.dat")));
  EXPECT_FALSE(table->IsSameTableName(u"/elsewhere/Kunden.dat"));
  EXPECT_EQ(table->DecodeAccessName(u"Markierung"), -2);
  EXPECT_EQ(table->DecodeAccessName(u"nummer"), -1);
  EXPECT_FALSE(table->GetReadOnly());
  EXPECT_FALSE(table->GetExclusive());
  // A shared open counts one net user and keeps a ".net" lock file beside the table.
  EXPECT_EQ(table->NetUsers(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("Kunden.net")));

  // Collation name and encryption method are read back exactly as they were set.
  table->SetCollationName(u"VelmoDB");
  EXPECT_EQ(table->GetCollationName(), u"VelmoDB");
  table->SetEncryptionMethod(temBlowfish);
  EXPECT_EQ(table->GetEncryptionMethod(), temBlowfish);
}

TEST_F(BaseTableTest, ARelationTableIsKnownByItsName) {
  // The "!rel_" in the file name is what marks this table as a relation table.
  ASSERT_EQ(Create("Orders!rel_Items.zelt", 6, {{u"A", ctSmallInt}}), 0);
  ASSERT_EQ(Create("Plain.zelt", 6, {{u"A", ctSmallInt}, {u"Items", ctRelation, 0, 0, u"Items"}}), 0);
  int16_t result = 0;
  auto rel = session_->Open(Path("Orders!rel_Items.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(rel->IsRelFile);
  auto plain = session_->Open(Path("Plain.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0);
  EXPECT_FALSE(plain->IsRelFile);
  EXPECT_TRUE(plain->HasLinkField);
  // The relation table name is the table name, "!rel_" and "Items", matched here in lower case.
  EXPECT_TRUE(plain->HasRelTable(u"plain!rel_items.zelt"));
}

}  // namespace

namespace {

using namespace basetabletest;

// A single-file database: the table's files live in the compound file, the
// lock files beside it on the host, named after it.
TEST_F(BaseTableTest, ASingleFileDatabaseKeepsTheTableInTheCompoundFile) {
  // The compound file is created and opened before the services are pointed at it.
  TKxCompoundFileIntf compound(Path("db.zeld"));
  compound.NewFile();
  compound.Open();
  // Ownership of lockFs passes to the services through the unique_ptr below.
  auto* lockFs = new TKxOSFileSystem();
  // Lock files go to the test directory on the host, while the data files go into the compound
  // file.
  lockFs->SetBaseDirectory(os::Utf8ToString(dir_.Path()) + u"/");
  session_->services.SetLockFileSystem(std::unique_ptr<TKxFileSystem>(lockFs));
  session_->services.SetDatabaseType(dbtSingleFile);
  // The services hold only a pointer to compound, which is closed at the very end, after the
  // table.
  session_->services.SetDataFileSystem(&compound);

  // A bare name, since tables are addressed by their name inside the compound file.
  auto table = session_->NewTable(u"Kunden.zelt");
  table->SetLevel(6);
  for (const ColumnSpec& c : ColumnsWithMemoAndBlob(6))
    ASSERT_EQ(table->AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0);
  TZelNamedDefs none;
  ASSERT_EQ(table->NewFile(&compound, none, none, none), 0) << session_->Error();
  // Closed before checking, so all three files exist inside the compound file.
  table->Close();
  for (const char16_t* name : {u"Kunden.zelt", u"Kunden.zelm", u"Kunden.zelb"})
    EXPECT_TRUE(compound.FileExists(name)) << os::StringToUtf8(name);

  int16_t result = 0;
  table = session_->Open(u"Kunden.zelt", 0x0F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  EXPECT_TRUE(table->Memo()->IsOpen());
  EXPECT_TRUE(table->Blob()->IsOpen());
  // The lock base name joins the compound file's name "db", "!" and the table name, in the host
  // directory.
  EXPECT_EQ(table->GetLockFileBaseName(), os::Utf8ToString(dir_.Path()) + u"/db!Kunden");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("db!Kunden.zell")));
  EXPECT_EQ(table->NetUsers(), 1);

  ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
  std::vector<uint8_t> record = Record(*table);
  EXPECT_EQ(table->DataFile()->InsertRecord(record.data()), 1);
  table->EndWrite();
  table->Close();
  // The ".zell" lock file exists only while the table is open.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("db!Kunden.zell")));
  table = session_->Open(u"Kunden.zelt", 0x0F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  // After reopening, the inserted record is still there, read back from the compound file.
  EXPECT_EQ(table->GetRecordCount(), 1);

  // A transaction's rollback log lies beside the lock file, on the host.
  session_->services.SetIsolationLevel(tilReadCommited);
  ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
  EXPECT_TRUE(table->HasRollbackLog());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("db!Kunden.zelr")));
  // Reset to tilNone before committing.
  session_->services.SetIsolationLevel(tilNone);
  EXPECT_EQ(table->CommitModifications(), 0);
  // Kept empty for the next transaction while the write lock is held;
  // gone with the lock.
  ASSERT_TRUE(std::filesystem::exists(dir_.File("db!Kunden.zelr")));
  EXPECT_EQ(std::filesystem::file_size(dir_.File("db!Kunden.zelr")), 0u);
  table->EndWrite();
  table->Close();
  // The rollback log is removed once the write lock is ended and the table closed.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("db!Kunden.zelr")));
  compound.Close();
}

}  // namespace
