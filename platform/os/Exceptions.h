// The exception classes of the platform layer and the application-wide
// exception hook.
//
// `Exception` is the root every platform and client exception derives from:
// it carries its message as UTF-16 text, and `what()` gives the same text in
// UTF-8 for handlers that only know std::exception. `EAbort` is the silent
// exception: it unwinds an operation (for example a BeforeDelete handler that
// vetoes the delete) and the user interface's top-level handler shows nothing
// for it.
//
// `HandleException` is the one place where an exception that cannot be
// raised further (a destructor, a notification sent while cleaning up) is
// reported. The user interface installs a handler that shows a message box;
// until then the message goes to stderr.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/os/OsString.h"

class Exception : public std::exception {
 public:
  explicit Exception(String message);

  const String& Message() const { return message_; }
  void SetMessage(String message);
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  String message_;
  std::string utf8_;
};

// The silent exception. `Abort()` raises it with the platform's text.
class EAbort : public Exception {
 public:
  EAbort();
  explicit EAbort(String message) : Exception(std::move(message)) {}
};
[[noreturn]] void Abort();

// A value that cannot be converted (text to number, date or GUID; a variant
// to another kind).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An object of another class than the one an operation requires (the
// platform's checked cast).
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic failures, as the platform's run-time library classifies them:
// floating-point faults (overflow, division by zero) and integer faults
// (division by zero). Callers that turn an overflow into an error of their
// own catch `EOverflow`.
class EMathError : public Exception {
 public:
  using Exception::Exception;
};
class EOverflow : public EMathError {
 public:
  using EMathError::EMathError;
};
class EZeroDivide : public EMathError {
 public:
  using EMathError::EMathError;
};
class EIntError : public Exception {
 public:
  using Exception::Exception;
};
class EDivByZero : public EIntError {
 public:
  using EIntError::EIntError;
};

// A text a parser could not read as it expects (the platform's parser
// exception; its users raise it for syntax they refuse outside their own
// error codes).
class EParserError : public Exception {
 public:
  using Exception::Exception;
};

// A virtual method that a class leaves to its descendants was called on an
// object that does not provide it.
class EAbstractError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list or collection.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A stream that cannot read, write or open what it was asked for.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// A file that cannot be opened or created as a stream.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

namespace os {

// What `HandleException` does with an exception. The handler gets the
// exception itself; `EAbort` never reaches it.
using ExceptionHandler = std::function<void(const std::exception&)>;

// Installs the application's handler (an empty function restores the default,
// which writes the message to stderr). Returns the previous handler.
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);

// Reports `e` through the installed handler. Never throws: a handler that
// throws is ignored.
void HandleException(const std::exception& e);

// Reports the exception being handled (call inside a catch block).
void HandleCurrentException();

}  // namespace os
