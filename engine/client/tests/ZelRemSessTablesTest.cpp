// The table requests of a remote session against a scripted server: every
// request as the bytes its table gives, the blob pieces, the three messages
// of a wide blob, the record size asked before a record-sized request, and
// the replies into the caller's buffers. The bytes are written by hand from
// the message layouts, never from the declarations.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelWireRecords.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/storage/files/ZelLockFile.h"

using namespace remotetest;
using namespace zelclient;

namespace {

// Local session 3 on server session 5: relation 4 is 516 here and 1028
// there, cursor 7 is 775 here and 7 there, cursor 8 is 776 here.
constexpr int16_t kSess = 3;
// Drives one TZelRemoteSession against a ScriptedPeer and compares each request with bytes built
// by hand through Bytes::Request, then checks results and the caller's buffers. Peer starts the
// scripted server with a reply table, Open performs the session's own request (code 1, answered
// with 5), and Sent drops that request so a test sees only its own. Tests either slice the request
// list from a count taken just before a call, or build a fresh peer and session for each case. The
// blob tests rely on the peer deriving each piece from its absolute offset through BlobByte, so a
// read can be checked byte by byte.
constexpr int16_t kRltn = 516;
constexpr int16_t kTable = 775;
constexpr int16_t kTable2 = 776;
constexpr int32_t kRecordSize = 12;

// Byte I of a blob the peer serves.
char BlobByte(int64_t I) { return char('A' + I % 23); }

// Reads four bytes at At as an int32 in host byte order and expects At + 4 <= M.size(). The peer
// uses it on a 3501 request, where the offset sits at byte 6 and the length at byte 10, past the
// 4-byte header and the 2-byte table handle.
int32_t Int32At(const std::string& M, size_t At) {
  int32_t v = 0;
  std::memcpy(&v, M.data() + At, 4);
  return v;
}

// SetUp points the local pipe directory at this test's own temporary directory, where the peer and
// the session meet. TearDown resets it to empty so that no later test inherits the path.
class RemoteTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { os::SetLocalPipeDirectory(dir_.Path()); }
  void TearDown() override { os::SetLocalPipeDirectory(""); }

  // Answers request 1 with 5, 3085 with the record size, 3501 with its
  // piece of BlobByte, and the others from Replies (by code; a bare r16 0
  // for a code not listed).
  std::unique_ptr<ScriptedPeer> Peer(std::map<int16_t, std::vector<std::string>> Replies = {}) {
    // Replies is captured by value, so the handler stays valid after Peer returns. It is searched
    // first, so a test can override even codes 1, 3085 and 3501. A listed vector is returned for
    // every request with that code; it is not used up.
    return std::make_unique<ScriptedPeer>([Replies](const std::string& R) -> std::vector<std::string> {
      const int16_t code = CodeOf(R);
      const auto it = Replies.find(code);
      if (it != Replies.end()) return it->second;
      if (code == 1) return {Bytes::Reply(1).i16(5)};
      if (code == 3085) return {Bytes::Reply(3085).i16(kRecordSize)};
      if (code == 3501) {
        // Each piece is built from its absolute offset, so pieces joined in offset order equal
        // BlobByte(0..n-1). For example, offset 4096 starts with BlobByte(4096), which is 'A' + 2,
        // because 4096 = 23 * 178 + 2.
        const int32_t offset = Int32At(R, 6), n = Int32At(R, 10);
        std::string piece;
        for (int32_t i = 0; i < n; ++i) piece += BlobByte(offset + i);
        // The piece follows the r16 0 with no length, so the session must take as many bytes as it
        // asked for.
        return {Bytes::Reply(3501).i16(0).raw(piece)};
      }
      return {Bytes::Reply(code).i16(0)};
    });
  }
  // Initialize(kSess) sends request 1, and the peer answers it with 5. EXPECT is used rather than
  // ASSERT because this helper returns a value, so the session is returned even when opening
  // fails.
  std::unique_ptr<TZelRemoteSession> Open() {
    auto s = std::make_unique<TZelRemoteSession>(u"shop@.");
    s->SetServerTimeout(5000);
    EXPECT_EQ(s->Initialize(kSess), 5);
    return s;
  }
  // The requests after the session's own.
  static std::vector<std::string> Sent(ScriptedPeer& P) {
    // The first recorded request is the code 1 of Initialize, and it is dropped here. Because the
    // list is a copy, counts taken before and after a call can be compared.
    std::vector<std::string> sent = P.Requests();
    if (!sent.empty()) sent.erase(sent.begin());
    return sent;
  }

  // Built before SetUp runs and destroyed after TearDown, so the directory outlives both the peer
  // and the session of each test.
  os::ScopedTempDir dir_ {"zelpipe"};
};

// On a size mismatch the ASSERT returns from this helper only, and the calling test goes on with
// its next case. Each element is labelled with the expected request's code, so a failing case can
// be picked out among many.
void ExpectRequests(const std::vector<std::string>& Sent, const std::vector<std::string>& Expected) {
  ASSERT_EQ(Sent.size(), Expected.size());
  for (size_t i = 0; i < Sent.size(); ++i) EXPECT_EQ(Sent[i], Expected[i]) << "request " << CodeOf(Expected[i]);
}

}  // namespace

// Every case shares one session and one peer. Only the bytes sent are compared; most calls get the
// default bare r16 0 reply, and their results are not checked here.
TEST_F(RemoteTablesTest, EveryTableRequestIsWrittenAsItsTableGivesIt) {
  auto peer = Peer();
  auto s = Open();
  char16_t text[64];
  char16_t text2[64];
  int16_t kind = 0;
  bool exact = true;
  TZelFieldSpec spec;
  TZelTableUsage usage;
  // Twelve bytes, matching the 12 that the peer gives for 3085, so the record-sized calls pass
  // their size check and send.
  const std::string record(size_t(kRecordSize), 'r');
  char buffer[kRecordSize];
  // In the 3043 request the map goes as its count (2), its byte length (4, for two int16 entries),
  // then the entries 2 and 1.
  const int16_t map[] = {2, 1};
  TZelFullTextSearch search;
  SetFieldText(search.IndexTable, u"Words");
  SetFieldText(search.Expression, u"apple");
  search.Mask = 3;
  const std::string zeros(4, '\0');

  // An empty requests list means the call must send nothing at all.
  const struct {
    std::function<void()> call;
    std::vector<std::string> requests;
  } cases[] = {
      {[&] { s->ZelTableCreate(kRltn, u"c"); }, {Bytes::Request(3000).i16(1028).zt(u"c")}},
      {[&] { s->ZelTableDelete(kTable); }, {Bytes::Request(3001).i16(7)}},
      // The generic rows: only the table handle.
      {[&] {
         // Whatever the code, these generic calls send only the mapped handle. This includes 3085,
         // the record-size request that other calls send on their own.
         for (int16_t code : {3002, 3003, 3004, 3005, 3006, 3007, 3008, 3075, 3085, 3093, 3098})
           s->ZelGenericInt16(code, kTable);
       },
       {Bytes::Request(3002).i16(7), Bytes::Request(3003).i16(7), Bytes::Request(3004).i16(7),
        Bytes::Request(3005).i16(7), Bytes::Request(3006).i16(7), Bytes::Request(3007).i16(7),
        Bytes::Request(3008).i16(7), Bytes::Request(3075).i16(7), Bytes::Request(3085).i16(7),
        Bytes::Request(3093).i16(7), Bytes::Request(3098).i16(7)}},
      {[&] {
         for (int16_t code : {3015, 3019, 3020, 3022, 3110}) s->ZelGenericInt32(code, kTable);
       },
       {Bytes::Request(3015).i16(7), Bytes::Request(3019).i16(7), Bytes::Request(3020).i16(7),
        Bytes::Request(3022).i16(7), Bytes::Request(3110).i16(7)}},
      {[&] { s->ZelTableFindLinkedRecordId(kTable, 2, u"id", kind); },
       {Bytes::Request(3009).i16(7).i16(2).zt(u"id")}},
      // The caller's maximum is not sent.
      {[&] { s->ZelTableGetAccess(kTable, text, 40); }, {Bytes::Request(3010).i16(7)}},
      {[&] { s->ZelTableGetAccessIndex(kTable); }, {Bytes::Request(3011).i16(7)}},
      {[&] { s->ZelTableGetNumFields(kTable); }, {Bytes::Request(3014).i16(7)}},
      {[&] { s->ZelTableMoveBy(kTable, -3); }, {Bytes::Request(3021).i16(7).i32(-3)}},
      {[&] { s->ZelTableMark(kTable, u"x > 1", 7); }, {Bytes::Request(3023).i16(7).zt(u"x > 1").i16(7)}},
      {[&] { s->ZelTableSetRecNo(kTable, 9); }, {Bytes::Request(3024).i16(7).i32(9)}},
      {[&] { s->ZelTableGetFieldSpec(kTable, 2, &spec, sizeof spec); }, {Bytes::Request(3025).i16(7).i16(2)}},
      {[&] { s->ZelTableAppendWithIDInfo(kTable, u"i"); }, {Bytes::Request(3027).i16(7).zt(u"i")}},
      {[&] { s->ZelTableAppendLinked(kTable, kTable2); }, {Bytes::Request(3028).i16(7).i16(8)}},
      // The 4-byte blocks go as zeros.
      {[&] { s->ZelTableBatchMove(kTable, kTable2, u"sel", 2, true); },
       {Bytes::Request(3029).i16(7).i16(8).zt(u"sel").i32(4).i32(4).raw(zeros).i16(2).i16(1)}},
      {[&] { s->ZelTableRecalc(kTable); }, {Bytes::Request(3030).i16(7)}},
      {[&] { s->ZelTableClearRange(kTable); }, {Bytes::Request(3031).i16(7)}},
      {[&] { s->ZelTableClone(kTable); }, {Bytes::Request(3032).i16(7)}},
      {[&] { s->ZelTableCompareBookmarks(kTable, u"ix", 3, 4); },
       {Bytes::Request(3033).i16(7).zt(u"ix").i32(3).i32(4)}},
      {[&] { s->ZelTableSetMarks(kTable, 5); }, {Bytes::Request(3034).i16(7).i32(4).raw(zeros).i32(5)}},
      // The upper key's field count before the lower's.
      {[&] { s->ZelTableSetRange(kTable, "LLLL", "UUUU", 4, 1, 2); },
       {Bytes::Request(3035).i16(7).i32(4).i32(4).raw("LLLL").i32(4).raw("UUUU").i16(2).i16(1)}},
      // The whole text, from its first unit.
      {[&] { s->ZelTableSetWideBlob(kTable, 3, u"ab"); }, {Bytes::Request(3036).i16(7).i16(3).i32(4).wide(u"ab")}},
      {[&] { s->ZelTableSetWordFilter(kTable, u"ft", u"w", 1); },
       {Bytes::Request(3037).i16(7).zt(u"ft").zt(u"w").i16(1)}},
      // The handle as the caller gave it.
      {[&] { s->ZelTableGetMarks(kTable); }, {Bytes::Request(3038).i16(775).i32(4).raw(zeros)}},
      {[&] { s->ZelTableGetMaxStrLen(kTable, 2); }, {Bytes::Request(3039).i16(7).i16(2)}},
      {[&] { s->ZelTableLock(kTable, 1, true); }, {Bytes::Request(3040).i16(7).i16(1).i16(1)}},
      {[&] { s->ZelTableGotoAutoNo(kTable, 12); }, {Bytes::Request(3041).i16(7).i32(12)}},
      {[&] { s->ZelTableGotoMark(kTable, -1, true); }, {Bytes::Request(3042).i16(7).i32(-1).i16(1)}},
      {[&] { s->ZelTableExportToZel(kTable, u"out", map, 2, u"c"); },
       {Bytes::Request(3043).i16(7).zt(u"out").i32(2).i32(4).i16(2).i16(1).zt(u"c")}},
      {[&] { s->ZelTableGetFieldName(kTable, 2, text, 40); }, {Bytes::Request(3045).i16(7).i16(2).i16(40)}},
      {[&] { s->ZelTableGetBaseField(kTable, 2, text, 10, text2, 20); },
       {Bytes::Request(3046).i16(7).i16(2).i16(10).i16(20)}},
      {[&] { s->ZelTableDeleteMarkedRecs(kTable, true); }, {Bytes::Request(3049).i16(7).i16(1)}},
      {[&] { s->ZelTableSetAccess(kTable, u"Nummer", true); }, {Bytes::Request(3050).i16(7).zt(u"Nummer").i16(1)}},
      {[&] { s->ZelTableGetWideBlob(kTable, 3, buffer, 10); }, {Bytes::Request(3051).i16(7).i16(3).i32(10)}},
      {[&] { s->ZelTableGetRltnHdl(kTable); }, {Bytes::Request(3052).i16(7)}},
      {[&] { s->ZelTableGetIdInfo(kTable, text, 40); }, {Bytes::Request(3053).i16(7).i16(40)}},
      {[&] { s->ZelTableGetAutoNo(kTable); }, {Bytes::Request(3054).i16(7)}},
      {[&] { s->ZelTableCheckReplacement(kTable, u"r"); }, {Bytes::Request(3055).i16(7).zt(u"r")}},
      {[&] { s->ZelTableReplace(kTable, u"c", u"r", true); },
       {Bytes::Request(3056).i16(7).zt(u"c").zt(u"r").i16(1)}},
      {[&] { s->ZelTableGetNumMarks(kTable); }, {Bytes::Request(3057).i16(7)}},
      {[&] { s->ZelTableLocateRec1(kTable, u"ix", u"k", 1, exact); },
       {Bytes::Request(3058).i16(7).zt(u"ix").zt(u"k").i16(1)}},
      // The record size first.
      {[&] { s->ZelTableLocateRec2(kTable, u"ix", record.data(), kRecordSize, 1, exact); },
       {Bytes::Request(3085).i16(7),
        Bytes::Request(3059).i16(7).zt(u"ix").i32(kRecordSize).i32(kRecordSize).raw(record).i16(1).i8(1)}},
      {[&] { s->ZelTableGetUsage(kTable, &usage); }, {Bytes::Request(3060).i16(7)}},
      {[&] { s->ZelTableToggleMark(kTable); }, {Bytes::Request(3061).i16(7)}},
      {[&] { s->ZelTableUnlock(kTable, 2); }, {Bytes::Request(3062).i16(7).i16(2)}},
      {[&] { s->ZelTableUnmark(kTable); }, {Bytes::Request(3063).i16(7)}},
      {[&] { s->ZelTableGetRltnName(kTable, text, 40, true); }, {Bytes::Request(3064).i16(7).i16(40).i16(1)}},
      {[&] { s->ZelTableIsMarked(kTable, 4); }, {Bytes::Request(3065).i16(7).i32(4)}},
      {[&] { s->ZelTableGetFieldNo(kTable, u"Name"); }, {Bytes::Request(3066).i16(7).zt(u"Name")}},
      {[&] { s->ZelTableCreateRelTable(kTable, record.data(), kRecordSize, u"col"); },
       {Bytes::Request(3085).i16(7),
        Bytes::Request(3067).i16(7).i32(kRecordSize).i32(kRecordSize).raw(record).zt(u"col")}},
      // The relation handle as given.
      {[&] { s->ZelTableCreateLinkedTable(kTable, kRltn, 3, u"sl", u"so"); },
       {Bytes::Request(3068).i16(7).i16(516).i16(3).zt(u"sl").zt(u"so")}},
      {[&] { s->ZelTableTokenize(kTable, "tok", u"src", 64); },
       {Bytes::Request(3069).i16(7).i32(3).raw("tok").lp(u"src").i32(64)}},
      {[&] { s->ZelTableChangeRelEntry(kTable, 1, 2, 3); }, {Bytes::Request(3070).i16(7).i32(1).i32(2).i32(3)}},
      {[&] { s->ZelTableMarkDoubles(kTable); }, {Bytes::Request(3071).i16(7)}},
      {[&] { s->ZelTableMarkFullText(kTable, &search, true); },
       {Bytes::Request(3072).i16(7).i32(1636).raw(zelwire::RecordImage(search)).i16(1)}},
      {[&] { s->ZelTableLink(kTable, kTable2, 5, u"sl", u"so"); },
       {Bytes::Request(3073).i16(7).i16(8).i32(5).zt(u"sl").zt(u"so")}},
      {[&] { s->ZelTableSetNextRecordId(kTable, 1, 100); }, {Bytes::Request(3074).i16(7).i16(1).i32(100)}},
      {[&] { s->ZelTableGetRecord(kTable, buffer, kRecordSize); }, {Bytes::Request(3086).i16(7).i32(kRecordSize)}},
      {[&] { s->ZelTableSetRecord(kTable, record.data(), kRecordSize); },
       {Bytes::Request(3088).i16(7).i32(kRecordSize).i32(kRecordSize).raw(record)}},
      {[&] { s->ZelTableEmpty(kTable); }, {Bytes::Request(3089).i16(7)}},
      {[&] { s->ZelTableGetEnumValue(kTable, 2, u"v"); }, {Bytes::Request(3090).i16(7).i16(2).zt(u"v")}},
      {[&] { s->ZelTableGetDataType(kTable, 2); }, {Bytes::Request(3094).i16(7).i16(2)}},
      {[&] { s->ZelTableSetAutoNo(kTable, 7); }, {Bytes::Request(3096).i16(7).i32(7)}},
      {[&] { s->ZelTableActivateFilter(kTable, true); }, {Bytes::Request(3100).i16(7).i16(1)}},
      {[&] { s->ZelTableSetIndex(kTable, u"ix", true); }, {Bytes::Request(3108).i16(7).zt(u"ix").i16(1)}},
      {[&] { s->ZelTableSetSQLFilter(kTable, u"f", 15, true); },
       {Bytes::Request(3109).i16(7).zt(u"f").i16(15).i16(1)}},
      {[&] { s->ZelTableSetSequenceNo(kTable, 9); }, {Bytes::Request(3111).i16(7).i32(9)}},
      {[&] { s->ZelTableSortMarkedRecs(kTable, u"d"); }, {Bytes::Request(3112).i16(7).lp(u"d")}},
      {[&] { s->ZelTableGetRltnVersion(kTable); }, {Bytes::Request(3115).i16(7)}},
      {[&] { s->ZelTableGetLinkInfo1(kTable, 2, 9, text, 40); },
       {Bytes::Request(3116).i16(7).i16(2).i32(9).i16(40)}},
      {[&] { s->ZelTableRefresh(kTable, true); }, {Bytes::Request(3117).i16(7).i16(1)}},
      {[&] { s->ZelTableLocateRec3(kTable, u"c", 5); }, {Bytes::Request(3118).i16(7).zt(u"c").i16(5)}},
      {[&] { s->ZelTableSetSortOrder(kTable, u"Name"); }, {Bytes::Request(3119).i16(7).zt(u"Name")}},
      {[&] { s->ZelTableInitGetBlob(kTable, 3, 100, kind); }, {Bytes::Request(3500).i16(7).i16(3).i32(100)}},
      // Sent by no call here: the marks one by one stay the server's.
      {[&] {
         EXPECT_EQ(s->ZelTableAddMark(kTable, 1), kNotSupportedByServer);
         EXPECT_EQ(s->ZelTableRemoveMark(kTable, 1), kNotSupportedByServer);
       },
       {}},
  };
  // The count is taken before each call, so each slice holds only that call's requests, including
  // the leading 3085 that LocateRec2 and CreateRelTable send first.
  for (const auto& c : cases) {
    const size_t before = Sent(*peer).size();
    c.call();
    const std::vector<std::string> sent = Sent(*peer);
    // The iterator pair builds a new vector holding only this case's requests.
    ExpectRequests(std::vector<std::string>(sent.begin() + std::ptrdiff_t(before), sent.end()), c.requests);
  }
}

// Reads go in pieces of 4096 bytes and writes in pieces of 32768, each piece carrying its offset
// and length after the table handle.
TEST_F(RemoteTablesTest, BlobsTravelInPieces) {
  auto peer = Peer();
  auto s = Open();
  // .str() is needed because the lambda returns a std::string from the builder; elsewhere the
  // conversion is implicit.
  auto piece = [](int32_t Offset, int32_t N) { return Bytes::Request(3501).i16(7).i32(Offset).i32(N).str(); };
  const std::string end = Bytes::Request(3502).i16(7);

  // A read of 10,000 bytes: three pieces, then the end, the bytes in place.
  std::vector<char> read(10000, '\0');
  EXPECT_EQ(s->ZelTablePerformGetBlob(kTable, read.data(), 10000), 0);
  // 10,000 = 4096 + 4096 + 1808, so the offsets are 0, 4096 and 8192, followed by the single 3502.
  ExpectRequests(Sent(*peer), {piece(0, 4096), piece(4096, 4096), piece(8192, 1808), end});
  // Each byte is checked against BlobByte of its absolute position, so a piece stored at the wrong
  // offset fails. ASSERT stops at the first mismatch rather than reporting thousands of them.
  for (int64_t i = 0; i < 10000; ++i) ASSERT_EQ(read[size_t(i)], BlobByte(i)) << i;

  // A read of 0 bytes still sends one piece of 0.
  size_t before = Sent(*peer).size();
  EXPECT_EQ(s->ZelTablePerformGetBlob(kTable, nullptr, 0), 0);
  std::vector<std::string> sent = Sent(*peer);
  ExpectRequests({sent.begin() + std::ptrdiff_t(before), sent.end()}, {piece(0, 0), end});

  // A write of 70,000 bytes: 3503, pieces of 32768, 32768 and 4464, 3505.
  std::string value(70000, '\0');
  for (size_t i = 0; i < value.size(); ++i) value[i] = BlobByte(int64_t(i));
  before = Sent(*peer).size();
  // 70,000 = 32768 + 32768 + 4464, giving offsets 0, 32768 and 65536. The 3503 that starts the
  // write carries field 3 and the total size.
  EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, value.data(), 70000), 0);
  sent = Sent(*peer);
  ExpectRequests({sent.begin() + std::ptrdiff_t(before), sent.end()},
                 {Bytes::Request(3503).i16(7).i16(3).i32(70000),
                  Bytes::Request(3504).i16(7).i32(0).i32(32768).raw(value.substr(0, 32768)),
                  Bytes::Request(3504).i16(7).i32(32768).i32(32768).raw(value.substr(32768, 32768)),
                  Bytes::Request(3504).i16(7).i32(65536).i32(4464).raw(value.substr(65536)),
                  Bytes::Request(3505).i16(7)});

  // A write of 0 bytes ends its transfer, storing an empty value.
  before = Sent(*peer).size();
  EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, nullptr, 0), 0);
  sent = Sent(*peer);
  ExpectRequests({sent.begin() + std::ptrdiff_t(before), sent.end()},
                 {Bytes::Request(3503).i16(7).i16(3).i32(0), Bytes::Request(3505).i16(7)});

  // Refused before anything is sent: a negative size, a missing buffer.
  before = Sent(*peer).size();
  // A negative size gives kEngineError, and a null buffer with a positive size gives
  // kBufferTooSmall. The unchanged count shows that no start, piece or end went out.
  EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, value.data(), -1), kEngineError);
  EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, nullptr, 10), kBufferTooSmall);
  EXPECT_EQ(s->ZelTablePerformGetBlob(kTable, nullptr, 10), kBufferTooSmall);
  EXPECT_EQ(Sent(*peer).size(), before);
}

// Each case builds a fresh peer and session because the reply table differs. A 5000-byte read is
// 4096 + 904, so a refused end follows two pieces (3 requests), while a failed first piece is
// followed only by the end (2 requests).
TEST_F(RemoteTablesTest, ABlobTransferThatFailsStillEnds) {
  const std::string short3501 = Bytes::Reply(3501).i16(0).raw("abc");
  const struct {
    const char* what;
    std::map<int16_t, std::vector<std::string>> replies;
    int16_t result;
    // Counted after the session's own request.
    size_t requests;  // pieces and ends sent
  } cases[] = {
      // Fewer bytes than asked: the piece is not taken.
      {"short piece", {{3501, {short3501}}}, kCommunicationError, 2},
      // A refused piece carries no bytes and stops the read.
      {"refused piece", {{3501, {Bytes::Reply(3501).i16(-100)}}}, kEngineError, 2},
      {"refused end", {{3502, {Bytes::Reply(3502).i16(-101)}}}, kInvalidTableHandle, 3},
  };
  for (const auto& c : cases) {
    auto peer = Peer(c.replies);
    auto s = Open();
    std::vector<char> read(5000, '#');
    EXPECT_EQ(s->ZelTablePerformGetBlob(kTable, read.data(), 5000), c.result) << c.what;
    const std::vector<std::string> sent = Sent(*peer);
    EXPECT_EQ(sent.size(), c.requests) << c.what;
    ASSERT_FALSE(sent.empty());
    // Whatever failed, the last request is the 3502, so the read is always closed on the server.
    EXPECT_EQ(CodeOf(sent.back()), 3502) << c.what;
  }
  const std::string value(70000, 'v');
  {
    // A refused piece of a write stops the pieces; the end is still sent.
    auto peer = Peer({{3504, {Bytes::Reply(3504).i16(-100)}}});
    auto s = Open();
    EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, value.data(), 70000), kEngineError);
    const std::vector<std::string> sent = Sent(*peer);
    // The 3503 start, the refused first 3504, then the 3505; no second piece of the 70,000 is
    // sent.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(CodeOf(sent[1]), 3504);
    EXPECT_EQ(CodeOf(sent[2]), 3505);
  }
  // A refused start sends nothing more.
  auto refusing = Peer({{3503, {Bytes::Reply(3503).i16(-10)}}});
  auto s = Open();
  // The 3503 reply of -10 comes back as kUnknownColumn, and only the 3503 itself is sent: no
  // pieces and no 3505.
  EXPECT_EQ(s->ZelTableSetBlob(kTable, 3, value.data(), 10), kUnknownColumn);
  EXPECT_EQ(Sent(*refusing).size(), 1u);
}

TEST_F(RemoteTablesTest, AWideBlobArrivesInThreeMessages) {
  {
    // The reply arrives as three messages: an i32 count of 6, a second message the test fills with
    // four bytes, then the text message, which carries 8 bytes.
    auto peer = Peer({{3051, {Bytes::Reply(3051).i32(6), std::string("\x01\x02\x03\x04"), std::string("abcdefgh")}}});
    auto s = Open();
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(s->ZelTableGetWideBlob(kTable, 3, text, 6), 6);
    // Only the counted 6 bytes are copied; the two '#' after them show that nothing more was
    // written.
    EXPECT_EQ(std::string(text, 8), "abcdef##");
    // The session is in step for the next request.
    EXPECT_EQ(s->ZelTableGetNumFields(kTable), 0);
  }
  {
    // A refusal is one message.
    auto peer = Peer({{3051, {Bytes::Reply(3051).i32(-107)}}});
    auto s = Open();
    char text[4] = {'#', '#', '#', '#'};
    // A negative count is the whole reply and is returned as the result; the buffer keeps its '#'.
    EXPECT_EQ(s->ZelTableGetWideBlob(kTable, 3, text, 4), -107);
    EXPECT_EQ(std::string(text, 4), "####");
    EXPECT_EQ(s->ZelTableGetNumFields(kTable), 0);
  }
}

// LocateRec2 and CreateRelTable each ask for the record size with 3085 before their own request,
// and they check the caller's length against that size.
TEST_F(RemoteTablesTest, TheRecordSizeComesFirst) {
  const std::string key(size_t(kRecordSize), 'k');
  bool exact = false;
  {
    // A negative size ends both calls unsent.
    auto peer = Peer({{3085, {Bytes::Reply(3085).i16(-101)}}});
    auto s = Open();
    // The 3085 reply of -101 is returned as the call's result, and the 3059 is never sent;
    // likewise for 3067 on the next line.
    EXPECT_EQ(s->ZelTableLocateRec2(kTable, u"ix", key.data(), kRecordSize, 1, exact), kInvalidTableHandle);
    EXPECT_EQ(s->ZelTableCreateRelTable(kTable, key.data(), kRecordSize, u"c"), kInvalidTableHandle);
    const std::vector<std::string> sent = Sent(*peer);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(CodeOf(sent[0]), 3085);
    EXPECT_EQ(CodeOf(sent[1]), 3085);
  }
  {
    // A key or record smaller than the record: -103 before the request.
    auto peer = Peer();
    auto s = Open();
    // A length of 11 against the record size of 12 is refused after the 3085 and before the
    // request itself.
    EXPECT_EQ(s->ZelTableLocateRec2(kTable, u"ix", key.data(), kRecordSize - 1, 1, exact), kBufferTooSmall);
    EXPECT_EQ(s->ZelTableCreateRelTable(kTable, key.data(), kRecordSize - 1, u"c"), kBufferTooSmall);
    // A nil record is the cursor's own: no bytes go.
    EXPECT_EQ(s->ZelTableCreateRelTable(kTable, nullptr, 0, u"c"), 0);
    const std::vector<std::string> sent = Sent(*peer);
    ASSERT_EQ(sent.size(), 4u);
    // Requests 0 to 2 are the three 3085s. The nil record sends the record size 12 with a byte
    // count of 0 and no record bytes.
    EXPECT_EQ(sent[3], Bytes::Request(3067).i16(7).i32(kRecordSize).i32(0).zt(u"c").str());
    // These refusals need no record size. A null buffer, a negative length, a missing upper key, a
    // spec size of 10 below sizeof spec, a null usage and a text one unit longer than
    // kMaxWideBlobText are all refused before any request.
    EXPECT_EQ(s->ZelTableGetRecord(kTable, nullptr, 12), kBufferTooSmall);
    EXPECT_EQ(s->ZelTableSetRecord(kTable, key.data(), -1), kBufferTooSmall);
    EXPECT_EQ(s->ZelTableSetRange(kTable, key.data(), nullptr, 12, 1, 1), kBufferTooSmall);
    TZelFieldSpec spec;
    EXPECT_EQ(s->ZelTableGetFieldSpec(kTable, 1, &spec, 10), kBufferTooSmall);
    EXPECT_EQ(s->ZelTableGetUsage(kTable, nullptr), kBufferTooSmall);
    EXPECT_EQ(s->ZelTableSetWideBlob(kTable, 1, String(size_t(TZelRemoteSession::kMaxWideBlobText) + 1, u'x')),
              kBufferTooSmall);
    // Still 4, so none of the six refusals above sent anything.
    EXPECT_EQ(Sent(*peer).size(), 4u);
  }
}

TEST_F(RemoteTablesTest, RepliesFillTheCallersBuffers) {
  const std::string record = "0123456789ABCDEF";  // longer than the buffer
  // Counters and 1001 entries: only 1000 fit the record.
  Bytes usage;
  for (int i = 1; i <= 8; ++i) usage.i32(i * 10);
  for (int e = 0; e < 1001; ++e) {
    usage.i32(100 + e).i8(1).i8(0).i8(0).i8(0).i32(-1).i32(0).i32(e);
    std::string name = Bytes().wide(u"st").str();
    name.resize(256, '\0');
    usage.raw(name);
  }
  const std::string image = usage;
  // Checks the test's own layout arithmetic: 32 + 1001 * 276 = 276,308.
  ASSERT_EQ(image.size(), 32u + 1001u * 276u);
  auto peer = Peer({
      {3000, {Bytes::Reply(3000).i16(9)}},
      {3009, {Bytes::Reply(3009).i32(44).i16(2)}},
      {3010, {Bytes::Reply(3010).i16(0).lp(u"Markierung")}},
      {3025,
       {Bytes::Reply(3025).i16(0).i16(2).zt(u"Name").i8(1).zt(u"").zt(u"Goods").i16(14).i32(20).i16(8).i16(42)}},
      // A relation of server session 2, relation 4.
      {3052, {Bytes::Reply(3052).i16(0x0104)}},
      {3059, {Bytes::Reply(3059).i32(17).i8(0)}},
      {3060, {Bytes::Reply(3060).i16(0).i32(int32_t(image.size())).i32(int32_t(image.size())).raw(image)}},
      {3064, {Bytes::Reply(3064).i16(-17).lp(u"")}},
      {3067, {Bytes::Reply(3067).i16(11)}},
      {3073, {Bytes::Reply(3073).i16(0)}},
      {3086, {Bytes::Reply(3086).i16(0).i32(16).raw(record)}},
      {3116, {Bytes::Reply(3116).i16(-11).lp(u"not copied")}},
      {3500, {Bytes::Reply(3500).i32(123).i16(2)}},
  });
  auto s = Open();
  // Handle results in the client's numbering.
  EXPECT_EQ(s->ZelTableCreate(kRltn, u"c"), 3 * 256 + 9);
  EXPECT_EQ(s->ZelTableGetRltnHdl(kTable), 0x0204);
  EXPECT_EQ(s->ZelTableCreateRelTable(kTable, nullptr, 0, u"c"), 3 * 256 + 11);
  // A result of 0 is kept as 0 rather than given the session's high byte.
  EXPECT_EQ(s->ZelTableLink(kTable, 0, 0, u"", u""), 0);

  int16_t kind = 0;
  EXPECT_EQ(s->ZelTableFindLinkedRecordId(kTable, 2, u"x", kind), 44);
  EXPECT_EQ(kind, 2);
  char16_t text[16];
  // The maximum of 4 cuts the reply text to four units. text is uninitialized, so the match also
  // shows that a terminator was written at index 4.
  EXPECT_EQ(s->ZelTableGetAccess(kTable, text, 4), 0);
  EXPECT_EQ(String(text), u"Mark");
  TZelFieldSpec spec;
  // The reply fields are read in order: No 2, Name, an i8, an empty text, SelectOrLink, FldType
  // 14, Param 20, an i16 of 8, and InternalSize 42. The i8, the empty text and the 8 are not
  // checked.
  EXPECT_EQ(s->ZelTableGetFieldSpec(kTable, 2, &spec, sizeof spec), 0);
  EXPECT_EQ(spec.No, 2);
  EXPECT_EQ(FieldText(spec.Name), u"Name");
  EXPECT_EQ(FieldText(spec.SelectOrLink), u"Goods");
  EXPECT_EQ(spec.FldType, 14);
  EXPECT_EQ(spec.Param, 20);
  EXPECT_EQ(spec.InternalSize, 42);

  const std::string key(size_t(kRecordSize), 'k');
  bool exact = true;
  // The reply's i32 17 is the result, and its i8 0 sets exact. exact starts true to prove that it
  // is overwritten.
  EXPECT_EQ(s->ZelTableLocateRec2(kTable, u"ix", key.data(), kRecordSize, 1, exact), 17);
  EXPECT_FALSE(exact);

  TZelTableUsage got;
  EXPECT_EQ(s->ZelTableGetUsage(kTable, &got), 0);
  // ItemCount is the first counter (10) and UpdateCount the eighth (80).
  EXPECT_EQ(got.ItemCount, 10);
  EXPECT_EQ(got.UpdateCount, 80);
  // Of the 1001 entries only 1000 are kept, in order: entry 999 carries EditRecNo 999.
  ASSERT_EQ(got.UserInfo.size(), 1000u);
  EXPECT_EQ(got.UserInfo[999].EditRecNo, 999);
  EXPECT_EQ(got.UserInfo[0].SessionName, u"st");
  EXPECT_EQ(got.UserInfo[0].TableLock, -1);

  text[0] = u'#';
  text[1] = 0;
  // The text is cleared even for a negative result: the '#' is overwritten by the empty reply
  // text.
  EXPECT_EQ(s->ZelTableGetRltnName(kTable, text, 10, false), -17);
  EXPECT_EQ(String(text), u"");
  // A link text is copied only for a found link.
  EXPECT_EQ(s->ZelTableGetLinkInfo1(kTable, 2, 9, text, 10), -11);
  EXPECT_EQ(String(text), u"");

  // char[12] followed by an int32 leaves no padding, so the guard sits right after the record. The
  // reply carries 16 bytes, and the unchanged guard shows that the copy stopped at 12.
  struct {
    char record[kRecordSize];
    int32_t guard = 0x5A5A5A5A;
  } buffer;
  EXPECT_EQ(s->ZelTableGetRecord(kTable, buffer.record, kRecordSize), 0);
  EXPECT_EQ(std::string(buffer.record, kRecordSize), record.substr(0, kRecordSize));
  EXPECT_EQ(buffer.guard, 0x5A5A5A5A);

  int16_t type = 0;
  // The reply's i32 123 is the result, and its i16 2 is stored in type.
  EXPECT_EQ(s->ZelTableInitGetBlob(kTable, 3, 1000, type), 123);
  EXPECT_EQ(type, 2);
}
