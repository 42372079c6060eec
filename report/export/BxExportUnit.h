// The export folder's start-up: hands the report printer the maker of the
// PDF filter, with which it exports saved and recorded pages as pictures,
// the maker of the XML report document the reports' `PreviewXML` shows,
// and the standard document viewer's factory.
// Called after the printer unit starts (its shut-down forgets the maker).
#pragma once

namespace bx {

void StartExportUnit();

}  // namespace bx
