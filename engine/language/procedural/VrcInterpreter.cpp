#include "engine/language/procedural/VrcInterpreter.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/procedural/VrcForEach.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcPCodes.h"
#include "engine/language/procedural/VrcSqlInstructions.h"
#include "platform/os/OsFormat.h"

using namespace zel;
using namespace vrc::pcode;

namespace {

const char16_t* const kProgramIsDefect = u"Program is defect";
const char16_t* const kStackOverflow = u"Stack overflow";

[[noreturn]] void Defect() { throw Exception(kProgramIsDefect); }


enum : uint16_t { kindLocal = 2, kindParameter = 4, kindModuleVariable = 6, kindProperty = 8, kindColumn = 14 };

const TZelDataType* BigIntType() { return TZelDataType::GetVelmoPLDataType(ctBigInt); }
const TZelDataType* BooleanType() { return TZelDataType::GetVelmoPLDataType(ctBoolean); }

// Moves a value record: the bytes go, the source is left empty.
inline void MoveValue(TZelDataValue& To, TZelDataValue& From) {
  To = From;
  TZelDataType::InitValue(From);
}

// True for a non-null value whose integer is not 0.
bool IsTrue(const TZelDataType* Type, const TZelDataValue& Value) {
  return !Type->IsNull(Value) && Type->GetInteger(Value) != 0;
}

// Removes Count items below the top, which stays.
void RemoveBelowTop(TVrcValueStack& Stack, int Count) {
  if (Count == 0) return;
  const TZelDataType* type = Stack.GetStackDataType(-1);
  TZelDataValue top;
  MoveValue(top, Stack.GetStackDataValue(-1));
  Stack.SetStackDataType(-1, nullptr);
  Stack.Pop(Count + 1);
  Stack.Push(type) = top;
}

// Replaces the Count top items by a value of Type taken from Value.
void ReplaceTop(TVrcValueStack& Stack, int Count, const TZelDataType* Type, TZelDataValue& Value) {
  Stack.Pop(Count);
  MoveValue(Stack.Push(Type), Value);
}

// Gives an array variable its declared size.
void SizeArray(TVrcValueStack& Stack, TVrcVariable& Variable) {
  const auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(Variable.DataType());
  auto* array = arrayClass ? static_cast<TVrcArrayObject*>(arrayClass->GetObject(*Variable.DataValuePtr())) : nullptr;
  if (!array || Variable.ArrayBounds().empty()) return;
  const int n = int(Variable.ArrayBounds().size());
  for (int64_t bound : Variable.ArrayBounds()) Stack.PushInteger(bound);
  struct PopBounds {
    TVrcValueStack& Stack;
    int N;
    ~PopBounds() { Stack.Pop(N); }
  } pop{Stack, n};
  array->Redim(Stack, n);
}

// The language's integer in its stored form: an indicator byte (0 for
// null) and the 64-bit value, inline or behind a reference. Loops of
// integer arithmetic read and write it directly instead of through the
// type's general codec. The lane checks itself once against the type's
// own writer and reader and stays off when they disagree, so a change of
// the stored form costs speed, never correctness.
class TIntegerLane {
 public:
  TIntegerLane() : FType(BigIntType()) {
    TZelValueGuard probe(FType);
    FType->SetInteger(probe.Value, 0x0102030405060708);
    TZelValueGuard mine(FType);
    Write(mine.Value, 0x0102030405060708);
    int64_t n = 0;
    bool null = true;
    FEnabled = FType->DataSize() == 9 && probe.Value.ColumnType == mine.Value.ColumnType &&
               std::memcmp(probe.Value.Data, mine.Value.Data, 9) == 0 && Read(probe.Value, n, null) &&
               n == 0x0102030405060708 && !null && !FType->IsNull(mine.Value) &&
               FType->GetInteger(mine.Value) == 0x0102030405060708;
    FType->SetNull(probe.Value);
    FEnabled = FEnabled && Read(probe.Value, n, null) && null;
    // References, to a value and through a reference, as the type makes them.
    TZelDataValue theirs, ours, theirsThrough, oursThrough;
    FType->SetReference(theirs, mine.Value, FType);
    Refer(ours, mine.Value);
    FType->SetReference(theirsThrough, theirs, FType);
    Refer(oursThrough, theirs);
    FEnabled = FEnabled && SameReference(theirs, ours) && SameReference(theirsThrough, oursThrough) &&
               ours.DataPtr() == mine.Value.Data && Read(oursThrough, n, null) && n == 0x0102030405060708;
  }
  const TZelDataType* Type() const { return FType; }
  // False when the value is not of the lane's form (or the lane is off).
  static bool Read(const TZelDataValue& Value, int64_t& N, bool& Null) {
    if ((uint16_t(Value.ColumnType) & ~kReferenceBit) != uint16_t(ctBigInt)) return false;
    const uint8_t* p = (uint16_t(Value.ColumnType) & kReferenceBit) ? static_cast<const uint8_t*>(Value.DataPtr())
                                                                    : Value.Data;
    Null = p[0] == 0;
    std::memcpy(&N, p + 1, 8);
    return true;
  }
  // Into an empty record or an inline one of the lane's form.
  static void Write(TZelDataValue& Value, int64_t N) {
    Value.ColumnType = ctBigInt;
    Value.Data[0] = 1;
    std::memcpy(Value.Data + 1, &N, 8);
  }
  // A reference to a value of the lane's form (inline or itself a
  // reference), into an empty record.
  static void Refer(TZelDataValue& Reference, TZelDataValue& Target) {
    Reference.ColumnType = int16_t(uint16_t(ctBigInt) | kReferenceBit);
    Reference.SetDataPtr((uint16_t(Target.ColumnType) & kReferenceBit) ? Target.DataPtr()
                                                                       : static_cast<void*>(Target.Data));
  }
  bool Enabled() const { return FEnabled; }

 private:
  static bool SameReference(const TZelDataValue& A, const TZelDataValue& B) {
    return A.ColumnType == B.ColumnType && A.DataPtr() == B.DataPtr();
  }
  const TZelDataType* FType;
  bool FEnabled = false;
};

// The language's two Boolean values as the type itself writes them.
// Comparisons push a copy of one, and jumps recognise them by their bytes,
// without the type's codec; a Boolean in another form (a reference, a
// null, a value from elsewhere) takes the general path.
class TBooleanLane {
 public:
  explicit TBooleanLane(bool On) : FType(BooleanType()) {
    FType->SetInteger(FTrue, 1);
    FType->SetInteger(FFalse, 0);
    FEnabled = On && FTrue.ColumnType == ctBoolean && FFalse.ColumnType == ctBoolean &&
               std::memcmp(FTrue.Data, FFalse.Data, sizeof FTrue.Data) != 0 && !FType->IsNull(FTrue) &&
               !FType->IsNull(FFalse) && FType->GetInteger(FTrue) == 1 && FType->GetInteger(FFalse) == 0;
  }
  ~TBooleanLane() {
    FType->DoneValue(FTrue);
    FType->DoneValue(FFalse);
  }
  TBooleanLane(const TBooleanLane&) = delete;
  TBooleanLane& operator=(const TBooleanLane&) = delete;
  void Push(TVrcValueStack& Stack, bool Truth) const {
    TZelDataValue& value = Stack.Push(FType);
    if (FEnabled)
      value = Truth ? FTrue : FFalse;
    else
      FType->SetInteger(value, Truth ? 1 : 0);
  }
  // 1 or 0 for one of the two records of the language's Boolean, -1 for
  // anything else. The type counts, not only the column type: the same
  // bytes mean another value in another Boolean's stored form (a NOT NULL
  // column's true has no indicator and reads here as false).
  int Read(const TZelDataType* Type, const TZelDataValue& Value) const {
    if (!FEnabled || Type != FType || Value.ColumnType != ctBoolean) return -1;
    if (std::memcmp(Value.Data, FTrue.Data, sizeof Value.Data) == 0) return 1;
    if (std::memcmp(Value.Data, FFalse.Data, sizeof Value.Data) == 0) return 0;
    return -1;
  }

 private:
  const TZelDataType* FType;
  TZelDataValue FTrue, FFalse;
  bool FEnabled = false;
};

// The machine's common instructions on the language's integers and
// Booleans, run in a loop of their own: literals, variable pushes and
// stores, arithmetic, comparisons, jumps, pops and line markers, the bulk
// of loop-heavy code. The loop holds what the general loop looks up for
// each instruction (code, frame, floor, variables) and stops, leaving the
// position at the instruction, at anything it does not take: another
// instruction, a value not in the lanes' form, an overflow, a defect (which
// the general loop then reports), a debug stop, the budget's end. Nothing
// here raises an engine error, so try blocks never see a difference. It
// runs only while no try block waits at a leave point and no error waits
// for its finally part, the states the general loop checks before every
// instruction; the instructions it takes change neither. Line markers
// pass while they cannot stop the run (a debugged run records where it is).
class TLaneRunner {
 public:
  // Unit and Line take the position of each marker passed; none when the
  // run does not record it. MarkersStop: a marker may stop the run.
  TLaneRunner(TVrcMachine& Machine, TVrcProgram& Program, int32_t CodeStart, bool ForwardOnly, uint16_t* Unit,
              int32_t* Line, bool MarkersStop, const TZelDataType* BigInt, const TBooleanLane& Booleans,
              int64_t Limit)
      : FMachine(Machine),
        FStack(Machine.ValueStack()),
        FCode(Program.CodeData()),
        FSize(Program.Size()),
        FBooleans(Booleans),
        FBigInt(BigInt),
        FLimit(Limit),
        FUnit(Unit),
        FLine(Line),
        FMarkersStop(MarkersStop) {
    const TVrcMachine::TCallFrame* frame = Machine.TopFrame();
    FFloor = frame ? frame->StackHeight : 0;
    FProcedure = frame ? frame->Procedure : nullptr;
    FModule = frame ? frame->Module : Program.ActiveModule();
    FLowestTarget = frame ? 1 : CodeStart;
    FBackwards = frame || !ForwardOnly;
  }

  void Run(int32_t& Pos, int64_t& Count) {
    int32_t pos = Pos;
    int64_t count = Count;
    struct WriteBack {
      int32_t& Pos;
      int64_t& Count;
      const int32_t& pos;
      const int64_t& count;
      ~WriteBack() {
        Pos = pos;
        Count = count;
      }
    } back{Pos, Count, pos, count};
    for (;;) {
      if (count >= FLimit || !Has(pos, 2)) return;
      int32_t next = pos + 2;
      switch (Word(pos)) {
        case pcLiteral: {
          if (!Has(next, 11)) return;
          const uint8_t* p = FCode + (next - 1);
          int16_t literalCode;
          std::memcpy(&literalCode, p, 2);
          if (literalCode != ctBigInt || p[2] != 1) return;
          int64_t n;
          std::memcpy(&n, p + 3, 8);
          TIntegerLane::Write(FStack.Push(FBigInt), n);
          next += 11;
          break;
        }
        case pcPushLocal: case pcPushLocalRef: case pcPushParameter: case pcPushParameterRef:
        case pcPushModuleVar: case pcPushModuleVarRef: {
          if (!Has(next, 4) || Word(next + 2) != 0) return;
          const uint16_t code = Word(pos);
          TZelDataValue* value = Variable(uint16_t(code & ~1u), Word(next));
          if (!value || (uint16_t(value->ColumnType) & ~kReferenceBit) != uint16_t(ctBigInt)) return;
          if (code & 1u) {
            TIntegerLane::Refer(FStack.Push(FBigInt), *value);
          } else {
            int64_t n;
            bool null;
            TIntegerLane::Read(*value, n, null);
            if (null) return;
            TIntegerLane::Write(FStack.Push(FBigInt), n);
          }
          next += 4;
          break;
        }
        case pcStore: {
          if (!Has(next, 6) || Word(next + 4) != 0 || Operands() < 1) return;
          TZelDataValue* target = Variable(Word(next), Word(next + 2));
          int64_t n, old;
          if (!target || (uint16_t(target->ColumnType) & kReferenceBit) || !Integer(*target, old) ||
              !Integer(-1, n))
            return;
          TIntegerLane::Write(*target, n);
          next += 6;
          break;
        }
        case pcAdd: case pcSubtract: case pcMultiply: {
          int64_t a, b, r;
          if (Operands() < 2 || !Integer(-2, a) || !Integer(-1, b)) return;
          const uint16_t code = Word(pos);
          const bool overflow = code == pcAdd        ? __builtin_add_overflow(a, b, &r)
                                : code == pcSubtract ? __builtin_sub_overflow(a, b, &r)
                                                     : __builtin_mul_overflow(a, b, &r);
          if (overflow) return;
          FStack.Pop(2);
          TIntegerLane::Write(FStack.Push(FBigInt), r);
          break;
        }
        case pcEqual: case pcLess: case pcLessOrEqual: case pcGreater: case pcGreaterOrEqual: case pcNotEqual: {
          int64_t a, b;
          if (Operands() < 2 || !Integer(-2, a) || !Integer(-1, b)) return;
          bool truth;
          switch (Word(pos)) {
            case pcEqual: truth = a == b; break;
            case pcLess: truth = a < b; break;
            case pcLessOrEqual: truth = a <= b; break;
            case pcGreater: truth = a > b; break;
            case pcGreaterOrEqual: truth = a >= b; break;
            default: truth = a != b; break;
          }
          FStack.Pop(2);
          FBooleans.Push(FStack, truth);
          break;
        }
        case pcJump: case pcJumpIfTrue: case pcJumpIfFalse: case pcJumpIfTrueKeep: case pcJumpIfFalseKeep: {
          if (!Has(next, 4)) return;
          const uint16_t code = Word(pos);
          int32_t offset;
          std::memcpy(&offset, FCode + (next - 1), 4);
          next += 4;
          const int64_t target = int64_t(next) + offset;
          if (target < FLowestTarget || target > int64_t(FSize) + 1 || (offset < 0 && !FBackwards)) return;
          if (code == pcJump) {
            next = int32_t(target);
            break;
          }
          if (Operands() < 1) return;
          const int truth = FBooleans.Read(FStack.GetStackDataType(-1), FStack.GetStackDataValue(-1));
          if (truth < 0) return;
          if (code == pcJumpIfTrue || code == pcJumpIfFalse) FStack.Pop(1);
          if ((truth == 1) == (code == pcJumpIfTrue || code == pcJumpIfTrueKeep)) next = int32_t(target);
          break;
        }
        case pcPop: {
          if (!Has(next, 2)) return;
          const uint16_t n = Word(next);
          if (Operands() < n) return;
          FStack.Pop(n);
          next += 2;
          break;
        }
        case pcLineMarker:
          if (FMarkersStop || !Has(next, 6)) return;
          if (FUnit) {
            *FUnit = Word(next);
            std::memcpy(FLine, FCode + (next + 1), 4);
          }
          next += 6;
          break;
        default: return;
      }
      ++count;
      pos = next;
      if (FStack.Height() > TVrcMachine::kMaxValues) throw Exception(kStackOverflow);
    }
  }

 private:
  // Bytes bytes from Position lie within the code.
  bool Has(int32_t Position, int32_t Bytes) const { return Position >= 1 && int64_t(Position) - 1 + Bytes <= FSize; }
  uint16_t Word(int32_t Position) const {
    uint16_t w;
    std::memcpy(&w, FCode + (Position - 1), 2);
    return w;
  }
  int Operands() const { return FStack.Height() - FFloor; }
  bool Integer(const TZelDataValue& Value, int64_t& N) const {
    bool null;
    return TIntegerLane::Read(Value, N, null) && !null;
  }
  bool Integer(int Position, int64_t& N) const {
    return FStack.GetStackDataType(Position) == FBigInt && Integer(FStack.GetStackDataValue(Position), N);
  }
  // The value of a variable whose type is the language's integer; none for
  // anything else.
  TZelDataValue* Variable(uint16_t Kind, uint16_t Index) const {
    switch (Kind) {
      case kindLocal: {
        if (!FProcedure || Index >= FProcedure->LocalVariableCount()) return nullptr;
        TVrcVariable* v = FProcedure->GetLocalVariable(Index);
        return v->DataType() == FBigInt ? v->DataValuePtr() : nullptr;
      }
      case kindParameter:
        if (!FProcedure || Index >= FProcedure->ParameterCount()) return nullptr;
        return FMachine.GetParameterDataType(Index) == FBigInt ? &FMachine.GetParameterDataValue(Index) : nullptr;
      case kindModuleVariable: {
        if (!FModule || Index >= FModule->GlobalVariableCount()) return nullptr;
        TVrcVariable* v = FModule->GetVariable(Index);
        return v->DataType() == FBigInt ? v->DataValuePtr() : nullptr;
      }
      default: return nullptr;
    }
  }

  TVrcMachine& FMachine;
  TVrcValueStack& FStack;
  const uint8_t* FCode;
  int32_t FSize;
  const TBooleanLane& FBooleans;
  const TZelDataType* FBigInt;
  int64_t FLimit;
  uint16_t* FUnit;
  int32_t* FLine;
  bool FMarkersStop;
  int FFloor = 0;
  TVrcProcedure* FProcedure = nullptr;
  TVrcModule* FModule = nullptr;
  int32_t FLowestTarget = 1;
  bool FBackwards = true;
};

}  // namespace

// ---- machine ------------------------------------------------------------------------------

TVrcMachine::TVrcMachine() { FCallStack.reserve(size_t(kInitialFrames)); }

TVrcMachine::~TVrcMachine() { Reset(); }

void TVrcMachine::Grow(int Size, int& Capacity) {
  if (Size < Capacity) return;
  if (Size > kMaxFrames) throw Exception(kStackOverflow);
  Capacity += kFrameGrowth;
}

void TVrcMachine::Reset() {
  CutCallStack(0);
  CutLoopStack(0);
  FLoopCapacity = 0;
  FCallCapacity = kInitialFrames;
  FTryStack.clear();
  FTryCapacity = kInitialFrames;
  FLeavePoints = 0;
  FValueStack.Reset();
  FCurrentAddress = 0;
}

void TVrcMachine::CallUserProcedure(TVrcProcedure* Procedure, TVrcModule* Module) {
  Grow(CallStackTop(), FCallCapacity);
  TCallFrame& frame = FCallStack.emplace_back();
  frame.Procedure = Procedure;
  frame.Module = Module;
  frame.StackHeight = FValueStack.Height();
  frame.ReturnAddress = FCurrentAddress;
  frame.LoopHeight = LoopStackTop();
  // The running instances of this procedure keep their values: they wait
  // in the frame until this call returns. Array locals keep their one
  // object, which the procedure owns.
  const int count = Procedure->LocalVariableCount();
  frame.SavedLocals.resize(size_t(count));
  std::vector<bool> unsized(size_t(count), false);
  for (int i = 0; i < count; ++i) {
    TVrcVariable* local = Procedure->GetLocalVariable(i);
    if (const auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(local->DataType()))
      unsized[size_t(i)] = arrayClass->GetObject(*local->DataValuePtr()) == nullptr;
    else
      MoveValue(frame.SavedLocals[size_t(i)], *local->DataValuePtr());
  }
  try {
    Procedure->InitLocalVariables();
    for (int i = 0; i < count; ++i)
      if (unsized[size_t(i)]) SizeArray(FValueStack, *Procedure->GetLocalVariable(i));
  } catch (...) {
    Return();
    throw;
  }
  // An argument that refers to one of these locals was passed by the
  // procedure's own running instance (recursion with a var parameter): the
  // value it means now waits in the frame, so the reference follows it
  // there. Text values refer to their buffer, which moved with them.
  const int arguments = std::min(Procedure->ParameterCount(), FValueStack.Height());
  for (int a = 1; a <= arguments; ++a) {
    TZelDataValue& argument = FValueStack.GetStackDataValue(-a);
    if (!TZelDataType::IsReference(argument)) continue;
    const auto target = reinterpret_cast<uintptr_t>(argument.DataPtr());
    for (int i = 0; i < count; ++i) {
      if (dynamic_cast<const TVrcArrayClass*>(Procedure->GetLocalVariable(i)->DataType()))
        continue;
      const auto record = reinterpret_cast<uintptr_t>(Procedure->GetLocalVariable(i)->DataValuePtr()->Data);
      if (target >= record && target < record + sizeof(TZelDataValue::Data)) {
        argument.SetDataPtr(frame.SavedLocals[size_t(i)].Data + (target - record));
        break;
      }
    }
  }
  FCurrentAddress = Procedure->Address();
}

void TVrcMachine::CallJobBand(TVrcBand* Band, int32_t Address) {
  Grow(CallStackTop(), FCallCapacity);
  TCallFrame& frame = FCallStack.emplace_back();
  frame.Band = Band;
  frame.StackHeight = FValueStack.Height();
  frame.ReturnAddress = FCurrentAddress;
  frame.LoopHeight = LoopStackTop();
  FCurrentAddress = Address;
}

void TVrcMachine::Return() {
  TCallFrame& frame = FCallStack.back();
  TVrcProcedure* procedure = frame.Procedure;
  for (int i = 0; procedure && i < procedure->LocalVariableCount(); ++i) {
    TVrcVariable* local = procedure->GetLocalVariable(i);
    if (dynamic_cast<const TVrcArrayClass*>(local->DataType())) continue;
    if (!TZelDataType::IsEmpty(*local->DataValuePtr())) local->DataType()->DoneValue(*local->DataValuePtr());
    MoveValue(*local->DataValuePtr(), frame.SavedLocals[size_t(i)]);
  }
  FCurrentAddress = frame.ReturnAddress;
  const int loops = frame.LoopHeight;
  FCallStack.pop_back();
  CutLoopStack(loops);
}

void TVrcMachine::CutCallStack(int Level) {
  while (CallStackTop() > Level) Return();
}

void TVrcMachine::EnterTryBlock(int32_t Handler, int32_t End, int32_t BodyStart, int32_t LeaveAt) {
  Grow(TryStackTop(), FTryCapacity);
  FTryStack.push_back({CallStackTop(), Handler, End, FValueStack.Height(), BodyStart, LeaveAt, LoopStackTop()});
  if (LeaveAt != 0) ++FLeavePoints;
}

void TVrcMachine::LeaveTryBlock() {
  if (FTryStack.back().LeaveAt != 0) --FLeavePoints;
  FTryStack.pop_back();
}

void TVrcMachine::EnterLoop(std::unique_ptr<TVrcForEachLoop> Loop) {
  if (LoopStackTop() >= FLoopCapacity) {
    if (LoopStackTop() > kMaxLoops) throw Exception(u"Stack overflow: Too many open loops");
    FLoopCapacity += kLoopGrowth;
  }
  FLoopStack.push_back(std::move(Loop));
}

void TVrcMachine::LeaveLoop() {
  if (!FLoopStack.empty()) FLoopStack.pop_back();
}

void TVrcMachine::CutLoopStack(int Level) {
  while (LoopStackTop() > std::max(Level, 0)) FLoopStack.pop_back();
}

TZelDataValue& TVrcMachine::GetParameterDataValue(int Index) {
  const TCallFrame& frame = FCallStack.back();
  return FValueStack.GetStackDataValue(frame.StackHeight - frame.Procedure->ParameterCount() + Index -
                                       FValueStack.Height());
}

const TZelDataType* TVrcMachine::GetParameterDataType(int Index) {
  const TCallFrame& frame = FCallStack.back();
  return FValueStack.GetStackDataType(frame.StackHeight - frame.Procedure->ParameterCount() + Index -
                                      FValueStack.Height());
}

// ---- interpreter --------------------------------------------------------------------------

struct TVrcInterpreter::TRun {
  TRun(TVrcMachine* AMachine, TVrcProgram* AProgram, TVrcContext* AContext, std::vector<TPendingError>& APending)
      : Machine(AMachine), Program(AProgram), Context(AContext), Pending(APending) {}
  TVrcMachine* Machine;
  TVrcProgram* Program;
  TVrcContext* Context;
  // Positions of the code run at the top level, which a top-level jump may
  // not leave; Base is added to its try positions.
  int32_t CodeStart = 1;
  int32_t Base = 0;
  // Top-level jumps only go forward (compiled expressions never loop).
  bool ForwardOnly = false;
  // Debug stops at line markers (Run only).
  bool Debugging = false;
  // Loops open when the run started: code at the top level leaves them.
  int LoopBase = 0;
  int64_t Limit = 0;
  int64_t Count = 0;
  std::vector<TPendingError>& Pending;
};

TVrcInterpreter::TVrcInterpreter()
    : FMachine(std::make_unique<TVrcMachine>()), FPrintout(std::make_unique<TVrcPrintout>()) {}

TVrcInterpreter::~TVrcInterpreter() { FMachine->Reset(); }

void TVrcInterpreter::Reset() {
  FMachine->Reset();
  FPending.clear();
  FDebugState = tdsNone;
  FProgram = nullptr;
  FContext = nullptr;
}

void TVrcInterpreter::Abandon() { Reset(); }

void TVrcInterpreter::InitModuleVariables(TVrcProgram& Program) {
  for (int u = 0; u < Program.UnitCount(); ++u) {
    TVrcModule* module = Program.GetModule(u);
    if (!module) continue;
    std::vector<std::unique_ptr<TVrcObject>> arrays;
    for (int i = 0; i < module->GlobalVariableCount(); ++i) {
      TVrcVariable* variable = module->GetVariable(i);
      const TZelDataType* type = variable->DataType();
      TZelDataValue& value = *variable->DataValuePtr();
      if (!TZelDataType::IsEmpty(value)) type->DoneValue(value);
      TZelDataType::InitValue(value);
      if (const auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(type)) {
        arrays.push_back(arrayClass->CreateObject());
        arrayClass->SetObject(value, arrays.back().get());
      } else {
        type->GetDefault(value);
      }
    }
    module->ClearObjects();
    for (auto& array : arrays) module->AdoptObject(std::move(array));
    for (int i = 0; i < module->GlobalVariableCount(); ++i) SizeArray(FMachine->ValueStack(), *module->GetVariable(i));
  }
}

void TVrcInterpreter::StartProcedure(const String& ProcedureName, TVrcContext* Context,
                                     const String& AccessibleUnits, TVrcProgram* Program) {
  Reset();
  if (!Program) throw EKxPreconditionFailed(u"StartProcedure needs a program");
  TVrcModule* module = nullptr;
  TVrcProcedure* procedure = nullptr;
  size_t from = 0;
  while (!procedure && from < AccessibleUnits.size()) {
    size_t comma = AccessibleUnits.find(u',', from);
    if (comma == String::npos) comma = AccessibleUnits.size();
    String name = AccessibleUnits.substr(from, comma - from);
    from = comma + 1;
    while (!name.empty() && name.front() == u' ') name.erase(0, 1);
    while (!name.empty() && name.back() == u' ') name.pop_back();
    const int unit = Program->FindUnit(name);
    module = unit >= 0 ? Program->GetModule(unit) : nullptr;
    if (!module) throw Exception(os::Format(u"Unit \"%s\" not found.", name));
    if (const int i = module->FindProcedure(ProcedureName); i >= 0) procedure = module->GetProcedure(i);
  }
  if (!procedure) throw Exception(os::Format(u"Procedure \"%s\" not found.", ProcedureName));
  // Nothing can hand arguments to a procedure started from outside.
  if (procedure->ParameterCount() > 0) throw EZelEngine(err::kNotEnoughArguments, {});
  if (procedure->Address() < 1 || procedure->Address() > Program->Size()) Defect();
  FProgram = Program;
  FContext = Context;
  try {
    InitModuleVariables(*Program);
    FMachine->SetCurrentAddress(0);
    FMachine->CallUserProcedure(procedure, module);
  } catch (...) {
    Abandon();
    throw;
  }
}

void TVrcInterpreter::Run(TVrcDebugMode Mode) {
  if (!FProgram || FMachine->CallStackTop() == 0) throw EKxPreconditionFailed(u"Run needs a started procedure");
  FDebugMode = Mode;
  FDebugState = tdsRunning;
  if (Mode == tdmStepOver) FStepOverStackLevel = FMachine->CallStackTop();
  TRun run(FMachine.get(), FProgram, FContext, FPending);
  run.Debugging = true;
  run.Limit = FRunLimit;
  try {
    Execute(run);
  } catch (...) {
    FInstructionCount = run.Count;
    FDebugMode = tdmRun;
    Abandon();
    throw;
  }
  FInstructionCount = run.Count;
  FDebugMode = tdmRun;
  if (FDebugState == tdsNone) Reset();
}

void TVrcInterpreter::EvaluateStatements(int, const AnsiString& TokenStream, TVrcContext* Context) {
  Evaluate(emStatements, TokenStream, Context, nullptr, nullptr, nullptr, nullptr);
}

const TZelDataType* TVrcInterpreter::EvaluateScalarExpression(int, const AnsiString& TokenStream,
                                                              const TZelDataType* ResultType, TZelDataValue& Result,
                                                              TVrcContext* Context) {
  const TZelDataType* type = nullptr;
  Evaluate(emScalar, TokenStream, Context, ResultType, &Result, nullptr, &type);
  return type;
}

bool TVrcInterpreter::EvaluateBooleanExpression(int, const AnsiString& TokenStream, TVrcContext* Context) {
  bool truth = false;
  Evaluate(emBoolean, TokenStream, Context, nullptr, nullptr, &truth, nullptr);
  return truth;
}

void TVrcInterpreter::Evaluate(TEvalMode Mode, const AnsiString& TokenStream, TVrcContext* Context,
                               const TZelDataType* ResultType, TZelDataValue* Result, bool* Truth,
                               const TZelDataType** AnswerType) {
  if (FEvaluationDepth >= kMaxEvaluationDepth) throw Exception(kStackOverflow);
  struct Depth {
    int& N;
    ~Depth() { --N; }
  } depth{++FEvaluationDepth};

  // The program the code runs in: appended to the loaded one (so it may call
  // its procedures) and cut off again, or one of its own.
  std::unique_ptr<TVrcProgram> own;
  TVrcProgram* program = FProgram;
  int32_t base = 0;
  if (program) {
    base = program->AppendCode(TokenStream);
  } else {
    own = std::make_unique<TVrcProgram>(TokenStream);
    program = own.get();
  }
  struct CutBack {
    TVrcProgram* Program;
    int32_t Base;
    bool Appended;
    ~CutBack() {
      if (Appended) Program->CutCode(Base);
    }
  } cut{program, base, !own};

  // Stored code (calculated columns, checks, filters) never reaches the
  // host: the context refuses host access while such an evaluation runs.
  struct Marked {
    TVrcContext* Context;
    ~Marked() {
      if (Context) Context->LeaveEvaluation();
    }
  } marked{Mode != emStatements ? Context : nullptr};
  if (marked.Context) marked.Context->EnterEvaluation();

  TVrcMachine machine;
  std::vector<TPendingError> pending;
  TRun run(&machine, program, Context, pending);
  run.CodeStart = base + 1;
  run.Base = base;
  run.ForwardOnly = Mode != emStatements;
  run.Limit = Mode == emStatements ? FRunLimit : FEvaluationLimit;
  machine.SetCurrentAddress(base + 1);
  Execute(run);

  TVrcValueStack& stack = machine.ValueStack();
  if (Mode == emStatements) {
    if (stack.Height() != 0) throw EZelEngine(err::kNoValue, {});
    return;
  }
  if (stack.Height() != 1) throw EZelEngine(err::kNoValue, {});
  const TZelDataType* type = stack.GetStackDataType(-1);
  const TZelDataValue& value = stack.GetStackDataValue(-1);
  if (Mode == emBoolean) {
    *Truth = IsTrue(type, value);
    return;
  }
  if (ResultType && ResultType != type) {
    type->ConvertTo(value, *Result, ResultType);
    *AnswerType = ResultType;
  } else {
    type->Assign(*Result, value, type);
    *AnswerType = type;
  }
}

// The position after the block's own 26, found by reading the protected
// part instruction by instruction from its start.
int32_t TVrcInterpreter::BlockEnd(TRun& R, const TVrcMachine::TTryFrame& Frame) {
  int32_t position = Frame.BodyStart;
  int depth = 0;
  for (;;) {
    if (position >= Frame.End) Defect();
    const uint16_t code = R.Program->ExtractPCode(position);
    if (code == pcTry) {
      ++depth;
    } else if (code == pcEndTry && depth-- == 0) {
      break;
    }
    switch (code) {
      case pcLiteral: {
        const TZelDataType* type = R.Program->ExtractLiteralType(position);
        TZelDataValue v;
        R.Program->ExtractLiteral(position, type, v);
        type->DoneValue(v);
        break;
      }
      case pcPushLocal: case pcPushLocalRef: case pcPushParameter: case pcPushParameterRef:
      case pcPushModuleVar: case pcPushModuleVarRef: case pcCallUser: case pcCallBuiltIn: case pcColumn:
      case pcJump: case pcJumpIfTrue: case pcJumpIfFalse: case pcJumpIfTrueKeep: case pcJumpIfFalseKeep:
        position += 4;
        break;
      case pcStore: case pcLineMarker: position += 6; break;
      case pcTry: position += 8; break;
      case pcDotProcedure: case pcChoice: case pcPop: case pcOutput: position += 2; break;
      case pcSetFont: case pcSqlText: R.Program->ExtractString(position); break;
      case pcForEach: position += 2 * (R.Program->ExtractWord(position)); break;
      case pcSelectInto: position = TVrcForEachLoop::ReadSelectInto(*R.Program, position).End; break;
      default: break;
    }
  }
  return position;
}

bool TVrcInterpreter::Catch(TRun& R, std::exception_ptr Error) {
  TVrcMachine& m = *R.Machine;
  while (m.TryStackTop() > 0) {
    const TVrcMachine::TTryFrame frame = m.TopTry();
    m.LeaveTryBlock();
    // Errors waiting for a finally part inside this try block are replaced
    // by this one.
    while (!R.Pending.empty() && R.Pending.back().TryLevel > m.TryStackTop()) R.Pending.pop_back();
    m.CutCallStack(frame.CallLevel);
    m.CutLoopStack(frame.LoopHeight);
    TVrcValueStack& stack = m.ValueStack();
    if (stack.Height() > frame.StackHeight) stack.Pop(stack.Height() - frame.StackHeight);
    if (frame.Handler != 0) {
      if (frame.End != 0) {
        // The except part is reached over the jump just after the block's
        // own 26; that jump lands on the finally part. An error in the
        // except part runs finally before it goes on.
        int32_t position = BlockEnd(R, frame);
        if (R.Program->ExtractPCode(position) != pcJump) Defect();
        const int32_t offset = R.Program->ExtractLongInt(position);
        const int64_t finallyStart = int64_t(position) + offset;
        if (finallyStart < frame.Handler || finallyStart > frame.End) Defect();
        m.EnterTryBlock(0, frame.End, frame.BodyStart, int32_t(finallyStart));
      }
      m.SetCurrentAddress(frame.Handler);
      return true;
    }
    if (frame.End == 0) continue;
    // No except part: the finally part, the code after the block's own 26,
    // runs, then the error goes on.
    const int32_t position = BlockEnd(R, frame);
    R.Pending.push_back({m.CallStackTop(), frame.End, m.TryStackTop(), Error});
    m.SetCurrentAddress(position);
    return true;
  }
  return false;
}

void TVrcInterpreter::Execute(TRun& R) {
  TVrcMachine& m = *R.Machine;
  TVrcValueStack& stack = m.ValueStack();
  TVrcProgram& program = *R.Program;
  TVrcLibrary* library = R.Context ? R.Context->VrcLibrary() : nullptr;
  // Checked per run: the type registry lives from engine start to shut-down.
  const bool laneOn = FShortcuts && TIntegerLane().Enabled();
  const TZelDataType* bigInt = BigIntType();
  const TBooleanLane booleans(FShortcuts);
  // A value's truth for a conditional jump.
  auto truthOf = [&booleans](const TZelDataType* Type, const TZelDataValue& Value) {
    const int known = booleans.Read(Type, Value);
    return known >= 0 ? known == 1 : IsTrue(Type, Value);
  };
  // A non-null value of the language's integer, read in its stored form.
  auto readInt = [laneOn, bigInt](const TZelDataType* Type, const TZelDataValue& Value, int64_t& N) {
    bool null;
    return laneOn && Type == bigInt && TIntegerLane::Read(Value, N, null) && !null;
  };
  int32_t pos = m.CurrentAddress();

  // Operand readers: everything read lies within the code.
  auto size = [&] { return program.Size(); };
  auto need = [&](int64_t Bytes) {
    if (pos < 1 || int64_t(pos) - 1 + Bytes > size()) Defect();
  };
  auto word = [&]() -> uint16_t {
    need(2);
    uint16_t w;
    std::memcpy(&w, program.CodeData() + (pos - 1), 2);
    pos += 2;
    return w;
  };
  auto longInt = [&]() -> int32_t {
    need(4);
    int32_t l;
    std::memcpy(&l, program.CodeData() + (pos - 1), 4);
    pos += 4;
    return l;
  };
  // Items the current frame may take.
  auto floor = [&] {
    const TVrcMachine::TCallFrame* frame = m.TopFrame();
    return frame ? frame->StackHeight : 0;
  };
  auto operands = [&](int N) {
    if (N < 0 || stack.Height() - floor() < N) Defect();
  };
  auto jump = [&](int32_t Offset) {
    const int64_t target = int64_t(pos) + Offset;
    const bool topLevel = m.CallStackTop() == 0;
    if (target < (topLevel ? R.CodeStart : 1) || target > int64_t(size()) + 1) Defect();
    if (topLevel && R.ForwardOnly && Offset < 0) Defect();
    pos = int32_t(target);
  };
  auto module = [&]() -> TVrcModule* {
    if (const TVrcMachine::TCallFrame* frame = m.TopFrame()) return frame->Module;
    return program.ActiveModule();
  };
  auto procedure = [&]() -> TVrcProcedure* {
    TVrcProcedure* p = m.ActiveProcedure();
    if (!p) Defect();
    return p;
  };
  auto context = [&]() -> TVrcContext& {
    if (!R.Context) Defect();
    return *R.Context;
  };
  // Where p-code 14 reads a relation's columns: the innermost open loop
  // that reads the relation, else the context's set.
  auto columnSource = [&](TZelRltnIdx Relation) -> TVrcAccessorSetLink* {
    for (int i = m.LoopStackTop() - 1; i >= 0; --i) {
      TVrcForEachLoop* loop = m.GetLoop(i);
      if (Relation >= 1 && Relation <= TZelAccessorSet::kSlots && loop->AccessorSet().GetAccessor(Relation))
        return &loop->AccessorSetLink();
    }
    return context().AccessorSet();
  };
  // The variable an instruction names, with its value.
  auto variable = [&](uint16_t Kind, uint16_t Index, const TZelDataType*& Type) -> TZelDataValue& {
    switch (Kind) {
      case kindLocal: {
        TVrcProcedure* p = procedure();
        if (Index >= p->LocalVariableCount()) Defect();
        TVrcVariable* v = p->GetLocalVariable(Index);
        Type = v->DataType();
        return *v->DataValuePtr();
      }
      case kindParameter: {
        TVrcProcedure* p = procedure();
        if (Index >= p->ParameterCount()) Defect();
        Type = m.GetParameterDataType(Index);
        return m.GetParameterDataValue(Index);
      }
      case kindModuleVariable: {
        TVrcModule* mod = module();
        if (!mod || Index >= mod->GlobalVariableCount()) Defect();
        TVrcVariable* v = mod->GetVariable(Index);
        Type = v->DataType();
        return *v->DataValuePtr();
      }
      default: Defect();
    }
  };
  auto arrayOf = [&](const TZelDataType* Type, const TZelDataValue& Value) -> TVrcArrayObject* {
    const auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(Type);
    auto* array = arrayClass ? static_cast<TVrcArrayObject*>(arrayClass->GetObject(Value)) : nullptr;
    if (!array) throw EZelEngine(err::kInvalidObjectReference, {});
    return array;
  };
  // How a where clause or a select element reads the machine's variables
  // and the columns of relations it does not list.
  auto forEachVariables = [&]() -> TVrcForEachLoop::TVariableReader {
    return [&](uint16_t Kind, uint16_t Index, const TZelDataType*& Type, const TZelDataValue*& Value) {
      Value = &variable(Kind, Index, Type);
    };
  };
  auto forEachColumns = [&]() -> TVrcForEachLoop::TColumnReader {
    return [&](TZelRltnIdx Relation, int16_t Column, const TZelDataType*& Type, TZelDataValue& Value) {
      TVrcAccessorSetLink* source = columnSource(Relation);
      Type = source ? source->ColumnDataType(Relation, Column) : nullptr;
      if (!Type) return false;
      source->GetValue(Relation, Column, Value);
      return true;
    };
  };

  for (;;) {
    if (FDebugState != tdsRunning && R.Debugging) break;
    // An error waiting for its finally part is raised again when the part
    // ends, also at the very end of the code.
    if (!R.Pending.empty() && pos == R.Pending.back().End && m.CallStackTop() == R.Pending.back().CallLevel) {
      std::exception_ptr error = R.Pending.back().Error;
      R.Pending.pop_back();
      m.SetCurrentAddress(pos);
      if (!Catch(R, error)) std::rethrow_exception(error);
      pos = m.CurrentAddress();
      continue;
    }
    if (pos < 1 || pos > size()) break;
    // An except part that ends well goes on into its finally part: its frame
    // is left there.
    if (m.LeavePoints() > 0 && m.TopTry().LeaveAt == pos && m.TopTry().CallLevel == m.CallStackTop())
      m.LeaveTryBlock();
    if (laneOn && R.Pending.empty() && m.LeavePoints() == 0) {
      const int32_t before = pos;
      const bool markersStop = R.Debugging && (FDebugMode == tdmTraceInto || (FDebugMode == tdmStepOver &&
                                                                                m.CallStackTop() <= FStepOverStackLevel));
      TLaneRunner(m, program, R.CodeStart, R.ForwardOnly, R.Debugging ? &FCurrentUnitId : nullptr,
                  R.Debugging ? &FCurrentLineNo : nullptr, markersStop, bigInt, booleans,
                  R.Limit > 0 ? R.Limit : INT64_MAX)
          .Run(pos, R.Count);
      // Moved on: the checks above hold for the new position first.
      if (pos != before) continue;
    }
    if (++R.Count > R.Limit && R.Limit > 0) throw Exception(u"Instruction limit exceeded");
    const int32_t start = pos;
    try {
      const uint16_t code = word();
      switch (code) {
        case pcLiteral: {
          // The common literal, an integer (code, indicator, 8 bytes).
          if (laneOn && pos >= 1 && int64_t(pos) + 10 <= size()) {
            const uint8_t* p = program.CodeData() + (pos - 1);
            int16_t literalCode;
            std::memcpy(&literalCode, p, 2);
            if (literalCode == ctBigInt && p[2] == 1) {
              int64_t n;
              std::memcpy(&n, p + 3, 8);
              TIntegerLane::Write(stack.Push(bigInt), n);
              pos += 11;
              break;
            }
          }
          const TZelDataType* type = program.ExtractLiteralType(pos);
          TZelDataValue literal;
          TZelDataType::InitValue(literal);
          program.ExtractLiteral(pos, type, literal);
          // The run's own copy: nothing on the stack points into the code.
          TZelValueGuard copy(type);
          type->Assign(copy.Value, literal, type);
          MoveValue(stack.Push(type), copy.Value);
          break;
        }
        case pcPushLocal: case pcPushLocalRef: case pcPushParameter: case pcPushParameterRef:
        case pcPushModuleVar: case pcPushModuleVarRef: {
          const uint16_t index = word(), count = word();
          const uint16_t kind = uint16_t(code & ~1u);
          const bool byReference = (code & 1u) != 0;
          const TZelDataType* type = nullptr;
          TZelDataValue& value = variable(kind, index, type);
          if (count == 0) {
            int64_t n;
            if (!byReference && readInt(type, value, n)) {
              TIntegerLane::Write(stack.Push(bigInt), n);
              break;
            }
            if (byReference && laneOn && type == bigInt &&
                (uint16_t(value.ColumnType) & ~kReferenceBit) == uint16_t(ctBigInt)) {
              TIntegerLane::Refer(stack.Push(bigInt), value);
              break;
            }
            if (byReference && type->ColumnType() != zel::ctObject) {
              stack.PushValueReference(value, type);
            } else {
              TZelValueGuard copy(type);
              type->Assign(copy.Value, value, type);
              MoveValue(stack.Push(type), copy.Value);
            }
            break;
          }
          operands(count);
          TVrcArrayObject* array = arrayOf(type, value);
          const TZelDataType* elementType = array->MyArrayClass()->ElementType();
          if (byReference && elementType->ColumnType() != zel::ctObject) {
            uint8_t* element = array->GetElementPtr(stack, 0, count);
            stack.Pop(count);
            stack.PushValueReference(elementType, element);
          } else {
            TZelValueGuard copy(elementType);
            array->GetElement(stack, 0, copy.Value, count);
            ReplaceTop(stack, count, elementType, copy.Value);
          }
          break;
        }
        case pcStore: {
          const uint16_t kind = word(), first = word(), second = word();
          operands(1);
          if (kind == kindProperty) {
            operands(2);
            const auto* cls = dynamic_cast<const TVrcClass*>(stack.GetStackDataType(-2));
            if (!cls || first >= cls->MemberCount()) Defect();
            auto* member = dynamic_cast<TVrcBuiltInProcedure*>(cls->GetMember(first));
            if (!member) Defect();
            member->ExecuteSetProperty(context(), stack);
            break;
          }
          if (kind == kindColumn) {
            TVrcAccessorSetLink* accessors = context().AccessorSet();
            if (!accessors || !accessors->ColumnDataType(TZelRltnIdx(first), int16_t(second))) Defect();
            accessors->SetValue(TZelRltnIdx(first), int16_t(second), stack.GetStackDataValue(-1),
                                stack.GetStackDataType(-1));
            break;
          }
          const TZelDataType* type = nullptr;
          TZelDataValue& target = variable(kind, first, type);
          if (second == 0) {
            int64_t n, old;
            if (!(uint16_t(target.ColumnType) & kReferenceBit) && readInt(type, target, old) &&
                readInt(stack.GetStackDataType(-1), stack.GetStackDataValue(-1), n)) {
              TIntegerLane::Write(target, n);
              break;
            }
            type->Assign(target, stack.GetStackDataValue(-1), stack.GetStackDataType(-1));
            break;
          }
          operands(second + 1);
          TVrcArrayObject* array = arrayOf(type, target);
          array->SetElement(stack, 1, stack.GetStackDataType(-1), stack.GetStackDataValue(-1), second);
          RemoveBelowTop(stack, second);
          break;
        }
        case pcCallUser: {
          const uint16_t unit = word(), index = word();
          TVrcModule* callee = unit >= 1 && unit <= program.UnitCount() ? program.GetModule(unit - 1) : nullptr;
          if (!callee || index >= callee->ProcedureCount()) Defect();
          TVrcProcedure* p = callee->GetProcedure(index);
          if (p->Address() < 1 || p->Address() > size()) Defect();
          operands(p->ParameterCount());
          // The compiler lets an in-argument of any type that converts; the
          // body is compiled for the declared type, so the value takes it,
          // as an assignment to a local of that type would give it.
          for (int i = 0, n = p->ParameterCount(); i < n; ++i) {
            const TVrcParameter* parameter = p->GetParameter(i);
            const TZelDataType* wanted = parameter->DataType();
            const TZelDataType* given = stack.GetStackDataType(i - n);
            if (parameter->PassType() != tppIn || !given || given == wanted ||
                dynamic_cast<const TVrcClass*>(wanted))
              continue;
            TZelValueGuard converted(wanted);
            wanted->Assign(converted.Value, stack.GetStackDataValue(i - n), given);
            stack.ClearStackItem(i - n);
            stack.SetStackDataType(i - n, wanted);
            MoveValue(stack.GetStackDataValue(i - n), converted.Value);
          }
          m.SetCurrentAddress(pos);
          m.CallUserProcedure(p, callee);
          pos = m.CurrentAddress();
          break;
        }
        case pcCallBuiltIn: {
          const uint16_t classId = word(), index = word();
          TVrcClass* cls = library ? library->GetClass(classId) : nullptr;
          if (!cls || index >= cls->MemberCount()) Defect();
          auto* member = dynamic_cast<TVrcBuiltInProcedure*>(cls->GetMember(index));
          if (!member) Defect();
          const bool isStatic = member->Attributes().Contains(cmaStatic);
          const int slot = member->ParameterCount() + (isStatic ? 1 : 2);
          operands(slot);
          // Built-ins write their result into the empty slot below their
          // arguments (and object): anything else there would be overwritten.
          if (!TZelDataType::IsEmpty(stack.GetStackDataValue(-slot))) Defect();
          if (isStatic)
            member->ExecuteStatic(context(), cls, stack);
          else
            member->ExecuteNonStatic(context(), stack);
          break;
        }
        case pcDotProcedure: {
          const uint16_t number = word();
          TVrcBuiltInProcedure* p = library ? library->GetDotProcedure(number) : nullptr;
          if (!p) Defect();
          operands(p->ParameterCount());
          const int before = stack.Height();
          p->ExecuteStatic(context(), nullptr, stack);
          const int left = stack.Height() - (before - p->ParameterCount());
          if (left > 0) stack.Pop(left);
          break;
        }
        case pcColumn: {
          const uint16_t relation = word(), column = word();
          TVrcAccessorSetLink* accessors = columnSource(TZelRltnIdx(relation));
          const TZelDataType* type =
              accessors ? accessors->ColumnDataType(TZelRltnIdx(relation), int16_t(column)) : nullptr;
          if (!type) Defect();
          TZelValueGuard value(type);
          accessors->GetValue(TZelRltnIdx(relation), int16_t(column), value.Value);
          MoveValue(stack.Push(type), value.Value);
          break;
        }
        case pcChoice: {
          const uint16_t n = word();
          if (n < 2) Defect();
          operands(n);
          const TZelDataType* indexType = stack.GetStackDataType(-n);
          const TZelDataValue& indexValue = stack.GetStackDataValue(-n);
          int64_t i = indexType->IsNull(indexValue) ? 0 : indexType->GetInteger(indexValue);
          if (i < 1 || i > n - 1) i = n - 1;
          const int chosen = -n + int(i);
          const TZelDataType* type = stack.GetStackDataType(chosen);
          TZelDataValue value;
          MoveValue(value, stack.GetStackDataValue(chosen));
          stack.SetStackDataType(chosen, nullptr);
          ReplaceTop(stack, n, type, value);
          break;
        }
        case pcReturn: {
          TVrcMachine::TCallFrame* frame = m.TopFrame();
          if (!frame) Defect();
          TVrcProcedure* p = frame->Procedure;
          const int keep = frame->StackHeight - (p ? p->ParameterCount() : 0);
          if (stack.Height() < frame->StackHeight || keep < 0) Defect();
          // Compiled code leaves its try blocks and finally parts before it
          // returns; one left open would later catch the caller's errors.
          if ((m.TryStackTop() > 0 && m.TopTry().CallLevel >= m.CallStackTop()) ||
              (!R.Pending.empty() && R.Pending.back().CallLevel >= m.CallStackTop()))
            Defect();
          stack.Pop(stack.Height() - keep);
          if (const TZelDataType* resultType = p ? p->ResultType() : nullptr;
              resultType && p->LocalVariableCount() > 0) {
            TZelValueGuard copy(resultType);
            TVrcVariable* result = p->GetLocalVariable(0);
            resultType->Assign(copy.Value, *result->DataValuePtr(), result->DataType());
            MoveValue(stack.Push(resultType), copy.Value);
          } else {
            stack.PushEmpty();
          }
          m.Return();
          pos = m.CurrentAddress();
          break;
        }
        case pcJump: {
          const int32_t offset = longInt();
          jump(offset);
          break;
        }
        case pcJumpIfTrue: case pcJumpIfFalse: case pcJumpIfTrueKeep: case pcJumpIfFalseKeep: {
          const int32_t offset = longInt();
          operands(1);
          const bool truth = truthOf(stack.GetStackDataType(-1), stack.GetStackDataValue(-1));
          if (code == pcJumpIfTrue || code == pcJumpIfFalse) stack.Pop(1);
          if (truth == (code == pcJumpIfTrue || code == pcJumpIfTrueKeep)) jump(offset);
          break;
        }
        case pcTry: {
          int32_t handler = longInt(), end = longInt();
          // Positions count from the start of the code they were compiled
          // into: a block run beside a loaded program is moved by its base.
          const int32_t base = m.CallStackTop() == 0 ? R.Base : 0;
          if (handler != 0) handler += base;
          if (end != 0) end += base;
          // At the top of an expression a catch may not go back either.
          const int32_t low = m.CallStackTop() != 0 ? 1 : R.ForwardOnly ? pos : R.CodeStart;
          if ((handler != 0 && (handler < low || handler > size() + 1)) ||
              (end != 0 && (end < low || end > size() + 1)))
            Defect();
          m.EnterTryBlock(handler, end, pos);
          break;
        }
        case pcEndTry:
          if (m.TryStackTop() == 0 || m.TopTry().CallLevel != m.CallStackTop()) Defect();
          m.LeaveTryBlock();
          break;
        case pcPop: {
          const uint16_t n = word();
          operands(n);
          stack.Pop(n);
          break;
        }
        case pcEmptySlot: stack.PushEmpty(); break;
        case pcResultSlot: {
          operands(1);
          const auto* cls = dynamic_cast<const TVrcClass*>(stack.GetStackDataType(-1));
          if (!cls) Defect();
          void* object = cls->GetObject(stack.GetStackDataValue(-1));
          stack.ClearStackItem(-1);
          cls->SetObject(stack.Push(cls), object);
          break;
        }
        case pcActiveObject: {
          TVrcObject* object = context().ActiveObject();
          if (!object) throw EZelEngine(err::kInvalidObjectReference, {});
          stack.PushObject(object);
          break;
        }
        case pcAdd: case pcSubtract: case pcMultiply: case pcDivide: case pcAnd: case pcOr: {
          operands(2);
          static constexpr TZelDataBinaryOperator kOperators[] = {dboPlus, dboMinus, dboMultiply,
                                                                  dboDivide, dboAnd, dboOr};
          const TZelDataBinaryOperator op = kOperators[code - pcAdd];
          const TZelDataType* t1 = stack.GetStackDataType(-2);
          const TZelDataType* t2 = stack.GetStackDataType(-1);
          const TZelDataValue& v1 = stack.GetStackDataValue(-2);
          const TZelDataValue& v2 = stack.GetStackDataValue(-1);
          // The common case of the language's integers, without the
          // general dispatch; overflow takes the general path and its error.
          int64_t a, b;
          if (op <= dboMultiply && readInt(t1, v1, a) && readInt(t2, v2, b)) {
            int64_t r;
            const bool overflow = op == dboPlus       ? __builtin_add_overflow(a, b, &r)
                                  : op == dboMinus    ? __builtin_sub_overflow(a, b, &r)
                                                      : __builtin_mul_overflow(a, b, &r);
            if (!overflow) {
              stack.Pop(2);
              TIntegerLane::Write(stack.Push(bigInt), r);
              break;
            }
          }
          // A null dividend gives null whatever the divisor, as the data
          // types answer for any null operand.
          if (op == dboDivide && !t1->IsNull(v1) && !t2->IsNull(v2) && IsNumericType(t2) && t2->GetDouble(v2) == 0)
            throw EZelEngine(err::kDivisionByZero, {});
          const TZelDataType* resultType = TZelDataType::GetResultDataType(op, t1, t2);
          if (!resultType) throw Exception(u"Cannot perform this operation on these data types.");
          TZelValueGuard result(resultType);
          TZelDataType::Calculate(op, t1, v1, t2, v2, resultType, result.Value);
          ReplaceTop(stack, 2, resultType, result.Value);
          break;
        }
        case pcNot: {
          operands(1);
          const TZelDataType* type = stack.GetStackDataType(-1);
          const TZelDataValue& value = stack.GetStackDataValue(-1);
          if (type->IsNull(value)) break;
          const bool truth = type->GetInteger(value) != 0;
          stack.Pop(1);
          booleans.Push(stack, !truth);
          break;
        }
        case pcEqual: case pcLess: case pcLessOrEqual: case pcGreater: case pcGreaterOrEqual: case pcNotEqual: {
          operands(2);
          const TZelDataType* t1 = stack.GetStackDataType(-2);
          const TZelDataType* t2 = stack.GetStackDataType(-1);
          const TZelDataValue& v1 = stack.GetStackDataValue(-2);
          const TZelDataValue& v2 = stack.GetStackDataValue(-1);
          int c;
          int64_t a, b;
          if (readInt(t1, v1, a) && readInt(t2, v2, b)) {
            c = a < b ? 1 : a == b ? 2 : 3;
          } else {
            c = TZelDataType::Compare(v1, t1, v2, t2, TStrCmpOptions());
          }
          bool truth = false;
          switch (code) {
            case pcEqual: truth = c == 2; break;
            case pcLess: truth = c == 1; break;
            // Null counts as "less or equal" and "not equal": filters rely on it.
            case pcLessOrEqual: truth = c < 3; break;
            case pcGreater: truth = c == 3; break;
            case pcGreaterOrEqual: truth = c > 1; break;
            default: truth = c != 2; break;
          }
          stack.Pop(2);
          booleans.Push(stack, truth);
          break;
        }
        case pcLineMarker: {
          const uint16_t unit = word();
          const int32_t line = longInt();
          if (!R.Debugging) break;
          FCurrentUnitId = unit;
          FCurrentLineNo = line;
          if (FDebugMode == tdmTraceInto ||
              (FDebugMode == tdmStepOver && m.CallStackTop() <= FStepOverStackLevel))
            FDebugState = tdsBreaked;
          break;
        }
        case pcForEach: {
          const uint16_t n = word();
          if (n == 0 || n > TZelAccessorSet::kSlots) Defect();
          std::vector<TZelRltnIdx> relations;
          for (uint16_t i = 0; i < n; ++i) relations.push_back(TZelRltnIdx(word()));
          TVrcAccessorSetLink* accessors = context().AccessorSet();
          TZelAccessorSet* set = accessors ? accessors->ZelAccessorSet() : nullptr;
          if (!set || !set->Catalog()) Defect();
          int32_t end = 0;
          std::unique_ptr<TVrcForEachLoop> loop = TVrcForEachLoop::Open(
              *set->Catalog(), library, relations, program, pos, forEachVariables(), forEachColumns(), end);
          m.EnterLoop(std::move(loop));
          pos = end;
          break;
        }
        case pcNextRow: {
          // The loop must be one this frame opened, and the jump out must
          // follow.
          const TVrcMachine::TCallFrame* frame = m.TopFrame();
          if (m.LoopStackTop() <= (frame ? frame->LoopHeight : R.LoopBase)) Defect();
          int32_t after = pos;
          need(6);
          if (word() != pcJump) Defect();
          pos = after;
          if (m.GetActiveLoop()->Next())
            pos += 6;
          else
            m.LeaveLoop();
          break;
        }
        case pcSqlText: {
          const String text = program.ExtractString(pos);
          TVrcAccessorSetLink* accessors = context().AccessorSet();
          TZelAccessorSet* set = accessors ? accessors->ZelAccessorSet() : nullptr;
          if (!set || !set->Catalog()) Defect();
          // The locals (not the hidden result) and then the parameters of
          // the active procedure, by name; a block outside any has none.
          std::vector<vrc::SqlVariable> variables;
          if (TVrcProcedure* p = m.ActiveProcedure()) {
            for (int i = p->ResultType() ? 1 : 0; i < p->LocalVariableCount(); ++i) {
              TVrcVariable* v = p->GetLocalVariable(i);
              variables.push_back({v->Name(), v->DataType(), v->DataValuePtr()});
            }
            for (int i = 0; i < p->ParameterCount(); ++i)
              variables.push_back({p->GetParameter(i)->Name(), m.GetParameterDataType(i), &m.GetParameterDataValue(i)});
          }
          vrc::RunSqlText(*set->Catalog(), nullptr, text, variables);
          break;
        }
        case pcSelectInto: {
          const TVrcForEachLoop::TSelectInto select = TVrcForEachLoop::ReadSelectInto(program, pos);
          TVrcAccessorSetLink* accessors = context().AccessorSet();
          TZelAccessorSet* set = accessors ? accessors->ZelAccessorSet() : nullptr;
          if (!set || !set->Catalog()) Defect();
          TVrcForEachLoop::TSelectIntoQuery query = TVrcForEachLoop::BuildSelectInto(
              *set->Catalog(), program, select, forEachVariables(), forEachColumns());
          const std::unique_ptr<zel::TZelValueGuard> value =
              vrc::RunSelectInto(*set->Catalog(), nullptr, std::move(query.Query), query.Parameters);
          pos = select.End;
          // No row leaves the target as it was.
          if (!value) break;
          if (select.Kind == kindColumn) {
            if (!accessors->ColumnDataType(TZelRltnIdx(select.First), int16_t(select.Second))) Defect();
            accessors->SetValue(TZelRltnIdx(select.First), int16_t(select.Second), value->Value, value->Type());
            break;
          }
          // A member or an element would need values the element cannot
          // push: the compiler writes neither here.
          if (select.Kind == kindProperty || select.Second != 0) Defect();
          const TZelDataType* type = nullptr;
          TZelDataValue& target = variable(select.Kind, select.First, type);
          if (type == value->Type()) {
            type->Assign(target, value->Value, type);
          } else {
            // The column's type is the query's, not the target's.
            zel::TZelValueGuard converted(type);
            value->Type()->ConvertTo(value->Value, converted.Value, type);
            type->Assign(target, converted.Value, type);
          }
          break;
        }
        case pcFontDefinition: {
          operands(6);
          const auto integer = [&](int Position) -> int64_t {
            const TZelDataType* type = stack.GetStackDataType(Position);
            const TZelDataValue& value = stack.GetStackDataValue(Position);
            return type->IsNull(value) ? 0 : type->GetInteger(value);
          };
          const int64_t size = std::clamp<int64_t>(integer(-4), INT16_MIN, INT16_MAX);
          FPrintout->AddFont(std::make_unique<TVrcFont>(
              vrc::ValueText(stack.GetStackDataType(-6), stack.GetStackDataValue(-6)),
              vrc::ValueText(stack.GetStackDataType(-5), stack.GetStackDataValue(-5)), int16_t(size),
              integer(-3) != 0, integer(-2) != 0, integer(-1) != 0));
          stack.Pop(6);
          break;
        }
        case pcSetFont: {
          const String id = program.ExtractString(pos);
          FPrintout->SetFont(id);
          break;
        }
        case pcOutput: {
          const uint16_t justification = word();
          if (justification > tjuTab) Defect();
          operands(2);
          const TZelDataType* widthType = stack.GetStackDataType(-1);
          const TZelDataValue& widthValue = stack.GetStackDataValue(-1);
          const int64_t width = widthType->IsNull(widthValue) ? 0 : widthType->GetInteger(widthValue);
          FPrintout->AddTextComponent(vrc::ValueText(stack.GetStackDataType(-2), stack.GetStackDataValue(-2)),
                                      TVrcJustification(justification), vrc::ClampCoordinate(width), 0, 0);
          stack.Pop(2);
          break;
        }
        case pcLineBreak: FPrintout->AddLineBreakComponent(); break;
        default: Defect();
      }
      if (stack.Height() > TVrcMachine::kMaxValues) throw Exception(kStackOverflow);
    } catch (const EZelEngine&) {
      m.SetCurrentAddress(start);
      if (!Catch(R, std::current_exception())) throw;
      pos = m.CurrentAddress();
    }
  }
  m.SetCurrentAddress(pos);
  if (R.Debugging && FDebugState == tdsRunning) FDebugState = tdsNone;
}

// ---- print jobs ------------------------------------------------------------------------------

namespace vrc {
String ValueText(const TZelDataType* Type, const TZelDataValue& Value) {
  String text;
  if (!Type || TZelDataType::IsEmpty(Value) || Type->IsNull(Value)) return text;
  if (IsStringType(Type))
    Type->GetWideString(Value, text);
  else
    Type->ConvertToString(Value, text);
  return text;
}
}  // namespace vrc

void TVrcInterpreter::SetPrintingCallbacks(TVrcPrintStringProc PrintStringProc,
                                           TVrcMeasureStringProc MeasureStringProc, TVrcNewPageProc NewPageProc,
                                           TVrcGetSheetSizeProc GetSheetSizeProc, TVrcSetFont SetFontProc) {
  FPrintout->SetOnSetFont(std::move(SetFontProc));
  FPrintout->SetOnGetSheetSize(std::move(GetSheetSizeProc));
  FPrintout->SetOnNewPage(std::move(NewPageProc));
  FPrintout->SetOnMeasureString(std::move(MeasureStringProc));
  FPrintout->SetOnPrintString(std::move(PrintStringProc));
}

void TVrcInterpreter::RunJobBand(TVrcJob& Job, TVrcBand* Band, TVrcProgram& Program, TVrcContext* Context) {
  const int32_t address = Band ? Band->Address() : Job.Address();
  if (address < 1 || address > Program.Size()) Defect();
  TVrcMachine& m = *FMachine;
  const int height = m.ValueStack().Height();
  m.SetCurrentAddress(0);
  m.CallJobBand(Band, address);
  FPrintout->StartBand();
  TRun run(&m, &Program, Context, FPending);
  run.Limit = FRunLimit;
  FDebugState = tdsRunning;
  Execute(run);
  FDebugState = tdsNone;
  // The band's return leaves its empty result; a band cut short leaves more.
  m.CutCallStack(0);
  if (m.ValueStack().Height() > height) m.ValueStack().Pop(m.ValueStack().Height() - height);
}

void TVrcInterpreter::PrintFixedBand(TVrcJob& Job, TVrcBandKind Kind, TVrcProgram& Program, TVrcContext* Context) {
  TVrcBand* band = Job.GetFirstBand(Kind);
  if (!band) return;
  const int from = FPrintout->FirstActiveComponent() < 0 ? 0 : FPrintout->ComponentCount();
  RunJobBand(Job, band, Program, Context);
  if (!FPrintout->EndBand()) FPrintout->DropBand(from);
}

void TVrcInterpreter::PrintJob(const String& JobName, TVrcProgram* Program, TVrcContext* Context) {
  if (!Program) throw EKxPreconditionFailed(u"PrintJob needs a program");
  const int unit = Program->FindUnit(JobName);
  if (unit < 0) throw Exception(u"Job not found");
  auto* job = dynamic_cast<TVrcJob*>(Program->GetUnit(unit));
  if (!job) throw Exception(u"Not a job");
  Reset();
  TVrcPrintout& out = *FPrintout;
  // A new document never goes on with what an earlier job left pending.
  out.DropBand(0);
  TVrcPrintout* previous = Context ? Context->Printout() : nullptr;
  if (Context) Context->SetPrintout(&out);
  struct Finish {
    TVrcInterpreter& I;
    TVrcContext* Context;
    TVrcPrintout* Previous;
    int Exceptions = std::uncaught_exceptions();
    ~Finish() {
      // Output a failed job left pending belongs to no later document.
      if (std::uncaught_exceptions() > Exceptions) I.FPrintout->DropBand(0);
      I.FPrintout->EndDocument();
      if (Context) Context->SetPrintout(Previous);
      I.Reset();
    }
  } finish{*this, Context, previous};
  out.StartDocument();
  FMachine->Reset();
  RunJobBand(*job, nullptr, *Program, Context);
  out.EndBand();
  if (TVrcBand* footer = job->GetFirstBand(takPageFooter)) {
    const int from = out.FirstActiveComponent() < 0 ? 0 : out.ComponentCount();
    out.StartMeasuring();
    try {
      RunJobBand(*job, footer, *Program, Context);
      if (!out.EndBand()) out.DropBand(from);
    } catch (...) {
      out.EndMeasuring();
      throw;
    }
    out.SetFooterHeight(out.CurrentPageHeight());
    out.EndMeasuring();
  } else {
    out.SetFooterHeight(0);
  }
  const auto printFooter = [&] {
    if (!job->GetFirstBand(takPageFooter)) return;
    out.StartFooter();
    PrintFixedBand(*job, takPageFooter, *Program, Context);
    out.EndFooter();
  };
  // The prologue is printed by the loop's first EndBand.
  if (TVrcBand* prologue = job->GetFirstBand(takPrologue)) RunJobBand(*job, prologue, *Program, Context);
  for (bool freshPage = false;; freshPage = true) {
    out.ForceNextLine(freshPage);
    const bool done = out.EndBand();
    out.ForceNextLine(false);
    // The band is printed, but output pending from before it (a main part
    // that filled the page) still waits for a page.
    if (done && out.ComponentCount() == 0) break;
    printFooter();
    out.NewPage();
    if (job->GetFirstBand(takPageHeader)) {
      PrintFixedBand(*job, takPageHeader, *Program, Context);
    } else {
      // As after a header: output pending from before the band being
      // printed goes on first, so that none of it is lost or reordered.
      out.StartBand();
      out.EndBand();
    }
    // The loop's EndBand goes on with the pending output on the fresh page,
    // which takes at least its first line.
  }
  printFooter();
}
