// The FOR EACH loop of the procedural language: the relations it lists,
// each read by an accessor of its own ("ForEachFrom"), cross-joined in list
// order by a query plan, and its where clause, taken from the p-code that
// follows the loop's operands and rebuilt into a search condition the plan
// evaluates on every combination (so that a failure decided by an outer
// relation advances that relation directly).
//
// The where clause is the code up to the loop's first p-code 24. It may
// hold literals, columns (14), values of locals, parameters and module
// variables (taken as SQL variables holding their value when the loop
// opens), + - * /, the comparisons 44-49 and and/or/not (41-43, with the
// jumps 21 and 22 the compiler puts before the right side). A column of a
// relation the loop does not list is a value taken at the opening as well,
// so that an inner loop can join on an outer loop's row. The rebuilt
// condition follows the search-condition rules: a comparison with a null is
// unknown, unlike the machine's codes 46 and 49.
//
// Anything else in the clause (a call, a member, an array element, a
// choice) is engine error 7 naming it, raised when the loop opens and by
// the compiler at the clause. A clause that is no well-formed expression
// (stray operands, a missing 24, a code out of place) is "Program is
// defect".
//
// SELECT INTO reads its select element and condition by the same rules
// (below); its query runs through a statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcProgram.h"
#include "engine/language/procedural/VrcSqlInstructions.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelQueryExecPlan.h"
#include "engine/language/sql/ZelSqlCommand.h"
#include "engine/language/sql/ZelSqlVariables.h"

class TVrcForEachLoop {
 public:
  // The value of a variable of kind 2 (local), 4 (parameter) or 6 (module
  // variable) at an index: its type and value; "Program is defect" for one
  // that does not exist.
  using TVariableReader =
      std::function<void(uint16_t Kind, uint16_t Index, const TZelDataType*& Type, const TZelDataValue*& Value)>;
  // The current value of a column of a relation the loop does not list, as
  // p-code 14 would read it; none (false) when nothing can read it.
  using TColumnReader =
      std::function<bool(TZelRltnIdx RltnIdx, int16_t ColumnNo, const TZelDataType*& Type, TZelDataValue& Value)>;

  ~TVrcForEachLoop();
  TVrcForEachLoop(const TVrcForEachLoop&) = delete;
  TVrcForEachLoop& operator=(const TVrcForEachLoop&) = delete;

  // Opens the loop over the relations (each open in the catalog, none
  // twice) with the where clause from ConditionStart; End receives the
  // position of the clause's p-code 24. The plan is reset: the first 24
  // fetches the first row.
  static std::unique_ptr<TVrcForEachLoop> Open(TZelCatalog& Catalog, TVrcLibrary* Library,
                                               const std::vector<TZelRltnIdx>& Relations, TVrcProgram& Program,
                                               int32_t ConditionStart, const TVariableReader& Variables,
                                               const TColumnReader& Columns, int32_t& End);
  // Walks the clause from Start as Open reads it, without building; the
  // position of its 24. Engine error 7 or "Program is defect" as above.
  static int32_t CheckCondition(TVrcProgram& Program, int32_t Start);
  // For the compiler: the clause compiled from Start to End (exclusive);
  // the text of engine error 7 for what it may not hold ("<Refuser> cannot
  // search by ..."), else empty. Defects raise as in CheckCondition.
  static String FindRefusal(TVrcProgram& Program, int32_t Start, int32_t End, const String& Refuser = u"FOR EACH");

  // SELECT INTO (33) reads its select element and condition by the same
  // rules, as a query "SELECT element FROM table [WHERE condition]" over
  // the relation's table that a statement runs. Its operands: the select
  // element (from Element to the store the compiler writes after it), the
  // store's kind and two words, the relation, and the condition (from
  // Condition to End). Nothing closes the condition: it ends at the first
  // code it cannot hold, which runs next (End); a value that code takes
  // (an until's condition, a for loop's next count), and values an until's
  // condition pushed before a call, a member or an element, are left to it.
  // "Assignment expected" when the element is not followed by a store;
  // "Program is defect" for code out of shape.
  struct TSelectInto {
    int32_t Element = 0;
    uint16_t Kind = 0, First = 0, Second = 0;
    TZelRltnIdx Relation = 0;
    int32_t Condition = 0;
    int32_t End = 0;
  };
  static TSelectInto ReadSelectInto(TVrcProgram& Program, int32_t Start);
  // The query and the values it reads (of variables and of other relations'
  // rows, taken now) as its parameters, each over a value of Values.
  struct TSelectIntoQuery {
    std::unique_ptr<TZelSqlQuery> Query;
    std::vector<vrc::SqlVariable> Parameters;
    std::vector<std::unique_ptr<zel::TZelValueGuard>> Values;
  };
  static TSelectIntoQuery BuildSelectInto(TZelCatalog& Catalog, TVrcProgram& Program, const TSelectInto& Select,
                                          const TVariableReader& Variables, const TColumnReader& Columns);

  // The next combination; false at the end.
  bool Next() { return FPlan->FindNext(); }
  TZelAccessorSet& AccessorSet() { return *FSet; }
  TVrcAccessorSetLink& AccessorSetLink() { return *FLink; }
  TZelQueryExecutionPlan& Plan() { return *FPlan; }
  TZelSearchCondition* Condition() const { return FCondition.get(); }

 private:
  TVrcForEachLoop() = default;

  // Freed in the reverse order: the plan before what it reads.
  std::unique_ptr<TZelAccessorSet> FSet;
  std::unique_ptr<vrc::AccessorSetLink> FLink;
  std::unique_ptr<TVrcContext> FContext;
  std::unique_ptr<TZelSqlVariableList> FVariables;
  std::unique_ptr<TZelSearchCondition> FCondition;
  std::unique_ptr<TZelQueryExecutionPlan> FPlan;
};
