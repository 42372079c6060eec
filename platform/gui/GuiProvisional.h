// PROVISIONAL: the platform's exception classes belong to the data-set
// framework (platform/data/Exceptions.h), which is not on main yet. These
// have the same shape; this file goes when the framework lands.
#pragma once

#include <stdexcept>

#include "platform/os/OsString.h"

class Exception : public std::runtime_error {
 public:
  explicit Exception(const String& message)
      : std::runtime_error(os::StringToUtf8(message)), message_(message) {}
  const String& Message() const { return message_; }

 private:
  String message_;
};

class EAbort : public Exception {
 public:
  EAbort() : Exception(u"Operation aborted") {}
};

[[noreturn]] inline void Abort() { throw EAbort(); }
