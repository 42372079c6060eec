// The procedural machine: modules compiled from source and run to checked
// results, the stack limits, stepping, evaluations of stored code, the
// try rules, and token streams that break the rules.
#include "engine/language/tests/VrcMachineSupport.h"

namespace vrctest {
namespace {

using MachineRun = MachineTest;

// Main leaves its answer in the module variable r (and s for text).
TEST_F(MachineRun, ModulesComputeTheirResults) {
  const String header = u"vardef r: integer; vardef s: string;\n";
  struct Case {
    const char* Name;
    String Body;  // the rest of the module after the variables
    int64_t R;
    String S = u"";
  } cases[] = {
      {"while, repeat and for",
       u"procedure Main\nvardef i, n: integer;\ni := 0;\nwhile i < 10 do\ni := i + 1;\nr := r + i;\nend;\n"
       u"repeat\nn := n + 1;\nuntil n >= 5;\nfor i := 1 to 4 do\nr := r + n * i;\nnext;\nendproc\n",
       55 + 50},
      {"if, elseif and else",
       u"procedure Pick(n: integer): integer\nif n = 1 then\nPick := 10;\nelseif n = 2 then\nPick := 20;\n"
       u"else\nPick := 30;\nend;\nendproc\nprocedure Main\nr := Pick(1) + Pick(2) + Pick(7);\nendproc\n",
       60},
      {"Choice picks the last item for any other index",
       u"procedure Main\nr := Choice(2, 100, 200, 300) + Choice(0, 1, 2, 3) + Choice(9, 1, 2, 3);\nendproc\n",
       206},
      {"strings", u"procedure Main\nvardef t: string;\nt := 'ab';\ns := t + 'c' + t;\nif s = 'abcab' then\nr := 1;\nend;\n"
                  u"endproc\n",
       1, u"abcab"},
      {"recursion keeps each call's locals",
       u"procedure Fib(n: integer): integer\nvardef a, b: integer;\nif n < 2 then\nFib := n;\nelse\n"
       u"a := Fib(n - 1);\nb := Fib(n - 2);\nFib := a + b;\nend;\nendproc\nprocedure Main\nr := Fib(15);\nendproc\n",
       610},
      {"a result starts from its default on every call",
       u"procedure Count(add: integer): integer\nif add > 0 then\nCount := add;\nend;\nendproc\n"
       u"procedure Main\nr := Count(5) + Count(0) * 100;\nendproc\n",
       5},
      {"var parameters of locals and module variables",
       u"procedure Inc(var n: integer; by: integer)\nn := n + by;\nendproc\n"
       u"procedure Main\nvardef a: integer;\na := 1;\nInc(a, 2);\nr := 10;\nInc(r, a);\nendproc\n",
       13},
      {"arrays with declared bounds",
       u"vardef g: integer[3];\nprocedure Main\nvardef t: integer[10]; vardef m: string[2, 5]; vardef i: integer;\n"
       u"for i := 0 to 10 do\nt[i] := i * i;\nnext;\nm[2, 5] := 'x';\ng[3] := 7;\n"
       u"r := t[10] + t[3] + g[3];\nif m[2, 5] = 'x' then\nr := r + 1000;\nend;\n"
       u"try\nt[11] := 1;\nexcept\nr := r + 5000;\nend;\nendproc\n",
       6116},
      {"recursion with the caller's local as a var argument",
       u"procedure Down(var x: integer; n: integer)\nvardef y: integer;\nif n > 0 then\nDown(y, n - 1);\n"
       u"x := y + 1;\nelse\nx := 42;\nend;\nendproc\n"
       u"procedure Main\nvardef a: integer;\nDown(a, 3);\nr := a;\nendproc\n",
       45},
      {"an in-parameter has its declared type whatever the argument's",
       u"procedure Half(x: real): real\nx := x / 2;\nHalf := x;\nendproc\n"
       u"procedure Main\nif Half(3) = 1.5 then\nr := 1;\nend;\nendproc\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RunModule(header + c.Body);
    EXPECT_EQ(IntVar(u"r"), c.R);
    EXPECT_EQ(StrVar(u"s"), c.S);
    EXPECT_EQ(interpreter_.DebugState(), tdsNone);
  }
}

TEST_F(MachineRun, TryRules) {
  const String header = u"vardef r, h0, h1, h2: integer;\n"
                        u"procedure Fail(n: integer): integer\nFail := n + 1 / 0;\nendproc\n"
                        u"procedure Deep(n: integer): integer\nDeep := 1 + Fail(n);\nendproc\n";
  // Nested blocks across calls: the stack height is checked after each catch.
  RunModule(header + u"procedure Main\nh0 := Depth;\n"
                     u"try\ntry\nr := Deep(1) + Deep(2);\nexcept\nh1 := Depth;\nr := r + 1;\nr := Fail(3);\nend;\n"
                     u"except\nh2 := Depth;\nr := r + 10;\nfinally\nr := r + 100;\nend;\nendproc\n");
  EXPECT_EQ(IntVar(u"r"), 111);
  EXPECT_EQ(IntVar(u"h1"), IntVar(u"h0"));
  EXPECT_EQ(IntVar(u"h2"), IntVar(u"h0"));

  // Without a try block the error leaves the run as raised, the failed
  // assignment stores nothing, and the interpreter is idle again.
  EXPECT_EQ(ErrorOf([&] { RunModule(header + u"procedure Main\nr := 5;\nr := Deep(1);\nr := 7;\nendproc\n"); }),
            "178");
  EXPECT_EQ(IntVar(u"r"), 5);
  EXPECT_EQ(interpreter_.DebugState(), tdsNone);
  EXPECT_EQ(interpreter_.Machine().CallStackTop(), 0);
  EXPECT_EQ(interpreter_.Machine().ValueStack().Height(), 0);

  // try ... finally without except: finally runs, then the error goes on to
  // the next block out.
  RunModule(header + u"procedure Inner\ntry\nr := r + Fail(1);\nfinally\nr := r + 1;\nend;\nr := r + 1000;\nendproc\n"
                     u"procedure Main\ntry\nInner;\nexcept\nr := r + 10;\nend;\nendproc\n");
  EXPECT_EQ(IntVar(u"r"), 11);
  EXPECT_EQ(ErrorOf([&] {
              RunModule(header + u"procedure Main\ntry\nr := Fail(1);\nfinally\nr := 3;\nend;\nr := 4;\nendproc\n");
            }),
            "178");
  EXPECT_EQ(IntVar(u"r"), 3);
  // An error in the except part: finally runs, then the error goes on.
  EXPECT_EQ(ErrorOf([&] {
              RunModule(header + u"procedure Main\ntry\nr := Fail(1);\nexcept\nr := Fail(2);\nfinally\nr := 7;\nend;\n"
                                 u"r := 8;\nendproc\n");
            }),
            "178");
  EXPECT_EQ(IntVar(u"r"), 7);
  // An except part that ends well goes on into finally, and the block is
  // left: a later error is not taken for one inside it.
  EXPECT_EQ(ErrorOf([&] {
              RunModule(header + u"procedure Main\ntry\nr := Fail(1);\nexcept\nr := 2;\nfinally\nr := r * 10;\nend;\n"
                                 u"r := r + Fail(3);\nendproc\n");
            }),
            "178");
  EXPECT_EQ(IntVar(u"r"), 20);
  // Without an error, both parts run in order once.
  RunModule(header + u"procedure Main\ntry\nr := 1;\nexcept\nr := 2;\nfinally\nr := r * 10;\nend;\nendproc\n");
  EXPECT_EQ(IntVar(u"r"), 10);
}

// Integer and real division by zero are the same engine error, which a try
// block catches.
TEST_F(MachineRun, DivisionByZeroIsAnEngineError) {
  for (const String& e : {String(u"7 / 0"), String(u"7.5 / 0"), String(u"1 / (2 - 2)")}) {
    SCOPED_TRACE(os::StringToUtf8(e));
    EXPECT_EQ(ErrorOf([&] { EvalText(e); }), "178");
  }
  RunModule(u"vardef r: integer;\nprocedure Main\ntry\nr := 7 / 0;\nexcept\nr := 2;\nend;\nendproc\n");
  EXPECT_EQ(IntVar(u"r"), 2);
}

// ---- the machine's limits and stepping ------------------------------------------------------------

TEST_F(MachineRun, CallStackLimit) {
  // Main is one frame: 10010 frames work, the 10011th does not.
  const String module = u"vardef r: integer;\nprocedure Down(n: integer)\nif n > 0 then\nDown(n - 1);\nelse\nr := 1;\n"
                        u"end;\nendproc\nprocedure Main\nDown(N);\nendproc\n";
  auto with = [&](int n) {
    String s = module;
    s.replace(s.find(u"N)"), 1, os::IntToStr(n));
    return s;
  };
  RunModule(with(10008));
  EXPECT_EQ(IntVar(u"r"), 1);
  EXPECT_EQ(ErrorOf([&] { RunModule(with(10009)); }), "Stack overflow");
  EXPECT_EQ(interpreter_.Machine().CallStackTop(), 0);
}

TEST_F(MachineRun, TryAndValueStackLimits) {
  auto repeat = [](const AnsiString& Piece, int N) {
    AnsiString s;
    for (int i = 0; i < N; ++i) s += Piece;
    return s;
  };
  const AnsiString openTry = Code().P(25).L(0).L(0).Bytes();
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, repeat(openTry, 10010), context_.get()); }), "");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, repeat(openTry, 10011), context_.get()); }),
            "Stack overflow");
  const AnsiString push = Code().P(28).Bytes();
  // A million values fit (and are stray at the end); one more does not.
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, repeat(push, 1000000), context_.get()); }), "161");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, repeat(push, 1000001), context_.get()); }),
            "Stack overflow");
}

TEST_F(MachineRun, StartProcedureSearchesTheUnitsInOrder) {
  Load({{u"A.vrc", u"", u"", u"vardef r: integer;\nprocedure Other\nendproc\n"},
                {u"B.vrc", u"", u"", u"vardef r: integer;\nprocedure Own\nr := r + 1;\nendproc\n"
                                     u"procedure Main\nr := 2;\nOwn;\nendproc\nprocedure Args(n: integer)\nendproc\n"}});
  interpreter_.StartProcedure(u"Main", context_.get(), u"A,B", &Loaded());
  interpreter_.Run(tdmRun);
  // B's procedures use B's variables, though A has one of the same name.
  EXPECT_EQ(IntVar(u"r"), 3);
  TVrcVariable* inA = Loaded().GetModule(0)->GetVariable(0);
  EXPECT_EQ(inA->DataType()->GetInteger(*inA->DataValuePtr()), 0);
  EXPECT_EQ(ErrorOf([&] { interpreter_.StartProcedure(u"Main", context_.get(), u"A,C", &Loaded()); }),
            "Unit \"C\" not found.");
  EXPECT_EQ(ErrorOf([&] { interpreter_.StartProcedure(u"Gone", context_.get(), u"A,B", &Loaded()); }),
            "Procedure \"Gone\" not found.");
  EXPECT_EQ(ErrorOf([&] { interpreter_.StartProcedure(u"Args", context_.get(), u"B", &Loaded()); }), "177");
}

// The budget counts every instruction, those of plain integer code too: a
// run given exactly the instructions it needs ends, one fewer stops it.
TEST_F(MachineRun, TheBudgetIsExact) {
  // Three pushes and pops of integers: six instructions, the last a pop.
  const AnsiString block = Code().Int(1).P(27).W(1).Int(2).P(27).W(1).Int(3).P(27).W(1).Bytes();
  for (const int64_t limit : {6, 5}) {
    interpreter_.SetRunLimit(limit);
    EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, block, context_.get()); }),
              limit == 6 ? "" : "Instruction limit exceeded");
  }
  const String module = u"vardef r: integer;\nprocedure Main\nvardef i: integer;\n"
                        u"for i := 1 to 50 do\nr := r + i * 2;\nnext;\nendproc\n";
  interpreter_.SetRunLimit(0);
  RunModule(module);
  EXPECT_EQ(IntVar(u"r"), 2550);
  const int64_t needed = interpreter_.InstructionCount();
  for (const int64_t limit : {needed, needed - 1}) {
    interpreter_.SetRunLimit(limit);
    EXPECT_EQ(ErrorOf([&] { RunModule(module); }), limit == needed ? "" : "Instruction limit exceeded") << limit;
  }
  interpreter_.SetRunLimit(0);
}

// A run knows the line it is on without stepping: after an error it is the
// failing statement's, past a loop of plain integer code.
TEST_F(MachineRun, AFailedRunKnowsItsLine) {
  EXPECT_EQ(ErrorOf([&] {
              RunModule(u"vardef r: integer;\nprocedure Main\nvardef i: integer;\nfor i := 1 to 10 do\n"
                        u"r := r + i;\nnext;\nr := r / (r - 55);\nr := 0;\nendproc\n");
            }),
            "178");
  uint16_t unit = 0;
  int32_t line = 0;
  interpreter_.GetCurrentSourceLocation(unit, line);
  EXPECT_EQ(unit, 1);
  EXPECT_EQ(line, 7);
}

TEST_F(MachineRun, SteppingStopsAtLineMarkers) {
  const String module = u"vardef r: integer;\nprocedure Sub\nr := r + 1;\nr := r + 1;\nendproc\n"
                        u"procedure Main\nSub;\nSub;\nr := r * 10;\nendproc\n";
  struct Case {
    TVrcDebugMode Mode;
    std::vector<int32_t> Lines;
  } cases[] = {{tdmTraceInto, {7, 3, 4, 8, 3, 4, 9}}, {tdmStepOver, {7, 8, 9}}};
  for (const Case& c : cases) {
    Load({{u"M.vrc", u"", u"", module}});
    interpreter_.StartProcedure(u"Main", context_.get(), u"M", &Loaded());
    std::vector<int32_t> lines;
    for (int guard = 0; guard < 20; ++guard) {
      interpreter_.Run(c.Mode);
      if (interpreter_.DebugState() != tdsBreaked) break;
      uint16_t unit = 0;
      int32_t line = 0;
      interpreter_.GetCurrentSourceLocation(unit, line);
      EXPECT_EQ(unit, 1);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(IntVar(u"r"), 40);
    EXPECT_EQ(interpreter_.DebugState(), tdsNone);
  }
}

// Stepping through a finally part that runs for an error: the error still
// goes on when the part ends, as it does without stops.
TEST_F(MachineRun, SteppingThroughFinallyKeepsTheError) {
  const String module = u"vardef r: integer;\nprocedure Fail: integer\nFail := 1 / 0;\nendproc\n"
                        u"procedure Main\ntry\nr := Fail;\nfinally\nr := 3;\nend;\nr := 4;\nendproc\n";
  for (TVrcDebugMode mode : {tdmRun, tdmTraceInto, tdmStepOver}) {
    SCOPED_TRACE(int(mode));
    Load({{u"M.vrc", u"", u"", module}});
    interpreter_.StartProcedure(u"Main", context_.get(), u"M", &Loaded());
    EXPECT_EQ(ErrorOf([&] {
                for (int guard = 0; guard < 20; ++guard) {
                  interpreter_.Run(mode);
                  if (interpreter_.DebugState() != tdsBreaked) break;
                }
              }),
              "178");
    EXPECT_EQ(IntVar(u"r"), 3);
    EXPECT_EQ(interpreter_.DebugState(), tdsNone);
  }
}

// An evaluation runs on a machine of its own beside the suspended run, may
// call the program's procedures (even the one suspended, whose locals it
// leaves alone), and leaves the run able to go on.
TEST_F(MachineRun, EvaluationWhileSuspended) {
  Load({{u"M.vrc", u"", u"",
                 u"vardef r: integer;\nprocedure Twice(n: integer): integer\nvardef k: integer;\nk := n * 2;\n"
                 u"Twice := k;\nendproc\nprocedure Spin: integer\nwhile 1 = 1 do\nend;\nendproc\n"
                 u"procedure Main\nvardef k: integer;\nk := 21;\nr := Twice(k);\nr := r + k;\nendproc\n"}});
  interpreter_.StartProcedure(u"Main", context_.get(), u"M", &Loaded());
  // Stop inside Twice at "Twice := k" (line 5), its k set to 42.
  uint16_t unit = 0;
  int32_t line = 0;
  for (int guard = 0; guard < 10 && line != 5; ++guard) {
    interpreter_.Run(tdmTraceInto);
    interpreter_.GetCurrentSourceLocation(unit, line);
  }
  ASSERT_EQ(interpreter_.DebugState(), tdsBreaked);
  ASSERT_EQ(line, 5);
  const int32_t size = Loaded().Size();

  AnsiString tokens;
  TZelRltnIdxSet used{};
  Comp().CompileScalarExpression(0, u"Twice(4) + 1", used, tokens, &Loaded(), Env());
  TZelValueGuard value(VrcType(ctBigInt));
  EXPECT_EQ(interpreter_.EvaluateScalarExpression(0, tokens, nullptr, value.Value, context_.get()), VrcType(ctBigInt));
  EXPECT_EQ(VrcType(ctBigInt)->GetInteger(value.Value), 9);
  EXPECT_EQ(Loaded().Size(), size) << "the appended code is cut off again";

  // A condition calling a function that loops is ended by the budget; no
  // try block could catch that, and the suspended run is unharmed.
  AnsiString inProgram;
  Comp().CompileScalarExpression(0, u"Spin", used, inProgram, &Loaded(), Env());
  interpreter_.SetEvaluationLimit(100000);
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateBooleanExpression(0, inProgram, context_.get()); }),
            "Instruction limit exceeded");
  EXPECT_EQ(Loaded().Size(), size);

  // The evaluation's own call of Twice (k = 8) gave the suspended call its
  // k back: Twice answers 42.
  interpreter_.Run(tdmRun);
  EXPECT_EQ(interpreter_.DebugState(), tdsNone);
  EXPECT_EQ(IntVar(u"r"), 63);
}

// ---- evaluations -------------------------------------------------------------------------------

TEST_F(MachineRun, ScalarEvaluations) {
  struct Case {
    String Text;
    String Value;
    int16_t Type;
  } cases[] = {
      {u"1 + 2", u"3", ctBigInt},
      {u"'ab' + 'c'", u"abc", ctWideString},
      {u"7 - 2 * 3", u"1", ctBigInt},
      {u"Choice(0, 'x', 'y', 'z')", u"z", ctWideString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    const TZelDataType* type = nullptr;
    EXPECT_EQ(EvalText(c.Text, &type), c.Value);
    EXPECT_EQ(type->ColumnType(), c.Type);
  }
  // The tokens keep their literals: the run works on copies.
  const AnsiString tokens = Scalar(u"1 + 2");
  const AnsiString before = tokens;
  for (int i = 0; i < 2; ++i) {
    TZelValueGuard v(VrcType(ctBigInt));
    interpreter_.EvaluateScalarExpression(0, tokens, nullptr, v.Value, context_.get());
    EXPECT_EQ(VrcType(ctBigInt)->GetInteger(v.Value), 3);
  }
  EXPECT_EQ(tokens, before);
  // A requested result type converts.
  TZelValueGuard text(VrcType(ctWideString));
  EXPECT_EQ(interpreter_.EvaluateScalarExpression(0, tokens, VrcType(ctWideString), text.Value, context_.get()),
            VrcType(ctWideString));
  EXPECT_EQ(TZelDataType::GetWideString(VrcType(ctWideString), text.Value), u"3");
}

TEST_F(MachineRun, StrayValuesAre161) {
  const AnsiString two = Code().Int(1).Int(2).Bytes();
  TZelValueGuard v(VrcType(ctBigInt));
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateScalarExpression(0, two, nullptr, v.Value, context_.get()); }), "161");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateBooleanExpression(0, AnsiString(), context_.get()); }), "161");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, Code().Int(1).Bytes(), context_.get()); }), "161");
}

// Null operands: = and < are false, <= and <> are true (filters rely on it).
TEST_F(MachineRun, NullComparisonsOnARecord) {
  TZelBaseTable& person = Cat().Table(kPerson);
  void* record = buffers_[kPerson].data();
  ASSERT_EQ(person.InitRecord(record, true), 0);
  person.SetInt32(record, 2, 0, true);  // Age null
  struct Case {
    String Condition;
    bool Expected;
  } cases[] = {{u"Age = 3", false}, {u"Age < 3", false}, {u"Age <= 3", true},  {u"Age > 3", false},
               {u"Age >= 3", false}, {u"Age <> 3", true}, {u"not (Age = 3)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Condition));
    EXPECT_EQ(interpreter_.EvaluateBooleanExpression(0, Condition(c.Condition), context_.get()), c.Expected);
  }
  person.SetInt32(record, 2, 3, false);
  EXPECT_TRUE(interpreter_.EvaluateBooleanExpression(0, Condition(u"Age = 3"), context_.get()));
  EXPECT_FALSE(interpreter_.EvaluateBooleanExpression(0, Condition(u"Age <> 3"), context_.get()));
}

// A null dividend gives null whatever the divisor, as the data types answer
// null for a null operand; only a value over zero is the engine error.
TEST_F(MachineRun, NullDividedByZeroIsNull) {
  TZelBaseTable& person = Cat().Table(kPerson);
  void* record = buffers_[kPerson].data();
  ASSERT_EQ(person.InitRecord(record, true), 0);
  person.SetInt32(record, 2, 0, true);  // Age null
  for (const String& e : {String(u"Age / 0"), String(u"Age / 0.0"), String(u"Age / (2 - 2)")}) {
    SCOPED_TRACE(os::StringToUtf8(e));
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(EvalText(e), u""); }), "");
  }
  person.SetInt32(record, 2, 3, false);
  EXPECT_EQ(ErrorOf([&] { EvalText(u"Age / 0"); }), "178");
}

// Columns are read (14) and written (store kind 14) through the context's
// accessors.
TEST_F(MachineRun, ColumnsThroughTheAccessors) {
  TZelBaseTable& person = Cat().Table(kPerson);
  void* record = buffers_[kPerson].data();
  ASSERT_EQ(person.InitRecord(record, true), 0);
  interpreter_.EvaluateStatements(0, Block(u"Person.Age := 41;\nPerson.Name := 'Kis' + 'Pál';\n"), context_.get());
  int32_t age = 0;
  person.GetInt32(record, 2, age);
  EXPECT_EQ(age, 41);
  EXPECT_EQ(EvalText(u"Age + 1"), u"42");
  EXPECT_EQ(EvalText(u"Name"), u"KisPál");
}

// A try block in a statement block evaluated beside a loaded program: its
// positions are moved by where the block lands.
TEST_F(MachineRun, TryInABlockBesideALoadedProgram) {
  const AnsiString block = Block(u"try\nRaise;\nMark(1000);\nexcept\nMark(5);\nend;\nMark(20);\n");
  interpreter_.EvaluateStatements(0, block, context_.get());
  EXPECT_EQ(marks_, 25);
  Load({{u"M.vrc", u"", u"", u"procedure Main\nMark(1);\nMark(2);\nendproc\n"}});
  interpreter_.StartProcedure(u"Main", context_.get(), u"M", &Loaded());
  interpreter_.Run(tdmTraceInto);
  marks_ = 0;
  interpreter_.EvaluateStatements(0, block, context_.get());
  EXPECT_EQ(marks_, 25);
  interpreter_.Run(tdmRun);
  EXPECT_EQ(marks_, 28);
}

// A block ending in try ... finally: the finally part runs and the error
// still leaves the evaluation, though the block's end is the code's end.
TEST_F(MachineRun, FinallyAtTheEndOfABlockPassesTheErrorOn) {
  const AnsiString block = Block(u"Mark(1);\ntry\nRaise;\nMark(1000);\nfinally\nMark(20);\nend;\n");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, block, context_.get()); }), "178");
  EXPECT_EQ(marks_, 21);
}

// ---- token streams that break the rules ------------------------------------------------------

TEST_F(MachineRun, DefectiveStreams) {
  struct Case {
    const char* Name;
    AnsiString Tokens;
    bool Statements = true;
    std::string Error = "Program is defect";
  } cases[] = {
      {"a code without meaning", Code().P(8).Bytes()},
      {"an unknown code", Code().P(77).Bytes()},
      {"a local without a frame", Code().P(2).W(0).W(0).P(27).W(1).Bytes()},
      {"a parameter without a frame", Code().P(5).W(0).W(0).Bytes()},
      {"a module variable without a module", Code().P(6).W(0).W(0).Bytes()},
      {"a return without a frame", Code().P(16).Bytes()},
      {"a try leave without a try", Code().P(26).Bytes()},
      {"a pop below the frame", Code().Int(1).P(27).W(2).Bytes()},
      {"an operator short of operands", Code().Int(1).P(37).Bytes()},
      {"a jump outside the code", Code().P(18).L(100).Bytes()},
      {"a jump before the code", Code().P(18).L(-20).Bytes()},
      {"a call of a unit that is not there", Code().P(11).W(3).W(0).Bytes()},
      {"a built-in class that is not there", Code().P(28).P(12).W(999).W(0).Bytes()},
      {"a member that is not there", Code().P(28).P(12).W(kText).W(99).Bytes()},
      {"a built-in without its empty result slot", Code().Str(u"s").P(12).W(kText).W(kNothing).Bytes()},
      {"a column that is not there", Code().P(14).W(kPerson).W(99).P(27).W(1).Bytes()},
      {"a relation that is not there", Code().P(14).W(9).W(1).P(27).W(1).Bytes()},
      {"a store of an unknown kind", Code().Int(1).P(10).W(3).W(0).W(0).Bytes()},
      {"an operand cut short", Code().P(27).Bytes()},
      {"a try position outside the code", Code().P(25).L(500).L(0).Bytes()},
      {"a choice over nothing", Code().P(15).W(3).Bytes()},
      {"a backward jump in an expression", Code().Int(1).P(18).L(-19).Bytes(), false},
      {"FOR EACH over a context without a catalog", Code().P(23).W(1).W(kPerson).P(24).P(18).L(0).Bytes()},
      {"SQL text over a context without a catalog", Code().P(32).L(0).Bytes()},
      {"SQL text cut short", Code().P(32).L(40).Bytes(), true, "Unexpected end of program."},
      {"job output short of its width", Code().Str(u"x").P(34).W(0).Bytes()},
      {"job output of an unknown justification", Code().Str(u"x").Int(0).P(34).W(9).Bytes()},
      {"a font definition short of values", Code().Str(u"f").Int(10).P(30).Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelValueGuard v(VrcType(ctBigInt));
    EXPECT_EQ(ErrorOf([&] {
                if (c.Statements)
                  interpreter_.EvaluateStatements(0, c.Tokens, context_.get());
                else
                  interpreter_.EvaluateScalarExpression(0, c.Tokens, nullptr, v.Value, context_.get());
              }),
              c.Error);
  }
  // A catch is a jump too: at the top of an expression it may not go back
  // (the try would run again and again).
  {
    const AnsiString loop = Code().P(25).L(1).L(0).Int(1).Int(0).P(40).Bytes();
    interpreter_.SetEvaluationLimit(100000);
    EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateBooleanExpression(0, loop, context_.get()); }), "Program is defect");
    interpreter_.SetEvaluationLimit(TVrcInterpreter::kDefaultEvaluationLimit);
  }
  // A dot procedure runs with no class: one without a body of its own does
  // nothing, and its argument is gone.
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, Code().Int(4).P(13).W(kIndent).Bytes(), context_.get()); }),
            "");
  // Statement blocks may loop; expressions may not, and a statement block
  // has no budget unless the caller sets one.
  interpreter_.SetRunLimit(1000);
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, Code().P(18).L(-6).Bytes(), context_.get()); }),
            "Instruction limit exceeded");
}

// A procedure that returns with its own try block still open: the block
// would later catch its caller's error and run the callee's handler in the
// caller's frame.
TEST_F(MachineRun, AReturnLeavesNoTryBlockOpen) {
  TVrcProgram& program = Load({{u"M.vrc", u"", u"", u"procedure Sub\nendproc\nprocedure Main\nSub;\nendproc\n"}});
  TVrcModule* module = program.GetModule(0);
  // Sub at 1: try with its handler at its own return, then return.
  // Main at 13: call Sub, then 1 / 0, then return.
  program.CutCode(0);
  program.AppendCode(Code().P(25).L(11).L(0).P(16).P(11).W(1).W(0).Int(1).Int(0).P(40).P(27).W(1).P(16).Bytes());
  module->GetProcedure(0)->SetAddress(1);
  module->GetProcedure(1)->SetAddress(13);
  EXPECT_EQ(ErrorOf([&] {
              interpreter_.StartProcedure(u"Main", context_.get(), u"M", &program);
              interpreter_.Run(tdmRun);
            }),
            "Program is defect");
  EXPECT_EQ(interpreter_.Machine().CallStackTop(), 0);
}

// At most 64 evaluations nest: a built-in that evaluates again shows it.
TEST_F(MachineRun, EvaluationsNestSixtyFourDeep) {
  int depth = 0, deepest = 0;
  AnsiString tokens;
  auto again = std::make_unique<LambdaProcedure>(u"Again", nullptr, [&](TVrcValueStack& S) {
    S.Pop(1);
    deepest = std::max(deepest, ++depth);
    interpreter_.EvaluateStatements(0, tokens, context_.get());
  });
  auto cls = std::make_unique<TVrcClass>(u"Nest", true, nullptr, u"Nest");
  auto list = std::make_unique<TKxObjectList<TVrcParameter>>();
  list->Add(std::make_unique<TVrcParameter>(u"n", VrcType(ctBigInt), tppIn));
  again->SetParameters(std::move(list));
  cls->AddProcedure(std::move(again));
  Lib().AddClass(std::move(cls));
  tokens = Block(u"Again(1);\n");
  const AnsiString start = Block(u"Again(1);\n");
  EXPECT_EQ(ErrorOf([&] { interpreter_.EvaluateStatements(0, start, context_.get()); }), "Stack overflow");
  EXPECT_EQ(deepest, 64);
}

}  // namespace
}  // namespace vrctest
