// Comparisons of texts with the column read where it lies and a parameter's
// converted value kept while its variable keeps its value: they must answer
// as the general evaluation does, for wide and single-byte texts of the
// built-in and the Hungarian collation, nulls, parameters without a value,
// values changed between evaluations, NOT, BETWEEN and copies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/language/tests/SqlCalculationsSupport.h"

namespace {

using namespace sqlcalctest;

String W(const std::string& S) { return os::Utf8ToString(S); }

constexpr TZelRltnIdx kW = 3;

class TextPlanTest : public SqlCalcTest {
 protected:
  // Table "w": A wide text of the built-in collation, B wide text of the
  // Hungarian one, C single-byte text of the built-in one.
  void SetUp() override {
    SqlCalcTest::SetUp();
    CloseCatalog();
    constexpr uint32_t kNull = kColNullable | kColHasNullByte;
    ASSERT_EQ(Create("w.zelt", 6,
                     {{u"A", ctWideString, 12, kNull},
                      {u"B", ctWideString, 12, kNull, u"Hungarian"},
                      {u"C", ctString, 12, kNull}}),
              0)
        << session_->Error();
    OpenCatalog();
    ASSERT_EQ(catalog_->OpenTable(Path("w"), String(), 15, true, false, false), kW) << session_->Error();
    for (const char* text : kWords) {
      const String t = W(text);
      Append(kW, {t, t, t});
    }
  }

  static constexpr const char* kWords[] = {"",  "A",  "a",  "Ab", "ab", "b",  "cs", "Cs", "cz",
                                           "d", "o",  "ő",  "Ő",  "öz", "z",  "zs", "á",  "Árvíz",
                                           "a ", "ab  ", " b"};
  static constexpr int kRows = int(std::size(kWords));

  static TZelBooleanFactor& Factor(TZelSqlCondition& C) {
    return *C.SearchCondition()->BooleanTerm()->BooleanFactor();
  }
  std::unique_ptr<TZelSqlCondition> On(const std::string& Text) {
    auto c = std::make_unique<TZelSqlCondition>(W(Text), Context(), Environment());
    TZelRltnIdxSet available;
    SingleRltnIdxSet(kW, available);
    c->Prepare(available, kW, TZelPrepareOptions());
    return c;
  }
  // Both answer alike on every record.
  void Agree(TZelSqlCondition& Planned, TZelSqlCondition& General, const std::string& Note) {
    int r = 0;
    for (int16_t step = Acc(kW).First(); step == 0; step = Acc(kW).Next(), ++r) {
      const EvalOutcome x = Evaluated(Planned), y = Evaluated(General);
      EXPECT_TRUE(x == y) << Note << ", record " << r << ": " << x.Error << "/" << x.Truth << " against " << y.Error
                          << "/" << y.Truth;
    }
    EXPECT_EQ(r, kRows);
  }
  // Sets a parameter: no value, a null, or a text.
  static void Hold(TZelSqlVariable& V, const std::optional<std::string>& Text, bool None) {
    if (None) {
      const TZelDataType* type = V.DataType();
      V.SetDataType(nullptr);
      V.SetDataType(type);
      return;
    }
    if (!Text) return V.SetNull();
    TZelValueGuard value(V.DataType());
    V.DataType()->SetWideString(value.Value, W(*Text));
    V.SetValue(value.Value, V.DataType());
  }
};

TEST_F(TextPlanTest, LiteralsAndColumnsAnswerAsTheGeneralEvaluation) {
  const char* forms[] = {"%s < 'cs'",         "%s >= 'Ab'",          "'o' <= %s",       "%s = 'a'",
                         "%s <> 'z'",         "%s BETWEEN 'b' AND 'cz'", "NOT %s > 'ő'", "%s > 'ó'",
                         "%s BETWEEN 'z' AND 'b'", "%s = A",          "B < %s",          "%s <= C",
                         "%s = 'a '",         "'ab' < %s",           "%s BETWEEN ' b' AND 'ab '"};
  for (const char* column : {"A", "B", "C"})
    for (const char* form : forms) {
      std::string text = form;
      text.replace(text.find("%s"), 2, column);
      SCOPED_TRACE(text);
      auto planned = On(text), general = On(text);
      DropPlans(*general);
      ASSERT_FALSE(Factor(*general).IsPlanned());
      EXPECT_TRUE(Factor(*planned).IsPlanned());
      Agree(*planned, *general, text);
    }
  // Not planned: expressions on either side.
  for (const char* text : {"A || '' < 'cs'", "'x' || B > 'xc'"}) {
    SCOPED_TRACE(text);
    auto planned = On(text), general = On(text);
    DropPlans(*general);
    EXPECT_FALSE(Factor(*planned).IsPlanned());
    Agree(*planned, *general, text);
  }
}

// A parameter's kept value follows every change of its variable: a new
// text, a null, no value at all (refused alike) and back.
TEST_F(TextPlanTest, ParametersFollowEveryChangeOfTheirValue) {
  struct Held {
    std::optional<std::string> Text;
    bool None = false;
  };
  const std::vector<Held> sequence = {{"cs"}, {"cs"}, {"Cs"}, {std::nullopt}, {"ő"}, {"", true}, {"b"}, {"Árvíz"}, {""}, {"a "}, {"a"}};
  for (const char* column : {"A", "B", "C"})
    for (const char* form : {"%s < :P", ":P = %s", "%s BETWEEN :P AND :Q", "NOT %s >= :P", "%s <> :P"}) {
      std::string text = form;
      text.replace(text.find("%s"), 2, column);
      SCOPED_TRACE(text);
      TZelSqlVariableList variables;
      std::unique_ptr<TZelSqlCondition> planned, general;
      try {
        planned = ParamCondition(W(text), variables);
        general = ParamCondition(W(text), variables);
      } catch (const Exception& e) {
        FAIL() << os::StringToUtf8(e.Message());
      }
      DropPlans(*general);
      EXPECT_TRUE(Factor(*planned).IsPlanned());
      TZelSqlVariable* p = variables.FindVariable(u"P");
      TZelSqlVariable* q = variables.FindVariable(u"Q");
      ASSERT_NE(p, nullptr);
      if (q) Hold(*q, std::string("zs"), false);
      for (const Held& held : sequence) {
        Hold(*p, held.Text, held.None);
        Agree(*planned, *general, held.None ? "none" : held.Text ? *held.Text : "null");
      }
    }
}

// A copy plans over its own operands and outlives the original.
TEST_F(TextPlanTest, CopiesKeepTheirOwnPlan) {
  auto c = On("B BETWEEN 'c' AND 'd'");
  auto general = On("B BETWEEN 'c' AND 'd'");
  DropPlans(*general);
  std::unique_ptr<TZelCondition> copy = c->Clone();
  auto* sqlCopy = dynamic_cast<TZelSqlCondition*>(copy.get());
  ASSERT_NE(sqlCopy, nullptr);
  c.reset();
  EXPECT_TRUE(Factor(*sqlCopy).IsPlanned());
  Agree(*sqlCopy, *general, "copy");
}

}  // namespace
