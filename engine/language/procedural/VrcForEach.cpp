#include "engine/language/procedural/VrcForEach.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/language/procedural/VrcObjects.h"
#include "engine/language/procedural/VrcPCodes.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "platform/os/OsFormat.h"

using namespace vrc::pcode;

namespace {

[[noreturn]] void Defect() { throw Exception(u"Program is defect"); }

String RefusalText(const String& What) { return u"FOR EACH cannot search by " + What; }

// Ends a scan that only looks for what the clause may not hold.
struct TRefused {};


// One operand of the rebuild: a value (a factor, or an expression of
// several) or a condition. In a check only the kind is kept.
struct Item {
  bool IsCondition = false;
  std::unique_ptr<TZelFactor> Factor;
  std::unique_ptr<TZelExpression> Expression;
  std::unique_ptr<TZelSearchCondition> Condition;
};

std::unique_ptr<TZelFactor> AsFactor(Item& I) {
  if (I.Factor) return std::move(I.Factor);
  return TZelSimpleFactor::CreateExpression(std::move(I.Expression));
}

std::unique_ptr<TZelExpression> AsExpression(Item& I) {
  if (I.Expression) return std::move(I.Expression);
  return TZelExpression::CreateSimple(TZelTerm::CreateSimple(std::move(I.Factor)));
}

std::unique_ptr<TZelSearchCondition> OneFactor(std::unique_ptr<TZelBooleanFactor> Factor) {
  return TZelSearchCondition::CreateSimple(TZelBooleanTerm::CreateSimple(std::move(Factor)));
}

// Reads the clause instruction by instruction; with Build the operands
// become trees.
class Rebuild {
 public:
  Rebuild(TVrcProgram& Program, bool Build) : FProgram(Program), FBuild(Build) {}

  const std::vector<TZelRltnIdx>* Listed = nullptr;
  TZelAccessorSet* Set = nullptr;
  const TVrcForEachLoop::TVariableReader* Variables = nullptr;
  const TVrcForEachLoop::TColumnReader* Columns = nullptr;
  TZelSqlVariableList* VariableList = nullptr;

  // Set: a refusal is written here and ends the scan quietly.
  String* RefusalOut = nullptr;
  // Set: the code read is a SELECT INTO's select element, a value ending at
  // its store (10) instead of a condition ending at a 24.
  bool ElementOnly = false;
  // Names the SQL variables the values are held in; the element's differ
  // from the condition's, so that preparing one cannot retype the other's.
  String VariablePrefix = u"ForEach.";

  // The position of the clause's 24; with StopAt above 0 the clause may end
  // there instead (while it is being compiled).
  int32_t Run(int32_t Start, int32_t StopAt = 0) {
    int32_t pos = Start;
    int64_t furthestJump = 0;
    for (;;) {
      const int32_t at = pos;
      if (StopAt > 0 && at == StopAt) return at;
      const uint16_t code = Word(pos);
      switch (code) {
        case pcNextRow: {
          if (ElementOnly) throw Exception(u"Assignment expected");
          if (furthestJump > at) Defect();
          if (FStack.size() > 1 || (FStack.size() == 1 && !FStack.back().IsCondition)) Defect();
          return at;
        }
        case pcLiteral: Literal(pos); break;
        case pcPushLocal: case pcPushParameter: case pcPushModuleVar:
        case pcPushLocalRef: case pcPushParameterRef: case pcPushModuleVarRef: {
          // By value or by reference, the clause reads the value.
          const uint16_t index = Word(pos), count = Word(pos);
          if (count != 0) Refuse(u"an array element");
          Variable(uint16_t(code & ~1u), index);
          break;
        }
        case pcStore:
          if (!ElementOnly) Refuse(u"an assignment");
          if (furthestJump > at || FStack.size() != 1 || FStack.back().IsCondition) Defect();
          return at;
        case pcCallUser: case pcDotProcedure: case pcEmptySlot: Refuse(u"a procedure call");
        case pcCallBuiltIn: case pcResultSlot: Refuse(u"a member of a class");
        case pcChoice: Refuse(u"a choice");
        case pcActiveObject: Refuse(u"the active object");
        case pcColumn: {
          const uint16_t relation = Word(pos), column = Word(pos);
          Column(TZelRltnIdx(relation), int16_t(column));
          break;
        }
        case pcJumpIfTrueKeep: case pcJumpIfFalseKeep: {
          // The short cut of and/or: the rebuilt condition decides both
          // sides itself. The jump must land inside the clause, after it.
          const int32_t offset = Long(pos);
          const int64_t target = int64_t(pos) + offset;
          if (offset < 0 || FStack.empty()) Defect();
          furthestJump = std::max(furthestJump, target);
          break;
        }
        default:
          if (code >= pcAdd && code <= pcDivide) {
            Binary(code);
          } else if (code == pcAnd || code == pcOr) {
            Logical(code);
          } else if (code == pcNot) {
            Item& top = Top(1);
            if (!top.IsCondition) Defect();
            if (FBuild) top.Condition = OneFactor(TZelBooleanFactor::CreateSearchCondition(std::move(top.Condition), true));
          } else if (code >= pcEqual && code <= pcNotEqual) {
            Comparison(code);
          } else {
            Defect();
          }
      }
    }
  }

  [[noreturn]] void Refuse(const String& What) {
    if (RefusalOut) {
      *RefusalOut = RefusalText(What);
      throw TRefused();
    }
    throw EZelEngine(zel::err::kInvalidSearchCondition, {RefusalText(What)});
  }

  // Preparing gives a variable compared with a column the column's type,
  // which empties it: the values taken at the opening go in again.
  void RestoreValues() {
    for (auto& [variable, value] : FHeld) {
      if (!variable->DataType()) continue;
      variable->SetValue(value->Value, value->Type());
    }
  }

  std::unique_ptr<TZelSearchCondition> Result() {
    return FStack.empty() ? nullptr : std::move(FStack.back().Condition);
  }
  std::unique_ptr<TZelExpression> ElementResult() {
    if (FStack.size() != 1 || FStack.back().IsCondition) Defect();
    return AsExpression(FStack.back());
  }

 private:
  void Need(int32_t Position, int32_t Bytes) const {
    if (Position < 1 || int64_t(Position) - 1 + Bytes > FProgram.Size()) Defect();
  }
  uint16_t Word(int32_t& Position) const {
    Need(Position, 2);
    uint16_t w;
    std::memcpy(&w, FProgram.CodeData() + (Position - 1), 2);
    Position += 2;
    return w;
  }
  int32_t Long(int32_t& Position) const {
    Need(Position, 4);
    int32_t l;
    std::memcpy(&l, FProgram.CodeData() + (Position - 1), 4);
    Position += 4;
    return l;
  }
  // The N-th item from the top (1 the top); "Program is defect" when the
  // stack holds fewer.
  Item& Top(size_t N) {
    if (FStack.size() < N) Defect();
    return FStack[FStack.size() - N];
  }
  void PushFactor(std::unique_ptr<TZelFactor> Factor) {
    Item item;
    item.Factor = std::move(Factor);
    FStack.push_back(std::move(item));
  }

  void Literal(int32_t& Pos) {
    const TZelDataType* type = nullptr;
    TZelDataValue value;
    try {
      type = FProgram.ExtractLiteralType(Pos);
      FProgram.ExtractLiteral(Pos, type, value);
    } catch (const Exception&) {
      Defect();
    }
    std::unique_ptr<TZelFactor> factor;
    if (FBuild) factor = TZelSimpleFactor::CreateLiteral(value, type);
    type->DoneValue(value);
    PushFactor(std::move(factor));
  }

  void Variable(uint16_t Kind, uint16_t Index) {
    if (!FBuild) {
      PushFactor(nullptr);
      return;
    }
    const TZelDataType* type = nullptr;
    const TZelDataValue* value = nullptr;
    (*Variables)(Kind, Index, type, value);
    if (!type || !value) Defect();
    if (dynamic_cast<const TVrcClass*>(type)) Refuse(u"an object");
    const char16_t* prefix = Kind == pcPushLocal ? u"L" : Kind == pcPushParameter ? u"P" : u"M";
    PushFactor(Held(os::Format(u"%s%s%d", VariablePrefix.c_str(), prefix, int(Index)), type, *value));
  }

  void Column(TZelRltnIdx RltnIdx, int16_t ColumnNo) {
    if (!FBuild) {
      PushFactor(nullptr);
      return;
    }
    if (std::find(Listed->begin(), Listed->end(), RltnIdx) != Listed->end()) {
      TZelRelation* relation = Set->GetAccessor(RltnIdx)->Relation();
      if (ColumnNo < 1 || ColumnNo > relation->GetColumnCount()) Defect();
      PushFactor(TZelSimpleFactor::CreateBoundColumn(relation->GetColumnDef(ColumnNo)->Name, RltnIdx, ColumnNo));
      return;
    }
    // Another loop's or the context's row: its value now.
    const TZelDataType* type = nullptr;
    TZelDataValue value;
    TZelDataType::InitValue(value);
    if (!(*Columns)(RltnIdx, ColumnNo, type, value) || !type) Defect();
    zel::TZelValueGuard guard(type);
    guard.Value = value;
    PushFactor(Held(os::Format(u"%sC%d.%d", VariablePrefix.c_str(), int(RltnIdx), int(ColumnNo)), type, guard.Value));
  }

  // A parameter factor over a variable of the list holding Value.
  std::unique_ptr<TZelFactor> Held(const String& Name, const TZelDataType* Type, const TZelDataValue& Value) {
    if (!VariableList->FindVariable(Name)) {
      auto variable = std::make_unique<TZelSqlVariable>(Name, Type);
      variable->SetValue(Value, Type);
      auto copy = std::make_unique<zel::TZelValueGuard>(Type);
      Type->Assign(copy->Value, Value, Type);
      FHeld.push_back({variable.get(), std::move(copy)});
      VariableList->AddVariable(std::move(variable));
    }
    auto factor = std::make_unique<TZelSimpleFactor>();
    factor->SetParameterName(Name);
    factor->SetVariables(VariableList);
    return factor;
  }

  // The two top items, both conditions or both values.
  std::pair<Item&, Item&> Operands(bool Conditions) {
    Item& left = Top(2);
    Item& right = Top(1);
    if (left.IsCondition != Conditions || right.IsCondition != Conditions) Defect();
    return {left, right};
  }
  // The two top items give way to Result.
  void Replace(Item Result) {
    FStack.pop_back();
    FStack.back() = std::move(Result);
  }

  void Binary(uint16_t Code) {
    auto [left, right] = Operands(false);
    Item result;
    if (FBuild) {
      static constexpr TZelDataBinaryOperator kOperators[] = {dboPlus, dboMinus, dboMultiply, dboDivide};
      const TZelDataBinaryOperator op = kOperators[Code - pcAdd];
      if (op == dboPlus || op == dboMinus) {
        auto e = TZelExpression::CreateSimple(TZelTerm::CreateSimple(AsFactor(left)));
        e->SetBinaryOperator(op);
        e->SetExpression(TZelExpression::CreateSimple(TZelTerm::CreateSimple(AsFactor(right))));
        result.Expression = std::move(e);
      } else {
        auto t = TZelTerm::CreateSimple(AsFactor(left));
        t->SetBinaryOperator(op);
        t->SetTerm(TZelTerm::CreateSimple(AsFactor(right)));
        result.Expression = TZelExpression::CreateSimple(std::move(t));
      }
    }
    Replace(std::move(result));
  }

  void Comparison(uint16_t Code) {
    auto [left, right] = Operands(false);
    Item result;
    result.IsCondition = true;
    if (FBuild) {
      static constexpr TZelComparisonOperator kOperators[] = {tcoEqual,   tcoLess,           tcoLessOrEqual,
                                                              tcoGreater, tcoGreaterOrEqual, tcoUnequal};
      auto factor = std::make_unique<TZelBooleanFactor>();
      factor->SetExpressionLeft(AsExpression(left));
      factor->SetComparisonOperator(kOperators[Code - pcEqual]);
      factor->SetExpressionRight(AsExpression(right));
      result.Condition = OneFactor(std::move(factor));
    }
    Replace(std::move(result));
  }

  void Logical(uint16_t Code) {
    auto [left, right] = Operands(true);
    Item result;
    result.IsCondition = true;
    if (FBuild) {
      if (Code == pcAnd) {
        result.Condition = TZelSearchCondition::AppendFactor(std::move(left.Condition), std::move(right.Condition));
      } else {
        result.Condition = OneFactor(TZelBooleanFactor::CreateSearchCondition(std::move(left.Condition), false));
        result.Condition->SetSearchCondition(
            OneFactor(TZelBooleanFactor::CreateSearchCondition(std::move(right.Condition), false)));
      }
    }
    Replace(std::move(result));
  }

  TVrcProgram& FProgram;
  bool FBuild;
  std::vector<Item> FStack;
  std::vector<std::pair<TZelSqlVariable*, std::unique_ptr<zel::TZelValueGuard>>> FHeld;
};

}  // namespace

TVrcForEachLoop::~TVrcForEachLoop() {
  FPlan.reset();
  FCondition.reset();
}

int32_t TVrcForEachLoop::CheckCondition(TVrcProgram& Program, int32_t Start) {
  Rebuild check(Program, false);
  return check.Run(Start);
}

String TVrcForEachLoop::FindRefusal(TVrcProgram& Program, int32_t Start, int32_t End) {
  String refusal;
  Rebuild check(Program, false);
  check.RefusalOut = &refusal;
  try {
    check.Run(Start, End);
  } catch (const TRefused&) {
  }
  return refusal;
}

std::unique_ptr<TVrcForEachLoop> TVrcForEachLoop::Open(TZelCatalog& Catalog, TVrcLibrary* Library,
                                                       const std::vector<TZelRltnIdx>& Relations,
                                                       TVrcProgram& Program, int32_t ConditionStart,
                                                       const TVariableReader& Variables, const TColumnReader& Columns,
                                                       int32_t& End) {
  if (Relations.empty()) Defect();
  std::unique_ptr<TVrcForEachLoop> loop(new TVrcForEachLoop());
  loop->FSet = std::make_unique<TZelAccessorSet>(&Catalog, false);
  for (const TZelRltnIdx r : Relations) {
    TZelRelation* relation = r >= 1 && r <= TZelAccessorSet::kSlots ? Catalog.GetRelation(r) : nullptr;
    if (!relation || loop->FSet->GetAccessor(r)) Defect();
    auto accessor = std::make_unique<TZelAccessor>(relation, u"ForEachFrom");
    accessor->SetName(u"ForEachFrom");
    loop->FSet->AddAccessor(std::move(accessor));
  }
  loop->FLink = std::make_unique<vrc::AccessorSetLink>(*loop->FSet);
  loop->FContext = std::make_unique<TVrcContext>(Library, loop->FLink.get());
  loop->FVariables = std::make_unique<TZelSqlVariableList>();

  // A clause that is refused or defect is found before anything is built.
  End = CheckCondition(Program, ConditionStart);
  Rebuild rebuild(Program, true);
  rebuild.Listed = &Relations;
  rebuild.Set = loop->FSet.get();
  rebuild.Variables = &Variables;
  rebuild.Columns = &Columns;
  rebuild.VariableList = loop->FVariables.get();
  rebuild.Run(ConditionStart);
  loop->FCondition = rebuild.Result();
  if (loop->FCondition) {
    loop->FCondition->Optimize();
    loop->FCondition->Prepare(loop->FContext.get(), TZelPrepareOptions());
    rebuild.RestoreValues();
  }

  loop->FPlan = std::make_unique<TZelQueryExecutionPlan>(&Catalog);
  loop->FPlan->BeginBuild(loop->FSet.get());
  for (size_t i = 0; i < Relations.size(); ++i) {
    loop->FPlan->AddRelation(Relations[i]);
    if (i > 0) loop->FPlan->AddOperator(tjtCrossJoin, nullptr);
  }
  loop->FPlan->EndBuild();
  loop->FPlan->SetSearchCondition(loop->FCondition.get());
  loop->FPlan->Reset();
  return loop;
}

TVrcForEachLoop::TSelectInto TVrcForEachLoop::ReadSelectInto(TVrcProgram& Program, int32_t Start) {
  TSelectInto select;
  select.Element = Start;
  Rebuild check(Program, false);
  check.ElementOnly = true;
  int32_t pos = check.Run(Start) + 2;
  const auto word = [&]() -> uint16_t {
    if (pos < 1 || int64_t(pos) + 1 > Program.Size()) Defect();
    const uint16_t w = Program.ExtractWord(pos);
    return w;
  };
  select.Kind = word();
  select.First = word();
  select.Second = word();
  // The compiler pops the assignment's value: one.
  if (word() != pcPop || word() != 1) Defect();
  select.Relation = TZelRltnIdx(word());
  select.Condition = pos;
  select.End = CheckCondition(Program, pos) + 2;
  return select;
}

std::unique_ptr<TVrcForEachLoop> TVrcForEachLoop::OpenSelect(TZelCatalog& Catalog, TVrcLibrary* Library,
                                                             TVrcProgram& Program, const TSelectInto& Select,
                                                             const TVariableReader& Variables,
                                                             const TColumnReader& Columns) {
  const std::vector<TZelRltnIdx> relations{Select.Relation};
  int32_t end = 0;
  std::unique_ptr<TVrcForEachLoop> loop =
      Open(Catalog, Library, relations, Program, Select.Condition, Variables, Columns, end);
  Rebuild rebuild(Program, true);
  rebuild.ElementOnly = true;
  rebuild.VariablePrefix = u"Select.";
  rebuild.Listed = &relations;
  rebuild.Set = loop->FSet.get();
  rebuild.Variables = &Variables;
  rebuild.Columns = &Columns;
  rebuild.VariableList = loop->FVariables.get();
  rebuild.Run(Select.Element);
  loop->FElement = rebuild.ElementResult();
  loop->FElement->Prepare(loop->FContext.get(), TZelPrepareOptions());
  rebuild.RestoreValues();
  return loop;
}

std::unique_ptr<zel::TZelValueGuard> TVrcForEachLoop::LastElementValue() {
  std::unique_ptr<zel::TZelValueGuard> last;
  while (Next()) {
    auto value = std::make_unique<zel::TZelValueGuard>(FElement->DataType());
    FElement->Calculate(value->Value);
    last = std::move(value);
  }
  return last;
}
