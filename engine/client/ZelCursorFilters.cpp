// The cursor's record set: which records a cursor shows and in which order.
//
// A cursor has a filter in force (the active filter) and a user filter
// being prepared beside it, which ActivateFilter puts in force. The user's
// marks are the user filter's record set and also the list the selection
// operations work on. Bookmark lists move between the cursor and its
// accessor by swapping owners, never by sharing: each list has exactly one
// owner at any time.
//
// Static record sets are computed through the catalog's accessor of the
// relation, so that the cursor's own accessor keeps its place; incremental
// filters are tested by the cursor's own accessor while it walks.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcCalculations.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelEntrySorter.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelBaseTable.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationReadLock.h"

using namespace zelclient;
using namespace zel;

namespace {

constexpr int16_t kNoRecord = -19;
// Bookmark-list modes of a condition or word filter applied to a list.
constexpr int16_t kModeAppend = 1;
constexpr int16_t kModeIntersect = 6;
// The access names the call interface answers.
constexpr const char16_t* kRecordNoAccessName = u"Nummer";
constexpr const char16_t* kMarksAccessName = u"Markierung";

// A filter condition with the context and accessor set it was built in:
// freeing it frees them too. The set holds an accessor of someone else's
// (the cursor's or the catalog's), which it forgets before it goes.
class FilterCondition final : public TZelCondition {
 public:
  FilterCondition(TZelLocalSession& Session, TZelAccessor& Accessor, const String& Source,
                  TZelExpressionSyntax Syntax)
      : TZelCondition(Source),
        FSet(TZelAccessorSet::CreateWithAccessor(Session.Catalog(), &Accessor)),
        FLink(std::make_unique<vrc::AccessorSetLink>(*FSet)),
        FContext(std::make_unique<TVrcContext>(&GetVrcLibrary(), FLink.get())) {
    if (Syntax == tesVelmoPL)
      FInner = std::make_unique<TZelVrcCondition>(Source, Session.Interpreter(), Session.Compiler(), FContext.get(),
                                                  Session.DbEnvironment());
    else
      FInner = std::make_unique<TZelSqlCondition>(Source, FContext.get(), Session.DbEnvironment());
  }
  ~FilterCondition() override {
    FInner.reset();
    FContext.reset();
    FLink.reset();
    FSet->ForgetAll();
  }
  FilterCondition(const FilterCondition&) = delete;

  TZelExpressionSyntax GetSyntax() const override { return FInner->GetSyntax(); }
  // A copy over the same context: it must not outlive this condition.
  std::unique_ptr<TZelCondition> Clone() const override { return FInner->Clone(); }
  void Prepare(const TZelRltnIdxSet& Available, TZelRltnIdx Primary, TZelPrepareOptions Options) override {
    FInner->Prepare(Available, Primary, Options);
  }
  void Unprepare() override { FInner->Unprepare(); }
  bool Evaluate(TZelRltnIdxSet& RltnIdxs) override { return FInner->Evaluate(RltnIdxs); }
  bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) override { return FInner->Evaluate(RltnIdx, RecBuffer); }
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper) override {
    return FInner->FindBestIndexAndBounds(RltnIdx, Lower, Upper);
  }
  int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& Lower, TZelLongIndexInfo& Upper,
                             bool& Reverse) override {
    return FInner->FindBestIndexAndBounds(RltnIdx, Lower, Upper, Reverse);
  }

 private:
  std::unique_ptr<TZelAccessorSet> FSet;
  std::unique_ptr<vrc::AccessorSetLink> FLink;
  std::unique_ptr<TVrcContext> FContext;
  std::unique_ptr<TZelCondition> FInner;
};

TZelPrepareOptions FilterPrepareOptions(int32_t Mode) {
  const int32_t bits = ((Mode >> 4) & 3) * 2 + ((Mode & 64) != 0 ? 9 : 0);
  TZelPrepareOptions options;
  const TZelPrepareOption order[] = {tpoLocalFormats, tpoCaseInsensitive, tpoUseJokers, tpoNativeJokers};
  for (int i = 0; i < 4; ++i)
    if ((bits & (1 << i)) != 0) options.Include(order[i]);
  return options;
}

bool IsListKind(TZelFilterKind Kind) { return Kind == tfkStatic || Kind == tfkBookmarks; }

// Whether a posted record satisfies a filter's condition. The record is
// written by then: a condition that cannot be worked out on it (a division
// by zero, say) leaves it out of the set, as a walk under an incremental
// filter does, rather than report the post as failed.
bool PostedRecordPasses(TZelCondition& Condition, TZelRltnIdx RltnIdx, const void* Record) {
  try {
    return Condition.Evaluate(RltnIdx, Record);
  } catch (const EZelEngine&) {
    return false;
  }
}

// Whether index IndexNo orders by every level of SortOrder (it may have
// more).
bool HoldsEveryLevel(TZelRelation& Relation, TZelIndexNo IndexNo, const String& SortOrder) {
  std::unique_ptr<TZelSortDef> wanted;
  TZelIndexFile* file = Relation.GetIndexFile(IndexNo);
  const TZelSortDef* def = file ? file->IndexDef() : nullptr;
  if (!def || Relation.CalcIndexDefinition(SortOrder, false, wanted) < 0) return true;
  return wanted->IsCalculated || def->LevelCount >= wanted->LevelCount;
}

// The index that walks SortOrder: one of exactly its levels, forwards or
// backwards; made when none is and Options hold tifoCreate. An index of
// the order's leading levels alone serves a look-up, but walked it orders
// the rest by record number ("Grp,-Name" by Grp alone). Negative when none.
TZelSortNo IndexOfEveryLevel(TZelRelation& Relation, const String& SortOrder, TZelIndexFindOptions Options,
                             bool& Reverse) {
  TZelSortNo index = Relation.FindIndex(SortOrder, TZelIndexFindOptions{tifoExact}, Reverse);
  if (index >= 0) return index;
  index = Relation.FindIndex(SortOrder, TZelIndexFindOptions{}, Reverse);
  if (index >= TZelAccessor::kRecordNoAccess ||
      (index >= 0 && HoldsEveryLevel(Relation, TZelIndexNo(index), SortOrder)))
    return index;
  // The exact comparison knows one direction: an index of the order
  // turned round is asked for as such.
  std::unique_ptr<TZelSortDef> turned;
  if (Relation.CalcIndexDefinition(SortOrder, false, turned) >= 0 && !turned->IsCalculated) {
    for (int i = 0; i < std::clamp<int>(turned->LevelCount, 0, TZelSortDef::kMaxLevels); ++i)
      turned->Items[size_t(i)].Descending = !turned->Items[size_t(i)].Descending;
    bool ignored = false;
    index = Relation.FindIndex(*turned, TZelIndexFindOptions{tifoExact}, ignored);
    if (index >= 0 && index < TZelAccessor::kRecordNoAccess) {
      Reverse = true;
      return index;
    }
  }
  Reverse = false;
  if (!Options.Contains(tifoCreate)) return -1;
  return Relation.FindIndex(SortOrder, TZelIndexFindOptions{tifoExact, tifoCreate}, Reverse);
}

// Whether the accessor stands on a record its view holds.
bool OnValidRecord(TZelAccessor& Accessor) { return Accessor.RecordNo() > 0 && Accessor.IsValidRecord(); }

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

std::unique_ptr<TZelBookmarkList> TZelCursor::NewMarks() {
  return std::make_unique<TZelBookmarkList>(kUserBookmarkHint);
}

TZelAccessor& TZelCursor::CatalogAccessor() const {
  TZelAccessor* accessor = GetCatalog()->GetAccessor(FRltnIdx);
  if (!accessor) throw EZelEngine(err::kInvalidParameterValue, {String(u"RltnIdx")});
  return *accessor;
}

std::vector<int16_t> TZelCursor::WordFilterColumns() const {
  // At level 6 the columns of the table's first full-text index; below,
  // none: levels 4 and 5 search without column sensitivity and levels up
  // to 3 through their link tables.
  auto* table = dynamic_cast<TZelBaseTable*>(GetRelation());
  if (!table || table->GetLevel() < 6 || table->GetFullTextIndexCount() < 1 || !table->CheckFullTextIndexOpen(1))
    return {};
  const TZelFulltextIndex* index = table->GetFullTextIndex(1);
  return index ? index->Columns() : std::vector<int16_t>{};
}

std::unique_ptr<TZelSortDef> TZelCursor::KeySortDef() {
  if (FSorting.empty()) return nullptr;
  std::unique_ptr<TZelSortDef> def;
  CheckResult(GetRelation()->CalcIndexDefinition(FSorting, false, def));
  // A calculated order is the relation's to compute.
  return def->IsCalculated ? nullptr : std::move(def);
}

void TZelCursor::SortList(TZelBookmarkList& List) {
  if (FSorting.empty()) return List.Sort();
  TZelRelation& relation = *GetRelation();
  std::unique_ptr<TZelSortDef> def = KeySortDef();
  if (!def) {
    CheckResult(relation.SortBookmarks(FSorting, List));
    return;
  }
  zel::RelationReadLock lock(relation);
  CheckResult(lock.Result());
  zel::sql::TZelRecordKeys keys(relation, *def);
  std::vector<uint8_t> record(size_t(std::max<int32_t>(relation.GetRecordSize(), 1)));
  for (int32_t s = List.FindFirst(); s >= 0; s = List.FindNext(s)) {
    const int32_t recNo = List.GetItem(s);
    CheckResult(relation.ReadRecord(recNo, record.data()));
    keys.Take(recNo, record.data());
  }
  keys.SortInto(List);
}

std::unique_ptr<TZelBookmarkList> TZelCursor::ComputeStaticList(TZelCondition* Condition, const String& WordFilter,
                                                                const std::vector<int16_t>& Columns) {
  auto list = NewMarks();
  // Without the lock the record set would come out empty and pass for a
  // result.
  zel::RelationReadLock lock(*GetRelation());
  CheckResult(lock.Result());
  // A condition alone, in an order of the records' keys: the keys are
  // taken as the scan passes the records.
  std::unique_ptr<TZelSortDef> def = Condition && WordFilter.empty() ? KeySortDef() : nullptr;
  if (def) {
    zel::sql::TZelRecordKeys keys(*GetRelation(), *def);
    TZelAccessor& scanner = CatalogAccessor();
    zel::sql::TZelKeyTakingCondition taking(*Condition, &keys, scanner, true);
    scanner.AppendBookmarks(&taking, nullptr, *list);
    // The scan appends what the condition passed; anything else (a scan
    // cut short) is sorted from the records again.
    if (size_t(list->Count()) == keys.Records().size())
      keys.SortInto(*list);
    else
      SortList(*list);
    return list;
  }
  int16_t mode = kModeAppend;
  if (Condition) {
    CatalogAccessor().AppendBookmarks(Condition, nullptr, *list);
    mode = kModeIntersect;
  }
  ApplyWordFilter(WordFilter, Columns, mode, *list);
  SortList(*list);
  return list;
}

int16_t TZelCursor::SortingAccess(bool& Reverse) {
  Reverse = false;
  if (FSorting.empty()) return TZelAccessor::kRecordNoAccess;
  TZelRelation& relation = *GetRelation();
  const TZelSortNo index = IndexOfEveryLevel(relation, FSorting, TZelIndexFindOptions{tifoCreate}, Reverse);
  if (index < 0) throw EZelEngine(err::kNoSuitableIndex, {FSorting});
  return index;
}

void TZelCursor::AccessBySorting() {
  bool reverse = false;
  const TZelSortNo access = SortingAccess(reverse);
  FAccessor->SetAccess(access, reverse);
}

// ---- filters ----------------------------------------------------------------------------------

std::unique_ptr<TZelCondition> TZelCursor::CreateFilterCondition(const String& Source, TZelExpressionSyntax Syntax,
                                                                 bool UseOwnAccessor, int32_t Mode) {
  return CreateFilterCondition(Source, Syntax, UseOwnAccessor, FilterPrepareOptions(Mode));
}

std::unique_ptr<TZelCondition> TZelCursor::CreateFilterCondition(const String& Source, TZelExpressionSyntax Syntax,
                                                                 bool UseOwnAccessor, TZelPrepareOptions Options) {
  TZelAccessor& accessor = UseOwnAccessor ? *FAccessor : CatalogAccessor();
  if (Syntax == tesVelmoSQL) {
    // The parser's own error carries the row and column of the fault, which
    // the condition's preparation leaves out; the caller gets them.
    TSqlParser parser;
    parser.SetAllowLocalFormats(Options.Contains(tpoLocalFormats));
    parser.SetStatementText(Source);
    parser.ParseCondition(GetCatalog());
    parser.ParseEnd();
  }
  auto condition = std::make_unique<FilterCondition>(*FSession, accessor, Source, Syntax);
  TZelRltnIdxSet available{};
  IncludeRltnIdx(available, FRltnIdx);
  // A failure frees what was built with the condition as it unwinds.
  condition->Prepare(available, FRltnIdx, Options);
  return condition;
}

void TZelCursor::ClearUserFilter() {
  FUserCondition.reset();
  FUserBookmarks->Clear();
  FUserWordFilter.clear();
  FUserWordFilterColumns.clear();
  FUserFilterKind = tfkNone;
}

void TZelCursor::SetActiveFilter(TZelFilterKind Kind, std::unique_ptr<TZelCondition> Condition, bool KeepUser,
                                 std::unique_ptr<TZelBookmarkList> Bookmarks,
                                 const std::vector<int16_t>& WordFilterColumns, const String& WordFilter) {
  if (KeepUser) {
    ClearUserFilter();
    FUserFilterKind = FActiveFilterKind;
    if (FActiveFilterKind == tfkStatic) {
      FUserCondition = std::move(FActiveCondition);
      FUserWordFilter = FActiveWordFilter;
      FUserWordFilterColumns = FActiveWordFilterColumns;
    } else if (FActiveFilterKind == tfkIncremental) {
      FAccessor->ExchangeFilter(FUserCondition);
    }
    // The list in force is the record set of a static or bookmarks filter:
    // it goes back to the user as the marks. (Without one the accessor's
    // list holds nothing of the user's, and the marks stay.)
    if (IsListKind(FActiveFilterKind)) {
      std::unique_ptr<TZelBookmarkList> list = NewMarks();
      FAccessor->ExchangeBookmarks(list);
      FUserBookmarks = std::move(list);
    }
  }
  if (Kind == tfkNone || Kind == tfkIncremental) {
    // An incremental filter of before leaves with the order it was in.
    FAccessor->SetFilter(Kind == tfkIncremental ? std::move(Condition) : nullptr);
    AccessBySorting();
  } else {
    FAccessor->SetFilter(nullptr);
    FAccessor->SetBookmarks(Bookmarks ? std::move(Bookmarks) : NewMarks());
    FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  }
  FActiveFilterKind = Kind;
  FActiveCondition.reset();
  FActiveWordFilter.clear();
  FActiveWordFilterColumns.clear();
  if (Kind == tfkStatic) {
    FActiveCondition = std::move(Condition);
    FActiveWordFilter = WordFilter;
    FActiveWordFilterColumns = WordFilterColumns;
  }
  // A new order drops the accessor's bounds: the user's range comes back on
  // the index it was set on.
  if (HasUserRange()) ApplyUserRange();
}

int16_t TZelCursor::ActivateFilter() {
  std::unique_ptr<TZelBookmarkList> list;
  if (IsListKind(FUserFilterKind)) {
    list = std::move(FUserBookmarks);
    FUserBookmarks = NewMarks();
  }
  const TZelFilterKind kind = FUserFilterKind;
  std::unique_ptr<TZelCondition> condition = std::move(FUserCondition);
  const std::vector<int16_t> columns = std::move(FUserWordFilterColumns);
  const String word = std::move(FUserWordFilter);
  FUserFilterKind = tfkNone;
  FUserWordFilter.clear();
  FUserWordFilterColumns.clear();
  SetActiveFilter(kind, std::move(condition), false, std::move(list), columns, word);
  return 0;
}

void TZelCursor::DeactivateFilter() {
  SetActiveFilter(tfkNone, nullptr, true, nullptr, {}, String());
  if (Linked()) Rebuild();
}

void TZelCursor::RecomputeActiveFilter() {
  if (FActiveFilterKind != tfkStatic) return;
  InstallActiveList(ComputeStaticList(FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns));
}

void TZelCursor::InstallActiveList(std::unique_ptr<TZelBookmarkList> List) {
  FAccessor->SetBookmarks(std::move(List));
  // A static filter is walked as its list.
  if (FAccessor->AccessType() != tatBookmarks) FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  if (!OnValidRecord(*FAccessor) && FAccessor->First() < 0) FAccessor->ToBoT();
}

void TZelCursor::RecomputeUserFilter() {
  if (FUserFilterKind != tfkStatic) return;
  FUserBookmarks = ComputeStaticList(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns);
}

void TZelCursor::ApplyWordFilter(const String& Text, const std::vector<int16_t>& Columns, int16_t Mode,
                                 TZelBookmarkList& List) {
  if (Text.empty()) return;
  TZelRelation& relation = *GetRelation();
  TZelFulltextResult result(Columns, Text, std::max<int32_t>(relation.GetRecordCount(), 0));
  // The search records its reason as the session's last error. It puts
  // its hits into the result (mode 1: a link-table search would otherwise
  // intersect them with the empty result); the list takes them in Mode.
  CheckResult(relation.SearchFullText(Columns, Text, &result, 1, nullptr));
  result.ApplyToBookmarks(List, Mode);
}

void TZelCursor::SetWordFilter(const String& Text, int32_t, bool User) {
  const std::vector<int16_t> columns = WordFilterColumns();
  if (User) {
    // Computed before anything changes: a search that fails leaves the
    // user filter as it was.
    auto list = ComputeStaticList(FUserFilterKind == tfkStatic ? FUserCondition.get() : nullptr, Text, columns);
    if (FUserFilterKind != tfkStatic) FUserCondition.reset();
    FUserFilterKind = tfkStatic;
    FUserWordFilter = Text;
    FUserWordFilterColumns = columns;
    FUserBookmarks = std::move(list);
    return;
  }
  // Into the filter in force: an incremental condition joins the word
  // filter as the static filter's condition.
  std::unique_ptr<TZelCondition> condition;
  if (FActiveFilterKind == tfkStatic) condition = std::move(FActiveCondition);
  if (FActiveFilterKind == tfkIncremental) FAccessor->ExchangeFilter(condition);
  std::unique_ptr<TZelBookmarkList> list;
  try {
    list = ComputeStaticList(condition.get(), Text, columns);
  } catch (...) {
    if (FActiveFilterKind == tfkStatic) FActiveCondition = std::move(condition);
    if (FActiveFilterKind == tfkIncremental) FAccessor->ExchangeFilter(condition);
    throw;
  }
  SetActiveFilter(tfkStatic, std::move(condition), false, std::move(list), columns, Text);
}

void TZelCursor::SetUserSqlFilter(const String* Text, TZelExpressionSyntax Syntax, bool User, int32_t Mode) {
  const int32_t kind = Mode & 15;
  if (kind != 1 && kind != 3 && kind != 6 && kind != 7 && kind != 15) return;
  // Built first: a text that fails leaves the cursor as it was.
  std::unique_ptr<TZelCondition> condition;
  if (Text && !Text->empty()) condition = CreateFilterCondition(*Text, Syntax, kind == 15, Mode);

  if (kind == 1) {
    if (User) {
      if (!condition) return ClearUserFilter();
      // Computed before anything changes: a record set that cannot be read
      // leaves the user filter and the marks as they were.
      std::unique_ptr<TZelBookmarkList> list;
      if (!Linked()) list = ComputeStaticList(condition.get(), String(), {});
      ClearUserFilter();
      FUserCondition = std::move(condition);
      FUserFilterKind = tfkStatic;
      if (list)
        FUserBookmarks = std::move(list);
      else
        Rebuild();
      return;
    }
    // A static filter of no condition would show nothing: none shows all.
    if (!condition) {
      SetActiveFilter(tfkNone, nullptr, false, nullptr, {}, String());
      return;
    }
    std::unique_ptr<TZelBookmarkList> list;
    if (!Linked()) list = ComputeStaticList(condition.get(), FActiveWordFilter, FActiveWordFilterColumns);
    if (FActiveFilterKind == tfkIncremental) FAccessor->SetFilter(nullptr);
    FActiveCondition = std::move(condition);
    FActiveFilterKind = tfkStatic;
    if (list)
      InstallActiveList(std::move(list));
    else
      Rebuild();
    return;
  }

  if (kind == 15) {
    if (User) {
      ClearUserFilter();
      if (condition) {
        FUserCondition = std::move(condition);
        FUserFilterKind = tfkIncremental;
      }
    } else {
      SetActiveFilter(tfkIncremental, std::move(condition), false, nullptr, {}, String());
    }
    return;
  }

  // The selection operations change the user's marks.
  if (!User) return;
  TZelAccessor& catalogAccessor = CatalogAccessor();
  zel::RelationReadLock lock(*GetRelation());
  CheckResult(lock.Result());
  // Worked out on a list of its own: a condition that fails on some record
  // half way leaves the marks and the user filter as they were.
  auto marks = NewMarks();
  if (FUserFilterKind == tfkIncremental)
    catalogAccessor.AppendBookmarks(FUserCondition.get(), nullptr, *marks);
  else
    marks->CopyFrom(*FUserBookmarks);
  switch (Mode) {
    case 3:
      catalogAccessor.RemoveBookmarks(condition.get(), *marks);
      break;
    case 6:
      catalogAccessor.IntersectBookmarks(condition.get(), *marks);
      break;
    case 7: {
      // A union: a record already marked is not marked twice (it would be
      // walked, and deleted, twice).
      TZelBookmarkList found(kUserBookmarkHint);
      catalogAccessor.AppendBookmarks(condition.get(), FAccessor.get(), found);
      std::unordered_set<int32_t> marked;
      for (int32_t s = marks->FindFirst(); s >= 0; s = marks->FindNext(s)) marked.insert(marks->GetItem(s));
      for (int32_t s = found.FindFirst(); s >= 0; s = found.FindNext(s))
        if (marked.insert(found.GetItem(s)).second) marks->Append(found.GetItem(s));
      break;
    }
    default:
      break;
  }
  // A static or incremental user filter gives way to the marks.
  if (FUserFilterKind == tfkStatic || FUserFilterKind == tfkIncremental) FUserCondition.reset();
  FUserFilterKind = tfkBookmarks;
  FUserBookmarks = std::move(marks);
}

// ---- the record set ---------------------------------------------------------------------------

namespace {
// Keys of one index bound no other: a range set on another index is
// dropped rather than read in a layout it does not have.
void FitUserRange(TZelAccessor& Accessor, int32_t Index, std::vector<uint8_t>& Lower, std::vector<uint8_t>& Upper) {
  const bool fits = !Lower.empty() && Accessor.AccessType() == tatIndex && Accessor.CurrentIndexNo() == Index &&
                    size_t(std::max<int32_t>(Accessor.IndexInfoSize(), 0)) <= Lower.size();
  if (fits)
    Accessor.SetRange(Accessor.CurrentIndexNo(), reinterpret_cast<TZelLongIndexInfo*>(Lower.data()),
                      reinterpret_cast<TZelLongIndexInfo*>(Upper.data()));
  else
    Accessor.ClearRange();
}
}  // namespace

void TZelCursor::Rebuild() {
  // What can fail (a record set read while another process holds the
  // table, an order no index serves) is worked out before the accessor
  // starts over: a rebuild refused leaves the record set as it was.
  std::unique_ptr<TZelBookmarkList> userList, activeList;
  if (FUserFilterKind == tfkStatic)
    userList = ComputeStaticList(FUserCondition.get(), FUserWordFilter, FUserWordFilterColumns);
  if (FActiveFilterKind == tfkStatic)
    activeList = ComputeStaticList(FActiveCondition.get(), FActiveWordFilter, FActiveWordFilterColumns);
  // A linked cursor shows the records of its parent record (those a static
  // filter in force lets through); a bookmarks filter in force keeps its
  // own list.
  std::unique_ptr<TZelBookmarkList> linkList;
  if (Linked() && FActiveFilterKind != tfkBookmarks) linkList = LinkToParent();
  if (linkList && activeList) {
    std::unordered_set<int32_t> passing;
    for (int32_t s = activeList->FindFirst(); s >= 0; s = activeList->FindNext(s)) passing.insert(activeList->GetItem(s));
    auto kept = NewMarks();
    for (int32_t s = linkList->FindFirst(); s >= 0; s = linkList->FindNext(s))
      if (passing.count(linkList->GetItem(s)) != 0) kept->Append(linkList->GetItem(s));
    linkList = std::move(kept);
    activeList.reset();
  }
  // The filter in force may own things in the accessor (an incremental
  // condition, the list of a bookmarks filter or of the marks walked by
  // SetAccess): they are kept aside, or a rebuild after a change would
  // drop the filter or lose the marks.
  const bool keepsList = FActiveFilterKind == tfkBookmarks ||
                         (!Linked() && FActiveFilterKind == tfkNone && FAccessor->AccessType() == tatBookmarks);
  bool reverse = false;
  TZelSortNo sortAccess = TZelAccessor::kRecordNoAccess;
  if (!activeList && !linkList && !keepsList && !FSorting.empty()) sortAccess = SortingAccess(reverse);

  const int32_t remembered = FAccessor->RecordNo();
  std::unique_ptr<TZelCondition> incremental;
  if (FActiveFilterKind == tfkIncremental) FAccessor->ExchangeFilter(incremental);
  std::unique_ptr<TZelBookmarkList> marks;
  if (keepsList) FAccessor->ExchangeBookmarks(marks);
  FAccessor->Reset();
  if (incremental) FAccessor->SetFilter(std::move(incremental));
  if (marks) {
    FAccessor->ExchangeBookmarks(marks);
    FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  }
  if (linkList) {
    FAccessor->SetBookmarks(std::move(linkList));
    FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  }
  if (userList) FUserBookmarks = std::move(userList);
  if (activeList) {
    FAccessor->SetBookmarks(std::move(activeList));
    FAccessor->SetAccess(TZelAccessor::kBookmarkAccess, false);
  }
  if (FAccessor->AccessType() != tatBookmarks && !FSorting.empty()) FAccessor->SetAccess(sortAccess, reverse);
  // Only the range: where the cursor stands is settled below, so a walk to
  // the first record here (a whole row read, of a result too) would be lost.
  FitUserRange(*FAccessor, FUserRangeIndex, FUserRangeLower, FUserRangeUpper);
  if (remembered <= 0) {
    FAccessor->ToBoT();
  } else if (FAccessor->GotoRecord(remembered) < 0 || !OnValidRecord(*FAccessor)) {
    if (FAccessor->First() < 0) FAccessor->ToBoT();
  }
  FAccessor->InvalidateRecBuf();
  FDirtyFlag = false;
}

void TZelCursor::InsertIntoList(TZelBookmarkList& List, int32_t Record, bool Appended) {
  if (!FSorting.empty()) {
    bool reverse = false;
    const TZelSortNo index =
        GetRelation()->FindIndex(FSorting, TZelIndexFindOptions{tifoNoOpen, tifoNoReverse}, reverse);
    if (index >= 0 && index < TZelAccessor::kRecordNoAccess && !reverse) {
      if (!Appended) List.Delete(Record);
      CheckResult(GetRelation()->InsertRecordIntoBookmarks(Record, List, TZelIndexNo(index)));
      return;
    }
  }
  if (Appended || List.Find(Record) < 0) List.Append(Record);
}

void TZelCursor::UpdateSelectionsAfterPost(bool Appended) {
  const int32_t record = FAccessor->RecordNo();
  if (record <= 0) return;
  if (FUserFilterKind == tfkNone && FActiveFilterKind == tfkNone) return;
  const uint8_t* buffer = FAccessor->RecordPtr();

  if (FUserFilterKind != tfkStatic) {
    if (Appended && FUserFilterKind == tfkBookmarks) FUserBookmarks->Append(record);
  } else if (FUserCondition) {
    if (PostedRecordPasses(*FUserCondition, FRltnIdx, buffer))
      InsertIntoList(*FUserBookmarks, record, Appended);
    else if (!Appended)
      FUserBookmarks->Delete(record);
  } else {
    InsertIntoList(*FUserBookmarks, record, Appended);
  }

  TZelBookmarkList& active = FAccessor->Bookmarks();
  if (FActiveFilterKind == tfkStatic) {
    if (FActiveCondition && !PostedRecordPasses(*FActiveCondition, FRltnIdx, buffer)) {
      if (!Appended) {
        // The record leaves the view: the cursor goes to its neighbour.
        const int32_t slot = active.Find(record);
        int32_t neighbour = 0;
        if (slot >= 0) {
          const int32_t next = active.FindNext(slot), prior = active.FindPrev(slot);
          neighbour = next >= 0 ? active.GetItem(next) : prior >= 0 ? active.GetItem(prior) : 0;
          active.DeleteAt(slot);
        }
        FAccessor->BookmarksChanged();
        if (neighbour <= 0 || FAccessor->GotoRecord(neighbour) < 0) FAccessor->ToBoT();
      }
    } else {
      InsertIntoList(active, record, Appended);
      FAccessor->BookmarksChanged();
    }
  } else if (FActiveFilterKind == tfkBookmarks && Appended) {
    active.Append(record);
    FAccessor->BookmarksChanged();
  }
}

// ---- user range -------------------------------------------------------------------------------

int16_t TZelCursor::SetUserRange(const void* LowerRecord, const void* UpperRecord, int16_t LowerFields,
                                 int16_t UpperFields) {
  if (FAccessor->AccessType() != tatIndex) return kInvalidAccess;
  TZelRelation& relation = *GetRelation();
  const TZelIndexNo index = FAccessor->CurrentIndexNo();
  // Emptying the table closes its index files under the cursor; the
  // definition is read only from one open again.
  if (!relation.CheckIndexOpen(index, false)) return kIndexDoesNotExist;
  const TZelSortDef& def = *relation.GetIndexFile(index)->IndexDef();
  const int16_t levels = def.LevelCount;
  auto fields = [&](int16_t Count) { return Count <= 0 || Count > levels ? levels : Count; };
  const size_t bytes = size_t(std::max<int32_t>({def.Size(), FAccessor->IndexInfoSize(), 8})) + 8;
  std::vector<uint8_t> lower(bytes, 0), upper(bytes, 0);
  auto* lowerKey = reinterpret_cast<TZelLongIndexInfo*>(lower.data());
  auto* upperKey = reinterpret_cast<TZelLongIndexInfo*>(upper.data());
  relation.CalcIndexInfo(LowerRecord, def, 1, *lowerKey);
  lowerKey->DateiVerweis = 1;
  CheckResult(relation.CompleteIndexInfo(*lowerKey, index, fields(LowerFields), false));
  relation.CalcIndexInfo(UpperRecord, def, INT32_MAX, *upperKey);
  upperKey->DateiVerweis = INT32_MAX;
  CheckResult(relation.CompleteIndexInfo(*upperKey, index, fields(UpperFields), true));
  FUserRangeLower = std::move(lower);
  FUserRangeUpper = std::move(upper);
  FUserRangeIndex = index;
  ApplyUserRange();
  return 0;
}

void TZelCursor::ClearUserRange() {
  FUserRangeLower.clear();
  FUserRangeUpper.clear();
  FUserRangeIndex = -1;
  FAccessor->ClearRange();
}

void TZelCursor::ApplyUserRange() {
  FitUserRange(*FAccessor, FUserRangeIndex, FUserRangeLower, FUserRangeUpper);
  if (FAccessor->First() < 0) FAccessor->ToBoT();
}

// ---- marks ------------------------------------------------------------------------------------

void TZelCursor::AddMark(int32_t RecordNo) {
  if (RecordNo < 1 || RecordNo > GetRelation()->GetRecordCount()) throw EZelEngine(err::kRecordNotFound, {});
  if (FUserBookmarks->Find(RecordNo) < 0) FUserBookmarks->Append(RecordNo);
  FUserFilterKind = tfkBookmarks;
}

void TZelCursor::RemoveMark(int32_t RecordNo) {
  FUserBookmarks->Delete(RecordNo);
  FUserFilterKind = tfkBookmarks;
}

int16_t TZelCursor::ToggleMark(int32_t RecordNo) {
  if (RecordNo >= 1) FUserBookmarks->Flip(RecordNo);
  return 0;
}

int16_t TZelCursor::Unmark() {
  FUserBookmarks->Clear();
  return 0;
}

bool TZelCursor::IsMarked(int32_t RecordNo) const { return RecordNo >= 1 && FUserBookmarks->Find(RecordNo) >= 0; }

int32_t TZelCursor::GetMarks(void* Buffer) const {
  FUserBookmarks->WriteTo(Buffer);
  return FUserBookmarks->Count();
}

void TZelCursor::ExchangeMarks(TZelAccessor& Accessor) { Accessor.ExchangeBookmarks(FUserBookmarks); }

int16_t TZelCursor::SortMarks(const String& SortOrder) {
  if (SortOrder.empty()) {
    FUserBookmarks->Sort();
    return 0;
  }
  return GetRelation()->SortBookmarks(SortOrder, *FUserBookmarks) < 0 ? kEngineError : int16_t(0);
}

int32_t TZelCursor::GotoMark(int32_t Delta, bool Restart) {
  if (FUserBookmarks->Count() == 0) return kRecordDoesNotExist;
  TZelRelation& relation = *GetRelation();
  zel::RelationReadLock lock(relation);
  if (!lock.Ok()) return kTableAccessNotPossible;
  const bool backwards = Delta < 0;
  int16_t r;
  if (Restart)
    r = backwards ? FAccessor->Last() : FAccessor->First();
  else
    r = backwards ? FAccessor->Prior() : FAccessor->Next();
  while (r == 0 && !IsMarked(FAccessor->RecordNo())) r = backwards ? FAccessor->Prior() : FAccessor->Next();
  if (r < 0 && r != kNoRecord) CheckResult(r);
  return r == 0 ? 1 : kRecordDoesNotExist;
}

namespace {

// Gives back a write lock however the scope ends.
struct WriteLockScope {
  TZelRelation& Relation;
  ~WriteLockScope() { Relation.EndWrite(); }
};

}  // namespace

int16_t TZelCursor::DeleteMarkedRecords(zel::ProgressCallback Progress, bool) {
  TZelRelation& relation = *GetRelation();
  if (relation.GetRecordCount() < 0) return kNotInThisContext;
  if (relation.WaitWrite() < 0) return kTableAccessNotPossible;
  WriteLockScope lock{relation};
  // Deleting a record moves the table's last record into its number; taken
  // from the highest number down, no record a delete moves is a marked one
  // still to come, so exactly the marked records go.
  std::vector<int32_t> records;
  records.reserve(size_t(FUserBookmarks->Count()));
  for (int32_t s = FUserBookmarks->FindFirst(); s >= 0; s = FUserBookmarks->FindNext(s))
    records.push_back(FUserBookmarks->GetItem(s));
  std::sort(records.begin(), records.end(), std::greater<int32_t>());
  const int32_t total = int32_t(records.size());
  const int32_t step = std::max<int32_t>(total / 100, 1);
  if (Progress) Progress(0, total);
  std::vector<uint8_t> buffer(size_t(std::max<int32_t>(relation.GetRecordSize(), 1)));
  for (int32_t k = 1; k <= total; ++k) {
    if (k % step == 0 && Progress && Progress(k, total) == 1) break;
    const int32_t record = records[size_t(k - 1)];
    int16_t r = relation.ReadRecord(record, buffer.data());
    if (r >= 0) r = relation.DeleteRecord(buffer.data(), record);
    if (r < 0) return r;
  }
  return 0;
}

// ---- order and access -------------------------------------------------------------------------

int16_t TZelCursor::SetIndex(const String& IndexName, bool Reverse) {
  TZelRelation& relation = *GetRelation();
  String sorting;
  if (!IndexName.empty()) {
    const int16_t index = relation.GetIndexNo(IndexName);
    if (index < 0 || !relation.CheckIndexOpen(TZelIndexNo(index), false)) return kIndexDoesNotExist;
    sorting = relation.GetIndexSpecification(TZelIndexNo(index), true, false, 0, Reverse);
  }
  if (sorting == FSorting) return 0;
  // A rebuild refused changes nothing, the order included.
  String previous = std::exchange(FSorting, sorting);
  try {
    Rebuild();
  } catch (const EZelEngine& E) {
    FSorting = std::move(previous);
    return FSession->Services()->SetLastError(E);
  }
  return 0;
}

int16_t TZelCursor::SetSortOrder(const String* SortOrder) {
  // A new order refused (its record set cannot be read now) says so.
  if (!SortOrder || SortOrder->empty()) return SetIndex(String(), false);
  TZelRelation& relation = *GetRelation();
  bool reverse = false;
  const TZelSortNo index = IndexOfEveryLevel(relation, *SortOrder, TZelIndexFindOptions{tifoCreate}, reverse);
  if (index < 0 || index >= TZelAccessor::kRecordNoAccess) return kInvalidIndexDefinition;
  return SetIndex(relation.GetIndexFile(TZelIndexNo(index))->Name(), reverse);
}

int16_t TZelCursor::SetAccess(const String& AccessName, bool SwitchMarks) {
  TZelRelation& relation = *GetRelation();
  if (relation.GetRecordCount() < 0) {
    FAccessor->SetAccess(TZelSortNo(relation.IdIndexNo()), false);
    return 0;
  }
  TZelSortNo access;
  if (AccessName.empty() || os::SameTextAscii(AccessName, kRecordNoAccessName)) {
    access = TZelAccessor::kRecordNoAccess;
  } else if (os::SameTextAscii(AccessName, kMarksAccessName)) {
    access = TZelAccessor::kBookmarkAccess;
  } else {
    access = -1;
    for (int16_t i = 0; i < relation.GetIndexCount() && access < 0; ++i) {
      TZelIndexFile* file = relation.GetIndexFile(TZelIndexNo(i));
      if (file && file->IsSameName(AccessName)) access = i;
    }
    if (access < 0) return kInvalidAccess;
  }
  if (access == TZelAccessor::kBookmarkAccess) {
    if (!SwitchMarks) return kInvalidAccess;
    // Marks walked already (no filter in force, access by bookmarks) stay:
    // swapped out again they would come back to the user emptied.
    if (FActiveFilterKind == tfkNone && FAccessor->AccessType() == tatBookmarks) return 0;
    FAccessor->ExchangeBookmarks(FUserBookmarks);
    FUserBookmarks->Clear();
  } else if (SwitchMarks && FAccessor->AccessType() == tatBookmarks) {
    FAccessor->ExchangeBookmarks(FUserBookmarks);
    FAccessor->Bookmarks().Clear();
  }
  FAccessor->SetAccess(access, false);
  return 0;
}

String TZelCursor::GetAccessName() const {
  switch (FAccessor->AccessType()) {
    case tatBookmarks:
      return kMarksAccessName;
    case tatIndex: {
      TZelIndexFile* file = GetRelation()->GetIndexFile(FAccessor->CurrentIndexNo());
      return file ? file->Name() : String();
    }
    default:
      return kRecordNoAccessName;
  }
}

int16_t TZelCursor::CompareBookmarks(const String& IndexName, int32_t First, int32_t Second) {
  auto order = [](bool Before, bool After) -> int16_t { return Before ? 0 : After ? 2 : 1; };
  switch (FAccessor->AccessType()) {
    case tatRecordNo:
      return order(First < Second, First > Second);
    case tatBookmarks: {
      if (First == Second) return 1;
      const TZelBookmarkList& list = FAccessor->Bookmarks();
      const int32_t a = list.FindSequence(First), b = list.FindSequence(Second);
      return order(a < b, a > b);
    }
    case tatIndex:
      break;
    default:
      return kIndexDoesNotExist;
  }
  TZelRelation& relation = *GetRelation();
  int32_t index = FAccessor->CurrentIndexNo();
  if (!IndexName.empty()) index = relation.GetIndexNo(IndexName);
  if (index < 0 || !relation.CheckIndexOpen(TZelIndexNo(index), false)) return kIndexDoesNotExist;
  if (First == Second) return 1;
  // Both records are read beside the cursor's own place, which stays.
  const TZelSortDef& def = *relation.GetIndexFile(TZelIndexNo(index))->IndexDef();
  const size_t bytes = size_t(std::max<int32_t>(def.Size(), 8)) + 8;
  std::vector<uint8_t> record(size_t(std::max<int32_t>(relation.GetRecordSize(), 1)));
  std::vector<uint8_t> firstKey(bytes, 0), secondKey(bytes, 0);
  zel::RelationReadLock lock(relation);
  if (!lock.Ok()) return kTableAccessNotPossible;
  if (!relation.IsRecordNo(First) || relation.ReadRecord(First, record.data()) < 0) return 0;
  relation.CalcIndexInfo(record.data(), def, First, *reinterpret_cast<TZelLongIndexInfo*>(firstKey.data()));
  if (!relation.IsRecordNo(Second) || relation.ReadRecord(Second, record.data()) < 0) return 2;
  relation.CalcIndexInfo(record.data(), def, Second, *reinterpret_cast<TZelLongIndexInfo*>(secondKey.data()));
  bool unique = true;
  const bool before = relation.IndexLess(firstKey.data(), secondKey.data(), def, 0, unique);
  const bool after = relation.IndexLess(secondKey.data(), firstKey.data(), def, 0, unique);
  return order(before, after);
}
