// Label controls: the text printable of the report engine.
//
// `TBxCustomLabel` turns its caption (or its list of lines) into formatted
// lines that fit the control's width, prints them line by line on the run's
// printer, grows its band while the text does not fit and it may stretch,
// and goes on from the first unprinted line when the band continues on the
// next page. While the report exports, each line goes to the filter instead.
// `TBxLabel` is the plain caption label; the data-bound controls derive from
// the custom label and only change what the caption is.
//
// Widths are measured in screen pixels at the report's zoom, from the widths
// of single characters summed up, so that formatting takes time linear in
// the text's length whatever the text.
#pragma once

#include <functional>
#include <vector>

#include "report/engine/BxCtrls.h"

class TBxCustomBand;

enum TWrapStyle { BreakOnSpaces, BreakAnywhere };

// Called with the label and the text it is about to print, which the
// handler may change (and the label's font with it).
using TBxLabelOnPrintEvent = std::function<void(TObject* sender, String& text)>;

namespace bx {
// The name of the text control being printed on this thread (a run and its
// filter work on one thread); the XML document writer names its text items
// with it. Emptied when the report engine shuts down.
String PrintingControlName();
void SetPrintingControlName(const String& value);
}  // namespace bx

class TBxCustomLabel : public TBxPrintable {
 public:
  explicit TBxCustomLabel(TComponent* owner);
  ~TBxCustomLabel() override;

  virtual bool GetCaptionBased() const { return FCaptionBased; }
  virtual void FormatLines();
  // The stored "FontSize": the font's size goes out, a size read is kept
  // and applied once loading ends.
  virtual void ReadFontSize(int value) { FFontSize = value; }
  virtual int WriteFontSize() const { return Font()->Size(); }

  // ---- properties ----
  const String& Caption() const { return FCaption; }
  void SetCaption(const String& value);
  const String& Widecaption() const { return FWidecaption; }
  void SetWidecaption(const String& value);
  const std::vector<String>& Lines() const { return FLines; }
  void SetLines(const std::vector<String>& value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  bool AutoStretch() const { return FAutoStretch; }
  void SetAutoStretch(bool value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value);
  TWrapStyle WrapStyle() const { return FWrapStyle; }
  void SetWrapStyle(TWrapStyle value);
  bool FullJustify() const { return FFullJustify; }
  void SetFullJustify(bool value);
  int MaxBreakChars() const { return FMaxBreakChars; }
  void SetMaxBreakChars(int value) { FMaxBreakChars = value; }
  // Right-to-left reading: alignment mirrors and the text is laid out
  // right to left.
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool value);
  const TBxLabelOnPrintEvent& OnPrint() const { return FOnPrint; }
  void SetOnPrint(TBxLabelOnPrintEvent handler) { FOnPrint = std::move(handler); }
  const String& PrintCaption() const { return FPrintCaption; }
  const std::vector<String>& FormattedLines() const { return FFormattedLines; }
  bool Formatted() const { return DoneFormat; }
  int CurrentLine() const { return FCurrentLine; }
  // The font changed: the lines are formatted again.
  void FontChanged();

  // ---- the printable protocol ----
  void Prepare() override;
  void Unprepare() override;
  void Print(int x, int y) override;
  int64_t PrintProgress() const override { return FCurrentLine; }
  void SetName(const String& name) override;
  void SetParent(TWinControl* parent) override;
  void Loaded() override;
  void Paint(TCanvas& canvas) override;

 protected:
  bool FCaptionBased = true;
  // Sets the text formatted and printed without touching the caption (the
  // data-bound controls print their values).
  void SetPrintCaption(const String& value);
  // The alignment once right-to-left reading mirrors it.
  virtual TAlignment EffectiveAlignment() const;

 private:
  class Measurer;
  struct PrintState;
  // The lines are out of date: format them again and repaint.
  void Reformat();
  void FormatParagraphs(Measurer& measure, std::u16string_view text);
  void FormatPiece(Measurer& measure, std::u16string_view text);
  void FitBounds(Measurer& measure);
  bool RoomForLine(PrintState& state);
  void PrintLine(PrintState& state, const String& line);
  void PrintJustified(PrintState& state, const String& line);
  // Screen pixels of a frame line at the zoom (0 without a frame width).
  int FramePixels() const;

  bool DoneFormat = false;
  bool FAutoSize = true;
  bool FAutoStretch = false;
  String FCaption;
  String FWidecaption;
  TWrapStyle FWrapStyle = BreakOnSpaces;
  int FCurrentLine = 0;
  String FPrintCaption;
  String FWideprintcaption;
  int FFontSize = 0;
  std::vector<String> FFormattedLines;
  std::vector<String> FLines;
  TBxLabelOnPrintEvent FOnPrint;
  bool FWordWrap = true;
  bool FFullJustify = false;
  int FMaxBreakChars = 0;
  bool FRightToLeft = false;
  bool UpdatingBounds = false;
};

class TBxLabel : public TBxCustomLabel {
 public:
  using TBxCustomLabel::TBxCustomLabel;
  TBxClassRef<TBxPrintableEditor> GetEditorClass() const override;
};
