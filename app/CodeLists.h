// The shipped code lists: ";"-separated UTF-8 text, one header line naming
// the table's columns, then one row per line. They are compiled into the
// program, but the reader still treats them as outside input: it checks
// the header, the field count of every line, the encoding, that no value
// holds a control character (a description may hold tabs), and that every
// value fits its column, and a fault names the list and the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/RegisterTables.h"
#include "platform/os/Exceptions.h"

namespace morvint {

class ECodeListError : public Exception {
 public:
  // "<list>, <line>. sor: <reason>"; line 1 is the header.
  ECodeListError(const String& ListName, int Line, const String& Reason);
  const String& ListName() const { return listName_; }
  int Line() const { return line_; }

 private:
  String listName_;
  int line_;
};

// The rows of one list, each with as many values as the table has columns.
struct CodeList {
  String ListName;
  std::vector<std::vector<String>> Rows;
};

// Reads `Text` as the list of `Table`; raises ECodeListError at the first
// fault. Lines may end in LF or CR LF; the last line may lack its end.
CodeList ReadCodeList(const TableLayout& Table, std::string_view Text);

// The list of `Table` as compiled into the program.
std::string ShippedListText(const TableLayout& Table);

}  // namespace morvint
