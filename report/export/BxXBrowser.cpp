#include "report/export/BxXBrowser.h"

std::unique_ptr<TBxXMLPreviewInterface> bx::MakeStandardXmlViewer() { return nullptr; }
