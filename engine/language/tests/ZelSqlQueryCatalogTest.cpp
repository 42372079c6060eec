// The query trees over a real catalog: column types and used tables, the
// first preparation phase of select lists, and correlated subqueries (a
// column of the outer query resolved as an outer reference, the inner query
// marked stale when the outer value changes).
#include <gtest/gtest.h>

#include "engine/language/tests/ExpressionTestSupport.h"
#include "engine/language/tests/SqlStatementSupport.h"

namespace {

using namespace exprtest;
using namespace sqlparsetest;

// Fixture over the catalog's relations 1 and 2, which the queries below call t and u. Over builds
// an accessor set that sees one of them, and Query parses a statement against the catalog.
class SqlQueryCatalog : public ExpressionTest {
 protected:
  // A context over an accessor set holding only the relation given.
  struct OneTable {
    // The fields are destroyed in reverse order: Context first, then Link, then Set. This matters
    // because Context is built on Link and Link on Set.
    std::unique_ptr<TZelAccessorSet> Set;
    std::unique_ptr<TVrcAccessorSetAdapter> Link;
    std::unique_ptr<TVrcContext> Context;
  };
  // Keep must be 1 or 2. The set is populated for Keep and the other relation's accessor is
  // dropped, so for example Over(2) deletes accessor 1 and leaves only u.
  OneTable Over(TZelRltnIdx Keep) {
    OneTable one;
    one.Set = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
    one.Set->Populate(Keep, u"query");
    // Any Keep other than 1 deletes accessor 1. That means only the values 1 and 2 give a set
    // holding exactly one relation.
    one.Set->DeleteAccessor(Keep == 1 ? 2 : 1);
    one.Link = std::make_unique<TVrcAccessorSetAdapter>(one.Set.get());
    one.Context = std::make_unique<TVrcContext>(&library_, one.Link.get());
    return one;
  }
  std::unique_ptr<TZelSqlQuery> Query(const String& Text) { return ParseQueryText(Text, catalog_.get()); }
};

// GetZelColumnType writes the type only when the column resolves. A qualified name resolves only
// through a table or alias the query has: t.K fails because K belongs to u, and x.I fails because
// plain FROM t has no alias x.
TEST_F(SqlQueryCatalog, ColumnTypesAndUsedTables) {
  // The sentinel starts every lookup, so an unresolved column shows up as -99 instead of a stale
  // type from an earlier case.
  constexpr int16_t kUnchanged = -99;
  struct Case {
    const char16_t* Query;
    const char16_t* Column;
    int16_t Type;
  } cases[] = {
      {u"SELECT * FROM t, u", u"I", ctInteger},
      {u"SELECT * FROM t, u", u"N", ctString},
      {u"SELECT * FROM t, u", u"u.K", ctInteger},
      {u"SELECT * FROM t, u", u"{u}.{K}", ctInteger},
      {u"SELECT * FROM t, u", u"{W}", ctWideString},
      {u"SELECT * FROM t x JOIN u y ON x.I = y.K", u"u.N", ctString},
      {u"SELECT * FROM t, u", u"t.K", kUnchanged},
      {u"SELECT * FROM t", u"K", kUnchanged},
      {u"SELECT * FROM t", u"x.I", kUnchanged},
      {u"SELECT * FROM t UNION TABLE u", u"K", ctInteger},
  };
  for (const Case& c : cases) {
    auto query = Query(c.Query);
    int16_t type = kUnchanged;
    query->GetZelColumnType(c.Column, type);
    EXPECT_EQ(type, c.Type) << U(c.Query) << " / " << U(c.Column);
    // Only when the query has a select expression, that expression's own lookup must give the same
    // answer as the whole query.
    if (TZelSqlSelectExpression* select = SelectOf(*query)) {
      int16_t own = kUnchanged;
      select->GetZelColumnType(c.Column, own);
      EXPECT_EQ(own, c.Type) << U(c.Query) << " / " << U(c.Column);
    }
  }

  // UsesTable matches a table name or an alias, ignoring case ("X" finds alias x, "U" finds u). A
  // UNION TABLE query reports false for t.
  struct UsesCase {
    const char16_t* Query;
    const char16_t* Table;
    bool Uses;
  } uses[] = {
      {u"SELECT * FROM t x", u"t", true},   {u"SELECT * FROM t x", u"X", true},
      {u"SELECT * FROM t x", u"u", false},  {u"SELECT * FROM t JOIN u ON t.I = u.K", u"U", true},
      {u"SELECT * FROM t UNION TABLE u", u"t", false},
  };
  for (const UsesCase& c : uses) EXPECT_EQ(Query(c.Query)->UsesTable(c.Table), c.Uses) << U(c.Query) << " " << U(c.Table);
}

// Hands a variable list to every simple factor, as the statement does.
class VariablesVisitor : public TZelSyntaxNodeVisitor {
 public:
  explicit VariablesVisitor(TZelSqlVariableList* AList) : FList(AList) {}
  void PerformOperation(TZelSyntaxNode& Node) override {
    // Nodes that are not simple factors are left alone. The list is shared, not copied into each
    // factor.
    if (auto* factor = dynamic_cast<TZelSimpleFactor*>(&Node)) factor->SetVariables(FList);
  }

 private:
  TZelSqlVariableList* FList;
};

// PreparePhase1 reports code 50 for an unknown column and 144 for a parameter whose type cannot be
// inferred. For 144 the message quotes the whole factor, "-:p", not only ":p".
TEST_F(SqlQueryCatalog, PreparePhase1OfSelectLists) {
  struct Case {
    const char16_t* Query;
    int Code;
    const char* Message;
  } cases[] = {
      {u"SELECT I, S || 'x', t.*, x.F FROM t x", 0, ""},
      {u"SELECT I FROM t UNION SELECT K FROM u", 0, ""},
      {u"SELECT :p FROM t", 144, "Type of column, parameter or variable \":p\" is not known"},
      {u"SELECT I, -:p + 1 FROM t", 144, "Type of column, parameter or variable \"-:p\" is not known"},
      {u"SELECT Z FROM t", 50, "Unknown identifier \"Z\""},
  };
  for (const Case& c : cases) {
    auto query = Query(c.Query);
    // The variables must be attached to the factors before PreparePhase1 runs. The visitor walks
    // the whole tree depth first.
    TZelSqlVariableList variables;
    VariablesVisitor visitor(&variables);
    query->TraverseDepthFirst(visitor);
    // ErrorOfParse gives code 0 when the call throws nothing.
    const ParseError error = ErrorOfParse([&] { query->PreparePhase1(context_.get(), {}, {}); });
    EXPECT_EQ(error.Code, c.Code) << U(c.Query) << ": " << error.Message;
    if (c.Code != 0) {
      EXPECT_EQ(error.Message, c.Message) << U(c.Query);
      continue;
    }
    // Aliases were replaced before the elements were prepared.
    EXPECT_EQ(query->SqlText().find(u"[x."), String::npos);
    // Once phase 1 has run, every select element with a scalar expression has a data type.
    // Elements such as t.* have no scalar expression and are skipped.
    for (int i = 0; SelectOf(*query) && i < SelectOf(*query)->SelectElementCount(); ++i)
      if (TZelExpression* e = SelectOf(*query)->GetSelectElement(i)->ScalarExpression())
        EXPECT_NE(e->DataType(), nullptr);
  }
}

// The inner query SELECT K FROM u WHERE K = I reads I of the outer query
// over t.
class CorrelatedQuery : public SqlQueryCatalog {
 protected:
  void SetUp() override {
    SqlQueryCatalog::SetUp();
    outerTables_ = Over(1);
    innerTables_ = Over(2);
    outer_ = Query(u"SELECT I FROM t");
    inner_ = Query(u"SELECT K FROM u WHERE K = I");
    outer_->PreparePhase2(outerTables_.Context.get(), {}, {});
    inner_->PreparePhase2(innerTables_.Context.get(), {}, OuterOf(*inner_));
  }
  // Both queries are released before the accessor sets their contexts were built on, and the inner
  // query goes first.
  void TearDown() override {
    inner_.reset();
    outer_.reset();
    innerTables_ = {};
    outerTables_ = {};
    SqlQueryCatalog::TearDown();
  }
  // The returned callback holds Inner by reference, so Inner must outlive any preparation that
  // uses it. Each name the inner query cannot resolve itself is passed to the outer query.
  TCheckForOuterReferenceEvent OuterOf(TZelSqlQuery& Inner) {
    return [this, &Inner](const String& Name, TZelSqlVariable*& Variable) {
      return outer_->CheckForOuterReference(&Inner, Name, Variable);
    };
  }
  // The outer table's current row gets I.
  void OuterRow(const String& I) {
    // Only the first field, I, varies. The other values just fill relation 1's row, and First()
    // must then land on it with code 0.
    Row(1, {I, u"2.5", u"abc", u"", u"", u"x"});
    ASSERT_EQ(outerTables_.Set->GetAccessor(1)->First(), 0);
  }
  bool InnerWhere() { return SelectOf(*inner_)->SearchCondition()->Evaluate(); }

  OneTable outerTables_, innerTables_;
  std::unique_ptr<TZelSqlQuery> outer_, inner_;
};

TEST_F(CorrelatedQuery, ColumnResolvesThroughTheOuterQuery) {
  ASSERT_EQ(outer_->OuterReferenceCount(), 1);
  const TSqlOuterReference* reference = outer_->GetOuterReference(0);
  EXPECT_EQ(reference->SubQuery(), inner_.get());
  EXPECT_EQ(reference->RltnIdx(), 1);
  EXPECT_EQ(reference->FieldNo(), 1);
  EXPECT_EQ(U(reference->Variable()->Name()), "I");
  EXPECT_TRUE(inner_->IsCorrelated());
  EXPECT_FALSE(outer_->IsCorrelated());
  EXPECT_TRUE(inner_->IsPrepared());
  // A name neither query has stays unresolved.
  auto wrong = Query(u"SELECT K FROM u WHERE K = Z");
  // Z is found in neither query, so preparation fails with code 50 and the outer query gains no
  // second reference.
  EXPECT_EQ(ErrorOfParse([&] { wrong->PreparePhase2(innerTables_.Context.get(), {}, OuterOf(*wrong)); }).Code, 50);
  EXPECT_EQ(outer_->OuterReferenceCount(), 1);
}

TEST_F(CorrelatedQuery, StaleExactlyWhenTheOuterValueChanges) {
  EXPECT_TRUE(inner_->MustRecalc());  // prepared, never run
  int recalcs = 0;
  // Recalc calls this handler once and clears the stale mark.
  inner_->SetOnRecalc([&](TZelSqlQuery&) { ++recalcs; });
  inner_->Recalc();
  EXPECT_EQ(recalcs, 1);
  EXPECT_FALSE(inner_->MustRecalc());

  struct Step {
    const char16_t* OuterI;  // nullptr: the row stays
    bool Stale;
    bool Matches;  // K (3) = I
  } steps[] = {
      {nullptr, true, false},  // the variable had no value yet
      {nullptr, false, false}, {u"7", false, false}, {u"3", true, true},
      {u"3", false, true},     {u"", true, false},   {u"", false, false},
      {u"7", true, false},
  };
  for (const Step& s : steps) {
    if (s.OuterI != nullptr) OuterRow(s.OuterI);
    outer_->UpdateOuterReferences();
    EXPECT_EQ(inner_->MustRecalc(), s.Stale) << (s.OuterI ? U(s.OuterI) : "same row");
    EXPECT_EQ(InnerWhere(), s.Matches) << (s.OuterI ? U(s.OuterI) : "same row");
    // Each step ends with a recalc, so the next step's MustRecalc shows only the change that step
    // makes.
    inner_->Recalc();
  }
}

// IsCorrelated looks at a query's own references to an outer query. The middle query stays
// uncorrelated even though its nested query reads K of it.
TEST_F(SqlQueryCatalog, IsCorrelatedStopsAtNestedSubqueries) {
  OneTable outerTables = Over(2);
  OneTable innerTables = Over(1);
  // The middle query reads nothing of an outer one; its nested subquery
  // reads K of the middle one.
  auto middle = Query(u"SELECT K FROM u WHERE EXISTS (SELECT I FROM t WHERE I = K)");
  // The middle query gets only a context and is not prepared. Its CheckForOuterReference still
  // resolves K over u for the nested query.
  middle->SetContext(outerTables.Context.get());
  // The first factor of the middle query's WHERE is the EXISTS comparison that holds the nested
  // query.
  auto* exists = dynamic_cast<TZelSqlSubQueryComparison*>(FirstFactor(*middle));
  ASSERT_NE(exists, nullptr);
  TZelSqlQuery* nested = exists->SubQuery();
  nested->PreparePhase2(innerTables.Context.get(), {}, [&](const String& Name, TZelSqlVariable*& Variable) {
    return middle->CheckForOuterReference(nested, Name, Variable);
  });
  EXPECT_TRUE(nested->IsCorrelated());
  EXPECT_FALSE(middle->IsCorrelated());
}

}  // namespace
