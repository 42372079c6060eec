/*
 * Tests how a relation turns index text into sort definitions, checks hand-built definitions,
 * decides which column types can be indexed, builds its system index definitions and writes a
 * definition back as text. Each test makes a fresh relation at a given level, through Rel or
 * NewRelation, and reads the TZelSortDef returned through CalcIndexDefinition's out-parameter;
 * failures are read from services_ as a code and message. The level changes the results:
 * variable-size keys appear at level 6, calculated keys are forced onto wider types below it, and
 * level 3 refuses eleven levels.
 */
#include <gtest/gtest.h>

#include "engine/storage/tests/IndexRelationSupport.h"

namespace {

using namespace indextest;
using T = TZelDataType;

class IndexDefs : public IndexTest {
 protected:
  // Nr int32, Name string(20), Wert wide(10), Notiz memo, and at level 6 a
  // nullable name.
  std::unique_ptr<IndexedRelation> Rel(int16_t level) {
    auto rel = NewRelation(level);
    // Columns are numbered from 1 in the order they are added (Nr 1, Name 2, Wert 3, Notiz 4), and
    // the sort levels below refer to these numbers.
    rel->AddColumn(u"Nr", T::GetDataType(ctInteger, false, level));
    rel->AddColumn(u"Name", T::GetStringType(ctString, false, level, u"", 20));
    rel->AddColumn(u"Wert", T::GetStringType(ctWideString, false, level, u"", 10));
    rel->AddColumn(u"Notiz", T::GetDataType(ctMemo, false, level));
    return rel;
  }
};

TEST_F(IndexDefs, ColumnListsBecomeLevels) {
  auto rel = Rel(6);
  std::unique_ptr<TZelSortDef> def;
  // The text has three levels: Name descending, Nr in the ${} form, and column 3 given by number
  // with a length. The second argument true gives IsUnique, and 0 means success.
  ASSERT_EQ(rel->CalcIndexDefinition(u"-Name, ${Nr}, 3:5", true, def), 0) << U8(services_->LastErrorMsg());
  ASSERT_EQ(def->LevelCount, 3);
  EXPECT_TRUE(def->IsUnique);
  EXPECT_TRUE(def->IsVarSize);  // a string level at level 6
  const TZelColumnDef* name = rel->GetColumnDef(2);
  EXPECT_EQ(def->Items[0], (TZelSortLevel{uint8_t(ctString), 2, name->Size, true}));
  EXPECT_EQ(def->Items[1], (TZelSortLevel{uint8_t(ctInteger), 1, 4, false}));
  // The length in the text does not make a prefix: the level is the column.
  EXPECT_EQ(def->Items[2].Size, rel->GetColumnDef(3)->Size);
  // The size traced: 4 bytes for the record number, then Name's full size, 4 bytes for Nr, then
  // Wert's full size.
  EXPECT_EQ(def->Size(), 4 + name->Size + 4 + rel->GetColumnDef(3)->Size);
  EXPECT_TRUE(rel->CheckIndexDefinition(*def));

  // Below level 6 nothing is variable-size.
  auto rel5 = Rel(5);
  ASSERT_EQ(rel5->CalcIndexDefinition(u"Name", false, def), 0);
  EXPECT_FALSE(def->IsVarSize);
  // Names follow the session's case sensitivity.
  services_->SetCaseSensitive(true);
  // With case sensitivity on, "name" no longer matches the column Name. The call returns a
  // negative code and leaves def null.
  EXPECT_LT(rel5->CalcIndexDefinition(u"name", false, def), 0);
  EXPECT_EQ(def, nullptr);
}

TEST_F(IndexDefs, CalculatedDefinitions) {
  auto rel = Rel(6);
  std::unique_ptr<TZelSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"(Nr)", false, def), 0) << U8(services_->LastErrorMsg());
  EXPECT_TRUE(def->IsCalculated);
  ASSERT_EQ(def->LevelCount, 1);
  // A calculated level has column number 0. Its int key takes 4 bytes, which with the 4-byte
  // record number gives the 8 below.
  EXPECT_EQ(def->Items[0], (TZelSortLevel{uint8_t(ctInteger), 0, 4, false}));
  EXPECT_EQ(def->Size(), 8);
  auto* calc = dynamic_cast<ColumnCalculation*>(def->Calculation());
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(calc->Prepared, 0);  // unprepared again
  EXPECT_TRUE(rel->CheckIndexDefinition(*def));

  // Below level 6 results are forced onto a few key types.
  struct Case {
    int16_t Level;
    const char16_t* Source;
    int Code;
    int32_t Size;
    bool VarSize;
  } cases[] = {
      {4, u"(Nr)", ctBigInt, 8, false},
      {6, u"(Name)", ctString, 21, true},
      {4, u"(Name)", ctString, 256, true},
      {4, u"(Wert)", ctWideString, 256, true},
  };
  // The cases traced: at level 4 an int result becomes BigInt of 8 bytes. Name of 20 at level 6
  // gives 21. Text results at level 4 become 256 bytes and variable size, whatever the column's
  // length.
  for (const Case& c : cases) {
    auto r = Rel(c.Level);
    SCOPED_TRACE(U8(c.Source));
    ASSERT_EQ(r->CalcIndexDefinition(c.Source, false, def), 0) << U8(services_->LastErrorMsg());
    EXPECT_EQ(def->Items[0].ColumnType, c.Code);
    EXPECT_EQ(def->Items[0].Size, c.Size);
    EXPECT_EQ(def->IsVarSize, c.VarSize);
    EXPECT_TRUE(r->CheckIndexDefinition(*def)) << U8(services_->LastErrorMsg());
  }
}

// Every way a definition can fail, with its recorded error.
TEST_F(IndexDefs, DefinitionErrors) {
  struct Case {
    int16_t Level;
    const char16_t* Spec;
    int16_t Code;
    const char16_t* InMessage;
  } cases[] = {
      {6, u"", err::kInvalidIndexSpecification, u""},
      {6, u"(Nr", err::kInvalidIndexSpecification, u"(Nr"},
      {6, u"(", err::kInvalidIndexSpecification, u"("},
      {6, u"()", err::kInvalidIndexSpecification, u""},
      {6, u"Nr,,Name", err::kInvalidIndexSpecification, u"Nr,,Name"},
      {6, u"Nr,Unbekannt", err::kInvalidIndexSpecification, u"Unbekannt"},
      {6, u"7", err::kInvalidIndexSpecification, u"7"},
      {6, u"{Nr", err::kInvalidIndexSpecification, u"{Nr"},
      {6, u"(Unbekannt)", err::kInvalidIndexSpecification, u"Unbekannt"},
      {6, u"(blob)", err::kInvalidIndexSpecification, u"blob"},
      {6, u"(fail)", err::kInvalidNumber, u"fail"},
      {3, u"Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr", err::kHierarchicalIndexTooDeep, u""},
      // A later unknown column still ends the scan with its own error.
      {3, u"Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Falsch", err::kInvalidIndexSpecification, u"Falsch"},
  };
  // Each failure returns the negated code, leaves def null and records that code. An empty
  // InMessage always passes, because find of an empty string returns 0.
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    SCOPED_TRACE(U8(c.Spec));
    // Clearing first makes sure the recorded code comes from this call and not an earlier one.
    services_->ClearLastError();
    std::unique_ptr<TZelSortDef> def;
    EXPECT_EQ(rel->CalcIndexDefinition(c.Spec, false, def), -c.Code);
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(services_->LastErrorCode(), c.Code);
    EXPECT_NE(services_->LastErrorMsg().find(c.InMessage), String::npos) << U8(services_->LastErrorMsg());
  }
  // Eleven levels are refused at level 3 and taken at level 4.
  std::unique_ptr<TZelSortDef> def;
  // The same eleven levels pass at level 4, so the limit that fails at level 3 depends on the
  // level.
  EXPECT_EQ(Rel(4)->CalcIndexDefinition(u"Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr,Nr", false, def), 0);
  EXPECT_EQ(def->LevelCount, 11);
}

TEST_F(IndexDefs, CheckErrors) {
  // A 200-character string type at level 3. It is added as column 5 "Gross" only for the level-3
  // case, where three 201-byte levels exceed the entry size.
  auto bigString = T::GetStringType(ctString, false, 3, u"", 200);
  struct Case {
    int16_t Level;
    std::function<void(TZelSortDef&)> Make;
    int16_t Code;
    const char16_t* InMessage;
  } cases[] = {
      {5, [](TZelSortDef& d) { d.AddLevel(2, ctString, 21); d.IsVarSize = true; }, err::kFeatureNotAtLevel,
       u"Variable size"},
      {6, [](TZelSortDef& d) { d.AddLevel(1, ctInteger, 4); d.AddLevel(9, ctInteger, 4); },
       err::kInvalidIndexSpecification, u"Level 2"},
      {6, [](TZelSortDef& d) { d.AddLevel(1, ctSmallInt, 4); }, err::kInvalidIndexSpecification, u"Nr"},
      {6, [](TZelSortDef& d) { d.AddLevel(1, ctInteger, 3); }, err::kInvalidIndexSpecification, u"Nr"},
      {6, [](TZelSortDef& d) { d.AddLevel(2, ctString, 30); }, err::kInvalidIndexSpecification, u"Name"},
      {6, [](TZelSortDef& d) { d.AddLevel(4, ctMemo, 4); }, err::kInvalidIndexSpecification, u"Notiz"},
      {6, [](TZelSortDef& d) { d.AddLevel(1, 25, 8); }, err::kInvalidIndexSpecification, u"Nr"},
      {3, [](TZelSortDef& d) { d.AddLevel(5, ctString, 201); d.AddLevel(5, ctString, 201); d.AddLevel(5, ctString, 201); },
       err::kIndexDataTooLarge, u"Gross, Gross, Gross"},
  };
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    if (c.Level == 3) rel->AddColumn(u"Gross", bigString);
    TZelSortDef def(u"Probe");
    c.Make(def);
    // The size is set from the levels themselves, so each case fails on its level contents and not
    // on a wrong total.
    def.SetSize(CalcIndexInfoSize(def, c.Level));
    services_->ClearLastError();
    EXPECT_FALSE(rel->CheckIndexDefinition(def));
    EXPECT_EQ(services_->LastErrorCode(), c.Code);
    EXPECT_NE(services_->LastErrorMsg().find(c.InMessage), String::npos) << U8(services_->LastErrorMsg());
  }
  // A string prefix and a relation-table part of 4 bytes pass.
  auto rel = Rel(6);
  TZelSortDef def(u"Probe");
  // A length of 5 below Name's column size is taken as a prefix, unlike the 30 that fails above.
  // Type 25 passes with 4 bytes where 8 failed.
  def.AddLevel(2, ctString, 5);
  def.AddLevel(3, ctWideString, 6, true);
  def.AddLevel(1, 25, 4);
  def.SetSize(CalcIndexInfoSize(def, 6));
  EXPECT_TRUE(rel->CheckIndexDefinition(def)) << U8(services_->LastErrorMsg());
}

TEST_F(IndexDefs, IndexableTypes) {
  // Every code in the range, -1 included, counts as indexable except memo, blob, relation and wide
  // memo.
  for (int16_t code = -1; code <= 22; ++code) {
    const bool expected = code != ctMemo && code != ctBlob && code != ctRelation && code != ctWideMemo;
    EXPECT_EQ(TZelRelation::CanIndexColumnType(code), expected) << code;
  }
}

TEST_F(IndexDefs, SystemIndexDefinitions) {
  for (int16_t level : {3, 6}) {
    auto rel = NewRelation(level);
    auto idType = T::GetDataType(ctRecordId, false, level);
    auto id = std::make_unique<TZelRecordIdColumnDef>(u"Id", 0, idType);
    id->SetIndexSpec(u"Name");
    id->SetUniqueIdInfo(true);
    rel->ColumnDefs().Add(std::move(id));
    rel->AddColumn(u"Name", T::GetStringType(ctString, false, level, u"", 20));
    rel->AddColumn(u"L1", T::GetDataType(ctLink, false, level));
    rel->AddColumn(u"L2", T::GetDataType(ctLink, false, level), kColUniqueIdInfo);  // no link index
    rel->AddColumn(u"L3", T::GetDataType(ctLink, false, level));
    rel->UpdateColumnInfo();

    // -1 builds the record-id index on column 1. -2 builds the unique id index from the spec set
    // on the id column, which gives Name at column 2.
    auto inr = rel->BuildSysIndexDef(-1);
    ASSERT_NE(inr, nullptr);
    EXPECT_EQ(inr->Name(), rel->GetSysIndexName(-1));
    EXPECT_EQ(inr->Items[0], (TZelSortLevel{uint8_t(ctRecordId), 1, 4, false}));
    EXPECT_EQ(inr->Size(), 8);
    auto idDef = rel->BuildSysIndexDef(-2);
    ASSERT_NE(idDef, nullptr);
    EXPECT_TRUE(idDef->IsUnique);
    EXPECT_EQ(idDef->Items[0].ColumnNo, 2);
    // Link indexes count only links that have one. L2 carries kColUniqueIdInfo and is skipped, so
    // the second link index is L3 at column 5 and a third is null.
    auto link2 = rel->BuildSysIndexDef(2);
    ASSERT_NE(link2, nullptr);
    EXPECT_EQ(link2->Items[0], (TZelSortLevel{uint8_t(ctLink), 5, 4, false}));
    EXPECT_EQ(rel->BuildSysIndexDef(3), nullptr);
    EXPECT_EQ(rel->BuildSysIndexDef(-3), nullptr);
    EXPECT_EQ(rel->BuildSysIndexDef(10), nullptr);
  }
  // Without a record-id column, neither system index definition exists.
  auto plain = NewRelation(6);
  plain->AddColumn(u"Nr", T::GetDataType(ctInteger, false, 6));
  EXPECT_EQ(plain->BuildSysIndexDef(-1), nullptr);
  EXPECT_EQ(plain->BuildSysIndexDef(-2), nullptr);
}

TEST_F(IndexDefs, IndexTextOfAnIndex) {
  auto rel = Rel(6);
  std::unique_ptr<TZelSortDef> def;
  ASSERT_EQ(rel->CalcIndexDefinition(u"-Name,Nr", false, def), 0);
  // The flag true writes the definition back with column names and a space after each comma.
  EXPECT_EQ(rel->CalcIndexSpecification(*def, true, false, 0, false), u"-Name, Nr");
  const int slot = AddIndex(*rel, u"ByName", *def);
  EXPECT_EQ(rel->GetIndexSpecification(TZelIndexNo(slot), false, false, 0, true), u"${Name}, -${Nr}");
  // No index is in the slot after the one added, so its text is empty.
  EXPECT_EQ(rel->GetIndexSpecification(TZelIndexNo(slot + 1), true, false, 0, false), u"");
  // This closes the index files AddIndex opened. Every test here that adds an index ends this way.
  rel->CloseIndexes();
}

}  // namespace
