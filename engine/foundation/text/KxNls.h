// The national-language services that collations other than the built-in one
// stand on, in place of the Windows locale functions: a locale table of our
// own (English language name, Windows locale id, ANSI code page, ICU locale),
// comparison under the Windows flags through ICU collators, case mapping that
// keeps the length, and ligature expansion from a fixed table.
//
// The engine fixes only how these are called and what it does with the
// answers; the orderings themselves are ICU's. The table is ours, so a name
// resolves to the same locale id on every machine; its order is the
// enumeration order, and the first entry whose language name matches wins.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/os/OsString.h"

struct UCollator;  // ICU's collator

namespace zel::nls {

// Windows comparison flags the engine passes.
constexpr uint32_t NORM_IGNORECASE = 1;
constexpr uint32_t NORM_IGNORENONSPACE = 2;

struct LocaleEntry {
  const char16_t* EnglishLanguage;  // as the platform reports LOCALE_SENGLANGUAGE
  int Lcid;
  int AnsiCodePage;
  const char* IcuLocale;
};

// The table in enumeration order.
std::span<const LocaleEntry> Locales();
const LocaleEntry* FindLocale(int lcid);

// The first locale whose English language name equals `name` ignoring ASCII
// case; 0 when none does.
int LocaleOfLanguageName(std::u16string_view name);

// CompareString: 1 less, 2 equal, 3 greater; 0 when the locale cannot compare
// (unknown to the table, or its collator cannot be opened).
int CompareString(int lcid, uint32_t flags, std::u16string_view a, std::u16string_view b);
// The collator CompareString compares with, for callers that compare many
// strings and call ICU themselves; nullptr when the locale cannot compare.
// It belongs to the calling thread and lives as long as the thread.
UCollator* CollatorFor(int lcid, uint32_t flags);

// LCMapString with LCMAP_UPPERCASE / LCMAP_LOWERCASE: simple (one to one)
// case mapping, so the length never changes. False for an unknown locale.
bool MapCase(int lcid, bool upper, std::u16string_view src, String& out);
// Letter by letter over the whole of Unicode; a mapping of another UTF-16
// length keeps the letter, so the length stays.
void MapCaseSimple(bool upper, std::u16string_view src, String& out);

// FoldString with MAP_EXPAND_LIGATURES, from a fixed table ("æ" -> "ae",
// "ß" -> "ss", "ﬁ" -> "fi", ...). Independent of the locale.
String ExpandLigatures(std::u16string_view src);
// Length of the expansion without building it.
int ExpandedLength(std::u16string_view src);

// The platform's text for its "invalid parameter" error, used where a Windows
// call would fail that way.
inline constexpr char16_t kInvalidParameterText[] = u"The parameter is incorrect.";

}  // namespace zel::nls
