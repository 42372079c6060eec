#include "engine/foundation/text/KxNls.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <vector>

namespace zel::nls {

namespace {

// Languages whose Windows locales the engine may be asked for, in the order
// the platform enumerates them (ascending locale id). Several locales may
// share a language name; the first one wins, so "German" is 0x0407 and
// "English" 0x0409. Code pages the OS layer has no table for (1251, 1253,
// ...) are listed all the same: such locales compare UTF-16 text, and their
// single-byte text is reported as not supported.
constexpr LocaleEntry kLocales[] = {
    {u"Bulgarian", 0x0402, 1251, "bg"},
    {u"Catalan", 0x0403, 1252, "ca"},
    {u"Czech", 0x0405, 1250, "cs"},
    {u"Danish", 0x0406, 1252, "da"},
    {u"German", 0x0407, 1252, "de"},
    {u"Greek", 0x0408, 1253, "el"},
    {u"English", 0x0409, 1252, "en_US"},
    {u"Spanish", 0x040A, 1252, "es@collation=traditional"},
    {u"Finnish", 0x040B, 1252, "fi"},
    {u"French", 0x040C, 1252, "fr"},
    {u"Hungarian", 0x040E, 1250, "hu"},
    {u"Icelandic", 0x040F, 1252, "is"},
    {u"Italian", 0x0410, 1252, "it"},
    {u"Dutch", 0x0413, 1252, "nl"},
    {u"Norwegian", 0x0414, 1252, "nb"},
    {u"Polish", 0x0415, 1250, "pl"},
    {u"Portuguese", 0x0416, 1252, "pt_BR"},
    {u"Romanian", 0x0418, 1250, "ro"},
    {u"Russian", 0x0419, 1251, "ru"},
    {u"Croatian", 0x041A, 1250, "hr"},
    {u"Slovak", 0x041B, 1250, "sk"},
    {u"Albanian", 0x041C, 1250, "sq"},
    {u"Swedish", 0x041D, 1252, "sv"},
    {u"Turkish", 0x041F, 1254, "tr"},
    {u"Indonesian", 0x0421, 1252, "id"},
    {u"Ukrainian", 0x0422, 1251, "uk"},
    {u"Slovenian", 0x0424, 1250, "sl"},
    {u"Estonian", 0x0425, 1257, "et"},
    {u"Latvian", 0x0426, 1257, "lv"},
    {u"Lithuanian", 0x0427, 1257, "lt"},
    {u"Basque", 0x042D, 1252, "eu"},
    {u"Afrikaans", 0x0436, 1252, "af"},
    {u"Faroese", 0x0438, 1252, "fo"},
    {u"Malay", 0x043E, 1252, "ms"},
    {u"Swahili", 0x0441, 1252, "sw"},
    {u"Galician", 0x0456, 1252, "gl"},
    {u"German", 0x0807, 1252, "de_CH"},
    {u"English", 0x0809, 1252, "en_GB"},
    {u"Portuguese", 0x0816, 1252, "pt_PT"},
    {u"Serbian", 0x081A, 1250, "sr_Latn"},
    {u"German", 0x0C07, 1252, "de_AT"},
    {u"Spanish", 0x0C0A, 1252, "es"},
};

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Collators are opened on first use per thread and kept for the thread's
// life: opening one per comparison would dominate index work, and a
// per-thread cache needs no lock (ICU shares the loaded rules underneath).
struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};
struct CachedCollator {
  int lcid;
  uint32_t flags;
  std::unique_ptr<UCollator, CollatorCloser> collator;
};

std::unique_ptr<UCollator, CollatorCloser> OpenCollator(const LocaleEntry& entry, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> c(ucol_open(entry.IcuLocale, &status));
  if (U_FAILURE(status) || !c) return nullptr;
  bool ignoreCase = flags & NORM_IGNORECASE;
  bool ignoreAccents = flags & NORM_IGNORENONSPACE;
  // Case differences are tertiary, accent differences secondary: ignoring case
  // is secondary strength; ignoring accents is primary strength, with the case
  // level switched on when case still counts.
  UCollationStrength strength = ignoreAccents ? UCOL_PRIMARY
                                : ignoreCase  ? UCOL_SECONDARY
                                              : UCOL_TERTIARY;
  ucol_setStrength(c.get(), strength);
  if (ignoreAccents && !ignoreCase) ucol_setAttribute(c.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

// Index work compares under one collation many times in a row: the last
// collator found is checked first, inline, without walking the cache. It
// points into the cache, which lives as long as the thread.
struct LastCollator {
  int lcid;
  uint32_t flags;
  UCollator* collator;
};
thread_local LastCollator tLastCollator{0, 0, nullptr};

[[gnu::noinline]] UCollator* FindCollator(int lcid, uint32_t flags) {
  thread_local std::vector<CachedCollator> cache;
  UCollator* found = nullptr;
  for (const CachedCollator& c : cache)
    if (c.lcid == lcid && c.flags == flags) found = c.collator.get();
  if (found == nullptr) {
    const LocaleEntry* entry = FindLocale(lcid);
    if (!entry) return nullptr;
    auto collator = OpenCollator(*entry, flags);
    if (!collator) return nullptr;
    cache.push_back(CachedCollator{lcid, flags, std::move(collator)});
    found = cache.back().collator.get();
  }
  tLastCollator = LastCollator{lcid, flags, found};
  return found;
}

struct Ligature {
  char16_t ch;
  const char16_t* expansion;
};

// The ligatures the platform's fold expands, sorted by character.
constexpr Ligature kLigatures[] = {
    {0x00C6, u"AE"},     {0x00DF, u"ss"},     {0x00E6, u"ae"},     {0x0132, u"IJ"},
    {0x0133, u"ij"},     {0x0152, u"OE"},     {0x0153, u"oe"},     {0x01C4, u"D\u017D"},
    {0x01C5, u"D\u017E"}, {0x01C6, u"d\u017E"}, {0x01C7, u"LJ"},     {0x01C8, u"Lj"},
    {0x01C9, u"lj"},     {0x01CA, u"NJ"},     {0x01CB, u"Nj"},     {0x01CC, u"nj"},
    {0x01F1, u"DZ"},     {0x01F2, u"Dz"},     {0x01F3, u"dz"},     {0xFB00, u"ff"},
    {0xFB01, u"fi"},     {0xFB02, u"fl"},     {0xFB03, u"ffi"},    {0xFB04, u"ffl"},
    {0xFB05, u"st"},     {0xFB06, u"st"},
};

const char16_t* LigatureOf(char16_t c) {
  if (c < 0x00C6) return nullptr;
  for (const Ligature& l : kLigatures)
    if (l.ch == c) return l.expansion;
  return nullptr;
}

}  // namespace

UCollator* CollatorFor(int lcid, uint32_t flags) {
  flags &= NORM_IGNORECASE | NORM_IGNORENONSPACE;
  const LastCollator& last = tLastCollator;
  if (last.collator != nullptr && last.lcid == lcid && last.flags == flags) return last.collator;
  return FindCollator(lcid, flags);
}

std::span<const LocaleEntry> Locales() { return kLocales; }

const LocaleEntry* FindLocale(int lcid) {
  for (const LocaleEntry& e : kLocales)
    if (e.Lcid == lcid) return &e;
  return nullptr;
}

int LocaleOfLanguageName(std::u16string_view name) {
  for (const LocaleEntry& e : kLocales)
    if (SameTextAscii(e.EnglishLanguage, name)) return e.Lcid;
  return 0;
}

int CompareString(int lcid, uint32_t flags, std::u16string_view a, std::u16string_view b) {
  UCollator* coll = CollatorFor(lcid, flags);
  if (!coll) return 0;
  UCollationResult r = ucol_strcoll(coll, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
  return r == UCOL_LESS ? 1 : r == UCOL_EQUAL ? 2 : 3;
}

bool MapCase(int lcid, bool upper, std::u16string_view src, String& out) {
  if (!FindLocale(lcid)) return false;
  MapCaseSimple(upper, src, out);
  return true;
}

void MapCaseSimple(bool upper, std::u16string_view src, String& out) {
  out.assign(src);
  for (size_t i = 0; i < out.size();) {
    UChar32 c;
    size_t start = i;
    U16_NEXT(out.data(), i, out.size(), c);
    UChar32 m = upper ? u_toupper(c) : u_tolower(c);
    // Only a mapping of the same UTF-16 length is taken, so the text keeps its
    // length (as the platform's one-to-one case tables do).
    if (U16_LENGTH(m) != int(i - start)) continue;
    if (U16_LENGTH(m) == 1) {
      out[start] = char16_t(m);
    } else {
      out[start] = U16_LEAD(m);
      out[start + 1] = U16_TRAIL(m);
    }
  }
}

String ExpandLigatures(std::u16string_view src) {
  String out;
  out.reserve(src.size());
  for (char16_t c : src) {
    if (const char16_t* e = LigatureOf(c)) out += e;
    else out.push_back(c);
  }
  return out;
}

int ExpandedLength(std::u16string_view src) {
  int n = 0;
  for (char16_t c : src) {
    const char16_t* e = LigatureOf(c);
    n += e ? int(std::char_traits<char16_t>::length(e)) : 1;
  }
  return n;
}

}  // namespace zel::nls
