// The document converted: to PDF through the PDF filter, and to one HTML
// page with its pictures as JPEG files.
#include <cmath>
#include <filesystem>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxJpeg.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsFormat.h"
#include "report/export/BxLZW.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLText.h"

namespace {

// Points per millimetre: 72 points per inch over 25.4 mm per inch, about 2.835, so a 210 mm page
// width becomes about 595 points.
constexpr double kPointsPerMM = 72 / 25.4;

String S(const QString& s) { return s.toStdU16String(); }
String Attribute(const QDomElement& e, const char* name) { return S(e.attribute(QLatin1String(name))); }
String Lower(const QDomElement& e, const char* name) { return S(e.attribute(QLatin1String(name)).toLower()); }

// Red is taken from the low byte, green from the next and blue from the third, so 0x0000FF gives
// red 255.
TRGBColor RGBOf(TColor c) { return TRGBColor{uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)}; }

double ScaleAttr(const QDomElement& e, const char* name) {
  double v = 0;
  // An unreadable, zero, negative, NaN (the negated test catches it) or above-1000 scale yields 0,
  // and callers skip a picture whose scale is 0.
  if (!bx::ReadXmlNumber(Attribute(e, name), v) || !(v > 0) || v > 1000) return 0;
  return v;
}

// Shape number 0, number 6 and every unknown number fall through to a box.
TPDFShapeType PdfShape(int sp) {
  switch (sp) {
    case 1: return S_CIRCLE;
    case 2: return S_HLINE;
    case 3: return S_VLINE;
    case 4: return S_TOPBOTTOM;
    case 5: return S_LEFTRIGHT;
    case 7: return S_LEFTDIAG;
    case 8: return S_RIGHTDIAG;
    default: return S_BOX;
  }
}

int IntAttr(const QDomElement& e, const char* name, int fallback) {
  int64_t v = 0;
  // The text is trimmed before parsing; an unparsable value or one beyond ±100000 gives the
  // fallback.
  if (!os::TryStrToInt(os::Trim(Attribute(e, name)), v) || v < -100000 || v > 100000) return fallback;
  return int(v);
}

void Write(TStream& out, const String& text) {
  // The text is written as UTF-8, the charset the HTML head declares.
  const std::string utf8 = os::StringToUtf8(text);
  out.WriteBuffer(utf8.data(), int64_t(utf8.size()));
}

String HexColor(TColor c) { return bx::XmlColor(c); }

// A font name as a family list of the block's style: letters, digits,
// blanks and the few marks family names use. Whatever else the document
// puts there (";", brackets, quotes, "!") could add style rules of its own,
// a picture a browser would fetch among them, or fill another key of the
// template.
String CssFamily(const String& name) {
  String out;
  // Characters at or above 0x80 are kept, so family names in other scripts pass; for example,
  // "Times New Roman;" becomes "Times New Roman".
  for (const char16_t c : os::Trim(name))
    if (c >= 0x80 || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
        std::u16string_view(u" -_,.").find(c) != std::u16string_view::npos)
      out.push_back(c);
  return out;
}

}  // namespace

// ---- PDF ----

void TBxXDocument::SaveAsPDFFile(const String& pdfFile) {
  // The file is created even when no document is loaded, and then stays empty because
  // SaveAsPDFStream returns at once.
  TFileStream file(pdfFile, fmCreate);
  SaveAsPDFStream(file);
}

void TBxXDocument::SaveAsPDFStream(TStream& pdfStream) {
  if (!FDocumentLoaded) return;
  // Item coordinates are read with the zoom set to 100 inside this scope, so the viewer's zoom
  // does not scale the PDF.
  TBxXZoomScope zoom(*this, 100);
  TBxPDFDocumentFilter filter;
  // Page size in points: 210 × 297 mm gives about 595.3 × 841.9.
  filter.SetPageParams(FPagewidth * kPointsPerMM, FPageheight * kPointsPerMM, 0, 0, 0);
  filter.SetDocumentInfo(u"Morvint", String(), String(), FTitle);
  // Start takes the page size in whole millimetres, rounded.
  filter.Start(int(std::lround(FPagewidth)), int(std::lround(FPageheight)), nullptr);
  for (int p = 0; p < int(FPages.size()); ++p) {
    // The filter skips the first page break: one PDF page per page.
    filter.NewPage();
    const std::vector<QDomElement> elements = PageItems(p);
    // Layers run from 3 down to 0, so layer 0 items are added last; each element is read again on
    // every one of the four passes.
    for (int layer = 3; layer >= 0; --layer) {
      for (const QDomElement& element : elements) {
        bx::TXItem item;
        if (!ReadItem(element, item) || item.Layer != layer) continue;
        TPDFItemRec rec;
        if (item.Type == u"text") {
          // Height is the font size in points here; a text whose size is outside 1..1000, or
          // absent, is left out.
          const int size = IntAttr(element, "Height", 0);
          if (size <= 0 || size > 1000) continue;
          rec.ItemType = IT_TEXT;
          rec.XPos = item.X * kPointsPerMM;
          // The filter gets the top lowered by the font size: Y 10 mm at size 12 gives 28.35 + 12
          // = 40.35.
          rec.YPos = size + item.Y * kPointsPerMM;
          rec.FText = ItemText(element);
          rec.FontName = Attribute(element, "Font");
          rec.FontSize = size;
          rec.FColor = item.Color;
          rec.RGBFColor = RGBOf(item.Color);
          // Bold only when FW is exactly "bold" in any case; italic when Dec contains "italic"
          // anywhere.
          rec.fbold = Lower(element, "FW") == u"bold";
          rec.fItalic = Lower(element, "Dec").find(u"italic") != String::npos;
        } else if (item.Type == u"graphic") {
          // The brush is white unless BC gives a colour; the line width starts at 0 before LW is
          // read.
          TColor brush = 0xFFFFFF;
          bx::ReadXmlColor(Attribute(element, "BC"), brush);
          double lw = 0;
          bx::ReadXmlNumber(Attribute(element, "LW"), lw);
          rec.ItemType = IT_GRAPHIC;
          rec.Shape = PdfShape(IntAttr(element, "SP", -1));
          // Graphics with no SP (fallback -1) or with SP above 8 are left out after their shape
          // was mapped.
          if (IntAttr(element, "SP", -1) < 0 || IntAttr(element, "SP", -1) > 8) continue;
          rec.XPos = item.X * kPointsPerMM;
          rec.YPos = item.Y * kPointsPerMM;
          rec.Width = item.Width * kPointsPerMM;
          rec.Height = item.Height * kPointsPerMM;
          // The line width is clamped to 0..100 mm and then turned into points: 0.5 mm gives about
          // 1.42.
          rec.thickness = std::clamp(lw, 0.0, 100.0) * kPointsPerMM;
          rec.Filled = Lower(element, "FT") == u"fill";
          rec.RGBStrokeColor = RGBOf(item.Color);
          rec.RGBFColor = RGBOf(brush);
        } else if (item.Type == u"image") {
          std::unique_ptr<TBitmap> bitmap = TBxXDocument::ItemPicture(element, true);
          const double xs = ScaleAttr(element, "XS"), ys = ScaleAttr(element, "YS");
          // Images with no picture, or with an unusable XS or YS scale, are left out.
          if (!bitmap || xs <= 0 || ys <= 0) continue;
          rec.ItemType = IT_IMAGE;
          // Size on the page in millimetres: a 40 mm item at scale 0.5 gives 20 mm.
          const double w = item.Width * xs, h = item.Height * ys;
          rec.XPos = item.X * kPointsPerMM;
          // The y position given is the picture's lower edge: its top plus its scaled height.
          rec.YPos = (item.Y + h) * kPointsPerMM;
          rec.Width = w * kPointsPerMM;
          rec.Height = h * kPointsPerMM;
          rec.pixelWidth = bitmap->Width();
          rec.pixelHeight = bitmap->Height();
          TMemoryStream samples, packed;
          // The pixels go in as RGB samples, are LZW-packed and then written as ASCII85 text; the
          // filter list names the decoders in the order a reader applies them, ASCII85 first.
          BitmapToRGBStream(*bitmap, samples);
          LZWEncode(samples, packed);
          rec.imgstr = std::make_unique<TMemoryStream>();
          ASCII85Encode(packed, *rec.imgstr);
          rec.ImageFilter = u"/ASCII85Decode /LZWDecode";
        } else {
          continue;
        }
        filter.AddItem(rec);
      }
    }
  }
  filter.Finish();
  // Once finished, the filter hands over its stream; if there is none, nothing is written.
  std::unique_ptr<TStream> pdf = filter.TakeStream();
  if (!pdf) return;
  // The whole PDF is read into memory from its start and then copied to the caller's stream at
  // that stream's current position.
  pdf->SetPosition(0);
  const int64_t size = pdf->Size();
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (size > 0) pdf->ReadBuffer(bytes.data(), size);
  if (!bytes.empty()) pdfStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// ---- HTML ----

void TBxXDocument::SaveAsHTMLFile(const String& htmFile) {
  TFileStream file(htmFile, fmCreate);
  // Pictures go beside the HTML file and are referred to by bare name; a bare file name has an
  // empty parent, so "." is used.
  std::filesystem::path folder = std::filesystem::path(os::StringToUtf8(htmFile)).parent_path();
  WriteHtml(file, os::Utf8ToString(folder.empty() ? std::string(".") : folder.string()), String());
}

// Pictures go into the working directory and are referred to as "./ImageN.jpg".
void TBxXDocument::SaveAsHTMLStream(TStream& htmStream) { WriteHtml(htmStream, u".", u"./"); }

void TBxXDocument::WriteHtml(TStream& out, const String& imageFolder, const String& imageRefPrefix) {
  // Numbering starts again at 0 on every export, so a second export into the same folder writes
  // over Image0.jpg and the files after it.
  FNextImage = 0;
  FImagepath = imageFolder;
  Write(out, u"<html>\r\n<head>\r\n <meta charset=\"utf-8\">\r\n <title>" + bx::XmlEscaped(FTitle) +
                 u"</title>\r\n</head>\r\n<body >\r\n");
  // The zoom percentage as a fraction: 150 gives 1.5.
  const double zoom = FZoomfactor / 100;
  // An unloaded document still gets the head and the closing tags, with an empty body.
  for (int p = 0; FDocumentLoaded && p < int(FPages.size()); ++p) {
    // Pages stack at the zoom their items are read at; a very tall document
    // runs past what an int holds.
    const int64_t offset = std::llround(p * FScale * FPageheight * zoom);
    const std::vector<QDomElement> elements = PageItems(p);
    for (int layer = 3; layer >= 0; --layer) {
      for (const QDomElement& element : elements) {
        bx::TXItem item;
        if (!ReadItem(element, item) || item.Layer != layer) continue;
        try {
          // Millimetres become pixels through FScale, the value the last rendering left
          // (RenderPage sets it from its canvas), so the HTML follows that rendering's resolution.
          const int left = int(std::lround(item.X * FScale));
          const int64_t top = offset + std::llround(item.Y * FScale);
          if (item.Type == u"text") {
            String html =
                u"<div style=\"position:absolute;top:!toppx;left:!leftpx;font-family:!fontname;font-size:!fontsizept;"
                u"color:!color;text-decoration:!deco;text-align:left;background-color:!bgcolor;font-style:!style;"
                u"font-weight :!weight;\">";
            // Only the first occurrence of a key is replaced; CssFamily removes "!", so a font
            // name cannot bring in a key of its own.
            auto fill = [&html](std::u16string_view key, const String& value) {
              const size_t at = html.find(key);
              if (at != String::npos) html.replace(at, key.size(), value);
            };
            fill(u"!top", os::Format(u"%-d", top));
            fill(u"!left", os::Format(u"%-d", left));
            fill(u"!fontname", CssFamily(Attribute(element, "Font")));
            // No padding: "8.0 pt" is no CSS size, and a browser would drop it.
            fill(u"!fontsize", bx::XmlNumber(u"%.1f", item.Height));
            fill(u"!color", HexColor(item.Color));
            fill(u"!style", Lower(element, "Dec").find(u"italic") != String::npos ? u"italic" : u"none");
            fill(u"!weight", Lower(element, "FW") == u"bold" ? u"bold" : u"normal");
            fill(u"!deco", u"none");
            // CSS numbers take a point whatever the process writes.
            const size_t size = html.find(u"font-size:");
            // Only the font-size declaration is touched, and a comma decimal "8,0" becomes "8.0";
            // if the declaration is missing, the find yields npos and the loop does not run.
            for (size_t i = size; i < html.size() && html[i] != u';'; ++i)
              if (html[i] == u',') html[i] = u'.';
            Write(out, html + u"\r\n" + bx::XmlEscaped(ItemText(element)) + u"\r\n</DIV>\r\n");
          } else if (item.Type == u"graphic") {
            TColor brush = 0xFFFFFF;
            bx::ReadXmlColor(Attribute(element, "BC"), brush);
            double lw = 0;
            bx::ReadXmlNumber(Attribute(element, "LW"), lw);
            // Pen thickness in pixels, at least 1: LW 0.5 mm × 3.78 px/mm × zoom 1 gives 1.89,
            // rounded to 2.
            const int t = std::max(1, int(std::lround(std::clamp(lw, 0.0, 100.0) * FScale * zoom)));
            // Rules are placed 10 px above the item's top; the blocks add the 10 back.
            const int64_t l = left, pt = top - 10;
            const int w = int(std::lround(item.Width * FScale)), h = int(std::lround(item.Height * FScale));
            const int sp = IntAttr(element, "SP", -1);
            const String pen = HexColor(item.Color);
            auto block = [&](int64_t x, int64_t y, int64_t bw, int64_t bh, const String& color) {
              Write(out, u"<DIV style=\"position:absolute;left:" + os::Format(u"%-dpx;top:%-dpx;width:%-dpx;height:%-dpx;",
                                                                              x, y, bw, bh) +
                             u"background-color:" + color + u";\"></DIV>\r\n");
            };
            // A rule is an hr as wide as the item and t thick, in the pen colour, inside a div t
            // pixels high.
            auto rule = [&](int64_t x, int64_t y) {
              Write(out, u"<DIV style=\"position:absolute;left:" + os::Format(u"%-dpx;top:%-dpx;", x, y) +
                             os::Format(u"height:%-dpx;\"><hr width=\"%d\" size=\"%d\" color=\"", t, w, t) + pen +
                             u"\"></div>\r\n");
            };
            // A filled shape 0 is one brush block; an unfilled 0 is two side bars plus rules at
            // its top and bottom; 2 is one rule; 3 is one bar; any other shape writes nothing.
            if (sp == 0 && Lower(element, "FT") == u"fill") {
              block(l, pt, w, h, HexColor(brush));
            } else if (sp == 0) {
              block(l, pt + 10, t, h, pen);
              block(l + w - t, pt + 10, t, h, pen);
              rule(l, pt);
              rule(l, pt + h);
            } else if (sp == 2) {
              rule(l, pt);
            } else if (sp == 3) {
              block(l, pt + 10, t, h, pen);
            }
          } else if (item.Type == u"image") {
            std::unique_ptr<TBitmap> picture = TBxXDocument::ItemPicture(element, true);
            const double xs = ScaleAttr(element, "XS"), ys = ScaleAttr(element, "YS");
            if (!picture || xs <= 0 || ys <= 0) continue;
            // The picture's millimetres on the page, in pixels.
            const int w = int(std::lround(item.Width * xs * FScale));
            const int h = int(std::lround(item.Height * ys * FScale));
            // Sizes that gfx::PictureSizeAllowed refuses are left out before any bitmap is made.
            if (!gfx::PictureSizeAllowed(w, h)) continue;
            TBitmap sized(w, h);
            sized.Canvas()->StretchDraw(Rect(0, 0, w, h), *picture);
            // The counter advances before the file is written, so a later failure still uses up
            // that number.
            const String name = os::Format(u"Image%d.jpg", FNextImage++);
            TJPEGImage jpeg;
            jpeg.Assign(sized);
            {
              // The block closes the JPEG file before the page refers to it.
              TFileStream file(FImagepath + u"/" + name, fmCreate);
              jpeg.SaveToStream(file);
            }
            Write(out, u"<DIV style=\"position:absolute;left:" +
                           os::Format(u"%dpx;top:%dpx;", left, std::llround(item.Y * FScale - 5) + offset) +
                           u"\"><img src=\"" + bx::XmlEscaped(imageRefPrefix + name) + u"\"></DIV>\r\n");
          }
        } catch (const std::exception&) {
          // An item that cannot be written is left out; the page goes on.
        }
      }
    }
  }
  // The closing tags are written after every page, whether or not a document was loaded.
  Write(out, u"</body >\r\n</html>\r\n");
}
