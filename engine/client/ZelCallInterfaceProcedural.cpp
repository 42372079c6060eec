// The procedural-language entry points: compiling into token buffers,
// evaluating them, running procedures; and the print adapter.
#include "engine/client/ZelCallInterfaceProcedural.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/client/ZelCallInterface.h"
#include "engine/client/ZelCursor.h"
#include "engine/client/ZelLocalSession.h"
#include "engine/client/ZelRemSess.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/catalog/ZelCatalog.h"

using namespace zelclient;

namespace {

constexpr int32_t kLengthSize = int32_t(sizeof(int32_t));

// A local path that needs an open database; remote sessions are not
// carried yet. An engine exception is kept as the last error and answers
// EngineFailure, any other one as engine code 123 and OtherFailure.
template <class Fn, class RemoteFn>
int16_t OnOpenSession(int16_t SessHdl, int16_t EngineFailure, int16_t OtherFailure, Fn&& F, RemoteFn&& Remote) {
  return DispatchSession(
      SessHdl,
      [&](TZelLocalSession& S) -> int16_t {
        if (!S.GetIsOpen() || !S.DbContext() || !S.DbEnvironment()) return kInvalidSessionHandle;
        return F(S);
      },
      [&](TZelRemoteSession& R) -> int16_t { return Remote(R); }, EngineFailure, OtherFailure);
}

template <class Fn>
int16_t OnOpenSession(int16_t SessHdl, int16_t EngineFailure, int16_t OtherFailure, Fn&& F) {
  return OnOpenSession(SessHdl, EngineFailure, OtherFailure, F,
                       [](TZelRemoteSession&) -> int16_t { return kNotSupportedByServer; });
}

// The cursors a handle list names; false when one is no local cursor of the
// session.
bool ListedCursors(TZelLocalSession& Session, const int16_t* TableHdls, int32_t TableCount,
                   std::vector<TZelCursor*>& Listed) {
  if (TableCount <= 0) return true;
  CursorTable* cursors = Cursors();
  if (!TableHdls || !cursors) return false;
  for (int32_t i = 0; i < TableCount; ++i) {
    const int16_t handle = TableHdls[i];
    if (handle < 1 || handle > CursorTable::kMaxHandle || cursors->LocalSessionOf(handle) != &Session) return false;
    auto* cursor = dynamic_cast<TZelCursor*>(cursors->Get(handle));
    if (!cursor) return false;
    Listed.push_back(cursor);
  }
  return true;
}

// The code reads its tables through the catalog's accessors: they take
// over where the cursors stand.
void TakeOverPositions(TZelLocalSession& Session, const std::vector<TZelCursor*>& Listed) {
  for (TZelCursor* cursor : Listed)
    if (TZelAccessor* accessor = Session.Catalog()->GetAccessor(cursor->RltnIdx()))
      accessor->TakeOver(cursor->Accessor(), tomCopy);
}

// Names the compiler may resolve: the listed cursors' relations with the
// first one primary, or every relation of the catalog without a list.
// False when a handle is no local cursor of the session.
bool PrepareEnvironment(TZelLocalSession& Session, const int16_t* TableHdls, int32_t TableCount) {
  std::vector<TZelCursor*> listed;
  if (!ListedCursors(Session, TableHdls, TableCount, listed)) return false;
  TVrcDbEnvironment& environment = *Session.DbEnvironment();
  if (listed.empty()) {
    environment.SetAvailableRltnIdxs(Session.Catalog()->LegalFiles());
    environment.SetPrimaryRltnIdx(0);
    return true;
  }
  TZelRltnIdxSet available{};
  for (TZelCursor* cursor : listed) IncludeRltnIdx(available, cursor->RltnIdx());
  environment.SetAvailableRltnIdxs(available);
  environment.SetPrimaryRltnIdx(listed.front()->RltnIdx());
  return true;
}

// The length and the tokens into the caller's buffer; -103 when they do not
// fit, with nothing written.
int16_t WriteTokens(void* Buffer, int32_t BufferSize, const AnsiString& Tokens) {
  if (!Buffer || int64_t(BufferSize) < int64_t(Tokens.size()) + kLengthSize) return kBufferTooSmall;
  const int32_t length = int32_t(Tokens.size());
  auto* out = static_cast<uint8_t*>(Buffer);
  std::memcpy(out, &length, sizeof length);
  if (length > 0) std::memcpy(out + kLengthSize, Tokens.data(), Tokens.size());
  return kNoError;
}

// The token string of a caller's buffer; false when its framing does not fit
// the buffer's size.
bool ReadTokens(const void* Buffer, int32_t BufferSize, AnsiString& Tokens) {
  if (!Buffer || BufferSize < kLengthSize) return false;
  int32_t length = 0;
  std::memcpy(&length, Buffer, sizeof length);
  if (length < 0 || length > BufferSize - kLengthSize) return false;
  Tokens.assign(static_cast<const char*>(Buffer) + kLengthSize, size_t(length));
  return true;
}

// The stored form of a value (a blob: its bytes) into the caller's buffer;
// -103 when it does not fit, with nothing written.
int16_t CopyStoredForm(const TZelDataType& Type, const TZelDataValue& Value, void* Result, int32_t ResultSize) {
  std::vector<uint8_t> form;
  if (Type.ColumnType() == zel::ctBlob) {
    if (!Type.IsNull(Value)) Type.GetBytes(Value, form);
  } else {
    form.assign(size_t(std::max(Type.GetDataSize(), Type.GetSize(Value))), 0);
    TZelDataValue stored;
    TZelDataType::InitValue(stored);
    Type.SetReference(stored, form.data());
    Type.Assign(stored, Value, &Type);
    form.resize(size_t(Type.GetSize(Value)));
  }
  if (int64_t(form.size()) > int64_t(ResultSize) || (!Result && !form.empty())) return kBufferTooSmall;
  if (!form.empty()) std::memcpy(Result, form.data(), form.size());
  return kNoError;
}

// A value of the evaluation, freed on every way out.
struct ValueScope {
  const TZelDataType* Type = nullptr;
  TZelDataValue Value;
  ValueScope() { TZelDataType::InitValue(Value); }
  ~ValueScope() {
    if (Type) Type->DoneValue(Value);
  }
  ValueScope(const ValueScope&) = delete;
  ValueScope& operator=(const ValueScope&) = delete;
};

}  // namespace

// ---- token strings ----------------------------------------------------------------------------

int16_t ZelSessTokenize(int16_t SessHdl, int16_t ContextClassId, const int16_t* TableHdls, int32_t TableCount,
                        void* TokenBuffer, const char16_t* Source, int32_t BufferSize) {
  return OnOpenSession(
      SessHdl, kInvalidExpression, kUnexpectedException,
      [&](TZelLocalSession& S) -> int16_t {
        if (!PrepareEnvironment(S, TableHdls, TableCount)) return kInvalidTableHandle;
        AnsiString tokens;
        TZelRltnIdxSet used{};
        const TZelDataType* type = S.Compiler()->CompileScalarExpression(uint16_t(ContextClassId), TextArg(Source),
                                                                         used, tokens, S.Program(), S.DbEnvironment());
        const int16_t written = WriteTokens(TokenBuffer, BufferSize, tokens);
        if (written < 0) return written;
        return type ? type->ColumnType() : zel::ctNull;
      },
      [&](TZelRemoteSession& R) {
        return R.ZelSessTokenize(SessHdl, ContextClassId, TableHdls, TableCount, TokenBuffer, TextArg(Source),
                                 BufferSize);
      });
}

int16_t ZelSessTokenizeSelection(int16_t SessHdl, const int16_t* TableHdls, int32_t TableCount,
                                 int16_t ContextClassId, void* TokenBuffer, const char16_t* Source,
                                 int32_t BufferSize) {
  return OnOpenSession(
      SessHdl, kEngineError, kUnexpectedException,
      [&](TZelLocalSession& S) -> int16_t {
        // No condition: the empty token string, which holds.
        if (TextArg(Source).empty()) return WriteTokens(TokenBuffer, BufferSize, AnsiString());
        if (!PrepareEnvironment(S, TableHdls, TableCount)) return kInvalidTableHandle;
        AnsiString tokens;
        TZelRltnIdxSet used{};
        S.Compiler()->CompileBooleanExpression(uint16_t(ContextClassId), TextArg(Source), tokens, used,
                                               TZelPrepareOptions(), S.DbEnvironment());
        return WriteTokens(TokenBuffer, BufferSize, tokens);
      },
      [&](TZelRemoteSession& R) {
        return R.ZelSessTokenizeSelection(SessHdl, TableHdls, TableCount, ContextClassId, TokenBuffer, TextArg(Source),
                                          BufferSize);
      });
}

// ---- running code ---------------------------------------------------------------------------------

int16_t ZelRunProcedure(int16_t SessHdl, int32_t ObjectId, const int16_t* TableHdls, int32_t TableCount,
                        const char16_t* AccessibleUnits, const char16_t* ProcedureName, int16_t DebugMode) {
  // Whatever stops a start or a run (an unknown unit or procedure, a defect
  // program, an engine error) is a failure of the program; its reason stays
  // the last error.
  return OnOpenSession(SessHdl, kProgramError, kProgramError, [&](TZelLocalSession& S) -> int16_t {
    if (TableCount <= 0 || !TableHdls) return kInvalidTableHandle;
    const TVrcDebugMode mode = DebugMode == 1 ? tdmRun : DebugMode == 2 ? tdmTraceInto : tdmNone;
    TVrcContext& context = *S.DbContext();
    context.SetActiveObject(context.GetObject(ObjectId));
    TVrcInterpreter& interpreter = *S.Interpreter();
    interpreter.StartProcedure(TextArg(ProcedureName), &context, TextArg(AccessibleUnits), S.Program());
    interpreter.Run(mode);
    switch (interpreter.DebugState()) {
      case tdsNone: return 0;
      case tdsBreaked: return 1;
      case tdsHalted: return 2;
      default: return kUnspecifiedError;
    }
  });
}

int16_t ZelEvaluateExpression(int16_t SessHdl, int16_t ContextClassId, const int16_t* TableHdls, int32_t TableCount,
                              int16_t ResultColumnType, const void* TokenBuffer, int32_t TokenBufferSize,
                              void* Result, int32_t ResultSize) {
  // A defect token string fails like an engine error does.
  return OnOpenSession(SessHdl, kInvalidExpression, kInvalidExpression, [&](TZelLocalSession& S) -> int16_t {
    std::vector<TZelCursor*> listed;
    if (!ListedCursors(S, TableHdls, TableCount, listed)) return kInvalidTableHandle;
    AnsiString tokens;
    if (!ReadTokens(TokenBuffer, TokenBufferSize, tokens)) return kBufferTooSmall;
    TakeOverPositions(S, listed);
    const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ResultColumnType);
    if (!type) throw EZelEngine(zel::err::kInvalidParameterValue, {String(u"ResultColumnType")});
    // The value is computed in engine memory; the caller's buffer sees only
    // a stored form that fits it.
    ValueScope value;
    value.Type = type;
    value.Type = S.Interpreter()->EvaluateScalarExpression(uint16_t(ContextClassId), tokens, type, value.Value,
                                                           S.DbContext());
    if (!value.Type) value.Type = type;
    const int16_t copied = CopyStoredForm(*value.Type, value.Value, Result, ResultSize);
    return copied < 0 ? copied : value.Type->ColumnType();
  });
}

int16_t ZelCheckCondition(int16_t SessHdl, int32_t ObjectId, const int16_t* TableHdls, int32_t TableCount,
                          const void* TokenBuffer, int32_t TokenBufferSize) {
  return OnOpenSession(SessHdl, kInvalidExpression, kInvalidExpression, [&](TZelLocalSession& S) -> int16_t {
    std::vector<TZelCursor*> listed;
    if (!ListedCursors(S, TableHdls, TableCount, listed)) return kInvalidTableHandle;
    AnsiString tokens;
    if (!ReadTokens(TokenBuffer, TokenBufferSize, tokens)) return kBufferTooSmall;
    if (tokens.empty()) return 0;
    TakeOverPositions(S, listed);
    return S.Interpreter()->EvaluateBooleanExpression(ObjectId, tokens, S.DbContext()) ? 0 : 1;
  });
}

int16_t ZelLoadProgram(int16_t SessHdl, const char16_t*) {
  return DispatchSession(
      SessHdl, [](TZelLocalSession&) -> int16_t { return 0; }, [](TZelRemoteSession&) -> int16_t { return 0; });
}

int16_t ZelLoadUnit(int16_t SessHdl, const char16_t*) {
  return DispatchSession(
      SessHdl, [](TZelLocalSession&) -> int16_t { return 0; }, [](TZelRemoteSession&) -> int16_t { return 0; });
}

int16_t ZelSetContextClass(int16_t SessHdl, int16_t) {
  return DispatchSession(
      SessHdl, [](TZelLocalSession&) -> int16_t { return 0; }, [](TZelRemoteSession&) -> int16_t { return 0; });
}

// ---- the print adapter --------------------------------------------------------------------------

void TPrintAdapter::SetPrintCtlProcs(TPrintCallback BeginPrinting, TPrintCallback BeginPage,
                                     TPrintCallback EndPrinting, TPrintCallback EndPage) {
  FBeginPrintingProc = BeginPrinting;
  FBeginPageProc = BeginPage;
  FEndPrintingProc = EndPrinting;
  FEndPageProc = EndPage;
}

void TPrintAdapter::SetPrintProcs(TPrintCallback GetResolution, TPrintCallback GetPageSize,
                                  TPrintCallback DrawPicture, TPrintCallback LineTo, TPrintCallback MoveTo,
                                  TPrintCallback GetTextSize, TPrintCallback GetCharSize, TPrintCallback PrintXY) {
  FGetResolutionProc = GetResolution;
  FGetPageSizeProc = GetPageSize;
  FDrawPictureProc = DrawPicture;
  FLineToProc = LineTo;
  FMoveToProc = MoveTo;
  FGetTextSizeProc = GetTextSize;
  FGetCharSizeProc = GetCharSize;
  FPrintXYProc = PrintXY;
}
