// Event handler types of the controls, and the guard every handler runs in.
//
// Qt cannot carry an exception through its event dispatch, so each place that
// calls a user handler from a Qt event or signal runs it inside `Guarded`.
// An exception escaping the handler goes to the installed exception handler
// (the application object shows it in a message box); the silent abort
// exception `EAbort` is dropped there without a word.
#pragma once

#include <functional>

#include "platform/gui/GuiKeys.h"
#include "platform/os/Components.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

namespace gui {

// Called inside a catch block with the exception in flight; it may rethrow
// to look at it. Without an installed handler the message goes to stderr.
using ExceptionHandler = std::function<void(TObject* sender)>;
void SetExceptionHandler(ExceptionHandler handler);
void HandleCurrentException(TObject* sender);

// The message text of an exception in flight (rethrown and caught inside);
// empty for `EAbort`. `silent` tells whether it was the silent abort.
String CurrentExceptionMessage(bool& silent);

template <typename F>
void Guarded(TObject* sender, F&& f) {
  try {
    f();
  } catch (...) {
    HandleCurrentException(sender);
  }
}

}  // namespace gui
