// The procedural-language entry points: token strings compiled and handed
// back, conditions checked on cursors, expressions evaluated into caller
// buffers, procedures of the session's program run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

#include "engine/client/ZelCursor.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/language/procedural/VrcProgram.h"
#include "engine/storage/accessors/ZelAccessor.h"

namespace {

using namespace clienttest;
using namespace zelclient;

using Bytes = std::vector<uint8_t>;

// Fixture that opens a session on the test directory, creates and opens the Goods table, fills it
// with kRows records and opens cursor t_ on it; every helper below works on that one cursor.
class ProceduralCalls : public ClientTest {
 protected:
  // Number of records SetUp appends; the condition test expects a full scan to visit exactly this
  // many.
  static constexpr int kRows = 30;

  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
    CreateTable(sess_, u"Goods");
    // A failed assertion inside CreateTable only leaves that helper, so SetUp checks for it here
    // and stops.
    if (HasFatalFailure()) return;
    rltn_ = ZelSessOpenTable(sess_, u"Goods", u"", 15, 0, 0);
    ASSERT_GT(rltn_, 0) << LastError(sess_);
    // Record i gets name "n<i>" and the value i*7%23: record 1 gets 7 and record 4 gets 28%23 = 5,
    // so the values are scattered rather than ascending.
    for (int i = 1; i <= kRows; ++i) AppendRecord(sess_, rltn_, U("n" + std::to_string(i)), i * 7 % 23);
    t_ = ZelTableCreate(rltn_, u"goods");
    ASSERT_GT(t_, 0);
  }

  // The token buffer of a scalar expression over the cursor; its type code
  // in Type.
  Bytes Tokenize(const String& Source, int16_t& Type, int32_t Size = 1024) {
    // Prefilling with 0xAA lets the tests see exactly which bytes the call wrote.
    Bytes buffer(size_t(Size), 0xAA);
    // The return is the result's type code on success or a negative error code such as
    // kBufferTooSmall or kInvalidExpression; the cursor list holds only t_.
    Type = ZelSessTokenize(sess_, 0, &t_, 1, buffer.data(), Source.c_str(), Size);
    return buffer;
  }
  Bytes Selection(const String& Source, int16_t& Result, int32_t Size = 1024) {
    Bytes buffer(size_t(Size), 0xAA);
    Result = ZelSessTokenizeSelection(sess_, &t_, 1, 0, buffer.data(), Source.c_str(), Size);
    return buffer;
  }
  // The first four bytes of a token buffer hold the token-string length in host byte order, and
  // the tokens follow, so a whole token string occupies length + 4 bytes.
  static int32_t TokenLength(const Bytes& Buffer) {
    int32_t n = 0;
    std::memcpy(&n, Buffer.data(), sizeof n);
    return n;
  }
  // Passes the whole vector size as the buffer size; the conditions test counts an answer of 0 as
  // the condition holding and expects only 0 or 1 otherwise.
  int16_t Check(const Bytes& Tokens) {
    return ZelCheckCondition(sess_, 0, &t_, 1, Tokens.data(), int32_t(Tokens.size()));
  }
  String CurrentName() {
    String name;
    // Reads field 1 of the cursor's current record as text; the cast relies on the handle naming a
    // TZelCursor.
    static_cast<TZelCursor&>(*Cursors()->Get(t_)).Accessor().GetAsString(1, name);
    return name;
  }
  // The session's last error position and line.
  int16_t LastErrorPos(std::string& Line) {
    char16_t buffer[256];
    const int16_t pos = ZelSessGetLastErrorPos(sess_, buffer, 255);
    Line = A(buffer);
    return pos;
  }

  // Stay zero until SetUp assigns them.
  int16_t sess_ = 0, rltn_ = 0, t_ = 0;
};

// ---- token strings ---------------------------------------------------------------------------------

TEST_F(ProceduralCalls, TokenizeAnswersTheResultType) {
  // Qty alone stays ctInteger while adding an integer widens it to ctBigInt, and any float operand
  // makes the result ctFloat.
  struct Case {
    const char16_t* Source;
    int16_t Type;
  } cases[] = {
      {u"Qty + 1", zel::ctBigInt},       {u"Name", zel::ctWideString}, {u"'ab' + Name", zel::ctWideString},
      {u"Qty * 1.5", zel::ctFloat},      {u"2.5", zel::ctFloat},       {u"true", zel::ctBoolean},
      {u"Qty", zel::ctInteger},
  };
  for (const Case& c : cases) {
    int16_t type = 0;
    const Bytes buffer = Tokenize(c.Source, type);
    EXPECT_EQ(type, c.Type) << A(c.Source) << ": " << LastError(sess_);
    EXPECT_GT(TokenLength(buffer), 0) << A(c.Source);
    // Nothing written past the length and the tokens.
    EXPECT_EQ(buffer[size_t(TokenLength(buffer)) + 4], 0xAA) << A(c.Source);
  }
  // Without a handle list every relation of the catalog is available.
  Bytes buffer(256);
  // A null list with count 0 compiles against the catalog rather than against a cursor.
  EXPECT_EQ(ZelSessTokenize(sess_, 0, nullptr, 0, buffer.data(), u"Qty", 256), zel::ctInteger) << LastError(sess_);
}

TEST_F(ProceduralCalls, TokenBuffersTooSmallAreLeftUntouched) {
  int16_t type = 0;
  const int32_t length = TokenLength(Tokenize(u"Qty", type));
  ASSERT_GT(length, 0);
  // Sizes one byte short of length + 4, zero, and smaller than the length field; none may change a
  // single byte.
  for (int32_t size : {length + 3, 0, 3}) {
    Bytes buffer = Tokenize(u"Qty", type, size);
    EXPECT_EQ(type, kBufferTooSmall) << size;
    EXPECT_EQ(buffer, Bytes(size_t(size), 0xAA)) << size;
  }
  // Exactly length + 4 bytes is enough.
  EXPECT_EQ(TokenLength(Tokenize(u"Qty", type, length + 4)), length);
  EXPECT_EQ(type, zel::ctInteger);
  int16_t result = 0;
  // Six bytes cannot hold the selection's token string.
  Selection(u"Qty > 1", result, 6);
  EXPECT_EQ(result, kBufferTooSmall);
}

// The empty text's token string has seven bytes: a ten-byte buffer is one
// short of the length's four.
TEST_F(ProceduralCalls, ASevenByteTokenStringNeedsEleven) {
  int16_t type = 0;
  // Seven token bytes plus the four-byte length give the eleven needed.
  ASSERT_EQ(TokenLength(Tokenize(u"''", type)), 7);
  EXPECT_EQ(TokenLength(Tokenize(u"''", type, 11)), 7);
  EXPECT_EQ(type, zel::ctWideString);
  const Bytes ten = Tokenize(u"''", type, 10);
  EXPECT_EQ(type, kBufferTooSmall);
  EXPECT_EQ(ten, Bytes(10, 0xAA));
}

TEST_F(ProceduralCalls, CompileErrorsKeepTheirPosition) {
  int16_t type = 0;
  Tokenize(u"Qty + Missing", type);
  EXPECT_EQ(type, kInvalidExpression);
  std::string line;
  // 7 is the first character of Missing in "Qty + Missing", counted from one.
  EXPECT_EQ(LastErrorPos(line), 7) << LastError(sess_);
  int16_t result = 0;
  Selection(u"Qty > > 1", result);
  // A syntax error in a selection answers kEngineError, unlike the unknown name given to Tokenize,
  // which answers kInvalidExpression.
  EXPECT_EQ(result, kEngineError);
  EXPECT_GT(LastErrorPos(line), 0) << LastError(sess_);
  // A success clears the error.
  Tokenize(u"Qty", type);
  int16_t code = 0;
  char16_t message[64];
  // The error code reads 0 after the successful Tokenize.
  ZelSessGetLastError(sess_, code, message, 63);
  EXPECT_EQ(code, 0);
}

TEST_F(ProceduralCalls, HandleListsNameCursorsOfTheSession) {
  // A second session on the same directory; its cursor must be rejected in sess_'s lists just like
  // 0, a negative handle and the out-of-range 200 and 300.
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t foreign = ZelTableCreate(ZelSessOpenTable(other, u"Goods", u"", 15, 0, 0), u"foreign");
  ASSERT_GT(foreign, 0);
  Bytes buffer(256);
  for (int16_t handle : {foreign, int16_t(0), int16_t(-3), int16_t(200), int16_t(300)}) {
    const int16_t list[] = {t_, handle};
    // The valid t_ first in the list does not save it: one bad handle rejects the whole call.
    EXPECT_EQ(ZelSessTokenize(sess_, 0, list, 2, buffer.data(), u"Qty", 256), kInvalidTableHandle) << handle;
    EXPECT_EQ(ZelSessTokenizeSelection(sess_, list, 2, 0, buffer.data(), u"Qty > 1", 256), kInvalidTableHandle)
        << handle;
    EXPECT_EQ(ZelCheckCondition(sess_, 0, list, 2, buffer.data(), 256), kInvalidTableHandle) << handle;
  }
  // A null list with a nonzero count is rejected too.
  EXPECT_EQ(ZelSessTokenize(sess_, 0, nullptr, 2, buffer.data(), u"Qty", 256), kInvalidTableHandle);
}

TEST_F(ProceduralCalls, SessionsWithoutAnOpenDatabaseAreInvalid) {
  // NewSession has no database open; 0 and 77 are not sessions at all.
  const int16_t closed = NewSession();
  Bytes buffer(64, 0);
  char result[16];
  for (int16_t sess : {closed, int16_t(0), int16_t(77)}) {
    SCOPED_TRACE(sess);
    EXPECT_EQ(ZelSessTokenize(sess, 0, nullptr, 0, buffer.data(), u"1", 64), kInvalidSessionHandle);
    EXPECT_EQ(ZelSessTokenizeSelection(sess, nullptr, 0, 0, buffer.data(), u"1 > 0", 64), kInvalidSessionHandle);
    EXPECT_EQ(ZelCheckCondition(sess, 0, nullptr, 0, buffer.data(), 64), kInvalidSessionHandle);
    EXPECT_EQ(ZelEvaluateExpression(sess, 0, nullptr, 0, zel::ctInteger, buffer.data(), 64, result, 16),
              kInvalidSessionHandle);
    EXPECT_EQ(ZelRunProcedure(sess, 0, &t_, 1, u"M", u"Main", 0), kInvalidSessionHandle);
  }
  // The entry points without behaviour only need the session.
  EXPECT_EQ(ZelLoadProgram(closed, u"P"), 0);
  EXPECT_EQ(ZelLoadUnit(closed, u"StoredProcs"), 0);
  EXPECT_EQ(ZelSetContextClass(closed, 5), 0);
  EXPECT_EQ(ZelLoadProgram(0, u"P"), kInvalidSessionHandle);
  EXPECT_EQ(ZelLoadUnit(77, u"StoredProcs"), kInvalidSessionHandle);
  EXPECT_EQ(ZelSetContextClass(-1, 5), kInvalidSessionHandle);
}

// ---- conditions ------------------------------------------------------------------------------------

TEST_F(ProceduralCalls, CheckedConditionsAgreeWithTheSqlFilter) {
  struct Case {
    const char16_t* Condition;
  } cases[] = {{u"Qty > 5"}, {u"Qty >= 3 and Qty < 12 or Name = 'n7'"}, {u"not (Qty = 4)"}, {u"Name < 'n2'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Condition));
    int16_t result = 0;
    const Bytes tokens = Selection(c.Condition, result);
    ASSERT_EQ(result, 0) << LastError(sess_);
    std::set<std::string> checked;
    int32_t visited = 0;
    // Walks every record with First and MoveBy until a negative answer and counts the visits.
    for (int32_t r = ZelTableFirst(t_); r >= 0; r = ZelTableMoveBy(t_, 1), ++visited) {
      const int16_t holds = Check(tokens);
      ASSERT_TRUE(holds == 0 || holds == 1) << holds << " " << LastError(sess_);
      // The names of records where the condition holds are collected for comparison with the SQL
      // filter.
      if (holds == 0) checked.insert(A(CurrentName()));
    }
    EXPECT_EQ(visited, kRows);

    const int16_t filtered = ZelTableCreate(rltn_, u"filtered");
    // The same text goes into an SQL filter on a second cursor of the same relation; both ways
    // must select the same set of names.
    ASSERT_EQ(ZelTableSetSQLFilter(filtered, c.Condition, 1, false), 0) << LastError(sess_);
    std::set<std::string> byFilter;
    auto& cursor = static_cast<TZelCursor&>(*Cursors()->Get(filtered));
    for (int32_t r = ZelTableFirst(filtered); r >= 0; r = ZelTableMoveBy(filtered, 1)) {
      String name;
      cursor.Accessor().GetAsString(1, name);
      byFilter.insert(A(name));
    }
    // Guards against both sets being trivially equal because they are empty.
    EXPECT_FALSE(byFilter.empty());
    EXPECT_EQ(checked, byFilter);
    EXPECT_EQ(ZelTableDelete(filtered), 0);
  }
}

TEST_F(ProceduralCalls, AnEmptySelectionHolds) {
  // An empty string and a null pointer are both tokenized as an empty selection.
  for (const char16_t* empty : {u"", static_cast<const char16_t*>(nullptr)}) {
    Bytes buffer(16, 0xAA);
    ASSERT_EQ(ZelSessTokenizeSelection(sess_, &t_, 1, 0, buffer.data(), empty, 16), 0);
    EXPECT_EQ(TokenLength(buffer), 0);
    // Only the zero length is written; byte 4 keeps its 0xAA.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[4], 0xAA);
    ASSERT_GE(ZelTableFirst(t_), 0);
    // The empty selection holds on the first record.
    EXPECT_EQ(Check(buffer), 0);
  }
  Bytes small(3, 0xAA);
  // Even the empty selection needs the four bytes of its length field.
  EXPECT_EQ(ZelSessTokenizeSelection(sess_, &t_, 1, 0, small.data(), u"", 3), kBufferTooSmall);
}

TEST_F(ProceduralCalls, TokenBufferFramingIsCheckedBeforeTheCode) {
  int16_t result = 0;
  const Bytes real = Selection(u"Qty > 5", result);
  const int32_t length = TokenLength(real);
  struct Case {
    const char* What;
    int32_t Length;
    int32_t Size;
  } cases[] = {
      {"negative length", -1, 1024},          {"length past the size", length, length + 3},
      {"size below the length field", 0, 3},  {"huge length", 0x7FFFFFFF, 1024},
  };
  char out[16];
  for (const Case& c : cases) {
    // Each case copies a real selection and overwrites only its length field, so only the framing
    // is wrong; the case "length past the size" passes a size one byte short of length + 4.
    Bytes buffer = real;
    std::memcpy(buffer.data(), &c.Length, sizeof c.Length);
    // Both calls must reject the framing with kBufferTooSmall before looking at any token.
    EXPECT_EQ(ZelCheckCondition(sess_, 0, &t_, 1, buffer.data(), c.Size), kBufferTooSmall) << c.What;
    EXPECT_EQ(ZelEvaluateExpression(sess_, 0, &t_, 1, zel::ctInteger, buffer.data(), c.Size, out, 16),
              kBufferTooSmall)
        << c.What;
  }
  // A null token buffer is rejected the same way.
  EXPECT_EQ(ZelCheckCondition(sess_, 0, &t_, 1, nullptr, 1024), kBufferTooSmall);
}

// ---- expressions ------------------------------------------------------------------------------------

TEST_F(ProceduralCalls, ExpressionsAreEvaluatedIntoBuffersOfEachType) {
  // Evaluation reads the current record, so the cursor is put on the first one.
  ASSERT_GE(ZelTableFirst(t_), 0);
  // The first record: Name "n1", Qty 7.
  struct Case {
    const char16_t* Source;
    int16_t ResultType;
    int16_t Answer;
    // Receives the output buffer and the smallest size the call accepted.
    std::function<void(const Bytes&, int32_t)> Verify;
  } cases[] = {
      {u"Qty + 1", zel::ctInteger, zel::ctBigInt,
       [](const Bytes& B, int32_t N) {
         int64_t v = 0;
         ASSERT_GE(N, 8);
         // The value sits in the last eight bytes; Qty 7 plus 1 gives 8, answered as ctBigInt
         // although ctInteger was requested.
         std::memcpy(&v, B.data() + (N - 8), 8);
         EXPECT_EQ(v, 8);
       }},
      {u"Qty * 0.5", zel::ctFloat, zel::ctFloat,
       [](const Bytes& B, int32_t N) {
         double v = 0;
         ASSERT_GE(N, 8);
         std::memcpy(&v, B.data() + (N - 8), 8);
         // Qty 7 times 0.5 gives 3.5, exactly representable as a double.
         EXPECT_EQ(v, 3.5);
       }},
      {u"'<' + Name + '>'", zel::ctWideString, zel::ctWideString,
       [](const Bytes& B, int32_t N) {
         // Indicator, a two-byte length prefix, the characters.
         ASSERT_EQ(N, 1 + 2 + 4 * 2);
         // The little-endian length counts characters: "<n1>" is 4, so N = 1 + 2 + 8 = 11.
         EXPECT_EQ(B[1] | (B[2] << 8), 4);
         std::u16string text(4, 0);
         std::memcpy(text.data(), B.data() + 3, 8);
         EXPECT_EQ(text, u"<n1>");
       }},
      {u"true", zel::ctBoolean, zel::ctBoolean, [](const Bytes& B, int32_t N) {
         ASSERT_GE(N, 1);
         // True shows as a nonzero last byte.
         EXPECT_NE(B[size_t(N) - 1], 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Source));
    int16_t type = 0;
    const Bytes tokens = Tokenize(c.Source, type);
    ASSERT_GE(type, 0) << LastError(sess_);
    // The smallest buffer the value fits.
    int32_t needed = 0;
    Bytes out(64, 0);
    // Grows the size from 0 until the call stops answering kBufferTooSmall, so needed ends as the
    // exact size of the value.
    for (needed = 0; needed <= 64; ++needed) {
      std::fill(out.begin(), out.end(), 0xCC);
      const int16_t answer = ZelEvaluateExpression(sess_, 0, &t_, 1, c.ResultType, tokens.data(),
                                                   int32_t(tokens.size()), out.data(), needed);
      if (answer != kBufferTooSmall) {
        EXPECT_EQ(answer, c.Answer) << LastError(sess_);
        break;
      }
      // Too small: nothing written.
      EXPECT_EQ(out, Bytes(64, 0xCC)) << needed;
    }
    ASSERT_LE(needed, 64);
    EXPECT_GT(needed, 0);
    // The byte just past the accepted size is untouched.
    EXPECT_EQ(out[size_t(needed)], 0xCC);
    c.Verify(out, needed);
  }
  int16_t type = 0;
  const Bytes tokens = Tokenize(u"Qty", type);
  char out[16];
  // An integer expression cannot be delivered as ctLink.
  EXPECT_EQ(ZelEvaluateExpression(sess_, 0, &t_, 1, zel::ctLink, tokens.data(), int32_t(tokens.size()), out, 16),
            kInvalidExpression);
}

// ---- procedures ---------------------------------------------------------------------------------------

TEST_F(ProceduralCalls, ProceduresOfTheSessionsProgramRun) {
  // Main leaves the global r at 6 * 7 = 42; WithArg takes a parameter so the run can be refused.
  TVrcUnitList units{{u"M.vrc", u"", u"",
                      u"vardef r: integer;\nprocedure Main\nr := 6;\nr := r * 7;\nendproc\n"
                      u"procedure WithArg(n: integer)\nr := n;\nendproc\n"}};
  TZelLocalSession& session = Local(sess_);
  // Compiles the units into the session's program, where ZelRunProcedure looks up unit and
  // procedure.
  session.CompileProgram(units, String(), String());
  // Reads the global r of unit M straight from the compiled program after a run.
  auto r = [&] {
    TVrcModule* module = session.Program()->GetModule(session.Program()->FindUnit(u"M"));
    TVrcVariable& v = *module->GetVariable(module->FindGlobalVariable(u"r"));
    return v.DataType()->GetInteger(*v.DataValuePtr());
  };
  struct Case {
    const char* What;
    const char16_t* Units;
    const char16_t* Procedure;
    int16_t Mode;
    int16_t Result;
    int16_t LastCode;
  } cases[] = {
      {"run to its end", u"M", u"Main", 0, 0, 0},
      {"debug run", u"M", u"Main", 1, 0, 0},
      {"other modes run", u"M", u"Main", 7, 0, 0},
      {"trace into stops at the first line", u"M", u"Main", 2, 1, 0},
      {"parameters cannot be given", u"M", u"WithArg", 0, kProgramError, -177},
      {"unknown procedure", u"M", u"Nothing", 0, kProgramError, -123},
      {"unknown unit", u"X", u"Main", 0, kProgramError, -123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Clearing first makes the code read after the run belong to this run alone.
    Local(sess_).Services()->ClearLastError();
    EXPECT_EQ(ZelRunProcedure(sess_, 0, &t_, 1, c.Units, c.Procedure, c.Mode), c.Result) << LastError(sess_);
    int16_t code = 0;
    char16_t message[128];
    ZelSessGetLastError(sess_, code, message, 127);
    EXPECT_EQ(code, c.LastCode) << A(message);
    // r is checked only for runs that answered 0.
    if (c.Result == 0) EXPECT_EQ(r(), 42);
  }
  // An empty handle list runs nothing.
  EXPECT_EQ(ZelRunProcedure(sess_, 0, &t_, 0, u"M", u"Main", 0), kInvalidTableHandle);
  EXPECT_EQ(ZelRunProcedure(sess_, 0, nullptr, 1, u"M", u"Main", 0), kInvalidTableHandle);
}

// ---- host access -------------------------------------------------------------------------------------

// A procedure creating a file reaches the host only when the application
// turned host access on for the session and the file lies in a permitted
// directory; otherwise it fails with 34 and nothing appears.
TEST_F(ProceduralCalls, HostAccessIsTheSessionsSetting) {
  os::ScopedTempDir host;
  // Two sibling directories; only "in" is ever permitted.
  const std::string inside = host.Path() + "/in", outside = host.Path() + "/out";
  ASSERT_EQ(mkdir(inside.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  TZelLocalSession& session = Local(sess_);
  // Both the session and its database context start with host access off.
  EXPECT_FALSE(session.HostAccessAllowed());
  EXPECT_FALSE(session.DbContext()->AllowHostIO());
  const struct {
    const char* What;
    bool Allow;
    std::vector<std::string> Permitted;
    std::string File;
    bool Created;
  } cases[] = {
      {"off by default", false, {}, inside + "/a.txt", false},
      {"off with the directory listed", false, {inside}, inside + "/b.txt", false},
      {"on and inside", true, {inside}, inside + "/c.txt", true},
      {"on, outside", true, {inside}, outside + "/d.txt", false},
      {"on, climbing out", true, {inside}, inside + "/../out/e.txt", false},
      {"on, nothing permitted", true, {}, inside + "/f.txt", false},
      {"off again", false, {inside}, inside + "/g.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<String> permitted;
    for (const std::string& d : c.Permitted) permitted.push_back(U(d));
    // Each case replaces the previous setting, and the context's AllowHostIO follows the flag at
    // once.
    session.SetHostAccess(c.Allow, permitted);
    EXPECT_EQ(session.DbContext()->AllowHostIO(), c.Allow);
    // The program is rebuilt for every case with the target path embedded in its string literal.
    TVrcUnitList units{{u"H.vrc", u"", u"",
                        u"vardef f: File;\nprocedure Main\nf := CreateFile('" + U(c.File) +
                            u"', FileType.Ansi);\nf.WriteLine('x');\nf.Close;\nendproc\n"}};
    session.CompileProgram(units, String(), String());
    session.Services()->ClearLastError();
    const int16_t result = ZelRunProcedure(sess_, 0, &t_, 1, u"H", u"Main", 0);
    int16_t code = 0;
    char16_t message[256];
    ZelSessGetLastError(sess_, code, message, 255);
    if (c.Created) {
      EXPECT_EQ(result, 0) << A(message);
      EXPECT_EQ(code, 0) << A(message);
    } else {
      EXPECT_EQ(result, kProgramError);
      // Every refused case must fail the run with last-error code -34.
      EXPECT_EQ(code, -34) << A(message);
    }
    // The file exists exactly when the case expects creation.
    EXPECT_EQ(access(c.File.c_str(), F_OK) == 0, c.Created);
  }
}

// The setting given before the database opens reaches the context made at
// open, and again when the database is reopened.
TEST_F(ProceduralCalls, HostAccessReachesContextsMadeLater) {
  os::ScopedTempDir host;
  const int16_t sess = NewSession();
  TZelLocalSession& session = Local(sess);
  // No context exists until the database opens.
  EXPECT_EQ(session.DbContext(), nullptr);
  // The setting is stored on the session before any context exists.
  session.SetHostAccess(true, {U(host.Path())});
  ASSERT_EQ(ZelSessOpenDb(sess, U(dir_.Path()).c_str(), u"user", u"", 1024, 0), 0) << LastError(sess);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "opened" : "reopened");
    ASSERT_NE(session.DbContext(), nullptr);
    EXPECT_TRUE(session.DbContext()->AllowHostIO());
    ASSERT_EQ(session.DbContext()->PermittedDirectories().size(), 1u);
    EXPECT_EQ(session.DbContext()->PermittedDirectories()[0], U(host.Path()));
    const int16_t rltn = ZelSessOpenTable(sess, u"Goods", u"", 15, 0, 0);
    ASSERT_GT(rltn, 0) << LastError(sess);
    int16_t t = ZelTableCreate(rltn, u"goods");
    ASSERT_GT(t, 0);
    const std::string file = host.Path() + "/r" + std::to_string(round) + ".txt";
    TVrcUnitList units{{u"H.vrc", u"", u"",
                        u"vardef f: File;\nprocedure Main\nf := CreateFile('" + U(file) +
                            u"', FileType.Ansi);\nf.Close;\nendproc\n"}};
    session.CompileProgram(units, String(), String());
    EXPECT_EQ(ZelRunProcedure(sess, 0, &t, 1, u"H", u"Main", 0), 0) << LastError(sess);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    // Closing drops the context; the reopen at the end of the round makes the context the next
    // round checks, and after the last round the database stays open.
    ASSERT_EQ(ZelSessCloseDb(sess), 0);
    EXPECT_EQ(session.DbContext(), nullptr);
    ASSERT_EQ(ZelSessOpenDb(sess, U(dir_.Path()).c_str(), u"user", u"", 1024, 0), 0) << LastError(sess);
  }
}

// ---- fuzz ----------------------------------------------------------------------------------------------

// Mutated token buffers (lengths, truncation, flipped bits of real token
// strings) always get an answer. ZEL_TOKEN_FUZZ_RUNS=1000000 runs the long
// form.
TEST_F(ProceduralCalls, MutatedTokenBuffersAlwaysGetAnAnswer) {
  const char* env = std::getenv("ZEL_TOKEN_FUZZ_RUNS");
  // 3000 runs unless the environment variable sets another count.
  const long runs = env ? std::atol(env) : 3000;
  std::vector<Bytes> seeds;
  for (const char16_t* source : {u"Qty + 1", u"'<' + Name + '>'", u"Qty * 1.5 - 2"}) {
    int16_t type = 0;
    Bytes b = Tokenize(source, type);
    ASSERT_GE(type, 0);
    // Seeds are trimmed to length + 4 bytes so the mutations land on real token bytes.
    b.resize(size_t(TokenLength(b)) + 4);
    seeds.push_back(b);
  }
  for (const char16_t* source : {u"Qty > 5 and Name <> 'n3'", u"not (Qty = 4) or Qty < 2"}) {
    int16_t result = 0;
    Bytes b = Selection(source, result);
    ASSERT_EQ(result, 0);
    b.resize(size_t(TokenLength(b)) + 4);
    seeds.push_back(b);
  }
  ASSERT_GE(ZelTableFirst(t_), 0);
  // A fixed seed makes every run repeat the same mutations.
  std::mt19937 random(20261213);
  std::set<int16_t> answers;
  for (long i = 0; i < runs; ++i) {
    Bytes b = seeds[random() % seeds.size()];
    // One case in four overwrites the length, one truncates, and the remaining two flip bits.
    switch (random() % 4) {
      case 0: {  // a length of any kind
        // The choices include size, which is four too many, size - 4, which is correct, and a
        // random value.
        const int32_t lengths[] = {-1, 0, 1, int32_t(b.size()), int32_t(b.size()) - 4, int32_t(random())};
        std::memcpy(b.data(), &lengths[random() % 6], 4);
        break;
      }
      case 1:  // cut short, the length kept
        // random() % (size - 3) lies in 0..size - 4, so the new size ranges from 4 up to the full
        // size.
        b.resize(4 + random() % (b.size() - 3));
        break;
      default:  // flipped bits in the code
        // One to four bits are flipped, only after the length field.
        for (int n = 1 + int(random() % 4); n > 0; --n) b[4 + random() % (b.size() - 4)] ^= uint8_t(1u << (random() % 8));
        break;
    }
    char out[64];
    const int16_t e = ZelEvaluateExpression(sess_, 0, &t_, 1, zel::ctWideString, b.data(), int32_t(b.size()), out,
                                            int32_t(sizeof out));
    const int16_t c = Check(b);
    // Evaluation answers a non-negative type code or one of two errors, and Check answers 0, 1 or
    // the same two errors; anything else fails at once.
    ASSERT_TRUE(e >= 0 || e == kInvalidExpression || e == kBufferTooSmall) << e;
    ASSERT_TRUE(c == 0 || c == 1 || c == kInvalidExpression || c == kBufferTooSmall) << c;
    answers.insert(e);
    answers.insert(c);
  }
  // More than two distinct answers shows the mutations reach different outcomes.
  EXPECT_GT(answers.size(), 2u);
  // The session still works.
  int16_t result = 0;
  // Every record has Qty above -1, so a fresh selection still holds on the current record after
  // all the mutations.
  EXPECT_EQ(Check(Selection(u"Qty > -1", result)), 0);
}

// ---- the print adapter ----------------------------------------------------------------------------------

void Callback1() {}
// Two distinct functions so each stored slot shows which one it received.
void Callback2() {}

TEST_F(ProceduralCalls, ThePrintAdapterKeepsItsCallbacks) {
  TPrintAdapter* adapter = PrintAdapter();
  ASSERT_NE(adapter, nullptr);
  // The four control slots are begin printing, begin page, end page and end printing, in that
  // order; SetPrintProcs fills the eight drawing slots in the order listed in stored.
  adapter->SetPrintCtlProcs(Callback1, Callback2, Callback1, Callback2);
  adapter->SetPrintProcs(Callback2, Callback1, Callback2, Callback1, Callback2, Callback1, Callback2, Callback1);
  const TPrintCallback expected[] = {Callback1, Callback2, Callback2, Callback1, Callback2, Callback1,
                                     Callback1, Callback2, Callback1, Callback2, Callback1, Callback2};
  const TPrintCallback stored[] = {adapter->FBeginPrintingProc, adapter->FBeginPageProc,  adapter->FEndPageProc,
                                   adapter->FEndPrintingProc,   adapter->FGetResolutionProc,
                                   adapter->FGetPageSizeProc,   adapter->FPrintXYProc,    adapter->FGetCharSizeProc,
                                   adapter->FGetTextSizeProc,   adapter->FMoveToProc,     adapter->FLineToProc,
                                   adapter->FDrawPictureProc};
  // All twelve slots are compared one by one.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(stored[i], expected[i]) << i;
}

}  // namespace
