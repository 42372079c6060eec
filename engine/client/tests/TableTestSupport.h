// What the table component's tests share: table components on the test's
// database "DB", freed before it, a column read along the table, and the
// message of the exception a step raises.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/tests/DataSetTestSupport.h"

namespace tabletest {

inline std::string Message(const std::function<void()>& Step) {
  try {
    Step();
  } catch (const Exception& e) {
    return dstest::A(e.Message());
  }
  return "(no exception)";
}

class TableTestBase : public dstest::DataSetTest {
 protected:
  void TearDown() override {
    tables_.clear();
    DataSetTest::TearDown();
  }

  TZelTable& NewTable(const String& Name, const String& ComponentName = String()) {
    tables_.push_back(std::make_unique<TZelTable>());
    TZelTable& t = *tables_.back();
    if (!ComponentName.empty()) t.SetName(ComponentName);
    t.SetDatabaseName(u"DB");
    t.SetTableName(Name);
    return t;
  }

  // The values of Field from the first record to the last.
  static std::vector<std::string> Column(TZelTable& T, const String& Field) {
    std::vector<std::string> values;
    for (T.First(); !T.Eof(); T.Next()) values.push_back(dstest::A(T.FieldByName(Field).AsString()));
    return values;
  }

  std::vector<std::unique_ptr<TZelTable>> tables_;
};

}  // namespace tabletest
