// A column's value copied as its stored bytes (what UNION and DISTINCT do
// for a column stored in the result's very form) writes the very bytes that
// reading the value and writing it again writes, for every value a column
// of the pair can hold; and a pair whose forms differ is not taken.
#include <cmath>
#include <cstring>

#include "engine/language/tests/SqlSelectSupport.h"
#include "engine/storage/tables/ZelStoredValueCopy.h"

namespace {

using namespace selecttest;
using zel::TZelStoredValueCopy;

// Source columns, in the order of both tables below.
constexpr const char16_t* kColumns =
    u"(b BYTE, bn BYTE NOT NULL, i SMALLINT, i_n SMALLINT NOT NULL, n INTEGER, nn INTEGER NOT NULL, "
    u"g BIGINT, gn BIGINT NOT NULL, x FLOAT, xn FLOAT NOT NULL, s VARCHAR(10), sn VARCHAR(10) NOT NULL, "
    u"h VARCHAR(10) COLLATE Hungarian)";
// The same columns, every one nullable, as a result table has them.
constexpr const char16_t* kNullableColumns =
    u"(b BYTE, bn BYTE, i SMALLINT, i_n SMALLINT, n INTEGER, nn INTEGER, g BIGINT, gn BIGINT, x FLOAT, xn FLOAT, "
    u"s VARCHAR(10), sn VARCHAR(10), h VARCHAR(10) COLLATE Hungarian)";

class StoredValueCopy : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    RunOk(String(u"CREATE TABLE src ") + kColumns);
    RunOk(String(u"CREATE TABLE same ") + kColumns);
    RunOk(String(u"CREATE TABLE nullable ") + kNullableColumns);
    RunOk(u"CREATE TABLE low LEVEL 5 (n INTEGER, x FLOAT)");
    RunOk(u"CREATE TABLE low2 LEVEL 5 (n INTEGER, x FLOAT)");
    RunOk(u"CREATE TABLE other (b SMALLINT, bn BYTE NOT NULL, i INTEGER, i_n SMALLINT NOT NULL, n BIGINT, "
          u"nn INTEGER NOT NULL, g INTEGER, gn BIGINT NOT NULL, x INTEGER, xn FLOAT NOT NULL, s VARCHAR(30), "
          u"sn VARCHAR(9) NOT NULL, h VARCHAR(10))");
    // Columns the copy does not serve, whatever their pair.
    RunOk(u"CREATE TABLE unlike (w VARWCHAR(6), d DATE, t TIME, f BOOLEAN)");
    RunOk(u"CREATE TABLE unlike2 (w VARWCHAR(6), d DATE, t TIME, f BOOLEAN)");
    const char* rows[][13] = {
        {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "a", "a", "a"},
        {"255", "255", "-32768", "32767", "-2147483647", "2147483647", "-9223372036854775807",
         "9223372036854775807", "-1.5e300", "2.2250738585072014e-308", "0123456789", "0123456789",
         "\xC5\x90\xC5\xB0\xC5\x91\xC5\xB1\xC3\xA1\xC3\xA9\xC3\xAD\xC3\xB3\xC3\xB6\xC3\xBC"},
        {"NULL", "1", "NULL", "-1", "NULL", "-1", "NULL", "9007199254740993", "NULL", "-0.1", "NULL", "ab  ", "NULL"},
        {"7", "8", "9", "10", "11", "12", "13", "14", "0.30000000000000004", "3", "  x ", "\xC5\x91\xC5\xB1",
         "\xC5\x91\xC5\xB1 "},
        {"NULL", "2", "NULL", "3", "NULL", "4", "NULL", "5", "NULL", "-0.0", "", "b", ""},
    };
    for (const auto& row : rows) Append(u"src", std::vector<std::string>(std::begin(row), std::end(row)));
  }

  // The target record after column To took column From of Record, the
  // general way: the value read in the source column's type and written.
  static std::vector<uint8_t> ThroughValue(TZelRelation& Source, const uint8_t* Record, int16_t From,
                                           TZelRelation& Target, int16_t To, uint8_t Fill) {
    std::vector<uint8_t> out(size_t(Target.GetRecordSize()), Fill);
    const TZelDataType* type = Source.GetColumnDef(From)->DataType;
    TZelValueGuard value(type);
    EXPECT_GE(Source.GetValue(Record, From, value.Value, type), 0);
    EXPECT_GE(Target.SetValue(out.data(), To, value.Value, type), 0);
    return out;
  }
};

TEST_F(StoredValueCopy, WritesTheBytesOfTheValueReadAndWrittenAgain) {
  TZelRelation& source = *Table(u"src");
  TZelAccessor reader(&source, u"test");
  int copied = 0;
  for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
    ASSERT_GE(reader.ReadRecordImage(), 0);
    const uint8_t* record = reader.RecordPtr();
    for (const char16_t* name : {u"same", u"nullable"}) {
      TZelRelation& target = *Table(name);
      for (int16_t c = 1; c <= source.GetColumnCount(); ++c) {
        SCOPED_TRACE(::testing::Message() << U(name) << " column " << c << " row " << reader.RecordNo());
        ASSERT_TRUE(TZelStoredValueCopy::Applies(source, c, target, c));
        const TZelStoredValueCopy copy(source, c, target, c);
        // Bytes the copy must leave alone stay as they were, whatever they
        // held.
        for (uint8_t fill : {uint8_t(0), uint8_t(0xA5)}) {
          std::vector<uint8_t> bytes(size_t(target.GetRecordSize()), fill);
          if (!copy.Copy(record, bytes.data())) {
            // Only a text without characters is left to the general way.
            EXPECT_EQ(source.GetDataType(c), ctString);
            String text;
            source.GetAsStringW(record, c, text);
            EXPECT_TRUE(text.empty());
            continue;
          }
          ++copied;
          EXPECT_EQ(bytes, ThroughValue(source, record, c, target, c, fill));
        }
      }
    }
  }
  EXPECT_GT(copied, 0);
}

// Pairs whose stored forms differ go through their values: another width
// or length, or a nullable column into one that holds no null.
TEST_F(StoredValueCopy, PairsOfOtherFormsAreNotTaken) {
  TZelRelation& source = *Table(u"src");
  TZelRelation& other = *Table(u"other");
  TZelRelation& nullable = *Table(u"nullable");
  TZelRelation& low = *Table(u"low");
  TZelRelation& low2 = *Table(u"low2");
  TZelRelation* unlike = Table(u"unlike");
  TZelRelation* unlike2 = Table(u"unlike2");
  struct Case {
    TZelRelation* From;
    int16_t FromColumn;
    TZelRelation* To;
    int16_t ToColumn;
    bool Taken;
  } cases[] = {
      {&source, 1, &other, 1, false},     // BYTE into SMALLINT
      {&source, 2, &other, 2, true},      // BYTE NOT NULL into its like
      {&source, 3, &other, 3, false},     // SMALLINT into INTEGER
      {&source, 5, &other, 5, false},     // INTEGER into BIGINT
      {&source, 7, &other, 7, false},     // BIGINT into INTEGER
      {&source, 9, &other, 9, false},     // FLOAT into INTEGER
      {&source, 11, &other, 11, false},   // VARCHAR(10) into VARCHAR(30)
      {&source, 12, &other, 12, false},   // VARCHAR(10) into VARCHAR(9)
      {&source, 13, &other, 13, false},   // Hungarian text into one of another code page
      {&source, 13, &nullable, 13, true},
      {&nullable, 6, &source, 6, false},  // a nullable INTEGER into a NOT NULL one
      {&nullable, 12, &source, 12, false},
      {&source, 6, &nullable, 6, true},  // NOT NULL into nullable
      {&source, 1, &source, 2, false},    // nullable BYTE into BYTE NOT NULL
      {&source, 0, &source, 1, false},    // no such column
      {&source, 1, &source, 14, false},
      // Below level 6 a field's null byte follows its value: the copy's
      // form is not theirs, however alike the columns.
      {&low, 1, &low2, 1, false},
      {&low, 2, &low2, 2, false},
      {&low, 1, &source, 5, false},
      {&source, 5, &low, 1, false},
      {unlike, 1, unlike2, 1, false},  // wide text
      {unlike, 2, unlike2, 2, false},
      {unlike, 3, unlike2, 3, false},
      {unlike, 4, unlike2, 4, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZelStoredValueCopy::Applies(*c.From, c.FromColumn, *c.To, c.ToColumn), c.Taken)
        << c.FromColumn << " -> " << c.ToColumn;
}

// DISTINCT and UNION, whose columns go over as their bytes, keep the values
// a grouping (which writes every value through its type) keeps, an empty
// text as an empty text.
TEST_F(StoredValueCopy, DistinctAndUnionKeepTheValuesAGroupingKeeps) {
  Append(u"src", {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "a", "a", "a"});
  Append(u"src",
         {"NULL", "1", "NULL", "-1", "NULL", "-1", "NULL", "9007199254740993", "NULL", "-0.1", "NULL", "ab  ", "NULL"});
  const String all = u"b, bn, i, i_n, n, nn, g, gn, x, xn, s, sn, h";
  const String rows = u" FROM src";
  const Rows grouped = Sorted(Query(u"SELECT " + all + rows + u" GROUP BY " + all));
  EXPECT_EQ(grouped.size(), 5u) << session_->Error();
  EXPECT_EQ(Sorted(Query(u"SELECT DISTINCT " + all + rows)), grouped) << session_->Error();
  EXPECT_EQ(Sorted(Query(u"SELECT " + all + rows + u" UNION SELECT " + all + rows)), grouped) << session_->Error();
  Rows twice = Query(u"SELECT " + all + rows);
  const Rows once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Sorted(Query(u"SELECT " + all + rows + u" UNION ALL SELECT " + all + rows)), Sorted(twice))
      << session_->Error();
}

}  // namespace
