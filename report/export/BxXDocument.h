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
// Drawing (the renderings, hit tests, printing, saved report files and the
// viewer) builds on this class elsewhere.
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

class TBxCompositeReport;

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

enum TBxZoomState { bxZoomToFit, bxZoomToWidth, bxZoomOther, bxZoom100 };

// The viewer's events as `FireEvent` passes them on.
enum TBxPrevXEventType { etControlClick, etBandClick, etMouseOver, etMouseOut };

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

  // ---- producing ----
  // Runs the report through an XML writer (images compressed) and saves
  // the result with `SaveToFile` when it loads.
  void SaveReportAsXML(TCustomBrisaRep& report, const String& fileName);
  // Produces the document from a report run in memory, the report becoming
  // the producing one (whose `OnPrevXEvent` hears the viewer's events).
  void LoadFromReport(TCustomBrisaRep& report);
  void ShowConnectionDlg() {}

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
  // Adds every text item of every page to the text index (not cleared).
  void MakeTextIndex();
  const TPageItemList& TextIndex() const { return FTextindex; }
  void AddHint(const String& controlName, const String& hintText);
  String GetHint(const String& cName) const;
  void FireEvent(int eventNum, const String& cName, int rec, const String& cText);

  // ---- zoom and properties ----
  double ZoomFactor() const { return FZoomfactor; }
  void SetZoomFactor(double value) { FZoomfactor = value; }
  double GetZoom() const { return FZoomfactor; }
  void ZoomToWidth(int reqWidth);
  void ZoomToHeight(int reqHeight);
  double PrintZoom() const { return FPrintZoom > 0 ? FPrintZoom : 100; }
  void SetPrintZoom(double value) { FPrintZoom = value; }
  // Pixels per millimetre of this document's renderings.
  double Scale() const { return FScale; }
  void SetScale(double value) { FScale = value; }
  int CurrentPage() const { return FCurrentPage; }
  void SetCurrentPage(int value);
  const String& DocumentFile() const { return FDocumentFile; }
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

 private:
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
};
