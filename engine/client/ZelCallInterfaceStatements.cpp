// The statement calls: the statement list's slots hold engine statements,
// each on the catalog of the session that created it.
#include "engine/client/ZelCallInterfaceStatements.h"

#include <algorithm>
#include <atomic>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/client/ZelTableDispatch.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/files/ZelIndexFile.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zelclient;
using zel::sql::TZelStatement;

namespace {

// What a slot of the statement list holds. A deleted statement ends here
// and its place goes back to its session, which gives it to the next
// statement it makes: the place is larger than the allocator's quick sizes.
// While the place waits, the address sanitizer sees it as freed, so a stale
// reference to the ended statement is still reported.
class ClientStatement : public StatementIntf {
 public:
  explicit ClientStatement(TZelCatalog* Catalog) : FPlace(&FStatement.emplace(Catalog)) {}
  ~ClientStatement() override {
    EndIdle();
    Unpoison();
  }
  TZelStatement& Statement() { return *FStatement; }
  void End() {
    EndIdle();
    FStatement.reset();
    Poison();
  }
  // The statement waits prepared; its catalog asks it to let go of a
  // relation it keeps (0: of everything it keeps). The catalog outlives the
  // wait: a session frees its statements before its database closes.
  // Whether it waits: the handles are few and shared by the process, so
  // only so many statements wait at once and the rest are freed as before.
  bool HoldIdle() {
    if (++IdleCount() > kMaxIdle) {
      --IdleCount();
      return false;
    }
    TZelCatalog* catalog = FStatement->Catalog();
    catalog->AddIdleHolder(this, [this, catalog](TZelRltnIdx RltnIdx) {
      if (RltnIdx != 0 && !FStatement->KeepsRelation(RltnIdx)) return false;
      FIdle = false;
      --IdleCount();
      catalog->RemoveIdleHolder(this);
      FStatement->Unprepare();
      return true;
    });
    FIdle = true;
    return true;
  }
  void EndIdle() {
    if (!FIdle) return;
    FIdle = false;
    --IdleCount();
    FStatement->Catalog()->RemoveIdleHolder(this);
  }
  void Renew(TZelCatalog* Catalog) {
    Unpoison();
    FStatement.emplace(Catalog);
  }

 private:
  // The statement's own bytes, not the optional's flag beside them.
#ifdef ASAN_POISON_MEMORY_REGION
  void Poison() { ASAN_POISON_MEMORY_REGION(FPlace, sizeof(TZelStatement)); }
  void Unpoison() { ASAN_UNPOISON_MEMORY_REGION(FPlace, sizeof(TZelStatement)); }
#else
  void Poison() {}
  void Unpoison() {}
#endif

  // A quarter of the statement handles at most wait; the others stay for
  // statements in use.
  static constexpr int kMaxIdle = StatementList::kMaxHandle / 4;
  static std::atomic<int>& IdleCount() {
    static std::atomic<int> count{0};
    return count;
  }

  std::optional<TZelStatement> FStatement;
  bool FIdle = false;
  // Where the optional builds every statement it holds.
  [[maybe_unused]] void* FPlace;
};

// A statement on the session's catalog, in the place its last deleted
// statement left when there is one.
std::unique_ptr<StatementIntf> NewStatement(TZelLocalSession& Session, StatementList& Statements) {
  std::unique_ptr<StatementIntf> spare;
  {
    std::lock_guard<os::CriticalSection> lock(Statements.Lock());
    spare = std::move(Session.SpareStatement());
  }
  if (!spare) return std::make_unique<ClientStatement>(Session.Catalog());
  static_cast<ClientStatement&>(*spare).Renew(Session.Catalog());
  return spare;
}

// The dispatch of a statement call: the local path gets the engine
// statement; any exception it lets out (an engine one included) is kept as
// engine code 123 with its message and answers -102. Remote answers a
// remote statement's call on its session.
template <class R = int16_t, class RemoteFn, class Fn>
R OnStatement(int16_t StmtHdl, RemoteFn&& Remote, Fn&& F) {
  return DispatchStatement<R>(
      StmtHdl,
      [&](TZelLocalSession& S, StatementIntf& Stmt) -> R {
        auto& client = static_cast<ClientStatement&>(Stmt);
        client.EndIdle();
        TZelStatement& statement = client.Statement();
        try {
          return F(S, statement);
        } catch (const std::exception& e) {
          RecordException(*S.Services(), e);
          return kUnexpectedException;
        }
      },
      [&](TZelRemoteSession& Rm) -> R { return Remote(Rm); });
}

// The session's procedural environment, for calculated result columns; a
// statement made before the database was open takes it on its next use.
void TakeEnvironment(TZelLocalSession& Session, TZelStatement& Statement) {
  if (TVrcDbEnvironment* environment = Session.DbEnvironment()) Statement.SetDbEnvironment(environment);
  Statement.SetTextCache(&Session.StatementTexts());
}

// A statement may be made before its session opens a database; what
// reaches the catalog's tables waits for it.
bool DatabaseOpen(TZelLocalSession& Session) { return Session.GetIsOpen(); }

}  // namespace

int16_t ZelSessCreateStatement(int16_t SessHdl) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        StatementList* statements = Statements();
        if (!statements) return kUnexpectedException;
        std::unique_ptr<StatementIntf> statement = NewStatement(S, *statements);
        TakeEnvironment(S, static_cast<ClientStatement&>(*statement).Statement());
        // The slot is found and filled in one step, so two threads never
        // take the same one.
        std::lock_guard<os::CriticalSection> lock(statements->Lock());
        const int16_t handle = statements->FindFreeSlot();
        if (handle == 0) return kOutOfMemory;
        statements->Store(handle, std::move(statement), S.Handle(), &S);
        return handle;
      },
      [&](TZelRemoteSession& R) { return R.ZelSessCreateStatement(SessHdl); });
}

int16_t ZelStmtSetSqlText(int16_t StmtHdl, const char16_t* SqlText) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtSetSqlText(StmtHdl, TextArg(SqlText)); },
      [&](TZelLocalSession&, TZelStatement& Statement) { return Statement.SetText(TextArg(SqlText)); });
}

int16_t ZelStmtAddParam(int16_t StmtHdl, const char16_t* ParamName, int16_t ParamType, int32_t ParamSize) {
  // A refused declaration says so: a caller that goes on would set a
  // parameter that is not there.
  return OnStatement(
      StmtHdl,
      [&](TZelRemoteSession& R) {
        return R.ZelStmtAddParam(StmtHdl, TextArg(ParamName), ParamType, int16_t(ParamSize));
      },
      [&](TZelLocalSession&, TZelStatement& Statement) {
        return Statement.AddParameter(TextArg(ParamName), ParamType, ParamSize);
      });
}

int16_t ZelStmtSetParam(int16_t StmtHdl, const char16_t* ParamName, const void* Value, int32_t ValueSize) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtSetParam(StmtHdl, TextArg(ParamName), Value, ValueSize); },
      [&](TZelLocalSession&, TZelStatement& Statement) -> int16_t {
        // The statement ends a text at its zero, and reads a blob's bytes
        // whole.
        return Statement.SetParamValue(TextArg(ParamName), Value, ValueSize);
      });
}

int16_t ZelStmtPrepare(int16_t StmtHdl, int16_t CursorType) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtPrepare(StmtHdl, CursorType); },
      [&](TZelLocalSession& S, TZelStatement& Statement) -> int16_t {
        static constexpr zel::sql::TZelCursorType kTypes[] = {zel::sql::tctStatic, zel::sql::tctKeySet,
                                                              zel::sql::tctLiveResult};
        if (!DatabaseOpen(S)) return kInvalidSessionHandle;
        if (CursorType >= 0 && CursorType <= 2) Statement.SetRequestedCursorType(kTypes[CursorType]);
        TakeEnvironment(S, Statement);
        return Statement.Prepare() < 0 ? kCannotPrepareSql : kNoError;
      });
}

int32_t ZelStmtExecute(int16_t StmtHdl) {
  return OnStatement<int32_t>(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtExecute(StmtHdl); },
      [&](TZelLocalSession& S, TZelStatement& Statement) -> int32_t {
        if (!DatabaseOpen(S)) return kInvalidSessionHandle;
        TakeEnvironment(S, Statement);
        return Statement.Execute();
      });
}

int16_t ZelStmtCreateResultTableHdl(int16_t StmtHdl) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtCreateResultTableHdl(StmtHdl); },
      [&](TZelLocalSession& S, TZelStatement& Statement) -> int16_t {
        if (!DatabaseOpen(S)) return kInvalidSessionHandle;
        const TZelRltnIdx result = Statement.ResultRltnIdx();
        if (result <= 0) return 0;
        static const String kCursorName(u"ResultTable");
        const int16_t handle = CreateSessionCursor(S, S.Catalog()->CalcRltnHdl(result), kCursorName);
        if (handle <= 0) return handle;
        // The result's own order (ORDER BY) when it names an index.
        TZelRelation* relation = S.Catalog()->GetRelation(result);
        const int16_t index = Statement.ResultIndexNo();
        if (relation && index >= 0 && index < relation->GetIndexCount())
          if (TZelIndexFile* file = relation->GetIndexFile(TZelIndexNo(index))) {
            const String name = file->Name();
            const int16_t set = ZelTableSetIndex(handle, name.c_str(), false);
            if (set < 0) {
              ZelTableDelete(handle);
              return set;
            }
          }
        return handle;
      });
}

int16_t ZelStmtDelete(int16_t StmtHdl) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtDelete(StmtHdl); },
      [&](TZelLocalSession& S, TZelStatement&) -> int16_t {
        StatementList& statements = *Statements();
        std::unique_ptr<StatementIntf> statement = statements.Take(StmtHdl);
        if (!statement) return kNoError;
        static_cast<ClientStatement&>(*statement).End();
        std::lock_guard<os::CriticalSection> lock(statements.Lock());
        S.SpareStatement() = std::move(statement);
        return kNoError;
      });
}

int16_t ZelStmtClearParams(int16_t StmtHdl) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtClearParams(StmtHdl); },
      [&](TZelLocalSession&, TZelStatement& Statement) -> int16_t {
        Statement.ClearParams();
        return kNoError;
      });
}

int16_t ZelStmtUnprepare(int16_t StmtHdl) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtUnprepare(StmtHdl); },
      [&](TZelLocalSession&, TZelStatement& Statement) -> int16_t {
        Statement.Unprepare();
        return kNoError;
      });
}

int16_t ZelStmtHoldIdle(int16_t StmtHdl) {
  return DispatchStatement<int16_t>(
      StmtHdl,
      [&](TZelLocalSession&, StatementIntf& Stmt) -> int16_t {
        auto& client = static_cast<ClientStatement&>(Stmt);
        client.EndIdle();
        if (!client.Statement().IsPrepared()) return kSqlExecutionError;
        return client.HoldIdle() ? kNoError : kOutOfMemory;
      },
      [&](TZelRemoteSession&) { return kNotInThisContext; });
}

int16_t ZelStmtWake(int16_t StmtHdl) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession&) -> int16_t { return 0; },
      [&](TZelLocalSession&, TZelStatement& Statement) -> int16_t { return Statement.IsPrepared() ? 1 : 0; });
}

int16_t ZelStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col) {
  return OnStatement(
      StmtHdl, [&](TZelRemoteSession& R) { return R.ZelStmtGetErrorPos(StmtHdl, Row, Col); },
      [&](TZelLocalSession&, TZelStatement& Statement) -> int16_t {
        Row = Statement.LastErrorRow();
        Col = Statement.LastErrorCol();
        return kNoError;
      });
}
