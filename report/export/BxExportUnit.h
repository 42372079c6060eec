// The export folder's start-up: hands the report printer the maker of the
// PDF filter, with which it exports saved and recorded pages as pictures,
// the maker of the XML report document the reports' `PreviewXML` shows,
// and the standard document viewer's factory.
// Called after the printer unit starts (its shut-down forgets the maker).
//
// A program that exports reports starts the report engine through
// `BxExportStartup` in place of `BxEngineStartup`: the engine's state
// first, then this folder's. Calls nest as the engine's do; the last
// `BxExportShutdown` frees the engine's state, the maker with it.
#pragma once

namespace bx {

void StartExportUnit();

}  // namespace bx

void BxExportStartup();
void BxExportShutdown();
