// Sets of enumeration values for the GUI's set properties (font styles,
// border icons, grid options ...), written like the platform's set literals:
// `font.SetStyle({fsBold, fsItalic})`. The data layer's set type serves both.
#pragma once

#include "platform/data/SetOf.h"

namespace gui {

template <typename E>
using EnumSet = data::SetOf<E>;

}  // namespace gui
