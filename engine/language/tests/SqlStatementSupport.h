// Parsing SQL statements in the language tests: every command of a text,
// or the one query it holds.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/tests/SqlParseSupport.h"

namespace sqlparsetest {

inline std::vector<std::unique_ptr<TZelSqlCommand>> ParseStatements(const String& Text, TZelCatalog* Catalog = nullptr) {
  TSqlParser parser;
  parser.SetStatementText(Text);
  std::vector<std::unique_ptr<TZelSqlCommand>> commands;
  for (auto command = parser.ParseFirstStatement(Catalog); command; command = parser.ParseNextStatement(Catalog))
    commands.push_back(std::move(command));
  return commands;
}

// The one query of a text; a failed expectation when it holds more.
inline std::unique_ptr<TZelSqlQuery> ParseQueryText(const String& Text, TZelCatalog* Catalog = nullptr) {
  auto commands = ParseStatements(Text, Catalog);
  EXPECT_EQ(commands.size(), 1u) << U(Text);
  if (commands.empty()) return nullptr;
  return std::unique_ptr<TZelSqlQuery>(dynamic_cast<TZelSqlQuery*>(commands.front().release()));
}

// The one command of a text as a T; a failed expectation when the text
// holds more or another kind.
template <class T>
std::unique_ptr<T> ParseCommand(const String& Text, TZelCatalog* Catalog = nullptr) {
  auto commands = ParseStatements(Text, Catalog);
  EXPECT_EQ(commands.size(), 1u) << U(Text);
  if (commands.size() != 1) return nullptr;
  auto* command = dynamic_cast<T*>(commands.front().get());
  EXPECT_NE(command, nullptr) << U(Text);
  if (command == nullptr) return nullptr;
  commands.front().release();
  return std::unique_ptr<T>(command);
}

// A text whose parse fails with this code and message at this place.
struct StatementError {
  const char16_t* Text;
  int Code;
  const char* Message;
  int Row, Column;
};

inline void ExpectStatementErrors(std::span<const StatementError> Cases) {
  for (const StatementError& c : Cases) {
    const ParseError error = ErrorOfParse([&] { ParseStatements(c.Text); });
    EXPECT_EQ(error.Code, c.Code) << U(c.Text) << ": " << error.Message;
    EXPECT_EQ(error.Message, c.Message) << U(c.Text);
    EXPECT_EQ(error.Row, c.Row) << U(c.Text);
    EXPECT_EQ(error.Column, c.Column) << U(c.Text);
  }
}

// The select expression of a query that is one.
inline TZelSqlSelectExpression* SelectOf(const TZelSqlQuery& Query) {
  return Query.TableExpression() != nullptr ? Query.TableExpression()->SelectExpression() : nullptr;
}

// The first boolean factor of a select's WHERE.
inline TZelBooleanFactor* FirstFactor(const TZelSqlQuery& Query) {
  TZelSqlSelectExpression* select = SelectOf(Query);
  if (select == nullptr || select->SearchCondition() == nullptr) return nullptr;
  return select->SearchCondition()->BooleanTerm()->BooleanFactor();
}

}  // namespace sqlparsetest
