// The engine's data set writing through its cursor: the edit cycle with its
// events, refused posts and records, typed values that are refused, moves
// that post, cancelled inserts, and two data sets or two processes on one
// table.
#include <cstdlib>
#include <functional>

#include "engine/client/tests/DataSetTestSupport.h"
#include "engine/storage/tests/ForkedChild.h"
#include "platform/data/tests/MemDataSet.h"
#include "platform/os/DateTimeTypes.h"

namespace {

using namespace dstest;
using namespace zel;

constexpr uint8_t kNullable = uint8_t(kColNullable);
constexpr const char* kPeerDirVar = "ZEL_DATASET_EDIT_PEER_DIR";
constexpr const char* kPeerPipesVar = "ZEL_DATASET_EDIT_PEER_PIPES";

// Every data-set event in order, and the names of the records posted.
struct Events {
  std::vector<std::string> log;
  void Attach(TDataSet& ds) {
    auto on = [this](const char* name) { return [this, name](TDataSet&) { log.push_back(name); }; };
    ds.BeforeInsert = on("BeforeInsert");
    ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit");
    ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost");
    ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel");
    ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete");
    ds.AfterDelete = on("AfterDelete");
    ds.OnNewRecord = on("OnNewRecord");
  }
  std::vector<std::string> Take() { return std::exchange(log, {}); }
};

class DataSetEditingTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // Another's edit lock is given up on after 200 ms.
    db_->SetLockingTimeout(200);
    ZelSessSetSettings(sess_, false, false, true, 200);
    ASSERT_EQ(MakeTable(sess_, u"People",
                        {Column(u"Id", ctRecordId), Column(u"Name", ctString, 20, kNullable),
                         Column(u"Qty", ctInteger, 0, kNullable), Column(u"T", ctTime, 3, kNullable),
                         Column(u"E", ctEnum, 0, kNullable, u"Red,Green,Blue"), Column(u"G", ctGuid, 0, kNullable),
                         Column(u"B", ctByte, 0, kNullable), Column(u"DT", ctTimeStamp, 0, kNullable)},
                        {Index(u"ByName", u"Name")}),
              0)
        << clienttest::LastError(sess_);
  }
  // Records named N1..NCount with Qty i.
  TTableDataSet& OpenWith(int Count) {
    TTableDataSet& ds = NewDataSet(u"People");
    ds.Open();
    for (int i = 1; i <= Count; ++i) ds.AppendRecord({Variant(), Variant(u"N" + os::IntToStr(i)), Variant(i)});
    ds.First();
    return ds;
  }
  static std::vector<std::string> Names(TDataSet& Ds) {
    std::vector<std::string> names;
    for (Ds.First(); !Ds.Eof(); Ds.Next()) names.push_back(A(Ds.FieldByName(u"Name").AsString()));
    return names;
  }
  static std::string Name(TDataSet& Ds) { return A(Ds.FieldByName(u"Name").AsString()); }
  int32_t Rows() {
    const int16_t t = Cursor(u"People");
    const int32_t n = ZelTableGetRowCount(t);
    ZelTableDelete(t);
    return n;
  }
};

TEST_F(DataSetEditingTest, TheEditCycleWithItsEventsAndNotifications) {
  TTableDataSet& ds = OpenWith(3);
  Events events;
  events.Attach(ds);
  TDataSource source(nullptr, &ds);
  memds::RecordingLink link;
  link.SetDataSource(&source);
  struct Step {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> events;
    std::vector<std::string> names;
  };
  const Step steps[] = {
      {"insert and post",
       [&] {
         ds.First();
         ds.Insert();
         ds.FieldByName(u"Name").SetAsString(u"A");
         ds.Post();
       },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"},
       {"N1", "N2", "N3", "A"}},
      {"append and post",
       [&] {
         ds.Append();
         ds.FieldByName(u"Name").SetAsString(u"B");
         ds.Post();
       },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost"},
       {"N1", "N2", "N3", "A", "B"}},
      {"edit and post",
       [&] {
         ds.First();
         ds.Edit();
         ds.FieldByName(u"Name").SetAsString(u"N1x");
         ds.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"},
       {"N1x", "N2", "N3", "A", "B"}},
      {"edit and cancel",
       [&] {
         ds.First();
         ds.Edit();
         ds.FieldByName(u"Name").SetAsString(u"gone");
         ds.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"},
       {"N1x", "N2", "N3", "A", "B"}},
      {"insert and cancel",
       [&] {
         ds.First();
         ds.Insert();
         ds.FieldByName(u"Name").SetAsString(u"gone");
         ds.Cancel();
       },
       {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforeCancel", "AfterCancel"},
       {"N1x", "N2", "N3", "A", "B"}},
      {"delete",
       [&] {
         ds.First();
         ds.Next();
         ds.Delete();
       },
       {"BeforeDelete", "AfterDelete"},
       {"N1x", "B", "N3", "A"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.run();
    EXPECT_EQ(ds.State(), dsBrowse);
    std::vector<std::string> got = events.Take();
    EXPECT_EQ(got, s.events);
    link.Clear();
    EXPECT_EQ(Names(ds), s.names);
    events.Take();
  }
  // One post: the link heard the end of editing once.
  ds.First();
  ds.Edit();
  link.Clear();
  ds.FieldByName(u"Qty").SetAsInteger(77);
  ds.Post();
  EXPECT_EQ(link.Count(u"EditingChanged"), 1);
  EXPECT_EQ(link.Count(u"DataSetChanged"), 1);
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 77);
  link.SetDataSource(nullptr);
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 77);
  EXPECT_EQ(Rows(), 4);
}

TEST_F(DataSetEditingTest, RefusedPostsAndRecordsLeaveNothingPending) {
  TTableDataSet& ds = OpenWith(2);
  // A duplicate name in the unique index: refused, still inserting, the
  // values kept; then corrected.
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"N1");
  ds.FieldByName(u"Qty").SetAsInteger(5);
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(Name(ds), "N1");
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 5);
  ds.FieldByName(u"Name").SetAsString(u"N5");
  ds.Post();
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"N1", "N2", "N5"}));
  const int32_t lastId = ds.FieldByName(u"Id").AsInteger();

  // A refused InsertRecord gives its id back; the next insert works.
  EXPECT_THROW(ds.InsertRecord({Variant(), Variant(u"N2")}), EDatabaseError);
  EXPECT_EQ(ds.State(), dsBrowse);
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"N6");
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"Id").AsInteger(), lastId + 1);
  // An id given to InsertRecord is the engine's to choose.
  ds.FieldByName(u"Id").SetReadOnly(false);
  ds.InsertRecord({Variant(999), Variant(u"N7")});
  EXPECT_EQ(Name(ds), "N7");
  EXPECT_EQ(ds.FieldByName(u"Id").AsInteger(), lastId + 2);
  EXPECT_EQ(Rows(), 5);
}

// A required text column keeps no null marker, so a new record's empty code
// would read as a value: until it is given one it counts as missing.
TEST_F(DataSetEditingTest, ARequiredTextLeftEmptyOnANewRecordIsRefused) {
  ASSERT_EQ(MakeTable(sess_, u"Codes",
                      {Column(u"Id", ctRecordId), Column(u"Code", ctWideString, 6), Column(u"Name", ctString, 20),
                       Column(u"Note", ctString, 20, kNullable)}),
            0)
      << clienttest::LastError(sess_);
  TTableDataSet& ds = NewDataSet(u"Codes");
  ds.Open();
  ds.AppendRecord({Variant(), Variant(u"A1"), Variant(u"first")});
  auto rows = [this] {
    const int16_t t = Cursor(u"Codes");
    const int32_t n = ZelTableGetRowCount(t);
    ZelTableDelete(t);
    return n;
  };
  struct Case {
    const char* what;
    std::function<void(TDataSet&)> make;  // leaves a new record to post, or posts it
    const char* missing;                  // the field named in the refusal
  };
  const Case cases[] = {
      {"Append, only the name typed",
       [](TDataSet& d) {
         d.Append();
         d.FieldByName(u"Name").SetAsString(u"second");
       },
       "Code"},
      {"Insert, only the code typed",
       [](TDataSet& d) {
         d.Insert();
         d.FieldByName(u"Code").SetAsString(u"B2");
       },
       "Name"},
      {"Insert, only the nullable note typed",
       [](TDataSet& d) {
         d.Insert();
         d.FieldByName(u"Note").SetAsString(u"n");
       },
       "Code"},
      {"InsertRecord without a code",
       [](TDataSet& d) { d.InsertRecord({Variant(), Variant(), Variant(u"third")}); }, "Code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.make(ds);
      if (ds.State() == dsInsert) {
        EXPECT_TRUE(ds.FieldByName(String(u"Code")).IsNull() || ds.FieldByName(u"Name").IsNull());
        ds.Post();
      }
      ADD_FAILURE() << "posted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(A(e.Message()), std::string("Field '") + c.missing + "' must have a value");
    }
    if (ds.State() == dsInsert) ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(rows(), 1);
  }

  // Given values, the same new record posts; the fresh record's empty code
  // reads null until typed, and the record already stored is untouched.
  ds.Append();
  EXPECT_TRUE(ds.FieldByName(u"Code").IsNull());
  ds.FieldByName(u"Name").SetAsString(u"second");
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(A(ds.FieldByName(u"Name").AsString()), "second");
  ds.FieldByName(u"Code").SetAsString(u"B2");
  EXPECT_FALSE(ds.FieldByName(u"Code").IsNull());
  ds.Post();
  EXPECT_EQ(rows(), 2);
  ds.First();
  EXPECT_EQ(A(ds.FieldByName(u"Code").AsString()), "A1");
  // An edit of a stored record is not a new record: untouched fields keep
  // their values and it posts.
  ds.Edit();
  ds.FieldByName(u"Note").SetAsString(u"edited");
  ds.Post();
  EXPECT_EQ(A(ds.FieldByName(u"Code").AsString()), "A1");
  ds.Close();
}

// A required text typed empty is a value for that new record only: the next
// new record starts with nothing given, whether the one before was posted,
// cancelled, or the data set was reopened on a table of as many or more
// columns.
TEST_F(DataSetEditingTest, AnEmptyRequiredTextTypedCountsForItsOwnNewRecordOnly) {
  const auto make = [this](const String& name, bool extra) {
    std::vector<TZelFieldSpec> columns = {Column(u"Id", ctRecordId), Column(u"Code", ctString, 6),
                                          Column(u"Note", ctString, 20, kNullable)};
    if (extra) columns.push_back(Column(u"More", ctInteger, 0, kNullable));
    ASSERT_EQ(MakeTable(sess_, name, columns), 0) << clienttest::LastError(sess_);
  };
  make(u"Codes", false);
  make(u"Codes2", false);
  make(u"Codes3", true);
  struct Case {
    const char* what;
    std::function<void(TTableDataSet&)> between;  // after the first new record, empty code typed
  };
  const Case cases[] = {
      {"posted", [](TTableDataSet& d) { d.Post(); }},
      {"cancelled", [](TTableDataSet& d) { d.Cancel(); }},
      {"posted, reopened on a table as wide",
       [](TTableDataSet& d) {
         d.Post();
         d.Close();
         d.TableName = u"Codes2";
         d.Open();
       }},
      {"posted, reopened on a wider table",
       [](TTableDataSet& d) {
         d.Post();
         d.Close();
         d.TableName = u"Codes3";
         d.Open();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTableDataSet& ds = NewDataSet(u"Codes");
    ds.Open();
    ds.Append();
    ds.FieldByName(u"Code").SetAsString(u"");
    EXPECT_FALSE(ds.FieldByName(u"Code").IsNull());
    c.between(ds);
    for (const bool append : {true, false}) {
      if (append)
        ds.Append();
      else
        ds.Insert();
      ds.FieldByName(u"Note").SetAsString(u"n");
      EXPECT_TRUE(ds.FieldByName(u"Code").IsNull());
      try {
        ds.Post();
        ADD_FAILURE() << "posted";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(A(e.Message()), "Field 'Code' must have a value");
      }
      ds.Cancel();
    }
    ds.Close();
  }
}

// The post's required-field check reads each column in the record image:
// a new record missing one required text or memo is refused under that
// field's own name, between number columns (which keep no null marker
// when required, so a number not given is stored as 0), and nothing is
// stored; with every value given it posts.
TEST_F(DataSetEditingTest, ANewRecordMissingARequiredValueIsRefusedByName) {
  ASSERT_EQ(MakeTable(sess_, u"Required",
                      {Column(u"Id", ctRecordId), Column(u"Note", ctString, 10, kNullable), Column(u"Qty", ctInteger),
                       Column(u"Price", ctFloat), Column(u"Code", ctWideString, 6), Column(u"Name", ctString, 20),
                       Column(u"Memo", ctMemo)}),
            0)
      << clienttest::LastError(sess_);
  TTableDataSet& ds = NewDataSet(u"Required");
  ds.Open();
  const std::function<void(TField&)> give[] = {
      [](TField& f) { f.SetAsString(u"A1"); }, [](TField& f) { f.SetAsString(u"first"); },
      [](TField& f) { f.SetAsString(u"words"); }, [](TField& f) { f.SetAsInteger(7); },
      [](TField& f) { f.SetAsFloat(2.5); }};
  const char16_t* const names[] = {u"Code", u"Name", u"Memo", u"Qty", u"Price"};
  for (size_t missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(A(names[missing]));
    ds.Append();
    ds.FieldByName(u"Note").SetAsString(u"n");
    for (size_t i = 0; i < std::size(names); ++i)
      if (i != missing) give[i](ds.FieldByName(names[i]));
    try {
      ds.Post();
      ADD_FAILURE() << "posted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), String(u"Field '") + names[missing] + u"' must have a value");
    }
    EXPECT_EQ(ds.State(), dsInsert);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 0);
  }
  ds.Append();
  for (size_t i = 0; i < std::size(names); ++i) give[i](ds.FieldByName(names[i]));
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 7);
  EXPECT_EQ(A(ds.FieldByName(u"Memo").AsString()), "words");
  EXPECT_EQ(ds.FieldByName(u"Price").AsFloat(), 2.5);
}

// The post's required-field test must answer exactly as the field's own
// null test, whatever the column type, table level, state or field: a
// column read straight from the record image must not disagree with the
// field's layers (a blob's cache, a value inside OnValidate, a calculated
// field, a field of another data set, a new record's unassigned text).
class TRequiredProbe : public TTableDataSet {
 public:
  using TZelDataSet::RequiredFieldIsNull;
};

TEST_F(DataSetEditingTest, TheRequiredTestAnswersAsTheFieldsOwnNullTest) {
  struct Type {
    const char* what;
    int16_t type;
    int32_t param;
    const char16_t* spec;
    std::function<void(TField&)> give;
  };
  const std::vector<Type> types = {
      {"text", ctString, 8, u"", [](TField& f) { f.SetAsString(u"abc"); }},
      {"empty text", ctString, 8, u"", [](TField& f) { f.SetAsString(u""); }},
      {"wide text", ctWideString, 8, u"", [](TField& f) { f.SetAsString(u"árvíz"); }},
      {"memo", ctMemo, 0, u"", [](TField& f) { f.SetAsString(u"words"); }},
      {"wide memo", ctWideMemo, 0, u"", [](TField& f) { f.SetAsString(u"szó"); }},
      {"blob", ctBlob, 0, u"", [](TField& f) { static_cast<TBlobField&>(f).SetAsBytes({1, 2}); }},
      {"small integer", ctSmallInt, 0, u"", [](TField& f) { f.SetAsInteger(-3); }},
      {"integer", ctInteger, 0, u"", [](TField& f) { f.SetAsInteger(0); }},
      {"big integer", ctBigInt, 0, u"", [](TField& f) { f.SetAsLargeInt(int64_t(1) << 40); }},
      {"float", ctFloat, 0, u"", [](TField& f) { f.SetAsFloat(0.0); }},
      {"byte", ctByte, 0, u"", [](TField& f) { f.SetAsInteger(7); }},
      {"boolean", ctBoolean, 0, u"", [](TField& f) { f.SetAsBoolean(false); }},
      {"date", ctDate, 0, u"", [](TField& f) { f.SetAsDateTime(EncodeDate(2024, 2, 29)); }},
      {"time", ctTime, 3, u"", [](TField& f) { f.SetAsDateTime(EncodeTime(10, 20, 30, 0)); }},
      {"time stamp", ctTimeStamp, 0, u"", [](TField& f) { f.SetAsDateTime(EncodeDate(2024, 2, 29)); }},
      {"enumeration", ctEnum, 0, u"Red,Green", [](TField& f) { f.SetAsString(u"Green"); }},
      {"guid", ctGuid, 0, u"",
       [](TField& f) { f.SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"); }},
  };
  for (const int16_t level : {int16_t(3), int16_t(4), int16_t(5), int16_t(6)}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const String table = u"Probe" + os::IntToStr(level);
    std::vector<TZelFieldSpec> columns = {Column(u"Id", ctRecordId)};
    for (size_t i = 0; i < types.size(); ++i) {
      const String n = os::IntToStr(int(i));
      // Level 3 keeps no null markers (its "nullable" columns are plain) nor
      // a time's precision.
      const int32_t param = level > 3 || types[i].type != ctTime ? types[i].param : 0;
      columns.push_back(Column(u"R" + n, types[i].type, param, 0, types[i].spec));
      columns.push_back(Column(u"N" + n, types[i].type, param, level > 3 ? kNullable : 0, types[i].spec));
    }
    ASSERT_EQ(MakeTable(sess_, table, columns, {}, level), 0) << clienttest::LastError(sess_);
    auto owned = std::make_unique<TRequiredProbe>();
    TRequiredProbe& ds = *owned;
    ds.SetDatabaseName(u"DB");
    ds.TableName = table;
    // Persistent fields: the table's own, a calculated one, and handlers
    // that make the field's reads go through its layers.
    ds.FieldDefs().Update();
    for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs().Items(i).CreateField(ds);
    TField& calc = ds.AddField<TIntegerField>(u"Calc", fkCalculated);
    ds.OnCalcFields = [&calc](TDataSet&) { calc.SetAsInteger(1); };
    ds.FieldByName(u"R0").OnGetText = [](TField&, String& text, bool) { text = u"shown"; };
    int validated = 0;
    ds.FieldByName(u"N0").OnValidate = [&](TField& f) {
      ++validated;
      EXPECT_EQ(ds.RequiredFieldIsNull(f), f.IsNull()) << "inside OnValidate";
    };
    ds.Open();
    // A field of another data set on the same table, standing on a record.
    TTableDataSet& other = NewDataSet(table);
    const auto same = [&](const char* when) {
      SCOPED_TRACE(when);
      for (int i = 0; i < ds.FieldCount(); ++i) {
        TField& f = ds.Fields(i);
        EXPECT_EQ(ds.RequiredFieldIsNull(f), f.IsNull()) << A(f.FieldName());
      }
      if (other.Active())
        for (int i = 0; i < other.FieldCount(); ++i)
          EXPECT_EQ(ds.RequiredFieldIsNull(other.Fields(i)), other.Fields(i).IsNull())
              << "other's " << A(other.Fields(i).FieldName());
    };
    const auto giveAll = [&](const char* prefix) {
      for (size_t i = 0; i < types.size(); ++i)
        types[i].give(ds.FieldByName(String(prefix[0] == 'R' ? u"R" : u"N") + os::IntToStr(int(i))));
    };

    ds.Append();
    same("a new record, nothing given");
    giveAll("R");
    same("a new record, required values given");
    giveAll("N");
    same("a new record, every value given");
    // At level 3 every column is required: none can be cleared.
    if (level > 3)
      for (size_t i = 0; i < types.size(); ++i) ds.FieldByName(u"N" + os::IntToStr(int(i))).Clear();
    same("a new record, the nullable values cleared again");
    ds.Post();
    EXPECT_GT(validated, 0);
    same("browsing the stored record");

    other.Open();
    ds.Edit();
    same("editing, untouched");
    giveAll("N");
    same("editing, every value given");
    if (level > 3)
      for (size_t i = 0; i < types.size(); ++i) ds.FieldByName(u"N" + os::IntToStr(int(i))).Clear();
    same("editing, the nullable values cleared");
    ds.Post();
    ds.Close();
    other.Close();
  }
}

TEST_F(DataSetEditingTest, CopiesScrolledEditsAndDeletes) {
  TTableDataSet& ds = OpenWith(3);
  TDataSource source(nullptr, &ds);
  TCountingLink link(10);
  link.SetDataSource(&source);
  // AppendCopy stores a copy with a new id.
  ds.First();
  ds.Next();
  ds.AppendCopy();
  ds.FieldByName(u"Name").SetAsString(u"N2copy");
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 2);
  EXPECT_EQ(ds.FieldByName(u"Id").AsInteger(), 4);
  // An edit posted after other buffers were read through the link.
  ds.First();
  ds.Edit();
  ds.FieldByName(u"Qty").SetAsInteger(100);
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    (void)ds.FieldByName(u"Name").AsString();
  }
  link.SetActiveRecord(0);
  ds.Post();
  ds.First();
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 100);
  EXPECT_EQ(Name(ds), "N1");
  // A BeforeDelete that aborts changes nothing.
  ds.BeforeDelete = [](TDataSet&) { throw EAbort(); };
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(Rows(), 4);
  ds.BeforeDelete = nullptr;
  // Deleting to the last record.
  while (!ds.IsEmpty()) ds.Delete();
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(ds.RecordNo(), -1);
  ds.Append();
  ds.FieldByName(u"Name").SetAsString(u"again");
  ds.Post();
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"again"}));
  link.SetDataSource(nullptr);
}

// After a post the data set shows the record the engine stored and left the
// cursor on, not the buffer it handed over: a record the filter no longer
// takes gives way to its neighbour, and a new one shows the engine's id.
TEST_F(DataSetEditingTest, APostShowsWhatTheEngineStoredAndStoodOn) {
  TTableDataSet& ds = OpenWith(5);
  ds.SetFilterW(u"Qty < 10");
  ds.SetFiltered(true);
  ds.FieldByName(u"Id").SetReadOnly(false);
  struct Case {
    const char* name;
    std::function<void()> post;
    std::string current;  // with id 0: any record the filter takes
    int32_t id;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"an edit leaving the filter",
       [&] {
         ds.First();
         ds.Next();
         ds.Edit();
         ds.FieldByName(u"Qty").SetAsInteger(50);
         ds.Post();
       },
       "N3", 3, {"N1", "N3", "N4", "N5"}},
      {"an edit staying in it",
       [&] {
         ds.First();
         ds.Next();
         ds.Edit();
         ds.FieldByName(u"Name").SetAsString(u"N3x");
         ds.Post();
       },
       "N3x", 3, {"N1", "N3x", "N4", "N5"}},
      {"a record added outside the filter",
       [&] { ds.AppendRecord({Variant(), Variant(u"X"), Variant(99)}); }, "", 0, {"N1", "N3x", "N4", "N5"}},
      {"a record added inside it, its id given",
       [&] { ds.AppendRecord({Variant(500), Variant(u"Y"), Variant(7)}); }, "Y", 7,
       {"N1", "N3x", "N4", "N5", "Y"}},
      {"an insert posted", [&] {
         ds.Append();
         ds.FieldByName(u"Name").SetAsString(u"Z");
         ds.FieldByName(u"Qty").SetAsInteger(8);
         ds.Post();
       },
       "Z", 8, {"N1", "N3x", "N4", "N5", "Y", "Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.post();
    EXPECT_EQ(ds.State(), dsBrowse);
    if (c.id > 0) {
      EXPECT_EQ(Name(ds), c.current);
      EXPECT_EQ(ds.FieldByName(u"Id").AsInteger(), c.id);
    } else {
      // Where the engine puts the cursor then is its own choice; the
      // record shown is one the filter takes.
      EXPECT_LT(ds.FieldByName(u"Qty").AsInteger(), 10);
    }
    EXPECT_EQ(Names(ds), c.names);
    ds.Last();
  }
  EXPECT_EQ(Rows(), 8);
}

TEST_F(DataSetEditingTest, MovesWithAPendingEditPostItAndNotifyOnce) {
  TTableDataSet& ds = OpenWith(30);
  TDataSource source(nullptr, &ds);
  memds::RecordingLink link;
  link.SetBufferCount(8);
  link.SetDataSource(&source);
  const std::pair<const char*, std::function<void()>> moves[] = {
      {"First", [&] { ds.First(); }},
      {"Next", [&] { ds.Next(); }},
      {"Last", [&] { ds.Last(); }},
      {"MoveBy", [&] { ds.MoveBy(9); }},
      {"RecNo", [&] { ds.SetRecNo(3); }},
  };
  int n = 0;
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    ds.First();
    ds.MoveBy(4);
    ds.Edit();
    ds.FieldByName(u"Qty").SetAsInteger(1000 + ++n);
    link.Clear();
    move();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(link.Count(u"CheckBrowseMode"), 1);
    EXPECT_EQ(link.Count(u"UpdateData"), 1);
    EXPECT_EQ(link.Count(u"EditingChanged"), 1);
    EXPECT_EQ(link.Count(u"DataSetChanged") + link.Count(u"DataSetScrolled"), 1);
    ds.First();
    ds.MoveBy(4);
    EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 1000 + n);
  }
  link.SetDataSource(nullptr);
}

TEST_F(DataSetEditingTest, TypedValuesAreEncodedOrRefusedNamingTheField) {
  TTableDataSet& ds = OpenWith(1);
  ds.Edit();
  struct Case {
    const char* what;
    std::function<void()> write;
    const char* field;
    const char* error;  // nullptr: accepted
    const char* reads;
  };
  const Case cases[] = {
      {"time to the second", [&] { ds.FieldByName(u"T").SetAsDateTime(EncodeTime(10, 20, 30, 456)); }, "T", nullptr,
       "10:20:30"},
      {"time rounded up", [&] { ds.FieldByName(u"T").SetAsDateTime(EncodeTime(10, 20, 30, 600)); }, "T", nullptr,
       "10:20:31"},
      {"time rounded into the next day",
       [&] { ds.FieldByName(u"T").SetAsDateTime(EncodeTime(23, 59, 59, 700)); }, "T", nullptr, "0:00:00"},
      {"enumeration", [&] { ds.FieldByName(u"E").SetAsString(u"Blue"); }, "E", nullptr, "Blue"},
      {"enumeration empty", [&] { ds.FieldByName(u"E").SetAsString(u""); }, "E", nullptr, ""},
      {"enumeration unknown", [&] { ds.FieldByName(u"E").SetAsString(u"Purple"); }, "E",
       "E: 'Purple' is not a valid enumeration value for this field", nullptr},
      {"guid", [&] { ds.FieldByName(u"G").SetAsString(u"{12345678-9ABC-DEF0-0102-030405060708}"); }, "G", nullptr,
       "{12345678-9ABC-DEF0-0102-030405060708}"},
      {"guid malformed", [&] { ds.FieldByName(u"G").SetAsString(u"{1234-nope}"); }, "G",
       "'{1234-nope}' is not a valid GUID for field 'G'", nullptr},
      {"text longer than the field", [&] { ds.FieldByName(u"Name").SetAsString(u"abcdefghijklmnopqrstuvwxyz"); },
       "Name", nullptr, "abcdefghijklmnopqrst"},
      {"guid empty", [&] { ds.FieldByName(u"G").SetAsString(u""); }, "G", nullptr, ""},
      {"byte", [&] { ds.FieldByName(u"B").SetAsInteger(255); }, "B", nullptr, "255"},
      {"byte too large", [&] { ds.FieldByName(u"B").SetAsInteger(256); }, "B",
       "B: 256 is not a valid value for field 'B'. The allowed range is 0 to 255", nullptr},
      {"byte negative", [&] { ds.FieldByName(u"B").SetAsInteger(-1); }, "B",
       "B: -1 is not a valid value for field 'B'. The allowed range is 0 to 255", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TField& field = ds.FieldByName(U(c.field));
    const String before = field.AsString();
    if (c.error) {
      try {
        c.write();
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(A(e.Message()), c.error);
      }
      EXPECT_EQ(field.AsString(), before);
      EXPECT_EQ(ds.State(), dsEdit);
    } else {
      c.write();
      String text = field.AsString();
      if (std::string(c.field) == "T") text = text.substr(0, text.find(u'.'));
      EXPECT_EQ(A(text), c.reads);
    }
  }
  // A null GUID is stored as null; a time at midnight is stored.
  ds.FieldByName(u"G").Clear();
  ds.Post();
  EXPECT_TRUE(ds.FieldByName(u"G").IsNull());
  EXPECT_EQ(ds.FieldByName(u"T").AsDateTime(), 0.0);
  EXPECT_FALSE(ds.FieldByName(u"T").IsNull());
}

// A wide text is stored up to its first zero character or its room,
// whichever comes first, wherever the zero falls among the characters the
// end is looked for in; a value filling the field's whole buffer without a
// zero is read no further than that buffer.
TEST_F(DataSetEditingTest, AWideTextEndsAtItsFirstZeroOrItsRoom) {
  ASSERT_EQ(MakeTable(sess_, u"Wide", {Column(u"Id", ctRecordId), Column(u"W", ctWideString, 9, kNullable)}), 0)
      << clienttest::LastError(sess_);
  TTableDataSet& ds = NewDataSet(u"Wide");
  ds.Open();
  TField& w = ds.FieldByName(u"W");
  const String letters = u"abcdefghijkl";
  struct Case {
    String value;
    String stored;
  };
  std::vector<Case> cases;
  for (size_t n = 0; n <= letters.size(); ++n)
    cases.push_back({letters.substr(0, n), letters.substr(0, std::min<size_t>(n, 9))});
  for (size_t zero = 0; zero < 9; ++zero) {
    String value = letters.substr(0, 9);
    value[zero] = u'\0';
    cases.push_back({value, letters.substr(0, zero)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(A(c.value) + " (" + std::to_string(c.value.size()) + " characters)");
    ds.Append();
    w.SetAsString(c.value);
    EXPECT_EQ(A(w.AsString()), A(c.stored)) << "before the post";
    ds.Post();
    EXPECT_EQ(A(w.AsString()), A(c.stored)) << "as stored";
  }
  // The field's whole buffer, no zero in it: the room's characters, the
  // buffer starting on an 8-byte boundary or off it.
  const size_t room = size_t(w.DataSize()) / sizeof(char16_t);
  for (size_t skip = 0; skip < 4; ++skip) {
    SCOPED_TRACE("buffer " + std::to_string(skip) + " characters into its block");
    std::vector<char16_t> block(room + skip, u'x');
    ds.Append();
    w.SetData(block.data() + skip);
    ds.Post();
    EXPECT_EQ(A(w.AsString()), "xxxxxxxxx");
  }
  // The same buffer with a zero at each place, starting off the boundary
  // too: a zero among the characters stepped over one by one before the
  // first boundary ends the text as surely as one in a group of four. The
  // field reads back only up to a zero, so the record image is compared
  // with the one the text typed without its tail writes: the stored length
  // must not take in the characters after the zero.
  const auto image = [&ds] {
    const uint8_t* at = ds.ActiveImage();
    return std::vector<uint8_t>(at, at + ds.ImageSize());
  };
  for (size_t skip = 0; skip < 4; ++skip)
    for (size_t zero = 0; zero < room; ++zero) {
      SCOPED_TRACE("buffer " + std::to_string(skip) + " characters into its block, zero at " +
                   std::to_string(zero));
      const std::string stored(std::min<size_t>(zero, 9), 'x');
      ds.Append();
      w.SetAsString(U(stored));
      const std::vector<uint8_t> typed = image();
      ds.Cancel();
      std::vector<char16_t> block(room + skip, u'x');
      block[skip + zero] = u'\0';
      ds.Append();
      w.SetData(block.data() + skip);
      EXPECT_EQ(image(), typed);
      ds.Post();
      EXPECT_EQ(A(w.AsString()), stored);
    }
}

TEST_F(DataSetEditingTest, WriteErrorHandlerFailsAbortsOrSkips) {
  TTableDataSet& ds = OpenWith(1);
  struct Case {
    TDataAction action;
    const char* outcome;
  };
  for (const Case& c : {Case{daFail, "fail"}, Case{daAbort, "abort"}, Case{daRetry, "skip"}}) {
    SCOPED_TRACE(c.outcome);
    int asked = 0;
    ds.OnWriteFieldError = [&](TObject*, TField& field, EDatabaseError& e, TDataAction& action) {
      ++asked;
      EXPECT_EQ(A(field.FieldName()), "E");
      EXPECT_NE(A(e.Message()).find("Purple"), std::string::npos);
      action = c.action;
    };
    ds.Edit();
    ds.FieldByName(u"Qty").SetAsInteger(41);
    std::string outcome = "skip";
    try {
      ds.FieldByName(u"E").SetAsString(u"Purple");
    } catch (const EAbort&) {
      outcome = "abort";
    } catch (const EDatabaseError&) {
      outcome = "fail";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(asked, 1);
    // The other fields are written all the same.
    ds.Post();
    EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 41);
    EXPECT_TRUE(ds.FieldByName(u"E").IsNull());
  }
}

TEST_F(DataSetEditingTest, CancellingAnInsertGoesBackWhereItWas) {
  struct Case {
    const char* what;
    int records;
    std::function<void(TDataSet&)> start;
    const char* back;  // the current record afterwards ("" for none)
  };
  const Case cases[] = {
      {"insert in the middle",
       3,
       [](TDataSet& ds) {
         ds.First();
         ds.Next();
         ds.Insert();
       },
       "N2"},
      {"after Append", 3, [](TDataSet& ds) { ds.Append(); }, "N3"},
      {"in an empty table", 0, [](TDataSet& ds) { ds.Insert(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int16_t t = Cursor(u"People");
    ZelTableEmpty(t);
    ZelTableDelete(t);
    TTableDataSet& ds = OpenWith(c.records);
    c.start(ds);
    ds.FieldByName(u"Name").SetAsString(u"gone");
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(Name(ds), c.back);
    EXPECT_EQ(Rows(), c.records);
    ds.Close();
  }
}

TEST_F(DataSetEditingTest, TwoDataSetsOnOneTable) {
  TTableDataSet& one = OpenWith(3);
  TTableDataSet& two = NewDataSet(u"People");
  two.Open();
  one.Edit();
  try {
    two.Edit();
    ADD_FAILURE() << "edited a locked record";
  } catch (const EVelmoDBError& e) {
    EXPECT_EQ(A(e.Message()).rfind("Entering record: ", 0), 0u) << A(e.Message());
    EXPECT_GT(e.Reason(), 0);
  }
  EXPECT_EQ(two.State(), dsBrowse);
  one.Cancel();
  // A record the other deleted.
  two.Last();
  one.Last();
  one.Delete();
  EXPECT_TRUE(two.ActiveDeleted());
  for (const auto& step : {std::function<void()>([&] { two.Edit(); }), std::function<void()>([&] { two.Delete(); })}) {
    try {
      step();
      ADD_FAILURE() << "changed a deleted record";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(A(e.Message()), "This record has been deleted");
    }
  }
  two.Refresh();
  EXPECT_EQ(Names(two), (std::vector<std::string>{"N1", "N2"}));
}

// The other process: edits the record "N1" until told to post it as "peer".
TEST_F(DataSetTest, EditPeerHoldsARecord) {
  const char* dir = std::getenv(kPeerDirVar);
  const char* pipes = std::getenv(kPeerPipesVar);
  if (!dir || !pipes) GTEST_SKIP() << "started by AnEditInAnotherProcessHoldsTheRecord only";
  forktest::Channel channel;
  if (std::sscanf(pipes, "%d,%d", &channel.in, &channel.out) != 2) _exit(13);
  TZelDatabase other;
  other.SetDatabaseName(u"Peer");
  other.SetLocation(U(dir));
  other.SetConnected(true);
  TTableDataSet ds;
  ds.SetDatabaseName(u"Peer");
  ds.TableName = u"People";
  ds.Open();
  ds.First();
  ds.Edit();
  ds.FieldByName(u"Name").SetAsString(u"peer");
  ds.FieldByName(u"Qty").SetAsInteger(99);
  channel.Send('r');
  if (channel.Receive() != 'p') _exit(14);
  ds.Post();
  channel.Send('k');
  channel.Receive();
}

TEST_F(DataSetEditingTest, AnEditInAnotherProcessHoldsTheRecord) {
  TTableDataSet& ds = OpenWith(2);
  auto peer = forktest::ExecSelf("DataSetTest.EditPeerHoldsARecord",
                                 {std::string(kPeerDirVar) + "=" + dir_.Path()}, kPeerPipesVar);
  ASSERT_EQ(peer->Receive(), 'r');
  ds.First();
  EXPECT_THROW(ds.Edit(), EVelmoDBError);
  EXPECT_EQ(ds.State(), dsBrowse);
  ASSERT_TRUE(peer->Send('p'));
  ASSERT_EQ(peer->Receive(), 'k');
  ds.Edit();
  EXPECT_EQ(Name(ds), "peer");
  EXPECT_EQ(ds.FieldByName(u"Qty").AsInteger(), 99);
  ds.Cancel();
  peer->Send('q');
}

}  // namespace
