// SQL inside procedures: an embedded UPDATE reads the procedure's locals
// and parameters as bound values (never pasted into its text), and a
// failing statement is an engine error that try/except catches, with the
// statement's own error kept as the last error.
#include "engine/language/tests/VrcForEachSupport.h"

namespace {

using namespace plantest;

class SqlInstructions : public ForEachTest {
 protected:
  // AY of record RecordNo of "a"; -999 for a null.
  int64_t AY(int32_t RecordNo) {
    TZelAccessor& a = *catalog_->GetAccessor(kA);
    EXPECT_EQ(a.GotoRecord(RecordNo), 0) << session_->Error();
    int32_t v = 0;
    return a.ReadInt32(3, v) ? v : -999;
  }
};

TEST_F(SqlInstructions, EmbeddedUpdateReadsLocalsAndParameters) {
  const std::string error = ErrorOf([&] { world_->Run(
      u"vardef n: integer;\n"
      u"procedure Upd(p: integer): integer\nvardef d: integer;\nd := 5;\n"
      u"update a set AY = AY + d .. a comment the SQL text does not see\n  where AX = p;\nUpd := 1;\nendproc\n"
      u"procedure Main\nn := Upd(2);\nendproc\n"); });
  ASSERT_EQ(error, "") << session_->Error();
  EXPECT_EQ(world_->Int(u"n"), 1) << session_->Error();
  EXPECT_EQ(AY(2), 25);
  EXPECT_EQ(AY(1), 10);
}

TEST_F(SqlInstructions, AValueNeverBecomesText) {
  world_->Run(
      u"vardef n: integer;\n"
      u"procedure Main\nvardef s: string;\ns := 'x''; DROP TABLE a';\n"
      u"try\nupdate a set AY = 0 where AX = s;\nexcept\nn := 7;\nend;\nendproc\n");
  EXPECT_EQ(AY(1), 10);
  EXPECT_EQ(catalog_->GetRelation(kA)->GetRecordCount(), 4);
}

TEST_F(SqlInstructions, AFailingStatementIsCaught) {
  world_->Run(
      u"vardef n: integer;\n"
      u"procedure Main\ntry\nupdate a set AY = AY / 0;\nn := 1;\nexcept\nn := 2;\nend;\nendproc\n");
  EXPECT_EQ(world_->Int(u"n"), 2);
}

// SELECT INTO stores the select element's value at the last row that
// meets the condition; no row leaves the target as it was.
struct SelectIntoCase {
  const char* Name;
  const char16_t* Body;  // Main's statements; n is a module variable
  int64_t N;             // -999 for a null
};

class SelectInto : public SqlInstructions, public ::testing::WithParamInterface<SelectIntoCase> {};

TEST_P(SelectInto, StoresTheLastRowsValue) {
  const SelectIntoCase& c = GetParam();
  const std::string error = ErrorOf([&] {
    world_->Run(String(u"vardef n: integer;\n"
                       u"procedure Twice(p: integer): integer\nselect p := AY from a where AX = p;\nTwice := p * 2;\nendproc\n"
                       u"procedure Main\nvardef v, d: integer;\n") +
                c.Body + u"\nendproc\n");
  });
  ASSERT_EQ(error, "") << session_->Error();
  EXPECT_EQ(world_->Int(u"n"), c.N);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectInto,
    ::testing::Values(
        SelectIntoCase{"IntoAModuleVariable", u"select n := AY from a where AX = 2;", 20},
        SelectIntoCase{"IntoALocal", u"v := -1;\nselect v := AY from a where AX = 4;\nn := v;", 40},
        SelectIntoCase{"IntoAParameter", u"n := Twice(2);", 40},
        SelectIntoCase{"LastOfSeveralRows", u"select n := AY from a where AY > 5;", 40},
        SelectIntoCase{"WithoutWhere", u"select n := AX from a;", 4},
        SelectIntoCase{"NoRowKeepsTheTarget", u"n := 7;\nselect n := AY from a where AX = 99;", 7},
        SelectIntoCase{"ANullIsStored", u"n := 7;\nselect n := AY from a where AX = 3;", -999},
        SelectIntoCase{"ElementAndConditionReadLocals",
                       u"d := 3;\nv := 20;\nselect n := AY * 2 + d from a where AY = v;", 43},
        SelectIntoCase{"ConditionJoinedByAnd", u"select n := AX from a where AY > 5 and AX < 4;", 2},
        // The select sits in a try block that an error leaves: the handler
        // is found past it.
        SelectIntoCase{"PassedOverByATryBlock",
                       u"try\nselect n := AY from a where AX = 1;\nupdate a set AY = AY / 0;\nexcept\nn := n + 1;\nend;",
                       11},
        // A call cannot become part of the query: an engine error the
        // block catches, the target untouched.
        SelectIntoCase{"ARefusedElementIsCaught",
                       u"n := 5;\ntry\nselect n := Twice(1) from a;\nexcept\nn := n + 1;\nend;", 6}),
    [](const ::testing::TestParamInfo<SelectIntoCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
