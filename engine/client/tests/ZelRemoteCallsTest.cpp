// The call interface through a database server started as a process: the
// same calls on a local session and on a remote one answer alike, two
// connections share a database, and no name or path leads out of the
// server's home directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCallInterfaceImportExport.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/storage/tests/ForkedChild.h"

using namespace remotetest;
using namespace zelclient;
using clienttest::A;
using clienttest::U;

namespace {

// Builds one column spec from a name, type code and parameter. No stays 0 unless it is given: the
// restructure calls give the kept columns 1 to 3, leave the added Note at 0 and give the bad
// column 99.
TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0, int16_t No = 0) {
  TZelFieldSpec spec;
  SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  spec.No = No;
  return spec;
}

// Every table made in this file gets Level 6 and Capacity 100. The "table info" step reads both
// back, so the local and remote runs are compared against these same two numbers.
TZelTableInfo TableInfo(const String& Name) {
  TZelTableInfo info;
  SetFieldText(info.FileName, Name);
  info.Level = 6;
  info.Capacity = 100;
  return info;
}

// The entries of a directory.
int Entries(const std::string& Dir) {
  // Counts every entry but "." and "..". A directory that cannot be opened counts as 0, the same
  // as an empty one.
  int n = 0;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
  }
  return n;
}

// Every answer and out-buffer of one run of calls, as lines.
class Trace {
 public:
  // Root: the directory the session's databases are in, which the
  // messages name; it is shown as "<root>".
  Trace(int16_t Sess, std::string Root) : sess_(Sess), root_(std::move(Root)) {}
  // A result with the session's last error behind it.
  // Out reads the out-buffers after the call.
  void Add(const std::string& What, int32_t Result, const std::function<std::string()>& Out = nullptr) {
    // Out runs before the last error is fetched. If Out makes a call itself, as "sorted first"
    // does with ZelTableGetRecord, the error shown on the line follows that call.
    const std::string out = Out ? Out() : std::string();
    int16_t code = 0;
    // 256 units are zeroed and 255 are offered, so the message keeps a terminating zero whatever
    // length it has.
    char16_t message[256] = {};
    ZelSessGetLastError(sess_, code, message, 255);
    // The line reads "What = Result [out] / code message". For example, "exists" with result 1, no
    // Out and code 0 gives "exists = 1 / 0 " followed by the message text.
    std::string line = What + " = " + std::to_string(Result) + (out.empty() ? "" : " [" + out + "]") + " / " +
                       std::to_string(code) + " " + A(message);
    // Every occurrence of the root is replaced, so the local temp directory and the server's home
    // print the same "<root>". The search starts again from the front after each replacement.
    for (size_t at; (at = line.find(root_)) != std::string::npos;) line.replace(at, root_.size(), "<root>");
    lines_.push_back(line);
  }
  // A handle result: which kind of value it is, not its number.
  static int32_t Handle(int16_t H) { return H > 0 ? 1 : H; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // The session whose last error is appended to every line.
  int16_t sess_;
  std::string root_;
  // One entry per Add, in call order. The tests compare the two runs entry by entry.
  std::vector<std::string> lines_;
};

// The calls of sessions, databases, tables, relations, indexes, checks,
// restructuring, statements and token strings on one session.
std::vector<std::string> RunCalls(int16_t Sess, const String& Database, const std::string& Root) {
  // Every step goes through t, so both sessions must produce the same number of lines in the same
  // order for the comparison to hold.
  Trace t(Sess, Root);
  // The buffers hold 512 units, and the calls below offer at most 511 so a terminator always fits.
  char16_t text[512];
  char16_t text2[512];
  // The database name is a full path on the local session and "shop@." on the remote one, while
  // the steps stay the same.
  t.Add("create database", ZelSessCreateDatabase(Sess, 0, Database.c_str(), true, 0, u""));
  t.Add("open", ZelSessOpenDb(Sess, Database.c_str(), u"user", u"", 1024, 0));
  t.Add("single file", ZelSessIsSingleFile(Sess));
  TZelDatabaseInfo db{};
  t.Add("db info", ZelSessGetDbInfo(Sess, &db, sizeof db),
        [&] { return std::to_string(db.ManagementLevel) + "," + std::to_string(db.EncryptionMethod); });

  // Three columns: a record id, a wide string of parameter 20 and an integer. The key names Id and
  // the check limits Qty.
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Name", zel::ctWideString, 20),
                                  Column(u"Qty", zel::ctInteger)};
  TZelKeySpec key;
  key.IsPrimaryKey = true;
  SetFieldText(key.Name, u"PK");
  SetFieldText(key.Fields, u"Id");
  TZelCheckSpec check;
  SetFieldText(check.Name, u"NotNegative");
  SetFieldText(check.SearchCondition, u"Qty >= 0");
  const TZelTableInfo info = TableInfo(u"Goods");
  t.Add("create table", ZelSessCreateTable(Sess, &info, u"", 3, fields, 1, &key, 1, &check, 0, nullptr));
  // Creating the same table a second time records the duplicate answer and its error text for both
  // sessions.
  t.Add("create table again", ZelSessCreateTable(Sess, &info, u"", 3, fields, 1, &key, 1, &check, 0, nullptr));
  // The count is taken first. The lambda then reads text inside Add, after the call has filled it.
  const int32_t names = ZelSessGetTableNames(Sess, text, 511);
  t.Add("table names", names, [&] { return A(text); });
  t.Add("exists", ZelSessExistsTable(Sess, u"Goods"));
  t.Add("exists not", ZelSessExistsTable(Sess, u"None"));
  // A missing table goes through Handle, so only its error code shows on the line.
  t.Add("open missing", Trace::Handle(ZelSessOpenTable(Sess, u"Missing", u"", 15, 0, 0)));
  const int16_t rltn = ZelSessOpenTable(Sess, u"Goods", u"", 15, 0, 0);
  t.Add("open table", Trace::Handle(rltn));
  // The comparison traces as 1 or 0: whether looking up the name gives back the handle that
  // opening returned.
  t.Add("find", ZelSessFindRltnHdl(Sess, u"Goods") == rltn);
  t.Add("name", ZelRltnGetName(rltn, text, 40, false), [&] { return A(text); });
  TZelTableInfo got;
  t.Add("table info", ZelRltnGetTableInfo(rltn, &got, sizeof got), [&] {
    // Only the last path element of the file name is kept, so the directory part does not enter
    // the comparison.
    return A(path::LastElement(FieldText(got.FileName))) + "," + std::to_string(got.Level) + "," +
           std::to_string(got.Capacity);
  });
  t.Add("record count", ZelRltnRecordCount(rltn));
  t.Add("check count", ZelRltnGetCheckCount(rltn));
  TZelCheckSpec gotCheck;
  t.Add("check spec", ZelRltnGetCheckSpec(rltn, 0, &gotCheck, sizeof gotCheck),
        [&] { return A(FieldText(gotCheck.Name)) + "," + A(FieldText(gotCheck.SearchCondition)); });
  // The table has one check, so index 5 is past the end. Index 1 on the next rule query is the
  // out-of-range case for rules.
  t.Add("check spec outside", ZelRltnGetCheckSpec(rltn, 5, &gotCheck, sizeof gotCheck));
  t.Add("rule count", ZelRltnGetIntegrityRuleCount(rltn));
  TZelIntegrityRuleSpec rule;
  t.Add("rule outside", ZelRltnGetIntegrityRuleSpec(rltn, 1, &rule, sizeof rule));
  // Without a parent a local session leaves the buffers as they were, a
  // remote one copies the reply's empty texts.
  text[0] = text2[0] = 0;
  // Both texts are limited to 100 units, and their first units were zeroed just above.
  t.Add("parent", ZelRltnGetParentRltn(rltn, text, text2, 100, 100), [&] { return A(text) + "|" + A(text2); });
  t.Add("create index", ZelRltnCreateIndex(rltn, u"ByName", u"Name", false, 0, nullptr));
  // The index names a column the table does not have.
  t.Add("create index bad", ZelRltnCreateIndex(rltn, u"Bad", u"Nothing", false, 0, nullptr));
  t.Add("index names", ZelRltnGetIndexNames(rltn, text, 100), [&] { return A(text); });
  // A buffer length of 3 records how a name list longer than the buffer is answered.
  t.Add("index names cut", ZelRltnGetIndexNames(rltn, text, 3), [&] { return A(text); });
  t.Add("index desc", ZelRltnGetIndexDesc(rltn, u"ByName", text, 100, true, 0), [&] { return A(text); });
  t.Add("refresh index", ZelRltnRefreshIndex(rltn, u"ByName", nullptr));
  t.Add("delete index", ZelRltnDeleteIndex(rltn, u"ByName"));
  // Deleting the same index again records the answer for one that is already gone.
  t.Add("delete index again", ZelRltnDeleteIndex(rltn, u"ByName"));
  t.Add("full-text count", ZelRltnGetFullTextIndexCount(rltn));
  t.Add("edit locks", ZelRltnActivateEditLocks(rltn, true));

  // The three inserts below run inside this transaction, and it is ended before the count is read
  // again.
  t.Add("begin", ZelSessBeginTransaction(Sess));
  const int16_t insert = ZelSessCreateStatement(Sess);
  t.Add("statement", Trace::Handle(insert));
  t.Add("sql", ZelStmtSetSqlText(insert, u"INSERT INTO Goods (Name, Qty) VALUES (:N, :Q)"));
  t.Add("param N", ZelStmtAddParam(insert, u"N", zel::ctWideString, 20));
  t.Add("param Q", ZelStmtAddParam(insert, u"Q", zel::ctInteger, 0));
  // Adding Q a second time records the answer for a duplicate parameter name.
  t.Add("param again", ZelStmtAddParam(insert, u"Q", zel::ctInteger, 0));
  t.Add("prepare", ZelStmtPrepare(insert, 2));
  // Rows i = 1..3 get N = "n1".."n3" and Q = "5", "10", "15". The values are passed as text, with
  // their length in char16_t units.
  for (int i = 1; i <= 3; ++i) {
    const String n = u"n" + U(std::to_string(i));
    const String q = U(std::to_string(i * 5));
    t.Add("set N", ZelStmtSetParam(insert, u"N", n.c_str(), int32_t(n.size())));
    t.Add("set Q", ZelStmtSetParam(insert, u"Q", q.c_str(), int32_t(q.size())));
    t.Add("execute", ZelStmtExecute(insert));
  }
  // X was never added, so this records the unknown-parameter answer.
  t.Add("set unknown", ZelStmtSetParam(insert, u"X", u"1", 1));
  t.Add("clear params", ZelStmtClearParams(insert));
  t.Add("unprepare", ZelStmtUnprepare(insert));
  t.Add("end", ZelSessEndTransaction(Sess));
  // This count is taken after the commit, for comparison with "record count" before the inserts.
  t.Add("record count after", ZelRltnRecordCount(rltn));
  // The misspelt keyword fails. The error position read next is traced as row:col.
  t.Add("bad sql", ZelStmtSetSqlText(insert, u"SELEC Name FROM Goods"));
  int32_t row = 0, col = 0;
  t.Add("error pos", ZelStmtGetErrorPos(insert, row, col),
        [&] { return std::to_string(row) + ":" + std::to_string(col); });
  // Qty -1 breaks the NotNegative check. Setting, preparing and executing are each traced, so the
  // step that answers the violation shows.
  t.Add("check violated", ZelStmtSetSqlText(insert, u"INSERT INTO Goods (Name, Qty) VALUES ('x', -1)"));
  t.Add("prepare violating", ZelStmtPrepare(insert, 0));
  t.Add("execute violating", ZelStmtExecute(insert));
  t.Add("delete statement", ZelStmtDelete(insert));
  // The statement handle was just deleted, so this records the answer for a stale handle.
  t.Add("deleted statement", ZelStmtExecute(insert));

  // The first four bytes of the token buffer are read as an int32 length. memcpy avoids an
  // unaligned read from the char buffer.
  std::vector<char> tokens(256, 0);
  const int16_t tokenized = ZelSessTokenizeSelection(Sess, nullptr, 0, 0, tokens.data(), u"1 = 1", 256);
  int32_t length = 0;
  std::memcpy(&length, tokens.data(), 4);
  t.Add("tokenize selection", tokenized, [&] { return std::to_string(length); });
  // The same text with only 5 units of room records how a too-small buffer is answered.
  t.Add("tokenize small", ZelSessTokenizeSelection(Sess, nullptr, 0, 0, tokens.data(), u"1 = 1", 5));
  t.Add("tokenize", ZelSessTokenize(Sess, 0, nullptr, 0, tokens.data(), u"2 + 3", 256));
  // "2 +" ends without an operand, so this records a tokenizer failure.
  t.Add("tokenize bad", ZelSessTokenize(Sess, 0, nullptr, 0, tokens.data(), u"2 +", 256));

  // The restructure keeps the three columns under numbers 1 to 3, widens Name from 20 to 30 and
  // adds Note with No 0. It keeps the key and drops the check.
  const TZelFieldSpec restructured[] = {Column(u"Id", zel::ctRecordId, 0, 1), Column(u"Name", zel::ctWideString, 30, 2),
                                        Column(u"Qty", zel::ctInteger, 0, 3), Column(u"Note", zel::ctWideString, 10)};
  t.Add("restructure", ZelRltnRestructure(rltn, &info, u"", 4, restructured, 1, &key, 0, nullptr, 0, nullptr, nullptr));
  t.Add("restructured count", ZelRltnRecordCount(rltn));
  // No 99 names no column of the table, which gives the failing restructure.
  const TZelFieldSpec noSuchColumn = Column(u"X", zel::ctInteger, 0, 99);
  t.Add("restructure bad",
        ZelRltnRestructure(rltn, &info, u"", 1, &noSuchColumn, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
  t.Add("close relation", ZelRltnClose(rltn));
  // Counting through a closed relation handle records the stale-handle answer.
  t.Add("closed relation", ZelRltnRecordCount(rltn));
  // From here on the table is Stock, so the select and the delete below use that name.
  t.Add("rename", ZelSessRenameTable(Sess, u"Goods", u"Stock", u""));
  t.Add("exists renamed", ZelSessExistsTable(Sess, u"Stock"));
  const int16_t select = ZelSessCreateStatement(Sess);
  t.Add("select sql", ZelStmtSetSqlText(select, u"SELECT Name FROM Stock WHERE Qty > 5"));
  t.Add("select prepare", ZelStmtPrepare(select, 0));
  t.Add("select execute", ZelStmtExecute(select));
  // The result table is asked for after the select has run, and only whether it is a handle is
  // traced.
  const int16_t result = ZelStmtCreateResultTableHdl(select);
  t.Add("result table", Trace::Handle(result));
  t.Add("delete select", ZelStmtDelete(select));
  // No transaction is open at this point, so this records cancelling without one.
  t.Add("cancel without", ZelSessCancelTransaction(Sess));
  t.Add("compress", ZelSessCompressDatabase(Sess));
  t.Add("delete table", ZelSessDeleteTable(Sess, u"Stock", u""));
  t.Add("table names at end", ZelSessGetTableNames(Sess, text, 511), [&] { return A(text); });
  t.Add("close", ZelSessCloseDb(Sess));
  return t.Lines();
}

// The hex of a hash of Size bytes: record images compared without their
// bytes in the trace.
std::string Digest(const void* Data, size_t Size) {
  // 24 chars hold the hex of a 64-bit size_t plus a terminator. Both runs hash in this same
  // process, so equal images give equal digests.
  char out[24];
  std::snprintf(out, sizeof out, "%zx",
                std::hash<std::string>{}(std::string(static_cast<const char*>(Data), Size)));
  return out;
}

// The table calls on one session: cursors, navigation, records, editing,
// blobs, filters, ranges, marks, order, locate, locks, links, replace,
// export and emptying.
std::vector<std::string> RunTableCalls(int16_t Sess, const String& Database, const std::string& Root) {
  // Same tracing as RunCalls, but over one table with a cursor. The lines of the local and remote
  // runs are compared one by one.
  Trace t(Sess, Root);
  char16_t text[256];
  t.Add("create database", ZelSessCreateDatabase(Sess, 0, Database.c_str(), true, 0, u""));
  t.Add("open", ZelSessOpenDb(Sess, Database.c_str(), u"user", u"", 1024, 0));
  // Five columns numbered 1 to 5 in the cursor calls below: 2 is Name, 4 the Note memo and 5 the
  // Pic blob.
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Name", zel::ctWideString, 20),
                                  Column(u"Qty", zel::ctInteger), Column(u"Note", zel::ctWideMemo),
                                  Column(u"Pic", zel::ctBlob)};
  const TZelTableInfo info = TableInfo(u"Goods");
  t.Add("create table", ZelSessCreateTable(Sess, &info, u"", 5, fields, 0, nullptr, 0, nullptr, 0, nullptr));
  const int16_t rltn = ZelSessOpenTable(Sess, u"Goods", u"", 15, 0, 0);
  t.Add("open table", Trace::Handle(rltn));
  t.Add("create index", ZelRltnCreateIndex(rltn, u"ByName", u"Name", false, 0, nullptr));
  const int16_t fill = ZelSessCreateStatement(Sess);
  t.Add("fill", ZelStmtSetSqlText(fill, u"INSERT INTO Goods (Name, Qty) VALUES (:N, :Q)"));
  // Setup calls whose answers are left out of the trace. Only each insert is recorded.
  ZelStmtAddParam(fill, u"N", zel::ctWideString, 20);
  ZelStmtAddParam(fill, u"Q", zel::ctInteger, 0);
  ZelStmtPrepare(fill, 2);
  // Rows i = 1..6 get names n6..n1 and Qty 5..30. Name order is thus the reverse of Qty order, so
  // the ByName index and the Qty sort order start at different rows.
  for (int i = 1; i <= 6; ++i) {
    const String n = u"n" + U(std::to_string(7 - i));
    const String q = U(std::to_string(i * 5));
    ZelStmtSetParam(fill, u"N", n.c_str(), int32_t(n.size()));
    ZelStmtSetParam(fill, u"Q", q.c_str(), int32_t(q.size()));
    t.Add("insert", ZelStmtExecute(fill));
  }
  ZelStmtDelete(fill);

  const int16_t c = ZelTableCreate(rltn, u"C");
  t.Add("cursor", Trace::Handle(c));
  // A relation handle 100 above the real one is expected to name no relation, so the answer
  // records that case.
  t.Add("cursor on no relation", ZelTableCreate(int16_t(rltn + 100), u"X"));
  t.Add("fields", ZelTableGetNumFields(c));
  // Field numbers 0 and 6 lie outside the five columns and record the out-of-range answers.
  for (int16_t no = 0; no <= 6; ++no) {
    TZelFieldSpec spec;
    t.Add("field spec " + std::to_string(no), ZelTableGetFieldSpec(c, no, &spec, sizeof spec), [&] {
      return A(FieldText(spec.Name)) + "," + std::to_string(spec.FldType) + "," + std::to_string(spec.Param) + "," +
             std::to_string(spec.InternalPosition) + "," + std::to_string(spec.InternalSize);
    });
    t.Add("data type " + std::to_string(no), ZelTableGetDataType(c, no));
  }
  // Lower-case "qty" against the column "Qty" shows how a name in another case is matched.
  t.Add("field no", ZelTableGetFieldNo(c, u"qty"));
  t.Add("field no qualified", ZelTableGetFieldNo(c, u"Goods.Qty"));
  // The name travels whole: capitals and accents fold on the server as here.
  t.Add("field no in capitals", ZelTableGetFieldNo(c, u"QTY"));
  // The accented spelling differs from "Qty" only by its last letter, and the answer records how
  // it is folded.
  t.Add("field no accented", ZelTableGetFieldNo(c, u"Qt\u00fd"));
  t.Add("field no past the name", ZelTableGetFieldNo(c, u"Qtyx"));
  t.Add("field no empty", ZelTableGetFieldNo(c, u""));
  t.Add("field no null", ZelTableGetFieldNo(c, nullptr));
  // The record size sizes every record buffer. The "small" steps pass one byte less.
  const int16_t size = ZelTableGetRecordSize(c);
  t.Add("record size", size);
  t.Add("relation", ZelTableGetRltnHdl(c) == rltn);
  t.Add("relation name", ZelTableGetRltnName(c, text, 100, false), [&] { return A(text); });
  t.Add("version", ZelTableGetRltnVersion(c));
  t.Add("can modify", ZelTableCanModify(c));
  t.Add("sequenced", ZelTableIsSequenced(c));
  t.Add("row count", ZelTableGetRowCount(c));
  t.Add("first", ZelTableFirst(c));
  t.Add("move by", ZelTableMoveBy(c, 2));
  // Moving 100 rows from a table of six records past the end.
  t.Add("move past", ZelTableMoveBy(c, 100));
  t.Add("record no", ZelTableGetRecNo(c));
  t.Add("last", ZelTableLast(c));
  t.Add("set record no", ZelTableSetRecNo(c, 3));
  // Record 99 is past the six inserted rows.
  t.Add("set record no outside", ZelTableSetRecNo(c, 99));
  t.Add("sequence no", ZelTableGetSequenceNo(c));
  t.Add("set sequence no", ZelTableSetSequenceNo(c, 2));
  t.Add("auto no", ZelTableGetAutoNo(c));
  // The buffer is 8 bytes larger than the size, and 1 + 8 bytes when the size is not positive, so
  // reads of size bytes stay inside it.
  std::vector<char> record(size_t(size > 0 ? size : 1) + 8, 0);
  t.Add("get record", ZelTableGetRecord(c, record.data(), size),
        [&] { return Digest(record.data(), size_t(size > 0 ? size : 0)); });
  t.Add("get record small", ZelTableGetRecord(c, record.data(), size - 1));

  // Editing with the record as it is.
  t.Add("edit", ZelTableEdit(c));
  t.Add("set record", ZelTableSetRecord(c, record.data(), size));
  t.Add("set record small", ZelTableSetRecord(c, record.data(), size - 1));
  t.Add("edit confirm", ZelTableEditConfirm(c));
  // The edit was just confirmed, so this cancels with no edit open.
  t.Add("edit cancel unedited", ZelTableEditCancel(c));
  t.Add("append", ZelTableAppend(c));
  t.Add("append cancel", ZelTableAppendCancel(c));

  // Blobs in pieces: a value of 10,000 bytes, read back; an empty one.
  std::string value(10000, '\0');
  // Letters a to z repeat: value[0] is 'a' and value[26] is 'a' again.
  for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
  t.Add("append for blob", ZelTableAppend(c));
  t.Add("set blob", ZelTableSetBlob(c, 5, value.data(), int32_t(value.size())));
  // The Note memo gets 5000 bytes and then 5001, an odd byte count for a wide memo. Both answers
  // are traced.
  t.Add("set memo", ZelTableSetBlob(c, 4, value.data(), 5000));
  t.Add("set memo odd", ZelTableSetBlob(c, 4, value.data(), 5001));
  t.Add("set blob not a blob", ZelTableSetBlob(c, 2, value.data(), 10));
  t.Add("append confirm", ZelTableAppendConfirm(c));
  int16_t type = -1;
  // Returns the blob's size and sets type. That size sizes the read-back buffer, which is 0 bytes
  // if the call failed.
  const int32_t blobSize = ZelTableInitGetBlob(c, 5, 0, type);
  t.Add("init get blob", blobSize, [&] { return std::to_string(type); });
  std::string back(size_t(blobSize > 0 ? blobSize : 0), '\0');
  t.Add("perform get blob", ZelTablePerformGetBlob(c, back.data(), blobSize),
        [&] { return back == value.substr(0, back.size()) ? "same" : "differs"; });
  t.Add("init get memo", ZelTableInitGetBlob(c, 4, 0, type), [&] { return std::to_string(type); });
  std::string memo(5000, '\0');
  t.Add("perform get memo", ZelTablePerformGetBlob(c, memo.data(), 5000),
        [&] { return memo == value.substr(0, 5000) ? "same" : "differs"; });
  t.Add("init get not a blob", ZelTableInitGetBlob(c, 2, 0, type));
  // Clearing the blob needs an open edit, and it is confirmed before the empty blob is read back.
  t.Add("edit for empty blob", ZelTableEdit(c));
  t.Add("set blob empty", ZelTableSetBlob(c, 5, nullptr, 0));
  t.Add("edit confirm empty blob", ZelTableEditConfirm(c));
  t.Add("init get empty", ZelTableInitGetBlob(c, 5, 0, type));
  t.Add("perform get empty", ZelTablePerformGetBlob(c, nullptr, 0));

  // Filters, order, ranges, marks.
  t.Add("set index", ZelTableSetIndex(c, u"ByName", false));
  t.Add("access", ZelTableGetAccess(c, text, 100), [&] { return A(text); });
  t.Add("set index unknown", ZelTableSetIndex(c, u"Nope", false));
  t.Add("first by name", ZelTableFirst(c));
  t.Add("compare", ZelTableCompareBookmarks(c, u"", 1, 2));
  // The fill's Qty values run from 5 to 30 in steps of 5. The bad filter after it is traced, and
  // so is the row count that follows both.
  t.Add("sql filter", ZelTableSetSQLFilter(c, u"Qty > 12", 15, false));
  t.Add("sql filter bad", ZelTableSetSQLFilter(c, u"Qty >", 15, true));
  t.Add("filtered rows", ZelTableGetRowCount(c));
  t.Add("deactivate", ZelTableActivateFilter(c, false));
  t.Add("activate", ZelTableActivateFilter(c, true));
  t.Add("filtered first", ZelTableFirst(c));
  // An empty condition removes the filter before the sort order is set.
  t.Add("no filter", ZelTableSetSQLFilter(c, u"", 15, false));
  t.Add("sort order", ZelTableSetSortOrder(c, u"Qty"));
  // The lambda leaves the first row in Qty order in record. The range and locate steps below use
  // that buffer as their key.
  t.Add("sorted first", ZelTableFirst(c), [&] {
    ZelTableGetRecord(c, record.data(), size);
    return Digest(record.data(), size_t(size));
  });
  t.Add("sort order bad", ZelTableSetSortOrder(c, u"Nothing"));
  t.Add("index again", ZelTableSetIndex(c, u"ByName", false));
  // The same record is given as both bounds of the range.
  t.Add("range", ZelTableSetRange(c, record.data(), record.data(), size, 1, 1));
  t.Add("range small", ZelTableSetRange(c, record.data(), record.data(), size - 1, 1, 1));
  t.Add("range rows", ZelTableGetRowCount(c));
  t.Add("clear range", ZelTableClearRange(c));
  // exact starts true, and the line shows whatever it holds after the call.
  bool exact = true;
  t.Add("locate 2", ZelTableLocateRec2(c, u"ByName", record.data(), size, 1, exact), [&] { return std::to_string(exact); });
  t.Add("locate 2 small", ZelTableLocateRec2(c, u"ByName", record.data(), size - 1, 1, exact));
  t.Add("locate 2 no index", ZelTableLocateRec2(c, u"Nope", record.data(), size, 1, exact));
  // After locating, the lambda reads the record number the cursor moved to.
  t.Add("locate 3", ZelTableLocateRec3(c, u"Name = 'n3'", 5), [&] { return std::to_string(ZelTableGetRecNo(c)); });
  t.Add("locate 3 none", ZelTableLocateRec3(c, u"Name = 'zz'", 5));
  t.Add("locate 3 bad", ZelTableLocateRec3(c, u"Name = ", 5));
  // This filter call is traced as the mark step. The mark queries after it ask about records 4 and
  // 1.
  t.Add("mark", ZelTableSetSQLFilter(c, u"Qty >= 20", 7, false));
  t.Add("is marked", ZelTableIsMarked(c, 4));
  t.Add("is not marked", ZelTableIsMarked(c, 1));
  t.Add("goto mark", ZelTableGotoMark(c, 1, true));
  t.Add("goto next mark", ZelTableGotoMark(c, 1, false));
  // Deletes the marked records. The row count after it records how many are left.
  t.Add("delete marked", ZelTableDeleteMarkedRecs(c, nullptr, false));
  t.Add("rows after", ZelTableGetRowCount(c));
  t.Add("unmark", ZelTableUnmark(c));
  // No index named "ft" was made in this run, and the answer records that case.
  t.Add("word filter", ZelTableSetWordFilter(c, u"ft", u"word", 1));
  t.Add("refresh", ZelTableRefresh(c, true));

  // Locks, records ids, links, replace.
  t.Add("lock read", ZelTableLock(c, 1, false));
  // Each unlock follows its lock with the same number.
  t.Add("unlock read", ZelTableUnlock(c, 1));
  t.Add("lock write", ZelTableLock(c, 2, true));
  t.Add("unlock write", ZelTableUnlock(c, 2));
  TZelTableUsage usage;
  t.Add("usage", ZelTableGetUsage(c, &usage));
  // A null usage pointer records the answer for a missing out-structure.
  t.Add("usage nil", ZelTableGetUsage(c, nullptr));
  t.Add("next record id", ZelTableSetNextRecordId(c, 1, 100));
  t.Add("set auto no", ZelTableSetAutoNo(c, 5));
  // A second cursor on the same relation, for the linked-append and link steps.
  const int16_t c2 = ZelTableCreate(rltn, u"C2");
  t.Add("second cursor", Trace::Handle(c2));
  t.Add("append linked", ZelTableAppendLinked(c2, c));
  t.Add("append linked cancel", ZelTableAppendCancel(c2));
  t.Add("link", ZelTableLink(c2, c, 1, u"", u""));
  // Handle 0 with 0 is traced as the unlink step.
  t.Add("unlink", ZelTableLink(c2, 0, 0, u"", u""));
  t.Add("rel table", ZelTableCreateRelTable(c, nullptr, 0, u"Name"));
  t.Add("change rel entry", ZelTableChangeRelEntry(c, 1, 0, 2));
  t.Add("find linked", ZelTableFindLinkedRecordId(c, 2, u"x", type), [&] { return std::to_string(type); });
  t.Add("link info", ZelTableGetLinkInfo1(c, 2, 1, text, 100));
  t.Add("enum value", ZelTableGetEnumValue(c, 2, u"x"));
  t.Add("check replacement", ZelTableCheckReplacement(c, u"Qty := Qty + 1"));
  t.Add("replace", ZelTableReplace(c, u"Qty > 10", u"Qty := Qty + 1;", nullptr, false));
  // ":= :=" cannot parse, so this records a failing replace.
  t.Add("replace bad", ZelTableReplace(c, u"", u"Qty := := 1;", nullptr, false));
  t.Add("export", ZelTableExportToZel(c, u"Copy", nullptr, 0, u"", nullptr));
  t.Add("exported", ZelSessExistsTable(Sess, u"Copy"));
  // Columns 2 and 3 are exported into Copy2, only for rows with Qty above 20.
  const int16_t map[] = {2, 3};
  t.Add("export mapped", ZelTableExportToZel(c, u"Copy2", map, 2, u"Qty > 20", nullptr));
  t.Add("delete record", ZelTableDeleteRecord(c));
  t.Add("rows before empty", ZelTableGetRowCount(c));
  // The row counts before and after emptying, then First on the empty table, record how each
  // behaves.
  t.Add("empty", ZelTableEmpty(c));
  t.Add("rows after empty", ZelTableGetRowCount(c));
  t.Add("first of none", ZelTableFirst(c));
  t.Add("delete second", ZelTableDelete(c2));
  // The cursor is deleted, and the record-number call after it records the stale-handle answer.
  t.Add("delete cursor", ZelTableDelete(c));
  t.Add("deleted cursor", ZelTableGetRecNo(c));
  t.Add("close", ZelSessCloseDb(Sess));
  return t.Lines();
}

// Each test gets its own pipe directory and server process. Sessions made through Remote, or
// pushed into sessions_, are deleted before the server is stopped.
class RemoteCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pipe directory is set before client startup and before the server starts, so both sides
    // use the same directory.
    os::SetLocalPipeDirectory(pipeDir_.Path());
    ZelClientStartup();
    server_ = std::make_unique<ServerProcess>(pipeDir_.Path());
    ASSERT_TRUE(server_->WaitUntilAccepting());
  }
  // The order is: delete the sessions, stop the server and expect exit 0, shut the client down,
  // then clear the pipe directory.
  void TearDown() override {
    for (int16_t h : sessions_) ZelSessDelete(h);
    // A server that could not be started leaves none to stop.
    if (server_) EXPECT_EQ(server_->Stop(), 0);
    ZelClientShutdown();
    os::SetLocalPipeDirectory("");
  }
  // Only positive handles are kept for TearDown. A failed creation is reported by EXPECT_GT and
  // passed back unchanged.
  int16_t Remote(const String& Location = u"db@.") {
    const int16_t h = ZelCreateSession(Location.c_str());
    EXPECT_GT(h, 0);
    if (h > 0) sessions_.push_back(h);
    return h;
  }
  // The full path of a file in the server's home directory.
  std::string Home(const std::string& Name) const { return server_->Home().File(Name); }

  // pipeDir_ is declared before server_. It is therefore built first and destroyed last, after the
  // server object is gone.
  os::ScopedTempDir pipeDir_{"zelpipe"};
  std::unique_ptr<ServerProcess> server_;
  std::vector<int16_t> sessions_;
};

}  // namespace

// A local session with an empty location gives the expected lines, and a remote one on the server
// gives the lines compared against them.
TEST_F(RemoteCallsTest, TheCallsAnswerAsOnALocalSession) {
  os::ScopedTempDir local("zellocal");
  const int16_t l = ZelCreateSession(u"");
  sessions_.push_back(l);
  const std::vector<std::string> expected = RunCalls(l, U(local.File("shop")), local.Path());
  const int16_t r = Remote(u"shop@.");
  const std::vector<std::string> got = RunCalls(r, u"shop@.", server_->Home().Path());
  // The sizes are asserted first so the loop below indexes both vectors in range.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
  // The database is the server's, in its home directory.
  struct stat st {};
  // Checks that the remote run's database exists as a path in the server's home.
  EXPECT_EQ(stat(Home("shop").c_str(), &st), 0);
}

TEST_F(RemoteCallsTest, TheTableCallsAnswerAsOnALocalSession) {
  os::ScopedTempDir local("zellocal");
  const int16_t l = ZelCreateSession(u"");
  sessions_.push_back(l);
  const std::vector<std::string> expected = RunTableCalls(l, U(local.File("shop")), local.Path());
  const int16_t r = Remote(u"shop@.");
  const std::vector<std::string> got = RunTableCalls(r, u"shop@.", server_->Home().Path());
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
  // Setting ZEL_SHOW_TRACE prints the remote run's lines after the comparison.
  if (std::getenv("ZEL_SHOW_TRACE"))
    for (const std::string& line : got) std::printf("%s\n", line.c_str());
}

// A blob read that fails on the server keeps its reason: the request that
// ends the transfer afterwards is a step of the same call, not a call that
// starts without the last error.
TEST_F(RemoteCallsTest, AFailedBlobReadKeepsItsReason) {
  // One record with a 100-byte blob. Reading it back asks for 100 bytes more than InitGetBlob
  // reported.
  const int16_t r = Remote(u"blobs@.");
  ASSERT_EQ(ZelSessCreateDatabase(r, 0, u"blobs", true, 0, u""), 0);
  ASSERT_EQ(ZelSessOpenDb(r, u"blobs", u"user", u"", 1024, 0), 0);
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Pic", zel::ctBlob)};
  const TZelTableInfo info = TableInfo(u"Pics");
  ASSERT_EQ(ZelSessCreateTable(r, &info, u"", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  const int16_t rltn = ZelSessOpenTable(r, u"Pics", u"", 15, 0, 0);
  ASSERT_GT(rltn, 0);
  const int16_t c = ZelTableCreate(rltn, u"C");
  ASSERT_GT(c, 0);
  const std::string value(100, 'x');
  ASSERT_EQ(ZelTableAppend(c), 0);
  ASSERT_EQ(ZelTableSetBlob(c, 2, value.data(), int32_t(value.size())), 0);
  ASSERT_EQ(ZelTableAppendConfirm(c), 0);
  int16_t type = 0;
  const int32_t size = ZelTableInitGetBlob(c, 2, 0, type);
  ASSERT_GT(size, 0);
  // More than the value holds.
  std::string back(size_t(size) + 100, '\0');
  // The failing read must leave a nonzero code and a non-empty message as the session's last
  // error.
  EXPECT_LT(ZelTablePerformGetBlob(c, back.data(), size + 100), 0);
  int16_t code = 0;
  char16_t message[256] = {};
  ASSERT_EQ(ZelSessGetLastError(r, code, message, 255), 0);
  EXPECT_NE(code, 0) << A(message);
  EXPECT_NE(A(message), "");
  EXPECT_EQ(ZelTableDelete(c), 0);
}

// Every table handle of 256 and more names a cursor only where one of its
// session's connection is: handles of another connection's cursors, of
// sessions that do not exist and of free slots answer -101.
TEST_F(RemoteCallsTest, TheTableHandleSweep) {
  // a and b are two sessions on one database. a creates and fills the table, and b reaches it
  // through FindRltnHdl.
  const int16_t a = Remote(u"sweep@.");
  const int16_t b = Remote(u"sweep@.");
  ASSERT_EQ(ZelSessCreateDatabase(a, 0, u"sweep", true, 0, u""), 0);
  ASSERT_EQ(ZelSessOpenDb(a, u"sweep@.", u"", u"", 0, 0), 0);
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId)};
  const TZelTableInfo info = TableInfo(u"T");
  ASSERT_EQ(ZelSessCreateTable(a, &info, u"", 1, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(ZelSessOpenDb(b, u"sweep@.", u"", u"", 0, 0), 0);
  const int16_t ca = ZelTableCreate(ZelSessOpenTable(a, u"T", u"", 15, 0, 0), u"A");
  const int16_t cb = ZelTableCreate(ZelSessFindRltnHdl(b, u"T"), u"B");
  const int16_t cb2 = ZelTableCreate(ZelSessFindRltnHdl(b, u"T"), u"B2");
  // A cursor handle divided by 256 gives its session's handle, so ca lies in a's range and cb in
  // b's.
  ASSERT_EQ(ca / 256, a);
  ASSERT_EQ(cb / 256, b);
  ASSERT_EQ(ZelTableAppend(ca), 0);
  ASSERT_EQ(ZelTableAppendConfirm(ca), 0);
  // One appended record, so First answers 1.
  ASSERT_EQ(ZelTableFirst(ca), 1);
  // The other connection's cursors answer as cursors, whatever they show.
  const int32_t atB = ZelTableGetRecNo(cb);
  ASSERT_NE(atB, kInvalidTableHandle);
  ASSERT_EQ(ZelTableGetRecNo(cb2), atB);
  int valid = 0;
  // Handles 256 to 2047 cover session numbers 1 to 7. Only the three cursors answer: ca with
  // record 1, and cb and cb2 with b's shared answer.
  for (int32_t h = 256; h < 256 * 8; ++h) {
    const int32_t got = ZelTableGetRecNo(int16_t(h));
    if (h == ca || h == cb || h == cb2) {
      EXPECT_EQ(got, h == ca ? 1 : atB) << h;
      ++valid;
    } else {
      EXPECT_EQ(got, kInvalidTableHandle) << h;
    }
  }
  EXPECT_EQ(valid, 3);
  // A handle past a 16-bit session number, negative ones.
  for (int16_t h : {int16_t(-1), int16_t(-256), int16_t(32767), int16_t(-32768)})
    EXPECT_EQ(ZelTableGetRecNo(h), kInvalidTableHandle) << h;
}

// Of the import and export calls a remote cursor carries the export into a
// table of the server's database alone, its condition and map applied on
// the server; the six others answer -107 and make no file.
TEST_F(RemoteCallsTest, OnlyTheExportToATableTravels) {
  // Three rows "tő1" to "tő3" with Qty 1 to 3 are written by SQL, then exported to Copy and
  // checked through the copy.
  const int16_t r = Remote(u"moves@.");
  ASSERT_EQ(ZelSessCreateDatabase(r, 0, u"moves", true, 0, u""), 0);
  ASSERT_EQ(ZelSessOpenDb(r, u"moves@.", u"", u"", 0, 0), 0);
  const TZelFieldSpec fields[] = {Column(u"Name", zel::ctWideString, 20), Column(u"Qty", zel::ctInteger)};
  const TZelTableInfo info = TableInfo(u"Goods");
  ASSERT_EQ(ZelSessCreateTable(r, &info, u"", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  const int16_t c = ZelTableCreate(ZelSessOpenTable(r, u"Goods", u"", 15, 0, 0), u"C");
  ASSERT_GT(c, 0);
  const int16_t st = ZelSessCreateStatement(r);
  for (const char16_t* insert : {u"INSERT INTO Goods (Name, Qty) VALUES ('tő1', 1)",
                                 u"INSERT INTO Goods (Name, Qty) VALUES ('tő2', 2)",
                                 u"INSERT INTO Goods (Name, Qty) VALUES ('tő3', 3)"}) {
    ASSERT_EQ(ZelStmtSetSqlText(st, insert), 0) << clienttest::LastError(r);
    ASSERT_EQ(ZelStmtPrepare(st, 0), 0);
    ASSERT_EQ(ZelStmtExecute(st), 1) << clienttest::LastError(r);
  }
  ASSERT_EQ(ZelStmtDelete(st), 0);
  // The callback is a lambda without captures, so it can convert to zel::ProgressCallback. The
  // counter is static so the lambda can reach it.
  static int progressCalls = 0;
  const zel::ProgressCallback progress = [](int32_t, int32_t) -> int16_t {
    ++progressCalls;
    return 0;
  };
  // Qty alone, into the copy's Qty.
  const int16_t map[] = {0, 2};
  // Qty >= 2 keeps 2 of the 3 rows. The progress callback is never invoked here.
  ASSERT_EQ(ZelTableExportToZel(c, u"Copy", map, 2, u"Qty >= 2", progress), 2) << clienttest::LastError(r);
  EXPECT_EQ(progressCalls, 0);
  const int16_t copy = ZelTableCreate(ZelSessOpenTable(r, u"Copy", u"", 15, 0, 0), u"Copy");
  ASSERT_GT(copy, 0) << clienttest::LastError(r);
  EXPECT_EQ(ZelTableGetRowCount(copy), 2);
  // Qty = 3 finds one row, Qty = 1 none because the condition dropped it, and Name = 'tő3' none
  // because the map copied Qty alone.
  for (const auto& [filter, count] : {std::pair<const char16_t*, int32_t>{u"Qty = 3", 1}, {u"Qty = 1", 0},
                                      {u"Name = 'tő3'", 0}}) {
    ASSERT_EQ(ZelTableSetSQLFilter(copy, filter, 15, false), 0) << clienttest::LastError(r);
    EXPECT_EQ(ZelTableGetRowCount(copy), count) << A(filter);
  }

  // The database directory's entry count, used to show that the rejected calls create no file.
  const int before = Entries(server_->Home().Path() + "/moves");
  ASSERT_GT(before, 0);
  // failures starts at -1.
  int32_t failures = -1;
  const int16_t all[] = {1, 2};
  // All six calls run while the array is built, before any result is checked.
  const std::pair<const char*, int32_t> others[] = {
      {"to text", ZelTableExportToText(c, u"out", '"', ';', false, tcsAnsi, all, 2, nullptr, nullptr)},
      {"to dBase", ZelTableExportToDBase(c, u"out", tcsAnsi, all, 2, nullptr, nullptr)},
      {"to XML", ZelTableExportToXml(c, u"out", all, 2, nullptr, nullptr)},
      {"from a table", ZelTableImportFromZel(c, u"Copy", 0, 0, 0, all, 2, nullptr, false, false, nullptr, failures)},
      {"from text", ZelTableImportFromText(c, u"out", 0, '"', ';', false, tcsAnsi, all, 2, nullptr, false, false,
                                           nullptr, failures)},
      {"from dBase",
       ZelTableImportFromDBase(c, u"out", 0, tcsAnsi, all, 2, nullptr, false, false, nullptr, failures)},
  };
  for (const auto& [what, result] : others) EXPECT_EQ(result, kNotSupportedByServer) << what;
  // The directory entry count is unchanged, and the cursor still shows its three rows.
  EXPECT_EQ(Entries(server_->Home().Path() + "/moves"), before);
  EXPECT_EQ(ZelTableGetRowCount(c), 3);
}

// Two sessions on one database: a creates and writes, and b lists the table and counts its rows.
TEST_F(RemoteCallsTest, TwoConnectionsOnOneDatabase) {
  const int16_t a = Remote(u"shared@.");
  const int16_t b = Remote(u"shared@.");
  ASSERT_EQ(ZelSessCreateDatabase(a, 0, u"shared", true, 0, u""), 0);
  ASSERT_EQ(ZelSessOpenDb(a, u"shared@.", u"", u"", 0, 0), 0);
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Qty", zel::ctInteger)};
  const TZelTableInfo info = TableInfo(u"Made");
  ASSERT_EQ(ZelSessCreateTable(a, &info, u"", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  // The other session lists the table one created.
  ASSERT_EQ(ZelSessOpenDb(b, u"shared@.", u"", u"", 0, 0), 0);
  char16_t names[256];
  ASSERT_GT(ZelSessGetTableNames(b, names, 255), 0);
  EXPECT_NE(String(names).find(u"Made"), String::npos) << A(names);

  const int16_t ra = ZelSessOpenTable(a, u"Made", u"", 15, 0, 0);
  // Opened with the database, which lists it.
  const int16_t rb = ZelSessFindRltnHdl(b, u"Made");
  ASSERT_GT(ra, 0);
  ASSERT_GT(rb, 0) << clienttest::LastError(b);
  ASSERT_EQ(ZelSessBeginTransaction(a), 0);
  const int16_t s = ZelSessCreateStatement(a);
  ASSERT_EQ(ZelStmtSetSqlText(s, u"INSERT INTO Made (Qty) VALUES (4)"), 0);
  ASSERT_EQ(ZelStmtPrepare(s, 0), 0);
  ASSERT_EQ(ZelStmtExecute(s), 1);
  EXPECT_EQ(ZelRltnRecordCount(ra), 1);
  // Unseen by the other until it commits.
  EXPECT_EQ(ZelRltnRecordCount(rb), 0);
  ASSERT_EQ(ZelSessEndTransaction(a), 0);
  // Committed: a session that opens the database now sees the record.
  const int16_t c = Remote(u"shared@.");
  ASSERT_EQ(ZelSessOpenDb(c, u"shared@.", u"", u"", 0, 0), 0);
  EXPECT_EQ(ZelRltnRecordCount(ZelSessFindRltnHdl(c, u"Made")), 1);

  // A handle of one connection names nothing on the other: each server
  // session reaches its own relations and statements only.
  TZelRemoteSession* sa = RemoteSessionOfHdl(a);
  TZelRemoteSession* sb = RemoteSessionOfHdl(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_EQ(sa->RemoteSessHdl() != sb->RemoteSessHdl(), true);
  // (a-1)*256+200 is slot 200 under session number a-1. Both the count and the close must reject
  // it.
  EXPECT_EQ(ZelRltnRecordCount(int16_t((a - 1) * 256 + 200)), kInvalidTableHandle);
  EXPECT_EQ(ZelRltnClose(int16_t((a - 1) * 256 + 200)), kInvalidRelationHandle);
  // b*256 + s%256 is s's slot number under session b, which must not reach a's statement.
  EXPECT_EQ(ZelStmtExecute(int16_t(b * 256 + s % 256)), kInvalidStatementHandle);
  EXPECT_EQ(ZelStmtDelete(s), 0);
}

namespace {

// Names of the environment variables the parent sets for the peer process: the pipe directory and
// the two channel descriptors.
constexpr const char* kPeerPipeDirVar = "ZEL_REMOTE_PEER_PIPE_DIR";
constexpr const char* kPeerPipesVar = "ZEL_REMOTE_PEER_PIPES";

// The other client process of TwoClientProcessesOnOneServer, with its own
// session on the server's "shared" database; run by itself it skips.
TEST(RemoteClientPeer, ServesAnotherTest) {
  // Without both variables the peer skips. Exit codes 13, 14 and 15 tell a bad channel, a failed
  // session or open, and an unknown command apart.
  const char* pipeDir = std::getenv(kPeerPipeDirVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!pipeDir || !pipes) GTEST_SKIP() << "started by TwoClientProcessesOnOneServer only";
  forktest::Channel channel;
  // The descriptors arrive as "in,out", for example "5,6".
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  os::SetLocalPipeDirectory(pipeDir);
  ZelClientStartup();
  const int16_t s = ZelCreateSession(u"shared@.");
  if (s <= 0 || ZelSessOpenDb(s, u"shared@.", u"", u"", 0, 0) != 0) _exit(14);
  // 'r' reports a session with the database open. The parent waits for it before its first
  // command.
  channel.Send('r');
  // Protocol: 'c' creates the table "Made", 'i' starts a transaction and
  // inserts one record, 'e' commits it; each answers 'k' or 'x'. 'q' ends.
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Qty", zel::ctInteger)};
  const TZelTableInfo info = TableInfo(u"Made");
  for (;;) {
    bool done = false;
    switch (channel.Receive()) {
      case 'c':
        done = ZelSessCreateTable(s, &info, u"", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr) == 0;
        break;
      case 'i': {
        // Any failed step gives 'x'. The statement is deleted whenever it was created, and the
        // transaction stays open until 'e'.
        const int16_t stmt = ZelSessCreateStatement(s);
        done = ZelSessBeginTransaction(s) == 0 && stmt > 0 &&
               ZelStmtSetSqlText(stmt, u"INSERT INTO Made (Qty) VALUES (4)") == 0 && ZelStmtPrepare(stmt, 0) == 0 &&
               ZelStmtExecute(stmt) == 1;
        if (stmt > 0) ZelStmtDelete(stmt);
        break;
      }
      case 'e':
        done = ZelSessEndTransaction(s) == 0;
        break;
      case 'q':
        // The peer frees its session and shuts the client down before it returns, and the parent
        // expects exit status 0.
        ZelSessDelete(s);
        ZelClientShutdown();
        return;
      default:
        _exit(15);  // the test went away
    }
    channel.Send(done ? 'k' : 'x');
  }
}

// A failed send yields 0, which never matches 'k'.
char Ask(forktest::Child& Peer, char Step) { return Peer.Send(Step) ? Peer.Receive() : char(0); }

}  // namespace

// Two client processes, each with its own session on one database of the
// server: what one creates the other lists, and what one's transaction
// writes stays unseen by the other until it commits.
TEST_F(RemoteCallsTest, TwoClientProcessesOnOneServer) {
  // The database is created before the peer starts, because the peer opens "shared@." at once.
  const int16_t b = Remote(u"shared@.");
  ASSERT_EQ(ZelSessCreateDatabase(b, 0, u"shared", true, 0, u""), 0);
  // Runs this same binary filtered to RemoteClientPeer.*, with the pipe directory in its
  // environment and its channel named by kPeerPipesVar.
  auto peer = forktest::ExecSelf("RemoteClientPeer.*", {std::string(kPeerPipeDirVar) + "=" + pipeDir_.Path()},
                                 kPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  ASSERT_EQ(Ask(*peer, 'c'), 'k');
  // b opens the database only after the peer has created Made, so the table is listed.
  ASSERT_EQ(ZelSessOpenDb(b, u"shared@.", u"", u"", 0, 0), 0);
  char16_t names[256];
  ASSERT_GT(ZelSessGetTableNames(b, names, 255), 0);
  EXPECT_NE(String(names).find(u"Made"), String::npos) << A(names);
  // Opened with the database, which lists it.
  const int16_t rb = ZelSessFindRltnHdl(b, u"Made");
  ASSERT_GT(rb, 0) << clienttest::LastError(b);

  ASSERT_EQ(Ask(*peer, 'i'), 'k');
  // The peer's insert is uncommitted, so b's count stays 0.
  EXPECT_EQ(ZelRltnRecordCount(rb), 0);
  ASSERT_EQ(Ask(*peer, 'e'), 'k');
  // Committed: a session that opens the database now sees the record (a
  // relation open before keeps the count it had).
  const int16_t c = Remote(u"shared@.");
  ASSERT_EQ(ZelSessOpenDb(c, u"shared@.", u"", u"", 0, 0), 0);
  EXPECT_EQ(ZelRltnRecordCount(ZelSessFindRltnHdl(c, u"Made")), 1);
  // 'q' lets the peer shut down, and Wait then reports its exit status.
  ASSERT_TRUE(peer->Send('q'));
  EXPECT_EQ(peer->Wait(), 0);
}

TEST_F(RemoteCallsTest, NoNameOrPathLeadsOutOfTheHome) {
  os::ScopedTempDir outside("zeloutside");
  // A file path in a directory outside the server's home. Absolute paths and parent-directory
  // climbs aim at it and at the home's parent.
  const std::string victim = outside.File("victim");
  const int16_t r = Remote(u"inside@.");
  ASSERT_EQ(ZelSessCreateDatabase(r, 0, u"inside", true, 0, u""), 0);
  const String absolute = U(victim);
  const String parent = u"../zeloutside";
  const struct {
    const char* what;
    std::function<int16_t()> call;
  } ways[] = {
      {"create database absolute", [&] { return ZelSessCreateDatabase(r, 0, absolute.c_str(), true, 0, u""); }},
      {"create database up", [&] { return ZelSessCreateDatabase(r, 0, u"a/../../zelescape", true, 0, u""); }},
      {"delete database up", [&] { return ZelSessDeleteDatabase(r, parent.c_str(), u""); }},
      {"open absolute", [&] { return ZelSessOpenDb(r, (absolute + u"@.").c_str(), u"", u"", 0, 0); }},
      {"open up", [&] { return ZelSessOpenDb(r, u"../inside@.", u"", u"", 0, 0); }},
  };
  // Each create, delete and open by an absolute path or a "../" climb must answer
  // kDatabaseNotFound.
  for (const auto& w : ways) EXPECT_EQ(w.call(), kDatabaseNotFound) << w.what;
  // The database is opened inside the home before the table and backup cases are tried.
  ASSERT_EQ(ZelSessOpenDb(r, u"inside@.", u"", u"", 0, 0), 0);
  const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId)};
  const TZelTableInfo escaping = TableInfo(U(victim));
  const TZelTableInfo climbing = TableInfo(u"../../zelclimb");
  const struct {
    const char* what;
    std::function<int16_t()> call;
  } tables[] = {
      {"backup absolute", [&] { return ZelSessBackupDatabase(r, 0, absolute.c_str()); }},
      {"backup up", [&] { return ZelSessBackupDatabase(r, 0, u"../zelbackup"); }},
      {"create table absolute",
       [&] { return ZelSessCreateTable(r, &escaping, u"", 1, fields, 0, nullptr, 0, nullptr, 0, nullptr); }},
      {"create table up",
       [&] { return ZelSessCreateTable(r, &climbing, u"", 1, fields, 0, nullptr, 0, nullptr, 0, nullptr); }},
      {"open table", [&] { return ZelSessOpenTable(r, absolute.c_str(), u"", 15, 0, 0); }},
      {"add table", [&] { return ZelSessAddTable(r, u"../../zelescape"); }},
      {"delete table", [&] { return ZelSessDeleteTable(r, absolute.c_str(), u""); }},
      {"exists table", [&] { return ZelSessExistsTable(r, u"..\\zelescape"); }},
      {"rename to outside", [&] { return ZelSessRenameTable(r, u"zelescape", absolute.c_str(), u""); }},
      {"remove table", [&] { return ZelSessRemoveTable(r, u"../zelescape"); }},
      {"find table", [&] { return ZelSessFindRltnHdl(r, u"/zelescape"); }},
  };
  // Every backup and table call aimed outside, whether by absolute path, "../", a backslash or a
  // leading "/", must answer kDatabaseNotFound.
  for (const auto& w : tables) EXPECT_EQ(w.call(), kDatabaseNotFound) << w.what;
  // SQL names tables of the open database only.
  const int16_t s = ZelSessCreateStatement(r);
  // The statement's results are ignored. Only the check that follows shows that nothing was
  // written outside.
  const String sql = u"CREATE TABLE \"" + absolute + u"\" (x INTEGER)";
  const int16_t set = ZelStmtSetSqlText(s, sql.c_str());
  if (set == 0 && ZelStmtPrepare(s, 0) == 0) ZelStmtExecute(s);
  ZelStmtDelete(s);
  // Nothing outside was made or touched.
  EXPECT_EQ(Entries(outside.Path()), 0) << "outside holds files";
  const std::string above = server_->Home().Path() + "/..";
  // None of the names the climbing calls used may appear next to the home directory.
  for (const char* name : {"zelbackup", "zelescape", "zelescape.zelt", "zelclimb", "zelclimb.zelt"})
    EXPECT_FALSE(clienttest::FileExists(above + "/" + name)) << name;
}
