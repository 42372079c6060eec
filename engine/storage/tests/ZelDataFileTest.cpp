#include "engine/storage/files/ZelDataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/storage/tests/TableFileSupport.h"

namespace {

using namespace tabletest;

constexpr int64_t kBlock = TZelHeapDataFile::kHeaderPosition56;

// A random source that always answers the same draw.
class FixedRandom : public os::RandomSource {
 public:
  explicit FixedRandom(uint32_t Value) : FValue(Value) {}
  uint32_t Next(uint32_t range) override { return range ? FValue % range : 0; }

 private:
  uint32_t FValue;
};

// The key, checks and foreign keys of a small table of orders.
void AddConstraints(TZelNamedDefs& keys, TZelNamedDefs& checks, TZelNamedDefs& fks) {
  keys.Add(std::make_unique<TZelCandidateKeyDef>(u"pk", true, u"Id"));
  keys.Add(std::make_unique<TZelCandidateKeyDef>(u"uq", false, u"Name,Small"));
  checks.Add(std::make_unique<TZelCheckDef>(u"positive", std::make_unique<FakeCondition>(tesVelmoSQL, u"Price > 0")));
  checks.Add(std::make_unique<TZelCheckDef>(u"pl", std::make_unique<FakeCondition>(tesVelmoPL, u"$Small <> 3")));
  fks.Add(TZelForeignKeyDef::CreateStr(u"owner", traCascade, traSetNull, u"Id", u"People", u"Owner"));
}

class DataFileHeader : public TableFileTest, public ::testing::WithParamInterface<int16_t> {};

// Keys, checks and foreign keys come back from the level 5-6 header block
// and from the level-4 header.
TEST_P(DataFileHeader, ConstraintsRoundTrip) {
  const int16_t level = GetParam();
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emBlowfish);
  cryptor.SetKey(u"k");
  TZelColumnDefs columns;
  AddCommonColumns(columns, level);
  TZelNamedDefs keys, checks, fks, none;
  AddConstraints(keys, checks, fks);
  {
    auto file = HeapFile(u"c.dat");
    ASSERT_EQ(file->NewFile(level, &cryptor, fks, keys, checks, columns, none, u"German", 4242), 0)
        << U8(services_->LastErrorMsg());
    file->Flush();
  }
  TKxCryptor again;
  again.SetKey(u"k");
  TableDefs defs;
  auto file = HeapFile(u"c.dat");
  ASSERT_EQ(OpenHeap(*file, defs, again), 0) << U8(services_->LastErrorMsg());
  EXPECT_EQ(defs.Capacity, 4242);
  // A column without a collation of its own takes the table's; level 4
  // keeps a three-letter collation code, which names no collation here.
  const String collation = level >= 5 ? u"German" : u"";
  EXPECT_EQ(defs.Collation, collation);
  EXPECT_EQ(static_cast<const TZelTextColumnDef&>(*defs.Columns[1]).Collation(), collation);
  ASSERT_EQ(defs.CandidateKeys.Count(), 2);
  auto* pk = defs.CandidateKeys.GetDefAs<TZelCandidateKeyDef>(0);
  auto* uq = defs.CandidateKeys.GetDefAs<TZelCandidateKeyDef>(1);
  EXPECT_EQ(pk->Name(), u"pk");
  EXPECT_TRUE(pk->IsPrimaryKey());
  EXPECT_FALSE(uq->IsPrimaryKey());
  EXPECT_EQ(uq->ColumnNamesStr(), u"Name,Small");
  ASSERT_EQ(defs.Checks.Count(), 2);
  auto* positive = defs.Checks.GetDefAs<TZelCheckDef>(0);
  auto* pl = defs.Checks.GetDefAs<TZelCheckDef>(1);
  EXPECT_EQ(positive->Condition()->Source(), u"Price > 0");
  EXPECT_EQ(pl->Condition()->Source(), u"$Small <> 3");
  // Up to level 4 every expression is procedural; above it the "@" tells.
  EXPECT_EQ(positive->Condition()->Syntax(), level >= 5 ? tesVelmoSQL : tesVelmoPL);
  EXPECT_EQ(pl->Condition()->Syntax(), tesVelmoPL);
  ASSERT_EQ(defs.ForeignKeys.Count(), 1);
  auto* fk = defs.ForeignKeys.GetDefAs<TZelForeignKeyDef>(0);
  EXPECT_EQ(fk->Name(), u"owner");
  EXPECT_EQ(fk->ColumnNames(), (std::vector<String>{u"$Owner"}));
  EXPECT_EQ(fk->ParentColumnNames(), (std::vector<String>{u"$Id"}));
  EXPECT_EQ(fk->ParentTableName(), u"People");
  EXPECT_EQ(fk->DeleteAction(), traCascade);
  EXPECT_EQ(fk->UpdateAction(), traSetNull);
}

INSTANTIATE_TEST_SUITE_P(Levels, DataFileHeader, ::testing::Values(int16_t(4), int16_t(5), int16_t(6)));

// The header block as the format gives it, byte for byte: with a random
// source that always draws 0 the signature is all "a" but for its three
// marks.
TEST_F(TableFileTest, HeaderBlockBytes) {
  os::SetRandomSource(std::make_unique<FixedRandom>(0));
  for (int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    TKxCryptor cryptor;
    cryptor.SetEncryptionMethod(emProtection);
    cryptor.SetKey(u"abc");
    TZelColumnDefs columns;
    AddPlain(columns, level, u"N", ctInteger);
    const String name = u"golden" + os::IntToStr(level) + u".zelt";
    NewHeap(name, level, cryptor, columns, 77)->Flush();
    const std::vector<uint8_t> disk = ReadHost(U8(name));

    std::vector<uint8_t> want;
    auto u8 = [&](uint8_t b) { want.push_back(b); };
    auto u16 = [&](uint16_t v) { u8(uint8_t(v)), u8(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    auto wide = [&](const std::u16string& s) {
      u16(uint16_t(s.size()));
      for (char16_t c : s) u16(c);
    };
    String signature(40, u'a');
    signature[7] = u'z', signature[24] = u'e', signature[37] = u'l';
    wide(signature);
    u16(3);  // the password "abc" reversed, each unit inverted
    const uint16_t mask = level == 6 ? 0xFFFF : 0x00FF;
    u16(uint16_t(~u'c') & mask), u16(uint16_t(~u'b') & mask), u16(uint16_t(~u'a') & mask);
    for (int i = 3; i < 40; ++i) u16(0);
    wide(u"");    // collation
    u32(77), u32(0);  // capacity, reserved
    u16(4), u16(0);   // record size, reserved
    wide(u"");        // no record-id column
    if (level == 6) u16(0);  // type definitions
    u16(1);                  // one column
    u8(ctInteger), wide(u"N"), u32(0), u16(4), wide(u"");
    u16(0), u16(0), u16(0);  // keys, checks, foreign keys
    const uint32_t length = uint32_t(((kBlock + 4 + int64_t(want.size()) + 16384) / 8192) * 8192 - kBlock - 4);
    want.resize(length, 0);

    ASSERT_GE(disk.size(), size_t(kBlock + 4 + length));
    EXPECT_EQ(TKxMemory::ReadUInt32(disk.data(), 0), TZelHeapDataFile::kMagic);
    EXPECT_EQ(TKxMemory::ReadInt16(disk.data(), 4), level);
    EXPECT_EQ(disk[6], uint8_t(temProtection));
    EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 7), 0);   // records
    EXPECT_EQ(TKxMemory::ReadInt32(disk.data(), 15), 0);  // next record id
    EXPECT_EQ(TKxMemory::ReadInt16(disk.data(), 23), 0);  // index names
    EXPECT_EQ(TKxMemory::ReadUInt32(disk.data(), kBlock), length);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + kBlock + 4, disk.begin() + kBlock + 4 + length), want);
    EXPECT_EQ((kBlock + 4 + length) % 8192, 0u);
  }
}

TEST_F(TableFileTest, UnencryptedTableCarriesMethodNone) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  NewHeap(u"plain.zelt", 6, cryptor, columns)->Flush();
  EXPECT_EQ(ReadHost("plain.zelt")[6], uint8_t(temNone));
}

// A fresh signature on every write, always marked 'z', 'e', 'l'.
TEST_F(TableFileTest, SignatureDiffersOnEveryWrite) {
  std::vector<String> signatures;
  for (int i = 0; i < 3; ++i) {
    const String signature = TZelDataFile::MakeSignature();
    ASSERT_EQ(signature.size(), 40u);
    EXPECT_EQ(signature[7], u'z');
    EXPECT_EQ(signature[24], u'e');
    EXPECT_EQ(signature[37], u'l');
    for (char16_t c : signature) EXPECT_TRUE(c >= u'a' && c <= u'z');
    signatures.push_back(signature);
  }
  EXPECT_NE(signatures[0], signatures[1]);
  EXPECT_NE(signatures[1], signatures[2]);
}

// Type definitions live only in the level-6 block; a block written at any
// position reads back the same.
TEST_F(TableFileTest, TypeDefinitionsRoundTripAtLevel6) {
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emRijndael);
  cryptor.SetKey(u"types");
  TZelColumnDefs columns;
  AddCommonColumns(columns, 6);
  auto file = NewHeap(u"types.zelt", 6, cryptor, columns);
  TZelNamedDefs types, none;
  types.Add(std::make_unique<TZelTypeDef>(u"Money", int16_t(ctFloat), int16_t(3)));
  types.Add(std::make_unique<TZelTypeDef>(u"Code", int16_t(ctString), int16_t(1)));
  int64_t position = file->HeaderEnd() + 100;
  const int64_t start = position;
  file->WriteTableHeader(position, 55, none, none, columns, types, none, u"VelmoDB");
  EXPECT_EQ(position % 8192, 0);
  EXPECT_GT(position - start, 8192);

  TableDefs defs;
  int64_t readAt = start;
  file->ReadTableHeader(readAt, defs.Capacity, defs.CandidateKeys, defs.Checks, defs.Columns, defs.Types,
                        defs.ForeignKeys, defs.Collation);
  EXPECT_EQ(readAt, position);
  EXPECT_EQ(defs.Capacity, 55);
  EXPECT_EQ(defs.Collation, u"VelmoDB");
  ASSERT_EQ(defs.Types.Count(), 2);
  auto* money = defs.Types.GetDefAs<TZelTypeDef>(0);
  EXPECT_EQ(money->Name(), u"Money");
  EXPECT_EQ(money->TypeCode, ctFloat);
  EXPECT_EQ(money->SuperTypeCode, 3);
  EXPECT_EQ(defs.Columns.Count(), columns.Count());
}

// The reader's limits: a column count of 0 or 1001, a record size of 32768,
// or a block length beyond the file.
TEST_F(TableFileTest, StructuralDamageIsCorruptHeader) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  NewHeap(u"base.zelt", 6, cryptor, columns)->Flush();
  const std::vector<uint8_t> base = ReadHost("base.zelt");
  // Offsets inside the (plain) block of a table without record-id column
  // and collation.
  const size_t stream = size_t(kBlock) + 4;
  const size_t recordSize = stream + 82 + 82 + 2 + 8;
  const size_t columnCount = recordSize + 4 + 2 + 2;
  struct Case {
    const char* Name;
    size_t Offset;
    int Width;
    int32_t Value;
  } cases[] = {
      {"no columns", columnCount, 2, 0},         {"1001 columns", columnCount, 2, 1001},
      {"record size 32768", recordSize, 2, 32768}, {"record size differs", recordSize, 2, 5},
      {"block past the file", size_t(kBlock), 4, 1 << 30}, {"negative block", size_t(kBlock), 4, -5},
      {"index names above 50", 23, 2, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = base;
    if (c.Width == 2)
      TKxMemory::WriteInt16(bytes.data(), c.Offset, int16_t(c.Value));
    else
      TKxMemory::WriteInt32(bytes.data(), c.Offset, c.Value);
    WriteHost("damaged.zelt", bytes);
    TKxCryptor again;
    TableDefs defs;
    auto file = HeapFile(u"damaged.zelt");
    EXPECT_EQ(OpenHeap(*file, defs, again), err::kUnknownTableVersion);
    EXPECT_FALSE(file->GetIsOpen());
  }
}

// Where the stored size of the column Name lies in a header of the given
// level (found by the name's stored form), its width, and what is stored:
// levels 1-4 keep the size minus one.
struct SizeField {
  size_t Offset = 0;
  int Width = 2;
  int32_t Bias = 0;
};

SizeField FindSizeField(const std::vector<uint8_t>& file, int level, const std::string& name) {
  std::vector<uint8_t> pattern;
  SizeField field;
  if (level <= 3) {  // short string[40]; the size at descriptor + 43
    pattern.push_back(uint8_t(name.size()));
    pattern.insert(pattern.end(), name.begin(), name.end());
    field.Width = level <= 2 ? 1 : 2;
    field.Bias = -1;
  } else if (level == 4) {  // Ansi string, then the size
    pattern = {uint8_t(name.size()), 0};
    pattern.insert(pattern.end(), name.begin(), name.end());
    field.Bias = -1;
  } else {  // wide string, int32 options, then the size
    pattern = {uint8_t(name.size()), 0};
    for (char c : name) pattern.insert(pattern.end(), {uint8_t(c), 0});
  }
  const auto at = std::search(file.begin(), file.end(), pattern.begin(), pattern.end());
  EXPECT_NE(at, file.end()) << name;
  const size_t start = size_t(at - file.begin());
  if (level <= 3) field.Offset = start + 41;
  else if (level == 4) field.Offset = start + pattern.size();
  else field.Offset = start + pattern.size() + 4;
  return field;
}

// A column size read from a header is the size its type takes, and the
// columns fill the record exactly: a damaged size is refused with the
// damaged-header error naming the column before any record is read, at
// every level.
TEST_F(TableFileTest, DamagedColumnSizeIsCorruptHeader) {
  struct Case {
    const char* Column;
    int32_t Size;  // stored as the level stores sizes, cut to the field's width
    int MinLevel;
    const char16_t* Names;  // a text the message must contain
  } cases[] = {
      {"Qty", 8, 1, u"Qty"},        // a small integer claiming 8 bytes
      {"Qty", 1, 1, u"Qty"},        // ... or 1
      {"Qty", 0, 1, u"Qty"},        // zero: at levels 1-4 the stored "size - 1" wraps
      {"Qty", 65535, 3, u"Qty"},    // -1 as a signed field
      {"Label", 40000, 3, u"Label"},  // beyond the longest string
      {"Label", 65535, 3, u"Label"},
      {"Label", 30, 1, u"Label"},   // a string type of its own, past the record
      {"Label", 10, 1, u"record size"},  // the columns end before the record does
  };
  for (int16_t level = 1; level <= 6; ++level) {
    TKxCryptor cryptor;
    TZelColumnDefs columns;
    AddPlain(columns, level, u"Qty", ctSmallInt);
    AddString(columns, level, u"Label", 20);
    AddPlain(columns, level, u"Flag", ctBoolean);
    // A relation column takes no bytes, which levels 1-4 cannot store.
    AddPlain(columns, level, u"Rel", ctRelation);
    const String name = u"sizes" + os::IntToStr(level) + u".dat";
    {
      auto file = NewHeap(name, level, cryptor, columns);
      file->InsertRecord(RecordBytes(1, columns.RecordSize()).data());
      file->Flush();
    }
    {
      TableDefs defs;
      ASSERT_EQ(OpenHeap(*HeapFile(name), defs, cryptor), 0) << level;
      EXPECT_EQ(defs.Columns.RecordSize(), columns.RecordSize());
    }
    const std::vector<uint8_t> base = ReadHost(U8(name));
    for (const Case& c : cases) {
      if (level < c.MinLevel) continue;
      SCOPED_TRACE("level " + std::to_string(level) + " " + c.Column + " " + std::to_string(c.Size));
      const SizeField field = FindSizeField(base, level, c.Column);
      std::vector<uint8_t> bytes = base;
      const int32_t stored = c.Size + field.Bias;
      if (field.Width == 1)
        bytes[field.Offset] = uint8_t(stored);
      else
        TKxMemory::WriteUInt16(bytes.data(), field.Offset, uint16_t(stored));
      WriteHost("damaged.dat", bytes);
      TKxCryptor again;
      TableDefs defs;
      auto file = HeapFile(u"damaged.dat");
      String message;
      int code = 0;
      try {
        file->Open(false, false, defs.ForeignKeys, defs.CandidateKeys, defs.Checks, defs.Columns, defs.Types,
                   defs.Collation, defs.Capacity, &again);
      } catch (const EZelEngine& e) {
        code = e.Code();
        message = e.Message();
      }
      EXPECT_EQ(code, err::kUnknownTableVersion) << U8(message);
      EXPECT_NE(message.find(c.Names), String::npos) << U8(message);
      EXPECT_FALSE(file->GetIsOpen());
      // Nothing of a refused header was written back.
      file.reset();
      EXPECT_EQ(ReadHost("damaged.dat"), bytes);
    }
  }
}

// The size checks of a header must refuse no header a table of its level
// writes: every column type the level keeps, plain and nullable, strings at
// the widths where their length prefix grows, times of every precision.
TEST_F(TableFileTest, EveryColumnTypeOfEveryLevelOpensAgain) {
  for (int16_t level = 1; level <= 6; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    TZelColumnDefs columns;
    int n = 0;
    auto add = [&](std::unique_ptr<TZelColumnDef> def, bool nullable) {
      if (nullable && !TZelColumnDef::MayBeNullable(def->ColumnType(), level)) return;
      if (nullable) def->SetNullable(true, level);
      def->Name = u"C" + os::IntToStr(++n);
      columns.Add(std::move(def));
    };
    for (bool nullable : {false, true}) {
      auto plain = [&](int16_t code) {
        add(TZelColumnDef::CreateColumnDef(u"", TZelDataType::GetDataType(code, false, level), 0), nullable);
      };
      for (int16_t code : {ctChar, ctSmallInt, ctByte, ctBoolean, ctDate, ctMemo, ctBlob}) plain(code);
      if (level >= 3)
        for (int16_t code : {ctInteger, ctTimeStamp, ctWideMemo, ctBigInt, ctGuid}) plain(code);
      for (int length : {1, 254, 255, 256, 300}) {
        if (level <= 3 && length > 255) continue;
        const TZelDataType* type = TZelDataType::GetStringType(ctString, false, level, String(), length);
        add(TZelColumnDef::CreateStringColumnDef(u"", type, String(), 0), nullable);
        if (level < 3 || length > 200) continue;
        type = TZelDataType::GetStringType(ctWideString, false, level, String(), length / 2 + 1);
        add(TZelColumnDef::CreateStringColumnDef(u"", type, String(), 0), nullable);
      }
      for (int16_t scale : {0, 2})
        add(TZelColumnDef::CreateColumnDef(u"", TZelDataType::GetFloatType(ctFloat, false, level, scale), 0),
            nullable);
      for (int16_t precision : {2, 3, 4}) {
        if (level <= 3 && precision != 2) continue;
        add(TZelColumnDef::CreateColumnDef(
                u"", TZelDataType::GetDateTimeType(ctTime, false, level, false, precision), 0),
            nullable);
      }
      auto e = TZelEnumColumnDef::Create(u"", level, 0, u"Red,Green");
      add(std::move(e), nullable);
    }
    AddLink(columns, level, u"Owner", u"People");
    AddPlain(columns, level, u"Rel", ctRelation);
    AddRecordId(columns, level);
    TKxCryptor cryptor;
    const String name = u"every" + os::IntToStr(level) + u".dat";
    {
      auto file = NewHeap(name, level, cryptor, columns);
      ASSERT_EQ(file->InsertRecord(RecordBytes(1, columns.RecordSize()).data()), 1);
      ASSERT_EQ(file->Flush(), 0);
    }
    TableDefs defs;
    auto file = HeapFile(name);
    ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0) << U8(services_->LastErrorMsg());
    ASSERT_EQ(defs.Columns.Count(), columns.Count());
    for (int i = 0; i < columns.Count(); ++i) {
      EXPECT_EQ(defs.Columns[i]->ColumnType(), columns[i]->ColumnType()) << U8(columns[i]->Name);
      EXPECT_EQ(defs.Columns[i]->Size, columns[i]->Size) << U8(columns[i]->Name);
    }
  }
  // The longest strings, nullable, fill a record of 32767 bytes.
  for (int16_t level = 4; level <= 6; ++level) {
    for (int16_t code : {ctString, ctWideString}) {
      SCOPED_TRACE("level " + std::to_string(level) + " code " + std::to_string(code));
      TZelColumnDefs columns;
      AddString(columns, level, u"Longest", code == ctString ? 32764 : 16382, true, code);
      ASSERT_EQ(columns.RecordSize(), 32767);
      TKxCryptor cryptor;
      const String name = u"longest" + os::IntToStr(level) + u"_" + os::IntToStr(code) + u".dat";
      NewHeap(name, level, cryptor, columns)->Flush();
      TableDefs defs;
      ASSERT_EQ(OpenHeap(*HeapFile(name), defs, cryptor), 0) << U8(services_->LastErrorMsg());
      EXPECT_EQ(defs.Columns.RecordSize(), 32767);
    }
  }
}

TEST_F(TableFileTest, LinkToItselfNamesTheTable) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddRecordId(columns, 6);
  AddLink(columns, 6, u"Parent", u"@");
  NewHeap(u"Tree.ZELT", 6, cryptor, columns)->Flush();
  TableDefs defs;
  auto file = HeapFile(u"Tree.ZELT");
  ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0);
  EXPECT_EQ(static_cast<const TZelAdlColumnDef&>(*defs.Columns[1]).LinkedTable, u"Tree");
  EXPECT_EQ(TableNameOfFile(u"dir/sub\\Name.dat"), u"Name");
  EXPECT_EQ(TableNameOfFile(u"Name.rel"), u"Name.rel");
}

TEST_F(TableFileTest, RecordIdsHandedOutAndGivenBack) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddRecordId(columns, 6);
  auto file = NewHeap(u"ids.zelt", 6, cryptor, columns);
  EXPECT_EQ(file->ObtainNewRecordId(), 1);
  EXPECT_EQ(file->ObtainNewRecordId(), 2);
  EXPECT_EQ(file->RevokeRecordId(1), 0);  // not the last one: nothing
  EXPECT_EQ(file->ReadNextRecordId(), 3);
  EXPECT_EQ(file->RevokeRecordId(2), 0);
  EXPECT_EQ(file->ReadNextRecordId(), 2);
  EXPECT_EQ(file->ObtainNewRecordId(), 2);
}

// An id drawn while the header page already stands on its site, clean
// after a flush, still marks that page modified, so the next flush writes
// the counter; and ids another process drew (a page cache of its own) are
// not drawn again here once the table's pages were invalidated, though the
// header site still stands on the page with the old counter in memory.
TEST_F(TableFileTest, DrawnIdsReachTheDiskAndFollowAnotherProcesssDraws) {
  for (int16_t level : {1, 4, 5, 6}) {
    SCOPED_TRACE(level);
    TKxCryptor cryptor;
    TZelColumnDefs columns;
    AddRecordId(columns, level);
    const String name = u"drawn" + os::IntToStr(level) + u".dat";
    NewHeap(name, level, cryptor, columns)->Flush();
    auto file = HeapFile(name);
    TableDefs defs;
    ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0) << U8(services_->LastErrorMsg());
    const size_t at = size_t(level <= 4 ? file->HeaderEnd() - 4 : 15);
    auto onDisk = [&] { return TKxMemory::ReadInt32(ReadHost(U8(name)).data(), at); };
    ASSERT_EQ(onDisk(), 1);
    for (int32_t id : {1, 2, 3}) {
      EXPECT_EQ(file->ObtainNewRecordId(), id);
      ASSERT_EQ(file->Flush(), 0);
      EXPECT_EQ(onDisk(), id + 1);
    }

    {
      TZelPageManager otherPages;
      otherPages.RegisterClient(kClient, 64 * 1024);
      auto storage = std::make_unique<TZelClientStorage>(otherPages, nullptr, kClient, &fs_);
      storage->SetName(name);
      TZelHeapDataFile other(services_.get(), std::move(storage));
      TableDefs otherDefs;
      ASSERT_EQ(OpenHeap(other, otherDefs, cryptor), 0) << U8(services_->LastErrorMsg());
      EXPECT_EQ(other.ObtainNewRecordId(), 4);
      EXPECT_EQ(other.ObtainNewRecordId(), 5);
      ASSERT_EQ(other.Flush(), 0);
      other.Close();
    }
    EXPECT_EQ(onDisk(), 6);

    file->Invalidate();
    EXPECT_EQ(file->ObtainNewRecordId(), 6);
    EXPECT_EQ(file->ObtainNewRecordId(), 7);
    ASSERT_EQ(file->Flush(), 0);
    EXPECT_EQ(onDisk(), 8);
  }
}

// The next record id is a counter: the last id an int32 holds is never
// handed out (the counter after it cannot be stored), whether a table
// really used up its ids or its counter was damaged; a negative counter is
// damage. Both are refused before anything is written, at the levels that
// keep the counter behind the old header (1, 4) and in front (5, 6).
TEST_F(TableFileTest, NextRecordIdAtItsLimitIsRefused) {
  for (int16_t level : {1, 4, 5, 6}) {
    SCOPED_TRACE(level);
    TKxCryptor cryptor;
    TZelColumnDefs columns;
    AddRecordId(columns, level);
    static_cast<TZelRecordIdColumnDef&>(*columns[0]).StartValue = INT32_MAX - 2;
    const String name = u"ids" + os::IntToStr(level) + u".dat";
    auto file = NewHeap(name, level, cryptor, columns);
    // A table that uses up its ids.
    EXPECT_EQ(file->ObtainNewRecordId(), INT32_MAX - 2);
    EXPECT_EQ(file->ObtainNewRecordId(), INT32_MAX - 1);
    EXPECT_EQ(file->ObtainNewRecordId(), -err::kCapacityReached);
    EXPECT_NE(services_->LastErrorMsg().find(name), String::npos) << U8(services_->LastErrorMsg());
    EXPECT_EQ(file->ReadNextRecordId(), INT32_MAX);
    EXPECT_EQ(file->RevokeRecordId(INT32_MAX), 0);  // not handed out: nothing
    EXPECT_EQ(file->ReadNextRecordId(), INT32_MAX);
    EXPECT_EQ(file->RevokeRecordId(INT32_MAX - 1), 0);
    EXPECT_EQ(file->ReadNextRecordId(), INT32_MAX - 1);
    ASSERT_EQ(file->Flush(), 0);
    const int64_t at = level <= 4 ? file->HeaderEnd() - 4 : 15;
    file.reset();

    // A counter damaged to the limit or below zero, in a file reopened.
    for (int32_t damaged : {INT32_MAX, -1, INT32_MIN}) {
      SCOPED_TRACE(damaged);
      std::vector<uint8_t> bytes = ReadHost(U8(name));
      TKxMemory::WriteInt32(bytes.data(), size_t(at), damaged);
      WriteHost(U8(name), bytes);
      TableDefs defs;
      auto again = HeapFile(name);
      ASSERT_EQ(OpenHeap(*again, defs, cryptor), 0);
      EXPECT_EQ(again->ObtainNewRecordId(),
                damaged == INT32_MAX ? -err::kCapacityReached : -err::kUnknownTableVersion);
      EXPECT_EQ(services_->LastErrorCode(), damaged == INT32_MAX ? err::kCapacityReached : err::kUnknownTableVersion);
      ASSERT_EQ(again->Flush(), 0);
      again.reset();
      EXPECT_EQ(ReadHost(U8(name)), bytes);
    }
  }
}

TEST_F(TableFileTest, FiftyIndexNamesFillTheList) {
  TKxCryptor cryptor;
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  auto file = NewHeap(u"idx.zelt", 6, cryptor, columns);
  for (int i = 0; i < 50; ++i) file->IndexNames().push_back(String(44, char16_t(u'A' + i % 26)));
  ASSERT_EQ(file->WriteIndexNames(), 0);
  file->Flush();
  const std::vector<uint8_t> disk = ReadHost("idx.zelt");
  // The last name's last unit is the list's last two bytes.
  EXPECT_EQ(2 + 50 * 90, TZelDataFile::kIndexNamesSize);
  EXPECT_EQ(TKxMemory::ReadUInt16(disk.data(), 23 + 4500), u'A' + 49 % 26);
  EXPECT_EQ(TKxMemory::ReadUInt32(disk.data(), 23 + 4502), TKxMemory::ReadUInt32(disk.data(), kBlock));
  ASSERT_EQ(file->ReadIndexNames(), 0);
  EXPECT_EQ(file->IndexNames().size(), 50u);

  file->IndexNames().push_back(u"one more");
  EXPECT_EQ(file->WriteIndexNames(), -err::kTooManyIndexes);
  file->IndexNames().resize(1);
  file->IndexNames()[0] = String(45, u'x');  // would be cut to another name
  EXPECT_EQ(file->WriteIndexNames(), -err::kFeatureNotAtLevel);
}

// Byte ranges across page borders, encrypted as one block; the caller's
// buffer is never left encrypted.
TEST_F(TableFileTest, ByteRangesAcrossPages) {
  TKxCryptor cryptor;
  cryptor.SetEncryptionMethod(emFast);
  cryptor.SetKey(u"ranges");
  TZelColumnDefs columns;
  AddPlain(columns, 6, u"N", ctInteger);
  auto file = NewHeap(u"bytes.zelt", 6, cryptor, columns);
  const std::vector<uint8_t> data = RecordBytes(5, 10000);
  const int64_t at = file->HeaderEnd() + 4000;  // spans four pages
  std::vector<uint8_t> copy = data;
  ASSERT_EQ(file->WriteBytes(copy.data(), int32_t(copy.size()), true, at), 0);
  EXPECT_EQ(copy, data);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(file->ReadBytes(back.data(), int32_t(back.size()), true, at), 0);
  EXPECT_EQ(back, data);
  ASSERT_EQ(file->ReadBytes(back.data(), int32_t(back.size()), false, at), 0);
  EXPECT_NE(back, data);
  // Past the end of the file: engine error 2 with the file name.
  EXPECT_EQ(file->ReadBytes(back.data(), 16, false, at + (1 << 20)), -err::kReadFile);
  EXPECT_NE(services_->LastErrorMsg().find(u"bytes.zelt"), String::npos);
  EXPECT_EQ(file->ReadBytes(back.data(), 16, false, -1), -err::kReadFile);
}

}  // namespace
