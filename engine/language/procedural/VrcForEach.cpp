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

// Ends a scan that only looks for what the clause may not hold.
struct TRefused {};

// One operand of the rebuild: a value (a factor, or an expression of
// several) or a condition. In a check only the kind is kept. Start is the
// position of its first code, Jump the furthest target of the and/or short
// cuts inside it.
struct Item {
  bool IsCondition = false;
  int32_t Start = 0;
  int64_t Jump = 0;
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

// What a read is:
// - ForEach: a FOR EACH clause, ending at its 24; what it may not hold is
//   refused;
// - Element: a SELECT INTO's select element, ending at the store the
//   compiler writes after it ("Assignment expected" at anything else);
// - Condition: a SELECT INTO's condition, which nothing closes: it ends at
//   the first code it cannot hold, the code that runs next.
enum class TRead { ForEach, Element, Condition };

// Reads the code instruction by instruction; with Build the operands
// become trees.
class Rebuild {
 public:
  Rebuild(TVrcProgram& Program, bool Build) : FProgram(Program), FBuild(Build) {}

  TRead Read = TRead::ForEach;
  const std::vector<TZelRltnIdx>* Listed = nullptr;
  TZelAccessorSet* Set = nullptr;
  const TVrcForEachLoop::TVariableReader* Variables = nullptr;
  const TVrcForEachLoop::TColumnReader* Columns = nullptr;
  TZelSqlVariableList* VariableList = nullptr;
  // Set: the trees are for a statement's query over this one relation: its
  // columns are named, and the values read become the query's parameters
  // (instead of variables of VariableList).
  TZelRelation* NamedRelation = nullptr;
  TVrcForEachLoop::TSelectIntoQuery* Query = nullptr;

  // Set: a refusal is written here and ends the scan quietly.
  String* RefusalOut = nullptr;
  // Who refuses: the refusal's text begins with it.
  String Refuser = u"FOR EACH";

  // Where the read ends: the position of a FOR EACH clause's 24, of the
  // select element's store, or where the code after a SELECT INTO's
  // condition begins. With StopAt above 0 the read may end there instead
  // (while the code is being compiled, or built after a check found its
  // end).
  int32_t Run(int32_t Start, int32_t StopAt = 0) {
    int32_t pos = Start;
    for (;;) {
      const int32_t at = pos;
      if (StopAt > 0 && at == StopAt) return at;
      // A SELECT INTO may be the last code of a block.
      if (Read != TRead::ForEach && int64_t(at) == FProgram.Size() + 1) return Stop(at, 0);
      const uint16_t code = Word(pos);
      switch (code) {
        case pcNextRow: {
          if (Read != TRead::ForEach) return Stop(at, code);
          if (FStack.size() > 1 || (FStack.size() == 1 && (!FStack.back().IsCondition || FStack.back().Jump > at)))
            Defect();
          return at;
        }
        case pcLiteral: Literal(at, pos); break;
        case pcPushLocal: case pcPushParameter: case pcPushModuleVar:
        case pcPushLocalRef: case pcPushParameterRef: case pcPushModuleVarRef: {
          // By value or by reference, the clause reads the value.
          const uint16_t index = Word(pos), count = Word(pos);
          if (count != 0) {
            if (Read != TRead::ForEach) return Stop(at, code);
            Refuse(u"an array element");
          }
          Variable(at, uint16_t(code & ~1u), index);
          break;
        }
        case pcColumn: {
          const uint16_t relation = Word(pos), column = Word(pos);
          Column(at, TZelRltnIdx(relation), int16_t(column));
          break;
        }
        case pcJumpIfTrueKeep: case pcJumpIfFalseKeep: {
          // The short cut of and/or: the rebuilt condition decides both
          // sides itself. The jump must land inside what is read, after it.
          const int32_t offset = Long(pos);
          if (offset < 0 || FStack.empty()) Defect();
          FStack.back().Jump = std::max(FStack.back().Jump, int64_t(pos) + offset);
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
          } else if (Read != TRead::ForEach) {
            return Stop(at, code);
          } else if (const char16_t* what = Refused(code)) {
            Refuse(what);
          } else {
            Defect();
          }
      }
    }
  }

  [[noreturn]] void Refuse(const String& What) {
    const String text = Refuser + u" cannot search by " + What;
    if (RefusalOut) {
      *RefusalOut = text;
      throw TRefused();
    }
    throw EZelEngine(zel::err::kInvalidSearchCondition, {text});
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
  // What a code stands for that a clause may not hold; none for a code
  // that is no expression's.
  static const char16_t* Refused(uint16_t Code) {
    switch (Code) {
      case pcStore: return u"an assignment";
      case pcCallUser: case pcDotProcedure: case pcEmptySlot: return u"a procedure call";
      case pcCallBuiltIn: case pcResultSlot: return u"a member of a class";
      case pcChoice: return u"a choice";
      case pcActiveObject: return u"the active object";
      default: return nullptr;
    }
  }

  // A SELECT INTO's element or condition ends before the code at At.
  int32_t Stop(int32_t At, uint16_t Code) {
    if (Read == TRead::Element) {
      if (Code != pcStore) throw Exception(u"Assignment expected");
      if (FStack.size() != 1 || FStack[0].IsCondition || FStack[0].Jump > At) Defect();
      return At;
    }
    // A statement leaves no value behind, but the code after it may begin
    // with a value the code at At takes: a repeat's until condition (19,
    // 20) or a for loop's next count (10). That value was read too; it is
    // no part of the condition and runs next.
    const size_t taken = Code == pcJumpIfTrue || Code == pcJumpIfFalse || Code == pcStore ? 1 : 0;
    if (!taken && InsideAnExpression(Code) && !FStack.empty()) {
      // An until's condition may push values before a code no condition
      // holds (a call, a member, an element): they begin the code after.
      // The select's condition is then the bottom item, whole and with its
      // short cuts inside it; a value, or a condition still waiting for
      // the right side of an and/or, belongs to the code after too.
      const int32_t next = FStack.size() > 1 ? FStack[1].Start : At;
      const size_t own = FStack[0].IsCondition && FStack[0].Jump <= next ? 1 : 0;
      const int32_t end = own ? next : FStack[0].Start;
      FStack.resize(own);
      return end;
    }
    if (FStack.size() < taken || FStack.size() > taken + 1) Defect();
    const size_t own = FStack.size() - taken;
    const int32_t end = taken ? FStack[own].Start : At;
    if (own == 1 && (!FStack[0].IsCondition || FStack[0].Jump > end)) Defect();
    FStack.resize(own);
    return end;
  }
  // Codes that stand inside an expression, after values it pushed: calls,
  // members, choices, the active object, an array element.
  static bool InsideAnExpression(uint16_t Code) {
    return Code != pcStore && (Refused(Code) || Code == pcPushLocal || Code == pcPushParameter ||
                               Code == pcPushModuleVar || Code == pcPushLocalRef || Code == pcPushParameterRef ||
                               Code == pcPushModuleVarRef);
  }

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
  void PushFactor(int32_t At, std::unique_ptr<TZelFactor> Factor) {
    Item item;
    item.Start = At;
    item.Factor = std::move(Factor);
    FStack.push_back(std::move(item));
  }

  void Literal(int32_t At, int32_t& Pos) {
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
    PushFactor(At, std::move(factor));
  }

  void Variable(int32_t At, uint16_t Kind, uint16_t Index) {
    if (!FBuild) {
      PushFactor(At, nullptr);
      return;
    }
    const TZelDataType* type = nullptr;
    const TZelDataValue* value = nullptr;
    (*Variables)(Kind, Index, type, value);
    if (!type || !value) Defect();
    if (dynamic_cast<const TVrcClass*>(type)) Refuse(u"an object");
    const char16_t* prefix = Kind == pcPushLocal ? u"L" : Kind == pcPushParameter ? u"P" : u"M";
    PushFactor(At, Held(os::Format(u"ForEach.%s%d", prefix, int(Index)), type, *value));
  }

  void Column(int32_t At, TZelRltnIdx RltnIdx, int16_t ColumnNo) {
    if (!FBuild) {
      PushFactor(At, nullptr);
      return;
    }
    if (std::find(Listed->begin(), Listed->end(), RltnIdx) != Listed->end()) {
      TZelRelation* relation = NamedRelation ? NamedRelation : Set->GetAccessor(RltnIdx)->Relation();
      if (ColumnNo < 1 || ColumnNo > relation->GetColumnCount()) Defect();
      const String& name = relation->GetColumnDef(ColumnNo)->Name;
      PushFactor(At, NamedRelation ? TZelSimpleFactor::CreateColumnReference(name)
                                   : TZelSimpleFactor::CreateBoundColumn(name, RltnIdx, ColumnNo));
      return;
    }
    // Another loop's or the context's row: its value now.
    const TZelDataType* type = nullptr;
    TZelDataValue value;
    TZelDataType::InitValue(value);
    if (!(*Columns)(RltnIdx, ColumnNo, type, value) || !type) Defect();
    zel::TZelValueGuard guard(type);
    guard.Value = value;
    PushFactor(At, Held(os::Format(u"ForEach.C%d.%d", int(RltnIdx), int(ColumnNo)), type, guard.Value));
  }

  // A parameter factor over a copy of Value: a variable of the list, or a
  // parameter of the query.
  std::unique_ptr<TZelFactor> Held(const String& Name, const TZelDataType* Type, const TZelDataValue& Value) {
    auto copy = std::make_unique<zel::TZelValueGuard>(Type);
    Type->Assign(copy->Value, Value, Type);
    auto factor = std::make_unique<TZelSimpleFactor>();
    factor->SetParameterName(Name);
    if (Query) {
      const auto named = [&](const vrc::SqlVariable& V) { return V.Name == Name; };
      if (std::none_of(Query->Parameters.begin(), Query->Parameters.end(), named)) {
        Query->Parameters.push_back({Name, Type, &copy->Value});
        Query->Values.push_back(std::move(copy));
      }
      return factor;
    }
    if (!VariableList->FindVariable(Name)) {
      auto variable = std::make_unique<TZelSqlVariable>(Name, Type);
      variable->SetValue(Value, Type);
      FHeld.push_back({variable.get(), std::move(copy)});
      VariableList->AddVariable(std::move(variable));
    }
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
  // The two top items give way to Result, which begins where they did.
  void Replace(Item Result) {
    Result.Start = Top(2).Start;
    Result.Jump = std::max(Top(2).Jump, Top(1).Jump);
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

String TVrcForEachLoop::FindRefusal(TVrcProgram& Program, int32_t Start, int32_t End, const String& Refuser) {
  String refusal;
  Rebuild check(Program, false);
  check.RefusalOut = &refusal;
  check.Refuser = Refuser;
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
  Rebuild element(Program, false);
  element.Read = TRead::Element;
  int32_t pos = element.Run(Start) + 2;
  const auto word = [&]() -> uint16_t {
    if (pos < 1 || int64_t(pos) + 1 > Program.Size()) Defect();
    return Program.ExtractWord(pos);
  };
  select.Kind = word();
  select.First = word();
  select.Second = word();
  // The compiler pops the assignment's value: one.
  if (word() != pcPop || word() != 1) Defect();
  select.Relation = TZelRltnIdx(word());
  select.Condition = pos;
  Rebuild condition(Program, false);
  condition.Read = TRead::Condition;
  select.End = condition.Run(pos);
  return select;
}

TVrcForEachLoop::TSelectIntoQuery TVrcForEachLoop::BuildSelectInto(TZelCatalog& Catalog, TVrcProgram& Program,
                                                                   const TSelectInto& Select,
                                                                   const TVariableReader& Variables,
                                                                   const TColumnReader& Columns) {
  TZelRelation* relation = Select.Relation >= 1 && Select.Relation <= TZelAccessorSet::kSlots
                               ? Catalog.GetRelation(Select.Relation)
                               : nullptr;
  if (!relation) Defect();
  TSelectIntoQuery result;
  const std::vector<TZelRltnIdx> listed{Select.Relation};
  const auto rebuild = [&](Rebuild& R, TRead Read) {
    R.Read = Read;
    R.Listed = &listed;
    R.Variables = &Variables;
    R.Columns = &Columns;
    R.NamedRelation = relation;
    R.Query = &result;
  };
  Rebuild element(Program, true);
  rebuild(element, TRead::Element);
  element.Run(Select.Element);
  Rebuild condition(Program, true);
  rebuild(condition, TRead::Condition);
  condition.Run(Select.Condition, Select.End);

  auto select = std::make_unique<TZelSqlSelectExpression>(&Catalog);
  select->AddSelectElement(std::make_unique<TZelSqlSelectElement>(String(), element.ElementResult()));
  select->TableReferences().Add(std::make_unique<TZelSqlTableReference>(relation->StdName()));
  if (auto where = condition.Result()) select->SetSearchCondition(std::move(where));
  result.Query = std::make_unique<TZelSqlQuery>(
      &Catalog, nullptr,
      std::make_unique<TZelSqlTableExpression>(std::make_unique<TZelSqlTableTerm>(std::move(select))));
  return result;
}
