// The order of an index file's entries, prepared once from its definition and
// the table's columns, so that a tree step compares with a loop over prepared
// key parts.
//
// The general compare (`TZelRelation::IndexLess`) asks the table for each
// level's column, its type, null byte, collation and compare options on every
// call; a tree search calls it a score of times, through a std::function.
// `TZelEntryOrder` holds all of that per key part, and the trees call its
// plain function `TreeLess` straight, with the order as their compare
// parameter. It orders exactly as the general compare (which stays the
// reference; the storage tests hold the two side by side), with one shortcut:
// two text parts of identical counted bytes are equal without asking the
// collation, which answers equal for identical texts under every collation.
//
// `TZelIndexKeyOrder` prepares orders over one relation's columns. An order
// remembers the columns' layout stamp it was prepared at, and the tree
// compare checks it (one integer compare per call, never a search): when the
// table's columns changed since, the order is prepared again before it
// answers. An index file binds its order afresh whenever it takes, reads or
// drops its definition, which makes the next compare prepare it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelDefinitions.h"

class TZelRelation;
class TZelEntryOrder;

// Where the characters of a single-byte text key part lie: the count
// prefix at At (after a level-6 null byte), Width bytes wide (0: a part of
// one character, counted by being other than 0), at most Capacity
// characters. The same for every key of the part.
struct TZelAnsiKeyLayout {
  int32_t At = 0;
  int32_t Width = 0;
  int32_t Capacity = 0;
};
TZelAnsiKeyLayout AnsiKeyLayout(int32_t Size, int32_t ColumnSize, bool HasNullByte, int TableLevel);
// The same for a UTF-16 text part: its count is always two bytes wide.
TZelAnsiKeyLayout WideKeyLayout(int32_t Size, bool HasNullByte, int TableLevel);

// Prepares entry orders over the columns of one relation.
class TZelIndexKeyOrder {
 public:
  TZelIndexKeyOrder() = default;
  explicit TZelIndexKeyOrder(TZelRelation& Relation);

  // Whether a relation is set.
  explicit operator bool() const { return FRelation != nullptr; }
  // The relation's column layout stamp now.
  uint64_t Stamp() const { return *FStamp; }
  // Prepares Order for Def (which must outlive it, or be bound again) over
  // the relation's columns as they are now, and binds it to both. A level
  // naming no column raises engine error 28 with the definition's name.
  void Prepare(const TZelSortDef& Def, TZelEntryOrder& Order) const;

 private:
  friend class TZelEntryOrder;
  static const uint64_t kNoLayout;

  TZelRelation* FRelation = nullptr;
  const uint64_t* FStamp = &kNoLayout;
};

class TZelEntryOrder {
 public:
  TZelEntryOrder() = default;
  // The trees hold the address of an index file's order: it is not copied.
  TZelEntryOrder(const TZelEntryOrder&) = delete;
  TZelEntryOrder& operator=(const TZelEntryOrder&) = delete;

  // True when X sorts before Y (whole entries: the key parts, then the
  // record number); Unique is cleared when their keys are equal. Options are
  // added to every text part's own. The order must be prepared.
  bool Less(const void* X, const void* Y, TStrCmpOptions Options, bool& Unique) const;
  // The keys alone (after the record number): negative, 0 or positive.
  int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, TStrCmpOptions Options) const;
  // The less-than function of the trees: Z is the order. Equal is set when
  // the keys are equal (the general compare's Unique, negated). The order
  // is prepared again first when the columns' layout stamp moved since.
  static bool TreeLess(const void* X, const void* Y, void* Z, uint8_t Options, bool& Equal) {
    auto* order = static_cast<TZelEntryOrder*>(Z);
    if (order->FStamp != *order->FSource.FStamp) order->Refresh();
    bool unique = true;
    const bool less = order->Less(X, Y, TStrCmpOptions(Options), unique);
    if (!unique) Equal = true;
    return less;
  }

  // The trees' probe (TZelLessCall::Int32Probe) for order Z: whether its
  // entries are one ascending 32-bit whole-number key without a null byte,
  // after the record number, which TreeLess orders by the signed key and
  // then the signed record number. Prepared again first as TreeLess is.
  // Every search of the tree and every range test of a walk asks it: the
  // answer is worked out when the order is prepared.
  static bool TreeInt32Keys(void* Z) {
    auto* order = static_cast<TZelEntryOrder*>(Z);
    if (order->FStamp != *order->FSource.FStamp) order->Refresh();
    return order->FInt32Keys;
  }

  // Binds the order to the columns of Source and to Def (none: the order
  // answers engine error 95 until bound to one) and forgets what was
  // prepared: the next tree compare prepares it.
  void Bind(const TZelIndexKeyOrder& Source, const TZelSortDef* Def);
  // Whether an order is prepared for the layout the source has now.
  bool Fits() const { return FStamp == *FSource.FStamp; }

 private:
  friend class TZelIndexKeyOrder;

  enum class TPartKind : uint8_t {
    RecordPart,  // a relation table's record number (type 25): int32
    MaskPart,    // the mask of a fast relation index: int16
    Number,      // a number compared in place
    Text,        // a UTF-16 string part, its layout prepared (Layout)
    AnsiText,    // a single-byte string part, its layout prepared (Layout)
    Field,       // any other type, through the field compare
    Calculated,  // the one part of a calculated key
  };
  struct TPart {
    TPartKind Kind = TPartKind::Field;
    uint8_t Type = 0;  // the level's column type code
    bool Descending = false;
    bool NullByte = false;
    // Offsets come from the part's own length (a variable-size string).
    bool VarLength = false;
    int32_t Size = 0;        // key bytes of the level
    int32_t ColumnSize = 0;  // bytes of the column (the level's size without one)
    int32_t Room = 0;        // value bytes besides the null byte
    int Locale = 0;
    TStrCmpOptions Options = 0;
    TZelAnsiKeyLayout Layout;  // AnsiText, Text
  };
  int CompareAnsiText(const TPart& Part, const uint8_t* P1, const uint8_t* P2, TStrCmpOptions Options) const;
  // Parts of up to this many UTF-16 characters are compared where the
  // entries hold them; longer ones are copied to the scratch buffers, so
  // that no compare allocates.
  static constexpr int32_t kWideTextInPlace = 256;
  int CompareWideText(const TPart& Part, const uint8_t* P1, const uint8_t* P2, TStrCmpOptions Options) const;

  // Prepares the order from its source and definition.
  void Refresh();
  int ComparePart(const TPart& Part, const uint8_t* P1, const uint8_t* P2, TStrCmpOptions Options) const;

  TZelIndexKeyOrder FSource;
  const TZelSortDef* FDef = nullptr;
  std::vector<TPart> FParts;
  int FTableLevel = 0;
  // A key of one 32-bit integer no column can make null: the bare number.
  bool FBareInt32 = false;
  // What TreeInt32Keys answers for the order as prepared.
  bool FInt32Keys = false;
  bool OrdersInt32KeysAsPrepared() const;
  // The layout stamp prepared at; no layout has UINT64_MAX (unprepared).
  uint64_t FStamp = UINT64_MAX;
  // Copies of UTF-16 parts too long for the stack (see CompareKeyStringPart).
  mutable std::u16string FScratch[2];
};

// The field compare of stored values of one column type at a table level
// (`TZelRelation::CompareFields` for a table of that level).
int16_t CompareFieldsAtLevel(const void* Value1, const void* Value2, int16_t DataType, int32_t DataSize1,
                             int32_t DataSize2, int16_t FieldSize, bool HasNullByte, int TableLevel, int LocaleId,
                             TStrCmpOptions Options);
