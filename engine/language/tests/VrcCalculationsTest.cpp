// The procedural calculation and condition on a real stored table: the
// session's factories make them, the table's record operations run them.
#include <gtest/gtest.h>

#include "engine/language/VrcCalculations.h"
#include "engine/language/VrcScanner.h"
#include "engine/language/tests/VrcMachineSupport.h"
#include "engine/storage/ZelAccessor.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace zel;
using basetabletest::BaseTableTest;
using vrctest::RecordAccessors;

constexpr TZelRltnIdx kItem = 1;
constexpr int16_t kQty = 1, kPrice = 2, kTotal = 3, kLabel = 4;

// The catalog of one open table, relation 1.
class OneTableCatalog : public TVrcCatalogLink {
 public:
  explicit OneTableCatalog(TZelBaseTable** Table) : FTable(Table) {}
  TZelRltnIdx FindRltnIdx(const String& Name) const override { return Name == u"Item" ? kItem : 0; }
  bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxs, bool CaseSensitive, int16_t& FieldNo,
                 TZelRltnIdx& RltnIdx) const override {
    if (!RltnIdxInSet(RltnIdxs, kItem)) return false;
    FieldNo = FindColumn(kItem, FieldName, CaseSensitive);
    RltnIdx = kItem;
    return FieldNo > 0;
  }
  int32_t GetEnumValue(const String&, const TZelRltnIdxSet&, TZelRltnIdx) const override { return 0; }
  TZelRltnIdxSet LegalFiles() const override {
    TZelRltnIdxSet set;
    SingleRltnIdxSet(kItem, set);
    return set;
  }
  int16_t FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const override {
    return RltnIdx == kItem && *FTable ? (*FTable)->FindColumn(Name, CaseSensitive) : 0;
  }
  const TZelDataType* GetColumnDataType(TZelRltnIdx, int16_t ColumnNo) const override {
    return (*FTable)->GetColumnDef(ColumnNo)->DataType;
  }

 private:
  TZelBaseTable** FTable;
};

class VrcOnATable : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    InitVrcScanner();
    environment_ = std::make_unique<TVrcDbEnvironment>(&library_, &catalog_);
    context_ = std::make_unique<TVrcContext>(&library_, &accessors_);
    TZelServices& services = session_->services;
    services.SetOnCreateCalculation([this](TZelExpressionSyntax, const String& Source) {
      return std::unique_ptr<TZelCalculation>(
          new TZelVrcCalculation(Source, &interpreter_, &compiler_, context_.get(), environment_.get()));
    });
    services.SetOnCreateCondition([this](TZelExpressionSyntax, const String& Source) {
      return std::unique_ptr<TZelCondition>(
          new TZelVrcCondition(Source, &interpreter_, &compiler_, context_.get(), environment_.get()));
    });
  }
  void TearDown() override {
    table_.reset();
    BaseTableTest::TearDown();
  }

  // items.zelt: Qty, Price, Total := Qty * Price on append, a text Label, CHECK Qty > 0
  // (procedural), opened as relation 1.
  void MakeTable() {
    auto made = session_->NewTable(Path("items.zelt"));
    made->SetLevel(6);
    ASSERT_EQ(made->AddColumn(u"Qty", ctInteger, 0, kColNullable, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Price", ctInteger, 0, 0, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Total", ctInteger, 0, kColCalcOnWrite | kColCalcOnAppend, u"", u"@Qty * Price"), 0)
        << session_->Error();
    // A text result: its buffer is the calculation's to release.
    ASSERT_EQ(made->AddColumn(u"Label", ctString, 20, kColCalcOnWrite | kColCalcOnAppend, u"", u"@'Tétel ' + 'x'"), 0)
        << session_->Error();
    TZelNamedDefs checks, none;
    checks.Add(std::make_unique<TZelCheckDef>(u"positive",
                                              session_->services.CreateCondition(tesVelmoPL, u"Qty > 0")));
    ASSERT_EQ(made->NewFile(&session_->fs, checks, none, none), 0) << session_->Error();
    made->Close();
    int16_t result = 0;
    table_ = session_->Open(Path("items.zelt"), TZelBaseTable::kNewTableRights, result);
    ASSERT_EQ(result, 0) << session_->Error();
    current_ = table_.get();
    table_->SetRltnIdx(kItem);
    accessors_.Bind(kItem, table_.get(), nullptr);
    ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
  }
  std::vector<uint8_t> Row(int32_t Qty, int32_t Price, bool QtyNull = false) {
    std::vector<uint8_t> b = Record(*table_);
    EXPECT_EQ(table_->InitRecord(b.data(), true), 0);
    table_->SetInt32(b.data(), kQty, Qty, QtyNull);
    table_->SetInt32(b.data(), kPrice, Price, false);
    return b;
  }
  int32_t Column(int32_t RecNo, int16_t Col) {
    std::vector<uint8_t> b = Record(*table_);
    EXPECT_EQ(table_->ReadRecord(RecNo, b.data()), 0);
    int32_t v = -1;
    table_->GetInt32(b.data(), Col, v);
    return v;
  }

  TVrcLibrary library_;
  TZelBaseTable* current_ = nullptr;
  OneTableCatalog catalog_{&current_};
  RecordAccessors accessors_;
  std::unique_ptr<TVrcDbEnvironment> environment_;
  std::unique_ptr<TVrcContext> context_;
  TVrcCompiler compiler_;
  TVrcInterpreter interpreter_;
  std::unique_ptr<TZelBaseTable> table_;
};

TEST_F(VrcOnATable, CalculatedColumnOnAppendAndCheckConstraint) {
  MakeTable();
  std::vector<uint8_t> good = Row(3, 7);
  ASSERT_EQ(table_->BerechneFormeln(good.data(), {clpAppending}), 0) << session_->Error();
  ASSERT_GT(table_->AppendRecord(good.data(), {}), 0) << session_->Error();
  EXPECT_EQ(Column(1, kTotal), 21);
  std::vector<uint8_t> read = Record(*table_);
  ASSERT_EQ(table_->ReadRecord(1, read.data()), 0);
  String label;
  table_->GetAsStringW(read.data(), kLabel, label);
  EXPECT_EQ(label, u"Tétel x");

  // Qty 0 breaks the check: refused with 167, nothing written.
  std::vector<uint8_t> bad = Row(0, 5);
  ASSERT_EQ(table_->BerechneFormeln(bad.data(), {clpAppending}), 0) << session_->Error();
  EXPECT_LT(table_->AppendRecord(bad.data(), {}), 0);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kConstraintViolation) << session_->Error();
  EXPECT_EQ(table_->GetRecordCount(), 1);
  // A null Qty: "> 0" is false with a null operand, so it is refused too.
  std::vector<uint8_t> none = Row(0, 5, true);
  EXPECT_LT(table_->AppendRecord(none.data(), {}), 0);
  EXPECT_EQ(table_->GetRecordCount(), 1);
}

// The accessor asks the procedural condition record by record, with the
// record it stands on in place of the relation's, in both directions.
TEST_F(VrcOnATable, ConditionFiltersAnAccessor) {
  MakeTable();
  // Totals 4, 21, 10, 5, 16.
  for (auto [qty, price] : std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {3, 7}, {2, 5}, {5, 1}, {4, 4}}) {
    std::vector<uint8_t> row = Row(qty, price);
    ASSERT_EQ(table_->BerechneFormeln(row.data(), {clpAppending}), 0) << session_->Error();
    ASSERT_GT(table_->AppendRecord(row.data(), {}), 0) << session_->Error();
  }
  TZelAccessor accessor(table_.get(), u"filtered");
  std::unique_ptr<TZelCondition> filter = session_->services.CreateCondition(tesVelmoPL, u"Total >= 10");
  TZelRltnIdxSet available;
  SingleRltnIdxSet(kItem, available);
  filter->Prepare(available, kItem, TZelPrepareOptions());
  accessor.SetFilter(std::move(filter));
  auto walk = [&](bool Forwards) {
    std::vector<int32_t> seen;
    for (int16_t r = Forwards ? accessor.First() : accessor.Last(); r == 0;
         r = Forwards ? accessor.Next() : accessor.Prior())
      seen.push_back(accessor.RecordNo());
    return seen;
  };
  EXPECT_EQ(walk(true), (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{5, 3, 2}));
  EXPECT_EQ(accessor.RecordCount(), 3);
  // The relation's own record buffer in the accessor set is given back.
  std::vector<uint8_t> mine = Row(9, 9);
  accessors_.SwitchRecBuffer(kItem, mine.data());
  EXPECT_EQ(accessor.First(), 0);
  EXPECT_EQ(accessors_.SwitchRecBuffer(kItem, nullptr), mine.data());
}

TEST_F(VrcOnATable, ThePairsOwnRules) {
  MakeTable();
  TZelVrcCondition condition(u"Qty > 0", &interpreter_, &compiler_, context_.get(), environment_.get());
  // An empty token string: engine error 7 with the source.
  try {
    condition.Evaluate();
    FAIL() << "an unprepared condition must not evaluate";
  } catch (const EZelEngine& e) {
    EXPECT_EQ(e.Code(), err::kInvalidSearchCondition);
  }
  TZelRltnIdxSet available;
  SingleRltnIdxSet(kItem, available);
  condition.Prepare(available, kItem, TZelPrepareOptions());
  EXPECT_FALSE(condition.Tokens().empty());
  TZelLongIndexInfo low, high;
  EXPECT_EQ(condition.FindBestIndexAndBounds(kItem, low, high), -1);
  std::vector<uint8_t> row = Row(4, 1);
  EXPECT_TRUE(condition.Evaluate(kItem, row.data()));
  TZelRltnIdxSet decided{};
  accessors_.SwitchRecBuffer(kItem, row.data());
  EXPECT_TRUE(condition.Evaluate(decided));
  EXPECT_TRUE(RltnIdxInSet(decided, kItem)) << "the relation set is the used relations";
  condition.Unprepare();
  EXPECT_TRUE(condition.Tokens().empty());

  TZelVrcCalculation a(u"Qty * 2", &interpreter_, &compiler_, context_.get(), environment_.get());
  TZelVrcCalculation b(u"Qty * 2", &interpreter_, &compiler_, context_.get(), environment_.get());
  TZelVrcCalculation c(u"Qty*2", &interpreter_, &compiler_, context_.get(), environment_.get());
  EXPECT_TRUE(a.IsSame(b));
  EXPECT_FALSE(a.IsSame(c));
  a.Prepare(kItem, TZelPrepareOptions());
  EXPECT_EQ(a.ResultType(), TZelDataType::GetVelmoPLDataType(ctBigInt));
  TZelValueGuard value(a.ResultType());
  a.Calculate(kItem, row.data(), value.Value);
  EXPECT_EQ(a.ResultType()->GetInteger(value.Value), 8);
  auto copy = a.Clone();
  EXPECT_EQ(copy->Kind(), tesVelmoPL);
  EXPECT_TRUE(copy->IsSame(a));
}

}  // namespace
