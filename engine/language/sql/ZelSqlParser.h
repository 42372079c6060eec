// `TSqlParser`: the reader of the engine's SQL dialect. This header holds its
// lexical layer, on which every grammar rule stands: the token types, the
// constant tables (keywords, data-type names, standard functions, display
// texts of tokens), the scanner `ReadToken`, the bookkeeping of positions
// (row, column, current line) and the two exceptions through which every
// syntax error leaves the parser.
//
// The scanner reads UTF-16 text one token ahead: the current token is in
// `LastTokenType`, `LastTokenString` and `LastTokenPos`, and `ReadToken`
// replaces it by the next one. Nothing is converted here; a number token keeps
// its text and the grammar turns it into a value. Positions are 1-based
// character positions (UTF-16 units); rows count line feeds only.
//
// Errors leave as `ESqlParser` (or its subclass `EZelSqlUnexpectedToken`)
// carrying the row, column and line text of the current token. After an error
// the parser object is of no further use: its user discards it.
//
// The tables are constant data, so the scanner needs no start-up step; the
// messages of the errors come from the engine's message table, which the
// engine's start-up fills.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/OsString.h"

class TZelCatalog;
class TZelExpression;
class TZelTerm;
class TZelFactor;
class TZelFunction;
class TZelSearchCondition;
class TZelBooleanTerm;
class TZelBooleanFactor;
class TZelSqlColumnDefinition;
class TZelDataFunc;
enum TZelComparisonOperator : uint8_t;
class TZelSqlCommand;
class TZelSqlQuery;
class TZelSqlTableExpression;
class TZelSqlTableTerm;
class TZelSqlSetOperationPart;
class TZelSqlTablePrimitive;
class TZelSqlSelectExpression;
class TZelSqlSelectElement;
class TZelSqlTableReference;
class TZelSqlSortSpecification;
class TZelSqlInsertCommand;
class TZelSqlTableSchemaCommand;
class TZelSqlCheckConstraint;
class TZelCandidateKeyDef;
class TZelForeignKeyDef;
struct TSqlTableOptions;

enum TSqlTokenType : uint8_t {
  sqltAction, sqltAdd, sqltAll, sqltAlter, sqltAnd, sqltAny, sqltAs, sqltAsc, sqltAsterisk,
  sqltAt, sqltBetween, sqltBoth, sqltBy, sqltCascade, sqltCase, sqltCheck, sqltCollate,
  sqltColumn, sqltComma, sqltConstraint, sqltContains, sqltContaining, sqltCorresponding,
  sqltCreate, sqltCross, sqltDat, sqltDataType, sqltDefault, sqltDelete, sqltDesc,
  sqltDictionary, sqltDistinct, sqltDiv, sqltDivisor, sqltDot, sqltDrop, sqltElse,
  sqltEncryption, sqltEnd, sqltEndOfStatement, sqltEqual, sqltEqualOrGreater, sqltEqualOrLess,
  sqltEscape, sqltExcept, sqltExclamationMark, sqltExists, sqltFalse, sqltFor, sqltForeign,
  sqltFrom, sqltFull, sqltFulltextIndex, sqltGroup, sqltGreater, sqltHas, sqltHaving,
  sqltIdentifier, sqltIn, sqltIndex, sqltInner, sqltInsert, sqltIntersect, sqltInto, sqltIs,
  sqltJoin, sqltKey, sqltLeading, sqltLeftParenthesis, sqltLeft, sqltLess, sqltLevel, sqltLike,
  sqltMinus, sqltMod, sqltModify, sqltNo, sqltNot, sqltNotEqual, sqltNull, sqltNumber, sqltOn,
  sqltOr, sqltOrder, sqltOuter, sqltParameter, sqltPassword, sqltPipe, sqltPlus, sqltPrecision,
  sqltPrimary, sqltReference, sqltReferences, sqltRename, sqltRight, sqltRightParenthesis,
  sqltSelect, sqltSemicolon, sqltSet, sqltSome, sqltString, sqltTable, sqltThen, sqltTo,
  sqltTop, sqltTrailing, sqltTrue, sqltUnion, sqltUnique, sqltUpdate, sqltValues, sqltWhen,
  sqltWhere
};
inline constexpr int kSqlTokenTypeCount = sqltWhere + 1;

// The data types a column definition or a CAST names.
enum TZelSqlType : uint8_t {
  sqlNone, sqlInteger, sqlSmallInt, sqlByte, sqlDouble, sqlChar, sqlVarChar, sqlTime, sqlDate,
  sqlTimeStamp, sqlBoolean, sqlAutoInc, sqlLongVarChar, sqlLongVarBinary, sqlWChar, sqlVarWChar,
  sqlLongVarWChar, sqlBigInt, sqlLink, sqlRelation, sqlEnum, sqlGuid
};
inline constexpr int kZelSqlTypeCount = sqlGuid + 1;

// The standard functions and the variants some of them are parsed into.
enum TFunctionId : uint8_t {
  sftNone, sftMax, sftMin, sftMaxN, sftMinN, sftFirst, sftLast, sftAvg, sftSum, sftCeiling,
  sftCount, sftPick, sftUpper, sftLower, sftExtract, sftExtractYear, sftExtractMonth,
  sftExtractDay, sftExtractWeekDay, sftExtractWeekDayName, sftExtractHour,
  sftExtractMillisecond, sftExtractMinute, sftExtractSecond, sftExtractWeek, sftFloor,
  sftFullTextRank, sftLog, sftSubString, sftTrim, sftTrimBoth, sftTrimLeading, sftTrimTrailing,
  sftCast, sftRealVal, sftChr, sftLen, sftAbs, sftExp, sftFrac, sftInt, sftRound, sftSqrt,
  sftRandom, sftLikeLower, sftLikeUpper, sftChar_Length, sftExchange, sftFillStr, sftStr,
  sftDigitStr, sftNTimes, sftCurrent_Date, sftCurrent_Time, sftCurrent_Timestamp,
  sftCurrentRecordId
};
inline constexpr int kFunctionIdCount = sftCurrentRecordId + 1;

// One entry of the standard-function table. Functions with their own syntax
// (CAST, EXTRACT, SUBSTRING, TRIM, CURRENTRECORDID) ignore the counts; a
// maximum of 0 means the name is written without an argument list.
struct TSqlFunctionDef {
  std::u16string_view Name;
  TFunctionId Id;
  int16_t MinArgs;
  int16_t MaxArgs;
};

namespace zel {

// A character position in a source text. The scanner works on the 0-based
// offset; everything the parser shows outside (its fields, error rows and
// columns) counts from 1, and the conversion between the two lives only here.
struct TextPos {
  size_t Offset = 0;

  static constexpr TextPos FromNumber(int32_t Number) {
    return TextPos{Number > 0 ? size_t(Number) - 1 : 0};
  }
  constexpr int32_t Number() const { return int32_t(Offset + 1); }
  bool operator==(const TextPos&) const = default;
};

}  // namespace zel

// Everything the scanner needs to go back to a token read earlier: a caller
// that tries a rule and may have to retry it keeps one of these. The count of
// "?" parameters belongs to it, so a "?" read again after going back gets the
// same parameter name as the first time.
struct TSqlScanState {
  zel::TextPos StatementPos;
  TSqlTokenType LastTokenType = sqltEndOfStatement;
  String LastTokenString;
  zel::TextPos LastTokenPos;
  int32_t ParameterCount = 0;
};

// Every syntax error of the parser. `Desc` is the message argument.
class ESqlParser : public EZelCompilerError {
 public:
  ESqlParser(int16_t ACode, const String& ADesc, const String& ALine, int32_t ARow,
             int32_t AColumn);
  // A message of several arguments; ADesc is kept as `Desc`.
  ESqlParser(int16_t ACode, const std::vector<os::FormatArg>& Args, String ADesc,
             const String& ALine, int32_t ARow, int32_t AColumn);

  const String& Desc() const { return FDesc; }

 private:
  String FDesc;
};

// Error 56: a token was required and another one was found. `Desc` is empty.
class EZelSqlUnexpectedToken : public ESqlParser {
 public:
  EZelSqlUnexpectedToken(const String& AExpected, const String& AFound, const String& ALine,
                         int32_t ARow, int32_t AColumn);

  const String& TokenFound() const { return FTokenFound; }

 private:
  String FTokenFound;
};

class TSqlParser {
 public:
  // The unit name every parser error carries.
  static constexpr std::u16string_view kErrorUnitName = u"SQL command";

  TSqlParser() = default;
  TSqlParser(const TSqlParser&) = delete;
  TSqlParser& operator=(const TSqlParser&) = delete;

  // The text to scan. Setting it starts scanning afresh at its first
  // character, with no "?" parameter counted yet.
  const String& StatementText() const { return FStatementText; }
  void SetStatementText(String AText);

  // ODBC mode: "?" is a positional parameter and ":" is not allowed.
  bool IsOdbcCompatible() const { return FIsOdbcCompatible; }
  void SetIsOdbcCompatible(bool AValue) { FIsOdbcCompatible = AValue; }

  // Numbers may use the decimal separator of the process's format settings,
  // as it stands when this is switched on.
  bool AllowLocalFormats() const { return FAllowLocalFormats; }
  void SetAllowLocalFormats(bool AValue);
  char16_t LocalDecimalSeparator() const { return FDecimalSeparator; }

  // Never filled: errors leave as exceptions.
  const String& ErrorMessage() const { return FErrorMessage; }

  // The catalog the parsed commands are made for; the parser does not own it.
  // The scanner works without one.
  TZelCatalog* Catalog() const { return FCatalog; }

  // The current token.
  TSqlTokenType LastTokenType() const { return FLastTokenType; }
  const String& LastTokenString() const { return FLastTokenString; }
  int32_t LastTokenPos() const { return FLastTokenPos.Number(); }
  // Position of the next character to scan.
  int32_t StatementPos() const { return FStatementPos.Number(); }
  // "?" parameters met so far.
  int32_t ParameterCount() const { return FParameterCount; }

  // Row and column of the current token (1 plus the line feeds before it; 1
  // plus the characters between the last of them and the token), and the
  // text of its line up to the next carriage return or line feed.
  int32_t LastTokenRow() const;
  int32_t LastTokenColumn() const;
  String CurrentStatementLine() const;

  // Scans the next token. Raises ESqlParser 45 for a character that starts no
  // token and EZelSqlUnexpectedToken 56 for a quoted text without its end.
  void ReadToken();

  // One level of look-ahead: a second save overwrites the first.
  void SavePosition() { FSaved = ScanState(); }
  void RestorePosition() { SetScanState(FSaved); }
  // A copy of its own for a caller whose attempts nest.
  TSqlScanState ScanState() const;
  void SetScanState(const TSqlScanState& AState);

  // "Expected" (56) for AType unless the current token has it.
  void CheckToken(TSqlTokenType AType);
  // CheckToken, then ReadToken.
  void SkipToken(TSqlTokenType AType);
  // The current token must be a name: an identifier, a quoted name or a string.
  void CheckName();

  // 56 with the display text of AType expected and the current token found.
  [[noreturn]] void RaiseExpected(TSqlTokenType AType) const;
  // 25 with the current token's text.
  [[noreturn]] void RaiseSyntaxError() const;
  // 50 with AText.
  [[noreturn]] void RaiseUnknownIdentifier(const String& AText) const;
  // ESqlParser with any engine code and its one argument, at the current token.
  [[noreturn]] void RaiseError(int16_t ACode, const String& AArg) const;

  // ---- expressions and conditions ----
  //
  // Every rule starts at the current token and leaves the first token after
  // what it read as the current one. The caller owns what a rule returns; a
  // rule that fails frees what it built. Errors leave as ESqlParser (or
  // EZelSqlUnexpectedToken); CURRENTRECORDID with anything but a table name
  // raises EParserError, a size in a data type that is no integer
  // EConvertError.

  // Nested rule levels a text may open at one time (parentheses, chains,
  // CASE, function arguments). Beyond it: ESqlParser 60 at the current
  // token. Trees within it survive every recursive operation on a 1 MiB
  // stack.
  static constexpr int kMaxNestingLevels = 500;

  // Keeps the catalog, starts at the first character and reads the first
  // token.
  void InitParsing(TZelCatalog* ACatalog);
  std::unique_ptr<TZelExpression> ParseExpression();
  // "<end of statement>" expected unless the text has ended.
  void ParseEnd();
  // InitParsing, then one search condition; the end of the text is not
  // required.
  std::unique_ptr<TZelSearchCondition> ParseCondition(TZelCatalog* ACatalog);
  // One factor from the first character on; the catalog stays as it is.
  std::unique_ptr<TZelFactor> ParseParameter();
  // The column data-type rule: a type name and what may follow it (size,
  // precision, collation, linked table, value names, NOT NULL or UNIQUE).
  std::unique_ptr<TZelSqlColumnDefinition> ParseDataType(const String& AColumnName);

  // Table look-ups. Names compare without regard to ASCII case; the first
  // entry that matches answers.
  static TZelSqlType FindSqlType(std::u16string_view AName);
  static TFunctionId FindFunctionId(std::u16string_view AName);
  // Position of AId in the function table, -1 when it has no entry.
  static int FindFunction(TFunctionId AId);
  static std::span<const TSqlFunctionDef> FunctionTable();
  // The first data-type name of ASqlType; empty for sqlNone.
  static String GetSqlTypeName(TZelSqlType ASqlType);
  // The engine column type code of ASqlType (-1 for sqlNone).
  static int16_t GetZelType(TZelSqlType ASqlType);
  // The text that names a token type in "expected" messages.
  static String GetTokenText(TSqlTokenType AType);
  // The SQL text of a comparison operator, from the token texts: "IS NULL",
  // "IS NOT NULL", "=", "!=", "<", "<=", ">", ">=", "BETWEEN", "LIKE", "HAS",
  // "CONTAINS", and "FULL" for the full-text rank; empty for any other.
  static String FindComparisonString(TZelComparisonOperator AOperator);

  // ---- statements ----
  //
  // A text of statements separated by ";" (a last ";" may end it): queries,
  // INSERT, UPDATE, DELETE, and the schema statements (CREATE TABLE, ALTER
  // TABLE, CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX, UPDATE INDEX, DROP).
  // The rules share the expression rules' nesting limit, and subqueries and
  // parenthesised table expressions count as levels; lists of columns,
  // values, elements and alterations are read in loops. The caller sets
  // StatementText and IsOdbcCompatible first.
  //
  // A password written in a statement never shows in an error: the line an
  // error carries has it blanked out.

  // Keeps the catalog, starts at the first character and parses one
  // statement.
  std::unique_ptr<TZelSqlCommand> ParseFirstStatement(TZelCatalog* ACatalog);
  // None at the end of the text, else the next statement.
  std::unique_ptr<TZelSqlCommand> ParseNextStatement(TZelCatalog* ACatalog);

 private:
  class NestingLevel;
  class StatementLevel;

  // The statement rules (ZelSqlParserStatements.cpp).
  std::unique_ptr<TZelSqlCommand> ParseStatement();
  std::unique_ptr<TZelSqlQuery> ParseQuery();
  std::unique_ptr<TZelSqlTableExpression> ParseTableExpression();
  std::unique_ptr<TZelSqlTableTerm> ParseTableTerm();
  std::vector<String> ParseCorrespondingList();
  // ALL and CORRESPONDING [BY (columns)] after a set operator.
  void ParseSetQuantifiers(TZelSqlSetOperationPart& APart);
  std::unique_ptr<TZelSqlTablePrimitive> ParseTablePrimitive();
  std::unique_ptr<TZelSqlSelectExpression> ParseSelectExpression();
  std::unique_ptr<TZelSqlSelectElement> ParseSelectElement();
  String ParseLabel();
  // AWithJoins false: the reference alone, for the right side of a cross
  // join, after which the chain goes on to the left.
  std::unique_ptr<TZelSqlTableReference> ParseTableReference(bool AWithJoins = true);
  std::unique_ptr<TZelSqlTableReference> ParseJoin(std::unique_ptr<TZelSqlTableReference> ALeft);
  std::unique_ptr<TZelSqlSortSpecification> ParseSortSpecification();
  // The predicates over subqueries and the full-text predicate.
  std::unique_ptr<TZelBooleanFactor> ParseExists(bool AIsNot);
  std::unique_ptr<TZelBooleanFactor> ParseFulltextPredicate(bool AIsNot);
  // ALL, ANY or SOME, or IN's SELECT, is the current token.
  std::unique_ptr<TZelBooleanFactor> ParseSubQueryComparison(TZelComparisonOperator AOperator,
                                                             std::unique_ptr<TZelExpression> ALeft, bool AIsNot);
  // "(" query ")" as a shared subquery.
  std::shared_ptr<TZelSqlQuery> ParseSubQuery();
  // The writing statements (ZelSqlParserWrite.cpp).
  std::unique_ptr<TZelSqlCommand> ParseInsert();
  void ParseValueList(TZelSqlInsertCommand& ACommand);
  std::unique_ptr<TZelSqlCommand> ParseUpdate();
  std::unique_ptr<TZelSqlCommand> ParseDelete();
  // An expression that must be a plain column name.
  std::unique_ptr<TZelExpression> ParseColumnReference();
  // A table name (identifier, quoted name or string), read.
  String ParseTableName();
  // The schema statements (ZelSqlParserDdl.cpp).
  std::unique_ptr<TZelSqlCommand> ParseCreateTable();
  void ParseTableOptions(TSqlTableOptions& AOptions);
  std::unique_ptr<TZelSqlColumnDefinition> ParseColumnDefinition();
  // A CHECK, FOREIGN KEY, PRIMARY KEY or UNIQUE constraint added to the
  // command; false when the token starts none.
  bool ParseTableConstraint(TZelSqlTableSchemaCommand& ACommand, const String& AName);
  std::unique_ptr<TZelForeignKeyDef> ParseForeignKey(const String& AName);
  std::unique_ptr<TZelCandidateKeyDef> ParseCandidateKey(const String& AName);
  std::unique_ptr<TZelSqlCheckConstraint> ParseCheckConstraint(const String& AName);
  // "(" name { "," name } ")" of identifiers or quoted names, joined by ",".
  std::vector<String> ParseNameList();
  std::unique_ptr<TZelSqlCommand> ParseAlterTable();
  // index-name ON table-name "(": the two names, read.
  void ParseIndexHead(String& AIndexName, String& ATableName);
  std::unique_ptr<TZelSqlCommand> ParseCreateIndex(bool AUnique);
  std::unique_ptr<TZelSqlCommand> ParseCreateFulltextIndex();
  std::unique_ptr<TZelSqlCommand> ParseUpdateIndex();
  std::unique_ptr<TZelSqlCommand> ParseDrop();
  // The statement text with the token after each PASSWORD blanked out.
  String WithoutPasswords(size_t AFrom, size_t ATo) const;
  // One comma before the first item of a list is skipped.
  void SkipLeadingComma();
  // "<identifier>" expected unless the current token is a name.
  void RequireName();

  // The rules of the expression grammar (ZelSqlParserExpressions.cpp).
  std::unique_ptr<TZelSearchCondition> ParseSearchCondition();
  std::unique_ptr<TZelBooleanTerm> ParseBooleanTerm();
  std::unique_ptr<TZelBooleanFactor> ParseBooleanFactor();
  std::unique_ptr<TZelBooleanFactor> ParsePredicate(bool AIsNot);
  std::unique_ptr<TZelExpression> ParseExpressionChain();
  std::unique_ptr<TZelTerm> ParseTerm();
  std::unique_ptr<TZelFactor> ParseFactor();
  std::unique_ptr<TZelFactor> ParseCase(int ASign);
  std::unique_ptr<TZelFactor> ParseSimpleFactor(int ASign);
  std::unique_ptr<TZelFactor> ParseStringLiteral();
  std::unique_ptr<TZelFactor> ParseNumberLiteral();
  String ParseColumnName();
  std::unique_ptr<TZelFunction> ParseStdFunction();
  std::unique_ptr<TZelFunction> ParseDataFunc(const TZelDataFunc* ADataFunc);
  // Starts a rule over from the beginning of the text.
  void ResetRules();

  // The keyword spelled by AUpper (ASCII capitals); false when it is none.
  static bool FindKeyword(std::u16string_view AUpper, TSqlTokenType& AType);
  void SetToken(TSqlTokenType AType, size_t AStart, size_t AEnd);
  void ReadNumber(size_t AStart);
  void ReadName(size_t AStart);
  void ReadParameter(size_t AStart);
  // The text between AQuote at AStart and its closing character.
  void ReadQuotedText(size_t AStart, char16_t AQuote);
  // 45 naming the character (or surrogate pair) at AOffset.
  [[noreturn]] void RaiseCharNotAllowed(size_t AOffset) const;
  // Offset of the first character of the current token's line.
  size_t LineStart() const;

  TZelCatalog* FCatalog = nullptr;
  bool FIsOdbcCompatible = false;
  bool FAllowLocalFormats = false;
  char16_t FDecimalSeparator = u'.';
  String FStatementText;
  int32_t FParameterCount = 0;
  zel::TextPos FStatementPos;
  String FLastTokenString;
  zel::TextPos FLastTokenPos;
  TSqlTokenType FLastTokenType = sqltEndOfStatement;
  TSqlScanState FSaved;
  String FErrorMessage;
  // Off for the scanner that looks for passwords: its own errors carry
  // their line as it is.
  bool FMaskPasswords = true;
  // Rule levels open now (see kMaxNestingLevels).
  int FNestingLevel = 0;
  // Offsets of the "(" tokens where reading a parenthesised search condition
  // has failed once: reading there again would fail again, so the boolean
  // factor goes straight to its predicate. This keeps nested fallbacks from
  // re-reading their text at every level.
  std::unordered_set<size_t> FFailedConditions;
};

namespace zel::sql {
// The platform's integer conversion of a size or level: EConvertError for
// anything but a whole number in 32 bits.
int32_t StrToInt(const String& AText);
[[noreturn]] void RaiseNotAnInteger(const String& AText);
// Whether an SQL text, read alone, gives an expression (a condition) that
// prints the same text: stored texts are read again whenever their table
// opens.
bool ExpressionReadsBack(const String& AText);
bool ConditionReadsBack(const String& AText);
}  // namespace zel::sql
