/*
 * Tests TZelDataType, the registry of shared column-type objects, together with the value records
 * those types operate on. Static factory calls return one instance per key, made of code,
 * nullability and level plus extras such as length, collation, scale, precision or enumeration
 * items, and they work only while the engine is started. The tests drive values through each
 * type's virtual setters, getters, text conversion, comparison and cross-type conversion. They do
 * this both with inline values and with references into raw record bytes, whose layout must match
 * the field codec byte for byte. DataTypes starts through EngineTest with a fixed code page, and
 * TypeTable adds one sample value per column type.
 */
#include "engine/foundation/values/ZelData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace zel;
using T = TZelDataType;

// Every type lookup needs a started engine, so the registry tests use this fixture, which also
// fixes the code page passed to EngineTest.
class DataTypes : public zeltest::EngineTest {
 protected:
  DataTypes() : zeltest::EngineTest(os::kCodePage1250) {}
};

// Builds a String from UTF-8 bytes, so non-ASCII samples can be written as byte escapes.
String Utf(const char* s) { return os::Utf8ToString(s); }

// ---- registry ----------------------------------------------------------------------------

TEST_F(DataTypes, RegistrySharesOneInstancePerKey) {
  // GetDataType(code, nullable, level) returns the registry's shared instance, so equal keys give
  // the same pointer.
  const T* a = T::GetDataType(ctInteger, true, 6);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(T::GetDataType(ctInteger, true, 6), a);
  const T* b = T::GetDataType(ctInteger, false, 6);
  EXPECT_NE(b, a);
  // GetNullableType and GetLevelType move to the sibling instance with one key part changed, and
  // return the same pointer when nothing changes.
  EXPECT_EQ(b->GetNullableType(true), a);
  EXPECT_EQ(a->GetNullableType(false), b);
  EXPECT_EQ(a->GetLevelType(5), T::GetDataType(ctInteger, true, 5));
  EXPECT_EQ(a->GetLevelType(6), a);

  // Codes that need a length or a value list, and unknown codes, give none.
  for (int16_t code : {1, 8, 18, 14, 15, 23, -2}) EXPECT_EQ(T::GetDataType(code, true, 6), nullptr) << code;
  // The memo codes give the unlimited strings.
  auto* memo = dynamic_cast<const TZelStringType*>(T::GetDataType(ctMemo, true, 6));
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->IsUnlimited());
  EXPECT_EQ(memo->MaxLength(), kUnlimitedLength);
  // A fixed byte array is not made by the registry.
  EXPECT_EQ(T::GetDataType(ctBytes, true, 6), nullptr);
  // A float without a scale is the first float registered for its level.
  const T* scaled = T::GetFloatType(ctFloat, true, 4, 7);
  // Only the nullable level-4 float was requested here with scale 7; the non-nullable one reports
  // scale 2.
  EXPECT_EQ(T::GetDataType(ctFloat, true, 4), scaled);
  EXPECT_EQ(static_cast<const TZelFloatType*>(T::GetDataType(ctFloat, false, 4))->Scale(), 2);
  // The null type is always nullable, whatever is asked.
  EXPECT_EQ(T::GetDataType(ctNull, false, 6), T::GetNullType(6));
  EXPECT_TRUE(T::GetNullType(6)->Nullable());
}

// The stored size includes any null byte plus a length prefix of one byte up to length 255 and two
// bytes above it: nullable 257 = 1 + 1 + 255, non-nullable 258 = 2 + 256, nullable 303 = 1 + 2 +
// 300. Wide strings take two bytes per character plus a two-byte prefix, so nullable 23 = 1 + 2 +
// 2 * 10.
TEST_F(DataTypes, StringLengthsFromStoredSizesAndApproximations) {
  struct Case {
    int16_t Code;
    bool Nullable;
    int32_t Size;
    int32_t Length;
  } cases[] = {
      {ctString, true, 257, 255}, {ctString, false, 256, 255}, {ctString, false, 258, 256},
      {ctString, true, 303, 300}, {ctString, false, 11, 10},   {ctWideString, true, 23, 10},
      {ctWideString, false, 22, 10},
  };
  for (const Case& c : cases) {
    auto* s = dynamic_cast<const TZelStringType*>(T::GetDataType(c.Code, c.Nullable, 5, c.Size));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->MaxLength(), c.Length) << c.Code << " " << c.Size;
    // CalcMaxLength does the same inversion of size to length without going through the registry.
    EXPECT_EQ(TZelStringType::CalcMaxLength(c.Code, c.Nullable, 5, c.Size), c.Length);
    EXPECT_EQ(s->DataSize(), c.Size) << "the stored size comes back";
  }

  // GetApproxStringType rounds a wanted length up to a coarser step: 1 and 10 give 10, 11 gives
  // 20, 101 gives 200 and 1001 gives 2000. A wish above the limits gets the maximum, 32764 for
  // ANSI and 16382 for wide strings, while 9999 wide still rounds to 10000.
  struct Approx {
    int16_t Code;
    int32_t Wanted;
    int32_t Length;
  } approx[] = {{ctString, 1, 10},         {ctString, 10, 10},       {ctString, 11, 20},
                {ctString, 101, 200},      {ctString, 1000, 1000},   {ctString, 1001, 2000},
                {ctString, 10001, 32764},  {ctWideString, 10001, 16382}, {ctWideString, 9999, 10000}};
  for (const Approx& a : approx) {
    auto* s = static_cast<const TZelStringType*>(T::GetApproxStringType(a.Code, true, 6, String(), a.Wanted));
    EXPECT_EQ(s->MaxLength(), a.Length) << a.Wanted;
  }
}

TEST_F(DataTypes, StringTypesRejectBadLengthsAndCollations) {
  // Runs f and returns the code of the EZelEngine it raises, or 0 when it raises none.
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const EZelEngine& e) {
      return int(e.Code());
    }
    return 0;
  };
  // Lengths above 32764 for ANSI or 16382 for wide strings, and negative lengths, raise 189, whose
  // text names the allowed range; an unknown collation name raises 138.
  EXPECT_EQ(code([] { T::GetStringType(ctString, true, 6, String(), 32765); }), 189);
  EXPECT_EQ(code([] { T::GetStringType(ctWideString, true, 6, String(), 16383); }), 189);
  EXPECT_EQ(code([] { T::GetStringType(ctString, true, 6, String(), -1); }), 189);
  EXPECT_EQ(code([] { T::GetStringType(ctString, true, 6, u"Klingon", 10); }), 138);
  try {
    T::GetStringType(ctString, true, 6, String(), 40000);
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Message(), u"String type has a length of 40000, which is outside the allowed range of 1 to 32764");
  }
  // Bounds themselves are fine, and the collation is part of the key.
  EXPECT_NE(T::GetStringType(ctString, true, 6, String(), 32764), nullptr);
  EXPECT_NE(T::GetStringType(ctString, true, 6, u"German", 10), T::GetStringType(ctString, true, 6, String(), 10));
}

// Each type's key must lead back to the same registry instance and copy as a plain value; the list
// covers every extra parameter a key can carry.
TEST_F(DataTypes, KeysNameTheirTypes) {
  TZelEnumItems items = {{u"A", 1}, {u"B", 2}};
  const T* types[] = {
      T::GetDataType(ctChar, true, 6),
      T::GetStringType(ctString, true, 5, u"German_CS", 40),
      T::GetStringType(ctString, false, 6, String(), 0),
      T::GetStringType(ctMemo, true, 6, u"Hungarian", 0),
      T::GetStringType(ctWideString, true, 6, String(), 12),
      T::GetDataType(ctWideMemo, false, 6),
      T::GetFloatType(ctFloat, true, 6, 4),
      T::GetFloatType(ctFloat, true, 6, 2),
      T::GetEnumType(true, false, 6, items),
      T::GetEnumType(true, true, 6, items),
      T::GetDateTimeType(ctTime, true, 5, int16_t(2)),
      T::GetDateTimeType(ctTime, true, 5, false, 2),
      T::GetDateTimeType(ctTimeStamp, false, 6, int16_t(4)),
      T::GetDataType(ctBlob, true, 6),
      T::GetNullType(4),
      T::GetDataType(ctGuid, false, 6),
      T::GetDataType(ctRelation, true, 6),
      T::GetDataType(ctBigInt, true, 3),
  };
  for (const T* t : types) {
    ASSERT_NE(t, nullptr);
    TZelDataTypeKey key = t->GetKey();
    EXPECT_EQ(T::GetDataTypeByKey(key), t) << os::StringToUtf8(t->SqlName());
    TZelDataTypeKey copy = key;
    EXPECT_EQ(copy, key);
  }
  // Every parameter tells types apart.
  EXPECT_NE(types[6], types[7]);
  EXPECT_NE(types[8], types[9]);
  EXPECT_NE(types[10], types[11]);
  // Equal items are found under the collation's case-insensitive compare.
  EXPECT_EQ(T::GetEnumType(true, false, 6, {{u"a", 1}, {u"b", 2}}), types[8]);
  // The text form takes a separator and a quote character and parses "A,B" into items that key the
  // same as types[8].
  EXPECT_EQ(T::GetEnumType(true, 6, u',', u'"', u"A,B"), types[8]);
}

// Four threads wait on go and then request the same 50 string lengths at once. Every thread must
// get exactly the pointers thread 0 got, so concurrent first requests must not create duplicate
// instances.
TEST_F(DataTypes, TypesMayBeRequestedFromSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<const T*> seen(kThreads * 50);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      // Each thread writes only its own block of 50 slots, so seen needs no lock.
      for (int i = 0; i < 50; ++i) seen[size_t(t * 50 + i)] = T::GetStringType(ctString, true, 6, String(), 1 + i);
    });
  go = true;
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t)
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[size_t(t * 50 + i)], seen[size_t(i)]);
}

// Before startup and after shutdown a type lookup throws EKxPreconditionFailed instead of
// returning null; plain TEST is used so that the test drives the engine itself.
TEST(DataTypeRegistry, LivesBetweenStartupAndShutdown) {
  ASSERT_FALSE(ZelEngineStarted());
  EXPECT_THROW(T::GetDataType(ctInteger, true, 6), EKxPreconditionFailed);
  ZelEngineStartup();
  EXPECT_NE(T::GetDataType(ctInteger, true, 6), nullptr);
  ZelEngineShutdown();
  EXPECT_THROW(T::GetDataType(ctInteger, true, 6), EKxPreconditionFailed);
}

// Maps procedural type codes to level-6 column types, with -100 marking codes that give no type.
// Codes 2, 4 and 16 collapse onto 20, and only 8 (giving 4) comes back not nullable.
TEST_F(DataTypes, ProceduralAndVariableTypes) {
  struct Case {
    int16_t Code;
    int16_t Expect;  // -100: none
    bool Nullable;
  } cases[] = {{1, 1, true},   {18, 18, true}, {2, 20, true},  {4, 20, true},    {16, 20, true},
               {20, 20, true}, {3, 3, true},   {5, 5, true},   {6, 6, true},     {11, 11, true},
               {13, 13, true}, {17, 17, true}, {8, 4, false},  {0, -100, false}, {7, -100, false},
               {21, -100, false}};
  for (const Case& c : cases) {
    const T* t = T::GetVelmoPLDataType(c.Code);
    if (c.Expect == -100) {
      EXPECT_EQ(t, nullptr) << c.Code;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.Code;
    EXPECT_EQ(t->ColumnType(), c.Expect);
    EXPECT_EQ(t->Level(), 6);
    EXPECT_EQ(t->Nullable(), c.Nullable);
  }
  // Procedural code 1 gives a string whose maximum length is 16382.
  EXPECT_EQ(static_cast<const TZelStringType*>(T::GetVelmoPLDataType(1))->MaxLength(), 16382);

  // GetVariableType turns a memo into the matching unlimited string type and keeps its collation
  // and nullability; other types come back unchanged.
  const T* memo = T::GetStringType(ctMemo, false, 5, u"German", 0);
  auto* var = dynamic_cast<const TZelAnsiStringType*>(T::GetVariableType(memo));
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->ColumnType(), ctString);
  EXPECT_TRUE(var->IsUnlimited());
  EXPECT_EQ(var->CollationName(), u"German");
  EXPECT_FALSE(var->Nullable());
  const T* wmemo = T::GetDataType(ctWideMemo, true, 6);
  EXPECT_EQ(T::GetVariableType(wmemo)->ColumnType(), ctWideString);
  const T* plain = T::GetDataType(ctInteger, true, 6);
  EXPECT_EQ(T::GetVariableType(plain), plain);
}

// At levels 1 to 3 only some codes can hold nulls, while from level 4 on every code listed can,
// except the record id. Separately, at level 6 some codes store no null byte, and at level 3 a
// string has none.
TEST_F(DataTypes, NullabilityRulesByLevel) {
  for (int level : {1, 2, 3}) {
    for (int16_t code : {0, 1, 9, 18}) EXPECT_FALSE(ColumnTypeIsNullable(code, level)) << code;
    for (int16_t code : {2, 3, 6, 7, 13, 17, 21}) EXPECT_TRUE(ColumnTypeIsNullable(code, level)) << code;
  }
  for (int level : {4, 5, 6}) {
    EXPECT_FALSE(ColumnTypeIsNullable(ctRecordId, level));
    for (int16_t code : {0, 1, 2, 18, 21}) EXPECT_TRUE(ColumnTypeIsNullable(code, level));
  }
  for (int16_t code : {6, 7, 8, 10, 11, 12, 17, 19}) EXPECT_FALSE(ColumnTypeHasNullByte(code, 6)) << code;
  for (int16_t code : {0, 1, 2, 3, 4, 5, 13, 16, 18, 20, 21}) EXPECT_TRUE(ColumnTypeHasNullByte(code, 6)) << code;
  EXPECT_FALSE(ColumnTypeHasNullByte(ctString, 3));
}

// ---- sizes and names -------------------------------------------------------------------------

TEST_F(DataTypes, StoredSizesAndNames) {
  // Each row pins DataSize, which counts a leading null byte whenever HasNullByte is true, plus
  // the SQL and VRC names. Link, date, time stamp and blob are nullable here yet report no null
  // byte. A time at precision 2 takes 2 bytes and at 3 or more takes 4, so nullable precision 2
  // gives 3, non-nullable precision 3 gives 4, and nullable 4 or 7 gives 5.
  struct Case {
    const T* Type;
    int32_t Size;
    bool HasNullByte;
    const char16_t* Sql;
    const char16_t* Vrc;
  } cases[] = {
      {T::GetDataType(ctChar, true, 6), 2, true, u"CHAR(1)", u"String"},
      {T::GetDataType(ctChar, false, 6), 1, false, u"CHAR(1) NOT NULL", u"String"},
      {T::GetStringType(ctString, false, 6, String(), 255), 256, false, u"VARCHAR(255)", u"String"},
      {T::GetStringType(ctString, false, 6, String(), 256), 258, false, u"VARCHAR(256)", u"String"},
      {T::GetStringType(ctString, true, 5, String(), 255), 257, true, u"VARCHAR(255)", u"String"},
      {T::GetStringType(ctString, true, 5, u"German_CS", 10), 12, true, u"VARCHAR(10) COLLATE German_CS", u"String"},
      {T::GetDataType(ctMemo, true, 6), 4, true, u"LONGVARCHAR", u"String"},
      {T::GetStringType(ctWideString, true, 6, String(), 10), 23, true, u"VARWCHAR(10)", u"String"},
      {T::GetDataType(ctWideMemo, true, 6), 4, true, u"LONGVARWCHAR", u"String"},
      {T::GetDataType(ctSmallInt, true, 6), 3, true, u"SmallInt", u"Integer"},
      {T::GetDataType(ctSmallInt, false, 6), 2, false, u"SmallInt", u"Integer"},
      {T::GetDataType(ctByte, true, 5), 2, true, u"Byte", u"Integer"},
      {T::GetDataType(ctBoolean, true, 5), 2, true, u"Boolean", u"Integer"},
      {T::GetDataType(ctRecordId, false, 6), 4, false, u"RecordId", u"Integer"},
      {T::GetDataType(ctLink, true, 6), 4, false, u"Link", u"Integer"},
      {T::GetDataType(ctInteger, true, 6), 5, true, u"Integer", u"Integer"},
      {T::GetDataType(ctBigInt, true, 6), 9, true, u"BigInt", u"Integer"},
      {T::GetDataType(ctFloat, true, 6), 9, true, u"DOUBLE", u"Real"},
      {T::GetDataType(ctFloat, false, 6), 8, false, u"DOUBLE", u"Real"},
      {T::GetEnumType(true, false, 6, {{u"A", 1}}), 1, false, u"<enumeration>", u"<enumeration>"},
      {T::GetDataType(ctGuid, true, 6), 17, true, u"Guid", u"Guid"},
      {T::GetDataType(ctDate, true, 6), 4, false, u"Date", u"Date"},
      {T::GetDateTimeType(ctTime, true, 6, int16_t(2)), 3, true, u"Time", u"Time"},
      {T::GetDateTimeType(ctTime, true, 6, int16_t(4)), 5, true, u"Time", u"Time"},
      {T::GetDateTimeType(ctTime, false, 6, int16_t(3)), 4, false, u"Time", u"Time"},
      // Precisions above milliseconds keep the 4-byte millisecond form.
      {T::GetDateTimeType(ctTime, true, 6, int16_t(7)), 5, true, u"Time", u"Time"},
      {T::GetDataType(ctTimeStamp, true, 6), 8, false, u"TimeStamp", u"DateTime"},
      {T::GetDataType(ctBlob, true, 6), 4, false, u"LONGVARBINARY", u"Blob"},
      {T::GetDataType(ctRelation, true, 6), 0, false, u"Relation", u"Relation"},
      {T::GetNullType(6), 0, false, u"<null type>", u"<null type>"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.Type, nullptr) << os::StringToUtf8(c.Sql);
    SCOPED_TRACE(os::StringToUtf8(c.Sql));
    EXPECT_EQ(c.Type->DataSize(), c.Size);
    EXPECT_EQ(c.Type->HasNullByte(), c.HasNullByte);
    EXPECT_EQ(c.Type->SqlName(), c.Sql);
    EXPECT_EQ(c.Type->VrcName(), c.Vrc);
  }
}

// ---- value records ------------------------------------------------------------------------

TEST_F(DataTypes, BaseAccessorsRaiseTheirTexts) {
  // The relation type accepts none of these calls; each one raises an Exception whose message is
  // pinned exactly here.
  const T* rel = T::GetDataType(ctRelation, true, 6);
  TZelValueGuard v(rel);
  auto text = [&](auto&& f) -> String {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"no exception";
  };
  EXPECT_EQ(text([&] { rel->SetInteger(v.Value, 1); }), u"Cannot assign integer.");
  EXPECT_EQ(text([&] { rel->GetInteger(v.Value); }), u"Is not an integer.");
  EXPECT_EQ(text([&] { rel->SetDouble(v.Value, 1); }), u"Cannot assign double.");
  EXPECT_EQ(text([&] { rel->GetDouble(v.Value); }), u"Type mismatch: Relation->Double");
  EXPECT_EQ(text([&] { rel->SetGuid(v.Value, TGUID{}); }), u"Cannot assign GUID.");
  EXPECT_EQ(text([&] { rel->SetTime(v.Value, 0); }), u"Cannot assign time.");
  EXPECT_EQ(text([&] { rel->GetTime(v.Value); }), u"Is not a time.");
  EXPECT_EQ(text([&] { rel->SetDate(v.Value, 0); }), u"Cannot assign date.");
  EXPECT_EQ(text([&] { rel->GetDate(v.Value); }), u"Is not a date.");
  EXPECT_EQ(text([&] { rel->SetTimeStamp(v.Value, {}); }), u"Cannot assign time stamp.");
  TZelTimeStamp s;
  EXPECT_EQ(text([&] { rel->GetTimeStamp(v.Value, s); }), u"Type mismatch: Relation->DateTime");
  EXPECT_EQ(text([&] { rel->SetAnsiString(v.Value, AnsiString("a")); }), u"Cannot assign ANSI string.");
  EXPECT_EQ(text([&] { rel->SetWideString(v.Value, String(u"a")); }), u"Cannot assign Unicode string.");
  String w;
  EXPECT_EQ(text([&] { rel->GetWideString(v.Value, w); }), u"Is not a wide string.");
  EXPECT_EQ(text([&] { rel->SetBytes(v.Value, "a", 1, nullptr, 0); }), u"Cannot assign bytes.");
  EXPECT_EQ(text([&] { rel->ConvertToString(v.Value, w); }), u"Unknown error: Cannot convert to string");
  EXPECT_EQ(text([&] { rel->ConvertFromString(v.Value, u"x"); }), u"Type mismatch: String->Relation");
  EXPECT_EQ(text([&] { rel->CompareTo(v.Value, v.Value, 0, rel); }), u"Cannot compare these types");
  const T* i = T::GetDataType(ctInteger, true, 6);
  EXPECT_EQ(text([&] { T::Calculate(dboPlus, i, v.Value, rel, v.Value, i, v.Value); }),
            u"Cannot perform this operation on these data types.");
  EXPECT_EQ(text([&] { rel->CalculateWith(duoMinus, v.Value, rel, v.Value); }),
            u"Cannot perform the operation on this data type.");
}

// InitValue leaves a record empty, and storing a value sets its ColumnType.
TEST_F(DataTypes, ValueRecordStates) {
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelDataValue v;
  T::InitValue(v);
  EXPECT_TRUE(T::IsEmpty(v));
  i->SetInteger(v, 5);
  EXPECT_EQ(v.ColumnType, ctInteger);
  EXPECT_FALSE(T::IsEmpty(v));
  EXPECT_FALSE(T::IsReference(v));

  // A nullable integer field is one null byte followed by four value bytes, read here as 9;
  // SetReference points the value at these bytes instead of holding its own.
  uint8_t field[5] = {1, 9, 0, 0, 0};
  TZelDataValue r;
  T::InitValue(r);
  i->SetReference(r, field);
  EXPECT_TRUE(T::IsReference(r));
  EXPECT_TRUE(i->IsTypeOf(r));
  EXPECT_EQ(i->GetInteger(r), 9);
  i->DoneValue(r);
  EXPECT_TRUE(T::IsEmpty(r));
  EXPECT_EQ(field[1], 9) << "releasing a reference leaves its storage";

  TZelDataValue n;
  T::InitValue(n);
  // SetNull on the null type marks the record with column type -1, which only the null type
  // accepts as its own.
  T::GetNullType(6)->SetNull(n);
  EXPECT_EQ(n.ColumnType, -1);
  EXPECT_FALSE(T::IsReference(n)) << "the null word is no reference";
  EXPECT_TRUE(T::GetNullType(6)->IsTypeOf(n));
  EXPECT_FALSE(i->IsTypeOf(n));
}

// Copying a reference back into the very record it refers to leaves that
// record's value as it is: the target must not become a reference to its own
// data area (garbage) or to the buffer it frees (use after free).
TEST_F(DataTypes, CopyingAReferenceIntoItsOwnTargetKeepsTheValue) {
  struct Case {
    const char* Name;
    const T* Type;
    const char16_t* Text;
  } cases[] = {
      {"integer", T::GetDataType(ctInteger, true, 6), u"-70000"},
      {"smallint level 5", T::GetDataType(ctSmallInt, true, 5), u"12"},
      {"double", T::GetDataType(ctFloat, true, 6), u"2.5"},
      {"date", T::GetDataType(ctDate, true, 6), u"01.03.2014"},
      {"time", T::GetDataType(ctTime, true, 6), u"10:30:00.000"},
      {"timestamp", T::GetDataType(ctTimeStamp, true, 6), u"01.03.2014_10:30:00.000"},
      {"char", T::GetDataType(ctChar, true, 6), u"x"},
      {"enum", T::GetEnumType(true, false, 6, {{u"A", 1}, {u"B", 2}}), u"B"},
      {"guid", T::GetDataType(ctGuid, true, 6), u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {"varchar", T::GetStringType(ctString, true, 6, String(), 10), u"hello"},
      {"varwchar", T::GetStringType(ctWideString, true, 5, String(), 10), u"hello"},
      {"memo", T::GetDataType(ctMemo, true, 6), u"long text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelValueGuard owner(c.Type), ref(c.Type);
    c.Type->ConvertFromString(owner.Value, c.Text);
    // ref now refers to owner's storage; CopyTo from ref into owner is the self-copy, after which
    // owner must still format as its original text.
    c.Type->SetReference(ref.Value, owner.Value, c.Type);
    c.Type->CopyTo(ref.Value, owner.Value);
    String text;
    c.Type->ConvertToString(owner.Value, text);
    EXPECT_EQ(text, c.Text);
  }
}

// ---- the table over the type codes --------------------------------------------------------

struct Sample {
  const char* Name;
  const T* Type;
  String Text;  // the value's text form; empty: no text form
};

// Builds one sample per column type with a value parsed from its text. Samples without text get
// blob content or a null instead, and the relation value stays as initialized.
class TypeTable : public DataTypes {
 protected:
  void SetUp() override {
    DataTypes::SetUp();
    const TZelDataType* e = T::GetEnumType(true, false, 6, {{u"A", 1}, {u"B", 2}, {u"C", 3}});
    samples_ = {
        {"char", T::GetDataType(ctChar, true, 6), u"x"},
        {"varchar", T::GetStringType(ctString, true, 6, String(), 20), u"abc"},
        {"memo", T::GetDataType(ctMemo, true, 6), u"memo text"},
        {"smallint", T::GetDataType(ctSmallInt, true, 6), u"12"},
        {"double", T::GetDataType(ctFloat, true, 6), u"2.5"},
        {"byte", T::GetDataType(ctByte, true, 6), u"200"},
        {"boolean", T::GetDataType(ctBoolean, true, 6), u"True"},
        {"date", T::GetDataType(ctDate, true, 6), u"01.03.2014"},
        {"enum", e, u"B"},
        {"recordid", T::GetDataType(ctRecordId, false, 6), u"5"},
        {"link", T::GetDataType(ctLink, true, 6), u"7"},
        {"blob", T::GetDataType(ctBlob, true, 6), String()},
        {"relation", T::GetDataType(ctRelation, true, 6), String()},
        {"time", T::GetDataType(ctTime, true, 6), u"10:30:15.250"},
        {"integer", T::GetDataType(ctInteger, true, 6), u"100000"},
        {"timestamp", T::GetDataType(ctTimeStamp, true, 6), u"01.03.2014_10:30:15.250"},
        {"varwchar", T::GetStringType(ctWideString, true, 6, String(), 20), Utf("\xC5\x91r\xC3\xBClt")},
        {"widememo", T::GetDataType(ctWideMemo, true, 6), u"long text"},
        {"bigint", T::GetDataType(ctBigInt, true, 6), u"-9000000000"},
        {"guid", T::GetDataType(ctGuid, true, 6), u"{00112233-4455-6677-8899-AABBCCDDEEFF}"},
        {"null", T::GetNullType(6), String()},
    };
    for (Sample& s : samples_) {
      // Guards are held by pointer so each one keeps its address while values_ grows.
      auto v = std::make_unique<TZelValueGuard>(s.Type);
      if (!s.Text.empty())
        s.Type->ConvertFromString(v->Value, s.Text);
      else if (s.Type->ColumnType() == ctBlob)
        s.Type->SetAnsiString(v->Value, AnsiString("xyz"));
      else if (s.Type->ColumnType() == ctNull)
        s.Type->SetNull(v->Value);
      values_.push_back(std::move(v));
    }
  }
  // Values are released before the base teardown, while their types are still registered.
  void TearDown() override {
    values_.clear();
    DataTypes::TearDown();
  }

  // Lookup by sample name; an unknown name throws and so fails the test that asked.
  const Sample& S(const char* name) const {
    for (const Sample& s : samples_)
      if (std::string(s.Name) == name) return s;
    throw std::runtime_error(name);
  }
  const TZelDataValue& V(const char* name) const {
    for (size_t i = 0; i < samples_.size(); ++i)
      if (std::string(samples_[i].Name) == name) return values_[i]->Value;
    throw std::runtime_error(name);
  }

  // The outcome of a conversion as text: the target's text form, "<null>",
  // "<value>" for a target without a text form, or "!" and the error.
  static String Outcome(const TZelDataValue& From, const T* FromType, const T* ToType, bool Explicitly) {
    // The target is guarded with the target type, so whatever Convert stores is released with that
    // type.
    TZelValueGuard to(ToType);
    try {
      T::Convert(From, to.Value, FromType, ToType, Explicitly);
      if (ToType->IsNull(to.Value)) return u"<null>";
      // A blob has no text form, so its ANSI content is shown instead.
      if (ToType->ColumnType() == ctBlob) {
        AnsiString a;
        ToType->GetAnsiString(to.Value, a);
        return os::AsciiToString(a);
      }
      String s;
      ToType->ConvertToString(to.Value, s);
      return s;
    } catch (const EZelEngine& e) {
      // Each caught class gets its own prefix; ConvertEveryPair treats !other, anything caught
      // only as a plain Exception, as a failure.
      return u"!" + os::IntToStr(e.Code());
    } catch (const EConvertError& e) {
      return u"!convert " + e.Message();
    } catch (const EOverflow& e) {
      return u"!overflow " + e.Message();
    } catch (const Exception& e) {
      return u"!other " + e.Message();
    }
  }

  // samples_[i] and values_[i] describe the same sample; S, V and the pair loops rely on that
  // pairing.
  std::vector<Sample> samples_;
  std::vector<std::unique_ptr<TZelValueGuard>> values_;
};

// The family tests answer through the types' own virtuals; they must agree
// with the class each type really is, for every family and every type.
TEST_F(TypeTable, FamilyTestsAgreeWithTheClasses) {
  for (const Sample& s : samples_) {
    SCOPED_TRACE(s.Name);
    EXPECT_EQ(IsIntegerType(s.Type), dynamic_cast<const TZelIntegerType*>(s.Type) != nullptr);
    EXPECT_EQ(IsNullType(s.Type), dynamic_cast<const TZelNullType*>(s.Type) != nullptr);
    EXPECT_EQ(IsStringType(s.Type), dynamic_cast<const TZelStringType*>(s.Type) != nullptr);
  }
  EXPECT_TRUE(IsIntegerType(S("link").Type));
  EXPECT_TRUE(IsNullType(S("null").Type));
  EXPECT_FALSE(IsIntegerType(S("double").Type));
  // The family tests accept null and answer false.
  EXPECT_FALSE(IsIntegerType(nullptr) || IsNullType(nullptr) || IsStringType(nullptr));
}

// Each sample with a text must format back to exactly that text and parse to a value that compares
// equal; the empty-text rules follow.
TEST_F(TypeTable, FormatAndParseBack) {
  for (size_t i = 0; i < samples_.size(); ++i) {
    const Sample& s = samples_[i];
    if (s.Text.empty()) continue;
    SCOPED_TRACE(s.Name);
    String text;
    s.Type->ConvertToString(values_[i]->Value, text);
    EXPECT_EQ(text, s.Text);
    TZelValueGuard back(s.Type);
    s.Type->ConvertFromString(back.Value, text);
    EXPECT_EQ(T::Compare(back.Value, s.Type, values_[i]->Value, s.Type, 0), cmpEqual);
    // The empty text is null (strings keep it as the empty text; a type
    // without nulls refuses it), and null formats as the empty text.
    TZelValueGuard empty(s.Type);
    // The record id is the only non-nullable sample with a text; it refuses the empty text with
    // err::kNullNotAllowed.
    if (!s.Type->Nullable()) {
      try {
        s.Type->ConvertFromString(empty.Value, String());
        ADD_FAILURE() << "no exception";
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), err::kNullNotAllowed);
      }
      continue;
    }
    s.Type->ConvertFromString(empty.Value, String());
    EXPECT_EQ(s.Type->IsNull(empty.Value), !IsStringType(s.Type));
    s.Type->ConvertToString(empty.Value, text);
    EXPECT_EQ(text, u"");
    TZelValueGuard null(s.Type);
    s.Type->SetNull(null.Value);
    s.Type->ConvertToString(null.Value, text);
    EXPECT_EQ(text, u"");
  }
}

// Every pair: a null compares as 0 both ways; equal values compare equal;
// and Compare is symmetric.
TEST_F(TypeTable, CompareWithNulls) {
  for (size_t i = 0; i < samples_.size(); ++i) {
    for (size_t j = 0; j < samples_.size(); ++j) {
      const Sample& a = samples_[i];
      const Sample& b = samples_[j];
      if (!T::CanCompare(a.Type, b.Type)) continue;
      SCOPED_TRACE(std::string(a.Name) + " vs " + b.Name);
      const TZelDataValue& va = values_[i]->Value;
      const TZelDataValue& vb = values_[j]->Value;
      int16_t ca = a.Type->ColumnType();
      // Pairs with the null type are skipped here; the cross-type test checks them against the
      // double.
      if (ca == ctNull || b.Type->ColumnType() == ctNull) continue;
      if (ca == ctBlob || ca == ctRelation) {
        // Those families have no order of their own.
        EXPECT_THROW(T::Compare(va, a.Type, vb, b.Type, 0), Exception);
        continue;
      }
      int ab = T::Compare(va, a.Type, vb, b.Type, 0);
      int ba = T::Compare(vb, b.Type, va, a.Type, 0);
      // A date compares with a time stamp by days, a time stamp with a date by
      // date and time; every other pair answers the same both ways.
      bool dateAndStamp = (ca == ctDate && b.Type->ColumnType() == ctTimeStamp) ||
                          (ca == ctTimeStamp && b.Type->ColumnType() == ctDate);
      if (!dateAndStamp) {
        // Mirrors an answer: 0 stays 0 and 4 - ab swaps the less and greater codes. For an equal
        // pair this holds only if cmpEqual is 2.
        EXPECT_EQ(ab == 0 ? 0 : 4 - ab, ba);
      }
      if (i == j) {
        // A sample compared with itself is equal unless it holds a null.
        EXPECT_EQ(ab, a.Type->Nullable() && a.Type->IsNull(va) ? cmpNull : cmpEqual);
      }
      // A null on either side answers cmpNull whatever the other value is.
      if (a.Type->Nullable()) {
        TZelValueGuard null(a.Type);
        a.Type->SetNull(null.Value);
        EXPECT_EQ(T::Compare(null.Value, a.Type, vb, b.Type, 0), cmpNull);
        EXPECT_EQ(T::Compare(vb, b.Type, null.Value, a.Type, 0), cmpNull);
      }
    }
  }
}

// Every pair and both modes: a conversion either stores a value or raises
// one of the engine's conversion errors; a null becomes null or the
// target's default and never raises where the conversion is allowed.
TEST_F(TypeTable, ConvertEveryPair) {
  // Runs every ordered pair of samples in both modes, so each conversion the dispatcher allows,
  // and each it refuses, is exercised once per direction.
  for (size_t i = 0; i < samples_.size(); ++i) {
    for (size_t j = 0; j < samples_.size(); ++j) {
      const Sample& from = samples_[i];
      const Sample& to = samples_[j];
      for (bool explicitly : {false, true}) {
        SCOPED_TRACE(std::string(from.Name) + " -> " + to.Name + (explicitly ? " explicitly" : ""));
        String outcome = Outcome(values_[i]->Value, from.Type, to.Type, explicitly);
        // Only engine, conversion and overflow errors may leave Convert; anything caught just as
        // Exception would show up as !other.
        EXPECT_NE(outcome.rfind(u"!other", 0), 0u) << os::StringToUtf8(outcome);
        // A null converts wherever Convert dispatches at all.
        bool allowed = from.Type->CanConvertFrom(to.Type, explicitly) || to.Type->CanConvertFrom(from.Type, explicitly);
        // Refused pairs, non-nullable sources and relation conversions are left out of the null
        // check.
        if (!allowed || !from.Type->Nullable() || from.Type->ColumnType() == ctRelation ||
            to.Type->ColumnType() == ctRelation)
          continue;
        TZelValueGuard null(from.Type);
        from.Type->SetNull(null.Value);
        TZelValueGuard target(to.Type);
        ASSERT_NO_THROW(T::Convert(null.Value, target.Value, from.Type, to.Type, explicitly));
        // A non-nullable target receives its default instead of a null.
        if (to.Type->Nullable()) {
          EXPECT_TRUE(to.Type->IsNull(target.Value));
        } else {
          TZelValueGuard def(to.Type);
          to.Type->GetDefault(def.Value);
          EXPECT_EQ(T::Compare(target.Value, to.Type, def.Value, to.Type, 0), cmpEqual);
        }
      }
    }
  }
}

// Narrowing keeps the low bits: 100000 is 0x186A0, whose low 16 bits 0x86A0 read as signed give
// -31072 and whose low byte 0xA0 gives 160. -9000000000 plus 3 * 2^32 is 3884901888, which as a
// signed 32-bit value is -410065408. A time converts to minutes, so 10:30 gives 630, and a small
// integer converts back as minutes, so 12 gives 00:12:00. The time stamp's fraction .437676505 is
// 10:30:15.25, that is 37815.25 s, over 86400 s.
TEST_F(TypeTable, ConversionResults) {
  struct Case {
    const char* From;
    const char* To;
    bool Explicitly;
    String Expect;
  } cases[] = {
      // Numbers
      {"smallint", "double", false, u"12"},
      {"double", "smallint", false, u"2"},  // 2.5 rounds half to even
      {"double", "boolean", true, u"True"},
      {"byte", "boolean", false, u"True"},
      {"integer", "smallint", false, u"-31072"},  // the low 16 bits of 100000
      {"integer", "byte", false, u"160"},
      {"bigint", "integer", false, u"-410065408"},
      {"bigint", "double", false, u"-9000000000"},
      {"bigint", "recordid", true, u"!81"},  // cut to 32 bits, then out of range
      {"boolean", "integer", false, u"1"},
      {"link", "bigint", false, u"7"},
      {"double", "integer", false, u"2"},
      // Dates and times
      {"date", "integer", true, u"735659"},
      {"date", "integer", false, u"!44"},
      // Convert asks the from type whether it converts *from* the target, so a
      // date reaches Boolean only through ConvertTo called directly.
      {"date", "boolean", true, u"!44"},
      {"date", "double", true, u"735659"},
      {"date", "timestamp", false, u"01.03.2014_00:00:00.000"},
      {"time", "integer", true, u"630"},
      {"time", "smallint", true, u"630"},
      {"time", "timestamp", false, u"01.01.0001_10:30:15.250"},
      {"timestamp", "date", false, u"01.03.2014"},
      {"timestamp", "time", false, u"10:30:15.250"},
      {"timestamp", "double", false, u"735659.437676505"},
      {"timestamp", "integer", true, u"!44"},
      {"smallint", "time", true, u"00:12:00.000"},
      {"integer", "date", true, u"15.10.0273"},
      {"time", "date", true, u"!44"},
      // Text
      {"char", "varchar", false, u"x"},
      {"varchar", "char", false, u"!convert String too long"},
      {"varchar", "varwchar", false, u"abc"},
      {"varwchar", "varchar", false, Utf("\xC5\x91r\xC3\xBClt")},
      {"varwchar", "memo", true, Utf("\xC5\x91r\xC3\xBClt")},
      {"memo", "varwchar", false, u"memo text"},
      {"varchar", "integer", true, u"!convert 'abc' is not a valid integer value"},
      {"integer", "varchar", true, u"100000"},
      {"integer", "varchar", false, u"!44"},
      {"guid", "varchar", true, u"{00112233-4455-6677-"},  // cut to VARCHAR(20)
      {"guid", "varwchar", true, u"{00112233-4455-6677-"},
      {"varchar", "guid", true, u"!44"},
      {"date", "varchar", true, u"01.03.2014"},
      {"timestamp", "widememo", true, u"01.03.2014_10:30:15.250"},
      {"double", "memo", true, u"2.5"},
      {"boolean", "varchar", true, u"True"},
      {"varchar", "timestamp", true, u"!convert \"abc\" is not a valid time stamp"},
      {"blob", "varchar", true, u"!52"},
      {"blob", "blob", false, u"xyz"},
      // Enumerations
      {"enum", "integer", false, u"2"},
      {"enum", "varchar", true, u"B"},
      {"boolean", "enum", false, u"A"},
      {"integer", "enum", false, u"!convert \"100000\" is not a valid enumeration value for <enumeration>."},
      {"varchar", "enum", true, u"!convert \"abc\" is not a valid enumeration value for <enumeration>."},
      // The null literal
      {"null", "integer", false, u"<null>"},
      {"null", "recordid", false, u"0"},
      {"null", "varchar", false, u"<null>"},
      {"integer", "null", false, u"!44"},
  };
  // Each case goes through Outcome, so an expected text starting with ! names the exception
  // raised; comparing as UTF-8 keeps failure output readable.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.From) + " -> " + c.To + (c.Explicitly ? " explicitly" : ""));
    EXPECT_EQ(os::StringToUtf8(Outcome(V(c.From), S(c.From).Type, S(c.To).Type, c.Explicitly)),
              os::StringToUtf8(c.Expect));
  }
}

// Pairs of different types compare through a common family: the small integer 12 against the
// double 2.5 as floats, the enumeration by its item value 2, and ANSI against wide text as text.
// Any comparison with the null sample answers cmpNull, while date against time is refused by
// CanCompare and throws.
TEST_F(TypeTable, CrossTypeComparisons) {
  struct Case {
    const char* A;
    const char* B;
    int Expect;
  } cases[] = {
      {"smallint", "double", cmpGreater},  // 12 > 2.5, compared by the float family
      {"double", "smallint", cmpLess},
      {"byte", "integer", cmpLess},
      {"enum", "smallint", cmpLess},       // 2 < 12
      {"date", "timestamp", cmpLess},      // the date stands for its midnight
      {"timestamp", "date", cmpGreater},
      {"varchar", "varwchar", cmpLess},    // "abc" < "őrült"
      {"varchar", "memo", cmpLess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " vs " + c.B);
    EXPECT_EQ(T::Compare(V(c.A), S(c.A).Type, V(c.B), S(c.B).Type, 0), c.Expect);
  }
  EXPECT_EQ(T::Compare(V("double"), S("double").Type, V("null"), S("null").Type, 0), cmpNull);
  EXPECT_EQ(T::Compare(V("null"), S("null").Type, V("double"), S("double").Type, 0), cmpNull);
  EXPECT_FALSE(T::CanCompare(S("date").Type, S("time").Type));
  EXPECT_THROW(T::Compare(V("date"), S("date").Type, V("time"), S("time").Type, 0), Exception);
}

// The four-argument Convert changes a value in place, and the record's ColumnType follows the
// target type.
TEST_F(DataTypes, ConvertInPlaceAndSuperTypes) {
  const T* i = T::GetDataType(ctInteger, true, 6);
  const T* vc = T::GetStringType(ctString, true, 6, String(), 10);
  TZelValueGuard v(vc);
  vc->SetAnsiString(v.Value, AnsiString("42"));
  T::Convert(v.Value, vc, true, i);
  EXPECT_EQ(v.Value.ColumnType, ctInteger);
  EXPECT_EQ(i->GetInteger(v.Value), 42);
  // Converting back to the string type gives the text "42" again.
  T::Convert(v.Value, i, true, vc);
  AnsiString a;
  vc->GetAnsiString(v.Value, a);
  EXPECT_EQ(a, "42");
  T::Convert(v.Value, vc, true, i);  // the guard releases it with the integer type then

  const T* si = T::GetDataType(ctSmallInt, true, 6);
  const T* d = T::GetDataType(ctFloat, false, 6);
  const T* nt = T::GetNullType(6);
  // GetSuperType picks a common type: smallint with integer gives the smallint, integer with the
  // non-nullable double gives that double, and the null type with it gives the nullable double in
  // either order. A string with an integer has none.
  EXPECT_EQ(T::GetSuperType(si, i), si);
  EXPECT_EQ(T::GetSuperType(i, d), d);
  EXPECT_EQ(T::GetSuperType(nt, d), T::GetDataType(ctFloat, true, 6));
  EXPECT_EQ(T::GetSuperType(d, nt), T::GetDataType(ctFloat, true, 6));
  EXPECT_EQ(T::GetSuperType(vc, i), nullptr);
}

}  // namespace

namespace {

// A type keeps an inline value, and a value that refers into a record, in
// exactly the bytes the record field codec writes for that column.
TEST_F(DataTypes, ValuesUseTheRecordFieldForm) {
  // Each case stores one value once through the type and once through the codec's writer, for
  // levels 5 and 6, with and without nulls, and the bytes must match exactly.
  struct Case {
    const char* Name;
    const T* Type;
    std::function<void(const T*, TZelDataValue&)> Store;
    std::function<void(uint8_t*, int32_t, int, bool)> Codec;
  };
  // Both the date and the time stamp cases use this packed date, so their codec bytes come from
  // the same value.
  const int32_t date = EncodePackedDate(2014, 3, 1);
  // 10:30 as ticks: 630 minutes.
  const int64_t t1030 = 630 * kTicksPerMinute;
  TGUID guid;
  guid.D1 = 0x01020304;
  guid.D4[7] = 9;
  std::vector<Case> cases;
  for (int16_t level : {5, 6}) {
    for (bool nullable : {false, true}) {
      auto add = [&](const char* name, const T* t, auto store, auto codec) {
        cases.push_back({name, t, store, codec});
      };
      add("char", T::GetDataType(ctChar, nullable, level),
          [](const T* t, TZelDataValue& v) { t->SetAnsiString(v, AnsiString("x")); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldAnsiChar(b, 0, n, false, 'x', l, i); });
      add("smallint", T::GetDataType(ctSmallInt, nullable, level),
          [](const T* t, TZelDataValue& v) { t->SetInteger(v, -300); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldInt16(b, 0, n, false, -300, l, i); });
      add("byte", T::GetDataType(ctByte, nullable, level), [](const T* t, TZelDataValue& v) { t->SetInteger(v, 200); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldUInt8(b, 0, n, false, 200, l, i); });
      add("boolean", T::GetDataType(ctBoolean, nullable, level),
          [](const T* t, TZelDataValue& v) { t->SetInteger(v, 1); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldUInt8(b, 0, n, false, 1, l, i); });
      add("integer", T::GetDataType(ctInteger, nullable, level),
          [](const T* t, TZelDataValue& v) { t->SetInteger(v, -70000); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldInt32(b, 0, n, false, -70000, l, i); });
      add("link", T::GetDataType(ctLink, nullable, level), [](const T* t, TZelDataValue& v) { t->SetInteger(v, 70000); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldLink(b, 0, n, false, 70000, l, i); });
      add("bigint", T::GetDataType(ctBigInt, nullable, level),
          [](const T* t, TZelDataValue& v) { t->SetInteger(v, -5000000000LL); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldInt64(b, 0, n, false, -5000000000LL, l, i); });
      add("double", T::GetDataType(ctFloat, nullable, level), [](const T* t, TZelDataValue& v) { t->SetDouble(v, -0.75); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldDouble(b, 0, n, false, -0.75, l, i); });
      add("guid", T::GetDataType(ctGuid, nullable, level), [guid](const T* t, TZelDataValue& v) { t->SetGuid(v, guid); },
          [guid](uint8_t* b, int32_t n, int l, bool i) { WriteFieldGuid(b, 0, n, false, guid, l, i); });
      add("enum", T::GetEnumType(nullable, false, level, {{u"A", 1}, {u"B", 2}}),
          [](const T* t, TZelDataValue& v) { t->SetInteger(v, 2); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldUInt8(b, 0, n, false, 2, l, i); });
      add("date", T::GetDataType(ctDate, nullable, level), [date](const T* t, TZelDataValue& v) { t->SetDate(v, date); },
          [date](uint8_t* b, int32_t n, int l, bool i) { WriteFieldInt32(b, 0, n, false, date, l, i); });
      // Precisions 2, 3, 4 and 7 cover both stored widths of a time, as the size table shows.
      for (int16_t precision : {2, 3, 4, 7})
        add("time", T::GetDateTimeType(ctTime, nullable, level, precision),
            [t1030](const T* t, TZelDataValue& v) { t->SetTime(v, t1030 + 1234 * kTicksPerMs); },
            [t1030](uint8_t* b, int32_t n, int l, bool i) {
              WriteFieldTicks(b, 0, n, false, t1030 + 1234 * kTicksPerMs, l, i);
            });
      add("timestamp", T::GetDataType(ctTimeStamp, nullable, level),
          [date](const T* t, TZelDataValue& v) { t->SetTimeStamp(v, MakeZelTimeStamp(date, 5)); },
          [date](uint8_t* b, int32_t n, int l, bool i) {
            WriteFieldTimeStamp(b, 0, n, false, MakeZelTimeStamp(date, 5), l, i);
          });
      add("varchar(3)", T::GetStringType(ctString, nullable, level, String(), 3),
          [](const T* t, TZelDataValue& v) { t->SetAnsiString(v, AnsiString("ab")); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldAnsiString(b, 0, n, false, "ab", l, i); });
      // A 400-character text into VARCHAR(300): type and codec must treat the overlong text the
      // same way.
      add("varchar(300)", T::GetStringType(ctString, nullable, level, String(), 300),
          [](const T* t, TZelDataValue& v) { t->SetAnsiString(v, AnsiString(400, 'w')); },
          [](uint8_t* b, int32_t n, int l, bool i) {
            WriteFieldAnsiString(b, 0, n, false, std::string(400, 'w'), l, i);
          });
      add("varwchar(3)", T::GetStringType(ctWideString, nullable, level, String(), 3),
          [](const T* t, TZelDataValue& v) { t->SetWideString(v, String(u"\u0151k")); },
          [](uint8_t* b, int32_t n, int l, bool i) { WriteFieldWideString(b, 0, n, false, u"\u0151k", l, i); });
    }
  }
  for (const Case& c : cases) {
    const T* t = c.Type;
    SCOPED_TRACE(std::string(c.Name) + " level " + std::to_string(t->Level()) + (t->Nullable() ? " nullable" : ""));
    // The expected bytes span exactly DataSize, null byte included.
    int32_t size = t->DataSize();
    std::vector<uint8_t> expect(size_t(size), 0);
    c.Codec(expect.data(), size, t->Level(), t->HasNullByte());

    // Into a record, through a reference.
    std::vector<uint8_t> record(size_t(size) + 4, 0);
    TZelValueGuard ref(t);
    t->SetReference(ref.Value, record.data() + 2);
    c.Store(t, ref.Value);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 2, record.end() - 2), expect);
    // The bytes are unsigned, so a zero sum means all four guard bytes are still zero.
    EXPECT_EQ(record[0] + record[1] + record[size_t(size) + 2] + record[size_t(size) + 3], 0);

    // Inline (strings: their owned buffer).
    TZelValueGuard own(t);
    c.Store(t, own.Value);
    // Strings keep their inline data in an owned buffer reached through DataPtr, while other types
    // keep it in Data.
    const uint8_t* bytes = IsStringType(t) ? static_cast<const uint8_t*>(own.Value.DataPtr()) : own.Value.Data;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), expect);
    // The reference and the inline copy must also compare equal, so reading through either form
    // gives the same value.
    EXPECT_EQ(T::Compare(ref.Value, t, own.Value, t, 0), cmpEqual);

    // Null through the reference: only the codec's null changes.
    if (t->Nullable()) {
      t->SetNull(ref.Value);
      EXPECT_TRUE(t->IsNull(ref.Value));
      // A link stores no null byte, as the size table shows, so its null need not show up in
      // IsFieldNull.
      EXPECT_TRUE(IsFieldNull(record.data(), t->ColumnType(), 2, t->Level(), t->HasNullByte(), size) ||
                  t->ColumnType() == ctLink);
    }
  }
}

}  // namespace

namespace {

// A wide text compares alike wherever it lies: its own buffer, a record's
// field at an even or an odd place (read where it lies, or copied), and
// against an ANSI text; short texts and texts longer than a copy on the
// stack, empty and null ones, under a language's collation.
TEST_F(DataTypes, WideTextsCompareAlikeWhereverTheyLie) {
  for (int16_t level : {5, 6}) {
    SCOPED_TRACE(level);
    const T* wide = T::GetStringType(ctWideString, true, level, u"Hungarian", 60);
    const T* ansi = T::GetStringType(ctString, true, level, u"Hungarian", 60);
    // The texts include the empty text, neighbours of a digraph, case variants, and texts of 41
    // and 42 characters.
    const String texts[] = {u"",
                            u"c",
                            u"cs",
                            u"cz",
                            u"d",
                            u"Cs\u00e1sz\u00e1r",
                            u"cs\u00e1sz\u00e1r",
                            String(40, u'a') + u"b",
                            String(40, u'a') + u"cs",
                            String(40, u'a') + u"d"};
    // The owned values, the answers go by.
    std::deque<TZelValueGuard> owned;
    for (const String& s : texts) {
      // A deque keeps earlier guards in place as new ones are added.
      owned.emplace_back(wide);
      wide->SetWideString(owned.back().Value, s);
    }
    const int32_t size = wide->DataSize();
    // Offsets 2 and 3 place the wide characters at an even and at an odd offset into the record
    // buffer.
    for (size_t place : {size_t(2), size_t(3)}) {
      SCOPED_TRACE(place);
      std::vector<std::vector<uint8_t>> records;
      std::deque<TZelValueGuard> refs;
      records.reserve(std::size(texts));
      for (const String& s : texts) {
        // Each text gets its own record with 8 spare bytes, and the text is written through the
        // reference.
        records.emplace_back(size_t(size) + 8, 0);
        refs.emplace_back(wide);
        wide->SetReference(refs.back().Value, records.back().data() + place);
        wide->SetWideString(refs.back().Value, s);
      }
      for (size_t i = 0; i < std::size(texts); ++i)
        for (size_t j = 0; j < std::size(texts); ++j) {
          SCOPED_TRACE(os::StringToUtf8(texts[i] + u" ? " + texts[j]));
          // The answer for the owned pair is the standard that every mixed placement must match.
          const int expected = T::Compare(owned[i].Value, wide, owned[j].Value, wide, 0);
          EXPECT_EQ(T::Compare(refs[i].Value, wide, refs[j].Value, wide, 0), expected);
          EXPECT_EQ(T::Compare(refs[i].Value, wide, owned[j].Value, wide, 0), expected);
          EXPECT_EQ(T::Compare(owned[i].Value, wide, refs[j].Value, wide, 0), expected);
          // The same text held by the ANSI type with the same collation must compare the same way.
          TZelValueGuard other(ansi);
          ansi->SetWideString(other.Value, texts[j]);
          EXPECT_EQ(T::Compare(refs[i].Value, wide, other.Value, ansi, 0), expected);
        }
      // A null compares as a null with anything.
      TZelValueGuard null(wide);
      wide->SetNull(null.Value);
      EXPECT_EQ(T::Compare(refs[1].Value, wide, null.Value, wide, 0), cmpNull);
      EXPECT_EQ(T::Compare(null.Value, wide, refs[1].Value, wide, 0), cmpNull);
    }
    // The order itself: a digraph sorts after its first letter's run.
    EXPECT_EQ(T::Compare(owned[1].Value, wide, owned[2].Value, wide, 0), cmpLess);
    EXPECT_EQ(T::Compare(owned[3].Value, wide, owned[2].Value, wide, 0), cmpLess);
    EXPECT_EQ(T::Compare(owned[8].Value, wide, owned[9].Value, wide, 0), cmpLess);
  }
}

}  // namespace
