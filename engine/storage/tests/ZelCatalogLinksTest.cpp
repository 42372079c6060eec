// The catalog's link model (static links kept, dropped with their relations,
// the join pass), closing relations that link tables tie together, and the
// catalog's look-ups over open tables: enumeration values, column chains,
// the link model's reach and the database's encryption.
#include <gtest/gtest.h>

#include "engine/storage/tests/CatalogTestSupport.h"

namespace {

using namespace catalogtest;

// Three plain tables a, b, c (a number column N each) open as 1, 2, 3.
class LinkModelTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    for (const char* name : {"a.zelt", "b.zelt", "c.zelt"}) ASSERT_EQ(Create(name, 6, {{u"N", ctInteger}}), 0);
    catalog_->Open();
    for (const char* name : {"a", "b", "c"}) ASSERT_GT(Open(name), 0) << session_->Error();
  }
  TZelAdlModel& Model() { return catalog_->AdlModel(); }
  // Stores the link Left[N]=Right[N].
  int16_t Link(TZelRltnIdx Left, TZelRltnIdx Right) {
    auto link = std::make_unique<TStaticLink>();
    link->LeftRltnIdx = Left;
    link->RightRltnIdx = Right;
    link->LeftIndexDef = Def(Left, u"N");
    link->RightIndexDef = Def(Right, u"N");
    return Model().AddStaticLink(std::move(link));
  }
  std::vector<std::pair<TZelRltnIdx, TZelRltnIdx>> Links() {
    std::vector<std::pair<TZelRltnIdx, TZelRltnIdx>> all;
    for (int32_t i = 1; i <= Model().StaticLinkCount(); ++i)
      all.push_back({Model().GetStaticLink(i)->LeftRltnIdx, Model().GetStaticLink(i)->RightRltnIdx});
    return all;
  }
  using Pairs = std::vector<std::pair<TZelRltnIdx, TZelRltnIdx>>;
};

// Links go with their relations: deleting one relation's links keeps the
// others in order, closing relations drops the links they were part of, and
// Close drops the rest.
TEST_F(LinkModelTest, StaticLinksGoWithTheirRelations) {
  ASSERT_EQ(Link(1, 2), 0);
  ASSERT_EQ(Link(2, 3), 0);
  ASSERT_EQ(Link(3, 1), 0);
  ASSERT_EQ(Link(1, 3), 0);
  EXPECT_EQ(Model().GetStaticLink(0), nullptr);
  EXPECT_EQ(Model().GetStaticLink(5), nullptr);
  Model().DeleteStaticLinks(2);
  EXPECT_EQ(Links(), (Pairs{{3, 1}, {1, 3}}));

  ASSERT_EQ(Link(2, 1), 0);
  TZelRltnIdxSet closing;
  IncludeRltnIdx(closing, 3);
  catalog_->CloseRelations(closing);
  EXPECT_EQ(Links(), (Pairs{{2, 1}}));
  // A relation freed on its own takes its links along.
  EXPECT_EQ(catalog_->TryCloseRelation(2, false, true), 0);
  EXPECT_EQ(Model().StaticLinkCount(), 0);

  ASSERT_EQ(Link(1, 1), 0);
  catalog_->Close();
  EXPECT_EQ(Model().StaticLinkCount(), 0);
}

TEST_F(LinkModelTest, AtMost254StaticLinks) {
  for (int i = 0; i < TZelAdlModel::kMaxStaticLinks; ++i) ASSERT_EQ(Link(1, 2), 0);
  EXPECT_EQ(Link(1, 2), -99);
  EXPECT_EQ(session_->Error(), "Not enough memory");
  EXPECT_EQ(Model().StaticLinkCount(), TZelAdlModel::kMaxStaticLinks);
  Model().ClearStaticLinks();
  EXPECT_EQ(Model().StaticLinkCount(), 0);
}

// The join pass hangs relations on active ones along the static links, in
// passes, from the last link to the first; a relation that can get no index
// for its side stays unplaced.
TEST_F(LinkModelTest, TheJoinPassPlacesRelationsFromThePrimary) {
  ASSERT_EQ(Link(3, 2), 0);  // c hangs on b once b is placed
  ASSERT_EQ(Link(1, 2), 0);  // b hangs on the primary a, the right side
  ASSERT_EQ(Model().SetPrimaryRltnIdx(1), 0);
  struct Expect {
    TZelRltnIdx RltnIdx, Parent;
    TZelAdlLinkType Type;
    int16_t Data;
  };
  for (const Expect& e : {Expect{1, 0, ltNone, 0}, Expect{2, 1, ltJoin, 2}, Expect{3, 2, ltJoin, 1}}) {
    SCOPED_TRACE(e.RltnIdx);
    EXPECT_EQ(Model().GetParentRltnIdx(e.RltnIdx), e.Parent);
    EXPECT_EQ(Model().GetLinkType(e.RltnIdx), e.Type);
    EXPECT_EQ(Model().GetLinkData(e.RltnIdx), e.Data);
  }
  TZelRltnIdxSet all;
  for (TZelRltnIdx i : {1, 2, 3}) IncludeRltnIdx(all, i);
  EXPECT_EQ(Model().ActiveRelations(), all);
  // The reach of c: itself and b, the root a only as given.
  TZelRltnIdxSet justC, reach;
  IncludeRltnIdx(justC, 3);
  IncludeRltnIdx(reach, 3);
  IncludeRltnIdx(reach, 2);
  EXPECT_EQ(TZelCatalog::AllFiles(Model(), justC), reach);
  EXPECT_EQ(TZelCatalog::AllFiles(Model(), all), all);

  // Without a primary nothing is placed.
  ASSERT_EQ(Model().SetPrimaryRltnIdx(0), 0);
  for (TZelRltnIdx i : {1, 2, 3}) EXPECT_EQ(Model().GetLinkType(i), ltNone);
  EXPECT_TRUE(IsEmptyRltnIdxSet(Model().ActiveRelations()));
  // b leaving drops its links; c can no longer be reached.
  ASSERT_EQ(Model().SetPrimaryRltnIdx(1), 0);
  Model().DeleteStaticLinks(2);
  EXPECT_EQ(Model().GetLinkType(3), ltNone);
  EXPECT_EQ(Model().GetParentRltnIdx(2), 0);
}

TEST_F(LinkModelTest, ARelationWithoutAnIndexForItsSideStaysUnplaced) {
  // b read-only cannot make the temporary index its side needs.
  catalog_->TryCloseRelation(2, false, true);
  ASSERT_EQ(Open("b", 0), 2) << session_->Error();
  ASSERT_EQ(Link(2, 1), 0);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(1), 0);
  EXPECT_EQ(Model().GetLinkType(2), ltNone);
  EXPECT_FALSE(Model().GetStaticLink(1)->Untested);
  EXPECT_FALSE(RltnIdxInSet(Model().ActiveRelations(), 2));
}

// ---- closing relations that link tables tie together ---------------------------------------

// a has a relation column R to b through the link table a!rel_R, opened
// first so that it has the lowest index: a's column keeps it in use until a
// is closed, so closing both takes two passes.
TEST_F(CatalogFixture, CloseRelationsOverLinkTables) {
  ASSERT_EQ(Create("b.zelt", 6, {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0);
  ASSERT_EQ(Create("a.zelt", 6, {{u"Id", ctRecordId, 1}, {u"R", ctRelation, 0, 0, u"b"}}), 0);
  ASSERT_EQ(Create("a!rel_R.zelt", 6, {{u"A", ctLink, 0, 0, u"a"}, {u"B", ctLink, 0, 0, u"b"}}), 0);
  catalog_->Open();
  const TZelRltnIdx link = Open("a!rel_R");
  ASSERT_EQ(link, 1) << session_->Error();
  const TZelRltnIdx a = catalog_->FindRltnIdx(u"a");
  const TZelRltnIdx b = catalog_->FindRltnIdx(u"b");
  ASSERT_GT(a, link);
  ASSERT_GT(b, 0);
  auto* column = dynamic_cast<TZelAdlColumnDef*>(Rel(a).GetColumnDef(2));
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->LinkedRltnIdx, link);
  EXPECT_EQ(column->RelatedRltnIdx, b);
  // Each link column of the link table is served by the index whose one
  // level is that column.
  for (int16_t c : {1, 2}) {
    SCOPED_TRACE(c);
    auto* linkColumn = dynamic_cast<TZelAdlColumnDef*>(Rel(link).GetColumnDef(c));
    ASSERT_NE(linkColumn, nullptr);
    EXPECT_EQ(linkColumn->LinkedRltnIdx, c == 1 ? a : b);
    ASSERT_GE(linkColumn->LinkIndexNo, 0);
    const TZelSortDef* def = Rel(link).GetIndexFile(linkColumn->LinkIndexNo)->IndexDef();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Items[0].ColumnNo, c);
  }

  // The link table alone stays: a still uses it.
  EXPECT_EQ(catalog_->TryCloseRelation(link, false, true), -175);
  EXPECT_EQ(session_->Error(), "The table \"a!rel_R\" is still accessed by this session");
  TZelRltnIdxSet both;
  IncludeRltnIdx(both, link);
  IncludeRltnIdx(both, a);
  catalog_->CloseRelations(both);
  EXPECT_FALSE(catalog_->IsValidRltnIdx(link));
  EXPECT_FALSE(catalog_->IsValidRltnIdx(a));
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(b));
}

// ---- look-ups ------------------------------------------------------------------------------------

TEST_F(CatalogFixture, EnumerationValuesPrimaryFirst) {
  ASSERT_EQ(Create("p.zelt", 6, {{u"Farbe", ctEnum, 0, 0, u"rot,gruen,blau"}}), 0);
  ASSERT_EQ(Create("q.zelt", 6, {{u"N", ctInteger}, {u"Ton", ctEnum, 0, 0, u"blau,hell"}}), 0);
  catalog_->Open();
  const TZelRltnIdx p = Open("p"), q = Open("q");
  ASSERT_GT(q, p);
  TZelRltnIdxSet none, both;
  IncludeRltnIdx(both, p);
  IncludeRltnIdx(both, q);
  struct Case {
    const char16_t* Name;
    TZelRltnIdxSet Allowed;
    TZelRltnIdx Primary;
    int32_t Value;
  };
  const Case cases[] = {{u"blau", both, q, 1}, {u"blau", both, 0, 3},  {u"blau", both, p, 3},
                        {u"hell", both, p, 2}, {u"hell", none, p, 0},  {u"hell", none, q, 2},
                        {u"gelb", both, p, 0}, {u"GRUEN", both, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Name));
    EXPECT_EQ(catalog_->GetEnumValue(c.Name, c.Allowed, c.Primary), c.Value);
  }
}

// Each 3-byte entry names a relation by handle and one of its columns.
TEST_F(CatalogFixture, ColumnChains) {
  ASSERT_EQ(Create("a.zelt", 6, {{u"N", ctInteger}, {u"M", ctInteger}}), 0);
  catalog_->Open();
  ASSERT_EQ(Open("a"), 1);
  const auto h = uint8_t(catalog_->CalcRltnHdl(1));
  struct Case {
    std::vector<uint8_t> Chain;
    int32_t Count;
    bool Valid;
  };
  const Case cases[] = {
      {{h, 1, 0}, 0, true},        {{h, 2, 0, h, 1, 0}, 1, true}, {{h, 3, 0}, 0, false},
      {{h, 0, 0}, 0, false},       {{h, 1, 1}, 0, false},         {{2, 1, 0}, 0, false},
      {{h, 1, 0, 2, 1, 0}, 0, true}, {{h, 1, 0, 2, 1, 0}, 1, false}, {{h, 0xFF, 0xFF}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entries " << c.Chain.size() / 3 << " count " << c.Count);
    EXPECT_EQ(catalog_->TestChain(c.Chain.data(), c.Count), c.Valid);
  }
}

// The database's encryption is that of its first system table; an
// unmanaged database counts as unencrypted.
TEST_F(CatalogFixture, DatabasePropertiesOfManagedAndUnmanagedDatabases) {
  ASSERT_EQ(Create("t.zelt", 6, {{u"N", ctInteger}}), 0);
  catalog_->Open();
  EXPECT_EQ(catalog_->DbEncryptionMethod(), temNone);
  EXPECT_FALSE(catalog_->IsSingleFile());
  catalog_->SetDecimalChar(u'.');
  EXPECT_EQ(session_->services.DecimalChar(), u'.');
  catalog_->Close();

  const std::vector<ColumnSpec> columns{{u"Name", ctWideString, 44}, {u"FileName", ctWideString, 255}};
  ASSERT_EQ(Create("sys_UserTables.zelt", 6, columns, temRijndael, u"geheim"), 0);
  ASSERT_EQ(Create("sys_UserColumns.zelt", 6, columns, temRijndael, u"geheim"), 0);
  catalog_->SetKey(u"geheim");
  catalog_->Open();
  ASSERT_EQ(catalog_->DbManagementLevel(), tmlManaged);
  EXPECT_EQ(catalog_->DbEncryptionMethod(), temRijndael);
  EXPECT_EQ(catalog_->Key(), u"geheim");
}

}  // namespace
