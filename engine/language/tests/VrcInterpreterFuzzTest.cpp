// Token streams come back from callers (also over the pipe) and from
// stored code, so the machine runs whatever bytes it is given. A seeded run
// mutates the code of compiled modules, statement blocks and expressions
// (bit flips, truncation, operands spliced in from other streams) and runs
// each result with a budget: every run ends with a result or a clear error,
// and leaves the interpreter idle with the loaded program as it was. The
// sanitizers watch every read.
//
// ZEL_VRC_MACHINE_FUZZ_RUNS and ZEL_VRC_MACHINE_FUZZ_SEED set the number of
// runs and their seed for a longer local run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "engine/language/tests/VrcForEachSupport.h"
#include "engine/language/tests/VrcMachineSupport.h"

namespace vrctest {
namespace {

constexpr uint32_t kSeed = 0x4267;
constexpr int kSuiteRuns = 4000;

int RunCount() {
  if (const char* n = std::getenv("ZEL_VRC_MACHINE_FUZZ_RUNS")) return std::max(1, std::atoi(n));
  return kSuiteRuns;
}

uint32_t Seed() {
  if (const char* s = std::getenv("ZEL_VRC_MACHINE_FUZZ_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return kSeed;
}

const char16_t* const kModule =
    u"vardef r, total: integer; vardef s: string; vardef g: integer[4];\n"
    u"procedure Fib(n: integer): integer\nvardef a: integer;\nif n < 2 then\nFib := n;\nelse\n"
    u"a := Fib(n - 1);\nFib := a + Fib(n - 2);\nend;\nendproc\n"
    u"procedure Inc(var n: integer; by: integer)\nn := n + by;\nendproc\n"
    u"procedure Fail(n: integer): integer\nFail := n / 0;\nendproc\n"
    u"procedure Main\nvardef i: integer; vardef t: string[4];\n"
    u"for i := 0 to 4 do\ng[i] := Fib(i);\nt[i] := 'x' + s;\nnext;\n"
    u"while r < 20 do\nInc(r, Choice(2, 1, 3, 5));\nend;\n"
    u"try\ntry\nr := Fail(r);\nexcept\nInc(total, Depth);\nend;\nexcept\ns := 'a';\nfinally\ns := s + 'b';\nend;\n"
    u"if (r > 3) and not (s = 'q') or (Age <= 3) then\nPerson.Age := r;\nend;\nMark(Age + g[2]);\nendproc\n";

const char16_t* const kBlocks[] = {
    u"Mark(1);\ntry\nRaise;\nexcept\nMark(2);\nfinally\nMark(3);\nend;\n",
    u"Person.Age := Choice(2, 10, 20, 30);\nMark(Person.Age + Depth);\n",
};

const char16_t* const kExpressions[] = {u"1 + 2 * (3 - Age)", u"Choice(Age, 'a', 'b') + Name", u"Depth + 7 / 2",
                                        u"Age"};
const char16_t* const kConditions[] = {u"(Age > 3) and (Name <> 'x') or not (Age = 1)", u"Age <= 2"};

class Mutator {
 public:
  explicit Mutator(uint32_t Seed) : rng_(Seed) {}
  uint32_t Next(uint32_t N) { return N == 0 ? 0 : rng_() % N; }

  AnsiString Mutate(AnsiString Code, const std::vector<AnsiString>& Donors) {
    const int steps = 1 + int(Next(3));
    for (int i = 0; i < steps && !Code.empty(); ++i) {
      switch (Next(4)) {
        case 0: Code[Next(uint32_t(Code.size()))] ^= char(1u << Next(8)); break;
        case 1: Code.resize(Next(uint32_t(Code.size()))); break;
        case 2: {
          // Operand bytes of another stream spliced over this one.
          const AnsiString& donor = Donors[Next(uint32_t(Donors.size()))];
          const size_t from = Next(uint32_t(donor.size())), length = 1 + Next(8);
          const size_t at = Next(uint32_t(Code.size()));
          Code.replace(at, std::min(length, Code.size() - at), donor.substr(from, length));
          break;
        }
        default: {
          // A word set to a small number: indexes, counts and kinds.
          const size_t at = Next(uint32_t(Code.size()));
          Code[at] = char(Next(40));
          break;
        }
      }
    }
    return Code;
  }

 private:
  std::mt19937 rng_;
};

// One mutated run: a result or an error with a message, counted; anything
// else is the failure answered.
std::string RunOne(const std::function<void()>& F, int& Results, int& Errors) {
  try {
    F();
    ++Results;
  } catch (const EKxPreconditionFailed& e) {
    return "a broken precondition: " + os::StringToUtf8(e.Message());
  } catch (const Exception& e) {
    ++Errors;
    if (e.Message().empty()) return "an error without a message";
  }
  return {};
}

// After every run the interpreter is idle with its stacks empty.
void ExpectIdle(TVrcInterpreter& Interpreter, int Run) {
  ASSERT_EQ(Interpreter.DebugState(), tdsNone) << "run " << Run;
  ASSERT_EQ(Interpreter.Machine().CallStackTop(), 0) << "run " << Run;
  ASSERT_EQ(Interpreter.Machine().LoopStackTop(), 0) << "run " << Run;
  ASSERT_EQ(Interpreter.Machine().ValueStack().Height(), 0) << "run " << Run;
}

using MachineFuzz = MachineTest;

TEST_F(MachineFuzz, MutatedCodeEndsWithAResultOrAClearError) {
  TZelBaseTable& person = Cat().Table(kPerson);
  ASSERT_EQ(person.InitRecord(buffers_[kPerson].data(), true), 0);
  TVrcProgram& program = Load({{u"M.vrc", u"", u"", kModule}});
  const AnsiString moduleCode = program.TokenStream();
  std::vector<AnsiString> blocks, expressions, conditions;
  for (const char16_t* b : kBlocks) blocks.push_back(Block(b));
  for (const char16_t* e : kExpressions) expressions.push_back(Scalar(e));
  for (const char16_t* c : kConditions) conditions.push_back(Condition(c));
  std::vector<AnsiString> donors{moduleCode};
  for (auto* list : {&blocks, &expressions, &conditions}) donors.insert(donors.end(), list->begin(), list->end());

  // The unmutated code runs to its end.
  interpreter_.StartProcedure(u"Main", context_.get(), u"M", &program);
  interpreter_.Run(tdmRun);
  EXPECT_EQ(IntVar(u"r"), 21);

  interpreter_.SetRunLimit(20000);
  interpreter_.SetEvaluationLimit(20000);
  Mutator mutator(Seed());
  int results = 0, errors = 0;
  const int runs = RunCount();
  for (int run = 0; run < runs; ++run) {
    const uint32_t kind = mutator.Next(4);
    const std::string failure = RunOne([&] {
      if (kind == 0) {
        // The module's code itself is corrupt.
        program.CutCode(0);
        program.AppendCode(mutator.Mutate(moduleCode, donors));
        interpreter_.StartProcedure(u"Main", context_.get(), u"M", &program);
        interpreter_.Run(tdmRun);
      } else if (kind == 1) {
        interpreter_.EvaluateStatements(0, mutator.Mutate(blocks[mutator.Next(2)], donors), context_.get());
      } else if (kind == 2) {
        TZelValueGuard value(VrcType(ctBigInt));
        const TZelDataType* type = interpreter_.EvaluateScalarExpression(
            0, mutator.Mutate(expressions[mutator.Next(uint32_t(expressions.size()))], donors), nullptr,
            value.Value, context_.get());
        type->DoneValue(value.Value);
        TZelDataType::InitValue(value.Value);
      } else {
        interpreter_.EvaluateBooleanExpression(0, mutator.Mutate(conditions[mutator.Next(2)], donors),
                                               context_.get());
      }
    }, results, errors);
    ASSERT_EQ(failure, "") << "run " << run;
    ExpectIdle(interpreter_, run);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(results + errors, runs);
  EXPECT_GT(results, 0);
  EXPECT_GT(errors, 0);
}

// Runs Main of the world's loaded module, its code mutated, Runs times:
// each run ends with a result or a clear error and leaves the interpreter
// idle; some runs fail.
void RunMutatedMains(plantest::ForEachWorld& World, uint32_t Seed, int Runs) {
  TVrcInterpreter& interpreter = World.interpreter;
  TVrcProgram& program = *World.program;
  const AnsiString code = program.TokenStream();
  interpreter.SetRunLimit(20000);
  Mutator mutator(Seed);
  int results = 0, errors = 0;
  for (int run = 0; run < Runs; ++run) {
    const std::string failure = RunOne([&] {
      program.CutCode(0);
      program.AppendCode(mutator.Mutate(code, {code}));
      interpreter.StartProcedure(u"Main", &World.context, u"M", &program);
      interpreter.Run(tdmRun);
    }, results, errors);
    ASSERT_EQ(failure, "") << "run " << run;
    ExpectIdle(interpreter, run);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(results + errors, Runs);
  EXPECT_GT(errors, 0);
}

// Nested FOR EACH loops with where clauses over real tables, a loop left
// by an error and one inside a called procedure: mutated, every run ends
// with a result or a clear error and leaves no loop open.
const char16_t* const kLoops =
    u"vardef s, n: integer;\n"
    u"procedure Inner(k: integer): integer\nvardef t: integer;\n"
    u"for each from b where BX = k or BZ > 250 and not (BX = 2) do\nt := t + BZ;\nnext;\nInner := t;\nendproc\n"
    u"procedure Main\nvardef k: integer;\nk := 1;\n"
    u"for each from a where AX >= k and (AY < 35 or AY = 40) do\ns := s + Inner(AX);\n"
    u"for each from b, c where BX = AX and CY <> BZ + k do\nn := n + CW;\nnext;\nnext;\n"
    u"try\nfor each from c do\nif CW = 2 then\nn := n / 0;\nend;\nnext;\nexcept\nn := n + 1000;\nend;\nendproc\n";

using LoopFuzz = plantest::ForEachTest;

TEST_F(LoopFuzz, MutatedLoopsEndWithAResultOrAClearError) {
  world_->Run(kLoops);
  // Main: AX 1, 2 and 4 pass (3's null AY decides nothing); Inner gives
  // 100 + 200 + 500, 300 + 500 and 500; the pair loop finds b's rows with
  // BX 1 and 2 beside c's rows 1 and 2 (a null CY is never unequal).
  EXPECT_EQ(world_->Int(u"s"), 800 + 800 + 500);
  EXPECT_EQ(world_->Int(u"n"), 3 * 3 + 1000);
  ASSERT_NO_FATAL_FAILURE(RunMutatedMains(*world_, Seed(), std::max(1, RunCount() / 4)));
}

// Embedded updates and SELECT INTO over the same tables, one the last
// statement of a repeat before its until, one the last of a procedure, one
// failing in a try block: mutated, every run ends with a result or a clear error and leaves no
// loop open.
const char16_t* const kSql =
    u"vardef n, m: integer;\n"
    u"procedure Pick(p: integer)\nselect n := AY * 2 from a where AX = p or AY > n;\nendproc\n"
    u"procedure Main\nvardef k: integer;\nvardef t: string;\nk := 1;\nt := 'x';\n"
    u"update a set AY = AY + k where AX = k;\n"
    u"repeat\nk := k + 1;\nselect m := BZ from b where BX = k and BZ > m;\nuntil k > 3;\n"
    u"Pick(2);\n"
    u"try\nselect n := CW from c where CY = t;\nexcept\nm := m + 1;\nend;\n"
    u"update a set AY = AY - 1 where AX = 1;\nendproc\n";

TEST_F(LoopFuzz, MutatedSqlEndsWithAResultOrAClearError) {
  world_->Run(kSql);
  // b's BX 2 row gives 300; Pick finds AY 20 (AX 2) and 40, the last.
  EXPECT_EQ(world_->Int(u"m"), 301);
  EXPECT_EQ(world_->Int(u"n"), 80);
  // Each run prepares and runs statements that write: a hundredth of the
  // machine's runs.
  ASSERT_NO_FATAL_FAILURE(RunMutatedMains(*world_, Seed() + 1, std::max(1, RunCount() / 100)));
}

// Integer arithmetic at the 64-bit edges (it wraps on the general path),
// a var parameter, mixed comparisons and short-circuit conditions: the
// integer and Boolean shortcuts' own ground.
const char16_t* const kEdges =
    u"vardef r, total: integer; vardef f: real;\n"
    u"procedure Step(n: integer; var k: integer): integer\nk := k * 3 + n;\nStep := k - n;\nendproc\n"
    u"procedure Main\nvardef i, j, k: integer;\nk := 9223372036854775000;\n"
    u"for i := 0 to 3 do\nj := i * 3 - 1;\nwhile j > 0 do\nk := k + j * 100;\nj := j - 1;\nend;\n"
    u"if (i <= j) or (k <> 0) and (j >= 0 - 1) then\nr := r + Step(i, k);\nelse\nf := f + i;\nend;\n"
    u"if (f < r) and not (Age = r) then\nf := f * 2;\nend;\nnext;\n"
    u"total := k - 9223372036854775807 - 1;\nMark(total + r);\nendproc\n";

const char16_t* const kEdgeExpressions[] = {u"9223372036854775807 + Age * 2 - Age",
                                            u"(0 - 9223372036854775807 - 1) * Choice(Age, 1, 0 - 1, 2)"};
const char16_t* const kEdgeConditions[] = {u"(Age * 4611686018427387904 > 0) or (Age <= 1.5)",
                                           u"(Age >= 3) and (Age - 2 <> 1) and not (Age < 0)"};

// How one run ended and what it left behind.
struct Outcome {
  std::string Error;
  std::string Result;
  const TZelDataType* Type = nullptr;
  int64_t Count = -1;
  std::vector<std::string> Stops;
  std::string Variables;
  int64_t Marks = 0;
  std::vector<uint8_t> Person;
  bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& O) {
  std::string s = "error \"" + O.Error + "\", result \"" + O.Result + "\", count " + std::to_string(O.Count) +
                  ", marks " + std::to_string(O.Marks) + ", variables " + O.Variables + ", stops";
  for (const std::string& stop : O.Stops) s += " " + stop;
  return s;
}

class ShortcutsDiffer : public MachineTest {
 protected:
  // Every non-array module variable as text.
  std::string Variables(TVrcProgram& Program) {
    std::string s;
    for (int u = 0; u < Program.UnitCount(); ++u) {
      TVrcModule* module = Program.GetModule(u);
      for (int i = 0; module && i < module->GlobalVariableCount(); ++i) {
        TVrcVariable* v = module->GetVariable(i);
        if (dynamic_cast<const TVrcArrayClass*>(v->DataType())) continue;
        s += Text(v->DataType(), *v->DataValuePtr()) + ";";
      }
    }
    return s;
  }
  // Runs Work from the same record and counter; the interpreter ends idle.
  template <class F>
  Outcome Measure(bool Shortcuts, const std::vector<uint8_t>& Person, TVrcProgram& Program, F&& Work) {
    interpreter_.SetShortcuts(Shortcuts);
    buffers_[kPerson] = Person;
    accessors_.Bind(kPerson, &Cat().Table(kPerson), buffers_[kPerson].data());
    marks_ = 0;
    Outcome o;
    try {
      Work(o);
    } catch (const EZelEngine& e) {
      o.Error = "engine error " + std::to_string(e.Code());
    } catch (const Exception& e) {
      o.Error = os::StringToUtf8(e.Message());
    }
    if (interpreter_.DebugState() != tdsNone) interpreter_.Reset();
    o.Variables = Variables(Program);
    o.Marks = marks_;
    o.Person = buffers_[kPerson];
    EXPECT_EQ(interpreter_.Machine().ValueStack().Height(), 0);
    return o;
  }
  // Steps through Main of the unit in the mode; every stop is recorded with
  // its source location, call depth and stack height.
  void Step(Outcome& O, TVrcProgram& Program, const String& Unit, TVrcDebugMode Mode) {
    interpreter_.StartProcedure(u"Main", context_.get(), Unit, &Program);
    O.Count = 0;
    for (int stops = 0; stops < 300; ++stops) {
      try {
        interpreter_.Run(Mode);
      } catch (...) {
        O.Count += interpreter_.InstructionCount();
        throw;
      }
      O.Count += interpreter_.InstructionCount();
      if (interpreter_.DebugState() != tdsBreaked) return;
      uint16_t unit;
      int32_t line;
      interpreter_.GetCurrentSourceLocation(unit, line);
      O.Stops.push_back(std::to_string(unit) + ":" + std::to_string(line) + "/" +
                        std::to_string(interpreter_.Machine().CallStackTop()) + "/" +
                        std::to_string(interpreter_.Machine().ValueStack().Height()));
    }
  }
  static std::string Text(const TZelDataType* Type, const TZelDataValue& Value) {
    try {
      String s;
      Type->ConvertToString(Value, s);
      return os::StringToUtf8(s);
    } catch (const Exception&) {
      return "(no text)";
    }
  }
  static void Answer(Outcome& O, const TZelDataType* Type, TZelDataValue& Value) {
    O.Type = Type;
    O.Result = Text(Type, Value);
  }
};

// The same mutated code runs with the shortcuts and without; both end the
// same way: result and type, error, instruction count at the budget's edge,
// debug stops and source locations, variables, the record and the counter.
TEST_F(ShortcutsDiffer, MutatedCodeRunsAlikeWithAndWithoutShortcuts) {
  TVrcProgram& program = Load({{u"M.vrc", u"", u"", kModule}, {u"E.vrc", u"", u"", kEdges}});
  const AnsiString moduleCode = program.TokenStream();
  std::vector<AnsiString> blocks, expressions, conditions;
  for (const char16_t* b : kBlocks) blocks.push_back(Block(b));
  for (const char16_t* e : kExpressions) expressions.push_back(Scalar(e));
  for (const char16_t* e : kEdgeExpressions) expressions.push_back(Scalar(e));
  for (const char16_t* c : kConditions) conditions.push_back(Condition(c));
  for (const char16_t* c : kEdgeConditions) conditions.push_back(Condition(c));
  std::vector<AnsiString> donors{moduleCode};
  for (auto* list : {&blocks, &expressions, &conditions}) donors.insert(donors.end(), list->begin(), list->end());
  std::vector<uint8_t> person(buffers_[kPerson].size(), 0);
  ASSERT_EQ(Cat().Table(kPerson).InitRecord(person.data(), true), 0);

  // Unmutated, the edge module runs to its end, its sums wrapping.
  interpreter_.SetRunLimit(0);
  const Outcome whole =
      Measure(true, person, program, [&](Outcome& o) { Step(o, program, u"E", tdmRun); });
  EXPECT_EQ(whole.Error, "");
  EXPECT_NE(whole.Marks, 0) << Describe(whole);

  Mutator mutator(Seed() ^ 0x5a5a);
  const int runs = std::max(1, RunCount() / 4);
  int differentEnds = 0;
  for (int run = 0; run < runs; ++run) {
    // Age: null, small or at the edge.
    const uint32_t age = mutator.Next(6);
    Cat().Table(kPerson).SetInt32(person.data(), 2, int32_t(age) - 1, age == 0);
    // Budgets from a handful of instructions up: the edge falls anywhere.
    const int64_t limit = mutator.Next(2) ? 1 + mutator.Next(400) : 20000;
    interpreter_.SetRunLimit(limit);
    interpreter_.SetEvaluationLimit(limit);
    const uint32_t kind = mutator.Next(4);
    const bool mutate = mutator.Next(8) != 0;
    std::function<void(Outcome&)> work;
    if (kind == 0) {
      const AnsiString code = mutate ? mutator.Mutate(moduleCode, donors) : moduleCode;
      const String unit = mutator.Next(2) ? u"M" : u"E";
      const TVrcDebugMode mode = TVrcDebugMode(tdmRun + mutator.Next(3));
      work = [&, code, unit, mode](Outcome& o) {
        program.CutCode(0);
        program.AppendCode(code);
        Step(o, program, unit, mode);
      };
    } else if (kind == 1) {
      const AnsiString code = mutator.Mutate(blocks[mutator.Next(uint32_t(blocks.size()))], donors);
      work = [&, code](Outcome&) { interpreter_.EvaluateStatements(0, code, context_.get()); };
    } else if (kind == 2) {
      const AnsiString& source = expressions[mutator.Next(uint32_t(expressions.size()))];
      const AnsiString code = mutate ? mutator.Mutate(source, donors) : source;
      work = [&, code](Outcome& o) {
        TZelValueGuard value(VrcType(ctBigInt));
        const TZelDataType* type = interpreter_.EvaluateScalarExpression(0, code, nullptr, value.Value, context_.get());
        Answer(o, type, value.Value);
        type->DoneValue(value.Value);
        TZelDataType::InitValue(value.Value);
      };
    } else {
      const AnsiString& source = conditions[mutator.Next(uint32_t(conditions.size()))];
      const AnsiString code = mutate ? mutator.Mutate(source, donors) : source;
      work = [&, code](Outcome& o) {
        o.Result = interpreter_.EvaluateBooleanExpression(0, code, context_.get()) ? "true" : "false";
      };
    }
    const Outcome fast = Measure(true, person, program, work);
    const Outcome general = Measure(false, person, program, work);
    ASSERT_TRUE(fast == general) << "run " << run << "\n  shortcuts: " << Describe(fast)
                                 << "\n  general:   " << Describe(general);
    if (!fast.Error.empty()) ++differentEnds;
  }
  interpreter_.SetShortcuts(true);
  EXPECT_GT(differentEnds, 0);
  EXPECT_LT(differentEnds, runs);
}

}  // namespace
}  // namespace vrctest
