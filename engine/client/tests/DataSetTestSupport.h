// What the data-set tests share: a data set on one table of a database
// component (the table component comes later), a database on the test's
// directory, tables made through the call interface and records written
// into them as record images.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "engine/client/ZelCallInterfaceRelations.h"
#include "engine/client/ZelCallInterfaceTables.h"
#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDatabase.h"
#include "engine/client/tests/ClientTestSupport.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "platform/data/DataSource.h"

namespace dstest {

using clienttest::A;
using clienttest::U;
using zelclient::SetFieldText;

// A data set whose cursor is a table of its database, walked in record
// order or along IndexName.
class TTableDataSet : public TZelDataSet {
 public:
  using TZelDataSet::TZelDataSet;
  using TZelDataSet::OpenCursor;
  String TableName;
  String IndexName;

  // The ring as the data set keeps it.
  int RingCount() const { return BufferRecordCount(); }
  int32_t RingRecordNo(int Index) const { return BufferRecordNo(Buffers(Index)); }
  bool RingDeleted(int Index) const { return BufferDeleted(Buffers(Index)); }
  bool ActiveDeleted() const { return BufferDeleted(ActiveBuffer()); }
  TRecordBuffer ActiveImage() const { return ActiveBuffer(); }
  int ImageSize() const { return RecordImageSize(); }
  using TZelDataSet::DatabaseDirectory;
  using TZelDataSet::DatabasePath;

 protected:
  void OpenCursor() override {
    TZelDatabase* db = Database();
    const int16_t rltn = db->OpenTable(TableName, String(), false, kZelAllAccessRights, tfmDefault);
    ZelCheckResult(rltn, db->Handle(), u"Opening table \"%s\"", {TableName});
    const int16_t table = ZelTableCreate(rltn, u"DataSet");
    ZelCheckResult(table, db->Handle(), u"Opening table \"%s\"", {TableName});
    if (!IndexName.empty()) {
      const int16_t r = ZelTableSetIndex(table, IndexName.c_str(), false);
      if (r < 0) {
        ZelTableDelete(table);
        ZelCheckResult(r, db->Handle(), u"Setting index");
      }
    }
    SetTableHandle(table);
  }
};

// A data link that asks for a window of Rows records and counts what it hears.
class TCountingLink : public TDataLink {
 public:
  explicit TCountingLink(int Rows) { SetBufferCount(Rows); }
  int Changes = 0, Scrolls = 0;

 protected:
  void DataSetChanged() override { ++Changes; }
  void DataSetScrolled(int) override { ++Scrolls; }
};

inline TZelFieldSpec Column(const String& Name, int16_t Type, int32_t Param = 0, uint8_t Options = 0,
                            const String& SelectOrLink = String()) {
  TZelFieldSpec spec;
  SetFieldText(spec.Name, Name);
  spec.FldType = Type;
  spec.Param = Param;
  spec.Options = Options;
  SetFieldText(spec.SelectOrLink, SelectOrLink);
  return spec;
}

inline TZelKeySpec Index(const String& Name, const String& Fields, bool Primary = false) {
  TZelKeySpec key;
  key.IsPrimaryKey = Primary;
  SetFieldText(key.Name, Name);
  SetFieldText(key.Fields, Fields);
  return key;
}

// A table made through the session (level 6 unless told).
inline int16_t MakeTable(int16_t Sess, const String& Name, const std::vector<TZelFieldSpec>& Fields,
                         const std::vector<TZelKeySpec>& Keys = {}, int16_t Level = 6) {
  TZelTableInfo info;
  SetFieldText(info.FileName, Name);
  info.Level = Level;
  info.Capacity = 100;
  return ZelSessCreateTable(Sess, &info, u"", int32_t(Fields.size()), Fields.data(), int32_t(Keys.size()),
                            Keys.empty() ? nullptr : Keys.data(), 0, nullptr, 0, nullptr);
}

// One record of a cursor written as an image: columns are set by name with
// the field codec, blobs through the cursor, then the append is confirmed.
class RecordWriter {
 public:
  RecordWriter(int16_t Table) : table_(Table) {
    level_ = ZelTableGetRltnVersion(Table);
    for (int16_t no = 1; no <= ZelTableGetNumFields(Table); ++no) {
      TZelFieldSpec spec;
      ZelTableGetFieldSpec(Table, no, &spec, int32_t(sizeof spec));
      specs_[String(spec.Name)] = spec;
    }
    image_.assign(size_t(ZelTableGetRecordSize(Table)), 0);
  }
  int16_t Begin() {
    const int16_t r = ZelTableAppend(table_);
    if (r >= 0) ZelTableGetRecord(table_, image_.data(), int32_t(image_.size()));
    return r;
  }
  // Writer(Image, Position, Size, Level, HasIndicator).
  void Put(const String& Name, const std::function<void(uint8_t*, int32_t, int32_t, int, bool)>& Writer) {
    const TZelFieldSpec& spec = specs_.at(Name);
    Writer(image_.data(), spec.InternalPosition, spec.InternalSize, level_, (spec.Options & 0x08) != 0);
  }
  int16_t Blob(const String& Name, const std::string& Bytes) {
    ZelTableSetRecord(table_, image_.data(), int32_t(image_.size()));
    const int16_t r = ZelTableSetBlob(table_, specs_.at(Name).No, Bytes.data(), int32_t(Bytes.size()));
    ZelTableGetRecord(table_, image_.data(), int32_t(image_.size()));
    return r;
  }
  int16_t Post() {
    const int16_t r = ZelTableSetRecord(table_, image_.data(), int32_t(image_.size()));
    if (r < 0) return r;
    return ZelTableAppendConfirm(table_);
  }
  const TZelFieldSpec& Spec(const String& Name) const { return specs_.at(Name); }

 private:
  int16_t table_;
  int level_ = 6;
  std::map<String, TZelFieldSpec> specs_;
  std::vector<uint8_t> image_;
};

// The client started, a database component "DB" connected on the test's
// directory, and data sets on it freed before it.
class DataSetTest : public clienttest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    db_ = std::make_unique<TZelDatabase>();
    db_->SetName(u"DBComponent");
    db_->SetDatabaseName(u"DB");
    db_->SetLocation(U(dir_.Path()));
    db_->SetConnected(true);
    sess_ = db_->Handle();
  }
  void TearDown() override {
    dataSets_.clear();
    db_.reset();
    ClientTest::TearDown();
  }
  TTableDataSet& NewDataSet(const String& Table, const String& Index = String()) {
    dataSets_.push_back(std::make_unique<TTableDataSet>());
    TTableDataSet& ds = *dataSets_.back();
    ds.SetDatabaseName(u"DB");
    ds.TableName = Table;
    ds.IndexName = Index;
    return ds;
  }
  // A cursor of the database's session on an open table.
  int16_t Cursor(const String& Table) {
    const int16_t rltn = db_->OpenTable(Table, String(), false, kZelAllAccessRights, tfmDefault);
    EXPECT_GT(rltn, 0) << clienttest::LastError(sess_);
    const int16_t t = ZelTableCreate(rltn, u"Test");
    EXPECT_GT(t, 0);
    return t;
  }

  std::unique_ptr<TZelDatabase> db_;
  int16_t sess_ = 0;
  std::vector<std::unique_ptr<TTableDataSet>> dataSets_;
};

}  // namespace dstest
