/*
 * Translates a Qt key event into the platform's key data: VirtualKeyOf gives the code an
 * OnKeyDown/OnKeyUp handler sees, KeyCharOf the character for OnKeyPress, and ShiftStateOf the
 * modifier set. The three functions are independent and read only the event.
 */
#include "platform/gui/GuiKeys.h"

#include <QKeyEvent>

namespace gui {

uint16_t VirtualKeyOf(const QKeyEvent& event) {
  int key = event.key();
  // Letters, digits and F1 to F12 run in the same order in both numberings, so the offset carries
  // over: Qt::Key_C gives 'A' + 2 = 'C', and Qt::Key_F3 gives VK_F1 + 2 = 0x72.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint16_t('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint16_t('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return uint16_t(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Backtab but is still the Tab key.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Keys not listed above, punctuation included, have no code here.
    default: return 0;
  }
}

char16_t KeyCharOf(const QKeyEvent& event) {
  switch (event.key()) {
    // These keys get their fixed control characters before the event text is looked at.
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    default: break;
  }
  QString text = event.text();
  // No text, or more than one UTF-16 unit such as a surrogate pair, types no single character.
  if (text.size() != 1) return 0;
  char16_t c = char16_t(text.at(0).unicode());
  // Control characters other than the ones above (Ctrl+letter) are passed on
  // as the platform does: Ctrl+A is 1 ... Ctrl+Z is 26.
  return c;
}

TShiftState ShiftStateOf(const QKeyEvent& event) {
  TShiftState s;
  Qt::KeyboardModifiers m = event.modifiers();
  // Only the keyboard modifiers are filled; the mouse and double-click items stay out.
  if (m & Qt::ShiftModifier) s.Include(ssShift);
  if (m & Qt::AltModifier) s.Include(ssAlt);
  if (m & Qt::ControlModifier) s.Include(ssCtrl);
  return s;
}

}  // namespace gui
