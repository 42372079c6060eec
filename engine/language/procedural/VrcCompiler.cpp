// The compiler's entry points, its per-compile state, and type names and
// parameter lists. The grammar of conditions and expressions is in
// VrcCompilerExpressions.cpp.
#include "engine/language/procedural/VrcCompiler.h"

#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"

using namespace zel;

// ---------------------------------------------------------------------------
// Per-compile state

// Sets what one entry point compiles with and clears it again, also when the
// compile fails, so nothing of one compile leaks into the next.
class TVrcCompiler::TCompileScope {
 public:
  TCompileScope(TVrcCompiler& Compiler, uint16_t ClassId, TVrcProgram* Program, TVrcDbEnvironment* Environment,
                TZelPrepareOptions Options)
      : FCompiler(Compiler) {
    // The scanner is set up by Run after this scope exists, so the destructor also clears it when
    // the compile throws.
    FCompiler.FActiveClassId = ClassId;
    FCompiler.FEnvironment = Environment;
    FCompiler.FOptions = Options;
    FCompiler.FProgram = Program;
    Reset();
  }
  // This runs on a normal return and during unwinding from a compile error, so a failed compile
  // leaves no environment, program or options behind.
  ~TCompileScope() {
    FCompiler.FProgram = nullptr;
    FCompiler.FScanner.Initialize(String(), String());
    FCompiler.FEnvironment = nullptr;
    FCompiler.FOptions = {};
    FCompiler.FActiveClassId = 0;
    Reset();
  }
  TCompileScope(const TCompileScope&) = delete;
  TCompileScope& operator=(const TCompileScope&) = delete;

 private:
  // Both ends of a compile call this, so each compile starts and ends with an empty used-relation
  // set and no nesting.
  void Reset() {
    ClearRltnIdxSet(FCompiler.FUsedRltns);
    FCompiler.FActiveProcedure = nullptr;
    FCompiler.FLastDataType = nullptr;
    FCompiler.FNestingDepth = 0;
    FCompiler.FLastPushPosition = 0;
    FCompiler.FLastArrayBounds.clear();
    FCompiler.FSelectorStop = 0;
  }

  TVrcCompiler& FCompiler;
};

TVrcCompiler::TVrcCompiler() = default;
TVrcCompiler::~TVrcCompiler() = default;

template <class F>
auto TVrcCompiler::Run(uint16_t ClassId, TVrcProgram* AProgram, TVrcDbEnvironment* AEnvironment,
                       TZelPrepareOptions Options, const String& Source, F&& Body) {
  // This check comes before the scope, so a missing environment leaves the compiler's state
  // untouched.
  if (!AEnvironment) throw EKxPreconditionFailed(u"A compile needs a database environment");
  TCompileScope scope(*this, ClassId, AProgram, AEnvironment, Options);
  FScanner.Initialize(Source, String());
  // Reads the first token, so Body starts with the current token at the start of the text.
  ReadNext();
  // Run returns whatever Body returns. The scope is cleared only after the value has been
  // produced.
  return Body();
}

void TVrcCompiler::RunCompile(uint16_t ClassId, TVrcProgram* AProgram, TVrcDbEnvironment* AEnvironment,
                              TZelPrepareOptions Options, const String& Source, const std::function<void()>& Body) {
  Run(ClassId, AProgram, AEnvironment, Options, Source, Body);
}

// ---------------------------------------------------------------------------
// Entry points

const TZelDataType* TVrcCompiler::CompileScalarExpression(uint16_t ClassId, const String& Source,
                                                          TZelRltnIdxSet& UsedRltns, AnsiString& TokenStream,
                                                          TVrcProgram* Program, TVrcDbEnvironment* Environment) {
  // Declared before cutBack, so cutBack's destructor cuts the scratch program back before the
  // program is freed.
  std::unique_ptr<TVrcProgram> own;
  if (!Program) {
    own = std::make_unique<TVrcProgram>();
    Program = own.get();
  }
  // The expression's code goes after the program's and is cut off again,
  // however the compile ends: the program stays as it was.
  struct TCutBack {
    TVrcProgram* Program;
    int32_t Size;
    ~TCutBack() { Program->CutCode(Size); }
  } cutBack{Program, Program->Size()};
  return Run(ClassId, Program, Environment, {}, Source, [&] {
    CompileExpression();
    CheckEndOfInput();
    // Raises the no-value error when the expression leaves no type.
    const TZelDataType* type = TypedValue();
    // For example, if the program held 120 bytes and the expression appended 15, the token stream
    // is bytes 120 to 134. This is taken before the cut-back runs.
    TokenStream = Program->TokenStream().substr(size_t(cutBack.Size));
    UsedRltns = FUsedRltns;
    return type;
  });
}

void TVrcCompiler::CompileBooleanExpression(uint16_t ClassId, const String& Source, AnsiString& TokenStream,
                                            TZelRltnIdxSet& UsedRltns, TZelPrepareOptions Options,
                                            TVrcDbEnvironment* Environment) {
  // A fresh program for each call, so no existing program's procedures can be called. Its whole
  // token stream is the condition's code.
  TVrcProgram program;
  Run(ClassId, &program, Environment, Options, Source, [&] {
    CompileCondition();
    CheckEndOfInput();
    TokenStream = program.TokenStream();
    UsedRltns = FUsedRltns;
  });
}

// The tokens and used relations are thrown away; only the type or the compile error matters.
const TZelDataType* TVrcCompiler::ValidateScalarExpression(uint16_t ClassId, TVrcDbEnvironment* Environment,
                                                           const String& Text) {
  TZelRltnIdxSet used;
  AnsiString tokens;
  return CompileScalarExpression(ClassId, Text, used, tokens, nullptr, Environment);
}

bool TVrcCompiler::IsSameScalarExpression(uint16_t ClassId, const String& Text1, const String& Text2,
                                          TVrcDbEnvironment* Environment) {
  // A separate compiler, so this call may run while this compiler is in the middle of a compile.
  // Both compiles share `used`, which is only overwritten.
  TVrcCompiler own;
  TZelRltnIdxSet used;
  AnsiString tokens1, tokens2;
  own.CompileScalarExpression(ClassId, Text1, used, tokens1, nullptr, Environment);
  own.CompileScalarExpression(ClassId, Text2, used, tokens2, nullptr, Environment);
  return tokens1 == tokens2;
}

const TZelDataType* TVrcCompiler::ParseDataType(const String& Text, TVrcDbEnvironment* Environment) {
  // No program is needed: a type name emits no code.
  return Run(0, nullptr, Environment, {}, Text, [&] {
    const TZelDataType* type = CompileDataType();
    CheckEndOfInput();
    return type;
  });
}

std::unique_ptr<TKxObjectList<TVrcParameter>> TVrcCompiler::ParseParameterList(const String& Text,
                                                                               TVrcDbEnvironment* Environment) {
  return Run(0, nullptr, Environment, {}, Text, [&] {
    // A text with no first token gives an empty list instead of an error.
    auto list = Token() == tptNone ? std::make_unique<TKxObjectList<TVrcParameter>>() : CompileParameterGroups();
    CheckEndOfInput();
    return list;
  });
}

// ---------------------------------------------------------------------------
// Type names and parameter groups

const TZelDataType* TVrcCompiler::CompileDataType() {
  TVrcLibrary* library = FEnvironment->VrcLibrary();
  const TZelDataType* type = nullptr;
  switch (Token()) {
    case tptString: type = TZelDataType::GetVelmoPLDataType(ctWideString); break;
    case tptBoolean: type = TZelDataType::GetVelmoPLDataType(ctBoolean); break;
    case tptInteger: type = TZelDataType::GetVelmoPLDataType(ctBigInt); break;
    case tptReal: type = TZelDataType::GetVelmoPLDataType(ctFloat); break;
    case tptTime: type = TZelDataType::GetVelmoPLDataType(ctTime); break;
    case tptDate: type = TZelDataType::GetVelmoPLDataType(ctDate); break;
    case tptDateTime: type = TZelDataType::GetVelmoPLDataType(ctTimeStamp); break;
    case tptIdentifier: {
      const String& name = FScanner.CurrentTokenString();
      // An enumeration is looked up first and counts only with an id above 0, so a name that is
      // both an enumeration and a class resolves as the enumeration.
      if (const int id = FEnvironment->FindEnumeration(name); id > 0)
        type = library->GetEnumeration(id);
      else if (const uint16_t classId = FEnvironment->FindClass(name))
        type = library->GetClass(classId);
      break;
    }
    default: break;
  }
  // Any other token raises the unexpected-token error at the current token.
  if (!type) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptString);
  // The name is kept before ReadNext moves on, for the unknown-type error "name[]".
  const String typeName = FScanner.CurrentTokenString();
  // Cleared for every type name, so the bounds of an earlier name never carry over.
  FLastArrayBounds.clear();
  ReadNext();
  if (Token() != tptLeftBracket) return type;
  // The bounds size the array object a variable of the type receives.
  const TVrcArrayClass* arrayClass = library->GetArrayClass(type);
  // Raises the unknown-variable-type error when the type has no array class.
  if (!arrayClass) RaiseError(err::kUnknownVariableType, {typeName + u"[]"});
  ReadNext();
  // No bound at all, or bounds each after a comma (so "[1,]" is refused).
  if (Token() != tptRightBracket) {
    for (;;) {
      FLastArrayBounds.push_back(CurrentInteger());
      ReadNext();
      if (Token() != tptComma) break;
      ReadNext();
    }
  }
  FScanner.SkipToken(tptRightBracket);
  // Answers the array class, not the element type.
  return arrayClass;
}

std::unique_ptr<TKxObjectList<TVrcParameter>> TVrcCompiler::CompileParameterGroups() {
  auto list = std::make_unique<TKxObjectList<TVrcParameter>>();
  for (;;) {
    // One "var" makes every name in its group in-out; otherwise the group is in.
    TVrcPassType passType = tppIn;
    if (Token() == tptVar) {
      passType = tppInOut;
      ReadNext();
    }
    std::vector<std::pair<String, int32_t>> names;
    for (;;) {
      FScanner.CheckTokenType(tptIdentifier);
      names.emplace_back(FScanner.CurrentTokenString(), FScanner.CurrentTokenPosition());
      ReadNext();
      if (Token() != tptComma) break;
      ReadNext();
    }
    FScanner.SkipToken(tptColon);
    // One type is read for the whole group, and every name in the group gets it.
    const TZelDataType* type = CompileDataType();
    for (const auto& [name, position] : names) {
      auto parameter = std::make_unique<TVrcParameter>(name, type, passType);
      // Each parameter's address is set to the source position of its own name token.
      parameter->SetAddress(position);
      list->Add(std::move(parameter));
    }
    // Only a semicolon starts another group. Any other token ends the list, and the caller's
    // end-of-input check refuses what is left.
    if (Token() != tptSemicolon) return list;
    ReadNext();
  }
}

int64_t TVrcCompiler::CurrentInteger() const {
  try {
    return FScanner.GetCurrentInteger();
  } catch (const EZelCompilerError&) {
    throw;
  } catch (const EZelEngine& e) {
    // An incomplete expression is raised without the token text; other engine errors are raised
    // with it. RaiseError never returns.
    if (e.Code() == err::kExpressionIncomplete) RaiseError(e.Code(), {});
    RaiseError(e.Code(), {FScanner.CurrentTokenString()});
  }
}

void TVrcCompiler::CheckEndOfInput() const {
  if (Token() != tptNone) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptNone);
}

// ---------------------------------------------------------------------------
// Helpers

void TVrcCompiler::RaiseError(int16_t Code, const std::vector<os::FormatArg>& Args) const {
  // The scanner builds the error, so it is tied to the scanner's current token.
  throw FScanner.CreateCompilerError(Code, Args);
}

void TVrcCompiler::Report(int32_t Position, TVrcProcedure* Procedure, TVrcVariable* Variable,
                          const String& Name) const {
  // Nothing is reported while no callback is set.
  if (FOnSymbolReferenced) FOnSymbolReferenced(ActiveModule(), Position, Procedure, Variable, Name);
}

TVrcModule* TVrcCompiler::ActiveModule() const { return FProgram ? FProgram->ActiveModule() : nullptr; }

TVrcClass* TVrcCompiler::LibraryClass(uint16_t ClassId) const { return FEnvironment->VrcLibrary()->GetClass(ClassId); }

const TZelDataType* TVrcCompiler::TypedValue() const {
  // Raises the no-value error when the last compiled part left no type.
  if (!FLastDataType) RaiseError(err::kNoValue, {});
  return FLastDataType;
}

void TVrcCompiler::EmitIndex(int Value) {
  // The operand is one word, from 0 to 65535. For example, 65536 raises the too-many-variables
  // error.
  if (Value < 0 || Value > 0xFFFF) RaiseError(err::kTooManyVariables, {});
  FProgram->AppendWord(uint16_t(Value));
}
