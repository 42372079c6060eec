/*
 * Tests the procedural language's scanner in both of its reading modes. The tables run each source
 * through vrctest::Scan, which collects every token with its text, line and column, or the one
 * error that stopped the scan. The tests that follow drive a TVrcScanner by hand because their
 * call order matters: Initialize before any read, checks and skips acting on the current token,
 * SaveState before RestoreState or ClearState, and format and program reads taking turns on one
 * shared position. The later tests cover the static identifier helpers, the hook that lends them
 * to the storage layer, and turning literal texts into typed values.
 */
#include "engine/language/procedural/VrcScanner.h"

#include <gtest/gtest.h>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/VrcScanSupport.h"

namespace {

using namespace vrctest;
using langtest::EngineTest;

class VrcScanner : public EngineTest {};

// One row of the token tables: a source, the mode that reads it, and every token expected before
// the end of input.
struct TableCase {
  const char16_t* Source;
  Mode ScanMode;
  std::vector<Token> Tokens;
};

// Lets gtest print a failing row as its source text rather than as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << Show(c.Source); }

class VrcTokenTable : public EngineTest, public ::testing::WithParamInterface<TableCase> {};

// Each row runs in a fresh scanner through Scan, so rows cannot affect one another.
TEST_P(VrcTokenTable, TokensWithTextLineAndColumn) {
  const TableCase& c = GetParam();
  const ScanResult r = Scan(c.Source, c.ScanMode);
  // gtest evaluates the streamed message only when the assertion fails, so Error is dereferenced
  // only when it holds a value.
  EXPECT_FALSE(r.Error.has_value()) << Show(r.Error->Message);
  EXPECT_EQ(r.Tokens, c.Tokens);
}

// One-letter aliases keep the table rows short; they are vrctest::Mode values.
constexpr Mode P = Mode::Program;
constexpr Mode L = Mode::ProgramLines;
constexpr Mode F = Mode::Format;

INSTANTIATE_TEST_SUITE_P(
    ProgramMode, VrcTokenTable,
    ::testing::Values(
        // The hyphen belongs to names; a subtraction needs blanks.
        TableCase{u"a-b", P, {{tptIdentifier, u"a-b", 1, 1}}},
        TableCase{u"a - b", P, {{tptIdentifier, u"a", 1, 1}, {tptMinus, u"-", 1, 3}, {tptIdentifier, u"b", 1, 5}}},
        TableCase{u"x <> y # z <= w",
                  P,
                  {{tptIdentifier, u"x", 1, 1},
                   {tptNotEqual, u"<>", 1, 3},
                   {tptIdentifier, u"y", 1, 6},
                   {tptNotEqual, u"#", 1, 8},
                   {tptIdentifier, u"z", 1, 10},
                   {tptLessOrEqual, u"<=", 1, 12},
                   {tptIdentifier, u"w", 1, 15}}},
        TableCase{u"<>=:=:>(),*+./;=[]<",
                  P,
                  {{tptNotEqual, u"<>", 1, 1},
                   {tptEqual, u"=", 1, 3},
                   {tptAssignment, u":=", 1, 4},
                   {tptColon, u":", 1, 6},
                   {tptGreaterThan, u">", 1, 7},
                   {tptLeftParenthesis, u"(", 1, 8},
                   {tptRightParenthesis, u")", 1, 9},
                   {tptComma, u",", 1, 10},
                   {tptAsterisk, u"*", 1, 11},
                   {tptPlus, u"+", 1, 12},
                   {tptDot, u".", 1, 13},
                   {tptSlash, u"/", 1, 14},
                   {tptSemicolon, u";", 1, 15},
                   {tptEqual, u"=", 1, 16},
                   {tptLeftBracket, u"[", 1, 17},
                   {tptRightBracket, u"]", 1, 18},
                   {tptLessThan, u"<", 1, 19}}},
        TableCase{u">=>", P, {{tptGreaterOrEqual, u">=", 1, 1}, {tptGreaterThan, u">", 1, 3}}},
        // Both quotes; the same quote doubled stands for one, the other is
        // an ordinary character. Columns are where the quote stands.
        TableCase{u"s := 'it''s' + \"a'b\" + ''",
                  P,
                  {{tptIdentifier, u"s", 1, 1},
                   {tptAssignment, u":=", 1, 3},
                   {tptStringLiteral, u"it's", 1, 6},
                   {tptPlus, u"+", 1, 14},
                   {tptStringLiteral, u"a'b", 1, 16},
                   {tptPlus, u"+", 1, 22},
                   {tptStringLiteral, u"", 1, 24}}},
        // Braced names and "$": the braces and the "$" are not part of the
        // text; a "$" before a keyword gives the keyword.
        TableCase{u"{Customer No}.$Name $if {}",
                  P,
                  {{tptIdentifier, u"Customer No", 1, 1},
                   {tptDot, u".", 1, 14},
                   {tptIdentifier, u"Name", 1, 15},
                   {tptIf, u"if", 1, 21},
                   {tptIdentifier, u"", 1, 25}}},
        // Keywords: built-in collation, no case, no accents.
        TableCase{u"IF Then ELSIF elseif endProc RJust cjust Änd TRUE datetime",
                  P,
                  {{tptIf, u"IF", 1, 1},
                   {tptThen, u"Then", 1, 4},
                   {tptElseif, u"ELSIF", 1, 9},
                   {tptElseif, u"elseif", 1, 15},
                   {tptEndProcedure, u"endProc", 1, 22},
                   {tptRForm, u"RJust", 1, 30},
                   {tptCForm, u"cjust", 1, 36},
                   {tptAnd, u"Änd", 1, 42},
                   {tptTrue, u"TRUE", 1, 46},
                   {tptDateTime, u"datetime", 1, 51}}},
        // Dot commands are no keywords in program mode.
        TableCase{u"header Straße ÄÖÜ_9", P, {{tptIdentifier, u"header", 1, 1}, {tptIdentifier, u"Straße", 1, 8},
                                            {tptIdentifier, u"ÄÖÜ_9", 1, 15}}},
        // Numeric runs: digits, "." and ":"; a number followed by ".." stays
        // one token.
        TableCase{u"12.5 24.12.2014 12:30 7..x 3a",
                  P,
                  {{tptNumericLiteral, u"12.5", 1, 1},
                   {tptNumericLiteral, u"24.12.2014", 1, 6},
                   {tptNumericLiteral, u"12:30", 1, 17},
                   {tptNumericLiteral, u"7..", 1, 23},
                   {tptIdentifier, u"x", 1, 26},
                   {tptNumericLiteral, u"3", 1, 28},
                   {tptIdentifier, u"a", 1, 29}}},
        // Comments run to the line end; a single dot is a dot.
        TableCase{u"a .. b c\r\nd..e\n.f",
                  P,
                  {{tptIdentifier, u"a", 1, 1}, {tptIdentifier, u"d", 2, 1}, {tptDot, u".", 3, 1},
                   {tptIdentifier, u"f", 3, 2}}},
        // Blanks are every code up to 32 but the line breaks.
        TableCase{u"\ta\x01\x1F b", P, {{tptIdentifier, u"a", 1, 2}, {tptIdentifier, u"b", 1, 6}}},
        // CR LF, CR alone and LF alone: each one break, skipped or a token.
        TableCase{u"a\r\nb\rc\nd",
                  P,
                  {{tptIdentifier, u"a", 1, 1},
                   {tptIdentifier, u"b", 2, 1},
                   {tptIdentifier, u"c", 3, 1},
                   {tptIdentifier, u"d", 4, 1}}},
        TableCase{u"a\r\nb\rc\n\nd",
                  L,
                  {{tptIdentifier, u"a", 1, 1},
                   {tptNewLine, u"\r\n", 2, 2},
                   {tptIdentifier, u"b", 2, 1},
                   {tptNewLine, u"\r", 3, 2},
                   {tptIdentifier, u"c", 3, 1},
                   {tptNewLine, u"\n", 4, 2},
                   {tptNewLine, u"\n", 5, 1},
                   {tptIdentifier, u"d", 5, 1}}},
        TableCase{u"x ..note\r\n", L, {{tptIdentifier, u"x", 1, 1}, {tptNewLine, u"\r\n", 2, 9}}}));

// Format mode reads text runs, "$" placeholders, line breaks and, at a line start only, dot
// commands. A run stops before a single "$": in "a$$b$$$" the first four characters give "a$b",
// the next pair gives "$", and the last "$" at column 7 is a placeholder.
INSTANTIATE_TEST_SUITE_P(
    FormatMode, VrcTokenTable,
    ::testing::Values(
        TableCase{u"Total: $ items",
                  F,
                  {{tptText, u"Total: ", 1, 1}, {tptOutputFormat, u"$", 1, 8}, {tptText, u" items", 1, 9}}},
        // "$$" is one "$" at the start of a run as well as inside it.
        TableCase{u"$$5", F, {{tptText, u"$5", 1, 1}}},
        TableCase{u"a$$b$$$", F, {{tptText, u"a$b$", 1, 1}, {tptOutputFormat, u"$", 1, 7}}},
        // Dot commands only at a line start; the others are text.
        TableCase{u".HEADER\r\nPage .data\n.Custom x\r.{Band A}",
                  F,
                  {{tptHeader, u"HEADER", 1, 1},
                   {tptNewLine, u"\r\n", 2, 8},
                   {tptText, u"Page .data", 2, 1},
                   {tptNewLine, u"\n", 3, 11},
                   {tptDottedIdentifier, u"Custom", 3, 1},
                   {tptText, u" x", 3, 8},
                   {tptNewLine, u"\r", 4, 10},
                   {tptDottedIdentifier, u"Band A", 4, 1}}},
        TableCase{u".font\n.setfont\n.prologue.epilogue",
                  F,
                  {{tptFont, u"font", 1, 1},
                   {tptNewLine, u"\n", 2, 6},
                   {tptSetFont, u"setfont", 2, 1},
                   {tptNewLine, u"\n", 3, 9},
                   {tptPrologue, u"prologue", 3, 1},
                   {tptText, u".epilogue", 3, 10}}},
        // A lone LF or CR is a line break too, and every one moves on: a
        // job saved with Linux line ends compiles.
        TableCase{u"a\rb\nc\r\n\n", F,
                  {{tptText, u"a", 1, 1},
                   {tptNewLine, u"\r", 2, 2},
                   {tptText, u"b", 2, 1},
                   {tptNewLine, u"\n", 3, 2},
                   {tptText, u"c", 3, 1},
                   {tptNewLine, u"\r\n", 4, 2},
                   {tptNewLine, u"\n", 5, 1}}},
        // Quotes and comments mean nothing in text.
        TableCase{u"'a'..b", F, {{tptText, u"'a'..b", 1, 1}}}));

// One row of the error table: a source, the mode, and the error expected to end its scan.
struct ErrorCase {
  const char16_t* Source;
  Mode ScanMode;
  ScanError Error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << Show(c.Source); }

class VrcScanErrors : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

// Tokens read before the error are not checked here; only the error that stopped the scan is
// compared.
TEST_P(VrcScanErrors, StopWithTheirTextAndPosition) {
  const ErrorCase& c = GetParam();
  const ScanResult r = Scan(c.Source, c.ScanMode);
  // An ASSERT ends the row before Error is dereferenced when the scan ended without one.
  ASSERT_TRUE(r.Error.has_value());
  // Code, message, line and column are compared together. A plain exception keeps ScanError's
  // default line and column of 0, which is why the "Unterminated string" rows give only two
  // fields.
  EXPECT_EQ(*r.Error, c.Error);
}

// Columns point at the offending spot. In "x $" the "$" stands at column 3 and needs a name, but
// the text ends at column 4, so EOL is reported there. In "$1" the digit's column 2 is reported. A
// braced name that reaches its line end reports the column of its "{".
INSTANTIATE_TEST_SUITE_P(
    Cases, VrcScanErrors,
    ::testing::Values(
        ErrorCase{u"a @", P, {56, u"\"Identifier\" expected but \"@\" found", 1, 3}},
        ErrorCase{u"x\n  ß", P, {56, u"\"Identifier\" expected but \"ß\" found", 2, 3}},
        ErrorCase{u"a _b", P, {56, u"\"Identifier\" expected but \"_\" found", 1, 3}},
        ErrorCase{u"x \U0001F600", P, {56, u"\"Identifier\" expected but \"\U0001F600\" found", 1, 3}},
        ErrorCase{u"x $", P, {56, u"\"Identifier\" expected but \"EOL\" found", 1, 4}},
        ErrorCase{u"x $\ny", P, {56, u"\"Identifier\" expected but \"EOL\" found", 1, 4}},
        ErrorCase{u"$1", P, {56, u"\"Identifier\" expected but \"1\" found", 1, 2}},
        // A braced name ends at its line.
        ErrorCase{u"a {Customer\nNo}", P, {56, u"\"\" expected but \"EOL\" found", 1, 3}},
        ErrorCase{u"a {Customer", P, {56, u"\"\" expected but \"EOL\" found", 1, 3}},
        ErrorCase{u"'abc", P, {0, u"Unterminated string"}},
        ErrorCase{u"x := 'abc\n'", P, {0, u"Unterminated string"}},
        ErrorCase{u"\"ab''", P, {0, u"Unterminated string"}},
        ErrorCase{u"text\n.1", F, {56, u"\"Identifier\" expected but \"1\" found", 2, 2}},
        ErrorCase{u".{Band", F, {56, u"\"\" expected but \"EOL\" found", 1, 1}},
        ErrorCase{u".", F, {56, u"\"Identifier\" expected but \"EOL\" found", 1, 2}}));

// ---------------------------------------------------------------------------

TEST_F(VrcScanner, CheckAndSkipRaiseAtTheCurrentToken) {
  TVrcScanner s;
  s.Initialize(u"x := 1;\n  if y then", u"Modul");
  s.ReadNextToken(false);
  // "X" matches the scanned "x": identifier checks ignore case.
  s.SkipIdentifier(u"X");
  s.SkipToken(tptAssignment);
  // A successful skip also reads the next token, so the current token is now "1".
  EXPECT_EQ(s.CurrentTokenType(), tptNumericLiteral);
  s.ReadNextToken(false);
  s.SkipToken(tptSemicolon);
  EXPECT_TRUE(s.CurrentIsNewLine());
  EXPECT_TRUE(s.IsIdentifier(u"") == false);
  try {
    // A failed check throws without moving on, so after the catch the current token is still "if"
    // and SkipToken(tptIf) succeeds.
    s.CheckTokenType(tptWhile);
    FAIL();
  } catch (const EVrcUnexpectedToken& e) {
    EXPECT_EQ(e.Code(), 56);
    EXPECT_EQ(e.Message(), u"\"while\" expected but \"if\" found");
    EXPECT_EQ(e.Expected(), u"while");
    EXPECT_EQ(e.Found(), u"if");
    EXPECT_EQ(e.ErrorUnitName(), u"Modul");
    EXPECT_EQ(e.ErrorLine(), u"  if y then");
    EXPECT_EQ(e.ErrorLineNo(), 2);
    EXPECT_EQ(e.ErrorCharNo(), 3);
  }
  s.SkipToken(tptIf);
  try {
    s.SkipIdentifier(u"z");
    FAIL();
  } catch (const EVrcUnexpectedToken& e) {
    EXPECT_EQ(e.Message(), u"\"Identifier\" expected but \"y\" found");
    EXPECT_EQ(e.ErrorCharNo(), 6);
  }
  s.SkipToken(tptIdentifier);
  s.SkipToken(tptThen);
  // After "then" the text has ended, so the found text in these errors is empty.
  EXPECT_THROW(s.CheckTokenType(tptSemicolon), EVrcUnexpectedToken);
  try {
    s.CheckTokenType(tptStringLiteral);
  } catch (const EVrcUnexpectedToken& e) {
    EXPECT_EQ(e.Message(), u"\"String\" expected but \"\" found");
  }
}

TEST_F(VrcScanner, ExpectedTexts) {
  // A class of token reads as a word such as "Identifier" or "Number", a keyword as its spelling,
  // and punctuation as an empty text.
  EXPECT_EQ(TVrcScanner::ExpectedText(tptNone), u"End of input");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptIdentifier), u"Identifier");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptNumericLiteral), u"Number");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptStringLiteral), u"String");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptElseif), u"elseif");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptLForm), u"LJust");
  EXPECT_EQ(TVrcScanner::ExpectedText(tptSemicolon), u"");
  // Dot commands are no program-mode words.
  EXPECT_EQ(VrcTokenTypeText(tptHeader), u"");
  // Dot-command words live in a separate lookup. It finds "Header" whatever the case, but it does
  // not know "if", and the program keyword lookup does not know "header".
  TVrcTokenType t;
  EXPECT_TRUE(LookupVrcJobKeyword(u"Header", t));
  EXPECT_EQ(t, tptHeader);
  EXPECT_FALSE(LookupVrcJobKeyword(u"if", t));
  EXPECT_FALSE(LookupVrcKeyword(u"header", t));
  // The keyword count is pinned, so adding or removing a keyword means updating this number.
  EXPECT_EQ(VrcKeywords().size(), 44u);
}

TEST_F(VrcScanner, ErrorBuilders) {
  TVrcScanner s;
  s.Initialize(u"a\r\n  obj.Foo + 1", u"Job1");
  for (int i = 0; i < 4; ++i) s.ReadNextToken(false);
  ASSERT_EQ(s.CurrentTokenString(), u"Foo");

  // The pattern is filled printf-style from the argument list and then wrapped in the syntax-error
  // text, with code 25 and the current token's position.
  const EVrcSyntaxError syntax = s.CreateSyntaxError(u"%s after %d", {os::FormatArg(u"x"), os::FormatArg(3)});
  EXPECT_EQ(syntax.Code(), 25);
  EXPECT_EQ(syntax.Message(), u"Syntax error in expression \"x after 3\"");
  EXPECT_EQ(syntax.ErrorUnitName(), u"Job1");
  EXPECT_EQ(syntax.ErrorLine(), u"  obj.Foo + 1");
  EXPECT_EQ(syntax.ErrorLineNo(), 2);
  EXPECT_EQ(syntax.ErrorCharNo(), 7);

  // The current token's text names the missing member. The class name, static flag and class id
  // pass through as given.
  const EVrcMemberExpected member = s.MemberExpected(u"TFile", true, 12);
  EXPECT_EQ(member.Code(), 136);
  EXPECT_EQ(member.Message(), u"\"Foo\" is not a method or property of class \"TFile\"");
  EXPECT_EQ(member.ClassId(), 12);
  EXPECT_TRUE(member.IsStatic());
  EXPECT_EQ(member.ErrorCharNo(), 7);

  // CreateUnexpectedTokenException only builds the error. UnexpectedToken throws it, with its
  // first argument as the found text and the type's expected text ("End of input" for tptNone).
  const EVrcUnexpectedToken expected = s.CreateUnexpectedTokenException(u"Integer");
  EXPECT_EQ(expected.Message(), u"\"Integer\" expected but \"Foo\" found");
  try {
    s.UnexpectedToken(u"Bar", tptNone);
    FAIL();
  } catch (const EVrcUnexpectedToken& e) {
    EXPECT_EQ(e.Message(), u"\"End of input\" expected but \"Bar\" found");
    EXPECT_EQ(e.ErrorLineNo(), 2);
  }
}

TEST_F(VrcScanner, GetCurrentInteger) {
  struct Case {
    const char16_t* Source;
    int64_t Value;  // when no error
    int16_t Code;   // expected error code, 0 for none
  };
  // INT64_MAX is the largest value accepted; one more no longer fits, is scanned as a float, and
  // so fails with 56 like "1.5". Only "1.." yields 158, the code the literal test below gives for
  // texts that cannot be read as a value.
  const Case cases[] = {
      {u"42", 42, 0},
      {u"9223372036854775807", INT64_MAX, 0},
      {u"1.5", 0, 56},                    // a float
      {u"12:30", 0, 56},                  // a time
      {u"abc", 0, 56},                    // no number at all
      {u"'7'", 0, 56},                    // a string
      {u"1..", 0, 158},                   // two dots: no date
      {u"9223372036854775808", 0, 56},    // too large: a float
  };
  // A fresh scanner per case; one read makes the case's token current for GetCurrentInteger.
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.Source));
    TVrcScanner s;
    s.Initialize(c.Source, u"U");
    s.ReadNextToken(false);
    if (c.Code == 0) {
      EXPECT_EQ(s.GetCurrentInteger(), c.Value);
      continue;
    }
    try {
      s.GetCurrentInteger();
      ADD_FAILURE();
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), c.Code);
      if (c.Code == 56) {
        // The found part is the scanned token's text, e.g. "12:30" for the time case.
        EXPECT_EQ(e.Message(), u"\"Integer\" expected but \"" + s.CurrentTokenString() + u"\" found");
      }
    }
  }
}

TEST_F(VrcScanner, ReadToTokenCharAndNewLine) {
  TVrcScanner s;
  s.Initialize(u"a = 1 '' then x;rest of line\r\n\n\r\n  next", u"U");
  s.ReadNextToken(false);
  String text;
  // The gathered texts are "a", "=", "1" and the empty string ''. Each non-empty one adds itself
  // and a blank, giving "a = 1 ", and "then" is left as the current token.
  s.ReadToToken(tptThen, text);
  // Each non-empty text is followed by one blank.
  EXPECT_EQ(text, u"a = 1 ");
  EXPECT_EQ(s.CurrentTokenType(), tptThen);

  s.ReadNextToken(false);
  // Reading starts after the current token "x", and ";" follows it directly, so the text token is
  // empty.
  s.ReadToChar(u';');
  EXPECT_EQ(s.CurrentTokenType(), tptText);
  EXPECT_EQ(s.CurrentTokenString(), u"");  // the ";" stands right there
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptSemicolon);
  s.ReadToChar(u'#');  // no "#": up to the line break
  EXPECT_EQ(s.CurrentTokenString(), u"rest of line");
  // Column 17 is where "rest of line" starts: "x" stands at 15 and ";" at 16.
  EXPECT_EQ(s.SourceCharNo(), 17);

  s.ReadToNewLine();
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptNext);
  EXPECT_EQ(s.SourceLineNo(), 4);
  EXPECT_EQ(s.SourceCharNo(), 3);

  // Up to the end when the type never comes.
  s.Initialize(u"a b", u"U");
  s.ReadNextToken(false);
  s.ReadToToken(tptThen, text);
  EXPECT_EQ(text, u"a b ");
  EXPECT_EQ(s.CurrentTokenType(), tptNone);
}

TEST_F(VrcScanner, SavedStatesKeepTheLine) {
  TVrcScanner s;
  // Each token stands at column 1 of its own line, so the line number alone shows where the
  // scanner is.
  s.Initialize(u"a\nb\nc", u"U");
  s.ReadNextToken(false);
  s.SaveState();
  s.ReadNextToken(false);
  s.SaveState();
  s.ReadNextToken(false);
  EXPECT_EQ(s.SourceLineNo(), 3);
  // Saved states stack: ClearState drops the one taken after "b", and RestoreState goes back to
  // the one taken after "a", leaving nothing saved for the two calls that fail below.
  s.ClearState();
  s.RestoreState();
  EXPECT_EQ(s.CurrentTokenString(), u"a");
  EXPECT_EQ(s.SourceLineNo(), 1);
  // Reading again after the look-ahead counts each line once.
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenString(), u"b");
  EXPECT_EQ(s.SourceLineNo(), 2);
  EXPECT_EQ(s.SourceCharNo(), 1);
  EXPECT_THROW(s.RestoreState(), EKxPreconditionFailed);
  EXPECT_THROW(s.ClearState(), EKxPreconditionFailed);
}

TEST_F(VrcScanner, StepBackReadsTheSameTokenAgain) {
  // In every source the second token starts at position 3. Positions are 1-based: "x" is at 1 and
  // the blank at 2.
  const char16_t* sources[] = {u"x 'it''s' y", u"x {A B} y", u"x $Name y", u"x 12.5 y", u"x \r\ny"};
  for (const char16_t* source : sources) {
    SCOPED_TRACE(Show(source));
    TVrcScanner s;
    s.Initialize(source, u"U");
    // With line breaks read as tokens, the last source's second token is "\r\n", so stepping back
    // must also undo the line it counted.
    s.ReadNextToken(true);
    s.ReadNextToken(true);
    const String text = s.CurrentTokenString();
    const TVrcTokenType type = s.CurrentTokenType();
    const int32_t position = s.CurrentTokenPosition();
    EXPECT_EQ(position, 3);
    s.StepBack();
    EXPECT_EQ(s.SourcePos(), 3);
    EXPECT_EQ(s.SourceLineNo(), 1);
    s.ReadNextToken(true);
    EXPECT_EQ(s.CurrentTokenString(), text);
    EXPECT_EQ(s.CurrentTokenType(), type);
    s.ReadNextToken(true);
    EXPECT_EQ(s.CurrentTokenString(), u"y");
  }
}

TEST_F(VrcScanner, BreakingSymbol) {
  TVrcScanner s;
  s.Initialize(u"abc defg hi\nx", u"U");
  s.SetBreakingSymbol(1, 5);
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptIdentifier);  // ends before the column
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptBreakingSymbol);
  EXPECT_EQ(s.CurrentTokenString(), u"defg");
  s.SetBreakingSymbol(0, 0);
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptIdentifier);
  // A line before the breaking line never breaks.
  s.SetBreakingSymbol(2, 0);
  s.ReadNextToken(false);
  EXPECT_EQ(s.CurrentTokenType(), tptBreakingSymbol);
  EXPECT_EQ(s.CurrentTokenString(), u"x");
}

TEST_F(VrcScanner, FormatAndProgramModeShareThePosition) {
  // A job line: text, a placeholder read in program mode, text again.
  TVrcScanner s;
  // The trailing line feed makes sure a line-break token comes before the end of input.
  s.Initialize(u"Total $( Sum RJust 10 ) items\n", u"Job");
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenString(), u"Total ");
  // SkipFormat checks the current type and then reads the next token in format mode, which yields
  // the "$" placeholder.
  s.SkipFormat(tptText);
  EXPECT_EQ(s.CurrentTokenType(), tptOutputFormat);
  const TVrcTokenType expected[] = {tptLeftParenthesis, tptIdentifier, tptRForm, tptNumericLiteral,
                                    tptRightParenthesis};
  // These program-mode reads take the placeholder's parenthesised expression, and the following
  // format read starts right after ")".
  for (TVrcTokenType t : expected) {
    s.ReadNextToken(false);
    EXPECT_EQ(s.CurrentTokenType(), t);
  }
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenString(), u" items");
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenType(), tptNewLine);
  s.ReadNextFormat();
  EXPECT_EQ(s.CurrentTokenType(), tptNone);
  // Past the end the current token is tptNone, so the text check fails.
  EXPECT_THROW(s.SkipFormat(tptText), EVrcUnexpectedToken);
}

// ---------------------------------------------------------------------------
// Identifier rules

TEST_F(VrcScanner, IsValidIdentifier) {
  // The rows show the rules: at most 40 characters, a first character such as "a" or "Ä" (not "ß",
  // "é", a digit or "_"), and later characters that may also be digits, "-", "_" or "ß", with no
  // blanks or dots.
  const struct {
    String Text;
    bool Valid;
  } cases[] = {
      {String(40, u'a'), true}, {String(41, u'a'), false}, {u"", false},        {u"1a", false},
      {u"Äbc", true},           {u"a-b_ß9", true},         {u"ßa", false},      {u"a b", false},
      {u"_a", false},           {u"a.b", false},           {u"Straße", true},   {u"é", false},
  };
  // The text is printed on failure because the 40- and 41-character rows look alike in a message.
  for (const auto& c : cases) EXPECT_EQ(TVrcScanner::IsValidIdentifier(c.Text), c.Valid) << Show(c.Text);
}

TEST_F(VrcScanner, MakeValidIdentifier) {
  const struct {
    const char16_t* Text;
    const char16_t* Result;
  } cases[] = {
      {u"Name", u"Name"},
      {u"1abc", u"I_1abc"},
      {u"a b.c", u"a_b_c"},
      {u"Customer No", u"Customer_No"},
      // A leading character that cannot stand in a name becomes "_" too,
      // so the result is always a valid name.
      {u"@x", u"I__x"},
      {u" x", u"I__x"},
      {u"", u""},
  };
  // Results are fed back into IsValidIdentifier; the empty result is skipped because an empty text
  // is never valid.
  for (const auto& c : cases) {
    const String result = TVrcScanner::MakeValidIdentifier(c.Text);
    EXPECT_EQ(result, c.Result) << Show(c.Text);
    if (!result.empty()) {
      EXPECT_TRUE(TVrcScanner::IsValidIdentifier(result)) << Show(c.Text);
    }
  }
}

TEST_F(VrcScanner, ReplaceIdentifierKeepsTheTextAsWritten) {
  const struct {
    const char16_t* Text;
    const char16_t* OldName;
    const char16_t* NewName;
    const char16_t* Result;
  } cases[] = {
      // The descending mark and the length suffix stay where they were.
      {u"Name, -Years", u"Years", u"Age", u"Name, -Age"},
      {u"Name:10,-Years:4", u"years", u"Age", u"Name:10,-Age:4"},
      // A new name that is no identifier is braced; a braced old one is
      // found and replaced whole.
      {u"Name", u"Name", u"Full Name", u"{Full Name}"},
      {u"{Customer No}, -Name", u"customer no", u"Nr", u"Nr, -Name"},
      {u"-{Customer No}:20", u"Customer No", u"Client No", u"-{Client No}:20"},
      {u"$Name, $Years", u"Name", u"1st", u"${1st}, $Years"},
      // Only whole names: a longer name, a string and a comment stay.
      {u"Names, Name", u"Name", u"X", u"Names, X"},
      {u"(Name + 'Name') .. Name", u"Name", u"X", u"(X + 'Name') .. Name"},
      // A column named like a keyword is renamed like any.
      {u"Date, -Name", u"Date", u"Datum", u"Datum, -Name"},
      {u"Nr", u"Name", u"X", u"Nr"},
      {u"", u"Name", u"X", u""},
      {u"a\r\n  Name", u"Name", u"B", u"a\r\n  B"},
  };
  // Old names match without regard to case, and an old name written with braces is found under its
  // plain text. A "$" in front stays, and a new name that is not a valid identifier gets braces,
  // as "1st" becomes "${1st}".
  for (const auto& c : cases)
    EXPECT_EQ(TVrcScanner::ReplaceIdentifier(c.Text, c.OldName, c.NewName), c.Result) << Show(c.Text);
  // A text the scanner cannot read is an error, never a silent half-rename.
  EXPECT_THROW(TVrcScanner::ReplaceIdentifier(u"Name || 'x", u"Name", u"X"), Exception);
}

// ---------------------------------------------------------------------------
// The storage layer's hook

TEST(VrcIdentifierHook, BoundByTheLanguageAndUnboundAtShutdown) {
  // Startup binds the hook, and DoneVrcScanner then unbinds it, so the zel:: wrappers fail their
  // precondition instead of answering.
  ZelEngineStartup();
  DoneVrcScanner();
  EXPECT_THROW(zel::IsValidIdentifier(u"a"), EKxPreconditionFailed);
  EXPECT_THROW(zel::ReplaceIdentifier(u"a", u"a", u"b"), EKxPreconditionFailed);
  // Binding twice in a row is accepted. The calls that follow give the same results as the
  // TVrcScanner helpers tested above.
  InitVrcScanner();
  InitVrcScanner();
  EXPECT_TRUE(zel::IsValidIdentifier(u"a"));
  EXPECT_EQ(zel::MakeValidIdentifier(u"1"), u"I_1");
  EXPECT_EQ(zel::ReplaceIdentifier(u"Name, -Years", u"Years", u"Age"), u"Name, -Age");
  // Shutdown leaves the hook unbound, so a later call fails again.
  ZelEngineShutdown();
  EXPECT_FALSE(ZelIdentifierHookBound());
  EXPECT_THROW(zel::MakeValidIdentifier(u"a"), EKxPreconditionFailed);
}

// ---------------------------------------------------------------------------
// Literals

TEST_F(VrcScanner, LiteralFromText) {
  const struct {
    const char16_t* Text;
    // Type is 0 in error rows and Error is 0 in success rows; the loop picks its branch from
    // Error.
    int16_t Type;    // expected column code, or
    int16_t Error;   // expected engine error
    const char16_t* Shown;
  } cases[] = {
      {u"24.12.2014", zel::ctDate, 0, u"24.12.2014"},
      {u"12:30", zel::ctTime, 0, u"12:30:00.000"},
      {u"24.12.2014_12:30", zel::ctTimeStamp, 0, u"24.12.2014_12:30:00.000"},
      {u"1.5", zel::ctFloat, 0, u"1.5"},
      {u"-17", zel::ctBigInt, 0, u"-17"},
      {u"TRUE", zel::ctBoolean, 0, u"1"},
      {u"false", zel::ctBoolean, 0, u"0"},
      {u"1.2.3.4", 0, 41, nullptr},
      {u"12abc", 0, 46, nullptr},
      {u"", 0, 46, nullptr},
      {u"32.13.2014", 0, 158, nullptr},
      {u"25:99", 0, 158, nullptr},
      {u"x_y", 0, 158, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Show(c.Text));
    TZelDataValue value;
    const TZelDataType* type = nullptr;
    // Error rows must throw with their code: 41 for the four-part dotted text, 46 for trailing
    // letters or an empty text, and 158 for a date or time out of range or a text that is neither.
    if (c.Error) {
      try {
        LiteralFromText(c.Text, value, type);
        ADD_FAILURE();
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), c.Error);
      }
      continue;
    }
    LiteralFromText(c.Text, value, type);
    // The guard pairs the returned value with its type, and Show renders it through that pair.
    zel::TZelValueGuard guard(type);
    guard.Value = value;
    // Types are compared as pointers, so LiteralFromText must hand back the same type object that
    // GetVelmoPLDataType gives for the code.
    EXPECT_EQ(type, TZelDataType::GetVelmoPLDataType(c.Type));
    EXPECT_EQ(langtest::Show(type, guard.Value), c.Shown);
  }
}

}  // namespace
