#include "report/engine/BxDBImage.h"

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxScreen.h"
#include "platform/os/Streams.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrntr.h"

namespace bx {

TBlobPicture LoadBlobPicture(TField* field, TPicture& picture) {
  picture.Clear();
  auto* blob = dynamic_cast<TBlobField*>(field);
  if (!blob) return TBlobPicture::NoBlob;
  try {
    std::vector<uint8_t> bytes = blob->AsBytes();
    if (bytes.empty()) return TBlobPicture::Empty;
    if (gfx::DetectPictureFormat(bytes) == gfx::TPictureFormat::Unknown) return TBlobPicture::Unusable;
    TMemoryStream stream(std::move(bytes));
    picture.LoadFromStream(stream);
  } catch (const std::exception&) {
    picture.Clear();
    return TBlobPicture::Unusable;
  }
  return picture.Empty() ? TBlobPicture::Unusable : TBlobPicture::Loaded;
}

void PaintFieldFace(TCanvas& canvas, TColor color, int width, int height, const String& label) {
  canvas.Brush()->SetStyle(bsSolid);
  canvas.Brush()->SetColor(color);
  canvas.FillRect(Rect(0, 0, width, height));
  const String caption = u"(" + label + u")";
  canvas.TextOut((width - canvas.TextWidth(caption)) / 2, (height - canvas.TextHeight(caption)) / 2, caption);
}

}  // namespace bx

TBxDBImage::TBxDBImage(TComponent* owner) : TBxPrintable(owner), picture_(std::make_unique<TPicture>()) {
  SetOpaque(true);
  picture_->SetOnChange([this] {
    picture_loaded_ = true;
    Invalidate();
  });
  SetBounds(Left(), Top(), 105, 105);
}

TBxDBImage::~TBxDBImage() { picture_->SetOnChange(nullptr); }

void TBxDBImage::Notification(TComponent* component, TOperation operation) {
  TBxPrintable::Notification(component, operation);
  if (operation == opRemove) link_.Forget(component);
}

void TBxDBImage::SetStretch(bool value) {
  if (value == stretch_) return;
  stretch_ = value;
  Invalidate();
}

void TBxDBImage::SetCenter(bool value) {
  if (value == center_) return;
  center_ = value;
  Invalidate();
}

void TBxDBImage::LoadPicture() {
  if (picture_loaded_) return;
  TPicture loaded;
  if (bx::LoadBlobPicture(link_.Field(), loaded) == bx::TBlobPicture::Loaded) picture_->Assign(loaded);
}

void TBxDBImage::Prepare() {
  TBxPrintable::Prepare();
  link_.Lookup();
}

void TBxDBImage::Unprepare() {
  link_.Drop();
  TBxPrintable::Unprepare();
}

void TBxDBImage::GetExpandedHeight(double& height) {
  height = Height();
  TPicture picture;
  if (bx::LoadBlobPicture(link_.Field(), picture) == bx::TBlobPicture::Loaded) height = picture.Height();
}

void TBxDBImage::Print(int x, int y) {
  TBxPrinter* printer = BxPrinter();
  if (!printer) return;
  HandToFilter(x, y);
  TCanvas* canvas = printer->Canvas();
  if (FinalPass() && canvas) {
    canvas->Brush()->SetStyle(bsSolid);
    canvas->Brush()->SetColor(Color());
    TPicture picture;
    const bx::TBlobPicture loaded = bx::LoadBlobPicture(link_.Field(), picture);
    const TBxPlace p = PagePlace(x, y);
    const TRect box = DeviceRect(x, y);
    try {
      if (loaded == bx::TBlobPicture::Empty && stretch_) {
        canvas->FillRect(box);
      } else if (loaded == bx::TBlobPicture::Loaded) {
        const TSize extent{printer->XSize(p.Width), printer->YSize(p.Height)};
        TBxImage::DrawPicture(*canvas, picture, box, stretch_, center_, printer->XFactor(), printer->YFactor(), extent);
      }
    } catch (const std::exception&) {
      // A picture that cannot be drawn leaves its box empty; the page goes on.
    }
  }
  TBxPrintable::Print(x, y);
}

void TBxDBImage::Paint(TCanvas& canvas) {
  if (IsPrinting()) return;
  bx::PaintFieldFace(canvas, Color(), Width(), Height(), link_.Label(Name()));
}
