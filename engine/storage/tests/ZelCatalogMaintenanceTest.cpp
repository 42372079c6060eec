// Copying records between tables, checking tables into "CheckResults",
// backing a database up and compacting it, and the views closed at a
// change of the schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelUnlockThread.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace catalogtest;
namespace fs = std::filesystem;

class CatalogMaintenanceTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    session_->services.SetPrivateDir(os::Utf8ToString(private_.Path()));
    catalog_->Open();
  }
  int16_t Make(const std::string& Name, const std::vector<ColumnSpec>& Specs, TZelNamedDefs* Keys = nullptr) {
    return catalog_->CreateTable(Path(Name), String(), nullptr, rfmAll, nullptr, nullptr, nullptr, Keys,
                                 *MakeColumns(session_->services, Specs), 1000, 6, String(), temNone);
  }
  // Appends one row of texts through the default accessor.
  void Row(TZelRltnIdx RltnIdx, std::vector<String> Values) {
    TZelAccessor& a = *catalog_->GetAccessor(RltnIdx);
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    int16_t column = 0;
    for (const String& v : Values) {
      ++column;
      if (!v.empty()) ASSERT_EQ(a.SetAsStringW(column, v, false), 0) << session_->Error();
    }
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  // Every row through a fresh accessor in record order, columns joined
  // by "|".
  std::vector<std::string> Rows(TZelRltnIdx RltnIdx) {
    TZelAccessor a(catalog_->GetRelation(RltnIdx), u"Rows");
    std::vector<std::string> rows;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      std::string row;
      for (int16_t c = 1; c <= Rel(RltnIdx).GetColumnCount(); ++c) {
        String v;
        a.GetAsString(c, v);
        row += (c > 1 ? "|" : "") + os::StringToUtf8(v);
      }
      rows.push_back(row);
    }
    return rows;
  }
  TZelRltnIdx LinkTableOf(TZelRltnIdx RltnIdx, int16_t Column) {
    return dynamic_cast<TZelAdlColumnDef*>(Rel(RltnIdx).GetColumnDef(Column))->LinkedRltnIdx;
  }
  os::ScopedTempDir private_{"private"};
};

std::vector<ColumnSpec> Source() {
  return {{u"Id", ctRecordId, 1}, {u"Name", ctWideString, 20}, {u"Others", ctRelation, 0, 0, u"other"}};
}

std::unique_ptr<TZelNamedDefs> UniqueName() {
  auto keys = std::make_unique<TZelNamedDefs>();
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"ByName", false, u"Name"));
  return keys;
}

TEST_F(CatalogMaintenanceTest, TransferKeepsIdsAndLinkRecordsAndSkipsDuplicates) {
  ASSERT_EQ(Make("other", {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(Make("src", Source()), 0) << session_->Error();
  auto keys = UniqueName();
  ASSERT_EQ(Make("dst", Source(), keys.get()), 0) << session_->Error();
  const TZelRltnIdx src = Open("src"), dst = Open("dst");
  ASSERT_GT(src, 0) << session_->Error();
  ASSERT_GT(dst, 0) << session_->Error();
  for (const char16_t* name : {u"a", u"b", u"a", u"c"}) ASSERT_NO_FATAL_FAILURE(Row(src, {u"", name}));
  const TZelRltnIdx srcLinks = LinkTableOf(src, 3), dstLinks = LinkTableOf(dst, 3);
  ASSERT_GT(srcLinks, 0);
  ASSERT_GT(dstLinks, 0);
  // Record 1 links to 7 and 8, the duplicate 3 to 9, record 4 to 10.
  for (auto [owner, linked] : {std::pair{1, 7}, {1, 8}, {3, 9}, {4, 10}})
    ASSERT_NO_FATAL_FAILURE(Row(srcLinks, {os::IntToStr(owner), os::IntToStr(linked)}));

  TZelTransferVector mapping;
  catalog_->GetTakeOver(src, dst, true, mapping);
  ASSERT_GE(mapping.Count(), 2);
  EXPECT_EQ(mapping.Source(1), 1);
  EXPECT_EQ(mapping.Destination(2), 2);

  EXPECT_EQ(catalog_->TransferRelation(src, dst, nullptr, true, nullptr, mapping), 4) << session_->Error();
  std::vector<std::string> ids;
  for (const std::string& r : Rows(dst)) ids.push_back(r.substr(0, r.find('|', 2)));
  EXPECT_EQ(ids, (std::vector<std::string>{"1|a", "2|b", "4|c"}));
  EXPECT_EQ(Rows(dstLinks), (std::vector<std::string>{"1|7", "1|8", "4|10"}));
  EXPECT_EQ(Rel(src).CountReadLocks(), 0);
  EXPECT_EQ(Rel(dst).CountWriteLocks(), 0);

  // Without IgnoreDuplicates the first duplicate stops the copy.
  ASSERT_EQ(Make("dst2", Source(), UniqueName().get()), 0) << session_->Error();
  const TZelRltnIdx dst2 = Open("dst2");
  ASSERT_GT(dst2, 0) << session_->Error();
  EXPECT_EQ(catalog_->TransferRelation(src, dst2, nullptr, false, nullptr, mapping), -30);
  EXPECT_EQ(Rel(dst2).GetRecordCount(), 2);
  EXPECT_EQ(Rel(dst2).CountWriteLocks(), 0);

  // A name only: the destination draws record ids of its own.
  TZelTransferVector names;
  catalog_->GetTakeOver(src, dst2, false, names);
  ASSERT_EQ(names.Count(), 2);  // Name and the relation column, no record id
  EXPECT_EQ(names.Source(1), 2);
  EXPECT_FALSE(catalog_->CanTransferField(src, 2, 1, dst2));  // a text into a record id
}

// Duplicates skipped on purpose are no failure: no last error is left and no
// line per duplicate is logged. Without skipping, the first one stops the
// copy as an error.
TEST_F(CatalogMaintenanceTest, SkippedDuplicatesLeaveNoErrorAndNoLogLines) {
  const struct {
    bool Ignore;
    int32_t Result;
    int32_t Written;
    int32_t LastError;
    size_t ErrorLines;
  } cases[] = {{true, 6, 3, 0, 0}, {false, -30, 2, 30, 1}};
  const std::vector<ColumnSpec> spec{{u"Id", ctRecordId, 1}, {u"Name", ctWideString, 20}};
  ASSERT_EQ(Make("src", spec), 0) << session_->Error();
  const TZelRltnIdx src = Open("src");
  ASSERT_GT(src, 0) << session_->Error();
  for (const char16_t* name : {u"a", u"b", u"a", u"c", u"b", u"a"}) ASSERT_NO_FATAL_FAILURE(Row(src, {u"", name}));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ignore ? "duplicates ignored" : "duplicates refused");
    const std::string name = "dst" + std::to_string(n++);
    auto keys = UniqueName();
    ASSERT_EQ(Make(name, spec, keys.get()), 0) << session_->Error();
    const TZelRltnIdx dst = Open(name);
    ASSERT_GT(dst, 0) << session_->Error();
    TZelTransferVector mapping;
    catalog_->GetTakeOver(src, dst, false, mapping);
    TZelServices& services = session_->services;
    ASSERT_EQ(services.SetLogLevel(2), 0);
    services.ClearLastError();
    EXPECT_EQ(catalog_->TransferRelation(src, dst, nullptr, c.Ignore, nullptr, mapping), c.Result);
    EXPECT_EQ(Rel(dst).GetRecordCount(), c.Written);
    EXPECT_EQ(services.LastErrorCode(), c.LastError) << session_->Error();
    const String log = services.LogFileName(1);
    ASSERT_EQ(services.SetLogLevel(0), 0);
    std::ifstream in(os::StringToUtf8(log));
    size_t errorLines = 0;
    for (std::string line; std::getline(in, line);) errorLines += line.find("Error 30") != std::string::npos;
    EXPECT_EQ(errorLines, c.ErrorLines);
  }
}

class ThrowingCondition : public zeltest::FakeCondition {
 public:
  ThrowingCondition() : zeltest::FakeCondition(tesVelmoSQL, u"N > 1") {}
  bool Evaluate(TZelRltnIdx, const void*) override { throw EZelEngine(2, {String(u"x")}); }
};

int gCalls = 0;
int16_t CancelSecond(int32_t, int32_t) { return ++gCalls >= 2 ? 1 : 0; }

TEST_F(CatalogMaintenanceTest, AProgressAnswerOfOneCancelsTheTransfer) {
  ASSERT_EQ(Make("src", {{u"N", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(Make("dst", {{u"N", ctInteger}}), 0) << session_->Error();
  const TZelRltnIdx src = Open("src"), dst = Open("dst");
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(Row(src, {os::IntToStr(i)}));
  TZelTransferVector mapping;
  catalog_->GetTakeOver(src, dst, false, mapping);
  gCalls = 0;
  EXPECT_EQ(catalog_->TransferRelation(src, dst, CancelSecond, false, nullptr, mapping), -114);
  EXPECT_EQ(gCalls, 2);  // (0, 5), then after the first record
  EXPECT_EQ(Rel(dst).GetRecordCount(), 1);
  EXPECT_EQ(Rel(src).CountReadLocks(), 0);
  EXPECT_EQ(Rel(dst).CountWriteLocks(), 0);

  // An exception out of the condition passes, and ends both locks as well.
  ThrowingCondition condition;
  EXPECT_THROW(catalog_->TransferRelation(src, dst, nullptr, false, &condition, mapping), EZelEngine);
  EXPECT_EQ(Rel(src).CountReadLocks(), 0);
  EXPECT_EQ(Rel(dst).CountWriteLocks(), 0);
}

TEST_F(CatalogMaintenanceTest, CheckTableWritesIntoCheckResults) {
  ASSERT_EQ(Make("t", {{u"N", ctInteger}}), 0) << session_->Error();
  const TZelRltnIdx t = Open("t");
  ASSERT_GT(t, 0);
  EXPECT_EQ(catalog_->CheckTable(77, nullptr), 0);
  const TZelRltnIdx results = catalog_->CheckTable(t, nullptr);
  ASSERT_GT(results, 0) << session_->Error();
  TZelRelation& r = Rel(results);
  EXPECT_TRUE(r.Temporary);
  EXPECT_EQ(os::StringToUtf8(r.StdName()).substr(0, 13), "CheckResults_");
  ASSERT_EQ(r.GetColumnCount(), 5);
  const std::pair<const char16_t*, int16_t> layout[] = {
      {u"TableName", ctString}, {u"ObjectType", ctEnum}, {u"ObjectName", ctString}, {u"Severity", ctByte},
      {u"Description", ctString}};
  for (int16_t c = 1; c <= 5; ++c) {
    EXPECT_EQ(r.GetFieldName(c), layout[c - 1].first);
    EXPECT_EQ(r.GetDataType(c), layout[c - 1].second);
  }
  EXPECT_TRUE(r.GetColumnDef(1)->Nullable());
  EXPECT_FALSE(r.GetColumnDef(5)->Nullable());
  EXPECT_EQ(r.GetEnumString(2, 3), u"Index");
  EXPECT_EQ(Rows(results), std::vector<std::string>{});

  // A row reported by a check arrives in the table as written.
  std::vector<uint8_t> row;
  ASSERT_EQ(static_cast<TZelBaseTable&>(Rel(t)).AddCheckResult(u"t", 3, row, &r, u"Index cannot be found", 1, u"X"),
            0)
      << session_->Error();
  EXPECT_EQ(Rows(results), std::vector<std::string>{"t|Index|X|1|Index cannot be found"});

  // All relations: the earlier result table is checked too.
  const TZelRltnIdx all = catalog_->CheckTable(0, nullptr);
  ASSERT_GT(all, 0) << session_->Error();
  EXPECT_NE(all, results);
}

// Views are temporary tables with a random suffix; every change of the
// schema closes them, and no table of another name.
TEST_F(CatalogMaintenanceTest, SchemaViewsCloseAtAChangeOfTheSchema) {
  ASSERT_EQ(Make("t", {{u"N", ctInteger}}), 0) << session_->Error();
  auto defs = MakeColumns(session_->services, {{u"N", ctInteger}});
  const TZelRltnIdx view = catalog_->CreateAndOpenTempTable(u"sys_UserIndexes", *defs);
  const TZelRltnIdx other = catalog_->CreateAndOpenTempTable(u"sys_UserIndexesX", *defs);
  ASSERT_GT(view, 0) << session_->Error();
  ASSERT_GT(other, 0) << session_->Error();
  ASSERT_EQ(catalog_->RenameTable(Path("t"), Path("u"), String()), 0) << session_->Error();
  EXPECT_FALSE(catalog_->IsValidRltnIdx(view));
  EXPECT_TRUE(catalog_->IsValidRltnIdx(other));
}

TEST_F(CatalogMaintenanceTest, BackupToADirectoryAndToACompoundFile) {
  ASSERT_EQ(Make("other", {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(Make("src", Source(), UniqueName().get()), 0) << session_->Error();
  const TZelRltnIdx src = Open("src");
  ASSERT_GT(src, 0) << session_->Error();
  // Posted, but still held in this session's pages by the delayed unlock.
  for (const char16_t* name : {u"a", u"b", u"c"}) ASSERT_NO_FATAL_FAILURE(Row(src, {u"", name}));

  os::ScopedTempDir backups{"backups"};
  const String dirTarget = os::Utf8ToString(backups.File("copy"));
  ASSERT_NO_THROW(catalog_->BackupDatabase(0, dirTarget)) << session_->Error();
  for (const char* file : {"src.zelt", "other.zelt", "src!rel_Others.zelt"})
    EXPECT_TRUE(fs::exists(backups.File(std::string("copy/") + file))) << file;
  EXPECT_EQ(Rel(src).CountReadLocks(), 0);

  // A target that exists: 72, nothing of it touched, no lock left.
  try {
    catalog_->BackupDatabase(0, dirTarget);
    ADD_FAILURE() << "no exception";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 72);
  }
  EXPECT_TRUE(fs::exists(backups.File("copy/src.zelt")));
  EXPECT_EQ(Rel(src).CountReadLocks(), 0);

  ASSERT_NO_THROW(catalog_->BackupDatabase(1, os::Utf8ToString(backups.File("single"))));
  ASSERT_TRUE(fs::exists(backups.File("single.zeld")));

  // Each copy opens with every record, and its indexes match the data.
  {
    TZelCatalog copy(&session_->services);
    catalog_->Close();
    copy.SetLocation(dirTarget);
    copy.Open();
    const TZelRltnIdx t = copy.TryOpenTable(dirTarget + u"/src", String(), 15, true, false);
    ASSERT_GT(t, 0) << session_->Error();
    EXPECT_EQ(copy.GetRelation(t)->GetRecordCount(), 3);
    const TZelRltnIdx check = copy.CheckTable(t, nullptr);
    ASSERT_GT(check, 0) << session_->Error();
    EXPECT_EQ(copy.GetRelation(check)->GetRecordCount(), 0);
  }
  {
    TKxCompoundFileIntf compound(os::Utf8ToString(backups.File("single.zeld")));
    compound.Open();
    auto locks = std::make_unique<TKxOSFileSystem>();
    locks->SetBaseDirectory(os::Utf8ToString(backups.Path()) + u"/");
    session_->services.SetLockFileSystem(std::move(locks));
    session_->services.SetDatabaseType(dbtSingleFile);
    session_->services.SetDataFileSystem(&compound);
    {
      TZelCatalog copy(&session_->services);
      copy.Open();
      const TZelRltnIdx t = copy.TryOpenTable(u"src", String(), 15, true, false);
      ASSERT_GT(t, 0) << session_->Error();
      EXPECT_EQ(copy.GetRelation(t)->GetRecordCount(), 3);
    }
    session_->services.SetDataFileSystem(&session_->fs);
    compound.Close();
  }
}

// Host files of which the one named refuses to be read for a copy.
class RefusingFileSystem : public TKxOSFileSystem {
 public:
  std::string refused;
  int32_t OpenFile(const String& Path, int32_t Mode) override {
    if (os::StringToUtf8(Path).find(refused) != std::string::npos && Mode == 64) return -1;
    return TKxOSFileSystem::OpenFile(Path, Mode);
  }
};

// A backup that fails part way removes the target it made: no partial copy
// passes for a backup, and the next attempt is not refused with 72.
TEST_F(CatalogMaintenanceTest, AFailedBackupRemovesItsTarget) {
  ASSERT_EQ(Make("a", {{u"N", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(Make("b", {{u"N", ctInteger}}), 0) << session_->Error();
  const TZelRltnIdx a = Open("a"), b = Open("b");
  ASSERT_GT(b, 0) << session_->Error();
  RefusingFileSystem refusing;
  refusing.refused = "b.zelt";
  os::ScopedTempDir backups{"backups"};
  struct Case {
    int32_t Type;
    const char* Target;
    const char* Made;
  };
  for (const Case& c : {Case{0, "copy", "copy"}, Case{1, "single", "single.zeld"}}) {
    SCOPED_TRACE(c.Type);
    const String target = os::Utf8ToString(backups.File(c.Target));
    session_->services.SetOSFileSystem(&refusing);
    try {
      catalog_->BackupDatabase(c.Type, target);
      ADD_FAILURE() << "no exception";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 2);
    }
    session_->services.SetOSFileSystem(&session_->fs);
    EXPECT_FALSE(fs::exists(backups.File(c.Made)));
    EXPECT_EQ(Rel(a).CountReadLocks(), 0);
    EXPECT_EQ(Rel(b).CountReadLocks(), 0);
    EXPECT_NO_THROW(catalog_->BackupDatabase(c.Type, target));
    EXPECT_TRUE(fs::exists(backups.File(c.Made)));
  }
}

// A table another session holds locked refuses the backup: the exception
// only unwinds (9999), the session keeps the refused lock's own error,
// which the caller at the engine's boundary reports; nothing of the target
// is made and no read lock stays.
TEST_F(CatalogMaintenanceTest, ABackupRefusedALockSaysSoAndMakesNothing) {
  ASSERT_EQ(Make("a", {{u"N", ctInteger}}), 0) << session_->Error();
  ASSERT_EQ(Make("b", {{u"N", ctInteger}}), 0) << session_->Error();
  const TZelRltnIdx a = Open("a");
  ASSERT_GT(a, 0) << session_->Error();
  ASSERT_GT(Open("b"), 0) << session_->Error();
  Session other(2, 2002);
  int16_t r = 0;
  auto blocker = other.Open(Path("b.zelt"), 15, r);
  ASSERT_EQ(r, 0) << other.Error();
  ASSERT_EQ(blocker->WaitWrite(), 0) << other.Error();
  SetZelLockWaitSettings({1, 20});
  os::ScopedTempDir backups{"backups"};
  for (const auto& [type, made] : {std::pair{0, "copy"}, std::pair{1, "copy.zeld"}}) {
    SCOPED_TRACE(type);
    session_->services.ClearLastError();
    try {
      catalog_->BackupDatabase(type, os::Utf8ToString(backups.File("copy")));
      ADD_FAILURE() << "no exception";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), 9999);
      EXPECT_EQ(session_->services.SetLastError(e), -err::kTableLocked);
      EXPECT_EQ(session_->Error(), "Table is locked by another session");
    }
    EXPECT_FALSE(fs::exists(backups.File(made)));
    EXPECT_EQ(Rel(a).CountReadLocks(), 0);
  }
  blocker->EndWrite();
  blocker->Close();
}

TEST_F(CatalogMaintenanceTest, CompressDatabase) {
  // A directory database is left alone.
  EXPECT_EQ(catalog_->CompressDatabase(), 0);
  catalog_->Close();

  TKxCompoundFileIntf compound(Path("db.zeld"));
  compound.NewFile();
  compound.Open();
  auto locks = std::make_unique<TKxOSFileSystem>();
  locks->SetBaseDirectory(os::Utf8ToString(dir_.Path()) + u"/");
  session_->services.SetLockFileSystem(std::move(locks));
  session_->services.SetDatabaseType(dbtSingleFile);
  session_->services.SetDataFileSystem(&compound);
  {
    TZelCatalog db(&session_->services);
    db.Open();
    for (const char16_t* name : {u"a", u"b"}) {
      ASSERT_EQ(db.CreateTable(name, String(), nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr,
                               *MakeColumns(session_->services, {{u"Text", ctWideString, 200}}), 1000, 6, String(),
                               temNone),
                0)
          << session_->Error();
    }
    const TZelRltnIdx a = db.TryOpenTable(u"a", String(), 15, true, false);
    const TZelRltnIdx b = db.TryOpenTable(u"b", String(), 15, true, false);
    ASSERT_GT(a, 0) << session_->Error();
    for (int i = 0; i < 300; ++i) {
      TZelAccessor& acc = *db.GetAccessor(b);
      ASSERT_EQ(acc.Append(), 0);
      acc.SetAsStringW(1, String(150, u'x'), false);
      ASSERT_EQ(acc.Post(), 0) << session_->Error();
    }
    ASSERT_EQ(db.DeleteTable(b, rfmAll, true), 0) << session_->Error();
    TZelAccessor& acc = *db.GetAccessor(a);
    ASSERT_EQ(acc.Append(), 0);
    acc.SetAsStringW(1, u"kept", false);
    ASSERT_EQ(acc.Post(), 0) << session_->Error();
    ASSERT_EQ(db.GetRelation(a)->Flush(true), 0);
    const auto before = fs::file_size(dir_.File("db.zeld"));
    ASSERT_EQ(db.CompressDatabase(), 0) << session_->Error();
    EXPECT_LT(fs::file_size(dir_.File("db.zeld")), before);
    const TZelRltnIdx again = db.TryOpenTable(u"a", String(), 15, true, false);
    ASSERT_GT(again, 0) << session_->Error();
    EXPECT_EQ(db.GetRelation(again)->GetRecordCount(), 1);
  }
  session_->services.SetDataFileSystem(&session_->fs);
  compound.Close();
}

}  // namespace

namespace {

// The views of an unmanaged database over a small schema: a parent with a
// primary key, a child with a record id, a unique key, a check, a foreign
// key, an enumeration, a calculated column, a calculated index (which has
// no index columns) and a link column.
class SchemaViewsTest : public CatalogMaintenanceTest {
 protected:
  void SetUp() override {
    CatalogMaintenanceTest::SetUp();
    session_->services.SetOnCreateCondition([](TZelExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TZelCondition>(new zeltest::FakeCondition(Kind, Source));
    });
    session_->services.SetOnCreateCalculation([](TZelExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TZelCalculation>(new zeltest::FakeCalculation(Kind, Source));
    });
    auto parentKey = std::make_unique<TZelNamedDefs>();
    parentKey->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"P"));
    ASSERT_EQ(Make("parent", {{u"P", ctInteger}}, parentKey.get()), 0) << session_->Error();
    ASSERT_GT(Open("parent"), 0) << session_->Error();
    auto keys = std::make_unique<TZelNamedDefs>(), checks = std::make_unique<TZelNamedDefs>(),
         foreignKeys = std::make_unique<TZelNamedDefs>(), indexes = std::make_unique<TZelNamedDefs>();
    indexes->Add(std::make_unique<TZelSortDef>(u"ByCalc", true, false, u"P + 1"));
    keys->Add(std::make_unique<TZelCandidateKeyDef>(u"ByName", false, u"Name"));
    checks->Add(std::make_unique<TZelCheckDef>(u"", std::make_unique<zeltest::FakeCondition>(tesVelmoSQL, u"P > 0")));
    foreignKeys->Add(std::make_unique<TZelForeignKeyDef>(u"", traCascade, traNone, u"P", u"parent", u"P"));
    ASSERT_EQ(catalog_->CreateTable(Path("child"), String(), nullptr, rfmAll, indexes.get(), foreignKeys.get(), checks.get(),
                                    keys.get(),
                                    *MakeColumns(session_->services,
                                                 {{u"Id", ctRecordId, 1},
                                                  {u"Name", ctWideString, 20},
                                                  {u"P", ctInteger, 0, kColNullable},
                                                  {u"Kind", ctEnum, 0, 0, u"x,y"},
                                                  {u"Calc", ctInteger, 0, kColCalcOnWrite, u"", u"P + 1"},
                                                  {u"Up", ctLink, 0, 0, u"parent"}}),
                                    1000, 6, String(), temNone),
              0)
        << session_->Error();
  }
  std::vector<std::string> View(const char16_t* Name) {
    const TZelRltnIdx view = catalog_->OpenTable(Name, String(), 15, false, false, false);
    EXPECT_GT(view, 0) << session_->Error();
    if (view <= 0) return {};
    std::vector<std::string> rows = Rows(view);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(SchemaViewsTest, EveryViewListsTheSchema) {
  const std::string dir = dir_.Path();
  EXPECT_EQ(View(u"sys_UserTables"), (std::vector<std::string>{"child|" + dir + "/child.zelt|",
                                                               "parent|" + dir + "/parent.zelt|"}));
  // Columns: ordinal, type code, nullability, precision, purposes and
  // source of a calculation (0 and null without one: the purposes column
  // holds no null), collation, value list, index text or linked table.
  EXPECT_EQ(View(u"sys_UserColumns"), (std::vector<std::string>{"child|Calc|5|16|False||4|P + 1|",
                                                                "child|Id|1|9|False||0||",
                                                                "child|Kind|4|8|False||0||x,y",
                                                                "child|Name|2|18|False|20|0||",
                                                                "child|P|3|16|True||0||",
                                                                "child|Up|6|10|False||0||parent",
                                                                "parent|P|1|16|False||0||"}));
  const struct {
    const char16_t* View;
    std::vector<std::string> Rows;
  } views[] = {
      {u"sys_UserTableConstraints",
       {"ByName|child|Unique", "Check1|child|Check", "FK1|child|ForeignKey", "sys_Primary|parent|PrimaryKey"}},
      {u"sys_UserKeyColumns", {"child|ByName|Name|2", "child|sys_Inr|Id|1", "parent|sys_Primary|P|1"}},
      {u"sys_UserCheckConstraints", {"child|Check1|P > 0"}},
      {u"sys_UserReferentialConstraints", {"child|FK1|parent|sys_Primary|NoAction|Cascade"}},
      {u"sys_UserIndexes",
       {"child|ByCalc|Calculated|False", "child|ByName|Hierarchical|True", "child|sys_FKFK1|Hierarchical|False", "child|sys_In1|Hierarchical|False",
        "child|sys_Inr|Hierarchical|False", "parent|sys_Primary|Hierarchical|True"}},
      {u"sys_UserIndexColumns",
       {"child|ByName|Name|1|Ascending", "child|sys_FKFK1|P|1|Ascending", "child|sys_In1|Up|1|Ascending",
        "child|sys_Inr|Id|1|Ascending", "parent|sys_Primary|P|1|Ascending"}},
  };
  for (const auto& v : views) EXPECT_EQ(View(v.View), v.Rows) << os::StringToUtf8(v.View);
  // Only the eight names are views; the tables opened to fill them are
  // closed again.
  EXPECT_EQ(catalog_->OpenTable(u"sys_UserThings", String(), 15, false, false, false), -37);
  EXPECT_EQ(catalog_->FindRltnIdx(u"child"), 0);
}

// Each open of a view is a snapshot of its own, taken then; closing the
// views frees every copy and its files.
TEST_F(SchemaViewsTest, EachOpenOfAViewIsAFreshSnapshot) {
  const TZelRltnIdx first = catalog_->OpenTable(u"sys_UserTables", String(), 15, false, false, false);
  ASSERT_GT(first, 0) << session_->Error();
  // A table made beside the catalog's back (as another process would).
  ASSERT_EQ(Create("late.zelt", 6, {{u"N", ctInteger}}), 0) << session_->Error();
  const TZelRltnIdx second = catalog_->OpenTable(u"sys_UserTables", String(), 15, false, false, false);
  ASSERT_GT(second, 0) << session_->Error();
  EXPECT_NE(second, first);
  EXPECT_EQ(Rows(first).size(), 2u);
  EXPECT_EQ(Rows(second).size(), 3u);
  auto viewFiles = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(private_.Path()))
      count += entry.path().filename().string().starts_with("sys_UserTables_");
    return count;
  };
  EXPECT_GE(viewFiles(), 2);
  catalog_->CloseSchemaViews();
  EXPECT_FALSE(catalog_->IsValidRltnIdx(first));
  EXPECT_FALSE(catalog_->IsValidRltnIdx(second));
  EXPECT_EQ(viewFiles(), 0);
}

TEST_F(SchemaViewsTest, AViewIsClosedByTheNextChangeOfTheSchema) {
  const TZelRltnIdx view = catalog_->OpenTable(u"sys_UserTables", String(), 15, false, false, false);
  ASSERT_GT(view, 0) << session_->Error();
  EXPECT_TRUE(Rel(view).Temporary);
  // The key column is there, and empty.
  EXPECT_EQ(Rel(view).GetFieldName(3), u"Key");
  ASSERT_EQ(catalog_->RenameTable(Path("child"), Path("kid"), String()), 0) << session_->Error();
  EXPECT_FALSE(catalog_->IsValidRltnIdx(view));
  EXPECT_EQ(View(u"sys_UserTables"), (std::vector<std::string>{"kid|" + dir_.Path() + "/kid.zelt|",
                                                               "parent|" + dir_.Path() + "/parent.zelt|"}));
}

}  // namespace

namespace {

bool IsWordChar(char16_t C) { return C == u'_' || (C >= u'0' && C <= u'9') || ((C | 0x20) >= u'a' && (C | 0x20) <= u'z'); }
bool PlainIdentifier(const String& Text) {
  if (Text.empty() || (Text[0] >= u'0' && Text[0] <= u'9')) return false;
  return std::all_of(Text.begin(), Text.end(), IsWordChar);
}
String SameText(const String& Text) { return Text; }
// Whole words only.
String ReplaceWord(const String& Text, const String& Old, const String& New) {
  String out;
  for (size_t i = 0; i < Text.size();) {
    size_t j = i;
    while (j < Text.size() && IsWordChar(Text[j])) ++j;
    if (j == i) {
      out += Text[i++];
      continue;
    }
    const String word = Text.substr(i, j - i);
    out += word == Old ? New : word;
    i = j;
  }
  return out;
}

class AlterTableTest : public CatalogMaintenanceTest {
 protected:
  void TearDown() override {
    SetZelIdentifierHook(nullptr);
    CatalogMaintenanceTest::TearDown();
  }
  void SetUp() override {
    CatalogMaintenanceTest::SetUp();
    const TZelIdentifierHook hook{&PlainIdentifier, &SameText, &ReplaceWord};
    SetZelIdentifierHook(&hook);
    ASSERT_EQ(Make("other", {{u"Id", ctRecordId, 1}}), 0) << session_->Error();
    auto indexes = std::make_unique<TZelNamedDefs>();
    indexes->Add(std::make_unique<TZelSortDef>(u"ByName", false, false, u"Name"));
    ASSERT_EQ(catalog_->CreateTable(Path("t"), String(), nullptr, rfmAll, indexes.get(), nullptr, nullptr, nullptr,
                                    *MakeColumns(session_->services, Columns()), 1000, 6, String(), temNone),
              0)
        << session_->Error();
    t_ = Open("t");
    ASSERT_GT(t_, 0) << session_->Error();
    for (const char16_t* name : {u"c", u"a", u"b"}) ASSERT_NO_FATAL_FAILURE(Row(t_, {u"", name, u"7", u"", u"1"}));
    for (auto [owner, linked] : {std::pair{1, 5}, {3, 6}})
      ASSERT_NO_FATAL_FAILURE(Row(LinkTableOf(t_, 4), {os::IntToStr(owner), os::IntToStr(linked)}));
  }
  static std::vector<ColumnSpec> Columns() {
    return {{u"Id", ctRecordId, 1},
            {u"Name", ctWideString, 20},
            {u"N", ctInteger},
            {u"Others", ctRelation, 0, 0, u"other"},
            {u"Gone", ctInteger, 0, kColNullable}};
  }
  // Id, Name renamed Title and widened, N a big integer, Others kept, Gone
  // dropped, Extra added.
  int16_t Alter(int16_t Level, TZelNamedDefs* Keys = nullptr) {
    TZelTransferVector mapping;
    for (auto [from, to] : {std::pair<int16_t, int16_t>{1, 1}, {2, 2}, {3, 3}, {4, 4}}) mapping.Add(from, to);
    return catalog_->AlterTable(t_, String(), nullptr, mapping, nullptr, nullptr, Keys,
                                *MakeColumns(session_->services,
                                             {{u"Id", ctRecordId, 1},
                                              {u"Title", ctWideString, 30},
                                              {u"N", ctBigInt},
                                              {u"Others", ctRelation, 0, 0, u"other"},
                                              {u"Extra", ctInteger, 0, kColNullable}},
                                             Level),
                                1000, Level, String(), temNone);
  }
  // The rows in the order of index IndexName.
  std::vector<std::string> ByIndex(const char16_t* IndexName) {
    TZelAccessor a(catalog_->GetRelation(t_), u"ByIndex");
    a.SetAccess(tatIndex, Rel(t_).GetIndexNo(IndexName), false);
    std::vector<std::string> rows;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      String id, title;
      a.GetAsString(1, id);
      a.GetAsString(2, title);
      rows.push_back(os::StringToUtf8(id + u":" + title));
    }
    return rows;
  }
  TZelRltnIdx t_ = 0;
};

TEST_F(AlterTableTest, KeepsIndexRightsIdsDataOrderAndLinkRecords) {
  const uint16_t rights = Rel(t_).Rights();
  auto keys = std::make_unique<TZelNamedDefs>();
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"ByTitle", false, u"Title"));
  ASSERT_EQ(Alter(6, keys.get()), 0) << session_->Error();
  EXPECT_EQ(catalog_->FindRltnIdx(u"t"), t_);
  EXPECT_EQ(Rel(t_).Rights(), rights);
  ASSERT_EQ(Rel(t_).GetColumnCount(), 5);
  EXPECT_EQ(Rel(t_).GetFieldName(2), u"Title");
  EXPECT_EQ(Rel(t_).GetDataType(3), ctBigInt);
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1|c|7||", "2|a|7||", "3|b|7||"}));
  // The user index came along with the renamed column.
  EXPECT_EQ(ByIndex(u"ByName"), (std::vector<std::string>{"2:a", "3:b", "1:c"}));
  EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
  // The new unique key holds.
  TZelAccessor& a = *catalog_->GetAccessor(t_);
  ASSERT_EQ(a.Append(), 0);
  a.SetAsStringW(2, u"a", false);
  EXPECT_EQ(a.Post(), -30);
  a.Cancel();
  EXPECT_FALSE(fs::exists(dir_.File("~t.zelt")));
  // The level changes too: the table takes the file name of its level.
  ASSERT_EQ(Alter(5), 0) << session_->Error();
  EXPECT_TRUE(fs::exists(dir_.File("t.dat")));
  EXPECT_FALSE(fs::exists(dir_.File("t.zelt")));
  EXPECT_EQ(Rel(t_).GetLevel(), 5);
  EXPECT_EQ(Rows(t_).size(), 3u);
}

TEST_F(AlterTableTest, RefusalsLeaveTheTableAsItWas) {
  {
    // A cursor on the table.
    TZelAccessor cursor(catalog_->GetRelation(t_), u"cursor");
    EXPECT_EQ(Alter(6), -175);
    EXPECT_EQ(cursor.First(), 0);
    EXPECT_EQ(Rel(t_).GetRecordCount(), 3);
  }
  {
    // Another process with the table open.
    auto child = HoldTableOpen(Path("t.zelt"));
    ASSERT_EQ(child->Receive(), 'o');
    EXPECT_EQ(Alter(6), -103);
    EXPECT_EQ(Rel(t_).GetRecordCount(), 3);
    EXPECT_EQ(Rel(t_).GetFieldName(2), u"Name");
    child->Send('c');
    ASSERT_EQ(child->Receive(), 'd');
    EXPECT_EQ(child->Wait(), 0);
  }
  // A taken target name: the level-5 file name is another file.
  { std::ofstream(dir_.File("t.dat")) << "not a table"; }
  EXPECT_LT(Alter(5), 0);
  EXPECT_EQ(catalog_->FindRltnIdx(u"t"), t_);
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(t_));
  EXPECT_EQ(Rel(t_).GetFieldName(2), u"Name");
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1|c|7||1", "2|a|7||1", "3|b|7||1"}));
  EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
  EXPECT_EQ(ByIndex(u"ByName"), (std::vector<std::string>{"2:a", "3:b", "1:c"}));
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// A level names a kept relation column's link table ("t!rel_Others.zelt"
// at level 6, "Others.rel" below): the link table takes the new level's
// name with the table, both ways, so the table opens again after it is
// closed, its link records with it.
TEST_F(AlterTableTest, ALevelChangeRenamesTheKeptLinkTables) {
  struct Step {
    int16_t Level;
    const char* Table;
    const char* LinkTable;
    const char* OldLinkTable;
  } steps[] = {{5, "t.dat", "Others.rel", "t!rel_Others.zelt"}, {6, "t.zelt", "t!rel_Others.zelt", "Others.rel"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Level);
    ASSERT_EQ(Alter(s.Level), 0) << session_->Error();
    EXPECT_TRUE(fs::exists(dir_.File(s.LinkTable)));
    EXPECT_FALSE(fs::exists(dir_.File(s.OldLinkTable)));
    EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
    ASSERT_EQ(catalog_->TryCloseRelation(t_, true, true), 0) << session_->Error();
    t_ = Open(s.Table);
    ASSERT_GT(t_, 0) << session_->Error();
    EXPECT_EQ(Rel(t_).GetLevel(), s.Level);
    EXPECT_EQ(Rows(t_).size(), 3u);
    EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
  }
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// The link table's way between the level's names never passes over a file
// of its own: a table named after the relation column ("Others.zelt") stays
// as it was, and a file already under the new name ("Others.rel") refuses
// the restructure before anything changes, the table still opening with its
// link records.
TEST_F(AlterTableTest, ALevelChangeLeavesOtherFilesUnderTheLinkTablesNames) {
  const auto plant = [&](const char* Name) {
    std::ofstream(dir_.File(Name), std::ios::binary) << "not a link table";
  };
  const auto planted = [&](const char* Name) {
    std::ifstream in(dir_.File(Name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  plant("Others.rel");
  EXPECT_EQ(Alter(5), -err::kWriteFile);
  EXPECT_EQ(planted("Others.rel"), "not a link table");
  EXPECT_TRUE(fs::exists(dir_.File("t!rel_Others.zelt")));
  ASSERT_EQ(catalog_->TryCloseRelation(t_, true, true), 0) << session_->Error();
  t_ = Open("t.zelt");
  ASSERT_GT(t_, 0) << session_->Error();
  EXPECT_EQ(Rel(t_).GetLevel(), 6);
  EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
  fs::remove(dir_.File("Others.rel"));

  plant("Others.zelt");
  ASSERT_EQ(Alter(5), 0) << session_->Error();
  EXPECT_EQ(planted("Others.zelt"), "not a link table");
  ASSERT_EQ(catalog_->TryCloseRelation(t_, true, true), 0) << session_->Error();
  t_ = Open("t.dat");
  ASSERT_GT(t_, 0) << session_->Error();
  EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
}

// A table whose link table is missing does not open; the error names the
// table and the missing file.
TEST_F(AlterTableTest, AMissingLinkTableIsNamedWithItsTable) {
  const TZelRltnIdx link = LinkTableOf(t_, 4);
  ASSERT_EQ(catalog_->TryCloseRelation(t_, true, true), 0) << session_->Error();
  if (catalog_->IsActiveRltnIdx(link)) ASSERT_EQ(catalog_->TryCloseRelation(link, true, true), 0) << session_->Error();
  fs::rename(dir_.File("t!rel_Others.zelt"), dir_.File("elsewhere.zelt"));
  EXPECT_EQ(Open("t"), -err::kFileNotFoundOrAccessDenied);
  EXPECT_NE(session_->Error().find("t!rel_Others.zelt"), std::string::npos) << session_->Error();
  EXPECT_NE(session_->Error().find("\"t\""), std::string::npos) << session_->Error();
}

// A relation column dropped takes its link table with it; one added gets
// a link table under the table's own name, open with the table.
TEST_F(AlterTableTest, DroppedAndAddedRelationColumnsTheirLinkTables) {
  TZelTransferVector mapping;
  for (auto [from, to] : {std::pair<int16_t, int16_t>{1, 1}, {2, 2}, {3, 3}}) mapping.Add(from, to);
  ASSERT_EQ(catalog_->AlterTable(t_, String(), nullptr, mapping, nullptr, nullptr, nullptr,
                                 *MakeColumns(session_->services, {{u"Id", ctRecordId, 1},
                                                                   {u"Name", ctWideString, 20},
                                                                   {u"N", ctInteger},
                                                                   {u"More", ctRelation, 0, 0, u"other"}}),
                                 1000, 6, String(), temNone),
            0)
      << session_->Error();
  EXPECT_FALSE(fs::exists(dir_.File("t!rel_Others.zelt")));
  EXPECT_TRUE(fs::exists(dir_.File("t!rel_More.zelt")));
  // Open with the table, and the column leads to it.
  const TZelRltnIdx more = catalog_->FindRltnIdx(u"t!rel_More");
  ASSERT_GT(more, 0) << session_->Error();
  auto* column = dynamic_cast<TZelAdlColumnDef*>(catalog_->GetRelation(t_)->GetColumnDef(4));
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->LinkedRltnIdx, more);
  EXPECT_EQ(Rows(more), std::vector<std::string>{});
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// A relation column renamed by the mapping would lose its link records (its
// link table is found by the column's name): refused before anything changes.
TEST_F(AlterTableTest, ARenamedRelationColumnIsRefused) {
  TZelTransferVector mapping;
  for (auto [from, to] : {std::pair<int16_t, int16_t>{1, 1}, {2, 2}, {3, 3}, {4, 4}}) mapping.Add(from, to);
  EXPECT_LT(catalog_->AlterTable(t_, String(), nullptr, mapping, nullptr, nullptr, nullptr,
                                 *MakeColumns(session_->services, {{u"Id", ctRecordId, 1},
                                                                   {u"Name", ctWideString, 20},
                                                                   {u"N", ctInteger},
                                                                   {u"Renamed", ctRelation, 0, 0, u"other"}}),
                                 1000, 6, String(), temNone),
            0);
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(t_));
  EXPECT_EQ(Rel(t_).GetFieldName(4), u"Others");
  EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
  EXPECT_FALSE(fs::exists(dir_.File("t!rel_Renamed.zelt")));
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
}

// Host files that refuse one rename, the Nth, as a read-only directory
// would: the other renames, those that put files back among them, pass.
class RefusingRenameFileSystem : public TKxOSFileSystem {
 public:
  int refuseAt = 0;
  int renames = 0;
  bool RenameFile(const String& OldName, const String& NewName) override {
    if (++renames == refuseAt) return false;
    return TKxOSFileSystem::RenameFile(OldName, NewName);
  }
};

// Every rename of the swap refused in turn, from moving the old files aside
// to giving the work table its name: the old table stays intact and open in
// its slot, with its link records, until a run where no refusal falls.
class AlterRefusalTest : public AlterTableTest {
 protected:
  // Outlives the catalog: the tables opened while it is set keep it.
  RefusingRenameFileSystem refusing;
};

TEST_F(AlterRefusalTest, ARefusedRenameLeavesTheOldTableIntactAndOpen) {
  bool altered = false;
  for (int n = 1; n <= 30 && !altered; ++n) {
    SCOPED_TRACE(n);
    refusing.refuseAt = n;
    refusing.renames = 0;
    session_->services.SetOSFileSystem(&refusing);
    const int16_t r = Alter(6);
    session_->services.SetOSFileSystem(&session_->fs);
    if (refusing.renames < n) {
      // No rename left to refuse: this run went through.
      EXPECT_EQ(r, 0) << session_->Error();
      altered = true;
      break;
    }
    EXPECT_LT(r, 0);
    EXPECT_EQ(catalog_->FindRltnIdx(u"t"), t_);
    ASSERT_TRUE(catalog_->IsActiveRltnIdx(t_));
    EXPECT_EQ(Rel(t_).GetFieldName(2), u"Name");
    EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1|c|7||1", "2|a|7||1", "3|b|7||1"}));
    EXPECT_EQ(Rows(LinkTableOf(t_, 4)), (std::vector<std::string>{"1|5", "3|6"}));
    EXPECT_EQ(ByIndex(u"ByName"), (std::vector<std::string>{"2:a", "3:b", "1:c"}));
    for (const auto& e : fs::directory_iterator(dir_.Path()))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  }
  EXPECT_TRUE(altered);
  // No work file is left behind either.
  for (const auto& e : fs::directory_iterator(dir_.Path()))
    EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << e.path();
  EXPECT_EQ(Rel(t_).GetFieldName(2), u"Title");
  EXPECT_EQ(Rows(t_), (std::vector<std::string>{"1|c|7||", "2|a|7||", "3|b|7||"}));
}

}  // namespace

namespace {

using forktest::Channel;

// A backup taken while another process keeps appending to the table. The
// child is forked before this process opens its catalog, so no lock of the
// unlock thread is copied held into it.
class BackupWhileAppendingTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    session_->services.SetPrivateDir(os::Utf8ToString(private_.Path()));
    ASSERT_EQ(Create("t.zelt", 6, {{u"N", ctInteger}}), 0) << session_->Error();
    int16_t r = 0;
    auto table = session_->Open(Path("t.zelt"), 15, r);
    ASSERT_EQ(r, 0) << session_->Error();
    ASSERT_GE(table->CreateIndex(u"ByN", u"N", true, 0, nullptr), 0) << session_->Error();
  }
  static int16_t Post(TZelAccessor& A, int32_t N) {
    if (const int16_t r = A.Append(); r != 0) return r;
    if (const int16_t r = A.SetAsStringA(1, std::to_string(N), false); r != 0) return r;
    return A.Post();
  }
  // The values of t in record order and in the order of ByN.
  static void Values(TZelCatalog& Copy, TZelRltnIdx T, std::vector<int>& Stored, std::vector<int>& Indexed) {
    TZelAccessor a(Copy.GetRelation(T), u"Values");
    auto text = [&a] {
      String s;
      a.GetAsString(1, s);
      return std::stoi(os::StringToUtf8(s));
    };
    for (int16_t r = a.First(); r == 0; r = a.Next()) Stored.push_back(text());
    a.SetAccess(tatIndex, Copy.GetRelation(T)->GetIndexNo(u"ByN"), false);
    for (int16_t r = a.First(); r == 0; r = a.Next()) Indexed.push_back(text());
  }
  // The copy's t opens, checks clean, its index lists exactly its records,
  // and it holds every value this session posted.
  void Verify(TZelCatalog& Copy, const String& TableName) {
    Copy.Open();
    const TZelRltnIdx t = Copy.TryOpenTable(TableName, String(), 15, true, false);
    ASSERT_GT(t, 0) << session_->Error();
    const TZelRltnIdx check = Copy.CheckTable(t, nullptr);
    ASSERT_GT(check, 0) << session_->Error();
    EXPECT_EQ(Copy.GetRelation(check)->GetRecordCount(), 0);
    std::vector<int> stored, indexed;
    Values(Copy, t, stored, indexed);
    EXPECT_EQ(static_cast<int>(stored.size()), Copy.GetRelation(t)->GetRecordCount());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(indexed, stored);
    for (int n = 1; n <= kOwn; ++n) EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), n)) << n;
    // Some of the other process's records were in before the backup.
    EXPECT_GT(stored.size(), static_cast<size_t>(kOwn));
  }
  static constexpr int kOwn = 10;
  os::ScopedTempDir private_{"private"};
};

TEST_F(BackupWhileAppendingTest, TheBackupIsConsistentAndHoldsWhatThisSessionPosted) {
  forktest::Child appender([this](Channel& channel) {
    FreePageManager();
    Session session(2, 7002);
    TZelCatalog catalog(&session.services);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    const TZelRltnIdx t = catalog.OpenTable(Path("t"), String(), 15, true, false, false);
    if (t <= 0) return 2;
    TZelAccessor& a = *catalog.GetAccessor(t);
    int n = 100000;
    for (int i = 0; i < 20; ++i)
      if (Post(a, n++) != 0) return 4;
    channel.Send('r');
    // Appends until told to stop. A writer keeps its table lock until it
    // has been idle for the unlock delay (or wins a rare early release), so
    // only a pause well past that delay and the unlock thread's sweep lets
    // the other process's locks in between; a shorter one starves them.
    constexpr useconds_t kPause =
        (TZelBaseTable::kUnlockDelay + 3 * TZelUnlockThread::kSweepIntervalMs) * 1000;
    for (pollfd p{channel.in, POLLIN, 0}; poll(&p, 1, 0) == 0; p.revents = 0) {
      if (Post(a, n++) != 0) return 5;
      usleep(kPause);
    }
    catalog.Close();
    return 0;
  });
  catalog_->Open();
  const TZelRltnIdx t = Open("t");
  ASSERT_GT(t, 0) << session_->Error();
  ASSERT_EQ(appender.Receive(), 'r');
  for (int n = 1; n <= kOwn; ++n) ASSERT_EQ(Post(*catalog_->GetAccessor(t), n), 0) << session_->Error();

  os::ScopedTempDir backups{"backups"};
  const String dirTarget = os::Utf8ToString(backups.File("copy"));
  ASSERT_NO_THROW(catalog_->BackupDatabase(0, dirTarget)) << session_->Error();
  ASSERT_NO_THROW(catalog_->BackupDatabase(1, os::Utf8ToString(backups.File("single")))) << session_->Error();
  appender.Send('s');
  EXPECT_EQ(appender.Wait(), 0);
  catalog_->Close();

  {
    TZelCatalog copy(&session_->services);
    copy.SetLocation(dirTarget);
    ASSERT_NO_FATAL_FAILURE(Verify(copy, dirTarget + u"/t"));
  }
  TKxCompoundFileIntf compound(os::Utf8ToString(backups.File("single.zeld")));
  compound.Open();
  auto locks = std::make_unique<TKxOSFileSystem>();
  locks->SetBaseDirectory(os::Utf8ToString(backups.Path()) + u"/");
  session_->services.SetLockFileSystem(std::move(locks));
  session_->services.SetDatabaseType(dbtSingleFile);
  session_->services.SetDataFileSystem(&compound);
  {
    TZelCatalog copy(&session_->services);
    EXPECT_NO_FATAL_FAILURE(Verify(copy, u"t"));
  }
  session_->services.SetDataFileSystem(&session_->fs);
  compound.Close();
}

}  // namespace
