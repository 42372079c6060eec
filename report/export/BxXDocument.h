// `TBxXDocument`: one XML report document held in an XML object model, and
// everything around it: producing it from a report through the XML writer,
// loading it from a file or a stream, saving it as XML, searching its text,
// replacing tokens, numbering pages, and converting it to PDF and HTML.
//
// Documents come from anywhere, so loading is guarded: a file above
// `kMaxDocumentBytes` is refused; the parser never loads an external entity
// or definition, never uses the network, and a document that declares
// entities or nests deeper than any report document is refused; the bytes
// are decoded here (byte-order mark, declaration, UTF-8, ANSI code page)
// and the parser is handed text. A document that cannot be parsed, or whose
// header lacks a positive page width or height, is simply not loaded
// (`DocumentLoaded` false): no operation raises for it. Items whose
// attributes are missing, not numbers or absurd are skipped by every
// reader; picture data decodes within fixed bounds of its input.
//
// Drawing (BxXDocumentRender.cpp) puts a page on the viewer's page image, a
// thumbnail, a metafile, a bitmap or the printer, each item inside its own
// guard: positions, sizes, pen widths and font heights are clamped to what
// the graphics layer draws, and a damaged picture draws nothing. Showing
// (BxXDocumentView.cpp) hands the document to a viewer made by the factory
// the report printer keeps.
#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <QDomDocument>
#include <QDomElement>

#include "platform/os/Components.h"
#include "platform/os/Streams.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxPrev.h"

class TBitmap;
class TBxCompositeReport;
class TBxXMLPreviewInterface;
class TCanvas;
class TImage;
class TPrinter;

// A recorded item of a rendered page, or an entry of the text index:
// pixels of the rendered page.
struct TPageItem {
  int xpos = 0;
  int ypos = 0;
  int width = 0;
  int height = 0;
  int DBRecord = 0;
  String controlID;
  String cText;
};

struct THintItem {
  String controlID;
  String hint;
};

// A list of items under text keys.
using TPageItemList = std::vector<std::pair<String, TPageItem>>;

// The viewer's events as `FireEvent` passes them on.
enum TBxPrevXEventType {
  etControlClick,
  etBandClick,
  etMouseOver,
  etMouseOut,
  etPrintButton,
  etPrintSetup,
  etSaveButton
};

using TButtonEvent = std::function<void(TObject* sender)>;

namespace bx {

// The largest document file or stream loaded.
constexpr int64_t kMaxDocumentBytes = 512ll * 1024 * 1024;

// One item's attributes as every reader takes them, zoom applied; false
// when a position or size is missing, not a number or absurd.
struct TXItem {
  String Type;  // lower case
  double X = 0, Y = 0, Width = 0, Height = 0;
  int Layer = 0;
  TColor Color = 0xFFFFFF;
};

// Pairs of upper-case hexadecimal digits as bytes, high digit first; any
// other character is skipped (a last unpaired digit gives nothing).
void HexToStream(std::u16string_view text, TStream& dest);

// What the reports' `PreviewXML` makes (registered with the report printer
// at the export folder's start-up).
std::unique_ptr<TBxXDocumentView> MakeXDocumentView(TComponent* owner);

// Run-length data (a header byte h: h < 128 copies the next h + 1 bytes,
// else the next byte is repeated 257 - h times) from position 0 of
// `source`, appended to `dest`. Raises `EBxError` when the output would pass
// `limit` bytes or the data ends inside a run.
void RunLengthDecode(TStream& source, TStream& dest, int64_t limit);

}  // namespace bx

class TBxXDocument : public TComponent {
 public:
  explicit TBxXDocument(TComponent* owner);
  ~TBxXDocument() override;

 protected:
  // Forgets the page image when it is freed.
  void Notification(TComponent* component, TOperation operation) override;

 public:

  // ---- producing ----
  // Runs the report through an XML writer (images compressed) and saves
  // the result with `SaveToFile` when it loads.
  void SaveReportAsXML(TCustomBrisaRep& report, const String& fileName);
  // Produces the document from a report run in memory, the report becoming
  // the producing one (whose `OnPrevXEvent` hears the viewer's events).
  void LoadFromReport(TCustomBrisaRep& report);
  void ShowConnectionDlg() {}

  // ---- showing (a viewer made by the report printer's factory) ----
  void ViewReport(TCustomBrisaRep& report);
  void ViewReportModal(TCustomBrisaRep& report);
  void ViewCompositeReport(TBxCompositeReport& composite);
  // If loaded: a viewer with the document, its current page rendered.
  void ViewDocument(bool modal);
  // From `inStream` when given, else the file (nothing when it does not
  // exist); shown when it loads.
  void LoadAndViewXML(const String& filename, TStream* inStream, bool modal);

  // ---- drawing ----
  // The page image the screen renderings go to (not owned; null for none).
  TImage* ImageControl() const { return FImageControl; }
  void SetImageControl(TImage* value);
  // Draws the page (0-based) for the screen at the zoom, into the image
  // control, and records its identified items and bands for the hit tests.
  void RenderPage(int pagenum);
  // The last screen rendering (also when there is no image control).
  const TBitmap* ScreenPage() const { return FScreenPage.get(); }
  // A miniature taking 80 % of the rectangle's width; null when the page
  // does not exist.
  std::unique_ptr<TBitmap> RenderThumbnail(int pagenum, const TRect& thumbRect);
  // The page at 100 % on a metafile canvas, at the canvas's resolution.
  void RenderPageToMetafile(TCanvas& metacanva, int pagenum);
  // Sizes the bitmap to the page at 100 % and draws the page into it.
  void RenderPageToBM(TBitmap& pagemap, int pagenum);
  // Prints pages `FirstPage`..`LastPage` on the printer at `PrintZoom`.
  void Print(TPrinter& aprinter);
  // Each page on a metafile the page's size at the screen's resolution,
  // stored as a saved report file.
  void SaveAsBXPFile(const String& bxpfile);
  // The identified item (the one written later where two overlap) or band
  // of the rendered page under a point of the page image; false, and the
  // outputs as they were, for none.
  bool GetControlFromPosition(int x, int y, String& name, int& DBRecordNum, String& cText) const;
  bool GetBandFromPosition(int x, int y, String& name, int& DBRecordNum, String& cText) const;
  const TPageItemList& PageItemList() const { return FPageItems; }
  const TPageItemList& PageBandList() const { return FPageBands; }

  // ---- loading and saving ----
  void LoadFromFile(const String& fileName);
  // From the stream's start.
  void LoadFromStream(TStream& inStream);
  // UTF-8 with its declaration; nothing when not loaded.
  void SaveToFile(const String& fileName);
  // The root element's text in the ANSI code page; nothing when not loaded.
  void SaveToStream(TStream& outStream);
  void SaveAsPDFFile(const String& pdfFile);
  void SaveAsPDFStream(TStream& pdfStream);
  // The HTML page, and its pictures ("Image%d.jpg") in the HTML file's folder.
  void SaveAsHTMLFile(const String& htmFile);
  // The HTML page, and its pictures in the current folder.
  void SaveAsHTMLStream(TStream& htmStream);

  // ---- pages ----
  // A document without pages, marked loaded.
  void InitialiseDoc(const String& title, const String& papername, const String& stylesheetURI, int orient,
                     double pageheight, double pagewidth);
  // Appends a deep copy of a page element.
  void AddPage(const QDomElement& pagenode);
  // The page with that 0-based index; a null element when there is none.
  QDomElement GetPage(int pagenum);
  int Pagecount() const { return FPagecount; }

  // ---- editing and searching ----
  void ReplaceToken(const String& token, const String& replacement);
  void ReNumberpages(const String& pagetoken, const String& counttoken);
  void SetSearchText(const String& value) { FSearchText = value; }
  const String& SearchText() const { return FSearchText; }
  // Adds every text index entry containing `cText` to `resList`.
  void FindText(const String& cText, bool matchCase, TPageItemList& resList) const;
  // The text index rebuilt from every text item of every page.
  void MakeTextIndex();
  const TPageItemList& TextIndex() const { return FTextindex; }
  void AddHint(const String& controlName, const String& hintText);
  String GetHint(const String& cName) const;
  void FireEvent(int eventNum, const String& cName, int rec, const String& cText);

  // ---- zoom and properties ----
  double ZoomFactor() const { return FZoomfactor; }
  // Stores the zoom and renders the current page again.
  void SetZoomFactor(double value);
  double GetZoom() const { return FZoomfactor; }
  void ZoomToWidth(int reqWidth);
  void ZoomToHeight(int reqHeight);
  double PrintZoom() const { return FPrintZoom > 0 ? FPrintZoom : 100; }
  void SetPrintZoom(double value) { FPrintZoom = value; }
  // Pixels per millimetre of this document's renderings.
  double Scale() const { return FScale; }
  void SetScale(double value) { FScale = value; }
  int CurrentPage() const { return FCurrentPage; }
  // Another page is rendered.
  void SetCurrentPage(int value);
  const String& DocumentFile() const { return FDocumentFile; }
  // Loads the file and, when it loads, renders the current page.
  void SetDocumentFile(const String& value);
  int Orientation() const { return FOrientation; }
  void SetOrientation(TPrinterOrientation value);
  bool DocumentLoaded() const { return FDocumentLoaded; }
  double Pagewidth() const { return FPagewidth; }
  double Pageheight() const { return FPageheight; }
  const String& PaperName() const { return FPapername; }
  const String& ReportTitle() const { return FTitle; }
  void SetReportTitle(const String& value) { FTitle = value; }
  TCustomBrisaRep* Brisarep() const { return FCurrentBx; }
  bool ShowProgress() const { return FShowprogress; }
  void SetShowProgress(bool value) { FShowprogress = value; }
  // The object model, for the renderers.
  const QDomDocument& DomDocument() const { return FDomDocument; }

  bool ShowImagesInThumbs = true;
  bool ShowSaveButton = true;
  bool ShowLoadButton = true;
  bool ShowPrintButtons = true;
  bool ShowToolbar = true;
  bool Showthumbs = false;
  bool ShowSearch = false;
  int InitViewerWidth = 700;
  int InitViewerHeight = 650;
  int InitViewerTop = 50;
  int InitViewerLeft = 50;
  double InitViewerZoom = 100;
  TBxZoomState InitViewerZoomState = bxZoomOther;
  int InitViewerState = 0;  // normal window
  TButtonEvent OnPrintClicked;
  TButtonEvent OnPrintSetupClicked;
  TButtonEvent OnSaveClicked;
  TButtonEvent OnLoadClicked;
  // 1-based print range; the page count after a load.
  int FirstPage = 1;
  int LastPage = 0;
  // The file last loaded successfully.
  String CurrentFile;
  // Set when `CurrentPage` moves to another page.
  bool PageHasChanged = false;

  // Reads an item's common attributes, zoom and printer offsets applied;
  // false when the item is to be skipped.
  bool ReadItem(const QDomElement& item, bx::TXItem& out) const;
  // An item's text without the line breaks the writer puts around it.
  static String ItemText(const QDomElement& item);
  // The picture bytes of an Image item as a bitmap file: "none" hex data,
  // "lzw" hex and LZW, "rle" hex and run-length (when `allowRle`); empty
  // when the item has none or its data is damaged.
  static std::vector<uint8_t> PictureBytes(const QDomElement& item, bool allowLzw, bool allowRle);
  // The picture of an Image item through the checked bitmap loader; null
  // when it has none or it is damaged.
  static std::unique_ptr<TBitmap> ItemPicture(const QDomElement& item, bool allowRle);

 private:
  friend class TBxXZoomScope;
  enum class TTarget { Screen, Thumbnail, Printer, Metafile, Bitmap };
  // The items of a page in layer order 2, 1, 0 on `canvas`, the scale
  // already the canvas's.
  void DrawItems(TCanvas& canvas, int pagenum, TTarget target);
  void DrawText(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item, bool record);
  void DrawGraphic(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item);
  void DrawImage(TCanvas& canvas, const QDomElement& element, const bx::TXItem& item, TTarget target);
  void RecordBand(const QDomElement& element, const bx::TXItem& item);
  // A viewer from the registered factory (the standard one when none is).
  std::unique_ptr<TBxXMLPreviewInterface> MakeViewer();
  // Gives a loaded document to the viewer, renders and shows it.
  void ShowIn(TBxXMLPreviewInterface& viewer, bool modal);
  void ViewReportRun(TCustomBrisaRep* report, TBxCompositeReport* composite, bool modal);

  // Parses the text and reads the header; any failure leaves the document
  // not loaded.
  void LoadXmlText(const String& text);
  // Loads an edited form of the document; when the edit broke the markup the
  // document stays as it was.
  void Reload(const String& text);
  void LoadBytes(std::span<const uint8_t> bytes);
  void ReadHeader();
  void Unload();
  // The root element's text.
  String RootText() const;
  // The document type definition lines of a new writer, joined.
  static String DTDText();
  // The Item elements of a page, in document order.
  std::vector<QDomElement> PageItems(int pagenum) const;
  void WriteHtml(TStream& out, const String& imageFolder, const String& imageRefPrefix);

  QDomDocument FDomDocument;
  std::vector<QDomElement> FPages;
  TCustomBrisaRep* FCurrentBx = nullptr;
  String FDocumentFile;
  int FCurrentPage = 0;
  double FPagewidth = 0;
  double FPageheight = 0;
  int FPagecount = 0;
  double FZoomfactor = 100;
  double FPrintZoom = 100;
  double FScale = 96 / 25.4;
  int FNextImage = 0;
  String FImagepath;
  bool FDocumentLoaded = false;
  String FTitle;
  String FPapername;
  bool FCompressImages = true;
  bool FShowprogress = false;
  std::vector<THintItem> FHintlist;
  TPageItemList FTextindex;
  String FSearchText;
  int FOrientation = 0;
  double FPrinterOffsetX = 0;
  double FPrinterOffsetY = 0;
  int FPixelsPerX = 0;
  int FPixelsPerY = 0;
  TImage* FImageControl = nullptr;
  std::unique_ptr<TBitmap> FScreenPage;
  TPageItemList FPageItems;
  TPageItemList FPageBands;
};

// Sets a document's zoom and scale for one rendering and restores both
// however it ends, without rendering the screen page again.
class TBxXZoomScope {
 public:
  TBxXZoomScope(TBxXDocument& doc, double zoom)
      : doc_(doc), zoom_(doc.FZoomfactor), scale_(doc.FScale) {
    doc.FZoomfactor = zoom;
  }
  ~TBxXZoomScope() {
    doc_.FZoomfactor = zoom_;
    doc_.FScale = scale_;
  }
  TBxXZoomScope(const TBxXZoomScope&) = delete;
  TBxXZoomScope& operator=(const TBxXZoomScope&) = delete;

 private:
  TBxXDocument& doc_;
  double zoom_;
  double scale_;
};
