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

class TBxHRule : public TBxPrintable {
 public:
  explicit TBxHRule(TComponent* owner);

  TBrush* Brush() { return &brush_; }
  void SetBrush(const TBrush& value) { brush_.Assign(value); }
  TPen* Pen() { return &pen_; }
  void SetPen(const TPen& value) { pen_.Assign(value); }
  // Kept with the control for the layouts that set it.
  int VertAdjust() const { return vert_adjust_; }
  void SetVertAdjust(int value) { vert_adjust_ = value; }

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  TBrush brush_;
  TPen pen_;
  int vert_adjust_ = 0;
};

class TBxPDFShape : public TBxPrintable {
 public:
  explicit TBxPDFShape(TComponent* owner);

  TBrush* Brush() { return &brush_; }
  void SetBrush(const TBrush& value) { brush_.Assign(value); }
  TPen* Pen() { return &pen_; }
  void SetPen(const TPen& value) { pen_.Assign(value); }
  int VertAdjust() const { return vert_adjust_; }
  void SetVertAdjust(int value) { vert_adjust_ = value; }
  // The first six kinds are drawn (rectangle to the pair of vertical
  // lines); the others draw nothing.
  TBxShapeType ShapeType() const { return shape_type_; }
  void SetShapeType(TBxShapeType value);

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  bool Drawn() const { return shape_type_ <= bxsRightAndLeft; }

  TBrush brush_;
  TPen pen_;
  int vert_adjust_ = 0;
  TBxShapeType shape_type_ = bxsRectangle;
};

enum TFitMode { fmProportional, fmKeepWidth, fmKeepHeight, fmInsideProp };

class TBxGrDBImage : public TBxPrintable {
 public:
  explicit TBxGrDBImage(TComponent* owner);
  ~TBxGrDBImage() override;

  TField* Field() const { return link_.Field(); }
  TDataSet* DataSet() const { return link_.DataSet(); }
  void SetDataSet(TDataSet* value) { link_.SetDataSet(value); }
  const String& DataField() const { return link_.DataField(); }
  void SetDataField(const String& value) { link_.SetDataField(value); }
  TPicture* Picture() const { return picture_.get(); }
  void SetPicture(const TPicture& value) { picture_->Assign(value); }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool ClipImage() const { return clip_image_; }
  void SetClipImage(bool value) { clip_image_ = value; }
  TFitMode FitMode() const { return fit_mode_; }
  void SetFitMode(TFitMode value) { fit_mode_ = value; }
  // Worked out at each print.
  bool KeepWidth() const { return keep_width_; }
  bool KeepHeight() const { return keep_height_; }
  void LoadPicture();

  void Prepare() override;
  void Unprepare() override;
  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // The device box the picture is fitted into by the fit mode (sets the
  // keep flags); `natural` is the picture's natural size and `control` the
  // control's, both in device pixels.
  TRect FitBox(TBxPrinter& printer, const TBxPlace& place, TRect box, const TPicture& picture, TSize natural,
               TSize control);
  void DrawFitted(TBxPrinter& printer, TCanvas& canvas, const TBxPlace& place, const TPicture& picture,
                  bx::TBlobPicture loaded);

  bx::TBxFieldLink link_{*this};
  std::unique_ptr<TPicture> picture_;
  bool stretch_ = false;
  bool center_ = true;
  bool picture_loaded_ = false;
  bool clip_image_ = false;
  bool keep_width_ = false;
  bool keep_height_ = false;
  TFitMode fit_mode_ = fmProportional;
};
