// The writing statements of the SQL parser: INSERT, UPDATE and DELETE.
//
// Each rule starts after the statement's first keyword. Lists are read in
// loops; the expressions inside them keep the expression rules' nesting
// limit.
#include <memory>
#include <utility>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/sql/ZelSqlParser.h"

String TSqlParser::ParseTableName() {
  RequireName();
  String name = FLastTokenString;
  ReadToken();
  return name;
}

std::unique_ptr<TZelExpression> TSqlParser::ParseColumnReference() {
  // A column that is anything more than its name is reported where it
  // starts.
  const TSqlScanState start = ScanState();
  std::unique_ptr<TZelExpression> column = ParseExpressionChain();
  if (!column->IsColumnName()) {
    SetScanState(start);
    RaiseExpected(sqltReference);
  }
  return column;
}

// ---------------------------------------------------------------------------
// INSERT

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseInsert() {
  SkipToken(sqltInto);
  auto command = std::make_unique<TZelSqlInsertCommand>(FCatalog);
  command->SetTableName(ParseTableName());
  const auto sourceQuery = [&] {
    auto query = ParseQuery();
    query->SetParentCommand(command.get());
    command->SetSourceQuery(std::move(query));
  };
  switch (FLastTokenType) {
    case sqltLeftParenthesis:
      ReadToken();
      for (;;) {
        command->AddColumn(ParseColumnReference());
        if (FLastTokenType != sqltComma) break;
        ReadToken();
      }
      SkipToken(sqltRightParenthesis);
      if (FLastTokenType == sqltValues) {
        ReadToken();
        // VALUES before anything else leaves the command without values;
        // preparing it then reports the missing values.
        if (FLastTokenType == sqltLeftParenthesis)
          ParseValueList(*command);
        else if (FLastTokenType == sqltSelect)
          sourceQuery();
      } else if (FLastTokenType == sqltSelect) {
        sourceQuery();
      } else {
        RaiseExpected(sqltValues);
      }
      break;
    case sqltValues:
      ReadToken();
      if (FLastTokenType == sqltLeftParenthesis)
        ParseValueList(*command);
      else if (FLastTokenType == sqltSelect)
        sourceQuery();
      else
        RaiseExpected(sqltLeftParenthesis);
      break;
    case sqltSelect:
      sourceQuery();
      break;
    default:
      RaiseExpected(sqltLeftParenthesis);
  }
  return command;
}

void TSqlParser::ParseValueList(TZelSqlInsertCommand& ACommand) {
  SkipToken(sqltLeftParenthesis);
  SkipLeadingComma();
  const int columns = ACommand.ColumnCount();
  for (;;) {
    ACommand.AddValue(ParseExpressionChain());
    if (FLastTokenType != sqltComma) break;
    // Checked before the comma is read, so the error stands at the comma.
    if (columns > 0 && ACommand.ValueCount() >= columns) RaiseError(zel::err::kTooManyValues, FLastTokenString);
    ReadToken();
  }
  SkipToken(sqltRightParenthesis);
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseUpdate() {
  auto command = std::make_unique<TZelSqlUpdateCommand>(FCatalog);
  command->SetTableName(ParseTableName());
  SkipToken(sqltSet);
  for (;;) {
    command->AddColumn(ParseColumnReference());
    SkipToken(sqltEqual);
    if (FLastTokenType == sqltLeftParenthesis) {
      // A parenthesis after "=" always starts a query.
      ReadToken();
      auto query = ParseQuery();
      query->SetParentCommand(command.get());
      command->AddSubQuery(std::move(query));
      SkipToken(sqltRightParenthesis);
    } else {
      command->AddExpression(ParseExpressionChain());
    }
    if (FLastTokenType != sqltComma) break;
    ReadToken();
  }
  if (FLastTokenType == sqltWhere) {
    ReadToken();
    command->SetSearchCondition(ParseSearchCondition());
  }
  return command;
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseDelete() {
  SkipToken(sqltFrom);
  auto command = std::make_unique<TZelSqlDeleteCommand>(FCatalog);
  command->SetTableName(ParseTableName());
  if (FLastTokenType == sqltWhere) {
    ReadToken();
    command->SetSearchCondition(ParseSearchCondition());
  }
  return command;
}
