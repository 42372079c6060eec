// The interface of the engine's paged search trees.
//
// Index keys live in trees stored page by page in a client storage. A tree
// treats an item as opaque bytes and orders items only through the caller's
// less-than function; the index file (and the full-text index) pick the tree
// class from the file's first bytes and then speak to it only through
// `TZelTreeBase`. Two trees implement it: `TZelBTree` (ZelBTree.h), a classic
// B-tree with fixed-size items in every page, and `TZelBPlusTree`
// (ZelBPlusTree.h), a B+tree with variable-length items in slotted leaves.
//
// Navigation results are shared by both trees: 0 an item was found and
// copied, 1 there is no such item (empty tree, past the end), -1 the item the
// caller named is not in the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "engine/storage/pages/ZelPageMan.h"
#include "platform/os/OsString.h"

// The less-than function of sorters and trees: true when X sorts before Y.
// Z is the compare parameter the tree was given, handed over unchanged;
// Options is an option byte (the trees always pass 0). Equal is a scratch
// flag the function may set when it finds X and Y equal; the trees never
// read it.
using TVglFun = std::function<bool(const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal)>;

// A less-than function as the trees call it, a score of times per search: a
// plain function held by the std::function is called straight, without the
// std::function's own indirect hop; anything else through the std::function.
class TZelLessCall {
 public:
  using Raw = bool (*)(const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal);

  TZelLessCall() = default;
  explicit TZelLessCall(TVglFun Fun) : FFun(std::move(Fun)) {
    const Raw* raw = FFun.target<Raw>();
    FRaw = raw != nullptr ? *raw : nullptr;
  }

  bool operator()(const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal) const {
    return FRaw != nullptr ? FRaw(X, Y, Z, Options, Equal) : FFun(X, Y, Z, Options, Equal);
  }
  const TVglFun& Function() const { return FFun; }
  // Whether, for the compare parameter Z, the function orders items as one
  // signed 32-bit key at byte 4, ascending, then the signed 32-bit number
  // at byte 0 (an index entry of one whole-number key): a search may then
  // compare them in place, with the same answers. Asked once a page; none
  // set: never.
  using Int32Probe = bool (*)(void* Z);
  void SetInt32Probe(Int32Probe Probe) { FInt32Probe = Probe; }
  Int32Probe GetInt32Probe() const { return FInt32Probe; }
  bool OrdersInt32Keys(void* Z) const { return FInt32Probe != nullptr && FInt32Probe(Z); }
  // The plain function, or nullptr when calls go through the std::function.
  // A search loop holds it (and its parameter) in registers: a member read
  // through the tree is read again after every call.
  Raw RawFunction() const { return FRaw; }

 private:
  TVglFun FFun;
  Raw FRaw = nullptr;
  Int32Probe FInt32Probe = nullptr;
};

class TZelTreeBase {
 public:
  TZelTreeBase() = default;
  TZelTreeBase(const TZelTreeBase&) = delete;
  TZelTreeBase& operator=(const TZelTreeBase&) = delete;
  virtual ~TZelTreeBase() = default;

  // Format version (property Version).
  virtual uint16_t GetVersion() = 0;
  // Number of levels, 0 when the tree is empty (property Height).
  virtual int32_t GetHeight() = 0;
  // Number of items (property ItemCount); the B-tree answers an upper bound.
  virtual int64_t GetItemCount() = 0;
  // Byte offset of the tree header in page 0 (property Offset).
  virtual int32_t GetOffset() = 0;
  // Bytes of the tree header (property HeaderSize).
  virtual int32_t GetHeaderSize() = 0;
  // Storage size in bytes (property Size).
  virtual int64_t GetSize() = 0;
  // Page size in bytes (property PageSize).
  virtual int32_t GetPageSize() = 0;
  // Page size to use for a new tree of that version holding Capacity keys of
  // at most MaxKeySize bytes.
  virtual int32_t CalcPageSize(int32_t Version, int32_t MaxKeySize, int64_t Capacity) = 0;
  // Most items the tree can hold.
  virtual int64_t CalcCapacity() = 0;
  // A tree of the same class, header offset, version and less-than function
  // on another client storage (not yet opened).
  virtual std::unique_ptr<TZelTreeBase> Clone(TZelClientStorage* Storage) = 0;

  // Makes an empty tree; the caller has set the storage's page size.
  virtual void New(int32_t PageSize, void* CompareParam) = 0;
  // Attaches to an existing tree.
  virtual void Open(void* CompareParam) = 0;
  // Reads every tree page into the cache.
  virtual void Preload() = 0;
  // Writes the changes and fits the file to the tree.
  virtual void Flush() = 0;
  // Drops unflushed changes.
  virtual void Undo() = 0;
  // Forgets cached state after another process changed the file.
  virtual void Update() = 0;
  // Lets the file system record the file's size.
  virtual void UpdateDir() = 0;
  // Releases pages and buffers.
  virtual void Close() = 0;

  // Walks every item in order: ItemCount items, WrongOrderCount of which are
  // not greater than the item before them.
  virtual void Check(int32_t& ItemCount, int32_t& WrongOrderCount) = 0;
  virtual int32_t FindFirst(void* Buffer, int32_t MaxSize) = 0;
  virtual int32_t FindLast(void* Buffer, int32_t MaxSize) = 0;
  // The item after / before Item, copied into Buffer (at most Size bytes).
  virtual int32_t FindNext(const void* Item, void* Buffer, int32_t Size) = 0;
  virtual int32_t FindPrev(const void* Item, void* Buffer, int32_t Size) = 0;
  // The first item not below Key.
  virtual int32_t Find(const void* Key, void* Buffer, int32_t Size) = 0;
  // The item after Item, when Item is the one the last search or step
  // answered and the next lies beside it in the same page, copied to Buffer
  // (Size bytes) without moving on: a look ahead that reads no other page.
  // False when that is not known; the caller then steps as usual.
  virtual bool PeekNextBeside(const void* /*Item*/, void* /*Buffer*/, int32_t /*Size*/) { return false; }
  // 1-based position of Key in key order; 0 when it cannot be given.
  virtual int32_t CalcItemSequenceNo(const void* Key) = 0;
  // False when an item equal to Item is there already and nothing went in.
  virtual bool Insert(const void* Item, int32_t ItemSize) = 0;
  // True when an item equal to Key was found and deleted.
  virtual bool Delete(const void* Key) = 0;
  // Overwrites the stored item equal to Key with Item where deleting Key
  // and inserting Item would leave exactly those bytes (true); false, with
  // nothing changed, when that is not known: the caller deletes and
  // inserts.
  virtual bool ReplaceInPlace(const void* /*Key*/, const void* /*Item*/, int32_t /*ItemSize*/) { return false; }
  virtual void Clear() = 0;
  virtual void BulkInsert() = 0;
  // Building an empty tree from items that arrive in ascending order, page
  // after page, instead of item by item: BeginLoad answers whether the tree
  // takes it (empty, and a tree that builds this way); LoadItem appends an
  // item and answers false, changing nothing, for one that sorts below the
  // last (the caller ends the load and inserts the rest); EndLoad makes the
  // loaded pages the tree. A load left by an exception must still be ended:
  // the tree then holds what was loaded.
  virtual bool BeginLoad() { return false; }
  virtual bool LoadItem(const void* /*Item*/, int32_t /*ItemSize*/) { return false; }
  virtual void EndLoad() {}

  // Not part of the tree contract: a full audit of the tree's pages for tests
  // and repair tools. Answers an empty text for a sound tree, else a
  // description of the first defect found. Never raises for damaged pages.
  virtual String CheckPages() = 0;
};
