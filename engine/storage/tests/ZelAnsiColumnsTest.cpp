// Ansi string columns in a real table file: their text survives a close and
// reopen in the code page of each column's collation, and columns whose
// pages differ compare by text even where their stored bytes are the same.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/storage/tests/TableFileSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace tabletest;

class AnsiColumns : public TableFileTest {
 protected:
  void SetUp() override {
    TableFileTest::SetUp();
    savedCodePage_ = os::AnsiCodePage();
  }
  void TearDown() override {
    os::SetAnsiCodePage(savedCodePage_);
    TableFileTest::TearDown();
  }

 private:
  int savedCodePage_ = 0;
};

// A string field of Record, read or written through its column's type.
class Field {
 public:
  Field(const TZelColumnDef& Column, std::vector<uint8_t>& Record) : type_(Column.DataType), value_(type_) {
    type_->SetReference(value_.Value, Record.data() + Column.Position);
  }
  const TZelDataType* Type() const { return type_; }
  const TZelDataValue& Value() const { return value_.Value; }
  void Set(const String& Text) { type_->SetWideString(value_.Value, Text); }
  String Text() const { return TZelDataType::GetWideString(type_, value_.Value); }
  AnsiString Bytes() const {
    AnsiString s;
    type_->GetAnsiString(value_.Value, s);
    return s;
  }

 private:
  const TZelDataType* type_;
  TZelValueGuard value_;
};

TEST_F(AnsiColumns, TextSurvivesReopenInEachCollationsCodePage) {
  // Every column below stores the same five bytes F5 FB 20 E4 80; which
  // letters they are depends on the column's code page.
  const String kCentral = u"\u0151\u0171 \u00E4\u20AC";  // o and u double acute
  const String kWestern = u"\u00F5\u00FB \u00E4\u20AC";  // o tilde, u circumflex
  enum { kBuiltin, kHungarian, kGerman };
  struct Case {
    int ProcessCodePage;
    int Left;
    int Right;
    int Expect;
  } compares[] = {
      // Hungarian sorts o double acute as a letter of its own after o.
      {os::kCodePage1250, kHungarian, kGerman, cmpGreater},
      {os::kCodePage1252, kHungarian, kGerman, cmpGreater},
      // The built-in column shares the page, and so the text, of the process.
      {os::kCodePage1250, kBuiltin, kHungarian, cmpEqual},
      {os::kCodePage1250, kBuiltin, kGerman, cmpGreater},
      {os::kCodePage1252, kBuiltin, kGerman, cmpEqual},
      {os::kCodePage1252, kBuiltin, kHungarian, cmpLess},
  };
  for (int process : {os::kCodePage1250, os::kCodePage1252}) {
    SCOPED_TRACE(::testing::Message() << "process code page " << process);
    os::SetAnsiCodePage(process);
    const String texts[] = {process == os::kCodePage1250 ? kCentral : kWestern, kCentral, kWestern};
    TKxCryptor cryptor;
    TZelColumnDefs columns;
    AddString(columns, 6, u"Builtin", 10, true);
    AddString(columns, 6, u"Hungarian", 10, true, ctString, u"Hungarian");
    AddString(columns, 6, u"German", 10, true, ctString, u"German");
    const String name = process == os::kCodePage1250 ? u"central.zelt" : u"western.zelt";
    {
      auto file = NewHeap(name, 6, cryptor, columns);
      std::vector<uint8_t> record(size_t(columns.RecordSize()), 0);
      for (int i = 0; i < 3; ++i) Field(*columns[i], record).Set(texts[i]);
      ASSERT_EQ(file->InsertRecord(record.data()), 1);
      ASSERT_EQ(file->Flush(), 0);
      file->Close();
    }
    auto file = HeapFile(name);
    TableDefs defs;
    ASSERT_EQ(OpenHeap(*file, defs, cryptor), 0) << U8(services_->LastErrorMsg());
    std::vector<uint8_t> record(size_t(defs.Columns.RecordSize()), 0);
    ASSERT_EQ(file->ReadRecord(1, record.data()), 0);
    std::deque<Field> fields;
    for (int i = 0; i < 3; ++i) fields.emplace_back(*defs.Columns[i], record);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fields[size_t(i)].Bytes(), "\xF5\xFB \xE4\x80") << i;
      EXPECT_EQ(fields[size_t(i)].Text(), texts[i]) << i;
    }
    for (const Case& c : compares) {
      if (c.ProcessCodePage != process) continue;
      const Field& l = fields[size_t(c.Left)];
      const Field& r = fields[size_t(c.Right)];
      EXPECT_EQ(TZelDataType::Compare(l.Value(), l.Type(), r.Value(), r.Type(), 0), c.Expect)
          << "columns " << c.Left << " and " << c.Right;
    }
  }
}

}  // namespace
