// The base of the PDF filters: an export filter with an output stream, the
// measures of a character grid and the page-processed flag, and two hooks
// that open and close the output. It writes nothing itself.
//
// Two settings belong to every PDF filter of the process at once: the code
// page the file is written in (`Codepage`, a text that should hold a code
// page number; it starts as the process's ANSI code page) and the text
// encoding. Changing them on one filter changes them for all; a lock keeps
// reports exported on several threads from tearing them.
#pragma once

#include "report/engine/BxExportFilter.h"
#include "report/export/BxTextGrid.h"

class TStream;

class TBxPAbstractExportFilter : public TBxExportFilter, public bx::TTextGrid {
 public:
  explicit TBxPAbstractExportFilter(String fileName = String());

  String GetName() const override;
  String GetDescription() const override;
  String GetFileExtension() const override;

  void NewPage() override;
  void EndPage() override;
  void AcceptGraphic(double xoff, double yoff, TControl* control) override;
  void TextOut(double x, double y, TFont* font, TColor bgColor, TAlignment alignment, const String& text) override;

  // Opens the output for the file name; nothing here.
  virtual void CreateStream(const String& fileName);
  virtual void CloseStream();
  // Marks the page processed, then stores it.
  virtual void ProcessPage();
  virtual void StorePage();

  // The process-wide settings, seen through any instance.
  String Codepage() const;
  void SetCodepage(const String& value);
  TTextEncoding TextEncoding() const;
  void SetTextEncoding(TTextEncoding value);

  TStream* Stream() const { return FStream; }

  // A width factor for shapes.
  double BGHFactor = 1.0;

 protected:
  TStream* FStream = nullptr;
};

namespace bx {

// The code page a PDF file is written in: the trimmed `Codepage` setting
// as a number, or 1252 when it is not one.
int PdfFileCodePage(const String& codepage);

}  // namespace bx
