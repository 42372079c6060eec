// The process's session list: every engine session (in-process or forwarding
// to a server) is registered here and addressed by a small handle, its slot
// in the list plus one.
//
// The call interface adds a session when it opens one, looks it up for every
// call that carries a session handle, and deletes it when the database is
// closed; relation handles (ZelRelationList.h) embed the session handle. The
// list frees the sessions it holds, each after its `Uninitialize`.
//
// The process-wide list is made on first use and installs itself as the
// session directory of ZelClientServices.h, so `LocalSessionOfHdl` finds
// the sessions registered here. Engine shut-down uninitialises the sessions
// still registered, removes the directory and frees the list, before it
// frees the page manager and the relation list that closing sessions use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/services/ZelClientServices.h"
#include "platform/os/OsSync.h"

class TSessionList : public zel::SessionDirectory {
 public:
  static constexpr int kMaxSessions = 100;

  TSessionList() = default;
  // Uninitialises every registered session, then frees them.
  ~TSessionList() override;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Takes the session; the lowest free slot is reused, otherwise it is
  // appended while fewer than 100 slots exist. Answers the handle, or -1 when
  // 100 sessions are registered (the session is freed then) or none is given.
  int16_t AddSession(std::unique_ptr<TZelSession> Session);
  // Uninitialises and frees the session; nothing for a handle that names none.
  void DeleteSession(int16_t SessionHdl);
  bool ExistsSessionHdl(int16_t SessionHdl);
  // nullptr for a handle that names no session.
  TZelSession* GetSession(int16_t SessionHdl);
  // Registered and its database is open.
  bool ValidSessionHdl(int16_t SessionHdl);
  // Slots, free ones included.
  int32_t GetCount();
  int32_t Count() { return GetCount(); }

  TZelSession* SessionOfHdl(int16_t SessionHdl) override { return GetSession(SessionHdl); }

  // Uninitialises and frees every registered session; the slots stay.
  void UninitializeAll();

 private:
  os::CriticalSection FCriticalSection;
  std::vector<std::unique_ptr<TZelSession>> FSessions;
};

// The process's list, made (and installed as the session directory) on first
// use.
TSessionList& GetSessionList();
// Uninitialises the sessions still registered and frees the list now (engine
// shut-down does this).
void FreeSessionList();

// The unit functions over the process's list.
bool SessionHdlExists(int16_t SessionHdl);
TZelSession* SessionOfHdl(int16_t SessionHdl);
bool SessionHdlValid(int16_t SessionHdl);
