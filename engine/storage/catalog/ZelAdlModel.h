// The link model of a catalog: its open relations arranged as a tree that
// hangs from a primary relation. A relation reaches its parent by a static
// join (a link text table[index]=table[index] stored here), by a link column
// of its own holding record ids of the parent, or by a link column of the
// parent holding record ids of it. Cursors and query execution walk linked
// tables together along this tree.
//
// Members are spread over side files:
//   ZelAdlModel.cpp       the static-link store, the tree and its
//                         recalculation
//   ZelAdlModelLinks.cpp  setting, appending and releasing static links,
//                         their texts, and the index definitions that
//                         connect a relation with its parent
//
// The model belongs to its catalog and its session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"

class TZelCatalog;
class TZelRelation;

enum TZelAdlLinkType : uint8_t { ltNone, ltJoin, ltLink, ltBackLink };

// One static join: the left relation's rows match the right relation's rows
// whose right definition's key equals the left definition's key.
struct TStaticLink {
  bool Untested = true;
  TZelRltnIdx LeftRltnIdx = 0;
  TZelRltnIdx RightRltnIdx = 0;
  std::unique_ptr<TZelSortDef> LeftIndexDef;
  std::unique_ptr<TZelSortDef> RightIndexDef;
};

class TZelAdlModel {
 public:
  static constexpr int kMaxStaticLinks = 254;

  explicit TZelAdlModel(TZelCatalog* Catalog);
  ~TZelAdlModel();
  TZelAdlModel(const TZelAdlModel&) = delete;
  TZelAdlModel& operator=(const TZelAdlModel&) = delete;

  TZelRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  // Stores the root and recalculates.
  int16_t SetPrimaryRltnIdx(TZelRltnIdx RltnIdx);
  // The relations shown even without a matching row; setting them
  // recalculates, which adds every member's ancestors.
  const TZelRltnIdxSet& OuterRelations() const { return FShowFiles; }
  int16_t SetOuterRelations(const TZelRltnIdxSet& Value);
  // The relations placed in the tree, the primary included.
  const TZelRltnIdxSet& ActiveRelations() const { return FActiveRelations; }

  // ---- the static links -----------------------------------------------------------
  int32_t StaticLinkCount() const { return int32_t(FStaticLinks.size()); }
  // The link of a number from 1; nullptr outside 1..StaticLinkCount.
  const TStaticLink* GetStaticLink(int32_t Index) const;
  // Appends a link filled by the caller, without recalculating; -99 (not
  // enough memory, recorded) when 254 links exist already.
  int16_t AddStaticLink(std::unique_ptr<TStaticLink> Link);
  // A link from its text (table[index]=table[index], read by the catalog's
  // ParseLink); -146 when the two definitions differ in level count or a
  // level's types do not compare both ways. Test only checks; otherwise the
  // link is appended and the model recalculated. 0 or a negative code.
  int16_t SetStaticLink(const String& Text, bool Test);
  // SetStaticLink (Text, false), counting the link as temporary. These do
  // not recalculate: MarkStaticLinks answers the count of temporary links,
  // ReleaseLinks removes temporary links from the end down to a marker,
  // RemoveTemporaryStaticLinks down to the marker of the running release.
  int16_t AppendStaticLink(const String& Text);
  // A link filled by the caller, counted as temporary like the above: for
  // tables a link text cannot name (the link tables of relation columns).
  int16_t AppendStaticLink(std::unique_ptr<TStaticLink> Link);
  uint16_t MarkStaticLinks() const { return FAppender; }
  void ReleaseLinks(uint16_t Marker);
  void RemoveTemporaryStaticLinks();
  // "$left[index]=$right[index]" of a link number from 1; empty outside
  // the links.
  String GetStaticLinkStr(int32_t Index) const;
  // Removes every link with the index on either side, keeps the others in
  // order, and recalculates.
  void DeleteStaticLinks(TZelRltnIdx RltnIdx);
  // Removes every link one of whose relations is no longer valid in the
  // catalog, without recalculating: the catalog calls it after closing
  // relations, whose freeing has removed their links and recalculated
  // already (DeleteStaticLinks).
  void DeleteInvalidStaticLinks();
  // Removes the appended links, then all others.
  void ClearStaticLinks();

  // ---- the tree --------------------------------------------------------------------
  // Parent, link type and link data of a relation index; 0, ltNone and 0
  // outside the model. Link data: the number (from 1) of the static link for
  // ltJoin, the relation's own link column for ltLink, the parent's link
  // column for ltBackLink.
  TZelRltnIdx GetParentRltnIdx(TZelRltnIdx RltnIdx) const;
  TZelAdlLinkType GetLinkType(TZelRltnIdx RltnIdx) const;
  int16_t GetLinkData(TZelRltnIdx RltnIdx) const;

  // The connection of a relation with its parent: the own index number
  // (-1 for none), and new definitions of the own side and of the parent's
  // side (empty definitions for a relation without a parent).
  int16_t GetOwnLinkIndexNo(TZelRltnIdx RltnIdx) const;
  std::unique_ptr<TZelSortDef> GetOwnLinkIndexVector(TZelRltnIdx RltnIdx) const;
  std::unique_ptr<TZelSortDef> GetParentLinkIndexVector(TZelRltnIdx RltnIdx) const;
  // 0 with an empty text when ParentRltnIdx is not the relation's parent,
  // -95 when the own link index does not open, else 1 with the index text
  // of the own side (on the relation) or of the parent's side (on the
  // parent).
  int16_t GetChildIndexDesc(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const;
  int16_t GetParentIndexDesc(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const;
  // " child[own]= parent[parent's]" with the standard names; 0 or -95 as
  // above.
  int16_t GetEquateJoinStr(TZelRltnIdx RltnIdx, TZelRltnIdx ParentRltnIdx, String& Text) const;

  // Rebuilds the tree from the primary and the catalog's open relations; 0
  // or a negative code.
  int16_t Recalc();
  // Alias relations are placed after their base relations.
  static bool IsAliasRelation(const TZelRelation* Relation);

 private:
  struct Entry {
    TZelRltnIdx Parent = 0;
    TZelAdlLinkType Type = ltNone;
    int16_t Data = 0;
  };
  // Removes the links Drop answers true for, lowering the appended count by
  // the appended links among them.
  template <class Pred>
  int32_t RemoveLinks(Pred Drop);
  void Place(TZelRltnIdx RltnIdx, TZelRltnIdx Parent, TZelAdlLinkType Type, int16_t Data,
             TZelRltnIdxSet& ToPlace);
  // Places relations still to be placed along untested static links whose
  // other side is active; passes repeat while one places something.
  // Passes: at most as many as there are relations, each placing one at least.
  void JoinPass(TZelRltnIdxSet& ToPlace, const TZelRltnIdxSet& HeldBack, int32_t Passes);
  // 1 placed, 0 not applicable, -1 the child cannot get an index for its
  // side of the link.
  int JoinSide(int32_t LinkNo, TZelRltnIdx Child, const TZelSortDef* ChildDef, TZelRltnIdx Parent,
               TZelRltnIdxSet& ToPlace);
  TZelRelation* Relation(TZelRltnIdx RltnIdx) const;
  // The expansion from a placed relation along relation columns and link
  // columns (ZelAdlModel.cpp).
  void Expand(TZelRltnIdx RltnIdx, bool BackLinksFirst, TZelRltnIdxSet& ToPlace);
  void ExpandRelationColumns(TZelRltnIdx RltnIdx, TZelRltnIdxSet& ToPlace);
  void ExpandBackLinks(TZelRltnIdx RltnIdx, TZelRltnIdxSet& ToPlace);
  // Hangs relations on their link columns' targets that Qualifies accepts;
  // passes while one places something.
  template <class Pred>
  void ForwardLinks(TZelRltnIdxSet& ToPlace, Pred Qualifies);
  // Checks and fills a link from its text; 0 or a negative code.
  int16_t MakeStaticLink(const String& Text, std::unique_ptr<TStaticLink>& Link);

  TZelCatalog* FCatalog;
  TZelRltnIdx FPrimaryRltnIdx = 0;
  std::vector<std::unique_ptr<TStaticLink>> FStaticLinks;  // in order of definition
  uint16_t FAppender = 0;  // the last FAppender links were appended as temporary
  uint16_t FMarker = 0;    // the marker of the running release
  TZelRltnIdxSet FShowFiles;
  std::vector<Entry> FModel;  // entry i-1 for relation index i
  TZelRltnIdxSet FActiveRelations;
};
