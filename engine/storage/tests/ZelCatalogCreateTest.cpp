// The catalog's table operations: creating tables (its refusals leave no
// file behind), link tables, the system tables of a managed database kept
// in step with adding, renaming, removing and deleting, temporary tables,
// and deleting and renaming against another process that has the table
// open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/CatalogTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace {

using namespace basetabletest;
using forktest::Channel;
using forktest::Child;
namespace fs = std::filesystem;

// The unlock thread flushes tables in the background, and a flush keeps a
// page journal ("<file>.jnl") beside the file while it writes, and a group
// flush its marker ("<data file>.jng"): they come and go at any moment, so
// they are no files of the table's.
std::set<std::string> FilesIn(const std::string& Dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(".jnl") && !name.ends_with(".jng")) names.insert(std::move(name));
  }
  return names;
}

std::unique_ptr<TZelNamedDefs> Defs() { return std::make_unique<TZelNamedDefs>(); }

// A condition whose preparation fails as an unknown column would.
class FailingCondition : public zeltest::FakeCondition {
 public:
  FailingCondition() : zeltest::FakeCondition(tesVelmoSQL, u"x > 1") {}
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {
    throw EZelEngine(err::kTableNotFound, {String(u"x")});
  }
};

class CatalogCreateTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    session_->services.SetOnCreateCondition([](TZelExpressionSyntax Kind, const String& Source) {
      return std::unique_ptr<TZelCondition>(new zeltest::FakeCondition(Kind, Source));
    });
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
    catalog_->Open();
  }
  void TearDown() override {
    catalog_.reset();
    BaseTableTest::TearDown();
  }

  // Column definitions made the way a table makes its own.
  std::unique_ptr<TZelColumnDefs> Columns(const std::vector<ColumnSpec>& Specs, int16_t Level = 6) {
    return catalogtest::MakeColumns(session_->services, Specs, Level);
  }
  int16_t CreateT(const String& Name, const TZelColumnDefs& Cols, int16_t Level = 6, TZelNamedDefs* Keys = nullptr,
                  TZelNamedDefs* Checks = nullptr, TZelNamedDefs* ForeignKeys = nullptr,
                  TZelNamedDefs* Indexes = nullptr, int32_t Capacity = 1000) {
    return catalog_->CreateTable(Name, String(), nullptr, rfmAll, Indexes, ForeignKeys, Checks, Keys, Cols, Capacity,
                                 Level, String(), temNone);
  }
  TZelBaseTable& Table(TZelRltnIdx Idx) { return *static_cast<TZelBaseTable*>(catalog_->GetRelation(Idx)); }
  std::set<std::string> Files() { return FilesIn(dir_.Path()); }

  std::unique_ptr<TZelCatalog> catalog_;
};

// Every refusal answers its code and leaves the directory as it was.
TEST_F(CatalogCreateTest, RefusalsLeaveNoFileBehind) {
  ASSERT_EQ(CreateT(u"open", *Columns({{u"N", ctInteger}})), 0) << session_->Error();
  ASSERT_GT(catalog_->OpenTable(Path("open"), String(), 15, true, false, false), 0);
  std::vector<ColumnSpec> eleven{{u"Id", ctRecordId, 1}};
  for (int i = 1; i <= 11; ++i) eleven.push_back({u"R" + os::IntToStr(i), ctRelation, 0, 0, u"open"});

  struct Case {
    const char* What;
    String Path;
    std::vector<ColumnSpec> Columns;
    std::function<void(TZelNamedDefs&, TZelNamedDefs&, TZelNamedDefs&)> Constraints;  // keys, checks, FKs
    int16_t Code;
  };
  const std::vector<ColumnSpec> plain{{u"A", ctInteger}, {u"B", ctString, 10}};
  auto none = [](TZelNamedDefs&, TZelNamedDefs&, TZelNamedDefs&) {};
  const Case cases[] = {
      {"an extension that does not fit the level", Path("t.dat"), plain, none, -58},
      {"an empty name", Path(""), plain, none, -173},
      {"a name already open", Path("open.zelt"), plain, none, -35},
      {"no columns", Path("t"), {}, none, -117},
      {"eleven relation columns", Path("t"), eleven, none, -73},
      {"relation columns without a record id", Path("t"), {{u"R", ctRelation, 0, 0, u"open"}}, none, -64},
      {"duplicate check names", Path("t"), plain,
       [](TZelNamedDefs&, TZelNamedDefs& Checks, TZelNamedDefs&) {
         Checks.Add(std::make_unique<TZelCheckDef>(u"C", nullptr));
         Checks.Add(std::make_unique<TZelCheckDef>(u"c", nullptr));
       },
       -71},
      {"duplicate key names", Path("t"), plain,
       [](TZelNamedDefs& Keys, TZelNamedDefs&, TZelNamedDefs&) {
         Keys.Add(std::make_unique<TZelCandidateKeyDef>(u"K", false, u"A"));
         Keys.Add(std::make_unique<TZelCandidateKeyDef>(u"K", false, u"B"));
       },
       -71},
      {"duplicate foreign key names", Path("t"), plain,
       [](TZelNamedDefs&, TZelNamedDefs&, TZelNamedDefs& ForeignKeys) {
         for (int i = 0; i < 2; ++i)
           ForeignKeys.Add(std::make_unique<TZelForeignKeyDef>(u"F", traNone, traNone, u"N", u"open", u"A"));
       },
       -71},
      {"a foreign key whose parent is not open", Path("t"), plain,
       [](TZelNamedDefs&, TZelNamedDefs&, TZelNamedDefs& ForeignKeys) {
         ForeignKeys.Add(std::make_unique<TZelForeignKeyDef>(u"", traNone, traNone, u"N", u"gone", u"A"));
       },
       -88},
      {"a check whose condition does not prepare", Path("t"), plain,
       [](TZelNamedDefs&, TZelNamedDefs& Checks, TZelNamedDefs&) {
         Checks.Add(std::make_unique<TZelCheckDef>(u"", std::make_unique<FailingCondition>()));
       },
       -88},
  };
  const std::set<std::string> before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto keys = Defs(), checks = Defs(), foreignKeys = Defs();
    c.Constraints(*keys, *checks, *foreignKeys);
    EXPECT_EQ(CreateT(c.Path, *Columns(c.Columns), 6, keys.get(), checks.get(), foreignKeys.get()), c.Code)
        << session_->Error();
    EXPECT_EQ(Files(), before);
  }
  EXPECT_EQ(catalog_->CreateTable(Path("t"), u"Klingon", nullptr, rfmAll, nullptr, nullptr, nullptr, nullptr,
                                  *Columns(plain), 1000, 6, String(), temNone),
            -138);
  EXPECT_EQ(session_->Error(), "Collation \"Klingon\" does not exist");
  // Names at level 3 and below are checked by the language's identifier
  // rules; without the language they cannot be checked at all.
  ASSERT_FALSE(ZelIdentifierHookBound());
  EXPECT_THROW(CreateT(Path("old"), *Columns(plain, 3), 3), EKxPreconditionFailed);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(catalog_->RelationCount(), 1);
}

// A creation that fails after making files takes them away again, so the
// same name can be created at the next try; a file that was there before
// stays.
TEST_F(CatalogCreateTest, AFailureAfterTheFilesRemovesWhatItMade) {
  const std::set<std::string> before = Files();
  auto indexes = Defs();
  indexes->Add(std::make_unique<TZelSortDef>(u"ByMissing", false, false, u"Missing"));
  EXPECT_LT(CreateT(Path("t"), *Columns({{u"A", ctInteger}, {u"M", ctMemo}}), 6, nullptr, nullptr, nullptr,
                    indexes.get()),
            0);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(CreateT(Path("t"), *Columns({{u"A", ctInteger}, {u"M", ctMemo}})), 0) << session_->Error();

  // The link table's name is taken by a file of someone else's.
  { std::ofstream(dir_.File("u!rel_R.zelt")) << "mine"; }
  const std::set<std::string> withForeign = Files();
  EXPECT_EQ(CreateT(Path("u"), *Columns({{u"Id", ctRecordId, 1}, {u"R", ctRelation, 0, 0, u"t"}})), -72);
  EXPECT_EQ(session_->Error(), "File or directory \"" + dir_.File("u!rel_R.zelt") + "\" already exists");
  EXPECT_EQ(Files(), withForeign);
  std::ifstream kept(dir_.File("u!rel_R.zelt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

// A file of someone else's under the name of any file the new table needs
// refuses the creation: it is neither written over, nor taken as the
// table's own, nor deleted, and nothing of the table is left behind.
TEST_F(CatalogCreateTest, AFileThatWasThereIsNeverTaken) {
  struct Case {
    const char* File;
    std::vector<ColumnSpec> Columns;
    bool PrimaryKey;
    int16_t Code;
  };
  const Case cases[] = {
      {"t.zelt", {{u"A", ctInteger}}, false, -72},
      {"t.zelm", {{u"A", ctInteger}, {u"M", ctMemo}}, false, -72},
      {"t!sys_Primary.zeli", {{u"A", ctInteger}}, true, -9999},
      {"t!sys_Primary.zeli", {{u"A", ctInteger}, {u"M", ctMemo}}, true, -9999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    { std::ofstream(dir_.File(c.File)) << "someone else's"; }
    const std::set<std::string> before = Files();
    auto keys = Defs();
    if (c.PrimaryKey) keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"A"));
    EXPECT_EQ(CreateT(Path("t"), *Columns(c.Columns), 6, keys.get()), c.Code) << session_->Error();
    EXPECT_NE(session_->Error().find(dir_.File(c.File)), std::string::npos) << session_->Error();
    EXPECT_EQ(Files(), before);
    std::ifstream kept(dir_.File(c.File));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
    fs::remove(dir_.File(c.File));
  }
}

TEST_F(CatalogCreateTest, ConstraintNamesAndPrimaryKeys) {
  auto parentKey = Defs();
  parentKey->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"P"));
  ASSERT_EQ(CreateT(Path("parent"), *Columns({{u"P", ctInteger}}), 6, parentKey.get()), 0) << session_->Error();
  ASSERT_GT(catalog_->OpenTable(Path("parent"), String(), 15, true, false, false), 0) << session_->Error();
  auto keys = Defs(), checks = Defs(), foreignKeys = Defs();
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", true, u"A"));
  keys->Add(std::make_unique<TZelCandidateKeyDef>(u"", false, u"C"));
  checks->Add(std::make_unique<TZelCheckDef>(u"", std::make_unique<zeltest::FakeCondition>(tesVelmoSQL, u"A > 0")));
  checks->Add(std::make_unique<TZelCheckDef>(u"", std::make_unique<zeltest::FakeCondition>(tesVelmoSQL, u"C > 0")));
  foreignKeys->Add(std::make_unique<TZelForeignKeyDef>(u"", traNone, traNone, u"P", u"parent", u"C"));
  ASSERT_EQ(CreateT(Path("child"),
                    *Columns({{u"A", ctInteger, 0, kColNullable}, {u"B", ctInteger, 0, kColNullable}, {u"C", ctInteger}}),
                    6, keys.get(), checks.get(), foreignKeys.get()),
            0)
      << session_->Error();
  EXPECT_EQ(checks->GetNamedDef(0)->Name(), u"Check1");
  EXPECT_EQ(checks->GetNamedDef(1)->Name(), u"Check2");
  EXPECT_EQ(foreignKeys->GetNamedDef(0)->Name(), u"FK1");
  EXPECT_EQ(catalog_->FindRltnIdx(u"child"), 0);  // left closed

  const TZelRltnIdx child = catalog_->OpenTable(Path("child"), String(), 15, true, false, false);
  ASSERT_GT(child, 0) << session_->Error();
  TZelBaseTable& t = Table(child);
  ASSERT_EQ(t.GetConstraintCount(), 2);
  EXPECT_EQ(t.GetConstraint(0)->Name(), u"Check1");
  EXPECT_EQ(t.GetConstraint(1)->Name(), u"Check2");
  ASSERT_EQ(t.GetIntegrityRuleCount(), 1);
  EXPECT_EQ(t.GetIntegrityRule(0)->Name(), u"FK1");
  // The primary key's column is no longer nullable; the other stays so.
  EXPECT_FALSE(t.GetColumnDef(1)->Nullable());
  EXPECT_TRUE(t.GetColumnDef(2)->Nullable());
  EXPECT_GE(t.PrimIndexNo(), 0);
}

// Relation columns get their link tables: named by level, columns pointing
// at the owner and the linked table, ten times the owner's capacity.
TEST_F(CatalogCreateTest, LinkTablesByLevel) {
  ASSERT_EQ(CreateT(Path("other"), *Columns({{u"N", ctInteger}})), 0);
  struct Case {
    int16_t Level;
    const char* Owner;
    const char* OwnerFile;
    std::vector<const char*> LinkFiles;
  };
  const Case cases[] = {{6, "t6", "t6.zelt", {"t6!rel_Others.zelt", "t6!rel_Selves.zelt"}},
                        {5, "t5", "t5.dat", {"Others.rel", "Selves.rel"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Level);
    ASSERT_EQ(CreateT(Path(c.Owner),
                      *Columns({{u"Id", ctRecordId, 1},
                                {u"Others", ctRelation, 0, 0, u"other"},
                                {u"Selves", ctRelation, 0, 0, u"@"}},
                               c.Level),
                      c.Level, nullptr, nullptr, nullptr, nullptr, 500),
              0)
        << session_->Error();
    EXPECT_TRUE(fs::exists(dir_.File(c.OwnerFile)));
    const String owner = os::Utf8ToString(c.Owner);
    const String targets[] = {u"other", owner};
    for (size_t i = 0; i < 2; ++i) {
      int16_t r = 0;
      auto link = session_->Open(Path(c.LinkFiles[i]), 15, r);
      ASSERT_EQ(r, 0) << c.LinkFiles[i] << ": " << session_->Error();
      EXPECT_EQ(link->GetLevel(), c.Level);
      EXPECT_EQ(link->GetCapacity(), 5000);
      ASSERT_EQ(link->GetColumnCount(), 2);
      EXPECT_EQ(link->GetFieldName(1), u"O-" + owner);
      EXPECT_EQ(link->GetLinkedTableName(1), owner);
      EXPECT_EQ(link->GetFieldName(2), u"R-" + targets[i]);
      EXPECT_EQ(link->GetLinkedTableName(2), targets[i]);
    }
  }
  // Ten relation columns are accepted, with ten link tables.
  std::vector<ColumnSpec> ten{{u"Id", ctRecordId, 1}};
  for (int i = 1; i <= 10; ++i) ten.push_back({u"R" + os::IntToStr(i), ctRelation, 0, 0, u"other"});
  ASSERT_EQ(CreateT(Path("ten"), *Columns(ten)), 0) << session_->Error();
  for (int i = 1; i <= 10; ++i) EXPECT_TRUE(fs::exists(dir_.File("ten!rel_R" + std::to_string(i) + ".zelt"))) << i;
}

TEST_F(CatalogCreateTest, CloneRelationCopiesTheColumns) {
  ASSERT_EQ(CreateT(Path("src"), *Columns({{u"A", ctInteger}, {u"Name", ctWideString, 30}, {u"Kind", ctEnum, 0, 0, u"x,y"}})),
            0);
  const TZelRltnIdx src = catalog_->OpenTable(Path("src"), String(), 15, true, false, false);
  ASSERT_GT(src, 0);
  ASSERT_EQ(catalog_->CloneRelation(src, Path("copy"), 0), 0) << session_->Error();
  const TZelRltnIdx copy = catalog_->OpenTable(Path("copy"), String(), 15, true, false, false);
  ASSERT_GT(copy, 0) << session_->Error();
  ASSERT_EQ(Table(copy).GetColumnCount(), 3);
  EXPECT_EQ(Table(copy).GetFieldName(2), u"Name");
  EXPECT_EQ(Table(copy).GetRecordSize(), Table(src).GetRecordSize());
  EXPECT_EQ(Table(copy).GetEnumString(3, 2), u"y");
}

// A relation closed in its slot opens again with its link tables; one
// whose file is gone answers the open's error and stays closed.
TEST_F(CatalogCreateTest, OpenRelationTree) {
  ASSERT_EQ(CreateT(Path("other"), *Columns({{u"N", ctInteger}})), 0);
  ASSERT_EQ(CreateT(Path("r"), *Columns({{u"Id", ctRecordId, 1}, {u"L", ctRelation, 0, 0, u"other"}})), 0);
  const TZelRltnIdx r = catalog_->OpenTable(Path("r"), String(), 15, true, false, false);
  ASSERT_GT(r, 0) << session_->Error();
  const TZelRltnIdx link = catalog_->FindRltnIdx(u"r!rel_L");
  ASSERT_GT(link, 0);
  Table(link).Close();
  ASSERT_EQ(catalog_->TryCloseRelation(r, false, false), 0);
  EXPECT_FALSE(catalog_->IsActiveRltnIdx(r));
  EXPECT_EQ(catalog_->OpenRelationTree(r, false, false), 0) << session_->Error();
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(r));
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(link));

  ASSERT_EQ(catalog_->TryCloseRelation(r, false, false), 0);
  fs::rename(dir_.File("r.zelt"), dir_.File("gone.zelt"));
  EXPECT_LT(catalog_->OpenRelationTree(r, false, false), 0);
  EXPECT_FALSE(catalog_->IsActiveRltnIdx(r));
}

}  // namespace

namespace {

// A file system that refuses write opens of files whose name holds Guarded,
// as a write-protected file would (the tests run as any user).
class GuardingFileSystem : public TKxOSFileSystem {
 public:
  int32_t OpenFile(const String& Path, int32_t Mode) override {
    if ((Mode & 3) != fmOpenRead && !Guarded.empty() && Path.find(Guarded) != String::npos) {
      SetLastError(5);
      return -1;
    }
    return TKxOSFileSystem::OpenFile(Path, Mode);
  }
  String Guarded;
};

// A managed database: its two system tables, then tables added, renamed,
// removed and deleted, with the rows checked after each step.
class ManagedDatabaseTest : public CatalogCreateTest {
 protected:
  void SetUp() override {
    CatalogCreateTest::SetUp();
    session_->services.SetOSFileSystem(&fs_);
    session_->services.SetDataFileSystem(&fs_);
    auto string = [](const char16_t* Name, int32_t Length, uint32_t Options = 0) {
      return ColumnSpec{Name, ctWideString, Length, Options};
    };
    ASSERT_EQ(CreateT(Path("sys_UserTables"),
                      *Columns({string(u"Name", 44), string(u"FileName", 255), string(u"Key", 40, 16)})),
              0)
        << session_->Error();
    // A unique key over the column names, which the engine's own system
    // table does not have, lets a test make a row's Post fail.
    auto unique = Defs();
    unique->Add(std::make_unique<TZelCandidateKeyDef>(u"ColumnName", false, u"Name"));
    ASSERT_EQ(CreateT(Path("sys_UserColumns"),
                      *Columns({string(u"Table", 44), string(u"Name", 40), {u"DataType", ctSmallInt},
                                {u"Param", ctInteger}, string(u"SelectOfLink", 128), string(u"RangeOrFormula", 128),
                                string(u"Default", 128)}),
                      6, unique.get()),
              0)
        << session_->Error();
    catalog_->Close();
    catalog_->Open();
    ASSERT_EQ(catalog_->DbManagementLevel(), tmlManaged);
  }
  // The rows of relation 1 (table names) and 2 ("table.column:type").
  std::vector<std::string> Rows(TZelRltnIdx Idx) {
    std::vector<std::string> rows;
    TZelAccessor* a = catalog_->GetAccessor(Idx);
    for (int16_t r = a->First(); r == 0; r = a->Next()) {
      String table, name, type;
      a->GetAsString(1, table);
      a->GetAsString(2, name);
      a->GetAsString(3, type);
      rows.push_back(Idx == 1 ? os::StringToUtf8(table) : os::StringToUtf8(table + u"." + name + u":" + type));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  using Strings = std::vector<std::string>;
  TZelRltnIdx Add(const String& Name, const std::vector<ColumnSpec>& Cols) {
    EXPECT_EQ(CreateT(Path(os::StringToUtf8(Name)), *Columns(Cols)), 0) << session_->Error();
    return catalog_->AddTable(Path(os::StringToUtf8(Name)), String(), 15, false);
  }
  GuardingFileSystem fs_;
};

TEST_F(ManagedDatabaseTest, TheSystemTablesFollowEveryChange) {
  EXPECT_EQ(Rows(1), Strings{});
  ASSERT_GT(Add(u"a", {{u"X", ctInteger}, {u"Y", ctString, 5}}), 0) << session_->Error();
  ASSERT_GT(Add(u"b", {{u"Z", ctInteger}}), 0) << session_->Error();
  EXPECT_EQ(Rows(1), (Strings{"a", "b"}));
  EXPECT_EQ(Rows(2), (Strings{"a.X:16", "a.Y:1", "b.Z:16"}));
  EXPECT_TRUE(catalog_->IsTableRecorded(u"A"));
  // Adding a listed table again, or a "sys_" one, writes nothing.
  EXPECT_EQ(catalog_->AddToSystemTables(*catalog_->GetRelation(catalog_->FindRltnIdx(u"a"))), 0);
  EXPECT_EQ(catalog_->AddToSystemTables(*catalog_->GetRelation(1)), 0);
  EXPECT_EQ(Rows(1), (Strings{"a", "b"}));

  ASSERT_EQ(catalog_->RenameTable(Path("a"), Path("c"), String()), 0) << session_->Error();
  EXPECT_EQ(Rows(1), (Strings{"b", "c"}));
  EXPECT_EQ(Rows(2), (Strings{"b.Z:16", "c.X:16", "c.Y:1"}));
  EXPECT_TRUE(fs::exists(dir_.File("c.zelt")));
  EXPECT_FALSE(fs::exists(dir_.File("a.zelt")));
  EXPECT_GT(catalog_->FindRltnIdx(u"c"), 0);  // open again, as it was
  // The recorded file name follows the table's.
  String file;
  TZelAccessor* tables = catalog_->GetAccessor(1);
  for (int16_t r = tables->First(); r == 0; r = tables->Next())
    if (String name; tables->GetAsString(1, name) > 0 && name == u"c") tables->GetAsString(2, file);
  EXPECT_EQ(file, Path("c.zelt"));
  // A name that differs only in case is the same table: renamed, not refused.
  ASSERT_EQ(catalog_->RenameTable(Path("c"), Path("C"), String()), 0) << session_->Error();
  EXPECT_EQ(Rows(1), (Strings{"C", "b"}));
  EXPECT_EQ(Rows(2), (Strings{"C.X:16", "C.Y:1", "b.Z:16"}));

  // Removing keeps the files; the name is matched without regard to case.
  ASSERT_EQ(catalog_->RemoveTable(Path("B")), 0) << session_->Error();
  EXPECT_EQ(Rows(1), Strings{"C"});
  EXPECT_EQ(Rows(2), (Strings{"C.X:16", "C.Y:1"}));
  EXPECT_EQ(catalog_->FindRltnIdx(u"b"), 0);
  EXPECT_TRUE(fs::exists(dir_.File("b.zelt")));

  // Deleting the table added last, whose rows are the last ones, and then
  // one whose rows lie between others'.
  ASSERT_GT(Add(u"d", {{u"P", ctInteger}, {u"Q", ctInteger}, {u"R", ctInteger}}), 0);
  ASSERT_EQ(catalog_->DeleteTable(Path("d"), String(), rfmAll), 0) << session_->Error();
  EXPECT_EQ(Rows(1), Strings{"C"});
  EXPECT_EQ(Rows(2), (Strings{"C.X:16", "C.Y:1"}));
  EXPECT_FALSE(fs::exists(dir_.File("d.zelt")));
  ASSERT_GT(Add(u"e", {{u"S", ctInteger}}), 0);
  ASSERT_EQ(catalog_->DeleteTable(Path("C"), String(), rfmAll), 0) << session_->Error();
  EXPECT_EQ(Rows(1), Strings{"e"});
  EXPECT_EQ(Rows(2), Strings{"e.S:16"});
  EXPECT_FALSE(fs::exists(dir_.File("a.zelt")));
  EXPECT_FALSE(fs::exists(dir_.File("c.zelt")));

  // The next open lists exactly the recorded tables.
  catalog_->Close();
  catalog_->Open();
  std::vector<String> names;
  catalog_->GetTableNames(names);
  EXPECT_EQ(names, std::vector<String>{u"e"});
  EXPECT_GT(catalog_->FindRltnIdx(u"e"), 0);
  EXPECT_EQ(catalog_->FindRltnIdx(u"b"), 0);
}

// A table whose rows cannot all be written is not added: the rows written
// go again and the table is closed.
TEST_F(ManagedDatabaseTest, AFailedRecordAddsNothing) {
  ASSERT_GT(Add(u"a", {{u"X", ctInteger}}), 0);
  struct Case {
    const char* What;
    std::vector<ColumnSpec> Columns;
    String Guarded;
  };
  const Case cases[] = {
      // The table's row and its first column's are posted, the second
      // column's Post fails on the unique key.
      {"a column row's Post fails", {{u"Y", ctInteger}, {u"X", ctInteger}}, u""},
      // sys_UserColumns opens read-only: no column row can be appended.
      {"sys_UserColumns write-protected", {{u"Y", ctInteger}}, u"sys_UserColumns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(CreateT(Path("t"), *Columns(c.Columns)), 0) << session_->Error();
    fs_.Guarded = c.Guarded;
    catalog_->Close();
    catalog_->Open();
    EXPECT_EQ(catalog_->GetRelation(2)->GetReadOnly(), !c.Guarded.empty());
    EXPECT_LT(catalog_->AddTable(Path("t"), String(), 15, false), 0);
    EXPECT_NE(session_->services.LastErrorCode(), 0);
    EXPECT_EQ(catalog_->FindRltnIdx(u"t"), 0);
    EXPECT_EQ(Rows(1), Strings{"a"});
    EXPECT_EQ(Rows(2), Strings{"a.X:16"});
    fs_.Guarded.clear();
    ASSERT_EQ(catalog_->DeleteTable(Path("t"), String(), rfmAll), 0) << session_->Error();
  }
}

}  // namespace

namespace {

// Letters the test chooses, in order; the last one repeats.
class ScriptedLetters {
 public:
  explicit ScriptedLetters(std::vector<String> Letters) : letters_(std::move(Letters)) {}
  String operator()() {
    ++draws;
    return letters_[std::min(next_++, letters_.size() - 1)];
  }
  int draws = 0;

 private:
  std::vector<String> letters_;
  size_t next_ = 0;
};

class TempTableTest : public CatalogCreateTest {
 protected:
  void SetUp() override {
    CatalogCreateTest::SetUp();
    session_->services.SetPrivateDir(os::Utf8ToString(private_.Path()));
  }
  void Script(std::vector<String> Letters) {
    letters_ = std::make_shared<ScriptedLetters>(std::move(Letters));
    auto letters = letters_;
    catalog_->SetTempLetterSource([letters] { return (*letters)(); });
  }
  TZelRltnIdx MakeTemp() {
    return catalog_->CreateAndOpenTempTable(u"View", *Columns({{u"N", ctInteger}, {u"M", ctMemo}}));
  }
  os::ScopedTempDir private_{"private"};
  std::shared_ptr<ScriptedLetters> letters_;
};

TEST_F(TempTableTest, TakenNamesAreDrawnAgainAndLinksNeverFollowed) {
  ASSERT_FALSE(zel::IsSharedDirectory(os::Utf8ToString(private_.Path())));
  { std::ofstream(private_.File("View_aaaaaaaa.zelt")) << "taken"; }
  { std::ofstream(dir_.File("victim")) << "victim"; }
  fs::create_symlink(dir_.File("victim"), private_.File("View_bbbbbbbb.zelt"));
  fs::create_symlink(dir_.File("nowhere"), private_.File("View_cccccccc.zelt"));
  Script({u"aaaaaaaa", u"bbbbbbbb", u"cccccccc", u"dddddddd"});
  const TZelRltnIdx t = MakeTemp();
  ASSERT_GT(t, 0) << session_->Error();
  EXPECT_EQ(letters_->draws, 4);
  EXPECT_EQ(Table(t).FileName(), os::Utf8ToString(private_.File("View_dddddddd.zelt")));
  EXPECT_TRUE(Table(t).Temporary);
  std::ifstream victim(dir_.File("victim"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim");
  EXPECT_FALSE(fs::exists(dir_.File("nowhere")));

  // Closing deletes the table's files, and only those.
  EXPECT_EQ(catalog_->TryCloseRelation(t, true, true), 0) << session_->Error();
  const std::set<std::string> planted{"View_aaaaaaaa.zelt", "View_bbbbbbbb.zelt", "View_cccccccc.zelt"};
  EXPECT_EQ(FilesIn(private_.Path()), planted);

  // Close deletes a temporary table a cursor still uses.
  Script({u"eeeeeeee"});
  const TZelRltnIdx used = MakeTemp();
  ASSERT_GT(used, 0) << session_->Error();
  auto cursor = std::make_unique<TZelAccessor>(catalog_->GetRelation(used), u"cursor");
  EXPECT_EQ(catalog_->TryCloseRelation(used, true, true), -175);
  catalog_->Close();
  cursor.reset();
  EXPECT_EQ(FilesIn(private_.Path()), planted);
}

TEST_F(TempTableTest, DrawsAreBounded) {
  { std::ofstream(private_.File("View_aaaaaaaa.zelt")) << "taken"; }
  Script({u"aaaaaaaa"});
  EXPECT_EQ(MakeTemp(), -72);
  EXPECT_EQ(letters_->draws, TZelCatalog::kMaxTempNameDraws);
}

// A private directory others may write to gets a session directory of mode
// 0700; a link planted under its name is not followed, and Close removes it
// with the tables in it, one still in use included.
TEST_F(TempTableTest, ASharedPrivateDirectoryGetsASessionDirectory) {
  ASSERT_EQ(chmod(private_.Path().c_str(), 01777), 0);
  ASSERT_TRUE(zel::IsSharedDirectory(os::Utf8ToString(private_.Path())));
  fs::create_directory(dir_.File("elsewhere"));
  fs::create_directory_symlink(dir_.File("elsewhere"), private_.File("Morvint_aaaaaaaa"));
  Script({u"aaaaaaaa", u"bbbbbbbb", u"tttttttt", u"uuuuuuuu"});
  const TZelRltnIdx one = MakeTemp();
  ASSERT_GT(one, 0) << session_->Error();
  const std::string session = private_.File("Morvint_bbbbbbbb");
  EXPECT_EQ(os::StringToUtf8(catalog_->SessionDirectory()), session + "/");
  struct stat st {};
  ASSERT_EQ(lstat(session.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(Table(one).FileName(), os::Utf8ToString(session + "/View_tttttttt.zelt"));
  EXPECT_TRUE(FilesIn(dir_.File("elsewhere")).empty());

  const TZelRltnIdx two = MakeTemp();
  ASSERT_GT(two, 0) << session_->Error();
  EXPECT_EQ(FilesIn(session).size(), 4u);  // two tables with their memo files
  EXPECT_EQ(catalog_->TryCloseRelation(one, true, true), 0);
  EXPECT_EQ(FilesIn(session).size(), 2u);
  auto cursor = std::make_unique<TZelAccessor>(catalog_->GetRelation(two), u"cursor");
  catalog_->Close();
  cursor.reset();
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(FilesIn(dir_.File("elsewhere")).empty());
  EXPECT_TRUE(fs::is_symlink(private_.File("Morvint_aaaaaaaa")));
}

// A temporary table's name is a name, never a path: one with a directory
// part would put the table outside the private directory.
TEST_F(TempTableTest, ANameWithADirectoryIsRefused) {
  fs::create_directory(private_.File("sub"));
  Script({u"aaaaaaaa"});
  for (const String& name : {String(u"../View"), String(u"sub/View"), String(u"sub\\View")}) {
    SCOPED_TRACE(os::StringToUtf8(name));
    EXPECT_EQ(catalog_->CreateAndOpenTempTable(name, *Columns({{u"N", ctInteger}})), -58);
    EXPECT_EQ(FilesIn(private_.Path()), std::set<std::string>{"sub"});
    EXPECT_TRUE(FilesIn(private_.File("sub")).empty());
    EXPECT_EQ(FilesIn(dir_.Path()), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(private_.File("../View_aaaaaaaa.zelt")));
  }
}

// A session never given a private directory makes its temporary tables in
// the temporary directory, as one given an empty directory does: they are
// made, and closing deletes them.
TEST_F(CatalogCreateTest, WithoutAPrivateDirectoryTemporaryTablesGoToTheTemporaryDirectory) {
  ASSERT_TRUE(session_->services.PrivateDir().empty());
  const std::set<std::string> before = Files();
  const TZelRltnIdx t = catalog_->CreateAndOpenTempTable(u"View", *Columns({{u"N", ctInteger}}));
  ASSERT_GT(t, 0) << session_->Error();
  const std::string file = os::StringToUtf8(Table(t).FileName());
  EXPECT_EQ(file.rfind(os::StringToUtf8(zel::SystemTempDirectory()), 0), 0u) << file;
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Files(), before);
  catalog_->Close();
  EXPECT_FALSE(fs::exists(file));
}

class ScriptedRandom : public os::RandomSource {
 public:
  uint32_t Next(uint32_t) override { return values_[std::min(next_++, values_.size() - 1)]; }
  std::vector<uint32_t> values_{7, 9};
  size_t next_ = 0;
};

TEST_F(TempTableTest, TemporaryNamesAvoidOpenRelations) {
  ASSERT_EQ(CreateT(Path("Result"), *Columns({{u"N", ctInteger}})), 0);
  ASSERT_EQ(CreateT(Path("Result7"), *Columns({{u"N", ctInteger}})), 0);
  EXPECT_EQ(catalog_->CalcTemporaryTableName(u"Result"), u"Result");
  ASSERT_GT(catalog_->OpenTable(Path("Result"), String(), 15, true, false, false), 0);
  ASSERT_GT(catalog_->OpenTable(Path("Result7"), String(), 15, true, false, false), 0);
  os::SetRandomSource(std::make_unique<ScriptedRandom>());
  EXPECT_EQ(catalog_->CalcTemporaryTableName(u"Result"), u"Result9");
}

}  // namespace

namespace {

// Another process has the table open: deleting and renaming are refused with
// 103 and change nothing; once it has closed, both go through.
TEST_F(CatalogCreateTest, DeleteAndRenameWaitForOtherProcesses) {
  ASSERT_EQ(CreateT(Path("t"), *Columns({{u"N", ctInteger}, {u"M", ctMemo}})), 0);
  auto held = catalogtest::HoldTableOpen(Path("t.zelt"));
  Child& child = *held;
  ASSERT_EQ(child.Receive(), 'o');
  const std::set<std::string> before = Files();
  EXPECT_EQ(catalog_->DeleteTable(Path("t"), String(), rfmAll), -103);
  EXPECT_EQ(session_->Error(), "Table \"t\" is still in use by this or another application");
  EXPECT_EQ(catalog_->FindRltnIdx(u"t"), 0);
  EXPECT_EQ(catalog_->RenameTable(Path("t"), Path("u"), String()), -103);
  EXPECT_EQ(catalog_->FindRltnIdx(u"t"), 0);
  EXPECT_EQ(Files(), before);
  child.Send('c');
  ASSERT_EQ(child.Receive(), 'd');
  EXPECT_EQ(child.Wait(), 0);
  ASSERT_EQ(catalog_->RenameTable(Path("t"), Path("u"), String()), 0) << session_->Error();
  EXPECT_TRUE(fs::exists(dir_.File("u.zelt")));
  EXPECT_TRUE(fs::exists(dir_.File("u.zelm")));
  EXPECT_FALSE(fs::exists(dir_.File("t.zelt")));
  ASSERT_EQ(catalog_->DeleteTable(Path("u"), String(), rfmAll), 0) << session_->Error();
  EXPECT_FALSE(fs::exists(dir_.File("u.zelt")));
  EXPECT_FALSE(fs::exists(dir_.File("u.zelm")));
}

// A rename that fails part way is reported, and every name already changed
// (the link table's) is put back.
TEST_F(CatalogCreateTest, AFailedRenamePutsBackEveryName) {
  ASSERT_EQ(CreateT(Path("other"), *Columns({{u"N", ctInteger}})), 0);
  ASSERT_EQ(CreateT(Path("r"), *Columns({{u"Id", ctRecordId, 1}, {u"L", ctRelation, 0, 0, u"other"}, {u"M", ctMemo}})),
            0)
      << session_->Error();
  const TZelRltnIdx r = catalog_->OpenTable(Path("r"), String(), 15, true, false, false);
  ASSERT_GT(r, 0) << session_->Error();
  ASSERT_GT(catalog_->FindRltnIdx(u"r!rel_L"), 0);
  { std::ofstream(dir_.File("s.zelm")) << "someone else's"; }
  const std::set<std::string> before = Files();
  EXPECT_EQ(catalog_->RenameTable(Path("r"), Path("s"), String()), -3);
  EXPECT_EQ(session_->Error(), "Error while writing to file \"" + dir_.File("s.zelm") + "\"");
  EXPECT_EQ(Files(), before);
  // The table is open again as it was, under its old name.
  const TZelRltnIdx again = catalog_->FindRltnIdx(u"r");
  ASSERT_GT(again, 0);
  EXPECT_EQ(Table(again).Rights() & 0x0F, 0x0F);
  EXPECT_GT(catalog_->FindRltnIdx(u"r!rel_L"), 0);
}

// A table added in one process is listed by another that opens the
// database afterwards.
TEST_F(ManagedDatabaseTest, AnAddedTableIsListedInAnotherProcess) {
  ASSERT_GT(Add(u"added", {{u"N", ctInteger}}), 0) << session_->Error();
  catalog_->Close();
  Child child([&](Channel&) {
    FreePageManager();
    Session other(2, 2002);
    TZelCatalog catalog(&other.services);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    if (catalog.DbManagementLevel() != tmlManaged) return 10;
    std::vector<String> names;
    catalog.GetTableNames(names);
    if (names != std::vector<String>{u"added"}) return 11;
    return catalog.FindRltnIdx(u"added") > 0 ? 0 : 12;
  });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace

namespace {

// A name the system tables cannot hold whole is refused, before anything
// changes: cut to fit, it would name no table at the next open.
TEST_F(ManagedDatabaseTest, ANameTooLongForTheSystemTablesIsRefused) {
  const std::string longName(45, 'n');
  EXPECT_EQ(Add(os::Utf8ToString(longName), {{u"X", ctInteger}}), -58);
  EXPECT_EQ(session_->Error(), "\"" + longName + "\" is not a valid table or index name. (These identifiers must be "
                               "valid file names without extension.)");
  EXPECT_EQ(catalog_->FindRltnIdx(os::Utf8ToString(longName)), 0);
  EXPECT_EQ(Rows(1), Strings{});
  EXPECT_EQ(Rows(2), Strings{});

  ASSERT_GT(Add(u"a", {{u"X", ctInteger}}), 0) << session_->Error();
  const std::set<std::string> before = Files();
  EXPECT_EQ(catalog_->RenameTable(Path("a"), Path(longName), String()), -58);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Rows(1), Strings{"a"});
  EXPECT_EQ(Rows(2), Strings{"a.X:16"});
  EXPECT_GT(catalog_->FindRltnIdx(u"a"), 0);
  // Forty-four characters fit.
  ASSERT_EQ(catalog_->RenameTable(Path("a"), Path(longName.substr(0, 44)), String()), 0) << session_->Error();
  catalog_->Close();
  catalog_->Open();
  EXPECT_GT(catalog_->FindRltnIdx(os::Utf8ToString(longName.substr(0, 44))), 0);
}

// A new name without a name part would leave the table a hidden file that
// no name opens.
TEST_F(CatalogCreateTest, RenameToNoNameIsRefused) {
  ASSERT_EQ(CreateT(Path("t"), *Columns({{u"A", ctInteger}})), 0);
  const std::set<std::string> before = Files();
  for (const std::string& name : {std::string(), std::string(".zelt")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(catalog_->RenameTable(Path("t"), Path(name), String()), -173);
    EXPECT_EQ(Files(), before);
  }
}

}  // namespace

namespace {

// A table this session has open exclusively is renamed in place: it stays
// open in its slot with its rights, and a cursor on it does not turn the
// finished rename into a failure.
TEST_F(CatalogCreateTest, AnExclusiveTableInUseIsRenamedInPlace) {
  ASSERT_EQ(CreateT(Path("t"), *Columns({{u"A", ctInteger}})), 0);
  const TZelRltnIdx t = catalog_->OpenTable(Path("t"), String(), 15 | 0x100, true, false, true);
  ASSERT_GT(t, 0) << session_->Error();
  auto cursor = std::make_unique<TZelAccessor>(catalog_->GetRelation(t), u"cursor");
  EXPECT_EQ(catalog_->RenameTable(Path("t"), Path("u"), String()), 0) << session_->Error();
  EXPECT_EQ(catalog_->FindRltnIdx(u"u"), t);
  EXPECT_EQ(catalog_->FindRltnIdx(u"t"), 0);
  EXPECT_EQ(Table(t).Rights(), 15 | 0x100);
  EXPECT_EQ(Files(), std::set<std::string>{"u.zelt"});
  cursor.reset();
}

}  // namespace

namespace {

// A temporary table is made without link tables: closing it deletes its
// files and reports no missing link table.
TEST_F(TempTableTest, ATemporaryTableWithARelationColumnCloses) {
  ASSERT_EQ(CreateT(Path("other"), *Columns({{u"N", ctInteger}})), 0);
  Script({u"aaaaaaaa"});
  const TZelRltnIdx t = catalog_->CreateAndOpenTempTable(
      u"View", *Columns({{u"Id", ctRecordId, 1}, {u"R", ctRelation, 0, 0, u"other"}}));
  ASSERT_GT(t, 0) << session_->Error();
  EXPECT_EQ(catalog_->TryCloseRelation(t, true, true), 0) << session_->Error();
  EXPECT_FALSE(catalog_->IsValidRltnIdx(t));
  EXPECT_TRUE(FilesIn(private_.Path()).empty());
}

}  // namespace

namespace {

// An exception that leaves CreateTable after the table's files exist takes
// them with it: here the link table's name at level 3 needs the language's
// identifier rules, which a storage-only engine does not have.
TEST_F(CatalogCreateTest, AnExceptionAfterTheFilesRemovesWhatItMade) {
  ASSERT_FALSE(ZelIdentifierHookBound());
  ASSERT_EQ(CreateT(Path("~other"), *Columns({{u"N", ctInteger}}, 3), 3), 0)
      << session_->Error();
  const std::set<std::string> before = Files();
  EXPECT_THROW(CreateT(Path("~work"), *Columns({{u"Id", ctRecordId, 1}, {u"R", ctRelation, 0, 0, u"~other"}}, 3), 3),
               EKxPreconditionFailed);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(catalog_->RelationCount(), 0);
}

}  // namespace
