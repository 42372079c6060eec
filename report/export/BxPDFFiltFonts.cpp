// The PDF filter's fonts: a standard Type1 font per report font under
// `fhSubstitute`, otherwise a TrueType font measured through the graphics
// layer's font engine, with its widths, encoding, descriptor and, when
// embedded, the whole font file.
//
// Metrics are written in the units a PDF reader takes them in: widths,
// ascent, descent and the bounding box in thousandths of an em, the italic
// angle in degrees, so text runs keep the width the report laid out.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "platform/graphics/GfxCodePages.h"
#include "platform/graphics/GfxFontEngine.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxPrntr.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/BxPDFFiltFile.h"

namespace {

const char16_t kFontDataError[] = u"GetFontData error";
const char16_t kFewWidths[] = u"Not enough Custom widths (%d < 256) for font \"%s\"  ";

struct GlyphName {
  char16_t Value;
  const char* Name;
};

// For each character of the Adobe Glyph List its first name in name order.
constexpr GlyphName kGlyphNames[] = {
#include "report/export/data/BxGlyphNames.inc"
};

// "/name" of a character; "/space" for one the list does not name.
String GlyphNameOf(char16_t c) {
  const auto* end = std::end(kGlyphNames);
  const auto* it = std::lower_bound(std::begin(kGlyphNames), end, c,
                                    [](const GlyphName& g, char16_t value) { return g.Value < value; });
  if (it == end || it->Value != c) return u"/space";
  return u"/" + os::Utf8ToString(it->Name);
}

// The parts of a font key: face, style letters, character set, base name.
struct FontKey {
  String Face;
  bool Bold = false;
  bool Italic = false;
  int Charset = 1;
  String BaseName;
};

FontKey ParseKey(const String& key) {
  std::vector<String> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = key.find(u'\t', start);
    parts.push_back(key.substr(start, tab == String::npos ? String::npos : tab - start));
    if (tab == String::npos) break;
    start = tab + 1;
  }
  parts.resize(std::max<size_t>(parts.size(), 4));
  FontKey out;
  out.Face = parts[0];
  out.Bold = parts[1].find(u'B') != String::npos;
  out.Italic = parts[1].find(u'I') != String::npos;
  int64_t charset = 1;
  if (os::TryStrToInt(parts[2], charset)) out.Charset = int(charset);
  out.BaseName = parts[3];
  return out;
}

// A name as a PDF name token's characters: what cannot stand in a name
// (blanks, delimiters, "#", anything outside printable ASCII) as #xx of
// its UTF-8 bytes.
String PdfName(const String& name) {
  static const char16_t kDelimiters[] = u"()<>[]{}/%#";
  String out;
  for (unsigned char b : os::StringToUtf8(name)) {
    const bool plain = b > 0x20 && b < 0x7F && std::char_traits<char16_t>::find(kDelimiters, 11, b) == nullptr;
    if (plain)
      out += char16_t(b);
    else
      out += os::Format(u"#%.2X", int(b));
  }
  return out;
}

// The code page a font's character set stands for. The default set names
// the code page the file's text is written in.
int CharsetCodePage(int charset, int fileCodePage) {
  switch (charset) {
    case 1: return fileCodePage;
    case 128: return 932;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return os::OemCodePage();
    default: return os::kCodePage1252;
  }
}

// Pages whose single bytes are no characters of their own.
bool MultiByteCodePage(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 1361;
}

// The characters of the codes 0 to 255 in a single-byte code page.
std::vector<char16_t> CodePageChars(int codePage) {
  const TBxPDFCodePage& table = TBxPDFCodePage::Of(codePage);
  std::vector<char16_t> chars(256, 0);
  for (int code = 1; code < 256; ++code) chars[size_t(code)] = table.Char(code);
  return chars;
}

// The standard Type1 fonts find a glyph by its name and know only their
// own names; where the list's first name for a character is another, a
// viewer drawing with them finds no glyph and no width (ő and ű vanish).
// These are the names those fonts give the characters of the single-byte
// code pages; the no-break space and soft hyphen take the glyphs
// /WinAnsiEncoding gives them.
constexpr std::pair<const char16_t*, const char16_t*> kStandardGlyphNames[] = {
    {u"/Edot", u"/Edotaccent"},       {u"/Gcedilla", u"/Gcommaaccent"}, {u"/Idot", u"/Idotaccent"},
    {u"/Kcedilla", u"/Kcommaaccent"}, {u"/Lcedilla", u"/Lcommaaccent"}, {u"/Ncedilla", u"/Ncommaaccent"},
    {u"/Odblacute", u"/Ohungarumlaut"}, {u"/Rcedilla", u"/Rcommaaccent"}, {u"/Tcedilla", u"/Tcommaaccent"},
    {u"/Udblacute", u"/Uhungarumlaut"}, {u"/Zdot", u"/Zdotaccent"},     {u"/edot", u"/edotaccent"},
    {u"/gcedilla", u"/gcommaaccent"}, {u"/ilde", u"/tilde"},            {u"/kcedilla", u"/kcommaaccent"},
    {u"/lcedilla", u"/lcommaaccent"}, {u"/middot", u"/periodcentered"}, {u"/nbspace", u"/space"},
    {u"/ncedilla", u"/ncommaaccent"}, {u"/odblacute", u"/ohungarumlaut"}, {u"/rcedilla", u"/rcommaaccent"},
    {u"/sfthyphen", u"/hyphen"},      {u"/tcedilla", u"/tcommaaccent"}, {u"/udblacute", u"/uhungarumlaut"},
    {u"/zdot", u"/zdotaccent"},
};

String StandardGlyphName(const String& name) {
  for (const auto& [list, standard] : kStandardGlyphNames)
    if (name == list) return standard;
  return name;
}

// "2 /name/name..." for the codes 2 to 255 of a code page; for the
// standard fonts (`standardFonts`) in their own names.
String Differences(int codePage, bool standardFonts = false) {
  const std::vector<char16_t> chars = CodePageChars(codePage);
  String out = u"2 ";
  for (int code = 2; code < 256; ++code) {
    const String name = GlyphNameOf(chars[size_t(code)]);
    out += standardFonts ? StandardGlyphName(name) : name;
  }
  return out;
}

int Thousandths(double designUnits, int unitsPerEm) {
  return int(std::lround(designUnits * 1000.0 / std::max(1, unitsPerEm)));
}

int16_t BigEndian16(const std::vector<uint8_t>& table, size_t at) {
  if (at + 2 > table.size()) return 0;
  return int16_t(uint16_t(table[at] << 8 | table[at + 1]));
}

// The descriptor's flags from the family class of the "OS/2" table.
int FontFlags(const std::vector<uint8_t>& os2) {
  if (os2.size() < 32) return 34;
  switch (os2[30]) {
    case 0: return 4;
    case 8: return 32;
    case 10: return 40;
    case 12: return 4;
    default: return 34;
  }
}

}  // namespace

TBxPDFCodePage::TBxPDFCodePage(int codePage) {
  for (int code = 0; code < 0x80; ++code) chars_[size_t(code)] = char16_t(code);
  for (int code = 0x80; code < 256; ++code) {
    const char byte = char(code);
    const String text = gfx::CodePageToString(std::string_view(&byte, 1), codePage);
    const char16_t c = text.size() == 1 ? text[0] : char16_t(0xFFFD);
    chars_[size_t(code)] = c;
    if (c != 0xFFFD) bytes_.emplace(c, uint8_t(code));
  }
}

const TBxPDFCodePage& TBxPDFCodePage::Of(int codePage) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<const TBxPDFCodePage>> tables;
  std::lock_guard guard(lock);
  auto& table = tables[codePage];
  if (!table) table.reset(new TBxPDFCodePage(codePage));
  return *table;
}

void TBxPDFCodePage::Append(const String& text, std::vector<uint8_t>& out) const {
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(uint8_t(c));
      continue;
    }
    const auto it = bytes_.find(c);
    out.push_back(it == bytes_.end() ? uint8_t('?') : it->second);
  }
}

bool TBxPDFDocumentFilter::Embedded(const String& fontKey) const {
  if (FFontHandling == fhAutoEmbed) return true;
  const String base = ParseKey(fontKey).BaseName;
  return std::any_of(FEmbedFonts.begin(), FEmbedFonts.end(),
                     [&](const String& name) { return os::SameTextAscii(name, base); });
}

std::vector<TBxPDFDocumentFilter::FontObjects> TBxPDFDocumentFilter::PrepareFonts() const {
  std::vector<FontObjects> fonts;
  fonts.reserve(FReportFonts.size());
  int number = 2 * std::max(1, int(FPDF.pages.size())) + 4;
  for (size_t i = 0; i < FReportFonts.size(); ++i) {
    FontObjects font = FFontHandling == fhSubstitute ? Type1Font(FReportFonts[i], int(i))
                                                     : TrueTypeFont(FReportFonts[i], int(i), number);
    number += int(font.Objects.size());
    fonts.push_back(std::move(font));
  }
  return fonts;
}

String TBxPDFDocumentFilter::StandardFontName(const String& fontKey) const {
  const FontKey key = ParseKey(fontKey);
  const String face = os::LowerCaseAscii(key.Face);
  String family = u"Courier";
  for (const String& line : FSubstitutedFonts) {
    if (os::LowerCaseAscii(line).rfind(face, 0) != 0) continue;
    const size_t colon = line.find(u':');
    String standard = colon == String::npos ? String() : line.substr(colon + 1);
    if (standard.empty()) standard = u"Courier";
    standard = standard.substr(0, standard.find(u'-'));
    family = u"Courier";
    for (const char16_t* known : {u"Courier", u"Helvetica", u"Times", u"Symbol", u"ZapfDingbats"})
      if (os::SameTextAscii(standard, known)) family = standard;
    break;
  }
  String name = family;
  if (key.Bold || key.Italic) name += u"-";
  if (key.Bold) name += u"Bold";
  if (key.Italic)
    name += os::SameTextAscii(family, u"Helvetica") || os::SameTextAscii(family, u"Courier") ? u"Oblique" : u"Italic";
  return name;
}

TBxPDFDocumentFilter::FontObjects TBxPDFDocumentFilter::Type1Font(const String& fontKey, int index) const {
  const int fileCodePage = bx::PdfFileCodePage(Codepage());
  // The standard fonts' built-in encoding is the Western one: text in
  // another code page names its glyphs.
  const String encoding =
      fileCodePage == os::kCodePage1252 || MultiByteCodePage(fileCodePage)
          ? String(u"/Encoding /WinAnsiEncoding")
          : u"/Encoding <</Type/Encoding /BaseEncoding /WinAnsiEncoding /Differences [ " +
                Differences(fileCodePage, true) + u" ]>>";
  FontObject object;
  object.Head = {u"<<",
                 u"/Type /Font",
                 u"/Subtype /Type1",
                 os::Format(u"/Name /F%-2.2d", index),
                 u"/BaseFont /" + PdfName(StandardFontName(fontKey)),
                 encoding,
                 u">>"};
  FontObjects font;
  font.Objects.push_back(std::move(object));
  return font;
}

TBxPDFDocumentFilter::FontObjects TBxPDFDocumentFilter::TrueTypeFont(const String& fontKey, int index,
                                                                    int number) const {
  const FontKey key = ParseKey(fontKey);
  std::shared_ptr<const gfx::TFontFile> file;
  std::vector<uint8_t> program;
  try {
    file = gfx::ResolveFontFile(key.Face, key.Bold, key.Italic);
    program = file->FileBytes();
  } catch (const gfx::EFontError&) {
    throw EBxError(kFontDataError);
  }
  if (!file || program.empty()) throw EBxError(kFontDataError);
  const gfx::TOutlineMetrics& metrics = file->Metrics();
  const int upm = metrics.UnitsPerEm;

  // The encoding, and the characters the codes 0 to 255 stand for.
  const int fileCodePage = bx::PdfFileCodePage(Codepage());
  String encoding;
  int codePage = CharsetCodePage(key.Charset, fileCodePage);
  if (FCustomEncodings.KeyExists(key.BaseName)) {
    encoding = u" <</Type/Encoding /Differences [ " + FCustomEncodings.Value(key.BaseName) + u" ]>>";
    codePage = fileCodePage;
  } else if (MultiByteCodePage(codePage)) {
    encoding = u" <</Type/Encoding /BaseEncoding /WinAnsiEncoding>>";
    codePage = os::kCodePage1252;
  } else {
    encoding = u" <</Type/Encoding /Differences [ " + Differences(codePage) + u"]>>";
  }

  std::vector<int> widths;
  if (FCustomWidths.KeyExists(key.BaseName)) {
    std::vector<String> items;
    const String text = FCustomWidths.Value(key.BaseName);
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] <= u' ') ++i;
      size_t j = i;
      while (j < text.size() && text[j] > u' ') ++j;
      if (j > i) items.push_back(text.substr(i, j - i));
      i = j;
    }
    if (items.size() < 256) throw ERangeError(os::Format(kFewWidths, int(items.size()), fontKey));
    for (size_t k = 0; k < 256; ++k) {
      int64_t value = 0;
      if (!os::TryStrToInt(items[k], value) || value < INT32_MIN || value > INT32_MAX)
        throw EConvertError(os::Format(u"'%s' is not a valid integer value", items[k]));
      widths.push_back(int(value));
    }
  } else {
    const std::vector<char16_t> chars = CodePageChars(codePage);
    for (int code = 0; code < 256; ++code)
      widths.push_back(Thousandths(file->DesignAdvance(chars[size_t(code)]), upm));
  }

  const std::vector<uint8_t> os2 = file->Table("OS/2");
  const std::vector<uint8_t> head = file->Table("head");
  int bbox[4] = {metrics.BBoxLeft, metrics.BBoxBottom, metrics.BBoxRight, metrics.BBoxTop};
  if (head.size() >= 44)
    for (int k = 0; k < 4; ++k) bbox[k] = BigEndian16(head, 36 + size_t(2 * k));
  const bool embedded = Embedded(fontKey);
  const String resource = os::Format(u"F%-2.2d", index);

  FontObjects font;
  FontObject type;
  String widthLine;
  for (int w : widths) widthLine += os::Format(u"%-d ", w);
  type.Head = {u"<<",
               u"/Type /Font",
               u"/Subtype /TrueType",
               u"/Name /" + resource,
               u"/BaseFont /" + PdfName(key.BaseName),
               u"/FirstChar 0",
               u"/LastChar 255",
               u"/Widths [ ",
               widthLine + u" ]",
               u"/Encoding " + encoding,
               os::Format(u"/FontDescriptor %d 0 R", number + 1),
               u">>"};
  font.Objects.push_back(std::move(type));

  FontObject descriptor;
  descriptor.Head = {u"<<",
                     u"/Type /FontDescriptor",
                     os::Format(u"/Ascent %d", Thousandths(metrics.Ascent, upm)),
                     os::Format(u"/Descent %d", Thousandths(metrics.Descent, upm)),
                     os::Format(u"/Flags %d", FontFlags(os2)),
                     os::Format(u"/FontBBox [ %-d %-d %-d %-d ]", Thousandths(bbox[0], upm),
                                Thousandths(bbox[1], upm), Thousandths(bbox[2], upm), Thousandths(bbox[3], upm)),
                     u"/FontName /" + resource,
                     os::Format(u"/ItalicAngle %d", int(std::lround(metrics.ItalicAngle)))};
  if (embedded) descriptor.Head.push_back(os::Format(u"/FontFile2 %d 0 R", number + 2));
  descriptor.Head.push_back(u">>");
  font.Objects.push_back(std::move(descriptor));

  if (embedded) {
    const size_t length = program.size();
    FontObject stream;
    stream.Head = {u"<<", os::Format(u"/Length %d 0 R /Length1 %d 0 R ", number + 3, number + 3), u">>", u"stream"};
    stream.Program = std::move(program);
    stream.Tail = {u"\r\nendstream"};
    font.Objects.push_back(std::move(stream));
    FontObject lengthObject;
    lengthObject.Head = {os::Format(u"   %d", int64_t(length))};
    font.Objects.push_back(std::move(lengthObject));
  }
  return font;
}
