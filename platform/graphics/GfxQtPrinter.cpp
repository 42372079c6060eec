/*
 * Maps the platform's device modes onto Qt printers and runs print jobs on them, either for the
 * system's printers or for one printer that writes a PDF file. A device mode is turned into a
 * configured QPrinter by MakePrinter, and CapsOfPrinter reads back its resolution and areas.
 * StartJob hands that printer to a QtPrintJob. The job either draws straight on a TQtCanvas or
 * records each page into a metafile and plays the recordings when End is called. A PDF job writes
 * a fresh part file and renames it over the target only at the end.
 */
#include "platform/graphics/GfxQtPrinter.h"

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxQtCanvas.h"
#include "platform/graphics/GfxText.h"

namespace gfx {

QPageSize PageSizeOf(const TDeviceMode& mode) {
  // A paper code Qt knows wins. The user-defined code, or a code Qt maps to Custom, falls through
  // to the mode's width and length.
  if ((mode.dmFields & DM_PAPERSIZE) && mode.dmPaperSize > 0 && mode.dmPaperSize != DMPAPER_USER) {
    QPageSize::PageSizeId id = QPageSize::id(mode.dmPaperSize);
    if (id != QPageSize::Custom) return QPageSize(id);
  }
  // Width and length are in tenths of a millimetre: 2100 by 2970 gives 210 by 297 mm. With neither
  // a known code nor both lengths, the paper is A4.
  if (mode.dmPaperWidth > 0 && mode.dmPaperLength > 0)
    return QPageSize(QSizeF(mode.dmPaperWidth / 10.0, mode.dmPaperLength / 10.0), QPageSize::Millimeter);
  return QPageSize(QPageSize::A4);
}

QPageLayout::Orientation OrientationOf(const TDeviceMode& mode) {
  return mode.dmOrientation == DMORIENT_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait;
}

TDeviceCaps CapsOfPrinter(QPrinter& printer) {
  TDeviceCaps caps;
  // Held at 1 or more, so the millimetre sizes below never divide by zero.
  int dpi = std::max(1, printer.resolution());
  QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  QRectF page = printer.pageRect(QPrinter::DevicePixel);
  caps.DpiX = caps.DpiY = dpi;
  // Pixel sizes are those of the printable area, not the paper. At 600 dpi, a printable width of
  // 4800 pixels gives 4800 * 25.4 / 600 = 203.2, stored as 203 mm.
  caps.WidthPixels = int(std::lround(page.width()));
  caps.HeightPixels = int(std::lround(page.height()));
  caps.WidthMM = int(std::lround(page.width() * 25.4 / dpi));
  caps.HeightMM = int(std::lround(page.height() * 25.4 / dpi));
  caps.PhysicalWidth = int(std::lround(paper.width()));
  caps.PhysicalHeight = int(std::lround(paper.height()));
  // The offsets are how far the printable area's corner lies from the paper's corner, in device
  // pixels.
  caps.OffsetX = int(std::lround(page.left() - paper.left()));
  caps.OffsetY = int(std::lround(page.top() - paper.top()));
  return caps;
}

}  // namespace gfx

namespace {

// Platform bin codes 1..11 follow Qt's paper sources in order; the
// cassette and form source codes sit apart.
QPrinter::PaperSource SourceOf(int16_t bin) {
  // Bin 1 becomes Qt's first paper source (value 0), bin 11 the eleventh. Any code other than
  // 1..11, 14 and 15 lets Qt choose.
  if (bin >= 1 && bin <= 11) return QPrinter::PaperSource(bin - 1);
  if (bin == 14) return QPrinter::Cassette;
  if (bin == 15) return QPrinter::FormSource;
  return QPrinter::Auto;
}

// Long-side binding is the vertical code and short-side the horizontal one. DuplexCode below maps
// back the other way, and any other value means one-sided printing.
QPrinter::DuplexMode DuplexOf(int16_t duplex) {
  switch (duplex) {
    case DMDUP_VERTICAL: return QPrinter::DuplexLongSide;
    case DMDUP_HORIZONTAL: return QPrinter::DuplexShortSide;
    default: return QPrinter::DuplexNone;
  }
}

int16_t DuplexCode(QPrinter::DuplexMode duplex) {
  switch (duplex) {
    case QPrinter::DuplexLongSide: return DMDUP_VERTICAL;
    case QPrinter::DuplexShortSide: return DMDUP_HORIZONTAL;
    default: return DMDUP_SIMPLEX;
  }
}

// The index is looked up in the list as it is now, on each call. A printer removed since the list
// was shown, or a negative index, throws rather than picking another printer.
QPrinterInfo InfoAt(int index) {
  QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
  if (index < 0 || index >= all.size()) throw EPrinter(u"The printer is no longer installed");
  return all[index];
}

// Where a PDF file is written until its job ends: beside the file, so that
// taking the file's name is a rename within one directory. The file is made
// here, new and never through a link, before Qt opens it: a name another
// user planted (a link to a file of ours) is passed over, not written
// through.
std::string MakePartFile(const std::string& path) {
  // Shared by every job in the process, so two jobs writing the same file in the same process
  // still get different names.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path p(path);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // For "/tmp/out.pdf" in process 1234 this is "/tmp/.out.pdf.1234-0.part". The next name tried
    // ends in "-1".
    std::string name = "." + p.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ".part";
    std::string part = (p.parent_path() / name).string();
    // O_EXCL with O_NOFOLLOW fails on any name that already exists, a symbolic link included, so
    // only a file made by this call is used. The descriptor is closed at once because Qt later
    // opens the file by its name.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      ::close(fd);
      return part;
    }
    // Only a name already taken is worth another try. Any other error (no directory, no
    // permission) stops the loop and throws, as do 1000 taken names.
    if (errno != EEXIST) break;
  }
  throw EPrinter(u"Cannot write " + os::Utf8ToString(path));
}

// A job. Pages go straight to the device, or into metafiles that are played
// when the job ends: when the device cannot make copies itself (the PDF
// writer), and always for a system printer, whose job Qt submits when its
// painter ends and cannot withdraw, so that an aborted job never reaches
// it. A PDF file is written under a temporary name and takes its own name
// only when the job ends: an aborted job leaves the file as it was.
class QtPrintJob : public TPrintJob {
 public:
  // `pdfPath`: the file a PDF job writes; empty for a system printer.
  QtPrintJob(std::unique_ptr<QPrinter> printer, int copies, bool collate, const std::string& pdfPath)
      : printer_(std::move(printer)), caps_(gfx::CapsOfPrinter(*printer_)), copies_(copies), collate_(collate),
        pdf_path_(pdfPath) {
    // Qt writes to the part file, and pdf_path_ is touched only by the rename in End.
    if (!pdf_path_.empty()) {
      part_path_ = MakePartFile(pdf_path_);
      printer_->setOutputFileName(QString::fromStdString(part_path_));
    }
    // StartJob passes copies > 1 only when the device cannot make copies. A system printer always
    // records, so nothing reaches it before End.
    if (copies_ > 1 || pdf_path_.empty()) {
      StartRecording();
    } else {
      // A PDF job of one copy draws straight on the printer's canvas, page by page.
      OpenPrinterCanvas();
    }
  }

  ~QtPrintJob() override {
    // A job destroyed without End (an exception in the drawing code, say) is aborted. After a
    // successful End, all three are empty and nothing more happens.
    if (printer_canvas_ || recording_ || !pages_.empty()) Abort();
  }

  // Callers must fetch the canvas again after NewPage. When recording, each page has its own
  // canvas, and the reference to the old one dangles.
  TCanvas& Canvas() override {
    if (recording_) return *recording_;
    return *printer_canvas_;
  }

  void NewPage() override {
    if (recording_) {
      // The finished page's canvas is kept alive long enough to copy its drawing state into the
      // next page's canvas.
      std::unique_ptr<TMetafileCanvas> done = std::move(recording_);
      done->Finish();
      StartRecording(done.get());
    } else if (!printer_canvas_->NewPage()) {
      throw EPrinter(u"The printer refused a new page");
    }
  }

  void End() override {
    // Only now is the printer's painter begun, and the recorded pages are played onto it.
    if (recording_) {
      recording_->Finish();
      recording_.reset();
      PlayCopies();
    }
    // Ending the painter is what makes Qt finish the PDF file or submit the job to the system.
    printer_canvas_->End();
    printer_canvas_.reset();
    if (!part_path_.empty()) {
      std::error_code error;
      // The rename stays within one directory, so the target is replaced in one step. On failure
      // the part file is removed and the target is left as it was.
      std::filesystem::rename(part_path_, pdf_path_, error);
      if (error) {
        RemovePart();
        throw EPrinter(u"Cannot write " + os::Utf8ToString(pdf_path_));
      }
      part_path_.clear();
    }
  }

  void Abort() override {
    // Recorded pages are simply dropped. Nothing was ever sent to the device for them.
    recording_.reset();
    pages_.clear();
    if (printer_canvas_) {
      // The abort is issued before the painter ends, so ending it does not finish or submit the
      // job.
      printer_->abort();
      printer_canvas_->End();
      printer_canvas_.reset();
    }
    RemovePart();
  }

 private:
  void RemovePart() {
    if (part_path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(part_path_, ignored);
    part_path_.clear();
  }

  void OpenPrinterCanvas() {
    printer_canvas_ = std::make_unique<TQtCanvas>(static_cast<QPaintDevice*>(printer_.get()), caps_);
    // An inactive painter means begin failed on the device. The part file is removed so that a
    // failed start leaves nothing behind.
    if (!printer_canvas_->Painter()->isActive()) {
      printer_canvas_.reset();
      RemovePart();
      throw EPrinter(u"Cannot start printing on " +
                     (pdf_path_.empty() ? gfx::FromQString(printer_->printerName()) : os::Utf8ToString(pdf_path_)));
    }
  }

  // A new page's recording canvas; it takes over the drawing state of the
  // page before, as the canvas of a page drawn straight on the device keeps
  // its state from page to page.
  void StartRecording(TCanvas* before = nullptr) {
    auto page = std::make_unique<TMetafile>();
    // Metafile sizes are in hundredths of a millimetre: 4800 pixels at 600 dpi gives 4800 * 2540 /
    // 600 = 20320, which is 203.2 mm.
    page->SetMMWidth(int(std::lround(caps_.WidthPixels * 2540.0 / caps_.DpiX)));
    page->SetMMHeight(int(std::lround(caps_.HeightPixels * 2540.0 / caps_.DpiY)));
    // The canvas keeps a reference to the page. Moving the unique_ptr into pages_ below does not
    // move the metafile itself.
    auto canvas = std::make_unique<TMetafileCanvas>(*page, caps_);
    if (before) {
      canvas->SetFont(*before->Font());
      canvas->SetPen(*before->Pen());
      canvas->SetBrush(*before->Brush());
      canvas->SetTextAlign(before->TextAlign());
      canvas->SetTextColor(before->TextColor());
      canvas->SetBkColor(before->BkColor());
      canvas->SetBkMode(before->BkMode());
      canvas->SetTextFlags(before->TextFlags());
      canvas->SetPolyFillMode(before->PolyFillMode());
      canvas->SetROP2(before->ROP2());
      canvas->SetStretchBltMode(before->StretchBltMode());
    }
    recording_ = std::move(canvas);
    // pages_ holds the pages in drawing order, the page still being recorded last.
    pages_.push_back(std::move(page));
  }

  void PlayCopies() {
    OpenPrinterCanvas();
    // Every page is stretched over the whole printable area, the same area it was recorded for.
    TRect area = Rect(0, 0, caps_.WidthPixels, caps_.HeightPixels);
    bool first = true;
    auto play = [&](const TMetafile& page) {
      // A new sheet is started before every played page except the first, since beginning the
      // painter already gave one.
      if (!first) printer_canvas_->NewPage();
      first = false;
      page.Draw(*printer_canvas_, area);
    };
    // With 2 copies of pages A, B, C, collated order prints A B C A B C. Uncollated order prints A
    // A B B C C.
    if (collate_) {
      for (int c = 0; c < copies_; ++c)
        for (const auto& page : pages_) play(*page);
    } else {
      for (const auto& page : pages_)
        for (int c = 0; c < copies_; ++c) play(*page);
    }
    // Emptied so the destructor sees a finished job.
    pages_.clear();
  }

  std::unique_ptr<QPrinter> printer_;
  gfx::TDeviceCaps caps_;
  int copies_;
  bool collate_;
  std::string pdf_path_;
  std::string part_path_;  // the file being written, until it takes its name
  std::unique_ptr<TQtCanvas> printer_canvas_;
  std::vector<std::unique_ptr<TMetafile>> pages_;
  std::unique_ptr<TMetafileCanvas> recording_;
};

}  // namespace

TQtPrinterBackEnd::TQtPrinterBackEnd() = default;

std::unique_ptr<TQtPrinterBackEnd> TQtPrinterBackEnd::PdfFile(const std::string& pdfPath, int dpi) {
  auto backEnd = std::make_unique<TQtPrinterBackEnd>();
  backEnd->pdf_ = true;
  backEnd->pdf_path_ = pdfPath;
  // Resolutions outside 72..2400 dpi are pulled to the nearer bound: 50 becomes 72.
  backEnd->pdf_dpi_ = std::clamp(dpi, 72, 2400);
  return backEnd;
}

std::vector<TPrinterInfo> TQtPrinterBackEnd::Printers() {
  // The PDF back end shows one printer, whose port is the file it writes.
  if (pdf_) return {TPrinterInfo{u"PDF", u"Qt PDF", os::Utf8ToString(pdf_path_)}};
  std::vector<TPrinterInfo> list;
  for (const QPrinterInfo& info : QPrinterInfo::availablePrinters()) {
    // A printer without make and model is listed with the driver name "CUPS". One without a
    // location uses its own name as its port.
    QString driver = info.makeAndModel().isEmpty() ? QStringLiteral("CUPS") : info.makeAndModel();
    QString port = info.location().isEmpty() ? info.printerName() : info.location();
    list.push_back(TPrinterInfo{gfx::FromQString(info.printerName()), gfx::FromQString(driver), gfx::FromQString(port)});
  }
  return list;
}

int TQtPrinterBackEnd::DefaultPrinter() {
  // The PDF back end's one printer is always the default. Otherwise the first printer flagged as
  // default wins, then the first printer, and -1 means there are none.
  if (pdf_) return 0;
  QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
  for (qsizetype i = 0; i < all.size(); ++i)
    if (all[i].isDefault()) return int(i);
  return all.isEmpty() ? -1 : 0;
}

TDeviceMode TQtPrinterBackEnd::DefaultDeviceMode(int index) {
  TDeviceMode mode;
  mode.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES | DM_COLLATE |
                  DM_COLOR | DM_PRINTQUALITY;
  QPageSize paper(QPageSize::A4);
  if (pdf_) {
    // PDF output has no system defaults beyond the back end's resolution. Its paper stays A4 and
    // its colour is left unset.
    mode.dmPrintQuality = int16_t(pdf_dpi_);
  } else {
    QPrinterInfo info = InfoAt(index);
    if (info.defaultPageSize().isValid()) paper = info.defaultPageSize();
    mode.dmFields |= DM_DEFAULTSOURCE;
    // Duplex is offered only when the printer supports more than one mode, and one-sided printing
    // alone counts as no choice.
    if (info.supportedDuplexModes().size() > 1) {
      mode.dmFields |= DM_DUPLEX;
      mode.dmDuplex = DuplexCode(info.defaultDuplexMode());
    }
    mode.dmColor = info.defaultColorMode() == QPrinter::GrayScale ? DMCOLOR_MONOCHROME : DMCOLOR_COLOR;
  }
  int code = paper.windowsId();
  // A paper Qt cannot name by a platform code (0, or beyond the platform's own range) is stored as
  // user-defined. Its size is then carried by the width and length below.
  mode.dmPaperSize = int16_t(code > 0 && code < DMPAPER_USER ? code : DMPAPER_USER);
  QSizeF mm = paper.size(QPageSize::Millimeter);
  // In tenths of a millimetre: A4's 210 mm becomes 2100.
  mode.dmPaperWidth = int16_t(std::lround(mm.width() * 10));
  mode.dmPaperLength = int16_t(std::lround(mm.height() * 10));
  return mode;
}

std::optional<std::vector<int16_t>> TQtPrinterBackEnd::PaperCodes(int index) {
  std::vector<int16_t> codes;
  // Codes outside 1..DMPAPER_USER and repeated codes are dropped, so the list has each code once.
  auto add = [&](int code) {
    if (code > 0 && code <= DMPAPER_USER && std::find(codes.begin(), codes.end(), code) == codes.end())
      codes.push_back(int16_t(code));
  };
  if (pdf_) {
    // The PDF writer takes any paper.
    for (int id = 0; id < int(QPageSize::LastPageSize); ++id) add(QPageSize(QPageSize::PageSizeId(id)).windowsId());
    add(DMPAPER_USER);
  } else {
    QPrinterInfo info = InfoAt(index);
    for (const QPageSize& size : info.supportedPageSizes()) add(size.windowsId());
    if (info.supportsCustomPageSizes()) add(DMPAPER_USER);
  }
  // Sorted ascending. An empty list is reported as no list at all.
  std::sort(codes.begin(), codes.end());
  if (codes.empty()) return std::nullopt;
  return codes;
}

std::unique_ptr<QPrinter> TQtPrinterBackEnd::MakePrinter(int index, const TDeviceMode& mode) {
  std::unique_ptr<QPrinter> printer;
  if (pdf_) {
    printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(pdf_path_));
    // The mode's print quality is used when it is positive, clamped like the back end's own
    // resolution. Otherwise the back end's resolution applies.
    printer->setResolution(mode.dmPrintQuality > 0 ? std::clamp<int>(mode.dmPrintQuality, 72, 2400) : pdf_dpi_);
  } else {
    printer = std::make_unique<QPrinter>(InfoAt(index), QPrinter::HighResolution);
    // A system printer's resolution changes only to one it lists, and any other request keeps Qt's
    // default.
    if (mode.dmPrintQuality > 0 && printer->supportedResolutions().contains(mode.dmPrintQuality))
      printer->setResolution(mode.dmPrintQuality);
    if (mode.dmFields & DM_DEFAULTSOURCE) printer->setPaperSource(SourceOf(mode.dmDefaultSource));
    if (mode.dmFields & DM_DUPLEX) printer->setDuplex(DuplexOf(mode.dmDuplex));
  }
  QPageLayout layout = printer->pageLayout();
  layout.setPageSize(gfx::PageSizeOf(mode));
  layout.setOrientation(gfx::OrientationOf(mode));
  // Margins are the smallest the device allows, so the printable area is as large as it can be.
  layout.setMargins(layout.minimumMargins());
  printer->setPageLayout(layout);
  // Not full page: the painter's origin is the printable area's corner, and the margins show up as
  // CapsOfPrinter's offsets.
  printer->setFullPage(false);
  // Without the colour field, the printer keeps Qt's own colour mode.
  if (mode.dmFields & DM_COLOR)
    printer->setColorMode(mode.dmColor == DMCOLOR_MONOCHROME ? QPrinter::GrayScale : QPrinter::Color);
  return printer;
}

gfx::TDeviceCaps TQtPrinterBackEnd::DeviceCaps(int index, const TDeviceMode& mode) {
  // The QPrinter is made only to be measured and is then destroyed.
  std::unique_ptr<QPrinter> printer = MakePrinter(index, mode);
  return gfx::CapsOfPrinter(*printer);
}

std::unique_ptr<TPrintJob> TQtPrinterBackEnd::StartJob(int index, const TDeviceMode& mode, const String& title) {
  std::unique_ptr<QPrinter> printer = MakePrinter(index, mode);
  printer->setDocName(gfx::ToQString(title));
  // Copies are clamped to 1..9999, and a mode without the copies field prints one. Collation
  // applies only when the field is set and not false.
  int copies = (mode.dmFields & DM_COPIES) ? std::clamp<int>(mode.dmCopies, 1, 9999) : 1;
  bool collate = (mode.dmFields & DM_COLLATE) && mode.dmCollate != DMCOLLATE_FALSE;
  // A device that makes copies itself gets the count and collation. The job then plays each page
  // once.
  if (printer->supportsMultipleCopies()) {
    printer->setCopyCount(copies);
    printer->setCollateCopies(collate);
    copies = 1;
  }
  return std::make_unique<QtPrintJob>(std::move(printer), copies, collate, pdf_ ? pdf_path_ : std::string());
}
