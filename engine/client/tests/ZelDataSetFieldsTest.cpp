// The engine's data set reading a table with a column of every type a
// field can show: native values, values through the fields, nulls, an empty
// table, columns refused at open, and damaged record images.
#include <cmath>
#include <optional>
#include <cstdlib>
#include <random>

#include "engine/client/tests/DataSetTestSupport.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/Guid.h"

namespace {

using namespace dstest;
using namespace zel;

// The nullable column flag as a byte, the form in which the column lists below pass it.
constexpr uint8_t kNullable = uint8_t(kColNullable);

// 10:20:30.456 in milliseconds since midnight.
constexpr int32_t kTimeMs = ((10 * 60 + 20) * 60 + 30) * 1000 + 456;

// The fixed GUID written into column G; the tests read it back as the braced text
// {12345678-9ABC-DEF0-0102-030405060708}, where the last two groups join the eight trailing bytes
// 1 to 8 in order.
const TGUID kGuid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Each test starts from three tables on the session: Dept with one row titled Sales, Gone with no
// record id column, and Every with one nullable column per field type. Tests that need rows in
// Every call FillEvery first; the data sets come from NewDataSet and are opened by the test.
class DataSetFieldsTest : public DataSetTest {
 protected:
  void SetUp() override {
    DataSetTest::SetUp();
    // Dept is the target of link column L, so a link holding Dept's record id 1 reads as that
    // row's Title.
    ASSERT_EQ(MakeTable(sess_, u"Dept", {Column(u"Id", ctRecordId), Column(u"Title", ctString, 20)},
                          {Index(u"ByTitle", u"Title", true)}),
              0)
        << clienttest::LastError(sess_);
    // Links into a table without record ids have no text.
    ASSERT_EQ(MakeTable(sess_, u"Gone", {Column(u"Title", ctString, 20)}), 0) << clienttest::LastError(sess_);
    // Every has 19 columns, the count the first test asserts. E lists its names in order, and the
    // stored byte 2 reads as Green, the second name, so the stored value counts from 1.
    ASSERT_EQ(MakeTable(sess_, u"Every",
                          {Column(u"Id", ctRecordId), Column(u"S", ctString, 20, kNullable),
                           Column(u"I", ctInteger, 0, kNullable), Column(u"Sm", ctSmallInt, 0, kNullable),
                           Column(u"F", ctFloat, 2, kNullable), Column(u"B", ctByte, 0, kNullable),
                           Column(u"Bo", ctBoolean, 0, kNullable), Column(u"D", ctDate, 0, kNullable),
                           Column(u"M", ctMemo, 0, kNullable), Column(u"E", ctEnum, 0, kNullable, u"Red,Green,Blue"),
                           Column(u"L", ctLink, 0, kNullable, u"Dept"), Column(u"L2", ctLink, 0, kNullable, u"Gone"),
                           Column(u"Bl", ctBlob, 0, kNullable), Column(u"T", ctTime, 3, kNullable),
                           Column(u"DT", ctTimeStamp, 0, kNullable), Column(u"W", ctWideString, 20, kNullable),
                           Column(u"WM", ctWideMemo, 0, kNullable), Column(u"Big", ctBigInt, 0, kNullable),
                           Column(u"G", ctGuid, 0, kNullable)}),
              0)
        << clienttest::LastError(sess_);
    // The linked department with id 1.
    const int16_t dept = Cursor(u"Dept");
    // Begin starts a record and Put hands its callback the record buffer and the column's place in
    // it. The callback writes the value in the engine's record format. Post stores the record.
    RecordWriter d(dept);
    ASSERT_EQ(d.Begin(), 0);
    d.Put(u"Title", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      WriteFieldAnsiString(r, p, s, false, "Sales", l, n);
    });
    // The row must be posted before the cursor is freed; it becomes the department with record id
    // 1 that link L points at.
    ASSERT_EQ(d.Post(), 0) << clienttest::LastError(sess_);
    // Frees the fixture's cursor; the data sets in the tests open their own.
    ZelTableDelete(dept);
  }

  // Row 1 holds a value in every column, row 2 none.
  void FillEvery() {
    // The rows are posted in order, so browsing meets the full row first and the all-null row
    // second.
    const int16_t t = Cursor(u"Every");
    RecordWriter w(t);
    ASSERT_EQ(w.Begin(), 0);
    w.Put(u"S", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldAnsiString(r, p, s, false, "alma", l, n); });
    w.Put(u"I", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldInt32(r, p, s, false, 123456, l, n); });
    w.Put(u"Sm", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldInt16(r, p, s, false, -12, l, n); });
    w.Put(u"F", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldDouble(r, p, s, false, 2.5, l, n); });
    w.Put(u"B", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldUInt8(r, p, s, false, 200, l, n); });
    // A boolean is stored as the byte 1 and read back as a 16-bit native value of 1.
    w.Put(u"Bo", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldUInt8(r, p, s, false, 1, l, n); });
    w.Put(u"D", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      // The date is stored in the packed engine form; the test compares its native read with the
      // day number of DateTimeToTimeStamp for the same date.
      WriteFieldInt32(r, p, s, false, EncodePackedDate(2024, 2, 29), l, n);
    });
    w.Put(u"E", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldUInt8(r, p, s, false, 2, l, n); });
    // Points at Dept's record 1, so the link's text is Sales.
    w.Put(u"L", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldLink(r, p, s, false, 1, l, n); });
    // Gone has no record ids, so this link has no text to show and reads as its id in parentheses,
    // "(17)".
    w.Put(u"L2", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldLink(r, p, s, false, 17, l, n); });
    w.Put(u"T", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      // Stored as ticks, kTimeMs * kTicksPerMs; the field's native value comes back as kTimeMs
      // milliseconds.
      WriteFieldTicks(r, p, s, false, int64_t(kTimeMs) * kTicksPerMs, l, n);
    });
    w.Put(u"DT", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      // 45296789 ms is 12*3600000 + 34*60000 + 56*1000 + 789, that is 12:34:56.789, the time the
      // test expects on 31 December 2023.
      WriteFieldTimeStamp(r, p, s, false, MakeZelTimeStamp(EncodePackedDate(2023, 12, 31), 45296789), l, n);
    });
    w.Put(u"W", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      WriteFieldWideString(r, p, s, false, u"Árvíztűrő", l, n);
    });
    w.Put(u"Big", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) {
      // A value beyond the 32-bit range, so a read through a 32-bit path would not give it back.
      WriteFieldInt64(r, p, s, false, -9000000000000000LL, l, n);
    });
    w.Put(u"G", [](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldGuid(r, p, s, false, kGuid, l, n); });
    // Blob columns go through Blob rather than Put.
    ASSERT_EQ(w.Blob(u"M", "memo text"), 0) << clienttest::LastError(sess_);
    // A blob value starts with its format word: 2, an embedded bitmap.
    ASSERT_EQ(w.Blob(u"Bl", std::string("\x02\x00\x01\x00\x03", 5)), 0);
    // The wide memo as little-endian UTF-16 bytes for "wi", which its field reads back as "wi".
    ASSERT_EQ(w.Blob(u"WM", std::string("w\0i\0", 4)), 0);
    ASSERT_EQ(w.Post(), 0) << clienttest::LastError(sess_);
    // A record begun and posted with nothing put: every column but the record id stays null.
    ASSERT_EQ(w.Begin(), 0);
    ASSERT_EQ(w.Post(), 0) << clienttest::LastError(sess_);
    ZelTableDelete(t);
  }

  // The field's native value as bytes (DataSize of them); empty for null.
  static std::vector<uint8_t> Native(TZelDataSet& Ds, const char16_t* Name) {
    // Returns the whole buffer, padding included. Null gives an empty vector, so callers can test
    // empty() for null.
    TField& f = Ds.FieldByName(Name);
    // At least one byte so a field whose DataSize is 0 still gets a buffer, plus 8 spare bytes
    // filled with 0xEE, room for a terminator written just past the value.
    std::vector<uint8_t> buffer(size_t(std::max(f.DataSize(), 1)) + 8, 0xEE);
    // GetFieldData returns false for a null field; the buffer is then dropped.
    if (!Ds.GetFieldData(f, buffer.data())) return {};
    return buffer;
  }
  template <class T>
  static T NativeAs(TZelDataSet& Ds, const char16_t* Name) {
    // Copies the first sizeof(T) bytes of the native value; a null field gives T{} (zero).
    std::vector<uint8_t> b = Native(Ds, Name);
    T v{};
    if (!b.empty()) std::memcpy(&v, b.data(), sizeof v);
    return v;
  }
};

// Every's field names in column order, used wherever a check runs over all fields.
const char16_t* const kEveryField[] = {u"Id", u"S", u"I",  u"Sm", u"F",  u"B",  u"Bo",  u"D", u"M", u"E",
                                       u"L",  u"L2", u"Bl", u"T", u"DT", u"W", u"WM", u"Big", u"G"};

TEST_F(DataSetFieldsTest, EveryTypeGivesItsNativeValueAndNulls) {
  FillEvery();
  TTableDataSet& ds = NewDataSet(u"Every");
  ds.Open();
  // One field per table column.
  ASSERT_EQ(ds.FieldCount(), 19);

  // Native forms.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Native(ds, u"S").data())), "alma");
  EXPECT_EQ(NativeAs<int32_t>(ds, u"I"), 123456);
  EXPECT_EQ(NativeAs<int16_t>(ds, u"Sm"), -12);
  EXPECT_EQ(NativeAs<double>(ds, u"F"), 2.5);
  // A byte is a 16-bit field: the high byte is 0.
  EXPECT_EQ(NativeAs<uint16_t>(ds, u"B"), 200);
  EXPECT_EQ(NativeAs<int16_t>(ds, u"Bo"), 1);
  // The native date is the day number of the engine's timestamp form, not the packed value stored.
  EXPECT_EQ(NativeAs<int32_t>(ds, u"D"), DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date);
  EXPECT_EQ(NativeAs<int32_t>(ds, u"T"), kTimeMs);
  // The native timestamp is a double of milliseconds, as TimeStampToMSecs gives them.
  EXPECT_EQ(NativeAs<double>(ds, u"DT"),
            TimeStampToMSecs(DateTimeToTimeStamp(EncodeDate(2023, 12, 31) + EncodeTime(12, 34, 56, 789))));
  // Enum and link fields give wide text as their native value, not the stored number.
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(Native(ds, u"E").data())), u"Green");
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(Native(ds, u"L").data())), u"Sales");
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(Native(ds, u"L2").data())), u"(17)");
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(Native(ds, u"W").data())), u"Árvíztűrő");
  EXPECT_EQ(NativeAs<int64_t>(ds, u"Big"), -9000000000000000LL);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Native(ds, u"G").data())),
            "{12345678-9ABC-DEF0-0102-030405060708}");
  // The GUID text is 38 characters and the native value ends it with a zero at index 38.
  EXPECT_EQ(Native(ds, u"G")[38], 0);
  // Blob columns copy nothing; they only say whether there is a value.
  for (const char16_t* blob : {u"M", u"Bl", u"WM"}) {
    TField& f = ds.FieldByName(blob);
    uint8_t guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A blob field with a value answers true yet leaves the buffer as it was, as guard[0] shows.
    EXPECT_TRUE(ds.GetFieldData(f, guard)) << A(blob);
    EXPECT_EQ(guard[0], 0xEE);
  }

  // Through the fields.
  EXPECT_EQ(ds.FieldByName(u"Id").AsInteger(), 1);
  EXPECT_EQ(A(ds.FieldByName(u"S").AsString()), "alma");
  EXPECT_EQ(ds.FieldByName(u"B").AsInteger(), 200);
  EXPECT_TRUE(ds.FieldByName(u"Bo").AsBoolean());
  EXPECT_EQ(ds.FieldByName(u"D").AsDateTime(), EncodeDate(2024, 2, 29));
  EXPECT_NEAR(ds.FieldByName(u"T").AsDateTime(), EncodeTime(10, 20, 30, 456), 1e-9);
  EXPECT_NEAR(ds.FieldByName(u"DT").AsDateTime(), EncodeDate(2023, 12, 31) + EncodeTime(12, 34, 56, 789), 1e-8);
  EXPECT_EQ(A(ds.FieldByName(u"E").AsString()), "Green");
  EXPECT_EQ(A(ds.FieldByName(u"L2").AsString()), "(17)");
  EXPECT_EQ(ds.FieldByName(u"Big").AsLargeInt(), -9000000000000000LL);
  EXPECT_EQ(A(ds.FieldByName(u"G").AsString()), "{12345678-9ABC-DEF0-0102-030405060708}");
  EXPECT_EQ(ds.FieldByName(u"F").AsFloat(), 2.5);
  for (const char16_t* name : kEveryField) EXPECT_FALSE(ds.FieldByName(name).IsNull()) << A(name);
  // The record id column is read-only.
  EXPECT_TRUE(ds.FieldByName(u"Id").ReadOnly());
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"E").Spec, u"Red,Green,Blue");
  EXPECT_EQ(ds.FieldByName(u"E").Size(), 40);
  EXPECT_EQ(ds.FieldByName(u"L").Size(), 255);

  // The engine's field classes: a link's AsInteger is the linked record id.
  EXPECT_NE(dynamic_cast<TZelWideStringField*>(&ds.FieldByName(u"L")), nullptr);
  EXPECT_NE(dynamic_cast<TZelStringField*>(&ds.FieldByName(u"S")), nullptr);
  EXPECT_NE(dynamic_cast<TZelLargeIntField*>(&ds.FieldByName(u"Big")), nullptr);
  EXPECT_NE(dynamic_cast<TZelBlobField*>(&ds.FieldByName(u"Bl")), nullptr);
  EXPECT_EQ(ds.FieldByName(u"L").AsInteger(), 1);
  EXPECT_EQ(ds.FieldByName(u"L2").AsInteger(), 17);
  EXPECT_EQ(ds.GetLinkData(ds.FieldByName(u"L")), 1);
  // Asking a non-link field for its link data raises EDatabaseError.
  EXPECT_THROW(ds.GetLinkData(ds.FieldByName(u"W")), EDatabaseError);
  EXPECT_EQ(A(ds.FieldByName(u"M").AsString()), "memo text");
  EXPECT_EQ(A(ds.FieldByName(u"WM").AsString()), "wi");
  // AsBytes drops the format word: of the five bytes written, 02 00 is the word, leaving 1, 0, 3.
  EXPECT_EQ(static_cast<TBlobField&>(ds.FieldByName(u"Bl")).AsBytes(), (std::vector<uint8_t>{1, 0, 3}));
  ds.Edit();
  // Setting the link by id and the large integer from wide text; the post shows both conversions
  // stored.
  ds.FieldByName(u"L").SetAsInteger(17);
  ds.FieldByName(u"Big").SetAsVariant(Variant(u"12345678901"));
  ds.Post();
  EXPECT_EQ(ds.FieldByName(u"L").AsInteger(), 17);
  EXPECT_EQ(ds.FieldByName(u"Big").AsLargeInt(), 12345678901LL);
  ds.Edit();
  // Back to record 1 so the read below shows that the text is looked up again after the post.
  ds.FieldByName(u"L").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(A(ds.FieldByName(u"L").AsString()), "Sales");

  // The second row: null in every column but its id.
  ds.Next();
  // The all-null row from FillEvery must follow the full one.
  ASSERT_FALSE(ds.Eof());
  for (const char16_t* name : kEveryField) {
    // The record id always holds a value, so it is the one column left out.
    if (std::u16string_view(name) == u"Id") continue;
    EXPECT_TRUE(ds.FieldByName(name).IsNull()) << A(name);
    EXPECT_TRUE(Native(ds, name).empty()) << A(name);
  }
  // A null enum reads as empty text, not as one of its names.
  EXPECT_EQ(A(ds.FieldByName(u"E").AsString()), "");
  EXPECT_TRUE(VarIsNull(ds.FieldByName(u"DT").AsVariant()));
}

// No FillEvery here, so the table has no rows at all.
TEST_F(DataSetFieldsTest, AnEmptyTableHasNoRecordAndOnlyNulls) {
  TTableDataSet& ds = NewDataSet(u"Every");
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  // With no record the record number is -1.
  EXPECT_EQ(ds.RecordNo(), -1);
  std::vector<uint8_t> image(size_t(ds.ImageSize()));
  // GetCurrentRecord reports that there is no record to copy.
  EXPECT_FALSE(ds.GetCurrentRecord(image.data()));
  for (const char16_t* name : kEveryField) EXPECT_TRUE(ds.FieldByName(name).IsNull()) << A(name);
  EXPECT_EQ(ds.RecordCount(), 0);
  // No record, so no bookmark.
  EXPECT_TRUE(ds.GetBookmark().empty());
}

TEST_F(DataSetFieldsTest, TheCurrentRecordIsTheCursorsImage) {
  FillEvery();
  TTableDataSet& ds = NewDataSet(u"Every");
  ds.Open();
  ds.Next();
  std::vector<uint8_t> image(size_t(ds.ImageSize()), 0xEE);
  ASSERT_TRUE(ds.GetCurrentRecord(image.data()));
  // The copy GetCurrentRecord gives matches the active image byte for byte.
  EXPECT_EQ(0, std::memcmp(image.data(), ds.ActiveImage(), image.size()));
  // Record numbers count from 1, so the second row is 2.
  EXPECT_EQ(ds.RecordNo(), 2);
}

// A wide text read through its field is its native value cut at the first
// zero, in every state a record is read in: browsing (a null, an empty text,
// one filling the column), a filter's callback, an edit, a new record whose
// required text nothing has assigned, and a field's validation.
TEST_F(DataSetFieldsTest, AWideTextThroughItsFieldIsItsNativeValueInEveryState) {
  // W holds up to 9 wide units and may be null; R holds 5 and, without kNullable, is required.
  ASSERT_EQ(MakeTable(sess_, u"Texts",
                      {Column(u"Id", ctRecordId), Column(u"W", ctWideString, 9, kNullable),
                       Column(u"R", ctWideString, 5)}),
            0)
      << clienttest::LastError(sess_);
  struct Row {
    std::optional<std::u16string_view> w;  // none: the column left null
    const char16_t* r;
    std::u16string_view read;  // as the field reads it: up to a zero unit
  } rows[] = {{u"abc", u"r1", u"abc"},
              {u"", u"r2", u""},
              {std::nullopt, u"r3", u""},
              {u"abcdefghi", u"r4", u"abcdefghi"},
              {u"Őrült", u"r5", u"Őrült"},
              {std::u16string_view(u"abcde\0gh", 8), u"r6", u"abcde"},
              {std::u16string_view(u"ab\0defgh", 8), u"r7", u"ab"}};
  {
    const int16_t t = Cursor(u"Texts");
    RecordWriter w(t);
    for (const Row& row : rows) {
      ASSERT_EQ(w.Begin(), 0);
      // The nullopt row puts nothing into W, leaving it null.
      if (row.w)
        w.Put(u"W", [&](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldWideString(r, p, s, false, *row.w, l, n); });
      w.Put(u"R", [&](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldWideString(r, p, s, false, row.r, l, n); });
      ASSERT_EQ(w.Post(), 0) << clienttest::LastError(sess_);
    }
    ZelTableDelete(t);
  }
  // The native value of the data set's current state, cut as the field cuts
  // it; "<null>" for none.
  const auto native = [](TZelDataSet& ds, const char16_t* name) -> String {
    TField& f = ds.FieldByName(name);
    // Half of DataSize in wide units plus 4 spare, filled with '#', so the cut below never reads
    // past the buffer.
    std::vector<char16_t> buffer(size_t(f.DataSize()) / 2 + 4, u'#');
    if (!ds.GetFieldData(f, buffer.data())) return u"<null>";
    // Cut at the first zero unit or at Size units, whichever comes first; "abcdefghi" fills all 9
    // units and is cut at 9.
    return String(buffer.data(), std::min<size_t>(std::char_traits<char16_t>::length(buffer.data()), size_t(f.Size())));
  };
  const auto read = [](TZelDataSet& ds, const char16_t* name) -> String {
    TField& f = ds.FieldByName(name);
    // A null field must also read as empty text; it is returned as "<null>" to match native's
    // marker.
    if (f.IsNull()) {
      EXPECT_EQ(f.AsString(), u"") << A(name);
      return u"<null>";
    }
    return f.AsString();
  };
  TTableDataSet& ds = NewDataSet(u"Texts");
  ds.Open();
  std::vector<String> browsed;
  for (const Row& row : rows) {
    SCOPED_TRACE(A(row.r));
    // In the browsing state the field's read must equal the native value and the row's expected
    // text.
    EXPECT_EQ(read(ds, u"W"), native(ds, u"W"));
    EXPECT_EQ(read(ds, u"W"), row.w ? String(row.read) : String(u"<null>"));
    EXPECT_EQ(read(ds, u"R"), row.r);
    browsed.push_back(read(ds, u"W"));
    ds.Next();
  }
  // Seven rows, seven Next calls: the set is then at its end.
  EXPECT_TRUE(ds.Eof());

  std::vector<String> filtered;
  // Reads inside the filter callback, where the record being judged is the one read.
  ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
    filtered.push_back(read(static_cast<TZelDataSet&>(d), u"W"));
    EXPECT_EQ(filtered.back(), native(static_cast<TZelDataSet&>(d), u"W"));
    accept = true;
  });
  ds.SetFiltered(true);
  // Walking the whole set runs the callback for the records.
  for (ds.First(); !ds.Eof(); ds.Next()) {
  }
  // Each record went through the callback, read there as it is stored.
  for (const String& value : browsed)
    EXPECT_NE(std::find(filtered.begin(), filtered.end(), value), filtered.end()) << A(value);
  // Clears the filter and its callback before the edit checks, so they read the table unfiltered.
  ds.SetFiltered(false);
  ds.SetOnFilterRecord(nullptr);

  ds.First();
  // In the edit state the field reads the value just assigned; Cancel brings back the stored
  // "abc".
  ds.Edit();
  ds.FieldByName(u"W").SetAsString(u"zz");
  EXPECT_EQ(read(ds, u"W"), u"zz");
  EXPECT_EQ(read(ds, u"W"), native(ds, u"W"));
  ds.Cancel();
  EXPECT_EQ(read(ds, u"W"), u"abc");

  // A new record: nothing has assigned required R yet, so both the field and its native read give
  // null.
  ds.Append();
  EXPECT_EQ(read(ds, u"R"), u"<null>");
  EXPECT_EQ(native(ds, u"R"), u"<null>");
  String validated = u"-";
  // The handler records what the field reads during validation; it must already see "new".
  ds.FieldByName(u"R").OnValidate = [&](TField& f) { validated = f.AsString(); };
  ds.FieldByName(u"R").SetAsString(u"new");
  EXPECT_EQ(validated, u"new");
  EXPECT_EQ(read(ds, u"R"), u"new");
  ds.Cancel();
}

// The wide text read straight from the record image stops at the first zero
// unit wherever it falls in the scan's four-unit steps, keeps units with
// the top bit set (which a zero test on whole words could mistake), and
// reads the same when a calculated field's OnCalcFields asks for it.
TEST_F(DataSetFieldsTest, AWideTextStopsAtItsFirstZeroUnitWhereverItFalls) {
  // W holds up to 9 wide units, so the rows below place their first zero at units 0, 3, 4 and 8,
  // around the four-unit steps.
  ASSERT_EQ(MakeTable(sess_, u"Units", {Column(u"Id", ctRecordId), Column(u"W", ctWideString, 9, kNullable)}), 0)
      << clienttest::LastError(sess_);
  struct Row {
    std::u16string_view stored;
    std::u16string_view read;
  } rows[] = {
      {std::u16string_view(u"\0bcdefgh", 8), u""},
      {std::u16string_view(u"abc\0efgh", 8), u"abc"},
      {std::u16string_view(u"abcd\0fgh", 8), u"abcd"},
      {std::u16string_view(u"abcdefgh\0", 9), u"abcdefgh"},
      {std::u16string_view(u"\x8000\xffff\x0101\x0100\x0001\xd83d\xde00\x8001\x7fff", 9),
       u"\x8000\xffff\x0101\x0100\x0001\xd83d\xde00\x8001\x7fff"},
      {std::u16string_view(u"\xffff\xffff\xffff\xffff\xffff\0\xffff", 7), u"\xffff\xffff\xffff\xffff\xffff"},
  };
  {
    // Each row stores its whole view, units after the zero included.
    const int16_t t = Cursor(u"Units");
    RecordWriter w(t);
    for (const Row& row : rows) {
      ASSERT_EQ(w.Begin(), 0);
      w.Put(u"W", [&](uint8_t* r, int32_t p, int32_t s, int l, bool n) { WriteFieldWideString(r, p, s, false, row.stored, l, n); });
      ASSERT_EQ(w.Post(), 0) << clienttest::LastError(sess_);
    }
    ZelTableDelete(t);
  }
  TTableDataSet& ds = NewDataSet(u"Units");
  ds.Open();
  for (const Row& row : rows) {
    // The field's read is the row's text up to its first zero unit.
    EXPECT_EQ(ds.FieldByName(u"W").AsString(), String(row.read)) << ds.RecordNo();
    ds.Next();
  }

  // A second data set with fields declared before Open: W as a data field and Copy as a calculated
  // one.
  TTableDataSet& calc = NewDataSet(u"Units");
  TField& w = calc.AddField<TWideStringField>(u"W", fkData, 9);
  TField& copy = calc.AddField<TWideStringField>(u"Copy", fkCalculated, 9);
  // OnCalcFields reads W while the calculation runs and copies it into Copy, so both must give the
  // same cut text.
  calc.OnCalcFields = [&](TDataSet&) { copy.SetAsString(w.AsString()); };
  calc.Open();
  for (const Row& row : rows) {
    EXPECT_EQ(w.AsString(), String(row.read)) << calc.RecordNo();
    EXPECT_EQ(copy.AsString(), String(row.read)) << calc.RecordNo();
    calc.Next();
  }
}

TEST_F(DataSetFieldsTest, DefinitionsFollowTheFieldSpecs) {
  TTableDataSet& ds = NewDataSet(u"Every");
  ds.Open();
  const TZelFieldDef& s = ds.FieldDefsZel().FieldByName(u"S");
  EXPECT_EQ(s.DataTypeZel(), zelds::dtString);
  EXPECT_EQ(s.Size(), 20);
  // S is nullable, so its definition is not required.
  EXPECT_FALSE(s.Required());
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"T").Precision(), 3);
  // The byte column is defined as ftSmallint, matching its 16-bit native value.
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"B").DataType(), ftSmallint);
  // The GUID's size is its 38-character text.
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"G").Size(), 38);
  // The record id column is defined as auto-increment and read-only.
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"Id").DataTypeZel(), zelds::dtAutoInc);
  EXPECT_TRUE(ds.FieldDefsZel().FieldByName(u"Id").Attributes().Contains(::faReadOnly));
  EXPECT_EQ(ds.FieldDefsZel().FieldByName(u"I").InitialFieldNo, 3);
  // An open data set has a positive handle; Close sets it back to 0.
  EXPECT_GT(ds.Handle(), 0);
  EXPECT_EQ(A(ds.Version()), "6.1.8/8.1.2");
  // SetVersion leaves the reported version unchanged.
  ds.SetVersion(u"1.0");
  EXPECT_EQ(A(ds.Version()), "6.1.8/8.1.2");
  ds.Close();
  EXPECT_EQ(ds.Handle(), 0);
}

// Random and mutated record images read through every field: each read
// gives a value or null, never a read outside the image (the sanitizers
// watch). ZEL_DATASET_FUZZ_IMAGES=1000000 runs a long form.
TEST_F(DataSetFieldsTest, DamagedRecordImagesReadAsValuesOrNulls) {
  FillEvery();
  TTableDataSet& ds = NewDataSet(u"Every");
  ds.Open();
  const int size = ds.ImageSize();
  // The image of the first row, kept as the base for the mutated images.
  const std::vector<uint8_t> good(ds.ActiveImage(), ds.ActiveImage() + size);
  // 3000 images by default; the environment variable sets the count.
  long images = 3000;
  if (const char* env = std::getenv("ZEL_DATASET_FUZZ_IMAGES")) images = std::atol(env);
  // A fixed seed, so the image number in a failure message names the same image on every run.
  std::mt19937_64 random(68);
  long values = 0, nulls = 0;
  for (long n = 0; n < images; ++n) {
    uint8_t* image = ds.ActiveImage();
    // Every fourth image is random bytes; the others are the good image with 1 to 8 bytes
    // overwritten.
    if (n % 4 == 0) {
      for (int i = 0; i < size; ++i) image[i] = uint8_t(random());
    } else {
      std::memcpy(image, good.data(), size_t(size));
      const int flips = 1 + int(random() % 8);
      for (int i = 0; i < flips; ++i) image[random() % size_t(size)] = uint8_t(random());
    }
    // Each field is tested for null, then read as a variant and as text. The first exception fails
    // the test and ends it.
    for (const char16_t* name : kEveryField) {
      TField& f = ds.FieldByName(name);
      try {
        if (f.IsNull()) {
          ++nulls;
          continue;
        }
        (void)f.AsVariant();
        (void)f.AsString();
        ++values;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "image " << n << ", field " << A(name) << ": " << e.what();
        return;
      }
    }
  }
  // Both counts must be above zero, so the images reached both values and nulls.
  EXPECT_GT(values, 0);
  EXPECT_GT(nulls, 0);
  // The counts are printed only when the environment sets the image count.
  if (std::getenv("ZEL_DATASET_FUZZ_IMAGES"))
    std::printf("%ld record images: %ld values, %ld nulls\n", images, values, nulls);
}

}  // namespace
