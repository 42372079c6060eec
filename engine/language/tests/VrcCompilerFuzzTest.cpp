// Any text is input to the compiler: module sources from files, statement
// blocks and expressions stored with tables, print jobs, and the half-typed
// texts of an editor. A seeded run compiles generated and mutated modules,
// blocks, expressions, conditions and jobs, and asks for member lists at
// random positions: every compile ends with code or one of the compiler's
// errors, and none takes long. The sanitizers watch every read and the leak
// checker every compile.
//
// ZEL_VRC_COMPILER_FUZZ_COMPILES and ZEL_VRC_COMPILER_FUZZ_SEED set the
// number of compiles and their seed for a longer local run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <set>

#include "engine/language/tests/VrcCompilerProgramSupport.h"

namespace {

using namespace zel;
using namespace vrctest;

// Seed and compile count of the suite run, used whenever the environment variables are unset.
constexpr uint32_t kSeed = 0x4166;
constexpr int kSuiteCompiles = 5000;

int CompileCount() {
  // atoi gives 0 for text that is not a number, and std::max turns that, or a negative count, into
  // a single compile.
  if (const char* n = std::getenv("ZEL_VRC_COMPILER_FUZZ_COMPILES")) return std::max(1, std::atoi(n));
  return kSuiteCompiles;
}

uint32_t Seed() {
  // strtoul with base 0 takes decimal, 0x hexadecimal or leading-zero octal; text that is not a
  // number gives seed 0.
  if (const char* s = std::getenv("ZEL_VRC_COMPILER_FUZZ_SEED")) return uint32_t(std::strtoul(s, nullptr, 0));
  return kSeed;
}

// The plain exceptions the compiler (and its scanner) raise by design.
const std::set<String> kPlainErrors{u"Assignment expected", u"Identifier expected", u"Not enough parameters",
                                    u"WrongType",           u"Font muss vor dem Prolog kommen.",
                                    u"Unterminated string"};

// Every choice goes through Next on one mt19937, so a seed yields the same texts as long as the
// calls come in the same order.
class Generator {
 public:
  explicit Generator(uint32_t Seed) : rng_(Seed) {}

  // Plain modulo of the engine's output; N must not be 0, and Next(1) is always 0.
  uint32_t Next(uint32_t N) { return rng_() % N; }

  // Module code may name the procedure's variables; other texts may not.
  void SetInModule(bool Value) { inModule_ = Value; }

  String Expression(int Depth) {
    static const char16_t* const kAnywhere[] = {
        u"1",          u"2.5",     u"'s'",         u"Age",     u"Person.Age", u"Salary",   u"Colour.Red",
        u"Retired",    u"24.12.2014", u"12:30",    u"Title",   u"-3",         u"Choice(1, 2, 3)",
        u"Upper('q')", u"Pad('x')", u"Open('x').Following.Title"};
    static const char16_t* const kInModule[] = {u"a",    u"p",   u"x",   u"counter", u"t[1]", u"Twice(a, p, s)",
                                                u"Upper(s)", u"d.Title"};
    // A leaf is taken at depth 0 or in about one of three calls, so Expression(3) nests at most
    // three operators deep; in module code half of the leaves name the procedure's variables.
    if (Depth <= 0 || Next(3) == 0) {
      if (inModule_ && Next(2)) return kInModule[Next(std::size(kInModule))];
      return kAnywhere[Next(std::size(kAnywhere))];
    }
    static const char16_t* const kOps[] = {u" + ", u" - ", u" * ", u" / "};
    // Each branch lowers the depth by one, so recursion ends at a depth of 0 at the latest.
    switch (Next(3)) {
      case 0: return u"(" + Expression(Depth - 1) + u")";
      case 1: return u"Upper(" + Expression(Depth - 1) + u")";
      default: return Expression(Depth - 1) + kOps[Next(4)] + Expression(Depth - 1);
    }
  }

  String Condition(int Depth) {
    static const char16_t* const kCmp[] = {u" = ", u" < ", u" <= ", u" > ", u" >= ", u" <> ", u" # "};
    // A leaf condition compares two expressions of depth 1; one of the seven operators, " # ", is
    // outside the usual comparison set.
    if (Depth <= 0 || Next(2) == 0) return Expression(1) + kCmp[Next(7)] + Expression(1);
    switch (Next(3)) {
      case 0: return u"not " + Condition(Depth - 1);
      case 1: return u"(" + Condition(Depth - 1) + u" and " + Condition(Depth - 1) + u")";
      default: return Condition(Depth - 1) + u" or " + Condition(Depth - 1);
    }
  }

  String Statements(int Depth) {
    String s;
    // Zero to two statements; zero gives an empty string, so blocks with empty bodies are
    // generated too.
    for (uint32_t n = Next(3); n > 0; --n) s += Statement(Depth);
    return s;
  }

  String Statement(int Depth) {
    // e and c are drawn before the depth check, so every statement takes the same number of draws
    // up front, and each statement reuses one expression and one condition in all of its parts.
    const String e = Expression(2), c = Condition(1);
    if (Depth <= 0) return u"x := " + e + u";\n";
    // Cases 0 to 14 are explicit and 15 falls to the default, so each of the sixteen forms is
    // chosen equally often.
    switch (Next(16)) {
      case 0: return u"if " + c + u" then\n" + Statements(Depth - 1) + u"end;\n";
      case 1: return u"if " + c + u" then\n" + Statements(Depth - 1) + u"elseif " + c + u" then\n" +
                     Statements(Depth - 1) + u"else\n" + Statements(Depth - 1) + u"end;\n";
      case 2: return u"while " + c + u" do\n" + Statements(Depth - 1) + u"end;\n";
      case 3: return u"repeat\n" + Statements(Depth - 1) + u"until " + c + u";\n";
      case 4: return u"for y := " + e + u" to 10 do\n" + Statements(Depth - 1) + u"next;\n";
      case 5: return u"for each from Person, Job where " + c + u" do\n" + Statements(Depth - 1) + u"next;\n";
      case 6: return u"try\n" + Statements(Depth - 1) + u"except\n" + Statements(Depth - 1) + u"finally\n" +
                     Statements(Depth - 1) + u"end;\n";
      case 7: return u"update Person set Age = " + e + u", Name = s where " + c + u";\n";
      case 8: return u"select x := " + e + u" from Job where " + c + u";\n";
      case 9: return u"Title := " + e + u";\n";
      case 10: return u"t[" + e + u"] := " + e + u";\n";
      case 11: return u"Twice := " + e + u";\n";
      case 12: return u"Upper(" + e + u");\n";
      case 13: return u"d.Title := " + e + u";\n";
      case 14: return u"vardef z" + os::IntToStr(int(Next(5))) + u": string[2];\n";
      default: return u"Person.Age := " + e + u";\n";
    }
  }

  String Module() {
    // The header declares counter, d, Twice's parameters a, p, s and its locals x, y, t, the names
    // kInModule draws from; Main declares none of its own.
    return u"vardef counter: integer;\nvardef d: Document;\n"
           u"procedure Twice(var a: integer; p: real; s: string): integer\n"
           u"vardef x, y: integer; vardef t: integer[3];\n" +
           Statements(3) + u"endproc\nprocedure Main\n" + Statements(1) + u"endproc\n";
  }

  String JobText() {
    static const char16_t* const kLines[] = {
        u"Total $( Age RJust 10 ) and $( 'x' : 3 Salary CJust 4 )", u"$PageNo and more", u".indent 3, margin 4",
        u".setfont F1", u"plain $$ text", u"$( Upper(Name) LJust 2 )", u""};
    static const char16_t* const kBands[] = {u".prologue", u".header", u".data", u".footer", u".epilogue"};
    // The font line, when present, comes first, before any band line.
    String s = Next(2) ? u".font F1 = Arial , 12, bold, i\n" : u"";
    // Band -1 stands for the main part, which is always written; each named band is kept in about
    // half the runs, always in the fixed order, with zero to two lines each.
    for (int band = -1; band < int(std::size(kBands)); ++band) {
      if (band >= 0) {
        if (Next(2)) continue;
        s += String(kBands[band]) + u"\n";
      }
      for (uint32_t n = Next(3); n > 0; --n) s += String(kLines[Next(std::size(kLines))]) + u"\n";
    }
    return s;
  }

  // Deletions, copies, stray tokens and line-break changes.
  String Mutate(String Text) {
    static const char16_t* const kTokens[] = {u"(", u")", u"[", u"]", u";", u":=", u".", u",", u"'", u"$",
                                              u"$(", u"end", u"next", u"until", u"endproc", u"procedure",
                                              u"vardef", u"\n", u"\r", u"{", u"}", u"..", u"elseif", u"else",
                                              u"then", u"do", u"each", u"from", u"where", u"RJust", u"\n."};
    for (uint32_t edits = 1 + Next(4); edits > 0; --edits) {
      const size_t at = Text.empty() ? 0 : Next(uint32_t(Text.size() + 1));
      // at never exceeds the size, so the subtraction cannot wrap; on an empty text both at and
      // length are 0.
      const size_t length = std::min<size_t>(Next(12), Text.size() - at);
      switch (Next(4)) {
        case 0: Text.erase(at, length); break;
        case 1: Text.insert(at, Text.substr(at, length)); break;
        case 2: Text.insert(at, kTokens[Next(std::size(kTokens))]); break;
        // Half of the inserted units are ASCII, the others any UTF-16 unit, lone surrogates
        // included.
        default: Text.insert(at, 1, char16_t(Next(2) ? Next(128) : Next(0x10000))); break;
      }
    }
    return Text;
  }

 private:
  std::mt19937 rng_;
  bool inModule_ = false;
};

// Fixture with the whole-program world of VrcCompilerProgramSupport.h: the Report class and the
// dot procedures.
class CompilerFuzz : public ProgramTest {};

TEST_F(CompilerFuzz, EveryCompileEndsInCodeOrACompileError) {
  Generator gen(Seed());
  const int count = CompileCount();
  int compiled = 0, failed = 0;
  std::vector<std::string> unexpected;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < count; ++i) {
    // Kinds 0 and 1 are modules (a compile and a member-list query), 2 a block, 3 an expression, 4
    // a condition and 5 a job, so modules get a third of the runs.
    const uint32_t kind = gen.Next(6);
    gen.SetInModule(kind <= 1);
    String text;
    switch (kind) {
      case 0:
      case 1: text = gen.Module(); break;
      case 2: text = gen.Statement(2); break;
      case 3: text = gen.Expression(3); break;
      case 4: text = gen.Condition(2); break;
      default: text = gen.JobText(); break;
    }
    // Three of four texts are mutated; the rest stay as generated and give most of the successful
    // compiles.
    if (gen.Next(4) != 0) text = gen.Mutate(std::move(text));
    // An empty unit would be read from its file.
    if (text.empty()) text = u" ";
    const auto start = std::chrono::steady_clock::now();
    // Each compile gets its own token string, used-relation set and program, so one compile's
    // state never reaches the next.
    try {
      AnsiString tokens;
      TZelRltnIdxSet used{};
      TVrcProgram program;
      switch (kind) {
        case 0: {
          TVrcUnitList units{{u"F.vrc", u"", u"Document", text}};
          Comp().Compile(units, u"", &program, Env());
          break;
        }
        case 1: {
          // An editor's question at a random place of the text.
          std::vector<String> symbols;
          Comp().RetrievePotentialSymbols(int32_t(1 + gen.Next(12)), int32_t(gen.Next(40)),
                                          {u"F.vrc", u"", u"Document", text}, &Prog(), Env(), symbols,
                                          {tlnEnglish});
          break;
        }
        case 2: Comp().CompileBlock(kDocument, text, used, tokens, nullptr, Env()); break;
        case 3: Comp().CompileScalarExpression(kDocument, text, used, tokens, &Prog(), Env()); break;
        case 4: Comp().CompileBooleanExpression(0, text, tokens, used, {}, Env()); break;
        default: {
          // The .job path makes this a job unit, the same way the support header's Job helper uses
          // J.job.
          TVrcUnitList units{{u"F.job", u"", u"", text}};
          Comp().Compile(units, u"", &program, Env());
          break;
        }
      }
      // Reached only when no exception left the compile.
      ++compiled;
    } catch (const EZelCompilerError& e) {
      // Errors thrown by the compiler with a place count as compile errors; any other exception
      // type escapes the loop and fails the test.
      ++failed;
    } catch (const EZelEngine& e) {
      // Only the member list's "no list here" comes without a place.
      if (kind == 1 && e.Code() == 25) ++failed;
      else unexpected.push_back(os::StringToUtf8(e.Message() + u" in: " + text));
    } catch (const Exception& e) {
      // A plain Exception counts only when its message is one of kPlainErrors; anything else is
      // reported together with the text that caused it.
      if (kPlainErrors.contains(e.Message())) ++failed;
      else unexpected.push_back(os::StringToUtf8(e.Message() + u" in: " + text));
    } catch (const std::exception& e) {
      unexpected.push_back(std::string(e.what()) + " in: " + os::StringToUtf8(text));
    }
    // The timing covers failed compiles too, so a hang on bad input shows up as well.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    // The run stops after six unexpected errors, so one fault does not flood the log.
    if (unexpected.size() > 5) break;
  }
  // Unexpected errors are reported after the loop, each with its input text.
  for (const std::string& u : unexpected) ADD_FAILURE() << u;
  // A hang shows as a compile of seconds; the longest is in the log.
  EXPECT_LT(slowest, std::chrono::seconds(2));
  std::printf("compiles %d: code %d, compile errors %d, slowest %.3f ms\n", count, compiled, failed,
              std::chrono::duration<double, std::milli>(slowest).count());
  // The generator reaches both ends.
  EXPECT_GT(compiled, count / 10);
  // Both counts must pass a tenth of the compiles, so the mix of generation and mutation keeps
  // producing both valid and invalid texts.
  EXPECT_GT(failed, count / 10);
}

}  // namespace
