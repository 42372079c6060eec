// The definition collections: engine field definitions paired with the
// framework's, copies from both, the tables a database opens, and foreign
// keys and full-text indexes.
#include <gtest/gtest.h>

#include "engine/client/ZelDataSetDefs.h"
#include "platform/os/DateTimeTypes.h"

namespace {

using namespace zelds;

// A converts an engine String to UTF-8 so gtest can compare it with narrow literals and print it
// on failure.
std::string A(const String& Text) { return os::StringToUtf8(Text); }

// Each engine definition added to defs_ gets its framework pair in base_. base_ is declared first,
// so it is built before defs_ and destroyed after it.
class FieldDefPairs : public ::testing::Test {
 protected:
  TFieldDefs base_{nullptr};
  TZelFieldDefs defs_{nullptr, base_};
};

TEST_F(FieldDefPairs, AddingMakesBothMembers) {
  // The required flag, the collation text and the size all take effect: on the framework side as
  // Required and Size, and on the engine side as Nullable false and Spec.
  TZelFieldDef& name = defs_.Add(u"Name", dtWideString, true, u"HUN", 30);
  defs_.Add(u"Qty", dtInteger, 0);
  defs_.Add(u"Kind", dtEnum, false, 0);
  ASSERT_EQ(base_.Count(), 3);
  EXPECT_EQ(defs_.Count(), 3);
  EXPECT_EQ(A(base_.Items(0).Name()), "Name");
  EXPECT_EQ(base_.Items(0).DataType(), ftWideString);
  EXPECT_EQ(base_.Items(0).Size(), 30);
  EXPECT_TRUE(base_.Items(0).Required());
  EXPECT_FALSE(name.Nullable());
  EXPECT_EQ(A(name.Spec), "HUN");
  EXPECT_EQ(base_.Items(1).DataType(), ftInteger);
  EXPECT_FALSE(base_.Items(1).Required());
  // The collation is for text columns only.
  EXPECT_EQ(defs_.Items(2).Spec, String());
  // Add returns the stored item itself, not a copy. FieldDefId reports the ID of its framework
  // pair.
  EXPECT_EQ(&defs_.Items(0), &name);
  EXPECT_EQ(name.FieldDefId(), base_.Items(0).ID());
}

TEST_F(FieldDefPairs, TheEngineTypeFollowsTheFrameworkType) {
  TZelFieldDef& def = defs_.Add(u"Price", dtInteger, 0);
  // A framework type set directly is seen through DataTypeZel, so ftFloat reads back as dtFloat.
  // Setting dtLink writes ftWideString to the framework side, and dtByte writes ftSmallint.
  base_.Items(0).SetDataType(ftFloat);
  EXPECT_EQ(def.DataTypeZel(), dtFloat);
  def.SetDataTypeZel(dtLink);
  EXPECT_EQ(base_.Items(0).DataType(), ftWideString);
  // A framework type of the same mapping keeps the finer engine type.
  EXPECT_EQ(def.DataTypeZel(), dtLink);
  def.SetDataTypeZel(dtByte);
  EXPECT_EQ(def.DataTypeZel(), dtByte);
  EXPECT_EQ(base_.Items(0).DataType(), ftSmallint);
}

TEST_F(FieldDefPairs, FrameworkDefinitionsGetTheirPairOnTheSpot) {
  // Definitions added straight to base_ get engine pairs with mapped types: ftWord reads as
  // dtInteger and ftCurrency as dtFloat.
  base_.Add(u"Count", ftWord);
  base_.Add(u"Amount", ftCurrency);
  EXPECT_EQ(defs_.Items(0).DataTypeZel(), dtInteger);
  EXPECT_EQ(defs_.Items(1).DataTypeZel(), dtFloat);
  // Asking for the same item twice gives the same object, so a pair made on first access is kept.
  EXPECT_EQ(&defs_.Items(1), &defs_.Items(1));
  EXPECT_EQ(A(defs_.FieldByName(u"AMOUNT").Name()), "Amount");
}

TEST_F(FieldDefPairs, FreeingOneMemberFreesTheOther) {
  defs_.Add(u"A", dtString, 10);
  defs_.Add(u"B", dtString, 10);
  defs_.Add(u"C", dtString, 10);
  // The engine member freed: its framework pair goes too.
  defs_.Delete(defs_.Items(1).TCollectionItem::Index());
  ASSERT_EQ(base_.Count(), 2);
  EXPECT_EQ(A(base_.Items(1).Name()), "C");
  // The framework member freed: the engine item is dropped, and one kept
  // from before reports its pair gone.
  TZelFieldDef& a = defs_.Items(0);
  base_.Delete(0);
  // After its framework pair is deleted, the kept reference still exists, but reading it throws
  // EDatabaseError. The try block checks the message through DataTypeZel as well.
  EXPECT_THROW(a.Name(), EDatabaseError);
  try {
    a.DataTypeZel();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "FieldDef does not exist.");
  }
  EXPECT_EQ(A(defs_.Items(0).Name()), "C");
  // The base-class count confirms that the engine collection itself dropped the orphaned item.
  EXPECT_EQ(defs_.TCollection::Count(), 1);
}

TEST_F(FieldDefPairs, MovingMovesThePair) {
  defs_.Add(u"A", dtString, 10);
  defs_.Add(u"B", dtInteger, 0);
  defs_.Add(u"C", dtFloat, 0);
  // Moving "A" from 0 to 2 moves it in both collections. "B" shifts to 0, and the moved item's
  // Index reports 2.
  defs_.MoveFieldDef(0, 2);
  EXPECT_EQ(A(base_.Items(2).Name()), "A");
  EXPECT_EQ(A(defs_.Items(2).Name()), "A");
  EXPECT_EQ(defs_.Items(0).DataTypeZel(), dtInteger);
  EXPECT_EQ(defs_.Items(2).Index(), 2);
}

TEST_F(FieldDefPairs, LiteralsTakeTheDefinitionsTypeAndPrecision) {
  TZelFieldDef& at = defs_.Add(u"At", dtTime, 0);
  at.SetPrecision(2);
  // With precision 2, the literal for 13:45:10.250 is "13:45".
  EXPECT_EQ(A(ZelValueToLiteral(Variant::FromDate(EncodeTime(13, 45, 10, 250)), at)), "13:45");
  TZelFieldDef& qty = defs_.Add(u"Qty", dtInteger, 0);
  try {
    // Text that is not an integer is refused for an integer definition with EConvertError, and the
    // message names the field.
    ZelValueToLiteral(Variant(u"7 or 1"), qty);
    FAIL() << "accepted";
  } catch (const EConvertError& e) {
    EXPECT_NE(A(e.Message()).find("Qty"), std::string::npos);
  }
}

TEST_F(FieldDefPairs, LookUps) {
  defs_.Add(u"Name", dtString, 10);
  // IndexOf and FieldByName match names regardless of case. Find returns nullptr on a miss, while
  // FieldByName throws.
  EXPECT_EQ(defs_.IndexOf(u"NAME"), 0);
  EXPECT_EQ(defs_.Find(u"Missing"), nullptr);
  try {
    defs_.FieldByName(u"Missing");
    FAIL() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(A(e.Message()), "Field Missing not found");
  }
}

TEST_F(FieldDefPairs, AssigningFromBothSources) {
  TFieldDefs platform(nullptr);
  platform.Add(u"Id", ftAutoInc);
  platform.Add(u"Count", ftWord);
  platform.Add(u"Amount", ftCurrency, 0, true);
  platform.Add(u"Note", ftString, 40);
  platform.Items(3).SetPrecision(3);
  defs_.Add(u"Old", dtString, 5);
  // Assigning framework definitions replaces "Old" entirely. ftAutoInc becomes dtAutoInc with Spec
  // "$1", and required, size and precision carry over.
  defs_.Assign(platform);
  ASSERT_EQ(defs_.Count(), 4);
  EXPECT_EQ(defs_.Items(0).DataTypeZel(), dtAutoInc);
  EXPECT_EQ(A(defs_.Items(0).Spec), "$1");
  EXPECT_EQ(defs_.Items(1).DataTypeZel(), dtInteger);
  EXPECT_EQ(defs_.Items(2).DataTypeZel(), dtFloat);
  EXPECT_TRUE(defs_.Items(2).Required());
  EXPECT_EQ(defs_.Items(3).Size(), 40);
  EXPECT_EQ(defs_.Items(3).Precision(), 3);

  // These engine-only fields are set before copying engine to engine. The copy carries them all,
  // keeps the finer dtByte, and fills otherBase with four pairs.
  defs_.Items(3).CalcExpression = u"$Name + 'x'";
  defs_.Items(3).InitialFieldNo = 4;
  defs_.Items(3).Options = 0x48;
  defs_.Items(1).SetDataTypeZel(dtByte);
  TFieldDefs otherBase(nullptr);
  TZelFieldDefs other(nullptr, otherBase);
  other.Assign(defs_);
  ASSERT_EQ(otherBase.Count(), 4);
  EXPECT_EQ(other.Items(1).DataTypeZel(), dtByte);
  EXPECT_EQ(A(other.Items(3).CalcExpression), "$Name + 'x'");
  EXPECT_EQ(other.Items(3).InitialFieldNo, 4);
  EXPECT_TRUE(other.Items(3).IsSpecial());
  EXPECT_TRUE(other.Items(3).HasNullIndicator());
  EXPECT_EQ(A(other.Items(0).Spec), "$1");
}

// The framework fills its definitions itself when a data set reads its
// table; none of them has an engine pair until it is asked for. A copy into
// the collection still replaces every one of them, and copying the
// collection's own definitions into it keeps them.
TEST_F(FieldDefPairs, AssigningReplacesDefinitionsThatHaveNoPairYet) {
  // fillFromTable fills base_ the way the framework does, with Clear then Add, so none of its
  // definitions has an engine pair yet.
  auto fillFromTable = [&] {
    base_.Clear();
    base_.Add(u"Name", ftWideString, 30);
    base_.Add(u"Qty", ftInteger);
  };
  TFieldDefs platform(nullptr);
  platform.Add(u"Name", ftString, 20);
  TFieldDefs otherBase(nullptr);
  TZelFieldDefs other(nullptr, otherBase);
  other.Add(u"Name", dtEnum, 0);
  other.Add(u"Code", dtInteger, 0);
  other.Add(u"Qty", dtFloat, 0);

  fillFromTable();
  // base_ held two unpaired definitions, yet the copy leaves exactly the one from platform, with
  // its size 20.
  defs_.Assign(platform);
  ASSERT_EQ(defs_.Count(), 1);
  EXPECT_EQ(defs_.Items(0).Size(), 20);

  fillFromTable();
  // Copying from an engine collection brings all three definitions with their engine types:
  // dtFloat for Qty, not the dtInteger left by the fill.
  defs_.Assign(other);
  ASSERT_EQ(defs_.Count(), 3);
  EXPECT_EQ(A(defs_.Items(1).Name()), "Code");
  EXPECT_EQ(defs_.Items(2).DataTypeZel(), dtFloat);

  // When self is 0, base_ is copied into defs_; when it is 1, defs_ is copied into itself. Either
  // way Name and Qty stay with their mapped types.
  for (int self = 0; self < 2; ++self) {
    SCOPED_TRACE(self ? "from itself" : "from its framework definitions");
    fillFromTable();
    // Reaching Items(1) here creates its engine pair, so CalcExpression is set on a paired item
    // before the copy.
    defs_.Items(1).CalcExpression = u"$Qty * 2";
    if (self)
      defs_.Assign(defs_);
    else
      defs_.Assign(base_);
    ASSERT_EQ(defs_.Count(), 2);
    EXPECT_EQ(A(defs_.Items(0).Name()), "Name");
    EXPECT_EQ(defs_.Items(0).DataTypeZel(), dtWideString);
    EXPECT_EQ(defs_.Items(1).DataTypeZel(), dtInteger);
    // Only a copy of the engine definitions carries their own fields.
    EXPECT_EQ(A(defs_.Items(1).CalcExpression), self ? "$Qty * 2" : "");
  }
}

TEST(BaseTableDefs, NamesIgnoreCaseAndEditLocksReachTheDatabase) {
  TZelBaseTableDefs defs(nullptr);
  defs.AddTableDef(u"Customers");
  defs.AddTableDef(u"Orders");
  // Table names match regardless of case, and IndexOf gives -1 for a name that is absent.
  EXPECT_EQ(defs.IndexOf(u"CUSTOMERS"), 0);
  EXPECT_EQ(defs.Find(u"orders"), &defs.Items(1));
  EXPECT_EQ(defs.IndexOf(u"Missing"), -1);
  EXPECT_TRUE(defs.Items(0).UseEditLocks());
  std::vector<std::pair<std::string, bool>> applied;
  // The handler gets the changed definition, and it runs only when SetUseEditLocks actually
  // changes the value.
  defs.OnEditLocksChanged = [&](TZelBaseTableDef& d) { applied.emplace_back(A(d.Name()), d.UseEditLocks()); };
  defs.Items(1).SetUseEditLocks(true);  // no change, nothing applied
  defs.Items(1).SetUseEditLocks(false);
  EXPECT_EQ(applied, (std::vector<std::pair<std::string, bool>>{{"Orders", false}}));
}

TEST(ForeignKeyDefs, CopiesAndLookUps) {
  TZelForeignKeyDefs keys(nullptr, nullptr);
  // The arguments are the parent table, parent fields, child fields, update action and delete
  // action, as the checks on the copy show.
  TZelForeignKeyDef& k = keys.Add(u"Parents", u"Id", u"ParentId", tiaCascade, tiaSetNull);
  k.SetName(u"FK_Parent");
  EXPECT_EQ(keys.IndexOf(u"fk_parent"), 0);
  TZelForeignKeyDefs copy(nullptr, nullptr);
  copy.Add().SetName(u"Stale");
  // Assign drops "Stale" before copying, so exactly one rule remains, with every property carried
  // across.
  copy.Assign(keys);
  ASSERT_EQ(copy.Count(), 1);
  const TZelForeignKeyDef& c = copy.IntegrityRule(0);
  EXPECT_EQ(A(c.Name()), "FK_Parent");
  EXPECT_EQ(A(c.ParentTableName), "Parents");
  EXPECT_EQ(A(c.ParentFields), "Id");
  EXPECT_EQ(A(c.ChildFields), "ParentId");
  EXPECT_EQ(c.UpdateAction, tiaCascade);
  EXPECT_EQ(c.DeleteAction, tiaSetNull);
}

TEST(FulltextIndexDefs, CopiesAndLookUps) {
  TZelFulltextIndexDefs indexes(nullptr, nullptr);
  // The arguments are the fields, dictionary, options and minimum relevance. Separators is set
  // apart from Add and is copied too.
  TZelFulltextIndexDef& d = indexes.Add(u"Name;Note", u"Words", {tfoUpdateDictionary}, 3);
  d.SetName(u"Szöveg");
  d.Separators = u" ,.";
  // The name lookup ignores case even for the non-ASCII letter, so "SZÖVEG" finds "Szöveg".
  EXPECT_EQ(indexes.IndexOf(u"SZÖVEG"), 0);
  TZelFulltextIndexDefs copy(nullptr, nullptr);
  copy.Assign(indexes);
  ASSERT_EQ(copy.Count(), 1);
  const TZelFulltextIndexDef& c = copy.FulltextIndexDef(0);
  EXPECT_EQ(A(c.Fields), "Name;Note");
  EXPECT_EQ(A(c.Separators), " ,.");
  EXPECT_EQ(A(c.Dictionary), "Words");
  EXPECT_TRUE(c.Options.Contains(tfoUpdateDictionary));
  EXPECT_EQ(c.MinRelevance, 3);
}

}  // namespace
