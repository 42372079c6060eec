/*
 * Exercises the engine's numeric data types: integer codes stored at levels 5 and 6, floats,
 * enumerations, GUIDs and the null type. Each test takes a shared type from TZelDataType's
 * registry (GetDataType, GetEnumType, GetFloatType, GetNullType), holds a value for it in a
 * TZelValueGuard, writes it with a Set, Convert or Calculate call, and checks the raw bytes, the
 * value read back or the code of the EZelEngine thrown. Bytes and EngineCode reduce a value's
 * storage and a thrown engine error to something one EXPECT can compare. ForEachIntegerType runs a
 * body over every integer code, both nullabilities and both storage levels.
 */
#include "engine/foundation/values/ZelNumericTypes.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace zel;
using T = TZelDataType;

// Takes the engine setup and teardown of zeltest::EngineTest unchanged.
class NumericTypes : public zeltest::EngineTest {};

// Copies the first N bytes of the value's storage; the caller picks N, which must not run past the
// bytes the type owns.
std::vector<uint8_t> Bytes(const TZelDataValue& V, int32_t N) { return std::vector<uint8_t>(V.Data, V.Data + N); }

// Answers the code of an EZelEngine thrown by F, or 0 when F returns; any other exception goes on
// to the test, so EXPECT_THROW is used for those.
int EngineCode(const std::function<void()>& F) {
  try {
    F();
  } catch (const EZelEngine& e) {
    return e.Code();
  }
  return 0;
}

// The two levels hold the same SmallInt differently: level 6 puts the indicator byte first, so 1
// is {1, 1, 0}, while level 5 puts it after the two value bytes, giving {1, 0, 1}, low byte first
// in both.
TEST_F(NumericTypes, IntegerStoredFormsByLevel) {
  const T* l6 = T::GetDataType(ctSmallInt, true, 6);
  const T* l5 = T::GetDataType(ctSmallInt, true, 5);
  TZelValueGuard a(l6), b(l5);
  l6->SetInteger(a.Value, 1);
  l5->SetInteger(b.Value, 1);
  EXPECT_EQ(Bytes(a.Value, 3), (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(Bytes(b.Value, 3), (std::vector<uint8_t>{1, 0, 1}));
  // Null clears only the indicator.
  l6->SetNull(a.Value);
  l5->SetNull(b.Value);
  EXPECT_EQ(Bytes(a.Value, 3), (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(Bytes(b.Value, 3), (std::vector<uint8_t>{1, 0, 0}));
  EXPECT_TRUE(l6->IsNull(a.Value));
  // A null reads as 0 even though, as the bytes above show, the value bytes still hold 1.
  EXPECT_EQ(l6->GetInteger(a.Value), 0);

  // The not-nullable variant of the same code refuses SetNull with kNullNotAllowed, and the value
  // it held stays non-null.
  const T* notNull = T::GetDataType(ctSmallInt, false, 6);
  TZelValueGuard c(notNull);
  EXPECT_EQ(EngineCode([&] { notNull->SetNull(c.Value); }), err::kNullNotAllowed);
  EXPECT_FALSE(notNull->IsNull(c.Value));
}

TEST_F(NumericTypes, RangeChecksAndWrappingConversions) {
  const T* byte = T::GetDataType(ctByte, true, 6);
  TZelValueGuard v(byte);
  try {
    // 300 lies above Byte's 0..255, so SetInteger throws; the message names the value, the type
    // and both bounds.
    byte->SetInteger(v.Value, 300);
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kValueExceedsTypeRange);
    EXPECT_EQ(e.Message(), u"Value 300 of type Byte exceeds the allowed range from 0 to 255");
  }

  // A float converts by rounding half to even, then keeps the code's width.
  const T* dbl = T::GetDataType(ctFloat, true, 6);
  const T* integer = T::GetDataType(ctInteger, true, 6);
  // Traced: 300 into Byte keeps the low 8 bits, 300 - 256 = 44; -1 wraps to 255; 2.5 and -2.5
  // round to the even 2 and -2, 3.5 to 4; 40000 does not fit 16 bits and wraps to 40000 - 65536 =
  // -25536; a Boolean takes 0 for 0.4 and 1 for 7.0.
  struct Case {
    const T* Target;
    double From;
    int64_t Expect;
  } cases[] = {
      {byte, 300.0, 44}, {byte, -1.0, 255}, {integer, 2.5, 2}, {integer, 3.5, 4}, {integer, -2.5, -2},
      {T::GetDataType(ctSmallInt, true, 6), 40000.0, 40000 - 65536}, {T::GetDataType(ctBoolean, true, 6), 0.4, 0},
      {T::GetDataType(ctBoolean, true, 6), 7.0, 1},
  };
  for (const Case& c : cases) {
    TZelValueGuard from(dbl), to(c.Target);
    dbl->SetDouble(from.Value, c.From);
    // ConvertFrom, asked of the target, wraps without a range check, which is what gives 44 for
    // 300 here while Convert below raises.
    c.Target->ConvertFrom(to.Value, from.Value, dbl);
    EXPECT_EQ(c.Target->GetInteger(to.Value), c.Expect) << c.From << " into " << os::StringToUtf8(c.Target->SqlName());
  }
  // The same conversion asked of the float (Convert) goes through the
  // range check of the target.
  TZelValueGuard f(dbl), b(byte);
  dbl->SetDouble(f.Value, 300.0);
  EXPECT_EQ(EngineCode([&] { T::Convert(f.Value, b.Value, dbl, byte, false); }), err::kValueExceedsTypeRange);
  // A float beyond every integer is out of range, not undefined.
  dbl->SetDouble(f.Value, 1e300);
  TZelValueGuard big(T::GetDataType(ctBigInt, true, 6));
  // Even ConvertFrom, which wraps otherwise, raises the range error when the float lies beyond
  // what any 64-bit integer holds.
  EXPECT_EQ(EngineCode([&] { big.Type()->ConvertFrom(big.Value, f.Value, dbl); }), err::kValueExceedsTypeRange);

  // Into a Boolean the float only has to round to non-zero, however large.
  const T* boolean = T::GetDataType(ctBoolean, true, 6);
  // Traced: 1e300 and -1e300 round to non-zero and give 1; 0.5 rounds half to even down to 0; -0.6
  // rounds to -1 and so gives 1.
  for (auto [from, expect] : {std::pair{1e300, 1}, {-1e300, 1}, {0.5, 0}, {-0.6, 1}}) {
    TZelValueGuard x(dbl), y(boolean);
    dbl->SetDouble(x.Value, from);
    T::Convert(x.Value, y.Value, dbl, boolean, false);
    EXPECT_EQ(boolean->GetInteger(y.Value), expect) << from;
  }

  // A record converted onto itself.
  TZelValueGuard self(dbl);
  dbl->SetDouble(self.Value, 7.5);
  // Source and target are one record, so the double 7.5 has to be read before the integer is
  // written over it; it rounds half to even to 8 and the record's column type becomes ctInteger.
  integer->ConvertFrom(self.Value, self.Value, dbl);
  EXPECT_EQ(self.Value.ColumnType, ctInteger);
  EXPECT_EQ(integer->GetInteger(self.Value), 8);
}

// For a link, 0 is the null of the nullable type but an ordinary value of the not-nullable one.
TEST_F(NumericTypes, LinksAndRecordIdsAreNullAsZero) {
  const T* link = T::GetDataType(ctLink, true, 6);
  const T* fixed = T::GetDataType(ctLink, false, 6);
  TZelValueGuard a(link), b(fixed);
  link->SetInteger(a.Value, 0);
  fixed->SetInteger(b.Value, 0);
  EXPECT_TRUE(link->IsNull(a.Value));
  EXPECT_FALSE(fixed->IsNull(b.Value));
  link->SetInteger(a.Value, 9);
  link->SetNull(a.Value);
  // SetNull after 9 leaves all four bytes zero, so the null is the value 0 itself, with DataSize 4
  // for the whole value.
  EXPECT_EQ(Bytes(a.Value, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(link->DataSize(), 4);
  // A negative number is outside a link's range.
  EXPECT_EQ(EngineCode([&] { link->SetInteger(a.Value, -1); }), err::kValueExceedsTypeRange);
}

// Runs Body(type, nullable, low, high) for every integer code, nullable or
// not, at the levels whose indicator sits after (5) or before (6) the value.
template <typename Body>
void ForEachIntegerType(Body body) {
  // Every code here must answer a non-null AsIntegerType, Boolean, RecordId and Link included.
  const int16_t codes[] = {ctSmallInt, ctByte, ctBoolean, ctInteger, ctBigInt, ctRecordId, ctLink};
  for (int16_t code : codes)
    for (bool nullable : {false, true})
      for (int16_t level : {int16_t(5), int16_t(6)}) {
        const auto* type = T::GetDataType(code, nullable, level)->AsIntegerType();
        ASSERT_NE(type, nullptr);
        // Labels any failure inside the body with the code, the nullability and the level it ran
        // for.
        SCOPED_TRACE(std::to_string(code) + (nullable ? " nullable" : "") + " level " + std::to_string(level));
        int64_t low, high;
        // Bounds fills the lowest and highest value allowed for the code; the body gets them so it
        // can test both ends.
        TZelIntegerType::Bounds(code, low, high);
        body(type, nullable, low, high);
      }
}

// A stored form read where it lies answers as a reference to it read
// through the type, for a value, a null and a link's zero.
TEST_F(NumericTypes, StoredFormsReadInPlaceAnswerAsTheirReference) {
  ForEachIntegerType([](const TZelIntegerType* type, bool nullable, int64_t low, int64_t high) {
    // min(high, 1) keeps the first value within range even for a type whose highest value is below
    // 1; for a link, whose low is 0 and whose 0 reads as null, the low case also covers the null
    // path.
    std::vector<int64_t> values{std::min<int64_t>(high, 1), high, low};
    for (int64_t value : values) {
      TZelValueGuard v(type);
      type->SetInteger(v.Value, value);
      int64_t n = -7;
      // n starts at -7 so the check also proves ReadStored writes n in every case: the value when
      // it answers true, 0 when it answers false.
      EXPECT_EQ(type->ReadStored(v.Value.Data, n), !type->IsNull(v.Value)) << value;
      EXPECT_EQ(n, type->IsNull(v.Value) ? 0 : type->GetInteger(v.Value)) << value;
    }
    if (!nullable) return;
    TZelValueGuard v(type);
    // Writing the highest value first leaves non-zero value bytes under the cleared indicator, so
    // ReadStored must go by the indicator and still give 0.
    type->SetInteger(v.Value, high);
    type->SetNull(v.Value);
    int64_t n = -7;
    EXPECT_FALSE(type->ReadStored(v.Value.Data, n));
    EXPECT_EQ(n, 0);
  });
}

// A value of the very same type goes over as its stored bytes. Whatever the
// target held before (nothing, a null, a number) and wherever its bytes lie
// (in the record value or in a record it refers to), it must end up as the
// number or the null written there would leave it.
TEST_F(NumericTypes, AssignFromTheSameTypeWritesAsSetDoes) {
  ForEachIntegerType([](const TZelIntegerType* type, bool nullable, int64_t low, int64_t high) {
    const int32_t size = type->GetDataSize();
    // The values include both bounds, 1 and 0, plus a null where the type allows one.
    std::vector<std::optional<int64_t>> values{low, high, 1, 0};
    if (nullable) values.push_back(std::nullopt);
    auto set = [&](TZelDataValue& V, const std::optional<int64_t>& N) {
      N ? type->SetInteger(V, *N) : type->SetNull(V);
    };
    // Bytes (size of them) with the value written over them.
    auto written = [&](std::vector<uint8_t> Bytes, const std::optional<int64_t>& N) {
      TZelValueGuard at(type);
      // SetReference points the value at the vector's bytes, so set writes into them and the
      // changed copy is returned.
      type->SetReference(at.Value, Bytes.data());
      set(at.Value, N);
      return Bytes;
    };
    for (const auto& source : values) {
      SCOPED_TRACE(source ? std::to_string(*source) : "null");
      TZelValueGuard from(type);
      set(from.Value, source);
      // A record id or link of 0 reads as null too.
      const bool null = type->IsNull(from.Value);
      for (const auto& before : values) {
        TZelValueGuard to(type);
        set(to.Value, before);
        // The expected bytes are the target's current bytes with the source written over them, so
        // Assign must keep whatever Set or SetNull would keep, such as value bytes under a null
        // indicator.
        const std::vector<uint8_t> expected = written(Bytes(to.Value, size), source);
        type->Assign(to.Value, from.Value, type);
        EXPECT_EQ(Bytes(to.Value, size), expected);
        EXPECT_EQ(type->IsNull(to.Value), null);
      }
      // A target that held nothing yet (a parameter's first set) takes the
      // type's code with the value.
      TZelValueGuard fresh(type);
      // The fresh guard was never set, so it starts empty; Assign must give it the type's column
      // type as well as the source bytes.
      type->Assign(fresh.Value, from.Value, type);
      EXPECT_FALSE(T::IsEmpty(fresh.Value));
      EXPECT_EQ(fresh.Value.ColumnType, type->ColumnType());
      EXPECT_EQ(Bytes(fresh.Value, size), Bytes(from.Value, size));
      // A reference writes only into the bytes it refers to, and the
      // source may itself be a reference.
      std::vector<uint8_t> record(size_t(size) + 2, 0xEE), sourceBytes = Bytes(from.Value, size);
      const std::vector<uint8_t> expected = written(std::vector<uint8_t>(size_t(size), 0xEE), source);
      TZelValueGuard at(type), ref(type);
      type->SetReference(at.Value, record.data() + 1);
      type->SetReference(ref.Value, sourceBytes.data());
      // Both sides are references here, so Assign copies between two outside buffers.
      type->Assign(at.Value, ref.Value, type);
      EXPECT_EQ(std::vector<uint8_t>(record.begin() + 1, record.end() - 1), expected);
      EXPECT_EQ(record.front(), 0xEE);
      EXPECT_EQ(record.back(), 0xEE);
      EXPECT_EQ(type->IsNull(at.Value), null);
    }
  });
}

TEST_F(NumericTypes, BooleanTexts) {
  const T* b = T::GetDataType(ctBoolean, true, 6);
  TZelValueGuard v(b);
  struct Case {
    const char16_t* Text;
    int64_t Expect;
  } cases[] = {{u"true", 1}, {u"FALSE", 0}, {u"True", 1}, {u"fAlSe", 0}};
  // Text is matched without regard to case; the last case leaves the value at 0 for the
  // ConvertToString below.
  for (const Case& c : cases) {
    b->ConvertFromString(v.Value, c.Text);
    EXPECT_EQ(b->GetInteger(v.Value), c.Expect);
  }
  String s;
  b->ConvertToString(v.Value, s);
  // Whatever the case of the input, the text written back is capitalised.
  EXPECT_EQ(s, u"False");
  try {
    // An unknown word is reported as a range error, with the text itself in the message.
    b->ConvertFromString(v.Value, u"yes");
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kValueExceedsTypeRange);
    EXPECT_EQ(e.Message(), u"Value yes of type Boolean exceeds the allowed range from 0 to 1");
  }
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard n(i);
  // Trailing letters make the whole text fail with EConvertError, while the spaces around " -17 "
  // are accepted.
  EXPECT_THROW(i->ConvertFromString(n.Value, u"12x"), EConvertError);
  i->ConvertFromString(n.Value, u" -17 ");
  EXPECT_EQ(i->GetInteger(n.Value), -17);
}

TEST_F(NumericTypes, IntegerResultTypes) {
  // Each case gives an operator and two type codes; Expect is the code of the result type, or -100
  // when no result type exists.
  struct Case {
    TZelDataBinaryOperator Op;
    int16_t A, B;
    int16_t Expect;  // -100: none
  } cases[] = {
      {dboPlus, 4, 4, 2},      {dboPlus, 2, 2, 16},      {dboPlus, 16, 16, 20},   {dboPlus, 5, 5, -100},
      {dboPlus, 5, 4, 2},      {dboPlus, 4, 5, 2},       {dboPlus, 2, 16, 20},    {dboMinus, 20, 2, 20},
      {dboMultiply, 4, 4, 16}, {dboMultiply, 2, 4, 16},  {dboMultiply, 16, 2, 20}, {dboMultiply, 5, 5, -100},
      {dboDivide, 2, 2, 3},    {dboDivide, 20, 4, 3},    {dboDiv, 16, 16, 16},    {dboDiv, 4, 4, 4},
      {dboMod, 20, 2, 20},     {dboAnd, 9, 10, 16},      {dboOr, 5, 5, 5},        {dboAnd, 2, 4, 2},
  };
  for (const Case& c : cases) {
    // The left type is not nullable and the right one is, so each result must be nullable.
    const T* a = T::GetDataType(c.A, false, 6);
    const T* b = T::GetDataType(c.B, true, 6);
    const T* r = T::GetResultDataType(c.Op, a, b);
    SCOPED_TRACE(::testing::Message() << c.Op << " " << c.A << " " << c.B);
    if (c.Expect == -100) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ColumnType(), c.Expect);
    EXPECT_TRUE(r->Nullable()) << "nullable when either operand is";
  }
  const T* byte = T::GetDataType(ctByte, true, 6);
  // Negating a Byte widens to the nullable level-6 SmallInt type; Not has no result for Byte; Byte
  // plus Float gives the Float type.
  EXPECT_EQ(byte->GetResultDataType(duoMinus), T::GetDataType(ctSmallInt, true, 6));
  EXPECT_EQ(byte->GetResultDataType(duoNot), nullptr);
  EXPECT_EQ(T::GetResultDataType(dboPlus, byte, T::GetDataType(ctFloat, true, 6)), T::GetDataType(ctFloat, true, 6));
}

TEST_F(NumericTypes, IntegerArithmetic) {
  // Builds nullable level-6 types, takes the result type from GetResultDataType, computes into it
  // and writes the result as text into out; the result type has to exist, so callers only pass
  // operators that have one.
  auto calc = [](TZelDataBinaryOperator op, int16_t ca, int64_t a, int16_t cb, int64_t b, String& out) {
    const T* ta = T::GetDataType(ca, true, 6);
    const T* tb = T::GetDataType(cb, true, 6);
    const T* tr = T::GetResultDataType(op, ta, tb);
    TZelValueGuard va(ta), vb(tb), vr(tr);
    ta->SetInteger(va.Value, a);
    tb->SetInteger(vb.Value, b);
    T::Calculate(op, ta, va.Value, tb, vb.Value, tr, vr.Value);
    tr->ConvertToString(vr.Value, out);
    return tr->ColumnType();
  };
  String s;
  // Traced: Byte 200 + 100 is computed as SmallInt, 300; SmallInt 300 * 300 as Integer, 90000;
  // Integer 7 divided by 2 as Float, 3.5; Div truncates toward zero, -7 div 2 = -3, and Mod takes
  // the dividend's sign, -1; 12 and 10 give 8, 12 or 10 give 14.
  EXPECT_EQ(calc(dboPlus, ctByte, 200, ctByte, 100, s), ctSmallInt);
  EXPECT_EQ(s, u"300");
  EXPECT_EQ(calc(dboMultiply, ctSmallInt, 300, ctSmallInt, 300, s), ctInteger);
  EXPECT_EQ(s, u"90000");
  EXPECT_EQ(calc(dboDivide, ctInteger, 7, ctInteger, 2, s), ctFloat);
  EXPECT_EQ(s, u"3.5");
  calc(dboDiv, ctInteger, -7, ctInteger, 2, s);
  EXPECT_EQ(s, u"-3");
  calc(dboMod, ctInteger, -7, ctInteger, 2, s);
  EXPECT_EQ(s, u"-1");
  calc(dboAnd, ctInteger, 12, ctInteger, 10, s);
  EXPECT_EQ(s, u"8");
  calc(dboOr, ctInteger, 12, ctInteger, 10, s);
  EXPECT_EQ(s, u"14");
  // 64-bit arithmetic wraps instead of overflowing.
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // kMax + 1 wraps to kMin, and kMin div -1 stays kMin; kMin mod -1 gives 0.
  calc(dboPlus, ctBigInt, kMax, ctBigInt, 1, s);
  EXPECT_EQ(s, os::IntToStr(kMin));
  calc(dboDiv, ctBigInt, kMin, ctBigInt, -1, s);
  EXPECT_EQ(s, os::IntToStr(kMin));
  calc(dboMod, ctBigInt, kMin, ctBigInt, -1, s);
  EXPECT_EQ(s, u"0");
  // Integer + SmallInt is BigInt; a quotient beyond the result type's range
  // raises its range error.
  calc(dboPlus, ctInteger, 2147483647, ctSmallInt, 1, s);
  EXPECT_EQ(s, u"2147483648");
  // -32768 div -1 is 32768.
  EXPECT_EQ(EngineCode([&] { calc(dboDiv, ctSmallInt, -32768, ctSmallInt, -1, s); }), err::kValueExceedsTypeRange);

  // Integer Div and Mod by zero throw EDivByZero, while Divide, whose result is a float, throws
  // EZeroDivide.
  EXPECT_THROW(calc(dboDiv, ctInteger, 1, ctInteger, 0, s), EDivByZero);
  EXPECT_THROW(calc(dboMod, ctInteger, 1, ctInteger, 0, s), EDivByZero);
  EXPECT_THROW(calc(dboDivide, ctInteger, 1, ctInteger, 0, s), EZeroDivide);

  // Null operands give null.
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard a(i), b(i), r(i);
  i->SetNull(a.Value);
  i->SetInteger(b.Value, 1);
  // With a null operand the result is null and no division is done.
  T::Calculate(dboDiv, i, a.Value, i, b.Value, i, r.Value);
  EXPECT_TRUE(i->IsNull(r.Value));

  // Unary operators are computed by the result type.
  const T* byte = T::GetDataType(ctByte, true, 6);
  const T* small = byte->GetResultDataType(duoMinus);
  TZelValueGuard x(byte), y(small);
  byte->SetInteger(x.Value, 200);
  // The result type computes the unary minus, so -200 fits although a Byte could not hold it.
  small->CalculateWith(duoMinus, y.Value, byte, x.Value);
  EXPECT_EQ(small->GetInteger(y.Value), -200);
  i->SetInteger(b.Value, 5);
  // Not is the bitwise complement, 5 gives -6; Inc adds one, 5 gives 6.
  i->CalculateWith(duoNot, r.Value, i, b.Value);
  EXPECT_EQ(i->GetInteger(r.Value), -6);
  i->CalculateWith(duoInc, r.Value, i, b.Value);
  EXPECT_EQ(i->GetInteger(r.Value), 6);
  // A string operator on an integer type throws.
  EXPECT_THROW(i->CalculateWith(duoStringUpper, r.Value, i, b.Value), Exception);
}

TEST_F(NumericTypes, FloatsCompareWithinPrecision) {
  const T* d = T::GetDataType(ctFloat, true, 6);
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard a(d), b(d), one(i);
  // 0.1 + 0.2 is not exactly 0.3 as a double, yet compares equal with precision 0; 0.3000001 lies
  // beyond that and compares greater.
  d->SetDouble(a.Value, 0.1 + 0.2);
  d->SetDouble(b.Value, 0.3);
  EXPECT_EQ(T::Compare(a.Value, d, b.Value, d, 0), cmpEqual);
  d->SetDouble(b.Value, 0.3000001);
  EXPECT_EQ(T::Compare(a.Value, d, b.Value, d, 0), cmpLess);
  d->SetDouble(a.Value, 0);
  d->SetDouble(b.Value, -0.0);
  // Positive and negative zero compare equal.
  EXPECT_EQ(T::Compare(a.Value, d, b.Value, d, 0), cmpEqual);

  // The integer family cannot compare to a float: the float compares and the
  // answer is mirrored.
  i->SetInteger(one.Value, 1);
  d->SetDouble(b.Value, 2.5);
  // The answer is the same whichever side the float is on, cmpLess one way and cmpGreater the
  // other.
  EXPECT_EQ(T::Compare(one.Value, i, b.Value, d, 0), cmpLess);
  EXPECT_EQ(T::Compare(b.Value, d, one.Value, i, 0), cmpGreater);
}

TEST_F(NumericTypes, FloatArithmeticAndBounds) {
  const T* d = T::GetDataType(ctFloat, true, 6);
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard a(d), b(i), r(d);
  d->SetDouble(a.Value, 7.5);
  i->SetInteger(b.Value, 2);
  ASSERT_EQ(T::GetResultDataType(dboMinus, d, i), d);
  // Float 7.5 minus Integer 2 gives 5.5, and the order of float and integer operands may be
  // swapped for Divide.
  T::Calculate(dboMinus, d, a.Value, i, b.Value, d, r.Value);
  EXPECT_EQ(d->GetDouble(r.Value), 5.5);
  T::Calculate(dboDivide, i, b.Value, d, a.Value, d, r.Value);
  EXPECT_DOUBLE_EQ(d->GetDouble(r.Value), 2 / 7.5);
  // Div has no result type once a float takes part.
  EXPECT_EQ(T::GetResultDataType(dboDiv, d, i), nullptr);
  i->SetInteger(b.Value, 0);
  // A float divided by an integer 0 raises kDivisionByZero as an engine error, unlike the
  // EZeroDivide of two integers.
  EXPECT_EQ(EngineCode([&] { T::Calculate(dboDivide, d, a.Value, i, b.Value, d, r.Value); }), err::kDivisionByZero);
  d->CalculateWith(duoMinus, r.Value, d, a.Value);
  EXPECT_EQ(d->GetDouble(r.Value), -7.5);

  // The float maximum is 1e16; the minimum of the nullable type is null, while the not-nullable
  // level-3 type gives -1e16.
  d->GetMaximum(r.Value);
  EXPECT_EQ(d->GetDouble(r.Value), 1e16);
  d->GetMinimum(r.Value);
  EXPECT_TRUE(d->IsNull(r.Value));
  const T* d3 = T::GetDataType(ctFloat, false, 3);
  TZelValueGuard m(d3);
  d3->GetMinimum(m.Value);
  EXPECT_EQ(d3->GetDouble(m.Value), -1e16);

  // A BigInt that no float can take exactly still converts; text round trips.
  String s;
  // Exponent notation is read, and the text written back is plain -1250, with no exponent and no
  // fraction.
  d->ConvertFromString(r.Value, u"-1.25E3");
  d->ConvertToString(r.Value, s);
  EXPECT_EQ(s, u"-1250");
  // A comma as decimal separator is rejected.
  EXPECT_THROW(d->ConvertFromString(r.Value, u"1,5"), EConvertError);
  // The scale is kept by the nullable and level variants.
  const T* scaled = T::GetFloatType(ctFloat, true, 6, 5);
  // The scale of 5 survives both a change of nullability and a change to level 4.
  EXPECT_EQ(static_cast<const TZelFloatType*>(scaled->GetNullableType(false))->Scale(), 5);
  EXPECT_EQ(static_cast<const TZelFloatType*>(scaled->GetLevelType(4))->Scale(), 5);
}

TEST_F(NumericTypes, NumericSuperTypes) {
  const T* si = T::GetDataType(ctSmallInt, true, 6);
  const T* in = T::GetDataType(ctInteger, true, 6);
  const T* d = T::GetDataType(ctFloat, true, 6);
  const T* b = T::GetDataType(ctByte, true, 6);
  EXPECT_EQ(T::GetSuperType(si, in), si);
  EXPECT_EQ(T::GetSuperType(in, si), si);  // the narrower one, either way round
  // An integer and a float meet in the float, which holds both without
  // cutting a fraction.
  EXPECT_EQ(T::GetSuperType(in, d), d);
  EXPECT_EQ(T::GetSuperType(d, in), d);
  EXPECT_EQ(T::GetSuperType(b, d), d);
  // Byte and SmallInt meet in Byte.
  EXPECT_EQ(T::GetSuperType(b, si), b);
}

TEST_F(NumericTypes, Enumerations) {
  const T* t = T::GetEnumType(true, false, 6, {{u"A", 1}, {u"B", 2}});
  auto* e = static_cast<const TZelEnumType*>(t);
  TZelValueGuard v(t);
  // The default is the first item's value, 1.
  t->GetDefault(v.Value);
  EXPECT_EQ(t->GetInteger(v.Value), 1);
  // Names are found without regard to case; an unknown value gives an empty name.
  EXPECT_EQ(e->FindEnumValue(u"b"), 2);
  EXPECT_EQ(e->FindEnumName(2), u"B");
  EXPECT_EQ(e->FindEnumName(3), u"");
  EXPECT_TRUE(e->HasEnumName(u"a"));

  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard n(i);
  i->SetInteger(n.Value, 3);
  try {
    // ConvertFrom of a value with no item raises EConvertError, naming the unnamed type as
    // <enumeration>.
    t->ConvertFrom(v.Value, n.Value, i);
    FAIL() << "no exception";
  } catch (const EConvertError& x) {
    EXPECT_EQ(x.Message(), u"\"3\" is not a valid enumeration value for <enumeration>.");
  }
  // SetInteger of the same unknown value raises EOverflow instead.
  EXPECT_THROW(t->SetInteger(v.Value, 3), EOverflow);
  t->ConvertFromString(v.Value, u"b");
  EXPECT_EQ(t->GetInteger(v.Value), 2);
  String s;
  t->ConvertToString(v.Value, s);
  EXPECT_EQ(s, u"B");
  // The value 0 is null, whatever the nullability.
  t->SetNull(v.Value);
  EXPECT_TRUE(t->IsNull(v.Value));
  // The null is the value byte 0 itself.
  EXPECT_EQ(v.Value.Data[0], 0);
  const T* fixed = t->GetNullableType(false);
  TZelValueGuard f(fixed);
  EXPECT_EQ(EngineCode([&] { fixed->SetNull(f.Value); }), err::kNullNotAllowed);

  // A set of flags has the OR of its items as maximum, stored as it is.
  const T* flags = T::GetEnumType(false, true, 6, {{u"R", 1}, {u"W", 2}, {u"X", 4}});
  TZelValueGuard fl(flags);
  // The maximum of the flag set is 1 | 2 | 4 = 7, and the minimum is its lowest item, 1.
  flags->GetMaximum(fl.Value);
  EXPECT_EQ(flags->GetInteger(fl.Value), 7);
  flags->GetMinimum(fl.Value);
  EXPECT_EQ(flags->GetInteger(fl.Value), 1);

  // Another enumeration with equal names is a super type; a different one is not.
  const T* same = T::GetEnumType(false, false, 5, {{u"a", 1}, {u"b", 2}, {u"c", 3}});
  // The relation is not symmetric: t answers itself for the three-item type, while the three-item
  // type answers nullptr for t.
  EXPECT_EQ(t->GetSuperType(same), t);
  EXPECT_EQ(same->GetSuperType(t), nullptr);

  // CalcDefaultEnumNames(count, separator, quote) quotes each generated name with the given
  // character; a quote of 0 leaves them bare.
  EXPECT_EQ(TZelEnumType::CalcDefaultEnumNames(3, u',', u'"'), u"\"Enum1\",\"Enum2\",\"Enum3\"");
  EXPECT_EQ(TZelEnumType::CalcDefaultEnumNames(2, u';', 0), u"Enum1;Enum2");
  std::vector<String> names{u"old"};
  // CalcEnumNames replaces whatever names held, so "old" is gone; the separator inside the quoted
  // 'y,z' does not split it.
  TZelEnumType::CalcEnumNames(u"x,'y,z'", u',', names, u'\'');
  EXPECT_EQ(names, (std::vector<String>{u"x", u"y,z"}));

  // A named enumeration stands outside the registry.
  TZelEnumType named(u"Colour", 6, {{u"Red", 1}}, false, false);
  TZelValueGuard c(&named);
  try {
    named.SetNull(c.Value);
    FAIL() << "no exception";
  } catch (const EZelEngine& x) {
    EXPECT_EQ(x.Message(), u"\"Colour\" does not accept NULL values");
  }
}

TEST_F(NumericTypes, GuidOrderAndText) {
  const T* g = T::GetDataType(ctGuid, true, 6);
  TZelValueGuard a(g), b(g);
  g->ConvertFromString(a.Value, u"{00000000-0000-0000-0100-000000000000}");
  g->ConvertFromString(b.Value, u"{00000000-0000-0000-0000-000000000001}");
  // The fourth group outranks the fifth, whatever the bytes' positions in the text.
  EXPECT_EQ(T::Compare(a.Value, g, b.Value, g, 0), cmpGreater);
  struct Case {
    const char16_t* A;
    const char16_t* B;
    int Expect;
  } cases[] = {
      {u"{00000001-0000-0000-0000-000000000000}", u"{00000000-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", cmpGreater},
      {u"{00000000-0000-0001-0000-000000000000}", u"{00000000-0001-0000-0000-000000000000}", cmpLess},
      {u"{00000000-0000-0000-0001-000000000000}", u"{00000000-0000-0000-0100-000000000000}", cmpGreater},
      {u"{00000000-0000-0000-0000-010000000000}", u"{00000000-0000-0000-0000-000000000001}", cmpLess},
      {u"{AABBCCDD-0000-0000-0000-000000000000}", u"{aabbccdd-0000-0000-0000-000000000000}", cmpEqual},
  };
  for (const Case& c : cases) {
    g->ConvertFromString(a.Value, c.A);
    g->ConvertFromString(b.Value, c.B);
    EXPECT_EQ(T::Compare(a.Value, g, b.Value, g, 0), c.Expect) << os::StringToUtf8(c.A);
  }
  String s;
  g->ConvertFromString(a.Value, u"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  g->ConvertToString(a.Value, s);
  // Text is written back in braces with upper-case hex digits.
  EXPECT_EQ(s, u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  TGUID raw = T::GetGuid(g, a.Value);
  // D1 holds the first group as one number, and D4[0] the first byte of the fourth group.
  EXPECT_EQ(raw.D1, 0x0A1B2C3Du);
  EXPECT_EQ(raw.D4[0], 0x82);

  // The texts lack the braces, lack a digit, use "+" as separator or hold a non-hex "G"; each is a
  // type mismatch.
  for (const char16_t* bad : {u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
                              u"{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}"})
    EXPECT_EQ(EngineCode([&] { g->ConvertFromString(a.Value, bad); }), err::kTypeMismatch) << os::StringToUtf8(bad);

  // A null GUID stays null when copied; bounds.
  g->SetNull(a.Value);
  TZelValueGuard c(g);
  // Copying a null GUID leaves the target null.
  g->CopyTo(a.Value, c.Value);
  EXPECT_TRUE(g->IsNull(c.Value));
  // The maximum is all bits set; the minimum is null.
  g->GetMaximum(c.Value);
  g->ConvertToString(c.Value, s);
  EXPECT_EQ(s, u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  g->GetMinimum(c.Value);
  EXPECT_TRUE(g->IsNull(c.Value));
}

TEST_F(NumericTypes, NullType) {
  const T* n = T::GetNullType(6);
  const T* i = T::GetDataType(ctInteger, true, 6);
  TZelValueGuard a(n), b(i), r(n);
  uint8_t buf[4] = {};
  // A null type has no bytes for SetReference to point at and throws.
  EXPECT_THROW(n->SetReference(a.Value, buf), Exception);
  // Null with an integer gives the null type, whichever side it is on.
  EXPECT_EQ(T::GetResultDataType(dboPlus, n, i), n);
  EXPECT_EQ(T::GetResultDataType(dboPlus, i, n), n);
  i->SetInteger(b.Value, 1);
  // The calculation writes a null typed ctNull into the result.
  T::Calculate(dboPlus, i, b.Value, n, a.Value, n, r.Value);
  EXPECT_EQ(r.Value.ColumnType, ctNull);
  EXPECT_TRUE(n->IsNull(r.Value));
  EXPECT_EQ(n->GetSuperType(n), n);
  // The null type has a super type only with itself.
  EXPECT_EQ(n->GetSuperType(i), nullptr);
}

}  // namespace
