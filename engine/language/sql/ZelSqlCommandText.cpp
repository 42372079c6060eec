// The SQL texts of the query trees, and the native texts of table
// references and sort columns. A query's SQL text parses back to a tree
// that prints the same text: names that would not read back as one
// identifier are quoted, as column names are.
#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlParser.h"

namespace {

// Writes each occurrence of Quote twice and every other character once, so Doubled(u"a\"b", u'"')
// gives a""b.
String Doubled(const String& Text, char16_t Quote) {
  String result;
  for (char16_t c : Text) {
    if (c == Quote) result += c;
    result += c;
  }
  return result;
}

// A name holding ']' is wrapped in double quotes with its '"' doubled, so a]b becomes "a]b". Any
// other name is wrapped in square brackets with its '[' doubled, so a b becomes [a b].
String Bracketed(const String& Name) {
  if (Name.find(u']') != String::npos) return u"\"" + Doubled(Name, u'"') + u"\"";
  return u"[" + Doubled(Name, u'[') + u"]";
}

// Characters up to space, quotes, brackets, dots and commas rule a name out before the scanner
// runs. After that the name counts as plain only if the scanner reads it as exactly one identifier
// token with the same text, followed by end of statement. Any scanner error means the name is
// quoted.
bool IsPlainIdentifier(const String& Name) {
  if (Name.empty()) return false;
  for (char16_t c : Name)
    if (c <= u' ' || c == u'"' || c == u'[' || c == u']' || c == u'.' || c == u',') return false;
  try {
    TSqlParser scanner;
    scanner.SetStatementText(Name);
    scanner.ReadToken();
    if (scanner.LastTokenType() != sqltIdentifier || scanner.LastTokenString() != Name) return false;
    scanner.ReadToken();
    return scanner.LastTokenType() == sqltEndOfStatement;
  } catch (const ESqlParser&) {
    return false;
  }
}

// An unknown join type gives empty text.
const char16_t* JoinWords(TZelJoinType Type) {
  switch (Type) {
    case tjtCrossJoin: return u"CROSS JOIN";
    case tjtInnerJoin: return u"INNER JOIN";
    case tjtLeftOuterJoin: return u"LEFT OUTER JOIN";
    case tjtRightOuterJoin: return u"RIGHT OUTER JOIN";
    case tjtFullOuterJoin: return u"FULL OUTER JOIN";
    default: return u"";
  }
}

// One-letter join code used by the link syntax of GetEasyText; an unknown type gives 'X'.
char16_t JoinLetter(TZelJoinType Type) {
  switch (Type) {
    case tjtCrossJoin: return u'C';
    case tjtInnerJoin: return u'I';
    case tjtLeftOuterJoin: return u'L';
    case tjtRightOuterJoin: return u'R';
    case tjtFullOuterJoin: return u'F';
    default: return u'X';
  }
}

}  // namespace

// A plain name is returned unchanged and any other is bracketed, so Order Lines becomes [Order
// Lines].
String zel::sql::SqlName(const String& Name) { return IsPlainIdentifier(Name) ? Name : Bracketed(Name); }

// ---- sort items --------------------------------------------------------------------------------

String TZelSqlSortSpecification::GetSqlText() const {
  // The sort column is always bracketed, even when it is plain. Ascending adds nothing and
  // descending adds " DESC".
  return Bracketed(FColumnNameOrIdx) + (FAsc ? u"" : u" DESC");
}

String TZelSqlSortSpecification::GetEasyText() const {
  // A descending sort on Name gives -${Name}, and an ascending one gives ${Name}.
  return String(FAsc ? u"" : u"-") + u"${" + FColumnNameOrIdx + u"}";
}

// Items are separated by ", ", and an empty list gives empty text.
String TZelSqlSortSpecificationList::GetSqlText() const {
  String text;
  for (size_t i = 0; i < FSortSpecifications.size(); ++i)
    text += (i == 0 ? u"" : u", ") + FSortSpecifications[i]->GetSqlText();
  return text;
}

String TZelSqlSortSpecificationList::GetZelText() const {
  String text;
  for (size_t i = 0; i < FSortSpecifications.size(); ++i)
    text += (i == 0 ? u"" : u", ") + FSortSpecifications[i]->GetEasyText();
  return text;
}

// ---- table references ---------------------------------------------------------------------------

String TZelSqlTableReference::GetSqlText() const {
  String text;
  if (FIsJoinedTable) {
    // A missing right side prints as empty text.
    String right = FRight ? FRight->GetSqlText() : String();
    // A join after a cross join's right side chains to the left when read,
    // so a join nested there keeps its parentheses.
    if (FJoinType == tjtCrossJoin && FRight && FRight->IsJoinedTable()) right = u"(" + right + u")";
    text = (FLeft ? FLeft->GetSqlText() : String()) + u" " + JoinWords(FJoinType) + u" " + right;
    // The ON clause follows on a new line written as "\n\r", with its condition in parentheses.
    if (FSearchCondition) text += u"\n\rON (" + FSearchCondition->SqlText() + u")";
  } else {
    text = zel::sql::SqlName(FTableName);
  }
  // The alias is written only when it differs from the table name.
  if (FTableAlias != FTableName) text += u" " + zel::sql::SqlName(FTableAlias);
  return text;
}

String TZelSqlTableReference::GetEasyText() const {
  // A single table yields its internal name.
  if (!FIsJoinedTable) return InternalName();
  // The link syntax says how two tables meet through an equation; a cross
  // join has none.
  if (!FSearchCondition || FJoinType == tjtCrossJoin || !FLeft || !FRight)
    throw ESqlCommand(zel::err::kNotSupported, {os::FormatArg(String(u"CROSS JOIN"))});
  // Only the lone factor of the condition's first term is examined. It must be an equation between
  // two expressions, not a nested condition. The error reports the operator found, or empty text
  // when there is no factor.
  const TZelBooleanFactor* factor =
      FSearchCondition->BooleanTerm() != nullptr ? FSearchCondition->BooleanTerm()->BooleanFactor() : nullptr;
  if (factor == nullptr || factor->SearchCondition() != nullptr || factor->ComparisonOperator() != tcoEqual ||
      factor->ExpressionLeft() == nullptr || factor->ExpressionRight() == nullptr) {
    const String found = factor != nullptr ? ComparisonOperatorText(factor->ComparisonOperator()) : String();
    throw ESqlCommand(zel::err::kExpectedButFound, {os::FormatArg(String(u"=")), os::FormatArg(found)});
  }
  const TZelExpression* left = factor->ExpressionLeft();
  const TZelExpression* right = factor->ExpressionRight();
  // Each side must name exactly one table, since InvolvedTables separates several tables with
  // commas.
  for (const TZelExpression* side : {left, right}) {
    const String tables = side->InvolvedTables();
    if (tables.empty() || tables.find(u',') != String::npos)
      throw ESqlCommand(zel::err::kEquateJoinForm, std::initializer_list<os::FormatArg>{});
  }
  // When the left side is itself a join, the table this join meets is that join's right table.
  const String leftTable =
      FLeft->IsJoinedTable() && FLeft->TableReferenceRight() ? FLeft->TableReferenceRight()->TableName() : FLeft->TableName();
  const String rightTable = FRight->TableName();
  // The sides are swapped when the left expression's text does not contain leftTable followed by a
  // dot. This pairs each expression with its own table.
  if (left->VrcText().find(leftTable + u".") == String::npos) std::swap(left, right);
  const auto side = [&](const String& Table, const TZelExpression& Expression) {
    const bool additive = Expression.Expression() != nullptr;
    // An inner join of table A on A.id gives IA[A.id]. An expression with a further operand is
    // parenthesised, as in IA[(A.x+1)].
    return String(1, JoinLetter(FJoinType)) + Table + (additive ? u"[(" : u"[") + Expression.VrcText() +
           (additive ? u")]" : u"]");
  };
  // The result is the left reference's easy text, then a comma, then the two sides joined by the
  // equal operator's text.
  return FLeft->GetEasyText() + u"," + side(leftTable, *left) + ComparisonOperatorText(tcoEqual) +
         side(rightTable, *right);
}

// ---- select elements and primitives -------------------------------------------------------------

String TZelSqlSelectElement::GetSqlText() const {
  if (FScalarExpression) return FScalarExpression->SqlText();
  // A table's columns are written as the quoted-if-needed name followed by .*.
  if (!FTableName.empty()) return zel::sql::SqlName(FTableName) + u".*";
  return u"*";
}

String TZelSqlTableSimplePrimitive::GetSqlText() const {
  if (!FTableName.empty()) return u"TABLE " + zel::sql::SqlName(FTableName);
  // A nested table expression is parenthesised and followed by a space; a missing one gives "() ".
  return u"(" + (FTableExpression ? FTableExpression->GetSqlText() : String()) + u") ";
}

String TZelSqlSelectExpression::GetSqlText() const {
  String text = u"SELECT ";
  // Written where the parser reads it: without it the text read back is a
  // query that returns every row. A count of 0 is no limit.
  if (FTopCount > 0) text += u"TOP " + os::IntToStr(FTopCount) + u" ";
  if (FDistinct) text += u"DISTINCT ";
  for (size_t i = 0; i < FSelectElements.size(); ++i) {
    if (i > 0) text += u", ";
    text += FSelectElements[i]->GetSqlText();
    // Labels are indexed in step with the select elements, and an empty label writes nothing.
    if (!FLabelList[i].empty()) text += u" " + zel::sql::SqlName(FLabelList[i]);
  }
  text += u" FROM ";
  for (int i = 0; i < FTableReferences.GetCount(); ++i)
    text += (i == 0 ? u"" : u", ") + FTableReferences.GetItem(i)->GetSqlText();
  if (FSearchCondition) text += u" WHERE " + FSearchCondition->SqlText();
  if (!FGroupByExpressions.empty()) {
    text += u" GROUP BY ";
    for (size_t i = 0; i < FGroupByExpressions.size(); ++i)
      text += (i == 0 ? u"" : u", ") + FGroupByExpressions[i]->SqlText();
  }
  if (FHavingCondition) text += u" HAVING " + FHavingCondition->SqlText();
  return text;
}

// ---- terms, expressions and queries -------------------------------------------------------------

String TZelSqlTableTerm::GetSqlText() const {
  String text = FTablePrimitive->GetSqlText();
  // Follows the chain of terms, putting INTERSECT before each following primitive.
  for (const TZelSqlTableTerm* rest = FTableTerm.get(); rest != nullptr; rest = rest->FTableTerm.get())
    text += u" INTERSECT " + rest->FTablePrimitive->GetSqlText();
  return text;
}

String TZelSqlTableExpression::GetSqlText() const {
  String text = FTableTerm->GetSqlText();
  // Each link's FIsUnion picks UNION or EXCEPT for the term of the link after it.
  for (const TZelSqlTableExpression* e = this; e->FTableExpression; e = e->FTableExpression.get())
    text += (e->FIsUnion ? u" UNION " : u" EXCEPT ") + e->FTableExpression->FTableTerm->GetSqlText();
  return text;
}

String TZelSqlQuery::GetSqlText() const {
  String text = FTableExpression ? FTableExpression->GetSqlText() : String();
  // ORDER BY is written only when there are sort items.
  if (FSortSpecificationList.GetCount() > 0) text += u" ORDER BY " + FSortSpecificationList.GetSqlText();
  return text;
}
