/*
 * Registers with the report engine the PDF filter maker, the XML document maker and the standard
 * XML preview class, and wraps the engine's start-up and shut-down so the engine's state exists
 * before these registrations are made.
 */
#include "report/export/BxExportUnit.h"

#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "report/export/BxPDFFilt.h"
#include "report/export/BxXBrowser.h"
#include "report/export/BxXDocument.h"

namespace {

std::unique_ptr<TBxExportFilter> MakePdfFilter(const String& fileName) {
  return std::make_unique<TBxPDFDocumentFilter>(fileName);
}

}  // namespace

void bx::StartExportUnit() {
  bx::SetPdfFilterMaker(MakePdfFilter);
  bx::SetXDocumentMaker(bx::MakeXDocumentView);
  bx::SetXmlViewerFactory(
      TBxClassRef<TBxXMLPreviewInterface>::Of<TBxXMLStandardPreviewInterface>(u"TBxXMLStandardPreviewInterface"));
}

void BxExportStartup() {
  BxEngineStartup();
  bx::StartExportUnit();
}

void BxExportShutdown() { BxEngineShutdown(); }
