// The procedural language's scanner, its errors, its identifier rules and
// the shared literal conversion.
//
// Every step of a read moves forward over the text and looks at each
// character a bounded number of times, and every read checks the end of the
// text first, so any text scans in time linear in its length.
#include "engine/language/procedural/VrcScanner.h"

#include <array>
#include <mutex>
#include <utility>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/foundation/services/ZelStartup.h"

using namespace zel;

namespace {

// The order is a rule: the first kVrcProgramKeywordCount entries are the program mode's and the
// rest the dot commands, so moving an entry across that split changes its mode. "elseif" stands
// before "elsif", so VrcTokenTypeText gives "elseif" for tptElseif.
constexpr std::array<TVrcKeyword, 44> kKeywords{{
    {u"and", tptAnd},         {u"boolean", tptBoolean},   {u"date", tptDate},
    {u"datetime", tptDateTime}, {u"else", tptElse},       {u"elseif", tptElseif},
    {u"elsif", tptElseif},    {u"end", tptEnd},           {u"endproc", tptEndProcedure},
    {u"except", tptExcept},   {u"false", tptFalse},       {u"finally", tptFinally},
    {u"for", tptFor},         {u"if", tptIf},             {u"integer", tptInteger},
    {u"next", tptNext},       {u"not", tptNot},           {u"or", tptOr},
    {u"procedure", tptProcedure}, {u"record", tptRecord}, {u"real", tptReal},
    {u"repeat", tptRepeat},   {u"select", tptSelect},     {u"string", tptString},
    {u"time", tptTime},       {u"to", tptTo},             {u"then", tptThen},
    {u"true", tptTrue},       {u"try", tptTry},           {u"until", tptUntil},
    {u"update", tptUpdate},   {u"var", tptVar},           {u"vardef", tptVarDef},
    {u"RJust", tptRForm},     {u"CJust", tptCForm},       {u"LJust", tptLForm},
    {u"while", tptWhile},
    // The dot commands of print jobs.
    {u"data", tptData},       {u"epilogue", tptEpilogue}, {u"font", tptFont},
    {u"footer", tptFooter},   {u"header", tptHeader},     {u"prologue", tptPrologue},
    {u"setfont", tptSetFont},
}};

// No keyword is longer than 9 characters: a longer name is looked up no
// further.
constexpr size_t kMaxKeywordLength = 9;

// Checked only by IsValidIdentifier; the scanner's ReadName reads names of any length.
constexpr int kMaxIdentifierLength = 40;

constexpr bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r'; }
// Every control character up to the space counts as a blank, tab and NUL included, except CR and
// LF, which the readers count as line breaks.
constexpr bool IsBlank(char16_t c) { return c <= 32 && !IsLineBreak(c); }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool IsNumberChar(char16_t c) { return IsDigit(c) || c == u'.' || c == u':'; }
constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A linear scan of the table under collation. The length test comes first, so a name longer than
// the longest keyword costs no collated comparison.
bool Lookup(std::span<const TVrcKeyword> Table, std::u16string_view Word, TVrcTokenType& TokenType) {
  if (Word.empty() || Word.size() > kMaxKeywordLength) return false;
  for (const TVrcKeyword& k : Table) {
    if (CompareTextCollated(Word, k.Word) == 0) {
      TokenType = k.TokenType;
      return true;
    }
  }
  return false;
}

// The offset of the first line break character at or after From; the end
// when there is none.
size_t FindLineBreak(std::u16string_view Text, size_t From) {
  for (size_t i = From; i < Text.size(); ++i)
    if (IsLineBreak(Text[i])) return i;
  return Text.size();
}

// The Found text of an error when a name is cut off by a line break or by the end of the text.
constexpr std::u16string_view kEndOfLine = u"EOL";

}  // namespace

std::span<const TVrcKeyword> VrcKeywords() { return kKeywords; }

// Only the program part of the table, so a dot command such as "header" reads as a plain
// identifier in code.
bool LookupVrcKeyword(std::u16string_view Word, TVrcTokenType& TokenType) {
  return Lookup(VrcKeywords().first(kVrcProgramKeywordCount), Word, TokenType);
}

// Only the dot commands, so ".if" in a job is a tptDottedIdentifier, not tptIf.
bool LookupVrcJobKeyword(std::u16string_view Word, TVrcTokenType& TokenType) {
  return Lookup(VrcKeywords().subspan(kVrcProgramKeywordCount), Word, TokenType);
}

// Searches the program part only, so a dot-command type gives the empty string, like a type with
// no keyword.
String VrcTokenTypeText(TVrcTokenType TokenType) {
  for (const TVrcKeyword& k : VrcKeywords().first(kVrcProgramKeywordCount))
    if (k.TokenType == TokenType) return String(k.Word);
  return String();
}

// "ß" is not a letter: it may follow the first character of a name (IsVrcIdentChar) but cannot
// start one.
bool IsVrcLetter(char16_t Ch) {
  return (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || Ch == u'\u00C4' || Ch == u'\u00D6' ||
         Ch == u'\u00DC' || Ch == u'\u00E4' || Ch == u'\u00F6' || Ch == u'\u00FC';
}

bool IsVrcIdentChar(char16_t Ch) {
  return IsVrcLetter(Ch) || IsDigit(Ch) || Ch == u'-' || Ch == u'_' || Ch == u'\u00DF';
}

// ---------------------------------------------------------------------------
// Exceptions

EVrcUnexpectedToken::EVrcUnexpectedToken(const String& AExpected, const String& AFound, const String& UnitName,
                                         const String& Line, int32_t LineNo, int32_t CharNo)
    : EZelCompilerError(err::kExpectedButFound, {os::FormatArg(AExpected), os::FormatArg(AFound)}, UnitName, Line,
                        LineNo, CharNo),
      FExpected(AExpected),
      FFound(AFound) {}

EVrcSyntaxError::EVrcSyntaxError(const String& Description, const String& UnitName, const String& Line,
                                 int32_t LineNo, int32_t CharNo)
    : EZelCompilerError(err::kExpressionSyntax, {os::FormatArg(Description)}, UnitName, Line, LineNo, CharNo) {}

EVrcMemberExpected::EVrcMemberExpected(const String& TokenText, const String& ClassName, bool IsStatic,
                                       int16_t ClassId, const String& UnitName, const String& Line, int32_t LineNo,
                                       int32_t CharNo)
    : EZelCompilerError(err::kNotAMember, {os::FormatArg(TokenText), os::FormatArg(ClassName)}, UnitName, Line,
                        LineNo, CharNo),
      FClassId(ClassId),
      FIsStatic(IsStatic) {}

// ---------------------------------------------------------------------------
// State

void TVrcScanner::Initialize(const String& Source, const String& UnitName) {
  // The breaking symbol set by SetBreakingSymbol is left as it was; every other field goes back to
  // its start value.
  FSourceCode = Source;
  FSourceUnitName = UnitName;
  FSourcePos = TextPos{};
  FSourceLineNo = 1;
  FLineStart = 0;
  FSourceCharNo = 1;
  FCurrentTokenString.clear();
  FCurrentTokenType = tptNone;
  FCurrentIsNewLine = false;
  FTokenStart = TextPos{};
  FTokenLineStart = 0;
  FTokenLineNo = 1;
  FTokenIsName = false;
  FNameStart = 0;
  FStateStack.clear();
}

// A full copy, the token text included, so a saved state does not depend on later reads.
TVrcScanner::TScanState TVrcScanner::State() const {
  return TScanState{FSourcePos,   FSourceLineNo, FLineStart,     FCurrentTokenType, FCurrentTokenString,
                    FTokenStart,  FTokenLineStart, FTokenLineNo, FSourceCharNo,     FCurrentIsNewLine,
                    FTokenIsName, FNameStart};
}

void TVrcScanner::SaveState() { FStateStack.push_back(State()); }

// The saved token text is moved, not copied, because its entry is popped at the end. The breaking
// symbol is not part of a state and stays as it is.
void TVrcScanner::RestoreState() {
  if (FStateStack.empty()) throw EKxPreconditionFailed(u"No scanner state saved");
  TScanState& s = FStateStack.back();
  FSourcePos = s.SourcePos;
  FSourceLineNo = s.SourceLineNo;
  FLineStart = s.LineStart;
  FCurrentTokenType = s.TokenType;
  FCurrentTokenString = std::move(s.TokenString);
  FTokenStart = s.TokenStart;
  FTokenLineStart = s.TokenLineStart;
  FTokenLineNo = s.TokenLineNo;
  FSourceCharNo = s.SourceCharNo;
  FCurrentIsNewLine = s.IsNewLine;
  FTokenIsName = s.TokenIsName;
  FNameStart = s.NameStart;
  FStateStack.pop_back();
}

// Commits a look-ahead: the saved entry is dropped and the scanner stays where the look-ahead left
// it.
void TVrcScanner::ClearState() {
  if (FStateStack.empty()) throw EKxPreconditionFailed(u"No scanner state saved");
  FStateStack.pop_back();
}

// Only the position and the line go back. The current token's type, text and column stay until the
// next read scans the same characters again.
void TVrcScanner::StepBack() {
  // A line break read as a token moved to the next line: back over it, the
  // line is the token's own again.
  FSourcePos = FTokenStart;
  FSourceLineNo = FTokenLineNo;
  FLineStart = FTokenLineStart;
}

void TVrcScanner::SetBreakingSymbol(int32_t Line, int32_t Column) {
  FBreakingSymbolLineNo = Line;
  FBreakingSymbolCharNo = Column;
}

// ---------------------------------------------------------------------------
// Token bookkeeping

void TVrcScanner::BeginToken(size_t Offset) {
  // FTokenIsName is cleared here so that only the name paths, which set it after this call, mark a
  // token as a name for ReplaceIdentifier.
  FSourcePos = TextPos{Offset};
  FTokenStart = TextPos{Offset};
  FTokenLineStart = FLineStart;
  FTokenLineNo = FSourceLineNo;
  FTokenIsName = false;
}

// The token text is the source slice from the token start up to End, exactly as written.
void TVrcScanner::EndToken(TVrcTokenType TokenType, size_t End) {
  EndToken(TokenType, FSourceCode.substr(FTokenStart.Offset, End - FTokenStart.Offset), End);
}

void TVrcScanner::EndToken(TVrcTokenType TokenType, String Text, size_t End) {
  FCurrentTokenType = TokenType;
  FCurrentTokenString = std::move(Text);
  FSourcePos = TextPos{End};
  // The column comes from the line the token started on, captured by BeginToken, so a tptNewLine
  // token is placed on the line it ends. Example: a token at offset 14 on a line starting at
  // offset 10 gets TextPos{4}.Number(), its 1-based column.
  FSourceCharNo = TextPos{FTokenStart.Offset - FTokenLineStart}.Number();
}

size_t TVrcScanner::SkipLineBreak(size_t Offset) {
  const std::u16string_view text = FSourceCode;
  size_t next = Offset + 1;
  if (text[Offset] == u'\r' && next < text.size() && text[next] == u'\n') ++next;
  ++FSourceLineNo;
  FLineStart = next;
  return next;
}

String TVrcScanner::LineText(size_t LineStart) const {
  const std::u16string_view text = FSourceCode;
  // An error at the end of a text that ends with a line break has no line left and shows an empty
  // line.
  if (LineStart >= text.size()) return String();
  return String(text.substr(LineStart, FindLineBreak(text, LineStart) - LineStart));
}

// ---------------------------------------------------------------------------
// Program mode

void TVrcScanner::ReadNextToken(bool LineBreakIsToken) {
  const std::u16string_view text = FSourceCode;
  const size_t n = text.size();
  size_t i = FSourcePos.Offset;
  FCurrentIsNewLine = false;
  while (i < n) {
    const char16_t c = text[i];
    if (IsLineBreak(c)) {
      // The line break is left unconsumed at i, so the switch below hands it to ReadNewLine as a
      // tptNewLine token.
      if (LineBreakIsToken) break;
      i = SkipLineBreak(i);
      FCurrentIsNewLine = true;
    } else if (IsBlank(c)) {
      ++i;
    } else if (c == u'.' && i + 1 < n && text[i + 1] == u'.') {
      // A ".." comment jumps to the line break and leaves it to the loop, so the break is still
      // counted or returned as a token.
      i = FindLineBreak(text, i + 2);
    } else {
      break;
    }
  }
  BeginToken(i);
  // At the end every call gives tptNone with empty text and the position at the end, so a caller
  // may read past the end repeatedly.
  if (i >= n) return EndToken(tptNone, String(), n);

  const char16_t c = text[i];
  const char16_t next = i + 1 < n ? text[i + 1] : u'\0';
  switch (c) {
    case u'\r':
    case u'\n': return ReadNewLine(i);
    case u'\'':
    case u'"': return ReadStringLiteral(i);
    // "#" is a second spelling of "<>".
    case u'#': return EndToken(tptNotEqual, i + 1);
    // "$" followed by a name: the token starts at "$", but FNameStart is set after it, so
    // ReplaceIdentifier replaces only the name and keeps the "$". A keyword after "$" still gets
    // its keyword type.
    case u'$': {
      String name;
      const size_t end = ReadName(i + 1, name);
      TVrcTokenType type = tptIdentifier;
      LookupVrcKeyword(name, type);
      FTokenIsName = true;
      FNameStart = i + 1;
      EndToken(type, std::move(name), end);
      break;
    }
    case u'(': EndToken(tptLeftParenthesis, i + 1); break;
    case u')': EndToken(tptRightParenthesis, i + 1); break;
    case u'*': EndToken(tptAsterisk, i + 1); break;
    case u'+': EndToken(tptPlus, i + 1); break;
    case u',': EndToken(tptComma, i + 1); break;
    // A minus only reaches this point when no name is being read, because names take hyphens after
    // their first character: "a-b" is one identifier.
    case u'-': EndToken(tptMinus, i + 1); break;
    // A ".." has already been consumed as a comment in the loop above, so only a single dot gets
    // here.
    case u'.': EndToken(tptDot, i + 1); break;
    case u'/': EndToken(tptSlash, i + 1); break;
    case u';': EndToken(tptSemicolon, i + 1); break;
    case u'=': EndToken(tptEqual, i + 1); break;
    case u'[': EndToken(tptLeftBracket, i + 1); break;
    case u']': EndToken(tptRightBracket, i + 1); break;
    case u':':
      if (next == u'=')
        EndToken(tptAssignment, i + 2);
      else
        EndToken(tptColon, i + 1);
      break;
    case u'<':
      if (next == u'=')
        EndToken(tptLessOrEqual, i + 2);
      else if (next == u'>')
        EndToken(tptNotEqual, i + 2);
      else
        EndToken(tptLessThan, i + 1);
      break;
    case u'>':
      if (next == u'=')
        EndToken(tptGreaterOrEqual, i + 2);
      else
        EndToken(tptGreaterThan, i + 1);
      break;
    default:
      // No sign is part of a number: "-5" is tptMinus, then tptNumericLiteral. The run stops at
      // the first other character, so "12abc" gives "12" now and the name "abc" on the next read.
      if (IsDigit(c)) {
        // 12.5, 24.12.2014 and 12:30 are single tokens; the literal
        // conversion decides what they mean.
        size_t end = i + 1;
        while (end < n && IsNumberChar(text[end])) ++end;
        EndToken(tptNumericLiteral, end);
      } else {
        // Everything else, "{" included, goes through ReadName, which raises the unexpected-token
        // error for a character that cannot start a name, such as "@".
        ReadName(i);
      }
      break;
  }

  if (FBreakingSymbolLineNo > 0 && FSourceLineNo >= FBreakingSymbolLineNo &&
      FBreakingSymbolCharNo < TextPos{FSourcePos.Offset - FTokenLineStart}.Number())
    FCurrentTokenType = tptBreakingSymbol;
}

// The token text is the break as written, CR LF included; the line number has already moved on
// when EndToken runs.
void TVrcScanner::ReadNewLine(size_t Offset) {
  const size_t end = SkipLineBreak(Offset);
  EndToken(tptNewLine, end);
}

// Keywords keep their keyword type but are still marked as names, so ReplaceIdentifier renames a
// name spelled like a keyword.
void TVrcScanner::ReadName(size_t Offset) {
  String name;
  const size_t end = ReadName(Offset, name);
  TVrcTokenType type = tptIdentifier;
  LookupVrcKeyword(name, type);
  FTokenIsName = true;
  FNameStart = Offset;
  EndToken(type, std::move(name), end);
}

size_t TVrcScanner::ReadName(size_t Offset, String& Name) {
  const std::u16string_view text = FSourceCode;
  const size_t n = text.size();
  if (Offset < n && text[Offset] == u'{') {
    // A braced name ends at its line: a brace left open is reported there
    // instead of swallowing the lines after it.
    size_t close = Offset + 1;
    while (close < n && text[close] != u'}' && !IsLineBreak(text[close])) ++close;
    // A brace cut off by the end of the text reports "EOL" as well, at the token start.
    if (close >= n || text[close] != u'}')
      throw UnexpectedAt(FTokenStart.Offset, ExpectedText(tptRightBracket), String(kEndOfLine));
    // Between the braces anything but "}" and a line break may stand, blanks included; "{}" gives
    // an empty name, which no keyword matches, so it reads as an identifier with empty text.
    Name.assign(text.substr(Offset + 1, close - Offset - 1));
    return close + 1;
  }
  // Reached from a "$" or a dot command with nothing after it on the line.
  if (Offset >= n || IsLineBreak(text[Offset]))
    throw UnexpectedAt(Offset, ExpectedText(tptIdentifier), String(kEndOfLine));
  // Digits are sent to the number branch before this point in program mode, so a non-letter here
  // comes from "$1", ".1" or a stray character.
  if (!IsVrcLetter(text[Offset])) {
    // A character outside the basic plane is named whole, not by half a pair.
    const size_t length =
        IsHighSurrogate(text[Offset]) && Offset + 1 < n && IsLowSurrogate(text[Offset + 1]) ? 2 : 1;
    throw UnexpectedAt(Offset, ExpectedText(tptIdentifier), String(text.substr(Offset, length)));
  }
  size_t end = Offset + 1;
  while (end < n && IsVrcIdentChar(text[end])) ++end;
  Name.assign(text.substr(Offset, end - Offset));
  return end;
}

// The same quote written twice stands for one; the other quote character is plain content.
// Example: 'it''s' gives it's, and "a'b" gives a'b.
void TVrcScanner::ReadStringLiteral(size_t Offset) {
  const std::u16string_view text = FSourceCode;
  const size_t n = text.size();
  const char16_t quote = text[Offset];
  String content;
  size_t i = Offset + 1;
  for (;;) {
    size_t stop = i;
    while (stop < n && text[stop] != quote && !IsLineBreak(text[stop])) ++stop;
    content.append(text.substr(i, stop - i));
    // This is a plain Exception carrying only its message, not a compiler error with unit, line
    // and column.
    if (stop >= n || IsLineBreak(text[stop])) throw Exception(u"Unterminated string");
    if (stop + 1 < n && text[stop + 1] == quote) {
      content += quote;
      i = stop + 2;
      continue;
    }
    return EndToken(tptStringLiteral, std::move(content), stop + 1);
  }
}

// ---------------------------------------------------------------------------
// Format mode

void TVrcScanner::ReadNextFormat() {
  const std::u16string_view text = FSourceCode;
  const size_t n = text.size();
  const size_t i = FSourcePos.Offset;
  FCurrentIsNewLine = false;
  BeginToken(i);
  if (i >= n) return EndToken(tptNone, String(), n);

  const char16_t c = text[i];
  // A dot command is recognised only at the very start of the text or right after a line break; a
  // dot elsewhere on the line is literal text.
  if (c == u'.' && (i == 0 || IsLineBreak(text[i - 1]))) {
    String name;
    const size_t end = ReadName(i + 1, name);
    TVrcTokenType type = tptDottedIdentifier;
    LookupVrcJobKeyword(name, type);
    return EndToken(type, std::move(name), end);
  }
  // A lone "$", at the end of the text too, is a one-character placeholder token; a "$$" falls
  // through to the literal text below.
  if (c == u'$' && !(i + 1 < n && text[i + 1] == u'$')) return EndToken(tptOutputFormat, i + 1);
  if (IsLineBreak(c)) return ReadNewLine(i);

  // Literal text up to a line break or a single "$"; "$$" stands for "$".
  String content;
  size_t end = i;
  // Example: "Sum $$5 $x" gives the text "Sum $5 " and stops at the single "$", which the next
  // call returns as tptOutputFormat. The first character is never a line break or a lone "$" here,
  // so the text is never empty.
  while (end < n && !IsLineBreak(text[end])) {
    if (text[end] == u'$') {
      if (end + 1 >= n || text[end + 1] != u'$') break;
      content += u'$';
      end += 2;
    } else {
      content += text[end++];
    }
  }
  EndToken(tptText, std::move(content), end);
}

// ---------------------------------------------------------------------------
// Checks and helpers

void TVrcScanner::CheckTokenType(TVrcTokenType TokenType) const {
  // On tptNone the Found text is empty, since the end token has no text.
  if (FCurrentTokenType != TokenType) throw CreateUnexpectedTokenException(FCurrentTokenString, TokenType);
}

void TVrcScanner::SkipToken(TVrcTokenType TokenType) {
  CheckTokenType(TokenType);
  // Always reads on in program mode with line breaks skipped; SkipFormat is the format-mode
  // counterpart.
  ReadNextToken(false);
}

void TVrcScanner::SkipFormat(TVrcTokenType TokenType) {
  CheckTokenType(TokenType);
  ReadNextFormat();
}

bool TVrcScanner::IsIdentifier(const String& Name) const {
  // The type must be tptIdentifier, so IsIdentifier("date") is false where the text says "date",
  // because that reads as the keyword tptDate.
  return FCurrentTokenType == tptIdentifier && CompareTextCollated(FCurrentTokenString, Name) == 0;
}

void TVrcScanner::SkipIdentifier(const String& Name) {
  if (!IsIdentifier(Name)) UnexpectedToken(FCurrentTokenString, tptIdentifier);
  ReadNextToken(false);
}

// Only a literal LiteralFromText types as ctBigInt passes: "12.5" types as a float and
// "24.12.2014" as a date, and both raise the error.
int64_t TVrcScanner::GetCurrentInteger() const {
  if (FCurrentTokenType != tptNumericLiteral) throw CreateUnexpectedTokenException(u"Integer");
  TZelDataValue value;
  const TZelDataType* type = nullptr;
  LiteralFromText(FCurrentTokenString, value, type);
  // The value is handed to a guard of its type, as LiteralFromText leaves its release to the
  // caller, so it is released on the error path below as well.
  TZelValueGuard guard(type);
  guard.Value = value;
  if (type->ColumnType() != ctBigInt) throw CreateUnexpectedTokenException(u"Integer");
  return type->GetInteger(guard.Value);
}

// Texts are taken after conversion: string literals lose their quotes and an empty literal adds
// nothing. Example: a := 'x' gives "a := x ". The stopping token is not consumed.
void TVrcScanner::ReadToToken(TVrcTokenType TokenType, String& Text) {
  Text.clear();
  while (FCurrentTokenType != TokenType && FCurrentTokenType != tptNone) {
    if (!FCurrentTokenString.empty()) {
      Text += FCurrentTokenString;
      Text += u' ';
    }
    ReadNextToken(false);
  }
}

// Starts at the current position with no blank skipping; the token may be empty when Ch or a line
// break stands right there.
void TVrcScanner::ReadToChar(char16_t Ch) {
  const std::u16string_view text = FSourceCode;
  const size_t start = FSourcePos.Offset;
  size_t end = start;
  while (end < text.size() && text[end] != Ch && !IsLineBreak(text[end])) ++end;
  BeginToken(start);
  EndToken(tptText, end);
}

// The current token is left as it is. Example: from the start of "x\r\n\n y" it stops at the blank
// before "y", two lines further down.
void TVrcScanner::ReadToNewLine() {
  const std::u16string_view text = FSourceCode;
  size_t i = FindLineBreak(text, FSourcePos.Offset);
  while (i < text.size() && IsLineBreak(text[i])) i = SkipLineBreak(i);
  FSourcePos = TextPos{i};
}

// ---------------------------------------------------------------------------
// Errors

EVrcUnexpectedToken TVrcScanner::UnexpectedAt(size_t Offset, const String& Expected, const String& Found) const {
  // The line of the token start also holds Offset: a token never spans a
  // line break.
  return EVrcUnexpectedToken(Expected, Found, FSourceUnitName, LineText(FTokenLineStart), FTokenLineNo,
                             TextPos{Offset - FTokenLineStart}.Number());
}

// For a type with no program-mode keyword the default branch gives the empty string.
String TVrcScanner::ExpectedText(TVrcTokenType TokenType) {
  switch (TokenType) {
    case tptNone: return u"End of input";
    case tptIdentifier: return u"Identifier";
    case tptNumericLiteral: return u"Number";
    case tptStringLiteral: return u"String";
    default: return VrcTokenTypeText(TokenType);
  }
}

// Placed at the current token's line and start column, as are the other errors built below.
EVrcSyntaxError TVrcScanner::CreateSyntaxError(std::u16string_view MessageFormat,
                                               const std::vector<os::FormatArg>& Args) const {
  return EVrcSyntaxError(os::FormatV(MessageFormat, Args), FSourceUnitName, LineText(FTokenLineStart),
                         FTokenLineNo, FSourceCharNo);
}

EVrcUnexpectedToken TVrcScanner::CreateUnexpectedTokenException(const String& ExpectedText) const {
  return EVrcUnexpectedToken(ExpectedText, FCurrentTokenString, FSourceUnitName, LineText(FTokenLineStart),
                             FTokenLineNo, FSourceCharNo);
}

EVrcUnexpectedToken TVrcScanner::CreateUnexpectedTokenException(const String& FoundText,
                                                                TVrcTokenType Expected) const {
  return EVrcUnexpectedToken(ExpectedText(Expected), FoundText, FSourceUnitName, LineText(FTokenLineStart),
                             FTokenLineNo, FSourceCharNo);
}

void TVrcScanner::UnexpectedToken(const String& FoundText, TVrcTokenType Expected) const {
  throw CreateUnexpectedTokenException(FoundText, Expected);
}

EVrcMemberExpected TVrcScanner::MemberExpected(const String& ClassName, bool IsStatic, int16_t ClassId) const {
  return EVrcMemberExpected(FCurrentTokenString, ClassName, IsStatic, ClassId, FSourceUnitName,
                            LineText(FTokenLineStart), FTokenLineNo, FSourceCharNo);
}

EZelCompilerError TVrcScanner::CreateCompilerError(int16_t Code, const std::vector<os::FormatArg>& Args) const {
  return EZelCompilerError(Code, Args, FSourceUnitName, LineText(FTokenLineStart), FTokenLineNo, FSourceCharNo);
}

// ---------------------------------------------------------------------------
// Identifier rules

bool TVrcScanner::IsValidIdentifier(const String& Text) {
  // Keywords pass: "date" is a valid identifier. Examples: "Straße" passes; "1a" and "ßa" fail on
  // their first character; a 41-character name fails on length.
  if (Text.empty() || Text.size() > size_t(kMaxIdentifierLength) || !IsVrcLetter(Text.front())) return false;
  for (size_t i = 1; i < Text.size(); ++i)
    if (!IsVrcIdentChar(Text[i])) return false;
  return true;
}

// Example: "1a b" starts with a non-letter, so "I_" comes first, then "1a" is kept and the blank
// becomes "_", giving "I_1a_b". The length is not shortened, and an empty text stays empty.
String TVrcScanner::MakeValidIdentifier(const String& Text) {
  String result;
  result.reserve(Text.size() + 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (i == 0 && !IsVrcLetter(c)) result += u"I_";
    result += IsVrcIdentChar(c) ? c : u'_';
  }
  return result;
}

String TVrcScanner::ReplaceIdentifier(const String& Text, const String& OldName, const String& NewName) {
  // A name that is not a valid identifier must be braced to read as one name: "Net Price" becomes
  // "{Net Price}".
  const String replacement = IsValidIdentifier(NewName) ? NewName : u"{" + NewName + u"}";
  // A fresh scanner has no breaking symbol, so every token keeps its real type. Its errors, such
  // as an unterminated string, reach the caller.
  TVrcScanner scanner;
  scanner.Initialize(Text, String());
  String result;
  size_t copied = 0;
  // A keyword is a name too: a column called "Date" is renamed like any.
  for (scanner.ReadNextToken(false); scanner.FCurrentTokenType != tptNone; scanner.ReadNextToken(false)) {
    // Names inside string literals and ".." comments are never read as name tokens, so they stay
    // unchanged.
    if (!scanner.FTokenIsName || CompareTextCollated(scanner.FCurrentTokenString, OldName) != 0) continue;
    // FNameStart is after a "$" but at the "{" of a braced name, so the braces of the old name are
    // replaced along with it.
    result.append(Text, copied, scanner.FNameStart - copied);
    result += replacement;
    copied = scanner.FSourcePos.Offset;
  }
  result.append(Text, copied);
  return result;
}

// ---------------------------------------------------------------------------
// The storage layer's hook

namespace {

// Plain functions with the hook's signatures that forward to the static rules; kHook holds their
// addresses for the storage layer.
bool HookIsValidIdentifier(const String& Text) { return TVrcScanner::IsValidIdentifier(Text); }
String HookMakeValidIdentifier(const String& Text) { return TVrcScanner::MakeValidIdentifier(Text); }
String HookReplaceIdentifier(const String& Text, const String& OldName, const String& NewName) {
  return TVrcScanner::ReplaceIdentifier(Text, OldName, NewName);
}

constexpr TZelIdentifierHook kHook{HookIsValidIdentifier, HookMakeValidIdentifier, HookReplaceIdentifier};

}  // namespace

// DoneVrcScanner is registered for the engine's shut-down, so the hook is bound only while the
// engine runs.
void InitVrcScanner() {
  SetZelIdentifierHook(&kHook);
  ZelAtEngineShutdown(DoneVrcScanner);
}

void DoneVrcScanner() { SetZelIdentifierHook(nullptr); }

// ---------------------------------------------------------------------------
// Literals

namespace {

// Shared by the time stamp, date and time branches; all three parse failures raise the same error.
[[noreturn]] void RaiseInvalidTimestamp(const String& Text) { throw EZelEngine(err::kInvalidTimestamp, Text); }

}  // namespace

void LiteralFromText(const String& Text, TZelDataValue& Value, const TZelDataType*& DataType) {
  int underscores = 0, colons = 0, dots = 0;
  for (char16_t c : Text) {
    if (c == u'_') ++underscores;
    else if (c == u':') ++colons;
    else if (c == u'.') ++dots;
  }
  // Value is put in its initial state before any branch, so it is defined even when a later test
  // raises.
  TZelDataType::InitValue(Value);
  if (underscores > 0) {
    TZelTimeStamp stamp;
    if (StrToZelTimeStamp(Text, stamp) != 0) RaiseInvalidTimestamp(Text);
    DataType = TZelDataType::GetVelmoPLDataType(ctTimeStamp);
    DataType->SetTimeStamp(Value, stamp);
  } else if (dots == 2) {
    TZelTimeStamp stamp;
    if (StrToZelTimeStamp(Text, stamp) != 0) RaiseInvalidTimestamp(Text);
    DataType = TZelDataType::GetVelmoPLDataType(ctDate);
    DataType->SetDate(Value, stamp.Date);
  } else if (colons > 0) {
    int64_t ticks;
    if (StrToTimeTicks(Text, ticks) != 0) RaiseInvalidTimestamp(Text);
    DataType = TZelDataType::GetVelmoPLDataType(ctTime);
    DataType->SetTime(Value, ticks);
  } else if (CompareTextCollated(Text, u"true") == 0 || CompareTextCollated(Text, u"false") == 0) {
    DataType = TZelDataType::GetVelmoPLDataType(ctBoolean);
    DataType->SetInteger(Value, CompareTextCollated(Text, u"true") == 0 ? 1 : 0);
  } else if (dots > 1) {
    throw EZelEngine(err::kExpressionIncomplete, {});
  } else {
    int64_t n;
    double d;
    if (TryStrToBigInt(Text, n)) {
      DataType = TZelDataType::GetVelmoPLDataType(ctBigInt);
      DataType->SetInteger(Value, n);
    } else if (TryStrToFloatStd(Text, d)) {
      DataType = TZelDataType::GetVelmoPLDataType(ctFloat);
      DataType->SetDouble(Value, d);
    } else {
      throw EZelEngine(err::kInvalidNumber, Text);
    }
  }
}
