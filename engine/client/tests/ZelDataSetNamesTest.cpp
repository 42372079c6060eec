// The engine's data set and the names it goes by: the database a closed
// data set finds after its DatabaseName changes, table paths joined to the
// database's directory, and values a damaged record stores outside a
// column's list or room.
#include "engine/client/tests/DataSetTestSupport.h"

namespace {

using namespace dstest;
using namespace zel;

class DataSetNamesTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    ASSERT_EQ(MakeTable(sess_, u"Nums", {Column(u"Id", ctRecordId), Column(u"Qty", ctInteger)}), 0)
        << clienttest::LastError(sess_);
    const int16_t t = Cursor(u"Nums");
    RecordWriter w(t);
    for (int q = 1; q <= 3; ++q) {
      ASSERT_EQ(w.Begin(), 0);
      w.Put(u"Qty", [q](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldInt32(r, p, s, false, q, l, n); });
      ASSERT_EQ(w.Post(), 0);
    }
    ZelTableDelete(t);
  }
};

// A closed data set that has already met its database (the Database
// property) takes the database of the name it is given next, not the one
// it met.
TEST_F(DataSetNamesTest, AClosedDataSetRenamedFindsTheDatabaseOfItsNewName) {
  TTableDataSet& ds = NewDataSet(u"Nums");
  ASSERT_EQ(ds.Database(), db_.get());
  ds.SetDatabaseName(U(dir_.Path()));
  EXPECT_EQ(A(ds.DatabaseDirectory()), dir_.Path());
  TZelDatabase* automatic = ds.Database();
  ASSERT_NE(automatic, db_.get());
  EXPECT_TRUE(automatic->Automatic());
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(db_->DataSetCount(), 0);
  ds.Close();
  EXPECT_EQ(ZelDatabaseByName(ds.DatabaseName()), nullptr);

  // And back: the named database again.
  ds.Database();
  ds.SetDatabaseName(u"DB");
  EXPECT_EQ(ds.Database(), db_.get());
  EXPECT_EQ(ZelDatabaseByName(U(dir_.Path())), nullptr);
}

// One delimiter between directory and name, in the directory's own style;
// an absolute name stands alone.
TEST_F(DataSetNamesTest, TablePathsJoinTheDirectoryWithOneDelimiter) {
  TZelDatabase single;
  single.SetDatabaseName(u"One");
  single.SetDatabaseType(zelds::dbtSingleFile);
  struct Case {
    const char16_t* database;
    const char16_t* table;
    const char16_t* path;
  };
  const Case cases[] = {
      {u"One", u"Nums", u"\\Nums"},
      {u"C:\\Data", u"Nums", u"C:\\Data\\Nums"},
      {u"C:\\Data\\\\", u"Nums", u"C:\\Data\\Nums"},
      {u"/srv/data", u"Nums", u"/srv/data/Nums"},
      {u"/srv/data", u"sub/Nums", u"/srv/data/sub/Nums"},
      {u"/srv/data", u"/other/Nums", u"/other/Nums"},
      {u"/srv/data", u"\\Nums", u"\\Nums"},
      {u"C:\\Data", u"D:\\Nums", u"D:\\Nums"},
      {u"", u"Nums", u"Nums"},
  };
  for (const Case& c : cases) {
    TTableDataSet& ds = NewDataSet(u"Nums");
    ds.SetDatabaseName(c.database);
    EXPECT_EQ(ds.DatabasePath(c.table), c.path) << A(c.database) << " + " << A(c.table);
  }
}

// Damaged records: an enumeration value past the list is no name, and a
// text whose stored length exceeds its column is cut to the column.
TEST_F(DataSetNamesTest, ValuesOutsideAColumnsListOrRoomAreNullOrCut) {
  ASSERT_EQ(MakeTable(sess_, u"Enums",
                      {Column(u"Id", ctRecordId), Column(u"E", ctEnum, 0, 0, u"Red,Green,Blue"),
                       Column(u"S", ctString, 5), Column(u"W", ctWideString, 5)}),
            0)
      << clienttest::LastError(sess_);
  const int16_t t = Cursor(u"Enums");
  RecordWriter w(t);
  ASSERT_EQ(w.Begin(), 0);
  ASSERT_EQ(w.Post(), 0);
  const TZelFieldSpec e = w.Spec(u"E"), s = w.Spec(u"S"), wide = w.Spec(u"W");
  ZelTableDelete(t);

  TTableDataSet& ds = NewDataSet(u"Enums");
  ds.Open();
  uint8_t* image = ds.ActiveImage();
  const int level = 6;
  const bool enumNull = (e.Options & 8) != 0;
  for (uint8_t value : {uint8_t(1), uint8_t(3), uint8_t(4), uint8_t(255)}) {
    WriteFieldUInt8(image, e.InternalPosition, e.InternalSize, false, value, level, enumNull);
    if (value <= 3) {
      EXPECT_FALSE(ds.FieldByName(u"E").IsNull()) << int(value);
    } else {
      EXPECT_TRUE(ds.FieldByName(u"E").IsNull()) << int(value);
      EXPECT_EQ(A(ds.FieldByName(u"E").AsString()), "") << int(value);
    }
  }
  // Stored lengths far past the room of the columns.
  std::memset(image + s.InternalPosition, 0xFF, size_t(s.InternalSize));
  std::memset(image + wide.InternalPosition, 0x7F, size_t(wide.InternalSize));
  for (const char16_t* name : {u"S", u"W"}) {
    TField& f = ds.FieldByName(name);
    if (!f.IsNull()) {
      EXPECT_LE(f.AsString().size(), 5u) << A(name);
    }
  }
}

}  // namespace
