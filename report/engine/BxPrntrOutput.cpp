// The report printer's output of recorded pages: printing them, saving and
// loading saved report files, direct printing and export of a page range;
// and the printer unit's process-wide state.
#include <QCoreApplication>
#include <cmath>
#include <mutex>

#include "platform/graphics/GfxCanvas.h"
#include "platform/graphics/GfxScreen.h"
#include "report/engine/BrisaRpt.h"
#include "report/engine/BxCtrls.h"
#include "report/engine/BxExportFilter.h"
#include "report/engine/BxRound.h"
#include "report/engine/BxPrev.h"
#include "report/engine/BxPrntr.h"
#include "report/engine/BxProgressForm.h"

namespace {


// ---- the unit's process-wide state ----

std::mutex gUnitLock;
bool gReportLoaded = false;
std::unique_ptr<TBxExportFilterLibrary> gFilterLibrary;
TBxClassRef<TBxPreviewInterface> gPreviewFactory;
TBxClassRef<TBxXMLPreviewInterface> gXmlViewerFactory;
TBxProgressWindowMaker gProgressWindowMaker = nullptr;
TBxPdfFilterMaker gPdfFilterMaker = nullptr;
TBxXDocumentMaker gXDocumentMaker = nullptr;
std::unique_ptr<std::vector<TBxHyperlinkSourceRecord>> gHyperlinkSources;

// The slots are read and written under the unit's lock: a background run
// and the user-interface thread may both reach them.
template <class T>
T Read(const T& slot) {
  std::lock_guard lock(gUnitLock);
  return slot;
}

template <class T>
void Write(T& slot, T value) {
  std::lock_guard lock(gUnitLock);
  slot = std::move(value);
}

// A size in 4-millimetre steps, or nothing when it is out of any paper's range.
std::optional<int> FourMillimetreSteps(double pixels, double factor) {
  if (!(factor > 0)) return std::nullopt;
  double steps = std::trunc(pixels / factor / 40.0);
  if (!std::isfinite(steps) || steps < 0 || steps > 1e6) return std::nullopt;
  return int(steps);
}

}  // namespace

namespace bx {

void StartPrinterUnit() {
  std::lock_guard lock(gUnitLock);
  gReportLoaded = false;
  gFilterLibrary = std::make_unique<TBxExportFilterLibrary>();
  gPreviewFactory = TBxClassRef<TBxPreviewInterface>::Of<TBxStandardPreviewInterface>(u"TBxStandardPreviewInterface");
  gProgressWindowMaker = bx::MakeProgressWindow;
}

void FinishPrinterUnit() {
  std::lock_guard lock(gUnitLock);
  gFilterLibrary.reset();
  gPreviewFactory = {};
  gXmlViewerFactory = {};
  gProgressWindowMaker = nullptr;
  gPdfFilterMaker = nullptr;
  gXDocumentMaker = nullptr;
  gHyperlinkSources.reset();
  gReportLoaded = false;
}

bool ReportLoaded() { return Read(gReportLoaded); }
void SetReportLoaded(bool value) { Write(gReportLoaded, value); }
TBxExportFilterLibrary* ExportFilterLibrary() {
  std::lock_guard lock(gUnitLock);
  return gFilterLibrary.get();
}
TBxClassRef<TBxPreviewInterface> PreviewFactory() { return Read(gPreviewFactory); }
void SetPreviewFactory(TBxClassRef<TBxPreviewInterface> factory) { Write(gPreviewFactory, std::move(factory)); }
TBxClassRef<TBxXMLPreviewInterface> XmlViewerFactory() { return Read(gXmlViewerFactory); }
void SetXmlViewerFactory(TBxClassRef<TBxXMLPreviewInterface> factory) { Write(gXmlViewerFactory, std::move(factory)); }
TBxProgressWindowMaker ProgressWindowMaker() { return Read(gProgressWindowMaker); }
void SetProgressWindowMaker(TBxProgressWindowMaker maker) { Write(gProgressWindowMaker, maker); }
std::vector<TBxHyperlinkSourceRecord>& HyperlinkSources() {
  std::lock_guard lock(gUnitLock);
  if (!gHyperlinkSources) gHyperlinkSources = std::make_unique<std::vector<TBxHyperlinkSourceRecord>>();
  return *gHyperlinkSources;
}
bool HyperlinkSourcesMade() {
  std::lock_guard lock(gUnitLock);
  return gHyperlinkSources != nullptr;
}
TBxPdfFilterMaker PdfFilterMaker() { return Read(gPdfFilterMaker); }
void SetPdfFilterMaker(TBxPdfFilterMaker maker) { Write(gPdfFilterMaker, maker); }
TBxXDocumentMaker XDocumentMaker() { return Read(gXDocumentMaker); }
void SetXDocumentMaker(TBxXDocumentMaker maker) { Write(gXDocumentMaker, maker); }

}  // namespace bx

// ---- printing recorded pages ------------------------------------------------

void TBxPrinter::Print() {
  if (status_.load() != mpFinished) return;
  if (Master() && !report_loaded_ && !settings_->PrintMetafile()) {
    Post(master_, BX_MSG_PRINT, 0);
    return;
  }
  if (!printer_ok_ || !printer_->HasPrinters()) return;
  // A fresh request: a cancel of an earlier print or run must not stop it.
  cancelled_.store(false);
  printer_->SetTitle(title_);
  printer_->Abort();
  settings_->ApplySettings();
  int first = first_page_ > 0 ? first_page_ : 1;
  int last = last_page_ > 0 ? last_page_ : page_count_.load();
  std::unique_ptr<TBxProgressWindow> progress;
  // The progress window is the client only while it prints: a preview
  // printing its pages gets its messages (and its binding) back.
  QPointer<QObject> previousClient = Client();
  try {
    printer_->BeginDoc();
    if (parent_ && parent_->ShowProgress()) {
      if (TBxProgressWindowMaker maker = bx::ProgressWindowMaker()) {
        progress = maker(*this);
        if (progress) {
          progress->Show();
          SetClient(progress->Receiver());
        }
      }
    }
    double fx = settings_->PixelsPerX() / 254.0;
    double fy = settings_->PixelsPerY() / 254.0;
    for (int p = first; p <= last; ++p) {
      ProcessPendingMessages();
      if (cancelled_.load()) {
        printer_->Abort();
        break;
      }
      if (progress) {
        // Counted within the range, so a range not starting at page 1 still
        // ends at 100.
        SetProgress(bx::Rounded(double(p - first + 1) / double(last - first + 1) * 100.0));
        // The window shows the figure while this page prints, and a Cancel
        // pressed there is seen before another page starts.
        ProcessPendingMessages();
      }
      page_number_.store(p);
      if (std::unique_ptr<TMetafile> page = GetPage(p)) {
        TRect rect;
        if (parent_) {
          int left = settings_->LeftOffset();
          int top = settings_->TopOffset();
          rect = TRect{-bx::Rounded(left * fx), -bx::Rounded(top * fy), bx::Rounded((parent_->PageWidth() - left) * fx),
                       bx::Rounded((parent_->PageLength() - top) * fy)};
        } else {
          rect = TRect{0, 0, printer_->PageWidth(), printer_->PageHeight()};
        }
        page->Draw(printer_->Canvas(), rect);
      }
      // A cancelled job starts no further page.
      if (cancelled_.load()) {
        printer_->Abort();
        break;
      }
      if (p < last) printer_->NewPage();
    }
    if (progress) progress->Hide();
    if (parent_) parent_->AfterPrint();
  } catch (...) {
    if (printer_->Printing()) printer_->EndDoc();
    if (progress) SetClient(previousClient.data());
    throw;
  }
  if (printer_->Printing()) printer_->EndDoc();
  if (progress) SetClient(previousClient.data());
}

void TBxPrinter::DirectPageFrame(TPrinter& printer, double& fx, double& fy, int& width, int& height) {
  fx = printer.GetDeviceCaps(gfx::LOGPIXELSX) / 254.0;
  fy = printer.GetDeviceCaps(gfx::LOGPIXELSY) / 254.0;
  if (fx < 0.1) fx = kFallbackFactor;
  if (fy < 0.1) fy = kFallbackFactor;
  if (settings_->PaperSize() == TBxPaperSize::Custom) {
    width = bx::Rounded(settings_->PaperWidth() * fx);
    height = bx::Rounded(settings_->PaperLength() * fy);
  } else {
    width = printer.PageWidth();
    height = printer.PageHeight();
  }
}

void TBxPrinter::PrintMetafileDirect(const String&, int fromPage, int toPage) {
  if (status_.load() != mpFinished) return;
  TPrinter& printer = *::Printer();
  double fx = 0, fy = 0;
  int width = 0, height = 0;
  DirectPageFrame(printer, fx, fy, width, height);
  int left = bx::Rounded(DPLeftMargin * fx);
  int top = bx::Rounded(DPTopmargin * fy);
  printer.BeginDoc();
  try {
    bool first = true;
    for (int p = fromPage; p <= toPage; ++p) {
      // Pages outside the store are skipped, not printed blank.
      std::unique_ptr<TMetafile> page = GetPage(p);
      if (!page) continue;
      if (!first) printer.NewPage();
      first = false;
      page->Draw(printer.Canvas(), TRect{left, top, left + width, top + height});
    }
  } catch (...) {
    printer.Abort();
    throw;
  }
  printer.EndDoc();
}

void TBxPrinter::ExportMetafile(const String& fileName, int fromPage, int toPage) {
  if (status_.load() != mpFinished) return;
  // A program without the export folder has no PDF filter to hand pages to.
  const TBxPdfFilterMaker maker = bx::PdfFilterMaker();
  if (!maker) return;
  double fx = 0, fy = 0;
  int width = 0, height = 0;
  DirectPageFrame(*::Printer(), fx, fy, width, height);
  const int left = bx::Rounded(DPLeftMargin * fx);
  const int top = bx::Rounded(DPTopmargin * fy);
  std::unique_ptr<TBxExportFilter> filter = maker(fileName);
  filter->SetOwner(dynamic_cast<TComponent*>(parent_));
  // Each recorded page is one picture; the filter draws it as the report's
  // image controls.
  TBxImage image(nullptr);
  filter->Start(width, height, nullptr);
  for (int p = fromPage; p <= toPage; ++p) {
    std::unique_ptr<TMetafile> page = GetPage(p);
    if (!page) continue;
    // The filter's first page break opens its first page; each later one a
    // new page, so every recorded page gets a page of its own.
    filter->NewPage();
    image.Picture()->SetGraphic(page.get());
    image.SetBounds(0, 0, page->Width(), page->Height());
    filter->AcceptGraphic(left, top, &image);
  }
  filter->Finish();
}

// ---- saved report files -----------------------------------------------------

void TBxPrinter::Save(const String& fileName) {
  if (status_.load() == mpFinished) page_list_->SaveToFile(fileName);
}

void TBxPrinter::Load(const String& fileName) {
  CleanUp(false);
  // The store keeps nothing of a file it refuses.
  page_list_->LoadFromFile(fileName);
  AfterLoad();
}

void TBxPrinter::LoadFromStream(TMemoryStream& stream) {
  CleanUp(false);
  // The store keeps nothing of a file it refuses.
  page_list_->LoadFromStream(stream);
  AfterLoad();
}

void TBxPrinter::AfterLoad() {
  page_count_.store(page_list_->PageCount());
  x_factor_ = gfx::ScreenPixelsPerInch() / 254.0;
  y_factor_ = gfx::ScreenPixelsPerInch() / 254.0;
  if (page_count_.load() > 0) DetectPaper();
  status_.store(mpFinished);
  on_print_setup_ = nullptr;
  on_export_to_filter_ = nullptr;
  report_loaded_ = true;
  bx::SetReportLoaded(true);
}

void TBxPrinter::DetectPaper() {
  std::unique_ptr<TMetafile> page = page_list_->GetPage(1);
  if (!page) return;
  std::optional<int> w = FourMillimetreSteps(page->Width(), x_factor_);
  std::optional<int> h = FourMillimetreSteps(page->Height(), y_factor_);
  bool matched = false;
  if (w && h) {
    for (int ordinal = int(TBxPaperSize::Letter); ordinal <= int(TBxPaperSize::ESheet); ++ordinal) {
      TBxPaperSize size = TBxPaperSize(ordinal);
      double mmWidth = 0, mmHeight = 0;
      if (!PaperSizeMM(size, mmWidth, mmHeight)) continue;
      int tw = int(std::trunc(mmWidth / 4));
      int th = int(std::trunc(mmHeight / 4));
      // Later matches override earlier ones.
      if (*w == tw && *h == th) {
        settings_->SetPaperSize(size);
        settings_->SetOrientation(poPortrait);
        matched = true;
      } else if (*w == th && *h == tw) {
        settings_->SetPaperSize(size);
        settings_->SetOrientation(poLandscape);
        matched = true;
      }
    }
  }
  if (!matched) settings_->SetOrientation(h && w && *h < *w ? poLandscape : poPortrait);
}
