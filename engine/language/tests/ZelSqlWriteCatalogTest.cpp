// The writing and schema trees over a real catalog: INSERT and UPDATE
// prepared against the catalog's accessors (literals and parameters typed by
// their column, the target's own columns when none are listed), their
// assignments written into a record, and the definitions of CREATE TABLE
// handed to the catalog, which makes a table that computes, defaults and
// checks.
#include <gtest/gtest.h>

#include "engine/language/sql/ZelSqlCommandDdl.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/tests/SqlCalculationsSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace sqlcalctest;
using sqlparsetest::ParseStatements;
using sqlparsetest::U;

class SqlWriteCatalog : public SqlCalcTest {
 protected:
  template <class T>
  std::unique_ptr<T> Parse(const String& Text) {
    return sqlparsetest::ParseCommand<T>(Text, catalog_.get());
  }
  // Hands the statement's variable list to every simple factor below.
  static void BindVariables(TZelSqlCommand& Command, TZelSqlVariableList& Variables) {
    struct Bind : TZelSyntaxNodeVisitor {
      TZelSqlVariableList* List = nullptr;
      void PerformOperation(TZelSyntaxNode& Node) override {
        if (auto* factor = dynamic_cast<TZelSimpleFactor*>(&Node)) factor->SetVariables(List);
      }
    } bind;
    bind.List = &Variables;
    Command.TraverseDepthFirst(bind);
  }
  String Field(TZelRltnIdx Rltn, int16_t FieldNo) {
    String text;
    EXPECT_GE(Acc(Rltn).GetAsString(FieldNo, text), 0) << session_->Error();
    return text;
  }
};

TEST_F(SqlWriteCatalog, InsertTypesValuesByTheirColumns) {
  // A text literal is read as the column's value, not as a string.
  auto insert = Parse<TZelSqlInsertCommand>(u"INSERT INTO t (I, F) VALUES (:p, '2.5')");
  TZelSqlVariableList variables;
  BindVariables(*insert, variables);
  insert->PreparePhase1(Context(), {}, {});
  TZelSqlVariable* p = variables.FindVariable(u"p");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->DataType(), nullptr);
  const auto variableType = [&](int16_t FieldNo) {
    return TZelDataType::GetVariableType(T().GetColumnDef(FieldNo)->DataType)->ColumnType();
  };
  EXPECT_EQ(p->DataType()->ColumnType(), variableType(1));
  ASSERT_NE(insert->GetValue(1)->DataType(), nullptr);
  EXPECT_EQ(insert->GetValue(1)->DataType()->ColumnType(), variableType(5));
  EXPECT_NE(variableType(5), ctString);
  insert->PreparePhase2(Context(), {}, {});
  EXPECT_TRUE(insert->IsPrepared());
  EXPECT_EQ(insert->Context(), Context());
}

TEST_F(SqlWriteCatalog, InsertWithoutColumnsTakesAsManyAsThereAreValues) {
  struct Case {
    const char16_t* Text;
    std::vector<const char*> Columns;
  } cases[] = {
      {u"INSERT INTO t VALUES (1, 2)", {"I", "J"}},
      {u"INSERT INTO t VALUES (1, 2, 'x', 'y', 2.5)", {"I", "J", "S", "H", "F"}},
      // No more than the table has.
      {u"INSERT INTO u VALUES (1, 2)", {"K"}},
  };
  for (const auto& c : cases) {
    auto insert = Parse<TZelSqlInsertCommand>(c.Text);
    insert->PreparePhase1(Context(), {}, {});
    ASSERT_EQ(insert->ColumnCount(), int(c.Columns.size())) << U(c.Text);
    for (int i = 0; i < insert->ColumnCount(); ++i) EXPECT_EQ(U(insert->GetColumnName(i)), c.Columns[size_t(i)]);
  }
}

TEST_F(SqlWriteCatalog, AssignmentsWriteTheRecordInOrder) {
  auto insert = Parse<TZelSqlInsertCommand>(u"INSERT INTO t (J, I, S) VALUES (3, 7, 'a' + 'b')");
  insert->PreparePhase1(Context(), {}, {});
  insert->PreparePhase2(Context(), {}, {});
  ASSERT_EQ(Acc(kT).Append(), 0) << session_->Error();
  insert->ExecuteAssignment();
  ASSERT_EQ(Acc(kT).Post(), 0) << session_->Error();
  EXPECT_EQ(U(Field(kT, 1)), "7");
  EXPECT_EQ(U(Field(kT, 2)), "3");
  EXPECT_EQ(U(Field(kT, 3)), "ab");

  // a = b, b = a: a gets the old b, then b the new a.
  auto update = Parse<TZelSqlUpdateCommand>(u"UPDATE t SET I = J, J = I WHERE I = 7");
  update->PreparePhase1(Context(), {}, {});
  update->PreparePhase2(Context(), {}, {});
  ASSERT_EQ(Acc(kT).Edit(), 0) << session_->Error();
  update->ExecuteAssignment();
  ASSERT_EQ(Acc(kT).Post(), 0) << session_->Error();
  EXPECT_EQ(U(Field(kT, 1)), "3");
  EXPECT_EQ(U(Field(kT, 2)), "3");
}

// A subquery of UPDATE may read the updated table's columns.
TEST_F(SqlWriteCatalog, UpdateResolvesOuterReferences) {
  auto update = Parse<TZelSqlUpdateCommand>(u"UPDATE u SET K = (SELECT MAX(I) FROM t WHERE t.J = K)");
  update->PreparePhase2(Context(), {}, {});
  TZelSqlVariable* variable = nullptr;
  EXPECT_TRUE(update->CheckForOuterReference(update->GetSubQuery(0), u"K", variable));
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(variable->DataType()->ColumnType(), ctInteger);
  EXPECT_EQ(update->OuterReferenceCount(), 1);
  EXPECT_FALSE(update->CheckForOuterReference(update->GetSubQuery(0), u"Nope", variable));
}

// The definitions CREATE TABLE builds make a table through the catalog: it
// opens, computes its calculated column, fills its default and refuses a
// record its check does not hold for.
TEST_F(SqlWriteCatalog, CreateTableDefinitionsMakeAWorkingTable) {
  auto create = Parse<TZelSqlCreateTableCommand>(
      u"CREATE TABLE n (a INTEGER, b INTEGER DEFAULT 5, c INTEGER SET a * 2, CONSTRAINT ck CHECK (a < 100))");
  TZelColumnDefs columns;
  for (int i = 0; i < create->GetColumnCount(); ++i) columns.Add(create->CreateColumnDef(i, &session_->services));
  TZelNamedDefs checks;
  checks.Add(create->CreateCheckDef(0));
  ASSERT_EQ(catalog_->CreateTable(Path("n"), String(), nullptr, rfmAll, nullptr, nullptr, &checks, nullptr, columns,
                                  create->Capacity(), create->Level(), create->Key(), create->SecurityLevel()),
            0)
      << session_->Error();
  const TZelRltnIdx n = catalog_->OpenTable(Path("n"), String(), 15, true, false, false);
  ASSERT_GT(n, 0) << session_->Error();
  ASSERT_EQ(Acc(n).Append(), 0) << session_->Error();
  ASSERT_EQ(Acc(n).SetAsStringW(1, u"21", false), 0) << session_->Error();
  ASSERT_EQ(Acc(n).Post(), 0) << session_->Error();
  EXPECT_EQ(U(Field(n, 1)), "21");
  EXPECT_EQ(U(Field(n, 2)), "5");
  EXPECT_EQ(U(Field(n, 3)), "42");

  ASSERT_EQ(Acc(n).Append(), 0) << session_->Error();
  ASSERT_EQ(Acc(n).SetAsStringW(1, u"200", false), 0) << session_->Error();
  EXPECT_LT(Acc(n).Post(), 0);
  Acc(n).Cancel();
}

}  // namespace
