// The PDF export filter: turns a report run into the pages of a PDF 1.3
// document.
//
// The report hands the filter each page's pieces through the export filter
// protocol: text runs (`TextOut`), shapes, rules and pictures
// (`AcceptGraphic`), page breaks (`NewPage`). Each piece becomes an item
// record (`TPDFItemRec`), and each item at once becomes lines of PDF
// content-stream operators in its page's text list or graphics list
// (`TPDFNote`). Positions are points from the page's top left as items and
// PDF coordinates (from the bottom left) in the lines. The file itself (the
// objects, fonts and cross-reference around those lines) is written at the
// end of the document.
//
// Numbers are always written with a point: the filter formats them itself
// and never touches the process's number settings, so exports on several
// threads and the user interface do not disturb each other.
//
// Pictures are read pixel by pixel into RGB samples, LZW-compressed when
// `CompressionOn`, and always ASCII85-encoded, so every line stays text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/DateTimeTypes.h"

#include "platform/graphics/GfxBitmap.h"
#include "report/export/BxPAbstractExportFilter.h"

class TCustomBrisaRep;
class TBxPrinter;
class TMemoryStream;
class TStream;

// A value outside the range an operation takes (too few custom widths).
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

enum TPDFItemType { IT_INVALID, IT_TEXT, IT_NEWPAGE, IT_GRAPHIC, IT_IMAGE };
enum TPDFShapeType { S_BOX, S_CIRCLE, S_HLINE, S_VLINE, S_OBLIQUE, S_TOPBOTTOM, S_LEFTRIGHT, S_RIGHTDIAG, S_LEFTDIAG };
enum TFontHandling { fhSubstitute, fhAutoEmbed, fhNoEmbedding };
// The reading order of the filter's texts.
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };

struct TRGBColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  friend bool operator==(const TRGBColor&, const TRGBColor&) = default;
};

// One text run, graphic, picture or page break.
struct TPDFItemRec {
  TPDFItemType ItemType = IT_INVALID;
  // Points from the page's left and top edge.
  double XPos = 0;
  double YPos = 0;
  String FontName;
  String FText;
  TFontCharset FontCharset = DEFAULT_CHARSET;
  int FontSize = 0;  // points
  TColor FColor = 0;
  bool fbold = false;
  bool fItalic = false;
  uint8_t FAlignment = 0;
  bool Filled = false;
  bool staticimage = false;
  double Width = 0;  // points
  double Height = 0;
  double thickness = 0;
  double xscale = 1;
  double yscale = 1;
  // The picture's encoded samples and the PDF filters that decode them.
  std::unique_ptr<TMemoryStream> imgstr;
  String ImageFilter;
  TPDFShapeType Shape = S_BOX;
  int pixelWidth = 0;
  int pixelHeight = 0;
  TRGBColor RGBStrokeColor;
  TRGBColor RGBFColor;  // fill and text
};

struct TPDFPages {
  double PageWidth = 0;  // points
  double PageHeight = 0;
};

// A page's lines under the page's number as name.
struct TPDFPageLines {
  String Name;
  std::vector<String> Lines;
};

// What the document holds until it is written.
struct TPDFNote {
  std::vector<TPDFPages> pages;
  std::vector<TPDFPageLines> pagetextfiles;
  std::vector<TPDFPageLines> pagegraphicsfiles;
  std::vector<String> textlengths;
  std::vector<String> graphicslengths;
  // Object offsets, filled while the file is written.
  std::vector<String> XRefBytes;
};

// A map of text keys to text values in two parallel lists. Keys compare
// without regard to case; a key may be added twice, and lookups see the
// first.
class TDictionary {
 public:
  void Add(const String& key, const String& value);
  // Empty when the key is not there.
  String Value(const String& key) const;
  bool KeyExists(const String& key) const { return IndexOf(key) >= 0; }
  void RemoveKey(const String& key);
  // Empty for an index outside the list.
  String Key(int index) const;
  int Count() const { return int(keys_.size()); }
  void Clear();

 private:
  int IndexOf(const String& key) const;

  std::vector<String> keys_;
  std::vector<String> values_;
};

class TBxPDFDocumentFilter : public TBxPAbstractExportFilter {
 public:
  explicit TBxPDFDocumentFilter(String fileName = String());
  ~TBxPDFDocumentFilter() override;

  String GetName() const override;
  String GetDescription() const override;
  String GetFileExtension() const override;
  bool GetStreaming() const override { return false; }
  bool TakesPdfGraphics() const override { return true; }

  void Start(int paperWidth, int paperHeight, TFont* font) override;
  void NewPage() override;
  void EndPage() override;
  void TextOut(double x, double y, TFont* font, TColor bgColor, TAlignment alignment, const String& text) override;
  void AcceptGraphic(double xoff, double yoff, TControl* control) override;
  void CreateStream(const String& fileName) override;
  void CloseStream() override;
  void StorePage() override;
  // Writes the document (unless `Concatenating`): the objects, fonts,
  // cross-reference and trailer, saved in the code page to the file or to
  // `Stream`. A failure saves nothing and keeps the collected pages.
  void Finish() override;
  // Ends a document that collected several report runs, and writes it.
  void EndConcat();

  // "face:standard name"; replaces an entry for the same face, or adds one.
  void AddFontMap(const String& ssmap);
  // Embeds the font of that base name ("TimesNewRoman,Bold").
  void AddTTFont(const String& fontName);
  // 256 widths (thousandths of an em) separated by blanks.
  void AddCustomWidths(const String& fontName, const String& widthstr);
  // A differences list ("32 /space /exclam ...").
  void AddCustomEncoding(const String& fontName, const String& encodingstr);
  // The clock of the creation date; an empty function is the system clock.
  void SetClock(std::function<TDateTime()> clock) { clock_ = std::move(clock); }
  const std::vector<String>& SubstitutedFonts() const { return FSubstitutedFonts; }
  // The standard Type1 name of a font key ("Helvetica-BoldOblique").
  String StandardFontName(const String& fontKey) const;

  // Page geometry in points, for a document that lays out its own pages.
  void SetPageParams(double pageWidth, double pageHeight, double topMargin, double topAdjust, double leftAdjust);
  void SetMargins(int topMarg, int leftMarg);
  void SetDocumentInfo(const String& creator, const String& author, const String& subject, const String& title);

  // Adds one item: starts a page first when none is, moves the item by the
  // page's offsets and writes it into the page's lines. An item of type
  // `IT_INVALID` raises `EBxError`.
  void AddItem(TPDFItemRec& item);

  // ---- properties ----
  int PageLength() const { return FPageLength; }
  void SetPageLength(int value) { FPageLength = value; }
  // False: the caller owns the memory stream made for an empty file name
  // and takes it with `TakeStream`.
  bool FreeStream() const { return FFreeStream; }
  void SetFreeStream(bool value) { FFreeStream = value; }
  std::unique_ptr<TStream> TakeStream();
  bool TextOnTop() const { return !FTextFirst; }
  void SetTextOnTop(bool value) { FTextFirst = !value; }
  bool Concatenating() const { return FPDFConcatenating; }
  void SetConcatenating(bool value) { FPDFConcatenating = value; }
  int TopMargin() const { return FTopMargin; }
  int leftMargin() const { return FLeftMargin; }
  bool CompressionOn() const { return FPDFCompressionOn; }
  void SetCompressionOn(bool value) { FPDFCompressionOn = value; }
  TFontHandling FontHandling() const { return FFontHandling; }
  void SetFontHandling(TFontHandling value) { FFontHandling = value; }
  TBiDiMode BiDiMode() const { return FBiDiMode; }
  void SetBiDiMode(TBiDiMode value) { FBiDiMode = value; }

  // ---- what the document holds ----
  const TPDFNote& PDF() const { return FPDF; }
  // The font keys in order of first use; a font's number is its index.
  const std::vector<String>& ReportFonts() const { return FReportFonts; }
  int PageNumber() const { return FPageNumber; }
  double PageWidthPoints() const { return FPageWidth; }
  double PageHeightPoints() const { return FPageHeight; }
  const String& DocCreator() const { return FDocCreator; }
  const String& DocAuthor() const { return FDocAuthor; }
  const String& DocSubject() const { return FDocSubject; }
  const String& DocTitle() const { return FDocTitle; }

  // The largest picture taken (pixels of its bitmap); a larger one gives
  // no picture item.
  static bool PictureSizeAllowed(int width, int height);

 protected:
  // Starts a page: factors, offsets, the page's size and its two lists.
  void StartPageFiles();
  // Ends the current page's text block.
  void EndPageText();
  // The current page's lists.
  std::vector<String>& TextLines();
  std::vector<String>& GraphicsLines();

  bool FFreeStream = true;
  bool FFirstPage = true;
  int FPageNumber = 0;
  int FLeftMargin = 0;
  int FTopMargin = 0;
  bool FPDFConcatenating = false;
  bool FTextFirst = false;
  TFontHandling FFontHandling = fhNoEmbedding;
  TBiDiMode FBiDiMode = bdLeftToRight;
  bool FMadeFirstPageFiles = false;
  String FDocSubject;
  String FDocCreator;
  String FDocTitle;
  String FDocAuthor;
  TDictionary FCustomWidths;
  TDictionary FCustomEncodings;
  bool FPDFCompressionOn = true;
  TPDFNote FPDF;
  std::vector<String> FReportFonts;
  std::vector<String> FEmbedFonts;
  std::vector<String> FSubstitutedFonts;
  double FPageWidth = 0;
  double FPageHeight = 0;
  double FAdjustTM = 0;
  double FAdjustLM = 0;
  double FVertAdjust = 0;
  int FPageLength = 2500;

 private:
  // Device pixels of the report's printer to points, and device pixels
  // per screen pixel.
  struct Factors {
    double X = 0;
    double Y = 0;
    double DevicePerScreen = 1;
  };
  TCustomBrisaRep* OwnerReport() const;
  TBxPrinter* ReportPrinter() const;
  void ComputeFactors();

  void WriteItem(TPDFItemRec& item);
  void WriteText(const TPDFItemRec& item, double x, double y);
  void WriteGraphic(const TPDFItemRec& item, double x, double y);
  void WriteImage(TPDFItemRec& item, double x, double y);
  int FontNumber(const TPDFItemRec& item);
  // The text as a literal string's content: escapes, and "?" for what the
  // code page lacks.
  String EscapedText(const String& text) const;

  void AcceptShape(double xoff, double yoff, TControl* control);
  void AcceptRule(double xoff, double yoff, TControl* control);
  void AcceptPicture(double xoff, double yoff, TControl* control);
  // The screen bitmap text is measured on.
  TCanvas& MeasureCanvas(const TFont& font);
  // A run's width in device pixels, measured finely enough that right and
  // centred runs meet the place the report gave them.
  int AlignmentWidth(const TFont& font, const String& text);

  // The file's writing (BxPDFFiltWriter.cpp, BxPDFFiltFonts.cpp).
  struct FontObject;
  struct FontObjects;
  class FileOut;
  bool Embedded(const String& fontKey) const;
  std::vector<FontObjects> PrepareFonts() const;
  FontObjects TrueTypeFont(const String& fontKey, int index, int number) const;
  FontObjects Type1Font(const String& fontKey, int index) const;
  void WriteDocument(std::vector<FontObjects>& fonts);
  void SaveDocument(const FileOut& out);
  // A string of the information object.
  String InfoString(const String& text) const;

  Factors factors_;
  std::function<TDateTime()> clock_;
  std::unique_ptr<TBitmap> measure_;
  std::unique_ptr<TBitmap> fine_measure_;
  std::unique_ptr<TStream> own_stream_;
  // The paper handed to Start.
  std::pair<int, int> start_paper_{0, 0};
  // Where the document was written into `Stream`, for a repeated Finish.
  TStream* saved_to_ = nullptr;
  int64_t saved_at_ = 0;
};

// The RGB samples of a bitmap (rows top to bottom, each left to right,
// red, green, blue) appended to `dest`.
void BitmapToRGBStream(const TBitmap& bitmap, TStream& dest);

// `source` from position 0 in ASCII85, as a PDF reader's ASCII85Decode
// filter reads it: groups of four bytes as five digits ("z" for four zero
// bytes), a short last group as one digit more than its bytes, CR LF once
// a line has passed 200 characters, "~>" at the end.
void ASCII85Encode(TStream& source, TStream& dest);
