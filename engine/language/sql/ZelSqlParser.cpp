// The scanner of the SQL parser, its positions and its exceptions.
//
// Every step of ReadToken moves forward over the text, and each character is
// looked at a bounded number of times (a comment or quoted text is searched
// once from its start), so a text scans in time linear in its length. Every
// read checks the end of the text first.
#include "engine/language/sql/ZelSqlParser.h"

#include <algorithm>
#include <utility>

#include "platform/os/FormatSettings.h"

namespace {

// Error codes of the scanner and its helpers.
constexpr int16_t kSyntaxError = 25;
constexpr int16_t kCharNotAllowed = 45;
constexpr int16_t kUnknownIdentifier = 50;
constexpr int16_t kUnexpectedToken = 56;

constexpr std::u16string_view kEndOfStatementText = u"<end of statement>";

// Keywords are at most 13 letters long; a longer name is never one.
constexpr size_t kMaxKeywordLength = 13;

constexpr bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
constexpr bool IsNumberChar(char16_t c) { return IsDigit(c) || c == u'_' || c == u'.' || c == u':'; }

// Names are made of ASCII letters and the German umlauts; "ß", digits, "-"
// and "_" may follow but never start one.
constexpr bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\u00E4' ||
         c == u'\u00F6' || c == u'\u00FC' || c == u'\u00C4' || c == u'\u00D6' || c == u'\u00DC';
}
constexpr bool IsNameChar(char16_t c) {
  return IsNameStart(c) || IsDigit(c) || c == u'\u00DF' || c == u'-' || c == u'_';
}

constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

size_t SkipNameChars(std::u16string_view text, size_t i) {
  while (i < text.size() && IsNameChar(text[i])) ++i;
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exceptions

ESqlParser::ESqlParser(int16_t ACode, const String& ADesc, const String& ALine, int32_t ARow,
                       int32_t AColumn)
    : ESqlParser(ACode, std::vector<os::FormatArg>{os::FormatArg(ADesc)}, ADesc, ALine, ARow,
                 AColumn) {}

ESqlParser::ESqlParser(int16_t ACode, const std::vector<os::FormatArg>& Args, String ADesc,
                       const String& ALine, int32_t ARow, int32_t AColumn)
    : EZelCompilerError(ACode, Args, String(TSqlParser::kErrorUnitName), ALine, ARow, AColumn),
      FDesc(std::move(ADesc)) {}

EZelSqlUnexpectedToken::EZelSqlUnexpectedToken(const String& AExpected, const String& AFound,
                                               const String& ALine, int32_t ARow,
                                               int32_t AColumn)
    : ESqlParser(kUnexpectedToken, {os::FormatArg(AExpected), os::FormatArg(AFound)}, String(),
                 ALine, ARow, AColumn),
      FTokenFound(AFound) {}

// ---------------------------------------------------------------------------
// Settings and state

void TSqlParser::SetStatementText(String AText) {
  FStatementText = std::move(AText);
  FStatementPos = zel::TextPos{};
  FParameterCount = 0;
  FLastTokenType = sqltEndOfStatement;
  FLastTokenString.clear();
  FLastTokenPos = zel::TextPos{};
  FSaved = ScanState();
}

void TSqlParser::SetAllowLocalFormats(bool AValue) {
  FAllowLocalFormats = AValue;
  if (AValue) FDecimalSeparator = DefaultFormatSettings().DecimalSeparator;
}

TSqlScanState TSqlParser::ScanState() const {
  return TSqlScanState{FStatementPos, FLastTokenType, FLastTokenString, FLastTokenPos,
                       FParameterCount};
}

void TSqlParser::SetScanState(const TSqlScanState& AState) {
  FStatementPos = AState.StatementPos;
  FLastTokenType = AState.LastTokenType;
  FLastTokenString = AState.LastTokenString;
  FLastTokenPos = AState.LastTokenPos;
  FParameterCount = AState.ParameterCount;
}

// ---------------------------------------------------------------------------
// Positions

size_t TSqlParser::LineStart() const {
  const std::u16string_view text = FStatementText;
  const size_t token = std::min(FLastTokenPos.Offset, text.size());
  if (token == 0) return 0;
  const size_t lastFeed = text.rfind(u'\n', token - 1);
  return lastFeed == std::u16string_view::npos ? 0 : lastFeed + 1;
}

int32_t TSqlParser::LastTokenRow() const {
  const std::u16string_view text = FStatementText;
  const size_t token = std::min(FLastTokenPos.Offset, text.size());
  return 1 + int32_t(std::count(text.begin(), text.begin() + token, u'\n'));
}

int32_t TSqlParser::LastTokenColumn() const {
  const size_t token = std::min(FLastTokenPos.Offset, FStatementText.size());
  return zel::TextPos{token - LineStart()}.Number();
}

String TSqlParser::CurrentStatementLine() const {
  const std::u16string_view text = FStatementText;
  const size_t start = LineStart();
  if (start >= text.size()) return String();
  // The line's first character belongs to it even when it is a carriage
  // return: the search for the line's end starts after it.
  const size_t end = std::min(text.find_first_of(u"\r\n", start + 1), text.size());
  return WithoutPasswords(start, end);
}

// ---------------------------------------------------------------------------
// Errors

void TSqlParser::RaiseError(int16_t ACode, const String& AArg) const {
  throw ESqlParser(ACode, AArg, CurrentStatementLine(), LastTokenRow(), LastTokenColumn());
}

void TSqlParser::RaiseExpected(TSqlTokenType AType) const {
  // A token standing where a password goes is named by its kind only, as
  // the line that carries it has it blanked out.
  const size_t start = std::min(FLastTokenPos.Offset, FStatementText.size());
  const size_t end = std::min(std::max(FStatementPos.Offset, start), FStatementText.size());
  const bool secret = end > start && WithoutPasswords(start, end) != FStatementText.substr(start, end - start);
  throw EZelSqlUnexpectedToken(GetTokenText(AType), secret ? GetTokenText(FLastTokenType) : FLastTokenString,
                               CurrentStatementLine(),
                               LastTokenRow(), LastTokenColumn());
}

void TSqlParser::RaiseSyntaxError() const { RaiseError(kSyntaxError, FLastTokenString); }

void TSqlParser::RaiseUnknownIdentifier(const String& AText) const {
  RaiseError(kUnknownIdentifier, AText);
}

void TSqlParser::RaiseCharNotAllowed(size_t AOffset) const {
  const std::u16string_view text = FStatementText;
  // A character outside the basic plane is named whole, not by half a pair.
  size_t length = 1;
  if (AOffset + 1 < text.size() && IsHighSurrogate(text[AOffset]) &&
      IsLowSurrogate(text[AOffset + 1]))
    length = 2;
  RaiseError(kCharNotAllowed, String(text.substr(AOffset, length)));
}

void TSqlParser::CheckToken(TSqlTokenType AType) {
  if (FLastTokenType != AType) RaiseExpected(AType);
}

void TSqlParser::SkipToken(TSqlTokenType AType) {
  CheckToken(AType);
  ReadToken();
}

void TSqlParser::CheckName() {
  if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltReference &&
      FLastTokenType != sqltString)
    RaiseExpected(sqltReference);
}

// ---------------------------------------------------------------------------
// Scanner

void TSqlParser::SetToken(TSqlTokenType AType, size_t AStart, size_t AEnd) {
  FLastTokenType = AType;
  FLastTokenString.assign(FStatementText, AStart, AEnd - AStart);
  FStatementPos = zel::TextPos{AEnd};
}

void TSqlParser::ReadToken() {
  const std::u16string_view text = FStatementText;
  const size_t n = text.size();
  size_t i = std::min(FStatementPos.Offset, n);

  // Blanks and comments, as often as they come, before the token.
  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    FLastTokenPos = zel::TextPos{i};
    if (i + 1 >= n) break;
    const char16_t c = text[i], next = text[i + 1];
    if ((c == u'-' && next == u'-') || (c == u'/' && next == u'/')) {
      // A line comment ends before its line feed.
      i = std::min(text.find(u'\n', i + 2), n);
    } else if (c == u'/' && next == u'*') {
      // A block comment without its end runs to the end of the text.
      const size_t end = text.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? n : end + 2;
    } else {
      break;
    }
  }

  if (i >= n) {
    FStatementPos = zel::TextPos{n};
    FLastTokenType = sqltEndOfStatement;
    FLastTokenString.assign(kEndOfStatementText);
    return;
  }

  const char16_t c = text[i];
  const char16_t next = i + 1 < n ? text[i + 1] : u'\0';
  switch (c) {
    case u'!':
      if (next == u'=')
        SetToken(sqltNotEqual, i, i + 2);
      else
        SetToken(sqltExclamationMark, i, i + 1);
      return;
    case u'"':
      ReadQuotedText(i, u'"');
      FLastTokenType = sqltReference;
      return;
    case u'$': {
      const size_t end = SkipNameChars(text, i + 1);
      SetToken(sqltReference, i + 1, end);
      return;
    }
    case u'%': SetToken(sqltMod, i, i + 1); return;
    case u'\'':
      ReadQuotedText(i, u'\'');
      FLastTokenType = sqltString;
      return;
    case u'(': SetToken(sqltLeftParenthesis, i, i + 1); return;
    case u')': SetToken(sqltRightParenthesis, i, i + 1); return;
    case u'*': SetToken(sqltAsterisk, i, i + 1); return;
    case u'+': SetToken(sqltPlus, i, i + 1); return;
    case u',': SetToken(sqltComma, i, i + 1); return;
    case u'.': SetToken(sqltDot, i, i + 1); return;
    case u';': SetToken(sqltSemicolon, i, i + 1); return;
    case u'=': SetToken(sqltEqual, i, i + 1); return;
    // "--" and "//" were taken as comments above.
    case u'-': SetToken(sqltMinus, i, i + 1); return;
    case u'/': SetToken(sqltDivisor, i, i + 1); return;
    case u':': ReadParameter(i); return;
    case u'<': {
      size_t end = i + 1;
      TSqlTokenType type = sqltLess;
      if (end < n && text[end] == u'=') {
        ++end;
        type = sqltEqualOrLess;
      }
      // "<>" and "<=>" both mean not equal.
      if (end < n && text[end] == u'>') {
        ++end;
        type = sqltNotEqual;
      }
      SetToken(type, i, end);
      return;
    }
    case u'>':
      if (next == u'=')
        SetToken(sqltEqualOrGreater, i, i + 2);
      else
        SetToken(sqltGreater, i, i + 1);
      return;
    case u'?':
      if (!FIsOdbcCompatible) RaiseCharNotAllowed(i);
      ++FParameterCount;
      FLastTokenType = sqltParameter;
      FLastTokenString = u"Param" + os::IntToStr(FParameterCount);
      FStatementPos = zel::TextPos{i + 1};
      return;
    case u'[':
      ReadQuotedText(i, u'[');
      FLastTokenType = sqltReference;
      return;
    case u'|':
      // String concatenation: the bar and whatever follows it read as "||",
      // which adds.
      FLastTokenType = sqltPlus;
      FLastTokenString = u"||";
      FStatementPos = zel::TextPos{std::min(i + 2, n)};
      return;
    default:
      break;
  }
  if (IsDigit(c)) return ReadNumber(i);
  if (IsNameStart(c)) return ReadName(i);
  RaiseCharNotAllowed(i);
}

void TSqlParser::ReadName(size_t AStart) {
  const std::u16string_view text = FStatementText;
  const size_t end = SkipNameChars(text, AStart + 1);
  SetToken(sqltIdentifier, AStart, end);

  // Only ASCII letters are upper-cased, so no other letter can make a name a
  // keyword; the token keeps the spelling as written.
  const size_t length = end - AStart;
  if (length > kMaxKeywordLength) return;
  char16_t upper[kMaxKeywordLength];
  for (size_t k = 0; k < length; ++k) {
    const char16_t c = text[AStart + k];
    upper[k] = c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
  }
  TSqlTokenType keyword;
  if (FindKeyword(std::u16string_view(upper, length), keyword)) FLastTokenType = keyword;
}

void TSqlParser::ReadNumber(size_t AStart) {
  const std::u16string_view text = FStatementText;
  const size_t n = text.size();
  size_t i = AStart;
  // A decimal separator of the local format joins a number only as its one
  // separator between digits: "1,5" is a number, while "1, 2" and "1.5,2"
  // keep the comma that separates list items and arguments.
  bool onlyDigits = true;
  while (i < n) {
    const char16_t c = text[i];
    if (IsNumberChar(c)) {
      if (!IsDigit(c)) onlyDigits = false;
      ++i;
    } else if (FAllowLocalFormats && c == FDecimalSeparator && onlyDigits && i + 1 < n &&
               IsDigit(text[i + 1])) {
      onlyDigits = false;
      ++i;
    } else {
      break;
    }
  }
  if (i < n && (text[i] == u'E' || text[i] == u'e')) {
    ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < n && IsDigit(text[i])) ++i;
  }
  // "12abc" is an error, "12 abc" two tokens.
  if (i < n && IsNameChar(text[i])) RaiseCharNotAllowed(i);
  SetToken(sqltNumber, AStart, i);
}

void TSqlParser::ReadParameter(size_t AStart) {
  const std::u16string_view text = FStatementText;
  if (FIsOdbcCompatible) RaiseCharNotAllowed(AStart);
  if (AStart + 1 >= text.size()) RaiseCharNotAllowed(AStart);
  if (!IsNameStart(text[AStart + 1])) RaiseCharNotAllowed(AStart + 1);
  SetToken(sqltParameter, AStart + 1, SkipNameChars(text, AStart + 2));
}

void TSqlParser::ReadQuotedText(size_t AStart, char16_t AQuote) {
  const std::u16string_view text = FStatementText;
  const size_t n = text.size();
  // Inside brackets the opening bracket is the one that doubles, and a
  // closing bracket always closes.
  const char16_t closing = AQuote == u'[' ? u']' : AQuote;
  const char16_t stops[] = {AQuote, closing, 0};
  String result;
  size_t i = AStart + 1;
  for (;;) {
    const size_t stop = text.find_first_of(std::u16string_view(stops, 2), i);
    if (stop == std::u16string_view::npos) break;
    result.append(text.substr(i, stop - i));
    if (text[stop] == AQuote && stop + 1 < n && text[stop + 1] == AQuote) {
      result += AQuote;
      i = stop + 2;
      continue;
    }
    // The closing character, or a single opening bracket, ends the text.
    FLastTokenString = std::move(result);
    FStatementPos = zel::TextPos{stop + 1};
    return;
  }
  FLastTokenPos = zel::TextPos{n - 1};
  FLastTokenString = std::move(result);
  throw EZelSqlUnexpectedToken(String(1, closing), String(kEndOfStatementText),
                               CurrentStatementLine(), LastTokenRow(), LastTokenColumn());
}
