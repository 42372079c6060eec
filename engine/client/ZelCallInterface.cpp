// The call interface's frame: the message table, version numbers, the
// process-wide tables and their start-up, handle kinds and look-ups, and the
// helpers every call shares.
#include "engine/client/ZelCallInterface.h"

#include <atomic>

#include "engine/client/ZelDatabase.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/procedural/VrcStartup.h"
#include "engine/storage/catalog/ZelRelationList.h"
#include "engine/storage/catalog/ZelSessionList.h"

using namespace zelclient;

namespace {

// One message of the start-up list; ZelClientStartup copies each entry, in array order, into the
// runtime message table through AddErrorMessage.
struct MessageEntry {
  int16_t Code;
  const char16_t* Text;
};

// In table order; the first entry is the message of every code the table
// does not know.
constexpr MessageEntry kMessages[] = {
    {1, u"Unknown error"},
    {0, u"No error"},
    {-1, u"Cannot open table"},
    {-2, u"Out of memory"},
    {-3, u"Cannot open module"},
    {-5, u"Record is invalid"},
    {-7, u"Invalid expression"},
    {-10, u"Unknown table column"},
    {-11, u"The record does not exist"},
    {-12, u"Wrong password"},
    {-14, u"Could not create table"},
    {-15, u"Invalid access"},
    {-16, u"The index does not exist"},
    {-17, u"Invalid relation handle"},
    {-18, u"Invalid index definition"},
    {-19, u"Function can not be called in this context"},
    {-20, u"Cannot delete record"},
    {-21, u"Restructuring of table failed"},
    {-22, u"Relation does not have a record id column"},
    {-23, u"Column has not the correct data type"},
    {-25, u"Could not write record to table"},
    {-26, u"Record violates unique constraint"},
    {-27, u"The index is still in use"},
    {-30, u"The database table is read-only"},
    {-31, u"Table access not possible at this time"},
    {-32, u"Index is not available"},
    {-33, u"Record is null"},
    {-38, u"Record is unchanged"},
    {-40, u"The procedure does not exist"},
    {-41, u"The module does not exist"},
    {-42, u"The procedure already exists"},
    {-43, u"The identifier is not a valid VelmoDB identifier"},
    {-44, u"Search-condition is invalid"},
    {-45, u"The relation is already open"},
    {-46, u"Error while executing SQL command"},
    {-47, u"The database table is locked"},
    {-48, u"Cannot delete index"},
    {-49, u"Could not close relation"},
    {-50, u"Invalid equate join"},
    {-51, u"Could not delete table"},
    {-52, u"Relation table (*.rel) not found"},
    {-53, u"Could not create session"},
    {-54, u"File already exists, directory not found or no write access"},
    {-55, u"There is already a blob/memo transfer active"},
    {-56, u"There is no active blob/memo transfer"},
    {-57, u"Record is not in edit mode"},
    {-58, u"Database not found"},
    {-59, u"The SQL command has an error at row %d, column %d"},
    {-60, u"Cannot execute SQL command"},
    {-61, u"Compiler error"},
    {-62, u"Error while executing program"},
    {-63, u"Cannot begin or end the transaction"},
    {-64, u"SQL command could not be prepared"},
    {-100, u"Error in VelmoDB Engine"},
    {-101, u"The table handle is invalid"},
    {-102, u"An error occured in the database engine. Please save your work and re-start the application"},
    {-103, u"The passed buffer is too small for the data."},
    {-104, u"The statement handle is invalid"},
    {-105, u"The session handle is invalid"},
    {-106,
     u"A timeout occured during the server communication. Check whether the server is available and the timeout "
     u"setting is correct"},
    {-107, u"This function is not supported by the remote server"},
    {-108, u"A communication error with the remote server has been detected"},
    {-201, u"Error while reading from table"},
    {-202, u"The program versions of VelmoDB server and client are not compatible"},
    {-203, u"Unspecified error"},
    {-204, u"Export failed"},
    {-205, u"Import failed"},
};

// The call interface's process-wide tables.
struct ClientTables {
  // Filled once, in kMessages order, so front() is the code 1 "Unknown error" entry that
  // ZelGetErrorMsg falls back on.
  std::vector<TEngErrorMsg> Errors;
  CursorTable CursorSlots;
  StatementList StatementSlots;
  TPrintAdapter Printing;
};

// gTablesLock serialises building and freeing the tables. gOwnedTables owns them. gTables is the
// pointer that readers load without the lock.
std::mutex gTablesLock;
std::unique_ptr<ClientTables> gOwnedTables;
std::atomic<ClientTables*> gTables{nullptr};

// The acquire load pairs with the release store in ZelClientStartup, so a reader that sees the
// pointer also sees the built tables. It is nullptr before start-up and after FreeClientTables.
ClientTables* Tables() { return gTables.load(std::memory_order_acquire); }

// Engine shut-down: statements and cursors close before the sessions they
// belong to (the session list is freed after this runs).
void FreeClientTables() {
  // The tables are moved out under the lock but destroyed only when `old` leaves scope, after the
  // lock is released.
  std::unique_ptr<ClientTables> old;
  {
    std::lock_guard lock(gTablesLock);
    // Unpublished first, so look-ups made from now on answer nullptr instead of reaching tables
    // being torn down.
    gTables.store(nullptr, std::memory_order_release);
    old = std::move(gOwnedTables);
  }
  if (!old) return;
  // Session handle 0 releases every slot. Statements go before cursors, as in
  // ReleaseSessionDependants.
  old->StatementSlots.ReleaseSession(0);
  old->CursorSlots.ReleaseSession(0);
}

}  // namespace

// ---- start-up -----------------------------------------------------------------------------------

void ZelClientStartup() {
  VrcEngineStartup();
  // The session list exists before this unit hands over its freeing, so
  // shut-down (newest first) frees cursors and statements before sessions.
  GetSessionList();
  // Set only by the call that actually builds the tables. A nested start-up finds gOwnedTables
  // already set and registers no second shut-down callback.
  bool built = false;
  {
    std::lock_guard lock(gTablesLock);
    if (!gOwnedTables) {
      gOwnedTables = std::make_unique<ClientTables>();
      gTables.store(gOwnedTables.get(), std::memory_order_release);
      // Runs after gTables is published, because AddErrorMessage reaches the table through
      // Tables() and drops entries while it is null.
      for (const MessageEntry& e : kMessages) AddErrorMessage(e.Code, e.Text);
      built = true;
    }
  }
  // Outside our lock: shut-down holds its own while it calls back.
  if (built) ZelAtEngineShutdown(FreeClientTables);
  // After the tables: shut-down frees newest first, so the data-set
  // components' automatic databases close while their sessions exist.
  ZelDataSetStartup();
}

// Frees nothing here; the tables go through the FreeClientTables callback that start-up registered
// with the engine's shut-down.
void ZelClientShutdown() { VrcEngineShutdown(); }

// ---- result codes and messages --------------------------------------------------------------

void AddErrorMessage(int16_t Code, const String& Text) {
  // Before start-up, and after shut-down, the entry is silently dropped.
  if (ClientTables* t = Tables()) t->Errors.push_back(TEngErrorMsg{Code, Text});
}

int16_t ZelGetErrorMsg(int16_t Code, char16_t* Buffer, int16_t MaxLen) {
  try {
    ClientTables* t = Tables();
    // The fallback is the table's first entry, or kMessages[0] itself when the tables are not
    // built, so the call answers even before start-up. For example, code -4, which the table
    // lacks, yields "Unknown error".
    const String unknown = t && !t->Errors.empty() ? t->Errors.front().Msg : String(kMessages[0].Text);
    // The first matching entry wins, so a later entry with a duplicate code is never shown.
    const String* message = &unknown;
    if (t)
      for (const TEngErrorMsg& e : t->Errors)
        if (e.Error == Code) {
          message = &e.Msg;
          break;
        }
    // The message is cut to MaxLen characters. A negative MaxLen or a null Buffer copies nothing.
    CopyText(*message, Buffer, MaxLen);
  } catch (...) {
    // Copying a text cannot fail short of memory; the call still answers.
  }
  // The answer is always 0, even when the copy threw.
  return 0;
}

int16_t ZelGetVersion() { return 8102; }

int16_t ZelGetDefaultTableLevel() { return 6; }

// ---- handle kinds -----------------------------------------------------------------------------

SessionRef zelclient::ClassifySession(int16_t SessHdl) {
  // A default SessionRef is kInvalid with null pointers, so each early return answers an invalid
  // handle.
  SessionRef ref;
  // Only 1..kMaxSessions reaches the session list; 0, negatives and larger values are invalid
  // without a look-up.
  if (SessHdl < 1 || SessHdl > TSessionList::kMaxSessions) return ref;
  ref.Session = SessionOfHdl(SessHdl);
  if (!ref.Session) return ref;
  // Any session that is not a TZelLocalSession counts as remote. Its Remote pointer stays null
  // when it is not a TZelRemoteSession either, which DispatchRemote answers with -107.
  ref.Local = dynamic_cast<TZelLocalSession*>(ref.Session);
  if (ref.Local) {
    ref.Kind = kLocal;
  } else {
    ref.Kind = kRemote;
    ref.Remote = dynamic_cast<TZelRemoteSession*>(ref.Session);
  }
  return ref;
}

int16_t ZelSessHdlKind(int16_t SessHdl) { return ClassifySession(SessHdl).Kind; }

SessionRef zelclient::ClassifyRelationHdl(int16_t RltnHdl) {
  if (RltnHdl <= 0) return SessionRef();
  // The session part comes from TRelationList::GetSessionHandle. A handle whose session part is
  // out of range or empty classifies as invalid.
  SessionRef ref = ClassifySession(TRelationList::GetSessionHandle(RltnHdl));
  // Invalid also when the session is closed. A local handle must also be known to the relation
  // list, while a remote one is not checked against it.
  if (ref.Kind == kInvalid || !ref.Session->GetIsOpen() ||
      (ref.Kind == kLocal && !GetRelationList().IsValidRltnHdl(RltnHdl)))
    ref.Kind = kInvalid;
  return ref;
}

int16_t ZelRltnHdlKind(int16_t RltnHdl) { return ClassifyRelationHdl(RltnHdl).Kind; }

int16_t ZelTableHdlKind(int16_t TableHdl) {
  if (TableHdl < 1) return kInvalid;
  // Handles 1..kMaxHandle are local cursor slots, valid only while filled; before start-up every
  // one is invalid.
  if (TableHdl <= CursorTable::kMaxHandle) {
    CursorTable* cursors = Cursors();
    return cursors && cursors->Get(TableHdl) ? kLocal : kInvalid;
  }
  // Above kMaxHandle the high byte names the session. For example, 770 / 256 = 3, so 770 is remote
  // only if session 3 is remote.
  return ZelSessHdlKind(int16_t(TableHdl / 256)) == kRemote ? kRemote : kInvalid;
}

int16_t ZelStmtHdlKind(int16_t StmtHdl) {
  if (StmtHdl < 1) return kInvalid;
  if (StmtHdl <= StatementList::kMaxHandle) return StatementOfHdl(StmtHdl) ? kLocal : kInvalid;
  // A remote statement's high byte names its session; one that names no
  // remote session is no statement at all.
  return ZelSessHdlKind(int16_t(StmtHdl / 256)) == kRemote ? kRemote : kInvalid;
}

// ---- look-ups -------------------------------------------------------------------------------------

TZelRemoteSession* RemoteSessionOfHdl(int16_t SessHdl) { return ClassifySession(SessHdl).Remote; }

TZelRemoteSession* RemoteSessionOfRltnHdl(int16_t RltnHdl) {
  return RltnHdl > 0 ? RemoteSessionOfHdl(TRelationList::GetSessionHandle(RltnHdl)) : nullptr;
}

TZelRemoteSession* RemoteSessionOfTableHdl(int16_t TableHdl) {
  // For a local cursor, SessionHdlOfTableHdl gives a local session's handle, which ClassifySession
  // answers with a null Remote, so this yields nullptr.
  return RemoteSessionOfHdl(SessionHdlOfTableHdl(TableHdl));
}

TZelRemoteSession* RemoteSessionOfStmtHdl(int16_t StmtHdl) { return RemoteSessionOfHdl(SessionHdlOfStmtHdl(StmtHdl)); }

int16_t SessionHdlOfTableHdl(int16_t TableHdl) {
  if (TableHdl < 1) return 0;
  // For example, 515 / 256 gives session 2. No check is made that the session exists.
  if (TableHdl > CursorTable::kMaxHandle) return int16_t(TableHdl / 256);
  CursorTable* cursors = Cursors();
  // Answers 0 for an empty slot or before start-up.
  return cursors ? cursors->SessionHdlOf(TableHdl) : int16_t(0);
}

int16_t SessionHdlOfStmtHdl(int16_t StmtHdl) {
  if (StmtHdl < 1) return 0;
  if (StmtHdl > StatementList::kMaxHandle) return int16_t(StmtHdl / 256);
  StatementList* statements = Statements();
  return statements ? statements->SessionHdlOf(StmtHdl) : int16_t(0);
}

TZelSession* SessionOfRltnHdl(int16_t RltnHdl) {
  return RltnHdl > 0 ? ClassifySession(TRelationList::GetSessionHandle(RltnHdl)).Session : nullptr;
}

TZelLocalSession* LocalSessionOfRltnHdl(int16_t RltnHdl) {
  return RltnHdl > 0 ? ClassifySession(TRelationList::GetSessionHandle(RltnHdl)).Local : nullptr;
}

// ---- the frame ------------------------------------------------------------------------------------

bool zelclient::path::IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

namespace {
// Scans from the end, so the last "/" or "\" wins; npos when the path has neither.
size_t LastSeparator(const String& Path) {
  for (size_t i = Path.size(); i-- > 0;)
    if (path::IsSeparator(Path[i])) return i;
  return String::npos;
}
}  // namespace

String zelclient::path::DirectoryOf(const String& Path) {
  const size_t at = LastSeparator(Path);
  // For example, "a/b/c.txt" gives "a/b", and "c.txt" gives the empty text.
  return at == String::npos ? String() : Path.substr(0, at);
}

String zelclient::path::LastElement(const String& Path) {
  const size_t at = LastSeparator(Path);
  // For example, "a\b" gives "b". A path ending in a separator, such as "a/", gives the empty
  // text.
  return at == String::npos ? Path : Path.substr(at + 1);
}

String zelclient::path::ExtensionOf(const String& Path) {
  const String element = LastElement(Path);
  // The dot is searched only in the last element, so "dir.x/file" has no extension. "f.tar.gz"
  // gives ".gz", dot included.
  const size_t dot = element.rfind(u'.');
  return dot == String::npos ? String() : element.substr(dot);
}

int32_t zelclient::CopyText(const String& Text, char16_t* Buffer, int32_t MaxLen) {
  if (!Buffer || MaxLen < 0) return 0;
  // Buffer must hold MaxLen + 1 characters. For example, "hello" with MaxLen 3 copies "hel",
  // writes the zero at Buffer[3] and answers 3. MaxLen 0 writes only the zero.
  const size_t n = std::min(Text.size(), size_t(MaxLen));
  std::copy_n(Text.data(), n, Buffer);
  Buffer[n] = 0;
  return int32_t(n);
}

int16_t zelclient::RecordException(TZelServices& Services, const std::exception& E) {
  // The engine's own Exception type supplies its message directly; any other exception's what() is
  // converted from UTF-8.
  const auto* own = dynamic_cast<const Exception*>(&E);
  const String message = own ? own->Message() : os::Utf8ToString(E.what());
  // The result of SetLastError is passed back unchanged.
  return Services.SetLastError(kExceptionEngineCode, {message});
}

TZelServices* zelclient::ServicesOf(TZelLocalSession* Session) { return Session ? Session->Services() : nullptr; }

CursorTable* zelclient::Cursors() {
  // Like Statements and PrintAdapter, this answers nullptr while the tables do not exist, so every
  // caller checks before use.
  ClientTables* t = Tables();
  return t ? &t->CursorSlots : nullptr;
}

StatementList* zelclient::Statements() {
  ClientTables* t = Tables();
  return t ? &t->StatementSlots : nullptr;
}

TPrintAdapter* PrintAdapter() {
  ClientTables* t = Tables();
  return t ? &t->Printing : nullptr;
}

StatementIntf* zelclient::StatementOfHdl(int16_t StmtHdl) {
  StatementList* statements = Statements();
  return statements ? statements->Get(StmtHdl) : nullptr;
}

void zelclient::ReleaseSessionDependants(int16_t SessHdl) {
  // The guard matters because 0 would make ReleaseSession free every session's objects.
  if (SessHdl < 1) return;
  // Statements are freed before cursors, the same order as the engine shut-down.
  if (StatementList* statements = Statements()) statements->ReleaseSession(SessHdl);
  if (CursorTable* cursors = Cursors()) cursors->ReleaseSession(SessHdl);
}

TZelRelation* zelclient::RelationOfHdl(int16_t RltnHdl) {
  // Looks only in the local relation list; remote relation handles are not resolved here.
  return RltnHdl > 0 ? GetRelationList().GetRelation(RltnHdl) : nullptr;
}
