/*
 * Gives every line list Add, Text, SetText and IndexOf, built only on the derived class's Count,
 * Strings, Insert and Clear.
 */
#include "platform/gui/GuiStrings.h"

int TStrings::Add(const String& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

String TStrings::Text() const {
  String text;
  for (int i = 0; i < Count(); ++i) text += Strings(i) + u"\r\n";
  return text;
}

void TStrings::SetText(const String& text) {
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == String::npos) end = text.size();
    Add(text.substr(start, end - start));
    // Takes CR first and then LF, so "a\r\nb" gives two lines, while "a\n\rb" gives three: "a", ""
    // and "b".
    if (end < text.size() && text[end] == u'\r') ++end;
    if (end < text.size() && text[end] == u'\n') ++end;
    start = end;
  }
}

int TStrings::IndexOf(const String& s) const {
  for (int i = 0; i < Count(); ++i)
    if (os::SameTextAscii(Strings(i), s)) return i;
  return -1;
}
