// What the incremental-search benchmarks share: the rows a grid of Ring rows
// shows after a search, read on the engine's side through a data link that
// holds that many buffers, and fetched on SQLite's side by two prepared
// SELECTs around the key ("... >= ? ORDER BY ... LIMIT ?" and "... < ?
// ORDER BY ... DESC LIMIT ?", both binding the key and a limit): up to
// Before rows before the first row at or after the key, then on; near the
// end the rows missing after are taken before, as the ring does.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "benchmarks/BenchAnswer.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"

namespace bench {

// Every field of every row the link holds, into Into, in ring order.
inline void ReadRing(TDataLink& Link, const std::vector<TField*>& Fields, Answer& Into) {
  const int rows = Link.RecordCount();
  const int active = Link.ActiveRecord();
  for (int i = 0; i < rows; ++i) {
    Link.SetActiveRecord(i);
    for (TField* field : Fields) Into.AddText(field->AsString());
  }
  Link.SetActiveRecord(active);
}

using RingRow = std::vector<String>;

// The first Columns columns of what St gives for Key (at most Limit rows).
inline void FetchRows(sqlite3_stmt* St, const String& Key, int Limit, int Columns, std::vector<RingRow>& Into) {
  Into.clear();
  sqlite3_bind_text16(St, 1, Key.data(), int(Key.size() * 2), SQLITE_STATIC);
  sqlite3_bind_int(St, 2, Limit);
  while (sqlite3_step(St) == SQLITE_ROW) {
    RingRow row;
    for (int c = 0; c < Columns; ++c) {
      const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(St, c));
      row.push_back(text ? String(text, size_t(sqlite3_column_bytes16(St, c)) / 2) : String());
    }
    Into.push_back(std::move(row));
  }
  sqlite3_reset(St);
}

// The ring's rows for Key, in order; At is the index of the row the search
// lands on (the first at or after the key, else the last).
class SqliteRing {
 public:
  SqliteRing(int Ring, int Before, int Columns) : FRing(Ring), FBefore(Before), FColumns(Columns) {}

  const std::vector<RingRow>& Fetch(sqlite3_stmt* After, sqlite3_stmt* BeforeSt, const String& Key) {
    FetchRows(After, Key, FRing - FBefore, FColumns, FAfterRows);
    FetchRows(BeforeSt, Key, FRing - int(FAfterRows.size()), FColumns, FBeforeRows);
    if (FBeforeRows.size() < size_t(FBefore) && FAfterRows.size() == size_t(FRing - FBefore))
      FetchRows(After, Key, FRing - int(FBeforeRows.size()), FColumns, FAfterRows);
    FRows.assign(FBeforeRows.rbegin(), FBeforeRows.rend());
    At = FAfterRows.empty() ? int(FRows.size()) - 1 : int(FRows.size());
    FRows.insert(FRows.end(), FAfterRows.begin(), FAfterRows.end());
    return FRows;
  }
  int At = 0;

 private:
  int FRing, FBefore, FColumns;
  std::vector<RingRow> FAfterRows, FBeforeRows, FRows;
};

}  // namespace bench
