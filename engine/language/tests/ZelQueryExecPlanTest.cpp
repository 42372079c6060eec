#include <algorithm>
#include <functional>
#include <map>

#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/tests/QueryPlanSupport.h"

using namespace plantest;

namespace {

// One combination: the record number of each relation (index 1..3), 0 for
// a relation whose columns are empty.
using Combo = std::array<int32_t, 4>;
using Rows = std::map<int32_t, std::array<Int, 4>>;  // record number -> columns
using Predicate = std::function<bool(const Combo&)>;

// SQL equality: true only for two equal values.
bool Eq(Int L, Int R) { return L && R && *L == *R; }

// A join tree as the test writes it, with the SQL text of each condition and
// the same condition over a combination (true only when the SQL one is).
struct Tree {
  TZelRltnIdx Rel = 0;
  TZelJoinType Type = tjtNone;
  String On;
  Predicate OnFn;
  std::shared_ptr<Tree> L, R;
};
using TreePtr = std::shared_ptr<Tree>;

TreePtr Leaf(TZelRltnIdx Rel) {
  auto t = std::make_shared<Tree>();
  t->Rel = Rel;
  return t;
}
TreePtr Join(TreePtr L, TZelJoinType Type, TreePtr R, String On = {}, Predicate OnFn = {}) {
  auto t = std::make_shared<Tree>();
  t->Type = Type;
  t->L = std::move(L);
  t->R = std::move(R);
  t->On = std::move(On);
  t->OnFn = std::move(OnFn);
  return t;
}

class PlanJoinTest : public QueryPlanTest {
 public:
  // A column of a combination; null for an empty relation.
  Int V(const Combo& C, TZelRltnIdx Rltn, int16_t Column) const {
    if (C[size_t(Rltn)] == 0) return std::nullopt;
    return rows_.at(Rltn).at(C[size_t(Rltn)])[size_t(Column)];
  }

 protected:
  void SetUp() override {
    QueryPlanTest::SetUp();
    // "a" keeps ids 1, 3, 4 and 6: record numbers with gaps.
    for (auto [x, y] : std::vector<std::pair<Int, Int>>{
             {1, 10}, {2, 20}, {std::nullopt, 30}, {3, std::nullopt}, {1, 50}, {4, 60}})
      Append(kA, {x, y});
    Delete(kA, 2);
    Delete(kA, 5);
    for (auto [x, z] : std::vector<std::pair<Int, Int>>{{1, 100}, {1, 200}, {std::nullopt, 300}, {5, 400}, {2, 500}})
      Append(kB, {x, z});
    Delete(kB, 4);
    for (auto [y, w] : std::vector<std::pair<Int, Int>>{{10, 1}, {20, 2}, {std::nullopt, 3}, {60, 4}, {10, 2}})
      Append(kC, {y, w});
    for (TZelRltnIdx r : {kA, kB, kC}) Load(r);
  }

  void Load(TZelRltnIdx Rltn) {
    TZelAccessor& a = *catalog_->GetAccessor(Rltn);
    a.ToBoT();
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      std::array<Int, 4> columns{};
      for (int16_t c = 1; c <= Rel(Rltn).GetColumnCount() && c < 4; ++c) {
        int32_t v = 0;
        if (a.ReadInt32(c, v)) columns[size_t(c)] = v;
      }
      rows_[Rltn][a.RecordNo()] = columns;
    }
  }
  // The combinations SQL defines, by nested loops over the loaded rows.
  std::vector<Combo> Expected(const Tree& T) const {
    std::vector<Combo> out;
    if (T.Rel) {
      for (const auto& [no, columns] : rows_.at(T.Rel)) {
        Combo c{};
        c[size_t(T.Rel)] = no;
        out.push_back(c);
      }
      return out;
    }
    const std::vector<Combo> left = Expected(*T.L), right = Expected(*T.R);
    auto merge = [](const Combo& A, const Combo& B) {
      Combo c{};
      for (size_t i = 0; i < c.size(); ++i) c[i] = A[i] | B[i];
      return c;
    };
    std::vector<bool> rightMatched(right.size(), false);
    for (const Combo& l : left) {
      bool matched = false;
      for (size_t i = 0; i < right.size(); ++i) {
        const Combo c = merge(l, right[i]);
        if (T.Type != tjtCrossJoin && T.OnFn && !T.OnFn(c)) continue;
        matched = true;
        rightMatched[i] = true;
        out.push_back(c);
      }
      if (!matched && (T.Type == tjtLeftOuterJoin || T.Type == tjtFullOuterJoin)) out.push_back(l);
    }
    if (T.Type == tjtRightOuterJoin || T.Type == tjtFullOuterJoin)
      for (size_t i = 0; i < right.size(); ++i)
        if (!rightMatched[i]) out.push_back(right[i]);
    return out;
  }

  void Build(TZelQueryExecutionPlan& Plan, const Tree& T) {
    if (T.Rel) {
      Plan.AddRelation(T.Rel);
      return;
    }
    Build(Plan, *T.L);
    Build(Plan, *T.R);
    Plan.AddOperator(T.Type, Cond(T.On));
  }
  // The combinations the plan delivers, in its order.
  std::vector<Combo> Run(TZelQueryExecutionPlan& Plan, const std::vector<TZelRltnIdx>& Relations) {
    std::vector<Combo> out;
    Plan.Reset();
    while (Plan.FindNext()) {
      Combo c{};
      for (TZelRltnIdx r : Relations) c[size_t(r)] = std::max(Plan.GetAccessor(r)->RecordNo(), 0);
      out.push_back(c);
      if (out.size() > 10000) break;
    }
    return out;
  }

  std::map<TZelRltnIdx, Rows> rows_;
};

struct JoinCase {
  const char* Name;
  std::function<TreePtr(PlanJoinTest&)> Make;
  String Where;
  std::function<bool(PlanJoinTest&, const Combo&)> WhereFn;
};

TEST_F(PlanJoinTest, EveryJoinAgreesWithNestedLoops) {
  using T = PlanJoinTest;
  auto axbx = [](T& t) { return [&t](const Combo& c) { return Eq(t.V(c, kA, 2), t.V(c, kB, 1)); }; };
  const std::vector<JoinCase> cases = {
      {"cross", [](T&) { return Join(Leaf(kA), tjtCrossJoin, Leaf(kB)); }, u"", {}},
      {"inner", [&](T& t) { return Join(Leaf(kA), tjtInnerJoin, Leaf(kB), u"AX = BX", axbx(t)); }, u"", {}},
      {"left", [&](T& t) { return Join(Leaf(kA), tjtLeftOuterJoin, Leaf(kB), u"AX = BX", axbx(t)); }, u"", {}},
      {"right, a heap right side",
       [&](T& t) { return Join(Leaf(kA), tjtRightOuterJoin, Leaf(kB), u"AX = BX", axbx(t)); }, u"", {}},
      {"right, a right side numbered by ids with gaps",
       [&](T& t) { return Join(Leaf(kB), tjtRightOuterJoin, Leaf(kA), u"BX = AX", axbx(t)); }, u"", {}},
      {"full", [&](T& t) { return Join(Leaf(kA), tjtFullOuterJoin, Leaf(kB), u"AX = BX", axbx(t)); }, u"", {}},
      {"full with a WHERE over the null sides",
       [&](T& t) { return Join(Leaf(kB), tjtFullOuterJoin, Leaf(kA), u"BX = AX", axbx(t)); },
       u"BZ > 150 OR AY IS NULL",
       [](T& t, const Combo& c) {
         const Int bz = t.V(c, kB, 2);
         return (bz && *bz > 150) || !t.V(c, kA, 3);
       }},
      {"left then left over three",
       [&](T& t) {
         return Join(Join(Leaf(kA), tjtInnerJoin, Leaf(kB), u"AX = BX", axbx(t)), tjtLeftOuterJoin, Leaf(kC),
                     u"AY = CY", [&t](const Combo& c) { return Eq(t.V(c, kA, 3), t.V(c, kC, 1)); });
       },
       u"BZ < 450", [](T& t, const Combo& c) { return t.V(c, kB, 2) && *t.V(c, kB, 2) < 450; }},
      {"right over a joined right side",
       [&](T& t) {
         return Join(Leaf(kC), tjtRightOuterJoin,
                     Join(Leaf(kB), tjtInnerJoin, Leaf(kA), u"BX = AX", axbx(t)), u"CY = AY AND CW > 1",
                     [&t](const Combo& c) {
                       return Eq(t.V(c, kC, 1), t.V(c, kA, 3)) && t.V(c, kC, 2) && *t.V(c, kC, 2) > 1;
                     });
       },
       u"", {}},
      {"full over a left-joined right side, WHERE on the inner right",
       [&](T& t) {
         return Join(Leaf(kC), tjtFullOuterJoin,
                     Join(Leaf(kA), tjtLeftOuterJoin, Leaf(kB), u"AX = BX", axbx(t)), u"CW = BX",
                     [&t](const Combo& c) { return Eq(t.V(c, kC, 2), t.V(c, kB, 1)); });
       },
       u"AY IS NULL OR CY IS NULL OR BZ >= 200",
       [](T& t, const Combo& c) {
         const Int bz = t.V(c, kB, 2);
         return !t.V(c, kA, 3) || !t.V(c, kC, 1) || (bz && *bz >= 200);
       }},
      // A failure decided by c and b jumps to b's next row inside the right
      // side; the a rows it skips matched c all the same and must not come
      // back in the outer pass.
      {"right over a cross-joined right side, WHERE jumping inside it",
       [](T& t) {
         return Join(Leaf(kC), tjtRightOuterJoin, Join(Leaf(kB), tjtCrossJoin, Leaf(kA)), u"CW < AX AND CW < 3",
                     [&t](const Combo& c) {
                       const Int cw = t.V(c, kC, 2), ax = t.V(c, kA, 2);
                       return cw && ax && *cw < *ax && *cw < 3;
                     });
       },
       u"CW = BX OR CY IS NULL",
       [](T& t, const Combo& c) { return Eq(t.V(c, kC, 2), t.V(c, kB, 1)) || !t.V(c, kC, 1); }},
      {"cross of three with a WHERE joining the ends",
       [](T&) { return Join(Join(Leaf(kA), tjtCrossJoin, Leaf(kB)), tjtCrossJoin, Leaf(kC)); },
       u"AY = CY AND BX < 2",
       [](T& t, const Combo& c) { return Eq(t.V(c, kA, 3), t.V(c, kC, 1)) && t.V(c, kB, 1) && *t.V(c, kB, 1) < 2; }},
  };
  for (const JoinCase& jc : cases) {
    SCOPED_TRACE(jc.Name);
    TreePtr tree = jc.Make(*this);
    TZelQueryExecutionPlan plan(catalog_.get());
    plan.BeginBuild(set_.get());
    Build(plan, *tree);
    plan.EndBuild();
    plan.SetSearchCondition(Cond(jc.Where));
    std::vector<Combo> expected = Expected(*tree);
    if (jc.WhereFn)
      expected.erase(std::remove_if(expected.begin(), expected.end(),
                                    [&](const Combo& c) { return !jc.WhereFn(*this, c); }),
                     expected.end());
    std::vector<TZelRltnIdx> relations;
    for (int p = 0; p < 3 && plan.RltnIdxVector()[size_t(p)] > 0; ++p) relations.push_back(plan.RltnIdxVector()[size_t(p)]);
    std::vector<Combo> got = Run(plan, relations);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(plan.FindNext()) << "the end stays the end";
    // A second run delivers the same.
    std::vector<Combo> again = Run(plan, relations);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, expected);
  }
}

// The same joins with the key read through b's index: AX = BX, a null key
// matching nothing. Written either way round, and set on a cross join
// afterwards.
TEST_F(PlanJoinTest, LinkJoinsAgreeWithNestedLoops) {
  session_->services.SetAutoCreateIndexes(true);
  std::unique_ptr<TZelSortDef> ax, bx;
  ASSERT_EQ(Rel(kA).CalcIndexDefinition(u"AX", false, ax), 0);
  ASSERT_EQ(Rel(kB).CalcIndexDefinition(u"BX", false, bx), 0);
  auto axbx = [this](const Combo& c) { return Eq(V(c, kA, 2), V(c, kB, 1)); };
  for (TZelJoinType type : {tjtInnerJoin, tjtLeftOuterJoin, tjtRightOuterJoin, tjtFullOuterJoin}) {
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(testing::Message() << "type " << int(type) << " form " << form);
      TZelQueryExecutionPlan plan(catalog_.get());
      plan.BeginBuild(set_.get());
      plan.AddRelation(kA);
      plan.AddRelation(kB);
      if (form == 0) {
        plan.AddOperator(type, kA, *ax, *bx, kB);
      } else if (form == 1) {
        plan.AddOperator(type, kB, *bx, *ax, kA);
      } else {
        plan.AddOperator(tjtCrossJoin, nullptr);
      }
      plan.EndBuild();
      if (form == 2) {
        // b on the left of the link: the join type mirrors.
        const TZelJoinType mirrored = type == tjtLeftOuterJoin    ? tjtRightOuterJoin
                                      : type == tjtRightOuterJoin ? tjtLeftOuterJoin
                                                                  : type;
        ASSERT_TRUE(plan.SetLink(mirrored, kB, *ax, *bx, kA));
        EXPECT_FALSE(plan.SetLink(mirrored, kB, *ax, *bx, kA)) << "no cross join left";
      }
      EXPECT_TRUE(plan.HasLink(kA, kB));
      std::vector<Combo> expected = Expected(*Join(Leaf(kA), type, Leaf(kB), u"", axbx));
      std::vector<Combo> got = Run(plan, {kA, kB});
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
      EXPECT_GE(set_->GetAccessor(kB)->CurrentIndexNo(), 0) << "b reads by an index";
    }
  }
}

TEST_F(PlanJoinTest, ALinkWithoutAnIndexToRead) {
  session_->services.SetAutoCreateIndexes(false);
  std::unique_ptr<TZelSortDef> ax, bx;
  ASSERT_EQ(Rel(kA).CalcIndexDefinition(u"AX", false, ax), 0);
  ASSERT_EQ(Rel(kB).CalcIndexDefinition(u"BX", false, bx), 0);
  TZelQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(set_.get());
  plan.AddRelation(kA);
  plan.AddRelation(kB);
  plan.AddOperator(tjtInnerJoin, kA, *ax, *bx, kB);
  plan.EndBuild();
  try {
    plan.Reset();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Could not create index.");
  }
  // With an index there, it is found.
  ASSERT_GE(Rel(kB).CreateIndex(u"ByBX", u"BX", false, 0, nullptr), 0) << session_->Error();
  plan.Reset();
  int rows = 0;
  while (plan.FindNext()) ++rows;
  EXPECT_EQ(rows, 2);
}

// Bound expressions that read the outer relation narrow the inner one per
// outer row: the same combinations as a scan, far fewer read.
TEST_F(PlanJoinTest, RangesFromOuterRowsAndTheLeafSettings) {
  const int16_t byBX = Rel(kB).CreateIndex(u"ByBX", u"BX", false, 0, nullptr);
  ASSERT_GE(byBX, 0) << session_->Error();
  auto build = [&](TZelQueryExecutionPlan& Plan) {
    Plan.BeginBuild(set_.get());
    Plan.AddRelation(kA);
    Plan.AddRelation(kB);
    Plan.AddOperator(tjtCrossJoin, nullptr);
    Plan.EndBuild();
    Plan.SetSearchCondition(Cond(u"AX = BX"));
  };
  auto column = [&](const String& Name) {
    auto e = TZelExpression::CreateSimple(TZelTerm::CreateSimple(TZelSimpleFactor::CreateColumnReference(Name)));
    e->Prepare(context_.get(), TZelPrepareOptions());
    return e;
  };
  auto bounds = [&] {
    TZelIndexBounds b(1);
    b[0].Start = column(u"AX");
    b[0].End = column(u"AX");
    return b;
  };
  TZelQueryExecutionPlan scan(catalog_.get()), ranged(catalog_.get());
  build(scan);
  build(ranged);
  EXPECT_TRUE(ranged.SetIndexRange(kB, TZelIndexNo(byBX), bounds()));
  // A second range, or a range beside an index, is refused and freed.
  EXPECT_FALSE(ranged.SetIndexRange(kB, TZelIndexNo(byBX), bounds()));
  EXPECT_FALSE(ranged.SetIndexRange(9, TZelIndexNo(byBX), bounds()));
  std::vector<Combo> a = Run(scan, {kA, kB}), b = Run(ranged, {kA, kB});
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(scan.RowAccessCount(), 4 * 4);
  EXPECT_LT(ranged.RowAccessCount(), 8);
  EXPECT_EQ(ranged.GetExpressionText(),
            Rel(kA).GetName() + Rel(kB).GetName() + u"(" +
                Rel(kB).GetIndexSpecification(TZelIndexNo(byBX), true, false, 0, false) + u")");

  // Beside a full-text result no index is set.
  TZelQueryExecutionPlan texts(catalog_.get());
  build(texts);
  TZelFulltextResult hits(100);
  hits.AppendReference(1, 0);
  EXPECT_TRUE(texts.SetFulltextResult(kB, hits));
  // Each search gives the leaf its hits afresh.
  EXPECT_TRUE(texts.SetFulltextResult(kB, hits));
  EXPECT_FALSE(texts.SetIndex(kB, byBX));
  EXPECT_FALSE(texts.SetIndexRange(kB, TZelIndexNo(byBX), bounds()));
  EXPECT_TRUE(texts.SetIndex(kA, -1));

  // Keys given once: b limited to BX 1.
  TZelQueryExecutionPlan keys(catalog_.get());
  keys.InitFromRelation(set_.get(), kB);
  TZelLongIndexInfo lower, upper;
  ASSERT_GE(Rel(kB).StringToIndex(TZelIndexNo(byBX), u"1", 1, u';', lower), 0);
  ASSERT_GE(Rel(kB).StringToIndex(TZelIndexNo(byBX), u"1", INT32_MAX, u';', upper), 0);
  EXPECT_TRUE(keys.SetFilter(kB, TZelIndexNo(byBX), upper, lower));
  EXPECT_FALSE(keys.SetFilter(kB, TZelIndexNo(byBX), upper, lower)) << "the leaf has an index";
  keys.Reset();
  std::vector<int32_t> values;
  while (keys.FindNext()) values.push_back(*Column(kB, 1));
  EXPECT_EQ(values, (std::vector<int32_t>{1, 1}));
}

// The link model as a plan: a's children joined along their links (inner
// for a shown relation, left outer otherwise), the rest cross-joined.
TEST_F(PlanJoinTest, PlansFromTheLinkModel) {
  InitVrcScanner();  // link texts name indexes by the language's rules
  ASSERT_GE(Rel(kA).CreateIndex(u"ByAX", u"AX", false, 0, nullptr), 0) << session_->Error();
  const int16_t byBX = Rel(kB).CreateIndex(u"ByBX", u"BX", false, 0, nullptr);
  ASSERT_GE(byBX, 0) << session_->Error();
  TZelAdlModel& model = catalog_->AdlModel();
  ASSERT_EQ(model.SetStaticLink(u"b[BX]=a[AX]", false), 0) << session_->Error();
  ASSERT_EQ(model.SetPrimaryRltnIdx(kA), 0) << session_->Error();
  ASSERT_EQ(model.GetParentRltnIdx(kB), kA);
  auto axbx = [this](const Combo& c) { return Eq(V(c, kA, 2), V(c, kB, 1)); };
  TZelRltnIdxSet used{};
  for (TZelRltnIdx r : {kA, kB, kC}) IncludeRltnIdx(used, r);
  for (bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "b shown" : "b not shown");
    TZelRltnIdxSet outer{};
    if (shown) IncludeRltnIdx(outer, kB);
    ASSERT_EQ(model.SetOuterRelations(outer), 0);
    TZelQueryExecutionPlan plan(catalog_.get());
    plan.InitFromAdlModel(model, set_.get(), used);
    const TZelJoinType type = shown ? tjtInnerJoin : tjtLeftOuterJoin;
    std::vector<Combo> expected =
        Expected(*Join(Join(Leaf(kA), type, Leaf(kB), u"", axbx), tjtCrossJoin, Leaf(kC)));
    std::vector<Combo> got = Run(plan, {kA, kB, kC});
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(plan.GetExpressionText(),
              Rel(kA).GetName() + (shown ? u"\r\nIJ " : u"\r\nLJ ") + Rel(kB).GetName() + u"(" +
                  Rel(kB).GetIndexSpecification(TZelIndexNo(byBX), true, false, 0, false) + u")" + Rel(kC).GetName());
    EXPECT_EQ(plan.GetRltnPos(kC), 2);
    EXPECT_EQ(plan.GetRltnIdx(1), kB);
  }
}

TEST_F(PlanJoinTest, AnOuterRowReadsItsEmptySideAsNulls) {
  TZelQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(set_.get());
  plan.AddRelation(kA);
  plan.AddRelation(kB);
  plan.AddOperator(tjtFullOuterJoin, Cond(u"AX = BX"));
  plan.EndBuild();
  plan.Reset();
  int leftAlone = 0, rightAlone = 0;
  bool rightPart = false;
  while (plan.FindNext()) {
    const bool hasA = Acc(kA).RecordNo() > 0, hasB = Acc(kB).RecordNo() > 0;
    if (hasA && !hasB) {
      ++leftAlone;
      EXPECT_FALSE(Column(kB, 1));
      EXPECT_FALSE(rightPart) << "unmatched right rows come last";
    }
    if (!hasA && hasB) {
      ++rightAlone;
      rightPart = true;
      EXPECT_FALSE(Column(kA, 2));
      EXPECT_FALSE(Column(kA, 3));
    }
  }
  EXPECT_EQ(leftAlone, 3);   // AX null, 3 and 4
  EXPECT_EQ(rightAlone, 2);  // BX null and 2
}

TEST_F(PlanJoinTest, AFixedRecordIsDeliveredOnce) {
  TZelQueryExecutionPlan plan(catalog_.get());
  plan.InitFromRelation(set_.get(), kA);
  EXPECT_TRUE(plan.SetFixedRecord(kA, 4));
  EXPECT_FALSE(plan.SetFixedRecord(kB, 1)) << "no leaf of b";
  plan.Reset();
  ASSERT_TRUE(plan.FindNext());
  EXPECT_EQ(Acc(kA).RecordNo(), 4);
  EXPECT_FALSE(plan.FindNext());
  EXPECT_EQ(plan.GetAccessor(kA), &Acc(kA));
  EXPECT_EQ(plan.GetAccessor(kB), nullptr);
  EXPECT_EQ(plan.GetRltnPos(kA), 0);
}

// A record set with a bit for every record number, handed to a leaf, is
// taken while it pays against the relation's records and refused when it
// runs far beyond them (a table numbered by record ids near 2^31 would
// copy and walk hundreds of megabytes for a few records): the leaf then
// reads every record, the hits it had before forgotten.
TEST_F(PlanJoinTest, ARecordSetFarBeyondTheRecordsIsRefused) {
  const int32_t records = Rel(kB).GetRecordCount();
  ASSERT_GT(records, 1);
  TZelQueryExecutionPlan plan(catalog_.get());
  plan.InitFromRelation(set_.get(), kB);
  const auto read = [&] {
    std::vector<int32_t> numbers;
    plan.Reset();
    while (plan.FindNext()) numbers.push_back(Acc(kB).RecordNo());
    return numbers;
  };
  std::vector<int32_t> every(size_t(records), 0);
  for (int32_t n = 1; n <= records; ++n) every[size_t(n - 1)] = n;
  struct Case {
    int32_t Size;  // the set's record numbers
    bool Taken;
  };
  const Case cases[] = {{records, true}, {65536, true}, {64 * records + 65536, true}, {64 * records + 65537, false},
                        {4'000'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    TZelFulltextResult narrow(records);
    narrow.AppendReference(2, 0);
    ASSERT_TRUE(plan.SetFulltextResult(kB, narrow));
    EXPECT_EQ(read(), std::vector<int32_t>{2});
    TZelFulltextResult hits(c.Size);
    hits.AppendReference(1, 0);
    EXPECT_EQ(plan.SetFulltextResult(kB, hits), c.Taken);
    EXPECT_EQ(read(), c.Taken ? std::vector<int32_t>{1} : every);
  }
}

TEST_F(QueryPlanTest, BackjumpingAdvancesTheDecidingRelationDirectly) {
  for (int i = 0; i < 30; ++i) Append(kA, {i, i});
  for (int i = 0; i < 30; ++i) Append(kB, {i, i});
  for (int i = 0; i < 30; ++i) Append(kC, {i, i});
  struct Case {
    const char* Name;
    String Where;
    int Rows;
    int MaxAccess;
  };
  const std::vector<Case> cases = {
      // Decided by a alone: a advances, b and c restart; 30 tries.
      {"by the first relation", u"AX < 0", 0, 30},
      {"a constant false still ends", u"1 = 0", 0, 30},
      // Decided by b: b advances, c restarts; 30 * 30 tries, never 27000.
      {"by the second relation", u"BX < 0", 0, 900},
      // A failing equality of a and b advances b: 30 tries per row of a,
      // and 30 of c where they agree.
      {"a chain of equalities", u"AX = BX AND BX = CY", 30, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TZelQueryExecutionPlan plan(catalog_.get());
    plan.BeginBuild(set_.get());
    plan.AddRelation(kA);
    plan.AddRelation(kB);
    plan.AddOperator(tjtCrossJoin, nullptr);
    plan.AddRelation(kC);
    plan.AddOperator(tjtCrossJoin, nullptr);
    plan.EndBuild();
    plan.SetSearchCondition(Cond(c.Where));
    int refreshed = 0;
    plan.OnNeedOuterReferences = [&refreshed] { ++refreshed; };
    plan.Reset();
    int rows = 0;
    while (plan.FindNext()) ++rows;
    EXPECT_EQ(rows, c.Rows);
    EXPECT_LE(plan.RowAccessCount(), c.MaxAccess);
    EXPECT_EQ(refreshed, plan.RowAccessCount()) << "once before each combination's condition";
    EXPECT_GT(plan.RowAccessCount(), 0);
  }
}

TEST_F(QueryPlanTest, BuildingErrorsAndTexts) {
  session_->services.SetAutoCreateIndexes(true);
  TZelQueryExecutionPlan plan(catalog_.get());
  plan.BeginBuild(set_.get());
  plan.AddRelation(kA);
  plan.AddRelation(kB);
  TZelSortDef left(u"L"), right(u"R");
  left.AddLevel(2, ctInteger, 5);
  right.AddLevel(1, ctInteger, 5);
  try {
    plan.AddOperator(tjtInnerJoin, kA, left, right, kC);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid link");
  }
  // Written the other way round, the relations and definitions swap.
  plan.AddOperator(tjtLeftOuterJoin, kB, right, left, kA);
  plan.EndBuild();
  EXPECT_TRUE(plan.HasLink(kA, kB));
  EXPECT_TRUE(plan.HasLink(kB, kA));
  EXPECT_FALSE(plan.HasLink(kA, kC));
  EXPECT_EQ(plan.GetExpressionText(), Rel(kA).GetName() + u"\r\nLJ " + Rel(kB).GetName());
  // Reading b by its link makes or finds an index over BX.
  plan.Reset();
  EXPECT_EQ(plan.GetExpressionText(),
            Rel(kA).GetName() + u"\r\nLJ " + Rel(kB).GetName() + u"(" +
                Rel(kB).GetIndexSpecification(set_->GetAccessor(kB)->CurrentIndexNo(), true, false, 0, false) + u")");
}

}  // namespace
