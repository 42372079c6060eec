// The paged B-tree of index files: fixed-size items in every page, each page
// between half full and full.
//
// Layout (little-endian). Page 0 holds the tree header at the header offset;
// the index file keeps its magic and version in front of it and its index
// definition after it. Tree pages are pages 1 .. page count, and the root is
// always page 1, so no root pointer is ever read.
//
//   header, versions 4-6 (24 bytes)     header, versions 1-3 (14 bytes, at 0)
//     0 int32 page size                   0 int16 page size
//     4 int16 key size                    2 int16 key size
//     6 int16 item size (key + 4)         4 int16 item size (key + 2)
//     8 int16 height                      6 int16 height
//    10 int32 page count                  8 uint16 page count
//    14 int16 order m                    10 int16 order m
//    16 int16 page capacity 2m           12 int16 page capacity 2m
//    18 int32 free-page head            version 3: int16 free-page head in
//    22 2 bytes not written               the last two bytes of page 0
//
//   tree page, versions 4-6: int32 child 0, int16 count at 4, items from 6
//   tree page, versions 1-3: int16 child 0, int16 count at 2, items from 4
//   item: child page number (int32 / int16), then the key
//
// Child 0 holds the keys below item 1, the child of item i those between
// items i and i+1; in leaves every child is 0. A freed page has count 0 and
// the negated number of the next free page in its child 0; the header names
// the first (the last freed, reused first). Versions 1 and 2 never reuse
// freed pages.
//
// Everything read from a page is checked before it is used: a count beyond
// the page's capacity, a child or free page outside the tree or a height
// beyond 30 is a damaged page (tree error 1), never a read outside a page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/trees/ZelTreeBase.h"

class TZelBTree : public TZelTreeBase {
 public:
  // Tree errors (property TreeError).
  static constexpr int16_t kTreeErrorNone = 0;
  static constexpr int16_t kTreeErrorDamaged = 1;
  static constexpr int16_t kTreeErrorRead = 2;
  static constexpr int16_t kTreeErrorWrite = 3;
  static constexpr int16_t kTreeErrorInvalidSize = 98;

  static constexpr int kMaxHeight = 30;

  TZelBTree(TZelClientStorage* AStorage, TVglFun ALess, int16_t AOffset, uint16_t AVersion);
  // See TZelLessCall::SetInt32Probe: the searches then compare such items
  // in place.
  void SetInt32Probe(TZelLessCall::Int32Probe Probe) { Less.SetInt32Probe(Probe); }
  ~TZelBTree() override;

  // Sets the key size; called before New.
  void SetItemSize(uint16_t ASize);

  uint16_t GetVersion() override { return FVersion; }
  int32_t GetHeight() override;
  int64_t GetItemCount() override { return MaxItemCount(); }
  int32_t GetOffset() override { return FOffset; }
  int32_t GetHeaderSize() override;
  int64_t GetSize() override;
  int32_t GetPageSize() override { return FPageSize; }
  int32_t CalcPageSize(int32_t Version, int32_t MaxKeySize, int64_t Capacity) override;
  int64_t CalcCapacity() override;
  std::unique_ptr<TZelTreeBase> Clone(TZelClientStorage* Storage) override;

  void New(int32_t PageSize, void* CompareParam) override;
  void Open(void* CompareParam) override;
  void Preload() override;
  void Flush() override;
  void Undo() override;
  void Update() override;
  void UpdateDir() override;
  void Close() override;

  void Check(int32_t& ItemCount, int32_t& WrongOrderCount) override;
  int32_t FindFirst(void* Buffer, int32_t MaxSize) override;
  int32_t FindLast(void* Buffer, int32_t MaxSize) override;
  int32_t FindNext(const void* Item, void* Buffer, int32_t Size) override;
  int32_t FindPrev(const void* Item, void* Buffer, int32_t Size) override;
  int32_t Find(const void* Key, void* Buffer, int32_t Size) override;
  bool PeekNextBeside(const void* Item, void* Buffer, int32_t Size) override;
  // FindNext's answer and the items after it in the same page, up to
  // Capacity keys one after another in Buffer (Capacity x key size bytes):
  // a walk in key order then reads a page per call rather than an item.
  // Count tells how many were written; the last is where a FindNext or
  // FindNextRun given it goes on. The result is FindNext's.
  int32_t FindNextRun(const void* Item, uint8_t* Buffer, int32_t Capacity, int32_t& Count);
  int32_t CalcItemSequenceNo(const void* Key) override;
  bool Insert(const void* Item, int32_t ItemSize) override;
  bool Delete(const void* Key) override;
  // Puts Item (ItemSize bytes, as Insert takes them) in the place of the
  // stored item equal to Key when deleting Key and inserting Item would
  // leave exactly these bytes: Key sits in a leaf whose fill the delete
  // would not touch, and Item sorts strictly between Key's neighbours. The
  // delete and the insert then amount to overwriting one leaf item, after a
  // single search. Answers false, changing nothing, otherwise (also for a
  // damaged page met on the way): the caller deletes and inserts.
  bool ReplaceInPlace(const void* Key, const void* Item, int32_t ItemSize) override;
  void Clear() override;
  void BulkInsert() override {}
  // Building an empty tree from ascending items page by page (see the tree
  // base): leaves and inner pages are filled to kLoadFill percent of their
  // capacity, the last page of each level is then evened out with the one
  // before it, so every page holds m .. 2m items as inserts leave them, and
  // the root is moved to page 1 with no page left over. An item equal to the
  // last one is dropped, as an insert drops it. A load broken by an
  // exception leaves an empty tree.
  bool BeginLoad() override;
  bool LoadItem(const void* Item, int32_t ItemSize) override;
  void EndLoad() override;
  static constexpr int32_t kLoadFill = 90;
  String CheckPages() override;

  int16_t TreeError() const { return FTreeError; }
  uint16_t KeySize() const { return FKeySize; }
  int16_t Order() const { return FOrder; }
  uint16_t PageCapacity() const { return FPageCapacity; }
  bool IsOpen() const;
  // Storage page count x page capacity.
  int64_t MaxItemCount();

 private:
  // Thrown inside the tree when a page is found damaged or cannot be read;
  // every public operation turns it into the result its contract names.
  struct TreeFault {
    int16_t Error;
  };
  struct PathEntry {
    int32_t PageNo = 0;
    std::unique_ptr<TZelStoragePageSite> Site;
  };
  using TPathEntries = std::array<PathEntry, kMaxHeight + 1>;
  enum class SearchResult { NotFound, Found };

  bool IsSmallVersion() const { return FVersion < 4; }
  bool HasFreeList() const { return FVersion >= 3; }
  int32_t MaxPageSizeFor(int32_t Version) const { return Version < 4 ? 16384 : 16777216; }
  int32_t MaxPageCount() const { return IsSmallVersion() ? 32766 : 0x3FFFFFFE; }

  [[noreturn]] void Fault(int16_t Error);
  void SetFieldPositions();
  void AllocWorkItems();
  void EnsureOpen();
  void UnloadPath();

  // Header fields of page 0, read and checked at the start of an operation
  // and written through when they change.
  struct HeaderFigures {
    int32_t Height = 0;
    int32_t PageCount = 0;
    int32_t FreeHead = 0;
  };
  HeaderFigures ParseHeader(const uint8_t* Page) const;
  bool PlausibleHeader(const HeaderFigures& Figures) const;
  void ReadHeader();
  void WriteHeight(int32_t Value);
  void WritePageCount(int32_t Value);
  void WriteFreeHead(int32_t Value);

  // Page access. Load places a site on a tree page and checks its count.
  // Item indexes and counts handed to the writers below lie in 1 .. page
  // capacity (0 .. capacity for a count): the header check makes a page
  // hold that many items, and debug builds assert it.
  uint8_t* LoadTreePage(TZelStoragePageSite& Site, int32_t PageNo);
  // Loads PageNo as the path's page at Level; a page already on the path
  // above is damage.
  uint8_t* LoadPathPage(int32_t Level, int32_t PageNo);
  uint8_t* Mem(TZelStoragePageSite& Site) { return Site.GetMemory(); }
  int32_t CountOf(const uint8_t* Page) const;
  void SetCount(TZelStoragePageSite& Site, int32_t Count);
  int32_t Child0(const uint8_t* Page) const;
  void SetChild0(TZelStoragePageSite& Site, int32_t Child);
  size_t ItemPos(int32_t Index) const { return static_cast<size_t>(FDataOffset + (Index - 1) * FItemSize); }
  int32_t ItemChild(const uint8_t* Page, int32_t Index) const;
  const uint8_t* ItemKey(const uint8_t* Page, int32_t Index) const { return Page + ItemPos(Index) + FChildSize; }
  // Child k (1 .. count + 1): child 0 for k = 1, the child of item k-1 else.
  int32_t ChildAt(const uint8_t* Page, int32_t K) const;
  // Work item (child, key) <-> page item.
  void ItemToWork(const uint8_t* Page, int32_t Index, uint8_t* Work) const;
  void WorkToItem(TZelStoragePageSite& Site, int32_t Index, const uint8_t* Work);
  void MoveItems(TZelStoragePageSite& Site, int32_t From, int32_t To, int32_t Count);
  void CopyItems(TZelStoragePageSite& Dest, int32_t DestIndex, TZelStoragePageSite& Source, int32_t SourceIndex,
                 int32_t Count);
  int32_t CheckedChild(int32_t Child);

  bool IsLess(const void* X, const void* Y);
  // Number of items of the page not above Key; Equal when the last of them
  // equals it. TryLast first asks whether Key is above the page's last item
  // (then the answer is the whole page, in one compare) before searching.
  int32_t SearchPage(const uint8_t* Page, const void* Key, bool& Equal, bool TryLast = false);
  // The comparison and the item places both page searches read at every step.
  struct TPageItems;
  // SearchPage's answer, found outward from Hint (any value; the answer of
  // an earlier search of the page): a key next to the last one found there
  // takes a few compares instead of a halving of the whole page.
  int32_t SearchPageNear(const uint8_t* Page, const void* Key, bool& Equal, int32_t Hint);
  SearchResult SearchTree(const void* Key);

  // Fingers: where the last searches down to a leaf went. Work that
  // alternates between two places of the tree (a delete of one entry and
  // the move of another at the far end, row after row) finds the same
  // leaves again: while the pages above a finger's leaf still lead there
  // at the finger's places (read as they are now), a key strictly between
  // the items either side of those places lies in that leaf, so only the
  // leaf is searched. Two fingers, each on a path of sites of its own:
  // FPath is the current one, FOtherPath the one before.
  // Pos at the leaf level (Height) is where the last search of the leaf
  // ended: only a hint for the next one (SearchPageNear), as the leaf may
  // have changed since; walks row after row ask for the neighbouring key.
  struct TFinger {
    int32_t Height = 0;  // 0: none (also for a search that ended above the leaves)
    std::array<int32_t, kMaxHeight + 1> Pages{};
    std::array<int32_t, kMaxHeight + 1> Pos{};
  };
  // Records FPath's pages above the leaf after a search.
  void SetFinger();
  // Whether Key lies in the leaf of Finger on Path; Above tells whether
  // some item is above Key on the path. Places Path's sites above the leaf
  // on the finger's pages.
  bool FingerFits(TFinger& Finger, TPathEntries& Path, const void* Key, bool& Above);
  // Searches the leaf of the current finger (which fits Key) as SearchTree
  // would have.
  SearchResult SearchFingerLeaf(const void* Key, bool Above);
  // Exchanges the current path with the other one, with their fingers.
  void SwapPaths();
  // Whether this search tries the fingers: always, unless the last
  // kFingerMissRun searches missed both (keys looked up in no order), then
  // at every kFingerRetry-th search only, which finds an order that comes
  // back again.
  bool TriesFingers();
  static constexpr uint8_t kFingerMissRun = 8;
  static constexpr uint8_t kFingerRetry = 16;


  int32_t AllocPage(TZelStoragePageSite& Site);
  void FreePage(TZelStoragePageSite& Site);
  void ClearPage(TZelStoragePageSite& Site);

  // Answers whether a page split on the way.
  bool InsertAtLevel(int32_t Level);
  void RemoveFromLevel(int32_t Level);
  int32_t DescendToLeaf(int32_t Level, bool Leftmost);
  int32_t NextFrom(void* Buffer, int32_t Size);
  // The cursor: the item the last navigation answered, item FCursorPos of
  // the path's page at FCursorLevel. The next step continues from the path
  // while nothing has changed the tree since (the modification counter and
  // the header agree), the path is still a path of the tree (another tree
  // object on the file may have changed pages) and the caller names that
  // very item; else it searches from the root.
  void Modified() {
    ++FModCount;
    FEdgeSet = false;
    DropCursor();
  }
  void DropCursor() {
    FCursorLevel = 0;
    FHintSet = false;
  }
  // The insert hint: where the last Find ended without meeting an equal
  // item, kept apart from the path positions its answer then moves. A
  // unique check searches for the key just before the insert of its entry;
  // the insert takes that leaf position when nothing has changed the tree
  // or its path since and the entry lies strictly between the position's
  // neighbours, so it sorts exactly there. The path's pages are read again
  // for that only when their stamps say they may have changed.
  void SetHint(const void* Key);
  // The right edge: keys that keep growing (record ids, appends in key
  // order) go in after the tree's last entry, insert after insert. An
  // insert that put its entry last without splitting a page keeps its
  // path's page numbers; the next insert takes that path again while it is
  // still the tree's right edge (each page leading on through its last
  // child) and the key lies above the leaf's last item: one compare instead
  // of a search from the root. Any other change of the tree forgets it
  // (Modified).
  // Keeps the path of an insert that went in last without a split.
  void SetEdge();
  bool EdgeFits(const void* Key);
  // Whether every page of the hint's path is on its site unchanged.
  bool HintPathUnchanged() const;
  bool HintFits(const void* Key);
  // Answers item Pos of the path's page at Level and sets the cursor there.
  int32_t AnswerAt(int32_t Level, int32_t Pos, void* Buffer, int32_t Size);
  bool CursorOn(const void* Item);
  int32_t PrevFrom(void* Buffer, int32_t Size);
  void CopyOut(const uint8_t* Key, void* Buffer, int32_t Size) const;

  // The bottom-up load (ZelBTreeLoad.cpp).
  struct TLoadLevel {
    std::unique_ptr<TZelStoragePageSite> Site;  // the level's last page
    int32_t FirstPage = 0;
    // A work item held back while the last page is at the fill: it goes
    // up once another item follows, else it ends the page.
    std::vector<uint8_t> Pending;
    bool HasPending = false;
  };
  struct TLoad {
    std::vector<TLoadLevel> Levels;  // 0 = leaves
    std::vector<uint8_t> Last;       // the last item loaded, key size bytes
    std::vector<uint8_t> Work;
    int32_t Fill = 0;
    int64_t Count = 0;
    bool Failed = false;
  };
  void LoadAppend(size_t Level, const uint8_t* Work);
  int32_t LoadNewPage(TLoadLevel& Level, int32_t Child0);
  int32_t LoadPagesNeeded() const;
  void FinishLoad(TLoad& Load);
  void EvenOutLastPages(TLoad& Load, std::vector<int32_t>& Freed);
  void CompactPages(std::vector<int32_t>& Freed);
  void SetChildAt(TZelStoragePageSite& Site, int32_t K, int32_t Child);
  void ClearTree();
  void ClearAfterFailure();

  int64_t CountSubtree(int32_t PageNo, int32_t Level, int64_t& Budget);
  void WalkInOrder(int32_t PageNo, int32_t Level, int64_t& Budget, std::vector<uint8_t>& Prev, bool& HavePrev,
                   int32_t& ItemCount, int32_t& WrongOrder);
  TZelStoragePageSite& WalkSite(int32_t Level);

  int16_t FOffset;
  int16_t FHeightOffset = 0;
  int16_t FPageCountOffset = 0;
  int16_t FNextPageOffset = -1;
  int32_t FPageSize = 0;
  uint16_t FKeySize = 0;
  uint16_t FItemSize = 0;
  int16_t FOrder = 0;
  uint16_t FPageCapacity = 0;
  uint16_t FVersion;
  int16_t FTreeError = kTreeErrorNone;
  // Set by a successful New or Open: the sizes above describe the file.
  bool FUsable = false;
  TZelClientStorage* FStorage;
  std::unique_ptr<TZelStoragePageSite> FHeaderPage;
  int32_t FItemCountOffset = 4;
  int32_t FDataOffset = 6;
  int32_t FChildSize = 4;
  bool FUnique = false;
  // Work items of key size + 4 bytes: int32 child, then the key.
  std::vector<uint8_t> u, v, w;
  TZelLessCall Less;
  void* FCompareParam = nullptr;
  // Entry 0 is a spare site for a new or neighbouring page; entries 1..30
  // hold the page of each level on the current search path (1 = root).
  // FPath names one of the two paths, FOtherPath the other finger's (its
  // entry 0 a spare site as well), and the fingers follow them: taking
  // turns between two places, a search exchanges the names, not the sites.
  struct TPathRef {
    TPathEntries* Entries;
    PathEntry& operator[](size_t Level) const { return (*Entries)[Level]; }
  };
  TPathEntries FPaths[2];
  TFinger FFingers[2];
  TPathRef FPath{&FPaths[0]};
  TPathRef FOtherPath{&FPaths[1]};
  TFinger* FFinger = &FFingers[0];
  TFinger* FOtherFinger = &FFingers[1];
  // The last search fitted the other finger: the next one tries it first.
  bool FOtherFingerFirst = false;
  // Position found at each level of the current search path.
  std::array<int32_t, kMaxHeight + 1> FPos{};
  int32_t FFoundLevel = 0;
  // Whether the last search ran down the tree's right edge, Key above every
  // item: keys that keep growing (record ids, appends) go there again, and
  // the next search tries the last item of each page before halving.
  bool FLastSearchAtRightEdge = false;
  // Searches in a row that neither finger fitted (up to kFingerMissRun),
  // and those that went without trying them since.
  uint8_t FFingerMisses = 0;
  uint8_t FFingerRest = 0;
  // Sites for walks that must not disturb the search path.
  std::array<std::unique_ptr<TZelStoragePageSite>, kMaxHeight + 1> FWalkSites;

  uint64_t FModCount = 0;
  int32_t FCursorLevel = 0;
  int32_t FCursorPos = 0;
  uint64_t FCursorStamp = 0;
  std::array<int32_t, 3> FCursorHeader{};
  bool FHintSet = false;
  uint64_t FHintStamp = 0;
  std::array<int32_t, 3> FHintHeader{};
  std::array<int32_t, kMaxHeight + 1> FHintPos{};
  std::array<TZelStoragePageSite::Stamp, kMaxHeight + 1> FHintPages{};
  bool FEdgeSet = false;
  int32_t FEdgeHeight = 0;
  std::array<int32_t, kMaxHeight + 1> FEdgePageNos{};
  // The key the hint's search was for, key size bytes: the same key again
  // needs no compare with the neighbours while the pages are unchanged.
  std::vector<uint8_t> FHintKey;

  std::unique_ptr<TLoad> FLoad;

  // Header values of the running operation.
  int32_t FHeight = 0;
  int32_t FPageCount = 0;
  int32_t FFreeHead = 0;
};
