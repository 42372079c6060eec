// The session, relation and statement requests of a remote session against
// a scripted server: every request as the bytes its table gives, and the
// replies (negative ones too) into the caller's buffers. The bytes here are
// written by hand from the message layouts, never from the declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/foundation/values/ZelData.h"

using namespace remotetest;
using namespace zelclient;

namespace {

// Local session 3 on server session 5: relation 4 of the session is 516 here
// and 1028 there, cursor and statement 7 are 775 here and 7 there.
constexpr int16_t kSess = 3;
// 516 is 2*256 + 4. Most relation requests send it as 1028, that is 4*256 + 4. Requests 2000,
// 2001, 2015, 2020, 2021 and 2030 send the bare 4, and 1023 sends 516 unchanged.
constexpr int16_t kRltn = 516;
// 517 is 2*256 + 5. Request 2019 sends it as 1029, while request 2026 passes it as the caller gave
// it.
constexpr int16_t kRltn2 = 517;
// 775 is 3*256 + 7, and statement requests send only the 7. Request 1030 likewise turns 775 and
// 776 into 7 and 8.
constexpr int16_t kTable = 775;

// A text field's bytes: the text and zeros up to N characters.
std::string Field(std::u16string_view Text, size_t N) {
  // Each character is one 16-bit unit, so a field of N characters is 2*N bytes. Field(u"C1", 41)
  // is 4 bytes of text and 78 of zeros. A Text longer than N is not cut; the loop then adds
  // nothing.
  Bytes b;
  b.wide(Text);
  for (size_t i = Text.size(); i < N; ++i) b.i16(0);
  return b;
}

// Each test makes its peer before Open so that request 1 has an answer. Declared first, the peer
// is also destroyed after the session.
class RemoteRequestsTest : public ::testing::Test {
 protected:
  // Points the local pipe directory at this test's temporary directory. TearDown resets it before
  // dir_ is destroyed, since members are destroyed after TearDown has run.
  void SetUp() override { os::SetLocalPipeDirectory(dir_.Path()); }
  void TearDown() override { os::SetLocalPipeDirectory(""); }

  // Answers request 1 with 5 and the others from Replies (by code; a bare
  // r16 0 for a code not listed).
  std::unique_ptr<ScriptedPeer> Peer(std::map<int16_t, std::vector<std::string>> Replies = {}) {
    // Replies is copied into the lambda, so the test's map need not outlive this call. Each code
    // maps to a list of messages for one request, which the progress test uses to send progress
    // messages before the result.
    return std::make_unique<ScriptedPeer>([Replies](const std::string& R) -> std::vector<std::string> {
      const int16_t code = CodeOf(R);
      // Request 1 is the one Initialize sends. Its reply 5 becomes the server session number that
      // the session requests carry.
      if (code == 1) return {Bytes::Reply(1).i16(5)};
      const auto it = Replies.find(code);
      if (it != Replies.end()) return it->second;
      // A call whose reply holds more than the result gets a short reply here. The first test
      // ignores the results, so only the request bytes matter there.
      return {Bytes::Reply(code).i16(0)};
    });
  }
  // The timeout is set before Initialize, which sends request 1 and must return the server's 5.
  // EXPECT is used because gtest's ASSERT macros need a function returning void.
  std::unique_ptr<TZelRemoteSession> Open() {
    auto s = std::make_unique<TZelRemoteSession>(u"shop@.");
    s->SetServerTimeout(5000);
    EXPECT_EQ(s->Initialize(kSess), 5);
    return s;
  }

  os::ScopedTempDir dir_ {"zelpipe"};
};

// Options 2, FldType 1 and Param 4 show up as i8(2), i16(1) and i32(4) in IdFieldList below.
TZelFieldSpec IdField() {
  TZelFieldSpec f;
  SetFieldText(f.Name, u"Id");
  f.Options = 2;
  f.FldType = 1;
  f.Param = 4;
  return f;
}

// Request 1031 writes FileName and Language with lp and EncryptionMethod as an i16. Request 2004
// writes the same record with zt and an i8.
TZelTableInfo Info() {
  TZelTableInfo info;
  SetFieldText(info.FileName, u"T");
  info.Level = 6;
  SetFieldText(info.Language, u"HU");
  info.EncryptionMethod = 1;
  info.Capacity = 100;
  return info;
}

// A field list of the one field above.
Bytes IdFieldList() {
  // A count of 1, then the field: its name, its options as one byte, two empty texts, the type,
  // the parameter and two zero words. Requests 1031 and 2004 put these bytes right after the text
  // k.
  return Bytes().i16(1).i16(0).zt(u"Id").i8(2).zt(u"").zt(u"").i16(1).i32(4).i16(0).i16(0);
}

}  // namespace

// Every request is sent once to a peer that answers each with a bare zero result. The bytes of
// each are checked in the order they were sent, and the calls' results are ignored.
TEST_F(RemoteRequestsTest, EveryRequestIsWrittenAsItsTableGivesIt) {
  auto peer = Peer();
  auto s = Open();
  // The outputs only need to exist. Their maxima (50, 40, 30, 31, 64) appear in the requests,
  // while some requests, such as 1027, carry no maximum.
  char16_t text[64];
  char16_t text2[64];
  char tokens[64];
  int16_t code = 0;
  int32_t row = 0, col = 0;
  TZelDatabaseInfo dbInfo;
  TZelIndexInfoBlock indexInfo;
  // Zero-initialized; request 1055 sends nothing of it.
  TZelNetParams params {};
  TZelCheckSpec check;
  TZelFullTextIndexDesc desc;
  TZelTableInfo tableInfo;
  TZelIntegrityRuleSpec ruleOut;
  TZelRltnInfo rltnInfo;
  const TZelFieldSpec field = IdField();
  TZelKeySpec key;
  key.IsPrimaryKey = true;
  SetFieldText(key.Name, u"PK");
  SetFieldText(key.Fields, u"Id");
  TZelCheckSpec checkIn;
  checkIn.ConstraintType = 3;
  SetFieldText(checkIn.Name, u"C1");
  SetFieldText(checkIn.SearchCondition, u"Id > 0");
  TZelIntegrityRuleSpec rule;
  SetFieldText(rule.Name, u"R1");
  SetFieldText(rule.MasterTable, u"M");
  SetFieldText(rule.MasterIndexSpec, u"Id");
  SetFieldText(rule.IndexSpec, u"MId");
  rule.InsertAction = 1;
  rule.UpdateAction = 2;
  rule.DeleteAction = 3;
  // The braces zero the numbers before the texts are set, so only the given values reach request
  // 1039.
  TZelNetParams net {};
  SetFieldText(net.NetDirs, u"n");
  SetFieldText(net.PrivateDir, u"p");
  net.StationNo = 77;
  SetFieldText(net.StationName, u"st");
  SetFieldText(net.ReadOnlyDirs, u"r");
  net.ServerTimeout = 5000;
  TZelFullTextDefinition ft;
  SetFieldText(ft.IndexTable, u"Words");
  SetFieldText(ft.Relation, u"Rel");
  SetFieldText(ft.FieldList, u"Name");
  SetFieldText(ft.ExtendedCharSet, u"x");
  SetFieldText(ft.ContraIndex, u"c");
  ft.ContraIndexIsAnsi = true;
  SetFieldText(ft.MaskField, u"M");
  ft.MaxReference = 9;
  ft.WorkStep = 8;
  ft.ScanHtml = true;
  ft.MinimalMode = true;
  ft.RecordsRead = 1;
  ft.SizeOfIndexTable = 2;
  ft.SizeOfRelTable = 3;
  // TokenizeSelection maps these handles to the server's 7 and 8. Tokenize instead sends given as
  // it is: 775 and 20, after the count 2 and their size in bytes, 4.
  const int16_t tables[] = {kTable, int16_t(kTable + 1)};
  const int16_t given[] = {kTable, 20};
  // SetParam sends the value only up to its first zero unit, so request 4006 carries abc while the
  // size 10 goes as given.
  const char16_t value[] = {u'a', u'b', u'c', 0, u'x', u'y', 0, 0, 0, 0};

  // Each case pairs a call with the bytes it must send. OpenDb drops the @ part of shop@. and its
  // argument 100; CheckStaticLink and SetSqlText use lp where most texts use zt.
  const struct {
    std::function<void()> call;
    std::string request;
  } cases[] = {
      // ---- session ----
      {[&] { s->ZelSessCreateDatabase(kSess, 1, u"shop", true, 2, u"k"); },
       Bytes::Request(1000).i16(5).i16(1).zt(u"shop").i16(1).i16(2).zt(u"k")},
      {[&] { s->ZelSessOpenDb(kSess, u"shop@.", u"u", u"p", 100, 3); },
       Bytes::Request(1001).i16(5).zt(u"shop").zt(u"u").zt(u"p").i16(3)},
      {[&] { s->ZelSessCloseDb(kSess); }, Bytes::Request(1002).i16(5)},
      {[&] { s->ZelSessDelete(kSess); }, Bytes::Request(1003).i16(5)},
      {[&] { s->ZelSessIsSingleFile(kSess); }, Bytes::Request(1004).i16(5)},
      {[&] { s->ZelSessGetTableNames(kSess, text, 50); }, Bytes::Request(1006).i16(5).i32(50)},
      {[&] { s->ZelSessGetRltnHdl(kSess, 4); }, Bytes::Request(1007).i16(5).i16(4)},
      {[&] { s->ZelSessSetPrimaryRltn(kSess, kRltn); }, Bytes::Request(1008).i16(5).i16(1028)},
      {[&] { s->ZelSessGetLastError(kSess, code, text, 40); }, Bytes::Request(1009).i16(5).i16(40)},
      {[&] { s->ZelSessGetLastErrorPos(kSess, text, 40); }, Bytes::Request(1010).i16(5).i16(40)},
      {[&] { s->ZelSessOpenTable(kSess, u"Goods", u"k", 15, 1, 0); },
       Bytes::Request(1011).i16(5).zt(u"Goods").zt(u"k").i16(15).i16(1).i16(0)},
      {[&] { s->ZelSessRenameTable(kSess, u"A", u"B", u"k"); },
       Bytes::Request(1012).i16(5).zt(u"A").zt(u"B").zt(u"k")},
      {[&] { s->ZelSessSetSystemSettings(kSess, 4096, 512); }, Bytes::Request(1013).i16(5).i32(4096).i32(512)},
      {[&] { s->ZelSessBeginTransaction(kSess); }, Bytes::Request(1015).i16(5)},
      {[&] { s->ZelSessCancelTransaction(kSess); }, Bytes::Request(1016).i16(5)},
      {[&] { s->ZelSessEndTransaction(kSess); }, Bytes::Request(1017).i16(5)},
      {[&] { s->ZelSessAddTable(kSess, u"Goods"); }, Bytes::Request(1018).i16(5).zt(u"Goods")},
      {[&] { s->ZelSessCheckStaticLink(kSess, u"L"); }, Bytes::Request(1019).i16(5).lp(u"L")},
      {[&] { s->ZelSessCloseUnneededTables(kSess); }, Bytes::Request(1020).i16(5)},
      {[&] { s->ZelSessDeleteTable(kSess, u"Goods", u"k"); }, Bytes::Request(1021).i16(5).zt(u"Goods").zt(u"k")},
      {[&] { s->ZelSessExistsTable(kSess, u"Goods"); }, Bytes::Request(1022).i16(5).zt(u"Goods")},
      // The relation handle as the caller gave it.
      {[&] { s->ZelSessCheckTable(kSess, kRltn); }, Bytes::Request(1023).i16(5).i16(516)},
      {[&] { s->ZelSessCompressDatabase(kSess); }, Bytes::Request(1024).i16(5)},
      {[&] { s->ZelSessDeleteDatabase(kSess, u"old", u"k"); }, Bytes::Request(1025).i16(5).zt(u"old").zt(u"k")},
      {[&] { s->ZelSessGetDbInfo(kSess, dbInfo); }, Bytes::Request(1026).i16(5)},
      {[&] { s->ZelSessGetStaticLinks(kSess, text, 40); }, Bytes::Request(1027).i16(5)},
      {[&] { s->ZelSessRemoveTable(kSess, u"Goods"); }, Bytes::Request(1028).i16(5).zt(u"Goods")},
      {[&] { s->ZelSessCopyStructure(kSess, u"a", u"b", u"c"); },
       Bytes::Request(1029).i16(5).zt(u"a").zt(u"b").zt(u"c")},
      {[&] { s->ZelSessTokenizeSelection(kSess, tables, 2, 9, tokens, u"x > 1", 64); },
       Bytes::Request(1030).i16(5).i32(2).i16(7).i16(8).i16(9).zt(u"x > 1").i32(64)},
      {[&] {
         // Info() is built inside the call, and its record goes out with lp texts and an i16
         // encryption method.
         const TZelTableInfo info = Info();
         // One field, key, check and rule each, so each list in the request starts with a count of
         // 1.
         s->ZelSessCreateTable(kSess, info, u"k", 1, &field, 1, &key, 1, &checkIn, 1, &rule);
       },
       Bytes::Request(1031)
           .i16(5)
           .lp(u"T")
           .i16(6)
           .lp(u"HU")
           .i16(1)
           .i32(100)
           .zt(u"k")
           .raw(IdFieldList())
           .i16(1).i16(1).zt(u"PK").zt(u"Id")
           .i16(1).i16(3).zt(u"C1").zt(u"Id > 0")
           .i16(1).zt(u"R1").zt(u"M").zt(u"Id").zt(u"MId").i16(1).i16(2).i16(3)},
      {[&] { s->ZelCheckIndexDescription(kRltn, u"Id"); }, Bytes::Request(1032).i16(1028).zt(u"Id")},
      {[&] { s->ZelIndexGetInfo(kRltn, u"ix", indexInfo); }, Bytes::Request(1033).i16(1028).zt(u"ix")},
      {[&] { s->ZelSessSetNetParams(kSess, net); },
       Bytes::Request(1039).i16(5).zt(u"n").zt(u"p").i32(77).zt(u"st").zt(u"r").i32(5000)},
      {[&] { s->ZelSessFindRltnHdl(kSess, u"Goods"); }, Bytes::Request(1040).i16(5).zt(u"Goods")},
      {[&] { s->ZelSessSetSettings(kSess, true, false, true, 1500); },
       Bytes::Request(1041).i16(5).i16(1).i16(0).i16(1).i32(1500)},
      {[&] { s->ZelSessCreateStatement(kSess); }, Bytes::Request(1042).i16(5)},
      // The table handles as the caller gave them.
      {[&] { s->ZelSessTokenize(kSess, 9, given, 2, tokens, u"x", 64); },
       Bytes::Request(1050).i16(5).i16(9).i32(2).i32(4).i16(775).i16(20).lp(u"x").i32(64)},
      {[&] { s->ZelEnableBreak(kSess, true); }, Bytes::Request(1054).i16(5).i16(1)},
      {[&] { s->ZelSessGetDefaultNetParams(kSess, params); }, Bytes::Request(1055).i16(5)},
      {[&] { s->ZelSetProjectDir(kSess, "dir"); }, Bytes::Request(1056).i16(5).i32(3).raw("dir")},
      {[&] { s->ZelSessBackupDatabase(kSess, 1, u"bk"); }, Bytes::Request(1057).i16(5).i16(1).zt(u"bk")},
      // ---- relation ----
      {[&] { s->ZelRltnGetName(kRltn, text, 40, true); }, Bytes::Request(2000).i16(4).i16(40).i16(1)},
      {[&] { s->ZelRltnGetParentRltn(kRltn, text, text2, 30, 31); }, Bytes::Request(2001).i16(4).i16(30).i16(31)},
      {[&] { s->ZelRltnRestructure(kRltn, Info(), u"k", 1, &field, 0, nullptr, 0, nullptr, 0, nullptr); },
       Bytes::Request(2004)
           .i16(1028)
           .zt(u"T")
           .i16(6)
           .zt(u"HU")
           .i8(1)
           .i32(100)
           .zt(u"k")
           .raw(IdFieldList())
           .i16(0)
           .i16(0)
           .i16(0)},
      {[&] { s->ZelRltnGetCheckCount(kRltn); }, Bytes::Request(2005).i16(1028)},
      {[&] { s->ZelRltnGetCheckSpec(kRltn, 2, check); }, Bytes::Request(2006).i16(1028).i16(2)},
      {[&] { s->ZelRltnGetFullTextIndexCount(kRltn); }, Bytes::Request(2007).i16(1028)},
      {[&] { s->ZelRltnGetFulltextIndexSpec(kRltn, 1, desc); }, Bytes::Request(2008).i16(1028).i16(1)},
      {[&] { s->ZelRltnGetIndexNames(kRltn, text, 40); }, Bytes::Request(2009).i16(1028).i16(40)},
      {[&] { s->ZelRltnFullTextIndexGetIndexNames(kRltn, text, 40); }, Bytes::Request(2010).i16(1028).i16(40)},
      {[&] { s->ZelRltnGetIndexDesc(kRltn, u"ix", text, 40, true, 2); },
       Bytes::Request(2011).i16(1028).zt(u"ix").i16(40).i16(1).i16(2)},
      {[&] { s->ZelRltnCreateIndex(kRltn, u"ix", u"Id", true); },
       Bytes::Request(2012).i16(1028).zt(u"ix").zt(u"Id").i16(1)},
      {[&] { s->ZelRltnDeleteIndex(kRltn, u"ix"); }, Bytes::Request(2013).i16(1028).zt(u"ix")},
      {[&] { s->ZelRltnGetTableInfo(kRltn, tableInfo); }, Bytes::Request(2015).i16(4)},
      {[&] { s->ZelRltnDeleteFulltextIndex(kRltn, u"ft"); }, Bytes::Request(2016).i16(1028).zt(u"ft")},
      {[&] { s->ZelRltnGetIntegrityRuleCount(kRltn); }, Bytes::Request(2017).i16(1028)},
      {[&] { s->ZelRltnGetIntegrityRuleSpec(kRltn, 1, ruleOut); }, Bytes::Request(2018).i16(1028).i16(1)},
      {[&] { s->ZelRltnGetMasterLink(kRltn, kRltn2, text, text2, 30, 31); },
       Bytes::Request(2019).i16(1028).i16(1029).i16(30).i16(31)},
      {[&] { s->ZelRltnRefreshIndex(kRltn, u"ix"); }, Bytes::Request(2020).i16(4).zt(u"ix")},
      {[&] { s->ZelRltnIsAdlRltn(kRltn); }, Bytes::Request(2021).i16(4)},
      {[&] { s->ZelRltnCreateFullTextIndex(kRltn, ft); },
       Bytes::Request(2022)
           .i16(1028)
           .zt(u"Words")
           .zt(u"Rel")
           .zt(u"Name")
           .zt(u"x")
           .zt(u"c")
           .i8(1)
           .zt(u"M")
           .i32(9)
           .i32(8)
           .i8(0).i8(0).i8(1).i8(0).i8(1)
           .i32(1)
           .i32(2)
           .i32(3)},
      {[&] { s->ZelRltnCreateFullTextIndex2(kRltn, u"ft", u"Name", u"Dict", u".,", nullptr, 0); },
       Bytes::Request(2023).i16(1028).zt(u"ft").zt(u"Name").zt(u"Dict").zt(u".,")},
      {[&] { s->ZelRltnRefreshFullTextIndex(kRltn, u"ft", nullptr, 0); }, Bytes::Request(2024).i16(1028).zt(u"ft")},
      {[&] { s->ZelRltnRecordCount(kRltn); }, Bytes::Request(2025).i16(1028)},
      // The second relation handle as the caller gave it.
      {[&] { s->ZelRltnFullTextIndexGetRelationNames(kRltn, kRltn2, text, 40); },
       Bytes::Request(2026).i16(1028).i16(517).i16(40)},
      {[&] { s->ZelRltnGetInfo(kRltn, rltnInfo); }, Bytes::Request(2027).i16(1028)},
      {[&] { s->ZelRltnClose(kRltn); }, Bytes::Request(2028).i16(1028)},
      {[&] { s->ZelRltnGetRelationTableName(kRltn, u"Col", text, 40); },
       Bytes::Request(2030).i16(4).zt(u"Col").i16(40)},
      {[&] { s->ZelRltnActivateEditLocks(kRltn, true); }, Bytes::Request(2033).i16(1028).i8(1)},
      // ---- statement ----
      {[&] { s->ZelStmtGetErrorPos(kTable, row, col); }, Bytes::Request(4000).i16(7)},
      {[&] { s->ZelStmtIsPrepared(kTable); }, Bytes::Request(4001).i16(7)},
      {[&] { s->ZelStmtSetCompat(kTable, 3); }, Bytes::Request(4002).i16(7).i16(3)},
      {[&] { s->ZelStmtUnprepare(kTable); }, Bytes::Request(4003).i16(7)},
      {[&] { s->ZelStmtSetSqlText(kTable, u"SELECT"); }, Bytes::Request(4004).i16(7).lp(u"SELECT")},
      {[&] { s->ZelStmtAddParam(kTable, u"p", 5, 10); }, Bytes::Request(4005).i16(7).zt(u"p").i16(5).i16(10)},
      {[&] { s->ZelStmtSetParam(kTable, u"p", value, 10); }, Bytes::Request(4006).i16(7).zt(u"p").zt(u"abc").i32(10)},
      {[&] { s->ZelStmtPrepare(kTable, 1); }, Bytes::Request(4007).i16(7).i16(1)},
      {[&] { s->ZelStmtExecute(kTable); }, Bytes::Request(4008).i16(7)},
      {[&] { s->ZelStmtCreateResultTableHdl(kTable); }, Bytes::Request(4009).i16(7)},
      {[&] { s->ZelStmtDelete(kTable); }, Bytes::Request(4010).i16(7)},
      {[&] { s->ZelStmtClearParams(kTable); }, Bytes::Request(4011).i16(7)},
  };
  // Open's request 1 comes first: the database name up to the @ and two numbers.
  std::vector<std::string> expected = {Bytes::Request(1).zt(u"shop").i16(8102).i16(8101)};
  for (const auto& c : cases) {
    c.call();
    expected.push_back(c.request);
  }
  // The count check catches a call that sent two messages or none, which the position-by-position
  // check alone would report less plainly.
  const std::vector<std::string> sent = peer->Requests();
  ASSERT_EQ(sent.size(), expected.size());
  // A mismatch is reported with the code CodeOf reads from the expected bytes.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << "request " << CodeOf(expected[i]);
}

TEST_F(RemoteRequestsTest, MethodsThatSendNothing) {
  auto peer = Peer();
  auto s = Open();
  char16_t text[8];
  // Returns -1 without sending a request.
  EXPECT_EQ(s->ZelRltnGetRealIndexName(kRltn, u"ix", text, 7), -1);
  EXPECT_EQ(s->ZelSessRegisterModifications(kSess), 0);
  // A blob's value starts with a zero unit: a text cannot carry it.
  const char16_t blob[] = {0, 0x4241, 0x4443};
  EXPECT_EQ(s->ZelStmtSetParam(kTable, u"b", blob, 6), kNotSupportedByServer);
  EXPECT_EQ(peer->Requests().size(), 1u);  // only the session's
}

TEST_F(RemoteRequestsTest, RepliesFillTheCallersBuffers) {
  // An image longer than its record: only the record's size is taken.
  const std::string dbImage = Bytes().i16(2).i16(1).i32(-1);
  // 600 bytes: the type, a 41-unit name, a 256-unit condition and a trailing -1. The guard below
  // shows the -1 is not copied.
  const std::string checkImage = Bytes().i16(3).raw(Field(u"C1", 41)).raw(Field(u"Id > 0", 256)).i32(-1);
  // 20 bytes, matching the length 20 that reply 2027 gives: record count, field count, record
  // size, 4096, total size, two flag bytes and a zero word.
  const std::string rltnImage = Bytes().i32(12).i16(3).i16(40).i32(4096).i32(8192).i8(1).i8(0).i16(0);
  const std::string ftImage = Bytes()
                                  .raw(Field(u"Words", 45))
                                  .raw(Field(u"Rel", 41))
                                  .raw(Field(u"Name", 256))
                                  .raw(Field(u"", 256))
                                  .raw(Field(u"", 256))
                                  .i8(1)
                                  .i8(0)
                                  .raw(Field(u"", 41))
                                  .i32(9)
                                  .i32(8)
                                  .i8(0).i8(1).i8(0).i8(0).i8(0)
                                  .i8(0).i8(0).i8(0)
                                  .i32(111)
                                  .i32(222)
                                  .i32(333);
  // 90 + 82 + 512*3 + 2 + 82 + 8 + 8 + 12 = 1820. The assertion catches a slip in the hand-written
  // layout.
  ASSERT_EQ(ftImage.size(), 1820u);
  auto peer = Peer({
      {1006, {Bytes::Reply(1006).i32(11).lp(u"Goods;Stock")}},
      // A negative result still carries its values, and they are read.
      {1009, {Bytes::Reply(1009).i16(-100).i16(45).lp(u"Table not found")}},
      {1010, {Bytes::Reply(1010).i16(3).lp(u"line 3")}},
      {1011, {Bytes::Reply(1011).i16(1027)}},
      {1026, {Bytes::Reply(1026).i16(0).i32(int32_t(dbImage.size())).raw(dbImage)}},
      {1030, {Bytes::Reply(1030).i16(0).i32(3).raw("abc")}},
      {1033, {Bytes::Reply(1033).i16(-16).zt(u"bad").i16(9).i16(9).i16(9).i64(9).i32(9)}},
      {1042, {Bytes::Reply(1042).i16(12)}},
      {1055, {Bytes::Reply(1055).i16(0).zt(u"AUTO").zt(u"").i32(77).zt(u"Undefined").zt(u"").i32(30000)}},
      {2001, {Bytes::Reply(2001).i16(1026).zt(u"Id").zt(u"GoodsId")}},
      {2006, {Bytes::Reply(2006).i16(0).i32(int32_t(checkImage.size())).raw(checkImage)}},
      {2008, {Bytes::Reply(2008).i16(0).zt(u"ft").zt(u"Name").zt(u" .,").zt(u"Dict")}},
      {2015, {Bytes::Reply(2015).i16(0).zt(u"Goods.zelt").i16(6).zt(u"HU").i8(2).i32(1000)}},
      {2018,
       {Bytes::Reply(2018).i16(0).zt(u"R1").zt(u"Master").zt(u"Id").zt(u"MasterId").i16(1).i16(2).i16(3)}},
      {2022, {Bytes::Reply(2022).i16(0).i32(int32_t(ftImage.size())).raw(ftImage)}},
      {2025, {Bytes::Reply(2025).i32(70000)}},
      {2027, {Bytes::Reply(2027).i16(0).i32(20).raw(rltnImage)}},
      {4000, {Bytes::Reply(4000).i16(0).i32(2).i32(14)}},
      {4008, {Bytes::Reply(4008).i32(-46)}},
      {4009, {Bytes::Reply(4009).i16(3)}},
  });
  auto s = Open();
  char16_t text[32];
  char16_t text2[32];

  // The result is the full length 11 of Goods;Stock. The text is cut at the maximum 5, and String
  // reads Goods, so a zero follows the five characters.
  EXPECT_EQ(s->ZelSessGetTableNames(kSess, text, 5), 11);
  EXPECT_EQ(String(text), u"Goods");

  int16_t code = 0;
  // -100 is returned, yet code and text are filled; the text is cut to five characters, Table.
  EXPECT_EQ(s->ZelSessGetLastError(kSess, code, text, 5), -100);
  EXPECT_EQ(code, 45);
  EXPECT_EQ(String(text), u"Table");
  EXPECT_EQ(s->ZelSessGetLastErrorPos(kSess, text, 30), 3);
  EXPECT_EQ(String(text), u"line 3");

  // Handle results come back in the client's numbering.
  EXPECT_EQ(s->ZelSessOpenTable(kSess, u"Goods", u"", 15, 0, 0), 2 * 256 + 3);
  // The statement's bare 12 comes back as 3*256 + 12; likewise, the result table's 3 below becomes
  // 3*256 + 3.
  EXPECT_EQ(s->ZelSessCreateStatement(kSess), 3 * 256 + 12);
  EXPECT_EQ(s->ZelStmtCreateResultTableHdl(kTable), 3 * 256 + 3);
  // 1026 is 4*256 + 2 and becomes 2*256 + 2. With a maximum of 2, Id fits exactly.
  EXPECT_EQ(s->ZelRltnGetParentRltn(kRltn, text, text2, 2, 31), 2 * 256 + 2);
  EXPECT_EQ(String(text), u"Id");
  EXPECT_EQ(String(text2), u"GoodsId");

  struct {
    TZelDatabaseInfo info;
    int32_t guard = 0x5A5A5A5A;
  } db;
  // The image is 8 bytes, longer than the record. Only ManagementLevel 2 and EncryptionMethod 1
  // are taken, and the guard after the record keeps its value.
  EXPECT_EQ(s->ZelSessGetDbInfo(kSess, db.info), 0);
  EXPECT_EQ(db.info.ManagementLevel, 2);
  EXPECT_EQ(db.info.EncryptionMethod, 1);
  EXPECT_EQ(db.guard, 0x5A5A5A5A);

  char tokens[16];
  // Filled with # so that any byte left unwritten shows.
  std::memset(tokens, '#', sizeof tokens);
  const int16_t handles[] = {kTable};
  // With a maximum of 6, the 4-byte length 3 leaves room for two token bytes, ab, and the seventh
  // byte keeps its #.
  EXPECT_EQ(s->ZelSessTokenizeSelection(kSess, handles, 1, 9, tokens, u"x", 6), 0);
  int32_t length = 0;
  // Read with memcpy because tokens is a char array with no int32 alignment.
  std::memcpy(&length, tokens, 4);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(tokens + 4, 3), "ab#");  // cut at the buffer's size

  // Values after the condition stay unread for a negative result.
  TZelIndexInfoBlock index;
  // Unlike 1009 above, this negative result leaves Name empty and KeySize 0, though the reply
  // carries values.
  EXPECT_EQ(s->ZelIndexGetInfo(kRltn, u"ix", index), -16);
  EXPECT_EQ(FieldText(index.Name), u"");
  EXPECT_EQ(index.KeySize, 0);

  TZelNetParams params {};
  // Reply 1055 lists its values in the order request 1039 sends them: NetDirs, PrivateDir,
  // StationNo, StationName, ReadOnlyDirs, ServerTimeout.
  EXPECT_EQ(s->ZelSessGetDefaultNetParams(kSess, params), 0);
  EXPECT_EQ(FieldText(params.NetDirs), u"AUTO");
  EXPECT_EQ(params.StationNo, 77u);
  EXPECT_EQ(FieldText(params.StationName), u"Undefined");
  EXPECT_EQ(params.ServerTimeout, 30000);

  struct {
    TZelCheckSpec spec;
    int32_t guard = 0x5A5A5A5A;
  } check;
  // Filled from checkImage: type 3, then Name and SearchCondition. The guard shows the trailing -1
  // stayed out.
  EXPECT_EQ(s->ZelRltnGetCheckSpec(kRltn, 0, check.spec), 0);
  EXPECT_EQ(check.spec.ConstraintType, 3);
  EXPECT_EQ(FieldText(check.spec.Name), u"C1");
  EXPECT_EQ(FieldText(check.spec.SearchCondition), u"Id > 0");
  EXPECT_EQ(check.guard, 0x5A5A5A5A);

  TZelFullTextIndexDesc desc;
  // Reply 2008 gives name, field names, separators and dictionary. Request 2023 sends name, field
  // names, dictionary and separators, so the two orders differ.
  EXPECT_EQ(s->ZelRltnGetFulltextIndexSpec(kRltn, 1, desc), 0);
  EXPECT_EQ(FieldText(desc.Name), u"ft");
  EXPECT_EQ(FieldText(desc.FieldNames), u"Name");
  EXPECT_EQ(FieldText(desc.Separators), u" .,");
  EXPECT_EQ(FieldText(desc.DictionaryTable), u"Dict");

  TZelTableInfo info;
  // Reply 2015 carries EncryptionMethod as one byte, 2, and the capacity as an i32.
  EXPECT_EQ(s->ZelRltnGetTableInfo(kRltn, info), 0);
  EXPECT_EQ(FieldText(info.FileName), u"Goods.zelt");
  EXPECT_EQ(info.Level, 6);
  EXPECT_EQ(FieldText(info.Language), u"HU");
  EXPECT_EQ(info.EncryptionMethod, 2);
  EXPECT_EQ(info.Capacity, 1000);

  TZelIntegrityRuleSpec rule;
  EXPECT_EQ(s->ZelRltnGetIntegrityRuleSpec(kRltn, 1, rule), 0);
  EXPECT_EQ(FieldText(rule.MasterTable), u"Master");
  EXPECT_EQ(FieldText(rule.IndexSpec), u"MasterId");
  EXPECT_EQ(rule.DeleteAction, 3);

  TZelFullTextDefinition ft;
  // ft goes out with its defaults, and the 1820-byte image replaces them. RecordsRead 111 and
  // SizeOfRelTable 333 come from its last two numbers.
  EXPECT_EQ(s->ZelRltnCreateFullTextIndex(kRltn, ft), 0);
  EXPECT_EQ(FieldText(ft.IndexTable), u"Words");
  EXPECT_TRUE(ft.ContraIndexIsAnsi);
  EXPECT_EQ(ft.WorkStep, 8);
  EXPECT_TRUE(ft.IncludeNewWords);
  EXPECT_EQ(ft.RecordsRead, 111);
  EXPECT_EQ(ft.SizeOfRelTable, 333);

  // 70000 is beyond the int16 range, so the reply's i32 must be read whole.
  EXPECT_EQ(s->ZelRltnRecordCount(kRltn), 70000);
  TZelRltnInfo rltn;
  EXPECT_EQ(s->ZelRltnGetInfo(kRltn, rltn), 0);
  EXPECT_EQ(rltn.nRecs, 12);
  EXPECT_EQ(rltn.nFields, 3);
  EXPECT_EQ(rltn.RecSize, 40);
  EXPECT_EQ(rltn.TotalSize, 8192);
  EXPECT_EQ(rltn.MemoOkay, 1);

  int32_t row = 0, col = 0;
  // Row and column come as two i32 values after the zero result.
  EXPECT_EQ(s->ZelStmtGetErrorPos(kTable, row, col), 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(col, 14);
  // Execute's result travels as an i32, here -46.
  EXPECT_EQ(s->ZelStmtExecute(kTable), -46);
}

TEST_F(RemoteRequestsTest, AShortReplyGives108AndLeavesTheBuffers) {
  auto peer = Peer({
      {1009, {Bytes::Reply(1009).i16(0).i16(45)}},
      {2015, {Bytes::Reply(2015).i16(0).zt(u"Goods").i16(6)}},
      {2025, {Bytes::Reply(2025).i16(1)}},
  });
  auto s = Open();
  // Prefilled so that any write shows.
  char16_t text[8] = u"#######";
  int16_t code = 7;
  // Reply 1009 lacks its text. The call gives kCommunicationError, and code keeps 7: nothing is
  // written while part of the reply is missing.
  EXPECT_EQ(s->ZelSessGetLastError(kSess, code, text, 7), kCommunicationError);
  EXPECT_EQ(code, 7);
  EXPECT_EQ(String(text), u"#######");
  TZelTableInfo info;
  // Reply 2015 is cut after the level, so FileName stays empty.
  EXPECT_EQ(s->ZelRltnGetTableInfo(kRltn, info), kCommunicationError);
  EXPECT_EQ(FieldText(info.FileName), u"");
  // Reply 2025 holds an i16 where an i32 is read, so it is two bytes short.
  EXPECT_EQ(s->ZelRltnRecordCount(kRltn), kCommunicationError);
}

// A text field filled to its last character, terminator and all, travels
// as its capacity less the terminator: a server's field of that capacity
// keeps it with its zero.
TEST_F(RemoteRequestsTest, FullTextFieldsTravelWithoutTheirLastCharacter) {
  auto peer = Peer();
  auto s = Open();
  TZelNetParams net {};
  // Filled to its end with no zero, it goes out as 40 characters.
  std::fill(std::begin(net.StationName), std::end(net.StationName), u's');
  TZelCheckSpec check;
  check.ConstraintType = 1;
  std::fill(std::begin(check.Name), std::end(check.Name), u'c');
  std::fill(std::begin(check.SearchCondition), std::end(check.SearchCondition), u'x');
  TZelTableInfo info = Info();
  std::fill(std::begin(info.FileName), std::end(info.FileName), u'f');
  s->ZelSessSetNetParams(kSess, net);
  // One check and no field, key or rule, so the counts appear as 0, 0, 1, 0 in the request.
  s->ZelRltnRestructure(kRltn, info, u"", 0, nullptr, 0, nullptr, 1, &check, 0, nullptr);
  const std::vector<std::string> sent = peer->Requests();
  ASSERT_EQ(sent.size(), 3u);
  // The braces left every number 0 and the other texts empty.
  EXPECT_EQ(sent[1], std::string(Bytes::Request(1039).i16(5).zt(u"").zt(u"").i32(0).zt(String(40, u's')).zt(u"").i32(0)));
  EXPECT_EQ(sent[2], std::string(Bytes::Request(2004)
                         .i16(1028)
                         .zt(String(255, u'f'))
                         .i16(6)
                         .zt(u"HU")
                         .i8(1)
                         .i32(100)
                         .zt(u"")
                         .i16(0)
                         .i16(0)
                         .i16(1).i16(1).zt(String(40, u'c')).zt(String(255, u'x'))
                         .i16(0)));
}

// A maximum of 0 asks for the names' length only: as on a local session,
// nothing is written, not even a terminator.
TEST_F(RemoteRequestsTest, TableNamesWithNoRoomWriteNothing) {
  auto peer = Peer({{1006, {Bytes::Reply(1006).i32(11).lp(u"Goods;Stock")}}});
  auto s = Open();
  char16_t text[4] = u"###";
  // A maximum of 0 still returns the length 11 and leaves ### in place.
  EXPECT_EQ(s->ZelSessGetTableNames(kSess, text, 0), 11);
  EXPECT_EQ(String(text), u"###");
  // 3 writes Goo and a zero, which fits text[4].
  EXPECT_EQ(s->ZelSessGetTableNames(kSess, text, 3), 11);
  EXPECT_EQ(String(text), u"Goo");
}

// A blob parameter's value is bytes, its size a count of bytes: the session
// never reads it as a text of that many characters, which would read past
// the caller's value, and refuses it as it refuses every blob value.
TEST_F(RemoteRequestsTest, ABlobParameterIsNeverReadAsText) {
  auto peer = Peer();
  auto s = Open();
  // Each declaration sends its own AddParam, making requests 1 to 3 after Open's.
  ASSERT_EQ(s->ZelStmtAddParam(kTable, u"Picture", zel::ctBlob, 0), 0);
  ASSERT_EQ(s->ZelStmtAddParam(kTable, u"Raw", zel::ctBytes, 8), 0);
  ASSERT_EQ(s->ZelStmtAddParam(kTable, u"Name", zel::ctWideString, 20), 0);
  // Exactly the value's bytes, so that a read past them is seen.
  auto bytes = std::make_unique<char[]>(6);
  std::memcpy(bytes.get(), "ABCDEF", 6);
  // Though written in another case than the declared Picture, the name is still refused, and
  // neither the blob value nor the bytes value is sent.
  EXPECT_EQ(s->ZelStmtSetParam(kTable, u"picture", bytes.get(), 6), kNotSupportedByServer);
  EXPECT_EQ(s->ZelStmtSetParam(kTable, u"Raw", bytes.get(), 6), kNotSupportedByServer);
  const char16_t name[] = u"Kov";
  // For a wide string the size counts characters, so Kov goes out with 3.
  EXPECT_EQ(s->ZelStmtSetParam(kTable, u"Name", name, 3), 0);
  // A statement of the same number made anew declares its own.
  s->ZelStmtDelete(kTable);
  ASSERT_EQ(s->ZelStmtAddParam(kTable, u"Picture", zel::ctWideString, 20), 0);
  EXPECT_EQ(s->ZelStmtSetParam(kTable, u"Picture", name, 3), 0);
  const std::vector<std::string> sent = peer->Requests();
  // Open's request, three AddParam, SetParam of Name, Delete, AddParam and SetParam of Picture
  // make 8. The two refused calls sent nothing.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[4], std::string(Bytes::Request(4006).i16(7).zt(u"Name").zt(u"Kov").i32(3)));
  EXPECT_EQ(sent[7], std::string(Bytes::Request(4006).i16(7).zt(u"Picture").zt(u"Kov").i32(3)));
}

namespace {
// Collects every progress pair the callback gets, across calls; each test clears it before use.
std::vector<std::pair<int32_t, int32_t>> gProgress;
int16_t RecordProgress(int32_t Done, int32_t Total) {
  gProgress.emplace_back(Done, Total);
  return 0;
}
}  // namespace

TEST_F(RemoteRequestsTest, ProgressMessagesOfTheFullTextRequests) {
  // Two progress messages, each with done and total as i32, then the final result -100, all
  // answering one request 2023.
  const std::vector<std::string> script = {Bytes::Reply(2023, 4).i32(1).i32(10), Bytes::Reply(2023, 4).i32(10).i32(10),
                                           Bytes::Reply(2023).i16(-100)};
  auto peer = Peer({{2023, script},
                    {2024, {Bytes::Reply(2024, 4).i32(5).i32(6), Bytes::Reply(2024).i16(0)}}});
  auto s = Open();
  gProgress.clear();
  // The pairs reach the callback in the order sent, and the result is the final message's -100.
  EXPECT_EQ(s->ZelRltnCreateFullTextIndex2(kRltn, u"ft", u"Name", u"", u"", RecordProgress, 42), -100);
  EXPECT_EQ(gProgress, (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {10, 10}}));
  // Without a callback the messages are read and passed over.
  gProgress.clear();
  // The same script plays again without a callback, and the result is still -100.
  EXPECT_EQ(s->ZelRltnCreateFullTextIndex2(kRltn, u"ft", u"Name", u"", u"", nullptr, 0), -100);
  EXPECT_EQ(s->ZelRltnRefreshFullTextIndex(kRltn, u"ft", nullptr, 0), 0);
  EXPECT_TRUE(gProgress.empty());
  // The session is in step: the next request gets its own reply.
  EXPECT_EQ(s->ZelRltnRefreshFullTextIndex(kRltn, u"ft", RecordProgress, 0), 0);
  EXPECT_EQ(gProgress, (std::vector<std::pair<int32_t, int32_t>>{{5, 6}}));
}

// Damaged replies to the requests with values: each call ends in a result,
// texts stay within the caller's maximum and records within their size.
// ZEL_FUZZ_RUNS sets the number of runs.
TEST_F(RemoteRequestsTest, FuzzRepliesStayInTheCallersBuffers) {
  // No trailing -1 here, so the damage starts from images of the record's own length.
  const std::string checkImage = Bytes().i16(3).raw(Field(u"C1", 41)).raw(Field(u"Id > 0", 256));
  // Reply bodies without their header. Mutate damages a copy for each request.
  const std::map<int16_t, std::string> values = {
      {1006, Bytes().i32(11).lp(u"Goods;Stock")},
      {1009, Bytes().i16(0).i16(45).lp(u"Table not found")},
      {1026, Bytes().i16(0).i32(4).i16(2).i16(1)},
      {1030, Bytes().i16(0).i32(3).raw("abc")},
      {1033, Bytes().i16(0).zt(u"ix").i16(1).i16(2).i16(3).i64(4).i32(5)},
      {1055, Bytes().i16(0).zt(u"AUTO").zt(u"").i32(77).zt(u"Undefined").zt(u"").i32(30000)},
      {2001, Bytes().i16(1026).zt(u"Id").zt(u"GoodsId")},
      {2006, Bytes().i16(0).i32(int32_t(checkImage.size())).raw(checkImage)},
      {2008, Bytes().i16(0).zt(u"ft").zt(u"Name").zt(u" .,").zt(u"Dict")},
      {2015, Bytes().i16(0).zt(u"Goods.zelt").i16(6).zt(u"HU").i8(2).i32(1000)},
      {2018, Bytes().i16(0).zt(u"R1").zt(u"Master").zt(u"Id").zt(u"MasterId").i16(1).i16(2).i16(3)},
      {2027, Bytes().i16(0).i32(20).raw(std::string(20, '\1'))},
      {4000, Bytes().i16(0).i32(2).i32(14)},
  };
  // One generator serves every reply, so the damage a run gets depends on the order of the
  // requests.
  std::mt19937 rng(FuzzSeed(1214));
  // Serializes the reply function's use of rng.
  std::mutex lock;
  ScriptedPeer peer([&](const std::string& R) -> std::vector<std::string> {
    const int16_t code = CodeOf(R);
    // Request 1 goes unmutated, so Open gets session 5.
    if (code == 1) return {Bytes::Reply(1).i16(5)};
    std::lock_guard<std::mutex> g(lock);
    const auto it = values.find(code);
    // Codes without an entry get a damaged bare zero result.
    return {Bytes::Reply(code).raw(Mutate(it != values.end() ? it->second : std::string(Bytes().i16(0)), rng))};
  });
  auto s = Open();
  constexpr int16_t kMax = 8;
  // Every buffer sits in one struct that ends with guard. Each text has room for kMax characters
  // and a zero.
  struct Guarded {
    char16_t text[kMax + 1];
    char16_t text2[kMax + 1];
    TZelCheckSpec check;
    TZelDatabaseInfo db;
    TZelRltnInfo rltn;
    TZelTableInfo info;
    TZelIntegrityRuleSpec rule;
    TZelFullTextIndexDesc desc;
    TZelIndexInfoBlock index;
    TZelNetParams net;
    char tokens[12];
    int32_t guard;
  };
  const int runs = FuzzRuns(1500);
  for (int run = 0; run < runs; ++run) {
    // memset zeroes every buffer, so the length checks start from empty texts; guard is set
    // afterwards.
    Guarded g;
    std::memset(&g, 0, sizeof g);
    g.guard = 0x5A5A5A5A;
    int16_t code = 0;
    int32_t row = 0, col = 0;
    const int16_t handles[] = {kTable};
    // run % 13 cycles through twelve calls and the default, each getting its own code's damaged
    // reply.
    switch (run % 13) {
      case 0: s->ZelSessGetTableNames(kSess, g.text, kMax); break;
      case 1: s->ZelSessGetLastError(kSess, code, g.text, kMax); break;
      case 2: s->ZelSessGetDbInfo(kSess, g.db); break;
      // The maximum is the whole tokens array, 12 bytes.
      case 3: s->ZelSessTokenizeSelection(kSess, handles, 1, 0, g.tokens, u"x", int32_t(sizeof g.tokens)); break;
      case 4: s->ZelIndexGetInfo(kRltn, u"ix", g.index); break;
      case 5: s->ZelSessGetDefaultNetParams(kSess, g.net); break;
      case 6: s->ZelRltnGetParentRltn(kRltn, g.text, g.text2, kMax, kMax); break;
      case 7: s->ZelRltnGetCheckSpec(kRltn, 0, g.check); break;
      case 8: s->ZelRltnGetFulltextIndexSpec(kRltn, 1, g.desc); break;
      case 9: s->ZelRltnGetTableInfo(kRltn, g.info); break;
      case 10: s->ZelRltnGetIntegrityRuleSpec(kRltn, 1, g.rule); break;
      case 11: s->ZelRltnGetInfo(kRltn, g.rltn); break;
      default: s->ZelStmtGetErrorPos(kTable, row, col); break;
    }
    // After each call, guard, both text lengths and the open session are checked, and a failure
    // names its run.
    ASSERT_EQ(g.guard, 0x5A5A5A5A) << run;
    ASSERT_LE(std::char_traits<char16_t>::length(g.text), size_t(kMax)) << run;
    ASSERT_LE(std::char_traits<char16_t>::length(g.text2), size_t(kMax)) << run;
    ASSERT_TRUE(s->GetIsOpen()) << run;
  }
}
