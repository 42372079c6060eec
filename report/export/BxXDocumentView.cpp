// Showing a document: producing it from a report or a composite report
// into memory and handing it to a viewer, which the factory registered
// with the report printer makes (the standard viewer when none is).
#include <filesystem>

#include "platform/os/OsString.h"
#include "platform/gui/GuiExtCtrls.h"
#include "report/engine/BxComposite.h"
#include "report/engine/BxPrntr.h"
#include "report/export/BxXBrowser.h"
#include "report/export/BxXDocument.h"
#include "report/export/BxXMLSFilt.h"

std::unique_ptr<TBxXMLPreviewInterface> TBxXDocument::MakeViewer() {
  const TBxClassRef<TBxXMLPreviewInterface> factory = bx::XmlViewerFactory();
  if (factory.Assigned()) return factory.Create();
  return bx::MakeStandardXmlViewer();
}

void TBxXDocument::ShowIn(TBxXMLPreviewInterface& viewer, bool modal) {
  viewer.SetDocument(this);
  RenderPage(FCurrentPage);
  if (modal)
    viewer.ShowModal();
  else
    viewer.Show();
}

void TBxXDocument::ViewReportRun(TCustomBrisaRep* report, TBxCompositeReport* composite, bool modal) {
  if (report) {
    InitViewerZoomState = TBxZoomState(report->PrevInitialZoomValue);
    InitViewerWidth = report->PreviewWidth();
    InitViewerHeight = report->PreviewHeight();
  }
  if (composite && !composite->Reports().empty()) report = composite->Reports().front();
  FCurrentBx = report;
  if (report) FTitle = report->ReportTitle();
  std::unique_ptr<TBxXMLPreviewInterface> viewer = MakeViewer();
  FSearchText.clear();
  SetImageControl(viewer ? viewer->GetImageControl() : nullptr);
  {
    TBxXDocumentFilter writer;
    writer.SetCompressImages(true);
    if (composite) {
      for (TCustomBrisaRep* each : composite->Reports()) each->SetShowProgress(FShowprogress);
      composite->ExportToFilter(&writer);
    } else {
      report->SetShowProgress(FShowprogress);
      report->ExportToFilter(&writer);
    }
    if (TStream* stream = writer.Stream())
      LoadFromStream(*stream);
    else
      Unload();
  }
  // A composite's reports are gathered again by its export.
  if (composite && !composite->Reports().empty()) FCurrentBx = composite->Reports().front();
  if (!FDocumentLoaded || !viewer) return;
  ShowIn(*viewer, modal);
  if (!composite && report) report->ShowingPreview = true;
}

void TBxXDocument::ViewReport(TCustomBrisaRep& report) { ViewReportRun(&report, nullptr, false); }

void TBxXDocument::ViewReportModal(TCustomBrisaRep& report) { ViewReportRun(&report, nullptr, true); }

void TBxXDocument::ViewCompositeReport(TBxCompositeReport& composite) {
  ViewReportRun(nullptr, &composite, false);
}

void TBxXDocument::ViewDocument(bool modal) {
  if (!FDocumentLoaded) return;
  std::unique_ptr<TBxXMLPreviewInterface> viewer = MakeViewer();
  if (!viewer) return;
  SetImageControl(viewer->GetImageControl());
  ShowIn(*viewer, modal);
}

void TBxXDocument::LoadAndViewXML(const String& filename, TStream* inStream, bool modal) {
  std::unique_ptr<TBxXMLPreviewInterface> viewer = MakeViewer();
  FSearchText.clear();
  if (inStream) {
    LoadFromStream(*inStream);
  } else {
    std::error_code error;
    if (!std::filesystem::exists(os::StringToUtf8(filename), error)) return;
    LoadFromFile(filename);
  }
  if (!FDocumentLoaded || !viewer) return;
  SetImageControl(viewer->GetImageControl());
  ShowIn(*viewer, modal);
}

void TBxXDocument::SetImageControl(TImage* value) {
  if (FImageControl == value) return;
  if (FImageControl) FImageControl->RemoveFreeNotification(this);
  FImageControl = value;
  if (FImageControl) FImageControl->FreeNotification(this);
}

void TBxXDocument::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == static_cast<TComponent*>(FImageControl)) FImageControl = nullptr;
}

// ---- the reports' `PreviewXML` ----

namespace {

// What a report's `PreviewXML` makes: a document with the report's viewer
// options, shown through the viewer factory.
class TBxXDocumentReportView : public TBxXDocumentView {
 public:
  void ViewReport(TCustomBrisaRep& report) override {
    Apply();
    doc_.ViewReport(report);
  }
  void ViewReportModal(TCustomBrisaRep& report) override {
    Apply();
    doc_.ViewReportModal(report);
  }
  void ViewCompositeReport(TBxCompositeReport& composite) override {
    Apply();
    doc_.ViewCompositeReport(composite);
  }

 private:
  void Apply() {
    doc_.Showthumbs = Options.ShowThumbnails;
    doc_.ShowSearch = Options.ShowSearch;
    doc_.ShowToolbar = Options.ShowToolbar;
    doc_.ShowPrintButtons = Options.ShowPrintButtons;
    doc_.ShowSaveButton = doc_.ShowLoadButton = Options.ShowSaveLoad;
    doc_.InitViewerWidth = Options.InitialWidth > 0 ? Options.InitialWidth : 500;
    doc_.InitViewerHeight = Options.InitialHeight > 0 ? Options.InitialHeight : 500;
    doc_.InitViewerTop = Options.InitialTop;
    doc_.InitViewerLeft = Options.InitialLeft;
    doc_.InitViewerZoom = Options.InitialZoom;
    doc_.InitViewerZoomState = TBxZoomState(Options.InitialZoomState);
    doc_.InitViewerState = Options.InitialWindowState;
  }
  TBxXDocument doc_{nullptr};
};

}  // namespace

std::unique_ptr<TBxXDocumentView> bx::MakeXDocumentView(TComponent*) {
  return std::make_unique<TBxXDocumentReportView>();
}
