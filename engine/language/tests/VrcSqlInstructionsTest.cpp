// SQL inside procedures: an embedded UPDATE reads the procedure's locals
// and parameters as bound values (never pasted into its text), and a
// failing statement is an engine error that try/except catches, with the
// statement's own error kept as the last error.
#include "engine/language/tests/VrcCompilerSupport.h"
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
// meets the condition; no row leaves the target as it was. Nothing closes
// its condition in the code: it ends where the next statement, or the
// code of the statement around it, begins.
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
                       u"procedure Pick(p: integer)\nselect n := AY from a where AX = p;\nendproc\n"
                       u"procedure Main\nvardef v, d: integer;\nvardef s: string;\n") +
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
        SelectIntoCase{"ConvertedToTheTargetsType",
                       u"select s := AY from a where AX = 2;\nif s = '20' then\nn := 1;\nend;", 1},
        SelectIntoCase{"LastOfSeveralRows", u"select n := AY from a where AY > 5;", 40},
        SelectIntoCase{"WithoutWhere", u"select n := AX from a;", 4},
        SelectIntoCase{"NoRowKeepsTheTarget", u"n := 7;\nselect n := AY from a where AX = 99;", 7},
        SelectIntoCase{"ANullIsStored", u"n := 7;\nselect n := AY from a where AX = 3;", -999},
        SelectIntoCase{"ElementAndConditionReadLocals",
                       u"d := 3;\nv := 20;\nselect n := AY * 2 + d from a where AY = v;", 43},
        SelectIntoCase{"ConditionJoinedByAnd", u"select n := AX from a where AY > 5 and AX < 4;", 2},
        SelectIntoCase{"ConditionJoinedByOrAndNot", u"select n := AX from a where not (AY > 15) or AX = 9;", 1},
        SelectIntoCase{"ConditionReadsAnOuterLoopsRow",
                       u"for each from c where CW = 2 do\nselect n := AY from a where AX = CW;\nnext;", 20},
        // The last statement of a procedure, of a branch, of a try block,
        // of a loop's body.
        SelectIntoCase{"LastInAProcedure", u"Pick(4);", 40},
        SelectIntoCase{"LastInABranch", u"if d = 0 then\nselect n := AX from a where AY = 20;\nelse\nn := 0;\nend;", 2},
        SelectIntoCase{"LastInATryBlock", u"try\nselect n := AX from a where AY = 20;\nexcept\nn := 0;\nend;", 2},
        SelectIntoCase{"LastInAForLoop", u"for v := 1 to 2 do\nselect n := AY from a where AX = v;\nnext;", 20},
        SelectIntoCase{"LastInAForLoopWithoutWhere", u"for v := 1 to 3 do\nselect n := AX + v from a;\nnext;", 7},
        // The until's condition follows the select's with nothing between.
        SelectIntoCase{"LastBeforeUntil",
                       u"repeat\nv := v + 1;\nselect n := AY from a where AX = v;\nuntil n > 15;\nn := n * 10 + v;", 202},
        SelectIntoCase{"LastBeforeUntilWithoutWhere",
                       u"repeat\nd := d + 1;\nselect n := AX from a;\nuntil d >= 2 and d > 0;\nn := n * 10 + d;", 42},
        // An until's condition that the select's could not hold (a call
        // after an operand) still ends the select's where it begins.
        SelectIntoCase{"LastBeforeUntilCallingAProcedure",
                       u"repeat\nv := v + 1;\nselect n := AY from a where AX = v;\nuntil n > Twice(5);\nn := n * 10 + v;",
                       202},
        SelectIntoCase{"LastBeforeUntilCallingAProcedureWithoutWhere",
                       u"repeat\nd := d + 1;\nselect n := AX from a;\nuntil d >= Twice(1) - 18;\nn := n * 10 + d;", 42},
        SelectIntoCase{"LastBeforeUntilJoiningACall",
                       u"repeat\nv := v + 1;\nselect n := AY from a where AX = v;\nuntil v > 0 and n > Twice(5);\n"
                       u"n := n * 10 + v;",
                       202},
        SelectIntoCase{"LastBeforeUntilJoiningACallWithoutWhere",
                       u"repeat\nd := d + 1;\nselect n := AX from a;\nuntil d > 1 and d >= Twice(1) - 18;\nn := n * 10 + d;",
                       42},
        // The select sits in a try block that an error leaves: the handler
        // is found past it.
        SelectIntoCase{"PassedOverByATryBlock",
                       u"try\nselect n := AY from a where AX = 1;\nupdate a set AY = AY / 0;\nexcept\nn := n + 1;\nend;",
                       11},
        // A failing query is engine error 9999, which the block catches;
        // the target stays.
        SelectIntoCase{"AFailingQueryIsCaught",
                       u"n := 5;\ns := 'x';\ntry\nselect n := AY from a where AX = s;\nexcept\nn := n + 1;\nend;", 6}),
    [](const ::testing::TestParamInfo<SelectIntoCase>& Info) { return std::string(Info.param.Name); });

// Texts of an Ansi and a wide column, a date and a null reach the target
// whole, converted to its type; the select run again and again leaves no
// result relation behind.
TEST_F(SqlInstructions, SelectIntoKeepsTextsDatesAndNulls) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  ASSERT_EQ(Create("d.zelt", 6,
                   {{u"DK", ctInteger, 0, kNull},
                    {u"DS", ctString, 20, kNull},
                    {u"DW", ctWideString, 20, kNull},
                    {u"DD", ctDate, 0, kNull}}),
            0);
  const TZelRltnIdx d = catalog_->OpenTable(Path("d"), String(), 15, true, false, false);
  ASSERT_GT(d, 0) << session_->Error();
  TZelAccessor& acc = *catalog_->GetAccessor(d);
  for (const auto& [k, text, date] : std::vector<std::tuple<const char16_t*, const char16_t*, const char16_t*>>{
           {u"1", u"őrző ÁRVÍZTŰRŐ", u"2026-03-01"}, {u"2", u"", u""}}) {
    ASSERT_EQ(acc.Append(), 0) << session_->Error();
    ASSERT_EQ(acc.SetAsStringW(1, k, false), 0);
    ASSERT_EQ(acc.SetAsStringW(2, text, !*text), 0) << session_->Error();
    ASSERT_EQ(acc.SetAsStringW(3, text, !*text), 0) << session_->Error();
    ASSERT_EQ(acc.SetAsStringW(4, date, !*date), 0) << session_->Error();
    ASSERT_EQ(acc.Post(), 0) << session_->Error();
  }
  world_ = std::make_unique<ForEachWorld>(*catalog_);
  const int32_t relations = catalog_->RelationCount();
  const std::string error = ErrorOf([&] {
    world_->Run(
        u"vardef n, w, t: integer;\nvardef s, v: string;\n"
        u"procedure Main\nvardef dv: date;\nvardef i: integer;\n"
        u"for i := 1 to 3 do\n"
        u"select s := DS from d where DK = 1;\nselect v := DW from d where DK = 1;\nselect dv := DD from d where DK = 1;\n"
        u"next;\n"
        u"for each from d where DK = 1 do\nif DS = s then\nn := 1;\nend;\nif DW = v then\nw := 1;\nend;\n"
        u"if DD = dv then\nt := 1;\nend;\nnext;\n"
        u"select s := DS from d where DK = 2;\nendproc\n");
  });
  ASSERT_EQ(error, "") << session_->Error();
  EXPECT_EQ(world_->Int(u"n"), 1);
  EXPECT_EQ(world_->Int(u"w"), 1);
  EXPECT_EQ(world_->Int(u"t"), 1);
  TVrcModule* m = world_->program->ActiveModule();
  TVrcVariable* s = m->GetVariable(m->FindGlobalVariable(u"s"));
  EXPECT_TRUE(s->DataType()->IsNull(*s->DataValuePtr()));
  TVrcVariable* v = m->GetVariable(m->FindGlobalVariable(u"v"));
  EXPECT_EQ(os::StringToUtf8(TZelDataType::GetWideString(v->DataType(), *v->DataValuePtr())), "őrző ÁRVÍZTŰRŐ");
  EXPECT_EQ(catalog_->RelationCount(), relations);
}

TEST_F(SqlInstructions, AFailingSelectIntoRaises9999) {
  const std::string error =
      ErrorOf([&] {
    world_->Run(u"vardef n: integer;\nprocedure Main\nvardef s: string;\ns := 'x';\nselect n := AY from a where AX = s;\nendproc\n");
  });
  EXPECT_EQ(error.substr(0, 5), "9999 ") << "[" << error << "]";
  EXPECT_NE(session_->Error(), "");
}

// The query may hold only what a search condition can: the rest is refused
// when the code compiles.
TEST_F(SqlInstructions, SelectIntoRefusesWhatNoQueryHolds) {
  const std::vector<std::pair<const char16_t*, const char*>> cases = {
      {u"select n := Twice(1) from a;", "SELECT INTO cannot search by a procedure call"},
      {u"select n := AY from a where AX = Twice(1);", "SELECT INTO cannot search by a procedure call"},
  };
  for (const auto& [body, refusal] : cases) {
    SCOPED_TRACE(os::StringToUtf8(body));
    const String program = String(u"vardef n: integer;\n"
                                  u"procedure Twice(p: integer): integer\nTwice := p * 2;\nendproc\n"
                                  u"procedure Main\n") +
                           body + u"\nendproc\n";
    const std::string error = ErrorOf([&] { world_->Run(program); });
    EXPECT_NE(error.find(refusal), std::string::npos) << "[" << error << "]";
  }
}

// Code that does not come from the compiler: the select element must end
// at a store, and element and condition must be whole.
TEST_F(SqlInstructions, DefectSelectIntoStreams) {
  using vrctest::Code;
  const std::string defect = "Program is defect";
  // 10 into column AY of the context's row, then the pop.
  auto store = [](Code& c) -> Code& { return c.P(10).W(14).W(kA).W(3).P(27).W(1); };
  const std::vector<std::tuple<const char*, AnsiString, std::string>> cases = {
      {"no store after the element", Code().P(33).Int(1).P(24).Bytes(), "Assignment expected"},
      {"a call after the element", Code().P(33).Int(1).P(11).W(1).Bytes(), "Assignment expected"},
      {"the code ends in the element", Code().P(33).Int(1).Bytes(), "Assignment expected"},
      {"two values before the store", store(Code().P(33).Int(1).Int(2)).W(kA).Bytes(), defect},
      {"a condition for the element", store(Code().P(33).Int(1).Int(2).P(44)).W(kA).Bytes(), defect},
      {"no pop after the store", Code().P(33).Int(1).P(10).W(14).W(kA).W(3).W(kA).Bytes(), defect},
      {"a relation not open", store(Code().P(33).Int(1)).W(9).Bytes(), defect},
      {"a value for the condition", store(Code().P(33).Int(1)).W(kA).Int(1).Bytes(), defect},
      {"a stray operand", store(Code().P(33).Int(1)).W(kA).Int(1).Int(1).P(44).Int(2).Bytes(), defect},
      {"a jump past the condition",
       store(Code().P(33).Int(1)).W(kA).Int(1).Int(1).P(44).P(22).L(40).Int(1).Int(1).P(44).P(41).Bytes(), defect},
  };
  for (const auto& [name, tokens, expected] : cases) {
    SCOPED_TRACE(name);
    const AnsiString& stream = tokens;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(ErrorOf([&] { world_->interpreter.EvaluateStatements(0, stream, &world_->context); }), expected);
  }
  // A well-formed stream runs: the last AX of a row with AY = 20 into the
  // context's row of a.
  TZelAccessor& a = *catalog_->GetAccessor(kA);
  ASSERT_EQ(a.GotoRecord(1), 0);
  ASSERT_EQ(a.Edit(), 0) << session_->Error();
  EXPECT_EQ(ErrorOf([&] {
              world_->interpreter.EvaluateStatements(
                  0, store(Code().P(33).P(14).W(kA).W(2)).W(kA).P(14).W(kA).W(3).Int(20).P(44).Bytes(),
                  &world_->context);
            }),
            "");
  int32_t v = 0;
  EXPECT_TRUE(a.ReadInt32(3, v));
  EXPECT_EQ(v, 2);
  a.Cancel();
}

}  // namespace
