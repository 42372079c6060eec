// Renaming a column rewrites the index texts that name it. What the
// rename writes must read back through the storage layer's index-spec parser
// as the same levels over the renamed columns: same columns, same
// descending marks, in the same order.
#include <gtest/gtest.h>

#include "engine/foundation/services/ZelIdentifierHook.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/storage/tests/RelationTestSupport.h"

namespace {

using relationtest::VectorRelation;
using T = TZelDataType;

struct Level {
  int16_t Column;
  bool Descending;
  bool operator==(const Level&) const = default;
};

class RenameIndexSpec : public relationtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    InitVrcScanner();
  }

  // Columns 1..4 under the given names.
  std::unique_ptr<VectorRelation> Rel(const std::vector<String>& names) {
    auto rel = std::make_unique<VectorRelation>(services_.get(), 6);
    rel->AddColumn(names[0], T::GetDataType(zel::ctInteger, false, 6));
    rel->AddColumn(names[1], T::GetStringType(zel::ctWideString, false, 6, u"", 20));
    rel->AddColumn(names[2], T::GetDataType(zel::ctInteger, false, 6));
    rel->AddColumn(names[3], T::GetDataType(zel::ctDate, true, 6));
    return rel;
  }

  std::vector<Level> Levels(VectorRelation& rel, const String& spec) {
    std::unique_ptr<TZelSortDef> def;
    EXPECT_EQ(rel.CalcIndexDefinition(spec, false, def), 0)
        << os::StringToUtf8(spec) << ": " << os::StringToUtf8(services_->LastErrorMsg());
    std::vector<Level> levels;
    if (def)
      for (int i = 0; i < def->LevelCount; ++i)
        levels.push_back({def->Items[size_t(i)].ColumnNo, def->Items[size_t(i)].Descending});
    return levels;
  }
};

TEST_F(RenameIndexSpec, RenamedIndexTextsReadBackAsTheSameLevels) {
  const std::vector<String> before = {u"Nr", u"Customer No", u"Years", u"Date"};
  const struct {
    const char16_t* Spec;
    int Column;  // 0-based column renamed
    const char16_t* NewName;
  } cases[] = {
      {u"Nr, -Years", 2, u"Age"},
      {u"-Years:4, Nr", 2, u"Lebensjahre"},
      {u"{Customer No}:20, -Nr", 1, u"Client No"},
      {u"-{Customer No}, Nr", 1, u"Kunde"},
      {u"$Nr,-$Years", 0, u"Number 1"},
      {u"Date, -Years", 3, u"Datum"},
      {u"-Nr, Years, {Customer No}", 2, u"Alter-Jahre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Spec));
    auto old = Rel(before);
    const std::vector<Level> expected = Levels(*old, c.Spec);
    ASSERT_FALSE(expected.empty());

    std::vector<String> after = before;
    after[size_t(c.Column)] = c.NewName;
    const String renamed = zel::ReplaceIdentifier(c.Spec, before[size_t(c.Column)], c.NewName);
    auto rel = Rel(after);
    EXPECT_EQ(Levels(*rel, renamed), expected) << os::StringToUtf8(renamed);
  }
}

TEST_F(RenameIndexSpec, TwoRenamesInARow) {
  std::vector<String> names = {u"Nr", u"Customer No", u"Years", u"Date"};
  const String spec = u"-{Customer No}:20, Years";
  auto rel = Rel(names);
  const std::vector<Level> expected = Levels(*rel, spec);

  // A braced name with a blank survives the first rename whole, and the
  // second finds it again.
  String text = zel::ReplaceIdentifier(spec, u"Customer No", u"Client No");
  EXPECT_EQ(text, u"-{Client No}:20, Years");
  text = zel::ReplaceIdentifier(text, u"Client No", u"Client");
  EXPECT_EQ(text, u"-Client:20, Years");
  names[1] = u"Client";
  rel = Rel(names);
  EXPECT_EQ(Levels(*rel, text), expected);
}

}  // namespace
