/*
 * Tests reading and writing column values in TZelRelation record buffers, using VectorRelation.
 * Codes() lists one case per column type code, with a type factory and a sample text. OneColumn
 * places that one column between two integer guard columns with fixed values.
 * RelationValues::ForEachColumn runs a check for every code at levels 3, 5 and 6, nullable
 * wherever allowed, and then checks the guards. The tests cover text and typed setters, checked
 * and unchecked value stores, the generic GetRecordField forms with short buffers, comparisons and
 * null ordering, and the real and OEM forms kept below level 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tests/RelationTestSupport.h"

namespace {

using relationtest::VectorRelation;
using T = TZelDataType;
using namespace zel;

// Every column type code with a type at a level, and a text that stores and
// reads back.
struct CodeCase {
  int16_t Code;
  // Builds the column's type for a level and nullability; the record-id factory ignores Nullable
  // and always makes a not-null type.
  std::function<const TZelDataType*(int16_t Level, bool Nullable)> Type;
  const char* Text;      // for SetAsStringA; nullptr for codes that take no text
  const char* ReadBack;  // what GetAsStringA gives afterwards
};

// Built once on first use and shared by every test in this file.
const std::vector<CodeCase>& Codes() {
  // Read-backs differ from the input where the type normalizes it: a float with two decimals shows
  // "12.50" and a boolean given as "Ja" reads "True". The timestamp's read-back is not checked.
  // Memo, blob, relation and wide memo take no text and read back empty.
  static const std::vector<CodeCase> cases = {
      {ctChar, [](int16_t l, bool n) { return T::GetDataType(ctChar, n, l); }, "Q", "Q"},
      {ctString, [](int16_t l, bool n) { return T::GetStringType(ctString, n, l, u"", 20); }, "Hallo Welt", "Hallo Welt"},
      {ctSmallInt, [](int16_t l, bool n) { return T::GetDataType(ctSmallInt, n, l); }, "-1234", "-1234"},
      {ctFloat, [](int16_t l, bool n) { return T::GetFloatType(ctFloat, n, l, 2); }, "12.5", "12.50"},
      {ctByte, [](int16_t l, bool n) { return T::GetDataType(ctByte, n, l); }, "200", "200"},
      {ctBoolean, [](int16_t l, bool n) { return T::GetDataType(ctBoolean, n, l); }, "Ja", "True"},
      {ctDate, [](int16_t l, bool n) { return T::GetDataType(ctDate, n, l); }, "31.12.2013", "31.12.2013"},
      {ctMemo, [](int16_t l, bool n) { return T::GetDataType(ctMemo, n, l); }, nullptr, ""},
      {ctEnum, [](int16_t l, bool n) { return T::GetEnumType(n, l, u',', 0, u"Rot,Gruen,Blau"); }, "Blau", "Blau"},
      {ctRecordId, [](int16_t l, bool) { return T::GetDataType(ctRecordId, false, l); }, "77", "77"},
      {ctLink, [](int16_t l, bool n) { return T::GetDataType(ctLink, n, l); }, "88", "88"},
      {ctBlob, [](int16_t l, bool n) { return T::GetDataType(ctBlob, n, l); }, nullptr, ""},
      {ctRelation, [](int16_t l, bool n) { return T::GetDataType(ctRelation, n, l); }, nullptr, ""},
      {ctTime, [](int16_t l, bool n) { return T::GetDateTimeType(ctTime, n, l, 4); }, "13:45:10.250", "13:45:10.250"},
      {ctInteger, [](int16_t l, bool n) { return T::GetDataType(ctInteger, n, l); }, "-100000", "-100000"},
      {ctTimeStamp, [](int16_t l, bool n) { return T::GetDataType(ctTimeStamp, n, l); }, "31.12.2013 13:45:10", nullptr},
      {ctWideString, [](int16_t l, bool n) { return T::GetStringType(ctWideString, n, l, u"", 12); }, "Welt", "Welt"},
      {ctWideMemo, [](int16_t l, bool n) { return T::GetDataType(ctWideMemo, n, l); }, nullptr, ""},
      {ctBigInt, [](int16_t l, bool n) { return T::GetDataType(ctBigInt, n, l); }, "-9000000000", "-9000000000"},
      {ctGuid, [](int16_t l, bool n) { return T::GetDataType(ctGuid, n, l); },
       "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  return cases;
}

// A relation of one column between two guard columns whose values must never
// change, so that a write past the column shows.
class OneColumn {
 public:
  // The column under test is number 2, between guards 1 and 3. The guards are written right after
  // the buffer is made, so a write that spills past either edge of the column changes one of them.
  OneColumn(TZelServices* Services, int16_t Level, const TZelDataType* Type)
      : Rel(Services, Level) {
    Rel.AddColumn(u"Vor", T::GetDataType(ctInteger, false, Level));
    No = Rel.AddColumn(u"Spalte", Type);
    Rel.AddColumn(u"Nach", T::GetDataType(ctInteger, false, Level));
    Buf = Rel.NewBuffer();
    Rel.SetInt32(Buf.data(), 1, 0x11223344, false);
    Rel.SetInt32(Buf.data(), 3, 0x55667788, false);
  }
  // Reads both guards back; ForEachColumn calls it after every check.
  void ExpectGuardsIntact() {
    int32_t v;
    Rel.GetInt32(Buf.data(), 1, v);
    EXPECT_EQ(v, 0x11223344);
    Rel.GetInt32(Buf.data(), 3, v);
    EXPECT_EQ(v, 0x55667788);
  }
  // Copies the column's bytes from Position to Position+Size, null byte included, so a test can
  // compare raw storage before and after a write.
  std::vector<uint8_t> Column() const {
    const TZelColumnDef* def = Rel.GetColumnDef(No);
    return std::vector<uint8_t>(Buf.begin() + def->Position, Buf.begin() + def->Position + def->Size);
  }

  VectorRelation Rel;
  int16_t No;
  std::vector<uint8_t> Buf;
};

class RelationValues : public relationtest::EngineTest {
 protected:
  template <class F>
  void ForEachColumn(F Check) {
    // Three levels, both nullabilities and every code; the nullable variant is skipped where
    // ColumnTypeIsNullable rejects it, and each combination gets a fresh OneColumn.
    for (int16_t level : {3, 5, 6})
      for (bool nullable : {false, true})
        for (const CodeCase& c : Codes()) {
          if (nullable && !ColumnTypeIsNullable(c.Code, level)) continue;
          SCOPED_TRACE(testing::Message() << "code " << c.Code << " level " << level << " nullable " << nullable);
          OneColumn col(services_.get(), level, c.Type(level, nullable));
          Check(c, col, nullable);
          col.ExpectGuardsIntact();
        }
  }
};

TEST_F(RelationValues, TextsSetAndReadBack) {
  ForEachColumn([&](const CodeCase& c, OneColumn& col, bool nullable) {
    VectorRelation& rel = col.Rel;
    AnsiString a;
    String w;
    // Codes without a text are left as made, so their read below sees a fresh column.
    if (c.Text) ASSERT_EQ(rel.SetAsStringA(col.Buf.data(), col.No, c.Text, false), 0);
    int16_t present = rel.GetAsStringA(col.Buf.data(), col.No, a);
    if (c.ReadBack) EXPECT_EQ(a, c.ReadBack);
    // GetAsStringA answers 1 when it gave text and 0 when the text is empty, so memo, blob and
    // relation columns answer 0.
    EXPECT_EQ(present, a.empty() ? 0 : 1);
    // The text read back stores the same bytes again.
    auto before = col.Column();
    if (c.Text) EXPECT_EQ(rel.SetAsStringA(col.Buf.data(), col.No, a, false), 0);
    EXPECT_EQ(col.Column(), before);
    rel.GetAsStringW(col.Buf.data(), col.No, w);
    // For every other code, the wide text must equal the ANSI text widened.
    if (c.Code != ctFloat && c.Code != ctTimeStamp) EXPECT_EQ(w, os::AnsiToString(a));
    // SetAsStringW takes the wide text to the same bytes.
    if (c.Text) EXPECT_EQ(rel.SetAsStringW(col.Buf.data(), col.No, os::AnsiToString(a), false), 0);
    EXPECT_EQ(col.Column(), before);
    // A nullable column set to NULL, with std::nullopt and the null flag, reads back as empty text
    // with result 0 in both forms.
    if (nullable && c.Text) {
      EXPECT_EQ(rel.SetAsStringA(col.Buf.data(), col.No, std::nullopt, true), 0);
      EXPECT_EQ(rel.GetAsStringA(col.Buf.data(), col.No, a), 0);
      EXPECT_EQ(a, "");
      EXPECT_EQ(rel.GetAsStringW(col.Buf.data(), col.No, w), 0);
    }
  });
}

// Memo, blob, wide memo and relation columns take no text. Setting text through either form
// returns 0 but leaves their bytes as they were. A relation column has no block index to seed, so
// it is checked as made.
TEST_F(RelationValues, ColumnsWithoutTextKeepTheirReferenceWhenSetFromText) {
  ForEachColumn([&](const CodeCase& c, OneColumn& col, bool) {
    if (c.Text) return;
    VectorRelation& rel = col.Rel;
    if (c.Code != ctRelation) rel.SetBlockIdx(col.Buf.data(), col.No, 0x01020304);
    auto before = col.Column();
    EXPECT_EQ(rel.SetAsStringW(col.Buf.data(), col.No, u"Text", false), 0);
    EXPECT_EQ(col.Column(), before);
    EXPECT_EQ(rel.SetAsStringA(col.Buf.data(), col.No, "Text", false), 0);
    EXPECT_EQ(col.Column(), before);
  });
}

TEST_F(RelationValues, TypedSettersReadBackThroughTheGetters) {
  ForEachColumn([&](const CodeCase& c, OneColumn& col, bool nullable) {
    VectorRelation& rel = col.Rel;
    uint8_t* b = col.Buf.data();
    const int16_t no = col.No;
    bool present = false;
    switch (c.Code) {
      case ctChar:
      case ctString: {
        AnsiString s;
        // The \xE9 bytes are ANSI é. A Char keeps only the first character and reads an empty text
        // back as one blank, while a String reads it back empty.
        ASSERT_TRUE(rel.SetAnsiString(b, no, "\xE9t\xE9", false));
        present = rel.GetAnsiString(b, no, s);
        EXPECT_EQ(s, c.Code == ctChar ? "\xE9" : "\xE9t\xE9");
        rel.SetAnsiString(b, no, "", false);
        rel.GetAnsiString(b, no, s);
        EXPECT_EQ(s, c.Code == ctChar ? " " : "");
        if (c.Code == ctString) {
          // A text longer than the type's 20 characters keeps its first 20.
          rel.SetAnsiString(b, no, "abcdefghijklmnopqrstuvwxyz", false);
          rel.GetAnsiString(b, no, s);
          EXPECT_EQ(s, "abcdefghijklmnopqrst");
        }
        break;
      }
      case ctSmallInt: {
        int16_t v;
        // The smallest Int16 must come through unchanged.
        rel.SetInt16(b, no, -32768, false);
        present = rel.GetInt16(b, no, v);
        EXPECT_EQ(v, -32768);
        break;
      }
      case ctFloat: {
        double v;
        rel.SetDouble(b, no, -2.75, false);
        present = rel.GetDouble(b, no, v);
        EXPECT_EQ(v, -2.75);
        break;
      }
      // Byte and enum columns share the unsigned 8-bit setter; for an enum, 3 is an ordinal.
      case ctByte:
      case ctEnum: {
        uint8_t v;
        rel.SetUInt8(b, no, 3, false);
        present = rel.GetUInt8(b, no, v);
        EXPECT_EQ(v, 3);
        break;
      }
      case ctBoolean: {
        bool v;
        rel.SetBoolean(b, no, true, false);
        present = rel.GetBoolean(b, no, v);
        EXPECT_TRUE(v);
        break;
      }
      // Date and record id are set through the same 32-bit setter as Integer, so one raw value
      // serves all three.
      case ctDate:
      case ctRecordId:
      case ctInteger: {
        int32_t v;
        rel.SetInt32(b, no, 1030749, false);
        present = rel.GetInt32(b, no, v);
        EXPECT_EQ(v, 1030749);
        break;
      }
      case ctLink: {
        int32_t v;
        rel.SetLink(b, no, 5, false);
        present = rel.GetLink(b, no, v);
        EXPECT_EQ(v, 5);
        break;
      }
      // A block column has no typed value, only a block index; GetBlockIdx answers 4 when it reads
      // one.
      case ctMemo:
      case ctBlob:
      case ctWideMemo: {
        int32_t v;
        EXPECT_EQ(rel.SetBlockIdx(b, no, 9), 0);
        EXPECT_EQ(rel.GetBlockIdx(b, no, v), 4);
        EXPECT_EQ(v, 9);
        present = true;
        break;
      }
      case ctTime: {
        int64_t v;
        // 49510250 ms is 13 h (46800000) + 45 min (2700000) + 10.250 s: the 13:45:10.250 used in
        // Codes().
        rel.SetTicks(b, no, MsToTicks(49510250), false);
        present = rel.GetTicks(b, no, v);
        EXPECT_EQ(v, MsToTicks(49510250));
        break;
      }
      case ctTimeStamp: {
        TZelTimeStamp v;
        // The same date and time as the timestamp text in Codes(), given as a packed date and
        // milliseconds.
        rel.SetTimeStamp(b, no, MakeZelTimeStamp(EncodePackedDate(2013, 12, 31), 49510250), false);
        present = rel.GetTimeStamp(b, no, v);
        EXPECT_EQ(v.Date, EncodePackedDate(2013, 12, 31));
        EXPECT_EQ(v.Time, 49510250);
        break;
      }
      case ctWideString: {
        String v;
        rel.SetWideString(b, no, u"Grüße aus Győr", false);
        present = rel.GetWideString(b, no, v);
        EXPECT_EQ(v, u"Grüße aus Gy") << "cut to the column's 12 characters";
        break;
      }
      case ctBigInt: {
        int64_t v;
        rel.SetInt64(b, no, INT64_MIN, false);
        present = rel.GetInt64(b, no, v);
        EXPECT_EQ(v, INT64_MIN);
        break;
      }
      case ctGuid: {
        TGUID g{}, v{};
        // Only the first and last parts of the GUID are set, so the comparison covers both ends of
        // its bytes.
        g.D1 = 0x12345678;
        g.D4[7] = 0xFE;
        rel.SetGuid(b, no, g, false);
        present = rel.GetGuid(b, no, v);
        EXPECT_EQ(std::memcmp(&g, &v, sizeof g), 0);
        break;
      }
      // A relation column has no typed setter and simply counts as present.
      case ctRelation:
        present = true;
        break;
    }
    EXPECT_TRUE(present);
    if (nullable) {
      // NULL through the generic store, read back as NULL by the typed form.
      TZelDataValue null;
      const TZelDataType* nullType = T::GetNullType(col.Rel.GetLevel());
      T::InitValue(null);
      EXPECT_EQ(rel.PutValue(b, no, null, nullType), 0);
      int32_t indicator = 7;
      uint8_t out[64];
      // A relation column is read back in its stored form, every other code as counted ANSI text.
      // The indicator starts at 7 so that a missing write would show.
      int16_t gen = c.Code == ctRelation ? kGenStored : kGenAnsiCounted;
      EXPECT_EQ(rel.GetRecordField(b, no, gen, out, sizeof out, indicator), 0);
      // Block and relation columns are left out of the indicator check.
      if (c.Code != ctRelation && c.Code != ctMemo && c.Code != ctBlob && c.Code != ctWideMemo)
        EXPECT_EQ(indicator, 0);
    }
  });
}

// The 200 names E1 to E200 push the ordinal past 127. It must come back as 200 through text, a
// BigInt value and the Int32 generic form, where a signed byte would give -56.
TEST_F(RelationValues, EnumOrdinalsAboveHundredTwentySevenStayUnsigned) {
  String names;
  for (int i = 1; i <= 200; ++i) names += (i > 1 ? u"," : u"") + os::Format(u"E%d", i);
  OneColumn col(services_.get(), 6, T::GetEnumType(true, 6, u',', 0, names));
  ASSERT_EQ(col.Rel.SetAsStringA(col.Buf.data(), col.No, "E200", false), 0);
  AnsiString a;
  col.Rel.GetAsStringA(col.Buf.data(), col.No, a);
  EXPECT_EQ(a, "E200");
  String w;
  col.Rel.GetAsStringW(col.Buf.data(), col.No, w);
  EXPECT_EQ(w, u"E200");
  const TZelDataType* big = T::GetDataType(ctBigInt, true, 6);
  zel::TZelValueGuard v(big);
  // The enum is read converted to BigInt, so the ordinal passes through a type conversion, not
  // only the column's own form.
  col.Rel.GetValue(col.Buf.data(), col.No, v.Value, big);
  EXPECT_EQ(big->GetInteger(v.Value), 200);
  uint8_t out[8];
  int32_t indicator;
  ASSERT_EQ(col.Rel.GetRecordField(col.Buf.data(), col.No, kGenInt32, out, 4, indicator), 0);
  int32_t n;
  std::memcpy(&n, out, 4);
  EXPECT_EQ(n, 200);
}

// A wide é stored into a Char column passes through the ANSI code page and reads back as é. In the
// wide zero-terminated form, its first UTF-16 unit, taken little-endian, is 0xE9.
TEST_F(RelationValues, CharsGoThroughTheAnsiCodePage) {
  OneColumn col(services_.get(), 5, T::GetDataType(ctChar, true, 5));
  ASSERT_EQ(col.Rel.SetAsStringW(col.Buf.data(), col.No, u"é", false), 0);
  String w;
  EXPECT_EQ(col.Rel.GetAsStringW(col.Buf.data(), col.No, w), 1);
  EXPECT_EQ(w, u"é");
  uint8_t out[8];
  int32_t indicator;
  ASSERT_EQ(col.Rel.GetRecordField(col.Buf.data(), col.No, kGenWideZ, out, 4, indicator), 0);
  EXPECT_EQ(out[0] | out[1] << 8, 0xE9);
}

TEST_F(RelationValues, SetAsStringRules) {
  struct Case {
    int16_t Code;
    std::optional<std::string_view> Text;
    const char* ReadBack;
    int16_t Result;
  };
  // Looks up a type from Codes() at level 5, nullable; a code not listed there gives nullptr.
  auto type = [](int16_t code) {
    for (const CodeCase& c : Codes())
      if (c.Code == code) return c.Type(5, true);
    return static_cast<const TZelDataType*>(nullptr);
  };
  // A boolean takes only "Ja" or "True", with exact case; any other text stores False. A date with
  // 13:00 rounds to the next day, while 12:00 keeps the day. An enum takes a raw ordinal byte or a
  // name, and an unknown name fails. Integers truncate a decimal and refuse values out of range or
  // not numeric. A Byte accepts exponent notation. Text for a memo is accepted and ignored.
  for (const Case& c : {Case{ctBoolean, "Ja", "True", 0}, Case{ctBoolean, "True", "True", 0},
                        Case{ctBoolean, "ja", "False", 0}, Case{ctBoolean, "TRUE", "False", 0},
                        Case{ctBoolean, "1", "False", 0}, Case{ctBoolean, "", "False", 0},
                        Case{ctBoolean, std::nullopt, "", 0}, Case{ctDate, "31.12.2013 13:00", "01.01.2014", 0},
                        Case{ctDate, "31.12.2013 12:00", "31.12.2013", 0}, Case{ctEnum, "\x03", "Blau", 0},
                        Case{ctEnum, "Gelb", "", -55}, Case{ctSmallInt, "12.5", "12", 0},
                        Case{ctSmallInt, "40000", "", -55}, Case{ctInteger, "abc", "", -55},
                        Case{ctByte, "2.5e1", "25", 0}, Case{ctGuid, "{kein}", "", -55},
                        Case{ctBigInt, "9223372036854775807", "9223372036854775807", 0},
                        Case{ctString, std::nullopt, "", 0}, Case{ctMemo, "text", "", 0},
                        // Blanks and control bytes at either end go, inside ones stay; a text
                        // longer than the usual value is parsed whole.
                        Case{ctBigInt, " \t-9000000000\x01\r\n", "-9000000000", 0},
                        Case{ctBigInt, "90 00", "", -55}, Case{ctBigInt, "\xA0" "12", "", -55},
                        Case{ctByte, "\t 2.5E1 ", "25", 0}, Case{ctSmallInt, " 12,5 ", "", -55},
                        Case{ctInteger, std::string_view("0000000000000000000000000000000000000000000000000000042"),
                             "42", 0},
                        Case{ctDate, "\x01 31.12.2013 \x1F", "31.12.2013", 0},
                        Case{ctGuid, "  {01234567-89AB-CDEF-0123-456789ABCDEF}\t",
                             "{01234567-89AB-CDEF-0123-456789ABCDEF}", 0},
                        Case{ctGuid, "{01234567-89AB-CDEF-0123-456789ABCDEF}x", "", -55}}) {
    SCOPED_TRACE(testing::Message() << c.Code << " " << c.Text.value_or("(nil)"));
    OneColumn col(services_.get(), 5, type(c.Code));
    // The last error is cleared for each case, so a success leaves code 0 and a failure must
    // record the positive of the returned code.
    services_->ClearLastError();
    EXPECT_EQ(col.Rel.SetAsStringA(col.Buf.data(), col.No, c.Text, false), c.Result);
    EXPECT_EQ(services_->LastErrorCode(), -c.Result);
    AnsiString a;
    col.Rel.GetAsStringA(col.Buf.data(), col.No, a);
    EXPECT_EQ(a, c.ReadBack);
    col.ExpectGuardsIntact();
  }
}

// ---- PutValue, SetValue and StoreValue -------------------------------------------------------

TEST_F(RelationValues, PutValueErrorsLeaveTheColumnUnchanged) {
  // Each case pairs a column type with a value type, a maker filling the value, the expected
  // result and a piece the error message must contain.
  struct Case {
    const char* Name;
    const TZelDataType* Column;
    const TZelDataType* ValueType;
    std::function<void(const TZelDataType*, TZelDataValue&)> Make;
    int16_t Result;
    const char16_t* MessagePart;
  };
  // The makers capture their argument by value, so each returned lambda carries its own number or
  // text.
  auto integer = [](int64_t n) { return [n](const TZelDataType* t, TZelDataValue& v) { t->SetInteger(v, n); }; };
  auto real = [](double d) { return [d](const TZelDataType* t, TZelDataValue& v) { t->SetDouble(v, d); }; };
  auto text = [](const char16_t* s) {
    return [s](const TZelDataType* t, TZelDataValue& v) { t->SetWideString(v, String(s)); };
  };
  // Sets nothing. For date and GUID value types, the loop fills the value itself and the maker is
  // not used.
  auto null = [](const TZelDataType*, TZelDataValue&) {};
  const TZelDataType* int64Type = T::GetDataType(ctBigInt, true, 6);
  const TZelDataType* floatType = T::GetFloatType(ctFloat, true, 6, -1);
  const TZelDataType* wideType = T::GetStringType(ctWideString, true, 6, u"", 40);
  const TZelDataType* enumType = T::GetEnumType(false, 6, u',', 0, u"Rot,Gruen,Blau");
  // Range errors return -81 and name the limit or the type. A NULL into a not-null column, or an
  // empty enum text, returns -47 and names the column "Spalte". An unknown enum name returns -50,
  // and a value type with no conversion to the column returns -44 with "->" in the message. 254.6
  // into a Byte, -5 into Int16, a float into a link and a lower-case enum name all succeed.
  std::vector<Case> cases = {
      {"int16 range", T::GetDataType(ctSmallInt, true, 6), int64Type, integer(40000), -81, u"-32768"},
      {"int16 low", T::GetDataType(ctSmallInt, true, 6), int64Type, integer(-32769), -81, u"Int16"},
      {"byte float", T::GetDataType(ctByte, true, 6), floatType, real(300.0), -81, u"255"},
      {"byte rounded", T::GetDataType(ctByte, true, 6), floatType, real(254.6), 0, nullptr},
      {"longint", T::GetDataType(ctInteger, true, 6), int64Type, integer(int64_t(INT32_MAX) + 1), -81, u"LongInt"},
      {"null into not null", T::GetDataType(ctInteger, false, 6), T::GetNullType(6), null, -47, u"Spalte"},
      {"enum unknown name", enumType, wideType, text(u"Gelb"), -50, u"Gelb"},
      {"enum empty not null", enumType, wideType, text(u""), -47, u"Spalte"},
      {"enum name", enumType, wideType, text(u"gruen"), 0, nullptr},
      {"date from guid", T::GetDataType(ctDate, true, 6), T::GetDataType(ctGuid, true, 6), null, -44, u"->"},
      {"int16 from int64", T::GetDataType(ctSmallInt, true, 6), int64Type, integer(-5), 0, nullptr},
      {"link from float", T::GetDataType(ctLink, true, 6), floatType, real(6.5), 0, nullptr},
      {"link from date", T::GetDataType(ctLink, true, 6), T::GetDataType(ctDate, true, 6), integer(0), -44, u"->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    OneColumn col(services_.get(), 6, c.Column);
    // Gives the column a starting value first: a failed store must leave these bytes and a
    // successful one must change them.
    col.Rel.SetAsStringA(col.Buf.data(), col.No, "1", false);
    auto before = col.Column();
    zel::TZelValueGuard value(c.ValueType);
    // Date and GUID values are given fixed contents here; every other type is filled by its case's
    // maker.
    if (c.ValueType->ColumnType() == ctDate) c.ValueType->SetDate(value.Value, EncodePackedDate(2020, 2, 2));
    else if (c.ValueType->ColumnType() == ctGuid) c.ValueType->SetGuid(value.Value, TGUID{});
    else c.Make(c.ValueType, value.Value);
    services_->ClearLastError();
    EXPECT_EQ(col.Rel.PutValue(col.Buf.data(), col.No, value.Value, c.ValueType), c.Result);
    if (c.Result < 0) {
      EXPECT_EQ(col.Column(), before);
      EXPECT_EQ(services_->LastErrorCode(), -c.Result);
      EXPECT_NE(services_->LastErrorMsg().find(c.MessagePart), String::npos) << os::StringToUtf8(services_->LastErrorMsg());
    } else {
      EXPECT_NE(col.Column(), before);
    }
    col.ExpectGuardsIntact();
  }
}

TEST_F(RelationValues, StoredTextKeepsItsCharactersInTheColumnsCodePage) {
  // The process page is 1252; a Hungarian column keeps its bytes in 1250.
  const TZelDataType* hungarian = T::GetStringType(ctString, true, 5, u"Hungarian", 20);
  const TZelDataType* builtin = T::GetStringType(ctString, true, 5, u"", 20);
  const TZelDataType* wide = T::GetStringType(ctWideString, true, 5, u"", 20);
  // The text after a round trip through page 1252, where ő has no exact character. It is what an
  // ANSI value from another page turns into in a built-in column.
  const String inProcessPage = os::AnsiToString(os::StringToAnsi(u"Győr", 1252), 1252);
  struct Case {
    const char* Name;
    const TZelDataType* Column;
    const TZelDataType* Value;
    String Expected;
  };
  for (const Case& c : {Case{"wide into another page", hungarian, wide, u"Győr"},
                        Case{"ansi of another page", builtin, hungarian, inProcessPage},
                        Case{"ansi of the same page", hungarian, hungarian, u"Győr"}}) {
    SCOPED_TRACE(c.Name);
    zel::TZelValueGuard value(c.Value);
    c.Value->SetWideString(value.Value, String(u"Győr"));
    // Each case goes through both stores, the checked PutValue and the unchecked SetValue, each
    // into a fresh column.
    for (bool checked : {false, true}) {
      OneColumn col(services_.get(), 5, c.Column);
      int16_t result = checked ? col.Rel.PutValue(col.Buf.data(), col.No, value.Value, c.Value)
                               : col.Rel.SetValue(col.Buf.data(), col.No, value.Value, c.Value);
      if (checked && c.Value == wide) continue;  // the checked store converts no wide text implicitly
      ASSERT_EQ(result, 0);
      String w;
      col.Rel.GetAsStringW(col.Buf.data(), col.No, w);
      EXPECT_EQ(w, c.Expected);
      col.ExpectGuardsIntact();
    }
  }
}

// The static StoreValue reports the range failure only through its result, -81, and leaves the
// last error at 0. SetValue on the relation returns the same code and records the full message
// with the type's bounds. Neither one touches the column.
TEST_F(RelationValues, SetValueRecordsTheWholeRangeMessageAndStoreValueRecordsNothing) {
  OneColumn col(services_.get(), 5, T::GetDataType(ctSmallInt, true, 5));
  const TZelDataType* int64Type = T::GetDataType(ctBigInt, true, 5);
  zel::TZelValueGuard value(int64Type);
  int64Type->SetInteger(value.Value, 40000);
  auto before = col.Column();
  const TZelColumnDef* def = col.Rel.GetColumnDef(col.No);
  // StoreValue is given the column's code, position, null-byte flag and size directly, without the
  // relation.
  EXPECT_EQ(TZelRelation::StoreValue(col.Buf.data(), ctSmallInt, def->Position, int64Type, value.Value, 5,
                                     def->HasNullByte(), def->Size),
            -81);
  EXPECT_EQ(services_->LastErrorCode(), 0);
  EXPECT_EQ(col.Column(), before);
  EXPECT_EQ(col.Rel.SetValue(col.Buf.data(), col.No, value.Value, int64Type), -81);
  EXPECT_EQ(services_->LastErrorMsg(), u"Value 40000 of type Int16 exceeds the allowed range from -32768 to 32767");
  EXPECT_EQ(col.Column(), before);
}

TEST_F(RelationValues, ColumnsTooSmallForTheirFormAreNeitherReadNorWritten) {
  // A damaged definition: an Int64 column of four bytes before a guard.
  VectorRelation rel(services_.get(), 5);
  int16_t no = rel.AddColumn(u"Gross", T::GetDataType(ctBigInt, false, 5));
  rel.AddColumn(u"Nach", T::GetDataType(ctInteger, false, 5));
  // The size is cut to 4 and ColumnDefChanged recomputes the positions, so the guard follows at
  // offset 4 and the record is 8 bytes.
  rel.GetColumnDef(no)->Size = 4;
  rel.ColumnDefChanged();
  auto buf = rel.NewBuffer();
  ASSERT_EQ(buf.size(), 8u);
  rel.SetInt32(buf.data(), 2, 0x55667788, false);
  // The typed write and the value store both refuse the short column, SetInt64 with false and
  // SetValue with -14. SetAsStringA answers 0, yet the guard shows it wrote nothing past the
  // column.
  EXPECT_FALSE(rel.SetInt64(buf.data(), no, -1, false));
  const TZelDataType* int64Type = T::GetDataType(ctBigInt, false, 5);
  zel::TZelValueGuard value(int64Type);
  int64Type->SetInteger(value.Value, -1);
  EXPECT_EQ(rel.SetValue(buf.data(), no, value.Value, int64Type), -14);
  EXPECT_EQ(rel.SetAsStringA(buf.data(), no, "-1", false), 0);
  int32_t guard;
  rel.GetInt32(buf.data(), 2, guard);
  EXPECT_EQ(guard, 0x55667788);
  int64_t v = 5;
  // A refused typed read also zeroes its output.
  EXPECT_FALSE(rel.GetInt64(buf.data(), no, v));
  EXPECT_EQ(v, 0);
  // Reading through the column's own type uses a padded copy.
  String w;
  rel.GetAsStringW(buf.data(), no, w);
  uint8_t out[16];
  int32_t indicator;
  // The Int64 generic form answers 0 with indicator 0 rather than reading eight bytes from the
  // four-byte column.
  EXPECT_EQ(rel.GetRecordField(buf.data(), no, kGenInt64, out, 8, indicator), 0);
  EXPECT_EQ(indicator, 0);
}

TEST_F(RelationValues, FloatsBelowLevelTwoKeepTheRealFormForEveryReadAndWrite) {
  // Tables below level 2 keep a float in the 6-byte real form: a value
  // written as a typed value or as a double is read back alike as a double
  // and as a typed value, in the column's own type and converted to
  // another. Levels 2 and 6 keep the double itself and answer the same.
  struct Case {
    double Value;
    bool Null;
    bool Exact;  // the real form holds 39 bits of mantissa
  };
  // Values scaled by 2^100 and 2^-100 stay in range and are exact. 0.1 needs more mantissa bits
  // than the real form holds, so it is compared within a relative 1e-11.
  const Case cases[] = {
      {2.5, false, true},
      {-1.25, false, true},
      {0.0, false, true},
      {std::ldexp(1.5, 100), false, true},
      {-std::ldexp(1.0, -100), false, true},
      {0.1, false, false},
      {0.0, true, true},
  };
  // A level-6 float type, used as the "converted to another" target beside the column's own type.
  const TZelDataType* wide = T::GetFloatType(ctFloat, true, 6, -1);
  for (int16_t level : {0, 1, 2, 6})
    for (bool nullable : {false, true})
      for (const Case& c : cases) {
        if (c.Null && !nullable) continue;
        SCOPED_TRACE(testing::Message() << "level " << level << " nullable " << nullable << " value " << c.Value
                                        << (c.Null ? " null" : ""));
        OneColumn col(services_.get(), level, T::GetFloatType(ctFloat, nullable, level, -1));
        // The column's own stored type is used, not the one passed in, so the typed store matches
        // the column exactly.
        const TZelDataType* type = col.Rel.GetColumnDef(col.No)->DataType;
        uint8_t* b = col.Buf.data();
        zel::TZelValueGuard in(type);
        if (c.Null)
          type->SetNull(in.Value);
        else
          type->SetDouble(in.Value, c.Value);
        ASSERT_EQ(col.Rel.SetValue(b, col.No, in.Value, type), 0);
        const auto written = col.Column();
        // The double setter writes the very bytes of the typed store.
        ASSERT_TRUE(col.Rel.SetDouble(b, col.No, 7.0, false));
        // 7.0 is written first, so the second write has to bring the typed store's bytes back by
        // itself.
        ASSERT_TRUE(col.Rel.SetDouble(b, col.No, c.Value, c.Null));
        EXPECT_EQ(col.Column(), written);
        double d = 99;
        // GetDouble answers false for NULL and then gives 0.0 in place of the 99.
        EXPECT_EQ(col.Rel.GetDouble(b, col.No, d), !c.Null);
        if (c.Null)
          EXPECT_EQ(d, 0.0);
        else if (c.Exact)
          EXPECT_EQ(d, c.Value);
        else
          EXPECT_NEAR(d, c.Value, std::fabs(c.Value) * 1e-11);
        for (const TZelDataType* as : {type, wide}) {
          zel::TZelValueGuard out(as);
          EXPECT_EQ(col.Rel.GetValue(b, col.No, out.Value, as), 0);
          EXPECT_EQ(as->IsNull(out.Value), c.Null);
          // Both the column's own type and the level-6 type must give the very double that
          // GetDouble read.
          if (!c.Null) EXPECT_EQ(as->GetDouble(out.Value), d);
        }
        col.ExpectGuardsIntact();
      }
  // The real form holds 2.5 as exponent 0x82 and the sign and top mantissa
  // bits 0x20 in its last byte.
  OneColumn col(services_.get(), 1, T::GetFloatType(ctFloat, true, 1, -1));
  ASSERT_TRUE(col.Rel.SetDouble(col.Buf.data(), col.No, 2.5, false));
  const auto bytes = col.Column();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<uint8_t>{0x82, 0, 0, 0, 0, 0x20}));
  EXPECT_EQ(bytes.back(), 1) << "the null byte last";
}

TEST_F(RelationValues, AFloatTheRealFormCannotHoldIsRefusedAndLeavesTheColumn) {
  // Through every way in: a typed value, a double and a text.
  OneColumn col(services_.get(), 1, T::GetFloatType(ctFloat, true, 1, -1));
  const TZelDataType* type = col.Rel.GetColumnDef(col.No)->DataType;
  ASSERT_TRUE(col.Rel.SetDouble(col.Buf.data(), col.No, -1.25, false));
  const auto before = col.Column();
  // Values too large for the real form, infinity and NaN each fail: through SetValue with a
  // recorded error and through SetDouble with false. The -1.25 bytes are left in place.
  for (double d : {1e300, -1e300, HUGE_VAL, std::nan("")}) {
    SCOPED_TRACE(d);
    zel::TZelValueGuard value(type);
    type->SetDouble(value.Value, d);
    services_->ClearLastError();
    EXPECT_LT(col.Rel.SetValue(col.Buf.data(), col.No, value.Value, type), 0);
    EXPECT_NE(services_->LastErrorCode(), 0);
    EXPECT_EQ(col.Column(), before);
    EXPECT_FALSE(col.Rel.SetDouble(col.Buf.data(), col.No, d, false));
    EXPECT_EQ(col.Column(), before);
  }
  // As text, the same value is refused with -55 and also leaves the column.
  EXPECT_EQ(col.Rel.SetAsStringA(col.Buf.data(), col.No, "1e300", false), -55);
  EXPECT_EQ(col.Column(), before);
  // A null needs no real form.
  EXPECT_TRUE(col.Rel.SetDouble(col.Buf.data(), col.No, 1e300, true));
  double d = 7;
  // The null write succeeded, so the column now reads as NULL and GetDouble answers false.
  EXPECT_FALSE(col.Rel.GetDouble(col.Buf.data(), col.No, d));
  col.ExpectGuardsIntact();
}

TEST_F(RelationValues, TextsBelowLevelTwoKeepTheOemFormForEveryReadAndWrite) {
  // Tables below level 2 keep their characters in the OEM code page: a text
  // written as ANSI text, as a typed value or as a wide value stores the
  // same OEM bytes, and reads back alike as ANSI text and as a typed value
  // in the column's own type or converted to another. Levels 2 and 6 keep
  // the ANSI bytes and answer the same.
  const TZelDataType* wide = T::GetStringType(ctWideString, true, 6, u"", 20);
  const TZelDataType* ansi = T::GetStringType(ctString, true, 6, u"", 20);
  for (int16_t level : {0, 1, 2, 6})
    for (bool nullable : {false, true})
      for (bool isChar : {false, true})
        for (bool null : {false, true}) {
          if (null && !nullable) continue;
          SCOPED_TRACE(testing::Message() << "level " << level << " nullable " << nullable << " char " << isChar
                                          << (null ? " null" : ""));
          // A Char keeps one character, so it gets the one-character text.
          const AnsiString text = isChar ? "\xE9" : "\xE9t\xE9";  // "été" in ANSI
          const String wideText = isChar ? u"\u00E9" : u"\u00E9t\u00E9";
          const TZelDataType* type = isChar ? T::GetDataType(ctChar, nullable, level)
                                            : T::GetStringType(ctString, nullable, level, u"", 20);
          OneColumn col(services_.get(), level, type);
          uint8_t* b = col.Buf.data();
          ASSERT_TRUE(col.Rel.SetAnsiString(b, col.No, text, null));
          const auto written = col.Column();
          if (!null) {
            // The OEM page keeps "é" as 0x82; a string's characters follow
            // its length byte, and at level 6 its leading null byte.
            const uint8_t first = written[isChar ? 0 : level >= 6 && nullable ? 2 : 1];
            EXPECT_EQ(first, level < 2 ? 0x82 : 0xE9);
          }
          // The text is stored from the column's own type, a level-6 ANSI string and a level-6
          // wide string. Each store comes after writing "x", so matching bytes must come from that
          // store alone.
          for (const TZelDataType* as : {type, ansi, wide}) {
            zel::TZelValueGuard in(as);
            if (null)
              as->SetNull(in.Value);
            else if (as == wide)
              as->SetWideString(in.Value, wideText);
            else
              as->SetAnsiString(in.Value, text);
            ASSERT_TRUE(col.Rel.SetAnsiString(b, col.No, "x", false));
            ASSERT_EQ(col.Rel.SetValue(b, col.No, in.Value, as), 0);
            // A null keeps the bytes behind its null byte.
            if (!null) EXPECT_EQ(col.Column(), written) << "stored from " << os::StringToUtf8(as->SqlName());
          }
          AnsiString read;
          // GetAnsiString gives back the original ANSI text at every level and answers false for
          // NULL.
          EXPECT_EQ(col.Rel.GetAnsiString(b, col.No, read), !null);
          if (!null) EXPECT_EQ(read, text);
          for (const TZelDataType* as : {type, ansi, wide}) {
            SCOPED_TRACE(os::StringToUtf8(as->SqlName()));
            zel::TZelValueGuard out(as);
            EXPECT_EQ(col.Rel.GetValue(b, col.No, out.Value, as), 0);
            EXPECT_EQ(as->IsNull(out.Value), null);
            String read;
            if (!null) as->ConvertToString(out.Value, read);
            if (!null) EXPECT_EQ(read, wideText);
          }
          col.ExpectGuardsIntact();
        }
}

// ---- GetRecordField -----------------------------------------------------------------------------------

// The generic types each column type offers.
std::set<int> Offered(int16_t Code) {
  switch (Code) {
    case ctChar:
      return {0, 1, 2, 3, 4, 5};
    case ctString:
      return {0, 3, 4};
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctRecordId:
    case ctDate:
      return {0, 1, 2, 3, 4};
    case ctFloat:
      return {0, 2, 3, 4};
    case ctMemo:
    case ctWideMemo:
    case ctEnum:
    case ctLink:
    case ctBlob:
    case ctInteger:
      return {0, 1, 3, 4};
    case ctRelation:
      return {0, 3, 4, 5};
    case ctTime:
      return {0, 1, 2, 3, 4};
    case ctTimeStamp:
      return {0, 2, 3, 4};
    case ctWideString:
      return {0, 3, 4, 5};
    case ctBigInt:
      return {0, 1, 3, 4, 6};
    case ctGuid:
      return {0, 3, 4, 5};
    default:
      return {};
  }
}

// For each accepted form, a 100-byte buffer must succeed with indicator 1, after the column has
// been given a text or block index where it can take one. Forms not accepted, including the
// numbers -1 and 7 outside the table, answer -14.
TEST_F(RelationValues, GetRecordFieldMatrixWithShortBuffers) {
  ForEachColumn([&](const CodeCase& c, OneColumn& col, bool) {
    if (c.Text) ASSERT_EQ(col.Rel.SetAsStringA(col.Buf.data(), col.No, c.Text, false), 0);
    if (c.Code == ctMemo || c.Code == ctBlob || c.Code == ctWideMemo) col.Rel.SetBlockIdx(col.Buf.data(), col.No, 3);
    std::set<int> offered = Offered(c.Code);
    for (int16_t gen = -1; gen <= 7; ++gen) {
      SCOPED_TRACE(gen);
      // The output is prefilled with 0xCC; here the length passed is 100 out of 128 bytes.
      std::vector<uint8_t> out(128, 0xCC);
      int32_t indicator = -1;
      int16_t result = col.Rel.GetRecordField(col.Buf.data(), col.No, gen, out.data(), 100, indicator);
      EXPECT_EQ(result, offered.count(gen) ? 0 : -14);
      if (result == 0) EXPECT_EQ(indicator, 1);
      if (!offered.count(gen)) continue;
      // Every shorter buffer either takes the value or answers -14, and is
      // never written past its length.
      for (int32_t length = 0; length < 100; ++length) {
        std::vector<uint8_t> shortOut(size_t(length) + 8, 0xCC);
        int16_t r = col.Rel.GetRecordField(col.Buf.data(), col.No, gen, shortOut.data(), length, indicator);
        EXPECT_TRUE(r == 0 || r == -14) << length;
        for (size_t i = size_t(length); i < shortOut.size(); ++i) ASSERT_EQ(shortOut[i], 0xCC) << length;
        // A zero-length buffer always fails with -14, except for a relation column.
        if (length == 0 && c.Code != ctRelation) EXPECT_EQ(r, -14);
      }
    }
  });
}

// Reads the output as a zero-terminated string; the get helper always leaves a spare zero byte, so
// a terminator is present even if the form writes none.
std::string AnsiZ(const std::vector<uint8_t>& Out) { return std::string(reinterpret_cast<const char*>(Out.data())); }

TEST_F(RelationValues, GetRecordFieldCells) {
  // Returns a zeroed buffer one byte longer than the length passed, or an empty one on any error,
  // so a failure shows as emptiness.
  auto get = [&](OneColumn& col, int16_t gen, int32_t length, int32_t& indicator) {
    std::vector<uint8_t> out(size_t(length) + 1, 0);
    int16_t r = col.Rel.GetRecordField(col.Buf.data(), col.No, gen, out.data(), length, indicator);
    if (r != 0) out.clear();
    return out;
  };
  int32_t ind;
  {
    OneColumn id(services_.get(), 5, T::GetDataType(ctRecordId, false, 5));
    id.Rel.SetInt32(id.Buf.data(), id.No, 77, false);
    // Record id 77 gives "77" in the zero-terminated form; the counted form starts with its length
    // 2 and then the digits.
    EXPECT_EQ(AnsiZ(get(id, kGenAnsiZ, 10, ind)), "77");
    auto counted = get(id, kGenAnsiCounted, 10, ind);
    EXPECT_EQ(counted[0], 2);
    EXPECT_EQ(counted[1], '7');
    auto d = get(id, kGenDouble, 8, ind);
    double x;
    std::memcpy(&x, d.data(), 8);
    EXPECT_EQ(x, 77.0);
    EXPECT_TRUE(get(id, kGenAnsiZ, 2, ind).empty()) << "a number's text is not cut";
  }
  {
    OneColumn blob(services_.get(), 5, T::GetDataType(ctBlob, true, 5));
    // A blob with no block shows "(Blob)" with indicator 0; once it has a block it shows "(BLOB)"
    // with indicator 1.
    EXPECT_EQ(AnsiZ(get(blob, kGenAnsiZ, 10, ind)), "(Blob)");
    EXPECT_EQ(ind, 0);
    blob.Rel.SetBlockIdx(blob.Buf.data(), blob.No, 4);
    EXPECT_EQ(AnsiZ(get(blob, kGenAnsiZ, 10, ind)), "(BLOB)");
    EXPECT_EQ(ind, 1);
  }
  {
    OneColumn text(services_.get(), 6, T::GetStringType(ctString, true, 6, u"", 20));
    text.Rel.SetAnsiString(text.Buf.data(), text.No, "abcdef", false);
    EXPECT_EQ(AnsiZ(get(text, kGenAnsiZ, 4, ind)), "abc") << "a text is cut to the buffer";
    // The stored form in 5 bytes holds a length byte of 3 followed by the first three characters.
    auto stored = get(text, kGenStored, 5, ind);
    EXPECT_EQ(stored[0], 3);
    EXPECT_EQ(std::string(stored.begin() + 1, stored.begin() + 4), "abc");
    text.Rel.SetAnsiString(text.Buf.data(), text.No, "", true);
    get(text, kGenAnsiZ, 4, ind);
    EXPECT_EQ(ind, 0) << "the leading null byte gives the state at level 6";
  }
  {
    OneColumn date(services_.get(), 5, T::GetDataType(ctDate, true, 5));
    // Date 0 still succeeds, giving 8 bytes plus the spare one, but with indicator 0.
    EXPECT_EQ(get(date, kGenDouble, 8, ind).size(), 9u);
    EXPECT_EQ(ind, 0) << "date 0 is NULL";
    // 30 February packs into a date value but has no date-time, so the double form fails.
    date.Rel.SetInt32(date.Buf.data(), date.No, EncodePackedDate(2013, 2, 30) , false);
    EXPECT_TRUE(get(date, kGenDouble, 8, ind).empty()) << "an invalid date has no TDateTime";
  }
  {
    OneColumn wide(services_.get(), 5, T::GetStringType(ctWideString, true, 5, u"", 12));
    wide.Rel.SetWideString(wide.Buf.data(), wide.No, u"abcdef", false);
    auto out = get(wide, kGenWideZ, 10, ind);  // room for 10/2 - 2 = 3 characters
    // UTF-16 little-endian: "a" at byte 0, "c" at byte 4 and the terminator at byte 6.
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[4], 'c');
    EXPECT_EQ(out[6], 0);
  }
}

// ---- comparisons -----------------------------------------------------------------------------------------

TEST_F(RelationValues, CompareFieldsAgreesWithTheDataTypes) {
  // A fixed seed makes every run compare the same pairs.
  std::mt19937 random(4711);
  const std::vector<int16_t> codes = {ctString, ctSmallInt, ctFloat, ctByte, ctDate, ctRecordId, ctTime,
                                      ctInteger, ctTimeStamp, ctWideString, ctBigInt, ctGuid, ctChar, ctEnum};
  const char* words[] = {"apfel", "Apfel", "birne", "Zebra", "äpfel", "", "b", "ab"};
  for (int16_t level : {3, 5, 6})
    for (bool nullable : {false, true})
      for (int16_t code : codes) {
        if (nullable && !ColumnTypeIsNullable(code, level)) continue;
        const CodeCase* cc = nullptr;
        for (const CodeCase& c : Codes())
          if (c.Code == code) cc = &c;
        SCOPED_TRACE(testing::Message() << "code " << code << " level " << level << " nullable " << nullable);
        // Strings use the German collation, so CompareFields must order case and "äpfel" as
        // TZelDataType::Compare does.
        const TZelDataType* type = code == ctString ? T::GetStringType(ctString, nullable, level, u"German", 20)
                                                    : cc->Type(level, nullable);
        OneColumn a(services_.get(), level, type), b(services_.get(), level, type);
        const TZelColumnDef* def = a.Rel.GetColumnDef(a.No);
        // Gives only texts each type accepts: enum ordinals 1 to 3 as raw bytes, GUIDs differing
        // in their first and last groups, and days up to 28 so every month is valid.
        auto randomText = [&]() -> std::string {
          switch (code) {
            case ctString:
            case ctWideString:
              return words[random() % 8];
            case ctChar:
              return std::string(1, char('a' + random() % 5));
            case ctEnum:
              return std::string(1, char(1 + random() % 3));
            case ctSmallInt:
              return std::to_string(int(random() % 2000) - 1000);
            case ctByte:
              return std::to_string(random() % 256);
            case ctFloat:
              return std::to_string(int(random() % 200) - 100) + "." + std::to_string(random() % 100);
            case ctDate:
              return std::to_string(1 + random() % 28) + "." + std::to_string(1 + random() % 12) + "." +
                     std::to_string(1990 + random() % 40);
            case ctTime:
              return std::to_string(random() % 24) + ":" + std::to_string(random() % 60) + ":" +
                     std::to_string(random() % 60) + ".250";
            case ctTimeStamp:
              return std::to_string(1 + random() % 28) + ".01.2000 " + std::to_string(random() % 24) + ":00";
            case ctGuid: {
              char text[40];
              std::snprintf(text, sizeof text, "{%08X-0000-0000-0000-0000000000%02X}", unsigned(random() % 4),
                            unsigned(random() % 256));
              return text;
            }
            default:
              return std::to_string(int64_t(random() % 200000) - 100000);
          }
        };
        for (int round = 0; round < 40; ++round) {
          std::string x = randomText(), y = randomText();
          ASSERT_EQ(a.Rel.SetAsStringA(a.Buf.data(), a.No, x, false), 0) << x;
          ASSERT_EQ(b.Rel.SetAsStringA(b.Buf.data(), b.No, y, false), 0) << y;
          // The value's length without the null byte, passed for both sides.
          int32_t room = def->Size - (def->HasNullByte() ? 1 : 0);
          int16_t byFields = a.Rel.CompareFields(a.Buf.data() + def->Position, b.Buf.data() + def->Position, code,
                                                 room, room, def->Size, def->HasNullByte(), def->LocaleId(),
                                                 def->StrCmpOptions());
          zel::TZelValueGuard va(type), vb(type);
          type->SetReference(va.Value, a.Buf.data() + def->Position);
          type->SetReference(vb.Value, b.Buf.data() + def->Position);
          // The reference order comes from TZelDataType::Compare on values referring to the same
          // bytes; only the sign of CompareFields is checked against it.
          int byType = T::Compare(va.Value, type, vb.Value, type, def->StrCmpOptions());
          int expected = byType == cmpLess ? -1 : (byType == cmpGreater ? 1 : 0);
          ASSERT_EQ((byFields > 0) - (byFields < 0), expected) << x << " vs " << y;
        }
      }
}

TEST_F(RelationValues, NullsOrderByLevel) {
  struct Case {
    int16_t Level;
    int32_t Value;     // the non-NULL side; the NULL side keeps the value bytes 5
    int16_t NullVsValue;
  };
  // At level 4 and above a NULL sorts below any value; at level 3 the value
  // bytes decide first and only equal values are ordered by the null byte.
  for (const Case& c : {Case{6, -100, -1}, Case{5, -100, -1}, Case{4, -100, -1}, Case{3, -100, 1}, Case{3, 5, -1},
                        Case{3, 100, -1}}) {
    SCOPED_TRACE(testing::Message() << c.Level << " " << c.Value);
    const TZelDataType* type = T::GetDataType(ctInteger, true, c.Level);
    // Both sides use the same type and level, so their column definitions match and a's def serves
    // for both.
    OneColumn a(services_.get(), c.Level, type), b(services_.get(), c.Level, type);
    const TZelColumnDef* def = a.Rel.GetColumnDef(a.No);
    ASSERT_TRUE(def->HasNullByte());
    a.Rel.SetInt32(a.Buf.data(), a.No, 5, false);
    // The null byte's offset comes from the codec for this level and position, so the NULL is made
    // by clearing that byte alone.
    int32_t ind = zel::codec::IndicatorOffset(def->Position, def->Size, c.Level, true);
    a.Buf[size_t(ind)] = 0;  // NULL, value bytes kept
    b.Rel.SetInt32(b.Buf.data(), b.No, c.Value, false);
    auto cmp = [&](OneColumn& x, OneColumn& y) {
      int16_t r = a.Rel.CompareFields(x.Buf.data() + def->Position, y.Buf.data() + def->Position, ctInteger, 4, 4,
                                      def->Size, true, 0, 0);
      return int16_t((r > 0) - (r < 0));
    };
    // Each pair is checked both ways round and against itself.
    EXPECT_EQ(cmp(a, b), c.NullVsValue);
    EXPECT_EQ(cmp(b, a), -c.NullVsValue);
    EXPECT_EQ(cmp(a, a), 0);
    // RecordFieldsEqual sees a's NULL as unequal to every b, even the level-3 b that holds 5,
    // while a record equals itself.
    EXPECT_FALSE(a.Rel.RecordFieldsEqual(a.Buf.data(), b.Buf.data()));
    EXPECT_TRUE(a.Rel.RecordFieldsEqual(a.Buf.data(), a.Buf.data()));
  }
}

// Codes 14 and 15 are not listed. String codes compare with string codes and integer codes with
// integer codes. Code 3 compares with itself and every integer code except 8. Codes 5, 6, 11, 13,
// 17 and 21 compare only with themselves, and 12 and 22 with nothing.
TEST(RelationColumnTypes, JoinCompatibility) {
  const std::vector<int16_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22};
  const std::set<int16_t> strings = {0, 1, 7, 18, 19}, integers = {2, 4, 8, 9, 10, 16, 20};
  for (int16_t a : all)
    for (int16_t b : all) {
      bool expected;
      if (strings.count(a)) expected = strings.count(b) > 0;
      else if (integers.count(a)) expected = integers.count(b) > 0;
      else if (a == 3) expected = b == 3 || (integers.count(b) && b != 8);
      else expected = a == b && std::set<int16_t>{5, 6, 11, 13, 17, 21}.count(a);
      EXPECT_EQ(TZelRelation::CanCompareColumnTypes(a, b), expected) << a << " " << b;
    }
  // ColumnTypeName gives a type's name, and an empty string for code 14 or a negative code.
  EXPECT_EQ(TZelRelation::ColumnTypeName(ctSmallInt), u"Int16");
  EXPECT_EQ(TZelRelation::ColumnTypeName(14), u"");
  EXPECT_EQ(TZelRelation::ColumnTypeName(-1), u"");
}

}  // namespace
