#include "engine/storage/catalog/ZelSessionList.h"

#include <mutex>

#include "engine/foundation/services/ZelStartup.h"
#include "engine/storage/pages/ZelPageMan.h"
#include "engine/storage/catalog/ZelRelationList.h"

namespace {
using Lock = std::lock_guard<os::CriticalSection>;
}

TSessionList::~TSessionList() { UninitializeAll(); }

int16_t TSessionList::AddSession(std::unique_ptr<TZelSession> Session) {
  if (!Session) return -1;
  Lock lock(FCriticalSection);
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (!FSessions[i]) {
      FSessions[i] = std::move(Session);
      return int16_t(i + 1);
    }
  if (FSessions.size() >= size_t(kMaxSessions)) return -1;
  FSessions.push_back(std::move(Session));
  return int16_t(FSessions.size());
}

void TSessionList::DeleteSession(int16_t SessionHdl) {
  Lock lock(FCriticalSection);
  if (!ExistsSessionHdl(SessionHdl)) return;
  // The slot stays filled while the session uninitialises, so it can still
  // be looked up by its handle meanwhile.
  std::unique_ptr<TZelSession>& slot = FSessions[size_t(SessionHdl - 1)];
  slot->Uninitialize();
  slot.reset();
}

bool TSessionList::ExistsSessionHdl(int16_t SessionHdl) {
  Lock lock(FCriticalSection);
  return SessionHdl >= 1 && size_t(SessionHdl) <= FSessions.size() && FSessions[size_t(SessionHdl - 1)];
}

TZelSession* TSessionList::GetSession(int16_t SessionHdl) {
  Lock lock(FCriticalSection);
  return ExistsSessionHdl(SessionHdl) ? FSessions[size_t(SessionHdl - 1)].get() : nullptr;
}

bool TSessionList::ValidSessionHdl(int16_t SessionHdl) {
  Lock lock(FCriticalSection);
  TZelSession* session = GetSession(SessionHdl);
  return session && session->GetIsOpen();
}

int32_t TSessionList::GetCount() {
  Lock lock(FCriticalSection);
  return int32_t(FSessions.size());
}

void TSessionList::UninitializeAll() {
  Lock lock(FCriticalSection);
  for (size_t i = 0; i < FSessions.size(); ++i)
    if (FSessions[i]) DeleteSession(int16_t(i + 1));
}

// ---------------------------------------------------------------------------
// The process's list

namespace {
std::mutex gSessionListLock;
std::unique_ptr<TSessionList> gSessionList;
}  // namespace

TSessionList& GetSessionList() {
  {
    std::lock_guard lock(gSessionListLock);
    if (gSessionList) return *gSessionList;
  }
  // The tables the sessions use while they uninitialise are made first, so
  // that shut-down (newest first) frees the sessions before them: their
  // catalogs leave the relation list and give their file systems and
  // storages back to the page manager.
  GetPageManager();
  GetRelationList();
  TSessionList* list;
  bool created = false;
  {
    std::lock_guard lock(gSessionListLock);
    if (!gSessionList) {
      gSessionList = std::make_unique<TSessionList>();
      // Installed before any other thread can see the list, so a session
      // registered through it is always found by its handle.
      zel::SetSessionDirectory(gSessionList.get());
      created = true;
    }
    list = gSessionList.get();
  }
  // Outside our lock: shut-down holds its own while it calls FreeSessionList.
  if (created) ZelAtEngineShutdown(FreeSessionList);
  return *list;
}

void FreeSessionList() {
  TSessionList* list;
  {
    std::lock_guard lock(gSessionListLock);
    list = gSessionList.get();
  }
  if (!list) return;
  // The sessions uninitialise while the list is still installed: closing a
  // database may look its own session up by handle.
  list->UninitializeAll();
  zel::SessionDirectory* previous = zel::SetSessionDirectory(nullptr);
  if (previous != list) zel::SetSessionDirectory(previous);
  std::unique_ptr<TSessionList> old;
  {
    std::lock_guard lock(gSessionListLock);
    old = std::move(gSessionList);
  }
}

bool SessionHdlExists(int16_t SessionHdl) { return GetSessionList().ExistsSessionHdl(SessionHdl); }
TZelSession* SessionOfHdl(int16_t SessionHdl) { return GetSessionList().GetSession(SessionHdl); }
bool SessionHdlValid(int16_t SessionHdl) { return GetSessionList().ValidSessionHdl(SessionHdl); }
