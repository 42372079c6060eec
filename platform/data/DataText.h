// Case-insensitive text comparison for names and keys of the data layer.
//
// Field, parameter and definition names are compared ignoring case, and so
// are keys under loCaseInsensitive. The folding covers ASCII, Latin-1 and
// Latin Extended-A (every Hungarian letter, ő and ű included); other
// characters compare as they are. It never depends on the machine's locale.
#pragma once

#include <string_view>
#include <vector>

#include "platform/os/OsString.h"

namespace data {

char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);
String UpperCase(std::u16string_view s);
String LowerCase(std::u16string_view s);
bool SameText(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 comparing the upper-cased forms code unit by code unit.
int CompareText(std::u16string_view a, std::u16string_view b);
// Whether `s` begins with `prefix`, optionally ignoring case.
bool StartsWith(std::u16string_view s, std::u16string_view prefix, bool ignoreCase);

// The names of a ";"-separated field list ("Name; City"), blanks around each
// name dropped and empty items left out.
std::vector<String> SplitFieldNames(std::u16string_view names);

}  // namespace data
