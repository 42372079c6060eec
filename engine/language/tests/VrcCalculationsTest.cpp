// The procedural calculation and condition on a real stored table: the
// session's factories make them, the table's record operations and an
// accessor's filter run them; two sessions do so on one table from two
// threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/language/procedural/VrcCalculations.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/procedural/VrcSystem.h"
#include "engine/language/tests/VrcMachineSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace {

using namespace zel;
using basetabletest::BaseTableTest;
using basetabletest::Session;
using vrctest::RecordAccessors;

constexpr TZelRltnIdx kItem = 1;
constexpr int16_t kQty = 1, kPrice = 2, kTotal = 3, kLabel = 4, kPaid = 5;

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

// What one session needs to run procedural code: library, environment,
// context, compiler and interpreter, with the services' factories making
// the procedural pair over them.
struct Language {
  Language(TZelServices& Services, TVrcCatalogLink* Catalog, TVrcAccessorSetLink* Accessors)
      : environment(&library, Catalog), context(&library, Accessors) {
    Services.SetOnCreateCalculation([this](TZelExpressionSyntax, const String& Source) {
      return std::unique_ptr<TZelCalculation>(
          new TZelVrcCalculation(Source, &interpreter, &compiler, &context, &environment));
    });
    Services.SetOnCreateCondition([this](TZelExpressionSyntax, const String& Source) {
      return std::unique_ptr<TZelCondition>(
          new TZelVrcCondition(Source, &interpreter, &compiler, &context, &environment));
    });
  }
  TVrcLibrary library;
  TVrcDbEnvironment environment;
  TVrcContext context;
  TVrcCompiler compiler;
  TVrcInterpreter interpreter;
};

class VrcOnATable : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    InitVrcScanner();
    language_ = std::make_unique<Language>(session_->services, &catalog_, &accessors_);
  }
  void TearDown() override {
    table_.reset();
    BaseTableTest::TearDown();
  }

  // items.zelt: Qty, Price, Total := Qty * Price on append (nullable: a new
  // work record computes it before Qty is set), a text Label, CHECK Qty > 0
  // (procedural), a NOT NULL Boolean Paid, opened as relation 1.
  void MakeTable() {
    auto made = session_->NewTable(Path("items.zelt"));
    made->SetLevel(6);
    ASSERT_EQ(made->AddColumn(u"Qty", ctInteger, 0, kColNullable, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Price", ctInteger, 0, 0, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Total", ctInteger, 0, kColNullable | kColCalcOnWrite | kColCalcOnAppend, u"",
                              u"@Qty * Price"), 0)
        << session_->Error();
    // A text result: its buffer is the calculation's to release.
    ASSERT_EQ(made->AddColumn(u"Label", ctString, 20, kColCalcOnWrite | kColCalcOnAppend, u"", u"@'Tétel ' + 'x'"), 0)
        << session_->Error();
    // Stored without a null indicator: its record is not the language's own
    // Boolean record.
    ASSERT_EQ(made->AddColumn(u"Paid", ctBoolean, 0, 0, u"", u""), 0) << session_->Error();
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

  // The fixture's session's language world.
  TVrcInterpreter* Interpreter() { return &language_->interpreter; }
  TVrcCompiler* Compiler() { return &language_->compiler; }
  TVrcContext* Context() { return &language_->context; }
  TVrcDbEnvironment* Environment() { return &language_->environment; }

  TZelBaseTable* current_ = nullptr;
  OneTableCatalog catalog_{&current_};
  RecordAccessors accessors_;
  std::unique_ptr<Language> language_;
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

// Two sessions, each with its own services, catalog, language world and
// interpreter, work on one table at once: appends through the catalog's
// accessor compute the procedural column, a record breaking the procedural
// check is refused with 167 and not written, and a procedural filter on an
// accessor of each session finds exactly that session's rows while the
// other session writes.
TEST_F(VrcOnATable, TwoSessionsOnTwoThreads) {
  constexpr int kRows = 40;
  MakeTable();
  table_.reset();
  session_.reset();
  auto work = [&](int16_t Hdl, std::vector<std::string>& Failures) {
    auto fail = [&](int Row, const std::string& What, const Session& S) {
      Failures.push_back("row " + std::to_string(Row) + ": " + What + " (" + S.Error() + ")");
    };
    Session s(Hdl, uint32_t(3000 + Hdl));
    TZelCatalog catalog(&s.services);
    vrc::CatalogLink names(catalog);
    vrc::AccessorSetLink accessors(catalog.AccessorSet());
    Language language(s.services, &names, &accessors);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    const TZelRltnIdx t = catalog.OpenTable(Path("items.zelt"), String(), 15, true, false, false);
    if (t <= 0) return fail(0, "open", s);
    TZelAccessor& writer = *catalog.GetAccessor(t);
    TZelRelation& table = *catalog.GetRelation(t);
    // This session's rows have Price = Hdl; those above Qty 10 pass.
    std::unique_ptr<TZelCondition> mine =
        s.services.CreateCondition(tesVelmoPL, os::Format(u"(Price = %d) and (Total > %d)", Hdl, 10 * Hdl));
    TZelRltnIdxSet available;
    SingleRltnIdxSet(t, available);
    mine->Prepare(available, t, TZelPrepareOptions());
    TZelAccessor reader(&table, u"mine");
    reader.SetFilter(std::move(mine));
    auto append = [&](int32_t Qty) {
      if (writer.Append() != 0) return int16_t(-1);
      writer.WriteInt32(kQty, Qty, false);
      writer.WriteInt32(kPrice, Hdl, false);
      return writer.Post();
    };
    for (int i = 1; i <= kRows; ++i) {
      if (append(i) != 0) {
        fail(i, "append", s);
        writer.Cancel();
        continue;
      }
      int32_t total = -1;
      table.GetInt32(writer.RecordPtr(), kTotal, total);
      if (total != i * Hdl) fail(i, "total " + std::to_string(total), s);
      if (i % 10 != 0) continue;
      if (append(0) == 0 || s.services.LastErrorCode() != err::kConstraintViolation)
        fail(i, "Qty 0 passed the check", s);
      writer.Cancel();
      int passed = 0;
      for (int16_t r = reader.First(); r == 0; r = reader.Next()) ++passed;
      if (passed != i - 10 * (i >= 10)) fail(i, "filter passed " + std::to_string(passed), s);
    }
    catalog.Close();
  };
  std::vector<std::string> failures[2];
  std::thread one([&] { work(1, failures[0]); });
  std::thread two([&] { work(2, failures[1]); });
  one.join();
  two.join();
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();

  session_ = std::make_unique<Session>(1, 1001);
  language_ = std::make_unique<Language>(session_->services, &catalog_, &accessors_);
  int16_t r = 0;
  table_ = session_->Open(Path("items.zelt"), 15, r);
  ASSERT_EQ(r, 0) << session_->Error();
  EXPECT_EQ(table_->GetRecordCount(), 2 * kRows) << "the refused records were not written";
}

// A conditional jump takes its operand's truth from the operand's type.
// The true of a NOT NULL Boolean column has the bytes of the language's own
// nullable Boolean false. Token streams come from outside too, so a jump
// may find such a value (compiled code compares it first): "Paid and
// Qty > 2" with the jump straight on the column.
TEST_F(VrcOnATable, AJumpReadsAStoredBooleanByItsType) {
  MakeTable();
  const AnsiString rest = vrctest::Code().P(27).W(1).P(14).W(kItem).W(kQty).Int(2).P(47).Bytes();
  const AnsiString tokens =
      vrctest::Code().P(14).W(kItem).W(kPaid).P(22).L(int32_t(rest.size())).Bytes() + rest;
  struct Case {
    bool Paid;
    int32_t Qty;
    bool Passes;
  };
  for (const Case c : {Case{true, 3, true}, Case{true, 1, false}, Case{false, 3, false}}) {
    std::vector<uint8_t> row = Row(c.Qty, 1);
    table_->SetBoolean(row.data(), kPaid, c.Paid, false);
    const void* old = accessors_.SwitchRecBuffer(kItem, row.data());
    EXPECT_EQ(Interpreter()->EvaluateBooleanExpression(0, tokens, Context()), c.Passes)
        << "Paid " << c.Paid << ", Qty " << c.Qty;
    accessors_.UnswitchRecBuffer(kItem, old);
  }
}

TEST_F(VrcOnATable, ThePairsOwnRules) {
  MakeTable();
  TZelVrcCondition condition(u"Qty > 0", Interpreter(), Compiler(), Context(), Environment());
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

  TZelVrcCalculation a(u"Qty * 2", Interpreter(), Compiler(), Context(), Environment());
  TZelVrcCalculation b(u"Qty * 2", Interpreter(), Compiler(), Context(), Environment());
  TZelVrcCalculation c(u"Qty*2", Interpreter(), Compiler(), Context(), Environment());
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

// Stored code never reaches the host, even in a session whose host access
// is on: a calculated column creating a file and a filter asking for one are
// refused with 34 ("Permission to perform this operation not granted"),
// nothing appears on disk, and the table keeps its records.
TEST_F(VrcOnATable, StoredCodeCallingTheIoLibraryIsRefused) {
  InitVrcSystem(language_->library);
  Context()->SetAllowHostIO(true);
  Context()->SetPermittedDirectories({os::Utf8ToString(dir_.Path())});
  {
    auto made = session_->NewTable(Path("io.zelt"));
    made->SetLevel(6);
    ASSERT_EQ(made->AddColumn(u"Qty", ctInteger, 0, 0, u"", u""), 0) << session_->Error();
    ASSERT_EQ(made->AddColumn(u"Made", ctInteger, 0, kColNullable | kColCalcOnWrite | kColCalcOnAppend, u"",
                              u"@Length(CreateFile('made.txt', FileType.Ansi).ReadLine)"),
              0)
        << session_->Error();
    TZelNamedDefs none;
    ASSERT_EQ(made->NewFile(&session_->fs, none, none, none), 0) << session_->Error();
    made->Close();
  }
  int16_t result = 0;
  table_ = session_->Open(Path("io.zelt"), TZelBaseTable::kNewTableRights, result);
  ASSERT_EQ(result, 0) << session_->Error();
  current_ = table_.get();
  table_->SetRltnIdx(kItem);
  accessors_.Bind(kItem, table_.get(), nullptr);
  ASSERT_EQ(table_->Setup(false), 0) << session_->Error();
  // Two records written as they stand (no calculation runs for these).
  for (int32_t qty : {1, 2}) {
    std::vector<uint8_t> b = Record(*table_);
    ASSERT_EQ(table_->InitRecord(b.data(), true), 0);
    table_->SetInt32(b.data(), kQty, qty, false);
    ASSERT_GT(table_->AppendRecord(b.data(), {}), 0) << session_->Error();
  }
  const auto nothingMade = [&] {
    EXPECT_FALSE(std::filesystem::exists(dir_.File("made.txt")));
    EXPECT_EQ(table_->GetRecordCount(), 2);
    EXPECT_FALSE(Context()->InEvaluation()) << "the refusal ends the evaluation";
  };

  // Appending: the record's calculation is refused, the record not written.
  std::vector<uint8_t> row = Record(*table_);
  ASSERT_EQ(table_->InitRecord(row.data(), true), 0);
  table_->SetInt32(row.data(), kQty, 3, false);
  EXPECT_LT(table_->BerechneFormeln(row.data(), {clpAppending}), 0);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kPermissionDenied) << session_->Error();
  nothingMade();
  // Through an accessor: its new work record is calculated at once.
  TZelAccessor writer(table_.get(), u"writer");
  EXPECT_LT(writer.Append(), 0);
  EXPECT_EQ(session_->services.LastErrorCode(), err::kPermissionDenied) << session_->Error();
  writer.Cancel();
  nothingMade();

  // Reading through a filter that asks the host for the second record: the
  // walk stops there with 34 (a first step skips a record its filter fails
  // on, so the first record is one the filter passes without the host).
  TZelAccessor reader(table_.get(), u"reader");
  std::unique_ptr<TZelCondition> filter = session_->services.CreateCondition(
      tesVelmoPL, u"(Qty = 1) or (CreateFile('made.txt', FileType.Ansi).IsEndOfFile = true)");
  TZelRltnIdxSet available;
  SingleRltnIdxSet(kItem, available);
  filter->Prepare(available, kItem, TZelPrepareOptions());
  std::vector<uint8_t> second = Record(*table_);
  ASSERT_EQ(table_->ReadRecord(2, second.data()), 0);
  EXPECT_EQ(langtest::EngineErrorOf([&] { filter->Evaluate(kItem, second.data()); }),
            std::to_string(err::kPermissionDenied));
  reader.SetFilter(std::move(filter));
  ASSERT_EQ(reader.First(), 0);
  EXPECT_EQ(reader.RecordNo(), 1);
  EXPECT_EQ(reader.Next(), -err::kPermissionDenied);
  EXPECT_EQ(reader.RecordNo(), 1);
  nothingMade();

  // The table is sound: its records read as they were written.
  TZelAccessor plain(table_.get(), u"plain");
  std::vector<int32_t> seen;
  for (int16_t r = plain.First(); r == 0; r = plain.Next()) {
    int32_t qty = -1;
    table_->GetInt32(plain.RecordPtr(), kQty, qty);
    seen.push_back(qty);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2}));
}

}  // namespace
