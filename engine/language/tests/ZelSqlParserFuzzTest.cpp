// A seeded fuzz run of the expression parser: conditions and expressions
// mutated at random. Every input either parses or fails with one of the
// parser's own errors, placed inside the text. What parses prints text that
// parses back to the same text, prepares against a real table (or fails
// with an engine error) and, prepared, evaluates; a constant expression's
// printed text computes the same value.
//
// ZEL_SQL_FUZZ_COUNT sets the number of inputs (a few thousand by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "engine/language/tests/ExpressionTestSupport.h"
#include "engine/language/tests/SqlParseSupport.h"

namespace {

using namespace exprtest;
using namespace sqlparsetest;

const char16_t* const kCorpus[] = {
    u"I = 1 OR F = 2.5 AND S = 'abc'",
    u"NOT I IN (1, 2) AND S NOT LIKE 'x%' ESCAPE '!'",
    u"(I + 1) * 2 > 6 OR ((I) + 1) > 2",
    u"I NOT BETWEEN 1 AND 5 AND D IS NULL",
    u"CASE WHEN I > 5 THEN 'big' ELSE 'small' END = 'big'",
    u"CASE I WHEN 1 THEN 'a' WHEN 7 THEN 'b' END <> 'c'",
    u"S HAS 'b' AND u.K = 3 AND t.I <= 7",
    u"10 - 4 - 3 + I * 2 / 4 DIV 1 MOD 3",
    u"7 DIV 2 MOD 2 + (2 * 7) DIV 4",
    u"-I + +F - (S || 'x')",
    u"UPPER(S) || LOWER(W) || SUBSTRING(S FROM 2 FOR 1)",
    u"TRIM(LEADING 'a' FROM S) || LTRIM(S, 'b') || RTRIM(S)",
    u"EXTRACT(YEAR FROM D) + ROUND(F, 1) + LEN(S)",
    u"CAST(I AS VARCHAR(5)) || CAST('12' AS INTEGER)",
    u"TIME '12:30' = 12:30 AND DATE '24.12.2014' = 24.12.2014",
    u"TRUE = B OR FALSE = B OR NULL IS NULL",
    u"LEFTSTR(S, 2) = 'ab' AND YEAR(D) = 2014",
    u"[t].S = \"t\".S AND $u.K = 1.5E2",
    u"COUNT(*) + SUM(I) + MAX(S)",
    u"'it''s' || [a[[b] || \"x]y\"",
    u"STR(I, 5, 2) || DIGITSTR(I) || NTIMES(S, 2)",
    u"ABS(F) + CEILING(F) + FLOOR(F) + SQRT(I) + EXP(0) + LOG(I) + FRAC(F) + INT(F)",
    u"EXCHANGE(S, 'a', 'b') || FILLSTR(S, '*', 5) || CHR(65)",
    u"CURRENTRECORDID(t) > 0 AND :p = I",
    u"((I = 1))\nAND /* note */ F > 1 -- end",
};

const char16_t* const kPieces[] = {
    u"(", u")", u"NOT ", u" AND ", u" OR ", u"'", u"''", u"[", u"]", u"\"", u",", u"*", u"/", u" DIV ",
    u" MOD ", u"-", u"+", u"CASE ", u" WHEN ", u" THEN ", u" END", u" ELSE ", u"NULL", u"1", u"1.5",
    u"12:30", u"24.12.2014", u"1.2.3", u"I", u"S", u"t.", u"?", u":p", u" IN (", u" BETWEEN ", u" LIKE ",
    u" ESCAPE '!'", u" IS ", u"COUNT(*)", u"SUBSTRING(", u" FROM ", u"TRIM(", u"CAST(", u" AS ",
    u"INTEGER", u"VARCHAR(3)", u"EXTRACT(", u"YEAR ", u"ROUND(", u"CURRENTRECORDID(", u"LEFTSTR(", u"\n",
    u"--", u"/*", u"e5", u"=", u"<>", u" HAS ", u"||", u"%", u"DATE ", u"TIME ", u"1E400", u"99999999999999999999",
};

// The errors the parser names for a text it refuses.
const std::set<int> kParserCodes = {25, 41, 45, 46, 50, 56, 60, 158, 189};

String Mutate(String Text, std::mt19937& Random) {
  const auto pick = [&](size_t N) { return N == 0 ? size_t(0) : size_t(Random() % N); };
  const int steps = Random() % 4 == 0 ? 2 : 1;
  for (int s = 0; s < steps; ++s) {
    const size_t at = pick(Text.size() + 1);
    switch (Random() % 4) {
      case 0:
        Text.erase(std::min(at, Text.size()), 1 + pick(5));
        break;
      case 1:
        Text.insert(at, kPieces[pick(std::size(kPieces))]);
        break;
      case 2: {
        const size_t from = pick(Text.size() + 1);
        Text.insert(at, Text.substr(from, 1 + pick(12)));
        break;
      }
      default: {
        const size_t from = pick(Text.size() + 1), length = 1 + pick(8);
        const String span = Text.substr(from, length);
        Text.erase(from, length);
        Text.insert(std::min(at, Text.size()), span);
        break;
      }
    }
  }
  return Text;
}

// The error lies on a line of the text, at most one past its end.
bool InsideText(const String& Text, int Row, int Column) {
  std::vector<size_t> lengths{0};
  for (char16_t c : Text) {
    if (c == u'\n')
      lengths.push_back(0);
    else
      ++lengths.back();
  }
  return Row >= 1 && size_t(Row) <= lengths.size() && Column >= 1 && size_t(Column) <= lengths[Row - 1] + 1;
}

class SqlParserFuzz : public ExpressionTest {
 protected:
  struct Counts {
    int Parsed = 0, Refused = 0, Prepared = 0, Evaluated = 0;
  };

  void Check(const String& Text, bool AsCondition, Counts& C) {
    std::unique_ptr<TZelSearchCondition> condition;
    ExprPtr expression;
    const ParseError error = ErrorOfParse([&] {
      if (AsCondition)
        condition = ParseCond(Text, catalog_.get());
      else
        expression = ParseExpr(Text, catalog_.get());
    });
    if (error.Code != 0) {
      ++C.Refused;
      const bool known = kParserCodes.contains(error.Code) ? InsideText(Text, error.Row, error.Column)
                                                           : error.Code == -1;
      EXPECT_TRUE(known) << U(Text) << " -> " << error.Code << " " << error.Message << " at " << error.Row << ":"
                         << error.Column;
      return;
    }
    ++C.Parsed;
    const String printed = AsCondition ? condition->SqlText() : expression->SqlText();
    String again;
    const ParseError reparse = ErrorOfParse([&] {
      again = AsCondition ? ParseCond(printed, catalog_.get())->SqlText() : ParseExpr(printed, catalog_.get())->SqlText();
    });
    EXPECT_EQ(reparse.Code, 0) << U(Text) << " printed " << U(printed) << ": " << reparse.Message;
    if (reparse.Code == 0) EXPECT_EQ(U(again), U(printed)) << "from " << U(Text);

    // Preparation: success or an engine error; then evaluation.
    try {
      if (AsCondition)
        condition->Prepare(context_.get(), {});
      else
        expression->Prepare(context_.get(), {});
    } catch (const EZelEngine&) {
      return;
    } catch (const Exception& e) {
      ADD_FAILURE() << U(Text) << " prepares with " << U(e.Message());
      return;
    }
    ++C.Prepared;
    try {
      if (AsCondition) {
        condition->Evaluate();
      } else {
        zel::TZelValueGuard value(expression->DataType());
        expression->Calculate(value.Value);
        if (expression->IsConstant() && !expression->IsAggregated()) ExpectSameValue(*expression, printed);
      }
      ++C.Evaluated;
    } catch (const EZelEngine&) {
    } catch (const Exception&) {
      // The value routines' and data types' own refusals: a text that is
      // no number, a sign on a text ("Cannot perform the operation on this
      // data type.").
    }
  }

  void ExpectSameValue(TZelExpression& Original, const String& Printed) {
    ExprPtr copy = ParseExpr(Printed, catalog_.get());
    copy->Prepare(context_.get(), {});
    zel::TZelValueGuard a(Original.DataType()), b(copy->DataType());
    Original.Calculate(a.Value);
    copy->Calculate(b.Value);
    const bool aNull = Original.DataType()->IsNull(a.Value), bNull = copy->DataType()->IsNull(b.Value);
    if (aNull || bNull)
      EXPECT_EQ(aNull, bNull) << U(Printed);
    else
      EXPECT_EQ(TZelDataType::Compare(a.Value, Original.DataType(), b.Value, copy->DataType(), 0), zel::cmpEqual)
          << U(Printed) << ": " << U(ValueToText(a.Value, Original.DataType())) << " / "
          << U(ValueToText(b.Value, copy->DataType()));
  }
};

TEST_F(SqlParserFuzz, MutatedTextsParseOrFailCleanly) {
  const char* env = std::getenv("ZEL_SQL_FUZZ_COUNT");
  const int count = env ? std::atoi(env) : 3000;
  std::mt19937 random(36);
  Counts counts;
  // Each text of the corpus is mutated as what it is, a condition or an
  // expression.
  std::vector<bool> isCondition;
  for (const char16_t* text : kCorpus) {
    isCondition.push_back(ErrorOfParse([&] { ParseCond(text, catalog_.get()); }).Code == 0);
    Check(text, isCondition.back(), counts);
  }
  for (int i = 0; i < count; ++i) {
    const size_t which = random() % std::size(kCorpus);
    Check(Mutate(kCorpus[which], random), isCondition[which], counts);
    if (HasFailure()) break;
  }
  // The run reaches every stage.
  EXPECT_GT(counts.Refused, 0);
  EXPECT_GT(counts.Evaluated, 0);
  RecordProperty("parsed", counts.Parsed);
  RecordProperty("refused", counts.Refused);
  std::printf("fuzz: %d inputs, %d parsed, %d refused, %d prepared, %d evaluated\n", count, counts.Parsed,
              counts.Refused, counts.Prepared, counts.Evaluated);
}

}  // namespace
