// The dispatch the table calls share: a call on the cursor of a table
// handle, or on the remote session a remote handle belongs to.
#pragma once

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelRemSess.h"

namespace zelclient {

// F(TZelCursor&) on the cursor of a local handle, Remote(TZelRemoteSession&)
// for a remote one; an engine exception is recorded as the session's last
// error and answers EngineFailure.
template <class R = int16_t, class Fn, class RemoteFn>
R OnTable(int16_t TableHdl, Fn&& F, RemoteFn&& Remote, R EngineFailure = kEngineError) noexcept {
  return DispatchTable<R>(
      TableHdl, [&](TZelLocalSession&, zel::TableCursorIntf& C) -> R { return F(static_cast<TZelCursor&>(C)); },
      [&](TZelRemoteSession& S) -> R { return Remote(S); }, EngineFailure);
}

// As OnTable, for the calls a remote session does not carry: a remote
// handle answers -107 (NotYetImplemented).
template <class R = int16_t, class Fn>
R OnCursor(int16_t TableHdl, Fn&& F, R EngineFailure = kEngineError) noexcept {
  return OnTable<R>(TableHdl, std::forward<Fn>(F), [](TZelRemoteSession&) -> R { return R(TZelRemoteSession::NotYetImplemented()); },
                    EngineFailure);
}

// ZelTableCreate for a caller already inside a call on the local session
// that owns the relation (a statement making its result's cursor): the same
// answers, -17 for a handle that names no open relation of that session,
// without classifying the session and the handle's text again.
int16_t CreateSessionCursor(TZelLocalSession& Session, int16_t RltnHdl, const String& CursorName);

}  // namespace zelclient
