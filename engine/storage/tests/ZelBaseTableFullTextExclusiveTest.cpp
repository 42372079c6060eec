// Full-text indexes of tables opened exclusively, outside any catalog: the
// dictionary is found through the table's lookup alone, and the index is
// deleted and made again over the words its dictionary already holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/fulltext/ZelFTIndex.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace basetabletest;

class FullTextExclusive : public BaseTableTest {
 protected:
  // Made, closed and opened again by the same object, as a tool does.
  std::unique_ptr<TZelBaseTable> MakeTable(const std::string& Name, const std::vector<ColumnSpec>& Columns) {
    auto t = session_->NewTable(Path(Name));
    t->SetLevel(6);
    for (const ColumnSpec& c : Columns) EXPECT_EQ(t->AddColumn(c.Name, c.Type, c.Size, 0, String(), String()), 0);
    TZelNamedDefs none;
    EXPECT_EQ(t->NewFile(&session_->fs, none, none, none), 0) << session_->Error();
    t->Close();
    t->SetRights(0x10F);
    EXPECT_EQ(t->Open(false), 0) << session_->Error();
    EXPECT_EQ(t->Setup(false), 0) << session_->Error();
    return t;
  }
};

TEST_F(FullTextExclusive, SearchesAfterTheIndexIsMadeAgain) {
  auto dict = MakeTable("dict.zelt", {{u"Word", ctWideString, 30}, {u"R", ctRecordId, 1}});
  ASSERT_GE(dict->CreateIndex(u"ByWord", u"Word", false, 0, nullptr), 0) << session_->Error();
  auto docs = MakeTable("docs.zelt", {{u"Body", ctMemo}});
  TZelBaseTable* d = dict.get();
  docs->SetParentTableLookup([d](const String&, uint16_t) -> TZelRelation* { return d; });

  // Larger runs: ZEL_FT_WORDS (vocabulary, 3000) and ZEL_FT_DOCS (records,
  // 300) in the environment, e.g. 20000 and 1500 for several apply passes.
  std::mt19937 rng(5);
  std::vector<std::string> vocabulary;
  const int vocabularySize = std::getenv("ZEL_FT_WORDS") ? std::atoi(std::getenv("ZEL_FT_WORDS")) : 3000;
  std::set<std::string> seen;
  while (int(vocabulary.size()) < vocabularySize) {
    std::string w(3 + rng() % 8, 'a');
    for (char& c : w) c = char('a' + rng() % 26);
    if (seen.insert(w).second) vocabulary.push_back(w);
  }
  const int count = std::getenv("ZEL_FT_DOCS") ? std::atoi(std::getenv("ZEL_FT_DOCS")) : 300;
  std::vector<uint8_t> buffer(size_t(docs->GetRecordSize()), 0);
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int w = 0; w < 40; ++w) text += (w ? " " : "") + vocabulary[rng() % vocabulary.size()];
    ASSERT_GT(docs->AppendRecord(buffer.data(), {{1, text, String()}}), 0) << session_->Error();
  }
  docs->Flush(true);
  for (int round = 0; round < 3; ++round) {
    if (docs->GetFullTextIndexCount() > 0) ASSERT_EQ(docs->DeleteFulltextIndex(1), 0) << session_->Error();
    ASSERT_EQ(docs->CreateFullTextIndex(u"Words", u"Body", u"dict", String(), nullptr), 0) << session_->Error();
    for (int q = 0; q < 50; ++q) {
      TZelFulltextResult result(1);
      ASSERT_EQ(docs->SearchFullText({}, os::Utf8ToString(vocabulary[size_t(q * 37) % vocabulary.size()]), &result,
                                     0, nullptr),
                0)
          << round << " " << q << " " << session_->Error();
    }
  }
}

}  // namespace
