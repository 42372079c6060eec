// Expression and search-condition trees over real tables: two level-6
// tables in a temporary directory, opened by a catalog, read through an
// accessor set that a context reaches; and small builders for the trees the
// parser would make.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace exprtest {

using namespace basetabletest;

// Table "t" (relation 1): I integer, F float, S string(20), D date, B
// Boolean, W wide string(20). Table "u" (relation 2): K integer, N string(10).
// Every column is nullable. Each table holds one record, current in the set.
class ExpressionTest : public BaseTableTest {
 protected:
  // Creates both tables and opens them through the catalog in order, so t becomes relation 1 and u
  // relation 2. It then builds the accessor set, the link and the context in that order, since
  // each wraps the one before, and writes each table's only record. A failed ASSERT returns from
  // SetUp early and leaves the later members null.
  void SetUp() override {
    BaseTableTest::SetUp();
    constexpr uint32_t kNull = kColNullable | kColHasNullByte;
    ASSERT_EQ(Create("t.zelt", 6,
                     {{u"I", ctInteger, 0, kNull},
                      {u"F", ctFloat, 0, kNull},
                      {u"S", ctString, 20, kNull},
                      {u"D", ctDate, 0, kColNullable},
                      {u"B", ctBoolean, 0, kNull},
                      {u"W", ctWideString, 20, kNull}}),
              0)
        << session_->Error();
    ASSERT_EQ(Create("u.zelt", 6, {{u"K", ctInteger, 0, kNull}, {u"N", ctString, 10, kNull}}), 0)
        << session_->Error();
    catalog_ = std::make_unique<TZelCatalog>(&session_->services);
    catalog_->SetLocation(os::Utf8ToString(dir_.Path()));
    catalog_->Open();
    // The relation number is checked because Row(1, …), Row(2, …) and Acc rely on t being 1 and u
    // being 2.
    ASSERT_EQ(catalog_->OpenTable(Path("t"), String(), 15, true, false, false), 1) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("u"), String(), 15, true, false, false), 2) << session_->Error();
    set_ = std::make_unique<TZelAccessorSet>(catalog_.get(), false);
    set_->Populate(1, u"expr");
    link_ = std::make_unique<vrc::AccessorSetLink>(*set_);
    context_ = std::make_unique<TVrcContext>(&library_, link_.get());
    // D and B get empty texts, so Row stores them as nulls. W holds a non-ASCII character for the
    // wide-string cases.
    Row(1, {u"7", u"2.5", u"abc", u"", u"", u"äbc"});
    Row(2, {u"3", u"n"});
  }
  void TearDown() override {
    // Members are released in reverse order of construction: the context points at the link, the
    // link at the set, and the set at the catalog. So each goes before what it refers to, and all
    // go before the base fixture tears down.
    context_.reset();
    link_.reset();
    set_.reset();
    catalog_.reset();
    BaseTableTest::TearDown();
  }

  TZelAccessor* Acc(TZelRltnIdx Rltn) const { return set_->GetAccessor(Rltn); }
  // Replaces the table's record; an empty text is a null.
  void Row(TZelRltnIdx Rltn, std::vector<String> Values) {
    TZelAccessor* a = Acc(Rltn);
    // First() returning non-zero is taken as an empty table. The first call for a relation then
    // appends, and later calls edit that same record, so each table keeps exactly one record.
    const bool append = a->First() != 0;
    ASSERT_EQ(append ? a->Append() : a->Edit(), 0) << session_->Error();
    // Value i goes to column i + 1 because column numbers start at 1. Columns past the end of the
    // list are not set.
    for (size_t i = 0; i < Values.size(); ++i)
      ASSERT_EQ(a->SetAsStringW(int16_t(i + 1), Values[i], Values[i].empty()), 0) << session_->Error();
    ASSERT_EQ(a->Post(), 0) << session_->Error();
    // Moving back to the first record after Post makes the written record current again, which the
    // expressions read.
    ASSERT_EQ(a->First(), 0) << session_->Error();
  }

  // Binds E to the fixture's context. This must run before Value, which uses E's data type and
  // calculates it.
  void Prepare(TZelExpression& E, TZelPrepareOptions Options = {}, const TCheckForOuterReferenceEvent& Outer = {}) {
    E.Prepare(context_.get(), Options, Outer);
  }
  // The prepared expression's value as display text.
  String Value(TZelExpression& E) {
    // The guard holds a value record of the expression's type and releases it when Value returns,
    // after the text has been made.
    zel::TZelValueGuard v(E.DataType());
    E.Calculate(v.Value);
    return ValueToText(v.Value, E.DataType());
  }
  // The engine error code of F, 0 when it raises none.
  template <class Fn>
  static int ErrorOf(Fn&& F) {
    // Only EZelEngine is caught, so any other exception still reaches the test.
    try {
      F();
    } catch (const EZelEngine& e) {
      return e.Code();
    }
    return 0;
  }

  // Declared first so that it is destroyed last, after context_, which was given its address.
  TVrcLibrary library_;
  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<TZelAccessorSet> set_;
  std::unique_ptr<vrc::AccessorSetLink> link_;
  std::unique_ptr<TVrcContext> context_;
};

// ---- builders --------------------------------------------------------------------------------

using ExprPtr = std::unique_ptr<TZelExpression>;
using FactorPtr = std::unique_ptr<TZelFactor>;

inline FactorPtr Lit(const String& Text, int16_t Code) { return TZelSimpleFactor::CreateLiteral(Text, Code); }
// NULL as the parser writes it: a text of the null type.
inline FactorPtr Null() {
  auto f = std::make_unique<TZelSimpleFactor>();
  // The 6 matches the level the tables are created with.
  f->SetLiteralValue(u"NULL", TZelDataType::GetNullType(6));
  return f;
}
inline FactorPtr Col(const String& Name) { return TZelSimpleFactor::CreateColumnReference(Name); }
inline FactorPtr Param(const String& Name, TZelSqlVariableList* Variables) {
  auto f = std::make_unique<TZelSimpleFactor>();
  f->SetParameterName(Name);
  f->SetVariables(Variables);
  return f;
}
inline FactorPtr Paren(ExprPtr E) { return TZelSimpleFactor::CreateExpression(std::move(E)); }
inline FactorPtr Signed(FactorPtr F, TSqlFactorSign Sign) {
  // Changes the sign on F itself and hands back the same factor.
  F->SetSign(Sign);
  return F;
}
inline FactorPtr Call(const String& Name, std::vector<ExprPtr> Args) {
  const TZelDataFunc* func = nullptr;
  // EXPECT rather than ASSERT, because this function returns a value. When the name is not found,
  // the failure is recorded and func stays null.
  EXPECT_TRUE(TZelDataFunc::FindDataFunc(Name, func)) << os::StringToUtf8(Name);
  auto call = std::make_unique<TVelmoPlFunction>(func);
  for (ExprPtr& a : Args) call->AddArgument(std::move(a));
  auto f = std::make_unique<TZelSimpleFactor>();
  f->SetSqlFunction(std::move(call));
  return f;
}

inline std::unique_ptr<TZelTerm> Tm(FactorPtr F) { return TZelTerm::CreateSimple(std::move(F)); }
// F Op Rest, a term chain (multiplicative operators).
inline std::unique_ptr<TZelTerm> Tm(FactorPtr F, TZelDataBinaryOperator Op, std::unique_ptr<TZelTerm> Rest) {
  // The first factor heads the chain and Rest hangs below it. Tm(a, op1, Tm(b, op2, Tm(c)))
  // therefore nests to the right: a, then b, then c.
  auto t = Tm(std::move(F));
  t->SetBinaryOperator(Op);
  t->SetTerm(std::move(Rest));
  return t;
}
inline ExprPtr Ex(std::unique_ptr<TZelTerm> T) { return TZelExpression::CreateSimple(std::move(T)); }
inline ExprPtr Ex(FactorPtr F) { return Ex(Tm(std::move(F))); }
// T Op Rest, an expression chain (additive operators).
inline ExprPtr Ex(std::unique_ptr<TZelTerm> T, TZelDataBinaryOperator Op, ExprPtr Rest) {
  // Additive chains nest the same way as term chains: T heads the chain and Rest hangs below it.
  auto e = Ex(std::move(T));
  e->SetBinaryOperator(Op);
  e->SetExpression(std::move(Rest));
  return e;
}
inline ExprPtr Ex(FactorPtr F, TZelDataBinaryOperator Op, ExprPtr Rest) {
  return Ex(Tm(std::move(F)), Op, std::move(Rest));
}

// ---- search conditions ---------------------------------------------------------------------

using BoolPtr = std::unique_ptr<TZelBooleanFactor>;
using CondPtr = std::unique_ptr<TZelSearchCondition>;

inline BoolPtr Cmp(ExprPtr L, TZelComparisonOperator Op, ExprPtr R = nullptr, bool IsNot = false) {
  auto f = std::make_unique<TZelBooleanFactor>();
  f->SetExpressionLeft(std::move(L));
  f->SetComparisonOperator(Op);
  // R stays null for comparisons built without a right operand, as In does.
  f->SetExpressionRight(std::move(R));
  f->SetIsNot(IsNot);
  return f;
}
inline BoolPtr Between(ExprPtr L, ExprPtr Low, ExprPtr High) {
  // High takes the ordinary right slot and Low the extra one. Between(x, 1, 5) puts 5 on the right
  // and 1 in the extra slot.
  auto f = Cmp(std::move(L), tcoBetween, std::move(High));
  f->SetExpressionRightEx(std::move(Low));
  return f;
}
inline BoolPtr In(ExprPtr L, std::vector<ExprPtr> Elements) {
  auto set = std::make_unique<TZelSqlValueSet>();
  // The elements enter the value set in the order given.
  for (ExprPtr& e : Elements) set->AddExpression(std::move(e));
  auto f = Cmp(std::move(L), tcoIn);
  f->SetValueSet(std::move(set));
  return f;
}
inline BoolPtr Nested(CondPtr C, bool IsNot = false) {
  return TZelBooleanFactor::CreateSearchCondition(std::move(C), IsNot);
}
// Factors joined by AND.
inline std::unique_ptr<TZelBooleanTerm> And(std::vector<BoolPtr> Factors) {
  std::unique_ptr<TZelBooleanTerm> term;
  // Built from the last factor backward, so each new term takes the one after it as its tail. {f1,
  // f2, f3} becomes f1 → f2 → f3, and an empty vector gives null.
  for (size_t i = Factors.size(); i-- > 0;)
    term = std::make_unique<TZelBooleanTerm>(std::move(Factors[i]), std::move(term));
  return term;
}
// Terms joined by OR.
inline CondPtr Or(std::vector<std::unique_ptr<TZelBooleanTerm>> Terms) {
  CondPtr cond;
  // Same backward build as And: each condition links to the one that follows, and no terms give a
  // null condition.
  for (size_t i = Terms.size(); i-- > 0;) {
    auto c = TZelSearchCondition::CreateSimple(std::move(Terms[i]));
    c->SetSearchCondition(std::move(cond));
    cond = std::move(c);
  }
  return cond;
}
inline CondPtr Cond(BoolPtr F) {
  // One factor becomes one AND term, and that term becomes a one-term OR condition.
  std::vector<BoolPtr> one;
  one.push_back(std::move(F));
  std::vector<std::unique_ptr<TZelBooleanTerm>> terms;
  terms.push_back(And(std::move(one)));
  return Or(std::move(terms));
}

}  // namespace exprtest
