#include "engine/storage/catalog/ZelRelationList.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/tables/ZelRelation.h"

TRelationList::TRelationList() : FRelations(size_t(kMaxRltnHdl) + 1, nullptr) {}

int16_t TRelationList::CalcRltnHdl(int16_t SessHdl, TZelRltnIdx RltnIdx) {
  if (RltnIdx <= 0) return RltnIdx;
  return int16_t((int32_t(SessHdl) - 1) * 256 + RltnIdx);
}

TZelRltnIdx TRelationList::GetRltnIdx(int16_t RltnHdl) { return TZelRltnIdx(uint16_t(RltnHdl) & 0xFF); }

int16_t TRelationList::GetSessionHandle(int16_t RltnHdl) { return int16_t((uint16_t(RltnHdl) >> 8) + 1); }

int16_t TRelationList::MaxValidRltnHdl() { return CalcRltnHdl(100, 254); }

TZelRelation* TRelationList::GetRelation(int16_t RltnHdl) const {
  return RltnHdl > 0 && RltnHdl <= kMaxRltnHdl ? FRelations[size_t(RltnHdl)] : nullptr;
}

TZelRelation* TRelationList::GetSessionRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const {
  return GetRelation(CalcRltnHdl(SessHdl, RltnIdx));
}

void TRelationList::SetRelation(int16_t RltnHdl, TZelRelation* Relation) {
  CheckPrecondition(RltnHdl > 0 && RltnHdl <= kMaxRltnHdl,
                    os::Format(u"Relation handle %d is out of range", int(RltnHdl)));
  FRelations[size_t(RltnHdl)] = Relation;
}

void TRelationList::RemoveRelation(int16_t RltnHdl) {
  if (RltnHdl > 0 && RltnHdl <= kMaxRltnHdl) FRelations[size_t(RltnHdl)] = nullptr;
}

bool TRelationList::IsValidRltnHdl(int16_t RltnHdl) const {
  if (RltnHdl <= 0 || RltnHdl > MaxValidRltnHdl()) return false;
  TZelRelation* relation = FRelations[size_t(RltnHdl)];
  return relation && relation->GetActive();
}

bool TRelationList::IsValidRelation(int16_t SessHdl, TZelRltnIdx RltnIdx) const {
  return IsValidRltnHdl(CalcRltnHdl(SessHdl, RltnIdx));
}

// ---------------------------------------------------------------------------
// The process's table

namespace {
std::mutex gRelationListLock;
std::unique_ptr<TRelationList> gRelationList;
}  // namespace

TRelationList& GetRelationList() {
  TRelationList* list;
  bool created = false;
  {
    std::lock_guard lock(gRelationListLock);
    if (!gRelationList) {
      gRelationList = std::make_unique<TRelationList>();
      created = true;
    }
    list = gRelationList.get();
  }
  // Outside our lock: shut-down holds its own while it calls FreeRelationList.
  if (created) ZelAtEngineShutdown(FreeRelationList);
  return *list;
}

void FreeRelationList() {
  std::unique_ptr<TRelationList> old;
  std::lock_guard lock(gRelationListLock);
  old = std::move(gRelationList);
}

// ---------------------------------------------------------------------------
// TZelFulltextResult

TZelFulltextResult::TZelFulltextResult(int32_t MaxRecordCount)
    : FHitList(std::make_unique<TZelBitArray>(MaxRecordCount, false)) {}

TZelFulltextResult::TZelFulltextResult(const std::vector<int16_t>& Columns, const String& SearchExpression,
                                       int32_t MaxRecordCount)
    : FColumns(Columns), FSearchText(SearchExpression),
      FHitList(std::make_unique<TZelBitArray>(MaxRecordCount, false)) {}

TZelFulltextResult::TZelFulltextResult(const TZelFulltextResult& Source)
    : FColumns(Source.FColumns), FSearchText(Source.FSearchText), FHitList(Source.FHitList->Clone()) {}

int32_t TZelFulltextResult::AppendReference(int32_t RecordNo, uint8_t) {
  if (InRange(RecordNo)) FHitList->SetBit(RecordNo - 1);
  return 0;
}

void TZelFulltextResult::RemoveReference(int32_t RecordNo) {
  if (InRange(RecordNo)) FHitList->ResetBit(RecordNo - 1);
}

bool TZelFulltextResult::IsIncluded(int32_t RecordNo) const {
  return InRange(RecordNo) && FHitList->TestBit(RecordNo - 1);
}

void TZelFulltextResult::AndFTResult(const TZelFulltextResult& Other) { IntersectWithBitArray(*Other.FHitList); }

void TZelFulltextResult::OrFTResult(const TZelFulltextResult& Other) { OrBitArray(*FHitList, *Other.FHitList); }

void TZelFulltextResult::OrNotFTResult(const TZelFulltextResult& Other) {
  OrNotBitArray(*FHitList, *Other.FHitList);
}

void TZelFulltextResult::IntersectWithBitArray(const TZelBitArray& Bits) {
  int32_t common = AndBitArray(*FHitList, Bits);
  // Bytes the other array lacks hold no hit of it.
  uint8_t* data = FHitList->Data();
  for (int32_t i = common; i < FHitList->MaxBytes(); ++i) data[i] = 0;
}

void TZelFulltextResult::CopyFromBitArray(const TZelBitArray& Bits) {
  FHitList->Clear();
  AssignBitArray(*FHitList, Bits);
}

void TZelFulltextResult::ApplyToBookmarks(TZelBookmarkList& Bookmarks, int16_t Mode) const {
  if (Mode == 1) {
    // The hits are usually few among many records: whole words without a
    // hit are passed over at once.
    Bookmarks.Clear();
    const uint8_t* data = FHitList->Data();
    const int32_t max = MaxRecordCount();
    const int32_t bytes = std::min<int32_t>(FHitList->MaxBytes(), (max + 7) / 8);
    for (int32_t at = 0; at < bytes;) {
      if (at + 8 <= bytes) {
        uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        if (word == 0) {
          at += 8;
          continue;
        }
      }
      for (int32_t bit = 0; bit < 8; ++bit)
        if ((data[at] >> bit) & 1) {
          const int32_t recNo = at * 8 + bit + 1;
          if (recNo <= max) Bookmarks.Append(recNo);
        }
      ++at;
    }
    return;
  }
  if (Mode != 2 && Mode != 3 && Mode != 6) return;
  for (int32_t recNo = 1; recNo <= MaxRecordCount(); ++recNo) {
    bool hit = FHitList->TestBit(recNo - 1);
    switch (Mode) {
      case 1:
        if (hit) Bookmarks.Append(recNo);
        break;
      case 2:
        if (hit) Bookmarks.Flip(recNo);
        break;
      case 3:
        if (hit) Bookmarks.Delete(recNo);
        break;
      case 6:
        if (!hit) Bookmarks.Delete(recNo);
        break;
    }
  }
}
