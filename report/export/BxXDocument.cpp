/*
 * Loads an XML report document into a Qt object model, keeps its Page elements in `FPages`, and
 * edits, saves and reads items from it. `LoadFromFile` and `LoadFromStream` read bytes under
 * `kMaxDocumentBytes`. `LoadBytes` decodes them, then `LoadXmlText` pre-scans with `SafeMarkup`,
 * parses with a bounded reader and has `ReadHeader` check the page size and collect the pages;
 * every failure ends in `Unload`. `ReplaceToken` and `ReNumberpages` edit the serialised root
 * element and pass it to `Reload` with the writer's definition in front; `Reload` keeps the old
 * tree when the new text does not load. `ReadItem`, `PictureBytes` and `ItemPicture` turn item
 * attributes and hex picture data into zoomed positions and bitmaps within fixed bounds, which
 * `MakeTextIndex` and `FindText` build on.
 */
#include "report/export/BxXDocument.h"

#include <cmath>

#include <QXmlStreamReader>
#include <QTextStream>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxDib.h"
#include "platform/os/OsCodePage.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxPrntr.h"
#include "report/export/BxLZW.h"
#include "report/export/BxXMLSFilt.h"
#include "report/export/BxXMLText.h"

namespace {

// No report document nests deeper than a page's item's text; a document
// nesting deeper is not one, and would cost the object model a deep
// recursion to free.
constexpr int kMaxDepth = 16;
// Internal entities of a definition are refused outright; this bounds
// what the parser would expand of anything else.
constexpr int kEntityExpansionLimit = 1024;
// A position or size beyond this many millimetres (or pixels) is absurd.
constexpr double kMaxCoordinate = 100000;
// Decoded picture data is bounded by a multiple of its input (LZW cannot
// expand more than this on real pictures) and by the largest picture.
constexpr int64_t kLzwExpansion = 2048;
// The worst valid run-length case is a two-byte run giving 129 bytes (h = 128), about 65 output
// bytes per input byte, so 130 per byte stays above anything valid data produces.
constexpr int64_t kRleExpansion = 130;
constexpr int64_t kMaxPictureFile = gfx::kMaxPictureBytes + 64 * 1024;

// Q and S convert between the UTF-16 `String` and `QString` code unit for code unit.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
String S(const QString& s) { return s.toStdU16String(); }

// A cheap look at the markup before the parser sees it: no entity
// declarations, and no deeper nesting than a report document has.
bool SafeMarkup(const String& text) {
  // Open start tags minus end tags seen so far; self-closing tags leave it unchanged.
  int depth = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    if (text[i] != u'<') continue;
    if (text.compare(i, 4, u"<!--") == 0) {
      const size_t end = text.find(u"-->", i + 4);
      if (end == String::npos) return false;
      // `end + 2` is the '>' of "-->", so the loop's `++i` resumes just after the comment; an
      // unterminated comment refuses the text.
      i = end + 2;
    } else if (text.compare(i, 9, u"<![CDATA[") == 0) {
      const size_t end = text.find(u"]]>", i + 9);
      if (end == String::npos) return false;
      i = end + 2;
    } else if (text.compare(i, 2, u"<?") == 0) {
      const size_t end = text.find(u"?>", i + 2);
      if (end == String::npos) return false;
      // `end + 1` is the '>' of "?>", so scanning resumes after the processing instruction.
      i = end + 1;
    } else if (text.compare(i, 8, u"<!ENTITY") == 0) {
      // Any entity declaration refuses the whole text, so the parser never meets a defined entity
      // to expand.
      return false;
    } else if (text.compare(i, 2, u"<!") == 0) {
      // A declaration: the document type's opening and its lines.
    } else if (text.compare(i, 2, u"</") == 0) {
      --depth;
    } else {
      // A start tag: to its end outside quoted values; "/>" closes it.
      char16_t quote = 0;
      // Scans to the tag's closing '>' while skipping quoted values, so `<Item T="a>b">` ends at
      // its last '>' rather than inside the value.
      size_t j = i + 1;
      for (; j < n; ++j) {
        const char16_t c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
          quote = c;
        } else if (c == u'>') {
          break;
        }
      }
      // A start tag with no closing '>' before the end of the text refuses it.
      if (j >= n) return false;
      // A '/' just before '>' marks a self-closing tag, which adds no depth; the seventeenth
      // nested open tag refuses the text.
      if (text[j - 1] != u'/' && ++depth > kMaxDepth) return false;
      i = j;
    }
  }
  return true;
}

// A missing attribute succeeds only when not required, and then leaves `value` untouched; a
// present one must parse and lie within ±kMaxCoordinate. `value` is written only on success.
bool ReadNumberAttr(const QDomElement& e, const char* name, double& value, bool required) {
  const QString text = e.attribute(QLatin1String(name));
  if (text.isNull()) return !required;
  double v = 0;
  if (!bx::ReadXmlNumber(S(text), v) || std::fabs(v) > kMaxCoordinate) return false;
  value = v;
  return true;
}

// A stream that refuses to grow past a limit: decoders write into it.
class TBoundedStream : public TMemoryStream {
 public:
  explicit TBoundedStream(int64_t limit) : limit_(limit) {}
  // Throws before writing anything once the write would end past `limit_`, so a decoder stops at
  // its first oversized write; `PictureBytes` catches the exception.
  int64_t Write(const void* buffer, int64_t count) override {
    if (Position() + count > limit_) throw EBxError(u"picture data too large");
    return TMemoryStream::Write(buffer, count);
  }

 private:
  int64_t limit_;
};

}  // namespace

namespace bx {

// Lower-case digits count as other characters and are skipped. For example "4A 0F" gives 0x4A
// 0x0F, and "ABC" gives 0xAB with the lone C dropped. The bytes are collected first and written to
// `dest` in one call.
void HexToStream(std::u16string_view text, TStream& dest) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  int high = -1;
  for (char16_t c : text) {
    int v;
    if (c >= u'0' && c <= u'9')
      v = c - u'0';
    else if (c >= u'A' && c <= u'F')
      v = c - u'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(uint8_t(high * 16 + v));
      high = -1;
    }
  }
  if (!out.empty()) dest.WriteBuffer(out.data(), int64_t(out.size()));
}

void RunLengthDecode(TStream& source, TStream& dest, int64_t limit) {
  // The whole source is read into memory from position 0, whatever its current position.
  source.SetPosition(0);
  const int64_t size = source.Size();
  std::vector<uint8_t> in(size_t(std::max<int64_t>(size, 0)));
  if (size > 0) source.ReadBuffer(in.data(), size);
  std::vector<uint8_t> block;
  // Output is handed to `dest` in blocks of 2047 bytes rather than byte by byte.
  constexpr size_t kBlock = 2047;
  block.reserve(kBlock);
  int64_t written = 0;
  auto put = [&](uint8_t b) {
    // Counts each byte before storing it, so the byte after `limit` throws; blocks already written
    // stay in `dest`.
    if (++written > limit) throw EBxError(u"RunLengthDecode: data too large");
    block.push_back(b);
    if (block.size() == kBlock) {
      dest.WriteBuffer(block.data(), int64_t(block.size()));
      block.clear();
    }
  };
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t h = in[i++];
    if (h < 128) {
      // A literal run needs h + 1 more bytes: h = 3 copies the next 4.
      if (i + h + 1 > in.size()) throw EBxError(u"RunLengthDecode: data ends inside a run");
      for (int k = 0; k <= h; ++k) put(in[i++]);
    } else {
      if (i >= in.size()) throw EBxError(u"RunLengthDecode: data ends inside a run");
      const uint8_t b = in[i++];
      // A repeat run: h = 130 gives 127 copies, h = 255 gives 2 and h = 128 gives 129.
      for (int k = 0; k < 257 - h; ++k) put(b);
    }
  }
  if (!block.empty()) dest.WriteBuffer(block.data(), int64_t(block.size()));
}

}  // namespace bx

TBxXDocument::TBxXDocument(TComponent* owner) : TComponent(owner) {}

TBxXDocument::~TBxXDocument() = default;  // the page bitmap is complete here

// ---- loading ----

void TBxXDocument::Unload() {
  // Resets only the document and its pages; page size, print range and `CurrentFile` keep their
  // last values.
  FDomDocument = QDomDocument();
  FPages.clear();
  FPagecount = 0;
  FDocumentLoaded = false;
  // The rendered page's items belong to the document that is gone: the
  // hit tests must not name its controls.
  FPageItems.clear();
  FPageBands.clear();
}

void TBxXDocument::LoadXmlText(const String& text) {
  // Unloading first means every early return below leaves no document loaded.
  Unload();
  try {
    if (!SafeMarkup(text)) return;
    QXmlStreamReader reader(Q(text));
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(kEntityExpansionLimit);
    QDomDocument doc;
    // Namespace processing is off and entity expansion is bounded by the reader, on top of the
    // pre-scan's refusal of entity declarations.
    if (!doc.setContent(&reader, false)) return;
    FDomDocument = std::move(doc);
    ReadHeader();
  } catch (const std::exception&) {
    // Exceptions from parsing or `ReadHeader` end in the unloaded state instead of propagating.
    Unload();
  }
}

void TBxXDocument::LoadBytes(std::span<const uint8_t> bytes) {
  String text;
  // The size is checked before any decoding work; a failed decode unloads the previous document
  // too.
  if (int64_t(bytes.size()) > bx::kMaxDocumentBytes || !bx::DecodeXmlBytes(bytes, text)) {
    Unload();
    return;
  }
  LoadXmlText(text);
}

void TBxXDocument::ReadHeader() {
  const QDomElement root = FDomDocument.documentElement();
  const QDomElement header = root.firstChildElement(QStringLiteral("Header"));
  double width = 0, height = 0;
  // `ReadNumberAttr` accepts a NaN, since `fabs(NaN) > kMaxCoordinate` is false, so the `!(width >
  // 0)` form is what rejects NaN along with zero and negative sizes.
  if (header.isNull() || !header.hasAttribute(QStringLiteral("Pagewidth")) ||
      !header.hasAttribute(QStringLiteral("Pageheight")) || !ReadNumberAttr(header, "Pagewidth", width, true) ||
      !ReadNumberAttr(header, "Pageheight", height, true) || !(width > 0) || !(height > 0)) {
    Unload();
    return;
  }
  FPagewidth = width;
  FPageheight = height;
  FPapername = S(header.attribute(QStringLiteral("PaperName"), QStringLiteral("Unknown")));
  const QDomElement orientation = header.firstChildElement(QStringLiteral("Orientation"));
  // A missing Orientation element gives 0; any text but "portrait", in any case, gives 1, so
  // "Landscape" gives 1 and "PORTRAIT" gives 0.
  FOrientation = !orientation.isNull() && orientation.text().toLower() != QStringLiteral("portrait") ? 1 : 0;
  FPages.clear();
  for (QDomElement page = root.firstChildElement(QStringLiteral("Page")); !page.isNull();
       page = page.nextSiblingElement(QStringLiteral("Page")))
    FPages.push_back(page);
  FPagecount = int(FPages.size());
  FDocumentLoaded = true;
  // Each load resets the print range to every page.
  FirstPage = 1;
  LastPage = FPagecount;
}

void TBxXDocument::LoadFromFile(const String& fileName) {
  // Cleared first and set again only after a successful load, so it never names a file that
  // failed.
  CurrentFile.clear();
  std::vector<uint8_t> bytes;
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
    const int64_t size = file.Size();
    if (size > bx::kMaxDocumentBytes) {
      Unload();
      return;
    }
    bytes.resize(size_t(size));
    if (size > 0) file.ReadBuffer(bytes.data(), size);
  } catch (const std::exception&) {
    Unload();
    return;
  }
  LoadBytes(bytes);
  if (FDocumentLoaded) CurrentFile = fileName;
}

void TBxXDocument::LoadFromStream(TStream& inStream) {
  std::vector<uint8_t> bytes;
  try {
    const int64_t size = inStream.Size();
    if (size > bx::kMaxDocumentBytes) {
      Unload();
      return;
    }
    inStream.SetPosition(0);
    // A negative size reads nothing and gives an empty, unloadable document.
    bytes.resize(size_t(std::max<int64_t>(size, 0)));
    if (size > 0) inStream.ReadBuffer(bytes.data(), size);
  } catch (const std::exception&) {
    Unload();
    return;
  }
  LoadBytes(bytes);
}

// ---- producing ----

void TBxXDocument::LoadFromReport(TCustomBrisaRep& report) {
  // Set before exporting, so `FireEvent` goes to this report even if the export yields no stream.
  FCurrentBx = &report;
  FTitle = report.ReportTitle();
  TBxXDocumentFilter writer;
  writer.SetCompressImages(true);
  report.SetShowProgress(FShowprogress);
  report.ExportToFilter(&writer);
  if (TStream* stream = writer.Stream())
    LoadFromStream(*stream);
  else
    Unload();
}

void TBxXDocument::SaveReportAsXML(TCustomBrisaRep& report, const String& fileName) {
  TBxXDocumentFilter writer;
  writer.SetCompressImages(true);
  report.SetShowProgress(FShowprogress);
  report.ExportToFilter(&writer);
  // `SaveToFile` writes whatever is loaded once this step has run.
  if (TStream* stream = writer.Stream()) LoadFromStream(*stream);
  if (FDocumentLoaded) SaveToFile(fileName);
}

// ---- saving ----

String TBxXDocument::RootText() const {
  QString text;
  QTextStream stream(&text);
  // Only the root element is serialised with no indent, so the declaration, document type and
  // processing instructions are left out.
  FDomDocument.documentElement().save(stream, 0);
  stream.flush();
  return os::TrimLeft(S(text));
}

String TBxXDocument::DTDText() {
  TBxXDocumentFilter writer;
  std::vector<String> lines;
  writer.LoadDTD(lines);
  String text;
  for (const String& line : lines) text += line + u"\r\n";
  return text;
}

void TBxXDocument::SaveToFile(const String& fileName) {
  if (!FDocumentLoaded) return;
  String text = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  // The loaded document's style sheet, else the writer's default.
  String sheet;
  // When several style sheet instructions are present, the last one wins.
  for (QDomNode node = FDomDocument.firstChild(); !node.isNull(); node = node.nextSibling())
    if (node.isProcessingInstruction() && node.nodeName() == QStringLiteral("xml-stylesheet"))
      sheet = u"<?xml-stylesheet " + S(node.toProcessingInstruction().data()) + u"?>\r\n";
  std::vector<String> lines;
  TBxXDocumentFilter().LoadDTD(lines);
  // The writer's first definition line is replaced by the UTF-8 declaration above, and its second
  // line serves as the default style sheet line.
  if (sheet.empty()) sheet = lines[1] + u"\r\n";
  text += sheet;
  for (size_t i = 2; i < lines.size(); ++i) text += lines[i] + u"\r\n";
  text += RootText();
  const std::string utf8 = os::StringToUtf8(text);
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(utf8.data(), int64_t(utf8.size()));
}

void TBxXDocument::SaveToStream(TStream& outStream) {
  if (!FDocumentLoaded) return;
  String text = RootText();
  // As text lines: every line ended by CR LF.
  String lines;
  lines.reserve(text.size() + text.size() / 16);
  // Line ends are normalised: CR is dropped and each LF becomes CR LF, so "a\r\nb" and "a\nb" both
  // give "a\r\nb".
  for (char16_t c : text) {
    if (c == u'\r') continue;
    if (c == u'\n')
      lines += u"\r\n";
    else
      lines.push_back(c);
  }
  if (!lines.ends_with(u"\r\n")) lines += u"\r\n";
  const std::vector<uint8_t> bytes = bx::EncodeXmlText(lines, DefaultEncoding);
  outStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// ---- pages ----

void TBxXDocument::InitialiseDoc(const String& title, const String& papername, const String& stylesheetURI,
                                 int orient, double pageheight, double pagewidth) {
  TBxXDocumentFilter writer;
  writer.SetXLStyleURL(stylesheetURI);
  writer.SetTitle(title);
  std::vector<String> lines;
  // The new document passes through `LoadXmlText`, so a non-positive page size leaves nothing
  // loaded.
  writer.NewDocument(lines, papername, orient, pageheight, pagewidth);
  String text;
  for (const String& line : lines) text += line + u"\r\n";
  LoadXmlText(text);
}

void TBxXDocument::AddPage(const QDomElement& pagenode) {
  if (!FDocumentLoaded || pagenode.isNull()) return;
  QDomElement root = FDomDocument.documentElement();
  // A deep import, so a page from another document can be added and its original stays unchanged.
  const QDomElement copy = FDomDocument.importNode(pagenode, true).toElement();
  root.appendChild(copy);
  FPages.push_back(copy);
  ++FPagecount;
}

QDomElement TBxXDocument::GetPage(int pagenum) {
  // Refreshed from `FPages` so the count always matches the list being indexed.
  FPagecount = int(FPages.size());
  if (pagenum < 0 || pagenum >= FPagecount) return QDomElement();
  return FPages[size_t(pagenum)];
}

std::vector<QDomElement> TBxXDocument::PageItems(int pagenum) const {
  std::vector<QDomElement> items;
  if (pagenum < 0 || pagenum >= int(FPages.size())) return items;
  // Only direct Item children count; deeper Item elements are not returned.
  for (QDomElement item = FPages[size_t(pagenum)].firstChildElement(QStringLiteral("Item")); !item.isNull();
       item = item.nextSiblingElement(QStringLiteral("Item")))
    items.push_back(item);
  return items;
}

// ---- editing ----

void TBxXDocument::ReplaceToken(const String& token, const String& replacement) {
  if (!FDocumentLoaded || token.empty()) return;
  String text = RootText();
  String out;
  out.reserve(text.size());
  size_t from = 0;
  // Matches are replaced left to right without overlap, and replacement text is not searched
  // again: token "xx" in "xxx" is replaced once.
  for (size_t at; (at = text.find(token, from)) != String::npos; from = at + token.size()) {
    out.append(text, from, at - from);
    out += replacement;
  }
  out.append(text, from, String::npos);
  // The definition is put back in front because `RootText` leaves it out.
  Reload(DTDText() + out);
}

void TBxXDocument::ReNumberpages(const String& pagetoken, const String& counttoken) {
  if (!FDocumentLoaded) return;
  String text;
  {
    const String raw = RootText();
    text.reserve(raw.size() + raw.size() / 16);
    for (char16_t c : raw) {
      if (c == u'\r') continue;
      if (c == u'\n')
        text += u"\r\n";
      else
        text.push_back(c);
    }
  }
  const String count = os::IntToStr(FPagecount);
  auto replaceAll = [](String piece, const String& token, const String& value) {
    if (token.empty()) return piece;
    // Searching resumes after the inserted value, so a value containing the token does not loop.
    for (size_t at = 0; (at = piece.find(token, at)) != String::npos; at += value.size())
      piece.replace(at, token.size(), value);
    return piece;
  };
  std::vector<size_t> starts;
  // Each occurrence of "<Page" starts a piece that runs up to the next one; text before the first
  // is copied unchanged.
  for (size_t at = text.find(u"<Page"); at != String::npos; at = text.find(u"<Page", at + 5)) starts.push_back(at);
  String out = starts.empty() ? text : text.substr(0, starts[0]);
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    String piece = text.substr(starts[k], end - starts[k]);
    // Piece k gets page number k + 1 and every piece gets the total; with 3 pages the second
    // page's page token becomes "2" and its count token "3".
    piece = replaceAll(std::move(piece), pagetoken, os::IntToStr(int64_t(k + 1)));
    piece = replaceAll(std::move(piece), counttoken, count);
    out += piece;
  }
  Reload(DTDText() + out);
}

void TBxXDocument::Reload(const String& text) {
  // The document handle is shared, so keeping it costs no copy of the tree.
  QDomDocument dom = FDomDocument;
  std::vector<QDomElement> pages = FPages;
  const int count = FPagecount;
  LoadXmlText(text);
  // On failure the old tree, pages and count come back, but the rendered page's items and bands,
  // cleared by `Unload`, do not.
  if (FDocumentLoaded) return;
  FDomDocument = std::move(dom);
  FPages = std::move(pages);
  FPagecount = count;
  FDocumentLoaded = true;
}

// ---- items and searching ----

bool TBxXDocument::ReadItem(const QDomElement& item, bx::TXItem& out) const {
  // Cleared first so a skipped item returns no values from an earlier one.
  out = bx::TXItem();
  out.Type = S(item.attribute(QStringLiteral("Type")).toLower());
  double x = 0, y = 0, w = 0, h = 0;
  if (!ReadNumberAttr(item, "X", x, true) || !ReadNumberAttr(item, "Y", y, true)) return false;
  if (!ReadNumberAttr(item, "Width", w, false) || !ReadNumberAttr(item, "Height", h, false)) return false;
  const double zoom = FZoomfactor / 100;
  // Zoom is a percentage applied after removing the printer offset: X = 50, offset 5 and zoom 150
  // give (50 − 5) × 1.5 = 67.5.
  out.X = (x - FPrinterOffsetX) * zoom;
  out.Y = (y - FPrinterOffsetY) * zoom;
  out.Width = w * zoom;
  out.Height = h * zoom;
  const QString layer = item.attribute(QStringLiteral("LY"));
  if (!layer.isNull()) {
    int64_t ly = 0;
    // The layer is optional but must be an integer within ±1000 when present.
    if (!os::TryStrToInt(os::Trim(S(layer)), ly) || ly < -1000 || ly > 1000) return false;
    out.Layer = int(ly);
  }
  const QString color = item.attribute(QStringLiteral("Color"));
  if (!color.isNull() && !bx::ReadXmlColor(S(color), out.Color)) return false;
  // Also rejects a NaN passed by `ReadNumberAttr` and any overflow from an extreme zoom.
  return std::isfinite(out.X) && std::isfinite(out.Y) && std::isfinite(out.Width) && std::isfinite(out.Height);
}

String TBxXDocument::ItemText(const QDomElement& item) {
  String text = S(item.text());
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == u'\r' || text[b] == u'\n')) ++b;
  while (e > b && (text[e - 1] == u'\r' || text[e - 1] == u'\n')) --e;
  return text.substr(b, e - b);
}

std::vector<uint8_t> TBxXDocument::PictureBytes(const QDomElement& item, bool allowLzw, bool allowRle) {
  const QString cmp = item.attribute(QStringLiteral("Cmp"), QStringLiteral("None")).toLower();
  const bool lzw = cmp == QStringLiteral("lzw"), rle = cmp == QStringLiteral("rle");
  // The method is read case-insensitively and defaults to "none"; unknown or disallowed methods
  // give no bytes.
  if (!(cmp == QStringLiteral("none") || (lzw && allowLzw) || (rle && allowRle))) return {};
  try {
    TMemoryStream hex;
    bx::HexToStream(S(item.text()), hex);
    if (cmp == QStringLiteral("none")) return hex.Bytes();
    // With 1000 decoded hex bytes the LZW limit is 2,048,000 bytes unless `kMaxPictureFile` is
    // smaller.
    const int64_t limit = std::min<int64_t>(kMaxPictureFile, hex.Size() * (lzw ? kLzwExpansion : kRleExpansion));
    TBoundedStream out(limit);
    if (lzw) {
      // `HexToStream` leaves the position at the end, so LZW needs a rewind; `RunLengthDecode`
      // rewinds by itself.
      hex.SetPosition(0);
      LZWDecode(hex, out);
    } else {
      bx::RunLengthDecode(hex, out, limit);
    }
    return out.Bytes();
  } catch (const std::exception&) {
    return {};
  }
}

std::unique_ptr<TBitmap> TBxXDocument::ItemPicture(const QDomElement& item, bool allowRle) {
  const std::vector<uint8_t> bytes = PictureBytes(item, true, allowRle);
  if (bytes.empty()) return nullptr;
  try {
    TMemoryStream stream(bytes);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->LoadFromStream(stream);
    // A bitmap that loads with no width or height counts as no picture.
    if (bitmap->Width() <= 0 || bitmap->Height() <= 0) return nullptr;
    return bitmap;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TBxXDocument::MakeTextIndex() {
  if (!FDocumentLoaded) return;
  // Rebuilt: a second call, or one after another document was loaded,
  // would otherwise find every text twice or the old document's texts.
  FTextindex.clear();
  for (int p = 0; p < int(FPages.size()); ++p) {
    for (const QDomElement& element : PageItems(p)) {
      bx::TXItem item;
      if (element.attribute(QStringLiteral("Type")).toLower() != QStringLiteral("text") || !ReadItem(element, item))
        continue;
      TPageItem entry;
      // `DBRecord` holds the 0-based page index, and the position is zoomed millimetres times
      // `FScale`: X = 10 at zoom 100 and 96/25.4 pixels per mm gives 38.
      entry.cText = ItemText(element);
      entry.DBRecord = p;
      entry.xpos = int(std::lround(item.X * FScale));
      entry.ypos = int(std::lround(item.Y * FScale));
      FTextindex.emplace_back(entry.cText, std::move(entry));
    }
  }
}

void TBxXDocument::FindText(const String& cText, bool matchCase, TPageItemList& resList) const {
  const QString wanted = matchCase ? Q(cText) : Q(cText).toLower();
  for (const auto& [text, entry] : FTextindex) {
    const QString hay = matchCase ? Q(text) : Q(text).toLower();
    // Both sides are lowercased for a case-blind match, and results are appended, so the caller
    // clears `resList`; an empty `cText` matches every entry.
    if (hay.contains(wanted)) resList.emplace_back(text, entry);
  }
}

void TBxXDocument::AddHint(const String& controlName, const String& hintText) {
  // Duplicates are kept; `GetHint` returns the first one added for a name.
  FHintlist.push_back(THintItem{controlName, hintText});
}

String TBxXDocument::GetHint(const String& cName) const {
  const QString name = Q(cName);
  for (const THintItem& item : FHintlist)
    if (Q(item.controlID).compare(name, Qt::CaseInsensitive) == 0) return item.hint;
  return String();
}

void TBxXDocument::FireEvent(int eventNum, const String& cName, int rec, const String& cText) {
  // Only the report set by `LoadFromReport` hears events, and only when it has a handler.
  if (FCurrentBx && FCurrentBx->OnPrevXEvent) FCurrentBx->OnPrevXEvent(this, eventNum, cName, rec, cText);
}

// ---- zoom and properties ----

void TBxXDocument::ZoomToWidth(int reqWidth) {
  // Sets the zoom percentage at which the page's pixel width equals `reqWidth`: 210 mm at 96/25.4
  // px per mm is about 794 px, so 397 gives about 50. A page width of zero or less leaves the zoom
  // unchanged.
  if (FPagewidth * FScale > 0) FZoomfactor = reqWidth * 100.0 / (FPagewidth * FScale);
}

void TBxXDocument::ZoomToHeight(int reqHeight) {
  if (FPageheight * FScale > 0) FZoomfactor = reqHeight * 100.0 / (FPageheight * FScale);
}

// Any orientation other than portrait is stored as 1.
void TBxXDocument::SetOrientation(TPrinterOrientation value) { FOrientation = value != poPortrait ? 1 : 0; }
