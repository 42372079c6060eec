// Result sets over real tables with plans built here: rows, sort orders and
// top counts, the key search, the refused operations and live results.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "engine/foundation/values/ZelFieldCodec.h"
#include "engine/language/sql/ZelResultSet.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/tests/FailingAllocations.h"
#include "engine/language/tests/QueryPlanSupport.h"
#include "engine/storage/tests/UnreadableAlias.h"
#include "platform/os/Exceptions.h"

using namespace plantest;

namespace {

struct Col {
  TZelRltnIdx Rltn;
  int16_t Field;
  // The result column's type when it is not the base column's own.
  const TZelDataType* Type = nullptr;
};

class ResultSetTest : public QueryPlanTest {
 protected:
  void SetUp() override {
    QueryPlanTest::SetUp();
    // "b": BX, BZ.
    for (auto [x, z] : std::vector<std::pair<Int, Int>>{{3, 30}, {1, 10}, {2, 20}, {std::nullopt, 40}, {1, 50}, {5, 60}})
      Append(kB, {x, z});
    // "c": CY, CW.
    for (auto [y, w] : std::vector<std::pair<Int, Int>>{{1, 100}, {2, 200}, {1, 300}}) Append(kC, {y, w});
  }

  // A result over the relations, joined in order (cross join unless a link
  // is given), showing the columns.
  std::unique_ptr<TZelResultSet> Make(std::vector<TZelRltnIdx> Rltns, std::vector<Col> Cols,
                                      bool LeftLink = false, std::vector<String> Calcs = {}) {
    auto rs = std::make_unique<TZelResultSet>(catalog_.get(), u"result");
    auto set = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
    for (TZelRltnIdx r : Rltns) set->AddAccessor(std::make_unique<TZelAccessor>(&Rel(r), u"rs"));
    set->SetPrimaryRltnIdx(Rltns[0]);
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (const Col& c : Cols) {
      const TZelColumnDef& base = *Rel(c.Rltn).GetColumnDef(c.Field);
      auto def = c.Type ? TZelColumnDef::CreateColumnDef(base.Name, c.Type, c.Type->Nullable() ? kColNullable : 0)
                        : base.Clone();
      def->BaseRltnIdx = c.Rltn;
      def->BaseFieldNo = c.Field;
      defs->Add(std::move(def));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    // Calculated columns: SQL over the result's own accessors.
    if (!Calcs.empty()) {
      setLinks_.push_back(std::make_unique<vrc::AccessorSetLink>(*set));
      contexts_.push_back(std::make_unique<TVrcContext>(&library_, setLinks_.back().get()));
    }
    for (size_t i = 0; i < Calcs.size(); ++i) {
      auto calc = std::make_unique<TZelSqlCalculation>(Calcs[i], contexts_.back().get(), &environment_);
      calc->Prepare(TZelPrepareOptions(), nullptr);
      defs->Add(u"Q" + os::IntToStr(int32_t(i + 1)), TZelDataType::GetDataType(ctInteger, true, 6),
                kColNullable | kColHasNullByte);
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckCalculated, std::move(calc)));
    }
    rs->SetSchema(std::move(defs), std::move(origins));
    TZelAccessorSet* raw = set.get();
    rs->SetAccessors(std::move(set));
    auto plan = std::make_unique<TZelQueryExecutionPlan>(catalog_.get());
    plan->BeginBuild(raw);
    plan->AddRelation(Rltns[0]);
    for (size_t i = 1; i < Rltns.size(); ++i) {
      plan->AddRelation(Rltns[i]);
      if (LeftLink) {
        session_->services.SetAutoCreateIndexes(true);
        std::unique_ptr<TZelSortDef> left, right;
        EXPECT_EQ(Rel(Rltns[0]).CalcIndexDefinition(Rel(Rltns[0]).GetFieldName(1), false, left), 0);
        EXPECT_EQ(Rel(Rltns[i]).CalcIndexDefinition(Rel(Rltns[i]).GetFieldName(1), false, right), 0);
        plan->AddOperator(tjtLeftOuterJoin, Rltns[0], *left, *right, Rltns[i]);
      } else {
        plan->AddOperator(tjtCrossJoin, nullptr);
      }
    }
    plan->EndBuild();
    // A link join's index is made before any read lock is held: making it
    // needs the table to itself.
    plan->Initialize();
    rs->SetQueryExecutionPlan(std::move(plan));
    return rs;
  }

  // Every row's columns, read through ReadRecord.
  std::vector<std::vector<Int>> Read(TZelResultSet& Rs) {
    std::vector<std::vector<Int>> out;
    std::vector<uint8_t> buffer(size_t(std::max(Rs.GetRecordSize(), 1)));
    for (int32_t r = 1; r <= Rs.GetRecordCount(); ++r) {
      EXPECT_GE(Rs.ReadRecord(r, buffer.data()), 0) << session_->Error();
      std::vector<Int> row;
      for (int16_t c = 1; c <= Rs.GetColumnCount(); ++c) {
        int32_t v = 0;
        row.push_back(Rs.GetInt32(buffer.data(), c, v) ? Int(v) : std::nullopt);
      }
      out.push_back(row);
    }
    return out;
  }
  void TearDown() override {
    contexts_.clear();
    setLinks_.clear();
    QueryPlanTest::TearDown();
  }

  TVrcDbEnvironment environment_{&library_, nullptr};
  std::vector<std::unique_ptr<vrc::AccessorSetLink>> setLinks_;
  std::vector<std::unique_ptr<TVrcContext>> contexts_;

  // Every row of the result against the typed copy (the base's value in
  // the result column's type, then SetValue) from the accessors it stands
  // on.
  void ExpectRowsAsTypedCopy(TZelResultSet& Rs) {
    ASSERT_EQ(Rs.Recalc(), 0) << session_->Error();
    ASSERT_GT(Rs.GetRecordCount(), 0);
    const size_t size = size_t(Rs.GetRecordSize());
    std::vector<uint8_t> read(size), typed(size);
    for (int32_t r = 1; r <= Rs.GetRecordCount(); ++r) {
      SCOPED_TRACE(r);
      ASSERT_EQ(Rs.ReadRecord(r, read.data()), 0) << session_->Error();
      std::fill(typed.begin(), typed.end(), 0);
      for (int16_t c = 1; c <= Rs.GetColumnCount(); ++c) {
        const TZelColumnDef& def = *Rs.GetColumnDef(c);
        TZelAccessor& base = *Rs.GetAccessor(def.BaseRltnIdx);
        zel::TZelValueGuard value(def.DataType);
        ASSERT_GE(base.GetValue(def.BaseFieldNo, value.Value, def.DataType), 0) << session_->Error();
        ASSERT_EQ(Rs.SetValue(typed.data(), c, value.Value, def.DataType), 0) << session_->Error();
      }
      EXPECT_EQ(read, typed);
    }
  }
  std::vector<Int> Column(TZelResultSet& Rs, size_t C) {
    std::vector<Int> out;
    for (auto& row : Read(Rs)) out.push_back(row[C]);
    return out;
  }
};

TEST_F(ResultSetTest, UnsortedRowsAndTopCount) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  EXPECT_TRUE(rs->Active());
  EXPECT_EQ(Column(*rs, 1), (std::vector<Int>{30, 10, 20, 40, 50, 60}));
  EXPECT_EQ(rs->Row(1)[0], 1);
  rs->SetTopCount(2);
  ASSERT_EQ(rs->Recalc(), 0);
  EXPECT_EQ(Column(*rs, 1), (std::vector<Int>{30, 10}));
  EXPECT_EQ(rs->GetFirstRecordNo(), 1);
  EXPECT_EQ(rs->GetNextRecordNo(2), -19);
  EXPECT_EQ(rs->GetPrevRecordNo(1), -19);
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  EXPECT_EQ(rs->ReadRecord(3, buffer.data()), -19);
  EXPECT_EQ(rs->ReadRecord(0, buffer.data()), -19);
}

// A reader walks a result's rows forward, reversed, within a range of row
// numbers and in a sorted result: each step stands on the row it names with
// its value and sequence number; a step past the end stays on the last row;
// a walk from a row gone to by number goes on from it; a reader left beyond
// the rows of a smaller recalculation finds no next row.
TEST_F(ResultSetTest, AReaderStepsThroughTheRowsAsItsOrderSays) {
  struct Case {
    const char* Name;
    const char16_t* Sort;
    bool Reverse;
    const char16_t* Lower;  // row-number range; empty: none
    const char16_t* Upper;
    std::vector<Int> Values;  // BZ in walking order
  };
  const Case cases[] = {
      {"forward", u"", false, u"", u"", {30, 10, 20, 40, 50, 60}},
      {"reversed", u"", true, u"", u"", {60, 50, 40, 20, 10, 30}},
      {"rows 2..4", u"", false, u"2", u"4", {10, 20, 40}},
      {"sorted", u"-BZ", false, u"", u"", {60, 50, 40, 30, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto rs = Make({kB}, {{kB, 2}});
    if (*c.Sort) ASSERT_EQ(rs->SetSortOrder(c.Sort), 0);
    ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
    TZelAccessor reader(rs.get(), u"reader");
    reader.SetAccess(TZelAccessor::kRecordNoAccess, c.Reverse);
    if (*c.Lower) ASSERT_EQ(reader.SetRange(0, c.Lower, u',', c.Upper), 0) << session_->Error();
    std::vector<Int> values;
    std::vector<int32_t> sequence;
    int32_t value = 0;
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      values.push_back(reader.ReadInt32(1, value) ? Int(value) : std::nullopt);
      sequence.push_back(reader.SequenceNo());
    }
    EXPECT_EQ(values, c.Values);
    std::vector<int32_t> counted(c.Values.size());
    std::iota(counted.begin(), counted.end(), 1);
    EXPECT_EQ(sequence, counted);
    const int32_t last = reader.RecordNo();
    EXPECT_EQ(reader.Next(), -19);
    EXPECT_EQ(reader.RecordNo(), last);
    EXPECT_EQ(reader.SequenceNo(), int32_t(c.Values.size()));
    ASSERT_TRUE(reader.ReadInt32(1, value));
    EXPECT_EQ(Int(value), c.Values.back());
    // From the walk's second row gone to by number: its third, counted
    // again on asking.
    ASSERT_EQ(reader.First(), 0);
    ASSERT_EQ(reader.Next(), 0);
    const int32_t second = reader.RecordNo();
    ASSERT_EQ(reader.First(), 0);
    ASSERT_EQ(reader.GotoRecord(second), 0);
    ASSERT_EQ(reader.Next(), 0);
    ASSERT_TRUE(reader.ReadInt32(1, value));
    EXPECT_EQ(Int(value), c.Values[2]);
    EXPECT_EQ(reader.SequenceNo(), 3);
  }
  // Recalculated to two rows under a reader on the fifth.
  auto rs = Make({kB}, {{kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  TZelAccessor reader(rs.get(), u"reader");
  ASSERT_EQ(reader.GotoRecord(5), 0);
  rs->SetTopCount(2);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  EXPECT_NE(reader.Next(), 0);
  ASSERT_EQ(reader.First(), 0);
  ASSERT_EQ(reader.Next(), 0);
  EXPECT_EQ(reader.RecordNo(), 2);
  EXPECT_EQ(reader.Next(), -19);
  EXPECT_EQ(reader.RecordNo(), 2);
  // On a cleared record buffer, standing on no row, the reader has no next
  // row: the walk does not start again from the first.
  ASSERT_EQ(reader.InitRecord(false), 0);
  ASSERT_EQ(reader.RecordNo(), 0);
  EXPECT_EQ(reader.Next(), -19);
  EXPECT_EQ(reader.RecordNo(), 0);
}

namespace {

// Passes the rows whose first column holds one of Values.
class ValueFilter : public TZelCondition {
 public:
  ValueFilter(TZelRelation& Relation, std::set<int32_t> Values)
      : TZelCondition(u"value filter"), FRelation(Relation), FValues(std::move(Values)) {}
  TZelExpressionSyntax GetSyntax() const override { return TZelExpressionSyntax{}; }
  std::unique_ptr<TZelCondition> Clone() const override { return std::make_unique<ValueFilter>(FRelation, FValues); }
  void Prepare(const TZelRltnIdxSet&, TZelRltnIdx, TZelPrepareOptions) override {}
  void Unprepare() override {}
  bool Evaluate(TZelRltnIdxSet&) override { return false; }
  bool Evaluate(TZelRltnIdx, const void* RecBuffer) override {
    int32_t value = 0;
    FRelation.GetInt32(RecBuffer, 1, value);
    return FValues.count(value) > 0;
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }

 private:
  TZelRelation& FRelation;
  std::set<int32_t> FValues;
};

}  // namespace

// A filtered reader of a result walks forward in row order over the rows
// its filter passes only, also when the filter comes after the walk began.
TEST_F(ResultSetTest, AFilteredReaderStepsOverTheRowsItsFilterRefuses) {
  auto rs = Make({kB}, {{kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  TZelAccessor reader(rs.get(), u"reader");
  reader.SetAccess(TZelAccessor::kRecordNoAccess, false);
  const auto walk = [&] {
    std::vector<Int> values;
    int32_t value = 0;
    for (int16_t r = reader.First(); r == 0; r = reader.Next())
      values.push_back(reader.ReadInt32(1, value) ? Int(value) : std::nullopt);
    return values;
  };
  EXPECT_EQ(walk(), (std::vector<Int>{30, 10, 20, 40, 50, 60}));
  reader.SetFilter(std::make_unique<ValueFilter>(*rs, std::set<int32_t>{10, 40, 60}));
  EXPECT_EQ(walk(), (std::vector<Int>{10, 40, 60}));
  EXPECT_EQ(reader.Next(), -19);
  int32_t value = 0;
  ASSERT_TRUE(reader.ReadInt32(1, value));
  EXPECT_EQ(value, 60);
}

TEST_F(ResultSetTest, TopCountCutsAfterTheSort) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->SetSortOrder(u"-BZ"), 0);
  rs->SetTopCount(3);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  EXPECT_EQ(Column(*rs, 1), (std::vector<Int>{60, 50, 40}));
  // Equal keys keep the order the plan found them in.
  ASSERT_EQ(rs->SetSortOrder(u"BX"), 0);
  rs->SetTopCount(0);
  ASSERT_EQ(rs->Recalc(), 0);
  EXPECT_EQ(Column(*rs, 1), (std::vector<Int>{40, 10, 50, 20, 30, 60}));
}

TEST_F(ResultSetTest, LeftOuterJoinShowsMissingRightColumnsEmpty) {
  auto rs = Make({kB, kC}, {{kB, 1}, {kB, 2}, {kC, 2}}, true);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::multimap<Int, Int> pairs;
  for (auto& row : Read(*rs)) pairs.emplace(row[1], row[2]);
  const std::multimap<Int, Int> expected{{30, std::nullopt}, {10, 100}, {10, 300}, {20, 200},
                                         {40, std::nullopt}, {50, 100}, {50, 300}, {60, std::nullopt}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(rs->CountReadLocks(), 0);
  EXPECT_FALSE(rs->IsLive());
}

TEST_F(ResultSetTest, SortOrderItems) {
  auto rs = Make({kB, kC}, {{kB, 1}, {kB, 2}, {kC, 2}});
  struct Case {
    const char16_t* Text;
    int16_t Result;
    std::vector<std::pair<int16_t, bool>> Levels;
  } cases[] = {
      {u"", 0, {}},
      {u"BZ", 0, {{2, false}}},
      {u"-2", 0, {{2, true}}},
      {u" $BX , {CW} ", 0, {{1, false}, {3, false}}},
      {u"b.BZ", 0, {{2, false}}},
      {u"c.CW,-b.BX", 0, {{3, false}, {1, true}}},
      {u"result.3", 0, {{3, false}}},
      {u"3,BX", 0, {{3, false}, {1, false}}},
      {u"BX,nothing,BZ", -50, {{1, false}}},
      {u"4", -50, {}},
      {u"0", -50, {}},
      {u"x.BZ", -50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Text));
    EXPECT_EQ(rs->SetSortOrder(c.Text), c.Result);
    const TZelSortDef& def = *rs->GetNativeSortDef();
    ASSERT_EQ(def.LevelCount, int16_t(c.Levels.size()));
    for (size_t i = 0; i < c.Levels.size(); ++i) {
      EXPECT_EQ(def.Items[i].ColumnNo, c.Levels[i].first);
      EXPECT_EQ(def.Items[i].Descending, c.Levels[i].second);
    }
  }
}

TEST_F(ResultSetTest, FindSortInfoAgainstAModel) {
  for (int rows : {0, 1, 6}) {
    SCOPED_TRACE(rows);
    auto rs = Make({kB}, {{kB, 2}});
    rs->SetTopCount(rows);
    ASSERT_EQ(rs->SetSortOrder(u"BZ"), 0);
    if (rows == 0) rs->SetTopCount(0);
    ASSERT_EQ(rs->Recalc(), 0);
    if (rows == 0) {
      ASSERT_EQ(rs->ClearDat(), 6);
      ASSERT_EQ(rs->Recalc(), 0);
    }
    const std::vector<Int> keys = Column(*rs, 0);
    std::vector<uint8_t> record(size_t(rs->GetRecordSize())), search(size_t(rs->GetNativeSortDef()->Size())),
        found(search.size());
    for (int probe : {5, 10, 15, 20, 30, 35, 60, 70}) {
      SCOPED_TRACE(probe);
      rs->SetInt32(record.data(), 1, probe, false);
      std::fill(search.begin(), search.end(), 0);
      rs->CalcIndexInfo(record.data(), *rs->GetNativeSortDef(), 0,
                        *reinterpret_cast<TZelLongIndexInfo*>(search.data()));
      const int16_t r = rs->FindSortInfo(100, *reinterpret_cast<TZelLongIndexInfo*>(search.data()),
                                          *reinterpret_cast<TZelLongIndexInfo*>(found.data()));
      if (keys.empty()) {
        EXPECT_EQ(r, 0);
        continue;
      }
      // The model: the last row whose key is not above the probe, else the
      // first row.
      size_t at = 0;
      for (size_t i = 0; i < keys.size(); ++i)
        if (*keys[i] <= probe) at = i;
      const bool hit = *keys[at] == probe;
      EXPECT_EQ(r, hit ? 2 : 1);
      EXPECT_EQ(reinterpret_cast<TZelLongIndexInfo*>(found.data())->DateiVerweis, int32_t(at + 1));
    }
  }
}

TEST_F(ResultSetTest, FindColumnAndNames) {
  auto rs = Make({kB, kC}, {{kB, 1}, {kB, 2}, {kC, 2}});
  EXPECT_EQ(rs->FindColumn(u"BZ", false), 2);
  EXPECT_EQ(rs->FindColumn(u"$cw", false), 3);
  EXPECT_EQ(rs->FindColumn(u"cw", true), -10);
  EXPECT_EQ(rs->FindColumn(u"3", false), 3);
  EXPECT_EQ(rs->FindColumn(u"4", false), -10);
  EXPECT_EQ(rs->FindColumn(u"99999999999", false), -10);
  EXPECT_EQ(rs->FindColumn(u"c.CW", false), 3);
  EXPECT_EQ(rs->FindColumn(u"c.dat.CW", false), 3);
  EXPECT_EQ(rs->FindColumn(u"b.CW", false), -10);
  EXPECT_EQ(rs->FindColumn(u"none", false), -10);
  EXPECT_EQ(rs->GetPhysicalColumnName(3), u"c.CW");
  EXPECT_EQ(rs->GetPhysicalColumnName(9), u"");
}

TEST_F(ResultSetTest, RefusedAndIdleOperations) {
  auto rs = Make({kB}, {{kB, 1}});
  using Op = std::function<void(TZelResultSet&)>;
  std::vector<std::pair<const char*, Op>> refused = {
      {"DoGetLinkString", [](TZelResultSet& R) { String s; R.DoGetLinkString(1, s); }},
      {"MoveIndex", [](TZelResultSet& R) { R.MoveIndex(0, 1); }},
      {"NetUsers", [](TZelResultSet& R) { R.NetUsers(); }},
      {"RemoveInd", [](TZelResultSet& R) { R.RemoveInd(0); }},
      {"SearchFullText", [](TZelResultSet& R) { R.SearchFullText({}, u"x", nullptr, 0, nullptr); }},
      {"SetAutoNum", [](TZelResultSet& R) { R.SetAutoNum(nullptr); }},
      {"Undo", [](TZelResultSet& R) { R.Undo(); }},
      {"UpdateTable", [](TZelResultSet& R) { R.UpdateTable(0, 0, 0); }},
  };
  for (auto& [name, op] : refused) {
    SCOPED_TRACE(name);
    try {
      op(*rs);
      ADD_FAILURE() << "not refused";
    } catch (const EZelEngine& E) {
      EXPECT_EQ(E.Code(), 187);
    }
  }
  EXPECT_EQ(rs->NewIndex(u"i", nullptr, 0, nullptr), -187);
  EXPECT_EQ(rs->InitIndex(u"i", nullptr), -187);
  EXPECT_EQ(session_->services.LastErrorCode(), 187);
  EXPECT_THROW(rs->GetIndexFile(0), EIntError);
  EXPECT_EQ(rs->AdjustRecordId(nullptr), 0);
  EXPECT_TRUE(rs->CanRealDelete());
  EXPECT_EQ(rs->Check(nullptr, nullptr), 0);
  EXPECT_EQ(rs->Setup(false), 0);
  EXPECT_EQ(rs->OpenForTranslate(), 0);
  EXPECT_EQ(rs->CloseForTranslate(), 0);
  EXPECT_EQ(rs->ReadNextRecordId(), 0);
  EXPECT_EQ(rs->GetIntegrityRuleCount(), 0);
  EXPECT_EQ(rs->GetIntegrityRule(0), nullptr);
  EXPECT_EQ(rs->GetRealIndexName(u"x"), u"");
  TZelLongIndexInfo info;
  EXPECT_EQ(rs->GetNativeSortInfo(1, info), -187);
  EXPECT_EQ(rs->GetCapacity(), 100000);
}

TEST_F(ResultSetTest, FindIndexTakesTheFirstOrder) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0);
  TZelSortDef want(u"w");
  want.AddLevel(2, uint8_t(ctInteger), rs->GetFieldSize(2), true);
  bool reverse = true;
  EXPECT_EQ(rs->FindIndex(want, {}, reverse), 100);
  EXPECT_FALSE(reverse);
  EXPECT_EQ(Column(*rs, 1), (std::vector<Int>{60, 50, 40, 30, 20, 10}));
  TZelSortDef ascending(u"a");
  ascending.AddLevel(2, uint8_t(ctInteger), rs->GetFieldSize(2), false);
  EXPECT_EQ(rs->FindIndex(ascending, {}, reverse), 100);
  EXPECT_TRUE(reverse);
  EXPECT_EQ(rs->FindIndex(ascending, {tifoNoReverse}, reverse), -1);
  TZelSortDef other(u"o");
  other.AddLevel(1, uint8_t(ctInteger), rs->GetFieldSize(1), false);
  EXPECT_EQ(rs->FindIndex(other, {}, reverse), -1);
}

// The live result follows the base table: deletes through it and through
// the table's own accessor, with the heap moving its last record.
TEST_F(ResultSetTest, LiveResultFollowsDeletesAndMoves) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_TRUE(rs->IsLive());
  // Model: BZ of each row.
  std::vector<Int> model = Column(*rs, 1);
  // Delete row 2 (BZ 10): the table moves its last record (60) into it.
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  ASSERT_EQ(rs->DeleteRecord(buffer.data(), 2), 0) << session_->Error();
  model.erase(model.begin() + 1);
  EXPECT_EQ(Column(*rs, 1), model);
  EXPECT_EQ(rs->Row(5)[0], 2);  // the row of 60 follows its record to number 2
  // Append and replace through the result.
  rs->SetInt32(buffer.data(), 1, 7, false);
  rs->SetInt32(buffer.data(), 2, 70, false);
  ASSERT_EQ(rs->AppendRecord(buffer.data(), {}), 6) << session_->Error();
  model.push_back(70);
  EXPECT_EQ(Column(*rs, 1), model);
  rs->SetInt32(buffer.data(), 2, 21, false);
  ASSERT_EQ(rs->ReplaceRecord(buffer.data(), nullptr, {}, 2), 0) << session_->Error();
  model[1] = 21;
  EXPECT_EQ(Column(*rs, 1), model);
  // A delete through the table's own accessor reaches the rows too.
  Delete(kB, 1);  // 30 goes, the last record (70) moves to number 1
  model.erase(model.begin());
  EXPECT_EQ(Column(*rs, 1), model);
  EXPECT_EQ(Rel(kB).GetRecordCount(), 5);
}

// A live result adds records with ids its table draws: the one drawn when
// the record was begun, or one drawn at the append, never a value the
// caller left in the record-id column; each id once, in order.
TEST_F(ResultSetTest, AppendedRecordsTakeTheTablesIds) {
  Append(kA, {0, 0});  // id 1
  struct Case {
    const char* Name;
    bool ShowsId;
    bool Begun;
    int32_t CallerId;  // 0: none written
  };
  const Case cases[] = {
      {"begun", true, true, 0},
      {"begun, the caller's id", true, true, 1},
      {"not begun", true, false, 0},
      {"not begun, the caller's id", true, false, 1},
      {"without the id column, begun", false, true, 0},
      {"without the id column, not begun", false, false, 0},
  };
  TZelAccessor& table = *catalog_->GetAccessor(kA);
  int32_t expected = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ++expected;
    auto rs = c.ShowsId ? Make({kA}, {{kA, 2}, {kA, 1}}) : Make({kA}, {{kA, 2}});
    ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
    ASSERT_TRUE(rs->IsLive());
    std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
    if (c.Begun) ASSERT_EQ(rs->InitRecord(buffer.data(), true), 0) << session_->Error();
    if (c.CallerId > 0) rs->SetInt32(buffer.data(), 2, c.CallerId, false);
    rs->SetInt32(buffer.data(), 1, expected, false);
    const int32_t rows = rs->AppendRecord(buffer.data(), {});
    ASSERT_GT(rows, 0) << session_->Error();
    ASSERT_EQ(table.GotoRecord(rs->Row(rows)[0]), 0) << session_->Error();
    int32_t id = 0, ax = 0;
    EXPECT_TRUE(table.ReadInt32(2, ax) && ax == expected) << ax;
    EXPECT_TRUE(Rel(kA).GetRecordId(table.RecordPtr(), id) > 0 && id == expected) << id;
  }
  EXPECT_EQ(Rel(kA).ReadNextRecordId(), expected + 1);
}

// A result that shows its table's record id counts that column as its own
// record-id column: a begun record holds the id drawn for it, a cancel
// through an accessor gives it back, and in a join only the table the
// result writes draws one; the other table's counter stays as it was.
TEST_F(ResultSetTest, ABegunRecordHoldsTheIdItsTableDrew) {
  ASSERT_EQ(Create("d.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"DX", ctInteger, 0, kColNullable | kColHasNullByte}}),
            0)
      << session_->Error();
  const TZelRltnIdx kD = catalog_->OpenTable(Path("d"), String(), 15, true, false, false);
  ASSERT_GT(kD, 0) << session_->Error();
  Append(kA, {0, 0});  // id 1
  auto rs = Make({kA}, {{kA, 2}, {kA, 1}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_TRUE(rs->HasRecordId());
  EXPECT_EQ(rs->RecordIdFieldNo(), 2);
  TZelAccessor cursor(rs.get(), u"cursor");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(cursor.Append(), 0) << session_->Error();
    int32_t id = 0;
    EXPECT_EQ(rs->GetRecordId(cursor.RecordPtr(), id), 4);
    EXPECT_EQ(id, 2);
    cursor.Cancel();
    EXPECT_EQ(Rel(kA).ReadNextRecordId(), 2);
  }
  // A caller that empties the id column, or writes one of its own, still
  // stores the drawn id: the stored id is not given back for the empty
  // one, and the counter does not leap to the caller's.
  for (const int32_t callers : {0, 99}) {
    SCOPED_TRACE(callers);
    const int32_t drawn = Rel(kA).ReadNextRecordId();
    ASSERT_EQ(cursor.Append(), 0) << session_->Error();
    ASSERT_EQ(rs->SetRecordId(cursor.RecordPtr(), callers), 0);
    ASSERT_EQ(cursor.Post(), 0) << session_->Error();
    EXPECT_EQ(Rel(kA).ReadNextRecordId(), drawn + 1);
    ASSERT_EQ(Acc(kA).GotoRecord(rs->Row(rs->GetRecordCount())[0]), 0) << session_->Error();
    int32_t stored = 0;
    EXPECT_EQ(Rel(kA).GetRecordId(Acc(kA).RecordPtr(), stored), 4);
    EXPECT_EQ(stored, drawn);
  }

  const int32_t nextOfD = Rel(kD).ReadNextRecordId();
  auto join = Make({kA, kD}, {{kA, 1}, {kD, 2}});
  ASSERT_EQ(join->Recalc(), 0) << session_->Error();
  std::vector<uint8_t> buffer(size_t(join->GetRecordSize()));
  ASSERT_EQ(join->InitRecord(buffer.data(), true), 0) << session_->Error();
  EXPECT_EQ(Rel(kA).ReadNextRecordId(), 5);
  EXPECT_EQ(Rel(kD).ReadNextRecordId(), nextOfD);
  int32_t id = 0;
  EXPECT_EQ(join->GetRecordId(buffer.data(), id), 4);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(join->CancelAutoNum(id), 0);
  EXPECT_EQ(Rel(kA).ReadNextRecordId(), 4);
}

TEST_F(ResultSetTest, ClearDatDeletesExactlyItsRecords) {
  for (int i = 0; i < 10000; ++i) Append(kC, {i % 7, i});
  auto rs = Make({kC}, {{kC, 1}, {kC, 2}});
  // Every third record of "c", sorted so that the rows are out of record order.
  ASSERT_EQ(rs->SetSortOrder(u"-CW"), 0);
  ASSERT_EQ(rs->Recalc(), 0);
  const int32_t total = Rel(kC).GetRecordCount();
  ASSERT_EQ(rs->GetRecordCount(), total);
  ASSERT_EQ(rs->ClearDat(), total) << session_->Error();
  EXPECT_EQ(Rel(kC).GetRecordCount(), 0);
  EXPECT_EQ(rs->GetRecordCount(), 0);
}

TEST_F(ResultSetTest, FailedRecalcLeavesTheResultClosed) {
  auto rs = Make({kB}, {{kB, 1}});
  ASSERT_EQ(rs->Recalc(), 0);
  TZelResultSet bare(catalog_.get(), u"bare");
  EXPECT_LT(bare.Recalc(), 0);
  EXPECT_FALSE(bare.Active());
}

// Memory running out anywhere in a sorted Recalc: each allocation in turn
// fails once. A failed Recalc answers its code (-99 with error 99 when the
// memory ran out in the sort's own work), leaves the result closed with
// its accessors back on record-number access, and the next Recalc gives
// the whole sorted result.
TEST_F(ResultSetTest, RunningOutOfMemoryInRecalcLeavesTheResultClosed) {
  // The orders take each way of sorting: the key packed with the row's
  // place, and a key prefix with the keys kept for its ties.
  const struct {
    const char16_t* Order;
    std::vector<Int> Sorted;
  } cases[] = {{u"-BZ", {60, 50, 40, 30, 20, 10}}, {u"BX, -BZ", {40, 50, 10, 20, 30, 60}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(os::StringToUtf8(c.Order));
    auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
    ASSERT_EQ(rs->SetSortOrder(c.Order), 0);
    int outOfMemory = 0;
    for (int64_t n = 0;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      int16_t result;
      bool triggered;
      {
        failalloc::FailOneAllocation fail(n);
        result = rs->Recalc();
        triggered = fail.Triggered();
      }
      if (!triggered) {
        ASSERT_EQ(result, 0) << session_->Error();
        break;
      }
      if (result < 0) {
        EXPECT_FALSE(rs->Active() && rs->GetRecordCount() > 0);
        EXPECT_EQ(rs->AccessorSet()->GetAccessorAt(0)->AccessType(), tatRecordNo);
        if (result == -99) {
          ++outOfMemory;
          EXPECT_EQ(session_->services.LastErrorCode(), 99);
        }
      }
      ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
      EXPECT_EQ(Column(*rs, 1), c.Sorted);
    }
    EXPECT_GT(outOfMemory, 0);
    EXPECT_EQ(Column(*rs, 1), c.Sorted);
  }
}

// A calculation error in one row nulls that column, keeps the row and is
// the read's answer.
TEST_F(ResultSetTest, CalculatedColumns) {
  auto rs = Make({kB}, {{kB, 2}}, false, {u"BZ + 1", u"600 DIV (BZ - 20)"});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_EQ(rs->GetRecordCount(), 6);
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  for (int32_t r = 1; r <= 6; ++r) {
    SCOPED_TRACE(r);
    session_->services.ClearLastError();
    const int16_t answer = rs->ReadRecord(r, buffer.data());
    int32_t bz = 0, q1 = 0, q2 = 0;
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 1, bz));
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 2, q1));
    EXPECT_EQ(q1, bz + 1);
    if (bz == 20) {
      EXPECT_LT(answer, 0);
      EXPECT_EQ(answer, -session_->services.LastErrorCode());
      EXPECT_FALSE(rs->GetInt32(buffer.data(), 3, q2));
    } else {
      EXPECT_EQ(answer, 0);
      ASSERT_TRUE(rs->GetInt32(buffer.data(), 3, q2));
      EXPECT_EQ(q2, 600 / (bz - 20));
    }
  }
  // Sorting by a calculated column.
  auto sorted = Make({kB}, {{kB, 2}}, false, {u"0 - BZ"});
  ASSERT_EQ(sorted->SetSortOrder(u"Q1"), 0);
  ASSERT_EQ(sorted->Recalc(), 0);
  EXPECT_EQ(Column(*sorted, 0), (std::vector<Int>{60, 50, 40, 30, 20, 10}));
}

// Memo, blob and wide-memo columns come through as references the result
// reads through its base relation; a record id shows as an integer.
TEST_F(ResultSetTest, LongAndRecordIdColumns) {
  ASSERT_EQ(Create("m.zelt", 6, {{u"_XXX", ctRecordId, 1}, {u"M", ctMemo}, {u"B", ctBlob}, {u"W", ctWideMemo}}), 0)
      << session_->Error();
  const TZelRltnIdx kM = catalog_->OpenTable(Path("m"), String(), 15, true, false, false);
  ASSERT_GT(kM, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(kM);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    ASSERT_EQ(a.SetMemo(2, "memo " + std::to_string(i)), 0) << session_->Error();
    ASSERT_EQ(a.SetBlob(3, std::string("\x05\x00" "blob", 6) + std::to_string(i)), 0) << session_->Error();
    ASSERT_EQ(a.SetWideMemo(4, u"széles " + os::IntToStr(i)), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  auto rs = std::make_unique<TZelResultSet>(catalog_.get(), u"longs");
  auto set = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
  set->AddAccessor(std::make_unique<TZelAccessor>(&Rel(kM), u"rs"));
  set->SetPrimaryRltnIdx(kM);
  auto defs = std::make_unique<TZelColumnDefs>();
  std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
  defs->Add(u"ID", TZelDataType::GetDataType(ctInteger, true, 6), kColNullable | kColHasNullByte);
  defs->GetColumnDef(0)->BaseRltnIdx = kM;
  defs->GetColumnDef(0)->BaseFieldNo = 1;
  origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
  for (int16_t f = 2; f <= 4; ++f) {
    auto def = Rel(kM).GetColumnDef(f)->Clone();
    def->BaseRltnIdx = kM;
    def->BaseFieldNo = f;
    defs->Add(std::move(def));
    origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
  }
  rs->SetSchema(std::move(defs), std::move(origins));
  TZelAccessorSet* raw = set.get();
  rs->SetAccessors(std::move(set));
  auto plan = std::make_unique<TZelQueryExecutionPlan>(catalog_.get());
  plan->InitFromRelation(raw, kM);
  rs->SetQueryExecutionPlan(std::move(plan));
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_EQ(rs->GetRecordCount(), 2);
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rs->ReadRecord(i, buffer.data()), 0) << session_->Error();
    int32_t id = 0;
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 1, id));
    EXPECT_EQ(id, i);
    AnsiString memo, blob;
    String wide;
    EXPECT_GE(rs->TZelRelation::ReadMemoString(buffer.data(), 2, memo, -1, false), 0) << session_->Error();
    EXPECT_EQ(memo, "memo " + std::to_string(i));
    EXPECT_GE(rs->TZelRelation::ReadBlobData(buffer.data(), 3, blob), 0) << session_->Error();
    EXPECT_NE(blob.find("blob" + std::to_string(i)), std::string::npos);
    EXPECT_GE(rs->TZelRelation::ReadBlobDataWide(buffer.data(), 4, wide), 0) << session_->Error();
    EXPECT_EQ(wide, u"széles " + os::IntToStr(i));
  }
  String table, column;
  EXPECT_EQ(rs->GetBaseField(2, table, column), 0);
  EXPECT_EQ(column, u"M");
}

// Texts and doubles kept in their base's form are copied from the base
// record's bytes: the row must hold exactly what the typed copy (the
// base's value, then the result's SetValue) writes, with nulls, empty texts
// and a text shortened in place (its old characters still behind it in the
// base record) among the rows.
TEST_F(ResultSetTest, SameFormColumnsHoldWhatTheTypedCopyWrites) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  ASSERT_EQ(Create("f.zelt", 6, {{u"S", ctWideString, 12, kNull}, {u"T", ctWideString, 12, 0}, {u"D", ctFloat, 0, kNull}}),
            0)
      << session_->Error();
  const TZelRltnIdx kF = catalog_->OpenTable(Path("f"), String(), 15, true, false, false);
  ASSERT_GT(kF, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(kF);
  struct Row {
    std::optional<String> S, T, D;
  };
  const std::vector<Row> rows = {{u"hosszú szöveg", u"abcdefghijkl", u"2.5"},
                                 {std::nullopt, u"", std::nullopt},
                                 {u"", u"x", u"-0.125"},
                                 {u"Ő", u"z", u"0"}};
  for (const Row& row : rows) {
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    int16_t field = 1;
    for (const std::optional<String>& value : {row.S, row.T, row.D})
      ASSERT_EQ(a.SetAsStringW(field++, value.value_or(String()), !value), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  // Shorter texts written over the first row's.
  ASSERT_EQ(a.GotoRecord(1), 0) << session_->Error();
  ASSERT_EQ(a.Edit(), 0) << session_->Error();
  ASSERT_EQ(a.SetAsStringW(1, u"rövid", false), 0) << session_->Error();
  ASSERT_EQ(a.SetAsStringW(2, u"y", false), 0) << session_->Error();
  ASSERT_EQ(a.Post(), 0) << session_->Error();

  auto rs = Make({kF}, {{kF, 1}, {kF, 2}, {kF, 3}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  ASSERT_EQ(rs->GetRecordCount(), int32_t(rows.size()));
  const size_t size = size_t(rs->GetRecordSize());
  std::vector<uint8_t> read(size), typed(size);
  for (int32_t r = 1; r <= rs->GetRecordCount(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(rs->ReadRecord(r, read.data()), 0) << session_->Error();
    std::fill(typed.begin(), typed.end(), 0);
    ASSERT_EQ(a.GotoRecord(r), 0) << session_->Error();
    for (int16_t c = 1; c <= 3; ++c) {
      const TZelDataType* type = rs->GetColumnDef(c)->DataType;
      zel::TZelValueGuard value(type);
      ASSERT_GE(a.GetValue(c, value.Value, type), 0) << session_->Error();
      ASSERT_EQ(rs->SetValue(typed.data(), c, value.Value, type), 0) << session_->Error();
    }
    EXPECT_EQ(read, typed);
  }
  String text;
  ASSERT_EQ(rs->ReadRecord(1, read.data()), 0) << session_->Error();
  ASSERT_TRUE(ReadFieldWideString(read.data(), rs->GetColumnDef(1)->Position, rs->GetColumnDef(1)->Size, text, 6, true));
  EXPECT_EQ(text, u"rövid");
}

// Every level's texts and doubles, each result column in its base's form or
// in another type of the same field size, on a result of the base's level
// and on one of level 6 joined to it: a row holds exactly what the typed
// copy (the base's value in the result column's type, then SetValue)
// writes. A double over a 64-bit integer, a wide text over an 8-bit text of
// the same size and a nullable text over one without nulls are converted,
// not copied bytewise, and an 8-bit Hungarian text in its own form is no
// wide text; doubles include -0.0, NaN and infinities.
TEST_F(ResultSetTest, ColumnCopiesMatchTheTypedCopyAtEveryLevel) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::optional<String> S, T;
    std::optional<double> D, E;
    std::optional<String> B, A;
  };
  const std::vector<Row> rows = {{u"hosszú szöveg", u"abcdefghijkl", 2.5, -0.0, u"-7", u"árvíztűrő tükörfúrógép"},
                                 {std::nullopt, u"", std::nullopt, nan, std::nullopt, std::nullopt},
                                 {u"", u"Ő", -0.0, inf, u"9007199254740993", u""},
                                 {u"x", u"y", -inf, 0.0, u"0", u"x"}};
  auto check = [&](TZelResultSet& rs) { ExpectRowsAsTypedCopy(rs); };
  const TZelDataType* doubleType = TZelDataType::GetFloatType(ctFloat, true, 6, -1);
  std::map<int16_t, TZelRltnIdx> tables;
  TZelRltnIdx next = kC + 1;
  // Level 6 first: the joined results start with its column.
  for (const int16_t level : {6, 5, 4, 3}) {
    SCOPED_TRACE(level);
    const std::string name = "lv" + std::to_string(level);
    // The wide text of 12 characters with its null byte and the 8-bit text
    // of 25 take the same 27 bytes; so do a nullable double and BIGINT.
    // Below level 4 nothing is nullable; a column's own collation needs
    // level 6.
    const uint32_t null = level >= 4 ? kNull : 0;
    const String collation = level == 6 ? u"Hungarian" : u"";
    ASSERT_EQ(Create(name + ".zelt", level,
                     {{u"S", ctWideString, 12, null},
                      {u"T", ctWideString, 12, 0},
                      {u"D", ctFloat, 0, null},
                      {u"E", ctFloat, 0, 0},
                      {u"B", ctBigInt, 0, null},
                      {u"A", ctString, 25, null},
                      {u"H", ctString, 25, null, collation},
                      {u"W", ctWideString, 12, null, collation}}),
              0)
        << session_->Error();
    const TZelRltnIdx rltn = catalog_->OpenTable(Path(name), String(), 15, true, false, false);
    ASSERT_EQ(rltn, next++) << session_->Error();
    tables[level] = rltn;
    TZelAccessor& a = *catalog_->GetAccessor(rltn);
    for (const Row& row : rows) {
      ASSERT_EQ(a.Append(), 0) << session_->Error();
      ASSERT_EQ(a.SetAsStringW(1, row.S.value_or(String()), !row.S && null), 0) << session_->Error();
      ASSERT_EQ(a.SetAsStringW(2, row.T.value_or(String()), false), 0) << session_->Error();
      int16_t field = 3;
      for (const std::optional<double>& d : {row.D, row.E}) {
        zel::TZelValueGuard value(doubleType);
        if (d || !null)
          doubleType->SetDouble(value.Value, d.value_or(1.0));
        else
          doubleType->SetNull(value.Value);
        ASSERT_EQ(a.SetValue(field++, value.Value, doubleType), 0) << session_->Error();
      }
      ASSERT_EQ(a.SetAsStringW(5, row.B.value_or(u"1"), !row.B && null), 0) << session_->Error();
      for (const int16_t text : {6, 7, 8})
        ASSERT_EQ(a.SetAsStringW(text, row.A.value_or(String()), !row.A && null), 0) << session_->Error();
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
    const TZelRelation& rel = Rel(rltn);
    const TZelDataType* wide = rel.GetColumnDef(1)->DataType;
    const TZelDataType* real = rel.GetColumnDef(3)->DataType;
    ASSERT_EQ(rel.GetColumnDef(6)->Size, rel.GetColumnDef(1)->Size);
    ASSERT_EQ(rel.GetColumnDef(5)->Size, rel.GetColumnDef(3)->Size);
    const std::vector<Col> columns = {{rltn, 1},       {rltn, 2},       {rltn, 3},      {rltn, 4},
                                      {rltn, 5, real}, {rltn, 6, wide}, {rltn, 2, wide}, {rltn, 7},
                                      {rltn, 8}};
    check(*Make({rltn}, columns));
    // Doubles and integers alone are copied straight from the row's record.
    check(*Make({rltn}, {{rltn, 3}, {rltn, 4}, {rltn, 5}}));
    if (level == 6) continue;
    std::vector<Col> joined = {{tables[6], 2}};
    joined.insert(joined.end(), columns.begin(), columns.end());
    check(*Make({tables[6], rltn}, joined));
  }
  // Levels 1 and 2 hold doubles only, without nulls; level 1 in its own
  // 6-byte form.
  for (const int16_t level : {2, 1}) {
    SCOPED_TRACE(level);
    const std::string name = "lv" + std::to_string(level);
    ASSERT_EQ(Create(name + ".zelt", level, {{u"D", ctFloat, 0, 0}, {u"E", ctFloat, 0, 0}}), 0) << session_->Error();
    const TZelRltnIdx rltn = catalog_->OpenTable(Path(name), String(), 15, true, false, false);
    ASSERT_EQ(rltn, next++) << session_->Error();
    TZelAccessor& a = *catalog_->GetAccessor(rltn);
    for (const double d : {2.5, -0.0, -1e10, 0.1}) {
      ASSERT_EQ(a.Append(), 0) << session_->Error();
      zel::TZelValueGuard value(doubleType);
      doubleType->SetDouble(value.Value, d);
      ASSERT_EQ(a.SetValue(1, value.Value, doubleType), 0) << session_->Error();
      ASSERT_EQ(a.SetValue(2, value.Value, doubleType), 0) << session_->Error();
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
    check(*Make({rltn}, {{rltn, 1}, {rltn, 2}}));
    check(*Make({tables[6], rltn}, {{tables[6], 2}, {rltn, 1}, {rltn, 2}}));
  }
}

// Integer columns of every width, with and without nulls, at every level
// that stores them, and a nullable result column over a base column without
// nulls: a row holds exactly what the typed copy writes, nulls, zeros and
// the ends of each range among the rows.
TEST_F(ResultSetTest, IntegerColumnsHoldWhatTheTypedCopyWrites) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  // Byte, SmallInt, Integer and BigInt, nullable where the level allows;
  // then an Integer without nulls. Empty: null (0 in the column without).
  const std::vector<std::vector<String>> rows = {{u"255", u"-32768", u"-2147483648", u"-9223372036854775807", u"7"},
                                                 {u"", u"", u"", u"", u""},
                                                 {u"0", u"0", u"0", u"0", u"0"},
                                                 {u"1", u"32767", u"2147483647", u"9223372036854775807", u"-1"}};
  TZelRltnIdx next = kC + 1;
  for (const int16_t level : {6, 5, 4, 3}) {
    SCOPED_TRACE(level);
    const std::string name = "iv" + std::to_string(level);
    const uint32_t null = level >= 4 ? kNull : 0;
    ASSERT_EQ(Create(name + ".zelt", level,
                     {{u"Y", ctByte, 0, null},
                      {u"S", ctSmallInt, 0, null},
                      {u"I", ctInteger, 0, null},
                      {u"B", ctBigInt, 0, null},
                      {u"N", ctInteger, 0, 0}}),
              0)
        << session_->Error();
    const TZelRltnIdx rltn = catalog_->OpenTable(Path(name), String(), 15, true, false, false);
    ASSERT_EQ(rltn, next++) << session_->Error();
    TZelAccessor& a = *catalog_->GetAccessor(rltn);
    for (const std::vector<String>& row : rows) {
      ASSERT_EQ(a.Append(), 0) << session_->Error();
      for (int16_t c = 1; c <= 5; ++c) {
        const String& text = row[size_t(c - 1)];
        const bool isNull = text.empty() && (c == 5 ? false : null != 0);
        ASSERT_EQ(a.SetAsStringW(c, text.empty() ? u"0" : text, isNull), 0) << session_->Error();
      }
      ASSERT_EQ(a.Post(), 0) << session_->Error();
    }
    const TZelDataType* nullable = Rel(rltn).GetColumnDef(5)->DataType->GetNullableType(true);
    ExpectRowsAsTypedCopy(*Make({rltn}, {{rltn, 1}, {rltn, 2}, {rltn, 3}, {rltn, 4}, {rltn, 5}, {rltn, 5, nullable}}));
  }
}

// The side an outer join left without a record shows its texts and doubles
// as nulls, whatever record its accessor read before; a matched row shows
// them whole, -0.0 with its sign.
TEST_F(ResultSetTest, OuterJoinMissingSideTextsAndDoublesAreNull) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  ASSERT_EQ(Create("oj.zelt", 6, {{u"K", ctInteger, 0, kNull}, {u"S", ctWideString, 12, kNull}, {u"D", ctFloat, 0, kNull}}),
            0)
      << session_->Error();
  const TZelRltnIdx oj = catalog_->OpenTable(Path("oj"), String(), 15, true, false, false);
  ASSERT_GT(oj, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(oj);
  for (const auto& [k, text, d] : {std::tuple{u"1", u"egy", u"1.5"}, std::tuple{u"2", u"kettő", u"-0"}}) {
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(1, k, false), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(2, text, false), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(3, d, false), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  auto rs = Make({kB, oj}, {{kB, 2}, {oj, 2}, {oj, 3}}, true);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::map<int32_t, std::pair<std::optional<String>, std::optional<double>>> rows;
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  for (int32_t r = 1; r <= rs->GetRecordCount(); ++r) {
    ASSERT_EQ(rs->ReadRecord(r, buffer.data()), 0) << session_->Error();
    int32_t z = 0;
    ASSERT_TRUE(rs->GetInt32(buffer.data(), 1, z));
    String text;
    double d = 0;
    const bool hasText = rs->GetAsStringW(buffer.data(), 2, text) > 0;
    const bool hasDouble = rs->GetDouble(buffer.data(), 3, d);
    rows[z] = {hasText ? std::optional<String>(text) : std::nullopt, hasDouble ? std::optional<double>(d) : std::nullopt};
  }
  using Shown = std::pair<std::optional<String>, std::optional<double>>;
  const Shown none{std::nullopt, std::nullopt};
  const std::map<int32_t, Shown> expected = {{10, {u"egy", 1.5}}, {20, {u"kettő", -0.0}}, {30, none},
                                             {40, none},          {50, {u"egy", 1.5}},    {60, none}};
  EXPECT_EQ(rows, expected);
  ASSERT_TRUE(rows[20].second);
  EXPECT_TRUE(std::signbit(*rows[20].second));
}

// A result whose columns are all integer copies of the side an outer join
// may leave without a record (one source: assembled straight from its
// record where it has one) shows nulls on the rows without it, not the
// record its accessor read for the row before, nor a read error.
TEST_F(ResultSetTest, OuterJoinMissingSideIntegerColumnsAloneAreNull) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  ASSERT_EQ(Create("oji.zelt", 6, {{u"K", ctInteger, 0, kNull}, {u"B", ctBigInt, 0, kNull}}), 0) << session_->Error();
  const TZelRltnIdx oj = catalog_->OpenTable(Path("oji"), String(), 15, true, false, false);
  ASSERT_GT(oj, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(oj);
  for (const auto& [k, b] : {std::pair{u"1", u"-5000000000"}, std::pair{u"2", u"7"}}) {
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(1, k, false), 0) << session_->Error();
    ASSERT_EQ(a.SetAsStringW(2, b, false), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  auto rs = Make({kB, oj}, {{oj, 1}, {oj, 2}}, true);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::multiset<std::string> shown;
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  for (int32_t r = 1; r <= rs->GetRecordCount(); ++r) {
    ASSERT_EQ(rs->ReadRecord(r, buffer.data()), 0) << session_->Error();
    String k, b;
    const bool hasK = rs->GetAsStringW(buffer.data(), 1, k) > 0;
    const bool hasB = rs->GetAsStringW(buffer.data(), 2, b) > 0;
    shown.insert((hasK ? os::StringToUtf8(k) : "null") + "/" + (hasB ? os::StringToUtf8(b) : "null"));
  }
  // BZ 10 and 50 meet K 1, BZ 20 meets K 2, the others nothing.
  EXPECT_EQ(shown, (std::multiset<std::string>{"1/-5000000000", "1/-5000000000", "2/7", "null/null", "null/null",
                                               "null/null"}));
}

// A delete refused midway (an integrity rule) is ClearDat's answer, not the
// number deleted before it.
TEST_F(ResultSetTest, ClearDatAnswersAFailureMidway) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0);
  TZelRelation& b = Rel(kB);
  auto saved = b.OnExecuteDeleteIntegrityRules;
  b.OnExecuteDeleteIntegrityRules = [&](TZelRelation* R, const void* New, const void*, bool Before) -> int16_t {
    int32_t z = 0;
    if (Before && R->GetInt32(New, 2, z) && z == 20)
      return session_->services.SetLastError(71, {String(u"refused")});
    return 0;
  };
  const int32_t answer = rs->ClearDat();
  b.OnExecuteDeleteIntegrityRules = saved;
  EXPECT_EQ(answer, -71);
  // Records 6, 5, 4 went before record 3 (BZ 20) was refused.
  EXPECT_EQ(b.GetRecordCount(), 3);
  EXPECT_FALSE(rs->Active() && rs->GetRecordCount() > 0);
}

// BeginRead locks every base relation through the catalog; lock counts of a
// join are not one table's.
TEST_F(ResultSetTest, ReadLocksCoverEveryBaseRelation) {
  auto join = Make({kB, kC}, {{kB, 1}, {kC, 1}});
  auto single = Make({kB}, {{kB, 1}});
  const int32_t b0 = Rel(kB).CountReadLocks(), c0 = Rel(kC).CountReadLocks();
  ASSERT_EQ(join->BeginRead(true), 0) << session_->Error();
  EXPECT_GT(Rel(kB).CountReadLocks(), b0);
  EXPECT_GT(Rel(kC).CountReadLocks(), c0);
  EXPECT_EQ(join->CountReadLocks(), 0);
  EXPECT_EQ(single->CountReadLocks(), Rel(kB).CountReadLocks());
  EXPECT_EQ(join->EndRead(), 0);
  EXPECT_EQ(Rel(kB).CountReadLocks(), b0);
  EXPECT_EQ(Rel(kC).CountReadLocks(), c0);
  // Recalc gives back what it took.
  ASSERT_EQ(join->Recalc(), 0);
  EXPECT_EQ(Rel(kB).CountReadLocks(), b0);
  EXPECT_EQ(join->GetRecordCount(), 18);
}

// A reading holds a read lock on every base relation while it reads, its
// own or one its caller (a statement's run) holds on all of them already;
// it gives back exactly what it took, so the caller's locks outlive it.
TEST_F(ResultSetTest, ReadingIsLockedWhetherOrNotItsCallerHoldsTheLocks) {
  const struct {
    const char* Name;
    std::vector<TZelRltnIdx> HeldByCaller;
  } cases[] = {{"none held", {}}, {"one of two held", {kB}}, {"both held", {kB, kC}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto join = Make({kB, kC}, {{kB, 1}, {kC, 1}});
    const int32_t b0 = Rel(kB).CountReadLocks(), c0 = Rel(kC).CountReadLocks();
    for (TZelRltnIdx r : c.HeldByCaller) ASSERT_EQ(Rel(r).BeginRead(true), 0) << session_->Error();
    const int32_t bHeld = Rel(kB).CountReadLocks(), cHeld = Rel(kC).CountReadLocks();
    int32_t bDuring = -1, cDuring = -1;
    join->QueryExecutionPlan()->OnReset = [&] {
      bDuring = Rel(kB).CountReadLocks();
      cDuring = Rel(kC).CountReadLocks();
    };
    ASSERT_EQ(join->Recalc(), 0) << session_->Error();
    EXPECT_EQ(join->GetRecordCount(), 18);
    EXPECT_GT(bDuring, 0);
    EXPECT_GT(cDuring, 0);
    EXPECT_EQ(Rel(kB).CountReadLocks(), bHeld);
    EXPECT_EQ(Rel(kC).CountReadLocks(), cHeld);
    for (TZelRltnIdx r : c.HeldByCaller) EXPECT_EQ(Rel(r).EndRead(), 0);
    EXPECT_EQ(Rel(kB).CountReadLocks(), b0);
    EXPECT_EQ(Rel(kC).CountReadLocks(), c0);
  }
}

TEST_F(ResultSetTest, CalculatedLongColumnIsRefused) {
  TZelResultSet rs(catalog_.get(), u"r");
  auto defs = std::make_unique<TZelColumnDefs>();
  defs->Add(u"M", TZelDataType::GetDataType(ctMemo, true, 6), kColNullable);
  std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
  origins.push_back(std::make_unique<TZelColumnOrigin>(qckCalculated));
  try {
    rs.SetSchema(std::move(defs), std::move(origins));
    ADD_FAILURE();
  } catch (const EZelEngine& E) {
    EXPECT_EQ(E.Code(), 117);
  }
}

}  // namespace

// Only the result's records go, wherever they lie among the others; the
// records left keep their values.
TEST_F(ResultSetTest, ClearDatOfASubsetKeepsTheOtherRecords) {
  for (int i = 0; i < 2000; ++i) Append(kC, {i % 7, 1000 + i});
  auto rs = Make({kC}, {{kC, 1}, {kC, 2}});
  ASSERT_EQ(rs->SetSortOrder(u"CY,-CW"), 0);
  rs->SetTopCount(500);
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::vector<Int> gone = Column(*rs, 1);
  auto all = Make({kC}, {{kC, 1}, {kC, 2}});
  ASSERT_EQ(all->Recalc(), 0);
  std::vector<Int> expected;
  for (Int w : Column(*all, 1))
    if (std::find(gone.begin(), gone.end(), w) == gone.end()) expected.push_back(w);
  all.reset();
  ASSERT_EQ(rs->ClearDat(), 500) << session_->Error();
  auto left = Make({kC}, {{kC, 1}, {kC, 2}});
  ASSERT_EQ(left->Recalc(), 0);
  std::vector<Int> kept = Column(*left, 1);
  std::sort(kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

// Odd names and row numbers answer "not there" and read nothing.
TEST_F(ResultSetTest, OddColumnNamesAndRowNumbers) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0);
  for (const char16_t* name : {u"", u".", u"..", u"$", u"$.", u".BZ", u"b.", u"00000", u"0", u"$$1", u"{BZ}", u"-1"})
    EXPECT_LT(rs->FindColumn(name, false), 0) << os::StringToUtf8(name);
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  for (int32_t row : {0, -1, 7, INT32_MIN, INT32_MAX}) {
    EXPECT_LT(rs->ReadRecord(row, buffer.data()), 0);
    EXPECT_LT(rs->DeleteRecord(buffer.data(), row), 0);
    EXPECT_LT(rs->ReplaceRecord(buffer.data(), nullptr, {}, row), 0);
    EXPECT_LT(rs->CheckEdit(row, nullptr), 0);
  }
  EXPECT_EQ(Rel(kB).GetRecordCount(), 6);
  for (const char16_t* order : {u",", u"BZ,", u"-", u"{}", u"$", u"0", u"99999"})
    EXPECT_LT(rs->SetSortOrder(order), 0) << os::StringToUtf8(order);
}

// The way a result fills its columns is worked out once and kept between
// rows: a schema set again, or base columns shown in another order, must be
// read as they are now, not as the first read laid them out.
TEST_F(ResultSetTest, ColumnsSetAgainAreReadAsTheyAreNow) {
  auto rs = Make({kB}, {{kB, 1}, {kB, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  EXPECT_EQ(Column(*rs, 0), (std::vector<Int>{3, 1, 2, std::nullopt, 1, 5}));
  struct Case {
    std::vector<int16_t> Fields;
    std::vector<std::vector<Int>> Columns;
  };
  const std::vector<Case> cases = {
      {{2, 1}, {{30, 10, 20, 40, 50, 60}, {3, 1, 2, std::nullopt, 1, 5}}},
      {{2}, {{30, 10, 20, 40, 50, 60}}},
      {{1, 1, 2}, {{3, 1, 2, std::nullopt, 1, 5}, {3, 1, 2, std::nullopt, 1, 5}, {30, 10, 20, 40, 50, 60}}},
  };
  for (const Case& c : cases) {
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (int16_t field : c.Fields) {
      auto def = Rel(kB).GetColumnDef(field)->Clone();
      def->BaseRltnIdx = kB;
      def->BaseFieldNo = field;
      defs->Add(std::move(def));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    rs->SetSchema(std::move(defs), std::move(origins));
    ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
    for (size_t col = 0; col < c.Columns.size(); ++col) EXPECT_EQ(Column(*rs, col), c.Columns[col]) << col;
  }
}

// The assembly plan keeps where each double's null flag lies: a result
// given other double columns (a nullable one over nulls, one without nulls,
// both in either order, a nullable column shown in its type without nulls)
// reads each row as the typed copy writes it, not by the flag of the
// columns it had before.
TEST_F(ResultSetTest, DoubleColumnsSetAgainReadTheirOwnNullFlags) {
  constexpr uint32_t kNull = kColNullable | kColHasNullByte;
  ASSERT_EQ(Create("dd.zelt", 6, {{u"D", ctFloat, 0, kNull}, {u"E", ctFloat, 0, 0}}), 0) << session_->Error();
  const TZelRltnIdx kD = catalog_->OpenTable(Path("dd"), String(), 15, true, false, false);
  ASSERT_GT(kD, 0) << session_->Error();
  TZelAccessor& a = *catalog_->GetAccessor(kD);
  const TZelDataType* doubleType = TZelDataType::GetFloatType(ctFloat, true, 6, -1);
  for (const std::optional<double> d : {std::optional<double>(1.5), std::optional<double>(), std::optional<double>(-0.0)}) {
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    zel::TZelValueGuard value(doubleType);
    d ? doubleType->SetDouble(value.Value, *d) : doubleType->SetNull(value.Value);
    ASSERT_EQ(a.SetValue(1, value.Value, doubleType), 0) << session_->Error();
    doubleType->SetDouble(value.Value, d.value_or(7.0) + 1);
    ASSERT_EQ(a.SetValue(2, value.Value, doubleType), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }
  const TZelDataType* notNull = Rel(kD).GetColumnDef(1)->DataType->GetNullableType(false);
  auto rs = Make({kD}, {{kD, 1}});
  const std::vector<std::vector<Col>> schemas = {
      {{kD, 2}}, {{kD, 1}, {kD, 2}}, {{kD, 2}, {kD, 1}}, {{kD, 1, notNull}}, {{kD, 1}}};
  ExpectRowsAsTypedCopy(*rs);
  for (const std::vector<Col>& schema : schemas) {
    SCOPED_TRACE(schema.size());
    auto defs = std::make_unique<TZelColumnDefs>();
    std::vector<std::unique_ptr<TZelColumnOrigin>> origins;
    for (const Col& c : schema) {
      const TZelColumnDef& base = *Rel(c.Rltn).GetColumnDef(c.Field);
      auto def = c.Type ? TZelColumnDef::CreateColumnDef(base.Name, c.Type, 0) : base.Clone();
      def->BaseRltnIdx = c.Rltn;
      def->BaseFieldNo = c.Field;
      defs->Add(std::move(def));
      origins.push_back(std::make_unique<TZelColumnOrigin>(qckData));
    }
    rs->SetSchema(std::move(defs), std::move(origins));
    ExpectRowsAsTypedCopy(*rs);
  }
}

// Rows read in their order take their base records from a block read
// ahead; a record this session changes or deletes between two reads is
// read as it is then, in every row that shows it (a cross join repeats
// records of both sides).
TEST_F(ResultSetTest, RowsReadInOrderShowRecordsChangedBetweenReads) {
  for (int i = 0; i < 40; ++i) Append(kB, {i, 1000 + i});
  struct Case {
    const char* Name;
    std::vector<TZelRltnIdx> Rltns;
    int32_t FirstRows;  // read before the change
    std::function<void(TZelAccessor&)> Change;
  };
  const Case cases[] = {
      {"one table, a later record changed", {kB}, 2,
       [](TZelAccessor& A) {
         ASSERT_EQ(A.GotoRecord(9), 0);
         ASSERT_EQ(A.Edit(), 0);
         A.WriteInt32(2, -9, false);
         ASSERT_EQ(A.Post(), 0);
       }},
      {"one table, a later record deleted", {kB}, 3,
       [](TZelAccessor& A) {
         ASSERT_EQ(A.GotoRecord(7), 0);
         ASSERT_EQ(A.DeleteRecord(), 0);
       }},
      {"cross join, a record of each side changed", {kB, kC}, 4,
       [this](TZelAccessor& A) {
         ASSERT_EQ(A.GotoRecord(5), 0);
         ASSERT_EQ(A.Edit(), 0);
         A.WriteInt32(2, -5, false);
         ASSERT_EQ(A.Post(), 0);
         TZelAccessor c(&Rel(kC), u"change");
         ASSERT_EQ(c.GotoRecord(3), 0);
         ASSERT_EQ(c.Edit(), 0);
         c.WriteInt32(2, -3, false);
         ASSERT_EQ(c.Post(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Col> cols = {{kB, 2}};
    if (c.Rltns.size() > 1) cols.push_back({kC, 2});
    auto rs = Make(c.Rltns, cols);
    ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
    std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
    for (int32_t row = 1; row <= c.FirstRows; ++row) ASSERT_GE(rs->ReadRecord(row, buffer.data()), 0);
    TZelAccessor changer(&Rel(kB), u"change");
    c.Change(changer);
    // Every row from the first as its records hold them now.
    for (int32_t row = 1; row <= rs->GetRecordCount(); ++row) {
      ASSERT_GE(rs->ReadRecord(row, buffer.data()), 0) << "row " << row;
      for (size_t i = 0; i < c.Rltns.size(); ++i) {
        TZelAccessor probe(&Rel(c.Rltns[i]), u"probe");
        ASSERT_EQ(probe.GotoRecord(rs->Row(row)[i]), 0) << "row " << row;
        int32_t stored = 0, shown = 0;
        ASSERT_TRUE(probe.ReadInt32(2, stored));
        ASSERT_TRUE(rs->GetInt32(buffer.data(), int16_t(i + 1), shown));
        EXPECT_EQ(shown, stored) << "row " << row << " relation " << i;
      }
    }
  }
}

// A row whose base record cannot be read ends with that read's error and
// leaves none of the row read before it in the caller's buffer: its columns
// read as null, not as the other row's values.
TEST_F(ResultSetTest, UnreadableRowKeepsNothingOfTheRowBefore) {
  auto alias = std::make_unique<UnreadableAlias>(&session_->services, &Rel(kB), std::set<int32_t>{3});
  ASSERT_EQ(alias->Open(false), 0) << session_->Error();
  const TZelRltnIdx damaged = catalog_->AddRelation(std::move(alias));
  ASSERT_GT(damaged, 0) << session_->Error();
  auto rs = Make({damaged}, {{damaged, 1}, {damaged, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  std::vector<uint8_t> buffer(size_t(rs->GetRecordSize()));
  ASSERT_EQ(rs->ReadRecord(1, buffer.data()), 0) << session_->Error();
  EXPECT_LT(rs->ReadRecord(3, buffer.data()), 0);
  for (int16_t c = 1; c <= 2; ++c) {
    int32_t v = 0;
    EXPECT_FALSE(rs->GetInt32(buffer.data(), c, v)) << c << ": " << v;
  }
}

// A base relation whose columns are laid out again (an alias closed and
// opened anew makes new column definitions) is read by its new layout: the
// way the result copied the old one is not kept.
TEST_F(ResultSetTest, BaseColumnsLaidOutAgainAreReadAsTheyAreNow) {
  auto owned = std::make_unique<UnreadableAlias>(&session_->services, &Rel(kB), std::set<int32_t>{});
  UnreadableAlias& alias = *owned;
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  const TZelRltnIdx view = catalog_->AddRelation(std::move(owned));
  ASSERT_GT(view, 0) << session_->Error();
  auto rs = Make({view}, {{view, 1}, {view, 2}});
  ASSERT_EQ(rs->Recalc(), 0) << session_->Error();
  const std::vector<std::vector<Int>> rows = Read(*rs);
  ASSERT_EQ(rows.size(), 6u);
  ASSERT_EQ(alias.Close(), 0) << session_->Error();
  ASSERT_EQ(alias.Open(false), 0) << session_->Error();
  EXPECT_EQ(Read(*rs), rows);
}
