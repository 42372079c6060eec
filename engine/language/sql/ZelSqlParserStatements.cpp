// The statement half of the SQL parser: the statement's first tokens
// (which choose the rule of ZelSqlParserWrite.cpp or ZelSqlParserDdl.cpp
// for the writing and schema statements), queries, table
// expressions, select expressions, table references with joins and sort
// items; and the predicates that hold a query (EXISTS, IN
// (SELECT ...), comparisons with ALL, ANY or SOME) or search full text
// (CONTAINS).
//
// Set operations chain to the right (a UNION b EXCEPT c is a UNION (b
// EXCEPT c)), INTERSECT binding tighter; joins chain to the left (a JOIN b
// JOIN c is (a JOIN b) JOIN c).
//
// The rules share the expression rules' nesting limit: a query, a table
// expression, a parenthesised primitive or table reference and each join of
// a chain count one level, so a text cannot nest deeper than the trees'
// recursive operations can bear.
#include <memory>
#include <utility>

#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/sql/ZelSqlPredicates.h"

using zel::err::kExpressionTooComplex;

// Levels open for the life of the object, checked against the limit as
// they are added.
class TSqlParser::StatementLevel {
 public:
  explicit StatementLevel(TSqlParser& AParser) : FParser(AParser) { Add(); }
  ~StatementLevel() { FParser.FNestingLevel -= FCount; }
  StatementLevel(const StatementLevel&) = delete;
  StatementLevel& operator=(const StatementLevel&) = delete;

  void Add() {
    ++FCount;
    if (++FParser.FNestingLevel > kMaxNestingLevels) FParser.RaiseError(kExpressionTooComplex, String());
  }

 private:
  TSqlParser& FParser;
  int FCount = 0;
};

namespace {

bool IsJoinWord(TSqlTokenType AType) {
  return AType == sqltCross || AType == sqltFull || AType == sqltInner || AType == sqltJoin || AType == sqltLeft ||
         AType == sqltRight;
}

bool IsNameToken(TSqlTokenType AType) {
  return AType == sqltIdentifier || AType == sqltReference || AType == sqltString;
}

// The value of a TOP count: decimal digits that fit an Integer.
bool ToTopCount(const String& AText, int32_t& ACount) {
  if (AText.empty() || AText.size() > 10) return false;
  int64_t value = 0;
  for (char16_t c : AText) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  if (value > INT32_MAX) return false;
  ACount = int32_t(value);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statements

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseFirstStatement(TZelCatalog* ACatalog) {
  InitParsing(ACatalog);
  return ParseStatement();
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseNextStatement(TZelCatalog* ACatalog) {
  FCatalog = ACatalog;
  if (FLastTokenType == sqltEndOfStatement) return nullptr;
  return ParseStatement();
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseStatement() {
  std::unique_ptr<TZelSqlCommand> command;
  switch (FLastTokenType) {
    case sqltAlter:
      ReadToken();
      SkipToken(sqltTable);
      command = ParseAlterTable();
      break;
    case sqltCreate:
      ReadToken();
      switch (FLastTokenType) {
        case sqltFulltextIndex:
          ReadToken();
          command = ParseCreateFulltextIndex();
          break;
        case sqltIndex:
          ReadToken();
          command = ParseCreateIndex(false);
          break;
        case sqltUnique:
          ReadToken();
          SkipToken(sqltIndex);
          command = ParseCreateIndex(true);
          break;
        case sqltTable:
          ReadToken();
          command = ParseCreateTable();
          break;
        default:
          RaiseExpected(sqltTable);
      }
      break;
    case sqltDelete:
      ReadToken();
      command = ParseDelete();
      break;
    case sqltDrop:
      ReadToken();
      command = ParseDrop();
      break;
    case sqltInsert:
      ReadToken();
      command = ParseInsert();
      break;
    case sqltUpdate:
      ReadToken();
      command = FLastTokenType == sqltIndex || FLastTokenType == sqltFulltextIndex ? ParseUpdateIndex() : ParseUpdate();
      break;
    default:
      command = ParseQuery();
      break;
  }
  if (FLastTokenType == sqltSemicolon)
    ReadToken();
  else
    CheckToken(sqltEndOfStatement);
  return command;
}

void TSqlParser::SkipLeadingComma() {
  if (FLastTokenType == sqltComma) ReadToken();
}

void TSqlParser::RequireName() {
  if (!IsNameToken(FLastTokenType)) RaiseExpected(sqltIdentifier);
}

// ---------------------------------------------------------------------------
// Queries and table expressions

std::unique_ptr<TZelSqlQuery> TSqlParser::ParseQuery() {
  StatementLevel level(*this);
  auto query = std::make_unique<TZelSqlQuery>(FCatalog, nullptr, ParseTableExpression());
  if (FLastTokenType == sqltOrder) {
    ReadToken();
    SkipToken(sqltBy);
    SkipLeadingComma();
    query->SortOrder().Add(ParseSortSpecification());
    while (FLastTokenType == sqltComma) {
      ReadToken();
      query->SortOrder().Add(ParseSortSpecification());
    }
  }
  return query;
}

std::vector<String> TSqlParser::ParseCorrespondingList() {
  std::vector<String> names;
  SkipToken(sqltLeftParenthesis);
  for (;;) {
    RequireName();
    String name = FLastTokenString;
    ReadToken();
    if (FLastTokenType == sqltDot) {
      ReadToken();
      RequireName();
      name = FLastTokenString;
      ReadToken();
    }
    names.push_back(std::move(name));
    if (FLastTokenType != sqltComma) break;
    ReadToken();
  }
  SkipToken(sqltRightParenthesis);
  return names;
}

void TSqlParser::ParseSetQuantifiers(TZelSqlSetOperationPart& APart) {
  if (FLastTokenType == sqltAll) {
    APart.SetWithDuplicates(true);
    ReadToken();
  }
  if (FLastTokenType != sqltCorresponding) return;
  ReadToken();
  // CORRESPONDING without BY: an empty list, every column of the left side
  // met by name.
  if (FLastTokenType != sqltBy) return APart.AddCorrespondingFields({});
  ReadToken();
  APart.AddCorrespondingFields(ParseCorrespondingList());
}

std::unique_ptr<TZelSqlTableExpression> TSqlParser::ParseTableExpression() {
  StatementLevel level(*this);
  auto expression = std::make_unique<TZelSqlTableExpression>(ParseTableTerm());
  if (FLastTokenType == sqltUnion || FLastTokenType == sqltExcept) {
    expression->SetIsUnion(FLastTokenType == sqltUnion);
    ReadToken();
    ParseSetQuantifiers(*expression);
    expression->SetTableExpression(ParseTableExpression());
  }
  return expression;
}

std::unique_ptr<TZelSqlTableTerm> TSqlParser::ParseTableTerm() {
  StatementLevel level(*this);
  auto term = std::make_unique<TZelSqlTableTerm>(ParseTablePrimitive());
  if (FLastTokenType == sqltIntersect) {
    ReadToken();
    ParseSetQuantifiers(*term);
    term->SetTableTerm(ParseTableTerm());
  }
  return term;
}

std::unique_ptr<TZelSqlTablePrimitive> TSqlParser::ParseTablePrimitive() {
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      StatementLevel level(*this);
      ReadToken();
      auto primitive = std::make_unique<TZelSqlTableSimplePrimitive>(String());
      primitive->SetTableExpression(ParseTableExpression());
      SkipToken(sqltRightParenthesis);
      return primitive;
    }
    case sqltTable: {
      ReadToken();
      // The name is the next token's text, whatever it is.
      auto primitive = std::make_unique<TZelSqlTableSimplePrimitive>(FLastTokenString);
      ReadToken();
      return primitive;
    }
    case sqltSelect:
      return ParseSelectExpression();
    default:
      RaiseExpected(sqltSelect);
  }
}

// ---------------------------------------------------------------------------
// Select expressions

std::unique_ptr<TZelSqlSelectExpression> TSqlParser::ParseSelectExpression() {
  SkipToken(sqltSelect);
  auto select = std::make_unique<TZelSqlSelectExpression>(FCatalog);
  if (FLastTokenType == sqltTop) {
    ReadToken();
    CheckToken(sqltNumber);
    int32_t count = 0;
    if (!ToTopCount(FLastTokenString, count)) RaiseSyntaxError();
    select->SetTopCount(count);
    ReadToken();
  }
  if (FLastTokenType == sqltDistinct) {
    select->SetIsDistinct(true);
    ReadToken();
  }
  if (FLastTokenType == sqltAsterisk) {
    ReadToken();
    select->AddSelectElement(std::make_unique<TZelSqlSelectElement>(String(), nullptr));
  } else {
    SkipLeadingComma();
    for (;;) {
      select->AddSelectElement(ParseSelectElement());
      String label;
      if (FLastTokenType == sqltAs) {
        ReadToken();
        label = ParseLabel();
      } else if (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference) {
        label = ParseLabel();
      }
      select->AddLabelForSelectElement(select->SelectElementCount() - 1, label);
      if (FLastTokenType != sqltComma) break;
      ReadToken();
    }
  }
  SkipToken(sqltFrom);
  SkipLeadingComma();
  select->TableReferences().Add(ParseTableReference());
  while (FLastTokenType == sqltComma) {
    ReadToken();
    select->TableReferences().Add(ParseTableReference());
  }
  if (FLastTokenType == sqltWhere) {
    ReadToken();
    select->SetSearchCondition(ParseSearchCondition());
  }
  if (FLastTokenType == sqltGroup) {
    ReadToken();
    SkipToken(sqltBy);
    SkipLeadingComma();
    select->AddGroupByExpression(ParseExpressionChain());
    while (FLastTokenType == sqltComma) {
      ReadToken();
      select->AddGroupByExpression(ParseExpressionChain());
    }
  }
  if (FLastTokenType == sqltHaving) {
    ReadToken();
    select->SetHavingCondition(ParseSearchCondition());
  }
  return select;
}

String TSqlParser::ParseLabel() {
  RequireName();
  String label = FLastTokenString;
  ReadToken();
  while (FLastTokenType == sqltDot) {
    ReadToken();
    RequireName();
    label += u"." + FLastTokenString;
    ReadToken();
  }
  return label;
}

std::unique_ptr<TZelSqlSelectElement> TSqlParser::ParseSelectElement() {
  if (IsNameToken(FLastTokenType)) {
    // name.* is the qualified asterisk; anything else is read again as an
    // expression.
    const TSqlScanState start = ScanState();
    const String name = FLastTokenString;
    ReadToken();
    if (FLastTokenType == sqltDot) {
      ReadToken();
      if (FLastTokenType == sqltAsterisk) {
        ReadToken();
        return std::make_unique<TZelSqlSelectElement>(name, nullptr);
      }
    }
    SetScanState(start);
  }
  return std::make_unique<TZelSqlSelectElement>(String(), ParseExpressionChain());
}

// ---------------------------------------------------------------------------
// Table references

std::unique_ptr<TZelSqlTableReference> TSqlParser::ParseTableReference(bool AWithJoins) {
  StatementLevel level(*this);
  std::unique_ptr<TZelSqlTableReference> reference;
  if (FLastTokenType == sqltLeftParenthesis) {
    ReadToken();
    reference = ParseTableReference();
    SkipToken(sqltRightParenthesis);
  } else {
    RequireName();
    reference = std::make_unique<TZelSqlTableReference>(FLastTokenString);
    ReadToken();
    if (FLastTokenType == sqltAs) {
      ReadToken();
      reference->SetAliasName(ParseLabel());
    } else if (IsNameToken(FLastTokenType)) {
      reference->SetAliasName(ParseLabel());
    }
  }
  while (AWithJoins && IsJoinWord(FLastTokenType)) {
    // Each join of a chain nests the tree one level deeper.
    level.Add();
    reference = ParseJoin(std::move(reference));
  }
  return reference;
}

std::unique_ptr<TZelSqlTableReference> TSqlParser::ParseJoin(std::unique_ptr<TZelSqlTableReference> ALeft) {
  TZelJoinType type = tjtInnerJoin;
  switch (FLastTokenType) {
    case sqltCross:
      type = tjtCrossJoin;
      ReadToken();
      break;
    case sqltFull:
    case sqltLeft:
    case sqltRight:
      type = FLastTokenType == sqltFull ? tjtFullOuterJoin : FLastTokenType == sqltLeft ? tjtLeftOuterJoin
                                                                                         : tjtRightOuterJoin;
      ReadToken();
      if (FLastTokenType == sqltOuter) ReadToken();
      break;
    case sqltInner:
      ReadToken();
      break;
    default:
      break;
  }
  SkipToken(sqltJoin);
  auto join = std::make_unique<TZelSqlTableReference>(String());
  join->SetIsJoinedTable(true);
  join->SetJoinType(type);
  join->SetTableReferenceLeft(std::move(ALeft));
  // The right side of an inner or outer join ends at its ON, so a join
  // word before the ON nests a join there; a cross join has no ON, and a
  // join word after its right side continues the chain.
  join->SetTableReferenceRight(ParseTableReference(type != tjtCrossJoin));
  if (type != tjtCrossJoin) {
    SkipToken(sqltOn);
    auto condition = ParseSearchCondition();
    condition->Optimize();
    join->SetSearchCondition(std::move(condition));
  }
  return join;
}

// ---------------------------------------------------------------------------
// Sort items (ORDER BY)

std::unique_ptr<TZelSqlSortSpecification> TSqlParser::ParseSortSpecification() {
  // Any token names the column, except those that end the list or the
  // statement: a list never holds an empty item.
  const auto requirePart = [this] {
    if (FLastTokenType == sqltEndOfStatement || FLastTokenType == sqltComma || FLastTokenType == sqltSemicolon)
      RaiseExpected(sqltIdentifier);
  };
  requirePart();
  String column = FLastTokenString;
  ReadToken();
  if (FLastTokenType == sqltDot) {
    ReadToken();
    requirePart();
    column += u"." + FLastTokenString;
    ReadToken();
  }
  bool ascending = true;
  if (FLastTokenType == sqltDesc) {
    ascending = false;
    ReadToken();
  } else if (FLastTokenType == sqltAsc) {
    ReadToken();
  }
  return std::make_unique<TZelSqlSortSpecification>(column, ascending);
}

// ---------------------------------------------------------------------------
// Predicates over queries and full text

std::shared_ptr<TZelSqlQuery> TSqlParser::ParseSubQuery() {
  SkipToken(sqltLeftParenthesis);
  std::shared_ptr<TZelSqlQuery> query = ParseQuery();
  SkipToken(sqltRightParenthesis);
  return query;
}

std::unique_ptr<TZelBooleanFactor> TSqlParser::ParseExists(bool AIsNot) {
  ReadToken();
  auto comparison = std::make_unique<TZelSqlSubQueryComparison>();
  comparison->SetComparisonOperator(tcoExists);
  comparison->SetIsNot(AIsNot);
  comparison->SetSubQuery(ParseSubQuery());
  return comparison;
}

std::unique_ptr<TZelBooleanFactor> TSqlParser::ParseSubQueryComparison(TZelComparisonOperator AOperator,
                                                                       std::unique_ptr<TZelExpression> ALeft,
                                                                       bool AIsNot) {
  auto comparison = std::make_unique<TZelSqlSubQueryComparison>();
  comparison->SetComparisonOperator(AOperator);
  comparison->SetIsNot(AIsNot);
  comparison->SetExpressionLeft(std::move(ALeft));
  if (FLastTokenType == sqltSelect) {
    // IN ( has been read.
    comparison->SetSubQuery(ParseQuery());
    SkipToken(sqltRightParenthesis);
  } else {
    comparison->SetIsAll(FLastTokenType == sqltAll);
    ReadToken();
    comparison->SetSubQuery(ParseSubQuery());
  }
  return comparison;
}

std::unique_ptr<TZelBooleanFactor> TSqlParser::ParseFulltextPredicate(bool AIsNot) {
  ReadToken();
  auto predicate = std::make_unique<TZelSqlFulltextPredicate>();
  predicate->SetIsNot(AIsNot);
  SkipToken(sqltLeftParenthesis);
  if (FLastTokenType != sqltString && FLastTokenType != sqltParameter) RaiseExpected(sqltString);
  predicate->SetExpressionLeft(ParseExpressionChain());
  SkipToken(sqltIn);
  SkipToken(sqltLeftParenthesis);
  if (FLastTokenType == sqltRightParenthesis) {
    predicate->AddSearchColumn(String(), String());
  } else {
    for (;;) {
      if (FLastTokenType == sqltAsterisk) {
        predicate->AddSearchColumn(String(), String());
        ReadToken();
      } else {
        RequireName();
        const String name = FLastTokenString;
        ReadToken();
        if (FLastTokenType == sqltDot) {
          ReadToken();
          if (FLastTokenType == sqltAsterisk) {
            predicate->AddSearchColumn(name, String());
          } else {
            RequireName();
            predicate->AddSearchColumn(name, FLastTokenString);
          }
          ReadToken();
        } else {
          predicate->AddSearchColumn(String(), name);
        }
      }
      if (FLastTokenType != sqltComma) break;
      ReadToken();
    }
  }
  SkipToken(sqltRightParenthesis);
  SkipToken(sqltRightParenthesis);
  return predicate;
}
