// The link model from texts and columns: static links read from their
// texts (refusals, temporary links and their release, the texts written
// back), the tree along link columns, relation columns and joins, aliases
// placed after their bases, outer relations closed upwards, and the index
// texts that connect a relation with its parent.
#include <gtest/gtest.h>

#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/storage/tests/CatalogTestSupport.h"

namespace {

using namespace catalogtest;

bool PlainIdentifier(const String& Text) {
  if (Text.empty() || (Text[0] >= u'0' && Text[0] <= u'9')) return false;
  for (char16_t c : Text)
    if (!(c == u'_' || c == u'!' || (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z'))) return false;
  return true;
}
String SameText(const String& Text) { return Text; }
String NoReplace(const String& Text, const String&, const String&) { return Text; }

// p(Id, N), q(Id, L -> p), s(Id, R <->> p) with s's link table, d(N, S).
class AdlModelTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    const TZelIdentifierHook hook{&PlainIdentifier, &SameText, &NoReplace};
    SetZelIdentifierHook(&hook);
    catalog_->Open();
    ASSERT_EQ(Make(u"p", {{u"Id", ctRecordId, 1}, {u"N", ctInteger}}), 0) << session_->Error();
    ASSERT_EQ(Make(u"q", {{u"Id", ctRecordId, 1}, {u"L", ctLink, 0, 0, u"p"}}), 0) << session_->Error();
    ASSERT_EQ(Make(u"s", {{u"Id", ctRecordId, 1}, {u"R", ctRelation, 0, 0, u"p"}}), 0) << session_->Error();
    ASSERT_EQ(Make(u"d", {{u"N", ctInteger}, {u"S", ctString, 10}}), 0) << session_->Error();
  }
  void TearDown() override {
    SetZelIdentifierHook(nullptr);
    CatalogFixture::TearDown();
  }
  int16_t Make(const String& Name, const std::vector<ColumnSpec>& Columns) {
    return catalog_->CreateTable(Path(os::StringToUtf8(Name)), String(), nullptr, rfmAll, nullptr, nullptr, nullptr,
                                 nullptr, *MakeColumns(session_->services, Columns), 1000, 6, String(), temNone);
  }
  TZelRltnIdx Idx(const String& Name) { return catalog_->FindRltnIdx(Name); }
  TZelAdlModel& Model() { return catalog_->AdlModel(); }
  struct Place {
    TZelRltnIdx Parent;
    TZelAdlLinkType Type;
    int16_t Data;
    bool operator==(const Place&) const = default;
  };
  Place At(TZelRltnIdx R) { return {Model().GetParentRltnIdx(R), Model().GetLinkType(R), Model().GetLinkData(R)}; }
};

TEST_F(AdlModelTest, LinkTexts) {
  String lt, li, rt, ri;
  EXPECT_EQ(catalog_->SplitLink(TZelCatalog::ComposeLink(u"A", u"x", u"B", u"y"), lt, li, rt, ri), 0);
  EXPECT_EQ((std::vector<String>{lt, li, rt, ri}), (std::vector<String>{u"A", u"x", u"B", u"y"}));
  EXPECT_EQ(catalog_->SplitLink(u" $A [x, z] = B[y] ", lt, li, rt, ri), 0);
  EXPECT_EQ((std::vector<String>{lt, li, rt, ri}), (std::vector<String>{u"A", u"x, z", u"B", u"y"}));
  for (const char16_t* bad : {u"A[x]B[y]", u"A[x]=B[y", u"A=B", u"[x]=B[y]", u"A[x]=B[y]C", u"1A[x]=B[y]"}) {
    SCOPED_TRACE(os::StringToUtf8(bad));
    EXPECT_EQ(catalog_->SplitLink(bad, lt, li, rt, ri), -151);
  }
  ASSERT_GT(Open("p"), 0);
  ASSERT_GT(Open("d"), 0);
  TZelRltnIdx l = 0, r = 0;
  std::unique_ptr<TZelSortDef> ld, rd;
  EXPECT_EQ(catalog_->ParseLink(u"p[N]=q[L]", l, ld, r, rd), -88);
  EXPECT_EQ(session_->Error(), "Table \"q\" not found");

  EXPECT_EQ(Model().SetStaticLink(u"d[N]=p[N]", false), 0) << session_->Error();
  EXPECT_EQ(Model().GetStaticLinkStr(1), u"$d[N]=$p[N]");
  EXPECT_EQ(Model().GetStaticLinkStr(2), u"");
  struct Case {
    const char16_t* Text;
    int16_t Result;
    const char* Message;
  } cases[] = {
      {u"d[N,S]=p[N]", -146, "The join \"d[N,S]=p[N]\" contains an incompatible field pair"},  // level counts
      {u"d[S]=p[N]", -146, "The join \"d[S]=p[N]\" contains an incompatible field pair"},      // types
      {u"d[N]=p[Nope]", -98, "Invalid index specifi" "cation \"Nope\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    EXPECT_EQ(Model().SetStaticLink(c.Text, false), c.Result);
    EXPECT_EQ(session_->Error(), c.Message);
  }
  EXPECT_EQ(Model().SetStaticLink(u"d[N]=p[N]", true), 0);  // a test stores nothing
  EXPECT_EQ(Model().StaticLinkCount(), 1);
}

TEST_F(AdlModelTest, ReleaseMarkersLeaveTheLinksBeforeThem) {
  ASSERT_GT(Open("p"), 0);
  ASSERT_GT(Open("d"), 0);
  ASSERT_EQ(Model().SetStaticLink(u"d[N]=p[N]", false), 0);
  ASSERT_EQ(Model().AppendStaticLink(u"p[N]=d[N]"), 0);
  const uint16_t marker = Model().MarkStaticLinks();
  EXPECT_EQ(marker, 1);
  ASSERT_EQ(Model().AppendStaticLink(u"d[N]=p[Id]"), 0);
  ASSERT_EQ(Model().AppendStaticLink(u"d[N]=d[N]"), 0);
  EXPECT_EQ(Model().StaticLinkCount(), 4);
  Model().ReleaseLinks(marker);
  ASSERT_EQ(Model().StaticLinkCount(), 2);
  EXPECT_EQ(Model().GetStaticLinkStr(2), u"$p[N]=$d[N]");
  EXPECT_EQ(Model().MarkStaticLinks(), 1);
  Model().ReleaseLinks(0);
  EXPECT_EQ(Model().StaticLinkCount(), 1);
}

// Link columns: a table linking to the primary hangs on it (its own
// column); a table the primary links to hangs on the primary (the
// primary's column).
TEST_F(AdlModelTest, LinkColumnsHangTablesOnThePrimary) {
  ASSERT_GT(Open("q"), 0) << session_->Error();
  const TZelRltnIdx p = Idx(u"p"), q = Idx(u"q");
  ASSERT_GT(p, 0);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(p), 0);
  EXPECT_EQ(At(q), (Place{p, ltLink, 2}));
  EXPECT_EQ(At(p), (Place{0, ltNone, 0}));
  ASSERT_EQ(Model().SetPrimaryRltnIdx(q), 0);
  EXPECT_EQ(At(p), (Place{q, ltBackLink, 2}));

  String text;
  EXPECT_EQ(Model().GetChildIndexDesc(p, q, text), 1);
  EXPECT_EQ(Model().GetChildIndexDesc(p, p, text), 0);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(Model().GetParentIndexDesc(p, q, text), 1);
  EXPECT_EQ(text, u"L");
  EXPECT_EQ(Model().GetParentLinkIndexVector(p)->Name(), u"ParentBackLinkSortDef");
  EXPECT_EQ(Model().GetOwnLinkIndexVector(q)->Name(), u"OwnLinkSortDef");  // the root has none
  EXPECT_EQ(Model().GetOwnLinkIndexNo(q), -1);
}

// A relation column of the primary places its link table on the primary
// (the link table's column 1) and the related table on the link table
// (its column 2); a link table as the primary reaches both through its
// own columns. Outer relations take their ancestors along.
TEST_F(AdlModelTest, RelationColumnsAndOuterRelations) {
  ASSERT_GT(Open("s"), 0) << session_->Error();
  const TZelRltnIdx s = Idx(u"s"), p = Idx(u"p");
  TZelRltnIdx link = 0;
  for (TZelRltnIdx i = 1; i <= catalog_->MaxRltnIdx(); ++i)
    if (catalog_->IsValidRltnIdx(i) && Rel(i).IsRelFile) link = i;
  ASSERT_TRUE(p > 0 && link > 0);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(s), 0);
  EXPECT_EQ(At(link), (Place{s, ltLink, 1}));
  EXPECT_EQ(At(p), (Place{link, ltBackLink, 2}));
  TZelRltnIdxSet outer;
  IncludeRltnIdx(outer, p);
  ASSERT_EQ(Model().SetOuterRelations(outer), 0);
  for (TZelRltnIdx r : {s, link, p}) EXPECT_TRUE(RltnIdxInSet(Model().OuterRelations(), r)) << r;

  ASSERT_EQ(Model().SetPrimaryRltnIdx(link), 0);
  EXPECT_EQ(At(s), (Place{link, ltBackLink, 1}));
  EXPECT_EQ(At(p), (Place{link, ltBackLink, 2}));
}

// Joins: the equate-join text with its exact spaces; an alias is placed by
// the join after the relations that are not aliases.
TEST_F(AdlModelTest, JoinsAndAliases) {
  ASSERT_GT(Open("p"), 0);
  ASSERT_GT(Open("d"), 0);
  const TZelRltnIdx p = Idx(u"p"), d = Idx(u"d");
  const TZelRltnIdx alias = catalog_->OpenVirtualRelation(u"e", &Rel(d));
  ASSERT_GT(alias, 0) << session_->Error();
  ASSERT_EQ(Model().SetStaticLink(u"d[N]=p[N]", false), 0);
  ASSERT_EQ(Model().SetStaticLink(u"e[N]=d[N]", false), 0);
  ASSERT_EQ(Model().SetPrimaryRltnIdx(p), 0);
  EXPECT_EQ(At(d), (Place{p, ltJoin, 1}));
  EXPECT_EQ(At(alias), (Place{d, ltJoin, 2}));
  String text;
  EXPECT_EQ(Model().GetEquateJoinStr(d, p, text), 0);
  EXPECT_EQ(text, u" d[N]= p[N]");
  EXPECT_EQ(Model().GetEquateJoinStr(alias, d, text), 0);
  EXPECT_EQ(text, u" e[N]= d[N]");
  // An alias as the primary stops after the first join pass.
  ASSERT_EQ(Model().SetPrimaryRltnIdx(alias), 0);
  EXPECT_EQ(At(d), (Place{alias, ltJoin, 2}));
  EXPECT_TRUE(RltnIdxInSet(Model().ActiveRelations(), p));
}

}  // namespace
