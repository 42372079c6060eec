// Verification and rename of stored tables. Check runs on clean tables and
// on copies damaged by hand (index entries, memo and blob chains, storage
// headers) and writes its rows into a report table; it can be ended at each
// progress step. Rename moves a table with memo, blob and user, temporary
// and system indexes at levels 3 and 6, and a rename that cannot be done
// leaves the table as it was under its old name.
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace basetabletest;

constexpr int16_t kId = 1, kName = 2, kNote = 3, kData = 4;

// A report row: object type, object name, severity, description.
using ReportRow = std::tuple<int, std::string, int, std::string>;

// The progress calls of the last Check, and the step that ends it.
std::vector<std::pair<int32_t, int32_t>> gSteps;
int32_t gCancelAt = 0;
int16_t Progress(int32_t Done, int32_t Total) {
  gSteps.push_back({Done, Total});
  return Done == gCancelAt ? 1 : 0;
}

class TableCheck : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    gSteps.clear();
    gCancelAt = 0;
    ASSERT_EQ(Create("report.zelt", 6,
                     {{u"TableName", ctString, 40},
                      {u"ObjectType", ctByte},
                      {u"ObjectName", ctString, 40},
                      {u"Severity", ctByte},
                      {u"Description", ctString, 120}}),
              0);
  }
  // c.zelt: Id, Name (indexes ById unique, ByName), Note memo, Data blob,
  // with 20 records; record i has a memo of 3 blocks and a blob of 2.
  void MakeTable() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("")))
      if (e.path().filename().string().starts_with("c.") || e.path().filename().string().starts_with("c!"))
        std::filesystem::remove(e.path());
    ASSERT_EQ(Create("c.zelt", 6,
                     {{u"Id", ctInteger}, {u"Name", ctString, 12}, {u"Note", ctMemo}, {u"Data", ctBlob}}),
              0);
    auto table = OpenTable();
    ASSERT_EQ(table->CreateUserIndex(u"ById", u"Id", true, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
    for (int32_t i = 1; i <= 20; ++i) {
      std::vector<uint8_t> b = Record(*table);
      table->SetInt32(b.data(), kId, i, false);
      table->SetAnsiString(b.data(), kName, "n" + std::to_string(100 + i), false);
      TZelBlobDataList values(2);
      values[0].FieldNo = kNote;
      values[0].AnsiData = std::string(600, char('a' + i % 26));
      values[1].FieldNo = kData;
      values[1].AnsiData = std::string(700, char(i));
      ASSERT_EQ(table->AppendRecord(b.data(), values), i) << session_->Error();
    }
    table->Close();
  }
  std::unique_ptr<TZelBaseTable> OpenTable(const std::string& Name = "c.zelt") {
    int16_t result = 0;
    auto table = session_->Open(Path(Name), TZelBaseTable::kNewTableRights, result);
    EXPECT_EQ(result, 0) << session_->Error();
    if (result == 0) EXPECT_EQ(table->Setup(false), 0) << session_->Error();
    return table;
  }
  // Check of c.zelt into a new report; its rows.
  std::vector<ReportRow> RunCheck(zel::ProgressCallback ProgFun = nullptr) {
    std::filesystem::remove(dir_.File("r.zelt"));
    std::filesystem::copy_file(dir_.File("report.zelt"), dir_.File("r.zelt"));
    auto report = OpenTable("r.zelt");
    auto table = OpenTable();
    EXPECT_EQ(table->Check(report.get(), ProgFun), 0) << session_->Error();
    EXPECT_EQ(table->CountReadLocks(), 0);
    std::vector<ReportRow> rows;
    std::vector<uint8_t> b = Record(*report);
    for (int32_t n = 1; n <= report->GetRecordCount(); ++n) {
      EXPECT_EQ(report->ReadRecord(n, b.data()), 0);
      AnsiString tableName, objectName, text;
      uint8_t type = 0, severity = 0;
      report->GetAnsiString(b.data(), 1, tableName);
      report->GetUInt8(b.data(), 2, type);
      report->GetAnsiString(b.data(), 3, objectName);
      report->GetUInt8(b.data(), 4, severity);
      report->GetAnsiString(b.data(), 5, text);
      EXPECT_EQ(tableName, os::StringToUtf8(TZelRelation::CalcStdTableName(u"c.zelt")));
      rows.emplace_back(type, objectName, severity, text);
    }
    return rows;
  }
  // Overwrites the int32 at Offset of a closed table's file.
  void PatchInt32(const std::string& File, int64_t Offset, int32_t Value) {
    std::fstream f(dir_.File(File), std::ios::binary | std::ios::in | std::ios::out);
    uint8_t bytes[4];
    TKxMemory::WriteInt32(bytes, 0, Value);
    f.seekp(Offset);
    f.write(reinterpret_cast<const char*>(bytes), 4);
  }
  int32_t ReadInt32At(const std::string& File, int64_t Offset) {
    const std::vector<uint8_t> bytes = ReadHost(File);
    return TKxMemory::ReadInt32(bytes.data(), size_t(Offset));
  }
  // The first block of a record's memo or blob chain.
  int32_t FirstBlock(int32_t RecNo, int16_t Column) {
    auto table = OpenTable();
    std::vector<uint8_t> b = Record(*table);
    EXPECT_EQ(table->ReadRecord(RecNo, b.data()), 0);
    int32_t block = 0;
    table->GetBlockIdx(b.data(), Column, block);
    return block;
  }
  // Points a record's chain column at Block (its own chain is left behind).
  void SetFirstBlock(int32_t RecNo, int16_t Column, int32_t Block) {
    auto table = OpenTable();
    std::vector<uint8_t> orig = Record(*table);
    ASSERT_EQ(table->ReadRecord(RecNo, orig.data()), 0);
    std::vector<uint8_t> b = orig;
    table->SetBlockIdx(b.data(), Column, Block);
    ASSERT_EQ(table->ReplaceRecord(b.data(), orig.data(), {}, RecNo), 0) << session_->Error();
  }
  // Empties a record's chain column: its chain goes to the free list.
  void EmptyValue(int32_t RecNo, int16_t Column) {
    auto table = OpenTable();
    std::vector<uint8_t> orig = Record(*table);
    ASSERT_EQ(table->ReadRecord(RecNo, orig.data()), 0);
    TZelBlobDataList values(1);
    values[0].FieldNo = Column;
    ASSERT_EQ(table->ReplaceRecord(orig.data(), orig.data(), values, RecNo), 0) << session_->Error();
  }
  static constexpr int32_t kMemoBlock = 256;
  static constexpr int32_t kBlobBlock = 512;
};

std::string Chain(int32_t RecNo, const char* Field, const char* What) {
  return "Record " + std::to_string(RecNo) + ", field " + Field + " - " + What;
}

TEST_F(TableCheck, CleanTablesGiveNoRows) {
  MakeTable();
  EXPECT_EQ(RunCheck(Progress), std::vector<ReportRow>{});
  // Memo, blob, then each index: one step each.
  EXPECT_EQ(gSteps, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// Deletes free the deleted record's memo and blob chains, whether the last
// record moves into the hole or is itself the one deleted: no block is left
// outside both the chains and the free list.
TEST_F(TableCheck, DeletesLeaveNoLeakedChains) {
  MakeTable();
  {
    auto table = OpenTable();
    std::vector<uint8_t> b = Record(*table);
    for (const int32_t recNo : {3, 19, 1}) {
      SCOPED_TRACE(recNo);
      ASSERT_EQ(table->ReadRecord(recNo, b.data()), 0);
      ASSERT_EQ(table->DeleteRecord(b.data(), recNo), 0) << session_->Error();
    }
    EXPECT_EQ(table->GetRecordCount(), 17);
  }
  EXPECT_EQ(RunCheck(), std::vector<ReportRow>{});
}

TEST_F(TableCheck, AMissingIndexEntryIsReported) {
  MakeTable();
  {
    auto table = OpenTable();
    const int16_t no = table->GetIndexNo(u"ByName");
    TZelIndexFile* index = table->GetIndexFile(TZelIndexNo(no));
    ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(no), false));
    std::vector<uint8_t> b = Record(*table), entry = index->CreateLongIndexInfo();
    ASSERT_EQ(table->ReadRecord(7, b.data()), 0);
    table->CalcIndexInfo(b.data(), *index->IndexDef(), 7, *reinterpret_cast<TZelLongIndexInfo*>(entry.data()));
    ASSERT_EQ(index->Loesche_Index(entry.data()), 0);
  }
  EXPECT_EQ(RunCheck(), (std::vector<ReportRow>{{3, "ByName", 2, "Index has wrong number of items"},
                                                 {3, "ByName", 1, "Index does not include all table records"}}));
}

TEST_F(TableCheck, AnIndexOutOfOrderIsReported) {
  MakeTable();
  // One key in the index file changed on disk: n105 becomes a105, which
  // sorts before every other.
  std::vector<uint8_t> bytes = ReadHost("c!ByName.zeli");
  const std::string key = "n105";
  auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
  ASSERT_NE(at, bytes.end());
  *at = 'a';
  {
    std::ofstream out(dir_.File("c!ByName.zeli"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The tree's own check finds the order broken, and so does the walk: it
  // steps along the leaves, handing out the misplaced entry where it lies.
  EXPECT_EQ(RunCheck(), (std::vector<ReportRow>{{3, "ByName", 2, "Index has unordered sequence"},
                                                 {3, "ByName", 2, "Index is not correctly sorted"}}));
  // A walk over the damaged index still ends and hands out no entry twice.
  auto table = OpenTable();
  const TZelIndexNo no = TZelIndexNo(table->GetIndexNo(u"ByName"));
  ASSERT_TRUE(table->CheckIndexOpen(no, false));
  TZelIndexFile& index = *table->GetIndexFile(no);
  std::vector<uint8_t> entry = index.CreateLongIndexInfo();
  std::set<int32_t> met;
  int32_t walked = 0, r = index.Erster_Index(entry.data());
  for (; r == 0 && walked <= 2 * table->GetRecordCount(); r = index.Naechster_Index(entry.data()), ++walked)
    EXPECT_TRUE(met.insert(TKxMemory::ReadInt32(entry.data(), 0)).second) << "entry met twice";
  EXPECT_EQ(r, 1);
  EXPECT_LE(walked, table->GetRecordCount());
}

// The index file's tree page (its second page: 20 entries fit one leaf)
// damaged on disk.
TEST_F(TableCheck, DamagedIndexFilesAreReported) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::vector<ReportRow> Rows;
  } cases[] = {
      {"page end overwritten: the index does not open",
       [](std::vector<uint8_t>& b) { std::fill(b.begin() + 8192 - 64, b.begin() + 8192, 0xFF); },
       {{3, "ByName", 1, "Index cannot be found"}}},
      {"bits flipped all over the page",
       [](std::vector<uint8_t>& b) {
         for (size_t i = 4096; i < 8192; i += 37) b[i] ^= 0x55;
       },
       {{3, "ByName", 2, "Index ist corrupt"}}},
      {"page start overwritten",
       [](std::vector<uint8_t>& b) { std::fill(b.begin() + 4096, b.begin() + 4096 + 16, 0x7F); },
       {{3, "ByName", 2, "Index has unordered sequence"},
        {3, "ByName", 2, "Index is not correctly sorted"},
        {3, "ByName", 2, "Index ist corrupt"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable();
    std::vector<uint8_t> bytes = ReadHost("c!ByName.zeli");
    ASSERT_EQ(bytes.size(), 8192u);
    c.Damage(bytes);
    {
      std::ofstream out(dir_.File("c!ByName.zeli"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_EQ(RunCheck(), c.Rows);
  }
}

TEST_F(TableCheck, DamagedChainsAreReportedWithRecordAndField) {
  struct Case {
    const char* Name;
    std::function<void()> Damage;
    std::vector<ReportRow> Rows;
  };
  const std::vector<Case> cases = {
      {"a memo chain looping back to its start",
       [&] {
         const int32_t first = FirstBlock(4, kNote);
         // The third block of the chain points at the first again.
         const int32_t second = ReadInt32At("c.zelm", int64_t(first) * kMemoBlock) & 0x0FFFFFFF;
         const int32_t third = ReadInt32At("c.zelm", int64_t(second) * kMemoBlock) & 0x0FFFFFFF;
         PatchInt32("c.zelm", int64_t(third) * kMemoBlock, first);
       },
       {{4, "Memo", 2, Chain(4, "Note", "Block is used twice.")}}},
      {"a blob chain into the free list",
       [&] {
         const int32_t freed = FirstBlock(9, kData);
         EmptyValue(9, kData);
         const int32_t first = FirstBlock(3, kData);
         PatchInt32("c.zelb", int64_t(first) * kBlobBlock, freed);
       },
       {{4, "Blob", 2, Chain(3, "Data", "Chain contains unused block.")},
        {4, "Blob", 1, "Unused block not in freelist"}}},
      {"a block used by two records",
       [&] { SetFirstBlock(12, kNote, FirstBlock(2, kNote)); },
       {{4, "Memo", 2, Chain(12, "Note", "Block is used twice.")},
        {4, "Memo", 1, "Unused block not in freelist"}}},
      {"a chain starting past the file",
       [&] { SetFirstBlock(5, kData, 100000); },
       {{4, "Blob", 2, Chain(5, "Data", "Points to non-existing block.")},
        {4, "Blob", 1, "Unused block not in freelist"}}},
      {"a chain going on past the file",
       [&] { PatchInt32("c.zelm", int64_t(FirstBlock(6, kNote)) * kMemoBlock, 77777); },
       {{4, "Memo", 2, Chain(6, "Note", "Invalid block in chain.")},
        {4, "Memo", 1, "Unused block not in freelist"}}},
      {"a damaged memo storage",
       [&] { PatchInt32("c.zelm", 0, 1 << 27); },
       {{4, "Memo", 2, "Storage file is corrupt"}}},
      // Record i's blob has blocks 2i - 1 and 2i. The file is cut to two
      // tiles of 8192 bytes (files are read in whole tiles): blocks 1 .. 31
      // remain. The free list (record 1's blocks) stays inside the file,
      // which would otherwise be damaged.
      {"a blob file shorter than its blocks",
       [&] {
         EmptyValue(1, kData);
         ASSERT_EQ(ReadInt32At("c.zelb", 4), 40);
         std::filesystem::resize_file(dir_.File("c.zelb"), 2 * 8192);
       },
       {{4, "Blob", 1, "Wrong block count"},
        {4, "Blob", 2, Chain(16, "Data", "Invalid block in chain.")},
        {4, "Blob", 2, Chain(17, "Data", "Points to non-existing block.")},
        {4, "Blob", 2, Chain(18, "Data", "Points to non-existing block.")},
        {4, "Blob", 2, Chain(19, "Data", "Points to non-existing block.")},
        {4, "Blob", 2, Chain(20, "Data", "Points to non-existing block.")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable();
    c.Damage();
    EXPECT_EQ(RunCheck(), c.Rows);
  }
}

// An index dropped in this session leaves its slot empty until the table
// opens again: no index is missing there, and the run still counts a step
// for every slot.
TEST_F(TableCheck, AnEmptyIndexSlotIsNoMissingIndex) {
  MakeTable();
  auto table = OpenTable();
  ASSERT_EQ(table->DeleteIndex(table->GetIndexNo(u"ById")), 0) << session_->Error();
  ASSERT_EQ(table->GetIndexFile(0), nullptr);
  std::filesystem::copy_file(dir_.File("report.zelt"), dir_.File("r.zelt"));
  auto report = OpenTable("r.zelt");
  EXPECT_EQ(table->Check(report.get(), Progress), 0) << session_->Error();
  EXPECT_EQ(report->GetRecordCount(), 0);
  EXPECT_EQ(gSteps, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
}

// An index whose file is gone is still in the list: it is missing, unlike
// an empty slot.
TEST_F(TableCheck, AnIndexFileThatIsGoneIsReported) {
  MakeTable();
  std::filesystem::remove(dir_.File("c!ByName.zeli"));
  EXPECT_EQ(RunCheck(), (std::vector<ReportRow>{{3, "ByName", 1, "Index cannot be found"}}));
}

TEST_F(TableCheck, EachStepCanEndTheRun) {
  MakeTable();
  const std::vector<std::pair<int, std::string>> steps = {{4, "Memo"}, {4, "Blob"}, {3, "ById"}, {3, "ByName"}};
  for (int32_t at = 1; at <= int32_t(steps.size()); ++at) {
    SCOPED_TRACE(at);
    gSteps.clear();
    gCancelAt = at;
    EXPECT_EQ(RunCheck(Progress),
              (std::vector<ReportRow>{{steps[size_t(at - 1)].first, steps[size_t(at - 1)].second, 0,
                                       "user terminated table analysis"}}));
    EXPECT_EQ(int32_t(gSteps.size()), at);
  }
}

// ---- rename ------------------------------------------------------------------------------------

// An accessor that uses every index: temporary ones stay at closing.
class KeepsIndexes : public RecordingListener {
 public:
  void CanRemoveIndex(TZelIndexNo, bool& Allowed) override { Allowed = false; }
};

class TableRename : public BaseTableTest {
 protected:
  // A table at Level with a record id (a system index), Name (a user and a
  // temporary index, which an accessor keeps), Note memo and Data blob, and
  // 15 records.
  void MakeTable(const std::string& File, int16_t Level) {
    ASSERT_EQ(Create(File, Level,
                     {{u"Id", ctRecordId, 1}, {u"Name", ctString, 12}, {u"Note", ctMemo}, {u"Data", ctBlob}}),
              0);
    auto table = OpenTable(File);
    table->AddAccessor(keeper_);
    ASSERT_GE(table->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(table->CreateIndex(table->CalcTempIndexName(1), u"Name", false, 0, nullptr), 0) << session_->Error();
    for (int32_t i = 1; i <= 15; ++i) {
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->SetAutoNum(b.data()), 0);
      table->SetAnsiString(b.data(), kName, "n" + std::to_string(i), false);
      TZelBlobDataList values(2);
      values[0].FieldNo = kNote;
      values[0].AnsiData = "note " + std::to_string(i);
      values[1].FieldNo = kData;
      values[1].AnsiData = std::string(size_t(100 * i), char(i));
      ASSERT_GT(table->AppendRecord(b.data(), values), 0) << session_->Error();
    }
    table->Close();
  }
  std::unique_ptr<TZelBaseTable> OpenTable(const std::string& File,
                                           uint16_t Rights = TZelBaseTable::kNewTableRights) {
    int16_t result = 0;
    auto table = session_->NewTable(Path(File));
    table->SetRights(Rights);
    table->AddAccessor(keeper_);
    result = table->Open(false);
    EXPECT_EQ(result, 0) << session_->Error();
    if (result == 0) EXPECT_EQ(table->Setup(false), 0) << session_->Error();
    return table;
  }
  std::shared_ptr<KeepsIndexes> keeper_ = std::make_shared<KeepsIndexes>();
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.File("")))
      if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
  }
  // Rows, memo and blob values, and every index: an entry per record, the
  // temporary one among them.
  static void ExpectWhole(TZelBaseTable& T) {
    ASSERT_EQ(T.GetRecordCount(), 15);
    std::vector<uint8_t> b = Record(T);
    for (int32_t n = 1; n <= 15; ++n) {
      ASSERT_EQ(T.ReadRecord(n, b.data()), 0);
      AnsiString name, note, data;
      T.GetAnsiString(b.data(), kName, name);
      EXPECT_EQ(T.TZelRelation::ReadMemoString(b.data(), kNote, note, -1, false), 0);
      EXPECT_EQ(T.TZelRelation::ReadBlobData(b.data(), kData, data), 0);
      EXPECT_EQ(name, "n" + std::to_string(n));
      EXPECT_EQ(note, "note " + std::to_string(n));
      EXPECT_EQ(data, std::string(size_t(100 * n), char(n)));
    }
    int indexes = 0, temporary = 0, system = 0;
    for (int i = 0; i <= T.GetLastIndexNo(); ++i) {
      TZelIndexFile* index = T.GetIndexFile(TZelIndexNo(i));
      if (!index) continue;
      ++indexes;
      temporary += index->Kind() == tikTemporary;
      system += index->Kind() == tikAdl;
      ASSERT_TRUE(T.CheckIndexOpen(TZelIndexNo(i), false)) << os::StringToUtf8(index->Name());
      EXPECT_EQ(index->ItemCount(), 15) << os::StringToUtf8(index->Name());
    }
    EXPECT_GE(indexes, 3);
    EXPECT_EQ(temporary, 1);
    EXPECT_GE(system, 1);
  }
};

TEST_F(TableRename, EveryFileTakesTheNewName) {
  struct Case {
    int16_t Level;
    std::string From, To, NewName;
    std::set<std::string> Before, After;
  } cases[] = {
      {6, "t.zelt", "u.zelt", "u",
       {"t.zelt", "t.zelm", "t.zelb", "t!ByName.zeli", "t!tmp001.zeli", "t!sys_Inr.zeli"},
       {"u.zelt", "u.zelm", "u.zelb", "u!ByName.zeli", "u!tmp001.zeli", "u!sys_Inr.zeli"}},
      // Below level 4 system and temporary index names carry the table's
      // name; a user index file is named by the index alone.
      {3, "T3.dat", "U3.dat", "U3.xyz",
       {"T3.dat", "T3.mmo", "T3.blb", "ByName.ind", "T3.$01", "T3.inr"},
       {"U3.dat", "U3.mmo", "U3.blb", "ByName.ind", "U3.$01", "U3.inr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    MakeTable(c.From, c.Level);
    const std::set<std::string> before = Files();
    for (const std::string& f : c.Before) EXPECT_TRUE(before.count(f)) << f;
    {
      auto table = OpenTable(c.From);
      ASSERT_EQ(table->Rename(os::Utf8ToString(c.NewName)), 0) << session_->Error();
      EXPECT_TRUE(table->GetActive());
      EXPECT_EQ(table->FileName(), Path(c.To));
      ExpectWhole(*table);
      // It goes on working under the new name.
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->ReadRecord(15, b.data()), 0);
      ASSERT_EQ(table->DeleteRecord(b.data(), 15), 0) << session_->Error();
      ASSERT_EQ(table->SetAutoNum(b.data()), 0);
      ASSERT_EQ(table->AppendRecord(b.data(), {}), 15) << session_->Error();
      table->Close();
    }
    const std::set<std::string> after = Files();
    for (const std::string& f : c.After) EXPECT_TRUE(after.count(f)) << f;
    for (const std::string& f : c.Before)
      if (!c.After.count(f)) EXPECT_FALSE(after.count(f)) << f;
    auto table = OpenTable(c.To);
    EXPECT_EQ(table->GetRecordCount(), 15);
    int temporary = 0;
    for (int i = 0; i <= table->GetLastIndexNo(); ++i)
      if (TZelIndexFile* index = table->GetIndexFile(TZelIndexNo(i)); index && index->Kind() == tikTemporary) {
        ++temporary;
        EXPECT_TRUE(table->CheckIndexOpen(TZelIndexNo(i), false));
      }
    EXPECT_EQ(temporary, 1);
    table->Close();
    for (const std::string& f : Files()) std::filesystem::remove(dir_.File(f));
  }
}

TEST_F(TableRename, ARenameThatCannotBeDoneLeavesTheTableUnderItsOldName) {
  struct Case {
    const char* Name;
    std::function<void()> Block;
    std::string Blocked;
  } cases[] = {
      // A taken name is seen before anything changes.
      {"data file name taken", [&] { std::ofstream(dir_.File("u.zelt")) << "x"; }, "u.zelt"},
      {"index file name taken", [&] { std::ofstream(dir_.File("u!ByName.zeli")) << "x"; }, "u!ByName.zeli"},
      // A directory in the way is met only when the blob file is renamed,
      // after the data and memo files were.
      {"blob file cannot be renamed", [&] { std::filesystem::create_directory(dir_.File("u.zelb")); }, "u.zelb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeTable("t.zelt", 6);
    c.Block();
    const std::set<std::string> before = Files();
    auto table = OpenTable("t.zelt");
    EXPECT_EQ(table->Rename(u"u"), -err::kWriteFile);
    EXPECT_EQ(session_->services.LastErrorCode(), err::kWriteFile);
    EXPECT_NE(session_->Error().find(c.Blocked), std::string::npos) << session_->Error();
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(table->FileName(), Path("t.zelt"));
    ExpectWhole(*table);
    table->Close();
    EXPECT_EQ(Files(), before);
    table = OpenTable("t.zelt");
    ExpectWhole(*table);
    table->Close();
    std::filesystem::remove_all(dir_.File("u.zelb"));
    for (const std::string& f : Files()) std::filesystem::remove(dir_.File(f));
  }
}

// The files are renamed, but the table does not open under the new name
// (its lock file cannot be made: a shared table logs into one): the files get their old names back and
// the table opens under its old name, lists of index names included. At
// level 3 the list names the system and temporary indexes by the table's
// name, so a list left old would name files that are gone.
TEST_F(TableRename, AReopenThatFailsPutsTheOldNamesBack) {
  for (const int16_t level : {int16_t(3), int16_t(6)}) {
    SCOPED_TRACE(level);
    const std::string from = level == 3 ? "T3.dat" : "t.zelt", to = level == 3 ? "U3.dat" : "u.zelt";
    const std::string lock = level == 3 ? "U3.net" : "u.zell";
    MakeTable(from, level);
    const std::set<std::string> before = Files();
    std::filesystem::create_directory(dir_.File(lock));
    auto table = OpenTable(from, 0x0F);
    EXPECT_LT(table->Rename(level == 3 ? u"U3" : u"u"), 0);
    EXPECT_NE(session_->services.LastErrorCode(), 0);
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(table->FileName(), Path(from));
    ExpectWhole(*table);
    table->Close();
    std::filesystem::remove_all(dir_.File(lock));
    EXPECT_EQ(Files(), before);
    table = OpenTable(from);
    ExpectWhole(*table);
    table->Close();
    for (const std::string& f : Files()) std::filesystem::remove(dir_.File(f));
  }
}

}  // namespace

namespace {

// The host keeps names apart that differ in accents or letter case: whether
// a new name is the table's own file is told by the file, not by comparing
// the names.
TEST_F(TableRename, NamesThatDifferOnlyInAccentsOrCase) {
  auto spelled = [](const std::string& Base) {
    return std::set<std::string>{Base + ".zelt", Base + ".zelm", Base + ".zelb", Base + "!ByName.zeli",
                                 Base + "!tmp001.zeli", Base + "!sys_Inr.zeli"};
  };
  struct Case {
    std::string From, To;
  } cases[] = {{"Kor", "Kör"}, {"Kar", "Kár"}, {"kunden", "Kunden"}, {"KUNDEN", "kunden"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From + " -> " + c.To);
    MakeTable(c.From + ".zelt", 6);
    {
      auto table = OpenTable(c.From + ".zelt");
      ASSERT_EQ(table->Rename(os::Utf8ToString(c.To)), 0) << session_->Error();
      EXPECT_EQ(table->FileName(), Path(c.To + ".zelt"));
      ExpectWhole(*table);
      table->Close();
    }
    // Every file has the new spelling, none the old.
    EXPECT_EQ(Files(), spelled(c.To));
    auto table = OpenTable(c.To + ".zelt");
    ExpectWhole(*table);
    table->Close();
    for (const std::string& f : Files()) std::filesystem::remove(dir_.File(f));
  }
}

// With both spellings on disk the new name is another table's: refused
// with error 3, and neither table changes.
TEST_F(TableRename, ANameThatIsAnotherTablesIsRefused) {
  for (const std::string& other : {std::string("Kör"), std::string("Kór")}) {
    SCOPED_TRACE(other);
    MakeTable("Kor.zelt", 6);
    MakeTable(other + ".zelt", 6);
    {
      // The other table has one record more.
      auto table = OpenTable(other + ".zelt");
      std::vector<uint8_t> b = Record(*table);
      ASSERT_EQ(table->SetAutoNum(b.data()), 0);
      ASSERT_GT(table->AppendRecord(b.data(), {}), 0) << session_->Error();
      table->Close();
    }
    const std::set<std::string> before = Files();
    auto table = OpenTable("Kor.zelt");
    EXPECT_EQ(table->Rename(os::Utf8ToString(other)), -err::kWriteFile);
    EXPECT_EQ(session_->services.LastErrorCode(), err::kWriteFile);
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(table->FileName(), Path("Kor.zelt"));
    ExpectWhole(*table);
    table->Close();
    EXPECT_EQ(Files(), before);
    table = OpenTable(other + ".zelt");
    EXPECT_EQ(table->GetRecordCount(), 16);
    table->Close();
    for (const std::string& f : Files()) std::filesystem::remove(dir_.File(f));
  }
}

// A name with no name part, or one no file may be called, is refused with
// error 58 and changes nothing.
TEST_F(TableRename, ANameThatMakesNoFileNameIsRefused) {
  MakeTable("t.zelt", 6);
  const std::set<std::string> before = Files();
  auto table = OpenTable("t.zelt");
  for (const String& name : {String(u""), String(u".zelt"), String(u"sub/"), String(u".."), String(u"a*b"),
                             String(u"a?b"), String(u"a\u0001b"), String(u"a|b"), String(u"a\"b")}) {
    SCOPED_TRACE(os::StringToUtf8(name));
    EXPECT_EQ(table->Rename(name), -err::kInvalidTableOrIndexName);
    EXPECT_EQ(session_->services.LastErrorCode(), err::kInvalidTableOrIndexName);
    EXPECT_TRUE(table->GetActive());
    EXPECT_EQ(table->FileName(), Path("t.zelt"));
    EXPECT_EQ(Files(), before);
  }
  ExpectWhole(*table);
  table->Close();
}

}  // namespace
