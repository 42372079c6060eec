// SQL calculations and conditions over a real catalog: table "t" (relation
// 1) and table "u" (relation 2) opened by a catalog whose default accessors
// a context reaches, an environment over the catalog, and the session's
// factories making SQL calculations and conditions over both.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlCalculations.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tests/BaseTableSupport.h"

namespace sqlcalctest {

using namespace basetabletest;

constexpr TZelRltnIdx kT = 1, kU = 2;

// The language world of one session over its catalog, with the services'
// factories bound to it (SQL kinds only).
struct SqlLanguage {
  SqlLanguage(TZelServices& Services, TZelCatalog& Catalog)
      : catalogLink(Catalog), accessors(&Catalog.AccessorSet()), environment(&library, &catalogLink),
        context(&library, &accessors) {
    Services.SetOnCreateCalculation([this](TZelExpressionSyntax Kind, const String& Source) {
      return Kind == tesVelmoSQL ? std::unique_ptr<TZelCalculation>(new TZelSqlCalculation(Source, &context, &environment))
                                 : nullptr;
    });
    Services.SetOnCreateCondition([this](TZelExpressionSyntax Kind, const String& Source) {
      return Kind == tesVelmoSQL ? std::unique_ptr<TZelCondition>(new TZelSqlCondition(Source, &context, &environment))
                                 : nullptr;
    });
  }
  TVrcLibrary library;
  vrc::CatalogLink catalogLink;
  TVrcAccessorSetAdapter accessors;
  TVrcDbEnvironment environment;
  TVrcContext context;
};

// A catalog opened on Location with the language world bound to it, and
// both given up again.
inline void OpenSqlCatalog(TZelServices& Services, const std::string& Location, std::unique_ptr<TZelCatalog>& Catalog,
                           std::unique_ptr<SqlLanguage>& Language) {
  Catalog = std::make_unique<TZelCatalog>(&Services);
  Language = std::make_unique<SqlLanguage>(Services, *Catalog);
  Catalog->SetLocation(os::Utf8ToString(Location));
  Catalog->Open();
}
inline void CloseSqlCatalog(std::unique_ptr<TZelCatalog>& Catalog, std::unique_ptr<SqlLanguage>& Language) {
  if (Catalog) Catalog->Close();
  Catalog.reset();
  Language.reset();
}

// What evaluating a prepared condition on the current records gave: the
// engine error code it raised (-1 for another exception), or its truth.
struct EvalOutcome {
  int Error = 0;
  int Truth = -1;
  bool operator==(const EvalOutcome&) const = default;
};
inline EvalOutcome Evaluated(TZelSqlCondition& C) {
  EvalOutcome o;
  try {
    TZelRltnIdxSet relations;
    TZelTruthValue value = tvUnknown;
    C.SearchCondition()->DoEvaluate(relations, value);
    o.Truth = int(value);
  } catch (const EZelEngine& e) {
    o.Error = e.Code();
  } catch (const Exception&) {
    o.Error = -1;
  }
  return o;
}
// Drops the direct plans of every factor of C (setting an operator again
// drops them), so C evaluates the general way.
inline void DropPlans(TZelSqlCondition& C) {
  struct Drop : TZelSyntaxNodeVisitor {
    void PerformOperation(TZelSyntaxNode& N) override {
      if (auto* f = dynamic_cast<TZelBooleanFactor*>(&N)) f->SetComparisonOperator(f->ComparisonOperator());
    }
  } drop;
  C.SearchCondition()->TraverseDepthFirst(drop);
}

// Table "t": I, J integers, S string(20) of the built-in collation, H
// string(20) of the Hungarian collation, F float, M memo; every column but M
// nullable. Table "u": K integer.
class SqlCalcTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    constexpr uint32_t kNull = kColNullable | kColHasNullByte;
    ASSERT_EQ(Create("t.zelt", 6,
                     {{u"I", ctInteger, 0, kNull},
                      {u"J", ctInteger, 0, kNull},
                      {u"S", ctString, 20, kNull},
                      {u"H", ctString, 20, kNull, u"Hungarian"},
                      {u"F", ctFloat, 0, kNull},
                      {u"M", ctMemo, 0, 0}}),
              0)
        << session_->Error();
    ASSERT_EQ(Create("u.zelt", 6, {{u"K", ctInteger, 0, kNull}}), 0) << session_->Error();
    OpenCatalog();
  }
  void TearDown() override {
    CloseCatalog();
    BaseTableTest::TearDown();
  }
  void OpenCatalog() {
    OpenSqlCatalog(session_->services, dir_.Path(), catalog_, language_);
    ASSERT_EQ(catalog_->OpenTable(Path("t"), String(), 15, true, false, false), kT) << session_->Error();
    ASSERT_EQ(catalog_->OpenTable(Path("u"), String(), 15, true, false, false), kU) << session_->Error();
  }
  void CloseCatalog() { CloseSqlCatalog(catalog_, language_); }

  TZelRelation& T() const { return *catalog_->GetRelation(kT); }
  TZelAccessor& Acc(TZelRltnIdx Rltn) const { return *catalog_->GetAccessor(Rltn); }
  TVrcContext* Context() const { return &language_->context; }
  TVrcDbEnvironment* Environment() const { return &language_->environment; }

  // Appends a record of relation Rltn; an empty text is a null.
  void Append(TZelRltnIdx Rltn, const std::vector<String>& Values) {
    TZelAccessor& a = Acc(Rltn);
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    for (size_t i = 0; i < Values.size(); ++i)
      ASSERT_EQ(a.SetAsStringW(int16_t(i + 1), Values[i], Values[i].empty()), 0) << session_->Error();
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }

  // A condition over relation t, prepared.
  std::unique_ptr<TZelSqlCondition> Condition(const String& Text) {
    auto c = std::make_unique<TZelSqlCondition>(Text, Context(), Environment());
    TZelRltnIdxSet available;
    SingleRltnIdxSet(kT, available);
    c->Prepare(available, kT, TZelPrepareOptions());
    return c;
  }
  // A condition whose parameters live in Variables, prepared as a statement
  // would, then handed to the condition.
  std::unique_ptr<TZelSqlCondition> ParamCondition(const String& Text, TZelSqlVariableList& Variables) {
    TSqlParser parser;
    parser.SetStatementText(Text);
    auto tree = parser.ParseCondition(catalog_.get());
    parser.ParseEnd();
    struct Init : TZelSyntaxNodeVisitor {
      TZelSqlVariableList* V;
      void PerformOperation(TZelSyntaxNode& N) override {
        if (auto* f = dynamic_cast<TZelSimpleFactor*>(&N)) f->SetVariables(V);
      }
    } init;
    init.V = &Variables;
    tree->TraverseDepthFirst(init);
    tree->Optimize();
    tree->Prepare(Context(), TZelPrepareOptions());
    return std::make_unique<TZelSqlCondition>(std::move(tree), Context());
  }
  static void SetInt(TZelSqlVariableList& Variables, const String& Name, int64_t Value) {
    TZelSqlVariable* v = Variables.FindVariable(Name);
    ASSERT_NE(v, nullptr);
    TZelValueGuard value(v->DataType());
    v->DataType()->SetInteger(value.Value, Value);
    v->SetValue(value.Value, v->DataType());
  }
  static void SetText(TZelSqlVariableList& Variables, const String& Name, const String& Text) {
    TZelSqlVariable* v = Variables.FindVariable(Name);
    ASSERT_NE(v, nullptr);
    TZelValueGuard value(v->DataType());
    v->DataType()->SetWideString(value.Value, Text);
    v->SetValue(value.Value, v->DataType());
  }

  // The engine error code of F, 0 when it raises none.
  template <class Fn>
  static int ErrorOf(Fn&& F) {
    try {
      F();
    } catch (const EZelEngine& e) {
      return e.Code();
    }
    return 0;
  }

  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<SqlLanguage> language_;
};

}  // namespace sqlcalctest
