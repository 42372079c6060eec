// The data-set components' exceptions and the rule that turns a negative
// call-interface result into one. Kept apart from the framework's type
// declarations, which the raising rule does not need.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "platform/data/DatabaseError.h"
#include "platform/os/OsFormat.h"

// An engine operation of a data-set component failed: ZelError is the
// call-interface result, Reason the engine's own (positive) error number, 0
// when the session recorded none.
class EVelmoDBError : public EDatabaseError {
 public:
  EVelmoDBError(String Message, int16_t ZelError, int16_t Reason)
      : EDatabaseError(std::move(Message)), zelError_(ZelError), reason_(Reason) {}
  int16_t ZelError() const { return zelError_; }
  void SetZelError(int16_t Value) { zelError_ = Value; }
  int16_t Reason() const { return reason_; }
  void SetReason(int16_t Value) { reason_ = Value; }

 private:
  int16_t zelError_;
  int16_t reason_;
};

// A free expression did not compile or evaluate.
class EVelmoDBExpressionError : public EVelmoDBError {
 public:
  EVelmoDBExpressionError(String Message, int16_t ZelError, int16_t Reason, String Expression, String ErrorLine,
                          String ErrorReason)
      : EVelmoDBError(std::move(Message), ZelError, Reason),
        expression_(std::move(Expression)),
        errorLine_(std::move(ErrorLine)),
        errorReason_(std::move(ErrorReason)) {}
  const String& Expression() const { return expression_; }
  const String& ErrorLine() const { return errorLine_; }
  const String& ErrorReason() const { return errorReason_; }

 private:
  String expression_, errorLine_, errorReason_;
};

// ---- raising ------------------------------------------------------------------------------------

// Nothing for a result of 0 or more; otherwise the context (ContextFormat
// filled with Args) goes to ZelRaiseError.
void ZelCheckResult(int16_t Result, int16_t SessHdl, std::u16string_view ContextFormat,
                    const std::vector<os::FormatArg>& Args = {});
[[noreturn]] void ZelRaiseErrorFmt(int16_t SessHdl, std::u16string_view ContextFormat,
                                   const std::vector<os::FormatArg>& Args, int16_t Code);
// What ZelRaiseErrorFmt would raise now, to be raised after steps that make
// calls of their own: every call starts with no last error, so a failure's
// reason is read before them.
std::exception_ptr ZelCaptureErrorFmt(int16_t SessHdl, std::u16string_view ContextFormat,
                                      const std::vector<os::FormatArg>& Args, int16_t Code);
// The handle, engine and communication failures raise EDatabaseError with
// the call-interface message; every other code raises EVelmoDBError with
// the session's last engine error when it has one.
[[noreturn]] void ZelRaiseError(int16_t SessHdl, const String& Context, int16_t Code);
[[noreturn]] void ZelRaiseExpressionError(int16_t SessHdl, const String& Expression, int16_t Code);
