// The schema trees: their lists and readers, and the engine definitions
// built from them (columns and checks).
//
// A check is stored as text and read again whenever its table opens, so a
// condition whose stored text would read back as another condition (or not
// at all) is refused rather than stored as a different constraint. Up to
// level 4 the text is the procedural language's, which has no form for a
// LIKE with ESCAPE, takes "*" and "?" in a pattern as wildcards, and has no
// subqueries, full-text predicates or null-safe equality.
#include "engine/language/sql/ZelSqlCommandDdl.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/storage/catalog/ZelCatalog.h"

namespace {

// The highest table level whose stored conditions are procedural text.
constexpr int16_t kLastProceduralLevel = 4;

// A literal of a LIKE pattern holding a character the procedural text
// takes as a wildcard.
class TNativeWildcardVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override {
    auto* factor = Node.AsSimpleFactor();
    if (factor != nullptr && factor->IsLiteral() && factor->LiteralValue().find_first_of(u"*?") != String::npos)
      Found = true;
  }
  bool Found = false;
};

// The first part of a condition that the procedural text cannot hold, as
// the message names it; empty when there is none.
class TNativeFormVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override {
    if (!Missing.empty()) return;
    auto* factor = dynamic_cast<TZelBooleanFactor*>(&Node);
    if (factor == nullptr) return;
    if (dynamic_cast<TZelSqlSubQueryComparison*>(factor) != nullptr || factor->ComparisonOperator() == tcoExists) {
      Missing = u"subquery";
    } else if (dynamic_cast<TZelSqlFulltextPredicate*>(factor) != nullptr || factor->IsFullText()) {
      Missing = u"full-text search";
    } else if (factor->ComparisonOperator() == tcoEqualNull) {
      Missing = u"null-safe equality";
    } else if (factor->ComparisonOperator() == tcoLike) {
      if (factor->LikeEscapeChar() != 0) {
        Missing = u"LIKE with ESCAPE";
      } else if (factor->ExpressionRight() != nullptr) {
        TNativeWildcardVisitor wildcards;
        factor->ExpressionRight()->TraverseDepthFirst(wildcards);
        if (wildcards.Found) Missing = u"\"*\" or \"?\" in a LIKE pattern";
      }
    }
  }
  String Missing;
};

[[noreturn]] void RefuseForm(const String& Name, const String& Missing) {
  throw ESqlCommand(zel::err::kFeatureNotAtLevel, {os::FormatArg(Name), os::FormatArg(Missing)});
}

}  // namespace

// ---- check constraints ------------------------------------------------------------------------

TZelSqlCheckConstraint::~TZelSqlCheckConstraint() = default;

void TZelSqlCheckConstraint::SetSearchCondition(std::unique_ptr<TZelSearchCondition> Value) {
  FSearchCondition = std::move(Value);
}

// ---- both table commands ----------------------------------------------------------------------

TZelSqlTableSchemaCommand::TZelSqlTableSchemaCommand(TZelCatalog* ACatalog, int16_t ALevel, int32_t ACapacity)
    : TZelSqlCommand(ACatalog), FLevel(ALevel), FCapacity(ACapacity) {}

TZelSqlTableSchemaCommand::~TZelSqlTableSchemaCommand() = default;

void TZelSqlTableSchemaCommand::AddColumnDefinition(std::unique_ptr<TZelSqlColumnDefinition> Definition) {
  FColumnDefinitions.push_back(std::move(Definition));
}

void TZelSqlTableSchemaCommand::AddCandidateKey(std::unique_ptr<TZelCandidateKeyDef> Key) {
  FCandidateKeys.Add(std::move(Key));
}

void TZelSqlTableSchemaCommand::AddForeignKey(std::unique_ptr<TZelForeignKeyDef> Key) {
  FForeignKeys.Add(std::move(Key));
}

void TZelSqlTableSchemaCommand::AddCheck(std::unique_ptr<TZelSqlCheckConstraint> Check) {
  FCheckConstraints.push_back(std::move(Check));
}

std::unique_ptr<TZelColumnDef> TZelSqlTableSchemaCommand::CreateColumnDef(int Index, TZelServices* Services) const {
  const TZelSqlColumnDefinition* definition = GetColumnDefinition(Index);
  if (definition == nullptr || definition->SqlType() == sqlNone) return nullptr;
  // The calculation is made from SQL text, but up to level 4 a table keeps
  // every stored text as procedural: only a text that reads the same in
  // both languages comes back as itself.
  const TZelExpression* expression = definition->Expression();
  if (FLevel >= 1 && FLevel <= kLastProceduralLevel && expression != nullptr &&
      expression->SqlText() != expression->VrcText())
    RefuseForm(definition->ColumnName(), u"an SQL expression, stored as procedural text");
  return definition->CreateColumnDef(Services);
}

std::unique_ptr<TZelCheckDef> TZelSqlTableSchemaCommand::CreateCheckDef(int Index, TZelServices* Services) const {
  const TZelSqlCheckConstraint& check = *GetCheck(Index);
  if (Services == nullptr && FCatalog != nullptr) Services = FCatalog->Services();
  if (Services == nullptr) throw ESqlCommand(zel::err::kInvalidSearchCondition, check.Name());
  TZelSearchCondition* condition = check.SearchCondition();
  if (condition == nullptr) throw ESqlCommand(zel::err::kInvalidSearchCondition, check.Name());
  if (FLevel >= 1 && FLevel <= kLastProceduralLevel) {
    TNativeFormVisitor form;
    condition->TraverseDepthFirst(form);
    if (!form.Missing.empty()) RefuseForm(check.Name(), form.Missing);
    return std::make_unique<TZelCheckDef>(check.Name(), Services->CreateCondition(tesVelmoPL, condition->EasyText()));
  }
  const String text = condition->SqlText();
  if (!zel::sql::ConditionReadsBack(text)) RefuseForm(check.Name(), u"a condition text that does not read back");
  return std::make_unique<TZelCheckDef>(check.Name(), Services->CreateCondition(tesVelmoSQL, text));
}

// ---- CREATE TABLE and ALTER TABLE -------------------------------------------------------------

TZelSqlCreateTableCommand::TZelSqlCreateTableCommand(TZelCatalog* ACatalog)
    : TZelSqlTableSchemaCommand(ACatalog, kDefaultLevel, kDefaultCapacity) {}
TZelSqlCreateTableCommand::~TZelSqlCreateTableCommand() = default;

TZelSqlAlterTableCommand::TZelSqlAlterTableCommand(TZelCatalog* ACatalog) : TZelSqlTableSchemaCommand(ACatalog, 0, 0) {}
TZelSqlAlterTableCommand::~TZelSqlAlterTableCommand() = default;

String TZelSqlAlterTableCommand::GetNewColumnName(int Index) const {
  const TZelSqlColumnDefinition* definition = GetColumnDefinition(Index);
  return definition != nullptr ? definition->ColumnName() : String();
}

TZelSqlType TZelSqlAlterTableCommand::GetNewColumnType(int Index) const {
  const TZelSqlColumnDefinition* definition = GetColumnDefinition(Index);
  return definition != nullptr ? definition->SqlType() : sqlNone;
}

// ---- indexes and DROP -------------------------------------------------------------------------

TZelSqlCreateIndexCommand::TZelSqlCreateIndexCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlCreateIndexCommand::~TZelSqlCreateIndexCommand() = default;

String TZelSqlCreateIndexCommand::GetZelIndexExpression() const {
  String text;
  for (int i = 0; i < FSortSpecifications.Count(); ++i) {
    const TZelSqlSortSpecification* item = FSortSpecifications.GetItem(i);
    if (i > 0) text += u",";
    if (!item->Asc()) text += u"-";
    text += u"{" + item->ColumnNameOrIdx() + u"}";
  }
  return text;
}

TZelSqlCreateFulltextIndexCommand::TZelSqlCreateFulltextIndexCommand(TZelCatalog* ACatalog)
    : TZelSqlCommand(ACatalog) {}
TZelSqlCreateFulltextIndexCommand::~TZelSqlCreateFulltextIndexCommand() = default;

TZelSqlUpdateIndexCommand::TZelSqlUpdateIndexCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlUpdateIndexCommand::~TZelSqlUpdateIndexCommand() = default;

TZelSqlDropCommand::TZelSqlDropCommand(TZelCatalog* ACatalog) : TZelSqlCommand(ACatalog) {}
TZelSqlDropCommand::~TZelSqlDropCommand() = default;
