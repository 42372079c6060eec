// Index ranges against full scans: random conditions over two and three
// columns (LIKE prefixes, comparisons, BETWEEN, IS NULL, AND/OR/NOT) on
// UTF-16 texts of the built-in and the Hungarian collation, an ANSI text and
// an integer. Three tables hold the same rows: one read with automatic
// indexes off and no index of its own (the answer), one that gets the
// temporary indexes the conditions ask for, and one with multi-level
// indexes of its own (descending levels among them). Every table must give
// the same rows.
//
// A few hundred conditions per run; ZEL_RANGE_QUERIES=n runs n, ZEL_SEED=s
// another seed.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/tests/SqlSelectSupport.h"

namespace {

using namespace selecttest;

class RangeDifferential : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    const char* seed = std::getenv("ZEL_SEED");
    random_.seed(seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 73u);
    for (const char* t : {"r", "p", "x"})
      RunOk(os::Utf8ToString(std::string("CREATE TABLE ") + t +
                             " (k VARWCHAR(6), n VARWCHAR(12), h VARWCHAR(12) COLLATE Hungarian, i INTEGER, "
                             "a VARCHAR(8), w VARWCHAR(8) COLLATE Hungarian NOT NULL)"));
    for (int row = 0; row < 160; ++row) {
      const std::vector<std::string> values{Maybe(Code()), Maybe(Word()), Maybe(Word()),
                                            Maybe(std::to_string(Pick(9) - 3)), Maybe(Ansi()),
                                            // Not drawn: the other columns keep their values.
                                            kWords[size_t(row * 7 % kWordCount)]};
      for (const char16_t* t : {u"r", u"p", u"x"}) Append(t, values);
    }
    RunOk(u"CREATE INDEX x1 ON x (n, k); CREATE INDEX x2 ON x (k); CREATE INDEX x3 ON x (h, i DESC); "
          u"CREATE INDEX x4 ON x (i, n); CREATE INDEX x5 ON x (a DESC, h); CREATE INDEX x6 ON x (k DESC, i); "
          u"CREATE INDEX x7 ON x (w)");
  }

  int Pick(int N) { return int(random_() % uint32_t(N)); }
  std::string Maybe(const std::string& Value) { return Pick(8) == 0 ? "NULL" : Value; }
  // Words whose first letters tie under a case-blind comparison, Hungarian
  // letters of two characters, accented letters and prefixes of each other.
  static constexpr int kWordCount = 22;
  static constexpr const char* kWords[kWordCount] = {"A",  "Ab", "Abc", "ab", "abc", "Abroncs", "Ac", "B",
                                                     "b",  "Cs", "cs",  "Csa", "cz", "o",       "ő",  "Ő",
                                                     "öz", "z",  "zs",  "á",  "Á",  "Asztalos"};
  std::string Word() { return kWords[Pick(kWordCount)]; }
  std::string Code() {
    static const char* codes[] = {"1", "12", "1112", "2111", "3999", "4000", "4112", "A1", "a1", "Á9"};
    return Pick(3) ? std::to_string(1000 + Pick(5000)) : codes[Pick(10)];
  }
  std::string Ansi() {
    static const char* texts[] = {"a", "ab", "abc", "B", "b", "ba", "c", "C"};
    return texts[Pick(8)];
  }

  std::string Literal(char Column) {
    switch (Column) {
      case 'k': return "'" + (Pick(3) ? std::to_string(1000 + Pick(5000)) : Code()) + "'";
      case 'i': return std::to_string(Pick(9) - 3);
      case 'a': return "'" + Ansi() + "'";
      default: return "'" + Word() + "'";
    }
  }
  std::string Pattern(char Column) {
    static const char* prefixes[] = {"A", "Ab", "a", "c", "cs", "Cs", "ő", "", "z", "1", "12", "3", "4", "b", "Á"};
    static const char* tails[] = {"%", "%", "%", "_%", "%b", "_"};
    return std::string("'") + prefixes[Pick(Column == 'k' ? 15 : 9)] + tails[Pick(6)] + "'";
  }
  std::string Atom(const std::string& Columns) {
    const char c = Columns[size_t(Pick(int(Columns.size())))];
    const std::string col(1, c);
    static const char* ops[] = {"=", "<", "<=", ">", ">=", "<>"};
    switch (Pick(c == 'i' ? 5 : 7)) {
      case 0: return col + " BETWEEN " + Literal(c) + " AND " + Literal(c);
      case 1: return col + (Pick(3) ? " IS NOT NULL" : " IS NULL");
      case 2: return Literal(c) + " " + ops[Pick(6)] + " " + col;
      case 5:
      case 6: return col + " LIKE " + Pattern(c);
      default: return col + " " + ops[Pick(6)] + " " + Literal(c);
    }
  }
  // Mostly AND chains, which the ranges come from; ORs and NOTs inside.
  std::string Condition() {
    // w holds no null, so its range between two bounds decides its
    // comparisons on the rows keyed inside.
    static const char* sets[] = {"nk", "kn", "hi", "ih", "ak", "nki", "hik", "kai", "ww", "wi", "wwk"};
    const std::string columns = sets[Pick(11)];
    std::string text;
    for (int n = 2 + Pick(3); n > 0; --n) {
      std::string atom = Atom(columns);
      if (Pick(8) == 0) atom = "NOT (" + atom + ")";
      if (Pick(8) == 0) atom = "(" + atom + " OR " + Atom(columns) + ")";
      text += (text.empty() ? "" : Pick(10) == 0 ? " OR " : " AND ") + atom;
    }
    return text;
  }

  Rows Answer(const char* Table, const std::string& Where, bool Automatic) {
    session_->services.SetAutoCreateIndexes(Automatic);
    Rows rows = Query(os::Utf8ToString(std::string("SELECT k, n, h, i, a, w FROM ") + Table + " WHERE " + Where));
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::mt19937 random_;
};

TEST_F(RangeDifferential, IndexedAnswersMatchTheFullScan) {
  const char* count = std::getenv("ZEL_RANGE_QUERIES");
  const int queries = count ? std::atoi(count) : 300;
  int nonEmpty = 0;
  for (int q = 0; q < queries; ++q) {
    const std::string where = Condition();
    SCOPED_TRACE(where);
    const Rows expected = Answer("r", where, false);
    nonEmpty += !expected.empty();
    EXPECT_EQ(Answer("p", where, true), expected) << "temporary indexes";
    EXPECT_EQ(Answer("x", where, true), expected) << "own indexes";
    EXPECT_EQ(Answer("x", where, false), expected) << "own indexes, no temporary ones";
    if (HasFailure()) break;
  }
  session_->services.SetAutoCreateIndexes(true);
  // The conditions must find rows, not only agree on none.
  EXPECT_GT(nonEmpty, queries / 4);
}

// A literal written on the left decides the comparison under its own
// collation, the built-in one: on a Hungarian column it bounds no index
// range ("z" < "ő" in the built-in order, not in the Hungarian one).
TEST_F(RangeDifferential, ALiteralOnTheLeftOfAHungarianColumnKeepsItsOwnOrder) {
  for (const char* where : {"'ő' > h", "h > 'Á' AND 'á' < h AND 'ő' > h", "'cs' <= h AND h < 'd'",
                            "'ő' > h AND n LIKE 'A%'", "'2000' <= k AND '2999' >= k"}) {
    SCOPED_TRACE(where);
    const Rows expected = Answer("r", where, false);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Answer("p", where, true), expected) << "temporary indexes";
    EXPECT_EQ(Answer("x", where, true), expected) << "own indexes";
    EXPECT_EQ(Answer("x", where, false), expected) << "own indexes, no temporary ones";
  }
  session_->services.SetAutoCreateIndexes(true);
}

// A plain range on an indexed text column still reads its range only: the
// records walked are the records inside the bounds (a strict bound's own
// value among them), in the table with an index on the column and in the
// one that gets a temporary index for it; behind an equality the range on
// the next level narrows too.
TEST_F(RangeDifferential, ARangeOnAnIndexedColumnReadsOnlyItsRange) {
  struct Case {
    const char16_t* Table;
    const char16_t* Condition;
    const char16_t* Inside;  // what the walk reads
  } cases[] = {
      {u"x", u"k >= '2000' AND k <= '2499'", u"k >= '2000' AND k <= '2499'"},
      {u"x", u"k BETWEEN '3000' AND '3099'", u"k BETWEEN '3000' AND '3099'"},
      {u"x", u"k > '4000' AND k < '4500'", u"k >= '4000' AND k <= '4500'"},
      {u"x", u"n = 'A' AND k >= '2000' AND k <= '3999'", u"n = 'A' AND k >= '2000' AND k <= '3999'"},
      {u"p", u"k >= '2000' AND k <= '2499'", u"k >= '2000' AND k <= '2499'"},
      {u"p", u"k BETWEEN '3000' AND '3099'", u"k BETWEEN '3000' AND '3099'"},
  };
  for (const Case& c : cases) {
    const char16_t* table = c.Table;
    const char16_t* text = c.Condition;
    {
      SCOPED_TRACE(os::StringToUtf8(String(table) + u": " + text));
      session_->services.SetAutoCreateIndexes(true);
      const TZelRltnIdx rltn = catalog_->FindRltnIdx(table);
      TZelSqlCondition condition(text, &language_->context, &language_->environment);
      TZelRltnIdxSet available;
      SingleRltnIdxSet(rltn, available);
      condition.Prepare(available, rltn, TZelPrepareOptions());
      TZelSqlCondition inside(c.Inside, &language_->context, &language_->environment);
      inside.Prepare(available, rltn, TZelPrepareOptions());
      TZelAccessor scan(Table(table), u"scan");
      int matching = 0, bounded = 0, total = 0;
      for (int16_t r = scan.First(); r == 0; r = scan.Next(), ++total) {
        matching += condition.Evaluate(rltn, scan.RecordPtr());
        bounded += inside.Evaluate(rltn, scan.RecordPtr());
      }
      TZelAccessor ranged(Table(table), u"ranged");
      ASSERT_TRUE(ranged.SetBestAccess(condition));
      int walked = 0, found = 0;
      for (int16_t r = ranged.First(); r == 0; r = ranged.Next(), ++walked)
        found += condition.Evaluate(rltn, ranged.RecordPtr());
      EXPECT_EQ(found, matching);
      EXPECT_EQ(walked, bounded) << "of " << total;
      EXPECT_GT(matching, 0);
    }
  }
}

}  // namespace
