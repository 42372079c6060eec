// Code pages for drawing text that comes as bytes: the single-byte ANSI
// text of metafiles made elsewhere, read in the code page of the font's
// character set.
//
// The platform's single-byte tables (1250, 1252, 850) are our own; any
// other page (the Far East multi-byte ones, Cyrillic, Greek ...) goes through
// iconv. Bytes that do not convert become U+FFFD, never an error: text to be
// drawn is shown as far as it can be.
#pragma once

#include <string_view>

#include "platform/os/OsString.h"

namespace gfx {

// The code page of a font character set; DEFAULT_CHARSET gives the
// process's ANSI code page.
int CharsetToCodePage(unsigned charset);

String CodePageToString(std::string_view bytes, int codePage);

}  // namespace gfx
