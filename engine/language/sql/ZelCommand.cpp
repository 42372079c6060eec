// The execution command's life cycle, its sub-commands, the full-text
// pre-search and the visitors over expression trees.
#include "engine/language/sql/ZelCommand.h"

#include <utility>

#include "engine/foundation/services/ZelServices.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlFunctions.h"
#include "engine/language/sql/ZelSqlPredicates.h"
#include "engine/language/sql/ZelStatement.h"
#include "engine/storage/accessors/ZelAccessor.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/catalog/ZelCatalog.h"

namespace zel::sql {

// ---- touched relations -------------------------------------------------------------------------

void TZelTouchedRelations::Clear() { *this = TZelTouchedRelations(); }

namespace {
// Indexes below 1 or above the catalog's maximum are dropped here, before AddRltnIdxToVector
// updates the list and its count.
void AddTo(TZelRltnIdxVector& List, int& Count, TZelRltnIdx RltnIdx) {
  if (RltnIdx < 1 || RltnIdx > TZelCatalog::kMaxRltnIdx) return;
  AddRltnIdxToVector(List, Count, RltnIdx);
}
}  // namespace

void TZelTouchedRelations::AddRead(TZelRltnIdx RltnIdx) { AddTo(Read, ReadCount, RltnIdx); }
void TZelTouchedRelations::AddWrite(TZelRltnIdx RltnIdx) { AddTo(Write, WriteCount, RltnIdx); }
void TZelTouchedRelations::AddManaged(TZelRltnIdx RltnIdx) { AddTo(Managed, ManagedCount, RltnIdx); }

// Every list is filled from its start by the Add calls alone, so its
// entries past its count are still the zeros Clear left: the loops below
// read no further than the count (a statement is prepared at every open of
// a query component, and three whole lists cost more than its relations).

void TZelTouchedRelations::RemoveManagedFromLocks() {
  // Matches are zeroed rather than removed, so the counts stay. This must run before EndLockLists,
  // which closes the gaps: Read {3,5,7} with Managed {5} becomes {3,0,7}, then {3,7,-1} with
  // ReadCount 2.
  for (int m = 0; m < ManagedCount; ++m) {
    for (int i = 0; i < ReadCount; ++i)
      if (Read[size_t(i)] == Managed[size_t(m)]) Read[size_t(i)] = 0;
    for (int i = 0; i < WriteCount; ++i)
      if (Write[size_t(i)] == Managed[size_t(m)]) Write[size_t(i)] = 0;
  }
}

void TZelTouchedRelations::EndLockLists() {
  // Only the read and write lists are compacted and ended; the managed list keeps its entries and
  // count.
  for (auto [list, count] : {std::pair{&Read, &ReadCount}, std::pair{&Write, &WriteCount}}) {
    size_t kept = 0;
    for (size_t i = 0; i < size_t(*count); ++i) {
      const TZelRltnIdx r = (*list)[i];
      // A negative entry within the count ends the scan, and every place from kept up to the old
      // count is then zeroed.
      if (r < 0) break;
      if (r > 0) (*list)[kept++] = r;
    }
    // The places the compacting freed hold no relation any more.
    for (size_t i = kept; i < size_t(*count); ++i) (*list)[i] = 0;
    *count = int(kept);
    // A full list has no room for the end marker, so there its count alone bounds it.
    if (kept < list->size()) (*list)[kept] = -1;
  }
}

// ---- the command -------------------------------------------------------------------------------

TZelCommand::TZelCommand(TZelCatalog* ACatalog, std::unique_ptr<TZelSqlCommand> ASqlCommand)
    : FCatalog(ACatalog), FSqlCommand(std::move(ASqlCommand)) {}

TZelCommand::TZelCommand(TZelCatalog* ACatalog, std::shared_ptr<TZelSqlCommand> ASqlCommand)
    : FCatalog(ACatalog), FSqlCommand(std::move(ASqlCommand)) {}

// Unprepare frees the context before the sub-commands, and the tree is released with FSqlCommand
// afterwards.
TZelCommand::~TZelCommand() { Unprepare(); }

bool TZelCommand::CheckForOuterReference(const String&, TZelSqlVariable*&) { return false; }

int16_t TZelCommand::PrepareExecution(TZelSqlVariableList*) { return 0; }

TCheckForOuterReferenceEvent TZelCommand::OuterReferenceEvent() {
  // The callback captures this, so it must not be used after the command is destroyed.
  return [this](const String& ColumnName, TZelSqlVariable*& Variable) {
    return CheckForOuterReference(ColumnName, Variable);
  };
}

int16_t TZelCommand::SetupTables(TZelSqlVariableList* Parameters) {
  FFulltextChecked = nullptr;
  // The sub-commands of this preparation resolve their outer references
  // afresh.
  if (FSqlCommand) FSqlCommand->ClearOuterReferences();
  // The sub-commands' results must exist before this tree names them.
  if (FSubCommands) {
    // A failing sub-command stops the setup before this command builds its own context.
    const int16_t result = FSubCommands->SetupTables(Parameters);
    if (result < 0) return result;
  }
  // The placeholders are replaced only after the sub-commands are set up, so their result names
  // are in place before SetupContext opens the relations.
  ReplaceSplitNames();
  int16_t result = SetupContext();
  if (result < 0) return result;
  if (FSqlCommand) {
    // The visitor hands the parameters to the nodes before the first preparation reads them.
    TZelInitNodesVisitor init(Parameters);
    FSqlCommand->TraverseDepthFirst(init);
    try {
      FSqlCommand->PreparePhase1(GetContext(), TZelPrepareOptions{tpoCaseInsensitive}, OuterReferenceEvent());
    } catch (const EZelEngine& e) {
      // SetLastError records the engine error and gives the negative result returned here.
      return FCatalog->Services()->SetLastError(e);
    }
  }
  return PrepareExecution(Parameters);
}

int16_t TZelCommand::InitExecution() {
  try {
    // Unlike SetupTables, this tree's second phase runs before the sub-commands' InitExecution.
    if (FSqlCommand) FSqlCommand->PreparePhase2(GetContext(), TZelPrepareOptions(), OuterReferenceEvent());
    if (FSubCommands) {
      const int16_t result = FSubCommands->InitExecution();
      if (result < 0) return result;
    }
  } catch (const EZelEngine& e) {
    FCatalog->Services()->SetLastError(e);
    return -64;
  } catch (const std::exception& e) {
    FCatalog->Services()->SetLastError(52, {os::Utf8ToString(e.what())});
    return -102;
  }
  return 0;
}

void TZelCommand::UpdateParameterValues(TZelSqlVariableList* Parameters) {
  if (FSubCommands) FSubCommands->UpdateParameterValues(Parameters);
}

// The result is whatever the sub-command list reports, or 0 when there are no sub-commands.
int32_t TZelCommand::Execute() { return FSubCommands ? FSubCommands->Execute() : 0; }

void TZelCommand::Unprepare() {
  // The cached full-text check is forgotten, so a new condition at the same address is examined
  // afresh.
  FFulltextChecked = nullptr;
  FreeContext();
  FSubCommands.reset();
  // Their variables were read by the sub-commands just freed.
  if (FSqlCommand) FSqlCommand->ClearOuterReferences();
}

std::unique_ptr<TZelAccessorSet> TZelCommand::ShareAccessors() {
  // After the move FAccessors is empty, so GetAccessors answers with FSharedAccessors. A second
  // call finds FAccessors empty, leaves FSharedAccessors unchanged and returns none.
  if (FAccessors) FSharedAccessors = FAccessors.get();
  return std::move(FAccessors);
}

void TZelCommand::FreeContext() {
  // The context goes first, then the link it reads through, then the set. When the set was shared,
  // FAccessors is empty here and only the pointer is dropped.
  FContext.reset();
  FAccessorLink.reset();
  FAccessors.reset();
  FSharedAccessors = nullptr;
}

void TZelCommand::GetTouchedRelations(TZelTouchedRelations& Touched) {
  if (FSubCommands) FSubCommands->GetTouchedRelations(Touched);
}

bool TZelCommand::SubCommandsTouchFixed() const {
  return !FSubCommands || FSubCommands->TouchesFixedWhilePrepared();
}

void TZelCommand::CreateContext() {
  // Any earlier context and set are freed first. The link wraps the new set, and the context
  // reaches the set only through that link.
  FreeContext();
  FAccessors = std::make_unique<TZelAccessorSet>(FCatalog, false);
  FAccessorLink = std::make_unique<vrc::AccessorSetLink>(*FAccessors);
  FContext = std::make_unique<TVrcContext>(&GetVrcLibrary(), FAccessorLink.get());
}

void TZelCommand::AddSubQuery(const String&, std::shared_ptr<TZelSqlQuery> Query, TZelSqlCommand* Parent) {
  // The sub-command list is created on the first subquery, so commands without nested queries
  // never hold one.
  if (!FSubCommands) FSubCommands = std::make_unique<TZelCommandList>();
  Query->SetParentCommand(Parent);
  FSubCommands->AddSubQuery(FCatalog, std::move(Query));
}

int TZelCommand::GetSubCommandCount() const { return FSubCommands ? FSubCommands->GetCommandCount() : 0; }

String TZelCommand::GetSubResultName(int Index) const {
  // An index of -1 or of the count gives an empty name instead of reaching the list.
  if (Index < 0 || Index >= GetSubCommandCount()) return String();
  return FSubCommands->GetCommand(Index)->GetResultName();
}

int16_t TZelCommand::RunFulltextSearches(TZelSearchCondition* Condition) {
  if (!Condition) return 0;
  // HasFullText is computed once per condition pointer. A second call with the same condition
  // during one preparation reuses FFulltextFound, so a condition without predicates returns 0 at
  // once.
  if (Condition != FFulltextChecked) {
    FFulltextFound = zel::sql::HasFullText(*Condition);
    FFulltextChecked = Condition;
  }
  if (!FFulltextFound) return 0;
  try {
    TZelFulltextVisitor visitor;
    Condition->TraverseDepthFirst(visitor);
  } catch (const EZelEngine& e) {
    // 9999: the search itself failed and recorded its error.
    if (e.Code() == 9999) return -9999;
    // Any other engine error is recorded here, unlike 9999, whose error the search already
    // recorded.
    return FCatalog->Services()->SetLastError(e);
  } catch (const std::exception& e) {
    return FCatalog->Services()->SetLastError(52, {os::Utf8ToString(e.what())});
  }
  return 0;
}

// ---- visitors ----------------------------------------------------------------------------------

void TZelFulltextVisitor::PerformOperation(TZelSyntaxNode& Node) {
  if (auto* function = dynamic_cast<TSqlStdFunction*>(&Node)) {
    // A FULLTEXTRANK function anywhere in the tree aborts the whole traversal with 52.
    if (function->SqlFunction() == sftFullTextRank) throw ESqlCommand(52, u"Not yet implemented");
    return;
  }
  auto* predicate = dynamic_cast<TZelSqlFulltextPredicate*>(&Node);
  if (!predicate) return;
  // A predicate is searched only once prepared, which binds its accessor.
  if (!predicate->Accessor() || !predicate->ExpressionLeft()) throw ESqlCommand(187, u"CONTAINS");
  // A failed search throws 9999, which RunFulltextSearches turns into -9999 without recording an
  // error.
  if (predicate->Search() < 0) throw ESqlCommand(9999, String());
}

void TZelResetAggregationsVisitor::PerformOperation(TZelSyntaxNode& Node) {
  // Every node that is a function is reset during the traversal, including nested ones, not only
  // the top-level ones.
  if (auto* function = dynamic_cast<TZelFunction*>(&Node)) function->ResetAggregations();
}

void TZelCalcAggregationsVisitor::PerformOperation(TZelSyntaxNode& Node) {
  // This is called once per row, after a reset pass, so each function adds the current row to its
  // running aggregate.
  if (auto* function = dynamic_cast<TZelFunction*>(&Node)) function->CalcAggregations();
}

}  // namespace zel::sql
