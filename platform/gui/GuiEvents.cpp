#include "platform/gui/GuiEvents.h"

#include <cstdio>
#include <exception>

namespace gui {
namespace {

// Set by the application object on the GUI thread only.
ExceptionHandler& InstalledHandler() {
  static ExceptionHandler handler;
  return handler;
}

}  // namespace

void SetExceptionHandler(ExceptionHandler handler) { InstalledHandler() = std::move(handler); }

String CurrentExceptionMessage(bool& silent) {
  silent = false;
  try {
    throw;
  } catch (const EAbort&) {
    silent = true;
    return String();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return os::Utf8ToString(e.what());
  } catch (...) {
    return u"Unknown exception";
  }
}

void HandleCurrentException(TObject* sender) {
  try {
    if (InstalledHandler()) {
      InstalledHandler()(sender);
      return;
    }
    os::HandleCurrentException();
  } catch (...) {
    // A failing handler must not take the event dispatch down with it.
    std::fprintf(stderr, "exception handler failed\n");
  }
}

}  // namespace gui
