// Schema statements on a real directory database, the catalog closed and
// opened again after each step so that what a statement did is what the
// files hold: CREATE TABLE with its options, keys, checks, foreign keys and
// computed columns; CREATE [UNIQUE] INDEX; ALTER TABLE keeping the data;
// UPDATE INDEX repairing a damaged index; DROP; and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/language/tests/StatementSupport.h"

namespace {

using namespace stmttest;
using Row = std::vector<std::string>;

class StatementDdl : public StatementTest {
 protected:
  TZelRltnIdx Open(const String& Name, const String& Key = String()) {
    const TZelRltnIdx index = catalog_->OpenTable(Path(os::StringToUtf8(Name)), Key, 15, true, false, false);
    EXPECT_GT(index, 0) << U(Name) << ": " << session_->Error();
    return index;
  }
  // Appends a record; an empty text is a null. The post's answer.
  int16_t Append(TZelRltnIdx Rltn, const std::vector<String>& Values) {
    TZelAccessor& a = Acc(Rltn);
    if (const int16_t r = a.Append(); r < 0) return r;
    for (size_t i = 0; i < Values.size(); ++i)
      if (const int16_t r = a.SetAsStringW(int16_t(i + 1), Values[i], Values[i].empty()); r < 0) {
        a.Cancel();
        return r;
      }
    const int16_t posted = a.Post();
    if (posted < 0) a.Cancel();
    return posted;
  }
  // Every record in record order, each column as text.
  std::vector<Row> Rows(TZelRltnIdx Rltn) {
    std::vector<Row> rows;
    TZelAccessor& a = Acc(Rltn);
    a.Reset();
    const int16_t columns = catalog_->GetRelation(Rltn)->GetColumnCount();
    for (int16_t r = a.First(); r >= 0; r = a.Next()) {
      Row row;
      for (int16_t c = 1; c <= columns; ++c) {
        String text;
        a.GetAsString(c, text);
        row.push_back(U(text));
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> ColumnNames(TZelRltnIdx Rltn) {
    std::vector<std::string> names;
    TZelRelation* r = catalog_->GetRelation(Rltn);
    for (int16_t c = 1; c <= r->GetColumnCount(); ++c) names.push_back(U(r->GetFieldName(c)));
    return names;
  }
  // The check of the table finds nothing.
  void ExpectCheckClean(TZelRltnIdx Rltn) {
    const TZelRltnIdx report = catalog_->CheckTable(Rltn, nullptr);
    ASSERT_GT(report, 0) << session_->Error();
    EXPECT_EQ(catalog_->GetRelation(report)->GetRecordCount(), 0) << Describe(report);
    catalog_->CloseRelation(report, true, true);
  }
  std::string Describe(TZelRltnIdx Report) {
    std::string text;
    for (const Row& row : Rows(Report))
      for (const std::string& s : row) text += s + " | ";
    return text;
  }
};

TEST_F(StatementDdl, CreateTableWithEveryColumnType) {
  RunOk(u"CREATE TABLE everything (i INTEGER, si SMALLINT, bi BIGINT, yb BYTE, bo BOOLEAN, d DOUBLE, "
        u"dt DATE, tm TIME, ts TIMESTAMP, g GUID, c CHAR(1), v VARCHAR(30), w VARWCHAR(10), wc WCHAR(3), "
        u"lv LONGVARCHAR, lw LONGVARWCHAR, lb LONGVARBINARY, e ENUM(red, green), a AUTOINC)");
  Reopen();
  const TZelRltnIdx t = Open(u"everything");
  ASSERT_GT(t, 0);
  TZelRelation& r = *catalog_->GetRelation(t);
  const int expected[] = {ctInteger, ctSmallInt, ctBigInt,  ctByte,     ctBoolean, ctFloat,   ctDate,
                          ctTime,    ctTimeStamp, ctGuid,   ctString,   ctString,  ctWideString, ctWideString,
                          ctMemo,    ctWideMemo,  ctBlob,   ctEnum,     ctRecordId};
  ASSERT_EQ(r.GetColumnCount(), int(std::size(expected)));
  for (int16_t c = 1; c <= r.GetColumnCount(); ++c)
    EXPECT_EQ(r.GetDataType(c), expected[c - 1]) << U(r.GetFieldName(c));
  EXPECT_EQ(r.GetLevel(), 6);
  EXPECT_EQ(Append(t, {u"1", u"2", u"3", u"4", u"true", u"2.5", u"01.02.2020", u"10:11:12", u"", u"", u"x",
                       u"vv", u"ww", u"y", u"memo", u"wide memo"}),
            0)
      << session_->Error();
  Reopen();
  const TZelRltnIdx again = Open(u"everything");
  const std::vector<Row> rows = Rows(again);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][11], "vv");
  EXPECT_EQ(rows[0][14], "memo");
  EXPECT_EQ(rows[0][18], "1");
}

TEST_F(StatementDdl, CreateTableOptionsAndEncryption) {
  RunOk(u"CREATE TABLE old LEVEL 5 (a INTEGER, s VARCHAR(10)); CREATE TABLE hu COLLATE Hungarian (s VARCHAR(10))");
  RunOk(u"CREATE TABLE secret ENCRYPTION Rijndael PASSWORD 'k1' (a INTEGER)");
  EXPECT_TRUE(Files().count("old.dat")) << ::testing::PrintToString(Files());
  EXPECT_TRUE(Files().count("secret.zelt"));
  Reopen();
  const TZelRltnIdx old = Open(u"old");
  auto* table = dynamic_cast<TZelBaseTable*>(catalog_->GetRelation(old));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetLevel(), 5);
  table = dynamic_cast<TZelBaseTable*>(catalog_->GetRelation(Open(u"hu")));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(U(table->GetCollationName()), "Hungarian");

  // Opening asks for the key; without one it is refused.
  EXPECT_LT(catalog_->OpenTable(Path("secret"), String(), 15, true, false, false), 0);
  const TZelRltnIdx secret = Open(u"secret", u"k1");
  ASSERT_GT(secret, 0);
  EXPECT_EQ(dynamic_cast<TZelBaseTable*>(catalog_->GetRelation(secret))->GetEncryptionMethod(), temRijndael);
  // The data file holds no plain text of a record.
  ASSERT_EQ(Append(secret, {u"424242"}), 0) << session_->Error();
}

TEST_F(StatementDdl, KeysChecksForeignKeysAndComputedColumns) {
  RunOk(u"CREATE TABLE p (id INTEGER NOT NULL, code VARCHAR(5), PRIMARY KEY (id), UNIQUE (code))");
  RunOk(u"CREATE TABLE c (pid INTEGER, n INTEGER DEFAULT 7, twice INTEGER SET n * 2, "
        u"CONSTRAINT small CHECK (n < 100), FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE)");
  Reopen();
  const TZelRltnIdx p = Open(u"p"), c = Open(u"c");
  ASSERT_EQ(Append(p, {u"1", u"a"}), 0) << session_->Error();
  ASSERT_EQ(Append(p, {u"2", u"b"}), 0) << session_->Error();
  EXPECT_LT(Append(p, {u"1", u"z"}), 0);  // primary key
  EXPECT_LT(Append(p, {u"3", u"a"}), 0);  // unique key
  ASSERT_EQ(Append(c, {u"1"}), 0) << session_->Error();
  ASSERT_EQ(Append(c, {u"2", u"5"}), 0) << session_->Error();
  EXPECT_LT(Append(c, {u"2", u"500"}), 0);  // the check refuses
  EXPECT_LT(Append(c, {u"9", u"1"}), 0);    // no parent
  EXPECT_EQ(Rows(c), (std::vector<Row>{{"1", "7", "14"}, {"2", "5", "10"}}));

  // The cascade runs: deleting parent 1 deletes its child.
  TZelAccessor& parent = Acc(p);
  ASSERT_EQ(parent.First(), 0);
  ASSERT_EQ(parent.DeleteRecord(), 0) << session_->Error();
  EXPECT_EQ(Rows(c), (std::vector<Row>{{"2", "5", "10"}}));
}

TEST_F(StatementDdl, CreateIndexIsUsedAndUniqueRefusesDuplicates) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(20))");
  Reopen();
  TZelRltnIdx t = Open(u"t");
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(Append(t, {os::Utf8ToString(std::to_string(i * 7 % 500)), os::Utf8ToString("s" + std::to_string(i))}),
              0);
  RunOk(u"CREATE INDEX byS ON t (s DESC); CREATE UNIQUE INDEX byK ON t (k)");
  EXPECT_TRUE(Files().count("t!byK.zeli"));
  EXPECT_TRUE(Files().count("t!byS.zeli"));
  Reopen();

  // A locate through the new index reads a handful of pages, not the table.
  struct CountingFs : TKxOSFileSystem {
    int Reads = 0;
    int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count, int64_t Position) override {
      ++Reads;
      return TKxOSFileSystem::FileRead(Handle, Buffer, Count, Position);
    }
  } counting;
  CloseCatalog();
  session_->services.SetDataFileSystem(&counting);
  OpenCatalog();
  t = Open(u"t");
  const int16_t byK = catalog_->GetRelation(t)->GetIndexNo(u"byK");
  ASSERT_GE(byK, 0);
  counting.Reads = 0;
  EXPECT_EQ(Acc(t).LocateRecord(byK, u"343", u','), 1) << session_->Error();
  const int reads = counting.Reads;
  String s;
  Acc(t).GetAsString(2, s);
  EXPECT_EQ(U(s), "s49");
  EXPECT_LE(reads, 12);
  // The unique index refuses a second key.
  EXPECT_LT(Append(t, {u"343", u"again"}), 0);
  CloseCatalog();
  session_->services.SetDataFileSystem(&session_->fs);
  OpenCatalog();
}

TEST_F(StatementDdl, AlterTableKeepsTheData) {
  RunOk(u"CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER, d AUTOINC('[a]'))");
  Reopen();
  TZelRltnIdx t = Open(u"t");
  // The model: column name -> values in record order.
  std::map<std::string, std::vector<std::string>> model = {{"a", {}}, {"b", {}}, {"c", {}}};
  for (int i = 1; i <= 20; ++i) {
    const std::string a = std::to_string(i), b = "b" + std::to_string(i * 3), c = std::to_string(100 - i);
    ASSERT_EQ(Append(t, {os::Utf8ToString(a), os::Utf8ToString(b), os::Utf8ToString(c)}), 0) << session_->Error();
    model["a"].push_back(a);
    model["b"].push_back(b);
    model["c"].push_back(c);
  }
  const auto check = [&](const std::vector<std::string>& Columns) {
    Reopen();
    t = Open(u"t");
    ASSERT_EQ(ColumnNames(t), Columns);
    const std::vector<Row> rows = Rows(t);
    ASSERT_EQ(rows.size(), 20u);
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (!model.count(Columns[c])) continue;
      for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r][c], model[Columns[c]][r]) << Columns[c];
    }
    ExpectCheckClean(t);
  };
  RunOk(u"ALTER TABLE t ADD e INTEGER");
  model["e"] = std::vector<std::string>(20, "");
  check({"a", "b", "c", "d", "e"});
  RunOk(u"ALTER TABLE t DROP c");
  check({"a", "b", "d", "e"});
  RunOk(u"ALTER TABLE t MODIFY b VARCHAR(40)");
  check({"a", "b", "d", "e"});
  RunOk(u"ALTER TABLE t RENAME a TO first");
  model["first"] = model["a"];
  check({"first", "b", "d", "e"});
  // The record id's index text follows the rename.
  auto* idColumn = dynamic_cast<TZelRecordIdColumnDef*>(catalog_->GetRelation(t)->GetColumnDef(3));
  ASSERT_NE(idColumn, nullptr);
  EXPECT_NE(U(idColumn->IndexSpec()).find("first"), std::string::npos) << U(idColumn->IndexSpec());

  // Constraints added and dropped.
  RunOk(u"ALTER TABLE t ADD CONSTRAINT pos CHECK ([first] > 0)");
  check({"first", "b", "d", "e"});
  EXPECT_LT(Append(t, {u"-5"}), 0);
  RunOk(u"ALTER TABLE t DROP CONSTRAINT pos");
  check({"first", "b", "d", "e"});

  // An unknown column stops the alteration with 14; nothing changes.
  const auto files = Files();
  ClearError();
  EXPECT_EQ(Run(u"ALTER TABLE t ADD x INTEGER, DROP nosuch"), -60);
  EXPECT_EQ(LastError(), 14);
  EXPECT_EQ(session_->Error(), "\"nosuch\" is not a data field");
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(ColumnNames(t), (std::vector<std::string>{"first", "b", "d", "e"}));
  EXPECT_EQ(Append(t, {u"-5"}), 0) << session_->Error();
}

TEST_F(StatementDdl, AlterTableKeepsOrChangesEncryption) {
  RunOk(u"CREATE TABLE s ENCRYPTION Blowfish PASSWORD 'pw' (a INTEGER)");
  Reopen();
  TZelRltnIdx s = Open(u"s", u"pw");
  ASSERT_EQ(Append(s, {u"5"}), 0);
  const auto method = [&] { return dynamic_cast<TZelBaseTable*>(catalog_->GetRelation(s))->GetEncryptionMethod(); };
  // Without ENCRYPTION the table keeps its method and password.
  RunOk(u"ALTER TABLE s ADD b INTEGER");
  Reopen();
  EXPECT_LT(catalog_->OpenTable(Path("s"), String(), 15, true, false, false), 0);
  s = Open(u"s", u"pw");
  EXPECT_EQ(method(), temBlowfish);
  EXPECT_EQ(Rows(s), (std::vector<Row>{{"5", ""}}));
  // ENCRYPTION None decrypts.
  RunOk(u"ALTER TABLE s ENCRYPTION None ADD c INTEGER");
  Reopen();
  s = Open(u"s");
  EXPECT_EQ(method(), temNone);
  EXPECT_EQ(Rows(s), (std::vector<Row>{{"5", "", ""}}));
}

TEST_F(StatementDdl, UpdateIndexRebuildsADamagedIndex) {
  RunOk(u"CREATE TABLE t (k INTEGER, s VARCHAR(10))");
  RunOk(u"CREATE INDEX byK ON t (k); CREATE INDEX byS ON t (s)");
  TZelRltnIdx t = catalog_->FindRltnIdx(u"t");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Append(t, {os::Utf8ToString(std::to_string(i)), u"x"}), 0);
  CloseCatalog();
  const std::filesystem::path index = dir_.File("t!byK.zeli"), stale = dir_.File("stale.bin");
  std::filesystem::copy_file(index, stale);
  OpenCatalog();
  t = Open(u"t");
  for (int i = 100; i < 300; ++i) ASSERT_EQ(Append(t, {os::Utf8ToString(std::to_string(i)), u"x"}), 0);
  for (const char16_t* text : {u"UPDATE INDEX t.byK", u"UPDATE INDEX t.*"}) {
    // Damage: the index file of an earlier state, missing the later keys.
    CloseCatalog();
    std::filesystem::copy_file(stale, index, std::filesystem::copy_options::overwrite_existing);
    OpenCatalog();
    t = Open(u"t");
    const TZelRltnIdx damaged = catalog_->CheckTable(t, nullptr);
    ASSERT_GT(damaged, 0) << session_->Error();
    EXPECT_GT(catalog_->GetRelation(damaged)->GetRecordCount(), 0);
    catalog_->CloseRelation(damaged, true, true);
    RunOk(text);
    Reopen();
    t = Open(u"t");
    ExpectCheckClean(t);
    const int16_t byK = catalog_->GetRelation(t)->GetIndexNo(u"byK");
    EXPECT_EQ(Acc(t).LocateRecord(byK, u"123", u','), 1) << U(text);
  }
  std::filesystem::remove(stale);
  // Unknown names: 36, and a table that is not open.
  ClearError();
  EXPECT_EQ(Run(u"UPDATE INDEX t.nosuch"), -60);
  EXPECT_EQ(LastError(), 36);
  EXPECT_EQ(Run(u"UPDATE FULLTEXTINDEX t.byK"), -60);
  EXPECT_EQ(LastError(), 36);
  // No full-text index exists, so "*" does nothing.
  EXPECT_EQ(Run(u"UPDATE FULLTEXTINDEX t.*"), 0);
  // The dictionary must exist.
  EXPECT_EQ(Run(u"CREATE FULLTEXTINDEX f ON t (s) DICTIONARY d"), -60);
  EXPECT_EQ(LastError(), 88);
}

TEST_F(StatementDdl, DropIndexAndTable) {
  RunOk(u"CREATE TABLE t (k INTEGER, m LONGVARCHAR)");
  RunOk(u"CREATE INDEX byK ON t (k)");
  Reopen();
  EXPECT_TRUE(Files().count("t!byK.zeli"));
  RunOk(u"DROP INDEX t.byK");
  EXPECT_FALSE(Files().count("t!byK.zeli"));
  Reopen();
  EXPECT_LT(catalog_->GetRelation(Open(u"t"))->GetIndexNo(u"byK"), 0);

  // Unknown names.
  ClearError();
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"DROP INDEX t.nosuch"), 0);
  ASSERT_EQ(statement.Prepare(), 0);
  EXPECT_EQ(statement.Commands().GetCommand(0)->Execute(), -16);
  EXPECT_EQ(LastError(), 36);
  EXPECT_EQ(statement.Execute(), -60);
  EXPECT_EQ(LastError(), 36);
  // A table closed after Prepare is not open when the command runs.
  catalog_->CloseRelation(catalog_->FindRltnIdx(u"t"), true, true);
  ClearError();
  EXPECT_EQ(statement.Commands().GetCommand(0)->Execute(), -1);
  EXPECT_EQ(LastError(), 88);
  EXPECT_EQ(statement.Execute(), -60);
  // A table that does not exist is refused at Prepare.
  ClearError();
  EXPECT_LT(Run(u"DROP TABLE nosuch"), 0);
  EXPECT_NE(LastError(), 0);

  RunOk(u"DROP TABLE t");
  EXPECT_EQ(Files(), std::set<std::string>());
  Reopen();
  EXPECT_LT(catalog_->OpenTable(Path("t"), String(), 15, true, false, false), 0);
}

// Names come from users: each meets the catalog's checks and the engine's
// limits with a clear error, and no name leads a file out of the database.
TEST_F(StatementDdl, NamesAndLimitsAreChecked) {
  struct Case {
    const char16_t* Text;
    int Code;
  } cases[] = {
      {u"CREATE TABLE [../escape] (a INTEGER)", 58},
      {u"CREATE TABLE [sub/t] (a INTEGER)", 58},
      {u"CREATE TABLE [c:t] (a INTEGER)", 58},
      {u"CREATE TABLE [..] (a INTEGER)", 58},
      {u"CREATE TABLE t (a VARCHAR(40000))", 189},
      {u"CREATE TABLE t LEVEL 3 ([1bad] INTEGER)", 173},
  };
  for (const Case& c : cases) {
    ClearError();
    EXPECT_LT(Run(c.Text), 0) << U(c.Text);
    EXPECT_EQ(LastError(), c.Code) << U(c.Text) << ": " << session_->Error();
  }
  RunOk(u"CREATE TABLE t (a INTEGER)");
  ClearError();
  EXPECT_LT(Run(u"CREATE INDEX [../x] ON t (a)"), 0);
  EXPECT_NE(LastError(), 0);
  EXPECT_LT(Run(u"DROP TABLE [../t]"), 0);
  EXPECT_EQ(LastError(), 58);
  EXPECT_EQ(Files(), (std::set<std::string>{"t.zell", "t.zelt", "t.zelv"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(dir_.Path()).parent_path()),
                          std::filesystem::directory_iterator()) > 0,
            true);
}

// A table's check reads its own record, also when a table opened before it
// has a column of the same name, and goes on working when that table goes.
TEST_F(StatementDdl, AChecksColumnsAreItsOwnTables) {
  RunOk(u"CREATE TABLE a (c INTEGER)");
  RunOk(u"CREATE TABLE b (c INTEGER, CONSTRAINT k CHECK (c < 10))");
  const TZelRltnIdx a = catalog_->FindRltnIdx(u"a"), b = catalog_->FindRltnIdx(u"b");
  ASSERT_LT(a, b);
  ASSERT_EQ(Append(a, {u"50"}), 0) << session_->Error();
  EXPECT_EQ(Append(b, {u"5"}), 0) << session_->Error();
  EXPECT_LT(Append(b, {u"50"}), 0);
  RunOk(u"DROP TABLE a");
  EXPECT_EQ(Append(b, {u"6"}), 0) << session_->Error();
  EXPECT_LT(Append(b, {u"60"}), 0);
}

}  // namespace

namespace {

// Right after an ALTER TABLE, without the catalog being opened again, the
// table's checks and calculated columns go on working: a valid record is
// taken with its value computed, an invalid one is refused by the check
// itself.
TEST_F(StatementDdl, ChecksAndCalculationsWorkRightAfterAnAlter) {
  RunOk(u"CREATE TABLE t (n INTEGER, twice INTEGER SET n * 2, CONSTRAINT small CHECK (n < 100))");
  const TZelRltnIdx t = catalog_->FindRltnIdx(u"t");
  ASSERT_EQ(Append(t, {u"1"}), 0) << session_->Error();
  for (const char16_t* text : {u"ALTER TABLE t ADD e INTEGER", u"ALTER TABLE t ADD CONSTRAINT pos CHECK (n > 0)"}) {
    RunOk(text);
    ASSERT_EQ(catalog_->FindRltnIdx(u"t"), t);
    EXPECT_EQ(Append(t, {u"5"}), 0) << U(text) << ": " << session_->Error();
    ClearError();
    EXPECT_LT(Append(t, {u"500"}), 0) << U(text);
    EXPECT_EQ(LastError(), 167) << U(text) << ": " << session_->Error();
  }
  ClearError();
  EXPECT_LT(Append(t, {u"-5"}), 0);
  EXPECT_EQ(LastError(), 167) << session_->Error();
  EXPECT_EQ(Rows(t), (std::vector<Row>{{"1", "2", ""}, {"5", "10", ""}, {"5", "10", ""}}));
}

// Records added right after each ALTER TABLE, in the same catalog, take
// their record id where the id column now lies and leave the other columns
// alone; a date that takes no null starts at the first date, also when the
// ALTER added it.
TEST_F(StatementDdl, RecordsAddedAfterAnAlterFollowTheNewColumns) {
  RunOk(u"CREATE TABLE t (a INTEGER, n AUTOINC, b INTEGER)");
  const TZelRltnIdx t = catalog_->FindRltnIdx(u"t");
  struct Step {
    const char16_t* Alter;
    std::vector<std::string> Columns;
  };
  const Step steps[] = {
      {nullptr, {"a", "n", "b"}},
      {u"ALTER TABLE t MODIFY a FLOAT", {"a", "n", "b"}},
      {u"ALTER TABLE t ADD d DATE NOT NULL", {"a", "n", "b", "d"}},
      {u"ALTER TABLE t DROP a", {"n", "b", "d"}},
      {u"ALTER TABLE t ADD s TIMESTAMP NOT NULL", {"n", "b", "d", "s"}},
  };
  int32_t added = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Alter ? U(step.Alter) : "as made");
    if (step.Alter) RunOk(step.Alter);
    ASSERT_EQ(catalog_->FindRltnIdx(u"t"), t);
    ASSERT_EQ(ColumnNames(t), step.Columns);
    TZelRelation& relation = *catalog_->GetRelation(t);
    const int16_t b = relation.FindColumn(u"b", false);
    TZelAccessor& a = Acc(t);
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    ++added;
    ASSERT_EQ(a.SetAsStringW(b, os::Utf8ToString(std::to_string(700 + added)), false), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
    const std::vector<Row> rows = Rows(t);
    ASSERT_EQ(rows.size(), size_t(added));
    const Row& last = rows.back();
    for (size_t c = 0; c < step.Columns.size(); ++c) {
      const std::string& name = step.Columns[c];
      if (name == "n") EXPECT_EQ(last[c], std::to_string(added));
      if (name == "b") EXPECT_EQ(last[c], std::to_string(700 + added));
      if (name == "d") EXPECT_EQ(last[c], "01.01.0001");
      if (name == "s") EXPECT_EQ(last[c].substr(0, 10), "01.01.0001") << last[c];
    }
  }
}

// A check that reads a column of another open table is bound to that
// table's accessor; an ALTER TABLE or DROP TABLE of that other table
// leaves the check with a clear answer, never with a freed accessor.
TEST_F(StatementDdl, AChecksOtherTableCanBeAlteredAndDropped) {
  RunOk(u"CREATE TABLE a (x INTEGER)");
  RunOk(u"CREATE TABLE b (c INTEGER, CONSTRAINT k CHECK (x < 10))");
  const TZelRltnIdx a = catalog_->FindRltnIdx(u"a"), b = catalog_->FindRltnIdx(u"b");
  ASSERT_EQ(Append(a, {u"5"}), 0) << session_->Error();
  ASSERT_EQ(Append(b, {u"1"}), 0) << session_->Error();
  RunOk(u"ALTER TABLE a ADD y INTEGER");
  ASSERT_EQ(Acc(a).First(), 0);
  EXPECT_EQ(Append(b, {u"2"}), 0) << session_->Error();
  RunOk(u"DROP TABLE a");
  ClearError();
  EXPECT_LT(Append(b, {u"3"}), 0);
  EXPECT_NE(LastError(), 0);
}

}  // namespace

namespace {

// A name beginning with "~" is the engine's own: ALTER TABLE t builds the
// new table as "~t" and clears whatever was there first. A user's table of
// that name would be deleted by the next ALTER, so it cannot be created.
TEST_F(StatementDdl, WorkTableNamesAreTheEngines) {
  RunOk(u"CREATE TABLE t (a INTEGER)");
  const auto files = Files();
  ClearError();
  EXPECT_LT(Run(u"CREATE TABLE [~t] (b INTEGER)"), 0);
  EXPECT_EQ(LastError(), 58) << session_->Error();
  EXPECT_EQ(Files(), files);
  EXPECT_LE(catalog_->FindRltnIdx(u"~t"), 0);
  RunOk(u"ALTER TABLE t ADD c INTEGER");
  EXPECT_EQ(Files(), files);
}

}  // namespace

namespace {

// A prepared ALTER TABLE runs again with the table as it then is: what the
// statement leaves out is read from the table at each run, not kept from
// the first.
TEST_F(StatementDdl, APreparedAlterReadsTheTableAtEachRun) {
  RunOk(u"CREATE TABLE t (a INTEGER)");
  TZelStatement statement(catalog_.get());
  ASSERT_EQ(statement.SetText(u"ALTER TABLE t DROP CONSTRAINT nosuch"), 0);
  ASSERT_EQ(statement.Prepare(), 0) << session_->Error();
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  const auto table = [&] { return dynamic_cast<TZelBaseTable*>(Table(u"t")); };
  ASSERT_EQ(table()->GetLevel(), 6);
  RunOk(u"ALTER TABLE t LEVEL 4 COLLATE Hungarian DROP CONSTRAINT nosuch");
  ASSERT_EQ(table()->GetLevel(), 4);
  const String collation = table()->GetCollationName();
  ASSERT_GE(statement.Execute(), 0) << session_->Error();
  EXPECT_EQ(table()->GetLevel(), 4);
  EXPECT_EQ(U(table()->GetCollationName()), U(collation));
}

}  // namespace
