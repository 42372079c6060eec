// The frame of the call interface: messages, text copies, handle kinds,
// the session list's limits and the dispatch of invalid handles.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <set>
#include <thread>

#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "platform/os/OsRandom.h"

using namespace clienttest;
using namespace zelclient;

namespace {

// Prefills the whole buffer with '#' so a missing terminator or a write past it would show in the
// returned text. It also checks that ZelGetErrorMsg answers 0. The default MaxLen of 200 leaves
// room in the 256-unit buffer for every message in the table below.
std::string Message(int16_t Code, int16_t MaxLen = 200) {
  char16_t buffer[256];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(ZelGetErrorMsg(Code, buffer, MaxLen), 0);
  return A(buffer);
}

// Adds nothing to ClientTest. These tests use its dir_, sessions_ and session helpers as they are.
class CallInterfaceTest : public ClientTest {};

}  // namespace

// ---- messages -----------------------------------------------------------------------------

TEST_F(CallInterfaceTest, EveryCodeHasItsExactMessage) {
  // Each row pairs a code with the exact text expected for it. The positive code 1 maps to
  // "Unknown error", just like codes that have no entry. The -59 text keeps its %d placeholders
  // unformatted, because ZelGetErrorMsg does no formatting.
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {1, "Unknown error"},
      {0, "No error"},
      {-1, "Cannot open table"},
      {-2, "Out of memory"},
      {-3, "Cannot open module"},
      {-5, "Record is invalid"},
      {-7, "Invalid expression"},
      {-10, "Unknown table column"},
      {-11, "The record does not exist"},
      {-12, "Wrong password"},
      {-14, "Could not create table"},
      {-15, "Invalid access"},
      {-16, "The index does not exist"},
      {-17, "Invalid relation handle"},
      {-18, "Invalid index definition"},
      {-19, "Function can not be called in this context"},
      {-20, "Cannot delete record"},
      {-21, "Restructuring of table failed"},
      {-22, "Relation does not have a record id column"},
      {-23, "Column has not the correct data type"},
      {-25, "Could not write record to table"},
      {-26, "Record violates unique constraint"},
      {-27, "The index is still in use"},
      {-30, "The database table is read-only"},
      {-31, "Table access not possible at this time"},
      {-32, "Index is not available"},
      {-33, "Record is null"},
      {-38, "Record is unchanged"},
      {-40, "The procedure does not exist"},
      {-41, "The module does not exist"},
      {-42, "The procedure already exists"},
      {-43, "The identifier is not a valid VelmoDB identifier"},
      {-44, "Search-condition is invalid"},
      {-45, "The relation is already open"},
      {-46, "Error while executing SQL command"},
      {-47, "The database table is locked"},
      {-48, "Cannot delete index"},
      {-49, "Could not close relation"},
      {-50, "Invalid equate join"},
      {-51, "Could not delete table"},
      {-52, "Relation table (*.rel) not found"},
      {-53, "Could not create session"},
      {-54, "File already exists, directory not found or no write access"},
      {-55, "There is already a blob/memo transfer active"},
      {-56, "There is no active blob/memo transfer"},
      {-57, "Record is not in edit mode"},
      {-58, "Database not found"},
      {-59, "The SQL command has an error at row %d, column %d"},
      {-60, "Cannot execute SQL command"},
      {-61, "Compiler error"},
      {-62, "Error while executing program"},
      {-63, "Cannot begin or end the transaction"},
      {-64, "SQL command could not be prepared"},
      {-100, "Error in VelmoDB Engine"},
      {-101, "The table handle is invalid"},
      {-102, "An error occured in the database engine. Please save your work and re-start the application"},
      {-103, "The passed buffer is too small for the data."},
      {-104, "The statement handle is invalid"},
      {-105, "The session handle is invalid"},
      {-106,
       "A timeout occured during the server communication. Check whether the server is available and the "
       "timeout setting is correct"},
      {-107, "This function is not supported by the remote server"},
      {-108, "A communication error with the remote server has been detected"},
      {-201, "Error while reading from table"},
      {-202, "The program versions of VelmoDB server and client are not compatible"},
      {-203, "Unspecified error"},
      {-204, "Export failed"},
      {-205, "Import failed"},
  };
  // MaxLen 255 in a 256-unit buffer leaves one unit for the terminator. The code is streamed on
  // failure so the failing row is named. The return value is already checked by Message and is
  // ignored here.
  for (const auto& c : cases) {
    char16_t buffer[256];
    ZelGetErrorMsg(c.code, buffer, 255);
    EXPECT_EQ(A(buffer), c.text) << c.code;
  }
}

// Codes with no entry answer "Unknown error". This covers a gap inside the known range (-4), a
// value far below it (-999) and the largest int16_t (32767).
TEST_F(CallInterfaceTest, UnknownCodesAndCutCopies) {
  EXPECT_EQ(Message(-999), "Unknown error");
  EXPECT_EQ(Message(-4), "Unknown error");
  EXPECT_EQ(Message(32767), "Unknown error");
  // Cut to the maximum, with the zero right behind and nothing after it.
  char16_t buffer[16];
  // The guard fill shows exactly how many units the next call writes.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // MaxLen counts text units only. For -17 ("Invalid relation handle") with MaxLen 5, units 0 to 4
  // get "Inval" and unit 5 gets the zero. The caller therefore needs MaxLen + 1 units of room.
  ZelGetErrorMsg(-17, buffer, 5);
  EXPECT_EQ(String(buffer, 5), u"Inval");
  EXPECT_EQ(buffer[5], 0);
  EXPECT_EQ(buffer[6], u'#');
  // Nothing at all for a negative maximum or no buffer; only the zero for 0.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A negative maximum still answers 0 but writes nothing, not even the terminator.
  EXPECT_EQ(ZelGetErrorMsg(-17, buffer, -1), 0);
  EXPECT_EQ(buffer[0], u'#');
  // A null buffer is accepted and answers 0 without writing.
  EXPECT_EQ(ZelGetErrorMsg(-17, nullptr, 10), 0);
  // MaxLen 0 writes only the terminator at index 0 and leaves index 1 alone.
  ZelGetErrorMsg(-17, buffer, 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], u'#');
}

// Pins the exact values the interface reports, so any change to either constant fails here.
TEST_F(CallInterfaceTest, VersionAndDefaultLevel) {
  EXPECT_EQ(ZelGetVersion(), 8102);
  EXPECT_EQ(ZelGetDefaultTableLevel(), 6);
}

// StationName holds 41 char16_t. FieldText reads up to the first zero or to the end of the array,
// so a field with no zero yields all 41 units. SetFieldText cuts 100 units down to 40 and puts the
// zero at index 40, so stored text always stays terminated.
TEST(CallInterfaceFrame, RecordTextFieldsStopAtTheirCapacity) {
  TZelNetParams params;
  std::fill(std::begin(params.StationName), std::end(params.StationName), u'x');  // no zero anywhere
  EXPECT_EQ(FieldText(params.StationName).size(), 41u);
  SetFieldText(params.StationName, String(100, u'y'));
  EXPECT_EQ(FieldText(params.StationName), String(40, u'y'));
  EXPECT_EQ(params.StationName[40], 0);
}

// Both '/' and '\\' split elements. "C:a.txt" has no separator, so its directory is empty: a drive
// prefix is not treated as a directory. ExtensionOf looks only at the last element, so the dot in
// "da.ta" is ignored. A trailing separator gives an empty last element.
TEST(CallInterfaceFrame, PathsTakeBothSeparatorsAndNoDrives) {
  using namespace zelclient::path;
  EXPECT_EQ(DirectoryOf(u"/data/shop/a.zeld"), u"/data/shop");
  EXPECT_EQ(DirectoryOf(u"data\\shop\\a.txt"), u"data\\shop");
  EXPECT_EQ(DirectoryOf(u"C:a.txt"), u"");
  EXPECT_EQ(ExtensionOf(u"/da.ta/shop"), u"");
  EXPECT_EQ(ExtensionOf(u"/data/shop.zeld"), u".zeld");
  EXPECT_EQ(LastElement(u"/data/shop/"), u"");
}

// ---- handle kinds --------------------------------------------------------------------------

namespace {

// A session of another class that forwards nowhere: what the dispatch sees
// of a remote session. It records the calls that reach it.
class StandInRemote : public TZelRemoteSession {
 public:
  // The name carries a server part, but Initialize below returns 0 without connecting anywhere.
  StandInRemote() : TZelRemoteSession(u"db@server") {}
  // The dispatch asks this flag whether the session is open; the test flips it to false further
  // down.
  bool GetIsOpen() override { return open; }
  int16_t Initialize(int16_t) override { return 0; }
  // Records the handle it was called with, so the test can check that the call reached this object
  // unchanged. The value 7 cannot be confused with an interface error code.
  int16_t ZelSessCompressDatabase(int16_t SessHdl) override {
    calls.push_back(SessHdl);
    return 7;
  }
  // Copies at most MaxLen units of "R1;R2" but always returns the full length 5. With MaxLen 3 the
  // caller gets "R1;" and can tell from the 5 that the text was cut.
  int32_t ZelSessGetTableNames(int16_t, char16_t* Buffer, int32_t MaxLen) override {
    CopyText(u"R1;R2", Buffer, MaxLen);
    return 5;
  }
  // Public so the test can make the session look closed after handing ownership to the session
  // list.
  bool open = true;
  // Handles received by ZelSessCompressDatabase, in call order.
  std::vector<int16_t> calls;
};

// A session class the call interface does not know at all.
class ForeignSession : public TZelSession {
 public:
  // Always reports open, and Initialize and Uninitialize do nothing. Adding it to the session list
  // and deleting it there therefore needs no database and no connection.
  bool GetIsOpen() override { return true; }
  int16_t Initialize(int16_t) override { return 0; }
  void Uninitialize() override {}
};

}  // namespace

// Builds one handle of each situation: a closed local session, an open one with a relation, a
// remote one, one of an unknown class and a deleted one. Every handle-kind function and dispatcher
// is then checked against them.
TEST_F(CallInterfaceTest, HandleKinds) {
  const int16_t local = NewSession();  // closed
  const int16_t open = OpenSession(U(dir_.Path()));
  CreateTable(open, u"Goods");
  const int16_t rltn = ZelSessAddTable(open, u"Goods");
  ASSERT_GT(rltn, 0);
  auto remote = std::make_unique<StandInRemote>();
  StandInRemote* remotePtr = remote.get();
  // AddSession takes ownership, so remotePtr, taken before the move, is the only way left to
  // inspect and change the object.
  const int16_t remoteHdl = GetSessionList().AddSession(std::move(remote));
  const int16_t foreignHdl = GetSessionList().AddSession(std::make_unique<ForeignSession>());
  ASSERT_GT(remoteHdl, 0);
  ASSERT_GT(foreignHdl, 0);
  // The deleted handle is also dropped from sessions_, where NewSession recorded it, because the
  // session no longer exists.
  const int16_t deleted = NewSession();
  ZelSessDelete(deleted);
  sessions_.pop_back();

  // Relation handles are (session - 1) * 256 + index. Remote table and statement handles are
  // session * 256 + slot, while local tables and statements use small slot numbers. For example,
  // with remoteHdl 3 the relation handle is 2 * 256 + 3 = 515 and the table handle is 3 * 256 + 44
  // = 812. A session of a class the interface does not know still counts as kRemote, and 101 is
  // past the 100-session limit.
  const struct {
    const char* what;
    int16_t (*kind)(int16_t);
    int16_t handle;
    int16_t expected;
  } cases[] = {
      {"session local closed", ZelSessHdlKind, local, kLocal},
      {"session local open", ZelSessHdlKind, open, kLocal},
      {"session remote", ZelSessHdlKind, remoteHdl, kRemote},
      {"session of another class", ZelSessHdlKind, foreignHdl, kRemote},
      {"session 0", ZelSessHdlKind, 0, kInvalid},
      {"session -1", ZelSessHdlKind, -1, kInvalid},
      {"session 101", ZelSessHdlKind, 101, kInvalid},
      {"session 32767", ZelSessHdlKind, 32767, kInvalid},
      {"session deleted", ZelSessHdlKind, deleted, kInvalid},
      {"relation open", ZelRltnHdlKind, rltn, kLocal},
      {"relation of a free index", ZelRltnHdlKind, int16_t(rltn + 1), kInvalid},
      {"relation of a closed session", ZelRltnHdlKind, int16_t((local - 1) * 256 + 1), kInvalid},
      {"relation of a remote session", ZelRltnHdlKind, int16_t((remoteHdl - 1) * 256 + 3), kRemote},
      {"relation of no session", ZelRltnHdlKind, int16_t((deleted - 1) * 256 + 1), kInvalid},
      {"relation 0", ZelRltnHdlKind, 0, kInvalid},
      {"relation -32768", ZelRltnHdlKind, -32768, kInvalid},
      {"relation 32767", ZelRltnHdlKind, 32767, kInvalid},
      {"table 0", ZelTableHdlKind, 0, kInvalid},
      {"table -5", ZelTableHdlKind, -5, kInvalid},
      {"table empty slot", ZelTableHdlKind, 1, kInvalid},
      {"table 255 empty", ZelTableHdlKind, 255, kInvalid},
      {"table of a remote session", ZelTableHdlKind, int16_t(remoteHdl * 256 + 44), kRemote},
      {"table of a local session", ZelTableHdlKind, int16_t(open * 256 + 1), kInvalid},
      {"table of no session", ZelTableHdlKind, int16_t(deleted * 256 + 1), kInvalid},
      {"table 32767", ZelTableHdlKind, 32767, kInvalid},
      {"statement 0", ZelStmtHdlKind, 0, kInvalid},
      {"statement empty slot", ZelStmtHdlKind, 1, kInvalid},
      {"statement of a remote session", ZelStmtHdlKind, int16_t(remoteHdl * 256 + 1), kRemote},
      {"statement of no remote session", ZelStmtHdlKind, int16_t(open * 256 + 1), kInvalid},
      {"statement -32768", ZelStmtHdlKind, -32768, kInvalid},
  };
  // The label of each case is streamed so a failure names the situation rather than a bare handle.
  for (const auto& c : cases) EXPECT_EQ(c.kind(c.handle), c.expected) << c.what;

  // A remote session's calls reach its methods; one of a class the
  // interface cannot talk to answers -107.
  EXPECT_EQ(ZelSessCompressDatabase(remoteHdl), 7);
  // The remote method receives the session handle itself, exactly once.
  EXPECT_EQ(remotePtr->calls, std::vector<int16_t>{remoteHdl});
  char16_t names[8];
  // With MaxLen 3 only "R1;" and its zero land in names. The full length 5 is passed back through
  // the interface unchanged.
  EXPECT_EQ(ZelSessGetTableNames(remoteHdl, names, 3), 5);
  EXPECT_EQ(A(names), "R1;");
  // The foreign session is kRemote by kind, but its calls cannot be forwarded, so they answer
  // -107.
  EXPECT_EQ(ZelSessCompressDatabase(foreignHdl), kNotSupportedByServer);
  // Isolation level on a remote handle answers kInvalidSessionHandle rather than reaching
  // StandInRemote.
  EXPECT_EQ(ZelSessGetIsolationLevel(remoteHdl), kInvalidSessionHandle);
  // The lookups reverse the encodings: the relation handle maps back through (handle / 256) + 1,
  // and the table handle through 812 / 256 = 3 in the example above.
  EXPECT_EQ(RemoteSessionOfRltnHdl(int16_t((remoteHdl - 1) * 256 + 3)), remotePtr);
  EXPECT_EQ(LocalSessionOfRltnHdl(rltn), &Local(open));
  EXPECT_EQ(SessionHdlOfTableHdl(int16_t(remoteHdl * 256 + 44)), remoteHdl);
  // The dispatch of the other handle kinds: local, remote and invalid.
  auto localRelation = [&](TZelLocalSession& S, TZelRelation& R) -> int16_t {
    return &S == &Local(open) && &R == Catalog(open).GetRelation(TZelCatalog::GetRltnIdx(rltn)) ? 1 : -1;
  };
  // Returns 2 so a result can only come from the remote branch.
  auto remotePath = [](TZelRemoteSession&) -> int16_t { return 2; };
  // A local relation goes to the first callable, a remote one to the second, and a free index to
  // kInvalidRelationHandle. A relation of the foreign session goes to kNotSupportedByServer
  // without calling either callable.
  EXPECT_EQ(DispatchRelation(rltn, localRelation, remotePath), 1);
  EXPECT_EQ(DispatchRelation(int16_t((remoteHdl - 1) * 256 + 3), localRelation, remotePath), 2);
  EXPECT_EQ(DispatchRelation(int16_t(rltn + 1), localRelation, remotePath), kInvalidRelationHandle);
  EXPECT_EQ(DispatchRelation(int16_t((foreignHdl - 1) * 256 + 3), localRelation, remotePath), kNotSupportedByServer);
  // An exception thrown inside the local path does not escape the dispatcher. It turns into
  // kUnexpectedException, and its message is stored as the owning session's last error, as the
  // next line shows.
  auto throwing = [](TZelLocalSession&, TZelRelation&) -> int16_t { throw std::runtime_error("boom"); };
  EXPECT_EQ(DispatchRelation(rltn, throwing, remotePath), kUnexpectedException);
  EXPECT_EQ(LastError(open), "-123: Exception: boom");
  auto cursorPath = [](TZelLocalSession&, zel::TableCursorIntf&) -> int16_t { return 1; };
  // Table 1 is a local slot that holds nothing, so neither path runs. 812-style handles of a
  // remote session go to the remote path.
  EXPECT_EQ(DispatchTable(1, cursorPath, remotePath), kInvalidTableHandle);
  EXPECT_EQ(DispatchTable(int16_t(remoteHdl * 256 + 44), cursorPath, remotePath), 2);
  auto statementPath = [](TZelLocalSession&, StatementIntf&) -> int16_t { return 1; };
  // The same split applies to statements; a negative handle such as -1 is always invalid.
  EXPECT_EQ(DispatchStatement(1, statementPath, remotePath), kInvalidStatementHandle);
  EXPECT_EQ(DispatchStatement(int16_t(remoteHdl * 256 + 1), statementPath, remotePath), 2);
  EXPECT_EQ(DispatchStatement(-1, statementPath, remotePath), kInvalidStatementHandle);

  // A closed remote session's relation handles are invalid.
  remotePtr->open = false;
  // A relation handle of a remote session that no longer reports open counts as invalid, like one
  // of a deleted session.
  EXPECT_EQ(ZelRltnHdlKind(int16_t((remoteHdl - 1) * 256 + 3)), kInvalid);
  // It never connected, so its request 1003 cannot be sent; it goes anyway.
  EXPECT_EQ(ZelSessDelete(remoteHdl), kServerTimeout);
  // The handle is released even though ZelSessDelete answered kServerTimeout.
  EXPECT_EQ(ZelSessHdlKind(remoteHdl), kInvalid);
  // Removed through the list directly, so no session of this test is left behind.
  GetSessionList().DeleteSession(foreignHdl);
}

// CalcRltnHdl(2, 3) gives (2 - 1) * 256 + 3 = 259. GetSessionHandle(259) gives 259 / 256 + 1 = 2,
// so handles of session 1 start at 1 rather than 257.
TEST_F(CallInterfaceTest, RelationHandleCarriesSessionMinusOne) {
  EXPECT_EQ(TRelationList::CalcRltnHdl(2, 3), 259);
  EXPECT_EQ(TRelationList::GetSessionHandle(259), 2);
}

// ---- the handle tables -----------------------------------------------------------------------

namespace {
// Counts up on construction and down on destruction. live therefore shows how many statements the
// list still owns at any point.
struct CountedStatement : StatementIntf {
  explicit CountedStatement(int& Live) : live(Live) { ++live; }
  ~CountedStatement() override { --live; }
  int& live;
};
}  // namespace

// Slot numbers are handed out lowest-free first, freed slots are reused, and closing or deleting a
// session destroys that session's statements. Once every slot is taken, FindFreeSlot answers 0.
TEST_F(CallInterfaceTest, StatementSlotsAreReusedAndReleasedWithTheirSession) {
  StatementList& list = *Statements();
  const int16_t a = NewSession();
  const int16_t b = NewSession();
  int live = 0;
  // The lock is held from FindFreeSlot through Store, so no other caller can claim the same slot
  // in between.
  auto add = [&](int16_t Sess) {
    std::lock_guard lock(list.Lock());
    const int16_t h = list.FindFreeSlot();
    list.Store(h, std::make_unique<CountedStatement>(live), Sess);
    return h;
  };
  EXPECT_EQ(add(a), 1);
  EXPECT_EQ(add(b), 2);
  EXPECT_EQ(ZelStmtHdlKind(1), kLocal);
  EXPECT_EQ(SessionHdlOfStmtHdl(2), b);
  // Take hands the statement out of the list, and reset destroys it, so slot 1 becomes free and
  // live drops to 1.
  list.Take(1).reset();
  // The new statement gets slot 1 again, not slot 3, which shows the lowest free slot is chosen.
  EXPECT_EQ(add(b), 1);  // the first free slot again
  EXPECT_EQ(live, 2);
  // Closing b's database destroys both of b's statements, in slots 1 and 2. live reaches 0 and
  // slot 1 stops being local.
  EXPECT_EQ(ZelSessCloseDb(b), 0);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(ZelStmtHdlKind(1), kInvalid);
  // a's only statement goes when a is deleted. a was the first NewSession, so it sits at the front
  // of sessions_.
  add(a);
  EXPECT_EQ(ZelSessDelete(a), 0);
  sessions_.erase(sessions_.begin());
  EXPECT_EQ(live, 0);
  // Every handle a local statement can have is taken: none is left.
  std::lock_guard lock(list.Lock());
  // All slots are free at this point, so kMaxHandle stores fill every one of them.
  for (int i = 0; i < SlotTable<StatementIntf>::kMaxHandle; ++i)
    list.Store(list.FindFreeSlot(), std::make_unique<CountedStatement>(live), b);
  EXPECT_EQ(list.FindFreeSlot(), 0);
  // Releasing b destroys all kMaxHandle statements at once.
  list.ReleaseSession(b);
  EXPECT_EQ(live, 0);
}

// ---- sessions ------------------------------------------------------------------------------

TEST_F(CallInterfaceTest, TheHundredAndFirstSessionIsRefusedAndSlotsAreReused) {
  // Both nullptr and an empty name create local sessions, and the list holds 100 of them with
  // distinct handles.
  std::vector<int16_t> handles;
  for (int i = 0; i < 100; ++i) {
    const int16_t h = ZelCreateSession(nullptr);
    ASSERT_GT(h, 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(std::set<int16_t>(handles.begin(), handles.end()).size(), 100u);
  // The 101st create is refused while all 100 are live.
  EXPECT_EQ(ZelCreateSession(u""), kCannotCreateSession);
  EXPECT_EQ(ZelSessDelete(handles[41]), 0);
  // A second delete of the same handle is an invalid handle, not a success.
  EXPECT_EQ(ZelSessDelete(handles[41]), kInvalidSessionHandle);
  // The freed handle is the one handed out next. handles[41] is therefore live again, and the
  // final loop can delete all 100.
  EXPECT_EQ(ZelCreateSession(u""), handles[41]);
  for (int16_t h : handles) EXPECT_EQ(ZelSessDelete(h), 0);
}

TEST_F(CallInterfaceTest, ServersOtherThanTheLocalOneAreNotReached) {
  // A name with a server part goes to a remote connection, which here ends in kServerTimeout
  // rather than a session handle.
  EXPECT_EQ(ZelCreateSession(u"shop@server"), kServerTimeout);
}

// Each session draws its own nonzero station number. Its station name is that number in decimal,
// its connection id equals it, and Handle() matches the list handle.
TEST_F(CallInterfaceTest, EachSessionHasItsOwnStation) {
  const int16_t a = NewSession();
  const int16_t b = NewSession();
  for (int16_t h : {a, b}) {
    TZelLocalSession& s = Local(h);
    EXPECT_NE(s.Services()->StationId(), 0u);
    EXPECT_EQ(A(s.Services()->StationName()), std::to_string(s.Services()->StationId()));
    EXPECT_EQ(uint32_t(s.ConnectionId()), s.Services()->StationId());
    EXPECT_EQ(s.Handle(), h);
  }
}

namespace {
// Answers the values it was given, then 9 for ever.
class ScriptedRandom : public os::RandomSource {
 public:
  // Values are answered in order; once they run out, every call answers 9.
  explicit ScriptedRandom(std::vector<uint32_t> Values) : values(std::move(Values)) {}
  // The argument is ignored, so the scripted values come back exactly as given.
  uint32_t Next(uint32_t) override {
    if (next < values.size()) return values[next++];
    return 9;
  }
  std::vector<uint32_t> values;
  size_t next = 0;
};
}  // namespace

TEST_F(CallInterfaceTest, StationNumbersAreDrawnUntilNotZero) {
  // SetRandomSource returns the source it replaces, which is put back right after the session
  // exists so later sessions draw normally. The session draws 0, 0 and then 4711, so both zeros
  // are rejected and 4711 is kept.
  auto previous = os::SetRandomSource(std::make_unique<ScriptedRandom>(std::vector<uint32_t>{0, 0, 4711}));
  const int16_t h = NewSession();
  os::SetRandomSource(std::move(previous));
  EXPECT_EQ(Local(h).Services()->StationId(), 4711u);
  EXPECT_EQ(Local(h).ConnectionId(), 4711);
}

// Meant for ThreadSanitizer as well: configure a build with -DZEL_TSAN=ON and
// run this executable there.
TEST_F(CallInterfaceTest, EightThreadsCreateAndDeleteSessionsAtOnce) {
  // With 8 threads, at most 8 sessions are live at a time, well under the limit of 100. Every
  // failed create is therefore an error, not a full list.
  constexpr int kThreads = 8, kRounds = 40;
  std::atomic<bool> duplicate{false};
  std::atomic<int> failures{0};
  std::mutex liveLock;
  std::set<int16_t> live;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const int16_t h = ZelCreateSession(u"");
        if (h <= 0) {
          ++failures;
          continue;
        }
        {
          std::lock_guard lock(liveLock);
          // A handle handed out while another thread still holds it as live marks a duplicate.
          if (!live.insert(h).second) duplicate = true;
        }
        if (ZelSessHdlKind(h) != kLocal || ZelSessSetLogLevel(h, 0) != 0) ++failures;
        {
          std::lock_guard lock(liveLock);
          // The handle leaves the live set before it is deleted. Another thread that gets the
          // freed handle right after the delete must not be counted as a duplicate.
          live.erase(h);
        }
        if (ZelSessDelete(h) != 0) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(duplicate.load());
  EXPECT_EQ(failures.load(), 0);
}

// ---- the handle sweep ------------------------------------------------------------------------

namespace {

// A caller buffer with guard characters on both sides.
struct Guarded16 {
  // 8 guard units on each side of 64 usable ones. Untouched checks the usable part too, because
  // these calls must write nothing at all.
  static constexpr int kGuard = 8, kSize = 64;
  char16_t data[kGuard + kSize + kGuard];
  Guarded16() { std::fill(std::begin(data), std::end(data), u'#'); }
  char16_t* Buffer() { return data + kGuard; }
  bool Untouched() const {
    return std::all_of(std::begin(data), std::end(data), [](char16_t c) { return c == u'#'; });
  }
};

}  // namespace

// Every session call must answer kInvalidSessionHandle for bad handles without writing to any
// caller memory. Calls that reach the catalog must also answer it for a session with no open
// database.
TEST_F(CallInterfaceTest, EverySessionCallAnswersInvalidHandles) {
  const int16_t closed = NewSession();
  const int16_t deleted = NewSession();
  ZelSessDelete(deleted);
  sessions_.pop_back();
  const std::string backup = dir_.File("backup");

  // What every call may touch, with guards or known contents around it.
  Guarded16 text;
  // 99 and -7 are values no call would write, so any change shows that a call wrote through its
  // argument.
  int16_t code = 99;
  TZelDatabaseInfo info{-7, -7};
  TZelNetParams params;
  // The 0x23 byte pattern and the copy in before let memcmp detect a write to any byte of params.
  std::memset(&params, 0x23, sizeof params);
  const TZelNetParams before = params;
  // n is 63, so even a text cut to the maximum, plus its zero, stays inside the 64 usable units.
  const int16_t n = Guarded16::kSize - 1;
  // Each call with whether it reaches the catalog (and so needs an open
  // database).
  const struct {
    const char* name;
    std::function<int32_t(int16_t)> call;
    // Only calls marked true are run against the closed session; the others may succeed there.
    bool needsDatabase;
  } calls[] = {
      {"Delete", [&](int16_t h) { return ZelSessDelete(h); }, false},
      {"OpenDb", [&](int16_t h) { return ZelSessOpenDb(h, u"x", u"u", u"p", 10, 0); }, false},
      {"CloseDb", [&](int16_t h) { return ZelSessCloseDb(h); }, false},
      {"CreateDatabase", [&](int16_t h) { return ZelSessCreateDatabase(h, 0, u"", true, 1, u""); }, false},
      {"DeleteDatabase", [&](int16_t h) { return ZelSessDeleteDatabase(h, u"x.txt", u""); }, false},
      {"BackupDatabase", [&](int16_t h) { return ZelSessBackupDatabase(h, 0, U(backup).c_str()); }, true},
      {"CompressDatabase", [&](int16_t h) { return ZelSessCompressDatabase(h); }, true},
      {"BeginTransaction", [&](int16_t h) { return ZelSessBeginTransaction(h); }, true},
      {"EndTransaction", [&](int16_t h) { return ZelSessEndTransaction(h); }, true},
      {"CancelTransaction", [&](int16_t h) { return ZelSessCancelTransaction(h); }, true},
      {"GetIsolationLevel", [&](int16_t h) { return ZelSessGetIsolationLevel(h); }, true},
      {"AddTable", [&](int16_t h) { return ZelSessAddTable(h, u"x"); }, true},
      {"OpenTable", [&](int16_t h) { return ZelSessOpenTable(h, u"x", u"", 15, 0, 0); }, true},
      {"FindRltnHdl", [&](int16_t h) { return ZelSessFindRltnHdl(h, u"x"); }, true},
      {"ExistsTable", [&](int16_t h) { return ZelSessExistsTable(h, u"x"); }, true},
      {"RemoveTable", [&](int16_t h) { return ZelSessRemoveTable(h, u"x"); }, true},
      {"RenameTable", [&](int16_t h) { return ZelSessRenameTable(h, u"x", u"y", u""); }, true},
      {"DeleteTable", [&](int16_t h) { return ZelSessDeleteTable(h, u"x", u""); }, true},
      {"CloseUnneededTables", [&](int16_t h) { return ZelSessCloseUnneededTables(h); }, true},
      {"RegisterModifications", [&](int16_t h) { return ZelSessRegisterModifications(h); }, true},
      {"GetTableNames", [&](int16_t h) { return ZelSessGetTableNames(h, text.Buffer(), n); }, true},
      {"IsSingleFile", [&](int16_t h) { return ZelSessIsSingleFile(h); }, true},
      {"GetDbInfo", [&](int16_t h) { return ZelSessGetDbInfo(h, &info, sizeof info); }, true},
      {"GetLastError", [&](int16_t h) { return ZelSessGetLastError(h, code, text.Buffer(), n); }, false},
      {"GetLastErrorPos", [&](int16_t h) { return ZelSessGetLastErrorPos(h, text.Buffer(), n); }, false},
      {"SetNetParams", [&](int16_t h) { return ZelSessSetNetParams(h, &params, sizeof params); }, false},
      {"GetDefaultNetParams", [&](int16_t h) { return ZelSessGetDefaultNetParams(h, &params, sizeof params); }, false},
      {"SetPasswordCallback", [&](int16_t h) { return ZelSessSetPasswordCallback(h, nullptr); }, false},
      {"SetLogLevel", [&](int16_t h) { return ZelSessSetLogLevel(h, 1); }, false},
      {"SetSettings", [&](int16_t h) { return ZelSessSetSettings(h, true, false, true, 100); }, false},
      {"SetSystemSettings", [&](int16_t h) { return ZelSessSetSystemSettings(h, 16384, 1024); }, true},
  };

  // Five bad handles × 31 calls: zero, negative, the extremes of int16_t and a deleted session.
  for (int16_t h : {int16_t(0), int16_t(-1), int16_t(-32768), int16_t(32767), deleted})
    for (const auto& c : calls) EXPECT_EQ(c.call(h), kInvalidSessionHandle) << c.name << " " << h;
  EXPECT_TRUE(text.Untouched());
  EXPECT_EQ(code, 99);
  EXPECT_EQ(info.ManagementLevel, -7);
  EXPECT_EQ(std::memcmp(&params, &before, sizeof params), 0);

  // A session without an open database: every call that reaches the
  // catalog answers -105 and changes nothing.
  const int32_t indexPages = Local(closed).Services()->DefIndPageSize;
  for (const auto& c : calls)
    if (c.needsDatabase) EXPECT_EQ(c.call(closed), kInvalidSessionHandle) << c.name;
  EXPECT_EQ(Local(closed).Services()->DefIndPageSize, indexPages);
  EXPECT_TRUE(text.Untouched());
  EXPECT_EQ(info.ManagementLevel, -7);
  // BackupDatabase refused before creating the file.
  EXPECT_FALSE(FileExists(backup));
  // Calls that need no database work on a closed session.
  EXPECT_EQ(ZelSessCloseDb(closed), 0);
  // Settings need no database, so the closed session takes them: the locking timeout becomes 250
  // and automatic index creation is off.
  EXPECT_EQ(ZelSessSetSettings(closed, true, false, false, 250), 0);
  EXPECT_EQ(Local(closed).Services()->LockingTimeout(), 250);
  EXPECT_FALSE(Local(closed).Services()->AutoCreateIndexes());
}

// Size is checked before anything is written. One byte short, or a null pointer with the full
// size, answers kBufferTooSmall and leaves the record untouched.
TEST_F(CallInterfaceTest, RecordsTooSmallAnswerBufferTooSmall) {
  const int16_t h = OpenSession(U(dir_.Path()));
  TZelDatabaseInfo info{-7, -7};
  EXPECT_EQ(ZelSessGetDbInfo(h, &info, sizeof info - 1), kBufferTooSmall);
  EXPECT_EQ(ZelSessGetDbInfo(h, nullptr, sizeof info), kBufferTooSmall);
  EXPECT_EQ(info.ManagementLevel, -7);
  EXPECT_EQ(ZelSessGetDbInfo(h, &info, sizeof info), 0);
  EXPECT_EQ(info.ManagementLevel, int16_t(tmlUnmanaged));
  EXPECT_EQ(info.EncryptionMethod, int16_t(temNone));
  TZelNetParams params;
  std::memset(&params, 0x23, sizeof params);
  // Four bytes short is enough to refuse. ServerTimeout still holds the 0x23 pattern, so nothing
  // was copied.
  EXPECT_EQ(ZelSessGetDefaultNetParams(h, &params, sizeof params - 4), kBufferTooSmall);
  EXPECT_EQ(params.ServerTimeout, 0x23232323);
  // A null record is refused for the set direction too.
  EXPECT_EQ(ZelSessSetNetParams(h, nullptr, sizeof params), kBufferTooSmall);
}

// Reads the defaults, then sets every field and checks where each one lands in the session's
// services.
TEST_F(CallInterfaceTest, NetParams) {
  const int16_t h = NewSession();
  TZelNetParams params;
  ASSERT_EQ(ZelSessGetDefaultNetParams(h, &params, sizeof params), 0);
  EXPECT_EQ(A(FieldText(params.NetDirs)), "AUTO");
  EXPECT_EQ(A(FieldText(params.PrivateDir)), "");
  EXPECT_EQ(A(FieldText(params.StationName)), "Undefined");
  EXPECT_EQ(A(FieldText(params.ReadOnlyDirs)), "");
  // The default station number stays at or below 2147483646.
  EXPECT_LE(params.StationNo, 2147483646u);
  EXPECT_EQ(params.ServerTimeout, 20000);

  const std::string privateDir = dir_.File("private");
  SetFieldText(params.PrivateDir, U(privateDir));
  SetFieldText(params.NetDirs, u"N:\\net");
  SetFieldText(params.ReadOnlyDirs, u"/cdrom");
  // With no zero, the interface reads all 41 units, so the stored name is 41 long, not 40.
  std::fill(std::begin(params.StationName), std::end(params.StationName), u'S');  // no zero: read 41
  params.StationNo = 4711;
  // The station number given here replaces the drawn one and also becomes the connection id.
  ASSERT_EQ(ZelSessSetNetParams(h, &params, sizeof params), 0);
  TZelServices& services = *Local(h).Services();
  EXPECT_EQ(services.StationId(), 4711u);
  EXPECT_EQ(Local(h).ConnectionId(), 4711);
  EXPECT_EQ(services.StationName(), String(41, u'S'));
  EXPECT_EQ(A(services.NetDrv()), "N:\\net");
  EXPECT_EQ(A(services.GetCD()), "/cdrom");
  // The private directory is stored with a trailing '/' appended.
  EXPECT_EQ(A(services.PrivateDir()), privateDir + "/");
  struct stat st {};
  // Setting the parameters creates the private directory with mode 0700.
  ASSERT_EQ(stat(privateDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing directory is no failure.
  EXPECT_EQ(ZelSessSetNetParams(h, &params, sizeof params), 0);
}

// A break requested on another thread is visible once that thread has joined, and SetCtrlU(false)
// clears it again.
TEST_F(CallInterfaceTest, BreakRequestsComeFromAnyThread) {
  const int16_t h = NewSession();
  TZelLocalSession& s = Local(h);
  EXPECT_FALSE(s.UserBreak());
  std::thread([&] { s.RequestBreak(); }).join();
  EXPECT_TRUE(s.UserBreak());
  s.SetCtrlU(false);
  EXPECT_FALSE(s.UserBreak());
}
