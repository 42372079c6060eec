// Stored tables over the B+tree data file: records numbered by their ids
// (with gaps), random operations against a model with navigation and the
// indexes checked, a transaction rolled back, the table read by another
// process, the tables that get heap files instead, and damaged files.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/files/ZelBPlusDataFile.h"
#include "engine/storage/files/ZelHeapDataFile.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/trees/ZelBPlusTree.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

constexpr int16_t kId = 1, kName = 2, kNote = 3;

struct Row {
  std::string Name;
  std::string Note;
  bool operator==(const Row&) const = default;
};
using Model = std::map<int32_t, Row>;

using zeltest::SeedFor;

class BPlusTable : public BaseTableTest {
 protected:
  // b.zelt: _XXX, Name (index ByName), Note memo.
  void MakeTable() {
    ASSERT_EQ(Create("b.zelt", 6,
                     {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}, {u"Note", ctMemo}}),
              0)
        << session_->Error();
    auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
    ASSERT_NE(dynamic_cast<TZelBPlusDataFile*>(table->DataFile()), nullptr);
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
    table->Close();
  }
  std::unique_ptr<TZelBaseTable> OpenTable(Session& S, uint16_t Rights) {
    int16_t result = 0;
    auto table = S.Open(Path("b.zelt"), Rights, result);
    EXPECT_EQ(result, 0) << S.Error();
    if (result == 0) EXPECT_EQ(table->Setup(false), 0) << S.Error();
    return table;
  }
  static std::vector<uint8_t> Buffer(TZelBaseTable& T, int32_t Id, const Row& R) {
    std::vector<uint8_t> b = Record(T);
    T.SetInt32(b.data(), kId, Id, false);
    T.SetAnsiString(b.data(), kName, R.Name, false);
    return b;
  }
  static TZelBlobDataList Values(const Row& R) {
    TZelBlobDataList list(1);
    list[0].FieldNo = kNote;
    list[0].AnsiData = R.Note;
    return list;
  }
  // The table's rows by walking its record numbers both ways.
  static Model Rows(TZelBaseTable& T) {
    Model rows;
    std::vector<uint8_t> b = Record(T);
    for (int32_t n = T.GetFirstRecordNo(); n > 0; n = T.GetNextRecordNo(n)) {
      EXPECT_EQ(T.ReadRecord(n, b.data()), 0);
      int32_t id = 0;
      T.GetInt32(b.data(), kId, id);
      EXPECT_EQ(id, n) << "a record's number is its id";
      Row r;
      T.GetAnsiString(b.data(), kName, r.Name);
      EXPECT_EQ(T.TZelRelation::ReadMemoString(b.data(), kNote, r.Note, -1, false), 0);
      rows[n] = r;
    }
    std::vector<int32_t> backwards;
    for (int32_t n = T.GetLastRecordNo(); n > 0; n = T.GetPrevRecordNo(n)) backwards.insert(backwards.begin(), n);
    std::vector<int32_t> forwards;
    for (const auto& [id, row] : rows) forwards.push_back(id);
    EXPECT_EQ(backwards, forwards);
    EXPECT_EQ(T.GetRecordCount(), int32_t(rows.size()));
    return rows;
  }
  // Every index holds one entry per record, under the record's id and key.
  static void ExpectIndexesConsistent(TZelBaseTable& T, const Model& M) {
    int checked = 0;
    for (int i = 0; i <= T.GetLastIndexNo(); ++i) {
      TZelIndexFile* index = T.GetIndexFile(TZelIndexNo(i));
      if (!index) continue;
      SCOPED_TRACE(os::StringToUtf8(index->Name()));
      ASSERT_TRUE(T.CheckIndexOpen(TZelIndexNo(i), false));
      std::vector<uint8_t> entry = index->CreateLongIndexInfo(), expected = index->CreateLongIndexInfo();
      std::vector<uint8_t> b = Record(T);
      std::set<int32_t> seen;
      for (int32_t r = index->Erster_Index(entry.data()); r == 0; r = index->Naechster_Index(entry.data())) {
        const int32_t recNo = TKxMemory::ReadInt32(entry.data(), 0);
        ASSERT_TRUE(M.count(recNo)) << "entry of a record that is not there: " << recNo;
        EXPECT_TRUE(seen.insert(recNo).second) << recNo;
        ASSERT_EQ(T.ReadRecord(recNo, b.data()), 0);
        T.CalcIndexInfo(b.data(), *index->IndexDef(), recNo, *reinterpret_cast<TZelLongIndexInfo*>(expected.data()));
        EXPECT_TRUE(T.IsSameIndexInfo(*reinterpret_cast<TZelLongIndexInfo*>(entry.data()),
                                      *reinterpret_cast<TZelLongIndexInfo*>(expected.data()), *index->IndexDef()));
      }
      EXPECT_EQ(seen.size(), M.size());
      ++checked;
    }
    // The user index and the record-id index.
    EXPECT_GE(checked, 2);
  }
  static Row RandomRow(std::mt19937& rng) {
    Row r;
    r.Name = std::string(1, char('a' + rng() % 6)) + std::to_string(rng() % 9);
    const int noteLen = rng() % 3 == 0 ? 0 : int(rng() % 600);
    for (int i = 0; i < noteLen; ++i) r.Note += char('A' + (i * 5 + noteLen) % 26);
    return r;
  }
};

TEST_F(BPlusTable, RandomOperationsAgreeWithAModel) {
  MakeTable();
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  const uint32_t seed = SeedFor("bplus model");
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  Model model;
  auto pick = [&] {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    return it->first;
  };
  for (int batch = 0; batch < 6; ++batch) {
    for (int step = 0; step < 50; ++step) {
      const int what = int(rng() % 10);
      if (what < 5 || model.empty()) {
        const Row row = RandomRow(rng);
        // No id (one is drawn), a taken one, or one far ahead.
        const int kind = int(rng() % 5);
        int32_t id = 0;
        if (kind == 0 && !model.empty()) id = pick();
        if (kind == 1) id = table->ReadNextRecordId() + 1 + int32_t(rng() % 50);
        std::vector<uint8_t> b = Buffer(*table, id, row);
        const int32_t r = table->AppendRecord(b.data(), Values(row));
        if (id > 0 && model.count(id)) {
          EXPECT_EQ(r, -err::kKeyViolation);
          continue;
        }
        ASSERT_GT(r, 0) << session_->Error();
        if (id > 0) EXPECT_EQ(r, id);
        EXPECT_FALSE(model.count(r));
        model[r] = row;
      } else if (what < 8) {
        const int32_t id = pick();
        std::vector<uint8_t> orig = Record(*table);
        ASSERT_EQ(table->ReadRecord(id, orig.data()), 0);
        const Row row = RandomRow(rng);
        std::vector<uint8_t> b = orig;
        table->SetAnsiString(b.data(), kName, row.Name, false);
        ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), Values(row), id), 0) << session_->Error();
        model[id] = row;
      } else {
        const int32_t id = pick();
        std::vector<uint8_t> b = Record(*table);
        ASSERT_EQ(table->ReadRecord(id, b.data()), 0);
        listener->Moves.clear();
        ASSERT_EQ(table->DeleteRecord(b.data(), id), 0) << session_->Error();
        model.erase(id);
        // Nothing moved into the hole.
        ASSERT_EQ(listener->Moves, (std::vector<std::pair<int32_t, int32_t>>{{id, 0}}));
        // The number is gone: reads and deletes of it find nothing.
        EXPECT_EQ(table->ReadRecord(id, b.data()), -err::kRecordNotFound);
        EXPECT_EQ(table->DeleteRecord(b.data(), id), -err::kRecordNotFound);
      }
    }
    ASSERT_EQ(Rows(*table), model);
    ExpectIndexesConsistent(*table, model);
  }
  // A replace keeps the record's id.
  const int32_t id = pick();
  std::vector<uint8_t> orig = Record(*table);
  ASSERT_EQ(table->ReadRecord(id, orig.data()), 0);
  std::vector<uint8_t> moved = orig;
  table->SetInt32(moved.data(), kId, id + 100000, false);
  EXPECT_EQ(table->ReplaceRecord(moved.data(), orig.data(), {}, id), -err::kAutoIncModified);
  table->RemoveAccessor(listener.get());
  table->Close();
  table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  EXPECT_EQ(Rows(*table), model);
  ExpectIndexesConsistent(*table, model);
  // The verification walks the ids: nothing to report.
  ASSERT_EQ(Create("report.zelt", 6,
                   {{u"TableName", ctString, 40},
                    {u"ObjectType", ctByte},
                    {u"ObjectName", ctString, 40},
                    {u"Severity", ctByte},
                    {u"Description", ctString, 120}}),
            0);
  int16_t opened = 0;
  auto report = session_->Open(Path("report.zelt"), TZelBaseTable::kNewTableRights, opened);
  ASSERT_EQ(opened, 0);
  ASSERT_EQ(table->Check(report.get(), nullptr), 0) << session_->Error();
  EXPECT_EQ(report->GetRecordCount(), 0);
}

// A record operation that succeeds leaves no error behind: the probes
// for a free id or a record that is still there find nothing on the way to
// success, which must not read as a failure afterwards.
// A walk of the text index (a B+tree whose entries lead with their record
// number) while another session of this process and the walker's own table
// append, delete and rename records next to the walk's entry, the entry
// itself, or anywhere. Many records share a name, so most steps go from an
// entry to the next one of the same name. Every step answers what a model
// of (name, record) pairs answers; a step from an entry that is gone says
// so, and the walk starts again from its first entry.
TEST_F(BPlusTable, AWalkMeetsWhatAnotherSessionChangesAroundIt) {
  MakeTable();
  session_->services.SetLockingTimeout(0);
  auto mine = OpenTable(*session_, 0x0F);
  Session other(2, 2002);
  other.services.SetLockingTimeout(0);
  auto theirs = OpenTable(other, 0x0F);
  ASSERT_TRUE(mine->GetActive() && theirs->GetActive());
  // A session's delayed unlock would hold the other off: each ends its
  // locks after its turn.
  auto release = [](TZelBaseTable& T) { T.CheckUnlock(T.Now() + TZelBaseTable::kUnlockDelay); };
  using Entry = std::pair<std::string, int32_t>;
  std::set<Entry> model;
  std::map<int32_t, std::string> names;
  std::mt19937 rng(31);
  auto nameOf = [&](int Value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", Value % 1000);
    return std::string(text);
  };
  auto append = [&](TZelBaseTable& T, const std::string& Name) {
    const Row row{Name, ""};
    const int32_t id = T.AppendRecord(Buffer(T, 0, row).data(), Values(row));
    ASSERT_GT(id, 0) << session_->Error() << other.Error();
    model.insert({Name, id});
    names[id] = Name;
    release(T);
  };
  auto remove = [&](TZelBaseTable& T, int32_t Id) {
    std::vector<uint8_t> b = Record(T);
    ASSERT_EQ(T.ReadRecord(Id, b.data()), 0);
    ASSERT_EQ(T.DeleteRecord(b.data(), Id), 0) << session_->Error() << other.Error();
    model.erase({names[Id], Id});
    names.erase(Id);
    release(T);
  };
  auto rename = [&](TZelBaseTable& T, int32_t Id, const std::string& Name) {
    std::vector<uint8_t> orig = Record(T);
    ASSERT_EQ(T.ReadRecord(Id, orig.data()), 0);
    std::vector<uint8_t> b = orig;
    T.SetAnsiString(b.data(), kName, Name, false);
    const Row row{Name, ""};
    ASSERT_EQ(T.ReplaceRecord(b.data(), orig.data(), Values(row), Id), 0) << session_->Error() << other.Error();
    model.erase({names[Id], Id});
    model.insert({Name, Id});
    names[Id] = Name;
    release(T);
  };
  release(*mine);
  release(*theirs);
  for (int i = 0; i < 150; ++i) ASSERT_NO_FATAL_FAILURE(append(*mine, nameOf(int(rng() % 12))));

  const TZelIndexNo byName = TZelIndexNo(mine->GetIndexNo(u"ByName"));
  ASSERT_GE(byName, 0);
  ASSERT_TRUE(mine->CheckIndexOpen(byName, false));
  ASSERT_NE(dynamic_cast<TZelBPlusTree*>(mine->GetIndexFile(byName)->BTree.get()), nullptr);
  std::vector<uint8_t> entry(size_t(mine->GetIndexFile(byName)->IndSize()) + 16);
  auto& info = *reinterpret_cast<TZelLongIndexInfo*>(entry.data());
  auto recordOf = [&] { return TKxMemory::ReadInt32(entry.data(), 0); };
  auto first = [&] {
    const int16_t r = mine->FindFirstIndexInfo(byName, info);
    release(*mine);
    return r;
  };
  ASSERT_EQ(first(), 0);
  Entry current{names[recordOf()], recordOf()};
  ASSERT_EQ(current, *model.begin());
  for (int op = 0; op < 2000; ++op) {
    SCOPED_TRACE(op);
    const uint32_t dice = rng() % 100;
    TZelBaseTable& who = rng() % 3 == 0 ? *mine : *theirs;
    if (dice < 55) {
      const int16_t r = mine->FindNextIndexInfo(byName, info);
      release(*mine);
      const auto next = model.upper_bound(current);
      if (model.count(current) == 0) {
        ASSERT_LT(r, 0);
      } else if (next == model.end()) {
        ASSERT_EQ(r, 1);
      } else {
        ASSERT_EQ(r, 0) << session_->Error();
        ASSERT_EQ(recordOf(), next->second) << "expected " << next->first << "/" << next->second;
        current = *next;
        continue;
      }
      if (model.empty()) break;
      ASSERT_EQ(first(), 0);
      current = *model.begin();
      ASSERT_EQ(recordOf(), current.second);
    } else if (dice < 70) {
      // The current name again (after or before the walk's entry by its
      // record number), or any name.
      ASSERT_NO_FATAL_FAILURE(append(who, rng() % 2 ? current.first : nameOf(int(rng() % 12))));
    } else if (dice < 85 && !model.empty()) {
      // The current entry, the next one, or any.
      auto it = model.lower_bound(current);
      const uint32_t pick = rng() % 3;
      if (pick == 1 && it != model.end()) ++it;
      if (pick == 2 || it == model.end()) it = std::next(model.begin(), long(rng() % model.size()));
      ASSERT_NO_FATAL_FAILURE(remove(who, it->second));
    } else if (!model.empty()) {
      // A record moved to the current name, or the current record away.
      auto it = std::next(model.begin(), long(rng() % model.size()));
      const int32_t id = rng() % 2 && names.count(current.second) ? current.second : it->second;
      ASSERT_NO_FATAL_FAILURE(rename(who, id, rng() % 2 ? current.first : nameOf(int(rng() % 12))));
    }
  }
  EXPECT_EQ(mine->GetIndexFile(byName)->BTree->CheckPages(), u"");
}

TEST_F(BPlusTable, SuccessLeavesNoLastError) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  auto& services = session_->services;
  const Row row{"x", "note"};
  struct Step {
    const char* Name;
    std::function<int32_t()> Run;
  } steps[] = {
      {"append with a free id", [&] { return table->AppendRecord(Buffer(*table, 40, row).data(), Values(row)); }},
      {"append with a drawn id", [&] { return table->AppendRecord(Buffer(*table, 0, row).data(), Values(row)); }},
      {"append with the largest id",
       [&] { return table->AppendRecord(Buffer(*table, INT32_MAX, row).data(), Values(row)); }},
      {"delete", [&] {
         std::vector<uint8_t> b = Record(*table);
         EXPECT_EQ(table->ReadRecord(40, b.data()), 0);
         return int32_t(table->DeleteRecord(b.data(), 40));
       }},
      {"undo of an insert and a delete", [&] {
         services.SetIsolationLevel(tilReadCommited);
         EXPECT_GT(table->AppendRecord(Buffer(*table, 60, row).data(), Values(row)), 0);
         std::vector<uint8_t> b = Record(*table);
         EXPECT_EQ(table->ReadRecord(60, b.data()), 0);
         EXPECT_EQ(table->DeleteRecord(b.data(), 60), 0);
         services.ClearLastError();
         const int16_t r = table->UndoModifications();
         services.SetIsolationLevel(tilNone);
         while (table->CountWriteLocks() > 0) table->EndWrite();
         return int32_t(r);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Name);
    services.ClearLastError();
    EXPECT_GE(s.Run(), 0) << session_->Error();
    EXPECT_EQ(services.LastErrorCode(), 0) << session_->Error();
  }
  EXPECT_EQ(Rows(*table).size(), 2u);
}

TEST_F(BPlusTable, ARolledBackTransactionRestoresTheRecordsUnderTheirIds) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  std::mt19937 rng(SeedFor("bplus rollback"));
  for (int i = 0; i < 20; ++i) {
    const Row row = RandomRow(rng);
    std::vector<uint8_t> b = Buffer(*table, 0, row);
    ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0) << session_->Error();
  }
  // Gaps before the transaction.
  for (int32_t id : {3, 4, 11}) {
    std::vector<uint8_t> b = Record(*table);
    ASSERT_EQ(table->ReadRecord(id, b.data()), 0);
    ASSERT_EQ(table->DeleteRecord(b.data(), id), 0);
  }
  const Model before = Rows(*table);
  session_->services.SetIsolationLevel(tilReadCommited);
  for (int step = 0; step < 40; ++step) {
    const int what = int(rng() % 3);
    const Model now = Rows(*table);
    auto it = now.begin();
    if (!now.empty()) std::advance(it, rng() % now.size());
    if (what == 0 || now.empty()) {
      const Row row = RandomRow(rng);
      std::vector<uint8_t> b = Buffer(*table, 0, row);
      ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0) << session_->Error();
    } else if (what == 1) {
      std::vector<uint8_t> orig = Record(*table);
      ASSERT_EQ(table->ReadRecord(it->first, orig.data()), 0);
      std::vector<uint8_t> b = orig;
      const Row row = RandomRow(rng);
      table->SetAnsiString(b.data(), kName, row.Name, false);
      ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), Values(row), it->first), 0) << session_->Error();
    } else {
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->ReadRecord(it->first, b.data()), 0);
      ASSERT_EQ(table->DeleteRecord(b.data(), it->first), 0) << session_->Error();
    }
    if (rng() % 9 == 0) ASSERT_EQ(table->Flush(false), 0);
  }
  ASSERT_EQ(table->UndoModifications(), 0) << session_->Error();
  EXPECT_EQ(Rows(*table), before);
  ExpectIndexesConsistent(*table, before);
  session_->services.SetIsolationLevel(tilNone);
  while (table->CountWriteLocks() > 0) table->EndWrite();
}

TEST_F(BPlusTable, AnotherProcessReadsTheTable) {
  MakeTable();
  Model model;
  {
    auto table = OpenTable(*session_, 0x0F);
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
      const Row row = RandomRow(rng);
      std::vector<uint8_t> b = Buffer(*table, 0, row);
      const int32_t id = table->AppendRecord(b.data(), Values(row));
      ASSERT_GT(id, 0) << session_->Error();
      model[id] = row;
    }
    for (int32_t id = 5; id <= 300; id += 7) {
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->ReadRecord(id, b.data()), 0);
      ASSERT_EQ(table->DeleteRecord(b.data(), id), 0);
      model.erase(id);
    }
    table->Close();
  }
  Child reader([&](Channel&) {
    Session s(2, 2002);
    auto table = OpenTable(s, 0x0F);
    if (!table->GetActive()) return 2;
    if (Rows(*table) != model) return 3;
    // It writes too: the next id continues after the last drawn one.
    const Row row{"child", "from another process"};
    std::vector<uint8_t> b = Buffer(*table, 0, row);
    const int32_t id = table->AppendRecord(b.data(), Values(row));
    table->Close();
    return id == 301 ? 0 : 4;
  });
  ASSERT_EQ(reader.Wait(), 0);
  model[301] = Row{"child", "from another process"};
  auto table = OpenTable(*session_, 0x0F);
  EXPECT_EQ(Rows(*table), model);
  ExpectIndexesConsistent(*table, model);
}

// Never draws the one-in-3000 early release.
class NoEarlyRelease : public os::RandomSource {
 public:
  uint32_t Next(uint32_t Range) override { return Range > 1 ? 1 : 0; }
};

// A writer killed inside its transaction, after some of its pages reached
// the file: the next open undoes it from the log, records back under their
// ids and the indexes with them.
TEST_F(BPlusTable, AWriterKilledInATransactionLeavesTheTableAsBefore) {
  MakeTable();
  {
    auto table = OpenTable(*session_, 0x0F);
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i) {
      const Row row = RandomRow(rng);
      std::vector<uint8_t> b = Buffer(*table, 0, row);
      ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0);
    }
    table->Close();
  }
  const Model before = [&] {
    auto t = OpenTable(*session_, 0x0F);
    return Rows(*t);
  }();
  const uint32_t seed = SeedFor("bplus killed transactions");
  std::mt19937 rng(seed);
  for (int run = 0; run < 3; ++run) {
    const uint32_t childSeed = rng();
    const int killAt = 5 + int(rng() % 40);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " run " << run << " kill at " << killAt);
    Child writer([&](Channel&) {
      FreePageManager();
      os::SetRandomSource(std::make_unique<NoEarlyRelease>());
      Session s(2, 2002);
      s.services.SetIsolationLevel(tilReadCommited);
      int16_t r = 0;
      auto t = s.Open(Path("b.zelt"), 0x0F, r);
      if (r != 0 || t->Setup(false) != 0) return 10;
      std::mt19937 steps(childSeed);
      for (int step = 0;; ++step) {
        if (step == killAt) raise(SIGKILL);
        const int32_t first = t->GetFirstRecordNo(), last = t->GetLastRecordNo();
        const Row row = RandomRow(steps);
        std::vector<uint8_t> b = Buffer(*t, 0, row);
        // Some record at or after a random id.
        int32_t id = first > 0 ? first + int32_t(steps() % uint32_t(last - first + 1)) : 0;
        if (id > 0 && t->ReadRecord(id, b.data()) != 0) id = t->GetNextRecordNo(id);
        if (id <= 0 || steps() % 3 == 0) {
          if (t->AppendRecord(Buffer(*t, 0, row).data(), Values(row)) < 0) return 11;
        } else if (steps() % 2) {
          std::vector<uint8_t> orig(b.size());
          if (t->ReadRecord(id, orig.data()) != 0) return 12;
          b = orig;
          t->SetAnsiString(b.data(), kName, row.Name, false);
          if (t->ReplaceRecord(b.data(), orig.data(), Values(row), id) != 0) return 13;
        } else {
          if (t->ReadRecord(id, b.data()) != 0 || t->DeleteRecord(b.data(), id) != 0) return 14;
        }
        if (steps() % 5 == 0 && t->Flush(false) != 0) return 15;
      }
    });
    ASSERT_EQ(writer.Wait(), -1);  // killed
    auto table = OpenTable(*session_, 0x0F);
    ASSERT_EQ(Rows(*table), before);
    ExpectIndexesConsistent(*table, before);
    table->Close();
  }
}

// A flush writes the log's entries before the pages. A writer killed
// between the two leaves the entry of a delete whose record is still in the
// file (shown by giving the table's files back their state before that
// flush, the log kept): its undo puts the logged record back under its id,
// the record that is there already, instead of failing on the taken id and
// leaving a table that can never be opened.
TEST_F(BPlusTable, TheUndoOfADeleteThatNeverReachedTheFileKeepsTheRecord) {
  MakeTable();
  {
    auto table = OpenTable(*session_, 0x0F);
    std::mt19937 rng(5);
    for (int i = 0; i < 6; ++i) {
      const Row row = RandomRow(rng);
      ASSERT_GT(table->AppendRecord(Buffer(*table, 0, row).data(), Values(row)), 0);
    }
  }
  const Model before = [&] {
    auto t = OpenTable(*session_, 0x0F);
    return Rows(*t);
  }();
  const std::string saved = dir_.File("saved");
  std::filesystem::create_directory(saved);
  std::set<std::string> tableFiles;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    const std::string name = entry.path().filename().string(), ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (name.rfind("b.", 0) != 0 && name.rfind("b!", 0) != 0) || ext == ".zell" ||
        ext == ".zelv")
      continue;
    tableFiles.insert(name);
    std::filesystem::copy_file(entry.path(), saved + "/" + name);
  }
  Child writer([&](Channel&) {
    FreePageManager();
    os::SetRandomSource(std::make_unique<NoEarlyRelease>());
    Session s(2, 2002);
    s.services.SetIsolationLevel(tilReadCommited);
    int16_t r = 0;
    auto t = s.Open(Path("b.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    std::vector<uint8_t> b = Record(*t);
    if (t->ReadRecord(4, b.data()) != 0 || t->DeleteRecord(b.data(), 4) != 0) return 11;
    if (t->Flush(false) != 0) return 12;
    raise(SIGKILL);
    return 13;
  });
  ASSERT_EQ(writer.Wait(), -1);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("b.zelr")));
  for (const std::string& name : tableFiles)
    std::filesystem::copy_file(saved + "/" + name, dir_.File(name), std::filesystem::copy_options::overwrite_existing);
  auto table = OpenTable(*session_, 0x0F);
  ASSERT_TRUE(table->GetActive());
  EXPECT_EQ(Rows(*table), before);
  ExpectIndexesConsistent(*table, before);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("b.zelr")));
}

// Only a level-6 table whose first column is "_XXX", whose records fit one
// tree item and which is not encrypted gets a B+tree file; the others keep
// their records in a heap file and work as before.
TEST_F(BPlusTable, OtherTablesGetHeapFiles) {
  const int32_t large = TZelBPlusDataFile::MaxRecordSize();
  struct Case {
    const char* Name;
    int16_t Level;
    std::vector<ColumnSpec> Columns;
    TZelEncryptionMethod Method;
    bool BPlus;
  } cases[] = {
      {"fits", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}}, temNone, true},
      {"records above the tree's item", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, large}}, temNone, false},
      {"encrypted", 6, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}}, temRijndael, false},
      {"level 5", 5, {{u"_XXX", ctRecordId, 1}, {u"Name", ctString, 12}}, temNone, false},
      {"other id name", 6, {{u"Id", ctRecordId, 1}, {u"Name", ctString, 12}}, temNone, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = "h" + std::to_string(++n) + (c.Level == 6 ? ".zelt" : ".dat");
    const String key = c.Method == temNone ? String() : String(u"secret");
    ASSERT_EQ(Create(file, c.Level, c.Columns, c.Method, key), 0) << session_->Error();
    int16_t result = 0;
    auto table = session_->Open(Path(file), 0x0F, result, key);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table->Setup(false), 0) << session_->Error();
    EXPECT_EQ(dynamic_cast<TZelBPlusDataFile*>(table->DataFile()) != nullptr, c.BPlus);
    EXPECT_EQ(dynamic_cast<TZelHeapDataFile*>(table->DataFile()) != nullptr, !c.BPlus);
    for (int i = 1; i <= 3; ++i) {
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->SetAutoNum(b.data()), 0) << session_->Error();
      table->SetAnsiString(b.data(), kName, "r" + std::to_string(i), false);
      ASSERT_GT(table->AppendRecord(b.data(), {}), 0) << session_->Error();
    }
    std::vector<uint8_t> b = Record(*table);
    ASSERT_EQ(table->ReadRecord(1, b.data()), 0);
    ASSERT_EQ(table->DeleteRecord(b.data(), 1), 0) << session_->Error();
    EXPECT_EQ(table->GetRecordCount(), 2);
    table->Close();
  }
}

// Damaged copies of a B+tree table's data file: the open or the reads give
// an engine error, never a crash (the sanitizers watch).
TEST_F(BPlusTable, DamagedDataFilesGiveErrors) {
  MakeTable();
  {
    auto table = OpenTable(*session_, 0x0F);
    std::mt19937 rng(3);
    for (int i = 0; i < 400; ++i) {
      const Row row = RandomRow(rng);
      std::vector<uint8_t> b = Buffer(*table, 0, row);
      ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0);
    }
    table->Close();
  }
  const std::vector<uint8_t> good = ReadHost("b.zelt");
  const uint32_t seed = SeedFor("bplus damage");
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  int refused = 0, opened = 0;
  for (int iteration = 0; iteration < 40; ++iteration) {
    std::vector<uint8_t> bytes = good;
    if (rng() % 3 == 0) {
      bytes.resize(rng() % bytes.size());
    } else {
      for (int i = 1 + int(rng() % 8); i > 0; --i) {
        const size_t at = rng() % 2 ? rng() % 64 : rng() % bytes.size();
        bytes[at] ^= uint8_t(1u << (rng() % 8));
      }
    }
    {
      std::ofstream out(dir_.File("d.zelt"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::copy_file(dir_.File("b.zelm"), dir_.File("d.zelm"),
                               std::filesystem::copy_options::overwrite_existing);
    int16_t result = 0;
    auto table = session_->Open(Path("d.zelt"), 0x10F, result);
    if (result < 0) {
      EXPECT_FALSE(session_->Error().empty());
      EXPECT_FALSE(table->GetActive());
      ++refused;
      continue;
    }
    ++opened;
    std::vector<uint8_t> b(size_t(std::max(table->GetRecordSize(), 1)));
    int steps = 0;
    for (int32_t n = table->GetFirstRecordNo(); n > 0 && steps < 1000; n = table->GetNextRecordNo(n), ++steps)
      if (table->ReadRecord(n, b.data()) < 0) break;
    table->Close();
  }
  std::printf("[ damage   ] %d refused, %d opened\n", refused, opened);
  EXPECT_GT(refused, 0);
}

}  // namespace
