// The grouped record report's rows (BxGroupedReport.h) as a table of the
// database engine, for the tests and the benchmark that run reports over
// the engine's table component: the rows are appended last to first, so
// the report sees them in its order only by reading along the index on ID.
#pragma once

#include <memory>
#include <vector>

#include "engine/client/ZelDataSet.h"
#include "engine/client/ZelDataSetDefs.h"
#include "report/engine/tests/BxEngineClient.h"
#include "report/engine/tests/BxGroupedReport.h"

namespace bxtest {

inline constexpr const char16_t* kGroupedIndex = u"ById";

// Makes the table `table` of the database component named `database`
// holding `rows`, with the index kGroupedIndex on ID.
inline void MakeGroupedTable(const String& database, const String& table,
                             const std::vector<GroupedReport::Row>& rows) {
  TZelTable t;
  t.SetDatabaseName(database);
  t.SetTableName(table);
  t.FieldDefsZel().Add(u"ID", zelds::dtInteger, true, 0);
  t.FieldDefsZel().Add(u"REGION", zelds::dtWideString, false, 20);
  t.FieldDefsZel().Add(u"DEPT", zelds::dtInteger, false, 0);
  t.FieldDefsZel().Add(u"NAME", zelds::dtWideString, false, 40);
  t.FieldDefsZel().Add(u"AMOUNT", zelds::dtFloat, false, 0);
  t.FieldDefsZel().Add(u"NOTE", zelds::dtWideMemo, false, 0);
  t.IndexDefs().Add(kGroupedIndex, u"ID", {ixUnique});
  t.CreateTable();
  t.Open();
  for (auto r = rows.rbegin(); r != rows.rend(); ++r)
    t.AppendRecord({r->Id, r->Region, r->Dept, r->Name, r->Amount, r->Note});
  t.Close();
}

// The table opened along its index on ID.
inline std::unique_ptr<TZelTable> OpenGroupedTable(const String& database, const String& table) {
  auto t = std::make_unique<TZelTable>();
  t->SetDatabaseName(database);
  t->SetTableName(table);
  t->SetIndexName(kGroupedIndex);
  t->Open();
  return t;
}

}  // namespace bxtest
