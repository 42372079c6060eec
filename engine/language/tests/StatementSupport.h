// Statements over a real directory database: a catalog on a temporary
// directory with the session's SQL factories bound (checks and calculated
// columns work), closed and opened again on demand, and a helper that runs
// a text through SetText, Prepare and Execute.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/language/tests/SqlCalculationsSupport.h"
#include "engine/language/tests/SqlParseSupport.h"

namespace stmttest {

using namespace basetabletest;
using zel::sql::TZelStatement;
using sqlparsetest::U;

class StatementTest : public BaseTableTest {
 protected:
  void SetUp() override {
    BaseTableTest::SetUp();
    // Temporary tables (check results) go here, outside the database.
    session_->services.SetPrivateDir(os::Utf8ToString(private_.Path()));
    // The catalog checks names through the procedural identifier rules.
    InitVrcScanner();
    OpenCatalog();
  }
  void TearDown() override {
    CloseCatalog();
    BaseTableTest::TearDown();
  }
  void OpenCatalog() {
    sqlcalctest::OpenSqlCatalog(session_->services, Location(), catalog_, language_);
  }
  void CloseCatalog() { sqlcalctest::CloseSqlCatalog(catalog_, language_); }
  // The database's directory.
  virtual std::string Location() const { return dir_.Path(); }
  // Closed and opened again: what a statement made must be on disk.
  void Reopen() {
    CloseCatalog();
    OpenCatalog();
  }

  // The first failing step's answer, else Execute's.
  int32_t Run(const String& Text) {
    TZelStatement statement(catalog_.get());
    if (const int16_t parsed = statement.SetText(Text); parsed < 0) return parsed;
    if (const int32_t prepared = statement.Prepare(); prepared < 0) return prepared;
    return statement.Execute();
  }
  // Run, expecting success; the error on failure.
  void RunOk(const String& Text) {
    const int32_t result = Run(Text);
    ASSERT_GE(result, 0) << os::StringToUtf8(Text) << ": " << session_->Error();
  }

  int16_t LastError() const { return session_->services.LastErrorCode(); }
  void ClearError() { session_->services.ClearLastError(); }

  // The names of the files in the database directory.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Location()))
      names.insert(entry.path().filename().string());
    return names;
  }
  TZelRelation* Table(const String& Name) const { return catalog_->FindRelation(Name); }
  TZelAccessor& Acc(TZelRltnIdx Rltn) const { return *catalog_->GetAccessor(Rltn); }

  os::ScopedTempDir private_{"statement-private"};
  std::unique_ptr<TZelCatalog> catalog_;
  std::unique_ptr<sqlcalctest::SqlLanguage> language_;
};

}  // namespace stmttest
