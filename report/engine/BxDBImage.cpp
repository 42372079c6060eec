/*
 * Loads the picture stored in a blob field's current value and prints it. `LoadBlobPicture` sorts
 * each outcome into no blob, empty, loaded or unusable, and never raises for the field's content.
 * `TDataPicture` holds the field link, a designer picture and the `Stretch` and `Center` flags.
 * `Prepare` looks the field up and `Unprepare` drops it. On each final pass with a page open,
 * `PrintPicture` reloads the current record's picture and hands it to a drawing callback, then
 * prints the frame. `TBxDBImage` supplies that callback: it fills the box for an empty stretched
 * blob, or draws a loaded picture scaled by the printer's factors.
 */
#include "report/engine/BxDBImage.h"

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/Streams.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrntr.h"

namespace bx {

// The picture is cleared first, so every outcome but `Loaded` leaves it empty, including the early
// returns.
TBlobPicture LoadBlobPicture(TField* field, TPicture& picture) {
  picture.Clear();
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) return TBlobPicture::NoBlob;
  try {
    std::vector<uint8_t> bytes = blob->AsBytes();
    if (bytes.empty()) return TBlobPicture::Empty;
    // Bytes of an unknown kind are rejected by their leading bytes before any decoding is tried.
    if (gfx::DetectPictureFormat(bytes) == gfx::TPictureFormat::Unknown) return TBlobPicture::Unusable;
    TMemoryStream stream(std::move(bytes));
    picture.LoadFromStream(stream);
  } catch (const std::exception&) {
    // Clears again so that a partly decoded picture does not survive the failure.
    picture.Clear();
    return TBlobPicture::Unusable;
  }
  // A stream that decodes to nothing counts as unusable, so `Loaded` always means a non-empty
  // picture.
  return picture.Empty() ? TBlobPicture::Unusable : TBlobPicture::Loaded;
}

void PaintFieldFace(TCanvas& canvas, TColor color, int width, int height, const String& label) {
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(color);
  canvas.FillRect(Rect(0, 0, width, height));
  const String caption = u"(" + label + u")";
  // Centres the caption: a 105-wide face with a 45-wide caption starts it at x = (105 - 45) / 2 =
  // 30.
  canvas.TextOut((width - canvas.TextWidth(caption)) / 2, (height - canvas.TextHeight(caption)) / 2, caption);
}

}  // namespace bx

bx::TDataPicture::TDataPicture(TComponent* owner) : TBxPrintable(owner), picture_(std::make_unique<TPicture>()) {
  SetOpaque(true);
  // Any change the picture reports, including one made in the designer, marks it loaded, so
  // `LoadPicture` will not overwrite it afterwards.
  picture_->SetOnChange([this] {
    picture_loaded_ = true;
    Invalidate();
  });
  SetBounds(Left(), Top(), 105, 105);
}

// The handler captures `this`, so it is detached before the picture is destroyed after this body
// runs.
bx::TDataPicture::~TDataPicture() { picture_->SetOnChange(nullptr); }

void bx::TDataPicture::Notification(TComponent* component, TOperation operation) {
  TBxPrintable::Notification(component, operation);
  if (operation == opRemove) link_.Forget(component);
}

void bx::TDataPicture::SetStretch(bool value) {
  if (value == stretch_) return;
  stretch_ = value;
  Invalidate();
}

void bx::TDataPicture::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Invalidate();
}

void bx::TDataPicture::LoadPicture() {
  if (picture_loaded_) return;
  TPicture loaded;
  // Only a `Loaded` result replaces the designer picture; an empty or unusable blob leaves the
  // current one as it is.
  if (LoadBlobPicture(link_.Field(), loaded) == TBlobPicture::Loaded) picture_->Assign(loaded);
}

void bx::TDataPicture::Prepare() {
  TBxPrintable::Prepare();
  link_.Lookup();
}

void bx::TDataPicture::Unprepare() {
  link_.Drop();
  TBxPrintable::Unprepare();
}

void bx::TDataPicture::Paint(TCanvas& canvas) {
  // While printing, output goes through `PrintPicture`, so the designer face is not painted.
  if (IsPrinting()) return;
  PaintFieldFace(canvas, Color(), Width(), Height(), link_.Label(Name()));
}

void bx::TDataPicture::PrintPicture(int x, int y, const TDrawPicture& draw) {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return;
  TCanvas* canvas = printer->Canvas();
  // Earlier passes skip loading and drawing and go straight to the frame; the brush is set first
  // so that `FillRect` in the callback uses the control's colour.
  if (FinalPass() && canvas) {
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(Color());
    TPicture picture;
    // Loaded afresh from the current record on every print; the designer picture is never used
    // here.
    const TBlobPicture loaded = LoadBlobPicture(Field(), picture);
    try {
      draw(*printer, *canvas, picture, loaded);
    } catch (const std::exception&) {
      // A picture that cannot be drawn leaves its box empty; the page goes on.
    }
  }
  TBxPrintable::Print(x, y);
}

// ---- TBxDBImage ----

void TBxDBImage::GetExpandedHeight(double& height) {
  height = Height();
  TPicture picture;
  // Only a loaded picture changes the height, and its own height is what is reported.
  if (bx::LoadBlobPicture(Field(), picture) == bx::TBlobPicture::Loaded) height = picture.Height();
}

void TBxDBImage::Print(int x, int y) {
  if (!BxPrinter()) return;
  HandToFilter(x, y);
  const TBxPlace p = PagePlace(x, y);
  const TRect box = DeviceRect(x, y);
  PrintPicture(x, y, [&](TBxPrinter& printer, TCanvas& canvas, const TPicture& picture, bx::TBlobPicture loaded) {
    // An empty blob without `Stretch`, a missing blob field and unusable bytes all draw nothing,
    // which leaves only the frame.
    if (loaded == bx::TBlobPicture::Empty && Stretch()) {
      canvas.FillRect(box);
    } else if (loaded == bx::TBlobPicture::Loaded) {
      const TSize extent{printer.XSize(p.Width), printer.YSize(p.Height)};
      TBxImage::DrawPicture(canvas, picture, box, Stretch(), Center(), printer.XFactor(), printer.YFactor(), extent);
    }
  });
}
