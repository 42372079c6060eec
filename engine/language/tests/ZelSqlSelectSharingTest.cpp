// SELECT beside other writers of its table: two sessions on two threads run
// their prepared SELECTs over one table while a third session appends to
// it (the case the ThreadSanitizer stage runs), and a live result is read
// while another process appends. Every row read is whole (v = id * 100)
// and each run ends. A statement of a total count and counts per group
// runs while another process appends: the two always agree.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/language/tests/SqlSelectSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace selecttest;

class SqlSelectSharing : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(u"CREATE TABLE t (id INTEGER, v INTEGER)");
    RunOk(u"CREATE INDEX tv ON t (v)");
    for (int i = 1; i <= 40; ++i) Append(u"t", {std::to_string(i), std::to_string(i * 100)});
  }

  // Appends rows From..To - 1 to t through an accessor of Catalog; the
  // failure or "".
  std::string AppendRows(TZelCatalog& Catalog, Session& S, int From, int To) const {
    const TZelRltnIdx t = Catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) return "open: " + S.Error();
    TZelAccessor& a = *Catalog.GetAccessor(t);
    for (int i = From; i < To; ++i) {
      if (a.Append() != 0) return "append: " + S.Error();
      a.WriteInt32(1, i, false);
      a.WriteInt32(2, i * 100, false);
      if (a.Post() != 0) {
        a.Cancel();
        return "post: " + S.Error();
      }
    }
    return "";
  }
  // Appends rows From..To - 1 to t, each post a write of its own, pausing
  // after every Burst rows (readings fall between the bursts); the failure
  // or "".
  std::string AppendInBursts(TZelCatalog& Catalog, Session& S, int From, int To, int Burst,
                             std::chrono::milliseconds Pause) const {
    const TZelRltnIdx t = Catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) return "open: " + S.Error();
    TZelAccessor& a = *Catalog.GetAccessor(t);
    for (int id = From; id < To; ++id) {
      if (a.Append() != 0) return "append: " + S.Error();
      a.WriteInt32(1, id, false);
      a.WriteInt32(2, id * 100, false);
      if (a.Post() != 0) return "post: " + S.Error();
      if (id % Burst == 0) std::this_thread::sleep_for(Pause);
    }
    return "";
  }
  // Another process's body: on 'g' it appends rows 41..60 to t, then
  // answers 'a'.
  std::function<int(forktest::Channel&)> AppendsWhenTold(uint32_t SessionId) const {
    return [this, SessionId](forktest::Channel& channel) {
      Session other(2, SessionId);
      std::unique_ptr<TZelCatalog> catalog;
      std::unique_ptr<sqlcalctest::SqlLanguage> language;
      sqlcalctest::OpenSqlCatalog(other.services, dir_.Path(), catalog, language);
      if (channel.Receive() != 'g') return 10;
      const std::string failure = AppendRows(*catalog, other, 41, 61);
      sqlcalctest::CloseSqlCatalog(catalog, language);
      channel.Send(failure.empty() ? 'a' : 'f');
      return failure.empty() ? 0 : 11;
    };
  }
  // The rows of a result that break v = id * 100, counted, and how many it
  // has.
  static std::pair<int, int> TornAndCount(TZelRelation& Result) {
    int torn = 0, count = 0;
    for (const Row& row : ReadAll(Result)) {
      ++count;
      if (row.size() != 2 || row[0] == "NULL" || row[1] != std::to_string(std::stoi(row[0]) * 100)) ++torn;
    }
    return {torn, count};
  }
};

TEST_F(SqlSelectSharing, TwoSessionsSelectWhileAThirdAppends) {
  CloseCatalog();
  auto select = [&](int16_t Hdl, const char16_t* Text, std::string& Failure) {
    Session s(Hdl, uint32_t(5700 + Hdl));
    std::unique_ptr<TZelCatalog> catalog;
    std::unique_ptr<sqlcalctest::SqlLanguage> language;
    sqlcalctest::OpenSqlCatalog(s.services, dir_.Path(), catalog, language);
    {
      TZelStatement statement(catalog.get());
      statement.SetRequestedCursorType(zel::sql::tctStatic);
      if (statement.SetText(Text) < 0 || statement.Prepare() < 0) Failure = "prepare: " + s.Error();
      int last = 0;
      for (int round = 0; round < 15 && Failure.empty(); ++round) {
        if (statement.Execute() < 0) {
          Failure = "execute: " + s.Error();
          break;
        }
        const auto [torn, count] = TornAndCount(*catalog->GetRelation(statement.ResultRltnIdx()));
        if (torn != 0) Failure = "a torn row";
        // Rows are only added, so a later run never sees fewer.
        if (count < last) Failure = "rows lost";
        last = count;
      }
    }
    sqlcalctest::CloseSqlCatalog(catalog, language);
  };
  auto append = [&](int16_t Hdl, std::string& Failure) {
    Session s(Hdl, uint32_t(5700 + Hdl));
    std::unique_ptr<TZelCatalog> catalog;
    std::unique_ptr<sqlcalctest::SqlLanguage> language;
    sqlcalctest::OpenSqlCatalog(s.services, dir_.Path(), catalog, language);
    Failure = AppendRows(*catalog, s, 41, 101);
    sqlcalctest::CloseSqlCatalog(catalog, language);
  };
  std::string failures[3];
  // One reads in record order, one through the index on v.
  std::thread one([&] { select(21, u"SELECT id, v FROM t WHERE id >= 5", failures[0]); });
  std::thread two([&] { select(22, u"SELECT id, v FROM t WHERE v BETWEEN 1000 AND 8000 ORDER BY v", failures[1]); });
  std::thread three([&] { append(23, failures[2]); });
  one.join();
  two.join();
  three.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  OpenCatalog();
  EXPECT_EQ(Query(u"SELECT id FROM t").size(), 100u);
}

// A live result read while another process appends.
TEST_F(SqlSelectSharing, ALiveResultIsReadWhileAnotherProcessAppends) {
  // Forked while no catalog runs a thread; the child makes its own.
  CloseCatalog();
  forktest::Child child(AppendsWhenTold(5702));
  OpenCatalog();
  auto statement = Select(u"SELECT id, v FROM t WHERE v >= 1000");
  TZelRelation& result = Result(*statement);
  TZelAccessor reader(&result, u"reader");
  int read = 0;
  int16_t r = reader.First();
  for (; r == 0 && read < 10; r = reader.Next()) ++read;
  ASSERT_TRUE(child.Send('g'));
  EXPECT_EQ(child.Receive(), 'a');
  EXPECT_EQ(child.Wait(), 0);
  // The rest of the walk, then the whole result again: whole rows only, and
  // none of the first 40 lost.
  for (; r == 0; r = reader.Next()) {
    ++read;
    EXPECT_EQ(Text(reader, 2), std::to_string(std::stoi(Text(reader, 1)) * 100));
  }
  EXPECT_GE(read, 31);
  const auto [torn, count] = TornAndCount(result);
  EXPECT_EQ(torn, 0);
  EXPECT_GE(count, 31);
  statement.reset();
  EXPECT_EQ(Query(u"SELECT id FROM t WHERE v >= 1000").size(), 51u);
}

// The statement holds its read locks for the whole run: a total count and
// the counts per group, read in one run while another process appends in
// bursts, always add up.
//
// A session's table lock stays in the lock file until the table has been
// idle for 10 ms, so each side pauses past that between its runs or bursts:
// work done back to back would keep the other side waiting for all of it,
// which on a loaded machine outlasts its lock wait (the append refused as
// locked), and the reads would never fall between the appends.
TEST_F(SqlSelectSharing, GroupCountsAddUpToTheTotalWhileAnotherProcessAppends) {
  constexpr auto kIdle = std::chrono::milliseconds(25);
  // A pause hands the lock over only once the holder's unlock thread runs in
  // it, which on a loaded machine may take several pauses: each side waits
  // as long as a session does by default (and more), not the fixture's 5 s.
  SetZelLockWaitSettings({5, 6000});
  CloseCatalog();
  forktest::Child child([&](forktest::Channel& channel) {
    Session other(2, 5703);
    std::unique_ptr<TZelCatalog> catalog;
    std::unique_ptr<sqlcalctest::SqlLanguage> language;
    sqlcalctest::OpenSqlCatalog(other.services, dir_.Path(), catalog, language);
    if (channel.Receive() != 'g') return 10;
    const bool failed = !AppendInBursts(*catalog, other, 41, 241, 5, kIdle).empty();
    sqlcalctest::CloseSqlCatalog(catalog, language);
    channel.Send(failed ? 'f' : 'a');
    return failed ? 11 : 0;
  });
  OpenCatalog();
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT COUNT(*) FROM t; SELECT id MOD 3, COUNT(*) FROM t GROUP BY id MOD 3"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ASSERT_TRUE(child.Send('g'));
  // Twenty runs at least, and on until the appends are all seen: reads
  // between them are the point.
  int last = 0;
  for (int run = 0; run < 20 || (last < 240 && run < 200); ++run) {
    ASSERT_GE(statement.Execute(), 0) << session_->Error();
    const Rows total = ReadAll(*catalog_->GetRelation(statement.Commands().GetCommand(0)->GetResultRltnIdx()));
    const Rows groups = ReadAll(*catalog_->GetRelation(statement.ResultRltnIdx()));
    ASSERT_EQ(total.size(), 1u);
    int sum = 0;
    for (const Row& row : groups) sum += std::stoi(row[1]);
    EXPECT_EQ(sum, std::stoi(total[0][0])) << "run " << run;
    EXPECT_GE(sum, last);
    last = sum;
    std::this_thread::sleep_for(kIdle);
  }
  EXPECT_EQ(child.Receive(), 'a');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(*catalog_->GetRelation(statement.Commands().GetCommand(0)->GetResultRltnIdx())), (Rows{{"240"}}));
}

// A correlated subquery whose IN reads only the records holding the IN's
// values finds those another process appended since this one last read
// the table.
TEST_F(SqlSelectSharing, ACorrelatedInFindsRowsAnotherProcessAppended) {
  RunOk(u"CREATE TABLE one (id INTEGER); CREATE TABLE few (v INTEGER)");
  // Two outer rows: the subquery runs again for each.
  Append(u"one", {"1"});
  Append(u"one", {"2"});
  Append(u"few", {"4500"});
  CloseCatalog();
  forktest::Child child(AppendsWhenTold(5704));
  OpenCatalog();
  // No index made for t.id: t is read in record order, narrowed by the IN.
  session_->services.SetAutoCreateIndexes(false);
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT one.id FROM one WHERE EXISTS (SELECT * FROM t WHERE t.v IN (SELECT v FROM few) "
                              u"AND t.id > one.id)"),
            0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(*catalog_->GetRelation(statement.ResultRltnIdx())), Rows{});
  ASSERT_TRUE(child.Send('g'));
  EXPECT_EQ(child.Receive(), 'a');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(*catalog_->GetRelation(statement.ResultRltnIdx())), (Rows{{"1"}, {"2"}}));
}

// A correlated EXISTS over t read while another process appends to t, row
// by row in rising v: t holds no gap at any instant, so an outer reading
// that sees t as at one instant finds the outer values 1..m and no later
// one without every earlier one. The appender waits for each reading
// (its write would otherwise fall between two outer rows) and ends.
TEST_F(SqlSelectSharing, ACorrelatedExistsSeesItsInnerTableAsAtOneInstantWhileAnotherProcessAppends) {
  constexpr auto kIdle = std::chrono::milliseconds(5);
  SetZelLockWaitSettings({5, 6000});
  RunOk(u"CREATE TABLE ko (x INTEGER)");
  for (int x = 1; x <= 120; ++x) Append(u"ko", {std::to_string(x)});
  CloseCatalog();
  forktest::Child child([&](forktest::Channel& channel) {
    Session other(2, 5705);
    std::unique_ptr<TZelCatalog> catalog;
    std::unique_ptr<sqlcalctest::SqlLanguage> language;
    sqlcalctest::OpenSqlCatalog(other.services, dir_.Path(), catalog, language);
    if (channel.Receive() != 'g') return 10;
    const bool failed = !AppendInBursts(*catalog, other, 41, 121, 2, kIdle).empty();
    sqlcalctest::CloseSqlCatalog(catalog, language);
    channel.Send(failed ? 'f' : 'a');
    return failed ? 11 : 0;
  });
  OpenCatalog();
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"SELECT ko.x FROM ko WHERE EXISTS (SELECT * FROM t WHERE t.v = ko.x * 100)"), 0);
  ASSERT_GE(statement.Prepare(), 0) << session_->Error();
  ASSERT_TRUE(child.Send('g'));
  int last = 0;
  for (int run = 0; run < 400 && last < 120; ++run) {
    ASSERT_GE(statement.Execute(), 0) << session_->Error();
    const Rows found = ReadAll(*catalog_->GetRelation(statement.ResultRltnIdx()));
    for (size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i][0], std::to_string(i + 1)) << "run " << run;
    EXPECT_GE(int(found.size()), last);
    last = int(found.size());
  }
  EXPECT_EQ(child.Receive(), 'a');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(ReadAll(*catalog_->GetRelation(statement.ResultRltnIdx())).size(), 120u);
}

// The same on threads: one session reads a correlated EXISTS over t again
// and again while a second appends to t and a third rewrites t under a
// correlated EXISTS over the first's outer table (the two readings' and the
// writes' locks crossed). Every reading sees t at one instant, and all end.
TEST_F(SqlSelectSharing, ACorrelatedExistsSeesItsInnerTableAsAtOneInstantWhileOtherSessionsWriteIt) {
  SetZelLockWaitSettings({5, 6000});
  RunOk(u"CREATE TABLE ko (x INTEGER)");
  for (int x = 1; x <= 120; ++x) Append(u"ko", {std::to_string(x)});
  CloseCatalog();
  std::atomic<bool> appended{false};
  auto withCatalog = [&](int16_t Hdl, const std::function<std::string(TZelCatalog&, Session&)>& Body) {
    Session s(Hdl, uint32_t(5710 + Hdl));
    std::unique_ptr<TZelCatalog> catalog;
    std::unique_ptr<sqlcalctest::SqlLanguage> language;
    sqlcalctest::OpenSqlCatalog(s.services, dir_.Path(), catalog, language);
    std::string failure = Body(*catalog, s);
    sqlcalctest::CloseSqlCatalog(catalog, language);
    return failure;
  };
  auto repeat = [&](TZelCatalog& Catalog, Session& S, const char16_t* Text, bool Check) -> std::string {
    TZelStatement statement(&Catalog);
    if (statement.SetText(Text) < 0 || statement.Prepare() < 0) return "prepare: " + S.Error();
    for (int run = 0; run < 400 && !appended; ++run) {
      if (statement.Execute() < 0) return "execute: " + S.Error();
      if (!Check) continue;
      const Rows found = ReadAll(*Catalog.GetRelation(statement.ResultRltnIdx()));
      for (size_t i = 0; i < found.size(); ++i)
        if (found[i][0] != std::to_string(i + 1)) return "a gap before " + found[i][0];
    }
    return "";
  };
  std::string failures[3];
  std::thread reader([&] {
    failures[0] = withCatalog(31, [&](TZelCatalog& C, Session& S) {
      return repeat(C, S, u"SELECT ko.x FROM ko WHERE EXISTS (SELECT * FROM t WHERE t.v = ko.x * 100)", true);
    });
  });
  std::thread writer([&] {
    failures[1] = withCatalog(32, [&](TZelCatalog& C, Session& S) {
      return repeat(C, S, u"UPDATE t SET v = v WHERE EXISTS (SELECT * FROM ko WHERE ko.x * 100 = t.v)", false);
    });
  });
  std::thread appender([&] {
    failures[2] = withCatalog(33, [&](TZelCatalog& C, Session& S) {
      std::string failure = AppendInBursts(C, S, 41, 121, 2, std::chrono::milliseconds(3));
      appended = true;
      return failure;
    });
  });
  reader.join();
  writer.join();
  appender.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  OpenCatalog();
  EXPECT_EQ(Query(u"SELECT ko.x FROM ko WHERE EXISTS (SELECT * FROM t WHERE t.v = ko.x * 100)").size(), 120u);
}

}  // namespace
