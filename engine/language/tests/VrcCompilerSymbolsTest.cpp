/*
 * Tests three editor services on small source units: finding the definition of the symbol at a
 * character position, offering member lists at a line and column, and reporting referenced names
 * through the compiler's listener. Positions into kSymbols are worked out with At, so the expected
 * values follow the text as written. Each case passes in a "stale" output value to show the call
 * replaces it.
 */
#include <gtest/gtest.h>

#include "engine/language/tests/VrcCompilerProgramSupport.h"

namespace {

using namespace zel;
using namespace vrctest;

// ---- symbol search ---------------------------------------------------------------

const char16_t* const kSymbols =
    u"vardef counter: integer;\n"
    u"procedure Twice(n: integer): integer\n"
    u"vardef k: integer;\n"
    u"k := n;\n"
    u"Twice := k + counter;\n"
    u"endproc\n"
    u"procedure Main\n"
    u"counter := Twice(2);\n"
    u"endproc\n";

// 1-based position of the Nth (from 0) occurrence of Part, plus Offset.
int32_t At(const String& Text, const String& Part, int32_t Offset = 0, int N = 0) {
  // Finds the first match, then moves to the next match N times, searching from one character past
  // the previous hit each time.
  size_t p = Text.find(Part);
  while (N-- > 0) p = Text.find(Part, p + 1);
  EXPECT_NE(p, String::npos) << os::StringToUtf8(Part);
  // Converts the 0-based index to 1-based. For example, At(text, u"vardef k", 7) skips the seven
  // characters of "vardef " and lands on the k itself.
  return int32_t(p) + 1 + Offset;
}

class SymbolSearch : public ProgramTest {};

TEST_F(SymbolSearch, FindsTheDefinitionOfWhatThePositionNames) {
  const String text = kSymbols;
  // A Definition of 0 means nothing was found, and then the reported unit must be empty.
  struct Case {
    const char* Name;
    int32_t Position;
    int32_t Definition;
  } cases[] = {
      {"a local", At(text, u"k := n"), At(text, u"vardef k", 7)},
      {"a local at its last character", At(text, u"k + counter"), At(text, u"vardef k", 7)},
      {"a parameter", At(text, u"k := n", 5), At(text, u"(n:", 1)},
      {"a module variable", At(text, u"counter;\nendproc", 0), At(text, u"counter")},
      {"a module variable as a target", At(text, u"counter := Twice", 3), At(text, u"counter")},
      {"a procedure called (its code after the other unit's)", At(text, u"Twice(2)", 2), 3},
      {"a procedure's result set", At(text, u"Twice := k"), 3},
      {"a keyword", At(text, u"endproc"), 0},
      {"a declaration", At(text, u"vardef k", 7), 0},
  };
  // Other.vrc also defines a procedure named k. The local k in S.vrc must still resolve to its own
  // declaration.
  TVrcUnitList units{{u"Other.vrc", u"", u"", u"procedure k\nendproc\n"}, {u"S.vrc", u"", u"", text}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts as "stale" so each case shows the unit is overwritten: with "S.vrc" when found, and
    // emptied when not.
    String unit = u"stale";
    EXPECT_EQ(Comp().FindSymbolDefinition(units, u"", unit, u"S.vrc", c.Position, Env()), c.Definition);
    EXPECT_EQ(unit, c.Definition ? u"S.vrc" : u"");
  }
  // The position counts in the unit given only.
  String unit;
  // The offset of "k := n" in S.vrc is looked up inside Other.vrc's much shorter text, where
  // nothing resolves.
  EXPECT_EQ(Comp().FindSymbolDefinition(units, u"", unit, u"Other.vrc", At(text, u"k := n"), Env()), 0);
  EXPECT_EQ(unit, u"");
  // The compiler's own listener is back afterwards.
  EXPECT_FALSE(Comp().OnSymbolReferenced());
}

// ---- member lists ----------------------------------------------------------------

class MemberLists : public ProgramTest {
 protected:
  // Compiles one unit, M.vrc, with the given active class, and asks for the names valid at the
  // given line and column. The list starts holding "stale" so the test can see it is replaced.
  std::vector<String> Offer(const String& Source, int32_t Line, int32_t Column, TVrcLanguages Languages = {tlnEnglish},
                            const String& ActiveClass = u"Document") {
    std::vector<String> symbols{u"stale"};
    Comp().RetrievePotentialSymbols(Line, Column, {u"M.vrc", u"", ActiveClass, Source}, &Prog(), Env(), symbols,
                                    Languages);
    return symbols;
  }
};

TEST_F(MemberLists, AfterAnObjectItsClassMembers) {
  // Seite is added for German only. It must appear only when the requested languages include
  // German.
  auto german = Proc(u"Seite", VrcType(ctBigInt), {}, {});
  german->SetLanguages({tlnGerman});
  Lib().GetClass(kDocument)->AddProcedure(std::move(german));
  const String source = u"procedure P\nvardef d: Document;\nd.\nendproc\n";
  EXPECT_EQ(Offer(source, 3, 3), (std::vector<String>{u"Title", u"Following", u"Line"}));
  EXPECT_EQ(Offer(source, 3, 3, {tlnGerman}), (std::vector<String>{u"Title", u"Following", u"Line", u"Seite"}));
  // After an object made by a call.
  EXPECT_EQ(Offer(u"procedure P\nOpen('x').\nendproc\n", 2, 11).size(), 3u);
}

// The expected names come in the order the offer lists them. PageNo is offered as well.
TEST_F(MemberLists, AtTheStartOfAStatementEverythingNamedAlone) {
  const std::vector<String> expected{u"Colour",              // the library's enumerations
                                     u"Twice",  u"Bump",     // procedures of the program's modules
                                     u"Open",                // statics of the active class
                                     u"Upper",  u"Pad",  u"Count", u"Nothing",  // statics of default classes
                                     u"PageNo"};
  // Column 0 of the empty second line, inside the procedure body.
  EXPECT_EQ(Offer(u"procedure P\n\nendproc\n", 2, 0), expected);
  // A statement that compiled earlier in the body leaves the offer unchanged.
  EXPECT_EQ(Offer(u"procedure P\nUpper('a');\n\nendproc\n", 3, 0), expected);
  // Without an active class only the default classes' statics.
  EXPECT_EQ(Offer(u"procedure P\n\nendproc\n", 2, 0, {tlnEnglish}, u"").size(), expected.size() - 1);
}

// A place where a type is expected allows no member list. The compiler-error catch comes first, so
// a located compile error counts as a failure here rather than matching the engine-error branch.
TEST_F(MemberLists, NoListWhereNoMemberMayStand) {
  try {
    Offer(u"procedure P\nvardef a: \nendproc\n", 2, 10);
    ADD_FAILURE() << "offered";
  } catch (const EZelCompilerError& e) {
    ADD_FAILURE() << os::StringToUtf8(e.Message());
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 25);
    EXPECT_EQ(e.Message(), u"Syntax error in expression \"An dieser Stelle wird keine Elementauswahl angeboten.\"");
  }
  // Other errors pass as they are; a text that compiles offers nothing.
  try {
    // A type error in the text (code 44) is passed on unchanged instead of being turned into the
    // no-list error.
    Offer(u"procedure P\nUpper(1);\n\nendproc\n", 3, 0);
    ADD_FAILURE() << "offered";
  } catch (const EZelCompilerError& e) {
    EXPECT_EQ(e.Code(), 44);
  }
  EXPECT_TRUE(Offer(u"procedure P\nendproc\n", 9, 0).empty());
  // The position is forgotten afterwards, also after a failure.
  EXPECT_THROW(Offer(u"procedure P\nendproc\n", 1, 0), EZelEngine);
  // A later plain compile succeeds, which shows the requested position from the failed Offer no
  // longer applies.
  EXPECT_NO_THROW(Block(u"Upper('a');"));
}

}  // namespace

namespace {

using namespace vrctest;

class References : public ProgramTest {};

// A statement's leading expression is compiled twice (once to see whether
// ":=" follows); its names are reported once.
TEST_F(References, EachNameOfAStatementIsReportedOnce) {
  std::vector<std::pair<int32_t, String>> seen;
  // Records the position and name of each reference the compiler reports while compiling the
  // module.
  Comp().SetOnSymbolReferenced([&](TVrcModule*, int32_t Position, TVrcProcedure*, TVrcVariable*, const String& Name) {
    seen.emplace_back(Position, Name);
  });
  Module(u"procedure P(n: integer)\nvardef k: integer;\nk := n;\nUpper('a');\nendproc\n");
  // "procedure P(n: integer)\n" is 24 characters and "vardef k: integer;\n" is 19, so k sits at
  // 44. n follows 5 further on at 49, and "Upper" starts after ";\n" at 52.
  const std::vector<std::pair<int32_t, String>> expected{{44, u"k"}, {49, u"n"}, {52, u"Upper"}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
