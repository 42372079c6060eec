// Drawing a document's page: on the viewer's page image (recording where
// each identified item and band lies, for the hit tests), on a thumbnail,
// a metafile, a bitmap or the printer; the saved report file made of such
// metafiles; and the setters that render.
//
// Documents come from anywhere: each item is drawn inside its own guard,
// with positions, sizes and pen widths clamped to what the canvas back ends
// carry (32-bit metafile records, Qt's integer rectangles) and font heights
// to a size no page needs.
#include <algorithm>
#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxDib.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxPrinters.h"
#include "platform/gui/GuiExtCtrls.h"
#include "report/engine/BxPrntrPageList.h"
#include "report/engine/BxPrntrStream.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLText.h"

namespace {

// Coordinates and sizes in device pixels: a coordinate plus a size stays
// inside 32 bits.
constexpr double kMaxPixel = 1 << 27;
// Cap on pen widths in device pixels.
constexpr int kMaxPenWidth = 4096;
// Cap on font sizes in points.
constexpr int kMaxFontPoints = 1000;
// The page bitmaps of the screen, thumbnails and `RenderPageToBM`: a side
// and a pixel count (32-bit pixels) past which the page is cut off.
constexpr int kMaxPageSide = 32767;
// 64 Mi pixels, which is 256 MiB at 4 bytes each.
constexpr int64_t kMaxPagePixels = 64ll * 1024 * 1024;
// Fill colour of the placeholder for pictures left out of thumbnails.
constexpr TColor kSilver = 0xC0C0C0;

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
String S(const QString& s) { return s.toStdU16String(); }
String Attribute(const QDomElement& e, const char* name) { return S(e.attribute(QLatin1String(name))); }
String Lower(const QDomElement& e, const char* name) { return S(e.attribute(QLatin1String(name)).toLower()); }

int Px(double v) {
  // A non-finite value becomes 0; the rest is clamped to ±2^27 and rounded, so 1e12 gives
  // 134217728.
  if (!std::isfinite(v)) return 0;
  return int(std::lround(std::clamp(v, -kMaxPixel, kMaxPixel)));
}

// Truncated, as the picture boxes are.
int PxTrunc(double v) {
  if (!std::isfinite(v)) return 0;
  // Truncates toward zero: 12.9 gives 12, and -12.9 gives -12.
  return int(std::clamp(v, -kMaxPixel, kMaxPixel));
}

bool IntAttr(const QDomElement& e, const char* name, int64_t& value) {
  // The text is trimmed and parsed with no range check; callers apply their own limits.
  return os::TryStrToInt(os::Trim(Attribute(e, name)), value);
}

int IntAttrOr(const QDomElement& e, const char* name, int fallback) {
  int64_t v = 0;
  // A value outside the int range gives the fallback, like a missing value does.
  if (!IntAttr(e, name, v) || v < INT32_MIN || v > INT32_MAX) return fallback;
  return int(v);
}

// The size of a page bitmap: rounded, at least one pixel, and cut to the
// bounds above.
TSize PageBitmapSize(double width, double height) {
  int w = std::clamp(Px(width), 1, kMaxPageSide);
  int h = std::clamp(Px(height), 1, kMaxPageSide);
  // A page of 40000 × 40000 px is cut to 32767 per side; 32767² is above 64 Mi, so the height
  // becomes 67108864 / 32767 = 2048.
  if (int64_t(w) * h > kMaxPagePixels) h = int(std::max<int64_t>(1, kMaxPagePixels / w));
  return TSize{w, h};
}

// White with a frame in the default pen.
void ClearPage(TCanvas& canvas, int width, int height) {
  // The pen and brush are reset because the canvas may keep the state of an earlier drawing; the
  // width-1 pen draws the frame.
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetColor(clBlack);
  canvas.Pen()->SetWidth(1);
  canvas.Pen()->SetMode(pmCopy);
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(clWhite);
  canvas.Rectangle(0, 0, width, height);
}

}  // namespace

// ---- drawing ----

void TBxXDocument::DrawItems(TCanvas& canvas, int pagenum, TTarget target) {
  const std::vector<QDomElement> elements = PageItems(pagenum);
  // Layers 2 down to 0: a layer 3 item is never drawn on these canvases, though the PDF and HTML
  // exports include it.
  for (int layer = 2; layer >= 0; --layer) {
    for (const QDomElement& element : elements) {
      // Each item has its own guard, so one bad item does not stop the page.
      try {
        bx::TXItem item;
        if (!ReadItem(element, item) || item.Layer != layer) continue;
        // Only screen renderings record hit areas, for both texts and bands.
        if (item.Type == u"text")
          DrawText(canvas, element, item, target == TTarget::Screen);
        else if (item.Type == u"graphic")
          DrawGraphic(canvas, element, item);
        else if (item.Type == u"image")
          DrawImage(canvas, element, item, target);
        else if (item.Type == u"band" && target == TTarget::Screen)
          RecordBand(element, item);
      } catch (const std::exception&) {
        // The item is left out; the page goes on.
      }
    }
  }
}

void TBxXDocument::DrawText(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item, bool record) {
  const String text = ItemText(element);
  TFont font;
  String face = os::Trim(Attribute(element, "Font"));
  // An empty or blank Font attribute gives Arial.
  font.SetName(face.empty() ? String(u"Arial") : face);
  // The font takes the canvas's pixels per inch, so a point size matches the device.
  font.SetPixelsPerInch(canvas.Font()->PixelsPerInch());
  // The writer always writes the size; the document type's default is 12.
  const double points = element.hasAttribute(QStringLiteral("Height")) ? item.Height : 12 * FZoomfactor / 100;
  // Rounded and kept within 1..1000 points.
  font.SetSize(std::clamp(Px(points), 1, kMaxFontPoints));
  font.SetColor(item.Color);
  TFontStyles style;
  if (Lower(element, "FW") == u"bold") style.Include(fsBold);
  const String dec = Lower(element, "Dec");
  if (dec.find(u"italic") != String::npos) style.Include(fsItalic);
  if (dec.find(u"underline") != String::npos) style.Include(fsUnderline);
  if (dec.find(u"strike") != String::npos) style.Include(fsStrikeOut);
  font.SetStyle(style);
  int64_t escapement = 0;
  // The orientation is taken modulo 3600, keeping the sign: 4500 gives 900, and -4500 gives -900.
  if (IntAttr(element, "FR", escapement) && escapement != 0) font.SetOrientation(int(escapement % 3600));
  canvas.SetFont(font);

  const int x = Px(item.X * FScale);
  const int y = Px(item.Y * FScale);
  const int width = canvas.TextWidth(text);
  // The box is one line high, measured on "M", whatever the text holds.
  const int height = canvas.TextHeight(u"M");
  // A case-insensitive match of the search text gets an unfilled red frame drawn before the text.
  if (!FSearchText.empty() && Q(text).toLower().contains(Q(FSearchText).toLower())) {
    canvas.Pen()->SetStyle(psSolid);
    canvas.Pen()->SetMode(pmCopy);
    canvas.Pen()->SetColor(clRed);
    canvas.Pen()->SetWidth(1);
    canvas.Brush()->SetStyle(bsClear);
    canvas.Rectangle(x, y, x + width, y + height);
  }
  canvas.SetBkMode(TRANSPARENT);
  canvas.TextOut(x, y, text);
  // Only texts with a CID are recorded, paired with that CID; duplicates are all kept.
  if (record && element.hasAttribute(QStringLiteral("CID"))) {
    TPageItem entry{x, y, width, height, IntAttrOr(element, "DBR", 0), Attribute(element, "CID"), text};
    FPageItems.emplace_back(entry.controlID, std::move(entry));
  }
}

void TBxXDocument::DrawGraphic(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item) {
  TColor brush = clWhite;
  // A BC or LW that is present but unreadable, or an LW that is not finite, leaves the whole
  // graphic out; absent attributes keep white and 1.
  if (element.hasAttribute(QStringLiteral("BC")) && !bx::ReadXmlColor(Attribute(element, "BC"), brush)) return;
  double lineWidth = 1;  // the document type's default
  if (element.hasAttribute(QStringLiteral("LW")) &&
      (!bx::ReadXmlNumber(Attribute(element, "LW"), lineWidth) || !std::isfinite(lineWidth)))
    return;
  // Pen width in device pixels: LW 0.5 mm × 3.78 px/mm × zoom 1 gives 1.89, and then 2.
  const double penWidth = lineWidth * FScale * FZoomfactor / 100;
  canvas.Pen()->SetMode(pmCopy);
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetColor(item.Color);
  // At least 1 and at most 4096 pixels.
  canvas.Pen()->SetWidth(std::clamp(Px(std::max(penWidth, 1.0)), 1, kMaxPenWidth));
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(brush);
  const int x = Px(item.X * FScale), y = Px(item.Y * FScale);
  const int w = Px(item.Width * FScale), h = Px(item.Height * FScale);
  // Shape 0 is a rectangle and 1 an ellipse; with FT "fill" there is fill and no outline,
  // otherwise outline and no fill; shapes 4, 5 and 6 draw nothing.
  switch (IntAttrOr(element, "SP", 0)) {
    case 0:
    case 1:
      if (Lower(element, "FT") == u"fill")
        canvas.Pen()->SetStyle(psClear);
      else
        canvas.Brush()->SetStyle(bsClear);
      if (IntAttrOr(element, "SP", 0) == 0)
        canvas.Rectangle(x, y, x + w, y + h);
      else
        canvas.Ellipse(x, y, x + w, y + h);
      break;
    case 2:  // at the top of its box
      canvas.MoveTo(x, y);
      canvas.LineTo(x + w, y);
      break;
    case 3:
      canvas.MoveTo(x, y);
      canvas.LineTo(x, y + h);
      break;
    // Shape 7 runs from top right to bottom left; shape 8 from top left to bottom right.
    case 7:
      canvas.MoveTo(x + w, y);
      canvas.LineTo(x, y + h);
      break;
    case 8:
      canvas.MoveTo(x, y);
      canvas.LineTo(x + w, y + h);
      break;
    default:
      break;
  }
}

void TBxXDocument::DrawImage(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item, TTarget target) {
  const int x = Px(item.X * FScale), y = Px(item.Y * FScale);
  // A canvas that reports no resolution counts as 96 dpi.
  const int target_dpi = canvas.GetDeviceCaps(gfx::LOGPIXELSX) > 0 ? canvas.GetDeviceCaps(gfx::LOGPIXELSX) : 96;
  // Thumbnails can show a silver box in the picture's place, with its size scaled by the canvas
  // dpi over 96.
  if (target == TTarget::Thumbnail && !ShowImagesInThumbs) {
    canvas.Pen()->SetMode(pmCopy);
    canvas.Pen()->SetStyle(psSolid);
    canvas.Pen()->SetColor(clBlack);
    canvas.Pen()->SetWidth(1);
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Brush()->SetColor(kSilver);
    canvas.Rectangle(x, y, x + PxTrunc(item.Width * target_dpi / 96), y + PxTrunc(item.Height * target_dpi / 96));
    return;
  }
  std::unique_ptr<TBitmap> picture = ItemPicture(element, false);
  if (!picture) return;
  try {
    // A picture that states no resolution counts as one of the screen's.
    const int dpi = picture->PixelsPerInchX() > 0 ? picture->PixelsPerInchX() : 96;
    // Drawn at natural size only when the resolutions match and the zoom is 100; otherwise it is
    // stretched, so a width of 300 for a 72-dpi picture on a 96-dpi canvas becomes 400.
    if (dpi == target_dpi && FZoomfactor == 100) {
      canvas.Draw(x, y, *picture);
    } else {
      const int w = PxTrunc(item.Width * target_dpi / dpi);
      const int h = PxTrunc(item.Height * target_dpi / dpi);
      canvas.StretchDraw(Rect(x, y, x + w, y + h), *picture);
    }
    if (target == TTarget::Screen && element.hasAttribute(QStringLiteral("CID"))) {
      // The hit box uses the item's width and height without the dpi scaling applied to the
      // drawing.
      TPageItem entry{x, y, PxTrunc(item.Width), PxTrunc(item.Height), IntAttrOr(element, "DBR", 0),
                      Attribute(element, "CID"), ItemText(element)};
      FPageItems.emplace_back(entry.controlID, std::move(entry));
    }
  } catch (const std::exception&) {
    // When drawing fails, the text marks the spot in the picture's place.
    canvas.SetBkMode(TRANSPARENT);
    canvas.TextOut(x, y, u"Image not available");
  }
}

void TBxXDocument::RecordBand(const QDomElement& element, const bx::TXItem& item) {
  // The position is divided by 10 and the size is not scaled: X 500 at 3.78 px/mm gives 189.
  TPageItem entry{Px(item.X * FScale / 10), Px(item.Y * FScale / 10), Px(item.Width), Px(item.Height),
                  IntAttrOr(element, "DBR", 0), Attribute(element, "CID"), u"band"};
  FPageBands.emplace_back(entry.controlID, std::move(entry));
}

// ---- the renderings ----

void TBxXDocument::RenderPage(int pagenum) {
  // Page numbers here are zero-based; out-of-range pages and unloaded documents render nothing.
  if (!FDocumentLoaded || pagenum < 0 || pagenum >= int(FPages.size())) return;
  // The hit lists cover only the last page rendered.
  FPageItems.clear();
  FPageBands.clear();
  FPrinterOffsetX = FPrinterOffsetY = 0;
  // 96 dpi sizes the bitmap: a 210 mm page at 100% gives 794 px; drawing then uses the canvas's
  // own dpi.
  FScale = 96 / 25.4;
  const TSize size =
      PageBitmapSize(FPagewidth * FScale * FZoomfactor / 100, FPageheight * FScale * FZoomfactor / 100);
  auto page = std::make_unique<TBitmap>(size.cx, size.cy);
  TCanvas& canvas = *page->Canvas();
  ClearPage(canvas, size.cx, size.cy);
  FScale = canvas.GetDeviceCaps(gfx::LOGPIXELSX) / 25.4;
  DrawItems(canvas, pagenum, TTarget::Screen);
  if (FImageControl) {
    // The control shows the bitmap; FScreenPage holds it afterwards.
    FImageControl->Picture()->SetGraphic(page.get());
    FImageControl->SetBounds(FImageControl->Left(), FImageControl->Top(), size.cx, size.cy);
  }
  FScreenPage = std::move(page);
}

std::unique_ptr<TBitmap> TBxXDocument::RenderThumbnail(int pagenum, const TRect& thumbRect) {
  if (!FDocumentLoaded || pagenum < 0 || pagenum >= int(FPages.size())) return nullptr;
  const double pagePixels = FPagewidth * 96 / 25.4;
  // The zoom is set so the page width is 80% of the rectangle's: a 100 px rectangle and a 794 px
  // page give zoom 10.08, about 80 px wide.
  const double zoom = (thumbRect.Right - thumbRect.Left) * 80.0 / pagePixels;
  // An empty or inverted rectangle, or a zero-width page (NaN), gives no thumbnail.
  if (!(zoom > 0)) return nullptr;
  TBxXZoomScope scope(*this, zoom);
  FScale = gfx::ScreenDeviceCaps().DpiX / 25.4;
  const TSize size = PageBitmapSize(FPagewidth * FScale * zoom / 100, FPageheight * FScale * zoom / 100);
  auto thumb = std::make_unique<TBitmap>(size.cx, size.cy);
  TCanvas& canvas = *thumb->Canvas();
  ClearPage(canvas, size.cx, size.cy);
  FScale = canvas.GetDeviceCaps(gfx::LOGPIXELSX) / 25.4;
  DrawItems(canvas, pagenum, TTarget::Thumbnail);
  return thumb;
}

void TBxXDocument::RenderPageToMetafile(TCanvas& metacanva, int pagenum) {
  if (!FDocumentLoaded || pagenum < 0 || pagenum >= int(FPages.size())) return;
  TBxXZoomScope scope(*this, 100);
  FScale = metacanva.GetDeviceCaps(gfx::LOGPIXELSX) / 25.4;
  // The frame spans the whole page in the metafile's pixels.
  ClearPage(metacanva, Px(FPagewidth * FScale), Px(FPageheight * FScale));
  DrawItems(metacanva, pagenum, TTarget::Metafile);
}

void TBxXDocument::RenderPageToBM(TBitmap& pagemap, int pagenum) {
  if (!FDocumentLoaded || pagenum < 0 || pagenum >= int(FPages.size())) return;
  TBxXZoomScope scope(*this, 100);
  const int dpiX = pagemap.PixelsPerInchX(), dpiY = pagemap.PixelsPerInchY();
  // The bitmap's own resolution sets the scale; its resolution is set again after resizing.
  FScale = dpiX / 25.4;
  const TSize size = PageBitmapSize(FPagewidth * FScale, FPageheight * FScale);
  pagemap.SetSize(size.cx, size.cy);
  pagemap.SetPixelsPerInch(dpiX, dpiY);
  TCanvas& canvas = *pagemap.Canvas();
  ClearPage(canvas, size.cx, size.cy);
  DrawItems(canvas, pagenum, TTarget::Bitmap);
}

void TBxXDocument::Print(TPrinter& aprinter) {
  if (!FDocumentLoaded) return;
  // Orientation 1 is landscape; any other value is portrait.
  aprinter.SetOrientation(FOrientation == 1 ? poLandscape : poPortrait);
  const gfx::TDeviceCaps caps = aprinter.DeviceCaps();
  FPixelsPerX = caps.DpiX;
  FPixelsPerY = caps.DpiY;
  TBxXZoomScope scope(*this, PrintZoom());
  // The printer's canvas starts at its printable area: items are moved
  // back by its offset from the paper's edge.
  FPrinterOffsetX = caps.DpiX > 0 ? caps.OffsetX * 25.4 / caps.DpiX : 0;
  FPrinterOffsetY = 0;
  // The offsets return to 0 on every way out, including a throw.
  bx::Finally offsets([this] { FPrinterOffsetX = FPrinterOffsetY = 0; });
  if (!FTitle.empty()) aprinter.SetTitle(FTitle);
  aprinter.BeginDoc();
  try {
    bool first = true;
    // FirstPage and LastPage are one-based and kept within 1..FPagecount; if the range is empty,
    // an empty job is begun and ended.
    for (int p = std::max(FirstPage, 1); p <= std::min(LastPage, FPagecount); ++p) {
      // A page break is made only between pages.
      if (!first) aprinter.NewPage();
      first = false;
      TCanvas& canvas = aprinter.Canvas();
      FScale = canvas.GetDeviceCaps(gfx::LOGPIXELSX) / 25.4;
      DrawItems(canvas, p - 1, TTarget::Printer);
    }
  } catch (...) {
    // On any failure the job is aborted and the error passed on, so EndDoc is not reached.
    aprinter.Abort();
    throw;
  }
  aprinter.EndDoc();
}

void TBxXDocument::SaveAsBXPFile(const String& bxpfile) {
  if (!FDocumentLoaded) return;
  // Screen pixels per millimetre, used for each page metafile's size.
  const double pixels = gfx::ScreenDeviceCaps().DpiX / 25.4;
  TBxPageList list;
  list.SetStream(std::make_unique<TBxStream>(100000));
  for (int p = 0; p < int(FPages.size()); ++p) {
    TMetafile metafile;
    // The metafile is sized in screen pixels, 1..32767 per side.
    metafile.SetWidth(std::clamp(Px(FPagewidth * pixels), 1, kMaxPageSide));
    metafile.SetHeight(std::clamp(Px(FPageheight * pixels), 1, kMaxPageSide));
    {
      TMetafileCanvas canvas(metafile);
      RenderPageToMetafile(canvas, p);
      // The canvas is finished and destroyed before the metafile is added to the list.
      canvas.Finish();
    }
    list.AddPage(metafile);
  }
  list.Finish();
  list.SaveToFile(bxpfile);
}

// ---- hit tests ----

bool TBxXDocument::GetControlFromPosition(int x, int y, String& name, int& DBRecordNum, String& cText) const {
  // The search runs from the newest entry, so the item drawn last wins; points on an edge do not
  // hit.
  for (auto it = FPageItems.rbegin(); it != FPageItems.rend(); ++it) {
    const TPageItem& item = it->second;
    if (item.xpos < x && x < item.xpos + item.width && item.ypos < y && y < item.ypos + item.height) {
      name = item.controlID;
      DBRecordNum = item.DBRecord;
      cText = item.cText;
      return true;
    }
  }
  // On a miss only the name is cleared; DBRecordNum and cText keep what they held.
  name.clear();
  return false;
}

bool TBxXDocument::GetBandFromPosition(int x, int y, String& name, int& DBRecordNum, String& cText) const {
  for (auto it = FPageBands.rbegin(); it != FPageBands.rend(); ++it) {
    const TPageItem& item = it->second;
    // A band's box reaches upwards from its position.
    if (item.xpos < x && x < item.xpos + item.width && item.ypos - item.height < y && y < item.ypos) {
      name = item.controlID;
      DBRecordNum = item.DBRecord;
      cText = u"band";
      return true;
    }
  }
  name.clear();
  return false;
}

// ---- setters that render ----

void TBxXDocument::SetZoomFactor(double value) {
  FZoomfactor = value;
  // Any zoom, even an unchanged one, renders the current page again.
  RenderPage(FCurrentPage);
}

void TBxXDocument::SetCurrentPage(int value) {
  // The page is rendered again only when it changes outside design time; PageHasChanged is set
  // then.
  const bool other = value != FCurrentPage && !ComponentState().Contains(csDesigning);
  FCurrentPage = value;
  if (other) {
    PageHasChanged = true;
    RenderPage(value);
  }
}

void TBxXDocument::SetDocumentFile(const String& value) {
  // At design time only the name is stored; nothing is loaded.
  if (!ComponentState().Contains(csDesigning)) {
    LoadFromFile(value);
    if (FDocumentLoaded) RenderPage(FCurrentPage);
  }
  FDocumentFile = value;
}
