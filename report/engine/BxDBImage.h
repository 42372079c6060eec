// The data picture: `TBxDBImage` prints the picture stored in a blob field
// of the current record, stretched into its box or at its natural size
// (centred or at the top left, clipped to the box), and hands itself to an
// exporting report's filter.
//
// A blob's picture is told from its first bytes: a bitmap, a JPEG image or
// an enhanced metafile. Anything else, and a picture that cannot be decoded,
// draws nothing but the frame; an empty blob with `Stretch` fills the box
// with the control's colour. Decoding is bounded by the graphics layer's
// ceiling of decoded pictures.
#pragma once

#include <functional>
#include <memory>

#include "report/engine/BxCtrls.h"
#include "report/engine/BxFieldLink.h"

namespace bx {

enum class TBlobPicture {
  NoBlob,    // no field, or not a blob field
  Empty,     // an empty blob
  Loaded,    // a picture
  Unusable,  // bytes of another kind, or a picture that cannot be decoded
};

// Loads the picture of a blob field's current value into `picture`
// (cleared first); never raises for the field's content.
TBlobPicture LoadBlobPicture(TField* field, TPicture& picture);

// The design-time face of the data-bound pictures: the client area in the
// control's colour with "(" + label + ")" centred.
void PaintFieldFace(TCanvas& canvas, TColor color, int width, int height, const String& label);

}  // namespace bx

namespace bx {

// What the data-bound pictures share: the data set and field, the picture
// shown in the designer (loaded once from the blob by `LoadPicture`),
// `Stretch` and `Center`, and the designer face.
class TDataPicture : public TBxPrintable {
 public:
  explicit TDataPicture(TComponent* owner);
  ~TDataPicture() override;

  TDataSet* DataSet() const { return link_.DataSet(); }
  void SetDataSet(TDataSet* value) { link_.SetDataSet(value); }
  const String& DataField() const { return link_.DataField(); }
  void SetDataField(const String& value) { link_.SetDataField(value); }
  // The bound field during a run.
  TField* Field() const { return link_.Field(); }
  // Used for display in the designer.
  TPicture* Picture() const { return picture_.get(); }
  void SetPicture(const TPicture& value) { picture_->Assign(value); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  // Unless a picture was loaded already, the blob field's content becomes
  // the picture.
  void LoadPicture();

  void Prepare() override;
  void Unprepare() override;
  void Paint(TCanvas& canvas) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // On the final pass with a page open: the canvas's brush takes the
  // control's colour, the record's picture is loaded into `picture`, and
  // `draw` draws it (a picture that cannot be drawn leaves the box empty).
  // Then the frame.
  using TDrawPicture = std::function<void(TBxPrinter&, TCanvas&, const TPicture&, TBlobPicture)>;
  void PrintPicture(int x, int y, const TDrawPicture& draw);

 private:
  TBxFieldLink link_{*this};
  std::unique_ptr<TPicture> picture_;
  bool stretch_ = false;
  bool center_ = true;
  bool picture_loaded_ = false;
};

}  // namespace bx

class TBxDBImage : public bx::TDataPicture {
 public:
  using TDataPicture::TDataPicture;

  // The control's height; for a blob field, the height of its picture.
  void GetExpandedHeight(double& height) override;
  void Print(int x, int y) override;
};
