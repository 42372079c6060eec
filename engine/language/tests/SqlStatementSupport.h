// Parsing SQL statements in the language tests: every command of a text,
// or the one query it holds.
#pragma once

#include <memory>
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
