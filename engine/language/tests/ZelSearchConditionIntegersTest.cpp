// Comparisons of integer operands, which are read straight from the record:
// every integer code, nullable or not, at level 6 (indicator first) and
// level 4 (indicator last), against literals, signed literals, NULL, other
// columns and parameters, under every comparison operator, BETWEEN and NOT,
// checked against a three-valued model of the stored values; the deciding
// relation; stored forms outside their code's range, indicators that say
// null over value bytes, copies of prepared conditions and operands replaced
// after preparing; and the direct way against the general way for literals of
// other types and ranges, for parameters of every type and holding, and for
// arbitrary record bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/tests/SqlCalculationsSupport.h"

namespace {

using namespace sqlcalctest;
using Int = std::optional<int64_t>;

std::string U(const String& S) { return os::StringToUtf8(S); }
String W(const std::string& S) { return os::Utf8ToString(S); }

// The model: SQL's three-valued comparison of two integers or nulls.
TZelTruthValue Model(TZelComparisonOperator Op, Int A, Int B) {
  if (!A || !B) {
    if (Op != tcoEqualNull) return tvUnknown;
    return !A && !B ? tvTrue : tvFalse;
  }
  bool holds = false;
  switch (Op) {
    case tcoEqual:
    case tcoEqualNull:
      holds = *A == *B;
      break;
    case tcoUnequal:
      holds = *A != *B;
      break;
    case tcoLess:
      holds = *A < *B;
      break;
    case tcoLessOrEqual:
      holds = *A <= *B;
      break;
    case tcoGreater:
      holds = *A > *B;
      break;
    case tcoGreaterOrEqual:
      holds = *A >= *B;
      break;
    default:
      ADD_FAILURE() << "no model for operator " << int(Op);
  }
  return holds ? tvTrue : tvFalse;
}

TZelTruthValue Not(TZelTruthValue V) { return V == tvTrue ? tvFalse : V == tvFalse ? tvTrue : tvUnknown; }

std::string Text(Int V) { return V ? std::to_string(*V) : "NULL"; }

struct Column {
  const char* Name;
  int16_t Code;
  uint32_t Options;
  int64_t Low, High;
};

constexpr uint32_t kNullable = kColNullable | kColHasNullByte;

// Table "n" (level 6) and "m" (level 4): one column per integer code, and a
// column that cannot be null.
const Column kColumns[] = {
    {"Small", ctSmallInt, kNullable, -32768, 32767},
    {"Tiny", ctByte, kNullable, 0, 255},
    {"Flag", ctBoolean, kNullable, 0, 1},
    {"Whole", ctInteger, kNullable, -2147483648LL, 2147483647},
    {"Big", ctBigInt, kNullable, INT64_MIN, INT64_MAX},
    {"Fixed", ctInteger, 0, -2147483648LL, 2147483647},
};
constexpr size_t kColumnCount = std::size(kColumns);

// Per row, a value per column: null, zero, the lows, the highs, one in the
// middle (a null in the column that cannot hold one is stored as 0).
std::vector<std::vector<Int>> Rows() {
  std::vector<std::vector<Int>> rows(5, std::vector<Int>(kColumnCount));
  for (size_t c = 0; c < kColumnCount; ++c) {
    const Column& col = kColumns[c];
    rows[0][c] = col.Options != 0 ? Int() : Int(0);
    rows[1][c] = 0;
    rows[2][c] = col.Low;
    rows[3][c] = col.High;
    rows[4][c] = std::min<int64_t>(col.High, 1);
  }
  return rows;
}

const std::pair<const char*, TZelComparisonOperator> kOperators[] = {
    {"=", tcoEqual}, {"<>", tcoUnequal}, {"<", tcoLess}, {"<=", tcoLessOrEqual}, {">", tcoGreater},
    {">=", tcoGreaterOrEqual},
};

class IntegerComparisonTest : public SqlCalcTest {
 protected:
  static constexpr TZelRltnIdx kN = 3, kM = 4;

  void SetUp() override {
    SqlCalcTest::SetUp();
    for (TZelRltnIdx rltn : {kN, kM}) {
      std::vector<ColumnSpec> columns;
      for (size_t c = 0; c < kColumnCount; ++c)
        columns.push_back({W(Name(rltn, c)), kColumns[c].Code, 0, kColumns[c].Options});
      ASSERT_EQ(Create(rltn == kN ? "n.zelt" : "m.zelt", rltn == kN ? 6 : 4, columns), 0) << session_->Error();
    }
    ASSERT_EQ(catalog_->OpenTable(Path("n"), String(), 15, true, false, false), kN) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("m"), String(), 15, true, false, false), kM) << session_->Error();
    for (TZelRltnIdx rltn : {kN, kM})
      for (const std::vector<Int>& row : Rows()) {
        std::vector<String> texts;
        for (size_t c = 0; c < kColumnCount; ++c) {
          const Int& v = row[c];
          // A Boolean column is written by its own words.
          if (kColumns[c].Code == ctBoolean && v) texts.push_back(*v != 0 ? u"True" : u"False");
          else texts.push_back(v ? W(std::to_string(*v)) : String());
        }
        Append(rltn, texts);
      }
  }

  // Column names differ between the tables, so that each names one column.
  static std::string Name(TZelRltnIdx Rltn, size_t Column) {
    return std::string(kColumns[Column].Name) + (Rltn == kM ? "4" : "");
  }
  // A condition over relation Rltn, prepared.
  std::unique_ptr<TZelSqlCondition> On(TZelRltnIdx Rltn, const std::string& Text) {
    auto c = std::make_unique<TZelSqlCondition>(W(Text), Context(), Environment());
    TZelRltnIdxSet available;
    SingleRltnIdxSet(Rltn, available);
    c->Prepare(available, Rltn, TZelPrepareOptions());
    return c;
  }
  // The three-valued truth for the accessor's current record; the deciding
  // relations in Relations.
  static TZelTruthValue Truth(TZelSqlCondition& C, TZelRltnIdxSet& Relations) {
    TZelTruthValue value = tvUnknown;
    C.SearchCondition()->DoEvaluate(Relations, value);
    return value;
  }
  // Checks C on every record of Rltn against Expected(row).
  void Check(TZelRltnIdx Rltn, const std::string& Text,
             const std::function<TZelTruthValue(const std::vector<Int>&)>& Expected) {
    SCOPED_TRACE(Text);
    std::unique_ptr<TZelSqlCondition> c;
    try {
      c = On(Rltn, Text);
    } catch (const Exception& e) {
      FAIL() << U(e.Message());
    }
    TZelRltnIdxSet only;
    SingleRltnIdxSet(Rltn, only);
    const std::vector<std::vector<Int>> rows = Rows();
    TZelAccessor& a = Acc(Rltn);
    ASSERT_EQ(a.First(), 0);
    for (size_t r = 0; r < rows.size(); ++r, a.Next()) {
      SCOPED_TRACE("row " + std::to_string(r));
      TZelRltnIdxSet relations;
      FillRltnIdxSet(relations);
      EXPECT_EQ(int(Truth(*c, relations)), int(Expected(rows[r])));
      EXPECT_EQ(relations, only);
    }
  }
};

TEST_F(IntegerComparisonTest, EveryCodeOperatorAndNullAgainstTheModel) {
  for (TZelRltnIdx rltn : {kN, kM}) {
    SCOPED_TRACE(rltn == kN ? "level 6" : "level 4");
    for (size_t c = 0; c < kColumnCount; ++c) {
      const Column& col = kColumns[c];
      // Literals of the column's range and beyond it, signed ones, NULL.
      std::vector<std::pair<std::string, Int>> literals = {
          {"0", 0}, {"1", 1}, {"-1", -1}, {std::to_string(col.High), col.High}, {"NULL", Int()}};
      if (col.Low == INT64_MIN) literals.push_back({"-9223372036854775807", INT64_MIN + 1});
      for (const auto& [text, literal] : literals)
        for (const auto& [op, code] : kOperators) {
          const std::string name = Name(rltn, c);
          auto expected = [&, code = code, literal = literal](const std::vector<Int>& Row) {
            return Model(code, Row[c], literal);
          };
          Check(rltn, name + " " + op + " " + text, expected);
          // The literal on the left compares the other way round.
          Check(rltn, text + " " + op + " " + name,
                [&, code = code, literal = literal](const std::vector<Int>& Row) {
                  return Model(code, literal, Row[c]);
                });
          Check(rltn, "NOT (" + name + " " + op + " " + text + ")",
                [&](const std::vector<Int>& Row) { return Not(expected(Row)); });
        }
      // BETWEEN: the upper test first, the lower only when it holds.
      for (const auto& [lower, upper] : std::vector<std::pair<Int, Int>>{{0, 1}, {1, col.High}, {Int(), 1}, {0, Int()}})
        Check(rltn, Name(rltn, c) + " BETWEEN " + Text(lower) + " AND " + Text(upper),
              [&, lower = lower, upper = upper](const std::vector<Int>& Row) {
                const TZelTruthValue below = Model(tcoLessOrEqual, Row[c], upper);
                return below != tvTrue ? below : Model(tcoGreaterOrEqual, Row[c], lower);
              });
    }
  }
}

TEST_F(IntegerComparisonTest, ColumnsOfOtherCodesParametersAndCalculatedOperands) {
  // Columns against columns of other widths and nullability.
  for (size_t a = 0; a < kColumnCount; ++a)
    for (size_t b = 0; b < kColumnCount; ++b) {
      const std::string x = kColumns[a].Name, y = kColumns[b].Name;
      for (const auto& [op, code] : kOperators)
        Check(kN, x + " " + op + " " + y,
              [&, code = code](const std::vector<Int>& Row) { return Model(code, Row[a], Row[b]); });
      // Rewritten into the equality that holds for two nulls.
      Check(kN, x + " = " + y + " OR (" + x + " IS NULL AND " + y + " IS NULL)",
            [&](const std::vector<Int>& Row) { return Model(tcoEqualNull, Row[a], Row[b]); });
    }
  Check(kN, "Whole BETWEEN Small AND Big", [](const std::vector<Int>& Row) {
    const TZelTruthValue below = Model(tcoLessOrEqual, Row[3], Row[4]);
    return below != tvTrue ? below : Model(tcoGreaterOrEqual, Row[3], Row[0]);
  });
  // A calculated operand beside a column.
  Check(kN, "Small + 0 < Fixed", [](const std::vector<Int>& Row) {
    return Model(tcoLess, Row[0], Row[5]);
  });
  // A parameter is read at every evaluation, not once.
  TZelSqlVariableList variables;
  std::unique_ptr<TZelSqlCondition> c = ParamCondition(u"Whole >= :P", variables);
  TZelAccessor& a = Acc(kN);
  for (int64_t p : {int64_t(0), int64_t(2), int64_t(-2147483648LL)}) {
    SetInt(variables, u"P", p);
    ASSERT_EQ(a.First(), 0);
    for (const std::vector<Int>& row : Rows()) {
      TZelRltnIdxSet relations;
      EXPECT_EQ(int(Truth(*c, relations)), int(Model(tcoGreaterOrEqual, row[3], p))) << p;
      a.Next();
    }
  }
}

TEST_F(IntegerComparisonTest, StoredFormsTheTypeReadsAsNullOrRefuses) {
  TZelRelation& n = *catalog_->GetRelation(kN);
  std::vector<uint8_t> record(size_t(n.GetRecordSize()), 0);
  ASSERT_EQ(Acc(kN).First(), 0);
  Acc(kN).GetRecord(record.data());  // every column null
  // At level 6 the indicator comes first: a null indicator over value bytes
  // is still a null.
  const TZelColumnDef& whole = *n.GetColumnDef(4);
  std::memset(record.data() + whole.Position + 1, 0x7F, 4);
  EXPECT_FALSE(On(kN, "Whole = 2139062143 OR Whole <> 2139062143")->Evaluate(kN, record.data()));
  EXPECT_TRUE(On(kN, "Whole IS NULL")->Evaluate(kN, record.data()));
  // A Boolean byte other than 0 and 1 is outside its code's range: refused
  // as the value access refuses it.
  const TZelColumnDef& flag = *n.GetColumnDef(3);
  record[size_t(flag.Position)] = 1;
  record[size_t(flag.Position) + 1] = 2;
  for (const char* text : {"Flag = 1", "1 = Flag", "Flag BETWEEN 0 AND 1", "Flag <> Small"}) {
    SCOPED_TRACE(text);
    auto c = On(kN, text);
    EXPECT_EQ(ErrorOf([&] { c->Evaluate(kN, record.data()); }), err::kValueExceedsTypeRange);
  }
  record[size_t(flag.Position) + 1] = 1;
  EXPECT_TRUE(On(kN, "Flag = 1")->Evaluate(kN, record.data()));
}

TEST_F(IntegerComparisonTest, CalculatedOperandsFailAtEveryEvaluation) {
  for (const char* text : {"Tiny = 1 DIV 0", "1 DIV 0 < Tiny", "Whole BETWEEN 1 DIV 0 AND 2147483647"}) {
    SCOPED_TRACE(text);
    auto c = On(kN, text);
    ASSERT_EQ(Acc(kN).First(), 0);
    ASSERT_EQ(Acc(kN).Next(), 0);  // a row of zeros: the lower bound is reached
    for (int i = 0; i < 2; ++i) {
      TZelRltnIdxSet relations;
      EXPECT_EQ(ErrorOf([&] { Truth(*c, relations); }), err::kDivisionByZero);
    }
  }
}

// The direct way must answer as the general way, errors included, whatever
// the operands and the record bytes: each condition is evaluated twice, once
// as planned and once with the plan dropped (setting the operator again).
class IntegerPlanAgainstGeneralTest : public IntegerComparisonTest {
 protected:
  // The condition twice, the second without its plans; false when it does
  // not prepare (the same both ways).
  bool Pair(TZelRltnIdx Rltn, const std::string& Text, std::unique_ptr<TZelSqlCondition>& Planned,
            std::unique_ptr<TZelSqlCondition>& General) {
    try {
      Planned = On(Rltn, Text);
      General = On(Rltn, Text);
    } catch (const Exception&) {
      return false;
    }
    DropPlans(*General);
    return true;
  }
};

TEST_F(IntegerPlanAgainstGeneralTest, LiteralsOfOtherTypesAndRanges) {
  const char* literals[] = {"2.5", "0.5", "-0.5", "1.0", "2e3", "'3'", "'x'", "300", "-300", "256", "65536",
                            "2147483648", "-2147483649", "9223372036854775807", "-9223372036854775808",
                            "9223372036854775808", "True", "False", "NULL", "CAST(NULL AS INTEGER)",
                            "CAST(3 AS BIGINT)", "CAST(3 AS SMALLINT)", "CAST(3 AS BYTE)", "-(1)", "--1"};
  for (TZelRltnIdx rltn : {kN, kM})
    for (size_t c = 0; c < kColumnCount; ++c)
      for (const char* literal : literals)
        for (const char* op : {"=", "<", ">=", "<>"})
          for (int form = 0; form < 3; ++form) {
            const std::string column = Name(rltn, c);
            const std::string text = form == 0   ? column + " " + op + " " + literal
                                     : form == 1 ? literal + std::string(" ") + op + " " + column
                                                 : column + " BETWEEN " + literal + " AND " + literal;
            std::unique_ptr<TZelSqlCondition> planned, general;
            if (!Pair(rltn, text, planned, general)) continue;
            ASSERT_EQ(Acc(rltn).First(), 0);
            for (size_t r = 0; r < Rows().size(); ++r, Acc(rltn).Next())
              EXPECT_TRUE(Evaluated(*planned) == Evaluated(*general)) << text << ", row " << r;
          }
}

TEST_F(IntegerPlanAgainstGeneralTest, ArbitraryRecordBytes) {
  // Mostly bytes 0 and 1 (indicators that say null or present, small
  // values), else any byte: stored forms in and out of their codes' ranges.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  for (TZelRltnIdx rltn : {kN, kM}) {
    std::vector<std::string> texts;
    for (size_t a = 0; a < kColumnCount; ++a) {
      for (size_t b = 0; b < kColumnCount; ++b)
        for (const char* op : {"=", "<", ">="}) texts.push_back(Name(rltn, a) + " " + op + " " + Name(rltn, b));
      texts.push_back(Name(rltn, a) + " = 1");
      texts.push_back(Name(rltn, a) + " BETWEEN " + Name(rltn, 0) + " AND " + Name(rltn, 4));
      texts.push_back(Name(rltn, a) + " + 0 <= " + Name(rltn, 4));
      // Direct factors combined: each side's three values must meet in AND,
      // OR and NOT as the general factors' do.
      texts.push_back(Name(rltn, a) + " >= 1 AND " + Name(rltn, a) + " < " + Name(rltn, 4) + " OR NOT " +
                      Name(rltn, 0) + " = 0");
      texts.push_back("NOT (" + Name(rltn, a) + " IS NULL OR " + Name(rltn, a) + " <> " + Name(rltn, 1) + ")");
    }
    std::vector<uint8_t> record(size_t(catalog_->GetRelation(rltn)->GetRecordSize()));
    for (const std::string& text : texts) {
      std::unique_ptr<TZelSqlCondition> planned, general;
      ASSERT_TRUE(Pair(rltn, text, planned, general)) << text;
      for (int r = 0; r < 50; ++r) {
        for (uint8_t& byte : record) byte = next() < 160 ? next() & 1 : next();
        uint8_t* old = Acc(rltn).SwitchRecBuffer(record.data());
        const EvalOutcome x = Evaluated(*planned), y = Evaluated(*general);
        Acc(rltn).UnswitchRecBuffer(old);
        ASSERT_TRUE(x == y) << text << ": " << x.Error << "/" << x.Truth << " against " << y.Error << "/" << y.Truth;
      }
    }
  }
}

TEST_F(IntegerPlanAgainstGeneralTest, ParametersOfEveryTypeAndValue) {
  // A parameter holding a value of the operand's own type is read where it
  // lies; any other holding (no value yet, a null, another integer width, a
  // float, a text, a null of a type that cannot hold one) must answer as
  // the general way does, errors included, run after run.
  struct Held {
    const char* Name;
    const TZelDataType* Type;
  };
  const Held types[] = {
      {"SMALLINT", TZelDataType::GetDataType(ctSmallInt, true, 6)},
      {"BYTE", TZelDataType::GetDataType(ctByte, true, 6)},
      {"INTEGER", TZelDataType::GetDataType(ctInteger, true, 6)},
      {"INTEGER not null", TZelDataType::GetDataType(ctInteger, false, 6)},
      {"BIGINT", TZelDataType::GetDataType(ctBigInt, true, 6)},
      {"FLOAT", TZelDataType::GetDataType(ctFloat, true, 6)},
      {"VARWCHAR", TZelDataType::GetStringType(ctWideString, true, 6, String(), 20)},
  };
  const int64_t numbers[] = {0, 1, -1, 255, 300, 32767, -32768, 2147483647, 2147483648LL, -2147483649LL,
                             INT64_MAX, INT64_MIN};
  // How the parameter holds its value: none, null, or a number (the text of
  // the number for a string type, a number and a half for a float).
  struct Value {
    bool None = false, Null = false;
    int64_t N = 0;
  };
  std::vector<Value> values = {{true, false, 0}, {false, true, 0}};
  for (int64_t n : numbers) values.push_back({false, false, n});
  const auto hold = [](TZelSqlVariable& V, const TZelDataType* Type, const Value& X) {
    V.SetDataType(nullptr);
    V.SetDataType(Type);
    if (X.None) return true;
    TZelValueGuard value(Type);
    try {
      if (X.Null) Type->SetNull(value.Value);
      else if (Type->ColumnType() == ctFloat) Type->SetDouble(value.Value, double(X.N) + 0.5);
      else if (Type->ColumnType() == ctWideString) Type->SetWideString(value.Value, W(std::to_string(X.N)));
      else Type->SetInteger(value.Value, X.N);
      V.SetValue(value.Value, Type);
    } catch (const Exception&) {
      return false;  // the type cannot hold it
    }
    return true;
  };
  for (TZelRltnIdx rltn : {kN, kM})
    for (size_t c = 0; c < kColumnCount; ++c)
      for (const char* form : {"%s < :P", ":P = %s", "%s BETWEEN :P AND :Q", "%s >= -:P"}) {
        std::string text = form;
        text.replace(text.find("%s"), 2, Name(rltn, c));
        SCOPED_TRACE(text);
        TZelSqlVariableList variables;
        std::unique_ptr<TZelSqlCondition> planned, general;
        try {
          planned = ParamCondition(W(text), variables);
          general = ParamCondition(W(text), variables);
        } catch (const Exception& e) {
          FAIL() << U(e.Message());
        }
        DropPlans(*general);
        TZelSqlVariable* p = variables.FindVariable(u"P");
        TZelSqlVariable* q = variables.FindVariable(u"Q");
        ASSERT_NE(p, nullptr);
        const TZelDataType* prepared = p->DataType();
        std::vector<Held> held(std::begin(types), std::end(types));
        held.push_back({"as prepared", prepared});
        for (const Held& type : held)
          for (const Value& x : values) {
            if (!type.Type || !hold(*p, type.Type, x)) continue;
            if (q && !hold(*q, type.Type, Value{false, false, 1})) continue;
            ASSERT_EQ(Acc(rltn).First(), 0);
            for (size_t r = 0; r < Rows().size(); ++r, Acc(rltn).Next()) {
              const EvalOutcome a = Evaluated(*planned), b = Evaluated(*general);
              ASSERT_TRUE(a == b) << type.Name << " " << (x.None ? "none" : x.Null ? "null" : std::to_string(x.N))
                                  << ", row " << r << ": " << a.Error << "/" << a.Truth << " against " << b.Error
                                  << "/" << b.Truth;
            }
          }
      }
}

TEST_F(IntegerComparisonTest, CopiesAndReplacedOperands) {
  auto c = On(kN, "Whole < 1");
  std::unique_ptr<TZelCondition> copy = c->Clone();
  auto* sqlCopy = dynamic_cast<TZelSqlCondition*>(copy.get());
  ASSERT_NE(sqlCopy, nullptr);
  c.reset();
  ASSERT_EQ(Acc(kN).First(), 0);
  const std::vector<std::vector<Int>> rows = Rows();
  for (const std::vector<Int>& row : rows) {
    TZelRltnIdxSet relations;
    EXPECT_EQ(int(Truth(*sqlCopy, relations)), int(Model(tcoLess, row[3], 1)));
    Acc(kN).Next();
  }
  // The right operand replaced after preparing by a prepared column.
  TZelBooleanFactor* factor = sqlCopy->SearchCondition()->BooleanTerm()->BooleanFactor();
  auto g = std::make_unique<TZelExpression>(TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(u"Big")));
  g->Prepare(Context(), TZelPrepareOptions());
  factor->SetExpressionRight(std::move(g));
  ASSERT_EQ(Acc(kN).First(), 0);
  for (const std::vector<Int>& row : rows) {
    TZelRltnIdxSet relations;
    EXPECT_EQ(int(Truth(*sqlCopy, relations)), int(Model(tcoLess, row[3], row[4])));
    Acc(kN).Next();
  }
}

}  // namespace
