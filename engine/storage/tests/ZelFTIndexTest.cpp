// The full-text index: its file byte by byte, the word buffer against a
// model of what the items must say, and the dictionary look-ups.
#include <algorithm>
#include <map>
#include <random>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/tests/FullTextSupport.h"
#include "platform/os/OsCodePage.h"

namespace {

using namespace fulltexttest;
using Item = TZelFulltextIndex::Item;

// Reads four bytes from At as a little-endian unsigned value, lowest byte first; for example, the
// bytes 00 10 00 00 give 4096. There is no bounds check, so At + 3 must lie inside B, which the
// size assertion on the file secures before any read.
uint32_t Le32(const std::vector<uint8_t>& B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
// Reads two bytes the same way; the shifted bytes are summed as int and then cut to 16 bits, so
// 0x34, 0x12 gives 0x1234.
uint16_t Le16(const std::vector<uint8_t>& B, size_t At) { return uint16_t(B[At] | B[At + 1] << 8); }

// Adds nothing to FullTextFixture; the tests use it only so that each TEST_F gets the fixture's
// setup and the dictionary and index helpers.
class FullTextIndexTest : public FullTextFixture {};

// ---- the file -------------------------------------------------------------------------------------

TEST_F(FullTextIndexTest, PageZeroAndItemSizesByLevelAndColumnCount) {
  // One case gives a level, how many columns the index covers, and the item size expected both
  // from ItemSize() and from the key-size field of page zero.
  struct Case {
    int16_t Level;
    int Columns;
    int ItemSize;
  };
  // At level 5 the item size is 10 for any column count. At level 6 it is 10 up to 8 columns, 12
  // from 9 to 16, 14 at 17, and 18 at both 33 and 64, so the size grows in steps with the column
  // count rather than per column.
  const Case cases[] = {{5, 1, 10},  {5, 8, 10},  {5, 9, 10},  {5, 16, 10}, {5, 17, 10}, {5, 33, 10}, {5, 64, 10},
                        {6, 1, 10},  {6, 8, 10},  {6, 9, 12},  {6, 16, 12}, {6, 17, 14}, {6, 33, 18}, {6, 64, 18}};
  // One dictionary serves every case, while each case writes its own file f0.zelf, f1.zelf and so
  // on, so no case opens bytes another case left behind.
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << ", " << c.Columns << " columns");
    const std::string file = "f" + std::to_string(n++) + ".zelf";
    std::vector<int16_t> columns;
    // Column numbers 3, 5, 7 and so on make a stored number differ from its position, so the reads
    // of page zero below check real column numbers, not indexes.
    for (int i = 0; i < c.Columns; ++i) columns.push_back(int16_t(2 * i + 3));
    TZelFulltextIndex& index = MakeIndex(dict, c.Level, columns, file);
    EXPECT_EQ(index.ItemSize(), c.ItemSize);
    // The inserts run between StartScan and ApplyScan, the bracket every test here keeps. Flush
    // comes before Close, so the later raw read of the file sees the written page.
    index.StartScan();
    // The last column's text, so that the mask's highest bit is used.
    index.InsertStrings(Texts({{columns.back(), u"alma korte alma"}, {columns.front(), u"szilva"}}), 7);
    index.ApplyScan();
    index.Flush();
    // Taken while the index is still open, to compare with what the reopened file gives back.
    const std::vector<Item> before = Items(index);
    index.Close();

    // Page zero as read here: a fixed 32-bit value at offset 0, the level at 4, the tree page size
    // at 6, and the key size at 10. The column list starts at 6 + 24 = 30, as a 16-bit count
    // followed by one 16-bit number per column.
    const std::vector<uint8_t> bytes = ReadHost(file);
    ASSERT_GE(bytes.size(), 4096u);
    EXPECT_EQ(Le32(bytes, 0), 15021999u);
    EXPECT_EQ(Le16(bytes, 4), uint16_t(c.Level));
    EXPECT_EQ(Le32(bytes, 6), 4096u);                 // tree page size
    EXPECT_EQ(Le16(bytes, 10), uint16_t(c.ItemSize));  // key size
    size_t at = 6 + 24;
    ASSERT_EQ(Le16(bytes, at), c.Columns);
    at += 2;
    for (int16_t col : columns) {
      EXPECT_EQ(Le16(bytes, at), uint16_t(col));
      at += 2;
    }
    // Only from level 6 does a separator list follow the columns: a 16-bit count, 73 here, then
    // that many UTF-16 units, of which the first 32 are the control separators. Below level 6 the
    // dictionary name comes right after the columns.
    if (c.Level >= 6) {
      const uint16_t count = Le16(bytes, at);
      ASSERT_EQ(count, 73);
      String stored;
      for (uint16_t k = 0; k < count; ++k) stored.push_back(char16_t(Le16(bytes, at + 2 + 2 * k)));
      EXPECT_EQ(stored, TZelFulltextIndex::DefaultSeparators6());
      EXPECT_EQ(stored.substr(0, 32), TZelFulltextIndex::ControlSeparators());
      at += 2 + 2 * count;
    }
    // The dictionary name is a 16-bit length, 4, followed by one byte per character, "dict"; after
    // the name comes a 16-bit field expected to hold 1.
    ASSERT_EQ(Le16(bytes, at), 4);
    EXPECT_EQ(std::string(bytes.begin() + long(at) + 2, bytes.begin() + long(at) + 6), "dict");
    at += 6;
    EXPECT_EQ(Le16(bytes, at), 1);

    // Reopening must give back the level, the column list, the dictionary name and the same three
    // items in the same order: "alma" counted twice, plus "korte" and "szilva", all in record 7.
    TZelFulltextIndex& reopened = OpenIndex(&dict, file);
    EXPECT_EQ(reopened.Version(), c.Level);
    EXPECT_EQ(reopened.Columns(), columns);
    EXPECT_EQ(reopened.DictionaryName(), u"dict");
    EXPECT_TRUE(reopened.AutoInsert());
    const std::vector<Item> after = Items(reopened);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].RecordNo, 7);
      EXPECT_EQ(after[i].WordId, before[i].WordId);
      EXPECT_EQ(after[i].Count, before[i].Count);
      EXPECT_EQ(after[i].Mask, before[i].Mask);
    }
    // This is the flag of the last column's position; for 64 columns it is bit 63, so the shift
    // stays inside 64 bits.
    const uint64_t last = uint64_t(1) << (c.Columns - 1);
    // "alma" is the only word written twice, so it is the only item with count 2. Its text sits
    // only in the last column, so at level 6 the mask is exactly that one bit; a level-5 item
    // reads back with an all-ones mask.
    const Item alma = *std::find_if(after.begin(), after.end(), [](const Item& i) { return i.Count == 2; });
    EXPECT_EQ(alma.Count, 2);
    EXPECT_EQ(alma.Mask, c.Level >= 6 ? last : ~uint64_t(0));
    // Read without the control characters (below level 6 the default's
    // TAB, LF and CR too).
    String fiveWithout = TZelFulltextIndex::DefaultSeparatorsUpTo5();
    // Drops every character below 0x20 from the level-5 default, to match what Separators()
    // reports.
    std::erase_if(fiveWithout, [](char16_t Ch) { return Ch < 0x20; });
    // At level 6 the reported list is the stored default without its first 32 control characters.
    EXPECT_EQ(reopened.Separators(), c.Level >= 6 ? TZelFulltextIndex::DefaultSeparators6().substr(32) : fiveWithout);
    reopened.Close();
  }
}

TEST_F(FullTextIndexTest, SeparatorsAndColumns) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& six = MakeIndex(dict, 6, {2, 5}, "six.zelf");
  // Control characters are kept in front, never twice.
  six.SetSeparators(String(u" ;\x01\u00A0"));
  EXPECT_EQ(six.Separators(), u" ;");
  // The stored form is the control set followed by the visible separators, so the \x01 given here
  // is not stored a second time.
  EXPECT_EQ(six.StoredSeparators(), TZelFulltextIndex::ControlSeparators() + u" ;");
  six.Flush();
  six.Close();
  // The visible list must survive Flush, Close and a reopen unchanged.
  EXPECT_EQ(OpenIndex(&dict, "six.zelf").Separators(), u" ;");

  TZelFulltextIndex& five = MakeIndex(dict, 5, {2}, "five.zelf");
  // The FAIL makes sure the level-5 call really throws, and does not just return.
  try {
    five.SetSeparators(u" ");
    FAIL() << "separators set below level 6";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kFeatureNotAtLevel);
  }
  // Columns 1 to 65 are one more than a 64-bit mask can flag, so SetColumns must refuse them.
  std::vector<int16_t> many(65, 1);
  for (size_t i = 0; i < many.size(); ++i) many[i] = int16_t(i + 1);
  EXPECT_THROW(five.SetColumns(many), EZelEngine);

  // An empty column list gives the all-ones mask, which means every column.
  EXPECT_EQ(six.CalcColumnMask({}), ~uint64_t(0));
  TZelFulltextIndex& cols = MakeIndex(dict, 6, {2, 5, 9}, "cols.zelf");
  // The mask bits go by position in the index's list {2, 5, 9}, not by column number. Column 9 at
  // position 2 gives 4, and column 2 at position 0 gives 1, so the result is 5 whatever the
  // argument order. Column 3 is not in the index, so asking for it throws.
  EXPECT_EQ(cols.CalcColumnMask({9, 2}), 5u);
  EXPECT_TRUE(cols.IncludesColumn(5));
  EXPECT_FALSE(cols.IncludesColumn(3));
  // Only the listed numbers count as included; 0, 3 and 10 all fall outside.
  EXPECT_FALSE(cols.IncludesColumn(0));
  EXPECT_FALSE(cols.IncludesColumn(10));
  EXPECT_THROW(cols.CalcColumnMask({3}), EZelEngine);
}

TEST_F(FullTextIndexTest, DictionaryNameOutsideTheCodePageIsRefused) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  (void)dict;
  // Built directly rather than through MakeIndex, so the name can be set before NewFile; it is
  // destroyed at the end of the test.
  TZelFulltextIndex index(u"ft", NewStorage(), 6);
  index.SetFileName(Path("bad.zelf"));
  // These CJK characters lie outside the ANSI code page, in which the name is stored one byte per
  // character, so NewFile must throw kInvalidTableOrIndexName and leave the index closed.
  index.SetDictionaryName(u"\u4E2D\u6587");
  index.SetColumns({2});
  try {
    index.NewFile();
    FAIL() << "made";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kInvalidTableOrIndexName);
  }
  EXPECT_FALSE(index.IsOpen());
}

TEST_F(FullTextIndexTest, DictionaryNeedsWordIndexAndRecordId) {
  // There are two faulty dictionaries. noid.zelt indexes Word but has no record-id column.
  // noindex.zelt has the record-id column R but no index on Word. Both are opened with rights 15
  // before being handed to the index.
  ASSERT_EQ(Create("noid.zelt", 6, {{u"Word", ctWideString, 30}}), 0);
  auto noId = session_->NewTable(Path("noid.zelt"));
  noId->SetRights(15);
  ASSERT_EQ(noId->Open(false), 0);
  ASSERT_GE(noId->CreateIndex(u"ByWord", u"Word", false, 0, nullptr), 0);
  ASSERT_EQ(Create("noindex.zelt", 6, {{u"Word", ctWideString, 30}, {u"R", ctRecordId, 1}}), 0);
  auto noIndex = session_->NewTable(Path("noindex.zelt"));
  noIndex->SetRights(15);
  ASSERT_EQ(noIndex->Open(false), 0);
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& index = MakeIndex(dict, 6, {2});
  // Returns the exception's message as UTF-8, or an empty string when nothing is thrown, so a
  // failed expectation shows which check fired, or that none did.
  const auto message = [&](TZelBaseTable& T) {
    try {
      index.SetDictionaryAccessor(std::make_unique<TZelAccessor>(&T, u"ft"));
    } catch (const Exception& e) {
      return os::StringToUtf8(e.Message());
    }
    return std::string();
  };
  // Each table passes one check and fails the other, so each message pins down one requirement.
  EXPECT_EQ(message(*noIndex), "Full-text index needs index on keyword column in dictionary table");
  EXPECT_EQ(message(*noId), "Full-text index needs a record-id column in dictionary table");
  noId->Close();
  noIndex->Close();
}

// Damaged definition blocks close the index with error 28.
TEST_F(FullTextIndexTest, DamagedDefinitionIsRefused) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  // Builds a valid two-column file, then corrupts one 16-bit field per case, so the refusal can be
  // traced to that field alone.
  TZelFulltextIndex& index = MakeIndex(dict, 6, {2, 3});
  index.Flush();
  index.Close();
  const std::vector<uint8_t> good = ReadHost("ft.zelf");
  struct Case {
    const char* Name;
    size_t At;
    uint16_t Value;
  };
  // Offset 30 is where the column list starts, as in the first test. The count is at d, the two
  // columns at d + 2 and d + 4, and the separator count at d + 6. The name length is at d + 8 + 2
  // × 73, after the 73 default separators. The level is at offset 4.
  const size_t d = 30;
  // "nine columns" keeps the stored item size of 10, while the item-size table gives 12 for nine
  // columns at level 6, so the two disagree.
  const Case cases[] = {
      {"negative column count", d, 0xFFFF},
      {"65 columns", d, 65},
      {"column number 0", d + 2, 0},
      {"column number negative", d + 4, 0x8001},
      {"nine columns (item size)", d, 9},
      {"separators past the page", d + 6, 3000},
      {"name past the page", d + 8 + 2 * 73, 9000},
      {"level 9", 4, 9},
      {"level 0", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from a fresh copy of the good bytes and writes its value little-endian, so
    // 0x8001 goes in as 01 80.
    std::vector<uint8_t> bytes = good;
    bytes[c.At] = uint8_t(c.Value);
    bytes[c.At + 1] = uint8_t(c.Value >> 8);
    {
      std::ofstream out(dir_.File("bad.zelf"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Each open must fail with kInconsistentIndexDefinition, with a message that names the file,
    // and must leave the index closed.
    TZelFulltextIndex bad(u"ft", NewStorage(), 6);
    bad.SetFileName(Path("bad.zelf"));
    try {
      bad.Open();
      FAIL() << "opened";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), err::kInconsistentIndexDefinition);
      EXPECT_NE(os::StringToUtf8(e.Message()).find("bad.zelf"), std::string::npos);
    }
    EXPECT_FALSE(bad.IsOpen());
  }
}

// ---- the word buffer --------------------------------------------------------------------------------

struct Step {
  // Insert and Remove take their texts from New, Update reads both Old and New, and Apply ignores
  // Record and both lists.
  enum Kind { Insert, Remove, Update, Apply } kind;
  int32_t Record;
  std::vector<std::pair<int32_t, String>> Old, New;
};

struct Expect {
  const char16_t* Word;
  int32_t Record;
  // A count of 0 passes if the word is missing from the dictionary or has no item for that record.
  int32_t Count;  // 0: no item
  uint64_t Mask;
};

// Each case gets its own dictionary and index file. One StartScan opens the run, each step makes
// its call in order, and a final ApplyScan ends it before the items are read.
TEST_F(FullTextIndexTest, SmallCases) {
  struct Case {
    const char* Name;
    int16_t Level;
    std::vector<int16_t> Columns;
    std::vector<Step> Steps;
    std::vector<Expect> Expected;
  };
  // "a " repeated 300 times puts 300 "a"s in one column: more than a one-byte count can hold at
  // level 6, which saturates at 255, while level 5 keeps 300.
  const String many300 = [] {
    String s;
    for (int i = 0; i < 300; ++i) s += u"a ";
    return s;
  }();
  // For worked values, take "a b a" in column 1: "a" gets count 2, "b" count 1, both with mask 1.
  // When "v" (count 1 in column 1, count 2 in column 2) loses its column-2 text, count 1 and mask
  // 1 remain, while "u" gets mask 2. Replacing 300 saturated "a"s with one "a" still leaves an
  // item with count 1.
  const std::vector<Case> cases = {
      {"a b a in record 7", 6, {1}, {{Step::Insert, 7, {}, {{1, u"a b a"}}}}, {{u"a", 7, 2, 1}, {u"b", 7, 1, 1}}},
      {"removed and added again before the apply",
       6,
       {1},
       {{Step::Insert, 3, {}, {{1, u"x y x"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Remove, 3, {}, {{1, u"x y x"}}},
        {Step::Insert, 3, {}, {{1, u"x y x"}}}},
       {{u"x", 3, 2, 1}, {u"y", 3, 1, 1}}},
      {"x y in column 1 becomes x in column 2",
       6,
       {1, 2},
       {{Step::Insert, 4, {}, {{1, u"x y"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 4, {{1, u"x y"}}, {{2, u"x"}}}},
       {{u"x", 4, 1, 2}, {u"y", 4, 0, 0}}},
      {"a one-byte count saturates", 6, {1}, {{Step::Insert, 1, {}, {{1, many300}}}}, {{u"a", 1, 255, 1}}},
      {"a saturated count keeps a word still there",
       6,
       {1},
       {{Step::Insert, 1, {}, {{1, many300}}}, {Step::Apply, 0, {}, {}}, {Step::Update, 1, {{1, many300}}, {{1, u"a"}}}},
       {{u"a", 1, 1, 1}}},
      {"a saturated count loses a word gone",
       6,
       {1},
       {{Step::Insert, 1, {}, {{1, many300}}}, {Step::Apply, 0, {}, {}}, {Step::Update, 1, {{1, many300}}, {{1, u"b"}}}},
       {{u"a", 1, 0, 0}, {u"b", 1, 1, 1}}},
      {"two updates of one record in one scan",
       6,
       {1, 2},
       {{Step::Insert, 2, {}, {{1, u"w"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 2, {{1, u"w"}, {2, u""}}, {{1, u""}, {2, u"w"}}},
        {Step::Update, 2, {{1, u""}, {2, u"w"}}, {{1, u"w"}, {2, u""}}}},
       {{u"w", 2, 1, 1}}},
      {"a word in two columns, one removed",
       6,
       {1, 2},
       {{Step::Insert, 5, {}, {{1, u"v"}, {2, u"v v"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 5, {{2, u"v v"}}, {{2, u"u"}}}},
       {{u"v", 5, 1, 1}, {u"u", 5, 1, 2}}},
      {"level 5: two-byte counts, no mask", 5, {1, 2}, {{Step::Insert, 9, {}, {{2, u"q q q"}}}}, {{u"q", 9, 3, ~uint64_t(0)}}},
      // Below level 6 no mask tells that another column still holds the
      // word; the two-byte count, kept exact past 255, does.
      {"level 5: a count past 255 keeps a word another column holds",
       5,
       {1, 2},
       {{Step::Insert, 1, {}, {{1, many300}, {2, u"a"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 1, {{1, many300}}, {{1, u"b"}}}},
       {{u"a", 1, 1, ~uint64_t(0)}, {u"b", 1, 1, ~uint64_t(0)}}},
      {"level 5: a count past 255 stays exact across scans",
       5,
       {1, 2},
       {{Step::Insert, 1, {}, {{1, many300}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 1, {{2, u""}}, {{2, u"a"}}},
        {Step::Apply, 0, {}, {}},
        {Step::Update, 1, {{1, many300}}, {{1, u"b"}}}},
       {{u"a", 1, 1, ~uint64_t(0)}}},
      {"level 5: counts past 255", 5, {1}, {{Step::Insert, 1, {}, {{1, many300}}}}, {{u"a", 1, 300, ~uint64_t(0)}}},
      {"columns outside the index are not read", 6, {2}, {{Step::Insert, 1, {}, {{1, u"nope"}, {2, u"yes"}}}},
       {{u"yes", 1, 1, 1}, {u"nope", 1, 0, 0}}},
  };
  // n gives each case distinct file names for both the dictionary and the index.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelBaseTable& dict = MakeDictionary("d" + std::to_string(n) + ".zelt");
    TZelFulltextIndex& index = MakeIndex(dict, c.Level, c.Columns, "s" + std::to_string(n++) + ".zelf");
    index.StartScan();
    for (const Step& s : c.Steps) {
      switch (s.kind) {
        case Step::Insert: index.InsertStrings(Texts(s.New), s.Record); break;
        case Step::Remove: index.RemoveStrings(Texts(s.New), s.Record); break;
        case Step::Update: index.UpdateStrings(Texts(s.Old), Texts(s.New), s.Record); break;
        case Step::Apply: index.ApplyScan(); break;
      }
    }
    index.EliminateFrequentWords(0);  // nothing raises a frequency: drops nothing
    index.ApplyScan();
    const std::vector<Item> items = Items(index);
    for (const Expect& e : c.Expected) {
      SCOPED_TRACE(os::StringToUtf8(e.Word));
      // A word id of 0 means the word is not in the dictionary at all.
      const int32_t id = WordId(index, e.Word);
      auto it = std::find_if(items.begin(), items.end(),
                             [&](const Item& i) { return i.WordId == id && i.RecordNo == e.Record; });
      if (e.Count == 0) {
        EXPECT_TRUE(id == 0 || it == items.end());
        continue;
      }
      ASSERT_NE(id, 0);
      ASSERT_NE(it, items.end());
      EXPECT_EQ(it->Count, e.Count);
      EXPECT_EQ(it->Mask, e.Mask);
    }
  }
}

// Random inserts, removes and updates of texts in up to 10 columns, many
// scans; after each scan the items must be what the texts say.
TEST_F(FullTextIndexTest, WordBufferAgainstModel) {
  // The capitalised forms and accented letters are counted by whatever word id the dictionary
  // gives them, so whether "Alma" and "alma" share one id is left to the dictionary rather than
  // assumed by the model.
  const char16_t* vocabulary[] = {u"alma", u"körte", u"szilva", u"barack", u"meggy", u"dió", u"mogyoró", u"eper",
                                  u"málna", u"ribizli", u"Alma", u"KÖRTE", u"zab", u"rozs", u"árpa", u"búza"};
  std::mt19937 rng(99);
  // One of two round counts, 200 or 25, as LongOrShort picks.
  const int rounds = zeltest::LongOrShort(200, 25);
  // Level 6 runs first and level 5 second, on one random stream.
  for (int16_t level : {6, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    TZelBaseTable& dict = MakeDictionary("m" + std::to_string(level) + ".zelt");
    const int columnCount = 10;
    std::vector<int16_t> columns;
    for (int i = 0; i < columnCount; ++i) columns.push_back(int16_t(i + 1));
    TZelFulltextIndex& index = MakeIndex(dict, level, columns, "m" + std::to_string(level) + ".zelf");
    // The model: record -> column -> text.
    std::map<int32_t, std::map<int32_t, String>> texts;
    // Gives 0 to 4 words, each followed by ", " or " ", so an empty text is possible.
    const auto randomText = [&] {
      String s;
      const int words = int(rng() % 5);
      for (int i = 0; i < words; ++i) {
        s += vocabulary[rng() % std::size(vocabulary)];
        s += (rng() % 3 == 0) ? u", " : u" ";
      }
      return s;
    };
    const auto list = [](const std::map<int32_t, String>& Columns) {
      TZelBlobDataList l;
      for (const auto& [c, t] : Columns) l.push_back({c, AnsiString(), t});
      return l;
    };
    for (int round = 0; round < rounds; ++round) {
      index.StartScan();
      const int ops = 1 + int(rng() % 6);
      for (int op = 0; op < ops; ++op) {
        // With only 12 record numbers, records come back often. An absent record is inserted with
        // 1 to 4 column texts; the same column can be drawn twice, in which case the later text
        // wins. A present record is removed in 1 of 4 cases, and otherwise 1 to 3 of its columns
        // are rewritten.
        const int32_t record = 1 + int32_t(rng() % 12);
        auto it = texts.find(record);
        if (it == texts.end()) {
          std::map<int32_t, String> cols;
          for (int k = int(rng() % 4); k >= 0; --k) cols[1 + int32_t(rng() % columnCount)] = randomText();
          index.InsertStrings(list(cols), record);
          texts[record] = cols;
        } else if (rng() % 4 == 0) {
          index.RemoveStrings(list(it->second), record);
          texts.erase(it);
        } else {
          std::map<int32_t, String> changed = it->second;
          for (int k = int(rng() % 3); k >= 0; --k) changed[1 + int32_t(rng() % columnCount)] = randomText();
          // The old texts are the model's current ones, so the index is told exactly what it holds
          // for this record.
          index.UpdateStrings(list(it->second), list(changed), record);
          it->second = changed;
        }
      }
      index.ApplyScan();
      // Expected items: per (word id, record) the count and the mask.
      std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, uint64_t>> expected;
      // Splits each text on spaces and commas. The extra pass at i == size ends the last word.
      // Each word adds 1 to its (id, record) count and ORs in the bit column − 1, which equals the
      // column's position because the index covers columns 1 to 10 in order.
      for (const auto& [record, cols] : texts)
        for (const auto& [column, text] : cols) {
          String word;
          for (size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != u' ' && text[i] != u',') {
              word.push_back(text[i]);
              continue;
            }
            if (word.empty()) continue;
            const int32_t id = WordId(index, word);
            // Every word the model holds must already have an id, because the inserts add unknown
            // words to the dictionary.
            ASSERT_NE(id, 0) << os::StringToUtf8(word);
            auto& e = expected[{id, record}];
            ++e.first;
            e.second |= uint64_t(1) << (column - 1);
            word.clear();
          }
        }
      const std::vector<Item> items = Items(index);
      for (const Item& i : items) {
        auto e = expected.find({i.WordId, i.RecordNo});
        ASSERT_NE(e, expected.end()) << "round " << round << " word " << i.WordId << " record " << i.RecordNo << " count " << i.Count << " mask " << i.Mask;
        // At level 6 the count saturates at 255, while level 5 items report an all-ones mask.
        // Every item must be in the model, and then the equal sizes below rule out any item that
        // is missing.
        EXPECT_EQ(i.Count, std::min(e->second.first, 255));
        EXPECT_EQ(i.Mask, level >= 6 ? e->second.second : ~uint64_t(0));
      }
      ASSERT_EQ(items.size(), expected.size()) << "round " << round;
      int32_t count = 0, wrong = 0;
      // CheckTree fills both counts through its references, and the tree's count must agree with
      // the items read.
      index.CheckTree(count, wrong);
      EXPECT_EQ(count, int32_t(items.size()));
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Two spellings the built-in collation holds equal ("zú", "zü"), among
// words whose common-prefix order runs in circles, are one word of the
// record in either width of dictionary: one item with both columns' flags,
// also after the second column's spelling changes to the other one.
TEST_F(FullTextIndexTest, SpellingsHeldEqualShareOneItemInEitherWidth) {
  // These are eight distinct words. The column-2 word is one of them, so the record should hold
  // eight items in all.
  const String looping = u"zue z\u00fa z\u00fac z\u00fad zua z\u00faa z\u00fab zuc";
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "ANSI");
    TZelBaseTable& dict = MakeDictionary(wide ? "sw.zelt" : "sa.zelt", wide);
    TZelFulltextIndex& index = MakeIndex(dict, 6, {1, 2}, wide ? "sw.zelf" : "sa.zelf");
    // Both spellings must give one word id. Its item in record 1 has count 2, one from each
    // column, and mask 3, meaning both column positions.
    const auto expectOneItem = [&](const char* When) {
      SCOPED_TRACE(When);
      const int32_t id = WordId(index, u"z\u00fa");
      ASSERT_NE(id, 0);
      EXPECT_EQ(WordId(index, u"z\u00fc"), id);
      const std::vector<Item> items = Items(index);
      const auto it =
          std::find_if(items.begin(), items.end(), [id](const Item& I) { return I.WordId == id && I.RecordNo == 1; });
      ASSERT_NE(it, items.end());
      EXPECT_EQ(it->Count, 2);
      EXPECT_EQ(it->Mask, 3u);
      EXPECT_EQ(items.size(), 8u);
    };
    index.StartScan();
    index.InsertStrings(Texts({{1, looping}, {2, u"z\u00fa"}}), 1);
    index.ApplyScan();
    expectOneItem("inserted");
    index.StartScan();
    // Only column 2's spelling changes, to one held equal, so the item must not change.
    index.UpdateStrings(Texts({{1, looping}, {2, u"z\u00fa"}}), Texts({{1, looping}, {2, u"z\u00fc"}}), 1);
    index.ApplyScan();
    expectOneItem("the second column's spelling changed");
  }
}

// Words arriving sorted (a memo of a word list) cost no more than others.
TEST_F(FullTextIndexTest, SortedWordsStayQuick) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1});
  String text;
  // Each word is "w" followed by six base-26 letters of i, most significant first. For example, i
  // = 27 pushes b, b, a, a, a, a, which reverses to "waaaabb". Words therefore arrive in ascending
  // order and are all distinct, because 200000 is less than 26⁶.
  const int words = zeltest::LongOrShort(200000, 20000);
  for (int i = 0; i < words; ++i) {
    String w = u"w";
    for (int k = i, d = 0; d < 6; ++d, k /= 26) w.push_back(char16_t(u'a' + k % 26));
    std::reverse(w.begin() + 1, w.end());
    text += w + u" ";
  }
  index.StartScan();
  index.InsertStrings(Texts({{1, text}}), 1);
  // The count confirms that every distinct word was taken in; the test checks no timing.
  EXPECT_EQ(index.GetCurrentWordCount(), words);
}

// A fill gathers its items in a store of fixed-size chunks; at a chunk's
// exact end and one item past it, every item reaches the tree once, with
// its record and count (none lost to a place miscounted, none read from a
// slot never written).
TEST_F(FullTextIndexTest, AFillAtAndPastAGatheringChunksEndKeepsEveryItem) {
  constexpr int kWords = 64;
  // 262144 / 64 = 4096 records, each holding all 64 words once, gives 262144 items, the count the
  // test takes as one chunk's exact end. "utolso" in one extra record adds the single item past
  // it.
  constexpr int kRecords = (1 << 18) / kWords;
  for (const bool onePast : {false, true}) {
    SCOPED_TRACE(onePast ? "one item past the chunk" : "the chunk exactly");
    const std::string name = onePast ? "past" : "exact";
    TZelBaseTable& dict = MakeDictionary(name + ".zelt");
    TZelFulltextIndex& index = MakeIndex(dict, 6, {1}, name + ".zelf");
    String text;
    // Names are "w" plus two letters: w = 0 gives "waa" and w = 27 gives "wbb", so all 64 are
    // distinct.
    for (int w = 0; w < kWords; ++w) text += String(u"w") + char16_t(u'a' + w / 26) + char16_t(u'a' + w % 26) + u" ";
    const TZelBlobDataList texts = Texts({{1, text}});
    index.StartScan();
    // ApplyScan runs inside the BeginFill and EndFill bracket, before EndFill.
    index.BeginFill();
    for (int32_t r = 1; r <= kRecords; ++r) index.InsertStrings(texts, r);
    if (onePast) index.InsertStrings(Texts({{1, u"utolso"}}), kRecords + 1);
    index.ApplyScan();
    index.EndFill();
    const std::vector<Item> items = Items(index);
    // One item per word and record, each with count 1, because every word appears once per record.
    ASSERT_EQ(items.size(), size_t(kRecords) * kWords + (onePast ? 1 : 0));
    std::map<int32_t, std::vector<int32_t>> recordsByWord;
    size_t wrong = 0;
    for (const Item& i : items) {
      recordsByWord[i.WordId].push_back(i.RecordNo);
      wrong += i.Count != 1;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(recordsByWord.size(), size_t(kWords) + (onePast ? 1 : 0));
    for (const auto& [word, records] : recordsByWord) {
      if (onePast && word == WordId(index, u"utolso")) {
        EXPECT_EQ(records, std::vector<int32_t>{kRecords + 1});
        continue;
      }
      ASSERT_EQ(records.size(), size_t(kRecords)) << "word " << word;
      EXPECT_EQ(records.front(), 1);
      EXPECT_EQ(records.back(), kRecords);
      // greater_equal finds the first pair where a ≥ b; finding none proves each word's records
      // strictly rise, with no repeats.
      EXPECT_EQ(std::adjacent_find(records.begin(), records.end(), std::greater_equal<>()), records.end());
    }
  }
}

// ---- the dictionary --------------------------------------------------------------------------------------

// Hungarian words in both letter cases under the Hungarian collation (case
// ignored); in a wide dictionary ligatures expand, an ANSI one cannot hold
// them.
TEST_F(FullTextIndexTest, WordsAppendedAndFoundInAnsiAndWideDictionaries) {
  // Code page 1250 gives the Hungarian letters single bytes, which the ANSI record below relies
  // on.
  os::SetAnsiCodePage(1250);
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "ANSI");
    TZelBaseTable& dict = MakeDictionary(wide ? "w.zelt" : "a.zelt", wide, 6, 30, u"Hungarian");
    TZelFulltextIndex& index = MakeIndex(dict, 6, {1}, wide ? "w.zelf" : "a.zelf");
    EXPECT_EQ(index.WideDictionary(), wide);
    index.StartScan();
    // The two spellings of "tükörfúrógép" differ only in case, so the dictionary holds árvíztűrő,
    // tükörfúrógép, őszibarack and almafa: 4 words, plus encyclopædia in the wide dictionary for
    // 5.
    String text = u"árvíztűrő TÜKÖRFÚRÓGÉP Tükörfúrógép őszibarack";
    if (wide) text += u" Encyclopædia";
    index.InsertStrings(Texts({{1, text}}), 1);
    // Record 2's text comes as code-page bytes in the second field, with an empty wide string.
    TZelBlobDataList ansi{{1, os::StringToAnsi(u"ŐSZIBARACK almafa"), String()}};
    index.InsertStrings(ansi, 2);
    index.ApplyScan();
    EXPECT_EQ(dict.GetRecordCount(), wide ? 5 : 4);
    for (const char16_t* w : {u"árvíztűrő", u"tükörfúrógép", u"ŐSZIBARACK", u"almafa"})
      EXPECT_NE(WordId(index, w), 0) << os::StringToUtf8(w);
    EXPECT_EQ(WordId(index, u"ŐSZIBARACK"), WordId(index, u"őszibarack"));
    // "almaf" is only a prefix, and WordId finds no prefix match.
    EXPECT_EQ(WordId(index, u"almaf"), 0);
    // Searches every column through the all-ones mask and reports whether records 1 and 2 hit.
    const auto hits = [&](const String& Expression) {
      TZelFulltextResult result(10);
      index.Search(Expression, ~uint64_t(0), result);
      return std::make_pair(result.IsIncluded(1), result.IsIncluded(2));
    };
    EXPECT_EQ(hits(u"Őszibarack"), std::make_pair(true, true));
    EXPECT_EQ(hits(u"TÜKÖRFÚRÓGÉP"), std::make_pair(true, false));
    if (wide) {
      // In the wide dictionary the æ ligature expands, so "ae" spelled out finds the same word.
      EXPECT_EQ(hits(u"encyclopaedia"), std::make_pair(true, false));
      EXPECT_EQ(hits(u"ENCYCLOPÆDIA"), std::make_pair(true, false));
    }
  }
}

// A one-byte dictionary under the built-in collation keeps code page 1250's
// ő and ű as the bytes 0xF5 and 0xFB, which its index and the word buffer
// weigh as Latin-1's õ and û (their capitals folding to them), while in
// UTF-16 they are U+0151 and U+0171, beyond Latin-1. Words met in another
// letter case later, and searches in either case, must find the one entry.
TEST_F(FullTextIndexTest, CodePageLettersBeyondLatin1AreOneWordInAOneByteDictionary) {
  os::SetAnsiCodePage(1250);
  TZelBaseTable& dict = MakeDictionary("hu.zelt", false);
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1}, "hu.zelf");
  // Each record is inserted in its own scan, so the capitalised forms meet words the dictionary
  // already holds.
  const std::pair<int32_t, String> records[] = {
      {1, u"őszibarack űrhajó"}, {2, u"ŐSZIBARACK ŰRHAJÓ"}, {3, u"Őszibarack Űrhajó"}};
  for (const auto& [record, text] : records) {
    index.StartScan();
    index.InsertStrings(Texts({{1, text}}), record);
    index.ApplyScan();
  }
  EXPECT_EQ(dict.GetRecordCount(), 2) << "each word once";
  const struct {
    const char16_t* Expression;
    std::vector<int32_t> Records;
  } searches[] = {
      {u"őszibarack", {1, 2, 3}}, {u"ŐSZIBARACK", {1, 2, 3}}, {u"űrhajó", {1, 2, 3}}, {u"ŰRHAJÓ", {1, 2, 3}},
      {u"ősz*", {1, 2, 3}},       {u"ŰR?AJÓ", {1, 2, 3}},     {u"őszi", {}},          {u"*ű", {}},
      {u"日本", {}},               {u"??", {}},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(os::StringToUtf8(s.Expression));
    TZelFulltextResult result(10);
    index.Search(s.Expression, ~uint64_t(0), result);
    std::vector<int32_t> hits;
    for (int32_t r = 1; r <= 3; ++r)
      if (result.IsIncluded(r)) hits.push_back(r);
    EXPECT_EQ(hits, s.Records);
  }
  EXPECT_EQ(WordId(index, u"ŰRHAJÓ"), WordId(index, u"űrhajó"));
  EXPECT_NE(WordId(index, u"űrhajó"), 0);
}

TEST_F(FullTextIndexTest, FindWordEnumeratesInIndexOrder) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1});
  index.StartScan();
  index.InsertStrings(Texts({{1, u"maize mail zebra main ma mai mailbox"}}), 1);
  index.ApplyScan();
  // FindWord continues from the word and recNo it is handed. It returns the dictionary record
  // number of each match, equal to recNo, or 0 at the end. The guard stops the loop after 20 calls
  // if the end never comes.
  const auto enumerate = [&](const String& Pattern) {
    std::vector<std::string> found;
    String word;
    int32_t recNo = 0;
    for (int guard = 0; guard < 20; ++guard) {
      const int32_t r = index.FindWord(Pattern, word, recNo);
      if (r == 0) break;
      EXPECT_EQ(r, recNo);
      found.push_back(os::StringToUtf8(word));
    }
    return found;
  };
  using V = std::vector<std::string>;
  // Matches come in index order, so "mai" comes before "mail" and "mailbox" before "main".
  EXPECT_EQ(enumerate(u"mai*"), (V{"mai", "mail", "mailbox", "main", "maize"}));
  EXPECT_EQ(enumerate(u"mai?"), (V{"mail", "main"}));
  EXPECT_EQ(enumerate(u"ma*x"), (V{"mailbox"}));
  // A leading wildcard matches any start; case is ignored; and a word the dictionary lacks yields
  // nothing.
  EXPECT_EQ(enumerate(u"*a"), (V{"ma", "zebra"}));
  EXPECT_EQ(enumerate(u"MAIN"), (V{"main"}));
  EXPECT_EQ(enumerate(u"mais"), V{});
  EXPECT_EQ(enumerate(u"*"), (V{"ma", "mai", "mail", "mailbox", "main", "maize", "zebra"}));
}

// A heap dictionary moves its last record into a deleted one's place; the
// items hold record ids, which stay.
TEST_F(FullTextIndexTest, RenumberedDictionaryStillGivesTheRightHits) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt", true, 5);
  TZelFulltextIndex& index = MakeIndex(dict, 5, {1});
  index.StartScan();
  index.InsertStrings(Texts({{1, u"egy ketto harom"}}), 1);
  index.InsertStrings(Texts({{1, u"negy"}}), 2);
  index.ApplyScan();
  // The two records' texts hold four distinct words, so the dictionary has four records.
  ASSERT_EQ(dict.GetRecordCount(), 4);
  TZelAccessor a(&dict, u"t");
  ASSERT_EQ(a.GotoRecord(1), 0);
  ASSERT_EQ(a.DeleteRecord(), 0) << session_->Error();  // "negy" moves into record 1
  // One result object serves both searches. Record 2 must not stay set after the second search, so
  // each Search starts the result afresh.
  TZelFulltextResult result(10);
  index.Search(u"negy", ~uint64_t(0), result);
  EXPECT_FALSE(result.IsIncluded(1));
  EXPECT_TRUE(result.IsIncluded(2));
  index.Search(u"ketto", ~uint64_t(0), result);
  EXPECT_TRUE(result.IsIncluded(1));
  EXPECT_FALSE(result.IsIncluded(2));
  TZelBookmarkList bookmarks;
  // The bookmark search must give the single record that holds "negy".
  index.Search(u"negy", ~uint64_t(0), bookmarks, nullptr);
  ASSERT_EQ(bookmarks.Count(), 1);
  EXPECT_EQ(bookmarks[0], 2);
}

TEST_F(FullTextIndexTest, LongWordsAreCutToTheWordColumn) {
  // A word column 8 wide cuts the long word to "megszent", so the dictionary holds 2 words. The
  // full word, the cut form and a prefix pattern all hit record 1.
  TZelBaseTable& dict = MakeDictionary("dict.zelt", true, 6, 8);
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1});
  index.StartScan();
  index.InsertStrings(Texts({{1, u"megszentségteleníthetetlenségeskedéseitekért rövid"}}), 1);
  index.ApplyScan();
  EXPECT_EQ(dict.GetRecordCount(), 2);
  TZelFulltextResult result(10);
  index.Search(u"megszentségtelen", ~uint64_t(0), result);
  EXPECT_TRUE(result.IsIncluded(1));
  index.Search(u"megszent", ~uint64_t(0), result);
  EXPECT_TRUE(result.IsIncluded(1));
  index.Search(u"megsz*", ~uint64_t(0), result);
  EXPECT_TRUE(result.IsIncluded(1));
}

// A column number far beyond the index's columns is skipped, not counted up to.
TEST_F(FullTextIndexTest, UpdateWithAColumnFarBeyondTheIndex) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1});
  index.StartScan();
  index.InsertStrings(Texts({{1, u"x"}}), 1);
  index.ApplyScan();
  index.StartScan();
  // Column INT32_MAX is skipped, so the update leaves a single item, for "y", and the item for "x"
  // is gone.
  index.UpdateStrings(Texts({{1, u"x"}}), Texts({{1, u"y"}, {INT32_MAX, u"z"}}), 1);
  index.ApplyScan();
  const std::vector<Item> items = Items(index);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].WordId, WordId(index, u"y"));
}

TEST_F(FullTextIndexTest, WithoutAutoInsertUnknownWordsAreLeftOut) {
  TZelBaseTable& dict = MakeDictionary("dict.zelt");
  TZelFulltextIndex& index = MakeIndex(dict, 6, {1});
  index.StartScan();
  index.InsertStrings(Texts({{1, u"ismert"}}), 1);
  index.ApplyScan();
  // With AutoInsert off, "ismeretlen" is not added to the dictionary and gets no item. The two
  // items are "ismert" in records 1 and 2, and the setting must survive Flush, Close and
  // reopening.
  index.SetAutoInsert(false);
  index.StartScan();
  index.InsertStrings(Texts({{1, u"ismert ismeretlen"}}), 2);
  index.ApplyScan();
  EXPECT_EQ(dict.GetRecordCount(), 1);
  EXPECT_EQ(Items(index).size(), 2u);
  index.Flush();
  index.Close();
  EXPECT_FALSE(OpenIndex(&dict).AutoInsert());
}

}  // namespace
