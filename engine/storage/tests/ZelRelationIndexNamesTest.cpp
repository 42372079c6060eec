/*
 * Checks how a relation names, classifies and parses its indexes, temporary indexes, index files
 * and link-table files at file levels 3 to 6. It also covers which names are refused for leaving
 * the table directory, the standard table name taken from a path, the limits of each level and the
 * lookup of index numbers by name. Each case builds a fresh relation through the fixture's Rel
 * helper, so no case depends on another's state. Most checks are driven by tables of cases, and
 * each failure message carries the case's name.
 */
#include <gtest/gtest.h>

#include "engine/storage/tests/IndexRelationSupport.h"

namespace {

using namespace indextest;

// Fixture whose Rel gives a relation of the given level with file name, a D/ directory and the
// standard table name derived from that file; the expected names below rely on the Kunden table
// part and the D/ prefix.
class IndexNames : public IndexTest {
 protected:
  std::unique_ptr<IndexedRelation> Rel(int16_t level, const String& file = u"Kunden.dat") {
    auto rel = NewRelation(level);
    rel->FileName = file;
    rel->Directory = u"D/";
    // The standard name is derived from the file name passed in, so level-3 names built from the
    // table, such as Kunden.inr, follow whichever file the case gives.
    rel->SetStdName(TZelRelation::CalcStdTableName(file));
    return rel;
  }
};

// From level 4 on, sys_ names in any letter case are ADL or constraint indexes by their suffix
// (sys_In0 and sys_Inx are constraints, sys_In10 is ADL), only lowercase tmp is temporary, and
// anything else is a user index. At level 3 the extension after the table name decides, and an
// unrecognised one such as in0, in10 or txt gives unknown.
TEST_F(IndexNames, KindsByLevel) {
  struct Case {
    int16_t Level;
    const char16_t* Name;
    TZelIndexKind Kind;
  } cases[] = {
      {4, u"Name.ind", tikUser},       {4, u"sys_Id", tikAdl},          {5, u"SYS_INR", tikAdl},
      {6, u"sys_in3", tikAdl},         {6, u"sys_In10", tikAdl},        {6, u"sys_In0", tikConstraint},
      {6, u"sys_Inx", tikConstraint},  {5, u"sys_Primary", tikConstraint}, {6, u"sys_FKOrte", tikConstraint},
      {6, u"tmp1", tikTemporary},      {6, u"Tmp1", tikUser},           {4, u"Name", tikUser},
      {3, u"Name", tikUser},           {3, u"Name.IND", tikUser},       {3, u"~Tab.$$i", tikUser},
      {3, u"Kunden.$01", tikTemporary}, {3, u"Kunden.inr", tikAdl},     {3, u"Kunden.ID", tikAdl},
      {3, u"Kunden.in9", tikAdl},      {3, u"Kunden.in0", tikUnknown},  {3, u"Kunden.txt", tikUnknown},
      {3, u"Kunden.in10", tikUnknown},
  };
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    EXPECT_EQ(rel->GetIndexKind(c.Name), c.Kind) << U8(c.Name) << " at level " << c.Level;
  }
}

// System index types map both ways at every level: -1, -2, -3 and positive slot numbers. Level 3
// builds the name from the table name, with type -3 being the bare table name, while levels 4 to 6
// use a sys_ prefix.
TEST_F(IndexNames, SystemNamesAndNumbers) {
  struct Case {
    int16_t Level;
    int16_t Type;
    const char16_t* Name;
  } cases[] = {
      {6, -1, u"sys_Inr"},     {5, -2, u"sys_Id"},      {4, -3, u"sys_Primary"}, {6, 1, u"sys_In1"},
      {4, 9, u"sys_In9"},      {3, -1, u"Kunden.inr"},  {3, -2, u"Kunden.id"},   {3, -3, u"Kunden"},
      {3, 4, u"Kunden.in4"},
  };
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    SCOPED_TRACE(U8(c.Name));
    // Each pair is checked in both directions, so name and type must round-trip.
    EXPECT_EQ(rel->GetSysIndexName(c.Type), c.Name);
    EXPECT_EQ(rel->GetSysIndexType(c.Name), c.Type);
  }
  struct None {
    int16_t Level;
    const char16_t* Name;
  } none[] = {{6, u"sys_In0"}, {6, u"sys_In10"}, {5, u"Name"}, {3, u"Orte.inr"}, {3, u"Kunden.in0"}};
  // A name with no system type gives -9999; this includes numbers without a name, such as 0 and
  // 10, and a level-3 name built on another table (Orte instead of Kunden).
  for (const None& c : none) EXPECT_EQ(Rel(c.Level)->GetSysIndexType(c.Name), -9999) << U8(c.Name);
  // Any case names the same index; numbers without a name have none.
  EXPECT_EQ(Rel(6)->GetSysIndexType(u"SYS_INR"), -1);
  EXPECT_EQ(Rel(3)->GetSysIndexType(u"KUNDEN.IN2"), 2);
  EXPECT_EQ(Rel(6)->GetSysIndexName(10), u"");
  EXPECT_EQ(Rel(3)->GetSysIndexName(0), u"");
  // Up to level 3 the table part is cut to 40 characters.
  const String longName(45, u'a');
  EXPECT_EQ(Rel(3, longName + u".dat")->GetSysIndexName(-1), String(40, u'a') + u".inr");
}

// From level 4 on, temporary names are tmp with three digits; at level 3 they are the table name
// with a $ extension of two digits, so 42 becomes tmp042 and 1 becomes Kunden.$01. Each name reads
// back to its number and classifies as temporary.
TEST_F(IndexNames, TemporaryNamesReadBack) {
  struct Case {
    int16_t Level;
    int32_t Number;
    const char16_t* Name;
  } cases[] = {{6, 1, u"tmp001"}, {4, 42, u"tmp042"}, {5, 999, u"tmp999"}, {3, 1, u"Kunden.$01"}, {3, 99, u"Kunden.$99"}};
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    EXPECT_EQ(rel->CalcTempIndexName(c.Number), c.Name);
    EXPECT_EQ(rel->GetTempIndexNumber(c.Name), c.Number) << U8(c.Name);
    EXPECT_EQ(rel->GetIndexKind(c.Name), tikTemporary) << U8(c.Name);
  }
  // Letters after tmp, a bare tmp, or a level-3 name without the temporary extension give -1.
  EXPECT_EQ(Rel(6)->GetTempIndexNumber(u"tmpabc"), -1);
  EXPECT_EQ(Rel(6)->GetTempIndexNumber(u"tmp"), -1);
  EXPECT_EQ(Rel(3)->GetTempIndexNumber(u"Kunden"), -1);
}

// The index file path is the directory plus the table name, a ! and the index name from level 4
// on, with .zeli at level 6 and .ind at levels 4 and 5. At level 3 it is just the index name with
// .ind, or with .$$i when the table name starts with ~; a name that already has an extension keeps
// it.
TEST_F(IndexNames, IndexAndLinkTableFiles) {
  struct Case {
    int16_t Level;
    const char16_t* Table;
    const char16_t* Index;
    const char16_t* File;
  } cases[] = {
      {6, u"Kunden.zelt", u"Name", u"D/Kunden!Name.zeli"}, {5, u"Kunden.dat", u"Name", u"D/Kunden!Name.ind"},
      {4, u"~Kunden.dat", u"Name", u"D/~Kunden!Name.ind"}, {3, u"Kunden.dat", u"Name", u"D/Name.ind"},
      {3, u"~Kunden.dat", u"Name", u"D/Name.$$i"},         {3, u"~Kunden.dat", u"Name.x", u"D/Name.x"},
      {3, u"Kunden.dat", u"Kunden.inr", u"D/Kunden.inr"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rel(c.Level, c.Table)->CalcIndexFileName(c.Index), c.File) << U8(c.File);

  // At level 6 a column's link table is a file named after the table with rel_ and the column,
  // keeping .zelt; below level 6 it is the column name with .rel. Unlike index files, no directory
  // is put in front. The static form takes the level as an argument, the member form uses the
  // relation's own.
  EXPECT_EQ(TZelRelation::CalcRelTableFileName(u"Kunden.zelt", u"Orte", 6), u"Kunden!rel_Orte.zelt");
  EXPECT_EQ(TZelRelation::CalcRelTableFileName(u"Kunden.zelt", u"Orte", 5), u"Orte.rel");
  EXPECT_EQ(Rel(6, u"Kunden.zelt")->CalcRelTableFileName(u"Orte"), u"Kunden!rel_Orte.zelt");
  EXPECT_EQ(Rel(4)->CalcRelTableFileName(u"Orte"), u"Orte.rel");
}

// Names from SQL or from a table file become file names: one that reaches
// out of the table's directory is refused before any file is named.
TEST_F(IndexNames, NamesLeavingTheDirectoryAreRefused) {
  // The refused names cover a parent step, both kinds of path separator, a drive colon, . and ..,
  // and control characters including NUL at the front.
  const String refused[] = {u"../x", u"a/b", u"a\\b", u"C:x", u".", u"..", String(u"a") + char16_t(10),
                            String(1, char16_t(0)) + u"x", u"\x1f"};
  // Every refused name is tried at each level with both builders. The index builder must throw
  // kInvalidIndexName and the link-table builder kInvalidIdentifier; reaching the line after
  // either call counts as a failure.
  for (int16_t level : {3, 4, 5, 6}) {
    auto rel = Rel(level);
    for (const String& name : refused) {
      SCOPED_TRACE(testing::Message() << "level " << level << " name " << U8(name));
      try {
        rel->CalcIndexFileName(name);
        ADD_FAILURE() << "index name accepted";
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), err::kInvalidIndexName);
      }
      try {
        rel->CalcRelTableFileName(name);
        ADD_FAILURE() << "column name accepted";
      } catch (const EZelEngine& e) {
        EXPECT_EQ(e.Code(), err::kInvalidIdentifier);
      }
    }
    // Dots inside a name are no way out.
    EXPECT_NO_THROW(rel->CalcIndexFileName(u"a..b"));
    EXPECT_NO_THROW(rel->CalcRelTableFileName(u"...x"));
  }
}

TEST_F(IndexNames, StandardTableNames) {
  struct Case {
    const char16_t* Path;
    const char16_t* Std;
  } cases[] = {{u"C:\\Daten\\Kunden.DAT", u"Kunden"}, {u"/daten/Kunden.zelt", u"Kunden"},
               {u"Kunden.txt", u"Kunden.txt"},       {u"Kunden", u"Kunden"},
               {u"a.b/Kunden.Zelt", u"Kunden"},      {u"~T.dat", u"~T"}};
  for (const Case& c : cases) EXPECT_EQ(TZelRelation::CalcStdTableName(c.Path), c.Std) << U8(c.Path);
}

// Level 3 has its own limits and levels 4 to 6 share one set; for example, 15 index slots at level
// 3 against 50 from level 4 on.
TEST_F(IndexNames, LimitsByLevel) {
  struct Case {
    int16_t Level, Slots, Levels;
    int32_t EntrySize;
    int16_t Expression;
  } cases[] = {{3, 15, 10, 512, 40}, {4, 50, 256, 32767, 255}, {5, 50, 256, 32767, 255}, {6, 50, 256, 32767, 255}};
  for (const Case& c : cases) {
    auto rel = Rel(c.Level);
    EXPECT_EQ(rel->GetMaxIndexCount(), c.Slots);
    EXPECT_EQ(rel->GetMaxIndLevelCount(), c.Levels);
    EXPECT_EQ(rel->GetMaxIndSize(), c.EntrySize);
    EXPECT_EQ(rel->GetMaxIndexExpressionLength(), c.Expression);
  }
}

// Index numbers by name: system names by the relation's system slots, other
// names by the index files in the slots; none records error 36.
TEST_F(IndexNames, IndexNumbersByName) {
  for (int16_t level : {3, 6}) {
    auto rel = Rel(level);
    rel->AddColumn(u"Nr", TZelDataType::GetDataType(ctInteger, false, level));
    TZelSortDef def(u"x");
    def.AddLevel(1, ctInteger, 4);
    def.SetSize(8);
    AddIndex(*rel, u"Erste", def);
    AddIndex(*rel, u"Zweite", def);
    // The three numbers are the slots of system types -1, -2 and -3, as the lookups below show: -1
    // is in slot 1, -3 in slot 0 and -2 in none.
    rel->SetIndexNumbers(1, -1, 0);
    EXPECT_EQ(rel->GetIndexNo(u"Zweite"), 1);
    // Lookup by name ignores letter case, and at level 3 it also accepts the index's file name
    // with .ind.
    EXPECT_EQ(rel->GetIndexNo(u"erste"), 0);
    if (level == 3) EXPECT_EQ(rel->GetIndexNo(u"Erste.ind"), 0);
    EXPECT_EQ(rel->GetIndexNo(rel->GetSysIndexName(-1)), 1);
    EXPECT_EQ(rel->GetIndexNo(rel->GetSysIndexName(-3)), 0);
    // The error is cleared first, so the code read after the failing lookup can only come from
    // that lookup.
    services_->ClearLastError();
    EXPECT_LT(rel->GetIndexNo(rel->GetSysIndexName(-2)), 0);
    EXPECT_EQ(services_->LastErrorCode(), err::kIndexNotFoundOrInvalid);
    EXPECT_LT(rel->GetIndexNo(u"Dritte"), 0);
    // The recorded message must name the index that was not found.
    EXPECT_NE(services_->LastErrorMsg().find(u"Dritte"), String::npos);

    // GetSysIndexNo maps a type to its slot or -1: 0 and the slotless -2 give -1, and the positive
    // type 2 gives 3.
    EXPECT_EQ(rel->GetSysIndexNo(0), -1);
    EXPECT_EQ(rel->GetSysIndexNo(-1), 1);
    EXPECT_EQ(rel->GetSysIndexNo(-2), -1);
    EXPECT_EQ(rel->GetSysIndexNo(-3), 0);
    EXPECT_EQ(rel->GetSysIndexNo(2), 3);
    rel->CloseIndexes();
  }
}

}  // namespace
