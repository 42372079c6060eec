// Any text is input to the SQL scanner. A seeded run feeds it random and
// mutated statements, random UTF-16 (NUL and lone surrogates included), long
// runs of one character and a text of a mebi-character: each one scans to
// its end or stops with one of the parser's two exceptions at a position
// inside the text, with the row, column and line of that position. The
// sanitizers watch every read.
//
// ZEL_SQL_FUZZ_INPUTS and ZEL_SQL_FUZZ_SEED set the number of random inputs
// and their seed for a longer local run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/tests/SqlScanSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

constexpr uint32_t kSeed = 0x5131;
constexpr int kSuiteInputs = 4000;
constexpr size_t kLongRun = 1 << 16;
constexpr size_t kHugeText = 1 << 20;

int InputCount() {
  if (const char* n = std::getenv("ZEL_SQL_FUZZ_INPUTS")) return std::max(1, std::atoi(n));
  return kSuiteInputs;
}

uint32_t Seed() {
  if (const char* s = std::getenv("ZEL_SQL_FUZZ_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return kSeed;
}

// Row, column and line of a 0-based offset, counted the plain way.
struct Place {
  int32_t Row = 1;
  int32_t Column = 1;
  String Line;
};

Place PlaceOf(const String& text, size_t offset) {
  Place place;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == u'\n') {
      ++place.Row;
      place.Column = 1;
      lineStart = i + 1;
    } else {
      ++place.Column;
    }
  }
  for (size_t i = lineStart; i < text.size(); ++i) {
    if (i > lineStart && (text[i] == u'\r' || text[i] == u'\n')) break;
    place.Line += text[i];
  }
  return place;
}

// Scans Text and answers what went wrong, or an empty text.
std::string CheckScan(const String& text, bool odbc, bool local) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(odbc);
  parser.SetAllowLocalFormats(local);
  parser.SetStatementText(text);
  const int32_t end = int32_t(text.size()) + 1;
  int32_t previous = 0;
  int32_t parameters = 0;
  try {
    for (;;) {
      parser.ReadToken();
      const int32_t pos = parser.LastTokenPos();
      if (pos <= previous || pos > end) return "token position " + std::to_string(pos);
      if (parser.LastTokenType() == sqltEndOfStatement) {
        if (pos != end) return "end of statement inside the text";
        return {};
      }
      if (parser.StatementPos() <= pos || parser.StatementPos() > end) return "scan position";
      if (odbc && parser.LastTokenType() == sqltParameter &&
          parser.LastTokenString() != u"Param" + os::IntToStr(++parameters))
        return "parameter name";
      previous = pos;
    }
  } catch (const ESqlParser& e) {
    if (e.Code() != 45 && e.Code() != 56) return "code " + std::to_string(e.Code());
    const int32_t pos = parser.LastTokenPos();
    if (pos < 1 || pos >= end) return "error outside the text at " + std::to_string(pos);
    const Place place = PlaceOf(text, size_t(pos - 1));
    if (e.ErrorLineNo() != place.Row || e.ErrorCharNo() != place.Column) return "error row/column";
    if (e.ErrorLine() != place.Line) return "error line";
    return {};
  }
}

// Pieces of statements, most of them well formed.
const std::u16string_view kPieces[] = {
    u"SELECT", u"select", u"FROM", u"WHERE", u"AND", u"Numeric", u"NULL", u"IN", u"LIKE",
    u"T", u"col-1", u"\u00C4rt\u00DF", u"a_b", u"$name", u"$1", u"[my table]", u"[a[[b]",
    u"\"q\"\"x\"", u"'it''s'", u"''", u"1", u"1.5E-3", u"2e+7", u"24.12.2014", u"12:30",
    u"2014.12.24_12:30:00", u"1,5", u"1, 2", u"(", u")", u",", u".", u";", u"*", u"+", u"-",
    u"/", u"%", u"=", u"<>", u"!=", u"<=>", u"<", u"<=", u">", u">=", u"!", u"||", u"?",
    u":p", u"-- note\n", u"// note\r\n", u"/* block\n */", u" ", u"\t", u"\r\n", u"\n",
};

// Characters that start, end or break tokens, and some that are never allowed.
const char16_t kSharpChars[] = {u'\'', u'"', u'[', u']', u'-', u'/', u'*', u'|', u':', u'?',
                                u'$', u',', u'.', u'E', u'7', u'_', u'<', u'>', u'!', u'\n',
                                u'\r', u' ', u'\0', 0xD800, 0xDC00, u'\x01', u'#', u'\u00DF'};

String RandomStatement(std::mt19937& random, size_t pieces) {
  String text;
  for (size_t i = 0; i < pieces; ++i) {
    text += kPieces[random() % std::size(kPieces)];
    if (random() % 2) text += u' ';
  }
  return text;
}

String Mutate(String text, std::mt19937& random) {
  const int steps = 1 + int(random() % 4);
  for (int s = 0; s < steps; ++s) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const char16_t c = kSharpChars[random() % std::size(kSharpChars)];
    switch (random() % 5) {
      case 0: text.insert(text.begin() + at, c); break;
      case 1: if (at < text.size()) text.erase(at, 1); break;
      case 2: if (at < text.size()) text[at] = c; break;
      case 3: text.resize(at); break;
      default: text.insert(at, text.substr(at / 2, at - at / 2)); break;
    }
  }
  return text;
}

String RandomUtf16(std::mt19937& random) {
  String text(random() % 200, u' ');
  for (auto& c : text) {
    switch (random() % 4) {
      case 0: c = char16_t(random()); break;
      case 1: c = char16_t(0x20 + random() % 0x5F); break;
      case 2: c = char16_t(0xD800 + random() % 0x800); break;
      default: c = kSharpChars[random() % std::size(kSharpChars)]; break;
    }
  }
  return text;
}

class SqlScannerFuzz : public zeltest::EngineTest {
 protected:
  sqltest::FormatSettingsScope comma_{u','};
};

TEST_F(SqlScannerFuzz, RandomAndMutatedTexts) {
  std::mt19937 random(Seed());
  const int inputs = InputCount();
  for (int i = 0; i < inputs; ++i) {
    String text;
    switch (i % 3) {
      case 0: text = RandomStatement(random, random() % 30); break;
      case 1: text = Mutate(RandomStatement(random, 1 + random() % 20), random); break;
      default: text = RandomUtf16(random); break;
    }
    const bool odbc = random() % 2, local = random() % 2;
    const std::string fault = CheckScan(text, odbc, local);
    ASSERT_EQ(fault, "") << "input " << i << ": " << sqltest::Show(text);
  }
}

TEST_F(SqlScannerFuzz, LongRunsOfOneCharacter) {
  for (char16_t c : kSharpChars) {
    const String text(kLongRun, c);
    for (bool odbc : {false, true}) {
      const std::string fault = CheckScan(text, odbc, true);
      EXPECT_EQ(fault, "") << "run of " << int(c);
    }
  }
  // Runs of pairs that open something again and again.
  for (std::u16string_view pair : {u"/*", u"--", u"''", u"[[", u"1,", u"a-", u"$$", u"<=", u"\r\n"}) {
    String text;
    while (text.size() < kLongRun) text += pair;
    EXPECT_EQ(CheckScan(text, false, true), "") << sqltest::Show(String(pair));
  }
}

TEST_F(SqlScannerFuzz, MebiCharacterText) {
  std::mt19937 random(kSeed);
  // Well-formed pieces only, so the whole text is scanned.
  String text;
  while (text.size() < kHugeText) {
    const std::u16string_view piece = kPieces[random() % std::size(kPieces)];
    if (piece == u"?") continue;  // a parameter only in ODBC mode, ":p" only outside it
    text += piece;
    text += u' ';
  }
  TSqlParser parser;
  parser.SetStatementText(text);
  int tokens = 0;
  for (parser.ReadToken(); parser.LastTokenType() != sqltEndOfStatement; parser.ReadToken())
    ++tokens;
  EXPECT_GT(tokens, 100000);
  EXPECT_EQ(parser.LastTokenPos(), int32_t(text.size()) + 1);

  // The same text with one bad character near the end, and inside one long
  // string and one long comment.
  text[text.size() - 3] = u'#';
  EXPECT_EQ(CheckScan(text, false, false), "");
  EXPECT_EQ(CheckScan(u"'" + String(kHugeText, u'x') + u"'", false, false), "");
  EXPECT_EQ(CheckScan(u"/*" + String(kHugeText, u'*'), false, false), "");
}

}  // namespace
