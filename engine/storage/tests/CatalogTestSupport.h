// A catalog over a temporary directory of tables, for the catalog's tests
// that need more than the stored-table fixture: the session of the fixture,
// its catalog (opened by the test) and short ways to make and open tables.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/storage/tests/ForkedChild.h"

namespace catalogtest {

using namespace basetabletest;

// Column definitions made the way a table makes its own.
inline std::unique_ptr<TZelColumnDefs> MakeColumns(TZelServices& Services, const std::vector<ColumnSpec>& Specs,
                                                   int16_t Level = 6) {
  TZelBaseTable scratch(&Services);
  scratch.SetLevel(Level);
  for (const ColumnSpec& c : Specs)
    EXPECT_EQ(scratch.AddColumn(c.Name, c.Type, c.Size, c.Options, c.TypeDetail, c.Formula), 0);
  auto defs = std::make_unique<TZelColumnDefs>();
  for (int16_t i = 1; i <= scratch.GetColumnCount(); ++i) defs->Add(scratch.GetColumnDef(i)->Clone());
  return defs;
}

// HoldTableOpen's process finds its table and its two pipe ends here.
inline constexpr const char* kHoldTableVar = "ZEL_TEST_HOLD_TABLE";
inline constexpr const char* kHoldPipesVar = "ZEL_TEST_HOLD_PIPES";

// A process that opens the table file and holds it open: it sends 'o' once
// the table is open, closes it when it receives 'c', then sends 'd' and
// exits with 0. It is this test binary started afresh (TableHolderProcess
// runs the protocol).
inline std::unique_ptr<forktest::Child> HoldTableOpen(const String& TableFile) {
  return forktest::ExecSelf("TableHolderProcess.*", {std::string(kHoldTableVar) + "=" + os::StringToUtf8(TableFile)},
                            kHoldPipesVar);
}

class CatalogFixture : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
  }
  void TearDown() override {
    catalog_.reset();
    BaseTableTest::TearDown();
  }
  // Opens the table file (name with or without extension) with its link
  // tables; the index or the negative code.
  TZelRltnIdx Open(const std::string& Name, uint16_t Rights = 15) {
    return catalog_->OpenTable(Path(Name), String(), Rights, true, false, false);
  }
  TZelRelation& Rel(TZelRltnIdx RltnIdx) { return *catalog_->GetRelation(RltnIdx); }
  // A sort definition of the relation from an index text.
  std::unique_ptr<TZelSortDef> Def(TZelRltnIdx RltnIdx, const String& IndexText) {
    std::unique_ptr<TZelSortDef> def;
    EXPECT_EQ(Rel(RltnIdx).CalcIndexDefinition(IndexText, false, def), 0) << session_->Error();
    return def;
  }

  std::unique_ptr<TZelCatalog> catalog_;
};

}  // namespace catalogtest
