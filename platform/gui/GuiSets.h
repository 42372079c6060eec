// Sets of enumeration values for the GUI's set properties (font styles,
// border icons, grid options ...), written like the platform's set literals:
// `font.SetStyle({fsBold, fsItalic})`. The OS layer's set type serves all layers.
#pragma once

#include "platform/os/SetOf.h"

namespace gui {

template <typename E>
using EnumSet = os::SetOf<E>;

}  // namespace gui
