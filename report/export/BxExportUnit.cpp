#include "report/export/BxExportUnit.h"

#include "report/engine/BxPrntr.h"
#include "report/engine/BxStartup.h"
#include "report/export/BxPDFFilt.h"

namespace {

std::unique_ptr<TBxExportFilter> MakePdfFilter(const String& fileName) {
  return std::make_unique<TBxPDFDocumentFilter>(fileName);
}

}  // namespace

void bx::StartExportUnit() { bx::SetPdfFilterMaker(MakePdfFilter); }

void BxExportStartup() {
  BxEngineStartup();
  bx::StartExportUnit();
}

void BxExportShutdown() { BxEngineShutdown(); }
