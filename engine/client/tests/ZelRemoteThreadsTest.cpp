// Eight client threads, each with a remote session of its own on one
// database server started as a process, walk and edit one table at once
// (run under the ThreadSanitizer configuration too, client and server built
// with it).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/client/tests/RemoteTestSupport.h"
#include "engine/foundation/values/ZelData.h"

using namespace remotetest;
using namespace zelclient;

namespace {

constexpr int kThreads = 8;
constexpr int kRows = 40;

TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0) {
  TZelFieldSpec spec;
  SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  return spec;
}

// One thread's work: its own session and cursor, every record walked and
// read, its own records (every kThreads-th) edited. The first failing step,
// empty when none failed.
std::string WalkAndEdit(int Thread) {
  const int16_t s = ZelCreateSession(u"walk@.");
  if (s <= 0) return "session " + std::to_string(s);
  std::string failure;
  // Keeps only the first failure, so a cascade of errors after one bad step still reports the step
  // that started it.
  auto fail = [&](const std::string& What, int32_t R) {
    if (failure.empty()) failure = What + " " + std::to_string(R);
  };
  const int16_t opened = ZelSessOpenDb(s, u"walk@.", u"", u"", 0, 0);
  // If the database did not open, c is -1 and "cursor" is recorded, so the walking loop below
  // never runs on a bad handle.
  const int16_t c = opened == 0 ? ZelTableCreate(ZelSessFindRltnHdl(s, u"Rows"), u"Walker") : int16_t(-1);
  if (c <= 0) fail("cursor", c);
  const int16_t size = c > 0 ? ZelTableGetRecordSize(c) : int16_t(0);
  // Holds at least one byte, so data() points into a buffer even when the record size came back
  // zero or negative.
  std::vector<char> record(size_t(size > 0 ? size : 1));
  for (int pass = 0; failure.empty() && pass < 3; ++pass) {
    int rows = 0;
    // A negative result from the first-record or move call ends the walk, so stepping past the
    // last record closes the pass.
    for (int32_t r = ZelTableFirst(c); r >= 0; r = ZelTableMoveBy(c, 1)) {
      ++rows;
      if (const int16_t got = ZelTableGetRecord(c, record.data(), size); got != 0) fail("get record", got);
      // Each thread walks with its own session and cursor, so the threads share only the server
      // and the table; the test passes only if every failures slot is left empty.
      if ((rows - 1) % kThreads != Thread) continue;
      if (const int16_t e = ZelTableEdit(c); e != 0) fail("edit", e);
      // Writes back the bytes just read, so the table's content stays the same and only concurrent
      // editing is exercised.
      if (const int16_t w = ZelTableSetRecord(c, record.data(), size); w != 0) fail("set record", w);
      if (const int16_t p = ZelTableEditConfirm(c); p != 0) fail("post", p);
    }
    // Each of the three passes must see all 40 rows.
    if (rows != kRows) fail("rows", rows);
  }
  if (c > 0) ZelTableDelete(c);
  ZelSessDelete(s);
  return failure;
}

}  // namespace

TEST(RemoteThreads, EightSessionsWalkAndEditOneTable) {
  os::ScopedTempDir pipeDir("zelpipe");
  os::SetLocalPipeDirectory(pipeDir.Path());
  ZelClientStartup();
  {
    ServerProcess server(pipeDir.Path(), kThreads + 1);
    ASSERT_TRUE(server.WaitUntilAccepting());
    const int16_t s = ZelCreateSession(u"walk@.");
    ASSERT_GT(s, 0);
    ASSERT_EQ(ZelSessCreateDatabase(s, 0, u"walk", true, 0, u""), 0);
    ASSERT_EQ(ZelSessOpenDb(s, u"walk@.", u"", u"", 0, 0), 0);
    const TZelFieldSpec fields[] = {Column(u"Id", zel::ctRecordId), Column(u"Name", zel::ctWideString, 20)};
    TZelTableInfo info;
    SetFieldText(info.FileName, u"Rows");
    info.Level = 6;
    info.Capacity = 100;
    ASSERT_EQ(ZelSessCreateTable(s, &info, u"", 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    const int16_t c = ZelTableCreate(ZelSessOpenTable(s, u"Rows", u"", 15, 0, 0), u"Fill");
    ASSERT_GT(c, 0);
    for (int i = 0; i < kRows; ++i) {
      ASSERT_EQ(ZelTableAppend(c), 0);
      ASSERT_EQ(ZelTableAppendConfirm(c), 0);
    }
    ASSERT_EQ(ZelTableDelete(c), 0);
    // The fill cursor and setup session are gone before the threads start, so they do not hold
    // records the threads edit.
    ASSERT_EQ(ZelSessCloseDb(s), 0);
    ASSERT_EQ(ZelSessDelete(s), 0);

    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and all are joined before any slot is read.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&failures, t] { failures[size_t(t)] = WalkAndEdit(t); });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[size_t(t)], "") << "thread " << t;
    EXPECT_EQ(server.Stop(), 0);
  }
  ZelClientShutdown();
  os::SetLocalPipeDirectory("");
}
