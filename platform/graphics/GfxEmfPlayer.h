// The enhanced-metafile player: replays a metafile onto any canvas, mapped
// into a target rectangle.
//
// The metafile's frame, converted to its reference device's pixels, is
// mapped onto the rectangle; within that the records' own mapping (map
// mode, window and viewport, world transform) applies. Besides what the
// recorder writes, the player takes the common records of metafiles made
// elsewhere: ANSI text, 16-bit polylines, polygons and beziers, bit blits,
// window and viewport settings, fill mode and raster operation. Unknown
// records and comments are skipped.
//
// Every size, count and offset in a record is checked against the record
// before use. Playback stops at the first damaged record and answers false
// with a message; what was drawn before stays drawn. The canvas is left in
// the state it had before playing, its clip included. Nothing is drawn
// outside the clip the canvas had when playing began: the metafile's own
// clips are intersected with it.
#pragma once

#include "platform/graphics/GfxCanvas.h"
#include "platform/os/OsString.h"

class TMetafile;

namespace gfx {

bool PlayEnhMetafile(TCanvas& canvas, const TMetafile& metafile, const TRect& rect, String* error = nullptr);

}  // namespace gfx
