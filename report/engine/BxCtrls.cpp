/*
 * Implements the printable controls: the base class keeps the control's place in a size object
 * measured in report units, keeps a frame, and converts between the control's pixel bounds and
 * that size. A run calls Prepare, which takes the report's printer, then calls Print with the band
 * origin. Print maps the control's place through that printer to device pixels and hands the
 * control to the export filter while the report exports. Drawing happens only on the final pass,
 * and Unprepare ends printing. Design-time Paint draws on the canvas the caller gives and does
 * nothing while printing. Shapes and images build on the base, and a new parent sets the size's
 * units and adopts the report's zoom.
 */
#include "report/engine/BxCtrls.h"

#include <cmath>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxRound.h"

namespace {

// The only panels are reports and bands: a panel that is not a report is a band.
TBxBasePanel* BandOf(TWinControl* parent) {
  auto* panel = dynamic_cast<TBxBasePanel*>(parent);
  // A null parent, or one that is not a panel, gives null, so callers act only on a real band.
  return panel && !dynamic_cast<TCustomBrisaRep*>(panel) ? panel : nullptr;
}

}  // namespace

// ---- TBxPrintable ----

TBxPrintable::TBxPrintable(TComponent* owner)
    : TCustomControl(owner),
      size_(std::make_unique<TBxPrintableSize>(this)),
      frame_(std::make_unique<TBxFrame>(this)) {
  SetColor(clWhite);
  // Goes through this class's SetBounds, so the size object receives the starting 10 × 10.
  SetBounds(Left(), Top(), 10, 10);
}

TBxPrintable::~TBxPrintable() = default;

bool TBxPrintable::CanPrint() const { return Enabled() || !Visible(); }

TBxClassRef<TBxPrintableEditor> TBxPrintable::GetEditorClass() const {
  return TBxClassRef<TBxPrintableEditor>{u"TBxPrintableEditor", nullptr};
}

void TBxPrintable::ApplyAlignToBand() {
  if (!align_to_band_) return;
  // Marks the move as the control's own so the SetBounds calls made by SetLeft do not realign
  // again; the guard clears the flag on every exit, exceptions included.
  align_updating_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{align_updating_};
  TBxBasePanel* band = BandOf(Parent());
  // Left alignment needs no band; right and centre need the band's width and leave the control
  // where it is without one. Example: band 200 wide, control 50: right gives left 150, centre
  // gives (200 - 50) / 2 = 75.
  switch (alignment_) {
    case taLeftJustify: SetLeft(0); break;
    case taRightJustify:
      if (band) SetLeft(band->Width() - Width());
      break;
    case taCenter:
      if (band) SetLeft((band->Width() - Width()) / 2);
      break;
  }
}

void TBxPrintable::Prepare() {
  is_printing_ = true;
  // Without a report the printer stays null, and DeviceRect, HandToFilter and the base Print then
  // do nothing.
  bx_printer_ = parent_report_ ? parent_report_->BxPrinter() : nullptr;
}

TBxPrintable::TBxPlace TBxPrintable::PagePlace(int x, int y) const {
  // Stored left and top are offset by the band origin; width and height pass through. Example:
  // stored left 120 with band x 300 gives 420.
  return TBxPlace{size_->Native(TBxPrintableSize::kLeft) + x, size_->Native(TBxPrintableSize::kTop) + y,
                  size_->Native(TBxPrintableSize::kWidth), size_->Native(TBxPrintableSize::kHeight)};
}

TRect TBxPrintable::DeviceRect(int x, int y) const {
  TBxPrinter* printer = bx_printer_;
  // An empty rect when no printer has been prepared.
  if (!printer) return TRect{};
  const TBxPlace p = PagePlace(x, y);
  // The far edges convert the far corners themselves rather than the size, so each edge lands
  // where the printer maps that page position.
  return Rect(printer->XPos(p.Left), printer->YPos(p.Top), printer->XPos(p.Left + p.Width),
              printer->YPos(p.Top + p.Height));
}

void TBxPrintable::HandToFilter(int x, int y) {
  TBxExportFilter* filter = ActiveFilter();
  if (!filter || !bx_printer_) return;
  const TBxPlace p = PagePlace(x, y);
  // Only the device position is computed here; the filter receives the control itself for
  // everything else.
  filter->AcceptGraphic(bx_printer_->XPos(p.Left), bx_printer_->YPos(p.Top), this);
}

TBxExportFilter* TBxPrintable::ActiveFilter() const {
  return parent_report_ && parent_report_->Exporting() ? parent_report_->ExportFilter() : nullptr;
}

bool TBxPrintable::FinalPass() const { return parent_report_ && parent_report_->FinalPass; }

void TBxPrintable::Print(int x, int y) {
  // The base prints only its frame, scaled by the printer's factors, and only on the final pass
  // when some frame side is set and the printer has a canvas.
  if (!FinalPass() || !frame_->AnyFrame() || !bx_printer_ || !bx_printer_->Canvas()) return;
  frame_->DrawFrame(*bx_printer_->Canvas(), DeviceRect(x, y), bx_printer_->XFactor(), bx_printer_->YFactor());
}

void TBxPrintable::Notify(TObject* sender, uint8_t operation) {
  // Only operation 2 is handled, by realigning; all other operations are ignored.
  if (operation == 2) ApplyAlignToBand();
}

void TBxPrintable::SetAlignment(TAlignment value) {
  alignment_ = value;
  // A new alignment moves the control at once only while aligning to the band is on.
  if (align_to_band_) ApplyAlignToBand();
  Invalidate();
}

void TBxPrintable::Unprepare() { is_printing_ = false; }

void TBxPrintable::SetBounds(int left, int top, int width, int height) {
  // Three routes: while the size object is updating the pixel bounds, they pass straight to the
  // control and mark the report modified; while loading, nonzero values are only remembered;
  // otherwise the size object takes the values as pixels.
  if (size_->ParentUpdating()) {
    TCustomControl::SetBounds(left, top, width, height);
    if (parent_report_) parent_report_->Modify();
  } else if (ComponentState().Contains(csLoading)) {
    // The stored sizes decide once loading ends; these only fill in zeros.
    if (left) LoadedLeft = left;
    if (top) LoadedTop = top;
    if (width) LoadedWidth = width;
    if (height) LoadedHeight = height;
  } else {
    // Height and width go in before top and left, inside a switch to pixels that RestoreUnits
    // undoes.
    size_->SwitchToPixels();
    size_->SetHeight(height);
    size_->SetWidth(width);
    size_->SetTop(top);
    size_->SetLeft(left);
    size_->RestoreUnits();
  }
  // Realigns after each move unless the move came from ApplyAlignToBand itself.
  if (align_to_band_ && !align_updating_) ApplyAlignToBand();
}

void TBxPrintable::JoinReport(TCustomBrisaRep* report) {
  SetParentReport(report);
  // Top and left are read before the zoom changes and set again afterwards, so the position
  // carries over into the new zoom.
  int top = Top(), left = Left();
  SetZoom(report->Zoom());
  SetTop(top);
  SetLeft(left);
}

void TBxPrintable::SetParent(TWinControl* parent) {
  TCustomControl::SetParent(parent);
  if (auto* report = dynamic_cast<TCustomBrisaRep*>(parent)) {
    size_->SetUnits(report->Units());
    JoinReport(report);
  } else if (TBxBasePanel* band = BandOf(parent)) {
    // A band without a size object falls back to native units, and the band's report is joined
    // only when it has one. Setting top and left to their own values then stores the position
    // under the new units.
    size_->SetUnits(band->PanelSize() ? band->PanelSize()->Units() : TBxUnit::Native);
    if (TCustomBrisaRep* report = band->PanelReport()) JoinReport(report);
    SetTop(Top());
    SetLeft(Left());
  }
}

void TBxPrintable::Loaded() {
  TCustomControl::Loaded();
  size_->Loaded();
  // After the size object has loaded, each bound still at zero takes the value seen while loading;
  // SetBounds runs only if one of them changed.
  int left = Left(), top = Top(), width = Width(), height = Height();
  if (left == 0 && LoadedLeft) left = LoadedLeft;
  if (top == 0 && LoadedTop) top = LoadedTop;
  if (width == 0 && LoadedWidth) width = LoadedWidth;
  if (height == 0 && LoadedHeight) height = LoadedHeight;
  if (left != Left() || top != Top() || width != Width() || height != Height()) SetBounds(left, top, width, height);
}

void TBxPrintable::Paint(TCanvas& canvas) {
  if (is_printing_) return;
  const int w = Width(), h = Height();
  if (!Transparent()) {
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect(Rect(0, 0, w, h));
  }
  // Corner marks, three pixels each way.
  canvas.Pen()->SetStyle(psSolid);
  canvas.Pen()->SetColor(clBlack);
  canvas.Pen()->SetWidth(1);
  // Each mark is two three-pixel strokes from a corner, with dx and dy pointing inward; the far
  // corners use w - 1 and h - 1 so the marks stay on the face.
  auto mark = [&](int x, int y, int dx, int dy) {
    canvas.MoveTo(x, y);
    canvas.LineTo(x + 3 * dx, y);
    canvas.MoveTo(x, y);
    canvas.LineTo(x, y + 3 * dy);
  };
  mark(0, 0, 1, 1);
  mark(w - 1, 0, -1, 1);
  mark(0, h - 1, 1, -1);
  mark(w - 1, h - 1, -1, -1);
  // Screen pixels per 0.1 mm at the zoom: 96 ppi at zoom 100 gives 96 / 254 ≈ 0.378.
  double factor = Zoom() * (gfx::ScreenPixelsPerInch() / 254.0) / 100;
  frame_->DrawFrame(canvas, Rect(0, 0, w - 1, h - 1), factor, factor);
}

void TBxPrintable::SetFrame(const TBxFrame& frame) {
  frame_->Assign(frame);
  Invalidate();
}

void TBxPrintable::SetAlignToBand(bool value) {
  align_to_band_ = value;
  ApplyAlignToBand();
}

void TBxPrintable::SetTransparent(bool value) {
  // Transparency is stored as the inverse of the opaque style.
  opaque_ = !value;
  Invalidate();
}

void TBxPrintable::SetParentReport(TCustomBrisaRep* report) {
  if (report == parent_report_) return;
  // The free notification moves from the old report to the new one so Notification can drop a
  // report that is freed; the size object follows the same report.
  if (parent_report_) parent_report_->RemoveFreeNotification(this);
  parent_report_ = report;
  size_->SetParentReport(report);
  if (report) report->FreeNotification(this);
}

void TBxPrintable::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == opRemove && component == parent_report_) {
    // Forgets the report, the size object's link to it and the printer taken from it.
    parent_report_ = nullptr;
    size_->SetParentReport(nullptr);
    bx_printer_ = nullptr;
  }
}

void TBxPrintable::SetZoom(int value) {
  size_->SetZoom(value);
  size_->SetParentSizes();
}

// ---- TBxShape ----

TBxShape::TBxShape(TComponent* owner) : TBxPrintable(owner) {
  // Any change to the pen or brush repaints the control.
  pen_.SetOnChange([this] { Invalidate(); });
  brush_.SetOnChange([this] { Invalidate(); });
  SetBounds(Left(), Top(), 65, 65);
}

void TBxShape::SetShape(TBxShapeType value) {
  if (value == shape_) return;
  shape_ = value;
  Invalidate();
}

void TBxShape::SetRoundFactor(float value) {
  if (value == round_factor_) return;
  round_factor_ = value;
  Invalidate();
}

void TBxShape::Print(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  if (!printer || !CanPrint()) return;
  // The control goes to the filter on every pass it can print, but it is drawn only on the final
  // pass.
  HandToFilter(x, y);
  TCanvas* canvas = printer->Canvas();
  if (!FinalPass() || !canvas) return;
  canvas->SetBrush(brush_);
  canvas->SetPen(pen_);
  const TBxPlace p = PagePlace(x, y);
  // The corner is the width times the round factor, converted to a device size. Example: width 200
  // with factor 0.1 gives 20 native units before XSize.
  bx::PrintShapeFigure(*printer, *canvas, shape_, p.Left, p.Top, p.Width, p.Height, printer->XSize(p.Width * round_factor_));
}

void TBxShape::Paint(TCanvas& canvas) {
  if (IsPrinting()) return;
  canvas.SetBrush(brush_);
  canvas.SetPen(pen_);
  // The same corner rule applies on screen, rounded from the pixel width: 65 × 0.2 gives 13.
  bx::PaintShapeFace(canvas, shape_, Width(), Height(), bx::Rounded(Width() * double(round_factor_)));
}

void bx::DrawShapeFigure(TCanvas& canvas, TBxShapeType shape, const TRect& box, int corner) {
  const int l = box.Left, t = box.Top, r = box.Right, b = box.Bottom;
  auto line = [&](int x1, int y1, int x2, int y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  switch (shape) {
    case bxsRectangle: canvas.Rectangle(l, t, r, b); break;
    case bxsCircle: canvas.Ellipse(l, t, r, b); break;
    // The middle lines use integer halving of the box: left 10 and right 21 give x 15.
    case bxsVertLine: line(l + (r - l) / 2, t, l + (r - l) / 2, b); break;
    case bxsHorLine: line(l, t + (b - t) / 2, r, t + (b - t) / 2); break;
    case bxsTopAndBottom:
      line(l, t, r, t);
      line(l, b, r, b);
      break;
    case bxsRightAndLeft:
      line(l, t, l, b);
      line(r, t, r, b);
      break;
    case bxsRoundRect: canvas.RoundRect(l, t, r, b, corner, corner); break;
    // The left diagonal runs from top right to bottom left, and the right diagonal from top left
    // to bottom right.
    case bxsLeftDiagonal: line(r, t, l, b); break;
    case bxsRightDiagonal: line(l, t, r, b); break;
  }
}

void bx::PrintShapeFigure(TBxPrinter& printer, TCanvas& canvas, TBxShapeType shape, double left, double top,
                          double width, double height, int corner) {
  const TRect box = Rect(printer.XPos(left), printer.YPos(top), printer.XPos(left + width), printer.YPos(top + height));
  // The middle lines sit on the converted middle, as the corners do.
  switch (shape) {
    case bxsVertLine:
      // The middle is converted from the page position, not halved from device pixels, so it may
      // sit one pixel off the box's integer middle.
      canvas.MoveTo(printer.XPos(left + width / 2), box.Top);
      canvas.LineTo(printer.XPos(left + width / 2), box.Bottom);
      break;
    case bxsHorLine:
      canvas.MoveTo(box.Left, printer.YPos(top + height / 2));
      canvas.LineTo(box.Right, printer.YPos(top + height / 2));
      break;
    default: DrawShapeFigure(canvas, shape, box, corner); break;
  }
}

void bx::PaintShapeFace(TCanvas& canvas, TBxShapeType shape, int width, int height, int corner) {
  switch (shape) {
    case bxsRectangle:
    case bxsCircle:
    // Filled figures use the full face; line figures use width - 1 and height - 1 so lines on the
    // far edges fall on the last pixel column and row.
    case bxsRoundRect: DrawShapeFigure(canvas, shape, Rect(0, 0, width, height), corner); break;
    default: DrawShapeFigure(canvas, shape, Rect(0, 0, width - 1, height - 1), corner); break;
  }
}

// ---- TBxImage ----

TBxImage::TBxImage(TComponent* owner) : TBxPrintable(owner), picture_(std::make_unique<TPicture>()) {
  // Any change to the picture runs PictureChanged.
  picture_->SetOnChange([this] { PictureChanged(); });
  SetBounds(Left(), Top(), 105, 105);
}

// The handler is cleared first so the picture's later destruction does not call back into this
// control.
TBxImage::~TBxImage() { picture_->SetOnChange(nullptr); }

void TBxImage::PictureChanged() {
  const int pw = picture_->Width(), ph = picture_->Height();
  // Auto size follows only a picture with both sides positive; an empty picture leaves the bounds
  // as they are.
  if (auto_size_ && pw > 0 && ph > 0) SetBounds(Left(), Top(), pw, ph);
  // The control is opaque only for a bitmap at least as large as the control; any other picture
  // leaves it transparent.
  SetOpaque(dynamic_cast<TBitmap*>(picture_->Graphic()) && pw >= Width() && ph >= Height());
  Invalidate();
}

void TBxImage::SetAutoSize(bool value) {
  auto_size_ = value;
  PictureChanged();
}

void TBxImage::SetStretch(bool value) {
  stretch_ = value;
  PictureChanged();
}

void TBxImage::SetCenter(bool value) {
  center_ = value;
  PictureChanged();
}

TCanvas* TBxImage::Canvas() {
  if (picture_->Empty()) {
    // At least 1 × 1, so a control of zero size still gets a bitmap.
    TBitmap empty(std::max(1, Width()), std::max(1, Height()));
    picture_->SetGraphic(&empty);
  }
  auto* bitmap = dynamic_cast<TBitmap*>(picture_->Graphic());
  return bitmap ? bitmap->Canvas() : nullptr;
}

void TBxImage::DrawPicture(TCanvas& canvas, const TPicture& picture, const TRect& box, bool stretch, bool center,
                           double factorX, double factorY, std::optional<TSize> extent) {
  const TGraphic* graphic = picture.Graphic();
  // A missing or empty graphic draws nothing and leaves the clip untouched.
  if (!graphic || graphic->Empty()) return;
  if (stretch) {
    canvas.StretchDraw(box, *graphic);
    return;
  }
  // Natural size: the picture's pixels taken as screen pixels.
  const double ppi = gfx::ScreenPixelsPerInch();
  // Natural size in device pixels: screen pixels become 0.1 mm, then are multiplied by the factor.
  // Example: 96 pixels at 96 ppi is 254 units, and at factor 2 that is 508 pixels.
  const int width = bx::Rounded(graphic->Width() / ppi * 254 * factorX);
  const int height = bx::Rounded(graphic->Height() / ppi * 254 * factorY);
  int x = box.Left, y = box.Top;
  if (center) {
    const TSize room = extent.value_or(TSize{box.Width(), box.Height()});
    // A picture larger than the room gets a negative offset, and the clip then trims it on both
    // sides.
    x += (room.cx - width) / 2;
    y += (room.cy - height) / 2;
  }
  const TRect dest = Bounds(x, y, width, height);
  // The clip is removed on both the normal and the throwing path, and the exception is passed on.
  canvas.IntersectClipRect(box);
  try {
    if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic)) {
      // Monochrome bitmaps stretch colour-on-colour and others use halftone; the previous mode is
      // restored afterwards.
      int savedMode = canvas.StretchBltMode();
      canvas.SetStretchBltMode(bitmap->Monochrome() ? COLORONCOLOR : HALFTONE);
      canvas.StretchImage(dest, bitmap->Image(), Rect(0, 0, bitmap->Width(), bitmap->Height()), SRCCOPY,
                          bitmap->Monochrome());
      canvas.SetStretchBltMode(savedMode);
    } else {
      canvas.StretchDraw(dest, *graphic);
    }
  } catch (...) {
    canvas.RemoveClip();
    throw;
  }
  canvas.RemoveClip();
}

void TBxImage::Print(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  // Without a printer nothing prints, not even the frame.
  if (!printer) return;
  HandToFilter(x, y);
  TCanvas* canvas = printer->Canvas();
  if (FinalPass() && canvas) {
    const TBxPlace p = PagePlace(x, y);
    const TRect box = DeviceRect(x, y);
    // Centring works on the extents of the control's size, as sizes
    // convert; the clip is the box between the converted corners.
    const TSize extent{printer->XSize(p.Width), printer->YSize(p.Height)};
    try {
      DrawPicture(*canvas, *picture_, box, stretch_, center_, printer->XFactor(), printer->YFactor(), extent);
    } catch (const std::exception&) {
      // A picture that cannot be drawn leaves its box empty; the page goes on.
    }
  }
  // The frame prints after the picture, so it lies over it.
  TBxPrintable::Print(x, y);
}

void TBxImage::Paint(TCanvas& canvas) {
  if (IsPrinting()) return;
  const int w = Width(), h = Height();
  canvas.Pen()->SetStyle(psDash);
  canvas.Pen()->SetColor(clBlack);
  canvas.Brush()->SetStyle(bsClear);
  // A dashed outline marks the control's face at design time.
  canvas.Rectangle(0, 0, w, h);
  canvas.Pen()->SetStyle(psSolid);
  // At design time a pixel of the picture is a screen pixel at the zoom.
  const double factor = gfx::ScreenPixelsPerInch() / 254.0 * Zoom() / 100;
  try {
    // An error while drawing on screen leaves only the outline.
    DrawPicture(canvas, *picture_, Rect(0, 0, w, h), stretch_, center_, factor, factor);
  } catch (const std::exception&) {
  }
}
