/*
 * Tests sort (index) definitions and their neighbours in the engine's definition layer. Column and
 * calculated indexes are written to the fixed 50-byte vector and read back at table levels 1 to 6.
 * Other tests cover the index text specification, covering and equality, and key and entry sizes,
 * including variable-size key parts. Index info entries, check, candidate-key and type definitions
 * are also checked. A second fixture installs recording factory callbacks on a services object so
 * tests can see which sources the calculation and condition factories receive, and how a stored
 * "@" prefix picks the language at each table level.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/ZelSorter.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace zel;
using T = TZelDataType;

// Converts an engine String to UTF-8 so it can be compared with char literals and printed in gtest
// messages.
std::string U8(const String& s) { return os::StringToUtf8(s); }

using zeltest::FakeCalculation;
using zeltest::FakeCondition;

// Every SortDefs test, and the ServicesFactories fixture derived from it, runs inside the engine
// test environment this base sets up and tears down.
class SortDefs : public zeltest::EngineTest {};

// A column index of the levels given as {type, column, size, descending}.
using SortDefPtr = std::shared_ptr<TZelSortDef>;
// TZelSortLevel brace order is {type, column, size, descending}, but AddLevel takes the column
// first. So {ctInteger, 2, 5, true} becomes AddLevel(2, ctInteger, 5, true). The shared pointer
// lets temporaries be dereferenced inline, as in *Levels(...).
SortDefPtr Levels(std::initializer_list<TZelSortLevel> levels, bool unique = false) {
  auto def = std::make_shared<TZelSortDef>(u"idx");
  for (const auto& l : levels) def->AddLevel(l.ColumnNo, l.ColumnType, l.Size, l.Descending);
  def->IsUnique = unique;
  return def;
}

// ---- vector form --------------------------------------------------------------------------------

TEST_F(SortDefs, ColumnIndexVectorRoundTrip) {
  // Integer column 2, 5 bytes, descending, then string column 5, 21 bytes, ascending, and a unique
  // index.
  SortDefPtr held = Levels({{ctInteger, 2, 5, true}, {ctString, 5, 21, false}}, true);
  TZelSortDef& def = *held;
  uint8_t v[kSortVectorSize];
  // Filling with 0xAA shows any byte GetVectorData leaves unwritten; the zero checks below prove
  // it writes the whole tail.
  std::memset(v, 0xAA, sizeof v);
  def.GetVectorData(v);
  // Each level is 5 bytes: a uint16 column whose high bit 0x8000 marks descending (0x8002 is
  // column 2 descending), an int16 size and a type byte. The second level therefore starts at byte
  // 5 and reads plain 5.
  EXPECT_EQ(TKxMemory::ReadUInt16(v, 0), 0x8002);
  EXPECT_EQ(TKxMemory::ReadInt16(v, 2), 5);
  EXPECT_EQ(v[4], ctInteger);
  EXPECT_EQ(TKxMemory::ReadUInt16(v, 5), 5);
  EXPECT_EQ(TKxMemory::ReadInt16(v, 7), 21);
  EXPECT_EQ(v[9], ctString);
  // Bytes 10..14: the terminator with the uniqueness; 15..49 zero entries.
  EXPECT_EQ(std::vector<uint8_t>(v + 10, v + 15), (std::vector<uint8_t>{0, 0, 0, 0, 0xFF}));
  // Bytes 15 to 49 are 35 zero bytes, that is seven unused 5-byte entries filling the rest of the
  // vector.
  EXPECT_EQ(std::vector<uint8_t>(v + 15, v + 50), std::vector<uint8_t>(35, 0));

  // A column-index vector must read back the same at every table level.
  for (int level = 1; level <= 6; ++level) {
    TZelSortDef back(u"back");
    back.SetVectorData(v, level);
    EXPECT_TRUE(SameSortDefs(def, back)) << level;
    EXPECT_EQ(back.LevelCount, 2);
    EXPECT_TRUE(back.Items[0].Descending);
    EXPECT_FALSE(back.Items[1].Descending);
    EXPECT_TRUE(back.IsUnique);
  }
  // Not unique: the terminator's type byte is 0.
  def.IsUnique = false;
  // Rewriting the same buffer after clearing uniqueness changes only the terminator's type byte at
  // offset 14.
  def.GetVectorData(v);
  // Zero here is what the reader takes as not unique.
  EXPECT_EQ(v[14], 0);
  TZelSortDef back(u"back");
  back.SetVectorData(v, 3);
  EXPECT_FALSE(back.IsUnique);
}

// Ten levels of 5 bytes use all 50 bytes, so no terminator is written and uniqueness cannot be
// recorded.
TEST_F(SortDefs, TenLevelsFillTheVectorWithoutATerminator) {
  TZelSortDef def(u"ten");
  // Smallint levels of 3 bytes on columns 1 to 10, every even column descending.
  for (int16_t i = 1; i <= 10; ++i) def.AddLevel(i, ctSmallInt, 3, i % 2 == 0);
  def.IsUnique = true;
  uint8_t v[kSortVectorSize];
  def.GetVectorData(v);
  TZelSortDef back(u"back");
  back.SetVectorData(v, 4);
  EXPECT_EQ(back.LevelCount, 10);
  EXPECT_FALSE(back.IsUnique);  // not recorded when there is no room for the terminator
  // Each level must survive the round trip unchanged.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back.Items[size_t(i)], def.Items[size_t(i)]) << i;

  // An eleventh level would need 55 bytes, so GetVectorData raises error 61 instead of writing
  // past the vector.
  def.AddLevel(11, ctSmallInt, 3);
  try {
    def.GetVectorData(v);
    FAIL() << "eleven levels fitted";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 61);
  }
}

// Calculated layout: int16 -1 at offset 0 marks it, the key size at 2, the type at 4, the source
// length at 5 and single-byte source text from 6. The 12-character "Upper($Name)" therefore
// occupies bytes 6 to 17.
TEST_F(SortDefs, CalculatedIndexVectorRoundTrip) {
  // (The vector keeps no uniqueness for a calculated index.)
  TZelSortDef def(u"calc", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"Upper($Name)"));
  def.AddLevel(0, ctString, 41);
  uint8_t v[kSortVectorSize];
  def.GetVectorData(v);
  EXPECT_EQ(TKxMemory::ReadInt16(v, 0), -1);
  EXPECT_EQ(TKxMemory::ReadInt16(v, 2), 41);
  EXPECT_EQ(v[4], ctString);
  EXPECT_EQ(v[5], 12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v + 6), 12), "Upper($Name)");

  for (int level = 1; level <= 6; ++level) {
    std::vector<std::pair<String, int>> asked;
    TZelSortDef back(u"back");
    // The creator receives the source read from the vector and the table level passed in.
    // Recording each call proves it runs exactly once per read.
    back.SetVectorData(v, level, [&](TZelServices*, const String& Source, int Level) {
      asked.emplace_back(Source, Level);
      return std::make_unique<FakeCalculation>(tesVelmoPL, Source);
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(String(u"Upper($Name)"), level));
    EXPECT_TRUE(back.IsCalculated);
    EXPECT_EQ(back.LevelCount, 1);
    EXPECT_EQ(back.Items[0], (TZelSortLevel{ctString, 0, 41, false}));
    EXPECT_EQ(back.Source(), u"Upper($Name)");
    EXPECT_TRUE(SameSortDefs(def, back));
    bool reverse = true;
    // Two calculated indexes with the same source cover each other, and reverse is reset to false
    // even though it started true.
    EXPECT_TRUE(def.Covers(back, false, reverse));
    EXPECT_FALSE(reverse);
  }
  // A source that does not fit the record.
  TZelSortDef tooLong(u"long", false, std::make_unique<FakeCalculation>(tesVelmoPL, String(45, u'x')));
  // Text starts at offset 6, so 44 characters is the most that fits. 45 raises error 60.
  try {
    tooLong.GetVectorData(v);
    FAIL() << "45 characters fitted";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 60);
  }
  // 44 characters fill bytes 6 to 49 exactly.
  TZelSortDef fits(u"fits", false, std::make_unique<FakeCalculation>(tesVelmoPL, String(44, u'x')));
  EXPECT_NO_THROW(fits.GetVectorData(v));

  // The source is single-byte text in the ANSI code page; a character the
  // page lacks is refused rather than stored as another expression.
  int savedCodePage = os::AnsiCodePage();
  // The code page is process-wide, so it is saved above and restored at the end of the test.
  os::SetAnsiCodePage(os::kCodePage1250);
  TZelSortDef accented(u"hu", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"Upper($Kő)"));
  // Under this page ő takes one byte, so the 10-character source is stored as 10 bytes.
  accented.GetVectorData(v);
  EXPECT_EQ(v[5], 10);
  TZelSortDef back(u"back");
  // With a null creator the source text is still restored from the record.
  back.SetVectorData(v, 3, nullptr);
  EXPECT_EQ(back.Source(), u"Upper($Kő)");
  // A CJK character has no byte in this page, so writing raises error 98 rather than storing a
  // different expression.
  TZelSortDef foreign(u"cn", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"Upper($\u4E2D)"));
  try {
    foreign.GetVectorData(v);
    ADD_FAILURE() << "stored";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 98);
  }
  os::SetAnsiCodePage(savedCodePage);
}

// Each hand-made record is inconsistent and must raise an engine error rather than be read.
TEST_F(SortDefs, DamagedVectorsRaiseError28) {
  uint8_t v[kSortVectorSize] = {};
  TKxMemory::WriteInt16(v, 0, -1);
  // The length byte claims 45 characters, one more than the 44 that fit after offset 6.
  v[5] = 45;  // a source longer than the record holds
  TZelSortDef def(u"bad");
  try {
    def.SetVectorData(v, 3, nullptr);
    FAIL() << "accepted";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 28);
  }
  v[5] = 0;
  // Key size -4 for the calculated record.
  TKxMemory::WriteInt16(v, 2, -4);  // a negative key size
  EXPECT_THROW(def.SetVectorData(v, 3, nullptr), EZelEngine);
  std::memset(v, 0, sizeof v);
  // A column record with column 3 and size -1.
  TKxMemory::WriteUInt16(v, 0, 3);
  TKxMemory::WriteInt16(v, 2, int16_t(-1));
  EXPECT_THROW(def.SetVectorData(v, 3, nullptr), EZelEngine);
  // Every other record reads without touching bytes beyond the 50.
  for (int at = 0; at < kSortVectorSize; ++at)
    for (int value : {0x00, 0x7F, 0x80, 0xFF}) {
      // Each iteration corrupts one byte of a fresh valid one-level vector with one of four
      // values. Reading must either succeed with at most 10 levels or raise error 28; any other
      // exception fails the test.
      uint8_t w[kSortVectorSize] = {};
      Levels({{ctInteger, 1, 5, false}})->GetVectorData(w);
      w[at] = uint8_t(value);
      TZelSortDef d(u"d");
      try {
        d.SetVectorData(w, 4, nullptr);
        EXPECT_LE(d.LevelCount, 10);
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), 28);
      }
    }
  // A calculated record without services to make its calculation.
  TZelSortDef calc(u"calc", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"a"));
  // Overwrites v with a calculated record whose source is "a".
  calc.GetVectorData(v);
  // With the default creator and no services, reading a calculated record fails a precondition
  // instead of raising the damaged-record error 28.
  EXPECT_THROW(TZelSortDef(u"x").SetVectorData(v, 6), EKxPreconditionFailed);
}

// ---- key text, covering, sizes ----------------------------------------------------------

TEST_F(SortDefs, IndexText) {
  // Columns at table level 6; the trailing comments give the byte sizes the index levels are
  // compared with.
  TZelColumnDefs columns;
  columns.Add(u"Id", T::GetDataType(ctInteger, false, 6), 0);                           // 4 bytes
  columns.Add(u"Code", T::GetStringType(ctString, false, 6, u"", 20), 0);              // 21 bytes
  columns.Add(u"Name", T::GetStringType(ctWideString, true, 6, u"", 20), 0);           // 43 bytes
  // readable picks the display form over the ${...} form, reverse flips every direction, withSize
  // controls the ":n" suffix, and fieldNumbers writes column numbers instead of names.
  struct Case {
    SortDefPtr def;
    bool readable, reverse;
    int withSize;
    bool fieldNumbers;
    const char* text;
  };
  std::vector<Case> cases;
  // Descending adds "-"; the non-readable form wraps the name as ${Name}.
  cases.push_back({Levels({{ctWideString, 3, 43, true}}), false, false, 0, false, "-${Name}"});
  cases.push_back({Levels({{ctWideString, 3, 43, true}}), false, false, 0, true, "-$3"});
  // The readable form with field numbers drops the "$".
  cases.push_back({Levels({{ctWideString, 3, 43, true}}), true, false, 0, true, "-3"});
  // Reverse cancels descending, and in the next case turns ascending into "-Name".
  cases.push_back({Levels({{ctWideString, 3, 43, true}}), false, true, 0, false, "${Name}"});
  cases.push_back({Levels({{ctWideString, 3, 43, false}}), true, true, 0, false, "-Name"});
  // withSize 2 always adds the length: 21 bytes of ctString show as 20 characters.
  cases.push_back({Levels({{ctString, 2, 21}}), true, false, 2, false, "Code:20"});
  // withSize 1 adds it only when it differs from the column's own size: 21 matches Code, 11 shows
  // as ":10".
  cases.push_back({Levels({{ctString, 2, 21}}), true, false, 1, false, "Code"});
  cases.push_back({Levels({{ctString, 2, 11}}), true, false, 1, false, "Code:10"});
  // A 42-byte wide-string level shows as 20 characters.
  cases.push_back({Levels({{ctWideString, 3, 42}}), true, false, 2, false, "Name:20"});
  cases.push_back({Levels({{ctInteger, 1, 4}, {ctString, 2, 21, true}}), true, false, 2, false, "Id:4, -Code:20"});
  // Column 9 does not exist: readable text gives "?", field numbers give "$9".
  cases.push_back({Levels({{ctInteger, 9, 4}}), true, false, 0, false, "?"});
  cases.push_back({Levels({{ctInteger, 9, 4}}), false, false, 0, true, "$9"});
  // An oversized level still yields a bounded length, here ":299".
  cases.push_back({Levels({{ctString, 2, 30000}}), true, false, 2, false, "Code:299"});
  for (const auto& c : cases) EXPECT_EQ(U8(c.def->CalcSpecification(columns, c.readable, c.reverse, c.withSize,
                                                                     c.fieldNumbers)),
                                        c.text);

  // Calculated: "@" for procedural sources above table level 4.
  TZelSortDef pl(u"pl", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"a+b"));
  TZelSortDef sql(u"sql", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"a+b"));
  // A procedural source is marked "@" when the columns are at level 6 but not at level 4; an SQL
  // source never is.
  EXPECT_EQ(pl.CalcSpecification(columns, true, false, 0, false), u"(@a+b)");
  EXPECT_EQ(sql.CalcSpecification(columns, true, false, 0, false), u"(a+b)");
  TZelColumnDefs level4;
  level4.Add(u"Id", T::GetDataType(ctInteger, false, 4), 0);
  EXPECT_EQ(pl.CalcSpecification(level4, true, false, 0, false), u"(a+b)");
  // This constructor takes the source text directly.
  TZelSortDef stored(u"stored", true, false, u"x*2");
  EXPECT_EQ(stored.CalcSpecification(columns, true, false, 0, false), u"(x*2)");
}

// Covers asks whether index serves the order of wanted: the index's levels must match the leading
// levels of wanted, either all in the same direction or, if allowed, all flipped.
TEST_F(SortDefs, CoversAndEquals) {
  struct Case {
    SortDefPtr wanted, index;
    bool allowReverse, covers, reverse;
  };
  std::vector<Case> cases;
  // An index on column 1 covers a wanted order of columns 1 then 2.
  cases.push_back({Levels({{4, 1, 4}, {4, 2, 4}}), Levels({{4, 1, 4}}), false, true, false});
  cases.push_back({Levels({{4, 1, 4, true}}), Levels({{4, 1, 4}}), true, true, true});
  cases.push_back({Levels({{4, 1, 4, true}}), Levels({{4, 1, 4}}), false, false, false});
  cases.push_back({Levels({{4, 1, 4}}), Levels({{4, 2, 4}}), true, false, false});
  cases.push_back({Levels({{4, 1, 4}, {4, 2, 4}}), Levels({{4, 1, 4}, {4, 2, 4}}), false, true, false});
  cases.push_back({Levels({{4, 1, 4, true}, {4, 2, 4, true}}), Levels({{4, 1, 4}, {4, 2, 4}}), true, true, true});
  // With mixed directions neither direction matches, so covers is false.
  cases.push_back({Levels({{4, 1, 4, true}, {4, 2, 4}}), Levels({{4, 1, 4}, {4, 2, 4}}), true, false, true});
  cases.push_back({Levels({{4, 1, 4}, {4, 3, 4}}), Levels({{4, 1, 4}, {4, 2, 4}}), false, false, false});
  // Fewer levels than the index: compared against unused (empty) entries.
  cases.push_back({Levels({{4, 1, 4}}), Levels({{4, 1, 4}, {4, 2, 4}}), false, false, false});
  for (size_t i = 0; i < cases.size(); ++i) {
    // Starting reverse at the opposite of the expected value shows that Covers sets it and does
    // not merely leave it alone.
    bool reverse = !cases[i].reverse;
    EXPECT_EQ(cases[i].wanted->Covers(*cases[i].index, cases[i].allowReverse, reverse), cases[i].covers) << i;
    if (cases[i].covers) {
      EXPECT_EQ(reverse, cases[i].reverse) << i;
    }
  }

  // Calculated definitions compare by syntax and exact source: a and b match, a and c differ only
  // in language.
  TZelSortDef a(u"a", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"x+1"));
  TZelSortDef b(u"b", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"x+1"));
  TZelSortDef c(u"c", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"x+1"));
  bool reverse = true;
  EXPECT_TRUE(a.Covers(b, false, reverse));
  EXPECT_FALSE(reverse);
  EXPECT_FALSE(a.Covers(c, false, reverse));
  // A calculated and a column definition never cover each other in either order.
  EXPECT_FALSE(a.Covers(*Levels({{4, 1, 4}}), true, reverse));
  EXPECT_FALSE(Levels({{4, 1, 4}})->Covers(a, true, reverse));

  reverse = true;
  EXPECT_TRUE(a.Equals(b, true, reverse));
  EXPECT_FALSE(reverse);
  TZelSortDef upper(u"u", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"X+1"));
  // Sources compare case-sensitively.
  EXPECT_FALSE(SameSortDefs(a, upper));  // sources compare exactly
  EXPECT_TRUE(SameSortDefs(*Levels({{4, 1, 4}}), *Levels({{4, 1, 4}})));
  // Uniqueness, size, direction and IsVarSize each make two definitions differ.
  EXPECT_FALSE(SameSortDefs(*Levels({{4, 1, 4}}), *Levels({{4, 1, 4}}, true)));
  EXPECT_FALSE(SameSortDefs(*Levels({{4, 1, 4}}), *Levels({{4, 1, 5}})));
  EXPECT_FALSE(SameSortDefs(*Levels({{4, 1, 4}}), *Levels({{4, 1, 4, true}})));
  SortDefPtr var = Levels({{4, 1, 4}});
  var->IsVarSize = true;
  EXPECT_FALSE(SameSortDefs(*Levels({{4, 1, 4}}), *var));

  EXPECT_TRUE(SortDefHasColumn(*Levels({{4, 1, 4}, {4, 7, 4}}), 7));
  EXPECT_FALSE(SortDefHasColumn(*Levels({{4, 1, 4}, {4, 7, 4}}), 2));
  // The calculated definition a has no column levels, so column 0 is not found.
  EXPECT_FALSE(SortDefHasColumn(a, 0));
}

TEST_F(SortDefs, CloneAndClear) {
  // This constructor takes a name, a flag and the owned calculation.
  TZelSortDef def(u"c", true, std::make_unique<FakeCalculation>(tesVelmoPL, u"n"));
  def.AddLevel(0, ctBigInt, 8);
  def.IsVarSize = true;
  def.SetSize(12);
  // CloneDef makes a deep copy: the copy has its own calculation object and keeps the size set by
  // SetSize and the name.
  auto copy = zel::CloneDef(def);
  EXPECT_TRUE(SameSortDefs(def, *copy));
  EXPECT_EQ(copy->Size(), 12);
  EXPECT_EQ(copy->Name(), u"c");
  ASSERT_NE(copy->Calculation(), nullptr);
  EXPECT_NE(copy->Calculation(), def.Calculation());
  // Clear drops the levels, the calculated flag and the calculation, leaving the definition to be
  // filled again.
  def.Clear();
  EXPECT_FALSE(def.IsCalculated);
  EXPECT_EQ(def.LevelCount, 0);
  EXPECT_EQ(def.Calculation(), nullptr);
  // A plain definition starts at size 4.
  EXPECT_EQ(TZelSortDef(u"plain").Size(), 4);
  EXPECT_EQ(TZelSortDef(u"s", true, false, u"src").Source(), u"src");
  for (int i = 0; i < TZelSortDef::kMaxLevels; ++i) def.AddLevel(int16_t(i + 1), ctByte, 2);
  // After kMaxLevels levels, a further AddLevel fails a precondition.
  EXPECT_THROW(def.AddLevel(257, ctByte, 2), EKxPreconditionFailed);
}

// Key and entry sizes of indexes over one column set at each level.
TEST_F(SortDefs, KeySizesAtEveryLevel) {
  // Name is nullable from level 4, so its size grows from 31 to 32 bytes. The key covers Name,
  // Amount and Day, the loop skipping the Id column.
  for (int16_t level = 1; level <= 6; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    bool n = level >= 4;
    TZelColumnDefs columns;
    columns.Add(u"Id", T::GetDataType(ctRecordId, false, level), 0);              // 4
    columns.Add(u"Name", T::GetStringType(ctString, n, level, u"", 30), 0);       // 31 or 32
    columns.Add(u"Amount", T::GetDataType(ctInteger, true, level), 0);            // 5
    columns.Add(u"Day", T::GetDataType(ctDate, true, level), 0);                  // 4
    TZelSortDef def(u"k");
    for (int c = 1; c < columns.Count(); ++c)
      def.AddLevel(int16_t(c + 1), uint8_t(columns[c]->ColumnType()), columns[c]->Size);
    // At level 6 that is 32 + 5 + 4 = 41 bytes.
    int32_t key = (n ? 32 : 31) + 5 + 4;
    EXPECT_EQ(CalcKeySize(def, level), key);
    // An index entry is the key plus 4 bytes in front, so an index on the 4-byte record id alone
    // needs 8.
    EXPECT_EQ(CalcIndexInfoSize(def, level), key + 4);
    TZelSortDef id(u"id");
    id.AddLevel(1, ctRecordId, columns[0]->Size);
    EXPECT_EQ(CalcIndexInfoSize(id, level), 8);
    // A calculated key takes 256 bytes up to level 5, its level's size at 6.
    TZelSortDef calc(u"c", false, std::make_unique<FakeCalculation>(tesVelmoSQL, u"Amount*2"));
    calc.AddLevel(0, ctBigInt, 9);
    // A calculated key takes 256 bytes up to level 5, and the level's declared 9 bytes only at
    // level 6.
    EXPECT_EQ(CalcKeySize(calc, level), level > 5 ? 9 : 256);
    EXPECT_EQ(CalcIndexInfoSize(calc, level), (level > 5 ? 9 : 256) + 4);
  }
}

// Each case names a 1-based level, the key bytes, whether a null byte leads, the table level, the
// declared size and the expected byte count.
TEST_F(SortDefs, VariableSizeKeyParts) {
  TZelSortDef def(u"v");
  def.IsVarSize = true;
  def.AddLevel(2, ctString, 22);       // nullable VARCHAR(20) at level 6
  def.AddLevel(3, ctWideString, 43);   // nullable VARWCHAR(20)
  def.AddLevel(4, ctInteger, 5);
  // Declared 303 bytes needs two length bytes; the 257 of the next level needs only one.
  def.AddLevel(5, ctString, 303);      // nullable VARCHAR(300)
  def.AddLevel(6, ctString, 257);      // nullable VARCHAR(255): one length byte
  struct Case {
    int level;
    std::vector<uint8_t> bytes;
    bool nullByte;
    int tableLevel, declared, size;
  } cases[] = {
      {1, {1, 3, 'a', 'b', 'c'}, true, 6, 22, 5},
      {1, {0, 9, 9}, true, 6, 22, 1},  // null: the null byte alone
      {1, {3, 'a', 'b', 'c'}, false, 6, 21, 4},
      {1, {3, 'a', 'b', 'c'}, true, 5, 22, 4},  // below level 6 the null byte is not in front
      {2, {1, 2, 0, 'a', 0, 'b', 0}, true, 6, 43, 7},
      {3, {1, 2, 3, 4, 5}, true, 6, 5, 5},  // a fixed part
      {4, {1, 2, 1}, true, 6, 303, 261},  // two length bytes
      {5, {1, 255}, true, 6, 257, 257},  // 257 with a null byte: one length byte
  };
  // Keys are padded to 400 bytes so a length read from them never runs past the buffer.
  for (const auto& c : cases) {
    std::vector<uint8_t> key = c.bytes;
    key.resize(400);
    // Example: {1, 3, 'a','b','c'} is a null byte, a length of 3 and 3 bytes, giving 5. For the
    // 303-byte level, {1, 2, 1} gives a length of 2 + 1*256 = 258, so 1 + 2 + 258 = 261.
    EXPECT_EQ(CalcKeyFieldSize(key.data(), def, c.level, c.nullByte, c.tableLevel, c.declared), c.size)
        << c.level << " " << c.size;
  }
  // A part claiming more than its level holds comes from a damaged index.
  std::vector<uint8_t> key = {1, 200};
  // The key claims 200 bytes in a level declared as 22, which raises error 95.
  key.resize(400);
  try {
    CalcKeyFieldSize(key.data(), def, 1, true, 6, 22);
    FAIL() << "accepted";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 95);
  }
  key = {1, 0xFF, 0xFF};
  key.resize(400);
  // The two length bytes 0xFFFF are far beyond the 43 declared for the wide level.
  EXPECT_THROW(CalcKeyFieldSize(key.data(), def, 2, true, 6, 43), EZelEngine);
  // Not variable-size: the level's size whatever the bytes.
  def.IsVarSize = false;
  // Without IsVarSize the declared size is returned and the bytes are not read.
  EXPECT_EQ(CalcKeyFieldSize(key.data(), def, 1, true, 6, 22), 22);
}

TEST(IndexInfo, ClearCopyAndTheLinkTableView) {
  auto a = std::make_unique<TZelLongIndexInfo>();
  auto b = std::make_unique<TZelLongIndexInfo>();
  // Filling the entry with 0x5A makes untouched bytes visible.
  std::memset(a->Bytes(), 0x5A, kMaxIndexInfoSize);
  // ClearIndexInfo zeroes bytes 4 up to the given length, keeping the 4-byte DateiVerweis at the
  // front and everything past the length.
  ClearIndexInfo(*a, 10);
  EXPECT_EQ(a->DateiVerweis, 0x5A5A5A5A);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(a->Bytes()[i], 0) << i;
  EXPECT_EQ(a->Bytes()[10], 0x5A);
  // A length beyond the entry is clipped, so the last key byte is zeroed without writing past it.
  ClearIndexInfo(*a, 100000);  // clipped to the entry
  EXPECT_EQ(a->Key[kMaxKeySize - 1], 0);
  a->SetAdlRecNo(7);
  a->SetADL_Nr(8);
  a->SetRec_Nr(9);
  a->SetMask(0xBEEF);
  EXPECT_EQ(a->AdlRecNo(), 7);
  EXPECT_EQ(a->ADL_Nr(), 8);
  EXPECT_EQ(a->Rec_Nr(), 9);
  EXPECT_EQ(a->Mask(), 0xBEEF);
  // ADL_Nr is stored inside the key, as its first byte shows.
  EXPECT_EQ(a->Key[0], 8);
  // Only the first 14 bytes are copied.
  CopyIndexInfo(*b, *a, 14);
  EXPECT_EQ(std::memcmp(a->Bytes(), b->Bytes(), 14), 0);
  EXPECT_EQ(b->Key[10], 0);
}

// ---- check and candidate-key definitions ----------------------------------------------------------

TEST_F(SortDefs, CheckDefinitionOwnsItsCondition) {
  // A check definition owns its condition.
  TZelCheckDef check(u"positive", std::make_unique<FakeCondition>(tesVelmoSQL, u"Amount > 0"));
  // The clone gets its own condition with the same source and syntax.
  auto copy = zel::CloneDef(check);
  ASSERT_NE(copy->Condition(), nullptr);
  EXPECT_NE(copy->Condition(), check.Condition());
  EXPECT_EQ(copy->Condition()->Source(), u"Amount > 0");
  EXPECT_EQ(copy->Condition()->Syntax(), tesVelmoSQL);
  EXPECT_TRUE(copy->Condition()->Evaluate());
  // A null condition clones to null.
  TZelCheckDef none(u"none", nullptr);
  EXPECT_EQ(zel::CloneDef(none)->Condition(), nullptr);
}

TEST_F(SortDefs, CandidateKeyNames) {
  // Column names may be written as ${A}, $B or bare C; each form yields the plain name.
  TZelCandidateKeyDef key(u"pk", true, u"${A},$B,C");
  ASSERT_EQ(key.ColumnCount(), 3);
  EXPECT_EQ(key.GetColumnName(0), u"A");
  EXPECT_EQ(key.GetColumnName(1), u"B");
  EXPECT_EQ(key.GetColumnName(2), u"C");
  EXPECT_EQ(key.ColumnNamesStr(), u"A,B,C");
  // ColumnNamesStr joins plain names, while ColumnNamesZel writes each one as ${name}.
  EXPECT_EQ(key.ColumnNamesZel(), u"${A},${B},${C}");
  // An index past the last column raises EListError.
  EXPECT_THROW(key.GetColumnName(3), EListError);
  key.AddColumnName(u"$D");
  EXPECT_EQ(key.ColumnNamesStr(), u"A,B,C,D");

  key.SetIndexDef(std::make_unique<TZelSortDef>(u"served"));
  auto copy = zel::CloneDef(key);
  EXPECT_TRUE(copy->IsPrimaryKey());
  EXPECT_EQ(copy->ColumnCount(), 4);
  // The clone copies the names and the primary-key flag but not the serving index.
  EXPECT_EQ(copy->IndexDef(), nullptr);  // the serving index is set again by the table

  // Braces allow spaces inside a name, and the space after the comma is dropped.
  TZelCandidateKeyDef braces(u"uk", false, u"{First Name}, $Last");
  EXPECT_EQ(braces.GetColumnName(0), u"First Name");
  EXPECT_EQ(braces.GetColumnName(1), u"Last");

  // Both text forms read back into the same names.
  for (const String& text : {braces.ColumnNamesZel(), braces.ColumnNamesStr()}) {
    // Both text forms parse back to the same two names, including the space in the braced name.
    TZelCandidateKeyDef back(u"uk", false, text);
    ASSERT_EQ(back.ColumnCount(), 2) << U8(text);
    EXPECT_EQ(back.GetColumnName(0), u"First Name");
    EXPECT_EQ(back.GetColumnName(1), u"Last");
  }
}

TEST_F(SortDefs, KeySpecIsCutToItsFields) {
  String longName(50, u'n');
  String columns;
  // Sixty names give a list longer than the 255 characters the spec holds.
  for (int i = 0; i < 60; ++i) columns += (i ? u"," : u"") + String(u"Col") + os::IntToStr(i);
  TZelCandidateKeyDef key(longName, true, columns);
  TZelKeySpec spec;
  key.GetKeySpec(spec);
  EXPECT_TRUE(spec.IsPrimaryKey);
  // The name is cut to 40 characters.
  EXPECT_EQ(String(spec.Name), String(40, u'n'));
  EXPECT_EQ(String(spec.Fields), key.ColumnNamesStr().substr(0, 255));
  // The fields are cut to 255 characters and zero-terminated.
  EXPECT_EQ(spec.Fields[255], 0);
  // These offsets pin the record layout of TZelKeySpec.
  EXPECT_EQ(offsetof(TZelKeySpec, Name), 2u);
  EXPECT_EQ(offsetof(TZelKeySpec, Fields), 84u);
}

TEST_F(SortDefs, TypeDefinitionClone) {
  // Cloning keeps the name and both type codes.
  TZelTypeDef def(u"Money", 3, 20);
  auto copy = zel::CloneDef(def);
  EXPECT_EQ(copy->Name(), u"Money");
  EXPECT_EQ(copy->TypeCode, 3);
  EXPECT_EQ(copy->SuperTypeCode, 20);
}

// ---- the services' factories ------------------------------------------------------------------------

class ServicesFactories : public SortDefs {
 protected:
  // Each factory records the source it receives in calls_ and returns a fake of the requested
  // kind.
  void SetUp() override {
    SortDefs::SetUp();
    services_ = std::make_unique<TZelServices>(1);
    services_->SetOnCreateCalculation([this](TZelExpressionSyntax Kind, const String& Source) {
      calls_.push_back(Source);
      return std::make_unique<FakeCalculation>(Kind, Source);
    });
    services_->SetOnCreateCondition([this](TZelExpressionSyntax Kind, const String& Source) {
      calls_.push_back(Source);
      return std::make_unique<FakeCondition>(Kind, Source);
    });
  }
  // The services are released before the base TearDown, so they do not outlive the engine test
  // environment.
  void TearDown() override {
    services_.reset();
    SortDefs::TearDown();
  }
  std::unique_ptr<TZelServices> services_;
  std::vector<String> calls_;
};

TEST_F(ServicesFactories, StoredFormsChooseTheLanguage) {
  struct Case {
    const char16_t* source;
    int level;
    TZelExpressionSyntax kind;
    const char16_t* text;
  } cases[] = {
      {u"@a+1", 5, tesVelmoPL, u"a+1"},   {u"@a+1", 3, tesVelmoPL, u"@a+1"}, {u"a+1", 6, tesVelmoSQL, u"a+1"},
      {u"a+1", 4, tesVelmoPL, u"a+1"},    {u"", 5, tesVelmoSQL, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.source) + " " + std::to_string(c.level));
    std::unique_ptr<TZelCalculation> calc = services_->CreateCalculation(String(c.source), c.level);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->Kind(), c.kind);
    EXPECT_EQ(calc->Source(), c.text);
    // GetCalculationDef turns the object back into the stored text for the same level, so every
    // case round-trips exactly.
    EXPECT_EQ(TZelServices::GetCalculationDef(*calc, c.level), String(c.source));
    std::unique_ptr<TZelCondition> cond = services_->CreateCondition(String(c.source), c.level);
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(cond->Syntax(), c.kind);
    EXPECT_EQ(cond->Source(), c.text);
    // Conditions follow the same rules through their own factory.
    EXPECT_EQ(TZelServices::GetConditionDef(*cond, c.level), String(c.source));
  }
  // A prepared calculation computes through the interface.
  auto calc = services_->CreateCalculation(tesVelmoSQL, u"a");
  // Preparing against relation 3 records it in UsedRelations and gives the result type used below.
  calc->Prepare(3, {tpoCaseInsensitive});
  EXPECT_TRUE(RltnIdxInSet(calc->UsedRelations(), 3));
  TZelValueGuard v(calc->ResultType());
  calc->Calculate(v.Value);
  // The fake calculation always yields 42.
  EXPECT_EQ(v.Type()->GetInteger(v.Value), 42);
  auto copy = calc->Clone();
  // A clone is unprepared: no result type and no relations until prepared again or forced.
  EXPECT_EQ(copy->ResultType(), nullptr);  // a copy is prepared again
  EXPECT_TRUE(IsEmptyRltnIdxSet(copy->UsedRelations()));
  copy->ForceResultType(T::GetDataType(ctBigInt, true, 6));
  EXPECT_EQ(copy->ResultType(), T::GetDataType(ctBigInt, true, 6));
}

TEST_F(ServicesFactories, CalculatedIndexFromAVectorUsesTheServices) {
  // A procedural source whose text begins with "@".
  TZelSortDef def(u"calc", false, std::make_unique<FakeCalculation>(tesVelmoPL, u"@x"));
  def.AddLevel(0, ctBigInt, 8);
  uint8_t v[kSortVectorSize];
  def.GetVectorData(v);
  TZelSortDef low(u"low");
  // CreateIndexCalculation builds the calculation through the given services' factory, passing the
  // table level.
  low.SetVectorData(v, 3, CreateIndexCalculation, services_.get());
  ASSERT_NE(low.Calculation(), nullptr);
  EXPECT_EQ(low.Calculation()->Kind(), tesVelmoPL);
  // At level 3 the text is kept whole as procedural source.
  EXPECT_EQ(low.Calculation()->Source(), u"@x");  // up to level 4 the text is kept whole
  TZelSortDef high(u"high");
  high.SetVectorData(v, 6, CreateIndexCalculation, services_.get());
  EXPECT_EQ(high.Calculation()->Kind(), tesVelmoPL);
  // At level 6 the "@" is stripped and still selects procedural.
  EXPECT_EQ(high.Calculation()->Source(), u"x");
  // The factory received the two texts in order, one per read.
  EXPECT_EQ(calls_, (std::vector<String>{u"@x", u"x"}));
}

TEST_F(ServicesFactories, TheServicesOwnASorterOverTheirStack) {
  TZelSorter& sorter = services_->Sorter();
  // The sorter uses the services' own stack.
  EXPECT_EQ(sorter.Stack(), &services_->Stack());
  sorter.InitSort();
  int32_t item = 5;
  // Sorting pushes the item onto that stack, and ExitSort empties it again.
  sorter.ToSort(&item, 4);
  EXPECT_FALSE(services_->Stack().Empty());
  sorter.ExitSort();
  EXPECT_TRUE(services_->Stack().Empty());
}

}  // namespace
