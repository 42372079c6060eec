// What the register's tests share: the delivered code lists read from
// app/data, the engine's Hungarian collation, and the register's tables made
// and filled through the table component in a directory database.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/client/ZelDataSetDefs.h"
#include "engine/client/ZelDatabase.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/testsupport/ZelSourceRoot.h"

namespace registertest {

inline std::string A(const String& Text) { return os::StringToUtf8(Text); }
inline String U(const std::string& Text) { return os::Utf8ToString(Text); }

// The rows of one of the delivered code lists (UTF-8, ";"-separated, one
// header row), each as its fields.
inline std::vector<std::vector<String>> ReadCodeList(const std::string& File) {
  std::ifstream in(std::string(zeltest::SourceRoot()) + "/app/data/" + File);
  std::vector<std::vector<String>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (header) {
      header = false;
      continue;
    }
    std::vector<String> fields;
    size_t start = 0;
    for (size_t at; (at = line.find(';', start)) != std::string::npos; start = at + 1)
      fields.push_back(U(line.substr(start, at - start)));
    fields.push_back(U(line.substr(start)));
    rows.push_back(std::move(fields));
  }
  return rows;
}

// The engine's "Hungarian" collation as an index on a text column compares.
struct Hungarian {
  int Locale = 0;
  TStrCmpOptions Options = 0;
  Hungarian() { ParseCollationName(u"Hungarian", Locale, Options); }
  int Compare(const String& X, const String& Y) const { return CompareStrLocale(X, Y, Options, Locale); }
};

// One of the register's tables in Location, made from its definitions
// (text columns: name, size, required, collation; a size of 0 is a wide
// memo) and indexes, and filled with Rows.
struct TextColumn {
  String Name;
  int Size;
  bool Required;
  String Collation;
};
struct Index {
  String Name, Fields;
  TIndexOptions Options;
};
inline void MakeTable(const String& Location, const String& Table, const std::vector<TextColumn>& Columns,
                      const std::vector<Index>& Indexes, const std::vector<std::vector<String>>& Rows) {
  TZelTable table;
  table.SetDatabaseName(Location);
  table.SetTableName(Table);
  for (const TextColumn& c : Columns)
    table.FieldDefsZel().Add(c.Name, c.Size > 0 ? zelds::dtWideString : zelds::dtWideMemo, c.Required, c.Collation,
                             c.Size);
  for (const Index& index : Indexes) table.IndexDefs().Add(index.Name, index.Fields, index.Options);
  table.CreateTable();
  table.Open();
  for (const auto& row : Rows) {
    std::vector<Variant> values;
    for (size_t i = 0; i < Columns.size() && i < row.size(); ++i) values.push_back(row[i]);
    table.AppendRecord(values);
  }
}

// "Morvint": KOD (wide string of 6, required, unique index "KOD"), MEGNEV
// (wide string of 200, Hungarian, index "INDMN"), LEIRAS (wide memo).
inline void MakeMorvint(const String& Location, const std::vector<std::vector<String>>& Rows) {
  MakeTable(Location, u"Morvint",
            {{u"KOD", 6, true, u""}, {u"MEGNEV", 200, false, u"Hungarian"}, {u"LEIRAS", 0, false, u""}},
            {{u"KOD", u"KOD", {ixUnique}}, {u"INDMN", u"MEGNEV", {}}}, Rows);
}

// "Morvint0308", the crosswalk: KOD03, MEGNEV03, KOD08, MEGNEV08, with the
// index "KOD03".
inline void MakeCrosswalk(const String& Location, const std::vector<std::vector<String>>& Rows) {
  MakeTable(Location, u"Morvint0308",
            {{u"KOD03", 6, true, u""}, {u"MEGNEV03", 200, false, u"Hungarian"}, {u"KOD08", 6, false, u""},
             {u"MEGNEV08", 200, false, u"Hungarian"}},
            {{u"KOD03", u"KOD03", {}}}, Rows);
}

}  // namespace registertest
