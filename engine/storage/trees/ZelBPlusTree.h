// The paged B+tree: variable-length items in slotted pages. Every item lives
// in a leaf; inner pages hold separator keys and child page numbers; leaves
// are chained by next links. Level-6 indexes with variable-size keys and the
// B+tree data file (whole records ordered by record id) keep their items in
// it. Items are compared only through the less-than function and stored as
// given.
//
// Layout (little-endian). The tree header, 22 bytes at the header offset of
// page 0:
//     0 int32 page count, page 0 included     10 int32 free-page head (0 none)
//     4 int16 height (0 = empty tree)         14 int32 page size
//     6 int32 root page number                18 int32 item count
//
// Both page kinds are slotted: items grow upwards from the item offset, a
// slot directory grows downwards from the page end. The int16 item count is
// at page size - 2; for k = 1 .. count the int16 at page size - 2 - 2k holds
// where item k starts (the entry for k = count: the end of the last item);
// item 0 starts at the item offset. Item k occupies [start(k), start(k+1)).
//   inner page (item offset 4): int32 child 0 at 0; an item is the separator
//     key followed by its int32 child page number. The child of item k holds
//     the keys not below key k and below key k+1.
//   leaf page (item offset 8): int32 previous leaf at 0 (written on splits,
//     read by nothing), int32 next leaf at 4 (0 = none); an item is its
//     bytes (key, then the value bytes).
//
// A leaf is split between two equal items only when a run of equal items
// fills it; searches for such an item look into the previous leaf too, so
// every stored copy can be found and deleted.
// An item whose leaf entry exceeds a quarter of a page is refused (engine
// error 11): two halves of a split must each have room for it.
//
// Freed pages: the last page of the file shortens the file; any other gets
// the free-page head in its first int32 and becomes the head. A new page is
// the free-list head when there is one (last freed, first reused), else it
// is appended.
//
// Everything read from a page is checked before use: counts, slot offsets,
// page numbers and the header. A damaged file raises engine error 95 with
// the storage's name; no read leaves the page.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/trees/ZelTreeBase.h"

class TZelBPlusTree;

// How the less-than function gets stored items. A function reading a whole
// fixed-size entry (the fixed key parts of an index entry) reads past an
// item that a damaged slot leaves short: as far as Reach bytes from the
// item's start (a page when not set). A stored item with less cache memory
// than that behind it, near the end of a page that ends its cache tile, is
// handed over as a copy with the room behind it.
struct TZelBPlusComparands {
  int32_t Reach = 0;
  std::array<std::vector<uint8_t>, 2> Copies;

  int32_t ReachFor(int32_t PageSize) const { return Reach > 0 ? Reach : PageSize; }
};

// A page object bound to its own page site: one per tree level.
class TZelBPlusPage {
 public:
  TZelBPlusPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess, void* AIsLessParameter,
                uint16_t AItemOffset, TZelBPlusComparands* AComparands);
  TZelBPlusPage(const TZelBPlusPage&) = delete;
  TZelBPlusPage& operator=(const TZelBPlusPage&) = delete;
  virtual ~TZelBPlusPage();

  // Bytes of the key of item KeyIndex.
  virtual int32_t GetKeySize(int32_t KeyIndex);
  // Moves items FirstMoved .. count - 1 to the end of the page of Dest.
  virtual void SplitTo(TZelStoragePageSite& Dest, int32_t FirstMoved);
  // Appends all items of Source's page to this page.
  virtual void MergeFrom(TZelStoragePageSite& Source);
  // Whether an item with a key of KeySize bytes fits.
  virtual bool CanInsert(int32_t KeySize) = 0;
  // Whether the page of Source (the right neighbour) can be merged into
  // this one, with a parent separator of ParentKeySize bytes for inner pages.
  virtual bool CanMerge(int32_t ParentKeySize, TZelStoragePageSite& Source) = 0;
  virtual void InitializePage();
  virtual void InsertKey(int32_t KeyIndex, const void* Key, int32_t KeySize, int32_t Child) = 0;

  // Places the site on a new page and initialises it.
  void CreatePage(int32_t PageNo);
  void LoadPage(int32_t PageNo);
  void UnloadPage();
  int32_t PageNo() const { return FStoragePage->PageNo(); }
  // Copies item KeyIndex (at most Size bytes); answers its length.
  int32_t GetItem(int32_t KeyIndex, void* Buffer, int32_t Size);
  void DeleteKey(int32_t KeyIndex);

  const TVglFun& OnIsLess() const { return FOnIsLess->Function(); }
  virtual bool IsLeaf() const = 0;
  TZelStoragePageSite& Site() { return *FStoragePage; }
  int32_t Count();
  int32_t ItemLength(int32_t KeyIndex);
  // Start offset of item KeyIndex (0 .. count: count gives the end of data).
  int32_t ItemStart(int32_t KeyIndex);
  const uint8_t* ItemPtr(int32_t KeyIndex);
  // Item KeyIndex as the less-than function gets it (Slot: one of two
  // copies, for comparing two items of pages).
  const uint8_t* Comparand(int32_t KeyIndex, int Slot);
  // (end of data + 2 x count + 2) x 100 div page size.
  int32_t Fill();
  // Number of items not above Key.
  int32_t UpperBound(const void* Key);
  bool IsLessItems(const void* X, const void* Y);

 protected:
  // Appends Length bytes as a new last item.
  void AppendItem(const void* Data, int32_t Length, const void* Tail, int32_t TailLength);
  void InsertItem(int32_t KeyIndex, const void* Data, int32_t Length, const void* Tail, int32_t TailLength);
  int32_t FreeBytes();

  TZelClientStorage* FStorage;
  const TZelLessCall* FOnIsLess;
  void* FIsLessParameter;
  std::unique_ptr<TZelStoragePageSite> FStoragePage;
  uint16_t FItemOffset;
  TZelBPlusComparands* FComparands;
};

class TZelBPlusInnerPage : public TZelBPlusPage {
 public:
  TZelBPlusInnerPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess, void* AIsLessParameter,
                     TZelBPlusComparands* AComparands);

  int32_t GetKeySize(int32_t KeyIndex) override;
  bool CanInsert(int32_t KeySize) override;
  bool CanMerge(int32_t ParentKeySize, TZelStoragePageSite& Source) override;
  void InsertKey(int32_t KeyIndex, const void* Key, int32_t KeySize, int32_t Child) override;
  bool IsLeaf() const override { return false; }

  // Child i (0 .. count): child 0, or the child stored at the end of item i-1.
  int32_t GetChildPageNo(int32_t KeyIndex);
  // Writes child 0.
  void SetChildPageNo(int32_t PageNo);
  int32_t FindFollowUpPage(const void* Key);
  void Delete() {}
};

class TZelBPlusLeafPage : public TZelBPlusPage {
 public:
  TZelBPlusLeafPage(TZelClientStorage* AStorage, const TZelLessCall* AOnIsLess, void* AIsLessParameter,
                    uint16_t AValueSize, TZelBPlusComparands* AComparands);

  int32_t GetKeySize(int32_t KeyIndex) override;
  void MergeFrom(TZelStoragePageSite& Source) override;
  bool CanInsert(int32_t KeySize) override;
  bool CanMerge(int32_t ParentKeySize, TZelStoragePageSite& Source) override;
  void InitializePage() override;
  void InsertKey(int32_t KeyIndex, const void* Key, int32_t KeySize, int32_t Child) override;
  bool IsLeaf() const override { return true; }

  // The item without its value part; answers the key's length.
  int32_t GetKey(int32_t KeyIndex, void* Buffer, int32_t Size);
  int32_t NextLeaf();
  void SetNextLeaf(int32_t PageNo);
  void SetPrevLeaf(int32_t PageNo);
  // Sets the previous link of another leaf through the work site.
  void SetPrevLeafOf(int32_t LeafPageNo, int32_t PrevPageNo);

 private:
  uint16_t FValueSize;
  std::unique_ptr<TZelStoragePageSite> FWorkPageSite;
};

class TZelBPlusTree : public TZelTreeBase {
 public:
  static constexpr int32_t kHeaderSize = 22;
  static constexpr int32_t kMaxHeight = 64;

  TZelBPlusTree(TZelClientStorage* AStorage, TVglFun AOnIsLess, uint16_t AOffset);
  // Copies the storage-independent settings (header offset, less-than
  // function) of Source onto another storage.
  TZelBPlusTree(const TZelBPlusTree& Source, TZelClientStorage* AStorage);
  ~TZelBPlusTree() override;

  uint16_t GetVersion() override { return 6; }
  int32_t GetHeight() override;
  int64_t GetItemCount() override;
  int32_t GetOffset() override { return FOffset; }
  int32_t GetHeaderSize() override { return kHeaderSize; }
  int64_t GetSize() override { return 0; }
  int32_t GetPageSize() override;
  int32_t CalcPageSize(int32_t Version, int32_t MaxKeySize, int64_t Capacity) override { return 4096; }
  int64_t CalcCapacity() override { return 2147483647; }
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
  int32_t CalcItemSequenceNo(const void* Key) override;
  bool Insert(const void* Item, int32_t ItemSize) override;
  bool Delete(const void* Key) override;
  void Clear() override;
  void BulkInsert() override {}
  // Leaves and inner pages are filled up to kLoadFill percent, as full as a
  // split never leaves them, with room for some later inserts before a page
  // splits again; the separators are the first keys of the right pages, as
  // a split makes them, so the result is a tree Insert could have built.
  bool BeginLoad() override;
  bool LoadItem(const void* Item, int32_t ItemSize) override;
  void EndLoad() override;
  static constexpr int32_t kLoadFill = 90;
  String CheckPages() override;

  bool IsOpen() const { return FHeaderPageSite != nullptr; }
  int32_t PageCount();
  // Overwrites the stored item equal to Item with Item's bytes, in place;
  // false (nothing changed) when no item is equal to it or the stored one
  // has another length. Equal copies: the last one. A record changed this
  // way is never out of the tree, whatever fails.
  bool Replace(const void* Item, int32_t ItemSize);
  // Largest item Insert accepts for the tree's page size.
  int32_t MaxItemSize() { return MaxItemSizeFor(GetPageSize()); }
  // Largest item of a tree of PageSize-byte pages: a quarter of a page
  // less the slot and the split's room.
  static int32_t MaxItemSizeFor(int32_t PageSize) { return (PageSize - 10) / 4 - 6; }
  // Most bytes the less-than function reads from an item's start (the index
  // file's entry size); a page is assumed until it is set.
  void SetItemReach(int32_t Bytes) { FComparands.Reach = Bytes; }
  // Items whose first Bytes bytes differ never compare equal (an index
  // entry leads with its record number, which breaks every tie of the
  // keys): a step from the cursor hands out a following item that differs
  // there without comparing it. 0 (the default) compares every item.
  void SetDistinctLead(int32_t Bytes) { FDistinctLead = Bytes; }
  // The tree's first page (1 unless set). A file that keeps a header of its
  // own in the pages before it (the B+tree data file) sets it before New or
  // Open: New and Clear count those pages as used, and a page number below
  // it (a root, a child, a link, the free head) is damage, so that no tree
  // write can reach the file's header.
  void SetFirstPageNo(int32_t PageNo) { FFirstPageNo = PageNo; }
  int32_t FirstPageNo() const { return FFirstPageNo; }

 private:
  [[noreturn]] void Damaged() const;
  int32_t RawHeaderField(int32_t Offset, bool Int16);
  void ReadHeader();
  void WriteHeaderInt32(int32_t Offset, int32_t Value);
  void WriteHeight(int32_t Value);
  void WriteRoot(int32_t Value) { WriteHeaderInt32(6, Value); FRoot = Value; }
  void WriteFreeHead(int32_t Value) { WriteHeaderInt32(10, Value); FFreeHead = Value; }
  void WritePageCount(int32_t Value) { WriteHeaderInt32(0, Value); FPageCount = Value; }
  void WriteItemCount(int32_t Value) { WriteHeaderInt32(18, Value); FItemCount = Value; }

  int32_t CheckedPageNo(int32_t PageNo) const;
  std::unique_ptr<TZelBPlusPage> MakePage(bool Leaf);
  // The page object of Level placed on PageNo (made, or remade for the
  // other kind, when needed).
  TZelBPlusPage& PageAt(int32_t Level, int32_t PageNo);
  TZelBPlusInnerPage& Inner(int32_t Level) { return static_cast<TZelBPlusInnerPage&>(*FPages[Level]); }
  TZelBPlusLeafPage& Leaf() { return static_cast<TZelBPlusLeafPage&>(*FPages[FHeight - 1]); }
  // Follows upper bounds from the root to a leaf; FPos holds the position
  // taken at each level.
  void Descend(const void* Key);
  void DescendEdge(int32_t Level, int32_t PageNo, bool Leftmost);
  // Moves the path to the next / previous non-empty leaf; false at the end.
  bool NextLeaf(int64_t& Budget);
  bool PrevLeaf(int64_t& Budget);
  // Whether the leaf position on the path follows a copy of Key.
  bool Present(const void* Key);
  // Descends to Key and places the path just after a stored copy of it;
  // false when there is none (the path may then have moved).
  bool Locate(const void* Key);

  // The cursor: the item the last navigation answered, at FCursorPos of
  // the leaf on the path. The next step continues from it while nothing has
  // changed the tree since (the modification counter and the header agree)
  // and the caller names that very item; else it searches from the root.
  void Modified() {
    ++FModCount;
    FHeaderChecked = false;
    DropCursor();
  }
  void DropCursor() { FCursorPos = -1; }
  // Answers item Pos of the path's leaf into Buffer and sets the cursor.
  int32_t AnswerAt(int32_t Pos, void* Buffer, int32_t Size);
  void SetCursor(int32_t Pos, int32_t Length, bool WholeItem);
  // Answers the key of item Pos (the item without its value part).
  int32_t AnswerKey(int32_t Pos, void* Buffer, int32_t Size);
  bool HeaderAsAtCursor() const;
  // Whether the tree and the path are as the cursor left them.
  bool CursorValid();
  bool CursorOn(const void* Item);
  // The first item after Item, from the cursor along the leaf chain;
  // kNotFromCursor when the cursor is not on Item.
  static constexpr int32_t kNotFromCursor = 2;
  int32_t StepForward(const void* Item, void* Buffer, int32_t Size);

  int32_t NewPageNo();
  void FreePage(int32_t PageNo);
  int32_t ChooseSplit(TZelBPlusPage& Page, int32_t Pos, int32_t NewSize);
  void InsertAt(int32_t Level, int32_t Pos, const void* Key, int32_t KeySize, int32_t Child);
  void Rebalance(int32_t Level);
  bool TryMerge(int32_t Level, int32_t Left);
  void DropPages();
  // Appends separator Key (child Child) to the load's page of inner level
  // Level (1 = just above the leaves), starting a page or a level as needed.
  void LoadSeparator(size_t Level, const void* Key, int32_t KeySize, int32_t Child);
  // Whether an item of ItemBytes (with its slot) keeps Page within kLoadFill.
  bool WithinLoadFill(TZelBPlusPage& Page, int32_t ItemBytes);

  // The running load: one page per level, 0 the leaves; the first page
  // each level got (a new level above takes it as child 0); the last item.
  struct TLoad {
    std::vector<std::unique_ptr<TZelBPlusPage>> Pages;
    std::vector<int32_t> FirstPages;
    std::vector<uint8_t> Last;
    int32_t Count = 0;
  };
  std::unique_ptr<TLoad> FLoad;

  TZelClientStorage* FStorage;
  uint16_t FOffset;
  TZelLessCall FOnIsLess;
  void* FIsLessParam = nullptr;
  std::unique_ptr<TZelStoragePageSite> FHeaderPageSite;
  std::unique_ptr<TZelStoragePageSite> FWorkPageSite;
  uint16_t FValueSize = 0;
  int32_t FDistinctLead = 0;
  std::vector<std::unique_ptr<TZelBPlusPage>> FPages;
  std::vector<int32_t> FPos;
  TZelBPlusComparands FComparands;
  int32_t FFirstPageNo = 1;

  uint64_t FModCount = 0;
  int32_t FCursorPos = -1;
  // Bytes of the item handed out: all the caller is known to pass back.
  int32_t FCursorLength = 0;
  uint64_t FCursorStamp = 0;
  // The header as it was when the cursor was set: a change through another
  // tree object on the same file shows in it.
  std::array<int32_t, 5> FCursorHeader{};

  // The header bytes last checked by ReadHeader, while nothing has been
  // written to the header since.
  bool FHeaderChecked = false;
  std::array<uint8_t, kHeaderSize> FCheckedHeader{};

  // Header values of the running operation.
  int32_t FPageCount = 0;
  int32_t FHeight = 0;
  int32_t FRoot = 0;
  int32_t FFreeHead = 0;
  int32_t FPageSize = 0;
  int32_t FItemCount = 0;
};
