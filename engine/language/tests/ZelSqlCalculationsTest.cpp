// The SQL calculation and condition on real tables: preparing, evaluating
// and their errors, index choice over real indexes, index ranges that give
// exactly what a full scan gives, record buffers of the stored table, and
// two sessions filtering at once (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/tests/SqlCalculationsSupport.h"

namespace sqlcalctest {
namespace {

// Counts the records a filter is asked about: the records an accessor reads.
class CountingCondition : public TZelCondition {
 public:
  explicit CountingCondition(TZelCondition& AInner) : TZelCondition(AInner.Source()), FInner(AInner) {}
  TZelExpressionSyntax GetSyntax() const override { return FInner.Syntax(); }
  std::unique_ptr<TZelCondition> Clone() const override { return FInner.Clone(); }
  void Prepare(const TZelRltnIdxSet& A, TZelRltnIdx P, TZelPrepareOptions O) override { FInner.Prepare(A, P, O); }
  void Unprepare() override { FInner.Unprepare(); }
  bool Evaluate(TZelRltnIdxSet& R) override { return FInner.Evaluate(R); }
  bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) override {
    ++Reads;
    return FInner.Evaluate(RltnIdx, RecBuffer);
  }
  int FindBestIndexAndBounds(TZelRltnIdx R, TZelLongIndexInfo& L, TZelLongIndexInfo& U) override {
    return FInner.FindBestIndexAndBounds(R, L, U);
  }
  int Reads = 0;

 private:
  TZelCondition& FInner;
};

// ---- preparing, evaluating, errors ----------------------------------------------------------

TEST_F(SqlCalcTest, EvaluatesOverTheCurrentRecordAndARecordBuffer) {
  Append(kT, {u"5", u"1", u"abc"});
  Append(kT, {u"7", u"2", u"xyz"});
  auto c = Condition(u"I > 6 AND S LIKE 'x%'");
  ASSERT_EQ(Acc(kT).First(), 0);
  TZelRltnIdxSet decided{};
  EXPECT_FALSE(c->Evaluate(decided));
  EXPECT_TRUE(RltnIdxInSet(decided, kT));
  ASSERT_EQ(Acc(kT).Next(), 0);
  EXPECT_TRUE(c->Evaluate());
  // A record buffer stands in for the current record; the accessor's own
  // is back afterwards.
  std::vector<uint8_t> other(size_t(T().GetRecordSize()), 0);
  T().SetInt32(other.data(), 1, 1, false);
  uint8_t* own = Acc(kT).RecordPtr();
  EXPECT_FALSE(c->Evaluate(kT, other.data()));
  EXPECT_EQ(Acc(kT).RecordPtr(), own);
  EXPECT_TRUE(c->Evaluate());

  // A copy evaluates on its own; the copy of an unprepared one needs its
  // own preparation.
  auto copy = c->Clone();
  EXPECT_TRUE(copy->Evaluate());
  c->Unprepare();
  EXPECT_EQ(ErrorOf([&] { c->Evaluate(); }), err::kInvalidSearchCondition);
  EXPECT_TRUE(copy->Evaluate());

  // An empty source is true and decides with no relation.
  TZelSqlCondition empty(String(), Context(), Environment());
  empty.Prepare(TZelPrepareOptions());
  SingleRltnIdxSet(kT, decided);
  EXPECT_TRUE(empty.Evaluate(decided));
  EXPECT_TRUE(IsEmptyRltnIdxSet(decided));
}

TEST_F(SqlCalcTest, AnUnpreparedConditionIsError7) {
  TZelSqlCondition c(u"I = 1", Context(), Environment());
  try {
    c.Evaluate();
    FAIL() << "an unprepared condition evaluated";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kInvalidSearchCondition);
    EXPECT_NE(e.Message().find(u"I = 1"), String::npos) << os::StringToUtf8(e.Message());
  }
}

// Syntax errors become error 25 with the parser's message, the tree freed;
// text after the condition is one of them.
TEST_F(SqlCalcTest, SyntaxErrorsAreError25WithTheParsersMessage) {
  for (const char16_t* text : {u"KOD = 1 ORR KOD = 2", u"I = 1 ORR I = 2", u"I = (1", u"I = 1 )", u"I = 1 AND"}) {
    SCOPED_TRACE(os::StringToUtf8(text));
    TSqlParser parser;
    parser.SetStatementText(text);
    String parserMessage;
    try {
      parser.ParseCondition(catalog_.get());
      parser.ParseEnd();
    } catch (const ESqlParser& e) {
      parserMessage = e.Message();
    }
    ASSERT_FALSE(parserMessage.empty());
    auto c = std::make_unique<TZelSqlCondition>(text, Context(), Environment());
    try {
      c->Prepare(TZelPrepareOptions());
      FAIL() << "prepared";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), err::kExpressionSyntax);
      EXPECT_EQ(e.Message(), parserMessage);
    }
    EXPECT_EQ(c->SearchCondition(), nullptr);
  }
  // An unknown column is no syntax error: the tree's own error passes.
  auto c = std::make_unique<TZelSqlCondition>(u"Nope = 1", Context(), Environment());
  EXPECT_EQ(ErrorOf([&] { c->Prepare(TZelPrepareOptions()); }), err::kUnknownIdentifier);
}

TEST_F(SqlCalcTest, CalculationPreparesCalculatesAndConverts) {
  Append(kT, {u"6", u"7"});
  ASSERT_EQ(Acc(kT).First(), 0);
  TZelSqlCalculation calc(u"I * J + 1", Context(), Environment());
  calc.Prepare(kT, TZelPrepareOptions());
  ASSERT_NE(calc.ResultType(), nullptr);
  EXPECT_TRUE(RltnIdxInSet(calc.UsedRelations(), kT));
  {
    TZelValueGuard v(calc.ResultType());
    calc.Calculate(v.Value);
    EXPECT_EQ(calc.ResultType()->GetInteger(v.Value), 43);
  }
  // A forced result type takes the value converted.
  const TZelDataType* real = TZelDataType::GetDataType(ctFloat, true, 6);
  calc.ForceResultType(real);
  {
    TZelValueGuard v(real);
    calc.Calculate(v.Value);
    EXPECT_EQ(real->GetDouble(v.Value), 43.0);
  }
  // Text after the expression is refused.
  TZelSqlCalculation trailing(u"I * J K", Context(), Environment());
  EXPECT_NE(ErrorOf([&] { trailing.Prepare(kT, TZelPrepareOptions()); }), 0);
  calc.Unprepare();
  TZelValueGuard v(real);
  EXPECT_EQ(ErrorOf([&] { calc.Calculate(v.Value); }), err::kInvalidSearchCondition);
}

TEST_F(SqlCalcTest, SamenessOfCalculations) {
  struct Case {
    const char16_t* A;
    const char16_t* B;
    bool Same;
  } cases[] = {
      {u"UPPER(S)", u"UPPER(S)", true},
      {u"UPPER(S)", u"upper( S )", true},
      {u"UPPER(S)", u"LOWER(S)", false},
      {u"I + 1", u"I + 2", false},
      {u"I + 1", u"I - 1", false},
      {u"I", u"J", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.A) + " / " + os::StringToUtf8(c.B));
    TZelSqlCalculation a(c.A, Context(), Environment());
    TZelSqlCalculation b(c.B, Context(), Environment());
    EXPECT_EQ(a.IsSame(b), c.Same) << "both unprepared";
    a.Prepare(kT, TZelPrepareOptions());
    EXPECT_EQ(a.IsSame(b), c.Same) << "one prepared";
    b.Prepare(kT, TZelPrepareOptions());
    EXPECT_EQ(b.IsSame(a), c.Same) << "both prepared";
  }
  TZelSqlCalculation a(u"I", Context(), Environment());
  tabletest::FakeCalculation procedural(tesVelmoPL, u"I");
  EXPECT_FALSE(a.IsSame(procedural));
}

// A calculated index made of an SQL calculation serves an order by the same
// expression and not one by another function.
TEST_F(SqlCalcTest, CalculatedIndexServesTheSameExpressionOnly) {
  Append(kT, {u"1", u"1", u"b"});
  Append(kT, {u"2", u"2", u"A"});
  const int16_t no = T().CreateIndex(u"ByUpper", u"(UPPER(S))", false, 0, nullptr);
  ASSERT_GE(no, 0) << session_->Error();
  bool reverse = false;
  EXPECT_EQ(T().FindIndex(u"(UPPER(S))", TZelIndexFindOptions{}, reverse), no);
  EXPECT_LT(T().FindIndex(u"(LOWER(S))", TZelIndexFindOptions{}, reverse), 0);
  EXPECT_LT(T().FindIndex(u"(UPPER(H))", TZelIndexFindOptions{}, reverse), 0);
}

// ---- the stored table's record buffers -------------------------------------------------------

TEST_F(SqlCalcTest, CheckConstraintAndCalculatedColumnOnWrite) {
  CloseCatalog();
  {
    auto made = session_->NewTable(Path("items.zelt"));
    made->SetLevel(6);
    // The factories of a catalog of its own make the check for the new file.
    TZelCatalog scratch(&session_->services);
    SqlLanguage language(session_->services, scratch);
    ASSERT_EQ(made->AddColumn(u"Qty", ctInteger, 0, kColNullable, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Price", ctInteger, 0, 0, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Total", ctInteger, 0, kColNullable | kColCalcOnWrite | kColCalcOnAppend, u"",
                              u"Qty * Price"),
              0)
        << session_->Error();
    TZelNamedDefs checks, none;
    checks.Add(std::make_unique<TZelCheckDef>(u"positive", session_->services.CreateCondition(tesVelmoSQL, u"Qty > 0")));
    ASSERT_EQ(made->NewFile(&session_->fs, checks, none, none), 0) << session_->Error();
    made->Close();
  }
  OpenCatalog();
  const TZelRltnIdx items = catalog_->OpenTable(Path("items"), String(), 15, true, false, false);
  ASSERT_GT(items, 0) << session_->Error();
  TZelAccessor& a = Acc(items);
  ASSERT_EQ(a.Append(), 0);
  a.WriteInt32(1, 3, false);
  a.WriteInt32(2, 7, false);
  ASSERT_EQ(a.Post(), 0) << session_->Error();
  int32_t total = 0;
  catalog_->GetRelation(items)->GetInt32(a.RecordPtr(), 3, total);
  EXPECT_EQ(total, 21);
  ASSERT_EQ(a.Append(), 0);
  a.WriteInt32(1, 0, false);
  a.WriteInt32(2, 7, false);
  EXPECT_NE(a.Post(), 0);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kConstraintViolation) << session_->Error();
  a.Cancel();
  EXPECT_EQ(catalog_->GetRelation(items)->GetRecordCount(), 1);
}

TEST_F(SqlCalcTest, TheAccessorsBufferIsRestoredWhenAnEvaluationThrows) {
  Append(kT, {u"0", u"1"});
  ASSERT_EQ(Acc(kT).First(), 0);
  auto c = Condition(u"J / I > 1");
  std::vector<uint8_t> other(size_t(T().GetRecordSize()), 0);
  T().SetInt32(other.data(), 1, 0, false);
  T().SetInt32(other.data(), 2, 5, false);
  uint8_t* own = Acc(kT).RecordPtr();
  EXPECT_ANY_THROW(c->Evaluate(kT, other.data()));
  EXPECT_EQ(Acc(kT).RecordPtr(), own);
  TZelSqlCalculation calc(u"J / I", Context(), Environment());
  calc.Prepare(kT, TZelPrepareOptions());
  TZelValueGuard v(calc.ResultType());
  EXPECT_ANY_THROW(calc.Calculate(kT, other.data(), v.Value));
  EXPECT_EQ(Acc(kT).RecordPtr(), own);
}

// ---- index choice -------------------------------------------------------------------------------

class IndexChoice : public SqlCalcTest {
 protected:
  // The index texts made, in order; answers the chosen index's position
  // among them, "temp" for a temporary index (its text in Temp), -1 none.
  std::string Choose(const String& Text, const std::vector<String>& Indexes, bool Auto, bool& Reverse, String& Temp) {
    std::vector<int16_t> slots;
    for (size_t i = 0; i < Indexes.size(); ++i) {
      const int16_t no = T().CreateIndex(u"X" + os::IntToStr(int(i)), Indexes[i], false, 0, nullptr);
      EXPECT_GE(no, 0) << session_->Error();
      slots.push_back(no);
    }
    session_->services.SetAutoCreateIndexes(Auto);
    auto c = Condition(Text);
    TZelTableRatings ratings(1);
    ratings[0].RltnIdx = kT;
    TZelSqlCondition::CalculateFieldRatings(*c->SearchCondition(), Context(), ratings);
    const int chosen = TZelSqlCondition::FindBestIndex(T(), ratings[0].FieldRatings, Reverse);
    std::string answer = "-1";
    for (size_t i = 0; i < slots.size(); ++i)
      if (slots[i] == chosen) answer = std::to_string(i);
    if (chosen >= 0 && answer == "-1") {
      answer = "temp";
      Temp = T().GetIndexSpecification(TZelIndexNo(chosen), true, false, 0, false);
    }
    for (int no = T().GetLastIndexNo(); no >= 0; --no)
      if (T().GetIndexFile(TZelIndexNo(no))) EXPECT_EQ(T().DeleteIndexFile(TZelIndexNo(no)), 0) << session_->Error();
    return answer;
  }
};

TEST_F(IndexChoice, TableOfCases) {
  struct Case {
    const char16_t* Condition;
    std::vector<String> Indexes;
    std::string Chosen;
    bool Reverse = false;
    bool Auto = false;
    const char16_t* Temp = u"";
  } cases[] = {
      {u"I = 5", {u"I,J", u"J"}, "0"},                         // 400 beats 200
      {u"I = 5 AND J = 6", {u"J,I"}, "0"},                     // 400 + 200 beats 300
      {u"I > 5", {u"-I"}, "0", true},                          // 100, read reversed
      {u"S LIKE '%abc'", {u"S"}, "-1"},                        // no prefix
      {u"S LIKE 'abc%'", {u"S"}, "0"},                         // 3
      {u"S LIKE 'abc%'", {u"I", u"S"}, "1"},                   //
      {u"I > 5 AND J = 1", {u"I"}, "-1"},                      // 100 against 225
      {u"J = 3", {u"I"}, "-1"},                                // nothing rated on I
      {u"I = 5", {u"I", u"I,J"}, "0"},                         // a tie keeps the lower number
      {u"I = 5", {u"I,J", u"I"}, "0"},                         //
      {u"I = 5 AND J = 6", {u"I", u"I,J"}, "1"},               // 600 beats 400
      {u"I = 1 AND J = 2", {u"I,-J"}, "-1"},                   // a descending second level scores 0
      {u"I = 1 AND J = 2", {u"-I,-J"}, "0", true},             // both descending: read reversed
      {u"I = 1 AND J = 2", {u"-I,J"}, "0", true},              //
      {u"J = 3", {u"I"}, "temp", false, true, u"J"},            // the ideal key as temporary index
      {u"I = 5 AND J > 3", {}, "temp", false, true, u"I, J"},   // two levels, the better first
      {u"M = 'x' AND I = 1", {}, "temp", false, true, u"I"},    // a memo cannot be a level
      {u"I = 5", {u"I,J"}, "0", false, true},                  // an index that serves is no reason for a new one
      {u"S LIKE :p", {u"S"}, "0"},                             // a parameter as pattern
      {u"I BETWEEN 2 AND 5", {u"J", u"I"}, "1"},               // closed range 3
      {u"NOT I < 5", {u"I"}, "0"},                             // as I >= 5
      {u"NOT I = 5", {u"I"}, "-1"},                            // as I <> 5
      {u"NOT I BETWEEN 2 AND 5", {u"I"}, "-1"},                //
      {u"NOT S LIKE 'a%'", {u"S"}, "-1"},                      //
      {u"5 < I", {u"I"}, "0"},                                 // mirrored
      {u"I IS NULL", {u"I"}, "-1"},                            //
      {u"I IN (1, 2)", {u"I"}, "-1"},                          //
      {u"I = 1 OR J = 2", {u"I", u"J"}, "-1"},                 // OR at the top
      {u"(I = 1 OR J = 2) AND S = 'x'", {u"I", u"S"}, "1"},    // a parenthesised OR gives nothing
      {u"(I = 1 AND J = 2) AND S > 'x'", {u"S", u"I"}, "1"},   // a parenthesised AND is rated
      {u"NOT (I = 1 AND J = 2)", {u"I"}, "-1"},                // a negated one is not
      {u"I = J", {u"I", u"J"}, "-1"},                          // two columns of one record
      {u"I = K", {u"I"}, "0"},                                 // joined: the other relation's record
      {u"I = K AND I = 4 AND J = 1", {u"I,J"}, "0"},           // de-duplicated across relations
      {u"I + 0 = 5", {u"I"}, "-1"},                            // no lone column
      {u"-I = 5", {u"I"}, "-1"},                               //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Condition));
    bool reverse = !c.Reverse;
    String temp;
    if (String(c.Condition).find(u":p") != String::npos) {
      // A parameter needs a statement's variables: rated as such.
      TZelSqlVariableList variables;
      const int16_t no = T().CreateIndex(u"X0", u"S", false, 0, nullptr);
      auto cond = ParamCondition(c.Condition, variables);
      TZelTableRatings ratings(1);
      ratings[0].RltnIdx = kT;
      TZelSqlCondition::CalculateFieldRatings(*cond->SearchCondition(), Context(), ratings);
      ASSERT_EQ(ratings[0].FieldRatings.size(), 1u);
      EXPECT_EQ(ratings[0].FieldRatings[0].Rating, 3);
      EXPECT_EQ(TZelSqlCondition::FindBestIndex(T(), ratings[0].FieldRatings, reverse), no);
      EXPECT_EQ(T().DeleteIndexFile(TZelIndexNo(no)), 0);
      continue;
    }
    EXPECT_EQ(Choose(c.Condition, c.Indexes, c.Auto, reverse, temp), c.Chosen);
    EXPECT_EQ(reverse, c.Reverse);
    EXPECT_EQ(os::StringToUtf8(temp), os::StringToUtf8(c.Temp));
  }
}

// De-duplication keeps the better rating of a column (the later one on a
// tie) with its own bounds; comparisons with different joined relations
// are separate entries until then.
TEST_F(IndexChoice, RatingsAndDeduplication) {
  auto c = Condition(u"I > K AND J = 2 AND I > 5 AND I < 9 AND J >= 1");
  TZelTableRatings ratings(2);
  ratings[0].RltnIdx = kT;
  ratings[1].RltnIdx = kU;
  TZelSqlCondition::CalculateFieldRatings(*c->SearchCondition(), Context(), ratings);
  auto& r = ratings[0].FieldRatings;
  // I joined with u (1), J (4, the ">=" dropped), I constant (">" then "<"
  // close it: 3).
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].FieldNo, 1);
  EXPECT_EQ(r[0].JoinedRltnIdx, kU);
  EXPECT_EQ(r[0].Rating, 1);
  ASSERT_TRUE(r[0].LowerBound);
  EXPECT_FALSE(r[0].UpperBound);
  EXPECT_EQ(os::StringToUtf8(r[0].LowerBound->SqlText()), "[K]");
  EXPECT_EQ(r[1].FieldNo, 2);
  EXPECT_EQ(r[1].Rating, 4);
  EXPECT_EQ(r[2].FieldNo, 1);
  EXPECT_EQ(r[2].JoinedRltnIdx, 0);
  EXPECT_EQ(r[2].Rating, 3);
  ASSERT_TRUE(r[2].LowerBound && r[2].UpperBound);
  EXPECT_EQ(os::StringToUtf8(r[2].UpperBound->SqlText()), "9");
  // The mirrored side of the join went to u's row.
  ASSERT_EQ(ratings[1].FieldRatings.size(), 1u);
  EXPECT_EQ(ratings[1].FieldRatings[0].Rating, 1);
  EXPECT_EQ(os::StringToUtf8(ratings[1].FieldRatings[0].UpperBound->SqlText()), "[I]");

  bool reverse = false;
  session_->services.SetAutoCreateIndexes(false);
  EXPECT_EQ(TZelSqlCondition::FindBestIndex(T(), r, reverse), -1);
  // Sorted, the discarded entry last.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].FieldNo, 2);
  EXPECT_EQ(r[1].FieldNo, 1);
  EXPECT_EQ(r[1].JoinedRltnIdx, 0);
  EXPECT_EQ(os::StringToUtf8(r[1].LowerBound->SqlText()), "5");
  EXPECT_EQ(r[2].FieldNo, 0);
  EXPECT_FALSE(r[2].LowerBound || r[2].UpperBound);
}

// ---- ranges equal full scans ----------------------------------------------------------------------

class Ranges : public SqlCalcTest {
 protected:
  void SetUp() override {
    SqlCalcTest::SetUp();
    const char16_t* words[] = {u"ab%c", u"abc", u"Abd", u"ab_x", u"ő", u"Ő", u"öz", u"o", u"p", u"ab", u"b", u"áb"};
    for (int i = 1; i <= 240; ++i) {
      const String w = words[i % 12];
      Append(kT, {i % 17 == 0 ? String() : os::IntToStr(i % 20), os::IntToStr(i), i % 13 == 0 ? String() : w,
                  i % 13 == 0 ? String() : w, u"1.5"});
    }
    Append(kU, {u"4"});
    ASSERT_EQ(Acc(kU).First(), 0);
    ASSERT_GE(T().CreateIndex(u"ByI", u"I", false, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(T().CreateIndex(u"ByJDesc", u"-J", false, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(T().CreateIndex(u"ByS", u"S", false, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(T().CreateIndex(u"ByH", u"H", false, 0, nullptr), 0) << session_->Error();
  }

  // The records the condition accepts in a full scan, and through
  // SetBestAccess; the reads of the second; whether an index was taken.
  // Narrow: an index range that must read fewer records than the table has.
  void Compare(TZelCondition& Condition, bool Narrow = true) {
    std::vector<int32_t> full;
    TZelAccessor scan(&T(), u"scan");
    int total = 0;
    for (int16_t r = scan.First(); r == 0; r = scan.Next(), ++total)
      if (Condition.Evaluate(kT, scan.RecordPtr())) full.push_back(scan.RecordNo());
    TZelAccessor ranged(&T(), u"ranged");
    CountingCondition counting(Condition);
    const bool indexed = ranged.SetBestAccess(counting);
    std::vector<int32_t> seen;
    for (int16_t r = ranged.First(); r == 0; r = ranged.Next())
      if (counting.Evaluate(kT, ranged.RecordPtr())) seen.push_back(ranged.RecordNo());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, full);
    if (indexed && Narrow) EXPECT_LT(counting.Reads, total) << "an index range reads fewer records";
    Indexed = indexed;
  }
  bool Indexed = false;
};

TEST_F(Ranges, ConditionsGiveWhatAFullScanGives) {
  struct Case {
    const char16_t* Condition;
    bool Indexed;
  } cases[] = {
      {u"I = 3", true},
      {u"I > 15", true},
      {u"I >= 15", true},
      {u"I < 2", true},
      {u"I >= 5 AND I < 9", true},
      {u"I > 5 AND I <= 9", true},
      {u"I BETWEEN 4 AND 6", true},
      {u"I = 3.5", true},
      {u"I > 3.5 AND I < 5.5", true},
      {u"I <= -3.5", true},
      {u"I = K", true},
      {u"I = NULL", true},
      {u"I IS NULL", false},
      {u"S LIKE 'ab%'", true},
      {u"S LIKE 'ab!%%' ESCAPE '!'", true},
      {u"S LIKE 'ab!_%' ESCAPE '!'", true},
      // A joker as the escape character: the matcher reads "%%" as a joker
      // before an escape, which no prefix bound can follow; a full scan.
      {u"S LIKE 'a%%' ESCAPE '%'", false},
      {u"S LIKE 'ab%%' ESCAPE '%'", false},
      {u"S LIKE 'ab__x' ESCAPE '_'", false},
      {u"S LIKE 'A%'", true},
      {u"S = 'abc'", true},
      {u"S > 'ab' AND S < 'b'", true},
      // A LIKE under a language's collation takes no range (see the
      // Hungarian digraphs below).
      {u"H LIKE 'ab%'", false},
      {u"H LIKE 'ő%'", false},
      {u"H LIKE 'o%'", false},
      {u"H = 'Ő'", true},
      {u"H >= 'o' AND H < 'p'", true},
      {u"J > 200", true},
      {u"J BETWEEN 10 AND 20", true},
      {u"J < 5", true},
      {u"J = 100 AND I = 0", true},
      // Bounds an integer column cannot hold: read in natural order.
      {u"I < 1e30", false},
      {u"I > -1e30 AND I = 1e30", false},
      {u"J BETWEEN 1 AND 1e12", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Condition));
    auto condition = Condition(c.Condition);
    Compare(*condition);
    EXPECT_EQ(Indexed, c.Indexed);
  }
}

// A literal the column's type cannot hold exactly (a letter its code page
// lacks, more characters than the column) compares as the text it is: it
// matches no stored value that differs from it (the rows whose letters the
// code page turned into "?" among them), in a full scan and through an
// index alike.
TEST_F(Ranges, ALiteralTheColumnCannotHoldMatchesOnlyItself) {
  const String twenty(20, u'x');
  Append(kT, {u"1", u"1001", u"?", u"?", u"1.5"});
  Append(kT, {u"1", u"1002", twenty, twenty, u"1.5"});
  struct Case {
    String Condition;
    int Rows;
  } cases[] = {
      {u"S = 'À'", 0},
      {u"S = 'aÀ'", 0},
      {u"'À' = S", 0},
      {u"S = '" + twenty + u"'", 1},
      {u"S = '" + twenty + u"y'", 0},
      {u"H = '" + twenty + u"y'", 0},
      {u"S IN ('À', '" + twenty + u"y')", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Condition));
    auto condition = Condition(c.Condition);
    TZelAccessor scan(&T(), u"scan");
    int rows = 0;
    for (int16_t r = scan.First(); r == 0; r = scan.Next()) rows += condition->Evaluate(kT, scan.RecordPtr());
    EXPECT_EQ(rows, c.Rows);
    Compare(*condition, false);
  }
}

// An index chosen for a descending first level is read backwards, as the
// choice reports: the records come in the column's ascending order, and the
// range still gives what the full scan gives.
TEST_F(Ranges, ADescendingIndexIsReadBackwards) {
  for (const char16_t* text : {u"J > 200", u"J BETWEEN 10 AND 20", u"J < 5"}) {
    SCOPED_TRACE(os::StringToUtf8(text));
    auto condition = Condition(text);
    Compare(*condition);
    ASSERT_TRUE(Indexed);
    TZelAccessor ranged(&T(), u"ranged");
    ASSERT_TRUE(ranged.SetBestAccess(*condition));
    EXPECT_TRUE(ranged.Reverse());
    std::vector<int32_t> order;
    for (int16_t r = ranged.First(); r == 0; r = ranged.Next())
      if (condition->Evaluate(kT, ranged.RecordPtr())) order.push_back(ranged.RecordNo());
    ASSERT_FALSE(order.empty());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

TEST_F(Ranges, Parameters) {
  TZelSqlVariableList variables;
  auto equal = ParamCondition(u"I = :p", variables);
  for (int64_t p : {3, 0, 19}) {
    SCOPED_TRACE(p);
    SetInt(variables, u"p", p);
    Compare(*equal);
    EXPECT_TRUE(Indexed);
  }
  auto like = ParamCondition(u"S LIKE :q ESCAPE '!'", variables);
  for (const char16_t* q : {u"ab%", u"ab!%%", u"ab!_%", u"%c", u"Ab%"}) {
    SCOPED_TRACE(os::StringToUtf8(q));
    SetText(variables, u"q", q);
    // A pattern in a parameter is rated before its value is known: one
    // that begins with a joker ranges over the whole index.
    Compare(*like, q[0] != u'%');
    EXPECT_TRUE(Indexed);
  }
}

// A strict bound on a whole-number column leaves the bound's own value
// outside the range: the walk does not step onto its entries only for the
// condition to turn them away (ascending and descending indexes, a
// parameter, and bounds at the ends of the column's numbers, which have no
// neighbour inside it).
TEST_F(Ranges, AStrictWholeNumberBoundKeepsItsValueOutOfTheRange) {
  TZelSqlVariableList variables;
  auto below = ParamCondition(u"I < :p", variables);
  SetInt(variables, u"p", 7);
  struct Case {
    const char16_t* Column;
    const char16_t* Condition;
    TZelCondition* Prepared;
  } cases[] = {
      {u"I", u"I < 5", nullptr},          {u"I", u"I > 15", nullptr},
      {u"I", u"I > 5 AND I < 9", nullptr}, {u"I", u"6 > I", nullptr},
      {u"J", u"J < 5", nullptr},          {u"J", u"J > 200", nullptr},
      {u"J", u"J > 10 AND J < 20", nullptr}, {u"I", u"I < :p", below.get()},
      {u"I", u"I < -2147483648", nullptr}, {u"I", u"I > 2147483647", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Condition));
    std::unique_ptr<TZelSqlCondition> own = c.Prepared ? nullptr : Condition(c.Condition);
    TZelCondition& condition = c.Prepared ? *c.Prepared : *own;
    Compare(condition);
    auto isNull = Condition(String(c.Column) + u" IS NULL");
    TZelAccessor ranged(&T(), u"ranged");
    if (!ranged.SetBestAccess(condition)) continue;
    for (int16_t r = ranged.First(); r == 0; r = ranged.Next())
      EXPECT_TRUE(isNull->Evaluate(kT, ranged.RecordPtr()) || condition.Evaluate(kT, ranged.RecordPtr()))
          << "record " << ranged.RecordNo() << " lies outside the strict bound";
  }
}

// Random AND chains (and some ORs) over a table with nulls in every
// column and multi-level indexes: whatever index is taken, the range gives
// what the full scan gives.
TEST_F(Ranges, RandomConditionsMatchTheFullScan) {
  for (int i = 0; i < 60; ++i)
    Append(kT, {i % 3 == 0 ? String() : os::IntToStr(i % 7), i % 4 == 0 ? String() : os::IntToStr(i % 5 - 2),
                i % 5 == 0 ? String() : String(i % 2 ? u"ab" : u"b")});
  // Only multi-level indexes, so that unrated later levels (and their
  // nulls) lie inside the ranges.
  for (int no = T().GetLastIndexNo(); no >= 0; --no)
    if (T().GetIndexFile(TZelIndexNo(no))) ASSERT_EQ(T().DeleteIndexFile(TZelIndexNo(no)), 0) << session_->Error();
  for (const char16_t* spec : {u"I,J", u"J,-I", u"-I,S", u"S,J", u"-S,I"})
    ASSERT_GE(T().CreateIndex(String(u"R") + spec[0] + spec[1], spec, false, 0, nullptr), 0) << session_->Error();
  const char16_t* columns[] = {u"I", u"J"};
  const char16_t* ops[] = {u"=", u"<", u"<=", u">", u">=", u"<>"};
  const char16_t* texts[] = {u"S LIKE 'a%'", u"S LIKE 'b%'", u"S = 'ab'", u"S > 'a'", u"S < 'b'", u"S >= 'b'"};
  std::mt19937 random(37);
  auto atom = [&]() -> String {
    const int kind = int(random() % 8);
    if (kind == 0) return texts[random() % 6];
    const String column = columns[random() % 2];
    String value = os::IntToStr(int(random() % 9) - 3);
    if (random() % 4 == 0) value += random() % 2 ? u".5" : u".6";
    if (kind == 1) return column + u" BETWEEN " + value + u" AND " + os::IntToStr(int(random() % 9) - 2);
    if (kind == 2) return u"NOT " + column + u" " + ops[random() % 6] + u" " + value;
    if (kind == 3) return value + u" " + ops[random() % 6] + u" " + column;
    return column + u" " + ops[random() % 6] + u" " + value;
  };
  int indexed = 0;
  for (int round = 0; round < 300; ++round) {
    String text = atom();
    const int more = int(random() % 3);
    for (int k = 0; k < more; ++k) text += (random() % 6 == 0 ? u" OR " : u" AND ") + atom();
    SCOPED_TRACE(os::StringToUtf8(text));
    auto condition = Condition(text);
    Compare(*condition, false);
    indexed += Indexed;
    if (HasFailure()) break;
  }
  // The walk must have gone through index ranges, not only natural order.
  EXPECT_GT(indexed, 100);
}

// Prefixes of the Hungarian collation whose letters are two or three
// characters long ("cs", "dzs", "ly"): a LIKE prefix ending in the first of
// them must still reach the words that go on with the rest.
TEST_F(Ranges, LikePrefixesAcrossHungarianDigraphs) {
  for (const char16_t* w : {u"c", u"cs", u"csa", u"cz", u"Cs", u"ccs", u"d", u"dz", u"dzs", u"dzsa", u"l", u"ly",
                            u"lyuk", u"lz", u"n", u"ny", u"z", u"zs", u"zsa", u"g", u"gy", u"gya", u"s", u"sz"})
    Append(kT, {u"1", u"1", w, w});
  for (const char16_t* text : {u"H LIKE 'c%'", u"H LIKE 'cs%'", u"H LIKE 'd%'", u"H LIKE 'dz%'", u"H LIKE 'l%'",
                               u"H LIKE 'n%'", u"H LIKE 'z%'", u"H LIKE 'g%'", u"H LIKE 's%'", u"H LIKE 'cc%'",
                               u"H LIKE 'c_%'", u"H >= 'c' AND H < 'd'",
                               // The built-in collation keeps its range.
                               u"S LIKE 'cc%'", u"S LIKE 'ő%'", u"S = 'ő'"}) {
    SCOPED_TRACE(os::StringToUtf8(text));
    auto condition = Condition(text);
    Compare(*condition, false);
  }
}

// A table whose indexes stop opening after a number of checks, as a file
// damaged behind the table's back would.
class FailingIndexTable : public TZelBaseTable {
 public:
  using TZelBaseTable::TZelBaseTable;
  bool CheckIndexOpen(TZelIndexNo IndexNo, bool CheckSize) override {
    if (--ChecksLeft < 0) {
      Services()->SetLastError(err::kIndexCorrupt, {u"ByI"});
      return false;
    }
    return TZelBaseTable::CheckIndexOpen(IndexNo, CheckSize);
  }
  using TZelRelation::CheckIndexOpen;
  int ChecksLeft = 1000;
};

TEST_F(Ranges, AChosenIndexThatCannotBeOpenedIs9999) {
  // The same file opened a second time, standing in for relation t in a
  // set of accessors of its own.
  FailingIndexTable table(&session_->services);
  table.SetFileName(Path("t.zelt"));
  table.SetRights(15);
  ASSERT_EQ(table.Open(false), 0) << session_->Error();
  table.SetRltnIdx(kT);
  TZelAccessorSet set(catalog_.get(), false);
  set.AddAccessor(std::make_unique<TZelAccessor>(&table, u"failing"));
  TVrcAccessorSetAdapter link(&set);
  TVrcContext context(&language_->library, &link);
  TSqlParser parser;
  parser.SetStatementText(u"I = 3");
  auto tree = parser.ParseCondition(catalog_.get());
  tree->Prepare(&context, TZelPrepareOptions());
  TZelSqlCondition c(std::move(tree), &context);
  auto low = std::make_unique<TZelLongIndexInfo>();
  auto high = std::make_unique<TZelLongIndexInfo>();
  EXPECT_EQ(c.FindBestIndexAndBounds(kT, *low, *high), 0);
  // Scoring opens every index once; the chosen one then fails to open.
  table.ChecksLeft = table.GetLastIndexNo() + 1;
  EXPECT_EQ(ErrorOf([&] { c.FindBestIndexAndBounds(kT, *low, *high); }), err::kAlreadyRecorded);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kIndexCorrupt);
}

// ---- two sessions ---------------------------------------------------------------------------------

TEST_F(SqlCalcTest, TwoSessionsFilterOneTableAtOnce) {
  for (int i = 1; i <= 300; ++i) Append(kT, {os::IntToStr(i % 30), os::IntToStr(i)});
  ASSERT_GE(T().CreateIndex(u"ByI", u"I", false, 0, nullptr), 0) << session_->Error();
  CloseCatalog();
  auto work = [&](int16_t Hdl, int Wanted, std::string& Failure) {
    Session s(Hdl, uint32_t(5000 + Hdl));
    TZelCatalog catalog(&s.services);
    SqlLanguage language(s.services, catalog);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    const TZelRltnIdx t = catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) return void(Failure = "open: " + s.Error());
    for (int round = 0; round < 20; ++round) {
      std::unique_ptr<TZelCondition> mine =
          s.services.CreateCondition(tesVelmoSQL, os::Format(u"I = %d AND J > %d", Wanted, round));
      TZelRltnIdxSet available;
      SingleRltnIdxSet(t, available);
      mine->Prepare(available, t, TZelPrepareOptions());
      TZelAccessor reader(catalog.GetRelation(t), u"mine");
      if (!reader.SetBestAccess(*mine)) return void(Failure = "no index");
      reader.SetFilter(std::move(mine));
      int passed = 0;
      for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
        int32_t i = -1;
        catalog.GetRelation(t)->GetInt32(reader.RecordPtr(), 1, i);
        if (i != Wanted) return void(Failure = "row of another value");
        ++passed;
      }
      // Rows Wanted, Wanted + 30, ... (ten of them) with J equal to the row.
      if (passed != 10 - (round >= Wanted ? 1 : 0))
        return void(Failure = "passed " + std::to_string(passed));
    }
    catalog.Close();
  };
  std::string failures[2];
  std::thread one([&] { work(11, 7, failures[0]); });
  std::thread two([&] { work(12, 8, failures[1]); });
  one.join();
  two.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  OpenCatalog();
}

}  // namespace
}  // namespace sqlcalctest
