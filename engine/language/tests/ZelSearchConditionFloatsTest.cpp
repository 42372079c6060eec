// Comparisons of a float with numbers, read in place with literals computed
// once: they must answer as the general evaluation does (truth, deciding
// relations, errors) for nulls, zeros of both signs, values equal within 15
// significant digits, the ends of the range, NaN and infinities, against
// float and integer literals, NULL, integer and float columns, under every
// operator, BETWEEN and NOT; for arbitrary record bytes; and after a copy or
// an operand replaced since Prepare.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/language/tests/SqlCalculationsSupport.h"

namespace {

using namespace sqlcalctest;

String W(const std::string& S) { return os::Utf8ToString(S); }

struct Outcome {
  EvalOutcome Eval;
  TZelRltnIdxSet Relations;
  bool operator==(const Outcome&) const = default;
};

Outcome Evaluate(TZelSqlCondition& C) {
  Outcome o;
  try {
    TZelTruthValue value = tvUnknown;
    C.SearchCondition()->DoEvaluate(o.Relations, value);
    o.Eval.Truth = int(value);
  } catch (const EZelEngine& e) {
    o.Eval.Error = e.Code();
  } catch (const Exception&) {
    o.Eval.Error = -1;
  }
  return o;
}

class FloatPlanTest : public SqlCalcTest {
 protected:
  // F, with I beside it; NaN and the infinities are written into the
  // record's bytes, as no text makes them.
  static inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
  static inline const double kInf = std::numeric_limits<double>::infinity();
  const std::vector<double> kValues = {0.0,  -0.0, 1.0,   1.0 + 1e-16, 0.1,    1.25, -1.25, 2.5,   1e300,
                                       -1e300, 5e-324, 3.0, 2.9999999999999996, kNaN, kInf,  -kInf, 1e-15, -3.0};

  void SetUp() override {
    SqlCalcTest::SetUp();
    // A null float, then one row per value; I holds 3 but in a null row.
    Append(kT, {u"", u"", u"", u"", u"", u""});
    for (size_t i = 0; i < kValues.size(); ++i) {
      Append(kT, {u"3", u"", u"", u"", u"0", u""});
      TZelAccessor& a = Acc(kT);
      ASSERT_EQ(a.Edit(), 0) << session_->Error();
      const TZelColumnDef& f = *T().GetColumnDef(5);
      WriteFieldDouble(a.RecordPtr(), f.Position, f.Size, false, kValues[i], T().GetLevel(), f.HasNullByte());
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
  }
  int Rows() const { return int(kValues.size()) + 1; }

  static TZelBooleanFactor& Factor(TZelSqlCondition& C) {
    return *C.SearchCondition()->BooleanTerm()->BooleanFactor();
  }
  // Planned and general evaluation of Text answer alike on every record.
  void Compare(const std::string& Text, bool ExpectPlanned) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TZelSqlCondition> planned = Condition(W(Text)), general = Condition(W(Text));
    DropPlans(*general);
    ASSERT_FALSE(Factor(*general).IsPlanned());
    EXPECT_EQ(Factor(*planned).IsPlanned(), ExpectPlanned);
    int r = 0;
    for (int16_t step = Acc(kT).First(); step == 0; step = Acc(kT).Next(), ++r) {
      const Outcome x = Evaluate(*planned), y = Evaluate(*general);
      EXPECT_TRUE(x == y) << "record " << r << ": " << x.Eval.Error << "/" << x.Eval.Truth << " against "
                          << y.Eval.Error << "/" << y.Eval.Truth;
    }
    EXPECT_EQ(r, Rows());
  }
};

TEST_F(FloatPlanTest, AnswersAsTheGeneralEvaluation) {
  const char* operators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
  const char* literals[] = {"0",   "1",     "1.0000000000000002", "0.1", "-1.25", "2.5", "3",
                            "1e300", "-1e300", "1e-15",          "NULL", "-0.0", "2147483648"};
  for (const char* op : operators)
    for (const char* literal : literals) {
      Compare(std::string("F") + op + literal, true);
      Compare(std::string("NOT F") + op + literal, true);
    }
  // Float against columns: another float (the same one), an integer
  // (computed the general way), both sides read.
  for (const char* op : operators) {
    Compare(std::string("F") + op + "F", true);
    Compare(std::string("F") + op + "I", true);
  }
  for (const char* between : {"F BETWEEN 0 AND 2.5", "F BETWEEN -1e300 AND 1e300", "F BETWEEN I AND 3.5",
                              "F NOT BETWEEN 1 AND 1", "F BETWEEN NULL AND 3", "F BETWEEN 1 AND NULL"})
    Compare(between, true);
  // A literal on the left (it takes the float's type), an expression and a
  // signed column (calculated, then compared directly).
  for (const char* op : operators) {
    Compare(std::string("3.5") + op + "F", true);
    Compare(std::string("F + 1") + op + "2.5", true);
    Compare(std::string("-F") + op + "0", true);
  }
  // No float on the left: the integers' own plan, the texts' own plan, and
  // none for a text expression against a literal.
  Compare("I < J", true);
  Compare("S = 'x'", true);
  Compare("S || '' = 'x'", false);
}

// Whatever bytes the record holds, both ways read them through the same
// type routines.
TEST_F(FloatPlanTest, AnyRecordBytesAnswerAlike) {
  uint32_t seed = 90210;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  std::vector<uint8_t> record(size_t(T().GetRecordSize()));
  for (const char* text : {"F < 1", "F = 0", "F >= I", "F BETWEEN -1 AND 1", "NOT F <> 2.5"}) {
    std::unique_ptr<TZelSqlCondition> planned = Condition(W(text)), general = Condition(W(text));
    DropPlans(*general);
    ASSERT_TRUE(Factor(*planned).IsPlanned()) << text;
    ASSERT_EQ(Acc(kT).First(), 0);
    for (int r = 0; r < 300; ++r) {
      for (uint8_t& byte : record) byte = next() < 64 ? 0 : next() < 128 ? 0xFF : next();
      uint8_t* old = Acc(kT).SwitchRecBuffer(record.data());
      const Outcome x = Evaluate(*planned), y = Evaluate(*general);
      Acc(kT).UnswitchRecBuffer(old);
      ASSERT_TRUE(x == y) << text << ": " << x.Eval.Error << "/" << x.Eval.Truth << " against " << y.Eval.Error
                          << "/" << y.Eval.Truth;
    }
  }
}

// A copy plans over its own operands and outlives the original; an operand
// replaced after preparing is the one compared.
TEST_F(FloatPlanTest, CopiesAndChangesAfterPreparing) {
  auto passing = [&](TZelSqlCondition& C) {
    std::string hits;
    for (int16_t step = Acc(kT).First(); step == 0; step = Acc(kT).Next())
      hits += Evaluate(C).Eval.Truth == int(tvTrue) ? '1' : '0';
    return hits;
  };
  // Rows: null, 0, -0, 1, 1+1e-16, 0.1, 1.25, -1.25, 2.5, 1e300, -1e300,
  // 5e-324, 3, 2.9999999999999996, NaN, inf, -inf, 1e-15, -3 (NaN and the
  // infinities are refused as the general way refuses them).
  auto c = Condition(u"F < 1.25");
  const std::string below = passing(*c);
  EXPECT_EQ(below, "0111110100110000011");
  std::unique_ptr<TZelCondition> copy = c->Clone();
  auto* sqlCopy = dynamic_cast<TZelSqlCondition*>(copy.get());
  ASSERT_NE(sqlCopy, nullptr);
  c.reset();
  EXPECT_TRUE(Factor(*sqlCopy).IsPlanned());
  EXPECT_EQ(passing(*sqlCopy), below);
  // Equal within 15 digits: 1 and 1+1e-16, 3 and 2.9999999999999996.
  auto e = Condition(u"F = 3");
  EXPECT_EQ(passing(*e), "0000000000001100000");
  // The literal replaced by the integer column I (3 in every row but the
  // first), prepared: compared the general way.
  auto column = std::make_unique<TZelExpression>(TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(u"I")));
  column->Prepare(Context(), TZelPrepareOptions());
  Factor(*e).SetExpressionRight(std::move(column));
  EXPECT_FALSE(Factor(*e).IsPlanned());
  EXPECT_EQ(passing(*e), "0000000000001100000");
}

}  // namespace
