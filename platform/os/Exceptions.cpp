#include "platform/os/Exceptions.h"

#include <cstdio>
#include <mutex>

Exception::Exception(String message) { SetMessage(std::move(message)); }

void Exception::SetMessage(String message) {
  message_ = std::move(message);
  utf8_ = os::StringToUtf8(message_);
}

EAbort::EAbort() : Exception(u"Operation aborted") {}

void Abort() { throw EAbort(); }

namespace os {

namespace {

// The handler is process-wide like the application object it stands for;
// the mutex lets a worker thread report while the UI swaps handlers.
std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}

ExceptionHandler& Handler() {
  static ExceptionHandler h;
  return h;
}

}  // namespace

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  ExceptionHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

void HandleException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  ExceptionHandler h;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    h = Handler();
  }
  try {
    if (h) {
      h(e);
    } else {
      std::fprintf(stderr, "%s\n", e.what());
    }
  } catch (...) {
    // A failing handler must not turn a report into a crash.
  }
}

void HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception(u"Unknown exception"));
  }
}

}  // namespace os
