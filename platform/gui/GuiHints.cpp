/*
 * Splits a "short|long" hint at its first bar; with no bar both parts are the whole hint.
 */
#include "platform/gui/GuiHints.h"

String GetShortHint(const String& hint) {
  size_t bar = hint.find(u'|');
  return bar == String::npos ? hint : hint.substr(0, bar);
}

String GetLongHint(const String& hint) {
  size_t bar = hint.find(u'|');
  return bar == String::npos ? hint : hint.substr(bar + 1);
}
