// Master and detail: a cursor linked to the current record of a parent
// cursor shows the records joined to it along the session's link model;
// an append linked to a primary cursor takes over its key values. Also
// locating a record by a condition, running a procedural replacement over
// a table, and the link-table cursors of relation columns.
//
// Linking enters temporary static links into the link model and makes the
// parent relation the model's primary one; every way out of a link puts
// the model back as it was, so that other cursors and statements of the
// session never see a link they did not make.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelAdlModel.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"
#include "engine/storage/tables/ZelRelationReadLock.h"

using namespace zelclient;
using namespace zel;

namespace {

constexpr int16_t kNoRecord = -19;
// Progress of a replacement: reported every this many records, out of a
// fixed total.
constexpr int32_t kReplaceStep = 1000;
constexpr int32_t kReplaceTotal = 10000;

// The link model's primary relation and its temporary static links as a
// link found them, put back on every way out (an exception included); an
// alias relation opened for the link is closed again first.
class LinkModelScope {
 public:
  explicit LinkModelScope(TZelCatalog& Catalog)
      : FCatalog(Catalog),
        FModel(Catalog.AdlModel()),
        FMarker(FModel.MarkStaticLinks()),
        FPrimary(FModel.PrimaryRltnIdx()) {}
  ~LinkModelScope() {
    try {
      FModel.ReleaseLinks(FMarker);
      if (FAlias > 0) FCatalog.CloseRelation(FAlias, false, true);
      // Setting the primary relation recalculates the tree without the
      // released links.
      FModel.SetPrimaryRltnIdx(FPrimary);
    } catch (...) {
    }
  }
  LinkModelScope(const LinkModelScope&) = delete;
  LinkModelScope& operator=(const LinkModelScope&) = delete;

  TZelAdlModel& Model() { return FModel; }
  void SetAlias(TZelRltnIdx Alias) { FAlias = Alias; }

 private:
  TZelCatalog& FCatalog;
  TZelAdlModel& FModel;
  uint16_t FMarker;
  TZelRltnIdx FPrimary;
  TZelRltnIdx FAlias = 0;
};

// The catalog's accessor of a relation serves every statement of the
// session: a call that gives it a condition takes it off again on every way
// out and leaves the accessor reset.
class CatalogAccessorScope {
 public:
  explicit CatalogAccessorScope(TZelAccessor& Accessor) : FAccessor(Accessor) {}
  ~CatalogAccessorScope() {
    FAccessor.SetFilter(nullptr);
    FAccessor.Reset();
  }
  CatalogAccessorScope(const CatalogAccessorScope&) = delete;
  CatalogAccessorScope& operator=(const CatalogAccessorScope&) = delete;

 private:
  TZelAccessor& FAccessor;
};

// The four parts of a link text; without one, the own table on the left and
// the parent's on the right, both without an index.
struct LinkParts {
  String LeftTable, LeftIndex, RightTable, RightIndex;
};

// The name of an alias not in use in the catalog.
String FreeAliasName(TZelCatalog& Catalog, int16_t TableHdl) {
  for (int n = 0;; ++n) {
    String name = u"Alias" + os::Utf8ToString(std::to_string(TableHdl)) +
                  (n == 0 ? String() : u"_" + os::Utf8ToString(std::to_string(n)));
    bool used = false;
    for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx && !used; ++i)
      if (TZelRelation* r = Catalog.GetRelation(i)) used = TZelCatalog::IsTableNameEqual(r->GetName(), name);
    if (!used) return name;
  }
}

}  // namespace

// ---- links ------------------------------------------------------------------------------------

TZelCursor* TZelCursor::PeerCursor(int16_t TableHdl) const {
  CursorTable* cursors = Cursors();
  if (!cursors || TableHdl < 1 || TableHdl > CursorTable::kMaxHandle) return nullptr;
  auto* peer = dynamic_cast<TZelCursor*>(cursors->Get(TableHdl));
  if (!peer) return nullptr;
  // Cursors of two sessions stand on two catalogs: their relation indexes
  // mean different tables.
  if (cursors->LocalSessionOf(TableHdl) != FSession || peer->Session() != FSession)
    throw EZelEngine(err::kLinkAcrossDatabases,
                     {os::FormatArg(GetRelation()->GetName() + u"<->" + peer->GetRelation()->GetName())});
  return peer;
}

int16_t TZelCursor::SetLink(int16_t ParentTableHdl, int32_t ParentRecNo, const String& SortOrder,
                            const String& StaticLink) {
  const int16_t savedParent = FParentTableHdl, savedPrimary = FPrimaryTableHdl;
  const int32_t savedRecNo = FParentRecNo, savedRecord = FAccessor->RecordNo();
  const String savedSorting = FSorting, savedLink = FStaticLink;
  FParentTableHdl = ParentTableHdl;
  FParentRecNo = ParentRecNo;
  FSorting = SortOrder;
  FStaticLink = StaticLink;
  if (ParentTableHdl == 0) {
    FPrimaryTableHdl = 0;
    // The link's list goes with the link.
    if (savedParent != 0 && FActiveFilterKind != tfkBookmarks)
      FAccessor->SetAccess(TZelAccessor::kRecordNoAccess, false);
  }
  try {
    // A new parent record starts at the first linked record.
    FAccessor->ToBoT();
    Rebuild();
    if (FAccessor->First() < 0) FAccessor->ToBoT();
    return 0;
  } catch (const EZelEngine& E) {
    // A rebuild refused changes no record set; the link goes back to the
    // one that built it.
    FParentTableHdl = savedParent;
    FParentRecNo = savedRecNo;
    FSorting = savedSorting;
    FStaticLink = savedLink;
    FPrimaryTableHdl = savedPrimary;
    const int16_t code = FSession->Services()->SetLastError(E);
    if (savedRecord > 0 && FAccessor->GotoRecord(savedRecord) < 0) FAccessor->ToBoT();
    return code;
  }
}

std::unique_ptr<TZelBookmarkList> TZelCursor::LinkToParent() {
  // A parent that was deleted links to nothing.
  TZelCursor* parent = FParentTableHdl > 0 ? PeerCursor(FParentTableHdl) : nullptr;
  if (!parent) return std::make_unique<TZelBookmarkList>(16);
  TZelCatalog& catalog = *GetCatalog();
  LinkModelScope scope(catalog);
  TZelAdlModel& model = scope.Model();

  LinkParts parts;
  if (!FStaticLink.empty()) {
    CheckResult(catalog.SplitLink(FStaticLink, parts.LeftTable, parts.LeftIndex, parts.RightTable, parts.RightIndex));
  } else {
    parts.LeftTable = GetRelation()->GetName();
    parts.RightTable = parent->GetRelation()->GetName();
  }
  TZelRltnIdx parentIdx = parent->RltnIdx();
  if (parentIdx == FRltnIdx) {
    // A table linked to itself: the parent side reads an alias of it.
    const String alias = FreeAliasName(catalog, FTableHdl);
    const TZelRltnIdx aliasIdx = CheckResult(catalog.OpenVirtualRelation(alias, GetRelation()));
    scope.SetAlias(aliasIdx);
    parentIdx = aliasIdx;
    parts.RightTable = alias;
  }
  if (!FStaticLink.empty())
    EnterStaticLink(parts.LeftTable, parts.LeftIndex, parts.RightTable, parts.RightIndex, parentIdx);
  CheckResult(model.SetPrimaryRltnIdx(parentIdx));
  const TZelRltnIdx above = model.GetParentRltnIdx(FRltnIdx);
  if (above <= 0) return nullptr;

  auto list = std::make_unique<TZelBookmarkList>(64);
  zel::RelationReadLock ownLock(*GetRelation());
  zel::RelationReadLock parentLock(*catalog.GetRelation(parentIdx));
  if (ownLock.Result() >= 0 && parentLock.Result() >= 0 && FParentRecNo > 0) {
    // The plan joins the cursor's relation and its ancestors up to the
    // parent, the parent fixed to its record; it reads through accessors of
    // its own, so that no cursor moves.
    TZelRltnIdxSet used{};
    IncludeRltnIdx(used, FRltnIdx);
    IncludeRltnIdx(used, parentIdx);
    const TZelRltnIdxSet all = TZelCatalog::AllFiles(model, used);
    TZelAccessorSet accessors(&catalog, false);
    for (int i = NextRltnIdxInSet(all, 0); i > 0 && i <= TZelCatalog::kMaxRltnIdx; i = NextRltnIdxInSet(all, i))
      if (TZelRelation* relation = catalog.GetRelation(TZelRltnIdx(i)))
        accessors.AddAccessor(std::make_unique<TZelAccessor>(relation, u"Link"));
    TZelAccessor* own = accessors.GetAccessor(FRltnIdx);
    TZelQueryExecutionPlan plan(&catalog);
    plan.InitFromAdlModel(model, &accessors, used);
    if (plan.SetFixedRecord(parentIdx, FParentRecNo)) {
      plan.Reset();
      // A record reached by several paths (a plan over more than two
      // relations) is listed once.
      std::unordered_set<int32_t> seen;
      while (plan.FindNext()) {
        const int32_t record = own->RecordNo();
        if (record > 0 && seen.insert(record).second) list->Append(record);
      }
    }
  }
  if (!FSorting.empty() && list->Count() > 1) SortList(*list);
  FPrimaryTableHdl = above == parentIdx ? FParentTableHdl : int16_t(0);
  return list;
}

void TZelCursor::EnterStaticLink(const String& LeftTable, const String& LeftIndex, const String& RightTable,
                                 const String& RightIndex, TZelRltnIdx ParentRltnIdx) {
  TZelAdlModel& model = GetCatalog()->AdlModel();
  // "[]" on one side names a relation column of the other side's table:
  // the cursor's own on the left, the parent's on the right.
  if (FStaticLink.find(u"[]") == String::npos)
    CheckResult(model.AppendStaticLink(TZelCatalog::ComposeLink(LeftTable, LeftIndex, RightTable, RightIndex)));
  else if (!LeftIndex.empty() && RightIndex.empty())
    CheckResult(AppendRelTableLinks(FRltnIdx, LeftIndex));
  else if (LeftIndex.empty() && !RightIndex.empty())
    CheckResult(AppendRelTableLinks(ParentRltnIdx, RightIndex));
}

int16_t TZelCursor::AppendRelTableLinks(TZelRltnIdx RltnIdx, const String& Column) {
  TZelCatalog& catalog = *GetCatalog();
  TZelRelation* owner = catalog.GetRelation(RltnIdx);
  const String name = !Column.empty() && Column[0] == u'$' ? Column.substr(1) : Column;
  const int16_t column = owner ? owner->FindColumn(name, false) : int16_t(0);
  auto* def = column > 0 && owner->GetDataType(column) == ctRelation
                  ? dynamic_cast<TZelAdlColumnDef*>(owner->GetColumnDef(column))
                  : nullptr;
  TZelRelation* linkTable = def ? catalog.GetRelation(def->LinkedRltnIdx) : nullptr;
  TZelRelation* related = def ? catalog.GetRelation(def->RelatedRltnIdx) : nullptr;
  if (!linkTable || !related || !owner->HasRecordId() || !related->HasRecordId() ||
      linkTable->GetColumnCount() < 2)
    return FSession->Services()->SetLastError(err::kRelationTableNotOpened, {os::FormatArg(name)});
  // Link tables have no name a link text could hold: the two links are
  // entered as column pairs. Owner's record id = the link's column 1; the
  // link's column 2 = the related record's id.
  auto link = [&](TZelRelation& Left, int16_t LeftColumn, TZelRelation& Right, int16_t RightColumn) {
    auto entry = std::make_unique<TStaticLink>();
    entry->LeftRltnIdx = Left.RltnIdx();
    entry->RightRltnIdx = Right.RltnIdx();
    entry->LeftIndexDef = std::make_unique<TZelSortDef>(u"LeftLinkSortDef");
    entry->LeftIndexDef->AddLevel(LeftColumn, uint8_t(Left.GetDataType(LeftColumn)), Left.GetFieldSize(LeftColumn));
    entry->RightIndexDef = std::make_unique<TZelSortDef>(u"RightLinkSortDef");
    entry->RightIndexDef->AddLevel(RightColumn, uint8_t(Right.GetDataType(RightColumn)),
                                   Right.GetFieldSize(RightColumn));
    return catalog.AdlModel().AppendStaticLink(std::move(entry));
  };
  if (const int16_t r = link(*owner, owner->RecordIdFieldNo(), *linkTable, 1); r < 0) return r;
  if (const int16_t r = link(*linkTable, 2, *related, related->RecordIdFieldNo()); r < 0) return r;
  return 0;
}

int16_t TZelCursor::AppendLinked(int16_t PrimaryTableHdl) {
  // A primary cursor deleted since the link was made: nothing to take the
  // key from.
  if (PrimaryTableHdl < 0) return kCannotWriteRecord;
  TZelCursor* primary = PeerCursor(PrimaryTableHdl);
  if (!primary) return kInvalidTableHandle;
  if (FAccessor->Append() < 0) return kCannotWriteRecord;
  TZelCatalog& catalog = *GetCatalog();
  LinkModelScope scope(catalog);
  TZelAdlModel& model = scope.Model();
  try {
    if (!FStaticLink.empty()) {
      LinkParts parts;
      CheckResult(
          catalog.SplitLink(FStaticLink, parts.LeftTable, parts.LeftIndex, parts.RightTable, parts.RightIndex));
      EnterStaticLink(parts.LeftTable, parts.LeftIndex, parts.RightTable, parts.RightIndex, primary->RltnIdx());
    }
    CheckResult(model.SetPrimaryRltnIdx(primary->RltnIdx()));
    TZelRelation& relation = *GetRelation();
    if (model.GetOwnLinkIndexNo(FRltnIdx) >= 0 && model.GetParentRltnIdx(FRltnIdx) == primary->RltnIdx()) {
      const std::unique_ptr<TZelSortDef> parentKey = model.GetParentLinkIndexVector(FRltnIdx);
      const std::unique_ptr<TZelSortDef> ownKey = model.GetOwnLinkIndexVector(FRltnIdx);
      const int16_t levels = std::min(parentKey->LevelCount, ownKey->LevelCount);
      for (int16_t i = 0; i < levels; ++i) {
        const int16_t from = parentKey->Items[size_t(i)].ColumnNo, to = ownKey->Items[size_t(i)].ColumnNo;
        if (from <= 0 || to <= 0) continue;
        // The value in the type of the own column.
        const TZelDataType* type = relation.GetColumnDef(to)->DataType;
        // A text value owns its characters: the guard gives them back.
        TZelValueGuard value(type);
        CheckResult(primary->Accessor().GetValue(from, value.Value, type));
        CheckResult(FAccessor->SetValue(to, value.Value, type));
      }
      CheckResult(relation.BerechneFormeln(FAccessor->RecordPtr(), {clpAppending, clpUpdating}));
    }
  } catch (...) {
    FAccessor->Cancel();
    throw;
  }
  return 0;
}

void TZelCursor::ForgetCursor(int16_t TableHdl) {
  if (TableHdl <= 0) return;
  if (FParentTableHdl == TableHdl) {
    // Linked to nothing until linked again.
    FParentTableHdl = -1;
    FParentRecNo = 0;
    FDirtyFlag = true;
  }
  if (FPrimaryTableHdl == TableHdl) FPrimaryTableHdl = -1;
}

// ---- locate -----------------------------------------------------------------------------------

int16_t TZelCursor::Locate(const String& Text, TZelExpressionSyntax Syntax, int32_t Mode) {
  TZelAccessor& catalogAccessor = CatalogAccessor();
  CatalogAccessorScope scope(catalogAccessor);
  // Mode bit 16 gives case-insensitive, 32 wildcard comparisons, 64 local
  // formats.
  const int32_t bits = (((Mode >> 4) << 1) & 7) | ((Mode >> 6) & 1);
  TZelPrepareOptions options;
  const TZelPrepareOption order[] = {tpoLocalFormats, tpoCaseInsensitive, tpoUseJokers};
  for (int i = 0; i < 3; ++i)
    if ((bits & (1 << i)) != 0) options.Include(order[i]);
  auto condition = CreateFilterCondition(Text, Syntax, false, options);
  catalogAccessor.SetBestAccess(*condition);
  catalogAccessor.SetFilter(std::move(condition));
  const bool found = FAccessor->FindFirstCommonRecord(catalogAccessor, (Mode & 15) == 5);
  return found ? 1 : 0;
}

// ---- search and replace -----------------------------------------------------------------------

int32_t TZelCursor::SearchAndReplace(const String* Condition, const String& Replacement, bool,
                                     zel::ProgressCallback Progress) {
  TVrcDbEnvironment& environment = *FSession->DbEnvironment();
  TZelRltnIdxSet available{};
  IncludeRltnIdx(available, FRltnIdx);
  environment.SetAvailableRltnIdxs(available);

  std::unique_ptr<TZelCondition> condition;
  if (Condition) condition = CreateFilterCondition(*Condition, tesVelmoPL, false, 0);
  AnsiString tokens;
  TZelRltnIdxSet used{};
  FSession->Compiler()->CompileBlock(0, Replacement, used, tokens, nullptr, &environment);

  TZelAccessor& accessor = CatalogAccessor();
  TZelRelation& relation = *GetRelation();
  CatalogAccessorScope scope(accessor);
  if (condition) {
    accessor.SetBestAccess(*condition);
    accessor.SetFilter(std::move(condition));
  }
  CheckResult(relation.WaitWrite());
  // On every way out: the table flushed, the cursor to be rebuilt, the lock
  // given back and the break flag cleared.
  struct Finish {
    TZelCursor& Cursor;
    TZelRelation& Relation;
    zel::ProgressCallback Progress;
    ~Finish() {
      Relation.Flush(false);
      Cursor.MarkDirty();
      Relation.EndWrite();
      Cursor.Session()->SetCtrlU(false);
      if (Progress) Progress(kReplaceTotal, kReplaceTotal);
    }
  } finish{*this, relation, Progress};

  auto step = [](int16_t Result) {
    if (Result != 0 && Result != kNoRecord) CheckResult(Result);
    return Result;
  };
  int32_t count = 0;
  for (int16_t r = step(accessor.First()); r == 0 && !FSession->CtrlU(); r = step(accessor.Next())) {
    CheckResult(accessor.Edit());
    try {
      FSession->Interpreter()->EvaluateStatements(0, tokens, FSession->DbContext());
      CheckResult(accessor.Post());
    } catch (...) {
      if (accessor.EditState() != esBrowse) accessor.Cancel();
      throw;
    }
    ++count;
    if (count % kReplaceStep == 0 && Progress && Progress(count % kReplaceTotal, kReplaceTotal) != 0)
      FSession->SetCtrlU(true);
  }
  return count;
}

// ---- link tables of relation columns ------------------------------------------------------------

int16_t TZelCursor::CreateRelTable(const void* Record, const String& Column) {
  TZelRelation& relation = *GetRelation();
  if (!relation.HasRecordId()) return kNoRecordIdColumn;
  const int16_t column = relation.FindColumn(Column, false);
  if (column <= 0 || relation.GetDataType(column) != ctRelation) return kUnknownColumn;
  auto* def = dynamic_cast<TZelAdlColumnDef*>(relation.GetColumnDef(column));
  TZelRelation* linkTable = def ? GetCatalog()->GetRelation(def->LinkedRltnIdx) : nullptr;
  if (!linkTable) return kUnknownColumn;
  int32_t id = 0;
  CheckResult(relation.GetRecordId(Record ? Record : FAccessor->RecordPtr(), id));

  const int16_t rltnHdl = int16_t((FSession->Handle() - 1) * 256 + def->LinkedRltnIdx);
  const int16_t handle = ZelTableCreate(rltnHdl, u"RelTable_Access");
  if (handle <= 0) return handle;
  auto& links = static_cast<TZelCursor&>(*Cursors()->Get(handle));
  links.SetPrimaryTableHdl(FTableHdl);
  // The links of the one record: its id in column 1, any related id.
  try {
    const String owner = linkTable->GetFieldName(1);
    CheckResult(links.SetSortOrder(&owner));
    std::vector<uint8_t> bound(size_t(links.GetRecordSize()), 0);
    CheckResult(linkTable->InitRecord(bound.data(), false));
    const TZelColumnDef& ownerColumn = *linkTable->GetColumnDef(1);
    WriteFieldInt32(bound.data(), ownerColumn.Position, ownerColumn.Size, false, id, linkTable->GetLevel(),
                    linkTable->GetHasNullByte(1));
    CheckResult(links.SetUserRange(bound.data(), bound.data(), 1, 1));
  } catch (...) {
    ZelTableDelete(handle);
    throw;
  }
  return handle;
}

int16_t TZelCursor::ChangeRelEntry(int32_t OwnerId, int32_t OldId, int32_t NewId) {
  // Only a link table's records are pairs of ids: the table must be the
  // link table of a relation column of an open table.
  TZelCatalog& catalog = *GetCatalog();
  bool linkTable = false;
  for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx && !linkTable; ++i) {
    TZelRelation* owner = catalog.GetRelation(i);
    if (!owner || i == FRltnIdx) continue;
    for (int16_t c = 1; c <= owner->GetColumnCount() && !linkTable; ++c) {
      if (owner->GetDataType(c) != ctRelation) continue;
      auto* def = dynamic_cast<TZelAdlColumnDef*>(owner->GetColumnDef(c));
      linkTable = def && def->LinkedRltnIdx == FRltnIdx;
    }
  }
  if (!linkTable) return kUnknownColumn;
  if (OldId == NewId) return 0;
  TZelAccessor links(GetRelation(), u"RelTable_Change");
  int16_t r = 0;
  if (OldId > 0) {
    bool found = false;
    int16_t step = links.First();
    for (; step == 0 && !found; step = found ? step : links.Next()) {
      // A link record that cannot be read ends the search with its read
      // error: judged on the record before's bytes, it would never match.
      if ((step = links.ReadRecordImage()) < 0) break;
      int32_t owner = 0, related = 0;
      found = links.ReadInt32(1, owner) && links.ReadInt32(2, related) && owner == OwnerId && related == OldId;
    }
    if (step < 0 && step != kNoRecord) return step;
    if (!found) return kRecordDoesNotExist;
    if (NewId <= 0) {
      r = links.DeleteRecord();
    } else {
      CheckResult(links.Edit());
      links.WriteInt32(2, NewId, false);
      r = links.Post();
    }
  } else {
    CheckResult(links.Append());
    links.WriteInt32(1, OwnerId, false);
    links.WriteInt32(2, NewId, false);
    r = links.Post();
  }
  if (r < 0) {
    if (links.EditState() != esBrowse) links.Cancel();
    return r;
  }
  MarkDirty();
  return 0;
}
