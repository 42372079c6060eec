// The SQL scanner: token dumps (type, text, row, column) over the lexical
// rules, the scanner's own errors, look-ahead and the "?" parameter count.
#include <gtest/gtest.h>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/tests/SqlScanSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using sqltest::FormatSettingsScope;
using sqltest::ScanError;
using sqltest::ScanOptions;
using sqltest::ScanText;
using sqltest::Token;

// Uses the engine fixture unchanged.
class SqlScanner : public zeltest::EngineTest {};

// When Error is empty, the scan must reach the end of the statement. Otherwise Tokens lists the
// tokens read before the error.
struct DumpCase {
  const char* Name;
  String Text;
  ScanOptions Options;
  std::vector<Token> Tokens;
  std::optional<ScanError> Error = std::nullopt;
};

// Code 56 for an unclosed quote, bracket or string. The position is the last character of the
// text: "'x" reports 1,2 and "a 'ab\ncd" reports 2,2.
ScanError Unexpected(const String& closing, int32_t row, int32_t column) {
  return {56, u"\"" + closing + u"\" expected but \"<end of statement>\" found", row, column};
}
// Code 45 with the offending character as its message. The position is where the broken token
// starts: in "12abc" the "a" is reported at 1,1.
ScanError NotAllowed(const String& character, int32_t row, int32_t column) {
  return {45, character, row, column};
}

// Compares the full token list and the error for each case.
void RunDump(const std::vector<DumpCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto result = ScanText(c.Text, c.Options);
    EXPECT_EQ(result.Tokens, c.Tokens);
    EXPECT_EQ(result.Error, c.Error);
  }
}

// Options not named keep their defaults, so kOdbc leaves local formats off and kLocal leaves ODBC
// off.
constexpr ScanOptions kOdbc{.Odbc = true};
constexpr ScanOptions kLocal{.Local = true};

// Several rules show here. A minus inside a name belongs to it, so "x--y" is one name and not a
// comment. An unclosed block comment swallows the rest without error. "<=>" scans as not-equal. A
// lone bar becomes "||" and consumes the next character, so in "a|b c" the b disappears.
TEST_F(SqlScanner, CommentsAndOperators) {
  RunDump({
      {"line comment --", u"a -- note\nb", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 1}}},
      {"line comment // before CR LF", u"a // note\r\nb", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 1}}},
      {"block comment over lines", u"a /* x\n y */ b", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 2, 7}}},
      {"block comment without blanks", u"a/**/b", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 1, 6}}},
      {"-- at the end", u"a -- at the end", {}, {{sqltIdentifier, u"a", 1, 1}}},
      {"// at the very end", u"a //", {}, {{sqltIdentifier, u"a", 1, 1}}},
      {"unclosed block comment", u"a /* never closed\n b", {}, {{sqltIdentifier, u"a", 1, 1}}},
      {"/*/ does not close itself", u"/*/ b", {}, {}},
      {"only a comment", u"--", {}, {}},
      {"minus inside a name", u"a-b x--y", {}, {{sqltIdentifier, u"a-b", 1, 1}, {sqltIdentifier, u"x--y", 1, 5}}},
      {"minus and divisor between blanks", u"- a / b", {},
       {{sqltMinus, u"-", 1, 1}, {sqltIdentifier, u"a", 1, 3}, {sqltDivisor, u"/", 1, 5}, {sqltIdentifier, u"b", 1, 7}}},
      {"<>", u"x <> 1", {}, {{sqltIdentifier, u"x", 1, 1}, {sqltNotEqual, u"<>", 1, 3}, {sqltNumber, u"1", 1, 6}}},
      {"!=", u"x != 1", {}, {{sqltIdentifier, u"x", 1, 1}, {sqltNotEqual, u"!=", 1, 3}, {sqltNumber, u"1", 1, 6}}},
      {"<=>", u"x <=> 1", {}, {{sqltIdentifier, u"x", 1, 1}, {sqltNotEqual, u"<=>", 1, 3}, {sqltNumber, u"1", 1, 7}}},
      {"comparisons", u"< <= > >= = ! %", {},
       {{sqltLess, u"<", 1, 1}, {sqltEqualOrLess, u"<=", 1, 3}, {sqltGreater, u">", 1, 6},
        {sqltEqualOrGreater, u">=", 1, 8}, {sqltEqual, u"=", 1, 11}, {sqltExclamationMark, u"!", 1, 13},
        {sqltMod, u"%", 1, 15}}},
      {"punctuation", u"(),.;*+", {},
       {{sqltLeftParenthesis, u"(", 1, 1}, {sqltRightParenthesis, u")", 1, 2}, {sqltComma, u",", 1, 3},
        {sqltDot, u".", 1, 4}, {sqltSemicolon, u";", 1, 5}, {sqltAsterisk, u"*", 1, 6}, {sqltPlus, u"+", 1, 7}}},
      {"||", u"a || b", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltPlus, u"||", 1, 3}, {sqltIdentifier, u"b", 1, 6}}},
      {"a bar takes the next character", u"a|b c", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltPlus, u"||", 1, 2}, {sqltIdentifier, u"c", 1, 5}}},
      {"a bar at the end", u"a|", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltPlus, u"||", 1, 2}}},
  });
}

// Double quotes and brackets both yield references. A doubled quote or opening bracket stands for
// one such character. "$" turns what follows, a keyword or a leading digit included, into a
// reference, and "$" alone gives an empty one.
TEST_F(SqlScanner, QuotedTextAndNames) {
  RunDump({
      {"doubled apostrophe", u"'it''s'", {}, {{sqltString, u"it's", 1, 1}}},
      {"doubled double quote", u"\"say \"\"hi\"\"\"", {}, {{sqltReference, u"say \"hi\"", 1, 1}}},
      {"bracketed name with blanks", u"[my table] x", {}, {{sqltReference, u"my table", 1, 1}, {sqltIdentifier, u"x", 1, 12}}},
      {"doubled opening bracket", u"[a[[b]", {}, {{sqltReference, u"a[b", 1, 1}}},
      {"single opening bracket ends the name", u"[a[b]", {},
       {{sqltReference, u"a", 1, 1}, {sqltIdentifier, u"b", 1, 4}}, NotAllowed(u"]", 1, 5)},
      {"empty quotes", u"'' [] \"\"", {}, {{sqltString, u"", 1, 1}, {sqltReference, u"", 1, 4}, {sqltReference, u"", 1, 7}}},
      {"other quotes inside a string", u"'a]\"b[' --x", {}, {{sqltString, u"a]\"b[", 1, 1}}},
      {"string keeps NUL and lone surrogates", String(u"'\0\xD800'", 4), {}, {{sqltString, String(u"\0\xD800", 2), 1, 1}}},
      {"$ names", u"$select $1a $ $x-y z", {},
       {{sqltReference, u"select", 1, 1}, {sqltReference, u"1a", 1, 9}, {sqltReference, u"", 1, 13},
        {sqltReference, u"x-y", 1, 15}, {sqltIdentifier, u"z", 1, 20}}},
      {"unclosed string", u"'x", {}, {}, Unexpected(u"'", 1, 2)},
      {"unclosed string over lines", u"a 'ab\ncd", {}, {{sqltIdentifier, u"a", 1, 1}}, Unexpected(u"'", 2, 2)},
      {"unclosed bracket", u"[abc", {}, {}, Unexpected(u"]", 1, 4)},
      {"unclosed double quote", u"\"ab", {}, {}, Unexpected(u"\"", 1, 3)},
      {"doubled quote at the end does not close", u"'ab''", {}, {}, Unexpected(u"'", 1, 5)},
      {"lone apostrophe", u"'", {}, {}, Unexpected(u"'", 1, 1)},
  });
}

// Keywords match whole words in any case, and the token keeps the spelling written. NUMERIC scans
// as the NULL token. A trailing letter or an umlaut makes a plain name.
TEST_F(SqlScanner, KeywordsKeepTheirSpelling) {
  RunDump({
      {"mixed case", u"SeLeCt * FrOm T", {},
       {{sqltSelect, u"SeLeCt", 1, 1}, {sqltAsterisk, u"*", 1, 8}, {sqltFrom, u"FrOm", 1, 10}, {sqltIdentifier, u"T", 1, 15}}},
      {"NUMERIC reads as NULL", u"numeric Numeric NULL", {},
       {{sqltNull, u"numeric", 1, 1}, {sqltNull, u"Numeric", 1, 9}, {sqltNull, u"NULL", 1, 17}}},
      {"longer names and umlauts are no keywords", u"selectx fr\u00F6m SELECT\u00C4 \u00FCnion", {},
       {{sqltIdentifier, u"selectx", 1, 1}, {sqltIdentifier, u"fr\u00F6m", 1, 9},
        {sqltIdentifier, u"SELECT\u00C4", 1, 14}, {sqltIdentifier, u"\u00FCnion", 1, 22}}},
      // U+017F folds to "S" under full Unicode case mapping; here it is no letter at all.
      {"long s", u"\u017Felect", {}, {}, NotAllowed(u"\u017F", 1, 1)},
  });
}

// "1E" with no digits after it is still a number. A letter, a sharp s or a minus directly after
// digits breaks the number, and the error is reported at the number's start.
TEST_F(SqlScanner, NumbersDatesAndTimes) {
  RunDump({
      {"exponents", u"1.5E-3 2e10 7E+2 1E", {},
       {{sqltNumber, u"1.5E-3", 1, 1}, {sqltNumber, u"2e10", 1, 8}, {sqltNumber, u"7E+2", 1, 13}, {sqltNumber, u"1E", 1, 18}}},
      {"dates, times and time stamps", u"12:30 24.12.2014 2014.12.24_12:30:00", {},
       {{sqltNumber, u"12:30", 1, 1}, {sqltNumber, u"24.12.2014", 1, 7}, {sqltNumber, u"2014.12.24_12:30:00", 1, 18}}},
      {"number then name", u"12 abc", {}, {{sqltNumber, u"12", 1, 1}, {sqltIdentifier, u"abc", 1, 4}}},
      {"letter after digits", u"12abc", {}, {}, NotAllowed(u"a", 1, 1)},
      {"letter after exponent", u"1.5Ex", {}, {}, NotAllowed(u"x", 1, 1)},
      {"minus after digits is a name character", u"x = 12-3", {},
       {{sqltIdentifier, u"x", 1, 1}, {sqltEqual, u"=", 1, 3}}, NotAllowed(u"-", 1, 5)},
      {"sharp s after digits", u"1\u00DF", {}, {}, NotAllowed(u"\u00DF", 1, 1)},
      {"comma without local formats", u"1,5", {},
       {{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}, {sqltNumber, u"5", 1, 3}}},
  });
}

// With local formats on and a comma separator, a comma joins a number only when a digit follows at
// once, and only once per number. Nothing is joined after a decimal point or a time. A blank after
// the comma keeps it a list separator.
TEST_F(SqlScanner, LocalDecimalComma) {
  // Sets the decimal separator until the end of the block.
  FormatSettingsScope comma(u',');
  RunDump({
      {"decimal comma", u"1,5", kLocal, {{sqltNumber, u"1,5", 1, 1}}},
      {"list with a blank", u"1, 2", kLocal, {{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}, {sqltNumber, u"2", 1, 4}}},
      {"comma after a decimal point", u"ROUND(1.5,2)", kLocal,
       {{sqltIdentifier, u"ROUND", 1, 1}, {sqltLeftParenthesis, u"(", 1, 6}, {sqltNumber, u"1.5", 1, 7},
        {sqltComma, u",", 1, 10}, {sqltNumber, u"2", 1, 11}, {sqltRightParenthesis, u")", 1, 12}}},
      {"list without blanks reads as a decimal", u"(1,2)", kLocal,
       {{sqltLeftParenthesis, u"(", 1, 1}, {sqltNumber, u"1,2", 1, 2}, {sqltRightParenthesis, u")", 1, 5}}},
      {"one separator per number", u"1,5,7", kLocal,
       {{sqltNumber, u"1,5", 1, 1}, {sqltComma, u",", 1, 4}, {sqltNumber, u"7", 1, 5}}},
      {"comma at the end", u"1,", kLocal, {{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}}},
      {"comma after a time", u"12:30,5", kLocal,
       {{sqltNumber, u"12:30", 1, 1}, {sqltComma, u",", 1, 6}, {sqltNumber, u"5", 1, 7}}},
      {"exponent after a decimal comma", u"1,5E3", kLocal, {{sqltNumber, u"1,5E3", 1, 1}}},
      {"switched off", u"1,5", {}, {{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}, {sqltNumber, u"5", 1, 3}}},
  });
}

// With a point as the local separator, a comma never joins a number.
TEST_F(SqlScanner, LocalDecimalPointLeavesCommasAlone) {
  FormatSettingsScope point(u'.');
  RunDump({
      {"decimal point", u"1,5 1.5", kLocal,
       {{sqltNumber, u"1", 1, 1}, {sqltComma, u",", 1, 2}, {sqltNumber, u"5", 1, 3}, {sqltNumber, u"1.5", 1, 5}}},
  });
}

// The separator is read when local formats are switched on. It is not read again at scan time, so
// restoring the settings afterwards does not affect this parser.
TEST_F(SqlScanner, LocalSeparatorIsTakenWhenSwitchedOn) {
  TSqlParser parser;
  {
    FormatSettingsScope comma(u',');
    parser.SetAllowLocalFormats(true);
  }
  // The settings changed back after the switch: the parser keeps its comma.
  parser.SetStatementText(u"1,5");
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"1,5");
  EXPECT_EQ(parser.LocalDecimalSeparator(), u',');
}

// In ODBC mode each "?" gets the name Param plus its order and ":" is refused. Outside it, "?" is
// refused and ":" must be followed by a letter. An error on the character after ":" is reported at
// the colon's column.
TEST_F(SqlScanner, Parameters) {
  RunDump({
      {"ODBC ?", u"? , ?", kOdbc,
       {{sqltParameter, u"Param1", 1, 1}, {sqltComma, u",", 1, 3}, {sqltParameter, u"Param2", 1, 5}}},
      {"ODBC refuses :", u":a", kOdbc, {}, NotAllowed(u":", 1, 1)},
      {"? outside ODBC", u"?", {}, {}, NotAllowed(u"?", 1, 1)},
      {"named parameters", u":name :\u00C4b_1", {}, {{sqltParameter, u"name", 1, 1}, {sqltParameter, u"\u00C4b_1", 1, 7}}},
      {"digit after :", u":1", {}, {}, NotAllowed(u"1", 1, 1)},
      {"underscore after :", u":_x", {}, {}, NotAllowed(u"_", 1, 1)},
      {": at the end", u"a :", {}, {{sqltIdentifier, u"a", 1, 1}}, NotAllowed(u":", 1, 3)},
  });
}

// Anything outside the scanner's character classes gives code 45. A surrogate pair is quoted
// whole, while a lone surrogate is quoted by itself. Form feed is not a blank, and names cannot
// start with a sharp s, an underscore or an accented letter.
TEST_F(SqlScanner, CharactersOutsideTheClasses) {
  RunDump({
      {"NUL", String(u"a\0b", 3), {}, {{sqltIdentifier, u"a", 1, 1}}, NotAllowed(String(1, u'\0'), 1, 2)},
      {"lone high surrogate", u"\xD800", {}, {}, NotAllowed(u"\xD800", 1, 1)},
      {"high surrogate before a letter", u"\xD800x", {}, {}, NotAllowed(u"\xD800", 1, 1)},
      {"lone low surrogate", u"x \xDC00", {}, {{sqltIdentifier, u"x", 1, 1}}, NotAllowed(u"\xDC00", 1, 3)},
      {"pair is named whole", u"a\U0001F600", {}, {{sqltIdentifier, u"a", 1, 1}}, NotAllowed(u"\U0001F600", 1, 2)},
      {"control character", u"\x01", {}, {}, NotAllowed(u"\x01", 1, 1)},
      {"form feed is no blank", u"\f", {}, {}, NotAllowed(u"\f", 1, 1)},
      {"sharp s cannot start a name", u"\u00DF", {}, {}, NotAllowed(u"\u00DF", 1, 1)},
      {"underscore cannot start a name", u"_x", {}, {}, NotAllowed(u"_", 1, 1)},
      {"other letter", u"\u00E9", {}, {}, NotAllowed(u"\u00E9", 1, 1)},
      {"closing bracket", u"]", {}, {}, NotAllowed(u"]", 1, 1)},
  });
  // Each ASCII punctuation mark in the list is refused on its own at 1,1.
  for (char16_t c : std::u16string_view(u"#@&^~{}\\`")) {
    SCOPED_TRACE(sqltest::Show(String(1, c)));
    EXPECT_EQ(ScanText(String(1, c)).Error, NotAllowed(String(1, c), 1, 1));
  }
}

// Columns count UTF-16 units: the string holding one pair spans columns 1 to 4, so x is at 6. Only
// a line feed starts a new row, and a lone CR counts as a column.
TEST_F(SqlScanner, RowsAndColumns) {
  RunDump({
      {"CR LF lines", u"SELECT a,\r\n  b\r\nFROM T", {},
       {{sqltSelect, u"SELECT", 1, 1}, {sqltIdentifier, u"a", 1, 8}, {sqltComma, u",", 1, 9},
        {sqltIdentifier, u"b", 2, 3}, {sqltFrom, u"FROM", 3, 1}, {sqltIdentifier, u"T", 3, 6}}},
      {"start of the third line", u"\n\nx", {}, {{sqltIdentifier, u"x", 3, 1}}},
      {"a pair counts two columns", u"'\U0001F600' x", {}, {{sqltString, u"\U0001F600", 1, 1}, {sqltIdentifier, u"x", 1, 6}}},
      {"CR alone is no new row", u"a\rb", {}, {{sqltIdentifier, u"a", 1, 1}, {sqltIdentifier, u"b", 1, 3}}},
  });
}

// CurrentStatementLine returns the line at the scan position, cut before a CR or LF. With "SELECT
// a\r\n  FROM T\r\n", reading three tokens ends at FROM, which gives "  FROM T".
TEST_F(SqlScanner, CurrentStatementLineEndsBeforeCarriageReturn) {
  struct Case {
    String Text;
    int Tokens;  // tokens to read
    String Line;
  } cases[] = {
      {u"SELECT a\r\n  FROM T\r\n", 3, u"  FROM T"},
      {u"SELECT a\n  FROM T", 2, u"SELECT a"},
      {u"x", 1, u"x"},
      {u"", 1, u""},
      {u"x\n", 2, u""},  // the end of the text, behind the last line feed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sqltest::Show(c.Text));
    TSqlParser parser;
    parser.SetStatementText(c.Text);
    for (int i = 0; i < c.Tokens; ++i) parser.ReadToken();
    EXPECT_EQ(parser.CurrentStatementLine(), c.Line);
  }
}

// Once the text is exhausted, every further read gives the end token again, at text length plus
// one (3 for "a ").
TEST_F(SqlScanner, EndOfStatementRepeats) {
  TSqlParser parser;
  parser.SetStatementText(u"a ");
  parser.ReadToken();
  for (int i = 0; i < 3; ++i) {
    parser.ReadToken();
    EXPECT_EQ(parser.LastTokenType(), sqltEndOfStatement);
    EXPECT_EQ(parser.LastTokenString(), u"<end of statement>");
    EXPECT_EQ(parser.LastTokenPos(), 3);
  }
}

// Setting a new text also resets the parameter counter, so the first "?" is Param1 again.
TEST_F(SqlScanner, NewTextStartsAfresh) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(true);
  parser.SetStatementText(u"a long first text ?");
  while (parser.LastTokenType() != sqltParameter) parser.ReadToken();
  parser.SetStatementText(u"?");
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"Param1");
  EXPECT_EQ(parser.LastTokenPos(), 1);
}

// ---------------------------------------------------------------------------
// Look-ahead

TEST_F(SqlScanner, SavePositionKeepsOneLevel) {
  TSqlParser parser;
  parser.SetStatementText(u"a b c d");
  parser.ReadToken();  // a
  parser.SavePosition();
  parser.ReadToken();  // b
  parser.ReadToken();  // c
  parser.RestorePosition();
  EXPECT_EQ(parser.LastTokenString(), u"a");
  EXPECT_EQ(parser.LastTokenPos(), 1);
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"b");

  parser.SavePosition();  // at b
  parser.ReadToken();
  parser.SavePosition();  // at c: overwrites the save at b
  parser.ReadToken();
  parser.RestorePosition();
  EXPECT_EQ(parser.LastTokenString(), u"c");
}

// ScanState returns a value copy. Restoring a copy does not depend on, or disturb, the one-level
// save. The tokens of "( ( x ) )" start at 1, 3 and 5.
TEST_F(SqlScanner, NestedAttemptsKeepTheirOwnCopies) {
  TSqlParser parser;
  parser.SetStatementText(u"( ( x ) )");
  parser.ReadToken();
  const TSqlScanState outer = parser.ScanState();
  parser.ReadToken();
  const TSqlScanState inner = parser.ScanState();
  parser.ReadToken();
  parser.SavePosition();  // the one-level save does not disturb the copies
  parser.SetScanState(inner);
  EXPECT_EQ(parser.LastTokenPos(), 3);
  // After restoring the outer copy, reading continues from there, so the next token is the second
  // "(" at 3.
  parser.SetScanState(outer);
  EXPECT_EQ(parser.LastTokenPos(), 1);
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenPos(), 3);
}

// A "?" read again after going back must name the same parameter, or values
// would be bound to the wrong parameters.
TEST_F(SqlScanner, GoingBackRestoresTheParameterCount) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(true);
  parser.SetStatementText(u"x ? ?");
  parser.ReadToken();  // x

  parser.SavePosition();
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"Param1");
  parser.RestorePosition();
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"Param1");

  // The copy includes the parameter counter. Rereading "?" gives Param2 again, and the count stays
  // at 2 instead of growing with each reread.
  const TSqlScanState copy = parser.ScanState();
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"Param2");
  parser.SetScanState(copy);
  parser.ReadToken();
  EXPECT_EQ(parser.LastTokenString(), u"Param2");
  EXPECT_EQ(parser.ParameterCount(), 2);
}

}  // namespace
