// GUIDs and their text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", the
// form GUID fields exchange with their data sets.
//
// The fields are those of the platform's GUID record: a 32-bit, two 16-bit
// and eight single-byte parts, written in that order in the text (upper-case
// hexadecimal digits). Reading accepts either case and nothing else: the
// braces, the dashes and exactly 32 hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>

#include "platform/os/OsString.h"

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};
  bool operator==(const TGUID&) const = default;
};

String GUIDToString(const TGUID& guid);
bool TryStringToGUID(std::u16string_view text, TGUID& guid);
// Raises `EConvertError` "'%s' is not a valid GUID value".
TGUID StringToGUID(std::u16string_view text);
