#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace zel;
using T = TZelDataType;

std::string U8(const String& s) { return os::StringToUtf8(s); }

class ColumnDefs : public zeltest::EngineTest {};

using zeltest::FakeCalculation;

// ---- size rules ---------------------------------------------------------------------------------

TEST_F(ColumnDefs, SizeRulesOfTheClasses) {
  struct Case {
    const char* what;
    std::function<const T*()> type;
    int16_t size;
  } cases[] = {
      {"VARCHAR(255) nullable", [] { return T::GetStringType(ctString, true, 5, u"", 255); }, 257},
      {"VARCHAR(255)", [] { return T::GetStringType(ctString, false, 5, u"", 255); }, 256},
      {"VARCHAR(256)", [] { return T::GetStringType(ctString, false, 5, u"", 256); }, 258},
      {"VARCHAR(256) nullable", [] { return T::GetStringType(ctString, true, 6, u"", 256); }, 259},
      {"VARCHAR(32764)", [] { return T::GetStringType(ctString, false, 6, u"", 32764); }, 32766},
      {"VARWCHAR(10) nullable", [] { return T::GetStringType(ctWideString, true, 6, u"", 10); }, 23},
      {"VARWCHAR(10)", [] { return T::GetStringType(ctWideString, false, 3, u"", 10); }, 22},
      {"VARWCHAR(16382)", [] { return T::GetStringType(ctWideString, false, 6, u"", 16382); }, 32766},
      {"LONGVARCHAR nullable", [] { return T::GetDataType(ctMemo, true, 6); }, 4},
      {"LONGVARWCHAR", [] { return T::GetDataType(ctWideMemo, false, 6); }, 4},
      {"LONGVARBINARY", [] { return T::GetDataType(ctBlob, true, 6); }, 4},
      {"CHAR(1)", [] { return T::GetDataType(ctChar, false, 3); }, 1},
      {"CHAR(1) nullable", [] { return T::GetDataType(ctChar, true, 6); }, 2},
      {"TIME(2) nullable", [] { return T::GetDateTimeType(ctTime, true, 5, int16_t(2)); }, 3},
      {"TIME(2)", [] { return T::GetDateTimeType(ctTime, false, 5, int16_t(2)); }, 2},
      {"TIME(3)", [] { return T::GetDateTimeType(ctTime, false, 5, int16_t(3)); }, 4},
      {"TIME(4) nullable", [] { return T::GetDateTimeType(ctTime, true, 6, int16_t(4)); }, 5},
      {"TIME(7) uses the millisecond form", [] { return T::GetDateTimeType(ctTime, false, 5, int16_t(7)); }, 4},
      {"TIME(0) counts as minutes", [] { return T::GetDateTimeType(ctTime, false, 5, int16_t(0)); }, 2},
      {"DOUBLE nullable", [] { return T::GetDataType(ctFloat, true, 6); }, 9},
      {"Integer nullable", [] { return T::GetDataType(ctInteger, true, 4); }, 5},
      {"RecordId", [] { return T::GetDataType(ctRecordId, false, 6); }, 4},
      {"Link nullable", [] { return T::GetDataType(ctLink, true, 6); }, 4},
      {"Date nullable", [] { return T::GetDataType(ctDate, true, 6); }, 4},
      {"TimeStamp nullable", [] { return T::GetDataType(ctTimeStamp, true, 6); }, 8},
      {"Guid nullable", [] { return T::GetDataType(ctGuid, true, 6); }, 17},
      {"Relation", [] { return T::GetDataType(ctRelation, false, 6); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const T* type = c.type();
    ASSERT_NE(type, nullptr);
    auto def = TZelColumnDef::CreateColumnDef(u"c", type, 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Size, c.size);
  }
}

TEST_F(ColumnDefs, TooLongTextRaisesError189) {
  // The types refuse such lengths themselves; a definition made with a
  // wider type than the column allows still raises from its own rule.
  EXPECT_THROW(T::GetStringType(ctString, false, 6, u"", 32765), EZelEngine);
  try {
    T::GetStringType(ctWideString, false, 6, u"", 16383);
    FAIL() << "no error";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 189);
  }
}

TEST_F(ColumnDefs, FactoryChoosesTheClassAndTheNullByte) {
  struct Case {
    const T* type;
    const char* cls;
    bool nullByte;
  } cases[] = {
      {T::GetStringType(ctString, true, 6, u"German", 20), "text", true},
      {T::GetDataType(ctMemo, true, 6), "text", false},
      {T::GetDataType(ctWideMemo, true, 6), "text", false},
      {T::GetDataType(ctFloat, true, 6), "number", true},
      {T::GetEnumType(true, 6, u',', u'\0', u"a,b"), "enum", false},
      {T::GetDataType(ctRecordId, false, 6), "recordid", false},
      {T::GetDataType(ctLink, true, 6), "adl", false},
      {T::GetDataType(ctRelation, false, 6), "adl", false},
      {T::GetDateTimeType(ctTime, true, 6, int16_t(3)), "time", true},
      {T::GetDataType(ctBlob, true, 6), "plain", false},
      {T::GetDataType(ctInteger, true, 6), "plain", true},
      {T::GetDataType(ctGuid, false, 6), "plain", false},
      {T::GetNullType(5), "plain", true},  // becomes the nullable byte type
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.type, nullptr) << c.cls;
    // Option bit 8 is set or cleared by the factory whatever is given.
    auto def = TZelColumnDef::CreateColumnDef(u"c", c.type, c.nullByte ? 0 : kColHasNullByte);
    ASSERT_NE(def, nullptr);
    SCOPED_TRACE(U8(def->DataType->SqlName()));
    std::string cls = dynamic_cast<TZelTextColumnDef*>(def.get())       ? "text"
                      : dynamic_cast<TZelNumberColumnDef*>(def.get())   ? "number"
                      : dynamic_cast<TZelEnumColumnDef*>(def.get())     ? "enum"
                      : dynamic_cast<TZelRecordIdColumnDef*>(def.get()) ? "recordid"
                      : dynamic_cast<TZelAdlColumnDef*>(def.get())      ? "adl"
                      : dynamic_cast<TZelTimeColumnDef*>(def.get())     ? "time"
                                                                        : "plain";
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(def->HasNullByte(), c.nullByte);
  }
  // The null type is replaced by the nullable byte type of its level.
  auto fromNull = TZelColumnDef::CreateColumnDef(u"n", T::GetNullType(5), 0);
  EXPECT_EQ(fromNull->DataType, T::GetDataType(ctByte, true, 5));
  // The record id made by the factory starts at 0, by its own constructor at 1.
  auto id = TZelColumnDef::CreateColumnDef(u"id", T::GetDataType(ctRecordId, false, 6), 0);
  EXPECT_EQ(static_cast<TZelRecordIdColumnDef*>(id.get())->StartValue, 0);
  EXPECT_EQ(TZelRecordIdColumnDef(u"id", 0, T::GetDataType(ctRecordId, false, 6)).StartValue, 1);
  // The text class takes its collation from the string type.
  auto text = TZelColumnDef::CreateColumnDef(u"t", T::GetStringType(ctString, true, 6, u"German", 20), 0);
  EXPECT_EQ(static_cast<TZelTextColumnDef*>(text.get())->CollationName(), u"German");
  EXPECT_EQ(text->Collation(), u"German");
  EXPECT_EQ(text->LocaleId(), 0x0407);
  EXPECT_EQ(static_cast<TZelTextColumnDef*>(text.get())->MaxLen(), 20);
  // No class for these.
  EXPECT_EQ(TZelColumnDef::CreateColumnDef(u"x", nullptr, 0), nullptr);
  TZelBinaryType bytes(ctBytes, 6, 8, false);  // code 22: not in the registry, no column class
  EXPECT_EQ(TZelColumnDef::CreateColumnDef(u"x", &bytes, 0), nullptr);
}

TEST_F(ColumnDefs, StringFactoryTakesTheGivenCollation) {
  const T* type = T::GetStringType(ctString, true, 6, u"", 30);
  auto def = TZelColumnDef::CreateStringColumnDef(u"s", type, u"Hungarian", 0);
  EXPECT_EQ(def->CollationName(), u"Hungarian");
  EXPECT_TRUE(def->HasNullByte());
  EXPECT_EQ(def->Size, 32);
  auto memo = TZelColumnDef::CreateStringColumnDef(u"m", T::GetDataType(ctWideMemo, true, 6), u"", kColHasNullByte);
  EXPECT_FALSE(memo->HasNullByte());
  EXPECT_EQ(memo->Size, 4);
}

TEST_F(ColumnDefs, NullabilityAndTableLevel) {
  auto def = TZelColumnDef::CreateColumnDef(u"i", T::GetDataType(ctInteger, false, 6), 0);
  EXPECT_EQ(def->Size, 4);
  def->SetNullable(true, 6);
  EXPECT_TRUE(def->Nullable());
  EXPECT_TRUE(def->HasNullByte());
  EXPECT_EQ(def->Size, 5);
  EXPECT_EQ(def->DataType, T::GetDataType(ctInteger, true, 6));
  def->SetNullable(false, 6);
  EXPECT_FALSE(def->Nullable());
  EXPECT_FALSE(def->HasNullByte());
  EXPECT_EQ(def->Size, 4);

  // A nullable memo has no null byte: the empty reference is its null.
  auto memo = TZelColumnDef::CreateColumnDef(u"m", T::GetDataType(ctMemo, false, 6), 0);
  memo->SetNullable(true, 6);
  EXPECT_TRUE(memo->Nullable());
  EXPECT_FALSE(memo->HasNullByte());

  // A nullable date keeps no null byte above level 5.
  TZelColumnDef date(u"d", kColNullable | kColHasNullByte, T::GetDataType(ctDate, true, 5));
  auto copy = date.Clone();
  date.SetTableLevel(6);
  EXPECT_EQ(date.DataType, T::GetDataType(ctDate, true, 6));
  EXPECT_FALSE(date.HasNullByte());
  EXPECT_TRUE(date.Nullable());
  copy->SetTableLevel(5);
  EXPECT_TRUE(copy->HasNullByte());
  // The size is not recomputed by a level change.
  auto text = TZelColumnDef::CreateColumnDef(u"t", T::GetStringType(ctString, true, 5, u"", 10), 0);
  text->SetTableLevel(6);
  EXPECT_EQ(text->Size, 12);
  EXPECT_EQ(text->DataType, T::GetStringType(ctString, true, 6, u"", 10));

  EXPECT_FALSE(TZelColumnDef::MayBeNullable(ctString, 3));
  EXPECT_TRUE(TZelColumnDef::MayBeNullable(ctString, 4));
  EXPECT_FALSE(TZelColumnDef::MayBeNullable(ctRecordId, 6));
}

TEST_F(ColumnDefs, CalculationPurposesFollowTheOptionBits) {
  struct Case {
    uint32_t options;
    bool calculated;
    TZelCalculationPurposes purposes;
  } cases[] = {
      {0, false, {}},
      {kColCalcOnWrite, false, {}},
      {0, true, {clpInitialization}},
      {kColCalcOnAppend, true, {clpInitialization}},
      {kColCalcOnWrite | kColCalcOnAppend, true, {clpAppending}},
      {kColCalcOnWrite, true, {clpUpdating}},
  };
  for (const auto& c : cases) {
    TZelColumnDef def(u"c", c.options, T::GetDataType(ctInteger, true, 6));
    if (c.calculated) def.SetCalculation(std::make_unique<FakeCalculation>(tesVelmoSQL, u"a + 1"));
    EXPECT_EQ(def.CalculationPurposes(), c.purposes) << c.options << " " << c.calculated;
    EXPECT_EQ(def.CalculationSource(), c.calculated ? u"a + 1" : u"");
  }
}

TEST_F(ColumnDefs, CloneCopiesTheDefinitionAndItsCalculation) {
  auto adl = std::make_unique<TZelAdlColumnDef>(u"link", 0, T::GetDataType(ctLink, true, 6));
  adl->LinkedTable = u"Parent";
  adl->LinkedRltnIdx = 4;
  adl->LinkColumnNo = 2;
  adl->Position = 11;
  adl->BaseRltnIdx = 3;
  adl->BaseFieldNo = 7;
  adl->SetCalculation(std::make_unique<FakeCalculation>(tesVelmoPL, u"x"));
  auto copy = adl->Clone();
  auto* c = dynamic_cast<TZelAdlColumnDef*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->LinkedTable, u"Parent");
  EXPECT_EQ(c->LinkedRltnIdx, 0);  // resolved fields are not copied
  EXPECT_EQ(c->LinkColumnNo, 0);
  EXPECT_EQ(c->StartValue(), 1);
  EXPECT_EQ(c->Position, 11);
  EXPECT_EQ(c->BaseRltnIdx, 3);
  EXPECT_EQ(c->BaseFieldNo, 7);
  ASSERT_NE(c->Calculation(), nullptr);
  EXPECT_NE(c->Calculation(), adl->Calculation());
  EXPECT_TRUE(c->Calculation()->IsSame(*adl->Calculation()));

  TZelRecordIdColumnDef id(u"id", 0, T::GetDataType(ctRecordId, false, 6));
  id.SetIndexSpec(u"$Name");
  id.StartValue = 100;
  id.SetUniqueIdInfo(true);
  EXPECT_EQ(id.Options, kColUniqueIdInfo);
  auto idCopy = zel::CloneDef(id);
  auto* ic = static_cast<TZelRecordIdColumnDef*>(idCopy.get());
  EXPECT_EQ(ic->IndexSpec(), u"$Name");
  EXPECT_EQ(ic->StartValue, 100);
  EXPECT_TRUE(ic->UniqueIdInfo());
}

TEST_F(ColumnDefs, NumberAndEnumerationColumns) {
  auto number = TZelColumnDef::CreateColumnDef(u"n", T::GetFloatType(ctFloat, true, 5, 2), 0);
  auto* nd = static_cast<TZelNumberColumnDef*>(number.get());
  EXPECT_EQ(nd->Precision(), 15);
  EXPECT_EQ(nd->Scale(), 2);
  nd->SetScale(4);
  EXPECT_EQ(nd->Scale(), 4);
  EXPECT_EQ(nd->DataType, T::GetFloatType(ctFloat, true, 5, 4));

  auto e = TZelEnumColumnDef::Create(u"e", 6, kColNullable, u"red,green,blue");
  EXPECT_TRUE(e->DataType->Nullable());
  EXPECT_EQ(e->CalcEnumValueList(u';'), u"red;green;blue");
  EXPECT_EQ(e->GetEnumValue(u"GREEN"), 2);
  EXPECT_EQ(e->GetEnumValue(String(1, char16_t(3))), 3);  // taken as the value, no name lookup
  EXPECT_EQ(e->GetEnumValue(String(1, char16_t(15))), 15);
  EXPECT_EQ(e->GetEnumValue(u"violet"), 0);
  EXPECT_EQ(e->Size, 1);
}

// ---- positions and record sizes ------------------------------------------------------------------

TEST_F(ColumnDefs, PositionsLieBackToBack) {
  TZelColumnDefs defs;
  EXPECT_THROW(defs.RecordSize(), EListError);
  const T* int32 = T::GetDataType(ctInteger, true, 6);  // 5 bytes
  const T* int16 = T::GetDataType(ctSmallInt, true, 3);  // 3 bytes
  defs.Add(u"a", int32, 0);
  defs.Add(u"b", T::GetDataType(ctInteger, false, 6), 0);  // 4 bytes
  defs.Add(std::make_unique<TZelColumnDef>(u"c", 0, T::GetDataType(ctGuid, false, 6)));
  defs[2]->Size = 9;
  defs.ColumnDefChanged();
  EXPECT_EQ(defs[0]->Position, 0);
  EXPECT_EQ(defs[1]->Position, 5);
  EXPECT_EQ(defs[2]->Position, 9);
  EXPECT_EQ(defs.RecordSize(), 18);

  defs.Delete(1);
  EXPECT_EQ(defs[1]->Position, 9);  // stays until ColumnDefChanged
  EXPECT_EQ(defs.RecordSize(), 18);
  defs.ColumnDefChanged();
  EXPECT_EQ(defs[0]->Position, 0);
  EXPECT_EQ(defs[1]->Position, 5);
  EXPECT_EQ(defs.RecordSize(), 14);

  defs.Replace(0, TZelColumnDef::CreateColumnDef(u"a", int16, 0));
  EXPECT_EQ(defs[1]->Position, 3);
  EXPECT_EQ(defs.RecordSize(), 12);
  EXPECT_THROW(defs.GetColumnDef(2), EListError);
  EXPECT_THROW(defs.Replace(5, TZelColumnDef::CreateColumnDef(u"x", int16, 0)), EListError);
  EXPECT_THROW(defs.Add(u"x", nullptr, 0), EKxPreconditionFailed);

  EXPECT_EQ(defs.Find(u"C"), 1);
  EXPECT_EQ(defs.Find(u"b"), -1);
  EXPECT_EQ(defs.FindFirst(ctGuid), defs[1]);
  EXPECT_EQ(defs.FindFirst(ctDate), nullptr);
  // Without its last column the record ends with the one before.
  defs.Delete(1);
  EXPECT_EQ(defs.RecordSize(), 3);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_THROW(defs.RecordSize(), EListError);
  defs.Add(u"z", int32, 0);
  EXPECT_EQ(defs.RecordSize(), 5);
}

// One column set laid out at every table level: the sizes of its columns
// (nullable wherever the level allows) and the record size.
TEST_F(ColumnDefs, RecordSizesAtEveryLevel) {
  struct Column {
    const char* what;
    std::function<const T*(int16_t level, bool nullable)> type;
    int16_t code;
    int16_t size13;  // levels 1 to 3
    int16_t size46;  // levels 4 to 6
  } columns[] = {
      {"Integer", [](int16_t l, bool n) { return T::GetDataType(ctInteger, n, l); }, ctInteger, 5, 5},
      {"RecordId", [](int16_t l, bool n) { return T::GetDataType(ctRecordId, n, l); }, ctRecordId, 4, 4},
      {"VARCHAR(20)", [](int16_t l, bool n) { return T::GetStringType(ctString, n, l, u"", 20); }, ctString, 21,
       22},
      {"VARCHAR(300)", [](int16_t l, bool n) { return T::GetStringType(ctString, n, l, u"", 300); }, ctString,
       302, 303},
      {"VARWCHAR(10)", [](int16_t l, bool n) { return T::GetStringType(ctWideString, n, l, u"", 10); },
       ctWideString, 22, 23},
      {"CHAR(1)", [](int16_t l, bool n) { return T::GetDataType(ctChar, n, l); }, ctChar, 1, 2},
      {"SmallInt", [](int16_t l, bool n) { return T::GetDataType(ctSmallInt, n, l); }, ctSmallInt, 3, 3},
      {"Byte", [](int16_t l, bool n) { return T::GetDataType(ctByte, n, l); }, ctByte, 2, 2},
      {"BigInt", [](int16_t l, bool n) { return T::GetDataType(ctBigInt, n, l); }, ctBigInt, 9, 9},
      {"DOUBLE", [](int16_t l, bool n) { return T::GetDataType(ctFloat, n, l); }, ctFloat, 9, 9},
      {"Date", [](int16_t l, bool n) { return T::GetDataType(ctDate, n, l); }, ctDate, 4, 4},
      {"Time(2)", [](int16_t l, bool n) { return T::GetDateTimeType(ctTime, n, l, int16_t(2)); }, ctTime, 3, 3},
      {"TimeStamp", [](int16_t l, bool n) { return T::GetDataType(ctTimeStamp, n, l); }, ctTimeStamp, 8, 8},
      {"LONGVARCHAR", [](int16_t l, bool n) { return T::GetDataType(ctMemo, n, l); }, ctMemo, 4, 4},
      {"Blob", [](int16_t l, bool n) { return T::GetDataType(ctBlob, n, l); }, ctBlob, 4, 4},
      {"Link", [](int16_t l, bool n) { return T::GetDataType(ctLink, n, l); }, ctLink, 4, 4},
      {"Enum", [](int16_t l, bool n) { return T::GetEnumType(n, l, u',', u'\0', u"x,y"); }, ctEnum, 1, 1},
      {"Guid", [](int16_t l, bool n) { return T::GetDataType(ctGuid, n, l); }, ctGuid, 17, 17},
  };
  for (int16_t level = 1; level <= 6; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    TZelColumnDefs defs;
    int32_t expected = 0;
    for (const auto& c : columns) {
      bool nullable = ColumnTypeIsNullable(c.code, level);
      const T* type = c.type(level, nullable);
      ASSERT_NE(type, nullptr) << c.what;
      int index = defs.Add(os::Utf8ToString(c.what), type, 0);
      int16_t size = level <= 3 ? c.size13 : c.size46;
      EXPECT_EQ(defs[index]->Size, size) << c.what;
      EXPECT_EQ(defs[index]->Position, expected) << c.what;
      expected += size;
    }
    EXPECT_EQ(defs.RecordSize(), expected);
  }
}

// ---- stream form ---------------------------------------------------------------------------------------

// One definition of every class with something in each of its stored fields.
std::vector<std::unique_ptr<TZelColumnDef>> EveryKind(int16_t level) {
  std::vector<std::unique_ptr<TZelColumnDef>> defs;
  bool n = level >= 4;
  defs.push_back(TZelColumnDef::CreateColumnDef(u"Amount", T::GetDataType(ctInteger, true, level), 0));
  defs.push_back(TZelColumnDef::CreateStringColumnDef(
      u"Név", T::GetStringType(ctString, n, level, u"Hungarian_CS_AS", 40), u"Hungarian_CS_AS", 0x100));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"Wide", T::GetStringType(ctWideString, n, level, u"", 12), 0));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"Memo", T::GetDataType(ctWideMemo, true, level), 0));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"Price", T::GetFloatType(ctFloat, true, level, 3), 0));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"At", T::GetDateTimeType(ctTime, true, level, int16_t(3)), 0));
  auto link = TZelColumnDef::CreateColumnDef(u"Owner", T::GetDataType(ctLink, true, level), 0);
  static_cast<TZelAdlColumnDef*>(link.get())->LinkedTable = u"Owners table";
  defs.push_back(std::move(link));
  auto id = TZelColumnDef::CreateColumnDef(u"Id", T::GetDataType(ctRecordId, false, level), kColUniqueIdInfo);
  static_cast<TZelRecordIdColumnDef*>(id.get())->SetIndexSpec(u"${Name}, -${Amount}");
  defs.push_back(std::move(id));
  defs.push_back(TZelEnumColumnDef::Create(u"Color", level, n ? kColNullable : 0, u"red,green,blue"));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"When", T::GetDataType(ctTimeStamp, true, level), 0));
  defs.push_back(TZelColumnDef::CreateColumnDef(u"", T::GetDataType(ctGuid, true, level), 0));
  return defs;
}

std::vector<uint8_t> Save(const TZelColumnDef& def) {
  TKxMemoryStream s;
  def.SaveToStream(s);
  std::vector<uint8_t> bytes(size_t(s.Size()));
  s.SetPosition(0);
  s.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

std::unique_ptr<TZelColumnDef> Load(const std::vector<uint8_t>& bytes) {
  TKxMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  s.SetPosition(0);
  return TZelColumnDef::CreateFromStream(s);
}

void ExpectSameDef(const TZelColumnDef& a, const TZelColumnDef& b) {
  EXPECT_EQ(typeid(a), typeid(b));
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.DataType, b.DataType);
  EXPECT_EQ(a.Options, b.Options);
  EXPECT_EQ(a.Size, b.Size);
  if (auto* t = dynamic_cast<const TZelTextColumnDef*>(&a)) {
    EXPECT_EQ(t->CollationName(), static_cast<const TZelTextColumnDef&>(b).CollationName());
  }
  if (auto* l = dynamic_cast<const TZelAdlColumnDef*>(&a)) {
    EXPECT_EQ(l->LinkedTable, static_cast<const TZelAdlColumnDef&>(b).LinkedTable);
  }
  if (auto* r = dynamic_cast<const TZelRecordIdColumnDef*>(&a)) {
    EXPECT_EQ(r->IndexSpec(), static_cast<const TZelRecordIdColumnDef&>(b).IndexSpec());
  }
}

TEST_F(ColumnDefs, EveryKindRoundTripsAtEveryLevel) {
  for (int16_t level = 1; level <= 6; ++level) {
    for (const auto& def : EveryKind(level)) {
      SCOPED_TRACE(U8(def->Name) + " level " + std::to_string(level));
      std::vector<uint8_t> bytes = Save(*def);
      auto back = Load(bytes);
      ExpectSameDef(*def, *back);
      EXPECT_EQ(Save(*back), bytes);
    }
  }
}

// The stream holds the type's key, not its address: it reads back after the
// registry was freed and built anew, and two processes write the same bytes.
TEST_F(ColumnDefs, StreamSurvivesARegistryReload) {
  std::vector<std::vector<uint8_t>> saved;
  for (const auto& def : EveryKind(6)) saved.push_back(Save(*def));
  // The fixture holds one start-up; release it so the registry is freed.
  ZelEngineShutdown();
  ASSERT_FALSE(ZelEngineStarted());
  ZelEngineStartup();
  auto fresh = EveryKind(6);
  for (size_t i = 0; i < saved.size(); ++i) {
    auto back = Load(saved[i]);
    ExpectSameDef(*fresh[i], *back);
    EXPECT_EQ(Save(*back), saved[i]);
  }
  // The text column's key in bytes: code 1, level 6, nullable, length 40, then
  // the collation's length and name.
  const std::vector<uint8_t>& text = saved[1];
  ASSERT_GT(text.size(), 13u);
  EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.begin() + 13),
            (std::vector<uint8_t>{1, 0, 6, 0, 1, 40, 0, 0, 0, 15, 0, 0, 0}));
}

// Every prefix of a stream is damaged, and so are streams with single bytes
// spoiled: loading them raises an engine error or gives some definition, but
// never reads outside the data.
TEST_F(ColumnDefs, DamagedStreamsGiveEngineErrors) {
  for (const auto& def : EveryKind(6)) {
    SCOPED_TRACE(U8(def->Name));
    std::vector<uint8_t> bytes = Save(*def);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
      try {
        Load(prefix);
        ADD_FAILURE() << "a stream cut at " << cut << " loaded";
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), 2) << cut;
      }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
        std::vector<uint8_t> spoiled = bytes;
        spoiled[at] ^= flip;
        try {
          Load(spoiled);
        } catch (const EZelEngine&) {
          // the damage was noticed
        } catch (const std::exception& e) {
          ADD_FAILURE() << "byte " << at << " ^ " << int(flip) << ": " << e.what();
        }
      }
    }
  }
  // Counts that claim more than the stream holds.
  std::vector<uint8_t> bytes = Save(*EveryKind(6)[0]);
  for (uint32_t count : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 1000u}) {
    std::vector<uint8_t> spoiled = bytes;
    // The collation name's count follows code, level, nullable and length.
    for (int i = 0; i < 4; ++i) spoiled[size_t(9 + i)] = uint8_t(count >> (8 * i));
    EXPECT_THROW(Load(spoiled), EZelEngine) << count;
  }
}

}  // namespace
