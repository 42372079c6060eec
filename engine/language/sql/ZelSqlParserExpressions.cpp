// The expression half of the SQL parser: search conditions, predicates,
// expressions, terms, factors, CASE and the function calls.
//
// Chains (OR, AND, + and -, * and /) are held right-nested: a node keeps its
// left part and the whole rest. To keep the left-to-right meaning, the rest
// after "-" has the operator of its first node inverted. A rest
// written as one parenthesised expression is taken as that expression
// itself, with no inversion: the parentheses already group it. That is the
// form the tree prints its rests in, so printed text parses back to the same
// tree.
//
// DIV and MOD do not invert. When one of them meets another multiplicative
// operator, what the chain has read so far becomes a parenthesised factor:
// a DIV b MOD c is (a DIV b) MOD c, a * b DIV c is (a * b) DIV c.
//
// "/" followed by another multiplicative operator is grouped the same way:
// a / b * c is (a / b) * c and a / b / c is (a / b) / c. Inverted, they would
// be a / (b / c) and a / (b * c), which divide by zero when c is 0 and
// overflow where the left-to-right reading does not.
//
// Limits. Every rule that can nest counts one level while it runs, and a
// text that opens more than kMaxNestingLevels is refused (60). The one place
// that backtracks, the "(" of a boolean factor, remembers where its attempt
// failed and never tries there again.
#include <algorithm>
#include <utility>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/expressions/ZelDataFuncs.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlColumnDefinition.h"
#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/Exceptions.h"

using zel::err::kExpressionSyntax;
using zel::err::kExpressionTooComplex;
using zel::err::kStringLengthOutOfRange;

namespace {

constexpr int16_t kSqlLevel = 6;
// The longest strings a type can hold, by kind.
constexpr int32_t kMaxAnsiLength = 32764;
constexpr int32_t kMaxWideLength = 16382;

bool IsMultiplicative(TSqlTokenType AType) {
  return AType == sqltAsterisk || AType == sqltDivisor || AType == sqltDiv || AType == sqltMod;
}

TZelDataBinaryOperator MultiplicativeOperator(TSqlTokenType AType) {
  switch (AType) {
    case sqltAsterisk: return dboMultiply;
    case sqltDivisor: return dboDivide;
    case sqltDiv: return dboDiv;
    default: return dboMod;
  }
}

bool IsDivOrMod(TZelDataBinaryOperator AOperator) { return AOperator == dboDiv || AOperator == dboMod; }

// The file-name part of a table name written before ".column": the text
// after the last path separator, without a final ".dat".
String TablePart(const String& AName) {
  const size_t separator = AName.find_last_of(u"\\/:");
  String table = separator == String::npos ? AName : AName.substr(separator + 1);
  constexpr std::u16string_view kExtension = u".dat";
  if (table.size() >= kExtension.size() &&
      std::u16string_view(table).substr(table.size() - kExtension.size()) == kExtension)
    table.resize(table.size() - kExtension.size());
  return table;
}

// The expression held by a factor written as "(" expression ")" with no
// sign; none for any other factor.
TZelExpression* ParenthesisedExpression(const TZelFactor& AFactor) {
  auto* simple = dynamic_cast<const TZelSimpleFactor*>(&AFactor);
  if (!simple || simple->Sign() != sfsNone || simple->FactorType() != sftExpression) return nullptr;
  return simple->Expression();
}

// The data function a name calls, or none. Every identifier that is no
// standard function is asked, so the common case stays cheap: a name of
// ASCII letters and digits meets the (ASCII) data-function names under the
// built-in collation exactly when it meets them without regard to ASCII
// case; any other name takes the collation's own comparison.
const TZelDataFunc* FindDataFuncOf(const String& AName) {
  const bool plain = std::all_of(AName.begin(), AName.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  });
  if (!plain) {
    const TZelDataFunc* dataFunc = nullptr;
    return TZelDataFunc::FindDataFunc(AName, dataFunc) ? dataFunc : nullptr;
  }
  for (const TZelDataFunc* dataFunc : DataFuncs())
    if (os::SameTextAscii(dataFunc->Name(), AName)) return dataFunc;
  return nullptr;
}

// True when a term chain holds DIV or MOD between any two of its factors.
bool ChainHasDivOrMod(const TZelTerm& ATerm) {
  for (const TZelTerm* t = &ATerm; t && t->Term(); t = t->Term())
    if (IsDivOrMod(t->BinaryOperator())) return true;
  return false;
}

}  // namespace

// One open rule level for the life of the object; the level beyond the
// limit raises 60 at the current token.
class TSqlParser::NestingLevel {
 public:
  explicit NestingLevel(TSqlParser& AParser, int ACount = 1) : FParser(AParser), FCount(0) { Add(ACount); }
  ~NestingLevel() { FParser.FNestingLevel -= FCount; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

  void Add(int ACount) {
    FParser.FNestingLevel += ACount;
    FCount += ACount;
    if (FParser.FNestingLevel > kMaxNestingLevels) FParser.RaiseError(kExpressionTooComplex, String());
  }

 private:
  TSqlParser& FParser;
  int FCount;
};

// ---------------------------------------------------------------------------
// Entry points

void TSqlParser::ResetRules() {
  FStatementPos = zel::TextPos{};
  FParameterCount = 0;
  FNestingLevel = 0;
  FFailedConditions.clear();
}

void TSqlParser::InitParsing(TZelCatalog* ACatalog) {
  FCatalog = ACatalog;
  ResetRules();
  ReadToken();
}

std::unique_ptr<TZelExpression> TSqlParser::ParseExpression() { return ParseExpressionChain(); }

void TSqlParser::ParseEnd() { CheckToken(sqltEndOfStatement); }

std::unique_ptr<TZelSearchCondition> TSqlParser::ParseCondition(TZelCatalog* ACatalog) {
  InitParsing(ACatalog);
  return ParseSearchCondition();
}

std::unique_ptr<TZelFactor> TSqlParser::ParseParameter() {
  ResetRules();
  ReadToken();
  return ParseFactor();
}

// ---------------------------------------------------------------------------
// Search conditions

std::unique_ptr<TZelSearchCondition> TSqlParser::ParseSearchCondition() {
  NestingLevel level(*this);
  auto condition = TZelSearchCondition::CreateSimple(ParseBooleanTerm());
  if (FLastTokenType == sqltOr) {
    ReadToken();
    condition->SetSearchCondition(ParseSearchCondition());
  }
  return condition;
}

std::unique_ptr<TZelBooleanTerm> TSqlParser::ParseBooleanTerm() {
  NestingLevel level(*this);
  auto term = TZelBooleanTerm::CreateSimple(ParseBooleanFactor());
  if (FLastTokenType == sqltAnd) {
    ReadToken();
    term->SetBooleanTerm(ParseBooleanTerm());
  }
  return term;
}

std::unique_ptr<TZelBooleanFactor> TSqlParser::ParseBooleanFactor() {
  NestingLevel level(*this);
  bool isNot = false;
  if (FLastTokenType == sqltNot) {
    isNot = true;
    ReadToken();
  }
  if (FLastTokenType == sqltLeftParenthesis && !FFailedConditions.contains(FLastTokenPos.Offset)) {
    // A parenthesised search condition, or else a predicate whose left
    // operand starts with "(": try the first, fall back to the second.
    const TSqlScanState start = ScanState();
    try {
      ReadToken();
      auto condition = ParseSearchCondition();
      SkipToken(sqltRightParenthesis);
      return TZelBooleanFactor::CreateSearchCondition(std::move(condition), isNot);
    } catch (const ESqlParser& e) {
      // The limits hold for every reading of the text, so they end the
      // parse instead of a fallback.
      if (e.Code() == kExpressionTooComplex || e.Code() == kStringLengthOutOfRange) throw;
      FFailedConditions.insert(start.LastTokenPos.Offset);
      SetScanState(start);
    }
  }
  // ---- predicates over queries and full text (ZelSqlParserStatements.cpp)
  if (FLastTokenType == sqltContains) return ParseFulltextPredicate(isNot);
  if (FLastTokenType == sqltExists) return ParseExists(isNot);
  // ----
  return ParsePredicate(isNot);
}

std::unique_ptr<TZelBooleanFactor> TSqlParser::ParsePredicate(bool AIsNot) {
  auto left = ParseExpressionChain();
  if (FLastTokenType == sqltNot) {
    AIsNot = !AIsNot;
    ReadToken();
  }
  auto factor = std::make_unique<TZelBooleanFactor>();
  switch (FLastTokenType) {
    case sqltBetween:
      factor->SetComparisonOperator(tcoBetween);
      ReadToken();
      factor->SetExpressionRightEx(ParseExpressionChain());
      SkipToken(sqltAnd);
      factor->SetExpressionRight(ParseExpressionChain());
      break;
    case sqltEqual:
    case sqltEqualOrGreater:
    case sqltEqualOrLess:
    case sqltGreater:
    case sqltHas:
    case sqltLess:
    case sqltLike:
    case sqltNotEqual: {
      static constexpr std::pair<TSqlTokenType, TZelComparisonOperator> kOperators[] = {
          {sqltEqual, tcoEqual},  {sqltEqualOrGreater, tcoGreaterOrEqual}, {sqltEqualOrLess, tcoLessOrEqual},
          {sqltGreater, tcoGreater}, {sqltHas, tcoHas}, {sqltLess, tcoLess},
          {sqltLike, tcoLike},   {sqltNotEqual, tcoUnequal}};
      for (const auto& [token, op] : kOperators)
        if (token == FLastTokenType) factor->SetComparisonOperator(op);
      ReadToken();
      // ---- a comparison with ALL, ANY or SOME of a subquery
      if (FLastTokenType == sqltAll || FLastTokenType == sqltAny || FLastTokenType == sqltSome)
        return ParseSubQueryComparison(factor->ComparisonOperator(), std::move(left), AIsNot);
      // ----
      factor->SetExpressionRight(ParseExpressionChain());
      if (factor->ComparisonOperator() == tcoLike && FLastTokenType == sqltEscape) {
        ReadToken();
        CheckToken(sqltString);
        if (FLastTokenString.size() != 1) RaiseSyntaxError();
        factor->SetLikeEscapeChar(FLastTokenString[0]);
        ReadToken();
      }
      break;
    }
    case sqltIn: {
      factor->SetComparisonOperator(tcoIn);
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      // ---- IN (SELECT ...)
      if (FLastTokenType == sqltSelect) return ParseSubQueryComparison(tcoIn, std::move(left), AIsNot);
      // ----
      auto values = std::make_unique<TZelSqlValueSet>();
      values->AddExpression(ParseExpressionChain());
      while (FLastTokenType == sqltComma) {
        ReadToken();
        values->AddExpression(ParseExpressionChain());
      }
      SkipToken(sqltRightParenthesis);
      factor->SetValueSet(std::move(values));
      break;
    }
    case sqltIs:
      ReadToken();
      factor->SetComparisonOperator(tcoIsNull);
      if (FLastTokenType == sqltNot) {
        factor->SetComparisonOperator(tcoIsNotNull);
        ReadToken();
      }
      SkipToken(sqltNull);
      break;
    default:
      RaiseExpected(sqltEqual);
  }
  factor->SetExpressionLeft(std::move(left));
  factor->SetIsNot(AIsNot);
  return factor;
}

// ---------------------------------------------------------------------------
// Expressions and terms

namespace {

// The expression of "(" expression ")" when that factor is all of AExpression.
TZelExpression* LoneParenthesised(const TZelExpression& AExpression) {
  if (AExpression.Expression() || AExpression.Term()->Term()) return nullptr;
  return ParenthesisedExpression(*AExpression.Term()->Factor());
}

// The right-nested term over the factors read, left to right, with the
// operators between them.
std::unique_ptr<TZelTerm> BuildTerm(std::vector<std::unique_ptr<TZelFactor>>& AFactors,
                                    const std::vector<TZelDataBinaryOperator>& AOperators) {
  const size_t n = AFactors.size();
  std::unique_ptr<TZelTerm> rest;
  // A last factor in parentheses is the rest itself when its text cannot be
  // read differently without them: after "/" the rest prints in
  // parentheses anyway; after "*" unless it holds DIV or MOD; after DIV or
  // MOD only a lone factor.
  if (n > 1) {
    if (TZelExpression* inner = ParenthesisedExpression(*AFactors[n - 1]); inner && !inner->Expression()) {
      const TZelDataBinaryOperator op = AOperators[n - 2];
      const TZelTerm& innerTerm = *inner->Term();
      if (op == dboDivide || (op == dboMultiply && !ChainHasDivOrMod(innerTerm)) ||
          (IsDivOrMod(op) && !innerTerm.Term())) {
        rest = innerTerm.Clone();
      }
    }
  }
  if (!rest) rest = TZelTerm::CreateSimple(std::move(AFactors[n - 1]));
  for (size_t k = n - 1; k-- > 0;) {
    auto node = TZelTerm::CreateSimple(std::move(AFactors[k]));
    // No inversion: "/" ends every chain it is in (see ParseTerm), so the
    // rest after it is a single factor or a group written in parentheses.
    node->SetBinaryOperator(AOperators[k]);
    node->SetTerm(std::move(rest));
    rest = std::move(node);
  }
  return rest;
}

}  // namespace

std::unique_ptr<TZelExpression> TSqlParser::ParseExpressionChain() {
  NestingLevel level(*this);
  auto expression = TZelExpression::CreateSimple(ParseTerm());
  if (FLastTokenType == sqltPlus || FLastTokenType == sqltMinus) {
    const TZelDataBinaryOperator op = FLastTokenType == sqltPlus ? dboPlus : dboMinus;
    ReadToken();
    auto rest = ParseExpressionChain();
    if (TZelExpression* grouped = LoneParenthesised(*rest))
      rest = grouped->Clone();
    else if (op == dboMinus && rest->Expression())
      rest->InvertOperation();
    expression->SetBinaryOperator(op);
    expression->SetExpression(std::move(rest));
  }
  return expression;
}

std::unique_ptr<TZelTerm> TSqlParser::ParseTerm() {
  NestingLevel level(*this);
  std::vector<std::unique_ptr<TZelFactor>> factors;
  std::vector<TZelDataBinaryOperator> operators;
  factors.push_back(ParseFactor());
  while (IsMultiplicative(FLastTokenType)) {
    const TZelDataBinaryOperator op = MultiplicativeOperator(FLastTokenType);
    if (!operators.empty() && (IsDivOrMod(op) || IsDivOrMod(operators.back()) || operators.back() == dboDivide)) {
      auto grouped = TZelSimpleFactor::CreateExpression(TZelExpression::CreateSimple(BuildTerm(factors, operators)));
      factors.clear();
      operators.clear();
      factors.push_back(std::move(grouped));
      // The group stands one factor and one expression deeper.
      level.Add(2);
    }
    ReadToken();
    // Each operator nests the rest of the chain one level deeper.
    level.Add(1);
    operators.push_back(op);
    factors.push_back(ParseFactor());
  }
  return BuildTerm(factors, operators);
}

// ---------------------------------------------------------------------------
// Factors

std::unique_ptr<TZelFactor> TSqlParser::ParseFactor() {
  NestingLevel level(*this);
  TSqlFactorSign sign = sfsNone;
  if (FLastTokenType == sqltPlus) {
    sign = sfsPlus;
    ReadToken();
  } else if (FLastTokenType == sqltMinus) {
    sign = sfsMinus;
    ReadToken();
  }
  if (FLastTokenType == sqltCase) return ParseCase(sign);
  return ParseSimpleFactor(sign);
}

std::unique_ptr<TZelFactor> TSqlParser::ParseSimpleFactor(int ASign) {
  std::unique_ptr<TZelFactor> factor;
  switch (FLastTokenType) {
    case sqltLeftParenthesis: {
      ReadToken();
      auto expression = ParseExpressionChain();
      SkipToken(sqltRightParenthesis);
      factor = TZelSimpleFactor::CreateExpression(std::move(expression));
      break;
    }
    case sqltTrue:
    case sqltFalse: {
      auto literal = std::make_unique<TZelSimpleFactor>();
      literal->SetLiteralValue(FLastTokenString, TZelDataType::GetVelmoPLDataType(zel::ctBoolean));
      ReadToken();
      factor = std::move(literal);
      break;
    }
    case sqltIdentifier: {
      const TZelSqlType sqlType = FindSqlType(FLastTokenString);
      if (sqlType == sqlTime || sqlType == sqlDate || sqlType == sqlTimeStamp) {
        ReadToken();
        CheckToken(sqltString);
        auto literal = std::make_unique<TZelSimpleFactor>();
        literal->SetLiteralValue(FLastTokenString, TZelDataType::GetVelmoPLDataType(GetZelType(sqlType)));
        ReadToken();
        factor = std::move(literal);
        break;
      }
      if (FindFunctionId(FLastTokenString) != sftNone) {
        auto call = std::make_unique<TZelSimpleFactor>();
        call->SetSqlFunction(ParseStdFunction());
        factor = std::move(call);
        break;
      }
      if (const TZelDataFunc* dataFunc = FindDataFuncOf(FLastTokenString)) {
        auto call = std::make_unique<TZelSimpleFactor>();
        call->SetSqlFunction(ParseDataFunc(dataFunc));
        factor = std::move(call);
        break;
      }
      factor = TZelSimpleFactor::CreateColumnReference(ParseColumnName());
      break;
    }
    case sqltReference:
      factor = TZelSimpleFactor::CreateColumnReference(ParseColumnName());
      break;
    case sqltNull: {
      // A null literal keeps its text: compared with a column it takes the
      // column's type when prepared.
      auto literal = std::make_unique<TZelSimpleFactor>();
      literal->SetLiteralValue(FLastTokenString, TZelDataType::GetNullType(kSqlLevel));
      ReadToken();
      factor = std::move(literal);
      break;
    }
    case sqltNumber:
      factor = ParseNumberLiteral();
      break;
    case sqltParameter: {
      auto parameter = std::make_unique<TZelSimpleFactor>();
      parameter->SetParameterName(FLastTokenString);
      ReadToken();
      factor = std::move(parameter);
      break;
    }
    case sqltString:
      factor = ParseStringLiteral();
      break;
    default:
      RaiseExpected(sqltIdentifier);
  }
  factor->SetSign(TSqlFactorSign(ASign));
  return factor;
}

String TSqlParser::ParseColumnName() {
  String name = FLastTokenString;
  ReadToken();
  if (FLastTokenType == sqltDot) {
    ReadToken();
    CheckName();
    name = TablePart(name) + u"." + FLastTokenString;
    ReadToken();
  }
  return name;
}

std::unique_ptr<TZelFactor> TSqlParser::ParseNumberLiteral() {
  String text = FLastTokenString;
  if (FAllowLocalFormats && FDecimalSeparator != u'.')
    for (char16_t& c : text)
      if (c == FDecimalSeparator) c = u'.';
  TZelDataValue value;
  TZelDataType::InitValue(value);
  const TZelDataType* type = nullptr;
  try {
    LiteralFromText(text, value, type);
  } catch (const EZelEngine& e) {
    RaiseError(e.Code(), FLastTokenString);
  }
  zel::TZelValueGuard release(type);
  release.Value = value;
  auto factor = TZelSimpleFactor::CreateLiteral(value, type);
  ReadToken();
  return factor;
}

std::unique_ptr<TZelFactor> TSqlParser::ParseStringLiteral() {
  const String& text = FLastTokenString;
  const int32_t length = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  const auto refuse = [&](int32_t ABound) {
    throw ESqlParser(kStringLengthOutOfRange, {os::FormatArg(length), os::FormatArg(1), os::FormatArg(ABound)},
                     text, CurrentStatementLine(), LastTokenRow(), LastTokenColumn());
  };
  // Ansi only when the Ansi type keeps every character: a character its
  // code page lacks would silently become "?".
  int16_t code = zel::ctWideString;
  if (AllCharsAnsi(text.data(), length)) {
    if (length > kMaxAnsiLength) refuse(kMaxAnsiLength);
    const TZelDataType* ansi = TZelDataType::GetApproxStringType(zel::ctString, false, kSqlLevel, String(), length);
    zel::TZelValueGuard probe(ansi);
    ansi->SetWideString(probe.Value, text);
    if (TZelDataType::GetWideString(ansi, probe.Value) == text) code = zel::ctString;
  }
  if (code == zel::ctWideString && length > kMaxWideLength) refuse(kMaxWideLength);
  auto factor = TZelSimpleFactor::CreateLiteral(text, code);
  ReadToken();
  return factor;
}

// ---------------------------------------------------------------------------
// CASE

std::unique_ptr<TZelFactor> TSqlParser::ParseCase(int ASign) {
  ReadToken();
  auto caseOperation = std::make_unique<TZelSqlCaseOperation>();
  caseOperation->SetSign(TSqlFactorSign(ASign));
  if (FLastTokenType == sqltWhen) {
    do {
      SkipToken(sqltWhen);
      caseOperation->AddWhenCondition(ParseSearchCondition());
      SkipToken(sqltThen);
      caseOperation->AddThenExpression(ParseExpressionChain());
    } while (FLastTokenType == sqltWhen);
  } else {
    // CASE x WHEN v ...: each WHEN compares its own copy of x with v.
    auto operand = ParseExpressionChain();
    do {
      SkipToken(sqltWhen);
      auto equal = std::make_unique<TZelBooleanFactor>();
      equal->SetComparisonOperator(tcoEqual);
      equal->SetExpressionLeft(operand->Clone());
      equal->SetExpressionRight(ParseExpressionChain());
      caseOperation->AddWhenCondition(
          TZelSearchCondition::CreateSimple(TZelBooleanTerm::CreateSimple(std::move(equal))));
      SkipToken(sqltThen);
      caseOperation->AddThenExpression(ParseExpressionChain());
    } while (FLastTokenType == sqltWhen);
  }
  if (FLastTokenType == sqltElse) {
    ReadToken();
    caseOperation->AddThenExpression(ParseExpressionChain());
  }
  SkipToken(sqltEnd);
  return caseOperation;
}

// ---------------------------------------------------------------------------
// Functions

namespace {

struct ExtractPart {
  std::u16string_view Name;
  TFunctionId Id;
};
constexpr ExtractPart kExtractParts[] = {
    {u"year", sftExtractYear},     {u"month", sftExtractMonth},   {u"day", sftExtractDay},
    {u"weekday", sftExtractWeekDay}, {u"weekdayname", sftExtractWeekDayName},
    {u"week", sftExtractWeek},     {u"hour", sftExtractHour},     {u"minute", sftExtractMinute},
    {u"second", sftExtractSecond}, {u"millisecond", sftExtractMillisecond},
};

const TSqlFunctionDef* FindFunctionDef(std::u16string_view AName) {
  for (const TSqlFunctionDef& def : TSqlParser::FunctionTable())
    if (os::SameTextAscii(def.Name, AName)) return &def;
  return nullptr;
}

}  // namespace

std::unique_ptr<TZelFunction> TSqlParser::ParseStdFunction() {
  const TSqlFunctionDef& def = *FindFunctionDef(FLastTokenString);
  switch (def.Id) {
    case sftExtract: {
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      CheckToken(sqltIdentifier);
      TFunctionId id = sftNone;
      for (const ExtractPart& part : kExtractParts)
        if (os::SameTextAscii(part.Name, FLastTokenString)) id = part.Id;
      if (id == sftNone) RaiseUnknownIdentifier(FLastTokenString);
      ReadToken();
      SkipToken(sqltFrom);
      auto function = std::make_unique<TSqlStdFunction>(id);
      function->AddArgument(ParseExpressionChain());
      SkipToken(sqltRightParenthesis);
      return function;
    }
    case sftSubString: {
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      auto function = std::make_unique<TSqlStdFunction>(sftSubString);
      function->AddArgument(ParseExpressionChain());
      SkipToken(sqltFrom);
      function->AddArgument(ParseExpressionChain());
      if (FLastTokenType == sqltFor) {
        ReadToken();
        function->AddArgument(ParseExpressionChain());
      }
      SkipToken(sqltRightParenthesis);
      return function;
    }
    case sftTrim: {
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      TFunctionId id = sftTrimBoth;
      bool keyword = true;
      if (FLastTokenType == sqltLeading)
        id = sftTrimLeading;
      else if (FLastTokenType == sqltTrailing)
        id = sftTrimTrailing;
      else if (FLastTokenType != sqltBoth)
        keyword = false;
      if (keyword) ReadToken();
      std::unique_ptr<TZelExpression> characters;
      if (keyword && FLastTokenType == sqltString)
        characters = ParseExpressionChain();
      else
        characters = TZelExpression::CreateLiteral(u" ", zel::ctWideString);
      if (keyword) SkipToken(sqltFrom);
      auto function = std::make_unique<TSqlStdFunction>(id);
      function->AddArgument(ParseExpressionChain());
      function->AddArgument(std::move(characters));
      SkipToken(sqltRightParenthesis);
      return function;
    }
    case sftCast: {
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      auto argument = ParseExpressionChain();
      SkipToken(sqltAs);
      auto function = std::make_unique<TSqlCastFunction>(ParseDataType(String()));
      function->AddArgument(std::move(argument));
      SkipToken(sqltRightParenthesis);
      return function;
    }
    case sftCurrentRecordId: {
      ReadToken();
      SkipToken(sqltLeftParenthesis);
      auto argument = ParseExpressionChain();
      if (!argument->IsColumnName())
        throw EParserError(u"Argument to CurrentRecordId must be a table name literal");
      SkipToken(sqltRightParenthesis);
      auto function = std::make_unique<TSqlCurrentRecordIdFunction>();
      function->AddArgument(std::move(argument));
      return function;
    }
    default:
      break;
  }

  auto function = std::make_unique<TSqlStdFunction>(def.Id);
  ReadToken();
  if (def.MaxArgs <= 0) return function;
  // A function that takes arguments has its list: without it the node
  // would compute from arguments it does not have.
  SkipToken(sqltLeftParenthesis);
  if (def.Id == sftCount && FLastTokenType == sqltAsterisk) {
    function->AddArgument(TZelExpression::CreateLiteral(u"1", zel::ctInteger));
    ReadToken();
    SkipToken(sqltRightParenthesis);
    return function;
  }
  int count = 0;
  for (;;) {
    function->AddArgument(ParseExpressionChain());
    ++count;
    if (FLastTokenType != sqltComma) break;
    ReadToken();
    if (count + 1 > def.MaxArgs) RaiseExpected(sqltRightParenthesis);
  }
  CheckToken(sqltRightParenthesis);
  if (count < def.MinArgs) RaiseExpected(sqltComma);
  ReadToken();
  return function;
}

std::unique_ptr<TZelFunction> TSqlParser::ParseDataFunc(const TZelDataFunc* ADataFunc) {
  auto function = std::make_unique<TVelmoPlFunction>(ADataFunc);
  ReadToken();
  if (ADataFunc->MinParams() <= 0) return function;
  SkipToken(sqltLeftParenthesis);
  int count = 0;
  for (; count < ADataFunc->MinParams(); ++count) {
    if (count > 0) SkipToken(sqltComma);
    function->AddArgument(ParseExpressionChain());
  }
  for (; count < ADataFunc->MaxParams() && FLastTokenType == sqltComma; ++count) {
    ReadToken();
    function->AddArgument(ParseExpressionChain());
  }
  SkipToken(sqltRightParenthesis);
  return function;
}

// ---------------------------------------------------------------------------
// Comparison texts

String TSqlParser::FindComparisonString(TZelComparisonOperator AOperator) {
  switch (AOperator) {
    case tcoIsNull: return GetTokenText(sqltIs) + u" " + GetTokenText(sqltNull);
    case tcoIsNotNull: return GetTokenText(sqltIs) + u" " + GetTokenText(sqltNot) + u" " + GetTokenText(sqltNull);
    case tcoEqual: return GetTokenText(sqltEqual);
    case tcoUnequal: return GetTokenText(sqltNotEqual);
    case tcoLess: return GetTokenText(sqltLess);
    case tcoLessOrEqual: return GetTokenText(sqltEqualOrLess);
    case tcoGreater: return GetTokenText(sqltGreater);
    case tcoGreaterOrEqual: return GetTokenText(sqltEqualOrGreater);
    case tcoBetween: return GetTokenText(sqltBetween);
    case tcoLike: return GetTokenText(sqltLike);
    case tcoHas: return GetTokenText(sqltHas);
    case tcoContains: return GetTokenText(sqltContains);
    case tcoFullTextRank: return GetTokenText(sqltFull);
    default: return String();
  }
}
