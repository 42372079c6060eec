/*
 * Implements the context's object list and host-access gate, the environment's name lookups
 * against the library and the optional catalog, and the calculation and condition that bind an
 * expression to both. Each catalog lookup reports "not found" when the environment has no catalog.
 * Prepare records the relation choice in the environment, then compiles while the accessor set's
 * primary relation is switched to the given one. Calculate and Evaluate swap a record buffer in
 * for the relation's record. Both swaps are undone by local guard destructors, so they revert even
 * when compiling or computing throws.
 */
#include "engine/language/procedural/VrcContext.h"

#include "engine/foundation/services/ZelMessages.h"
#include "engine/storage/accessors/ZelAccessorSet.h"
#include "engine/storage/tables/ZelRelation.h"

using namespace zel;

// ---- context -----------------------------------------------------------------------------

TVrcContext::TVrcContext(TVrcLibrary* ALibrary, TVrcAccessorSetLink* AAccessors)
    : FLibrary(ALibrary), FAccessors(AAccessors) {}

// The objects, printout, database, adopted resources and evaluation depth are not copied, so a
// copy starts with an empty list and outside any evaluation.
std::unique_ptr<TVrcContext> TVrcContext::CreateCopy(const TVrcContext& Source) {
  auto copy = std::make_unique<TVrcContext>(Source.FLibrary, Source.FAccessors);
  copy->FActiveObject = Source.FActiveObject;
  copy->FAllowHostIO = Source.FAllowHostIO;
  copy->FPermittedDirectories = Source.FPermittedDirectories;
  copy->FOptionalRelations = Source.FOptionalRelations;
  return copy;
}

// The list is created on first use. An id is the Add result plus one, so the first object gets id
// 1.
int TVrcContext::AddObject(std::unique_ptr<TVrcObject> Object) {
  if (!FObjects) FObjects = std::make_unique<TKxObjectList<TVrcObject>>();
  return FObjects->Add(std::move(Object)) + 1;
}

// With no list yet ObjectCount is 0, so every id yields nullptr without FObjects being touched.
TVrcObject* TVrcContext::GetObject(int Id) const {
  return Id >= 1 && Id <= ObjectCount() ? FObjects->GetItem(Id - 1) : nullptr;
}

// The slot is nulled rather than erased, so the count stays the same and the ids of later objects
// still find their own objects.
bool TVrcContext::RemoveObject(int Id) {
  if (!GetObject(Id)) return false;
  FObjects->SetItem(Id - 1, nullptr);
  return true;
}

// A positive depth refuses host access even when it is allowed, e.g. FAllowHostIO true with depth
// 1 still throws.
void TVrcContext::CheckHostIO() const {
  if (!FAllowHostIO || FEvaluationDepth > 0) throw EZelEngine(err::kPermissionDenied, {});
}

// ---- environment --------------------------------------------------------------------------

TVrcDbEnvironment::TVrcDbEnvironment(TVrcLibrary* ALibrary, TVrcCatalogLink* ACatalog)
    : FLibrary(ALibrary), FCatalog(ACatalog) {}

bool TVrcDbEnvironment::FindCursor(const String& Name, TZelRltnIdx& RltnIdx) const {
  // Without a catalog the index is 0, which fails the test below, so no name resolves to a cursor.
  RltnIdx = FCatalog ? FCatalog->FindRltnIdx(Name) : TZelRltnIdx(0);
  return RltnIdx >= 1;
}

// The lookup uses English regardless of FLanguages.
bool TVrcDbEnvironment::FindStaticDefaultProcedure(const String& Name, uint16_t& ClassId, int& MemberIndex) const {
  return FLibrary->FindStaticDefaultProcedure(Name, ClassId, {tlnEnglish}, MemberIndex);
}

bool TVrcDbEnvironment::FindMember(uint16_t ClassId, const String& Name, int& MemberIndex) const {
  const TVrcClass* c = FLibrary->GetClass(ClassId);
  if (!c) return false;
  MemberIndex = c->FindMember(Name);
  // MemberIndex is written even when the member turns out static, so callers must go by the
  // result.
  return MemberIndex >= 0 && !c->GetMember(MemberIndex)->Attributes().Contains(cmaStatic);
}

int TVrcDbEnvironment::FindStaticProcedure(uint16_t ClassId, const String& Name) const {
  const TVrcClass* c = FLibrary->GetClass(ClassId);
  if (!c) return -1;
  const int m = c->FindMember(Name);
  return m >= 0 && c->GetMember(m)->Attributes().Contains(cmaStatic) ? m : -1;
}

bool TVrcDbEnvironment::FindTableColumn(TZelRltnIdx RltnIdx, const String& Name, const TZelDataType*& DataType,
                                        int16_t& ColumnNo) const {
  // Column numbers start at 1; on failure DataType is left untouched.
  ColumnNo = FCatalog ? FCatalog->FindColumn(RltnIdx, Name, FCaseSensitive) : int16_t(0);
  if (ColumnNo < 1) return false;
  DataType = FCatalog->GetColumnDataType(RltnIdx, ColumnNo);
  return true;
}

bool TVrcDbEnvironment::FindTableColumn(const String& Name, TZelRltnIdx& RltnIdx, const TZelDataType*& DataType,
                                        int16_t& ColumnNo) const {
  // Only the available relations are searched; RltnIdx reports which one holds the column.
  if (!FCatalog || !FCatalog->FindField(Name, FAvailableRltnIdxs, FCaseSensitive, ColumnNo, RltnIdx)) return false;
  DataType = FCatalog->GetColumnDataType(RltnIdx, ColumnNo);
  return true;
}

bool TVrcDbEnvironment::FindDbEnumValue(const String& Name, int32_t& Value) const {
  // Only a positive value counts as found, so a catalog value of 0 or less reads as missing.
  Value = FCatalog ? FCatalog->GetEnumValue(Name, FAvailableRltnIdxs, FPrimaryRltnIdx) : 0;
  return Value > 0;
}

TVrcProcedure* TVrcDbEnvironment::GetStaticProcedure(int ClassId, int MemberId) const {
  if (ClassId == 1 || (ClassId >= 2001 && ClassId <= 9999)) return nullptr;
  return FLibrary->GetStaticProcedure(ClassId, MemberId);
}

// Case sensitivity and languages survive; only the relation choice is reset.
void TVrcDbEnvironment::Done() {
  FPrimaryRltnIdx = 0;
  ClearRltnIdxSet(FAvailableRltnIdxs);
}

// ---- calculation and condition over a context ------------------------------------------

namespace {

// Runs Fn with Buffer in place of the relation's record in the context's
// accessors, and switches back however Fn ends.
template <class F>
auto WithRecBuffer(TVrcContext* Context, TZelRltnIdx RltnIdx, const void* RecBuffer, F&& Fn) {
  // The check comes before any switch, so a failed precondition leaves nothing to restore.
  if (RltnIdx <= 0 || !RecBuffer || !Context || !Context->AccessorSet())
    throw EKxPreconditionFailed(u"A record calculation needs a relation, a buffer and a context with accessors");
  TVrcAccessorSetLink* accessors = Context->AccessorSet();
  struct Restore {
    TVrcAccessorSetLink* Accessors;
    TZelRltnIdx RltnIdx;
    const void* Old;
    ~Restore() { Accessors->UnswitchRecBuffer(RltnIdx, Old); }
  } restore{accessors, RltnIdx, accessors->SwitchRecBuffer(RltnIdx, RecBuffer)};
  return Fn();
}

// Runs Fn with RltnIdx as the primary relation of the context's accessors,
// and puts the one before back however Fn ends: an unqualified column name
// is first the primary relation's, so a table's calculation or check must be
// compiled with its own table there.
template <class F>
auto WithPrimaryRltnIdx(TVrcContext* Context, TZelRltnIdx RltnIdx, F&& Fn) {
  TVrcAccessorSetLink* accessors = Context ? Context->AccessorSet() : nullptr;
  // Without accessors there is nothing to switch, and Fn runs unguarded.
  if (!accessors) return Fn();
  struct Restore {
    TVrcAccessorSetLink* Accessors;
    TZelRltnIdx Primary;
    ~Restore() { Accessors->SetPrimaryRltnIdx(Primary); }
  } restore{accessors, accessors->PrimaryRltnIdx()};
  accessors->SetPrimaryRltnIdx(RltnIdx);
  return Fn();
}

}  // namespace

TZelContextCalculation::TZelContextCalculation(const String& ASource, TVrcContext* AContext,
                                               TVrcDbEnvironment* AEnvironment)
    : TZelCalculation(ASource), FEnvironment(AEnvironment), FContext(AContext) {}

// The copy shares the same environment and context pointers; neither is owned.
TZelContextCalculation::TZelContextCalculation(const TZelContextCalculation& Source)
    : TZelCalculation(Source), FEnvironment(Source.FEnvironment), FContext(Source.FContext) {}

void TZelContextCalculation::Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions Options) {
  TZelRltnIdxSet set;
  SingleRltnIdxSet(RltnIdx, set);
  Prepare(RltnIdx, set, Options);
}

void TZelContextCalculation::Prepare(TZelRltnIdx PrimaryRltnIdx, const TZelRltnIdxSet& AvailableRltnIdxs,
                                     TZelPrepareOptions Options) {
  // Both are stored before compiling so name lookups during Prepare see them. They are not
  // restored afterwards; Done clears them.
  FEnvironment->SetPrimaryRltnIdx(PrimaryRltnIdx);
  FEnvironment->SetAvailableRltnIdxs(AvailableRltnIdxs);
  WithPrimaryRltnIdx(FContext, PrimaryRltnIdx, [&] { Prepare(Options, nullptr); });
}

void TZelContextCalculation::Prepare(TVrcAccessorSetLink* Accessors, TZelPrepareOptions Options,
                                     TZelSqlVariableList* Variables) {
  // Existing accessors win; the given ones only fill a gap.
  if (FContext && !FContext->AccessorSet()) FContext->SetAccessors(Accessors);
  Prepare(Options, Variables);
}

void TZelContextCalculation::Calculate(TZelRltnIdx RltnIdx, const void* RecBuffer, TZelDataValue& CalcResult) {
  WithRecBuffer(FContext, RltnIdx, RecBuffer, [&] { Calculate(CalcResult); });
}

TZelContextCondition::TZelContextCondition(const String& ASource, TVrcContext* AContext,
                                           TVrcDbEnvironment* AEnvironment)
    : TZelCondition(ASource), FEnvironment(AEnvironment), FContext(AContext) {}

// With FContext null, WithPrimaryRltnIdx skips its switch and WithRecBuffer throws its
// precondition error until a context is set.
TZelContextCondition::TZelContextCondition(const TZelContextCondition& Source)
    : TZelCondition(Source), FEnvironment(Source.FEnvironment), FContext(nullptr) {}

void TZelContextCondition::Prepare(const TZelRltnIdxSet& AvailableRltnIdxs, TZelRltnIdx PrimaryRltnIdx,
                                   TZelPrepareOptions Options) {
  // An empty set is replaced with the catalog's legal files. Without a catalog it stays empty.
  if (IsEmptyRltnIdxSet(AvailableRltnIdxs)) {
    TZelRltnIdxSet legal;
    if (TVrcCatalogLink* catalog = FEnvironment->Catalog()) legal = catalog->LegalFiles();
    FEnvironment->SetAvailableRltnIdxs(legal);
  } else {
    FEnvironment->SetAvailableRltnIdxs(AvailableRltnIdxs);
  }
  // Unlike the calculation, this leaves the environment's primary relation as it is; only the
  // accessor set's is switched.
  WithPrimaryRltnIdx(FContext, PrimaryRltnIdx, [&] { Prepare(Options); });
}

bool TZelContextCondition::Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) {
  return WithRecBuffer(FContext, RltnIdx, RecBuffer, [&] {
    // Each call passes a fresh, empty set.
    TZelRltnIdxSet decided;
    return Evaluate(decided);
  });
}

