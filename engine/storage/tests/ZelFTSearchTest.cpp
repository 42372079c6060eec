// Full-text searches: the grammar of search expressions, both forms of the
// search against a brute-force scan written here (its own word splitting,
// the word column's collation), and the fuzz runs: mutated expressions
// against the brute force, mutated index files opened, searched and
// written.
//
// The fuzz runs are short in the suite; the long forms (1,000,000 runs
// each) run with ZEL_LONG_TESTS=1, for example:
//   ZEL_LONG_TESTS=1 ./engine_storage_tests --gtest_filter='FullTextSearch*Fuzz*'
// ZEL_FUZZ_RUNS sets the run count and ZEL_FUZZ_SEED the seed, to share a
// long run between processes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "engine/foundation/ZelSorter.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/tests/FullTextSupport.h"

namespace {

using namespace fulltexttest;

// A condition as text: terms joined by ";", alternatives by "|", an
// exclusion with "-" in front.
std::string Render(TZelFullTextSearchCondition& Condition) {
  // Each term is rendered as either an atom or an or-list; a term of any other type makes the
  // reference dynamic_cast throw std::bad_cast, failing the test.
  std::string s;
  for (int32_t t = 0; t < Condition.TermCount(); ++t) {
    if (t > 0) s += ";";
    TZelFullTextTerm& term = Condition.TermAt(t);
    if (auto* atom = dynamic_cast<TZelFullTextAtom*>(&term)) {
      // Only an atom carries the exclusion sign; the words of an or-list are written without one.
      s += (atom->IsExcluded() ? "-" : "") + os::StringToUtf8(atom->Word());
    } else {
      auto& list = dynamic_cast<TZelFullTextOrList&>(term);
      // Alternatives are joined with "|" in the order the list holds them, so "b+c" renders as
      // "b|c".
      for (int32_t w = 0; w < list.WordCount(); ++w) s += (w > 0 ? "|" : "") + os::StringToUtf8(list.WordAt(w).Word());
    }
  }
  return s;
}

// The text is set before parsing, and the returned condition is owned by the caller; level and
// separators decide which characters split words and which act as operators.
std::unique_ptr<TZelFullTextSearchCondition> Parse(const String& Text, int16_t Level, const String& Separators) {
  TZelFullTextSearchConditionParser parser(Level, Separators);
  parser.SetSearchConditionText(Text);
  return parser.ParseSearchCondition();
}

// Each case parses its text at level 6 and compares the rendered condition, so one table pins down
// operators, separators, quotes, control characters and empty input at once.
TEST(FullTextSearchGrammar, Expressions) {
  const String six = TZelFulltextIndex::DefaultSeparators6();
  // Under this set only the control characters, space and comma split words, so "+", "/" and "-"
  // stay inside words: "e-mail" is one word here but "e;-mail" under the default set.
  const String noHyphen = TZelFulltextIndex::ControlSeparators() + u" ,";
  struct Case {
    const char16_t* Text;
    const String* Separators;
    const char* Parsed;
  };
  const Case cases[] = {
      {u"a, b+c, -d", &six, "a;b|c;-d"},
      {u"a b", &six, "a;b"},
      {u"a,b", &six, "a;b"},
      {u"a/b", &six, "a|b"},
      {u"a + b / c", &six, "a|b|c"},
      {u"e-mail", &six, "e;-mail"},
      {u"e-mail", &noHyphen, "e-mail"},
      {u"a+b", &noHyphen, "a+b"},
      {u"-a", &noHyphen, "-a"},
      {u"+a", &six, "a"},
      {u"ma*l, ?x", &six, "ma*l;?x"},
      {u"ma*l*", &noHyphen, "ma*l*"},
      {u"", &six, ""},
      {u"  \t ", &six, ""},
      {u"a\tb\nc", &six, "a;b;c"},
      {u"a\x85" u"b\x7F" u"c", &noHyphen, "a;b;c"},
      {u"-", &six, "-"},
      {u"a+", &six, "a|"},
      {u"a, , b", &six, "a;,;b"},
      {u"«a» „b“", &six, "a;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    // The trace names the failing text, since one test covers every row of the table.
    EXPECT_EQ(Render(*Parse(c.Text, 6, *c.Separators)), c.Parsed);
  }
  // A NUL inside the text separates words.
  EXPECT_EQ(Render(*Parse(String(u"a\0b", 3), 6, noHyphen)), "a;b");
}

// ---- a fixture index of generated records -----------------------------------------------------------

const char16_t* const kVocabulary[] = {
    u"alma",   u"almafa",  u"almás",  u"alom",   u"bor",    u"borsó",  u"borz",   u"bors",   u"cica",
    u"cipő",   u"cipész",  u"dal",    u"dalos",  u"dália",  u"eper",   u"eperfa", u"fa",     u"fakó",
    u"fal",    u"falu",    u"gomba",  u"gomb",   u"hal",    u"halas",  u"hold",   u"ház",    u"házas",
    u"kert",   u"kertész", u"kő",     u"kőfal",  u"mail",   u"main",   u"maize",  u"e",      u"mese"};

// The texts of one generated record, one per indexed column in index order.
struct Texts3 {
  String Columns[3];
};

// A generated term: excluded or alternatives.
struct Term {
  // An excluded term holds one word and matches the records that lack it in the masked columns.
  bool Excluded = false;
  // Alternatives: the term matches a record holding any one of these patterns.
  std::vector<String> Words;
};

// Builds a level-6 index over generated records and keeps a word-to-record map of its own, so each
// search can be checked against a scan that shares no code with the index.
class FullTextSearchTest : public FullTextFixture {
 protected:
  static constexpr int kColumns = 3;

  // Records of random words in three columns (1, 3 and 4), indexed in one
  // scan.
  void Build(int Count, uint32_t Seed) {
    // A fixed seed makes the records, and so every expected result, the same from run to run.
    std::mt19937 rng(Seed);
    dict_ = &MakeDictionary("dict.zelt");
    index_ = &MakeIndex(*dict_, 6, {1, 3, 4});
    // records_ is indexed by record number; slot 0 stays empty, since records start at 1.
    records_.assign(size_t(Count) + 1, Texts3());
    index_->StartScan();
    // The joints put separators, a control character ("\n") and parentheses between words, so the
    // splitting on both sides is exercised.
    const char16_t* joints[] = {u" ", u", ", u"-", u".\n", u" (", u") "};
    for (int r = 1; r <= Count; ++r) {
      TZelBlobDataList list;
      for (int c = 0; c < kColumns; ++c) {
        String& text = records_[size_t(r)].Columns[c];
        // Zero to four words per column, so some columns of a record are empty.
        for (int k = int(rng() % 5); k > 0; --k) {
          String w = kVocabulary[rng() % std::size(kVocabulary)];
          // One word in seven is upper-cased, so matching has to go by the collation rather than
          // by exact characters.
          if (rng() % 7 == 0) w = UpperCaseLocale(w, BuiltinCollationLocale);
          text += w + joints[rng() % std::size(joints)];
        }
        // Each entry gives the column number, an empty ANSI text and the wide text.
        list.push_back({kColumnNos[c], AnsiString(), text});
      }
      index_->InsertStrings(list, r);
    }
    index_->ApplyScan();
    // The brute force's own view: which records hold a word in which
    // columns, split at the separators and control characters.
    const String separators = TZelFulltextIndex::DefaultSeparators6();
    for (int r = 1; r <= Count; ++r)
      for (int c = 0; c < kColumns; ++c) {
        String word;
        const String& text = records_[size_t(r)].Columns[c];
        // The loop runs one step past the end so that the last word is stored too.
        for (size_t i = 0; i <= text.size(); ++i) {
          // A character belongs to a word unless it is a C0 control (below 0x20), DEL or a C1
          // control (0x7F to 0x9F), or one of the separators.
          if (i < text.size() && !(text[i] < 0x20 || (text[i] >= 0x7F && text[i] <= 0x9F)) &&
              separators.find(text[i]) == String::npos) {
            word.push_back(text[i]);
            continue;
          }
          if (!word.empty()) {
            // Keys are lower-cased so that "Alma" and "alma" share one entry; Matches still
            // compares each key under the column's collation.
            const String key = LowerCaseLocale(word, BuiltinCollationLocale);
            // Bit c stands for the c-th indexed column, not its column number: a word in column 4
            // sets bit 2, the value 4.
            words_[key][r] |= uint64_t(1) << c;
          }
          word.clear();
        }
      }
  }

  // Whether a dictionary word matches a pattern as the word column's
  // collation has it; the pattern is cut to the column's 30 characters.
  bool Matches(const String& Word, const String& Pattern) const {
    // An empty pattern matches no word.
    if (Pattern.empty()) return false;
    // Column 1 of the dictionary holds the words, so its locale and compare options decide
    // equality and wild-card matching.
    const TZelColumnDef& column = *dict_->GetColumnDef(1);
    const int locale = column.LocaleId();
    const TStrCmpOptions options = column.StrCmpOptions();
    // A pattern of 40 "m" plus "*" is cut to 30 "m"; the wild-card branch still runs, since the
    // check looks at the uncut pattern.
    const String p = Pattern.substr(0, 30);
    // Without wild cards a word matches only when the collation compares it equal to the pattern.
    if (Pattern.find_first_of(u"*?") == String::npos) return CompareStrLocale(Word, p, options, locale) == 0;
    // '?' and '*' are passed as the one-character and any-run wild cards.
    return StrMatchesPattern(Word.data(), p.data(), int(Word.size()), int(p.size()), locale, options, u'?', u'*', 0);
  }

  // Records 1..N holding a word that matches Pattern in a masked column.
  std::vector<bool> AtomHits(const String& Pattern, uint64_t Mask) const {
    // hits[r] turns true once some matching word lies in a masked column of record r.
    std::vector<bool> hits(records_.size(), false);
    for (const auto& [word, holders] : words_)
      if (Matches(word, Pattern))
        for (const auto& [r, columns] : holders)
          if (columns & Mask) hits[size_t(r)] = true;
    return hits;
  }

  // A record passes when every term matches it; a term matches when any of its words does, or for
  // an exclusion when its word is absent. With no terms every entry starts false, so an empty
  // condition finds nothing.
  std::vector<bool> Brute(const std::vector<Term>& Terms, uint64_t Mask) const {
    std::vector<bool> all(records_.size(), !Terms.empty());
    // Record 0 never exists, whatever the terms.
    all[0] = false;
    for (const Term& t : Terms) {
      std::vector<bool> term(records_.size(), false);
      for (const String& w : t.Words) {
        const std::vector<bool> h = AtomHits(w, Mask);
        for (size_t r = 1; r < h.size(); ++r) term[r] = term[r] || (t.Excluded ? !h[r] : h[r]);
      }
      for (size_t r = 1; r < all.size(); ++r) all[r] = all[r] && term[r];
    }
    return all;
  }

  // Turns a parsed condition into Terms so the brute force sees exactly what the parser made,
  // including mutated text in the fuzz runs.
  static std::vector<Term> TermsOf(TZelFullTextSearchCondition& Condition) {
    std::vector<Term> terms;
    for (int32_t t = 0; t < Condition.TermCount(); ++t) {
      Term term;
      if (auto* atom = dynamic_cast<TZelFullTextAtom*>(&Condition.TermAt(t))) {
        term.Excluded = atom->IsExcluded();
        term.Words.push_back(atom->Word());
      } else {
        auto& list = dynamic_cast<TZelFullTextOrList&>(Condition.TermAt(t));
        for (int32_t w = 0; w < list.WordCount(); ++w) term.Words.push_back(list.WordAt(w).Word());
      }
      terms.push_back(term);
    }
    return terms;
  }

  std::vector<bool> ResultHits(const String& Expression, uint64_t Mask) {
    // The result covers records 1..N; the hits are then read back one record at a time.
    TZelFulltextResult result(int32_t(records_.size() - 1));
    index_->Search(Expression, Mask, result);
    std::vector<bool> hits(records_.size(), false);
    for (size_t r = 1; r < records_.size(); ++r) hits[r] = result.IsIncluded(int32_t(r));
    return hits;
  }

  // The bookmark form: its hits, each once, every rank 1.
  std::vector<bool> BookmarkHits(const String& Expression) {
    TZelBookmarkList bookmarks;
    std::vector<int16_t> ranks;
    // The bookmark form takes a mask of 0, and ranks receives one entry per bookmark.
    index_->Search(Expression, 0, bookmarks, &ranks);
    std::vector<bool> hits(records_.size(), false);
    EXPECT_EQ(int32_t(ranks.size()), bookmarks.Count());
    for (int32_t i = 0; i < bookmarks.Count(); ++i) {
      const int32_t r = bookmarks[i];
      EXPECT_TRUE(r >= 1 && size_t(r) < records_.size());
      // A record listed twice would be lost by the bool vector, so a repeat fails the test
      // explicitly.
      EXPECT_FALSE(hits[size_t(r)]) << "record " << r << " twice";
      hits[size_t(r)] = true;
      EXPECT_EQ(ranks[size_t(i)], 1);
    }
    return hits;
  }

  // What the bookmark form must give: the records of the condition over
  // all columns, none for a condition of exclusions only.
  std::vector<bool> BruteBookmarks(const std::vector<Term>& Terms) const {
    // A condition with no non-excluded term has nothing to start from, so this form finds no
    // records: "-d" and "-d -a" give nothing.
    const bool driven = std::any_of(Terms.begin(), Terms.end(), [](const Term& t) { return !t.Excluded; });
    if (!driven) return std::vector<bool>(records_.size(), false);
    // The bookmark form searches all columns, so the brute force uses a mask with every bit set.
    return Brute(Terms, ~uint64_t(0));
  }

  // Maps column index c, and so mask bit c, to the column number: bit 1 is column 3.
  static constexpr int16_t kColumnNos[kColumns] = {1, 3, 4};
  TZelBaseTable* dict_ = nullptr;
  TZelFulltextIndex* index_ = nullptr;
  std::vector<Texts3> records_;
  // Lower-cased word, then record number, then the bits of the columns holding it.
  std::map<String, std::map<int32_t, uint64_t>> words_;
};

// A random expression and its terms.
std::pair<String, std::vector<Term>> RandomExpression(std::mt19937& Rng) {
  // Picks a vocabulary word and may turn it into a prefix with "*", put "?" at one place, make it
  // "*" plus a suffix or upper-case it; cases 4 and 5 keep it as is. For "almafa" with a prefix
  // length of 3 the first case gives "alm*".
  const auto pattern = [&] {
    String w = kVocabulary[Rng() % std::size(kVocabulary)];
    switch (Rng() % 6) {
      case 0: return w.substr(0, 1 + Rng() % w.size()) + u"*";
      case 1: w[Rng() % w.size()] = u'?'; return w;
      case 2: return u"*" + w.substr(Rng() % w.size());
      case 3: return UpperCaseLocale(w, BuiltinCollationLocale);
      default: return w;
    }
  };
  std::vector<Term> terms;
  String text;
  // One to four terms, joined by ", " or a space, both of which end a term.
  const int n = 1 + int(Rng() % 4);
  for (int t = 0; t < n; ++t) {
    if (t > 0) text += Rng() % 2 ? u", " : u" ";
    Term term;
    // One term in four is an exclusion of a single pattern, written with a leading "-".
    if (Rng() % 4 == 0) {
      term.Excluded = true;
      term.Words.push_back(pattern());
      text += u"-" + term.Words[0];
    } else {
      // Otherwise one to three alternatives, joined by "+" or " / ".
      for (int k = int(Rng() % 3); k >= 0; --k) {
        term.Words.push_back(pattern());
        if (term.Words.size() > 1) text += Rng() % 2 ? u"+" : u" / ";
        text += term.Words.back();
      }
    }
    terms.push_back(term);
  }
  return {text, terms};
}

TEST_F(FullTextSearchTest, ExpressionsOverASmallIndex) {
  // Build(0, 1) makes an empty dictionary and index; the records come from the inserts below, and
  // records_ is sized so that ResultHits reads records 1 to 4.
  Build(0, 1);
  index_->StartScan();
  index_->InsertStrings(Texts({{1, u"a b"}, {3, u"mail"}}), 1);
  index_->InsertStrings(Texts({{1, u"a"}, {4, u"b e"}}), 2);
  index_->InsertStrings(Texts({{1, u"e mail maize"}}), 3);
  index_->InsertStrings(Texts({{3, u"e main"}}), 4);
  index_->ApplyScan();
  records_.resize(5);
  const auto hits = [&](const String& Expression, uint64_t Mask = ~uint64_t(0)) {
    std::string s;
    const std::vector<bool> h = ResultHits(Expression, Mask);
    for (size_t r = 1; r < h.size(); ++r)
      if (h[r]) s += std::to_string(r);
    return s;
  };
  EXPECT_EQ(hits(u"a b"), "12");
  EXPECT_EQ(hits(u"a, b"), "12");
  EXPECT_EQ(hits(u"b+main"), "124");
  EXPECT_EQ(hits(u"b/main"), "124");
  EXPECT_EQ(hits(u"mai*"), "134");
  EXPECT_EQ(hits(u"mai?"), "134");
  EXPECT_EQ(hits(u"mai??"), "3");
  // The hyphen starts an exclusion: e is in records 2, 3 and 4, and mail is in 1 and 3, leaving 2
  // and 4.
  EXPECT_EQ(hits(u"e-mail"), "24");
  EXPECT_EQ(hits(u"-mail"), "24");
  EXPECT_EQ(hits(u"zzz"), "");
  // Excluding a word no record holds leaves every record.
  EXPECT_EQ(hits(u"-zzz"), "1234");
  EXPECT_EQ(hits(u"b", 1), "1");  // column 1 only
  EXPECT_EQ(hits(u"b", 4), "2");  // column 4 only
  // Mask 1|4 covers columns 1 and 4; only record 3 holds mail there, since record 1 has it in
  // column 3.
  EXPECT_EQ(hits(u"mail", 1 | 4), "3");
  // Mask bit 1 is the second indexed column, column 3, where record 1 holds mail.
  EXPECT_EQ(hits(u"mail", 2), "1");
}

TEST_F(FullTextSearchTest, BookmarkForm) {
  Build(0, 1);
  index_->StartScan();
  // Record 10 holds the only text: one item, a record number far beyond.
  index_->InsertStrings(Texts({{1, u"a a d"}, {3, u"a"}}), 10);
  index_->InsertStrings(Texts({{1, u"a"}}), 3);
  // A record number far beyond the others must come back unchanged.
  index_->InsertStrings(Texts({{1, u"b"}}), 40000);
  index_->ApplyScan();
  const auto bookmarks = [&](const String& Expression) {
    TZelBookmarkList list;
    std::vector<int16_t> ranks;
    index_->Search(Expression, 0, list, &ranks);
    std::string s;
    for (int32_t i = 0; i < list.Count(); ++i) {
      s += (i ? "," : "") + std::to_string(list[i]);
      // Every bookmark is ranked 1.
      EXPECT_EQ(ranks[size_t(i)], 1);
    }
    return s;
  };
  EXPECT_EQ(bookmarks(u"a"), "3,10");
  // Record 10 holds both alternatives yet is listed once.
  EXPECT_EQ(bookmarks(u"a+d"), "3,10");  // record 10 once
  EXPECT_EQ(bookmarks(u"b"), "40000");
  // The exclusion may come before or after the word that drives the search, with the same result.
  EXPECT_EQ(bookmarks(u"-d, a"), "3");
  EXPECT_EQ(bookmarks(u"a, -d"), "3");
  EXPECT_EQ(bookmarks(u"-d"), "");
  EXPECT_EQ(bookmarks(u"-d -a"), "");
  EXPECT_EQ(bookmarks(u"a d"), "10");
  EXPECT_EQ(bookmarks(u"zzz"), "");
  TZelBookmarkList list;
  // A null rank list still fills the bookmarks.
  index_->Search(u"a", 0, list, nullptr);
  EXPECT_EQ(list.Count(), 2);
}

// A word in more records than one gathering of hits holds: every record is
// found, whether the gatherings end inside a block of the result or on its
// edge, and a word beside it still narrows the hits.
TEST_F(FullTextSearchTest, AWordInThousandsOfRecords) {
  Build(0, 1);
  // Every third record adds bor, so the three expected sets follow from r % 3.
  constexpr int kCount = 9000;
  index_->StartScan();
  for (int r = 1; r <= kCount; ++r)
    index_->InsertStrings(Texts({{1, r % 3 == 0 ? String(u"alma bor") : String(u"alma")}}), r);
  index_->ApplyScan();
  records_.resize(size_t(kCount) + 1);
  std::vector<bool> all(records_.size(), true), third(records_.size(), false), others(records_.size(), true);
  all[0] = others[0] = false;
  for (int r = 3; r <= kCount; r += 3) third[size_t(r)] = true, others[size_t(r)] = false;
  EXPECT_EQ(ResultHits(u"alma", ~uint64_t(0)), all);
  EXPECT_EQ(ResultHits(u"alma bor", ~uint64_t(0)), third);
  // "alma, -bor" keeps the records whose number is not a multiple of three.
  EXPECT_EQ(ResultHits(u"alma, -bor", ~uint64_t(0)), others);
  // A prefix pattern over the same word must find the same 9000 records as the word itself.
  EXPECT_EQ(ResultHits(u"alm*", ~uint64_t(0)), all);
}

// Both forms against the brute force over generated records and several
// column masks.
TEST_F(FullTextSearchTest, AgainstBruteForce) {
  const int records = zeltest::LongOrShort(20000, 1500);
  Build(records, 7);
  std::mt19937 rng(11);
  // Masks of every column, each single column, columns 1 and 4 (5), and columns 3 and 4 (6).
  const uint64_t masks[] = {~uint64_t(0), 1, 2, 4, 5, 6};
  const int runs = zeltest::LongOrShort(2000, 80);
  for (int run = 0; run < runs; ++run) {
    const auto [text, terms] = RandomExpression(rng);
    SCOPED_TRACE(os::StringToUtf8(text));
    auto parsed = Parse(text, 6, index_->StoredSeparators());
    // The term counts must agree, so the brute force judges the very condition the index is given.
    ASSERT_EQ(TermsOf(*parsed).size(), terms.size());
    const uint64_t mask = masks[run % std::size(masks)];
    ASSERT_EQ(ResultHits(text, mask), Brute(terms, mask)) << "mask " << mask;
    // The bookmark form is checked every fourth run.
    if (run % 4 == 0) ASSERT_EQ(BookmarkHits(text), BruteBookmarks(terms));
  }
}

// An expression of many terms is evaluated with a few results, not one per
// term, and a word without wild cards is one look-up.
TEST_F(FullTextSearchTest, ManyTerms) {
  Build(300, 3);
  String text;
  std::vector<Term> terms;
  // The vocabulary has 36 words, so even i always picks an even-indexed word and odd i an
  // odd-indexed one: the required and excluded words never overlap.
  for (int i = 0; i < 3000; ++i) {
    const String w = kVocabulary[size_t(i) % std::size(kVocabulary)];
    if (i % 2 == 0) {
      // "zz" is in no record, so each or-list reduces to its vocabulary word.
      text += w + u"+zz, ";
      terms.push_back({false, {w, u"zz"}});
    } else {
      text += u"-" + w + u", ";
      terms.push_back({true, {w}});
    }
  }
  EXPECT_EQ(ResultHits(text, ~uint64_t(0)), Brute(terms, ~uint64_t(0)));
}

// ---- fuzz ------------------------------------------------------------------------------------------------

int FuzzRuns(int Short) {
  // ZEL_FUZZ_RUNS overrides both counts; text that is not a number gives zero runs.
  if (const char* runs = std::getenv("ZEL_FUZZ_RUNS")) return std::atoi(runs);
  return zeltest::LongOrShort(1000000, Short);
}

uint32_t FuzzSeed(uint32_t Seed) {
  const char* seed = std::getenv("ZEL_FUZZ_SEED");
  // The environment seed is added to the test's own, so processes started with different values
  // run different streams.
  return seed ? Seed + uint32_t(std::strtoul(seed, nullptr, 10)) : Seed;
}

// Mutated expressions against the fixture index: every run gives the brute
// force's answer of the condition it parses to.
TEST_F(FullTextSearchTest, FuzzExpressions) {
  Build(300, 5);
  std::mt19937 rng(FuzzSeed(2024));
  // Operators, separators, wild cards, NUL, a C0 control, a non-breaking space, quote marks and
  // U+FFFF, mixed into the generated text.
  const char16_t alphabet[] = {u'a', u'l', u'm', u'o', u'r', u'é', u'ő', u'A', u'*', u'?', u',', u'+', u'/',
                               u'-', u' ', u'\t', u'\0', u'\x01', u'.', u'«', u'\u00A0', u'\u2018', u'\xFFFF'};
  const int runs = FuzzRuns(600);
  int64_t hitsSeen = 0;
  for (int run = 0; run < runs; ++run) {
    String text = RandomExpression(rng).first;
    // One to six mutations, each inserting a character, erasing up to three, appending up to eight
    // characters copied from the text, or replacing one.
    for (int m = int(rng() % 6); m >= 0; --m) {
      const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0: text.insert(at, 1, alphabet[rng() % std::size(alphabet)]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + rng() % 3); break;
        case 2: if (at < text.size()) text += text.substr(at, 8); break;
        default: if (at < text.size()) text[at] = alphabet[rng() % std::size(alphabet)]; break;
      }
    }
    auto parsed = Parse(text, 6, index_->StoredSeparators());
    // The expected answer comes from the parsed terms, not the generated ones, since the mutations
    // change what the text means.
    const std::vector<Term> terms = TermsOf(*parsed);
    // One run in four searches under a mask of 1 to 7, a mix of the three column bits; the others
    // search all columns.
    const uint64_t mask = (rng() % 4 == 0) ? uint64_t(1 + rng() % 7) : ~uint64_t(0);
    const std::vector<bool> expected = Brute(terms, mask);
    const std::vector<bool> got = ResultHits(text, mask);
    ASSERT_EQ(got, expected) << "run " << run << ": " << os::StringToUtf8(text);
    // The bookmark form is checked every third run.
    if (run % 3 == 0) ASSERT_EQ(BookmarkHits(text), BruteBookmarks(terms)) << "run " << run;
    hitsSeen += std::count(got.begin(), got.end(), true);
  }
  RecordProperty("runs", runs);
  std::printf("expression fuzz: %d runs, %lld hits\n", runs, static_cast<long long>(hitsSeen));
}

// Mutated copies of real index files, opened, searched and written: every
// run ends with a result or a clear error.
TEST_F(FullTextSearchTest, FuzzIndexFiles) {
  Build(200, 9);
  // Flushing and closing puts the whole index on disk before its bytes are read as a seed.
  index_->Flush();
  index_->Close();
  const std::vector<uint8_t> six = ReadHost("ft.zelf");
  // A level-5 file too.
  TZelFulltextIndex& five = MakeIndex(*dict_, 5, {1, 2}, "five.zelf");
  five.StartScan();
  for (int r = 1; r <= 150; ++r)
    five.InsertStrings(Texts({{1, records_[size_t(r)].Columns[0]}, {2, records_[size_t(r)].Columns[1]}}), r);
  five.ApplyScan();
  five.Flush();
  five.Close();
  const std::vector<uint8_t> fiveBytes = ReadHost("five.zelf");
  const std::vector<const std::vector<uint8_t>*> seeds = {&six, &fiveBytes};

  std::mt19937 rng(FuzzSeed(77));
  const int runs = FuzzRuns(200);
  int opened = 0, refused = 0, failedLater = 0;
  std::set<std::string> errors;
  const std::string file = dir_.File("fz.zelf");
  for (int run = 0; run < runs; ++run) {
    // Each run starts from a fresh copy of one of the two seed files.
    std::vector<uint8_t> bytes = *seeds[rng() % seeds.size()];
    for (int m = 1 + int(rng() % 6); m > 0; --m) {
      // Page 0's header and definition most often, anywhere else too.
      const size_t at = rng() % 3 ? rng() % 200 : rng() % bytes.size();
      switch (rng() % 5) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 2: bytes[at] = rng() % 2 ? 0xFF : 0; break;
        case 3: if (at + 1 < bytes.size()) bytes[at] = 0x7F, bytes[at + 1] = 0xFF; break;
        default: if (rng() % 8 == 0) bytes.resize(std::max<size_t>(64, at)); break;
      }
    }
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A new index object per run, so nothing from an earlier file carries over.
    TZelFulltextIndex index(u"ft", NewStorage(), 6);
    index.SetFileName(os::Utf8ToString(file));
    try {
      index.Open();
    } catch (const EZelEngine& e) {
      // Refusal must come as this error code with the index left closed; any other exception
      // leaves the test.
      ASSERT_EQ(e.Code(), err::kInconsistentIndexDefinition);
      ASSERT_FALSE(index.IsOpen());
      ++refused;
      continue;
    }
    ++opened;
    // After a successful open, both search forms, an insert, a remove and a tree check run; any
    // Exception they raise is counted and its message kept.
    try {
      index.SetDictionaryAccessor(std::make_unique<TZelAccessor>(dict_, u"fz"));
      TZelFulltextResult result(300);
      index.Search(u"al*, -bor, kert+hal", ~uint64_t(0), result);
      TZelBookmarkList bookmarks;
      index.Search(u"fa* -mese", 0, bookmarks, nullptr);
      index.StartScan();
      index.InsertStrings(Texts({{1, u"alma bor"}, {3, u"kert"}}), 1 + int32_t(rng() % 300));
      index.RemoveStrings(Texts({{1, u"almafa"}}), 1 + int32_t(rng() % 300));
      index.ApplyScan();
      int32_t count = 0, wrong = 0;
      index.CheckTree(count, wrong);
    } catch (const Exception& e) {
      ++failedLater;
      errors.insert(os::StringToUtf8(e.Message()));
    }
    // Undo and Close run on every opened index, whether or not the later steps failed.
    index.Undo();
    index.Close();
  }
  std::printf("index file fuzz: %d runs, %d opened, %d refused, %d ended in an error after opening\n", runs, opened,
              refused, failedLater);
  for (const std::string& e : errors) std::printf("  error after opening: %s\n", e.c_str());
  // Both outcomes must occur at least once.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

// Small indexes at levels 5 and 6 over wide and ANSI dictionaries.
using V = std::vector<int>;

class FullTextSmallSearchTest : public FullTextFixture {
 protected:
  // The words FindWord enumerates for Pattern.
  std::vector<std::string> FoundWords(TZelFulltextIndex& index, const String& Pattern) {
    std::vector<std::string> found;
    String word;
    int32_t recNo = 0;
    // FindWord is called again with the same word and record number to get the next match; 0 ends
    // the enumeration, and the guard caps it at 20 words.
    for (int guard = 0; guard < 20; ++guard) {
      if (index.FindWord(Pattern, word, recNo) == 0) break;
      found.push_back(os::StringToUtf8(word));
    }
    return found;
  }
  // The bookmark form's records, sorted.
  std::vector<int> Bookmarked(TZelFulltextIndex& index, const String& e) {
    TZelBookmarkList b;
    index.Search(e, 0, b, nullptr);
    std::vector<int> v;
    for (int i = 0; i < b.Count(); ++i) v.push_back(b[i]);
    // Sorted, so the checks do not depend on the order the index returns.
    std::sort(v.begin(), v.end());
    return v;
  }
  // The result form's records among 1..6.
  std::vector<int> Hits(TZelFulltextIndex& index, const String& e, uint64_t m = ~uint64_t(0)) {
    // A result of six records: records 5 and 6 hold no text, so "-zzz" includes them.
    TZelFulltextResult r(6);
    index.Search(e, m, r);
    std::vector<int> v;
    for (int i = 1; i <= 6; ++i)
      if (r.IsIncluded(i)) v.push_back(i);
    return v;
  }
};

TEST_F(FullTextSmallSearchTest, BothFormsAtEachLevelAndWidth) {
  for (int16_t level : {5, 6}) {
    for (bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (wide ? ", wide" : ", ANSI"));
      std::string n = std::to_string(level) + (wide ? "w" : "a");
      TZelBaseTable& dict = MakeDictionary("d" + n + ".zelt", wide, level);
      TZelFulltextIndex& index = MakeIndex(dict, level, {1, 2}, "f" + n + ".zelf");
      index.StartScan();
      index.InsertStrings(Texts({{1, u"Mail a"}, {2, u"b"}}), 1);
      index.InsertStrings(Texts({{1, u"main e-mail"}}), 2);
      index.InsertStrings(Texts({{2, String(u"ab\0cd", 5)}}), 3);
      index.InsertStrings(Texts({{1, u"b"}}), 4);
      index.ApplyScan();
      // The match ignores case, but the words come back as stored.
      EXPECT_EQ(FoundWords(index, u"MAI*"), (std::vector<std::string>{"Mail", "main"}));
      // "?" finds the one-letter words, e among them from "e-mail".
      EXPECT_EQ(FoundWords(index, u"?"), (std::vector<std::string>{"a", "b", "e"}));
      EXPECT_EQ(Bookmarked(index, u"-a, -b"), V{});
      // A word and its exclusion together match nothing.
      EXPECT_EQ(Bookmarked(index, u"a, -a"), V{});
      // Record 1 holds a, so only record 4 remains with b.
      EXPECT_EQ(Bookmarked(index, u"-a, b"), (V{4}));
      EXPECT_EQ(Bookmarked(index, u"b + mail"), (V{1, 2, 4}));
      EXPECT_EQ(Hits(index, u"-zzz"), (V{1, 2, 3, 4, 5, 6}));
      // At level 6 the mask keeps only record 1's column 2; level 5 answers with both records
      // holding b.
      EXPECT_EQ(Hits(index, u"b", index.CalcColumnMask({2})), level >= 6 ? V{1} : (V{1, 4}));
      // The NUL in record 3's text splits it into ab and cd.
      EXPECT_EQ(Hits(index, u"cd"), V{3});
      EXPECT_EQ(Hits(index, u"ab"), V{3});
      EXPECT_EQ(Hits(index, u"e"), V{2});
      // The pattern is longer than any word, so nothing matches.
      EXPECT_EQ(Hits(index, String(40, u'm') + u"*"), V{});
      // Mail in record 1 and main... rather mail inside "e-mail" in record 2 both match "m*l".
      EXPECT_EQ(Hits(index, u"m*l"), (V{1, 2}));
    }
  }
}
// Lone surrogates, U+FFFF, characters beyond the BMP, C1 controls and
// bytes the code page lacks index and unindex cleanly.
TEST_F(FullTextSmallSearchTest, OddCharactersComeAndGoCleanly) {
  for (int16_t level : {5, 6}) {
    for (bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (wide ? ", wide" : ", ANSI"));
      std::string n = std::to_string(level) + (wide ? "w" : "a");
      TZelBaseTable& dict = MakeDictionary("d" + n + ".zelt", wide, level, 5);
      TZelFulltextIndex& index = MakeIndex(dict, level, {1, 2}, "f" + n + ".zelf");
      index.StartScan();
      // Lone high and low surrogates, U+FFFF, a character beyond the BMP and a C1 control among
      // plain letters.
      String odd = u"x\xD800y \xDC00 \xFFFF z\U0001F600w \x85q ";
      index.InsertStrings(Texts({{1, odd}}), 1);
      // Ten bytes, the NUL and the bytes after it included.
      TZelBlobDataList ansi{{2, AnsiString("\x81\x85\xA0\xFF kk\x00zz", 10), String()}};
      index.InsertStrings(ansi, 2);
      index.ApplyScan();
      // Record 1 has a word starting with z, and record 2 has zz after the NUL.
      EXPECT_EQ(Hits(index, u"z*"), (V{1,2}));
      EXPECT_EQ(Hits(index, u"kk"), (V{2}));
      // Only that the search runs matters here; its result is not checked.
      Bookmarked(index, odd);
      index.StartScan();
      index.RemoveStrings(Texts({{1, odd}}), 1);
      index.RemoveStrings(ansi, 2);
      index.ApplyScan();
      int32_t items = 0, wrong = 0;
      index.CheckTree(items, wrong);
      // Removing every text must leave no items in the tree.
      EXPECT_EQ(items, 0);
    }
  }
}

}  // namespace

// A column mask of two, four or eight bytes: a search under the mask of a
// column past the first eight (or sixteen, or thirty-two) finds the items
// of that column, and only those.
TEST_F(FullTextSmallSearchTest, ColumnMaskWiderThanAByte) {
  for (int16_t columns : {9, 16, 17, 32, 33, 64}) {
    SCOPED_TRACE(testing::Message() << columns << " columns");
    const std::string n = std::to_string(columns);
    TZelBaseTable& dict = MakeDictionary("dm" + n + ".zelt");
    std::vector<int16_t> all;
    for (int16_t c = 1; c <= columns; ++c) all.push_back(c);
    TZelFulltextIndex& index = MakeIndex(dict, 6, all, "fm" + n + ".zelf");
    // The two highest columns lie past the first byte, and for 17, 33 and 64 columns past two or
    // four bytes too.
    const int16_t last = columns, before = int16_t(columns - 1);
    index.StartScan();
    index.InsertStrings(Texts({{1, u"tief"}, {last, u"hoch"}}), 1);
    index.InsertStrings(Texts({{1, u"hoch"}}), 2);
    index.InsertStrings(Texts({{before, u"hoch tief"}}), 3);
    index.InsertStrings(Texts({{last, u"hoch tief"}}), 4);
    index.ApplyScan();
    // Records 1 and 4 hold hoch in the last column; record 3 has it in the column before and
    // record 2 in column 1.
    EXPECT_EQ(Hits(index, u"hoch", index.CalcColumnMask({last})), (V{1, 4}));
    EXPECT_EQ(Hits(index, u"hoch", index.CalcColumnMask({before})), V{3});
    EXPECT_EQ(Hits(index, u"hoch", index.CalcColumnMask({1})), V{2});
    EXPECT_EQ(Hits(index, u"hoch"), (V{1, 2, 3, 4}));
    // Records 1 and 4 each hold both words within columns 1 and last.
    EXPECT_EQ(Hits(index, u"hoch, tief", index.CalcColumnMask({1, last})), (V{1, 4}));
    // Record 1 keeps hoch in the last column and has tief only in column 1, outside the mask;
    // records 3 and 4 hold tief in a masked column.
    EXPECT_EQ(Hits(index, u"hoch, -tief", index.CalcColumnMask({before, last})), V{1});
    EXPECT_EQ(Hits(index, u"tief", index.CalcColumnMask({before})), V{3});
  }
}
