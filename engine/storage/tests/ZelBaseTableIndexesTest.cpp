// The index set of the stored table: system indexes derived at Setup, bulk
// builds against single inserts, open with repair, the rules of rights and
// kinds, temporary indexes, the index-name list and its crafted names, and
// a new index seen by another process.
//
// Until record operations exist, tables get their records through the
// data file before they are opened.
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <thread>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tables/ZelVirtualRelation.h"
#include "engine/storage/trees/ZelBTree.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "engine/storage/tests/IndexRelationSupport.h"
#include "engine/storage/tests/KillingFileSystem.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;

using RecordFiller = std::function<void(TZelBaseTable&, std::vector<uint8_t>&, int32_t)>;

// A listener that refuses every index removal.
class RefusingListener : public RecordingListener {
 public:
  void CanRemoveIndex(TZelIndexNo, bool& Allowed) override { Allowed = false; }
  void IndexRemoved(TZelIndexNo IndexNo) override { Removed.push_back(IndexNo); }
  std::vector<TZelIndexNo> Removed;
};

class TableIndexes : public BaseTableTest {
 protected:
  // A new table with keys and foreign keys, filled with Count records
  // through its data file; NewFile's result.
  int16_t Make(const std::string& Name, int16_t Level, const std::vector<ColumnSpec>& Columns,
               const TZelNamedDefs& Keys, const TZelNamedDefs& ForeignKeys, int32_t Count = 0,
               const RecordFiller& Fill = nullptr) {
    auto table = session_->NewTable(Path(Name));
    table->SetLevel(Level);
    if (!tableCollation_.empty()) table->SetCollationName(tableCollation_);
    for (const ColumnSpec& c : Columns)
      EXPECT_EQ(table->AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0)
          << session_->Error();
    TZelNamedDefs none;
    const int16_t result = table->NewFile(&session_->fs, none, Keys, ForeignKeys);
    if (result != 0) return result;
    std::vector<uint8_t> record = Record(*table);
    for (int32_t i = 1; i <= Count; ++i) {
      std::fill(record.begin(), record.end(), 0);
      Fill(*table, record, i);
      EXPECT_EQ(table->DataFile()->InsertRecord(record.data()), i);
    }
    table->Close();
    return 0;
  }
  int16_t Make(const std::string& Name, const std::vector<ColumnSpec>& Columns, int32_t Count = 0,
               const RecordFiller& Fill = nullptr) {
    TZelNamedDefs none;
    return Make(Name, 6, Columns, none, none, Count, Fill);
  }
  // Open and Setup; the first failing result in Result.
  std::unique_ptr<TZelBaseTable> OpenSetup(const std::string& Name, uint16_t Rights, int16_t& Result,
                                           bool Force = false, Session* S = nullptr) {
    Session& s = S ? *S : *session_;
    auto table = s.Open(Path(Name), Rights, Result, String(), Force);
    if (Result == 0) Result = table->Setup(Force);
    return table;
  }
  std::unique_ptr<TZelBaseTable> OpenSetup(const std::string& Name, uint16_t Rights = 0x10F) {
    int16_t result = 0;
    auto table = OpenSetup(Name, Rights, result);
    EXPECT_EQ(result, 0) << session_->Error();
    return table;
  }
  // Calculated indexes compute the named column of this table.
  void UseColumnCalculations(TZelBaseTable*& Table) {
    session_->services.SetOnCreateCalculation([&Table](TZelExpressionSyntax, const String& source) {
      return std::unique_ptr<TZelCalculation>(new indextest::ColumnCalculation(Table, source));
    });
  }
  static std::vector<std::string> SlotNames(TZelBaseTable& T) {
    std::vector<std::string> names;
    for (int i = 0; i < T.GetIndexCount(); ++i) {
      TZelIndexFile* index = T.GetIndexFile(TZelIndexNo(i));
      names.push_back(index ? os::StringToUtf8(index->Name()) : "-");
    }
    return names;
  }
  // The record numbers of an index in key order, walking its tree.
  static std::vector<int32_t> RecordOrder(TZelIndexFile& Index) {
    std::vector<int32_t> order;
    std::vector<uint8_t> entry = Index.CreateLongIndexInfo();
    for (int32_t r = Index.Erster_Index(entry.data()); r == 0; r = Index.Naechster_Index(entry.data()))
      order.push_back(TKxMemory::ReadInt32(entry.data(), 0));
    return order;
  }
  // Text columns below level 6 collate by the table's collation.
  static std::vector<ColumnSpec> NumberAndHungarianName(int16_t Level) {
    if (Level >= 6) return {{u"N", ctInteger}, {u"Name", ctString, 20, 0, u"Hungarian"}};
    return {{u"N", ctInteger}, {u"Name", ctString, 20}};
  }
  String tableCollation_;

  bool HostFileExists(const std::string& Name) const { return std::filesystem::exists(dir_.File(Name)); }
  std::vector<std::string> ListedNames(TZelBaseTable& T) {
    std::vector<std::string> names;
    for (const String& n : T.DataFile()->IndexNames()) names.push_back(os::StringToUtf8(n));
    return names;
  }
};

std::unique_ptr<TZelCandidateKeyDef> Key(const String& Name, bool Primary, const String& Columns) {
  return std::make_unique<TZelCandidateKeyDef>(Name, Primary, Columns);
}

// ---- system indexes ------------------------------------------------------------------------------

TEST_F(TableIndexes, SystemIndexesFollowFromKeysRecordIdsLinksAndForeignKeys) {
  ASSERT_EQ(Make("parent.zelt", {{u"P", ctInteger}}), 0);
  auto parent = OpenSetup("parent.zelt");
  ASSERT_EQ(parent->CreateUserIndex(u"ByP", u"P", true, 0, nullptr), 0) << session_->Error();

  struct Case {
    const char* What;
    std::vector<ColumnSpec> Columns;
    std::vector<std::tuple<String, bool, String>> Keys;  // name, primary, columns
    bool ForeignKey;
    std::vector<std::string> Names;
    int Prim, Id, Inr;
  } cases[] = {
      {"primary and an unnamed unique key at position 1",
       {{u"A", ctInteger}, {u"B", ctString, 10}},
       {{u"", true, u"A"}, {u"", false, u"B"}},
       false,
       {"sys_Primary", "sys_Unique1"},
       0, -1, -1},
      {"record id without id expression, no primary key: the inr index serves as id index",
       {{u"R", ctRecordId, 1}, {u"A", ctInteger}},
       {},
       false,
       {"sys_Inr"},
       -1, 0, 0},
      {"record id without id expression and a primary key: the primary serves",
       {{u"R", ctRecordId, 1}, {u"A", ctInteger}},
       {{u"", true, u"A"}},
       false,
       {"sys_Primary", "sys_Inr"},
       0, 0, 1},
      {"record id with an id expression",
       {{u"R", ctRecordId, 1, 0x40, u"A"}, {u"A", ctInteger}},
       {},
       false,
       {"sys_Inr", "sys_Id"},
       -1, 1, 0},
      {"two link columns and a foreign key",
       {{u"L1", ctLink, 0, 0, u"x"}, {u"L2", ctLink, 0, 0, u"y"}, {u"F", ctInteger}},
       {},
       true,
       {"sys_In1", "sys_In2", "sys_FKtoParent"},
       -1, -1, -1},
      {"a named primary key keeps its name and is still built by the table",
       {{u"A", ctInteger}},
       {{u"PK_A", true, u"A"}},
       false,
       {"PK_A"},
       0, -1, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "t" + std::to_string(n++) + ".zelt";
    TZelNamedDefs keys, foreignKeys;
    for (const auto& [keyName, primary, columns] : c.Keys) keys.Add(Key(keyName, primary, columns));
    if (c.ForeignKey)
      foreignKeys.Add(TZelForeignKeyDef::CreateStr(u"toParent", TZelReferentialAction(0), TZelReferentialAction(0),
                                                   u"P", u"parent", u"F"));
    ASSERT_EQ(Make(name, 6, c.Columns, keys, foreignKeys, 3,
                   [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                     for (int col = 1; col <= T.GetColumnCount(); ++col)
                       T.SetAsStringW(R.data(), col, std::u16string_view(os::IntToStr(I * 7 % 5 + col)), false);
                   }),
              0)
        << session_->Error();
    auto table = session_->NewTable(Path(name));
    table->SetRights(0x10F);
    table->SetParentTableLookup([&](const String& Name, uint16_t) -> TZelRelation* {
      return Name == u"parent" ? parent.get() : nullptr;
    });
    ASSERT_EQ(table->Open(false), 0) << session_->Error();
    ASSERT_EQ(table->Setup(false), 0) << session_->Error();
    EXPECT_EQ(SlotNames(*table), c.Names);
    EXPECT_EQ(table->PrimIndexNo(), c.Prim);
    EXPECT_EQ(table->IdIndexNo(), c.Id);
    EXPECT_EQ(table->InrIndexNo(), c.Inr);
    for (int i = 0; i < table->GetIndexCount(); ++i) {
      TZelIndexFile& index = *table->GetIndexFile(TZelIndexNo(i));
      SCOPED_TRACE(os::StringToUtf8(index.Name()));
      EXPECT_TRUE(index.IsAutomatic());
      EXPECT_TRUE(index.IsOpen);
      EXPECT_EQ(index.ItemCount(), 3);
      EXPECT_EQ(index.IsPrimaryKey(), i == c.Prim);
      // sys_Id is unique by the record-id column's option 0x40.
      const bool keyIndex = i == c.Prim || c.Names[size_t(i)] == "sys_Unique1" || c.Names[size_t(i)] == "sys_Id";
      EXPECT_EQ(index.Unique(), keyIndex);
    }
    // System indexes are not listed: they follow from the definitions.
    EXPECT_TRUE(ListedNames(*table).empty());
    if (c.ForeignKey) {
      TZelForeignKeyDef& fk = *table->GetIntegrityRule(0);
      EXPECT_EQ(fk.ChildIndexNo(), 2);
      EXPECT_EQ(fk.ParentIndexNo(), 0);
    }
  }
}

// A user index that only begins with a key's columns, or is not unique,
// cannot answer for the key: it would hold two records with one key value
// apart, or refuse records whose keys differ.
TEST_F(TableIndexes, AKeyIsServedOnlyByAnIndexOfExactlyItsColumns) {
  struct Case {
    const char* What;
    const char16_t* Spec;
    bool Unique;
  } cases[] = {
      {"fewer levels than the key", u"A", true},
      {"the key's columns but not unique", u"A,B", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string name = "k" + std::to_string(n++) + ".zelt";
    TZelNamedDefs keys, none;
    keys.Add(Key(u"", false, u"A,B"));
    ASSERT_EQ(Make(name, 6, {{u"A", ctInteger}, {u"B", ctInteger}}, keys, none, 4,
                   [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                     T.SetInt32(R.data(), 1, I, false);
                     T.SetInt32(R.data(), 2, I % 2, false);
                   }),
              0);
    {
      auto table = OpenSetup(name);
      ASSERT_GE(table->CreateUserIndex(u"Mine", c.Spec, c.Unique, 0, nullptr), 0) << session_->Error();
    }
    auto table = OpenSetup(name);
    const int16_t mine = table->GetIndexNo(u"Mine");
    ASSERT_GE(mine, 0);
    TZelIndexFile& user = *table->GetIndexFile(TZelIndexNo(mine));
    EXPECT_EQ(user.Unique(), c.Unique);
    const int16_t keySlot = table->GetIndexNo(u"sys_Unique0");
    ASSERT_GE(keySlot, 0) << "the key took the user index";
    TZelIndexFile& key = *table->GetIndexFile(TZelIndexNo(keySlot));
    EXPECT_TRUE(key.Unique());
    EXPECT_EQ(key.IndexDef()->LevelCount, 2);
  }
}

// A user index equal to the primary key's serves as the primary index; it
// cannot go while it does, or the primary number would point at an empty
// slot, or at whatever index takes the slot next.
TEST_F(TableIndexes, AUserIndexServingAsPrimaryIndexIsNotRemoved) {
  TZelNamedDefs keys, none;
  keys.Add(Key(u"", true, u"A"));
  ASSERT_EQ(Make("t.zelt", 6, {{u"A", ctInteger}}, keys, none, 3,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) { T.SetInt32(R.data(), 1, I, false); }),
            0);
  {
    auto table = OpenSetup("t.zelt");
    ASSERT_GE(table->CreateUserIndex(u"Mine", u"A", true, 0, nullptr), 0) << session_->Error();
  }
  auto table = OpenSetup("t.zelt");
  const int16_t mine = table->GetIndexNo(u"Mine");
  ASSERT_EQ(table->PrimIndexNo(), mine);
  EXPECT_EQ(table->DeleteIndex(TZelIndexNo(mine)), -err::kPermissionDenied);
  ASSERT_NE(table->GetIndexFile(table->PrimIndexNo()), nullptr);
  EXPECT_TRUE(table->GetIndexFile(table->PrimIndexNo())->IsPrimaryKey());
}

// Entries of every size up to the level's limit: short ones fit the room a
// record's insert keeps on the stack, longer ones (many long columns) do
// not. Each record is entered in key order, found again by its key, and a
// second record of the same key is refused by the unique check.
TEST_F(TableIndexes, EntriesOfEverySizeAreEnteredFoundAndChecked) {
  struct Case {
    const char* name;
    int32_t columns, width;
  };
  for (const Case& c : {Case{"one short column", 1, 8}, Case{"just within the stack's room", 2, 120},
                        Case{"past the stack's room", 3, 200}, Case{"many long columns", 4, 250}}) {
    SCOPED_TRACE(c.name);
    const std::string file = "k" + std::to_string(c.columns) + "x" + std::to_string(c.width) + ".zelt";
    std::vector<ColumnSpec> columns;
    String spec;
    for (int32_t i = 0; i < c.columns; ++i) {
      const String name = u"C" + os::IntToStr(i);
      columns.push_back({name, ctString, c.width});
      spec += (i ? u"," : u"") + name;
    }
    ASSERT_EQ(Make(file, columns), 0) << session_->Error();
    {
      auto table = OpenSetup(file);
      ASSERT_GE(table->CreateUserIndex(u"All", spec, true, 0, nullptr), 0) << session_->Error();
    }
    auto table = OpenSetup(file);
    const int16_t slot = table->GetIndexNo(u"All");
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(slot), false));
    TZelIndexFile& index = *table->GetIndexFile(TZelIndexNo(slot));
    ASSERT_LE(index.IndSize(), table->GetMaxIndSize());
    // Texts filling every column, the last character telling the records apart.
    const auto record = [&](int32_t N) {
      std::vector<uint8_t> b = Record(*table);
      for (int32_t i = 1; i <= c.columns; ++i) {
        String text(size_t(c.width), char16_t(u'a' + (N + i) % 26));
        text.back() = char16_t(u'A' + N);
        EXPECT_GE(table->SetAsStringW(b.data(), i, text, false), 0);
      }
      return b;
    };
    const int32_t order[] = {5, 1, 4, 2, 3};
    for (int32_t n : order) {
      std::vector<uint8_t> b = record(n);
      ASSERT_GT(table->AppendRecord(b.data(), {}), 0) << session_->Error();
    }
    std::vector<int32_t> byKey;
    for (int32_t recNo : RecordOrder(index)) byKey.push_back(order[recNo - 1]);
    // The first column's text rises with the record's number.
    EXPECT_EQ(byKey, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(table->LocateRecord(record(order[i]).data(), TZelIndexNo(slot)), i + 1);
    std::vector<uint8_t> again = record(4);
    EXPECT_EQ(table->AppendRecord(again.data(), {}), -err::kKeyViolation);
    EXPECT_EQ(RecordOrder(index).size(), 5u);
  }
}

TEST_F(TableIndexes, ForeignKeysNeedTheirParentTable) {
  TZelNamedDefs none, foreignKeys;
  foreignKeys.Add(TZelForeignKeyDef::CreateStr(u"fk", TZelReferentialAction(0), TZelReferentialAction(0), u"P",
                                               u"parent", u"F"));
  ASSERT_EQ(Make("child.zelt", 6, {{u"F", ctInteger}}, none, foreignKeys), 0);
  int16_t result = 0;
  auto table = OpenSetup("child.zelt", 0x10F, result);
  EXPECT_EQ(result, -err::kParentTableNotFound);
  EXPECT_NE(session_->Error().find("parent"), std::string::npos) << session_->Error();
  // Force leaves the foreign keys alone.
  table->Close();
  table = OpenSetup("child.zelt", 0x10F, result, true);
  EXPECT_EQ(result, 0) << session_->Error();
}

// ---- bulk builds -------------------------------------------------------------------------------------

TEST_F(TableIndexes, BulkBuildsInManyBatchesEqualSingleInserts) {
  // 60,000 records in a normal run; ZEL_LONG_TESTS builds over 200,000.
  const int32_t kRecords = zeltest::LongOrShort(200000, 60000);
  std::vector<int32_t> numbers(kRecords);
  for (int32_t i = 0; i < kRecords; ++i) numbers[size_t(i)] = i + 1;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  std::mt19937 rng(11);
  std::vector<String> words(kRecords);
  for (String& w : words) {
    w.resize(1 + rng() % 6);
    for (char16_t& ch : w) ch = char16_t(u'a' + rng() % 4);
  }
  ASSERT_EQ(Make("big.zelt", {{u"N", ctInteger}, {u"S", ctString, 12}, {u"W", ctWideString, 8}}, kRecords,
                 [&](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                   T.SetInt32(R.data(), 1, numbers[size_t(I - 1)], false);
                   T.SetAsStringW(R.data(), 2, std::u16string_view(words[size_t(I - 1)]), false);
                   T.SetAsStringW(R.data(), 3, std::u16string_view(words[size_t(kRecords - I)]), false);
                 }),
            0);
  TZelBaseTable* calcTable = nullptr;
  UseColumnCalculations(calcTable);
  auto table = session_->NewTable(Path("big.zelt"));
  calcTable = table.get();
  table->SetRights(0x10F);
  ASSERT_EQ(table->Open(false), 0) << session_->Error();
  ASSERT_EQ(table->Setup(false), 0) << session_->Error();
  // Batches of 32 KiB over 200,000 records (smaller in proportion over
  // fewer): 50 to 80 batches for each of these indexes.
  table->SetBulkBatchBytes(int32_t(int64_t(32 * 1024) * kRecords / 200000));

  struct Case {
    const char16_t* Name;
    const char16_t* Spec;
    bool Unique;
    bool SameOrderAsBefore;  // ordered as the case before: its reference serves
  } cases[] = {
      {u"Asc", u"N", true, false},       // ascending, unique
      {u"Calc", u"(N)", false, true},    // calculated, in the order of N
      {u"Desc", u"-S", false, false},    // descending, variable size
      {u"Multi", u"W,-N", true, false},  // multi-level, wide variable size, unique
  };
  std::vector<int32_t> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Name));
    const int16_t bulk = table->CreateUserIndex(c.Name, c.Spec, c.Unique, 0, nullptr);
    ASSERT_GE(bulk, 0) << session_->Error();
    ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(bulk), false)) << session_->Error();
    TZelIndexFile& built = *table->GetIndexFile(TZelIndexNo(bulk));
    EXPECT_EQ(built.ItemCount(), kRecords);
    if (!c.SameOrderAsBefore) {
      // The same definition, inserted one record at a time.
      const int16_t single = table->InitIndex(String(c.Name) + u"Ref", built.IndexDef());
      ASSERT_GE(single, 0) << session_->Error();
      TZelIndexFile& reference = *table->GetIndexFile(TZelIndexNo(single));
      ASSERT_EQ(reference.NewStorage(6, 4096), 0) << session_->Error();
      std::vector<uint8_t> record = Record(*table);
      std::vector<uint8_t> entry = reference.CreateLongIndexInfo();
      for (int32_t recNo = 1; recNo <= kRecords; ++recNo) {
        ASSERT_GE(table->DataFile()->ReadRecord(recNo, record.data()), 0);
        const int32_t length = table->CalcIndexInfo(record.data(), *reference.IndexDef(), recNo,
                                                    *reinterpret_cast<TZelLongIndexInfo*>(entry.data()));
        ASSERT_EQ(reference.Add_Index(entry.data(), length + 4), 0);
      }
      expected = RecordOrder(reference);
      ASSERT_EQ(int32_t(expected.size()), kRecords);
      table->DeleteIndexFile(TZelIndexNo(single));
    }
    EXPECT_EQ(RecordOrder(built), expected);
    table->DeleteIndexFile(TZelIndexNo(bulk));
  }
}

// A table whose record reads for an index build run out of memory
// (std::bad_alloc, no engine error) at record FailAt, as the build's own
// allocations may.
class MemoryRunsOutInBuild : public TZelBaseTable {
 public:
  using TZelBaseTable::TZelBaseTable;
  int32_t FailAt = 0;
  int32_t ReadRecordForIndex(int32_t RecNo, void* RecBuffer) override {
    if (RecNo == FailAt) throw std::bad_alloc();
    return TZelBaseTable::ReadRecordForIndex(RecNo, RecBuffer);
  }
};

// A build that runs out of memory, at its first batch or after batches were
// loaded, is an error of the build: the table keeps no lock, a new index is
// taken away again, the other indexes stay whole, and the build succeeds
// once memory is there.
TEST_F(TableIndexes, ABuildThatRunsOutOfMemoryFailsCleanly) {
  constexpr int32_t kRecords = 3000;
  ASSERT_EQ(Make("t.zelt", {{u"N", ctInteger}, {u"M", ctInteger}}, kRecords,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                   T.SetInt32(R.data(), 1, kRecords - I, false);
                   T.SetInt32(R.data(), 2, I % 7, false);
                 }),
            0);
  struct Case {
    const char* Name;
    int32_t FailAt;
    int32_t BatchBytes;
    bool Rebuild;  // RegenIndex over the indexes, else a new index
  } cases[] = {
      {"new index, first batch", 1, 0, false},
      {"new index, later batch", 2500, 4096, false},
      {"rebuild, first batch", 10, 0, true},
      {"rebuild, later batch", 2000, 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(dir_.File("t!UserN.zeli"));
    MemoryRunsOutInBuild table(&session_->services);
    table.SetFileName(Path("t.zelt"));
    table.SetRights(0x10F);
    ASSERT_EQ(table.Open(false), 0) << session_->Error();
    ASSERT_EQ(table.Setup(false), 0) << session_->Error();
    if (c.BatchBytes > 0) table.SetBulkBatchBytes(c.BatchBytes);
    const int16_t other = table.GetIndexNo(u"UserM") >= 0
                              ? table.GetIndexNo(u"UserM")
                              : table.CreateUserIndex(u"UserM", u"M", false, 0, nullptr);
    ASSERT_GE(other, 0) << session_->Error();
    if (c.Rebuild) ASSERT_GE(table.CreateUserIndex(u"UserN", u"N", false, 0, nullptr), 0) << session_->Error();

    table.FailAt = c.FailAt;
    int16_t result = 0;
    EXPECT_NO_THROW(result = c.Rebuild ? table.RegenIndex(nullptr)
                                       : table.CreateUserIndex(u"UserN", u"N", false, 0, nullptr));
    EXPECT_EQ(result, -err::kUnknownError) << session_->Error();
    EXPECT_NE(session_->Error().find("Out of memory"), std::string::npos) << session_->Error();
    EXPECT_EQ(table.CountReadLocks(), 0);
    EXPECT_EQ(table.CountWriteLocks(), 0);
    if (!c.Rebuild) {
      EXPECT_LT(table.GetIndexNo(u"UserN"), 0);
      EXPECT_FALSE(HostFileExists("t!UserN.zeli"));
      EXPECT_EQ(ListedNames(table), (std::vector<std::string>{"UserM"}));
    }
    ASSERT_TRUE(table.CheckIndexOpen(TZelIndexNo(other), false)) << session_->Error();
    if (!c.Rebuild) EXPECT_EQ(RecordOrder(*table.GetIndexFile(TZelIndexNo(other))).size(), size_t(kRecords));

    table.FailAt = 0;
    const int16_t again = c.Rebuild ? table.RegenIndex(nullptr) : table.CreateUserIndex(u"UserN", u"N", false, 0, nullptr);
    ASSERT_GE(again, 0) << session_->Error();
    const int16_t slot = table.GetIndexNo(u"UserN");
    ASSERT_TRUE(table.CheckIndexOpen(TZelIndexNo(slot), false)) << session_->Error();
    const std::vector<int32_t> order = RecordOrder(*table.GetIndexFile(TZelIndexNo(slot)));
    ASSERT_EQ(order.size(), size_t(kRecords));
    EXPECT_EQ(order.front(), kRecords);
    EXPECT_EQ(order.back(), 1);
    EXPECT_EQ(table.DeleteIndex(TZelIndexNo(slot)), 0) << session_->Error();
  }
}

// Hungarian words with accents and two- and three-letter letters; many
// repeat, so equal keys go by record number.
String HungarianWord(std::mt19937& Rng) {
  static const char16_t* const kSyllables[] = {u"cs", u"a",  u"á",  u"e",   u"é",  u"ö",  u"ő",  u"ü",  u"ű",
                                               u"gy", u"ny", u"sz", u"zs",  u"dzs", u"dz", u"k",  u"l",  u"t",
                                               u"o",  u"ó",  u"i",  u"ter", u"gép", u"ke", u"zelő"};
  String w;
  for (int n = 1 + int(Rng() % 4); n > 0; --n) w += kSyllables[Rng() % std::size(kSyllables)];
  return w;
}

// An index built from the sorted records page by page holds, entry for
// entry, what inserting each record's entry builds; the tree audit accepts
// it, and later inserts and deletes keep it sound. ZEL_LONG_TESTS=1 runs it
// over 1,000,000 records (about a minute in a Release build).
// Level 6 keeps a text key in a B+tree, level 5 in a B-tree.
struct SortedBuildCase {
  int16_t Level;
  bool BPlusTree;
};

class SortedIndexBuild : public TableIndexes, public ::testing::WithParamInterface<SortedBuildCase> {};

TEST_P(SortedIndexBuild, EqualsTheIndexBuiltByInserts) {
  const SortedBuildCase c = GetParam();
  const int32_t records = zeltest::LongOrShort(1000000, 20000);
  std::mt19937 rng(1250);
  std::vector<String> words(static_cast<size_t>(records));
  for (String& w : words) w = HungarianWord(rng);
  TZelNamedDefs none;
  if (c.Level < 6) tableCollation_ = u"Hungarian";
  ASSERT_EQ(Make("hu.zelt", c.Level, NumberAndHungarianName(c.Level), none, none, records,
                 [&](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                   T.SetInt32(R.data(), 1, I, false);
                   T.SetAsStringW(R.data(), 2, std::u16string_view(words[size_t(I - 1)]), false);
                 }),
            0);
  auto table = OpenSetup("hu.zelt");
  const int16_t built = table->CreateUserIndex(u"ByName", u"Name", false, 0, nullptr);
  ASSERT_GE(built, 0) << session_->Error();
  ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(built), false));
  TZelIndexFile& index = *table->GetIndexFile(TZelIndexNo(built));
  ASSERT_EQ(dynamic_cast<TZelBTree*>(index.BTree.get()) == nullptr, c.BPlusTree);
  ASSERT_EQ(index.ItemCount(), records);

  // The entry of every record, and the same definition filled by inserts.
  // Whole entry buffers (the compare reads a whole entry) and the bytes each
  // entry uses.
  std::vector<std::vector<uint8_t>> entries(size_t(records) + 1);
  std::vector<int32_t> sizes(size_t(records) + 1, 0);
  std::vector<uint8_t> record = Record(*table);
  const int16_t single = table->InitIndex(u"ByNameRef", index.IndexDef());
  ASSERT_GE(single, 0) << session_->Error();
  TZelIndexFile& reference = *table->GetIndexFile(TZelIndexNo(single));
  ASSERT_EQ(reference.NewStorage(uint16_t(c.Level), 4096), 0) << session_->Error();
  for (int32_t recNo = 1; recNo <= records; ++recNo) {
    ASSERT_GE(table->DataFile()->ReadRecord(recNo, record.data()), 0);
    std::vector<uint8_t> entry = index.CreateLongIndexInfo();
    const int32_t length = table->CalcIndexInfo(record.data(), *index.IndexDef(), recNo,
                                                *reinterpret_cast<TZelLongIndexInfo*>(entry.data()));
    ASSERT_EQ(reference.Add_Index(entry.data(), length + 4), 0);
    entries[size_t(recNo)] = std::move(entry);
    sizes[size_t(recNo)] = length + 4;
  }
  auto sameEntries = [&](const std::string& When) {
    SCOPED_TRACE(When);
    ASSERT_EQ(index.BTree->CheckPages(), u"");
    ASSERT_EQ(reference.BTree->CheckPages(), u"");
    const std::vector<int32_t> order = RecordOrder(index);
    ASSERT_EQ(order, RecordOrder(reference));
    std::vector<uint8_t> walked = index.CreateLongIndexInfo();
    size_t at = 0;
    for (int32_t r = index.Erster_Index(walked.data()); r == 0; r = index.Naechster_Index(walked.data()), ++at) {
      const std::vector<uint8_t>& expected = entries[size_t(order[at])];
      ASSERT_FALSE(expected.empty()) << "entry " << at;
      ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + sizes[size_t(order[at])], walked.begin()))
          << "entry " << at;
    }
    ASSERT_EQ(at, order.size());
  };
  sameEntries("built");

  // Later changes: every third record's entry out and back under a new
  // record number, applied to both.
  for (int32_t recNo = 3; recNo <= records; recNo += 3) {
    std::vector<uint8_t>& entry = entries[size_t(recNo)];
    ASSERT_EQ(index.Loesche_Index(entry.data()), 0);
    ASSERT_EQ(reference.Loesche_Index(entry.data()), 0);
    if (recNo % 2 == 0) {
      entries[size_t(recNo)].clear();
      continue;
    }
    TKxMemory::WriteInt32(entry.data(), 0, recNo + records);
    ASSERT_EQ(index.Add_Index(entry.data(), sizes[size_t(recNo)]), 0);
    ASSERT_EQ(reference.Add_Index(entry.data(), sizes[size_t(recNo)]), 0);
  }
  // Looked up by the record number the walk reports.
  std::vector<std::vector<uint8_t>> byNumber(size_t(2 * records) + 1);
  std::vector<int32_t> sizesByNumber(size_t(2 * records) + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].empty()) {
      const auto n = size_t(TKxMemory::ReadInt32(entries[i].data(), 0));
      byNumber[n] = entries[i];
      sizesByNumber[n] = sizes[i];
    }
  entries = std::move(byNumber);
  sizes = std::move(sizesByNumber);
  sameEntries("after deletes and inserts");
  table->DeleteIndexFile(TZelIndexNo(single));
}

INSTANTIATE_TEST_SUITE_P(Trees, SortedIndexBuild,
                         ::testing::Values(SortedBuildCase{6, true}, SortedBuildCase{5, false}),
                         [](const auto& Info) { return std::string(Info.param.BPlusTree ? "BPlusTree" : "BTree"); });

// A build killed at any write leaves the table open to another session
// with every record and its other index whole, and the new index either
// listed and complete or not listed at all. The builder opens the table
// shared, as every session does.
class KilledIndexBuild : public TableIndexes, public ::testing::WithParamInterface<int16_t> {};

TEST_P(KilledIndexBuild, LeavesTheIndexCompleteOrAbsent) {
  constexpr int32_t kRecords = 3000;
  const int16_t level = GetParam();
  TZelNamedDefs none;
  if (level < 6) tableCollation_ = u"Hungarian";
  std::mt19937 rng(7);
  std::vector<String> words(static_cast<size_t>(kRecords));
  for (String& w : words) w = HungarianWord(rng);
  // The table with its index on N, made again before each build.
  auto makeTable = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      std::filesystem::remove(entry.path());
    ASSERT_EQ(Make("k.zelt", level, NumberAndHungarianName(level), none, none, kRecords,
                   [&](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                     T.SetInt32(R.data(), 1, I, false);
                     T.SetAsStringW(R.data(), 2, std::u16string_view(words[size_t(I - 1)]), false);
                   }),
              0);
    auto table = OpenSetup("k.zelt", 0x0F);
    ASSERT_GE(table->CreateUserIndex(u"ByN", u"N", true, 0, nullptr), 0) << session_->Error();
    table->Close();
  };
  // Builds the index on Name in a child that dies at write KillAt (0:
  // never; it then closes the table and leaves its count of writes).
  auto build = [&](int KillAt) {
    forktest::Child child([&](Channel&) {
      killtest::KillingFileSystem files;
      files.killAtWrite = KillAt;
      TZelServices services(2);
      services.SetOSFileSystem(&files);
      services.SetDataFileSystem(&files);
      services.SetLockFileSystem(std::make_unique<TKxOSFileSystem>());
      services.SetStationId(2002);
      GetPageManager().RegisterClient(2, kCacheKB);
      TZelBaseTable table(&services);
      table.SetFileName(Path("k.zelt"));
      table.SetRights(0x0F);
      if (table.Open(false) != 0 || table.Setup(false) != 0) return 3;
      if (table.CreateUserIndex(u"ByName", u"Name", false, 0, nullptr) < 0) return 4;
      table.Close();
      std::ofstream(dir_.File("writes.txt")) << files.writes;
      return 0;
    });
    return child.Wait();
  };
  ASSERT_NO_FATAL_FAILURE(makeTable());
  ASSERT_EQ(build(0), 0);
  int writes = 0;
  std::ifstream(dir_.File("writes.txt")) >> writes;
  ASSERT_GT(writes, 4);

  int complete = 0, absent = 0;
  for (int killAt : {1, 2, writes / 4, writes / 2, writes * 3 / 4, writes - 2, writes - 1, writes}) {
    SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(writes));
    ASSERT_NO_FATAL_FAILURE(makeTable());
    ASSERT_EQ(build(killAt), -1);
    int16_t result = 0;
    auto table = OpenSetup("k.zelt", 0x0F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table->GetRecordCount(), kRecords);
    auto slotOf = [&](const std::string& Name) {
      const std::vector<std::string> names = SlotNames(*table);
      const auto at = std::find(names.begin(), names.end(), Name);
      return at == names.end() ? int16_t(-1) : int16_t(at - names.begin());
    };
    const int16_t byN = slotOf("ByN");
    ASSERT_GE(byN, 0);
    ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(byN), false)) << session_->Error();
    ASSERT_EQ(table->GetIndexFile(TZelIndexNo(byN))->ItemCount(), kRecords);
    ASSERT_EQ(table->GetIndexFile(TZelIndexNo(byN))->BTree->CheckPages(), u"");
    const int16_t byName = slotOf("ByName");
    if (byName < 0) {
      ++absent;
      continue;
    }
    ++complete;
    ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(byName), false)) << session_->Error();
    TZelIndexFile& index = *table->GetIndexFile(TZelIndexNo(byName));
    ASSERT_EQ(index.BTree->CheckPages(), u"");
    ASSERT_EQ(index.ItemCount(), kRecords);
    ASSERT_EQ(int32_t(RecordOrder(index).size()), kRecords);
  }
  // Both ends were reached: a build killed early leaves no index, one
  // killed after its last write leaves it whole.
  EXPECT_GT(absent, 0);
  EXPECT_GT(complete, 0);
}

// Level 6 keeps the text key in a B+tree, level 5 in a B-tree.
INSTANTIATE_TEST_SUITE_P(Levels, KilledIndexBuild, ::testing::Values(int16_t{6}, int16_t{5}),
                         [](const auto& Info) { return "Level" + std::to_string(Info.param); });

// ---- open with repair ---------------------------------------------------------------------------

class IndexRepair : public TableIndexes {
 protected:
  // Keys on A and B; the user indexes lie on C, so that none of them
  // serves a key.
  void SetUp() override {
    TableIndexes::SetUp();
    TZelNamedDefs keys, none;
    keys.Add(Key(u"", true, u"A"));
    keys.Add(Key(u"", false, u"B"));
    ASSERT_EQ(Make("t.zelt", 6, {{u"A", ctInteger}, {u"B", ctInteger}, {u"C", ctInteger}}, keys, none, 50,
                   [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                     T.SetInt32(R.data(), 1, 100 - I, false);
                     T.SetInt32(R.data(), 2, I, false);
                     T.SetInt32(R.data(), 3, I % 3, false);
                   }),
              0);
    auto table = OpenSetup("t.zelt");
    ASSERT_GE(table->CreateUserIndex(u"UserC", u"C", false, 0, nullptr), 0) << session_->Error();
    ASSERT_GE(table->CreateUserIndex(u"UserCA", u"C,A", false, 0, nullptr), 0) << session_->Error();
  }
  std::string File(const std::string& Index) const { return dir_.File("t!" + Index + ".zeli"); }
  void Damage(const std::string& How, const std::string& Index, const std::string& Other) {
    if (How == "missing") {
      std::filesystem::remove(File(Index));
    } else if (How == "truncated") {
      std::filesystem::resize_file(File(Index), 100);
    } else {  // the file of another index
      std::filesystem::copy_file(File(Other), File(Index), std::filesystem::copy_options::overwrite_existing);
    }
  }
};

TEST_F(IndexRepair, ASystemIndexFileThatDoesNotFitIsRebuiltAtOpen) {
  for (const std::string how : {"missing", "truncated", "wrong definition"}) {
    SCOPED_TRACE(how);
    // sys_Unique1 lies on B: its file fits the columns but not the key.
    Damage(how, "sys_Primary", "sys_Unique1");
    auto table = OpenSetup("t.zelt");
    ASSERT_GE(table->PrimIndexNo(), 0);
    TZelIndexFile& primary = *table->GetIndexFile(table->PrimIndexNo());
    EXPECT_EQ(os::StringToUtf8(primary.Name()), "sys_Primary");
    ASSERT_TRUE(primary.IsOpen);
    EXPECT_EQ(primary.ItemCount(), 50);
    // Ordered by A, which falls as the record number rises.
    const std::vector<int32_t> order = RecordOrder(primary);
    ASSERT_EQ(order.size(), 50u);
    EXPECT_EQ(order.front(), 50);
    EXPECT_EQ(order.back(), 1);
  }
}

// A table whose index builds run out of memory (std::bad_alloc, no engine
// error) while Fail is set.
class OutOfMemoryBuilds : public TZelBaseTable {
 public:
  using TZelBaseTable::TZelBaseTable;
  bool Fail = false;
  int16_t ErzeugeIndexFile(TZelIndexNo IndexNo, int32_t Capacity, bool Repair, ProgressCallback ProgFun) override {
    if (Fail) throw std::bad_alloc();
    return TZelBaseTable::ErzeugeIndexFile(IndexNo, Capacity, Repair, ProgFun);
  }
};

// The rebuild at the open runs under the table's write lock. One that
// meets an exception of no engine kind leaves the open with it and gives the
// lock back on its way: the table, still open, holds none, and another
// session opens it (building the index itself) at once instead of waiting
// for a lock that is never given back.
TEST_F(IndexRepair, ARebuildAtOpenThatRunsOutOfMemoryKeepsNoLock) {
  Damage("missing", "sys_Primary", "");
  OutOfMemoryBuilds table(&session_->services);
  table.SetFileName(Path("t.zelt"));
  table.SetRights(0x0F);
  table.Fail = true;
  EXPECT_THROW(
      {
        if (table.Open(false) == 0) table.Setup(false);
      },
      std::bad_alloc);
  EXPECT_EQ(table.CountWriteLocks(), 0);
  EXPECT_EQ(table.CountReadLocks(), 0);
  EXPECT_NE(table.UnlockAction(), tltWrite);
  Session other(2, 1002);
  int16_t result = -1;
  auto again = OpenSetup("t.zelt", 0x0F, result, false, &other);
  EXPECT_EQ(result, 0) << other.Error();
  ASSERT_GE(again->PrimIndexNo(), 0);
  EXPECT_TRUE(again->GetIndexFile(again->PrimIndexNo())->IsOpen);
}

TEST_F(IndexRepair, AUserIndexFileThatDoesNotFitIsLost) {
  for (const std::string how : {"missing", "truncated", "wrong definition"}) {
    SCOPED_TRACE(how);
    if (how == "wrong definition") {
      // Levels that name a column the table lacks.
      std::fstream f(File("UserCA"), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(30 + 9);  // the first level's column number
      const char column[2] = {9, 0};
      f.write(column, 2);
    } else {
      Damage(how, "UserCA", "UserC");
    }
    auto table = OpenSetup("t.zelt");
    const int16_t slot = table->GetIndexNo(u"UserCA");
    ASSERT_GE(slot, 0);
    TZelIndexFile& index = *table->GetIndexFile(TZelIndexNo(slot));
    EXPECT_FALSE(index.IsOpen);
    EXPECT_TRUE(index.IsLost);
    EXPECT_EQ(table->OpenIndex(TZelIndexNo(slot)), -err::kIndexCorrupt);
    EXPECT_NE(session_->Error().find("UserCA"), std::string::npos) << session_->Error();
    // A replace is refused while the index is lost, even one that keeps
    // every key (the lost index would fall behind the records).
    {
      std::vector<uint8_t> orig(size_t(table->GetRecordSize()));
      ASSERT_EQ(table->ReadRecord(1, orig.data()), 0) << session_->Error();
      std::vector<uint8_t> changed = orig;
      EXPECT_EQ(table->ReplaceRecord(changed.data(), orig.data(), {}, 1), -err::kIndexCorrupt);
      EXPECT_NE(session_->Error().find("UserCA"), std::string::npos) << session_->Error();
    }
    EXPECT_NE(table->FindIndex(u"C,A", TZelIndexFindOptions{}), slot);
    // The index stays listed: its owner deletes or rebuilds it.
    EXPECT_EQ(ListedNames(*table), (std::vector<std::string>{"UserC", "UserCA"}));
    EXPECT_EQ(table->DeleteIndex(TZelIndexNo(slot)), 0) << session_->Error();
    EXPECT_EQ(table->CreateUserIndex(u"UserCA", u"C,A", false, 0, nullptr), slot) << session_->Error();
  }
}

// ---- rights and kinds ---------------------------------------------------------------------------------

TEST_F(TableIndexes, RightsAndKindsOfNewAndRemovedIndexes) {
  TZelNamedDefs keys, none;
  keys.Add(Key(u"", true, u"A"));
  ASSERT_EQ(Make("t.zelt", 6, {{u"A", ctInteger}, {u"B", ctInteger}}, keys, none, 5,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) { T.SetInt32(R.data(), 1, I, false); }),
            0);
  std::ofstream(dir_.File("t!Taken.zeli")) << "x";

  struct Case {
    const char* What;
    uint16_t Rights;
    std::function<int16_t(TZelBaseTable&)> Call;
    int16_t Result;
  } cases[] = {
      {"user index without the index right", 0x07,
       [](TZelBaseTable& T) { return T.CreateUserIndex(u"ByB", u"B", false, 0, nullptr); }, -err::kCannotCreateIndex},
      {"temporary index without the index right", 0x07,
       [](TZelBaseTable& T) { return T.CreateIndex(u"tmp001", u"B", false, 0, nullptr); }, 1},
      {"a user name with an extension", 0x10F,
       [](TZelBaseTable& T) { return T.CreateUserIndex(u"Orders.IND", u"B", false, 0, nullptr); }, 1},
      {"a user name of another kind", 0x10F,
       [](TZelBaseTable& T) { return T.CreateUserIndex(u"sys_Mine", u"B", false, 0, nullptr); },
       -err::kInvalidIndexName},
      {"a name in use", 0x10F,
       [](TZelBaseTable& T) {
         T.CreateUserIndex(u"ByB", u"B", false, 0, nullptr);
         return T.CreateUserIndex(u"byb", u"A", false, 0, nullptr);
       },
       -err::kIndexAlreadyOpen},
      {"an index file that exists", 0x10F,
       [](TZelBaseTable& T) { return T.CreateUserIndex(u"Taken", u"B", false, 0, nullptr); },
       -err::kIndexFileExists},
      {"no free slot", 0x10F,
       [](TZelBaseTable& T) {
         for (int i = 1; i < 50; ++i)
           if (T.CreateUserIndex(u"I" + os::IntToStr(i), u"B", false, 0, nullptr) < 0) return int16_t(-1);
         return T.CreateUserIndex(u"OneMore", u"B", false, 0, nullptr);
       },
       -err::kTooManyIndexes},
      {"deleting an automatic index", 0x10F, [](TZelBaseTable& T) { return T.DeleteIndex(0); },
       -err::kPermissionDenied},
      {"deleting a user index without the index right", 0x07,
       [](TZelBaseTable& T) {
         T.SetRights(0x0F);
         T.CreateUserIndex(u"ByB", u"B", false, 0, nullptr);
         T.SetRights(0x07);
         return T.DeleteIndex(1);
       },
       -err::kPermissionDenied},
      {"deleting an index an accessor uses", 0x10F,
       [](TZelBaseTable& T) {
         T.CreateUserIndex(u"ByB", u"B", false, 0, nullptr);
         auto refusing = std::make_shared<RefusingListener>();
         T.AddAccessor(refusing);
         const int16_t r = T.DeleteIndex(1);
         T.RemoveAccessor(refusing.get());
         return r;
       },
       -err::kIndexInUse},
      {"deleting a user index", 0x10F,
       [](TZelBaseTable& T) {
         T.CreateUserIndex(u"ByB", u"B", false, 0, nullptr);
         return T.DeleteIndex(1);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto table = OpenSetup("t.zelt", 0x10F);
    table->SetRights(c.Rights);
    const int16_t result = c.Call(*table);
    EXPECT_EQ(result, c.Result) << session_->Error();
    if (result < 0) EXPECT_EQ(session_->services.LastErrorCode(), -c.Result);
    // Leave the table as it was for the next case.
    table->SetRights(0x10F);
    for (int i = table->GetIndexCount() - 1; i >= 1; --i)
      if (table->GetIndexFile(TZelIndexNo(i))) table->DeleteIndex(TZelIndexNo(i));
    table->Close();
  }
  EXPECT_TRUE(HostFileExists("t!Taken.zeli"));
}

TEST_F(TableIndexes, IndexSlotsLieWithinTheLevelsLimit) {
  ASSERT_EQ(Make("t.zelt", {{u"A", ctInteger}}), 0);
  auto table = OpenSetup("t.zelt");
  ASSERT_EQ(table->CreateUserIndex(u"ByA", u"A", false, 0, nullptr), 0);
  for (int slot : {-1, 50, 51, 100}) EXPECT_EQ(table->GetIndexFile(TZelIndexNo(slot)), nullptr) << slot;
  EXPECT_NE(table->GetIndexFile(0), nullptr);
  EXPECT_EQ(table->FindFreeIndexNo(), 1);
}

// ---- temporary indexes, names, moves ---------------------------------------------------------------

TEST_F(TableIndexes, TemporaryIndexesAreMadeOnDemandAndDroppedAtClose) {
  ASSERT_EQ(Make("t.zelt", {{u"A", ctInteger}, {u"B", ctInteger}}, 10,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) { T.SetInt32(R.data(), 2, -I, false); }),
            0);
  std::ofstream(dir_.File("t!tmp001.zeli")) << "someone else's";
  {
    auto table = OpenSetup("t.zelt", 0x0F);
    EXPECT_EQ(table->FindIndex(u"B", TZelIndexFindOptions{}), -1);
    const TZelSortNo created = table->FindIndex(u"B", TZelIndexFindOptions{tifoCreate});
    ASSERT_EQ(created, 0) << session_->Error();
    EXPECT_EQ(os::StringToUtf8(table->GetIndexFile(0)->Name()), "tmp002");
    EXPECT_EQ(table->FindIndex(u"B", TZelIndexFindOptions{}), 0);
    bool reverse = false;
    EXPECT_EQ(table->FindIndex(u"-B", TZelIndexFindOptions{}, reverse), 0);
    EXPECT_TRUE(reverse);
    EXPECT_EQ(table->FindIndex(u"-B", TZelIndexFindOptions{tifoNoReverse}, reverse), -err::kNoSuitableIndex);
    EXPECT_EQ(ListedNames(*table), std::vector<std::string>{"tmp002"});
    EXPECT_EQ(RecordOrder(*table->GetIndexFile(0)).front(), 10);
  }
  EXPECT_FALSE(HostFileExists("t!tmp002.zeli"));
  EXPECT_TRUE(HostFileExists("t!tmp001.zeli"));
  auto table = OpenSetup("t.zelt", 0x0F);
  EXPECT_TRUE(ListedNames(*table).empty());
  EXPECT_EQ(table->GetIndexCount(), 0);
  // A read-only table makes none.
  table->Close();
  auto readOnly = OpenSetup("t.zelt", 0x400);
  EXPECT_EQ(readOnly->FindIndex(u"B", TZelIndexFindOptions{tifoCreate}), -1);
}

TEST_F(TableIndexes, RenameMoveAndRegenerate) {
  TZelNamedDefs keys, none;
  keys.Add(Key(u"", true, u"A"));
  ASSERT_EQ(Make("t.zelt", 6, {{u"R", ctRecordId, 1}, {u"A", ctInteger}}, keys, none, 4,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                   T.SetInt32(R.data(), 1, I * 10, false);
                   T.SetInt32(R.data(), 2, I, false);
                 }),
            0);
  auto table = OpenSetup("t.zelt");
  ASSERT_EQ(table->CreateUserIndex(u"Old", u"A", false, 0, nullptr), 2);
  EXPECT_EQ(table->RenameIndex(2, u"New"), 0);
  EXPECT_TRUE(HostFileExists("t!New.zeli"));
  EXPECT_FALSE(HostFileExists("t!Old.zeli"));
  EXPECT_EQ(ListedNames(*table), std::vector<std::string>{"New"});
  EXPECT_EQ(table->GetRealIndexName(u"sys_Primary"), u"sys_Primary");
  EXPECT_EQ(table->GetRealIndexName(u"sys_Inr"), u"sys_Inr");
  EXPECT_EQ(table->GetRealIndexName(u"sys_Id"), u"sys_Primary");
  EXPECT_EQ(table->GetRealIndexName(u"sys_In1"), u"");
  EXPECT_EQ(table->GetRealIndexName(u"sys_Other"), u"");
  EXPECT_EQ(table->GetRealIndexName(u"New"), u"New");

  // Slots 0 1 2 = sys_Primary sys_Inr New; moving 0 to 2 shifts the others
  // down, and the system numbers follow.
  EXPECT_EQ(table->MoveIndex(0, 2), 0);
  EXPECT_EQ(SlotNames(*table), (std::vector<std::string>{"sys_Inr", "New", "sys_Primary"}));
  EXPECT_EQ(table->PrimIndexNo(), 2);
  EXPECT_EQ(table->InrIndexNo(), 0);

  table->SetRights(0x07);
  EXPECT_EQ(table->RegenIndex(nullptr), 0);
  table->SetRights(0x0F);
  EXPECT_EQ(table->RegenIndex(nullptr), 0) << session_->Error();
  ASSERT_TRUE(table->CheckIndexOpen(1, false));
  EXPECT_EQ(table->GetIndexFile(1)->ItemCount(), 4);

  ASSERT_EQ(table->DataFile()->WriteNextRecordId(3), 0);
  EXPECT_EQ(table->RecalcAutoInc(), 0);
  EXPECT_EQ(table->ReadNextRecordId(), 41);
}

// The relation-table key part joins the index's own first level as its
// second level, and the index keeps that form when it is opened again.
TEST_F(TableIndexes, AFastRelationIndexKeepsItsFirstLevel) {
  TZelNamedDefs none;
  ASSERT_EQ(Make("r.zelt", 6, {{u"L1", ctLink, 0, 0, u"x"}, {u"L2", ctLink, 0, 0, u"y"}}, none, none), 0);
  auto table = OpenSetup("r.zelt");
  const TZelIndexNo first = TZelIndexNo(table->GetSysIndexNo(1));
  ASSERT_GE(first, 0);
  ASSERT_EQ(table->CreateFastRelIndex(first, 0), 0) << session_->Error();
  ASSERT_TRUE(table->CheckIndexOpen(first, false)) << session_->Error();
  const TZelSortDef& def = *table->GetIndexFile(first)->IndexDef();
  EXPECT_EQ(def.LevelCount, 2);
  EXPECT_EQ(def.Items[0].ColumnNo, 1);
  EXPECT_EQ(def.Items[0].ColumnType, uint8_t(ctLink));
  EXPECT_EQ(def.Items[1].ColumnNo, 2);
  EXPECT_EQ(def.Items[1].ColumnType, 25);
  EXPECT_EQ(def.Items[1].Size, 4);
}

// ---- the index-name list ------------------------------------------------------------------------------

TEST_F(TableIndexes, CraftedNamesInTheListAreNeitherOpenedNorDeleted) {
  ASSERT_EQ(Make("t.zelt", {{u"A", ctInteger}}), 0);
  std::filesystem::create_directory(dir_.File("other"));
  std::ofstream(dir_.File("other/victim.zeli")) << "keep me";
  {
    auto table = session_->NewTable(Path("t.zelt"));
    table->SetRights(0x10F);
    ASSERT_EQ(table->Open(false), 0);
    table->DataFile()->IndexNames() = {u"tmp/../other/victim", u"Words.zelf", u"tmp..\\x"};
    ASSERT_EQ(table->DataFile()->WriteIndexNames(), 0);
  }
  {
    auto table = OpenSetup("t.zelt");
    EXPECT_EQ(table->GetIndexCount(), 0);
    ASSERT_EQ(table->GetFullTextIndexCount(), 1);
    EXPECT_EQ(table->GetFullTextIndex(1)->Name(), u"Words");
    // Rewriting the list keeps the full-text name.
    ASSERT_EQ(table->CreateUserIndex(u"ByA", u"A", false, 0, nullptr), 0);
    EXPECT_EQ(ListedNames(*table), (std::vector<std::string>{"ByA", "Words.zelf"}));
  }
  EXPECT_TRUE(HostFileExists("other/victim.zeli"));
}

// ---- another process ---------------------------------------------------------------------------------

TEST_F(TableIndexes, AnotherProcessLearnsOfANewIndexAndUsesIt) {
  ASSERT_EQ(Make("t.zelt", {{u"A", ctInteger}}, 20,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) { T.SetInt32(R.data(), 1, 100 - I, false); }),
            0);
  auto table = OpenSetup("t.zelt", 0x0F);
  EXPECT_EQ(table->GetIndexCount(), 0);
  table->AdjustTableLock();
  Child child([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = OpenSetup("t.zelt", 0x0F, r, false, &s);
    if (r != 0) return 1;
    if (t->CreateUserIndex(u"ByA", u"A", false, 0, nullptr) != 0) return 2;
    t->AdjustTableLock();
    channel.Send('c');
    return channel.Receive() == 'q' ? 0 : 3;
  });
  ASSERT_EQ(child.Receive(), 'c');
  ASSERT_EQ(table->BeginRead(true), 0) << session_->Error();
  EXPECT_EQ(SlotNames(*table), std::vector<std::string>{"ByA"});
  const TZelSortNo found = table->FindIndex(u"A", TZelIndexFindOptions{});
  ASSERT_EQ(found, 0);
  TZelLongIndexInfo* first = table->GetIndexWorkInfo(found, 0);
  EXPECT_EQ(table->FindFirstIndexInfo(TZelIndexNo(found), *first), 0);
  EXPECT_EQ(first->DateiVerweis, 20);
  table->EndRead();
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// Two processes that ask for the same new index name at once: the one that
// gets the write lock second must see the other's index, not build its own
// over the other's file.
TEST_F(TableIndexes, ANameTakenWhileWaitingForTheWriteLockIsRefused) {
  ASSERT_EQ(Make("t.zelt", {{u"A", ctInteger}}, 20,
                 [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) { T.SetInt32(R.data(), 1, 100 - I, false); }),
            0);
  auto table = OpenSetup("t.zelt", 0x0F);
  table->AdjustTableLock();
  Child child([&](Channel& channel) {
    FreePageManager();
    Session s(2, 2002);
    int16_t r = 0;
    auto t = OpenSetup("t.zelt", 0x0F, r, false, &s);
    if (r != 0) return 1;
    if (t->BeginWrite(true) != 0) return 2;
    channel.Send('l');
    // The parent checks the name and then waits for the write lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (t->CreateUserIndex(u"ByA", u"-A", false, 0, nullptr) != 0) return 3;
    t->EndWrite();
    t->AdjustTableLock();
    return channel.Receive() == 'q' ? 0 : 4;
  });
  ASSERT_EQ(child.Receive(), 'l');
  EXPECT_LT(table->CreateUserIndex(u"ByA", u"A", false, 0, nullptr), 0);
  table->AdjustTableLock();
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  // The child's index is whole: descending by A, so ascending record numbers.
  table->Close();
  table = OpenSetup("t.zelt", 0x0F);
  const int16_t slot = table->GetIndexNo(u"ByA");
  ASSERT_GE(slot, 0);
  ASSERT_TRUE(table->CheckIndexOpen(TZelIndexNo(slot), false)) << session_->Error();
  const std::vector<int32_t> order = RecordOrder(*table->GetIndexFile(TZelIndexNo(slot)));
  ASSERT_EQ(order.size(), 20u);
  EXPECT_EQ(order.front(), 1);
}


// ---- index files and the unlock thread ------------------------------------------------------------

// The catalog's unlock thread flushes an open table under its locking
// section; every step that closes, renames, moves or makes again an index
// file of that table must hold the same section, or the flush walks a tree
// torn down under it.
class IndexFilesUnderTheSection : public TableIndexes {
 protected:
  struct SlotState {
    const TZelIndexFile* Object;
    const TZelTreeBase* Tree;
    bool Open;
    std::string Name;
    bool operator==(const SlotState&) const = default;
  };
  // Read under the section by the caller.
  static std::vector<SlotState> Slots(TZelBaseTable& T) {
    std::vector<SlotState> slots;
    for (int i = 0; i <= T.GetLastIndexNo(); ++i) {
      const TZelIndexFile* index = T.GetIndexFile(TZelIndexNo(i));
      slots.push_back(index ? SlotState{index, index->BTree.get(), index->IsOpen, os::StringToUtf8(index->FileName())}
                            : SlotState{nullptr, nullptr, false, ""});
    }
    return slots;
  }
  // A table of two link columns (sys_In1, sys_In2) and a user index, all open.
  std::unique_ptr<TZelBaseTable> LinkTable(const std::string& Name) {
    TZelNamedDefs none;
    EXPECT_EQ(Make(Name, 6, {{u"L1", ctLink, 0, 0, u"x"}, {u"L2", ctLink, 0, 0, u"y"}, {u"C", ctInteger}}, none,
                   none, 30,
                   [](TZelBaseTable& T, std::vector<uint8_t>& R, int32_t I) {
                     T.SetInt32(R.data(), 1, I % 7, false);
                     T.SetInt32(R.data(), 2, I % 5, false);
                     T.SetInt32(R.data(), 3, I, false);
                   }),
              0);
    auto table = OpenSetup(Name);
    EXPECT_GE(table->CreateUserIndex(u"ByC", u"C", false, 0, nullptr), 0) << session_->Error();
    for (int i = 0; i <= table->GetLastIndexNo(); ++i)
      EXPECT_TRUE(table->CheckIndexOpen(TZelIndexNo(i), false)) << i << " " << session_->Error();
    return table;
  }
};

// Another thread holding the section (as the unlock thread does for its
// flush) sees the index slots stand still, whatever the session does with
// them meanwhile; the session's step goes on once the section is free.
TEST_F(IndexFilesUnderTheSection, NoIndexFileChangesWhileAnotherThreadHoldsTheSection) {
  struct Case {
    const char* What;
    std::function<int16_t(TZelBaseTable&)> Step;
  };
  // An alias of the table (a join of the table with itself) reaches the
  // same index files: its steps must take the table's section as well.
  auto throughAlias = [this](TZelBaseTable& T, auto Step) {
    TZelVirtualRelation alias(&session_->services, &T, u"Alias");
    if (const int16_t opened = alias.Open(false); opened < 0) return opened;
    return int16_t(Step(alias));
  };
  const std::vector<Case> cases = {
      {"fast relation index, new form",
       [](TZelBaseTable& T) { return T.CreateFastRelIndex(TZelIndexNo(T.GetSysIndexNo(1)), 0); }},
      {"rename", [](TZelBaseTable& T) { return T.RenameIndex(TZelIndexNo(T.GetIndexNo(u"ByC")), u"ByC2"); }},
      {"move", [](TZelBaseTable& T) { return T.MoveIndex(0, TZelIndexNo(T.GetLastIndexNo())); }},
      {"delete", [](TZelBaseTable& T) { return T.DeleteIndexFile(TZelIndexNo(T.GetIndexNo(u"ByC"))); }},
      {"new index",
       [](TZelBaseTable& T) {
         const int16_t no = T.CreateUserIndex(u"ByC3", u"C", false, 0, nullptr);
         return int16_t(no >= 0 ? 0 : no);
       }},
      {"delete through an alias",
       [&](TZelBaseTable& T) {
         return throughAlias(T, [&](TZelRelation& A) { return A.DeleteIndexFile(TZelIndexNo(T.GetIndexNo(u"ByC"))); });
       }},
      {"made again through an alias",
       [&](TZelBaseTable& T) {
         return throughAlias(T, [&](TZelRelation& A) {
           return A.ErzeugeIndexFile(TZelIndexNo(T.GetIndexNo(u"ByC")), 0, false, nullptr);
         });
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto table = LinkTable("r" + std::to_string(++n) + ".zelt");
    std::atomic<int16_t> result{1};
    table->EnterLockingMutex();
    const std::vector<SlotState> before = Slots(*table);
    std::thread session([&] { result = c.Step(*table); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<SlotState> held = Slots(*table);
    table->LeaveLockingMutex();
    session.join();
    EXPECT_TRUE(before == held);
    EXPECT_EQ(result.load(), 0) << session_->Error();
  }
}

// The unlock thread's flush running all along while a session, holding the
// write level from its last write, makes the link indexes again in their
// relation form and opens an index anew, itself and through an alias; run
// in the ThreadSanitizer configuration, which sees any step outside the
// section.
TEST_F(IndexFilesUnderTheSection, TheUnlockThreadFlushesWhileIndexesAreMadeAgain) {
  // CheckUnlock in a loop, always past the delay, as long as it lives.
  class Sweep {
   public:
    explicit Sweep(TZelBaseTable& T)
        : thread_([this, &T] {
            while (!stop_) {
              if (T.UnlockAction() == tltWrite) ++Due;
              T.CheckUnlock(T.Now() + TZelBaseTable::kUnlockDelay);
              std::this_thread::yield();
            }
          }) {}
    ~Sweep() {
      stop_ = true;
      thread_.join();
    }
    std::atomic<int32_t> Due{0};

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };
  session_->services.SetIsolationLevel(tilNone);
  int32_t due = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    auto table = LinkTable("r" + std::to_string(round) + ".zelt");
    const TZelIndexNo user = TZelIndexNo(table->GetIndexNo(u"ByC"));
    ASSERT_GE(user, 0);
    Sweep sweep(*table);
    // The write level stays held after the write ends: the sweep's flush
    // is due from here on.
    auto write = [&] {
      ASSERT_EQ(table->BeginWrite(true), 0) << session_->Error();
      table->EndWrite();
    };
    for (int16_t link = 1; link <= 2; ++link) {
      write();
      ASSERT_EQ(table->CreateFastRelIndex(TZelIndexNo(table->GetSysIndexNo(link)), 0), 0) << session_->Error();
    }
    auto closeUser = [&] {
      TZelTableLockingScope closing(*table);
      table->GetIndexFile(user)->Close(true);
    };
    write();
    closeUser();
    ASSERT_EQ(table->OpenIndex(user), 0) << session_->Error();
    // Once more through an alias of the table, as a join of the table with
    // itself opens it.
    write();
    closeUser();
    {
      TZelVirtualRelation alias(&session_->services, table.get(), u"Alias");
      ASSERT_EQ(alias.Open(false), 0) << session_->Error();
      ASSERT_EQ(alias.OpenIndex(user), 0) << session_->Error();
    }
    for (int16_t link = 1; link <= 2; ++link) {
      const TZelIndexNo no = TZelIndexNo(table->GetSysIndexNo(link));
      ASSERT_TRUE(table->CheckIndexOpen(no, false)) << session_->Error();
      EXPECT_EQ(table->GetIndexFile(no)->ItemCount(), 30);
      EXPECT_EQ(table->GetIndexFile(no)->IndexDef()->LevelCount, 2);
    }
    EXPECT_EQ(table->GetIndexFile(user)->ItemCount(), 30);
    due += sweep.Due;
  }
  EXPECT_GT(due, 0);
}

}  // namespace
