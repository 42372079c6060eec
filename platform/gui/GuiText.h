// Text at the Qt edge, for the GUI layer: the conversions live with the
// graphics layer below and are used here under the GUI's own namespace.
#pragma once

#include "platform/graphics/GfxText.h"

namespace gui {
using gfx::FromQString;
using gfx::ToQString;
}  // namespace gui
