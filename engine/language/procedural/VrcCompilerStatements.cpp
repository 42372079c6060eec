// The compiler's programs: the units of a program (each added before its
// code compiles, so line markers and calls know its number), module
// declarations, statement blocks, and every statement with its jumps.
//
// Jumps forward are appended with a zero offset and patched once their
// target is known; jumps back know their target when they are appended.
// Every statement list stops at the tokens that end one (and at the end of
// the text), so no statement waits on a token it cannot take.
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcForEach.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

// The text without the comments (".." up to the line end) that stand
// outside string literals; the line breaks stay.
String WithoutComments(const String& Text) {
  String out;
  char16_t quote = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (quote == 0 && c == u'.' && i + 1 < Text.size() && Text[i + 1] == u'.') {
      while (i < Text.size() && Text[i] != u'\n' && Text[i] != u'\r') ++i;
      if (i < Text.size()) out += Text[i];
      continue;
    }
    if (quote == 0 && (c == u'\'' || c == u'"'))
      quote = c;
    else if (c == quote)
      quote = 0;
    out += c;
  }
  return out;
}

// P-codes of statements (the machine defines them).
enum : uint16_t {
  pcStatementPushLocal = 2,
  pcStore = 10,
  pcReturn = 16,
  pcJump = 18,
  pcJumpIfTrue = 19,
  pcJumpIfFalse = 20,
  pcForEach = 23,
  pcNextRow = 24,
  pcTry = 25,
  pcEndTry = 26,
  pcPop = 27,
  pcSqlText = 32,
  pcSelectInto = 33,
  pcPushActiveObject = 36,
  pcPlus = 37,
  pcIsGreater = 47,
  pcLineMarker = 0xEFEF,
};

// Where p-code 10 stores its value.
enum : uint16_t { kindLocal = 2, kindParameter = 4, kindModuleVariable = 6, kindProperty = 8, kindColumn = 14 };

const char16_t* const kForVariable = u"For variable must be a local integer variable.";

bool EndsStatements(TVrcTokenType Token) {
  switch (Token) {
    case tptNone:
    case tptEndProcedure:
    case tptElse:
    case tptElseif:
    case tptEnd:
    case tptUntil:
    case tptNext:
    case tptExcept:
    case tptFinally: return true;
    default: return false;
  }
}

String ReadSourceFile(const String& Path) {
  TKxOSFileSystem fileSystem;
  TKxFileSystemStream stream(Path, fileSystem, fmOpenRead | fmShareDenyNone);
  const std::vector<uint8_t> bytes = stream.ReadAll();
  return DecodeTextBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The file name without directory; the extension from its last ".".
std::u16string_view FileNameOf(std::u16string_view Path) {
  const size_t slash = Path.find_last_of(u"/\\:");
  return slash == Path.npos ? Path : Path.substr(slash + 1);
}

std::u16string_view ExtensionOf(std::u16string_view Path) {
  const std::u16string_view name = FileNameOf(Path);
  const size_t dot = name.rfind(u'.');
  return dot == name.npos ? std::u16string_view() : name.substr(dot);
}

String UnitNameOf(std::u16string_view Path) {
  const std::u16string_view name = FileNameOf(Path);
  const size_t dot = name.rfind(u'.');
  return String(dot == name.npos ? name : name.substr(0, dot));
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void TVrcCompiler::Compile(TVrcUnitList& Units, const String&, TVrcProgram* Program,
                           TVrcDbEnvironment* Environment) {
  if (!Program) throw EKxPreconditionFailed(u"Compile needs a program");
  RunCompile(0, Program, Environment, {}, String(), [&] {
    for (TVrcUnitRecord& unit : Units) CompileUnit(unit);
  });
}

void TVrcCompiler::CompileBlock(uint16_t ClassId, const String& Source, TZelRltnIdxSet& UsedRltns,
                                AnsiString& TokenStream, TVrcProgram*, TVrcDbEnvironment* Environment) {
  TVrcProgram program;
  RunCompile(ClassId, &program, Environment, {}, Source, [&] {
    CompileStatements();
    CheckEndOfInput();
    TokenStream = program.TokenStream();
    UsedRltns = FUsedRltns;
  });
}

void TVrcCompiler::CompileUnit(TVrcUnitRecord& Unit) {
  const String source = Unit.Source.empty() ? ReadSourceFile(Unit.FilePath) : Unit.Source;
  Unit.IsJob = CompareTextCollated(ExtensionOf(Unit.FilePath), u".job") == 0;
  FActiveProcedure = nullptr;
  FLastDataType = nullptr;
  FNestingDepth = 0;
  FScanner.Initialize(source, Unit.FilePath);
  const String name = UnitNameOf(Unit.FilePath);
  if (Unit.IsJob) {
    FActiveClassId = 0;
    FProgram->AddUnit(std::make_unique<TVrcJob>(name, Unit.FilePath));
    CompileJob();
  } else {
    FActiveClassId = FEnvironment->FindClass(Unit.ActiveClassName);
    FProgram->AddUnit(std::make_unique<TVrcModule>(name, Unit.FilePath));
    CompileModule();
  }
}

// ---------------------------------------------------------------------------
// Modules

void TVrcCompiler::CompileModule() {
  ReadNext();
  for (;;) {
    switch (Token()) {
      case tptNone: return;
      case tptProcedure: CompileProcedure(); break;
      case tptVarDef: CompileModuleVariables(); break;
      default: FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptProcedure);
    }
  }
}

void TVrcCompiler::CompileProcedure() {
  TVrcModule* module = ActiveModule();
  ReadNext();
  FScanner.CheckTokenType(tptIdentifier);
  const String name = FScanner.CurrentTokenString();
  ReadNext();
  std::unique_ptr<TKxObjectList<TVrcParameter>> parameters;
  if (Token() == tptLeftParenthesis) {
    ReadNext();
    if (Token() != tptRightParenthesis) parameters = CompileParameterGroups();
    FScanner.SkipToken(tptRightParenthesis);
  }
  const TZelDataType* resultType = nullptr;
  FLastArrayBounds.clear();
  if (Token() == tptColon) {
    ReadNext();
    resultType = CompileDataType();
  }
  if (Token() == tptSemicolon) ReadNext();
  auto procedure = std::make_unique<TVrcProcedure>(uint16_t(module->ProcedureCount() + 1), name, resultType,
                                                   TVrcProcedureAttributes{}, String());
  if (parameters) procedure->SetParameters(std::move(parameters));
  // The result lives in a local of its own, the procedure's first.
  if (resultType) procedure->AddLocalVariable(MakeVariable(kResultLocalName, 0, resultType));
  procedure->SetAddress(FProgram->Size() + 1);
  FActiveProcedure = procedure.get();
  module->AddProcedure(std::move(procedure));
  CompileStatements();
  FScanner.CheckTokenType(tptEndProcedure);
  FProgram->AppendPCode(pcReturn);
  FActiveProcedure = nullptr;
  ReadNext();
}

void TVrcCompiler::CompileModuleVariables() {
  ReadNext();
  std::vector<std::pair<String, int32_t>> names;
  const TZelDataType* type = CompileNameList(names);
  FScanner.SkipToken(tptSemicolon);
  for (const auto& [name, position] : names) ActiveModule()->AddGlobalVariable(MakeVariable(name, position, type));
}

const TZelDataType* TVrcCompiler::CompileNameList(std::vector<std::pair<String, int32_t>>& Names) {
  for (;;) {
    FScanner.CheckTokenType(tptIdentifier);
    Names.emplace_back(FScanner.CurrentTokenString(), FScanner.CurrentTokenPosition());
    ReadNext();
    if (Token() != tptComma) break;
    ReadNext();
  }
  FScanner.SkipToken(tptColon);
  return CompileDataType();
}

std::unique_ptr<TVrcVariable> TVrcCompiler::MakeVariable(const String& Name, int32_t Position,
                                                         const TZelDataType* Type) const {
  auto variable = std::make_unique<TVrcVariable>(Name, Type);
  variable->SetAddress(Position);
  if (dynamic_cast<const TVrcArrayClass*>(Type)) variable->SetArrayBounds(FLastArrayBounds);
  return variable;
}

// ---------------------------------------------------------------------------
// Statements

void TVrcCompiler::CompileStatements() {
  while (!EndsStatements(Token())) CompileStatement();
}

// Statements nest within statements: they count towards the nesting limit
// with brackets and parentheses, which bounds the native stack a module can
// take.
void TVrcCompiler::CompileStatement() {
  if (FNestingDepth >= kMaxNestingDepth) RaiseError(err::kExpressionTooComplex, {});
  struct TLevel {
    int& Depth;
    ~TLevel() { --Depth; }
  } level{++FNestingDepth};
  EmitLineMarker();
  FLastDataType = nullptr;
  switch (Token()) {
    case tptVarDef: return CompileLocalVariables();
    case tptIf: return CompileIf();
    case tptWhile: return CompileWhile();
    case tptRepeat: return CompileRepeat();
    case tptFor: return CompileFor();
    case tptTry: return CompileTry();
    case tptUpdate: return CompileUpdate();
    case tptSelect: return CompileSelect();
    default: return CompileAssignmentOrCall();
  }
}

// A token never spans a line, so the scanner's line is the token's.
void TVrcCompiler::EmitLineMarker() {
  FProgram->AppendPCode(pcLineMarker);
  EmitIndex(FProgram->UnitCount());
  FProgram->AppendLongInt(FScanner.SourceLineNo());
}

// Outside a procedure (a block) there is no frame to hold locals.
void TVrcCompiler::CompileLocalVariables() {
  if (!FActiveProcedure) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptIdentifier);
  ReadNext();
  std::vector<std::pair<String, int32_t>> names;
  const TZelDataType* type = CompileNameList(names);
  FScanner.SkipToken(tptSemicolon);
  for (const auto& [name, position] : names) FActiveProcedure->AddLocalVariable(MakeVariable(name, position, type));
}

// if c1 then S [elseif c2 then S]... [else S] end;  Each condition's false
// jump goes to the next part; each part ends with a jump to the end.
void TVrcCompiler::CompileIf() {
  std::vector<int32_t> toEnd;
  do {
    ReadNext();
    CompileCondition();
    FScanner.SkipToken(tptThen);
    const int32_t toNext = FProgram->AppendJump(pcJumpIfFalse, 0);
    CompileStatements();
    if (Token() == tptElse || Token() == tptElseif) toEnd.push_back(FProgram->AppendJump(pcJump, 0));
    PatchJumpHere(toNext);
  } while (Token() == tptElseif);
  if (Token() == tptElse) {
    ReadNext();
    CompileStatements();
  }
  FScanner.SkipToken(tptEnd);
  for (const int32_t jump : toEnd) PatchJumpHere(jump);
  FScanner.SkipToken(tptSemicolon);
}

void TVrcCompiler::CompileWhile() {
  ReadNext();
  const int32_t start = FProgram->Size() + 1;
  CompileCondition();
  SkipDo(true);
  const int32_t exit = FProgram->AppendJump(pcJumpIfFalse, 0);
  CompileStatements();
  FScanner.SkipToken(tptEnd);
  FProgram->AppendJump(pcJump, start);
  PatchJumpHere(exit);
  FScanner.SkipToken(tptSemicolon);
}

void TVrcCompiler::CompileRepeat() {
  ReadNext();
  const int32_t start = FProgram->Size() + 1;
  CompileStatements();
  FScanner.SkipToken(tptUntil);
  CompileCondition();
  FProgram->AppendJump(pcJumpIfFalse, start);
  FScanner.SkipToken(tptSemicolon);
}

// "do" is a plain name, not a keyword.
void TVrcCompiler::SkipDo(bool AllowLineEnd) {
  if (FScanner.IsIdentifier(u"do"))
    ReadNext();
  else if (!AllowLineEnd || !FScanner.CurrentIsNewLine())
    throw FScanner.CreateUnexpectedTokenException(u"do");
}

// for v := e to b [do] S next;  v counts up by 1 while it is not above b.
void TVrcCompiler::CompileFor() {
  ReadNext();
  // "each" is a plain name too: a local of that name may be counted.
  if (FScanner.IsIdentifier(u"each") && PeekToken() != tptAssignment) return CompileForEach();
  const String name = FScanner.CurrentTokenString();
  const int local = Token() == tptIdentifier && FActiveProcedure ? FActiveProcedure->FindLocalVariable(name) : -1;
  if (local < 0 || !IsIntegerType(FActiveProcedure->GetLocalVariable(local)->DataType()))
    throw FScanner.CreateSyntaxError(kForVariable, {});
  Report(FScanner.CurrentTokenPosition(), FActiveProcedure, FActiveProcedure->GetLocalVariable(local), name);
  ReadNext();
  FScanner.SkipToken(tptAssignment);
  CompileExpression();
  TypedValue();
  EmitStore(kindLocal, local, 0);
  EmitPop();
  FScanner.SkipToken(tptTo);
  const int32_t start = FProgram->Size() + 1;
  FProgram->AppendPCode(pcStatementPushLocal);
  EmitIndex(local);
  EmitIndex(0);
  CompileExpression();
  TypedValue();
  FProgram->AppendPCode(pcIsGreater);
  const int32_t exit = FProgram->AppendJump(pcJumpIfTrue, 0);
  if (FScanner.IsIdentifier(u"do")) ReadNext();
  CompileStatements();
  FScanner.SkipToken(tptNext);
  FProgram->AppendPCode(pcStatementPushLocal);
  EmitIndex(local);
  EmitIndex(0);
  FProgram->AppendInt64Value(TZelDataType::GetVelmoPLDataType(ctBigInt), true, 1);
  FProgram->AppendPCode(pcPlus);
  EmitStore(kindLocal, local, 0);
  EmitPop();
  FProgram->AppendJump(pcJump, start);
  PatchJumpHere(exit);
  FScanner.SkipToken(tptSemicolon);
}

// for each from T1, T2 [where c] do S next;  24 skips the jump out while
// a row is found.
void TVrcCompiler::CompileForEach() {
  ReadNext();
  FScanner.SkipIdentifier(u"from");
  std::vector<TZelRltnIdx> relations;
  for (;;) {
    TZelRltnIdx rltnIdx = 0;
    if (Token() != tptIdentifier || !FEnvironment->FindCursor(FScanner.CurrentTokenString(), rltnIdx))
      throw FScanner.CreateSyntaxError(u"Table name expected", {});
    relations.push_back(rltnIdx);
    ReadNext();
    if (Token() != tptComma) break;
    ReadNext();
  }
  FProgram->AppendPCode(pcForEach);
  EmitIndex(int(relations.size()));
  for (const TZelRltnIdx rltnIdx : relations) EmitIndex(rltnIdx);
  if (FScanner.IsIdentifier(u"where")) {
    // The loop searches by the clause: it may hold only what a search
    // condition can, which is told at the clause.
    FScanner.SaveState();
    String refusal;
    try {
      ReadNext();
      const int32_t condition = FProgram->Size() + 1;
      CompileCondition();
      refusal = TVrcForEachLoop::FindRefusal(*FProgram, condition, FProgram->Size() + 1);
    } catch (...) {
      FScanner.ClearState();
      throw;
    }
    if (!refusal.empty()) {
      FScanner.RestoreState();
      RaiseError(err::kInvalidSearchCondition, {refusal});
    }
    FScanner.ClearState();
  }
  SkipDo(false);
  const int32_t start = FProgram->Size() + 1;
  FProgram->AppendPCode(pcNextRow);
  const int32_t exit = FProgram->AppendJump(pcJump, 0);
  CompileStatements();
  FScanner.SkipToken(tptNext);
  FProgram->AppendJump(pcJump, start);
  PatchJumpHere(exit);
  FScanner.SkipToken(tptSemicolon);
}

// 25 handler end; S; 26; [18 over the handler; handler S] [finally S]
// The handler position is 0 without except, the end 0 without finally.
void TVrcCompiler::CompileTry() {
  ReadNext();
  FProgram->AppendPCode(pcTry);
  const int32_t operands = FProgram->Size() + 1;
  FProgram->AppendLongInt(0);
  FProgram->AppendLongInt(0);
  CompileStatements();
  FProgram->AppendPCode(pcEndTry);
  if (Token() == tptExcept) {
    ReadNext();
    const int32_t over = FProgram->AppendJump(pcJump, 0);
    FProgram->SetLongInt(operands, FProgram->Size() + 1);
    CompileStatements();
    PatchJumpHere(over);
  }
  if (Token() == tptFinally) {
    ReadNext();
    CompileStatements();
    FProgram->SetLongInt(operands + 4, FProgram->Size() + 1);
  }
  FScanner.SkipToken(tptEnd);
  FScanner.SkipToken(tptSemicolon);
}

// The statement runs as SQL: it is checked with this compiler's rules, then
// only its text is kept.
void TVrcCompiler::CompileUpdate() {
  const int32_t start = FScanner.CurrentTokenPosition();
  const int32_t codeStart = FProgram->Size();
  const TZelRltnIdxSet used = FUsedRltns;
  const int32_t lastPush = FLastPushPosition;
  ReadNext();
  TZelRltnIdx rltnIdx = 0;
  if (Token() != tptIdentifier || !FEnvironment->FindCursor(FScanner.CurrentTokenString(), rltnIdx))
    throw FScanner.CreateUnexpectedTokenException(u"Table");
  ReadNext();
  FScanner.SkipIdentifier(u"set");
  for (;;) {
    const TZelDataType* type = nullptr;
    int16_t columnNo = 0;
    const String column = FScanner.CurrentTokenString();
    if (Token() != tptIdentifier || !FEnvironment->FindTableColumn(rltnIdx, column, type, columnNo))
      FScanner.UnexpectedToken(column, tptIdentifier);
    Report(FScanner.CurrentTokenPosition(), nullptr, nullptr, column);
    ReadNext();
    FScanner.SkipToken(tptEqual);
    CompileExpression();
    TypedValue();
    if (Token() != tptComma) break;
    ReadNext();
  }
  if (FScanner.IsIdentifier(u"where")) {
    ReadNext();
    CompileCondition();
  }
  FScanner.CheckTokenType(tptSemicolon);
  // The SQL scanner knows no ".." comments: they leave the text it gets.
  const String text = WithoutComments(
      FScanner.SourceCode().substr(size_t(start - 1), size_t(FScanner.CurrentTokenPosition() - start)));
  // Nothing of the checking code counts afterwards: a push remembered in it
  // would point into the text that takes its place.
  FProgram->CutCode(codeStart);
  FUsedRltns = used;
  FLastPushPosition = lastPush;
  FProgram->AppendPCode(pcSqlText);
  FProgram->AppendString(text);
  ReadNext();
}

// select target := e from Table [where c];  One target: the machine reads
// one assignment.
void TVrcCompiler::CompileSelect() {
  ReadNext();
  FProgram->AppendPCode(pcSelectInto);
  const int32_t element = FProgram->Size() + 1;
  CompileAssignment();
  // The store: 10, kind, index, count.
  const int32_t store = FProgram->Size() + 1 - 8;
  int32_t operand = store + 2;
  const uint16_t kind = FProgram->ExtractWord(operand);
  FProgram->ExtractWord(operand);
  const uint16_t count = FProgram->ExtractWord(operand);
  EmitPop();
  // The machine runs the element and the condition as a query: they may
  // hold only what a search condition can, and the value goes into a
  // variable or a column (a member or an element would need values pushed
  // before the element).
  String refusal = TVrcForEachLoop::FindRefusal(*FProgram, element, store, u"SELECT INTO");
  if (refusal.empty() && kind == kindProperty) refusal = u"SELECT INTO cannot store into a member";
  if (refusal.empty() && kind != kindColumn && count != 0) refusal = u"SELECT INTO cannot store into an array element";
  if (!refusal.empty()) RaiseError(err::kInvalidSearchCondition, {refusal});
  if (!FScanner.IsIdentifier(u"from")) throw FScanner.CreateUnexpectedTokenException(u"from");
  ReadNext();
  TZelRltnIdx rltnIdx = 0;
  if (Token() != tptIdentifier || !FEnvironment->FindCursor(FScanner.CurrentTokenString(), rltnIdx))
    throw FScanner.CreateUnexpectedTokenException(u"Table");
  ReadNext();
  EmitIndex(rltnIdx);
  if (FScanner.IsIdentifier(u"where")) {
    ReadNext();
    const int32_t condition = FProgram->Size() + 1;
    CompileCondition();
    refusal = TVrcForEachLoop::FindRefusal(*FProgram, condition, FProgram->Size() + 1, u"SELECT INTO");
    if (!refusal.empty()) RaiseError(err::kInvalidSearchCondition, {refusal});
  }
  FScanner.SkipToken(tptSemicolon);
}

// The statement's leading expression decides: ":=" after it makes an
// assignment (so "f.Close;" is a call). Its code is dropped either way.
void TVrcCompiler::CompileAssignmentOrCall() {
  bool assignment = IsResultAssignment();
  if (!assignment) {
    const TZelDataType* lastType = FLastDataType;
    const int32_t lastPush = FLastPushPosition;
    // The names are reported once, when the statement compiles for real.
    TVrcSymbolReferencedProc listener = std::move(FOnSymbolReferenced);
    FOnSymbolReferenced = nullptr;
    FScanner.SaveState();
    FProgram->SaveState();
    try {
      CompileExpression();
    } catch (...) {
      FScanner.ClearState();
      FProgram->ClearState();
      FOnSymbolReferenced = std::move(listener);
      throw;
    }
    FOnSymbolReferenced = std::move(listener);
    assignment = Token() == tptAssignment;
    FScanner.RestoreState();
    FProgram->RestoreState();
    FLastDataType = lastType;
    FLastPushPosition = lastPush;
  }
  if (assignment)
    CompileAssignment();
  else
    CompileExpression();
  EmitPop();
  FScanner.SkipToken(tptSemicolon);
}

// The procedure's own name before ":=" (or an index list) sets its result;
// read anywhere else it is a call.
bool TVrcCompiler::IsResultAssignment() {
  if (!FActiveProcedure || !FActiveProcedure->ResultType() || Token() != tptIdentifier) return false;
  const String& name = FScanner.CurrentTokenString();
  if (CompareTextCollated(name, FActiveProcedure->Name()) != 0 || FActiveProcedure->FindParameter(name) >= 0 ||
      FActiveProcedure->FindLocalVariable(name) >= 0)
    return false;
  const TVrcTokenType next = PeekToken();
  return next == tptAssignment || next == tptLeftBracket;
}

void TVrcCompiler::CompileAssignment() {
  uint16_t kind = 0;
  int index = 0, count = 0;
  if (!CompileNamedTarget(kind, index, count)) CompileMemberTarget(kind, index);
  if (Token() != tptAssignment) throw Exception(u"Assignment expected");
  ReadNext();
  CompileExpression();
  TypedValue();
  EmitStore(kind, index, count);
}

// Locals, parameters, the procedure's result, writable properties of the
// active class, module variables and columns, in that order (variables may
// take an index list); "Table.Column" when a column of the table follows.
bool TVrcCompiler::CompileNamedTarget(uint16_t& Kind, int& Index, int& Count) {
  if (Token() != tptIdentifier) return false;
  const String name = FScanner.CurrentTokenString();
  const int32_t position = FScanner.CurrentTokenPosition();
  const TVrcTokenType next = PeekToken();
  Count = 0;
  if (next == tptDot) {
    // Table "." Column ":=".
    TZelRltnIdx rltnIdx = 0;
    if (!FEnvironment->FindCursor(name, rltnIdx)) return false;
    FScanner.SaveState();
    bool column = false;
    const TZelDataType* type = nullptr;
    int16_t columnNo = 0;
    int32_t columnPosition = 0;
    String columnName;
    try {
      ReadNext();
      ReadNext();
      columnName = FScanner.CurrentTokenString();
      columnPosition = FScanner.CurrentTokenPosition();
      column = Token() == tptIdentifier && FEnvironment->FindTableColumn(rltnIdx, columnName, type, columnNo);
    } catch (...) {
      FScanner.RestoreState();
      throw;
    }
    if (!column) {
      FScanner.RestoreState();
      return false;
    }
    FScanner.ClearState();
    Report(columnPosition, nullptr, nullptr, columnName);
    ReadNext();
    Kind = kindColumn, Index = rltnIdx, Count = columnNo;
    return true;
  }
  // A call's arguments: the target is a member of what it answers.
  if (next == tptLeftParenthesis) return false;

  if (FActiveProcedure) {
    TVrcVariable* variable = nullptr;
    if (const int i = FActiveProcedure->FindLocalVariable(name); i >= 0) {
      variable = FActiveProcedure->GetLocalVariable(i);
      Kind = kindLocal, Index = i;
    } else if (const int p = FActiveProcedure->FindParameter(name); p >= 0) {
      variable = FActiveProcedure->GetParameter(p);
      Kind = kindParameter, Index = p;
    } else if (FActiveProcedure->ResultType() && CompareTextCollated(name, FActiveProcedure->Name()) == 0) {
      Report(position, FActiveProcedure, nullptr, name);
      Index = FActiveProcedure->FindLocalVariable(kResultLocalName);
      ReadNext();
      Kind = kindLocal;
      Count = CompileTargetIndexes(FActiveProcedure->GetLocalVariable(Index));
      return true;
    }
    if (variable) {
      Report(position, FActiveProcedure, variable, name);
      ReadNext();
      Count = CompileTargetIndexes(variable);
      return true;
    }
  }
  int member = -1;
  if (FActiveClassId && FEnvironment->FindMember(FActiveClassId, name, member)) {
    const TVrcProcedure* property = LibraryClass(FActiveClassId)->GetMember(member);
    if (property->Attributes().Contains(cmaProperty) && !property->Attributes().Contains(cmaReadOnly)) {
      Report(position, LibraryClass(FActiveClassId)->GetMember(member), nullptr, name);
      ReadNext();
      FProgram->AppendPCode(pcPushActiveObject);
      Kind = kindProperty, Index = LibraryClass(FActiveClassId)->CallIndex(member);
      return true;
    }
  }
  if (TVrcModule* module = ActiveModule()) {
    if (const int i = module->FindGlobalVariable(name); i >= 0) {
      Report(position, nullptr, module->GetVariable(i), name);
      ReadNext();
      Kind = kindModuleVariable, Index = i;
      Count = CompileTargetIndexes(module->GetVariable(i));
      return true;
    }
  }
  const TZelDataType* type = nullptr;
  int16_t columnNo = 0;
  TZelRltnIdx rltnIdx = 0;
  if (FEnvironment->FindTableColumn(name, rltnIdx, type, columnNo)) {
    Report(position, nullptr, nullptr, name);
    ReadNext();
    Kind = kindColumn, Index = rltnIdx, Count = columnNo;
    return true;
  }
  FScanner.UnexpectedToken(name, tptIdentifier);
}

int TVrcCompiler::CompileTargetIndexes(const TVrcVariable* Variable) {
  if (Token() != tptLeftBracket) return 0;
  if (!dynamic_cast<const TVrcArrayClass*>(Variable->DataType()))
    RaiseError(err::kTypeMismatch, {Variable->DataType()->VrcName() + u"->array"});
  return CompileIndexList();
}

// object "." member ":=": the object's code stops before the "." of the
// member, which the value then goes to (the object stays below it).
void TVrcCompiler::CompileMemberTarget(uint16_t& Kind, int& Index) {
  const String first = FScanner.CurrentTokenString();
  int32_t lastDot = 0;
  FScanner.SaveState();
  try {
    int depth = 0;
    while (Token() != tptNone && Token() != tptSemicolon && !(depth == 0 && Token() == tptAssignment)) {
      if (Token() == tptLeftParenthesis || Token() == tptLeftBracket) ++depth;
      if ((Token() == tptRightParenthesis || Token() == tptRightBracket) && depth > 0) --depth;
      if (Token() == tptDot && depth == 0) lastDot = FScanner.CurrentTokenPosition();
      ReadNext();
    }
  } catch (...) {
    FScanner.RestoreState();
    throw;
  }
  FScanner.RestoreState();
  if (lastDot == 0) FScanner.UnexpectedToken(first, tptIdentifier);
  FSelectorStop = lastDot;
  try {
    CompileFactor();
  } catch (...) {
    FSelectorStop = 0;
    throw;
  }
  FSelectorStop = 0;
  if (Token() != tptDot || FScanner.CurrentTokenPosition() != lastDot) throw Exception(u"Assignment expected");
  const TZelDataType* type = TypedValue();
  const auto* cls = dynamic_cast<const TVrcClass*>(type);
  if (!cls) RaiseError(err::kTypeMismatch, {type->SqlName() + u"->class"});
  ReadNext();
  if (Token() != tptIdentifier) throw Exception(u"Identifier expected");
  int member = -1;
  if (!FEnvironment->FindMember(cls->Id(), FScanner.CurrentTokenString(), member))
    throw FScanner.MemberExpected(cls->EnglishName(), false, int16_t(cls->Id()));
  Report(FScanner.CurrentTokenPosition(), cls->GetMember(member), nullptr, FScanner.CurrentTokenString());
  ReadNext();
  Kind = kindProperty, Index = cls->CallIndex(member);
}

TVrcTokenType TVrcCompiler::PeekToken() {
  FScanner.SaveState();
  TVrcTokenType next;
  try {
    ReadNext();
    next = Token();
  } catch (...) {
    FScanner.RestoreState();
    throw;
  }
  FScanner.RestoreState();
  return next;
}

// ---------------------------------------------------------------------------
// Emitting

void TVrcCompiler::EmitStore(uint16_t Kind, int Index, int Count) {
  FProgram->AppendPCode(pcStore);
  FProgram->AppendWord(Kind);
  EmitIndex(Index);
  EmitIndex(Count);
}

void TVrcCompiler::EmitPop() {
  FProgram->AppendPCode(pcPop);
  FProgram->AppendWord(1);
}

void TVrcCompiler::PatchJumpHere(int32_t OffsetPosition) { FProgram->UpdateJump(OffsetPosition, FProgram->Size() + 1); }
