// Further printables: `TBxHRule`, a horizontal rule across the control;
// `TBxPDFShape`, a shape with its own pen and brush that only a filter
// taking the PDF-only graphics receives when exporting; and `TBxGrDBImage`,
// the picture of a blob field fitted into its box (`FitMode`) and clipped.
//
// The fitted picture's centring and inside-proportional extents are worked
// out in device pixels, the picture's natural size converted as the
// image's is (pixels of the virtual screen to 0.1 mm to device pixels), so
// a fitted picture lands on the same place of the paper at any resolution.
#pragma once

#include <memory>

#include "report/engine/BxCtrls.h"
#include "report/engine/BxDBImage.h"

namespace bx {

// A printable with its own pen and brush (their changes repaint it) and the
// `VertAdjust` the layouts store with it.
class TPenAndBrush : public TBxPrintable {
 public:
  explicit TPenAndBrush(TComponent* owner);

  TBrush* Brush() { return &brush_; }
  void SetBrush(const TBrush& value) { brush_.Assign(value); }
  TPen* Pen() { return &pen_; }
  void SetPen(const TPen& value) { pen_.Assign(value); }
  int VertAdjust() const { return vert_adjust_; }
  void SetVertAdjust(int value) { vert_adjust_ = value; }

 protected:
  // The canvas takes the control's brush and pen.
  void Select(TCanvas& canvas) const {
    canvas.SetBrush(brush_);
    canvas.SetPen(pen_);
  }

 private:
  TBrush brush_;
  TPen pen_;
  int vert_adjust_ = 0;
};

}  // namespace bx

class TBxHRule : public bx::TPenAndBrush {
 public:
  using TPenAndBrush::TPenAndBrush;

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;
};

class TBxPDFShape : public bx::TPenAndBrush {
 public:
  using TPenAndBrush::TPenAndBrush;

  // The first six kinds are drawn (rectangle to the pair of vertical
  // lines); the others draw nothing.
  TBxShapeType ShapeType() const { return shape_type_; }
  void SetShapeType(TBxShapeType value);

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  bool Drawn() const { return shape_type_ <= bxsRightAndLeft; }

  TBxShapeType shape_type_ = bxsRectangle;
};

enum TFitMode { fmProportional, fmKeepWidth, fmKeepHeight, fmInsideProp };

class TBxGrDBImage : public bx::TDataPicture {
 public:
  using TDataPicture::TDataPicture;

  bool ClipImage() const { return clip_image_; }
  void SetClipImage(bool value) { clip_image_ = value; }
  TFitMode FitMode() const { return fit_mode_; }
  void SetFitMode(TFitMode value) { fit_mode_ = value; }
  // Worked out at each print.
  bool KeepWidth() const { return keep_width_; }
  bool KeepHeight() const { return keep_height_; }

  void Print(int x, int y) override;

 private:
  // The device box the picture is fitted into by the fit mode (sets the
  // keep flags); `natural` is the picture's natural size and `control` the
  // control's, both in device pixels.
  TRect FitBox(TBxPrinter& printer, const TBxPlace& place, TRect box, const TPicture& picture, TSize natural,
               TSize control);
  void DrawFitted(TBxPrinter& printer, TCanvas& canvas, const TBxPlace& place, const TPicture& picture,
                  bx::TBlobPicture loaded);

  bool clip_image_ = false;
  bool keep_width_ = false;
  bool keep_height_ = false;
  TFitMode fit_mode_ = fmProportional;
};
