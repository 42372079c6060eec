/*
 * Builds the fixtures the report engine tests share: a Qt application made once per process, two
 * kinds of recorded metafile pages, in-memory page stores built from such pages, and a reader for
 * binary greymap files. Each page is drawn through a TMetafileCanvas that lives only inside its
 * own scope. MakeStore appends the pages in their given order and finishes the store before
 * returning it. StoreBytes then serialises such a store.
 */
#include "report/engine/tests/BxTestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/graphics/GfxBitmap.h"
#include "platform/gui/GuiApplication.h"
#include "platform/os/OsString.h"

namespace bxtest {

bool ReadPgm(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  // The single fgetc consumes the one whitespace byte between the header and the raster. Only
  // 8-bit greymaps with maxval 255 and each side from 1 to 9999 are accepted, so the pixel count
  // stays small.
  bool ok = fscanf(f, "P5 %d %d %d", &width, &height, &maxval) == 3 && maxval == 255 && fgetc(f) != EOF &&
            width > 0 && height > 0 && width < 10000 && height < 10000;
  if (ok) {
    // One byte per pixel, row after row: a 3 by 2 image needs 6 bytes, and a shorter file makes
    // fread return fewer bytes and the call false.
    pixels.resize(size_t(width) * size_t(height));
    ok = fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
  }
  fclose(f);
  return ok;
}


void EnsureQt() {
  if (QGuiApplication::instance()) return;
  // An existing QT_QPA_PLATFORM is kept; otherwise the offscreen platform lets the tests run
  // without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static because Qt's application keeps references to argc and argv, so they must outlive this
  // call; argv ends with a null pointer as main's does.
  static int argc = 1;
  static char name[] = "report_engine_tests";
  static char* argv[] = {name, nullptr};
  // A widget application: the preview and the report's windows need one.
  gui::CreateQtApplication(argc, argv);
}

TMetafile SmallPage(int n) {
  TMetafile page;
  page.SetWidth(200);
  page.SetHeight(120);
  {
    // Closing this scope ends the canvas before the page is returned.
    TMetafileCanvas c(page);
    c.Rectangle(2, 2, 198, 118);
    // The line's ends move with n so pages differ: for n = 7 it runs from (5,12) to (190,93).
    c.MoveTo(5, 5 + n % 100);
    c.LineTo(190, 100 - n % 90);
    c.Font()->SetName(u"Arial");
    c.Font()->SetSize(8);
    c.TextOut(10, 20, u"Oldal " + os::Utf8ToString(std::to_string(n)));
  }
  return page;
}

TMetafile ReportPage(int n) {
  TMetafile page;
  page.SetWidth(400);
  page.SetHeight(300);
  {
    TMetafileCanvas c(page);
    c.Brush()->SetColor(clWhite);
    c.FillRect(Rect(0, 0, 400, 300));
    c.Font()->SetName(u"Arial");
    c.Font()->SetSize(10);
    c.SetBkMode(TRANSPARENT);
    c.TextOut(10, 10, u"Foglalkozás: gépkezelő, fűtő " + os::Utf8ToString(std::to_string(n)));
    c.Pen()->SetColor(clNavy);
    c.Pen()->SetWidth(2);
    c.MoveTo(10, 40);
    c.LineTo(390, 40);
    c.Brush()->SetColor(clSilver);
    c.Rectangle(20, 60, 180, 120);
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) image.setPixel(x, y, qRgb(x * 16, y * 16, (x + y + n) * 8 % 256));
    TBitmap bitmap;
    bitmap.SetImage(image);
    c.StretchDraw(Rect(200, 60, 264, 124), bitmap);
    // SaveDC and RestoreDC(-1) confine the clip rectangle to the ellipse, so the text drawn after
    // it is not clipped.
    c.SaveDC();
    c.SetClipRect(Rect(20, 150, 120, 200));
    c.Brush()->SetColor(clRed);
    c.Ellipse(0, 130, 200, 260);
    c.RestoreDC(-1);
    c.TextOut(20, 220, u"Őrző Űrhajós");
  }
  return page;
}

std::unique_ptr<TBxPageList> MakeStore(const std::vector<TMetafile>& pages, bool compressed,
                                       const std::vector<THyperlinkList>* links) {
  auto store = std::make_unique<TBxPageList>();
  store->SetStream(std::make_unique<TBxStream>(TBxStream::kDefaultMemoryLimit));
  store->SetCompression(compressed);
  for (size_t i = 0; i < pages.size(); ++i) {
    // When given, links needs an entry for every page; entry i is stored with page i.
    if (links)
      store->AddPageEx(pages[i], &(*links)[i]);
    else
      store->AddPage(pages[i]);
  }
  store->Finish();
  return store;
}

std::vector<uint8_t> StoreBytes(TBxPageList& store) {
  TMemoryStream out;
  store.SaveToStream(out);
  return out.Bytes();
}

}  // namespace bxtest
