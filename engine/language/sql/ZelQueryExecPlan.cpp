#include "engine/language/sql/ZelQueryExecPlan.h"

#include "engine/language/sql/ZelStatementBudget.h"
#include "engine/language/sql/ZelKeyLookup.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/storage/catalog/ZelAdlModel.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "platform/os/Exceptions.h"

namespace {

std::unique_ptr<TZelSortDef> CopyDef(const TZelSortDef& Def) {
  std::unique_ptr<TZelNamedDef> copy = Def.Clone();
  return std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(copy.release()));
}

std::vector<uint8_t> CopyKey(const TZelLongIndexInfo& Key) {
  return std::vector<uint8_t>(Key.Bytes(), Key.Bytes() + sizeof(TZelLongIndexInfo));
}

const TZelLongIndexInfo* AsKey(const std::vector<uint8_t>& Bytes) {
  return reinterpret_cast<const TZelLongIndexInfo*>(Bytes.data());
}

// The relations an expression reads, found by computing it.
void ReadRelations(TZelExpression& Expression, TZelRltnIdxSet& Set) {
  zel::TZelValueGuard value(Expression.DataType());
  Expression.Calculate(value.Value, Set);
}

}  // namespace

// ---- leaf -----------------------------------------------------------------------------------

TZelQueryRelationNode::TZelQueryRelationNode(TZelQueryExecutionPlan* Plan, TZelCatalog* Catalog,
                                             TZelAccessor* Accessor)
    : TZelQueryExecNode(Plan), FCatalog(Catalog), FAccessor(Accessor) {}

TZelQueryRelationNode::~TZelQueryRelationNode() = default;

String TZelQueryRelationNode::GetExpressionText() const {
  TZelRelation* relation = FAccessor->Relation();
  String text = relation->GetName();
  if (FIndexNo >= 0) {
    text += u"(";
    text += relation->GetIndexSpecification(TZelIndexNo(FIndexNo), true, false, 0, false);
    text += u")";
  }
  return text;
}

bool TZelQueryRelationNode::CheckIndexesOpen() {
  if (FIndexNo < 0) return true;
  return FAccessor->Relation()->CheckIndexOpen(TZelIndexNo(FIndexNo), false);
}

bool TZelQueryRelationNode::SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) {
  if (RltnIdx != this->RltnIdx()) return false;
  FFixedRecNo = RecordNo;
  return true;
}

bool TZelQueryRelationNode::SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                                      const TZelLongIndexInfo& LowerKey) {
  if (RltnIdx != this->RltnIdx() || FIndexNo >= 0) return false;
  FIndexNo = int16_t(IndexNo);
  FFirstIndexInfo = CopyKey(LowerKey);
  FLastIndexInfo = CopyKey(UpperKey);
  return true;
}

bool TZelQueryRelationNode::SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds& Bounds) {
  if (RltnIdx != this->RltnIdx() || FIndexNo >= 0 || FFulltextResult) return false;
  FIndexNo = int16_t(IndexNo);
  FExpressions = std::move(Bounds);
  Bounds.clear();
  FPointBounds = !FExpressions.empty() &&
                 std::all_of(FExpressions.begin(), FExpressions.end(), [](const TZelIndexLevelBounds& Level) {
                   return Level.Point && Level.Start && Level.End;
                 });
  FPointOperand = nullptr;
  FPointRecord.clear();
  FKeptPointKey = TKeptPointKey();
  if (FPointBounds && FExpressions.size() == 1)
    if (const auto* factor = dynamic_cast<const TZelSimpleFactor*>(FExpressions[0].Start->LoneFactor());
        factor && (factor->FactorType() == sftParameter || factor->FactorType() == sftOuterReference))
      FPointOperand = factor;
  return true;
}

bool TZelQueryRelationNode::SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo) {
  if (RltnIdx != this->RltnIdx() || FFulltextResult) return false;
  FIndexNo = IndexNo;
  return true;
}

bool zel::sql::RecordSetPays(int32_t Last, int32_t Records) {
  // A set's word is 64 record numbers; a small floor lets a small table
  // with a few gaps be narrowed still.
  constexpr int64_t kWordBits = 64, kFloor = 65536;
  return int64_t(Last) <= kWordBits * std::max<int64_t>(Records, 0) + kFloor;
}

bool TZelQueryRelationNode::SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result) {
  // A leaf read by a link or a fixed record is narrower already; the
  // condition still decides every row either way.
  if (RltnIdx != this->RltnIdx() || FLinkRltnIdx > 0 || FFixedRecNo > 0) return false;
  // Copying and walking a set far larger than the records costs more than
  // reading them: the leaf reads every record, its hits of an earlier run
  // forgotten.
  if (!zel::sql::RecordSetPays(Result.MaxRecordCount(), FAccessor->Relation()->GetRecordCount())) {
    if (FFulltextResult) ClearFulltextResult();
    return false;
  }
  // Each search gives the leaf its hits afresh.
  FFulltextResult = Result.Clone();
  FHitsLoaded = false;
  return true;
}

void TZelQueryRelationNode::ClearFulltextResult() {
  FFulltextResult.reset();
  FHitsLoaded = false;
  // A leaf without an index of its own reads in record order again, however
  // its accessor was read meanwhile.
  if ((FIndexNo == -1 || FIndexNo == -3) && FAccessor->AccessType() != tatRecordNo) {
    FAccessor->ClearRange();
    FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
  }
}

void TZelQueryRelationNode::LoadHits() {
  // The list is made once per search, not at every reset of an inner leaf.
  if (FHitsLoaded && FAccessor->AccessType() == tatBookmarks) return;
  FAccessor->ClearRange();
  FFulltextResult->ApplyToBookmarks(FAccessor->Bookmarks(), 1);
  FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  FAccessor->BookmarksChanged();
  FHitsLoaded = true;
  FAccessor->ToBoT();
}

void TZelQueryRelationNode::SetLinkRead(TZelIndexNo IndexNo, TZelRltnIdx LinkRltnIdx,
                                        const TZelSortDef& LinkIndexDef) {
  // The link is the join's only condition: it takes the leaf's order, and
  // ranges that came from the WHERE clause (which the plan still checks)
  // give way.
  FIndexNo = int16_t(IndexNo);
  FLinkIndexNo = IndexNo;
  FLinkRltnIdx = LinkRltnIdx;
  FLinkIndexDef = CopyDef(LinkIndexDef);
  FExpressions.clear();
  FFirstIndexInfo.clear();
  FLastIndexInfo.clear();
}

int TZelQueryRelationNode::CalcRltnVectorIdx(int Next) {
  FRltnVectorIdx = Next;
  FFirstVectorIdx = Next;
  return Next + 1;
}

void TZelQueryRelationNode::Reset() {
  if (FState == stOuterEmpty) FQueryExecPlan->NoteOuterEmpty(-1);
  FState = stBeforeFirst;
  FRangeEmpty = false;
  FBoundsApplied = false;
  FLowerKeyMeets = FUpperKeyMeets = false;
  FPastLowerBound = false;
  FRowNo = 0;
  FAccessor->ToBoT();
  // Only the hits are read, in record order, as bookmarks, made when the
  // first row is asked for (a reading that takes the hits as its rows
  // walks none).
  if (FFulltextResult) return;
  if (FIndexNo >= 0) {
    if (FAccessor->AccessType() != tatIndex || FAccessor->CurrentIndexNo() != TZelIndexNo(FIndexNo))
      FAccessor->SetAccess(TZelSortNo(FIndexNo), false);
  } else if (FIndexNo == -1) {
    if (FAccessor->AccessType() != tatRecordNo) FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
  } else if (FIndexNo == -2) {
    if (FAccessor->AccessType() != tatBookmarks) FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  }
  if (!FExpressions.empty()) {
    SetRangeFromBounds();
  } else if (FLinkRltnIdx > 0) {
    SetRangeFromLink();
  } else if (!FFirstIndexInfo.empty() && FIndexNo >= 0) {
    FAccessor->SetRange(TZelIndexNo(FIndexNo), AsKey(FFirstIndexInfo), AsKey(FLastIndexInfo));
  } else if (FAccessor->HasRange()) {
    // A correlated subquery's accessors keep what its last reading left
    // them while the outer reading goes on.
    FAccessor->ClearRange();
  }
  FAccessor->ToBoT();
}

void TZelQueryRelationNode::SetRangeFromBounds() {
  TZelRelation& relation = *FAccessor->Relation();
  if (FQueryExecPlan->AnyOuterEmpty()) {
    // In an outer pass a bound read from an emptied relation would narrow
    // the rows to its empty values: the range gives way.
    TZelRltnIdxSet read{};
    for (TZelIndexLevelBounds& level : FExpressions) {
      if (level.Start) ReadRelations(*level.Start, read);
      if (level.End) ReadRelations(*level.End, read);
    }
    for (int i = 1; i <= TZelAccessorSet::kSlots; ++i) {
      if (!RltnIdxInSet(read, i)) continue;
      TZelQueryRelationNode* leaf = FQueryExecPlan->GetLeaf(TZelRltnIdx(i));
      if (leaf && leaf->IsOuterEmpty()) {
        FAccessor->ClearRange();
        return;
      }
    }
  }
  TZelLongIndexInfo* lower = FAccessor->GetIndexWorkInfo(0);
  TZelLongIndexInfo* upper = FAccessor->GetIndexWorkInfo(1);
  const TZelSortDef& def = *relation.GetIndexFile(TZelIndexNo(FIndexNo))->IndexDef();
  // A correlated subquery sets its range at every outer row: equalities on
  // every level of the key give one key, computed once, that both bounds
  // share but for the record number.
  const bool point = FPointBounds && PointRangeFits(relation, def);
  bool nullLower = false, nullUpper = false;
  bool lowerAsItself = false, upperAsItself = false;
  if (point && WholeNumberPointKey(relation, def, *lower)) {
    // A whole number is never null: the range decides.
  } else if (!TZelSqlCondition::CalculateIndexInfo(relation, def, *lower, FExpressions, 1, false, &nullLower,
                                                   &lowerAsItself) ||
             (!point && !TZelSqlCondition::CalculateIndexInfo(relation, def, *upper, FExpressions, INT32_MAX, false,
                                                              &nullUpper, &upperAsItself))) {
    // A bound the column cannot hold narrows nothing; the condition decides.
    FAccessor->ClearRange();
    return;
  }
  if (point) {
    std::memcpy(upper, lower, size_t(def.Size()));
    upper->DateiVerweis = INT32_MAX;
  }
  FAccessor->SetRange(TZelIndexNo(FIndexNo), lower, upper);
  // A null bound is keyed like a value, so the range holds the rows whose
  // column is null, which no comparison with a null accepts: the condition
  // decides those rows. A fixed record is read whatever the range holds.
  FBoundsApplied = !nullLower && !nullUpper && FFixedRecNo <= 0;
  // A level without a bound on a side is keyed there at an extreme, which
  // may be a null's key (a point range's upper key is its lower one's).
  bool starts = int(FExpressions.size()) == def.LevelCount, ends = starts;
  for (const TZelIndexLevelBounds& level : FExpressions) {
    starts = starts && level.Start;
    ends = ends && level.End;
  }
  FLowerKeyMeets = starts && !lowerAsItself;
  FUpperKeyMeets = point ? FLowerKeyMeets : ends && !upperAsItself;
}

bool TZelQueryRelationNode::OnRangeBound(bool EqualKeysMeet) {
  // The accessor's range test compared the key with both bounds already.
  if (FAccessor->KeyInsideRangeBounds() && FAccessor->AccessType() == tatIndex &&
      FAccessor->CurrentIndexNo() == TZelIndexNo(FIndexNo)) {
    FPastLowerBound = true;
    return false;
  }
  return OnRangeBoundKey(EqualKeysMeet);
}

// Kept out of line: nearly every row of a range is told inside by the
// accessor's own test above, which this one's frame would slow down.
__attribute__((noinline)) bool TZelQueryRelationNode::OnRangeBoundKey(bool EqualKeysMeet) {
  TZelLongIndexInfo* lower = nullptr;
  TZelLongIndexInfo* upper = nullptr;
  FAccessor->GetRange(lower, upper);
  if (!lower || !upper || FAccessor->AccessType() != tatIndex || FAccessor->CurrentIndexNo() != TZelIndexNo(FIndexNo))
    return true;
  TZelRelation& relation = *FAccessor->Relation();
  const TZelSortDef& def = *relation.GetIndexFile(TZelIndexNo(FIndexNo))->IndexDef();
  const TZelLongIndexInfo& at = *FAccessor->CurrentIndexInfoPtr();
  // The rows come in the index's order: once one is keyed above the lower
  // bound, every later one of this reading is too. A row on the lower
  // bound's key that meets it may still lie on the upper one's (a range of
  // one key).
  if (!FPastLowerBound) {
    if (relation.IsSameIndexKey(at, *lower, def)) {
      if (!EqualKeysMeet || !FLowerKeyMeets) return true;
    } else {
      FPastLowerBound = true;
    }
  }
  // The step that took the row has compared it with the upper bound.
  bool onUpper = false;
  if (!FAccessor->KnownOnUpperBound(onUpper)) onUpper = relation.IsSameIndexKey(at, *upper, def);
  return onUpper && !(EqualKeysMeet && FUpperKeyMeets);
}

bool TZelQueryRelationNode::PointRangeFits(TZelRelation& Relation, const TZelSortDef& Def) const {
  // Levels without a bound of their own would run from their lowest to their
  // highest value, and a calculated key is no column's value.
  if (Def.IsCalculated || Def.LevelCount != int(FExpressions.size()) || Def.LevelCount > TZelSortDef::kMaxLevels)
    return false;
  const int columns = Relation.GetColumnCount();
  for (int i = 0; i < Def.LevelCount; ++i) {
    const int16_t column = Def.Items[size_t(i)].ColumnNo;
    if (column < 1 || column > columns) return false;
  }
  return true;
}

bool TZelQueryRelationNode::WholeNumberPointKey(TZelRelation& Relation, const TZelSortDef& Def,
                                                TZelLongIndexInfo& Key) {
  // The bound calculates to its operand's value unchanged only in the
  // operand's own type.
  if (FPointOperand == nullptr || Def.LevelCount != 1 ||
      FExpressions[0].Start->DataType() != FPointOperand->DataType())
    return false;
  const TZelDataValue* held = FPointOperand->FactorType() == sftOuterReference
                                  ? FPointOperand->OuterValueInPlace()
                                  : FPointOperand->ParameterValueInPlace();
  const TZelIntegerType* whole = held ? FPointOperand->DataType()->AsIntegerType() : nullptr;
  if (whole == nullptr) return false;
  const size_t recordSize = size_t(std::max<int32_t>(Relation.GetRecordSize(), 1));
  TKeptPointKey& kept = FKeptPointKey;
  const bool keep = kept.Def == &Def && kept.Relation == &Relation && FPointRecord.size() == recordSize;
  // Cleared as the general calculation clears its record: the columns may
  // have changed since the last reading. A kept key reads the value's bytes
  // alone.
  if (!keep) FPointRecord.assign(recordSize, 0);
  const int16_t columnNo = Def.Items[0].ColumnNo;
  const int64_t number = whole->GetInteger(*held);
  if (keep) {
    // The bytes SetWholeNumberInInt32Column would write, where the column's
    // kept place (worked out again when the columns' layout or the level
    // changed) says they lie.
    const TZelRelation::TInt32Place& place = Relation.Int32Place(kept.Place, columnNo);
    if (Relation.GetDataType(columnNo) != zel::ctInteger || number < INT32_MIN || number > INT32_MAX || !place.Fits)
      return false;
    WriteFieldInt32(FPointRecord.data(), place.Pos, place.Size, false, int32_t(number), place.Level, place.NullByte);
  } else if (!Relation.SetWholeNumberInInt32Column(FPointRecord.data(), columnNo, number)) {
    return false;
  }
  if (keep) {
    // The first key part starts the key.
    std::memcpy(kept.Entry.data() + sizeof(int32_t), FPointRecord.data() + kept.Position, size_t(kept.Count));
    std::memcpy(Key.Bytes(), kept.Entry.data(), kept.Entry.size());
    return true;
  }
  Relation.CalcIndexInfo(FPointRecord.data(), Def, 1, Key);
  kept = TKeptPointKey();
  int32_t position = 0, count = 0;
  const size_t entrySize = size_t(std::max<int32_t>(Def.Size(), 0));
  if (Relation.KeyPartCopiesColumn(Def, 0, position, count) && position >= 0 &&
      size_t(position) + size_t(count) <= recordSize && entrySize <= sizeof(TZelLongIndexInfo) &&
      sizeof(int32_t) + size_t(count) <= entrySize) {
    kept.Def = &Def;
    kept.Relation = &Relation;
    kept.Position = position;
    kept.Count = count;
    kept.Entry.assign(Key.Bytes(), Key.Bytes() + entrySize);
  }
  return true;
}

bool TZelQueryRelationNode::SetRangeFromLink() {
  TZelQueryRelationNode* linkLeaf = FQueryExecPlan->GetLeaf(FLinkRltnIdx);
  TZelAccessor* link = linkLeaf ? linkLeaf->Accessor() : FQueryExecPlan->GetAccessor(FLinkRltnIdx);
  if (linkLeaf && linkLeaf->IsOuterEmpty()) {
    // The outer pass reads this side alone.
    FAccessor->ClearRange();
    return true;
  }
  TZelRelation& relation = *FAccessor->Relation();
  TZelIndexFile* index = relation.GetIndexFile(FLinkIndexNo);
  const TZelSortDef* def = index ? index->IndexDef() : nullptr;
  if (!link || !def || !FLinkIndexDef) {
    FRangeEmpty = true;
    return false;
  }
  const int32_t recordSize = std::max<int32_t>(relation.GetRecordSize(), 1);
  FScratch.assign(size_t(recordSize), 0);
  const int levels = std::clamp<int>(def->LevelCount, 0, TZelSortDef::kMaxLevels);
  const int linked = std::min<int>(levels, FLinkIndexDef->LevelCount);
  TZelRelation& linkRelation = *link->Relation();
  for (int i = 0; i < linked; ++i) {
    const TZelSortLevel& level = def->Items[size_t(i)];
    const int16_t source = FLinkIndexDef->Items[size_t(i)].ColumnNo;
    if (level.ColumnNo < 1 || level.ColumnNo > relation.GetColumnCount() || source < 1 ||
        source > linkRelation.GetColumnCount()) {
      FRangeEmpty = true;
      return false;
    }
    const TZelColumnDef& column = *relation.GetColumnDef(level.ColumnNo);
    const TZelDataType* type = TZelDataType::GetVariableType(linkRelation.GetColumnDef(source)->DataType);
    zel::TZelValueGuard value(type);
    int16_t stored = link->GetValue(source, value.Value, type);
    // A null key matches nothing, as an equality with a null does not.
    if (stored < 0 || type->IsNull(value.Value)) {
      FRangeEmpty = true;
      return false;
    }
    try {
      stored = TZelRelation::StoreValue(FScratch.data(), column.DataType->ColumnType(), column.Position, type,
                                        value.Value, relation.GetLevel(), column.HasNullByte(), column.Size);
    } catch (const std::exception&) {
      stored = -1;
    }
    if (stored != 0) {
      FRangeEmpty = true;
      return false;
    }
  }
  // The levels below the link run from their lowest to their highest value.
  TZelLongIndexInfo* lower = FAccessor->GetIndexWorkInfo(0);
  TZelLongIndexInfo* upper = FAccessor->GetIndexWorkInfo(1);
  zel::sql::CalcLeadingKeyRange(relation, FScratch.data(), *def, linked, *lower, *upper);
  FAccessor->SetRange(FLinkIndexNo, lower, upper);
  return true;
}

void TZelQueryRelationNode::ToBot(bool Outer) {
  if (FState == stOuterEmpty) FQueryExecPlan->NoteOuterEmpty(-1);
  FState = Outer ? stOuterEmpty : stEmpty;
  if (Outer) FQueryExecPlan->NoteOuterEmpty(1);
  FRowNo = 0;
  FAccessor->ToBoT();
}

int TZelQueryRelationNode::FindNext(int CutPosition) {
  if (FState == stEmpty || FState == stOuterEmpty) return kQueryNoRow;
  if (FFixedRecNo > 0) {
    if (FState == stOnRow) return kQueryNoRow;
    if (FAccessor->GotoRecord(FFixedRecNo) != 0) {
      FState = stEmpty;
      return kQueryNoRow;
    }
    FState = stOnRow;
    FRowNo = FAccessor->RecordNo();
    return kQueryRow;
  }
  // A failure decided before this relation: it may not advance.
  if (CutPosition < FRltnVectorIdx) return kQueryNoRow;
  if (FRangeEmpty) return kQueryNoRow;
  // A walk in record order reads its records ahead a block at a time
  // while the statement's read lock keeps them steady.
  const bool fromStart = FState == stBeforeFirst;
  if (fromStart && FFulltextResult) LoadHits();
  const int16_t r = ReadsRecordOrder() && !FFulltextResult ? FAccessor->StepInBlocks(fromStart)
                    : fromStart                            ? FAccessor->First()
                                                           : FAccessor->Next();
  if (r == -19) {
    FState = stEmpty;
    FAccessor->ToBoT();
    return kQueryNoRow;
  }
  if (r < 0) return kQueryError;
  FState = stOnRow;
  FRowNo = FAccessor->RecordNo();
  return kQueryRow;
}

void TZelQueryRelationNode::AppendIdentity(std::string& Identity) const {
  const int32_t recordNo = FState == stOnRow ? FAccessor->RecordNo() : 0;
  Identity.append(reinterpret_cast<const char*>(&recordNo), sizeof recordNo);
}

// ---- operator -------------------------------------------------------------------------------

TZelQueryOperatorNode::TZelQueryOperatorNode(TZelQueryExecutionPlan* Plan, std::unique_ptr<TZelQueryExecNode> Left,
                                             std::unique_ptr<TZelQueryExecNode> Right, TZelJoinType Operator,
                                             TZelSearchCondition* Condition)
    : TZelQueryExecNode(Plan),
      FLeftOperand(std::move(Left)),
      FRightOperand(std::move(Right)),
      FOperator(Operator),
      FSearchCondition(Condition) {}

void TZelQueryOperatorNode::SetLinkJoin(TZelJoinType JoinType, TZelRltnIdx Left, std::unique_ptr<TZelSortDef> LeftDef,
                                        std::unique_ptr<TZelSortDef> RightDef, TZelRltnIdx Right) {
  FOperator = JoinType;
  FLeftRltnIdx = Left;
  FRightRltnIdx = Right;
  FLeftIndexDef = std::move(LeftDef);
  FRightIndexDef = std::move(RightDef);
}

String TZelQueryOperatorNode::GetExpressionText() const {
  String text = FLeftOperand->GetExpressionText();
  switch (FOperator) {
    case tjtInnerJoin: text += u"\r\nIJ "; break;
    case tjtLeftOuterJoin: text += u"\r\nLJ "; break;
    case tjtRightOuterJoin: text += u"\r\nRJ "; break;
    case tjtFullOuterJoin: text += u"\r\nFJ "; break;
    default: break;
  }
  return text + FRightOperand->GetExpressionText();
}

bool TZelQueryOperatorNode::HasLink(TZelRltnIdx Left, TZelRltnIdx Right) const {
  if (FLeftRltnIdx > 0 && ((FLeftRltnIdx == Left && FRightRltnIdx == Right) ||
                           (FLeftRltnIdx == Right && FRightRltnIdx == Left)))
    return true;
  return FLeftOperand->HasLink(Left, Right) || FRightOperand->HasLink(Left, Right);
}

bool TZelQueryOperatorNode::SetLink(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& RightIndexDef,
                                    const TZelSortDef& LeftIndexDef, TZelRltnIdx RightRltnIdx) {
  if (FOperator == tjtCrossJoin && FLeftRltnIdx == 0) {
    if (FLeftOperand->FindRelation(LeftRltnIdx) && FRightOperand->FindRelation(RightRltnIdx)) {
      SetLinkJoin(JoinType, LeftRltnIdx, CopyDef(LeftIndexDef), CopyDef(RightIndexDef), RightRltnIdx);
      return true;
    }
    if (FLeftOperand->FindRelation(RightRltnIdx) && FRightOperand->FindRelation(LeftRltnIdx)) {
      const TZelJoinType mirrored = JoinType == tjtLeftOuterJoin    ? tjtRightOuterJoin
                                    : JoinType == tjtRightOuterJoin ? tjtLeftOuterJoin
                                                                    : JoinType;
      SetLinkJoin(mirrored, RightRltnIdx, CopyDef(RightIndexDef), CopyDef(LeftIndexDef), LeftRltnIdx);
      return true;
    }
  }
  return FLeftOperand->SetLink(JoinType, LeftRltnIdx, RightIndexDef, LeftIndexDef, RightRltnIdx) ||
         FRightOperand->SetLink(JoinType, LeftRltnIdx, RightIndexDef, LeftIndexDef, RightRltnIdx);
}

void TZelQueryOperatorNode::DefineLinks(TZelCatalog* Catalog) {
  FLeftOperand->DefineLinks(Catalog);
  FRightOperand->DefineLinks(Catalog);
  if (FOperator == tjtCrossJoin || !FRightIndexDef || FRightIndexDef->LevelCount == 0 || FRightRltnIdx <= 0) return;
  TZelQueryRelationNode* leaf = FQueryExecPlan->GetLeaf(FRightRltnIdx);
  if (!leaf) throw Exception(u"Could not create index.");
  TZelRelation& relation = *leaf->Accessor()->Relation();
  TZelIndexFindOptions options = Catalog ? Catalog->Services()->AutoCreateIndexesOption() : TZelIndexFindOptions();
  options.Include(tifoNoReverse);
  bool reverse = false;
  TZelSortNo indexNo = -1;
  try {
    indexNo = relation.FindIndex(*FRightIndexDef, options, reverse);
  } catch (const EZelEngine&) {
    indexNo = -1;
  }
  if (indexNo < 0 || indexNo >= TZelAccessor::kRecordNoAccess) throw Exception(u"Could not create index.");
  leaf->SetLinkRead(TZelIndexNo(indexNo), FLeftRltnIdx, *FLeftIndexDef);
}

int TZelQueryOperatorNode::CalcRltnVectorIdx(int Next) {
  FFirstVectorIdx = Next;
  Next = FLeftOperand->CalcRltnVectorIdx(Next);
  Next = FRightOperand->CalcRltnVectorIdx(Next);
  FRltnVectorIdx = Next - 1;
  return Next;
}

void TZelQueryOperatorNode::Reset() {
  SwitchMode(Logging() ? qbmLog : qbmNormal);
  FRightOperand->SwitchMode(Logging() ? qbmLog : qbmNormal);
  FLeftHasRow = false;
  FMatched = false;
  FLeftAlone = false;
  FOuterPass = false;
  FEnded = false;
  FVisitedRows.clear();
  FLeftOperand->Reset();
  // The right side is reset for each left row; until then it has none.
  FRightOperand->ToBot(false);
}

void TZelQueryOperatorNode::ToBot(bool Outer) {
  FLeftHasRow = false;
  FEnded = true;
  FLeftOperand->ToBot(Outer);
  FRightOperand->ToBot(Outer);
}

int TZelQueryOperatorNode::FetchRight(int CutPosition) {
  for (;;) {
    const int r = FRightOperand->FindNext(CutPosition);
    if (r != kQueryRow || !FSearchCondition) return r;
    TZelRltnIdxSet decided{};
    if (FSearchCondition->Evaluate(decided)) return r;
    CutPosition = kQueryNoCut;
  }
}

void TZelQueryOperatorNode::RecordRight() {
  FIdentity.clear();
  FRightOperand->AppendIdentity(FIdentity);
  FVisitedRows.insert(FIdentity);
}

int TZelQueryOperatorNode::DrainRight() {
  for (;;) {
    const int r = FetchRight(kQueryNoCut);
    if (r != kQueryRow) return r;
    FMatched = true;
    RecordRight();
  }
}

int TZelQueryOperatorNode::FindNext(int CutPosition) {
  if (FEnded || CutPosition < FFirstVectorIdx) return kQueryNoRow;
  if (FOuterPass) return OuterNext(CutPosition);
  bool fresh = false;
  for (;;) {
    if (FLeftHasRow && !FLeftAlone) {
      int cut = fresh ? kQueryNoCut : CutPosition;
      // A jump inside a recording right side would skip rows that match
      // without recording them: there its rows are all read (the condition
      // rejects the skipped ones again).
      if (Logging() && cut >= FRightOperand->FirstVectorIdx()) cut = kQueryNoCut;
      const int r = FetchRight(cut);
      if (r == kQueryError) return r;
      if (r == kQueryRow) {
        FMatched = true;
        if (Logging()) RecordRight();
        ++FRowNo;
        return r;
      }
      // Rows the jump skips still count as matched for the outer pass.
      if (Logging() && cut < FRightOperand->FirstVectorIdx() && DrainRight() == kQueryError) return kQueryError;
      if (!FMatched && (FOperator == tjtLeftOuterJoin || FOperator == tjtFullOuterJoin)) {
        FRightOperand->ToBot(false);
        FLeftAlone = true;
        ++FRowNo;
        return kQueryRow;
      }
    }
    // Nor may a jump skip left rows here: each may meet right rows that
    // must be recorded even when the WHERE condition turns them all down.
    const int l = FLeftOperand->FindNext(fresh || Logging() ? kQueryNoCut : CutPosition);
    if (l == kQueryError) return l;
    if (l == kQueryNoRow) {
      FLeftHasRow = false;
      if (Logging()) return StartOuterPass();
      FEnded = true;
      return kQueryNoRow;
    }
    FLeftHasRow = true;
    FMatched = false;
    FLeftAlone = false;
    FRightOperand->Reset();
    fresh = true;
  }
}

int TZelQueryOperatorNode::StartOuterPass() {
  FOuterPass = true;
  FRightOperand->SwitchMode(qbmOuter);
  FLeftOperand->ToBot(true);
  FRightOperand->Reset();
  return OuterNext(kQueryNoCut);
}

int TZelQueryOperatorNode::OuterNext(int CutPosition) {
  for (;;) {
    const int r = FRightOperand->FindNext(CutPosition);
    if (r != kQueryRow) {
      // Also when a jump ends it: the left side is empty, so what failed
      // fails for every row still to come.
      if (r == kQueryNoRow) FEnded = true;
      return r;
    }
    FIdentity.clear();
    FRightOperand->AppendIdentity(FIdentity);
    if (FVisitedRows.count(FIdentity) == 0) {
      ++FRowNo;
      return kQueryRow;
    }
    CutPosition = kQueryNoCut;
  }
}

// ---- plan -----------------------------------------------------------------------------------

TZelQueryExecutionPlan::TZelQueryExecutionPlan(TZelCatalog* Catalog) : FCatalog(Catalog) {
  FRltnIdxVector.fill(-1);
}

TZelQueryExecutionPlan::~TZelQueryExecutionPlan() = default;

void TZelQueryExecutionPlan::BeginBuild(TZelAccessorSet* Context) {
  FContext = Context;
  FRelationTree.reset();
  FBuildingStack.clear();
  FLeaves.assign(size_t(TZelAccessorSet::kSlots + 1), nullptr);
  FOuterEmptyLeaves = 0;
  FRltnIdxVector.fill(-1);
  FPositionCount = 0;
}

void TZelQueryExecutionPlan::AddRelation(TZelRltnIdx RltnIdx) {
  TZelAccessor* accessor = FContext ? FContext->GetAccessor(RltnIdx) : nullptr;
  if (!accessor) throw EKxPreconditionFailed(u"AddRelation needs an accessor of the relation");
  if (FLeaves[size_t(RltnIdx)]) throw EKxPreconditionFailed(u"AddRelation: the relation is in the plan already");
  auto leaf = std::make_unique<TZelQueryRelationNode>(this, FCatalog, accessor);
  FLeaves[size_t(RltnIdx)] = leaf.get();
  FBuildingStack.push_back(std::move(leaf));
}

void TZelQueryExecutionPlan::AddOperator(TZelJoinType JoinType, TZelSearchCondition* Condition) {
  if (FBuildingStack.size() < 2) throw EKxPreconditionFailed(u"AddOperator needs two operands");
  std::unique_ptr<TZelQueryExecNode> right = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  std::unique_ptr<TZelQueryExecNode> left = std::move(FBuildingStack.back());
  FBuildingStack.pop_back();
  FBuildingStack.push_back(
      std::make_unique<TZelQueryOperatorNode>(this, std::move(left), std::move(right), JoinType, Condition));
}

void TZelQueryExecutionPlan::AddOperator(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx,
                                         const TZelSortDef& LeftIndexDef, const TZelSortDef& RightIndexDef,
                                         TZelRltnIdx RightRltnIdx) {
  if (FBuildingStack.size() < 2) throw EKxPreconditionFailed(u"AddOperator needs two operands");
  TZelQueryExecNode* left = FBuildingStack[FBuildingStack.size() - 2].get();
  TZelQueryExecNode* right = FBuildingStack.back().get();
  const TZelSortDef* leftDef = &LeftIndexDef;
  const TZelSortDef* rightDef = &RightIndexDef;
  if (!left->FindRelation(LeftRltnIdx) || !right->FindRelation(RightRltnIdx)) {
    std::swap(LeftRltnIdx, RightRltnIdx);
    std::swap(leftDef, rightDef);
    if (!left->FindRelation(LeftRltnIdx) || !right->FindRelation(RightRltnIdx)) throw Exception(u"Invalid link");
  }
  AddOperator(JoinType, nullptr);
  static_cast<TZelQueryOperatorNode*>(FBuildingStack.back().get())
      ->SetLinkJoin(JoinType, LeftRltnIdx, CopyDef(*leftDef), CopyDef(*rightDef), RightRltnIdx);
}

void TZelQueryExecutionPlan::EndBuild() {
  if (FBuildingStack.empty()) throw EKxPreconditionFailed(u"EndBuild needs a relation");
  FRelationTree = std::move(FBuildingStack.front());
  FBuildingStack.clear();
  FillRltnIdxVector();
  if (!FRelationTree->CheckIndexesOpen()) throw Exception(u"Could not open indexes.");
}

void TZelQueryExecutionPlan::FillRltnIdxVector() {
  FRltnIdxVector.fill(-1);
  std::vector<TZelRltnIdx> order;
  FRelationTree->GetRltnIdxVector(order);
  for (size_t i = 0; i < order.size() && i < FRltnIdxVector.size(); ++i) FRltnIdxVector[i] = order[i];
  FPositionCount = int(std::min(order.size(), FRltnIdxVector.size()));
  // Leaves of entries the tree did not take were freed with them.
  std::vector<TZelQueryRelationNode*> leaves(FLeaves.size(), nullptr);
  for (TZelRltnIdx r : order) leaves[size_t(r)] = FLeaves[size_t(r)];
  FLeaves = std::move(leaves);
  FRelationTree->CalcRltnVectorIdx(0);
}

void TZelQueryExecutionPlan::InitFromRelation(TZelAccessorSet* Context, TZelRltnIdx RltnIdx) {
  BeginBuild(Context);
  AddRelation(RltnIdx);
  EndBuild();
}

void TZelQueryExecutionPlan::InitFromAdlModel(TZelAdlModel& Model, TZelAccessorSet* Context,
                                              const TZelRltnIdxSet& UsedRelations) {
  TZelRltnIdxSet toPlace = TZelCatalog::AllFiles(Model, UsedRelations);
  BeginBuild(Context);
  std::function<void(TZelRltnIdx)> place = [&](TZelRltnIdx Parent) {
    AddRelation(Parent);
    ExcludeRltnIdx(toPlace, Parent);
    for (int child = 1; child <= TZelAccessorSet::kSlots; ++child) {
      if (!RltnIdxInSet(toPlace, child) || Model.GetParentRltnIdx(TZelRltnIdx(child)) != Parent) continue;
      if (!FContext->GetAccessor(TZelRltnIdx(child))) continue;
      place(TZelRltnIdx(child));
      const TZelJoinType type =
          RltnIdxInSet(Model.OuterRelations(), child) ? tjtInnerJoin : tjtLeftOuterJoin;
      std::unique_ptr<TZelSortDef> parentDef = Model.GetParentLinkIndexVector(TZelRltnIdx(child));
      std::unique_ptr<TZelSortDef> childDef = Model.GetOwnLinkIndexVector(TZelRltnIdx(child));
      AddOperator(type, Parent, *parentDef, *childDef, TZelRltnIdx(child));
    }
  };
  const TZelRltnIdx primary = Model.PrimaryRltnIdx();
  bool any = false;
  if (primary > 0 && FContext->GetAccessor(primary)) {
    place(primary);
    any = true;
  }
  for (int i = 1; i <= TZelAccessorSet::kSlots; ++i) {
    if (!RltnIdxInSet(toPlace, i) || !FContext->GetAccessor(TZelRltnIdx(i))) continue;
    AddRelation(TZelRltnIdx(i));
    ExcludeRltnIdx(toPlace, i);
    if (any) AddOperator(tjtCrossJoin, nullptr);
    any = true;
  }
  EndBuild();
  // The set's order follows the plan's, so that positions mean the same in
  // both.
  if (std::find(FRltnIdxVector.begin(), FRltnIdxVector.end(), TZelRltnIdx(-1)) - FRltnIdxVector.begin() ==
      FContext->AccessorCount())
    FContext->SetOrder(FRltnIdxVector);
}

void TZelQueryExecutionPlan::Initialize() {
  FRowAccessCount = 0;
  if (!FRelationTree) return;
  if (!FRelationTree->CheckIndexesOpen()) throw Exception(u"Could not open indexes.");
  FRelationTree->DefineLinks(FCatalog);
  FRelationTree->Initialize();
}

void TZelQueryExecutionPlan::Reset() {
  if (OnReset) OnReset();
  Initialize();
  if (FRelationTree) FRelationTree->Reset();
}

void TZelQueryExecutionPlan::SetAnsweredCondition(const TZelSearchCondition* Condition) {
  // Worked out here, not at every reading's Reset: the leaf's set changes
  // only where the query hands a run its hits, which gives or clears the
  // condition first. Only a plan of one leaf: a leaf of a join may stand
  // empty beside the other's rows (an outer join), where the condition
  // fails.
  FAnsweringLeaf = nullptr;
  if (Condition && Condition == FSearchCondition && !RowCheck)
    if (const auto* leaf = dynamic_cast<const TZelQueryRelationNode*>(FRelationTree.get()); leaf && leaf->RecordSet())
      FAnsweringLeaf = leaf;
}

const TZelFulltextResult* TZelQueryExecutionPlan::AnsweringRecordSet(const TZelAccessor* Accessor) const {
  if (!FAnsweringLeaf || OnNeedOuterReferences || !Accessor || FAnsweringLeaf->Accessor() != Accessor) return nullptr;
  return FAnsweringLeaf->RecordSet();
}

void TZelQueryExecutionPlan::CountRecordSetRows(size_t Rows) {
  FRowAccessCount += int32_t(Rows);
  if (!Budget || Rows == 0) return;
  Budget->CountFoundRows(int64_t(Rows));
}

bool TZelQueryExecutionPlan::FindNext() {
  if (!FRelationTree) return false;
  int cut = kQueryNoCut;
  for (;;) {
    if (FRelationTree->FindNext(cut) != kQueryRow) return false;
    ++FRowAccessCount;
    if (Budget) Budget->CountCombination();
    if (OnNeedOuterReferences) OnNeedOuterReferences();
    TZelRltnIdxSet decided{};
    bool accepted = true;
    if (FAnsweringLeaf)
      accepted = true;
    else if (RowCheck)
      accepted = RowCheck(decided);
    else if (FSearchCondition)
      accepted = FSearchCondition->Evaluate(decided);
    else if (FFilter)
      accepted = FFilter->Evaluate(decided);
    if (accepted) {
      if (Budget) Budget->CountRow();
      return true;
    }
    cut = LastDecidingPosition(decided);
  }
}

int TZelQueryExecutionPlan::LastDecidingPosition(const TZelRltnIdxSet& Decided) const {
  // Every rejected combination asks this: only the plan's own positions
  // are looked at, not the whole vector.
  for (int i = FPositionCount - 1; i >= 0; --i)
    if (RltnIdxInSet(Decided, FRltnIdxVector[size_t(i)])) return i;
  return 0;
}

TZelQueryRelationNode* TZelQueryExecutionPlan::GetLeaf(TZelRltnIdx RltnIdx) const {
  if (RltnIdx < 1 || size_t(RltnIdx) >= FLeaves.size()) return nullptr;
  return FLeaves[size_t(RltnIdx)];
}

TZelAccessor* TZelQueryExecutionPlan::GetAccessor(TZelRltnIdx RltnIdx) const {
  TZelQueryRelationNode* leaf = GetLeaf(RltnIdx);
  return leaf ? leaf->Accessor() : nullptr;
}

int TZelQueryExecutionPlan::GetRltnPos(TZelRltnIdx RltnIdx) const {
  TZelQueryRelationNode* leaf = GetLeaf(RltnIdx);
  return leaf ? leaf->RltnVectorIdx() : -1;
}

TZelRltnIdx TZelQueryExecutionPlan::GetRltnIdx(int Position) const {
  TZelAccessor* accessor = FContext ? FContext->GetAccessorAt(Position) : nullptr;
  return accessor ? accessor->RltnIdx() : 0;
}

bool TZelQueryExecutionPlan::HasLink(TZelRltnIdx Left, TZelRltnIdx Right) const {
  return FRelationTree && FRelationTree->HasLink(Left, Right);
}

bool TZelQueryExecutionPlan::SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) {
  return FRelationTree && FRelationTree->SetFixedRecord(RltnIdx, RecordNo);
}

bool TZelQueryExecutionPlan::SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo) {
  return FRelationTree && FRelationTree->SetIndex(RltnIdx, IndexNo);
}

bool TZelQueryExecutionPlan::SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                                       const TZelLongIndexInfo& LowerKey) {
  return FRelationTree && FRelationTree->SetFilter(RltnIdx, IndexNo, UpperKey, LowerKey);
}

bool TZelQueryExecutionPlan::SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds Bounds) {
  // Bounds no leaf takes are freed here.
  return FRelationTree && FRelationTree->SetIndexRange(RltnIdx, IndexNo, Bounds);
}

bool TZelQueryExecutionPlan::SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result) {
  return FRelationTree && FRelationTree->SetFulltextResult(RltnIdx, Result);
}

bool TZelQueryExecutionPlan::SetLink(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& RightIndexDef,
                                     const TZelSortDef& LeftIndexDef, TZelRltnIdx RightRltnIdx) {
  return FRelationTree && FRelationTree->SetLink(JoinType, LeftRltnIdx, RightIndexDef, LeftIndexDef, RightRltnIdx);
}

String TZelQueryExecutionPlan::GetExpressionText() const {
  return FRelationTree ? FRelationTree->GetExpressionText() : String();
}
