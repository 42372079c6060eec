// The language on a real catalog: names, columns and enumeration values
// resolved through the catalog, a condition evaluated on records through the
// catalog's default accessors; and the engine started with its languages.
#include <gtest/gtest.h>

#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/procedural/VrcCalculations.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace zel;
using basetabletest::BaseTableTest;

// item (Qty, Farbe) open as relation 1 of a catalog, one record: 3, "gruen".
class VrcOnACatalog : public BaseTableTest {
 protected:
  // Order matters here: the table file exists before the catalog opens it as relation 1, and the
  // record is posted before the links, environment and context are built on that catalog and its
  // accessor set.
  void SetUp() override {
    BaseTableTest::SetUp();
    VrcEngineStartup();
    ASSERT_EQ(Create("item.zelt", 6, {{u"Qty", ctInteger}, {u"Farbe", ctEnum, 0, 0, u"rot,gruen"}}), 0);
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->Open();
    ASSERT_EQ(catalog_->OpenTable(Path("item"), String(), 15, true, false, false), 1) << session_->Error();
    TZelAccessor& a = *catalog_->GetAccessor(1);
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(a.SetAsStringA(1, "3", false), 0);
    ASSERT_EQ(a.SetAsStringA(2, "gruen", false), 0);
    ASSERT_EQ(a.Post(), 0) << session_->Error();
    link_ = std::make_unique<vrc::CatalogLink>(*catalog_);
    accessors_ = std::make_unique<vrc::AccessorSetLink>(catalog_->AccessorSet());
    // The environment resolves names through link_ and the context reads values through
    // accessors_; both get raw pointers, so the link objects must outlive them.
    environment_ = std::make_unique<TVrcDbEnvironment>(&library_, link_.get());
    context_ = std::make_unique<TVrcContext>(&library_, accessors_.get());
  }
  // Undoes SetUp in reverse order: the context and environment go before the catalog they read
  // through, then the engine is shut down.
  void TearDown() override {
    context_.reset();
    environment_.reset();
    catalog_.reset();
    VrcEngineShutdown();
    BaseTableTest::TearDown();
  }

  TVrcLibrary library_;
  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<vrc::CatalogLink> link_;
  std::unique_ptr<vrc::AccessorSetLink> accessors_;
  std::unique_ptr<TVrcDbEnvironment> environment_;
  std::unique_ptr<TVrcContext> context_;
  TVrcCompiler compiler_;
  TVrcInterpreter interpreter_;
};

TEST_F(VrcOnACatalog, NamesResolveThroughTheCatalog) {
  const TZelDataType* type = nullptr;
  int16_t column = 0;
  TZelRltnIdx rltn = 0;
  // Only relations made available here are searched, so this must come before any lookup.
  environment_->SetAvailableRltnIdxs(catalog_->LegalFiles());
  // Columns count from 1 in creation order, so Farbe, created second, is column 2 of relation 1.
  ASSERT_TRUE(environment_->FindTableColumn(u"item.Farbe", rltn, type, column));
  EXPECT_EQ(rltn, 1);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(type, catalog_->GetRelation(1)->GetColumnDef(2)->DataType);
  EXPECT_FALSE(environment_->FindTableColumn(u"item.Preis", rltn, type, column));
  int32_t value = 0;
  // The value is the position in the enumeration's list: "rot,gruen" makes gruen 2.
  EXPECT_TRUE(environment_->FindDbEnumValue(u"gruen", value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(environment_->FindDbEnumValue(u"blau", value));
  // Relations the catalog does not hold answer nothing.
  EXPECT_EQ(link_->FindColumn(7, u"Qty", false), 0);
  // Item has only two columns, so column 3 has no type.
  EXPECT_EQ(link_->GetColumnDataType(1, 3), nullptr);
  EXPECT_EQ(accessors_->ColumnDataType(7, 1), nullptr);
  TZelDataValue v{};
  // A value read from an unknown relation raises an engine error instead of answering nothing.
  EXPECT_THROW(accessors_->GetValue(7, 1, v), EZelEngine);
}

// The condition reads the record it is given in place of the accessor's
// own, and the accessor's record is back afterwards.
TEST_F(VrcOnACatalog, AConditionEvaluatesRecordsThroughTheDefaultAccessors) {
  TZelVrcCondition condition(u"Qty > 2 and Farbe = gruen", &interpreter_, &compiler_, context_.get(),
                             environment_.get());
  // Binds the condition to relation 1 among the legal files; Evaluate needs this first.
  condition.Prepare(catalog_->LegalFiles(), 1, TZelPrepareOptions());
  TZelAccessor& a = *catalog_->GetAccessor(1);
  ASSERT_EQ(a.First(), 0);
  std::vector<uint8_t> record(size_t(catalog_->GetRelation(1)->GetRecordSize()));
  // Copies the current record (Qty 3, gruen), so 3 > 2 and the enumeration matches.
  a.GetRecord(record.data());
  EXPECT_TRUE(condition.Evaluate(1, record.data()));
  auto& table = static_cast<TZelBaseTable&>(*catalog_->GetRelation(1));
  // Only the copy changes: Qty 1 fails 1 > 2, while the accessor still reads 3.
  table.SetInt32(record.data(), 1, 1, false);
  EXPECT_FALSE(condition.Evaluate(1, record.data()));
  String qty;
  a.GetAsString(1, qty);
  EXPECT_EQ(qty, u"3");
}

// Start-ups are counted: after two start-ups, the first shutdown keeps the hook bound. Only the
// last one unbinds it, and only if the engine was not already running before the test.
TEST(VrcEngineStartup, BindsTheLanguageAfterTheEngineAndUnbindsAtTheLastShutdown) {
  const bool wasStarted = ZelEngineStarted();
  VrcEngineStartup();
  EXPECT_TRUE(ZelEngineStarted());
  EXPECT_TRUE(ZelIdentifierHookBound());
  EXPECT_TRUE(zel::IsValidIdentifier(u"Tabelle"));
  VrcEngineStartup();
  VrcEngineShutdown();
  EXPECT_TRUE(ZelIdentifierHookBound());
  VrcEngineShutdown();
  if (!wasStarted) EXPECT_FALSE(ZelIdentifierHookBound());
}

}  // namespace
