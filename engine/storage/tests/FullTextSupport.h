// Full-text indexes over a dictionary table in a temporary directory, for
// the full-text tests: the tests play the owning table, making or opening
// the index, giving it the dictionary and feeding it texts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/fulltext/ZelFTIndex.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace fulltexttest {

using namespace basetabletest;

class FullTextFixture : public BaseTableTest {
 protected:
  void TearDown() override {
    indexes_.clear();
    dictionaries_.clear();
    BaseTableTest::TearDown();
  }

  // A dictionary table: the word in column 1 (wide or ANSI, of Length
  // characters, under Collation), a record-id column, an index over the
  // word. Opened and kept by the fixture.
  TZelBaseTable& MakeDictionary(const std::string& Name, bool Wide = true, int16_t Level = 6, int32_t Length = 30,
                                const String& Collation = String()) {
    EXPECT_EQ(Create(Name, Level,
                     {{u"Word", Wide ? ctWideString : ctString, Length, 0, Collation}, {u"R", ctRecordId, 1}}),
              0)
        << session_->Error();
    auto table = session_->NewTable(Path(Name));
    table->SetRights(15);
    EXPECT_EQ(table->Open(false), 0) << session_->Error();
    EXPECT_EQ(table->Setup(false), 0);
    EXPECT_GE(table->CreateIndex(u"ByWord", u"Word", false, 0, nullptr), 0) << session_->Error();
    dictionaries_.push_back(std::move(table));
    return *dictionaries_.back();
  }

  std::unique_ptr<TZelClientStorage> NewStorage() {
    return std::make_unique<TZelClientStorage>(GetPageManager(), nullptr, session_->services.SessionHdl(),
                                               &session_->fs);
  }

  // A new index file over Columns with the dictionary given.
  TZelFulltextIndex& MakeIndex(TZelBaseTable& Dictionary, int16_t Level, const std::vector<int16_t>& Columns,
                               const std::string& File = "ft.zelf") {
    auto index = std::make_unique<TZelFulltextIndex>(u"ft", NewStorage(), Level);
    index->SetFileName(Path(File));
    index->SetDictionaryName(u"dict");
    index->SetColumns(Columns);
    index->NewFile();
    index->SetDictionaryAccessor(std::make_unique<TZelAccessor>(&Dictionary, u"ft"));
    indexes_.push_back(std::move(index));
    return *indexes_.back();
  }

  // The index file opened afresh with the dictionary given.
  TZelFulltextIndex& OpenIndex(TZelBaseTable* Dictionary, const std::string& File = "ft.zelf") {
    auto index = std::make_unique<TZelFulltextIndex>(u"ft", NewStorage(), 6);
    index->SetFileName(Path(File));
    index->Open();
    if (Dictionary) index->SetDictionaryAccessor(std::make_unique<TZelAccessor>(Dictionary, u"ft"));
    indexes_.push_back(std::move(index));
    return *indexes_.back();
  }

  // Every item of the tree in tree order.
  static std::vector<TZelFulltextIndex::Item> Items(TZelFulltextIndex& Index) {
    std::vector<TZelFulltextIndex::Item> items;
    TZelBTree& tree = *Index.Tree();
    std::vector<uint8_t> a(size_t(Index.ItemSize())), b(a.size());
    for (int32_t r = tree.FindFirst(a.data(), int32_t(a.size())); r == 0;) {
      items.push_back(Index.DecodeItem(a.data()));
      r = tree.FindNext(a.data(), b.data(), int32_t(b.size()));
      a.swap(b);
    }
    return items;
  }

  // The word id of a dictionary word; 0 when absent.
  static int32_t WordId(TZelFulltextIndex& Index, const String& Word) {
    String w;
    int32_t recNo = 0, id = 0;
    Index.FindWordId(Word, w, recNo, id);
    return id;
  }

  static TZelBlobDataList Texts(const std::vector<std::pair<int32_t, String>>& Columns) {
    TZelBlobDataList list;
    for (const auto& [column, text] : Columns) list.push_back({column, AnsiString(), text});
    return list;
  }

  std::vector<std::unique_ptr<TZelBaseTable>> dictionaries_;
  std::vector<std::unique_ptr<TZelFulltextIndex>> indexes_;
};

}  // namespace fulltexttest
