// The mask edit: an edit whose text follows an edit mask. Mask characters
// "9" (a digit or nothing) and "0" (a digit) are the ones the windows use;
// a position not filled in reads as a blank, so an empty "9999" edit's text
// is four blanks.
#pragma once

#include "platform/gui/GuiStdCtrls.h"

class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(TComponent* owner);

  const String& EditMask() const { return edit_mask_; }
  void SetEditMask(const String& mask);

  // The text with each unfilled position of the mask as a blank.
  String Text() const;
  void SetText(const String& text);

 private:
  String edit_mask_;
};
