// The query execution plan: the combinations of records of several
// relations that satisfy a condition. A binary tree of join operators over
// relation leaves; each leaf reads one relation through its accessor (in
// record, index or bookmark order, over an index range, fixed to one
// record, or limited to full-text hits) and each operator is a nested-loop
// join (cross, inner, left, right or full outer) with an optional ON
// condition. The plan evaluates its WHERE condition on every combination;
// when one fails, the relations that decided the failure tell how far back
// the search may jump: the last of them in the plan's relation order
// advances directly and everything behind it restarts.
//
// Outer joins. Left and full outer joins deliver a left row that found no
// right row alone, the right side's relations before their first record
// (their columns read empty). For right and full outer joins the first pass
// records every right row that matched, by its identity (a leaf's record
// number; for a joined right side the tuple of its leaves' record numbers),
// so that the record order, gaps in record numbers and joined right sides
// do not matter. When the left side is exhausted, the outer pass walks the
// right side alone (its own joins and ON conditions kept; ranges that read
// other relations dropped) and delivers the rows never recorded, the left
// side's relations before their first record. A jump back over a recording
// right side first finishes its rows for the current left row, so no match
// goes unrecorded; a jump that would land inside it is not taken there, and
// neither is one into its left side, whose skipped rows might have met
// right rows the WHERE condition turns down (the next left row is read).
//
// Link joins: an operator may join by key: the right relation is read
// through an index covering the right-side definition, over the range whose
// key is the left relation's current values of the left-side definition's
// columns (a null value matches nothing). The index is found or made when
// the plan is initialised.
//
// Errors of building and initialising are plain exceptions ("Invalid
// link", "Could not open indexes.", "Could not create index."); accessor
// errors while iterating end the combinations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/storage/accessors/ZelAccessorSet.h"

class TZelCatalog;
class TZelAdlModel;
class TZelStatementBudget;
class TZelQueryExecutionPlan;

enum TZelQueryBrowseMode { qbmNormal, qbmLog, qbmOuter };

using TZelQueryExecPlanNeedOuterReferences = std::function<void()>;

// A node's answer to FindNext.
enum : int { kQueryError = 0, kQueryRow = 1, kQueryNoRow = 2 };
// The cut position that lets every relation advance.
inline constexpr int kQueryNoCut = 32767;

class TZelQueryExecNode {
 public:
  explicit TZelQueryExecNode(TZelQueryExecutionPlan* Plan) : FQueryExecPlan(Plan) {}
  virtual ~TZelQueryExecNode() = default;
  TZelQueryExecNode(const TZelQueryExecNode&) = delete;
  TZelQueryExecNode& operator=(const TZelQueryExecNode&) = delete;

  int RltnVectorIdx() const { return FRltnVectorIdx; }
  // The first position of the subtree (a leaf's own).
  int FirstVectorIdx() const { return FFirstVectorIdx; }
  TZelQueryBrowseMode BrowseMode() const { return FBrowseMode; }
  int32_t RowNo() const { return FRowNo; }

  virtual String GetExpressionText() const = 0;
  virtual bool FindRelation(TZelRltnIdx RltnIdx) const = 0;
  // False when an index a leaf reads by does not open.
  virtual bool CheckIndexesOpen() = 0;
  virtual bool HasLink(TZelRltnIdx Left, TZelRltnIdx Right) const = 0;
  virtual bool SetLink(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& RightIndexDef,
                       const TZelSortDef& LeftIndexDef, TZelRltnIdx RightRltnIdx) = 0;
  virtual bool SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) = 0;
  virtual bool SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                         const TZelLongIndexInfo& LowerKey) = 0;
  // Takes Bounds only when it accepts.
  virtual bool SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds& Bounds) = 0;
  virtual bool SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo) = 0;
  virtual bool SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result) = 0;
  // Finds or makes the indexes of the link joins ("Could not create index.").
  virtual void DefineLinks(TZelCatalog* Catalog) {}
  // Appends the leaves' relation indexes in tree order.
  virtual void GetRltnIdxVector(std::vector<TZelRltnIdx>& Vector) const = 0;
  // Assigns positions from Next on; answers the next free one.
  virtual int CalcRltnVectorIdx(int Next) = 0;
  virtual void Initialize() = 0;
  // Every leaf before its first row.
  virtual void Reset() = 0;
  // Every leaf before its first record, its columns empty; no rows until
  // the next Reset. Outer: for the outer pass of a join, whose right side
  // then reads without the ranges keyed by these relations.
  virtual void ToBot(bool Outer) = 0;
  virtual int FindNext(int CutPosition) = 0;
  // The identity of the current row: the leaves' record numbers.
  virtual void AppendIdentity(std::string& Identity) const = 0;

  void SwitchMode(TZelQueryBrowseMode Mode) {
    FBrowseMode = Mode;
    FRowNo = 0;
  }

 protected:
  int FRltnVectorIdx = 0;
  int FFirstVectorIdx = 0;
  TZelQueryBrowseMode FBrowseMode = qbmNormal;
  int32_t FRowNo = 0;
  TZelQueryExecutionPlan* FQueryExecPlan;
};

// Whether a set of a relation's records holding a bit for every record
// number up to Last pays against reading the relation's Records records:
// its leaf walks the set's words where it would read the records. A table
// numbered by record ids far beyond its count (a few records with ids near
// 2^31) would need a set of hundreds of megabytes for a handful of records.
namespace zel::sql {
bool RecordSetPays(int32_t Last, int32_t Records);
}

class TZelQueryRelationNode : public TZelQueryExecNode {
 public:
  TZelQueryRelationNode(TZelQueryExecutionPlan* Plan, TZelCatalog* Catalog, TZelAccessor* Accessor);
  ~TZelQueryRelationNode() override;

  TZelRltnIdx RltnIdx() const { return FAccessor->RltnIdx(); }
  TZelAccessor* Accessor() const { return FAccessor; }
  int16_t IndexNo() const { return FIndexNo; }
  bool HasBounds() const { return !FExpressions.empty(); }
  // Whether the leaf walks its index (rather than one fixed record or a
  // full-text result).
  bool WalksIndex() const { return FIndexNo >= 0 && FFixedRecNo <= 0 && !FFulltextResult; }

  String GetExpressionText() const override;
  bool FindRelation(TZelRltnIdx RltnIdx) const override { return this->RltnIdx() == RltnIdx; }
  bool CheckIndexesOpen() override;
  bool HasLink(TZelRltnIdx, TZelRltnIdx) const override { return false; }
  bool SetLink(TZelJoinType, TZelRltnIdx, const TZelSortDef&, const TZelSortDef&, TZelRltnIdx) override {
    return false;
  }
  bool SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) override;
  bool SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                 const TZelLongIndexInfo& LowerKey) override;
  bool SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds& Bounds) override;
  bool SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo) override;
  // Refused (and the leaf's earlier records forgotten) when the set does
  // not pay against the relation's records (RecordSetPays).
  bool SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result) override;
  // Whether the leaf reads its relation's records in record order: no
  // index, range, link, fixed record or bookmark list of its own (a record
  // set handed to it reads in that order too).
  bool ReadsRecordOrder() const {
    return FIndexNo < 0 && FIndexNo != -2 && FFixedRecNo <= 0 && FLinkRltnIdx <= 0;
  }
  // The records given by SetFulltextResult are forgotten: a leaf reading in
  // record order reads every record so again.
  void ClearFulltextResult();
  // The record set the leaf reads alone (in record order); none when it
  // reads otherwise.
  const TZelFulltextResult* RecordSet() const {
    return FFixedRecNo <= 0 && FLinkRltnIdx <= 0 ? FFulltextResult.get() : nullptr;
  }
  void GetRltnIdxVector(std::vector<TZelRltnIdx>& Vector) const override { Vector.push_back(RltnIdx()); }
  int CalcRltnVectorIdx(int Next) override;
  void Initialize() override {}
  void Reset() override;
  void ToBot(bool Outer) override;
  int FindNext(int CutPosition) override;
  void AppendIdentity(std::string& Identity) const override;
  // Emptied for an outer pass: ranges keyed by this relation are dropped.
  bool IsOuterEmpty() const { return FState == stOuterEmpty; }
  // Whether the last Reset read this leaf through the range of its bounds,
  // every bound's value known (false when a bound did not fit its column
  // and every row is read, or when a bound was null).
  bool BoundsApplied() const { return FBoundsApplied; }
  // Whether the row the leaf stands on is keyed like one of its range's
  // bounds (true when it is not read through a range of its index): only
  // such a row can fail a comparison the range was made of. EqualKeysMeet
  // (a whole-number column, whose equal keys hold equal values) leaves out
  // a bound that a row on its key meets: an inclusive one, or a strict one
  // keyed as its neighbour inside the range. An open side's key (a null's,
  // or an extreme value's) is met by no bound.
  bool OnRangeBound(bool EqualKeysMeet = false);
  // The bounds by index level, as SetIndexRange took them.
  const TZelIndexBounds& Bounds() const { return FExpressions; }

  // Reads by IndexNo with the link relation's current values as key.
  void SetLinkRead(TZelIndexNo IndexNo, TZelRltnIdx LinkRltnIdx, const TZelSortDef& LinkIndexDef);

 private:
  enum TState { stBeforeFirst, stOnRow, stEmpty, stOuterEmpty };
  void SetRangeFromBounds();
  // OnRangeBound for a row the accessor did not tell inside the range.
  bool OnRangeBoundKey(bool EqualKeysMeet);
  // Whether a key of Def is made by FExpressions alone, so that point bounds
  // give the range's two keys.
  bool PointRangeFits(TZelRelation& Relation, const TZelSortDef& Def) const;
  // The lower key of a point range on one 32-bit integer level whose value
  // a parameter or an outer reference holds as a whole number: written into
  // FPointRecord without calculating the bound. False where the bound needs
  // the general calculation (a null, no value yet, a number the column
  // cannot hold, another kind of operand).
  bool WholeNumberPointKey(TZelRelation& Relation, const TZelSortDef& Def, TZelLongIndexInfo& Key);
  // False when the link key cannot be built (a value that does not fit, or
  // a null): the range is then empty.
  bool SetRangeFromLink();
  void SetEmptyRange();

  TZelCatalog* FCatalog;
  TZelAccessor* FAccessor;
  int16_t FIndexNo = -3;
  std::vector<uint8_t> FFirstIndexInfo;
  std::vector<uint8_t> FLastIndexInfo;
  int32_t FFixedRecNo = 0;
  TZelIndexBounds FExpressions;
  // Every level of FExpressions is bounded on both sides by the same
  // expression (equalities): the upper key is the lower one's key.
  bool FPointBounds = false;
  std::unique_ptr<TZelFulltextResult> FFulltextResult;
  // Whether the accessor's bookmarks hold the hits of FFulltextResult.
  bool FHitsLoaded = false;
  // Stands the accessor on the hits' bookmarks (made once per search).
  void LoadHits();
  TZelRltnIdx FLinkRltnIdx = 0;
  std::unique_ptr<TZelSortDef> FLinkIndexDef;
  TZelIndexNo FLinkIndexNo = TZelIndexNo(-1);
  TState FState = stBeforeFirst;
  bool FRangeEmpty = false;
  bool FBoundsApplied = false;
  // Whether a row keyed like the lower (upper) bound of this reading's
  // range meets that bound's comparison when equal keys hold equal values:
  // false when a strict bound was keyed as its own value, or a level has
  // no bound on that side.
  bool FLowerKeyMeets = false;
  bool FUpperKeyMeets = false;
  // Whether a row of this reading was keyed above the lower bound.
  bool FPastLowerBound = false;
  std::vector<uint8_t> FScratch;
  // The lone parameter or outer reference of a one-level point range (none
  // otherwise), and the record its value is written into at every reset (a
  // correlated subquery's, at every outer row).
  const TZelSimpleFactor* FPointOperand = nullptr;
  std::vector<uint8_t> FPointRecord;
  // The last point key built the general way, kept while its index and
  // record layout stay, when its one key part is the column's stored bytes:
  // a later value only rewrites those bytes in a copy of it.
  struct TKeptPointKey {
    const TZelSortDef* Def = nullptr;
    const TZelRelation* Relation = nullptr;
    int32_t Position = 0;
    int32_t Count = 0;
    std::vector<uint8_t> Entry;
    // Where the column's 32-bit form lies in the record.
    TZelRelation::TInt32Place Place;
  };
  TKeptPointKey FKeptPointKey;
};

class TZelQueryOperatorNode : public TZelQueryExecNode {
 public:
  TZelQueryOperatorNode(TZelQueryExecutionPlan* Plan, std::unique_ptr<TZelQueryExecNode> Left,
                        std::unique_ptr<TZelQueryExecNode> Right, TZelJoinType Operator,
                        TZelSearchCondition* Condition);

  TZelJoinType Operator() const { return FOperator; }
  TZelQueryExecNode* LeftOperand() const { return FLeftOperand.get(); }
  TZelQueryExecNode* RightOperand() const { return FRightOperand.get(); }
  // Makes this a link join; Left and Right lie in the left and right
  // subtree.
  void SetLinkJoin(TZelJoinType JoinType, TZelRltnIdx Left, std::unique_ptr<TZelSortDef> LeftDef,
                   std::unique_ptr<TZelSortDef> RightDef, TZelRltnIdx Right);

  String GetExpressionText() const override;
  bool FindRelation(TZelRltnIdx RltnIdx) const override {
    return FLeftOperand->FindRelation(RltnIdx) || FRightOperand->FindRelation(RltnIdx);
  }
  bool CheckIndexesOpen() override { return FLeftOperand->CheckIndexesOpen() && FRightOperand->CheckIndexesOpen(); }
  bool HasLink(TZelRltnIdx Left, TZelRltnIdx Right) const override;
  bool SetLink(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& RightIndexDef,
               const TZelSortDef& LeftIndexDef, TZelRltnIdx RightRltnIdx) override;
  bool SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo) override {
    return FLeftOperand->SetFixedRecord(RltnIdx, RecordNo) || FRightOperand->SetFixedRecord(RltnIdx, RecordNo);
  }
  bool SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                 const TZelLongIndexInfo& LowerKey) override {
    return FLeftOperand->SetFilter(RltnIdx, IndexNo, UpperKey, LowerKey) ||
           FRightOperand->SetFilter(RltnIdx, IndexNo, UpperKey, LowerKey);
  }
  bool SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds& Bounds) override {
    return FLeftOperand->SetIndexRange(RltnIdx, IndexNo, Bounds) ||
           FRightOperand->SetIndexRange(RltnIdx, IndexNo, Bounds);
  }
  bool SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo) override {
    return FLeftOperand->SetIndex(RltnIdx, IndexNo) || FRightOperand->SetIndex(RltnIdx, IndexNo);
  }
  bool SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result) override {
    return FLeftOperand->SetFulltextResult(RltnIdx, Result) || FRightOperand->SetFulltextResult(RltnIdx, Result);
  }
  void DefineLinks(TZelCatalog* Catalog) override;
  void GetRltnIdxVector(std::vector<TZelRltnIdx>& Vector) const override {
    FLeftOperand->GetRltnIdxVector(Vector);
    FRightOperand->GetRltnIdxVector(Vector);
  }
  int CalcRltnVectorIdx(int Next) override;
  void Initialize() override {
    FLeftOperand->Initialize();
    FRightOperand->Initialize();
  }
  void Reset() override;
  void ToBot(bool Outer) override;
  int FindNext(int CutPosition) override;
  void AppendIdentity(std::string& Identity) const override {
    FLeftOperand->AppendIdentity(Identity);
    FRightOperand->AppendIdentity(Identity);
  }

 private:
  // The right operand's next row the ON condition accepts.
  int FetchRight(int CutPosition);
  // The rest of the right rows for the current left row, recorded.
  int DrainRight();
  int StartOuterPass();
  int OuterNext(int CutPosition);
  void RecordRight();
  bool Logging() const { return FOperator == tjtRightOuterJoin || FOperator == tjtFullOuterJoin; }

  std::unique_ptr<TZelQueryExecNode> FLeftOperand;
  std::unique_ptr<TZelQueryExecNode> FRightOperand;
  TZelJoinType FOperator;
  TZelRltnIdx FLeftRltnIdx = 0;
  TZelRltnIdx FRightRltnIdx = 0;
  std::unique_ptr<TZelSortDef> FLeftIndexDef;
  std::unique_ptr<TZelSortDef> FRightIndexDef;
  TZelSearchCondition* FSearchCondition;
  // State of the running join.
  bool FLeftHasRow = false;
  bool FMatched = false;
  bool FLeftAlone = false;
  bool FOuterPass = false;
  bool FEnded = false;
  // Identities of the right rows that matched (right and full outer joins).
  std::unordered_set<std::string> FVisitedRows;
  std::string FIdentity;
};

class TZelQueryExecutionPlan {
 public:
  explicit TZelQueryExecutionPlan(TZelCatalog* Catalog);
  ~TZelQueryExecutionPlan();
  TZelQueryExecutionPlan(const TZelQueryExecutionPlan&) = delete;
  TZelQueryExecutionPlan& operator=(const TZelQueryExecutionPlan&) = delete;

  TZelCatalog* Catalog() const { return FCatalog; }
  TZelAccessorSet* Context() const { return FContext; }
  int32_t RltnIdxCount() const { return FContext ? FContext->AccessorCount() : 0; }
  const TZelRltnIdxVector& RltnIdxVector() const { return FRltnIdxVector; }
  TZelRltnIdxSet RltnIdxSet() const { return FContext ? FContext->RltnIdxSet() : TZelRltnIdxSet{}; }
  TZelSearchCondition* SearchCondition() const { return FSearchCondition; }
  void SetSearchCondition(TZelSearchCondition* Value) { FSearchCondition = Value; }
  TZelContextCondition* Filter() const { return FFilter; }
  void SetFilter(TZelContextCondition* Value) { FFilter = Value; }
  const AnsiString& SelectionTokens() const { return FSelectionTokens; }
  void SetSelectionTokens(const AnsiString& Value) { FSelectionTokens = Value; }
  TZelQueryExecPlanNeedOuterReferences OnNeedOuterReferences;
  // Called as each reading begins (Reset), before the first row.
  std::function<void()> OnReset;
  // When set, decides each combination in place of the search condition
  // (a condition whose comparisons the ranges already hold in part);
  // Decided as for the condition.
  std::function<bool(TZelRltnIdxSet& Decided)> RowCheck;
  // The run's budget (not owned; none: no limits): every combination and
  // every row delivered is counted there, which raises past a limit.
  TZelStatementBudget* Budget = nullptr;
  // The search condition that the record set handed to the plan's one leaf
  // answers whole (it is that set's CONTAINS alone): the rows are not
  // checked against it. Given by the query for each run, after the leaf
  // took the set and before any other change of it; none clears.
  void SetAnsweredCondition(const TZelSearchCondition* Condition);
  void ClearAnsweredCondition() { FAnsweringLeaf = nullptr; }
  // Whether a record set answers the condition this run.
  bool AnswersCondition() const { return FAnsweringLeaf != nullptr; }
  // The records a reading delivers, when the plan is one leaf over
  // Accessor reading a record set its condition holds for whole (and no
  // outer row to fetch): the rows are those records in record order, with
  // nothing to walk or check. None otherwise.
  const TZelFulltextResult* RowsOfRecordSet(const TZelAccessor* Accessor) const {
    return FAnsweringLeaf ? AnsweringRecordSet(Accessor) : nullptr;
  }
  // Counts Rows rows delivered from RowsOfRecordSet as FindNext counts its
  // own (each a combination and a row against the budget).
  void CountRecordSetRows(size_t Rows);
  // Combinations produced since the last Initialize.
  int32_t RowAccessCount() const { return FRowAccessCount; }
  TZelQueryExecNode* Tree() const { return FRelationTree.get(); }

  // ---- building ----
  // Sets the accessor set (not owned) and frees any previous tree.
  void BeginBuild(TZelAccessorSet* Context);
  // A leaf over the set's accessor of the relation (EKxPreconditionFailed
  // without one).
  void AddRelation(TZelRltnIdx RltnIdx);
  // Joins the top two entries: right = top, left = the one below.
  void AddOperator(TZelJoinType JoinType, TZelSearchCondition* Condition);
  // A link join; the relations and definitions are swapped when they sit in
  // the other subtrees; "Invalid link" when neither way fits.
  void AddOperator(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& LeftIndexDef,
                   const TZelSortDef& RightIndexDef, TZelRltnIdx RightRltnIdx);
  // The built tree; "Could not open indexes." when a leaf's index does not
  // open.
  void EndBuild();
  void InitFromRelation(TZelAccessorSet* Context, TZelRltnIdx RltnIdx);
  // Linked parents and children joined along the link model: inner joins
  // for the model's shown relations, left outer ones otherwise; every other
  // used relation cross-joined.
  void InitFromAdlModel(TZelAdlModel& Model, TZelAccessorSet* Context, const TZelRltnIdxSet& UsedRelations);

  // ---- running ----
  void Initialize();
  void Reset();
  bool FindNext();

  TZelAccessor* GetAccessor(TZelRltnIdx RltnIdx) const;
  // The leaf's position in the relation vector; -1 when none.
  int GetRltnPos(TZelRltnIdx RltnIdx) const;
  TZelRltnIdx GetRltnIdx(int Position) const;
  bool HasLink(TZelRltnIdx Left, TZelRltnIdx Right) const;

  // ---- leaf settings: whether a leaf accepted ----
  bool SetFixedRecord(TZelRltnIdx RltnIdx, int32_t RecordNo);
  bool SetIndex(TZelRltnIdx RltnIdx, int16_t IndexNo);
  bool SetFilter(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, const TZelLongIndexInfo& UpperKey,
                 const TZelLongIndexInfo& LowerKey);
  // The accepting leaf takes the expressions; those no leaf took are freed.
  bool SetIndexRange(TZelRltnIdx RltnIdx, TZelIndexNo IndexNo, TZelIndexBounds Bounds);
  bool SetFulltextResult(TZelRltnIdx RltnIdx, const TZelFulltextResult& Result);
  bool SetLink(TZelJoinType JoinType, TZelRltnIdx LeftRltnIdx, const TZelSortDef& RightIndexDef,
               const TZelSortDef& LeftIndexDef, TZelRltnIdx RightRltnIdx);
  String GetExpressionText() const;

  // The leaf of a relation; none when the plan has none.
  TZelQueryRelationNode* GetLeaf(TZelRltnIdx RltnIdx) const;
  // Leaves emptied for an outer pass, counted by the leaves.
  void NoteOuterEmpty(int Delta) { FOuterEmptyLeaves += Delta; }
  bool AnyOuterEmpty() const { return FOuterEmptyLeaves > 0; }

 private:
  void FillRltnIdxVector();
  // The last position whose relation is in Decided (0 when none): where
  // the search jumps back to.
  int LastDecidingPosition(const TZelRltnIdxSet& Decided) const;

  TZelCatalog* FCatalog;
  std::unique_ptr<TZelQueryExecNode> FRelationTree;
  std::vector<std::unique_ptr<TZelQueryExecNode>> FBuildingStack;
  TZelSearchCondition* FSearchCondition = nullptr;
  AnsiString FSelectionTokens;
  TZelContextCondition* FFilter = nullptr;
  TZelAccessorSet* FContext = nullptr;
  TZelRltnIdxVector FRltnIdxVector{};
  // The entries of FRltnIdxVector the tree fills.
  int FPositionCount = 0;
  std::vector<TZelQueryRelationNode*> FLeaves;  // by relation index
  int FOuterEmptyLeaves = 0;
  int32_t FRowAccessCount = 0;
  const TZelFulltextResult* AnsweringRecordSet(const TZelAccessor* Accessor) const;
  // The leaf whose record set answers the condition for this run (set by
  // SetAnsweredCondition); none when each row is checked.
  const TZelQueryRelationNode* FAnsweringLeaf = nullptr;
};
