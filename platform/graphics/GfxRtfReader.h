// The RTF reader: the part of the Rich Text Format that stored texts use,
// read into a `TRichDocument`.
//
// Read: groups; destinations (font and colour tables are read, a known or
// "\*"-marked unknown destination is skipped with everything in it); the
// ANSI code page and the fonts' character sets, which decide what "\'hh"
// bytes and literal 8-bit bytes mean; font, size, bold, italic, underline,
// strike-out, colour; paragraphs with alignment, indents and spacing;
// tabs and line breaks; "\uN" with its skip count "\ucN". Other control
// words are ignored.
//
// RTF comes from outside, so everything is bounded: group nesting, control
// word length, digits of a parameter (values are clamped to the range that
// makes sense for each word), binary runs. Damage stops the read with a
// message and the byte offset; the document keeps the text read so far.
// The reader never recurses, so nesting cannot exhaust the stack.
#pragma once

#include <string_view>

#include "platform/graphics/GfxRichText.h"

namespace gfx {

constexpr int kRtfMaxDepth = 256;
constexpr int kRtfMaxWordLength = 32;
constexpr int kRtfMaxDigits = 10;
constexpr int kRtfMaxSkipCount = 16;

TRichReadResult ReadRtf(std::string_view bytes, int ansiCodePage, TRichDocument& doc);

}  // namespace gfx
