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

}  // namespace
