// `TVrcScanner`: turns the source text of a procedural-language unit, an
// expression or a print job into tokens, one token ahead.
//
// Two reading modes share one position. The program mode (`ReadNextToken`)
// reads code: names, keywords, numbers, strings, operators; ".." starts a
// comment that runs to the line end, and a line break is skipped unless the
// caller asks for it as a token. The format mode (`ReadNextFormat`) reads the
// text lines of print jobs, where everything but a dot command at a line
// start, a line break and a "$" placeholder is literal text. A job compiler
// switches between the two as the line goes on.
//
// Positions, lines and columns count UTF-16 units from 1; CR, LF and CR LF
// are each one line break. The current token knows where it starts in the
// text (its first character, the quote, "$" or "{" included), so stepping
// back and the columns of errors point at what was written.
//
// The scanner also builds the compiler's exceptions (unit name, source line,
// line number and column of the current token) and offers the identifier
// rules the rest of the engine uses. Storage reaches those rules through the
// hook of ZelIdentifierHook.h, which `InitVrcScanner` binds.
//
// `LiteralFromText` is the one literal conversion both languages share: the
// text of a number, date, time, time stamp or Boolean as a typed value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/OsString.h"

enum TVrcTokenType : uint8_t {
  tptNone, tptBreakingSymbol, tptLeftParenthesis, tptRightParenthesis, tptLeftBracket, tptRightBracket,
  tptDot, tptComma, tptSemicolon, tptColon, tptPlus, tptMinus, tptAsterisk, tptSlash, tptOr, tptAnd, tptNot,
  tptEqual, tptLessThan, tptLessOrEqual, tptGreaterThan, tptGreaterOrEqual, tptNotEqual, tptIdentifier,
  tptUserIdent, tptString, tptBoolean, tptInteger, tptReal, tptTime, tptDate, tptDateTime, tptTrue, tptFalse,
  tptNumericLiteral, tptStringLiteral, tptConstant, tptAssignment, tptDllProcedure, tptProcedure,
  tptEndProcedure, tptVarDef, tptVar, tptRecord, tptEnd, tptIf, tptThen, tptElse, tptElseif, tptWhile,
  tptRepeat, tptUntil, tptFor, tptTo, tptNext, tptTry, tptExcept, tptFinally, tptUpdate, tptSelect,
  tptDottedIdentifier, tptOutputFormat, tptNewLine, tptText, tptRForm, tptLForm, tptCForm, tptPrologue,
  tptHeader, tptGroupHeader, tptData, tptGroupFooter, tptFooter, tptEpilogue, tptFont, tptSetFont
};
inline constexpr int kVrcTokenTypeCount = tptSetFont + 1;

struct TVrcKeyword {
  std::u16string_view Word;
  TVrcTokenType TokenType;
};

// The 44 keywords: the first 37 are the program mode's, the last 7 the dot
// commands of print jobs.
std::span<const TVrcKeyword> VrcKeywords();
inline constexpr int kVrcProgramKeywordCount = 37;

// Look-ups under the built-in collation, without regard to case and
// accents; false when the word is none of the mode's keywords.
bool LookupVrcKeyword(std::u16string_view Word, TVrcTokenType& TokenType);
bool LookupVrcJobKeyword(std::u16string_view Word, TVrcTokenType& TokenType);
// The word of the first program-mode keyword of that type; empty for types
// no keyword has.
String VrcTokenTypeText(TVrcTokenType TokenType);

// A..Z, a..z and the umlauts "ÄÖÜäöü".
bool IsVrcLetter(char16_t Ch);
// A letter, a digit, "-", "_" or "ß". The hyphen belongs to names, so a
// subtraction needs blanks around its minus sign.
bool IsVrcIdentChar(char16_t Ch);

// ---- exceptions ------------------------------------------------------------------------

// Engine error 56: AExpected text was required and AFound was found.
class EVrcUnexpectedToken : public EZelCompilerError {
 public:
  EVrcUnexpectedToken(const String& AExpected, const String& AFound, const String& UnitName, const String& Line,
                      int32_t LineNo, int32_t CharNo);
  const String& Expected() const { return FExpected; }
  const String& Found() const { return FFound; }

 private:
  String FExpected;
  String FFound;
};

// Engine error 25 (syntax error in expression) with one argument.
class EVrcSyntaxError : public EZelCompilerError {
 public:
  EVrcSyntaxError(const String& Description, const String& UnitName, const String& Line, int32_t LineNo,
                  int32_t CharNo);
};

// Engine error 136: the token names no method or property of the class.
class EVrcMemberExpected : public EZelCompilerError {
 public:
  EVrcMemberExpected(const String& TokenText, const String& ClassName, bool IsStatic, int16_t ClassId,
                     const String& UnitName, const String& Line, int32_t LineNo, int32_t CharNo);
  int16_t ClassId() const { return FClassId; }
  bool IsStatic() const { return FIsStatic; }

 private:
  int16_t FClassId;
  bool FIsStatic;
};

// ---- the scanner -----------------------------------------------------------------------

class TVrcScanner {
 public:
  TVrcScanner() = default;
  TVrcScanner(const TVrcScanner&) = delete;
  TVrcScanner& operator=(const TVrcScanner&) = delete;

  // Restarts on a new text at position 1, line 1, with no token and no
  // saved state.
  void Initialize(const String& Source, const String& UnitName);

  // The next program-mode token. With LineBreakIsToken a line break is a
  // tptNewLine token; otherwise it is skipped and CurrentIsNewLine tells.
  void ReadNextToken(bool LineBreakIsToken);
  // The next format-mode token.
  void ReadNextFormat();

  // The unexpected-token error unless the current token has the type.
  void CheckTokenType(TVrcTokenType TokenType) const;
  // CheckTokenType, then ReadNextToken(false) / ReadNextFormat.
  void SkipToken(TVrcTokenType TokenType);
  void SkipFormat(TVrcTokenType TokenType);
  // The current token is the identifier Name (built-in collation, no case).
  bool IsIdentifier(const String& Name) const;
  // The unexpected-token error (expected: an identifier) unless
  // IsIdentifier(Name); then reads on.
  void SkipIdentifier(const String& Name);
  // The current numeric literal as a 64-bit integer: the unexpected-token
  // error ("Integer" expected) for another token or a number of another
  // type; LiteralFromText's errors for a text that is no literal.
  int64_t GetCurrentInteger() const;

  // Collects the texts of the current and the following tokens (program
  // mode, line breaks skipped), each non-empty one followed by a blank,
  // until a token of TokenType or the end, which becomes the current token.
  void ReadToToken(TVrcTokenType TokenType, String& Text);
  // The characters up to Ch or a line break (neither consumed) become the
  // current token, type tptText.
  void ReadToChar(char16_t Ch);
  // Skips the rest of the line and every line break after it.
  void ReadToNewLine();

  // Look-ahead: a saved state holds the position with its line and the
  // current token. Restore or clear them in LIFO order; either on an empty
  // stack raises EKxPreconditionFailed.
  void SaveState();
  void RestoreState();
  void ClearState();
  // Back to the start of the current token, to read it again.
  void StepBack();
  // Code completion stops at (line, column): a token on that line or a
  // later one whose end lies beyond the column reads as tptBreakingSymbol
  // (its text unchanged). Line 0 sets none.
  void SetBreakingSymbol(int32_t Line, int32_t Column);

  // The errors at the current token; the caller raises them.
  EVrcSyntaxError CreateSyntaxError(std::u16string_view MessageFormat, const std::vector<os::FormatArg>& Args) const;
  // Found: the current token's text.
  EVrcUnexpectedToken CreateUnexpectedTokenException(const String& ExpectedText) const;
  EVrcUnexpectedToken CreateUnexpectedTokenException(const String& FoundText, TVrcTokenType Expected) const;
  [[noreturn]] void UnexpectedToken(const String& FoundText, TVrcTokenType Expected) const;
  EVrcMemberExpected MemberExpected(const String& ClassName, bool IsStatic, int16_t ClassId) const;
  // Any other engine error, placed at the current token like the above.
  EZelCompilerError CreateCompilerError(int16_t Code, const std::vector<os::FormatArg>& Args) const;
  // What an error expecting the type says: "End of input", "Identifier",
  // "Number", "String", else VrcTokenTypeText.
  static String ExpectedText(TVrcTokenType TokenType);

  // Identifier rules (also reached through the storage layer's hook).
  // 1 to 40 characters, a letter first, identifier characters after it.
  static bool IsValidIdentifier(const String& Text);
  // A leading non-letter gets "I_" before it; every character that cannot
  // stand in a name becomes "_".
  static String MakeValidIdentifier(const String& Text);
  // Text with every name OldName (built-in collation, no case) replaced by
  // NewName, braced when it is not a valid identifier. Everything else stays
  // as written: blanks, comments, "$", descending marks, length suffixes.
  static String ReplaceIdentifier(const String& Text, const String& OldName, const String& NewName);

  const String& SourceCode() const { return FSourceCode; }
  const String& SourceUnitName() const { return FSourceUnitName; }
  int32_t SourcePos() const { return FSourcePos.Number(); }
  int32_t SourceLineNo() const { return FSourceLineNo; }
  int32_t SourceCharNo() const { return FSourceCharNo; }
  const String& CurrentTokenString() const { return FCurrentTokenString; }
  TVrcTokenType CurrentTokenType() const { return FCurrentTokenType; }
  bool CurrentIsNewLine() const { return FCurrentIsNewLine; }
  // 1-based position of the current token's first character.
  int32_t CurrentTokenPosition() const { return FTokenStart.Number(); }

 private:
  // Everything a look-ahead puts back.
  struct TScanState {
    zel::TextPos SourcePos;
    int32_t SourceLineNo;
    size_t LineStart;
    TVrcTokenType TokenType;
    String TokenString;
    zel::TextPos TokenStart;
    size_t TokenLineStart;
    int32_t TokenLineNo;
    int32_t SourceCharNo;
    bool IsNewLine;
    bool TokenIsName;
    size_t NameStart;
  };
  TScanState State() const;

  // The token starts at Offset: remembers where, with its line.
  void BeginToken(size_t Offset);
  // Ends the token at End with its type and text; sets the column.
  void EndToken(TVrcTokenType TokenType, size_t End);
  void EndToken(TVrcTokenType TokenType, String Text, size_t End);
  // Consumes the line break at Offset (CR LF as one): the next line starts.
  size_t SkipLineBreak(size_t Offset);
  // A name at Offset ("{...}" or a letter and identifier characters): its
  // text and the offset after it.
  size_t ReadName(size_t Offset, String& Name);
  void ReadName(size_t Offset);
  void ReadStringLiteral(size_t Offset);
  void ReadNewLine(size_t Offset);
  // The error at the given token start, with the line it stands on.
  EVrcUnexpectedToken UnexpectedAt(size_t Offset, const String& Expected, const String& Found) const;
  String LineText(size_t LineStart) const;

  String FSourceCode;
  String FSourceUnitName;
  zel::TextPos FSourcePos;
  int32_t FSourceLineNo = 1;
  size_t FLineStart = 0;  // offset of the current line's first character
  int32_t FSourceCharNo = 1;
  String FCurrentTokenString;
  TVrcTokenType FCurrentTokenType = tptNone;
  bool FCurrentIsNewLine = false;
  zel::TextPos FTokenStart;
  size_t FTokenLineStart = 0;
  int32_t FTokenLineNo = 1;
  // The token was read as a name (identifier or keyword) starting at
  // FNameStart, after its "$" if it had one.
  bool FTokenIsName = false;
  size_t FNameStart = 0;
  int32_t FBreakingSymbolLineNo = 0;
  int32_t FBreakingSymbolCharNo = 0;
  std::vector<TScanState> FStateStack;
};

// Binds the identifier rules to the storage layer's hook (ZelIdentifierHook.h)
// and has the engine's last shut-down unbind them. Idempotent. Whoever
// starts the engine with its languages calls it after ZelEngineStartup,
// before a catalog checks or renames names; until then those raise.
void InitVrcScanner();
void DoneVrcScanner();

// The literal conversion of both languages. By the characters "_", ":" and
// "." in Text: a time stamp (17), a date with exactly two dots (6), a time
// (13), "true"/"false" (5), a 64-bit integer (20) or a float (3), each of the
// procedural type of its code. Errors: 158 for a date or time that does not
// parse, 41 for more dots than a number has, 46 for no number. Value is
// released by the caller through DataType.
void LiteralFromText(const String& Text, TZelDataValue& Value, const TZelDataType*& DataType);
