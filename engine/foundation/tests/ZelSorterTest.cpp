/*
 * Exercises the sorter, the bit arrays and the bookmark lists through their public calls. The
 * sorter tests feed fixed-size Item records with ToSort, run SortStart with a comparison callback,
 * and drain the results with FromSort until SortEmpty. Key order is checked against
 * std::stable_sort, and tie order against ModelSort, which mirrors the sort's deal-and-merge
 * order. Nested sorts bracket an inner InitSort/ExitSort pair inside an outer sort and save state
 * on a TZelStack, which must be empty at the end. The bit-array and bookmark-list tests probe byte
 * boundaries, growth, deleted slots, copying and sorting.
 */
#include "engine/foundation/ZelSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/foundation/KxUtils.h"

namespace {

// ---- sorter ----------------------------------------------------------------------------------------

struct Item {
  // The only field KeyLess compares, so equal keys form the ties whose order the tests check.
  int32_t key;
  // The item's input position, used to see which member of a tie came out where.
  int32_t id;
};

// Ignores sizes, flag, options and var; memcpy reads each item without depending on the alignment
// of the pointers handed in. Strict less-than means equal keys compare false both ways.
bool KeyLess(const void* A, int32_t, const void* B, int32_t, bool&, int32_t&, void*) {
  Item a, b;
  std::memcpy(&a, A, sizeof a);
  std::memcpy(&b, B, sizeof b);
  return a.key < b.key;
}

// Drains the sorter in output order; every FromSort must report the byte size of one Item.
std::vector<Item> ReadAll(TZelSorter& sorter) {
  std::vector<Item> out;
  Item item;
  bool sizesRight = true;
  while (!sorter.SortEmpty()) {
    // FromSort sits left of && so it still runs after a size mismatch; with the operands swapped
    // it would stop being called, SortEmpty would never become true and the loop would not end.
    sizesRight = sorter.FromSort(&item) == int32_t(sizeof item) && sizesRight;
    out.push_back(item);
  }
  EXPECT_TRUE(sizesRight);
  return out;
}

// The sort as described, on an array: deal alternately into two halves, sort
// both, merge taking the second's head only when it is less than the first's.
void ModelSort(Item* items, size_t n, std::vector<Item>& scratch) {
  // Zero or one item is already sorted, and this ends the recursion.
  if (n < 2) return;
  // The first half takes the extra item when n is odd: n = 5 gives 3 and 2.
  size_t firstCount = (n + 1) / 2;
  // Deal: even positions to the first half, odd ones to the second.
  scratch.assign(items, items + n);
  // For n = 5, inputs 0, 2, 4 land at items[0..2] and inputs 1, 3 at items[3..4].
  for (size_t i = 0; i < n; ++i) items[i % 2 == 0 ? i / 2 : firstCount + i / 2] = scratch[i];
  // The recursive calls share scratch; each call refills it before reading, so overwrites by the
  // inner calls do no harm.
  ModelSort(items, firstCount, scratch);
  ModelSort(items + firstCount, n - firstCount, scratch);
  // Snapshots both sorted halves, because the merge writes back over items.
  scratch.assign(items, items + n);
  const Item* first = scratch.data();
  const Item* second = scratch.data() + firstCount;
  // Only a strictly smaller key takes the second half's head, so on equal keys the first half
  // wins.
  size_t i = 0, j = 0, k = 0;
  while (i < firstCount && j < n - firstCount) items[k++] = second[j].key < first[i].key ? second[j++] : first[i++];
  while (i < firstCount) items[k++] = first[i++];
  while (j < n - firstCount) items[k++] = second[j++];
}

TEST(Sorter, HundredThousandItemsAgainstStableSort) {
  // A fixed seed makes every run see the same keys.
  std::mt19937 random(20240305);
  // 100000 items over 1000 keys give about 100 items per key.
  std::uniform_int_distribution<int32_t> keys(0, 999);  // many ties
  std::vector<Item> items(100000);
  for (int32_t i = 0; i < int32_t(items.size()); ++i) items[size_t(i)] = Item{keys(random), i};

  // InitSort saves the previous sort state on this stack and ExitSort pops it; an empty stack
  // afterwards shows that the two calls balanced.
  TZelStack stack;
  TZelSorter sorter(&stack);
  sorter.InitSort();
  for (const Item& item : items) sorter.ToSort(&item, sizeof item);
  sorter.SortStart(0, KeyLess);
  std::vector<Item> sorted = ReadAll(sorter);
  EXPECT_FALSE(sorter.SortError);
  sorter.ExitSort();
  EXPECT_TRUE(stack.Empty());

  std::vector<Item> expected = items;
  // Gives the expected key order; its tie order is the stable one, which the sorter is expected
  // not to match.
  std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  ASSERT_EQ(sorted.size(), expected.size());
  // The same order of keys, and within each run of equal keys the same
  // items, in the order the dealing merge sort leaves them (not stable).
  std::vector<Item> model = items;
  std::vector<Item> scratch;
  ModelSort(model.data(), model.size(), scratch);
  // A value of sorted.size() means no mismatch; walking downward leaves the smallest mismatching
  // index.
  size_t keyMismatch = sorted.size(), modelMismatch = sorted.size();
  bool stable = true;
  // Counts from size - 1 down to 0 without unsigned wrap-around.
  for (size_t i = sorted.size(); i-- > 0;) {
    if (sorted[i].key != expected[i].key) keyMismatch = i;
    if (sorted[i].id != model[i].id) modelMismatch = i;
    stable = stable && sorted[i].id == expected[i].id;
  }
  EXPECT_EQ(keyMismatch, sorted.size()) << "first key out of order";
  EXPECT_EQ(modelMismatch, sorted.size()) << "first tie in another order";
  // With this many ties the dealing merge must move some equal keys, so this proves the model
  // comparison above is not simply the stable order.
  EXPECT_FALSE(stable);
}

TEST(Sorter, TiesFollowTheDealingOrder) {
  // Neither InitSort nor ExitSort is called here, so no stack is given.
  TZelSorter sorter(nullptr);
  for (int32_t id = 0; id < 3; ++id) {
    Item item{7, id};
    sorter.ToSort(&item, sizeof item);
  }
  sorter.SortStart(0, KeyLess);
  std::vector<Item> out = ReadAll(sorter);
  ASSERT_EQ(out.size(), 3u);
  // Dealt into (0, 2) and (1); the merge takes the first list while equal.
  EXPECT_EQ(out[0].id, 0);
  // Trace: dealt into (0, 2) and (1); merging (0) with (2) keeps 0, 2; merging that with (1) keeps
  // the first list on ties, giving 0, 2, 1.
  EXPECT_EQ(out[1].id, 2);
  EXPECT_EQ(out[2].id, 1);
  // Rewinds reading, so all three items can be drained a second time.
  sorter.ToStart();
  EXPECT_EQ(ReadAll(sorter).size(), 3u);
}

TEST(Sorter, NestedSortsKeepTheOuterItems) {
  TZelStack stack;
  TZelSorter sorter(&stack);
  sorter.InitSort();
  // The outer sort's var points at its own list; it is saved to check that ExitSort restores it.
  void* outerVar = sorter.SortVar;
  EXPECT_EQ(outerVar, &sorter.SortList);
  Item b{2, 0}, a{1, 1}, c{0, 2};
  sorter.ToSort(&b, sizeof b);
  sorter.ToSort(&a, sizeof a);

  // A second InitSort saves the outer items b and a and starts an empty inner sort.
  sorter.InitSort();
  EXPECT_TRUE(sorter.SortEmpty());
  sorter.ToSort(&c, sizeof c);
  sorter.SortStart(0, KeyLess);
  Item got;
  EXPECT_EQ(sorter.FromSort(&got), int32_t(sizeof got));
  // Only c, with id 2, was in the inner sort.
  EXPECT_EQ(got.id, 2);
  sorter.ExitSort();

  // ExitSort has put the outer sort's state back.
  EXPECT_EQ(sorter.SortVar, outerVar);
  sorter.SortStart(0, KeyLess);
  std::vector<Item> outer = ReadAll(sorter);
  ASSERT_EQ(outer.size(), 2u);
  // The outer items come out by key: a (1), then b (2).
  EXPECT_EQ(outer[0].key, 1);
  EXPECT_EQ(outer[1].key, 2);
  sorter.ExitSort();
  EXPECT_TRUE(stack.Empty());
  // An ExitSort without its InitSort finds no saved sort to restore.
  EXPECT_THROW(sorter.ExitSort(), EKxPreconditionFailed);
}

TEST(Sorter, EmptyWideStringsAndOptions) {
  TZelSorter sorter(nullptr);
  Item item{};
  // Reading an empty sorter returns -1 and sets SortError; ClearSort clears the error.
  EXPECT_EQ(sorter.FromSort(&item), -1);
  EXPECT_TRUE(sorter.SortError);
  EXPECT_EQ(sorter.CurrentSize(), -1);
  sorter.ClearSort();
  EXPECT_FALSE(sorter.SortError);

  sorter.WStrToSort(u"");
  sorter.WStrToSort(u"beta");
  sorter.WStrToSort(u"alpha");
  EXPECT_EQ(sorter.CurrentSize(), 2);
  int calls = 0;
  // The options value 5 reaches the callback unchanged, and Var is the sorter's SortVar.
  sorter.SortStart(5, [&](const void* A, int32_t SizeA, const void* B, int32_t SizeB, bool& Flag, int32_t& Options,
                          void* Var) {
    ++calls;
    EXPECT_EQ(Options, 5);
    EXPECT_EQ(Var, sorter.SortVar);
    Flag = true;
    auto text = [](const void* P, int32_t Size) {
      const auto* b = static_cast<const uint8_t*>(P);
      String s;
      // Starts at byte 2, past the two-byte length that the foreign item below shows, and reads
      // little-endian 16-bit units; i + 1 < Size drops an odd trailing byte.
      for (int32_t i = 2; i + 1 < Size; i += 2) s.push_back(char16_t(b[i] | (b[i + 1] << 8)));
      return s;
    };
    // Compares the decoded text, so the empty string sorts first.
    return text(A, SizeA) < text(B, SizeB);
  });
  EXPECT_GT(calls, 0);
  String s = u"unchanged";
  sorter.WStrFromSort(s);
  EXPECT_EQ(s, u"");
  sorter.WStrFromSort(s);
  EXPECT_EQ(s, u"alpha");
  sorter.WStrFromSort(s);
  EXPECT_EQ(s, u"beta");
  s = u"kept";
  // Reading past the last item leaves s unchanged and sets SortError.
  sorter.WStrFromSort(s);
  EXPECT_EQ(s, u"kept");
  EXPECT_TRUE(sorter.SortError);

  // A foreign item too short for the length it claims gives what it holds.
  sorter.ClearSort();
  // The length field claims 100 characters, but the item holds only one, 'x'.
  uint8_t bad[4] = {100, 0, 'x', 0};
  sorter.ToSort(bad, 4);
  sorter.WStrFromSort(s);
  EXPECT_EQ(s, u"x");
  // A negative size breaks a precondition and throws.
  EXPECT_THROW(sorter.ToSort(nullptr, -1), EKxPreconditionFailed);
  EXPECT_EQ(sorter.SortReserve, 20000);
}

// ---- bit arrays ----------------------------------------------------------------------------------------

TEST(BitArray, FillAndCountAtByteAndWordBoundaries) {
  // The lengths cover zero and both sides of the 8-, 32- and 64-bit boundaries.
  for (int32_t length : {0, 1, 7, 8, 9, 10, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129}) {
    SCOPED_TRACE(length);
    TZelBitArray bits(length, false);
    // Rounds up to whole bytes: 9 bits need 2.
    EXPECT_EQ(bits.MaxBytes(), (length + 7) / 8);
    bits.Fill();
    EXPECT_EQ(bits.nBits(), length);
    for (int32_t i = 0; i < length; ++i) ASSERT_TRUE(bits.TestBit(i)) << i;
    // Reading past the length returns false instead of throwing.
    EXPECT_FALSE(bits.TestBit(length));
    if (length > 0) {
      bits.ResetBit(length - 1);
      EXPECT_EQ(bits.nBits(), length - 1);
      // Built with false as the second argument, the array does not grow, so setting a bit past
      // its end throws.
      EXPECT_THROW(bits.SetBit(length), EListError);
    }
    bits.InvertBits();
    // InvertBits flips every bit of the whole bytes, padding included: length 10 has 9 set bits in
    // 16, leaving 7 after the flip.
    EXPECT_EQ(bits.nBits(), bits.MaxBytes() * 8 - (length - (length > 0 ? 1 : 0)));
    bits.Clear();
    EXPECT_EQ(bits.nBits(), 0);
  }
  TZelBitArray ten(10, false);
  ten.Fill();
  // Fill leaves the padding clear: for 10 bits the second byte holds only bits 8 and 9, which is
  // 3.
  EXPECT_EQ(ten.Data()[0], 255);
  EXPECT_EQ(ten.Data()[1], 3);
  EXPECT_EQ(ten.nBits(), 10);
  EXPECT_FALSE(ten.TestBit(-1));
  EXPECT_FALSE(ten.TestBit(1000));
  EXPECT_THROW(ten.SetBit(-1), EListError);
  EXPECT_THROW(TZelBitArray(-1, false), EListError);
}

TEST(BitArray, GrowsOnDemand) {
  TZelBitArray bits(0, true);
  // Grows an empty array to index + 1 = 101 bits, which is 13 bytes.
  bits.SetBit(100);
  EXPECT_EQ(bits.Length(), 101);
  EXPECT_EQ(bits.MaxBytes(), 13);
  EXPECT_TRUE(bits[100]);
  bits.SetBit(101);  // twice the length wins over index + 1
  EXPECT_EQ(bits.Length(), 202);
  bits.SetBit(63);
  bits.SetBit(64);
  // Bits 63, 64, 100 and 101 are set.
  EXPECT_EQ(bits.nBits(), 4);
  bits.SetLength(8);  // the bytes never shrink
  // 202 bits kept 26 bytes.
  EXPECT_EQ(bits.MaxBytes(), 26);
  EXPECT_TRUE(bits.TestBit(100));
  bits.SetLength(1000);
  // 1000 bits need 125 bytes; the new bytes start clear while bit 64 keeps its value.
  EXPECT_EQ(bits.MaxBytes(), 125);
  EXPECT_FALSE(bits.TestBit(999));
  EXPECT_TRUE(bits.TestBit(64));
}

TEST(BitArray, TwoArrayOperationsWorkOverTheSmallerArray) {
  TZelBitArray b1(24, false), b2(16, false);
  b1.Fill();
  b2.SetBit(0);
  b2.SetBit(15);
  // The result is the number of bytes processed, here the smaller array's 2.
  EXPECT_EQ(AndBitArray(b1, b2), 2);
  // Bit 0 is 0x01 in byte 0 and bit 15 is 0x80 in byte 1.
  EXPECT_EQ(b1.Data()[0], 0x01);
  EXPECT_EQ(b1.Data()[1], 0x80);
  EXPECT_EQ(b1.Data()[2], 0xFF);  // beyond B2: unchanged

  TZelBitArray c(16, false);
  c.SetBit(3);
  EXPECT_EQ(OrBitArray(c, b2), 2);
  EXPECT_EQ(c.nBits(), 3);
  // Clears bits 0 and 15 from c's bits {0, 3, 15}, leaving bit 3.
  EXPECT_EQ(AndNotBitArray(c, b2), 2);
  EXPECT_EQ(c.nBits(), 1);
  EXPECT_TRUE(c.TestBit(3));
  // Adds the 14 bits clear in b2, which already include bit 3.
  EXPECT_EQ(OrNotBitArray(c, b2), 2);
  EXPECT_EQ(c.nBits(), 14);  // all but bits 0 and 15
  EXPECT_FALSE(c.TestBit(0));
  EXPECT_EQ(AssignBitArray(c, b2), 2);
  EXPECT_EQ(c.nBits(), 2);
}

TEST(BitArray, WrappersAndCopies) {
  uint8_t data[2] = {0x81, 0x00};
  // The length rounds 15 up to 16 bits; 0x81 means bits 0 and 7 are set.
  auto wrapper = TZelBitArray::CreateWrapper(15, data);
  EXPECT_EQ(wrapper->Length(), 16);
  EXPECT_EQ(wrapper->MaxBytes(), 2);
  EXPECT_FALSE(wrapper->AutoGrow());
  EXPECT_TRUE(wrapper->TestBit(7));
  wrapper->SetBit(9);
  // The bit is written straight into the caller's bytes: bit 9 is 0x02 in byte 1.
  EXPECT_EQ(data[1], 0x02);
  EXPECT_THROW(wrapper->SetBit(16), EListError);
  EXPECT_THROW(wrapper->SetLength(17), EListError);  // foreign bytes cannot grow

  auto view = wrapper->Clone();  // a copy of a wrapper wraps the same bytes
  view->SetBit(10);
  // Bit 10 adds 0x04 to the earlier 0x02.
  EXPECT_EQ(data[1], 0x06);

  TZelBitArray own(16, true);
  own.SetBit(2);
  // A copy of an owning array gets its own bytes.
  auto copy = own.Clone();
  copy->SetBit(3);
  EXPECT_FALSE(own.TestBit(3));
  EXPECT_TRUE(copy->TestBit(2));
  EXPECT_TRUE(copy->AutoGrow());
}

// ---- bookmark lists --------------------------------------------------------------------------------------

std::vector<int32_t> Live(const TZelBookmarkList& list) {
  // Count counts live entries only, and WriteTo writes just those, skipping deleted slots.
  std::vector<int32_t> out(size_t(list.Count()));
  if (!out.empty()) list.WriteTo(out.data());
  return out;
}

TEST(BookmarkList, DeletedSlotsAndTrimming) {
  TZelBookmarkList list(10);
  // A request for 10 still reports 1024.
  EXPECT_EQ(list.Capacity(), 1024);
  for (int32_t r : {5, 7, 9}) list.Append(r);
  // Deleting the last slot trims it, so Size drops too.
  list.DeleteAt(2);
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list.Count(), 2);
  // An inner delete leaves a hole that reads 0: Size stays and Count drops.
  list.DeleteAt(0);
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0), 0);
  EXPECT_EQ(list.FindFirst(), 1);
  EXPECT_EQ(list.FindLast(), 1);
  // FindSequence gives the rank among live entries (0), not the slot (1); FindPrev(1) finds
  // nothing because slot 0 is a hole.
  EXPECT_EQ(list.FindSequence(7), 0);
  EXPECT_EQ(list.FindSequence(5), -1);
  EXPECT_EQ(list.FindNext(0), 1);
  EXPECT_EQ(list.FindNext(1), -1);
  EXPECT_EQ(list.FindPrev(1), -1);
  EXPECT_EQ(list.FindNext(5), -1);
  list.DeleteAt(0);  // an empty slot: nothing
  list.DeleteAt(7);  // outside: nothing
  EXPECT_EQ(list.Count(), 1);
  // Removes the hole at slot 0.
  list.Compress();
  EXPECT_EQ(list.Size(), 1);
  EXPECT_EQ(Live(list), std::vector<int32_t>{7});

  // Flip removes a record that is present and adds one that is absent.
  list.Flip(7);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Size(), 0);
  EXPECT_EQ(list.FindFirst(), -1);
  list.Flip(3);
  EXPECT_EQ(list.Find(3), 0);
  // 0 and negative records are never present.
  EXPECT_EQ(list.Find(0), -1);
  EXPECT_EQ(list.Find(-3), -1);
  list.Delete(3);
  EXPECT_EQ(list.Count(), 0);
}

TEST(BookmarkList, SlotAccessKeepsTheCountInStep) {
  TZelBookmarkList list;
  list.Append(4);
  list.Append(6);
  list.InsertAt(1, 5);
  EXPECT_EQ(Live(list), (std::vector<int32_t>{4, 5, 6}));
  list.SetItem(2, 0);  // deletes the entry and trims
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Size(), 2);
  // Clearing slot 0 and then filling it again brings Count back to 2.
  list.SetItem(0, 0);
  list.SetItem(0, 8);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Live(list), (std::vector<int32_t>{8, 5}));
  EXPECT_THROW(list.SetItem(2, 1), EListError);
  EXPECT_THROW(list.SetItem(0, -1), EListError);
  EXPECT_THROW(list.GetItem(-1), EListError);
  // 0 marks a deleted slot, so it cannot be stored.
  EXPECT_THROW(list.Append(0), EListError);
  EXPECT_THROW(list.InsertAt(5, 1), EListError);
}

TEST(BookmarkList, GrowsCopiesAndShrinks) {
  TZelBookmarkList list;
  for (int32_t r = 1; r <= 3000; ++r) list.Append(r);
  EXPECT_EQ(list.Capacity(), 4096);
  list.SetCapacity(100);  // not above: ignored
  EXPECT_EQ(list.Capacity(), 4096);
  list.SetCapacity(5000);
  EXPECT_EQ(list.Capacity(), 5000);
  list.Delete(3000);
  list.Delete(1);
  // The last record was trimmed, but the first left a hole, so Size is 2999 with 2998 live
  // entries.
  list.Shrink();
  EXPECT_EQ(list.Capacity(), list.Size());
  EXPECT_EQ(list.Size(), 2999);

  TZelBookmarkList copy;
  copy.Append(99);
  // Replaces the 99 and copies only the live entries, leaving no holes.
  copy.CopyFrom(list);
  EXPECT_EQ(copy.Count(), 2998);
  EXPECT_EQ(copy.Size(), 2998);
  EXPECT_EQ(copy.GetItem(0), 2);

  TZelBitArray bits(70, false);
  bits.SetBit(0);
  bits.SetBit(4);
  bits.SetBit(64);
  // Each set bit i becomes the record i + 1.
  copy.CopyFromBitArray(bits);
  EXPECT_EQ(Live(copy), (std::vector<int32_t>{1, 5, 65}));

  TZelBookmarkList empty;
  // Shrinking an empty list drops its capacity to 0, and the next Append brings 1024 back.
  empty.Shrink();
  EXPECT_EQ(empty.Capacity(), 0);
  empty.Append(1);
  EXPECT_EQ(empty.Capacity(), 1024);
}

// A list no one inserted into yet holds no slots: every reader must stay
// within the size, and the first insert after a capacity change or a copy
// into it must still find room.
TEST(BookmarkList, UnusedListReadsEmptyAndTakesItsFirstEntries) {
  TZelBookmarkList fresh;
  EXPECT_EQ(fresh.Capacity(), 1024);
  EXPECT_EQ(fresh.Find(1), -1);
  EXPECT_EQ(fresh.FindFirst(), -1);
  EXPECT_EQ(fresh.FindLast(), -1);
  EXPECT_EQ(fresh.FindSequence(1), -1);
  EXPECT_THROW(fresh.GetItem(0), EListError);
  fresh.Delete(1);
  fresh.Compress();
  fresh.Sort();
  // With nothing to write, the null buffer is never touched.
  fresh.WriteTo(nullptr);
  fresh.Clear();
  EXPECT_EQ(fresh.Count(), 0);

  TZelBookmarkList copy;
  copy.CopyFrom(fresh);
  EXPECT_EQ(copy.Size(), 0);
  // The copy of an empty list must still take its first insert.
  copy.InsertAt(0, 7);
  EXPECT_EQ(Live(copy), (std::vector<int32_t>{7}));

  TZelBookmarkList small;
  small.SetCapacity(10);  // not above: still no slots
  // Adds 4, then inserts 2 before it.
  small.Flip(4);
  small.InsertAt(0, 2);
  EXPECT_EQ(Live(small), (std::vector<int32_t>{2, 4}));

  TZelBookmarkList large;
  // A capacity of exactly 3000 holds all 3000 appends without growing.
  large.SetCapacity(3000);
  for (int32_t r = 1; r <= 3000; ++r) large.Append(r);
  EXPECT_EQ(large.Capacity(), 3000);
  EXPECT_EQ(large.Count(), 3000);
  EXPECT_EQ(large.GetItem(2999), 3000);
}

TEST(BookmarkList, SortsAscending) {
  TZelBookmarkList list;
  for (int32_t r : {9, 3, 7, 1}) list.Append(r);
  list.Sort();
  EXPECT_EQ(Live(list), (std::vector<int32_t>{1, 3, 7, 9}));

  // Many entries with deleted slots, distinct and then with repeats.
  std::mt19937 random(7);
  for (bool repeats : {false, true}) {
    TZelBookmarkList big;
    std::vector<int32_t> values(20000);
    // The repeated values run 1..50 and never include 0, which marks a deleted slot.
    for (size_t i = 0; i < values.size(); ++i) values[i] = repeats ? int32_t(random() % 50) + 1 : int32_t(i) + 1;
    std::shuffle(values.begin(), values.end(), random);
    for (int32_t v : values) big.Append(v);
    // Leaves a hole in every seventh slot; Sort must drop them, as Size == Count afterwards shows.
    for (int32_t i = 0; i < big.Size(); i += 7) big.DeleteAt(i);
    std::vector<int32_t> expected = Live(big);
    std::sort(expected.begin(), expected.end());
    big.Sort();
    EXPECT_EQ(big.Size(), big.Count());
    EXPECT_EQ(Live(big), expected) << repeats;
  }
  // Already sorted and reversed inputs.
  TZelBookmarkList sorted, reversed;
  for (int32_t r = 1; r <= 5000; ++r) {
    sorted.Append(r);
    reversed.Append(5001 - r);
  }
  sorted.Sort();
  reversed.Sort();
  // Both inputs must come out as 1..5000.
  EXPECT_EQ(Live(sorted), Live(reversed));
}

}  // namespace
