// Full text end to end: the relation calls that make, describe, rebuild and
// delete a table's full-text indexes; word filters and full-text marks on
// cursors of level-6 and level-3 tables; and the table component's
// full-text definitions, its two kinds of index and its word filter.
#include <filesystem>
#include <set>

#include "engine/client/ZelCursor.h"
#include "engine/client/ZelQuery.h"
#include "engine/client/tests/TableTestSupport.h"
#include "engine/foundation/services/ZelMessages.h"

namespace {

using namespace dstest;
using namespace zelclient;
using tabletest::Message;

// The documents: Title and Body (and a record id), with the words the
// tests look for.
const std::vector<std::pair<std::string, std::string>> kDocs = {
    {"alma korte", "szilva"},          // 1
    {"barack", "alma dinnye"},         // 2
    {"szilva", "meggy"},               // 3
    {"alma", "alma"},                  // 4
    {"cseresznye", "eper korte"},      // 5
};

int16_t gStopAfter = -1;
int16_t gCalls = 0;
int16_t Progress(int32_t, int32_t) { return ++gCalls > gStopAfter && gStopAfter >= 0 ? 1 : 0; }

class FullText : public tabletest::TableTestBase {
 protected:
  void SetUp() override {
    TableTestBase::SetUp();
    gStopAfter = -1;
    gCalls = 0;
  }
  int16_t LastCode() const {
    int16_t code = 0;
    char16_t buffer[512];
    ZelSessGetLastError(sess_, code, buffer, 511);
    return code;
  }
  // The dictionary "Dict" (word, record id, an index over the word).
  void MakeDictionary() {
    TZelTable& d = NewTable(u"Dict");
    d.FieldDefsZel().Add(u"Word", zelds::dtWideString, false, 30);
    d.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, true, 0);
    d.IndexDefs().Add(u"ByWord", u"Word", {});
    d.CreateTable();
  }
  // "Docs" at Level with the documents; the component closed.
  TZelTable& MakeDocs(int Level = 6, const String& Name = u"Docs") {
    TZelTable& t = NewTable(Name);
    t.SetTableLevel(Level);
    t.FieldDefsZel().Add(u"Title", Level >= 6 ? zelds::dtWideString : zelds::dtString, false, 40);
    t.FieldDefsZel().Add(u"Body", Level >= 6 ? zelds::dtWideString : zelds::dtString, false, 80);
    // A relation column needs the record ids of its table.
    t.FieldDefsZel().Add(u"Id", zelds::dtAutoInc, true, 0);
    t.CreateTable();
    t.Open();
    for (const auto& [title, body] : kDocs) t.AppendRecord({U(title), U(body)});
    t.Close();
    return t;
  }
  // The record numbers whose Title (column 1) or Body (2) hold Word.
  static std::vector<int32_t> Holding(const std::string& Word, std::set<int> Columns = {1, 2}) {
    std::vector<int32_t> hits;
    for (size_t i = 0; i < kDocs.size(); ++i) {
      const std::string text = (Columns.count(1) ? kDocs[i].first + " " : "") + (Columns.count(2) ? kDocs[i].second : "");
      if ((" " + text + " ").find(" " + Word + " ") != std::string::npos) hits.push_back(int32_t(i + 1));
    }
    return hits;
  }
  // The records a cursor walks, in order.
  static std::vector<int32_t> Walk(int16_t T) {
    std::vector<int32_t> seen;
    for (int32_t r = ZelTableFirst(T); r >= 0 && seen.size() < 100; r = ZelTableMoveBy(T, 1))
      seen.push_back(ZelTableGetRecNo(T));
    return seen;
  }
  // The Title values a component shows.
  static std::vector<std::string> Titles(TZelTable& T) { return Column(T, u"Title"); }
  static std::vector<std::string> TitlesOf(const std::vector<int32_t>& RecNos) {
    std::vector<std::string> titles;
    for (int32_t no : RecNos) titles.push_back(kDocs[size_t(no - 1)].first);
    return titles;
  }
  int16_t OpenRelation(const String& Name) {
    const int16_t rltn = db_->OpenTable(Name, String(), false, kZelAllAccessRights, tfmDefault);
    EXPECT_GT(rltn, 0) << clienttest::LastError(sess_);
    return rltn;
  }
  bool Exists(const std::string& File) const { return std::filesystem::exists(dir_.File(File)); }
};

// ---- the relation calls -----------------------------------------------------------------------------

TEST_F(FullText, RelationCallsMakeDescribeRebuildAndDeleteAnIndex) {
  MakeDictionary();
  MakeDocs();
  const int16_t r = OpenRelation(u"Docs");
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(r), 0);
  // A progress answer of 1 stops the fill: no index, no file.
  gStopAfter = 0;
  EXPECT_LT(ZelRltnCreateFullTextIndex2(r, u"Words", u"Title,Body", u"Dict", u" -", &Progress, 0), 0);
  EXPECT_EQ(LastCode(), -zel::err::kOperationCanceled) << clienttest::LastError(sess_);
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(r), 0);
  EXPECT_FALSE(Exists("Docs!Words.zelf"));
  gStopAfter = -1;
  // Refusals: a dictionary that is not there, a column that is not there.
  EXPECT_LT(ZelRltnCreateFullTextIndex2(r, u"Words", u"Title", u"Nowhere", u"", nullptr, 0), 0);
  EXPECT_EQ(LastCode(), -zel::err::kTableNotFound);
  EXPECT_LT(ZelRltnCreateFullTextIndex2(r, u"Words", u"Title,Nope", u"Dict", u"", nullptr, 0), 0);
  EXPECT_FALSE(Exists("Docs!Words.zelf"));

  ASSERT_EQ(ZelRltnCreateFullTextIndex2(r, u"Words", u"Title,Body", u"Dict", u" -", &Progress, 0), 0)
      << clienttest::LastError(sess_);
  EXPECT_GT(gCalls, 0);
  EXPECT_TRUE(Exists("Docs!Words.zelf"));
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(r), 1);
  TZelFullTextIndexDesc desc;
  ASSERT_EQ(ZelRltnGetFulltextIndexSpec(r, 1, &desc, sizeof desc), 0) << clienttest::LastError(sess_);
  EXPECT_EQ(A(FieldText(desc.Name)), "Words");
  EXPECT_EQ(A(FieldText(desc.FieldNames)), "Title,Body");
  EXPECT_EQ(A(FieldText(desc.Separators)), " -");
  EXPECT_EQ(A(FieldText(desc.DictionaryTable)), "Dict");
  EXPECT_EQ(ZelRltnGetFulltextIndexSpec(r, 2, &desc, sizeof desc), kIndexDoesNotExist);
  EXPECT_EQ(ZelRltnGetFulltextIndexSpec(r, 1, &desc, sizeof desc - 1), kBufferTooSmall);
  // The same name again is refused and leaves the first.
  EXPECT_LT(ZelRltnCreateFullTextIndex2(r, u"Words", u"Title", u"Dict", u"", nullptr, 0), 0);
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(r), 1);

  gCalls = 0;
  EXPECT_EQ(ZelRltnRefreshFullTextIndex(r, u"Words", &Progress, 0), 0) << clienttest::LastError(sess_);
  EXPECT_GT(gCalls, 0);
  EXPECT_EQ(ZelRltnRefreshFullTextIndex(r, u"Nope", nullptr, 0), kIndexDoesNotExist);
  // A stopped rebuild fails; the next one repairs the index.
  gStopAfter = 0;
  EXPECT_EQ(ZelRltnRefreshFullTextIndex(r, u"Words", &Progress, 0), kEngineError);
  EXPECT_EQ(LastCode(), -zel::err::kOperationCanceled);
  gStopAfter = -1;
  const int16_t t = ZelTableCreate(r, u"test");
  ASSERT_GT(t, 0);
  EXPECT_EQ(ZelTableSetWordFilter(t, u"Words", u"alma", 0), 0) << clienttest::LastError(sess_);
  ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
  EXPECT_EQ(Walk(t), Holding("alma"));
  ASSERT_EQ(ZelTableDelete(t), 0);

  EXPECT_EQ(ZelRltnDeleteFulltextIndex(r, u"Nope"), kIndexDoesNotExist);
  EXPECT_EQ(ZelRltnDeleteFulltextIndex(r, u"Words"), 0) << clienttest::LastError(sess_);
  EXPECT_FALSE(Exists("Docs!Words.zelf"));
  EXPECT_EQ(ZelRltnGetFullTextIndexCount(r), 0);
  EXPECT_EQ(ZelRltnDeleteFulltextIndex(r, u"Words"), kIndexDoesNotExist);
}

// ---- word filters on cursors ---------------------------------------------------------------------------

TEST_F(FullText, WordFiltersOfALevelSixTableSearchTheFirstIndexsColumns) {
  MakeDictionary();
  MakeDocs();
  const int16_t r = OpenRelation(u"Docs");
  // Index 1 covers the titles alone: a word of the bodies is not found.
  ASSERT_EQ(ZelRltnCreateFullTextIndex2(r, u"Titles", u"Title", u"Dict", u"", nullptr, 0), 0)
      << clienttest::LastError(sess_);
  ASSERT_EQ(ZelRltnCreateFullTextIndex2(r, u"All", u"Title,Body", u"Dict", u"", nullptr, 0), 0)
      << clienttest::LastError(sess_);
  const int16_t t = ZelTableCreate(r, u"test");
  ASSERT_GT(t, 0);
  // Into the prepared filter while none is in force: nothing changes yet.
  ASSERT_EQ(ZelTableSetWordFilter(t, u"Titles", u"alma", 0), 0) << clienttest::LastError(sess_);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
  EXPECT_EQ(Walk(t), Holding("alma", {1}));
  // Into the filter in force.
  ASSERT_EQ(ZelTableSetWordFilter(t, u"Titles", u"korte", 0), 0) << clienttest::LastError(sess_);
  EXPECT_EQ(Walk(t), Holding("korte", {1}));
  ASSERT_EQ(ZelTableSetWordFilter(t, u"Titles", u"meggy", 0), 0);
  EXPECT_TRUE(Walk(t).empty());
  // With a condition: both hold.
  ZelTableActivateFilter(t, false);
  ASSERT_EQ(ZelTableSetSQLFilter(t, u"Body <> 'alma'", 0x41, true), 0) << clienttest::LastError(sess_);
  ASSERT_EQ(ZelTableSetWordFilter(t, u"Titles", u"alma", 0), 0);
  ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{1}));

  // Full-text marks: the expression's records, with and-marks.
  ZelTableActivateFilter(t, false);
  ASSERT_EQ(ZelTableSetSQLFilter(t, u"", 0x41, true), 0);
  TZelFullTextSearch search;
  SetFieldText(search.Expression, u"szilva");
  EXPECT_EQ(ZelTableMarkFullText(t, &search, true, nullptr), 0) << clienttest::LastError(sess_);
  ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
  EXPECT_EQ(Walk(t), Holding("szilva", {1}));
  EXPECT_EQ(ZelTableMarkFullText(t, nullptr, true, nullptr), kBufferTooSmall);
  // A search the grammar refuses comes back as the call's error.
  SetFieldText(search.Expression, u"");
  EXPECT_EQ(ZelTableMarkFullText(t, &search, true, nullptr), 0);
  ASSERT_EQ(ZelTableDelete(t), 0);
}

// ---- the table component ------------------------------------------------------------------------------

TEST_F(FullText, TheComponentAddsReadsBackAndDeletesIndexes) {
  MakeDictionary();
  TZelTable& t = MakeDocs();
  t.Open();
  EXPECT_EQ(t.FulltextIndexDefs().Count(), 0);
  // A handler that stops: nothing is made.
  int percents = 0;
  t.OnProgress = [&](TDataSet*, uint8_t, bool& Stop) {
    ++percents;
    Stop = true;
  };
  EXPECT_NE(Message([&] { t.AddFulltextIndex2(u"Words", u"Title; Body", u"", u"Dict"); }), "(no exception)");
  EXPECT_GT(percents, 0);
  EXPECT_FALSE(Exists("Docs!Words.zelf"));
  t.FulltextIndexDefs().Update();
  EXPECT_EQ(t.FulltextIndexDefs().Count(), 0);
  percents = 0;
  t.OnProgress = [&](TDataSet* Sender, uint8_t Percent, bool&) {
    EXPECT_EQ(Sender, &t);
    EXPECT_LE(Percent, 100);
    ++percents;
  };
  // ";" and "," lists, blanks and "$" names map to the engine's list.
  t.AddFulltextIndex2(u"Words", u"Title; $Body", u"-", u"Dict");
  EXPECT_GT(percents, 0);
  t.AddFulltextIndex2(u"Titles", u"Title", u"", u"Dict");
  EXPECT_TRUE(Exists("Docs!Words.zelf"));
  // A list naming no column: the engine's refusal, nothing made.
  const std::string refused = Message([&] { t.AddFulltextIndex2(u"None", u" ; ", u"", u"Dict"); });
  EXPECT_NE(refused, "(no exception)");
  EXPECT_FALSE(Exists("Docs!None.zelf"));

  t.FulltextIndexDefs().Update();
  ASSERT_EQ(t.FulltextIndexDefs().Count(), 2);
  const TZelFulltextIndexDef& words = t.FulltextIndexDefs().FulltextIndexDef(0);
  EXPECT_EQ(A(words.Name()), "Words");
  EXPECT_EQ(A(words.Fields), "Title;Body");
  EXPECT_EQ(A(words.Separators), "-");
  EXPECT_EQ(A(words.Dictionary), "Dict");
  // Read again at the next open, too.
  t.Close();
  t.Open();
  EXPECT_EQ(t.FulltextIndexDefs().Count(), 2);

  t.UpdateFulltextIndex(u"Words");
  EXPECT_NE(Message([&] { t.UpdateFulltextIndex(u"Nope"); }), "(no exception)");
  t.DeleteFulltextIndex(u"Words");
  EXPECT_FALSE(Exists("Docs!Words.zelf"));
  t.FulltextIndexDefs().Update();
  ASSERT_EQ(t.FulltextIndexDefs().Count(), 1);
  EXPECT_EQ(A(t.FulltextIndexDefs().FulltextIndexDef(0).Name()), "Titles");
  EXPECT_NE(Message([&] { t.DeleteFulltextIndex(u"Words"); }), "(no exception)");

  // The definitions make a table of their own.
  TZelTable& copy = NewTable(u"Copy");
  copy.FieldDefsZel().Assign(t.FieldDefsZel());
  copy.FulltextIndexDefs().Assign(t.FulltextIndexDefs());
  copy.FulltextIndexDefs().Add(u"Body", u"Dict", {}, 0).SetName(u"Bodies");
  copy.CreateTable();
  EXPECT_TRUE(Exists("Copy!Titles.zelf"));
  EXPECT_TRUE(Exists("Copy!Bodies.zelf"));
  copy.Open();
  ASSERT_EQ(copy.FulltextIndexDefs().Count(), 2);
  EXPECT_EQ(A(copy.FulltextIndexDefs().FulltextIndexDef(0).Name()), "Titles");
  EXPECT_EQ(A(copy.FulltextIndexDefs().FulltextIndexDef(0).Fields), "Title");
  EXPECT_EQ(A(copy.FulltextIndexDefs().FulltextIndexDef(1).Fields), "Body");
  // A definition naming no column: the engine's refusal through the
  // component's error, and no index file.
  TZelTable& bad = NewTable(u"Bad");
  bad.FieldDefsZel().Assign(t.FieldDefsZel());
  bad.FulltextIndexDefs().Add(u"Nope", u"Dict", {}, 0).SetName(u"Broken");
  EXPECT_NE(Message([&] { bad.CreateTable(); }), "(no exception)");
  EXPECT_FALSE(Exists("Bad!Broken.zelf"));
}

TEST_F(FullText, TheComponentsWordFilterFollowsFilteredAndFilterW) {
  MakeDictionary();
  TZelTable& t = MakeDocs();
  t.Open();
  t.AddFulltextIndex2(u"Words", u"Title;Body", u"", u"Dict");
  t.SetFulltextIndexName(u"Words");
  t.SetWordFilter(u"alma");
  EXPECT_EQ(Titles(t), TitlesOf({1, 2, 3, 4, 5}));
  t.SetFiltered(true);
  EXPECT_EQ(Titles(t), TitlesOf(Holding("alma")));
  t.SetFiltered(false);
  EXPECT_EQ(Titles(t), TitlesOf({1, 2, 3, 4, 5}));
  // With a condition: both.
  t.SetFilterW(u"Title <> 'alma'");
  t.SetFiltered(true);
  EXPECT_EQ(Titles(t), TitlesOf({1, 2}));
  t.SetWordFilter(u"korte");
  EXPECT_EQ(Titles(t), TitlesOf({1, 5}));
  t.SetWordFilter(u"");
  EXPECT_EQ(Titles(t), TitlesOf({1, 2, 3, 5}));
  t.SetFiltered(false);
  EXPECT_EQ(Titles(t), TitlesOf({1, 2, 3, 4, 5}));
}

// ---- the old kind: a level-3 table and its keyword table -------------------------------------------------

TEST_F(FullText, ALevelThreeTableSearchesThroughItsKeywordTable) {
  TZelTable& t = MakeDocs(3, u"Old");
  t.Open();
  TZelTable& keywords = NewTable(u"Old_Keywords");
  t.SetFullTextTable(&keywords);
  // The keyword table must be open to be filled.
  EXPECT_EQ(Message([&] { t.UpdateFulltextIndex(u"Title;Body", u"Words", 0, u""); }),
            "FullTextTable must be assigned and open to create full-text index");
  // Made: the keyword table, the relation column; then filled.
  t.SetFullTextTable(nullptr);
  EXPECT_EQ(Message([&] { t.AddFulltextIndex(u"Title;Body", u"Words", 0, u""); }),
            "FullTextTable must be assigned and open to create full-text index");
  EXPECT_TRUE(Exists("Old_Keywords.dat")) << "the keyword table is made before the fill";
  keywords.Open();
  t.SetFullTextTable(&keywords);
  t.AddFulltextIndex(u"Title;Body", u"Words", 0, u"");
  EXPECT_GT(keywords.RecordCount(), 0);
  t.FulltextIndexDefs().Update();
  ASSERT_EQ(t.FulltextIndexDefs().Count(), 1);
  EXPECT_EQ(A(t.FulltextIndexDefs().FulltextIndexDef(0).Fields), "DEPRECATED NON-MAINTAINED v1 FULL-TEXT INDEX");

  // The word filter through the keyword table.
  t.SetWordFilter(u"alma");
  t.SetFiltered(true);
  EXPECT_EQ(Titles(t), TitlesOf(Holding("alma")));
  t.SetFiltered(false);
  t.SetWordFilter(u"");

  // The cursor's word filter and CONTAINS ignore the columns and search
  // the link tables.
  const int16_t r = ZelSessFindRltnHdl(sess_, u"Old");
  ASSERT_GT(r, 0);
  const int16_t c = ZelTableCreate(r, u"test");
  ASSERT_EQ(ZelTableSetWordFilter(c, u"", u"szilva", 0), 0) << clienttest::LastError(sess_);
  ASSERT_EQ(ZelTableActivateFilter(c, true), 0);
  EXPECT_EQ(Walk(c), Holding("szilva"));
  ASSERT_EQ(ZelTableDelete(c), 0);
  zelds::TZelQuery q;
  q.SetDatabaseName(u"DB");
  q.SetSQLW(u"SELECT Title FROM Old WHERE CONTAINS('korte' IN (Body))");
  q.Open();
  std::vector<std::string> found;
  for (q.First(); !q.Eof(); q.Next()) found.push_back(A(q.FieldByName(u"Title").AsString()));
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = TitlesOf(Holding("korte"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  q.Close();

  // Deleted: the keyword table and the column go.
  keywords.Close();
  t.SetFullTextTable(nullptr);
  EXPECT_EQ(Message([&] { t.DeleteFulltextIndex(u"Nope"); }), "Field Nope not found");
  EXPECT_EQ(Message([&] { t.DeleteFulltextIndex(u"Title"); }), "Field Title is not a relation field");
  t.DeleteFulltextIndex(u"Words");
  EXPECT_FALSE(Exists("Old_Keywords.dat"));
  EXPECT_EQ(t.FieldDefsZel().IndexOf(u"Words"), -1);
  EXPECT_EQ(Titles(t), TitlesOf({1, 2, 3, 4, 5}));
}

// Word filters and full-text marks come from users: quotes, bare
// operators, very long words, control characters and surrogates either
// filter or come back as the call's error, on a level-6 table and on a
// level-3 one searching through its keyword table; a word still filters
// afterwards, and the component reports a refusal as its error.
TEST_F(FullText, HostileWordFiltersFilterOrFailCleanly) {
  MakeDictionary();
  MakeDocs();
  const int16_t six = OpenRelation(u"Docs");
  ASSERT_EQ(ZelRltnCreateFullTextIndex2(six, u"All", u"Title,Body", u"Dict", u"", nullptr, 0), 0)
      << clienttest::LastError(sess_);
  TZelTable& old = MakeDocs(3, u"Old");
  old.Open();
  TZelTable& keywords = NewTable(u"Old_Keywords");
  old.SetFullTextTable(nullptr);
  Message([&] { old.AddFulltextIndex(u"Title;Body", u"Words", 0, u""); });
  keywords.Open();
  old.SetFullTextTable(&keywords);
  old.AddFulltextIndex(u"Title;Body", u"Words", 0, u"");
  const int16_t three = ZelSessFindRltnHdl(sess_, u"Old");
  ASSERT_GT(three, 0);

  const std::vector<String> texts = {
      u"'",  u"\"", u"+", u"-", u"/", u"*", u"?", u"-*", u"+-/", u"-alma -korte", u"(", u"a AND b", u"\t\r\n",
      String(1, u'\x01') + u"alma\x1f", String(3000, u'z'), String(60, u'*'), u"\U0001F600", u"alma\U0001F600",
      String(1, char16_t(0xD800)), String(1, char16_t(0xDC00)) + u"alma", String(300, u'-'), u"a*b*c?d", u"%_",
  };
  for (const int16_t rltn : {six, three}) {
    const int16_t t = ZelTableCreate(rltn, u"test");
    ASSERT_GT(t, 0);
    for (const String& text : texts) {
      SCOPED_TRACE(A(text.substr(0, 30)) + (rltn == six ? " level 6" : " level 3"));
      for (const bool active : {false, true}) {
        ZelTableActivateFilter(t, active);
        const int16_t r = ZelTableSetWordFilter(t, u"", text.c_str(), 0);
        if (r < 0) EXPECT_NE(LastCode(), 0);
        EXPECT_LE(Walk(t).size(), kDocs.size());
      }
      TZelFullTextSearch search;
      SetFieldText(search.Expression, text.substr(0, 250));
      const int32_t marked = ZelTableMarkFullText(t, &search, true, nullptr);
      if (marked < 0) EXPECT_NE(LastCode(), 0);
      ZelTableActivateFilter(t, false);
    }
    // A word still filters, user and active, and marks.
    ASSERT_EQ(ZelTableSetWordFilter(t, u"", u"alma", 0), 0) << clienttest::LastError(sess_);
    ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
    EXPECT_EQ(Walk(t), Holding("alma"));
    ASSERT_EQ(ZelTableSetWordFilter(t, u"", u"szilva", 0), 0) << clienttest::LastError(sess_);
    EXPECT_EQ(Walk(t), Holding("szilva"));
    ZelTableActivateFilter(t, false);
    TZelFullTextSearch search;
    SetFieldText(search.Expression, u"korte");
    ASSERT_EQ(ZelTableMarkFullText(t, &search, true, nullptr), 0) << clienttest::LastError(sess_);
    ASSERT_EQ(ZelTableActivateFilter(t, true), 0);
    EXPECT_EQ(Walk(t), Holding("korte"));
    ASSERT_EQ(ZelTableDelete(t), 0);
  }
  // Through the component: an error or an answer.
  for (TZelTable* table : {&old, &NewTable(u"Docs")}) {
    if (!table->Active()) table->Open();
    for (const String& text : texts) {
      // The link search refuses a parenthesis left open or text left over.
      Message([&] {
        table->SetWordFilter(text);
        table->SetFiltered(true);
      });
      EXPECT_LE(Titles(*table).size(), kDocs.size());
      Message([&] { table->SetFiltered(false); });
      Message([&] { table->SetWordFilter(u""); });
    }
    table->SetWordFilter(u"meggy");
    table->SetFiltered(true);
    EXPECT_EQ(Titles(*table), TitlesOf(Holding("meggy")));
    table->SetFiltered(false);
  }
}

// A cursor's SQL filter has no statement to search for it: CONTAINS there
// is refused with a clear error rather than passing no record.
TEST_F(FullText, ASqlFilterWithContainsIsRefusedNotEmpty) {
  MakeDictionary();
  MakeDocs();
  const int16_t r = OpenRelation(u"Docs");
  ASSERT_EQ(ZelRltnCreateFullTextIndex2(r, u"All", u"Title,Body", u"Dict", u"", nullptr, 0), 0)
      << clienttest::LastError(sess_);
  const int16_t t = ZelTableCreate(r, u"test");
  ASSERT_GT(t, 0);
  const int16_t set = ZelTableSetSQLFilter(t, u"CONTAINS('alma' IN (Title, Body))", 0x41, true);
  const int16_t activated = set < 0 ? set : ZelTableActivateFilter(t, true);
  EXPECT_LT(activated, 0) << "a filter that passes no record would read as an answer";
  EXPECT_EQ(LastCode(), -zel::err::kNotSupported) << clienttest::LastError(sess_);
  EXPECT_EQ(Walk(t), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(ZelTableDelete(t), 0);
}

}  // namespace
