// Single-byte code pages of our own: 1250 (Central European), 1252 (Western)
// and 850 (the OEM page). Tables are compiled in, so conversions give the same
// bytes on every machine whatever its locale.
//
// The system ANSI code page is a process setting, 1250 by default because the
// register is Hungarian. Tests that depend on it set it explicitly.
#pragma once

#include <string_view>

#include "platform/os/OsString.h"

namespace os {

constexpr int kCodePage1250 = 1250;
constexpr int kCodePage1252 = 1252;
constexpr int kCodePage850 = 850;

bool IsSupportedCodePage(int codePage);

int AnsiCodePage();
// Refuses (returns false) an unsupported code page and keeps the old one.
bool SetAnsiCodePage(int codePage);
constexpr int OemCodePage() { return kCodePage850; }

// Bytes to UTF-16. Every byte maps: the few bytes a Windows table leaves
// undefined map to the control character of the same value, as Windows does.
// An unsupported code page falls back to 1252.
String AnsiToString(std::string_view bytes, int codePage = AnsiCodePage());

// UTF-16 to bytes. The lossy form writes '?' for a character the page lacks;
// the strict form answers false instead.
AnsiString StringToAnsi(std::u16string_view text, int codePage = AnsiCodePage());
// StringToAnsi into out, whose room is reused (a conversion run per look-up
// allocates nothing once out is long enough).
void StringToAnsiInto(std::u16string_view text, int codePage, AnsiString& out);
bool TryStringToAnsi(std::u16string_view text, int codePage, AnsiString& out);

// The character a byte stands for in a code page.
char16_t CodePageChar(unsigned char byte, int codePage);

}  // namespace os
