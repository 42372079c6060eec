// The register's three tables as the program builds them on a first start:
// their names, the code list each is filled from, their columns and their
// indexes. The data module opens them by these names; the seeder creates
// them from these layouts; the list reader checks each list against them.
#pragma once

#include <array>

namespace morvint {

// A code, a name or a free-text description.
enum class ColumnKind { Code, Name, Description };

struct ColumnLayout {
  const char16_t* Name;
  ColumnKind Kind;
  // Characters the column holds; 0 for the description, a wide memo.
  int Width;
};

struct IndexLayout {
  const char16_t* Name;
  const char16_t* Field;
  bool Unique;
  bool CaseInsensitive;
};

struct TableLayout {
  const char16_t* TableName;
  // The shipped list, as its file is named in app/data.
  const char16_t* ListName;
  std::array<ColumnLayout, 4> Columns;
  int ColumnCount;
  std::array<IndexLayout, 2> Indexes;
};

// Codes are searched with at most 6 characters; names are longer than the
// 40 a search takes (the longest real one has 122).
constexpr int kCodeWidth = 6;
constexpr int kNameWidth = 200;
constexpr int kTableLevel = 6;
// Keeps ő and ű apart from o and u and sorts names the Hungarian way.
constexpr const char16_t* kCollation = u"Hungarian";

// "Morvint", "Morvint08" and "Morvint0308", in the order the main window
// opens them.
const std::array<TableLayout, 3>& RegisterTables();

}  // namespace morvint
