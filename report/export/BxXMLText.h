// The text side of the XML report document, shared by its writer and its
// readers: escaping, the numbers and colours of item attributes, and the
// document's bytes in each text encoding with the reader's way back.
//
// Writing: every encoding but UTF-8 and UTF-16 (which carry byte-order
// marks) names itself in the XML declaration, so standard XML readers take
// Hungarian documents; a character the chosen encoding lacks is written as
// a character reference rather than lost.
//
// Reading: a byte-order mark wins, then the declaration's encoding, then
// UTF-8 when the bytes are valid UTF-8, else the process's ANSI code page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/graphics/GfxColors.h"
#include "platform/os/OsString.h"
#include "report/engine/BxExportFilter.h"

namespace bx {

// "&", "<", ">", "'" and "\"" as entities; characters XML 1.0 cannot carry
// at all (controls other than tab, CR and LF, lone surrogates) are dropped.
String XmlEscaped(std::u16string_view text);

// A real number in an attribute, formatted by `templ` ("%-4.2f") with the
// process's decimal separator.
String XmlNumber(std::u16string_view templ, double value);
// Reads a number written with "." or "," as decimal separator; false for
// anything else, and for values that are not finite.
bool ReadXmlNumber(std::u16string_view text, double& value);
// "#RRGGBB" of a colour.
String XmlColor(TColor color);
// Reads "#RRGGBB" into a colour; false when it is not that.
bool ReadXmlColor(std::u16string_view text, TColor& color);

// The name the XML declaration gives an encoding; empty for UTF-8 and the
// two UTF-16 forms, whose byte-order marks name them.
String XmlEncodingName(TTextEncoding encoding);
// The document's text as bytes in the encoding, byte-order mark first.
std::vector<uint8_t> EncodeXmlText(std::u16string_view text, TTextEncoding encoding);
// The document's bytes as text; false (and nothing) when they cannot be
// decoded (an encoding it does not know, broken UTF-16 or UTF-7). A
// declaration naming an encoding is rewritten without it, so the parser
// takes the text as it is given.
bool DecodeXmlBytes(std::span<const uint8_t> bytes, String& text);

// UTF-7 as mail and the platform's encoder write it: letters, digits,
// blanks and the optional direct characters as they are, "+-" for "+",
// everything else in modified base 64 between "+" and "-".
std::string Utf7Encode(std::u16string_view text);
bool Utf7Decode(std::string_view bytes, String& text);

}  // namespace bx
