// The catalog over a directory of tables: the codes and texts of opening,
// the catalog's modes on the rights word, slot reuse, tables kept open by a
// second accessor, and open and close leaving nothing behind.
#include "engine/storage/catalog/ZelCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

using namespace basetabletest;

// A host file system that refuses to open files whose name contains
// "locked" for writing, as a write-protected file would.
class ProtectingFileSystem : public TKxOSFileSystem {
 public:
  int32_t OpenFile(const String& Path, int32_t Mode) override {
    if ((Mode & 3) != fmOpenRead && Path.find(u"locked") != String::npos) {
      SetLastError(5);
      return -1;
    }
    return TKxOSFileSystem::OpenFile(Path, Mode);
  }
};

class CatalogTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    session_->services.SetOSFileSystem(&fs_);
    session_->services.SetDataFileSystem(&fs_);
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  }
  void TearDown() override {
    catalog_.reset();
    BaseTableTest::TearDown();
  }
  void MakeTable(const std::string& Name) { ASSERT_EQ(Create(Name, 6, {{u"N", ctInteger}}), 0); }
  TZelRltnIdx OpenTable(const std::string& Name, uint16_t Rights = 15, bool KeepRights = false) {
    return catalog_->OpenTable(Path(Name), String(), Rights, true, false, KeepRights);
  }

  ProtectingFileSystem fs_;
  std::unique_ptr<TZelCatalog> catalog_;
};

TEST_F(CatalogTest, OpenCodesAndTexts) {
  MakeTable("a.zelt");
  MakeTable("both.zelt");
  MakeTable("both.dat");
  MakeTable("locked.zelt");
  catalog_->Open();
  ASSERT_TRUE(catalog_->IsOpen());

  const TZelRltnIdx a = OpenTable("a");
  ASSERT_EQ(a, 1) << session_->Error();
  EXPECT_EQ(OpenTable("a.zelt"), -35);
  EXPECT_EQ(session_->Error(), "A table named \"a\" is already open");
  EXPECT_EQ(OpenTable("missing"), -37);
  EXPECT_EQ(session_->Error(), "File not found or access denied: \"missing\"");

  // A bare name opens the ".dat" file when both exist.
  const TZelRltnIdx both = OpenTable("both");
  ASSERT_GT(both, 0) << session_->Error();
  EXPECT_EQ(catalog_->GetRelation(both)->GetFullName(), u"both.dat");

  // A write-protected file opens read-only instead of failing.
  const TZelRltnIdx locked = OpenTable("locked");
  ASSERT_GT(locked, 0) << session_->Error();
  EXPECT_EQ(catalog_->GetRelation(locked)->Rights() & 0x0F, 0);
  EXPECT_TRUE(catalog_->GetRelation(locked)->GetReadOnly());

  // Every open table is registered under its handle and has its default
  // accessor.
  EXPECT_EQ(catalog_->RelationCount(), 3);
  EXPECT_EQ(GetRelationList().GetRelation(catalog_->CalcRltnHdl(a)), catalog_->GetRelation(a));
  ASSERT_NE(catalog_->GetAccessor(a), nullptr);
  EXPECT_EQ(catalog_->GetAccessor(a)->Relation(), catalog_->GetRelation(a));
  EXPECT_EQ(catalog_->TryOpenTable(u"a", String(), 15, true, false), a);
}

// The catalog's modes act on bits 0-3, 0x100 and 0x400 only; other bits
// pass through, and KeepRights leaves the word alone.
TEST_F(CatalogTest, ModesOnTheRightsWord) {
  struct Case {
    bool ReadOnly, Exclusive, SharedReadOnly;
    uint16_t Rights;
    bool KeepRights;
    uint16_t Expected;
  };
  const Case cases[] = {
      {false, false, false, 0x000F, false, 0x000F}, {true, false, false, 0x000F, false, 0x0000},
      {false, true, false, 0x000F, false, 0x010F},  {false, false, true, 0x000F, false, 0x000F},
      {false, false, true, 0x0000, false, 0x0400},  {true, false, true, 0x000F, false, 0x0400},
      {false, false, false, 0x0400, false, 0x0000}, {true, true, true, 0x000F, true, 0x000F},
      {false, false, false, 0x1003, false, 0x1003}, {true, false, false, 0x1003, false, 0x1000},
  };
  MakeTable("t.zelt");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ReadOnly << c.Exclusive << c.SharedReadOnly << " rights " << c.Rights
                                    << " keep " << c.KeepRights);
    catalog_->SetReadOnly(c.ReadOnly);
    catalog_->SetExclusive(c.Exclusive);
    catalog_->SetSharedReadOnly(c.SharedReadOnly);
    catalog_->Open();
    const TZelRltnIdx t = OpenTable("t", c.Rights, c.KeepRights);
    ASSERT_GT(t, 0) << session_->Error();
    EXPECT_EQ(catalog_->GetRelation(t)->Rights(), c.Expected);
    catalog_->Close();
  }
}

TEST(CatalogLinks, ComposeLink) { EXPECT_EQ(TZelCatalog::ComposeLink(u"A", u"x", u"B", u"y"), u"A[x]=B[y]"); }

TEST_F(CatalogTest, SlotsAreReusedLowestFirst) {
  for (const char* name : {"a.zelt", "b.zelt", "c.zelt"}) MakeTable(name);
  catalog_->Open();
  ASSERT_EQ(OpenTable("a"), 1);
  ASSERT_EQ(OpenTable("b"), 2);
  const int16_t handleA = catalog_->CalcRltnHdl(1);
  EXPECT_EQ(catalog_->TryCloseRelation(1, false, true), 0);
  EXPECT_EQ(GetRelationList().GetRelation(handleA), nullptr);
  EXPECT_FALSE(RltnIdxInSet(catalog_->LegalFiles(), 1));
  EXPECT_EQ(OpenTable("c"), 1);
  EXPECT_EQ(catalog_->FindRltnIdx(u"c"), 1);
  EXPECT_EQ(catalog_->MaxRltnIdx(), 2);
}

// The catalog's walks stop at the highest slot in use. Whatever order the
// slots are freed and taken again in, and after an open that fails in a
// free slot, that bound stays the highest open slot, and every open table
// is still found by each form of its name.
TEST_F(CatalogTest, EveryOpenTableIsFoundAfterSlotsAreFreedAndReused) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) MakeTable(name + ".zelt");
  {
    std::ofstream junk(dir_.File("junk.zelt"), std::ios::binary);
    junk << std::string(100, 'x');
  }
  struct Step {
    bool Open;
    const char* Name;
  };
  const std::vector<std::vector<Step>> cases = {
      // The highest goes with a hole below it.
      {{true, "a"}, {true, "b"}, {true, "c"}, {false, "b"}, {false, "c"}},
      // A middle one goes, a new table takes its slot.
      {{true, "a"}, {true, "b"}, {true, "c"}, {false, "b"}, {true, "d"}},
      // The lowest goes while higher ones stay, then is taken again.
      {{true, "a"}, {true, "b"}, {true, "c"}, {false, "a"}, {true, "e"}, {false, "c"}},
      // All go, highest first, then one comes again.
      {{true, "a"}, {true, "b"}, {false, "b"}, {false, "a"}, {true, "c"}},
      // A file that does not open takes a free slot for a moment.
      {{true, "a"}, {true, "b"}, {true, "c"}, {false, "b"}, {true, "junk"}, {false, "c"}, {true, "junk"}},
  };
  const auto upper = [](std::string S) {
    for (char& c : S) c = char(std::toupper(static_cast<unsigned char>(c)));
    return S;
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    catalog_->Open();
    for (const Step& step : cases[n]) {
      SCOPED_TRACE(std::string(step.Open ? "open " : "close ") + step.Name);
      if (!step.Open) {
        ASSERT_EQ(catalog_->TryCloseRelation(catalog_->FindRltnIdx(os::Utf8ToString(step.Name)), false, true), 0);
      } else if (std::string(step.Name) == "junk") {
        EXPECT_LT(OpenTable(step.Name), 0);
      } else {
        ASSERT_GT(OpenTable(step.Name), 0) << session_->Error();
      }
      TZelRltnIdx highest = 0;
      for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i)
        if (catalog_->IsValidRltnIdx(i)) highest = i;
      EXPECT_EQ(catalog_->MaxRltnIdx(), highest);
      for (const std::string& name : names) {
        const TZelRltnIdx open = catalog_->FindRltnIdx(os::Utf8ToString(name));
        if (open == 0) continue;
        EXPECT_EQ(catalog_->GetRelation(open)->StdName(), os::Utf8ToString(name));
        EXPECT_EQ(catalog_->FindRltnIdx(os::Utf8ToString(upper(name) + ".ZELT")), open) << name;
        EXPECT_EQ(catalog_->FindRltnIdx(Path(name + ".zelt")), open) << name;
        EXPECT_EQ(catalog_->FindRltnIdx(os::Utf8ToString("/elsewhere/" + name + ".zelt")), 0) << name;
        EXPECT_EQ(catalog_->FindRltnIdx(os::Utf8ToString(name + ".dat")), 0) << name;
        EXPECT_TRUE(RltnIdxInSet(catalog_->GetCurrentRltnSet(), open)) << name;
      }
    }
    // What each case left open is exactly what is found.
    int found = 0;
    for (const std::string& name : names) found += catalog_->FindRltnIdx(os::Utf8ToString(name)) > 0;
    EXPECT_EQ(found, catalog_->RelationCount());
    catalog_->Close();
  }
}

// A second accessor keeps the table open: 175 with its text, the table
// stays; without it the close goes through.
TEST_F(CatalogTest, ATableInUseIsNotClosed) {
  MakeTable("t.zelt");
  catalog_->Open();
  const TZelRltnIdx t = OpenTable("t");
  ASSERT_GT(t, 0);
  {
    TZelAccessor cursor(catalog_->GetRelation(t), u"cursor");
    EXPECT_EQ(catalog_->CheckRelationInUse(t), -175);
    EXPECT_EQ(catalog_->TryCloseRelation(t, false, true), -175);
    EXPECT_EQ(session_->Error(), "The table \"t\" is still accessed by this session");
    EXPECT_TRUE(catalog_->IsActiveRltnIdx(t));
    // The quiet form keeps the table the same way and records nothing.
    catalog_->Services()->SetLastError(zel::err::kTypeMismatch, {String(u"x")});
    const std::string before = session_->Error();
    EXPECT_EQ(catalog_->CloseRelationIfUnused(t, false, true), -175);
    EXPECT_EQ(session_->Error(), before);
    EXPECT_TRUE(catalog_->IsActiveRltnIdx(t));
  }
  EXPECT_EQ(catalog_->CheckRelationInUse(t), 0);
  EXPECT_EQ(catalog_->TryCloseRelation(t, false, true), 0);
  EXPECT_FALSE(catalog_->IsValidRltnIdx(t));
}

// Close frees even relations still in use, so the process-wide list holds
// no pointer to a freed relation; closing twice does nothing.
TEST_F(CatalogTest, CloseFreesEverySlot) {
  MakeTable("t.zelt");
  MakeTable("u.zelt");
  catalog_->Open();
  ASSERT_EQ(OpenTable("t"), 1);
  ASSERT_EQ(OpenTable("u"), 2);
  const int16_t handle = catalog_->CalcRltnHdl(1);
  catalog_->Close();
  EXPECT_FALSE(catalog_->IsOpen());
  EXPECT_EQ(GetRelationList().GetRelation(handle), nullptr);
  EXPECT_EQ(catalog_->RelationCount(), 0);
  EXPECT_EQ(catalog_->MaxRltnIdx(), 0);
  catalog_->Close();
  catalog_->Open();
  EXPECT_EQ(OpenTable("u"), 1);
}

// A cursor made elsewhere that still reads a table when the catalog closes
// is let go: its later use answers an error and freeing it afterwards
// touches nothing freed.
TEST_F(CatalogTest, ACursorOutlivingCloseIsDetached) {
  MakeTable("t.zelt");
  catalog_->Open();
  const TZelRltnIdx t = OpenTable("t");
  ASSERT_GT(t, 0);
  auto cursor = std::make_unique<TZelAccessor>(catalog_->GetRelation(t), u"cursor");
  catalog_->Close();
  EXPECT_TRUE(cursor->IsDetached());
  EXPECT_LT(cursor->First(), 0);
  EXPECT_LT(cursor->Next(), 0);
  EXPECT_LT(cursor->RecordCount(), 0);
  cursor.reset();
}

// A managed database whose system table does not open: EZelEngine 9999 with
// the open's error kept, and the catalog closed with nothing registered.
TEST_F(CatalogTest, AFailedOpenLeavesNothing) {
  MakeTable("sys_UserColumns.zelt");
  MakeTable("a.zelt");
  {
    std::ofstream junk(dir_.File("sys_UserTables.zelt"), std::ios::binary);
    junk << std::string(100, 'x');
  }
  catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  try {
    catalog_->Open();
    FAIL() << "Open succeeded";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 9999);
  }
  EXPECT_NE(session_->services.LastErrorCode(), 0);
  EXPECT_FALSE(catalog_->IsOpen());
  EXPECT_EQ(catalog_->RelationCount(), 0);
  EXPECT_TRUE(IsEmptyRltnIdxSet(catalog_->LegalFiles()));
}

// An unmanaged database opens every table it lists, none of the "sys_" ones.
TEST_F(CatalogTest, OpenAllTablesOfAnUnmanagedDatabase) {
  MakeTable("a.zelt");
  MakeTable("b.dat");
  MakeTable("sys_UserTables.zelt");
  catalog_->Open();
  std::vector<String> names;
  catalog_->GetTableNames(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{u"a", u"b"}));
  catalog_->OpenAllTables();
  EXPECT_GT(catalog_->FindRltnIdx(u"a"), 0);
  EXPECT_GT(catalog_->FindRltnIdx(u"b"), 0);
  EXPECT_EQ(catalog_->FindRltnIdx(u"sys_UserTables"), 0);
  EXPECT_TRUE(catalog_->ExistsTable(Path("a")));
  EXPECT_FALSE(catalog_->ExistsTable(Path("c")));
}

}  // namespace

namespace {

class CatalogTransactionTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    MakeTable("t.zelt");
    catalog_->Open();
    t_ = OpenTable("t");
    ASSERT_GT(t_, 0) << session_->Error();
    ASSERT_EQ(Append(), 1) << session_->Error();
  }
  TZelBaseTable& Table() { return *static_cast<TZelBaseTable*>(catalog_->GetRelation(t_)); }
  int32_t Append() {
    std::vector<uint8_t> b = Record(Table());
    return Table().AppendRecord(b.data(), TZelBlobDataList());
  }
  TZelRltnIdx t_ = 0;
};

TEST_F(CatalogTransactionTest, CommitAndRollbackAtBothLevels) {
  struct Case {
    TZelIsolationLevel Level;
    bool Write, Commit;
    int32_t Added;
    int32_t RetainedReads;
  };
  // Under repeatable read a read ends with the table keeping its read lock
  // for the transaction; that lock must not keep the transaction from
  // ending.
  const Case cases[] = {{tilReadCommited, true, true, 1, 0},   {tilReadCommited, true, false, 0, 0},
                        {tilRepeatableRead, true, true, 1, 0}, {tilRepeatableRead, true, false, 0, 0},
                        {tilRepeatableRead, false, true, 0, 1}, {tilRepeatableRead, false, false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.Level) << " write " << c.Write << " commit " << c.Commit);
    const int32_t before = Table().GetRecordCount();
    ASSERT_EQ(catalog_->BeginTransaction(), 0);
    session_->services.SetIsolationLevel(c.Level);
    EXPECT_EQ(catalog_->BeginTransaction(), -183);
    EXPECT_EQ(session_->Error(), "There is already a transaction running");
    if (c.Write) ASSERT_GT(Append(), 0) << session_->Error();
    ASSERT_EQ(Table().WaitRead(), 0);
    Table().EndRead();
    EXPECT_EQ(Table().TransactionReadLocks(), c.RetainedReads);
    EXPECT_EQ(catalog_->EndTransaction(c.Commit), 0) << session_->Error();
    EXPECT_EQ(session_->services.GetIsolationLevel(), tilNone);
    EXPECT_EQ(Table().GetRecordCount(), before + c.Added);
    EXPECT_EQ(Table().CountReadLocks(), 0);
    EXPECT_EQ(Table().CountWriteLocks(), 0);
  }
}

// A lock a cursor holds beyond the transaction's own keeps it from ending;
// the transaction stays open and ends once the lock is gone.
TEST_F(CatalogTransactionTest, ALockHeldByACursorRefusesTheEnd) {
  for (const TZelIsolationLevel level : {tilReadCommited, tilRepeatableRead}) {
    SCOPED_TRACE(int(level));
    ASSERT_EQ(catalog_->BeginTransaction(), 0);
    session_->services.SetIsolationLevel(level);
    ASSERT_GT(Append(), 0);
    ASSERT_EQ(Table().WaitRead(), 0);
    ASSERT_EQ(Table().WaitRead(), 0);
    EXPECT_EQ(catalog_->EndTransaction(true), -170);
    EXPECT_EQ(session_->Error(), "There are locks on table \"t\"");
    EXPECT_EQ(session_->services.GetIsolationLevel(), level);
    Table().EndRead();
    Table().EndRead();
    EXPECT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
    EXPECT_EQ(Table().CountReadLocks(), 0);
  }
}

// Read levels taken and ended inside another (a walk's steps and record
// reads inside a statement's level) count back to it exactly: the
// transaction keeps the outermost level's lock under repeatable read only,
// and a level begun on top of a kept one ends back at the kept one.
TEST_F(CatalogTransactionTest, NestedReadLevelsCountBackToTheOuterOne) {
  struct Case {
    TZelIsolationLevel Level;
    bool Write;
    int32_t RetainedReads;
  };
  const Case cases[] = {{tilReadCommited, false, 0},
                        {tilReadCommited, true, 0},
                        {tilRepeatableRead, false, 1},
                        {tilRepeatableRead, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.Level) << " write " << c.Write);
    ASSERT_EQ(catalog_->BeginTransaction(), 0);
    session_->services.SetIsolationLevel(c.Level);
    if (c.Write) ASSERT_GT(Append(), 0) << session_->Error();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const int32_t before = Table().CountReadLocks();
      ASSERT_EQ(Table().WaitRead(), 0);
      for (int step = 0; step < 3; ++step) {
        ASSERT_EQ(Table().BeginStepRead(), 0);
        EXPECT_EQ(Table().CountReadLocks(), before + 2);
        Table().EndStepRead();
        ASSERT_EQ(Table().WaitRead(), 0);
        Table().EndRead();
        EXPECT_EQ(Table().CountReadLocks(), before + 1);
      }
      Table().EndRead();
      EXPECT_EQ(Table().TransactionReadLocks(), c.RetainedReads);
      EXPECT_EQ(Table().CountReadLocks(), c.RetainedReads);
    }
    EXPECT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
    EXPECT_EQ(Table().CountReadLocks(), 0);
    EXPECT_EQ(Table().CountWriteLocks(), 0);
  }
}

// A table first opened inside a transaction builds its record-id index at
// the open (the file is missing). The build belongs to no transaction: the
// write lock it takes to keep other processes out is neither kept for the
// transaction nor left in the lock file, it starts no rollback log, and the
// transaction ends as it would have without the build.
TEST_F(CatalogTransactionTest, AnIndexBuiltAtAnOpenInsideATransactionKeepsNoLock) {
  for (const TZelIsolationLevel level : {tilReadCommited, tilRepeatableRead}) {
    SCOPED_TRACE(int(level));
    const std::string name = "ids" + std::to_string(int(level));
    ASSERT_EQ(Create(name + ".zelt", 6, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
    ASSERT_EQ(catalog_->BeginTransaction(), 0);
    session_->services.SetIsolationLevel(level);
    const TZelRltnIdx ids = OpenTable(name);
    ASSERT_GT(ids, 0) << session_->Error();
    auto& table = static_cast<TZelBaseTable&>(*catalog_->GetRelation(ids));
    EXPECT_GE(table.InrIndexNo(), 0);
    EXPECT_EQ(table.CountWriteLocks(), 0);
    EXPECT_NE(table.UnlockAction(), tltWrite);
    EXPECT_FALSE(table.HasRollbackLog());
    EXPECT_EQ(catalog_->EndTransaction(true), 0) << session_->Error();
    EXPECT_EQ(table.CountReadLocks(), 0);
    EXPECT_EQ(table.CountWriteLocks(), 0);
  }
}

}  // namespace

namespace {

// Accessor sets over three open tables.
// Host files whose writes fail (a disk out of room) while `full` is set;
// with `unreadable` named, that file's reads fail too.
class FullDisk : public TKxOSFileSystem {
 public:
  std::atomic<bool> full{false};
  String unreadable;
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count, int64_t Position) override {
    if (full) {
      SetLastError(kErrorDiskFull);
      return -1;
    }
    return TKxOSFileSystem::FileWrite(Handle, Buffer, Count, Position);
  }
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) override {
    if (full && !unreadable.empty() && IsFileNamed(Handle, unreadable)) {
      SetLastError(kErrorReadFault);
      return -1;
    }
    return TKxOSFileSystem::FileRead(Handle, Buffer, Count, Position);
  }
};

// A statement on the table at T: its write lock, its unit, two rows, and
// then it fails while the disk is full (its first row flushed before when
// asked, and the log named Unreadable, if any, failing its reads).
void FailAStatement(TZelCatalog& Catalog, TZelRltnIdx T, FullDisk& Disk, bool FlushedBefore,
                    const String& Unreadable) {
  auto& table = *static_cast<TZelBaseTable*>(Catalog.GetRelation(T));
  std::vector<uint8_t> record(size_t(table.GetRecordSize()), 0);
  ASSERT_EQ(table.BeginWrite(true), 0);
  TZelRltnIdxVector written;
  written.fill(-1);
  written[0] = T;
  ASSERT_EQ(Catalog.BeginStatementUnit(written), 0);
  ASSERT_GT(table.AppendRecord(record.data(), {}), 0);
  if (FlushedBefore) ASSERT_EQ(table.Flush(true), 0);
  ASSERT_GT(table.AppendRecord(record.data(), {}), 0);
  Disk.unreadable = Unreadable;
  Disk.full = true;
  EXPECT_LT(Catalog.EndStatementUnit(-60), 0);
  table.EndWrite();
}

// A statement that fails while the disk is full (so that its undo cannot
// flush first) is undone in memory all the same. Outside a transaction it
// runs in a unit of its own, whose rows the first flush that gets through
// writes away. Inside one, the transaction goes on as it was before the
// statement (its own earlier row kept), and its commit, whether the disk
// has room again by then or only after a commit that failed, writes the
// table without the statement's rows. Either way this session reads them
// gone at once, and another session after the end. Where part of the
// statement cannot be undone (its log cannot be read back), the transaction
// cannot keep it: its commit fails and takes back the whole transaction.
TEST_F(CatalogTest, AFailedStatementsRowsAreUndoneWhileTheDiskIsFull) {
  struct StatementCase {
    const char* Name;
    bool InTransaction;
    bool FlushedBeforeTheFailure;  // the statement's first row reached the files
    bool FullAtTheEnd;             // the transaction's commit fails
    bool LogUnreadable;
    int32_t Committed;  // rows another session reads in the end
  };
  const StatementCase cases[] = {
      {"a statement of its own", false, false, false, false, 1},
      {"the disk has room again at the commit", true, false, false, false, 2},
      {"the commit fails, a later flush gets through", true, false, true, false, 2},
      {"part of the statement was written", true, true, false, false, 2},
      {"part of the statement was written, the commit fails", true, true, true, false, 2},
      {"the written part cannot be read back", true, true, false, true, 1},
  };
  FullDisk disk;
  session_->services.SetOSFileSystem(&disk);
  session_->services.SetDataFileSystem(&disk);
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* left : {"t.zelt", "t.zelr"}) std::filesystem::remove(dir_.File(left));
    MakeTable("t.zelt");
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
    catalog_->Open();
    const TZelRltnIdx t = OpenTable("t");
    ASSERT_GT(t, 0) << session_->Error();
    auto& table = *static_cast<TZelBaseTable*>(catalog_->GetRelation(t));
    std::vector<uint8_t> record = Record(table);
    ASSERT_GT(table.AppendRecord(record.data(), {}), 0) << session_->Error();
    if (c.InTransaction) {
      ASSERT_EQ(catalog_->BeginTransaction(), 0);
      // The transaction's own row, before the statement.
      ASSERT_GT(table.AppendRecord(record.data(), {}), 0) << session_->Error();
    }
    ASSERT_NO_FATAL_FAILURE(
        FailAStatement(*catalog_, t, disk, c.FlushedBeforeTheFailure, c.LogUnreadable ? Path("t.zelr") : String()))
        << session_->Error();
    // The table as it was before the statement (what cannot be undone
    // stays until the commit takes back the whole transaction).
    if (!c.LogUnreadable) EXPECT_EQ(table.GetRecordCount(), c.InTransaction ? 2 : 1);
    disk.unreadable = String();
    if (c.FullAtTheEnd) EXPECT_LT(catalog_->EndTransaction(true), 0);
    disk.full = false;
    if (c.InTransaction && !c.FullAtTheEnd) {
      const int16_t committed = catalog_->EndTransaction(true);
      if (c.LogUnreadable)
        EXPECT_LT(committed, 0);
      else
        EXPECT_EQ(committed, 0) << session_->Error();
    } else {
      EXPECT_EQ(table.Flush(true), 0) << session_->Error();
    }
    EXPECT_FALSE(table.HasRollbackLog());
    EXPECT_EQ(table.GetRecordCount(), c.Committed);
    catalog_.reset();
    EXPECT_FALSE(std::filesystem::exists(dir_.File("t.zelr")));
    Session other(2, 2002);
    int16_t opened = 0;
    auto read = other.Open(Path("t.zelt"), 0x0F, opened);
    ASSERT_EQ(opened, 0) << other.Error();
    ASSERT_EQ(read->BeginRead(true), 0) << other.Error();
    EXPECT_EQ(read->GetRecordCount(), c.Committed);
    read->EndRead();
  }
}

// A transaction over two tables, one of which keeps part of a failed
// statement it could not undo: its commit fails, and takes back the whole
// transaction, the other table's rows as well. Committed there, they would
// be the part of a transaction whose commit answered that it failed.
TEST_F(CatalogTest, ATransactionThatCannotBeCommittedLeavesEveryTableAsBefore) {
  FullDisk disk;
  session_->services.SetOSFileSystem(&disk);
  session_->services.SetDataFileSystem(&disk);
  MakeTable("u.zelt");
  MakeTable("t.zelt");
  catalog_->Open();
  // u is committed first.
  const TZelRltnIdx u = OpenTable("u");
  const TZelRltnIdx t = OpenTable("t");
  ASSERT_GT(u, 0) << session_->Error();
  ASSERT_GT(t, 0) << session_->Error();
  auto& other = *static_cast<TZelBaseTable*>(catalog_->GetRelation(u));
  auto& table = *static_cast<TZelBaseTable*>(catalog_->GetRelation(t));
  std::vector<uint8_t> record = Record(table);
  ASSERT_GT(other.AppendRecord(record.data(), {}), 0) << session_->Error();
  ASSERT_EQ(catalog_->BeginTransaction(), 0);
  ASSERT_GT(other.AppendRecord(record.data(), {}), 0) << session_->Error();
  // The statement on t: part of it reaches the files, then it fails while
  // the disk is full and its log cannot be read back.
  ASSERT_NO_FATAL_FAILURE(FailAStatement(*catalog_, t, disk, true, Path("t.zelr"))) << session_->Error();
  disk.unreadable = String();
  disk.full = false;
  EXPECT_LT(catalog_->EndTransaction(true), 0);
  EXPECT_FALSE(other.HasRollbackLog());
  EXPECT_FALSE(table.HasRollbackLog());
  EXPECT_EQ(other.GetRecordCount(), 1);
  EXPECT_EQ(table.GetRecordCount(), 0);
  catalog_.reset();
  Session reader(2, 2002);
  for (const char* name : {"u.zelt", "t.zelt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::exists(dir_.File(std::string(name, 1) + ".zelr")));
    int16_t opened = 0;
    auto read = reader.Open(Path(name), 0x0F, opened);
    ASSERT_EQ(opened, 0) << reader.Error();
    ASSERT_EQ(read->BeginRead(true), 0) << reader.Error();
    EXPECT_EQ(read->GetRecordCount(), std::string(name) == "u.zelt" ? 1 : 0);
    read->EndRead();
  }
}

class AccessorSetTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    for (const char* name : {"a.zelt", "b.zelt", "c.zelt"}) MakeTable(name);
    catalog_->Open();
    for (const char* name : {"a", "b", "c"}) ASSERT_GT(OpenTable(name), 0);
  }
  std::unique_ptr<TZelAccessor> Accessor(TZelRltnIdx Idx) {
    return std::make_unique<TZelAccessor>(catalog_->GetRelation(Idx), u"test");
  }
  static std::vector<TZelRltnIdx> Order(const TZelAccessorSet& Set) {
    return std::vector<TZelRltnIdx>(Set.RltnIdxVector().begin(), Set.RltnIdxVector().begin() + 4);
  }
};

TEST_F(AccessorSetTest, OrderPrimaryAndDeletion) {
  EXPECT_TRUE(catalog_->AccessorSet().IsDefault());
  EXPECT_EQ(catalog_->AccessorSet().AccessorCount(), 3);
  TZelAccessorSet set(catalog_.get(), false);
  set.AddAccessor(Accessor(2));
  set.AddAccessor(Accessor(1));
  set.AddAccessor(Accessor(3));
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(set.PrimaryAccessor(), set.GetAccessor(2));
  EXPECT_EQ(Order(set), (std::vector<TZelRltnIdx>{2, 1, 3, 0}));
  EXPECT_EQ(set.RltnPosFromRltnIdx(3), 2);
  EXPECT_EQ(set.GetAccessorAt(1), set.GetAccessor(1));

  set.DeleteAccessor(2);
  EXPECT_EQ(Order(set), (std::vector<TZelRltnIdx>{1, 3, 0, 0}));
  EXPECT_EQ(set.AccessorCount(), 2);
  EXPECT_EQ(set.GetAccessor(2), nullptr);
  EXPECT_EQ(set.RltnPosFromRltnIdx(2), 2);
  // An index outside the order leaves the count alone.
  set.DeleteAccessor(2);
  EXPECT_EQ(set.AccessorCount(), 2);
  TZelRltnIdxSet members;
  IncludeRltnIdx(members, 1);
  IncludeRltnIdx(members, 3);
  EXPECT_EQ(set.RltnIdxSet(), members);
}

// A set keeps slots only up to the highest relation index it holds: every
// index above, and every index after Clear, is an empty slot.
TEST_F(AccessorSetTest, IndexesAboveTheHighestAccessorAreEmptySlots) {
  TZelAccessorSet set(catalog_.get(), false);
  for (TZelRltnIdx idx : {TZelRltnIdx(-1), TZelRltnIdx(0), TZelRltnIdx(1), TZelRltnIdx(254), TZelRltnIdx(255)})
    EXPECT_EQ(set.GetAccessor(idx), nullptr) << idx;
  set.DeleteAccessor(254);
  set.AddAccessor(Accessor(1));
  EXPECT_NE(set.GetAccessor(1), nullptr);
  for (TZelRltnIdx idx : {TZelRltnIdx(2), TZelRltnIdx(3), TZelRltnIdx(254)}) {
    EXPECT_EQ(set.GetAccessor(idx), nullptr) << idx;
    set.DeleteAccessor(idx);
  }
  EXPECT_EQ(set.AccessorCount(), 1);
  // A higher index added later, the easy state over both.
  set.AddAccessor(Accessor(3));
  EXPECT_EQ(Order(set), (std::vector<TZelRltnIdx>{1, 3, 0, 0}));
  ASSERT_EQ(set.GetAccessor(3)->First(), -19);
  TZelStack& stack = session_->services.Stack();
  set.PushEasyState(stack);
  set.DeleteAccessor(1);
  set.AddAccessor(Accessor(1));
  set.PopEasyState(stack);
  EXPECT_TRUE(stack.Empty());
  EXPECT_EQ(set.GetAccessor(2), nullptr);
  set.Clear();
  for (TZelRltnIdx idx : {TZelRltnIdx(1), TZelRltnIdx(3)}) EXPECT_EQ(set.GetAccessor(idx), nullptr) << idx;
  set.Initialize();
  EXPECT_EQ(set.AccessorCount(), 0);
}

TEST_F(AccessorSetTest, ForgottenAccessorsStayTheirOwners) {
  auto own = Accessor(1);
  {
    auto set = TZelAccessorSet::CreateWithAccessor(catalog_.get(), own.get());
    EXPECT_EQ(set->PrimaryRltnIdx(), 1);
    EXPECT_EQ(set->GetAccessor(1), own.get());
    set->ForgetAll();
    EXPECT_EQ(set->GetAccessor(1), nullptr);
    EXPECT_EQ(set->PrimaryRltnIdx(), 1);
  }
  EXPECT_EQ(own->First(), -19);
}

TEST_F(AccessorSetTest, PopulateFindFieldAndEasyState) {
  TZelAccessorSet set(catalog_.get(), false);
  set.Populate(2, u"query");
  EXPECT_EQ(set.AccessorCount(), 3);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_NE(set.GetAccessor(1), catalog_->GetAccessor(1));
  int16_t field = 0;
  TZelRltnIdx rltn = 0;
  ASSERT_TRUE(set.FindField(u"c.N", false, field, rltn, false));
  EXPECT_EQ(rltn, 3);
  EXPECT_EQ(field, 1);
  ASSERT_TRUE(set.FindField(u"n", false, field, rltn, false));
  EXPECT_EQ(rltn, 1);
  EXPECT_FALSE(set.FindField(u"n", false, field, rltn, true));
  EXPECT_FALSE(set.FindField(u"x.N", false, field, rltn, false));

  TZelStack& stack = session_->services.Stack();
  set.PushEasyState(stack);
  set.SetOrder(TZelRltnIdxVector{});
  set.SetPrimaryRltnIdx(3);
  set.PopEasyState(stack);
  EXPECT_EQ(set.PrimaryRltnIdx(), 2);
  EXPECT_EQ(set.AccessorCount(), 3);
  EXPECT_EQ(Order(set), (std::vector<TZelRltnIdx>{1, 2, 3, 0}));
}

}  // namespace

namespace {

TZelRltnIdxVector List(std::initializer_list<TZelRltnIdx> Entries) {
  TZelRltnIdxVector v;
  v.fill(-1);
  std::copy(Entries.begin(), Entries.end(), v.begin());
  return v;
}

class CatalogLockSetTest : public AccessorSetTest {
 protected:
  TZelRelation& Rel(TZelRltnIdx Idx) { return *catalog_->GetRelation(Idx); }
};

// A lock set that cannot be taken whole leaves nothing of its own behind:
// another session's write lock on the last member refuses it.
TEST_F(CatalogLockSetTest, AllOrNone) {
  Session other(2, 2002);
  int16_t r = 0;
  auto blocker = other.Open(Path("c.zelt"), 15, r);
  ASSERT_EQ(r, 0) << other.Error();
  ASSERT_EQ(blocker->WaitWrite(), 0);
  SetZelLockWaitSettings({1, 20});
  EXPECT_LT(catalog_->AcquireReadLocks(List({1, 0, 3})), 0);
  EXPECT_EQ(Rel(1).CountReadLocks(), 0);
  EXPECT_EQ(Rel(3).CountReadLocks(), 0);
  TZelRltnIdxSet set;
  IncludeRltnIdx(set, 2);
  IncludeRltnIdx(set, 3);
  EXPECT_LT(catalog_->WaitWriteFiles(set), 0);
  EXPECT_EQ(Rel(2).CountWriteLocks(), 0);
  blocker->EndWrite();
  blocker->Close();

  EXPECT_EQ(catalog_->AcquireReadLocks(List({})), 0);
  EXPECT_EQ(catalog_->AcquireReadLocks(List({1, 0, 3, -1, 2})), 0);
  EXPECT_EQ(Rel(1).CountReadLocks(), 1);
  EXPECT_EQ(Rel(2).CountReadLocks(), 0);
  EXPECT_EQ(Rel(3).CountReadLocks(), 1);
  EXPECT_EQ(catalog_->ReleaseReadLocks(List({1, 3})), 0);
  EXPECT_EQ(Rel(1).CountReadLocks(), 0);
  EXPECT_EQ(catalog_->WaitWriteFiles(set), 0);
  EXPECT_EQ(Rel(3).CountWriteLocks(), 1);
  EXPECT_EQ(catalog_->EndWriteFiles(set), 0);
  EXPECT_EQ(Rel(3).CountWriteLocks(), 0);
}

// A set's members are visited wherever they lie in it: a member in any word
// of the set that names no open relation refuses the whole set (-87) and
// leaves the open one unlocked; 0 and 255, never relation indexes, are
// passed over.
TEST_F(CatalogLockSetTest, EveryMemberOfASetIsLocked) {
  for (const int slot : {4, 63, 64, 65, 127, 128, 191, 192, 254}) {
    SCOPED_TRACE(slot);
    TZelRltnIdxSet set;
    IncludeRltnIdx(set, 1);
    IncludeRltnIdx(set, slot);
    EXPECT_EQ(catalog_->WaitReadFiles(set), -87);
    EXPECT_EQ(Rel(1).CountReadLocks(), 0);
  }
  TZelRltnIdxSet set;
  for (const int slot : {0, 1, 3, 255}) IncludeRltnIdx(set, slot);
  ASSERT_EQ(catalog_->WaitReadFiles(set), 0);
  EXPECT_EQ(Rel(1).CountReadLocks(), 1);
  EXPECT_EQ(Rel(2).CountReadLocks(), 0);
  EXPECT_EQ(Rel(3).CountReadLocks(), 1);
  EXPECT_EQ(catalog_->EndReadFiles(set), 0);
  EXPECT_EQ(Rel(1).CountReadLocks(), 0);
  EXPECT_EQ(Rel(3).CountReadLocks(), 0);
}

// The unlock thread runs while the catalog is open and releases an idle
// lock-file lock; Close waits for it, and open and close many times under
// the sweep leave nothing behind, a cursor freed after Close included.
TEST_F(CatalogLockSetTest, TheUnlockThreadLivesWhileOpen) {
  TZelUnlockThread* thread = catalog_->UnlockThread();
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(Rel(1).WaitWrite(), 0);
  Rel(1).EndWrite();
  auto& table = static_cast<TZelBaseTable&>(Rel(1));
  EXPECT_TRUE(zeltest::Eventually([&] { return table.UnlockAction() == tltNone; }));
  EXPECT_GT(thread->SweepCount(), 0u);
  catalog_->Close();
  EXPECT_EQ(catalog_->UnlockThread(), nullptr);
  // A short run; 1,000 rounds were run once under ASan.
  for (int i = 0; i < 100; ++i) {
    catalog_->Open();
    const TZelRltnIdx a = OpenTable("a");
    ASSERT_EQ(a, 1) << session_->Error();
    auto cursor = std::make_unique<TZelAccessor>(catalog_->GetRelation(a), u"cursor");
    cursor->First();
    catalog_->Close();
    cursor.reset();
  }
}

}  // namespace

namespace {

// The password callback of the key loop: counts its questions and answers
// with the key of the moment (nullptr: gives up).
int gKeyQuestions = 0;
const char16_t* gAnswerKey = nullptr;
int16_t AnswerKey(int16_t, const char16_t*, char16_t* Buffer) {
  ++gKeyQuestions;
  if (!gAnswerKey) return 1;
  std::u16string_view key(gAnswerKey);
  std::copy(key.begin(), key.end(), Buffer);
  Buffer[key.size()] = 0;
  return 0;
}

// A table with a key of its own opens through the password callback; a
// callback that never gives the right key is asked ten times, then the -38
// stands.
TEST_F(CatalogTest, TheKeyLoopAsksAtMostTenTimes) {
  ASSERT_EQ(Create("k.zelt", 6, {{u"N", ctInteger}}, temRijndael, u"secret"), 0);
  catalog_->Open();
  struct Case {
    const char16_t* Answer;
    int Questions;
    bool Opens;
  };
  const Case cases[] = {{u"secret", 1, true}, {u"wrong", 10, false}, {nullptr, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Questions);
    gKeyQuestions = 0;
    gAnswerKey = c.Answer;
    session_->services.SetPasswordCallback(c.Answer || c.Questions ? &AnswerKey : nullptr);
    const TZelRltnIdx k = catalog_->TryOpenTable(Path("k"), String(), 15, true, false);
    EXPECT_EQ(gKeyQuestions, c.Questions);
    if (c.Opens) {
      EXPECT_GT(k, 0) << session_->Error();
      EXPECT_EQ(catalog_->TryCloseRelation(k, false, true), 0);
    } else {
      EXPECT_EQ(k, -38);
    }
  }
  session_->services.SetPasswordCallback(nullptr);
  EXPECT_EQ(catalog_->TryOpenTable(Path("k"), String(), 15, true, false), -38);
}

// An open that succeeds at a later try (read-only, after the write-protected
// file refused writing; with the key the callback gave) leaves no error of
// the tries that failed; an error recorded before it stays as it was.
TEST_F(CatalogTest, AnOpenThatSucceedsAtARetryLeavesNoErrorOfItsTries) {
  ASSERT_EQ(Create("k.zelt", 6, {{u"N", ctInteger}}, temRijndael, u"secret"), 0);
  MakeTable("locked.zelt");
  catalog_->Open();
  session_->services.SetPasswordCallback(&AnswerKey);
  gAnswerKey = u"secret";
  struct Case {
    const char* Name;
    bool ErrorBefore;
  };
  for (const Case& c : {Case{"k", false}, Case{"locked", false}, Case{"k", true}, Case{"locked", true}}) {
    SCOPED_TRACE(testing::Message() << c.Name << (c.ErrorBefore ? " after an error" : ""));
    gKeyQuestions = 0;
    session_->services.ClearLastError();
    if (c.ErrorBefore) session_->services.SetLastError(zel::err::kInvalidParameterValue, {String(u"before")});
    const TZelRltnIdx opened = catalog_->TryOpenTable(Path(c.Name), String(), 15, true, false);
    ASSERT_GT(opened, 0) << session_->Error();
    EXPECT_EQ(gKeyQuestions, c.Name == std::string("k") ? 1 : 0);
    EXPECT_EQ(session_->services.LastErrorCode(), c.ErrorBefore ? zel::err::kInvalidParameterValue : 0) << session_->Error();
    if (c.ErrorBefore) EXPECT_NE(session_->services.LastErrorMsg().find(u"before"), String::npos);
    EXPECT_EQ(catalog_->TryCloseRelation(opened, false, true), 0);
  }
  session_->services.SetPasswordCallback(nullptr);
  gAnswerKey = nullptr;
}

}  // namespace

namespace {

// Two sessions, each with its own catalog on its own thread, append to one
// table of a directory database and read it meanwhile; every record arrives
// once.
TEST_F(CatalogTest, TwoSessionsOnTwoThreads) {
  constexpr int kRecords = 200;
  MakeTable("t.zelt");
  catalog_.reset();
  session_.reset();
  auto work = [&](int16_t Hdl, std::atomic<int>& Failures) {
    Session s(Hdl, uint32_t(3000 + Hdl));
    TZelCatalog catalog(&s.services);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    const TZelRltnIdx t = catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) {
      ++Failures;
      return;
    }
    auto& table = static_cast<TZelBaseTable&>(*catalog.GetRelation(t));
    std::vector<uint8_t> b(size_t(table.GetRecordSize()), 0);
    for (int i = 0; i < kRecords; ++i) {
      if (table.AppendRecord(b.data(), TZelBlobDataList()) <= 0) ++Failures;
      if (catalog.GetAccessor(t)->Last() != 0) ++Failures;
    }
    catalog.Close();
  };
  std::atomic<int> failures{0};
  std::thread one([&] { work(1, failures); });
  std::thread two([&] { work(2, failures); });
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  session_ = std::make_unique<Session>(1, 1001);
  int16_t r = 0;
  auto table = session_->Open(Path("t.zelt"), 15, r);
  ASSERT_EQ(r, 0) << session_->Error();
  EXPECT_EQ(table->GetRecordCount(), 2 * kRecords);
}

}  // namespace
