// The process's table of open relations, reachable by relation handle, and
// the result object of a full-text search.
//
// A relation handle joins a session handle (1..100, ZelSessionList.h) and the
// relation index the session's catalog gave the relation (1..254):
// (session handle - 1) * 256 + relation index. Its low byte is the relation
// index and (handle shr 8) + 1 the session handle. The table does not own
// the relations: the catalog that opened one enters it and removes it.
//
// The table has no lock of its own. A slot changes only while the catalog of
// its session adds or closes relations, on that session's thread; the
// catalog's unlock thread reads its own session's slots under the catalog's
// relation-list critical section.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/ZelSorter.h"
#include "platform/os/OsString.h"

class TZelRelation;

class TRelationList {
 public:
  // Handles 1 .. kMaxRltnHdl have a slot; handle 0 is never used.
  static constexpr int32_t kMaxRltnHdl = 25602;

  TRelationList();
  TRelationList(const TRelationList&) = delete;
  TRelationList& operator=(const TRelationList&) = delete;

  // (SessHdl - 1) * 256 + RltnIdx for RltnIdx above 0; 0 and negative
  // indexes pass unchanged.
  static int16_t CalcRltnHdl(int16_t SessHdl, TZelRltnIdx RltnIdx);
  static TZelRltnIdx GetRltnIdx(int16_t RltnHdl);
  static int16_t GetSessionHandle(int16_t RltnHdl);
  // The highest handle the catalogs hand out: session 100, relation index 254.
  static int16_t MaxValidRltnHdl();

  // nullptr for an empty slot or a handle without one.
  TZelRelation* GetRelation(int16_t RltnHdl) const;
  TZelRelation* GetSessionRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const;
  // EKxPreconditionFailed for a handle without a slot.
  void SetRelation(int16_t RltnHdl, TZelRelation* Relation);
  // Nothing for a handle without a slot.
  void RemoveRelation(int16_t RltnHdl);
  // Positive, at most MaxValidRltnHdl, and an active relation is entered.
  bool IsValidRltnHdl(int16_t RltnHdl) const;
  bool IsValidRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const;

 private:
  std::vector<TZelRelation*> FRelations;  // by handle; slot 0 unused
};

// The process's table, made on first use; engine shut-down frees it.
TRelationList& GetRelationList();
void FreeRelationList();

// Hits of a full-text search among the record numbers 1 .. MaxRecordCount.
// The relevance is not kept.
//
// The hits are kept in blocks of 4096 record numbers, a block only where a
// hit lies, so a result's memory follows its hits, not its highest record
// number: a B+tree data file numbers its records by their ids, which may
// reach 2^31 in a table of a few records. A result that holds every record
// but some (a lone exclusion, Fill) keeps the ones it lacks instead.
class TZelFulltextResult {
 public:
  explicit TZelFulltextResult(int32_t MaxRecordCount);
  TZelFulltextResult(const std::vector<int16_t>& Columns, const String& SearchExpression,
                     int32_t MaxRecordCount);
  TZelFulltextResult(const TZelFulltextResult& Source) = default;
  TZelFulltextResult& operator=(const TZelFulltextResult&) = delete;
  std::unique_ptr<TZelFulltextResult> Clone() const { return std::make_unique<TZelFulltextResult>(*this); }

  const std::vector<int16_t>& Columns() const { return FColumns; }
  const String& SearchExpression() const { return FSearchText; }
  int32_t MaxRecordCount() const { return FMax; }
  // Hits above a lowered maximum go.
  void SetMaxRecordCount(int32_t Value);
  // The hits, ascending.
  std::vector<int32_t> Hits() const;
  int32_t HitCount() const;
  // Bytes the hits take.
  size_t MemorySize() const;

  // Sets the bit of RecordNo when 1 <= RecordNo <= MaxRecordCount; 0.
  // Inline: a search appends every hit of its words, mostly into the block
  // of the hit before.
  int32_t AppendReference(int32_t RecordNo, uint8_t) {
    if (InRange(RecordNo)) Mark(RecordNo, !FComplement);
    return 0;
  }
  // AppendReference for each of RecordNos, which mostly come ascending:
  // the numbers that follow one into its block are set there without the
  // block being looked for again.
  void AppendReferences(const std::vector<int32_t>& RecordNos);
  void AppendReferences(const int32_t* RecordNos, size_t Count);
  void RemoveReference(int32_t RecordNo);
  bool IsIncluded(int32_t RecordNo) const;
  uint8_t GetRelevance(int32_t) const { return 0; }
  void Clear();
  void Fill();

  void AndFTResult(const TZelFulltextResult& Other);
  void OrFTResult(const TZelFulltextResult& Other);
  void OrNotFTResult(const TZelFulltextResult& Other);
  void IntersectWithBitArray(const TZelBitArray& Bits);
  void CopyFromBitArray(const TZelBitArray& Bits);

  // Mode 1 clears the list and appends every hit; mode 2 flips every hit in
  // the list; mode 3 deletes every hit from it; mode 6 deletes every record
  // number that is no hit. Record numbers go 1 .. MaxRecordCount ascending.
  void ApplyToBookmarks(TZelBookmarkList& Bookmarks, int16_t Mode) const;

  // 4096 record numbers from Key * 4096 + 1 on, bit (n - 1) % 4096 for n.
  struct Block {
    static constexpr int kWords = 64;
    int32_t Key = 0;
    uint64_t Bits[kWords] = {};
    bool Empty() const;
  };

 private:
  bool InRange(int32_t RecordNo) const { return RecordNo >= 1 && RecordNo <= MaxRecordCount(); }
  static constexpr int32_t kBlockBits = Block::kWords * 64;
  static int32_t BlockKey(int32_t RecordNo) { return (RecordNo - 1) / kBlockBits; }
  static int32_t BlockBit(int32_t RecordNo) { return (RecordNo - 1) % kBlockBits; }
  // Whether the marked set holds RecordNo; the answer is that, or its
  // opposite when the result holds all but the marked ones.
  bool Marked(int32_t RecordNo) const;
  // In the block marked last, in line; else through MarkElsewhere.
  void Mark(int32_t RecordNo, bool Value) {
    if (FLastBlock < FBlocks.size() && FBlocks[FLastBlock].Key == BlockKey(RecordNo)) {
      SetBit(FBlocks[FLastBlock].Bits, BlockBit(RecordNo), Value);
      return;
    }
    MarkElsewhere(RecordNo, Value);
  }
  // Sets bit Bit of a block's words to Value.
  static void SetBit(uint64_t* Bits, int32_t Bit, bool Value) {
    const uint64_t one = uint64_t(1) << (Bit % 64);
    Bits[Bit / 64] = Value ? Bits[Bit / 64] | one : Bits[Bit / 64] & ~one;
  }
  void MarkElsewhere(int32_t RecordNo, bool Value);
  // Each record number in range that is a hit, ascending.
  template <class F>
  void ForEachHit(F Visit) const;
  void Join(const TZelFulltextResult& Other, bool OtherComplement, bool Or);

  std::vector<int16_t> FColumns;
  String FSearchText;
  int32_t FMax = 0;
  // The marked record numbers, blocks by ascending key, none empty once
  // joined; with FComplement the hits are the others in range.
  std::vector<Block> FBlocks;
  bool FComplement = false;
  // The block a look-up found last: look-ups come mostly in order.
  mutable size_t FLastBlock = 0;
};
