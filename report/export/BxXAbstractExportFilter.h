// The base of the XML report document writer: an export filter that owns
// its output file, copies the report font at the start and measures a
// character grid from it (a character is the font's size in points, in
// 0.1 mm, both ways), keeps the font of the text being written, and collects
// the document's lines (`AddLine`). It writes nothing itself.
//
// Its text encoding is one setting for the whole process, behind a lock.
#pragma once

#include <memory>

#include "report/engine/BxExportFilter.h"
#include "report/export/BxTextGrid.h"

class TStream;

class TBxXAbstractExportFilter : public TBxExportFilter, public bx::TTextGrid {
 public:
  explicit TBxXAbstractExportFilter(String fileName = String());
  ~TBxXAbstractExportFilter() override;

  String GetName() const override;
  String GetDescription() const override;
  String GetFileExtension() const override;

  void Start(int paperWidth, int paperHeight, TFont* font) override;
  void Finish() override;
  void NewPage() override;
  void EndPage() override;
  void AcceptGraphic(double xoff, double yoff, TControl* control) override;
  void AcceptBand(TControl* band, double xoff, double yoff, double expanded) override;
  void TextOut(double x, double y, TFont* font, TColor bgColor, TAlignment alignment, const String& text) override;

  // Creates (or empties) the file.
  virtual void CreateStream(const String& fileName);
  virtual void CloseStream();
  virtual void ProcessPage();
  virtual void StorePage();

  // The process-wide setting, seen through any instance.
  TTextEncoding TextEncoding() const;
  void SetTextEncoding(TTextEncoding value);

  TStream* Stream() const { return FStream.get(); }
  TFont* Font() const { return FFont.get(); }
  TFont* ActiveFont() const { return FActiveFont.get(); }

 protected:
  // Appends a non-empty line to the document; an empty one is dropped.
  void AddLine(const String& line);

  std::unique_ptr<TStream> FStream;
  std::unique_ptr<TFont> FFont;
  std::unique_ptr<TFont> FActiveFont;
};
