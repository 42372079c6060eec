// What a SELECT may spend: row combinations, rows held, time (a clock of
// the test's), a cancel from another thread, and relation slots. Each
// stop is a clear error; everything the run opened is closed again and the
// statement runs again.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <pthread.h>

#include "engine/language/tests/SmallStackSupport.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;
using namespace std::chrono_literals;

class SelectBudget : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE a (v INTEGER); CREATE TABLE b (v INTEGER)");
  }
  // Rows 1..N in both tables.
  void Fill(int N) {
    for (const char16_t* table : {u"a", u"b"})
      for (int i = 1; i <= N; ++i) Append(table, {std::to_string(i)});
  }
  size_t PrivateFiles() const {
    size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(private_.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it)
      ++n;
    return n;
  }
  // A cross join whose condition holds for no pair when P is large.
  std::unique_ptr<TZelStatement> CrossJoin(int64_t P) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->AddParameter(u"p", zel::ctInteger, 0), 0);
    EXPECT_EQ(statement->SetText(u"SELECT TOP 5 a.v, b.v FROM a, b WHERE a.v + b.v > :p"), 0) << session_->Error();
    EXPECT_EQ(statement->Prepare(), 0) << session_->Error();
    SetP(*statement, P);
    return statement;
  }
  static void SetP(TZelStatement& Statement, int64_t P) {
    const String text = os::IntToStr(P);
    ASSERT_EQ(Statement.SetParamValue(u"p", text.data(), int32_t(text.size())), 0);
  }
};

// The cross join stops at the limit; the same statement then runs to its
// rows. Two tables of 2,000 rows here; ZEL_LONG_TESTS=1 fills them with
// 100,000 rows each (about 10 s under the sanitizers).
TEST_F(SelectBudget, CombinationLimitStopsACrossJoin) {
  const char* long_tests = std::getenv("ZEL_LONG_TESTS");
  Fill(long_tests && *long_tests == '1' ? 100000 : 2000);
  const int32_t slots = Slots();
  const size_t files = PrivateFiles();
  auto statement = CrossJoin(1000000);
  statement->SetLimits({300000, 50000000, 0ms});
  ClearError();
  EXPECT_EQ(statement->Execute(), -60);
  EXPECT_EQ(LastError(), 135);
  EXPECT_EQ(session_->Error(), "The statement examined more than 300000 row combinations");
  EXPECT_EQ(statement->Budget().Combinations(), 300001);
  SetP(*statement, 0);
  ASSERT_EQ(statement->Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(Result(*statement)).size(), 5u);
  statement.reset();
  EXPECT_EQ(Slots(), slots);
  EXPECT_EQ(PrivateFiles(), files);
}

TEST_F(SelectBudget, RowAndTimeLimits) {
  Fill(50);
  struct Case {
    TZelStatementLimits Limits;
    const char* Text;
  } cases[] = {
      {{0, 3, 0ms}, "The statement's results held more than 3 rows"},
      {{0, 0, 10ms}, "The statement ran longer than 10 ms"},
  };
  for (const Case& c : cases) {
    TZelStatement statement(catalog_.get());
    // Every reading of the clock is a second later.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    statement.Budget().SetClock([now] { return *now += 1s; });
    statement.SetLimits(c.Limits);
    ASSERT_EQ(statement.SetText(u"SELECT a.v FROM a, b"), 0);
    ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
    ClearError();
    EXPECT_EQ(statement.Execute(), -60) << c.Text;
    EXPECT_EQ(LastError(), 135);
    EXPECT_EQ(session_->Error(), c.Text);
    // Raised, the limit lets the run end.
    statement.SetLimits({});
    ASSERT_EQ(statement.Execute(), 0) << session_->Error();
    EXPECT_EQ(ReadAll(Result(statement)).size(), 2500u);
  }
}

TEST_F(SelectBudget, CancelFromAnotherThread) {
  Fill(2000);
  auto statement = CrossJoin(1000000);
  statement->SetLimits({0, 0, 0ms});
  std::thread canceller([&] {
    // Once the run is under way: a cancel before it would be cleared by
    // its start.
    while (statement->Budget().Combinations() < 1000) std::this_thread::yield();
    statement->Cancel();
  });
  ClearError();
  EXPECT_EQ(statement->Execute(), -60);
  canceller.join();
  EXPECT_EQ(LastError(), 114);
  SetP(*statement, 0);
  EXPECT_EQ(statement->Execute(), 0) << session_->Error();
}

using smallstack::OnSmallStack;

// The deepest query the parser takes, in the select list and in WHERE,
// prepares, runs, unprepares and goes on a small stack.
TEST_F(SelectBudget, QueriesJustBelowTheNestingLimit) {
  Fill(3);
  const std::function<String(int)> shapes[] = {
      [](int N) { return u"SELECT " + String(size_t(N), u'(') + u"a.v" + String(size_t(N), u')') + u" + 1 FROM a"; },
      [](int N) {
        String text = u"SELECT a.v FROM a WHERE a.v = 0";
        for (int i = 1; i < N; ++i) text += u" OR a.v = " + os::IntToStr(i);
        return text;
      },
  };
  for (const auto& shape : shapes) {
    // The largest size the text is read at.
    int low = 1, high = 4096;
    while (low + 1 < high) {
      const int mid = (low + high) / 2;
      TZelStatement probe(catalog_.get());
      (probe.SetText(shape(mid)) == 0 ? low : high) = mid;
    }
    const String text = shape(low);
    SCOPED_TRACE(low);
    OnSmallStack([&] {
      auto statement = std::make_unique<TZelStatement>(catalog_.get());
      ASSERT_EQ(statement->SetText(text), 0);
      ASSERT_EQ(statement->Prepare(), 0) << session_->Error();
      ASSERT_EQ(statement->Execute(), 0) << session_->Error();
      EXPECT_EQ(ReadAll(Result(*statement)).size(), 3u);
      statement->Unprepare();
      statement.reset();
    });
  }
}

// More references than free slots: 94, and no alias stays open.
TEST_F(SelectBudget, MoreReferencesThanRelationSlots) {
  const int32_t slots = Slots();
  String text = u"SELECT a0.v FROM a a0";
  for (int i = 1; i < 260; ++i) text += u", a a" + os::IntToStr(i);
  EXPECT_EQ(Failure(text), std::make_pair(int32_t(-94), int16_t(94)));
  EXPECT_EQ(Slots(), slots);
}

}  // namespace

namespace {

// Counts taken at once (a plan that delivers a record set's rows whole)
// stop where the single counts of a row-by-row plan stop: in the same
// piece of work, with the same error (the limit the single counts meet
// first: a row limit before a combination limit or a clock reading further
// on), the counters left where the single counts leave them.
TEST(StatementBudgetCounts, CountsAtOnceStopWhereSingleCountsStop) {
  struct Case {
    const char* Name;
    TZelStatementLimits Limits;
    std::vector<int64_t> Pieces;
  };
  const Case cases[] = {
      {"no limit reached", {0, 0, 0ms}, {1000, 100, 2000, 1}},
      {"combinations", {2000, 0, 0ms}, {1500, 500, 1}},
      {"combinations in a piece", {2000, 0, 0ms}, {1500, 600, 1}},
      {"rows", {0, 1500, 0ms}, {1000, 500, 1, 5}},
      {"time at the first stride", {0, 0, 10ms}, {1000, 23, 2, 3000}},
      {"time within a long piece", {0, 0, 10ms}, {5000, 1}},
      {"rows before combinations in a piece", {1600, 1500, 0ms}, {1800}},
      {"combinations before rows in a piece", {1500, 1600, 0ms}, {1800}},
      {"rows before the clock in a piece", {0, 500, 10ms}, {2000}},
      {"the clock before rows in a piece", {0, 1500, 10ms}, {2000}},
      {"the clock before combinations in a piece", {1500, 0, 10ms}, {300, 1800}},
      {"combinations on a stride in a piece", {2048, 0, 10ms}, {1500, 1000}},
  };
  struct Outcome {
    size_t Pieces = 0;
    std::string Stop;
    int64_t Combinations = 0, Rows = 0;
    bool operator==(const Outcome&) const = default;
  };
  // The pieces counted whole before the budget stopped, why it stopped and
  // the counts it holds then.
  auto run = [](const Case& C, bool AtOnce) {
    TZelStatementBudget budget;
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    budget.SetClock([now] { return *now += 1s; });
    budget.Start(C.Limits);
    Outcome outcome;
    try {
      for (const int64_t piece : C.Pieces) {
        if (AtOnce) {
          budget.CountFoundRows(piece);
        } else {
          for (int64_t i = 0; i < piece; ++i) {
            budget.CountCombination();
            budget.CountRow();
          }
        }
        ++outcome.Pieces;
      }
    } catch (const EZelStatementStopped& e) {
      outcome.Stop = os::StringToUtf8(e.Message());
    }
    outcome.Combinations = budget.Combinations();
    outcome.Rows = budget.Rows();
    return outcome;
  };
  // The stops differ by their message alone.
  LoadErrorMessages();
  for (const Case& c : cases) {
    const Outcome atOnce = run(c, true), single = run(c, false);
    EXPECT_EQ(atOnce, single) << c.Name << ": at once " << atOnce.Pieces << " " << atOnce.Stop << " "
                              << atOnce.Combinations << "/" << atOnce.Rows << ", single " << single.Pieces << " "
                              << single.Stop << " " << single.Combinations << "/" << single.Rows;
  }
}

}  // namespace
