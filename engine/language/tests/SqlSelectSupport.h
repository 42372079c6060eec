// SELECT statements over a real directory database: tables made by CREATE
// TABLE, rows appended through the catalog's accessors, and the rows of a
// statement's result read back as texts ("NULL" for a null).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/language/tests/StatementSupport.h"
#include "engine/storage/accessors/ZelAccessor.h"

namespace selecttest {

using namespace stmttest;
using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class SelectTest : public StatementTest {
 protected:
  // Appends a record to the open table; "NULL" is a null.
  void Append(const String& Table, const std::vector<std::string>& Values) {
    const TZelRltnIdx r = catalog_->FindRltnIdx(Table);
    ASSERT_GT(r, 0) << os::StringToUtf8(Table);
    TZelAccessor& a = Acc(r);
    ASSERT_EQ(a.Append(), 0) << session_->Error();
    for (size_t i = 0; i < Values.size(); ++i) {
      const bool null = Values[i] == "NULL";
      ASSERT_EQ(a.SetAsStringW(int16_t(i + 1), null ? String() : os::Utf8ToString(Values[i]), null), 0)
          << session_->Error();
    }
    ASSERT_EQ(a.Post(), 0) << session_->Error();
  }

  // The text of a column of the accessor's current record.
  static std::string Text(TZelAccessor& A, int16_t Column) {
    String s;
    const int16_t present = A.GetAsString(Column, s);
    return present <= 0 && s.empty() ? "NULL" : os::StringToUtf8(s);
  }
  // Every row of a relation in its current order through a new accessor,
  // by the index given (none: record order).
  static Rows ReadAll(TZelRelation& Relation, int16_t IndexNo = -1) {
    TZelAccessor a(&Relation, u"test");
    if (IndexNo >= 0 && IndexNo < 100) a.SetAccess(TZelSortNo(IndexNo), false);
    Rows rows;
    for (int16_t r = a.First(); r == 0; r = a.Next()) {
      Row row;
      for (int16_t c = 1; c <= Relation.GetColumnCount(); ++c) row.push_back(Text(a, c));
      rows.push_back(row);
    }
    return rows;
  }
  static std::vector<std::string> ColumnNames(TZelRelation& Relation) {
    std::vector<std::string> names;
    for (int16_t c = 1; c <= Relation.GetColumnCount(); ++c)
      names.push_back(os::StringToUtf8(Relation.GetColumnDef(c)->Name));
    return names;
  }

  // Prepares and runs the text; the statement stays for more runs.
  std::unique_ptr<TZelStatement> Select(const String& Text, zel::sql::TZelCursorType Cursor = zel::sql::tctLiveResult) {
    auto statement = std::make_unique<TZelStatement>(catalog_.get());
    statement->SetRequestedCursorType(Cursor);
    EXPECT_EQ(statement->SetText(Text), 0) << os::StringToUtf8(Text) << ": " << session_->Error();
    EXPECT_GE(statement->Prepare(), 0) << os::StringToUtf8(Text) << ": " << session_->Error();
    EXPECT_GE(statement->Execute(), 0) << os::StringToUtf8(Text) << ": " << session_->Error();
    return statement;
  }
  TZelRelation& Result(const TZelStatement& Statement) const {
    TZelRelation* relation = catalog_->GetRelation(Statement.ResultRltnIdx());
    EXPECT_NE(relation, nullptr);
    return *relation;
  }
  // The rows of the text's result, in the result's order.
  Rows Query(const String& Text) {
    auto statement = Select(Text);
    if (statement->ResultRltnIdx() <= 0) return {};
    return ReadAll(Result(*statement), statement->ResultIndexNo());
  }
  // The failing step's answer and the engine error behind it.
  std::pair<int32_t, int16_t> Failure(const String& Text) {
    TZelStatement statement(catalog_.get());
    ClearError();
    int32_t result = statement.SetText(Text);
    if (result >= 0) result = statement.Prepare();
    if (result >= 0) result = statement.Execute();
    return {result, LastError()};
  }
  // Each text fails with its engine error (0: any error).
  struct FailureCase {
    const char16_t* Text;
    int16_t Code;
  };
  void ExpectFailures(std::initializer_list<FailureCase> Cases) {
    for (const FailureCase& c : Cases) {
      const auto [result, code] = Failure(c.Text);
      EXPECT_LT(result, 0) << os::StringToUtf8(c.Text);
      if (c.Code != 0) {
        EXPECT_EQ(code, c.Code) << os::StringToUtf8(c.Text) << ": " << session_->Error();
      }
    }
  }
  static Rows Sorted(Rows R) {
    std::sort(R.begin(), R.end());
    return R;
  }
  // Relation slots in use: a query leaves none behind.
  int32_t Slots() const { return catalog_->RelationCount(); }
};

}  // namespace selecttest
