// The XML report document writer: an export filter that turns a report run
// into an XML report document, the pages of one run as positioned items
// (text runs, shapes, pictures and band areas) under a header.
//
// The document is collected as lines while the report runs and written at
// the end (`Finish`) in the process-wide text encoding, each line ended by
// CR LF, to the file or, without a file name, to a memory stream the caller
// reads from `Stream`. Numbers are written with the process's decimal
// separator; readers take "." and "," alike.
//
// Each text item carries the name of the text control printing it and the
// detail number, as the report run publishes them on its thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "report/export/BxXAbstractExportFilter.h"

class TBitmap;

// Asked for each picture before it is written: a handler that sets
// `IncludeByRef` makes the item refer to `ImageURL` instead of holding the
// picture.
using TBxXImageURLNeeded = std::function<void(TObject* sender, TControl* imageCtrl, String& imageURL, bool& includeByRef)>;

class TBxXDocumentFilter : public TBxXAbstractExportFilter {
 public:
  explicit TBxXDocumentFilter(String fileName = String());
  ~TBxXDocumentFilter() override;

  String GetName() const override;
  String GetDescription() const override;
  String GetFileExtension() const override;
  bool GetStreaming() const override { return false; }

  void Start(int paperWidth, int paperHeight, TFont* font) override;
  void NewPage() override;
  void TextOut(double x, double y, TFont* font, TColor bgColor, TAlignment alignment, const String& text) override;
  void AcceptGraphic(double xoff, double yoff, TControl* control) override;
  void AcceptBand(TControl* band, double xoff, double yoff, double expanded) override;
  // Writes the document, unless `Concatenating`.
  void Finish() override;
  void EndConcat();

  // Always a new memory stream, which the caller reads.
  void CreateStream(const String& fileName) override;
  void CloseStream() override;
  void ProcessPage() override;

  void SetDocumentProperties(const String& author, const String& title, const String& copyright);
  // The declaration, the style-sheet instruction and the document type
  // definition, appended to the list.
  void LoadDTD(std::vector<String>& list) const;
  // A complete document without pages.
  void NewDocument(std::vector<String>& doclist, const String& papername, int orient2, double paperHeight,
                   double paperWidth) const;

  // ---- properties ----
  // When the file name is empty, `Stream` holds the document after
  // `Finish` (unless `FreeStream`, which drops it); the caller may take it.
  std::unique_ptr<TStream> TakeStream() { return std::move(FStream); }
  bool FreeStream() const { return FFreeStream; }
  void SetFreeStream(bool value) { FFreeStream = value; }
  const String& Orientation() const { return FOrientation; }
  void SetOrientation(const String& value) { FOrientation = value; }
  const String& Creator() const { return FCreator; }
  void SetCreator(const String& value) { FCreator = value; }
  const String& Author() const { return FAuthor; }
  void SetAuthor(const String& value) { FAuthor = value; }
  const String& Title() const { return FTitle; }
  void SetTitle(const String& value) { FTitle = value; }
  const String& DocDate() const { return FDocDate; }
  void SetDocDate(const String& value) { FDocDate = value; }
  const String& Copyright() const { return FCopyright; }
  void SetCopyright(const String& value) { FCopyright = value; }
  const String& DocType() const { return FDocType; }
  void SetDocType(const String& value) { FDocType = value; }
  const String& XLEncoding() const { return FXLEncoding; }
  void SetXLEncoding(const String& value) { FXLEncoding = value; }
  const String& XLStyleURL() const { return FXLStyleURL; }
  void SetXLStyleURL(const String& value) { FXLStyleURL = value; }
  bool CompressImages() const { return FCompressImages; }
  void SetCompressImages(bool value) { FCompressImages = value; }
  bool DoImages() const { return FDoImages; }
  void SetDoImages(bool value) { FDoImages = value; }
  bool Concatenating() const { return FConcatenating; }
  void SetConcatenating(bool value) { FConcatenating = value; }
  TBxXImageURLNeeded OnImageURLNeeded;

  double VertLineAdjust = 0;
  double HorizLineAdjust = 0;
  double LeftMarginAdjust = 0;

  // The lines collected so far.
  const std::vector<String>& Lines() { return FinalDoc(); }

 private:
  void Header(std::vector<String>& list, double widthMM, double heightMM) const;
  void AcceptShape(double x, double y, TControl* control);
  void AcceptPicture(double x, double y, TControl* control);
  // Appends the picture's data lines.
  void AddPictureData(const TBitmap& bitmap);

  bool FFreeStream = false;
  int FLastRecordNum = 0;
  int FNextPicNum = 0;
  int FPagenumber = 1;
  String FDocType;
  String FCreator;
  String FTitle;
  String FAuthor;
  String FDocDate;
  String FCopyright;
  String FOrientation;
  String FXLStyleURL;
  bool FConcatenating = false;
  bool FCompressImages = true;
  String FXLEncoding;
  int FCodepage = 0;
  bool FDoImages = true;
  bool FPageOpen = false;
};
