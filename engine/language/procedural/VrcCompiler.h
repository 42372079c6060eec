// `TVrcCompiler`: translates procedural-language text into p-code (the token
// streams of VrcProgram.h) for the virtual machine.
//
// Type names and parameter lists read from text, the condition and
// expression grammar with its name resolution and argument checking, behind
// four entry points (scalar expression, boolean expression, validation,
// sameness); whole programs of modules and print jobs, statement blocks, and
// the two editor services (symbol search, member list) on the same grammar.
// The per-compile state below is what they share.
//
// Every entry point sets the active class, environment, options, program and
// an empty used-relation set through a scope, and clears them again however
// the compile ends. Names resolve against the environment (library, catalog,
// available relations), the active class and the active module of the
// program; each resolved name is reported through `OnSymbolReferenced`.
//
// Grammar, loosest first:
//   condition  := bterm {"or" bterm}          (21 past the right side, 42)
//   bterm      := bfactor {"and" bfactor}     (22 past the right side, 41)
//   bfactor    := ["not"] ( "(" condition ")" | expression cmp expression )   (43)
//   expression := term {("+" | "-") term}     (37, 38)
//   term       := factor {("*" | "/") factor} (39, 40)
//   factor     := "(" expression ")" | signed number | string | true | false | name
//                 {"." member}
// Statements, each after a line marker (0xEFEF, unit, line):
//   vardef, if/elseif/else, while, repeat, for, for each, try/except/finally,
//   update (checked, kept as text), select into (one target), assignment
//   (":=" after the leading expression) and call.
// A parenthesis at the start of a boolean factor is read once: its content
// is compiled as a condition whose first part may stand without a
// comparison, and when it is such a bare expression the parenthesis was the
// first factor of a comparison, which then goes on from there. No part of
// the text is compiled twice, so time grows with the text. Brackets,
// parentheses and argument lists nest at most `kMaxNestingDepth` deep
// (engine error 60 beyond), which bounds the native stack a text can take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcObjects.h"
#include "engine/language/procedural/VrcProgram.h"
#include "engine/language/procedural/VrcScanner.h"

// Told of every resolved name: the module it was compiled in (none outside
// one), the 1-based source position of the name's token, and the procedure
// or variable it names (either may be none: members name a procedure, columns
// and enumeration values neither).
// One unit of a program to compile. Its text is Source, or the file at
// FilePath when Source is empty; a ".job" extension makes it a print job,
// anything else a module whose active class is ActiveClassName. IsJob is
// set by the compiler.
struct TVrcUnitRecord {
  String FilePath;
  String PrimaryTable;
  String ActiveClassName;
  String Source;
  bool IsJob = false;
};
using TVrcUnitList = std::vector<TVrcUnitRecord>;

using TVrcSymbolReferencedProc = std::function<void(TVrcModule* Module, int32_t TokenPosition,
                                                    TVrcProcedure* Procedure, TVrcVariable* Variable,
                                                    const String& NameText)>;

class TVrcCompiler {
 public:
  // Brackets, parentheses and argument lists open at one time.
  static constexpr int kMaxNestingDepth = 128;

  TVrcCompiler();
  TVrcCompiler(const TVrcCompiler&) = delete;
  TVrcCompiler& operator=(const TVrcCompiler&) = delete;
  ~TVrcCompiler();

  // One expression; any token after it is the unexpected-token error
  // ("End of input" expected). With a program, the code is appended to it
  // (so it may call that program's procedures) and cut off again; the token
  // stream is exactly the appended code. Answers the expression's type.
  const TZelDataType* CompileScalarExpression(uint16_t ClassId, const String& Source, TZelRltnIdxSet& UsedRltns,
                                              AnsiString& TokenStream, TVrcProgram* Program,
                                              TVrcDbEnvironment* Environment);
  // One condition into a new program, up to the end of the text.
  void CompileBooleanExpression(uint16_t ClassId, const String& Source, AnsiString& TokenStream,
                                TZelRltnIdxSet& UsedRltns, TZelPrepareOptions Options,
                                TVrcDbEnvironment* Environment);
  // Compiles into a scratch program; answers the type.
  const TZelDataType* ValidateScalarExpression(uint16_t ClassId, TVrcDbEnvironment* Environment,
                                               const String& Text);
  // Both texts compiled with a compiler of their own (so this one may be
  // in use); true when the two codes are byte for byte the same.
  bool IsSameScalarExpression(uint16_t ClassId, const String& Text1, const String& Text2,
                              TVrcDbEnvironment* Environment);
  // A type name, optionally with array bounds, as the whole text.
  const TZelDataType* ParseDataType(const String& Text, TVrcDbEnvironment* Environment);
  // Parameter groups "[var] a, b: type; c: type" as the whole text; an empty
  // text gives an empty list.
  std::unique_ptr<TKxObjectList<TVrcParameter>> ParseParameterList(const String& Text,
                                                                   TVrcDbEnvironment* Environment);

  // ---- programs, blocks and editor services (VrcCompilerStatements.cpp,
  // VrcCompilerJobs.cpp, VrcCompilerSymbols.cpp) ----

  // Each unit in list order: added to the program first (so the first one is
  // unit number 1 in line markers and calls), then compiled as a module or a
  // job. The search path is not used. On an error the program keeps the
  // units and code appended so far.
  void Compile(TVrcUnitList& Units, const String& SearchPath, TVrcProgram* Program,
               TVrcDbEnvironment* Environment);
  // Statements up to the end of the text into a program of their own, with
  // positions from 1 (the machine relocates try positions when it appends
  // the block to a loaded program). Program is not read: names of its
  // modules do not resolve in a block.
  void CompileBlock(uint16_t ClassId, const String& Source, TZelRltnIdxSet& UsedRltns, AnsiString& TokenStream,
                    TVrcProgram* Program, TVrcDbEnvironment* Environment);
  // The definition of the procedure or variable named at PositionGiven (a
  // 1-based source position) in the unit whose file path is UnitGiven: the
  // units are compiled into a scratch program and the reference that covers
  // the position is looked up. Answers the definition's position (a
  // variable's declaration, a procedure's code address) with its unit's file
  // path in UnitFound; 0 and an empty UnitFound when the position names
  // neither.
  int32_t FindSymbolDefinition(TVrcUnitList& Units, const String& SearchPath, String& UnitFound,
                               const String& UnitGiven, int32_t PositionGiven, TVrcDbEnvironment* Environment);
  // The names an editor may offer at (Line, Column) of Unit, a module: the
  // unit is compiled into a scratch program up to the token there, and the
  // member-expected error that stops it tells what may stand there. After an
  // object: the non-static members of its class visible in Languages.
  // Elsewhere: the library's enumerations, every procedure of Program's
  // modules, and the static members of the active class and of every
  // default class. A position where no member may stand is engine error 25
  // ("An dieser Stelle wird keine Elementauswahl angeboten."); other compile
  // errors pass; a text that compiles offers nothing.
  void RetrievePotentialSymbols(int32_t Line, int32_t Column, const TVrcUnitRecord& Unit, TVrcProgram* Program,
                                TVrcDbEnvironment* Environment, std::vector<String>& Symbols,
                                TVrcLanguages Languages);

  // The hidden local of a procedure with a result type: assigning to the
  // procedure's own name stores into it, and the machine's return hands its
  // value back as the call's value. No name of the language can spell it.
  static constexpr const char16_t* kResultLocalName = u"}Result";

  const TVrcSymbolReferencedProc& OnSymbolReferenced() const { return FOnSymbolReferenced; }
  void SetOnSymbolReferenced(TVrcSymbolReferencedProc Value) { FOnSymbolReferenced = std::move(Value); }

  // Test access to the per-compile state.
  TVrcProgram* Program() const { return FProgram; }
  TVrcDbEnvironment* Environment() const { return FEnvironment; }
  uint16_t ActiveClassId() const { return FActiveClassId; }

 private:
  class TCompileScope;
  class TLookAhead;
  class TNesting;

  // ---- type names and parameters (current token first) ----
  const TZelDataType* CompileDataType();
  std::unique_ptr<TKxObjectList<TVrcParameter>> CompileParameterGroups();
  // The current token as an integer literal (the scanner's rule), with the
  // literal conversion's errors placed at the token.
  int64_t CurrentInteger() const;
  // The unexpected-token error ("End of input") unless the text is done.
  void CheckEndOfInput() const;

  // ---- conditions ----
  void CompileCondition();
  void CompileConditionRest();
  void CompileBooleanTerm();
  void CompileBooleanTermRest();
  // AllowBare: a parenthesis's first part may be an expression without a
  // comparison; answers whether it was one (its value is left as a factor).
  bool CompileBooleanFactor(bool AllowBare);
  // At "(": answers true when the content was a condition, false when it was
  // a single expression (the parenthesis is then a factor).
  bool CompileParenthesis();
  // After the left expression: the comparison and the right expression.
  void CompileComparison();

  // ---- expressions ----
  void CompileExpression();
  void CompileTerm();
  // The operators after a first term / factor already compiled.
  void CompileExpressionRest();
  void CompileTermRest();
  void CompileFactor();
  // "." member ... after a value.
  void CompileSelectors();
  void CompileNumber(const String& Text);
  // Nothing that starts a value: the member-expected error for the active
  // class ("[Unknown]" when there is none).
  [[noreturn]] void RaiseMemberExpected() const;
  void CompileIdentifier();
  bool CompileVariable(const String& Name, int32_t Position);
  bool CompileTableColumn(const String& Name, int32_t Position);
  bool CompileEnumerationValue(const String& Name, int32_t Position);
  void CompileChoice(int32_t Position);
  // Pushes a variable (p-code PCode) at the current token after its name,
  // with an index list when one follows.
  void CompileVariablePush(uint16_t PCode, int Index, TVrcVariable* Variable);
  int CompileIndexList();
  // A call of Procedure: arguments, then the call's p-code and operands.
  void CompileArguments(const TVrcProcedure* Procedure);
  void CompileArgument(const TVrcParameter* Parameter);
  // A literal of the type's default value, for a missing optional argument.
  void EmitDefault(const TZelDataType* Type);
  void CompileMemberCall(uint16_t ClassId, int MemberIndex, bool OnActiveObject);
  void CompileStaticCall(uint16_t ClassId, int MemberIndex);

  // ---- emitting ----
  void EmitBinary(uint16_t PCode, TZelDataBinaryOperator Op, const TZelDataType* Left);
  // A word operand; engine error 53 when it does not fit.
  void EmitIndex(int Value);
  // The last compiled part's type; engine error 161 when it has none.
  const TZelDataType* TypedValue() const;

  // ---- helpers ----
  void ReadNext() { FScanner.ReadNextToken(false); }
  TVrcTokenType Token() const { return FScanner.CurrentTokenType(); }
  [[noreturn]] void RaiseError(int16_t Code, const std::vector<os::FormatArg>& Args) const;
  void Report(int32_t Position, TVrcProcedure* Procedure, TVrcVariable* Variable, const String& Name) const;
  TVrcModule* ActiveModule() const;
  TVrcClass* LibraryClass(uint16_t ClassId) const;
  // ---- modules and statements (VrcCompilerStatements.cpp) ----
  void CompileUnit(TVrcUnitRecord& Unit);
  void CompileModule();
  void CompileProcedure();
  void CompileModuleVariables();
  // Statements until a token that ends a statement list (or the end).
  void CompileStatements();
  void CompileStatement();
  void EmitLineMarker();
  void CompileLocalVariables();
  void CompileIf();
  void CompileWhile();
  void CompileRepeat();
  void CompileFor();
  void CompileForEach();
  void CompileTry();
  void CompileUpdate();
  void CompileSelect();
  void CompileAssignmentOrCall();
  // Target ":=" value, then 10 with the target's kind and words.
  void CompileAssignment();
  // A variable, property or column named by the current token; false when
  // the target is no such name.
  bool CompileNamedTarget(uint16_t& Kind, int& Index, int& Count);
  // "do", or a line end before the current token when AllowLineEnd.
  void SkipDo(bool AllowLineEnd);
  // Names "a, b, c" with their positions, then ":" and a type, which is
  // answered; the array bounds of the type, if any, in FLastArrayBounds.
  const TZelDataType* CompileNameList(std::vector<std::pair<String, int32_t>>& Names);
  std::unique_ptr<TVrcVariable> MakeVariable(const String& Name, int32_t Position, const TZelDataType* Type) const;
  // The target is "object.member": the object's code, then the member.
  void CompileMemberTarget(uint16_t& Kind, int& Index);
  // The index list after an array variable (current token "["), if any.
  int CompileTargetIndexes(const TVrcVariable* Variable);
  // The token after the current one, the scanner left as it was.
  TVrcTokenType PeekToken();
  bool IsResultAssignment();
  void EmitStore(uint16_t Kind, int Index, int Count);
  void EmitPop();
  void PatchJumpHere(int32_t OffsetPosition);

  // ---- print jobs (VrcCompilerJobs.cpp) ----
  void CompileJob();
  // Text, line breaks, placeholders and dot commands until a band keyword
  // or the end; then 16.
  void CompileJobPart(bool BeforeBands);
  void CompileDotCommand();
  void CompileFontDefinition(bool BeforeBands);
  void CompileSetFont();
  void CompilePlaceholder();
  void CompilePlaceholderItem();
  void CompileNamePlaceholder();
  // Defaults for every parameter of a call written without arguments.
  void EmitDefaultArguments(const TVrcProcedure* Procedure);
  // A dot command's line must end here: its line break is consumed.
  void EndDotCommandLine();

  // Compiles Body with this compiler's state set for one entry point.
  void RunCompile(uint16_t ClassId, TVrcProgram* AProgram, TVrcDbEnvironment* AEnvironment,
                  TZelPrepareOptions Options, const String& Source, const std::function<void()>& Body);
  template <class F>
  auto Run(uint16_t ClassId, TVrcProgram* AProgram, TVrcDbEnvironment* AEnvironment, TZelPrepareOptions Options,
           const String& Source, F&& Body);

  TVrcScanner FScanner;
  TVrcProgram* FProgram = nullptr;
  TZelPrepareOptions FOptions;
  uint16_t FActiveClassId = 0;
  TVrcDbEnvironment* FEnvironment = nullptr;
  // The procedure whose parameters and locals names may refer to: set while
  // a procedure body compiles, none for expressions.
  TVrcProcedure* FActiveProcedure = nullptr;
  TZelRltnIdxSet FUsedRltns{};
  const TZelDataType* FLastDataType = nullptr;
  int FNestingDepth = 0;
  // Position of the last variable push, so an argument that is nothing but
  // that push can be turned into the push a parameter wants.
  int32_t FLastPushPosition = 0;
  // The upper bounds written after the last type name ("integer[10, 5]"),
  // empty for a type without them: they size the array a variable gets.
  std::vector<int64_t> FLastArrayBounds;
  // While an assignment target compiles: the source position of the "."
  // whose member is the target, where the selectors of the object stop.
  int32_t FSelectorStop = 0;
  TVrcSymbolReferencedProc FOnSymbolReferenced;
};
