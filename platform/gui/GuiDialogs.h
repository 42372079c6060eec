// Message boxes: a text, a caption and a set of buttons, shown modally over
// the active window; the caller gets the pressed button back. The input box
// asks for one line of text the same way.
//
// The flags and results keep the platform's values, so code written against
// them reads the same. Button labels are the Hungarian ones the register's
// users know ("OK", "Igen", "Nem", ...), whatever the machine's language.
#pragma once

#include "platform/os/OsString.h"

class QWidget;

// Button sets.
constexpr int MB_OK = 0x00;
constexpr int MB_OKCANCEL = 0x01;
constexpr int MB_ABORTRETRYIGNORE = 0x02;
constexpr int MB_YESNOCANCEL = 0x03;
constexpr int MB_YESNO = 0x04;
constexpr int MB_RETRYCANCEL = 0x05;
// Icons.
constexpr int MB_ICONHAND = 0x10;
constexpr int MB_ICONERROR = MB_ICONHAND;
constexpr int MB_ICONSTOP = MB_ICONHAND;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int MB_ICONEXCLAMATION = 0x30;
constexpr int MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr int MB_ICONASTERISK = 0x40;
constexpr int MB_ICONINFORMATION = MB_ICONASTERISK;
// Default button.
constexpr int MB_DEFBUTTON1 = 0x000;
constexpr int MB_DEFBUTTON2 = 0x100;
constexpr int MB_DEFBUTTON3 = 0x200;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace gui {

// The labels of the buttons, by result value.
String MessageButtonLabel(int id);

// Shows the box modally over `parent` (the active window when null) and
// returns the pressed button. A box without a Cancel button cannot be
// dismissed with Esc or the close box unless it has a single button (then that
// button is the answer) or a "Nem" button (then the answer is IDNO): a closed
// question never counts as a yes.
int ShowMessageBox(QWidget* parent, const String& text, const String& caption, int flags);

// The input box: `prompt` over an edit holding `value`, OK and Cancel, shown
// modally over the active window. OK puts the edit's text into `value` and
// answers true; Cancel or the close box leave `value` alone and answer false.
bool InputQuery(const String& caption, const String& prompt, String& value);
// The text typed, or `defaultValue` when the box was cancelled.
String InputBox(const String& caption, const String& prompt, const String& defaultValue);

}  // namespace gui
