// The data layer's name for the OS layer's set type (see platform/os/SetOf.h).
#pragma once

#include "platform/os/SetOf.h"

namespace data {

using os::SetOf;

}  // namespace data
