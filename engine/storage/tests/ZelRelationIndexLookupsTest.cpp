#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/foundation/ZelSorter.h"
#include "engine/storage/tests/IndexRelationSupport.h"

namespace {

using namespace indextest;
using T = TZelDataType;

// A relation of Name (string 8, nullable at level 6), Nr (int32) and W (wide
// string 4) with random records and real index files.
class Lookups : public IndexTest {
 protected:
  struct Row {
    String Name;
    int32_t Nr;
  };

  std::unique_ptr<IndexedRelation> Filled(int16_t level, int count, uint32_t seed) {
    auto rel = NewRelation(level);
    rel->AddColumn(u"Name", T::GetStringType(ctString, level >= 6, level, u"", 8));
    rel->AddColumn(u"Nr", T::GetDataType(ctInteger, false, level));
    rel->AddColumn(u"W", T::GetStringType(ctWideString, false, level, u"", 4));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> nr(0, 9), letter(0, 3), len(0, 3);
    for (int i = 0; i < count; ++i) {
      Row r;
      for (int n = len(rng); n > 0; --n) r.Name.push_back(u"abAB"[letter(rng)]);
      r.Nr = nr(rng);
      auto buf = rel->NewBuffer();
      rel->SetAsStringW(buf.data(), 1, r.Name, false);
      rel->SetInt32(buf.data(), 2, r.Nr, false);
      rel->SetWideString(buf.data(), 3, u"w" + os::IntToStr(i % 7), false);
      rel->AppendRecord(buf.data(), {});
      rows_.push_back(r);
    }
    return rel;
  }
  // The model order of (Name, -Nr): by text without case, Nr descending,
  // then record number.
  std::vector<int32_t> ModelOrder() const {
    std::vector<int32_t> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i + 1);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      const Row &x = rows_[size_t(a - 1)], &y = rows_[size_t(b - 1)];
      if (int c = CompareTextCollated(x.Name, y.Name)) return c < 0;
      return x.Nr > y.Nr;
    });
    return order;
  }
  std::unique_ptr<TZelSortDef> Def(IndexedRelation& rel, const char16_t* spec) {
    std::unique_ptr<TZelSortDef> def;
    EXPECT_EQ(rel.CalcIndexDefinition(spec, false, def), 0) << U8(services_->LastErrorMsg());
    return def;
  }

  std::vector<Row> rows_;
};

TEST_F(Lookups, SteppingLocatingAndFindingAgreeWithTheModel) {
  for (int16_t level : {3, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    rows_.clear();
    auto rel = Filled(level, 120, uint32_t(level));
    auto def = Def(*rel, u"Name,-Nr");
    const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ByName", *def));
    const std::vector<int32_t> model = ModelOrder();

    Entry e(def->Size());
    std::vector<int32_t> forward, backward;
    for (int16_t r = rel->FindFirstIndexInfo(slot, e.Info()); r == 0; r = rel->FindNextIndexInfo(slot, e.Info()))
      forward.push_back(e.Info().DateiVerweis);
    for (int16_t r = rel->FindLastIndexInfo(slot, e.Info()); r == 0; r = rel->FindPrevIndexInfo(slot, e.Info()))
      backward.push_back(e.Info().DateiVerweis);
    EXPECT_EQ(forward, model);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, model);
    // Every step took and gave back a read lock.
    EXPECT_EQ(std::count(rel->LockCalls.begin(), rel->LockCalls.end(), 1), int(2 * model.size() + 2));

    for (int32_t recNo = 1; recNo <= int32_t(rows_.size()); ++recNo) {
      // The first record of equal keys in index order.
      const Row& row = rows_[size_t(recNo - 1)];
      int32_t first = 0;
      for (int32_t m : model) {
        const Row& other = rows_[size_t(m - 1)];
        if (CompareTextCollated(other.Name, row.Name) == 0 && other.Nr == row.Nr) {
          first = m;
          break;
        }
      }
      EXPECT_EQ(rel->LocateRecord(rel->Records[size_t(recNo - 1)].data(), slot), first) << recNo;
    }
    // A key none of the records has.
    auto probe = rel->NewBuffer();
    rel->SetAsStringW(probe.data(), 1, u"zz", false);
    EXPECT_EQ(rel->LocateRecord(probe.data(), slot), 0);

    // FindSortInfo: 3 on an entry with that key, 1 on a later one, 0 past
    // the end.
    Entry search(def->Size()), found(def->Size());
    rel->CalcIndexInfo(rel->Records[0].data(), *def, 0, search.Info());
    EXPECT_EQ(rel->FindSortInfo(slot, search.Info(), found.Info()), 3);
    EXPECT_TRUE(rel->IsSameIndexKey(search.Info(), found.Info(), *def));
    rel->SetAsStringW(probe.data(), 1, u"aa", false);
    rel->SetInt32(probe.data(), 2, 100, false);
    rel->CalcIndexInfo(probe.data(), *def, 0, search.Info());
    const int16_t r = rel->FindSortInfo(slot, search.Info(), found.Info());
    EXPECT_TRUE(r == 1 || r == 0);
    rel->CalcIndexInfo(rel->Records[size_t(model.back() - 1)].data(), *def, 0x7FFFFFFF, search.Info());
    EXPECT_EQ(rel->FindSortInfo(slot, search.Info(), found.Info()), 0);
    services_->ClearLastError();
    EXPECT_EQ(rel->FindSortInfo(100, search.Info(), found.Info()), -err::kNoSuitableIndex);
    EXPECT_NE(services_->LastErrorMsg().find(u"Index#100"), String::npos);
    EXPECT_EQ(rel->FindFirstIndexInfo(TZelIndexNo(slot + 1), e.Info()), -err::kIndexCorrupt);
    EXPECT_EQ(rel->LocateRecord(probe.data(), TZelIndexNo(slot + 1)), -err::kIndexCorrupt);
    rel->CloseIndexes();
  }
}

TEST_F(Lookups, SortBookmarksIsAStableSortByTheKey) {
  auto rel = Filled(6, 150, 99);
  TZelBookmarkList list;
  for (int32_t recNo = 1; recNo <= 150; ++recNo)
    if (recNo % 3 != 0) list.Append(recNo);
  std::vector<int32_t> expected;
  for (int32_t m : ModelOrder())
    if (m % 3 != 0) expected.push_back(m);
  EXPECT_EQ(rel->SortBookmarks(u"Name, -Nr", list), 0);
  std::vector<int32_t> got;
  for (int32_t slot = list.FindFirst(); slot >= 0; slot = list.FindNext(slot)) got.push_back(list.GetItem(slot));
  EXPECT_EQ(got, expected);

  // By a calculated key (the number), ties by record number.
  TZelBookmarkList byNumber;
  for (int32_t recNo = 150; recNo >= 1; --recNo) byNumber.Append(recNo);
  EXPECT_EQ(rel->SortBookmarks(u"(Nr)", byNumber), 0);
  std::vector<int32_t> numbers;
  for (int32_t slot = byNumber.FindFirst(); slot >= 0; slot = byNumber.FindNext(slot))
    numbers.push_back(byNumber.GetItem(slot));
  std::vector<int32_t> model(150);
  for (int32_t i = 0; i < 150; ++i) model[size_t(i)] = i + 1;
  std::stable_sort(model.begin(), model.end(),
                   [&](int32_t a, int32_t b) { return rows_[size_t(a - 1)].Nr < rows_[size_t(b - 1)].Nr; });
  EXPECT_EQ(numbers, model);

  // A bad expression and an unreadable record leave the list as it was.
  EXPECT_EQ(rel->SortBookmarks(u"Unbekannt", list), -err::kInvalidIndexSpecification);
  list.Append(999);
  EXPECT_EQ(rel->SortBookmarks(u"Name", list), -19);
  EXPECT_EQ(list.Count(), int32_t(expected.size() + 1));
}

TEST_F(Lookups, InsertIntoBookmarksAndRangeTests) {
  auto rel = Filled(5, 80, 7);
  auto def = Def(*rel, u"Name,-Nr");
  const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ByName", *def));
  const std::vector<int32_t> model = ModelOrder();
  TZelBookmarkList list;
  std::vector<int32_t> inserted;
  for (int32_t recNo = 80; recNo >= 1; recNo -= 2) {
    EXPECT_EQ(rel->InsertRecordIntoBookmarks(recNo, list, slot), 0);
    inserted.push_back(recNo);
  }
  std::vector<int32_t> expected;
  for (int32_t m : model)
    if (std::find(inserted.begin(), inserted.end(), m) != inserted.end()) expected.push_back(m);
  std::vector<int32_t> got;
  for (int32_t i = list.FindFirst(); i >= 0; i = list.FindNext(i)) got.push_back(list.GetItem(i));
  EXPECT_EQ(got, expected);

  // Bounds from key texts: "b" to "b" holds exactly the records named "b".
  Entry lower(def->Size()), upper(def->Size()), test(def->Size());
  ASSERT_EQ(rel->CalcRangeInfo(tatIndex, slot, u"b", lower.Info(), u';', true), 0);
  ASSERT_EQ(rel->CalcRangeInfo(tatIndex, slot, u"b", upper.Info(), u';', false), 0);
  for (int32_t recNo = 1; recNo <= 80; ++recNo) {
    rel->CalcIndexInfo(rel->Records[size_t(recNo - 1)].data(), *def, recNo, test.Info());
    const bool inside = CompareTextCollated(rows_[size_t(recNo - 1)].Name, u"b") == 0;
    EXPECT_EQ(rel->TestFilterRange(slot, &lower.Info(), &upper.Info(), test.Info(), 0), inside ? 0 : 1) << recNo;
    EXPECT_EQ(rel->TestFilterRange(slot, nullptr, nullptr, test.Info(), 0), 0);
  }
  EXPECT_EQ(rel->TestFilterRange(TZelIndexNo(slot + 1), &lower.Info(), &upper.Info(), test.Info(), 0), 0);
  rel->CloseIndexes();
}

// The range test and the key search's "same key" answer of an index file
// that orders by its prepared entry order answer as the general compare
// does: for every definition (descending levels, text with NULLs, a
// calculated key, a last level that is a record number), bounds of whole
// keys with record numbers below, at and above an entry's, bounds of the
// first level alone, equal keys that differ only in record number, and
// after the index takes a new definition or its column a new collation.
class RangeByEntryOrder : public Lookups {
 protected:
  // TestFilterRange and (with Search) FindSortInfo on Slot over Entries
  // against IndexLess with the index's definition as it is now.
  void Check(IndexedRelation& Rel, TZelIndexNo Slot, const std::vector<std::vector<uint8_t>>& Entries,
             const std::vector<std::vector<uint8_t>>& Bounds, bool Search = true) {
    const TZelSortDef& def = *Rel.GetIndexFile(Slot)->IndexDef();
    const auto info = [](const std::vector<uint8_t>& B) {
      return reinterpret_cast<const TZelLongIndexInfo*>(B.data());
    };
    const auto less = [&](const std::vector<uint8_t>& X, const std::vector<uint8_t>& Y) {
      bool unique = true;
      return Rel.IndexLess(X.data(), Y.data(), def, 0, unique);
    };
    std::vector<std::vector<uint8_t>> sorted = Entries;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    for (size_t l = 0; l < Bounds.size(); ++l) {
      const auto& lower = Bounds[l];
      const auto& upper = Bounds[(l * 7 + 3) % Bounds.size()];
      for (const auto& e : Entries) {
        const int16_t expected = less(upper, e) || less(e, lower) ? 1 : 0;
        ASSERT_EQ(Rel.TestFilterRange(Slot, info(lower), info(upper), *info(e), 0), expected)
            << Hex(lower.data(), lower.size()) << " <= " << Hex(e.data(), e.size()) << " <= "
            << Hex(upper.data(), upper.size());
        ASSERT_EQ(Rel.TestFilterRange(Slot, info(lower), nullptr, *info(e), 0), less(e, lower) ? 1 : 0);
        ASSERT_EQ(Rel.TestFilterRange(Slot, nullptr, info(lower), *info(e), 0), less(lower, e) ? 1 : 0);
      }
      if (!Search) continue;
      // The first entry at or after the bound; 3 when its key is the bound's.
      const auto at = std::find_if(sorted.begin(), sorted.end(), [&](const auto& e) { return !less(e, lower); });
      Entry found(def.Size());
      const int16_t r = Rel.FindSortInfo(Slot, *info(lower), found.Info());
      if (at == sorted.end()) {
        ASSERT_EQ(r, 0) << Hex(lower.data(), lower.size());
        continue;
      }
      ASSERT_EQ(r, Rel.IsSameIndexKey(*info(lower), *info(*at), def) ? 3 : 1) << Hex(lower.data(), lower.size());
      ASSERT_EQ(found.Info().DateiVerweis, info(*at)->DateiVerweis);
    }
  }
  // Every record's entry, and bounds: each entry's key with record number
  // 0, 1, its own, one above and INT32_MAX in turn, and the first level
  // alone from text (the rest lowest or highest).
  void Gather(IndexedRelation& Rel, TZelIndexNo Slot, std::vector<std::vector<uint8_t>>& Entries,
              std::vector<std::vector<uint8_t>>& Bounds, const char16_t* FirstLevel) {
    const TZelSortDef& def = *Rel.GetIndexFile(Slot)->IndexDef();
    const size_t bytes = size_t(std::max<int32_t>(def.Size(), 8));
    Entries.clear();
    Bounds.clear();
    for (int32_t recNo = 1; recNo <= int32_t(Rel.Records.size()); ++recNo) {
      Entry e(def.Size());
      Rel.CalcIndexInfo(Rel.Records[size_t(recNo - 1)].data(), def, recNo, e.Info());
      Entries.push_back(e.Bytes);
      const int32_t numbers[] = {0, 1, recNo, recNo + 1, INT32_MAX};
      e.Info().DateiVerweis = numbers[size_t(recNo) % std::size(numbers)];
      Bounds.push_back(e.Bytes);
    }
    if (FirstLevel)
      for (int32_t recNo : {1, INT32_MAX}) {
        std::vector<uint8_t> b(bytes, 0);
        ASSERT_EQ(Rel.StringToIndex(Slot, FirstLevel, recNo, u';', *reinterpret_cast<TZelLongIndexInfo*>(b.data())),
                  0)
            << U8(services_->LastErrorMsg());
        Bounds.push_back(b);
      }
  }
};

TEST_F(RangeByEntryOrder, AnswersAsTheGeneralCompare) {
  struct Case {
    int16_t Level;
    const char16_t* Spec;
    const char16_t* FirstLevel;  // a bound of the first level from text
  } cases[] = {
      {6, u"Name,-Nr", u"b"}, {6, u"-Name,W", u"ab"}, {6, u"-Nr", u"5"}, {6, u"Nr,Name", u"3"},
      {6, u"(Nr)", nullptr},  {6, u"(Name)", nullptr}, {3, u"Name,-Nr", u"b"}, {3, u"-Nr,W", u"4"},
      {3, u"(Nr)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << ", " << U8(c.Spec));
    rows_.clear();
    auto rel = Filled(c.Level, 40, 17);
    // NULL names beside empty ones.
    if (c.Level >= 6)
      for (size_t r = 4; r < rel->Records.size(); r += 9)
        ASSERT_EQ(rel->SetAsStringW(rel->Records[r].data(), 1, std::nullopt, true), 0);
    auto def = Def(*rel, c.Spec);
    ASSERT_NE(def, nullptr);
    // Made empty: a calculated key is computed once its index opened
    // (which prepares the calculation).
    auto records = std::move(rel->Records);
    rel->Records.clear();
    const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ByKey", *def));
    rel->Records = std::move(records);
    TZelIndexFile& index = *rel->GetIndexFile(slot);
    if (def->IsCalculated) index.IndexDef()->Calculation()->Prepare(0, {});
    // The index filled again in the order it has now.
    const auto refill = [&] {
      ASSERT_EQ(index.Clear_Index(), 0);
      for (int32_t recNo = 1; recNo <= int32_t(rel->Records.size()); ++recNo) rel->AddEntry(slot, recNo);
    };
    refill();
    std::vector<std::vector<uint8_t>> entries, bounds;
    Gather(*rel, slot, entries, bounds, c.FirstLevel);
    Check(*rel, slot, entries, bounds);
    if (!def->IsCalculated) {
      SCOPED_TRACE("first level turned round");
      auto turned = std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(index.IndexDef()->Clone().release()));
      turned->Items[0].Descending = !turned->Items[0].Descending;
      ASSERT_EQ(index.SetIndexDefinition(std::move(turned)), 0);
      // The range test alone before the tree compared anything by the new
      // order: its entries are still in the old one.
      Gather(*rel, slot, entries, bounds, c.FirstLevel);
      Check(*rel, slot, entries, bounds, false);
      refill();
      Check(*rel, slot, entries, bounds);
      SCOPED_TRACE("Name compared with case");
      rel->ColumnDefs().Replace(
          0, TZelColumnDef::CreateColumnDef(
                 u"Name", T::GetStringType(ctString, c.Level >= 6, c.Level, u"Hungarian_CS_AS", 8), 0));
      Gather(*rel, slot, entries, bounds, c.FirstLevel);
      Check(*rel, slot, entries, bounds, false);
      refill();
      Check(*rel, slot, entries, bounds);
    }
    rel->CloseIndexes();
  }
}

// A key whose last level is a record number (a link index's fast form): it
// orders as a signed number before the entry's own record number.
TEST_F(RangeByEntryOrder, ALastLevelOfARecordNumber) {
  rows_.clear();
  auto rel = Filled(6, 12, 3);
  auto def = Def(*rel, u"Nr");
  ASSERT_NE(def, nullptr);
  def->Items[1] = TZelSortLevel{};
  def->Items[1].ColumnNo = 2;
  def->Items[1].ColumnType = 25;
  def->Items[1].Size = 4;
  def->LevelCount = 2;
  def->SetSize(CalcIndexInfoSize(*def, 6));
  const int32_t at = def->Items[0].Size;
  // Entries made by hand: the first level from the record, then the
  // record-number part, equal parts meeting different record numbers.
  auto plain = Def(*rel, u"Nr");
  std::vector<std::vector<uint8_t>> entries, bounds;
  const int32_t parts[] = {-7, 0, 5, 5, INT32_MIN + 1, INT32_MAX, 5};
  for (int32_t recNo = 1; recNo <= 12; ++recNo) {
    Entry e(def->Size());
    rel->CalcIndexInfo(rel->Records[size_t(recNo - 1)].data(), *plain, recNo, e.Info());
    TKxMemory::WriteInt32(e.Info().Key, size_t(at), parts[size_t(recNo) % std::size(parts)]);
    entries.push_back(e.Bytes);
    for (int32_t n : {0, recNo, INT32_MAX}) {
      e.Info().DateiVerweis = n;
      bounds.push_back(e.Bytes);
    }
  }
  // No entry is added through the records: the index holds these.
  rel->Records.clear();
  const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ByRel", *def));
  for (const auto& e : entries) {
    auto copy = e;
    ASSERT_EQ(rel->GetIndexFile(slot)->Add_Index(copy.data(), def->Size()), 0);
  }
  Check(*rel, slot, entries, bounds);
  rel->CloseIndexes();
}

// A key typed as text is the key of a record that holds the text: for a
// one-byte text column under its collation's code page (Hungarian: 1250,
// with letters the ANSI page 1252 lacks), at the levels that store text
// differently (level 1 in the OEM page, 6 with a null byte), for letters
// the page lacks ('?') and for an empty item before a second level.
TEST_F(Lookups, KeyFromTextIsTheKeyOfARecordHoldingIt) {
  const String texts[] = {u"",         u"abc",        u"\u0151r\u00FClt", u"\u0170Z\u0150", u"x\u4E2Dy",
                          u"abcdefgh", u"abcdefghijk", u"csz  ",            u"\U0001F600"};
  for (int16_t level : {1, 2, 3, 4, 6}) {
    for (const char16_t* collation : {u"", u"Hungarian", u"Hungarian_CI_AI"}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " collation " << U8(collation));
      auto rel = NewRelation(level);
      rel->AddColumn(u"Name", T::GetStringType(ctString, level >= 6, level, collation, 8));
      rel->AddColumn(u"Nr", T::GetDataType(ctInteger, false, level));
      auto def = Def(*rel, u"Name,Nr");
      const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ByName", *def));
      for (const String& text : texts) {
        SCOPED_TRACE(U8(text));
        auto buf = rel->NewBuffer();
        ASSERT_GE(rel->SetAsStringW(buf.data(), 1, text, false), 0);
        rel->SetInt32(buf.data(), 2, 7, false);
        Entry fromRecord(def->Size()), fromText(def->Size());
        rel->CalcIndexInfo(buf.data(), *def, 3, fromRecord.Info());
        ASSERT_EQ(rel->StringToIndex(slot, text + u";7", 3, u';', fromText.Info()), 0);
        EXPECT_EQ(Hex(fromText.Bytes.data(), size_t(def->Size())), Hex(fromRecord.Bytes.data(), size_t(def->Size())));
      }
      rel->CloseIndexes();
    }
  }
}

// Keys from outside text: missing items become the bounds of their type,
// bad items a clear error, and nothing is written past the entry.
TEST_F(Lookups, KeysFromText) {
  auto rel = NewRelation(6);
  rel->AddColumn(u"A", T::GetDataType(ctInteger, true, 6));
  rel->AddColumn(u"B", T::GetDataType(ctSmallInt, false, 6));
  rel->AddColumn(u"C", T::GetStringType(ctString, true, 6, u"", 4));
  rel->AddColumn(u"D", T::GetDataType(ctByte, false, 6));
  auto def = Def(*rel, u"A,-B,C,D");
  const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"Abc", *def));
  auto keyOf = [&](const String& text, int32_t recNo) {
    Entry e(def->Size() + 16);
    std::fill(e.Bytes.begin(), e.Bytes.end(), 0xCC);
    const int16_t r = rel->StringToIndex(slot, text, recNo, u';', e.Info());
    EXPECT_TRUE(std::all_of(e.Bytes.begin() + def->Size(), e.Bytes.end(), [](uint8_t b) { return b == 0xCC; }));
    return std::make_pair(r, Hex(e.Bytes.data(), size_t(def->Size())));
  };
  // Lower bound: the given A, B's maximum (descending), C and D minimum
  // (C's minimum is NULL). The upper bound takes the opposite ends; a
  // string's maximum is the one-character partial key "\0", which sorts
  // after every text.
  auto lower = keyOf(u"5", 1);
  EXPECT_EQ(lower.first, 0);
  EXPECT_EQ(lower.second, "01 00 00 00 01 05 00 00 00 ff 7f 00 00 00 00 00 00 00");
  auto upper = keyOf(u"5", 0x7FFFFFFF);
  EXPECT_EQ(upper.first, 0);
  EXPECT_EQ(upper.second, "ff ff ff 7f 01 05 00 00 00 00 80 01 01 00 ff 00 00 00");
  EXPECT_EQ(keyOf(u"5;-3;ab;9", 1).second, "01 00 00 00 01 05 00 00 00 fd ff 01 02 61 62 09 00 00");
  // Over-long text is cut to its column; the record number text of another
  // access type.
  EXPECT_EQ(keyOf(u"5;1;abcdefgh;1", 1).second.substr(33, 20), "01 04 61 62 63 64 01");
  services_->ClearLastError();
  EXPECT_LT(keyOf(u"x5", 1).first, 0);
  EXPECT_NE(services_->LastErrorCode(), 0);
  EXPECT_LT(keyOf(u"5;70000", 1).first, 0);
  EXPECT_LT(keyOf(u"5;1;a;300", 1).first, 0);
  Entry e(def->Size());
  EXPECT_EQ(rel->StringToIndex(TZelIndexNo(slot + 1), u"5", 1, u';', e.Info()), -28);
  EXPECT_EQ(rel->CalcRangeInfo(tatRecordNo, slot, u" 42 ", e.Info(), u';', true), 0);
  EXPECT_EQ(e.Info().DateiVerweis, 42);
  EXPECT_EQ(rel->CalcRangeInfo(tatRecordNo, slot, u"x", e.Info(), u';', true), 46);

  // Back into a record, completed to bounds, and shown as text.
  Entry full(def->Size());
  ASSERT_EQ(rel->StringToIndex(slot, u"7;-2;xy;3", 5, u';', full.Info()), 0);
  auto buf = rel->NewBuffer();
  ASSERT_EQ(rel->WriteIndexInfo(slot, full.Info(), buf.data()), 0);
  String text;
  EXPECT_EQ(rel->IndString(buf.data(), slot, text), 0);
  EXPECT_EQ(text, u"7, -2, xy, 3");
  ASSERT_EQ(rel->CompleteIndexInfo(full.Info(), slot, 1, true), 0);
  EXPECT_EQ(Hex(full.Bytes.data(), size_t(def->Size())), "05 00 00 00 01 07 00 00 00 00 80 01 01 00 ff 00 00 00");
  // Values read back out of an entry.
  ASSERT_EQ(rel->StringToIndex(slot, u"7;-2;xy;3", 5, u';', full.Info()), 0);
  TZelValueGuard a(rel->GetColumnDef(1)->DataType), c(rel->GetColumnDef(3)->DataType),
      d(rel->GetColumnDef(4)->DataType);
  EXPECT_TRUE(rel->GetValueFromIndex(slot, full.Info(), 1, a.Value));
  EXPECT_EQ(a.Type()->GetInteger(a.Value), 7);
  EXPECT_TRUE(rel->GetValueFromIndex(slot, full.Info(), 3, c.Value));
  EXPECT_EQ(T::GetWideString(c.Type(), c.Value), u"xy");
  EXPECT_TRUE(rel->GetValueFromIndex(slot, full.Info(), 4, d.Value));  // behind a variable-size part
  EXPECT_EQ(d.Type()->GetInteger(d.Value), 3);
  int32_t pos;
  EXPECT_EQ(rel->FindIndexField(4, slot, pos), 4);
  EXPECT_EQ(pos, 5 + 2 + rel->GetColumnDef(3)->Size);
  EXPECT_EQ(rel->FindIndexField(3, TZelIndexNo(slot + 1), pos), -1);
  rel->CloseIndexes();
}


// A value read out of an index entry is the value the record holds: below
// level 2 a float's key part is the 48-bit real form the record keeps, which
// is not a double (an entry that cannot answer sends the reader to the
// record, so declining is right too).
TEST_F(Lookups, AFloatReadFromAnEntryIsTheStoredValue) {
  for (int16_t level : {1, 6})
    for (bool nullable : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " nullable " << nullable);
      auto rel = NewRelation(level);
      rel->AddColumn(u"A", T::GetFloatType(ctFloat, nullable, level, -1));
      auto def = Def(*rel, u"A");
      const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"Af", *def));
      for (double value : {2.5, -1.25, 1024.0}) {
        auto buf = rel->NewBuffer();
        ASSERT_TRUE(rel->SetDouble(buf.data(), 1, value, false));
        Entry entry(def->Size());
        rel->CalcIndexInfo(buf.data(), *def, 1, entry.Info());
        TZelValueGuard read(rel->GetColumnDef(1)->DataType);
        if (rel->GetValueFromIndex(slot, entry.Info(), 1, read.Value))
          EXPECT_EQ(read.Type()->GetDouble(read.Value), value);
      }
      rel->CloseIndexes();
    }
}

// Below level 2 a text's key part holds the record's OEM characters, which
// its type would read as they lie: a text read from an entry is the text
// the record gives back (or the entry declines and the record answers).
TEST_F(Lookups, ATextReadFromAnEntryIsTheStoredText) {
  for (int16_t level : {1, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    auto rel = NewRelation(level);
    rel->AddColumn(u"S", T::GetStringType(ctString, false, level, u"", 12));
    auto def = Def(*rel, u"S");
    const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"Sx", *def));
    for (const char* text : {"\xE9t\xE9", "M\xFCller", "abc"}) {
      auto buf = rel->NewBuffer();
      ASSERT_TRUE(rel->SetAnsiString(buf.data(), 1, text, false));
      Entry entry(def->Size());
      rel->CalcIndexInfo(buf.data(), *def, 1, entry.Info());
      const TZelDataType* type = rel->GetColumnDef(1)->DataType;
      TZelValueGuard read(type);
      if (rel->GetValueFromIndex(slot, entry.Info(), 1, read.Value)) {
        AnsiString got;
        type->GetAnsiString(read.Value, got);
        EXPECT_EQ(got, text);
      }
    }
    rel->CloseIndexes();
  }
}

// A key text read item by item gives the key a record with those values
// gives; items beyond the key's levels, even beyond the most levels a key
// can have, are not read. The scratch record the items pass through follows
// the relation when a column is added after a look-up.
TEST_F(Lookups, KeyTextAgreesWithTheRecordKey) {
  auto rel = NewRelation(6);
  rel->AddColumn(u"A", T::GetDataType(ctInteger, true, 6));
  rel->AddColumn(u"W", T::GetStringType(ctWideString, true, 6, u"", 4));
  auto keyOfText = [&](TZelIndexNo slot, const TZelSortDef& def, const String& text) {
    Entry e(def.Size());
    EXPECT_EQ(rel->StringToIndex(slot, text, 9, u';', e.Info()), 0) << U8(text);
    return Hex(e.Bytes.data(), size_t(def.Size()));
  };
  auto keyOfRecord = [&](const TZelSortDef& def, const std::vector<uint8_t>& buf) {
    Entry e(def.Size());
    rel->CalcIndexInfo(buf.data(), def, 9, e.Info());
    return Hex(e.Bytes.data(), size_t(def.Size()));
  };
  auto def = Def(*rel, u"A,-W");
  const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"AW", *def));
  auto buf = rel->NewBuffer();
  rel->SetInt32(buf.data(), 1, 5, false);
  rel->SetWideString(buf.data(), 2, u"x\u0151", false);
  const std::string record = keyOfRecord(*def, buf);
  for (const String text : {String(u"5;x\u0151"), String(u"5;x\u0151;7;8"),
                            String(u"5;x\u0151;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20")})
    EXPECT_EQ(keyOfText(slot, *def, text), record) << U8(text);

  rel->AddColumn(u"Z", T::GetStringType(ctString, true, 6, u"", 200));
  auto byZ = Def(*rel, u"Z");
  const TZelIndexNo zSlot = TZelIndexNo(AddIndex(*rel, u"Z", *byZ));
  const String longText(190, u'q');
  auto grown = rel->NewBuffer();
  rel->SetAsStringW(grown.data(), 3, longText, false);
  EXPECT_EQ(keyOfText(zSlot, *byZ, longText), keyOfRecord(*byZ, grown));
  rel->CloseIndexes();
}

// A calculated key from text with no item is a bound of the key's own type:
// it sorts before (record number 1) or after (0x7FFFFFFF) the key of every
// value the calculation can give, whatever the type the text is read as.
TEST_F(Lookups, CalculatedKeyBoundsEncloseEveryValue) {
  struct Case {
    int16_t Level;
    const TZelDataType* Type;
    std::vector<const char16_t*> Values;  // nullptr: NULL
  } cases[] = {
      {6, T::GetDataType(ctInteger, false, 6), {u"-2147483648", u"-5", u"0", u"2147483647"}},
      {6, T::GetDataType(ctInteger, true, 6), {nullptr, u"-2147483648", u"0", u"2147483647"}},
      {6, T::GetDataType(ctSmallInt, false, 6), {u"-32768", u"-1", u"32767"}},
      {6, T::GetDataType(ctByte, false, 6), {u"0", u"255"}},
      {6, T::GetDataType(ctBigInt, false, 6), {u"-9223372036854775808", u"-1", u"9223372036854775807"}},
      {6, T::GetStringType(ctString, false, 6, u"", 5), {u"", u"a", u"zzzzz"}},
      {4, T::GetDataType(ctInteger, false, 4), {u"-2147483648", u"-1", u"2147483647"}},
      {4, T::GetFloatType(ctFloat, false, 4, 2), {u"-1e15", u"-0.5", u"0", u"1e15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.Level << " code " << c.Type->ColumnType() << " nullable "
                                    << c.Type->Nullable());
    rows_.clear();
    auto rel = NewRelation(c.Level);
    rel->AddColumn(u"V", c.Type);
    auto def = Def(*rel, u"(V)");
    ASSERT_NE(def, nullptr);
    const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"Calc", *def));
    // An index that opens has its calculation prepared.
    rel->GetIndexFile(slot)->IndexDef()->Calculation()->Prepare(0, {});
    def->Calculation()->Prepare(0, {});
    Entry lower(def->Size()), upper(def->Size());
    EXPECT_EQ(rel->StringToIndex(slot, u"", 1, u';', lower.Info()), 0) << U8(services_->LastErrorMsg());
    EXPECT_EQ(rel->StringToIndex(slot, u"", 0x7FFFFFFF, u';', upper.Info()), 0) << U8(services_->LastErrorMsg());
    int32_t recNo = 2;
    for (const char16_t* value : c.Values) {
      SCOPED_TRACE(value ? U8(value) : "NULL");
      auto buf = rel->NewBuffer();
      std::optional<std::u16string_view> text;
      if (value) text = value;
      ASSERT_EQ(rel->SetAsStringW(buf.data(), 1, text, value == nullptr), 0);
      Entry key(def->Size());
      rel->CalcIndexInfo(buf.data(), *def, recNo++, key.Info());
      bool unique = true;
      EXPECT_TRUE(rel->IndexLess(lower.Bytes.data(), key.Bytes.data(), *def, 0, unique));
      EXPECT_TRUE(rel->IndexLess(key.Bytes.data(), upper.Bytes.data(), *def, 0, unique));
    }
    rel->CloseIndexes();
  }
}

// The record number of a record id, through the record-id index; none
// without an id index or for an id no record has.
TEST_F(Lookups, RecordNumbersOfRecordIds) {
  auto rel = NewRelation(6);
  rel->ColumnDefs().Add(std::make_unique<TZelRecordIdColumnDef>(u"Id", 0, T::GetDataType(ctRecordId, false, 6)));
  rel->UpdateColumnInfo();
  for (int32_t id : {10, 20, 30}) {
    auto buf = rel->NewBuffer();
    rel->SetInt32(buf.data(), 1, id, false);
    rel->AppendRecord(buf.data(), {});
  }
  auto inrDef = rel->BuildSysIndexDef(-1);
  const TZelIndexNo inr = TZelIndexNo(AddIndex(*rel, u"sys_Inr", *inrDef));
  struct Case {
    TZelIndexNo Inr, Id;
    int32_t RecordId, RecNo;
  } cases[] = {
      {inr, inr, 20, 2}, {inr, inr, 30, 3}, {inr, inr, 25, 0}, {inr, inr, 31, 0},
      {inr, inr, 0, 0},  {inr, inr, -10, 0}, {inr, -1, 20, 0},  {-1, inr, 20, 0},
  };
  for (const Case& c : cases) {
    rel->SetIndexNumbers(c.Inr, c.Id, -1);
    EXPECT_EQ(rel->FindRecordId(c.RecordId), c.RecNo) << c.RecordId << " inr " << int(c.Inr) << " id " << int(c.Id);
  }
  rel->CloseIndexes();
}

// Up to level 3 a key part does not keep its column's null state (its last
// byte is 0): written back, the values of a key text are values, not NULLs.
TEST_F(Lookups, KeysWrittenBackAtLevel3KeepTheirValues) {
  auto rel = NewRelation(3);
  rel->AddColumn(u"A", T::GetStringType(ctString, true, 3, u"", 5));
  rel->AddColumn(u"B", T::GetDataType(ctInteger, true, 3));
  rel->AddColumn(u"C", T::GetStringType(ctString, true, 3, u"", 5));
  std::unique_ptr<TZelSortDef> def = Def(*rel, u"A,B");
  def->AddLevel(3, ctString, 4);  // a prefix of C
  def->SetSize(CalcIndexInfoSize(*def, 3));
  ASSERT_TRUE(rel->CheckIndexDefinition(*def)) << U8(services_->LastErrorMsg());
  const TZelIndexNo slot = TZelIndexNo(AddIndex(*rel, u"ABC", *def));
  Entry e(def->Size());
  ASSERT_EQ(rel->StringToIndex(slot, u"xy;5;abcd", 1, u';', e.Info()), 0);
  auto buf = rel->NewBuffer();
  ASSERT_EQ(rel->WriteIndexInfo(slot, e.Info(), buf.data()), 0);
  struct Case {
    int16_t Column;
    const char16_t* Text;
  } cases[] = {{1, u"xy"}, {2, u"5"}, {3, u"ab"}};
  for (const Case& c : cases) {
    String text;
    EXPECT_EQ(rel->GetAsStringW(buf.data(), c.Column, text), 1) << c.Column;
    EXPECT_EQ(text, c.Text);
  }
  rel->CloseIndexes();
}

}  // namespace
