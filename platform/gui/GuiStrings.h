// Lists of lines shown by controls (a memo's Lines, a combo box's Items).
// A control derives its own list that reads and writes its widget, so the
// list and what the user sees are always the same.
#pragma once

#include "platform/os/Components.h"

class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual String Strings(int index) const = 0;
  virtual void Put(int index, const String& s) = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  int Add(const String& s);
  // The lines, each followed by CR LF.
  String Text() const;
  // Splits at CR LF, LF or CR; a last line break does not start a line.
  void SetText(const String& text);
  // Index of the first line equal to `s` ignoring ASCII case, or -1.
  int IndexOf(const String& s) const;
};
