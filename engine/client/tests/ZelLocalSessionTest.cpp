// Opening, creating and deleting databases, and the session calls on real
// files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/files/KxCompoundFile.h"
#include "engine/storage/pages/ZelPageMan.h"

using namespace clienttest;
using namespace zelclient;

namespace {

// Text written into a directory database's control file; it is compared whole, and its 58
// characters are also checked as the file's exact size.
constexpr const char* kControlText = "VelmoDB database control file for directory-based database";

// Fixture over ClientTest that adds three helpers: building a compound file, making a one-shot
// open that returns the raw result code, and probing whether the page manager still holds a file
// system.
class LocalSessionTest : public ClientTest {
 protected:
  // A new compound file at Path.
  void MakeSingleFile(const std::string& Path) {
    // The page size must be set before NewFile so the new file is created with 8192-byte pages;
    // the object is dropped when the helper returns, so no session has the file open afterwards.
    TKxCompoundFileIntf compound(U(Path));
    compound.SetPageSize(8192);
    compound.NewFile();
  }
  // Opens Location in a fresh session; the call's result.
  int16_t TryOpen(const std::string& Location, int16_t Flags = 0, int16_t* Session = nullptr) {
    // The new handle is passed out even when the open fails, so callers can still ask it for its
    // last error or close it.
    const int16_t h = NewSession();
    if (Session) *Session = h;
    // No user or password is given, and the cache size is 1024, which OpenFlagsReachTheCatalog
    // reads back from the catalog.
    return ZelSessOpenDb(h, U(Location).c_str(), nullptr, nullptr, 1024, Flags);
  }
  bool HoldsFileSystem(const String& Name) {
    // A file system found here is handed straight back through ReleaseFileSystem, so the probe
    // adds no lasting hold; only whether one was found is returned.
    TKxFileSystem* fs = GetPageManager().GetFileSystem(Name);
    if (fs) GetPageManager().ReleaseFileSystem(fs);
    return fs != nullptr;
  }
};

}  // namespace

// ---- opening ------------------------------------------------------------------------------------

TEST_F(LocalSessionTest, ADirectoryGetsItsControlFileOnce) {
  const std::string shop = dir_.File("Shop");
  ASSERT_EQ(mkdir(shop.c_str(), 0755), 0);
  const int16_t a = OpenSession(U(shop));
  // The control file takes the directory's own name plus .zeld.
  const std::string control = shop + "/Shop.zeld";
  EXPECT_EQ(ReadFile(control), kControlText);
  // 58 is exactly the length of kControlText, so this check rules out a trailing newline or
  // terminator in the file.
  EXPECT_EQ(ReadFile(control).size(), 58u);
  // 0 marks a directory database; a compound file reports 1.
  EXPECT_EQ(ZelSessIsSingleFile(a), 0);
  EXPECT_EQ(Local(a).Services()->DataBaseType(), dbtDbDirectory);
  ZelSessCloseDb(a);
  // Opening again leaves the file as it is.
  WriteFile(control, "changed");
  OpenSession(U(shop + "/"));
  EXPECT_EQ(ReadFile(control), "changed");
}

TEST_F(LocalSessionTest, TheControlFileIsNamedAfterTheDirectoryItself) {
  const std::string shop = dir_.File("Shop");
  ASSERT_EQ(mkdir(shop.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((shop + "/sub").c_str(), 0755), 0);
  // Both spellings resolve to Shop, so the control file must be named after the resolved directory
  // and not after the literal last component "." or "..".
  for (const std::string& location : {shop + "/.", shop + "/sub/.."}) {
    SCOPED_TRACE(location);
    const int16_t h = OpenSession(U(location));
    EXPECT_EQ(ReadFile(shop + "/Shop.zeld"), kControlText);
    ZelSessCloseDb(h);
    // The control file is removed after each pass, so the second spelling must create it again by
    // itself.
    std::remove((shop + "/Shop.zeld").c_str());
  }
  // These are the names that would appear if "." or ".." were used literally as the database name.
  EXPECT_FALSE(FileExists(shop + "/..zeld"));
  EXPECT_FALSE(FileExists(shop + "/...zeld"));
}

TEST_F(LocalSessionTest, OpeningLocations) {
  const std::string shop = dir_.File("Shop.zeld");
  MakeSingleFile(shop);
  WriteFile(dir_.File("notes.txt"), "plain");
  const struct {
    const char* what;
    std::string location;
    int16_t result;
    // lastError is checked only when it is not 1; singleFile is checked only when the open
    // succeeds.
    int16_t lastError;  // as ZelSessGetLastError reports it; 1 for "don't care"
    int16_t singleFile;
  } cases[] = {
      {"a compound file opens as a single file", shop, 0, 1, 1},
      {"a name without extension tries .zeld", dir_.File("Shop"), 0, 1, 1},
      {"a plain file opens its directory", dir_.File("notes.txt"), 0, 1, 0},
      {"a missing name with extension", dir_.File("Shop.txt"), kDatabaseNotFound, -37, -1},
      {"a missing name without extension, no .zeld either", dir_.File("New"), kDatabaseNotFound, -37, -1},
      {"a missing directory", dir_.File("none/deeper"), kDatabaseNotFound, -37, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int16_t h = 0;
    EXPECT_EQ(TryOpen(c.location, 0, &h), c.result);
    if (c.lastError != 1) {
      int16_t code = 0;
      char16_t message[256];
      EXPECT_EQ(ZelSessGetLastError(h, code, message, 255), 0);
      EXPECT_EQ(code, c.lastError);
    }
    // A handle whose open failed has no database, so ZelSessIsSingleFile answers
    // kInvalidSessionHandle instead of 0 or 1; that is why the -1 entries are never compared.
    EXPECT_EQ(ZelSessIsSingleFile(h), c.result == 0 ? c.singleFile : kInvalidSessionHandle);
    // Closing is done for failed opens too, so it must be harmless on a session that never opened.
    ZelSessCloseDb(h);
  }
}

TEST_F(LocalSessionTest, LastErrorAfterAFailedOpenIsFormatted) {
  int16_t h = 0;
  const std::string missing = dir_.File("Shop.txt");
  ASSERT_EQ(TryOpen(missing, 0, &h), kDatabaseNotFound);
  int16_t code = 0;
  char16_t message[256];
  ASSERT_EQ(ZelSessGetLastError(h, code, message, 255), 0);
  EXPECT_EQ(code, -37);
  // The message quotes the full path that was asked for, including its extension.
  EXPECT_EQ(A(message), "File not found or access denied: \"" + missing + "\"");
  // A cut copy of the message.
  char16_t cut[5];
  // A maximum of 4 yields the first four characters plus a terminator, so cut needs 5 slots; in
  // the same way, 255 pairs with the 256-slot buffer above.
  ZelSessGetLastError(h, code, cut, 4);
  EXPECT_EQ(A(cut), "File");
}

TEST_F(LocalSessionTest, AFailedOpenReleasesItsFileSystems) {
  int16_t h = 0;
  const String location = U(dir_.File("Missing"));
  // "Missing" has no extension, so the open also tries Missing.zeld; the check below makes sure
  // that attempt's file system was given back too.
  ASSERT_EQ(TryOpen(dir_.File("Missing"), 0, &h), kDatabaseNotFound);
  EXPECT_FALSE(Local(h).GetIsOpen());
  // Both file systems the failed open set up are cleared from the services.
  EXPECT_EQ(Local(h).Services()->OSFileSystem(), nullptr);
  EXPECT_EQ(Local(h).Services()->LockFileSystem(), nullptr);
  EXPECT_FALSE(HoldsFileSystem(location + u".zeld"));
  EXPECT_FALSE(HoldsFileSystem(String()));
  // The session stays usable.
  EXPECT_EQ(ZelSessOpenDb(h, U(dir_.Path()).c_str(), nullptr, nullptr, 1024, 0), 0);
  EXPECT_EQ(ZelSessCloseDb(h), 0);
  // Closing releases the file system opened for the directory path.
  EXPECT_FALSE(HoldsFileSystem(U(dir_.Path())));
}

TEST_F(LocalSessionTest, ExclusiveUseOfASingleFileAnotherSessionHasOpen) {
  const std::string shop = dir_.File("Shop.zeld");
  MakeSingleFile(shop);
  OpenSession(U(shop));
  int16_t h = 0;
  // The first session still holds the file, so a request with flag 2 fails and leaves this session
  // closed.
  EXPECT_EQ(TryOpen(shop, 2, &h), kCannotCreateSession);
  EXPECT_EQ(LastError(h), "-130: The file is in use by another user");
  EXPECT_FALSE(Local(h).GetIsOpen());
  // Shared use is fine.
  EXPECT_EQ(TryOpen(shop, 0), 0);
}

TEST_F(LocalSessionTest, OpenFlagsReachTheCatalog) {
  int16_t h = 0;
  // With flags 3 the catalog reports both read-only and exclusive, while DeepFlush, not requested,
  // stays off.
  ASSERT_EQ(TryOpen(dir_.Path(), 3, &h), 0);
  EXPECT_TRUE(Catalog(h).ReadOnly());
  EXPECT_TRUE(Catalog(h).Exclusive());
  EXPECT_FALSE(Catalog(h).DeepFlush());
  EXPECT_EQ(Catalog(h).CacheSize(), 1024);
  // An open session is not opened again.
  EXPECT_EQ(ZelSessOpenDb(h, u"elsewhere", nullptr, nullptr, 1024, 0), kCannotCreateSession);
  EXPECT_TRUE(Local(h).GetIsOpen());
  EXPECT_EQ(A(Catalog(h).Location()), dir_.Path());
}

namespace {
// Runs the test's body in another current directory and returns to the old
// one at its end.
class CurrentDirectory {
 public:
  // old_ is captured in the initializer list before the directory changes; if Path cannot be
  // entered, the constructor throws and the current directory is left as it was.
  explicit CurrentDirectory(const std::string& Path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  // Restoring in the destructor makes any early return from an ASSERT go back to the old directory
  // too.
  ~CurrentDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};
}  // namespace

TEST_F(LocalSessionTest, RelativeLocationsNameTheSameDatabaseAsAbsoluteOnes) {
  // Everything below uses names relative to dir_.
  CurrentDirectory cd(dir_.Path());
  ASSERT_EQ(mkdir("Shop", 0755), 0);
  // A directory named relative to the current one: its tables are found
  // there, not in a directory of the same name beneath it.
  const int16_t h = OpenSession(u"Shop");
  CreateTable(h, u"Goods");
  EXPECT_TRUE(FileExists(dir_.File("Shop/Goods.zelt")));
  EXPECT_GT(ZelSessAddTable(h, u"Goods"), 0) << LastError(h);
  EXPECT_EQ(ZelSessExistsTable(h, u"Goods"), 1);
  EXPECT_EQ(TableNames(h), "Goods");
  ZelSessCloseDb(h);
  // The database is deleted under another relative spelling, "./Shop", and both the table file and
  // the control file must go.
  EXPECT_EQ(ZelSessDeleteDatabase(h, u"./Shop", nullptr), 0) << LastError(h);
  EXPECT_FALSE(FileExists(dir_.File("Shop/Goods.zelt")));
  EXPECT_FALSE(FileExists(dir_.File("Shop/Shop.zeld")));
  // A single file open under a relative name is the same file under its
  // full name: asking for it exclusively finds it in use.
  MakeSingleFile(dir_.File("Single.zeld"));
  OpenSession(u"Single.zeld");
  int16_t other = 0;
  // The exclusive request uses the absolute path, so it fails only if the relative open was tied
  // to the same file.
  EXPECT_EQ(TryOpen(dir_.File("Single.zeld"), 2, &other), kCannotCreateSession);
  EXPECT_EQ(LastError(other), "-130: The file is in use by another user");
}

// ---- creating and deleting databases ---------------------------------------------------------

TEST_F(LocalSessionTest, CreateDatabaseOfBothKindsWithSystemTables) {
  // Type 0 makes a directory database and type 1 a single file; neither sub nor the names exist
  // yet, so the first pass has to create sub as well.
  for (int16_t type : {0, 1}) {
    SCOPED_TRACE(type);
    const std::string name = dir_.File(type ? "sub/Single" : "sub/Directory");
    const int16_t h = NewSession();
    // true asks for the system tables that the loop below checks.
    ASSERT_EQ(ZelSessCreateDatabase(h, type, U(name).c_str(), true, int16_t(temNone), u""), 0) << LastError(h);
    // Creating a database does not leave the session open; it has to be opened afterwards.
    EXPECT_FALSE(Local(h).GetIsOpen());
    ASSERT_EQ(ZelSessOpenDb(h, U(name).c_str(), nullptr, nullptr, 1024, 0), 0) << LastError(h);
    EXPECT_EQ(ZelSessIsSingleFile(h), type);
    TZelDatabaseInfo info{};
    ASSERT_EQ(ZelSessGetDbInfo(h, &info, sizeof info), 0);
    EXPECT_EQ(info.ManagementLevel, int16_t(tmlManaged));
    // The expected system tables, listed by relation index with their columns in order; columns
    // are numbered from 1.
    const struct {
      TZelRltnIdx index;
      const char* table;
      std::vector<std::pair<const char*, int16_t>> columns;
    } tables[] = {
        {1, "sys_UserTables", {{"Name", zel::ctWideString}, {"FileName", zel::ctWideString}, {"Key", zel::ctWideString}}},
        {2,
         "sys_UserColumns",
         {{"Table", zel::ctWideString},
          {"Name", zel::ctWideString},
          {"DataType", zel::ctSmallInt},
          {"Param", zel::ctInteger},
          {"SelectOfLink", zel::ctWideString},
          {"RangeOrFormula", zel::ctWideString},
          {"Default", zel::ctWideString}}},
    };
    for (const auto& t : tables) {
      TZelRelation* relation = Catalog(h).GetRelation(t.index);
      ASSERT_NE(relation, nullptr) << t.table;
      EXPECT_EQ(A(relation->StdName()), t.table);
      // The counts must match before the columns are compared one by one, or the loop could index
      // past the end.
      ASSERT_EQ(relation->GetColumnCount(), int16_t(t.columns.size()));
      for (size_t c = 0; c < t.columns.size(); ++c) {
        EXPECT_EQ(A(relation->GetFieldName(int16_t(c + 1))), t.columns[c].first);
        EXPECT_EQ(relation->GetDataType(int16_t(c + 1)), t.columns[c].second) << t.columns[c].first;
      }
    }
    // The Name column of sys_UserTables and the Table column of sys_UserColumns must have the same
    // width, since the second names rows of the first.
    EXPECT_EQ(Catalog(h).GetRelation(1)->GetFieldSize(1), Catalog(h).GetRelation(2)->GetFieldSize(1));
    ZelSessCloseDb(h);
  }
  // A single file gets .zeld appended, while a directory database keeps its table files inside the
  // directory.
  EXPECT_TRUE(FileExists(dir_.File("sub/Single.zeld")));
  EXPECT_TRUE(FileExists(dir_.File("sub/Directory/sys_UserTables.zelt")));
}

TEST_F(LocalSessionTest, ASingleFileGetsItsSystemTablesBesideADirectoryOfItsName) {
  const std::string name = dir_.File("Shop");
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  const int16_t h = NewSession();
  // Even though a directory named Shop exists, type 1 writes Shop.zeld beside it, and nothing goes
  // into the directory.
  ASSERT_EQ(ZelSessCreateDatabase(h, 1, U(name).c_str(), true, int16_t(temNone), u""), 0) << LastError(h);
  EXPECT_FALSE(FileExists(name + "/sys_UserTables.zelt"));
  ASSERT_EQ(ZelSessOpenDb(h, U(name + ".zeld").c_str(), nullptr, nullptr, 1024, 0), 0) << LastError(h);
  EXPECT_EQ(ZelSessIsSingleFile(h), 1);
  EXPECT_EQ(ZelSessExistsTable(h, u"sys_UserTables"), 1);
  TZelDatabaseInfo info{};
  ASSERT_EQ(ZelSessGetDbInfo(h, &info, sizeof info), 0);
  EXPECT_EQ(info.ManagementLevel, int16_t(tmlManaged));
}

TEST_F(LocalSessionTest, CreateDatabaseRefusals) {
  const int16_t h = NewSession();
  MakeSingleFile(dir_.File("Taken.zeld"));
  ASSERT_EQ(mkdir(dir_.File("Dir.zeld").c_str(), 0755), 0);
  WriteFile(dir_.File("file"), "x");
  // Each of these is refused: Taken.zeld already exists, Dir.zeld is a directory, and for both
  // kinds the parent "file" is a plain file.
  EXPECT_EQ(ZelSessCreateDatabase(h, 1, U(dir_.File("Taken")).c_str(), false, 1, nullptr), kCannotCreateDatabase);
  EXPECT_EQ(ZelSessCreateDatabase(h, 1, U(dir_.File("Dir")).c_str(), false, 1, nullptr), kCannotCreateDatabase);
  EXPECT_EQ(ZelSessCreateDatabase(h, 1, U(dir_.File("file/Single")).c_str(), false, 1, nullptr),
            kCannotCreateDatabase);
  EXPECT_EQ(ZelSessCreateDatabase(h, 0, U(dir_.File("file/Directory")).c_str(), false, 1, nullptr),
            kCannotCreateDatabase);
  // A directory that exists already is taken as it is.
  EXPECT_EQ(ZelSessCreateDatabase(h, 0, U(dir_.Path()).c_str(), false, 1, nullptr), 0);
  // Not while a database is open: the session's own stays open.
  ASSERT_EQ(ZelSessOpenDb(h, U(dir_.Path()).c_str(), nullptr, nullptr, 1024, 0), 0);
  // With a database open, create is refused and its reason is kept as the last error, while the
  // open database stays open.
  EXPECT_EQ(ZelSessCreateDatabase(h, 0, U(dir_.File("New")).c_str(), false, 1, nullptr), kCannotCreateDatabase);
  EXPECT_EQ(LastError(h), "-123: Exception: Session must not be open to create a new database.");
  EXPECT_TRUE(Local(h).GetIsOpen());
  EXPECT_FALSE(FileExists(dir_.File("New")));
  // Deleting the database the session has open is refused as well.
  EXPECT_EQ(ZelSessDeleteDatabase(h, U(dir_.Path()).c_str(), nullptr), kCannotDeleteTable);
  EXPECT_TRUE(Local(h).GetIsOpen());
}

TEST_F(LocalSessionTest, DeleteDatabaseKeepsOtherFiles) {
  const std::string db = dir_.File("Shop");
  const int16_t h = NewSession();
  // No system tables are asked for, so the only table files are those of Goods.
  ASSERT_EQ(ZelSessCreateDatabase(h, 0, U(db).c_str(), true, 1, nullptr), 0) << LastError(h);
  ASSERT_EQ(ZelSessOpenDb(h, U(db).c_str(), nullptr, nullptr, 1024, 0), 0);
  CreateTable(h, u"Goods");
  const int16_t goods = ZelSessAddTable(h, u"Goods");
  ASSERT_GT(goods, 0) << LastError(h);
  AppendRecord(h, goods, u"Apple", 3);
  ZelSessCloseDb(h);
  WriteFile(db + "/Readme.txt", "keep me");
  WriteFile(db + "/Goods.doc", "keep me too");

  // Only the database's own files are removed: the table and control files go, while unrelated
  // files stay, even Goods.doc, which shares the table's base name.
  EXPECT_EQ(ZelSessDeleteDatabase(h, U(db).c_str(), nullptr), 0) << LastError(h);
  EXPECT_FALSE(Local(h).GetIsOpen());
  std::vector<std::string> left;
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  for (const auto& entry : std::filesystem::directory_iterator(db)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Goods.doc", "Readme.txt"}));
}

TEST_F(LocalSessionTest, DeleteSingleFileDatabase) {
  const std::string db = dir_.File("Single");
  const int16_t h = NewSession();
  ASSERT_EQ(ZelSessCreateDatabase(h, 1, U(db).c_str(), true, 1, nullptr), 0) << LastError(h);
  ASSERT_TRUE(FileExists(db + ".zeld"));
  // A name without extension resolves to the .zeld file, both when deleting and when creating.
  EXPECT_EQ(ZelSessDeleteDatabase(h, U(db).c_str(), nullptr), 0) << LastError(h);
  EXPECT_FALSE(FileExists(db + ".zeld"));
  // A missing target is reported with kCannotDeleteTable.
  EXPECT_EQ(ZelSessDeleteDatabase(h, U(dir_.File("Nothing.txt")).c_str(), nullptr), kCannotDeleteTable);
}

TEST_F(LocalSessionTest, DeleteDatabaseWithATableItCannotOpenDeletesNothingOfIt) {
  for (int16_t type : {0, 1}) {
    SCOPED_TRACE(type);
    const std::string db = dir_.File(type ? "Single" : "Shop");
    // The file whose survival shows the database is still there: the compound file, or else the
    // directory's control file.
    const std::string file = type ? db + ".zeld" : db + "/Shop.zeld";
    const int16_t h = NewSession();
    ASSERT_EQ(ZelSessCreateDatabase(h, type, U(db).c_str(), false, 1, nullptr), 0) << LastError(h);
    ASSERT_EQ(ZelSessOpenDb(h, U(db).c_str(), nullptr, nullptr, 1024, 0), 0) << LastError(h);
    // The table is protected by the key "pw".
    CreateTable(h, u"Secret", u"pw");
    ZelSessCloseDb(h);
    // Without the table's key the table does not open, so it cannot go: the
    // database is not reported gone while it is still there.
    EXPECT_EQ(ZelSessDeleteDatabase(h, U(db).c_str(), nullptr), kCannotDeleteTable);
    // The session that ran the delete is left closed, and the failing table's reason becomes its
    // last error.
    EXPECT_EQ(LastError(h), "-38: The supplied user credentials are invalid");
    EXPECT_FALSE(Local(h).GetIsOpen());
    EXPECT_TRUE(FileExists(file));
    // The key passed to the open lets the protected table be found again, which shows the failed
    // delete took nothing.
    ASSERT_EQ(ZelSessOpenDb(h, U(db).c_str(), nullptr, u"pw", 1024, 0), 0) << LastError(h);
    EXPECT_EQ(ZelSessExistsTable(h, u"Secret"), 1);
    ZelSessCloseDb(h);
    // With the key it all goes.
    EXPECT_EQ(ZelSessDeleteDatabase(h, U(db).c_str(), u"pw"), 0) << LastError(h);
    EXPECT_FALSE(FileExists(file));
  }
}

// ---- through the calls ------------------------------------------------------------------------

TEST_F(LocalSessionTest, TransactionsSeenFromASecondSession) {
  const String location = U(dir_.Path());
  const int16_t a = OpenSession(location);
  const int16_t b = NewSession();
  CreateTable(a, u"Goods");
  const int16_t goodsA = ZelSessAddTable(a, u"Goods");
  ASSERT_GT(goodsA, 0) << LastError(a);
  // tilNone is reported outside a transaction and tilReadCommited inside one.
  EXPECT_EQ(ZelSessGetIsolationLevel(a), int16_t(tilNone));
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(ZelSessBeginTransaction(a), 0);
    // Nested transactions are refused while one is running.
    EXPECT_EQ(ZelSessBeginTransaction(a), kTransactionError);
    EXPECT_EQ(ZelSessGetIsolationLevel(a), int16_t(tilReadCommited));
    AppendRecord(a, goodsA, commit ? u"Pear" : u"Apple", 1);
    // The first pass cancels the "Apple" append and the second commits "Pear", so the counts are 0
    // and then 1; the cancelled record never comes back.
    ASSERT_EQ(commit ? ZelSessEndTransaction(a) : ZelSessCancelTransaction(a), 0) << LastError(a);
    EXPECT_EQ(ZelSessGetIsolationLevel(a), int16_t(tilNone));
    EXPECT_EQ(RecordCount(a, goodsA), commit ? 1 : 0);
    // The second session reads the table as the files hold it.
    ASSERT_EQ(ZelSessOpenDb(b, location.c_str(), nullptr, nullptr, 1024, 0), 0) << LastError(b);
    const int16_t goodsB = ZelSessAddTable(b, u"Goods");
    ASSERT_GT(goodsB, 0) << LastError(b);
    // A relation handle carries its session as (h - 1) * 256 + relation index, so the same table
    // in two sessions gives two different handles; for example, index 3 is 3 in session 1 and 259
    // in session 2.
    EXPECT_NE(goodsA, goodsB);
    EXPECT_EQ(RecordCount(b, goodsB), commit ? 1 : 0);
    ASSERT_EQ(ZelSessCloseDb(b), 0);
  }
  // Ending with none running is no failure.
  EXPECT_EQ(ZelSessEndTransaction(a), 0);
}

TEST_F(LocalSessionTest, TableCalls) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Goods");
  CreateTable(h, u"Stock");
  EXPECT_EQ(ZelSessExistsTable(h, u"Goods"), 1);
  EXPECT_EQ(ZelSessExistsTable(h, u"Nothing"), 0);
  // FindRltnHdl returns 0 until the table has been opened in this session.
  EXPECT_EQ(ZelSessFindRltnHdl(h, u"Goods"), 0);

  const int16_t goods = ZelSessOpenTable(h, u"Goods", u"", 15, 0, 0);
  ASSERT_GT(goods, 0) << LastError(h);
  EXPECT_EQ(ZelRltnHdlKind(goods), kLocal);
  EXPECT_EQ(ZelSessFindRltnHdl(h, u"Goods"), goods);
  // This is the handle layout: 256 handles per session, then the catalog index.
  EXPECT_EQ(goods, (h - 1) * 256 + Catalog(h).FindRltnIdx(u"Goods"));
  EXPECT_EQ(TableNames(h), "Goods;Stock");
  char16_t none[4] = {u'#', u'#', u'#', u'#'};
  // With a maximum of 0, nothing is written and the length needed is returned: "Goods;Stock" is 11
  // characters.
  EXPECT_EQ(ZelSessGetTableNames(h, none, 0), 11);
  EXPECT_EQ(none[0], u'#');

  EXPECT_EQ(ZelSessRenameTable(h, u"Goods", u"Wares", u""), 0) << LastError(h);
  EXPECT_EQ(ZelSessExistsTable(h, u"Wares"), 1);
  EXPECT_EQ(ZelSessExistsTable(h, u"Goods"), 0);
  // Renaming a missing table fails as an engine error.
  EXPECT_EQ(ZelSessRenameTable(h, u"Nothing", u"Else", u""), kEngineError);

  const int16_t stock = ZelSessAddTable(h, u"Stock");
  ASSERT_GT(stock, 0);
  EXPECT_EQ(ZelSessRemoveTable(h, u"Stock"), 0) << LastError(h);
  // RemoveTable drops the session's handle, so the old handle is no longer valid.
  EXPECT_EQ(ZelRltnHdlKind(stock), kInvalid);
  EXPECT_EQ(ZelSessExistsTable(h, u"Stock"), 1);  // its files stay

  EXPECT_EQ(ZelSessCloseUnneededTables(h), 0);
  EXPECT_EQ(ZelSessRegisterModifications(h), 0);
  // DeleteTable removes the files, so afterwards a second delete and an add both fail.
  EXPECT_EQ(ZelSessDeleteTable(h, u"Stock", u""), 0) << LastError(h);
  EXPECT_EQ(ZelSessExistsTable(h, u"Stock"), 0);
  EXPECT_EQ(ZelSessDeleteTable(h, u"Stock", u""), kCannotDeleteTable);
  EXPECT_EQ(ZelSessAddTable(h, u"Stock"), kCannotOpenTable);
  EXPECT_EQ(ZelSessCompressDatabase(h), 0);
  // The first value sets the services' default index page size.
  EXPECT_EQ(ZelSessSetSystemSettings(h, 8192, 1024), 0);
  EXPECT_EQ(Local(h).Services()->DefIndPageSize, 8192);
}

TEST_F(LocalSessionTest, ExclusiveTablesInASingleFileNeedAnExclusiveDatabase) {
  const std::string shop = dir_.File("Shop.zeld");
  MakeSingleFile(shop);
  const int16_t h = OpenSession(U(shop));
  CreateTable(h, u"Goods");
  // Flag 256 asks for an exclusive table, which a single file opened for shared use refuses with
  // -117; without that bit the same table opens.
  EXPECT_EQ(ZelSessOpenTable(h, u"Goods", u"", 15 + 256, 0, 0), kEngineError);
  EXPECT_EQ(LastError(h), "-117: \"Goods\" uses a feature that is not supported by tables of this level: Exlusive");
  EXPECT_GT(ZelSessOpenTable(h, u"Goods", u"", 15, 0, 0), 0) << LastError(h);
}

TEST_F(LocalSessionTest, NoFreeRelationIndexGivesOutOfMemory) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Goods");
  CreateTable(h, u"Last");
  // Fill every relation index with aliases of one table, each kept in use
  // by a second accessor, so that closing unneeded tables frees none.
  const int16_t goods = ZelSessAddTable(h, u"Goods");
  ASSERT_GT(goods, 0);
  TZelCatalog& catalog = Catalog(h);
  TZelRelation* base = catalog.GetRelation(TZelCatalog::GetRltnIdx(goods));
  // GetFreeRltnIdx returns 0 once no index is free, so the loop adds aliases of Goods until the
  // catalog is full.
  for (int i = 0; catalog.GetFreeRltnIdx() != 0; ++i)
    ASSERT_GT(catalog.OpenVirtualRelation(os::Utf8ToString("Alias" + std::to_string(i)), base), 0);
  std::vector<std::unique_ptr<TZelAccessor>> holders;
  // An accessor on every index from 1 to kMaxRltnIdx keeps each relation in use, so closing
  // unneeded tables cannot free one.
  for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i)
    holders.push_back(std::make_unique<TZelAccessor>(catalog.GetRelation(i), u"Hold"));
  // Both routes to a new relation index fail in the same way.
  EXPECT_EQ(ZelSessAddTable(h, u"Last"), kOutOfMemory) << LastError(h);
  EXPECT_EQ(ZelSessOpenTable(h, u"Last", u"", 15, 0, 0), kOutOfMemory);
  // Dropping the accessors leaves the aliases unused, so the next add can free an index and
  // succeed.
  holders.clear();
  EXPECT_GT(ZelSessAddTable(h, u"Last"), 0) << LastError(h);
}

namespace {
// Counts the calls to WrongKey, so the test can check that the callback was consulted.
std::atomic<int> gKeyQuestions{0};
// Writes the one-character key "x", with its terminator, into Key and reports success.
int16_t WrongKey(int16_t, const char16_t*, char16_t* Key) {
  ++gKeyQuestions;
  Key[0] = u'x';
  Key[1] = 0;
  return 0;
}
}  // namespace

TEST_F(LocalSessionTest, WrongKeysGiveWrongPassword) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Secret", u"sesame");
  // A wrong key given directly, and no key at all, both come back as kWrongPassword.
  EXPECT_EQ(ZelSessOpenTable(h, u"Secret", u"wrong", 15, 0, 0), kWrongPassword);
  EXPECT_EQ(ZelSessAddTable(h, u"Secret"), kWrongPassword);
  gKeyQuestions = 0;
  ASSERT_EQ(ZelSessSetPasswordCallback(h, WrongKey), 0);
  // The wrong direct key and then the callback's wrong key both fail, so the delete is refused and
  // the table stays.
  EXPECT_EQ(ZelSessDeleteTable(h, u"Secret", u"wrong"), kWrongPassword);
  EXPECT_GT(gKeyQuestions.load(), 0);
  EXPECT_EQ(ZelSessExistsTable(h, u"Secret"), 1);
  const int16_t secret = ZelSessOpenTable(h, u"Secret", u"sesame", 15, 0, 0);
  EXPECT_GT(secret, 0) << LastError(h);
}

namespace {
int16_t RightKey(int16_t, const char16_t*, char16_t* Key) {
  const std::u16string_view key = u"sesame";
  // Copies "sesame" plus its terminator; Key must have room for seven characters.
  std::copy(key.begin(), key.end(), Key);
  Key[key.size()] = 0;
  return 0;
}
}  // namespace

// A call that opens its table only at a later try (a statement's table
// opened with the key the password callback gives) and then succeeds leaves
// no last error of the try that failed.
TEST_F(LocalSessionTest, ACallThatOpensItsTableAtALaterTryLeavesNoLastError) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Secret", u"sesame");
  ASSERT_EQ(ZelSessSetPasswordCallback(h, RightKey), 0);
  // Reads the session's current last error code; 0 means nothing is recorded.
  const auto lastCode = [h] {
    int16_t code = 0;
    char16_t text[512] = {};
    EXPECT_EQ(ZelSessGetLastError(h, code, text, 511), 0);
    return code;
  };
  const int16_t statement = ZelSessCreateStatement(h);
  ASSERT_GT(statement, 0) << LastError(h);
  ASSERT_EQ(ZelStmtSetSqlText(statement, u"SELECT Name FROM Secret"), 0) << LastError(h);
  EXPECT_EQ(lastCode(), 0) << LastError(h);
  // The statement's table opens only with the key from RightKey; once that succeeds, no code from
  // the earlier failed try may stay behind.
  EXPECT_EQ(ZelStmtPrepare(statement, 0), 0) << LastError(h);
  EXPECT_EQ(lastCode(), 0) << LastError(h);
  EXPECT_GE(ZelStmtExecute(statement), 0) << LastError(h);
  EXPECT_EQ(lastCode(), 0) << LastError(h);
  EXPECT_EQ(ZelStmtDelete(statement), 0);
  // The callback is removed before the test ends.
  ASSERT_EQ(ZelSessSetPasswordCallback(h, nullptr), 0);
}

namespace {
// Outlives the test: shut-down frees the cursors left over.
int gLiveCursors = 0;
}  // namespace

TEST_F(LocalSessionTest, CloseAndDeleteReleaseTheSessionsCursorsFirst) {
  // Does nothing but count: it adds one to the shared counter when built and takes one away when
  // destroyed.
  struct Cursor : zel::TableCursorIntf {
    explicit Cursor(int& Live) : live(Live) { ++live; }
    ~Cursor() override { --live; }
    void Open() override {}
    int32_t ExportInto(TZelAccessor*, const String&, zel::ProgressCallback, bool, int32_t,
                       const std::vector<int32_t>&) override {
      return 0;
    }
    int& live;
  };
  const int16_t a = OpenSession(U(dir_.Path()));
  const int16_t b = OpenSession(U(dir_.Path()));
  int& live = gLiveCursors;
  CursorTable& cursors = *Cursors();
  auto add = [&](int16_t Sess) {
    // Finding a free slot and storing into it happen under one lock, so no other caller can take
    // the slot in between.
    std::lock_guard lock(cursors.Lock());
    const int16_t handle = cursors.FindFreeSlot();
    cursors.Store(handle, std::make_unique<Cursor>(live), Sess);
    return handle;
  };
  const int16_t ta = add(a);
  const int16_t tb = add(b);
  EXPECT_EQ(ZelTableHdlKind(ta), kLocal);
  EXPECT_EQ(SessionHdlOfTableHdl(tb), b);
  // Closing session a drops a's cursor only, and b's cursor stays valid.
  EXPECT_EQ(ZelSessCloseDb(a), 0);
  EXPECT_EQ(ZelTableHdlKind(ta), kInvalid);
  EXPECT_EQ(ZelTableHdlKind(tb), kLocal);
  // Deleting session b frees its cursor; b was opened last, so it is popped from the fixture's
  // sessions_ list so that teardown does not handle it a second time.
  EXPECT_EQ(ZelSessDelete(b), 0);
  sessions_.pop_back();
  EXPECT_EQ(live, 0);
  // Session a is closed but still exists, so this cursor is left for shut-down to free.
  add(a);
  // Shut-down frees what is left before the sessions.
}

// ---- two processes ------------------------------------------------------------------------------

namespace {
// Names the environment variable that passes the database directory to the child test.
constexpr const char* kAddTableDir = "ZEL_CLIENT_ADD_TABLE_DIR";
}

// Run by the test below in a process of its own: adds the table "Remote" to
// the directory database it names.
TEST_F(LocalSessionTest, ChildProcessAddsATable) {
  const char* dir = std::getenv(kAddTableDir);
  // Without the variable, as in an ordinary run, the test skips and does nothing.
  if (!dir) GTEST_SKIP() << "run by TwoProcessesShareADirectoryDatabase";
  const int16_t h = OpenSession(U(dir));
  CreateTable(h, u"Remote");
  ASSERT_GT(ZelSessAddTable(h, u"Remote"), 0) << LastError(h);
}

TEST_F(LocalSessionTest, TwoProcessesShareADirectoryDatabase) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Local");
  ASSERT_GT(ZelSessAddTable(h, u"Local"), 0);
  EXPECT_EQ(TableNames(h), "Local");

  // SpawnTest starts another process that runs only the named test, with the directory passed
  // through kAddTableDir.
  const pid_t pid = SpawnTest("LocalSessionTest.ChildProcessAddsATable",
                              {std::string(kAddTableDir) + "=" + dir_.Path()});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status of 0 means every assertion in the child passed.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No reopen is needed: the listing reflects the table the child created in the shared directory.
  EXPECT_EQ(TableNames(h), "Local;Remote");
}

TEST_F(LocalSessionTest, TableNamesAreQuotedAsACommaText) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Plain");
  // The files are left empty, so only their names count; the listing is built from the .zelt names
  // and not from opening the tables.
  WriteFile(dir_.File("With Blank.zelt"), "");
  WriteFile(dir_.File("Com,ma.zelt"), "");
  // Names are sorted and joined with ';', and a name that holds a blank or a comma is wrapped in
  // double quotes.
  EXPECT_EQ(TableNames(h), "\"Com,ma\";Plain;\"With Blank\"");
}

TEST_F(LocalSessionTest, TheSessionBindsItsCatalogAndFactoriesIntoItsServices) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Goods");
  const int16_t goods = ZelSessAddTable(h, u"Goods");
  ASSERT_GT(goods, 0);
  TZelServices& services = *Local(h).Services();
  // The services resolve names and handles through the session's catalog: FindRltnIdx gives the
  // index, and CalcRltnHdl turns it back into the same handle.
  EXPECT_EQ(services.FindRltnIdx(u"Goods"), TZelCatalog::GetRltnIdx(goods));
  EXPECT_EQ(services.CalcRltnHdl(TZelCatalog::GetRltnIdx(goods)), goods);
  EXPECT_NE(services.CreateCalculation(tesVelmoSQL, u"1 + 1"), nullptr);
  EXPECT_NE(services.CreateCalculation(tesVelmoPL, u"1 + 1"), nullptr);
  EXPECT_NE(services.CreateCondition(tesVelmoSQL, u"1 = 1"), nullptr);
  EXPECT_NE(Local(h).DbEnvironment(), nullptr);
  EXPECT_NE(Local(h).DbContext(), nullptr);
  ZelSessCloseDb(h);
  // Closing clears the environment and context the open created.
  EXPECT_EQ(Local(h).DbEnvironment(), nullptr);
  EXPECT_EQ(Local(h).DbContext(), nullptr);
}

TEST_F(LocalSessionTest, BackupAndErrorPosition) {
  const int16_t h = OpenSession(U(dir_.Path()));
  CreateTable(h, u"Goods");
  ASSERT_GT(ZelSessAddTable(h, u"Goods"), 0);
  const std::string target = dir_.File("backup");
  // Backing up a directory database to a new directory copies its table files there.
  EXPECT_EQ(ZelSessBackupDatabase(h, 0, U(target).c_str()), 0) << LastError(h);
  EXPECT_TRUE(FileExists(target + "/Goods.zelt"));
  // A target that exists is refused with the engine's reason kept.
  EXPECT_EQ(ZelSessBackupDatabase(h, 0, U(target).c_str()), kEngineError);
  EXPECT_EQ(LastError(h).substr(0, 4), "-72:");

  Local(h).Services()->SetLastErrorPos(25, u"x", 7, u"select\t* from");
  char16_t line[64];
  // The call returns the position stored with the line, and the tab in the stored text comes back
  // as a single space.
  EXPECT_EQ(ZelSessGetLastErrorPos(h, line, 63), 7);
  EXPECT_EQ(A(line), "select * from");
}
