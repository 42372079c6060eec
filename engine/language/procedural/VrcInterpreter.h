// The virtual machine of the procedural language and the interpreter that
// runs p-code on it.
//
// `TVrcMachine` is the run-time state: the value stack, the call and try
// stacks and the position of the next instruction. `TVrcInterpreter` runs
// token streams: the procedures of a compiled program (`StartProcedure`,
// then `Run`, optionally stopping at line markers for a debugger) and the
// three evaluations of stored code (statements, scalar and Boolean
// expressions), each on a machine of its own so that an evaluation can
// happen while a procedure is suspended.
//
// The run loop is iterative: calling a procedure of the program pushes a
// frame and moves the position, it never takes a native stack level, so
// the depth of procedural recursion is bounded by the frame limit alone.
// The common instructions on integers and Booleans (the bulk of loops) run
// in an inner loop of their own that keeps the frame and code at hand and
// hands anything else back to the general loop.
//
// Token streams come from outside (callers keep them and hand them back,
// also over the pipe) and from stored code, so every instruction checks
// what it reads: operands within the code, indexes naming things that
// exist, operands above the current frame, jumps inside the code. Anything
// else is the plain exception "Program is defect". An engine error inside
// the code goes to the innermost try block; without one it leaves the run
// as raised. An instruction budget ends runaway code with the plain
// exception "Instruction limit exceeded", which no try block catches.
//
// FOR EACH loops (p-codes 23 and 24) run on the machine's loop stack, each
// loop a query plan over accessors of its own (VrcForEach.h). A loop never
// outlives the code that opened it: call and try frames remember the
// loop-stack height, and a return, a caught error and the end of a run or
// evaluation close the loops opened since. SQL text and SELECT INTO need
// SQL statements; the machine refuses them with a clear error until those
// exist.
//
// Print jobs (`PrintJob`) run band by band: each band is a frame without a
// procedure whose return ends the run. The output codes add fonts and
// components to the interpreter's own printout, which lays them out through
// the five events the host set (`SetPrintingCallbacks`). The printout of
// the job being printed is reached through the job's context, so sessions
// printing at the same time never share it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "engine/foundation/values/ZelData.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcObjects.h"
#include "engine/language/procedural/VrcPrintout.h"
#include "engine/language/procedural/VrcProgram.h"

enum TVrcDebugMode { tdmNone, tdmRun, tdmTraceInto, tdmStepOver };
enum TVrcDebugState { tdsNone, tdsRunning, tdsBreaked, tdsHalted };

class TVrcForEachLoop;

namespace vrc {
// A value as output text: text as it is, numbers, dates and times in the
// engine's formats, null as empty text.
String ValueText(const TZelDataType* Type, const TZelDataValue& Value);
}  // namespace vrc

class TVrcMachine {
 public:
  // Frames (and try blocks) in use beyond which a push is "Stack overflow".
  static constexpr int kMaxFrames = 10000;
  static constexpr int kFrameGrowth = 10;
  static constexpr int kInitialFrames = 1000;
  // Items the value stack may hold.
  static constexpr int kMaxValues = 1000000;
  // Open loops beyond which opening one is "Stack overflow: Too many open
  // loops"; the stack grows by kLoopGrowth.
  static constexpr int kMaxLoops = 100;
  static constexpr int kLoopGrowth = 10;

  struct TCallFrame {
    TVrcProcedure* Procedure = nullptr;  // none for a job band
    TVrcBand* Band = nullptr;            // none for a procedure
    // Whose variables p-codes 6 and 7 name.
    TVrcModule* Module = nullptr;
    // Value-stack height at the call, the arguments included.
    int StackHeight = 0;
    int32_t ReturnAddress = 0;
    // The caller's values of the callee's locals (array locals excepted),
    // given back on return.
    std::vector<TZelDataValue> SavedLocals;
    // Loops open at the call: those opened since close on return.
    int LoopHeight = 0;
  };
  struct TTryFrame {
    int CallLevel = 0;  // frames in use at entry
    int32_t Handler = 0;
    int32_t End = 0;
    int StackHeight = 0;
    int32_t BodyStart = 0;  // the first instruction of the protected part
    // An except part with a finally part after it runs inside a frame of
    // its own, left when the run reaches the finally part (here) at
    // CallLevel; 0 for the frames of try instructions.
    int32_t LeaveAt = 0;
    // Loops open at entry: a caught error closes those opened since.
    int LoopHeight = 0;
  };

  TVrcMachine();
  TVrcMachine(const TVrcMachine&) = delete;
  TVrcMachine& operator=(const TVrcMachine&) = delete;
  ~TVrcMachine();

  // Every frame returned (locals given back), stacks emptied, position 0.
  void Reset();

  TVrcValueStack& ValueStack() { return FValueStack; }
  int32_t CurrentAddress() const { return FCurrentAddress; }
  void SetCurrentAddress(int32_t Value) { FCurrentAddress = Value; }
  int CallStackTop() const { return int(FCallStack.size()); }
  int TryStackTop() const { return int(FTryStack.size()); }
  TCallFrame* TopFrame() { return FCallStack.empty() ? nullptr : &FCallStack.back(); }
  TVrcProcedure* ActiveProcedure() const { return FCallStack.empty() ? nullptr : FCallStack.back().Procedure; }
  const TTryFrame& TopTry() const { return FTryStack.back(); }

  // Pushes a frame, saves and initialises the procedure's locals and
  // continues at its address.
  void CallUserProcedure(TVrcProcedure* Procedure, TVrcModule* Module);
  // Pushes a frame for a job band (no procedure, no locals) and continues
  // at Address.
  void CallJobBand(TVrcBand* Band, int32_t Address);
  // Pops the top frame: its locals get their saved values back and the run
  // continues at its return position.
  void Return();
  // Returns frames until Level are in use.
  void CutCallStack(int Level);
  void EnterTryBlock(int32_t Handler, int32_t End, int32_t BodyStart, int32_t LeaveAt = 0);
  void LeaveTryBlock();
  // Try frames in use that have a LeaveAt position.
  int LeavePoints() const { return FLeavePoints; }

  // ---- FOR EACH loops ----
  void EnterLoop(std::unique_ptr<TVrcForEachLoop> Loop);
  // Frees the innermost loop.
  void LeaveLoop();
  // The innermost loop; none when none is open.
  TVrcForEachLoop* GetActiveLoop() const { return FLoopStack.empty() ? nullptr : FLoopStack.back().get(); }
  int LoopStackTop() const { return int(FLoopStack.size()); }
  TVrcForEachLoop* GetLoop(int Index) const { return FLoopStack[size_t(Index)].get(); }
  // Frees loops until Level are open.
  void CutLoopStack(int Level);

  // Parameter i (0-based) of the top call.
  TZelDataValue& GetParameterDataValue(int Index);
  const TZelDataType* GetParameterDataType(int Index);
  void StepBack() { FCurrentAddress -= 2; }

 private:
  // "Stack overflow" when a stack of Size frames in use with room for
  // Capacity must grow beyond the limit.
  static void Grow(int Size, int& Capacity);

  std::vector<TCallFrame> FCallStack;
  int FCallCapacity = kInitialFrames;
  std::vector<TTryFrame> FTryStack;
  int FTryCapacity = kInitialFrames;
  int FLeavePoints = 0;
  std::vector<std::unique_ptr<TVrcForEachLoop>> FLoopStack;
  int FLoopCapacity = 0;
  TVrcValueStack FValueStack;
  int32_t FCurrentAddress = 0;
};

class TVrcInterpreter {
 public:
  // Evaluations nested at one time.
  static constexpr int kMaxEvaluationDepth = 64;
  // The default budget of a scalar or Boolean evaluation.
  static constexpr int64_t kDefaultEvaluationLimit = 10000000;

  TVrcInterpreter();
  TVrcInterpreter(const TVrcInterpreter&) = delete;
  TVrcInterpreter& operator=(const TVrcInterpreter&) = delete;
  ~TVrcInterpreter();

  // Machine reset, idle, no program, no context.
  void Reset();

  TVrcMachine& Machine() { return *FMachine; }
  TVrcProgram* Program() const { return FProgram; }
  TVrcContext* Context() const { return FContext; }
  TVrcDebugMode DebugMode() const { return FDebugMode; }
  TVrcDebugState DebugState() const { return FDebugState; }

  // Instructions a scalar or Boolean evaluation may run, the procedures it
  // calls included; 0 for no limit.
  int64_t EvaluationLimit() const { return FEvaluationLimit; }
  void SetEvaluationLimit(int64_t Value) { FEvaluationLimit = Value; }
  // The same for Run and statement blocks (no limit by default).
  int64_t RunLimit() const { return FRunLimit; }
  void SetRunLimit(int64_t Value) { FRunLimit = Value; }

  // Statements: the value stack must end empty (engine error 161).
  void EvaluateStatements(int ObjectId, const AnsiString& TokenStream, TVrcContext* Context);
  // One value must remain (engine error 161). With a ResultType other than
  // the value's the value is converted into Result; the type Result holds
  // is answered.
  const TZelDataType* EvaluateScalarExpression(int ObjectId, const AnsiString& TokenStream,
                                               const TZelDataType* ResultType, TZelDataValue& Result,
                                               TVrcContext* Context);
  // True when the one remaining value is a non-zero integer.
  bool EvaluateBooleanExpression(int ObjectId, const AnsiString& TokenStream, TVrcContext* Context);

  // Finds the procedure in the first of the comma-separated units that has
  // it and makes it ready to run; the program's module variables get their
  // defaults. The program must stay until the run ends or Reset drops it:
  // the frames of a suspended run give their procedures' locals back.
  void StartProcedure(const String& ProcedureName, TVrcContext* Context, const String& AccessibleUnits,
                      TVrcProgram* Program);
  // Runs until the procedure returns (idle again) or, in a stepping mode, a
  // line marker stops it (`tdsBreaked`; the next Run goes on).
  void Run(TVrcDebugMode Mode);
  // The shortcuts for the language's integers and Booleans (the inner loop
  // and the direct reads and writes of their records); on by default. Off,
  // every instruction takes the general path: the tests run the same code
  // both ways and compare.
  bool Shortcuts() const { return FShortcuts; }
  void SetShortcuts(bool Value) { FShortcuts = Value; }
  // Prints the job of Program through the printout: the main part, the
  // footer measured, the prologue, and a footer, new page and header
  // whenever the page is full, then the last page's footer. "Job not
  // found" / "Not a job" as plain exceptions. The context serves the job's
  // built-ins and carries the current printout for the job's duration.
  void PrintJob(const String& JobName, TVrcProgram* Program, TVrcContext* Context);
  void SetPrintingCallbacks(TVrcPrintStringProc PrintStringProc, TVrcMeasureStringProc MeasureStringProc,
                            TVrcNewPageProc NewPageProc, TVrcGetSheetSizeProc GetSheetSizeProc,
                            TVrcSetFont SetFontProc);
  TVrcPrintout& Printout() { return *FPrintout; }

  // Instructions the last Run executed.
  int64_t InstructionCount() const { return FInstructionCount; }
  void GetCurrentSourceLocation(uint16_t& UnitId, int32_t& Line) const {
    UnitId = FCurrentUnitId;
    Line = FCurrentLineNo;
  }

 private:
  enum TEvalMode { emStatements, emScalar, emBoolean };
  // The state of one run of the loop: Run's or an evaluation's.
  struct TRun;
  // An error passed on after the finally part of a try block without except
  // runs; it is raised again when the run reaches End at CallLevel.
  struct TPendingError {
    int CallLevel;
    int32_t End;
    int TryLevel;
    std::exception_ptr Error;
  };

  void Execute(TRun& R);
  // Handles an engine error raised at the current position; false when no
  // try block takes it.
  bool Catch(TRun& R, std::exception_ptr Error);
  static int32_t BlockEnd(TRun& R, const TVrcMachine::TTryFrame& Frame);
  void Evaluate(TEvalMode Mode, const AnsiString& TokenStream, TVrcContext* Context,
                const TZelDataType* ResultType, TZelDataValue* Result, bool* Truth,
                const TZelDataType** AnswerType);
  void InitModuleVariables(TVrcProgram& Program);
  // Runs one band of the job to its return (the main part for no band).
  void RunJobBand(TVrcJob& Job, TVrcBand* Band, TVrcProgram& Program, TVrcContext* Context);
  // Runs the band of that kind when the job has one, with its EndBand; a
  // band that does not fit is cut off.
  void PrintFixedBand(TVrcJob& Job, TVrcBandKind Kind, TVrcProgram& Program, TVrcContext* Context);
  // After an error: idle, stacks empty, no program or context.
  void Abandon();

  TVrcContext* FContext = nullptr;
  std::unique_ptr<TVrcMachine> FMachine;
  std::unique_ptr<TVrcPrintout> FPrintout;
  TVrcProgram* FProgram = nullptr;
  TVrcDebugMode FDebugMode = tdmNone;
  int FStepOverStackLevel = 0;
  TVrcDebugState FDebugState = tdsNone;
  uint16_t FCurrentUnitId = 0;
  int32_t FCurrentLineNo = 0;
  int64_t FEvaluationLimit = kDefaultEvaluationLimit;
  int64_t FRunLimit = 0;
  int FEvaluationDepth = 0;
  int64_t FInstructionCount = 0;
  bool FShortcuts = true;
  // The started procedure's errors waiting for their finally parts: kept
  // while a stepping Run stops inside such a part.
  std::vector<TPendingError> FPending;
};
