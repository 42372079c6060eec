// The condition a filter window builds: one line per filled row, each a
// comparison of a column with a text, with its connector to the next row.
//
// Whatever the user typed into a row stays data. A value, and a field text
// that names no listed field, go in as a text literal with its quotes
// doubled; an operator that is not one of the six, or a connector that is
// neither "And" nor "Or", goes in quoted as well, which makes the condition
// one the data set refuses rather than one that means something else. So no
// typed text can close a literal, add a comparison or carry an expression.
#pragma once

#include <vector>

#include "platform/os/OsString.h"

// A field list item and the column it stands for.
struct TFilterField {
  String Item;
  String Column;
};

// The texts of one row's four controls, as they are (untrimmed).
struct TFilterRow {
  String Field;
  String Operator;
  String Value;
  String Connector;
};

// Text in single quotes, every quote inside doubled.
String FilterLiteral(const String& Text);

// The row's memo line: field, operator, value and connector parts, each
// followed by one blank but the last; empty when all four parts are empty.
String FilterLine(const TFilterRow& Row, const std::vector<TFilterField>& Fields);

// The filter text the memo's lines give: each line trimmed and followed by
// one blank, the whole trimmed.
String FilterText(const std::vector<String>& Lines);
