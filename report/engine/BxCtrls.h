// Printables: everything that prints inside a band or directly on a report.
//
// `TBxPrintable` keeps the control's position and size in report units and
// its frame, keeps both in step with the control's pixel bounds, aligns the
// control to its band on request, and defines the protocol a run drives it
// through: prepare, print (again on the next column or page while it is not
// finished), notify, unprepare, and the two queries for stretching and
// export. Printables are controls of the GUI class library that make no Qt
// widget: a report is never shown, and a run may go on a thread of its own.
// Their design-time faces are drawn on a canvas the caller gives.
//
// `TBxShape` draws a rectangle, an ellipse, lines or a rounded rectangle
// with its own pen and brush; `TBxImage` prints a picture it holds. While
// the report exports, both hand themselves to the filter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/graphics/GfxPictures.h"
#include "report/engine/BxClassRef.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxUnits.h"

class TBxPrinter;
class TBxPrintableEditor;

class TBxPrintable : public TCustomControl {
  // A band that gives up on a printable that cannot print on a fresh
  // column marks it finished.
  friend class TBxCustomBand;

 public:
  explicit TBxPrintable(TComponent* owner);
  ~TBxPrintable() override;

  // ---- the printable protocol ----
  virtual bool CanPrint() const;
  virtual TBxClassRef<TBxPrintableEditor> GetEditorClass() const;
  virtual void ApplyAlignToBand();
  virtual void Prepare();
  // X and Y: the band's origin in 0.1 mm.
  virtual void Print(int x, int y);
  // Operation 2: the band's size changed.
  virtual void Notify(TObject* sender, uint8_t operation);
  virtual void SetAlignment(TAlignment value);
  virtual void Unprepare();
  // In pixels at 96 per inch; the base never stretches and leaves it.
  virtual void GetExpandedHeight(double& height) {}
  virtual void GetFieldString(String& text) {}
  // How far the content has printed (the next line, the next character):
  // a pass that leaves a printable unfinished without moving this has
  // printed nothing. The base has no content of its own.
  virtual int64_t PrintProgress() const { return 0; }

  // ---- design-time placement ----
  void SetBounds(int left, int top, int width, int height) override;
  void SetParent(TWinControl* parent) override;
  void Loaded() override;
  virtual void Paint(TCanvas& canvas);
  // Marks the control as being loaded from a layout (until `Loaded`).
  void BeginLoading() { SetLoading(true); }

  TBxPrintableSize* Size() const { return size_.get(); }
  TBxFrame* Frame() const { return frame_.get(); }
  void SetFrame(const TBxFrame& frame);
  TAlignment Alignment() const { return alignment_; }
  bool AlignToBand() const { return align_to_band_; }
  void SetAlignToBand(bool value);
  bool Transparent() const { return !opaque_; }
  void SetTransparent(bool value);
  TCustomBrisaRep* ParentReport() const { return parent_report_; }
  void SetParentReport(TCustomBrisaRep* report);
  int Zoom() const { return size_->Zoom(); }
  void SetZoom(int value);
  int XLColumn() const { return xl_column_; }
  void SetXLColumn(int value) { xl_column_ = value; }
  TExportType ExportAs() const { return export_as_; }
  void SetExportAs(TExportType value) { export_as_ = value; }
  TBxClassRef<TBxPrintableEditor> EditorClass() const { return GetEditorClass(); }

  bool IsPrinting() const { return is_printing_; }
  bool PrintFinished() const { return print_finished_; }
  TBxPrinter* BxPrinter() const { return bx_printer_; }

 protected:
  // A report that goes away first is forgotten.
  void Notification(TComponent* component, TOperation operation) override;
  void SetPrintFinished(bool value) { print_finished_ = value; }
  // The opaque style: set by controls that cover their whole face.
  void SetOpaque(bool value) { opaque_ = value; }
  // The control's place on the page in 0.1 mm: its stored position plus
  // the band's origin, and its size.
  struct TBxPlace {
    double Left, Top, Width, Height;
  };
  TBxPlace PagePlace(int x, int y) const;
  // Where the control prints, as device pixels of the run's printer.
  TRect DeviceRect(int x, int y) const;
  // While the report exports: the control goes to the filter at its device position.
  void HandToFilter(int x, int y);
  // The report's export filter while it exports, else null.
  TBxExportFilter* ActiveFilter() const;
  bool FinalPass() const;
  // The pixel bounds seen while loading.
  int LoadedLeft = 0, LoadedTop = 0, LoadedWidth = 0, LoadedHeight = 0;

 private:
  void JoinReport(TCustomBrisaRep* report);

  std::unique_ptr<TBxPrintableSize> size_;
  std::unique_ptr<TBxFrame> frame_;
  TAlignment alignment_ = taLeftJustify;
  bool align_to_band_ = false;
  bool align_updating_ = false;
  // A printable starts transparent; controls that cover their face set the
  // opaque style.
  bool opaque_ = false;
  TCustomBrisaRep* parent_report_ = nullptr;
  TBxPrinter* bx_printer_ = nullptr;
  bool is_printing_ = false;
  bool print_finished_ = true;
  TExportType export_as_ = exptText;
  int xl_column_ = 0;
};

// The base of the design-time editors of printables (the expression
// builder's label and expression editors).
class TBxPrintableEditor : public TObject {
 public:
  explicit TBxPrintableEditor(TBxPrintable* control) : control_(control) {}

  virtual TColor GetColor() const { return 0; }
  virtual TFont* GetFont() const { return nullptr; }
  virtual String GetPrintableClass() const { return u"TBxPrintable"; }
  virtual String GetValue() const { return String(); }
  virtual String GetGlyphResName() const { return String(); }
  virtual String GetControlName() const { return String(); }
  virtual TAlignment GetAlignment() const { return taLeftJustify; }
  virtual void SetAlignment(TAlignment value) {}
  virtual void SetColor(TColor value) = 0;
  virtual void SetFont(const TFont& value) = 0;
  virtual void SetValue(const String& value) = 0;
  // True when the user accepted the edit.
  virtual bool ShowEditor() = 0;

  TBxPrintable* Control() const { return control_; }
  TAlignment Alignment() const { return GetAlignment(); }
  TColor Color() const { return GetColor(); }
  TFont* Font() const { return GetFont(); }
  String Value() const { return GetValue(); }
  String ControlName() const { return GetControlName(); }
  String GlyphResName() const { return GetGlyphResName(); }
  String PrintableClass() const { return GetPrintableClass(); }

 private:
  TBxPrintable* control_;
};

enum TBxShapeType {
  bxsRectangle, bxsCircle, bxsVertLine, bxsHorLine, bxsTopAndBottom, bxsRightAndLeft, bxsRoundRect,
  bxsLeftDiagonal, bxsRightDiagonal
};

class TBxShape : public TBxPrintable {
 public:
  explicit TBxShape(TComponent* owner);

  TBxShapeType Shape() const { return shape_; }
  void SetShape(TBxShapeType value);
  TBrush* Brush() { return &brush_; }
  void SetBrush(const TBrush& value) { brush_.Assign(value); }
  TPen* Pen() { return &pen_; }
  void SetPen(const TPen& value) { pen_.Assign(value); }
  // Corner size as a fraction of the width.
  float RoundFactor() const { return round_factor_; }
  void SetRoundFactor(float value);
  // Kept with the control for the layouts that set it; the shape does not use it.
  int VertAdjust() const { return vert_adjust_; }
  void SetVertAdjust(int value) { vert_adjust_ = value; }

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

 private:
  TBxShapeType shape_ = bxsRectangle;
  TBrush brush_;
  TPen pen_;
  float round_factor_ = 0;
  int vert_adjust_ = 0;
};

namespace bx {
// The figure of a shape inside a device box; `corner` is the rounded
// rectangle's corner extent.
void DrawShapeFigure(TCanvas& canvas, TBxShapeType shape, const TRect& box, int corner);
// The figure on a page: the corners of the place (0.1 mm) converted with the
// printer's positions, the middle lines on the converted middle.
void PrintShapeFigure(TBxPrinter& printer, TCanvas& canvas, TBxShapeType shape, double left, double top,
                      double width, double height, int corner);
// The figure over a control's face of `width` × `height` screen pixels.
void PaintShapeFace(TCanvas& canvas, TBxShapeType shape, int width, int height, int corner);
}  // namespace bx

class TBxImage : public TBxPrintable {
 public:
  explicit TBxImage(TComponent* owner);
  ~TBxImage() override;

  TPicture* Picture() const { return picture_.get(); }
  void SetPicture(const TPicture& value) { picture_->Assign(value); }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  // The picture's bitmap canvas; an empty picture first gets an empty
  // bitmap of the control's size. Null when the picture is not a bitmap.
  TCanvas* Canvas();

  void Print(int x, int y) override;
  void Paint(TCanvas& canvas) override;

  // Draws the picture into a device box as a page does: stretched, or at
  // its natural size converted with `factorX`/`factorY` (device pixels per
  // 0.1 mm), centred or at the top left, clipped to the box. Centring
  // works on `extent` (the converted size of the box), the box's own size
  // when none is given.
  static void DrawPicture(TCanvas& canvas, const TPicture& picture, const TRect& box, bool stretch, bool center,
                          double factorX, double factorY, std::optional<TSize> extent = std::nullopt);

 private:
  void PictureChanged();

  std::unique_ptr<TPicture> picture_;
  bool auto_size_ = false;
  bool stretch_ = false;
  bool center_ = false;
};
