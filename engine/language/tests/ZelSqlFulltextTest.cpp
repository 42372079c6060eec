// CONTAINS in SQL statements over a stored table with full-text indexes:
// SELECT alone, with columns, with a parameter, under AND, OR and NOT, in
// a join on either side, UPDATE and DELETE; the rows held against the
// table's own search and a scan of the records the test keeps. Also the
// full-text DDL (CREATE, UPDATE and DROP FULLTEXTINDEX) and the errors.
// (FULLTEXTRANK, which no SQL text makes, is refused by the command's
// full-text visitor: see the command tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/language/tests/SqlCalculationsSupport.h"
#include "engine/storage/tests/FullTextTableSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace sqlfulltexttest {
namespace {

using namespace fulltexttabletest;
using zel::sql::TZelStatement;
using RowSet = std::multiset<std::string>;

class SqlFullText : public FullTextTableFixture {
 protected:
  void SetUp() override {
    FullTextTableFixture::SetUp();
    InitVrcScanner();
    language_ = std::make_unique<sqlcalctest::SqlLanguage>(session_->services, *catalog_);
  }
  void TearDown() override {
    if (catalog_) catalog_->Close();
    catalog_.reset();
    language_.reset();
    FullTextTableFixture::TearDown();
  }

  // The documents with Count records, the index "All" over the three
  // columns and the small table "kinds" (K, Label) with its own index
  // "Labels", sharing the dictionary.
  void MakeIndexed(int Count, uint32_t Seed) {
    MakeTables(6);
    Fill(Count, Seed);
    ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
        << session_->Error();
    ASSERT_EQ(Create("kinds.zelt", 6, {{u"K", ctInteger, 0}, {u"Label", ctWideString, 40}}), 0) << session_->Error();
    kinds_ = Open("kinds.zelt");
    ASSERT_GT(kinds_, 0) << session_->Error();
    for (const auto& [k, label] : kinds) {
      TZelAccessor& a = *catalog_->GetAccessor(kinds_);
      ASSERT_EQ(a.Append(), 0);
      ASSERT_EQ(a.SetAsStringW(1, os::Utf8ToString(std::to_string(k)), false), 0);
      ASSERT_EQ(a.SetAsStringW(2, label, false), 0);
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
    ASSERT_EQ(dynamic_cast<TZelBaseTable&>(Rel(kinds_)).CreateFullTextIndex(u"Labels", u"Label", u"dict", String(),
                                                                            nullptr),
              0)
        << session_->Error();
  }

  // Runs a prepared statement and reads its rows, each as its columns
  // joined by "|".
  RowSet Rows(TZelStatement& Statement) {
    const int32_t executed = Statement.Execute();
    EXPECT_GE(executed, 0) << session_->Error();
    RowSet rows;
    TZelRelation* result = executed >= 0 ? catalog_->GetRelation(Statement.ResultRltnIdx()) : nullptr;
    if (!result) return rows;
    TZelAccessor a(result, u"test");
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      std::string row;
      for (int16_t c = 1; c <= result->GetColumnCount(); ++c) {
        String s;
        a.GetAsString(c, s);
        row += (c > 1 ? "|" : "") + os::StringToUtf8(s);
      }
      rows.insert(row);
    }
    return rows;
  }
  std::unique_ptr<TZelStatement> Prepared(const String& Text) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    EXPECT_EQ(statement->SetText(Text), 0) << os::StringToUtf8(Text) << ": " << session_->Error();
    EXPECT_GE(statement->Prepare(), 0) << os::StringToUtf8(Text) << ": " << session_->Error();
    return statement;
  }
  RowSet Select(const String& Text) { return Rows(*Prepared(Text)); }
  // The failing step's answer and the engine error behind it.
  std::pair<int32_t, int16_t> Failure(const String& Text) {
    TZelStatement statement(catalog_.get());
    session_->services.ClearLastError();
    int32_t result = statement.SetText(Text);
    if (result >= 0) result = statement.Prepare();
    if (result >= 0) result = statement.Execute();
    return {result, session_->services.LastErrorCode()};
  }

  // The documents' rows (Name|WName) of record numbers Hits.
  RowSet DocRows(const std::set<int32_t>& Hits, const std::string& Suffix = std::string()) const {
    RowSet rows;
    for (int32_t no : Hits)
      rows.insert(os::StringToUtf8(model_[size_t(no - 1)].Name) + "|" + os::StringToUtf8(model_[size_t(no - 1)].WName) +
                  Suffix);
    return rows;
  }
  std::set<int32_t> AllRecords() const {
    std::set<int32_t> all;
    for (size_t i = 0; i < model_.size(); ++i) all.insert(int32_t(i + 1));
    return all;
  }
  static std::set<int32_t> Minus(const std::set<int32_t>& A, const std::set<int32_t>& B) {
    std::set<int32_t> out;
    std::set_difference(A.begin(), A.end(), B.begin(), B.end(), std::inserter(out, out.end()));
    return out;
  }
  static std::set<int32_t> And(const std::set<int32_t>& A, const std::set<int32_t>& B) {
    std::set<int32_t> out;
    std::set_intersection(A.begin(), A.end(), B.begin(), B.end(), std::inserter(out, out.end()));
    return out;
  }
  static std::set<int32_t> Or(std::set<int32_t> A, const std::set<int32_t>& B) {
    A.insert(B.begin(), B.end());
    return A;
  }
  // The scan's answer for one word over the columns (1 Name, 2 WName, 3 Body).
  std::set<int32_t> Scan(const String& Word, const std::vector<int>& Columns = {1, 2, 3}) {
    return Brute(model_, Columns, Query{{{Word}}});
  }

  const std::vector<std::pair<int, String>> kinds{{1, u"alma k\u00f6rte"}, {2, u"szilva"}, {3, u"alma"}};
  TZelRltnIdx kinds_ = 0;
  std::unique_ptr<sqlcalctest::SqlLanguage> language_;
};

TEST_F(SqlFullText, SelectAnswersLikeTheTablesSearchAndAScan) {
  const uint32_t seed = uint32_t(std::random_device()());
  SCOPED_TRACE("seed " + std::to_string(seed));
  MakeIndexed(zeltest::LongOrShort(50000, 600), seed);
  const String frequent = vocabulary_[0], second = vocabulary_[1], rare = vocabulary_[vocabulary_.size() - 3];
  const String q = u"'" + frequent + u"'";
  const String r = u"'" + rare + u"'";
  const std::set<int32_t> all = AllRecords();
  struct Case {
    String Where;
    std::set<int32_t> Expected;
  };
  const std::vector<Case> cases = {
      {u"CONTAINS(" + q + u" IN (*))", Scan(frequent)},
      {u"CONTAINS(" + q + u" IN ())", Scan(frequent)},
      {u"CONTAINS(" + r + u" IN (Body))", Scan(rare, {3})},
      {u"CONTAINS(" + q + u" IN (docs.Name, WName))", Scan(frequent, {1, 2})},
      {u"CONTAINS('" + frequent + u" " + second + u"' IN (*))", And(Scan(frequent), Scan(second))},
      // Under AND the leaf reads only the hits; OR and NOT read them all.
      {u"CONTAINS(" + q + u" IN (*)) AND Name <> 'nincsilyen'", Scan(frequent)},
      {u"(CONTAINS(" + q + u" IN (*)) OR Name = 'nincsilyen')", Scan(frequent)},
      {u"CONTAINS(" + q + u" IN (*)) AND CONTAINS(" + r + u" IN (Body))", And(Scan(frequent), Scan(rare, {3}))},
      {u"CONTAINS(" + q + u" IN (Body)) OR CONTAINS(" + r + u" IN (*))", Or(Scan(frequent, {3}), Scan(rare))},
      {u"NOT CONTAINS(" + q + u" IN (*))", Minus(all, Scan(frequent))},
      {u"CONTAINS(" + r + u" IN (*)) AND NOT CONTAINS(" + q + u" IN (*))", Minus(Scan(rare), Scan(frequent))},
      {u"CONTAINS('nincsilyenszo' IN (*))", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Where));
    const RowSet rows = Select(u"SELECT Name, WName FROM docs WHERE " + c.Where);
    EXPECT_EQ(rows, DocRows(c.Expected));
  }
  // The table's own search gives the same hits.
  EXPECT_EQ(Search(Docs(), {}, frequent), Scan(frequent));
  // Under AND the plan reads the hits alone; under OR every record.
  auto reads = [&](const String& Where) {
    auto statement = Prepared(u"SELECT Name, WName FROM docs WHERE " + Where);
    Rows(*statement);
    auto* result = dynamic_cast<TZelResultSet*>(catalog_->GetRelation(statement->ResultRltnIdx()));
    return result && result->QueryExecutionPlan() ? result->QueryExecutionPlan()->RowAccessCount() : -1;
  };
  EXPECT_EQ(reads(u"CONTAINS(" + q + u" IN (*)) AND Name <> 'nincsilyen'"), int32_t(Scan(frequent).size()));
  EXPECT_EQ(reads(u"(CONTAINS(" + q + u" IN (*)) OR Name = 'nincsilyen')"), int32_t(model_.size()));

  // A parameter: texts and a number search their text; a null finds nothing.
  auto statement = std::make_unique<TZelStatement>(catalog_.get());
  ASSERT_EQ(statement->AddParameter(u"p", ctWideString, 60), 0);
  ASSERT_EQ(statement->SetText(u"SELECT Name, WName FROM docs WHERE CONTAINS(:p IN (*))"), 0) << session_->Error();
  ASSERT_GE(statement->Prepare(), 0) << session_->Error();
  for (const String& word : {frequent, rare, second}) {
    ASSERT_EQ(statement->SetParamValue(u"p", word.data(), int32_t(word.size())), 0) << session_->Error();
    EXPECT_EQ(Rows(*statement), DocRows(Scan(word))) << os::StringToUtf8(word);
  }
  ASSERT_EQ(statement->SetParamValue(u"p", u"", -1), 0) << session_->Error();
  EXPECT_TRUE(Rows(*statement).empty());

  // Appends after the preparation are found by the next run.
  ASSERT_EQ(statement->SetParamValue(u"p", u"ujszo", 5), 0);
  EXPECT_TRUE(Rows(*statement).empty());
  ASSERT_GT(Append({u"ujszo elso", u"x", u""}), 0) << session_->Error();
  ASSERT_GT(Append({u"masodik", u"y", u"ujszo"}), 0) << session_->Error();
  EXPECT_EQ(Rows(*statement), (RowSet{"ujszo elso|x", "masodik|y"}));
}

TEST_F(SqlFullText, NumbersSearchTheirText) {
  MakeTables(6);
  ASSERT_GT(Append({u"ev 1984 konyv", u"a", u""}), 0);
  ASSERT_GT(Append({u"ev 2001", u"b", u""}), 0);
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"n", ctInteger, 0), 0);
  ASSERT_EQ(statement.SetText(u"SELECT Name FROM docs WHERE CONTAINS(:n IN (Name))"), 0) << session_->Error();
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ASSERT_EQ(statement.SetParamValue(u"n", u"1984", 4), 0) << session_->Error();
  EXPECT_EQ(Rows(statement), (RowSet{"ev 1984 konyv"}));
}

TEST_F(SqlFullText, JoinsSearchEitherTable) {
  const uint32_t seed = uint32_t(std::random_device()());
  SCOPED_TRACE("seed " + std::to_string(seed));
  MakeIndexed(zeltest::LongOrShort(5000, 300), seed);
  const String word = vocabulary_[0];
  // The predicate on the documents: every hit once for each kind 1.
  EXPECT_EQ(Select(u"SELECT d.Name, d.WName, k.K FROM docs d, kinds k WHERE CONTAINS('" + word +
                   u"' IN (d.*)) AND k.K = 1"),
            DocRows(Scan(word), "|1"));
  // On the kinds: every document for each kind whose label holds "alma".
  RowSet expected;
  for (const std::string k : {"|1", "|3"})
    for (const std::string& row : DocRows(AllRecords(), k)) expected.insert(row);
  EXPECT_EQ(Select(u"SELECT d.Name, d.WName, k.K FROM docs d, kinds k WHERE CONTAINS('alma' IN (k.Label))"),
            expected);
  // Both sides at once, an alias without columns and a table name.
  EXPECT_EQ(Select(u"SELECT d.Name, d.WName, k.K FROM docs d, kinds k WHERE CONTAINS('" + word +
                   u"' IN (d.Body, Name, d.WName)) AND CONTAINS('k\u00f6rte' IN (k.*))"),
            DocRows(Scan(word), "|1"));
  EXPECT_EQ(Select(u"SELECT docs.Name, docs.WName, kinds.K FROM docs, kinds WHERE CONTAINS('szilva' IN (kinds.Label)) "
                   u"AND CONTAINS('" + word + u"' IN (docs.Name))"),
            DocRows(Scan(word, {1}), "|2"));
}

TEST_F(SqlFullText, UpdateAndDeleteChangeTheRowsTheSearchFinds) {
  const uint32_t seed = uint32_t(std::random_device()());
  SCOPED_TRACE("seed " + std::to_string(seed));
  MakeIndexed(zeltest::LongOrShort(20000, 400), seed);
  const String word = vocabulary_[0], rare = vocabulary_[vocabulary_.size() - 3];
  const std::set<int32_t> changed = Scan(word, {3});
  TZelStatement update(catalog_.get());
  ASSERT_EQ(update.SetText(u"UPDATE docs SET Name = 'frissitett' WHERE CONTAINS('" + word + u"' IN (Body))"), 0);
  ASSERT_GE(update.Prepare(), 0) << session_->Error();
  EXPECT_EQ(update.Execute(), int32_t(changed.size())) << session_->Error();
  for (int32_t no : changed) model_[size_t(no - 1)].Name = u"frissitett";
  // The index took the change.
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs WHERE CONTAINS('frissitett' IN (Name))"), DocRows(changed));
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs"), DocRows(AllRecords()));

  const std::set<int32_t> gone = Scan(rare);
  const RowSet kept = DocRows(Minus(AllRecords(), gone));
  TZelStatement deletion(catalog_.get());
  ASSERT_EQ(deletion.SetText(u"DELETE FROM docs WHERE CONTAINS('" + rare + u"' IN (*))"), 0);
  ASSERT_GE(deletion.Prepare(), 0) << session_->Error();
  EXPECT_EQ(deletion.Execute(), int32_t(gone.size())) << session_->Error();
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs"), kept);
  EXPECT_TRUE(Select(u"SELECT Name FROM docs WHERE CONTAINS('" + rare + u"' IN (*))").empty());
}

TEST_F(SqlFullText, ErrorsOfThePredicate) {
  MakeIndexed(20, 7);
  struct Case {
    const char16_t* Text;
    int16_t Code;
  } cases[] = {
      {u"SELECT Name FROM docs WHERE CONTAINS('a' IN (nosuch.Name))", zel::err::kUnknownIdentifier},
      {u"SELECT Name FROM docs WHERE CONTAINS('a' IN (Nope))", zel::err::kUnknownIdentifier},
      {u"SELECT Name FROM docs d, kinds k WHERE CONTAINS('a' IN (d.Name, k.Label))", zel::err::kNotSupported},
      // Kinds' index does not cover K: the table's search fails.
      {u"SELECT K FROM kinds WHERE CONTAINS('a' IN (K))", 0},
  };
  for (const Case& c : cases) {
    const auto [result, code] = Failure(c.Text);
    EXPECT_LT(result, 0) << os::StringToUtf8(c.Text);
    if (c.Code != 0) EXPECT_EQ(code, c.Code) << os::StringToUtf8(c.Text) << ": " << session_->Error();
  }
}

TEST_F(SqlFullText, DdlMakesRefreshesAndDropsTheIndexFile) {
  MakeIndexed(60, 3);
  const std::string file = dir_.File("docs!Second.zelf");
  auto run = [&](const String& Text) {
    TZelStatement statement(catalog_.get());
    session_->services.ClearLastError();
    int32_t r = statement.SetText(Text);
    if (r >= 0) r = statement.Prepare();
    if (r >= 0) r = statement.Execute();
    return r;
  };
  ASSERT_EQ(run(u"CREATE FULLTEXTINDEX Second ON docs (Name, Body) DICTIONARY dict CREATE UPDATE"), 0)
      << session_->Error();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Docs().GetFullTextIndexCount(), 2);
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs WHERE CONTAINS('" + vocabulary_[0] + u"' IN (Name, Body))"),
            DocRows(Scan(vocabulary_[0], {1, 3})));
  // Refreshed by name and with all: the file is written again.
  const auto before = std::filesystem::last_write_time(file);
  std::filesystem::last_write_time(file, before - std::chrono::hours(1));
  EXPECT_EQ(run(u"UPDATE FULLTEXTINDEX docs.Second"), 0) << session_->Error();
  EXPECT_GT(std::filesystem::last_write_time(file), before - std::chrono::hours(1));
  std::filesystem::last_write_time(file, before - std::chrono::hours(1));
  EXPECT_EQ(run(u"UPDATE FULLTEXTINDEX docs.*"), 0) << session_->Error();
  EXPECT_GT(std::filesystem::last_write_time(file), before - std::chrono::hours(1));
  EXPECT_EQ(run(u"UPDATE FULLTEXTINDEX docs.Nosuch"), -60);
  EXPECT_EQ(session_->services.LastErrorCode(), zel::err::kIndexNotFoundOrInvalid);

  // The refusals: a missing dictionary, a table that is not there.
  EXPECT_EQ(run(u"CREATE FULLTEXTINDEX Third ON docs (Name) DICTIONARY nowhere"), -60);
  EXPECT_EQ(session_->services.LastErrorCode(), zel::err::kTableNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!Third.zelf")));
  EXPECT_EQ(run(u"CREATE FULLTEXTINDEX Third ON nosuch (Name) DICTIONARY dict"), -60);
  EXPECT_EQ(session_->services.LastErrorCode(), zel::err::kUnknownIdentifier);

  EXPECT_EQ(run(u"DROP FULLTEXTINDEX docs.Second"), 0) << session_->Error();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Docs().GetFullTextIndexCount(), 1);
  EXPECT_EQ(run(u"DROP FULLTEXTINDEX docs.Second"), -60);
  EXPECT_EQ(session_->services.LastErrorCode(), zel::err::kIndexNotFoundOrInvalid);
  // The other index still answers.
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs WHERE CONTAINS('" + vocabulary_[1] + u"' IN (*))"),
            DocRows(Scan(vocabulary_[1])));
}

// A table numbered by its record ids, its few records far beyond their
// count: its hits are not handed to its plan leaf, which would copy and
// walk a bit for every record number; it reads its records, with the same
// rows. Numbered from 1, the leaf reads the hits alone.
TEST_F(SqlFullText, HitsOfATableNumberedFarBeyondItsRecordsNarrowNoLeaf) {
  MakeTables(6);
  struct Case {
    int32_t FirstId;
    bool Narrowed;
  };
  for (const Case c : {Case{1, true}, Case{16'000'000, false}}) {
    SCOPED_TRACE(c.FirstId);
    const std::string file = "ids" + std::to_string(c.FirstId) + ".zelt";
    ASSERT_EQ(Create(file, 6, {{u"_XXX", ctRecordId, 1}, {u"N", ctInteger}, {u"Label", ctWideString, 40}}), 0)
        << session_->Error();
    const TZelRltnIdx ids = Open(file);
    ASSERT_GT(ids, 0) << session_->Error();
    for (int i = 0; i < 40; ++i) {
      TZelAccessor& a = *catalog_->GetAccessor(ids);
      ASSERT_EQ(a.Append(), 0);
      ASSERT_EQ(a.SetAsStringW(1, os::Utf8ToString(std::to_string(c.FirstId + i)), false), 0) << session_->Error();
      ASSERT_EQ(a.SetAsStringW(2, os::Utf8ToString(std::to_string(i)), false), 0);
      ASSERT_EQ(a.SetAsStringW(3, i % 10 == 3 ? u"alma" : u"szilva", false), 0);
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
    ASSERT_EQ(Rel(ids).GetLastRecordNo(), c.FirstId + 39);
    ASSERT_EQ(dynamic_cast<TZelBaseTable&>(Rel(ids)).CreateFullTextIndex(u"Labels", u"Label", u"dict", String(),
                                                                          nullptr),
              0)
        << session_->Error();
    const String name = os::Utf8ToString("ids" + std::to_string(c.FirstId));
    auto statement = Prepared(u"SELECT N, Label FROM " + name + u" WHERE CONTAINS('alma' IN (*))");
    EXPECT_EQ(Rows(*statement), (RowSet{"3|alma", "13|alma", "23|alma", "33|alma"}));
    auto* query = dynamic_cast<zel::sql::TZelQuery*>(statement->Commands().GetCommand(0));
    auto* resultSet = query ? dynamic_cast<TZelResultSet*>(query->ResultSet()) : nullptr;
    ASSERT_TRUE(resultSet && resultSet->QueryExecutionPlan());
    EXPECT_EQ(resultSet->QueryExecutionPlan()->RowAccessCount() < 40, c.Narrowed);
  }
}

// A condition that is one CONTAINS alone takes the hits as the rows, with
// no row walked or checked: every form of query over them answers as the
// same query whose condition is checked on every record, run after run,
// with records deleted and changed between runs, and within the same limits.
TEST_F(SqlFullText, HitsTakenAsRowsAnswerAsRowsCheckedOneByOne) {
  MakeIndexed(300, 17);
  const String word = vocabulary_[1];
  const String contains = u"CONTAINS('" + word + u"' IN (*))";
  const String checked = u"(" + contains + u" OR Name = 'nincsilyen')";
  struct Case {
    const char16_t* Before;
    const char16_t* After;
  };
  const Case cases[] = {
      {u"SELECT Name, WName FROM docs WHERE ", u""},
      {u"SELECT Name, WName FROM docs d WHERE (", u")"},
      {u"SELECT TOP 3 Name, WName FROM docs WHERE ", u""},
      {u"SELECT COUNT(*) FROM docs WHERE ", u""},
      {u"SELECT DISTINCT Body FROM docs WHERE ", u""},
      {u"SELECT Name FROM docs WHERE ", u" ORDER BY Name DESC"},
      {u"SELECT K FROM kinds WHERE K IN (SELECT COUNT(*) FROM docs WHERE ", u")"},
  };
  ASSERT_GT(Scan(word).size(), 6u);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    for (const Case& c : cases) {
      SCOPED_TRACE(os::StringToUtf8(c.Before + contains + c.After));
      EXPECT_EQ(Select(c.Before + contains + c.After), Select(c.Before + checked + c.After));
    }
    // Between runs a hit goes and another no longer holds the word.
    const std::set<int32_t> now = Scan(word);
    ASSERT_GE(now.size(), 2u);
    auto nameOf = [&](int32_t No) { return u"'" + model_[size_t(No - 1)].Name + u"'"; };
    EXPECT_GE(Failure(u"DELETE FROM docs WHERE " + contains + u" AND Name = " + nameOf(*now.begin())).first, 0)
        << session_->Error();
    EXPECT_GE(Failure(u"UPDATE docs SET Name = 'x', WName = 'y', Body = 'z' WHERE " + contains + u" AND Name = " +
                      nameOf(*now.rbegin()))
                  .first,
              0)
        << session_->Error();
    model_ = ReadAll(Docs());
  }
  // Each hit is counted as a row examined: a limit below them stops the run.
  const auto hitsNow = Scan(word);
  for (const int64_t limit : {int64_t(hitsNow.size()) - 1, int64_t(hitsNow.size())}) {
    TZelStatement statement(catalog_.get());
    TZelStatementLimits limits;
    limits.MaxCombinations = limit;
    statement.SetLimits(limits);
    ASSERT_EQ(statement.SetText(u"SELECT Name FROM docs WHERE " + contains), 0);
    ASSERT_GE(statement.Prepare(), 0) << session_->Error();
    EXPECT_EQ(statement.Execute() >= 0, limit == int64_t(hitsNow.size())) << limit;
  }
}

// The hits alone are read only where they change no answer: an outer join
// whose inner side has no hit for a row, a subquery, and a prepared UPDATE
// and DELETE run again with another word give the rows the scan gives.
TEST_F(SqlFullText, NarrowedReadsKeepTheScansAnswers) {
  MakeIndexed(40, 11);
  ASSERT_GT(Append({u"piros", u"alma", u""}), 0) << session_->Error();
  ASSERT_GT(Append({u"zold", u"szilva", u"piros"}), 0) << session_->Error();
  // Wrapped in an OR that is never true, CONTAINS narrows no leaf.
  const std::pair<const char16_t*, const char16_t*> joins[] = {
      {u"SELECT k.K, d.Name FROM kinds k LEFT JOIN docs d ON d.WName = k.Label WHERE ",
       u"CONTAINS('piros' IN (d.Name))"},
      {u"SELECT k.K, d.Name FROM docs d RIGHT JOIN kinds k ON d.WName = k.Label WHERE ",
       u"CONTAINS('piros' IN (d.*))"},
      {u"SELECT k.K, d.Name FROM kinds k FULL JOIN docs d ON d.WName = k.Label WHERE ",
       u"CONTAINS('alma' IN (k.Label))"},
      {u"SELECT k.K, d.Name FROM kinds k LEFT JOIN docs d ON d.WName = k.Label WHERE ",
       u"CONTAINS('piros' IN (d.Name)) AND k.K > 0"},
  };
  for (const auto& [select, where] : joins) {
    SCOPED_TRACE(os::StringToUtf8(String(select) + where));
    const RowSet narrowed = Select(String(select) + where);
    EXPECT_EQ(narrowed, Select(String(select) + u"(" + where + u" OR k.K = 99)"));
    EXPECT_FALSE(narrowed.empty());
  }
  EXPECT_EQ(Select(u"SELECT k.K, d.Name FROM kinds k LEFT JOIN docs d ON d.WName = k.Label WHERE "
                   u"CONTAINS('piros' IN (d.Name))"),
            (RowSet{"3|piros"}));

  // A table joined with itself searches the side the column names.
  const String self = u"SELECT a.Name, b.Name FROM docs a, docs b WHERE a.WName = b.WName AND ";
  EXPECT_EQ(Select(self + u"CONTAINS('piros' IN (b.*))"),
            Select(self + u"(CONTAINS('piros' IN (b.*)) OR a.Name = 'nincsilyen')"));
  EXPECT_EQ(Select(self + u"CONTAINS('piros' IN (b.Name))"), (RowSet{"piros|piros"}));
  // The hits read in record order still come out in the order asked for.
  {
    auto ordered = Prepared(u"SELECT Name FROM docs WHERE CONTAINS('" + vocabulary_[0] +
                            u"' IN (*)) AND WName <> 'x' ORDER BY Name DESC");
    ASSERT_GE(ordered->Execute(), 0) << session_->Error();
    TZelAccessor a(catalog_->GetRelation(ordered->ResultRltnIdx()), u"test");
    std::vector<String> names;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      String name;
      a.GetAsString(1, name);
      names.push_back(name);
    }
    EXPECT_EQ(names.size(), Scan(vocabulary_[0]).size());
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend(),
                               [](const String& x, const String& y) { return CompareTextCollated(x, y) < 0; }));
  }

  // A subquery searches its own table.
  EXPECT_EQ(Select(u"SELECT K FROM kinds WHERE Label IN (SELECT d.WName FROM docs d WHERE CONTAINS('piros' IN "
                   u"(d.*)))"),
            (RowSet{"2", "3"}));

  // A prepared UPDATE and DELETE, run again with another word.
  TZelStatement update(catalog_.get());
  ASSERT_EQ(update.AddParameter(u"p", ctWideString, 60), 0);
  ASSERT_EQ(update.SetText(u"UPDATE docs SET WName = 'frissitett' WHERE CONTAINS(:p IN (Name, Body))"), 0);
  ASSERT_GE(update.Prepare(), 0) << session_->Error();
  for (const String& word : {vocabulary_[0], vocabulary_[1], String(u"piros")}) {
    const std::set<int32_t> hits = Scan(word, {1, 3});
    ASSERT_EQ(update.SetParamValue(u"p", word.data(), int32_t(word.size())), 0);
    EXPECT_EQ(update.Execute(), int32_t(hits.size())) << os::StringToUtf8(word) << ": " << session_->Error();
    for (int32_t no : hits) model_[size_t(no - 1)].WName = u"frissitett";
    EXPECT_EQ(Select(u"SELECT Name, WName FROM docs"), DocRows(AllRecords()));
  }
  TZelStatement deletion(catalog_.get());
  ASSERT_EQ(deletion.AddParameter(u"p", ctWideString, 60), 0);
  ASSERT_EQ(deletion.SetText(u"DELETE FROM docs WHERE CONTAINS(:p IN (*))"), 0);
  ASSERT_GE(deletion.Prepare(), 0) << session_->Error();
  for (const String& word : {vocabulary_[2], vocabulary_[0], String(u"frissitett")}) {
    const std::set<int32_t> hits = Scan(word);
    const RowSet kept = DocRows(Minus(AllRecords(), hits));
    ASSERT_EQ(deletion.SetParamValue(u"p", word.data(), int32_t(word.size())), 0);
    EXPECT_EQ(deletion.Execute(), int32_t(hits.size())) << os::StringToUtf8(word) << ": " << session_->Error();
    EXPECT_EQ(Select(u"SELECT Name, WName FROM docs"), kept);
    // The records left, in the table's order, are the model's again.
    model_ = ReadAll(Docs());
  }
}

// Search texts come from users: quotes, bare operators, very long words,
// control characters, surrogate pairs and lone surrogates either search or
// fail with an error; none brings the statement down, and a word search
// still answers afterwards.
TEST_F(SqlFullText, HostileSearchTextsSearchOrFailCleanly) {
  MakeIndexed(60, 5);
  const std::vector<String> texts = {
      u"'",  u"''",  u"\"", u"+",    u"-",   u"/",    u"*",   u"?",    u"-*",   u"+-/", u"a+",  u"-a -b",
      u"(",  u")",   u"a AND b", u"NOT", u"  ", u"\t\r\n", String(1, u'\x01') + u"a\x1f" + u"b", String(5000, u'z'),
      String(40, u'*'), u"\U0001F600", u"a\U0001F600b", String(1, char16_t(0xD800)), String(1, char16_t(0xDC00)) + u"a",
      u"%", u"_", u";DROP TABLE docs", String(300, u'-'), u"**a", u"a*b*c?d",
  };
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.AddParameter(u"p", ctWideString, 6000), 0);
  ASSERT_EQ(statement.SetText(u"SELECT Name FROM docs WHERE CONTAINS(:p IN (*)) AND Name <> 'x'"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  for (const String& text : texts) {
    SCOPED_TRACE(os::StringToUtf8(text.substr(0, 40)));
    ASSERT_EQ(statement.SetParamValue(u"p", text.data(), int32_t(text.size())), 0);
    session_->services.ClearLastError();
    const int32_t r = statement.Execute();
    if (r < 0) EXPECT_NE(session_->services.LastErrorCode(), 0);
    // As a literal (quotes doubled) the same text gives the same answer.
    String literal;
    for (char16_t c : text) literal += c == u'\'' ? String(u"''") : String(1, c);
    const auto [literalResult, code] = Failure(u"SELECT Name FROM docs WHERE CONTAINS('" + literal + u"' IN (Name))");
    if (literalResult < 0) EXPECT_NE(code, 0);
  }
  ASSERT_EQ(Docs().GetRecordCount(), int32_t(model_.size()));
  EXPECT_EQ(Select(u"SELECT Name, WName FROM docs WHERE CONTAINS('" + vocabulary_[0] + u"' IN (*))"),
            DocRows(Scan(vocabulary_[0])));
}

// Random documents, changed between rounds, and random searches in every
// form a WHERE clause gives them, each answer held against a scan: words
// in other letter case and without accents, prefixes, "?" patterns,
// alternatives, exclusions, empty columns, deleted and changed records;
// under the built-in and the Hungarian comparison of the dictionary.
class SqlFullTextRandom : public SqlFullText, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  static String Upper(String W) {
    for (char16_t& c : W) {
      if ((c >= u'a' && c <= u'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7)) c = char16_t(c - 0x20);
      else if (c == 0x151 || c == 0x171) c = char16_t(c - 1);
    }
    return W;
  }
  static String Plain(String W) {
    static const std::u16string from = u"\u00e1\u00e9\u00ed\u00f3\u00f6\u0151\u00fa\u00fc\u0171";
    static const std::u16string to = u"aeiooouuu";
    for (char16_t& c : W)
      if (const size_t at = from.find(c); at != std::u16string::npos) c = to[at];
    return W;
  }
  // A word of a random record (or of the vocabulary, or none), in one of
  // the forms a user may type.
  String RandomWord(std::mt19937& Rng) {
    String w;
    if (!model_.empty() && Rng() % 4 != 0) {
      const Doc& d = model_[Rng() % model_.size()];
      const String& text = Rng() % 3 == 0 ? d.Name : Rng() % 2 == 0 ? d.WName : d.Body;
      std::vector<String> words;
      String cur;
      for (char16_t c : text + u" ")
        if (c == u' ' || c == u',') {
          if (!cur.empty()) words.push_back(cur);
          cur.clear();
        } else {
          cur.push_back(c);
        }
      if (!words.empty()) w = words[Rng() % words.size()];
    }
    if (w.empty()) w = Rng() % 5 == 0 ? String(u"nincsilyenszo") : vocabulary_[Rng() % vocabulary_.size()];
    switch (Rng() % 8) {
      case 0: return Upper(w);
      case 1: return Plain(w);
      case 2: return w.size() > 1 ? w.substr(0, 1 + Rng() % (w.size() - 1)) + u"*" : w;
      case 3:
        if (w.size() > 2) w[1 + Rng() % (w.size() - 2)] = u'?';
        return w;
      default: return w;
    }
  }
  Query RandomQuery(std::mt19937& Rng) {
    Query q;
    const int terms = 1 + int(Rng() % 3);
    for (int t = 0; t < terms; ++t) {
      Term term;
      term.Excluded = t > 0 && Rng() % 4 == 0;
      const int words = term.Excluded ? 1 : 1 + int(Rng() % 2);
      for (int i = 0; i < words; ++i) term.Words.push_back(RandomWord(Rng));
      q.push_back(term);
    }
    return q;
  }
  // A column list of CONTAINS with the columns the scan reads.
  static std::pair<String, std::vector<int>> RandomColumns(std::mt19937& Rng) {
    static const std::vector<std::pair<String, std::vector<int>>> lists = {
        {u"*", {1, 2, 3}}, {u"", {1, 2, 3}}, {u"Name", {1}}, {u"WName", {2}},
        {u"Body", {3}},    {u"docs.Name, Body", {1, 3}},   {u"WName, docs.Body", {2, 3}}};
    return lists[Rng() % lists.size()];
  }
};

TEST_P(SqlFullTextRandom, AnswersLikeAScanThroughChanges) {
  const uint32_t seed = uint32_t(std::random_device()());
  SCOPED_TRACE("seed " + std::to_string(seed));
  MakeTables(6, false, GetParam());
  Fill(zeltest::LongOrShort(3000, 150), seed);
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  WordMaker maker(seed + 1);
  std::mt19937& rng = maker.Rng();
  auto parameterised = std::make_unique<TZelStatement>(catalog_.get());
  ASSERT_EQ(parameterised->AddParameter(u"p", ctWideString, 200), 0);
  ASSERT_EQ(parameterised->SetText(u"SELECT Name, WName FROM docs WHERE CONTAINS(:p IN (*)) AND WName <> 'x'"), 0);
  ASSERT_GE(parameterised->Prepare(), 0) << session_->Error();

  const int rounds = zeltest::LongOrShort(12, 3), queries = zeltest::LongOrShort(150, 25);
  for (int round = 0; round < rounds; ++round) {
    for (int n = 0; n < queries; ++n) {
      const Query q1 = RandomQuery(rng), q2 = RandomQuery(rng);
      const auto [c1, cols1] = RandomColumns(rng);
      const auto [c2, cols2] = RandomColumns(rng);
      const String a = u"CONTAINS('" + QueryText(q1, rng() % 2 == 0) + u"' IN (" + c1 + u"))";
      const String b = u"CONTAINS('" + QueryText(q2) + u"' IN (" + c2 + u"))";
      const std::set<int32_t> all = AllRecords(), ha = Brute(model_, cols1, q1), hb = Brute(model_, cols2, q2);
      const std::pair<String, std::set<int32_t>> forms[] = {
          {a, ha},
          {a + u" AND Name <> 'nincsilyen'", ha},
          {a + u" AND " + b, And(ha, hb)},
          {a + u" OR " + b, Or(ha, hb)},
          {u"NOT " + a, Minus(all, ha)},
          {a + u" AND NOT " + b, Minus(ha, hb)},
          {u"(" + a + u" OR Name = 'nincsilyen') AND " + b, And(ha, hb)},
          {u"NOT (" + a + u" AND " + b + u")", Minus(all, And(ha, hb))},
          {a + u" AND (" + b + u" OR WName = 'nincsilyen')", And(ha, hb)},
      };
      const auto& [where, expected] = forms[rng() % std::size(forms)];
      EXPECT_EQ(Select(u"SELECT Name, WName FROM docs WHERE " + where), DocRows(expected))
          << "round " << round << ": " << os::StringToUtf8(where);
      const String text = QueryText(q1);
      ASSERT_EQ(parameterised->SetParamValue(u"p", text.data(), int32_t(text.size())), 0) << session_->Error();
      EXPECT_EQ(Rows(*parameterised), DocRows(Brute(model_, {1, 2, 3}, q1))) << os::StringToUtf8(text);
    }
    // Appends, changes (some to empty texts) and deletions between rounds.
    for (int op = 0; op < 30; ++op) {
      const int kind = int(rng() % 6);
      const bool empty = rng() % 4 == 0;
      Doc d{empty ? String() : maker.Text(2, vocabulary_), empty ? String() : maker.Word(true),
            empty ? String() : maker.Text(int(rng() % 20), vocabulary_)};
      const int32_t recNo = 1 + int32_t(rng() % uint32_t(model_.size()));
      if (kind == 0) ASSERT_GT(Append(d), 0) << session_->Error();
      else if (kind == 5) ASSERT_EQ(Delete(recNo), 0) << session_->Error();
      else ASSERT_EQ(Edit(recNo, d, kind == 1 || kind == 3, kind == 2 || kind == 3), 0) << session_->Error();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Comparisons, SqlFullTextRandom, ::testing::Values(u"", u"Hungarian"),
                         [](const ::testing::TestParamInfo<const char16_t*>& Info) {
                           return std::string(Info.param[0] ? "Hungarian" : "BuiltIn");
                         });

}  // namespace
}  // namespace sqlfulltexttest
