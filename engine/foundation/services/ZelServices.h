// The services object of one database session: its settings, its shared
// helpers and, above all, its last error and its session log.
//
// Every open session owns one `TZelServices`. The lower layers reach it
// through the catalog or the relation and read from it the session handle,
// case sensitivity, decimal character, the private directory, the station's
// identity, the isolation level and locking time-out, the file systems, the
// value stack and its sorter, the factories that turn source text into
// calculations and conditions. The call interface clears the last error at
// the start of each call (`BeginCall`) and reads it afterwards, so what a
// caller reads after a call is that call's own reason or none.
//
// How errors are recorded. A routine that fails calls `SetLastError`, which
// stores the code and its formatted message, writes a line into the session
// log and answers the negated code; the routine passes that on. An exception
// with code 9999 only unwinds the stack (the error is already recorded), so it
// never overwrites what is stored. Recording an error never fails: a template
// that does not fit its arguments is stored as "Invalid error message: " and
// the template, and a log line that cannot be written is dropped.
//
// The session log "ZelLog<station>_<nn>.txt" lives in the private directory
// and keeps five generations, _01 the newest. When the private directory is a
// directory other users may write to (the shared temporary directory), log
// files are created fresh with mode 0600 and never through a symbolic link.
//
// Nothing here writes a key, password or pass phrase into a message or the
// log.
//
// One services object belongs to one session and is used by the thread that
// works for it: it has no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/files/KxCrypt.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/ZelStack.h"
#include "platform/os/OsFormat.h"
#include "platform/os/OsString.h"

class TKxFileSystem;
class TZelSorter;
// The abstract calculation and condition (ZelDefinitions.h, which includes
// this header); the language layer implements them.
class TZelCalculation;
class TZelCondition;

enum TZelIsolationLevel { tilNone, tilDirtyRead, tilReadCommited, tilRepeatableRead };

// One file per table in a directory, or every table inside one compound file.
enum TZelDatabaseType { dbtDbDirectory, dbtSingleFile };

// The language of an expression's source text.
enum TZelExpressionSyntax { tesVelmoPL = 0, tesVelmoSQL = 1 };

enum TZelIndexFindOption { tifoExact, tifoNoOpen, tifoCreate, tifoNoReverse, tifoIncludeSpecial };

// A set of index-find options; member o is bit (1 << o), the form the call
// interface hands on.
class TZelIndexFindOptions {
 public:
  constexpr TZelIndexFindOptions() = default;
  constexpr TZelIndexFindOptions(std::initializer_list<TZelIndexFindOption> Options) {
    for (TZelIndexFindOption o : Options) FBits |= Bit(o);
  }
  constexpr bool Contains(TZelIndexFindOption o) const { return (FBits & Bit(o)) != 0; }
  constexpr void Include(TZelIndexFindOption o) { FBits |= Bit(o); }
  constexpr void Exclude(TZelIndexFindOption o) { FBits &= uint8_t(~Bit(o)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TZelIndexFindOptions&) const = default;

 private:
  static constexpr uint8_t Bit(TZelIndexFindOption o) { return uint8_t(1u << unsigned(o)); }
  uint8_t FBits = 0;
};

// Events the session binds into its services.
using TZelFindRltnIdxEvent = std::function<TZelRltnIdx(const String& TableName)>;
using TZelCalcRltnHdlEvent = std::function<int16_t(TZelRltnIdx RltnIdx)>;
// A factory answers a new object the caller owns, or none for a kind it does
// not know.
using TZelCalculationFactoryProc =
    std::function<std::unique_ptr<TZelCalculation>(TZelExpressionSyntax Kind, const String& Source)>;
using TZelConditionFactoryProc =
    std::function<std::unique_ptr<TZelCondition>(TZelExpressionSyntax Kind, const String& Source)>;

// Asks the application for a table's key: it writes a zero-terminated key
// into KeyBuffer (room for 256 UTF-16 units, the terminator included) and
// answers 0, or answers non-zero to give up opening the table.
using TZelPasswordCallback = int16_t (*)(int16_t SessionHdl, const char16_t* TableName,
                                         char16_t* KeyBuffer);
inline constexpr int kZelPasswordBufferSize = 256;

namespace zel {

// A local date and time as the logs write it.
struct LocalDateTime {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// Where the logs take the current time from; tests install a fixed clock.
using LocalClock = std::function<LocalDateTime()>;
// The host's local time now.
LocalDateTime CurrentLocalDateTime();

// The host's temporary directory, with a trailing delimiter: $TMPDIR when it
// is set and not empty, else "/tmp/".
String SystemTempDirectory();

// True when Directory may be written by other users (the shared temporary
// directory is one): files made there must not be reachable by others.
bool IsSharedDirectory(std::u16string_view Directory);

}  // namespace zel

class TZelServices {
 public:
  // The initial settings; the stack and a sorter over it; the last error
  // cleared.
  explicit TZelServices(int16_t SessionHdl);
  // Closes the log (writing its closing line) and frees what the services own.
  ~TZelServices();
  TZelServices(const TZelServices&) = delete;
  TZelServices& operator=(const TZelServices&) = delete;

  // --- Settings -------------------------------------------------------------
  int16_t SessionHdl() const { return FSessionHdl; }

  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  char16_t DecimalChar() const { return FDecimalChar; }
  void SetDecimalChar(char16_t Value) { FDecimalChar = Value; }
  bool AutoCreateIndexes() const { return FAutoCreateIndexes; }
  void SetAutoCreateIndexes(bool Value) { FAutoCreateIndexes = Value; }
  // [tifoCreate] when indexes may be created on demand, else empty.
  TZelIndexFindOptions AutoCreateIndexesOption() const;

  const String& PrivateDir() const { return FPrivateDir; }
  // An empty Value selects the host's temporary directory; the stored
  // directory always ends with a delimiter.
  void SetPrivateDir(const String& Value);

  uint32_t StationId() const { return FStation; }
  void SetStationId(uint32_t Value) { FStation = Value; }
  const String& StationName() const { return FIDName; }
  void SetStationName(const String& Value) { FIDName = Value; }
  const String& GetCD() const { return FGetCD; }
  void SetGetCD(const String& Value) { FGetCD = Value; }
  const String& NetDrv() const { return FNetDrv; }
  void SetNetDrv(const String& Value) { FNetDrv = Value; }

  TZelIsolationLevel GetIsolationLevel() const { return FIsolationLevel; }
  void SetIsolationLevel(TZelIsolationLevel Value) { FIsolationLevel = Value; }
  int32_t LockingTimeout() const { return FLockingTimeout; }
  void SetLockingTimeout(int32_t Value) { FLockingTimeout = Value; }

  TZelStack& Stack() { return *FStack; }
  // The sorter of the language layers, over the stack.
  TZelSorter& Sorter() { return *FSorter; }

  TZelDatabaseType DataBaseType() const { return FDataBaseType; }
  void SetDatabaseType(TZelDatabaseType Value) { FDataBaseType = Value; }

  // The file systems. The data file system is shared through the page
  // manager's registry, which owns it; the services only use it. The lock
  // file system belongs to the services: setting another one (or none) frees
  // the old one. The operating system's file system is only used.
  TKxFileSystem* DataFileSystem() const { return FDataFileSystem; }
  void SetDataFileSystem(TKxFileSystem* Value) { FDataFileSystem = Value; }
  TKxFileSystem* LockFileSystem() const { return FLockFileSystem.get(); }
  void SetLockFileSystem(std::unique_ptr<TKxFileSystem> Value);
  TKxFileSystem* OSFileSystem() const { return FOSFileSystem; }
  void SetOSFileSystem(TKxFileSystem* Value) { FOSFileSystem = Value; }
  // The operating system's file system for a named directory (a trailing
  // delimiter is ignored), the data file system for none.
  TKxFileSystem* DetermineFileSystem(std::u16string_view Directory) const;

  // Defaults of new memo/blob files and index files.
  int32_t DefBlobBlockSize = 512;
  int32_t DefIndPageSize = 4096;

  // --- Events bound by the session ------------------------------------------
  void SetOnFindRltnIdx(TZelFindRltnIdxEvent Value) { FOnFindRltnIdx = std::move(Value); }
  void SetOnCalcRltnHdl(TZelCalcRltnHdlEvent Value) { FOnCalcRltnHdl = std::move(Value); }
  void SetOnCreateCalculation(TZelCalculationFactoryProc Value) { FOnCreateCalculation = std::move(Value); }
  void SetOnCreateCondition(TZelConditionFactoryProc Value) { FOnCreateCondition = std::move(Value); }
  TZelPasswordCallback PasswordCallback() const { return FPasswordCallback; }
  void SetPasswordCallback(TZelPasswordCallback Value) { FPasswordCallback = Value; }

  // Forward to the bound events; an unbound event raises EKxPreconditionFailed.
  TZelRltnIdx FindRltnIdx(const String& TableName) const;
  int16_t CalcRltnHdl(TZelRltnIdx RltnIdx) const;

  // Asks the password callback for the key of TableName. The buffer handed
  // to the callback is filled with 0x5858 and ends with a 0; the key is its
  // text up to the first 0. Answers the callback's answer (non-zero: give
  // up), or 1 when no callback is installed. The buffer is wiped afterwards.
  int16_t AskTableKey(const String& TableName, String& Key) const;

  // --- Calculations and conditions ------------------------------------------
  // The two classes are only declared here, and a function answering an
  // owning pointer needs the class complete. So these are templates, made
  // where they are called, by code that knows the classes; call them without
  // template arguments.
  //
  // New objects from the bound factories (none for a kind they do not know);
  // an unbound factory raises EKxPreconditionFailed.
  template <class Calculation = TZelCalculation>
  std::unique_ptr<Calculation> CreateCalculation(TZelExpressionSyntax Kind, const String& Source) const {
    CheckBound(bool(FOnCreateCalculation), u"calculation factory");
    return FOnCreateCalculation(Kind, Source);
  }
  template <class Condition = TZelCondition>
  std::unique_ptr<Condition> CreateCondition(TZelExpressionSyntax Kind, const String& Source) const {
    CheckBound(bool(FOnCreateCondition), u"condition factory");
    return FOnCreateCondition(Kind, Source);
  }
  // The language from the stored form of the text (SplitStoredExpression).
  template <class Calculation = TZelCalculation>
  std::unique_ptr<Calculation> CreateCalculation(const String& Source, int TableLevel) const {
    TZelExpressionSyntax kind;
    String text;
    SplitStoredExpression(Source, TableLevel, kind, text);
    return CreateCalculation<Calculation>(kind, text);
  }
  template <class Condition = TZelCondition>
  std::unique_ptr<Condition> CreateCondition(const String& Source, int TableLevel) const {
    TZelExpressionSyntax kind;
    String text;
    SplitStoredExpression(Source, TableLevel, kind, text);
    return CreateCondition<Condition>(kind, text);
  }
  // Up to table level 4 every source is procedural and kept whole; above it
  // a source beginning with "@" is procedural without the "@", and every
  // other one (the empty one too) is SQL.
  static void SplitStoredExpression(const String& Source, int TableLevel, TZelExpressionSyntax& Kind,
                                    String& Text);
  // The inverse: the text a table header stores for an expression.
  static String StoredExpressionDef(TZelExpressionSyntax Kind, const String& Source, int TableLevel);
  // The same for an object (templates for the reason given above): any
  // calculation (Kind, Source) or condition (Syntax, Source) fits.
  template <class Calculation>
  static String GetCalculationDef(const Calculation& Calc, int TableLevel) {
    return StoredExpressionDef(Calc.Kind(), Calc.Source(), TableLevel);
  }
  template <class Condition>
  static String GetConditionDef(const Condition& Cond, int TableLevel) {
    return StoredExpressionDef(Cond.Syntax(), Cond.Source(), TableLevel);
  }

  // Len characters of code 127: the greatest string of that length under
  // the built-in collation (upper bound of string key ranges).
  static String MaximumStringW(int Len, bool Unicode = true);
  static AnsiString MaximumStringL(int Len);

  // --- Encryption -----------------------------------------------------------
  // The encryption object for a method and pass phrase, or none (see the
  // .cpp for the rules). The caller owns it.
  static std::unique_ptr<TZelEncryption> CreateEncryption(TZelEncryptionMethod EncryptionMethod,
                                                          const String& PassPhrase, int Level);

  // --- Last error -----------------------------------------------------------
  int16_t LastErrorCode() const { return FLastErrorCode; }
  const String& LastErrorMsg() const { return FLastErrorMsg; }
  const String& LastErrorUnitName() const { return FLastErrorUnitName; }
  const String& LastErrorLine() const { return FLastErrorLine; }
  uint16_t LastErrorLineNo() const { return FLastErrorLineNo; }
  uint16_t LastErrorPos() const { return FLastErrorPos; }

  // Code 0, message, line and position empty; unit name and line number stay.
  void ClearLastError();
  // Records Code with its template formatted with Description (or Args) and
  // answers the negated stored code. Code 9999 stores nothing, so it answers
  // the code recorded earlier (0 when none is).
  int16_t SetLastError(int16_t Code, const String& Description);
  int16_t SetLastError(int16_t Code, std::initializer_list<os::FormatArg> Args);
  int16_t SetLastError(int16_t Code, const std::vector<os::FormatArg>& Args);
  // An engine exception: its code and message (for a compiler error also its
  // position, through SetLastCompilerError).
  int16_t SetLastError(const EZelEngine& E);
  int16_t SetLastCompilerError(const EZelCompilerError& E);
  // As SetLastError, then the error line (tabs as blanks) and position are
  // stored, also for code 9999.
  int16_t SetLastErrorPos(int16_t Code, const String& Description, int32_t Position,
                          const String& Expression);
  // The same with a message that is already formatted.
  int16_t SetLastErrorMsgPos(int16_t Code, const String& Message, int32_t Position,
                             const String& Expression);
  // A new exception rebuilt from the stored error; none when no error
  // (code 0 or less) is stored.
  std::unique_ptr<EZelEngine> CreateLastErrorExc() const;
  // The last error as it stands, to be put back after a step whose own
  // failure turned out to be no error of the caller's.
  struct SavedError {
    int16_t Code = 0;
    String Msg, Line;
    uint16_t Pos = 0;
  };
  SavedError SaveLastError() const { return {FLastErrorCode, FLastErrorMsg, FLastErrorLine, FLastErrorPos}; }
  // Puts a saved last error back as it was. It writes no log line: the
  // error was logged when it was first recorded.
  void RestoreLastError(const SavedError& Saved);

  // The call interface brackets every call on the session with these. The
  // outermost call starts with no last error, unless it is one that reads
  // it (KeepLastError); a call the engine makes into the interface while it
  // serves another leaves the error alone, so that a clean-up call on a
  // failure's path does not wipe the failure's reason.
  void BeginCall(bool KeepLastError) {
    if (FCallDepth++ == 0 && !KeepLastError) ClearLastError();
  }
  void EndCall() { --FCallDepth; }

  // --- Session log ----------------------------------------------------------
  int16_t LogLevel() const { return FLogLevel; }
  // Opens (above 0), changes (1 to 4; more counts as 4) or closes (0 or
  // less) the session log. Answers 0, or -3 when the log file cannot be
  // created (error 3 is then recorded and the log stays closed).
  int16_t SetLogLevel(int16_t Value);
  // Writes one line when the log is open and its level is at least Level.
  // Raises EWriteError when the line cannot be written.
  void LogMessage(int Level, const String& SubSystem, const String& MsgText);
  // The file name of log generation n (1 to 5), in the private directory.
  String LogFileName(int Generation) const;
  // The clock of the log's time stamps; an empty clock restores the host's.
  void SetClock(zel::LocalClock Clock) { FClock = std::move(Clock); }

 private:
  // Raises EKxPreconditionFailed naming What when Bound is false.
  static void CheckBound(bool Bound, const char16_t* What);
  // Stores code and message (unless the code is 9999) and logs the error.
  int16_t StoreError(int16_t Code, const String& Message);
  int16_t FormatAndStore(int16_t Code, const std::vector<os::FormatArg>& Args);
  int16_t NegatedLastError() const { return int16_t(-int32_t(FLastErrorCode)); }
  void SetErrorPosition(int32_t Position, const String& Expression);
  void RotateLogFiles();
  bool OpenLogFile(const String& FileName);
  void CloseLogFile();
  void WriteLogLine(const AnsiString& Line);

  int16_t FSessionHdl;
  bool FCaseSensitive = false;
  char16_t FDecimalChar = u',';
  bool FAutoCreateIndexes = true;
  String FPrivateDir;
  uint32_t FStation = 0;
  String FIDName;
  String FGetCD;
  String FNetDrv;
  TZelIsolationLevel FIsolationLevel = tilNone;
  std::unique_ptr<TZelStack> FStack;
  std::unique_ptr<TZelSorter> FSorter;
  TZelDatabaseType FDataBaseType = dbtDbDirectory;
  TKxFileSystem* FDataFileSystem = nullptr;
  std::unique_ptr<TKxFileSystem> FLockFileSystem;
  TKxFileSystem* FOSFileSystem = nullptr;
  int16_t FLastErrorCode = 0;
  String FLastErrorMsg;
  String FLastErrorUnitName;
  String FLastErrorLine;
  uint16_t FLastErrorLineNo = 0;
  uint16_t FLastErrorPos = 0;
  int32_t FCallDepth = 0;  // calls of the call interface running on the session
  int32_t FLockingTimeout = 0;
  int FLogFile = -1;  // descriptor of the open session log
  String FLogFileName;
  int16_t FLogLevel = 0;
  TZelFindRltnIdxEvent FOnFindRltnIdx;
  TZelCalcRltnHdlEvent FOnCalcRltnHdl;
  TZelCalculationFactoryProc FOnCreateCalculation;
  TZelConditionFactoryProc FOnCreateCondition;
  TZelPasswordCallback FPasswordCallback = nullptr;
  zel::LocalClock FClock;
};
