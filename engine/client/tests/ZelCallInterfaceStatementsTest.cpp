// The statement calls on a real database: statements through their
// handles, their errors, the statement list's slots and threads.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_STMT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_STMT_TEST_ASAN 1
#endif
#endif
#ifdef ZEL_STMT_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/language/sql/ZelStatementTextCache.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace clienttest;
using namespace zelclient;

class StatementCalls : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    sess_ = OpenSession(U(dir_.Path()));
  }

  // A statement with the text set; 0 on failure.
  int16_t Statement(const String& Text) {
    const int16_t s = ZelSessCreateStatement(sess_);
    EXPECT_GT(s, 0);
    EXPECT_EQ(ZelStmtSetSqlText(s, Text.c_str()), 0) << A(Text) << ": " << LastError(sess_);
    return s;
  }
  // Sets, prepares and runs a text; its result.
  int32_t Run(const String& Text) {
    const int16_t s = Statement(Text);
    EXPECT_EQ(ZelStmtPrepare(s, 2), 0) << A(Text) << ": " << LastError(sess_);
    const int32_t n = ZelStmtExecute(s);
    EXPECT_EQ(ZelStmtDelete(s), 0);
    return n;
  }
  // Setting a text that does not parse: the answer, then the row and column
  // the statement reports.
  std::array<int32_t, 3> SyntaxError(const String& Text) {
    const int16_t s = ZelSessCreateStatement(sess_);
    std::array<int32_t, 3> answer{ZelStmtSetSqlText(s, Text.c_str()), 0, 0};
    EXPECT_EQ(ZelStmtGetErrorPos(s, answer[1], answer[2]), 0);
    EXPECT_EQ(ZelStmtDelete(s), 0);
    return answer;
  }
  int16_t SetParam(int16_t S, const char16_t* Name, const std::string& Value) {
    const String text = U(Value);
    return ZelStmtSetParam(S, Name, text.c_str(), int32_t(text.size()));
  }
  // The rows of a cursor as the table calls walk it, columns joined by "|".
  static std::vector<std::string> Walk(int16_t T) {
    std::vector<std::string> rows;
    auto& cursor = static_cast<TZelCursor&>(*Cursors()->Get(T));
    const int16_t columns = ZelTableGetNumFields(T);
    for (int32_t r = ZelTableFirst(T); r >= 0; r = ZelTableMoveBy(T, 1)) {
      std::string row;
      for (int16_t c = 1; c <= columns; ++c) {
        String text;
        cursor.Accessor().GetAsString(c, text);
        row += (c > 1 ? "|" : "") + A(text);
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Prepares (as a cursor of CursorType) and runs a statement: its rows in
  // result order, or the failing call's code and the last error.
  std::vector<std::string> Answer(int16_t Q, int16_t CursorType = 0) {
    std::vector<std::string> rows;
    if (const int16_t r = ZelStmtPrepare(Q, CursorType); r < 0) {
      rows.push_back("prepare " + std::to_string(r) + " " + LastError(sess_));
    } else if (const int32_t n = ZelStmtExecute(Q); n < 0) {
      rows.push_back("execute " + std::to_string(n) + " " + LastError(sess_));
    } else if (const int16_t t = ZelStmtCreateResultTableHdl(Q); t > 0) {
      rows = Walk(t);
      EXPECT_EQ(ZelTableDelete(t), 0);
    }
    return rows;
  }
  // The rows a SELECT gives, walked through its result cursor, sorted.
  std::vector<std::string> SortedRows(const String& Text) {
    const int16_t q = Statement(Text);
    EXPECT_EQ(ZelStmtPrepare(q, 0), 0) << LastError(sess_);
    EXPECT_GE(ZelStmtExecute(q), 0) << LastError(sess_);
    const int16_t t = ZelStmtCreateResultTableHdl(q);
    std::vector<std::string> rows;
    if (t > 0) rows = Walk(t);
    std::sort(rows.begin(), rows.end());
    EXPECT_GT(t, 0);
    if (t > 0) EXPECT_EQ(ZelTableDelete(t), 0);
    EXPECT_EQ(ZelStmtDelete(q), 0);
    return rows;
  }
  // Goods(Id, Name, Qty) with N rows, Id i, Name "n<i>", Qty i * 10 % 7.
  void FillGoods(int N) {
    ASSERT_EQ(Run(u"CREATE TABLE Goods (Id INTEGER, Name VARWCHAR(20), Qty INTEGER)"), 0) << LastError(sess_);
    const int16_t s = Statement(u"INSERT INTO Goods (Id, Name, Qty) VALUES (:Id, :Name, :Qty)");
    ASSERT_EQ(ZelStmtAddParam(s, u"Id", zel::ctInteger, 0), 0);
    ASSERT_EQ(ZelStmtAddParam(s, u"Name", zel::ctWideString, 20), 0);
    ASSERT_EQ(ZelStmtAddParam(s, u"Qty", zel::ctInteger, 0), 0);
    ASSERT_EQ(ZelStmtPrepare(s, 2), 0) << LastError(sess_);
    for (int i = 1; i <= N; ++i) {
      ASSERT_EQ(SetParam(s, u"Id", std::to_string(i)), 0);
      ASSERT_EQ(SetParam(s, u"Name", "n" + std::to_string(i)), 0);
      ASSERT_EQ(SetParam(s, u"Qty", std::to_string(i * 10 % 7)), 0);
      ASSERT_EQ(ZelStmtExecute(s), 1) << i << ": " << LastError(sess_);
    }
    EXPECT_EQ(ZelStmtDelete(s), 0);
  }

  int16_t sess_ = 0;
};

// ---- statements through handles ------------------------------------------------------------

// A call starts with no last error: after a failing call, a call of any kind
// that succeeds (or fails with no engine reason of its own) leaves none, so
// a caller never reads an earlier call's reason as this one's. Reading the
// last error is no such call: it reads what the failure left, as often as
// asked.
TEST_F(StatementCalls, EveryCallStartsWithoutTheLastErrorOfTheOneBefore) {
  ASSERT_EQ(Run(u"CREATE TABLE Goods (Id INTEGER, Name VARWCHAR(20), Qty INTEGER)"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO Goods (Id, Name, Qty) VALUES (1, 'a', 2)"), 1) << LastError(sess_);
  const int16_t select = Statement(u"SELECT * FROM Goods");
  ASSERT_EQ(ZelStmtPrepare(select, 0), 0) << LastError(sess_);
  ASSERT_NO_FATAL_FAILURE(CreateTable(sess_, u"Shelf"));
  const int16_t rltn = ZelSessFindRltnHdl(sess_, u"Goods");
  ASSERT_GT(rltn, 0) << LastError(sess_);
  const int16_t cursor = ZelTableCreate(rltn, u"Walk");
  ASSERT_GT(cursor, 0) << LastError(sess_);
  std::vector<uint8_t> record(size_t(std::max<int32_t>(ZelTableGetRecordSize(cursor), 1)));
  const struct {
    const char* Name;
    std::function<int32_t()> Call;
    bool Succeeds;
  } calls[] = {
      {"statement execute", [&] { return ZelStmtExecute(select); }, true},
      {"cursor fetch", [&] { return ZelTableFirst(cursor); }, true},
      {"record read", [&] { return int32_t(ZelTableGetRecord(cursor, record.data(), int32_t(record.size()))); },
       true},
      {"table open", [&] { return int32_t(ZelSessOpenTable(sess_, u"Shelf", u"", 15, 0, 0)); }, true},
      {"cursor made", [&] {
         const int16_t t = ZelTableCreate(rltn, u"Another");
         if (t > 0) ZelTableDelete(t);
         return int32_t(t);
       }, true},
      {"move past the end", [&] { return ZelTableMoveBy(cursor, 5); }, false},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.Name);
    ASSERT_LT(ZelSessOpenTable(sess_, u"Missing", u"", 15, 0, 0), 0);
    const std::string reason = LastError(sess_);
    EXPECT_NE(reason, "0: ");
    char16_t line[64] = {};
    ZelSessGetLastErrorPos(sess_, line, 63);
    EXPECT_EQ(LastError(sess_), reason) << "read again";
    const int32_t result = c.Call();
    EXPECT_EQ(result >= 0, c.Succeeds) << result;
    EXPECT_EQ(LastError(sess_), "0: ");
  }
  EXPECT_EQ(ZelTableDelete(cursor), 0);
  EXPECT_EQ(ZelStmtDelete(select), 0);
}

// A table that gains a memo, a default and a calculated column by ALTER
// TABLE, after records were written through a cursor while it had none:
// a cursor made then keeps a memo chain out of a record image it is given,
// and an append fills the default and computes the formula (the records
// copied over by the restructure got theirs the same way).
TEST_F(StatementCalls, ATableAlteredToHaveMemoAndCalculatedColumnsKeepsTheirRules) {
  ASSERT_EQ(Run(u"CREATE TABLE P (A INTEGER, B INTEGER)"), 0) << LastError(sess_);
  // Appends A through a record image written back whole; a chain given
  // goes into the image's memo column N.
  const auto append = [&](int16_t T, const char16_t* A, int32_t Chain) {
    auto& cursor = static_cast<TZelCursor&>(*Cursors()->Get(T));
    std::vector<uint8_t> record(size_t(ZelTableGetRecordSize(T)));
    ASSERT_EQ(ZelTableAppend(T), 0) << LastError(sess_);
    ASSERT_GE(cursor.Accessor().SetAsStringW(1, A, false), 0);
    ASSERT_EQ(ZelTableGetRecord(T, record.data(), int32_t(record.size())), 0);
    if (Chain != 0) cursor.GetRelation()->SetBlockIdx(record.data(), 3, Chain);
    ASSERT_EQ(ZelTableSetRecord(T, record.data(), int32_t(record.size())), 0);
    ASSERT_EQ(ZelTableAppendConfirm(T), 0) << LastError(sess_);
  };
  int16_t t = ZelTableCreate(ZelSessFindRltnHdl(sess_, u"P"), u"before");
  ASSERT_GT(t, 0) << LastError(sess_);
  append(t, u"1", 0);
  ASSERT_EQ(ZelTableDelete(t), 0);

  ASSERT_EQ(Run(u"ALTER TABLE P ADD N LONGVARCHAR, ADD D INTEGER DEFAULT 7, ADD T INTEGER SET A * 2"), 0)
      << LastError(sess_);
  t = ZelTableCreate(ZelSessFindRltnHdl(sess_, u"P"), u"after");
  ASSERT_GT(t, 0) << LastError(sess_);
  ASSERT_EQ(ZelTableAppend(t), 0);
  ASSERT_GE(static_cast<TZelCursor&>(*Cursors()->Get(t)).Accessor().SetAsStringW(1, u"2", false), 0);
  ASSERT_EQ(ZelTableSetBlob(t, 3, "first", 5), 0) << LastError(sess_);
  ASSERT_EQ(ZelTableAppendConfirm(t), 0) << LastError(sess_);
  std::vector<uint8_t> record(size_t(ZelTableGetRecordSize(t)));
  ASSERT_EQ(ZelTableGetRecord(t, record.data(), int32_t(record.size())), 0);
  int32_t chain = 0;
  static_cast<TZelCursor&>(*Cursors()->Get(t)).GetRelation()->GetBlockIdx(record.data(), 3, chain);
  ASSERT_GT(chain, 0);
  append(t, u"3", chain);
  int16_t type = 0;
  EXPECT_EQ(ZelTableInitGetBlob(t, 3, 0, type), 0) << "the third record took the second one's chain";
  EXPECT_EQ(Walk(t), (std::vector<std::string>{"1|||7|2", "2||first|7|4", "3|||7|6"}));
  EXPECT_EQ(ZelTableDelete(t), 0);
}

TEST_F(StatementCalls, InsertSelectUpdateAndDeleteThroughHandles) {
  constexpr int kRows = 40;
  FillGoods(kRows);
  if (HasFatalFailure()) return;

  const int16_t select = Statement(u"SELECT Id, Name FROM Goods WHERE Qty >= :Min ORDER BY Name DESC");
  ASSERT_EQ(ZelStmtAddParam(select, u"Min", zel::ctInteger, 0), 0);
  ASSERT_EQ(ZelStmtPrepare(select, 0), 0) << LastError(sess_);
  for (int min : {0, 3, 6, 7}) {
    SCOPED_TRACE(min);
    ASSERT_EQ(SetParam(select, u"Min", std::to_string(min)), 0);
    ASSERT_GE(ZelStmtExecute(select), 0) << LastError(sess_);
    // The rows computed from the table, in the result's order.
    std::vector<std::string> expected;
    for (int i = 1; i <= kRows; ++i)
      if (i * 10 % 7 >= min) expected.push_back(std::to_string(i) + "|n" + std::to_string(i));
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find('|')) > b.substr(b.find('|'));
    });
    const int16_t t = ZelStmtCreateResultTableHdl(select);
    ASSERT_GT(t, 0) << LastError(sess_);
    EXPECT_EQ(Walk(t), expected);
    EXPECT_EQ(ZelTableDelete(t), 0);
  }

  // Rows 1..40 have Qty in 3, 6, 2, 5, 1, 4, 0 repeating.
  const int16_t update = Statement(u"UPDATE Goods SET Qty = Qty + 100 WHERE Qty < :Below");
  ASSERT_EQ(ZelStmtAddParam(update, u"Below", zel::ctInteger, 0), 0);
  ASSERT_EQ(SetParam(update, u"Below", "2"), 0);
  ASSERT_EQ(ZelStmtPrepare(update, 2), 0) << LastError(sess_);
  int expectedUpdated = 0;
  for (int i = 1; i <= kRows; ++i) expectedUpdated += i * 10 % 7 < 2 ? 1 : 0;
  EXPECT_EQ(ZelStmtExecute(update), expectedUpdated) << LastError(sess_);
  // The updated rows are above the bound now.
  EXPECT_EQ(ZelStmtExecute(update), 0) << LastError(sess_);
  EXPECT_EQ(Run(u"DELETE FROM Goods WHERE Qty >= 100"), expectedUpdated) << LastError(sess_);
  EXPECT_EQ(Run(u"DELETE FROM Goods"), kRows - expectedUpdated) << LastError(sess_);
}

TEST_F(StatementCalls, ParameterValuesAreBoundedByTheirSize) {
  ASSERT_EQ(Run(u"CREATE TABLE T (Name VARWCHAR(20))"), 0) << LastError(sess_);
  const int16_t s = Statement(u"INSERT INTO T (Name) VALUES (:N)");
  ASSERT_EQ(ZelStmtAddParam(s, u"N", zel::ctWideString, 20), 0);
  ASSERT_EQ(ZelStmtPrepare(s, 2), 0);
  // No terminating zero: only the given size is read.
  const char16_t unterminated[] = {u'a', u'b', u'c', u'd'};
  const char16_t withZero[] = {u'x', u'y', 0, u'z', u'w'};
  struct Case {
    const void* Value;
    int32_t Size;
  } cases[] = {{unterminated, 2}, {withZero, 5}, {u"", 0}, {nullptr, -1}};
  for (const Case& c : cases) {
    ASSERT_EQ(ZelStmtSetParam(s, u"N", c.Value, c.Size), 0) << LastError(sess_);
    ASSERT_EQ(ZelStmtExecute(s), 1) << LastError(sess_);
  }
  const int16_t select = Statement(u"SELECT Name FROM T");
  ASSERT_EQ(ZelStmtPrepare(select, 0), 0);
  ASSERT_GE(ZelStmtExecute(select), 0);
  const int16_t t = ZelStmtCreateResultTableHdl(select);
  ASSERT_GT(t, 0);
  std::vector<std::string> rows = Walk(t);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"", "", "ab", "xy"}));
}

// A prepared INSERT run again and again writes each run's values: texts
// longer and shorter than the one before, empty and null, a value refused
// (the one set before stays), in a column order of its own, and again after
// preparing anew.
TEST_F(StatementCalls, APreparedInsertWritesEachRunsValues) {
  ASSERT_EQ(Run(u"CREATE TABLE T (N INTEGER, W VARWCHAR(12), F FLOAT)"), 0) << LastError(sess_);
  const int16_t s = Statement(u"INSERT INTO T (F, W, N) VALUES (:F, :W, :N)");
  ASSERT_EQ(ZelStmtAddParam(s, u"N", zel::ctInteger, 0), 0);
  ASSERT_EQ(ZelStmtAddParam(s, u"W", zel::ctWideString, 12), 0);
  ASSERT_EQ(ZelStmtAddParam(s, u"F", zel::ctFloat, 0), 0);
  ASSERT_EQ(ZelStmtPrepare(s, 2), 0) << LastError(sess_);
  struct Case {
    const char* N;  // nullptr: set to null
    const char* W;
    const char* F;
    bool PrepareFirst;
    const char* Stored;  // N|W|F as the table gives it back
  } cases[] = {
      {"1", "a rather long", "0.5", false, "1|a rather lon|0.5"},
      {"2", "b", "1.25", false, "2|b|1.25"},
      {"3", "", "-2", false, "3||-2"},
      {"4", nullptr, "7", false, "4||7"},
      {"5", "long again ok", "8", true, "5|long again o|8"},
      {"6", "x", nullptr, false, "6|x|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.N);
    if (c.PrepareFirst) ASSERT_EQ(ZelStmtPrepare(s, 2), 0) << LastError(sess_);
    for (const auto& [name, value] : {std::pair{u"N", c.N}, std::pair{u"W", c.W}, std::pair{u"F", c.F}}) {
      if (value)
        ASSERT_EQ(SetParam(s, name, value), 0) << LastError(sess_);
      else
        ASSERT_EQ(ZelStmtSetParam(s, name, nullptr, -1), 0) << LastError(sess_);
    }
    ASSERT_EQ(ZelStmtExecute(s), 1) << LastError(sess_);
  }
  // Refused texts leave the values set before: the last row again, N 7.
  EXPECT_LT(SetParam(s, u"F", "no number"), 0);
  EXPECT_LT(SetParam(s, u"N", "seven"), 0);
  ASSERT_EQ(SetParam(s, u"N", "7"), 0) << LastError(sess_);
  ASSERT_EQ(ZelStmtExecute(s), 1) << LastError(sess_);
  EXPECT_EQ(ZelStmtDelete(s), 0);

  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.Stored);
  expected.push_back("7|x|");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedRows(u"SELECT N, W, F FROM T"), expected);
}

// Preparing types a parameter after its column; a value set before keeps.
TEST_F(StatementCalls, ParameterValuesSetBeforePrepareAreKept) {
  ASSERT_EQ(Run(u"CREATE TABLE T (N INTEGER, F FLOAT, W VARWCHAR(10))"), 0) << LastError(sess_);
  struct Case {
    const char16_t* Column;
    int16_t Type;
    const char* Value;
    const char* Stored;
  } cases[] = {
      {u"W", 0, "hello", "hello"}, {u"W", 0, "12", "12"},        {u"N", 0, "34", "34"},
      {u"F", zel::ctInteger, "5", "5"}, {u"W", zel::ctInteger, "6", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Column) + " " + c.Value);
    Run(u"DELETE FROM T");
    const int16_t s = Statement(String(u"INSERT INTO T (") + c.Column + u") VALUES (:P)");
    ASSERT_EQ(ZelStmtAddParam(s, u"P", c.Type, 0), 0);
    ASSERT_EQ(SetParam(s, u"P", c.Value), 0) << LastError(sess_);
    ASSERT_EQ(ZelStmtPrepare(s, 2), 0) << LastError(sess_);
    EXPECT_EQ(ZelStmtExecute(s), 1) << LastError(sess_);
    EXPECT_EQ(ZelStmtDelete(s), 0);
    EXPECT_EQ(SortedRows(String(u"SELECT ") + c.Column + u" FROM T"), std::vector<std::string>{c.Stored});
  }
}

// Once prepared, the statement's tree expects the type its parameter took
// then (a column's, or the type of the value it had); later values are read
// into that type, whatever the text looks like.
TEST_F(StatementCalls, ParameterValuesSetAfterPrepareTakeThePreparedType) {
  ASSERT_EQ(Run(u"CREATE TABLE T (N INTEGER, F FLOAT, W VARWCHAR(10))"), 0) << LastError(sess_);
  struct Case {
    const char16_t* Column;
    std::vector<const char*> Values;  // set one after the other, each executed
    std::vector<std::string> Stored;
  } cases[] = {
      {u"W", {"12"}, {"12"}},
      {u"W", {"hello", "12", "1.5"}, {"1.5", "12", "hello"}},
      {u"N", {"34", "7"}, {"34", "7"}},
      {u"F", {"5"}, {"5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Column));
    Run(u"DELETE FROM T");
    const int16_t s = Statement(String(u"INSERT INTO T (") + c.Column + u") VALUES (:P)");
    ASSERT_EQ(ZelStmtAddParam(s, u"P", 0, 0), 0);
    ASSERT_EQ(ZelStmtPrepare(s, 2), 0) << LastError(sess_);
    for (const char* value : c.Values) {
      ASSERT_EQ(SetParam(s, u"P", value), 0) << value << ": " << LastError(sess_);
      EXPECT_EQ(ZelStmtExecute(s), 1) << value << ": " << LastError(sess_);
    }
    EXPECT_EQ(ZelStmtDelete(s), 0);
    EXPECT_EQ(SortedRows(String(u"SELECT ") + c.Column + u" FROM T"), c.Stored);
  }

  // A condition comparing a text column with a text of digits finds it.
  ASSERT_EQ(Run(u"INSERT INTO T (W) VALUES ('12')"), 1) << LastError(sess_);
  const int16_t del = Statement(u"DELETE FROM T WHERE W = :P");
  ASSERT_EQ(ZelStmtAddParam(del, u"P", 0, 0), 0);
  ASSERT_EQ(ZelStmtPrepare(del, 2), 0) << LastError(sess_);
  ASSERT_EQ(SetParam(del, u"P", "12"), 0) << LastError(sess_);
  EXPECT_EQ(ZelStmtExecute(del), 1) << LastError(sess_);

  // A text that is no number for a number column writes nothing.
  const int16_t ins = Statement(u"INSERT INTO T (N) VALUES (:P)");
  ASSERT_EQ(ZelStmtAddParam(ins, u"P", 0, 0), 0);
  ASSERT_EQ(ZelStmtPrepare(ins, 2), 0) << LastError(sess_);
  if (SetParam(ins, u"P", "abc") == 0) EXPECT_LT(ZelStmtExecute(ins), 0);
  EXPECT_EQ(Run(u"DELETE FROM T WHERE N IS NOT NULL"), 0) << LastError(sess_);
}

TEST_F(StatementCalls, ResultCursorOnlyWhereThereIsAResult) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0) << LastError(sess_);
  // Not executed, or no query: no cursor.
  const int16_t insert = Statement(u"INSERT INTO T (A) VALUES (1)");
  EXPECT_EQ(ZelStmtCreateResultTableHdl(insert), 0);
  ASSERT_EQ(ZelStmtPrepare(insert, 2), 0);
  EXPECT_EQ(ZelStmtExecute(insert), 1);
  EXPECT_EQ(ZelStmtCreateResultTableHdl(insert), 0);
  EXPECT_EQ(ZelTableHdlKind(1), kInvalid);

  // A result cursor deleted, the statement runs again and gives another.
  const int16_t select = Statement(u"SELECT A FROM T");
  ASSERT_EQ(ZelStmtPrepare(select, 0), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_GE(ZelStmtExecute(select), 0) << LastError(sess_);
    const int16_t t = ZelStmtCreateResultTableHdl(select);
    ASSERT_GT(t, 0) << LastError(sess_);
    EXPECT_EQ(Walk(t), std::vector<std::string>{"1"});
    EXPECT_EQ(ZelTableDelete(t), 0);
  }
}

// A column is found by its name as written up to the caller's first zero:
// case and accents folded as every name compares, the whole name or nothing, and
// on a query's result by its output names (the first of equal names) or its
// "$n" numbers. A qualified, empty or missing name finds nothing.
TEST_F(StatementCalls, ColumnNumbersByNameOnTableAndResultCursors) {
  const String longest(40, u'\u00f6');  // "ö" forty times
  const int16_t create =
      Statement(u"CREATE TABLE \"\u00c1rak\" (\"N\u00e9v\" VARWCHAR(20), \"\u00c1rv\u00edzt\u00f6r\u00f6\" INTEGER, "
                u"\"\u00e1r \u00e9s d\u00edj\" INTEGER, \"" + longest + u"\" INTEGER)");
  ASSERT_EQ(ZelStmtPrepare(create, 2), 0) << LastError(sess_);
  ASSERT_EQ(ZelStmtExecute(create), 0) << LastError(sess_);
  EXPECT_EQ(ZelStmtDelete(create), 0);
  ASSERT_EQ(Run(u"INSERT INTO \"\u00c1rak\" VALUES ('a', 1, 2, 3)"), 1) << LastError(sess_);
  const String longestUpper(40, u'\u00d6');
  const String pastLongest = longest + u"\u00f6";
  const String shortOfLongest = longest.substr(1);
  const char16_t nameThenRest[] = {u'n', u'\u00c9', u'V', 0, u'x', u'y', u'z'};

  struct Case {
    const char* what;
    const char16_t* name;
    int16_t onTable;
    int16_t onResult;
  };
  // The result: "Név", "Árvíztörö" AS "Név", "ár és díj" AS Összeg.
  const Case cases[] = {
      {"as created", u"N\u00e9v", 1, 1},
      {"accented capitals", u"N\u00c9V", 1, 1},
      {"every accent in capitals", u"\u00c1RV\u00cdZT\u00d6R\u00d6", 2, 0},
      {"accents dropped, as every name compares", u"Arviztoro", 2, 0},
      {"with a space", u"\u00c1R \u00c9S D\u00cdJ", 3, 0},
      {"quotes are part of the name", u"\"N\u00e9v\"", 0, 0},
      {"renamed", u"\u00f6SSZEG", 0, 3},
      {"the longest name", longest.c_str(), 4, 0},
      {"the longest name in capitals", longestUpper.c_str(), 4, 0},
      {"one letter past the longest", pastLongest.c_str(), 0, 0},
      {"one letter short of the longest", shortOfLongest.c_str(), 0, 0},
      {"a prefix", u"N\u00e9", 0, 0},
      {"up to the first zero", nameThenRest, 1, 1},
      {"qualified", u"\u00c1rak.N\u00e9v", 0, 0},
      {"field number", u"$2", 0, 2},
      {"bare field number", u"3", 0, 3},
      {"field number past the last", u"$4", 0, 0},
      {"field number too long", u"000001", 0, 0},
      {"empty", u"", 0, 0},
      {"null", nullptr, 0, 0},
  };

  const int16_t rltn = ZelSessFindRltnHdl(sess_, u"\u00c1rak");
  ASSERT_GT(rltn, 0) << LastError(sess_);
  const int16_t table = ZelTableCreate(rltn, u"t");
  ASSERT_GT(table, 0) << LastError(sess_);
  const int16_t select = Statement(u"SELECT \"N\u00e9v\", \"\u00c1rv\u00edzt\u00f6r\u00f6\" AS \"N\u00e9v\", "
                                   u"\"\u00e1r \u00e9s d\u00edj\" AS \u00d6sszeg FROM \"\u00c1rak\"");
  ASSERT_EQ(ZelStmtPrepare(select, 0), 0) << LastError(sess_);
  ASSERT_GE(ZelStmtExecute(select), 0) << LastError(sess_);
  const int16_t result = ZelStmtCreateResultTableHdl(select);
  ASSERT_GT(result, 0) << LastError(sess_);
  ASSERT_EQ(ZelTableGetNumFields(result), 3);

  for (const Case& c : cases) {
    EXPECT_EQ(ZelTableGetFieldNo(table, c.name), c.onTable) << "table: " << c.what;
    EXPECT_EQ(ZelTableGetFieldNo(result, c.name), c.onResult) << "result: " << c.what;
  }
  EXPECT_EQ(ZelTableDelete(result), 0);
  EXPECT_EQ(ZelTableDelete(table), 0);
  EXPECT_EQ(ZelStmtDelete(select), 0);
}

// A result cursor may outlive its statement's run and the statement itself.
TEST_F(StatementCalls, AResultCursorOutlivesItsStatement) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  ASSERT_EQ(Run(u"INSERT INTO T (A) VALUES (1)"), 1);
  for (int16_t type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    const int16_t select = Statement(u"SELECT A FROM T ORDER BY A");
    ASSERT_EQ(ZelStmtPrepare(select, type), 0) << LastError(sess_);
    ASSERT_GE(ZelStmtExecute(select), 0) << LastError(sess_);
    const int16_t t = ZelStmtCreateResultTableHdl(select);
    ASSERT_GT(t, 0) << LastError(sess_);
    // Run again and then deleted while the cursor is open.
    ASSERT_GE(ZelStmtExecute(select), 0) << LastError(sess_);
    EXPECT_EQ(ZelStmtUnprepare(select), 0);
    EXPECT_EQ(ZelStmtDelete(select), 0);
    const int32_t first = ZelTableFirst(t);
    if (first >= 0) EXPECT_EQ(Walk(t), std::vector<std::string>{"1"});
    EXPECT_EQ(ZelTableDelete(t), 0);
  }
}

// A prepared SELECT whose plan reads an index, run again after the index
// went and another took its slot: each run answers as a fresh preparation,
// never from the index that now sits in the slot.
TEST_F(StatementCalls, APreparedSelectFollowsTheIndexesOfItsTable) {
  FillGoods(40);
  ASSERT_EQ(Run(u"CREATE INDEX byId ON Goods (Id)"), 0) << LastError(sess_);
  const std::vector<std::string> expected = SortedRows(u"SELECT Id, Name FROM Goods WHERE Id >= 10 AND Id < 24");
  ASSERT_EQ(expected.size(), 14u);
  const int16_t q = Statement(u"SELECT Id, Name FROM Goods WHERE Id >= :Lo AND Id < :Lo + 14");
  ASSERT_EQ(ZelStmtAddParam(q, u"Lo", zel::ctInteger, 0), 0);
  ASSERT_EQ(SetParam(q, u"Lo", "10"), 0);
  ASSERT_EQ(ZelStmtPrepare(q, 0), 0) << LastError(sess_);
  const auto rows = [&] {
    std::vector<std::string> walked;
    EXPECT_GE(ZelStmtExecute(q), 0) << LastError(sess_);
    const int16_t t = ZelStmtCreateResultTableHdl(q);
    EXPECT_GT(t, 0) << LastError(sess_);
    if (t <= 0) return walked;
    walked = Walk(t);
    EXPECT_EQ(ZelTableDelete(t), 0);
    std::sort(walked.begin(), walked.end());
    return walked;
  };
  EXPECT_EQ(rows(), expected);
  for (const char16_t* change : {u"DROP INDEX Goods.byId", u"CREATE INDEX byQty ON Goods (Qty)"}) {
    SCOPED_TRACE(A(change));
    ASSERT_EQ(Run(change), 0) << LastError(sess_);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(SortedRows(u"SELECT Id, Name FROM Goods WHERE Id >= 10 AND Id < 24"), expected);
  }
  EXPECT_EQ(ZelStmtDelete(q), 0);
}

// A result cursor left open while its statement prepares itself again for
// a changed index reads on (its rows or none) and is deleted cleanly; the
// new run gives its own cursor the rows a fresh statement gives.
TEST_F(StatementCalls, AResultCursorOpenWhileItsStatementPreparesAgain) {
  FillGoods(40);
  ASSERT_EQ(Run(u"CREATE INDEX byId ON Goods (Id)"), 0) << LastError(sess_);
  const std::vector<std::string> expected = SortedRows(u"SELECT Id, Name FROM Goods WHERE Id >= 10 AND Id < 24");
  for (int16_t type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    const int16_t q = Statement(u"SELECT Id, Name FROM Goods WHERE Id >= :Lo AND Id < :Lo + 14");
    ASSERT_EQ(ZelStmtAddParam(q, u"Lo", zel::ctInteger, 0), 0);
    ASSERT_EQ(SetParam(q, u"Lo", "10"), 0);
    ASSERT_EQ(ZelStmtPrepare(q, type), 0) << LastError(sess_);
    ASSERT_GE(ZelStmtExecute(q), 0) << LastError(sess_);
    const int16_t before = ZelStmtCreateResultTableHdl(q);
    ASSERT_GT(before, 0) << LastError(sess_);
    ASSERT_GE(ZelTableFirst(before), 0);
    ASSERT_EQ(Run(type % 2 ? u"DROP INDEX Goods.byId" : u"CREATE INDEX byQty ON Goods (Qty)"), 0) << LastError(sess_);
    ASSERT_EQ(Run(type % 2 ? u"CREATE INDEX byQty ON Goods (Qty)" : u"DROP INDEX Goods.byId"), 0) << LastError(sess_);
    ASSERT_GE(ZelStmtExecute(q), 0) << LastError(sess_);
    const int16_t after = ZelStmtCreateResultTableHdl(q);
    ASSERT_GT(after, 0) << LastError(sess_);
    std::vector<std::string> walked = Walk(after);
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, expected);
    walked = Walk(before);
    std::sort(walked.begin(), walked.end());
    if (!walked.empty()) EXPECT_EQ(walked, expected);
    EXPECT_EQ(ZelTableDelete(before), 0);
    EXPECT_GE(ZelTableFirst(after), 0);
    EXPECT_EQ(ZelStmtDelete(q), 0);
    EXPECT_EQ(ZelTableDelete(after), 0);
    ASSERT_EQ(Run(u"DROP INDEX Goods.byQty"), 0) << LastError(sess_);
    ASSERT_EQ(Run(u"CREATE INDEX byId ON Goods (Id)"), 0) << LastError(sess_);
  }
}

TEST_F(StatementCalls, PrepareKeepsTheCursorTypeForUnknownCodes) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const int16_t s = Statement(u"SELECT A FROM T");
  for (int16_t type : {0, 1, 2, 5, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ZelStmtPrepare(s, type), 0) << LastError(sess_);
    EXPECT_GE(ZelStmtExecute(s), 0) << LastError(sess_);
    EXPECT_EQ(ZelStmtUnprepare(s), 0);
  }
}

// The statements that answer through a temporary table of their own
// (grouping, DISTINCT, the set operations) on a session whose network
// parameters were never set, so that it has no private directory: the
// tables go to the temporary directory and every cursor type reads the
// rows.
TEST_F(StatementCalls, ResultTablesOfASessionWithoutAPrivateDirectory) {
  ASSERT_TRUE(Local(sess_).Services()->PrivateDir().empty());
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"CREATE TABLE U (A INTEGER, C VARWCHAR(10))"), 0) << LastError(sess_);
  for (const char16_t* row : {u"INSERT INTO T (A, B) VALUES (1, 'x')", u"INSERT INTO T (A, B) VALUES (2, 'y')",
                              u"INSERT INTO T (A, B) VALUES (2, 'z')", u"INSERT INTO U (A, C) VALUES (2, 'u')"})
    ASSERT_EQ(Run(row), 1) << LastError(sess_);
  const struct {
    const char16_t* Text;
    std::vector<std::string> Rows;  // in order when the text has ORDER BY
  } cases[] = {
      {u"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1", {"2|2"}},
      {u"SELECT DISTINCT A FROM T", {"1", "2"}},
      {u"SELECT A FROM T UNION SELECT A FROM U ORDER BY 1", {"1", "2"}},
      {u"SELECT A FROM T UNION ALL SELECT A FROM U ORDER BY 1 DESC", {"2", "2", "2", "1"}},
      {u"SELECT A FROM T EXCEPT SELECT A FROM U", {"1"}},
      {u"SELECT A FROM T INTERSECT SELECT A FROM U", {"2"}},
  };
  for (int16_t type = 0; type <= 2; ++type)
    for (const auto& c : cases) {
      SCOPED_TRACE(A(c.Text) + " as cursor type " + std::to_string(type));
      const int16_t q = Statement(c.Text);
      std::vector<std::string> rows = Answer(q, type);
      EXPECT_EQ(ZelStmtDelete(q), 0);
      if (String(c.Text).find(u"ORDER BY") == String::npos) std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.Rows);
    }
}

// ---- texts prepared again -----------------------------------------------------------------------------

// A text set again takes the session's kept tree instead of being parsed;
// everything it names is looked up afresh at Prepare.
class KeptTexts : public StatementCalls {
 protected:
  static constexpr const char16_t* kText = u"SELECT * FROM T WHERE A >= :Lo";

  zel::sql::TZelStatementTextCache& Kept() { return Local(sess_).StatementTexts(); }
  // The rows of kText with Lo = 1, sorted; or the failing call's code and
  // the last error.
  std::vector<std::string> Rows(const String& Text = kText) {
    const int16_t q = Statement(Text);
    EXPECT_EQ(ZelStmtAddParam(q, u"Lo", zel::ctInteger, 0), 0);
    EXPECT_EQ(SetParam(q, u"Lo", "1"), 0);
    std::vector<std::string> rows = Answer(q);
    EXPECT_EQ(ZelStmtDelete(q), 0);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Rows of a text the cache cannot have kept (a space more): the answer
  // of a fresh parse.
  std::vector<std::string> FreshRows() { return Rows(String(kText) + u" "); }
};

TEST_F(KeptTexts, ATextPreparedAgainReadsItsTableAsItIsNow) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO T (A, B) VALUES (1, 'x')"), 1) << LastError(sess_);
  const size_t before = Kept().Count();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|x"}));
  EXPECT_EQ(Kept().Count(), before + 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|x"}));
  EXPECT_EQ(Kept().Count(), before + 1);
  const struct {
    const char16_t* Change;
    std::vector<std::string> Expected;
  } changes[] = {
      {u"ALTER TABLE T ADD C INTEGER", {"1|x|"}},
      {u"DROP TABLE T", {}},
      {u"CREATE TABLE T (B VARWCHAR(10), A INTEGER)", {}},
      {u"INSERT INTO T (B, A) VALUES ('z', 3)", {"z|3"}},
      {u"DROP TABLE T", {}},
      {u"CREATE TABLE T (B INTEGER)", {}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(A(change.Change));
    ASSERT_GE(Run(change.Change), 0) << LastError(sess_);
    const std::vector<std::string> fresh = FreshRows();
    if (!change.Expected.empty()) EXPECT_EQ(fresh, change.Expected);
    // A missing table or column fails as a fresh parse fails, with the same
    // code and message.
    EXPECT_EQ(Rows(), fresh);
  }
}

// A statement given a kept tree prepares again from the kept text's form,
// not from the names its last preparation wrote into its own copy, and
// still can once the entry it came from is gone: the tables as they are at
// each preparation decide, as for a text parsed afresh.
TEST_F(KeptTexts, AStatementFromAKeptTextPreparesAgainAfterItsEntryHasGone) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO T (A, B) VALUES (1, 'x')"), 1) << LastError(sess_);
  const String text = u"SELECT * FROM T t1 WHERE t1.A >= :Lo ORDER BY A";
  EXPECT_EQ(Rows(text), (std::vector<std::string>{"1|x"}));
  const size_t kept = Kept().Count();
  const int16_t q = Statement(text);
  EXPECT_EQ(Kept().Count(), kept) << "the text was not taken from the session's kept trees";
  EXPECT_EQ(ZelStmtAddParam(q, u"Lo", zel::ctInteger, 0), 0);
  EXPECT_EQ(SetParam(q, u"Lo", "1"), 0);
  EXPECT_EQ(Answer(q), (std::vector<std::string>{"1|x"}));
  const struct {
    const char16_t* Change;
    std::vector<std::string> Expected;
  } changes[] = {
      {u"INSERT INTO T (A, B) VALUES (2, 'y')", {"1|x", "2|y"}},
      {u"ALTER TABLE T ADD C INTEGER", {"1|x|", "2|y|"}},
      {u"DROP TABLE T", {}},
      {u"CREATE TABLE T (B VARWCHAR(10), A INTEGER)", {}},
      {u"INSERT INTO T (B, A) VALUES ('z', 3)", {"z|3"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(A(change.Change));
    // As the query component does at close: the tables are let go.
    EXPECT_EQ(ZelStmtUnprepare(q), 0);
    ASSERT_GE(Run(change.Change), 0) << LastError(sess_);
    Kept().Clear();
    const std::vector<std::string> rows = Answer(q);
    if (!change.Expected.empty()) EXPECT_EQ(rows, change.Expected);
    // A missing table fails as a fresh parse fails, with the same code and
    // message.
    EXPECT_EQ(rows, Rows(text + u" "));
  }
  EXPECT_EQ(ZelStmtDelete(q), 0);
}

// A text that does not parse is never kept: its place and message come
// from the parser every time. Texts too long, with subqueries or of more
// than one statement are not kept either, and the entries are bounded.
TEST_F(KeptTexts, OnlyParsedSingleQueriesAreKeptAndTheirNumberIsBounded) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0) << LastError(sess_);
  const size_t before = Kept().Count();
  const std::array<int32_t, 3> first = SyntaxError(u"SELECT A\nFROM T WHERE");
  EXPECT_EQ(first[0], kSqlSyntaxError);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(SyntaxError(u"SELECT A\nFROM T WHERE"), first);
  const String longText = u"SELECT A FROM T" + String(zel::sql::TZelStatementTextCache::kMaxText, u' ');
  for (const String& text : {longText, String(u"SELECT A FROM T WHERE A IN (SELECT A FROM T)"),
                             String(u"SELECT A FROM T; SELECT A FROM T")}) {
    const int16_t s = Statement(text);
    EXPECT_EQ(ZelStmtPrepare(s, 0), 0) << LastError(sess_);
    EXPECT_EQ(ZelStmtDelete(s), 0);
  }
  EXPECT_EQ(Kept().Count(), before);
  const size_t capacity = zel::sql::TZelStatementTextCache::kCapacity;
  for (size_t i = 0; i < capacity + 8; ++i) {
    const int16_t s = Statement(u"SELECT A FROM T WHERE A = " + U(std::to_string(i)));
    EXPECT_EQ(ZelStmtDelete(s), 0);
  }
  EXPECT_EQ(Kept().Count(), capacity);
}

// Another process changes the table between two preparations of one text.
constexpr const char* kDdlPeerDirVar = "ZEL_STMT_DDL_PEER_DIR";
constexpr const char* kDdlPeerPipesVar = "ZEL_STMT_DDL_PEER_PIPES";

class KeptTextsPeer : public ClientTest {};

TEST_F(KeptTextsPeer, RecreatesTheTable) {
  const char* dir = std::getenv(kDdlPeerDirVar);
  if (!dir) GTEST_SKIP() << "started by AnotherProcessChangingTheTableIsSeen only";
  const int16_t sess = OpenSession(U(dir));
  int code = 20;
  for (const char16_t* text : {u"DROP TABLE T", u"CREATE TABLE T (B VARWCHAR(10), A INTEGER, C INTEGER)",
                               u"INSERT INTO T (B, A, C) VALUES ('p', 5, 6)"}) {
    const int16_t s = ZelSessCreateStatement(sess);
    if (s <= 0 || ZelStmtSetSqlText(s, text) != 0) _exit(code);
    if (ZelStmtPrepare(s, 2) != 0) _exit(code + 1);
    if (ZelStmtExecute(s) < 0) {
      std::fprintf(stderr, "%s\n", LastError(sess).c_str());
      _exit(code + 2);
    }
    ZelStmtDelete(s);
    code += 10;
  }
}

TEST_F(KeptTexts, AnotherProcessChangingTheTableIsSeen) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO T (A, B) VALUES (1, 'x')"), 1) << LastError(sess_);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|x"}));
  // The kept tree holds no table: once this session lets the table go,
  // another process may drop it.
  ASSERT_GE(ZelSessCloseUnneededTables(sess_), 0) << LastError(sess_);
  auto peer = forktest::ExecSelf("KeptTextsPeer.*", {std::string(kDdlPeerDirVar) + "=" + dir_.Path()}, kDdlPeerPipesVar);
  ASSERT_EQ(peer->Wait(), 0);
  const std::vector<std::string> fresh = FreshRows();
  EXPECT_EQ(fresh, (std::vector<std::string>{"p|5|6"}));
  EXPECT_EQ(Rows(), fresh);
}

// One text prepared with parameters of other types while a statement of
// the same text stays open, then over a table of other columns: each
// copy's alias names, expanded "*" and parameter types are its own, so
// every answer equals a fresh parse's and the open statement runs as it
// was prepared.
TEST_F(KeptTexts, CopiesOfOneTextAreIndependentOfEachOther) {
  static constexpr const char16_t* kAliased = u"SELECT * FROM T x WHERE x.A = :P ORDER BY x.A";
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO T (A, B) VALUES (2, 'y')"), 1) << LastError(sess_);
  // The rows of the text with :P of Type set to 2, or the failing call;
  // the statement is left open in Open when asked.
  const auto answer = [&](const String& Text, int16_t Type, int16_t* Open = nullptr) {
    const int16_t q = Statement(Text);
    EXPECT_EQ(ZelStmtAddParam(q, u"P", Type, Type == zel::ctWideString ? 10 : 0), 0);
    EXPECT_EQ(SetParam(q, u"P", "2"), 0);
    const std::vector<std::string> rows = Answer(q);
    if (Open)
      *Open = q;
    else
      EXPECT_EQ(ZelStmtDelete(q), 0);
    return rows;
  };
  // Fresh first, so that the kept copy is the one the runs before left.
  const auto same = [&](int16_t Type) {
    const std::vector<std::string> fresh = answer(String(kAliased) + u" ", Type);
    EXPECT_EQ(answer(kAliased, Type), fresh);
  };
  int16_t open = 0;
  const std::vector<std::string> first = answer(kAliased, zel::ctInteger, &open);
  EXPECT_EQ(first, (std::vector<std::string>{"2|y"}));
  for (const int16_t type : {zel::ctWideString, zel::ctFloat, zel::ctInteger, zel::ctWideString}) {
    SCOPED_TRACE(type);
    same(type);
  }
  ASSERT_GE(ZelStmtExecute(open), 0) << LastError(sess_);
  const int16_t t = ZelStmtCreateResultTableHdl(open);
  ASSERT_GT(t, 0) << LastError(sess_);
  EXPECT_EQ(Walk(t), first);
  EXPECT_EQ(ZelTableDelete(t), 0);
  EXPECT_EQ(ZelStmtDelete(open), 0);
  ASSERT_GE(ZelSessCloseUnneededTables(sess_), 0) << LastError(sess_);
  ASSERT_GE(Run(u"DROP TABLE T"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"CREATE TABLE T (B INTEGER, C VARWCHAR(10), A VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO T (B, C, A) VALUES (7, 'u', '2')"), 1) << LastError(sess_);
  for (const int16_t type : {zel::ctWideString, zel::ctInteger}) {
    SCOPED_TRACE(type);
    same(type);
  }
  EXPECT_EQ(answer(kAliased, zel::ctWideString), (std::vector<std::string>{"7|u|2"}));
}

// Texts of every shape a kept tree copies (joins, set
// operations, grouping, CASE, value lists, ORDER BY): set again, each
// answers as a fresh parse does.
TEST_F(KeptTexts, EveryShapeOfQueryAnswersAsAFreshParse) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, B VARWCHAR(10))"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"CREATE TABLE U (A INTEGER, C VARWCHAR(10))"), 0) << LastError(sess_);
  for (const char16_t* row : {u"INSERT INTO T (A, B) VALUES (1, 'x')", u"INSERT INTO T (A, B) VALUES (2, 'y')",
                              u"INSERT INTO T (A, B) VALUES (2, 'z')", u"INSERT INTO U (A, C) VALUES (2, 'u')"})
    ASSERT_EQ(Run(row), 1) << LastError(sess_);
  const char16_t* texts[] = {
      u"SELECT t.B, u.C FROM T t JOIN U u ON t.A = u.A ORDER BY 1",
      u"SELECT t.B, u.C FROM T t LEFT OUTER JOIN U u ON t.A = u.A ORDER BY t.B DESC",
      u"SELECT A FROM T EXCEPT SELECT A FROM U",
      u"SELECT A FROM T UNION SELECT A FROM U ORDER BY 1",
      u"SELECT A, COUNT(*) FROM T GROUP BY A HAVING COUNT(*) > 1",
      u"SELECT TOP 1 A FROM T ORDER BY A DESC",
      u"SELECT DISTINCT A FROM T",
      u"SELECT CASE WHEN A = 1 THEN 'one' ELSE B END FROM T WHERE A IN (1, 2) AND B LIKE '%'",
      u"SELECT -A + 1, B FROM T WHERE B BETWEEN 'a' AND 'y' AND NOT A IS NULL",
  };
  const size_t before = Kept().Count();
  for (const char16_t* text : texts) {
    SCOPED_TRACE(A(text));
    const auto rows = [&](const String& Text) {
      const int16_t q = Statement(Text);
      const std::vector<std::string> answer = Answer(q);
      EXPECT_EQ(ZelStmtDelete(q), 0);
      return answer;
    };
    const std::vector<std::string> fresh = rows(String(text) + u" ");
    // A failure both times would compare equal: the fresh parse must answer.
    ASSERT_FALSE(fresh.empty());
    EXPECT_NE(fresh[0].rfind("prepare ", 0), 0u) << fresh[0];
    EXPECT_NE(fresh[0].rfind("execute ", 0), 0u) << fresh[0];
    EXPECT_EQ(rows(text), fresh);
    EXPECT_EQ(rows(text), fresh);
  }
  // Each text and its fresh twin were kept: the answers above were copies.
  EXPECT_EQ(Kept().Count(), before + 2 * std::size(texts));
}

// ---- statement errors ------------------------------------------------------------------------------

TEST_F(StatementCalls, ASyntaxErrorNamesItsRowAndColumn) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const auto [code, row, col] = SyntaxError(u"SELECT A FROM T;\nCREATE TABLE c (y INTEGR)");
  ASSERT_EQ(code, kSqlSyntaxError);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 19);
  // The message's placeholders take them.
  char16_t message[128];
  ASSERT_EQ(ZelGetErrorMsg(kSqlSyntaxError, message, 127), 0);
  char text[256];
  std::snprintf(text, sizeof text, A(message).c_str(), int(row), int(col));
  EXPECT_EQ(std::string(text), "The SQL command has an error at row 2, column 19");
}

TEST_F(StatementCalls, ResultCodesOfTheStatementCalls) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const int16_t s = Statement(u"INSERT INTO T (A) VALUES (:P)");
  ASSERT_EQ(ZelStmtAddParam(s, u"P", zel::ctInteger, 0), 0);
  struct Case {
    const char* What;
    std::function<int32_t()> Call;
    int32_t Expected;
  } cases[] = {
      {"execute before prepare", [&] { return ZelStmtExecute(s); }, kSqlExecutionError},
      {"parameter declared twice", [&] { return ZelStmtAddParam(s, u"P", zel::ctInteger, 0); }, -71},
      {"unknown parameter", [&] { return ZelStmtSetParam(s, u"Q", u"1", 1); }, kInvalidIdentifier},
      {"value not a number", [&] { return ZelStmtSetParam(s, u"P", u"x1", 2); }, kEngineError},
      {"prepare of an unknown table",
       [&] {
         EXPECT_EQ(ZelStmtSetSqlText(s, u"INSERT INTO Missing (A) VALUES (1)"), 0);
         return ZelStmtPrepare(s, 2);
       },
       kCannotPrepareSql},
      {"and left unprepared", [&] { return ZelStmtExecute(s); }, kSqlExecutionError},
      {"clear and unprepare", [&] { return ZelStmtClearParams(s) + ZelStmtUnprepare(s); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Call(), c.Expected) << c.What << ": " << LastError(sess_);
}

// A statement may be made before its session opens a database; until then
// nothing it runs may reach the catalog's files.
TEST_F(StatementCalls, StatementsRunOnlyOnceTheirDatabaseIsOpen) {
  const int16_t later = NewSession();
  const int16_t s = ZelSessCreateStatement(later);
  ASSERT_GT(s, 0);
  for (const char16_t* text : {u"CREATE TABLE X (A INTEGER)", u"INSERT INTO X (A) VALUES (1)", u"SELECT A FROM X"}) {
    SCOPED_TRACE(A(text));
    ASSERT_EQ(ZelStmtSetSqlText(s, text), 0) << LastError(later);
    EXPECT_EQ(ZelStmtPrepare(s, 0), kInvalidSessionHandle);
    EXPECT_EQ(ZelStmtExecute(s), kInvalidSessionHandle);
    EXPECT_EQ(ZelStmtCreateResultTableHdl(s), kInvalidSessionHandle);
  }
  // Once the database is open the same statement runs.
  ASSERT_EQ(ZelSessOpenDb(later, U(dir_.Path()).c_str(), u"user", u"", 1024, 0), 0) << LastError(later);
  ASSERT_EQ(ZelStmtSetSqlText(s, u"CREATE TABLE X (A INTEGER)"), 0);
  ASSERT_EQ(ZelStmtPrepare(s, 0), 0) << LastError(later);
  EXPECT_EQ(ZelStmtExecute(s), 0) << LastError(later);
  EXPECT_EQ(ZelStmtDelete(s), 0);
}

TEST_F(StatementCalls, BadStatementHandlesAnswerInvalid) {
  const int16_t first = ZelSessCreateStatement(sess_);
  const int16_t second = ZelSessCreateStatement(sess_);
  ASSERT_EQ(ZelStmtDelete(second), 0);
  int32_t row = 0, col = 0;
  for (int16_t handle : {int16_t(0), int16_t(-1), int16_t(second), int16_t(200), int16_t(256), int16_t(300),
                         int16_t(32767)}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(ZelStmtHdlKind(handle), kInvalid);
    EXPECT_EQ(ZelStmtSetSqlText(handle, u"SELECT 1"), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtAddParam(handle, u"P", zel::ctInteger, 0), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtSetParam(handle, u"P", u"1", 1), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtPrepare(handle, 0), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtExecute(handle), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtCreateResultTableHdl(handle), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtClearParams(handle), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtUnprepare(handle), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtGetErrorPos(handle, row, col), kInvalidStatementHandle);
    EXPECT_EQ(ZelStmtDelete(handle), kInvalidStatementHandle);
  }
  EXPECT_EQ(ZelStmtHdlKind(first), kLocal);
  EXPECT_EQ(ZelSessCreateStatement(0), kInvalidSessionHandle);
  EXPECT_EQ(ZelSessCreateStatement(99), kInvalidSessionHandle);
}

// ---- the statement list ----------------------------------------------------------------------------

TEST_F(StatementCalls, FreedSlotsAreTakenFirstAndThe256thIsRefused) {
  const int16_t first = ZelSessCreateStatement(sess_);
  const int16_t second = ZelSessCreateStatement(sess_);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  ASSERT_EQ(ZelStmtDelete(first), 0);
  EXPECT_EQ(ZelSessCreateStatement(sess_), 1);
  for (int16_t expected = 3; expected <= 255; ++expected) ASSERT_EQ(ZelSessCreateStatement(sess_), expected);
  EXPECT_EQ(ZelSessCreateStatement(sess_), kOutOfMemory);
  ASSERT_EQ(ZelStmtDelete(100), 0);
  EXPECT_EQ(ZelSessCreateStatement(sess_), 100);
}

// A result's cursor takes a table handle as any cursor does: with every
// handle taken the statement answers -2 and makes nothing, and the handle
// given back serves its next cursor, which shows the result whole.
TEST_F(StatementCalls, AResultCursorWithEveryTableHandleTakenIsRefused) {
  FillGoods(3);
  const int16_t q = Statement(u"SELECT Id FROM Goods ORDER BY Id");
  ASSERT_EQ(ZelStmtPrepare(q, 2), 0) << LastError(sess_);
  ASSERT_GE(ZelStmtExecute(q), 0) << LastError(sess_);
  std::vector<int16_t> taken;
  int16_t t = 0;
  while ((t = ZelStmtCreateResultTableHdl(q)) > 0) taken.push_back(t);
  EXPECT_EQ(t, kOutOfMemory);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.back(), CursorTable::kMaxHandle);
  EXPECT_EQ(ZelStmtCreateResultTableHdl(q), kOutOfMemory);
  ASSERT_EQ(ZelTableDelete(taken[taken.size() / 2]), 0);
  const int16_t again = ZelStmtCreateResultTableHdl(q);
  EXPECT_EQ(again, taken[taken.size() / 2]);
  EXPECT_EQ(Walk(again), (std::vector<std::string>{"1", "2", "3"}));
  for (int16_t handle : taken) EXPECT_EQ(ZelTableDelete(handle), 0);
  EXPECT_EQ(ZelStmtDelete(q), 0);
}

// A result's cursor belongs to its statement's session, as a table call
// on that session would make it: the session's handle names it, and closing
// one session's database frees its result cursors and leaves another's.
TEST_F(StatementCalls, AResultCursorIsFreedWithItsOwnSession) {
  FillGoods(2);
  const int16_t other = OpenSession(U(dir_.Path()));
  std::vector<std::pair<int16_t, int16_t>> cursors;  // session, cursor
  for (const int16_t session : {sess_, other}) {
    const int16_t q = ZelSessCreateStatement(session);
    ASSERT_GT(q, 0);
    ASSERT_EQ(ZelStmtSetSqlText(q, u"SELECT Id FROM Goods ORDER BY Id"), 0);
    ASSERT_EQ(ZelStmtPrepare(q, 0), 0) << LastError(session);
    ASSERT_GE(ZelStmtExecute(q), 0) << LastError(session);
    const int16_t t = ZelStmtCreateResultTableHdl(q);
    ASSERT_GT(t, 0) << LastError(session);
    EXPECT_EQ(SessionHdlOfTableHdl(t), session);
    EXPECT_EQ(TRelationList::GetSessionHandle(ZelTableGetRltnHdl(t)), session);
    cursors.emplace_back(session, t);
  }
  ASSERT_EQ(ZelSessCloseDb(sess_), 0);
  EXPECT_EQ(ZelTableHdlKind(cursors[0].second), kInvalid);
  ASSERT_EQ(ZelTableHdlKind(cursors[1].second), kLocal);
  EXPECT_EQ(Walk(cursors[1].second), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ZelTableDelete(cursors[1].second), 0);
}

// A statement prepared once and run after each change of its table reads
// a double column as the table holds it now: nulls where the column has
// them, and a zero never taken for a null once the column has no null flag
// (or has one again).
TEST_F(StatementCalls, APreparedSelectReadsDoublesAsTheirColumnIsNow) {
  ASSERT_EQ(Run(u"CREATE TABLE F (K INTEGER, D DOUBLE)"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO F (K, D) VALUES (1, 0)"), 1) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO F (K) VALUES (2)"), 1) << LastError(sess_);
  ASSERT_EQ(Run(u"INSERT INTO F (K, D) VALUES (3, -2.5)"), 1) << LastError(sess_);
  const int16_t q = Statement(u"SELECT * FROM F ORDER BY K");
  const struct {
    const char16_t* Change;
    std::vector<std::string> Expected;
  } changes[] = {
      {nullptr, {"1|0", "2|", "3|-2.5"}},
      {u"ALTER TABLE F DROP D", {"1", "2", "3"}},
      {u"ALTER TABLE F ADD D DOUBLE NOT NULL", {"1|0", "2|0", "3|0"}},
      {u"INSERT INTO F (K, D) VALUES (4, -2.5)", {"1|0", "2|0", "3|0", "4|-2.5"}},
      {u"ALTER TABLE F DROP D", {"1", "2", "3", "4"}},
      {u"ALTER TABLE F ADD D DOUBLE", {"1|", "2|", "3|", "4|"}},
      {u"UPDATE F SET D = 0 WHERE K > 2", {"1|", "2|", "3|0", "4|0"}},
      {u"UPDATE F SET D = -7 WHERE K = 4", {"1|", "2|", "3|0", "4|-7"}},
      // The column's type changes under the prepared text: its bytes are
      // read in the new form, never copied as the old double's.
      {u"ALTER TABLE F MODIFY D INTEGER", {"1|", "2|", "3|0", "4|-7"}},
      {u"UPDATE F SET D = 5 WHERE K = 1", {"1|5", "2|", "3|0", "4|-7"}},
      {u"ALTER TABLE F MODIFY D DOUBLE", {"1|5", "2|", "3|0", "4|-7"}},
      {u"UPDATE F SET D = 0.25 WHERE K = 2", {"1|5", "2|0.25", "3|0", "4|-7"}},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.Change ? A(change.Change) : "first run");
    // As the query component does at close: the tables are let go.
    EXPECT_EQ(ZelStmtUnprepare(q), 0);
    if (change.Change) ASSERT_GE(Run(change.Change), 0) << LastError(sess_);
    EXPECT_EQ(Answer(q), change.Expected);
  }
  EXPECT_EQ(ZelStmtDelete(q), 0);
}

// A result showing only the outer join's inner side: a row without a match
// shows nulls, never the doubles of the inner record read before it.
TEST_F(StatementCalls, AnOuterJoinsMissingSideShowsNullDoubles) {
  ASSERT_EQ(Run(u"CREATE TABLE L (K INTEGER)"), 0) << LastError(sess_);
  ASSERT_EQ(Run(u"CREATE TABLE R (K INTEGER, D DOUBLE, E DOUBLE NOT NULL)"), 0) << LastError(sess_);
  for (const char16_t* insert : {u"INSERT INTO L (K) VALUES (1)", u"INSERT INTO L (K) VALUES (2)",
                                 u"INSERT INTO L (K) VALUES (3)", u"INSERT INTO L (K) VALUES (4)",
                                 u"INSERT INTO R (K, D, E) VALUES (1, 0.5, -1.5)",
                                 u"INSERT INTO R (K, E) VALUES (3, 2)"})
    ASSERT_EQ(Run(insert), 1) << A(insert) << ": " << LastError(sess_);
  EXPECT_EQ(SortedRows(u"SELECT R.D, R.E FROM L LEFT JOIN R ON R.K = L.K"),
            (std::vector<std::string>{"0.5|-1.5", "|", "|", "|2"}));
  EXPECT_EQ(SortedRows(u"SELECT R.K, R.D, R.E FROM L LEFT OUTER JOIN R ON R.K = L.K"),
            (std::vector<std::string>{"1|0.5|-1.5", "3||2", "||", "||"}));
}

// A session gives the place of its last deleted statement to its next one:
// nothing of the deleted statement may come with it, neither its text, its
// parameters, its preparation nor its error position.
TEST_F(StatementCalls, AStatementMadeAfterADeleteStartsEmpty) {
  FillGoods(3);
  const int16_t old = Statement(u"SELECT Id FROM Goods WHERE Id >= :Lo");
  ASSERT_EQ(ZelStmtAddParam(old, u"Lo", zel::ctInteger, 0), 0);
  ASSERT_EQ(SetParam(old, u"Lo", "2"), 0);
  ASSERT_EQ(ZelStmtPrepare(old, 0), 0) << LastError(sess_);
  ASSERT_GE(ZelStmtExecute(old), 0) << LastError(sess_);
  const int16_t kept = ZelStmtCreateResultTableHdl(old);
  ASSERT_GT(kept, 0);
  ASSERT_EQ(ZelStmtSetSqlText(old, u"SELECT FROM"), -59);
  ASSERT_EQ(ZelStmtDelete(old), 0);

  const int16_t fresh = ZelSessCreateStatement(sess_);
  ASSERT_GT(fresh, 0);
  int32_t row = -1, col = -1;
  ASSERT_EQ(ZelStmtGetErrorPos(fresh, row, col), 0);
  EXPECT_EQ(std::make_pair(row, col), std::make_pair(0, 0));
  EXPECT_LT(ZelStmtExecute(fresh), 0);
  EXPECT_LT(SetParam(fresh, u"Lo", "1"), 0);
  EXPECT_EQ(ZelStmtAddParam(fresh, u"Lo", zel::ctInteger, 0), 0);
  ASSERT_EQ(ZelStmtSetSqlText(fresh, u"SELECT Id FROM Goods WHERE Id <= :Lo"), 0);
  ASSERT_EQ(SetParam(fresh, u"Lo", "1"), 0);
  EXPECT_EQ(Answer(fresh), (std::vector<std::string>{"1"}));
  // The first statement's result cursor still reads its own rows.
  EXPECT_EQ(Walk(kept), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(ZelTableDelete(kept), 0);
  EXPECT_EQ(ZelStmtDelete(fresh), 0);
}

// A deleted statement's place waits for the next one; until then the
// sanitizer sees its bytes as freed, so a stale reference to the deleted
// statement is reported as it was when the place went back to the heap.
TEST_F(StatementCalls, ADeletedStatementsPlaceIsPoisonedUntilItIsTakenAgain) {
#ifndef ZEL_STMT_TEST_ASAN
  GTEST_SKIP() << "needs the address sanitizer";
#else
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0) << LastError(sess_);
  const int16_t s = Statement(u"SELECT A FROM T");
  const auto* place = reinterpret_cast<const char*>(StatementOfHdl(s));
  ASSERT_NE(place, nullptr);
  constexpr size_t kWatched = 64;
  ASSERT_EQ(__asan_region_is_poisoned(const_cast<char*>(place), kWatched), nullptr);
  ASSERT_EQ(ZelStmtDelete(s), 0);
  EXPECT_NE(__asan_region_is_poisoned(const_cast<char*>(place), kWatched), nullptr);
  const int16_t next = ZelSessCreateStatement(sess_);
  ASSERT_GT(next, 0);
  // Built in the waiting place, the new statement is no longer poisoned
  // (its construction would have been reported otherwise).
  if (reinterpret_cast<const char*>(StatementOfHdl(next)) == place)
    EXPECT_EQ(__asan_region_is_poisoned(const_cast<char*>(place), kWatched), nullptr);
  ASSERT_EQ(ZelStmtSetSqlText(next, u"SELECT A FROM T"), 0) << LastError(sess_);
  EXPECT_EQ(Answer(next), std::vector<std::string>{});
  // Two deletes in a row: the later place waits, the earlier one is freed;
  // the session frees the last one as it goes.
  const int16_t other = ZelSessCreateStatement(sess_);
  ASSERT_GT(other, 0);
  EXPECT_EQ(ZelStmtDelete(next), 0);
  EXPECT_EQ(ZelStmtDelete(other), 0);
#endif
}

// A freed slot taken by another session's statement runs on that session:
// here one with no database yet, where the first session's is open.
TEST_F(StatementCalls, AReusedSlotRunsOnItsNewSession) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const int16_t mine = Statement(u"SELECT A FROM T");
  ASSERT_EQ(ZelStmtPrepare(mine, 0), 0) << LastError(sess_);
  ASSERT_EQ(ZelStmtDelete(mine), 0);
  const int16_t later = NewSession();
  const int16_t theirs = ZelSessCreateStatement(later);
  ASSERT_EQ(theirs, mine);
  ASSERT_EQ(ZelStmtSetSqlText(theirs, u"SELECT A FROM T"), 0);
  EXPECT_EQ(ZelStmtPrepare(theirs, 0), kInvalidSessionHandle);
  EXPECT_EQ(SessionHdlOfStmtHdl(theirs), later);
  ASSERT_EQ(ZelSessDelete(later), 0);
  sessions_.erase(std::find(sessions_.begin(), sessions_.end(), later));
  EXPECT_EQ(ZelStmtExecute(theirs), kInvalidStatementHandle);
  EXPECT_EQ(ZelStmtSetSqlText(theirs, u"SELECT 1"), kInvalidStatementHandle);
}

TEST_F(StatementCalls, ClosingOrDeletingTheSessionFreesItsStatements) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const int16_t other = OpenSession(U(dir_.Path()));
  const int16_t mine = Statement(u"SELECT A FROM T");
  ASSERT_EQ(ZelStmtPrepare(mine, 0), 0);
  ASSERT_GE(ZelStmtExecute(mine), 0);
  ASSERT_GT(ZelStmtCreateResultTableHdl(mine), 0);
  const int16_t theirs = ZelSessCreateStatement(other);
  ASSERT_EQ(ZelStmtSetSqlText(theirs, u"SELECT A FROM T"), 0);
  ASSERT_EQ(ZelStmtPrepare(theirs, 2), 0);

  ASSERT_EQ(ZelSessCloseDb(sess_), 0);
  EXPECT_EQ(ZelStmtHdlKind(mine), kInvalid);
  EXPECT_EQ(ZelStmtHdlKind(theirs), kLocal);
  EXPECT_GE(ZelStmtExecute(theirs), 0) << LastError(other);

  // Deleted without closing first: the statements go before the catalog.
  ASSERT_EQ(ZelSessDelete(other), 0);
  sessions_.erase(std::find(sessions_.begin(), sessions_.end(), other));
  EXPECT_EQ(ZelStmtHdlKind(theirs), kInvalid);
  EXPECT_EQ(Statements()->Count(), 0);
}

TEST_F(StatementCalls, EightSessionsOnEightThreadsGetDistinctHandles) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  constexpr int kThreads = 8, kPerThread = 20;
  std::vector<int16_t> sessions;
  for (int i = 0; i < kThreads; ++i) sessions.push_back(OpenSession(U(dir_.Path())));
  std::vector<std::vector<int16_t>> handles(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kPerThread; ++n) {
        const int16_t s = ZelSessCreateStatement(sessions[size_t(i)]);
        if (s <= 0 || ZelStmtSetSqlText(s, u"SELECT A FROM T WHERE A > 0") != 0 || ZelStmtPrepare(s, 0) != 0 ||
            ZelStmtExecute(s) < 0) {
          failures[size_t(i)] = "statement " + std::to_string(s) + ": " + LastError(sessions[size_t(i)]);
          return;
        }
        handles[size_t(i)].push_back(s);
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<int16_t> distinct;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failures[size_t(i)], "");
    for (int16_t h : handles[size_t(i)]) {
      distinct.insert(h);
      EXPECT_EQ(SessionHdlOfStmtHdl(h), sessions[size_t(i)]);
    }
  }
  EXPECT_EQ(distinct.size(), size_t(kThreads * kPerThread));
}

// ---- locks of another process --------------------------------------------------------------------

constexpr const char* kPeerDirVar = "ZEL_STMT_PEER_DIR";
constexpr const char* kPeerPipesVar = "ZEL_STMT_PEER_PIPES";

class StatementLockPeer : public ClientTest {};

TEST_F(StatementLockPeer, HoldsTheWriteLock) {
  const char* dir = std::getenv(kPeerDirVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by LocksRefusedElsewhereAnswerLocked only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  const int16_t sess = OpenSession(U(dir));
  const int16_t t = ZelTableCreate(ZelSessOpenTable(sess, u"T", u"", 15, 0, 0), u"peer");
  if (t <= 0 || ZelTableLock(t, 2, true) != 0) _exit(14);
  channel.Send('r');
  if (channel.Receive() != 'q') _exit(15);
  ZelTableUnlock(t, 2);
}

TEST_F(StatementCalls, LocksRefusedElsewhereAnswerLocked) {
  ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER)"), 0);
  const int16_t s = Statement(u"INSERT INTO T (A) VALUES (1)");
  ASSERT_EQ(ZelStmtPrepare(s, 2), 0);
  auto peer =
      forktest::ExecSelf("StatementLockPeer.*", {std::string(kPeerDirVar) + "=" + dir_.Path()}, kPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  TZelLockWaitSettings wait;
  wait.WaitStep = 2;
  wait.TryCount = 20;
  SetZelLockWaitSettings(wait);
  EXPECT_EQ(ZelStmtExecute(s), kTableLocked) << LastError(sess_);
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);
  wait.TryCount = 2000;
  SetZelLockWaitSettings(wait);
  EXPECT_EQ(ZelStmtExecute(s), 1) << LastError(sess_);
}

}  // namespace
