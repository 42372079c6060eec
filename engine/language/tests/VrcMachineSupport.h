// The machine tests' world: the compiler tests' library and catalog plus a
// "Probe" default class whose members show the machine's inside (the value
// stack's height at a call, a counter code can raise), an accessor set
// over stored-table record buffers, and helpers that compile and run.
#pragma once

#include <map>
#include <vector>

#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/VrcCompilerProgramSupport.h"
#include "engine/storage/tables/ZelRelation.h"

namespace vrctest {

// A built-in whose body is a function of the stack: it gets the stack with
// its arguments on top of the result slot and leaves just the slot.
class LambdaProcedure : public TVrcBuiltInProcedure {
 public:
  using Body = std::function<void(TVrcValueStack&)>;
  LambdaProcedure(const String& Name, const TZelDataType* Result, Body F)
      : TVrcBuiltInProcedure(0, Name, Result, {cmaStatic}, u""), body_(std::move(F)) {}
  void ExecuteStatic(TVrcContext&, const TVrcClass*, TVrcValueStack& Stack) override { body_(Stack); }

 private:
  Body body_;
};

// Column values read from and written to one record buffer per relation,
// through the relation's own typed access.
class RecordAccessors : public TVrcAccessorSetLink {
 public:
  // The relation and the buffer its current record lives in.
  void Bind(TZelRltnIdx RltnIdx, TZelRelation* Relation, void* Buffer) { slots_[RltnIdx] = {Relation, Buffer}; }

  TZelRltnIdx PrimaryRltnIdx() const override { return primary_; }
  void SetPrimaryRltnIdx(TZelRltnIdx RltnIdx) override { primary_ = RltnIdx; }
  const void* SwitchRecBuffer(TZelRltnIdx RltnIdx, const void* Buffer) override {
    Slot& s = slots_.at(RltnIdx);
    const void* old = s.Buffer;
    s.Buffer = const_cast<void*>(Buffer);
    return old;
  }
  void UnswitchRecBuffer(TZelRltnIdx RltnIdx, const void* OldBuffer) override {
    slots_.at(RltnIdx).Buffer = const_cast<void*>(OldBuffer);
  }
  const TZelDataType* ColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const override {
    auto it = slots_.find(RltnIdx);
    if (it == slots_.end() || ColumnNo < 1 || ColumnNo > it->second.Relation->GetColumnCount()) return nullptr;
    return it->second.Relation->GetColumnDef(ColumnNo)->DataType;
  }
  void GetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, TZelDataValue& Value) override {
    Slot& s = slots_.at(RltnIdx);
    s.Relation->GetValue(s.Buffer, ColumnNo, Value, ColumnDataType(RltnIdx, ColumnNo));
  }
  void SetValue(TZelRltnIdx RltnIdx, int16_t ColumnNo, const TZelDataValue& Value,
                const TZelDataType* DataType) override {
    Slot& s = slots_.at(RltnIdx);
    if (const int16_t r = s.Relation->PutValue(s.Buffer, ColumnNo, Value, DataType); r < 0)
      throw EZelEngine(r < 0 ? int16_t(-r) : r, {});
  }

 private:
  struct Slot {
    TZelRelation* Relation;
    void* Buffer;
  };
  std::map<TZelRltnIdx, Slot> slots_;
  TZelRltnIdx primary_ = 0;
};

class MachineTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    const TZelDataType* integer = VrcType(ctBigInt);
    auto probe = std::make_unique<TVrcClass>(u"Probe", true, nullptr, u"Sonde");
    // Depth: the value stack's height below the call's result slot.
    probe->AddProcedure(std::make_unique<LambdaProcedure>(u"Depth", integer, [integer](TVrcValueStack& S) {
      integer->SetInteger(S.ReplaceEmptyStackItem(-1, integer), S.Height() - 1);
    }));
    // Mark(n): adds n to the test's counter.
    auto mark = std::make_unique<LambdaProcedure>(u"Mark", nullptr, [this](TVrcValueStack& S) {
      marks_ = int64_t(uint64_t(marks_) + uint64_t(S.GetStackDataType(-1)->GetInteger(S.GetStackDataValue(-1))));
      S.Pop(1);
    });
    auto list = std::make_unique<TKxObjectList<TVrcParameter>>();
    list->Add(std::make_unique<TVrcParameter>(u"n", integer, tppIn));
    mark->SetParameters(std::move(list));
    probe->AddProcedure(std::move(mark));
    // Raise: engine error 178, as a failing statement gives it.
    probe->AddProcedure(std::make_unique<LambdaProcedure>(
        u"Raise", nullptr, [](TVrcValueStack&) { throw EZelEngine(err::kDivisionByZero, {}); }));
    Lib().AddClass(std::move(probe));
    context_ = std::make_unique<TVrcContext>(&Lib(), &accessors_);
    for (TZelRltnIdx r : {kPerson, kJob}) {
      buffers_[r].assign(size_t(Cat().Table(r).GetRecordSize()), 0);
      accessors_.Bind(r, &Cat().Table(r), buffers_[r].data());
    }
  }
  void TearDown() override {
    interpreter_.Reset();
    program_.reset();
    context_.reset();
    ProgramTest::TearDown();
  }

  // Compiles the module "M" into the fresh program, starts Main and runs it
  // to its end.
  void RunModule(const String& Source, TVrcDebugMode Mode = tdmRun) {
    Load({{u"M.vrc", u"", u"", Source}});
    interpreter_.StartProcedure(u"Main", context_.get(), u"M", program_.get());
    interpreter_.Run(Mode);
  }
  // A new program of the units.
  TVrcProgram& Load(TVrcUnitList Units) {
    interpreter_.Reset();
    program_ = std::make_unique<TVrcProgram>();
    CompileUnits(std::move(Units), program_.get());
    return *program_;
  }
  TVrcProgram& Loaded() { return *program_; }
  // A module variable of the last unit.
  TVrcVariable& Var(const String& Name) {
    TVrcModule* m = program_->ActiveModule();
    const int i = m->FindGlobalVariable(Name);
    EXPECT_GE(i, 0) << os::StringToUtf8(Name);
    return *m->GetVariable(i);
  }
  int64_t IntVar(const String& Name) {
    TVrcVariable& v = Var(Name);
    return v.DataType()->GetInteger(*v.DataValuePtr());
  }
  String StrVar(const String& Name) {
    TVrcVariable& v = Var(Name);
    return TZelDataType::GetWideString(v.DataType(), *v.DataValuePtr());
  }
  // A scalar expression compiled alone and evaluated; its value as text.
  String EvalText(const String& Text, const TZelDataType** Type = nullptr) {
    langtest::Val result(VrcType(ctWideString));
    const TZelDataType* t = nullptr;
    const AnsiString tokens = Scalar(Text);
    TZelValueGuard value(VrcType(ctBigInt));
    t = interpreter_.EvaluateScalarExpression(0, tokens, nullptr, value.Value, context_.get());
    if (Type) *Type = t;
    String s;
    t->ConvertToString(value.Value, s);
    t->DoneValue(value.Value);
    TZelDataType::InitValue(value.Value);
    return s;
  }
  // The engine error code or the plain message Fn raises; "" when none.
  template <class F>
  static std::string ErrorOf(F&& Fn) {
    return langtest::EngineErrorOf(std::forward<F>(Fn));
  }

  RecordAccessors accessors_;
  std::map<TZelRltnIdx, std::vector<uint8_t>> buffers_;
  std::unique_ptr<TVrcContext> context_;
  std::unique_ptr<TVrcProgram> program_;
  TVrcInterpreter interpreter_;
  int64_t marks_ = 0;
};

}  // namespace vrctest
