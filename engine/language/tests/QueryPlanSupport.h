// Query plans over real tables: "a" (relation 1, level 6 numbered by record
// ids: _XXX, AX, AY), "b" (relation 2: BX, BZ) and "c" (relation 3: CY,
// CW), all integer columns nullable, opened by a catalog; an accessor set
// of the three that a context reaches; conditions parsed and prepared in
// that context.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace plantest {

using namespace basetabletest;

constexpr TZelRltnIdx kA = 1, kB = 2, kC = 3;
using Int = std::optional<int32_t>;

class QueryPlanTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    constexpr uint32_t kNull = kColNullable | kColHasNullByte;
    ASSERT_EQ(Create("a.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"AX", ctInteger, 0, kNull}, {u"AY", ctInteger, 0, kNull}}),
              0)
        << session_->Error();
    ASSERT_EQ(Create("b.zelt", 6, {{u"BX", ctInteger, 0, kNull}, {u"BZ", ctInteger, 0, kNull}}), 0)
        << session_->Error();
    ASSERT_EQ(Create("c.zelt", 6, {{u"CY", ctInteger, 0, kNull}, {u"CW", ctInteger, 0, kNull}}), 0)
        << session_->Error();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
    catalog_->Open();
    ASSERT_EQ(catalog_->OpenTable(Path("a"), String(), 15, true, false, false), kA) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("b"), String(), 15, true, false, false), kB) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("c"), String(), 15, true, false, false), kC) << session_->Error();
    set_ = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
    set_->Populate(kA, u"plan");
    link_ = std::make_unique<vrc::AccessorSetLink>(*set_);
    context_ = std::make_unique<TVrcContext>(&library_, link_.get());
  }
  void TearDown() override {
    conditions_.clear();
    context_.reset();
    link_.reset();
    set_.reset();
    if (catalog_) catalog_->Close();
    catalog_.reset();
    BaseTableTest::TearDown();
  }

  TZelAccessor& Acc(TZelRltnIdx Rltn) const { return *set_->GetAccessor(Rltn); }
  TZelRelation& Rel(TZelRltnIdx Rltn) const { return *catalog_->GetRelation(Rltn); }
  // The record's columns after the record id of "a"; nullopt is a null.
  void Append(TZelRltnIdx Rltn, std::vector<Int> Values) {
    TZelAccessor& a = *catalog_->GetAccessor(Rltn);
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    const int16_t first = Rltn == kA ? 2 : 1;
    for (size_t i = 0; i < Values.size(); ++i) {
      const String text = Values[i] ? os::IntToStr(*Values[i]) : String();
      ASSERT_EQ(a.SetAsStringW(int16_t(first + i), text, !Values[i]), 0) << session_->Error();
    }
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  void Delete(TZelRltnIdx Rltn, int32_t RecordNo) {
    TZelAccessor& a = *catalog_->GetAccessor(Rltn);
    ASSERT_EQ(a.GotoRecord(RecordNo), 0) << session_->Error();
    ASSERT_EQ(a.DeleteRecord(), 0) << session_->Error();
  }
  // A condition parsed and prepared over the plan's set; the fixture keeps
  // it.
  TZelSearchCondition* Cond(const String& Text) {
    if (Text.empty()) return nullptr;
    TSqlParser parser;
    parser.SetStatementText(Text);
    auto tree = parser.ParseCondition(catalog_.get());
    parser.ParseEnd();
    tree->Optimize();
    tree->Prepare(context_.get(), TZelPrepareOptions());
    conditions_.push_back(std::move(tree));
    return conditions_.back().get();
  }
  // A column of the accessor's current record.
  Int Column(TZelRltnIdx Rltn, int16_t ColumnNo) {
    int32_t v = 0;
    if (!Acc(Rltn).ReadInt32(ColumnNo, v)) return std::nullopt;
    return v;
  }

  TVrcLibrary library_;
  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<TZelAccessorSet> set_;
  std::unique_ptr<vrc::AccessorSetLink> link_;
  std::unique_ptr<TVrcContext> context_;
  std::vector<std::unique_ptr<TZelSearchCondition>> conditions_;
};

}  // namespace plantest
