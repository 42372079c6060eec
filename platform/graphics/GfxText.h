// Text at the Qt edge. `String` and QString are both UTF-16, so the
// conversion is a copy of code units: no decoding, nothing lost.
#pragma once

#include <QString>
#include <string_view>

#include "platform/os/OsString.h"

namespace gfx {

inline QString ToQString(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

inline String FromQString(const QString& s) {
  return String(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

}  // namespace gfx
