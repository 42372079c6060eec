// Search conditions over real tables: three-valued truth tables of every
// predicate and of AND and OR, the relations that decided a result, the
// rewrites (double negation, null-safe equality, jokers), LIKE with ESCAPE
// under two collations, the texts, type checks and the chain services.
#include "engine/language/expressions/ZelSearchCondition.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/tests/ExpressionTestSupport.h"
#include "engine/language/tests/SmallStackSupport.h"

namespace {

using namespace exprtest;

// Converts an engine String to UTF-8 so that gtest can print it and compare it with the narrow
// literals the cases expect.
std::string U(const String& S) { return os::StringToUtf8(S); }

// Each call builds a fresh operand for column I, so every case can move its own copy into a factor
// without sharing nodes with another case.
ExprPtr I() { return Ex(Col(u"I")); }
ExprPtr Int(const char16_t* Text) { return Ex(Lit(Text, ctInteger)); }
ExprPtr Str(const char16_t* Text) { return Ex(Lit(Text, ctString)); }
// 1 DIV 0: fails when it is calculated.
ExprPtr Failing() { return Ex(Tm(Lit(u"1", ctInteger), dboDiv, Tm(Lit(u"0", ctInteger)))); }
std::vector<ExprPtr> List(std::vector<std::function<ExprPtr()>> Makers) {
  std::vector<ExprPtr> list;
  for (auto& m : Makers) list.push_back(m());
  return list;
}

// Relation 1 is t and relation 2 is u; the deciding-relation sets in the AND/OR test use these two
// indices.
class SearchConditionTest : public ExpressionTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so that context_ and the tables exist before Row adds the u
    // record; its empty second text is the null in N.
    ExpressionTest::SetUp();
    // t: I 7, S "abc", D and B null; u: K 3, N null.
    Row(2, {u"3", u""});
  }
  // Prepares with the given options and then evaluates from tvUnknown, throwing the deciding
  // relations away. A factor that never writes the value therefore reads as unknown, which the
  // full-text case relies on.
  TZelTruthValue Truth(TZelBooleanFactor& F, TZelPrepareOptions Options = {}) {
    F.Prepare(context_.get(), Options);
    TZelRltnIdxSet relations;
    TZelTruthValue value = tvUnknown;
    F.DoEvaluate(relations, value);
    return value;
  }
  // Prepares with default options on each call, so the same condition can be passed again. When
  // Relations is given, it receives the relations that decided the result.
  TZelTruthValue Truth(TZelSearchCondition& C, TZelRltnIdxSet* Relations = nullptr) {
    C.Prepare(context_.get(), {});
    TZelRltnIdxSet relations;
    TZelTruthValue value = tvUnknown;
    C.DoEvaluate(relations, value);
    if (Relations != nullptr) *Relations = relations;
    return value;
  }
};

// Build is a maker so that each case gets its own tree; Value is the expected three-valued result
// after preparing and evaluating.
struct PredicateCase {
  const char* Name;
  std::function<BoolPtr()> Build;
  TZelTruthValue Value;
};

TEST_F(SearchConditionTest, PredicateTruthTablesWithNulls) {
  const PredicateCase cases[] = {
      {"7 = 7", [] { return Cmp(I(), tcoEqual, Int(u"7")); }, tvTrue},
      {"7 = 8", [] { return Cmp(I(), tcoEqual, Int(u"8")); }, tvFalse},
      {"null = true", [] { return Cmp(Ex(Col(u"B")), tcoEqual, Ex(Lit(u"Ja", ctBoolean))); }, tvUnknown},
      {"x = NULL", [] { return Cmp(I(), tcoEqual, Ex(Null())); }, tvUnknown},
      {"NULL = x", [] { return Cmp(Ex(Null()), tcoEqual, I()); }, tvUnknown},
      {"x + 1 = NULL", [] { return Cmp(Ex(Col(u"I"), dboPlus, Int(u"1")), tcoEqual, Ex(Null())); }, tvUnknown},
      {"NULL < x + 1", [] { return Cmp(Ex(Null()), tcoLess, Ex(Col(u"I"), dboPlus, Int(u"1"))); }, tvUnknown},
      {"x + 1 in (NULL, 8)",
       [] {
         // I + 1 is 8 and matches the second element, so the NULL before it does not make the
         // answer unknown: true.
         return In(Ex(Col(u"I"), dboPlus, Int(u"1")), List({[] { return Ex(Null()); }, [] { return Int(u"8"); }}));
       },
       tvTrue},
      {"string = NULL", [] { return Cmp(Ex(Col(u"S")), tcoEqual, Ex(Null())); }, tvUnknown},
      {"date = NULL", [] { return Cmp(Ex(Col(u"D")), tcoEqual, Ex(Null())); }, tvUnknown},
      {"float <> NULL", [] { return Cmp(Ex(Col(u"F")), tcoUnequal, Ex(Null())); }, tvUnknown},
      {"wide IS NULL", [] { return Cmp(Ex(Col(u"W")), tcoIsNull); }, tvFalse},
      {"not unknown", [] { return Cmp(I(), tcoEqual, Ex(Null()), true); }, tvUnknown},
      {"not false", [] { return Cmp(I(), tcoEqual, Int(u"8"), true); }, tvTrue},
      {"null-safe, both null", [] { return Cmp(Ex(Col(u"B")), tcoEqualNull, Ex(Null())); }, tvTrue},
      {"null-safe, one null", [] { return Cmp(I(), tcoEqualNull, Ex(Null())); }, tvFalse},
      {"null-safe, equal", [] { return Cmp(I(), tcoEqualNull, Int(u"7")); }, tvTrue},
      {"<>", [] { return Cmp(I(), tcoUnequal, Int(u"8")); }, tvTrue},
      {"<> null", [] { return Cmp(Ex(Col(u"D")), tcoUnequal, Ex(Lit(u"01.01.2024", ctDate))); }, tvUnknown},
      {"<", [] { return Cmp(I(), tcoLess, Int(u"7")); }, tvFalse},
      {"<=", [] { return Cmp(I(), tcoLessOrEqual, Int(u"7")); }, tvTrue},
      {">", [] { return Cmp(I(), tcoGreater, Int(u"6")); }, tvTrue},
      {">=", [] { return Cmp(I(), tcoGreaterOrEqual, Int(u"8")); }, tvFalse},
      {"> null", [] { return Cmp(Ex(Col(u"N")), tcoGreater, Str(u"a")); }, tvUnknown},
      {"between, above", [] { return Between(I(), Failing(), Int(u"5")); }, tvFalse},
      {"between, inside", [] { return Between(I(), Int(u"1"), Int(u"9")); }, tvTrue},
      {"between, below", [] { return Between(I(), Int(u"8"), Int(u"9")); }, tvFalse},
      {"between null", [] { return Between(Ex(Col(u"N")), Str(u"a"), Str(u"z")); }, tvUnknown},
      {"in (NULL, 1)", [] { return In(I(), List({[] { return Ex(Null()); }, [] { return Int(u"1"); }})); },
       tvFalse},
      {"in (1, NULL)", [] { return In(I(), List({[] { return Int(u"1"); }, [] { return Ex(Null()); }})); },
       tvUnknown},
      {"in, found first", [] { return In(I(), List({[] { return Int(u"7"); }, Failing})); }, tvTrue},
      {"not in", [] { return Cmp(I(), tcoIn, nullptr, true); }, tvTrue},
      {"like", [] { return Cmp(Ex(Col(u"S")), tcoLike, Str(u"a_%")); }, tvTrue},
      {"like, other case", [] { return Cmp(Ex(Col(u"S")), tcoLike, Str(u"AB%")); }, tvTrue},
      {"not like", [] { return Cmp(Ex(Col(u"S")), tcoLike, Str(u"x%"), true); }, tvTrue},
      {"like null", [] { return Cmp(Ex(Col(u"N")), tcoLike, Str(u"%")); }, tvFalse},
      {"not like null", [] { return Cmp(Ex(Col(u"N")), tcoLike, Str(u"%"), true); }, tvTrue},
      {"has", [] { return Cmp(Ex(Col(u"S")), tcoHas, Str(u"bc")); }, tvTrue},
      {"has, other case", [] { return Cmp(Ex(Col(u"S")), tcoHas, Str(u"BC")); }, tvFalse},
      // A null has no text: nothing occurs in it and it occurs in nothing.
      {"has null", [] { return Cmp(Ex(Col(u"S")), tcoHas, Ex(Col(u"N"))); }, tvFalse},
      {"null has empty", [] { return Cmp(Ex(Col(u"N")), tcoHas, Str(u"")); }, tvFalse},
      {"has empty", [] { return Cmp(Ex(Col(u"S")), tcoHas, Str(u"")); }, tvTrue},
      {"is null", [] { return Cmp(Ex(Col(u"D")), tcoIsNull); }, tvTrue},
      {"is null, a value", [] { return Cmp(I(), tcoIsNull); }, tvFalse},
      {"is not null", [] { return Cmp(I(), tcoIsNotNull); }, tvTrue},
      {"not is null", [] { return Cmp(Ex(Col(u"N")), tcoIsNull, nullptr, true); }, tvFalse},
  };
  // Each case builds, prepares and evaluates its own factor, so a failure or exception in one case
  // does not stop the others.
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    BoolPtr f = c.Build();
    // This case is picked by its name: it is built with no right operand, and the empty value set
    // is attached here. NOT IN over an empty set is expected to be true.
    if (std::string(c.Name) == "not in") f->SetValueSet(std::make_unique<TZelSqlValueSet>());
    // An exception from preparing or evaluating is turned into a failure that carries the engine
    // message, and the loop goes on.
    try {
      EXPECT_EQ(int(Truth(*f)), int(c.Value));
    } catch (const Exception& x) {
      ADD_FAILURE() << U(x.Message());
    }
  }
  // The NULL that took a computed operand's type still prints as NULL.
  BoolPtr typedNull = Cmp(Ex(Col(u"I"), dboPlus, Int(u"1")), tcoEqual, Ex(Null()));
  // Preparing gives the NULL the type of I + 1; the two texts below are checked after that step.
  Truth(*typedNull);
  // The SQL text brackets column names and parenthesises the right term; the native text writes
  // ${I} and a lowercase null.
  EXPECT_EQ(U(typedNull->SqlText()), "[I] + (1) = NULL");
  EXPECT_EQ(U(typedNull->EasyText()), "${I} + (1) = null");
  // A full-text factor leaves the value as the caller set it.
  BoolPtr contains = Cmp(Ex(Col(u"S")), tcoContains, Str(u"abc"));
  // CONTAINS is not decided here: the value is still the tvUnknown that Truth started with.
  EXPECT_EQ(Truth(*contains), tvUnknown);
}

TEST_F(SearchConditionTest, AndOrTablesAndTheDecidingRelations) {
  // t.I = 7 is true, t.I = 8 false, t.B = Ja unknown; u.K likewise.
  auto onT = [](TZelTruthValue V) {
    return V == tvTrue ? Cmp(I(), tcoEqual, Int(u"7"))
           : V == tvFalse ? Cmp(I(), tcoEqual, Int(u"8"))
                          : Cmp(Ex(Col(u"B")), tcoEqual, Ex(Lit(u"Ja", ctBoolean)));
  };
  // The same for u: K = 3 is true and K = 4 is false; N = 'x' is unknown because N is null.
  auto onU = [](TZelTruthValue V) {
    return V == tvTrue ? Cmp(Ex(Col(u"K")), tcoEqual, Int(u"3"))
           : V == tvFalse ? Cmp(Ex(Col(u"K")), tcoEqual, Int(u"4"))
                          : Cmp(Ex(Col(u"N")), tcoEqual, Str(u"x"));
  };
  // Short names keep the nine-row table below readable.
  const TZelTruthValue T = tvTrue, F = tvFalse, N = tvUnknown;
  // And and Or are the expected results of A AND B and A OR B. The vectors list the relation
  // indices that are expected to be reported as deciding each result.
  struct Case {
    TZelTruthValue A, B, And, Or;
    std::vector<int> AndRelations, OrRelations;
  };
  // Only the side that decided is reported. T AND F reports {2}, because u made it false; F AND N
  // reports {1}; T OR x reports {1}. When neither side decides on its own, as in F OR F or N AND
  // N, both are reported.
  const Case cases[] = {
      {T, T, T, T, {1, 2}, {1}},  {T, F, F, T, {2}, {1}},    {T, N, N, T, {1, 2}, {1}},
      {F, T, F, T, {1}, {2}},     {F, F, F, F, {1}, {1, 2}}, {F, N, F, N, {1}, {1, 2}},
      {N, T, N, T, {1, 2}, {2}},  {N, F, F, N, {2}, {1, 2}}, {N, N, N, N, {1, 2}, {1, 2}},
  };
  // Builds the expected relation set from a list of indices.
  auto set = [](const std::vector<int>& Members) {
    TZelRltnIdxSet s;
    for (int m : Members) IncludeRltnIdx(s, m);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.A) + " " + std::to_string(c.B));
    // Two factors in one term are A AND B; the term is wrapped in a one-term condition so that it
    // can be prepared and evaluated.
    std::vector<BoolPtr> both;
    both.push_back(onT(c.A));
    both.push_back(onU(c.B));
    std::vector<std::unique_ptr<TZelBooleanTerm>> one;
    one.push_back(And(std::move(both)));
    CondPtr conjunction = Or(std::move(one));
    // Truth copies the deciding relations into this set, which is reused below for the
    // disjunction.
    TZelRltnIdxSet relations;
    EXPECT_EQ(int(Truth(*conjunction, &relations)), int(c.And));
    EXPECT_EQ(relations, set(c.AndRelations));
    // Evaluate gives a plain bool that is true only for tvTrue, so unknown counts as false here.
    EXPECT_EQ(conjunction->Evaluate(), c.And == tvTrue);

    // Two terms of one factor each are A OR B.
    std::vector<std::unique_ptr<TZelBooleanTerm>> two;
    std::vector<BoolPtr> a, b;
    a.push_back(onT(c.A));
    b.push_back(onU(c.B));
    two.push_back(And(std::move(a)));
    two.push_back(And(std::move(b)));
    CondPtr disjunction = Or(std::move(two));
    EXPECT_EQ(int(Truth(*disjunction, &relations)), int(c.Or));
    EXPECT_EQ(relations, set(c.OrRelations));
  }
}

TEST_F(SearchConditionTest, OptimizeRemovesDoubleNegation) {
  // Each Nested with true adds a NOT around a parenthesised condition; two of them give NOT (NOT
  // (...)).
  CondPtr c = Cond(Nested(Cond(Nested(Cond(Cmp(I(), tcoEqual, Int(u"1"))), true)), true));
  EXPECT_EQ(U(c->SqlText()), "NOT (NOT ([I] = 1))");
  c->Optimize();
  EXPECT_EQ(U(c->SqlText()), "[I] = 1");
  // After optimizing, the factor is the bare comparison: no NOT and no nested condition.
  EXPECT_FALSE(c->BooleanTerm()->BooleanFactor()->IsNot());
  EXPECT_EQ(c->BooleanTerm()->BooleanFactor()->SearchCondition(), nullptr);

  // A lone parenthesised OR is lifted into the condition.
  std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
  std::vector<BoolPtr> a, b;
  a.push_back(Cmp(I(), tcoEqual, Int(u"1")));
  b.push_back(Cmp(I(), tcoEqual, Int(u"2")));
  terms.push_back(And(std::move(a)));
  terms.push_back(And(std::move(b)));
  CondPtr lifted = Cond(Nested(Or(std::move(terms))));
  lifted->Optimize();
  EXPECT_EQ(U(lifted->SqlText()), "[I] = 1 OR [I] = 2");
}

// A = B OR (first IS NULL AND second IS NULL), as the parser builds it.
CondPtr NullSafe(BoolPtr Equal, ExprPtr First, ExprPtr Second) {
  // Mirrors the parser's shape: the two IS NULL tests form one AND term inside a parenthesised
  // condition, which is the second term after the equality.
  std::vector<BoolPtr> nulls;
  nulls.push_back(Cmp(std::move(First), tcoIsNull));
  nulls.push_back(Cmp(std::move(Second), tcoIsNull));
  std::vector<std::unique_ptr<TZelBooleanTerm>> inner;
  inner.push_back(And(std::move(nulls)));
  std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
  std::vector<BoolPtr> eq, paren;
  eq.push_back(std::move(Equal));
  paren.push_back(Nested(Or(std::move(inner))));
  terms.push_back(And(std::move(eq)));
  terms.push_back(And(std::move(paren)));
  return Or(std::move(terms));
}

TEST_F(SearchConditionTest, OptimizeRewritesTheNullSafeEquality) {
  struct Case {
    const char* Name;
    std::function<CondPtr()> Build;
    const char* Sql;
  };
  // "<unknown op>" is how the SQL text prints the null-safe operator after the rewrite. The
  // lowercase k still counts as the same operand as K, and NOT (I <> K) counts as an equality. A
  // different column, a plain <> or a longer operand leaves the disjunction as written.
  const Case cases[] = {
      {"in order", [] { return NullSafe(Cmp(I(), tcoEqual, Ex(Col(u"K"))), I(), Ex(Col(u"k"))); },
       "[I] <unknown op> [K]"},
      {"swapped", [] { return NullSafe(Cmp(I(), tcoEqual, Ex(Col(u"K"))), Ex(Col(u"K")), I()); },
       "[I] <unknown op> [K]"},
      {"not unequal", [] { return NullSafe(Cmp(I(), tcoUnequal, Ex(Col(u"K")), true), Ex(Col(u"K")), I()); },
       "[I] <unknown op> [K]"},
      {"other column", [] { return NullSafe(Cmp(I(), tcoEqual, Ex(Col(u"K"))), I(), Ex(Col(u"S"))); },
       "[I] = [K] OR [I] IS NULL AND [S] IS NULL"},
      {"unequal", [] { return NullSafe(Cmp(I(), tcoUnequal, Ex(Col(u"K"))), I(), Ex(Col(u"K"))); },
       "[I] <> [K] OR [I] IS NULL AND [K] IS NULL"},
      // K + F may be null while K is not: not the same operand.
      {"longer operand",
       [] { return NullSafe(Cmp(I(), tcoEqual, Ex(Col(u"K"))), I(), Ex(Col(u"K"), dboPlus, Ex(Col(u"F")))); },
       "[I] = [K] OR [I] IS NULL AND [K] + ([F]) IS NULL"},
  };
  // Each case is built, optimized and then printed, so the expected text is the form after
  // Optimize.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CondPtr cond = c.Build();
    cond->Optimize();
    EXPECT_EQ(U(cond->SqlText()), c.Sql);
  }
  // Two nulls are equal in the rewritten form.
  CondPtr cond = NullSafe(Cmp(Ex(Col(u"D")), tcoEqual, Ex(Col(u"B"))), Ex(Col(u"B")), Ex(Col(u"D")));
  cond->Optimize();
  EXPECT_EQ(cond->BooleanTerm()->BooleanFactor()->ComparisonOperator(), tcoEqualNull);
}

// With one side null the disjunction is unknown and the null-safe form false:
// the same rows pass a WHERE, but under a NOT the rewrite would let the row
// through. Under any NOT the disjunction stays as written.
TEST_F(SearchConditionTest, OptimizeKeepsTheDisjunctionUnderANot) {
  // With Deeper, the disjunction sits inside an AND term that is itself under the NOT, so the NOT
  // is one level further away.
  const auto build = [](bool Deeper) {
    CondPtr inner = NullSafe(Cmp(I(), tcoEqual, Ex(Col(u"K"))), I(), Ex(Col(u"K")));
    if (Deeper) {
      std::vector<BoolPtr> both;
      both.push_back(Cmp(I(), tcoIsNotNull));
      both.push_back(Nested(std::move(inner)));
      std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
      terms.push_back(And(std::move(both)));
      inner = Or(std::move(terms));
    }
    // The outer NOT: the disjunction is never rewritten while it sits beneath it.
    return Cond(Nested(std::move(inner), true));
  };
  for (bool deeper : {false, true}) {
    SCOPED_TRACE(deeper ? "inside a term under NOT" : "directly under NOT");
    CondPtr cond = build(deeper);
    cond->Optimize();
    EXPECT_EQ(U(cond->SqlText()), deeper ? "NOT ([I] IS NOT NULL AND ([I] = [K] OR [I] IS NULL AND [K] IS NULL))"
                                         : "NOT ([I] = [K] OR [I] IS NULL AND [K] IS NULL)");
  }
  // Two negations cancel; the form may be rewritten there, but need not be.
}

TEST_F(SearchConditionTest, JokersAndLikeEscapes) {
  struct Case {
    const char16_t* Literal;
    bool Jokers;
    const char* Sql;
    TZelTruthValue Value;
  };
  // With jokers, a trailing star becomes LIKE with %, so "ab*" matches "abc". Without jokers, or
  // with the star in the middle, the equality stays and compares the text literally.
  const Case cases[] = {
      {u"ab*", true, "[S] LIKE 'ab%'", tvTrue},
      {u"ab*", false, "[S] = 'ab*'", tvFalse},
      {u"a*c", true, "[S] = 'a*c'", tvFalse},
      {u"*", true, "[S] LIKE '%'", tvTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.Literal));
    // The text is checked after Truth, because the joker rewrite only happens while preparing.
    BoolPtr f = Cmp(Ex(Col(u"S")), tcoEqual, Str(c.Literal));
    TZelPrepareOptions options;
    if (c.Jokers) options.Include(tpoUseJokers);
    EXPECT_EQ(int(Truth(*f, options)), int(c.Value));
    EXPECT_EQ(U(f->SqlText()), c.Sql);
  }
  // Only a string operand takes jokers.
  BoolPtr number = Cmp(I(), tcoEqual, Ex(Lit(u"7*", ctInteger)));
  TZelPrepareOptions jokers;
  jokers.Include(tpoUseJokers);
  EXPECT_EQ(ErrorOf([&] { Truth(*number, jokers); }), 46);

  struct EscapeCase {
    const char16_t* Text;
    const char16_t* Pattern;
    TZelTruthValue Value;
  };
  // With ! as escape, "50!%" matches only a literal percent sign, "A!_B" matches "a_b" despite the
  // case, and "x!!" matches a single "!". Each pair is expected to give the same result under both
  // collations.
  const EscapeCase escapes[] = {
      {u"50%", u"50!%", tvTrue},       {u"500", u"50!%", tvFalse},   {u"a_b", u"A!_B", tvTrue},
      {u"axb", u"a!_b", tvFalse},      {u"cső", u"CS_", tvTrue},     {u"x!", u"x!!", tvTrue},
  };
  for (const char16_t* collation : {u"", u"Hungarian"}) {
    // The left literal carries this type, so the collation it names is the one the LIKE uses.
    const TZelDataType* type = TZelDataType::GetStringType(ctString, false, 6, collation, 20);
    for (const EscapeCase& e : escapes) {
      SCOPED_TRACE(U(collation) + " " + U(e.Text) + " LIKE " + U(e.Pattern));
      zel::TZelValueGuard v(type);
      type->SetWideString(v.Value, e.Text);
      BoolPtr f = Cmp(TZelExpression::CreateLiteral(v.Value, type), tcoLike, Str(e.Pattern));
      // The escape is set on the factor after it is built; Truth prepares and evaluates it
      // afterwards.
      f->SetLikeEscapeChar(u'!');
      EXPECT_EQ(int(Truth(*f)), int(e.Value));
    }
  }
  BoolPtr withEscape = Cmp(Ex(Col(u"S")), tcoLike, Str(u"a!%"));
  withEscape->SetLikeEscapeChar(u'!');
  EXPECT_EQ(U(withEscape->SqlText()), "[S] LIKE 'a!%' ESCAPE '!'");
  // A quote used as the escape is doubled inside the printed literal.
  withEscape->SetLikeEscapeChar(u'\'');
  EXPECT_EQ(U(withEscape->SqlText()), "[S] LIKE 'a!%' ESCAPE ''''");
}

TEST_F(SearchConditionTest, SqlAndNativeTexts) {
  struct Case {
    const char* Name;
    std::function<CondPtr()> Build;
    const char* Sql;
    const char* Native;
  };
  // Native forms differ from SQL: IS NULL becomes IsUndef, BETWEEN becomes VON ... BIS, an IN list
  // uses brackets and double quotes, and LIKE's _ and % become ? and *. A parameter compared with
  // = or <> prints as shown, with the parameter left out.
  const Case cases[] = {
      {"comparison", [] { return Cond(Cmp(I(), tcoLessOrEqual, Int(u"1"))); }, "[I] <= 1", "${I} <= 1"},
      {"negated group", [] { return Cond(Nested(Cond(Cmp(I(), tcoEqual, Int(u"1"))), true)); }, "NOT ([I] = 1)",
       "NOT (${I} = 1)"},
      {"is null", [] { return Cond(Cmp(I(), tcoIsNull)); }, "[I] IS NULL", "IsUndef(${I})"},
      {"is not null", [] { return Cond(Cmp(I(), tcoIsNotNull)); }, "[I] IS NOT NULL", "NOT IsUndef (${I})"},
      {"between", [] { return Cond(Between(I(), Int(u"1"), Int(u"5"))); }, "[I] BETWEEN 1 AND 5",
       "${I} VON 1 BIS 5"},
      {"in", [] { return Cond(In(I(), List({[] { return Int(u"1"); }, [] { return Str(u"it's"); }}))); },
       "[I] IN (1, 'it''s')", "${I} in [1, \"it's\"]"},
      {"like", [] { return Cond(Cmp(Ex(Col(u"S")), tcoLike, Str(u"a_%"))); }, "[S] LIKE 'a_%'",
       "${S} LIKE 'a?*'"},
      {"has", [] { return Cond(Cmp(Ex(Col(u"S")), tcoHas, Str(u"b"))); }, "[S] HAS 'b'", "${S} HAS 'b'"},
      {"exists", [] { return Cond(Cmp(nullptr, tcoExists)); }, " <unknown op> ", "Exists(1)"},
      {"and or",
       [] {
         std::vector<BoolPtr> a;
         a.push_back(Cmp(I(), tcoEqual, Int(u"1")));
         a.push_back(Cmp(I(), tcoGreater, Int(u"2"), true));
         std::vector<BoolPtr> b;
         b.push_back(Cmp(I(), tcoUnequal, Int(u"3")));
         std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
         terms.push_back(And(std::move(a)));
         terms.push_back(And(std::move(b)));
         return Or(std::move(terms));
       },
       "[I] = 1 AND NOT [I] > 2 OR [I] <> 3", "${I} = 1 AND NOT ${I} > 2 OR ${I} <> 3"},
      {"equal to a parameter", [] { return Cond(Cmp(I(), tcoEqual, Ex(Param(u"p", nullptr)))); }, "[I] = :p",
       "NOT ${I}"},
      {"unequal to a parameter", [] { return Cond(Cmp(Ex(Param(u"p", nullptr)), tcoUnequal, I())); },
       ":p <> [I]", "${I}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CondPtr cond = c.Build();
    EXPECT_EQ(U(cond->SqlText()), c.Sql);
    EXPECT_EQ(U(cond->EasyText()), c.Native);
  }
  // An ordering against a parameter has no native form.
  EXPECT_EQ(ErrorOf([] { Cond(Cmp(I(), tcoLess, Ex(Param(u"p", nullptr))))->EasyText(); }), 44);
  EXPECT_EQ(ErrorOf([] { Cond(Cmp(Ex(Param(u"p", nullptr)), tcoGreater, I()))->EasyText(); }), 44);
}

TEST_F(SearchConditionTest, PreparationFailures) {
  // Shared by the parameter cases and the typing checks below, so the variables a, b, s and e are
  // registered in one list.
  TZelSqlVariableList variables;
  struct Case {
    const char* Name;
    std::function<BoolPtr()> Build;
    int Code;
  };
  // A literal that does not fit the column's type and an operand of another type fail with
  // different codes; the codes are compared as they stand.
  const Case cases[] = {
      {"like on a number", [] { return Cmp(I(), tcoLike, Ex(Col(u"S"))); }, 44},
      {"has on a number", [] { return Cmp(Ex(Col(u"S")), tcoHas, I()); }, 44},
      {"like pattern of the column's type", [] { return Cmp(I(), tcoLike, Str(u"1%")); }, 46},
      {"not comparable", [] { return Cmp(I(), tcoEqual, Ex(Col(u"D"))); }, 44},
      {"lower bound not comparable", [] { return Between(I(), Ex(Col(u"D")), Int(u"9")); }, 44},
      {"literal of the column's type", [] { return Cmp(I(), tcoEqual, Str(u"abc")); }, 46},
      {"list literal of the column's type", [] { return In(I(), List({[] { return Str(u"x"); }})); }, 46},
      {"list element not comparable",
       [] { return In(I(), List({[] { return Int(u"1"); }, [] { return Ex(Col(u"D")); }})); }, 44},
      {"two untyped parameters",
       [&] { return Cmp(Ex(Param(u"a", &variables)), tcoEqual, Ex(Param(u"b", &variables))); }, 144},
      {"unknown column", [] { return Cmp(Ex(Col(u"Nope")), tcoIsNull); }, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BoolPtr f = c.Build();
    // Each factor is prepared with default options; the error code it throws is what the case
    // expects.
    EXPECT_EQ(ErrorOf([&] { f->Prepare(context_.get(), {}); }), c.Code);
  }
  // A parameter compared with a column takes the column's type.
  BoolPtr typed = Cmp(Ex(Col(u"S")), tcoEqual, Ex(Param(u"s", &variables)));
  // Preparing gives the parameter's variable the string type of column S.
  typed->Prepare(context_.get(), {});
  ASSERT_NE(variables.FindVariable(u"s")->DataType(), nullptr);
  EXPECT_EQ(variables.FindVariable(u"s")->DataType()->ColumnType(), ctString);
  // Compared with a computed operand, the parameter's variable takes its type.
  BoolPtr computed = Cmp(Ex(Col(u"I"), dboPlus, Int(u"1")), tcoEqual, Ex(Param(u"e", &variables)));
  computed->Prepare(context_.get(), {});
  ASSERT_NE(variables.FindVariable(u"e"), nullptr);
  // The variable takes the very type object of the left expression I + 1.
  EXPECT_EQ(variables.FindVariable(u"e")->DataType(), computed->ExpressionLeft()->DataType());
}

// A condition holds a full-text rank wherever a FULLTEXTRANK call stands in
// it: in an operand, inside parentheses, in an argument of another call,
// under NOT or OR. Other calls, the SQL ones and the procedural ones, are
// none.
TEST_F(SearchConditionTest, AFullTextRankIsFoundWhereverItsCallStands) {
  // Wraps a standard SQL function call with its arguments in a simple factor, so that it can stand
  // in an operand or inside another call.
  const auto sqlCall = [](TFunctionId Id, std::vector<ExprPtr> Args = {}) -> FactorPtr {
    auto call = std::make_unique<TSqlStdFunction>(Id);
    for (ExprPtr& a : Args) call->AddArgument(std::move(a));
    auto f = std::make_unique<TZelSimpleFactor>();
    f->SetSqlFunction(std::move(call));
    return f;
  };
  // FULLTEXTRANK(S, 'y'), built fresh for each case.
  const auto rank = [&] {
    return sqlCall(sftFullTextRank, List({[] { return Ex(Col(u"S")); }, [] { return Str(u"y"); }}));
  };
  const struct {
    const char* Name;
    std::function<CondPtr()> Build;
    bool Found;
  } cases[] = {
      {"rank = 1", [&] { return Cond(Cmp(Ex(rank()), tcoEqual, Int(u"1"))); }, true},
      {"I + rank > 1", [&] { return Cond(Cmp(Ex(Tm(Col(u"I")), dboPlus, Ex(rank())), tcoGreater, Int(u"1"))); }, true},
      {"(rank) = 1", [&] { return Cond(Cmp(Ex(Paren(Ex(rank()))), tcoEqual, Int(u"1"))); }, true},
      {"UPPER(rank) = 1",
       [&] {
         std::vector<ExprPtr> args;
         args.push_back(Ex(rank()));
         return Cond(Cmp(Ex(sqlCall(sftUpper, std::move(args))), tcoEqual, Int(u"1")));
       },
       true},
      {"NOT (rank = 1)", [&] { return Cond(Nested(Cond(Cmp(Ex(rank()), tcoEqual, Int(u"1"))), true)); }, true},
      {"I = 1 OR rank = 1",
       [&] {
         std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
         std::vector<BoolPtr> a, b;
         a.push_back(Cmp(I(), tcoEqual, Int(u"1")));
         b.push_back(Cmp(Ex(rank()), tcoEqual, Int(u"1")));
         terms.push_back(And(std::move(a)));
         terms.push_back(And(std::move(b)));
         return Or(std::move(terms));
       },
       true},
      {"UPPER(S) = 'x'",
       [&] {
         std::vector<ExprPtr> args;
         args.push_back(Ex(Col(u"S")));
         return Cond(Cmp(Ex(sqlCall(sftUpper, std::move(args))), tcoEqual, Str(u"x")));
       },
       false},
      {"procedural call",
       [&] {
         FactorPtr pos = Call(u"Pos", List({[] { return Str(u"b"); }, [] { return Str(u"abc"); }}));
         return Cond(Cmp(Ex(std::move(pos)), tcoEqual, Int(u"1")));
       },
       false},
      {"I = 1", [&] { return Cond(Cmp(I(), tcoEqual, Int(u"1"))); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CondPtr condition = c.Build();
    // HasFullText has to search operands, parentheses, call arguments, NOT and OR to give the
    // expected answers.
    EXPECT_EQ(zel::sql::HasFullText(*condition), c.Found);
  }
}

TEST_F(SearchConditionTest, ChainServices) {
  // The first term is I = 1 AND S CONTAINS 'x' AND I = 3; the second is the parenthesised
  // FULLTEXTRANK factor.
  auto build = [] {
    std::vector<BoolPtr> a;
    a.push_back(Cmp(I(), tcoEqual, Int(u"1")));
    a.push_back(Cmp(Ex(Col(u"S")), tcoContains, Str(u"x")));
    a.push_back(Cmp(I(), tcoEqual, Int(u"3")));
    std::vector<BoolPtr> b;
    b.push_back(Nested(Cond(Cmp(Ex(Col(u"S")), tcoFullTextRank, Str(u"y")))));
    std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
    terms.push_back(And(std::move(a)));
    terms.push_back(And(std::move(b)));
    return Or(std::move(terms));
  };
  CondPtr c = build();
  // The counter counts full-text factors passed so far and must be reset before each lookup. Index
  // 1 finds CONTAINS, 2 finds FULLTEXTRANK, and 3 finds nothing, leaving the count of all found at
  // 2.
  int counter = 0;
  TZelBooleanFactor* first = c->GetFullTextSearchCondition(1, counter);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ComparisonOperator(), tcoContains);
  counter = 0;
  TZelBooleanFactor* second = c->GetFullTextSearchCondition(2, counter);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ComparisonOperator(), tcoFullTextRank);
  counter = 0;
  EXPECT_EQ(c->GetFullTextSearchCondition(3, counter), nullptr);
  EXPECT_EQ(counter, 2);

  // Deleting a factor returns false while factors remain, and the term just closes up around the
  // gap.
  EXPECT_FALSE(c->DeleteFactor(first));
  EXPECT_EQ(U(c->SqlText()), "[I] = 1 AND [I] = 3 OR ([S] FULLTEXTRANK 'y')");
  // These two deletions remove I = 1 and then I = 3; the emptied first term disappears from the
  // text.
  EXPECT_FALSE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));
  EXPECT_FALSE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));
  EXPECT_EQ(U(c->SqlText()), "([S] FULLTEXTRANK 'y')");
  // Deleting the last remaining factor returns true.
  EXPECT_TRUE(c->DeleteFactor(c->BooleanTerm()->BooleanFactor()));

  // Both sides are parenthesised and joined by AND.
  CondPtr both = TZelSearchCondition::AppendFactor(Cond(Cmp(I(), tcoEqual, Int(u"1"))), build());
  EXPECT_EQ(U(both->SqlText()),
            "([I] = 1) AND ([I] = 1 AND [S] CONTAINS 'x' AND [I] = 3 OR ([S] FULLTEXTRANK 'y'))");
  // The clone prints the same text after the original is destroyed.
  CondPtr copy = both->Clone();
  both.reset();
  EXPECT_EQ(U(copy->SqlText()),
            "([I] = 1) AND ([I] = 1 AND [S] CONTAINS 'x' AND [I] = 3 OR ([S] FULLTEXTRANK 'y'))");
  CondPtr aliased = Cond(Between(Ex(Col(u"x.I")), Ex(Col(u"X.K")), Int(u"2")));
  // Both x.I and X.K become t, so the alias is matched regardless of case.
  aliased->ReplaceAlias(u"x", u"t");
  EXPECT_EQ(U(aliased->SqlText()), "[t.I] BETWEEN [t.K] AND 2");

  // Node first, then left, right, lower bound, list, nested condition.
  struct Kinds : TZelSyntaxNodeVisitor {
    // One letter per node visited, in visiting order; '.' marks a node of none of the five listed
    // kinds.
    std::string Seen;
    void PerformOperation(TZelSyntaxNode& Node) override {
      Seen += dynamic_cast<TZelSearchCondition*>(&Node) ? 'C'
              : dynamic_cast<TZelBooleanTerm*>(&Node)   ? 'A'
              : dynamic_cast<TZelBooleanFactor*>(&Node) ? 'B'
              : dynamic_cast<TZelExpression*>(&Node)    ? 'E'
              : dynamic_cast<TZelSqlValueSet*>(&Node)   ? 'V'
                                                        : '.';
    }
  } kinds;
  CondPtr walk = Cond(Between(I(), Int(u"1"), Int(u"2")));
  walk->TraverseDepthFirst(kinds);
  // For BETWEEN: condition, term and factor, then the left operand, the lower bound and the upper
  // bound, each followed by two nodes of other kinds.
  EXPECT_EQ(kinds.Seen, "CABE..E..E..");
}

TEST_F(SearchConditionTest, OperatorTables) {
  EXPECT_EQ(NegatedComparisonOperator(tcoLess), tcoGreaterOrEqual);
  EXPECT_EQ(NegatedComparisonOperator(tcoIsNull), tcoIsNotNull);
  // LIKE has no negated operator and IN has no mirror: both give tcoNone.
  EXPECT_EQ(NegatedComparisonOperator(tcoLike), tcoNone);
  EXPECT_EQ(MirroredComparisonOperator(tcoLess), tcoGreater);
  EXPECT_EQ(MirroredComparisonOperator(tcoEqualNull), tcoEqualNull);
  EXPECT_EQ(MirroredComparisonOperator(tcoIn), tcoNone);
  EXPECT_EQ(ComparisonOperatorSqlText(tcoIsNull), u"IS NULL");
  // The plain operator text has no word for IS NULL; only the SQL table does.
  EXPECT_EQ(ComparisonOperatorText(tcoIsNull), u"<unknown op>");
  // Masked with 127.
  EXPECT_EQ(ComparisonOperatorSqlText(TZelComparisonOperator(128 + tcoGreater)), u">");
}

}  // namespace

#include <pthread.h>

namespace {

using namespace exprtest;

using smallstack::OnSmallStack;


// Levels of 1 + -1 * (...) around a column, six nested nodes each, under as
// many negated groups: 1,500 nested expression nodes and 250 nested
// conditions. (Under the sanitizers 300 levels fit in 1 MiB, 500 do not.)
constexpr int kLevels = 250;

ExprPtr DeepExpression() {
  ExprPtr e = Ex(Col(u"I"));
  for (int i = 0; i < kLevels; ++i)
    e = Ex(Lit(u"1", ctInteger), dboPlus,
           Ex(Tm(Signed(Lit(u"1", ctInteger), sfsMinus), dboMultiply, Tm(Paren(std::move(e))))));
  return e;
}

// The 250 NOTs are an even number, so the condition's truth is that of the comparison.
CondPtr DeepCondition() {
  CondPtr c = Cond(Cmp(DeepExpression(), tcoGreater, Ex(Lit(u"0", ctInteger))));
  for (int i = 0; i < kLevels; ++i) c = Cond(Nested(std::move(c), true));
  return c;
}

class DeepTreeTest : public ExpressionTest {};

TEST_F(DeepTreeTest, EveryRecursiveOperationFitsASmallStack) {
  // Every recursive service below runs inside OnSmallStack, so deep recursion in any one of them
  // shows up as a failure of this test.
  OnSmallStack([this] {
    struct Counter : TZelSyntaxNodeVisitor {
      int Nodes = 0;
      void PerformOperation(TZelSyntaxNode&) override { ++Nodes; }
    } counter;
    CondPtr c = DeepCondition();
    c->Prepare(context_.get(), {});
    TZelRltnIdxSet relations;
    TZelTruthValue value = tvUnknown;
    c->DoEvaluate(relations, value);
    EXPECT_EQ(value, tvTrue);
    const String sql = c->SqlText();
    const String native = c->EasyText();
    EXPECT_FALSE(sql.empty());
    CondPtr copy = c->Clone();
    c->ReplaceAlias(u"x", u"t");
    c->TraverseDepthFirst(counter);
    // Each level adds six expression nodes, so a complete walk must visit more than 6 × 250 nodes.
    EXPECT_GT(counter.Nodes, 6 * kLevels);
    // Follows the NOT chain of the copy down to the innermost comparison, whose left operand is
    // the deep expression.
    auto* left = copy->BooleanTerm()->BooleanFactor();
    while (left->SearchCondition() != nullptr) left = left->SearchCondition()->BooleanTerm()->BooleanFactor();
    EXPECT_TRUE(left->ExpressionLeft()->IsSyntacticallyEqual(*left->ExpressionLeft()->Clone()));
    EXPECT_EQ(left->ExpressionLeft()->InvolvedTables(), u"");
    EXPECT_FALSE(left->ExpressionLeft()->IsAggregated());
    left->ExpressionLeft()->CalcAggregations();
    left->ExpressionLeft()->ResetAggregations();
    EXPECT_FALSE(left->ExpressionLeft()->VrcText().empty());
    int fullText = 0;
    EXPECT_EQ(copy->GetFullTextSearchCondition(1, fullText), nullptr);
    left->ExpressionLeft()->ConvertColumnsToOuterRefs();
    EXPECT_FALSE(left->ExpressionLeft()->IsConstant());
    // The even number of NOTs cancels out, leaving the comparison, whose text starts with the
    // outermost "1 + ".
    copy->Optimize();
    // An even number of negations cancels out.
    EXPECT_EQ(copy->SqlText().substr(0, 4), u"1 + ");
  });
}

}  // namespace
