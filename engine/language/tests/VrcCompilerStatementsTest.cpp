/*
 * Golden tests for whole programs: each compiles a module, job or block through the ProgramTest
 * helpers and compares the token stream, as hex, with code built by hand from Marker, Store, Pop
 * and the size constants. Statement cases share one procedure frame, so only the body's code
 * differs from case to case. Job cases also check the band addresses the compiler records. Error
 * cases run through FailureOf, which turns each kind of thrown error into a Failure of code,
 * message, unit, line and column. A nesting test ties deep statements to the compiler's nesting
 * limit.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/foundation/text/KxCollation.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsTempDir.h"
#include "platform/os/Streams.h"
#include "engine/language/tests/VrcCompilerProgramSupport.h"

namespace {

using namespace zel;
using namespace vrctest;

// The defaulted == compares all five fields, so an expected entry without a place needs an empty
// unit and line and column 0, which is what the plain Exception path returns.
struct Failure {
  int16_t Code = 0;  // 0: a plain exception
  String Message;
  String Unit;
  int32_t Line = 0, Column = 0;
  bool operator==(const Failure&) const = default;
};

// gtest finds PrintTo by argument-dependent lookup and uses it to print a mismatching Failure.
void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.Code << " \"" << os::StringToUtf8(f.Message) << "\" in \"" << os::StringToUtf8(f.Unit) << "\" at "
      << f.Line << ":" << f.Column;
}

// The handlers run from most to least specific: compiler errors keep their place, engine errors
// get the unit "(no place)", and plain exceptions get code 0. A compile that succeeds records a
// failure and returns an all-default Failure.
Failure FailureOf(const std::function<void()>& Compile) {
  try {
    Compile();
    ADD_FAILURE() << "compiled";
  } catch (const EZelCompilerError& e) {
    return {e.Code(), e.Message(), e.ErrorUnitName(), e.ErrorLineNo(), e.ErrorCharNo()};
  } catch (const EZelEngine& e) {
    return {e.Code(), e.Message(), u"(no place)"};
  } catch (const Exception& e) {
    return {0, e.Message()};
  }
  return {};
}

// A string operand: a long count, then the UTF-16 units.
Code& Text(Code& C, const String& S) {
  // "F1" gives L(2) W('F') W('1'): 4 bytes of count plus 2 per unit.
  C.L(int32_t(S.size()));
  for (char16_t ch : S) C.W(ch);
  return C;
}

// ---- golden statements -----------------------------------------------------------
//
// Each body stands in "procedure P(p: integer; s: string)" after
// "vardef a, x: integer;" (line 2), from line 3 on: parameters p 0, s 1;
// locals a 0, x 1. Jump offsets count from the byte after the offset to the
// target, worked out from the sizes in VrcCompilerProgramSupport.h.

struct StatementCase {
  const char* Name;
  String Body;
  std::function<void(Code&)> Expected;  // the body's code
  String ActiveClass = u"";
};

class GoldenStatements : public ProgramTest {};

TEST_F(GoldenStatements, Table) {
  const StatementCase cases[] = {
      {"assignment of a local expression", u"x := a + 1;\n",
       [](Code& c) { Pop(Store(Marker(c, 1, 3).P(3).W(0).W(0).Int(1).P(37), 2, 1, 0)); }},
      {"parameter read by reference", u"x := p;\n", [](Code& c) { Pop(Store(Marker(c, 1, 3).P(5).W(0).W(0), 2, 1, 0)); }},
      {"parameter to a by-value argument", u"Upper(s);\n",
       [](Code& c) { Pop(Marker(c, 1, 3).P(28).P(4).W(1).W(0).P(12).W(2).W(CompilerTest::kUpper)); }},
      {"local to a var argument", u"Count(a);\n",
       [](Code& c) { Pop(Marker(c, 1, 3).P(28).P(3).W(0).W(0).P(12).W(2).W(CompilerTest::kCount)); }},
      {"array element of a local read", u"vardef t: integer[3];\nx := t[a] + 1;\n",
       [](Code& c) {
         // The index first, then the element of local 2 with one index.
         Marker(c, 1, 3);
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).P(3).W(2).W(1).Int(1).P(37), 2, 1, 0));
       }},
      {"parameter assigned", u"p := 2;\n", [](Code& c) { Pop(Store(Marker(c, 1, 3).Int(2), 4, 0, 0)); }},
      {"a local of a parameter's name is what is written and read", u"vardef p: integer;\np := 1;\nx := p;\n",
       [](Code& c) {
         // Local 2 both times: a read of parameter 0 would not see the 1.
         Marker(c, 1, 3);
         // p here is local 2, written with store kind 2 rather than kind 4, which the parameter
         // assignment case uses.
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 2, 0));
         // The read is a local push, P(3) with index 2, not the parameter push P(5) that
         // "parameter read by reference" shows.
         Pop(Store(Marker(c, 1, 5).P(3).W(2).W(0), 2, 1, 0));
       }},
      {"if", u"if a = 1 then\nx := a + 1;\nend;\n",
       [](Code& c) {
         // The false jump skips the then-part: marker, push, 1, +, store, pop.
         Marker(c, 1, 3).P(3).W(0).W(0).Int(1).P(44).P(20).L(kMarker + kPush + kInt + kOp + kStore + kPop);
         // The false jump's 41 is marker 8 + push 6 + literal 13 + plus 2 + store 8 + pop 4, which
         // lands just past the then-part.
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).Int(1).P(37), 2, 1, 0));
       }},
      {"if else", u"if a = 1 then\nx := 1;\nelse\nx := 2;\nend;\n",
       [](Code& c) {
         constexpr int32_t part = kMarker + kInt + kStore + kPop;  // 33
         Marker(c, 1, 3).P(3).W(0).W(0).Int(1).P(44).P(20).L(part + kJump);
         // The jump after the then-part, p-code 18, skips the 33-byte else-part to the procedure's
         // end.
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(18).L(part);
         Pop(Store(Marker(c, 1, 6).Int(2), 2, 1, 0));
       }},
      {"elseif chain", u"if a = 1 then\nx := 1;\nelseif a = 2 then\nx := 2;\nelse\nx := 3;\nend;\n",
       [](Code& c) {
         constexpr int32_t part = kMarker + kInt + kStore + kPop;  // 33
         constexpr int32_t cond = kPush + kInt + kOp;              // 21
         Marker(c, 1, 3).P(3).W(0).W(0).Int(1).P(44).P(20).L(part + kJump);
         // 99 = 21 + 6 + 33 + 6 + 33: past the second condition, its false jump, the second part,
         // that part's jump and the else-part; the elseif condition has no marker of its own.
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(18).L(cond + kJump + part + kJump + part);
         c.P(3).W(0).W(0).Int(2).P(44).P(20).L(part + kJump);
         Pop(Store(Marker(c, 1, 6).Int(2), 2, 1, 0)).P(18).L(part);
         Pop(Store(Marker(c, 1, 8).Int(3), 2, 1, 0));
       }},
      {"while", u"while a < 10 do\na := a + 1;\nend;\n",
       [](Code& c) {
         constexpr int32_t body = kMarker + kPush + kInt + kOp + kStore + kPop;  // 41
         // False jump 47 = body 41 + back jump 6, landing just past the loop.
         Marker(c, 1, 3).P(3).W(0).W(0).Int(10).P(45).P(20).L(body + kJump);
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).Int(1).P(37), 2, 0, 0));
         c.P(18).L(-(kPush + kInt + kOp + kJump + body + kJump));
       }},
      {"while without do at a line end", u"while a < 10\na := a + 1;\nend;\n",
       [](Code& c) {
         constexpr int32_t body = kMarker + kPush + kInt + kOp + kStore + kPop;
         // Without "do" the line end closes the condition, and the code is the same as in the
         // "while" case.
         Marker(c, 1, 3).P(3).W(0).W(0).Int(10).P(45).P(20).L(body + kJump);
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).Int(1).P(37), 2, 0, 0));
         c.P(18).L(-(kPush + kInt + kOp + kJump + body + kJump));
       }},
      {"repeat", u"repeat\na := a + 1;\nuntil a > 5;\n",
       [](Code& c) {
         constexpr int32_t body = kMarker + kPush + kInt + kOp + kStore + kPop;
         Marker(c, 1, 3);
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).Int(1).P(37), 2, 0, 0));
         // The until condition has no marker; its false jump goes back 68 bytes, over itself, the
         // comparison, literal, push and the 41-byte body, to the body's marker.
         c.P(3).W(0).W(0).Int(5).P(47).P(20).L(-(body + kPush + kInt + kOp + kJump));
       }},
      {"for", u"for a := 1 to 3 do\nx := a;\nnext;\n",
       [](Code& c) {
         constexpr int32_t body = kMarker + kPush + kStore + kPop;                  // 26
         constexpr int32_t step = kPush + kInt + kOp + kStore + kPop + kJump;       // 39
         // The start value is stored into a before the test, under the for line's marker.
         Pop(Store(Marker(c, 1, 3).Int(1), 2, 0, 0));
         // P(2) pushes the loop variable; the jump of p-code 19 goes 65 forward, over body 26 and
         // step 39, to leave the loop once a > 3.
         c.P(2).W(0).W(0).Int(3).P(47).P(19).L(body + step);
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0), 2, 1, 0));
         // The step adds 1 to local 0 and jumps back 92 bytes to the test's push, past the test
         // again; the next line has no marker.
         Pop(Store(c.P(2).W(0).W(0).Int(1).P(37), 2, 0, 0)).P(18).L(-(kPush + kInt + kOp + kJump + body + step));
       }},
      {"for each", u"for each from Person where Age > 1 do\nx := 1;\nnext;\n",
       [](Code& c) {
         constexpr int32_t body = kMarker + kInt + kStore + kPop;
         // Age reads as the column push P(14) W(1) W(2), the same relation and column as the
         // Person.Age store.
         Marker(c, 1, 3).P(23).W(1).W(1).P(14).W(1).W(2).Int(1).P(47);
         c.P(24).P(18).L(body + kJump);
         // The back jump of 47 = 2 + 6 + 33 + 6 lands on p-code 24, counted as one 2-byte piece
         // like an operator.
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(18).L(-(kOp + kJump + body + kJump));
       }},
      {"try except finally", u"try\nx := 1;\nexcept\nx := 2;\nfinally\nx := 3;\nend;\n",
       [](Code& c) {
         // Positions: two markers 1..16, 25 at 17, its longs 19..26, the
         // try part 27..59, 26 at 60, the jump 62..67, the handler 68..100,
         // the finally part 101..133.
         Marker(c, 1, 3).P(25).L(68).L(134);
         // P(26) ends the try part at 60; the jump's offset 33 counts from 68, skips the handler
         // 68..100 and lands on the finally part at 101.
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(26).P(18).L(33);
         Pop(Store(Marker(c, 1, 6).Int(2), 2, 1, 0));
         Pop(Store(Marker(c, 1, 8).Int(3), 2, 1, 0));
       }},
      {"try finally", u"try\nx := 1;\nfinally\nx := 3;\nend;\n",
       [](Code& c) {
         // 0 means no handler; without one there is no jump after P(26), so the finally part runs
         // 62..94 and 95 is the byte after it.
         Marker(c, 1, 3).P(25).L(0).L(95);
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(26);
         Pop(Store(Marker(c, 1, 6).Int(3), 2, 1, 0));
       }},
      {"try except", u"try\nx := 1;\nexcept\nx := 2;\nend;\n",
       [](Code& c) {
         // The handler still starts at 68 and the finally position is 0; the jump skips the
         // 33-byte handler to the procedure's end.
         Marker(c, 1, 3).P(25).L(68).L(0);
         Pop(Store(Marker(c, 1, 4).Int(1), 2, 1, 0)).P(26).P(18).L(33);
         Pop(Store(Marker(c, 1, 6).Int(2), 2, 1, 0));
       }},
      {"update keeps its text", u"update Person set Age = a + 1, Name = s where Name = 'x';\n",
       [](Code& c) { Text(Marker(c, 1, 3).P(32), u"update Person set Age = a + 1, Name = s where Name = 'x'"); }},
      {"select into", u"select x := Age from Person where Age > 1;\n",
       [](Code& c) {
         // The column push comes first, inside the select, and the store into x follows; the
         // condition's code comes after W(1).
         Pop(Store(Marker(c, 1, 3).P(33).P(14).W(1).W(2), 2, 1, 0)).W(1);
         c.P(14).W(1).W(2).Int(1).P(47);
       }},
      {"call on an object is a call", u"Open('x').Following;\n",
       [](Code& c) { Pop(Marker(c, 1, 3).P(28).Str(u"x").P(12).W(1).W(3).P(29).P(12).W(1).W(1)); },
       u"Document"},
      {"property of the active class", u"Title := s;\n",
       [](Code& c) { Pop(Store(Marker(c, 1, 3).P(36).P(5).W(1).W(0), 8, 0, 0)); }, u"Document"},
      {"member of an object", u"Open('x').Title := s;\n",
       [](Code& c) { Pop(Store(Marker(c, 1, 3).P(28).Str(u"x").P(12).W(1).W(3).P(5).W(1).W(0), 8, 0, 0)); },
       u"Document"},
      {"Table.Column", u"Person.Age := 3;\n", [](Code& c) { Pop(Store(Marker(c, 1, 3).Int(3), 14, 1, 2)); }},
      {"column of an available relation", u"Salary := a;\n",
       [](Code& c) { Pop(Store(Marker(c, 1, 3).P(3).W(0).W(0), 14, 2, 2)); }},
      {"array element", u"vardef t: integer[10];\nt[a] := 1;\n",
       [](Code& c) {
         Marker(c, 1, 3);
         // Store kind 2 for local 2 with one index: the index push comes before the value.
         Pop(Store(Marker(c, 1, 4).P(3).W(0).W(0).Int(1), 2, 2, 1));
       }},
  };
  for (const StatementCase& t : cases) {
    SCOPED_TRACE(t.Name);
    Code expected;
    Marker(expected, 1, 2);
    t.Expected(expected);
    // P(16) closes the procedure.
    expected.P(16);
    // The program is cleared before each case, so the procedure starts at address 1 and the unit
    // is number 1.
    Fresh().Clear();
    AnsiString tokens;
    try {
      tokens = Module(u"procedure P(p: integer; s: string)\nvardef a, x: integer;\n" + t.Body + u"endproc\n",
                      t.ActiveClass);
    } catch (const Exception& e) {
      ADD_FAILURE() << os::StringToUtf8(e.Message());
      // A compile that throws fails only its own case; the loop goes on to the next.
      continue;
    }
    // Comparing hex strings prints a readable difference on mismatch.
    EXPECT_EQ(Hex(tokens), Hex(expected.Bytes()));
  }
}

TEST_F(GoldenStatements, SmallModule) {
  const AnsiString tokens = Module(
      u"vardef counter: integer;\n"
      u"vardef grid: string[2, 5];\n"
      u"procedure Twice(n: integer): integer\n"
      u"Twice := n * 2;\n"
      u"endproc\n"
      u"procedure Main\n"
      u"counter := Twice(counter) + 1;\n"
      u"endproc\n");
  Code expected;
  // Twice from 1: its result goes to its hidden local 0.
  Pop(Store(Marker(expected, 1, 4).P(5).W(0).W(0).Int(2).P(39), 2, 0, 0)).P(16);
  // Addresses start at 1: Twice takes 41 bytes plus P(16), 43 in all, so Main starts at 44.
  const int32_t main = int32_t(expected.Bytes().size()) + 1;
  EXPECT_EQ(main, 1 + kMarker + kPush + kInt + kOp + kStore + kPop + 2);
  // Reading the name calls it (unit 1, procedure 0); a module variable
  // goes to a by-value parameter as it is.
  Pop(Store(Marker(expected, 1, 7).P(6).W(0).W(0).P(11).W(1).W(0).Int(1).P(37), 6, 0, 0)).P(16);
  EXPECT_EQ(Hex(tokens), Hex(expected.Bytes()));

  ASSERT_EQ(Fresh().UnitCount(), 1);
  TVrcModule* module = Fresh().GetModule(0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Name(), u"M");
  EXPECT_EQ(module->FilePath(), u"M.vrc");
  ASSERT_EQ(module->ProcedureCount(), 2);
  const TVrcProcedure* twice = module->GetProcedure(0);
  // Procedure ids start at 1, while GetProcedure counts from 0.
  EXPECT_EQ(twice->Id(), 1);
  EXPECT_EQ(twice->Address(), 1);
  EXPECT_EQ(twice->ResultType(), VrcType(ctBigInt));
  ASSERT_EQ(twice->ParameterCount(), 1);
  EXPECT_EQ(twice->GetParameter(0)->PassType(), tppIn);
  ASSERT_EQ(twice->LocalVariableCount(), 1);
  // The result lives in a hidden local under kResultLocalName, so Twice has one local even though
  // it declares none.
  EXPECT_EQ(twice->GetLocalVariable(0)->Name(), TVrcCompiler::kResultLocalName);
  EXPECT_EQ(twice->GetLocalVariable(0)->DataType(), VrcType(ctBigInt));
  EXPECT_EQ(module->GetProcedure(1)->Id(), 2);
  EXPECT_EQ(module->GetProcedure(1)->Address(), main);
  EXPECT_EQ(module->GetProcedure(1)->LocalVariableCount(), 0);
  ASSERT_EQ(module->GlobalVariableCount(), 2);
  EXPECT_EQ(module->GetVariable(0)->Address(), 8);  // "counter" in line 1
  EXPECT_TRUE(module->GetVariable(0)->ArrayBounds().empty());
  EXPECT_EQ(module->GetVariable(1)->DataType(), Lib().GetClass(4));
  EXPECT_EQ(module->GetVariable(1)->ArrayBounds(), (std::vector<int64_t>{2, 5}));
}

// Inside a procedure with a result its own name is a target only before
// ":="; read, it is still a call of the procedure.
TEST_F(GoldenStatements, ReadingTheOwnNameIsACall) {
  const AnsiString tokens = Module(u"procedure F(n: integer): integer\nF := F(n - 1);\nendproc\n");
  Code expected;
  // The argument n - 1 (p-code 38) is pushed before the call P(11), and the call's value goes to
  // the hidden result local 0.
  Pop(Store(Marker(expected, 1, 2).P(5).W(0).W(0).Int(1).P(38).P(11).W(1).W(0), 2, 0, 0)).P(16);
  EXPECT_EQ(Hex(tokens), Hex(expected.Bytes()));
  // A local of that name hides the result.
  Fresh().Clear();
  Code local;
  Marker(local, 1, 2);
  Pop(Store(Marker(local, 1, 3).Int(1), 2, 1, 0)).P(16);
  EXPECT_EQ(Hex(Module(u"procedure F: integer\nvardef F: integer;\nF := 1;\nendproc\n")), Hex(local.Bytes()));
}

TEST_F(GoldenStatements, DeclaredBoundsSizeArrays) {
  // integer[] gives empty bounds, and integer[10] gives one bound of 10.
  Module(u"vardef open: integer[];\nprocedure P\nvardef t: integer[10];\nendproc\n");
  TVrcModule* module = Fresh().GetModule(0);
  EXPECT_TRUE(module->GetVariable(0)->ArrayBounds().empty());
  EXPECT_EQ(module->GetProcedure(0)->GetLocalVariable(0)->ArrayBounds(), (std::vector<int64_t>{10}));
}

TEST_F(GoldenStatements, UnitsAreNumberedFromOneInListOrder) {
  CompileUnits({{u"A.vrc", u"", u"", u"procedure One\nendproc\n"},
                {u"dir/B.vrc", u"", u"", u"procedure Two\nTwo;\nendproc\n"}});
  Code expected;
  expected.P(16);
  // The second unit's marker and its call of its own procedure say unit 2.
  Pop(Marker(expected, 2, 2).P(11).W(2).W(0)).P(16);
  EXPECT_EQ(Hex(Fresh().TokenStream()), Hex(expected.Bytes()));
  // The module's name drops the directory and the extension of its path.
  EXPECT_EQ(Fresh().GetModule(1)->Name(), u"B");
  EXPECT_EQ(Fresh().GetModule(1)->GetProcedure(0)->Address(), 3);
}

// Units without a source are read from their files: UTF-8 when the bytes
// are valid UTF-8 (after a byte order mark), else the ANSI code page.
TEST_F(GoldenStatements, SourceFiles) {
  os::ScopedTempDir dir;
  const auto write = [&](const char* Name, const std::string& Bytes) {
    TMemoryStream(std::vector<uint8_t>(Bytes.begin(), Bytes.end())).SaveToFile(os::Utf8ToString(dir.File(Name)));
    return os::Utf8ToString(dir.File(Name));
  };
  const int codePage = os::AnsiCodePage();
  ASSERT_TRUE(os::SetAnsiCodePage(os::kCodePage1250));
  const String empty = write("Empty.vrc", "");
  // With a byte order mark, without one, and as a single byte that is not valid UTF-8: all three
  // must give the same procedure name.
  const String utf8 = write("Utf8.vrc", "\xEF\xBB\xBFprocedure Datei\xC3\x96" "ffnen\nendproc\n");
  const String plain = write("Plain.vrc", "procedure Datei\xC3\x96" "ffnen\nendproc\n");
  const String ansi = write("Ansi.vrc", "procedure Datei\xD6" "ffnen\nendproc\n");
  const String job = write("Print.JOB", "x\n");
  // Units are given as bare paths; Compile sets IsJob in this list, which is checked after the
  // compile.
  TVrcUnitList units{{empty}, {utf8}, {plain}, {ansi}, {job}};
  Comp().Compile(units, u"", &Fresh(), Env());
  os::SetAnsiCodePage(codePage);
  ASSERT_EQ(Fresh().UnitCount(), 5);
  // An empty text is a module without procedures.
  EXPECT_EQ(Fresh().GetModule(0)->Name(), u"Empty");
  EXPECT_EQ(Fresh().GetModule(0)->ProcedureCount(), 0);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Fresh().GetModule(i)->ProcedureCount(), 1);
    EXPECT_EQ(Fresh().GetModule(i)->GetProcedure(0)->Name(), u"Datei\u00D6ffnen");
  }
  EXPECT_FALSE(units[3].IsJob);
  EXPECT_TRUE(units[4].IsJob);
  EXPECT_NE(dynamic_cast<TVrcJob*>(Fresh().GetUnit(4)), nullptr);
  // A missing file ends in a plain exception, code 0, without a place.
  EXPECT_EQ(FailureOf([&] { CompileUnits({{os::Utf8ToString(dir.File("Missing.vrc"))}}); }).Code, 0);
}

// An update's checking code is cut off again and its text takes its place.
// Nothing of the cut code may count afterwards: a following argument that is
// a literal must not be taken for a variable push that once stood where the
// literal's bytes now lie (the value 3 << 16 holds the p-code of a local
// reference push in its third byte). The update's length is varied so that
// one of them lines its last push up with the literal.
TEST_F(GoldenStatements, CodeOfAnUpdateLeavesNothingBehind) {
  Code call;
  Pop(Marker(call, 1, 6).Int(3 << 16).P(11).W(1).W(0)).P(16);
  const std::string tail = Hex(call.Bytes());
  for (int terms = 0; terms < 16; ++terms) {
    for (int blanks = 0; blanks < 8; ++blanks) {
      SCOPED_TRACE(testing::Message() << terms << " terms, " << blanks << " blanks");
      // One to eight blanks and up to fifteen "+ 1" terms shift the update's length one and four
      // characters at a time, so some combination lines a cut push up with the literal.
      String update = u"update Person set Age =" + String(size_t(blanks + 1), u' ') + u"1";
      for (int i = 0; i < terms; ++i) update += u" + 1";
      Fresh().Clear();
      const std::string tokens = Hex(Module(u"procedure Q(n: integer)\nendproc\nprocedure P\nvardef a: integer;\n" +
                                            update + u" + a;\nQ(196608);\nendproc\n"));
      ASSERT_GE(tokens.size(), tail.size());
      // Hex doubles both lengths, so the suffix comparison still covers whole bytes.
      EXPECT_EQ(tokens.substr(tokens.size() - tail.size()), tail);
    }
  }
}

TEST_F(GoldenStatements, BlockHasUnitZeroAndNoLocals) {
  // A block of the active class: its property is set through p-code 36.
  Code property;
  // Blocks have unit 0 and count lines from 1; with kDocument active, Title is the class's
  // property kTitle, stored with kind 8.
  Pop(Store(Marker(property, 0, 1).P(36).Str(u"t"), 8, CompilerTest::kTitle, 0));
  EXPECT_EQ(Hex(Block(u"Title := 't';", kDocument)), Hex(property.Bytes()));
  Code twoLines;
  // With class 0, Age resolves to the column store kind 14, relation 1, column 2.
  Pop(Store(Marker(twoLines, 0, 1).Int(1), 14, 1, 2));
  Pop(Marker(twoLines, 0, 2).P(28).Str(u"a").P(12).W(2).W(CompilerTest::kUpper));
  EXPECT_EQ(Hex(Block(u"Age := 1;\nUpper('a');")), Hex(twoLines.Bytes()));
}

// ---- jobs ------------------------------------------------------------------------

const char16_t* const kJobText =
    u".font F1 = Arial , 12, bold, i\n"
    u"Total $( Age RJust 10 )\n"
    u"$PageNo\n"
    u".prologue\n"
    u".setfont F1\n"
    u".indent 5, margin 2\n"
    u"Text$$\n"
    u".data\n"
    u"$( 'a' : 3  Age CJust 4 )\n"
    u".epilogue\n"
    u"end";

class GoldenJobs : public ProgramTest {
 protected:
  // The job's code and the addresses of its bands.
  struct Expected {
    AnsiString Bytes;
    std::vector<std::pair<TVrcBandKind, int32_t>> Bands;
  };
  // Band addresses are the code size plus 1 where the band begins, 1-based like procedure
  // addresses; each part ends in P(16).
  static Expected ExpectedJob() {
    Code c;
    Expected e;
    // Justification 0 is plain output, 3 comes from RJust and 2 from CJust.
    const auto output = [&](uint16_t Justification) { c.P(34).W(Justification); };
    const auto band = [&](TVrcBandKind Kind) { e.Bands.emplace_back(Kind, int32_t(c.Bytes().size()) + 1); };
    // Main part: the font (id, face, size, bold, italic, underline), a text
    // run, the placeholder with its width and justification, a line
    // break, a static member by name.
    c.Str(u"F1").Str(u"Arial").Int(12).Int(1).Int(1).Int(0).P(30);
    // Text runs take width 0; each text line ends in P(35).
    c.Str(u"Total ").Int(0);
    output(0);
    c.P(14).W(1).W(2).Int(10);
    output(3);
    c.P(35).P(28).P(12).W(kReport).W(kPageNo).Int(0);
    output(0);
    c.P(35).P(16);
    band(takPrologue);
    Text(c.P(31), u"F1");
    // Dot commands push their number and call the dot procedure with p-code 13; they add no line
    // break.
    c.Int(5).P(13).W(kIndent).Int(2).P(13).W(kMargin);
    // The source's "Text$$" gives a single $ in the run.
    c.Str(u"Text$").Int(0);
    output(0);
    c.P(35).P(16);
    band(takData);
    c.Str(u"a").Int(3);
    output(0);
    c.P(14).W(1).W(2).Int(4);
    output(2);
    c.P(35).P(16);
    band(takEpilogue);
    // The last line has no line end, so no P(35) follows it.
    c.Str(u"end").Int(0);
    output(0);
    c.P(16);
    e.Bytes = c.Bytes();
    return e;
  }
  // Header and footer are absent, so three bands are expected, in source order, and the job's main
  // part starts at 1.
  void ExpectJob(const String& Source) {
    Fresh().Clear();
    const AnsiString tokens = Job(Source);
    const Expected e = ExpectedJob();
    EXPECT_EQ(Hex(tokens), Hex(e.Bytes));
    TVrcJob* job = Fresh().ActiveJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->Name(), u"J");
    EXPECT_EQ(job->Address(), 1);
    ASSERT_EQ(job->BandCount(), int(e.Bands.size()));
    for (int i = 0; i < job->BandCount(); ++i) {
      EXPECT_EQ(job->GetBand(i)->AreaKind(), e.Bands[size_t(i)].first);
      EXPECT_EQ(job->GetBand(i)->Address(), e.Bands[size_t(i)].second);
    }
  }
};

TEST_F(GoldenJobs, EveryElement) { ExpectJob(kJobText); }

// CR LF line ends must give the same bytes and bands.
TEST_F(GoldenJobs, CrLfTwinCompilesToTheSameCode) { ExpectJob(WithCrLf(kJobText)); }

TEST_F(GoldenJobs, TextAndPlaceholderOfTheEdgeCase) {
  Code expected;
  // A single line without a line end: text run, placeholder, P(16), with no P(35).
  expected.Str(u"Total ").Int(0).P(34).W(0).P(14).W(1).W(2).Int(10).P(34).W(3).P(16);
  EXPECT_EQ(Hex(Job(u"Total $( Age RJust 10 )")), Hex(expected.Bytes()));
}

// ---- compile errors --------------------------------------------------------------

enum class As { Module, Job, Block };

struct ErrorCase {
  const char* Name;
  As Kind;
  String Source;
  Failure Expected;
};

class ProgramErrors : public ProgramTest {};

TEST_F(ProgramErrors, Table) {
  const String proc = u"procedure P\nvardef a: integer; vardef s: string;\n";
  const ErrorCase cases[] = {
      // Module level.
      {"statement outside a procedure", As::Module, u"a := 1;",
       {56, u"\"procedure\" expected but \"a\" found", u"M.vrc", 1, 1}},
      {"unknown name in a statement", As::Module, u"procedure P\na := 1;\n",
       {56, u"\"Identifier\" expected but \"a\" found", u"M.vrc", 2, 1}},
      {"text ends in a procedure", As::Module, u"procedure P\n",
       {56, u"\"endproc\" expected but \"\" found", u"M.vrc", 2, 1}},
      {"end without its statement", As::Module, proc + u"end;\nendproc",
       {56, u"\"endproc\" expected but \"end\" found", u"M.vrc", 3, 1}},
      // Statements.
      {"for over a module variable", As::Module, u"vardef m: integer;\n" + proc + u"for m := 1 to 2 next;\nendproc",
       {25, u"Syntax error in expression \"For variable must be a local integer variable.\"", u"M.vrc", 4, 5}},
      {"for over a string local", As::Module, proc + u"for s := 1 to 2 next;\nendproc",
       {25, u"Syntax error in expression \"For variable must be a local integer variable.\"", u"M.vrc", 3, 5}},
      {"for each over no table", As::Module, proc + u"for each from Nowhere do next;\nendproc",
       {25, u"Syntax error in expression \"Table name expected\"", u"M.vrc", 3, 15}},
      {"while without do", As::Module, proc + u"while a < 1 a := 1; end;\nendproc",
       {56, u"\"do\" expected but \"a\" found", u"M.vrc", 3, 13}},
      {"if without then", As::Module, proc + u"if a = 1 a := 1; end;\nendproc",
       {56, u"\"then\" expected but \"a\" found", u"M.vrc", 3, 10}},
      {"if without end", As::Module, proc + u"if a = 1 then a := 1;\nendproc",
       {56, u"\"end\" expected but \"endproc\" found", u"M.vrc", 4, 1}},
      {"else twice", As::Module, proc + u"if a = 1 then else else end;\nendproc",
       {56, u"\"end\" expected but \"else\" found", u"M.vrc", 3, 20}},
      {"statement without ;", As::Module, proc + u"a := 1\nendproc",
       {56, u"\"\" expected but \"endproc\" found", u"M.vrc", 4, 1}},
      {"unknown target", As::Module, proc + u"b := 1;\nendproc",
       {56, u"\"Identifier\" expected but \"b\" found", u"M.vrc", 3, 1}},
      {"index on a plain local", As::Module, proc + u"a[1] := 1;\nendproc",
       {44, u"Type mismatch: Integer->array", u"M.vrc", 3, 2}},
      {"select of a second target", As::Module, proc + u"select a := 1, s := 'x' from Person;\nendproc",
       {56, u"\"from\" expected but \",\" found", u"M.vrc", 3, 14}},
      {"select from no table", As::Module, proc + u"select a := 1 from Nowhere;\nendproc",
       {56, u"\"Table\" expected but \"Nowhere\" found", u"M.vrc", 3, 20}},
      {"select without :=", As::Module, proc + u"select a from Person;\nendproc", {0, u"Assignment expected"}},
      {"select of a member without a name", As::Module,
       u"vardef d: Document;\n" + proc + u"select d. := 1 from Person;\nendproc",
       {0, u"Identifier expected"}},
      {"update of no table", As::Module, proc + u"update Nowhere set a = 1;\nendproc",
       {56, u"\"Table\" expected but \"Nowhere\" found", u"M.vrc", 3, 8}},
      {"update of no column", As::Module, proc + u"update Person set Salary = 1;\nendproc",
       {56, u"\"Identifier\" expected but \"Salary\" found", u"M.vrc", 3, 19}},
      {"vardef in a block", As::Block, u"vardef a: integer;",
       {56, u"\"Identifier\" expected but \"vardef\" found", u"", 1, 1}},
      {"block left open", As::Block, u"Upper('a'); end;", {56, u"\"End of input\" expected but \"end\" found", u"", 1, 13}},
      // Jobs.
      {"bands out of order", As::Job, u"a\n.data\nb\n.header\nc\n",
       {56, u"\"prologue\" expected but \"header\" found", u"J.job", 4, 1}},
      {"a band twice", As::Job, u".prologue\n.prologue\n", {56, u"\"prologue\" expected but \"prologue\" found", u"J.job", 2, 1}},
      {"font after the prologue", As::Job, u".prologue\n.font F = Arial\n", {0, u"Font muss vor dem Prolog kommen."}},
      {"width that is no integer", As::Job, u"$( Age RJust 1.5 )", {0, u"WrongType"}},
      {"justification without a width", As::Job, u"$( Age : )", {0, u"WrongType"}},
      {"unknown placeholder name", As::Job, u"x $Nobody y", {56, u"\"Identifier\" expected but \"Nobody\" found", u"J.job", 1, 4}},
      {"placeholder apart from its $", As::Job, u"x $ Age", {56, u"\"Identifier\" expected but \"Age\" found", u"J.job", 1, 5}},
      {"placeholder left open", As::Job, u"$( Age",
       {136, u"\"\" is not a method or property of class \"[Unknown]\"", u"J.job", 1, 7}},
      {"unknown dot command", As::Job, u".nix 1\n", {56, u"\"Identifier\" expected but \"nix\" found", u"J.job", 1, 1}},
      {"dot command without a number", As::Job, u".indent x\n", {56, u"\"Integer\" expected but \"x\" found", u"J.job", 1, 9}},
      {"dot command with more on its line", As::Job, u".indent 1 2\n", {56, u"\"\" expected but \"2\" found", u"J.job", 1, 11}},
      {"mandatory argument of a name placeholder", As::Job, u"$Upper", {0, u"Not enough parameters"}},
      // Integers of dot commands, font sizes and array bounds that are no
      // literal at all: the literal's error, at the literal.
      {"dot command number that is no literal", As::Job, u".indent 12..\n",
       {158, u"\"12..\" is not a valid timestamp", u"J.job", 1, 9}},
      {"font size that is no literal", As::Job, u".font F = Arial, 1.2.3.4\n",
       {41, u"Expression not complete", u"J.job", 1, 18}},
      {"array bound that is no literal", As::Module, u"vardef t: integer[4..];",
       {158, u"\"4..\" is not a valid timestamp", u"M.vrc", 1, 19}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each error case starts with an empty program.
    Fresh().Clear();
    EXPECT_EQ(FailureOf([&] {
                switch (c.Kind) {
                  case As::Module: Module(c.Source); break;
                  case As::Job: Job(c.Source); break;
                  case As::Block: Block(c.Source); break;
                }
              }),
              c.Expected);
  }
}

TEST_F(ProgramErrors, ErrorInALaterUnitNamesThatUnitAndKeepsTheEarlierOnes) {
  EXPECT_EQ(FailureOf([&] {
              CompileUnits({{u"A.vrc", u"", u"", u"procedure One\nendproc\n"},
                            {u"B.vrc", u"", u"", u"procedure Two\n\n  Nobody;\nendproc\n"}});
            }),
            (Failure{56, u"\"Identifier\" expected but \"Nobody\" found", u"B.vrc", 3, 3}));
  // Both units are in the program after the failure, and the compiler's program and environment
  // are reset to null.
  EXPECT_EQ(Fresh().UnitCount(), 2);
  EXPECT_EQ(Comp().Program(), nullptr);
  EXPECT_EQ(Comp().Environment(), nullptr);
}

}  // namespace

namespace {

using namespace vrctest;

// Nested statements share the expressions' nesting limit, so a module
// cannot take more native stack than an expression can.
class StatementNesting : public ProgramTest {
 protected:
  static String Nested(int Depth) {
    String s = u"procedure P\nvardef a: integer;\n";
    for (int i = 0; i < Depth; ++i) s += u"while a < 1 do\n";
    for (int i = 0; i < Depth; ++i) s += u"end;\n";
    return s + u"endproc\n";
  }
};

TEST_F(StatementNesting, AboveTheLimitIsRefusedAtTheStatementThatOpensIt) {
  EXPECT_NO_THROW(Module(Nested(TVrcCompiler::kMaxNestingDepth)));
  Fresh().Clear();
  // The while past the limit is number kMaxNestingDepth + 1 and sits on line kMaxNestingDepth + 3,
  // after the header and the vardef.
  EXPECT_EQ(FailureOf([&] { Module(Nested(TVrcCompiler::kMaxNestingDepth + 1)); }),
            (Failure{60, u"The expression is too long or contains too many nested levels", u"M.vrc",
                     TVrcCompiler::kMaxNestingDepth + 3, 1}));
  // Far deeper texts end the same way.
  Fresh().Clear();
  // Even at 100000 levels the compile stops at the limit with code 60 instead of running out of
  // native stack.
  EXPECT_EQ(FailureOf([&] { Module(Nested(100000)); }).Code, 60);
}

}  // namespace
