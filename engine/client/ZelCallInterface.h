// The call interface: the flat, handle-based surface of the database engine.
//
// Every operation the data-set components need is one call here that takes
// small integer handles and answers a small integer: non-negative is the
// value, negative one of the result codes below (their messages come from
// `ZelGetErrorMsg`; the engine's own reason is the session's last error).
//
// Handles (16-bit; 0 and negative values are never valid):
//   session    1..100, the session list's slot plus one;
//   relation   (session - 1) * 256 + relation index (1..254);
//   table      1..255 a local cursor's slot; 256 and above a remote cursor,
//              handle div 256 being the session;
//   statement  1..255 a local statement's slot plus one; 256 and above a
//              remote statement, handle div 256 being the session.
// Every call classifies its handle first (`ZelSessHdlKind` and the three
// others: 1 local, 2 remote, -1 invalid; the `zelclient::Dispatch...`
// templates below do it for each kind), runs the local path on the
// in-process objects, hands a remote handle's arguments to the remote
// session's method of the same name, and answers an invalid handle with its
// kind's code (-105, -17, -101, -104).
//
// The C++ form of the calls: texts in as zero-terminated UTF-16 (nullptr is
// the empty text); texts out into a caller buffer with a maximum length in
// characters (the buffer holds one more, for the terminating zero; longer
// texts are cut); records as a pointer and their size in bytes, a size below
// what the call touches answering -103 with nothing touched. No exception
// leaves a call: an engine exception becomes the session's last error and
// the call's failure code, any other one engine code 123 ("Exception: %s")
// and -102.
//
// Process-wide state (the error table, the cursor table, the statement
// list, the print adapter) is made by `ZelClientStartup` and freed by the engine's last
// shut-down. Locks: the session list's own, the cursor-table lock (held
// while a cursor is created and opened, so it comes before a catalog's
// relation-list section) and the statement-list lock (a leaf). Nothing else
// here is serialised: a session, cursor or statement is used by one thread
// at a time.
//
// The calls are spread over side files by family:
//   ZelCallInterface.cpp          result codes and messages, version, the
//                                 tables, handle kinds and look-ups, start-up
//   ZelCallInterfaceSessions.cpp  the session calls
//   ZelCallInterfaceTables.cpp    the table calls (declared in ZelCallInterfaceTables.h)
//   ZelCallInterfaceRelations.cpp the relation calls and table definitions
//                                 (declared in ZelCallInterfaceRelations.h)
//   ZelCallInterfaceStatements.cpp the statement calls (ZelCallInterfaceStatements.h)
//   ZelCallInterfaceProcedural.cpp token strings, procedures, the print
//                                 adapter (ZelCallInterfaceProcedural.h)
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/services/ZelClientServices.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelServices.h"
#include "platform/os/OsString.h"
#include "platform/os/OsSync.h"

class TZelLocalSession;
class TZelRemoteSession;
class TZelRelation;

// ---- records that cross the interface -----------------------------------------------------
// Text fields are fixed arrays of UTF-16 characters, zero-terminated; a
// field is read up to its capacity even when the caller left no zero.

struct TZelNetParams {
  char16_t NetDirs[256];
  char16_t PrivateDir[256];
  uint32_t StationNo;
  char16_t StationName[41];
  char16_t ReadOnlyDirs[256];
  int32_t ServerTimeout;  // milliseconds
};

struct TZelDatabaseInfo {
  int16_t ManagementLevel;
  int16_t EncryptionMethod;
};

// One entry of the message table.
struct TEngErrorMsg {
  int16_t Error;
  String Msg;
};

// ---- result codes ----------------------------------------------------------------------------

namespace zelclient {

inline constexpr int16_t kUnknownError = 1;
inline constexpr int16_t kNoError = 0;
inline constexpr int16_t kCannotOpenTable = -1;
inline constexpr int16_t kOutOfMemory = -2;
inline constexpr int16_t kCannotOpenModule = -3;
inline constexpr int16_t kRecordInvalid = -5;
inline constexpr int16_t kInvalidExpression = -7;
inline constexpr int16_t kUnknownColumn = -10;
inline constexpr int16_t kRecordDoesNotExist = -11;
inline constexpr int16_t kWrongPassword = -12;
inline constexpr int16_t kCannotCreateTable = -14;
inline constexpr int16_t kInvalidAccess = -15;
inline constexpr int16_t kIndexDoesNotExist = -16;
inline constexpr int16_t kInvalidRelationHandle = -17;
inline constexpr int16_t kInvalidIndexDefinition = -18;
inline constexpr int16_t kNotInThisContext = -19;
inline constexpr int16_t kCannotDeleteRecord = -20;
inline constexpr int16_t kRestructureFailed = -21;
inline constexpr int16_t kNoRecordIdColumn = -22;
inline constexpr int16_t kWrongColumnType = -23;
inline constexpr int16_t kCannotWriteRecord = -25;
inline constexpr int16_t kUniqueViolation = -26;
inline constexpr int16_t kIndexInUse = -27;
inline constexpr int16_t kTableReadOnly = -30;
inline constexpr int16_t kTableAccessNotPossible = -31;
inline constexpr int16_t kIndexNotAvailable = -32;
inline constexpr int16_t kRecordIsNull = -33;
inline constexpr int16_t kRecordUnchanged = -38;
inline constexpr int16_t kProcedureDoesNotExist = -40;
inline constexpr int16_t kModuleDoesNotExist = -41;
inline constexpr int16_t kProcedureExists = -42;
inline constexpr int16_t kInvalidIdentifier = -43;
inline constexpr int16_t kInvalidSearchCondition = -44;
inline constexpr int16_t kRelationAlreadyOpen = -45;
inline constexpr int16_t kSqlExecutionError = -46;
inline constexpr int16_t kTableLocked = -47;
inline constexpr int16_t kCannotDeleteIndex = -48;
inline constexpr int16_t kCannotCloseRelation = -49;
inline constexpr int16_t kInvalidEquateJoin = -50;
inline constexpr int16_t kCannotDeleteTable = -51;
inline constexpr int16_t kRelationTableNotFound = -52;
inline constexpr int16_t kCannotCreateSession = -53;
inline constexpr int16_t kCannotCreateDatabase = -54;
inline constexpr int16_t kBlobTransferActive = -55;
inline constexpr int16_t kNoBlobTransfer = -56;
inline constexpr int16_t kNotInEditMode = -57;
inline constexpr int16_t kDatabaseNotFound = -58;
inline constexpr int16_t kSqlSyntaxError = -59;
inline constexpr int16_t kCannotExecuteSql = -60;
inline constexpr int16_t kCompilerError = -61;
inline constexpr int16_t kProgramError = -62;
inline constexpr int16_t kTransactionError = -63;
inline constexpr int16_t kCannotPrepareSql = -64;
inline constexpr int16_t kEngineError = -100;
inline constexpr int16_t kInvalidTableHandle = -101;
inline constexpr int16_t kUnexpectedException = -102;
inline constexpr int16_t kBufferTooSmall = -103;
inline constexpr int16_t kInvalidStatementHandle = -104;
inline constexpr int16_t kInvalidSessionHandle = -105;
inline constexpr int16_t kServerTimeout = -106;
inline constexpr int16_t kNotSupportedByServer = -107;
inline constexpr int16_t kCommunicationError = -108;
inline constexpr int16_t kReadError = -201;
inline constexpr int16_t kVersionMismatch = -202;
inline constexpr int16_t kUnspecifiedError = -203;
inline constexpr int16_t kExportFailed = -204;
inline constexpr int16_t kImportFailed = -205;

// Handle kinds.
inline constexpr int16_t kLocal = 1;
inline constexpr int16_t kRemote = 2;
inline constexpr int16_t kInvalid = -1;

// Engine code of an unexpected exception ("Exception: %s").
inline constexpr int16_t kExceptionEngineCode = 123;

}  // namespace zelclient

// ---- start-up -----------------------------------------------------------------------------------

// Starts the engine with its languages (VrcEngineStartup) and builds the
// call interface's tables: the message table, the cursor table and the
// statement list. Calls nest like the engine's; the engine's last shut-down
// frees the cursors and statements first, then the sessions.
void ZelClientStartup();
void ZelClientShutdown();

// ---- result codes and messages --------------------------------------------------------------

// Copies the message of Code ("Unknown error" for a code the table does not
// know) into Buffer, at most MaxLen characters and a zero; always 0.
int16_t ZelGetErrorMsg(int16_t Code, char16_t* Buffer, int16_t MaxLen);
// Appends an entry to the message table (only while it is filled at start).
void AddErrorMessage(int16_t Code, const String& Text);
int16_t ZelGetVersion();
int16_t ZelGetDefaultTableLevel();

// ---- handle kinds: 1 local, 2 remote, -1 invalid ------------------------------------------

int16_t ZelSessHdlKind(int16_t SessHdl);
int16_t ZelRltnHdlKind(int16_t RltnHdl);
int16_t ZelTableHdlKind(int16_t TableHdl);
int16_t ZelStmtHdlKind(int16_t StmtHdl);

// ---- look-ups (objects, never copies; nullptr when the handle names none) -------------------

TZelRemoteSession* RemoteSessionOfHdl(int16_t SessHdl);
TZelRemoteSession* RemoteSessionOfRltnHdl(int16_t RltnHdl);
TZelRemoteSession* RemoteSessionOfTableHdl(int16_t TableHdl);
TZelRemoteSession* RemoteSessionOfStmtHdl(int16_t StmtHdl);
// The session part of a table or statement handle; 0 when it has none.
int16_t SessionHdlOfTableHdl(int16_t TableHdl);
int16_t SessionHdlOfStmtHdl(int16_t StmtHdl);
TZelSession* SessionOfRltnHdl(int16_t RltnHdl);
TZelLocalSession* LocalSessionOfRltnHdl(int16_t RltnHdl);

// ---- session calls ----------------------------------------------------------------------------

// A new session for the location (one containing "@" names a server); its
// handle, or -53 when the list is full or the location names a server.
int16_t ZelCreateSession(const char16_t* Location);
int16_t ZelSessDelete(int16_t SessHdl);
// Flags: 1 read-only, 2 exclusive, 4 secure flush, 8 shared read-only.
int16_t ZelSessOpenDb(int16_t SessHdl, const char16_t* Location, const char16_t* UserName,
                      const char16_t* Password, int32_t CacheSize, int16_t Flags);
int16_t ZelSessCloseDb(int16_t SessHdl);
// DatabaseType: 0 directory, 1 single file.
int16_t ZelSessCreateDatabase(int16_t SessHdl, int16_t DatabaseType, const char16_t* DatabaseName,
                              bool CreateSystemTables, int16_t EncryptionMethod, const char16_t* Key);
int16_t ZelSessDeleteDatabase(int16_t SessHdl, const char16_t* DatabasePath, const char16_t* Key);
int16_t ZelSessBackupDatabase(int16_t SessHdl, int16_t DatabaseType, const char16_t* BackupPath);
int16_t ZelSessCompressDatabase(int16_t SessHdl);
int16_t ZelSessBeginTransaction(int16_t SessHdl);
int16_t ZelSessEndTransaction(int16_t SessHdl);
int16_t ZelSessCancelTransaction(int16_t SessHdl);
int16_t ZelSessGetIsolationLevel(int16_t SessHdl);
int16_t ZelSessAddTable(int16_t SessHdl, const char16_t* TablePath);
// Flags: the table's rights (15 all) and 256 for exclusive use.
int16_t ZelSessOpenTable(int16_t SessHdl, const char16_t* TableName, const char16_t* Key, int16_t Flags,
                         uint8_t Option1, uint8_t Option2);
int16_t ZelSessFindRltnHdl(int16_t SessHdl, const char16_t* TableName);
int16_t ZelSessExistsTable(int16_t SessHdl, const char16_t* TableName);
int16_t ZelSessRemoveTable(int16_t SessHdl, const char16_t* TableName);
int16_t ZelSessRenameTable(int16_t SessHdl, const char16_t* OldName, const char16_t* NewName,
                           const char16_t* Key);
int16_t ZelSessDeleteTable(int16_t SessHdl, const char16_t* TablePath, const char16_t* Key);
int16_t ZelSessCloseUnneededTables(int16_t SessHdl);
int16_t ZelSessRegisterModifications(int16_t SessHdl);
// The table names joined by ";" (each quoted as a comma text quotes it);
// answers the whole text's length.
int32_t ZelSessGetTableNames(int16_t SessHdl, char16_t* Buffer, int32_t MaxLen);
int16_t ZelSessIsSingleFile(int16_t SessHdl);
int16_t ZelSessGetDbInfo(int16_t SessHdl, TZelDatabaseInfo* Info, int32_t InfoSize);
int16_t ZelSessGetLastError(int16_t SessHdl, int16_t& Code, char16_t* Buffer, int16_t MaxLen);
int16_t ZelSessGetLastErrorPos(int16_t SessHdl, char16_t* Buffer, int16_t MaxLen);
int16_t ZelSessSetNetParams(int16_t SessHdl, const TZelNetParams* Params, int32_t ParamsSize);
int16_t ZelSessGetDefaultNetParams(int16_t SessHdl, TZelNetParams* Params, int32_t ParamsSize);
int16_t ZelSessSetPasswordCallback(int16_t SessHdl, TZelPasswordCallback Callback);
int16_t ZelSessSetLogLevel(int16_t SessHdl, int16_t Level);
int16_t ZelSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                           int32_t LockingTimeout);
int16_t ZelSessSetSystemSettings(int16_t SessHdl, int32_t IndexPageSize, int32_t BlobBlockSize);

// ---- the frame the calls share ------------------------------------------------------------------

namespace zelclient {

// Paths as locations and table names give them: "/" and "\" separate, there
// are no drive letters (":" is a plain character).
namespace path {
bool IsSeparator(char16_t c);
// The text before the last separator; empty when there is none.
String DirectoryOf(const String& Path);
// The text after the last separator.
String LastElement(const String& Path);
// From the last "." of the last element on; empty when it has none.
String ExtensionOf(const String& Path);
inline bool HasExtension(const String& Path) { return !ExtensionOf(Path).empty(); }
}  // namespace path

// A caller's text argument; nullptr is the empty text.
inline String TextArg(const char16_t* Text) { return Text ? String(Text) : String(); }

// Copies at most MaxLen characters of Text and a zero into Buffer; nothing
// for a null buffer or a negative maximum. The number of characters copied.
int32_t CopyText(const String& Text, char16_t* Buffer, int32_t MaxLen);

// A record's text field: up to its first zero or its capacity.
template <size_t N>
String FieldText(const char16_t (&Field)[N]) {
  size_t n = 0;
  while (n < N && Field[n] != 0) ++n;
  return String(Field, n);
}
// Fills a record's text field: at most N - 1 characters and a zero.
template <size_t N>
void SetFieldText(char16_t (&Field)[N], const String& Text) {
  CopyText(Text, Field, int32_t(N - 1));
}

// Stores an exception that is not an engine exception as engine code 123
// with its message; the negated code.
int16_t RecordException(TZelServices& Services, const std::exception& E);

// The session of a handle, classified in one look-up.
struct SessionRef {
  int16_t Kind = kInvalid;
  TZelSession* Session = nullptr;
  TZelLocalSession* Local = nullptr;
  TZelRemoteSession* Remote = nullptr;  // none for a remote session of another class
};
SessionRef ClassifySession(int16_t SessHdl);
// The session of a relation handle, its Kind as ZelRltnHdlKind answers it
// (kInvalid for a handle of a closed session or one naming no relation).
SessionRef ClassifyRelationHdl(int16_t RltnHdl);

// Passed by the calls that read the last error, which must not clear it.
constexpr bool kReadsLastError = true;

// Runs a local path so that no exception leaves it: an engine exception is
// stored as the last error of Services (when there is one) and answers
// EngineFailure; any other exception is stored as engine code 123 and
// answers OtherFailure. The path is one call on the session: it starts with
// no last error unless it reads it or runs inside another call
// (TZelServices::BeginCall).
template <class R, class Fn>
R Guarded(TZelServices* Services, R EngineFailure, R OtherFailure, Fn&& F, bool ReadsLastError = false) noexcept {
  struct CallFrame {
    TZelServices* Services;
    explicit CallFrame(TZelServices* S, bool Reads) : Services(S) {
      if (Services) Services->BeginCall(Reads);
    }
    ~CallFrame() {
      if (Services) Services->EndCall();
    }
  } frame(Services, ReadsLastError);
  try {
    return F();
  } catch (const EZelEngine& e) {
    if (Services) {
      try {
        Services->SetLastError(e);
      } catch (...) {
      }
    }
    return EngineFailure;
  } catch (const std::exception& e) {
    if (Services) {
      try {
        RecordException(*Services, e);
      } catch (...) {
      }
    }
    return OtherFailure;
  } catch (...) {
    return OtherFailure;
  }
}

TZelServices* ServicesOf(TZelLocalSession* Session);

// Runs a remote path; a handle whose session this process cannot talk to
// answers -107.
template <class R, class RemoteFn>
R DispatchRemote(TZelRemoteSession* Remote, RemoteFn&& F, R EngineFailure, R OtherFailure) noexcept {
  if (!Remote) return kNotSupportedByServer;
  return Guarded<R>(nullptr, EngineFailure, OtherFailure, [&]() -> R { return F(*Remote); });
}

// The dispatch of a call on a session handle: invalid handles answer -105;
// a local session runs Local(TZelLocalSession&) under Guarded; a remote one
// Remote(TZelRemoteSession&), or -107 for a remote session this process
// cannot talk to. ReadsLastError: kReadsLastError for the calls that read it.
template <class R = int16_t, class LocalFn, class RemoteFn>
R DispatchSession(int16_t SessHdl, LocalFn&& Local, RemoteFn&& Remote, R EngineFailure = kEngineError,
                  R OtherFailure = kUnexpectedException, bool ReadsLastError = false) noexcept {
  const SessionRef ref = ClassifySession(SessHdl);
  if (ref.Kind == kLocal) {
    // A session still being set up by ZelCreateSession has no services yet.
    TZelServices* services = ServicesOf(ref.Local);
    if (!services) return kInvalidSessionHandle;
    return Guarded<R>(
        services, EngineFailure, OtherFailure, [&]() -> R { return Local(*ref.Local); }, ReadsLastError);
  }
  if (ref.Kind == kRemote) return DispatchRemote<R>(ref.Remote, Remote, EngineFailure, OtherFailure);
  return kInvalidSessionHandle;
}

// The relation a local relation handle names; nullptr when none.
TZelRelation* RelationOfHdl(int16_t RltnHdl);

// The step every handle dispatch shares, once the handle is classified:
// a local handle runs Local(Session, Target) under Guarded (Invalid when
// its session or object is gone), a remote one Remote on the session
// FindRemote() answers.
template <class R, class Object, class LocalFn, class RemoteFn, class FindRemoteFn>
R DispatchKind(int16_t Kind, TZelLocalSession* Session, Object* Target, FindRemoteFn&& FindRemote, R Invalid,
               LocalFn& Local, RemoteFn& Remote, R EngineFailure, R OtherFailure) noexcept {
  if (Kind == kLocal) {
    TZelServices* services = ServicesOf(Session);
    if (!services || !Target) return Invalid;
    return Guarded<R>(services, EngineFailure, OtherFailure, [&]() -> R { return Local(*Session, *Target); });
  }
  if (Kind == kRemote) return DispatchRemote<R>(FindRemote(), Remote, EngineFailure, OtherFailure);
  return Invalid;
}

// The dispatch of a call on a relation handle: invalid handles answer -17;
// a local one runs Local(TZelLocalSession&, TZelRelation&).
template <class R = int16_t, class LocalFn, class RemoteFn>
R DispatchRelation(int16_t RltnHdl, LocalFn&& Local, RemoteFn&& Remote, R EngineFailure = kEngineError,
                   R OtherFailure = kUnexpectedException) noexcept {
  const SessionRef ref = ClassifyRelationHdl(RltnHdl);
  const bool local = ref.Kind == kLocal;
  return DispatchKind<R>(
      ref.Kind, local ? ref.Local : nullptr, local ? RelationOfHdl(RltnHdl) : nullptr,
      [&] { return RemoteSessionOfRltnHdl(RltnHdl); }, R(kInvalidRelationHandle), Local, Remote, EngineFailure,
      OtherFailure);
}

// ---- the handle tables ----------------------------------------------------------------------

// What the statement list holds: the statement unit's statements derive
// from it.
class StatementIntf {
 public:
  virtual ~StatementIntf() = default;
};

// Slots of objects a handle names, each with the session it belongs to.
// Handles are slot + 1, at most kMaxHandle (handles above belong to remote
// sessions). Filling a slot happens under Lock(), with FindFreeSlot and
// Store as one step; reading a slot takes no lock (a slot is only used by
// the thread that holds its handle). Releasing a session's objects takes the
// lock to clear the slots and frees the objects after leaving it.
template <class T>
class SlotTable {
 public:
  static constexpr int16_t kMaxHandle = 255;

  // Every slot exists from the start, so that reading one never meets a
  // list that grows under it.
  SlotTable() : FSlots(size_t(kMaxHandle)) {}
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;

  os::CriticalSection& Lock() { return FLock; }

  // The handle of the first empty slot; 0 when every handle is taken. Call
  // under Lock().
  int16_t FindFreeSlot() const {
    for (size_t i = 0; i < FSlots.size(); ++i)
      if (!FSlots[i].Object) return int16_t(i + 1);
    return 0;
  }
  // Fills the slot of a handle FindFreeSlot gave. Call under Lock(). Local
  // is the session behind SessionHdl when it is local: a session frees its
  // objects before it goes, so a filled slot's session is alive, and a call
  // on the handle needs no look-up in the session list.
  void Store(int16_t Handle, std::unique_ptr<T> Object, int16_t SessionHdl, TZelLocalSession* Local = nullptr) {
    if (Handle < 1 || Handle > kMaxHandle) return;
    FSlots[size_t(Handle - 1)] = Slot{std::move(Object), SessionHdl, Local};
    if (FSlots[size_t(Handle - 1)].Object && Handle > FHighest) FHighest = Handle;
  }
  // No slot above this handle is filled (0: none is): a sweep over the
  // filled slots stops there instead of reading all kMaxHandle. Read under
  // Lock().
  int16_t HighestHandle() const { return FHighest; }
  T* Get(int16_t Handle) const {
    return Handle >= 1 && size_t(Handle) <= FSlots.size() ? FSlots[size_t(Handle - 1)].Object.get() : nullptr;
  }
  // 0 for an empty slot.
  int16_t SessionHdlOf(int16_t Handle) const {
    return Get(Handle) ? FSlots[size_t(Handle - 1)].SessionHdl : int16_t(0);
  }
  // The local session Store was given; nullptr for an empty slot or none.
  TZelLocalSession* LocalSessionOf(int16_t Handle) const {
    return Get(Handle) ? FSlots[size_t(Handle - 1)].Local : nullptr;
  }
  // Empties the slot and hands its object over (nullptr for an empty one).
  std::unique_ptr<T> Take(int16_t Handle) {
    std::lock_guard<os::CriticalSection> lock(FLock);
    if (!Get(Handle)) return nullptr;
    Slot& slot = FSlots[size_t(Handle - 1)];
    slot.SessionHdl = 0;
    slot.Local = nullptr;
    std::unique_ptr<T> taken = std::move(slot.Object);
    LowerHighest();
    return taken;
  }
  // Frees every object of the session (all for SessionHdl 0), newest slot
  // first.
  void ReleaseSession(int16_t SessionHdl) {
    std::vector<std::unique_ptr<T>> released;
    {
      std::lock_guard<os::CriticalSection> lock(FLock);
      for (size_t i = FSlots.size(); i-- > 0;)
        if (FSlots[i].Object && (SessionHdl == 0 || FSlots[i].SessionHdl == SessionHdl)) {
          released.push_back(std::move(FSlots[i].Object));
          FSlots[i].SessionHdl = 0;
          FSlots[i].Local = nullptr;
        }
      LowerHighest();
    }
    released.clear();
  }
  int32_t Count() const {
    int32_t n = 0;
    for (const Slot& s : FSlots) n += s.Object ? 1 : 0;
    return n;
  }

 private:
  struct Slot {
    std::unique_ptr<T> Object;
    int16_t SessionHdl = 0;
    TZelLocalSession* Local = nullptr;
  };
  // After slots were emptied: down to the highest still filled.
  void LowerHighest() {
    while (FHighest > 0 && !FSlots[size_t(FHighest - 1)].Object) --FHighest;
  }

  os::CriticalSection FLock;
  std::vector<Slot> FSlots;
  int16_t FHighest = 0;
};

using CursorTable = SlotTable<zel::TableCursorIntf>;
using StatementList = SlotTable<StatementIntf>;

// The process's tables; nullptr before ZelClientStartup and after the last
// shut-down.
CursorTable* Cursors();
StatementList* Statements();
// The statement in slot StmtHdl - 1; nullptr when there is none.
StatementIntf* StatementOfHdl(int16_t StmtHdl);

// The dispatch of a call on a table handle: invalid handles answer -101; a
// local one runs Local(TZelLocalSession&, zel::TableCursorIntf&) with the
// cursor's session.
template <class R = int16_t, class LocalFn, class RemoteFn>
R DispatchTable(int16_t TableHdl, LocalFn&& Local, RemoteFn&& Remote, R EngineFailure = kEngineError,
                R OtherFailure = kUnexpectedException) noexcept {
  // A local cursor's slot names its session: the calls a walk makes for
  // every record look up nothing else.
  if (TableHdl >= 1 && TableHdl <= CursorTable::kMaxHandle) {
    CursorTable* cursors = Cursors();
    zel::TableCursorIntf* cursor = cursors ? cursors->Get(TableHdl) : nullptr;
    TZelLocalSession* session = cursor ? cursors->LocalSessionOf(TableHdl) : nullptr;
    // A slot stored without its session names it by handle only.
    if (cursor && !session) session = ClassifySession(cursors->SessionHdlOf(TableHdl)).Local;
    return DispatchKind<R>(
        session ? kLocal : kInvalid, session, cursor, [] { return static_cast<TZelRemoteSession*>(nullptr); },
        R(kInvalidTableHandle), Local, Remote, EngineFailure, OtherFailure);
  }
  const int16_t kind = ZelTableHdlKind(TableHdl);
  return DispatchKind<R>(
      kind, nullptr, static_cast<zel::TableCursorIntf*>(nullptr), [&] { return RemoteSessionOfTableHdl(TableHdl); },
      R(kInvalidTableHandle), Local, Remote, EngineFailure, OtherFailure);
}

// The dispatch of a call on a statement handle: invalid handles answer -104;
// a local one runs Local(TZelLocalSession&, StatementIntf&) with the
// statement's session.
template <class R = int16_t, class LocalFn, class RemoteFn>
R DispatchStatement(int16_t StmtHdl, LocalFn&& Local, RemoteFn&& Remote, R EngineFailure = kEngineError,
                    R OtherFailure = kUnexpectedException) noexcept {
  // A local statement's slot names its session, as a cursor's does: the
  // calls a prepared statement makes for every run look up nothing else.
  if (StmtHdl >= 1 && StmtHdl <= StatementList::kMaxHandle) {
    StatementList* statements = Statements();
    StatementIntf* statement = statements ? statements->Get(StmtHdl) : nullptr;
    TZelLocalSession* session = statement ? statements->LocalSessionOf(StmtHdl) : nullptr;
    if (statement && !session) session = ClassifySession(statements->SessionHdlOf(StmtHdl)).Local;
    return DispatchKind<R>(
        session ? kLocal : kInvalid, session, statement, [] { return static_cast<TZelRemoteSession*>(nullptr); },
        R(kInvalidStatementHandle), Local, Remote, EngineFailure, OtherFailure);
  }
  const int16_t kind = ZelStmtHdlKind(StmtHdl);
  return DispatchKind<R>(
      kind, nullptr, static_cast<StatementIntf*>(nullptr), [&] { return RemoteSessionOfStmtHdl(StmtHdl); },
      R(kInvalidStatementHandle), Local, Remote, EngineFailure, OtherFailure);
}

// Frees the statements, then the cursors, of a session: what ZelSessCloseDb
// and ZelSessDelete do before the database goes.
void ReleaseSessionDependants(int16_t SessHdl);

}  // namespace zelclient

// The table calls.
#include "engine/client/ZelCallInterfaceTables.h"
// The relation calls and table definitions.
#include "engine/client/ZelCallInterfaceRelations.h"
// The export and import calls.
#include "engine/client/ZelCallInterfaceImportExport.h"
// The statement calls.
#include "engine/client/ZelCallInterfaceStatements.h"
// The procedural-language entry points and the print adapter.
#include "engine/client/ZelCallInterfaceProcedural.h"
