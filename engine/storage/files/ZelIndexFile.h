// One index of a table in a file of its own: its name, kind, sort
// definition and flags, the tree that holds its entries, and an item count.
//
// An entry is what the relation layer builds (`TZelLongIndexInfo`): the
// int32 record number followed by the key parts. The index file hands
// entries to the tree unchanged, so the tree's key size is the whole entry
// size (the definition's `Size`, key size + 4). The tree orders them by the
// file's entry order (ZelEntryOrder.h), prepared from the definition and the
// table's columns, when the relation gave its key order (`SetKeyOrder`);
// else by the compare function it was given, with the definition as its
// compare parameter.
//
// Page 0 (little-endian):
//   versions 4-6       0 uint32 magic: 0x00E537AF B-tree, 0xA66678C9 B+tree
//                      4 int16 index file version
//                      6 tree header (B-tree 24 bytes, B+tree 22 bytes)
//   versions 1-3       the B-tree header (14 bytes) at 0, no magic
//   definition block at D = 30 (B-tree, 4-6), 28 (B+tree), 14 (1-3):
//     versions 4-6     D int32 item count, D+4 reserved, D+5 uint8
//                      calculated, D+6 uint8 unique, D+7 int16 level count,
//                      D+9 per level int16 column (bit 15 descending), int16
//                      size, uint8 type; a calculated index instead: D+9
//                      uint8 type, int16 size, D+12 uint16 n, D+14 n UTF-16
//                      units of source ("@" in front of a procedural one
//                      from version 5 on); then uint16 key size
//     versions 1-3     D the 50-byte vector of the definition, D+50
//                      reserved, D+51 int32 item count, D+55 key size (int32
//                      written, uint16 read)
// A level-6 index with a variable-size definition is a B+tree, every other
// index a B-tree. Files are told apart by their magic; a file without
// either opens as a version-1 B-tree, whatever version made it.
//
// The item count in page 0 always matches the tree: a delete of a key that
// is not there leaves it unchanged.
//
// Results are 0 (or a navigation result) or a negated engine code; the
// error is reported through the owner's error function first (the services'
// last error when none is set). Tree and page exceptions never leave the
// key operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/storage/files/ZelEntryOrder.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/trees/ZelTreeBase.h"
#include "platform/os/OsString.h"

class TZelBTree;

enum TZelIndexKind { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

// Reports an engine error with its argument (the index or file name).
using TZelErrorFunction = std::function<void(int16_t Code, const String& Argument)>;

// Hands the next entry of a bulk load into Buffer and its size into
// ItemSize; false when there is none. Flag is the source's own (its
// first-batch flag).
using TZelBulkItemSource =
    std::function<bool(void* Relation, void* Parameter, void* Buffer, bool& Flag, int32_t& ItemSize)>;
// Progress of a bulk load: (items done, items expected).
using TZelBulkProgress = std::function<void(int32_t Done, int32_t Count)>;

class TZelIndexFile {
 public:
  static constexpr uint32_t kBTreeMagic = 0x00E537AF;
  static constexpr uint32_t kBPlusTreeMagic = 0xA66678C9;
  static constexpr int kWorkInfoCount = 5;

  // No definition, no tree. The storage is owned and must be closed.
  TZelIndexFile(TZelServices* Services, std::unique_ptr<TZelClientStorage> Storage, uint16_t Version);
  TZelIndexFile(const TZelIndexFile&) = delete;
  TZelIndexFile& operator=(const TZelIndexFile&) = delete;
  ~TZelIndexFile();

  // --- Properties --------------------------------------------------------------
  TZelIndexKind Kind() const { return FKind; }
  void SetKind(TZelIndexKind Value) { FKind = Value; }
  const String& Name() const { return FName; }
  void SetName(const String& Value) { FName = Value; }
  const String& FileName() const { return FFileName; }
  void SetFileName(const String& Value) { FFileName = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  void SetOnError(TZelErrorFunction Value) { FOnError = std::move(Value); }
  void SetCompareFunction(TVglFun Value) { FCompareFunction = std::move(Value); }
  // The relation whose columns the entry order is prepared from; set
  // before the file is made or opened. Without it the trees use the compare
  // function.
  void SetKeyOrder(const TZelIndexKeyOrder& Value);
  TZelSortDef* IndexDef() const { return FIndexDef.get(); }
  TZelClientStorage& Storage() { return *FStorage; }
  // The index file version (the table level it was made for, or read).
  uint16_t FileVersion() const { return FVersion; }
  // The tree's version; the file version without a tree.
  uint16_t Version() const;
  // The stored item count; 0 when closed.
  int32_t ItemCount();
  // The entry size of the definition (0 without one).
  int32_t IndSize() const;
  bool Unique() const { return FIndexDef && FIndexDef->IsUnique; }
  bool MustBeUnique() const { return Unique() || FIsPrimary; }
  bool IsPrimaryKey() const { return FIsPrimary; }
  bool IsAutomatic() const { return FKind == tikAdl || FKind == tikConstraint; }
  bool Calculated() const { return IsOpen && FIndexDef && FIndexDef->IsCalculated; }

  // --- Definition and flags ------------------------------------------------------
  // Takes the definition. More levels than the version allows (10 up to
  // version 3, 256 from 4 on): engine error 61, -61, the old one kept.
  int32_t SetIndexDefinition(std::unique_ptr<TZelSortDef> Definition);
  // Primary also makes the definition unique.
  void SetPrimary(bool Value);
  void SetUnique(bool Value);

  // --- File ------------------------------------------------------------------------
  // Creates the file (see the header comment); error 4, -4.
  int32_t NewStorage(uint16_t AVersion, int32_t PageSize);
  // Opens the file and reads the definition. A missing file: lost, error 37;
  // an unusable one: lost, error 28 with the file name. Unusable includes a
  // negative item count and levels that do not describe the stored entry
  // size.
  int32_t Open();
  // With Update the tree is flushed first (unless read-only). Frees the work
  // buffers, the definition, the tree and the page site and closes the
  // storage; 0 when not open. Error 10.
  int32_t Close(bool Update);
  // Read-only: 0. Else the tree's Flush; error 90.
  int32_t Flush();
  void Undo();
  void Update();
  void UpdateDir();

  // --- Keys ---------------------------------------------------------------------
  // Buffers and keys the searches read and fill hold IndSize bytes.
  // Insert; the count rises. Error 90; 171 (the tree unchanged) when the
  // count, or a B+tree's own, is 0x7FFFFFFF.
  int32_t Add_Index(const void* Item, int32_t Size);
  // Delete; the count falls when the key was there. Error 90; 95 (nothing
  // deleted) when the count is 0 while the tree holds entries.
  int32_t Loesche_Index(const void* Key);
  int32_t Clear_Index();
  // The first entry not below Key, copied over Key: 0 found, 1 none after
  // it, -1 empty index. Error 91.
  int32_t Suche_Index(void* Key);
  // 0 found, 1 empty. Error 91.
  int32_t Erster_Index(void* Buffer);
  int32_t Letzter_Index(void* Buffer);
  // The entry after / before Key, copied over Key. Error 91.
  int32_t Naechster_Index(void* Key);
  int32_t Vorheriger_Index(void* Key);
  // Naechster_Index that also copies the entries after the answer in the
  // same leaf page into Run, Capacity at most, IndSize() bytes each, the
  // answer first; Count tells how many (0: a tree that keeps no such
  // pages, or an answer in an inner page; Key holds the answer all the
  // same). Error 91.
  int32_t NextRun(void* Key, uint8_t* Run, int32_t Capacity, int32_t& Count);
  // The entry after Key, the one the last search or step answered, when the
  // tree holds it in the same page (TZelTreeBase::PeekNextBeside); false
  // when unknown or on any failure, with nothing reported.
  bool PeekNextBeside(const void* Key, void* Next);

  // Inserts every entry Source hands out; Progress gets (0, Count) first,
  // (i, Count) after every 1000th entry and (Count, Count) at the end. An
  // engine error becomes the last error (its result answered), any other
  // exception engine error 52.
  int32_t BulkInsert(void* Parameter, int32_t Count, const TZelBulkProgress& Progress,
                     const TZelBulkItemSource& Source, void* Relation);
  int32_t CalcPageSizeForCapacity(int64_t Capacity);
  // A new zeroed buffer of the entry size.
  std::vector<uint8_t> CreateLongIndexInfo() const;
  // Work buffer Index (0..4) of the entry size, made on first use.
  uint8_t* GetWorkInfo(int Index);
  // Whether Name (".ind" or ".zeli" ignored) names this index.
  bool IsSameName(const String& AName) const;
  // Whether EntryLess orders the entries as one ascending signed 32-bit
  // whole number after the record number, then by the signed record number
  // (TZelEntryOrder::TreeInt32Keys), so that a caller may compare them in
  // place. False for a file without an entry order or a definition.
  bool OrdersInt32Keys() {
    return FKeyOrder && FIndexDef && TZelEntryOrder::TreeInt32Keys(&FEntryOrder);
  }
  // Whether entry X sorts before entry Y as the tree orders them; Unique is
  // cleared when their keys are equal. Through the prepared entry order
  // when the file has one (a range test at every step of a walk), else
  // through Fallback, the relation's general compare, with the definition.
  template <class General>
  bool EntryLess(const void* X, const void* Y, TStrCmpOptions Options, bool& Unique, General&& Fallback) {
    if (!FKeyOrder) return Fallback(X, Y, *FIndexDef, Options, Unique);
    bool equal = false;
    const bool less = TZelEntryOrder::TreeLess(X, Y, &FEntryOrder, uint8_t(Options), equal);
    if (equal) Unique = false;
    return less;
  }

  // The tree (property BTree), open state and lost state.
  std::unique_ptr<TZelTreeBase> BTree;
  bool IsOpen = false;
  bool IsLost = false;

 private:
  int32_t Report(int16_t Code, const String& Argument);
  int32_t Report(int16_t Code);
  int32_t MaxLevels(uint16_t AVersion) const { return AVersion <= 3 ? 10 : TZelSortDef::kMaxLevels; }
  void SetItemCount(int32_t Value);
  void WriteDefinition();
  void ReadDefinition();
  void FreeAll();
  // What the trees are made with: the entry order's plain function and the
  // order, or the compare function and the definition.
  TVglFun TreeLessFunction() const;
  // Lets a B-tree over the entry order compare whole-number keys in place.
  void ProbeInt32Keys(TZelBTree& Tree) const;
  void* TreeCompareParam();
  // Binds the entry order to the definition held now.
  void BindEntryOrder() { FEntryOrder.Bind(FKeyOrder, FIndexDef.get()); }

  TZelServices* FServices;
  TZelIndexKind FKind = tikUnknown;
  uint16_t FVersion;
  std::unique_ptr<TZelSortDef> FIndexDef;
  std::vector<std::vector<uint8_t>> FWorkInfos;
  std::vector<uint8_t> FKeyBuffer;  // a copy of the caller's key while the tree writes over it
  int32_t FItemCountOffset = 0;
  int32_t FDefinitionOffset = 0;
  String FName;
  String FFileName;
  std::unique_ptr<TZelClientStorage> FStorage;
  std::unique_ptr<TZelStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  TZelErrorFunction FOnError;
  TVglFun FCompareFunction;
  TZelIndexKeyOrder FKeyOrder;
  TZelEntryOrder FEntryOrder;
  bool FIsPrimary = false;
};
