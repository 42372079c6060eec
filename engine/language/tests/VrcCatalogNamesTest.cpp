// The catalog checks the names of new tables at level 3 and below with the
// procedural language's identifier rules, which reach storage through the
// hook the language binds.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/language/procedural/VrcScanner.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace basetabletest;

// Fixture whose SetUp calls InitVrcScanner after the base setup, so it runs before any table is
// created in a test.
class CatalogNames : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    InitVrcScanner();
  }
};

TEST_F(CatalogNames, OldLevelsTakeIdentifiersOnly) {
  TZelCatalog catalog(&session_->services);
  catalog.SetLocation(os::Utf8ToString(dir_.Path()));
  catalog.Open();
  TZelBaseTable scratch(&session_->services);
  scratch.SetLevel(3);
  // AddColumn returns 0 on success; this one column is cloned into the definition list used for
  // every table below.
  ASSERT_EQ(scratch.AddColumn(u"N", ctSmallInt, 0, 0, String(), String()), 0) << session_->Error();
  TZelColumnDefs columns;
  columns.Add(scratch.GetColumnDef(1)->Clone());
  const struct {
    std::string Name;
    int16_t Level;
    int16_t Code;
  } cases[] = {
      {std::string(40, 'a'), 3, 0},  {std::string(41, 'b'), 3, -173}, {"1abc", 2, -173}, {"a b", 3, -173},
      {"Straße", 1, 0},              {"~work", 3, 0},                  {"1abc", 4, 0},    {"a b", 6, 0},
  };
  // The cases refuse a 41-character name, "1abc" and "a b" at levels 2 and 3, but take them at
  // levels 4 and 6; 40 characters, "Straße" at level 1 and "~work" are taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name + " at level " + std::to_string(c.Level));
    const int16_t result = catalog.CreateTable(Path(c.Name), String(), nullptr, rfmAll, nullptr, nullptr, nullptr,
                                               nullptr, columns, 100, c.Level, String(), temNone);
    EXPECT_EQ(result, c.Code) << session_->Error();
    // Level 6 tables are stored as .zelt and all others as .dat, and a file exists only when the
    // create returned 0; it is removed so that no case leaves a file behind in the directory.
    const std::string file = dir_.File(c.Name + (c.Level == 6 ? ".zelt" : ".dat"));
    EXPECT_EQ(std::filesystem::exists(file), c.Code == 0);
    if (c.Code == 0) std::filesystem::remove(file);
  }
}

}  // namespace
