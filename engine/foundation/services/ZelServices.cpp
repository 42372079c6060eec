/*
 * Implements a session's services object: the last error and its source position, the session log
 * with rotating generations, the choice of encryption scheme, and relation lookups forwarded to
 * callbacks that a higher layer binds. Errors enter through the SetLastError overloads, which
 * format through the message table and meet in StoreError; StoreError logs the error and answers
 * the negated code for callers to pass upward. The log opens when SetLogLevel first gets a
 * positive level, and closes at level 0 or in the destructor.
 */
#include "engine/foundation/services/ZelServices.h"

#include "platform/os/OsTempDir.h"

#include <fcntl.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/ZelSorter.h"
#include "platform/os/OsCodePage.h"

namespace zel {

// Reads the wall clock once and splits it into local fields. tm_year counts from 1900 and tm_mon
// from 0, hence the additions. Milliseconds come from the nanosecond part, e.g. 999999999 ns gives
// 999.
LocalDateTime CurrentLocalDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  LocalDateTime t;
  t.Year = local.tm_year + 1900;
  t.Month = local.tm_mon + 1;
  t.Day = local.tm_mday;
  t.Hour = local.tm_hour;
  t.Minute = local.tm_min;
  t.Second = std::min(local.tm_sec, 59);  // a leap second reads as :59
  t.Millisecond = int(now.tv_nsec / 1000000);
  return t;
}

String SystemTempDirectory() { return os::TempDirectory(); }

// A directory is shared when others may write to it, or when it is the system temp directory
// itself. The temp directory is compared by device and inode, so another spelling of the same path
// still matches. An empty name means the current directory, and a path that cannot be examined
// counts as not shared.
bool IsSharedDirectory(std::u16string_view Directory) {
  const std::string host = HostPath(Directory.empty() ? std::u16string_view(u".") : Directory);
  host::FileInfo dir, tmp;
  if (!host::PathInfo(host, dir)) return false;
  if (dir.othersMayWrite) return true;
  return host::PathInfo(HostPath(SystemTempDirectory()), tmp) && tmp.device == dir.device && tmp.inode == dir.inode;
}

}  // namespace zel

namespace {

// Levels above 4 are clamped to 4. Five log generations are kept, named _01 (newest) to _05.
constexpr int kMaxLogLevel = 4;
constexpr int kLogGenerations = 5;
// LogMessage drops lines whose level exceeds the session's, so open/close lines appear from level
// 1 on and error lines only from level 2 on.
constexpr int16_t kLevelOpenClose = 1;
constexpr int16_t kLevelError = 2;

// Each tab becomes exactly one blank, so the text keeps its length and a stored character position
// still points at the same character.
String TabsToBlanks(String Text) {
  std::replace(Text.begin(), Text.end(), u'\t', u' ');
  return Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and settings

TZelServices::TZelServices(int16_t SessionHdl)
    : FSessionHdl(SessionHdl),
      FStack(std::make_unique<TZelStack>()),
      FSorter(std::make_unique<TZelSorter>(FStack.get())) {
  // Starts with nothing recorded, so CreateLastErrorExc answers null until a failure is stored.
  ClearLastError();
}

// The log is closed through SetLogLevel(0) so that it can get its closing line. The sorter is
// released before the stack whose pointer it was given at construction.
TZelServices::~TZelServices() {
  FLockFileSystem.reset();
  try {
    SetLogLevel(0);
  } catch (...) {
    CloseLogFile();  // the closing line is lost; the descriptor is not
  }
  FSorter.reset();
  FStack.reset();
}

TZelIndexFindOptions TZelServices::AutoCreateIndexesOption() const {
  return FAutoCreateIndexes ? TZelIndexFindOptions{tifoCreate} : TZelIndexFindOptions{};
}

// An empty value falls back to the system temp directory. Otherwise a trailing delimiter is
// ensured, so LogFileName can append a file name directly.
void TZelServices::SetPrivateDir(const String& Value) {
  FPrivateDir = Value.empty() ? zel::SystemTempDirectory() : zel::IncludeTrailingPathDelimiter(Value);
}

void TZelServices::SetLockFileSystem(std::unique_ptr<TKxFileSystem> Value) {
  FLockFileSystem = std::move(Value);
}

// One trailing delimiter is dropped first, so "/" counts as empty and selects the data file
// system. Every other path selects the OS file system.
TKxFileSystem* TZelServices::DetermineFileSystem(std::u16string_view Directory) const {
  if (!Directory.empty() && zel::IsPathDelimiter(Directory.back())) Directory.remove_suffix(1);
  return Directory.empty() ? FDataFileSystem : FOSFileSystem;
}

// The lookup goes through a callback installed by a higher layer; an unbound callback raises
// EKxPreconditionFailed in CheckBound instead of being called.
TZelRltnIdx TZelServices::FindRltnIdx(const String& TableName) const {
  CheckBound(bool(FOnFindRltnIdx), u"relation lookup");
  return FOnFindRltnIdx(TableName);
}

int16_t TZelServices::CalcRltnHdl(TZelRltnIdx RltnIdx) const {
  CheckBound(bool(FOnCalcRltnHdl), u"relation handle lookup");
  return FOnCalcRltnHdl(RltnIdx);
}

// Without a password callback the answer is 1 and Key is left unchanged. The buffer is pre-filled
// with a non-zero pattern and zero-terminated in its last slot, so the search for the first zero
// always stops inside it. Only an answer of 0 copies the text up to that zero into Key.
int16_t TZelServices::AskTableKey(const String& TableName, String& Key) const {
  if (!FPasswordCallback) return 1;
  std::array<char16_t, kZelPasswordBufferSize> buffer;
  buffer.fill(char16_t(0x5858));
  buffer.back() = 0;
  const int16_t answer = FPasswordCallback(FSessionHdl, TableName.c_str(), buffer.data());
  if (answer == 0) {
    const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    Key.assign(buffer.begin(), end);
  }
  // The key must not linger in memory that is reused later.
  explicit_bzero(buffer.data(), sizeof(buffer));
  return answer;
}

// ---------------------------------------------------------------------------
// Calculations and conditions

void TZelServices::CheckBound(bool Bound, const char16_t* What) {
  if (!Bound) throw EKxPreconditionFailed(os::Format(u"No %s is bound to the session", What));
}

void TZelServices::SplitStoredExpression(const String& Source, int TableLevel, TZelExpressionSyntax& Kind,
                                         String& Text) {
  // Tables up to level 4 know only the procedural language; later levels
  // store SQL plainly and mark procedural text with a leading "@".
  if (TableLevel <= 4) {
    Kind = tesVelmoPL;
    Text = Source;
  } else if (!Source.empty() && Source[0] == u'@') {
    Kind = tesVelmoPL;
    Text = Source.substr(1);
  } else {
    Kind = tesVelmoSQL;
    Text = Source;
  }
}

// The inverse of SplitStoredExpression: "@" is added only to procedural text at levels above 4, so
// a split of the result gives back the same kind and text.
String TZelServices::StoredExpressionDef(TZelExpressionSyntax Kind, const String& Source, int TableLevel) {
  if (TableLevel > 4 && Kind == tesVelmoPL) return u"@" + Source;
  return Source;
}

// Builds Len copies of character 127; a negative Len gives an empty string. The bool parameter is
// not read.
String TZelServices::MaximumStringW(int Len, bool) { return String(size_t(std::max(Len, 0)), char16_t(127)); }

AnsiString TZelServices::MaximumStringL(int Len) { return AnsiString(size_t(std::max(Len, 0)), char(127)); }

// ---------------------------------------------------------------------------
// Encryption

std::unique_ptr<TZelEncryption> TZelServices::CreateEncryption(TZelEncryptionMethod EncryptionMethod,
                                                               const String& PassPhrase, int Level) {
  // temNone needs no phrase and gets a non-encrypting object. Every other method answers null on
  // an empty phrase, as does an unknown method.
  if (EncryptionMethod == temNone) return std::make_unique<TZelNoEncryption>();
  if (PassPhrase.empty()) return nullptr;
  switch (EncryptionMethod) {
    case temProtection:
      return std::make_unique<TZelNoEncryption>();
    case temClassic: {
      // Older levels key the scrambler with the phrase after the password.
      std::u16string_view phrase = PassPhrase;
      // Up to level 3 the phrase must contain ";" and only the part after the first one is hashed,
      // e.g. "pw;key" hashes "key". A phrase without ";" gives null.
      if (Level <= 3) {
        const size_t semicolon = phrase.find(u';');
        if (semicolon == std::u16string_view::npos) return nullptr;
        phrase.remove_prefix(semicolon + 1);
      }
      return std::make_unique<TZelFastEncryption>(int32_t(PassPhraseHash(phrase)));
    }
    case temFastEncrypt:
      return std::make_unique<TZelFastEncryption>(int32_t(PassPhraseHash(PassPhrase)));
    case temBlowfish:
      return std::make_unique<TZelBlowfishEncryption>(PassPhrase);
    case temRijndael:
      return std::make_unique<TZelRijndaelEncryption>(PassPhrase);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Last error

void TZelServices::ClearLastError() {
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorLine.clear();
  FLastErrorPos = 0;
}

// Code 9999 leaves the recorded error as it is and answers it again, so an exception that only
// unwinds cannot overwrite the real error. Line and position are not touched here;
// SetLastErrorPos, SetLastErrorMsgPos and SetLastCompilerError set them after storing.
int16_t TZelServices::StoreError(int16_t Code, const String& Message) {
  if (Code == zel::err::kAlreadyRecorded) return NegatedLastError();
  FLastErrorCode = Code;
  FLastErrorMsg = Message;
  // "Record not found" is a routine outcome of searches, not worth a line.
  if (Code != zel::err::kRecordNotFound) {
    try {
      LogMessage(kLevelError, os::Format(u"Error %d", int(Code)), Message);
    } catch (...) {
      // The error being recorded matters more than its log line.
    }
  }
  return NegatedLastError();
}

// When the template does not fit the arguments, the raw template is stored behind a prefix, so the
// message shows as broken rather than being formatted wrongly.
int16_t TZelServices::FormatAndStore(int16_t Code, const std::vector<os::FormatArg>& Args) {
  if (Code == zel::err::kAlreadyRecorded) return NegatedLastError();
  String message;
  if (!zel::TryFormatEngineMessage(Code, Args, message))
    message = u"Invalid error message: " + zel::EngineErrorMessage(Code);
  return StoreError(Code, message);
}

int16_t TZelServices::SetLastError(int16_t Code, const String& Description) {
  return FormatAndStore(Code, {os::FormatArg(Description)});
}

int16_t TZelServices::SetLastError(int16_t Code, std::initializer_list<os::FormatArg> Args) {
  return FormatAndStore(Code, std::vector<os::FormatArg>(Args));
}

int16_t TZelServices::SetLastError(int16_t Code, const std::vector<os::FormatArg>& Args) {
  return FormatAndStore(Code, Args);
}

// Compiler errors also carry unit, line and position, so they go through SetLastCompilerError. Any
// other engine error stores its already formatted message unchanged.
int16_t TZelServices::SetLastError(const EZelEngine& E) {
  if (const auto* compiler = dynamic_cast<const EZelCompilerError*>(&E)) return SetLastCompilerError(*compiler);
  return StoreError(E.Code(), E.Message());
}

int16_t TZelServices::SetLastCompilerError(const EZelCompilerError& E) {
  if (E.Code() == zel::err::kAlreadyRecorded) return NegatedLastError();
  StoreError(E.Code(), E.Message());
  FLastErrorUnitName = E.ErrorUnitName();
  FLastErrorLine = TabsToBlanks(E.ErrorLine());
  FLastErrorLineNo = uint16_t(E.ErrorLineNo());
  FLastErrorPos = uint16_t(E.ErrorCharNo());
  return NegatedLastError();
}

void TZelServices::SetErrorPosition(int32_t Position, const String& Expression) {
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = uint16_t(Position);
}

int16_t TZelServices::SetLastErrorPos(int16_t Code, const String& Description, int32_t Position,
                                      const String& Expression) {
  const int16_t result = SetLastError(Code, Description);
  SetErrorPosition(Position, Expression);
  return result;
}

int16_t TZelServices::SetLastErrorMsgPos(int16_t Code, const String& Message, int32_t Position,
                                         const String& Expression) {
  const int16_t result = StoreError(Code, Message);
  SetErrorPosition(Position, Expression);
  return result;
}

// Restores code, message, line and position only. The unit name and line number keep their current
// values.
void TZelServices::RestoreLastError(const SavedError& Saved) {
  FLastErrorCode = Saved.Code;
  FLastErrorMsg = Saved.Msg;
  FLastErrorLine = Saved.Line;
  FLastErrorPos = Saved.Pos;
}

// Answers null while no error is recorded (code 0 or below). Otherwise the stored message is kept
// verbatim rather than formatted a second time.
std::unique_ptr<EZelEngine> TZelServices::CreateLastErrorExc() const {
  if (FLastErrorCode <= 0) return nullptr;
  return std::make_unique<EZelEngine>(EZelEngine::CreateMsg(FLastErrorCode, FLastErrorMsg));
}

// ---------------------------------------------------------------------------
// Session log

String TZelServices::LogFileName(int Generation) const {
  // The station is written as a signed number, as the file names always were.
  return FPrivateDir + os::Format(u"ZelLog%d_%.2d.txt", int32_t(FStation), Generation);
}

// Example: _05 is deleted, then _04 becomes _05, and so on down to _01 becoming _02, which frees
// generation 1's name for the new log. Missing generations are skipped.
void TZelServices::RotateLogFiles() {
  // From the oldest down, so that no generation is moved onto another one.
  for (int n = kLogGenerations; n >= 1; --n) {
    const std::string name = zel::HostPath(LogFileName(n));
    if (!zel::host::PathPresent(name)) continue;
    if (n == kLogGenerations)
      zel::host::Unlink(name);
    else
      zel::host::RenameNoReplace(name, zel::HostPath(LogFileName(n + 1)));
    // Failures are ignored: an old generation that stays is harmless.
  }
}

// The file is opened non-blocking, so the open cannot wait on a special file such as a FIFO.
// Blocking mode is restored only once the file is known to be regular. In an unshared directory an
// existing file is truncated and reused, with mode 0666 reduced by the umask.
bool TZelServices::OpenLogFile(const String& FileName) {
  const std::string host = zel::HostPath(FileName);
  int fd;
  if (zel::IsSharedDirectory(FPrivateDir)) {
    // Others may plant a file or a link under our name: make a new file that
    // only we can read, and never follow a link.
    zel::host::Unlink(host);
    fd = zel::host::Open(host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  } else {
    fd = zel::host::Open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  }
  if (fd < 0) return false;
  zel::host::FileInfo info;
  if (!zel::host::HandleInfo(fd, info) || !info.regular) {
    zel::host::Close(fd);
    return false;
  }
  zel::host::ClearNonBlocking(fd);
  FLogFile = fd;
  FLogFileName = FileName;
  return true;
}

void TZelServices::CloseLogFile() {
  zel::host::Close(FLogFile);
  FLogFile = -1;
  FLogFileName.clear();
}

// With a log open, a positive value only changes the level, and 0 or less writes the closing line
// and closes the file. With no log, 0 or less just resets the level, and a positive value rotates
// the generations and opens generation 1. A file that cannot be opened, or cannot take its first
// line, is recorded as a write error and answered as its negated code.
int16_t TZelServices::SetLogLevel(int16_t Value) {
  if (FLogFile >= 0) {
    if (Value > 0) {
      FLogLevel = int16_t(std::min<int>(Value, kMaxLogLevel));
      return 0;
    }
    try {
      LogMessage(kLevelOpenClose, u"Services", u"VelmoDB log file closed");
    } catch (...) {
      // Closing goes on without its line.
    }
    CloseLogFile();
    FLogLevel = 0;
    return 0;
  }
  if (Value <= 0) {
    FLogLevel = 0;
    return 0;
  }
  RotateLogFiles();
  const String fileName = LogFileName(1);
  if (OpenLogFile(fileName)) {
    // The level is set before the opening line is written; at level 0, LogMessage would drop that
    // line.
    FLogLevel = int16_t(std::min<int>(Value, kMaxLogLevel));
    try {
      LogMessage(kLevelOpenClose, u"Services", u"VelmoDB log file opened");
      return 0;
    } catch (...) {
      // A log that cannot take its first line cannot take any: report it
      // as a log that could not be written.
      CloseLogFile();
      FLogLevel = 0;
    }
  }
  SetLastError(zel::err::kWriteFile, fileName);
  return -zel::err::kWriteFile;
}

// Writes only while a log is open and Level is within the session level. At level 2, for example,
// error (2) and open/close (1) lines are written but level 3 lines are not. FClock, when set,
// replaces the system clock.
void TZelServices::LogMessage(int Level, const String& SubSystem, const String& MsgText) {
  if (FLogLevel <= 0 || Level > FLogLevel || FLogFile < 0) return;
  const zel::LocalDateTime t = FClock ? FClock() : zel::CurrentLocalDateTime();
  // The platform has no short date and long time settings here: a fixed,
  // unambiguous form is written instead.
  const String stamp = os::Format(u"%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                                  t.Second);
  // The 19-character stamp is wider than its 12-column field, so it is written unpadded. The level
  // takes 2 columns and the subsystem is right-aligned in 20, followed by the text and CR LF.
  const String line = os::Format(u"%12s%2d%20s%s", stamp, Level, SubSystem, MsgText) + u"\r\n";
  WriteLogLine(os::StringToAnsi(line));
}

// A failed write raises EWriteError carrying the host's message. StoreError and SetLogLevel catch
// it, so a broken log never stops an error from being recorded or the log from being closed.
void TZelServices::WriteLogLine(const AnsiString& Line) {
  if (const int err = zel::host::WriteAll(FLogFile, Line.data(), Line.size()))
    throw EWriteError(os::Format(u"Cannot write to the session log \"%s\": %s", FLogFileName,
                                 zel::HostErrorMessage(zel::HostErrorFromErrno(err))));
}
