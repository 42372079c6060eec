// A seeded fuzz run of the statement parser: queries with joins, set
// operations, deep subqueries and parenthesised table expressions, and
// INSERT, UPDATE, DELETE and schema statements, mutated at random. Every
// input gives its commands or fails with one of the parser's own errors (or
// the conversion error of a level or size), placed inside the text; every
// query, INSERT, UPDATE and DELETE printed parses back to the same text,
// before and after optimisation.
//
// ZEL_SQL_FUZZ_COUNT sets the number of inputs (a few thousand by default).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlparsetest;

// Wraps Inner in Depth copies of Open before it and Close after it, so Nested(2, "(", "x", ")")
// gives "((x))"; a Depth of zero or less returns Inner alone.
String Nested(int Depth, const String& Open, const String& Inner, const String& Close) {
  String text;
  for (int i = 0; i < Depth; ++i) text += Open;
  text += Inner;
  for (int i = 0; i < Depth; ++i) text += Close;
  return text;
}

// Seed texts of the run. Each one is first parsed unchanged and must parse, including the leading
// commas after SELECT, FROM and BY and the comma before the closing parenthesis of the CREATE
// TABLE column list; afterwards every mutated input starts from one of them.
std::vector<String> Corpus() {
  std::vector<String> corpus = {
      u"SELECT TOP 3 DISTINCT a AS x, b y, t.* FROM t, u v WHERE a > 1 GROUP BY a HAVING COUNT(*) > 1 ORDER BY 1 DESC",
      u"SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k JOIN c ON b.k = c.k, d CROSS JOIN e",
      u"SELECT * FROM (a x FULL JOIN b y ON x.k = y.k) RIGHT JOIN c ON c.k = y.k",
      u"SELECT a FROM t UNION ALL CORRESPONDING BY (a, t.b) SELECT b FROM u INTERSECT TABLE v EXCEPT SELECT c FROM w",
      u"(SELECT a FROM t) UNION ((SELECT b FROM u)) ORDER BY a; TABLE t;",
      u"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b > ALL (SELECT c FROM v)) AND NOT EXISTS (TABLE w)",
      u"SELECT a FROM t WHERE CONTAINS('word' IN (t.a, *)) OR a = SOME (SELECT b FROM u ORDER BY b)",
      u"SELECT , a, CASE WHEN a > 1 THEN 'x' END AS \"l l\" FROM , [t t] GROUP BY , a ORDER BY , a",
      u"SELECT a FROM t WHERE (a = 1 OR EXISTS (SELECT * FROM u WHERE u.k = t.k)) AND a < ANY (SELECT b FROM u)",
      Nested(30, u"(", u"SELECT a FROM t", u")"),
      Nested(25, u"SELECT a FROM t WHERE EXISTS (", u"SELECT b FROM u", u")"),
      Nested(20, u"SELECT a FROM t WHERE a IN (", u"SELECT b FROM u WHERE (b = 1)", u")"),
      u"SELECT * FROM " + Nested(20, u"(", u"a JOIN b ON a.k = b.k", u")"),
      u"INSERT INTO t (a, b, [c d]) VALUES (, 1, 'x''y', :p + 2)",
      u"INSERT INTO t VALUES (1, NULL, -2.5); INSERT INTO t (a) SELECT b FROM u WHERE b > 1 ORDER BY b",
      u"INSERT INTO t (a) VALUES SELECT k FROM u UNION SELECT k FROM v",
      u"UPDATE t SET a = b, b = a, c = (SELECT MAX(x) FROM s WHERE s.k = t.k) WHERE a IN (1, 2) AND NOT b IS NULL",
      u"UPDATE [my t] SET a = CASE WHEN a > 1 THEN 'x' ELSE 'y' END, b = UPPER(c) WHERE EXISTS (SELECT * FROM u)",
      u"DELETE FROM t WHERE a BETWEEN 1 AND 2 OR c LIKE 'x%' ESCAPE '!'; DELETE FROM u",
      u"CREATE TABLE t LEVEL 4 COLLATE German ENCRYPTION AES PASSWORD 'k' (a INTEGER NOT NULL, b VARCHAR(20) "
      u"COLLATE x, c AUTOINC('[a]', 2) UNIQUE, d DOUBLE PRECISION (3) SET a * 2, e ENUM(x, y z), f LINK(p), "
      u"CONSTRAINT k PRIMARY KEY (a), UNIQUE (b), CONSTRAINT ck CHECK (a > 0), FOREIGN KEY (a, b) REFERENCES p (x, "
      u"y) ON DELETE CASCADE ON UPDATE NO ACTION,)",
      u"ALTER TABLE t LEVEL 6 ENCRYPTION None ADD c INTEGER DEFAULT 1, DROP d, RENAME e TO f, MODIFY g TIME(3), "
      u"ADD CONSTRAINT k UNIQUE (a) DROP CONSTRAINT old ADD COLUMN h DATE DROP COLUMN i",
      u"CREATE UNIQUE INDEX i ON t (a, b DESC c.d); CREATE FULLTEXTINDEX f ON t (a, b) DICTIONARY d CREATE UPDATE "
      u"separators ' ,'; UPDATE INDEX t.*; UPDATE FULLTEXTINDEX t.f; DROP INDEX t.i; DROP FULLTEXTINDEX t.f; "
      u"DROP TABLE t",
  };
  return corpus;
}

// Fragments that Mutate inserts. Keywords are padded with spaces so they stand as separate words,
// and lone openers such as a quote, a bracket, "EXISTS (" or "VARCHAR(" leave a literal, a name or
// a parenthesis unclosed.
const char16_t* const kPieces[] = {
    u"(", u")", u"SELECT ", u" FROM ", u" WHERE ", u" UNION ", u" EXCEPT ", u" INTERSECT ", u" ALL ",
    u" CORRESPONDING BY (a)", u" ORDER BY ", u" GROUP BY ", u" HAVING ", u" JOIN ", u" LEFT ", u" OUTER ",
    u" CROSS JOIN ", u" ON ", u" AS ", u",", u";", u".", u"*", u"t.*", u" TOP 2 ", u" DISTINCT ", u" TABLE ",
    u" EXISTS (", u" IN (SELECT ", u" > ALL (", u" = ANY (", u"CONTAINS('w' IN (", u" DESC", u"\"",
    u"[", u"]", u"'", u"a", u"1", u" AND ", u" OR ", u" NOT ", u"\n", u" INSERT INTO ", u" VALUES ", u" UPDATE ",
    u" SET ", u" = ", u" DELETE ", u" CREATE TABLE ", u" ALTER TABLE ", u" DROP ", u" ADD ", u" INDEX ",
    u" CONSTRAINT ", u" CHECK (", u" PRIMARY KEY (", u" FOREIGN KEY (", u" REFERENCES ", u" ON DELETE ",
    u" PASSWORD ", u" ENCRYPTION ", u" LEVEL ", u" COLLATE ", u" DEFAULT ", u" INTEGER", u" VARCHAR(", u" NOT NULL",
    u" ?", u":p", u"2.5",
};

// Applies one edit to the copy of Text, or two when the first draw is divisible by four. Each edit
// picks a position from 0 to Text.size() inclusive, then erases up to eight characters, inserts a
// piece from kPieces, copies up to sixteen characters of the text to that place, or overwrites the
// next word with another word of the text. Every draw comes from Random, so one seed always yields
// the same sequence of texts.
String Mutate(String Text, std::mt19937& Random) {
  // Draws a value in [0, N); N == 0 gives 0 instead of taking a remainder by zero.
  const auto pick = [&](size_t N) { return N == 0 ? size_t(0) : size_t(Random() % N); };
  for (int steps = Random() % 4 == 0 ? 2 : 1; steps > 0; --steps) {
    // Size plus one lets an edit land at the very end of the text.
    size_t at = pick(Text.size() + 1);
    // Mostly between words, where a change still leaves a statement often.
    if (Random() % 2 == 0) at = std::min(Text.find(u' ', at), Text.size());
    // Cases 0, 1 and 3 are named; a draw of 2 falls to default.
    switch (Random() % 4) {
      case 3: {
        // A word in place of another word of the text.
        const size_t from = std::min(Text.find(u' ', pick(Text.size() + 1)), Text.size());
        const size_t fromEnd = std::min(Text.find(u' ', from + 1), Text.size());
        const String word = Text.substr(from, fromEnd - from);
        // The replaced span runs from at to the next space after it, so the word at that place
        // gives way; at the end of the text the span is empty and the word is appended.
        const size_t toEnd = std::min(Text.find(u' ', at + 1), Text.size());
        Text.replace(at, toEnd - at, word);
        break;
      }
      case 0:
        // erase shortens the count by itself when fewer characters remain after the position.
        Text.erase(std::min(at, Text.size()), 1 + pick(8));
        break;
      case 1:
        Text.insert(at, kPieces[pick(std::size(kPieces))]);
        break;
      default:
        // A start equal to size() copies nothing, and substr clips a length that runs past the
        // end.
        Text.insert(at, Text.substr(pick(Text.size() + 1), 1 + pick(16)));
        break;
    }
  }
  return Text;
}

// Row and column of an error name a place on a line of the text (a column
// may stand one past the line's end).
bool PlaceInText(const String& Text, int Row, int Column) {
  // Counts line breaks until row Row begins; lineStart is then the index of that row's first
  // character.
  int row = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < Text.size() && row < Row; ++i)
    if (Text[i] == u'\n') {
      ++row;
      lineStart = i + 1;
    }
  // Fails when the text has fewer rows than Row. For "ab\ncd" row 2 starts at index 3 and ends at
  // 5, so columns 1 to 3 pass and column 4 fails.
  if (Row < 1 || row != Row || Column < 1) return false;
  const size_t lineEnd = std::min(Text.find(u'\n', lineStart), Text.size());
  return size_t(Column) <= lineEnd - lineStart + 1;
}

// Codes a refused input may carry; a code of -1 is let through without this set or the place
// check.
const std::set<int> kParserCodes = {25, 41, 45, 46, 50, 56, 60, 150, 158, 189};

// Fixture with no members of its own; its setup comes from langtest::EngineTest.
class SqlStatementFuzz : public langtest::EngineTest {};

TEST_F(SqlStatementFuzz, MutatedStatementsParseOrFailInsideTheText) {
  const char* env = std::getenv("ZEL_SQL_FUZZ_COUNT");
  // An unset variable gives 3000 mutated inputs; a value atoi cannot read gives 0, which leaves
  // only the corpus.
  const int count = env ? std::atoi(env) : 3000;
  // A fixed seed makes every run produce the same inputs, so a failing text recurs.
  std::mt19937 random(38);
  const std::vector<String> corpus = Corpus();
  int parsed = 0, refused = 0, commandsSeen = 0;
  // The first corpus.size() rounds take the corpus as it stands and the next count rounds take
  // mutations; the loop stops at the first recorded failure so one bad input does not flood the
  // output.
  for (int i = 0; i < count + int(corpus.size()) && !HasFailure(); ++i) {
    // The same generator picks the corpus entry and drives Mutate, which keeps the whole sequence
    // fixed by the seed.
    const String text = i < int(corpus.size()) ? corpus[size_t(i)] : Mutate(corpus[random() % corpus.size()], random);
    std::vector<std::unique_ptr<TZelSqlCommand>> commands;
    // A thrown parse error is caught and returned; Code 0 means the text parsed and commands holds
    // its statements.
    const ParseError error = ErrorOfParse([&] { commands = ParseStatements(text); });
    if (error.Code != 0) {
      ++refused;
      // Only mutated texts may be refused.
      EXPECT_TRUE(i >= int(corpus.size())) << "corpus text refused: " << U(text) << ": " << error.Message;
      EXPECT_TRUE(error.Code == -1 || (kParserCodes.contains(error.Code) && PlaceInText(text, error.Row, error.Column)))
          << U(text) << " -> " << error.Code << " " << error.Message << " at " << error.Row << ":" << error.Column;
      continue;
    }
    ++parsed;
    for (const auto& command : commands) {
      ++commandsSeen;
      // The schema statements print a placeholder.
      if (dynamic_cast<TZelSqlQuery*>(command.get()) == nullptr && dynamic_cast<TZelSqlInsertCommand*>(command.get()) == nullptr &&
          dynamic_cast<TZelSqlUpdateCommand*>(command.get()) == nullptr &&
          dynamic_cast<TZelSqlDeleteCommand*>(command.get()) == nullptr)
        continue;
      // Pass 0 prints the tree as parsed; pass 1 optimises it in place, so its print shows the
      // optimised tree.
      for (int pass = 0; pass < 2; ++pass) {
        // The optimisation's own refusal (TOP with ORDER BY in an IN
        // subquery) leaves the tree to be printed as it is.
        if (pass == 1 && ErrorOfParse([&] { command->Optimize(); }).Code != 0) continue;
        const String printed = command->SqlText();
        String again;
        // Exactly one command must come back; otherwise again stays empty and the comparison below
        // fails for any non-empty print.
        const ParseError reparse = ErrorOfParse([&] {
          const auto reread = ParseStatements(printed);
          if (reread.size() == 1) again = reread.front()->SqlText();
        });
        EXPECT_EQ(reparse.Code, 0) << U(text) << " printed " << U(printed) << ": " << reparse.Message;
        EXPECT_EQ(U(again), U(printed)) << "from " << U(text);
      }
    }
  }
  // Both outcomes must occur: the mutations have to reach the parser's error paths and still leave
  // texts that parse.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
  std::printf("statement fuzz: %d inputs, %d parsed (%d commands), %d refused\n", count, parsed, commandsSeen,
              refused);
}

}  // namespace
