// The statement and its command list: parsing a text into commands,
// parameters, preparing, and running the commands under the catalog's
// locks.
#include "engine/language/sql/ZelStatement.h"

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <utility>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/services/ZelServices.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "engine/language/expressions/ZelExpression.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "engine/language/sql/ZelStatementTextCache.h"
#include "engine/storage/catalog/ZelCatalog.h"
#include "engine/storage/tables/ZelVirtualRelation.h"
#include "platform/os/Exceptions.h"

namespace zel::sql {

namespace {

// Stands in for a kind of statement the command list has no execution for:
// it refuses to prepare (187), so a text never loses a statement silently.
class TZelPendingCommand : public TZelDmlCommand {
 public:
  using TZelDmlCommand::TZelDmlCommand;
  int16_t SplitCommands() override { return Refuse(); }
  int16_t SetupContext() override { return Refuse(); }

 private:
  int16_t Refuse() { return FCatalog->Services()->SetLastError(err::kNotSupported, {String(u"SQL")}); }
};

// The relations every command and sub-command reads, correlated ones too:
// a correlated subquery takes its own read locks at each of its runs, so
// its relations are no touched ones, yet its plan reads their indexes.
void AddUsedRelations(const TZelCommandList& Commands, TZelRltnIdxSet& Used) {
  for (int i = 0; i < Commands.GetCommandCount(); ++i) {
    const TZelCommand& command = *Commands.GetCommand(i);
    UnionRltnIdxSet(Used, command.UsedRelations());
    if (command.SubCommands()) AddUsedRelations(*command.SubCommands(), Used);
  }
}

}  // namespace

void TZelInitNodesVisitor::PerformOperation(TZelSyntaxNode& Node) {
  if (auto* factor = Node.AsSimpleFactor()) factor->SetVariables(FParameters);
}

// ---- command list --------------------------------------------------------------------------------

TZelCommandList::~TZelCommandList() = default;

void TZelCommandList::AddSqlCommand(TZelCatalog* Catalog, std::unique_ptr<TZelSqlCommand> SqlCommand,
                                    std::shared_ptr<const TZelSqlTableExpression> Pristine) {
  TZelSqlCommand* tree = SqlCommand.get();
  std::unique_ptr<TZelCommand> command;
  if (dynamic_cast<TZelSqlQuery*>(tree))
    command = std::make_unique<TZelQuery>(Catalog, std::shared_ptr<TZelSqlCommand>(std::move(SqlCommand)),
                                          std::move(Pristine));
  else if (dynamic_cast<TZelSqlInsertCommand*>(tree))
    command = std::make_unique<TZelInsertCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlUpdateCommand*>(tree))
    command = std::make_unique<TZelUpdateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlDeleteCommand*>(tree))
    command = std::make_unique<TZelDeleteCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlCreateTableCommand*>(tree) || dynamic_cast<TZelSqlCreateIndexCommand*>(tree) ||
           dynamic_cast<TZelSqlCreateFulltextIndexCommand*>(tree))
    command = std::make_unique<TZelCreateCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlAlterTableCommand*>(tree))
    command = std::make_unique<TZelAlterTableCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlDropCommand*>(tree))
    command = std::make_unique<TZelDropCommand>(Catalog, std::move(SqlCommand));
  else if (dynamic_cast<TZelSqlUpdateIndexCommand*>(tree))
    command = std::make_unique<TZelUpdateIndexCommand>(Catalog, std::move(SqlCommand));
  else
    command = std::make_unique<TZelPendingCommand>(Catalog, std::move(SqlCommand));
  FCommands.push_back(std::move(command));
}

void TZelCommandList::AddSubQuery(TZelCatalog* Catalog, std::shared_ptr<TZelSqlQuery> Query) {
  FCommands.push_back(std::make_unique<TZelQuery>(Catalog, std::shared_ptr<TZelSqlCommand>(std::move(Query))));
}

int16_t TZelCommandList::SplitCommands() {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->SplitCommands()) < 0) return result;
  return result;
}

int16_t TZelCommandList::SetupTables(TZelSqlVariableList* Parameters) {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->SetupTables(Parameters)) < 0) return result;
  return result;
}

int16_t TZelCommandList::InitExecution() {
  int16_t result = 0;
  for (auto& command : FCommands)
    if ((result = command->InitExecution()) < 0) return result;
  return result;
}

void TZelCommandList::UpdateParameterValues(TZelSqlVariableList* Parameters) {
  for (auto& command : FCommands) command->UpdateParameterValues(Parameters);
}

int32_t TZelCommandList::Execute() {
  int32_t sum = 0;
  for (auto& command : FCommands) {
    if (command->RunsInsideOuterCommand()) continue;
    const int32_t result = command->Execute();
    if (result < 0) return result;
    sum += result;
  }
  return sum;
}

void TZelCommandList::GetTouchedRelations(TZelTouchedRelations& Touched) {
  for (auto& command : FCommands) command->GetTouchedRelations(Touched);
}

bool TZelCommandList::TouchesFixedWhilePrepared() const {
  return std::all_of(FCommands.begin(), FCommands.end(),
                     [](const auto& Command) { return Command->TouchesFixedWhilePrepared(); });
}

void TZelCommandList::TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) {
  for (auto& command : FCommands) {
    if (command->SqlCommand()) command->SqlCommand()->TraverseDepthFirst(Visitor);
    if (command->SubCommands()) command->SubCommands()->TraverseDepthFirst(Visitor);
  }
}

void TZelCommandList::Unprepare() {
  for (auto& command : FCommands) command->Unprepare();
}

// ---- statement: life ------------------------------------------------------------------------

TZelStatement::TZelStatement(TZelCatalog* ACatalog) : FCatalog(ACatalog) {}

TZelStatement::~TZelStatement() {
  // Commands release their accessors before the parameters they read go.
  Unprepare();
  FCommands.Clear();
}

TZelServices* TZelStatement::Services() const { return FCatalog->Services(); }

int16_t TZelStatement::SetCompat(int16_t Mode) {
  FCompat = Mode;
  return 0;
}

TVrcDbEnvironment* TZelStatement::DbEnvironment() {
  if (FDbEnvironment) return FDbEnvironment;
  if (!FOwnEnvironment) {
    FOwnCatalogLink = std::make_unique<vrc::CatalogLink>(*FCatalog);
    FOwnEnvironment = std::make_unique<TVrcDbEnvironment>(&GetVrcLibrary(), FOwnCatalogLink.get());
  }
  return FOwnEnvironment.get();
}

// ---- parameters ---------------------------------------------------------------------------------

int16_t TZelStatement::AddParameter(const String& Name, int16_t ColumnType, int32_t Size) {
  if (FParameters.FindVariable(Name)) return -71;
  constexpr int16_t kLevel = 6;
  const TZelDataType* type = nullptr;
  try {
    switch (ColumnType) {
      case 0:
      case -99:
        break;
      case ctString:
        type = Size > 32764 ? TZelDataType::GetStringType(ctMemo, true, kLevel, String(), 0)
                            : TZelDataType::GetStringType(ctString, true, kLevel, String(), Size <= 0 ? 255 : Size);
        break;
      case ctWideString:
        type = Size > 16382 ? TZelDataType::GetStringType(ctWideMemo, true, kLevel, String(), 0)
                            : TZelDataType::GetStringType(ctWideString, true, kLevel, String(), Size <= 0 ? 255 : Size);
        break;
      case ctMemo:
      case ctWideMemo:
        type = TZelDataType::GetStringType(ColumnType, true, kLevel, String(), 0);
        break;
      case ctBlob:
      case ctBytes:
        type = TZelDataType::GetVelmoPLDataType(ctBlob);
        break;
      default:
        type = TZelDataType::GetDataType(ColumnType, true, kLevel);
        break;
    }
  } catch (const EZelEngine& e) {
    Services()->SetLastError(e);
    return -43;
  }
  auto variable = std::make_unique<TZelSqlVariable>(Name, type);
  if (!type) FUntyped.push_back(variable.get());
  FParameters.AddVariable(std::move(variable));
  return 0;
}

void TZelStatement::ClearParams() {
  for (int i = 0; i < FParameters.Count(); ++i) FParameters.GetVariable(i)->Clear();
}

int16_t TZelStatement::SetParamValue(const String& Name, const void* Value, int32_t Size) {
  TZelSqlVariable* variable = FParameters.FindVariable(Name);
  if (!variable) {
    Services()->SetLastError(err::kUnknownIdentifier, {Name});
    return -43;
  }
  const bool untyped = std::find(FUntyped.begin(), FUntyped.end(), variable) != FUntyped.end();
  const TZelDataType* type = untyped ? nullptr : variable->DataType();
  const bool blob = type && (type->ColumnType() == ctBlob || type->ColumnType() == ctBytes);
  // A text ends at its zero or at its size, whichever comes first; the
  // bytes of a parameter that holds a blob now may hold zeros.
  const TZelDataType* held = variable->DataType();
  if (Value && Size > 0 && !(held && (held->ColumnType() == ctBlob || held->ColumnType() == ctBytes))) {
    const auto* chars = static_cast<const char16_t*>(Value);
    Size = int32_t(std::find(chars, chars + Size, u'\0') - chars);
  }
  if (Size == -1 || (blob && Size <= 0) || (Value == nullptr && Size != 0)) {
    if (untyped) variable->SetDataType(nullptr);
    variable->SetNull();
    return 0;
  }
  if (blob) {
    TZelValueGuard value(type);
    type->SetBytes(value.Value, Value, Size, nullptr, 0);
    variable->SetValue(value.Value, type);
    return 0;
  }
  // A text of Size characters; nothing beyond them is read.
  String& text = FParamText;
  if (Size > 0) text.assign(static_cast<const char16_t*>(Value), size_t(Size));
  else text.clear();
  if (untyped) {
    // A prepared statement's tree was compiled for the type its parameter
    // had then (a column's, or that of the value it held): a later value is
    // read into that type where it can be, so "12" for a text column stays
    // a text. A text that does not convert takes its own type as before.
    const TZelDataType* prepared = FPrepared ? variable->DataType() : nullptr;
    if (prepared && !zel::IsNullType(prepared)) {
      TZelValueGuard value(prepared);
      try {
        const TZelDataType* target = prepared;
        TextToValue(text, prepared->ColumnType(), value.Value, false, target);
        variable->SetValue(value.Value, prepared);
        return 0;
      } catch (const std::exception&) {
      }
    }
    TZelDataValue value;
    TZelDataType::InitValue(value);
    const TZelDataType* literalType = nullptr;
    try {
      LiteralFromText(text, value, literalType);
    } catch (...) {
      // Not a literal: the text itself.
      if (literalType) literalType->DoneValue(value);
      TZelDataType::InitValue(value);
      literalType = TZelDataType::GetVelmoPLDataType(ctWideString);
      literalType->SetWideString(value, text);
    }
    variable->SetDataType(literalType);
    variable->SetValue(value, literalType);
    literalType->DoneValue(value);
    return 0;
  }
  try {
    // A wide text is stored as it comes, as the conversion and the
    // assignment below would store it.
    if (typeid(*type) == typeid(TZelWideStringType) && type == variable->DataType()) {
      variable->SetWideText(static_cast<const TZelWideStringType&>(*type), text.data(), int32_t(text.size()));
      return 0;
    }
    TZelValueGuard value(type);
    const TZelDataType* target = type;
    TextToValue(text, type->ColumnType(), value.Value, false, target);
    variable->SetValue(value.Value, type);
  } catch (const EZelEngine& e) {
    Services()->SetLastError(e);
    return -100;
  } catch (const std::exception&) {
    Services()->SetLastError(err::kTypeMismatch, {u"\"" + text + u"\"->" + type->SqlName()});
    return -43;
  }
  return 0;
}

int16_t TZelStatement::SetParamValue(const String& Name, const TZelDataValue& Value, const TZelDataType* DataType) {
  TZelSqlVariable* variable = FParameters.FindVariable(Name);
  if (!variable) return Services()->SetLastError(err::kUnknownIdentifier, {Name});
  const auto mismatch = [&] {
    Services()->SetLastError(err::kTypeMismatch, {(DataType ? DataType->SqlName() : String(u"?")) + u"->" +
                                                  (variable->DataType() ? variable->DataType()->SqlName() : String(u"?"))});
    return int16_t(-43);
  };
  // A value without its type cannot be read at all.
  if (!DataType) return mismatch();
  try {
    if (!variable->DataType() || std::find(FUntyped.begin(), FUntyped.end(), variable) != FUntyped.end())
      variable->SetDataType(DataType);
    variable->SetValue(Value, DataType);
  } catch (const EZelEngine& e) {
    Services()->SetLastError(e);
    return -100;
  } catch (const Exception&) {
    // A value of a type the parameter's type cannot take (a blob for a
    // wide text): the caller's mistake, answered like a text that does not
    // convert.
    return mismatch();
  }
  return 0;
}

// ---- text -----------------------------------------------------------------------------------------

int16_t TZelStatement::SetText(const String& Text) {
  // No command may keep the relations of the text it replaces.
  Unprepare();
  FCommands.Clear();
  const bool odbc = FCompat > 0;
  if (FTextCache) {
    if (auto kept = FTextCache->Find(Text, odbc, FCatalog); kept.Tree) {
      FCommands.AddSqlCommand(FCatalog, std::move(kept.Tree), std::move(kept.Pristine));
      FLastErrorRow = 0;
      FLastErrorCol = 0;
      return 0;
    }
  }
  TSqlParser parser;
  parser.SetIsOdbcCompatible(odbc);
  parser.SetStatementText(Text);
  const auto failed = [&](int32_t Row, int32_t Column) {
    FLastErrorRow = Row;
    FLastErrorCol = Column;
    return int16_t(-59);
  };
  // Every mistake in the text is a syntax error at the place the parser
  // stood, not a failure of the engine.
  // The one query of a text, as parsed, for the cache; a command's own
  // preparation changes its tree.
  std::unique_ptr<TZelSqlQuery> only;
  try {
    for (auto command = parser.ParseFirstStatement(FCatalog); command;
         command = parser.ParseNextStatement(FCatalog)) {
      command->Optimize();
      only.reset();
      if (auto* query = dynamic_cast<TZelSqlQuery*>(command.get());
          FTextCache && query && FCommands.CommandCount() == 0 && Text.size() <= TZelStatementTextCache::kMaxText)
        only = query->Clone();
      FCommands.AddSqlCommand(FCatalog, std::move(command));
    }
  } catch (const ESqlParser& e) {
    Services()->SetLastError(e);
    return failed(e.ErrorLineNo(), e.ErrorCharNo());
  } catch (const EZelEngine& e) {
    Services()->SetLastError(e);
    return failed(parser.LastTokenRow(), parser.LastTokenColumn());
  } catch (const EConvertError& e) {
    Services()->SetLastError(err::kExpressionSyntax, {e.Message()});
    return failed(parser.LastTokenRow(), parser.LastTokenColumn());
  } catch (const EParserError& e) {
    Services()->SetLastError(err::kExpressionSyntax, {e.Message()});
    return failed(parser.LastTokenRow(), parser.LastTokenColumn());
  }
  if (only && FCommands.CommandCount() == 1) FTextCache->Store(Text, odbc, FCatalog, std::move(only));
  FLastErrorRow = 0;
  FLastErrorCol = 0;
  return 0;
}

void TZelStatement::SetSqlCommand(std::unique_ptr<TZelSqlCommand> SqlCommand) {
  Unprepare();
  FCommands.Clear();
  if (SqlCommand) FCommands.AddSqlCommand(FCatalog, std::move(SqlCommand));
}

// ---- prepare and execute -------------------------------------------------------------------------

int32_t TZelStatement::Prepare() {
  // Preparing again starts afresh: no command keeps what it built.
  Unprepare();
  for (int i = 0; i < FCommands.GetCommandCount(); ++i) {
    TZelCommand* command = FCommands.GetCommand(i);
    if (command->IsQuery()) command->SetRequestedCursorType(FRequestedCursorType);
    if (auto* query = dynamic_cast<TZelQuery*>(command)) {
      query->SetDbEnvironment(DbEnvironment());
      query->SetBudget(&FBudget);
    }
    if (auto* write = dynamic_cast<TZelWriteCommand*>(command)) {
      write->SetDbEnvironment(DbEnvironment());
      write->SetBudget(&FBudget);
    }
  }
  int16_t result = FCommands.SplitCommands();
  if (result >= 0) result = FCommands.SetupTables(&FParameters);
  if (result >= 0) result = FCommands.InitExecution();
  if (result < 0) {
    FCommands.Unprepare();
    return result;
  }
  CollectTouchedRelations(FTouched);
  NoteIndexSlots();
  FTouchedFixed = FCommands.TouchesFixedWhilePrepared();
  FNeedsUnit = false;
  for (int i = 0; i < FCommands.GetCommandCount() && !FNeedsUnit; ++i)
    if (auto* write = dynamic_cast<TZelWriteCommand*>(FCommands.GetCommand(i))) FNeedsUnit = write->NeedsStatementUnit();
  FPrepared = true;
  return result;
}

void TZelStatement::CollectTouchedRelations(TZelTouchedRelations& Touched) {
  Touched.Clear();
  FCommands.GetTouchedRelations(Touched);
  ClearRltnIdxSet(FRltnSet);
  for (auto [list, count] : {std::pair{&Touched.Read, Touched.ReadCount}, std::pair{&Touched.Write, Touched.WriteCount},
                              std::pair{&Touched.Managed, Touched.ManagedCount}})
    for (int i = 0; i < count; ++i)
      if (const TZelRltnIdx r = (*list)[size_t(i)]; r > 0) IncludeRltnIdx(FRltnSet, r);
  Touched.RemoveManagedFromLocks();
  Touched.EndLockLists();
}

void TZelStatement::NoteIndexSlots() {
  FIndexSlots.clear();
  TZelRltnIdxSet noted = FRltnSet;
  AddUsedRelations(FCommands, noted);
  for (int r = NextRltnIdxInSet(noted, 0); r > 0 && r <= TZelCatalog::kMaxRltnIdx; r = NextRltnIdxInSet(noted, r))
    if (TZelRelation* relation = FCatalog->GetRelation(TZelRltnIdx(r)))
      FIndexSlots.push_back({TZelRltnIdx(r), relation, relation->IndexSlotChanges()});
}

bool TZelStatement::IndexSlotsChanged() const {
  for (const TIndexSlots& noted : FIndexSlots) {
    // A relation closed or replaced since is not reached through the old
    // pointer: the plans read another relation now.
    TZelRelation* relation = FCatalog->GetRelation(noted.RltnIdx);
    if (relation != noted.Relation || relation->IndexSlotChanges() != noted.Changes) return true;
  }
  return false;
}

int32_t TZelStatement::Execute() {
  if (!FPrepared) return -46;
  if (IndexSlotsChanged()) {
    // An outer run of this statement still reads what it prepared.
    if (FRunning > 0) {
      Services()->SetLastError(err::kIndexInUse, {});
      return -60;
    }
    if (Prepare() < 0) return -60;
  }
  // Relations that may change between runs are collected afresh, into a
  // list of this run's own: a run nested in another of the same statement
  // must not change the list the outer run releases.
  std::optional<TZelTouchedRelations> collected;
  if (!FTouchedFixed) CollectTouchedRelations(collected.emplace());
  const TZelTouchedRelations& touched = collected ? *collected : FTouched;
  if (FCatalog->AcquireWriteLocks(touched.Write) < 0) return -47;
  if (FCatalog->AcquireReadLocks(touched.Read) < 0) {
    FCatalog->ReleaseWriteLocks(touched.Write);
    return -47;
  }
  FBudget.Start(FLimits);
  const int32_t result = RunLocked(touched);
  return result < 0 ? -60 : result;
}

int32_t TZelStatement::RunLocked(const TZelTouchedRelations& Touched) {
  // The locks end however the run ends.
  struct Release {
    TZelCatalog* Catalog;
    const TZelTouchedRelations& Lists;
    ~Release() {
      Catalog->ReleaseReadLocks(Lists.Read);
      Catalog->ReleaseWriteLocks(Lists.Write);
    }
  } release{FCatalog, Touched};
  // A writing statement changes every table it writes or none: its unit
  // undoes what it wrote when it fails, whatever stopped it.
  const bool unit = FNeedsUnit;
  struct Running {
    int& Count;
    explicit Running(int& C) : Count(C) { ++Count; }
    ~Running() { --Count; }
  } running(FRunning);
  if (unit)
    if (const int16_t begun = FCatalog->BeginStatementUnit(Touched.Write); begun < 0) return begun;
  int32_t result;
  try {
    FCommands.UpdateParameterValues(&FParameters);
    result = FCommands.Execute();
  } catch (const EZelEngine& e) {
    result = Services()->SetLastError(e);
  } catch (const std::exception& e) {
    result = Services()->SetLastError(err::kUnknownError, {os::Utf8ToString(e.what())});
  }
  if (!unit) return result;
  const int16_t ended = FCatalog->EndStatementUnit(result < 0 ? int16_t(std::max<int32_t>(result, -32767)) : int16_t(0));
  return ended < 0 ? int32_t(ended) : result;
}

void TZelStatement::Unprepare() {
  FCommands.Unprepare();
  FPrepared = false;
  FTouchedFixed = false;
  FIndexSlots.clear();
}

bool TZelStatement::KeepsRelation(TZelRltnIdx RltnIdx) const {
  if (!FPrepared) return false;
  const TZelRelation* wanted = FCatalog->GetRelation(RltnIdx);
  TZelRltnIdxSet kept = FRltnSet;
  AddUsedRelations(FCommands, kept);
  for (int r = NextRltnIdxInSet(kept, 0); r > 0 && r <= TZelCatalog::kMaxRltnIdx; r = NextRltnIdxInSet(kept, r)) {
    if (r == RltnIdx) return true;
    const auto* alias = dynamic_cast<const TZelVirtualRelation*>(FCatalog->GetRelation(TZelRltnIdx(r)));
    if (alias && wanted && alias->BaseRelation() == wanted) return true;
  }
  return ResultRltnIdx() == RltnIdx;
}

TZelRltnIdx TZelStatement::ResultRltnIdx() const {
  for (int i = FCommands.GetCommandCount() - 1; i >= 0; --i)
    if (FCommands.GetCommand(i)->IsQuery()) return FCommands.GetCommand(i)->GetResultRltnIdx();
  return 0;
}

int16_t TZelStatement::ResultIndexNo() const {
  for (int i = FCommands.GetCommandCount() - 1; i >= 0; --i)
    if (FCommands.GetCommand(i)->IsQuery()) return FCommands.GetCommand(i)->GetResultIndexNo();
  return 0;
}

}  // namespace zel::sql
