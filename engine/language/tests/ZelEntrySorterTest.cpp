// The result's sort against IndexLess itself: random records of every
// sortable column type at several table levels, with many equal values,
// nulls (and null bytes of any value), descending levels and sorts of
// several levels, must come out in exactly the order a plain sort by
// IndexLess gives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/language/sql/ZelEntrySorter.h"
#include "engine/storage/tests/BaseTableSupport.h"

using namespace basetabletest;
using zel::sql::TZelEntrySorter;
using Mode = TZelEntrySorter::TMode;

namespace {

constexpr uint32_t kNull = kColNullable | kColHasNullByte;

class EntrySorterTest : public BaseTableTest {
 protected:
  // A table of the level (not stored) with every column type it accepts,
  // each nullable with a null byte; a few also without one.
  std::unique_ptr<TZelBaseTable> Table(int16_t Level) {
    auto table = session_->NewTable(Path("t" + std::to_string(Level)));
    table->SetLevel(Level);
    struct Column {
      const char16_t* Name;
      int16_t Type;
      int32_t Size;
      uint32_t Options;
    };
    const Column columns[] = {
        {u"C", ctChar, 0, kNull},        {u"S", ctString, 12, kNull},     {u"I2", ctSmallInt, 0, kNull},
        {u"F", ctFloat, 0, kNull},       {u"B", ctByte, 0, kNull},        {u"L", ctBoolean, 0, kNull},
        {u"D", ctDate, 0, kNull},        {u"T", ctTime, 0, kNull},        {u"I4", ctInteger, 0, kNull},
        {u"TS", ctTimeStamp, 0, kNull},  {u"W", ctWideString, 10, kNull}, {u"I8", ctBigInt, 0, kNull},
        {u"G", ctGuid, 0, kNull},        {u"N4", ctInteger, 0, 0},        {u"N8", ctBigInt, 0, 0},
        {u"NF", ctFloat, 0, 0},          {u"NT", ctTime, 0, 0},
    };
    // A type the level does not know is left out.
    for (const Column& c : columns)
      if (table->AddColumn(c.Name, c.Type, c.Size, c.Options, String(), String()) != 0)
        session_->services.ClearLastError();
    return table;
  }

  // Records whose values come from small pools, so that many are equal.
  std::vector<std::vector<uint8_t>> Records(TZelBaseTable& T, size_t Count, bool WithNaN) {
    static const char16_t* kWords[] = {u"alma", u"Alma", u"álom", u"b", u"", u"ALMA", u"zab", u"éj"};
    static const int64_t kInts[] = {0, 1, -1, 7, -300, 65537, std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max(), 2147483647, -2147483648LL};
    constexpr double kTiny = std::numeric_limits<double>::denorm_min(), kMax = std::numeric_limits<double>::max();
    static const double kFloats[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e-300, INFINITY,
                                     -INFINITY, 3.0, kTiny, -kTiny, kMax, -kMax};
    std::vector<std::vector<uint8_t>> out;
    for (size_t r = 0; r < Count; ++r) {
      std::vector<uint8_t> rec(size_t(T.GetRecordSize()));
      for (auto& b : rec) b = uint8_t(rng_());
      for (int16_t no = 1; no <= T.GetColumnCount(); ++no) {
        const TZelColumnDef& def = *T.GetColumnDef(no);
        const int16_t type = def.DataType->ColumnType();
        const bool null = def.HasNullByte() && rng_() % 5 == 0;
        if (type == ctString || type == ctWideString || type == ctChar) {
          std::u16string word = kWords[rng_() % std::size(kWords)];
          if (type == ctChar) word = word.substr(0, 1);
          if (null)
            T.SetAsStringW(rec.data(), no, std::nullopt, false);
          else
            T.SetAsStringW(rec.data(), no, word, false);
          continue;
        }
        const int level = T.GetLevel();
        const int32_t at = zel::codec::ValueOffset(def.Position, level, def.HasNullByte());
        const int32_t room = std::min<int32_t>(zel::codec::ValueRoom(def.Size, def.HasNullByte()), 8);
        uint8_t value[8];
        if (type == ctFloat) {
          double d = kFloats[rng_() % std::size(kFloats)];
          if (WithNaN && rng_() % 50 == 0) d = std::nan("");
          TKxMemory::WriteDouble(value, 0, d);
        } else {
          TKxMemory::WriteInt64(value, 0, int64_t(uint64_t(kInts[rng_() % std::size(kInts)]) + rng_() % 3));
        }
        if (room > 0) std::memcpy(rec.data() + at, value, size_t(room));
        const int32_t indicator = zel::codec::IndicatorOffset(def.Position, def.Size, level, def.HasNullByte());
        // A present value's null byte may hold any value but 0.
        if (indicator >= 0) rec[size_t(indicator)] = null ? 0 : uint8_t(1 + rng_() % 3);
      }
      out.push_back(std::move(rec));
    }
    return out;
  }

  struct Level {
    int16_t ColumnNo;
    bool Descending;
  };
  static std::unique_ptr<TZelSortDef> Def(TZelBaseTable& T, const std::vector<Level>& Levels) {
    auto def = std::make_unique<TZelSortDef>(u"order");
    for (const Level& l : Levels) {
      const TZelColumnDef& column = *T.GetColumnDef(l.ColumnNo);
      def->AddLevel(l.ColumnNo, uint8_t(column.DataType->ColumnType()), int16_t(column.Size), l.Descending);
    }
    def->SetSize(CalcIndexInfoSize(*def, T.GetLevel()));
    return def;
  }

  // Sorts the records both ways (all of them, and the first few) and
  // answers the sorter's mode.
  Mode Check(TZelBaseTable& T, const TZelSortDef& Def, const std::vector<std::vector<uint8_t>>& Records,
             const std::string& Label, bool CheckFirst = true) {
    const size_t stride = (size_t(Def.Size()) + 7) & ~size_t(7);
    std::vector<uint64_t> entries(Records.size() * stride / 8);
    auto entry = [&](size_t I) { return reinterpret_cast<uint8_t*>(entries.data()) + I * stride; };
    TZelEntrySorter all(T, Def), first(T, Def);
    for (size_t i = 0; i < Records.size(); ++i) {
      auto& info = *reinterpret_cast<TZelLongIndexInfo*>(entry(i));
      T.CalcIndexInfo(Records[i].data(), Def, int32_t(i + 1), info);
      all.Add(info);
      first.Add(info);
    }
    std::vector<int32_t> expected(Records.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = int32_t(i);
    bool unique = true;
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t A, int32_t B) {
      return T.IndexLess(entry(size_t(A)), entry(size_t(B)), Def, 0, unique);
    });
    EXPECT_EQ(all.Sort(Records.size()), expected) << Label;
    const size_t take = std::min<size_t>(7, expected.size());
    if (CheckFirst) {
      EXPECT_EQ(first.Sort(take), std::vector<int32_t>(expected.begin(), expected.begin() + std::ptrdiff_t(take)))
          << Label;
    }
    return all.Mode();
  }

  std::mt19937 rng_{54};
};

TEST_F(EntrySorterTest, EveryColumnTypeSortsAsIndexLessDoes) {
  for (int16_t level : {3, 4, 5, 6}) {
    auto table = Table(level);
    ASSERT_GT(table->GetColumnCount(), 8) << level;
    const auto records = Records(*table, 300, false);
    const int16_t n = table->GetColumnCount();
    for (int16_t no = 1; no <= n; ++no)
      for (bool descending : {false, true}) {
        const std::string label = "level " + std::to_string(level) + " column " +
                                  os::StringToUtf8(table->GetFieldName(no)) + (descending ? " desc" : "");
        Check(*table, *Def(*table, {{no, descending}}), records, label);
      }
    // Orders of two to four levels, some descending.
    for (int i = 0; i < 40; ++i) {
      std::vector<Level> levels;
      std::string label = "level " + std::to_string(level) + " order";
      for (size_t k = 0, count = 2 + rng_() % 3; k < count; ++k) {
        levels.push_back({int16_t(1 + rng_() % uint32_t(n)), rng_() % 2 == 0});
        label += " " + std::string(levels.back().Descending ? "-" : "") +
                 os::StringToUtf8(table->GetFieldName(levels.back().ColumnNo));
      }
      Check(*table, *Def(*table, levels), records, label);
    }
  }
}

// A short result (a range read again and again) sorts its packed keys by
// comparison rather than by bucket passes: the same order, ties by position.
TEST_F(EntrySorterTest, AFewEntriesSortAsIndexLessDoes) {
  auto table = Table(6);
  const int16_t n = table->GetColumnCount();
  for (const int count : {2, 10, 64, 65}) {
    const auto records = Records(*table, count, false);
    for (int16_t no = 1; no <= n; ++no)
      for (bool descending : {false, true})
        Check(*table, *Def(*table, {{no, descending}}), records,
              std::to_string(count) + " rows, column " + os::StringToUtf8(table->GetFieldName(no)) +
                  (descending ? " desc" : ""));
  }
}

TEST_F(EntrySorterTest, HowEachOrderIsSorted) {
  auto table = Table(6);
  const auto records = Records(*table, 200, false);
  auto no = [&](const char16_t* Name) { return table->FindColumn(Name, false); };
  struct Case {
    std::vector<std::u16string> Columns;
    Mode Expected;
  };
  const std::vector<Case> cases = {
      {{u"I4"}, Mode::Packed},                // 33 bits and the position
      {{u"I2", u"B"}, Mode::Packed},          // 17 + 9 bits
      {{u"N8"}, Mode::ExactPairs},            // 64 bits, no null byte
      {{u"I4", u"I4"}, Mode::PrefixPairs},    // 66 bits: the last two left to IndexLess
      {{u"N4", u"N4"}, Mode::ExactPairs},     // 64 bits
      {{u"I8"}, Mode::PrefixPairs},           // 65 bits: the last one left to IndexLess
      {{u"F"}, Mode::PrefixPairs},            // a float may be NaN
      {{u"G"}, Mode::PrefixPairs},            // half a GUID
      {{u"I4", u"S"}, Mode::PrefixPairs},     // text after a number
      {{u"S"}, Mode::Plain},                  // text first
      {{u"W", u"I4"}, Mode::Plain},
  };
  for (const Case& c : cases) {
    std::vector<Level> levels;
    std::string label;
    for (const auto& name : c.Columns) {
      ASSERT_GT(no(name.c_str()), 0);
      levels.push_back({no(name.c_str()), false});
      label += os::StringToUtf8(String(name)) + " ";
    }
    EXPECT_EQ(Check(*table, *Def(*table, levels), records, label), c.Expected) << label;
  }
}

TEST_F(EntrySorterTest, AFloatThatIsNoNumberLeavesTheSortToIndexLess) {
  // NaN compares equal to everything: the prefix cannot order it, and the
  // plain sort by IndexLess gives the order it always gave.
  auto table = Table(6);
  const auto records = Records(*table, 400, true);
  const int16_t f = table->FindColumn(u"F", false);
  EXPECT_EQ(Check(*table, *Def(*table, {{f, false}, {table->FindColumn(u"I4", false), true}}), records, "F, -I4", false),
            Mode::Plain);
}

TEST_F(EntrySorterTest, NoEntriesAndOne) {
  auto table = Table(6);
  auto def = Def(*table, {{table->FindColumn(u"I4", false), false}});
  TZelEntrySorter none(*table, *def);
  EXPECT_TRUE(none.Sort(10).empty());
  Check(*table, *def, Records(*table, 1, false), "one");
}

}  // namespace

TEST_F(EntrySorterTest, AFloatThatIsNoNumberBeyondThePrefixLeavesTheSortToIndexLess) {
  // The prefix ends before the float: entries of equal prefixes meet NaN
  // only in IndexLess, which orders them inconsistently. They must still
  // come out as the plain sort gives them, never through a quicksort that
  // such keys may lead beyond its entries.
  auto table = Table(6);
  const auto records = Records(*table, 400, true);
  auto no = [&](const char16_t* Name) { return table->FindColumn(Name, false); };
  const std::vector<std::vector<Level>> orders = {
      {{no(u"N8"), false}, {no(u"NF"), false}},                       // 64 bits, then the float
      {{no(u"I4"), true}, {no(u"I4"), false}, {no(u"F"), true}},      // the prefix cut in the second level
      {{no(u"G"), false}, {no(u"F"), false}},                         // half a GUID
      {{no(u"I2"), false}, {no(u"S"), false}, {no(u"NF"), false}},    // text before the float
  };
  for (size_t i = 0; i < orders.size(); ++i)
    EXPECT_EQ(Check(*table, *Def(*table, orders[i]), records, "order " + std::to_string(i), false), Mode::Plain) << i;
}
