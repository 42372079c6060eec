/*
 * Builds engine exceptions that carry a 16-bit code and the message formatted for it. Negative
 * result codes are raised as these exceptions. The file also holds helpers for relation-index
 * sets, which are bit arrays, and for relation-index vectors, which end at the first negative
 * entry. Further helpers clear blob lists and split "database@server" names.
 */
#include "engine/foundation/services/ZelCommon.h"

#include <utility>


namespace {

// Only the first sentence is fixed: handlers and the debugger recognise the
// exception by it.
constexpr char16_t kAlreadyRecordedText[] =
    u"Non-critical internal VelmoDB exception (This exception is not visible outside the "
    u"debugger. It only unwinds the stack: the real error is already recorded in the session, "
    u"so this exception type can safely be ignored in the development environment.)";

String EngineMessage(int16_t code, const std::vector<os::FormatArg>& args) {
  // The already-recorded code gets its fixed text instead of a formatted message.
  if (code == zel::err::kAlreadyRecorded) return kAlreadyRecordedText;
  return zel::FormatEngineMessage(code, args);
}

}  // namespace

EZelEngine::EZelEngine(int16_t ACode, std::initializer_list<os::FormatArg> Args)
    : EZelEngine(ACode, std::vector<os::FormatArg>(Args)) {}

EZelEngine::EZelEngine(int16_t ACode, const std::vector<os::FormatArg>& Args)
    : Exception(EngineMessage(ACode, Args)), FCode(ACode) {}

// The description becomes the only format argument of the code's message.
EZelEngine::EZelEngine(int16_t ACode, const String& ADescription)
    : EZelEngine(ACode, std::vector<os::FormatArg>{os::FormatArg(ADescription)}) {}

EZelEngine::EZelEngine(ReadyMessage, int16_t ACode, String AMessage)
    : Exception(std::move(AMessage)), FCode(ACode) {}

EZelEngine EZelEngine::CreateMsg(int16_t ACode, const String& AMessage) {
  return EZelEngine(ReadyMessage{}, ACode, AMessage);
}

EZelCompilerError::EZelCompilerError(int16_t ACode, std::initializer_list<os::FormatArg> Args,
                                     const String& UnitName, const String& Line, int32_t LineNo,
                                     int32_t CharNo)
    : EZelCompilerError(ACode, std::vector<os::FormatArg>(Args), UnitName, Line, LineNo, CharNo) {}

EZelCompilerError::EZelCompilerError(int16_t ACode, const std::vector<os::FormatArg>& Args,
                                     const String& UnitName, const String& Line, int32_t LineNo,
                                     int32_t CharNo)
    : EZelEngine(ACode, Args),
      FErrorUnitName(UnitName),
      FErrorLine(Line),
      FErrorLineNo(LineNo),
      FErrorCharNo(CharNo) {}

void RaiseEngineError(int16_t ACode, const String& ADescription) {
  throw EZelEngine(ACode, ADescription);
}

// Non-negative results return without building an argument vector.
int32_t CheckResultFmt(int32_t AResult, std::initializer_list<os::FormatArg> Args) {
  if (AResult >= 0) return AResult;
  return CheckResultFmt(AResult, std::vector<os::FormatArg>(Args));
}

int32_t CheckResultFmt(int32_t AResult, const std::vector<os::FormatArg>& Args) {
  if (AResult >= 0) return AResult;
  // Negate in 32 bits first: the code is the 16-bit value of the negation.
  throw EZelEngine(static_cast<int16_t>(-int64_t(AResult)), Args);
}

int32_t CheckResult(int32_t AResult) {
  if (AResult >= 0) return AResult;
  // A negative result carries no code of its own here; the error is raised as already recorded,
  // with no description.
  throw EZelEngine(zel::err::kAlreadyRecorded, String());
}

// ---------------------------------------------------------------------------

void UnionRltnIdxSet(TZelRltnIdxSet& Dest, const TZelRltnIdxSet& Source) {
  // Each byte ORs eight relation indexes at once.
  for (size_t i = 0; i < Dest.Bytes.size(); ++i) Dest.Bytes[i] |= Source.Bytes[i];
}

bool IsEmptyRltnIdxSet(const TZelRltnIdxSet& Set) {
  for (uint8_t b : Set.Bytes)
    if (b != 0) return false;
  return true;
}

bool IsSubRltnIdxSet(const TZelRltnIdxSet& A, const TZelRltnIdxSet& B) {
  for (size_t i = 0; i < A.Bytes.size(); ++i)
    if ((A.Bytes[i] & ~B.Bytes[i]) != 0) return false;
  return true;
}

void FillRltnIdxSet(TZelRltnIdxSet& Set) {
  Set.Bytes.fill(0xFF);
  // Afterwards every index except 0 and 255 is a member.
  ExcludeRltnIdx(Set, 0);
  ExcludeRltnIdx(Set, 255);
}

void ClearRltnIdxSet(TZelRltnIdxSet& Set) { Set.Bytes.fill(0); }

void SingleRltnIdxSet(int Idx, TZelRltnIdxSet& Set) {
  ClearRltnIdxSet(Set);
  IncludeRltnIdx(Set, Idx);
}

void ComplementRltnIdxSet(const TZelRltnIdxSet& Set, TZelRltnIdxSet& Result) {
  TZelRltnIdxSet all;
  FillRltnIdxSet(all);
  // The complement is taken within the filled set, so 0 and 255 never appear in Result.
  for (size_t i = 0; i < all.Bytes.size(); ++i) Result.Bytes[i] = all.Bytes[i] & ~Set.Bytes[i];
}

int IndexOfRltnIdx(const TZelRltnIdxVector& Vector, int Idx) {
  // The search stops at the first negative entry or after kRltnIdxVectorSize entries; -1 means
  // absent.
  for (int i = 0; i < kRltnIdxVectorSize && Vector[i] >= 0; ++i)
    if (Vector[i] == Idx) return i;
  return -1;
}

bool AddRltnIdxToVector(TZelRltnIdxVector& Vector, int& Count, int Idx) {
  // A duplicate counts as success and adds nothing. A full vector or a Count out of range answers
  // false. Example: with Count 3, a new Idx goes into slot 3 and Count becomes 4.
  if (IndexOfRltnIdx(Vector, Idx) >= 0) return true;
  if (Count < 0 || Count >= kRltnIdxVectorSize) return false;
  Vector[Count] = static_cast<TZelRltnIdx>(Idx);
  ++Count;
  return true;
}

int LastRltnIdxInSet(const TZelRltnIdxVector& Vector, const TZelRltnIdxSet& Set) {
  for (int i = kRltnIdxVectorSize - 1; i >= 0; --i)
    if (RltnIdxInSet(Set, Vector[i])) return i;
  // 0 is answered both for a match in slot 0 and when nothing matches.
  return 0;
}

// ---------------------------------------------------------------------------

void ClearBlobDataList(TZelBlobDataList& List) {
  // The list keeps its length; only each entry's contents are reset.
  for (TZelBlobData& d : List) {
    d.FieldNo = 0;
    d.AnsiData.clear();
    d.WideData.clear();
  }
}

bool IsRemoteDatabaseName(std::u16string_view Name) {
  return Name.find(u'@') != std::u16string_view::npos;
}

String ExtractServerPart(std::u16string_view Name) {
  size_t at = Name.find(u'@');
  // Example: "db@srv" gives the server "srv"; a name without "@" gives an empty server.
  return at == std::u16string_view::npos ? String() : String(Name.substr(at + 1));
}

String ExtractDatabasePart(std::u16string_view Name) {
  // Without "@", find answers npos, so the whole name is the database part.
  return String(Name.substr(0, Name.find(u'@')));
}
