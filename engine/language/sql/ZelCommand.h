// Execution commands: what a statement (ZelStatement.h) runs for each
// parsed command of its text.
//
// A command holds its parsed tree, the context with the accessors it reads
// through, and the sub-commands split off from it (nested queries whose
// results it reads). The command list drives one life cycle over all of
// them:
//
//   SplitCommands -> SetupTables -> InitExecution
//     -> (UpdateParameterValues -> Execute)* -> Unprepare
//
// SetupTables sets up the sub-commands first, because their result tables
// must exist before the parent's tree can be prepared against them.
//
// Answers are engine results: 0 or more for success, a negated engine code
// for failure, with the error recorded in the services first.
//
// The execution commands live in namespace zel::sql: the SELECT command
// `TZelQuery` shares its name with the client interface's data-set
// component.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/sql/ZelSqlCommand.h"

class TZelCatalog;
class TZelAccessorSet;
class TVrcContext;
class TZelSqlVariableList;

namespace vrc {
class AccessorSetLink;
}

namespace zel::sql {

class TZelCommandList;

// The cursor a query's result is read through; the statement hands the
// client's choice to every query.
enum TZelCursorType { tctUnspecified, tctStatic, tctFirehouse, tctKeySet, tctLiveResult };

// The relations a statement's commands read, write, and lock themselves
// (managed). Each list holds a relation index once, at most 254 of them;
// the places after the last index stay 0, which the catalog's lock routines
// skip.
struct TZelTouchedRelations {
  TZelRltnIdxVector Read{};
  TZelRltnIdxVector Write{};
  TZelRltnIdxVector Managed{};
  int ReadCount = 0;
  int WriteCount = 0;
  int ManagedCount = 0;

  void Clear();
  // An index outside 1..254 is not taken; a full list takes nothing more.
  void AddRead(TZelRltnIdx RltnIdx);
  void AddWrite(TZelRltnIdx RltnIdx);
  void AddManaged(TZelRltnIdx RltnIdx);
  // Every managed relation becomes 0 in the read and write lists: its
  // command locks it itself.
  void RemoveManagedFromLocks();
  // Closes the gaps in the read and write lists and ends each with a
  // negative entry, so the lock routines stop after the last relation
  // instead of reading all 254 places; the counts become the entries kept.
  void EndLockLists();
};

class TZelCommand {
 public:
  TZelCommand(TZelCatalog* ACatalog, std::unique_ptr<TZelSqlCommand> ASqlCommand);
  // A subquery shared with the comparison that holds it.
  TZelCommand(TZelCatalog* ACatalog, std::shared_ptr<TZelSqlCommand> ASqlCommand);
  TZelCommand(const TZelCommand&) = delete;
  TZelCommand& operator=(const TZelCommand&) = delete;
  // Unprepares; the tree goes with the command.
  virtual ~TZelCommand();

  TZelCatalog* Catalog() const { return FCatalog; }
  TZelSqlCommand* SqlCommand() const { return FSqlCommand.get(); }
  // None until the first sub-command is added.
  TZelCommandList* SubCommands() const { return FSubCommands.get(); }
  const TZelRltnIdxSet& UsedRelations() const { return FUsedRelations; }

  virtual TVrcContext* GetContext() { return FContext.get(); }
  virtual TZelAccessorSet* GetAccessors() { return FAccessors ? FAccessors.get() : FSharedAccessors; }
  // Splits nested queries into sub-commands; 0 or a negative code.
  virtual int16_t SplitCommands() { return 0; }
  // Puts the sub-commands' result names in place of the placeholders.
  virtual void ReplaceSplitNames() {}
  // The outer-reference callback of preparation; none here.
  virtual bool CheckForOuterReference(const String& ColumnName, TZelSqlVariable*& Variable);
  // Builds what execution needs once the tree is prepared; 0 or a
  // negative code.
  virtual int16_t PrepareExecution(TZelSqlVariableList* Parameters);
  // Opens the command's relations and builds its context.
  virtual int16_t SetupContext() = 0;
  // The sub-commands, then this command's context and tree: every simple
  // factor gets the parameters, then the tree's first preparation.
  int16_t SetupTables(TZelSqlVariableList* Parameters);
  // The tree's second preparation, then the sub-commands'. 0, -64 for an
  // engine error, -102 for any other (recorded as 52).
  virtual int16_t InitExecution();
  // Parameters are read by the tree's factors from the list they were
  // given; the sub-commands follow.
  virtual void UpdateParameterValues(TZelSqlVariableList* Parameters);
  // The sub-commands in order; 0 without any. The rows a writing command
  // changed, or a negative code.
  virtual int32_t Execute();
  // Frees the context, its accessors and the sub-commands.
  virtual void Unprepare();
  // The sub-commands' relations.
  virtual void GetTouchedRelations(TZelTouchedRelations& Touched);
  // Whether GetTouchedRelations reports the same relations from the end of
  // SetupTables until Unprepare, so that a statement run many times may
  // collect them once. Not unless the command knows it: a schema command
  // looks its table up by name at every run.
  virtual bool TouchesFixedWhilePrepared() const { return false; }

  // ---- what the query and write commands fill in when they arrive ----------------
  // Whether the command produces a result relation.
  virtual bool IsQuery() const { return false; }
  virtual void SetRequestedCursorType(TZelCursorType) {}
  // A correlated query runs inside its outer command, never on its own.
  virtual bool RunsInsideOuterCommand() const { return false; }
  // The result relation and the live result's index number; 0 without.
  virtual TZelRltnIdx GetResultRltnIdx() const { return 0; }
  virtual int16_t GetResultIndexNo() const { return 0; }
  // The standard name of the result relation; empty without.
  virtual String GetResultName() const { return String(); }

  // ---- for subclasses ---------------------------------------------------------------
  // Makes Parent the query's parent command and adds the query as a new
  // sub-command, under the placeholder name its reader uses until
  // ReplaceSplitNames.
  void AddSubQuery(const String& PlaceholderName, std::shared_ptr<TZelSqlQuery> Query, TZelSqlCommand* Parent);
  int GetSubCommandCount() const;
  // The result name of sub-command Index (from 0).
  String GetSubResultName(int Index) const;
  // Runs the search of every full-text predicate of the condition; 0 or a
  // negative code. Whether the condition holds any is looked at once per
  // preparation: its nodes stay while prepared.
  int16_t RunFulltextSearches(TZelSearchCondition* Condition);
  // Whether every sub-command's relations stay fixed while prepared (true
  // without any).
  bool SubCommandsTouchFixed() const;

 protected:
  // A context over a new accessor set of the catalog, replacing any
  // earlier one.
  void CreateContext();
  // The callback preparation hands the tree, bound to this command.
  TCheckForOuterReferenceEvent OuterReferenceEvent();
  // Hands the context's accessor set to a result that reads through the
  // same accessors; the context keeps using it until FreeContext.
  std::unique_ptr<TZelAccessorSet> ShareAccessors();
  // Frees the context and its link, and the accessor set unless it was
  // shared (its new owner frees it).
  void FreeContext();

  TZelCatalog* FCatalog;
  std::shared_ptr<TZelSqlCommand> FSqlCommand;
  std::unique_ptr<TZelCommandList> FSubCommands;
  TZelRltnIdxSet FUsedRelations{};

 private:
  // Declared in this order so the context goes before the accessors it
  // reaches.
  std::unique_ptr<TZelAccessorSet> FAccessors;
  TZelAccessorSet* FSharedAccessors = nullptr;
  // The condition last looked at for full-text nodes, and whether it has
  // any; forgotten at every preparation and at Unprepare.
  const TZelSearchCondition* FFulltextChecked = nullptr;
  bool FFulltextFound = false;
  std::unique_ptr<vrc::AccessorSetLink> FAccessorLink;
  std::unique_ptr<TVrcContext> FContext;
};

// The base of the commands that read or write rows (queries, INSERT,
// UPDATE, DELETE).
class TZelDmlCommand : public TZelCommand {
 public:
  using TZelCommand::TZelCommand;
};

// ---- visitors over the expression trees ------------------------------------------------------

// Runs the search of each full-text predicate into its result. FULLTEXTRANK
// as a function is refused (52).
class TZelFulltextVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override;
};

// Every function node restarts its aggregation.
class TZelResetAggregationsVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override;
};

// Every function node takes the current row into its aggregation.
class TZelCalcAggregationsVisitor : public TZelSyntaxNodeVisitor {
 public:
  void PerformOperation(TZelSyntaxNode& Node) override;
};

}  // namespace zel::sql
