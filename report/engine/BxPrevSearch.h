// The text search of recorded pages: whether a page's text-output records
// hold a text.
//
// A page may come from a saved report file someone else wrote, so every
// text record's character count and string offset are checked against the
// record the graphics layer hands out; a record that does not hold its own
// string ends the search of that page.
//
// Wide records are compared as UTF-16, single-byte ones after decoding in
// the ANSI code page; without matching case both sides are upper-cased by
// Unicode rules, so "ő" finds "Ő". A text split over two records is not
// found, since every record is searched on its own.
#pragma once

#include "platform/graphics/GfxMetafile.h"
#include "platform/os/OsString.h"

namespace bx {

bool MetafileContainsText(const String& text, const TMetafile& page, bool matchCase);

}  // namespace bx
