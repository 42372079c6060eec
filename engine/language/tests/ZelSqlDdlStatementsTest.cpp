// The schema statements without a catalog: what the parser builds for
// CREATE TABLE, ALTER TABLE, the index statements and DROP; the errors of
// bad texts; the engine definitions the table commands build (column
// options, calculations, checks in the level's syntax and the refusals of
// checks with no faithful stored form); and passwords kept out of every
// text.
#include <gtest/gtest.h>

#include <cctype>

#include "engine/foundation/services/ZelServices.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelSqlCommandDdl.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlparsetest;

// Adds nothing to langtest::EngineTest: these tests only parse texts and read back the command
// trees, unlike SqlDdlDefinitions below, which also sets up services for building engine
// definitions.
class SqlDdlStatements : public langtest::EngineTest {};

// A CREATE TABLE with no table options reports level 6, the default encryption and a capacity of
// 1000000. Columns, candidate keys, checks and foreign keys go to separate lists, so the
// table-level PRIMARY KEY adds no column: four elements give three columns and one key.
TEST_F(SqlDdlStatements, CreateTableElements) {
  auto create = ParseCommand<TZelSqlCreateTableCommand>(
      u"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(20) COLLATE x, c AUTOINC UNIQUE, PRIMARY KEY (a))");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(U(create->TableName()), "t");
  EXPECT_EQ(create->Level(), 6);
  EXPECT_EQ(create->SecurityLevel(), temDefault);
  EXPECT_EQ(create->Capacity(), 1000000);
  ASSERT_EQ(create->GetColumnCount(), 3);
  EXPECT_EQ(create->GetColumnDefinition(0)->SqlType(), sqlInteger);
  EXPECT_FALSE(create->GetColumnDefinition(0)->MayBeNull());
  EXPECT_EQ(create->GetColumnDefinition(1)->Size(), 20);
  // A column's COLLATE name is read back through StringParam; the command offers no separate
  // collation getter here.
  EXPECT_EQ(U(create->GetColumnDefinition(1)->StringParam()), "x");
  // c has no NOT NULL, so it stays nullable. Its UNIQUE adds no candidate key either: the count
  // just below stays 1, the PRIMARY KEY alone.
  EXPECT_TRUE(create->GetColumnDefinition(2)->MayBeNull());
  ASSERT_EQ(create->GetCandidateKeyCount(), 1);
  auto* key = create->CandidateKeys().GetDefAs<TZelCandidateKeyDef>(0);
  EXPECT_TRUE(key->IsPrimaryKey());
  EXPECT_EQ(U(key->GetColumnName(0)), "a");
  // SqlText is a fixed label for the statement kind, not the parsed text. PasswordInNoText relies
  // on this to keep a password out of the tree.
  EXPECT_EQ(U(create->SqlText()), "CREATE TABLE...");

  // The elements mix named and unnamed constraints with columns. Within each list they keep the
  // order of the text, which the indexes below depend on.
  auto constraints = ParseCommand<TZelSqlCreateTableCommand>(
      u"CREATE TABLE \"my t\" (CONSTRAINT ck CHECK (a > 0), CONSTRAINT fk FOREIGN KEY (a, [b c]) REFERENCES p (x, y) "
      u"ON DELETE CASCADE ON UPDATE NO ACTION, UNIQUE (b), CHECK (b < 2), d DOUBLE SET a * 2, e INTEGER DEFAULT 5, "
      u"FOREIGN KEY (e) REFERENCES q)");
  ASSERT_NE(constraints, nullptr);
  EXPECT_EQ(U(constraints->TableName()), "my t");
  ASSERT_EQ(constraints->GetCheckCount(), 2);
  EXPECT_EQ(U(constraints->GetCheck(0)->Name()), "ck");
  // A CHECK written without CONSTRAINT gets an empty name.
  EXPECT_EQ(U(constraints->GetCheck(1)->Name()), "");
  EXPECT_EQ(U(constraints->GetCheck(0)->SearchCondition()->SqlText()), "[a] > 0");
  ASSERT_EQ(constraints->GetForeignKeyCount(), 2);
  auto* fk = constraints->ForeignKeys().GetDefAs<TZelForeignKeyDef>(0);
  EXPECT_EQ(U(fk->Name()), "fk");
  EXPECT_EQ(fk->DeleteAction(), traCascade);
  EXPECT_EQ(fk->UpdateAction(), traNone);
  EXPECT_EQ(U(fk->ParentTableName()), "p");
  ASSERT_EQ(fk->ColumnCount(), 2);
  // A bracketed name keeps its inner space and loses the brackets.
  EXPECT_EQ(U(fk->GetColumnName(1)), "b c");
  ASSERT_EQ(fk->ParentColumnCount(), 2);
  EXPECT_EQ(U(fk->GetParentColumnName(0)), "x");
  auto* bare = constraints->ForeignKeys().GetDefAs<TZelForeignKeyDef>(1);
  // REFERENCES with no column list leaves the parent column list empty rather than filling it from
  // the parent's key.
  EXPECT_EQ(bare->ParentColumnCount(), 0);
  EXPECT_EQ(bare->DeleteAction(), traNone);
  ASSERT_EQ(constraints->GetCandidateKeyCount(), 1);
  EXPECT_FALSE(constraints->CandidateKeys().GetDefAs<TZelCandidateKeyDef>(0)->IsPrimaryKey());
  ASSERT_EQ(constraints->GetColumnCount(), 2);
  // SET and DEFAULT both keep their expression in Expression; only ExpressionIsDefault tells them
  // apart (false for SET, true for DEFAULT).
  EXPECT_FALSE(constraints->GetColumnDefinition(0)->ExpressionIsDefault());
  EXPECT_EQ(U(constraints->GetColumnDefinition(0)->Expression()->SqlText()), "[a]*2");
  EXPECT_TRUE(constraints->GetColumnDefinition(1)->ExpressionIsDefault());

  // An empty element list, and a comma before the ")", are accepted.
  EXPECT_EQ(ParseCommand<TZelSqlCreateTableCommand>(u"CREATE TABLE t ()")->GetColumnCount(), 0);
  // A trailing comma is accepted, but two commas in a row are a syntax error (see
  // ErrorsWithCodeMessageAndPlace).
  EXPECT_EQ(ParseCommand<TZelSqlCreateTableCommand>(u"CREATE TABLE t (a INTEGER,)")->GetColumnCount(), 1);
}

// Table options come before the element list and may appear in any order (PASSWORD before
// ENCRYPTION works). An option left out reads as level 6, temDefault and an empty key and
// language. The method name may be quoted or bare and written in either letter case; both 'aes'
// and Rijndael give temRijndael.
TEST_F(SqlDdlStatements, TableOptions) {
  struct Case {
    const char16_t* Text;
    int16_t Level;
    TZelEncryptionMethod Method;
    const char* Key;
    const char* Language;
  } cases[] = {
      {u"CREATE TABLE t (a INTEGER)", 6, temDefault, "", ""},
      {u"CREATE TABLE t LEVEL 4 COLLATE German (a INTEGER)", 4, temDefault, "", "German"},
      {u"CREATE TABLE t ENCRYPTION 'aes' PASSWORD 'secret' ()", 6, temRijndael, "secret", ""},
      {u"CREATE TABLE t PASSWORD 'k' ENCRYPTION Rijndael LEVEL 5 ()", 5, temRijndael, "k", ""},
      {u"CREATE TABLE t ENCRYPTION None ()", 6, temNone, "", ""},
      {u"CREATE TABLE t ENCRYPTION 'default' ()", 6, temDefault, "", ""},
      {u"CREATE TABLE t ENCRYPTION PROTECTION PASSWORD 'k' ()", 6, temProtection, "k", ""},
      {u"CREATE TABLE t ENCRYPTION classic PASSWORD 'k' ()", 6, temClassic, "k", ""},
      {u"CREATE TABLE t ENCRYPTION fast PASSWORD 'k' ()", 6, temFastEncrypt, "k", ""},
      {u"CREATE TABLE t ENCRYPTION Blowfish PASSWORD 'k' ()", 6, temBlowfish, "k", ""},
  };
  // Each failure message carries the statement text, because all cases run in one test.
  for (const Case& c : cases) {
    auto create = ParseCommand<TZelSqlCreateTableCommand>(c.Text);
    ASSERT_NE(create, nullptr) << U(c.Text);
    EXPECT_EQ(create->Level(), c.Level) << U(c.Text);
    EXPECT_EQ(create->SecurityLevel(), c.Method) << U(c.Text);
    EXPECT_EQ(U(create->Key()), c.Key) << U(c.Text);
    EXPECT_EQ(U(create->Language()), c.Language) << U(c.Text);
  }
}

// The alterations are held as parallel lists sharing one index. ADD has an empty old name, DROP an
// empty new name, RENAME no type (sqlNone), and MODIFY the same old and new name.
TEST_F(SqlDdlStatements, AlterTableAlterations) {
  auto alter = ParseCommand<TZelSqlAlterTableCommand>(u"ALTER TABLE t ADD c INTEGER, DROP d, RENAME e TO f, MODIFY g SMALLINT");
  ASSERT_NE(alter, nullptr);
  ASSERT_EQ(alter->GetColumnDefinitionCount(), 4);
  const char* oldNames[] = {"", "d", "e", "g"};
  const char* newNames[] = {"c", "", "f", "g"};
  const TZelSqlType types[] = {sqlInteger, sqlNone, sqlNone, sqlSmallInt};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(U(alter->GetOldColumnName(i)), oldNames[i]) << i;
    EXPECT_EQ(U(alter->GetNewColumnName(i)), newNames[i]) << i;
    EXPECT_EQ(alter->GetNewColumnType(i), types[i]) << i;
  }
  // A DROP has no column definition: the slot holds a null pointer, so any reader must check
  // before dereferencing it.
  EXPECT_EQ(alter->GetColumnDefinition(1), nullptr);
  // Unlike CREATE, an ALTER with no options reports level 0 and capacity 0, not the CREATE
  // defaults of 6 and 1000000.
  EXPECT_EQ(alter->Level(), 0);
  EXPECT_EQ(alter->Capacity(), 0);
  EXPECT_FALSE(alter->EncryptionGiven());
  EXPECT_EQ(U(alter->SqlText()), "ALTER TABLE...");

  // Constraints go to their own lists; the alteration lists grow together.
  auto constraints = ParseCommand<TZelSqlAlterTableCommand>(
      u"ALTER TABLE t ADD CONSTRAINT k PRIMARY KEY (a) ADD CHECK (a > 0) DROP CONSTRAINT old, ADD COLUMN x INTEGER "
      u"DEFAULT 1 DROP COLUMN y ADD CONSTRAINT f FOREIGN KEY (a) REFERENCES p MODIFY COLUMN z VARCHAR(5) "
      u"RENAME COLUMN u TO v ADD UNIQUE (x)");
  // Alterations need no comma between them, yet one is accepted (after DROP CONSTRAINT old). Both
  // ADD CONSTRAINT ... PRIMARY KEY and ADD UNIQUE count as candidate keys, which makes two.
  ASSERT_NE(constraints, nullptr);
  EXPECT_EQ(constraints->GetCandidateKeyCount(), 2);
  EXPECT_EQ(U(constraints->CandidateKeys().GetNamedDef(0)->Name()), "k");
  EXPECT_EQ(constraints->GetCheckConstraintCount(), 1);
  EXPECT_EQ(constraints->GetForeignKeyCount(), 1);
  EXPECT_EQ(U(constraints->ForeignKeys().GetNamedDef(0)->Name()), "f");
  ASSERT_EQ(constraints->GetDeletedConstraintCount(), 1);
  EXPECT_EQ(U(constraints->GetDeletedConstraintName(0)), "old");
  // Only the four COLUMN alterations take slots in the column lists, in text order: ADD, DROP,
  // MODIFY, RENAME. Constraint additions and drops do not, so index 2 is the MODIFY with
  // VARCHAR(5).
  ASSERT_EQ(constraints->GetColumnDefinitionCount(), 4);
  EXPECT_EQ(U(constraints->GetOldColumnName(0)), "");
  EXPECT_EQ(U(constraints->GetNewColumnName(0)), "x");
  EXPECT_EQ(U(constraints->GetOldColumnName(1)), "y");
  EXPECT_EQ(U(constraints->GetOldColumnName(2)), "z");
  EXPECT_EQ(constraints->GetColumnDefinition(2)->Size(), 5);
  EXPECT_EQ(U(constraints->GetNewColumnName(3)), "v");

  // Encryption: a written clause applies, a missing one keeps the table's.
  struct Case {
    const char16_t* Text;
    bool Given;
    TZelEncryptionMethod Method;
    const char* Key;
    int16_t Level;
  } cases[] = {
      {u"ALTER TABLE t LEVEL 6 ENCRYPTION None ADD a INTEGER", true, temNone, "", 6},
      {u"ALTER TABLE t ENCRYPTION AES PASSWORD 'k'", true, temRijndael, "k", 0},
      {u"ALTER TABLE t COLLATE Hungarian", false, temNone, "", 0},
  };
  // EncryptionMethod alone cannot tell a written ENCRYPTION None from no clause, because both read
  // temNone. EncryptionGiven makes the difference, true in the first case and false in the third.
  for (const Case& c : cases) {
    auto command = ParseCommand<TZelSqlAlterTableCommand>(c.Text);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->EncryptionGiven(), c.Given) << U(c.Text);
    EXPECT_EQ(command->EncryptionMethod(), c.Method) << U(c.Text);
    EXPECT_EQ(U(command->Key()), c.Key) << U(c.Text);
    EXPECT_EQ(command->Level(), c.Level) << U(c.Text);
  }
}

// The index spec puts each column name in braces, separated by commas, with "-" in front for DESC;
// ASC adds nothing. Two names with no comma between them ("a b") become two columns. A qualified
// name like c.d stays one name, and a quoted string is taken as a column name.
TEST_F(SqlDdlStatements, IndexStatementsAndDrop) {
  struct IndexCase {
    const char16_t* Text;
    bool Unique;
    const char* Spec;
  } indexes[] = {
      {u"CREATE INDEX i ON t (a, b DESC)", false, "{a},-{b}"},
      {u"CREATE UNIQUE INDEX i ON t (a b ASC, c.d DESC)", true, "{a},{b},-{c.d}"},
      {u"CREATE INDEX \"my i\" ON [my t] ([x y], 'z')", false, "{x y},{z}"},
  };
  for (const IndexCase& c : indexes) {
    auto index = ParseCommand<TZelSqlCreateIndexCommand>(c.Text);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Unique(), c.Unique) << U(c.Text);
    EXPECT_EQ(U(index->ZelIndexExpression()), c.Spec) << U(c.Text);
    EXPECT_EQ(U(index->SqlText()), "CREATE INDEX...");
  }

  // FULLTEXTINDEX is one word. CREATE and UPDATE after the dictionary name each set their own
  // flag, and the separators string is kept verbatim, including the space.
  auto fulltext = ParseCommand<TZelSqlCreateFulltextIndexCommand>(
      u"CREATE FULLTEXTINDEX fi ON t (a, b) DICTIONARY d CREATE UPDATE SEPARATORS ' ,.'");
  ASSERT_NE(fulltext, nullptr);
  EXPECT_EQ(U(fulltext->IndexName()), "fi");
  EXPECT_EQ(U(fulltext->TableName()), "t");
  ASSERT_EQ(fulltext->FieldNames().size(), 2u);
  EXPECT_EQ(U(fulltext->FieldNames()[1]), "b");
  EXPECT_EQ(U(fulltext->DictionaryName()), "d");
  EXPECT_TRUE(fulltext->CreateDictionary());
  EXPECT_TRUE(fulltext->UpdateDictionary());
  EXPECT_EQ(U(fulltext->Separators()), " ,.");
  // This label has "FULLTEXT INDEX" as two words, unlike the statement's own keyword.
  EXPECT_EQ(U(fulltext->SqlText()), "CREATE FULLTEXT INDEX...");
  auto plain = ParseCommand<TZelSqlCreateFulltextIndexCommand>(u"CREATE FULLTEXTINDEX fi ON t (a) DICTIONARY d");
  // Without CREATE, UPDATE or SEPARATORS, both flags are false and the separators are empty.
  EXPECT_FALSE(plain->CreateDictionary());
  EXPECT_FALSE(plain->UpdateDictionary());
  EXPECT_TRUE(plain->Separators().empty());

  // The index name after the table's dot is kept as written: "*" is not expanded at parse time.
  auto all = ParseCommand<TZelSqlUpdateIndexCommand>(u"UPDATE INDEX t.*");
  EXPECT_EQ(U(all->IndexName()), "*");
  EXPECT_FALSE(all->IsFulltext());
  EXPECT_EQ(U(all->SqlText()), "UPDATE INDEX...");
  auto one = ParseCommand<TZelSqlUpdateIndexCommand>(u"UPDATE FULLTEXTINDEX t.fi");
  EXPECT_EQ(U(one->IndexName()), "fi");
  EXPECT_TRUE(one->IsFulltext());

  // DROP INDEX and DROP FULLTEXTINDEX both yield a TZelSqlDropCommand with ForIndex true. The
  // fields checked here do not tell the two kinds apart.
  for (const char16_t* text : {u"DROP INDEX t.i", u"DROP FULLTEXTINDEX t.i"}) {
    auto drop = ParseCommand<TZelSqlDropCommand>(text);
    EXPECT_TRUE(drop->ForIndex());
    EXPECT_EQ(U(drop->IndexName()), "i");
    EXPECT_EQ(U(drop->TableName()), "t");
  }
  // A trailing semicolon is accepted on a single statement.
  auto table = ParseCommand<TZelSqlDropCommand>(u"DROP TABLE t;");
  EXPECT_FALSE(table->ForIndex());
  EXPECT_EQ(U(table->TableName()), "t");
  EXPECT_EQ(U(table->SqlText()), "DROP...");

  // Statements of every kind follow one another.
  const auto commands =
      ParseStatements(u"DROP TABLE t; CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1); SELECT * FROM t; "
                      u"UPDATE t SET a = 2; DELETE FROM t; ALTER TABLE t DROP a");
  // Seven statements separated by semicolons, DDL and DML mixed, give one command each.
  EXPECT_EQ(commands.size(), 7u);
}

// The last number of each case is the 1-based column of the token named in the message. For "<end
// of statement>" it is one past the text's end: "CREATE" has six characters, so 7. Unknown
// identifiers report code 50, and the other syntax errors here report 56. PASSWORD after
// ENCRYPTION None is not taken as None's password: the parser then expects an ENCRYPTION clause.
TEST_F(SqlDdlStatements, ErrorsWithCodeMessageAndPlace) {
  const StatementError cases[] = {
      {u"CREATE TABLE t ENCRYPTION Blowfish (a INTEGER)", 56, "\"PASSWORD\" expected but \"(\" found", 1, 36},
      {u"CREATE TABLE t PASSWORD 'x' (a INTEGER)", 56, "\"ENCRYPTION\" expected but \"(\" found", 1, 29},
      {u"CREATE TABLE t ENCRYPTION None PASSWORD 'x' ()", 56, "\"ENCRYPTION\" expected but \"(\" found", 1, 45},
      {u"CREATE TABLE t ENCRYPTION Foo (a INTEGER)", 50, "Unknown identifier \"Foo\"", 1, 27},
      {u"CREATE TABLE t ENCRYPTION 1 ()", 56, "\"<identifier>\" expected but \"1\" found", 1, 27},
      {u"CREATE TABLE t LEVEL x ()", 56, "\"<number>\" expected but \"x\" found", 1, 22},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON DELETE SET NULL)", 56,
       "\"CASCADE\" expected but \"SET\" found", 1, 67},
      {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES p ON UPDATE SET DEFAULT)", 56,
       "\"CASCADE\" expected but \"SET\" found", 1, 67},
      {u"CREATE TABLE t (FOREIGN KEY (a) REFERENCES p ON INSERT CASCADE)", 56,
       "\"DELETE\" expected but \"INSERT\" found", 1, 49},
      {u"CREATE TABLE t (FOREIGN KEY (a) REFERENCES p ON DELETE NO CASCADE)", 56,
       "\"ACTION\" expected but \"CASCADE\" found", 1, 59},
      {u"CREATE TABLE t (FOREIGN KEY (a) REFERENCES 1)", 56, "\"<identifier>\" expected but \"1\" found", 1, 44},
      {u"CREATE VIEW v", 56, "\"TABLE\" expected but \"VIEW\" found", 1, 8},
      {u"CREATE", 56, "\"TABLE\" expected but \"<end of statement>\" found", 1, 7},
      {u"CREATE UNIQUE i ON t (a)", 56, "\"INDEX\" expected but \"i\" found", 1, 15},
      {u"CREATE TABLE t (CONSTRAINT c d INTEGER)", 56, "\"PRIMARY\" expected but \"d\" found", 1, 30},
      {u"CREATE TABLE t (CONSTRAINT 1 CHECK (a > 0))", 56, "\"<identifier>\" expected but \"1\" found", 1, 28},
      {u"CREATE TABLE t (1)", 56, "\"<identifier>\" expected but \"1\" found", 1, 17},
      {u"CREATE TABLE t (a INTEGER,, b INTEGER)", 56, "\"<identifier>\" expected but \",\" found", 1, 27},
      {u"CREATE TABLE t (PRIMARY KEY ())", 56, "\"<identifier>\" expected but \")\" found", 1, 30},
      {u"CREATE TABLE t (PRIMARY (a))", 56, "\"KEY\" expected but \"(\" found", 1, 25},
      {u"CREATE TABLE t (a FOO)", 56, "\"<data type>\" expected but \"FOO\" found", 1, 19},
      {u"CREATE TABLE t (a INTEGER", 56, "\")\" expected but \"<end of statement>\" found", 1, 26},
      {u"CREATE TABLE t (CHECK a > 0)", 56, "\"(\" expected but \"a\" found", 1, 23},
      {u"ALTER t ADD a INTEGER", 56, "\"TABLE\" expected but \"t\" found", 1, 7},
      {u"ALTER TABLE t ADD 1", 56, "\"<identifier>\" expected but \"1\" found", 1, 19},
      {u"ALTER TABLE t ADD CONSTRAINT c x INTEGER y", 56, "\"<end of statement>\" expected but \"y\" found", 1, 42},
      {u"ALTER TABLE t RENAME a b", 56, "\"TO\" expected but \"b\" found", 1, 24},
      {u"ALTER TABLE t ENCRYPTION AES", 56, "\"PASSWORD\" expected but \"<end of statement>\" found", 1, 29},
      {u"ALTER TABLE t PASSWORD 'k'", 56, "\"ENCRYPTION\" expected but \"<end of statement>\" found", 1, 27},
      {u"ALTER TABLE t FOO", 56, "\"<end of statement>\" expected but \"FOO\" found", 1, 15},
      {u"CREATE INDEX i t (a)", 56, "\"ON\" expected but \"t\" found", 1, 16},
      {u"CREATE INDEX 1 ON t (a)", 56, "\"<name of table, index, column etc.>\" expected but \"1\" found", 1, 14},
      {u"CREATE INDEX i ON t (a,, b)", 56, "\")\" expected but \",\" found", 1, 24},
      {u"CREATE FULLTEXTINDEX fi ON t (a)", 56, "\"DICTIONARY\" expected but \"<end of statement>\" found", 1, 33},
      {u"CREATE FULLTEXTINDEX fi ON t (a) DICTIONARY d SEPARATORS x", 56,
       "\"<string>\" expected but \"x\" found", 1, 58},
      {u"UPDATE INDEX t", 56, "\".\" expected but \"<end of statement>\" found", 1, 15},
      {u"UPDATE INDEX t.1", 56, "\"<name of table, index, column etc.>\" expected but \"1\" found", 1, 16},
      {u"DROP INDEX t.1", 56, "\"<name of table, index, column etc.>\" expected but \"1\" found", 1, 14},
      {u"DROP VIEW v", 56, "\"TABLE\" expected but \"VIEW\" found", 1, 6},
      {u"DROP TABLE", 56, "\"<identifier>\" expected but \"<end of statement>\" found", 1, 11},
      {u"CREATE TABLE t (a VARCHAR(x))", 56, "\"<number>\" expected but \"x\" found", 1, 27},
  };
  // ExpectStatementErrors checks each case's code, message and position against what the parser
  // throws.
  ExpectStatementErrors(cases);

  // A level or size that is no integer is the platform's conversion error.
  for (const char16_t* text : {u"CREATE TABLE t LEVEL 4.5 ()", u"CREATE TABLE t LEVEL 99999999999 ()",
                               u"CREATE TABLE t LEVEL 70000 ()", u"CREATE TABLE t (a VARCHAR(2.5))"}) {
    // These texts fail in the number conversion, not in the parser, so they throw EConvertError
    // and carry no parser code or position. 4.5 is fractional, 99999999999 exceeds 32 bits, and
    // 70000 does not fit the int16_t level.
    bool converted = false;
    try {
      ParseStatements(text);
    } catch (const EConvertError&) {
      converted = true;
    }
    EXPECT_TRUE(converted) << U(text);
  }
}

// A password shows in no text: not in the tree's SQL text, not in an error's
// message or line, whatever goes wrong around it.
TEST_F(SqlDdlStatements, PasswordInNoText) {
  // The command still hands the password to the engine through Key; only the texts must leave it
  // out.
  auto create = ParseCommand<TZelSqlCreateTableCommand>(u"CREATE TABLE t ENCRYPTION AES PASSWORD 'Geheim1' (a INTEGER)");
  EXPECT_EQ(U(create->Key()), "Geheim1");
  EXPECT_EQ(U(create->SqlText()).find("Geheim1"), std::string::npos);

  // The password sits next to various errors: a bare word instead of a string, a later bad type,
  // an unknown method, an unexpected character, PASSWORD without ENCRYPTION, an unterminated
  // string, and a second statement. Every text must be rejected with an ESqlParser.
  const char16_t* bad[] = {
      u"CREATE TABLE t ENCRYPTION AES PASSWORD Geheim1 (a INTEGER)",
      u"CREATE TABLE t ENCRYPTION AES PASSWORD 'Geheim1' (a FOO)",
      u"CREATE TABLE t ENCRYPTION Foo PASSWORD 'Geheim1' (a INTEGER)",
      u"CREATE TABLE t # ENCRYPTION AES PASSWORD 'Geheim1' (a INTEGER)",
      u"ALTER TABLE t PASSWORD 'Geheim1' ADD a INTEGER",
      u"ALTER TABLE t ENCRYPTION AES password 'Geheim1",
      u"ALTER TABLE t ENCRYPTION AES PASSWORD 'x' ADD a INTEGER; SELECT FROM t PASSWORD 'Geheim1'",
      // The table name left out: the password is the token found where
      // the statement should end.
      u"ALTER TABLE PASSWORD 'Geheim1'",
      u"ALTER TABLE PASSWORD 'Geheim1' ADD a INTEGER",
  };
  // A text that parses is itself a failure, because each must be refused.
  for (const char16_t* text : bad) {
    try {
      ParseStatements(text);
      ADD_FAILURE() << "accepted: " << U(text);
    } catch (const ESqlParser& e) {
      EXPECT_EQ(U(e.Message()).find("Geheim1"), std::string::npos) << U(text) << ": " << U(e.Message());
      EXPECT_EQ(U(e.ErrorLine()).find("Geheim1"), std::string::npos) << U(text) << ": " << U(e.ErrorLine());
      // The error line must still show the keyword, so the line is kept with the password left out
      // rather than dropped whole.
      std::string line = U(e.ErrorLine());
      // Upper-cased because one text writes the keyword as "password" in lower case.
      for (char& c : line) c = char(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(line.find("PASSWORD"), std::string::npos) << line;
    }
  }
  // Other lines stay as they are.
  try {
    // A line with no password comes back unchanged. If no exception were thrown, this check would
    // not run at all.
    ParseStatements(u"SELECT a FROM t WHERE");
  } catch (const ESqlParser& e) {
    EXPECT_EQ(U(e.ErrorLine()), "SELECT a FROM t WHERE");
  }
}

// ---- engine definitions -----------------------------------------------------------------------

class SqlDdlDefinitions : public langtest::EngineTest {
 protected:
  // These hooks make every calculation and condition built by CreateColumnDef and CreateCheckDef a
  // fake that records the syntax kind and source text it was given, so the tests can read back
  // what would be stored.
  SqlDdlDefinitions() : services_(1) {
    services_.SetOnCreateCalculation([](TZelExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TZelCalculation>(new zeltest::FakeCalculation(Kind, Source));
    });
    services_.SetOnCreateCondition([](TZelExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TZelCondition>(new zeltest::FakeCondition(Kind, Source));
    });
  }
  TZelServices services_;
};

// CreateColumnDef turns a parsed column into an engine column. VARCHAR becomes ctString, AUTOINC
// ctRecordId, DOUBLE ctFloat and LINK ctLink.
TEST_F(SqlDdlDefinitions, ColumnOptionsAndCalculations) {
  auto create = ParseCommand<TZelSqlCreateTableCommand>(
      u"CREATE TABLE t (a VARCHAR(20) NOT NULL, b INTEGER, c AUTOINC UNIQUE, d DOUBLE SET a * 2, "
      u"e AUTOINC('[x] [y]', 3), f LINK(p), g INTEGER DEFAULT 5)");
  ASSERT_NE(create, nullptr);
  struct Case {
    const char* Name;
    uint32_t Options;
    int16_t Type;
  } cases[] = {
      {"a", 0, zel::ctString}, {"b", 32, zel::ctInteger},  {"c", 64, zel::ctRecordId}, {"d", 33, zel::ctFloat},
      {"e", 0, zel::ctRecordId}, {"f", 32, zel::ctLink}, {"g", 32, zel::ctInteger},
  };
  // The loop indexes cases by column number, so the statement's seven columns and the seven cases
  // must stay in step.
  for (int i = 0; i < create->GetColumnCount(); ++i) {
    const std::unique_ptr<TZelColumnDef> column = create->CreateColumnDef(i, &services_);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(U(column->Name), cases[i].Name);
    // The null byte is the column class's own business.
    EXPECT_EQ(column->Options & ~zel::kColHasNullByte, cases[i].Options) << cases[i].Name;
    EXPECT_EQ(column->DataType->ColumnType(), cases[i].Type) << cases[i].Name;
  }
  EXPECT_EQ(create->CreateColumnDef(0, &services_)->DataType->GetKey().MaxLength, 20);
  const auto d = create->CreateColumnDef(3, &services_);
  ASSERT_NE(d->Calculation(), nullptr);
  // At the default level 6 the SET expression is stored in the SQL syntax, with the same
  // normalised text the parse tree gives.
  EXPECT_EQ(d->Calculation()->Kind(), tesVelmoSQL);
  EXPECT_EQ(U(d->Calculation()->Source()), "[a]*2");
  const auto e = create->CreateColumnDef(4, &services_);
  // AUTOINC's string argument becomes the index spec, with the brackets turned to braces and the
  // space kept. The number 3 is not checked here.
  EXPECT_EQ(U(dynamic_cast<TZelRecordIdColumnDef&>(*e).IndexSpec()), "{x} {y}");
  const auto f = create->CreateColumnDef(5, &services_);
  EXPECT_EQ(U(dynamic_cast<TZelAdlColumnDef&>(*f).LinkedTable), "p");
  const auto g = create->CreateColumnDef(6, &services_);
  ASSERT_NE(g->Calculation(), nullptr);
  // DEFAULT 5 also becomes a calculation, with source "5". The SET/DEFAULT distinction of the
  // parse tree is not looked at on the engine column here.
  EXPECT_EQ(U(g->Calculation()->Source()), "5");

  // Up to level 4 every stored text is procedural: an expression is kept
  // only when its SQL text reads the same there.
  auto level4 = ParseCommand<TZelSqlCreateTableCommand>(
      u"CREATE TABLE t LEVEL 4 (a INTEGER DEFAULT 5, d DOUBLE SET a * 2, e INTEGER)");
  // At level 4 DEFAULT 5 is kept because "5" reads the same as procedural text. "[a]*2" does not,
  // so column d is refused with 117 and a message naming it.
  EXPECT_NE(level4->CreateColumnDef(0, &services_), nullptr);
  // ErrorOfParse runs the call and captures the code and message of whatever it throws.
  const ParseError calculated = ErrorOfParse([&] { level4->CreateColumnDef(1, &services_); });
  EXPECT_EQ(calculated.Code, 117);
  EXPECT_EQ(calculated.Message,
            "\"d\" uses a feature that is not supported by tables of this level: an SQL expression, stored as "
            "procedural text");
  // A column with no expression has nothing to store as text, so level 4 does not refuse it.
  EXPECT_NE(level4->CreateColumnDef(2, &services_), nullptr);

  // A rename-only or dropped column of ALTER has no engine column.
  auto alter = ParseCommand<TZelSqlAlterTableCommand>(u"ALTER TABLE t DROP a, RENAME b TO c, ADD d INTEGER");
  // Only the ADD gets an engine column; DROP and RENAME give null, so a caller looping over
  // alterations must skip nulls.
  EXPECT_EQ(alter->CreateColumnDef(0, &services_), nullptr);
  EXPECT_EQ(alter->CreateColumnDef(1, &services_), nullptr);
  EXPECT_NE(alter->CreateColumnDef(2, &services_), nullptr);
}

// Up to level 4 a check is stored in the procedural syntax, above it in
// SQL; a condition with no faithful stored form is refused with 117.
TEST_F(SqlDdlDefinitions, ChecksInTheLevelsSyntax) {
  // Level 4 and below store the check as tesVelmoPL, whose source is the condition's EasyText.
  // Levels 5 and 6 store tesVelmoSQL with the normalised SQL text, so the switch lies between 4
  // and 5.
  struct Case {
    const char16_t* Check;
    int16_t Level;
    TZelExpressionSyntax Syntax;
    const char* Source;
  } cases[] = {
      {u"a > 0 AND b LIKE 'x%'", 4, tesVelmoPL, ""},
      {u"a > 0 AND b LIKE 'x%'", 6, tesVelmoSQL, "[a] > 0 AND [b] LIKE 'x%'"},
      {u"a > 0", 1, tesVelmoPL, ""},
      {u"a > 0", 5, tesVelmoSQL, "[a] > 0"},
  };
  for (const Case& c : cases) {
    auto create = ParseCommand<TZelSqlCreateTableCommand>(String(u"CREATE TABLE t LEVEL ") + os::IntToStr(c.Level) +
                                                      u" (CONSTRAINT ck CHECK (" + c.Check + u"))");
    ASSERT_NE(create, nullptr);
    const std::unique_ptr<TZelCheckDef> check = create->CreateCheckDef(0, &services_);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(U(check->Name()), "ck");
    ASSERT_NE(check->Condition(), nullptr);
    EXPECT_EQ(check->Condition()->Syntax(), c.Syntax) << U(c.Check);
    const String expected =
        c.Syntax == tesVelmoPL ? create->GetCheck(0)->SearchCondition()->EasyText() : String(os::Utf8ToString(c.Source));
    EXPECT_EQ(U(check->Condition()->Source()), U(expected)) << U(c.Check);
  }

  struct Refusal {
    const char16_t* Check;
    int16_t Level;
    const char* Missing;
  } refusals[] = {
      {u"b LIKE 'x!%' ESCAPE '!'", 4, "LIKE with ESCAPE"},
      {u"b LIKE 'x*%'", 4, "\"*\" or \"?\" in a LIKE pattern"},
      {u"NOT b LIKE 'x?'", 3, "\"*\" or \"?\" in a LIKE pattern"},
      {u"a IN (SELECT k FROM u)", 4, "subquery"},
      {u"EXISTS (SELECT k FROM u)", 2, "subquery"},
      {u"CONTAINS('w' IN (b))", 4, "full-text search"},
      {u"a = b OR (a IS NULL AND b IS NULL)", 4, "null-safe equality"},
  };
  // Each refused condition gives code 117 and a message naming the constraint and the missing
  // feature. This holds for NOT LIKE, a subquery under IN or EXISTS, CONTAINS and the null-safe
  // form.
  for (const Refusal& r : refusals) {
    auto create = ParseCommand<TZelSqlCreateTableCommand>(String(u"CREATE TABLE t LEVEL ") + os::IntToStr(r.Level) +
                                                      u" (CONSTRAINT ck CHECK (" + r.Check + u"))");
    ASSERT_NE(create, nullptr);
    // The null-safe equality is what optimising makes of its long form.
    create->GetCheck(0)->SearchCondition()->Optimize();
    const ParseError error = ErrorOfParse([&] { create->CreateCheckDef(0, &services_); });
    EXPECT_EQ(error.Code, 117) << U(r.Check);
    EXPECT_EQ(error.Message,
              std::string("\"ck\" uses a feature that is not supported by tables of this level: ") + r.Missing)
        << U(r.Check);
  }
  // The same conditions have an SQL form at level 6, except the null-safe
  // equality, whose text would read back as another comparison.
  for (const Refusal& r : refusals) {
    // No LEVEL option means level 6. ErrorOfParse reports code 0 when nothing is thrown, which is
    // what every case here except the null-safe one must give.
    auto create = ParseCommand<TZelSqlCreateTableCommand>(String(u"CREATE TABLE t (CONSTRAINT ck CHECK (") + r.Check + u"))");
    create->GetCheck(0)->SearchCondition()->Optimize();
    const ParseError error = ErrorOfParse([&] { create->CreateCheckDef(0, &services_); });
    // The null-safe equality is still refused at level 6, but with a different reason than the
    // level-4 one.
    const bool nullSafe = std::string(r.Missing) == "null-safe equality";
    EXPECT_EQ(error.Code, nullSafe ? 117 : 0) << U(r.Check) << ": " << error.Message;
    if (nullSafe)
      EXPECT_EQ(error.Message,
                "\"ck\" uses a feature that is not supported by tables of this level: a condition text that does not "
                "read back");
  }
}

}  // namespace
