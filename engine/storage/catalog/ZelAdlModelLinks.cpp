// The link model's static links from their texts, temporary links and
// their release, the links' texts, and the index definitions that connect
// a relation with its parent in the tree.
#include <algorithm>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/catalog/ZelAdlModel.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zel;

namespace {

std::unique_ptr<TZelSortDef> CopyDef(const TZelSortDef& Def) {
  // Clone answers the base type, which is cast back to a sort definition.
  return std::unique_ptr<TZelSortDef>(static_cast<TZelSortDef*>(Def.Clone().release()));
}

// A join may create a missing index but must not use one in reverse order.
constexpr TZelIndexFindOptions kJoinIndexOptions{tifoCreate, tifoNoReverse};

// The link or relation column Column of a relation; none for another column.
const TZelAdlColumnDef* LinkColumn(TZelRelation& Relation, int16_t Column) {
  // Column numbers outside 1..GetColumnCount answer nullptr before any definition is read.
  if (Column < 1 || Column > Relation.GetColumnCount()) return nullptr;
  return dynamic_cast<const TZelAdlColumnDef*>(Relation.GetColumnDef(Column));
}

}  // namespace

// ---- static links from texts ---------------------------------------------------------------

int16_t TZelAdlModel::MakeStaticLink(const String& Text, std::unique_ptr<TStaticLink>& Link) {
  // The cap is checked before parsing, so a full store refuses even a valid text.
  if (StaticLinkCount() >= kMaxStaticLinks) return FCatalog->Services()->SetLastError(err::kOutOfMemory, {});
  Link = std::make_unique<TStaticLink>();
  if (const int16_t r = FCatalog->ParseLink(Text, Link->LeftRltnIdx, Link->LeftIndexDef, Link->RightRltnIdx,
                                            Link->RightIndexDef);
      r < 0)
    return r;
  const TZelSortDef& left = *Link->LeftIndexDef;
  const TZelSortDef& right = *Link->RightIndexDef;
  // Level counts must match, and each level's column types must compare both ways: (integer,
  // string) against (integer, string) fits, while a third level on one side fails.
  bool fits = left.LevelCount == right.LevelCount;
  // The clamp keeps a level count that is out of range from indexing past the Items array.
  for (int i = 0; fits && i < std::clamp<int>(left.LevelCount, 0, TZelSortDef::kMaxLevels); ++i) {
    const int16_t a = left.Items[size_t(i)].ColumnType, b = right.Items[size_t(i)].ColumnType;
    fits = TZelRelation::CanCompareColumnTypes(a, b) && TZelRelation::CanCompareColumnTypes(b, a);
  }
  if (!fits) return FCatalog->Services()->SetLastError(err::kIncompatibleJoin, {Text});
  return 0;
}

int16_t TZelAdlModel::SetStaticLink(const String& Text, bool Test) {
  std::unique_ptr<TStaticLink> link;
  // A Test call, or a failed check, returns without storing; the built link is freed here.
  if (const int16_t r = MakeStaticLink(Text, link); r < 0 || Test) return std::min<int16_t>(r, 0);
  FStaticLinks.push_back(std::move(link));
  return Recalc();
}

int16_t TZelAdlModel::AppendStaticLink(const String& Text) {
  std::unique_ptr<TStaticLink> link;
  if (const int16_t r = MakeStaticLink(Text, link); r < 0) return r;
  FStaticLinks.push_back(std::move(link));
  // Not recalculated: the caller adds its temporary links and recalculates when it chooses.
  ++FAppender;
  return 0;
}

int16_t TZelAdlModel::AppendStaticLink(std::unique_ptr<TStaticLink> Link) {
  if (const int16_t r = AddStaticLink(std::move(Link)); r < 0) return r;
  ++FAppender;
  return 0;
}

void TZelAdlModel::ReleaseLinks(uint16_t Marker) {
  // The marker applies only during this release. Example: with FAppender 5 and marker 2, the last
  // three links are popped and FAppender ends at 2.
  FMarker = Marker;
  RemoveTemporaryStaticLinks();
  FMarker = 0;
}

void TZelAdlModel::RemoveTemporaryStaticLinks() {
  // The loop also stops on an empty store, leaving FAppender above the marker.
  while (FAppender > FMarker && !FStaticLinks.empty()) {
    FStaticLinks.pop_back();
    --FAppender;
  }
}

String TZelAdlModel::GetStaticLinkStr(int32_t Index) const {
  const TStaticLink* link = GetStaticLink(Index);
  // Both an unknown link number and a link whose relation no longer exists give an empty text.
  if (!link) return String();
  TZelRelation* left = Relation(link->LeftRltnIdx);
  TZelRelation* right = Relation(link->RightRltnIdx);
  if (!left || !right) return String();
  return os::Format(u"$%s[%s]=$%s[%s]", left->GetName(),
                    left->CalcIndexSpecification(*link->LeftIndexDef, true, false, 0, false), right->GetName(),
                    right->CalcIndexSpecification(*link->RightIndexDef, true, false, 0, false));
}

// ---- the connection with the parent ----------------------------------------------------------

int16_t TZelAdlModel::GetOwnLinkIndexNo(TZelRltnIdx RltnIdx) const {
  TZelRelation* relation = Relation(RltnIdx);
  if (!relation) return -1;
  switch (GetLinkType(RltnIdx)) {
    case ltJoin: {
      const TStaticLink* link = GetStaticLink(GetLinkData(RltnIdx));
      if (!link) return -1;
      // The link's side is chosen by comparing the left relation index with this relation.
      const TZelSortDef& own = link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef;
      bool reverse = false;
      return relation->FindIndex(own, kJoinIndexOptions, reverse);
    }
    case ltLink: {
      const TZelAdlColumnDef* column = LinkColumn(*relation, GetLinkData(RltnIdx));
      return column ? column->LinkIndexNo : -1;
    }
    case ltBackLink:
      // A relation hung by its parent's link column always uses index 0.
      return 0;
    default:
      return -1;
  }
}

std::unique_ptr<TZelSortDef> TZelAdlModel::GetOwnLinkIndexVector(TZelRltnIdx RltnIdx) const {
  TZelRelation* relation = Relation(RltnIdx);
  auto indexDef = [relation](TZelSortNo No) -> std::unique_ptr<TZelSortDef> {
    // A negative index number, or an index without a definition, gives nullptr, so the empty
    // fallback is returned.
    TZelIndexFile* index = No >= 0 && relation ? relation->GetIndexFile(TZelIndexNo(No)) : nullptr;
    return index && index->IndexDef() ? CopyDef(*index->IndexDef()) : nullptr;
  };
  std::unique_ptr<TZelSortDef> def;
  switch (relation ? GetLinkType(RltnIdx) : ltNone) {
    case ltJoin:
      if (const TStaticLink* link = GetStaticLink(GetLinkData(RltnIdx)))
        def = CopyDef(link->LeftRltnIdx == RltnIdx ? *link->LeftIndexDef : *link->RightIndexDef);
      break;
    case ltLink:
      if (const TZelAdlColumnDef* column = LinkColumn(*relation, GetLinkData(RltnIdx))) def = indexDef(column->LinkIndexNo);
      break;
    case ltBackLink:
      // Under a back link, the own side is the relation's InrIndexNo index.
      def = indexDef(relation->InrIndexNo());
      break;
    default:
      break;
  }
  // The fallback is an empty definition, so callers always receive an object.
  return def ? std::move(def) : std::make_unique<TZelSortDef>(u"OwnLinkSortDef");
}

std::unique_ptr<TZelSortDef> TZelAdlModel::GetParentLinkIndexVector(TZelRltnIdx RltnIdx) const {
  TZelRelation* parent = Relation(GetParentRltnIdx(RltnIdx));
  std::unique_ptr<TZelSortDef> def;
  switch (parent ? GetLinkType(RltnIdx) : ltNone) {
    case ltJoin:
      if (const TStaticLink* link = GetStaticLink(GetLinkData(RltnIdx)))
        def = CopyDef(link->LeftRltnIdx == RltnIdx ? *link->RightIndexDef : *link->LeftIndexDef);
      break;
    case ltLink:
      // A relation hung on its own link column meets the parent's InrIndexNo index.
      if (TZelIndexFile* index = parent->InrIndexNo() >= 0 ? parent->GetIndexFile(parent->InrIndexNo()) : nullptr)
        if (index->IndexDef()) def = CopyDef(*index->IndexDef());
      break;
    case ltBackLink: {
      const int16_t column = GetLinkData(RltnIdx);
      if (column < 1 || column > parent->GetColumnCount()) break;
      // The parent's side under a back link is a one-level definition built from the parent's link
      // column, with that column's type and size.
      def = std::make_unique<TZelSortDef>(u"ParentBackLinkSortDef");
      def->AddLevel(column, uint8_t(parent->GetDataType(column)), parent->GetFieldSize(column));
      break;
    }
    default:
      break;
  }
  return def ? std::move(def) : std::make_unique<TZelSortDef>(u"ParentLinkSortDef");
}

int16_t TZelAdlModel::GetChildIndexDesc(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const {
  Text.clear();
  TZelRelation* relation = Relation(RltnIdx);
  // 0 with an empty text when the relation is missing, has no parent, or hangs under another
  // parent.
  if (!relation || ParentRltnIdx <= 0 || GetParentRltnIdx(RltnIdx) != ParentRltnIdx) return 0;
  const TZelSortNo own = GetOwnLinkIndexNo(RltnIdx);
  // The index must exist and open; otherwise the negated corrupt-index code is returned and the
  // text stays empty.
  if (own < 0 || !relation->CheckIndexOpen(TZelIndexNo(own), false)) return -err::kIndexCorrupt;
  Text = relation->CalcIndexSpecification(*GetOwnLinkIndexVector(RltnIdx), true, false, 0, false);
  return 1;
}

int16_t TZelAdlModel::GetParentIndexDesc(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const {
  Text.clear();
  TZelRelation* relation = Relation(RltnIdx);
  if (!relation || ParentRltnIdx <= 0 || GetParentRltnIdx(RltnIdx) != ParentRltnIdx) return 0;
  const TZelSortNo own = GetOwnLinkIndexNo(RltnIdx);
  if (own < 0 || !relation->CheckIndexOpen(TZelIndexNo(own), false)) return -err::kIndexCorrupt;
  // The own link index is checked, but the text describes the parent's side on the parent
  // relation.
  Text = Relation(ParentRltnIdx)->CalcIndexSpecification(*GetParentLinkIndexVector(RltnIdx), true, false, 0, false);
  return 1;
}

int16_t TZelAdlModel::GetEquateJoinStr(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const {
  Text.clear();
  String own, parent;
  const int16_t r = GetChildIndexDesc(RltnIdx, ParentRltnIdx, own);
  if (r <= 0) return r;
  // It repeats the checks GetChildIndexDesc has just passed, so its result is not checked.
  GetParentIndexDesc(RltnIdx, ParentRltnIdx, parent);
  Text = u" " + Relation(RltnIdx)->StdName() + u"[" + own + u"]= " + Relation(ParentRltnIdx)->StdName() + u"[" +
         parent + u"]";
  // Success answers 0, unlike the two Desc calls, which answer 1.
  return 0;
}
