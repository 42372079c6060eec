/*
 * Turns negative call-interface results into exceptions carrying the call's message text and,
 * where the session has one, its last engine error. ZelCheckResult, ZelRaiseErrorFmt and
 * ZelCaptureErrorFmt all end in ZelRaiseError, which picks EDatabaseError or EVelmoDBError by the
 * code and by whether an engine error is reported. Expression errors take ZelRaiseExpressionError
 * instead, which adds the expression and its text up to the reported error position.
 */
#include "engine/client/ZelDataSetErrors.h"

#include "engine/client/ZelCallInterface.h"

namespace {

// Call-interface and engine texts come out into buffers of this size.
constexpr int16_t kMessageLen = 255;

String CallMessage(int16_t Code) {
  // Zero-filled and one unit longer than the room passed, so the text stays terminated even when
  // the call fills all of it.
  char16_t buffer[kMessageLen + 1] = {};
  ZelGetErrorMsg(Code, buffer, kMessageLen);
  return String(buffer);
}

// The session's last engine error, its number made positive again (the call
// answers it negated); 0 and no text when the handle names no session.
int16_t LastEngineError(int16_t SessHdl, String& Message) {
  int16_t code = 0;
  char16_t buffer[kMessageLen + 1] = {};
  if (ZelSessGetLastError(SessHdl, code, buffer, kMessageLen) < 0) return 0;
  Message = buffer;
  return int16_t(code < 0 ? -code : code);
}

// Codes raised as EDatabaseError with the call's text alone; the session is not asked for an
// engine error.
bool RaisesWithoutEngineError(int16_t Code) {
  switch (Code) {
    case -101:
    case -102:
    case -104:
    case -105:
    case -106:
    case -107:
    case -108:
    case -203:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- raising ------------------------------------------------------------------------------------

void ZelCheckResult(int16_t Result, int16_t SessHdl, std::u16string_view ContextFormat,
                    const std::vector<os::FormatArg>& Args) {
  if (Result >= 0) return;
  ZelRaiseErrorFmt(SessHdl, ContextFormat, Args, Result);
}

void ZelRaiseErrorFmt(int16_t SessHdl, std::u16string_view ContextFormat, const std::vector<os::FormatArg>& Args,
                      int16_t Code) {
  ZelRaiseError(SessHdl, os::FormatV(ContextFormat, Args), Code);
}

std::exception_ptr ZelCaptureErrorFmt(int16_t SessHdl, std::u16string_view ContextFormat,
                                      const std::vector<os::FormatArg>& Args, int16_t Code) {
  // ZelRaiseError throws on every path, so the catch always runs and its exception is returned,
  // not thrown.
  try {
    ZelRaiseErrorFmt(SessHdl, ContextFormat, Args, Code);
  } catch (...) {
    return std::current_exception();
  }
}

void ZelRaiseError(int16_t SessHdl, const String& Context, int16_t Code) {
  // Code -100 carries no call text: its message is the engine's alone, e.g. "Writing record: "
  // followed by the engine text.
  const String message = Code == -100 ? String() : CallMessage(Code);
  if (RaisesWithoutEngineError(Code)) throw EDatabaseError(os::Format(u"%s: %s", Context, message));
  String engineMessage;
  const int16_t reason = LastEngineError(SessHdl, engineMessage);
  // Reason 0: the session query failed, so only the call's text is given.
  if (reason == 0) throw EVelmoDBError(os::Format(u"%s: %s", Context, message), Code, 0);
  if (Code != -100)
    throw EVelmoDBError(os::Format(u"%s: %s. %s", Context, message, engineMessage), Code, reason);
  throw EVelmoDBError(os::Format(u"%s: %s", Context, engineMessage), Code, reason);
}

void ZelRaiseExpressionError(int16_t SessHdl, const String& Expression, int16_t Code) {
  const String message = CallMessage(Code);
  char16_t lineBuffer[kMessageLen + 1] = {};
  const int16_t pos = ZelSessGetLastErrorPos(SessHdl, lineBuffer, kMessageLen);
  String line = lineBuffer;
  // Keeps the line through the error position: pos 4 on "abcdefgh" leaves "abcde"; a negative or
  // out-of-range position keeps it whole.
  if (pos >= 0 && size_t(pos) + 1 < line.size()) line.resize(size_t(pos) + 1);
  String engineMessage;
  const int16_t reason = LastEngineError(SessHdl, engineMessage);
  throw EVelmoDBExpressionError(
      os::Format(u"%s\r\n%s\r\nHinter\r\n%s\r\n%s", message, Expression, line, engineMessage), Code, reason,
      Expression, line, engineMessage);
}

