// The engine's SQL statement: what a statement handle of the call interface
// and the procedural language's SQL instructions work with.
//
// A statement holds the parsed commands of a text wrapped in execution
// commands (ZelCommand.h) in a command list, and the statement parameters.
// It parses (SetText), prepares (Prepare), runs (Execute) any number of
// times with the parameters' current values, and releases (Unprepare).
//
// Answers are call-interface codes, negative on failure, with the engine
// error behind a failure left as the services' last error:
//   -59 a mistake in the text (row and column in LastErrorRow/Col)
//   -46 Execute before Prepare             -47 locks refused
//   -60 execution failed                   -71 duplicate parameter
//   -43 unknown parameter or bad text      -100 the engine refused the value
// Prepare answers the failing command's own engine code.
//
// Locking: Execute takes the catalog's write locks on every table a command
// writes, then read locks on every table one reads, for the whole run, and
// releases them in the opposite order. Schema commands leave their table
// out: the catalog operations they call lock it themselves.
//
// The schema commands (CREATE, ALTER TABLE, UPDATE INDEX, DROP) are in
// ZelStatementDdl.cpp, the SELECT command in ZelStatementQuery.cpp (its
// grouping and DISTINCT in ZelStatementQueryGrouping.cpp, its set operations
// in ZelStatementQuerySetOps.cpp), the writing commands in
// ZelStatementWrite.cpp.
//
// A statement with a writing command runs inside a unit of the catalog
// over its write list: when it fails, every table it wrote is as before
// (inside a transaction, which goes on; outside one the unit is a private
// transaction of its own, committed at its end).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/language/expressions/ZelSearchCondition.h"
#include "engine/language/sql/ZelCommand.h"
#include "engine/language/sql/ZelSqlCommandDdl.h"
#include "engine/language/sql/ZelSqlCommandWrite.h"
#include "engine/language/sql/ZelSqlVariables.h"
#include "engine/language/sql/ZelStatementBudget.h"

class TVrcDbEnvironment;
class TZelSqlSubQueryComparison;
class TZelSqlFulltextPredicate;
class TZelBaseTable;
class TZelAccessor;
class TZelResultSet;
class TZelColumnOrigin;

namespace vrc {
class CatalogLink;
}

namespace zel::sql {

class TZelStatementTextCache;

// The name a split-off query's reader uses until the sub-command's result
// name takes its place.
inline constexpr const char16_t* kSplitPlaceholder = u"SplitQuery";

// Hands the statement's parameter list to every simple factor, so that a
// parameter finds its variable when the tree is prepared.
class TZelInitNodesVisitor : public TZelSyntaxNodeVisitor {
 public:
  explicit TZelInitNodesVisitor(TZelSqlVariableList* AParameters) : FParameters(AParameters) {}
  void PerformOperation(TZelSyntaxNode& Node) override;

 private:
  TZelSqlVariableList* FParameters;
};

class TZelCommandList {
 public:
  TZelCommandList() = default;
  TZelCommandList(const TZelCommandList&) = delete;
  TZelCommandList& operator=(const TZelCommandList&) = delete;
  ~TZelCommandList();

  // Wraps the parsed command in the execution command of its class, which
  // takes it; a kind of statement whose execution does not exist yet is
  // wrapped in a command that refuses to prepare (187 naming it), so no
  // statement of a text is dropped. Pristine, for a query, is its table
  // expression as parsed when the caller has one nobody changes (see
  // TZelQuery).
  void AddSqlCommand(TZelCatalog* Catalog, std::unique_ptr<TZelSqlCommand> SqlCommand,
                     std::shared_ptr<const TZelSqlTableExpression> Pristine = nullptr);
  // A command made elsewhere (the statement's own kinds come through
  // AddSqlCommand).
  void Add(std::unique_ptr<TZelCommand> Command) { FCommands.push_back(std::move(Command)); }
  // A subquery, shared with the comparison that reads its result.
  void AddSubQuery(TZelCatalog* Catalog, std::shared_ptr<TZelSqlQuery> Query);
  TZelCommand* GetCommand(int Index) const { return FCommands.at(size_t(Index)).get(); }
  int GetCommandCount() const { return int(FCommands.size()); }
  int CommandCount() const { return GetCommandCount(); }
  void Clear() { FCommands.clear(); }

  // Each stops at the first negative answer and answers it; else the last
  // answer (0 for an empty list).
  int16_t SplitCommands();
  int16_t SetupTables(TZelSqlVariableList* Parameters);
  int16_t InitExecution();
  void UpdateParameterValues(TZelSqlVariableList* Parameters);
  // Every command in order but the queries that run inside their outer
  // command; stops at the first negative answer, else the sum.
  int32_t Execute();
  void GetTouchedRelations(TZelTouchedRelations& Touched);
  // Whether every command's relations stay fixed while prepared.
  bool TouchesFixedWhilePrepared() const;
  // Each command's tree, then its sub-commands.
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  void Unprepare();

 private:
  std::vector<std::unique_ptr<TZelCommand>> FCommands;
};

class TZelStatement {
 public:
  explicit TZelStatement(TZelCatalog* ACatalog);
  TZelStatement(const TZelStatement&) = delete;
  TZelStatement& operator=(const TZelStatement&) = delete;
  ~TZelStatement();

  TZelCatalog* Catalog() const { return FCatalog; }
  TZelCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TZelCursorType Value) { FRequestedCursorType = Value; }
  // Above 0 the text is read in ODBC mode ("?" parameters). Answers 0.
  int16_t SetCompat(int16_t Mode);
  int16_t Compat() const { return FCompat; }

  // The procedural environment calculated result columns run in: the
  // session's, set by it; without one the statement makes its own over its
  // catalog and the procedural library.
  void SetDbEnvironment(TVrcDbEnvironment* Value) { FDbEnvironment = Value; }
  TVrcDbEnvironment* DbEnvironment();
  // The session's parsed texts (not owned; it outlives the statement):
  // SetText takes a kept tree from it and keeps the ones it parses. None:
  // every text is parsed.
  void SetTextCache(TZelStatementTextCache* Value) { FTextCache = Value; }

  // ---- what a run may spend --------------------------------------------------------
  // Past a limit a run stops with -60 and engine error 135 naming it; a
  // cancel stops it with -60 and 114. Everything it opened is closed, and
  // the statement runs again.
  const TZelStatementLimits& Limits() const { return FLimits; }
  void SetLimits(const TZelStatementLimits& Value) { FLimits = Value; }
  // Any thread, while Execute runs on another.
  void Cancel() { FBudget.Cancel(); }
  TZelStatementBudget& Budget() { return FBudget; }

  // ---- parameters -------------------------------------------------------------------
  // Declares a parameter of a column type code and size (see the source
  // for the types); -71 for a name already declared.
  int16_t AddParameter(const String& Name, int16_t ColumnType, int32_t Size);
  // Every parameter's value is cleared.
  void ClearParams();
  // The value as the call interface hands it: for a blob parameter Size
  // bytes at Value, otherwise a wide text of at most Size characters that
  // ends earlier at a zero; size -1 is a null. Nothing past Size is read.
  int16_t SetParamValue(const String& Name, const void* Value, int32_t Size);
  // A copy of a typed value, from the procedural language; -50 (error 50)
  // for an unknown name.
  int16_t SetParamValue(const String& Name, const TZelDataValue& Value, const TZelDataType* DataType);
  TZelSqlVariableList& Parameters() { return FParameters; }

  // ---- text and commands ------------------------------------------------------------
  // Replaces the commands by those of the text (a prepared statement is
  // unprepared first). 0, or -59 with the error recorded; the commands of
  // the statements before a faulty one stay.
  int16_t SetText(const String& Text);
  // Replaces the commands by this one.
  void SetSqlCommand(std::unique_ptr<TZelSqlCommand> SqlCommand);
  TZelCommandList& Commands() { return FCommands; }

  // Splits, sets up and initialises every command; a failure unprepares
  // them and is answered. Preparing a prepared statement prepares afresh.
  int32_t Prepare();
  // The sum of the rows the commands changed, or a negative code.
  int32_t Execute();
  void Unprepare();
  bool IsPrepared() const { return FPrepared; }
  // Whether the prepared commands keep the relation open: they read it, or
  // an alias of it, or it is their result.
  bool KeepsRelation(TZelRltnIdx RltnIdx) const;

  // Of the last query command; 0 when there is none.
  TZelRltnIdx ResultRltnIdx() const;
  TZelRltnIdx GetResultRltnIdx() const { return ResultRltnIdx(); }
  int16_t ResultIndexNo() const;
  int16_t GetResultIndexNo() const { return ResultIndexNo(); }
  int32_t LastErrorRow() const { return FLastErrorRow; }
  int32_t LastErrorCol() const { return FLastErrorCol; }
  // The relations the commands read, write or manage, as the last Prepare
  // or Execute collected them.
  const TZelRltnIdxSet& InvolvedRelations() const { return FRltnSet; }

 private:
  TZelServices* Services() const;
  void CollectTouchedRelations(TZelTouchedRelations& Touched);
  // Notes the index slots of every relation the commands touch or their
  // correlated subqueries read, as the plans saw them.
  void NoteIndexSlots();
  // Whether a relation the commands touch reassigned an index slot since
  // the last Prepare: index numbers kept by plans, ranges, look-ups and
  // orders may name another index now.
  bool IndexSlotsChanged() const;
  int32_t RunLocked(const TZelTouchedRelations& Touched);

  TZelCatalog* FCatalog;
  TZelCursorType FRequestedCursorType = tctLiveResult;
  int16_t FCompat = 0;
  TZelSqlVariableList FParameters;
  // Declared without a type: every value is read as a literal afresh.
  std::vector<const TZelSqlVariable*> FUntyped;
  TZelCommandList FCommands;
  int32_t FLastErrorRow = 0;
  int32_t FLastErrorCol = 0;
  bool FPrepared = false;
  TZelRltnIdxSet FRltnSet{};
  // The relations collected at Prepare. A statement run many times reads
  // them from here while its commands report them fixed; the locks are
  // still taken and ended at every run.
  TZelTouchedRelations FTouched;
  bool FTouchedFixed = false;
  // Whether a run writes inside the catalog's statement unit: its writing
  // commands say so once prepared.
  bool FNeedsUnit = false;
  // Each touched relation with its index-slot count at Prepare. A run
  // finding a count moved prepares again first, so that it answers as a
  // fresh preparation would.
  struct TIndexSlots {
    TZelRltnIdx RltnIdx;
    TZelRelation* Relation;
    uint64_t Changes;
  };
  std::vector<TIndexSlots> FIndexSlots;
  // Runs under way: a run nested in another (a procedure the statement
  // calls running it again) must not prepare what the outer run reads.
  int FRunning = 0;
  // The text of the parameter value being set, kept so that its room is
  // taken once.
  String FParamText;
  TVrcDbEnvironment* FDbEnvironment = nullptr;
  TZelStatementTextCache* FTextCache = nullptr;
  TZelStatementLimits FLimits;
  TZelStatementBudget FBudget;
  std::unique_ptr<vrc::CatalogLink> FOwnCatalogLink;
  std::unique_ptr<TVrcDbEnvironment> FOwnEnvironment;
};

// ---- schema commands (ZelStatementDdl.cpp) -------------------------------------------------

// A table name a statement may turn into a file: a plain name inside the
// database (no directory, drive or device).
bool IsPlainTableName(const String& Name);
// The path the catalog opens a table of the database by.
String TablePathInDatabase(TZelCatalog& Catalog, const String& Name);

// The base of the schema commands: their table stays out of the
// statement's locks (the catalog operations lock it themselves).
class TZelDdlCommand : public TZelCommand {
 public:
  using TZelCommand::TZelCommand;
  void GetTouchedRelations(TZelTouchedRelations& Touched) override;

 protected:
  // The open table of the command's name (0 when it is not open).
  TZelRltnIdx TableRltnIdx() const;
  // The open stored table of the command's name; none when it is not open
  // or not stored.
  TZelBaseTable* StoredTable() const;
  // The path of the command's table inside the database.
  String TablePath() const;
  // Opens the table unless it is open: writable, with or without its
  // related tables; 0 or the open's negative code.
  int16_t OpenTable(bool WithRelatedTables);
};

// CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX.
class TZelCreateCommand : public TZelDdlCommand {
 public:
  using TZelDdlCommand::TZelDdlCommand;
  int16_t SetupContext() override;
  int32_t Execute() override;

 private:
  int32_t CreateTable(TZelSqlCreateTableCommand& Create);
  int32_t CreateIndex(TZelSqlCreateIndexCommand& Create);
  int32_t CreateFulltextIndex(TZelSqlCreateFulltextIndexCommand& Create);
};

class TZelAlterTableCommand : public TZelDdlCommand {
 public:
  using TZelDdlCommand::TZelDdlCommand;
  TZelSqlAlterTableCommand* SqlAlterTableCommand() const;
  int16_t SetupContext() override;
  int32_t Execute() override;
};

class TZelUpdateIndexCommand : public TZelDdlCommand {
 public:
  using TZelDdlCommand::TZelDdlCommand;
  TZelSqlUpdateIndexCommand* SqlUpdateIndexCommand() const;
  int16_t SetupContext() override;
  int32_t Execute() override;
};

class TZelDropCommand : public TZelDdlCommand {
 public:
  using TZelDdlCommand::TZelDdlCommand;
  TZelSqlDropCommand* SqlDropCommand() const;
  int16_t SetupContext() override;
  int32_t Execute() override;
};

// ---- the SELECT command (ZelStatementQuery.cpp) ----------------------------------------------

// Wanted, or with "_1", "_2" ... when a column has that name already; the
// whole within 40 characters.
String UniqueColumnName(const String& Wanted, const TZelColumnDefs& Defs);

// tqtDirect until classified.
enum TZelQueryType { tqtDirect, tqtUnion, tqtIntersect, tqtSimple, tqtGrouping };

// Runs one query. Each table reference reads through an alias relation of
// its own ("AliasFor..."), so a table may be named twice; the alias
// relation's name becomes the reference's internal name, written in place
// of the alias throughout the tree. Unqualified column names are looked up
// in the relations in increasing relation index (the order the references
// were opened in, so the first reference wins).
//
// A selection produces a result set ("SimpleResultSet") over a plan that
// joins the references, ordering them by how well the conditions narrow
// them and reading each through the index range its conditions give; live
// when it reads one table. TABLE name produces, for static and key-set
// cursors, a result set that fixes the table's rows at execution
// ("KeySetResult"), else an alias relation over the table
// ("TableResultSet") that shows its current rows, ordered by an index.
//
// GROUP BY, aggregates and DISTINCT read the selection through an
// intermediate result set (sorted by the group key) and write their rows
// into a temporary table ("GroupResultSet"). UNION, EXCEPT and INTERSECT
// combine two open relations into a temporary table ("SetOpResult"); a side
// that is not a plain table runs first as a sub-command.
class TZelQuery : public TZelDmlCommand {
 public:
  // The natural order of the result relation.
  static constexpr int16_t kNaturalOrder = 255;

  // Pristine: the command's table expression as parsed, shared by the
  // caller and never changed (a session's kept text); without it the
  // command copies its own.
  TZelQuery(TZelCatalog* ACatalog, std::shared_ptr<TZelSqlCommand> ASqlCommand,
            std::shared_ptr<const TZelSqlTableExpression> Pristine = nullptr);
  ~TZelQuery() override;

  TZelSqlQuery* SqlQuery() const;
  TZelCursorType RequestedCursorType() const { return FRequestedCursorType; }
  void SetRequestedCursorType(TZelCursorType Value) override { FRequestedCursorType = Value; }
  TZelQueryType QueryType() const { return FQueryType; }
  bool IsLive() const { return FIsLive; }
  // The calculated columns' environment; without one none.
  void SetDbEnvironment(TVrcDbEnvironment* Value) { FDbEnvironment = Value; }
  // The budget its plans count against (not owned); none: no limits.
  void SetBudget(TZelStatementBudget* Value) { FBudget = Value; }
  // The caller reads the rows once and in no order of theirs (a DELETE's
  // rows): no temporary index is made to read a table by a range, since
  // building it reads the whole table anyway.
  void SetReadOnce(bool Value) { FReadOnce = Value; }
  // The result relation; none before PrepareExecution.
  TZelRelation* ResultSet() const { return FResultSet; }
  TZelRltnIdx ResultRltnIdx() const { return FResultRltnIdx; }
  int16_t LiveResultIndexNo() const { return FLiveResultIndexNo; }
  bool IsUnion() const;
  bool IsExcept() const;
  bool IsIntersect() const;
  bool IsSelect() const;
  bool IsTableReference() const;
  // Whether the query only reads one table's columns as they are: no
  // condition, grouping, order, top count or calculation, every result
  // column one of the table's in its own form. Then Table is the relation
  // it reads, and Columns, for each result column, the table's column.
  bool ReadsTablePlainly(TZelRltnIdx& Table, std::vector<int16_t>& Columns) const;
  // Its consumer reads that table itself (ReadsTablePlainly): a run leaves
  // the result set unfilled rather than listing every record of the table
  // for nobody.
  void SetReadAtSource(bool Value) { FReadAtSource = Value; }

  bool IsQuery() const override { return true; }
  bool RunsInsideOuterCommand() const override;
  TZelRltnIdx GetResultRltnIdx() const override { return FResultRltnIdx; }
  int16_t GetResultIndexNo() const override { return FLiveResultIndexNo; }
  String GetResultName() const override;

  TZelAccessorSet* GetAccessors() override;
  // Splits the sides of a set operation that are not plain tables, or the
  // subqueries of a selection's WHERE and HAVING, into sub-commands, then
  // splits those.
  int16_t SplitCommands() override;
  void ReplaceSplitNames() override;
  bool CheckForOuterReference(const String& ColumnName, TZelSqlVariable*& Variable) override;
  int16_t SetupContext() override;
  int16_t PrepareExecution(TZelSqlVariableList* Parameters) override;
  // The tree's second preparation, then the join plan of a selection.
  int16_t InitExecution() override;
  void UpdateParameterValues(TZelSqlVariableList* Parameters) override;
  int32_t Execute() override;
  void Unprepare() override;
  void GetTouchedRelations(TZelTouchedRelations& Touched) override;
  // A selection reads the relations it opened at set-up; a query that
  // fills a table of its own, or builds an index for a set operation,
  // reports what it finds at each run.
  bool TouchesFixedWhilePrepared() const override;

 private:
  // A plain table reference (none for TABLE name), the names the query
  // wrote for it, and the alias relation it reads through.
  struct TOpenedReference {
    TZelSqlTableReference* Reference;
    String TableName;
    String Alias;
    TZelRltnIdx RltnIdx;
  };

  TZelSqlSelectExpression* SelectExpression() const;
  TZelSqlTableSimplePrimitive* SimplePrimitive() const;
  // A sub-command of a query split off from this one, running in the same
  // environment and against the same budget.
  void AddSubQueryCommand(std::shared_ptr<TZelSqlQuery> Sub);
  // The subquery comparisons of WHERE, then of HAVING, in walking order.
  std::vector<TZelSqlSubQueryComparison*> SubQueryComparisons() const;
  // Each subquery comparison of a selection reads a copy of its subquery
  // made for this preparation, run as a sub-command.
  int16_t SplitSubQueries();
  // An alias relation over the table of that name (opened when it is not
  // open); its index or a negative code.
  TZelRltnIdx OpenAlias(const String& TableName);
  int16_t ExpandSelectList();
  // The alias relation of a table name or alias the query wrote; 0 when
  // none.
  TZelRltnIdx RltnIdxOfName(const String& Name) const;
  // The ORDER BY text with qualified items naming the alias relations.
  String SortOrderText() const;
  int16_t PrepareSelection(TZelSqlVariableList* Parameters);
  int16_t PrepareTableResult(TZelSqlVariableList* Parameters);
  // The ORDER BY items as a sort definition over a relation; 0 or -50.
  int16_t OrderByDefinition(TZelRelation& Relation, TZelSortDef& Definition) const;
  // Registers the result set and makes it the result; 0 or a negative code
  // (the result set freed).
  int16_t RegisterResultSet(std::unique_ptr<TZelResultSet> ResultSet);
  void PlanJoins();
  // Runs the result set afresh; 0 or a negative code.
  int16_t Calculate(TZelRelation* Relation);
  // The results of the correlated selections among the sub-commands, which
  // a reading of Reading runs for its rows: their read locks are taken
  // with its own, once for the reading, unless an enclosing reading holds
  // Reading's (then none).
  std::vector<TZelResultSet*> HeldSubResults(const TZelResultSet& Reading) const;
  // For one reading: the reading takes its subqueries' read locks with its
  // own, and they take none for each of its rows; at its end (however it
  // ends) they take their own again and leave their indexes.
  class TSubReadingsHeld {
   public:
    TSubReadingsHeld(TZelResultSet& Reading, std::vector<TZelResultSet*> Subs);
    ~TSubReadingsHeld();
    TSubReadingsHeld(const TSubReadingsHeld&) = delete;
    TSubReadingsHeld& operator=(const TSubReadingsHeld&) = delete;

   private:
    TZelResultSet& FReading;
    std::vector<TZelResultSet*> FSubs;
  };
  // A select element's result column: calculated mode for result sets,
  // data mode for the grouping table.
  std::unique_ptr<TZelColumnDef> ResultColumn(int Element, bool DataMode, bool KeepDefinition,
                                              std::unique_ptr<TZelColumnOrigin>* Origin);

  // ---- grouping and DISTINCT (ZelStatementQueryGrouping.cpp) ----------------------
  // Error 172 unless every plain element is grouped; then the group key
  // ("$n" items joined by ", "). 0 or -172.
  int16_t GroupKeyText(String& Key);
  // The intermediate result set takes the place of the result, which
  // becomes the "GroupResultSet" table; 0 or a negative code.
  int16_t PrepareGroupResult();
  // A temporary table of the columns becomes the result; 0 or a negative
  // code.
  int16_t OpenResultTable(const String& BaseName, const TZelColumnDefs& Columns);
  int16_t Group();
  int16_t Distinct();
  // Appends the group row of the current intermediate row; false when
  // HAVING turned it down.
  bool AppendGroupRow(TZelAccessor& Result);
  // The element values of the current intermediate row into the result's
  // new record; long columns (memo, blob) only when Long.
  void StoreElements(TZelAccessor& Result, bool Long);
  // Element Index of Select into the result's new record, as StoreElements.
  void StoreElement(TZelAccessor& Result, TZelSqlSelectExpression& Select, int Index, bool Long);
  // Only the first TOP rows in the result index stay.
  void RestrictToTop(TZelAccessor& Result, int32_t Top);
  // An ORDER BY item as a column of the result table; 0 or -50.
  int16_t ResultOrderColumn(TZelRelation& Relation, int Item, int16_t& ColumnNo);

  // ---- set operations (ZelStatementQuerySetOps.cpp) ------------------------------
  // A side of a set operation: the relation a plain primitive names.
  int16_t SplitSetOperation();
  TZelRltnIdx SideRltnIdx(TZelSqlTablePrimitive* Primitive);
  // The left or right primitive of a split set operation; none before.
  TZelSqlTablePrimitive* SetOperationSide(bool Left) const;
  void GetSetOperationTouches(TZelTouchedRelations& Touched);
  int16_t PrepareSetOperation();
  // When the side's sub-command reads a table plainly: that table, and its
  // column for each of the side's Mapped columns; the sub-command then
  // leaves its result unfilled. Otherwise both stay as they are.
  void ReadSideAtSource(TZelRltnIdx Side, const std::vector<int16_t>& Mapped, TZelRltnIdx& Table,
                        std::vector<int16_t>& Columns);
  int16_t ExecuteSetOperation();
  int16_t ExecuteUnion();
  int16_t ExecuteExceptIntersect(bool Except, bool All);

  struct TSetOpMapping {
    std::vector<int16_t> Left;
    std::vector<int16_t> Right;
    // UNION without ALL over keys of whole numbers and without ORDER BY: the
    // result columns whose values alone tell a row from a repeat, so that a
    // set of them decides without a unique index. Empty otherwise.
    std::vector<int16_t> Key;
    // A side whose query reads its table plainly (UNION only): the table's
    // relation, read in its place, and its column for each mapped column
    // (0: the side is read as it is).
    TZelRltnIdx LeftTable = 0;
    std::vector<int16_t> LeftTableColumns;
    TZelRltnIdx RightTable = 0;
    std::vector<int16_t> RightTableColumns;
  };

  TZelQueryType FQueryType = tqtDirect;
  TZelCursorType FRequestedCursorType = tctLiveResult;
  bool FIsLive = false;
  bool FReadOnce = false;
  bool FReadAtSource = false;
  // Whether the tree reads an enclosing query's columns, looked at once at
  // the end of InitExecution: outer references are resolved while
  // preparing and stay until Unprepare. Unknown before (looked at afresh).
  std::optional<bool> FCorrelated;
  // Whether a run since InitExecution has checked the catalog's link
  // columns: a correlated query, run for every outer row, checks them once.
  bool FLinksChecked = false;
  // The CONTAINS factors and the IN factors over a column of the query's
  // own tables that every row of the WHERE condition FRequiredOf must
  // satisfy: collected once for the tree a preparation made, not at every
  // run (a correlated query runs for every outer row).
  const TZelSearchCondition* FRequiredOf = nullptr;
  std::vector<TZelSqlFulltextPredicate*> FRequiredFulltext;
  std::vector<TZelSqlSubQueryComparison*> FRequiredIns;
  TVrcDbEnvironment* FDbEnvironment = nullptr;
  TZelStatementBudget* FBudget = nullptr;
  // The table expression as the statement's text gave it: every
  // preparation starts from a copy, so the internal names of an earlier
  // one never stand in the tree. Only read (copied), so it may be shared.
  std::shared_ptr<const TZelSqlTableExpression> FPristine;
  // The split has put a fresh copy of the text's tree in place already.
  bool FFreshTree = false;
  // No preparation has used the tree in place yet: it is still the text's
  // tree as parsed, equal to FPristine.
  bool FTreeAsParsed = true;
  std::vector<TOpenedReference> FReferences;
  // The select elements' SQL texts as written (aliases, not internal
  // names): the names of calculated columns.
  std::vector<String> FElementTexts;
  TZelRelation* FResultSet = nullptr;
  TZelRltnIdx FResultRltnIdx = 0;
  std::unique_ptr<TZelAccessor> FResultAccessor;
  int16_t FLiveResultIndexNo = kNaturalOrder;
  // Grouping and DISTINCT: the selection they read.
  TZelRelation* FIntermediateResultSet = nullptr;
  TZelRltnIdx FIntermediateRltnIdx = 0;
  std::unique_ptr<TZelAccessor> FIntermediateAccessor;
  String FGroupKey;
  // Set operations: the two sides and how their columns meet.
  TZelRltnIdx FLeftRltnIdx = 0;
  TZelRltnIdx FRightRltnIdx = 0;
  TSetOpMapping FMapping;
};

// ---- the writing commands (ZelStatementWrite.cpp) ---------------------------------------------

// The base of INSERT, UPDATE and DELETE: the target table opened with all
// four data rights, a context whose accessor "WriteCommand_Base" writes it,
// and the target in the statement's write list. The statement runs a
// writing command inside one unit of the catalog, so that a failure leaves
// every table it wrote as it was.
class TZelWriteCommand : public TZelDmlCommand {
 public:
  using TZelDmlCommand::TZelDmlCommand;
  // Opens the target unless it is open; an open that finds no table is
  // -88 with 88 naming it.
  int16_t SetupContext() override;
  // The sub-commands; 0 without any.
  int32_t Execute() override;
  void GetTouchedRelations(TZelTouchedRelations& Touched) override;
  // The target is fixed once set up; a source query may not be.
  bool TouchesFixedWhilePrepared() const override { return SubCommandsTouchFixed(); }
  void Unprepare() override;
  // Whether the statement opens a unit for this command: one record
  // operation undoes itself, so a single-row INSERT needs none.
  virtual bool NeedsStatementUnit() const { return true; }
  void SetDbEnvironment(TVrcDbEnvironment* Value) { FDbEnvironment = Value; }
  // The budget its rows count against (not owned); none: no limits.
  void SetBudget(TZelStatementBudget* Value) { FBudget = Value; }

 protected:
  // The target's accessor; none before SetupContext.
  TZelAccessor* Target() const { return FTarget; }
  TZelRltnIdx TargetRltnIdx() const { return FTargetRltnIdx; }
  // The budget the run's own loops poll; none: no limits.
  TZelStatementBudget* Budget() const { return FBudget; }
  // A query split off from the command's tree, run as a sub-command of its
  // own (before the command) through the given cursor type.
  void AddSplitQuery(std::shared_ptr<TZelSqlQuery> Query, TZelCursorType CursorType);
  // The split query's command; none when there is none.
  TZelQuery* SplitQuery() const;
  // One row written: counted against the budget, unless a row of the
  // split query's result (the rows an INSERT copies, a DELETE deletes)
  // counted for it already.
  void CountRow();
  // A run that finds its rows itself, its sub-commands left unrun: no row
  // of theirs counts for a row written.
  void StartWithoutSubCommands() { FRowsHeld = 0; }

 private:
  TZelRltnIdx FTargetRltnIdx = 0;
  TZelAccessor* FTarget = nullptr;
  TVrcDbEnvironment* FDbEnvironment = nullptr;
  TZelStatementBudget* FBudget = nullptr;
  // Rows the sub-commands' results counted in this run, not yet matched
  // by a row written.
  int64_t FRowsHeld = 0;
};

// INSERT ... VALUES appends one record; INSERT ... SELECT runs the source
// query first (its rows fixed, so a query over the target does not see the
// rows it inserts) and copies its rows, columns mapped by name.
class TZelInsertCommand : public TZelWriteCommand {
 public:
  using TZelWriteCommand::TZelWriteCommand;
  TZelSqlInsertCommand* SqlInsertCommand() const;
  int16_t SplitCommands() override;
  void ReplaceSplitNames() override;
  // The write command's set-up, then the source width: 57 (-64) when the
  // values do not fit the columns.
  int16_t SetupContext() override;
  int32_t Execute() override;
  bool NeedsStatementUnit() const override;

 private:
  int32_t InsertValues();
  int32_t InsertFromSource();
  // The source query as the text gave it; each preparation splits a copy.
  std::unique_ptr<TZelSqlQuery> FSource;
};

// UPDATE: the rows are fixed (through the best index of the condition)
// before the first change, so a changed key never brings a row twice.
//
// The subqueries of its WHERE and of its SET run as sub-commands first
// (nested ones split further); a SET subquery's place becomes its result's
// first column, read through an accessor ("UpdateParent_Access") on the
// result's first row, and a correlated one is recalculated for each row
// whose values it reads changed.
class TZelUpdateCommand : public TZelWriteCommand {
 public:
  using TZelWriteCommand::TZelWriteCommand;
  ~TZelUpdateCommand() override;
  TZelSqlUpdateCommand* SqlUpdateCommand() const;
  int16_t SplitCommands() override;
  void ReplaceSplitNames() override;
  int16_t SetupContext() override;
  int32_t Execute() override;
  void Unprepare() override;

 private:
  // Each sub-command's result gets a result accessor; the first row of
  // each (none for an empty result).
  void FirstRows();
  void FirstRow(size_t Index);

  // The WHERE and SET subqueries as the text gave them: every preparation
  // splits copies of them.
  bool FKeptTree = false;
  std::unique_ptr<TZelSearchCondition> FPristineWhere;
  std::vector<std::unique_ptr<TZelSqlQuery>> FSetQueries;
  // The SET places that read a sub-result, in sub-command order after the
  // WHERE comparisons.
  std::vector<int> FSetPlaces;
  int FWhereSubQueries = 0;
  std::vector<TZelAccessor*> FResultAccessors;
};

// DELETE: every record of a live "SELECT *" over the target with the
// condition (all records without one) is deleted, highest record first.
// A condition without subqueries is judged on the target's records instead
// (through the range of its chosen index, or record by record), and no
// query is split off.
class TZelDeleteCommand : public TZelWriteCommand {
 public:
  using TZelWriteCommand::TZelWriteCommand;
  TZelSqlDeleteCommand* SqlDeleteCommand() const;
  int16_t SplitCommands() override;
  int32_t Execute() override;

 private:
  // Whether the condition is judged on the target's own records (it has
  // one, without subqueries): then no query is split off.
  bool JudgedOnTarget() const;

  bool FKeptTree = false;
  std::unique_ptr<TZelSearchCondition> FPristineWhere;
};

}  // namespace zel::sql
