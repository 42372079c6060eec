// The link model's static-link store, the tree and its recalculation.
#include "engine/storage/catalog/ZelAdlModel.h"

#include <algorithm>

#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

#include "engine/storage/tables/ZelVirtualRelation.h"

using namespace zel;

namespace {

// Column c of a relation when it is a link or relation column of Type.
const TZelAdlColumnDef* AdlColumn(TZelRelation& Relation, int16_t Column, int16_t Type) {
  // The data type is checked first; the cast still yields nullptr when the column definition is
  // not a link-model definition.
  if (Relation.GetDataType(Column) != Type) return nullptr;
  return dynamic_cast<const TZelAdlColumnDef*>(Relation.GetColumnDef(Column));
}

}  // namespace

// Every virtual relation counts as an alias.
bool TZelAdlModel::IsAliasRelation(const TZelRelation* Relation) {
  return dynamic_cast<const TZelVirtualRelation*>(Relation) != nullptr;
}

TZelAdlModel::TZelAdlModel(TZelCatalog* Catalog) : FCatalog(Catalog) {}

TZelAdlModel::~TZelAdlModel() = default;

// Each setter rebuilds the whole tree at once and returns Recalc's code.
int16_t TZelAdlModel::SetPrimaryRltnIdx(TZelRltnIdx RltnIdx) {
  FPrimaryRltnIdx = RltnIdx;
  return Recalc();
}

int16_t TZelAdlModel::SetOuterRelations(const TZelRltnIdxSet& Value) {
  FShowFiles = Value;
  return Recalc();
}

TZelRelation* TZelAdlModel::Relation(TZelRltnIdx RltnIdx) const { return FCatalog->GetRelation(RltnIdx); }

// ---- the static links -----------------------------------------------------------------

const TStaticLink* TZelAdlModel::GetStaticLink(int32_t Index) const {
  // Numbers start at 1: link n is stored at vector position n-1.
  if (Index < 1 || Index > StaticLinkCount()) return nullptr;
  return FStaticLinks[size_t(Index - 1)].get();
}

int16_t TZelAdlModel::AddStaticLink(std::unique_ptr<TStaticLink> Link) {
  // The cap is checked before the vector grows, so the link is not stored when 254 already exist.
  if (StaticLinkCount() >= kMaxStaticLinks) return FCatalog->Services()->SetLastError(99, {});
  FStaticLinks.push_back(std::move(Link));
  return 0;
}

template <class Pred>
int32_t TZelAdlModel::RemoveLinks(Pred Drop) {
  // The appended links are the last FAppender ones; only those among the
  // removed lower the count, so releasing them later never takes a link
  // that was defined for good.
  const size_t firstAppended = FStaticLinks.size() - std::min<size_t>(FAppender, FStaticLinks.size());
  // Kept links are moved forward in place, so they keep their order. Example: 5 links with
  // FAppender 2 give firstAppended 3; dropping link 4 lowers FAppender to 1, while dropping link 1
  // leaves it unchanged.
  int32_t removed = 0;
  size_t kept = 0;
  for (size_t i = 0; i < FStaticLinks.size(); ++i) {
    if (Drop(*FStaticLinks[i])) {
      ++removed;
      if (i >= firstAppended && FAppender > 0) --FAppender;
      continue;
    }
    FStaticLinks[kept++] = std::move(FStaticLinks[i]);
  }
  FStaticLinks.resize(kept);
  return removed;
}

void TZelAdlModel::DeleteStaticLinks(TZelRltnIdx RltnIdx) {
  // A link is removed when the relation is on either side of it.
  RemoveLinks([RltnIdx](const TStaticLink& L) { return L.LeftRltnIdx == RltnIdx || L.RightRltnIdx == RltnIdx; });
  Recalc();
}

void TZelAdlModel::DeleteInvalidStaticLinks() {
  RemoveLinks([this](const TStaticLink& L) {
    return !FCatalog->IsValidRltnIdx(L.LeftRltnIdx) || !FCatalog->IsValidRltnIdx(L.RightRltnIdx);
  });
}

void TZelAdlModel::ClearStaticLinks() {
  // The appended count is zeroed along with the links, so a later release finds nothing to pop.
  FAppender = 0;
  FStaticLinks.clear();
}

// ---- the tree ------------------------------------------------------------------------

TZelRltnIdx TZelAdlModel::GetParentRltnIdx(TZelRltnIdx RltnIdx) const {
  // Indexes past the model (beyond MaxRltnIdx at the last Recalc) answer no parent.
  return RltnIdx >= 1 && size_t(RltnIdx) <= FModel.size() ? FModel[size_t(RltnIdx - 1)].Parent : TZelRltnIdx(0);
}

TZelAdlLinkType TZelAdlModel::GetLinkType(TZelRltnIdx RltnIdx) const {
  return RltnIdx >= 1 && size_t(RltnIdx) <= FModel.size() ? FModel[size_t(RltnIdx - 1)].Type : ltNone;
}

int16_t TZelAdlModel::GetLinkData(TZelRltnIdx RltnIdx) const {
  return RltnIdx >= 1 && size_t(RltnIdx) <= FModel.size() ? FModel[size_t(RltnIdx - 1)].Data : int16_t(0);
}

void TZelAdlModel::Place(TZelRltnIdx RltnIdx, TZelRltnIdx Parent, TZelAdlLinkType Type, int16_t Data,
                         TZelRltnIdxSet& ToPlace) {
  // An out-of-range index is still taken out of ToPlace and marked active; the same holds for the
  // link type and link data, which are only stored for indexes inside the model.
  if (RltnIdx >= 1 && size_t(RltnIdx) <= FModel.size()) FModel[size_t(RltnIdx - 1)] = {Parent, Type, Data};
  ExcludeRltnIdx(ToPlace, RltnIdx);
  IncludeRltnIdx(FActiveRelations, RltnIdx);
}

int TZelAdlModel::JoinSide(int32_t LinkNo, TZelRltnIdx Child, const TZelSortDef* ChildDef, TZelRltnIdx Parent,
                           TZelRltnIdxSet& ToPlace) {
  // 0 when the child is already placed or its would-be parent is not in the tree yet.
  if (!RltnIdxInSet(ToPlace, Child) || !RltnIdxInSet(FActiveRelations, Parent)) return 0;
  TZelRelation* child = Relation(Child);
  bool reverse = false;
  // tifoCreate lets the child build a missing index for its side; a negative index number makes
  // the link fail for this child.
  if (!child || !ChildDef || child->FindIndex(*ChildDef, TZelIndexFindOptions{tifoCreate, tifoNoReverse}, reverse) < 0)
    return -1;
  Place(Child, Parent, ltJoin, int16_t(LinkNo), ToPlace);
  return 1;
}

void TZelAdlModel::JoinPass(TZelRltnIdxSet& ToPlace, const TZelRltnIdxSet& HeldBack, int32_t Passes) {
  bool placed = true;
  // The passes stop after Passes rounds, after a round that placed nothing, or once nothing is
  // left to place.
  for (int32_t pass = 0; pass < Passes && placed && !IsEmptyRltnIdxSet(ToPlace); ++pass) {
    placed = false;
    // Links are walked from the last defined to the first, so when two links could place the same
    // child, the later link wins.
    for (int32_t n = StaticLinkCount(); n >= 1; --n) {
      TStaticLink& link = *FStaticLinks[size_t(n - 1)];
      // A link touching a held-back alias waits for a later JoinPass.
      if (!link.Untested || RltnIdxInSet(HeldBack, link.LeftRltnIdx) || RltnIdxInSet(HeldBack, link.RightRltnIdx))
        continue;
      int left = JoinSide(n, link.LeftRltnIdx, link.LeftIndexDef.get(), link.RightRltnIdx, ToPlace);
      // The right side is tried only when the left did not place its relation.
      int right = left == 1 ? 0 : JoinSide(n, link.RightRltnIdx, link.RightIndexDef.get(), link.LeftRltnIdx, ToPlace);
      if (left == 1 || right == 1) placed = true;
      // Once either side placed its relation or failed, the link is tested and is never tried
      // again; a link with neither side applicable stays untested for later passes.
      if (left != 0 || right != 0) link.Untested = false;
    }
  }
}

int16_t TZelAdlModel::Recalc() {
  // The tree starts with the primary alone; every other entry is unplaced.
  ClearRltnIdxSet(FActiveRelations);
  if (FPrimaryRltnIdx > 0) IncludeRltnIdx(FActiveRelations, FPrimaryRltnIdx);
  // Every entry is reset, so parents from the previous tree cannot survive.
  const TZelRltnIdx last = std::max<TZelRltnIdx>(FCatalog->MaxRltnIdx(), 0);
  FModel.assign(size_t(last), Entry{});

  // The relations to place; aliases wait until their bases are placed.
  // No relation lies above the last valid slot.
  TZelRltnIdxSet toPlace, heldBack;
  // registered counts every existing relation, the primary and inactive ones included, and serves
  // as the pass limit of each JoinPass.
  int32_t registered = 0;
  for (TZelRltnIdx i = 1; i <= last; ++i) {
    TZelRelation* relation = Relation(i);
    if (!relation) continue;
    ++registered;
    if (i == FPrimaryRltnIdx || !relation->GetActive()) continue;
    IncludeRltnIdx(IsAliasRelation(relation) ? heldBack : toPlace, i);
  }
  // Every link becomes eligible again for this rebuild.
  for (auto& link : FStaticLinks) link->Untested = true;

  JoinPass(toPlace, heldBack, registered);

  // Without a valid primary, or with an alias as primary, only the first join pass has run, and
  // the outer relations are not widened.
  if (FPrimaryRltnIdx <= 0 || !FCatalog->IsValidRltnIdx(FPrimaryRltnIdx) ||
      IsAliasRelation(Relation(FPrimaryRltnIdx)))
    return 0;
  // A link table as the primary reaches its two sides through its own link
  // columns first.
  Expand(FPrimaryRltnIdx, Relation(FPrimaryRltnIdx)->IsRelFile, toPlace);

  // The aliases, now that their bases may be placed.
  UnionRltnIdxSet(toPlace, heldBack);
  // This pass can place aliases whose bases were placed by the earlier passes or the expansion.
  JoinPass(toPlace, {}, registered);

  const TZelRltnIdx primary = FPrimaryRltnIdx;
  // Links pointing at the primary are hung first, then links to any placed relation, then join
  // links are tried once more with the newly placed relations as parents.
  ForwardLinks(toPlace, [primary](TZelRltnIdx Linked) { return Linked == primary; });
  ForwardLinks(toPlace, [this](TZelRltnIdx Linked) { return RltnIdxInSet(FActiveRelations, Linked); });
  JoinPass(toPlace, {}, registered);

  // An outer relation is shown only with its ancestors shown.
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = NextRltnIdxInSet(FShowFiles, 0); i > 0 && i <= TZelCatalog::kMaxRltnIdx;
         i = NextRltnIdxInSet(FShowFiles, i)) {
      const TZelRltnIdx parent = GetParentRltnIdx(TZelRltnIdx(i));
      if (parent > 0 && !RltnIdxInSet(FShowFiles, parent)) {
        IncludeRltnIdx(FShowFiles, parent);
        changed = true;
      }
    }
  }
  return 0;
}

// Nothing is done once every relation is placed.
void TZelAdlModel::Expand(TZelRltnIdx RltnIdx, bool BackLinksFirst, TZelRltnIdxSet& ToPlace) {
  if (IsEmptyRltnIdxSet(ToPlace)) return;
  if (BackLinksFirst) {
    ExpandBackLinks(RltnIdx, ToPlace);
    ExpandRelationColumns(RltnIdx, ToPlace);
  } else {
    ExpandRelationColumns(RltnIdx, ToPlace);
    ExpandBackLinks(RltnIdx, ToPlace);
  }
}

// A relation column names a link table and a related relation; both must still be unplaced and be
// two different relations.
void TZelAdlModel::ExpandRelationColumns(TZelRltnIdx RltnIdx, TZelRltnIdxSet& ToPlace) {
  TZelRelation* relation = Relation(RltnIdx);
  if (!relation) return;
  // The related relations wait until every relation column of this one
  // has placed its link table; then they expand, last found first.
  std::vector<TZelRltnIdx> found;
  for (int16_t c = 1; c <= relation->GetColumnCount() && !IsEmptyRltnIdxSet(ToPlace); ++c) {
    const TZelAdlColumnDef* column = AdlColumn(*relation, c, ctRelation);
    if (!column) continue;
    const TZelRltnIdx link = column->LinkedRltnIdx, related = column->RelatedRltnIdx;
    if (!RltnIdxInSet(ToPlace, link) || !RltnIdxInSet(ToPlace, related) || link == related) continue;
    // The link table hangs under this relation and the related relation under the link table; data
    // 1 and 2 name the link table's first and second columns as the link columns.
    Place(related, link, ltBackLink, 2, ToPlace);
    Place(link, RltnIdx, ltLink, 1, ToPlace);
    found.push_back(related);
  }
  // Expansion runs depth-first from the last found, and each placement shrinks ToPlace, so
  // earlier-found relations may find their neighbours already taken.
  for (auto it = found.rbegin(); it != found.rend(); ++it) Expand(*it, false, ToPlace);
}

void TZelAdlModel::ExpandBackLinks(TZelRltnIdx RltnIdx, TZelRltnIdxSet& ToPlace) {
  TZelRelation* relation = Relation(RltnIdx);
  if (!relation) return;
  std::vector<TZelRltnIdx> found;
  for (int16_t c = 1; c <= relation->GetColumnCount() && !IsEmptyRltnIdxSet(ToPlace); ++c) {
    const TZelAdlColumnDef* column = AdlColumn(*relation, c, ctLink);
    if (!column) continue;
    const TZelRltnIdx linked = column->LinkedRltnIdx;
    if (!RltnIdxInSet(ToPlace, linked)) continue;
    // The target of the parent's link column hangs under this relation, with the column number as
    // its link data.
    Place(linked, RltnIdx, ltBackLink, c, ToPlace);
    found.push_back(linked);
  }
  for (auto it = found.rbegin(); it != found.rend(); ++it) Expand(*it, false, ToPlace);
}

template <class Pred>
void TZelAdlModel::ForwardLinks(TZelRltnIdxSet& ToPlace, Pred Qualifies) {
  for (bool placed = true; placed && !IsEmptyRltnIdxSet(ToPlace);) {
    placed = false;
    // Relation indexes are scanned in ascending order, so with several candidates the lowest index
    // is hung first.
    for (TZelRltnIdx i = 1; i <= TZelCatalog::kMaxRltnIdx; ++i) {
      if (!RltnIdxInSet(ToPlace, i)) continue;
      TZelRelation* relation = Relation(i);
      if (!relation || IsAliasRelation(relation) || !relation->HasLinkField) continue;
      for (int16_t c = 1; c <= relation->GetColumnCount(); ++c) {
        const TZelAdlColumnDef* column = AdlColumn(*relation, c, ctLink);
        // Columns marked as unique-id information never make a link.
        if (!column || (column->Options & kColUniqueIdInfo) != 0) continue;
        // The target must qualify and must not be the relation itself, and the relation must have
        // no parent yet.
        if (!Qualifies(column->LinkedRltnIdx) || column->LinkedRltnIdx == i || GetParentRltnIdx(i) != 0) continue;
        if (column->LinkIndexNo < 0) continue;  // 255 in its byte: no link index
        // Only the first fitting column counts; the relation is placed, expanded from at once, and
        // the scan moves on to the next index.
        Place(i, column->LinkedRltnIdx, ltLink, c, ToPlace);
        Expand(i, false, ToPlace);
        placed = true;
        break;
      }
    }
  }
}
