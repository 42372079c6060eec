// The compiler's condition and expression grammar: operators and their
// jumps, literals, and the resolution of names with their arguments.
//
// Recursion happens only where a bracket, parenthesis or argument list
// opens, and `TNesting` counts those, so the native stack a text can take is
// bounded by kMaxNestingDepth frames of this grammar.
#include <vector>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcPCodes.h"

using namespace zel;

namespace {

// The p-codes this grammar emits are the machine's own.
using namespace vrc::pcode;

// A variable push is a p-code and two words.
constexpr int32_t kPushSize = 6;

// Maps each of the six comparison tokens to its p-code. Any other token returns false and leaves
// PCode as it was, so callers must test the result before using PCode.
bool ComparisonPCode(TVrcTokenType Token, uint16_t& PCode) {
  switch (Token) {
    case tptEqual: PCode = pcEqual; return true;
    case tptLessThan: PCode = pcLess; return true;
    case tptLessOrEqual: PCode = pcLessOrEqual; return true;
    case tptGreaterThan: PCode = pcGreater; return true;
    case tptGreaterOrEqual: PCode = pcGreaterOrEqual; return true;
    case tptNotEqual: PCode = pcNotEqual; return true;
    default: return false;
  }
}

// The p-code is thrown away. Only whether Token is one of the six comparison operators matters
// here.
bool IsComparison(TVrcTokenType Token) {
  uint16_t pcode;
  return ComparisonPCode(Token, pcode);
}

const TZelDataType* BooleanType() { return TZelDataType::GetVelmoPLDataType(ctBoolean); }
const TZelDataType* BigIntType() { return TZelDataType::GetVelmoPLDataType(ctBigInt); }

}  // namespace

// One more bracket, parenthesis or argument list open; engine error 60 at
// the token that opens one too many.
class TVrcCompiler::TNesting {
 public:
  // The limit is checked before the increment, so a text can open at most kMaxNestingDepth levels.
  // When the check raises, the constructor never finishes and the destructor does not run, so the
  // depth stays balanced.
  explicit TNesting(TVrcCompiler& Compiler) : FCompiler(Compiler) {
    if (FCompiler.FNestingDepth >= kMaxNestingDepth) FCompiler.RaiseError(err::kExpressionTooComplex, {});
    ++FCompiler.FNestingDepth;
  }
  // Runs on normal scope exit and while an error unwinds through the nested grammar, so
  // FNestingDepth returns to its value before the opening token.
  ~TNesting() { --FCompiler.FNestingDepth; }
  // A copy would decrement the shared depth a second time when it is destroyed.
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TVrcCompiler& FCompiler;
};

// Look-ahead: scanner state, program size and last type are saved together
// and put back together unless the attempt is kept.
class TVrcCompiler::TLookAhead {
 public:
  // The compiler's last type and last push position are kept in this object. The scanner and the
  // program each keep their own saved state until Restore or Keep clears it.
  explicit TLookAhead(TVrcCompiler& Compiler)
      : FCompiler(Compiler), FSaveLastDataType(Compiler.FLastDataType), FSaveLastPush(Compiler.FLastPushPosition) {
    FCompiler.FScanner.SaveState();
    FCompiler.FProgram->SaveState();
  }
  // If neither Restore nor Keep was called, for example because an error is unwinding, the attempt
  // is undone here.
  ~TLookAhead() {
    if (FOpen) Restore();
  }
  TLookAhead(const TLookAhead&) = delete;
  TLookAhead& operator=(const TLookAhead&) = delete;

  // Clearing FOpen first stops the destructor from restoring a second time.
  void Restore() {
    FOpen = false;
    FCompiler.FScanner.RestoreState();
    FCompiler.FProgram->RestoreState();
    FCompiler.FLastDataType = FSaveLastDataType;
    FCompiler.FLastPushPosition = FSaveLastPush;
  }
  // Only the saved scanner and program states are dropped. FLastDataType and FLastPushPosition
  // keep whatever the kept attempt set.
  void Keep() {
    FOpen = false;
    FCompiler.FScanner.ClearState();
    FCompiler.FProgram->ClearState();
  }

 private:
  TVrcCompiler& FCompiler;
  // Saved because a look-ahead attempt may compile code that overwrites it.
  const TZelDataType* FSaveLastDataType;
  int32_t FSaveLastPush;
  // True until Restore or Keep settles the attempt.
  bool FOpen = true;
};

// ---------------------------------------------------------------------------
// Conditions

void TVrcCompiler::CompileCondition() {
  // A condition is one or more "and" terms joined by "or". Every factor must be a comparison or a
  // parenthesized condition.
  CompileBooleanTerm();
  CompileConditionRest();
}

// A true left side keeps its value and jumps past the right side and the
// "or"; a false one is joined with the right side.
void TVrcCompiler::CompileConditionRest() {
  while (Token() == tptOr) {
    ReadNext();
    // The jump target is patched once the right side's size is known. Size() + 1 is the position
    // the next p-code will take, the same numbering FLastPushPosition uses, so the jump lands just
    // past pcOr.
    const int32_t jump = FProgram->AppendJump(pcJumpIfTrueKeep, 0);
    CompileBooleanTerm();
    FProgram->AppendPCode(pcOr);
    FProgram->UpdateJump(jump, FProgram->Size() + 1);
    // The joined value is Boolean whatever the operands' types were.
    FLastDataType = BooleanType();
  }
}

void TVrcCompiler::CompileBooleanTerm() {
  CompileBooleanFactor(false);
  CompileBooleanTermRest();
}

void TVrcCompiler::CompileBooleanTermRest() {
  while (Token() == tptAnd) {
    ReadNext();
    // Mirrors the "or" loop: a false left side keeps its value and jumps past the right side and
    // pcAnd.
    const int32_t jump = FProgram->AppendJump(pcJumpIfFalseKeep, 0);
    CompileBooleanFactor(false);
    FProgram->AppendPCode(pcAnd);
    FProgram->UpdateJump(jump, FProgram->Size() + 1);
    FLastDataType = BooleanType();
  }
}

// Returns true only when AllowBare is set, no "not" was read, and the factor turned out to be a
// plain expression with no comparison after it. In that case nothing is compared and the caller
// treats the value as an operand. In every other case a full boolean factor is compiled and false
// is returned; a "not" covers the whole comparison.
bool TVrcCompiler::CompileBooleanFactor(bool AllowBare) {
  const bool negated = Token() == tptNot;
  if (negated) ReadNext();
  if (Token() == tptLeftParenthesis) {
    // Example: in "(a > 1) and b = c" the parenthesis holds a condition and returns true. In "(a +
    // 1) * 2 > b" it returns false after consuming ")", and then "* 2" and "> b" are compiled by
    // the lines below.
    if (CompileParenthesis()) {
      if (negated) FProgram->AppendPCode(pcNot);
      FLastDataType = BooleanType();
      return false;
    }
    // The parenthesis was the first factor of an expression: the rest of
    // that expression follows.
    CompileSelectors();
    CompileTermRest();
    CompileExpressionRest();
  } else {
    CompileExpression();
  }
  // A negated factor outside parentheses must be a comparison, and so must any factor when
  // AllowBare is false.
  if (AllowBare && !negated && !IsComparison(Token())) return true;
  CompileComparison();
  if (negated) FProgram->AppendPCode(pcNot);
  return false;
}

// Returns true when the parentheses held a condition and false when they held a bare expression.
// The closing parenthesis is consumed in both cases. The inner factor may be bare because only the
// caller knows whether it must be compared.
bool TVrcCompiler::CompileParenthesis() {
  TNesting nesting(*this);
  ReadNext();
  if (CompileBooleanFactor(true)) {
    FScanner.SkipToken(tptRightParenthesis);
    return false;
  }
  CompileBooleanTermRest();
  CompileConditionRest();
  FScanner.SkipToken(tptRightParenthesis);
  return true;
}

// The operator must directly follow the left operand. If it does not, the error names "=" as the
// expected token. The two operand types are not matched against each other here.
void TVrcCompiler::CompileComparison() {
  TypedValue();
  uint16_t pcode;
  if (!ComparisonPCode(Token(), pcode)) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptEqual);
  ReadNext();
  CompileExpression();
  TypedValue();
  FProgram->AppendPCode(pcode);
  FLastDataType = BooleanType();
}

// ---------------------------------------------------------------------------
// Expressions

void TVrcCompiler::CompileExpression() {
  // Terms are joined left to right: "a - b - c" emits a, b, subtract, c, subtract.
  CompileTerm();
  CompileExpressionRest();
}

void TVrcCompiler::CompileExpressionRest() {
  while (Token() == tptPlus || Token() == tptMinus) {
    const bool plus = Token() == tptPlus;
    // The left type is read before the right term is compiled, because compiling the right term
    // overwrites FLastDataType.
    const TZelDataType* left = TypedValue();
    ReadNext();
    CompileTerm();
    EmitBinary(plus ? pcAdd : pcSubtract, plus ? dboPlus : dboMinus, left);
  }
}

void TVrcCompiler::CompileTerm() {
  CompileFactor();
  CompileTermRest();
}

void TVrcCompiler::CompileTermRest() {
  while (Token() == tptAsterisk || Token() == tptSlash) {
    const bool times = Token() == tptAsterisk;
    // Same left-to-right scheme as addition, so "*" and "/" bind tighter because they are handled
    // one level deeper.
    const TZelDataType* left = TypedValue();
    ReadNext();
    CompileFactor();
    EmitBinary(times ? pcMultiply : pcDivide, times ? dboMultiply : dboDivide, left);
  }
}

// Types that no operator joins would leave the expression without a type,
// which no caller can use: the mismatch is reported here.
void TVrcCompiler::EmitBinary(uint16_t PCode, TZelDataBinaryOperator Op, const TZelDataType* Left) {
  // Example: for "a + b" the result comes from GetResultDataType(dboPlus, type of a, type of b).
  // If there is no result, the error text is "<left>-><right>" in the types' VrcName form. The
  // result then becomes the left type for the next operator in the chain.
  const TZelDataType* right = TypedValue();
  const TZelDataType* result = TZelDataType::GetResultDataType(Op, Left, right);
  if (!result) RaiseError(err::kTypeMismatch, {Left->VrcName() + u"->" + right->VrcName()});
  FProgram->AppendPCode(PCode);
  FLastDataType = result;
}

// Every alternative ends in CompileSelectors, so a parenthesized value, a literal or a name can be
// followed by ".member".
void TVrcCompiler::CompileFactor() {
  switch (Token()) {
    case tptLeftParenthesis: {
      TNesting nesting(*this);
      ReadNext();
      CompileExpression();
      FScanner.SkipToken(tptRightParenthesis);
      break;
    }
    // A sign is accepted only as part of a numeric literal: another operand after a sign raises
    // the member-expected error.
    case tptPlus:
    case tptMinus: {
      // A sign written right before a number belongs to it.
      const String sign = FScanner.CurrentTokenString();
      // The number must start right after the one-character sign. Example: a sign at position 10
      // accepts a literal at 11, as in "-5". With "- 5" the literal is at 12 and is refused.
      const int32_t signEnd = FScanner.CurrentTokenPosition() + 1;
      TLookAhead lookAhead(*this);
      ReadNext();
      if (Token() != tptNumericLiteral || FScanner.CurrentTokenPosition() != signEnd) {
        // Restoring first raises the error with the scanner back on the sign.
        lookAhead.Restore();
        RaiseMemberExpected();
      }
      lookAhead.Keep();
      // The sign is part of the literal's text, e.g. "-5", so the literal parser sees the signed
      // number.
      CompileNumber(sign + FScanner.CurrentTokenString());
      ReadNext();
      break;
    }
    case tptNumericLiteral:
      CompileNumber(FScanner.CurrentTokenString());
      ReadNext();
      break;
    case tptStringLiteral: {
      // '' is an empty text, not a null.
      const TZelDataType* type = TZelDataType::GetVelmoPLDataType(ctWideString);
      FProgram->AppendStringLiteral(type, FScanner.CurrentTokenString(), true);
      FLastDataType = type;
      ReadNext();
      break;
    }
    case tptTrue:
    case tptFalse:
      // A boolean literal is stored as an assigned 64-bit value, 1 or 0, typed Boolean.
      FProgram->AppendInt64Value(BooleanType(), true, Token() == tptTrue ? 1 : 0);
      FLastDataType = BooleanType();
      ReadNext();
      break;
    case tptIdentifier: CompileIdentifier(); break;
    default: RaiseMemberExpected();
  }
  CompileSelectors();
}

// The class id comes from the caller and need not name a library class.
void TVrcCompiler::RaiseMemberExpected() const {
  // An active class id of 0 or one the library does not know is named "[Unknown]".
  const TVrcClass* active = FActiveClassId ? LibraryClass(FActiveClassId) : nullptr;
  throw FScanner.MemberExpected(active ? active->EnglishName() : u"[Unknown]", true, int16_t(FActiveClassId));
}

void TVrcCompiler::CompileNumber(const String& Text) {
  TZelDataValue value;
  const TZelDataType* type = nullptr;
  try {
    // LiteralFromText chooses both the value and its type from the text.
    LiteralFromText(Text, value, type);
  } catch (const EZelEngine& e) {
    // The same error, placed at the literal.
    if (e.Code() == err::kExpressionIncomplete) RaiseError(e.Code(), {});
    RaiseError(e.Code(), {Text});
  }
  TZelValueGuard guard(type);
  guard.Value = value;
  FProgram->AppendLiteralValue(type, guard.Value);
  FLastDataType = type;
}

// Each ".member" needs the value compiled so far to have a library class type. That value becomes
// the receiver, which is why CompileMemberCall is told it is not on the active object.
void TVrcCompiler::CompileSelectors() {
  while (Token() == tptDot) {
    // An assignment's target member is not read.
    if (FScanner.CurrentTokenPosition() == FSelectorStop) return;
    const TZelDataType* type = TypedValue();
    const auto* cls = dynamic_cast<const TVrcClass*>(type);
    // This error names the type by its SqlName, while the other mismatches here use VrcName.
    if (!cls) RaiseError(err::kTypeMismatch, {type->SqlName() + u"->class"});
    ReadNext();
    int member = -1;
    if (Token() != tptIdentifier || !FEnvironment->FindMember(cls->Id(), FScanner.CurrentTokenString(), member))
      throw FScanner.MemberExpected(cls->EnglishName(), false, int16_t(cls->Id()));
    Report(FScanner.CurrentTokenPosition(), cls->GetMember(member), nullptr, FScanner.CurrentTokenString());
    ReadNext();
    CompileMemberCall(cls->Id(), member, false);
  }
}

// ---------------------------------------------------------------------------
// Names

void TVrcCompiler::CompileIdentifier() {
  // A name is resolved in a fixed order: locals and parameters, members of the active class,
  // module variables, module procedures, static procedures, "Choice", table columns, then
  // enumerations. The first match wins, so a static procedure named Choice hides the Choice form.
  // Each match reports the name at its position before reading past it.
  const String name = FScanner.CurrentTokenString();
  const int32_t position = FScanner.CurrentTokenPosition();
  if (CompileVariable(name, position)) return;

  int member = -1;
  if (FActiveClassId && FEnvironment->FindMember(FActiveClassId, name, member)) {
    Report(position, LibraryClass(FActiveClassId)->GetMember(member), nullptr, name);
    ReadNext();
    return CompileMemberCall(FActiveClassId, member, true);
  }

  if (TVrcModule* module = ActiveModule()) {
    if (const int i = module->FindGlobalVariable(name); i >= 0) {
      Report(position, nullptr, module->GetVariable(i), name);
      ReadNext();
      return CompileVariablePush(pcPushModuleVar, i, module->GetVariable(i));
    }
    if (const int i = module->FindProcedure(name); i >= 0) {
      TVrcProcedure* procedure = module->GetProcedure(i);
      Report(position, procedure, nullptr, name);
      ReadNext();
      // Arguments are compiled before the call p-code, so they are already on the stack when
      // pcCallUser runs.
      CompileArguments(procedure);
      // The module's unit number: the units before it, itself included.
      FProgram->AppendPCode(pcCallUser);
      EmitIndex(FProgram->UnitCount());
      EmitIndex(i);
      FLastDataType = procedure->ResultType();
      return;
    }
  }

  // The active class is searched first. FindStaticDefaultProcedure may replace classId with the
  // class where it found the name, and a failed search resets member to -1 whatever it wrote.
  uint16_t classId = FActiveClassId;
  member = FActiveClassId ? FEnvironment->FindStaticProcedure(FActiveClassId, name) : -1;
  if (member < 0 && !FEnvironment->FindStaticDefaultProcedure(name, classId, member)) member = -1;
  if (member >= 0) {
    Report(position, LibraryClass(classId)->GetMember(member), nullptr, name);
    ReadNext();
    return CompileStaticCall(classId, member);
  }
  if (CompareTextCollated(name, u"Choice") == 0) return CompileChoice(position);

  if (CompileTableColumn(name, position) || CompileEnumerationValue(name, position)) return;
  FScanner.UnexpectedToken(name, tptIdentifier);
}

// Locals before parameters, as assignment targets resolve: a local named
// like a parameter is then the variable both written and read.
bool TVrcCompiler::CompileVariable(const String& Name, int32_t Position) {
  // Returns false without reading anything when there is no active procedure or the name is
  // neither a local nor a parameter.
  if (!FActiveProcedure) return false;
  if (const int i = FActiveProcedure->FindLocalVariable(Name); i >= 0) {
    Report(Position, FActiveProcedure, FActiveProcedure->GetLocalVariable(i), Name);
    ReadNext();
    CompileVariablePush(pcPushLocalRef, i, FActiveProcedure->GetLocalVariable(i));
    return true;
  }
  if (const int i = FActiveProcedure->FindParameter(Name); i >= 0) {
    Report(Position, FActiveProcedure, FActiveProcedure->GetParameter(i), Name);
    ReadNext();
    CompileVariablePush(pcPushParameterRef, i, FActiveProcedure->GetParameter(i));
    return true;
  }
  return false;
}

// The push is emitted after any index expressions, so the indexes are already on the stack. Its
// layout is the p-code, then Index, then indexCount, kPushSize bytes in all. Example: "a[i, j]"
// emits i, j, then the push with indexCount 2, and the type becomes the element type. The number
// of indexes is not checked against the array here.
void TVrcCompiler::CompileVariablePush(uint16_t PCode, int Index, TVrcVariable* Variable) {
  const TZelDataType* type = Variable->DataType();
  int indexCount = 0;
  if (Token() == tptLeftBracket) {
    const auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(type);
    if (!arrayClass) RaiseError(err::kTypeMismatch, {type->VrcName() + u"->array"});
    indexCount = CompileIndexList();
    type = arrayClass->ElementType();
  }
  // Records where this push starts so CompileArgument can later change its p-code.
  FLastPushPosition = FProgram->Size() + 1;
  FProgram->AppendPCode(PCode);
  EmitIndex(Index);
  EmitIndex(indexCount);
  FLastDataType = type;
}

// Reads one or more comma-separated indexes between brackets. Each index must have an integer
// type, and the count is returned.
int TVrcCompiler::CompileIndexList() {
  TNesting nesting(*this);
  ReadNext();
  int count = 0;
  for (;;) {
    CompileExpression();
    if (!IsIntegerType(TypedValue())) RaiseError(err::kTypeMismatch, {String(u"Integer")});
    ++count;
    if (Token() != tptComma) break;
    ReadNext();
  }
  FScanner.SkipToken(tptRightBracket);
  return count;
}

// A bare member name works on the active object, pushed by pcActiveObject. After a dot, the
// receiver is the value already on the stack. The call carries the class id and the class's call
// index for the member, not the member index itself.
void TVrcCompiler::CompileMemberCall(uint16_t ClassId, int MemberIndex, bool OnActiveObject) {
  const TVrcProcedure* procedure = LibraryClass(ClassId)->GetMember(MemberIndex);
  if (OnActiveObject) FProgram->AppendPCode(pcActiveObject);
  FProgram->AppendPCode(pcResultSlot);
  CompileArguments(procedure);
  FProgram->AppendPCode(pcCallBuiltIn);
  EmitIndex(ClassId);
  EmitIndex(LibraryClass(ClassId)->CallIndex(MemberIndex));
  FLastDataType = procedure->ResultType();
}

void TVrcCompiler::CompileStaticCall(uint16_t ClassId, int MemberIndex) {
  const TVrcProcedure* procedure = LibraryClass(ClassId)->GetMember(MemberIndex);
  // A static call has no receiver: an empty slot takes its place before the arguments.
  FProgram->AppendPCode(pcEmptySlot);
  CompileArguments(procedure);
  FProgram->AppendPCode(pcCallBuiltIn);
  EmitIndex(ClassId);
  EmitIndex(LibraryClass(ClassId)->CallIndex(MemberIndex));
  FLastDataType = procedure->ResultType();
}

// Compiles Choice(selector, item, ...). The selector must be integer-typed and at least one item
// must follow. The count includes the selector, so "Choice(i, a, b)" emits pcChoice with 3. No
// conversion p-codes are emitted for the items; only the result type is settled here.
void TVrcCompiler::CompileChoice(int32_t Position) {
  Report(Position, nullptr, nullptr, FScanner.CurrentTokenString());
  ReadNext();
  FScanner.CheckTokenType(tptLeftParenthesis);
  TNesting nesting(*this);
  ReadNext();
  CompileExpression();
  if (!IsIntegerType(TypedValue())) RaiseError(err::kTypeMismatch, {String(u"Integer")});
  FScanner.SkipToken(tptComma);
  int count = 1;
  const TZelDataType* common = nullptr;
  for (;;) {
    CompileExpression();
    const TZelDataType* type = TypedValue();
    ++count;
    if (!common) {
      common = type;
    } else if (type != common) {
      // The later item's type wins only when the conversion goes just its way.
      const bool toItem = TZelDataType::CanConvert(common, type, false);
      const bool toCommon = TZelDataType::CanConvert(type, common, false);
      if (toItem && !toCommon) common = type;
      if (!toItem && !toCommon) RaiseError(err::kTypeMismatch, {String(u"Choice")});
    }
    if (Token() != tptComma) break;
    ReadNext();
  }
  FScanner.SkipToken(tptRightParenthesis);
  FProgram->AppendPCode(pcChoice);
  EmitIndex(count);
  FLastDataType = common;
}

// Accepts "Cursor.Column" when Name is a cursor and the next name is one of its columns. Otherwise
// the look-ahead puts the scanner back and Name alone is looked up as a column, a lookup that also
// sets rltnIdx.
bool TVrcCompiler::CompileTableColumn(const String& Name, int32_t Position) {
  const TZelDataType* type = nullptr;
  int16_t columnNo = 0;
  TZelRltnIdx rltnIdx = 0;
  bool found = false;
  if (FEnvironment->FindCursor(Name, rltnIdx)) {
    // Table "." Column; anything else reads the name again as a column.
    TLookAhead lookAhead(*this);
    ReadNext();
    if (Token() == tptDot) {
      ReadNext();
      if (Token() == tptIdentifier &&
          FEnvironment->FindTableColumn(rltnIdx, FScanner.CurrentTokenString(), type, columnNo)) {
        lookAhead.Keep();
        Report(FScanner.CurrentTokenPosition(), nullptr, nullptr, FScanner.CurrentTokenString());
        found = true;
      }
    }
  }
  if (!found) {
    if (!FEnvironment->FindTableColumn(Name, rltnIdx, type, columnNo)) return false;
    Report(Position, nullptr, nullptr, Name);
  }
  // Reads past the column name in the qualified form, or past Name in the plain form.
  ReadNext();
  FProgram->AppendPCode(pcColumn);
  EmitIndex(rltnIdx);
  EmitIndex(columnNo);
  // The procedural calculation asks which relations the code reads.
  IncludeRltnIdx(FUsedRltns, rltnIdx);
  FLastDataType = type;
  return true;
}

bool TVrcCompiler::CompileEnumerationValue(const String& Name, int32_t Position) {
  int32_t value = 0;
  // A database enumeration value is used by its bare name and pushed as a BigInt.
  if (FEnvironment->FindDbEnumValue(Name, value)) {
    Report(Position, nullptr, nullptr, Name);
    ReadNext();
    FProgram->AppendInt64Value(BigIntType(), true, value);
    FLastDataType = BigIntType();
    return true;
  }
  const int id = FEnvironment->FindEnumeration(Name);
  // An id of 0 or below means no enumeration has this name.
  if (id <= 0) return false;
  const TZelEnumType* enumeration = FEnvironment->VrcLibrary()->GetEnumeration(id);
  Report(Position, nullptr, nullptr, Name);
  ReadNext();
  FScanner.SkipToken(tptDot);
  // Once an enumeration's name is read, a missing or unknown value after the dot raises an error
  // instead of returning false.
  if (Token() != tptIdentifier || !enumeration->TryFindEnumValue(FScanner.CurrentTokenString(), value))
    FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptIdentifier);
  ReadNext();
  FProgram->AppendInt64Value(BigIntType(), true, value);
  // The number is pushed as a BigInt, but the expression keeps the enumeration's type.
  FLastDataType = enumeration;
  return true;
}

// ---------------------------------------------------------------------------
// Arguments

void TVrcCompiler::CompileArguments(const TVrcProcedure* Procedure) {
  // With no parameters nothing is read, so a following parenthesis is left to the caller.
  // Parentheses are optional when every parameter is optional.
  const int count = Procedure->ParameterCount();
  if (count == 0) return;
  int given = 0;
  if (Token() == tptLeftParenthesis) {
    TNesting nesting(*this);
    ReadNext();
    if (Token() != tptRightParenthesis) {
      for (;;) {
        CompileArgument(Procedure->GetParameter(given++));
        // One argument too many is refused at its comma.
        if (Token() != tptComma || given == count) break;
        ReadNext();
      }
    }
    FScanner.SkipToken(tptRightParenthesis);
  }
  // Missing trailing arguments are filled with defaults. Example: with three parameters, the third
  // optional, "f(a, b)" emits a, b and the third parameter's default. A missing parameter that is
  // not optional raises an error.
  for (; given < count; ++given) {
    const TVrcParameter* parameter = Procedure->GetParameter(given);
    if (!parameter->IsOptional()) throw Exception(u"Not enough parameters");
    EmitDefault(parameter->DataType());
  }
}

void TVrcCompiler::CompileArgument(const TVrcParameter* Parameter) {
  const int32_t start = FProgram->Size();
  CompileExpression();
  const TZelDataType* type = TypedValue();
  const TZelDataType* wanted = Parameter->DataType();
  // The argument is a variable push alone: the parameter decides the push.
  int32_t push = FLastPushPosition;
  // The argument is a lone variable push when the last push began inside this argument and ends
  // where the program now ends. Example: with start 40 and the push at 41, a size of 46 after the
  // argument gives 41 + 6 = 47 = 46 + 1, so it is a lone push. For "x + 1" the program is longer
  // and the push is left alone.
  const bool pushOnly = push > start && push + kPushSize == FProgram->Size() + 1;
  const uint16_t pcode = pushOnly ? FProgram->PeekPCode(push) : 0;
  if (Parameter->PassType() == tppIn) {
    if (!TZelDataType::CanConvert(type, wanted, false))
      RaiseError(err::kTypeMismatch, {type->VrcName() + u"->" + wanted->VrcName()});
    // Changing a reference push to a value push by subtracting 1 relies on each Ref p-code being
    // numbered one above its value form.
    if (pcode == pcPushLocalRef || pcode == pcPushParameterRef || pcode == pcPushModuleVarRef)
      FProgram->ReplacePCode(push, uint16_t(pcode - 1));
  } else {
    // Passed by reference: the machine writes through the parameter's own
    // layout, so only that very type will do.
    if (type != wanted) RaiseError(err::kTypeMismatch, {type->VrcName() + u"->" + wanted->VrcName()});
    // Local and parameter pushes are already references; only a module variable's push has to be
    // switched to its Ref form.
    if (pcode == pcPushModuleVar) FProgram->ReplacePCode(push, pcPushModuleVarRef);
  }
}

void TVrcCompiler::EmitDefault(const TZelDataType* Type) {
  TZelValueGuard value(Type);
  Type->GetDefault(value.Value);
  // An enumeration's value travels as its number, like its literals.
  if (dynamic_cast<const TZelEnumType*>(Type)) {
    const bool assigned = !Type->IsNull(value.Value);
    FProgram->AppendInt64Value(BigIntType(), assigned, assigned ? Type->GetInteger(value.Value) : 0);
  } else {
    FProgram->AppendLiteralValue(Type, value.Value);
  }
}
