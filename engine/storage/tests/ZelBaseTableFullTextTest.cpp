// The stored table's full-text indexes: making, filling and searching them,
// their upkeep by the record operations, and their errors. Every answer is
// held against a scan of the records.
#include <filesystem>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/tests/FullTextTableSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace fulltexttabletest {
namespace {

using namespace zel;

class FullTextTable : public FullTextTableFixture {
 protected:
  // The fixed set of questions: frequent and rare words, ANDs, OR with "+"
  // and "/", exclusions, a lone exclusion, "*" and "?" patterns.
  std::vector<std::pair<Query, bool>> Questions() const {
    const String& frequent = vocabulary_[0];
    const String& second = vocabulary_[1];
    const String& rare = vocabulary_[vocabulary_.size() - 3];
    const String& rarer = vocabulary_[vocabulary_.size() - 7];
    String prefix = vocabulary_[2].substr(0, 2) + u"*";
    String one = vocabulary_[3];
    one[1] = u'?';
    return {
        {{{{frequent}}}, false},
        {{{{rare}}}, false},
        {{{{frequent}}, {{second}}}, false},
        {{{{frequent}}, {{rare}}}, false},
        {{{{rare, rarer}}}, false},
        {{{{rare, second}}}, true},
        {{{{frequent}}, {{second}, true}}, false},
        {{{{rare}, true}}, false},
        {{{{prefix}}}, false},
        {{{{one}}, {{frequent}}}, false},
        {{{{u"nincsilyenszo"}}}, false},
    };
  }

  // Every question, over all columns and each column alone, against a
  // scan of Expected.
  void ExpectAnswers(TZelRelation& T, const std::vector<Doc>& Expected, const std::string& When) {
    const std::vector<std::vector<int>> columnSets =
        level_ >= 6 ? std::vector<std::vector<int>>{{1, 2, 3}, {1}, {2}, {3}} : std::vector<std::vector<int>>{{1, 3}};
    for (const auto& [q, slash] : Questions())
      for (const std::vector<int>& set : columnSets) {
        TZelColumnNoList columns;
        if (set.size() == 1) columns.push_back(int16_t(set[0]));
        int16_t r = 0;
        const std::set<int32_t> got = Search(T, columns, QueryText(q, slash), &r);
        ASSERT_EQ(r, 0) << session_->Error();
        EXPECT_EQ(got, Brute(Expected, set, q))
            << When << ": " << os::StringToUtf8(QueryText(q, slash)) << " columns " << set.size();
      }
  }

  // The tables with Count documents and the index "All" over the three
  // columns.
  TZelBaseTable& MakeIndexed(int Count, uint32_t Seed, bool Checked = false) {
    MakeTables(6, Checked);
    Fill(Count, Seed);
    EXPECT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
        << session_->Error();
    return Docs();
  }
};

// ---- errors -------------------------------------------------------------------------------------------

TEST_F(FullTextTable, CreatingAndSearchingRefuseWhatCannotWork) {
  TZelBaseTable& t = MakeIndexed(5, 1);
  ASSERT_EQ(t.CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
  // A plain table for a dictionary without word index, and one with a
  // full-text index of its own.
  ASSERT_EQ(Create("plain.zelt", 6, {{u"Word", ctWideString, 30}, {u"R", ctRecordId, 1}}), 0);
  ASSERT_GT(Open("plain.zelt"), 0);
  struct Case {
    const char* What;
    String Name, Fields, Dictionary;
    int16_t Code;
  };
  const std::vector<Case> cases = {
      {"file of a full-text index", u"all", u"Name", u"dict", -err::kIndexFileExists},
      {"name of an index", u"byname", u"Name", u"dict", -err::kIndexAlreadyOpen},
      {"unknown column", u"X", u"Name,Nope", u"dict", -err::kNotADataField},
      {"no dictionary", u"X", u"Name", u"nowhere", -err::kTableNotFound},
      {"dictionary in another directory", u"X", u"Name", u"../dict", -err::kTableNotFound},
      {"the table itself", u"X", u"Name", u"docs", -err::kTableNotFound},
      {"dictionary without word index", u"X", u"Name", u"plain", -err::kTableNotFound},
      {"name leaving the directory", u"../X", u"Name", u"dict", -err::kInvalidTableOrIndexName},
      {"name with a separator", u"a/b", u"Name", u"dict", -err::kInvalidTableOrIndexName},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.NewFullTextIndex(c.Name, c.Fields, c.Dictionary, String(), nullptr), c.Code) << c.What;
    EXPECT_EQ(t.GetFullTextIndexCount(), 1) << c.What;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!X.zelf"))) << c.What;
    EXPECT_EQ(t.CreateFullTextIndex(c.Name, c.Fields, c.Dictionary, String(), nullptr), -18) << c.What;
  }
  // A file of the name is there already.
  std::ofstream(dir_.File("docs!Taken.zelf")) << "x";
  EXPECT_EQ(t.NewFullTextIndex(u"Taken", u"Name", u"dict", String(), nullptr), -err::kIndexFileExists);
  // Nor may a dictionary have full-text indexes of its own.
  TZelBaseTable& dict = dynamic_cast<TZelBaseTable&>(Rel(dict_));
  EXPECT_EQ(dict.GetFullTextIndexCount(), 0);
  // The index name is not an index name either.
  EXPECT_EQ(t.CreateUserIndex(u"All", u"Name", false, 0, nullptr), -err::kIndexAlreadyOpen);

  // Searches.
  int16_t r = 0;
  Search(t, {1, 2, 3}, u"a", &r);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(Create("none.zelt", 6, {{u"Name", ctString, 20}}), 0);
  const TZelRltnIdx none = Open("none.zelt");
  Search(Rel(none), {}, u"a", &r);
  EXPECT_EQ(r, -err::kNoSuitableIndex);
  ASSERT_EQ(t.CreateFullTextIndex(u"Names", u"Name", u"dict", String(), nullptr), 0) << session_->Error();
  EXPECT_EQ(t.FindFtIndexNo({}), 1);
  EXPECT_EQ(t.FindFtIndexNo({1}), 1);
  EXPECT_EQ(t.GetFullTextIndexNo(u"NAMES"), 2);
  EXPECT_EQ(t.GetFullTextIndexNo(u"Other"), 0);
  Search(t, {int16_t(t.GetColumnCount() + 1)}, u"a", &r);
  EXPECT_EQ(r, -err::kNoSuitableIndex);

  // A column number beyond the table's columns in the file: -28.
  ASSERT_EQ(t.DeleteFulltextIndex(1), 0) << session_->Error();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!All.zelf")));
  EXPECT_EQ(t.GetFullTextIndexNo(u"All"), 0);
  ASSERT_EQ(catalog_->TryCloseRelation(docs_, true, true), 0) << session_->Error();
  {
    TKxOSFileSystem fs;
    auto storage = std::make_unique<TZelClientStorage>(GetPageManager(), nullptr, session_->services.SessionHdl(), &fs);
    TZelFulltextIndex index(u"Names", std::move(storage), 6);
    index.SetFileName(Path("docs!Names.zelf"));
    index.Open();
    index.SetColumns({7});
    index.Flush();
  }
  docs_ = Open("docs.zelt");
  ASSERT_GT(docs_, 0) << session_->Error();
  EXPECT_EQ(Docs().OpenFullTextIndex(1), -err::kInconsistentIndexDefinition);
  // A write does not go past an index that cannot open.
  EXPECT_EQ(Append({u"x", u"y", u"z"}), -err::kInconsistentIndexDefinition);
  EXPECT_EQ(Docs().GetRecordCount(), 5);
}

TEST_F(FullTextTable, TablesUpToLevelThreeHaveNoIndexOfTheirOwn) {
  MakeTables();
  ASSERT_EQ(Create("old.dat", 3, {{u"Name", ctString, 20}}), 0);
  const TZelRltnIdx old = Open("old.dat");
  ASSERT_GT(old, 0) << session_->Error();
  auto& table = dynamic_cast<TZelBaseTable&>(Rel(old));
  EXPECT_EQ(table.NewFullTextIndex(u"F", u"Name", u"dict", String(), nullptr), -err::kFeatureNotAtLevel);
  // Without a relation column there is no link-table full text either.
  int16_t r = 0;
  Search(table, {}, u"a", &r);
  EXPECT_EQ(r, -err::kNoSuitableIndex);
}

class FullTextLowLevels : public FullTextTable, public ::testing::WithParamInterface<int16_t> {};

TEST_P(FullTextLowLevels, KeepNoSeparatorsAndNoColumns) {
  const int16_t level = GetParam();
  MakeTables(level);
  Fill(60, 7);
  TZelBaseTable& t = Docs();
  // Separators given are not stored: the level's set is fixed.
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,Body", u"dict", u"xyz", nullptr), 0) << session_->Error();
  EXPECT_TRUE(std::filesystem::exists(dir_.File("docs!All.ift")));
  EXPECT_EQ(t.GetFullTextIndex(1)->Separators().find(u'x'), String::npos);
  EXPECT_EQ(t.GetFullTextIndex(1)->MaskWidth(), 0);
  int16_t r = 0;
  Search(t, {1}, u"a", &r);
  EXPECT_EQ(r, -err::kFeatureNotAtLevel);
  ExpectAnswers(t, model_, "filled");
  ASSERT_EQ(Delete(3), 0) << session_->Error();
  ASSERT_EQ(Edit(5, {u"uj nev", String(), u"uj szoveg"}, true, true), 0) << session_->Error();
  ExpectAnswers(t, model_, "changed");
  EXPECT_EQ(Search(t, {}, u"szoveg"), std::set<int32_t>{5});
}

INSTANTIATE_TEST_SUITE_P(Levels, FullTextLowLevels, ::testing::Values(int16_t(4), int16_t(5)));

// ---- upkeep ---------------------------------------------------------------------------------------------

TEST_F(FullTextTable, DeletingARecordMovesTheWordsOfTheLastOne) {
  MakeTables();
  for (int i = 1; i <= 5; ++i)
    ASSERT_GT(Append({os::Format(u"nev%d", i), os::Format(u"szo%d", i), os::Format(u"memo%d", i)}), 0);
  TZelBaseTable& t = Docs();
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0) << session_->Error();
  ASSERT_EQ(Delete(3), 0) << session_->Error();
  EXPECT_EQ(Search(t, {}, u"nev5"), std::set<int32_t>{3});
  EXPECT_EQ(Search(t, {}, u"memo5"), std::set<int32_t>{3});
  EXPECT_EQ(Search(t, {}, u"szo5"), std::set<int32_t>{3});
  EXPECT_TRUE(Search(t, {}, u"nev3").empty());
  EXPECT_TRUE(Search(t, {}, u"memo3").empty());
  EXPECT_EQ(Search(t, {}, u"nev*").size(), 4u);
}

TEST_F(FullTextTable, AnswersLikeAScanThroughBatchesOfChanges) {
  MakeTables();
  const uint32_t seed = zeltest::SeedFor("full-text batches");
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int records = zeltest::LongOrShort(50000, 200);
  Fill(records, seed);
  TZelBaseTable& t = Docs();
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0) << session_->Error();
  // A second index over one column shares the dictionary.
  ASSERT_EQ(t.CreateFullTextIndex(u"Bodies", u"Body", u"dict", String(), nullptr), 0) << session_->Error();
  ExpectAnswers(t, model_, "filled");
  EXPECT_EQ(Search(t, {3}, QueryText({{{vocabulary_[0]}}})), Brute(model_, {3}, {{{vocabulary_[0]}}}));

  WordMaker maker(seed + 1);
  std::mt19937& rng = maker.Rng();
  const int batches = zeltest::LongOrShort(20, 2);
  for (int b = 0; b < batches; ++b) {
    for (int op = 0; op < 40; ++op) {
      const int kind = int(rng() % 6);
      Doc d{maker.Text(2, vocabulary_), maker.Word(true), maker.Text(int(rng() % 20), vocabulary_)};
      const int32_t recNo = 1 + int32_t(rng() % uint32_t(model_.size()));
      if (kind == 0) {
        ASSERT_GT(Append(d), 0) << session_->Error();
      } else if (kind == 5) {
        ASSERT_EQ(Delete(recNo), 0) << session_->Error();
      } else {
        // Text only, memo only, both, neither.
        ASSERT_EQ(Edit(recNo, d, kind == 1 || kind == 3, kind == 2 || kind == 3), 0) << session_->Error();
      }
    }
    ExpectAnswers(t, model_, "batch " + std::to_string(b));
  }
  EXPECT_EQ(ReadAll(t).size(), model_.size());

  // Opened again, it answers the same; so does the second index.
  ASSERT_EQ(catalog_->TryCloseRelation(docs_, true, true), 0) << session_->Error();
  docs_ = Open("docs.zelt");
  ASSERT_GT(docs_, 0) << session_->Error();
  ExpectAnswers(Docs(), model_, "reopened");
  const Query body{{{vocabulary_[1]}}};
  EXPECT_EQ(Search(Docs(), {3}, QueryText(body)), Brute(model_, {3}, body));
}

// The items of a full-text index's tree in tree order, each whole.
std::vector<std::vector<uint8_t>> TreeItems(TZelFulltextIndex& Index) {
  std::vector<std::vector<uint8_t>> items;
  std::vector<uint8_t> item(size_t(Index.ItemSize())), next(item.size());
  TZelBTree& tree = *Index.Tree();
  for (int32_t r = tree.FindFirst(item.data(), int32_t(item.size())); r == 0; item.swap(next)) {
    items.push_back(item);
    r = tree.FindNext(item.data(), next.data(), int32_t(next.size()));
  }
  return items;
}

TEST_F(FullTextTable, AnIndexFilledInBulkHoldsWhatTheChangesBuilt) {
  // Built by the record operations one by one: the index is there before
  // the records; then filled again from the records at once.
  MakeTables();
  const uint32_t seed = zeltest::SeedFor("full-text fill against changes");
  SCOPED_TRACE("seed " + std::to_string(seed));
  TZelBaseTable& t = Docs();
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0) << session_->Error();
  Fill(zeltest::LongOrShort(20000, 600), seed);
  for (int32_t no = 1; no <= 40; ++no) ASSERT_EQ(Delete(no * 7 % int32_t(model_.size()) + 1), 0);
  TZelFulltextIndex& index = *t.GetFullTextIndex(1);
  const std::vector<std::vector<uint8_t>> changed = TreeItems(index);
  ASSERT_GT(changed.size(), 2000u);
  ASSERT_GT(index.Tree()->GetHeight(), 1);
  ExpectAnswers(t, model_, "changed");

  ASSERT_EQ(t.RefreshFullTextIndex(1, nullptr), 0) << session_->Error();
  EXPECT_EQ(TreeItems(*t.GetFullTextIndex(1)), changed);
  EXPECT_EQ(t.GetFullTextIndex(1)->Tree()->CheckPages(), String());
  ExpectAnswers(t, model_, "filled");

  // Reopened, the file reads back the same, checks clean and takes changes.
  ASSERT_EQ(catalog_->TryCloseRelation(docs_, true, true), 0) << session_->Error();
  docs_ = Open("docs.zelt");
  ASSERT_GT(docs_, 0) << session_->Error();
  ASSERT_EQ(Docs().OpenFullTextIndex(1), 0) << session_->Error();
  EXPECT_EQ(TreeItems(*Docs().GetFullTextIndex(1)), changed);
  int32_t items = 0, wrong = 0;
  Docs().GetFullTextIndex(1)->CheckTree(items, wrong);
  EXPECT_EQ(size_t(items), changed.size());
  EXPECT_EQ(wrong, 0);
  WordMaker maker(seed + 1);
  for (int op = 0; op < 60; ++op) {
    Doc d{maker.Text(2, vocabulary_), maker.Word(true), maker.Text(12, vocabulary_)};
    if (op % 3 == 0)
      ASSERT_GT(Append(d), 0) << session_->Error();
    else
      ASSERT_EQ(Edit(1 + op, d, true, true), 0) << session_->Error();
  }
  EXPECT_EQ(Docs().GetFullTextIndex(1)->Tree()->CheckPages(), String());
  ExpectAnswers(Docs(), model_, "changed after the fill");
}

// A word of its own for each record number.
String UniqueWord(int32_t N) {
  String w = u"q";
  for (int i = 0; i < 4; ++i, N /= 26) w.push_back(char16_t(u'a' + N % 26));
  return w;
}

// A fill whose dictionary began empty does not look up the words it has
// not met, as long as the dictionary holds only its own words. Another
// writer's word entering the dictionary between two of the fill's batches
// ends that: the fill finds the word instead of adding it a second time
// (a second entry would take the items while searches find the first).
TZelRelation* gDictionaryBetweenBatches = nullptr;
int32_t gBatchDone = 0;
int16_t AddWordBetweenBatches(int32_t Done, int32_t) {
  // Past the first batch (over 10,000 words met), outside the fill's own
  // writing of the dictionary.
  if (Done < 10500 || !gDictionaryBetweenBatches) return 0;
  TZelAccessor other(gDictionaryBetweenBatches, u"other writer");
  if (other.Append() < 0 || other.SetAsStringW(1, u"zzzkozos", false) < 0 || other.Post() < 0) return 1;
  gDictionaryBetweenBatches = nullptr;
  gBatchDone = Done;
  return 0;
}

TEST_F(FullTextTable, AFillFindsAWordAnotherWriterAddedBetweenItsBatches) {
  MakeTables();
  // A word of its own in each record (enough for several batches), and in
  // the last records one word the other writer adds meanwhile.
  std::set<int32_t> shared;
  for (int32_t i = 0; i < 12000; ++i) {
    Doc d{u"doc", u"", UniqueWord(i)};
    if (i >= 11000 && i % 3 == 0) {
      d.Body += u" zzzkozos";
      shared.insert(i + 1);
    }
    ASSERT_GT(Append(d), 0) << session_->Error();
  }
  gDictionaryBetweenBatches = &Rel(dict_);
  gBatchDone = 0;
  ASSERT_EQ(Docs().CreateFullTextIndex(u"Body", u"Body", u"dict", String(), &AddWordBetweenBatches), 0)
      << session_->Error();
  ASSERT_GT(gBatchDone, 0) << "the other writer never wrote";
  EXPECT_EQ(Search(Docs(), {}, u"zzzkozos"), shared);
  EXPECT_EQ(Search(Docs(), {}, UniqueWord(11999)), std::set<int32_t>{12000});
  int32_t entries = 0;
  TZelAccessor words(&Rel(dict_), u"count");
  String word;
  for (int16_t r = words.First(); r == 0; r = words.Next())
    if (words.GetAsString(1, word), word == u"zzzkozos") ++entries;
  EXPECT_EQ(entries, 1);
}

// A fill into a dictionary that takes no new words drops the items of the
// words it lacks at every batch; they must not stay in the fill's memory
// until its end (a large table would hold every item of every word met),
// and the items of the words it has keep their records.
TZelBaseTable* gFilledTable = nullptr;
size_t gMostGathered = 0;
int16_t WatchGatheredItems(int32_t, int32_t) {
  TZelFulltextIndex* index = gFilledTable ? gFilledTable->GetFullTextIndex(1) : nullptr;
  if (!index) return 0;
  index->SetAutoInsert(false);
  gMostGathered = std::max(gMostGathered, index->KeywordBuffer().GatheredCount());
  return 0;
}

TEST_F(FullTextTable, AFillWithoutNewWordsKeepsNoDroppedItems) {
  MakeTables();
  {
    TZelAccessor words(&Rel(dict_), u"known");
    ASSERT_EQ(words.Append(), 0);
    ASSERT_EQ(words.SetAsStringW(1, u"doc", false), 0);
    ASSERT_EQ(words.Post(), 0) << session_->Error();
  }
  std::set<int32_t> known;
  for (int32_t i = 0; i < 30000; ++i) {
    Doc d{u"", u"", UniqueWord(i)};
    if (i % 4 == 0) {
      d.Body += u" doc";
      known.insert(i + 1);
    }
    ASSERT_GT(Append(d), 0) << session_->Error();
  }
  gFilledTable = &Docs();
  gMostGathered = 0;
  ASSERT_EQ(Docs().CreateFullTextIndex(u"Body", u"Body", u"dict", String(), &WatchGatheredItems), 0)
      << session_->Error();
  gFilledTable = nullptr;
  // Three batches of 10,000 words met: the store holds at most one batch's
  // items beside the kept ones, not all 37,500.
  EXPECT_LT(gMostGathered, 20000u);
  EXPECT_EQ(Search(Docs(), {}, u"doc"), known);
  EXPECT_EQ(Search(Docs(), {}, UniqueWord(29999)), std::set<int32_t>{});
}

// A word that two columns of one record spell differently, the collation
// holding the spellings equal (the built-in one: "zú" and "zü" carry an
// accent each), is one word of the record: one item, both columns' flags,
// whether the record operations or a fill made it. Among words whose
// order, compared over their common length, runs in a circle ("zú" <
// "zúc" < "zue" < "zú"...), the word buffer once looked the second
// spelling up past the first one's node: a fill wrote two items, of which
// the tree kept one, and an edit applied the two nodes one after the other,
// the second clearing the column flag the first had set (the memo's flag
// lost when its spelling changed). Also a delete that moves into the
// deleted record's place a last record holding the word in another column.
struct SpellingCase {
  const char* Name;
  std::vector<Doc> Docs;
  int32_t Deleted;  // 0 for none
  String EditedBody;  // the first record's new memo, when not empty
};
void PrintTo(const SpellingCase& C, std::ostream* Os) { *Os << C.Name; }

class FullTextSpellings : public FullTextTable, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(FullTextSpellings, AreOneWordOfTheRecordWhoeverBuiltTheIndex) {
  const SpellingCase& c = GetParam();
  MakeTables();
  TZelBaseTable& t = Docs();
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0) << session_->Error();
  for (const Doc& d : c.Docs) ASSERT_GT(Append(d), 0) << session_->Error();
  if (c.Deleted > 0) ASSERT_EQ(Delete(c.Deleted), 0) << session_->Error();
  if (!c.EditedBody.empty())
    ASSERT_EQ(Edit(1, {String(), String(), c.EditedBody}, false, true), 0) << session_->Error();
  const auto expectAnswers = [&](const char* When) {
    for (const char16_t* word : {u"z\u00fa", u"z\u00fc", u"zua", u"alma"})
      for (const std::vector<int>& columns : std::vector<std::vector<int>>{{1}, {2}, {3}, {1, 2, 3}}) {
        TZelColumnNoList asked;
        if (columns.size() == 1) asked.push_back(int16_t(columns[0]));
        const Query q{{{word}}};
        EXPECT_EQ(Search(t, asked, QueryText(q)), Brute(model_, columns, q))
            << When << ": " << os::StringToUtf8(word) << " in " << columns.size() << " column(s) from column "
            << columns[0];
      }
  };
  expectAnswers("changed");
  const std::vector<std::vector<uint8_t>> changed = TreeItems(*t.GetFullTextIndex(1));
  ASSERT_EQ(t.RefreshFullTextIndex(1, nullptr), 0) << session_->Error();
  EXPECT_EQ(TreeItems(*t.GetFullTextIndex(1)), changed);
  expectAnswers("filled");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullTextSpellings,
    ::testing::Values(
        SpellingCase{"InTwoColumnsAmongLoopingWords",
                     {{u"zue z\u00fa z\u00fac z\u00fad zua z\u00faa z\u00fab zuc", u"z\u00fc", u"alma"}},
                     0},
        SpellingCase{"InTheNameAndTheMemo",
                     {{u"zue z\u00fa z\u00fac z\u00fad zua z\u00faa z\u00fab zuc", u"korte", u"z\u00fc"}},
                     0},
        // The memo's spelling changes, the name keeps the other: the
        // name's spelling leaves the memo and the new one enters it.
        SpellingCase{"AMemoEditedToTheOtherSpelling",
                     {{u"zue z\u00fa z\u00fac z\u00fad zua z\u00faa z\u00fab zuc", u"alma", u"z\u00fa"}},
                     0,
                     u"z\u00fc"},
        SpellingCase{"TheLastRecordMovesIntoThePlaceOfOneHoldingTheWordInAnotherColumn",
                     {{u"alma", u"z\u00fc", u"korte"}, {u"szilva", u"barack", u"meggy"}, {u"z\u00fa", u"dio", u"eper"}},
                     1}),
    [](const ::testing::TestParamInfo<SpellingCase>& Info) { return std::string(Info.param.Name); });

// A fill that runs out of memory part way (here its progress call throws
// as the system's refusal would) ends with an error, not an exception that
// skips the table's unlocking; the table takes the next fill and answers.
TEST_F(FullTextTable, AFillOutOfMemoryFailsWithAnErrorAndTheNextFillWorks) {
  TZelBaseTable& t = MakeIndexed(600, 5);
  const ProgressCallback refuse = [](int32_t Done, int32_t) -> int16_t {
    if (Done >= 256) throw std::bad_alloc();
    return 0;
  };
  int16_t r = 0;
  bool escaped = false;
  try {
    r = t.RefreshFullTextIndex(1, refuse);
  } catch (const std::bad_alloc&) {
    escaped = true;
  }
  EXPECT_FALSE(escaped);
  EXPECT_LT(r, 0);
  ASSERT_EQ(t.RefreshFullTextIndex(1, nullptr), 0) << session_->Error();
  ExpectAnswers(t, model_, "filled again");
}

// A fill applies its words in batches of about 10,000 and may drop too
// frequent ones before the first; a word the index left out would answer
// for no record at all. Here the first record alone passes the batch size
// and holds one word three times, more often than there are records read
// so far: every word still answers for every record that holds it.
TEST_F(FullTextTable, AFillDropsNoWordHoweverFrequent) {
  MakeTables();
  String many;
  for (int i = 0; i < 10500; ++i) many += u"szo" + os::Utf8ToString(std::to_string(i)) + u" ";
  ASSERT_GT(Append({u"gyakori", String(), many + u"gyakori gyakori"}), 0) << session_->Error();
  for (int i = 0; i < 4; ++i)
    ASSERT_GT(Append({u"masik", u"gyakori", i % 2 ? u"gyakori szo7" : u"ritka"}), 0) << session_->Error();
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  for (const Query& q : std::vector<Query>{{{{u"gyakori"}}}, {{{u"szo7"}}}, {{{u"szo10499"}}}, {{{u"ritka"}}},
                                           {{{u"masik"}}, {{u"gyakori"}}}}) {
    EXPECT_EQ(Search(Docs(), {}, QueryText(q)), Brute(model_, {1, 2, 3}, q)) << os::StringToUtf8(QueryText(q));
    EXPECT_EQ(Search(Docs(), {3}, QueryText(q)), Brute(model_, {3}, q)) << os::StringToUtf8(QueryText(q));
  }
  EXPECT_EQ(Search(Docs(), {}, u"gyakori").size(), 5u);
}

// ANDs of words whose items fill many tree pages: a rare word's records
// are reached by jumps through a frequent word's items, also when the
// frequent word comes first, when a column holds the rare word elsewhere,
// with three words, an excluded one or a word no record holds. A frequent
// word alone is walked through all its pages, its items of other columns
// passed over.
TEST_F(FullTextTable, AndsOverWordsOnManyPagesAnswerLikeAScan) {
  MakeTables();
  for (int i = 0; i < 4000; ++i) {
    String body = u"minden";
    if (i % 7 == 0) body += u" kozep";
    if (i % 331 == 0 || i == 3999) body += u" ritka";
    ASSERT_GT(Append({i % 997 == 0 ? u"ritka" : u"nev", i % 5 == 0 ? u"kozep" : u"masik", body}), 0)
        << session_->Error();
  }
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  const std::vector<Query> questions = {
      {{{u"minden"}}, {{u"ritka"}}},
      {{{u"ritka"}}, {{u"minden"}}},
      {{{u"kozep"}}, {{u"ritka"}}, {{u"minden"}}},
      {{{u"minden"}}, {{u"kozep"}}},
      {{{u"ritka"}}, {{u"minden"}}, {{u"kozep"}, true}},
      {{{u"minden"}}, {{u"nincsilyen"}}},
      {{{u"minden"}}, {{u"masik"}}, {{u"nev"}}},
      {{{u"minden"}}},
      {{{u"kozep"}}},
  };
  for (const Query& q : questions)
    for (const std::vector<int>& columns : std::vector<std::vector<int>>{{1, 2, 3}, {1}, {2}, {3}}) {
      TZelColumnNoList list;
      if (columns.size() == 1) list.push_back(int16_t(columns[0]));
      EXPECT_EQ(Search(Docs(), list, QueryText(q)), Brute(model_, columns, q))
          << os::StringToUtf8(QueryText(q)) << " columns " << columns.size();
    }
}

// A word alone whose hits outnumber the few thousand a search gathers at
// a time before it sets them: every gathering is set, in every column and
// in one, and a lone exclusion of such a word leaves the records without it.
TEST_F(FullTextTable, AWordAloneWithMoreHitsThanOneGatheringFindsThemAll) {
  MakeTables();
  for (int i = 0; i < 9000; ++i)
    ASSERT_GT(Append({i % 3 == 0 ? u"harmad" : u"nev", u"masik", i % 3 == 1 ? u"minden" : u"minden harmad"}), 0)
        << session_->Error();
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  for (const Query& q : std::vector<Query>{{{{u"minden"}}}, {{{u"harmad"}}}, {{{u"harmad"}, true}}})
    for (const std::vector<int>& columns : std::vector<std::vector<int>>{{1, 2, 3}, {1}, {3}}) {
      TZelColumnNoList list;
      if (columns.size() == 1) list.push_back(int16_t(columns[0]));
      EXPECT_EQ(Search(Docs(), list, QueryText(q)), Brute(model_, columns, q))
          << os::StringToUtf8(QueryText(q)) << " columns " << columns.size();
    }
  EXPECT_EQ(Search(Docs(), {}, u"minden").size(), 9000u);
}

// Every record holds a word of its own, so every item of the tree (the
// last of a leaf, an item between two leaves) is the last and only item of
// some word: a walk or a jump must not pass over the end of a list, whether
// the tree was filled at once or grew by inserts. The frequent words' lists
// run over several pages; the last record holds a word of its own and the
// highest record of the frequent ones.
class FullTextListEnds : public FullTextTable, public ::testing::WithParamInterface<bool> {
 protected:
  static String Own(int I) {
    static const std::vector<String> onsets = {u"b", u"d", u"f", u"g", u"h", u"k", u"l", u"m", u"n", u"p"};
    static const std::vector<String> vowels = {u"a", u"e", u"i", u"o", u"u"};
    String w = u"x";
    for (int n = I; n > 0 || w.size() == 1; n /= 50) w += onsets[size_t(n % 10)] + vowels[size_t(n / 10 % 5)];
    return w;
  }
};

TEST_P(FullTextListEnds, NoListLosesItsLastItem) {
  const bool indexFirst = GetParam();
  const int n = 1000;
  MakeTables();
  if (indexFirst)
    ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
        << session_->Error();
  for (int i = 1; i <= n; ++i) {
    String body = u"minden " + Own(i);
    if (i % 2 == 1) body += u" paratlan";
    if (i == n) body += u" utolso";
    ASSERT_GT(Append({u"nev", u"masik", body}), 0) << session_->Error();
  }
  if (!indexFirst)
    ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
        << session_->Error();
  std::set<int32_t> all, odd;
  for (int i = 1; i <= n; ++i) {
    all.insert(i);
    if (i % 2 == 1) odd.insert(i);
  }
  const std::vector<std::pair<String, std::set<int32_t>>> whole = {
      {u"minden", all},           {u"paratlan", odd},         {u"minden paratlan", odd},
      {u"paratlan minden", odd},  {u"minden utolso", {n}},    {u"utolso minden", {n}},
      {u"paratlan utolso", {}},   {u"-paratlan", {}},         {u"minden -paratlan utolso", {n}},
  };
  for (const auto& [text, expected] : whole) {
    const std::set<int32_t> got = Search(Docs(), {}, text);
    // A lone exclusion answers the records without the word.
    std::set<int32_t> want = expected;
    if (text == u"-paratlan")
      for (int i = 2; i <= n; i += 2) want.insert(i);
    EXPECT_EQ(got, want) << os::StringToUtf8(text);
  }
  // The items fill several leaves, with items between them above.
  ASSERT_GE(Docs().GetFullTextIndex(1)->Tree()->GetHeight(), 2);
  for (int i = 1; i <= n; ++i) {
    const String own = Own(i), next = Own(i % n + 1);
    const std::set<int32_t> one = {i}, none, oddOnly = i % 2 == 1 ? one : none;
    std::set<int32_t> allBut = all;
    allBut.erase(i);
    const std::vector<std::pair<String, std::set<int32_t>>> cases = {
        {own, one},
        {u"minden " + own, one},
        {own + u" minden", one},
        {u"paratlan " + own, oddOnly},
        {own + u" paratlan", oddOnly},
        {own + u" " + next, none},
        {own + u"+" + next, {i, i % n + 1}},
        {u"-" + own, allBut},
    };
    for (const auto& [text, expected] : cases)
      EXPECT_EQ(Search(Docs(), {}, text), expected) << os::StringToUtf8(text) << " record " << i;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(FullTextTable, FullTextListEnds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "IndexGrownByInserts" : "IndexFilled";
                         });

TEST_F(FullTextTable, ARefreshKeepsTheDictionaryOfAnotherIndex) {
  TZelBaseTable& t = MakeIndexed(40, 3);
  ASSERT_EQ(t.CreateFullTextIndex(u"Names", u"Name", u"dict", String(), nullptr), 0) << session_->Error();
  ASSERT_EQ(t.RefreshFullTextIndex(2, nullptr), 0) << session_->Error();
  ASSERT_EQ(t.RefreshAllFulltextIndexes(), 0) << session_->Error();
  ExpectAnswers(t, model_, "refreshed");
  // Emptied, the table answers nothing; new records are found.
  EXPECT_EQ(t.ClearDat(), 40);
  model_.clear();
  EXPECT_TRUE(Search(t, {}, vocabulary_[0]).empty());
  ASSERT_GT(Append({vocabulary_[5], u"w", u"b"}), 0);
  ExpectAnswers(t, model_, "emptied");
}

// ---- failures and rollbacks ---------------------------------------------------------------------------

TEST_F(FullTextTable, AFailedOperationOrARollbackChangesNoAnswer) {
  TZelBaseTable& t = MakeIndexed(80, 11, true);
  ASSERT_EQ(t.CreateUserIndex(u"ByName", u"Name", true, 0, nullptr), 0) << session_->Error();
  ExpectAnswers(t, model_, "filled");
  const std::vector<Doc> before = model_;

  // A duplicate key and a false check fail the append and the edit before
  // anything is written.
  EXPECT_LT(Append({model_[4].Name, u"uj", vocabulary_[9]}), 0);
  EXPECT_LT(Edit(2, {model_[4].Name, u"uj", vocabulary_[9]}, true, true), 0);
  ExpectAnswers(t, before, "after a duplicate key");
  EXPECT_EQ(Append({u"tilos", u"uj", vocabulary_[9] + u" tiltott"}), -err::kConstraintViolation);
  EXPECT_EQ(Edit(2, {u"tilos", u"uj", vocabulary_[9] + u" tiltott"}, true, true), -err::kConstraintViolation);
  EXPECT_EQ(Edit(3, {u"tilos", u"uj", String()}, true, false), -err::kConstraintViolation);
  EXPECT_EQ(ReadAll(t).size(), before.size());
  EXPECT_TRUE(Search(t, {}, u"tiltott").empty());
  ExpectAnswers(t, before, "after a false check");

  // The dictionary write-locked by another session: the operations fail
  // whole.
  {
    Session other(2, 1002);
    int16_t r = 0;
    auto dict = other.Open(Path("dict.zelt"), 15, r);
    ASSERT_EQ(r, 0) << other.Error();
    ASSERT_EQ(dict->BeginWrite(true), 0) << other.Error();
    // Each refused request waits a short while only.
    SetZelLockWaitSettings({1, 50});
    EXPECT_LT(Append({u"zarolt", u"w", u"zarolt szoveg"}), 0);
    EXPECT_LT(Edit(3, {u"zarolt", u"w", u"zarolt"}, true, true), 0);
    EXPECT_LT(Delete(3), 0);
    SetZelLockWaitSettings({2, 2500});
    dict->EndWrite();
    dict->Close();
  }
  EXPECT_EQ(ReadAll(t).size(), before.size());
  ExpectAnswers(t, before, "after a locked dictionary");

  // A transaction rolled back: every answer as before it.
  ASSERT_EQ(catalog_->BeginTransaction(), 0) << session_->Error();
  WordMaker maker(12);
  for (int i = 0; i < 30; ++i) {
    const Doc d{maker.Text(2, vocabulary_) + os::Format(u" egyedi%d", i), maker.Word(true), maker.Text(8, vocabulary_)};
    const int32_t recNo = 1 + int32_t(maker.Rng()() % uint32_t(model_.size()));
    switch (i % 4) {
      case 0: ASSERT_GT(Append(d), 0) << session_->Error(); break;
      case 1: ASSERT_EQ(Edit(recNo, d, true, true), 0) << session_->Error(); break;
      case 2: ASSERT_EQ(Edit(recNo, d, false, true), 0) << session_->Error(); break;
      default: ASSERT_EQ(Delete(recNo), 0) << session_->Error(); break;
    }
  }
  ExpectAnswers(t, model_, "inside the transaction");
  ASSERT_EQ(catalog_->EndTransaction(false), 0) << session_->Error();
  model_ = before;
  ASSERT_EQ(ReadAll(t).size(), before.size());
  ExpectAnswers(t, before, "rolled back");
}

// A dictionary that refuses a word after the other indexes took theirs:
// the operation is undone, and no index may answer with the undone record
// (its number goes to the next record appended).
TEST_F(FullTextTable, AnOperationUndoneAfterItsWordsLeavesNoIndexAnsweringForIt) {
  MakeTables();
  TZelBaseTable& t = Docs();
  ASSERT_EQ(Create("dict2.zelt", 6, {{u"Word", ctWideString, 30}, {u"R", ctRecordId, 1}, {u"X", ctString, 10}}), 0)
      << session_->Error();
  const TZelRltnIdx dict2 = Open("dict2.zelt");
  ASSERT_GT(dict2, 0) << session_->Error();
  ASSERT_GE(Rel(dict2).CreateIndex(u"ByWord", u"Word", false, 0, nullptr), 0) << session_->Error();
  // Every word gets the same X: the second one is refused.
  ASSERT_GE(Rel(dict2).CreateIndex(u"OneOnly", u"X", true, 0, nullptr), 0) << session_->Error();
  ASSERT_EQ(t.CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0) << session_->Error();
  ASSERT_EQ(t.CreateFullTextIndex(u"Names", u"Name", u"dict2", String(), nullptr), 0) << session_->Error();
  ASSERT_EQ(Append({u"alfa", u"w", u"egy"}), 1) << session_->Error();

  EXPECT_LT(Append({u"beta", u"w", u"ketto"}), 0);
  EXPECT_LT(Edit(1, {u"gamma", u"w", u"harom"}, true, true), 0);
  // Undone through an original read before the record's last change, the
  // record goes back to what was stored, not to that original.
  {
    std::vector<uint8_t> stale(size_t(t.GetRecordSize()));
    ASSERT_EQ(t.ReadRecord(1, stale.data()), 0) << session_->Error();
    ASSERT_EQ(Edit(1, {u"alfa", u"v", u"egy"}, true, false), 0) << session_->Error();
    std::vector<uint8_t> changed = Buffer({u"gamma", u"v", u"egy"});
    EXPECT_LT(t.ReplaceRecord(changed.data(), stale.data(), {}, 1), 0);
    EXPECT_EQ(ReadAll(t), model_);
  }
  // The dictionary takes words again; the next record gets number 2.
  auto& dictionary = dynamic_cast<TZelBaseTable&>(Rel(dict2));
  ASSERT_EQ(dictionary.DeleteIndex(TZelIndexNo(dictionary.GetIndexNo(u"OneOnly"))), 0) << session_->Error();
  ASSERT_EQ(Append({u"delta", u"w", u"negy"}), 2) << session_->Error();
  for (const char16_t* word : {u"beta", u"ketto", u"gamma", u"harom"})
    EXPECT_TRUE(Search(t, {}, word).empty()) << os::StringToUtf8(word);
  EXPECT_EQ(Search(t, {}, u"alfa"), std::set<int32_t>{1});
  EXPECT_EQ(Search(t, {1}, u"delta"), std::set<int32_t>{2});
}

// ---- maintenance ------------------------------------------------------------------------------------------

// A B+tree data file numbers its records by their ids, which may lie near
// 2^31 in a table of a few records: a search's result takes memory for its
// hits, not for every number below the highest.
TEST_F(FullTextTable, AResultOverIdsNearTheTopTakesMemoryForItsHitsOnly) {
  MakeTables();
  ASSERT_EQ(Create("ids.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 40}}), 0) << session_->Error();
  const TZelRltnIdx ids = Open("ids.zelt");
  ASSERT_GT(ids, 0) << session_->Error();
  auto& t = dynamic_cast<TZelBaseTable&>(Rel(ids));
  ASSERT_EQ(t.SetNextRecordId(INT32_MAX - 40), 0) << session_->Error();
  const std::vector<std::string> names = {"alma korte", "alma", "korte szilva", "szilva", "alma szilva"};
  std::vector<int32_t> recNos;
  for (int round = 0; round < 4; ++round)
    for (const std::string& name : names) {
      std::vector<uint8_t> buffer(size_t(t.GetRecordSize()), 0);
      t.SetAnsiString(buffer.data(), 2, name, false);
      const int32_t no = t.AppendRecord(buffer.data(), {});
      ASSERT_GT(no, INT32_MAX - 41) << session_->Error();
      recNos.push_back(no);
    }
  ASSERT_EQ(t.CreateFullTextIndex(u"Words", u"Name", u"dict", String(), nullptr), 0) << session_->Error();
  struct Case {
    const char16_t* Text;
    std::vector<bool> HitOfName;  // per entry of names
  };
  for (const Case& c : {Case{u"alma", {true, true, false, false, true}},
                        Case{u"alma -korte", {false, true, false, false, true}},
                        Case{u"alma+szilva", {true, true, true, true, true}},
                        Case{u"alma szilva", {false, false, false, false, true}},
                        Case{u"-alma", {false, false, true, true, false}}}) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    TZelFulltextResult result(1);
    ASSERT_EQ(t.SearchFullText({}, c.Text, &result, 0, nullptr), 0) << session_->Error();
    for (size_t i = 0; i < recNos.size(); ++i) EXPECT_EQ(result.IsIncluded(recNos[i]), c.HitOfName[i % names.size()]) << i;
    EXPECT_LT(result.MemorySize(), size_t(64) << 10);
  }
}

TEST_F(FullTextTable, CheckRenameAndTheViews) {
  TZelBaseTable& t = MakeIndexed(30, 5);
  std::vector<String> files;
  t.GetFileNames(files);
  EXPECT_NE(std::find(files.begin(), files.end(), Path("docs!All.zelf")), files.end());

  // A clean check reports nothing of the full-text index.
  auto rows = [&](TZelRltnIdx Results) {
    std::vector<std::string> out;
    TZelRelation& r = Rel(Results);
    std::vector<uint8_t> buffer(size_t(r.GetRecordSize()));
    for (int32_t no = 1; no <= r.GetRecordCount(); ++no) {
      r.ReadRecord(no, buffer.data());
      String name, text;
      r.GetAsStringW(buffer.data(), 3, name);
      r.GetAsStringW(buffer.data(), 5, text);
      out.push_back(os::StringToUtf8(name + u"|" + text));
    }
    return out;
  };
  TZelRltnIdx results = catalog_->CheckTable(docs_, nullptr);
  ASSERT_GT(results, 0) << session_->Error();
  EXPECT_EQ(rows(results), std::vector<std::string>{});

  // The views list it as an index of kind 3 with its columns.
  const TZelRltnIdx indexes = catalog_->OpenTable(u"sys_UserIndexes", String(), 15, false, false, false);
  ASSERT_GT(indexes, 0) << session_->Error();
  bool listed = false;
  {
    TZelRelation& v = Rel(indexes);
    std::vector<uint8_t> buffer(size_t(v.GetRecordSize()));
    for (int32_t no = 1; no <= v.GetRecordCount(); ++no) {
      v.ReadRecord(no, buffer.data());
      String name;
      v.GetAsStringW(buffer.data(), 2, name);
      uint8_t kind = 0;
      v.GetUInt8(buffer.data(), 3, kind);
      if (name == u"All") {
        listed = true;
        EXPECT_EQ(kind, 3);
      }
    }
  }
  EXPECT_TRUE(listed);
  const TZelRltnIdx columns = catalog_->OpenTable(u"sys_UserIndexColumns", String(), 15, false, false, false);
  ASSERT_GT(columns, 0) << session_->Error();
  {
    TZelRelation& v = Rel(columns);
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(size_t(v.GetRecordSize()));
    for (int32_t no = 1; no <= v.GetRecordCount(); ++no) {
      v.ReadRecord(no, buffer.data());
      String index, column, ordinal;
      v.GetAsStringW(buffer.data(), 2, index);
      v.GetAsStringW(buffer.data(), 3, column);
      v.GetAsStringW(buffer.data(), 4, ordinal);
      if (index == u"All") names.push_back(os::StringToUtf8(column + u"#" + ordinal));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Name#1", "WName#2", "Body#3"}));
  }

  // Renamed, the index file follows the table and answers the same.
  ASSERT_EQ(t.Rename(Path("papers")), 0) << session_->Error();
  EXPECT_TRUE(std::filesystem::exists(dir_.File("papers!All.zelf")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!All.zelf")));
  ExpectAnswers(t, model_, "renamed");

  // A damaged index file is reported by the check; names in the list that
  // are no index are reported, and the table opens without them.
  ASSERT_EQ(catalog_->TryCloseRelation(docs_, true, true), 0) << session_->Error();
  {
    std::fstream f(dir_.File("papers!All.zelf"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(TZelFulltextIndex::kPageSize + 16);
    const std::string junk(64, char(0x5A));
    f.write(junk.data(), std::streamsize(junk.size()));
  }
  {
    auto table = session_->NewTable(Path("papers.zelt"));
    table->SetRights(0x10F);
    ASSERT_EQ(table->Open(false), 0) << session_->Error();
    table->DataFile()->IndexNames().push_back(u"../evil.zelf");
    ASSERT_EQ(table->DataFile()->WriteIndexNames(), 0);
  }
  docs_ = Open("papers.zelt");
  ASSERT_GT(docs_, 0) << session_->Error();
  EXPECT_EQ(Docs().BadFullTextNames(), std::vector<String>{u"../evil.zelf"});
  results = catalog_->CheckTable(docs_, nullptr);
  ASSERT_GT(results, 0) << session_->Error();
  const std::vector<std::string> found = rows(results);
  EXPECT_NE(std::find(found.begin(), found.end(), "../evil.zelf|Index cannot be found"), found.end());
  EXPECT_GE(found.size(), 2u) << found.size();
}

TEST_F(FullTextTable, AlterTableCarriesTheIndexesOver) {
  TZelBaseTable& t = MakeIndexed(40, 9);
  ASSERT_EQ(t.CreateFullTextIndex(u"Wide", u"WName", u"dict", String(), nullptr), 0) << session_->Error();
  // Name renamed Title, WName dropped, Body kept, Extra added.
  TZelTransferVector mapping;
  mapping.Add(1, 1);
  mapping.Add(3, 2);
  ASSERT_EQ(catalog_->AlterTable(docs_, String(), nullptr, mapping, nullptr, nullptr, nullptr,
                                 *MakeColumns(session_->services,
                                              {{u"Title", ctString, 80}, {u"Body", ctMemo}, {u"Extra", ctInteger}}),
                                 1000, 6, String(), temNone),
            0)
      << session_->Error();
  TZelBaseTable& altered = Docs();
  ASSERT_EQ(altered.GetFullTextIndexCount(), 1);
  ASSERT_TRUE(altered.CheckFullTextIndexOpen(1)) << session_->Error();
  EXPECT_EQ(altered.GetFullTextIndex(1)->FieldNames(), u"Title,Body");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!Wide.zelf")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("~docs!All.zelf")));
  for (Doc& d : model_) d.WName.clear();
  const Query q{{{vocabulary_[0]}}};
  EXPECT_EQ(Search(altered, {}, QueryText(q)), Brute(model_, {1, 3}, q));
  EXPECT_EQ(Search(altered, {2}, QueryText(q)), Brute(model_, {3}, q));

  // Down to level 3 the indexes go.
  TZelTransferVector all;
  all.Add(1, 1);
  all.Add(2, 2);
  ASSERT_EQ(catalog_->AlterTable(docs_, String(), nullptr, all, nullptr, nullptr, nullptr,
                                 *MakeColumns(session_->services, {{u"Title", ctString, 80}, {u"Body", ctMemo}}, 3),
                                 1000, 3, String(), temNone),
            0)
      << session_->Error();
  EXPECT_EQ(Docs().GetFullTextIndexCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!All.zelf")));
}

TEST_F(FullTextTable, DeleteTableAndABackupReachTheIndexFiles) {
  MakeTables();
  Fill(30, 13);
  ASSERT_EQ(Docs().CreateFullTextIndex(u"All", u"Name,WName,Body", u"dict", String(), nullptr), 0)
      << session_->Error();
  os::ScopedTempDir backups("ftbackup");
  const String target = os::Utf8ToString(backups.File("copy"));
  ASSERT_NO_THROW(catalog_->BackupDatabase(0, target)) << session_->Error();
  EXPECT_TRUE(std::filesystem::exists(backups.File("copy/docs!All.zelf")));
  {
    TZelCatalog copy(&session_->services);
    copy.SetLocation(target);
    copy.Open();
    const TZelRltnIdx docs = copy.OpenTable(target + u"/docs.zelt", String(), 15, true, false, false);
    ASSERT_GT(docs, 0) << session_->Error();
    ExpectAnswers(*copy.GetRelation(docs), model_, "backup");
    copy.Close();
  }
  ASSERT_EQ(catalog_->DeleteTable(docs_, rfmAll, true), 0) << session_->Error();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs!All.zelf")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("docs.zelt")));
}

}  // namespace
}  // namespace fulltexttabletest
