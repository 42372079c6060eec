// A stored table with full-text indexes in a catalog, for the tests of the
// table's full-text indexes: a dictionary table, a documents table (an ANSI
// name, a wide name and a memo), a model of the records the test keeps in
// step, and a brute-force search over the model to hold the index's
// answers against.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/testsupport/ZelSourceRoot.h"
#include "platform/os/OsCodePage.h"

namespace fulltexttabletest {

using namespace catalogtest;

// One record of the documents table as the test sees it.
struct Doc {
  String Name;   // column 1, ANSI
  String WName;  // column 2, wide (column 1 only below level 6)
  String Body;   // the memo
  bool operator==(const Doc&) const = default;
};

// A query: terms that must all hold; a term is alternatives, or one
// excluded word.
struct Term {
  std::vector<String> Words;
  bool Excluded = false;
};
using Query = std::vector<Term>;

inline String QueryText(const Query& Q, bool Slash = false) {
  String text;
  for (const Term& t : Q) {
    if (!text.empty()) text += u" ";
    if (t.Excluded) text += u"-";
    for (size_t i = 0; i < t.Words.size(); ++i) {
      if (i > 0) text += Slash ? u"/" : u"+";
      text += t.Words[i];
    }
  }
  return text;
}

// Words of Hungarian look: syllables of letters the ANSI code page holds
// (the wide column may also get the two it lacks).
class WordMaker {
 public:
  explicit WordMaker(uint32_t Seed) : rng_(Seed) {}
  String Word(bool Wide) {
    static const std::vector<String> onsets = {u"b", u"cs", u"d", u"f", u"g", u"gy", u"h", u"k", u"l", u"m",
                                               u"n", u"ny", u"p", u"r", u"s", u"sz", u"t", u"v", u"z", u"zs"};
    static const std::vector<String> vowels = {u"a", u"\u00e1", u"e", u"\u00e9", u"i", u"\u00ed", u"o",
                                               u"\u00f3", u"\u00f6", u"u", u"\u00fa", u"\u00fc"};
    static const std::vector<String> wideVowels = {u"\u0151", u"\u0171"};
    String w;
    const int syllables = 1 + int(rng_() % 3);
    for (int s = 0; s < syllables; ++s) {
      w += onsets[rng_() % onsets.size()];
      w += Wide && rng_() % 8 == 0 ? wideVowels[rng_() % 2] : vowels[rng_() % vowels.size()];
    }
    return w;
  }
  // A text of Count words: a Zipf-like choice among a vocabulary, so some
  // words are frequent and many rare.
  String Text(int Count, const std::vector<String>& Vocabulary) {
    String t;
    for (int i = 0; i < Count; ++i) {
      if (i > 0) t += rng_() % 7 == 0 ? u", " : u" ";
      const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
      const size_t at = size_t(double(Vocabulary.size()) * u * u * u);
      t += Vocabulary[std::min(at, Vocabulary.size() - 1)];
    }
    return t;
  }
  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// The names of the register's code lists when they can be found (the
// environment's ZEL_REGISTER_DIR, or the register data beside the source
// tree); none otherwise.
inline std::vector<String> RegisterNames() {
  std::vector<std::string> dirs;
  if (const char* dir = std::getenv("ZEL_REGISTER_DIR")) dirs.push_back(dir);
#ifdef ZEL_REGISTER_NAMES_FROM_SOURCE
  dirs.push_back(std::string(zeltest::SourceRoot()) + "/app/data");
  dirs.push_back(std::string(zeltest::SourceRoot()) + "/../shared/data/register");
  dirs.push_back(std::string(zeltest::SourceRoot()) + "/../../shared/data/register");
#endif
  std::vector<String> names;
  for (const std::string& dir : dirs) {
    for (const char* file : {"Morvint.csv", "Morvint0308.csv", "Morvint08.csv"}) {
      std::ifstream in(dir + "/" + file);
      std::string line;
      bool header = true;
      while (std::getline(in, line)) {
        if (header) {
          header = false;
          continue;
        }
        const size_t a = line.find(';');
        const size_t b = a == std::string::npos ? a : line.find(';', a + 1);
        if (b == std::string::npos) continue;
        names.push_back(os::Utf8ToString(line.substr(a + 1, b - a - 1)));
      }
    }
    if (!names.empty()) break;
  }
  return names;
}

// The check "Name <> 'tilos'" of a documents table, reading the name
// through the catalog the table is open in.
class NameNotForbidden : public TZelCondition {
 public:
  NameNotForbidden(const std::unique_ptr<TZelCatalog>* Catalog, const String& Source) : TZelCondition(Source), FCatalog(Catalog) {}
  TZelExpressionSyntax GetSyntax() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCondition> Clone() const override {
    return std::make_unique<NameNotForbidden>(FCatalog, FSource);
  }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  using TZelCondition::Evaluate;
  bool Evaluate(TZelRltnIdxSet&) override { return true; }
  bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) override {
    AnsiString name;
    (*FCatalog)->GetRelation(RltnIdx)->GetAnsiString(RecBuffer, 1, name);
    return name != "tilos";
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  const std::unique_ptr<TZelCatalog>* FCatalog;
};

class FullTextTableFixture : public CatalogFixture {
 protected:
  // Characters the documents' Name column holds.
  static constexpr int kNameSize = 80;
  // Opens the dictionary "dict" (a wide word column of 30 characters, a
  // record id, an index over the word) and the documents table "docs" at
  // Level: Name (ANSI, 80), at level 6 WName (wide, 80), Body (memo).
  // Checked gives the documents the check NameNotForbidden; Collation
  // names the dictionary word's comparison (empty: the built-in one).
  void MakeTables(int16_t Level = 6, bool Checked = false, const String& Collation = String()) {
    level_ = Level;
    session_->services.SetPrivateDir(os::Utf8ToString(private_.Path()));
    catalog_->Open();
    ASSERT_EQ(Create("dict.zelt", 6, {{u"Word", ctWideString, 30, 0, Collation}, {u"R", ctRecordId, 1}}), 0) << session_->Error();
    dict_ = Open("dict.zelt");
    ASSERT_GT(dict_, 0) << session_->Error();
    ASSERT_GE(Rel(dict_).CreateIndex(u"ByWord", u"Word", false, 0, nullptr), 0) << session_->Error();
    std::vector<ColumnSpec> columns{{u"Name", ctString, kNameSize}};
    if (Level >= 6) columns.push_back({u"WName", ctWideString, 80});
    columns.push_back({u"Body", ctMemo});
    const std::string file = Level >= 6 ? "docs.zelt" : "docs.dat";
    if (Checked) {
      session_->services.SetOnCreateCondition([this](TZelExpressionSyntax, const String& Source) {
        return std::unique_ptr<TZelCondition>(new NameNotForbidden(&catalog_, Source));
      });
      auto table = session_->NewTable(Path(file));
      table->SetLevel(Level);
      for (const ColumnSpec& c : columns)
        ASSERT_EQ(table->AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0) << session_->Error();
      TZelNamedDefs checks, none;
      checks.Add(std::make_unique<TZelCheckDef>(u"nottilos", std::make_unique<NameNotForbidden>(&catalog_, u"Name <> 'tilos'")));
      ASSERT_EQ(table->NewFile(&session_->fs, checks, none, none), 0) << session_->Error();
      table->Close();
    } else {
      ASSERT_EQ(Create(file, Level, columns), 0) << session_->Error();
    }
    docs_ = Open(file);
    ASSERT_GT(docs_, 0) << session_->Error();
  }
  // Count documents of generated words (the register's names among the
  // names when they are found).
  void Fill(int Count, uint32_t Seed) {
    WordMaker maker(Seed);
    vocabulary_.clear();
    for (int i = 0; i < 400; ++i) vocabulary_.push_back(maker.Word(false));
    const std::vector<String> register_ = RegisterNames();
    for (int i = 0; i < Count; ++i) {
      Doc d;
      // As the ANSI column keeps it: in its code page and cut to its size
      // (some of the register's names are longer).
      d.Name = !register_.empty() && i % 3 == 0
                   ? os::AnsiToString(os::StringToAnsi(register_[size_t(i) % register_.size()])).substr(0, kNameSize)
                   : maker.Text(1 + int(maker.Rng()() % 3), vocabulary_);
      if (level_ >= 6) d.WName = maker.Word(true) + u" " + maker.Text(1, vocabulary_);
      d.Body = i % 5 == 4 ? String() : maker.Text(int(maker.Rng()() % 30), vocabulary_);
      ASSERT_GT(Append(d), 0) << session_->Error();
    }
  }

  TZelBaseTable& Docs() { return dynamic_cast<TZelBaseTable&>(Rel(docs_)); }
  int16_t BodyColumn() const { return level_ >= 6 ? 3 : 2; }

  std::vector<uint8_t> Buffer(const Doc& D) {
    TZelBaseTable& t = Docs();
    std::vector<uint8_t> buffer(size_t(t.GetRecordSize()), 0);
    t.SetAnsiString(buffer.data(), 1, os::StringToAnsi(D.Name), false);
    if (level_ >= 6) t.SetWideString(buffer.data(), 2, D.WName, false);
    return buffer;
  }
  TZelBlobDataList BodyBlob(const Doc& D) { return {{BodyColumn(), os::StringToAnsi(D.Body), String()}}; }

  // The table's operations, the model kept in step when they succeed.
  int32_t Append(const Doc& D) {
    const std::vector<uint8_t> buffer = Buffer(D);
    const int32_t r = Docs().AppendRecord(buffer.data(), BodyBlob(D));
    if (r > 0) model_.push_back(D);
    return r;
  }
  // Name, wide name and body changed as the flags say.
  int16_t Edit(int32_t RecNo, const Doc& D, bool Text, bool Body) {
    TZelBaseTable& t = Docs();
    std::vector<uint8_t> orig(size_t(t.GetRecordSize()));
    if (const int16_t r = t.ReadRecord(RecNo, orig.data()); r < 0) return r;
    Doc next = model_[size_t(RecNo - 1)];
    if (Text) {
      next.Name = D.Name;
      next.WName = D.WName;
    }
    if (Body) next.Body = D.Body;
    std::vector<uint8_t> buffer = Text ? Buffer(next) : orig;
    if (Text)
      for (int16_t c = 1; c <= t.GetColumnCount(); ++c)
        if (t.GetDataType(c) == ctMemo) {
          int32_t block = 0;
          t.GetBlockIdx(orig.data(), c, block);
          t.SetBlockIdx(buffer.data(), c, block);
        }
    const int16_t r = t.ReplaceRecord(buffer.data(), orig.data(), Body ? BodyBlob(next) : TZelBlobDataList{}, RecNo);
    if (r >= 0) model_[size_t(RecNo - 1)] = next;
    return r;
  }
  int16_t Delete(int32_t RecNo) {
    TZelBaseTable& t = Docs();
    std::vector<uint8_t> buffer(size_t(t.GetRecordSize()));
    if (const int16_t r = t.ReadRecord(RecNo, buffer.data()); r < 0) return r;
    const int16_t r = t.DeleteRecord(buffer.data(), RecNo);
    if (r >= 0) {
      model_[size_t(RecNo - 1)] = model_.back();
      model_.pop_back();
    }
    return r;
  }

  // The records as the table holds them.
  std::vector<Doc> ReadAll(TZelBaseTable& T) {
    std::vector<Doc> docs;
    std::vector<uint8_t> buffer(size_t(T.GetRecordSize()));
    // One state of the table, whoever else writes it.
    EXPECT_GE(T.BeginRead(true), 0) << session_->Error();
    struct TEnd {
      TZelBaseTable& T;
      ~TEnd() { T.EndRead(); }
    } end{T};
    for (int32_t no = 1; no <= T.GetRecordCount(); ++no) {
      EXPECT_EQ(T.ReadRecord(no, buffer.data()), 0) << session_->Error();
      Doc d;
      AnsiString a;
      T.GetAsStringA(buffer.data(), 1, a);
      d.Name = os::AnsiToString(a);
      if (T.GetColumnCount() >= 3) T.GetWideString(buffer.data(), 2, d.WName);
      int32_t block = 0;
      const int16_t body = int16_t(T.GetColumnCount());
      T.GetBlockIdx(buffer.data(), body, block);
      AnsiString memo;
      if (block > 0) EXPECT_GE(T.ReadMemoString(body, block, -1, false, memo), 0);
      d.Body = os::AnsiToString(memo);
      docs.push_back(d);
    }
    return docs;
  }

  // The index's answer as record numbers; Result gets SearchFullText's.
  static std::set<int32_t> Search(TZelRelation& T, const TZelColumnNoList& Columns, const String& Text,
                                  int16_t* Result = nullptr) {
    TZelFulltextResult result(1);
    const int16_t r = T.SearchFullText(Columns, Text, &result, 0, nullptr);
    if (Result) *Result = r;
    if (r < 0) return {};
    const std::vector<int32_t> hits = result.Hits();
    return std::set<int32_t>(hits.begin(), hits.end());
  }

  // The same question answered by scanning Docs: case and accents compared
  // as the dictionary's word column compares them.
  std::set<int32_t> Brute(const std::vector<Doc>& Docs, const std::vector<int>& Columns, const Query& Q) {
    const TZelColumnDef& word = *Rel(dict_).GetColumnDef(1);
    const int locale = word.LocaleId();
    const TStrCmpOptions options = word.StrCmpOptions();
    const String& separators =
        level_ >= 6 ? TZelFulltextIndex::DefaultSeparators6() : TZelFulltextIndex::DefaultSeparatorsUpTo5();
    auto split = [&separators](const String& Text) {
      std::vector<String> words;
      String w;
      for (char16_t c : Text + u" ") {
        if (TZelFulltextIndex::IsControlChar(c) || separators.find(c) != String::npos) {
          if (!w.empty()) words.push_back(w);
          w.clear();
        } else {
          w.push_back(c);
        }
      }
      return words;
    };
    auto matches = [&](const String& W, const String& Pattern) {
      if (Pattern.find_first_of(u"*?") == String::npos)
        return TKeywordBuffer::CompareWordsW(W, Pattern, options, locale) == 0;
      return StrMatchesPattern(W.data(), Pattern.data(), int(W.size()), int(Pattern.size()), locale, options, u'?',
                               u'*', 0);
    };
    std::set<int32_t> hits;
    for (size_t i = 0; i < Docs.size(); ++i) {
      std::vector<String> words;
      for (int c : Columns) {
        const String& text = c == 1 ? Docs[i].Name : c == 2 ? Docs[i].WName : Docs[i].Body;
        for (String& w : split(text)) words.push_back(std::move(w));
      }
      bool all = true;
      for (const Term& t : Q) {
        bool any = false;
        for (const String& p : t.Words)
          for (const String& w : words)
            if (matches(w, p)) any = true;
        if (any == t.Excluded) all = false;
      }
      if (all) hits.insert(int32_t(i + 1));
    }
    return hits;
  }

  os::ScopedTempDir private_{"ftprivate"};
  int16_t level_ = 6;
  TZelRltnIdx dict_ = 0;
  TZelRltnIdx docs_ = 0;
  std::vector<Doc> model_;
  std::vector<String> vocabulary_;
};

}  // namespace fulltexttabletest
