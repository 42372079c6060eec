// The prepared entry order of index files against the general compare it
// stands in for, the collation property its text shortcut rests on, and an
// index tree taking a new definition or new columns at once.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/storage/files/ZelEntryOrder.h"
#include "engine/storage/tests/IndexRelationSupport.h"

namespace {

using namespace indextest;
using T = TZelDataType;

// Hungarian syllables: accents, and the two- and three-letter letters the
// collation sorts as one.
String HungarianText(std::mt19937& Rng, int MaxSyllables) {
  static const char16_t* const kSyllables[] = {u"cs", u"c",  u"a", u"á",  u"A",  u"e",  u"é", u"ö",  u"ő",
                                               u"Ő",  u"ü",  u"gy", u"ny", u"sz", u"zs", u"dzs", u"dz", u"z",
                                               u"CS", u"Cs", u"o",  u"ó",  u"i",  u"ter", u"gép"};
  String w;
  for (int n = int(Rng() % unsigned(MaxSyllables + 1)); n > 0; --n) w += kSyllables[Rng() % std::size(kSyllables)];
  return w;
}

struct ColumnSpec {
  const char16_t* Name;
  int16_t Code;
  const char16_t* Collation;  // text only
  int32_t Length;             // text only
  bool Nullable;              // from level 4 on
};

// Every indexable type once, text under the built-in and the Hungarian
// collation, case- and accent-blind among them; P is long enough for a
// two-byte length and is keyed by a prefix.
const ColumnSpec kColumns[] = {
    {u"S", ctString, u"", 6, false},
    {u"H", ctString, u"Hungarian", 8, true},
    {u"C", ctString, u"Hungarian_CI_AI", 8, true},
    {u"W", ctWideString, u"Hungarian", 5, true},
    {u"V", ctWideString, u"", 4, false},
    {u"I", ctInteger, nullptr, 0, true},
    {u"N", ctSmallInt, nullptr, 0, false},
    {u"B", ctBigInt, nullptr, 0, true},
    {u"D", ctFloat, nullptr, 0, true},
    {u"T", ctDate, nullptr, 0, true},
    {u"L", ctBoolean, nullptr, 0, true},
    {u"M", ctTime, nullptr, 0, false},
    {u"E", ctEnum, nullptr, 0, true},
    {u"P", ctString, u"", 300, true},
};

const TZelDataType* TypeOf(const ColumnSpec& C, int16_t Level) {
  const bool nullable = C.Nullable && Level >= 4;
  switch (C.Code) {
    case ctString:
    case ctWideString:
      return T::GetStringType(C.Code, nullable, Level, C.Collation, C.Length);
    case ctFloat:
      return T::GetFloatType(ctFloat, nullable, Level, 2);
    case ctEnum:
      return T::GetEnumType(nullable, Level, u',', 0, u"Rot,Gruen,Blau");
    case ctTime:
      return T::GetDateTimeType(ctTime, nullable, Level, 4);
    default:
      return T::GetDataType(C.Code, nullable, Level);
  }
}

class EntryOrder : public IndexTest {};

// For every level, random records over all those columns, and definitions
// that mix them (descending levels, prefix keys, several text parts in a
// row so that equal texts pass on to the next part): every pair of entries
// orders the same under the prepared order as under the general compare,
// with and without extra compare options, and both tell equal keys alike.
TEST_F(EntryOrder, OrdersExactlyLikeTheGeneralCompare) {
  const char16_t* const kDefinitions[] = {
      u"H,I",   u"-C,W",  u"W,-S,V", u"-I,N,B", u"D,-T,L", u"M,-E,S", u"S",     u"I",
      u"-H,-C", u"C,H,S", u"V",      u"P",      u"S,P",    u"-P,D",   u"E,L,M", u"T",
      // Keys of one other part, each kind, either direction.
      u"H",     u"-H",    u"-C",     u"W",      u"-V",     u"-S",     u"-P",    u"-E",
      // Keys of one number column, each type, either direction.
      u"-I",    u"N",     u"-N",     u"B",      u"-B",     u"D",      u"-D",    u"-T"};
  std::mt19937 rng(5151);
  int inPlaceOrders = 0;
  for (int16_t level : {3, 4, 5, 6}) {
    auto rel = NewRelation(level);
    for (const ColumnSpec& c : kColumns) rel->AddColumn(c.Name, TypeOf(c, level));
    // Records: text through its typed setter, other columns as random
    // stored bytes (null byte included), each often a copy of an earlier
    // record's so that equal parts are common.
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 90; ++i) {
      auto buf = rel->NewBuffer();
      for (int16_t col = 1; col <= int16_t(std::size(kColumns)); ++col) {
        const ColumnSpec& c = kColumns[col - 1];
        const TZelColumnDef& def = *rel->GetColumnDef(col);
        if (!records.empty() && rng() % 3 == 0) {
          const auto& from = records[rng() % records.size()];
          std::copy_n(from.begin() + def.Position, def.Size, buf.begin() + def.Position);
          continue;
        }
        if (c.Code == ctString || c.Code == ctWideString) {
          String text = c.Collation[0] == u'H' ? HungarianText(rng, 3) : String();
          if (c.Collation[0] != u'H')
            for (int n = int(rng() % unsigned(c.Length + 1)); n > 0; --n) text += u"aAbé "[rng() % 5];
          const bool null = c.Nullable && level >= 4 && rng() % 6 == 0;
          ASSERT_EQ(rel->SetAsStringW(buf.data(), col, std::u16string_view(text), null), 0) << U8(text);
        } else {
          for (int32_t k = 0; k < def.Size; ++k) buf[size_t(def.Position + k)] = uint8_t(rng() % 4 == 0 ? 0 : rng());
        }
      }
      records.push_back(std::move(buf));
    }
    for (const char16_t* spec : kDefinitions) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << U8(spec));
      std::unique_ptr<TZelSortDef> def;
      ASSERT_EQ(rel->CalcIndexDefinition(spec, false, def), 0) << U8(services_->LastErrorMsg());
      // P by its first 5 characters (what fits 8 key bytes with its
      // two-byte length and null byte).
      for (int i = 0; i < def->LevelCount; ++i)
        if (def->Items[size_t(i)].ColumnNo == int16_t(std::size(kColumns))) def->Items[size_t(i)].Size = 8;
      def->SetSize(CalcIndexInfoSize(*def, level));
      ASSERT_TRUE(rel->CheckIndexDefinition(*def)) << U8(services_->LastErrorMsg());
      std::vector<std::vector<uint8_t>> entries;
      for (size_t r = 0; r < records.size(); ++r) {
        entries.emplace_back(size_t(def->Size()), 0);
        // Record numbers repeat, so that equal keys of equal numbers meet.
        rel->CalcIndexInfo(records[r].data(), *def, int32_t(1 + r % 45),
                           *reinterpret_cast<TZelLongIndexInfo*>(entries.back().data()));
      }
      TZelEntryOrder order;
      TZelIndexKeyOrder(*rel).Prepare(*def, order);
      // An order that lets the trees compare whole-number keys in place
      // must order every pair as that in-place compare does.
      const bool inPlace = TZelEntryOrder::TreeInt32Keys(&order);
      if (inPlace) ++inPlaceOrders;
      for (TStrCmpOptions options : {TStrCmpOptions(0), TStrCmpOptions(scoCaseSensitive | scoAccentSensitive)})
        for (size_t i = 0; i < entries.size(); ++i)
          for (size_t j = 0; j < entries.size(); ++j) {
            bool generalUnique = true, preparedUnique = true;
            const bool general = rel->IndexLess(entries[i].data(), entries[j].data(), *def, options, generalUnique);
            const bool prepared = order.Less(entries[i].data(), entries[j].data(), options, preparedUnique);
            ASSERT_EQ(prepared, general) << i << " " << j << ": " << Hex(entries[i].data(), entries[i].size())
                                         << " / " << Hex(entries[j].data(), entries[j].size());
            ASSERT_EQ(preparedUnique, generalUnique) << i << " " << j;
            if (!inPlace) continue;
            const int32_t x = TKxMemory::ReadInt32(entries[i].data(), 4), y = TKxMemory::ReadInt32(entries[j].data(), 4);
            const bool plain = x != y ? x < y
                                      : TKxMemory::ReadInt32(entries[i].data(), 0) <
                                            TKxMemory::ReadInt32(entries[j].data(), 0);
            ASSERT_EQ(plain, general) << i << " " << j;
          }
    }
  }
  // "T" at level 3 and "I" there (no null byte before level 4).
  EXPECT_GE(inPlaceOrders, 2);
}

// The prepared order finds identical text parts equal without the
// collation: that is only sound if every collation, under every option,
// answers equal for identical texts, single-byte and UTF-16, whole and
// partial (ending in NUL), which is checked here for Hungarian texts.
TEST(EntryOrderCollation, IdenticalTextsAreEqualUnderEveryCollation) {
  std::mt19937 rng(2);
  for (const char16_t* name : {u"", u"Hungarian", u"Hungarian_CI_AI", u"Hungarian_CS_AS", u"German_CI"}) {
    int locale = 0;
    TStrCmpOptions collationOptions = 0;
    ASSERT_TRUE(ParseCollationName(name, locale, collationOptions)) << U8(name);
    for (int round = 0; round < 200; ++round) {
      String text = HungarianText(rng, 4);
      if (round % 5 == 0) text += u'\0';
      const AnsiString ansi = WideToMultiByteStrict(text, LocaleCodePage(locale) ? LocaleCodePage(locale) : 1250);
      for (int options = 0; options < 8; ++options) {
        const String copy = text;
        const AnsiString ansiCopy = ansi;
        EXPECT_EQ(CompareStrLocale(text, copy, TStrCmpOptions(options), locale), 0) << U8(name) << " " << U8(text);
        EXPECT_EQ(CompareStrLocaleA(ansi, ansiCopy, TStrCmpOptions(options), locale), 0)
            << U8(name) << " " << U8(text);
      }
    }
  }
}

// An index file whose tree orders by the prepared order: after its table's
// column changes collation, or after it takes a descending definition, the
// entries it is given next are ordered by the new one at once.
class EntryOrderTree : public IndexTest {
 protected:
  // The record numbers of the index in key order.
  static std::vector<int32_t> Walk(TZelIndexFile& Index) {
    std::vector<int32_t> order;
    std::vector<uint8_t> entry(size_t(Index.IndSize()), 0);
    for (int32_t r = Index.Erster_Index(entry.data()); r == 0; r = Index.Naechster_Index(entry.data()))
      order.push_back(TKxMemory::ReadInt32(entry.data(), 0));
    return order;
  }
  // Clears the index and enters Texts as records 1, 2, ...
  void Fill(IndexedRelation& Rel, TZelIndexFile& Index, const std::vector<String>& Texts) {
    ASSERT_EQ(Index.Clear_Index(), 0);
    Rel.Records.clear();
    for (const String& text : Texts) {
      auto buf = Rel.NewBuffer();
      ASSERT_EQ(Rel.SetAsStringW(buf.data(), 1, std::u16string_view(text), false), 0);
      Rel.Records.push_back(buf);
      Rel.AddEntry(0, int32_t(Rel.Records.size()));
    }
  }
};

TEST_F(EntryOrderTree, TakesNewColumnsAndANewDefinitionAtOnce) {
  for (int16_t level : {5, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto rel = NewRelation(level);
    rel->AddColumn(u"A", T::GetStringType(ctString, false, level, u"", 6));
    std::unique_ptr<TZelSortDef> def;
    ASSERT_EQ(rel->CalcIndexDefinition(u"A", false, def), 0) << U8(services_->LastErrorMsg());
    ASSERT_EQ(AddIndex(*rel, u"ByA", *def), 0);
    TZelIndexFile& index = *rel->Indexes[0];
    // "cs" is one letter in Hungarian, after "c" and so after "cz"; the
    // built-in collation has it before "cz".
    const std::vector<String> texts = {u"cz", u"cs", u"ca", u"d"};
    Fill(*rel, index, texts);
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{3, 2, 1, 4}));
    // The same column bytes under the Hungarian collation.
    rel->ColumnDefs().Replace(
        0, TZelColumnDef::CreateColumnDef(u"A", T::GetStringType(ctString, false, level, u"Hungarian", 6), 0));
    Fill(*rel, index, texts);
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{3, 1, 2, 4}));
    // A descending definition of the same entry size.
    auto descending = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(index.IndexDef()->Clone().release()));
    descending->Items[0].Descending = true;
    ASSERT_EQ(index.SetIndexDefinition(std::move(descending)), 0);
    Fill(*rel, index, texts);
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{4, 2, 1, 3}));
    rel->CloseIndexes();
  }
}

// The trees compare the entries of one ascending whole-number key in
// place, as long as the index's order says it has one: an index that takes
// a descending definition, and then the ascending one again, must have its
// next entries ordered by the definition it holds.
TEST_F(EntryOrderTree, InPlaceWholeNumberComparesFollowANewDefinition) {
  auto rel = NewRelation(3);
  rel->AddColumn(u"I", T::GetDataType(ctInteger, false, 3));
  std::unique_ptr<TZelSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"I", false, def), 0) << U8(services_->LastErrorMsg());
  ASSERT_EQ(AddIndex(*rel, u"ByI", *def), 0);
  TZelIndexFile& index = *rel->Indexes[0];
  auto fill = [&] {
    ASSERT_EQ(index.Clear_Index(), 0);
    rel->Records.clear();
    for (int32_t v : {5, -3, 0, 7, 2}) {
      auto buf = rel->NewBuffer();
      ASSERT_TRUE(rel->SetInt32(buf.data(), 1, v, false));
      rel->Records.push_back(buf);
      rel->AddEntry(0, int32_t(rel->Records.size()));
    }
  };
  const std::vector<int32_t> ascending = {2, 3, 5, 1, 4}, descending = {4, 1, 5, 3, 2};
  fill();
  EXPECT_EQ(Walk(index), ascending);
  for (bool down : {true, false}) {
    SCOPED_TRACE(down);
    auto next = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(index.IndexDef()->Clone().release()));
    next->Items[0].Descending = down;
    ASSERT_EQ(index.SetIndexDefinition(std::move(next)), 0);
    fill();
    EXPECT_EQ(Walk(index), down ? descending : ascending);
  }
  rel->CloseIndexes();
}

// The trees ask whether they may compare entries as one plain whole-number
// key before every search, and then compare in place without the order's
// compare: the answer must follow the key column as it is now. A column that
// takes or loses its null byte under the same definition (its list changed
// in place, as a table rereading its columns does) must change the answer at
// the next question, with no new definition given.
TEST_F(EntryOrderTree, InPlaceWholeNumberAnswerFollowsTheKeyColumnsNullByte) {
  struct Case {
    int16_t Level;
    std::vector<bool> Nullable;  // the key column's states, in turn
  };
  const Case kCases[] = {
      {4, {false, true, false}},
      {5, {true, false, true}},
      {6, {false, true, true, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level);
    auto rel = NewRelation(c.Level);
    rel->AddColumn(u"I", T::GetDataType(ctInteger, c.Nullable[0], c.Level));
    std::unique_ptr<TZelSortDef> def;
    ASSERT_EQ(rel->CalcIndexDefinition(u"I", false, def), 0) << U8(services_->LastErrorMsg());
    TZelEntryOrder order;
    TZelIndexKeyOrder(*rel).Prepare(*def, order);
    for (size_t step = 0; step < c.Nullable.size(); ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      if (step > 0)
        rel->ColumnDefs().Replace(
            0, TZelColumnDef::CreateColumnDef(u"I", T::GetDataType(ctInteger, c.Nullable[step], c.Level), 0));
      const bool nullByte = rel->GetColumnDef(1)->HasNullByte();
      EXPECT_EQ(nullByte, c.Nullable[step]);
      EXPECT_EQ(TZelEntryOrder::TreeInt32Keys(&order), !nullByte);
      EXPECT_TRUE(order.Fits());
    }
  }
}

// Keys of one number column are ordered without the walk over the parts:
// a tree built and searched that way must hold its entries in the general
// compare's order (nulls, extremes, signed zeros and infinities, equal keys
// by record number) and find every one of them again.
TEST_F(EntryOrderTree, OneNumberColumnKeysWalkAndFindInTheGeneralOrder) {
  const int32_t kInts[] = {5, -3, 0, INT32_MIN + 1, INT32_MAX, 7, 5, -3, 1000000};
  const double kDoubles[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, 1.5, -1e300, 1.5, 2.5e-310};
  for (int16_t level : {3, 6}) {
    auto rel = NewRelation(level);
    const bool nullable = level >= 4;
    rel->AddColumn(u"I", T::GetDataType(ctInteger, nullable, level));
    rel->AddColumn(u"N", T::GetDataType(ctSmallInt, false, level));
    rel->AddColumn(u"B", T::GetDataType(ctBigInt, nullable, level));
    rel->AddColumn(u"D", T::GetFloatType(ctFloat, nullable, level, 2));
    for (size_t r = 0; r < 70; ++r) {
      auto buf = rel->NewBuffer();
      const bool null = nullable && r % 7 == 3;
      ASSERT_TRUE(rel->SetInt32(buf.data(), 1, kInts[r % std::size(kInts)], null));
      ASSERT_TRUE(rel->SetInt16(buf.data(), 2, int16_t(int(r % 5) * 20000 - 32767), false));
      ASSERT_TRUE(rel->SetInt64(buf.data(), 3, (int64_t(kInts[r % 4]) << 31) ^ int64_t(r % 3), null));
      ASSERT_TRUE(rel->SetDouble(buf.data(), 4, kDoubles[r % std::size(kDoubles)], nullable && r % 5 == 1));
      rel->Records.push_back(std::move(buf));
    }
    for (const char16_t* definition : {u"I", u"-I", u"N", u"-N", u"B", u"-B", u"D", u"-D"}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", " << U8(definition));
      std::unique_ptr<TZelSortDef> def;
      ASSERT_EQ(rel->CalcIndexDefinition(definition, false, def), 0) << U8(services_->LastErrorMsg());
      const int slot = AddIndex(*rel, definition, *def);
      TZelIndexFile& index = *rel->Indexes[size_t(slot)];
      std::vector<uint8_t> entry(size_t(index.IndSize()), 0), previous;
      size_t count = 0;
      for (int32_t r = index.Erster_Index(entry.data()); r == 0; r = index.Naechster_Index(entry.data())) {
        ++count;
        bool unique = true;
        if (!previous.empty()) {
          ASSERT_FALSE(rel->IndexLess(entry.data(), previous.data(), *index.IndexDef(), 0, unique))
              << Hex(previous.data(), previous.size()) << " before " << Hex(entry.data(), entry.size());
        }
        previous = entry;
      }
      EXPECT_EQ(count, rel->Records.size());
      for (size_t r = 0; r < rel->Records.size(); ++r) {
        Entry key(index.IndSize());
        rel->CalcIndexInfo(rel->Records[r].data(), *index.IndexDef(), int32_t(r + 1), key.Info());
        const std::vector<uint8_t> wanted = key.Bytes;
        ASSERT_EQ(index.Suche_Index(key.Bytes.data()), 0) << r + 1;
        EXPECT_EQ(key.Bytes, wanted) << r + 1;
      }
    }
    rel->CloseIndexes();
  }
}

}  // namespace
