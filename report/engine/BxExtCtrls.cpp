#include "report/engine/BxExtCtrls.h"

#include <cmath>

#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxRound.h"

namespace {

// While the report exports to a filter that takes the PDF-only graphics,
// the control goes to it at its device position.
void HandToPdfFilter(TBxExportFilter* filter, TBxPrinter& printer, double left, double top, TControl* control) {
  if (filter && filter->TakesPdfGraphics()) filter->AcceptGraphic(printer.XPos(left), printer.YPos(top), control);
}

}  // namespace

// ---- the pen-and-brush printables ----

bx::TPenAndBrush::TPenAndBrush(TComponent* owner) : TBxPrintable(owner) {
  pen_.SetOnChange([this] { Invalidate(); });
  brush_.SetOnChange([this] { Invalidate(); });
  SetBounds(Left(), Top(), 100, 10);
}

// ---- TBxHRule ----

void TBxHRule::Print(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return;
  const TBxPlace p = PagePlace(x, y);
  HandToPdfFilter(ActiveFilter(), *printer, p.Left, p.Top, this);
  TCanvas* canvas = printer->Canvas();
  if (!FinalPass() || !CanPrint() || !canvas) return;
  Select(*canvas);
  const int middle = printer->YPos(p.Top + p.Height / 2);
  canvas->MoveTo(printer->XPos(p.Left), middle);
  canvas->LineTo(printer->XPos(p.Left + p.Width), middle);
}

void TBxHRule::Paint(TCanvas& canvas) {
  if (IsPrinting()) return;
  Select(canvas);
  canvas.MoveTo(0, Height() / 2);
  canvas.LineTo(Width(), Height() / 2);
}

// ---- TBxPDFShape ----

void TBxPDFShape::SetShapeType(TBxShapeType value) {
  if (value == shape_type_) return;
  shape_type_ = value;
  Invalidate();
}

void TBxPDFShape::Print(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  if (!printer || !CanPrint()) return;
  const TBxPlace p = PagePlace(x, y);
  HandToPdfFilter(ActiveFilter(), *printer, p.Left, p.Top, this);
  TCanvas* canvas = printer->Canvas();
  if (!FinalPass() || !canvas || !Drawn()) return;
  Select(*canvas);
  bx::PrintShapeFigure(*printer, *canvas, shape_type_, p.Left, p.Top, p.Width, p.Height, 0);
}

void TBxPDFShape::Paint(TCanvas& canvas) {
  if (IsPrinting() || !Drawn()) return;
  Select(canvas);
  bx::PaintShapeFace(canvas, shape_type_, Width(), Height(), 0);
}

// ---- TBxGrDBImage ----

TRect TBxGrDBImage::FitBox(TBxPrinter& printer, const TBxPlace& p, TRect box, const TPicture& picture,
                           TSize natural, TSize control) {
  keep_width_ = keep_height_ = false;
  if (Stretch() || natural.cx <= 0 || natural.cy <= 0 || control.cx <= 0 || control.cy <= 0) return box;
  const double aspect = double(picture.Width()) / picture.Height();
  const double across = double(natural.cx) / control.cx, down = double(natural.cy) / control.cy;
  switch (fit_mode_) {
    case fmKeepWidth: keep_width_ = true; break;
    case fmKeepHeight: keep_height_ = true; break;
    case fmProportional:
      // The picture covers the box and overflows on one side.
      if (across >= down)
        keep_height_ = true;
      else
        keep_width_ = true;
      break;
    case fmInsideProp:
      // The picture fits inside the box, centred on the side it leaves free.
      if (across >= down) {
        const int height = bx::Rounded(natural.cy / across);
        const int lost = box.Height() - height;
        box.Bottom = box.Top + height;
        box.Top += lost / 2;
        box.Bottom += lost / 2;
      } else {
        const int width = bx::Rounded(natural.cx / down);
        const int lost = box.Width() - width;
        box.Right = box.Left + width;
        box.Left += lost / 2;
        box.Right += lost / 2;
      }
      break;
  }
  if (keep_width_) {
    box.Bottom = printer.YPos(p.Top + p.Width / aspect);
    // Centred on the height the picture takes at the box's width (its
    // natural height would move a picture smaller or larger than the box
    // off it).
    if (Center()) {
      const int up = bx::Rounded((box.Height() - control.cy) / 2.0);
      box.Top -= up;
      box.Bottom -= up;
    }
  } else if (keep_height_) {
    box.Right = printer.XPos(p.Left + p.Height * aspect);
    if (Center()) {
      const int left = bx::Rounded((box.Width() - control.cx) / 2.0);
      box.Left -= left;
      box.Right -= left;
    }
  }
  return box;
}

void TBxGrDBImage::DrawFitted(TBxPrinter& printer, TCanvas& canvas, const TBxPlace& p, const TPicture& picture,
                              bx::TBlobPicture loaded) {
  if (loaded == bx::TBlobPicture::NoBlob) return;
  const TRect control = Rect(printer.XPos(p.Left), printer.YPos(p.Top), printer.XPos(p.Left + p.Width),
                             printer.YPos(p.Top + p.Height));
  const TGraphic* graphic = picture.Graphic();
  if (Stretch()) {
    keep_width_ = keep_height_ = false;
    if (!graphic || graphic->Empty()) {
      if (loaded == bx::TBlobPicture::Empty) canvas.FillRect(control);
    } else {
      canvas.StretchDraw(control, *graphic);
    }
    return;
  }
  if (!graphic || graphic->Empty()) return;
  // The picture's natural size: its pixels taken as screen pixels.
  const double ppi = gfx::ScreenPixelsPerInch();
  const TSize natural{bx::Rounded(picture.Width() / ppi * 254 * printer.XFactor()),
                      bx::Rounded(picture.Height() / ppi * 254 * printer.YFactor())};
  const TSize extent{printer.XSize(p.Width), printer.YSize(p.Height)};
  TRect box = FitBox(printer, p, control, picture, natural, extent);
  canvas.IntersectClipRect(box);
  struct Unclip {
    TCanvas& canvas;
    ~Unclip() { canvas.RemoveClip(); }
  } unclip{canvas};
  if (clip_image_) {
    int x = box.Left, y = box.Top;
    if (Center()) {
      x = control.Left + (extent.cx - natural.cx) / 2;
      y = control.Top + (extent.cy - natural.cy) / 2;
    }
    box = Bounds(x, y, natural.cx, natural.cy);
  }
  canvas.StretchDraw(box, *graphic);
}

void TBxGrDBImage::Print(int x, int y) {
  const TBxPlace p = PagePlace(x, y);
  PrintPicture(x, y, [&](TBxPrinter& printer, TCanvas& canvas, const TPicture& picture, bx::TBlobPicture loaded) {
    DrawFitted(printer, canvas, p, picture, loaded);
  });
  HandToFilter(x, y);
}
