#include "platform/gui/GuiMask.h"

#include <QLineEdit>

#include "platform/gui/GuiText.h"

TMaskEdit::TMaskEdit(TComponent* owner) : TEdit(owner) {}

void TMaskEdit::SetEditMask(const String& mask) {
  edit_mask_ = mask;
  // Qt's mask letters are the other way round: its "0" takes a digit or
  // nothing, its "9" needs a digit. Blanks show unfilled positions.
  QString qt;
  for (char16_t c : mask) {
    if (c == u'9') qt += u'0';
    else if (c == u'0') qt += u'9';
    else qt += u'\\', qt += QChar(c);  // only digit masks are taken; the rest stands as it is
  }
  LineEdit()->setInputMask(mask.empty() ? QString() : qt + u"; "_qs);
}

String TMaskEdit::Text() const {
  if (edit_mask_.empty()) return TEdit::Text();
  return gfx::FromQString(LineEdit()->displayText());
}

void TMaskEdit::SetText(const String& text) { TEdit::SetText(text); }
