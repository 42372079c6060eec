// The table component: opening (cursor tags, names, levels, the order),
// creating and restructuring tables from the definition collections, the
// table-level operations and the database's check.
#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/client/ZelCursor.h"
#include "engine/client/ZelQuery.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/client/tests/TableTestSupport.h"
#include "engine/storage/files/ZelLockFile.h"
#include "engine/storage/tests/ForkedChild.h"
#include "platform/data/DataText.h"

namespace {

using namespace dstest;
using clienttest::FileExists;
using tabletest::Message;

// Tests the table component: how it opens (cursor tags, file names, table levels, the current
// order), how it creates and restructures tables from its field, index, check-constraint and
// foreign-key definitions, and its table-level operations (emptying, deleting, renaming,
// checking). Most tests build a "People" table with the fixture's MakePeople or FillPeople inside
// the base fixture's directory dir_, then drive it through components made by NewTable. Message
// turns a thrown error into its text, or "(no exception)" when nothing is thrown. One test starts
// this same test binary again as a second process that holds a table open, and the two processes
// talk over a pair of pipes.
constexpr const char* kHolderDirVar = "ZEL_TABLE_HOLDER_DIR";
// The pipes variable carries two descriptors as "in,out", which the holder parses with sscanf. The
// directory variable carries dir_ so that the child opens the same files.
constexpr const char* kHolderPipesVar = "ZEL_TABLE_HOLDER_PIPES";

// "C001" for 1.
String Code(int N) {
  // Pads the digits with zeros to at least three places: 7 gives "C007", 42 gives "C042", and 1234
  // gives "C1234" because no padding is added past three digits.
  std::string digits = std::to_string(N);
  return U("C" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits);
}

// Fixture that adds the standard People table on top of the base fixture's table, session and
// directory helpers.
class TableTest : public tabletest::TableTestBase {
 protected:
  // "People": Code (wide string of 6, required), Name (wide string of 40)
  // and Qty (integer), unique on Code, with Rows records C001.. / N1.. / 1..
  TZelTable& MakePeople(int Rows, const String& Name = u"People", int Level = 6) {
    // The component comes from NewTable, so the fixture holds it and the returned reference stays
    // valid for the test. The table is returned open with its rows in place.
    TZelTable& t = NewTable(Name);
    FillPeople(t, Rows, Level);
    return t;
  }

  // Static so it can also fill a component the fixture did not make, such as the second thread's
  // table on its own database. The level is set before CreateTable, and the definitions are added
  // before it. Row i holds Code(i), "N<i>" and i, so Rows 0 leaves the table empty.
  static void FillPeople(TZelTable& t, int Rows, int Level = 6) {
    t.SetTableLevel(Level);
    t.FieldDefsZel().Add(u"Code", zelds::dtWideString, true, 6);
    t.FieldDefsZel().Add(u"Name", zelds::dtWideString, false, 40);
    t.FieldDefsZel().Add(u"Qty", zelds::dtInteger, false, 0);
    // The unique index on Code is the one PSGetKeyFields later reports as the key.
    t.IndexDefs().Add(u"ByCode", u"Code", {ixUnique});
    t.IndexDefs().Add(u"ByName", u"Name", {});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= Rows; ++i)
      t.AppendRecord({Code(i), os::Format(u"N%d", i), Variant(i)});
  }

};

// ---- open ------------------------------------------------------------------------------------------

TEST_F(TableTest, CursorsAreTaggedWithTheComponentOrTheTable) {
  // Closed so that each case below opens the table through a fresh component.
  MakePeople(1).Close();
  struct Case {
    String Component;
    std::string Tag;
  };
  // A named component gives "VCLTable_<component>". An unnamed one falls back to
  // "VCLTable_For_<table>".
  for (const Case& c : {Case{u"Table1", "VCLTable_Table1"}, Case{u"", "VCLTable_For_People"}}) {
    TZelTable& t = NewTable(u"People", c.Component);
    t.Open();
    String tag;
    // The callback runs against the cursor behind the table handle and returns an int16_t status,
    // 0 here, after copying out the accessor's tag.
    zelclient::OnCursor(t.TableHandle(), [&](TZelCursor& C) {
      tag = C.Accessor().GetTag();
      return int16_t(0);
    });
    EXPECT_EQ(A(tag), c.Tag);
    t.Close();
  }
}

TEST_F(TableTest, AnEmptyTableNameIsRefusedNamingTheComponent) {
  TZelTable& t = NewTable(u"", u"Table7");
  // The refusal names the component because there is no table name to name, and the data set stays
  // closed.
  EXPECT_EQ(Message([&] { t.Open(); }), "No table name defined for \"Table7\".");
  EXPECT_FALSE(t.Active());
}

TEST_F(TableTest, TableLevelsOutsideOneToSixAreRefused) {
  TZelTable& t = NewTable(u"Any");
  // The default is 6. After 1 and 6 are accepted, the rejected 0 and 7 each leave the last
  // accepted level, 6, in place.
  EXPECT_EQ(t.TableLevel(), 6);
  for (int level : {1, 6}) {
    t.SetTableLevel(level);
    EXPECT_EQ(t.TableLevel(), level);
  }
  for (int level : {0, 7}) {
    EXPECT_EQ(Message([&] { t.SetTableLevel(level); }),
              "Table level " + std::to_string(level) + " is not supported; use 1 to 6");
    EXPECT_EQ(t.TableLevel(), 6);
  }
}

// With no extension, level 6 adds ".zelt" and levels 4 and 5 add ".dat". An explicit extension is
// kept with its case. A relative name is joined to the directory with "/", and a name starting
// with "/" or "\" is used as it stands. The short name is the upper-cased base name; it keeps an
// extension only when that is not ".zelt" or ".dat", so "kunden.abc" gives "KUNDEN.ABC".
TEST_F(TableTest, FileNamesAndShortNamesFollowThePathRules) {
  const std::string dir = dir_.Path();
  struct Case {
    String Table;
    int Level;
    std::string FileName, ShortName;
  };
  const Case cases[] = {
      {u"KUNDEN", 6, dir + "/KUNDEN.zelt", "KUNDEN"},
      {u"KUNDEN", 5, dir + "/KUNDEN.dat", "KUNDEN"},
      {u"kunden.abc", 6, dir + "/kunden.abc", "KUNDEN.ABC"},
      {u"Kunden.ZELT", 3, dir + "/Kunden.ZELT", "KUNDEN"},
      {u"/data/kunden.zelt", 6, "/data/kunden.zelt", "KUNDEN"},
      {u"\\data\\Kunden.DAT", 6, "\\data\\Kunden.DAT", "KUNDEN"},
      {u"\\data\\kunden", 4, "\\data\\kunden.dat", "KUNDEN"},
      {u"sub/kunden", 6, dir + "/sub/kunden.zelt", "KUNDEN"},
      {u"sub\\kunden.dat", 6, dir + "/sub\\kunden.dat", "KUNDEN"},
  };
  for (const Case& c : cases) {
    TZelTable& t = NewTable(c.Table);
    t.SetTableLevel(c.Level);
    EXPECT_EQ(A(t.TableFileName()), c.FileName) << A(c.Table);
    EXPECT_EQ(A(t.ShortName()), c.ShortName) << A(c.Table);
  }
  // Once the table is open, the name comes from the engine, which reports no directory.
  TZelTable& open = MakePeople(1);
  // Open, the name the engine reports.
  EXPECT_EQ(A(open.TableFileName()), "People.zelt");
}

TEST_F(TableTest, TheOrderIsAnIndexWithoutExtensionOrAColumnList) {
  MakePeople(3).Close();
  TZelTable& t = NewTable(u"People");
  // The extension is stripped from the index name, so "ByName.zeli" reads back as "ByName".
  t.SetIndexName(u"ByName.zeli");
  t.Open();
  EXPECT_EQ(A(t.IndexName()), "ByName");
  // N1, N2, N3 in name order; descending numbers by a column list.
  EXPECT_EQ(Column(t, u"Name"), (std::vector<std::string>{"N1", "N2", "N3"}));
  // Last puts the cursor on C003. Switching to a column-list order clears IndexName and must keep
  // that record current.
  t.Last();
  t.SetIndexFieldNames(u"Qty");
  EXPECT_TRUE(t.IndexName().empty());
  EXPECT_EQ(A(t.FieldByName(u"Code").AsString()), "C003") << "the current record stays";
  // The two order properties exclude each other: setting a name clears the column list, and ".ind"
  // is stripped like ".zeli".
  t.SetIndexName(u"ByCode.ind");
  EXPECT_TRUE(t.IndexFieldNames().empty());
  EXPECT_EQ(A(t.IndexName()), "ByCode");
  EXPECT_EQ(A(t.FieldByName(u"Code").AsString()), "C003");
}

TEST_F(TableTest, AMissingIndexIsNamedAndLeavesTheDataSetClosed) {
  MakePeople(1).Close();
  TZelTable& t = NewTable(u"People");
  t.SetIndexName(u"Nowhere");
  // When the index is not found at open time, the component ends fully closed, with no active
  // state and a handle of 0.
  EXPECT_EQ(Message([&] { t.Open(); }), "The index Nowhere does not exist");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.TableHandle(), 0);
  // While open, the same refusal.
  t.SetIndexName(u"ByName");
  t.Open();
  // On an open table the same check runs when the order is changed.
  EXPECT_EQ(Message([&] { t.SetIndexName(u"Nowhere"); }), "The index Nowhere does not exist");
}

TEST_F(TableTest, AFailedOrderChangeKeepsTheOrderInForce) {
  MakePeople(3).Close();
  struct Case {
    String IndexName, IndexFieldNames;  // the order in force
    std::function<void(TZelTable&)> Change;
    std::string Message;
  };
  // Each case sets a starting order, either a name or a column list, then applies a change that
  // must fail.
  const Case cases[] = {
      {u"ByName", u"", [](TZelTable& T) { T.SetIndexName(u"Nowhere"); }, "The index Nowhere does not exist"},
      {u"", u"Qty", [](TZelTable& T) { T.SetIndexName(u"Nowhere"); }, "The index Nowhere does not exist"},
      {u"ByName", u"", [](TZelTable& T) { T.SetIndexFieldNames(u"NoSuchColumn"); }, "Setting index field names"},
  };
  for (const Case& c : cases) {
    TZelTable& t = NewTable(u"People");
    if (c.IndexName.empty())
      t.SetIndexFieldNames(c.IndexFieldNames);
    else
      t.SetIndexName(c.IndexName);
    t.Open();
    t.Last();
    const std::string message = Message([&] { c.Change(t); });
    // rfind at position 0 returns 0 only when the message starts with the expected text, so the
    // column-list refusal may carry more detail after its prefix.
    EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
    // The properties still name the order the cursor walks, and key
    // searches go on using it.
    EXPECT_EQ(A(t.IndexName()), A(c.IndexName));
    EXPECT_EQ(A(t.IndexFieldNames()), A(c.IndexFieldNames));
    EXPECT_EQ(A(t.FieldByName(u"Code").AsString()), "C003");
    // The key must fit the order still in force: 2 for the Qty column list and "N2" for ByName.
    // Either way the search lands on C002, which shows the old order is still used.
    t.FindNearest({c.IndexName.empty() ? Variant(2) : Variant(String(u"N2"))});
    EXPECT_EQ(A(t.FieldByName(u"Code").AsString()), "C002");
    t.Close();
  }
}

// ---- definitions -------------------------------------------------------------------------------------

TEST_F(TableTest, CreateTableMakesAColumnOfEveryType) {
  using namespace zelds;
  struct Col {
    String Name;
    zelds::TZelDataType Type;
    bool Required;
    int Size;
    String Spec;
  };
  // Spec carries the enumeration values for E and the collation for W. Only S and W are given
  // sizes and marked required.
  const std::vector<Col> cols = {
      {u"S", dtString, true, 20, u""},          {u"I", dtInteger, false, 0, u""},
      {u"SI", dtSmallInt, false, 0, u""},       {u"F", dtFloat, false, 0, u""},
      {u"B", dtByte, false, 0, u""},            {u"BO", dtBoolean, false, 0, u""},
      {u"D", dtDate, false, 0, u""},            {u"M", dtMemo, false, 0, u""},
      {u"E", dtEnum, false, 0, u"Red,Green"},   {u"ID", dtAutoInc, false, 0, u""},
      {u"BL", dtBlob, false, 0, u""},           {u"T", dtTime, false, 0, u""},
      {u"DT", dtDateTime, false, 0, u""},       {u"W", dtWideString, true, 30, u"Hungarian"},
      {u"WM", dtWideMemo, false, 0, u""},       {u"L", dtLargeInt, false, 0, u""},
      {u"G", dtGuid, false, 0, u""},
  };
  TZelTable& t = NewTable(u"Every");
  for (const Col& c : cols) {
    TZelFieldDef& def = t.FieldDefsZel().Add(c.Name, c.Type, c.Required, c.Size);
    def.Spec = c.Spec;
  }
  t.CreateTable();
  t.Open();
  ASSERT_EQ(t.FieldDefsZel().Count(), int(cols.size()));
  for (size_t i = 0; i < cols.size(); ++i) {
    const TZelFieldDef& def = t.FieldDefsZel().Items(int(i));
    EXPECT_EQ(A(def.Name()), A(cols[i].Name));
    EXPECT_EQ(def.DataTypeZel(), cols[i].Type) << A(cols[i].Name);
    // Required is left unchecked for the auto-increment column, and Size is compared only for
    // columns that were given one.
    if (cols[i].Type != dtAutoInc) {
      EXPECT_EQ(def.Required(), cols[i].Required) << A(cols[i].Name);
    }
    if (cols[i].Size > 0) {
      EXPECT_EQ(def.Size(), cols[i].Size) << A(cols[i].Name);
    }
  }
  EXPECT_EQ(A(t.FieldDefsZel().FieldByName(u"W").Spec), "Hungarian");
  EXPECT_EQ(A(t.FieldDefsZel().FieldByName(u"E").Spec), "Red,Green");
}

TEST_F(TableTest, DefinitionsTheEngineCannotTakeAreRefusedBeforeItIsCalled) {
  using namespace zelds;
  struct Case {
    zelds::TZelDataType Type;
    std::string Message;
  };
  // Each table pairs a valid column A with a column X of a refused type and no Spec. The refusal
  // must come before the table file exists, which Exists false confirms.
  const Case cases[] = {
      {dtUnknown, "Data type of field X is not available with VelmoDB tables."},
      {dtEnum, "Enumeration field must specify its enumeration values."},
      {dtLink, "Link and relation fields must specify the linked table."},
      {dtRelation, "Link and relation fields must specify the linked table."},
  };
  for (const Case& c : cases) {
    TZelTable& t = NewTable(u"Refused");
    t.FieldDefsZel().Add(u"A", dtInteger, false, 0);
    t.FieldDefsZel().Add(u"X", c.Type, false, 0);
    EXPECT_EQ(Message([&] { t.CreateTable(); }), c.Message);
    EXPECT_FALSE(t.Exists());
  }
}

TEST_F(TableTest, IndexesTheEngineKeepsItselfAreNotMade) {
  TZelTable& t = NewTable(u"Idx");
  t.FieldDefsZel().Add(u"A", zelds::dtInteger, false, 0);
  t.FieldDefsZel().Add(u"B", zelds::dtWideString, false, 10);
  t.IndexDefs().Add(u"Key", u"A", {ixPrimary, ixUnique});
  // Per the cases, ".id", ".INR" and ".in" followed by a single digit from 1 to 9, in any case,
  // and names starting "sys_" or "SYS_" are not made. "K.in0" and "K.in12" are made.
  for (const char16_t* skipped : {u"X.id", u"X.INR", u"X.in1", u"X.In9", u"sys_x", u"SYS_Y"})
    t.IndexDefs().Add(skipped, u"B", {});
  for (const char16_t* kept : {u"K.in0", u"K.in12", u"Kept", u"ByBDesc"})
    t.IndexDefs().Add(kept, u"B", {});
  // The last index added is ByBDesc, which becomes descending on B.
  t.IndexDefs().Items(t.IndexDefs().Count() - 1).SetDescFields(u"B");
  t.CreateTable();
  t.Open();
  std::vector<String> names;
  t.GetIndexNames(names);
  std::vector<std::string> got;
  for (const String& n : names) got.push_back(A(n));
  for (const char* kept : {"K.in0", "K.in12", "Kept", "ByBDesc"})
    EXPECT_NE(std::find(got.begin(), got.end(), kept), got.end()) << kept;
  for (const char* skipped : {"X.id", "X.INR", "X.in1", "X.In9", "sys_x", "SYS_Y"})
    EXPECT_EQ(std::find(got.begin(), got.end(), skipped), got.end()) << skipped;
  // The primary key definition must read back with both options and its column.
  const TIndexDef* key = t.IndexDefs().Find(u"Key");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(key->Options().Contains(ixPrimary));
  EXPECT_TRUE(key->Options().Contains(ixUnique));
  EXPECT_EQ(A(key->Fields()), "A");
  const TIndexDef* desc = t.IndexDefs().Find(u"ByBDesc");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(A(desc->Fields()), "B");
  EXPECT_EQ(A(desc->DescFields()), "B");
}

TEST_F(TableTest, AFailedSecondaryIndexLeavesTheTableAndClosesTheRelation) {
  TZelTable& t = NewTable(u"Half");
  t.FieldDefsZel().Add(u"A", zelds::dtInteger, false, 0);
  t.IndexDefs().Add(u"First", u"A", {});
  t.IndexDefs().Add(u"Broken", u"NoSuchColumn", {});
  // The first index is made and the second, on a column that does not exist, fails.
  EXPECT_THROW(t.CreateTable(), EDatabaseError);
  // The failure keeps the table file that was already made. The relation is no longer open in the
  // session, so ZelSessFindRltnHdl reports no positive handle.
  EXPECT_TRUE(t.Exists());
  EXPECT_LE(ZelSessFindRltnHdl(sess_, u"Half"), 0) << "the relation is closed";
  t.Open();
  EXPECT_NE(t.IndexDefs().Find(u"First"), nullptr);
}

TEST_F(TableTest, ChecksAndForeignKeysAreReadBack) {
  TZelTable& parent = NewTable(u"Parent");
  parent.FieldDefsZel().Add(u"Id", zelds::dtInteger, true, 0);
  parent.IndexDefs().Add(u"PK", u"Id", {ixPrimary, ixUnique});
  parent.CreateTable();
  // The engine checks the parent of a foreign key among the open tables.
  parent.Open();
  TZelTable& child = NewTable(u"Child");
  child.FieldDefsZel().Add(u"Id", zelds::dtInteger, true, 0);
  child.FieldDefsZel().Add(u"ParentId", zelds::dtInteger, false, 0);
  child.FieldDefsZel().Add(u"Qty", zelds::dtInteger, false, 0);
  TCheckConstraint& check = child.Constraints().Add();
  check.SetDisplayName(u"QtyPositive");
  check.SetImportedConstraint(u"Qty > 0");
  // Arguments in order: parent table, parent fields, child fields, update action, delete action.
  // The read-back checks below map each one.
  child.ForeignKeyDefs().Add(u"Parent", u"Id", u"ParentId", tiaCascade, tiaSetNull).SetName(u"ToParent");
  child.CreateTable();
  child.Open();
  ASSERT_EQ(child.Constraints().Count(), 1);
  const auto& back = static_cast<const TCheckConstraint&>(child.Constraints().Items(0));
  EXPECT_EQ(A(back.DisplayName()), "QtyPositive");
  EXPECT_EQ(A(back.ImportedConstraint()), "Qty > 0");
  ASSERT_EQ(child.ForeignKeyDefs().Count(), 1);
  const zelds::TZelForeignKeyDef& fk = child.ForeignKeyDefs().IntegrityRule(0);
  EXPECT_EQ(A(fk.Name()), "ToParent");
  EXPECT_TRUE(data::SameText(fk.ParentTableName, u"Parent")) << A(fk.ParentTableName);
  EXPECT_EQ(A(fk.ParentFields), "Id");
  EXPECT_EQ(A(fk.ChildFields), "ParentId");
  EXPECT_EQ(fk.UpdateAction, tiaCascade);
  EXPECT_EQ(fk.DeleteAction, tiaSetNull);
}

TEST_F(TableTest, IndexesAreAddedRebuiltAndDeletedOpenOrClosed) {
  TZelTable& t = MakePeople(4);
  std::vector<int> progress;
  // Collects the reported percentages. No assertion is made on them.
  t.OnProgress = [&](TDataSet*, uint8_t Percent, bool&) { progress.push_back(Percent); };
  // The fourth argument lists the descending fields. The ".zeli" extension is dropped from the
  // stored name.
  t.AddIndex(u"ByQtyDesc.zeli", u"Qty", {}, u"Qty");
  EXPECT_TRUE(t.Active());
  // Adding an index marks the definitions stale, and they are read again only on Update.
  EXPECT_FALSE(t.IndexDefs().Updated());
  t.IndexDefs().Update();
  const TIndexDef* added = t.IndexDefs().Find(u"ByQtyDesc");
  ASSERT_NE(added, nullptr) << "read again after the add";
  EXPECT_EQ(A(added->DescFields()), "Qty");
  t.SetIndexName(u"ByQtyDesc");
  EXPECT_EQ(Column(t, u"Qty"), (std::vector<std::string>{"4", "3", "2", "1"}));
  t.UpdateIndex(u"ByQtyDesc");
  EXPECT_EQ(Column(t, u"Qty"), (std::vector<std::string>{"4", "3", "2", "1"}));
  // The order goes back to the default before the index it used is deleted.
  t.SetIndexName(u"");
  t.DeleteIndex(u"ByQtyDesc");
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Find(u"ByQtyDesc"), nullptr);
  t.Close();
  // Closed: the add opens for the moment, and so does reading the names.
  t.AddIndex(u"ByNameUnique", u"Name", {ixUnique});
  EXPECT_FALSE(t.Active());
  std::vector<String> names;
  t.GetIndexNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), String(u"ByNameUnique")), names.end());
  t.DeleteIndex(u"ByNameUnique");
  EXPECT_FALSE(t.Active());
  t.GetIndexNames(names);
  EXPECT_EQ(std::find(names.begin(), names.end(), String(u"ByNameUnique")), names.end());
  // UpdateIndex does not open for the moment; it needs an open data set.
  EXPECT_EQ(Message([&] { t.UpdateIndex(u"ByName"); }), "Cannot perform this operation on a closed dataset");
  // The key fields: the first unique index's.
  EXPECT_EQ(A(t.PSGetKeyFields()), "Code");
  // A failed add on a closed component also leaves it closed.
  EXPECT_THROW(t.AddIndex(u"Broken", u"NoSuchColumn", {}), EDatabaseError);
  EXPECT_FALSE(t.Active());
}

TEST_F(TableTest, AssignCopiesTheTableSettings) {
  // The source is never opened, so Assign copies only settings and definitions, including the one
  // index definition.
  TZelTable& from = NewTable(u"People", u"From");
  from.SetIndexName(u"ByName");
  from.SetPassword(u"secret");
  from.SetExclusive(true);
  from.SetReadOnly(true);
  from.SetCapacity(42);
  from.SetCollation(u"Hungarian");
  from.SetFlushMode(tfmSecure);
  from.SetOpenMode(tomForce);
  from.IndexDefs().Add(u"X", u"A", {ixUnique});
  TZelTable& to = NewTable(u"Other");
  to.Assign(from);
  EXPECT_EQ(A(to.TableName()), "People");
  EXPECT_EQ(A(to.IndexName()), "ByName");
  EXPECT_EQ(A(to.Password()), "secret");
  EXPECT_TRUE(to.Exclusive());
  EXPECT_TRUE(to.ReadOnly());
  EXPECT_EQ(to.Capacity(), 42);
  EXPECT_EQ(A(to.Collation()), "Hungarian");
  EXPECT_EQ(to.FlushMode(), tfmSecure);
  EXPECT_EQ(to.OpenMode(), tomForce);
  EXPECT_EQ(to.IndexDefs().Count(), 1);
}

// ---- restructuring -----------------------------------------------------------------------------------

TEST_F(TableTest, AlterTableAddsDropsAndRetypesColumnsKeepingTheData) {
  TZelTable& t = MakePeople(3);
  // ByName is built on Name, so it is deleted before Name leaves the definitions.
  t.DeleteIndex(u"ByName");
  // Qty goes from integer to float, Note is added and Name is dropped, all in one AlterTable on
  // the open table.
  t.FieldDefsZel().FieldByName(u"Qty").SetDataTypeZel(zelds::dtFloat);
  t.FieldDefsZel().Add(u"Note", zelds::dtWideString, false, 20);
  t.FieldDefs().Delete(t.FieldDefs().IndexOf(u"Name"));
  t.AlterTable();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FindField(u"Name"), nullptr);
  EXPECT_EQ(t.FieldDefsZel().FieldByName(u"Qty").DataTypeZel(), zelds::dtFloat);
  EXPECT_EQ(Column(t, u"Code"), (std::vector<std::string>{"C001", "C002", "C003"}));
  // The converted floats still read "1", "2", "3", and the new column is empty for the old rows.
  EXPECT_EQ(Column(t, u"Qty"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(t, u"Note"), (std::vector<std::string>{"", "", ""}));
}

TEST_F(TableTest, CalculatedColumnsChangeTheirFormWithTheLevel) {
  // Level 6 to 4: the "@" goes, a formula without it is refused.
  TZelTable& t = MakePeople(2);
  // At level 6 a formula is stored with its "@" marker.
  t.FieldDefsZel().Add(u"Twice", zelds::dtInteger, false, 0).CalcExpression = u"@Qty * 2";
  t.AlterTable();
  EXPECT_EQ(A(t.FieldDefsZel().FieldByName(u"Twice").CalcExpression), "@Qty * 2");
  // Lowering to level 4 strips the marker, so "@Qty * 2" becomes "Qty * 2".
  t.SetTableLevel(4);
  t.AlterTable();
  EXPECT_EQ(t.TableLevel(), 4);
  EXPECT_EQ(A(t.FieldDefsZel().FieldByName(u"Twice").CalcExpression), "Qty * 2");

  TZelTable& sql = MakePeople(1, u"Sql");
  // A formula without the marker at level 6 has no translation for level 4.
  sql.FieldDefsZel().Add(u"Twice", zelds::dtInteger, false, 0).CalcExpression = u"Qty * 2";
  sql.AlterTable();
  sql.SetTableLevel(4);
  EXPECT_EQ(Message([&] { sql.AlterTable(); }),
            "Altering table Sql: Expression for calculated field \"Twice\" can not be translated to VelmoPL. "
            "Translate it manually, prefix it with \"@\" and try again");
  // The refusal leaves the table open and at level 6, unchanged.
  EXPECT_TRUE(sql.Active());
  EXPECT_EQ(ZelTableGetRltnVersion(sql.TableHandle()), 6) << "nothing changed";
}

TEST_F(TableTest, RaisingTheLevelMarksFormulasUpTo254Characters) {
  for (size_t length : {254, 255}) {
    const String name = os::Format(u"L%d", int(length));
    // Made at level 4, where the formula is stored without the marker.
    TZelTable& t = MakePeople(1, name, 4);
    // "Qty + 0 + 0 ..." of exactly the length.
    String formula = u"Qty";
    while (formula.size() + 4 <= length) formula += u" + 0";
    while (formula.size() < length) formula += u" ";
    ASSERT_EQ(formula.size(), length);
    t.FieldDefsZel().Add(u"Same", zelds::dtInteger, false, 0).CalcExpression = formula;
    t.AlterTable();
    t.SetTableLevel(6);
    // Raising to level 6 adds one "@", so 254 characters become 255. A 255-character formula would
    // need 256 and is refused, leaving level 4 in place.
    if (length == 254) {
      t.AlterTable();
      EXPECT_EQ(t.TableLevel(), 6);
      EXPECT_EQ(A(t.FieldDefsZel().FieldByName(u"Same").CalcExpression).substr(0, 4), "@Qty");
    } else {
      EXPECT_EQ(Message([&] { t.AlterTable(); }),
                "Altering table " + A(name) + ": Expression for calculated field \"Same\" is too long to add "
                "the necessary \"@\" marker. Make it one character shorter");
      EXPECT_EQ(ZelTableGetRltnVersion(t.TableHandle()), 4) << "nothing changed";
    }
  }
}

TEST_F(TableTest, ARefusedRestructureLeavesTheDataSetOpen) {
  // A level-3 table takes no check constraints.
  TZelTable& t = MakePeople(2, u"Old", 3);
  TCheckConstraint& check = t.Constraints().Add();
  check.SetDisplayName(u"Positive");
  check.SetImportedConstraint(u"Qty > 0");
  // The engine's own error surfaces, yet the component stays open with a live handle and the same
  // rows.
  EXPECT_THROW(t.AlterTable(), EVelmoDBError);
  EXPECT_TRUE(t.Active());
  EXPECT_GT(t.TableHandle(), 0);
  EXPECT_EQ(Column(t, u"Code"), (std::vector<std::string>{"C001", "C002"}));
}

// A table component opened again keeps its field definitions only while
// they are what its table's columns make: a column renamed or retyped by
// ALTER TABLE while it was closed (the record no larger or smaller), or a
// definition the caller changed in any of its parts, is made again as a fresh
// component makes it; text, float, date, memo, blob and calculated columns.
TEST_F(TableTest, AReopenedTablesFieldDefinitionsFollowItsColumns) {
  // Seven columns of different kinds, including a calculated one, with two rows. Variant() stores
  // null.
  TZelTable& kept = NewTable(u"Kinds");
  kept.FieldDefsZel().Add(u"Code", zelds::dtWideString, true, 6);
  kept.FieldDefsZel().Add(u"Price", zelds::dtFloat, false, 0).SetPrecision(2);
  kept.FieldDefsZel().Add(u"Qty", zelds::dtInteger, false, 0);
  kept.FieldDefsZel().Add(u"Born", zelds::dtDate, false, 0);
  kept.FieldDefsZel().Add(u"Note", zelds::dtWideMemo, false, 0);
  kept.FieldDefsZel().Add(u"Picture", zelds::dtBlob, false, 0);
  kept.FieldDefsZel().Add(u"Twice", zelds::dtInteger, false, 0).CalcExpression = u"@Qty * 2";
  kept.CreateTable();
  kept.Open();
  kept.AppendRecord({u"A1", Variant(1.25), Variant(3), Variant(), u"first note", Variant(), Variant()});
  kept.AppendRecord({u"A2", Variant(2.5), Variant(), Variant(), Variant(), Variant(), Variant()});
  kept.Close();
  // Both definitions of every column, the fields made from them and the rows.
  const auto describe = [](TZelTable& T) {
    std::string out;
    for (int i = 0; i < T.FieldDefs().Count(); ++i) {
      const TFieldDef& base = T.FieldDefs().Items(i);
      const TZelFieldDef& zel = T.FieldDefsZel().Items(i);
      out += A(base.Name()) + " " + std::to_string(int(base.DataType())) + " " + std::to_string(base.Size()) + " " +
             std::to_string(base.Precision()) + " " + std::to_string(base.FieldNo()) +
             (base.Required() ? " required" : "") + (base.Attributes().Contains(faReadOnly) ? " read-only" : "") +
             (base.Attributes().Contains(faHiddenCol) ? " hidden" : "") + (base.InternalCalcField() ? " calc" : "") +
             " | " + std::to_string(int(zel.DataTypeZel())) + " " + std::to_string(zel.InitialFieldNo) + " " +
             std::to_string(zel.BufPosition) + " " + std::to_string(zel.BufSize) + " " +
             std::to_string(zel.Options) + " " + A(zel.Spec) + " " + A(zel.CalcExpression) + "\n";
    }
    for (int f = 0; f < T.FieldCount(); ++f) {
      const TField& field = T.Fields(f);
      out += A(field.FieldName()) + " " + std::to_string(int(field.DataType())) + " " +
             std::to_string(field.Size()) + (field.Required() ? " required" : "") +
             (field.ReadOnly() ? " read-only" : "") + "\n";
    }
    for (T.First(); !T.Eof(); T.Next()) {
      for (int f = 0; f < T.FieldCount(); ++f) out += A(T.Fields(f).AsString()) + "|";
      out += "\n";
    }
    return out;
  };
  // A change made through SQL while the component is closed.
  const auto exec = [](const String& Sql) {
    zelds::TZelQuery q;
    q.SetDatabaseName(u"DB");
    q.SetSQLW(Sql);
    q.ExecSQL();
  };
  // Each case on a component of its own, opened and closed once before the
  // change, so that a change one case leaves does not reach the next.
  TZelTable* k = nullptr;
  // Reads k when called, not when made, so each case edits the component the loop made for it.
  const auto def = [&](const char16_t* Name) -> TZelFieldDef& { return k->FieldDefsZel().FieldByName(Name); };
  struct Case {
    const char* Name;
    std::function<void()> Change;
    // Set for the SQL changes. After them the reopened record size must equal the size noted
    // before the change.
    bool SameRecordSize = false;  // a change the record size does not show
  };
  // The SQL cases change the file itself, so later cases see their effect. Born is Died and Note
  // is Memo from then on, which is why the hiding case names Memo.
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"a column renamed", [&] { exec(u"ALTER TABLE Kinds RENAME Born TO Died"); }, true},
      {"a column retyped at the same width", [&] { exec(u"ALTER TABLE Kinds MODIFY Code VARCHAR(12)"); }, true},
      {"a memo column renamed", [&] { exec(u"ALTER TABLE Kinds RENAME Note TO Memo"); }, true},
      {"a definition renamed", [&] { def(u"Qty").SetName(u"Count"); }},
      {"a definition's framework type changed", [&] { def(u"Qty").SetDataType(ftSmallint); }},
      {"a definition's engine type changed", [&] { def(u"Price").SetDataTypeZel(zelds::dtTime); }},
      {"a definition's size changed", [&] { def(u"Code").SetSize(3); }},
      {"a definition's precision changed", [&] { def(u"Price").SetPrecision(0); }},
      {"a definition made optional", [&] { def(u"Code").SetRequired(false); }},
      {"a definition hidden", [&] { def(u"Memo").SetAttributes(TFieldAttributes{faHiddenCol}); }},
      {"a definition made internally calculated", [&] { def(u"Qty").SetInternalCalcField(true); }},
      {"a calculated definition made a plain one", [&] { def(u"Twice").SetInternalCalcField(false); }},
      {"a definition's field number changed", [&] { def(u"Qty").SetFieldNo(2); }},
      {"a definition's options changed", [&] { def(u"Price").Options ^= 0x08; }},
      {"a definition's first field number changed", [&] { def(u"Qty").InitialFieldNo = 1; }},
      {"a definition's buffer size changed", [&] { def(u"Memo").BufSize += 1; }},
      {"a definition's spec changed", [&] { def(u"Code").Spec = u"other"; }},
      {"a definition's formula changed", [&] { def(u"Twice").CalcExpression = u"@Qty * 3"; }},
      {"a definition moved", [&] { def(u"Code").SetIndex(2); }},
      {"a definition deleted", [&] { k->FieldDefs().Delete(k->FieldDefs().IndexOf(u"Picture")); }},
      {"a definition deleted and one added in its place",
       [&] {
         k->FieldDefs().Delete(k->FieldDefs().IndexOf(u"Picture"));
         k->FieldDefsZel().Add(u"Picture", zelds::dtBlob, false, 0);
       }},
      {"the definitions filled from the fresh component's",
       [&] {
         TZelTable& fresh = NewTable(u"Kinds");
         fresh.FieldDefs().Update();
         k->FieldDefsZel().Assign(fresh.FieldDefsZel());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh component for each case is opened once to fill its definitions and note the record
    // size, then closed so the change happens while it is closed.
    k = &NewTable(u"Kinds");
    k->Open();
    const int16_t recordSize = ZelTableGetRecordSize(k->TableHandle());
    k->Close();
    EXPECT_NO_THROW(c.Change());
    EXPECT_NO_THROW(k->Open());
    if (c.SameRecordSize) EXPECT_EQ(ZelTableGetRecordSize(k->TableHandle()), recordSize);
    TZelTable& fresh = NewTable(u"Kinds");
    fresh.Open();
    // The reopened component must describe itself exactly as a component that never held the old
    // definitions.
    EXPECT_EQ(describe(*k), describe(fresh));
    fresh.Close();
    k->Close();
  }
}

// The other process: keeps the table "People" open until told to stop.
TEST_F(DataSetTest, TableHolderKeepsATableOpen) {
  const char* dir = std::getenv(kHolderDirVar);
  const char* pipes = std::getenv(kHolderPipesVar);
  // Runs only when started by the restructure test with both variables set. A normal run skips it.
  if (!dir || !pipes) GTEST_SKIP() << "started by AnotherProcessHoldingTheTableStopsARestructure only";
  forktest::Channel channel;
  // A malformed descriptor pair ends the child at once with a nonzero status, without running test
  // teardown.
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  // Its own database component, aliased "Holder", on the parent's directory, so the two processes
  // share the table files.
  TZelDatabase other;
  other.SetDatabaseName(u"Holder");
  other.SetLocation(U(dir));
  other.SetConnected(true);
  TZelTable t;
  t.SetDatabaseName(u"Holder");
  t.SetTableName(u"People");
  t.Open();
  // 'r' tells the parent the table is open. Receive then blocks, holding the table until the
  // parent sends.
  channel.Send('r');
  channel.Receive();
}

TEST_F(TableTest, AnotherProcessHoldingTheTableStopsARestructure) {
  TZelTable& t = MakePeople(2);
  // Starts this binary again running only the holder test, passing the directory, with the pipe
  // descriptors in kHolderPipesVar.
  auto holder = forktest::ExecSelf("DataSetTest.TableHolderKeepsATableOpen",
                                   {std::string(kHolderDirVar) + "=" + dir_.Path()}, kHolderPipesVar);
  // Waiting for 'r' makes sure the other process holds the table before the restructure is tried.
  ASSERT_EQ(holder->Receive(), 'r');
  t.FieldDefsZel().Add(u"Note", zelds::dtWideString, false, 20);
  // The restructure fails with a message prefixed by the table name. The component stays open with
  // its old columns and rows, and Note is not added.
  const std::string message = Message([&] { t.AlterTable(); });
  EXPECT_EQ(message.rfind("Altering table People", 0), 0u) << message;
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FindField(u"Note"), nullptr);
  EXPECT_EQ(Column(t, u"Code"), (std::vector<std::string>{"C001", "C002"}));
  // 'q' releases the holder, which must then exit with status 0.
  holder->Send('q');
  EXPECT_EQ(holder->Wait(), 0);
}

TEST_F(TableTest, EachThreadsRestructureReportsToItsOwnTable) {
  // Each table gets 3000 rows, and each restructure must report progress at least once.
  TZelTable& a = MakePeople(3000, u"ThreadA");
  // A session serves one thread at a time: the second thread works through
  // a database component of its own on the same directory.
  TZelDatabase second;
  second.SetName(u"SecondComponent");
  second.SetDatabaseName(u"DB2");
  second.SetLocation(U(dir_.Path()));
  second.SetConnected(true);
  // A local component on the second database, filled by FillPeople and closed by hand at the end.
  TZelTable b;
  b.SetDatabaseName(u"DB2");
  b.SetTableName(u"ThreadB");
  FillPeople(b, 3000);
  std::atomic<int> wrongA{0}, wrongB{0}, heardA{0}, heardB{0};
  // Each callback counts whether the Sender is its own table. Any call that reaches the other
  // table's handler is counted as wrong.
  a.OnProgress = [&](TDataSet* Sender, uint8_t, bool&) { Sender == &a ? ++heardA : ++wrongA; };
  b.OnProgress = [&](TDataSet* Sender, uint8_t, bool&) { Sender == &b ? ++heardB : ++wrongB; };
  a.FieldDefsZel().Add(u"Extra", zelds::dtInteger, false, 0);
  b.FieldDefsZel().Add(u"Extra", zelds::dtInteger, false, 0);
  std::string errorA, errorB;
  // Message catches in each thread, so an error on either side becomes text instead of ending the
  // process.
  std::thread ta([&] { errorA = Message([&] { a.AlterTable(); }); });
  std::thread tb([&] { errorB = Message([&] { b.AlterTable(); }); });
  ta.join();
  tb.join();
  EXPECT_EQ(errorA, "(no exception)");
  EXPECT_EQ(errorB, "(no exception)");
  EXPECT_GT(heardA.load(), 0);
  EXPECT_GT(heardB.load(), 0);
  EXPECT_EQ(wrongA.load() + wrongB.load(), 0);
  EXPECT_NE(a.FindField(u"Extra"), nullptr);
  EXPECT_NE(b.FindField(u"Extra"), nullptr);
  b.Close();
}

// ---- records and files ------------------------------------------------------------------------------

TEST_F(TableTest, EmptyTableWorksOpenOrClosed) {
  TZelTable& t = MakePeople(5);
  // Emptying an open table leaves it open. Emptying a closed one leaves it closed.
  t.EmptyTable();
  EXPECT_TRUE(t.Active());
  EXPECT_TRUE(t.IsEmpty());
  for (int i = 1; i <= 3; ++i) t.AppendRecord({Code(i), u"x", Variant(i)});
  t.Close();
  t.EmptyTable();
  EXPECT_FALSE(t.Active());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(TableTest, DeleteAllRemovesExactlyWhatTheFilterShows) {
  // Runs the same filter under both filter methods, each on its own table of ten rows.
  for (TZelFilterMethod method : {tfeStatic, tfeIncremental}) {
    const String name = method == tfeStatic ? u"Static" : u"Incremental";
    TZelTable& t = MakePeople(10, name);
    t.SetFilterMethod(method);
    t.SetFilterW(u"Qty > 3 and Qty <= 7");
    t.SetFiltered(true);
    // The cursor's filter as the data set's filter would put it.
    const int16_t mode = method == tfeIncremental ? 0x6F : 0x61;
    ASSERT_GE(ZelTableSetSQLFilter(t.TableHandle(), u"Qty > 3 and Qty <= 7", mode, true), 0);
    ASSERT_GE(ZelTableActivateFilter(t.TableHandle(), true), 0);
    t.First();
    // Qty 4 to 7 gives four visible rows, and DeleteAll must remove exactly those.
    EXPECT_EQ(Column(t, u"Qty").size(), 4u) << A(name);
    t.DeleteAll();
    EXPECT_TRUE(t.IsEmpty()) << A(name);
    ZelTableActivateFilter(t.TableHandle(), false);
    t.SetFiltered(false);
    t.Refresh();
    std::vector<std::string> left = Column(t, u"Qty");
    // The remaining values are strings, so they are sorted by their numbers. That puts "10" last
    // and makes the expected list independent of walk order.
    std::sort(left.begin(), left.end(), [](auto& x, auto& y) { return std::stoi(x) < std::stoi(y); });
    EXPECT_EQ(left, (std::vector<std::string>{"1", "2", "3", "8", "9", "10"})) << A(name);
  }
  TZelTable& all = MakePeople(4, u"NoFilter");
  // With no filter, every row goes, and the count stays 0 after reopening.
  all.DeleteAll();
  EXPECT_TRUE(all.IsEmpty());
  all.Close();
  all.Open();
  EXPECT_EQ(all.RecordCount(), 0);
}

TEST_F(TableTest, TablesAreRenamedDeletedAndFound) {
  TZelTable& t = MakePeople(2);
  TZelTableUsage usage;
  t.GetUsage(usage);
  // Usage is read from the open table, and reading it after Close throws.
  EXPECT_GE(usage.UserCount, 1);
  t.Close();
  EXPECT_THROW(t.GetUsage(usage), EDatabaseError);
  EXPECT_TRUE(t.Exists());
  for (const char16_t* moving : {u"sub/Moved", u"sub\\Moved", u"/tmp/Moved"})
    EXPECT_EQ(Message([&] { t.RenameTable(moving); }), "Renaming a table cannot move it. Omit directory");
  t.RenameTable(u"Renamed");
  EXPECT_EQ(A(t.TableName()), "Renamed");
  EXPECT_TRUE(t.Exists());
  // After the rename, no table answers to the old name.
  EXPECT_FALSE(NewTable(u"People").Exists());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
  // Deleting needs the table closed. Once deleted, its ".zelt" file is gone.
  EXPECT_THROW(t.DeleteTable(), EDatabaseError) << "open";
  t.Close();
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
  EXPECT_FALSE(FileExists(dir_.Path() + "/Renamed.zelt"));
  // An empty table name reports that no table exists.
  EXPECT_FALSE(NewTable(u"").Exists());
}

TEST_F(TableTest, ChecksInARowLeaveTheCursorTableFree) {
  TZelTable& t = MakePeople(3);
  TZelTable& result = NewTable(u"");
  // Repeats the check 300 times into the same result component, which must be active after each
  // run.
  for (int i = 0; i < 300; ++i) {
    db_->Check(&t, result);
    ASSERT_TRUE(result.Active()) << i;
  }
  EXPECT_GE(result.FieldCount(), 1);
  result.Close();
  // All but the table's own cursor are free again.
  std::vector<int16_t> cursors;
  // Creating 250 more cursors on the relation and freeing them must succeed, which shows the
  // repeated checks gave back their cursors.
  for (int i = 0; i < 250; ++i) {
    const int16_t c = ZelTableCreate(t.RltnHdl(), u"Probe");
    ASSERT_GT(c, 0) << i;
    cursors.push_back(c);
  }
  for (int16_t c : cursors) ZelTableDelete(c);
}

TEST_F(TableTest, AnUnreadableIndexIsListedAsCorrupt) {
  MakePeople(3).Close();
  // Drops the test's components and disconnects so that no index file is held open while it is
  // overwritten.
  tables_.clear();
  db_->SetConnected(false);
  // Damage the name index's file: its description can no longer be read.
  bool damaged = false;
  // Tries ".zeli" then ".ind", each first as a per-index file "People!ByName" and then as the
  // table-wide file, and damages only the first one found.
  for (const char* ext : {".zeli", ".ind"})
    for (const std::string& path : {dir_.Path() + "/People!ByName" + ext, dir_.Path() + "/People" + ext})
      if (FileExists(path) && !damaged) {
        // Overwrites the index file with 64 copies of one byte, so its description can no longer
        // be read.
        clienttest::WriteFile(path, std::string(64, '\xAB'));
        damaged = true;
      }
  ASSERT_TRUE(damaged);
  db_->SetConnected(true);
  TZelTable& t = NewTable(u"People");
  t.IndexDefs().Update();
  const TIndexDef* def = t.IndexDefs().Find(u"ByName");
  ASSERT_NE(def, nullptr);
  // Reading the definitions does not fail. The unreadable index is listed with a fixed expression
  // telling the user to delete and recreate it.
  EXPECT_EQ(A(def->Expression()), "CORRUPT: DELETE AND RECREATE");
}

}  // namespace
