#include "engine/storage/files/ZelHeapDataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

struct LevelCase {
  int16_t Level;
  TKxEncryptionMethod Method;
  const char16_t* Key;
};

std::string CaseName(const ::testing::TestParamInfo<LevelCase>& info) {
  static const char* methods[] = {"None", "Protection", "Classic1", "Classic5", "Fast", "Blowfish", "Rijndael"};
  return "Level" + std::to_string(info.param.Level) + methods[info.param.Method];
}

class HeapLevels : public TableFileTest, public ::testing::WithParamInterface<LevelCase> {};

// Every level keeps 10,000 records across a close; each record is encrypted
// on its own, so the file holds none of them in clear (unless the table is
// only protected).
TEST_P(HeapLevels, TenThousandRecordsSurviveReopen) {
  const LevelCase c = GetParam();
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(c.Method);
  cryptor.SetKey(c.Key);
  TZelColumnDefs columns;
  AddCommonColumns(columns, c.Level);
  const int32_t recordSize = columns.RecordSize();
  constexpr int32_t kRecords = 10000;
  {
    auto file = NewHeap(u"t.dat", c.Level, cryptor, columns);
    for (int32_t n = 1; n <= kRecords; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
    ASSERT_EQ(file->Flush(), 0);
    const int64_t end = file->HeaderEnd() + int64_t(kRecords) * recordSize;
    EXPECT_EQ(file->GetStorageSize(), end);
    file->Close();
  }
  TKxCryptor again;
  again.SetKey(c.Key);
  auto file = HeapFile(u"t.dat");
  TableDefs defs;
  ASSERT_EQ(OpenHeap(*file, defs, again), 0) << U8(services_->LastErrorMsg());
  EXPECT_EQ(again.EncryptionMethod(), c.Method);
  EXPECT_EQ(file->Version(), c.Level);
  ASSERT_EQ(file->GetRecordCount(), kRecords);
  ASSERT_EQ(defs.Columns.Count(), columns.Count());
  EXPECT_EQ(defs.Columns.RecordSize(), recordSize);
  std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
  for (int32_t n = 1; n <= kRecords; ++n) {
    ASSERT_EQ(file->ReadRecord(n, buffer.data()), 0);
    ASSERT_EQ(buffer, RecordBytes(n, recordSize)) << n;
  }
  EXPECT_EQ(file->GetNextRecordNo(kRecords), -err::kRecordNotFound);
  // Read a block at a time (blocks across tile ends, the last one short),
  // each record deciphered on its own as above.
  constexpr int32_t kBlock = 333;
  std::vector<uint8_t> block(size_t(recordSize) * kBlock);
  for (int32_t first = 1; first <= kRecords; first += kBlock) {
    const int32_t count = std::min(kBlock, kRecords - first + 1);
    ASSERT_EQ(file->ReadRecords(first, count, block.data()), 0) << first;
    for (int32_t i = 0; i < count; ++i)
      ASSERT_TRUE(std::equal(block.begin() + ptrdiff_t(i) * recordSize, block.begin() + ptrdiff_t(i + 1) * recordSize,
                             RecordBytes(first + i, recordSize).begin()))
          << first + i;
  }
  // Read by a list of numbers: runs on one page, jumps, steps back, the
  // same record twice, records across page ends, into slots wider than a
  // record; each slot as ReadRecord reads it, the bytes between untouched.
  std::vector<int32_t> list;
  for (int32_t n = 1; n <= kRecords; n += 1 + n % 7) list.push_back(n);
  for (const int32_t n : {kRecords, 1, 2, 2, 5000, 4999, kRecords - 1, 7}) list.push_back(n);
  const size_t stride = size_t(recordSize) + 3;
  std::vector<uint8_t> slots(stride * list.size(), 0xEE);
  ASSERT_EQ(file->ReadRecordList(list.data(), int32_t(list.size()), slots.data(), stride), int32_t(list.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    ASSERT_TRUE(std::equal(slots.begin() + ptrdiff_t(i * stride), slots.begin() + ptrdiff_t(i * stride) + recordSize,
                           RecordBytes(list[i], recordSize).begin()))
        << list[i];
    ASSERT_EQ(std::vector<uint8_t>(slots.begin() + ptrdiff_t(i * stride) + recordSize,
                                   slots.begin() + ptrdiff_t((i + 1) * stride)),
              std::vector<uint8_t>(3, 0xEE))
        << list[i];
  }

  if (c.Method != emNone && c.Method != emProtection) {
    const std::vector<uint8_t> disk = ReadHost("t.dat");
    const std::vector<uint8_t> plain = RecordBytes(77, recordSize);
    EXPECT_EQ(std::search(disk.begin(), disk.end(), plain.begin(), plain.end()), disk.end());
  }
}

INSTANTIATE_TEST_SUITE_P(AllLevels, HeapLevels,
                         ::testing::Values(LevelCase{1, emNone, u""}, LevelCase{2, emProtection, u"secret"},
                                           LevelCase{3, emClassic1, u"Pass;1234"}, LevelCase{4, emFast, u"quick"},
                                           LevelCase{5, emBlowfish, u"fish key"},
                                           LevelCase{6, emRijndael, u"aes key"}),
                         CaseName);

// The definitions a header keeps come back from every level.
TEST_P(HeapLevels, ColumnDefinitionsRoundTrip) {
  const LevelCase c = GetParam();
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(c.Method);
  cryptor.SetKey(c.Key);
  TZelColumnDefs columns;
  AddCommonColumns(columns, c.Level);
  if (c.Level >= 4) {
    AddPlain(columns, c.Level, u"Count", ctInteger, true);
    AddString(columns, c.Level, u"Wide", 30, true, ctWideString);
    AddString(columns, c.Level, u"Notes", 0, false, ctMemo);
    AddPlain(columns, c.Level, u"Stamp", ctTimeStamp);
  }
  columns[1]->SetCalculation(std::make_unique<FakeCalculation>(tesVelmoPL, u"Upper(Name)"));
  columns[1]->Options |= kColCalcOnWrite;
  {
    auto file = NewHeap(u"defs.dat", c.Level, cryptor, columns);
    file->Flush();
  }
  TKxCryptor again;
  again.SetKey(c.Key);
  auto file = HeapFile(u"defs.dat");
  TableDefs defs;
  ASSERT_EQ(OpenHeap(*file, defs, again), 0) << U8(services_->LastErrorMsg());
  ASSERT_EQ(defs.Columns.Count(), columns.Count());
  for (int i = 0; i < columns.Count(); ++i) {
    const TZelColumnDef& want = *columns[i];
    const TZelColumnDef& got = *defs.Columns[i];
    SCOPED_TRACE(U8(want.Name));
    EXPECT_EQ(got.Name, want.Name);
    EXPECT_EQ(got.ColumnType(), want.ColumnType());
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(got.Position, want.Position);
    if (c.Level >= 5) {
      EXPECT_EQ(got.Options, want.Options);
    } else if (c.Level == 4) {
      EXPECT_EQ(got.Options & ~0x80u, want.Options);  // the level-4 marker bit stays
    }
  }
  EXPECT_EQ(defs.Columns[1]->CalculationSource(), u"Upper(Name)");
  EXPECT_EQ(static_cast<const TZelRecordIdColumnDef&>(*defs.Columns[0]).IndexSpec(), u"${Id}");
  EXPECT_EQ(static_cast<const TZelEnumColumnDef&>(*defs.Columns[5]).CalcEnumValueList(u','), u"Red,Green,Blue");
  EXPECT_EQ(static_cast<const TZelAdlColumnDef&>(*defs.Columns[7]).LinkedTable, u"People");
  EXPECT_EQ(static_cast<const TZelNumberColumnDef&>(*defs.Columns[3]).Scale(), 2);
  EXPECT_EQ(file->RecordIdPosition(), 0);
  // The first id handed out is the record-id column's start value.
  EXPECT_EQ(file->ObtainNewRecordId(), 1);
  EXPECT_EQ(file->ObtainNewRecordId(), 2);
}

// ---- records ------------------------------------------------------------------------------------

TEST_F(TableFileTest, FirstRecordAtHeaderEndAndFileEndsWithLastRecordPage) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddRecordId(columns, 6);
  AddString(columns, 6, u"Text", 95, false, ctString);  // 4 + 96 = 100 bytes
  ASSERT_EQ(columns.RecordSize(), 100);
  auto file = NewHeap(u"r.zelt", 6, cryptor, columns);
  EXPECT_EQ(file->HeaderEnd() % 8192, 0);
  EXPECT_GE(file->HeaderEnd(), 16384);
  EXPECT_EQ(file->InsertRecord(RecordBytes(1, 100).data()), 1);
  EXPECT_EQ(file->GetStorageSize(), file->HeaderEnd() + 100);
  EXPECT_EQ(file->DeleteRecord(1), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->GetFirstRecordNo(), -err::kRecordNotFound);
  EXPECT_EQ(file->GetLastRecordNo(), -err::kRecordNotFound);
  file->Flush();
  // The file ends with the header's last page.
  EXPECT_EQ(int64_t(std::filesystem::file_size(HostPath("r.zelt"))), file->HeaderEnd());
  EXPECT_EQ(file->WriteRecord(0, RecordBytes(1, 100).data()), -err::kWriteFile);
  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(file->ReadRecord(1, buffer.data()), -err::kReadFile);
}

// A block read outside the records is refused whole and writes nothing: a
// slot past the count would read stale bytes or the next header page.
TEST_F(TableFileTest, BlockReadsOutsideTheRecordsAreRefused) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  auto file = NewHeap(u"blocks.zelt", 6, cryptor, columns);
  for (int n = 1; n <= 5; ++n) file->InsertRecord(RecordBytes(n, 4).data());
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t First, Count, Result;
  };
  const Case cases[] = {
      {1, 5, 0},     {5, 1, 0},    {3, 0, 0},    {3, -1, 0},       {0, 1, -err::kReadFile},
      {-4, 3, -err::kReadFile},    {6, 1, -err::kReadFile},       {1, 6, -err::kReadFile},
      {5, 2, -err::kReadFile},     {kMax, 1, -err::kReadFile},    {2, kMax, -err::kReadFile},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(4 * 8, 0xEE);
    EXPECT_EQ(file->ReadRecords(c.First, c.Count, buffer.data()), c.Result) << c.First << " " << c.Count;
    if (c.Result < 0 || c.Count <= 0) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(4 * 8, 0xEE)) << c.First << " " << c.Count;
      continue;
    }
    for (int32_t i = 0; i < c.Count; ++i)
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4 * i, buffer.begin() + 4 * (i + 1)), RecordBytes(c.First + i, 4));
  }
}

// A list read stops at the first number outside the records, with the
// error a single read of it records; the slots from there on stay as they
// were.
TEST_F(TableFileTest, ListReadsStopAtTheFirstRecordOutside) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  auto file = NewHeap(u"list.zelt", 6, cryptor, columns);
  for (int n = 1; n <= 5; ++n) file->InsertRecord(RecordBytes(n, 4).data());
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    std::vector<int32_t> RecNos;
    int32_t Read;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 5}, {{5, 1}, 2}, {{}, 0}, {{2, 6, 3}, 1}, {{0, 1}, 0}, {{3, -1}, 1}, {{4, 5, kMax}, 2},
  };
  for (const Case& c : cases) {
    services_->ClearLastError();
    std::vector<uint8_t> buffer(4 * 8, 0xEE);
    EXPECT_EQ(file->ReadRecordList(c.RecNos.data(), int32_t(c.RecNos.size()), buffer.data(), 4), c.Read)
        << ::testing::PrintToString(c.RecNos);
    EXPECT_EQ(services_->LastErrorCode(), c.Read < int32_t(c.RecNos.size()) ? err::kReadFile : 0);
    for (int32_t i = 0; i < 8; ++i)
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4 * i, buffer.begin() + 4 * (i + 1)),
                i < c.Read ? RecordBytes(c.RecNos[size_t(i)], 4) : std::vector<uint8_t>(4, 0xEE))
          << ::testing::PrintToString(c.RecNos) << " " << i;
  }
}

TEST_F(TableFileTest, RecordNumbersWalk) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  auto file = NewHeap(u"walk.zelt", 6, cryptor, columns);
  for (int n = 1; n <= 3; ++n) file->InsertRecord(RecordBytes(n, columns.RecordSize()).data());
  EXPECT_EQ(file->GetFirstRecordNo(), 1);
  EXPECT_EQ(file->GetNextRecordNo(1), 2);
  EXPECT_EQ(file->GetNextRecordNo(3), -err::kRecordNotFound);
  EXPECT_EQ(file->GetPrevRecordNo(2), 1);
  EXPECT_EQ(file->GetPrevRecordNo(1), -err::kRecordNotFound);
  EXPECT_EQ(file->GetLastRecordNo(), 3);
  EXPECT_EQ(file->Clear(), 0);
  EXPECT_EQ(file->GetRecordCount(), 0);
}

// ---- creating ------------------------------------------------------------------------------------

TEST_F(TableFileTest, EncryptionNotAllowedAtTheLevelIsRefused) {
  struct Case {
    int16_t Level;
    TKxEncryptionMethod Method;
    const char16_t* Key;
    const char16_t* What;
  } cases[] = {
      {3, emBlowfish, u"k", u"Strong encryption"}, {2, emFast, u"k", u"Strong encryption"},
      {6, emClassic1, u"pw;12", u"Classic encryption"}, {4, emClassic5, u"pw;phrase", u"Classic encryption"},
  };
  for (const Case& c : cases) {
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.Method);
    cryptor.SetKey(c.Key);
    TZelColumnDefs columns;
    AddPlain(columns, c.Level, u"N", ctSmallInt);
    auto file = HeapFile(u"enc.dat");
    TZelNamedDefs none;
    EXPECT_EQ(file->NewFile(c.Level, &cryptor, none, none, none, columns, none, String(), 10), -err::kFeatureNotAtLevel);
    EXPECT_NE(services_->LastErrorMsg().find(c.What), String::npos) << U8(services_->LastErrorMsg());
    EXPECT_FALSE(std::filesystem::exists(HostPath("enc.dat")));
  }
  // Classic encryption without its numeric part cannot initialise.
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emClassic1);
  cryptor.SetKey(u"pw;x");
  TZelColumnDefs columns;
  AddPlain(columns, 3, u"N", ctSmallInt);
  TZelNamedDefs none;
  EXPECT_EQ(HeapFile(u"enc.dat")->NewFile(3, &cryptor, none, none, none, columns, none, String(), 10),
            -err::kInvalidPassword);
}

TEST_F(TableFileTest, CreatingOverAnExistingFileFails) {
  WriteHost("exists.dat", {1, 2, 3});
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  TZelNamedDefs none;
  EXPECT_EQ(HeapFile(u"exists.dat")->NewFile(6, &cryptor, none, none, none, columns, none, String(), 10),
            -err::kFileOrDirectoryExists);
  EXPECT_EQ(ReadHost("exists.dat"), (std::vector<uint8_t>{1, 2, 3}));
}

// A header the reader would refuse is never written, and the file is gone.
TEST_F(TableFileTest, UnwritableHeaderLeavesNoFile) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  TZelNamedDefs none;
  EXPECT_EQ(HeapFile(u"cap.zelt")->NewFile(6, &cryptor, none, none, none, columns, none, String(), 0),
            -err::kFeatureNotAtLevel);
  EXPECT_FALSE(std::filesystem::exists(HostPath("cap.zelt")));
  TZelColumnDefs wide;
  AddString(wide, 2, u"Long", 300);  // a size byte cannot hold it at level 2
  EXPECT_EQ(HeapFile(u"wide.dat")->NewFile(2, &cryptor, none, none, none, wide, none, String(), 0),
            -err::kFeatureNotAtLevel);
  EXPECT_FALSE(std::filesystem::exists(HostPath("wide.dat")));
}

// ---- opening ---------------------------------------------------------------------------------------

TEST_F(TableFileTest, FileWithoutMagicIsAnOldVersion) {
  WriteHost("nomagic.dat", std::vector<uint8_t>(8192, 0x41));
  TKxCryptor cryptor;
  TableDefs defs;
  auto file = HeapFile(u"nomagic.dat");
  EXPECT_EQ(OpenHeap(*file, defs, cryptor), err::kOldTableVersion);
  EXPECT_FALSE(file->GetIsOpen());
}

TEST_F(TableFileTest, LevelAboveSixIsUnknown) {
  std::vector<uint8_t> bytes(8192, 0);
  TKxMemory::WriteUInt32(bytes.data(), 0, TZelHeapDataFile::kMagic);
  TKxMemory::WriteInt16(bytes.data(), 4, 7);
  WriteHost("seven.dat", bytes);
  TKxCryptor cryptor;
  TableDefs defs;
  EXPECT_EQ(OpenHeap(*HeapFile(u"seven.dat"), defs, cryptor), err::kUnknownTableVersion);
}

// A wrong key or password is refused whichever check notices it first.
TEST_F(TableFileTest, WrongKeyOrPasswordIsRefused) {
  struct Case {
    int16_t Level;
    TKxEncryptionMethod Method;
    const char16_t* Key;
    const char16_t* WrongKey;
  } cases[] = {
      {6, emBlowfish, u"right", u"wrong"},   {6, emProtection, u"right", u"wrong"},
      {5, emProtection, u"right", u"wrong"}, {5, emFast, u"right", u"wrong"},
      {4, emProtection, u"right", u"wrong"}, {4, emRijndael, u"right", u"wrong"},
      {3, emProtection, u"right", u"wrong"}, {2, emClassic1, u"Pass;1234", u"Other;1234"},
      {1, emClassic1, u"Pass;1234", u"Pass;99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(c.Method);
    cryptor.SetKey(c.Key);
    TZelColumnDefs columns;
    AddCommonColumns(columns, c.Level);
    NewHeap(u"pw.dat", c.Level, cryptor, columns)->Flush();
    TKxCryptor wrong;
    wrong.SetKey(c.WrongKey);
    TableDefs defs;
    auto file = HeapFile(u"pw.dat");
    if (c.Level <= 3 && c.Method == emClassic1 && std::u16string_view(c.WrongKey).starts_with(u"Pass")) {
      // Same password, other scrambler key: the header cannot tell; the
      // records are what differ.
      EXPECT_EQ(OpenHeap(*file, defs, wrong), 0);
    } else {
      EXPECT_EQ(OpenHeap(*file, defs, wrong), err::kInvalidCredentials) << U8(services_->LastErrorMsg());
      EXPECT_FALSE(file->GetIsOpen());
    }
    file.reset();
    std::filesystem::remove(HostPath("pw.dat"));
  }
}

// Two columns named alike in an old header come back as Name and Name_2;
// names are cut to their word characters.
TEST_F(TableFileTest, OldHeaderNamesAreMadeUsable) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddString(columns, 3, u"Name", 10);
  AddString(columns, 3, u"Name", 10);
  AddString(columns, 3, u"name", 10);
  AddPlain(columns, 3, u"Total Sum__", ctSmallInt);
  NewHeap(u"dup.dat", 3, cryptor, columns)->Flush();
  TableDefs defs;
  TKxCryptor again;
  auto file = HeapFile(u"dup.dat");
  ASSERT_EQ(OpenHeap(*file, defs, again), 0);
  EXPECT_EQ(defs.Columns[0]->Name, u"Name");
  EXPECT_EQ(defs.Columns[1]->Name, u"Name_2");
  EXPECT_EQ(defs.Columns[2]->Name, u"name_3");
  EXPECT_EQ(defs.Columns[3]->Name, u"Total");
}

// ---- index names ------------------------------------------------------------------------------------

TEST_F(TableFileTest, OldIndexNameListsKeepTheirRoom) {
  for (int16_t level : {1, 2, 4}) {
    SCOPED_TRACE(level);
    TKxCryptor cryptor;
    TZelColumnDefs columns;
    AddPlain(columns, level, u"N", ctSmallInt);
    auto file = NewHeap(u"names.dat", level, cryptor, columns);
    const int room = TZelHeapDataFile::OldIndexNameRoom(level);
    file->IndexNames().clear();
    for (int i = 0; i < room; ++i) file->IndexNames().push_back(u"INDEX" + os::IntToStr(i) + u".IND");
    ASSERT_EQ(file->WriteIndexNames(), 0);
    file->IndexNames().push_back(u"ONEMORE.IND");
    EXPECT_EQ(file->WriteIndexNames(), -err::kTooManyIndexes);
    file->IndexNames().pop_back();
    file->Flush();
    file.reset();
    TableDefs defs;
    auto back = HeapFile(u"names.dat");
    ASSERT_EQ(OpenHeap(*back, defs, cryptor), 0);
    ASSERT_EQ(int(back->IndexNames().size()), room);
    EXPECT_EQ(back->IndexNames().back(), u"INDEX" + os::IntToStr(room - 1) + u".IND");
    back->DeleteIndexName(1);
    EXPECT_EQ(int(back->IndexNames().size()), room - 1);
    back.reset();
    std::filesystem::remove(HostPath("names.dat"));
  }
}

// ---- the level-3 fixture -------------------------------------------------------------------------------

// A level-3 table written byte by byte as the format gives it: two columns
// (a record id and a 10-character string), an index list with the same name
// twice, and a record count of 1000 where the file holds 3 records.
std::vector<uint8_t> Level3Fixture() {
  std::vector<uint8_t> f;
  auto u8 = [&](uint8_t b) { f.push_back(b); };
  auto u16 = [&](uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(uint16_t(v));
    u16(uint16_t(v >> 16));
  };
  auto shortString = [&](const std::string& s, size_t n) {
    u8(uint8_t(s.size()));
    for (char c : s) u8(uint8_t(c));
    f.insert(f.end(), n - s.size(), 0);
  };
  u32(0xFF57AA64);
  u16(3);
  shortString("", 3);           // collation code: the built-in collation
  u32(1000);                    // record count, over-stated
  u16(4 + 11);                  // record size
  u16(2);                       // columns
  const size_t list = f.size();  // the index-name list at 18, 677 bytes
  u16(2);
  shortString("CUST.IND", 44);
  shortString("CUST.IND", 44);
  f.resize(list + 677, 0);
  // Column 1: the record id, old option bit 3 (unique id info).
  u8(0), u8(0), shortString("Id", 40), u16(3), u16(0), u8(9), u8(8), f.insert(f.end(), 5, 0);
  // Column 2: a string of 10 characters (11 bytes).
  u8(0), u8(0), shortString("Name", 40), u16(10), u16(0), u8(1), u8(0), f.insert(f.end(), 5, 0);
  // Key check: none.
  shortString("", 10);
  // The record-id index vector: one ascending level on column 1, size 4.
  const size_t vector = f.size();
  f.resize(vector + 50, 0);
  f[vector + 0] = 1;
  f[vector + 2] = 4;
  f[vector + 4] = 9;
  u32(4);  // next record id
  const size_t headerEnd = f.size();
  for (int n = 1; n <= 3; ++n) {
    u32(uint32_t(n));
    const std::string name = "Rec" + std::to_string(n);
    u8(uint8_t(name.size()));
    for (char c : name) u8(uint8_t(c));
    f.insert(f.end(), 10 - name.size(), 0);
  }
  EXPECT_EQ(f.size(), headerEnd + 3 * 15);
  return f;
}

TEST_F(TableFileTest, HandBuiltLevel3FileOpensAndItsCountIsRepaired) {
  const std::vector<uint8_t> fixture = Level3Fixture();
  WriteHost("old.dat", fixture);
  TKxCryptor cryptor;
  TableDefs defs;
  auto file = HeapFile(u"old.dat");
  ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0) << U8(services_->LastErrorMsg());
  EXPECT_EQ(file->Version(), 3);
  ASSERT_EQ(defs.Columns.Count(), 2);
  EXPECT_EQ(defs.Columns[0]->Name, u"Id");
  EXPECT_EQ(defs.Columns[0]->ColumnType(), ctRecordId);
  EXPECT_TRUE(static_cast<const TZelRecordIdColumnDef&>(*defs.Columns[0]).UniqueIdInfo());
  EXPECT_EQ(static_cast<const TZelRecordIdColumnDef&>(*defs.Columns[0]).IndexSpec(), u"${Id}");
  EXPECT_EQ(defs.Columns[1]->Name, u"Name");
  EXPECT_EQ(static_cast<const TZelTextColumnDef&>(*defs.Columns[1]).MaxLen(), 10);
  EXPECT_EQ(defs.Capacity, TZelHeapDataFile::kOldCapacity);
  // Both copies of the index name are listed; the relation sorts them out.
  EXPECT_EQ(file->IndexNames(), (std::vector<String>{u"CUST.IND", u"CUST.IND"}));
  EXPECT_EQ(file->ReadNextRecordId(), 4);

  // The count is cut to the whole records the file's pages hold, and
  // stored. The page manager sees the file in 8192-byte tiles; the tail of
  // the last tile reads as zero records.
  const int64_t headerEnd = file->HeaderEnd();
  EXPECT_EQ(headerEnd, int64_t(fixture.size()) - 45);
  const int32_t expected = int32_t((8192 - headerEnd) / 15);
  EXPECT_EQ(file->GetRecordCount(), expected);
  std::vector<uint8_t> record(15);
  ASSERT_EQ(file->ReadRecord(2, record.data()), 0);
  EXPECT_EQ(TKxMemory::ReadInt32(record.data(), 0), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[5]), 4), "Rec2");
  ASSERT_EQ(file->Flush(), 0);
  const std::vector<uint8_t> disk = ReadHost("old.dat");
  EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 10), expected);
  file.reset();

  // Opened read-only, a damaged count is cut in memory only.
  std::vector<uint8_t> again = fixture;
  TKxMemory::WriteInt32(again.data(), 10, 5000);
  WriteHost("ro.dat", again);
  TableDefs roDefs;
  auto ro = HeapFile(u"ro.dat");
  ASSERT_EQ(OpenHeap(*ro, roDefs, cryptor, true), 0);
  EXPECT_EQ(ro->GetRecordCount(), expected);
  ro.reset();
  EXPECT_EQ(TKxMemory::ReadInt32(ReadHost("ro.dat").data(), 10), 5000);
}

}  // namespace

namespace {

// The newer levels check the count against the file too: a damaged count
// could otherwise make the next insert write far past the end.
TEST_F(TableFileTest, OverstatedCountIsCutAtLevel6) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  {
    auto file = NewHeap(u"count.zelt", 6, cryptor, columns);
    for (int n = 1; n <= 5; ++n) file->InsertRecord(RecordBytes(n, 4).data());
    file->Flush();
  }
  std::vector<uint8_t> bytes = ReadHost("count.zelt");
  TKxMemory::WriteInt32(bytes.data(), 7, 1000000000);
  WriteHost("count.zelt", bytes);
  TableDefs defs;
  auto file = HeapFile(u"count.zelt");
  ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0);
  // The file's last tile is full of zeros after the five records.
  EXPECT_EQ(file->GetRecordCount(), int32_t((int64_t(bytes.size()) - file->HeaderEnd()) / 4));
  std::vector<uint8_t> record(4);
  ASSERT_EQ(file->ReadRecord(5, record.data()), 0);
  EXPECT_EQ(record, RecordBytes(5, 4));
}

}  // namespace

namespace {

// ---- the record count on disk ----------------------------------------------------------------------

// Record id and a string: 100-byte records, 81 of them to a tile.
void AddHundredByteColumns(TZelColumnDefs& columns) {
  AddRecordId(columns, 6);
  AddString(columns, 6, u"Text", 95, false, ctString);
}

// Whatever a reopen finds counted must have been written: each counted record
// reads back as inserted.
void ExpectCountedRecordsWritten(TZelHeapDataFile& file, int32_t recordSize, const std::string& context) {
  std::vector<uint8_t> buffer(static_cast<size_t>(recordSize));
  for (int32_t n = 1; n <= file.GetRecordCount(); ++n) {
    ASSERT_EQ(file.ReadRecord(n, buffer.data()), 0) << context << ", record " << n;
    ASSERT_TRUE(buffer == RecordBytes(n, recordSize)) << context << ": record " << n << " differs";
  }
}

// A file system whose writes fail once a given number of them went through.
class CuttingFileSystem : public TKxOSFileSystem {
 public:
  int writesLeft = std::numeric_limits<int>::max();
  int32_t FileWrite(int32_t h, const void* b, int32_t c, int64_t p) override {
    if (writesLeft <= 0) return -1;
    --writesLeft;
    return TKxOSFileSystem::FileWrite(h, b, c, p);
  }
};

// What a test does between the first flush of ten records and the flush that
// is cut short; Append(from, to) inserts records from .. to. The file counts
// CountBefore records when the cut flush starts.
struct CutFlushCase {
  const char* Name;
  void (*Prepare)(TZelHeapDataFile& File, TZelClientStorage& Other, int32_t RecordSize,
                  const std::function<void(int32_t, int32_t)>& Append);
  int32_t CountBefore = 10;
};

// A flush that stops after any of its writes (a crash, a full disk) leaves a
// file whose count covers only records that reached it: the count goes out
// after the records it counts, whatever the table did before the flush.
class CutFlushTest : public TableFileTest {
 protected:
  void RunCutFlushes(TKxCryptor& Cryptor, const CutFlushCase& Case);
};

TEST_F(CutFlushTest, FlushCutShortNeverCountsUnwrittenRecords) {
  TKxCryptor cryptor;
  RunCutFlushes(cryptor,
                {"appends", [](TZelHeapDataFile&, TZelClientStorage&, int32_t,
                               const std::function<void(int32_t, int32_t)>& Append) { Append(11, 2010); }});
}

// The appends share a tile with a record rewritten before them, or another
// client of the file flushed in the middle of them: the count's tile is then
// not the first one modified since the last write of the file.
TEST_F(CutFlushTest, FlushCutShortAfterRewriteOrForeignFlushCountsOnlyWrittenRecords) {
  const CutFlushCase cases[] = {
      {"rewrite then append",
       [](TZelHeapDataFile& File, TZelClientStorage&, int32_t RecordSize,
          const std::function<void(int32_t, int32_t)>& Append) {
         ASSERT_EQ(File.WriteRecord(5, RecordBytes(5, RecordSize).data()), 0);
         Append(11, 2010);
       }},
      {"foreign flush between appends",
       [](TZelHeapDataFile&, TZelClientStorage& Other, int32_t,
          const std::function<void(int32_t, int32_t)>& Append) {
         Append(11, 1000);
         Other.Flush();
         Append(1001, 2010);
       }},
      // The slots of the cleared records hold other bytes in the file: a
      // count over them before the new records reach it would read those.
      {"clear, foreign flush, append",
       [](TZelHeapDataFile& File, TZelClientStorage& Other, int32_t RecordSize,
          const std::function<void(int32_t, int32_t)>& Append) {
         for (int32_t n = 1; n <= 10; ++n) ASSERT_EQ(File.WriteRecord(n, RecordBytes(n + 5000, RecordSize).data()), 0);
         Other.Flush();
         ASSERT_EQ(File.Clear(), 0);
         Other.Flush();
         Append(1, 2010);
       },
       0},
  };
  TKxCryptor cryptor;
  for (const CutFlushCase& c : cases) RunCutFlushes(cryptor, c);
}

void CutFlushTest::RunCutFlushes(TKxCryptor& Cryptor, const CutFlushCase& Case) {
  SCOPED_TRACE(Case.Name);
  TZelColumnDefs columns;
  AddHundredByteColumns(columns);
  const int32_t recordSize = columns.RecordSize();
  constexpr int32_t kFlushed = 10;
  constexpr int32_t kTotal = 2010;  // about 25 tiles
  TZelNamedDefs none;
  for (int cut = 0;; ++cut) {
    ASSERT_LT(cut, 200) << "the flush never completes";
    const String name = os::Utf8ToString(std::string(Case.Name) + std::to_string(cut)) + u".zelt";
    CuttingFileSystem cutting;
    cutting.SetBaseDirectory(dir_.Dir());
    auto storage = std::make_unique<TZelClientStorage>(*pm_, nullptr, kClient, &cutting);
    storage->SetName(name);
    TZelHeapDataFile file(services_.get(), std::move(storage));
    ASSERT_EQ(file.NewFile(6, &Cryptor, none, none, none, columns, none, String(), 1000000), 0);
    for (int32_t n = 1; n <= kFlushed; ++n) ASSERT_EQ(file.InsertRecord(RecordBytes(n, recordSize).data()), n);
    ASSERT_EQ(file.Flush(), 0);
    // Another client of the same file, as another session of this process.
    TZelClientStorage other(*pm_, nullptr, kClient, &cutting);
    other.SetName(name);
    other.SetPageSize(TZelDataFile::kPageSize);
    other.Open(false, false);
    bool appended = true;
    const auto append = [&](int32_t from, int32_t to) {
      for (int32_t n = from; n <= to && appended; ++n)
        appended = file.InsertRecord(RecordBytes(n, recordSize).data()) == n;
    };
    Case.Prepare(file, other, recordSize, append);
    ASSERT_TRUE(appended);
    ASSERT_EQ(file.GetRecordCount(), kTotal);
    cutting.writesLeft = cut;
    const bool complete = file.Flush() == 0;
    other.Close();
    file.Close();

    auto again = HeapFile(name);
    TableDefs defs;
    ASSERT_EQ(OpenHeap(*again, defs, Cryptor), 0) << cut;
    const int32_t count = again->GetRecordCount();
    EXPECT_TRUE(count == Case.CountBefore || count == kTotal)
        << "cut after " << cut << " writes: " << count;
    ExpectCountedRecordsWritten(*again, recordSize, "cut after " + std::to_string(cut) + " writes");
    if (complete) {
      EXPECT_EQ(count, kTotal);
      break;
    }
  }
}

// A file closed without a flush while another client keeps it open: that
// client's flush writes the closed file's records and their count.
TEST_F(TableFileTest, CountOfAFileClosedUnflushedReachesTheDiskWithTheNextFlush) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddHundredByteColumns(columns);
  const int32_t recordSize = columns.RecordSize();
  auto file = NewHeap(u"shared.zelt", 6, cryptor, columns);
  ASSERT_EQ(file->Flush(), 0);
  auto other = Storage(u"shared.zelt");
  other->Open(false, false);
  for (int32_t n = 1; n <= 300; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
  file->Close();
  other->Flush();
  other->Close();

  auto again = HeapFile(u"shared.zelt");
  TableDefs defs;
  ASSERT_EQ(OpenHeap(*again, defs, cryptor), 0);
  EXPECT_EQ(again->GetRecordCount(), 300);
  ExpectCountedRecordsWritten(*again, recordSize, "after the other client's flush");
}

// The two ways a file gives up its changes since the last flush: undone, or
// dropped because another process changed the file.
struct DiscardCase {
  const char* Name;
  void (*Discard)(TZelHeapDataFile&);
};
const DiscardCase kDiscards[] = {
    {"undo", [](TZelHeapDataFile& f) { f.Undo(); }},
    {"invalidate", [](TZelHeapDataFile& f) { f.Invalidate(); }},
};

// Inserts given up (undone, or dropped because another process changed the
// file) leave the count of the last flush, in memory, in the file and after a
// reopen: the next insert follows the last record flushed.
TEST_F(TableFileTest, DiscardedInsertsAreNotCountedByTheNextFlush) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddHundredByteColumns(columns);
  const int32_t recordSize = columns.RecordSize();
  for (const DiscardCase& c : kDiscards) {
    SCOPED_TRACE(c.Name);
    const String name = os::Utf8ToString(std::string(c.Name) + ".zelt");
    {
      auto file = NewHeap(name, 6, cryptor, columns);
      for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
      ASSERT_EQ(file->Flush(), 0);
      for (int32_t n = 6; n <= 200; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
      c.Discard(*file);
      EXPECT_EQ(file->GetRecordCount(), 5);
      ASSERT_EQ(file->InsertRecord(RecordBytes(6, recordSize).data()), 6);
      ASSERT_EQ(file->Flush(), 0);
      file->Close();
    }
    EXPECT_EQ(TKxMemory::ReadInt32(ReadHost(os::StringToUtf8(name)).data(), 7), 6);
    auto again = HeapFile(name);
    TableDefs defs;
    ASSERT_EQ(OpenHeap(*again, defs, cryptor), 0);
    EXPECT_EQ(again->GetRecordCount(), 6);
    ExpectCountedRecordsWritten(*again, recordSize, c.Name);
  }
}

// Deletes take records off the end and leave the count to be stored as an
// append's is. Whatever follows them, the file must count and hold what a
// count stored at every delete would have left: a flush cuts the file after
// the last record's page, an insert follows the last record kept, a close
// leaves the count to another client's flush, and a change given up brings
// back the flushed records and their count.
TEST_F(TableFileTest, DeletesAreCountedAsAStoreAtEveryDeleteWouldHaveCountedThem) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddHundredByteColumns(columns);
  const int32_t recordSize = columns.RecordSize();
  constexpr int32_t kFlushed = 200, kKept = 50;
  struct Case {
    const char* Name;
    // What follows the deletes, given the file and a second client of it;
    // answers the count the file must hold afterwards.
    std::function<int32_t(TZelHeapDataFile&, TZelClientStorage&)> Then;
  };
  const Case cases[] = {
      {"flush", [](TZelHeapDataFile& f, TZelClientStorage&) { return f.Flush() == 0 ? kKept : -1; }},
      {"insert, flush",
       [&](TZelHeapDataFile& f, TZelClientStorage&) {
         if (f.InsertRecord(RecordBytes(kKept + 1, recordSize).data()) != kKept + 1) return -1;
         return f.Flush() == 0 ? kKept + 1 : -1;
       }},
      {"close, the other client flushes",
       [](TZelHeapDataFile& f, TZelClientStorage& other) {
         f.Close();
         other.Flush();
         return kKept;
       }},
      {"undo, flush", [](TZelHeapDataFile& f, TZelClientStorage&) { f.Undo(); return f.Flush() == 0 ? kFlushed : -1; }},
      {"invalidate", [](TZelHeapDataFile& f, TZelClientStorage&) { f.Invalidate(); return kFlushed; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const String name = os::Utf8ToString(std::string("deletes-") + std::to_string(&c - cases) + ".zelt");
    int32_t want = -1;
    int64_t headerEnd = 0;
    {
      auto file = NewHeap(name, 6, cryptor, columns);
      headerEnd = file->HeaderEnd();
      for (int32_t n = 1; n <= kFlushed; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
      ASSERT_EQ(file->Flush(), 0);
      auto other = Storage(name);
      other->Open(false, false);
      for (int32_t n = kFlushed; n > kKept; --n) ASSERT_EQ(file->DeleteRecord(n), 0);
      EXPECT_EQ(file->GetRecordCount(), kKept);
      std::vector<uint8_t> buffer(static_cast<size_t>(recordSize));
      EXPECT_EQ(file->ReadRecord(kKept + 1, buffer.data()), -err::kReadFile);
      want = c.Then(*file, *other);
      ASSERT_GE(want, 0);
      if (file->GetIsOpen()) {
        EXPECT_EQ(file->GetRecordCount(), want);
        ExpectCountedRecordsWritten(*file, recordSize, "before the reopen");
        file->Close();
      }
      other->Close();
    }
    // A count stored after the deletes cut the file after the last record's
    // page; one given up leaves the file as the last flush wrote it.
    if (want != kFlushed) {
      const int64_t end = headerEnd + int64_t(want) * recordSize;
      const int64_t page = TZelDataFile::kPageSize;
      EXPECT_EQ(int64_t(std::filesystem::file_size(HostPath(os::StringToUtf8(name)))), (end + page - 1) / page * page);
    }
    auto again = HeapFile(name);
    TableDefs defs;
    ASSERT_EQ(OpenHeap(*again, defs, cryptor), 0);
    EXPECT_EQ(again->GetRecordCount(), want);
    ExpectCountedRecordsWritten(*again, recordSize, "after the reopen");
  }
}

// A record read or written on the page the record site stands on is copied
// there directly; a page the file no longer has (cut by a flush after
// deletes while the site stayed on it) is made again by the next write
// there, and a record across a page end is written and read in its two
// parts, each through whichever site holds its page.
TEST_F(TableFileTest, RecordsOnTheSitesPageAndPastACutReadAsWritten) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  AddString(columns, 6, u"Text", 95, false, ctString);  // 4 + 96 = 100 bytes
  const int32_t recordSize = columns.RecordSize();
  ASSERT_EQ(recordSize, 100);
  auto file = NewHeap(u"site.zelt", 6, cryptor, columns);
  const int64_t page = TZelDataFile::kPageSize;
  // The first record of the second record page, and one across a page end.
  const int32_t second = int32_t((page + recordSize - 1) / recordSize) + 1;
  const int32_t across = second - 1;
  ASSERT_EQ(file->HeaderEnd() % page, 0);
  ASSERT_GT(int64_t(across - 1) * recordSize % page + recordSize, page);
  for (int32_t n = 1; n <= second; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
  ASSERT_EQ(file->Flush(), 0);
  std::vector<uint8_t> buffer(size_t(recordSize), 0);
  // Rewritten and read back on the site's page, and across the page end.
  for (const int32_t n : {2, 3, across, second, across, 2}) {
    ASSERT_EQ(file->WriteRecord(n, RecordBytes(n + 5000, recordSize).data()), 0) << n;
    ASSERT_EQ(file->ReadRecord(n, buffer.data()), 0) << n;
    EXPECT_EQ(buffer, RecordBytes(n + 5000, recordSize)) << n;
  }
  // The site stays on the second page while the flush cuts it off.
  ASSERT_EQ(file->ReadRecord(second, buffer.data()), 0);
  ASSERT_EQ(file->DeleteRecord(second), 0);
  ASSERT_EQ(file->Flush(), 0);
  EXPECT_EQ(file->ReadRecord(second, buffer.data()), -err::kReadFile);
  ASSERT_EQ(file->InsertRecord(RecordBytes(7, recordSize).data()), second);
  ASSERT_EQ(file->ReadRecord(second, buffer.data()), 0);
  EXPECT_EQ(buffer, RecordBytes(7, recordSize));
  ASSERT_EQ(file->Flush(), 0);
  file->Close();
  auto again = HeapFile(u"site.zelt");
  TableDefs defs;
  ASSERT_EQ(OpenHeap(*again, defs, cryptor), 0);
  ASSERT_EQ(again->GetRecordCount(), second);
  for (int32_t n = 1; n <= second; ++n) {
    ASSERT_EQ(again->ReadRecord(n, buffer.data()), 0) << n;
    const int32_t want = n == second ? 7 : n == 2 || n == 3 || n == across ? n + 5000 : n;
    EXPECT_EQ(buffer, RecordBytes(want, recordSize)) << n;
  }
}

// A data file keeps the pages of its last two record visits on sites. A
// change given up (undone, or dropped because another process changed the
// file) reads afterwards as the file has it, whichever site holds its page.
TEST_F(TableFileTest, ChangesGivenUpOnEitherRecordSiteReadAsTheFileHasThem) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddHundredByteColumns(columns);
  const int32_t recordSize = columns.RecordSize();
  // Records on different pages, as a delete's hole and the last record.
  constexpr int32_t kHole = 3, kLast = 200;
  ASSERT_NE(int64_t(kHole) * recordSize / TZelDataFile::kPageSize, int64_t(kLast) * recordSize / TZelDataFile::kPageSize);
  for (const DiscardCase& c : kDiscards) {
    SCOPED_TRACE(c.Name);
    auto file = NewHeap(os::Utf8ToString(std::string(c.Name) + "-sites.zelt"), 6, cryptor, columns);
    for (int32_t n = 1; n <= kLast; ++n) ASSERT_EQ(file->InsertRecord(RecordBytes(n, recordSize).data()), n);
    ASSERT_EQ(file->Flush(), 0);
    std::vector<uint8_t> buffer(size_t(recordSize), 0);
    ASSERT_EQ(file->ReadRecord(kLast, buffer.data()), 0);
    ASSERT_EQ(file->WriteRecord(kHole, RecordBytes(9000, recordSize).data()), 0);
    ASSERT_EQ(file->WriteRecord(kLast, RecordBytes(9001, recordSize).data()), 0);
    ASSERT_EQ(file->ReadRecord(kHole, buffer.data()), 0);
    ASSERT_EQ(buffer, RecordBytes(9000, recordSize));
    c.Discard(*file);
    for (int32_t n : {kHole, kLast, kHole}) {
      ASSERT_EQ(file->ReadRecord(n, buffer.data()), 0);
      EXPECT_EQ(buffer, RecordBytes(n, recordSize)) << n;
    }
  }
}

}  // namespace
