// Parsing SQL expressions and conditions in the language tests: the parser
// over a text, the tree it gives, and the error it raises as one record.
#pragma once

#include <memory>
#include <string>

#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/Exceptions.h"

namespace sqlparsetest {

inline std::string U(const String& S) { return os::StringToUtf8(S); }

// An expression parsed to the end of the text.
inline std::unique_ptr<TZelExpression> ParseExpr(const String& Text, TZelCatalog* Catalog = nullptr,
                                                 bool Odbc = false) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(Odbc);
  parser.SetStatementText(Text);
  parser.InitParsing(Catalog);
  auto expression = parser.ParseExpression();
  parser.ParseEnd();
  return expression;
}

// A search condition parsed to the end of the text.
inline std::unique_ptr<TZelSearchCondition> ParseCond(const String& Text, TZelCatalog* Catalog = nullptr,
                                                      bool Odbc = false) {
  TSqlParser parser;
  parser.SetIsOdbcCompatible(Odbc);
  parser.SetStatementText(Text);
  auto condition = parser.ParseCondition(Catalog);
  parser.ParseEnd();
  return condition;
}

// What a parse raised: the engine code (0 for none, -1 for another
// exception), the message, row and column.
struct ParseError {
  int Code = 0;
  std::string Message;
  int Row = 0;
  int Column = 0;
};

template <class Fn>
ParseError ErrorOfParse(Fn&& F) {
  ParseError error;
  try {
    F();
  } catch (const EZelCompilerError& e) {
    error = {e.Code(), U(e.Message()), e.ErrorLineNo(), e.ErrorCharNo()};
  } catch (const EZelEngine& e) {
    error = {e.Code(), U(e.Message()), 0, 0};
  } catch (const Exception& e) {
    error = {-1, U(e.Message()), 0, 0};
  }
  return error;
}

}  // namespace sqlparsetest
