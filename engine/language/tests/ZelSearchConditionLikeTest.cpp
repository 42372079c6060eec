// LIKE of a text column against a literal pattern, matched where the text
// lies with the pattern made ready once: it must answer as the general
// evaluation does, for the built-in and the Hungarian collation, nulls,
// jokers, escapes, accents, letters the column's code page lacks, NOT, any
// bytes in the record, copies of prepared conditions and a changed escape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/language/tests/SqlCalculationsSupport.h"

namespace {

using namespace sqlcalctest;

String W(const std::string& S) { return os::Utf8ToString(S); }

class LikePlanTest : public SqlCalcTest {
 protected:
  void SetUp() override {
    SqlCalcTest::SetUp();
    // Columns I, J, S, H, F, M; S and H hold the texts.
    for (const char* text : {"", "kert", "Kert", "két", "kés_%", "ab%cd", "abXcd", "csirke", "őz", "árvíztűrő",
                             "tükörfúrógép", "KÉK", "k", "%", "_", "aaaaaaaaaaaaaaaaaaaa"})
      Append(kT, {u"1", u"", W(text), W(text), u"", W(text)});
    // A null in both text columns.
    Append(kT, {u"2", u"", u"", u"", u"", u""});
  }

  static TZelBooleanFactor& Factor(TZelSqlCondition& C) {
    return *C.SearchCondition()->BooleanTerm()->BooleanFactor();
  }
  // The condition twice, the second without its plan (setting the operator
  // again drops it); false when it does not prepare.
  bool Pair(const std::string& Text, std::unique_ptr<TZelSqlCondition>& Planned,
            std::unique_ptr<TZelSqlCondition>& General) {
    try {
      Planned = Condition(W(Text));
      General = Condition(W(Text));
    } catch (const Exception&) {
      return false;
    }
    DropPlans(*General);
    EXPECT_FALSE(Factor(*General).IsPlanned());
    return true;
  }
  // Both answer alike on every record.
  void Compare(const std::string& Text, bool ExpectPlanned) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TZelSqlCondition> planned, general;
    ASSERT_TRUE(Pair(Text, planned, general));
    EXPECT_EQ(Factor(*planned).IsPlanned(), ExpectPlanned);
    int r = 0;
    for (int16_t step = Acc(kT).First(); step == 0; step = Acc(kT).Next(), ++r) {
      const EvalOutcome x = Evaluated(*planned), y = Evaluated(*general);
      EXPECT_TRUE(x == y) << "record " << r << ": " << x.Error << "/" << x.Truth << " against " << y.Error << "/"
                          << y.Truth;
    }
    EXPECT_EQ(r, 17);
  }
};

TEST_F(LikePlanTest, AnswersAsTheGeneralEvaluation) {
  const char* patterns[] = {"'k%'",       "'K%'",          "'ké%'",      "'%e%'",           "'_e%'",
                            "'%'",        "''",            "'k'",        "'kés!_!%' ESCAPE '!'",
                            "'ab!%cd' ESCAPE '!'",         "'ab%cd'",    "'%!_%' ESCAPE '!'",
                            "'c%'",       "'cs%'",         "'ő%'",       "'Ő%'",            "'%ű%'",
                            "'árvíz%'",   "'ARVIZ%'",      "'tük_rfúrógép'", "'x!' ESCAPE '!'",
                            "'a%a%a%a%a%a%a%b'",           "NULL",       "'\xe2\x82\xac%'", "'%\xc5\x93'",
                            "'\xd0\xb6%'"};
  for (const char* column : {"S", "H"})
    for (const char* pattern : patterns)
      for (const char* op : {" LIKE ", " NOT LIKE "})
        Compare(std::string(column) + op + pattern, true);
  // Not planned: a memo column, an expression, a pattern from a column.
  Compare("M LIKE 'k%'", false);
  Compare("S || '' LIKE 'k%'", false);
  Compare("S LIKE H", false);
}

// Whatever bytes the record holds (a length past the field, indicators that
// say null over text), both ways read them through the same type routines.
TEST_F(LikePlanTest, AnyRecordBytesAnswerAlike) {
  uint32_t seed = 4711;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  std::vector<uint8_t> record(size_t(T().GetRecordSize()));
  for (const char* text : {"S LIKE 'k%'", "H LIKE '%e%'", "H NOT LIKE 'ő_'", "S LIKE '%'"}) {
    std::unique_ptr<TZelSqlCondition> planned, general;
    ASSERT_TRUE(Pair(text, planned, general)) << text;
    ASSERT_TRUE(Factor(*planned).IsPlanned()) << text;
    for (int r = 0; r < 200; ++r) {
      for (uint8_t& byte : record) byte = next() < 100 ? next() & 1 : next() < 128 ? 'k' : next();
      uint8_t* old = Acc(kT).SwitchRecBuffer(record.data());
      const EvalOutcome x = Evaluated(*planned), y = Evaluated(*general);
      Acc(kT).UnswitchRecBuffer(old);
      ASSERT_TRUE(x == y) << text << ": " << x.Error << "/" << x.Truth << " against " << y.Error << "/" << y.Truth;
    }
  }
}

// A copy plans over its own operands and outlives the original; a changed
// escape character or pattern after preparing is the one matched.
TEST_F(LikePlanTest, CopiesAndChangesAfterPreparing) {
  auto matches = [&](TZelSqlCondition& C) {
    std::string hits;
    for (int16_t step = Acc(kT).First(); step == 0; step = Acc(kT).Next())
      hits += Evaluated(C).Truth == int(tvTrue) ? '1' : '0';
    return hits;
  };
  // Texts 0 and 16 are nulls; S has the built-in collation's page, which
  // lacks "ő" and "ű" (texts 8 and 9 hold "?" there).
  auto c = Condition(u"S LIKE 'abX%cd' ESCAPE 'X'");
  const std::string escaped = matches(*c);
  EXPECT_EQ(escaped, "00000100000000000");
  std::unique_ptr<TZelCondition> copy = c->Clone();
  auto* sqlCopy = dynamic_cast<TZelSqlCondition*>(copy.get());
  ASSERT_NE(sqlCopy, nullptr);
  c.reset();
  EXPECT_TRUE(Factor(*sqlCopy).IsPlanned());
  EXPECT_EQ(matches(*sqlCopy), escaped);
  // Without the escape "X" is a letter and "%" a joker: only "abXcd".
  Factor(*sqlCopy).SetLikeEscapeChar(0);
  EXPECT_EQ(matches(*sqlCopy), "00000010000000000");
  // The pattern replaced by a prepared column: each text against itself.
  auto d = Condition(u"S LIKE 'k%'");
  EXPECT_EQ(matches(*d), "01111000000110000");
  auto pattern = std::make_unique<TZelExpression>(TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(u"H")));
  pattern->Prepare(Context(), TZelPrepareOptions());
  Factor(*d).SetExpressionRight(std::move(pattern));
  EXPECT_FALSE(Factor(*d).IsPlanned());
  EXPECT_EQ(matches(*d), "01111111001111110");
}

}  // namespace
