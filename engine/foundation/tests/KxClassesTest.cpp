/*
 * Tests for the engine's container classes: the growable array of fixed-size items (positional
 * insert and delete, search with and without a compare routine and sort order, duplicate
 * rejection), the stack built the same way, and the doubly linked list with a current node
 * (wrap-around stepping, clipped positioning, and a stable merge sort). Each test reads contents
 * back as plain vectors and compares them whole.
 */
#include "engine/foundation/KxClasses.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/KxUtils.h"

namespace {

// Three-way comparison by relational tests rather than subtraction, so extreme values cannot
// overflow the answer.
int32_t CompareInts(const void* item, const void* key) {
  int a = *static_cast<const int*>(item), b = *static_cast<const int*>(key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Copies the items in index order so whole contents can be compared in one assertion.
std::vector<int> Items(const TDynArray& a) {
  std::vector<int> out;
  for (int32_t i = 0; i < a.Count(); ++i) out.push_back(*static_cast<int*>(a.GetItemAddr(i)));
  return out;
}

TEST(DynArray, GrowsInsertsAndDeletes) {
  TDynArray a(0, sizeof(int));  // capacity 0 still grows
  for (int v : {5, 1, 3}) a.Insert(&v);
  EXPECT_EQ(Items(a), (std::vector<int>{5, 1, 3}));
  EXPECT_GE(a.Capacity(), 3);
  int v = 9;
  a.InsertAt(1, &v);
  // Index 4 equals the count after the previous insert, so this appends at the end.
  a.InsertAt(4, &v);
  EXPECT_EQ(Items(a), (std::vector<int>{5, 9, 1, 3, 9}));
  a.Delete(0);
  // After Delete(0) the items are 9,1,3,9, so index 3 removes the trailing 9.
  a.Delete(3);
  EXPECT_EQ(Items(a), (std::vector<int>{9, 1, 3}));

  int key = 3, index = -5;
  EXPECT_EQ(a.IndexOf(&key), 2);  // byte comparison without a routine
  a.SetCompareProc(CompareInts);
  key = 4;
  EXPECT_FALSE(a.FindItem(&key, index));
  // With no sort order a miss reports the count, here 3, as its index.
  EXPECT_EQ(index, 3);  // Count when not found without a sort order
  key = 1;
  EXPECT_TRUE(a.FindItem(&key, index));
  EXPECT_EQ(index, 1);

  int out = 0;
  a.GetItem(2, &out);
  EXPECT_EQ(out, 3);
  out = 7;
  a.PutItem(2, &out);
  EXPECT_EQ(Items(a), (std::vector<int>{9, 1, 7}));

  // Shrinking below the count truncates; Clear afterwards keeps the capacity at 2.
  a.SetCapacity(2);  // items beyond are lost
  EXPECT_EQ(Items(a), (std::vector<int>{9, 1}));
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 2);
}

TEST(DynArray, SortedSearchAndDuplicates) {
  TDynArray a(4, sizeof(int));
  a.SetCompareProc(CompareInts);
  a.SetSortOrder(dasoAscending);
  for (int v : {10, 20, 30, 40}) a.Insert(&v);
  int index = -1;
  for (int v : {10, 20, 30, 40}) {
    EXPECT_TRUE(a.FindItem(&v, index)) << v;
    EXPECT_EQ(Items(a)[index], v);
  }
  int missing = 25;
  EXPECT_FALSE(a.FindItem(&missing, index));
  // For 25 between 20 and 30, either neighbouring index is accepted as the miss position.
  EXPECT_TRUE(index == 1 || index == 2);  // the last middle examined

  int dup = 30;
  try {
    a.Insert(&dup);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"Duplicates not allowed.");
  }
  EXPECT_EQ(a.Count(), 4);
  a.SetDuplicates(true);
  a.Insert(&dup);
  // Allowing duplicates skips placement, so 30 lands after 40 despite the ascending order.
  EXPECT_EQ(Items(a), (std::vector<int>{10, 20, 30, 40, 30}));  // appended, not placed

  TDynArray empty(1, sizeof(int));
  empty.SetSortOrder(dasoAscending);
  EXPECT_FALSE(empty.FindItem(&dup, index));
  // An empty sorted array reports index 0 for any miss.
  EXPECT_EQ(index, 0);
}

TEST(KxStack, PushPopTop) {
  // Capacity 1 must grow to hold five items; Top is null while the stack is empty.
  TKxStack s(1, sizeof(int));
  EXPECT_EQ(s.Top(), nullptr);
  for (int v = 1; v <= 5; ++v) {
    s.Push();
    *static_cast<int*>(s.Top()) = v;
  }
  for (int v = 5; v >= 1; --v) {
    EXPECT_EQ(*static_cast<int*>(s.Top()), v);
    s.Pop();
  }
  EXPECT_EQ(s.Count(), 0);
}

struct Rec {
  int key;
  int seq;
};

std::vector<Rec> Walk(TDoubleLinkedList& l) {
  std::vector<Rec> out;
  // A null Data marks the position after the end, which ends the walk.
  for (l.First(); l.Data(); l.Next()) out.push_back(*static_cast<Rec*>(l.Data()));
  return out;
}

TEST(DoubleLinkedList, PositionsAndCurrentNode) {
  TDoubleLinkedList l(sizeof(int));
  EXPECT_TRUE(l.Empty());
  l.Last();
  EXPECT_EQ(l.Position(), 0);
  for (int v : {1, 2, 3}) l.Insert(&v);  // no current node: appended
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Position(), 3);
  EXPECT_EQ(l.Data(), nullptr);

  l.Last();
  EXPECT_EQ(*static_cast<int*>(l.Data()), 3);
  EXPECT_EQ(l.Position(), 2);
  l.Next();
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Position(), 3);
  // Stepping wraps: Next from after the end reaches node 0, and Previous from node 0 reaches after
  // the end.
  l.Next();  // from after the end to the first node
  EXPECT_EQ(*static_cast<int*>(l.Data()), 1);
  EXPECT_EQ(l.Position(), 0);
  l.Previous();  // from position 0 to after the end
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Position(), 3);
  l.Previous();  // from after the end to the last node
  EXPECT_EQ(*static_cast<int*>(l.Data()), 3);

  l.SetPosition(1);
  EXPECT_EQ(*static_cast<int*>(l.Data()), 2);
  int v = 9;
  // The insert takes position 1, so the current node 2 now sits at position 2.
  l.Insert(&v);  // before the current node, which moves one on
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(*static_cast<int*>(l.Data()), 2);
  l.Delete();  // the next node takes its place
  EXPECT_EQ(l.Position(), 2);
  EXPECT_EQ(*static_cast<int*>(l.Data()), 3);
  l.Delete();
  EXPECT_EQ(l.Data(), nullptr);
  EXPECT_EQ(l.Count(), 2);

  l.SetPosition(100);  // clipped: no endless stepping
  EXPECT_EQ(l.Position(), 2);
  l.SetPosition(-4);
  EXPECT_EQ(l.Position(), 0);
  l.Clear();
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Count(), 0);
}

// Counts its calls through context and answers true when a must come after b, that is, when a has
// the larger key.
bool AfterByKey(void* context, const void* a, const void* b) {
  ++*static_cast<int*>(context);
  return static_cast<const Rec*>(a)->key > static_cast<const Rec*>(b)->key;
}

// A sort that must never reorder, so any movement would show the sort is unstable.
bool Never(void*, const void*, const void*) { return false; }

TEST(DoubleLinkedList, MergeSortIsStable) {
  TDoubleLinkedList l(sizeof(Rec));
  const int keys[] = {3, 1, 2, 3, 1, 2, 0, 3};
  int seq = 0;
  for (int k : keys) {
    Rec r{k, seq++};
    l.Insert(&r);
  }
  // seq records insertion order, so equal keys must keep ascending seq after sorting.
  l.Sort(Never, nullptr);
  auto same = Walk(l);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(same[i].seq, i);

  int calls = 0;
  l.Sort(AfterByKey, &calls);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(l.Position(), 0);
  auto sorted = Walk(l);
  ASSERT_EQ(sorted.size(), 8u);
  for (size_t i = 1; i < sorted.size(); ++i) {
    EXPECT_LE(sorted[i - 1].key, sorted[i].key);
    if (sorted[i - 1].key == sorted[i].key) {
      EXPECT_LT(sorted[i - 1].seq, sorted[i].seq);
    }
  }
  // Back links and the last node are right after sorting.
  l.Last();
  EXPECT_EQ(static_cast<Rec*>(l.Data())->key, 3);
  std::vector<int> backwards;
  // Walking back from the last node checks that the back links were rebuilt: 3,3,3,2,2,1,1,0.
  for (int i = 0; i < 8; ++i, l.Previous()) backwards.push_back(static_cast<Rec*>(l.Data())->key);
  EXPECT_EQ(backwards, (std::vector<int>{3, 3, 3, 2, 2, 1, 1, 0}));

  TDoubleLinkedList empty(sizeof(Rec));
  empty.Sort(AfterByKey, &calls);
  EXPECT_TRUE(empty.Empty());
}

TEST(DoubleLinkedList, LongListSortsWithoutDeepRecursion) {
  TDoubleLinkedList l(sizeof(Rec));
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    // Keys (i*7919)%1000 spread 200000 records over 0 to 999, giving many equal keys in a very
    // long list.
    Rec r{(i * 7919) % 1000, i};
    l.Insert(&r);
  }
  int calls = 0;
  l.Sort(AfterByKey, &calls);
  auto sorted = Walk(l);
  ASSERT_EQ(int(sorted.size()), n);
  for (int i = 1; i < n; ++i) ASSERT_LE(sorted[i - 1].key, sorted[i].key);
}

}  // namespace
