// What the engine core knows of the call interface's sessions and cursors.
//
// The call interface sits above the engine and owns the sessions: each
// session handle names one session object in the process-wide session list.
// The engine core reaches back into a session only through the abstract
// classes below: the session list relies on `TZelSession` (whether a database
// is open, uninitialising before a session is freed); the storage and
// language layers ask `LocalSessionOfHdl` for the in-process session of a
// handle and read its services, catalog and procedural environment; the SQL
// insert command builds table cursors through the session to copy records.
//
// The layers that hold the sessions live above this one and cannot be linked
// from here. So the session lookup is a registration: the layer owning the
// session list installs a `zel::SessionDirectory` at start-up (and removes it
// before it frees the list), and `LocalSessionOfHdl` asks it. Until one is
// installed no handle names a session.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

class TZelServices;
class TZelCatalog;
class TZelAccessor;
class TVrcContext;
class TVrcDbEnvironment;
class TVrcCompiler;
class TVrcInterpreter;
class TVrcProgram;
class TVrcMachine;

// A session of the call interface: in-process, or forwarding to a server.
class TZelSession {
 public:
  virtual ~TZelSession() = default;
  TZelSession(const TZelSession&) = delete;
  TZelSession& operator=(const TZelSession&) = delete;

  int32_t ConnectionId() const { return FConnectionId; }
  void SetConnectionId(int32_t Value) { FConnectionId = Value; }

  // Whether the session has an open database. Raises nothing.
  virtual bool GetIsOpen() = 0;
  bool IsOpen() { return GetIsOpen(); }
  // Sets the session up under its handle; 0 or a negative code.
  virtual int16_t Initialize(int16_t SessionHdl) = 0;
  // Closes the database and frees what the session holds; called by the
  // session list before it frees the session.
  virtual void Uninitialize() = 0;

 protected:
  TZelSession() = default;

  int32_t FConnectionId = 0;
};

namespace zel {

// The engine's progress callback: Done of Total; a non-zero answer asks the
// engine to stop.
using ProgressCallback = int16_t (*)(int32_t Done, int32_t Total);

// A table cursor of the call interface, as the SQL insert command uses it.
class TableCursorIntf {
 public:
  virtual ~TableCursorIntf() = default;

  // Sets up the cursor's relation sets, switches its table filter off and
  // builds its record set, so that records can be read and written.
  virtual void Open() = 0;
  // Copies the cursor's records into Destination. Mode 1 appends one record
  // per source record and copies every destination column i whose
  // ColumnMap[i - 1] names a source column above 0; other modes copy
  // nothing. Progress hears (0, records of the source's table) first, then
  // (records copied so far, the same) after each record; an answer other
  // than 0 ends the copy there. Answers the number of records copied or the
  // first negative code.
  virtual int32_t ExportInto(TZelAccessor* Destination, const String& Selection, ProgressCallback Progress,
                             bool Transaction, int32_t Mode, const std::vector<int32_t>& ColumnMap) = 0;
};

// The in-process session as the engine core sees it. The session owns every
// object it hands out here.
class LocalSessionIntf : public TZelSession {
 public:
  int16_t Handle() const { return FHandle; }

  virtual TZelServices* Services() = 0;
  virtual TZelCatalog* Catalog() = 0;
  virtual TVrcContext* DbContext() = 0;
  // Exists while a database is open.
  virtual TVrcDbEnvironment* DbEnvironment() = 0;
  virtual TVrcCompiler* Compiler() = 0;
  virtual TVrcInterpreter* Interpreter() = 0;
  virtual TVrcProgram* Program() = 0;
  virtual TVrcMachine* Machine() = 0;

  // A table cursor over the catalog relation RltnIdx of this session, with
  // its own accessor named Tag. The caller owns the cursor.
  virtual std::unique_ptr<TableCursorIntf> CreateCursor(int16_t TableHdl, const String& Tag,
                                                        TZelRltnIdx RltnIdx) = 0;

 protected:
  int16_t FHandle = 0;
};

// The session list as the engine core reaches it.
class SessionDirectory {
 public:
  virtual ~SessionDirectory() = default;
  // The session registered under the handle; nullptr when there is none.
  virtual TZelSession* SessionOfHdl(int16_t SessionHdl) = 0;
};

// Installs the process's session directory (not owned) and answers the one
// installed before; nullptr removes it. Once this returns, no lookup is using
// the previous directory any more, so its owner may free it.
SessionDirectory* SetSessionDirectory(SessionDirectory* Directory);

}  // namespace zel

// The in-process session registered under the handle, or nullptr when no
// session is registered under it. A session of another kind (one that
// forwards to a server) raises EInvalidCast.
zel::LocalSessionIntf* LocalSessionOfHdl(int16_t SessionHdl);
