// Cursor and database objects over real tables: walking under a range and a
// filter, field reads and writes, column ids that shadow "Begin" and
// "Next", unbound cursors, "ReadRec", database objects built on a catalog.
#include <gtest/gtest.h>

#include <set>

#include "engine/language/procedural/VrcDatabaseClasses.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/tests/VrcSystemSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/language/procedural/VrcSystem.h"

namespace {

using namespace basetabletest;

// Accepts the records whose Id (column 1) is listed.
class IdFilter : public TZelCondition {
 public:
  IdFilter(TZelRelation& Relation, std::set<int32_t> Ids)
      : TZelCondition(u"Id filter"), FRelation(Relation), FIds(std::move(Ids)) {}
  TZelExpressionSyntax GetSyntax() const override { return TZelExpressionSyntax{}; }
  std::unique_ptr<TZelCondition> Clone() const override { return std::make_unique<IdFilter>(FRelation, FIds); }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TZelRltnIdxSet&) override { return false; }
  bool Evaluate(TZelRltnIdx, const void* RecBuffer) override {
    int32_t id = 0;
    FRelation.GetInt32(RecBuffer, 1, id);
    return FIds.count(id) > 0;
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  TZelRelation& FRelation;
  std::set<int32_t> FIds;
};

constexpr const char16_t* kNames[] = {u"d", u"b", u"f", u"a", u"e", u"c"};

// A member with just an id, as a host or a class names it.
std::unique_ptr<TVrcProcedure> Member(uint16_t Id, const TZelDataType* Result = nullptr) {
  return std::make_unique<TVrcProcedure>(Id, u"m", Result, TVrcProcedureAttributes{}, u"");
}

class CursorTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    ASSERT_EQ(Create("t.zelt", 6, {{u"Id", ctInteger}, {u"Name", ctString, 20}}), 0) << session_->Error();
    int16_t result = 0;
    table_ = session_->Open(Path("t.zelt"), 0x10F, result);
    ASSERT_EQ(result, 0) << session_->Error();
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
    byName_ = table_->CreateIndex(u"ByName", u"Name", false, 0, nullptr);
    ASSERT_GE(byName_, 0) << session_->Error();
    for (int32_t i = 1; i <= 6; ++i) {
      std::vector<uint8_t> record = Record(*table_);
      table_->SetInt32(record.data(), 1, i, false);
      table_->SetAsStringW(record.data(), 2, kNames[i - 1], false);
      ASSERT_EQ(table_->AppendRecord(record.data(), {}), i) << session_->Error();
    }
    accessor_ = std::make_unique<TZelAccessor>(table_.get(), u"test");
    cursorClass_ = std::make_unique<TVrcCursorClass>();
    cursor_ = std::make_unique<TVrcCursorObject>(cursorClass_.get(), accessor_.get());
  }
  void TearDown() override {
    cursor_.reset();
    cursorClass_.reset();
    accessor_.reset();
    table_.reset();
    BaseTableTest::TearDown();
  }

  // Runs member Id of the cursor on a stack of [slot, object]; the slot's
  // value as text ("" for an empty slot).
  std::string Call(TVrcObject& Object, uint16_t Id) {
    TVrcValueStack stack;
    stack.PushEmpty();
    stack.PushObject(&Object);
    const TZelDataType* result = Id == TVrcCursorClass::kNext ? cursorClass_->GetMember(1)->ResultType() : nullptr;
    Object.ExecuteProcedure(Member(Id, result).get(), stack);
    EXPECT_EQ(stack.Height(), 2);
    if (TZelDataType::IsEmpty(stack.GetStackDataValue(-2))) return "";
    String s;
    stack.GetStackDataType(-2)->ConvertToString(stack.GetStackDataValue(-2), s);
    return os::StringToUtf8(s);
  }
  // Begin, then every Next that lands, reading column Id.
  std::vector<std::string> Walk() {
    std::vector<std::string> names;
    EXPECT_EQ(Call(*cursor_, TVrcCursorClass::kBegin), "0");
    while (Call(*cursor_, TVrcCursorClass::kNext) == "True") names.push_back(Call(*cursor_, 2));
    return names;
  }
  void Write(uint16_t Id, const String& Text) {
    TVrcValueStack stack;
    stack.PushObject(cursor_.get());
    const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ctWideString);
    type->SetWideString(stack.Push(type), Text);
    cursor_->SetObjectProperty(Member(Id).get(), stack);
  }

  std::unique_ptr<TVrcCursorClass> cursorClass_;
  std::unique_ptr<TZelBaseTable> table_;
  TZelIndexNo byName_ = -1;
  std::unique_ptr<TZelAccessor> accessor_;
  std::unique_ptr<TVrcCursorObject> cursor_;
};

TEST_F(CursorTest, BeginAndNextUnderOrderRangeAndFilter) {
  EXPECT_EQ(Walk(), (std::vector<std::string>{"d", "b", "f", "a", "e", "c"}));
  accessor_->SetAccess(TZelSortNo(byName_), false);
  ASSERT_EQ(accessor_->SetRange(byName_, u"b", u',', u"e"), 0) << session_->Error();
  EXPECT_EQ(Walk(), (std::vector<std::string>{"b", "c", "d", "e"}));
  accessor_->SetFilter(std::make_unique<IdFilter>(*table_, std::set<int32_t>{2, 4, 5}));
  EXPECT_EQ(Walk(), (std::vector<std::string>{"b", "e"}));
  // Past the last record "Next" stays false.
  EXPECT_EQ(Call(*cursor_, TVrcCursorClass::kNext), "False");
  EXPECT_EQ(Call(*cursor_, 1), "5");
}

TEST_F(CursorTest, WritesStartEditingOnce) {
  EXPECT_EQ(Call(*cursor_, TVrcCursorClass::kBegin), "0");
  EXPECT_EQ(Call(*cursor_, TVrcCursorClass::kNext), "True");
  EXPECT_EQ(accessor_->EditState(), esBrowse);
  Write(2, u"x");
  EXPECT_EQ(accessor_->EditState(), esEdit);
  Write(2, u"y");
  EXPECT_EQ(accessor_->EditState(), esEdit);
  EXPECT_EQ(Call(*cursor_, 2), "y");
  // Nothing posts: the host does.
  ASSERT_EQ(accessor_->Post(), 0) << session_->Error();
  const std::vector<std::string> names = Walk();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "y");
  // An id outside the columns writes nothing.
  Write(7, u"z");
  EXPECT_EQ(accessor_->EditState(), esBrowse);
}

TEST_F(CursorTest, UnboundCursorsAndReadRec) {
  auto unbound = cursorClass_->CreateObject();
  for (uint16_t id : {uint16_t(1), uint16_t(TVrcCursorClass::kBegin), uint16_t(TVrcCursorClass::kNext)}) {
    EXPECT_THROW(Call(*unbound, id), EZelEngine);
  }
  auto* cursor = cursor_.get();
  cursor->ReadRecord(3);
  EXPECT_EQ(Call(*cursor, 2), "f");
  try {
    cursor->ReadRecord(99);
    FAIL();
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 19);
  }
  try {
    static_cast<TVrcCursorObject*>(unbound.get())->ReadRecord(1);
    FAIL();
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 133);
  }
}

TEST_F(CursorTest, ColumnIdsComeBeforeBeginAndNext) {
  std::vector<ColumnSpec> columns;
  for (int i = 1; i <= 101; ++i) columns.push_back({u"C" + os::IntToStr(i), ctInteger});
  ASSERT_EQ(Create("wide.zelt", 6, columns), 0) << session_->Error();
  int16_t result = 0;
  auto wide = session_->Open(Path("wide.zelt"), 0x10F, result);
  ASSERT_EQ(result, 0) << session_->Error();
  ASSERT_EQ(wide->Setup(false), 0) << session_->Error();
  std::vector<uint8_t> record = Record(*wide);
  for (int i = 1; i <= 101; ++i) wide->SetInt32(record.data(), int16_t(i), 1000 + i, false);
  ASSERT_EQ(wide->AppendRecord(record.data(), {}), 1);
  TZelAccessor accessor(wide.get(), u"wide");
  TVrcCursorObject cursor(cursorClass_.get(), &accessor);
  ASSERT_EQ(accessor.GotoRecord(1), 0);
  EXPECT_EQ(Call(cursor, 100), "1100");
  EXPECT_EQ(Call(cursor, 101), "1101");
  EXPECT_EQ(Call(cursor, 102), "");
}

TEST_F(CursorTest, NextFailingOtherwiseIsAlreadyRecorded) {
  // A filter that raises: the accessor records the error, the cursor says so.
  class Failing : public IdFilter {
   public:
    using IdFilter::IdFilter;
    bool Evaluate(TZelRltnIdx, const void*) override { throw EZelEngine(81, {u"x", u"y"}); }
  };
  accessor_->SetFilter(std::make_unique<Failing>(*table_, std::set<int32_t>{}));
  Call(*cursor_, TVrcCursorClass::kBegin);
  try {
    Call(*cursor_, TVrcCursorClass::kNext);
    FAIL();
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), 9999);
  }
}

}  // namespace

// ---- database objects on a catalog -----------------------------------------------------------------------------


namespace {
class CatalogDatabase : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    VrcEngineStartup();
    InitVrcSystem(library_);
    for (const char* name : {"first.zelt", "second.zelt"})
      ASSERT_EQ(Create(name, 6, {{u"Qty", ctInteger}}), 0) << session_->Error();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->Open();
    ASSERT_EQ(catalog_->OpenTable(Path("first"), String(), 15, true, false, false), 1) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("second"), String(), 15, true, false, false), 2) << session_->Error();
    TZelAccessor& a = *catalog_->GetAccessor(2);
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(a.SetAsStringA(1, "7", false), 0);
    ASSERT_EQ(a.Post(), 0) << session_->Error();
    context_ = std::make_unique<TVrcContext>(&library_, nullptr);
  }
  void TearDown() override {
    context_.reset();
    if (catalog_) catalog_->Close();
    catalog_.reset();
    VrcEngineShutdown();
    BaseTableTest::TearDown();
  }

  TVrcLibrary library_;
  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<TVrcContext> context_;
};

TEST_F(CatalogDatabase, OneCursorPerRelation) {
  const TVrcClass* cursorClass = library_.GetClass(2);
  TVrcDatabaseClass cls(catalog_.get(), cursorClass);
  EXPECT_EQ(cls.EnglishName(), u"Database");
  EXPECT_EQ(cls.GermanName(), u"Datenbank");
  ASSERT_EQ(cls.MemberCount(), 2);
  EXPECT_EQ(cls.GetMember(0)->Id(), 101);
  EXPECT_EQ(cls.GetMember(1)->Id(), 102);
  EXPECT_EQ(cls.GetMember(1)->Name(), catalog_->GetRelation(2)->StdName());
  EXPECT_EQ(cls.GetMember(1)->ResultType(), cursorClass);

  TVrcDatabaseObject* database = vrc::BuildDatabaseObject(*context_, cls, *cursorClass);
  ASSERT_EQ(database->CursorCount(), 2);
  // Member 102: the second relation's cursor, walked on its own accessor.
  TVrcValueStack stack;
  stack.PushEmpty();
  stack.PushObject(database);
  database->ExecuteProcedure(cls.GetMember(1), stack);
  auto* cursor = static_cast<TVrcCursorObject*>(stack.GetStackDataType(-2)->GetObject(stack.GetStackDataValue(-2)));
  ASSERT_EQ(cursor, database->GetCursor(1));
  EXPECT_NE(cursor->Accessor(), catalog_->GetAccessor(2));
  cursor->ReadRecord(1);
  int32_t qty = 0;
  EXPECT_TRUE(cursor->Accessor()->ReadInt32(1, qty));
  EXPECT_EQ(qty, 7);
  // An id outside the cursors leaves the slot alone.
  TVrcValueStack other;
  other.PushEmpty();
  other.PushObject(database);
  database->ExecuteProcedure(std::make_unique<TVrcProcedure>(103, u"x", nullptr, TVrcProcedureAttributes{}, u"").get(),
                             other);
  EXPECT_TRUE(TZelDataType::IsEmpty(other.GetStackDataValue(-2)));

  // A freed database object leaves its cursors.
  const int cursorId = 1;
  TVrcObject* first = context_->GetObject(cursorId);
  const int databaseId = context_->ObjectCount();
  ASSERT_EQ(context_->GetObject(databaseId), database);
  EXPECT_TRUE(context_->RemoveObject(databaseId));
  EXPECT_EQ(context_->GetObject(cursorId), first);
  EXPECT_NE(dynamic_cast<TVrcCursorObject*>(first)->Accessor(), nullptr);
}
}  // namespace
