// The database component on a server location ("database@."): connecting
// through a remote session with the events and network parameters, the
// connect sequence on the wire (with the read-only, exclusive retry), the
// table list past one message buffer, transactions and maintenance in the
// server's home directory, and a server killed under a connected database.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceStatements.h"
#include "engine/client/ZelDatabase.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "platform/os/OsLocalPipe.h"

namespace {

using namespace clienttest;
using namespace remotetest;

bool Exists(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0;
}

// The rows a statement changed, or its negative answer.
int32_t Execute(int16_t Sess, const String& Sql) {
  const int16_t stmt = ZelSessCreateStatement(Sess);
  if (stmt <= 0) return stmt;
  int32_t result = ZelStmtSetSqlText(stmt, Sql.c_str());
  if (result >= 0) result = ZelStmtPrepare(stmt, 0);
  if (result >= 0) result = ZelStmtExecute(stmt);
  ZelStmtDelete(stmt);
  return result;
}

// The message an operation raised, or "(nothing raised)".
template <class Fn>
std::string Raised(Fn&& Run) {
  try {
    Run();
  } catch (const EDatabaseError& e) {
    return A(e.Message());
  }
  return "(nothing raised)";
}

class DatabaseRemoteTest : public ClientTest {
 protected:
  void SetUp() override {
    os::SetLocalPipeDirectory(pipeDir_.Path());
    ClientTest::SetUp();
  }
  void TearDown() override {
    owner_.reset();
    ClientTest::TearDown();
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
    server_.reset();
    os::SetLocalPipeDirectory("");
  }
  // The server program on Home (a scratch home when empty).
  void StartServer(const std::string& Home = std::string()) {
    server_ = std::make_unique<ServerProcess>(pipeDir_.Path(), 8, Home);
    ASSERT_TRUE(server_->WaitUntilAccepting());
  }
  std::string InHome(const std::string& Name) const { return server_->Home().File(Name); }
  // A database component on Location, owned by the test's form.
  TZelDatabase& NewDatabase(const String& Name, const String& Location) {
    auto* db = new TZelDatabase(owner_.get());
    db->SetName(Name);
    db->SetLocation(Location);
    return *db;
  }
  // A database made in the server's home through a component of its own.
  void CreateDatabase(const String& Location) {
    TZelDatabase maker(nullptr);
    maker.SetName(u"Maker");
    maker.SetLocation(Location);
    maker.CreateDatabase();
  }

  os::ScopedTempDir pipeDir_{"zelpipe"};
  // A server killed by the test: its home directory outlives the test.
  std::unique_ptr<ServerProcess> killed_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<TComponent> owner_ = std::make_unique<TComponent>(nullptr);
};

}  // namespace

TEST_F(DatabaseRemoteTest, ConnectsThroughTheServerWithTheEventsInOrder) {
  StartServer();
  CreateDatabase(u"shop@.");
  // The server made it in its home directory.
  EXPECT_TRUE(Exists(InHome("shop")));

  TZelDatabase& db = NewDatabase(u"Db1", u"shop@.");
  std::vector<std::string> events;
  RecordConnectEvents(db, events);
  db.Open();
  ASSERT_TRUE(db.Connected());
  const int16_t session = db.Handle();
  ASSERT_EQ(ZelSessHdlKind(session), zelclient::kRemote);
  TZelRemoteSession* remote = RemoteSessionOfHdl(session);
  ASSERT_NE(remote, nullptr);
  EXPECT_GT(remote->RemoteSessHdl(), 0);
  // 0 takes the engine's default, which reaches the pipe too.
  EXPECT_EQ(db.ServerTimeout(), 20000);
  EXPECT_EQ(remote->PipeReadTimeout(), 20000);
  EXPECT_NE(db.ConnectionId(), 0u);
  EXPECT_EQ(db.DatabaseType(), zelds::dbtDirectory);
  EXPECT_FALSE(db.ReadOnly());
  EXPECT_FALSE(db.Exclusive());
  db.Close();
  EXPECT_EQ(db.Handle(), 0);
  EXPECT_EQ(ZelSessHdlKind(session), zelclient::kInvalid);
  EXPECT_EQ(events, (std::vector<std::string>{"before connect 0", "after connect 1", "before disconnect",
                                              "after disconnect 0"}));

  db.SetServerTimeout(5000);
  db.Open();
  EXPECT_EQ(db.ServerTimeout(), 5000);
  remote = RemoteSessionOfHdl(db.Handle());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->PipeReadTimeout(), 5000);
  db.Close();

  // A database the server does not have: both opens answer -58 and the
  // component ends disconnected, its session gone, nothing made.
  TZelDatabase& missing = NewDatabase(u"Db2", u"nothere@.");
  const std::string text = Raised([&] { missing.Open(); });
  EXPECT_EQ(text.rfind("Opening database \"nothere@.\": " + A(CallMessage(zelclient::kDatabaseNotFound)), 0), 0u)
      << text;
  EXPECT_FALSE(missing.Connected());
  EXPECT_FALSE(missing.ReadOnly());
  EXPECT_FALSE(missing.Exclusive());
  EXPECT_FALSE(Exists(InHome("nothere")));
  // A location leading out of the home is refused the same way.
  TZelDatabase& outside = NewDatabase(u"Db3", u"../shop@.");
  EXPECT_EQ(Raised([&] { outside.Open(); }).rfind("Opening database \"../shop@.\": ", 0), 0u);
}

// The connect and disconnect requests as a scripted server sees them: the
// database part of the location, the network parameters with the time-out
// and the station name, and the second open with the read-only and
// exclusive flags after -58.
TEST_F(DatabaseRemoteTest, TheConnectSequenceOnTheWire) {
  int opens = 0;
  ScriptedPeer peer([&](const std::string& Request) -> std::vector<std::string> {
    switch (CodeOf(Request)) {
      case 1:
        return {Bytes::Reply(1).i16(3)};
      case 1055:
        return {Bytes::Reply(1055).i16(0).zt(u"AUTO").zt(u"").i32(777).zt(u"Undefined").zt(u"RO").i32(20000)};
      case 1001:
        // Only an exclusive reader may open it.
        return {Bytes::Reply(1001).i16(++opens == 1 ? -58 : 0)};
      case 1026:
        return {Bytes::Reply(1026).i16(0).i32(4).i16(1).i16(0)};
      case 1004:
        return {Bytes::Reply(1004).i16(1)};
      case 1039:
      case 1013:
      case 1041:
      case 1002:
      case 1003:
        return {Bytes::Reply(CodeOf(Request)).i16(0)};
      default:
        ADD_FAILURE() << "unexpected request " << CodeOf(Request);
        return {Bytes::Reply(CodeOf(Request)).i16(-107)};
    }
  });
  TZelDatabase& db = NewDatabase(u"Db1", u"stock/main@.");
  db.SetServerTimeout(5000);
  db.SetConnectionName(u"Kassza");
  db.SetPrivateDir(u"/private/dir");
  db.SetUserName(u"anna");
  db.SetPassword(u"pw");
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_TRUE(db.ReadOnly());
  EXPECT_TRUE(db.Exclusive());
  EXPECT_EQ(db.ConnectionId(), 777u);
  EXPECT_EQ(db.ManagementLevel(), tmlManaged);
  EXPECT_EQ(db.DatabaseType(), zelds::dbtSingleFile);
  db.Close();

  const std::vector<std::string> expected = {
      Bytes::Request(1).zt(u"stock/main").i16(8102).i16(8101),
      Bytes::Request(1055).i16(3),
      // No network directories; the read-only ones as the server gave them.
      Bytes::Request(1039).i16(3).zt(u"").zt(u"/private/dir").i32(777).zt(u"Kassza").zt(u"RO").i32(5000),
      Bytes::Request(1013).i16(3).i32(4096).i32(512),
      Bytes::Request(1001).i16(3).zt(u"stock/main").zt(u"anna").zt(u"pw").i16(0),
      Bytes::Request(1001).i16(3).zt(u"stock/main").zt(u"anna").zt(u"pw").i16(3),
      Bytes::Request(1026).i16(3),
      Bytes::Request(1041).i16(3).i16(0).i16(0).i16(1).i32(20000),
      Bytes::Request(1004).i16(3),
      Bytes::Request(1002).i16(3),
      Bytes::Request(1003).i16(3),
  };
  const std::vector<std::string> got = peer.Requests();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "request " << i << " " << CodeOf(got[i]);
}

TEST_F(DatabaseRemoteTest, TheTableListArrivesWholePastOneMessageBuffer) {
  StartServer();
  CreateDatabase(u"names@.");
  TZelDatabase& db = NewDatabase(u"Db1", u"names@.");
  db.Open();
  std::set<std::string> expected;
  size_t listBytes = 0;
  // Long names (their files' names still within the host's 255 bytes), so
  // few tables make the list longer than the 8192 bytes of a message buffer.
  for (int i = 0; i < 19; ++i) {
    const std::string name = std::string(225, 'N') + "_" + std::to_string(1000 + i);
    ASSERT_EQ(CreateTableNamed(db.Handle(), U(name)), 0) << LastError(db.Handle());
    expected.insert(name);
    listBytes += 2 * (name.size() + 1);
  }
  ASSERT_GT(listBytes, 8192u);
  std::set<std::string> got;
  for (const String& n : db.CreateTableNameList()) got.insert(A(n));
  EXPECT_EQ(got, expected);
  // A disconnected database connects for the list only.
  db.Close();
  got.clear();
  for (const String& n : db.CreateTableNameList()) got.insert(A(n));
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseRemoteTest, TransactionsAndMaintenanceInTheServersHome) {
  StartServer();
  TZelDatabase& db = NewDatabase(u"Db1", u"shop@.");
  db.SetManagementLevel(tmlManaged);
  db.CreateDatabase();
  EXPECT_FALSE(db.Connected());
  db.Open();
  EXPECT_EQ(db.ManagementLevel(), tmlManaged);
  ASSERT_EQ(CreateTableNamed(db.Handle(), u"Goods"), 0) << LastError(db.Handle());
  const int16_t rltn = db.OpenTable(u"Goods", u"", false, kZelAllAccessRights, tfmDefault);
  ASSERT_GT(rltn, 0);
  EXPECT_EQ(db.OpenTable(u"Goods", u"", false, kZelAllAccessRights, tfmDefault), rltn);

  db.StartTransaction();
  ASSERT_EQ(Execute(db.Handle(), u"INSERT INTO Goods (Name) VALUES ('a')"), 1);
  db.Rollback();
  EXPECT_EQ(ZelRltnRecordCount(rltn), 0);
  db.StartTransaction();
  ASSERT_EQ(Execute(db.Handle(), u"INSERT INTO Goods (Name) VALUES ('b')"), 1);
  db.Commit();
  EXPECT_EQ(ZelRltnRecordCount(rltn), 1);

  db.Compress();
  // The copy is the server's too, whichever form its location takes.
  db.Backup(u"copy@.", zelds::dbtDirectory);
  EXPECT_TRUE(Exists(InHome("copy")));
  db.Backup(u"copy2", zelds::dbtDirectory);
  EXPECT_TRUE(Exists(InHome("copy2")));
  EXPECT_EQ(Raised([&] { db.Backup(u"../away@.", zelds::dbtDirectory); }).rfind("Backing up database shop@.: ", 0),
            0u);
  EXPECT_FALSE(Exists(InHome("../away")));
  db.CloseCachedTables();
  db.Close();

  // The copy opens as a database of its own.
  TZelDatabase& copy = NewDatabase(u"Db2", u"copy@.");
  copy.Open();
  std::vector<String> names;
  copy.GetTableNames(names, false);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Goods"), names.end());
  EXPECT_GT(ZelRltnRecordCount(copy.OpenTable(u"Goods", u"", false, kZelAllAccessRights, tfmDefault)), 0);
  copy.Close();

  // Only the database's own files go.
  ASSERT_TRUE(Exists(InHome("shop/shop.zeld")));
  db.DeleteDatabase();
  EXPECT_FALSE(Exists(InHome("shop/shop.zeld")));
  EXPECT_FALSE(Exists(InHome("shop/Goods.zelt")));
  EXPECT_TRUE(Exists(InHome("copy/Goods.zelt")));
  TZelDatabase& gone = NewDatabase(u"Db3", u"gone@.");
  EXPECT_EQ(Raised([&] { gone.DeleteDatabase(); }).rfind("Deleting database \"gone@.\": ", 0), 0u);
  EXPECT_EQ(Raised([&] { gone.Open(); }).rfind("Opening database \"gone@.\": ", 0), 0u);
  EXPECT_FALSE(Exists(InHome("gone")));
}

TEST_F(DatabaseRemoteTest, AKilledServerFailsTheDatabaseUntilANewOneRuns) {
  StartServer();
  const std::string home = server_->Home().Path();
  CreateDatabase(u"shop@.");
  TZelDatabase& db = NewDatabase(u"Db1", u"shop@.");
  db.Open();
  ASSERT_EQ(CreateTableNamed(db.Handle(), u"Goods"), 0);

  EXPECT_EQ(server_->Kill(), 128 + SIGKILL);
  const std::string timeout = A(CallMessage(zelclient::kServerTimeout));
  EXPECT_EQ(Raised([&] { db.StartTransaction(); }), "Starting transaction: " + timeout);
  EXPECT_EQ(Raised([&] { db.CreateTableNameList(); }), "Reading table names: " + timeout);
  // The component still holds its session until it is closed.
  EXPECT_TRUE(db.Connected());
  db.Close();
  EXPECT_EQ(db.Handle(), 0);
  // No server: the session cannot be made.
  EXPECT_EQ(Raised([&] { db.Open(); }), "Connecting to database \"shop@.\": " + timeout);
  EXPECT_FALSE(db.Connected());

  // A new server on the same home serves the database again.
  killed_ = std::move(server_);
  StartServer(home);
  db.Open();
  ASSERT_TRUE(db.Connected());
  EXPECT_EQ(db.CreateTableNameList(), std::vector<String>{u"Goods"});
  db.Close();
}
