// The text types of the whole system and the small helpers around them.
//
// `String` is UTF-16, like the platform the system was designed for, so that
// lengths, positions and the UTF-16 file and call formats hold unchanged.
// `AnsiString` is single-byte text in a code page (see OsCodePage.h); it is
// never UTF-8. UTF-8 appears only at the edges: file names, Qt, the terminal.
//
// Many of the system's routines count character positions from 1. The
// helpers below take and return such positions so that call sites do not
// scatter +1/-1 corrections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using String = std::u16string;
using AnsiString = std::string;

namespace os {

// Strict UTF-8 <-> UTF-16. Invalid input (overlong forms, lone surrogates,
// truncated sequences) becomes U+FFFD, so text from outside never throws.
String Utf8ToString(std::string_view utf8);
std::string StringToUtf8(std::u16string_view text);

// ASCII-only widening, for literals and identifiers known to be 7-bit.
String AsciiToString(std::string_view ascii);
// Narrowing that keeps 7-bit characters and turns the rest into '?'.
std::string StringToAscii(std::u16string_view text);

// 1-based substring: `count` characters from `index`; out-of-range parts are
// clipped, never an error (as the platform's Copy does).
String Copy(std::u16string_view s, int index, int count);
AnsiString Copy(std::string_view s, int index, int count);

// 1-based position of `sub` in `s` (0 when absent). `from` is 1-based too.
int Pos(std::u16string_view sub, std::u16string_view s, int from = 1);
int Pos(std::string_view sub, std::string_view s, int from = 1);

// Deletes `count` characters at 1-based `index` (clipped).
void Delete(String& s, int index, int count);
void Delete(AnsiString& s, int index, int count);
// Inserts `what` before 1-based `index` (clipped to the ends).
void Insert(std::u16string_view what, String& s, int index);

// The character at 1-based `index`, or 0 outside the string.
char16_t CharAt(std::u16string_view s, int index);

int Length(std::u16string_view s);
int Length(std::string_view s);

String Trim(std::u16string_view s);       // drops characters <= ' ' at both ends
String TrimLeft(std::u16string_view s);
String TrimRight(std::u16string_view s);
AnsiString Trim(std::string_view s);

// ASCII-only case mapping ('a'..'z' <-> 'A'..'Z'); other characters unchanged.
String UpperCaseAscii(std::u16string_view s);
String LowerCaseAscii(std::u16string_view s);
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// Decimal text of an integer, always with '-' and ASCII digits.
String IntToStr(int64_t value);
// Strict decimal parse (optional sign, digits, surrounding blanks allowed);
// false on anything else or on overflow.
bool TryStrToInt(std::u16string_view s, int64_t& value);

}  // namespace os
