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
#include <random>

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
    std::string failure;
    try {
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
      ++results;
    } catch (const EKxPreconditionFailed& e) {
      failure = "a broken precondition: " + os::StringToUtf8(e.Message());
    } catch (const Exception& e) {
      if (e.Message().empty()) failure = "an error without a message";
      ++errors;
    }
    ASSERT_EQ(failure, "") << "run " << run;
    ASSERT_EQ(interpreter_.DebugState(), tdsNone) << "run " << run;
    ASSERT_EQ(interpreter_.Machine().CallStackTop(), 0) << "run " << run;
    ASSERT_EQ(interpreter_.Machine().ValueStack().Height(), 0) << "run " << run;
  }
  EXPECT_EQ(results + errors, runs);
  EXPECT_GT(results, 0);
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace vrctest
