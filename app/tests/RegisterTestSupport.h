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

namespace registertest {

inline std::string A(const String& Text) { return os::StringToUtf8(Text); }
inline String U(const std::string& Text) { return os::Utf8ToString(Text); }

// The rows of one of the delivered code lists (UTF-8, ";"-separated, one
// header row), each as its fields.
inline std::vector<std::vector<String>> ReadCodeList(const std::string& File) {
  std::ifstream in(std::string(ZEL_SOURCE_ROOT) + "/app/data/" + File);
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

// "Morvint" in Location, made from its definitions and filled from its
// code list: KOD (wide string of 6, required, unique index "KOD"), MEGNEV
// (wide string of 200, Hungarian, index "INDMN"), LEIRAS (wide memo).
inline void MakeMorvint(const String& Location, const std::vector<std::vector<String>>& Rows) {
  TZelTable table;
  table.SetDatabaseName(Location);
  table.SetTableName(u"Morvint");
  TZelFieldDefs& defs = table.FieldDefsZel();
  defs.Add(u"KOD", zelds::dtWideString, true, 6);
  defs.Add(u"MEGNEV", zelds::dtWideString, false, u"Hungarian", 200);
  defs.Add(u"LEIRAS", zelds::dtWideMemo, false, 0);
  table.IndexDefs().Add(u"KOD", u"KOD", {ixUnique});
  table.IndexDefs().Add(u"INDMN", u"MEGNEV", {});
  table.CreateTable();
  table.Open();
  for (const auto& row : Rows) table.AppendRecord({row[0], row[1], row[2]});
}

// "Morvint0308", the crosswalk, in Location: KOD03, MEGNEV03, KOD08,
// MEGNEV08, with the index "KOD03".
inline void MakeCrosswalk(const String& Location, const std::vector<std::vector<String>>& Rows) {
  TZelTable table;
  table.SetDatabaseName(Location);
  table.SetTableName(u"Morvint0308");
  TZelFieldDefs& defs = table.FieldDefsZel();
  defs.Add(u"KOD03", zelds::dtWideString, true, 6);
  defs.Add(u"MEGNEV03", zelds::dtWideString, false, u"Hungarian", 200);
  defs.Add(u"KOD08", zelds::dtWideString, false, 6);
  defs.Add(u"MEGNEV08", zelds::dtWideString, false, u"Hungarian", 200);
  table.IndexDefs().Add(u"KOD03", u"KOD03", {});
  table.CreateTable();
  table.Open();
  for (const auto& row : Rows) table.AppendRecord({row[0], row[1], row[2], row[3]});
}

}  // namespace registertest
