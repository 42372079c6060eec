#include "engine/foundation/values/ZelStringTypes.h"

#include <gtest/gtest.h>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace zel;
using T = TZelDataType;

class StringTypes : public zeltest::EngineTest {
 protected:
  StringTypes() : zeltest::EngineTest(os::kCodePage1252) {}

  static const TZelStringType* Str(int16_t Code, bool Nullable, int16_t Level, int32_t Length,
                                   const String& Collation = String()) {
    return static_cast<const TZelStringType*>(T::GetStringType(Code, Nullable, Level, Collation, Length));
  }
  static AnsiString A(const T* Type, const TZelDataValue& V) {
    AnsiString s;
    Type->GetAnsiString(V, s);
    return s;
  }
  static String W(const T* Type, const TZelDataValue& V) {
    String s;
    Type->GetWideString(V, s);
    return s;
  }
};

TEST_F(StringTypes, StoredFormsOfBoundedStrings) {
  struct Case {
    int16_t Level;
    bool Nullable;
    int32_t Length;
    int32_t Size;
    int32_t Prefix;
    int32_t Indicator;  // -1: none
  } cases[] = {
      {5, false, 255, 256, 1, -1}, {5, false, 256, 258, 2, -1}, {5, true, 255, 257, 1, 256},
      {6, true, 255, 257, 1, 0},   {6, true, 300, 303, 2, 0},   {5, true, 300, 303, 2, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "L" << c.Level << " n" << c.Nullable << " " << c.Length);
    const TZelStringType* t = Str(ctString, c.Nullable, c.Level, c.Length);
    EXPECT_EQ(t->DataSize(), c.Size);
    EXPECT_EQ(t->SizeByteCount(), c.Prefix);
    TZelValueGuard v(t);
    t->SetAnsiString(v.Value, AnsiString("hello"));
    auto* p = static_cast<const uint8_t*>(v.Value.DataPtr());
    int32_t at = c.Indicator == 0 ? 1 : 0;
    EXPECT_EQ(p[at], 5);
    if (c.Prefix == 2) {
      EXPECT_EQ(p[at + 1], 0);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + at + c.Prefix, 5), "hello");
    if (c.Indicator >= 0) {
      EXPECT_EQ(p[c.Indicator], 1);
    }
    EXPECT_EQ(t->GetSize(v.Value), (c.Nullable ? 1 : 0) + c.Prefix + 5);
    // The codec reads the value's stored form as a record field.
    AnsiString s;
    EXPECT_TRUE(ReadFieldAnsiString(p, 0, c.Size, s, c.Level, c.Nullable));
    EXPECT_EQ(s, "hello");
    if (c.Nullable) {
      t->SetNull(v.Value);
      EXPECT_TRUE(t->IsNull(v.Value));
      EXPECT_EQ(A(t, v.Value), "");
      EXPECT_FALSE(ReadFieldAnsiString(v.Value.DataPtr(), 0, c.Size, s, c.Level, true));
    }
  }
}

TEST_F(StringTypes, TextsAreCutToTheMaximumLength) {
  const TZelStringType* v3 = Str(ctString, true, 6, 3);
  TZelValueGuard v(v3);
  v3->SetAnsiString(v.Value, AnsiString("abcdef"));
  EXPECT_EQ(A(v3, v.Value), "abc");
  v3->SetWideString(v.Value, String(u"xyzw"));
  EXPECT_EQ(A(v3, v.Value), "xyz");
  const TZelStringType* w3 = Str(ctWideString, false, 6, 3);
  TZelValueGuard w(w3);
  w3->SetWideString(w.Value, String(u"\u0151\u0171ab"));
  EXPECT_EQ(W(w3, w.Value), u"\u0151\u0171a");
  EXPECT_EQ(w3->GetLength(w.Value), 3);

  // An unlimited text grows its buffer as far as needed.
  const T* memo = T::GetDataType(ctMemo, true, 6);
  TZelValueGuard m(memo);
  memo->SetAnsiString(m.Value, AnsiString(100000, 'm'));
  EXPECT_EQ(A(memo, m.Value).size(), 100000u);
  memo->SetAnsiString(m.Value, AnsiString("short"));
  EXPECT_EQ(A(memo, m.Value), "short");
}

TEST_F(StringTypes, Concatenation) {
  const TZelStringType* big = Str(ctString, false, 6, 20000);
  const T* r = T::GetResultDataType(dboPlus, big, big);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->SqlName(), u"VARCHAR(32764)");
  TZelValueGuard a(big), b(big), out(r);
  big->SetAnsiString(a.Value, AnsiString(20000, 'a'));
  big->SetAnsiString(b.Value, AnsiString(20000, 'b'));
  T::Calculate(dboPlus, big, a.Value, big, b.Value, r, out.Value);
  AnsiString joined = A(r, out.Value);
  ASSERT_EQ(joined.size(), 32764u);
  EXPECT_EQ(joined.substr(19998, 4), "aabb");

  // The result may be one of the operands.
  const TZelStringType* s10 = Str(ctString, true, 6, 10);
  const T* r20 = T::GetResultDataType(dboPlus, s10, s10);
  TZelValueGuard x(s10), y(s10);
  s10->SetAnsiString(x.Value, AnsiString("ab"));
  s10->SetAnsiString(y.Value, AnsiString("cd"));
  T::Calculate(dboPlus, s10, x.Value, s10, y.Value, r20, x.Value);
  EXPECT_EQ(A(r20, x.Value), "abcd");
  // A null operand gives null.
  s10->SetNull(y.Value);
  T::Calculate(dboPlus, s10, x.Value, s10, y.Value, r20, x.Value);
  EXPECT_TRUE(r20->IsNull(x.Value));

  // With a memo the result is a memo; with a wide string, a wide one.
  const T* memo = T::GetDataType(ctMemo, false, 6);
  EXPECT_EQ(T::GetResultDataType(dboPlus, s10, memo)->SqlName(), u"LONGVARCHAR");
  const TZelStringType* w100 = Str(ctWideString, false, 6, 100);
  EXPECT_EQ(T::GetResultDataType(dboPlus, w100, memo)->SqlName(), u"LONGVARWCHAR");
  EXPECT_EQ(T::GetResultDataType(dboPlus, s10, w100)->SqlName(), u"VARWCHAR(110)");
  EXPECT_EQ(T::GetResultDataType(dboPlus, Str(ctWideString, false, 6, 16300), w100)->SqlName(), u"VARWCHAR(16382)");
  EXPECT_EQ(T::GetResultDataType(dboMinus, s10, s10), nullptr);

  const T* rw = T::GetResultDataType(dboPlus, s10, w100);
  TZelValueGuard ww(w100), res(rw);
  w100->SetWideString(ww.Value, String(u"\u0151"));
  s10->SetAnsiString(y.Value, AnsiString("x"));
  T::Calculate(dboPlus, s10, y.Value, w100, ww.Value, rw, res.Value);
  EXPECT_EQ(W(rw, res.Value), u"x\u0151");

  // A result that refers into a record becomes an owned value: the joined
  // text need not fit the field.
  uint8_t field[4] = {0, 0, 0, 0xEE};
  const TZelStringType* s2 = Str(ctString, false, 6, 2);
  const T* r4 = T::GetResultDataType(dboPlus, s2, s2);
  TZelValueGuard p(s2), q(s2), into(r4);
  s2->SetAnsiString(p.Value, AnsiString("ab"));
  s2->SetAnsiString(q.Value, AnsiString("cd"));
  r4->SetReference(into.Value, field);
  T::Calculate(dboPlus, s2, p.Value, s2, q.Value, r4, into.Value);
  EXPECT_FALSE(T::IsReference(into.Value));
  EXPECT_EQ(A(r4, into.Value), "abcd");
  EXPECT_EQ(field[3], 0xEE);
}

TEST_F(StringTypes, CharacterType) {
  const T* c = T::GetDataType(ctChar, true, 6);
  TZelValueGuard a(c), b(c);
  c->SetAnsiString(a.Value, AnsiString("x"));
  c->SetAnsiString(b.Value, AnsiString("xyz"));
  EXPECT_FALSE(c->IsNull(a.Value));
  EXPECT_EQ(T::Compare(a.Value, c, b.Value, c, 0), cmpEqual);
  // At level 6 the character stays first, where the codec keeps it.
  EXPECT_EQ(a.Value.Data[0], 'x');
  EXPECT_EQ(a.Value.Data[1], 1);
  c->SetNull(b.Value);
  EXPECT_EQ(T::Compare(a.Value, c, b.Value, c, 0), cmpNull);
  EXPECT_EQ(b.Value.Data[0], 'x');
  EXPECT_EQ(b.Value.Data[1], 0);
  c->SetAnsiString(b.Value, AnsiString("\xE9"));
  EXPECT_EQ(T::Compare(a.Value, c, b.Value, c, 0), cmpLess) << "unsigned byte order";

  String s;
  c->ConvertToString(b.Value, s);
  EXPECT_EQ(s, u"\u00E9");
  c->ConvertFromString(b.Value, u"q");
  EXPECT_EQ(A(c, b.Value), "q");
  try {
    c->ConvertFromString(b.Value, u"qq");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"String too long");
  }
  c->ConvertFromString(b.Value, String());
  EXPECT_TRUE(c->IsNull(b.Value));
  const T* fixed = T::GetDataType(ctChar, false, 6);
  TZelValueGuard f(fixed);
  fixed->ConvertFromString(f.Value, String());
  EXPECT_EQ(A(fixed, f.Value), std::string(1, '\0')) << "the default character 0";
  fixed->GetMaximum(f.Value);
  EXPECT_EQ(uint8_t(A(fixed, f.Value)[0]), 254);

  // Assigned into a string and back.
  const TZelStringType* v5 = Str(ctString, true, 6, 5);
  TZelValueGuard str(v5);
  v5->Assign(str.Value, a.Value, c);
  EXPECT_EQ(A(v5, str.Value), "x");
  EXPECT_EQ(T::GetSuperType(c, v5), v5);
  EXPECT_EQ(T::GetSuperType(fixed, c), c);
  EXPECT_EQ(T::GetSuperType(c, fixed), c);
}

TEST_F(StringTypes, ComparisonsFollowTheCollation) {
  struct Case {
    const char16_t* Collation;
    const char* A;
    const char* B;
    int Expect;
  } cases[] = {
      {u"", "abc", "ABC", cmpEqual},
      {u"", "Muller", "M\xFCller", cmpLess},  // accents count, unaccented first
      {u"VelmoDB_CI_AI", "M\xFCller", "MULLER", cmpEqual},
      {u"VelmoDB_CS", "a", "B", cmpGreater},
      {u"", "a", "B", cmpLess},
      {u"VelmoDB_CI_AI", "stra\xDF" "e", "STRASSE", cmpEqual},
  };
  for (const Case& c : cases) {
    const TZelStringType* t = Str(ctString, true, 6, 20, c.Collation);
    TZelValueGuard a(t), b(t);
    t->SetAnsiString(a.Value, AnsiString(c.A));
    t->SetAnsiString(b.Value, AnsiString(c.B));
    EXPECT_EQ(T::Compare(a.Value, t, b.Value, t, 0), c.Expect) << c.A << " " << c.B;
    // The wide family compares the same texts the same way.
    const TZelStringType* w = Str(ctWideString, true, 6, 20, c.Collation);
    TZelValueGuard x(w), y(w);
    w->SetAnsiString(x.Value, AnsiString(c.A));
    w->SetAnsiString(y.Value, AnsiString(c.B));
    EXPECT_EQ(T::Compare(x.Value, w, y.Value, w, 0), c.Expect) << "wide " << c.A << " " << c.B;
  }

  // The largest value of a bounded string sorts after every text.
  const TZelStringType* v5 = Str(ctString, false, 6, 5);
  TZelValueGuard max(v5), z(v5);
  v5->GetMaximum(max.Value);
  EXPECT_EQ(A(v5, max.Value), std::string(1, '\0'));
  v5->SetAnsiString(z.Value, AnsiString("zzzzz"));
  EXPECT_EQ(T::Compare(max.Value, v5, z.Value, v5, 0), cmpGreater);
  v5->GetMinimum(z.Value);
  EXPECT_EQ(A(v5, z.Value), "");
}

TEST_F(StringTypes, PatternMatching) {
  struct Case {
    const char16_t* Collation;
    const char* Text;
    const char* Pattern;
    char16_t Escape;
    bool Expect;
  } cases[] = {
      {u"", "Budapest", "bud%", 0, true},   {u"", "Budapest", "B_dapest", 0, true},
      {u"", "Budapest", "%pes", 0, false},  {u"VelmoDB_CS", "Budapest", "bud%", 0, false},
      {u"", "50%", "50!%", u'!', true},     {u"", "500", "50!%", u'!', false},
      {u"", "Gy\xF5r", "GYOR", 0, false},   {u"VelmoDB_CI_AI", "Gy\xF6r", "GYOR", 0, true},
  };
  for (const Case& c : cases) {
    for (int16_t code : {ctString, ctWideString}) {
      const TZelStringType* t = Str(code, true, 6, 30, c.Collation);
      TZelValueGuard text(t), pattern(t);
      t->SetAnsiString(text.Value, AnsiString(c.Text));
      t->SetAnsiString(pattern.Value, AnsiString(c.Pattern));
      EXPECT_EQ(t->Matches(text.Value, pattern.Value, u'%', u'_', c.Escape, t), c.Expect)
          << c.Text << " LIKE " << c.Pattern << " code " << code;
      t->SetNull(pattern.Value);
      EXPECT_FALSE(t->Matches(text.Value, pattern.Value, u'%', u'_', 0, t));
    }
  }
}

// A record's field matched where it lies answers as a reference to it:
// both levels (the indicator before the length or after the characters),
// nullable or not, a null, an empty and a full text, a damaged length, and
// patterns of the quick prefix shape, of the general shape and of a letter
// the column's page lacks (matched as UTF-16).
TEST_F(StringTypes, StoredFormsMatchLikeInPlaceAsTheirReference) {
  const TZelStringType* wide = Str(ctWideString, false, 6, 20);
  const char16_t* patterns[] = {u"ke%", u"KE%%", u"k%z", u"", u"\u4E00%"};
  const char16_t* texts[] = {u"kert", u"Kéz", u"", u"kkkkkkkkkz", u"lé"};
  for (const char16_t* collation : {u"", u"Hungarian_CI_AI"})
    for (int16_t level : {int16_t(5), int16_t(6)})
      for (bool nullable : {false, true}) {
        const auto* t = static_cast<const TZelAnsiStringType*>(Str(ctString, nullable, level, 10, collation));
        SCOPED_TRACE(os::StringToUtf8(String(collation)) + " level " + std::to_string(level) +
                     (nullable ? " nullable" : ""));
        std::vector<uint8_t> field(size_t(t->GetDataSize()), 0xAB);
        TZelValueGuard ref(t), pattern(wide);
        t->SetReference(ref.Value, field.data());
        for (const char16_t* p : patterns) {
          wide->SetWideString(pattern.Value, String(p));
          TZelAnsiStringType::LikePattern prepared;
          ASSERT_TRUE(t->PrepareLike(pattern.Value, wide, u'%', u'_', 0, prepared, true));
          auto expectSame = [&](const std::string& what) {
            EXPECT_EQ(t->MatchesLikeStored(field.data(), prepared), t->MatchesLike(ref.Value, prepared))
                << what << " LIKE '" << os::StringToUtf8(String(p)) << "'";
          };
          for (const char16_t* text : texts) {
            t->SetWideString(ref.Value, String(text));
            expectSame("'" + os::StringToUtf8(String(text)) + "'");
          }
          if (nullable) {
            t->SetWideString(ref.Value, String(u"kert"));
            t->SetNull(ref.Value);
            EXPECT_FALSE(t->MatchesLikeStored(field.data(), prepared)) << "null";
            expectSame("null");
          }
          t->SetWideString(ref.Value, String(u"kert"));
          // A damaged length (after a level-6 indicator) stays inside the field.
          field[nullable && level >= 6 ? 1 : 0] = 200;
          expectSame("damaged length");
        }
      }
}

TEST_F(StringTypes, CaseMapping) {
  const TZelStringType* t = Str(ctString, true, 6, 20);
  ASSERT_EQ(t->GetResultDataType(duoStringUpper), t);
  EXPECT_EQ(t->GetResultDataType(duoMinus), nullptr);
  TZelValueGuard v(t), r(t);
  t->SetAnsiString(v.Value, AnsiString("\xE1rv\xEDzt\xFBr\xF5"));
  t->CalculateWith(duoStringUpper, r.Value, t, v.Value);
  EXPECT_EQ(A(t, r.Value), "\xC1RV\xCDZT\xDBR\xD5");
  t->CalculateWith(duoStringLower, v.Value, t, v.Value);  // in place
  EXPECT_EQ(A(t, v.Value), "\xE1rv\xEDzt\xFBr\xF5");
  t->SetNull(v.Value);
  t->CalculateWith(duoStringUpper, r.Value, t, v.Value);
  EXPECT_TRUE(t->IsNull(r.Value));

  const TZelStringType* w = Str(ctWideString, true, 6, 20, u"Hungarian");
  TZelValueGuard x(w), y(w);
  w->SetWideString(x.Value, String(u"\u0151r\u00FClt"));
  w->CalculateWith(duoStringUpper, y.Value, w, x.Value);
  EXPECT_EQ(W(w, y.Value), u"\u0150R\u00DCLT");

  // A reference result is released first: the record it pointed to stays.
  uint8_t field[12] = {};
  TZelValueGuard ref(w);
  w->SetReference(ref.Value, field);
  w->CalculateWith(duoStringUpper, ref.Value, w, x.Value);
  EXPECT_FALSE(T::IsReference(ref.Value));
  EXPECT_EQ(W(w, ref.Value), u"\u0150R\u00DCLT");
  EXPECT_EQ(field[0] + field[1] + field[2], 0);
}

// Under the built-in collation UPPER and LOWER map case through the Ansi
// column's own code page: in 1250, z acute (0x9F) and its capital (0x8F)
// are a pair, the dot above (0xFF) is no letter, and a mapping never turns
// one letter or sign into another.
TEST_F(StringTypes, BuiltinCaseMappingKeepsLettersOfTheColumnsPage) {
  struct Case {
    int ProcessCodePage;
    const char16_t* Text;
    const char16_t* Upper;
    const char16_t* Lower;
  } cases[] = {
      {os::kCodePage1250, u"\u017A\u02D9\u0151\u00E1", u"\u0179\u02D9\u0150\u00C1", u"\u017A\u02D9\u0151\u00E1"},
      {os::kCodePage1250, u"\u0179\u0150\u00C1", u"\u0179\u0150\u00C1", u"\u017A\u0151\u00E1"},
      // In 1252 they are y diaeresis and its capital.
      {os::kCodePage1252, u"\u00FF\u00E4", u"\u0178\u00C4", u"\u00FF\u00E4"},
      {os::kCodePage1252, u"\u0178\u00C4", u"\u0178\u00C4", u"\u00FF\u00E4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ProcessCodePage << " " << os::StringToUtf8(c.Text));
    os::SetAnsiCodePage(c.ProcessCodePage);
    const TZelStringType* t = Str(ctString, true, 6, 20);
    TZelValueGuard v(t), r(t);
    t->SetWideString(v.Value, String(c.Text));
    t->CalculateWith(duoStringUpper, r.Value, t, v.Value);
    EXPECT_EQ(W(t, r.Value), c.Upper);
    t->CalculateWith(duoStringLower, r.Value, t, v.Value);
    EXPECT_EQ(W(t, r.Value), c.Lower);
  }
}

TEST_F(StringTypes, ReferencesReadAndWriteRecordFields) {
  // A nullable VARCHAR(10) at level 5 in a record: length, room, indicator.
  const TZelStringType* t = Str(ctString, true, 5, 10);
  std::vector<uint8_t> record(2 + 12 + 2, 0xAB);
  WriteFieldAnsiString(record.data(), 2, 12, false, "rec", 5, true);
  TZelValueGuard v(t);
  t->SetReference(v.Value, record.data() + 2);
  EXPECT_EQ(A(t, v.Value), "rec");
  t->SetAnsiString(v.Value, AnsiString("written"));
  AnsiString s;
  EXPECT_TRUE(ReadFieldAnsiString(record.data(), 2, 12, s, 5, true));
  EXPECT_EQ(s, "written");
  t->SetNull(v.Value);
  EXPECT_FALSE(ReadFieldAnsiString(record.data(), 2, 12, s, 5, true));
  EXPECT_EQ(record[2], 7) << "null keeps the value bytes";
  EXPECT_EQ(record[0], 0xAB);
  EXPECT_EQ(record[15], 0xAB);

  // CopyTo of a reference shares the storage; of an owned value, copies it.
  TZelValueGuard shared(t), copied(t), owned(t);
  t->SetAnsiString(v.Value, AnsiString("one"));
  t->CopyTo(v.Value, shared.Value);
  EXPECT_TRUE(T::IsReference(shared.Value));
  t->SetAnsiString(owned.Value, AnsiString("two"));
  t->CopyTo(owned.Value, copied.Value);
  t->SetAnsiString(owned.Value, AnsiString("changed"));
  EXPECT_EQ(A(t, copied.Value), "two");
  t->SetAnsiString(shared.Value, AnsiString("via copy"));
  EXPECT_EQ(A(t, v.Value), "via copy");

  // A damaged length in a record never reads past the field.
  record[2] = 200;
  EXPECT_EQ(A(t, v.Value), "via copy\xAB\xAB");
  EXPECT_EQ(t->GetLength(v.Value), 10);

  // Assigning a value to itself keeps it.
  t->Assign(owned.Value, owned.Value, t);
  EXPECT_EQ(A(t, owned.Value), "changed");
  t->ConvertFrom(owned.Value, owned.Value, t);
  EXPECT_EQ(A(t, owned.Value), "changed");
}

// A reference to another value's unlimited string never grows that value's
// buffer, so what is written through it is cut to the room the buffer has
// (80 characters for a short memo) instead of running past it.
TEST_F(StringTypes, WritingThroughAReferenceStaysInTheReferencedBuffer) {
  for (int16_t code : {ctMemo, ctWideMemo}) {
    SCOPED_TRACE(code);
    const T* m = T::GetDataType(code, true, 6);
    TZelValueGuard owner(m), ref(m), shared(m);
    m->SetAnsiString(owner.Value, AnsiString("short"));
    m->SetReference(ref.Value, owner.Value, m);
    m->SetAnsiString(ref.Value, AnsiString(200, 'x'));
    AnsiString s;
    m->GetAnsiString(owner.Value, s);
    EXPECT_EQ(s, AnsiString(80, 'x'));
    // A copy of the reference knows the same room.
    m->CopyTo(ref.Value, shared.Value);
    m->SetAnsiString(shared.Value, AnsiString(300, 'y'));
    m->GetAnsiString(owner.Value, s);
    EXPECT_EQ(s, AnsiString(80, 'y'));
    auto* st = static_cast<const TZelStringType*>(m);
    st->SetLength(ref.Value, 500);
    EXPECT_EQ(st->GetLength(owner.Value), 80);
    st->GetMaximumFill(ref.Value);
    EXPECT_EQ(st->GetLength(owner.Value), 80);
  }
}

// A record that holds another family's value inline carries no buffer: a
// string stored into it starts a fresh one.
TEST_F(StringTypes, RecordsOfOtherFamiliesHoldNoBuffer) {
  const TZelStringType* t = Str(ctString, true, 6, 10);
  const T* c = T::GetDataType(ctChar, true, 6);
  const T* i = T::GetDataType(ctBigInt, false, 6);
  TZelDataValue v;
  T::InitValue(v);
  c->SetAnsiString(v, AnsiString("x"));
  EXPECT_TRUE(t->IsNull(v));
  EXPECT_EQ(t->GetLength(v), 0);
  t->SetAnsiString(v, AnsiString("abc"));
  EXPECT_EQ(A(t, v), "abc");
  t->DoneValue(v);
  i->SetInteger(v, 0x0102030405060708LL);
  t->SetNull(v);
  EXPECT_TRUE(t->IsNull(v));
  t->DoneValue(v);
  EXPECT_TRUE(T::IsEmpty(v));
}

TEST_F(StringTypes, CodePagesOfTheConversions) {
  // The built-in collation's page is the process page (1252 here); a
  // locale's is its own.
  const auto* builtin = static_cast<const TZelAnsiStringType*>(Str(ctString, true, 6, 10));
  const auto* hungarian = static_cast<const TZelAnsiStringType*>(Str(ctString, true, 6, 10, u"Hungarian"));
  TZelValueGuard a(builtin), b(hungarian);
  builtin->SetAsWideString(a.Value, u"\u0151\u00FC");
  hungarian->SetAsWideString(b.Value, u"\u0151\u00FC");
  EXPECT_EQ(A(builtin, a.Value), "?\xFC");  // 1252 has no o double acute
  EXPECT_EQ(A(hungarian, b.Value), "\xF5\xFC");
  os::SetAnsiCodePage(os::kCodePage1250);
  hungarian->SetWideString(b.Value, String(u"\u0151"));
  EXPECT_EQ(A(hungarian, b.Value), "\xF5");
  EXPECT_EQ(W(hungarian, b.Value), u"\u0151");

  const TZelStringType* w = Str(ctWideString, true, 6, 10);
  TZelValueGuard x(w);
  w->SetAnsiString(x.Value, AnsiString("\xF5"));
  EXPECT_EQ(W(w, x.Value), u"\u0151");
  EXPECT_EQ(A(w, x.Value), "\xF5");
}

// An Ansi column holds its bytes in its collation's code page: the process
// ANSI code page for the built-in collation, the locale's own otherwise.
// Every way in and out of a record field follows that page, whatever the
// process page is, and text the page lacks comes back as "?" rather than as
// another letter.
TEST_F(StringTypes, AnsiColumnsKeepTextInTheirCollationsCodePage) {
  struct Case {
    int ProcessCodePage;
    const char16_t* Collation;
    const char16_t* Text;
    const char* Bytes;      // the field's characters
    const char16_t* Back;   // what the field reads back as
  } cases[] = {
      {os::kCodePage1250, u"", u"\u0151\u0171 \u00E4\u20AC", "\xF5\xFB \xE4\x80", u"\u0151\u0171 \u00E4\u20AC"},
      {os::kCodePage1252, u"", u"\u00E4\u20AC\u00E0", "\xE4\x80\xE0", u"\u00E4\u20AC\u00E0"},
      {os::kCodePage1252, u"", u"\u0151", "?", u"?"},
      {os::kCodePage1252, u"Hungarian", u"\u0151\u0171 \u00E4\u20AC", "\xF5\xFB \xE4\x80", u"\u0151\u0171 \u00E4\u20AC"},
      {os::kCodePage1250, u"Hungarian_CS_AI", u"\u0150\u0170", "\xD5\xDB", u"\u0150\u0170"},
      {os::kCodePage1250, u"German", u"\u00E4\u20AC\u00E0", "\xE4\x80\xE0", u"\u00E4\u20AC\u00E0"},
      {os::kCodePage1250, u"German", u"\u0151\u0171", "??", u"??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "process " << c.ProcessCodePage << " collation "
                                      << os::StringToUtf8(c.Collation) << " text " << os::StringToUtf8(c.Text));
    os::SetAnsiCodePage(c.ProcessCodePage);
    const auto* t = static_cast<const TZelAnsiStringType*>(Str(ctString, true, 5, 12, c.Collation));
    const int32_t size = t->DataSize();
    std::vector<uint8_t> record(size_t(size) + 4, 0);
    {
      TZelValueGuard field(t);
      t->SetReference(field.Value, record.data() + 2);
      t->SetWideString(field.Value, String(c.Text));
    }
    AnsiString bytes;
    ASSERT_TRUE(ReadFieldAnsiString(record.data(), 2, size, bytes, 5, true));
    EXPECT_EQ(bytes, c.Bytes);

    // Read back from a copy of the record, as after the table is reopened.
    std::vector<uint8_t> reread = record;
    TZelValueGuard field(t);
    t->SetReference(field.Value, reread.data() + 2);
    EXPECT_EQ(W(t, field.Value), c.Back);
    String converted;
    t->ConvertToString(field.Value, converted);
    EXPECT_EQ(converted, c.Back);

    // The other ways in store the same bytes.
    TZelValueGuard owned(t);
    t->SetAsWideString(owned.Value, c.Text);
    EXPECT_EQ(A(t, owned.Value), c.Bytes);
    t->ConvertFromString(owned.Value, c.Text);
    EXPECT_EQ(A(t, owned.Value), c.Bytes);
    const TZelStringType* wide = Str(ctWideString, true, 6, 12);
    TZelValueGuard w(wide);
    wide->SetWideString(w.Value, String(c.Text));
    t->Assign(owned.Value, w.Value, wide);
    EXPECT_EQ(A(t, owned.Value), c.Bytes);
    // And a wide column takes the text back from the field.
    wide->Assign(w.Value, field.Value, t);
    EXPECT_EQ(W(wide, w.Value), c.Back);
  }
}

// Two Ansi columns whose code pages differ compare, convert, join and match
// by their texts: the same byte stands for different letters in them.
TEST_F(StringTypes, AnsiColumnsOfDifferentCodePagesMeetAsText) {
  os::SetAnsiCodePage(os::kCodePage1250);
  const TZelStringType* builtin = Str(ctString, true, 6, 12);
  const TZelStringType* hungarian = Str(ctString, true, 6, 12, u"Hungarian");
  const TZelStringType* german = Str(ctString, true, 6, 12, u"German");
  const TZelStringType* wide = Str(ctWideString, true, 6, 12);
  struct Case {
    const TZelStringType* Left;
    const char16_t* LeftText;
    const TZelStringType* Right;
    const char16_t* RightText;
    int Expect;
  } cases[] = {
      // 0xE8 is c caron in one page and e grave in the other.
      {hungarian, u"\u010D", german, u"\u00E8", cmpLess},
      {german, u"\u00E8", hungarian, u"\u010D", cmpGreater},
      // 0xF5: o double acute, a letter of its own after o in Hungarian, and o tilde.
      {hungarian, u"\u0151", german, u"\u00F5", cmpGreater},
      {builtin, u"\u0151", german, u"\u00F5", cmpGreater},
      {german, u"K\u00E4se \u20AC", hungarian, u"K\u00C4SE \u20AC", cmpEqual},
      // Same page: the built-in and the Hungarian column share bytes.
      {builtin, u"\u0151", hungarian, u"\u0151", cmpEqual},
      // A wide column and an Ansi one meet by text both ways round.
      {hungarian, u"\u0151\u0171", wide, u"\u0151\u0171", cmpEqual},
      {wide, u"\u00E8", german, u"\u00E8", cmpEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << os::StringToUtf8(c.Left->CollationName()) << " "
                                      << os::StringToUtf8(c.LeftText) << " / "
                                      << os::StringToUtf8(c.Right->CollationName()) << " "
                                      << os::StringToUtf8(c.RightText));
    for (int process : {os::kCodePage1250, os::kCodePage1252}) {
      // The built-in column's page is the process page: its cases need 1250.
      if (process != os::kCodePage1250 && (c.Left == builtin || c.Right == builtin)) continue;
      os::SetAnsiCodePage(process);
      TZelValueGuard l(c.Left), r(c.Right);
      c.Left->SetWideString(l.Value, String(c.LeftText));
      c.Right->SetWideString(r.Value, String(c.RightText));
      EXPECT_EQ(T::Compare(l.Value, c.Left, r.Value, c.Right, 0), c.Expect) << "process " << process;
    }
  }

  os::SetAnsiCodePage(os::kCodePage1252);
  TZelValueGuard h(hungarian), g(german), joined(hungarian), pattern(wide);
  // Conversion keeps the letter or gives "?", never the letter the byte
  // would stand for in the other page.
  hungarian->SetWideString(h.Value, String(u"\u0151\u00E4"));
  german->ConvertFrom(g.Value, h.Value, hungarian);
  EXPECT_EQ(W(german, g.Value), u"?\u00E4");
  german->SetWideString(g.Value, String(u"\u00E0"));
  hungarian->ConvertFrom(joined.Value, g.Value, german);
  EXPECT_EQ(W(hungarian, joined.Value), u"?");
  // Concatenation stores both texts in the result's page.
  const T* r = T::GetResultDataType(dboPlus, hungarian, german);
  ASSERT_NE(r, nullptr);
  german->SetWideString(g.Value, String(u"\u00E0"));
  T::Calculate(dboPlus, hungarian, h.Value, german, g.Value, r, joined.Value);
  EXPECT_EQ(W(r, joined.Value), u"\u0151\u00E4?");
  // So does case mapping of another column's text into this one.
  hungarian->CalculateWith(duoStringUpper, joined.Value, german, g.Value);
  EXPECT_EQ(W(hungarian, joined.Value), u"?");
  // LIKE with a pattern of another page or family.
  wide->SetWideString(pattern.Value, String(u"\u0150\u00C4%"));
  EXPECT_TRUE(hungarian->Matches(h.Value, pattern.Value, u'%', u'_', 0, wide));
  wide->SetWideString(pattern.Value, String(u"\u00D5%"));
  EXPECT_FALSE(hungarian->Matches(h.Value, pattern.Value, u'%', u'_', 0, wide));
  german->SetWideString(g.Value, String(u"\u00F5%"));
  EXPECT_FALSE(hungarian->Matches(h.Value, g.Value, u'%', u'_', 0, german));
  german->SetWideString(g.Value, String(u"%\u00E4"));
  EXPECT_TRUE(hungarian->Matches(h.Value, g.Value, u'%', u'_', 0, german));
}

TEST_F(StringTypes, VariantsKeepLengthAndCollation) {
  const TZelStringType* t = Str(ctString, true, 5, 40, u"German_CS");
  auto* n = static_cast<const TZelStringType*>(t->GetNullableType(false));
  EXPECT_EQ(n->MaxLength(), 40);
  EXPECT_EQ(n->CollationName(), u"German_CS");
  auto* l = static_cast<const TZelStringType*>(t->GetLevelType(6));
  EXPECT_EQ(l->Level(), 6);
  EXPECT_EQ(l->MaxLength(), 40);
  const TZelStringType* memo = Str(ctMemo, true, 6, 0, u"Hungarian");
  EXPECT_EQ(static_cast<const TZelStringType*>(memo->GetNullableType(false))->CollationName(), u"Hungarian");

  EXPECT_EQ(T::GetSuperType(Str(ctString, true, 6, 10), Str(ctString, true, 6, 20))->SqlName(), u"VARCHAR(20)");
  EXPECT_EQ(T::GetSuperType(Str(ctWideString, true, 6, 30), Str(ctString, true, 6, 20))->SqlName(), u"VARWCHAR(30)");
  // Another locale converts only explicitly.
  EXPECT_FALSE(T::CanConvert(Str(ctString, true, 6, 10, u"German"), Str(ctString, true, 6, 10), false));
  EXPECT_TRUE(T::CanConvert(Str(ctString, true, 6, 10, u"German"), Str(ctString, true, 6, 10), true));
  EXPECT_TRUE(T::CanConvert(Str(ctString, true, 6, 10, u"German_CS"), Str(ctString, true, 6, 12, u"German"), false));
}

TEST_F(StringTypes, Binaries) {
  const T* blob = T::GetDataType(ctBlob, true, 6);
  TZelValueGuard a(blob), b(blob);
  EXPECT_TRUE(blob->IsNull(a.Value));
  blob->SetBytes(a.Value, "abc", 3, "de", 2);
  EXPECT_EQ(A(blob, a.Value), "abcde");
  EXPECT_EQ(blob->GetSize(a.Value), 5);
  blob->Assign(b.Value, a.Value, blob);
  blob->SetAnsiString(a.Value, AnsiString("x"));
  EXPECT_EQ(A(blob, b.Value), "abcde");
  // Pieces out of the value's own block.
  blob->SetBytes(b.Value, b.Value.Blob() + 3, 2, b.Value.Blob(), 3);
  EXPECT_EQ(A(blob, b.Value), "deabc");
  blob->SetNull(b.Value);
  EXPECT_TRUE(blob->IsNull(b.Value));
  EXPECT_EQ(blob->DataSize(), 4);
  const T* fixed = T::GetDataType(ctBlob, false, 6);
  TZelValueGuard f(fixed);
  EXPECT_THROW(fixed->SetNull(f.Value), EZelEngine);
  EXPECT_EQ(T::GetSuperType(blob, fixed), blob);
  std::vector<uint8_t> bytes;
  EXPECT_THROW(blob->GetBytes(a.Value, bytes), Exception);
}

// Key compares ask a column's type for its text side without a cast: the
// answer must be the cast's for every kind of type.
TEST_F(StringTypes, AsStringTypeAnswersWhatACastAnswers) {
  const T* types[] = {T::GetDataType(ctChar, true, 6),      T::GetDataType(ctMemo, false, 6),
                      T::GetDataType(ctWideMemo, false, 6), T::GetDataType(ctInteger, false, 6),
                      T::GetDataType(ctBlob, false, 6),     T::GetDataType(ctBoolean, true, 5),
                      Str(ctString, false, 6, 20),          Str(ctWideString, true, 6, 12),
                      Str(ctString, false, 3, 8)};
  for (const T* type : types) {
    SCOPED_TRACE(type->ColumnType());
    EXPECT_EQ(type->AsStringType(), dynamic_cast<const TZelStringType*>(type));
  }
}

}  // namespace
