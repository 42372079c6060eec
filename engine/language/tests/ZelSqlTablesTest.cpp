// The parser's constant tables: keywords as the scanner meets them, data-type
// and function names with their first-match answers, and the display text of
// every token type.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/tests/SqlScanSupport.h"

namespace {

// The spellings a name is tried in: as listed, lower case and mixed case.
std::vector<String> Spellings(std::u16string_view name) {
  // Each spelling keeps the length of the name. Only the ASCII letters A to Z change; any other
  // character is copied as it is.
  String lower(name), mixed(name);
  for (size_t i = 0; i < lower.size(); ++i) {
    // Adding 32 maps 'A'..'Z' onto 'a'..'z'. A name such as "CHAR_LENGTH" keeps its underscore in
    // all three spellings.
    if (lower[i] >= u'A' && lower[i] <= u'Z') lower[i] = char16_t(lower[i] + 32);
    // Every odd position takes the lower-case letter. "SELECT" becomes "SeLeCt", so the mixed
    // spelling begins upper case. A one-letter name gives the same text as listed.
    if (i % 2 == 1) mixed[i] = lower[i];
  }
  // The listed spelling comes first. For an all-lower name such as "date", all three spellings are
  // equal.
  return {String(name), lower, mixed};
}

// Checks the scanner's keyword recognition. Each keyword must come out as one token of its type,
// whatever its case, and a near miss must come out as an identifier.
TEST(SqlTables, EveryKeywordInAnyCase) {
  // One keyword spelling and the token type the scanner must give it. ASCENDING and DESCENDING
  // share the types of ASC and DESC.
  struct Case {
    const char16_t* Text;
    TSqlTokenType Type;
  } keywords[] = {
      {u"ACTION", sqltAction}, {u"ADD", sqltAdd}, {u"ALL", sqltAll},
      {u"ALTER", sqltAlter}, {u"AND", sqltAnd}, {u"ANY", sqltAny},
      {u"AS", sqltAs}, {u"ASC", sqltAsc}, {u"ASCENDING", sqltAsc},
      {u"AT", sqltAt}, {u"BETWEEN", sqltBetween}, {u"BOTH", sqltBoth},
      {u"BY", sqltBy}, {u"CASCADE", sqltCascade}, {u"CASE", sqltCase},
      {u"CHECK", sqltCheck}, {u"COLLATE", sqltCollate}, {u"COLUMN", sqltColumn},
      {u"CONSTRAINT", sqltConstraint}, {u"CONTAINING", sqltContaining}, {u"CONTAINS", sqltContains},
      {u"CORRESPONDING", sqltCorresponding}, {u"CREATE", sqltCreate}, {u"CROSS", sqltCross},
      {u"DAT", sqltDat}, {u"DEFAULT", sqltDefault}, {u"DELETE", sqltDelete},
      {u"DESC", sqltDesc}, {u"DESCENDING", sqltDesc}, {u"DICTIONARY", sqltDictionary},
      {u"DIV", sqltDiv}, {u"DISTINCT", sqltDistinct}, {u"DROP", sqltDrop},
      {u"ENCRYPTION", sqltEncryption}, {u"ELSE", sqltElse}, {u"END", sqltEnd},
      {u"ESCAPE", sqltEscape}, {u"EXCEPT", sqltExcept}, {u"EXISTS", sqltExists},
      {u"FALSE", sqltFalse}, {u"FOR", sqltFor}, {u"FOREIGN", sqltForeign},
      {u"FROM", sqltFrom}, {u"FULL", sqltFull}, {u"FULLTEXTINDEX", sqltFulltextIndex},
      {u"GROUP", sqltGroup}, {u"HAS", sqltHas}, {u"HAVING", sqltHaving},
      {u"IN", sqltIn}, {u"INDEX", sqltIndex}, {u"INNER", sqltInner},
      {u"INSERT", sqltInsert}, {u"INTERSECT", sqltIntersect}, {u"INTO", sqltInto},
      {u"IS", sqltIs}, {u"JOIN", sqltJoin}, {u"KEY", sqltKey},
      {u"LEADING", sqltLeading}, {u"LEFT", sqltLeft}, {u"LEVEL", sqltLevel},
      {u"LIKE", sqltLike}, {u"MOD", sqltMod}, {u"MODIFY", sqltModify},
      {u"NO", sqltNo}, {u"NOT", sqltNot}, {u"NULL", sqltNull},
      {u"NUMERIC", sqltNull}, {u"ON", sqltOn}, {u"OR", sqltOr},
      {u"ORDER", sqltOrder}, {u"OUTER", sqltOuter}, {u"PASSWORD", sqltPassword},
      {u"PRECISION", sqltPrecision}, {u"PRIMARY", sqltPrimary}, {u"REFERENCES", sqltReferences},
      {u"RENAME", sqltRename}, {u"RIGHT", sqltRight}, {u"SELECT", sqltSelect},
      {u"SET", sqltSet}, {u"SOME", sqltSome}, {u"TABLE", sqltTable},
      {u"THEN", sqltThen}, {u"TO", sqltTo}, {u"TOP", sqltTop},
      {u"TRAILING", sqltTrailing}, {u"TRUE", sqltTrue}, {u"UNION", sqltUnion},
      {u"UNIQUE", sqltUnique}, {u"UPDATE", sqltUpdate}, {u"VALUES", sqltValues},
      {u"WHEN", sqltWhen}, {u"WHERE", sqltWhere},
  };
  // The list holds 30 rows of three plus one of two, which makes 92 spellings. Adding or removing
  // a keyword means changing this count too.
  EXPECT_EQ(std::size(keywords), 92u);
  for (const auto& k : keywords) {
    for (const String& spelling : Spellings(k.Text)) {
      // The trace names the spelling that failed, since all three spellings run through the same
      // checks.
      SCOPED_TRACE(sqltest::Show(spelling));
      const auto result = sqltest::ScanText(spelling);
      // The whole text must be one token. A keyword split in two, or followed by an extra token,
      // stops this spelling here.
      ASSERT_EQ(result.Tokens.size(), 1u);
      EXPECT_EQ(result.Tokens[0].Type, k.Type);
      // The token keeps the text as it was written. "SeLeCt" stays "SeLeCt", even though its type
      // is the same as for "SELECT".
      EXPECT_EQ(result.Tokens[0].Text, spelling);
    }
    // One letter more or less and it is a name.
    for (const String& near : {String(k.Text) + u"X", String(k.Text).substr(1)}) {
      // The two near misses are the keyword with "X" appended and the keyword without its first
      // letter. For "SELECT" these are "SELECTX" and "ELECT".
      const auto result = sqltest::ScanText(near);
      // Dropping the first letter can itself give a keyword: "HAS" gives "AS", "FOR" gives "OR"
      // and "DAT" gives "AT". Such a near miss is found in the list and is only checked for being
      // one token.
      const bool isKeyword = std::any_of(std::begin(keywords), std::end(keywords),
                                         [&](const Case& c) { return near == c.Text; });
      ASSERT_EQ(result.Tokens.size(), 1u) << sqltest::Show(near);
      if (!isKeyword) {
        EXPECT_EQ(result.Tokens[0].Type, sqltIdentifier) << sqltest::Show(near);
      }
    }
  }
}

// The scanner treats data-type and function names as plain identifiers. Telling them apart is left
// to the lookups tested below, whatever their case.
TEST(SqlTables, TypeAndFunctionNamesAreNoKeywords) {
  for (const char16_t* name : {u"INTEGER", u"date", u"Count", u"CURRENT_DATE", u"TRIM"}) {
    const auto result = sqltest::ScanText(name);
    ASSERT_EQ(result.Tokens.size(), 1u);
    EXPECT_EQ(result.Tokens[0].Type, sqltIdentifier) << sqltest::Show(name);
  }
}

// Checks both directions of the data-type table: from a name to its type, and from a type to its
// first name and its numeric code.
TEST(SqlTables, DataTypeNames) {
  struct Case {
    const char16_t* Name;
    TZelSqlType Type;
  } names[] = {
      {u"AUTOINC", sqlAutoInc},   {u"BIGINT", sqlBigInt},
      {u"BOOLEAN", sqlBoolean},   {u"BYTE", sqlByte},
      {u"CHAR", sqlChar},         {u"DATE", sqlDate},
      {u"DECIMAL", sqlDouble},    {u"DOUBLE", sqlDouble},
      {u"ENUM", sqlEnum},         {u"FLOAT", sqlDouble},
      {u"GUID", sqlGuid},         {u"INTEGER", sqlInteger},
      {u"LINK", sqlLink},         {u"LONGVARBINARY", sqlLongVarBinary},
      {u"LONGVARCHAR", sqlLongVarChar}, {u"LONGVARWCHAR", sqlLongVarWChar},
      {u"REAL", sqlDouble},       {u"RELATION", sqlRelation},
      {u"SMALLINT", sqlSmallInt}, {u"TIME", sqlTime},
      {u"TIMESTAMP", sqlTimeStamp}, {u"VARCHAR", sqlVarChar},
      {u"VARWCHAR", sqlVarWChar}, {u"WCHAR", sqlWChar},
  };
  // Each name must be found in all three spellings. DECIMAL, DOUBLE, FLOAT and REAL all answer
  // sqlDouble.
  for (const auto& n : names)
    for (const String& spelling : Spellings(n.Name))
      EXPECT_EQ(TSqlParser::FindSqlType(spelling), n.Type) << sqltest::Show(spelling);
  // Only ASCII letters fold: a dotless i does not make INTEGER.
  for (const char16_t* name : {u"", u"TEXT", u"INT", u"\u0131nteger", u"INTEGER "})
    EXPECT_EQ(TSqlParser::FindSqlType(name), sqlNone) << sqltest::Show(name);

  // One row per type. It gives the name that type maps back to and the code GetZelType must return
  // for it.
  struct TypeCase {
    TZelSqlType Type;
    // For sqlDouble this is "DECIMAL", not DOUBLE, FLOAT or REAL, although all four find it.
    const char16_t* Name;  // the first name of the type
    // Codes may repeat. CHAR and VARCHAR both give 1, WCHAR and VARWCHAR both give 18, and sqlNone
    // gives -1 with an empty name.
    int16_t Code;
  } types[] = {
      {sqlNone, u"", -1},           {sqlInteger, u"INTEGER", 16},
      {sqlSmallInt, u"SMALLINT", 2}, {sqlByte, u"BYTE", 4},
      {sqlDouble, u"DECIMAL", 3},   {sqlChar, u"CHAR", 1},
      {sqlVarChar, u"VARCHAR", 1},  {sqlTime, u"TIME", 13},
      {sqlDate, u"DATE", 6},        {sqlTimeStamp, u"TIMESTAMP", 17},
      {sqlBoolean, u"BOOLEAN", 5},  {sqlAutoInc, u"AUTOINC", 9},
      {sqlLongVarChar, u"LONGVARCHAR", 7}, {sqlLongVarBinary, u"LONGVARBINARY", 11},
      {sqlWChar, u"WCHAR", 18},     {sqlVarWChar, u"VARWCHAR", 18},
      {sqlLongVarWChar, u"LONGVARWCHAR", 19}, {sqlBigInt, u"BIGINT", 20},
      {sqlLink, u"LINK", 10},       {sqlRelation, u"RELATION", 12},
      {sqlEnum, u"ENUM", 8},        {sqlGuid, u"GUID", 21},
  };
  // The 22 rows must match the type count, so a new type without a row stops the test here.
  ASSERT_EQ(std::size(types), size_t(kZelSqlTypeCount));
  for (const auto& t : types) {
    SCOPED_TRACE(int(t.Type));
    // For sqlNone the expected name is empty, while the lookup above answers sqlNone for an empty
    // name.
    EXPECT_EQ(TSqlParser::GetSqlTypeName(t.Type), t.Name);
    EXPECT_EQ(TSqlParser::GetZelType(t.Type), t.Code);
  }
}

TEST(SqlTables, FunctionNames) {
  // The function table as it must be, row for row in order, with its minimum and maximum argument
  // counts. The positions matter for FindFunction below.
  const TSqlFunctionDef expected[] = {
      {u"ABS", sftAbs, 1, 1},           {u"AVG", sftAvg, 1, 1},
      {u"CAST", sftCast, 1, 1},         {u"CEILING", sftCeiling, 1, 1},
      {u"CHAR_LENGTH", sftChar_Length, 1, 1}, {u"CHR", sftChr, 1, 1},
      {u"COUNT", sftCount, 1, 1},       {u"CURRENT_DATE", sftCurrent_Date, 0, 0},
      {u"CURRENT_TIME", sftCurrent_Time, 0, 0}, {u"CURRENT_TIMESTAMP", sftCurrent_Timestamp, 0, 0},
      {u"CURRENTRECORDID", sftCurrentRecordId, 1, 0}, {u"DIGITSTR", sftDigitStr, 1, 1},
      {u"EXCHANGE", sftExchange, 3, 3}, {u"EXP", sftExp, 1, 1},
      {u"EXTRACT", sftExtract, 1, 1},   {u"FILLSTR", sftFillStr, 3, 3},
      {u"FIRST", sftFirst, 1, 1},       {u"FLOOR", sftFloor, 1, 1},
      {u"FRAC", sftFrac, 1, 1},         {u"INT", sftInt, 1, 1},
      {u"LAST", sftLast, 1, 1},         {u"LEN", sftLen, 1, 1},
      {u"LENGTH", sftLen, 1, 1},        {u"LOG", sftLog, 1, 1},
      {u"LOWER", sftLower, 1, 1},       {u"LTRIM", sftTrimLeading, 1, 2},
      {u"MAX", sftMax, 1, 1},           {u"MIN", sftMin, 1, 1},
      {u"NOW", sftCurrent_Time, 0, 0},  {u"NTIMES", sftNTimes, 2, 2},
      {u"RANDOM", sftRandom, 1, 1},     {u"REALVAL", sftRealVal, 1, 1},
      {u"ROUND", sftRound, 2, 2},       {u"RTRIM", sftTrimTrailing, 1, 1},
      {u"SQRT", sftSqrt, 1, 1},         {u"STR", sftStr, 1, 6},
      {u"SUM", sftSum, 1, 1},           {u"SUBSTRING", sftSubString, 1, 2},
      {u"TODAY", sftCurrent_Date, 0, 0}, {u"TRIM", sftTrim, 1, 1},
      {u"UPPER", sftUpper, 1, 1},
  };
  const auto table = TSqlParser::FunctionTable();
  // The comparison is by position, so inserting or reordering a row shifts every later index and
  // fails here.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(sqltest::Show(String(expected[i].Name)));
    EXPECT_EQ(table[i].Name, expected[i].Name);
    EXPECT_EQ(table[i].Id, expected[i].Id);
    EXPECT_EQ(table[i].MinArgs, expected[i].MinArgs);
    EXPECT_EQ(table[i].MaxArgs, expected[i].MaxArgs);
    // Each name is looked up in its three spellings. A name sharing an id, such as LENGTH, NOW or
    // TODAY, must answer that shared id.
    for (const String& spelling : Spellings(expected[i].Name))
      EXPECT_EQ(TSqlParser::FindFunctionId(spelling), expected[i].Id) << sqltest::Show(spelling);
  }
  // Only whole names match. A prefix ("CURRENT" of CURRENT_DATE), a trailing character ("NOWX",
  // "ROUND(") or a longer name ("MAXN") all give sftNone.
  for (const char16_t* name : {u"", u"NOWX", u"CURRENT", u"ROUND(", u"MAXN"})
    EXPECT_EQ(TSqlParser::FindFunctionId(name), sftNone) << sqltest::Show(name);

  // The first entry of an id answers: NOW and TODAY come after the names
  // they share their ids with.
  EXPECT_EQ(TSqlParser::FindFunction(sftCurrent_Time), 8);
  EXPECT_EQ(TSqlParser::FindFunction(sftCurrent_Date), 7);
  // LEN is at index 21 and LENGTH at 22 with the same id. The answer is 21, the earlier row.
  EXPECT_EQ(TSqlParser::FindFunction(sftLen), 21);
  // Checks every id from 0 up to the count. The expected index is found by the same first-match
  // scan over the expected rows: sftCurrent_Time gives 8 (CURRENT_TIME), not 28 (NOW).
  for (int id = 0; id < kFunctionIdCount; ++id) {
    const auto first = std::find_if(std::begin(expected), std::end(expected),
                                    [&](const TSqlFunctionDef& f) { return f.Id == id; });
    // An id that no row holds is expected to give -1.
    const int position = first == std::end(expected) ? -1 : int(first - std::begin(expected));
    EXPECT_EQ(TSqlParser::FindFunction(TFunctionId(id)), position) << id;
  }
}

// The display text of each token type. Keywords show their word, symbols their sign, and token
// classes such as numbers or identifiers a description in angle brackets. sqltMod shows "%" rather
// than MOD.
TEST(SqlTables, TokenTextOfEveryType) {
  struct Case {
    TSqlTokenType Type;
    const char16_t* Text;
  } texts[] = {
      {sqltAction, u"ACTION"}, {sqltAdd, u"ADD"}, {sqltAll, u"ALL"},
      {sqltAlter, u"ALTER"}, {sqltAnd, u"AND"}, {sqltAny, u"ANY"},
      {sqltAs, u"AS"}, {sqltAsc, u"ASC"}, {sqltAsterisk, u"*"},
      {sqltAt, u"AT"}, {sqltBetween, u"BETWEEN"}, {sqltBoth, u"BOTH"},
      {sqltBy, u"BY"}, {sqltCascade, u"CASCADE"}, {sqltCase, u"CASE"},
      {sqltCheck, u"CHECK"}, {sqltCollate, u"COLLATE"}, {sqltColumn, u"COLUMN"},
      {sqltComma, u","}, {sqltConstraint, u"CONSTRAINT"}, {sqltContains, u"CONTAINS"},
      {sqltContaining, u"CONTAINING"}, {sqltCorresponding, u"CORRESPONDING"}, {sqltCreate, u"CREATE"},
      {sqltCross, u"CROSS"}, {sqltDat, u"DAT"}, {sqltDataType, u"<data type>"},
      {sqltDefault, u"DEFAULT"}, {sqltDelete, u"DELETE"}, {sqltDesc, u"DESC"},
      {sqltDictionary, u"DICTIONARY"}, {sqltDistinct, u"DISTINCT"}, {sqltDiv, u"DIV"},
      {sqltDivisor, u"/"}, {sqltDot, u"."}, {sqltDrop, u"DROP"},
      {sqltElse, u"ELSE"}, {sqltEncryption, u"ENCRYPTION"}, {sqltEnd, u"END"},
      {sqltEndOfStatement, u"<end of statement>"}, {sqltEqual, u"="}, {sqltEqualOrGreater, u">="},
      {sqltEqualOrLess, u"<="}, {sqltEscape, u"ESCAPE"}, {sqltExcept, u"EXCEPT"},
      {sqltExclamationMark, u"!"}, {sqltExists, u"EXISTS"}, {sqltFalse, u"FALSE"},
      {sqltFor, u"FOR"}, {sqltForeign, u"FOREIGN"}, {sqltFrom, u"FROM"},
      {sqltFull, u"FULL"}, {sqltFulltextIndex, u"FULLTEXTINDEX"}, {sqltGroup, u"GROUP"},
      {sqltGreater, u">"}, {sqltHas, u"HAS"}, {sqltHaving, u"HAVING"},
      {sqltIdentifier, u"<identifier>"}, {sqltIn, u"IN"}, {sqltIndex, u"INDEX"},
      {sqltInner, u"INNER"}, {sqltInsert, u"INSERT"}, {sqltIntersect, u"INTERSECT"},
      {sqltInto, u"INTO"}, {sqltIs, u"IS"}, {sqltJoin, u"JOIN"},
      {sqltKey, u"KEY"}, {sqltLeading, u"LEADING"}, {sqltLeftParenthesis, u"("},
      {sqltLeft, u"LEFT"}, {sqltLess, u"<"}, {sqltLevel, u"LEVEL"},
      {sqltLike, u"LIKE"}, {sqltMinus, u"-"}, {sqltMod, u"%"},
      {sqltModify, u"MODIFY"}, {sqltNo, u"NO"}, {sqltNot, u"NOT"},
      {sqltNotEqual, u"!="}, {sqltNull, u"NULL"}, {sqltNumber, u"<number>"},
      {sqltOn, u"ON"}, {sqltOr, u"OR"}, {sqltOrder, u"ORDER"},
      {sqltOuter, u"OUTER"}, {sqltParameter, u":"}, {sqltPassword, u"PASSWORD"},
      {sqltPipe, u"|"}, {sqltPlus, u"+"}, {sqltPrecision, u"PRECISION"},
      {sqltPrimary, u"PRIMARY"}, {sqltReference, u"<name of table, index, column etc.>"}, {sqltReferences, u"REFERENCES"},
      {sqltRename, u"RENAME"}, {sqltRight, u"RIGHT"}, {sqltRightParenthesis, u")"},
      {sqltSelect, u"SELECT"}, {sqltSemicolon, u";"}, {sqltSet, u"SET"},
      {sqltSome, u"SOME"}, {sqltString, u"<string>"}, {sqltTable, u"TABLE"},
      {sqltThen, u"THEN"}, {sqltTo, u"TO"}, {sqltTop, u"TOP"},
      {sqltTrailing, u"TRAILING"}, {sqltTrue, u"TRUE"}, {sqltUnion, u"UNION"},
      {sqltUnique, u"UNIQUE"}, {sqltUpdate, u"UPDATE"}, {sqltValues, u"VALUES"},
      {sqltWhen, u"WHEN"}, {sqltWhere, u"WHERE"},
  };
  // Together with the next check, this makes the list cover each token type exactly once, from 0
  // up to the count.
  ASSERT_EQ(std::size(texts), size_t(kSqlTokenTypeCount));
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Row i must hold type i, so the list follows the enum's order. A type inserted into the enum
    // moves every later row and stops the test at the first mismatch.
    ASSERT_EQ(texts[i].Type, TSqlTokenType(i));
    // The failure message gives the index, which is also the token type's numeric value.
    EXPECT_EQ(TSqlParser::GetTokenText(texts[i].Type), texts[i].Text) << i;
  }
}

}  // namespace
