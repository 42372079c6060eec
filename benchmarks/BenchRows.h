// The rows the data-file benchmarks store on both sides: an id, an integer, a
// price with two decimals and a text of 6 to 16 letters, a million of them
// made once from a fixed seed; and the answer a side gives back after reading
// them, a count and a checksum over the values in the order read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <string.h>

#include <sqlite3.h>

#include "benchmarks/BenchSqlite.h"
#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"

namespace bench {

constexpr int kMaxRows = 1000000;

struct Row {
  int32_t Id;
  int32_t N;
  double Price;
  std::string Name;
};

inline const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 rng(19);
    std::vector<Row> out(kMaxRows);
    for (int i = 0; i < kMaxRows; ++i) {
      Row& row = out[static_cast<size_t>(i)];
      row.Id = i + 1;
      row.N = static_cast<int32_t>(rng() % 1000000);
      row.Price = static_cast<double>(rng() % 1000000) / 100.0;
      row.Name.resize(6 + rng() % 11);
      for (char& ch : row.Name) ch = static_cast<char>('a' + rng() % 26);
    }
    return out;
  }();
  return rows;
}

struct RowAnswer {
  int64_t Count = 0;
  uint64_t Checksum = 0;
  bool operator==(const RowAnswer&) const = default;

  void Add(int64_t Id, int64_t N, double Price, std::string_view Name) {
    uint64_t h = 1469598103934665603ull;
    for (char ch : Name) h = (h ^ static_cast<uint8_t>(ch)) * 1099511628211ull;
    const uint64_t cents = static_cast<uint64_t>(std::llround(Price * 100));
    Checksum = Checksum * 1000003u ^ (static_cast<uint64_t>(Id) * 0x9E3779B97F4A7C15ull) ^
               (static_cast<uint64_t>(N) << 17) ^ (cents * 31) ^ h;
    ++Count;
  }
};

// The engine side's record of a row: a level-6 record id (named IdName, so a
// B+tree data file can take it as its record number), an integer, a float
// with two decimals and a string of 20 under NameCollation (the built-in
// order when empty), none nullable.
class RowColumns {
 public:
  static constexpr int kNameLength = 20;

  explicit RowColumns(const String& IdName, const String& NameCollation = String()) {
    auto id = TZelColumnDef::CreateColumnDef(IdName, TZelDataType::GetDataType(zel::ctRecordId, false, 6), 0);
    static_cast<TZelRecordIdColumnDef&>(*id).StartValue = 1;
    FColumns.Add(std::move(id));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"N", TZelDataType::GetDataType(zel::ctInteger, false, 6), 0));
    FColumns.Add(TZelColumnDef::CreateColumnDef(u"Price", TZelDataType::GetFloatType(zel::ctFloat, false, 6, 2), 0));
    const TZelDataType* text = TZelDataType::GetStringType(zel::ctString, false, 6, NameCollation, kNameLength);
    FColumns.Add(TZelColumnDef::CreateStringColumnDef(u"Name", text, NameCollation, 0));
    for (int i = 0; i < 4; ++i) FPosition[i] = FColumns[i]->Position;
    FNameSize = FColumns[3]->Size;
  }

  TZelColumnDefs& Columns() { return FColumns; }
  int32_t RecordSize() const { return FColumns.RecordSize(); }

  void Write(const Row& R, uint8_t* Record) const {
    memset(Record, 0, static_cast<size_t>(RecordSize()));
    TKxMemory::WriteInt32(Record, FPosition[0], R.Id);
    TKxMemory::WriteInt32(Record, FPosition[1], R.N);
    TKxMemory::WriteDouble(Record, FPosition[2], R.Price);
    memcpy(Record + FPosition[3], R.Name.data(), std::min<size_t>(R.Name.size(), FNameSize));
  }

  void AddTo(RowAnswer& Answer, const uint8_t* Record) const {
    const char* name = reinterpret_cast<const char*>(Record + FPosition[3]);
    Answer.Add(TKxMemory::ReadInt32(Record, FPosition[0]), TKxMemory::ReadInt32(Record, FPosition[1]),
               TKxMemory::ReadDouble(Record, FPosition[2]), std::string_view(name, strnlen(name, FNameSize)));
  }

 private:
  TZelColumnDefs FColumns;
  int32_t FPosition[4] = {};
  size_t FNameSize = 0;
};

// The SQLite side's table of the rows: t(id INTEGER PRIMARY KEY, n, price,
// name), name under NameCollation, the first Count rows inserted in one
// transaction.
inline void SqliteInsertRows(sqlite3* Db, int Count, const std::string& NameCollation = "BINARY") {
  SqliteExec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER NOT NULL, price REAL NOT NULL, name TEXT COLLATE " +
                     NameCollation + " NOT NULL)");
  sqlite3_stmt* insert = SqlitePrepare(Db, "INSERT INTO t(id, n, price, name) VALUES (?, ?, ?, ?)");
  SqliteExec(Db, "BEGIN");
  const auto& rows = Rows();
  for (int i = 0; i < Count; ++i) {
    const Row& r = rows[static_cast<size_t>(i)];
    sqlite3_bind_int(insert, 1, r.Id);
    sqlite3_bind_int(insert, 2, r.N);
    sqlite3_bind_double(insert, 3, r.Price);
    sqlite3_bind_text(insert, 4, r.Name.data(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  SqliteExec(Db, "COMMIT");
  sqlite3_finalize(insert);
}

// Adds the row a "SELECT id, n, price, name" statement stands on.
inline void SqliteAddRow(RowAnswer& Answer, sqlite3_stmt* Select) {
  const char* name = reinterpret_cast<const char*>(sqlite3_column_text(Select, 3));
  Answer.Add(sqlite3_column_int64(Select, 0), sqlite3_column_int64(Select, 1), sqlite3_column_double(Select, 2),
             std::string_view(name, static_cast<size_t>(sqlite3_column_bytes(Select, 3))));
}

}  // namespace bench
