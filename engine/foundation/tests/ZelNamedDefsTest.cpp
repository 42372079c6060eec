/*
 * Tests the named definition list and its comma-text helpers. It covers lookup and deletion by
 * name under the engine's name comparison, and typed access that throws for the wrong kind or
 * index. It also covers the two comma splitters, and foreign key definitions, which keep column
 * names in a stored form with a leading "$" and hand them out stored or bare.
 */
#include "engine/foundation/values/ZelNamedDefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/testsupport/ZelTestSupport.h"

namespace {

// These converters let expectations be written as UTF-8 literals, including non-ASCII letters.
std::string U8(const String& s) { return os::StringToUtf8(s); }
String Utf(const char* s) { return os::Utf8ToString(s); }

// A definition with nothing but its name.
class PlainDef : public TZelNamedDef {
 public:
  using TZelNamedDef::TZelNamedDef;
  // The clone copies only the name, which is all this definition holds.
  std::unique_ptr<TZelNamedDef> Clone() const override { return std::make_unique<PlainDef>(Name()); }
};

class NamedDefs : public zeltest::EngineTest {};

TEST_F(NamedDefs, FindByNameUsesTheEngineNameComparison) {
  TZelNamedDefs list;
  list.Add(std::make_unique<PlainDef>(u"Key1"));
  list.Add(std::make_unique<PlainDef>(Utf("Straße")));
  list.Add(std::make_unique<PlainDef>(Utf("Größe")));

  struct Case {
    const char* name;
    int index;
  } cases[] = {
      {"STRASSE", 1}, {"strasse", 1}, {"Straße", 1}, {"GROSSE", 2}, {"grösse", 2},
      {"Grösse", 2},  {"KEY1", 0},    {"Key", -1},   {"", -1},      {"Key12", -1},
  };
  // Matching ignores case and pairs ß with SS, so "GROSSE" and "grösse" both find "Größe". The
  // whole name must match, so "Key" and "Key12" miss "Key1", and an empty name finds nothing.
  for (const auto& c : cases) EXPECT_EQ(list.FindByName(Utf(c.name)), c.index) << c.name;

  // Deletion uses the same comparison, so the lowercase ss form removes "Straße", while an absent
  // name changes nothing.
  list.DeleteByName(u"strasse");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindByName(u"STRASSE"), -1);
  list.DeleteByName(u"absent");  // nothing happens
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(NamedDefs, TypedAccessRaisesForAnotherKind) {
  TZelNamedDefs list;
  list.Add(std::make_unique<PlainDef>(u"p"));
  list.Add(std::make_unique<TZelForeignKeyDef>(u"fk", traNone, traNone, u"Id", u"Parent", u"A"));
  // GetDefAs returns the definition cast to the requested kind. Index 0 holds a PlainDef, so it
  // throws EInvalidCast; index 2 is past the end, so GetNamedDef throws EListError.
  EXPECT_EQ(list.GetDefAs<TZelForeignKeyDef>(1)->ParentTableName(), u"Parent");
  EXPECT_THROW(list.GetDefAs<TZelForeignKeyDef>(0), EInvalidCast);
  EXPECT_THROW(list.GetNamedDef(2), EListError);
}

// ---- comma text ----------------------------------------------------------------------------------

TEST(CommaText, ReadsAndWritesTheRunTimeLibraryForm) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"A", {"A"}},
      {"A,B", {"A", "B"}},
      {" A , B ", {"A", "B"}},
      {"A B", {"A", "B"}},  // a blank separates too
      {"\"First Name\",B", {"First Name", "B"}},
      {"\"a,b\",\"say \"\"hi\"\"\"", {"a,b", "say \"hi\""}},
      {"A,", {"A", ""}},  // a comma at the end adds an empty item
      {"A,,B", {"A", "", "B"}},
      {"\"\"", {""}},
      {"$A,$B", {"$A", "$B"}},
      {"\"open", {"open"}},  // an unclosed quote ends at the text's end
  };
  // CommaTextToStrings splits at commas and at blanks outside quotes, and trims around items. It
  // undoubles quotes inside quoted items and turns a trailing comma into an empty last item.
  for (const auto& c : cases) {
    std::vector<String> items = zel::CommaTextToStrings(Utf(c.text));
    std::vector<std::string> got;
    for (const String& s : items) got.push_back(U8(s));
    EXPECT_EQ(got, c.items) << c.text;
  }

  // Writing quotes exactly what reading would split, so every list survives.
  std::vector<std::vector<String>> lists = {
      {},
      {u""},
      {u"A"},
      {u"A", u"B"},
      {u"First Name", u"x"},
      {u"a,b", u"say \"hi\""},
      {u"", u"B"},
      {u"tab\there"},
  };
  // StringsToCommaText quotes items that hold a blank, a comma or a quote, and also an empty item,
  // so splitting its text gives the same list back.
  for (const auto& list : lists) EXPECT_EQ(zel::CommaTextToStrings(zel::StringsToCommaText(list)), list);
  EXPECT_EQ(zel::StringsToCommaText({u"A", u"First Name"}), u"A,\"First Name\"");
  EXPECT_EQ(zel::StringsToCommaText({u""}), u"\"\"");
}

TEST(CommaText, ListsSplitAtCommasOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"  ", {}},
      {"A", {"A"}},
      {"A,B", {"A", "B"}},
      {" First Name , B ", {"First Name", "B"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"A,", {"A", ""}},
      {",A", {"", "A"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  // CommaListToStrings splits only at commas, so a blank inside an item stays. Text of blanks
  // alone yields no items, while a leading or trailing comma adds an empty item.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const String& s : zel::CommaListToStrings(Utf(c.text))) got.push_back(U8(s));
    EXPECT_EQ(got, c.items) << c.text;
  }
}

// ---- foreign keys ----------------------------------------------------------------------------------

TEST_F(NamedDefs, ForeignKeyNamesAsStoredAndBare) {
  // CreateStr takes bare names and stores each with a leading "$". ColumnNamesStr gives them back
  // bare, and GetColumnNamesZel gives them as stored comma text.
  auto fk = TZelForeignKeyDef::CreateStr(u"fk1", traCascade, traSetNull, u"Id", u"Parent", u"A,B");
  EXPECT_EQ(fk->ColumnCount(), 2);
  EXPECT_EQ(fk->GetColumnName(0), u"$A");
  EXPECT_EQ(fk->GetColumnName(1), u"$B");
  EXPECT_EQ(fk->GetParentColumnName(0), u"$Id");
  EXPECT_EQ(fk->ColumnNamesStr(), u"A,B");
  EXPECT_EQ(fk->GetColumnNamesZel(), u"$A,$B");
  EXPECT_EQ(fk->ParentColumnNamesStr(), u"Id");
  EXPECT_EQ(fk->GetParentColumnNamesZel(), u"$Id");
  EXPECT_EQ(fk->DeleteAction(), traCascade);
  EXPECT_EQ(fk->UpdateAction(), traSetNull);
  EXPECT_THROW(fk->GetColumnName(2), EListError);

  // Names given without "$" stay as they are; a lone "$" becomes empty.
  TZelForeignKeyDef plain(u"fk2", traNone, traNone, u"Id", u"Parent", u"A,$,\"Last Name\"");
  // The constructor takes the stored form as given: "A" stays without "$", and the quoted name is
  // kept unquoted but re-quoted by GetColumnNamesZel.
  EXPECT_EQ(plain.ColumnNamesStr(), u"A,,Last Name");
  EXPECT_EQ(plain.GetColumnNamesZel(), u"A,$,\"Last Name\"");

  // The blank after the comma is dropped, and both names lose their "$" in the bare form.
  plain.SetColumnNamesZel(u"$X, $Y");
  EXPECT_EQ(plain.ColumnNamesStr(), u"X,Y");
  plain.SetParentColumnNamesZel(u"");
  EXPECT_EQ(plain.ParentColumnCount(), 0);
  // AddParentColumnName takes a stored name, so "$Z" reads back bare as "Z".
  plain.AddParentColumnName(u"$Z");
  EXPECT_EQ(plain.ParentColumnNamesStr(), u"Z");
}

// The table headers keep a foreign key as text: the level 5-6 header the
// bare names (read back with CreateStr), the older headers the names as
// stored (read back with the constructor).
TEST_F(NamedDefs, ForeignKeyStoredFormsRoundTrip) {
  auto fk = TZelForeignKeyDef::CreateStr(u"fk", traSetNull, traCascade, u"Id,\"Sub Id\"", u"Parent Table",
                                         u"A,\"B C\"");
  ASSERT_EQ(fk->ColumnCount(), 2);
  EXPECT_EQ(fk->GetColumnName(1), u"$B C");

  // Passing the bare strings back through CreateStr must rebuild the same stored names, "$B C"
  // included.
  auto level6 = TZelForeignKeyDef::CreateStr(fk->Name(), fk->DeleteAction(), fk->UpdateAction(),
                                             fk->ParentColumnNamesStr(), fk->ParentTableName(),
                                             fk->ColumnNamesStr());
  // The bare form is not quoted; reading it splits at commas only, so a
  // name with a blank survives.
  EXPECT_EQ(level6->ColumnNames(), fk->ColumnNames());
  EXPECT_EQ(level6->ParentColumnNames(), fk->ParentColumnNames());
  EXPECT_EQ(level6->ColumnNamesStr(), u"A,B C");

  // The stored strings are quoted where needed, so the constructor's split keeps "$B C" whole.
  TZelForeignKeyDef older(fk->Name(), fk->DeleteAction(), fk->UpdateAction(), fk->GetParentColumnNamesZel(),
                          fk->ParentTableName(), fk->GetColumnNamesZel());
  EXPECT_EQ(older.ColumnNames(), fk->ColumnNames());
  EXPECT_EQ(older.ParentColumnNames(), fk->ParentColumnNames());

  auto plain = TZelForeignKeyDef::CreateStr(u"fk2", traNone, traNone, u"Id", u"P", u"A,B");
  auto back = TZelForeignKeyDef::CreateStr(plain->Name(), plain->DeleteAction(), plain->UpdateAction(),
                                           plain->ParentColumnNamesStr(), plain->ParentTableName(),
                                           plain->ColumnNamesStr());
  EXPECT_EQ(back->ColumnNames(), plain->ColumnNames());
  EXPECT_EQ(back->ParentColumnNames(), plain->ParentColumnNames());
}

TEST_F(NamedDefs, ForeignKeyCloneDropsTheResolvedFields) {
  TZelForeignKeyDef fk(u"fk", traSetDefault, traCascade, u"Id,\"Sub Id\"", u"Parent", u"$A,\"$B C\"");
  fk.SetChildIndexNo(7);
  fk.SetParentRltnIdx(12);
  fk.SetParentIndexNo(3);
  // CloneDef keeps the name, columns, parent table and actions, but resets the child index, parent
  // relation index and parent index numbers to 0.
  auto copy = zel::CloneDef(fk);
  EXPECT_EQ(copy->Name(), u"fk");
  EXPECT_EQ(copy->ColumnNames(), fk.ColumnNames());
  EXPECT_EQ(copy->ParentColumnNames(), fk.ParentColumnNames());
  EXPECT_EQ(copy->ParentTableName(), u"Parent");
  EXPECT_EQ(copy->DeleteAction(), traSetDefault);
  EXPECT_EQ(copy->UpdateAction(), traCascade);
  EXPECT_EQ(copy->ChildIndexNo(), 0);
  EXPECT_EQ(copy->ParentRltnIdx(), 0);
  EXPECT_EQ(copy->ParentIndexNo(), 0);
}

}  // namespace
