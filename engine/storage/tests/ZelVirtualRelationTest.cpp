// Alias relations: the base table's rows and columns under a name of
// their own, writes through either seen through the other, the alias's
// accessors following the base's deletes, and the base held open while an
// alias uses it.
#include <gtest/gtest.h>

#include "engine/storage/tables/ZelVirtualRelation.h"
#include "engine/storage/tests/CatalogTestSupport.h"

namespace {

using namespace catalogtest;

class VirtualRelationTest : public CatalogFixture {
 protected:
  void SetUp() override {
    CatalogFixture::SetUp();
    ASSERT_EQ(Create("t.zelt", 6, {{u"N", ctInteger}, {u"S", ctString, 8}}), 0);
    catalog_->Open();
    t_ = Open("t");
    ASSERT_GT(t_, 0) << session_->Error();
    for (int32_t n : {1, 2, 3}) ASSERT_EQ(Append(*catalog_->GetAccessor(t_), n), 0) << session_->Error();
    a_ = catalog_->OpenVirtualRelation(u"alias", &Rel(t_));
    ASSERT_GT(a_, 0) << session_->Error();
  }
  static int16_t Append(TZelAccessor& A, int32_t N) {
    if (const int16_t r = A.Append(); r < 0) return r;
    A.WriteInt32(1, N, false);
    A.SetAsStringW(2, u"s" + os::IntToStr(N), false);
    return A.Post();
  }
  static std::vector<std::string> Rows(TZelAccessor& A) {
    std::vector<std::string> rows;
    for (int16_t r = A.First(); r == 0; r = A.Next()) {
      String n, s;
      A.GetAsString(1, n);
      A.GetAsString(2, s);
      rows.push_back(os::StringToUtf8(n + u"/" + s));
    }
    return rows;
  }
  TZelRltnIdx t_ = 0, a_ = 0;
};

TEST_F(VirtualRelationTest, TheSameRowsAndColumnsUnderItsOwnName) {
  TZelRelation& alias = Rel(a_);
  EXPECT_EQ(alias.GetName(), u"alias");
  EXPECT_EQ(alias.GetFullName(), u"alias");
  EXPECT_EQ(dynamic_cast<IRelationListener&>(alias).GetTag(), u"VirtualRelation_alias");
  EXPECT_EQ(catalog_->FindRltnIdx(u"alias"), a_);
  EXPECT_EQ(catalog_->CountVirtualRelations(t_), 1);
  ASSERT_EQ(alias.GetColumnCount(), 2);
  EXPECT_EQ(alias.GetFieldName(2), u"S");
  EXPECT_EQ(Rows(*catalog_->GetAccessor(a_)), Rows(*catalog_->GetAccessor(t_)));

  // Written through the alias, read through the table.
  ASSERT_EQ(Append(*catalog_->GetAccessor(a_), 4), 0) << session_->Error();
  EXPECT_EQ(Rows(*catalog_->GetAccessor(t_)), (std::vector<std::string>{"1/s1", "2/s2", "3/s3", "4/s4"}));

  // No indexes of its own, and nothing recorded for saying so.
  session_->services.ClearLastError();
  EXPECT_EQ(alias.InitIndex(u"X", nullptr), -82);
  EXPECT_EQ(session_->services.LastErrorCode(), 0);
}

// A delete through the table moves an accessor of the alias that stood on
// the record that moved into the hole, as it moves the table's own.
TEST_F(VirtualRelationTest, DeletesThroughTheTableMoveTheAliasAccessors) {
  TZelAccessor& onAlias = *catalog_->GetAccessor(a_);
  TZelAccessor onTable(&Rel(t_), u"Other");
  ASSERT_EQ(onAlias.GotoRecord(3), 0);
  ASSERT_EQ(onTable.GotoRecord(3), 0);
  int32_t n = 0;
  ASSERT_TRUE(onAlias.ReadInt32(1, n));
  ASSERT_EQ(n, 3);
  TZelAccessor& deleting = *catalog_->GetAccessor(t_);
  ASSERT_EQ(deleting.GotoRecord(2), 0);
  ASSERT_EQ(deleting.DeleteRecord(), 0) << session_->Error();
  EXPECT_EQ(onTable.RecordNo(), 2);
  EXPECT_EQ(onAlias.RecordNo(), 2);
  ASSERT_TRUE(onAlias.ReadInt32(1, n));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Rows(onAlias), (std::vector<std::string>{"1/s1", "3/s3"}));
}

// The base stays open while an alias uses it; once the alias is closed
// the base closes, and closing the catalog with an alias open frees both.
TEST_F(VirtualRelationTest, TheBaseClosesOnlyAfterItsAliases) {
  EXPECT_EQ(catalog_->CheckRelationInUse(t_), -175);
  EXPECT_EQ(catalog_->TryCloseRelation(t_, false, true), -175);
  EXPECT_EQ(session_->Error(), "The table \"t\" is still accessed by this session");
  EXPECT_TRUE(catalog_->IsActiveRltnIdx(t_));
  const TZelRltnIdx second = catalog_->OpenVirtualRelation(u"again", &Rel(t_));
  ASSERT_GT(second, 0);
  EXPECT_EQ(catalog_->CountVirtualRelations(t_), 2);
  EXPECT_EQ(catalog_->TryCloseRelation(a_, false, true), 0) << session_->Error();
  EXPECT_EQ(catalog_->TryCloseRelation(t_, false, true), -175);
  catalog_->Close();
  EXPECT_EQ(catalog_->RelationCount(), 0);
}

}  // namespace
