/*
 * Tests the engine's error services and small shared helpers. Message texts come from a table
 * keyed by error code, which holds texts only while the engine is started. EZelEngine and
 * EZelCompilerError fill those templates or fall back to the raw text, and the Check routines turn
 * negative results into such exceptions. Further tests cover relation index sets over 0 to 255,
 * relation index vectors ended by -1, and the helpers that clear blob lists and split database
 * names at '@'. The message tests use a fixture derived from EngineTest, while the startup test
 * uses plain TEST and asserts the engine is stopped on entry.
 */
#include "engine/foundation/services/ZelCommon.h"

#include <vector>

#include <gtest/gtest.h>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

// Texts exist only while the engine runs, as the startup test shows, so the message tests rely on
// EngineTest having started it.
class EngineMessages : public zeltest::EngineTest {};

TEST_F(EngineMessages, TableGivesTextsToExactlyTheListedCodes) {
  // Counts every code from 1 to kMaxErrorCode whose text is non-empty; the table has gaps such as
  // 15 and 17 below, so this total pins exactly how many codes have texts.
  int withText = 0;
  for (int code = 1; code <= zel::kMaxErrorCode; ++code)
    if (!zel::EngineErrorMessage(code).empty()) ++withText;
  EXPECT_EQ(withText, 176);

  // Spot checks: texts come back letter for letter with their placeholders, gaps give the empty
  // text, and 0, 191 and 9999 give the empty text instead of failing.
  struct Case {
    int code;
    String text;
  } cases[] = {
      {1, u"Cannot open file \"%s\""},
      {15, u""},
      {17, u""},
      {19, u"Record not found"},
      {75, u"Expressions and statements must must not exceed 255 characters"},
      {127, u"Array to large (up to 16 MB allowed)"},
      {135, u"%s"},
      {181, u"The record ist not in edit mode (call NewRec or ModfiyRec)"},
      {189, u"String type has a length of %d, which is outside the allowed range of %d to %d"},
      {190, u"Ung\u00FCltige Relationstabelle"},
      {0, u""},
      {191, u""},
      {9999, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zel::EngineErrorMessage(c.code), c.text) << c.code;
}

// Startups nest: each ZelEngineStartup is matched by a ZelEngineShutdown, and the tables appear
// with the first startup and vanish only with the last shutdown; code 19 serves as the probe and
// is empty while stopped.
TEST(EngineStartup, TablesLiveFromFirstStartupToLastShutdown) {
  ASSERT_FALSE(ZelEngineStarted());
  EXPECT_EQ(zel::EngineErrorMessage(19), u"");
  ZelEngineStartup();
  // The second startup only deepens the nesting, so after one shutdown the text is still there.
  ZelEngineStartup();
  ZelEngineShutdown();
  EXPECT_EQ(zel::EngineErrorMessage(19), u"Record not found");
  ZelEngineShutdown();
  EXPECT_FALSE(ZelEngineStarted());
  EXPECT_EQ(zel::EngineErrorMessage(19), u"");
  ZelEngineShutdown();  // one too many does no harm
  EXPECT_FALSE(ZelEngineStarted());
}

// Each case checks that the code is kept and that Message holds the template filled with the
// arguments (one string, a list of strings, or numbers for %d); what() must give the same text as
// UTF-8.
TEST_F(EngineMessages, ExceptionsFormatTheirTemplate) {
  struct Case {
    EZelEngine error;
    int16_t code;
    String message;
  } cases[] = {
      {EZelEngine(88, u"T"), 88, u"Table \"T\" not found"},
      {EZelEngine(98, u"(x"), 98, u"Invalid index specifi" u"cation \"(x\""},
      {EZelEngine(1, u"a.dat"), 1, u"Cannot open file \"a.dat\""},
      {EZelEngine(1, String()), 1, u"Cannot open file \"\""},
      {EZelEngine(56, {u"x", u"y"}), 56, u"\"x\" expected but \"y\" found"},
      {EZelEngine(189, {3, 1, 255}), 189,
       u"String type has a length of 3, which is outside the allowed range of 1 to 255"},
      {EZelEngine(19, {}), 19, u"Record not found"},
      // A code without a text has an empty message and keeps its code.
      {EZelEngine(15, u"x"), 15, u""},
      // Templates that do not fit their arguments are used raw.
      {EZelEngine(56, u"x"), 56, u"\"%s\" expected but \"%s\" found"},
      {EZelEngine(189, u"x"), 189,
       u"String type has a length of %d, which is outside the allowed range of %d to %d"},
      {EZelEngine(88, {42}), 88, u"Table \"%s\" not found"},
      {EZelEngine::CreateMsg(88, u"ready %s"), 88, u"ready %s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.Code(), c.code);
    EXPECT_EQ(c.error.Message(), c.message) << c.code;
    // what() is the UTF-8 form of Message, so code that catches std::exception sees the same text.
    EXPECT_EQ(std::string(c.error.what()), os::StringToUtf8(c.message));
  }

  // err::kAlreadyRecorded reports code 9999, and its message starts with a fixed notice whatever
  // argument is passed; rfind with position 0 tests for a prefix.
  EZelEngine recorded(zel::err::kAlreadyRecorded, u"ignored");
  EXPECT_EQ(recorded.Code(), 9999);
  EXPECT_EQ(recorded.Message().rfind(u"Non-critical internal VelmoDB exception (This exception is "
                                     u"not visible outside the debugger.",
                                     0),
            0u);
}

// TryFormatEngineMessage reports a template/argument mismatch by returning false and leaves its
// output as it was, while the exception constructors fall back to the raw template in the same
// cases.
TEST_F(EngineMessages, MismatchIsReportedToTheFormatter) {
  String out = u"untouched";
  EXPECT_FALSE(zel::TryFormatEngineMessage(56, {os::FormatArg(u"x")}, out));
  EXPECT_FALSE(zel::TryFormatEngineMessage(189, {os::FormatArg(u"x")}, out));
  EXPECT_EQ(out, u"untouched");
  EXPECT_TRUE(zel::TryFormatEngineMessage(88, {os::FormatArg(u"T")}, out));
  EXPECT_EQ(out, u"Table \"T\" not found");
}

// EZelCompilerError can be caught as EZelEngine, so a handler for the base still gets code and
// text; the position fields need a dynamic_cast back to the derived type.
TEST_F(EngineMessages, CompilerErrorCarriesItsPosition) {
  try {
    // Code, message arguments, unit name, source line text, line number 12 and character 6.
    throw EZelCompilerError(50, {u"foo"}, u"Module1", u"x := foo;", 12, 6);
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 50);
    EXPECT_EQ(e.Message(), u"Unknown identifier \"foo\"");
    const auto* ce = dynamic_cast<const EZelCompilerError*>(&e);
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->ErrorUnitName(), u"Module1");
    EXPECT_EQ(ce->ErrorLine(), u"x := foo;");
    EXPECT_EQ(ce->ErrorLineNo(), 12);
    EXPECT_EQ(ce->ErrorCharNo(), 6);
  }
}

TEST_F(EngineMessages, CheckRoutines) {
  EXPECT_EQ(CheckResult(5), 5);
  EXPECT_EQ(CheckResult(0), 0);
  // Counts above the 16-bit range are results, not errors.
  EXPECT_EQ(CheckResult(40000), 40000);
  // 65517 is -19 read as an unsigned 16-bit value (65536 - 19), yet it comes back as a count, so
  // only a genuinely negative int raises.
  EXPECT_EQ(CheckResult(65517), 65517);
  EXPECT_EQ(CheckResultFmt(70000, {u"T"}), 70000);

  try {
    // A negative result raises code 9999, the code an err::kAlreadyRecorded exception reports, not
    // the negated value.
    CheckResult(-19);
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 9999);
  }
  try {
    // CheckResultFmt negates the result to get the code, here 88, and fills that code's template
    // with its arguments.
    CheckResultFmt(-88, {u"T"});
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 88);
    EXPECT_EQ(e.Message(), u"Table \"T\" not found");
  }
  try {
    RaiseEngineError(37, u"x.dat");
    FAIL() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 37);
    EXPECT_EQ(e.Message(), u"File not found or access denied: \"x.dat\"");
  }

  // ErrorOf passes a negative value through as an error code and maps zero and positive results to
  // 0.
  EXPECT_EQ(ErrorOf(-3), -3);
  EXPECT_EQ(ErrorOf(7), 0);
  EXPECT_EQ(ErrorOf(0), 0);
}

// Indexes 0 to 255 are members; IncludeRltnIdx ignores any index outside that range, so the set
// stays empty and lookups answer false. Each case also checks that Exclude undoes Include and that
// SingleRltnIdxSet gives the same membership.
TEST(RltnIdxSet, MembershipAtTheBounds) {
  struct Case {
    int idx;
    bool member;
  } cases[] = {{-1, false}, {0, true}, {1, true}, {254, true}, {255, true}, {256, false},
               {300, false}, {65535, false}, {-32768, false}};
  for (const auto& c : cases) {
    TZelRltnIdxSet s;
    IncludeRltnIdx(s, c.idx);
    EXPECT_EQ(RltnIdxInSet(s, c.idx), c.member) << c.idx;
    EXPECT_EQ(IsEmptyRltnIdxSet(s), !c.member) << c.idx;
    ExcludeRltnIdx(s, c.idx);
    EXPECT_TRUE(IsEmptyRltnIdxSet(s)) << c.idx;
    SingleRltnIdxSet(c.idx, s);
    EXPECT_EQ(RltnIdxInSet(s, c.idx), c.member) << c.idx;
  }

  TZelRltnIdxSet s;
  IncludeRltnIdx(s, 9);
  EXPECT_EQ(s.Bytes[1], 0x02);  // bit (i mod 8) of byte (i div 8)

  // FillRltnIdxSet sets only 1 to 254; the ends 0 and 255 stay out even though they are valid
  // members.
  TZelRltnIdxSet filled;
  FillRltnIdxSet(filled);
  EXPECT_FALSE(RltnIdxInSet(filled, 0));
  EXPECT_FALSE(RltnIdxInSet(filled, 255));
  EXPECT_TRUE(RltnIdxInSet(filled, 1));
  EXPECT_TRUE(RltnIdxInSet(filled, 254));
}

TEST(RltnIdxSet, NextMemberWalksEveryMemberInOrder) {
  // Members at byte edges, in neighbouring bytes and far apart; each walk
  // must give exactly the members, ascending, from any starting point.
  const std::vector<std::vector<int>> sets = {
      {}, {0}, {255}, {7, 8}, {1, 2, 3, 254}, {15, 16, 31, 32, 200}, {0, 63, 64, 127, 128, 255}};
  for (const auto& members : sets) {
    TZelRltnIdxSet s;
    for (int m : members) IncludeRltnIdx(s, m);
    // Starting from -1 includes index 0 in the walk; starting from 255 must give nothing.
    for (int after = -1; after <= 255; ++after) {
      std::vector<int> walked, expected;
      // NextRltnIdxInSet returns the smallest member above its second argument, or a negative
      // value when there is none, which ends the loop.
      for (int i = NextRltnIdxInSet(s, after); i >= 0; i = NextRltnIdxInSet(s, i)) walked.push_back(i);
      for (int m : members)
        if (m > after) expected.push_back(m);
      EXPECT_EQ(walked, expected) << "after " << after;
    }
  }
}

TEST(RltnIdxSet, SetAlgebra) {
  TZelRltnIdxSet empty, filled, complement, a, b;
  FillRltnIdxSet(filled);
  ComplementRltnIdxSet(empty, complement);
  EXPECT_EQ(complement, filled);

  IncludeRltnIdx(a, 3);
  IncludeRltnIdx(a, 200);
  IncludeRltnIdx(b, 3);
  // IsSubRltnIdxSet(x, y) asks whether x lies within y; the empty set lies within every set,
  // itself included.
  EXPECT_TRUE(IsSubRltnIdxSet(empty, a));
  EXPECT_TRUE(IsSubRltnIdxSet(empty, empty));
  EXPECT_FALSE(IsSubRltnIdxSet(a, empty));
  EXPECT_TRUE(IsSubRltnIdxSet(b, a));
  EXPECT_FALSE(IsSubRltnIdxSet(a, b));

  // UnionRltnIdxSet adds its second set into its first: b = {3} becomes {3, 200}, equal to a.
  UnionRltnIdxSet(b, a);
  EXPECT_EQ(b, a);
  ComplementRltnIdxSet(a, complement);
  EXPECT_FALSE(RltnIdxInSet(complement, 3));
  EXPECT_FALSE(RltnIdxInSet(complement, 200));
  EXPECT_TRUE(RltnIdxInSet(complement, 4));
  EXPECT_FALSE(RltnIdxInSet(complement, 0));
  ClearRltnIdxSet(b);
  EXPECT_TRUE(IsEmptyRltnIdxSet(b));
}

// A TZelRltnIdxVector is read up to a -1 entry; with -1 at position 0 nothing is found, not even
// -1 itself.
TEST(RltnIdxVector, SearchAddAndLastInSet) {
  TZelRltnIdxVector v{};
  v[0] = -1;
  for (int idx : {0, 1, 5, -1}) EXPECT_EQ(IndexOfRltnIdx(v, idx), -1) << idx;

  v.fill(0);
  int count = 0;
  // AddRltnIdxToVector appends at position count and raises count, but returns true without adding
  // when the index is already present; the caller writes the -1 end marker itself.
  EXPECT_TRUE(AddRltnIdxToVector(v, count, 7));
  EXPECT_TRUE(AddRltnIdxToVector(v, count, 9));
  EXPECT_TRUE(AddRltnIdxToVector(v, count, 7));  // already there
  EXPECT_EQ(count, 2);
  v[count] = -1;
  EXPECT_EQ(IndexOfRltnIdx(v, 9), 1);
  EXPECT_EQ(IndexOfRltnIdx(v, 8), -1);

  TZelRltnIdxSet s;
  // LastRltnIdxInSet gives the highest vector position whose entry is in the set; it returns 0
  // both when no entry matches and when only position 0 does.
  EXPECT_EQ(LastRltnIdxInSet(v, s), 0);  // none
  IncludeRltnIdx(s, 7);
  EXPECT_EQ(LastRltnIdxInSet(v, s), 0);  // only position 0
  IncludeRltnIdx(s, 9);
  EXPECT_EQ(LastRltnIdxInSet(v, s), 1);

  // A full vector takes nothing more and is never written past its end.
  TZelRltnIdxVector full;
  // Entries 1..kRltnIdxVectorSize fill every slot with no end marker, so searches stop at the
  // vector's size; 254 sits at position 253.
  for (int i = 0; i < kRltnIdxVectorSize; ++i) full[i] = TZelRltnIdx(i + 1);
  count = kRltnIdxVectorSize;
  EXPECT_EQ(IndexOfRltnIdx(full, 254), 253);
  EXPECT_FALSE(AddRltnIdxToVector(full, count, 255));
  EXPECT_EQ(count, kRltnIdxVectorSize);
  // With the set {7, 9}, entry 9 at position 8 is the later of the two matches.
  EXPECT_EQ(LastRltnIdxInSet(full, s), 8);
}

// ClearBlobDataList resets every entry's field number and both data strings but keeps the list's
// length.
TEST(CommonUnit, BlobDataAndDatabaseNames) {
  TZelBlobDataList list(2);
  list[0] = {3, "abc", u"def"};
  list[1] = {4, "", u"x"};
  ClearBlobDataList(list);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& d : list) {
    EXPECT_EQ(d.FieldNo, 0);
    EXPECT_TRUE(d.AnsiData.empty());
    EXPECT_TRUE(d.WideData.empty());
  }

  // Names split at the first '@': the part before it is the database and everything after it,
  // further '@' included, is the server. A name counts as remote as soon as it contains '@', even
  // when one part is empty.
  struct Case {
    String name;
    bool remote;
    String database, server;
  } cases[] = {
      {u"C:\\data", false, u"C:\\data", u""},
      {u"db@host", true, u"db", u"host"},
      {u"db@host@x", true, u"db", u"host@x"},
      {u"@host", true, u"", u"host"},
      {u"db@", true, u"db", u""},
      {u"", false, u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRemoteDatabaseName(c.name), c.remote);
    EXPECT_EQ(ExtractDatabasePart(c.name), c.database);
    EXPECT_EQ(ExtractServerPart(c.name), c.server);
  }
}

}  // namespace
