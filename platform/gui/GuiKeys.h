// Keys as the platform's key events report them: virtual key codes for
// OnKeyDown/OnKeyUp, a character for OnKeyPress, and the shift state.
#pragma once

#include <cstdint>

#include "platform/os/SetOf.h"

class QKeyEvent;

enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = os::SetOf<TShiftStateItem>;

constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_F2 = 0x71;
constexpr uint16_t VK_F12 = 0x7B;

namespace gui {

// The virtual key code of a Qt key event; 0 for keys without one.
uint16_t VirtualKeyOf(const QKeyEvent& event);
// The character an OnKeyPress handler sees (Enter is 13, Esc 27, Backspace 8,
// Tab 9); 0 when the key types nothing.
char16_t KeyCharOf(const QKeyEvent& event);
TShiftState ShiftStateOf(const QKeyEvent& event);

}  // namespace gui
