// What a running program or expression works on (the execution context),
// what the compiler resolves names against (the database environment), and
// the calculation and condition that bind an expression to both.
//
// The context holds the library, the table accessors the code reads and
// writes, the objects created so far (which it owns) and the active object.
// The environment holds the library, the catalog, the primary relation, the
// relations whose columns may be named, the case sensitivity of column names
// and the languages in which class names are recognised.
//
// Storage seam. The catalog and its accessor set belong to the storage layer
// and are reached here through two narrow interfaces, `TVrcCatalogLink` and
// `TVrcAccessorSetLink` (VrcStorageLinks, with the one adapter of each over
// the storage layer's objects). An environment also works without a
// catalog and then finds no tables, columns or database enumerations.
//
// Host access gate. Built-ins that touch host files ask the context first
// (`CheckHostIO`): they raise engine error 34 unless the application has
// allowed host access on this context, and always while stored code is
// evaluated on it (calculated columns, defaults, checks, filters: scalar
// and Boolean evaluations). Files are reached only inside the permitted
// directories the application gave with the setting. Copies keep the
// setting; procedural code and tables cannot change it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelDefinitions.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/procedural/VrcStorageLinks.h"
#include "engine/language/sql/ZelSqlVariables.h"

// ---- context -----------------------------------------------------------------------------

class TVrcPrintout;

class TVrcContext {
 public:
  TVrcContext(TVrcLibrary* ALibrary, TVrcAccessorSetLink* AAccessors);
  TVrcContext(const TVrcContext&) = delete;
  TVrcContext& operator=(const TVrcContext&) = delete;
  // Frees every object in its list.
  virtual ~TVrcContext() = default;

  // The same library, accessors, active object, host access and optional
  // relations; no objects.
  static std::unique_ptr<TVrcContext> CreateCopy(const TVrcContext& Source);
  std::unique_ptr<TVrcContext> Clone() const { return CreateCopy(*this); }

  TVrcLibrary* VrcLibrary() const { return FLibrary; }
  TVrcAccessorSetLink* AccessorSet() const { return FAccessors; }
  void SetAccessors(TVrcAccessorSetLink* Value) { FAccessors = Value; }
  TVrcObject* ActiveObject() const { return FActiveObject; }
  void SetActiveObject(TVrcObject* Value) { FActiveObject = Value; }

  // Takes the object; its id (1-based) is answered.
  int AddObject(std::unique_ptr<TVrcObject> Object);
  // nullptr for an id outside the list or an emptied slot.
  TVrcObject* GetObject(int Id) const;
  // Frees the object and empties its slot; false when GetObject gives none.
  bool RemoveObject(int Id);
  int ObjectCount() const { return FObjects ? FObjects->Count() : 0; }

  // The printout of the job being printed on this context; none outside a
  // job. The interpreter printing the job sets and clears it.
  TVrcPrintout* Printout() const { return FPrintout; }
  void SetPrintout(TVrcPrintout* Value) { FPrintout = Value; }

  bool AllowHostIO() const { return FAllowHostIO; }
  void SetAllowHostIO(bool Value) { FAllowHostIO = Value; }
  // Absolute directories; a relative path starts at the first.
  const std::vector<String>& PermittedDirectories() const { return FPermittedDirectories; }
  void SetPermittedDirectories(std::vector<String> Value) { FPermittedDirectories = std::move(Value); }
  // Engine error 34 while host access is not allowed or stored code is
  // being evaluated.
  void CheckHostIO() const;
  // Scalar and Boolean evaluations mark their run; nested ones count.
  void EnterEvaluation() { ++FEvaluationDepth; }
  void LeaveEvaluation() { --FEvaluationDepth; }
  bool InEvaluation() const { return FEvaluationDepth > 0; }

  // The relations an outer join may leave without a record in a row (the
  // sides it fills with nulls): a column of one reads as null while its
  // accessor stands on no record, a column that holds no null of its own
  // too. None by default.
  const TZelRltnIdxSet& OptionalRelations() const { return FOptionalRelations; }
  void SetOptionalRelations(const TZelRltnIdxSet& Value) { FOptionalRelations = Value; }

  // The database object the host bound to this context (not owned); none
  // by default.
  TVrcObject* Database() const { return FDatabase; }
  void SetDatabase(TVrcObject* Value) { FDatabase = Value; }
  // Keeps something the context's objects use until the context goes
  // (the accessors of a database object's cursors).
  void AdoptResource(std::shared_ptr<void> Resource) { FResources.push_back(std::move(Resource)); }

 private:
  TVrcLibrary* FLibrary;
  // Declared before the objects, so freed after them.
  std::vector<std::shared_ptr<void>> FResources;
  std::unique_ptr<TKxObjectList<TVrcObject>> FObjects;  // made on the first AddObject
  TVrcAccessorSetLink* FAccessors;
  TVrcObject* FActiveObject = nullptr;
  TVrcPrintout* FPrintout = nullptr;
  bool FAllowHostIO = false;
  std::vector<String> FPermittedDirectories;
  int FEvaluationDepth = 0;
  TVrcObject* FDatabase = nullptr;
  TZelRltnIdxSet FOptionalRelations;
};

// ---- environment --------------------------------------------------------------------------

class TVrcDbEnvironment {
 public:
  // ACatalog may be none.
  TVrcDbEnvironment(TVrcLibrary* ALibrary, TVrcCatalogLink* ACatalog);
  TVrcDbEnvironment(const TVrcDbEnvironment&) = delete;
  TVrcDbEnvironment& operator=(const TVrcDbEnvironment&) = delete;
  virtual ~TVrcDbEnvironment() = default;

  TVrcLibrary* VrcLibrary() const { return FLibrary; }
  TVrcCatalogLink* Catalog() const { return FCatalog; }
  TZelRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetPrimaryRltnIdx(TZelRltnIdx Value) { FPrimaryRltnIdx = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  TVrcLanguages Languages() const { return FLanguages; }
  void SetLanguages(TVrcLanguages Value) { FLanguages = Value; }
  const TZelRltnIdxSet& AvailableRltnIdxs() const { return FAvailableRltnIdxs; }
  void SetAvailableRltnIdxs(const TZelRltnIdxSet& Value) { FAvailableRltnIdxs = Value; }

  uint16_t FindClass(const String& Name) const { return FLibrary->FindClass(Name, FLanguages); }
  int FindEnumeration(const String& Name) const { return FLibrary->FindEnumeration(Name); }
  int FindDotProcedure(const String& Name) const { return FLibrary->FindDotProcedure(Name, FLanguages); }
  bool FindCursor(const String& Name, TZelRltnIdx& RltnIdx) const;
  // The member index of a static member; -1 when missing or not static.
  int FindStaticProcedure(uint16_t ClassId, const String& Name) const;

  // Always with English names.
  virtual bool FindStaticDefaultProcedure(const String& Name, uint16_t& ClassId, int& MemberIndex) const;
  // True for a member (through the base chain) that is not static.
  virtual bool FindMember(uint16_t ClassId, const String& Name, int& MemberIndex) const;
  virtual bool FindTableColumn(TZelRltnIdx RltnIdx, const String& Name, const TZelDataType*& DataType,
                               int16_t& ColumnNo) const;
  virtual bool FindTableColumn(const String& Name, TZelRltnIdx& RltnIdx, const TZelDataType*& DataType,
                               int16_t& ColumnNo) const;
  virtual bool FindDbEnumValue(const String& Name, int32_t& Value) const;
  // None for class 1 and for classes 2001..9999.
  virtual TVrcProcedure* GetStaticProcedure(int ClassId, int MemberId) const;

  void Init() {}
  // Clears the relation choice between compiles.
  void Done();

 private:
  TVrcLibrary* FLibrary;
  TZelRltnIdx FPrimaryRltnIdx = 0;
  bool FCaseSensitive = false;
  TVrcLanguages FLanguages{tlnEnglish};
  TVrcCatalogLink* FCatalog;
  TZelRltnIdxSet FAvailableRltnIdxs;
};

// ---- calculation and condition over a context ------------------------------------------

// The language-specific subclasses compile in Prepare(Options, Variables)
// and compute in Calculate(Result).
class TZelContextCalculation : public TZelCalculation {
 public:
  TZelContextCalculation(const String& ASource, TVrcContext* AContext, TVrcDbEnvironment* AEnvironment);

  TVrcContext* Context() const { return FContext; }
  TVrcDbEnvironment* Environment() const { return FEnvironment; }

  // The set holds just RltnIdx, which is primary too.
  void Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions Options) override;
  // Computes with RecBuffer standing in for the relation's record; the
  // record is switched back also when the computation fails.
  void Calculate(TZelRltnIdx RltnIdx, const void* RecBuffer, TZelDataValue& CalcResult) override;
  using TZelCalculation::Calculate;
  virtual void Prepare(TZelPrepareOptions Options, TZelSqlVariableList* Variables) = 0;
  // Gives the context the accessors when it has none.
  virtual void Prepare(TVrcAccessorSetLink* Accessors, TZelPrepareOptions Options, TZelSqlVariableList* Variables);
  // Stores both in the environment.
  void Prepare(TZelRltnIdx PrimaryRltnIdx, const TZelRltnIdxSet& AvailableRltnIdxs, TZelPrepareOptions Options);

 protected:
  TZelContextCalculation(const TZelContextCalculation& Source);

  TVrcDbEnvironment* FEnvironment;
  TVrcContext* FContext;
};

class TZelContextCondition : public TZelCondition {
 public:
  TZelContextCondition(const String& ASource, TVrcContext* AContext, TVrcDbEnvironment* AEnvironment);

  TVrcContext* Context() const { return FContext; }
  TVrcDbEnvironment* Environment() const { return FEnvironment; }

  // An empty set means every relation open in the catalog. The accessor
  // set's primary relation is the given one while compiling and is restored
  // afterwards, also when compiling fails.
  void Prepare(const TZelRltnIdxSet& AvailableRltnIdxs, TZelRltnIdx PrimaryRltnIdx,
               TZelPrepareOptions Options) override;
  // Evaluates with RecBuffer standing in for the relation's record.
  bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) override;
  using TZelCondition::Evaluate;
  virtual void Prepare(TZelPrepareOptions Options) = 0;
  virtual void Prepare(TVrcDbEnvironment* AEnvironment, TVrcContext* AContext) = 0;

 protected:
  // The source text and the environment; no context.
  TZelContextCondition(const TZelContextCondition& Source);

  TVrcDbEnvironment* FEnvironment;
  TVrcContext* FContext;
};
