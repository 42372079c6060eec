// Data sets over a database server started as a process: the register's
// maintenance script through a database component on "path@." and a table
// component on "Morvint" along "INDMN" gives the same records and values as
// the same script on a local directory, a 1 MB blob goes through a blob
// stream both ways, and another session's changes reach a data set at its
// next refresh (a remote cursor hears no change notices).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceStatements.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/RemoteTestSupport.h"

namespace {

using namespace clienttest;
using namespace remotetest;

// The register's rows: codes and Hungarian names, in no order.
const std::vector<std::pair<String, String>> kRows = {
    {u"1111", u"Ügyvéd"},      {u"2222", u"Ács"},          {u"3333", u"Kőműves"},     {u"4444", u"Kertész"},
    {u"5555", u"Asztalos"},    {u"6666", u"Zöldséges"},   {u"7777", u"Óvónő"},       {u"8888", u"Cukrász"},
    {u"9999", u"Csillagász"},  {u"1212", u"Kovács"},      {u"1313", u"Ékszerész"},   {u"1414", u"Szobafestő"},
};

// The message a step raised, or "(nothing raised)".
std::string Raised(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const Exception& e) {
    return A(e.Message());
  }
  return "(nothing raised)";
}

// The register's maintenance on the database at Location: the table made
// and filled, then searched key by key along INDMN, edited, inserted into
// and deleted from. Every record and value seen, as lines.
std::vector<std::string> MaintenanceScript(const String& Location) {
  std::vector<std::string> trace;
  TComponent owner(nullptr);
  auto* db = new TZelDatabase(&owner);
  db->SetName(u"Reg");
  db->SetLocation(Location);
  db->CreateDatabase();
  db->Open();
  {
    TZelTable make;
    make.SetDatabaseName(u"Reg");
    make.SetTableName(u"Morvint");
    make.FieldDefsZel().Add(u"KOD", zelds::dtWideString, true, 6);
    make.FieldDefsZel().Add(u"MEGNEV", zelds::dtWideString, false, u"Hungarian", 200);
    make.FieldDefsZel().Add(u"LEIRAS", zelds::dtWideMemo, false, 0);
    make.IndexDefs().Add(u"KOD", u"KOD", {ixUnique});
    make.IndexDefs().Add(u"INDMN", u"MEGNEV", {});
    make.CreateTable();
    make.Open();
    for (const auto& [kod, name] : kRows) make.AppendRecord({Variant(kod), Variant(name), Variant(u"leírás " + kod)});
  }
  TZelTable t;
  t.SetDatabaseName(u"Reg");
  t.SetTableName(u"Morvint");
  t.SetIndexName(u"INDMN");
  t.Open();
  auto here = [&](const std::string& What) {
    trace.push_back(What + ": " + A(t.FieldByName(u"KOD").AsString()) + " " + A(t.FieldByName(u"MEGNEV").AsString()) +
                    " | " + A(t.FieldByName(u"LEIRAS").AsString()) + " #" + std::to_string(t.RecNo()) + "/" +
                    std::to_string(t.RecordCount()));
  };
  auto walk = [&](const std::string& What) {
    std::string names;
    for (t.First(); !t.Eof(); t.Next()) names += A(t.FieldByName(u"MEGNEV").AsString()) + ",";
    trace.push_back(What + ": " + names);
  };
  walk("along INDMN");
  // Keystrokes of an incremental search by name.
  for (const char16_t* keys : {u"K", u"Ko", u"Kő", u"Cs", u"Cu", u"Ó", u"Zz", u"a"}) {
    t.FindNearest({Variant(String(keys))});
    here("find " + A(keys));
  }
  // Edit and post.
  t.FindNearest({Variant(String(u"Kert"))});
  t.Edit();
  t.FieldByName(u"MEGNEV").SetAsString(u"Kertépítő");
  t.FieldByName(u"LEIRAS").SetAsString(u"kertek építése és gondozása");
  t.Post();
  here("edited");
  // Insert.
  t.Insert();
  t.FieldByName(u"KOD").SetAsString(u"0001");
  t.FieldByName(u"MEGNEV").SetAsString(u"Bádogos");
  t.Post();
  here("inserted");
  // A duplicate code is refused and nothing is lost.
  t.Insert();
  t.FieldByName(u"KOD").SetAsString(u"0001");
  t.FieldByName(u"MEGNEV").SetAsString(u"Másik");
  trace.push_back("duplicate: " + Raised([&] { t.Post(); }));
  t.Cancel();
  // Delete.
  t.FindNearest({Variant(String(u"Óvó"))});
  here("to delete");
  t.Delete();
  here("after delete");
  walk("at the end");
  t.SetIndexName(u"KOD");
  walk("along KOD");
  t.Close();
  db->Close();
  return trace;
}

class DataSetRemoteTest : public ClientTest {
 protected:
  void SetUp() override {
    os::SetLocalPipeDirectory(pipeDir_.Path());
    ClientTest::SetUp();
    server_ = std::make_unique<ServerProcess>(pipeDir_.Path());
    ASSERT_TRUE(server_->WaitUntilAccepting());
  }
  void TearDown() override {
    ClientTest::TearDown();
    // A server that could not be started leaves none to stop.
    if (server_) EXPECT_EQ(server_->Stop(), 0);
    os::SetLocalPipeDirectory("");
  }

  os::ScopedTempDir pipeDir_{"zelpipe"};
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace

TEST_F(DataSetRemoteTest, TheMaintenanceScriptAnswersAsOnALocalDatabase) {
  os::ScopedTempDir local("zellocal");
  const std::vector<std::string> expected = MaintenanceScript(U(local.File("reg")));
  const std::vector<std::string> got = MaintenanceScript(u"reg@.");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
  if (std::getenv("ZEL_SHOW_TRACE"))
    for (const std::string& line : got) std::printf("%s\n", line.c_str());
  EXPECT_TRUE(FileExists(server_->Home().File("reg/Morvint.zelt")));
}

TEST_F(DataSetRemoteTest, AMegabyteBlobThroughABlobStream) {
  TComponent owner(nullptr);
  auto* db = new TZelDatabase(&owner);
  db->SetName(u"Pics");
  db->SetLocation(u"pics@.");
  db->CreateDatabase();
  db->Open();
  std::string value(size_t(1) << 20, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = char((i * 7919) >> 3);
  {
    TZelTable t;
    t.SetDatabaseName(u"Pics");
    t.SetTableName(u"Pictures");
    t.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 20);
    t.FieldDefsZel().Add(u"Picture", zelds::dtBlob, false, 0);
    t.CreateTable();
    t.Open();
    for (const char16_t* name : {u"big", u"empty"}) {
      t.Append();
      t.FieldByName(u"Name").SetAsString(name);
      auto stream = t.CreateBlobStream(t.FieldByName(u"Picture"), bmWrite);
      static_cast<TZelBlobStream&>(*stream).SetFormat(tbfPNG);
      if (String(name) == u"big") stream->WriteBuffer(value.data(), int64_t(value.size()));
      stream.reset();
      t.Post();
    }
  }
  TZelTable t;
  t.SetDatabaseName(u"Pics");
  t.SetTableName(u"Pictures");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 2);
  t.First();
  {
    auto stream = t.CreateBlobStream(t.FieldByName(u"Picture"), bmRead);
    EXPECT_EQ(static_cast<TZelBlobStream&>(*stream).Format(), tbfPNG);
    const std::vector<uint8_t> data = stream->ReadAll();
    ASSERT_EQ(data.size(), value.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), value.begin(),
                           [](uint8_t A, char B) { return A == uint8_t(B); }));
  }
  t.Next();
  {
    auto stream = t.CreateBlobStream(t.FieldByName(u"Picture"), bmRead);
    EXPECT_EQ(stream->Size(), 0);
  }
}

TEST_F(DataSetRemoteTest, AnotherSessionsChangesArriveAtTheNextRefresh) {
  TComponent owner(nullptr);
  auto* db = new TZelDatabase(&owner);
  db->SetName(u"Shared");
  db->SetLocation(u"shared@.");
  db->CreateDatabase();
  db->Open();
  {
    TZelTable make;
    make.SetDatabaseName(u"Shared");
    make.SetTableName(u"Codes");
    make.FieldDefsZel().Add(u"KOD", zelds::dtWideString, true, 6);
    make.CreateTable();
    make.Open();
    for (const char16_t* kod : {u"a", u"b", u"c"}) make.AppendRecord({Variant(String(kod))});
  }
  TZelTable t;
  t.SetDatabaseName(u"Shared");
  t.SetTableName(u"Codes");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 3);
  // A remote cursor takes no change callback.
  EXPECT_EQ(ZelTableSetOnChange(t.Handle(), nullptr), zelclient::kInvalidTableHandle);
  // Another session deletes a record.
  const int16_t other = ZelCreateSession(u"shared@.");
  ASSERT_GT(other, 0);
  ASSERT_EQ(ZelSessOpenDb(other, u"shared@.", u"", u"", 0, 0), 0);
  const int16_t stmt = ZelSessCreateStatement(other);
  ASSERT_EQ(ZelStmtSetSqlText(stmt, u"DELETE FROM Codes WHERE KOD = 'b'"), 0);
  ASSERT_EQ(ZelStmtPrepare(stmt, 0), 0);
  ASSERT_EQ(ZelStmtExecute(stmt), 1);
  ZelStmtDelete(stmt);
  ZelSessDelete(other);
  // Unheard until the data set refreshes.
  EXPECT_EQ(t.RecordCount(), 3);
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 2);
  std::string codes;
  for (t.First(); !t.Eof(); t.Next()) codes += A(t.FieldByName(u"KOD").AsString());
  EXPECT_EQ(codes, "ac");
}
