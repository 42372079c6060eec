// The schema statements of the SQL parser: CREATE TABLE with its options,
// columns and constraints, ALTER TABLE, CREATE [UNIQUE] INDEX, CREATE
// FULLTEXTINDEX, UPDATE INDEX and DROP.
//
// Each rule starts after the statement's first keywords. Element,
// alteration and name lists are read in loops. A password is never part of
// an error: the token after PASSWORD is named by its kind when it is not a
// string, and the line an error carries has it blanked out.
#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "engine/foundation/text/KxCollation.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommandDdl.h"
#include "engine/language/sql/ZelSqlParser.h"

// The options of CREATE TABLE and ALTER TABLE as they are read.
struct TSqlTableOptions {
  // CREATE TABLE starts with the command's default level and temDefault; ALTER TABLE starts with 0
  // and temNone.
  TSqlTableOptions(int16_t ALevel, TZelEncryptionMethod AMethod) : Level(ALevel), Method(AMethod) {}
  int16_t Level;
  TZelEncryptionMethod Method;
  String Key;
  String Language;
  // Records that ENCRYPTION was written, because Method alone cannot tell an explicit "None" from
  // ALTER's starting temNone.
  bool EncryptionGiven = false;
  bool PasswordGiven = false;
};

namespace {

struct EncryptionName {
  std::u16string_view Name;
  TZelEncryptionMethod Method;
};

// Names are matched with CompareTextCollated. "AES" and "Rijndael" give the same method.
constexpr EncryptionName kEncryptionNames[] = {
    {u"Default", temDefault},   {u"None", temNone},        {u"Protection", temProtection}, {u"Classic", temClassic},
    {u"Fast", temFastEncrypt},  {u"Blowfish", temBlowfish}, {u"AES", temRijndael},         {u"Rijndael", temRijndael},
};

bool IsQuotedOrIdentifier(TSqlTokenType AType) { return AType == sqltIdentifier || AType == sqltReference; }

// The table level: the platform's integer conversion, and a level must fit
// its 16 bits.
int16_t ToLevel(const String& AText) {
  // For example, "40000" passes StrToInt but exceeds 32767, so it raises the same not-an-integer
  // error.
  const int32_t value = zel::sql::StrToInt(AText);
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
    zel::sql::RaiseNotAnInteger(AText);
  return int16_t(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// CREATE TABLE and its parts

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseCreateTable() {
  // The order is fixed: table name, then options, then the "(" element list ")".
  auto command = std::make_unique<TZelSqlCreateTableCommand>(FCatalog);
  command->SetTableName(ParseTableName());
  TSqlTableOptions options(TZelSqlCreateTableCommand::kDefaultLevel, temDefault);
  ParseTableOptions(options);
  command->SetLevel(options.Level);
  command->SetSecurityLevel(options.Method);
  command->SetKey(options.Key);
  command->SetLanguage(options.Language);

  SkipToken(sqltLeftParenthesis);
  // A ")" where an element would start ends the list too, so an empty list
  // and a comma before the ")" are accepted.
  while (FLastTokenType != sqltRightParenthesis) {
    // CONSTRAINT name must be followed by a table constraint; a column definition is not accepted
    // in that place.
    if (FLastTokenType == sqltConstraint) {
      ReadToken();
      if (!IsQuotedOrIdentifier(FLastTokenType)) RaiseExpected(sqltIdentifier);
      const String name = FLastTokenString;
      ReadToken();
      if (!ParseTableConstraint(*command, name)) RaiseExpected(sqltPrimary);
    } else if (IsQuotedOrIdentifier(FLastTokenType)) {
      command->AddColumnDefinition(ParseColumnDefinition());
    } else if (!ParseTableConstraint(*command, String())) {
      RaiseExpected(sqltIdentifier);
    }
    if (FLastTokenType != sqltComma) break;
    ReadToken();
  }
  SkipToken(sqltRightParenthesis);
  return command;
}

// Options may come in any order and may repeat, a later one overwriting an earlier one. Each case
// leaves its value token current for the shared ReadToken at the loop's end. The first token that
// starts no option ends the list. The pairing checks then run: an encryption other than Default or
// None needs PASSWORD, and PASSWORD needs such an encryption.
void TSqlParser::ParseTableOptions(TSqlTableOptions& AOptions) {
  for (;;) {
    switch (FLastTokenType) {
      case sqltCollate:
        ReadToken();
        CheckToken(sqltIdentifier);
        AOptions.Language = FLastTokenString;
        break;
      case sqltEncryption: {
        ReadToken();
        // The method may be a bare name or a string, e.g. ENCRYPTION 'AES'. An unknown name is
        // reported by its text.
        if (FLastTokenType != sqltIdentifier && FLastTokenType != sqltString) RaiseExpected(sqltIdentifier);
        const auto found = std::find_if(std::begin(kEncryptionNames), std::end(kEncryptionNames),
                                        [&](const EncryptionName& E) { return CompareTextCollated(E.Name, FLastTokenString) == 0; });
        if (found == std::end(kEncryptionNames)) RaiseUnknownIdentifier(FLastTokenString);
        AOptions.Method = found->Method;
        AOptions.EncryptionGiven = true;
        break;
      }
      case sqltLevel:
        ReadToken();
        CheckToken(sqltNumber);
        AOptions.Level = ToLevel(FLastTokenString);
        break;
      case sqltPassword:
        ReadToken();
        // What stands in the password's place is named by its kind only.
        if (FLastTokenType != sqltString)
          throw EZelSqlUnexpectedToken(GetTokenText(sqltString), GetTokenText(FLastTokenType), CurrentStatementLine(),
                                       LastTokenRow(), LastTokenColumn());
        AOptions.Key = FLastTokenString;
        AOptions.PasswordGiven = true;
        break;
      default:
        // With no options at all, ALTER's temNone and CREATE's temDefault both pass these checks.
        if (AOptions.Method != temDefault && AOptions.Method != temNone && !AOptions.PasswordGiven)
          RaiseExpected(sqltPassword);
        if (AOptions.PasswordGiven && (AOptions.Method == temDefault || AOptions.Method == temNone))
          RaiseExpected(sqltEncryption);
        return;
    }
    ReadToken();
  }
}

std::unique_ptr<TZelSqlColumnDefinition> TSqlParser::ParseColumnDefinition() {
  // A DEFAULT expression keeps the expression's default flag as the definition has it. A SET
  // expression is stored with that flag cleared.
  const String name = ParseTableName();
  std::unique_ptr<TZelSqlColumnDefinition> definition = ParseDataType(name);
  if (FLastTokenType == sqltDefault) {
    ReadToken();
    definition->SetExpression(ParseExpressionChain());
  } else if (FLastTokenType == sqltSet) {
    ReadToken();
    definition->SetExpression(ParseExpressionChain());
    definition->SetExpressionIsDefault(false);
  }
  return definition;
}

// Returns false without consuming anything when the current token starts no CHECK, FOREIGN,
// PRIMARY or UNIQUE. Callers can then try a column definition or raise. AName is empty for an
// unnamed constraint.
bool TSqlParser::ParseTableConstraint(TZelSqlTableSchemaCommand& ACommand, const String& AName) {
  switch (FLastTokenType) {
    case sqltCheck:
      ACommand.AddCheck(ParseCheckConstraint(AName));
      return true;
    case sqltForeign:
      ACommand.AddForeignKey(ParseForeignKey(AName));
      return true;
    case sqltPrimary:
    case sqltUnique:
      ACommand.AddCandidateKey(ParseCandidateKey(AName));
      return true;
    default:
      return false;
  }
}

// At least one name is required, and commas are required between names: "()" raises "identifier
// expected".
std::vector<String> TSqlParser::ParseNameList() {
  std::vector<String> names;
  SkipToken(sqltLeftParenthesis);
  for (;;) {
    if (!IsQuotedOrIdentifier(FLastTokenType)) RaiseExpected(sqltIdentifier);
    names.push_back(FLastTokenString);
    ReadToken();
    if (FLastTokenType != sqltComma) break;
    ReadToken();
  }
  SkipToken(sqltRightParenthesis);
  return names;
}

std::unique_ptr<TZelForeignKeyDef> TSqlParser::ParseForeignKey(const String& AName) {
  SkipToken(sqltForeign);
  SkipToken(sqltKey);
  const std::vector<String> columns = ParseNameList();
  SkipToken(sqltReferences);
  if (!IsQuotedOrIdentifier(FLastTokenType)) RaiseExpected(sqltIdentifier);
  const String parent = FLastTokenString;
  ReadToken();
  std::vector<String> parentColumns;
  // The parent column list is optional; without it parentColumns stays empty.
  if (FLastTokenType == sqltLeftParenthesis) parentColumns = ParseNameList();
  TZelReferentialAction onDelete = traNone, onUpdate = traNone;
  // Both actions start as traNone. ON clauses may repeat, and a later ON DELETE or ON UPDATE
  // overwrites an earlier one. NO ACTION sets traNone explicitly.
  while (FLastTokenType == sqltOn) {
    ReadToken();
    if (FLastTokenType != sqltDelete && FLastTokenType != sqltUpdate) RaiseExpected(sqltDelete);
    TZelReferentialAction& action = FLastTokenType == sqltDelete ? onDelete : onUpdate;
    ReadToken();
    if (FLastTokenType == sqltCascade) {
      action = traCascade;
    } else if (FLastTokenType == sqltNo) {
      ReadToken();
      CheckToken(sqltAction);
      action = traNone;
    } else {
      // SET NULL and SET DEFAULT are not kept by the engine's rules.
      RaiseExpected(sqltCascade);
    }
    // Consumes CASCADE or ACTION, whichever ended the clause.
    ReadToken();
  }
  auto key = std::make_unique<TZelForeignKeyDef>(AName, onDelete, onUpdate, String(), parent, String());
  for (const String& column : columns) key->AddColumnName(column);
  for (const String& column : parentColumns) key->AddParentColumnName(column);
  return key;
}

std::unique_ptr<TZelCandidateKeyDef> TSqlParser::ParseCandidateKey(const String& AName) {
  bool primary = false;
  if (FLastTokenType == sqltPrimary) {
    ReadToken();
    SkipToken(sqltKey);
    primary = true;
  } else if (FLastTokenType == sqltUnique) {
    ReadToken();
  } else {
    RaiseExpected(sqltPrimary);
  }
  auto key = std::make_unique<TZelCandidateKeyDef>(AName, primary, String());
  for (const String& column : ParseNameList()) key->AddColumnName(column);
  return key;
}

std::unique_ptr<TZelSqlCheckConstraint> TSqlParser::ParseCheckConstraint(const String& AName) {
  SkipToken(sqltCheck);
  SkipToken(sqltLeftParenthesis);
  auto check = std::make_unique<TZelSqlCheckConstraint>(AName);
  // The condition is read by the expression rules, which count nesting and may backtrack on "(".
  check->SetSearchCondition(ParseSearchCondition());
  SkipToken(sqltRightParenthesis);
  return check;
}

// ---------------------------------------------------------------------------
// ALTER TABLE

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseAlterTable() {
  auto command = std::make_unique<TZelSqlAlterTableCommand>(FCatalog);
  // The token after TABLE names the table, whatever it is.
  command->SetTableName(FLastTokenString);
  ReadToken();
  // Level, method, the EncryptionGiven flag, key and language are all passed on, whether written
  // or left at these starting values.
  TSqlTableOptions options(0, temNone);
  ParseTableOptions(options);
  command->SetLevel(options.Level);
  command->SetEncryptionMethod(options.Method);
  command->SetEncryptionGiven(options.EncryptionGiven);
  command->SetKey(options.Key);
  command->SetLanguage(options.Language);

  // The word COLUMN is optional after ADD, DROP, MODIFY and RENAME.
  const auto skipColumnWord = [this] {
    if (FLastTokenType == sqltColumn) ReadToken();
  };
  // Alterations are separated by optional commas. The first token that starts no alteration
  // returns the command and stays current for the caller. Column names and definitions are
  // appended in step, as pairs: ADD gives ("", definition), DROP COLUMN gives (name, null), MODIFY
  // gives (name, definition), RENAME gives (old name, sqlNone definition carrying the new name).
  for (;;) {
    switch (FLastTokenType) {
      case sqltAdd: {
        ReadToken();
        String name;
        if (FLastTokenType == sqltConstraint) {
          ReadToken();
          if (!IsQuotedOrIdentifier(FLastTokenType)) RaiseExpected(sqltIdentifier);
          name = FLastTokenString;
          ReadToken();
        }
        skipColumnWord();
        // A table constraint is tried first; otherwise a column definition is read.
        if (!ParseTableConstraint(*command, name)) {
          auto definition = ParseColumnDefinition();
          command->AddColumnName(String());
          command->AddColumnDefinition(std::move(definition));
        }
        break;
      }
      case sqltDrop:
        ReadToken();
        if (FLastTokenType == sqltConstraint) {
          ReadToken();
          command->AddConstraintNameToDelete(ParseTableName());
        } else {
          skipColumnWord();
          command->AddColumnName(ParseTableName());
          command->AddColumnDefinition(nullptr);
        }
        break;
      case sqltModify: {
        ReadToken();
        skipColumnWord();
        // The definition starts at the same name: the column keeps it.
        RequireName();
        // The name is copied before ParseColumnDefinition consumes it again as the definition's
        // own name.
        const String name = FLastTokenString;
        auto definition = ParseColumnDefinition();
        command->AddColumnName(name);
        command->AddColumnDefinition(std::move(definition));
        break;
      }
      case sqltRename: {
        ReadToken();
        skipColumnWord();
        const String oldName = ParseTableName();
        SkipToken(sqltTo);
        const String newName = ParseTableName();
        command->AddColumnName(oldName);
        // The new name travels as a definition of type sqlNone.
        command->AddColumnDefinition(std::make_unique<TZelSqlColumnDefinition>(newName, sqlNone));
        break;
      }
      default:
        return command;
    }
    if (FLastTokenType == sqltComma) ReadToken();
  }
}

// ---------------------------------------------------------------------------
// Indexes and DROP

void TSqlParser::ParseIndexHead(String& AIndexName, String& ATableName) {
  // Reads the shared head "name ON table (" and stops on the first token inside the list.
  CheckName();
  AIndexName = FLastTokenString;
  ReadToken();
  SkipToken(sqltOn);
  CheckName();
  ATableName = FLastTokenString;
  ReadToken();
  SkipToken(sqltLeftParenthesis);
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseCreateIndex(bool AUnique) {
  auto command = std::make_unique<TZelSqlCreateIndexCommand>(FCatalog);
  command->SetUnique(AUnique);
  String indexName, tableName;
  ParseIndexHead(indexName, tableName);
  command->SetIndexName(indexName);
  command->SetTableName(tableName);
  // Specifications continue while the token can start one (identifier, quoted name or string).
  // Commas are optional, and an empty "()" is accepted.
  while (FLastTokenType == sqltIdentifier || FLastTokenType == sqltReference || FLastTokenType == sqltString) {
    command->AddSortSpecification(ParseSortSpecification());
    if (FLastTokenType == sqltComma) ReadToken();
  }
  SkipToken(sqltRightParenthesis);
  return command;
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseCreateFulltextIndex() {
  auto command = std::make_unique<TZelSqlCreateFulltextIndexCommand>(FCatalog);
  String indexName, tableName;
  ParseIndexHead(indexName, tableName);
  command->SetIndexName(indexName);
  command->SetTableName(tableName);
  for (;;) {
    // A full-text index needs at least one field. Fields are bare identifiers only, and commas
    // between them are required.
    CheckToken(sqltIdentifier);
    command->AddFieldName(FLastTokenString);
    ReadToken();
    if (FLastTokenType != sqltComma) break;
    ReadToken();
  }
  SkipToken(sqltRightParenthesis);
  SkipToken(sqltDictionary);
  CheckToken(sqltIdentifier);
  command->SetDictionaryName(FLastTokenString);
  ReadToken();
  // CREATE, UPDATE and SEPARATORS are each optional but accepted only in this order.
  if (FLastTokenType == sqltCreate) {
    command->SetCreateDictionary(true);
    ReadToken();
  }
  if (FLastTokenType == sqltUpdate) {
    command->SetUpdateDictionary(true);
    ReadToken();
  }
  // SEPARATORS is no keyword token; it is matched as an identifier under the collation.
  if (FLastTokenType == sqltIdentifier && CompareTextCollated(FLastTokenString, u"separators") == 0) {
    ReadToken();
    CheckToken(sqltString);
    command->SetSeparators(FLastTokenString);
    ReadToken();
  }
  return command;
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseUpdateIndex() {
  auto command = std::make_unique<TZelSqlUpdateIndexCommand>(FCatalog);
  // The caller leaves the parser on INDEX or FULLTEXTINDEX, and the ReadToken after this consumes
  // whichever it is.
  if (FLastTokenType == sqltFulltextIndex)
    command->SetIsFulltext(true);
  else
    CheckToken(sqltIndex);
  ReadToken();
  command->SetTableName(ParseTableName());
  SkipToken(sqltDot);
  // An asterisk is stored as the index name "*". Any other token must pass CheckName.
  if (FLastTokenType == sqltAsterisk) {
    command->SetIndexName(u"*");
  } else {
    CheckName();
    command->SetIndexName(FLastTokenString);
  }
  ReadToken();
  return command;
}

std::unique_ptr<TZelSqlCommand> TSqlParser::ParseDrop() {
  auto command = std::make_unique<TZelSqlDropCommand>(FCatalog);
  if (FLastTokenType == sqltIndex || FLastTokenType == sqltFulltextIndex) {
    ReadToken();
    command->SetTableName(ParseTableName());
    SkipToken(sqltDot);
    CheckName();
    command->SetIndexName(FLastTokenString);
    ReadToken();
  } else {
    // Any word other than INDEX or FULLTEXTINDEX must be TABLE.
    SkipToken(sqltTable);
    command->SetTableName(ParseTableName());
  }
  return command;
}

// ---------------------------------------------------------------------------
// Stored texts read back

namespace {

// Parses AText with a fresh parser through ARule and prints the tree back with SqlText. The whole
// text must be consumed (ParseEnd) and the printout must equal AText exactly. Any engine or
// platform exception makes the answer false, so callers get yes or no and never an error.
template <class Rule>
bool ReadsBack(const String& AText, Rule&& ARule) {
  try {
    TSqlParser parser;
    parser.SetStatementText(AText);
    parser.InitParsing(nullptr);
    const String again = ARule(parser)->SqlText();
    parser.ParseEnd();
    return again == AText;
  } catch (const EZelEngine&) {
    return false;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

bool zel::sql::ExpressionReadsBack(const String& AText) {
  return ReadsBack(AText, [](TSqlParser& AParser) { return AParser.ParseExpression(); });
}

bool zel::sql::ConditionReadsBack(const String& AText) {
  // ParseCondition calls InitParsing again, which resets the position, so the text is read from
  // its start once more.
  return ReadsBack(AText, [](TSqlParser& AParser) { return AParser.ParseCondition(nullptr); });
}

// ---------------------------------------------------------------------------
// Passwords out of error lines

String TSqlParser::WithoutPasswords(size_t AFrom, size_t ATo) const {
  // Returns the slice [AFrom, ATo) of the statement. When masking is on, each character of the
  // token after a PASSWORD token becomes '*', so the slice keeps its length and error columns stay
  // valid.
  String line = FStatementText.substr(AFrom, ATo - AFrom);
  if (!FMaskPasswords) return line;
  // Only a text that names PASSWORD can hold one; others are left as they
  // are without scanning them again.
  static constexpr std::u16string_view kWord = u"PASSWORD";
  // Uppercases ASCII letters only, which is enough because kWord is ASCII.
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
  const auto it = std::search(FStatementText.begin(), FStatementText.end(), kWord.begin(), kWord.end(),
                              [&](char16_t a, char16_t b) { return upper(a) == b; });
  // The search covers the whole statement, not only the slice, because the token after PASSWORD
  // may lie inside the slice while the word itself lies before it.
  if (it == FStatementText.end()) return line;

  const auto blank = [&](size_t Start, size_t End) {
    // Writes only the part of [Start, End) that overlaps the slice, shifted by AFrom. Example: for
    // slice 10..30 and a token at 25..40, line[15] to line[19] are blanked.
    for (size_t i = std::max(Start, AFrom); i < std::min(End, ATo); ++i) line[i - AFrom] = u'*';
  };
  // A second parser scans the whole statement from its start, so token boundaries match those of
  // the real parse; its own masking is off.
  TSqlParser scanner;
  scanner.FMaskPasswords = false;
  scanner.SetStatementText(FStatementText);
  bool afterPassword = false;
  for (;;) {
    const size_t start = scanner.FStatementPos.Offset;
    try {
      scanner.ReadToken();
    } catch (const ESqlParser&) {
      // What follows PASSWORD does not scan (an open quote, say): all of
      // it goes. Any other character that starts no token is passed over.
      if (afterPassword) {
        blank(start, FStatementText.size());
        break;
      }
      // Resumes one character past where the failed token began.
      scanner.FStatementPos = zel::TextPos{scanner.FLastTokenPos.Offset + 1};
      continue;
    }
    if (scanner.FLastTokenType == sqltEndOfStatement) break;
    // Blanks exactly the one token after each PASSWORD token, whatever its kind.
    if (afterPassword) blank(scanner.FLastTokenPos.Offset, scanner.FStatementPos.Offset);
    afterPassword = scanner.FLastTokenType == sqltPassword;
  }
  return line;
}
