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

}  // namespace
}  // namespace sqlfulltexttest
