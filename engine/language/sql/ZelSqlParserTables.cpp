// The constant tables of the SQL parser and their look-ups: keywords, data
// types, standard functions and the display texts of token types.
//
// The tables are searched in the order written here and the first match
// answers. Where a look-up goes faster than a scan (keywords), the faster form
// is built from the table at compile time and gives the same answers.
#include <algorithm>

#include "engine/language/sql/ZelSqlParser.h"

namespace {

// One spelling and the token it reads as. Several spellings may share a type, as ASC and ASCENDING
// both give sqltAsc.
struct Keyword {
  std::u16string_view Text;
  TSqlTokenType Type;
};

// NUMERIC reads as NULL; ASCENDING and DESCENDING as ASC and DESC.
constexpr std::array<Keyword, 92> kKeywords = {{
    {u"ACTION", sqltAction},
    {u"ADD", sqltAdd},
    {u"ALL", sqltAll},
    {u"ALTER", sqltAlter},
    {u"AND", sqltAnd},
    {u"ANY", sqltAny},
    {u"AS", sqltAs},
    {u"ASC", sqltAsc},
    {u"ASCENDING", sqltAsc},
    {u"AT", sqltAt},
    {u"BETWEEN", sqltBetween},
    {u"BOTH", sqltBoth},
    {u"BY", sqltBy},
    {u"CASCADE", sqltCascade},
    {u"CASE", sqltCase},
    {u"CHECK", sqltCheck},
    {u"COLLATE", sqltCollate},
    {u"COLUMN", sqltColumn},
    {u"CONSTRAINT", sqltConstraint},
    {u"CONTAINING", sqltContaining},
    {u"CONTAINS", sqltContains},
    {u"CORRESPONDING", sqltCorresponding},
    {u"CREATE", sqltCreate},
    {u"CROSS", sqltCross},
    {u"DAT", sqltDat},
    {u"DEFAULT", sqltDefault},
    {u"DELETE", sqltDelete},
    {u"DESC", sqltDesc},
    {u"DESCENDING", sqltDesc},
    {u"DICTIONARY", sqltDictionary},
    {u"DIV", sqltDiv},
    {u"DISTINCT", sqltDistinct},
    {u"DROP", sqltDrop},
    {u"ENCRYPTION", sqltEncryption},
    {u"ELSE", sqltElse},
    {u"END", sqltEnd},
    {u"ESCAPE", sqltEscape},
    {u"EXCEPT", sqltExcept},
    {u"EXISTS", sqltExists},
    {u"FALSE", sqltFalse},
    {u"FOR", sqltFor},
    {u"FOREIGN", sqltForeign},
    {u"FROM", sqltFrom},
    {u"FULL", sqltFull},
    {u"FULLTEXTINDEX", sqltFulltextIndex},
    {u"GROUP", sqltGroup},
    {u"HAS", sqltHas},
    {u"HAVING", sqltHaving},
    {u"IN", sqltIn},
    {u"INDEX", sqltIndex},
    {u"INNER", sqltInner},
    {u"INSERT", sqltInsert},
    {u"INTERSECT", sqltIntersect},
    {u"INTO", sqltInto},
    {u"IS", sqltIs},
    {u"JOIN", sqltJoin},
    {u"KEY", sqltKey},
    {u"LEADING", sqltLeading},
    {u"LEFT", sqltLeft},
    {u"LEVEL", sqltLevel},
    {u"LIKE", sqltLike},
    {u"MOD", sqltMod},
    {u"MODIFY", sqltModify},
    {u"NO", sqltNo},
    {u"NOT", sqltNot},
    {u"NULL", sqltNull},
    {u"NUMERIC", sqltNull},
    {u"ON", sqltOn},
    {u"OR", sqltOr},
    {u"ORDER", sqltOrder},
    {u"OUTER", sqltOuter},
    {u"PASSWORD", sqltPassword},
    {u"PRECISION", sqltPrecision},
    {u"PRIMARY", sqltPrimary},
    {u"REFERENCES", sqltReferences},
    {u"RENAME", sqltRename},
    {u"RIGHT", sqltRight},
    {u"SELECT", sqltSelect},
    {u"SET", sqltSet},
    {u"SOME", sqltSome},
    {u"TABLE", sqltTable},
    {u"THEN", sqltThen},
    {u"TO", sqltTo},
    {u"TOP", sqltTop},
    {u"TRAILING", sqltTrailing},
    {u"TRUE", sqltTrue},
    {u"UNION", sqltUnion},
    {u"UNIQUE", sqltUnique},
    {u"UPDATE", sqltUpdate},
    {u"VALUES", sqltValues},
    {u"WHEN", sqltWhen},
    {u"WHERE", sqltWhere},
}};

// The keywords in text order for a binary search. Every keyword is spelled
// once, so the first-match rule of the table cannot differ from this.
constexpr std::array<Keyword, kKeywords.size()> kSortedKeywords = [] {
  // Sorting a copy in a constant expression needs std::sort to be constexpr (C++20), so this table
  // costs nothing at run time.
  auto sorted = kKeywords;
  std::sort(sorted.begin(), sorted.end(),
            [](const Keyword& a, const Keyword& b) { return a.Text < b.Text; });
  return sorted;
}();
// After sorting, equal spellings lie next to each other, so comparing neighbours finds every
// duplicate.
static_assert(std::adjacent_find(kSortedKeywords.begin(), kSortedKeywords.end(),
                                 [](const Keyword& a, const Keyword& b) {
                                   return a.Text == b.Text;
                                 }) == kSortedKeywords.end(),
              "a keyword spelled twice would make the binary search differ from the table");

// Several names may share a type: DECIMAL, DOUBLE, FLOAT and REAL all give sqlDouble. The
// name-to-type mapping therefore cannot be run backwards one to one.
struct SqlTypeName {
  std::u16string_view Name;
  TZelSqlType Type;
};

// The first name of a type is the one GetSqlTypeName answers.
constexpr std::array<SqlTypeName, 24> kSqlTypeNames = {{
    {u"AUTOINC", sqlAutoInc},
    {u"BIGINT", sqlBigInt},
    {u"BOOLEAN", sqlBoolean},
    {u"BYTE", sqlByte},
    {u"CHAR", sqlChar},
    {u"DATE", sqlDate},
    {u"DECIMAL", sqlDouble},
    {u"DOUBLE", sqlDouble},
    {u"ENUM", sqlEnum},
    {u"FLOAT", sqlDouble},
    {u"GUID", sqlGuid},
    {u"INTEGER", sqlInteger},
    {u"LINK", sqlLink},
    {u"LONGVARBINARY", sqlLongVarBinary},
    {u"LONGVARCHAR", sqlLongVarChar},
    {u"LONGVARWCHAR", sqlLongVarWChar},
    {u"REAL", sqlDouble},
    {u"RELATION", sqlRelation},
    {u"SMALLINT", sqlSmallInt},
    {u"TIME", sqlTime},
    {u"TIMESTAMP", sqlTimeStamp},
    {u"VARCHAR", sqlVarChar},
    {u"VARWCHAR", sqlVarWChar},
    {u"WCHAR", sqlWChar},
}};

// Engine column type codes, indexed by TZelSqlType.
constexpr std::array<int16_t, kZelSqlTypeCount> kZelTypeCodes = {
    -1,  // sqlNone
    16,  // sqlInteger
    2,   // sqlSmallInt
    4,   // sqlByte
    3,   // sqlDouble
    1,   // sqlChar
    1,   // sqlVarChar
    13,  // sqlTime
    6,   // sqlDate
    17,  // sqlTimeStamp
    5,   // sqlBoolean
    9,   // sqlAutoInc
    7,   // sqlLongVarChar
    11,  // sqlLongVarBinary
    18,  // sqlWChar
    18,  // sqlVarWChar
    19,  // sqlLongVarWChar
    20,  // sqlBigInt
    10,  // sqlLink
    12,  // sqlRelation
    8,   // sqlEnum
    21,  // sqlGuid
};

// Some ids have two names: LEN and LENGTH, CURRENT_TIME and NOW, CURRENT_DATE and TODAY.
// FindFunction answers the first row of an id, so for sftCurrent_Time it gives the CURRENT_TIME
// row, not the NOW row.
constexpr std::array<TSqlFunctionDef, 41> kFunctions = {{
    {u"ABS", sftAbs, 1, 1},
    {u"AVG", sftAvg, 1, 1},
    {u"CAST", sftCast, 1, 1},
    {u"CEILING", sftCeiling, 1, 1},
    {u"CHAR_LENGTH", sftChar_Length, 1, 1},
    {u"CHR", sftChr, 1, 1},
    {u"COUNT", sftCount, 1, 1},
    {u"CURRENT_DATE", sftCurrent_Date, 0, 0},
    {u"CURRENT_TIME", sftCurrent_Time, 0, 0},
    {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
    {u"CURRENTRECORDID", sftCurrentRecordId, 1, 0},
    {u"DIGITSTR", sftDigitStr, 1, 1},
    {u"EXCHANGE", sftExchange, 3, 3},
    {u"EXP", sftExp, 1, 1},
    {u"EXTRACT", sftExtract, 1, 1},
    {u"FILLSTR", sftFillStr, 3, 3},
    {u"FIRST", sftFirst, 1, 1},
    {u"FLOOR", sftFloor, 1, 1},
    {u"FRAC", sftFrac, 1, 1},
    {u"INT", sftInt, 1, 1},
    {u"LAST", sftLast, 1, 1},
    {u"LEN", sftLen, 1, 1},
    {u"LENGTH", sftLen, 1, 1},
    {u"LOG", sftLog, 1, 1},
    {u"LOWER", sftLower, 1, 1},
    {u"LTRIM", sftTrimLeading, 1, 2},
    {u"MAX", sftMax, 1, 1},
    {u"MIN", sftMin, 1, 1},
    {u"NOW", sftCurrent_Time, 0, 0},
    {u"NTIMES", sftNTimes, 2, 2},
    {u"RANDOM", sftRandom, 1, 1},
    {u"REALVAL", sftRealVal, 1, 1},
    {u"ROUND", sftRound, 2, 2},
    {u"RTRIM", sftTrimTrailing, 1, 1},
    {u"SQRT", sftSqrt, 1, 1},
    {u"STR", sftStr, 1, 6},
    {u"SUM", sftSum, 1, 1},
    {u"SUBSTRING", sftSubString, 1, 2},
    {u"TODAY", sftCurrent_Date, 0, 0},
    {u"TRIM", sftTrim, 1, 1},
    {u"UPPER", sftUpper, 1, 1},
}};

// A token type with a fixed display text, used by the tables that override keyword texts.
struct TokenText {
  TSqlTokenType Type;
  std::u16string_view Text;
};

// Texts for token types whose spelling varies with the input, shown in angle brackets instead of a
// spelling.
constexpr std::array<TokenText, 6> kBracketedNames = {{
    {sqltDataType, u"<data type>"},
    {sqltEndOfStatement, u"<end of statement>"},
    {sqltIdentifier, u"<identifier>"},
    {sqltReference, u"<name of table, index, column etc.>"},
    {sqltString, u"<string>"},
    {sqltNumber, u"<number>"},
}};

// sqltMod is both the keyword MOD and the symbol "%". Symbols are written last, so
// GetTokenText(sqltMod) gives "%".
constexpr std::array<TokenText, 19> kSymbols = {{
    {sqltLeftParenthesis, u"("}, {sqltRightParenthesis, u")"}, {sqltComma, u","},
    {sqltSemicolon, u";"},       {sqltAsterisk, u"*"},         {sqltDot, u"."},
    {sqltEqual, u"="},           {sqltNotEqual, u"!="},        {sqltPlus, u"+"},
    {sqltMinus, u"-"},           {sqltDivisor, u"/"},          {sqltMod, u"%"},
    {sqltExclamationMark, u"!"}, {sqltGreater, u">"},          {sqltEqualOrGreater, u">="},
    {sqltLess, u"<"},            {sqltEqualOrLess, u"<="},     {sqltPipe, u"|"},
    {sqltParameter, u":"},
}};

// The display text of every token type: the first keyword of the type, then
// a bracketed name, then a symbol, a later table overriding an earlier one.
constexpr std::array<std::u16string_view, kSqlTokenTypeCount> kTokenTexts = [] {
  // Value-initialised, so a type named in none of the tables keeps an empty view, and GetTokenText
  // then returns an empty String.
  std::array<std::u16string_view, kSqlTokenTypeCount> texts{};
  // Walking backwards lets an earlier keyword overwrite a later one of the same type. So sqltAsc
  // ends as "ASC", not "ASCENDING", and sqltNull ends as "NULL", not "NUMERIC".
  for (auto it = kKeywords.rbegin(); it != kKeywords.rend(); ++it) texts[it->Type] = it->Text;
  for (const auto& entry : kBracketedNames) texts[entry.Type] = entry.Text;
  for (const auto& entry : kSymbols) texts[entry.Type] = entry.Text;
  return texts;
}();

// Subtracting 32 maps 'a'..'z' onto 'A'..'Z'. Every other code unit, including non-ASCII letters,
// is left as it is and must match exactly.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Strings of different lengths are rejected before any character is compared. Because of
// UpperAscii, "varchar" matches "VARCHAR", but case is only ignored for ASCII letters.
bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

// The comparison is exact, so the caller must pass the text already in upper case: "select" is not
// found. On a miss AType is left untouched and false is returned.
bool TSqlParser::FindKeyword(std::u16string_view AUpper, TSqlTokenType& AType) {
  // lower_bound yields the first keyword not below the text. It is a match only if it is equal,
  // which the next line checks.
  auto it = std::lower_bound(kSortedKeywords.begin(), kSortedKeywords.end(), AUpper,
                             [](const Keyword& k, std::u16string_view t) { return k.Text < t; });
  if (it == kSortedKeywords.end() || it->Text != AUpper) return false;
  AType = it->Type;
  return true;
}

// A linear scan in table order, ignoring case. "float" gives sqlDouble, and an unknown name gives
// sqlNone.
TZelSqlType TSqlParser::FindSqlType(std::u16string_view AName) {
  for (const auto& entry : kSqlTypeNames)
    if (SameTextAscii(entry.Name, AName)) return entry.Type;
  return sqlNone;
}

// Same scan over the function names. For "length" it gives sftLen, and an unknown name gives
// sftNone.
TFunctionId TSqlParser::FindFunctionId(std::u16string_view AName) {
  for (const auto& entry : kFunctions)
    if (SameTextAscii(entry.Name, AName)) return entry.Id;
  return sftNone;
}

// Returns the row index into FunctionTable() of the first row carrying AId, or -1 when no row has
// it.
int TSqlParser::FindFunction(TFunctionId AId) {
  for (size_t i = 0; i < kFunctions.size(); ++i)
    if (kFunctions[i].Id == AId) return int(i);
  return -1;
}

// The span views a namespace-scope constant, so it stays valid for the whole run of the program.
std::span<const TSqlFunctionDef> TSqlParser::FunctionTable() { return kFunctions; }

// The first row of the type wins, so sqlDouble reads as "DECIMAL". sqlNone, or any type without a
// name, gives an empty String.
String TSqlParser::GetSqlTypeName(TZelSqlType ASqlType) {
  for (const auto& entry : kSqlTypeNames)
    if (entry.Type == ASqlType) return String(entry.Name);
  return String();
}

// kZelTypeCodes is indexed directly by the enum value; some codes are shared, as sqlChar and
// sqlVarChar both give 1. A value past the table's end answers -1, the same as sqlNone.
int16_t TSqlParser::GetZelType(TZelSqlType ASqlType) {
  return ASqlType < kZelTypeCodes.size() ? kZelTypeCodes[ASqlType] : int16_t(-1);
}

// A type beyond the table answers an empty String instead of indexing out of range.
String TSqlParser::GetTokenText(TSqlTokenType AType) {
  return AType < kTokenTexts.size() ? String(kTokenTexts[AType]) : String();
}
