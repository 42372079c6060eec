// Record operations of the stored table against a model: random append,
// replace and delete sequences on a heap table with memo and blob columns and
// two indexes; the move of the last record as listeners, the move file and
// the edit lock see it; failures at each step leaving the table as it was;
// transactions rolled back; forked writers killed in the middle of a
// transaction; two processes writing one table.
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/KillingFileSystem.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

// Columns of the test table.
constexpr int16_t kId = 1, kName = 2, kNote = 3, kData = 4;

// A record as the model keeps it.
struct Row {
  int32_t Id = 0;
  std::string Name;
  std::string Note;  // memo
  std::string Data;  // blob
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.Id << ", " << r.Name << ", " << r.Note.size() << "b, " << r.Data.size() << "b}";
}

// A condition over the Id column: Id <> 13.
class IdNot13 : public TZelCondition {
 public:
  IdNot13(TZelBaseTable** Table, const String& Source) : TZelCondition(Source), FTable(Table) {}
  TZelExpressionSyntax GetSyntax() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCondition> Clone() const override { return std::make_unique<IdNot13>(FTable, FSource); }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  using TZelCondition::Evaluate;
  bool Evaluate(TZelRltnIdxSet&) override { return true; }
  bool Evaluate(TZelRltnIdx, const void* RecBuffer) override {
    int32_t id = 0;
    (*FTable)->GetInt32(RecBuffer, kId, id);
    return id != 13;
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  TZelBaseTable** FTable;
};

class TableRecords : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    InstallConditions(*session_);
  }
  void InstallConditions(Session& S) {
    S.services.SetOnCreateCondition([this](TZelExpressionSyntax, const String& source) {
      return std::unique_ptr<TZelCondition>(new IdNot13(&current_, source));
    });
  }
  // t.zelt: Id (unique index ById), Name (index ByName), Note memo, Data
  // blob (unless WithChains is false), with the check Id <> 13.
  void MakeTable(bool WithChains = true) {
    auto table = session_->NewTable(Path("t.zelt"));
    table->SetLevel(6);
    ASSERT_EQ(table->AddColumn(u"Id", ctInteger, 0, 0, u"", u""), 0) << session_->Error();
    ASSERT_EQ(table->AddColumn(u"Name", ctString, 12, 0, u"", u""), 0) << session_->Error();
    if (WithChains) {
      ASSERT_EQ(table->AddColumn(u"Note", ctMemo, 0, 0, u"", u""), 0) << session_->Error();
      ASSERT_EQ(table->AddColumn(u"Data", ctBlob, 0, 0, u"", u""), 0) << session_->Error();
    }
    TZelNamedDefs checks, none;
    checks.Add(std::make_unique<TZelCheckDef>(u"not13", std::make_unique<IdNot13>(&current_, u"Id <> 13")));
    ASSERT_EQ(table->NewFile(&session_->fs, checks, none, none), 0) << session_->Error();
    table->Close();
    auto open = OpenTable(*session_, TZelBaseTable::kNewTableRights);
    ASSERT_EQ(open->CreateUserIndex(u"ById", u"Id", true, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(open->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
    open->Close();
  }
  std::unique_ptr<TZelBaseTable> OpenTable(Session& S, uint16_t Rights) {
    int16_t result = 0;
    auto table = S.Open(Path("t.zelt"), Rights, result);
    EXPECT_EQ(result, 0) << S.Error();
    if (result == 0) EXPECT_EQ(table->Setup(false), 0) << S.Error();
    current_ = table.get();
    return table;
  }

  static std::vector<uint8_t> Buffer(TZelBaseTable& T, const Row& R) {
    std::vector<uint8_t> b = Record(T);
    T.SetInt32(b.data(), kId, R.Id, false);
    T.SetAnsiString(b.data(), kName, R.Name, false);
    return b;
  }
  static TZelBlobDataList Values(const Row& R) {
    TZelBlobDataList list(2);
    list[0].FieldNo = kNote;
    list[0].AnsiData = R.Note;
    list[1].FieldNo = kData;
    list[1].AnsiData = R.Data;
    return list;
  }
  static Row ReadRow(TZelBaseTable& T, int32_t RecNo) {
    std::vector<uint8_t> b = Record(T);
    EXPECT_EQ(T.ReadRecord(RecNo, b.data()), 0);
    Row r;
    T.GetInt32(b.data(), kId, r.Id);
    T.GetAnsiString(b.data(), kName, r.Name);
    EXPECT_EQ(T.TZelRelation::ReadMemoString(b.data(), kNote, r.Note, -1, false), 0);
    EXPECT_EQ(T.TZelRelation::ReadBlobData(b.data(), kData, r.Data), 0);
    return r;
  }
  static std::vector<Row> Rows(TZelBaseTable& T) {
    std::vector<Row> rows;
    for (int32_t i = 1; i <= T.GetRecordCount(); ++i) rows.push_back(ReadRow(T, i));
    return rows;
  }

  // Every index holds one entry per record, and each entry has the key of
  // the record it names; every memo and blob chain of a record is whole,
  // owned once and not on the free list.
  static void ExpectConsistent(TZelBaseTable& T) {
    const int32_t count = T.GetRecordCount();
    for (int i = 0; i <= T.GetLastIndexNo(); ++i) {
      TZelIndexFile* index = T.GetIndexFile(TZelIndexNo(i));
      if (!index) continue;
      SCOPED_TRACE(os::StringToUtf8(index->Name()));
      ASSERT_TRUE(T.CheckIndexOpen(TZelIndexNo(i), false));
      std::vector<uint8_t> entry = index->CreateLongIndexInfo(), expected = index->CreateLongIndexInfo();
      std::set<int32_t> seen;
      std::vector<uint8_t> b = Record(T);
      for (int32_t r = index->Erster_Index(entry.data()); r == 0; r = index->Naechster_Index(entry.data())) {
        const int32_t recNo = TKxMemory::ReadInt32(entry.data(), 0);
        ASSERT_TRUE(recNo >= 1 && recNo <= count) << recNo;
        EXPECT_TRUE(seen.insert(recNo).second) << "record " << recNo << " twice";
        ASSERT_EQ(T.ReadRecord(recNo, b.data()), 0);
        T.CalcIndexInfo(b.data(), *index->IndexDef(), recNo, *reinterpret_cast<TZelLongIndexInfo*>(expected.data()));
        EXPECT_TRUE(T.IsSameIndexInfo(*reinterpret_cast<TZelLongIndexInfo*>(entry.data()),
                                      *reinterpret_cast<TZelLongIndexInfo*>(expected.data()), *index->IndexDef()))
            << "entry of record " << recNo << " has another key";
      }
      EXPECT_EQ(int32_t(seen.size()), count);
      EXPECT_EQ(index->ItemCount(), count);
    }
    if (T.Memo()) ExpectChainsSound(T, *T.Memo(), kNote);
    if (T.Blob()) ExpectChainsSound(T, *T.Blob(), kData);
  }
  static void ExpectChainsSound(TZelBaseTable& T, TZelBlockedBinaryFile& File, int16_t Column) {
    TBlobBlockList blocks;
    int32_t blockCount = 0, firstFree = 0;
    ASSERT_GE(File.CreateBlockList(blocks, blockCount, firstFree), 0);
    std::vector<int> owner(size_t(blockCount) + 1, 0);  // 0 unused, -1 free, n record
    std::set<int32_t> freeSeen;
    for (int32_t b = firstFree; b > 0 && b <= blockCount; b = blocks[size_t(b - 1)].NextBlockNo & 0x0FFFFFFF) {
      ASSERT_TRUE(freeSeen.insert(b).second) << "free list loops at " << b;
      owner[size_t(b)] = -1;
      if (blocks[size_t(b - 1)].NextBlockNo == -1) break;
    }
    std::vector<uint8_t> rec = Record(T);
    for (int32_t r = 1; r <= T.GetRecordCount(); ++r) {
      ASSERT_EQ(T.ReadRecord(r, rec.data()), 0);
      int32_t first = 0;
      T.GetBlockIdx(rec.data(), Column, first);
      for (int32_t b = first, steps = 0; b > 0; ++steps) {
        ASSERT_LE(b, blockCount) << "record " << r;
        ASSERT_LT(steps, blockCount + 1);
        EXPECT_EQ(owner[size_t(b)], 0) << "block " << b << " of record " << r << (owner[size_t(b)] < 0 ? " is free" : " is shared");
        owner[size_t(b)] = r;
        const int32_t next = blocks[size_t(b - 1)].NextBlockNo;
        if (next == -1) break;
        b = next & 0x0FFFFFFF;
        if (Column == kData && blocks[size_t(first - 1)].BlobSize > 0 && next <= 0) break;
      }
    }
  }

  TZelBaseTable* current_ = nullptr;
};

// A random row: Ids from a small range so that duplicates come up.
Row RandomRow(std::mt19937& rng) {
  Row r;
  r.Id = int32_t(rng() % 60) + 1;
  r.Name = std::string(1, char('a' + rng() % 5)) + std::to_string(rng() % 7);
  const int noteLen = int(rng() % 4) == 0 ? 0 : int(rng() % 700);
  for (int i = 0; i < noteLen; ++i) r.Note += char('A' + (i * 7 + r.Id) % 26);
  const int dataLen = int(rng() % 3) == 0 ? 0 : int(rng() % 1500);
  for (int i = 0; i < dataLen; ++i) r.Data += char((i * 13 + r.Id) & 0xFF);
  return r;
}

using zeltest::SeedFor;

// ---- the model ----------------------------------------------------------------------------------

TEST_F(TableRecords, RandomAppendReplaceAndDeleteAgreeWithAModel) {
  MakeTable();
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  auto listener = std::make_shared<RecordingListener>();
  table->AddAccessor(listener);
  const uint32_t seed = SeedFor("model");
  std::mt19937 rng(seed);
  std::vector<Row> model;
  auto idTaken = [&](int32_t Id, int32_t Except) {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].Id == Id && int32_t(i + 1) != Except) return true;
    return false;
  };
  for (int batch = 0; batch < 8; ++batch) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " batch " << batch);
    for (int step = 0; step < 40; ++step) {
      const int what = int(rng() % 10);
      if (what < 5 || model.empty()) {
        const Row row = RandomRow(rng);
        std::vector<uint8_t> b = Buffer(*table, row);
        const int32_t r = table->AppendRecord(b.data(), Values(row));
        if (idTaken(row.Id, 0)) {
          EXPECT_EQ(r, -err::kKeyViolation);
        } else if (row.Id == 13) {
          EXPECT_EQ(r, -err::kConstraintViolation);
        } else {
          ASSERT_EQ(r, int32_t(model.size() + 1)) << session_->Error();
          model.push_back(row);
        }
      } else if (what < 8) {
        const int32_t recNo = int32_t(rng() % model.size()) + 1;
        Row row = RandomRow(rng);
        if (rng() % 2) row.Id = model[size_t(recNo - 1)].Id;  // its own key passes
        std::vector<uint8_t> orig = Record(*table);
        ASSERT_EQ(table->ReadRecord(recNo, orig.data()), 0);
        std::vector<uint8_t> b = orig;
        table->SetInt32(b.data(), kId, row.Id, false);
        table->SetAnsiString(b.data(), kName, row.Name, false);
        // Sometimes only one of the values is given: the other stays.
        TZelBlobDataList values = Values(row);
        if (rng() % 3 == 0) {
          values.resize(1);
          row.Data = model[size_t(recNo - 1)].Data;
        }
        const int16_t r = table->ReplaceRecord(b.data(), orig.data(), values, recNo);
        if (idTaken(row.Id, recNo)) {
          EXPECT_EQ(r, -err::kKeyViolation);
        } else if (row.Id == 13) {
          EXPECT_EQ(r, -err::kConstraintViolation);
        } else {
          ASSERT_EQ(r, 0) << session_->Error();
          model[size_t(recNo - 1)] = row;
        }
      } else {
        const int32_t recNo = int32_t(rng() % model.size()) + 1;
        const int32_t last = int32_t(model.size());
        std::vector<uint8_t> b = Record(*table);
        ASSERT_EQ(table->ReadRecord(recNo, b.data()), 0);
        listener->Moves.clear();
        ASSERT_EQ(table->DeleteRecord(b.data(), recNo), 0) << session_->Error();
        model[size_t(recNo - 1)] = model.back();
        model.pop_back();
        ASSERT_EQ(listener->Moves.size(), 1u);
        EXPECT_EQ(listener->Moves[0], std::make_pair(recNo, recNo < last ? last : 0));
      }
    }
    ASSERT_EQ(Rows(*table), model);
    ExpectConsistent(*table);
  }
  // And the same after the files were written and read again.
  table->Close();
  table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  EXPECT_EQ(Rows(*table), model);
  ExpectConsistent(*table);
}

// ---- the move of the last record -------------------------------------------------------------

TEST_F(TableRecords, TheMovedRecordTakesItsEditLockAndIsSeenInTheMoveFile) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  for (int32_t i = 1; i <= 5; ++i) {
    const Row row{i, "n" + std::to_string(i), std::string(300, char('a' + i)), ""};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i) << session_->Error();
  }
  Session other(2, 2002);
  InstallConditions(other);
  int16_t result = 0;
  table->CheckUnlock(table->Now() + 100);
  auto second = other.Open(Path("t.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0) << other.Error();
  auto otherListener = std::make_shared<RecordingListener>();
  second->AddAccessor(otherListener);

  // This session's record lock is on record 5, which moves into the hole
  // of record 3: the lock moves with it. (With edit locks in use a session
  // that holds a record lock cannot delete another record at all.)
  ASSERT_TRUE(table->LockFile()->LockRecord(5));
  table->ActivateEditLocks(false);
  std::vector<uint8_t> b = Record(*table);
  ASSERT_EQ(table->ReadRecord(3, b.data()), 0);
  ASSERT_EQ(table->DeleteRecord(b.data(), 3), 0) << session_->Error();
  EXPECT_EQ(table->LockFile()->GetLockedRecord(), 3);
  EXPECT_EQ(ReadRow(*table, 3).Id, 5);
  table->LockFile()->UnlockRecord(3);
  table->ActivateEditLocks(true);
  // A record another accessor edits is not deleted.
  auto listener = std::make_shared<RecordingListener>();
  listener->Editing = 2;
  table->AddAccessor(listener);
  ASSERT_EQ(table->ReadRecord(2, b.data()), 0);
  EXPECT_EQ(table->DeleteRecord(b.data(), 2), -err::kRecordBeingEdited);
  EXPECT_EQ(table->GetRecordCount(), 4);
  for (int32_t bad : {0, 5}) EXPECT_EQ(table->DeleteRecord(b.data(), bad), -err::kRecordNotFound);
  table->RemoveAccessor(listener.get());

  // The other session learns of the move at its next lock.
  table->CheckUnlock(table->Now() + 100);
  ASSERT_EQ(second->BeginRead(true), 0) << other.Error();
  second->EndRead();
  ASSERT_FALSE(otherListener->Moves.empty());
  EXPECT_EQ(otherListener->Moves.back(), std::make_pair(3, 5));
  EXPECT_EQ(second->GetRecordCount(), 4);
}

// ---- failures leave the table as it was ----------------------------------------------------

TEST_F(TableRecords, AFailedOperationLeavesTheTableAsItWas) {
  MakeTable();
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  for (int32_t i = 1; i <= 6; ++i) {
    const Row row{i, "n" + std::to_string(i), std::string(size_t(200 * i), 'm'), std::string(size_t(300 * i), 'b')};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i) << session_->Error();
  }
  const std::vector<Row> before = Rows(*table);
  int16_t hookResult = 0;
  table->OnExecuteUpdateIntegrityRules = [&](TZelRelation*, const void*, const void*, bool Before) {
    return Before ? int16_t(0) : hookResult;
  };
  int16_t afterDelete = 0;
  table->OnExecuteDeleteIntegrityRules = [&](TZelRelation*, const void*, const void*, bool Before) {
    return Before ? hookResult : afterDelete;
  };
  struct Case {
    const char* What;
    int16_t Expected;
    std::function<int32_t()> Run;
  };
  auto replaceTo = [&](int32_t RecNo, Row R) {
    std::vector<uint8_t> orig = Record(*table);
    EXPECT_EQ(table->ReadRecord(RecNo, orig.data()), 0);
    std::vector<uint8_t> b = orig;
    table->SetInt32(b.data(), kId, R.Id, false);
    return int32_t(table->ReplaceRecord(b.data(), orig.data(), Values(R), RecNo));
  };
  const Case cases[] = {
      {"append of a duplicate key", -err::kKeyViolation,
       [&] {
         const Row r{4, "x", std::string(900, 'q'), std::string(2000, 'z')};
         std::vector<uint8_t> b = Buffer(*table, r);
         return table->AppendRecord(b.data(), Values(r));
       }},
      {"append against the check", -err::kConstraintViolation,
       [&] {
         const Row r{13, "x", "memo", "blob"};
         std::vector<uint8_t> b = Buffer(*table, r);
         return table->AppendRecord(b.data(), Values(r));
       }},
      {"replace to a duplicate key", -err::kKeyViolation, [&] { return replaceTo(2, {5, "y", "new", "new"}); }},
      {"replace against the check", -err::kConstraintViolation, [&] { return replaceTo(2, {13, "y", "new", "new"}); }},
      {"delete refused by the integrity hook", -77,
       [&] {
         hookResult = -77;
         std::vector<uint8_t> b = Record(*table);
         table->ReadRecord(2, b.data());
         const int32_t r = table->DeleteRecord(b.data(), 2);
         hookResult = 0;
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Run(), c.Expected);
    EXPECT_EQ(Rows(*table), before);
    ExpectConsistent(*table);
  }
  // Failing after-hooks fail the replace and the delete (they are done by
  // then, and the table is sound).
  hookResult = -78;
  EXPECT_EQ(replaceTo(2, {40, "y", "new", "new"}), -78);
  hookResult = 0;
  afterDelete = -79;
  std::vector<uint8_t> b = Record(*table);
  ASSERT_EQ(table->ReadRecord(1, b.data()), 0);
  EXPECT_EQ(table->DeleteRecord(b.data(), 1), -79);
  EXPECT_EQ(table->GetRecordCount(), 5);
  ExpectConsistent(*table);
}

// A buffer read before the record's memo was replaced (by another accessor
// or session) still names the old chain, freed since and perhaps given to
// another record. A replace or delete through it must neither point the
// record at that chain nor free it again.
TEST_F(TableRecords, ABufferReadBeforeAMemoChangeFreesNoChainTwice) {
  MakeTable();
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  for (int32_t i = 1; i <= 4; ++i) {
    const Row row{i, "n", std::string(size_t(300 * i), 'm'), std::string(size_t(200 * i), 'b')};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
  }
  struct Case {
    const char* What;
    bool Delete;
  };
  for (const Case c : {Case{"replace", false}, Case{"delete", true}}) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> stale = Record(*table);
    ASSERT_EQ(table->ReadRecord(2, stale.data()), 0);
    // The memo and blob of record 2 change; their old chains are freed and
    // taken again by a new record.
    {
      std::vector<uint8_t> orig = Record(*table);
      ASSERT_EQ(table->ReadRecord(2, orig.data()), 0);
      const Row now{2, "n", std::string(700, 'x'), std::string(500, 'y')};
      ASSERT_EQ(table->ReplaceRecord(orig.data(), orig.data(), Values(now), 2), 0) << session_->Error();
      const Row other{50 + int32_t(c.Delete), "o", std::string(600, 'o'), std::string(400, 'p')};
      std::vector<uint8_t> b = Buffer(*table, other);
      ASSERT_GT(table->AppendRecord(b.data(), Values(other)), 0) << session_->Error();
    }
    const Row kept = ReadRow(*table, 2);
    if (c.Delete) {
      const int32_t count = table->GetRecordCount();
      ASSERT_EQ(table->DeleteRecord(stale.data(), 2), 0) << session_->Error();
      EXPECT_EQ(table->GetRecordCount(), count - 1);
    } else {
      std::vector<uint8_t> b = stale;
      table->SetAnsiString(b.data(), kName, "z", false);
      ASSERT_EQ(table->ReplaceRecord(b.data(), stale.data(), {}, 2), 0) << session_->Error();
      Row expected = kept;
      expected.Name = "z";
      EXPECT_EQ(ReadRow(*table, 2), expected);
    }
    ExpectConsistent(*table);
  }
}

// A delete or a replace is handed an original that no longer holds the
// stored record (read before another accessor or session changed its keys,
// or changed by its caller since): the index entries taken out and the
// log's before image are those of the stored record, so the indexes stay
// whole and an undo gives back the record as it was stored. With and
// without memo and blob columns (without them the stored record is not
// needed for its chains).
TEST_F(TableRecords, AChangeThroughAStaleBufferTakesOutTheStoredRecord) {
  using Keys = std::vector<std::pair<int32_t, std::string>>;
  struct Case {
    const char* Name;
    bool Replace;
    Keys After;
  };
  const Case cases[] = {
      {"delete", false, {{1, "n1"}, {4, "n4"}, {3, "n3"}}},
      {"replace", true, {{1, "n1"}, {30, "later"}, {3, "n3"}, {4, "n4"}}},
  };
  for (const Case& c : cases)
  for (const bool chains : {true, false}) {
    SCOPED_TRACE(std::string(c.Name) + (chains ? ", memo and blob" : ", no chains"));
    ASSERT_NO_FATAL_FAILURE(MakeTable(chains));
    auto table = OpenTable(*session_, 0x0F);
    for (int32_t i = 1; i <= 4; ++i) {
      std::vector<uint8_t> b = Buffer(*table, {i, "n" + std::to_string(i), "", ""});
      ASSERT_EQ(table->AppendRecord(b.data(), {}), i) << session_->Error();
    }
    auto keys = [&] {
      std::vector<std::pair<int32_t, std::string>> rows;
      std::vector<uint8_t> b = Record(*table);
      for (int32_t r = 1; r <= table->GetRecordCount(); ++r) {
        EXPECT_EQ(table->ReadRecord(r, b.data()), 0);
        int32_t id = 0;
        std::string name;
        table->GetInt32(b.data(), kId, id);
        table->GetAnsiString(b.data(), kName, name);
        rows.push_back({id, name});
      }
      return rows;
    };
    std::vector<uint8_t> stale = Record(*table);
    ASSERT_EQ(table->ReadRecord(2, stale.data()), 0);
    {
      std::vector<uint8_t> orig = Record(*table);
      ASSERT_EQ(table->ReadRecord(2, orig.data()), 0);
      std::vector<uint8_t> b = Buffer(*table, {20, "changed", "", ""});
      ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, 2), 0) << session_->Error();
    }
    const auto before = keys();
    session_->services.SetIsolationLevel(tilReadCommited);
    if (c.Replace) {
      std::vector<uint8_t> b = Buffer(*table, {30, "later", "", ""});
      ASSERT_EQ(table->ReplaceRecord(b.data(), stale.data(), {}, 2), 0) << session_->Error();
    } else {
      ASSERT_EQ(table->DeleteRecord(stale.data(), 2), 0) << session_->Error();
    }
    EXPECT_EQ(keys(), c.After);
    ExpectConsistent(*table);
    ASSERT_EQ(table->UndoModifications(), 0) << session_->Error();
    EXPECT_EQ(keys(), before);
    ExpectConsistent(*table);
    session_->services.SetIsolationLevel(tilNone);
    while (table->CountWriteLocks() > 0) table->EndWrite();
    table.reset();
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) std::filesystem::remove_all(entry.path());
  }
}

// A replace that finds the indexes closed opens them before it compares
// the keys: a moved key follows the record, a key left alone is not looked
// up, a duplicate is refused and changes nothing.
TEST_F(TableRecords, AReplaceOpensClosedIndexesBeforeComparingKeys) {
  struct Case {
    const char* Name;
    Row Given;
    int16_t Result;
    std::vector<int32_t> Ids;
  };
  const Case cases[] = {
      {"key moved", {7, "n1", "", ""}, 0, {7, 2, 3}},
      {"other key moved", {1, "x", "", ""}, 0, {1, 2, 3}},
      {"no key moved", {1, "n1", "", ""}, 0, {1, 2, 3}},
      {"duplicate", {3, "n1", "", ""}, int16_t(-err::kKeyViolation), {1, 2, 3}},
  };
  ASSERT_NO_FATAL_FAILURE(MakeTable(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto table = OpenTable(*session_, 0x0F);
    while (table->GetRecordCount() > 0) ASSERT_EQ(table->DeleteRecord(nullptr, 1), 0) << session_->Error();
    for (int32_t i = 1; i <= 3; ++i) {
      std::vector<uint8_t> b = Buffer(*table, {i, "n" + std::to_string(i), "", ""});
      ASSERT_EQ(table->AppendRecord(b.data(), {}), i) << session_->Error();
    }
    for (int i = 0; i <= table->GetLastIndexNo(); ++i)
      if (TZelIndexFile* index = table->GetIndexFile(TZelIndexNo(i))) ASSERT_GE(index->Close(true), 0);
    std::vector<uint8_t> orig = Record(*table);
    ASSERT_EQ(table->ReadRecord(1, orig.data()), 0);
    std::vector<uint8_t> b = Buffer(*table, c.Given);
    session_->services.ClearLastError();
    EXPECT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, 1), c.Result) << session_->Error();
    std::vector<int32_t> ids;
    for (int32_t r = 1; r <= table->GetRecordCount(); ++r) {
      ASSERT_EQ(table->ReadRecord(r, b.data()), 0);
      table->GetInt32(b.data(), kId, ids.emplace_back());
    }
    EXPECT_EQ(ids, c.Ids);
    ExpectConsistent(*table);
  }
}

// An index dropped and made again over other columns (descending,
// several levels) between two replaces on the same open table: the next
// replace compares the keys of the index as it is now, so a change of a
// column only the new definition holds moves its entry, and one that makes
// its key a duplicate is refused.
TEST_F(TableRecords, AReplaceComparesTheKeysOfAnIndexMadeAgain) {
  struct Case {
    const char* Name;
    const char16_t* Spec;  // ByName made again over this
    bool Unique;
    Row Given;  // the replace of record 1 {1, "n1"}
    int16_t Result;
  };
  const Case cases[] = {
      {"over Id", u"Id", true, {9, "n1", "", ""}, 0},
      {"over Id descending", u"-Id", true, {9, "n1", "", ""}, 0},
      {"over Name then Id", u"Name,-Id", true, {9, "n1", "", ""}, 0},
      {"over Id, duplicate", u"-Id", true, {2, "n1", "", ""}, int16_t(-err::kKeyViolation)},
      {"over Name, unchanged", u"-Name", false, {1, "n1", "", ""}, 0},
  };
  ASSERT_NO_FATAL_FAILURE(MakeTable(false));
  auto table = OpenTable(*session_, 0x0F);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    while (table->GetRecordCount() > 0) ASSERT_EQ(table->DeleteRecord(nullptr, 1), 0) << session_->Error();
    for (int32_t i = 1; i <= 3; ++i) {
      std::vector<uint8_t> b = Buffer(*table, {i, "n" + std::to_string(i), "", ""});
      ASSERT_EQ(table->AppendRecord(b.data(), {}), i) << session_->Error();
    }
    // A replace with the old definition first, so that everything the key
    // comparison could know of the index is known.
    std::vector<uint8_t> orig = Record(*table), b = Buffer(*table, {1, "n1", "", ""});
    ASSERT_EQ(table->ReadRecord(1, orig.data()), 0);
    ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, 1), 0) << session_->Error();
    // ById goes too: ByName's new definition alone decides.
    for (const char16_t* name : {u"ByName", u"ById"})
      ASSERT_EQ(table->DeleteIndex(TZelIndexNo(table->GetIndexNo(name))), 0) << session_->Error();
    ASSERT_GE(table->CreateUserIndex(u"ByName", c.Spec, c.Unique, 0, nullptr), 0) << session_->Error();
    ASSERT_EQ(table->ReadRecord(1, orig.data()), 0);
    b = Buffer(*table, c.Given);
    session_->services.ClearLastError();
    EXPECT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, 1), c.Result) << session_->Error();
    int32_t id = 0;
    ASSERT_EQ(table->ReadRecord(1, b.data()), 0);
    table->GetInt32(b.data(), kId, id);
    EXPECT_EQ(id, c.Result == 0 ? c.Given.Id : 1);
    ExpectConsistent(*table);
    // The table's own indexes back for the next case.
    ASSERT_EQ(table->DeleteIndex(TZelIndexNo(table->GetIndexNo(u"ByName"))), 0) << session_->Error();
    ASSERT_EQ(table->CreateUserIndex(u"ById", u"Id", true, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
  }
}

// A memo written into the buffer by its writer (the old chain goes at
// once) is what the replace stores, with no value list.
TEST_F(TableRecords, AMemoWrittenIntoTheBufferIsReplacedWithTheRecord) {
  MakeTable();
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  for (int32_t i = 1; i <= 3; ++i) {
    const Row row{i, "n", std::string(size_t(300 * i), 'm'), std::string(size_t(200 * i), 'b')};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
  }
  Row expected = ReadRow(*table, 2);
  std::vector<uint8_t> orig = Record(*table);
  ASSERT_EQ(table->ReadRecord(2, orig.data()), 0);
  std::vector<uint8_t> b = orig;
  ASSERT_EQ(table->WriteMemoString(b.data(), kNote, std::string(900, 'w')), 0) << session_->Error();
  ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, 2), 0) << session_->Error();
  expected.Note = std::string(900, 'w');
  EXPECT_EQ(ReadRow(*table, 2), expected);
  ExpectConsistent(*table);
}

// A data, memo or log write that fails (the file-size limit of a child
// process) fails the operation and leaves the table, reopened, consistent.
TEST_F(TableRecords, AFailedWriteFailsTheOperationAndLosesNothing) {
  MakeTable();
  {
    auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
    for (int32_t i = 1; i <= 4; ++i) {
      const Row row{i, "n", std::string(100, 'm'), ""};
      std::vector<uint8_t> b = Buffer(*table, row);
      ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
    }
  }
  const std::vector<Row> before = [&] {
    auto t = OpenTable(*session_, TZelBaseTable::kNewTableRights);
    return Rows(*t);
  }();
  current_ = nullptr;
  Child child([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    InstallConditions(s);
    s.services.SetIsolationLevel(tilReadCommited);
    signal(SIGXFSZ, SIG_IGN);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    current_ = t.get();
    // Room for the log's header, not for an entry of a big value.
    const rlim_t limit = rlim_t(std::filesystem::file_size(dir_.File("t.zelt")) + 64 * 1024);
    rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    const Row big{2, "n", std::string(200000, 'M'), ""};
    std::vector<uint8_t> orig = Record(*t);
    if (t->ReadRecord(2, orig.data()) != 0) return 11;
    std::vector<uint8_t> b = orig;
    // The update's entry carries the old values; they fit. The new memo is
    // too big for the memo file, whose pages fail at the commit's flush.
    const int16_t replaced = t->ReplaceRecord(b.data(), orig.data(), Values(big), 2);
    const int16_t committed = replaced == 0 ? t->CommitModifications() : replaced;
    if (committed >= 0) return 12;
    // Nothing of the failed commit may be taken for done: the log stays.
    if (!std::filesystem::exists(dir_.File("t.zelr"))) return 13;
    return 0;
  });
  ASSERT_EQ(child.Wait(), 0);
  auto table = OpenTable(*session_, TZelBaseTable::kNewTableRights);
  EXPECT_EQ(Rows(*table), before);
  ExpectConsistent(*table);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
}

// The log's entries reach its file only with the pages they belong to: a
// log that cannot take them (the file-size limit again) keeps the pages back,
// and the commit fails with nothing of the transaction in the files.
TEST_F(TableRecords, ALogThatCannotBeWrittenKeepsThePagesBack) {
  ASSERT_EQ(Create("w.zelt", 6, {{u"Id", ctInteger}, {u"Text", ctString, 4000}}), 0);
  auto records = [&](TZelBaseTable& T) {
    std::vector<std::string> texts;
    std::vector<uint8_t> b = Record(T);
    for (int32_t i = 1; i <= T.GetRecordCount(); ++i) {
      EXPECT_EQ(T.ReadRecord(i, b.data()), 0);
      AnsiString s;
      T.GetAnsiString(b.data(), 2, s);
      texts.push_back(s);
    }
    return texts;
  };
  std::vector<std::string> before;
  {
    int16_t result = 0;
    auto table = session_->Open(Path("w.zelt"), TZelBaseTable::kNewTableRights, result);
    ASSERT_EQ(result, 0) << session_->Error();
    for (int32_t i = 1; i <= 20; ++i) {
      std::vector<uint8_t> b = Record(*table);
      table->SetInt32(b.data(), 1, i, false);
      table->SetAnsiString(b.data(), 2, std::string(3990, char('a' + i)), false);
      ASSERT_EQ(table->AppendRecord(b.data(), {}), i) << session_->Error();
    }
    before = records(*table);
  }
  Child child([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    s.services.SetIsolationLevel(tilReadCommited);
    signal(SIGXFSZ, SIG_IGN);
    int16_t r = 0;
    auto t = s.Open(Path("w.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    // The table's files are not to grow; the log would, past the limit:
    // three updates of every record log three times the table's records.
    const rlim_t limit = rlim_t(std::filesystem::file_size(dir_.File("w.zelt")) + 16 * 1024);
    rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::vector<uint8_t> orig = Record(*t), b = Record(*t);
    for (int pass = 0; pass < 3; ++pass)
      for (int32_t i = 1; i <= 20; ++i) {
        if (t->ReadRecord(i, orig.data()) != 0) return 11;
        b = orig;
        t->SetAnsiString(b.data(), 2, std::string(3990, char('A' + pass)), false);
        if (t->ReplaceRecord(b.data(), orig.data(), {}, i) != 0) return 12;
      }
    if (t->CommitModifications() >= 0) return 13;
    // Killed now, it leaves files without any of the transaction.
    raise(SIGKILL);
    return 14;
  });
  ASSERT_EQ(child.Wait(), -1);
  int16_t result = 0;
  auto table = session_->Open(Path("w.zelt"), TZelBaseTable::kNewTableRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  EXPECT_EQ(records(*table), before);
}

// ---- rollback ----------------------------------------------------------------------------------

TEST_F(TableRecords, ARolledBackTransactionRestoresTheTableExactly) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  for (int32_t i = 1; i <= 10; ++i) {
    const Row row{i, "n" + std::to_string(i % 3), std::string(size_t(37 * i), char('a' + i)),
                  std::string(size_t(101 * i), char(i))};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
  }
  const std::vector<Row> before = Rows(*table);
  session_->services.SetIsolationLevel(tilReadCommited);
  const uint32_t seed = SeedFor("rollback");
  std::mt19937 rng(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  int64_t halfway = 0;
  std::vector<Row> atHalfway;
  for (int step = 0; step < 60; ++step) {
    if (step == 30) {
      halfway = table->RollbackLogPosition();
      atHalfway = Rows(*table);
    }
    const int what = int(rng() % 3);
    const int32_t count = table->GetRecordCount();
    if (what == 0 || count == 0) {
      Row row = RandomRow(rng);
      row.Id += 100 + step * 100;
      std::vector<uint8_t> b = Buffer(*table, row);
      ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0) << session_->Error();
    } else if (what == 1) {
      const int32_t recNo = int32_t(rng() % count) + 1;
      std::vector<uint8_t> orig = Record(*table);
      ASSERT_EQ(table->ReadRecord(recNo, orig.data()), 0);
      std::vector<uint8_t> b = orig;
      Row row = RandomRow(rng);
      table->SetAnsiString(b.data(), kName, row.Name, false);
      ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), Values(row), recNo), 0) << session_->Error();
    } else {
      const int32_t recNo = int32_t(rng() % count) + 1;
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->ReadRecord(recNo, b.data()), 0);
      ASSERT_EQ(table->DeleteRecord(b.data(), recNo), 0) << session_->Error();
    }
    if (rng() % 7 == 0) ASSERT_EQ(table->Flush(false), 0);  // pages written mid-transaction
  }
  // Back to the middle, and then back to the start.
  ASSERT_EQ(table->UndoModifications(halfway), 0) << session_->Error();
  EXPECT_EQ(Rows(*table), atHalfway);
  ExpectConsistent(*table);
  ASSERT_EQ(table->UndoModifications(), 0) << session_->Error();
  EXPECT_FALSE(table->HasRollbackLog());
  EXPECT_EQ(Rows(*table), before);
  ExpectConsistent(*table);
  session_->services.SetIsolationLevel(tilNone);
  while (table->CountWriteLocks() > 0) table->EndWrite();
}

// A transaction undone back to a position taken before any of its entries
// goes on, and its later changes are logged and undone in turn.
TEST_F(TableRecords, AnUndoToAnEarlyPositionKeepsTheTransactionLogged) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  for (int32_t i = 1; i <= 3; ++i) {
    const Row row{i, "n", std::string(size_t(40 * i), 'm'), ""};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
  }
  const std::vector<Row> before = Rows(*table);
  session_->services.SetIsolationLevel(tilReadCommited);
  auto append = [&](int32_t Id) {
    const Row row{Id, "x", "memo", "blob"};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0) << session_->Error();
  };
  struct Case {
    const char* What;
    bool LogStarted;  // the position is taken once the log is there
  };
  for (const Case c : {Case{"before the log", false}, Case{"at the log's start", true}}) {
    SCOPED_TRACE(c.What);
    if (c.LogStarted) {
      ASSERT_EQ(table->BeginWrite(true), 0);
      table->EndWrite();
    }
    const int64_t start = table->RollbackLogPosition();
    append(50);
    ASSERT_EQ(table->UndoModifications(start), 0) << session_->Error();
    EXPECT_EQ(Rows(*table), before);
    append(51);
    ASSERT_EQ(table->UndoModifications(), 0) << session_->Error();
    EXPECT_EQ(Rows(*table), before);
    ExpectConsistent(*table);
    session_->services.SetIsolationLevel(tilNone);
    while (table->CountWriteLocks() > 0) table->EndWrite();
    session_->services.SetIsolationLevel(tilReadCommited);
  }
  session_->services.SetIsolationLevel(tilNone);
}

// A position that lies past the log's end (taken inside a part undone
// since) undoes nothing and leaves the log as it is.
TEST_F(TableRecords, AnUndoToAPositionPastTheLogsEndChangesNothing) {
  MakeTable();
  auto table = OpenTable(*session_, 0x0F);
  const std::vector<Row> before = Rows(*table);
  session_->services.SetIsolationLevel(tilReadCommited);
  auto append = [&](int32_t Id) {
    const Row row{Id, "x", std::string(size_t(Id), 'm'), "blob"};
    std::vector<uint8_t> b = Buffer(*table, row);
    ASSERT_GT(table->AppendRecord(b.data(), Values(row)), 0) << session_->Error();
  };
  append(1);
  const int64_t outer = table->RollbackLogPosition();
  append(2);
  const int64_t inner = table->RollbackLogPosition();
  append(3);
  ASSERT_EQ(table->UndoModifications(outer), 0) << session_->Error();
  const std::vector<Row> atOuter = Rows(*table);
  EXPECT_EQ(table->UndoModifications(inner), 0) << session_->Error();
  EXPECT_EQ(Rows(*table), atOuter);
  append(4);
  ASSERT_EQ(table->UndoModifications(), 0) << session_->Error();
  EXPECT_EQ(Rows(*table), before);
  session_->services.SetIsolationLevel(tilNone);
  while (table->CountWriteLocks() > 0) table->EndWrite();
}

// ---- crashes -----------------------------------------------------------------------------------

// Never draws the one-in-3000 early release: a writer's pages then reach
// its files only at its own flushes.
class NoEarlyRelease : public os::RandomSource {
 public:
  uint32_t Next(uint32_t Range) override { return Range > 1 ? 1 : 0; }
};

class TableCrashes : public TableRecords {
 protected:
  // A writer that runs random steps (a transaction unless Isolation is
  // tilNone), writes its pages now and then, and is killed at step KillAt.
  // Ids are IdBase + 1000 * step + 1..60. After each flush the rows as they
  // are then go to Snapshot (when given).
  static int RunWriter(const String& Path, uint32_t Seed, int KillAt, TZelIsolationLevel Isolation, int32_t IdBase,
                       const std::string& Snapshot) {
    FreePageManager();
    os::SetRandomSource(std::make_unique<NoEarlyRelease>());
    Session s(2, 2002);
    s.services.SetOnCreateCondition([](TZelExpressionSyntax, const String& source) {
      return std::unique_ptr<TZelCondition>(new zeltest::FakeCondition(tesVelmoSQL, source));
    });
    s.services.SetIsolationLevel(Isolation);
    int16_t r = 0;
    auto t = s.Open(Path, 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    std::mt19937 rng(Seed);
    for (int step = 0;; ++step) {
      if (step == KillAt) raise(SIGKILL);
      const int32_t count = t->GetRecordCount();
      Row row = RandomRow(rng);
      row.Id += IdBase + 1000 * (step + 1);
      std::vector<uint8_t> b(size_t(t->GetRecordSize()), 0);
      TZelBlobDataList values(1);
      values[0].FieldNo = kNote;
      values[0].AnsiData = row.Note;
      if (rng() % 3 == 0 || count == 0) {
        t->SetInt32(b.data(), kId, row.Id, false);
        t->SetAnsiString(b.data(), kName, row.Name, false);
        if (t->AppendRecord(b.data(), values) < 0) return 11;
      } else if (rng() % 2) {
        const int32_t recNo = int32_t(rng() % count) + 1;
        std::vector<uint8_t> orig(b.size());
        if (t->ReadRecord(recNo, orig.data()) != 0) return 12;
        b = orig;
        t->SetAnsiString(b.data(), kName, row.Name, false);
        if (t->ReplaceRecord(b.data(), orig.data(), values, recNo) != 0) return 13;
      } else {
        const int32_t recNo = int32_t(rng() % count) + 1;
        if (t->ReadRecord(recNo, b.data()) != 0 || t->DeleteRecord(b.data(), recNo) != 0) return 14;
      }
      if (rng() % 5 == 0) {
        if (t->Flush(false) != 0) return 15;
        if (!Snapshot.empty()) WriteRows(Snapshot, Rows(*t));
      }
    }
  }
  static void WriteRows(const std::string& File, const std::vector<Row>& Rows) {
    std::ofstream out(File + ".new", std::ios::binary | std::ios::trunc);
    for (const Row& r : Rows) out << r.Id << ' ' << r.Name << ' ' << r.Note.size() << ' ' << r.Note << '\n';
    out.close();
    std::filesystem::rename(File + ".new", File);
  }
  static std::vector<Row> ReadRows(const std::string& File) {
    std::vector<Row> rows;
    std::ifstream in(File, std::ios::binary);
    Row r;
    size_t size = 0;
    while (in >> r.Id >> r.Name >> size) {
      in.get();
      r.Note.assign(size, '\0');
      if (size) in.read(r.Note.data(), std::streamsize(size));
      rows.push_back(r);
    }
    return rows;
  }
  void Fill(int32_t Count) {
    auto table = OpenTable(*session_, 0x0F);
    for (int32_t i = 1; i <= Count; ++i) {
      const Row row{i, "n" + std::to_string(i), std::string(size_t(50 + 30 * i), char('a' + i % 26)), ""};
      std::vector<uint8_t> b = Buffer(*table, row);
      ASSERT_EQ(table->AppendRecord(b.data(), Values(row)), i);
    }
    table->Close();
  }
  void KillInsideFlushes(bool Full);
  // Step null: the writer dies after Prepare, and the step is the
  // recovery of the next process that opens the table.
  void KillAtEveryWriteOf(const std::function<bool(TZelBaseTable&)>& Prepare,
                          const std::function<bool(TZelBaseTable&)>& Step);
  // Kill loops: ZEL_KILL_RUNS in the environment runs more of them.
  static int Runs(int Default) {
    const char* env = std::getenv("ZEL_KILL_RUNS");
    return env ? std::max(1, std::atoi(env)) : Default;
  }
};

TEST_F(TableCrashes, AWriterKilledInATransactionLeavesTheTableAsBefore) {
  MakeTable();
  Fill(12);
  const std::vector<Row> before = [&] {
    auto t = OpenTable(*session_, 0x0F);
    return Rows(*t);
  }();
  const uint32_t seed = SeedFor("killed transactions");
  std::mt19937 rng(seed);
  const int runs = Runs(4);
  for (int run = 0; run < runs; ++run) {
    const uint32_t childSeed = rng();
    const int killAt = int(rng() % 40);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " run " << run << " kill at " << killAt);
    Child writer([&](Channel&) { return RunWriter(Path("t.zelt"), childSeed, killAt, tilReadCommited, 0, ""); });
    ASSERT_EQ(writer.Wait(), -1);  // killed
    auto table = OpenTable(*session_, 0x0F);
    ASSERT_EQ(Rows(*table), before);
    ExpectConsistent(*table);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
    table->Close();
  }
}

TEST_F(TableCrashes, ASessionThatKeptTheTableOpenRecoversAtItsNextLock) {
  MakeTable();
  Fill(8);
  auto table = OpenTable(*session_, 0x0F);
  const std::vector<Row> before = Rows(*table);
  table->CheckUnlock(table->Now() + 100);
  SetZelLockWaitSettings({2, 20});
  Child writer([&](Channel&) { return RunWriter(Path("t.zelt"), 77, 25, tilReadCommited, 0, ""); });
  ASSERT_EQ(writer.Wait(), -1);
  // The dead writer still holds the write lock in the lock file: the sweep
  // inside this request frees it, and the request recovers first.
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  table->EndRead();
  EXPECT_FALSE(table->RecoveryDue());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
  EXPECT_EQ(Rows(*table), before);
  ExpectConsistent(*table);
  // What the recovery left in the files, as a fresh open reads them.
  table->Close();
  table = OpenTable(*session_, 0x0F);
  EXPECT_EQ(Rows(*table), before);
  ExpectConsistent(*table);
}

// A writer killed at each write of a step in turn (the step's flush: the
// log's change, the journals, the marker, the pages in place): the
// table, reopened, equals its state before the transaction every time,
// consistent and without a log. The child deletes a record in a
// transaction and runs Prepare before the writes are counted.
// Before the log's change and the pages became one step, a kill between
// them left entries whose changes never landed (the undo of a delete that
// never happened appended the record a second time), or an undone state
// whose log was undone again at the next open.
void TableCrashes::KillAtEveryWriteOf(const std::function<bool(TZelBaseTable&)>& Prepare,
                                      const std::function<bool(TZelBaseTable&)>& Step) {
  // Records 2 and 6: one the last record moves into, and the last.
  for (const int32_t deleted : {2, 6}) {
    for (int killAt = 1;; ++killAt) {
      SCOPED_TRACE(::testing::Message() << "record " << deleted << " deleted, killed at write " << killAt);
      ASSERT_LT(killAt, 400) << "the step never gets through";
      for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
        std::filesystem::remove_all(entry.path());
      MakeTable();
      Fill(6);
      const std::vector<Row> before = [&] {
        auto t = OpenTable(*session_, 0x0F);
        return Rows(*t);
      }();
      // Opens the table on host files that die at the given write.
      auto child = [&](bool Write) {
        return [&, Write](Channel&) {
          FreePageManager();
          os::SetRandomSource(std::make_unique<NoEarlyRelease>());
          // With the waits for the disk: the log's block is synced before
          // the group too.
          GetPageManager().SetSyncFlushes(true);
          killtest::KillingFileSystem fs;
          if (!Write) fs.killAtWrite = killAt;
          Session s(2, 2002);
          s.services.SetOSFileSystem(&fs);
          s.services.SetDataFileSystem(&fs);
          InstallConditions(s);
          s.services.SetIsolationLevel(tilReadCommited);
          int16_t r = 0;
          auto t = s.Open(Path("t.zelt"), 0x0F, r);
          if (r != 0 || t->Setup(false) != 0) return 10;
          if (!Write) return 20;  // recovered before that write
          current_ = t.get();
          std::vector<uint8_t> b = Record(*t);
          if (t->ReadRecord(deleted, b.data()) != 0 || t->DeleteRecord(b.data(), deleted) != 0) return 11;
          if (!Prepare(*t)) return 12;
          if (!Step) raise(SIGKILL);
          fs.killAtWrite = fs.writes + killAt;
          if (!Step(*t)) return 13;
          return 20;  // through before that write
        };
      };
      int result = 0;
      {
        Child writer(child(true));
        result = writer.Wait();
      }
      if (!Step) {
        ASSERT_EQ(result, -1);
        ASSERT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
        Child opener(child(false));
        result = opener.Wait();
      }
      auto table = OpenTable(*session_, 0x0F);
      EXPECT_EQ(Rows(*table), before);
      ExpectConsistent(*table);
      table->Close();
      EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
      if (result != -1) {
        EXPECT_EQ(result, 20);
        break;
      }
    }
  }
}

TEST_F(TableCrashes, ALogWrittenWithoutItsPagesUndoesNothingOfThem) {
  KillAtEveryWriteOf([](TZelBaseTable&) { return true; }, [](TZelBaseTable& t) { return t.Flush(false) == 0; });
}

// The same for an undo: its undone state and the log's cut land as one
// step, so no kill leaves the state undone and the log still to be undone.
TEST_F(TableCrashes, AnUndoKilledAtAnyWriteIsUndoneOnceAtTheNextOpen) {
  KillAtEveryWriteOf([](TZelBaseTable& t) { return t.Flush(false) == 0; },
                     [](TZelBaseTable& t) { return t.UndoModifications() == 0; });
}

// And for the replay of a dead writer's log at open: a second process,
// killed at each write of its recovery, leaves the log for the next one.
TEST_F(TableCrashes, ARecoveryKilledAtAnyWriteRunsAgainFromScratch) {
  KillAtEveryWriteOf([](TZelBaseTable& t) { return t.Flush(false) == 0; }, nullptr);
}

// Another session's sweep found the dead writer (here inside an exclusive
// request) and left the recovery to its next lock request. A session that
// writes first finds the dead writer's log when its transaction starts: the
// recovery must not change the table under the operation that asked.
TEST_F(TableCrashes, ALogFoundByAnotherSessionsSweepIsNotUndoneUnderARunningOperation) {
  MakeTable();
  Fill(6);
  auto table = OpenTable(*session_, 0x0F);
  const std::vector<Row> before = Rows(*table);
  Session other(3, 3003);
  InstallConditions(other);
  int16_t result = 0;
  auto sweeper = other.Open(Path("t.zelt"), 0x0F, result);
  ASSERT_EQ(result, 0) << other.Error();
  table->CheckUnlock(table->Now() + 100);
  sweeper->CheckUnlock(sweeper->Now() + 100);
  SetZelLockWaitSettings({2, 20});
  Child writer([&](Channel&) {
    FreePageManager();
    os::SetRandomSource(std::make_unique<NoEarlyRelease>());
    Session s(2, 2002);
    InstallConditions(s);
    s.services.SetIsolationLevel(tilReadCommited);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    current_ = t.get();
    for (int32_t i = 0; i < 3; ++i) {
      const Row row{700 + i, "w", std::string(size_t(90 + i), 'w'), ""};
      std::vector<uint8_t> b = Buffer(*t, row);
      if (t->AppendRecord(b.data(), Values(row)) < 0) return 11;
    }
    if (t->Flush(false) != 0) return 12;
    raise(SIGKILL);
    return 13;
  });
  ASSERT_EQ(writer.Wait(), -1);
  EXPECT_EQ(sweeper->BeginExclusive(), -err::kTableInUse);
  ASSERT_TRUE(sweeper->RecoveryDue());
  current_ = table.get();
  session_->services.SetIsolationLevel(tilReadCommited);
  const Row row{800, "a", "memo", "blob"};
  std::vector<uint8_t> b = Buffer(*table, row);
  int32_t appended = table->AppendRecord(b.data(), Values(row));
  // Refused for the log it found, the operation leaves the recovery to the
  // next outermost request, which is the next operation's.
  if (appended < 0) appended = table->AppendRecord(b.data(), Values(row));
  ASSERT_GT(appended, 0) << session_->Error();
  ASSERT_EQ(table->CommitModifications(), 0) << session_->Error();
  std::vector<Row> expected = before;
  expected.push_back(row);
  EXPECT_EQ(Rows(*table), expected);
  session_->services.SetIsolationLevel(tilNone);
  while (table->CountWriteLocks() > 0) table->EndWrite();
  ExpectConsistent(*table);
}

// The undo of a dead writer's transaction is the table's own repair, not
// an edit of the session that opens the table: it does not need that
// session's right to edit.
TEST_F(TableCrashes, ARecoveryNeedsNoEditRight) {
  MakeTable();
  Fill(6);
  const std::vector<Row> before = [&] {
    auto t = OpenTable(*session_, 0x0F);
    return Rows(*t);
  }();
  Child writer([&](Channel&) {
    FreePageManager();
    Session s(2, 2002);
    InstallConditions(s);
    s.services.SetIsolationLevel(tilReadCommited);
    int16_t r = 0;
    auto t = s.Open(Path("t.zelt"), 0x0F, r);
    if (r != 0 || t->Setup(false) != 0) return 10;
    current_ = t.get();
    std::vector<uint8_t> orig = Record(*t);
    if (t->ReadRecord(3, orig.data()) != 0) return 11;
    std::vector<uint8_t> b = orig;
    t->SetAnsiString(b.data(), kName, "changed", false);
    if (t->ReplaceRecord(b.data(), orig.data(), {}, 3) != 0) return 12;
    if (t->Flush(false) != 0) return 13;
    raise(SIGKILL);
    return 14;
  });
  ASSERT_EQ(writer.Wait(), -1);
  const uint16_t appendAndDelete = TZelBaseTable::kRightAppend | TZelBaseTable::kRightDelete;
  auto table = OpenTable(*session_, appendAndDelete);
  EXPECT_EQ(Rows(*table), before);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
}

// The recovery of a dead writer's log replays it without the indexes and
// then makes them again. When that fails, the log stays: the next open must
// still know that the indexes are to be made again.
TEST_F(TableCrashes, ARecoveryThatCannotMakeTheIndexesKeepsTheLog) {
  MakeTable();
  Fill(6);
  const std::vector<Row> before = [&] {
    auto t = OpenTable(*session_, 0x0F);
    return Rows(*t);
  }();
  Child writer([&](Channel&) { return RunWriter(Path("t.zelt"), 5, 12, tilReadCommited, 0, ""); });
  ASSERT_EQ(writer.Wait(), -1);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
  // An index file that cannot be made again: a directory in its place.
  const std::string index = dir_.File("t!ById.zeli"), saved = dir_.File("ById.saved");
  std::filesystem::rename(index, saved);
  std::filesystem::create_directory(index);
  {
    int16_t result = 0;
    auto failed = session_->Open(Path("t.zelt"), 0x0F, result);
    EXPECT_LT(result, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("t.zelr")));
  std::filesystem::remove(index);
  std::filesystem::rename(saved, index);
  auto table = OpenTable(*session_, 0x0F);
  EXPECT_EQ(Rows(*table), before);
  ExpectConsistent(*table);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
}

TEST_F(TableCrashes, WithoutTransactionTheTableKeepsItsLastFlush) {
  MakeTable();
  Fill(6);
  const uint32_t seed = SeedFor("tilNone");
  std::mt19937 rng(seed);
  const std::string snapshot = dir_.File("rows.txt");
  for (int run = 0; run < Runs(3); ++run) {
    const uint32_t childSeed = rng();
    const int killAt = int(rng() % 30) + 1;
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " run " << run << " kill at " << killAt);
    {
      auto table = OpenTable(*session_, 0x0F);
      WriteRows(snapshot, Rows(*table));
    }
    Child writer([&](Channel&) {
      return RunWriter(Path("t.zelt"), childSeed, killAt, tilNone, 100000 * (run + 1), snapshot);
    });
    ASSERT_EQ(writer.Wait(), -1);
    auto table = OpenTable(*session_, 0x0F);
    ASSERT_EQ(Rows(*table), ReadRows(snapshot));
    ExpectConsistent(*table);
  }
}

// A writer killed at a random moment, most often inside one of its flushes
// (each writes many pages of the data, memo and index files). The flush
// journal makes each file's flush all or nothing, so the data file reopens
// with the records of the last completed flush, or of the flush it was in
// when that one had got through. Full: the memo chains and the indexes
// must agree with those records too, which needs the table's files flushed
// as one group (a kill between two files' in-place writes).
void TableCrashes::KillInsideFlushes(bool Full) {
  const uint32_t seed = SeedFor("killed flushes");
  std::mt19937 rng(seed);
  const std::string done = dir_.File("done.txt"), going = dir_.File("going.txt");
  // Records without their memo values: what the data file alone holds.
  auto plain = [](std::vector<Row> Rows) {
    for (Row& r : Rows) r.Note.clear();
    return Rows;
  };
  for (int run = 0; run < Runs(3); ++run) {
    const int32_t idBase = 100000 * (run + 1);
    const int delayUs = int(rng() % 150000);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " run " << run << " kill after " << delayUs << " us");
    // Every run starts from a sound table.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("t.", 0) == 0 || name.rfind("t!", 0) == 0) std::filesystem::remove(entry.path());
    }
    MakeTable();
    Fill(4);
    {
      auto table = OpenTable(*session_, 0x0F);
      WriteRows(done, Rows(*table));
      WriteRows(going, Rows(*table));
    }
    Child writer([&](Channel& channel) {
      FreePageManager();
      os::SetRandomSource(std::make_unique<NoEarlyRelease>());
      Session s(2, 2002);
      InstallConditions(s);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0 || t->Setup(false) != 0) return 10;
      current_ = t.get();
      channel.Send('r');
      for (int batch = 0;; ++batch) {
        for (int i = 0; i < 40; ++i) {
          const Row row{idBase + batch * 100 + i, "w", std::string(size_t(300 + i * 13), char('a' + i % 26)), ""};
          std::vector<uint8_t> b = Buffer(*t, row);
          if (t->AppendRecord(b.data(), Values(row)) < 0) return 11;
        }
        // Every other batch deletes some again, which moves records.
        for (int i = 0; batch % 2 == 1 && i < 15; ++i) {
          std::vector<uint8_t> b = Record(*t);
          const int32_t recNo = 1 + (i * 7) % t->GetRecordCount();
          if (t->ReadRecord(recNo, b.data()) != 0 || t->DeleteRecord(b.data(), recNo) != 0) return 12;
        }
        WriteRows(going, Rows(*t));
        if (t->Flush(false) != 0) return 13;
        WriteRows(done, Rows(*t));
      }
    });
    ASSERT_EQ(writer.Receive(), 'r');
    usleep(useconds_t(delayUs));
    writer.Kill();
    auto table = OpenTable(*session_, 0x0F);
    current_ = table.get();
    std::vector<Row> records;
    std::vector<uint8_t> b = Record(*table);
    for (int32_t i = 1; i <= table->GetRecordCount(); ++i) {
      ASSERT_EQ(table->ReadRecord(i, b.data()), 0);
      Row r;
      table->GetInt32(b.data(), kId, r.Id);
      table->GetAnsiString(b.data(), kName, r.Name);
      records.push_back(r);
    }
    EXPECT_TRUE(records == plain(ReadRows(done)) || records == plain(ReadRows(going))) << records.size() << " records";
    if (Full) {
      const std::vector<Row> rows = Rows(*table);
      EXPECT_TRUE(rows == ReadRows(done) || rows == ReadRows(going));
      ExpectConsistent(*table);
    }
    table->Close();
  }
}

TEST_F(TableCrashes, AWriterKilledInsideAFlushLeavesTheRecordsOfAFlush) { KillInsideFlushes(false); }

TEST_F(TableCrashes, AWriterKilledInsideAFlushLeavesAWholeFlushedTable) { KillInsideFlushes(true); }

// Deletes leave the count field to the next flush: a writer killed after
// deletes it never flushed (without a transaction) leaves the rows of its
// last flush, never a count over moved records or the cut without the
// count. Steps: d = delete record 2 (the last moves into it), e = delete
// every record from the first on, a = append, f = flush.
TEST_F(TableCrashes, DeletesNotYetFlushedAreGoneWithAKilledWriter) {
  const struct {
    const char* steps;
  } cases[] = {{"d"}, {"e"}, {"dda"}, {"dfd"}, {"efa"}, {"dfea"}, {"ddadf"}};
  const std::string snapshot = dir_.File("rows.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("t.", 0) == 0 || name.rfind("t!", 0) == 0) std::filesystem::remove(entry.path());
    }
    MakeTable();
    Fill(7);
    {
      auto table = OpenTable(*session_, 0x0F);
      WriteRows(snapshot, Rows(*table));
    }
    const std::string steps = c.steps;
    Child writer([&](Channel&) {
      FreePageManager();
      os::SetRandomSource(std::make_unique<NoEarlyRelease>());
      Session s(2, 2002);
      InstallConditions(s);
      s.services.SetIsolationLevel(tilNone);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0 || t->Setup(false) != 0) return 10;
      current_ = t.get();
      int32_t id = 500;
      for (const char step : steps) {
        std::vector<uint8_t> b = Record(*t);
        if (step == 'd' && (t->ReadRecord(2, b.data()) != 0 || t->DeleteRecord(b.data(), 2) != 0)) return 11;
        while (step == 'e' && t->GetRecordCount() > 0)
          if (t->ReadRecord(1, b.data()) != 0 || t->DeleteRecord(b.data(), 1) != 0) return 12;
        if (step == 'a') {
          const Row row{++id, "a", std::string(size_t(90), 'q'), ""};
          b = Buffer(*t, row);
          if (t->AppendRecord(b.data(), Values(row)) < 0) return 13;
        }
        if (step == 'f') {
          if (t->Flush(false) != 0) return 14;
          WriteRows(snapshot, Rows(*t));
        }
      }
      raise(SIGKILL);
      return 20;
    });
    ASSERT_EQ(writer.Wait(), -1);
    auto table = OpenTable(*session_, 0x0F);
    EXPECT_EQ(Rows(*table), ReadRows(snapshot));
    ExpectConsistent(*table);
    table->Close();
  }
}

// ---- two writers -------------------------------------------------------------------------------

// Keeps the record numbers of some records by the moves it is told of.
class PositionListener : public RecordingListener {
 public:
  void RecordDeleted(int32_t RecNo, int32_t MovedRecNo) override {
    if (MovedRecNo == 0) return;
    for (auto& [id, at] : Positions)
      if (at == MovedRecNo) at = RecNo;
  }
  std::map<int32_t, int32_t> Positions;  // id -> record number
};

// Two processes append, replace and delete in one table at once. Each finds
// its own records by the record numbers it keeps up to date from the moves
// it is told of (its own and, at its next lock, the other's), and checks the
// id it finds there; at the end each checks the indexes as it sees them.
TEST_F(TableRecords, TwoProcessesWriteOneTable) {
  // Both writers wait for the other's locks only so long; a write lock
  // refused after the wait (104) leaves the table as it was, so that step
  // simply did not happen.
  constexpr int16_t kLockRefused = 104;
  MakeTable();
  SetZelLockWaitSettings({200, 2});
  auto writer = [&](int32_t Base) {
    return [&, Base](Channel& channel) -> int {
      FreePageManager();
      Session s(int16_t(2 + Base / 1000), uint32_t(3000 + Base));
      InstallConditions(s);
      int16_t r = 0;
      auto t = s.Open(Path("t.zelt"), 0x0F, r);
      if (r != 0 || t->Setup(false) != 0) return 10;
      current_ = t.get();
      auto listener = std::make_shared<PositionListener>();
      t->AddAccessor(listener);
      auto& mine = listener->Positions;
      channel.Send('r');
      channel.Receive();
      std::mt19937 gen{uint32_t(Base)};
      for (int step = 0; step < 80; ++step) {
        t->CheckUnlock(t->Now() + 100);
        // Reloads, so the other's moves arrive. A refusal after the wait is
        // the answer to a peer that held its lock longer (a slow flush on a
        // loaded machine), so the step asks again, a bounded number of times.
        int tries = 0;
        while (t->BeginUpgrade(true) != 0)
          if (++tries == 50) return 12;
        const int what = int(gen() % 4);
        int16_t failed = 0;
        if (what < 2 || mine.empty()) {
          const int32_t id = Base + step;
          Row row{id, "p", std::string(size_t(gen() % 400), 'x'), ""};
          std::vector<uint8_t> b = Buffer(*t, row);
          const int32_t recNo = t->AppendRecord(b.data(), Values(row));
          if (recNo >= 0)
            mine[id] = recNo;
          else if (recNo != -kLockRefused)
            failed = 11;
        } else {
          auto it = std::next(mine.begin(), long(gen() % mine.size()));
          const auto [id, recNo] = *it;
          std::vector<uint8_t> b = Record(*t);
          int32_t found = 0;
          if (t->ReadRecord(recNo, b.data()) != 0 || !t->GetInt32(b.data(), kId, found) || found != id) {
            failed = 13;  // a move that was not seen
          } else if (what == 2) {
            std::vector<uint8_t> n = b;
            t->SetAnsiString(n.data(), kName, "q", false);
            const int16_t r = t->ReplaceRecord(n.data(), b.data(), {}, recNo);
            if (r != 0 && r != -kLockRefused) failed = 14;
          } else {
            const int16_t r = t->DeleteRecord(b.data(), recNo);
            if (r == 0)
              mine.erase(it);
            else if (r != -kLockRefused)
              failed = 15;
          }
        }
        t->EndUpgrade();
        if (failed) return failed;
      }
      // Both indexes agree with the records, as this process sees them.
      if (t->BeginRead(true) != 0) return 16;
      const int32_t count = t->GetRecordCount();
      for (int i = 0; i <= t->GetLastIndexNo(); ++i)
        if (t->GetIndexFile(TZelIndexNo(i)) && t->GetIndexFile(TZelIndexNo(i))->ItemCount() != count) return 17;
      for (const auto& [id, recNo] : mine) {
        std::vector<uint8_t> key = Record(*t);
        t->SetInt32(key.data(), kId, id, false);
        if (t->LocateRecord(key.data(), 0) != recNo) return 18;
      }
      t->EndRead();
      t->Close();
      return 0;
    };
  };
  Child a(writer(1000)), b(writer(2000));
  ASSERT_EQ(a.Receive(), 'r');
  ASSERT_EQ(b.Receive(), 'r');
  a.Send('g');
  b.Send('g');
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  auto table = OpenTable(*session_, 0x0F);
  ExpectConsistent(*table);
  std::set<int32_t> ids;
  for (const Row& r : Rows(*table)) EXPECT_TRUE(ids.insert(r.Id).second) << "id " << r.Id << " twice";
}

}  // namespace

namespace {

// ---- links over real tables ---------------------------------------------------------------------

class TableLinks : public BaseTableTest {
 protected:
  // Makes, opens and enters a table in the relation list under RltnIdx.
  TZelBaseTable* Table(const std::string& Name, TZelRltnIdx RltnIdx, const std::vector<ColumnSpec>& Columns) {
    auto made = session_->NewTable(Path(Name));
    made->SetLevel(6);
    for (const ColumnSpec& c : Columns)
      EXPECT_EQ(made->AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0) << session_->Error();
    TZelNamedDefs none;
    EXPECT_EQ(made->NewFile(&session_->fs, none, none, none), 0) << session_->Error();
    made->Close();
    int16_t result = 0;
    auto table = session_->Open(Path(Name), TZelBaseTable::kNewTableRights, result);
    EXPECT_EQ(result, 0) << session_->Error();
    EXPECT_EQ(table->Setup(false), 0) << session_->Error();
    table->SetRltnIdx(RltnIdx);
    handles_.push_back(TRelationList::CalcRltnHdl(session_->services.SessionHdl(), RltnIdx));
    GetRelationList().SetRelation(handles_.back(), table.get());
    tables_.push_back(std::move(table));
    return tables_.back().get();
  }
  void TearDown() override {
    for (int16_t h : handles_) GetRelationList().RemoveRelation(h);
    tables_.clear();
    BaseTableTest::TearDown();
  }
  static std::vector<std::string> Names(TZelBaseTable& T) {
    std::vector<std::string> names;
    std::vector<uint8_t> b = Record(T);
    for (int32_t i = 1; i <= T.GetRecordCount(); ++i) {
      EXPECT_EQ(T.ReadRecord(i, b.data()), 0);
      AnsiString s;
      T.GetAnsiString(b.data(), 2, s);
      names.push_back(s);
    }
    return names;
  }
  int32_t IdOf(TZelBaseTable& T, const std::string& Name) {
    int16_t kind = 0;
    const int32_t id = T.FindIdInfo(os::Utf8ToString(Name), kind);
    return kind == 2 ? id : -1;
  }
  // parent.zelt: R record id with id index on Name, then Name; three
  // records "b", "d", "f".
  TZelBaseTable* Parent() {
    TZelBaseTable* parent = Table("parent.zelt", 1, {{u"R", ctRecordId, 1, 0x40, u"Name"}, {u"Name", ctString, 12}});
    for (const char* name : {"b", "d", "f"}) {
      std::vector<uint8_t> b = Record(*parent);
      EXPECT_EQ(parent->InitRecord(b.data(), true), 0) << session_->Error();
      parent->SetAnsiString(b.data(), 2, name, false);
      EXPECT_GT(parent->AppendRecord(b.data(), {}), 0) << session_->Error();
    }
    return parent;
  }

  std::vector<std::unique_ptr<TZelBaseTable>> tables_;
  std::vector<int16_t> handles_;
};

TEST_F(TableLinks, ALinkFromTextTakesOnlyAnExactMatchAndAppendsOtherwise) {
  TZelBaseTable* parent = Parent();
  TZelBaseTable* child = Table("child.zelt", 2, {{u"L", ctLink, 0, 0, u"parent"}, {u"X", ctInteger}});
  dynamic_cast<TZelAdlColumnDef*>(child->GetColumnDef(1))->LinkedRltnIdx = 1;
  struct Case {
    const char* Text;
    std::vector<std::string> ParentAfter;
    const char* LinkedName;  // none: a NULL link
  } cases[] = {
      {"d", {"b", "d", "f"}, "d"},
      {"c", {"b", "d", "f", "c"}, "c"},  // between "b" and "d": not "d"
      {"z", {"b", "d", "f", "c", "z"}, "z"},
      {"", {"b", "d", "f", "c", "z"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<uint8_t> b = Record(*child);
    ASSERT_EQ(child->SetLinkFromText(b.data(), 1, os::Utf8ToString(c.Text)), 0) << session_->Error();
    EXPECT_EQ(Names(*parent), c.ParentAfter);
    int32_t link = 0;
    const bool present = child->GetLink(b.data(), 1, link);
    if (!c.LinkedName) {
      EXPECT_FALSE(present && link != 0);
      continue;
    }
    EXPECT_EQ(link, IdOf(*parent, c.LinkedName));
    String text;
    ASSERT_EQ(child->GetLinkInfo(1, link, text), 0) << session_->Error();
    EXPECT_EQ(os::StringToUtf8(text), c.LinkedName);
  }
}

TEST_F(TableLinks, LinkInfoErrors) {
  Parent();
  TZelBaseTable* plain = Table("plain.zelt", 3, {{u"Name", ctString, 12}});
  TZelBaseTable* child = Table("child.zelt", 2,
                               {{u"L", ctLink, 0, 0, u"parent"}, {u"M", ctLink, 0, 0, u"plain"},
                                {u"N", ctLink, 0, 0, u"gone"}, {u"X", ctInteger}});
  (void)plain;
  dynamic_cast<TZelAdlColumnDef*>(child->GetColumnDef(1))->LinkedRltnIdx = 1;
  dynamic_cast<TZelAdlColumnDef*>(child->GetColumnDef(2))->LinkedRltnIdx = 3;
  dynamic_cast<TZelAdlColumnDef*>(child->GetColumnDef(3))->LinkedRltnIdx = 9;
  String text;
  const struct {
    int16_t Column;
    int16_t Expected;
  } cases[] = {{4, -err::kWrongFieldType}, {3, -err::kTableNotFound}, {2, -err::kNoRecordIdColumn}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Column);
    EXPECT_EQ(child->GetLinkInfo(c.Column, 1, text), c.Expected);
  }
  EXPECT_EQ(os::StringToUtf8(text), "b");
  // A record id nobody has: no text.
  EXPECT_EQ(child->GetLinkInfo(1, 99, text), 0);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(child->ReadRecordId(1), -err::kNoRecordIdColumn);
}

TEST_F(TableLinks, ARelationFromTextPairsEachItemOnce) {
  TZelBaseTable* parent = Parent();
  TZelBaseTable* pairs = Table("pairs.zelt", 4, {{u"Left", ctInteger}, {u"Right", ctInteger}});
  TZelBaseTable* child = Table("child.zelt", 2, {{u"R", ctRecordId, 1}, {u"Rel", ctRelation, 0, 0, u"parent"}});
  auto* column = dynamic_cast<TZelAdlColumnDef*>(child->GetColumnDef(2));
  column->LinkedRltnIdx = 4;
  column->RelatedRltnIdx = 1;
  std::vector<uint8_t> b = Record(*child);
  child->SetRecordId(b.data(), 7);
  ASSERT_EQ(child->SetRelationFromText(b.data(), 2, u" d / x /  / b "), 0) << session_->Error();
  EXPECT_EQ(Names(*parent), (std::vector<std::string>{"b", "d", "f", "x"}));
  std::vector<std::pair<int32_t, int32_t>> got;
  std::vector<uint8_t> p = Record(*pairs);
  for (int32_t i = 1; i <= pairs->GetRecordCount(); ++i) {
    ASSERT_EQ(pairs->ReadRecord(i, p.data()), 0);
    got.push_back({TKxMemory::ReadInt32(p.data(), 0), TKxMemory::ReadInt32(p.data(), 4)});
  }
  const std::vector<std::pair<int32_t, int32_t>> expected{
      {7, IdOf(*parent, "d")}, {7, IdOf(*parent, "x")}, {7, IdOf(*parent, "b")}};
  EXPECT_EQ(got, expected);
  // Without both relation indexes nothing happens.
  column->LinkedRltnIdx = 0;
  EXPECT_EQ(child->SetRelationFromText(b.data(), 2, u"q"), 0);
  EXPECT_EQ(parent->GetRecordCount(), 4);
}

}  // namespace

namespace {

// ---- calculated columns and emptying ------------------------------------------------------------

// "5", or "B+1": column 2 of the record plus one; counts its evaluations.
class ColumnPlusOne : public TZelCalculation {
 public:
  ColumnPlusOne(TZelBaseTable** Table, int* Calls, const String& Source)
      : TZelCalculation(Source), FTable(Table), FCalls(Calls) {}
  TZelExpressionSyntax GetKind() const override { return tesVelmoSQL; }
  std::unique_ptr<TZelCalculation> Clone() const override {
    return std::make_unique<ColumnPlusOne>(FTable, FCalls, FSource);
  }
  void Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions) override {
    ClearRltnIdxSet(FUsedRelations);
    IncludeRltnIdx(FUsedRelations, RltnIdx);
    FResultType = TZelDataType::GetDataType(ctInteger, true, 6);
  }
  void Unprepare() override {}
  bool IsSame(const TZelCalculation& Other) const override { return Other.Source() == Source(); }
  void Calculate(TZelDataValue& Result) override { FResultType->SetInteger(Result, 0); }
  void Calculate(TZelRltnIdx, const void* RecBuffer, TZelDataValue& Result) override {
    ++*FCalls;
    int32_t b = 0;
    (*FTable)->GetInt32(RecBuffer, 2, b);
    FResultType->SetInteger(Result, Source() == u"5" ? 5 : b + 1);
  }

 private:
  TZelBaseTable** FTable;
  int* FCalls;
};

class TableCalculations : public BaseTableTest {};

TEST_F(TableCalculations, AColumnFedByALaterOneSettlesInTheSecondPassAndStopsAfterTheThird) {
  TZelBaseTable* current = nullptr;
  int calls = 0;
  session_->services.SetOnCreateCalculation([&](TZelExpressionSyntax, const String& source) {
    return std::unique_ptr<TZelCalculation>(new ColumnPlusOne(&current, &calls, source));
  });
  // A third column: a computation runs at most as many passes as the
  // table has columns.
  ASSERT_EQ(Create("c.zelt", 6,
                   {{u"A", ctInteger, 0, 0, u"", u"B+1"}, {u"B", ctInteger, 0, 0, u"", u"5"}, {u"C", ctInteger}}),
            0);
  int16_t result = 0;
  auto table = session_->Open(Path("c.zelt"), TZelBaseTable::kNewTableRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  current = table.get();
  std::vector<uint8_t> b = Record(*table);
  calls = 0;
  ASSERT_EQ(table->BerechneFormeln(b.data(), {clpInitialization}), 0) << session_->Error();
  int32_t a = 0, bee = 0;
  table->GetInt32(b.data(), 1, a);
  table->GetInt32(b.data(), 2, bee);
  EXPECT_EQ(a, 6);
  EXPECT_EQ(bee, 5);
  EXPECT_EQ(calls, 6);  // three passes of two columns
  // Purposes the columns do not have compute nothing.
  calls = 0;
  EXPECT_EQ(table->BerechneFormeln(b.data(), {clpUpdating}), 0);
  EXPECT_EQ(calls, 0);
}

// A calculation that fails inside (a page of a table it reads cannot be
// read) fails the computation with the relations' read locks given back.
TEST_F(TableCalculations, ACalculationThatFailsGivesItsReadLocksBack) {
  class Failing : public ColumnPlusOne {
   public:
    using ColumnPlusOne::ColumnPlusOne;
    void Calculate(TZelRltnIdx, const void*, TZelDataValue&) override {
      throw EZelPageManager(u"Reading tile: cannot read tile from storage");
    }
  };
  TZelBaseTable* current = nullptr;
  int calls = 0;
  session_->services.SetOnCreateCalculation([&](TZelExpressionSyntax, const String& source) {
    return std::unique_ptr<TZelCalculation>(new Failing(&current, &calls, source));
  });
  ASSERT_EQ(Create("f.zelt", 6, {{u"A", ctInteger, 0, 0, u"", u"B+1"}, {u"B", ctInteger}}), 0);
  int16_t result = 0;
  auto table = session_->Open(Path("f.zelt"), TZelBaseTable::kNewTableRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  current = table.get();
  std::vector<uint8_t> b = Record(*table);
  struct Case {
    const char* What;
    bool CatalogLock;
  };
  for (const Case c : {Case{"one by one", false}, Case{"through the catalog", true}}) {
    SCOPED_TRACE(c.What);
    int held = 0;
    if (c.CatalogLock)
      table->SetRelationsReadLock([&](const TZelRltnIdxSet&, bool Lock) {
        held += Lock ? 1 : -1;
        return int16_t(0);
      });
    int16_t r = 0;
    EXPECT_NO_THROW(r = table->BerechneFormeln(b.data(), {clpInitialization}));
    EXPECT_LT(r, 0);
    EXPECT_EQ(table->CountReadLocks(), 0);
    EXPECT_EQ(held, 0);
  }
}

TEST_F(TableCalculations, ClearDatEmptiesRecordsIndexesAndValues) {
  ASSERT_EQ(Create("e.zelt", 6, {{u"A", ctInteger}, {u"M", ctMemo}}), 0);
  int16_t result = 0;
  auto table = session_->Open(Path("e.zelt"), TZelBaseTable::kNewTableRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  ASSERT_EQ(table->Setup(false), 0);
  ASSERT_EQ(table->CreateUserIndex(u"ByA", u"A", true, 0, nullptr), 0) << session_->Error();
  for (int32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> b = Record(*table);
    table->SetInt32(b.data(), 1, i, false);
    TZelBlobDataList memo(1);
    memo[0].FieldNo = 2;
    memo[0].AnsiData = std::string(500, 'x');
    ASSERT_EQ(table->AppendRecord(b.data(), memo), i) << session_->Error();
  }
  EXPECT_EQ(table->ClearDat(), 5);
  EXPECT_EQ(table->GetRecordCount(), 0);
  EXPECT_EQ(table->GetIndexFile(0)->ItemCount(), 0);
  std::vector<uint8_t> b = Record(*table);
  table->SetInt32(b.data(), 1, 3, false);
  EXPECT_EQ(table->AppendRecord(b.data(), {}), 1) << session_->Error();
}

}  // namespace
