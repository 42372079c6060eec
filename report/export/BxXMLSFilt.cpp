/*
 * Turns a report run into the lines of an XML document and then into bytes. Start writes the
 * declaration, the style-sheet instruction, the DTD and the header; NewPage opens a Page element
 * and closes the one before it; TextOut, AcceptGraphic and AcceptBand each append one Item; Finish
 * closes the last page and the document. Finish then joins the lines, encodes them and writes the
 * bytes to the file or to a memory stream. Text positions arrive in tenths of a millimetre and
 * shape and picture offsets in screen pixels, and both are turned into millimetres here. The
 * helpers in the anonymous namespace build attributes from escaped values and from numbers
 * formatted for the locale.
 */
#include "report/export/BxXMLSFilt.h"

#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxPictures.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/FormatSettings.h"
#include "platform/os/OsFileStream.h"
#include "platform/os/OsFormat.h"
#include "platform/os/DateTimeTypes.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxDBImage.h"
#include "report/engine/BxLabel.h"
#include "report/engine/BxRound.h"
#include "report/export/BxLZW.h"
#include "report/export/BxXMLText.h"

namespace {

const char16_t kFilterName[] = u"BxX document (XML)";
const char16_t kDefaultStyleSheet[] = u"BXDStylesheet.xsl";
// Bytes of picture data per line (two digits each).
constexpr size_t kHexBytesPerLine = 2048;
// Millimetres per point.
constexpr double kMMPerPoint = 25.4 / 72;

// LoadDTD copies these lines verbatim after the prolog. By the usual DTD rules, each ATTLIST
// default is the value a reader assumes when an item leaves that attribute out.
const char16_t* const kDTD[] = {
    u"<!DOCTYPE BXDocument [",
    u"<!ELEMENT BXDocument (Header, Page*)>",
    u"<!ELEMENT Header (Title*, DocType*, Creator*, Author*, Date*, Copyright*, Orientation*)>",
    u"<!ELEMENT DocType (#PCDATA)>",
    u"<!ELEMENT Title (#PCDATA)>",
    u"<!ELEMENT Creator (#PCDATA)>",
    u"<!ELEMENT Author (#PCDATA)>",
    u"<!ELEMENT Date (#PCDATA)>",
    u"<!ELEMENT Copyright (#PCDATA)>",
    u"<!ELEMENT Orientation (#PCDATA)>",
    u"<!ELEMENT Page (Item*)>",
    u"<!ELEMENT Item (#PCDATA)>",
    u"<!ELEMENT Contents (#PCDATA)>",
    u"<!ATTLIST Header Units CDATA \"mm\">",
    u"<!ATTLIST Header Pagewidth CDATA \"210\">",
    u"<!ATTLIST Header Pageheight CDATA \"297\">",
    u"<!ATTLIST Header PaperName CDATA \"A4\">",
    u"<!ATTLIST Header Layers CDATA \"3\">",
    u"<!ATTLIST Item Type CDATA \"Text\">",
    u"<!ATTLIST Item X CDATA \"0\">",
    u"<!ATTLIST Item Y CDATA \"0\">",
    u"<!ATTLIST Item Font CDATA \"Arial\">",
    u"<!ATTLIST Item Height CDATA \"12\">",
    u"<!ATTLIST Item Color CDATA \"#000000\">",
    u"<!ATTLIST Item BC CDATA \"#FFFFFF\">",
    u"<!ATTLIST Item FW CDATA \"Normal\">",
    u"<!ATTLIST Item FR CDATA \"0\">",
    u"<!ATTLIST Item Dec CDATA \"None\">",
    u"<!ATTLIST Item Width CDATA \"1\">",
    u"<!ATTLIST Item Height CDATA \"1\">",
    u"<!ATTLIST Item SP CDATA \"0\">",
    u"<!ATTLIST Item CID CDATA \"000000\">",
    u"<!ATTLIST Item DBR CDATA \"0\">",
    u"<!-- 0=rect, 1=ellipse, 2=hline,3=vline,4=roundrect,5=rightdiag,6=leftdiag-->",
    u"<!ATTLIST Item LW CDATA \"1\">",
    u"<!ATTLIST Item FT CDATA \"0\">",
    u"<!ATTLIST Item LY CDATA \"0\">",
    u"<!ATTLIST Item Op CDATA \"1\">",
    u"<!ATTLIST Item ImageFile CDATA \"\">",
    u"<!ATTLIST Item Cmp CDATA \"None\">",
    u"<!ATTLIST Item XS CDATA \"1.0\">",
    u"<!ATTLIST Item YS CDATA \"1.0\">",
    u"<!ATTLIST Item Extra CDATA \"\">",
    u"<!ATTLIST Page Number CDATA \"1\">",
    u"]>",
};

// At 96 pixels per inch, 96 pixels give 25.4 mm. The max with 1 keeps a reported zero resolution
// from dividing by zero.
double ScreenMM(double pixels) { return pixels * 25.4 / std::max(1, gfx::ScreenPixelsPerInch()); }

// An attribute: a blank, the name and the escaped value in quotes.
String Attr(std::u16string_view name, std::u16string_view value) {
  return u" " + String(name) + u"=\"" + bx::XmlEscaped(value) + u"\"";
}
// The number goes through XmlNumber, so it uses the process's decimal separator and a non-finite
// value is written as 0.
String Num(std::u16string_view name, std::u16string_view templ, double value) {
  return Attr(name, bx::XmlNumber(templ, value));
}
String Int(std::u16string_view name, std::u16string_view templ, int64_t value) {
  return Attr(name, os::FormatV(templ, {os::FormatArg(value)}));
}

// Millimetres per picture pixel: three decimals, or, for a large picture
// stretched into a small box, enough of them that the picture keeps its
// size on the page (three would make 0.0085 mm a pixel 0.008, or nothing).
const char16_t* ScaleFormat(double mmPerPixel) { return mmPerPixel >= 0.1 ? u"%6.3f" : u"%.9f"; }

// The shape code written for a shape kind: the kinds in their order with
// the vertical and the horizontal line exchanged.
int ShapeCode(TBxShapeType shape) {
  switch (shape) {
    case bxsVertLine: return 3;
    case bxsHorLine: return 2;
    default: return int(shape);
  }
}

// Returns null when the platform refuses the size, so every caller checks the result before
// drawing. The white fill is the background wherever a picture does not cover the box.
std::unique_ptr<TBitmap> BlankBitmap(int width, int height) {
  if (!gfx::PictureSizeAllowed(width, height)) return nullptr;
  auto bitmap = std::make_unique<TBitmap>(width, height);
  bitmap->Canvas()->Brush()->SetColor(clWhite);
  bitmap->Canvas()->FillRect(Rect(0, 0, width, height));
  return bitmap;
}

}  // namespace

TBxXDocumentFilter::TBxXDocumentFilter(String fileName) : TBxXAbstractExportFilter(std::move(fileName)) {
  // Defaults: the document date is today in the short date format, and the orientation is
  // Portrait.
  FCreator = u"BxXDocumentFilter";
  FDocDate = FormatDateTime(DefaultFormatSettings().ShortDateFormat, Now());
  FOrientation = u"Portrait";
  FXLEncoding = u"windows-1252";
}

TBxXDocumentFilter::~TBxXDocumentFilter() = default;

String TBxXDocumentFilter::GetName() const { return kFilterName; }
String TBxXDocumentFilter::GetDescription() const { return kFilterName; }
String TBxXDocumentFilter::GetFileExtension() const { return u"BxX"; }

void TBxXDocumentFilter::CreateStream(const String&) {
  // The file name is ignored and a memory stream is always made. FFreeStream is reset to false so
  // that CloseStream keeps the stream and the caller can read it after Finish.
  FStream = std::make_unique<TMemoryStream>();
  FFreeStream = false;
}

void TBxXDocumentFilter::CloseStream() {
  // The stream is dropped only when FreeStream was set; otherwise the stream survives for Stream
  // or TakeStream.
  if (FFreeStream) FStream.reset();
}

void TBxXDocumentFilter::ProcessPage() {
  FPageProcessed = true;
  StorePage();
}

void TBxXDocumentFilter::SetDocumentProperties(const String& author, const String& title, const String& copyright) {
  FAuthor = author;
  FTitle = title;
  FCopyright = copyright;
}

void TBxXDocumentFilter::LoadDTD(std::vector<String>& list) const {
  list.push_back(u"<?xml version=\"1.0\"?>");
  // A style URL that is empty or only blanks selects the default sheet. The href is escaped
  // because it sits inside a quoted pseudo-attribute.
  const String sheet = os::Trim(FXLStyleURL).empty() ? String(kDefaultStyleSheet) : FXLStyleURL;
  list.push_back(u"<?xml-stylesheet type=\"text/xsl\" href=\"" + bx::XmlEscaped(sheet) + u"\"?>");
  for (const char16_t* line : kDTD) list.push_back(line);
}

void TBxXDocumentFilter::Header(std::vector<String>& list, double widthMM, double heightMM) const {
  list.push_back(u"<BXDocument>");
  // PaperName and Units are always written as A4 and mm, whatever the page size. For example, a
  // width of 210 is written as "210.00".
  list.push_back(u"<Header" + Num(u"Pagewidth", u"%6.2f", widthMM) + Num(u"Pageheight", u"%6.2f", heightMM) +
                 u" PaperName=\"A4\" Units=\"mm\">");
  const std::pair<const char16_t*, const String*> fields[] = {
      {u"Title", &FTitle},   {u"DocType", &FDocType},     {u"Creator", &FCreator},        {u"Author", &FAuthor},
      {u"Date", &FDocDate}, {u"Copyright", &FCopyright}, {u"Orientation", &FOrientation},
  };
  // Every field is written as an element, even when its value is empty.
  for (const auto& [tag, value] : fields)
    list.push_back(u"   <" + String(tag) + u">" + bx::XmlEscaped(*value) + u"</" + tag + u">");
  list.push_back(u"</Header>\r\n");
}

// The paper height comes before the width in the parameters; Header receives the two back in
// width, height order.
void TBxXDocumentFilter::NewDocument(std::vector<String>& doclist, const String&, int, double paperHeight,
                                     double paperWidth) const {
  doclist.clear();
  LoadDTD(doclist);
  Header(doclist, paperWidth, paperHeight);
  // The document closes straight after the header, so it holds no pages.
  doclist.push_back(u"</BXDocument>");
}

void TBxXDocumentFilter::Start(int paperWidth, int paperHeight, TFont* font) {
  TBxXAbstractExportFilter::Start(paperWidth, paperHeight, font);
  // Clearing the lines lets a reused filter start fresh, and page numbers restart at 1.
  FinalDoc().clear();
  FPagenumber = 1;
  FPageOpen = false;
  std::vector<String> head;
  LoadDTD(head);
  // The paper size arrives in tenths of a millimetre, so 2100 by 2970 gives a header of 210 by 297
  // mm.
  Header(head, paperWidth * 0.1, paperHeight * 0.1);
  for (const String& line : head) AddLine(line);
}

void TBxXDocumentFilter::NewPage() {
  TBxXAbstractExportFilter::NewPage();
  if (FPageOpen) AddLine(u"</Page>");
  // The post-increment numbers the first page 1, and the page stays open until the next NewPage or
  // Finish.
  AddLine(os::Format(u"<Page Number=\"%d\">", FPagenumber++));
  FPageOpen = true;
}

void TBxXDocumentFilter::TextOut(double x, double y, TFont* font, TColor, TAlignment alignment, const String& text) {
  if (!font) return;
  // Dividing by ten gives millimetres. LeftMarginAdjust shifts only the x position.
  double xmm = x / 10 + LeftMarginAdjust;
  const double ymm = y / 10;
  // The text is measured on a 1-by-1 bitmap set to the screen resolution, so the trimmed width
  // matches the report's own screen measurement.
  if (alignment == taRightJustify || alignment == taCenter) {
    // The text's width on the screen, which the report measures with.
    TBitmap measure(1, 1);
    const int ppi = gfx::ScreenPixelsPerInch();
    measure.SetPixelsPerInch(ppi, ppi);
    measure.Canvas()->SetFont(*font);
    const double width = ScreenMM(measure.Canvas()->TextWidth(os::Trim(text)));
    // For example, a text 20 mm wide at x = 50 mm starts at 40 mm when centred and at 30 mm when
    // right-justified.
    xmm -= alignment == taCenter ? width / 2 : width;
  }
  const TFontStyles style = font->Style();
  // Dec holds three words. Italic with underline gives "Italic Underline ", a plain font gives
  // "none none ", and strike-out appends "Strike".
  String dec = style.Contains(fsItalic) ? u"Italic" : u"none";
  dec += style.Contains(fsUnderline) ? u" Underline " : u" none ";
  if (style.Contains(fsStrikeOut)) dec += u"Strike";
  // The text becomes the element content on its own line. The font size is written as the Height
  // attribute and the font orientation as FR.
  AddLine(u"<Item Type=\"Text\" LY=\"0\"" + Attr(u"Font", font->Name()) + Num(u"X", u"%-4.2f", xmm) +
          Num(u"Y", u"%-4.2f", ymm) + Int(u"Height", u"%-d", font->Size()) + Attr(u"Color", bx::XmlColor(font->Color())) +
          Int(u"FR", u"%3d", font->Orientation()) + Attr(u"FW", style.Contains(fsBold) ? u"Bold" : u"normal") +
          Attr(u"Dec", dec) + Attr(u"CID", bx::PrintingControlName()) + Int(u"DBR", u"%d", bx::CurrentDetailNumber()) +
          u">");
  AddLine(bx::XmlEscaped(text));
  AddLine(u"</Item>");
}

void TBxXDocumentFilter::AcceptGraphic(double xoff, double yoff, TControl* control) {
  if (!control) return;
  // The offsets are screen pixels. A TBxShape control goes to AcceptShape and every other control
  // to AcceptPicture.
  const double x = ScreenMM(xoff) + LeftMarginAdjust;
  const double y = ScreenMM(yoff);
  if (dynamic_cast<TBxShape*>(control))
    AcceptShape(x, y, control);
  else
    AcceptPicture(x, y, control);
}

void TBxXDocumentFilter::AcceptShape(double x, double y, TControl* control) {
  auto* shape = static_cast<TBxShape*>(control);
  x += HorizLineAdjust;
  y += VertLineAdjust;
  const TBxShapeType kind = shape->Shape();
  // Only a rectangle or a circle whose brush is not clear is filled; it gets LY 2 and FT Fill, and
  // every other shape gets LY 1 and Out.
  const bool filled = shape->Brush()->Style() != bsClear && (kind == bxsRectangle || kind == bxsCircle);
  // The pen width is converted from pixels to millimetres. Width and height are at least 0.5 mm,
  // so a line of zero width or height still has an extent.
  AddLine(u"<Item Type=\"Graphic\"" + Attr(u"LY", filled ? u"2" : u"1") + Num(u"X", u"%-4.2f", x) +
          Num(u"Y", u"%-4.2f", y) + Num(u"LW", u"%-4.2f", ScreenMM(shape->Pen()->Width())) +
          Int(u"SP", u"%-d", ShapeCode(kind)) + Num(u"Width", u"%-4.2f", std::max(0.5, ScreenMM(control->Width()))) +
          Num(u"Height", u"%-4.2f", std::max(0.5, ScreenMM(control->Height()))) +
          Attr(u"Color", bx::XmlColor(shape->Pen()->Color())) + Attr(u"BC", bx::XmlColor(shape->Brush()->Color())) +
          Attr(u"FT", filled ? u"Fill" : u"Out") + Attr(u"CID", control->Name()) +
          Int(u"DBR", u"%d", bx::CurrentDetailNumber()) + u">");
  AddLine(u"</Item>");
}

void TBxXDocumentFilter::AcceptPicture(double x, double y, TControl* control) {
  // boxW and boxH start as the control's pixel size; only an unstretched data picture changes one
  // of them.
  const int cw = control->Width(), ch = control->Height();
  std::unique_ptr<TBitmap> bitmap;
  double boxW = cw, boxH = ch;
  try {
    // A picture in an image control is drawn on white, either stretched into the control's box or
    // at its own size from the top-left corner.
    if (auto* image = dynamic_cast<TBxImage*>(control)) {
      bitmap = BlankBitmap(cw, ch);
      const TPicture& picture = *image->Picture();
      if (bitmap && picture.Graphic() && !picture.Empty()) {
        if (image->Stretch())
          bitmap->Canvas()->StretchDraw(Rect(0, 0, cw, ch), *picture.Graphic());
        else
          bitmap->Canvas()->Draw(0, 0, *picture.Graphic());
      }
    } else if (auto* data = dynamic_cast<bx::TDataPicture*>(control); data && data->Field()) {
      TPicture picture;
      if (bx::LoadBlobPicture(data->Field(), picture) == bx::TBlobPicture::Loaded && picture.Width() > 0 &&
          picture.Height() > 0 && cw > 0 && ch > 0) {
        const double pw = picture.Width(), ph = picture.Height();
        // A stretched picture keeps its own pixels in the bitmap, and the XS and YS scales written
        // below map those pixels onto the control's box.
        if (data->Stretch()) {
          if (gfx::PictureSizeAllowed(picture.Width(), picture.Height())) {
            bitmap = std::make_unique<TBitmap>();
            bitmap->SetImage(picture.Image());
          }
        } else {
          // The bitmap fills the whole box, and the box is then shrunk on one axis to the
          // picture's proportions. For example, a 400×200 picture in a 100×100 control gives 4 ≥
          // 2, so boxH becomes 50; YS then halves the bitmap's height on the page.
          bitmap = BlankBitmap(cw, ch);
          if (bitmap) bitmap->Canvas()->StretchDraw(Rect(0, 0, cw, ch), *picture.Graphic());
          if (pw / cw >= ph / ch)
            boxH = bx::Rounded(ph * cw / pw);
          else
            boxW = bx::Rounded(pw * ch / ph);
        }
      } else {
        // A blob that does not load, or a picture or control of zero size, gives a blank white
        // box.
        bitmap = BlankBitmap(cw, ch);
      }
    } else {
      bitmap = BlankBitmap(cw, ch);
    }
  } catch (const std::exception&) {
    // A picture that cannot be drawn gives no item.
    return;
  }
  // A size the platform refuses, or an empty bitmap, writes no item.
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  // Millimetres per picture pixel: the box's size over the bitmap's.
  const double xs = ScreenMM(boxW) / bitmap->Width();
  const double ys = ScreenMM(boxH) / bitmap->Height();
  String url;
  bool byRef = false;
  // The handler may set the URL and the flag that asks for a reference instead of data.
  if (OnImageURLNeeded) OnImageURLNeeded(this, control, url, byRef);
  // An item written by reference never claims compression.
  String open = u"<Item Type=\"Image\"" + Num(u"X", u"%-4.2f", x) + Num(u"Y", u"%-4.2f", y) +
                Int(u"Width", u"%-d", bitmap->Width()) + Int(u"Height", u"%-d", bitmap->Height()) + u" LY=\"1\"" +
                Num(u"XS", ScaleFormat(xs), xs) + Num(u"YS", ScaleFormat(ys), ys) +
                Attr(u"Cmp", FCompressImages && !byRef ? u"lzw" : u"None");
  // A referenced item names the file and carries no CID, no DBR and no data. Any other item
  // carries its data lines unless DoImages is off.
  if (byRef) {
    AddLine(open + Attr(u"ImageFile", url) + u">");
  } else {
    AddLine(open + Attr(u"CID", control->Name()) + Int(u"DBR", u"%d", bx::CurrentDetailNumber()) + u">");
    if (FDoImages) AddPictureData(*bitmap);
  }
  ++FNextPicNum;
  AddLine(u"</Item>");
}

void TBxXDocumentFilter::AddPictureData(const TBitmap& bitmap) {
  // The bitmap is saved in its file form, LZW-packed when compression is on, and then written as
  // hexadecimal text.
  TMemoryStream file;
  bitmap.SaveToStream(file);
  const std::vector<uint8_t>* bytes = &file.Bytes();
  TMemoryStream packed;
  if (FCompressImages) {
    LZWEncode(file, packed);
    bytes = &packed.Bytes();
  }
  static const char16_t kHex[] = u"0123456789ABCDEF";
  // For example, 5000 bytes give lines of 2048, 2048 and 904 bytes, that is 4096, 4096 and 1808
  // digits. Digits are upper case with the high nibble first, so 0xA7 becomes "A7".
  for (size_t at = 0; at < bytes->size(); at += kHexBytesPerLine) {
    const size_t n = std::min(kHexBytesPerLine, bytes->size() - at);
    String line(n * 2, u'0');
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = (*bytes)[at + i];
      line[2 * i] = kHex[b >> 4];
      line[2 * i + 1] = kHex[b & 15];
    }
    AddLine(line);
  }
}

void TBxXDocumentFilter::AcceptBand(TControl* band, double xoff, double yoff, double expanded) {
  if (!band) return;
  // X and Y are written as given. The width is in pixels, the height is the band's height plus its
  // expansion, rounded, and both scales are fixed at 1.0.
  AddLine(u"<Item Type=\"Band\"" + Num(u"X", u"%-4.2f", xoff) + Num(u"Y", u"%-4.2f", yoff) +
          Int(u"Width", u"%-d", band->Width()) + Int(u"Height", u"%-d", bx::Rounded(band->Height() + expanded)) +
          u" LY=\"1\"" + Num(u"XS", u"%6.3f", 1.0) + Num(u"YS", u"%6.3f", 1.0) + u" Cmp=\"none\"" +
          Attr(u"CID", band->Name()) + Int(u"DBR", u"%d", bx::CurrentDetailNumber()) + u"></Item>\r\n");
}

void TBxXDocumentFilter::Finish() {
  // While Concatenating is set, Finish does nothing, so several runs keep adding to the same
  // lines; EndConcat clears the flag and writes them once.
  if (FConcatenating) return;
  if (FPageOpen) AddLine(u"</Page>");
  FPageOpen = false;
  AddLine(u"</BXDocument>");
  const TTextEncoding encoding = TextEncoding();
  std::vector<String>& lines = FinalDoc();
  // The declaration names the encoding unless a byte-order mark does.
  const String name = bx::XmlEncodingName(encoding);
  // The bare declaration from LoadDTD is rewritten only if it is still the first line and the
  // encoding has a name. UTF-8 and UTF-16 have no name, and EncodeXmlText gives them a byte-order
  // mark instead.
  if (!name.empty() && !lines.empty() && lines[0] == u"<?xml version=\"1.0\"?>")
    lines[0] = u"<?xml version=\"1.0\" encoding=\"" + name + u"\"?>";
  String text;
  size_t total = 0;
  // The reserve counts two extra characters per line for the CR LF added below.
  for (const String& line : lines) total += line.size() + 2;
  text.reserve(total);
  for (const String& line : lines) {
    text += line;
    text += u"\r\n";
  }
  const std::vector<uint8_t> bytes = bx::EncodeXmlText(text, encoding);
  // With a file name, the file is created or overwritten. Without one, the bytes go to the memory
  // stream, which is created here if CreateStream never ran.
  if (!Filename().empty()) {
    TFileStream file(Filename(), fmCreate);
    file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  } else {
    if (!FStream) FStream = std::make_unique<TMemoryStream>();
    FStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  // The base Finish runs only after the bytes have been written.
  TBxXAbstractExportFilter::Finish();
}

void TBxXDocumentFilter::EndConcat() {
  // Clearing the flag first is what lets this Finish call write the document instead of returning
  // early.
  FConcatenating = false;
  Finish();
}
