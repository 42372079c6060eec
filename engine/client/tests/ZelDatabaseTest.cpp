// The database component over real local sessions and directory databases:
// connecting, the registry, table opening with keys and links, the table
// list, maintenance, the engine callbacks and free expressions.
#include "engine/client/ZelDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/files/KxHostFile.h"
#include "platform/data/tests/MemDataSet.h"
#include "platform/os/DateTimeTypes.h"

namespace {

using namespace clienttest;
using zelclient::SetFieldText;

class DatabaseTest : public ClientTest {
 protected:
  void TearDown() override {
    owner_.reset();
    ClientTest::TearDown();
  }
  // A database component on the test's directory, owned by the test's form.
  TZelDatabase& NewDatabase(const String& Name, const String& DatabaseName = String()) {
    auto* db = new TZelDatabase(owner_.get());
    db->SetName(Name);
    if (!DatabaseName.empty()) db->SetDatabaseName(DatabaseName);
    db->SetLocation(U(dir_.Path()));
    return *db;
  }
  // The session a test prepares tables with; closed before the component
  // opens the directory.
  int16_t Preparing() {
    if (prep_ == 0) prep_ = OpenSession(U(dir_.Path()));
    return prep_;
  }
  void DonePreparing() {
    if (prep_ == 0) return;
    ZelSessCloseDb(prep_);
    prep_ = 0;
  }
  // A cursor on its first record of "Goods" with one record ("n1", 7), on
  // the preparing session; 0 or less when that fails.
  int16_t GoodsCursor() {
    CreateTable(Preparing(), u"Goods");
    const int16_t rltn = ZelSessOpenTable(prep_, u"Goods", u"", 15, 0, 0);
    if (rltn <= 0) return rltn;
    AppendRecord(prep_, rltn, u"n1", 7);
    const int16_t cursor = ZelTableCreate(rltn, u"c");
    return cursor > 0 && ZelTableFirst(cursor) >= 0 ? cursor : int16_t(0);
  }
  TZelRelation* Relation(TZelDatabase& Db, const String& Table) {
    const int16_t rltn = ZelSessFindRltnHdl(Db.Handle(), Table.c_str());
    return rltn > 0 ? Catalog(Db.Handle()).GetRelation(TZelCatalog::GetRltnIdx(rltn)) : nullptr;
  }

  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
  int16_t prep_ = 0;
};

// ---- connecting ------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, ConnectAndDisconnectRunTheEventsInOrder) {
  TZelDatabase& db = NewDatabase(u"Db1");
  EXPECT_EQ(A(db.DatabaseName()), "Db1");  // the component's name
  EXPECT_EQ(db.CacheSizeKB(), 40960);
  EXPECT_EQ(db.LockingTimeout(), 20000);
  EXPECT_EQ(db.IndexPageSize(), 4096);
  EXPECT_EQ(db.BlobBlockSize(), 512);
  EXPECT_TRUE(db.AutoCreateIndexes());
  std::vector<std::string> events;
  RecordConnectEvents(db, events);
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_NE(db.ConnectionId(), 0u);
  EXPECT_EQ(db.ServerTimeout(), 20000);  // 0 takes the engine's default
  EXPECT_EQ(db.DatabaseType(), zelds::dbtDirectory);
  EXPECT_FALSE(db.ReadOnly());
  const int16_t session = db.Handle();
  db.Close();
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_EQ(ZelSessHdlKind(session), zelclient::kInvalid);  // the session is gone
  EXPECT_EQ(events, (std::vector<std::string>{"before connect 0", "after connect 1", "before disconnect",
                                              "after disconnect 0"}));

  db.SetServerTimeout(5000);
  db.Open();
  EXPECT_EQ(db.ServerTimeout(), 5000);
  db.Close();
  events.clear();
}

TEST_F(DatabaseTest, SettersRefuseOrDisconnectWhileConnected) {
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  struct Refused {
    const char* What;
    std::function<void()> Set;
    const char* Text;
  } refused[] = {
      {"location", [&] { db.SetLocation(u"/x"); }, "Cannot change location while database is open"},
      {"private dir", [&] { db.SetPrivateDir(u"/x"); }, "Cannot change private directory while database is open"},
      {"name", [&] { db.SetDatabaseName(u"X"); }, "Cannot change the database name when connected"},
      {"automatic name", [&] { db.SetAutoDatabaseName(true); }, "Cannot change the database name when connected"},
      {"create", [&] { db.CreateDatabase(); }, "Cannot change the database name when connected"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.What);
    try {
      r.Set();
      ADD_FAILURE() << "not refused";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(A(e.Message()), r.Text);
    }
    EXPECT_TRUE(db.Connected());
  }
  // ReadOnly closes even when it does not change; Exclusive only on a change.
  db.SetExclusive(false);
  EXPECT_TRUE(db.Connected());
  db.SetReadOnly(false);
  EXPECT_FALSE(db.Connected());
  db.Open();
  db.SetExclusive(true);
  EXPECT_FALSE(db.Connected());
  // Settings go to the session while connected.
  db.SetExclusive(false);
  db.Open();
  db.SetCaseSensitive(true);
  db.SetLogLevel(2);
  EXPECT_TRUE(db.Connected());

  std::vector<String> descriptions;
  db.GetPropertyDescriptions(&descriptions);
  db.GetPropertyDescriptions(nullptr);
  ASSERT_EQ(descriptions.size(), 16u);
  EXPECT_EQ(A(descriptions[2]), "TZelDataBase.DatabaseName=Name der Datenbank");
  EXPECT_EQ(A(descriptions[15]), "TZelDataBase.OnPassword=X");
}

TEST_F(DatabaseTest, DuplicateNamesAreRefusedAndCaseVariantsAreNotUnique) {
  TZelDatabase& first = NewDatabase(u"First", u"Shared");
  TZelDatabase& second = NewDatabase(u"Second", u"Shared");
  first.Open();
  try {
    second.Open();
    ADD_FAILURE() << "connected twice";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Duplicate database name: \"Second\"");
  }
  EXPECT_FALSE(second.Connected());
  second.SetDatabaseName(u"SHARED");
  second.Open();
  EXPECT_TRUE(second.Connected());
  try {
    ZelDatabaseByName(u"shared");
    ADD_FAILURE() << "found one";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Database name \"shared\" is not unique");
  }
  EXPECT_EQ(ZelFindDatabaseByName(u"Shared", &first), ZelFindDatabaseByName(u"SHARED", &first));
  EXPECT_EQ(ZelFindDatabaseByName(u"Nobody"), -1);
}

TEST_F(DatabaseTest, AFailedConnectLeavesNoSession) {
  TZelDatabase& db = NewDatabase(u"Db1");
  db.SetLocation(U(dir_.Path() + "/missing/deeper.zeld"));
  try {
    db.Open();
    ADD_FAILURE() << "connected";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(e.ZelError(), zelclient::kDatabaseNotFound);
    EXPECT_EQ(A(e.Message()).rfind("Opening database \"" + dir_.Path() + "/missing/deeper.zeld\": " +
                                       A(CallMessage(zelclient::kDatabaseNotFound)),
                                   0),
              0u)
        << A(e.Message());
  }
  EXPECT_EQ(db.Handle(), 0);
  // A server location: the call interface's answer, like any failed connect.
  db.SetLocation(u"db@server");
  EXPECT_THROW(db.Open(), EDatabaseError);
  EXPECT_EQ(db.Handle(), 0);
}

// Refuses writing opens of one file, as the host refuses a user who may
// only read it.
std::string gReadOnlyFile;
int RefuseWriting(const std::string& Path, int Flags) {
  return (Flags & O_ACCMODE) != O_RDONLY && Path == gReadOnlyFile ? EACCES : 0;
}

TEST_F(DatabaseTest, ADatabaseThatOpensOnlyReadOnlyIsOpenedReadOnlyAndExclusive) {
  TZelDatabase& db = NewDatabase(u"Db1");
  gReadOnlyFile = dir_.Path() + "/single.zeld";
  db.SetLocation(U(gReadOnlyFile));
  db.SetDatabaseType(zelds::dbtSingleFile);
  db.CreateDatabase();
  zel::host::SetOpenFilter(RefuseWriting);
  struct Reset {
    ~Reset() { zel::host::SetOpenFilter(nullptr); }
  } reset;
  db.Open();
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_TRUE(db.Exclusive());
  EXPECT_EQ(db.DatabaseType(), zelds::dbtSingleFile);
  db.Close();
  // Asked read-only, it is not retried: it opens read-only and shared.
  db.SetExclusive(false);
  db.Open();
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_FALSE(db.Exclusive());
  db.Close();
  // Asked exclusive but writable, the refusal stands.
  db.SetReadOnly(false);
  db.SetExclusive(true);
  try {
    db.Open();
    ADD_FAILURE() << "opened";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(e.ZelError(), zelclient::kDatabaseNotFound);
  }
  EXPECT_FALSE(db.ReadOnly());
}

// ---- tables --------------------------------------------------------------------------------------------

TEST_F(DatabaseTest, TableDefsOpenAtConnectWithTheirEditLocks) {
  ASSERT_EQ(CreateTableNamed(Preparing(), u"Goods"), 0) << LastError(prep_);
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  db.TableDefs().AddTableDef(u"Goods").SetUseEditLocks(false);
  db.Open();
  TZelRelation* goods = Relation(db, u"Goods");
  ASSERT_NE(goods, nullptr);
  EXPECT_FALSE(goods->UseEditLocks());
  db.TableDefs().Items(0).SetUseEditLocks(true);  // applied live
  EXPECT_TRUE(goods->UseEditLocks());
  db.Close();
  // A table that does not open fails the connect, which leaves no session.
  db.TableDefs().AddTableDef(u"Missing");
  try {
    db.Open();
    ADD_FAILURE() << "connected";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(A(e.Message()).rfind("Setting table properties: ", 0), 0u) << A(e.Message());
  }
  EXPECT_EQ(db.Handle(), 0);
}

TEST_F(DatabaseTest, TheKeyIsAskedWhileTheHandlerRetries) {
  const String key80(80, u'k');
  CreateTable(Preparing(), u"Sec", key80);
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  const uint16_t mode = db.OpenMode(false, kZelAllAccessRights, tfmDefault);
  // Without a handler: the wrong key's error, no key in the text.
  try {
    db.OpenTable(u"Sec", u"secret-guess", false, kZelAllAccessRights, tfmDefault);
    ADD_FAILURE() << "opened";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(e.ZelError(), zelclient::kWrongPassword);
    EXPECT_EQ(A(e.Message()).rfind("Opening table \"Sec\": " + A(CallMessage(zelclient::kWrongPassword)), 0), 0u);
    EXPECT_EQ(A(e.Message()).find("secret-guess"), std::string::npos);
  }
  // A wrong key, then the right one with more than 80 characters: only 80
  // reach the engine.
  std::vector<std::string> asked;
  db.OnPassword = [&](void* Sender, const String& Table, String& Key, bool& Retry) {
    EXPECT_EQ(Sender, &db);
    EXPECT_TRUE(Key.empty());
    asked.push_back(A(Table));
    Key = asked.size() == 1 ? String(u"wrong") : key80 + u"tail";
    Retry = true;
  };
  const int16_t rltn = db.OpenRelation(u"Sec", u"also wrong", 0, mode);
  EXPECT_GT(rltn, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"Sec", "Sec"}));
  // Open already: no question.
  EXPECT_EQ(db.OpenTable(u"Sec", u"", false, kZelAllAccessRights, tfmDefault), rltn);
  EXPECT_EQ(asked.size(), 2u);
  // The handler giving up ends with the wrong key's code.
  CreateTable(db.Handle(), u"Sec2", u"other");
  db.OnPassword = [&](void*, const String&, String&, bool& Retry) { Retry = false; };
  EXPECT_EQ(db.OpenRelation(u"Sec2", u"", 0, mode), zelclient::kWrongPassword);
}

TEST_F(DatabaseTest, OpenModesFollowRightsExclusiveUseAndFlushing) {
  TZelDatabase& db = NewDatabase(u"Db1");
  EXPECT_EQ(db.OpenMode(false, {}, tfmDefault), 0xF8F0);
  EXPECT_EQ(db.OpenMode(false, kZelAllAccessRights, tfmFast), 0xF8FF);
  EXPECT_EQ(db.OpenMode(false, {tarEdit, tarIndex}, tfmSecure), 0xFAFA);
  EXPECT_EQ(db.OpenMode(true, {tarAppend}, tfmDefault), 0xF9F1);
  db.SetFlushMode(tfmSecure);
  db.SetExclusive(true);
  EXPECT_EQ(db.OpenMode(false, {tarDelete}, tfmDefault), 0xFBF4);
  EXPECT_EQ(db.OpenMode(false, {tarDelete}, tfmFast), 0xF9F4);
}

TEST_F(DatabaseTest, LinkedTablesOpenTransitivelyButNeverOutsideTheirDirectory) {
  const int16_t prep = Preparing();
  ASSERT_EQ(CreateTableNamed(prep, u"C"), 0) << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, u"B", {FieldSpec(u"ToC", zel::ctLink, 0, u"C")}), 0) << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, u"A", {FieldSpec(u"ToB", zel::ctLink, 0, u"B")}), 0) << LastError(prep);
  // A table in a directory beside the database and one linking there.
  ASSERT_EQ(mkdir((dir_.Path() + "/other").c_str(), 0777), 0);
  ASSERT_EQ(CreateTableNamed(prep, U(dir_.Path() + "/other/Far")), 0) << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, u"Near", {FieldSpec(u"ToFar", zel::ctLink, 0, u"../other/Far")}), 0)
      << LastError(prep);
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  EXPECT_GT(db.OpenTable(u"A", u"", false, kZelAllAccessRights, tfmDefault), 0);
  for (const char16_t* name : {u"A", u"B", u"C"}) EXPECT_GT(ZelSessFindRltnHdl(db.Handle(), name), 0) << A(name);
  EXPECT_GT(db.OpenTable(u"Near", u"", false, kZelAllAccessRights, tfmDefault), 0);
  EXPECT_LE(ZelSessFindRltnHdl(db.Handle(), u"Far"), 0);
}

TEST_F(DatabaseTest, TheTableListReadsEveryNameWhileDisconnected) {
  const int16_t prep = Preparing();
  ASSERT_EQ(CreateTableNamed(prep, u"With Blank"), 0) << LastError(prep);
  // Enough long names for more than 4095 characters of list.
  std::set<std::string> expected{"With Blank"};
  for (int i = 0; i < 25; ++i) {
    const std::string name = std::string(170, 'L') + "_" + std::to_string(1000 + i);
    ASSERT_EQ(CreateTableNamed(prep, U(name)), 0) << LastError(prep);
    expected.insert(name);
  }
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  std::vector<String> names = db.CreateTableNameList();
  EXPECT_FALSE(db.Connected());
  std::set<std::string> got;
  for (const String& n : names) got.insert(A(n));
  EXPECT_EQ(got, expected);
  db.GetTableNames(names, true);
  EXPECT_TRUE(names.empty());
}

// ---- transactions and maintenance ------------------------------------------------------------------

TEST_F(DatabaseTest, TransactionsAndTheirRefusalWhenDisconnected) {
  TZelDatabase& db = NewDatabase(u"Db1");
  EXPECT_FALSE(db.InTransaction());
  try {
    db.StartTransaction();
    ADD_FAILURE() << "started";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Cannot perform this action on a disconnected database");
  }
  db.SetTransIsolation(ttiRepeatableRead);  // kept, never sent
  db.Open();
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  db.StartTransaction();
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.TransIsolation(), ttiRepeatableRead);
}

TEST_F(DatabaseTest, CreateBackupCompressAndDeleteADatabase) {
  const std::string location = dir_.Path() + "/made";
  TZelDatabase& db = NewDatabase(u"Db1");
  db.SetLocation(U(location));
  db.SetManagementLevel(tmlManaged);
  db.CreateDatabase();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Handle(), 0);
  db.Open();
  EXPECT_EQ(db.ManagementLevel(), tmlManaged);
  ASSERT_EQ(CreateTableNamed(db.Handle(), u"Goods"), 0) << LastError(db.Handle());
  db.AddTable(u"Goods");
  db.Compress();
  db.Backup(U(dir_.Path() + "/copy"), zelds::dbtDirectory);
  db.CloseCachedTables();
  db.Close();

  TZelDatabase& copy = NewDatabase(u"Copy");
  copy.SetLocation(U(dir_.Path() + "/copy"));
  std::vector<String> names;
  copy.GetTableNames(names, false);
  EXPECT_EQ(names.size(), 1u);

  db.DeleteDatabase();
  EXPECT_FALSE(FileExists(location + "/made.zeld"));
  EXPECT_FALSE(FileExists(location + "/Goods.zelt"));
  // Deleting what is not there: the engine's refusal, no session left.
  db.SetLocation(U(dir_.Path() + "/nowhere/deep"));
  try {
    db.DeleteDatabase();
    ADD_FAILURE() << "deleted";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(A(e.Message()).rfind("Deleting database \"" + dir_.Path() + "/nowhere/deep\": ", 0), 0u);
  }
  EXPECT_EQ(db.Handle(), 0);
}

TEST_F(DatabaseTest, ProceduresRaiseAfterClearingTheirOutputsAndProgramsNeverRaise) {
  TZelDatabase& db = NewDatabase(u"Db1");
  db.LoadProgram(u"P");  // disconnected: still no error
  db.Open();
  std::vector<Variant> outputs{Variant(1), Variant(u"x")};
  try {
    db.ExecuteProcedure(u"Main", {Variant(2)}, outputs);
    ADD_FAILURE() << "ran";
  } catch (const EVelmoDBError&) {
    ADD_FAILURE() << "the handle refusal is a plain database error";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Executing procedure \"Main\": " + A(CallMessage(zelclient::kInvalidTableHandle)));
  }
  EXPECT_TRUE(outputs[0].IsEmpty());
  EXPECT_TRUE(outputs[1].IsEmpty());
  db.LoadProgram(u"P");
}

// ---- naming and automatic databases -------------------------------------------------------------------

TEST_F(DatabaseTest, AutomaticNamesNumberTheSessions) {
  TZelDatabase& first = NewDatabase(u"First", u"Base");
  first.SetAutoDatabaseName(true);
  EXPECT_EQ(A(first.DatabaseName()), "Base_0");
  TComponent otherForm(nullptr);
  auto* second = new TZelDatabase(&otherForm);
  second->SetDatabaseName(u"Base");
  second->SetAutoDatabaseName(true);
  EXPECT_EQ(A(second->DatabaseName()), "Base_1");
  // Setting the name again regenerates it.
  second->SetDatabaseName(u"Other");
  EXPECT_EQ(A(second->DatabaseName()), "Other_1");
  second->SetAutoDatabaseName(false);
  EXPECT_EQ(A(second->DatabaseName()), "Other_1");
  // Two databases on one form cannot both be named automatically.
  TZelDatabase& third = NewDatabase(u"Third");
  try {
    third.SetAutoDatabaseName(true);
    ADD_FAILURE() << "switched on";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()),
              "Third: Cannot enable AutoSessionName property with more than one session on a form or data-module");
  }
  EXPECT_FALSE(third.AutoDatabaseName());
}

TEST_F(DatabaseTest, TheLastDataSetLeavingAnAutomaticDatabaseFreesIt) {
  TZelDatabase* db = ZelCreateAutomaticDatabase(U(dir_.Path()));
  EXPECT_TRUE(db->Automatic());
  EXPECT_EQ(db->Owner(), nullptr);
  EXPECT_EQ(A(db->Location()), dir_.Path());
  EXPECT_EQ(ZelDatabaseByName(U(dir_.Path())), db);
  db->Open();
  memds::TMemDataSet one({{u"A", ftInteger}}), two({{u"A", ftInteger}});
  db->RegisterClient(one);
  db->RegisterClient(two);
  db->UnRegisterClient(one);
  EXPECT_EQ(ZelDatabaseByName(U(dir_.Path())), db);
  db->UnRegisterClient(two);
  EXPECT_EQ(ZelDatabaseByName(U(dir_.Path())), nullptr);
  // One the client layer still holds at shut-down goes with it.
  ZelCreateAutomaticDatabase(u"Left")->SetLocation(U(dir_.Path()));
}

// A data set that leaves its database when it closes, as the data set
// components do.
class DetachingDataSet : public memds::TMemDataSet {
 public:
  DetachingDataSet() : TMemDataSet({{u"A", ftInteger}}) {}
  TZelDatabase* Database = nullptr;

 protected:
  void InternalClose() override {
    TMemDataSet::InternalClose();
    if (TZelDatabase* db = std::exchange(Database, nullptr)) db->UnRegisterClient(*this);
  }
};

// Closing an automatic database closes its data sets, and the last of them
// leaves it on the way: the database lives on until its disconnect ends,
// and goes when a data set leaves it later.
TEST_F(DatabaseTest, AnAutomaticDatabaseClosingItsLastDataSetOutlivesItsDisconnect) {
  TZelDatabase* db = ZelCreateAutomaticDatabase(U(dir_.Path()));
  int afterDisconnect = 0;
  db->AfterDisconnect = [&](TCustomConnection&) { ++afterDisconnect; };
  db->Open();
  DetachingDataSet ds;
  ds.Database = db;
  db->RegisterClient(ds);
  ds.Open();
  db->Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(afterDisconnect, 1);
  ASSERT_EQ(ZelDatabaseByName(U(dir_.Path())), db);
  EXPECT_FALSE(db->Connected());
  // Attached and left again: now it goes.
  db->Open();
  ds.Database = db;
  db->RegisterClient(ds);
  ds.Open();
  ds.Close();
  EXPECT_EQ(ZelDatabaseByName(U(dir_.Path())), nullptr);
}

// ---- engine callbacks ---------------------------------------------------------------------------------

TEST_F(DatabaseTest, ThePasswordCallbackAsksTheSessionsDatabase) {
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  char16_t buffer[kZelPasswordBufferSize];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(ZelPasswordCallback(db.Handle(), u"T", buffer), 1);  // no handler
  EXPECT_EQ(buffer[0], u'#');
  std::string table;
  db.OnPassword = [&](void* Sender, const String& Table, String& Key, bool& Retry) {
    EXPECT_EQ(Sender, nullptr);
    table = A(Table);
    Key = String(100, u'z');
    Retry = true;
  };
  EXPECT_EQ(ZelPasswordCallback(db.Handle(), u"T", buffer), 0);
  EXPECT_EQ(table, "T");
  EXPECT_EQ(String(buffer), String(80, u'z'));
  db.OnPassword = [&](void*, const String&, String& Key, bool& Retry) {
    Key = u"ignored";
    Retry = false;
  };
  EXPECT_EQ(ZelPasswordCallback(db.Handle(), u"T", buffer), 1);
  EXPECT_EQ(ZelPasswordCallback(77, u"T", buffer), 1);  // no database
  ZelChangeCallback(db.Handle(), 5, 1, 2);             // no data set: nothing
  ZelChangeCallback(77, 5, 1, 2);
}

TEST_F(DatabaseTest, FreeExpressionsGiveTheirValues) {
  const int16_t cursor = GoodsCursor();
  ASSERT_GT(cursor, 0) << LastError(prep_);
  struct Case {
    const char16_t* Expression;
    Variant Expected;
  } cases[] = {
      {u"Qty * 0.5", Variant(3.5)},
      {u"'<' + Name + '>'", Variant(u"<n1>")},
      {u"Qty + 1", Variant(8LL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.Expression));
    Variant value;
    ZelEvaluateFreeExpression(prep_, {cursor}, 0, value, c.Expression);
    EXPECT_EQ(value.VarType(), c.Expected.VarType());
    EXPECT_EQ(A(value.AsString()), A(c.Expected.AsString()));
  }
  // Dates and times: the day alone, the time of day alone, and both.
  Variant today, now, both;
  ZelEvaluateFreeExpression(prep_, {cursor}, 0, today, u"Today");
  ZelEvaluateFreeExpression(prep_, {cursor}, 0, now, u"Now");
  ZelEvaluateFreeExpression(prep_, {cursor}, 0, both, u"CombineDateTime(Today, Now)");
  ASSERT_EQ(today.VarType(), varDate);
  ASSERT_EQ(now.VarType(), varDate);
  ASSERT_EQ(both.VarType(), varDate);
  EXPECT_NEAR(today.AsDateTime(), double(::Date()), 1.0);
  EXPECT_EQ(today.AsDateTime(), std::floor(today.AsDateTime()));
  EXPECT_GE(now.AsDateTime(), 0.0);
  EXPECT_LT(now.AsDateTime(), 1.0);
  EXPECT_NEAR(both.AsDateTime(), today.AsDateTime() + now.AsDateTime(), 1.0);
  Variant untouched(5);
  EXPECT_THROW(ZelEvaluateFreeExpression(prep_, {cursor}, 0, untouched, u"Qty +"), EVelmoDBExpressionError);
  EXPECT_EQ(untouched.AsInteger(), 5);
  ZelTableDelete(cursor);
}

// ---- threads ------------------------------------------------------------------------------------------------

// Runs Body(0) and Body(1) on two threads; the failures they count, an
// exception counting as one.
int FailuresOnTwoThreads(const std::function<void(int, std::atomic<int>&)>& Body) {
  std::atomic<int> failures{0};
  auto run = [&](int Index) {
    try {
      Body(Index, failures);
    } catch (...) {
      ++failures;
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  return failures.load();
}

// Two threads, each with its own database component on its own directory,
// connect, open encrypted tables through their password handlers and ask
// the registry through the engine's callback. Run under ThreadSanitizer.
TEST_F(DatabaseTest, TwoThreadsWithTheirOwnDatabases) {
  std::string dirs[2] = {dir_.Path() + "/t0", dir_.Path() + "/t1"};
  for (const std::string& d : dirs) {
    ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
    const int16_t s = OpenSession(U(d));
    for (int t = 0; t < 3; ++t) CreateTable(s, U("Sec" + std::to_string(t)), U("key" + std::to_string(t)));
    ZelSessCloseDb(s);
  }
  EXPECT_EQ(FailuresOnTwoThreads([&](int Index, std::atomic<int>& failures) {
    TZelDatabase db;
    db.SetDatabaseName(U("Thread" + std::to_string(Index)));
    db.SetLocation(U(dirs[Index]));
    int asked = 0;
    db.OnPassword = [&](void*, const String& Table, String& Key, bool& Retry) {
      ++asked;
      Key = u"key" + String(1, Table.back());
      Retry = true;
    };
    for (int round = 0; round < 3; ++round) {
      db.Open();
      for (int t = 0; t < 3; ++t)
        if (db.OpenTable(U("Sec" + std::to_string(t)), u"", false, kZelAllAccessRights, tfmDefault) <= 0)
          ++failures;
      char16_t key[kZelPasswordBufferSize];
      if (ZelPasswordCallback(db.Handle(), u"Sec1", key) != 0 || String(key) != u"key1") ++failures;
      db.Close();
    }
    if (asked != 3 * 4) ++failures;
  }), 0);
}

// The registry under two threads at once: components made, renamed,
// numbered, looked up and freed while the other thread's engine callbacks
// scan for a connected one. Run under ThreadSanitizer.
TEST_F(DatabaseTest, TheRegistryServesTwoThreadsAtOnce) {
  TZelDatabase& shared = NewDatabase(u"Shared");
  std::atomic<int> asked{0};
  shared.OnPassword = [&](void*, const String&, String& Key, bool& Retry) {
    ++asked;
    Key = u"k";
    Retry = true;
  };
  shared.Open();
  const int16_t session = shared.Handle();
  EXPECT_EQ(FailuresOnTwoThreads([&](int Index, std::atomic<int>& failures) {
    for (int round = 0; round < 40; ++round) {
      TZelDatabase db;
      db.SetDatabaseName(U("Thread" + std::to_string(Index) + "_" + std::to_string(round)));
      db.SetAutoDatabaseName(true);
      if (ZelDatabaseByName(db.DatabaseName()) != &db) ++failures;
      ZelDatabaseByName(U("Thread" + std::to_string(1 - Index) + "_" + std::to_string(round)));
      char16_t key[kZelPasswordBufferSize];
      if (ZelPasswordCallback(session, u"T", key) != 0 || String(key) != u"k") ++failures;
      ZelChangeCallback(session, 5, 1, 2);
    }
  }), 0);
  EXPECT_EQ(asked.load(), 80);
}

}  // namespace

namespace {

using namespace clienttest;

// Every relation slot taken by tables no cursor needs: opening one more
// still succeeds, the cached ones closing to make room. Opening 255 tables
// takes about 35 s under the sanitizers: run with ZEL_LONG_TESTS=1.
TEST_F(DatabaseTest, AFullRelationListMakesRoomByClosingCachedTables) {
  if (!std::getenv("ZEL_LONG_TESTS")) GTEST_SKIP() << "set ZEL_LONG_TESTS=1 to run";
  ASSERT_EQ(CreateTableNamed(Preparing(), u"T0"), 0) << LastError(prep_);
  DonePreparing();
  // Copies of one table's file are quicker than creating each.
  const std::string bytes = ReadFile(dir_.Path() + "/T0.zelt");
  ASSERT_FALSE(bytes.empty());
  const int total = TZelCatalog::kMaxRltnIdx + 1;
  for (int i = 1; i <= total; ++i) WriteFile(dir_.Path() + "/T" + std::to_string(i) + ".zelt", bytes);
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  int opened = 0;
  for (int i = 0; i < total; ++i) {
    const String name = U("T" + std::to_string(i));
    if (db.OpenTable(name, u"", false, kZelAllAccessRights, tfmDefault) > 0) ++opened;
  }
  EXPECT_EQ(opened, total);
  EXPECT_GT(ZelSessFindRltnHdl(db.Handle(), U("T" + std::to_string(total - 1)).c_str()), 0);
  db.CloseCachedTables();
}

}  // namespace

// Cycles and links to themselves open each table once; a table named with
// backslashes finds its links in its own directory.
TEST_F(DatabaseTest, LinkCyclesEndAndBackslashesSeparateToo) {
  const int16_t prep = Preparing();
  ASSERT_EQ(CreateTableNamed(prep, u"B", {FieldSpec(u"ToA", zel::ctLink, 0, u"A")}), 0) << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, u"A", {FieldSpec(u"ToB", zel::ctLink, 0, u"B")}), 0) << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, u"Self", {FieldSpec(u"ToSelf", zel::ctLink, 0, u"Self")}), 0) << LastError(prep);
  ASSERT_EQ(mkdir((dir_.Path() + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(CreateTableNamed(prep, U(dir_.Path() + "/sub/Q"), {FieldSpec(u"ToP", zel::ctLink, 0, u"P")}), 0)
      << LastError(prep);
  ASSERT_EQ(CreateTableNamed(prep, U(dir_.Path() + "/sub/P"), {FieldSpec(u"ToQ", zel::ctLink, 0, u"Q")}), 0)
      << LastError(prep);
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  db.Open();
  EXPECT_GT(db.OpenTable(u"A", u"", false, kZelAllAccessRights, tfmDefault), 0);
  EXPECT_GT(ZelSessFindRltnHdl(db.Handle(), u"B"), 0);
  EXPECT_GT(db.OpenTable(u"Self", u"", false, kZelAllAccessRights, tfmDefault), 0);
  EXPECT_GT(db.OpenTable(U(dir_.Path() + "\\sub\\P"), u"", false, kZelAllAccessRights, tfmDefault), 0);
  EXPECT_GT(ZelSessFindRltnHdl(db.Handle(), u"Q"), 0);
}

// A name holding the list's own separator, a comma or a quote comes back
// whole.
TEST_F(DatabaseTest, TheTableListKeepsNamesWithSemicolonsAndQuotesWhole) {
  const int16_t prep = Preparing();
  for (const char16_t* name : {u"a;b", u"c\"d", u"e,f", u"plain"})
    ASSERT_EQ(CreateTableNamed(prep, name), 0) << LastError(prep);
  DonePreparing();
  TZelDatabase& db = NewDatabase(u"Db1");
  std::set<std::string> got;
  for (const String& n : db.CreateTableNameList()) got.insert(A(n));
  EXPECT_EQ(got, (std::set<std::string>{"a;b", "c\"d", "e,f", "plain"}));
}

// Values and expressions longer than the first buffers: text results of
// thousands of characters, and an expression whose token string outgrows
// 512 bytes.
TEST_F(DatabaseTest, FreeExpressionsTakeLongTextsAndLongExpressions) {
  const int16_t cursor = GoodsCursor();
  ASSERT_GT(cursor, 0) << LastError(prep_);
  for (int n : {4000, 4200, 12000}) {
    SCOPED_TRACE(n);
    Variant v;
    ZelEvaluateFreeExpression(prep_, {cursor}, 0, v, os::Format(u"FillStr(Name, 'y', %d)", n));
    const String text = v.AsString();
    EXPECT_EQ(text.size(), size_t(n));
    EXPECT_EQ(text == u"n1" + String(size_t(n - 2), u'y'), true);
  }
  const String literal(600, u'q');
  Variant v;
  ZelEvaluateFreeExpression(prep_, {cursor}, 0, v, u"'" + literal + u"' + Name");
  EXPECT_EQ(v.AsString() == literal + u"n1", true);
  ZelTableDelete(cursor);
}
