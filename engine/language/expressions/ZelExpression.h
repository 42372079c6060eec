// Expression trees: every scalar expression of the SQL dialect (and every SQL
// statement embedded in procedural code) is held as a tree of these nodes.
//
// The grammar is right-nested. An expression is a term, optionally followed
// by "+" or "-" and another expression; a term is a factor, optionally
// followed by "*", "/", DIV or MOD and another term. A node's operator
// applies between its own left part and the whole value of the nested rest,
// so the parser inverts the rest after a minus or a divide (`InvertOperation`):
// a - b - c is held as a - (b + c), a / b / c as a / (b * c).
//
// One tree serves four purposes:
// - Prepare binds names against a context: columns through its accessor set,
//   parameters through the statement's variable list, outer references
//   through a callback; it types every node and converts literal texts.
// - Calculate computes the value for the accessors' current records and adds
//   the relations it read to a relation-index set.
// - SqlText and VrcText/EasyText write the tree back as SQL and as native
//   (procedural-language) text. Both are stored formats (CHECK constraints,
//   calculated columns) and are built character for character.
// - Deep copy, syntactic equality, alias replacement, conversion of columns
//   to outer references, aggregation hooks and depth-first visiting.
//
// Ownership: every node owns its children (std::unique_ptr) and copies are
// always deep. Data types are shared registry instances, never owned. Value
// records a node holds are released with the node.
//
// Recursion: every tree operation recurses once per node level, so each
// level keeps its frame small; the parser bounds the depth.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/expressions/ZelDataFuncs.h"
#include "engine/language/sql/ZelSqlVariables.h"

class TZelAccessor;
class TZelCatalog;
class TZelExpression;
class TZelTerm;
class TZelFactor;
class TZelSimpleFactor;
class TZelFunction;
class TZelSqlValueSet;

enum TSqlFactorSign { sfsNone, sfsMinus, sfsPlus };

enum TZelSimpleFactorType {
  sftUnknown,
  sftFunction,
  sftExpression,
  sftLiteral,
  sftColumn,
  sftParameter,
  sftOuterReference
};

// The common base of every syntax node (expressions, terms, factors,
// functions, value sets and the nodes of search conditions), so that a
// visitor can be handed any of them.
class TZelSyntaxNode {
 public:
  virtual ~TZelSyntaxNode() = default;
  // The node as a factor, or as a simple factor; null when it is none.
  // Visitors that every preparation sends over the whole tree ask this of
  // each node, where a dynamic_cast that mostly fails would cost more than
  // the rest of their work.
  virtual TZelFactor* AsFactor() { return nullptr; }
  virtual TZelSimpleFactor* AsSimpleFactor() { return nullptr; }
  // The node as a function call; null when it is none.
  virtual TZelFunction* AsFunction() { return nullptr; }

 protected:
  TZelSyntaxNode() = default;
  TZelSyntaxNode(const TZelSyntaxNode&) = default;
  TZelSyntaxNode& operator=(const TZelSyntaxNode&) = default;
};

// Called once per node by TraverseDepthFirst, parent before children.
class TZelSyntaxNodeVisitor {
 public:
  virtual ~TZelSyntaxNodeVisitor() = default;
  virtual void PerformOperation(TZelSyntaxNode& Node) = 0;
};

// Answers whether a column name unknown in the current context names a
// column of an enclosing query, and then delivers the variable carrying that
// column's current value. An empty function means no enclosing query.
using TCheckForOuterReferenceEvent = std::function<bool(const String& ColumnName, TZelSqlVariable*& Variable)>;

// ---- expression ---------------------------------------------------------------------------

class TZelExpression : public TZelSyntaxNode {
 public:
  // Empty: a term without a factor, operator dboPlus, no rest.
  TZelExpression();
  // Over a term (CreateSimple).
  explicit TZelExpression(std::unique_ptr<TZelTerm> ATerm);
  ~TZelExpression() override;
  TZelExpression& operator=(const TZelExpression&) = delete;

  static std::unique_ptr<TZelExpression> CreateSimple(std::unique_ptr<TZelTerm> ATerm);
  // Deep copy: children, operator, data type and computed values.
  static std::unique_ptr<TZelExpression> CreateCopy(const TZelExpression& Source);
  virtual std::unique_ptr<TZelExpression> Clone() const;
  // Expression, term and simple literal factor in one chain.
  static std::unique_ptr<TZelExpression> CreateLiteral(const TZelDataValue& Value, const TZelDataType* DataType);
  static std::unique_ptr<TZelExpression> CreateLiteral(const String& Text, int16_t ColumnType);
  // A literal of the default value of the code's procedural type.
  static std::unique_ptr<TZelExpression> CreateDefaultValue(int16_t ColumnType);

  TZelTerm* Term() const { return FTerm.get(); }
  void SetTerm(std::unique_ptr<TZelTerm> Value);
  // The nested rest; none when the expression has no operator.
  TZelExpression* Expression() const { return FExpression.get(); }
  void SetExpression(std::unique_ptr<TZelExpression> Value);
  TZelDataBinaryOperator BinaryOperator() const { return FOperator; }
  void SetBinaryOperator(TZelDataBinaryOperator Value) { FOperator = Value; }
  const TZelDataType* DataType() const { return FDataType; }
  TZelCatalog* Catalog() const { return FCatalog; }

  bool IsAggregated() const;
  bool IsColumnName() const;
  bool IsConstant() const;
  bool IsLiteral() const;
  // The lone factor when the expression is one term of one factor.
  TZelFactor* LoneFactor() const;
  String InvolvedTables() const;
  String SqlText() const;
  String VrcText() const;
  // The same texts appended to Out.
  void WriteSqlText(String& Out) const;
  void WriteVrcText(String& Out) const;
  // The literal's text when the expression is a lone literal, else empty.
  String LiteralValue() const;
  AnsiString LiteralValueAnsi() const;

  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  // Into Result (a released or fresh record), with a fresh relation set.
  void Calculate(TZelDataValue& Result);
  // Adds the relations read to RltnIdxs.
  void Calculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);
  void CalcAggregations();
  void ResetAggregations();
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);

  bool IsSyntacticallyEqual(const TZelExpression& Other) const;
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  // dboPlus <-> dboMinus of this node's own operator.
  void InvertOperation();

  // Scratch result of callers that calculate into the node (value sets,
  // function arguments); released with the node.
  TZelDataValue ResultValue;

 protected:
  TZelExpression(const TZelExpression& Source);

 private:
  void CalculateChain(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);

  // The rest's value and the term's value while calculating; a node never
  // calculates into a record its children write.
  TZelDataValue FIntermediateValue;
  TZelDataValue FTermValue;
  TZelCatalog* FCatalog = nullptr;
  std::unique_ptr<TZelTerm> FTerm;
  std::unique_ptr<TZelExpression> FExpression;
  TZelDataBinaryOperator FOperator = dboPlus;
  const TZelDataType* FDataType = nullptr;
};

// ---- term ------------------------------------------------------------------------------------

class TZelTerm : public TZelSyntaxNode {
 public:
  // No factor yet, operator dboMultiply.
  TZelTerm();
  // Over a factor, taking its data type (CreateSimple).
  explicit TZelTerm(std::unique_ptr<TZelFactor> AFactor);
  ~TZelTerm() override;
  TZelTerm& operator=(const TZelTerm&) = delete;

  static std::unique_ptr<TZelTerm> CreateSimple(std::unique_ptr<TZelFactor> AFactor);
  static std::unique_ptr<TZelTerm> CreateCopy(const TZelTerm& Source);
  std::unique_ptr<TZelTerm> Clone() const { return CreateCopy(*this); }

  TZelFactor* Factor() const { return FFactor.get(); }
  void SetFactor(std::unique_ptr<TZelFactor> Value);
  TZelTerm* Term() const { return FTerm.get(); }
  void SetTerm(std::unique_ptr<TZelTerm> Value);
  TZelDataBinaryOperator BinaryOperator() const { return FOperator; }
  void SetBinaryOperator(TZelDataBinaryOperator Value) { FOperator = Value; }
  const TZelDataType* DataType() const { return FDataType; }

  bool IsAggregated() const;
  bool IsColumnName() const;
  bool IsConstant() const;
  bool IsLiteral() const;
  String InvolvedTables() const;
  String SqlText() const;
  String EasyText() const;
  // The same texts appended to Out.
  void WriteSqlText(String& Out) const;
  void WriteEasyText(String& Out) const;

  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  void Calculate(TZelDataValue& Result);
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs);
  void CalcAggregations();
  void ResetAggregations();
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);

  bool IsSyntacticallyEqual(const TZelTerm& Other) const;
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();
  // dboMultiply <-> dboDivide of this node's own operator.
  void InvertOperation();

 private:
  TZelTerm(const TZelTerm& Source);

  std::unique_ptr<TZelFactor> FFactor;
  std::unique_ptr<TZelTerm> FTerm;
  TZelDataBinaryOperator FOperator = dboMultiply;
  const TZelDataType* FDataType = nullptr;
  TZelDataValue FValue;      // the factor's value while calculating
  TZelDataValue FRestValue;  // the rest's value while calculating
};

// ---- factors ---------------------------------------------------------------------------------

// Abstract factor: a sign and what it applies to. The simple factor is the
// one kind here; the SQL command trees add a CASE factor.
class TZelFactor : public TZelSyntaxNode {
 public:
  ~TZelFactor() override;
  TZelFactor* AsFactor() override { return this; }
  TZelFactor& operator=(const TZelFactor&) = delete;

  TSqlFactorSign Sign() const { return FSign; }
  void SetSign(TSqlFactorSign Value) { FSign = Value; }
  const TZelDataType* DataType() const { return FDataType; }

  bool IsAggregated() const { return GetIsAggregated(); }
  bool IsColumnName() const { return GetIsColumnName(); }
  bool IsConstant() const { return GetIsConstant(); }
  bool IsFunction() const { return GetIsFunction(); }
  bool IsParam() const { return GetIsParam(); }
  bool IsCaseOperation() const { return GetIsCaseOperation(); }
  bool IsLiteral() const { return GetIsLiteral(); }
  bool IsOuterReference() const { return GetIsOuterReference(); }
  String LiteralValue() const { return GetLiteralValue(); }
  AnsiString LiteralValueAnsi() const { return GetLiteralValueAnsi(); }
  String InvolvedTables() const { return GetInvolvedTables(); }
  String SqlText() const { return GetSqlText(); }
  String EasyText() const { return GetEasyText(); }
  // With a fresh relation set.
  void Calculate(TZelDataValue& Result);

  virtual bool GetIsAggregated() const = 0;
  virtual bool GetIsColumnName() const = 0;
  virtual bool GetIsConstant() const = 0;
  virtual bool GetIsFunction() const = 0;
  virtual bool GetIsParam() const = 0;
  virtual bool GetIsCaseOperation() const = 0;
  virtual bool GetIsLiteral() const = 0;
  virtual bool GetIsOuterReference() const { return false; }
  virtual String GetLiteralValue() const = 0;
  virtual AnsiString GetLiteralValueAnsi() const = 0;
  virtual String GetInvolvedTables() const = 0;
  // Into Result, adding the relations read to RltnIdxs; the sign applied.
  virtual void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) = 0;
  virtual String GetEasyText() const = 0;
  virtual String GetSqlText() const = 0;
  // Deep copy of the node's own class.
  virtual std::unique_ptr<TZelFactor> Clone() const = 0;
  virtual void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) = 0;
  virtual bool IsSyntacticallyEqual(const TZelFactor& Other) const = 0;
  virtual void ReplaceAlias(const String& Alias, const String& InternalName) = 0;
  // Other is the other side of a comparison (see TZelSimpleFactor).
  virtual void SetReferenceExpression(TZelExpression* Other) {}
  virtual void ConvertColumnsToOuterRefs() {}
  virtual void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OnCheckForOuterReference) = 0;
  virtual void ResetAggregations() {}
  virtual void CalcAggregations() {}

 protected:
  TZelFactor() { TZelDataType::InitValue(FValue); }
  // Sign, data type and a copy of the computed value.
  TZelFactor(const TZelFactor& Source);
  // Negates Result in place for sfsMinus.
  void ApplySign(TZelDataValue& Result) const;
  // A minus sign on a type that has no negative (a string, a date) is
  // engine error 44 at Prepare, not an exception on the first row.
  void CheckSign() const;

  TSqlFactorSign FSign = sfsNone;
  const TZelDataType* FDataType = nullptr;
  TZelDataValue FValue;
};

class TZelSimpleFactor : public TZelFactor {
 public:
  // Kind sftUnknown.
  TZelSimpleFactor();
  ~TZelSimpleFactor() override;
  TZelSimpleFactor* AsSimpleFactor() override { return this; }

  static std::unique_ptr<TZelSimpleFactor> CreateColumnReference(const String& ColumnName);
  // A column named by its relation and number, not looked up by name:
  // Prepare binds it to the context's accessor of that relation. The name
  // is its text.
  static std::unique_ptr<TZelSimpleFactor> CreateBoundColumn(const String& ColumnName, TZelRltnIdx RltnIdx,
                                                             int16_t FieldNo);
  static std::unique_ptr<TZelSimpleFactor> CreateExpression(std::unique_ptr<TZelExpression> AExpression);
  // The value is copied; the text is "NULL" for a null value, else the
  // type's string form.
  static std::unique_ptr<TZelSimpleFactor> CreateLiteral(const TZelDataValue& Value, const TZelDataType* DataType);
  // The text is kept and converted by Prepare. Codes 1 and 18 get the
  // approximate string type of the text's length, others the shared type of
  // the code; level 6, not nullable.
  static std::unique_ptr<TZelSimpleFactor> CreateLiteral(const String& Text, int16_t ColumnType);
  static std::unique_ptr<TZelSimpleFactor> CreateCopy(const TZelSimpleFactor& Source);

  TZelSimpleFactorType FactorType() const { return FType; }
  const String& ColumnNameOrLiteral() const { return FColumnNameOrLiteral; }
  const String& ParameterName() const { return FParameterName; }
  TZelExpression* Expression() const { return FExpression.get(); }
  TZelFunction* SqlFunction() const { return FSqlFunction.get(); }
  TZelSqlVariable* Variable() const { return FVariable; }
  TZelAccessor* Accessor() const { return FAccessor; }
  // Position of the column's relation in the accessor set's order.
  int16_t RltnIdx() const { return FRltnPos; }
  int16_t FieldNo() const { return FFieldNo; }
  // A column of a relation an outer join may leave without a record (the
  // context's optional relations) whose own type holds no null: its type is
  // the nullable one, and it reads as null while its accessor stands on no
  // record, where the accessor's empty record would read as 0 or ''.
  bool MayLackRecord() const { return FMayLackRecord; }
  const TZelDataValue& ConvertedLiteral() const { return FLiteralValue; }
  // The value an unsigned parameter factor calculates to, read where it
  // lies: its variable holds a value, not a null and no float beyond the
  // finite ones, of the factor's own type, which calculating would copy
  // unchanged. None otherwise; the calculation decides then, errors
  // included.
  const TZelDataValue* ParameterValueInPlace() const;
  // The same for an outer reference, whose value changes with the outer
  // row: read where its variable holds it, by a parameter's rules (the
  // finite check aside: an outer float is taken as its column holds it).
  const TZelDataValue* OuterValueInPlace() const;

  // Setters that also set the kind.
  void SetColumnName(const String& Value);
  void SetExpression(std::unique_ptr<TZelExpression> Value);
  void SetSqlFunction(std::unique_ptr<TZelFunction> Value);
  void SetParameterName(const String& Value);
  // Releases the old value first; the text is "NULL" or the value's string.
  void SetLiteralValue(const TZelDataValue& Value, const TZelDataType* DataType);
  // Text only; Prepare converts it.
  void SetLiteralValue(const String& Text, const TZelDataType* DataType);
  void SetVariables(TZelSqlVariableList* Value) { FVariables = Value; }

  // A literal of another code is converted into the code's procedural type;
  // a parameter's variable is retyped to it.
  void ChangeType(int16_t ColumnType);
  // Writes Value into the factor's column through its accessor; engine error
  // 9999 when the accessor refuses (its last error is kept).
  void AssignValue(const TZelDataValue& Value, const TZelDataType* DataType);
  // AssignValue of a whole number (not a null) where the column is a 32-bit
  // INTEGER one that holds it, with no value record; false, nothing
  // written, for everything else, which AssignValue then answers.
  bool AssignWholeNumber(int64_t Value);

  bool GetIsAggregated() const override;
  bool GetIsColumnName() const override { return FType == sftColumn; }
  bool GetIsConstant() const override;
  bool GetIsFunction() const override { return FType == sftFunction; }
  bool GetIsParam() const override { return FType == sftParameter; }
  bool GetIsCaseOperation() const override { return false; }
  bool GetIsLiteral() const override { return FType == sftLiteral; }
  bool GetIsOuterReference() const override { return FType == sftOuterReference; }
  String GetLiteralValue() const override;
  AnsiString GetLiteralValueAnsi() const override;
  String GetInvolvedTables() const override;
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFactor> Clone() const override;
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor) override;
  bool IsSyntacticallyEqual(const TZelFactor& Other) const override;
  void ReplaceAlias(const String& Alias, const String& InternalName) override;
  // Literals and parameters take the column or the type of Other.
  void SetReferenceExpression(TZelExpression* Other) override;
  void ConvertColumnsToOuterRefs() override;
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void ResetAggregations() override;
  void CalcAggregations() override;

 protected:
  TZelSimpleFactor(const TZelSimpleFactor& Source);

 private:
  // The variable's value where it lies, for a factor of Kind: the factor's
  // own type, unsigned, neither unset nor null. None otherwise.
  const TZelDataValue* VariableValueInPlace(TZelSimpleFactorType Kind) const;
  void ReleaseLiteral();
  void PrepareLiteral(TZelPrepareOptions Options);
  void PrepareColumn(TVrcContext* Context, const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  // Binds the factor to column FieldNo of the accessor (at RltnPos in the
  // set) and types it.
  void BindColumn(TVrcContext* Context, TZelAccessor* Accessor, int16_t RltnPos, int16_t FieldNo);
  void PrepareParameter();
  // The statement's variable of the parameter, added untyped when missing.
  void LookUpVariable();
  bool ResolveOuterReference(const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  void CalculateVariable(TZelDataValue& Result);
  String LiteralSqlText() const;
  String LiteralEasyText() const;

  TZelSqlVariableList* FVariables = nullptr;
  TZelSimpleFactorType FType = sftUnknown;
  String FColumnNameOrLiteral;
  TZelDataValue FLiteralValue;
  String FParameterName;
  std::unique_ptr<TZelExpression> FExpression;
  std::unique_ptr<TZelFunction> FSqlFunction;
  TZelSqlVariable* FVariable = nullptr;
  TZelAccessor* FAccessor = nullptr;
  int16_t FRltnPos = 0;
  int16_t FFieldNo = 0;
  // A column bound by relation and number (CreateBoundColumn); 0 for one
  // found by name.
  TZelRltnIdx FBoundRltnIdx = 0;
  int16_t FBoundFieldNo = 0;
  bool FMayLackRecord = false;
};

// ---- functions ---------------------------------------------------------------------------------

// Abstract function node: its owned arguments and its result type. The SQL
// standard functions, CAST and the pick functions derive from it, as does
// the call of a data function below.
class TZelFunction : public TZelSyntaxNode {
 public:
  TZelFunction();
  ~TZelFunction() override;
  TZelFunction& operator=(const TZelFunction&) = delete;
  TZelFunction* AsFunction() override { return this; }

  int ArgumentCount() const { return int(FArgumentList.size()); }
  void AddArgument(std::unique_ptr<TZelExpression> Argument);
  TZelExpression* GetArgument(int Index) const;
  const TZelDataType* DataType() const { return FResultType; }
  char16_t DecimalChar() const { return FDecimalChar; }
  bool IsConstant() const { return GetIsConstant(); }
  bool IsAggregation() const { return GetIsAggregation(); }
  // An aggregation itself, or an argument holding one.
  bool IsAggregated() const;
  String InvolvedTables() const;
  String SqlText() const { return GetSqlText(); }
  String EasyText() const { return GetEasyText(); }
  // With a fresh relation set.
  void Calculate(TZelDataValue& Result);

  virtual bool GetIsDeterministic() const { return true; }
  // Deterministic and every argument constant.
  virtual bool GetIsConstant() const;
  virtual bool GetIsAggregation() const { return false; }
  // The column type code expected for argument Index; negative when unknown.
  virtual int16_t GetParameterColumnType(int Index) const = 0;
  virtual void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) = 0;
  virtual String GetEasyText() const = 0;
  virtual String GetSqlText() const = 0;
  virtual std::unique_ptr<TZelFunction> Clone() const = 0;
  // The same class and pairwise equal arguments; subclasses add their
  // identity (data function, function id, CAST target).
  virtual bool IsSyntacticallyEqual(const TZelFunction& Other) const;
  // Prepares the arguments; an untyped one (a parameter) is retyped to
  // GetParameterColumnType of its position and prepared again.
  virtual void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
                       const TCheckForOuterReferenceEvent& OnCheckForOuterReference);
  virtual void ResetAggregations() = 0;
  virtual void CalcAggregations() = 0;

  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  void ConvertColumnsToOuterRefs();

 protected:
  // Deep copy of arguments, result type and decimal character.
  TZelFunction(const TZelFunction& Source);
  // Every argument into its own ResultValue, stopping at the first null;
  // false then.
  bool CalculateArguments(TZelRltnIdxSet& RltnIdxs);
  // The argument SQL texts joined by ", ".
  String ArgumentsSqlText() const;

  char16_t FDecimalChar = u'.';
  std::vector<std::unique_ptr<TZelExpression>> FArgumentList;
  const TZelDataType* FResultType = nullptr;
};

// A call of a built-in data function.
class TVelmoPlFunction : public TZelFunction {
 public:
  explicit TVelmoPlFunction(const TZelDataFunc* ADataFunc);

  const TZelDataFunc* DataFunc() const { return FDataFunc; }

  int16_t GetParameterColumnType(int Index) const override;
  // Null of the result type when an argument is null, without calling the
  // data function.
  void DoCalculate(TZelDataValue& Result, TZelRltnIdxSet& RltnIdxs) override;
  String GetEasyText() const override;
  String GetSqlText() const override;
  std::unique_ptr<TZelFunction> Clone() const override;
  bool IsSyntacticallyEqual(const TZelFunction& Other) const override;
  // Missing trailing arguments get their parameter type's default.
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference) override;
  void ResetAggregations() override {}
  void CalcAggregations() override {}

 protected:
  TVelmoPlFunction(const TVelmoPlFunction& Source) = default;

 private:
  const TZelDataFunc* FDataFunc;
};

// ---- value set -------------------------------------------------------------------------------

// The list of an IN predicate.
class TZelSqlValueSet : public TZelSyntaxNode {
 public:
  TZelSqlValueSet() = default;
  TZelSqlValueSet& operator=(const TZelSqlValueSet&) = delete;

  static std::unique_ptr<TZelSqlValueSet> CreateCopy(const TZelSqlValueSet& Source);
  virtual std::unique_ptr<TZelSqlValueSet> Clone() const { return CreateCopy(*this); }

  void AddExpression(std::unique_ptr<TZelExpression> Expression);
  TZelExpression* GetExpressions(int Index) const;
  int ExpressionCount() const { return int(FExpressions.size()); }
  void Prepare(TVrcContext* Context, TZelPrepareOptions Options,
               const TCheckForOuterReferenceEvent& OnCheckForOuterReference = {});
  void TraverseDepthFirst(TZelSyntaxNodeVisitor& Visitor);
  void ReplaceAlias(const String& Alias, const String& InternalName);
  bool IsSyntacticallyEqual(const TZelSqlValueSet& Other) const;
  // "(" element texts joined by ", " ")".
  String SqlText() const;
  // Element native texts joined by ", ", without brackets.
  String EasyText() const;

 protected:
  TZelSqlValueSet(const TZelSqlValueSet& Source);

 private:
  std::vector<std::unique_ptr<TZelExpression>> FExpressions;
};

// ---- module functions ------------------------------------------------------------------------

// Converts a literal text of a column type code into Value. DataType is
// created when none is given. Engine errors 44, 46, 50, 137, 140, 158 with
// the text; LocalFormats reads floats and dates with the process's format
// settings.
void TextToValue(const String& Text, int16_t ColumnType, TZelDataValue& Value, bool LocalFormats,
                 const TZelDataType*& DataType);
// Display text: "" for an empty value, "<null>" for null.
String ValueToText(const TZelDataValue& Value, const TZelDataType* DataType);

// ---- helpers the expression units share ------------------------------------------------------

namespace zel::expr {
// Releases what a value record owns (any type can: the type word tells).
void ReleaseValue(TZelDataValue& Value);
// Value copied into Target, released first; an empty Value leaves it empty.
void CopyValue(const TZelDataValue& Value, const TZelDataType* DataType, TZelDataValue& Target);
// True for a record that holds no value at all (as opposed to a null).
bool IsNoValue(const TZelDataValue& Value, const TZelDataType* DataType);
}  // namespace zel::expr
