// The field classes: native forms, conversions, formats, validation, blobs,
// and calculated and lookup fields.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/data/DataSource.h"
#include "platform/data/tests/MemDataSet.h"
#include "platform/os/OsCodePage.h"

namespace {

using memds::Column;
using memds::RecordingLink;
using memds::TMemDataSet;

// One column of each field type the tests use. Only the string, wide string, GUID and byte columns
// give a size; the rest keep the size 0 of Column. Column order fixes the field numbers, so the
// blob columns M, WM and BL are, in that order, the only three without room in the record image.
std::vector<Column> AllTypes() {
  return {{u"S", ftString, 5},      {u"W", ftWideString, 5}, {u"G", ftGuid, 38},
          {u"SI", ftSmallint},      {u"I", ftInteger},       {u"WD", ftWord},
          {u"L", ftLargeint},       {u"F", ftFloat},         {u"C", ftCurrency},
          {u"B", ftBoolean},        {u"D", ftDate},          {u"T", ftTime},
          {u"DT", ftDateTime},      {u"BY", ftBytes, 4},     {u"VB", ftVarBytes, 4},
          {u"M", ftMemo},           {u"WM", ftWideMemo},     {u"BL", ftBlob},
          {u"AI", ftAutoInc}};
}

// Each test starts with `ds` open and a new record being appended, so every data field can be
// written from the first line. English formats and ANSI code page 1250 make the expected texts and
// bytes the same on any machine.
class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The format settings and code page are process-wide, so they are saved here and put back in
    // TearDown; tests that run later see the values they had before.
    oldSettings_ = DefaultFormatSettings();
    SetDefaultFormatSettings(TFormatSettings::English());
    oldCodePage_ = os::AnsiCodePage();
    os::SetAnsiCodePage(1250);
    ds.Open();
    ds.Append();
  }
  void TearDown() override {
    // Cancels an insert or edit a test left pending, so the data set is back in browse state
    // before the fixture is destroyed; tests that closed the set are skipped by the Active check.
    if (ds.Active() && ds.State() != dsBrowse) ds.Cancel();
    SetDefaultFormatSettings(oldSettings_);
    os::SetAnsiCodePage(oldCodePage_);
  }
  TField& F(const char16_t* name) { return ds.FieldByName(name); }
  template <class T>
  T Native(const char16_t* name) {
    uint8_t buf[64] = {};
    EXPECT_TRUE(F(name).GetData(buf));
    T v;
    std::memcpy(&v, buf, sizeof v);
    return v;
  }

  TMemDataSet ds{AllTypes(), u"All"};
  TFormatSettings oldSettings_;
  int oldCodePage_ = 1250;
};

// Checks that each default field gets the right class, type and data size. DataSize follows the
// native forms: a string of size 5 needs 6 bytes for its terminator, a wide string of size 5 needs
// (5+1)*2 = 12, VarBytes adds a 2-byte length, and blobs take 0 because they live outside the
// record.
TEST_F(FieldsTest, DefaultFieldClassesAndSizes) {
  // isClass is worked out while the table is built, so a failed check still names the column.
  struct Case {
    const char16_t* name;
    TFieldType type;
    int dataSize;
    bool isClass;
  } cases[] = {
      {u"S", ftString, 6, dynamic_cast<TStringField*>(&F(u"S")) != nullptr},
      {u"W", ftWideString, 12, dynamic_cast<TWideStringField*>(&F(u"W")) != nullptr},
      {u"G", ftGuid, 39, dynamic_cast<TGuidField*>(&F(u"G")) != nullptr},
      {u"SI", ftSmallint, 2, dynamic_cast<TSmallintField*>(&F(u"SI")) != nullptr},
      {u"I", ftInteger, 4, dynamic_cast<TIntegerField*>(&F(u"I")) != nullptr},
      {u"WD", ftWord, 2, dynamic_cast<TWordField*>(&F(u"WD")) != nullptr},
      {u"L", ftLargeint, 8, dynamic_cast<TLargeintField*>(&F(u"L")) != nullptr},
      {u"F", ftFloat, 8, dynamic_cast<TFloatField*>(&F(u"F")) != nullptr},
      {u"C", ftCurrency, 8, dynamic_cast<TCurrencyField*>(&F(u"C")) != nullptr},
      {u"B", ftBoolean, 2, dynamic_cast<TBooleanField*>(&F(u"B")) != nullptr},
      {u"D", ftDate, 4, dynamic_cast<TDateField*>(&F(u"D")) != nullptr},
      {u"T", ftTime, 4, dynamic_cast<TTimeField*>(&F(u"T")) != nullptr},
      {u"DT", ftDateTime, 8, dynamic_cast<TDateTimeField*>(&F(u"DT")) != nullptr},
      {u"BY", ftBytes, 4, dynamic_cast<TBytesField*>(&F(u"BY")) != nullptr},
      {u"VB", ftVarBytes, 6, dynamic_cast<TVarBytesField*>(&F(u"VB")) != nullptr},
      {u"M", ftMemo, 0, dynamic_cast<TMemoField*>(&F(u"M")) != nullptr},
      {u"WM", ftWideMemo, 0, dynamic_cast<TWideMemoField*>(&F(u"WM")) != nullptr},
      {u"BL", ftBlob, 0, dynamic_cast<TBlobField*>(&F(u"BL")) != nullptr},
      {u"AI", ftAutoInc, 4, dynamic_cast<TAutoIncField*>(&F(u"AI")) != nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(F(c.name).DataType(), c.type) << os::StringToUtf8(c.name);
    EXPECT_EQ(F(c.name).DataSize(), c.dataSize) << os::StringToUtf8(c.name);
    EXPECT_TRUE(c.isClass) << os::StringToUtf8(c.name);
  }
  EXPECT_EQ(F(u"I").Alignment(), taRightJustify);
  EXPECT_EQ(F(u"S").Alignment(), taLeftJustify);
  // Only M, WM and BL are blobs. For a blob field, Offset counts the blob fields in order: M is 0,
  // WM is 1 and BL is 2.
  EXPECT_EQ(ds.BlobFieldCount(), 3);
  EXPECT_EQ(F(u"M").Offset(), 0);
  EXPECT_EQ(F(u"BL").Offset(), 2);
}

// Writes each type through a setter, checks the stored native bytes while still inserting, then
// posts and reads the values back as text, as a variant and as other types.
TEST_F(FieldsTest, ValuesRoundTripThroughTheirNativeForms) {
  TDateTime day = EncodeDate(2014, 3, 5);
  TDateTime time = EncodeTime(10, 20, 30, 456);
  F(u"S").SetAsString(u"abc");
  F(u"W").SetAsString(u"őű");
  F(u"G").SetAsString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  F(u"SI").SetAsInteger(-7);
  // Leading and trailing spaces are accepted; the value reads back as "123456".
  F(u"I").SetAsString(u" 123456 ");
  // 65535 is the top of the word range and must be stored unsigned.
  F(u"WD").SetAsInteger(65535);
  // 2^40 does not fit in 32 bits, so this checks the 64-bit path all the way through.
  F(u"L").SetAsLargeInt(int64_t(1) << 40);
  F(u"F").SetAsFloat(2.5);
  F(u"C").SetAsCurrency(1234.5);
  F(u"B").SetAsBoolean(true);
  F(u"D").SetAsDateTime(day + time);  // a date field keeps the day only
  F(u"T").SetAsDateTime(day + time);  // a time field the time only
  F(u"DT").SetAsDateTime(day + time);
  // BY has a fixed size of 4, so {1, 2} reads back padded with zeros. VB keeps its own length of
  // 3.
  static_cast<TBytesField&>(F(u"BY")).SetAsBytes({1, 2});
  static_cast<TBytesField&>(F(u"VB")).SetAsBytes({9, 8, 7});

  // The native forms the data set stores.
  EXPECT_EQ(Native<int16_t>(u"SI"), -7);
  EXPECT_EQ(Native<uint16_t>(u"WD"), 65535);
  EXPECT_EQ(Native<int16_t>(u"B"), 1);
  // The date is stored as the day number of its timestamp, the time as milliseconds since
  // midnight, and the date-time as a double of milliseconds.
  EXPECT_EQ(Native<int32_t>(u"D"), DateTimeToTimeStamp(day).Date);
  EXPECT_EQ(Native<int32_t>(u"T"), 37230456);  // 10:20:30.456 in milliseconds
  EXPECT_EQ(Native<double>(u"DT"), TimeStampToMSecs(DateTimeToTimeStamp(day + time)));
  // Post stores the row and gives it id 1, which also becomes the AutoInc value; the later reads
  // come from the stored row in browse state.
  ds.Post();

  struct Case {
    const char16_t* name;
    const char16_t* text;
    Variant value;
  } cases[] = {
      {u"S", u"abc", Variant(u"abc")},
      {u"W", u"őű", Variant(u"őű")},
      {u"G", u"{01234567-89AB-CDEF-0123-456789ABCDEF}",
       Variant(u"{01234567-89AB-CDEF-0123-456789ABCDEF}")},
      {u"SI", u"-7", Variant(short(-7))},
      {u"I", u"123456", Variant(123456)},
      {u"WD", u"65535", Variant(65535)},
      {u"L", u"1099511627776", Variant(static_cast<long long>(int64_t(1) << 40))},
      {u"F", u"2.5", Variant(2.5)},
      {u"C", u"1234.5", Variant::FromCurrency(1234.5)},
      {u"B", u"True", Variant(true)},
      {u"D", u"3/5/2014", Variant::FromDate(day)},
      {u"T", u"10:20:30 AM", Variant::FromDate(time)},
      {u"DT", u"3/5/2014 10:20:30 AM", Variant::FromDate(day + time)},
  };
  // Both the value and the variant's exact kind must match: SI yields a short, WD an int, C a
  // currency and the date types a date variant.
  for (const auto& c : cases) {
    EXPECT_EQ(F(c.name).AsString(), c.text) << os::StringToUtf8(c.name);
    EXPECT_TRUE(VarSameValue(F(c.name).Value(), c.value)) << os::StringToUtf8(c.name);
    EXPECT_EQ(F(c.name).Value().VarType(), c.value.VarType()) << os::StringToUtf8(c.name);
  }
  EXPECT_EQ(static_cast<TBytesField&>(F(u"BY")).AsBytes(), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(static_cast<TBytesField&>(F(u"VB")).AsBytes(), (std::vector<uint8_t>{9, 8, 7}));
  // Read back, the time field holds only the time of day, with no day part.
  EXPECT_EQ(F(u"T").AsDateTime(), time);
  EXPECT_EQ(F(u"I").AsFloat(), 123456.0);
  EXPECT_EQ(F(u"F").AsInteger(), 2);  // half to even
  // AI was never written; it gets the id of the first row.
  EXPECT_EQ(F(u"AI").AsInteger(), 1);
  // Unset values read as null.
  EXPECT_TRUE(VarIsNull(F(u"M").Value()));
}

// Every field of the fresh appended record is null, except AutoInc, which is skipped here.
TEST_F(FieldsTest, NullValuesReadAsNothing) {
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField& f = ds.Fields(i);
    if (f.DataType() == ftAutoInc) continue;
    EXPECT_TRUE(f.IsNull()) << os::StringToUtf8(f.FieldName());
    EXPECT_TRUE(VarIsNull(f.AsVariant())) << os::StringToUtf8(f.FieldName());
    // A null non-blob field displays as empty text. A blob field always displays its type name in
    // parentheses, as "(MEMO)" further down shows.
    EXPECT_EQ(f.DisplayText(), f.IsBlob() ? u"(" + FieldTypeName(f.DataType()) + u")" : String())
        << os::StringToUtf8(f.FieldName());
  }
  F(u"I").SetAsInteger(5);
  F(u"I").SetAsString(u"");  // empty text writes null
  EXPECT_TRUE(F(u"I").IsNull());
  F(u"S").SetValue(Variant(u"x"));
  F(u"S").SetValue(Variant::Null());
  EXPECT_TRUE(F(u"S").IsNull());
  // A null field reads as 0 through AsInteger and as false through AsBoolean.
  EXPECT_EQ(F(u"I").AsInteger(), 0);
  EXPECT_FALSE(F(u"B").AsBoolean());
}

TEST_F(FieldsTest, TextIsCutToTheFieldSize) {
  // Eight characters go into a field of size 5; only the first five are kept.
  F(u"S").SetAsString(u"abcdefgh");
  EXPECT_EQ(F(u"S").AsString(), u"abcde");
  // ANSI text in the process code page: ő and ű are single bytes in 1250.
  F(u"S").SetAsString(u"őű");
  // The buffer is size + 1 bytes. raw[2] must be the terminator that follows the two single-byte
  // characters.
  uint8_t raw[6] = {};
  ASSERT_TRUE(F(u"S").GetData(raw));
  EXPECT_EQ(raw[0], 0xF5);
  EXPECT_EQ(raw[1], 0xFB);
  EXPECT_EQ(raw[2], 0);
  // A wide string is cut in UTF-16 units, never inside a surrogate pair.
  F(u"W").SetAsString(u"abcd\U0001F600");
  EXPECT_EQ(F(u"W").AsString(), u"abcd");
}

// A wide string's value passes through a buffer of the field's size, kept
// on the stack for short fields and on the heap for long ones: either way it
// is cut to the size, never inside a surrogate pair, and nothing of an
// earlier, longer value is left behind.
TEST(WideStringFieldSizes, TextIsCutToTheSizeWhateverTheSize) {
  // The sizes range from 1 to 1000, with consecutive values around 256, so the cut is checked at
  // the smallest size and across short and long buffers.
  for (const int size : {1, 254, 255, 256, 257, 1000}) {
    SCOPED_TRACE(size);
    // The columns of a data set are fixed when it is built, so each size gets a new data set.
    TMemDataSet ds{{{u"W", ftWideString, size}}, u"Wide"};
    ds.Open();
    ds.Append();
    TField& w = ds.FieldByName(u"W");
    const String whole(size_t(size), u'x');
    // Two characters beyond the size must be dropped, leaving exactly `size` x's.
    w.SetAsString(whole + u"yz");
    EXPECT_EQ(w.AsString(), whole);
    // size - 1 letters plus a surrogate pair make size + 1 units, so the pair is dropped. At size
    // 1 the result is empty.
    w.SetAsString(String(size_t(size - 1), u'a') + u"\U0001F600");
    EXPECT_EQ(w.AsString(), String(size_t(size - 1), u'a'));
    // A short value after a longer one must not keep any of the earlier characters.
    w.SetAsString(u"b");
    EXPECT_EQ(w.AsString(), u"b");
    // Leaves browse state before the data set goes out of scope.
    ds.Cancel();
  }
}

// Range errors raise EDatabaseError, while text that cannot be parsed raises EConvertError. Each
// message names the value and the field.
TEST_F(FieldsTest, BadValuesAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void()> action;
    const char16_t* message;
    bool convert;  // EConvertError (else EDatabaseError)
  } cases[] = {
      {"small integer range", [&] { F(u"SI").SetAsInteger(40000); },
       u"40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767", false},
      {"word below zero", [&] { F(u"WD").SetAsInteger(-1); },
       u"-1 is not a valid value for field 'WD'. The allowed range is 0 to 65535", false},
      {"integer text", [&] { F(u"I").SetAsString(u"12a"); },
       u"'12a' is not a valid integer value for field 'I'", true},
      {"float text", [&] { F(u"F").SetAsString(u"1,5"); },
       u"'1,5' is not a valid floating point value for field 'F'", true},
      {"boolean text", [&] { F(u"B").SetAsString(u"maybe"); },
       u"'maybe' is not a valid boolean value for field 'B'", true},
      {"date text", [&] { F(u"D").SetAsString(u"2/30/2014"); },
       u"'2/30/2014' is not a valid date and time for field 'D'", true},
      {"guid text", [&] { F(u"G").SetAsString(u"{nope}"); },
       u"'{nope}' is not a valid GUID for field 'G'", true},
      {"float that is not a number", [&] { F(u"F").SetAsFloat(std::nan("")); },
       u"Invalid value for field 'F'", false},
      {"large integer into integer", [&] { F(u"I").SetAsLargeInt(int64_t(1) << 33); },
       u"8589934592 is not a valid value for field 'I'. The allowed range is -2147483648 to 2147483647",
       false},
  };
  for (const auto& c : cases) {
    // A case that does not throw is recorded as a failure. An exception of any other type leaves
    // the test and fails it.
    try {
      c.action();
      ADD_FAILURE() << c.what;
    } catch (const EConvertError& e) {
      EXPECT_TRUE(c.convert) << c.what;
      EXPECT_EQ(e.Message(), c.message) << c.what;
    } catch (const EDatabaseError& e) {
      EXPECT_FALSE(c.convert) << c.what;
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }
  // A narrower range of the application's.
  auto& i = static_cast<TIntegerField&>(F(u"I"));
  // MinValue and MaxValue narrow the 32-bit range. The bounds are inclusive: 11 is refused and 10
  // is accepted.
  i.SetMinValue(1);
  i.SetMaxValue(10);
  EXPECT_THROW(i.SetAsInteger(11), EDatabaseError);
  i.SetAsInteger(10);
  EXPECT_EQ(i.AsInteger(), 10);
  // Nothing refused was written.
  EXPECT_TRUE(F(u"SI").IsNull());
  EXPECT_TRUE(F(u"G").IsNull());
}

TEST_F(FieldsTest, DisplayAndEditFormats) {
  auto& f = static_cast<TFloatField&>(F(u"F"));
  f.SetAsFloat(1234.5);
  // With no display format, the float is shown in its general form.
  EXPECT_EQ(f.DisplayText(), u"1234.5");
  f.SetDisplayFormat(u"#,##0.00");
  EXPECT_EQ(f.DisplayText(), u"1,234.50");
  // Text, the edit text, ignores DisplayFormat, so writing it back with SetText keeps the exact
  // value.
  EXPECT_EQ(f.Text(), u"1234.5");  // the edit text reads back
  f.SetText(f.Text());
  EXPECT_EQ(f.AsFloat(), 1234.5);
  // EditFormat does change the edit text.
  f.SetEditFormat(u"0.000");
  EXPECT_EQ(f.Text(), u"1234.500");

  F(u"C").SetAsFloat(1234.5);
  // A currency field shows two decimals and thousands separators without any format set, but its
  // edit text stays plain.
  EXPECT_EQ(F(u"C").DisplayText(), u"1,234.50");
  EXPECT_EQ(F(u"C").Text(), u"1234.5");

  auto& i = static_cast<TIntegerField&>(F(u"I"));
  i.SetAsInteger(42);
  // "000000" pads the display to six digits; the edit text is unchanged.
  i.SetDisplayFormat(u"000000");
  EXPECT_EQ(i.DisplayText(), u"000042");
  EXPECT_EQ(i.Text(), u"42");

  auto& b = static_cast<TBooleanField&>(F(u"B"));
  // DisplayValues gives the true text and then the false text. Matching is case-insensitive, so
  // "nem" is false, and "TRUE" is still taken as true.
  b.SetDisplayValues(u"Igen;Nem");
  b.SetAsString(u"nem");
  EXPECT_FALSE(b.AsBoolean());
  // AsString returns the spelling from DisplayValues, not the text that was written.
  EXPECT_EQ(b.AsString(), u"Nem");
  b.SetAsString(u"TRUE");
  EXPECT_EQ(b.DisplayText(), u"Igen");

  auto& d = static_cast<TDateTimeField&>(F(u"D"));
  d.SetAsDateTime(EncodeDate(2014, 3, 5));
  d.SetDisplayFormat(u"yyyy.mm.dd");
  EXPECT_EQ(d.DisplayText(), u"2014.03.05");
  // The edit text uses the English short date form, not the display format.
  EXPECT_EQ(d.Text(), u"3/5/2014");
  d.SetText(u"12/31/1999");
  EXPECT_EQ(d.AsDateTime(), EncodeDate(1999, 12, 31));

  // A memo's DisplayText is its type placeholder, while Text gives the content.
  F(u"M").SetAsString(u"memo text");
  EXPECT_EQ(F(u"M").DisplayText(), u"(MEMO)");
  EXPECT_EQ(F(u"M").Text(), u"memo text");

  // Text events replace the class's forms.
  F(u"S").OnGetText = [](TField& field, String& text, bool display) {
    text = (display ? u"[" : u"<") + field.AsString() + (display ? u"]" : u">");
  };
  F(u"S").OnSetText = [](TField& field, const String& text) { field.SetAsString(text + u"!"); };
  F(u"S").SetText(u"ab");
  EXPECT_EQ(F(u"S").AsString(), u"ab!");
  EXPECT_EQ(F(u"S").DisplayText(), u"[ab!]");
  EXPECT_EQ(F(u"S").Text(), u"<ab!>");
}

// OnValidate sees the incoming value before it is written, and throwing refuses it. OnChange runs
// only for writes that were accepted.
TEST_F(FieldsTest, ValidationSeesTheNewValueAndCanRefuseIt) {
  TField& f = F(u"I");
  std::vector<int> seen;
  int changes = 0;
  f.OnValidate = [&](TField& field) {
    seen.push_back(field.AsInteger());
    // This throws from inside the handler; the throw is what stops SetAsInteger(-1) from writing.
    if (field.AsInteger() < 0) DatabaseError(u"No negative numbers");
  };
  f.OnChange = [&](TField&) { ++changes; };
  f.SetAsInteger(5);
  EXPECT_THROW(f.SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(seen, (std::vector<int>{5, -1}));
  EXPECT_EQ(f.AsInteger(), 5);  // the refused value was not written
  EXPECT_EQ(changes, 1);
  // Clearing is a write of null, so it is validated and counted as a change too.
  f.Clear();
  EXPECT_EQ(seen.back(), 0);  // null reads as 0 inside the handler
  EXPECT_EQ(changes, 2);
}

TEST_F(FieldsTest, BlobFieldsGoThroughStreams) {
  // A data source and a recording link observe the notifications that blob writes send.
  TDataSource src(nullptr, &ds);
  RecordingLink link;
  link.SetDataSource(&src);
  // Attaching to a data set that is active and inserting reports both the active change and the
  // editing change.
  EXPECT_EQ(link.events, (std::vector<String>{u"ActiveChanged", u"EditingChanged"}));
  link.Clear();
  auto& memo = static_cast<TBlobField&>(F(u"M"));
  auto& wide = static_cast<TBlobField&>(F(u"WM"));
  auto& blob = static_cast<TBlobField&>(F(u"BL"));
  EXPECT_TRUE(memo.IsNull());
  EXPECT_FALSE(memo.Modified());
  // A memo write goes through a blob stream; when the stream is destroyed it marks the field
  // modified and sends a field-change event, which the link records as RecordChanged:M.
  memo.SetAsString(u"Árvíztűrő");
  EXPECT_TRUE(memo.Modified());
  EXPECT_EQ(link.events, (std::vector<String>{u"RecordChanged:M"}));
  // Nine characters, each one byte in code page 1250, give 9 bytes.
  EXPECT_EQ(memo.BlobSize(), 9);  // one byte per character in 1250
  EXPECT_EQ(memo.AsString(), u"Árvíztűrő");
  wide.SetAsString(u"Árvíztűrő");
  // A wide memo stores 2 bytes per UTF-16 unit: 9 × 2 = 18.
  EXPECT_EQ(wide.BlobSize(), 18);
  EXPECT_EQ(wide.AsWideString(), u"Árvíztűrő");
  blob.SetAsBytes({0, 1, 2, 255});
  EXPECT_EQ(blob.AsBytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_EQ(blob.Value().VarType(), varBytes);
  EXPECT_EQ(memo.Value().VarType(), varString);

  TMemoryStream out;
  blob.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
  TMemoryStream in(std::vector<uint8_t>{7, 7});
  // Loading from a stream replaces the earlier four bytes with two.
  blob.LoadFromStream(in);
  EXPECT_EQ(blob.BlobSize(), 2);

  // Files, in a directory of the test's own.
  char tmpl[] = "/tmp/zel_blob_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  String path = os::Utf8ToString(std::string(tmpl) + "/picture.bin");
  blob.SaveToFile(path);
  blob.Clear();
  EXPECT_TRUE(blob.IsNull());  // an emptied blob is null
  blob.LoadFromFile(path);
  EXPECT_EQ(blob.AsBytes(), (std::vector<uint8_t>{7, 7}));
  // A missing file raises EStreamError.
  EXPECT_THROW(blob.LoadFromFile(path + u".missing"), EStreamError);
  std::filesystem::remove_all(tmpl);

  // S gets a value before the row is posted.
  ds.FieldByName(u"S").SetAsString(u"row");
  ds.Post();
  // Leaving insert state clears the flag.
  EXPECT_FALSE(memo.Modified());  // cleared with the state
  EXPECT_EQ(memo.AsString(), u"Árvíztűrő");
  EXPECT_EQ(blob.AsBytes(), (std::vector<uint8_t>{7, 7}));
  // Outside edit and insert states, a write-mode blob stream is refused with a not-editing error.
  EXPECT_THROW(memo.SetAsString(u"x"), EDatabaseError);  // not editing
}

// A change of state clears the blob fields' modified flags, also on a list
// of persistent fields that blob and other fields were added to and
// removed from.
TEST_F(FieldsTest, BlobModifiedIsClearedAfterTheFieldListChanged) {
  // The fixture's pending append is dropped and the set is closed. Closing destroys the default
  // fields, so the count falls to zero.
  ds.Cancel();
  ds.Close();
  ASSERT_EQ(ds.FieldCount(), 0);
  // Fields added while closed are persistent: Open keeps them and binds them to columns instead of
  // creating default fields. W is added and removed at once, and memo is removed, so S and BL are
  // left.
  auto& text = ds.AddField<TStringField>(u"S", fkData, 5);
  auto& memo = ds.AddField<TMemoField>(u"M");
  auto& blob = ds.AddField<TBlobField>(u"BL");
  ds.RemoveField(ds.AddField<TStringField>(u"W", fkData, 5));
  ds.RemoveField(memo);
  ds.Open();
  ds.Append();
  text.SetAsString(u"row");
  blob.SetAsBytes({1, 2});
  EXPECT_TRUE(blob.Modified());
  // Post and Cancel each change the state, and each must clear the flag.
  ds.Post();
  EXPECT_FALSE(blob.Modified());
  ds.Edit();
  blob.SetAsBytes({3});
  EXPECT_TRUE(blob.Modified());
  ds.Cancel();
  EXPECT_FALSE(blob.Modified());
}

// ---------------------------------------------------------------------------
// Calculated and lookup fields

class CalcFieldsTest : public ::testing::Test {
 protected:
  // Two cities with ids 1 and 2. People point to city 1, city 2, null and 9, so the last two find
  // no match in the lookup.
  CalcFieldsTest() {
    cities.AddRow({Variant(1), Variant(u"Budapest")});
    cities.AddRow({Variant(2), Variant(u"Pécs")});
    const char16_t* names[] = {u"Anna", u"Béla", u"Cili", u"Dani"};
    Variant cityOf[] = {Variant(1), Variant(2), Variant::Null(), Variant(9)};
    for (int i = 0; i < 4; ++i) people.AddRow({Variant(names[i]), cityOf[i]});
    // Persistent fields: the data fields from the definitions, then ours.
    people.FieldDefs().Update();
    // Creating a field for each field def makes NAME and CITY persistent before the calculated and
    // lookup fields are added, so the data set does not build default fields at Open.
    for (int i = 0; i < people.FieldDefs().Count(); ++i) people.FieldDefs().Items(i).CreateField(people);
    label = &people.AddField<TStringField>(u"LABEL", fkCalculated, 30);
    cityName = &people.AddField<TStringField>(u"CITYNAME", fkLookup, 20);
    // CITYNAME takes the CITY value of a person, finds the row of cities whose CID matches, and
    // returns its CNAME.
    cityName->SetLookupDataSet(&cities);
    cityName->SetKeyFields(u"CITY");
    cityName->SetLookupKeyFields(u"CID");
    cityName->SetLookupResultField(u"CNAME");
    // The handler runs in dsCalcFields and writes LABEL from NAME and the lookup result. Reading
    // CITYNAME here relies on the lookup value being filled in before the handler runs. calcRuns
    // counts its calls.
    people.OnCalcFields = [this](TDataSet& d) {
      ++calcRuns;
      EXPECT_EQ(d.State(), dsCalcFields);
      d.FieldByName(u"LABEL").SetAsString(d.FieldByName(u"NAME").AsString() + u"@" +
                                          d.FieldByName(u"CITYNAME").AsString());
    };
  }
  TMemDataSet cities{{{u"CID", ftInteger}, {u"CNAME", ftString, 20}}, u"Cities"};
  TMemDataSet people{{{u"NAME", ftString, 10}, {u"CITY", ftInteger}}, u"People"};
  TField* label = nullptr;
  TField* cityName = nullptr;
  int calcRuns = 0;
};

TEST_F(CalcFieldsTest, EveryBufferOfTheRingHasItsOwnValues) {
  cities.Open();
  TDataSource src(nullptr, &people);
  RecordingLink grid;
  // With four buffers, all four people fit in the link's window at once.
  grid.SetBufferCount(4);
  grid.SetDataSource(&src);
  people.Open();
  EXPECT_FALSE(people.DefaultFields());
  // Calculated fields have no field number; the data set reads them from the calculated area that
  // follows the record image.
  EXPECT_LE(label->FieldNo(), 0);
  EXPECT_EQ(label->Offset(), 0);
  EXPECT_EQ(cityName->Offset(), 32);
  // Each string slot in the calculated area takes two bytes more than its size: LABEL, of size 30,
  // takes 32 bytes at offset 0, and CITYNAME, of size 20, takes 22 bytes at 32, giving 54 in all.
  EXPECT_EQ(people.CalcFieldsSize(), 32 + 22);
  // Column moves the link's active record through the window, so each buffer must have its own
  // calculated values.
  EXPECT_EQ(grid.Column(u"LABEL"),
            (std::vector<String>{u"Anna@Budapest", u"Béla@Pécs", u"Cili@", u"Dani@"}));
  EXPECT_EQ(grid.Column(u"CITYNAME"), (std::vector<String>{u"Budapest", u"Pécs", u"", u""}));
  people.Next();
  people.Next();
  EXPECT_TRUE(cityName->IsNull());  // a null key looks nothing up
  people.Next();
  EXPECT_TRUE(cityName->IsNull());  // a key without a match gives null
}

TEST_F(CalcFieldsTest, ValuesFollowEditsWithAutoCalcFields) {
  cities.Open();
  people.Open();
  people.Edit();
  // Opening and Edit may already have run the handler, so the count starts from here.
  calcRuns = 0;
  // With AutoCalcFields on, changing a data field while editing recomputes once, lookup included.
  people.FieldByName(u"CITY").SetAsInteger(2);
  EXPECT_EQ(calcRuns, 1);
  EXPECT_EQ(cityName->AsString(), u"Pécs");
  EXPECT_EQ(label->AsString(), u"Anna@Pécs");
  // Cancel goes back to the stored record, along with the calculated values it had.
  people.Cancel();
  EXPECT_EQ(label->AsString(), u"Anna@Budapest");

  people.SetAutoCalcFields(false);
  people.Edit();
  people.FieldByName(u"NAME").SetAsString(u"Anni");
  EXPECT_EQ(label->AsString(), u"Anna@Budapest");  // not until the record is read again
  // Post reads the record again, and reading a record runs the calculation.
  people.Post();
  EXPECT_EQ(label->AsString(), u"Anni@Budapest");
  // A calculated field cannot be written as data outside the calc state.
  EXPECT_FALSE(label->CanModify());
}

TEST_F(CalcFieldsTest, LookupFieldsNeedTheirInformationAndForgetAGoneDataSet) {
  // An empty result field leaves the lookup incomplete. Open refuses with the data set's name in
  // front of the message and leaves the set closed.
  cityName->SetLookupResultField(u"");
  try {
    people.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"People: Lookup information for field 'CITYNAME' is incomplete");
  }
  EXPECT_FALSE(people.Active());
  {
    // `temp` is destroyed at the end of the block, and the lookup field must drop its pointer to
    // it.
    TMemDataSet temp({{u"CID", ftInteger}});
    cityName->SetLookupDataSet(&temp);
  }
  EXPECT_EQ(cityName->LookupDataSet(), nullptr);
}

TEST_F(CalcFieldsTest, FieldListOperations) {
  cities.Open();
  people.Open();
  // A field list separated by semicolons yields a variant array in the same order.
  Variant v = people.FieldValues(u"NAME;CITY");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v[0].AsString(), u"Anna");
  EXPECT_EQ(v[1].AsInteger(), 1);
  EXPECT_THROW(people.GetFieldList(u"NAME;NOPE"), EDatabaseError);
  people.Edit();
  // Writing both fields at once triggers the automatic recalculation, as single writes do.
  people.SetFieldValues(u"NAME;CITY", Variant::Array({Variant(u"Ágnes"), Variant(2)}));
  EXPECT_EQ(label->AsString(), u"Ágnes@Pécs");
  people.Cancel();

  TDataSource src(nullptr, &people);
  RecordingLink link;
  link.SetDataSource(&src);
  link.Clear();
  // Moving LABEL to the front changes the layout only, and the link is told only that.
  label->SetIndex(0);
  EXPECT_EQ(people.Fields(0).FieldName(), u"LABEL");
  EXPECT_EQ(link.events, (std::vector<String>{u"LayoutChanged"}));
  // Fields cannot be removed while the data set is open.
  EXPECT_THROW(people.RemoveField(*label), EDatabaseError);  // open
  people.Close();
  // Once closed, removal hands ownership to the caller and detaches the field from the data set.
  std::unique_ptr<TField> taken = people.RemoveField(*label);
  EXPECT_EQ(taken->DataSet(), nullptr);
  EXPECT_EQ(people.FindField(u"LABEL"), nullptr);
  // The handler writes LABEL, which no longer exists, so it is removed before reopening.
  people.OnCalcFields = nullptr;
  people.Open();
  // Only CITYNAME's 22 bytes remain in the calculated area.
  EXPECT_EQ(people.CalcFieldsSize(), 22);
}

}  // namespace
