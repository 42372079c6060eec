/*
 * Implements the procedural language's runtime data: a value stack of typed items held in chunked
 * arrays, variables, parameters and procedures, classes that act as data types for object
 * pointers, array objects over one flat block of bytes, and lookups in modules and jobs. A class
 * value holds its object pointer either directly or, when the value is a reference, in the storage
 * the value points to; SetObject and GetObject handle both forms. An array object reads its bounds
 * and indices off the value stack and keeps its elements in row-major order. It reaches each
 * element through a work value pointed at the element's bytes, which is emptied again after use.
 */
#include "engine/language/procedural/VrcObjects.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/services/ZelCommon.h"
#include "platform/os/OsFormat.h"

using namespace zel;

// ---- value stack ---------------------------------------------------------------------

TVrcValueStack::TVrcValueStack() {
  // The first chunk is cached in FFirstChunk; further chunks of kChunkStep items are only appended
  // as separate arrays, so items already handed out keep their addresses.
  FChunks.push_back(std::make_unique<TItem[]>(kFirstChunk));
  FFirstChunk = FChunks[0].get();
  FCapacity = kFirstChunk;
}

// Every item is popped before the chunks go.
TVrcValueStack::~TVrcValueStack() { Pop(FStackTop); }

void TVrcValueStack::AddChunk() {
  FChunks.push_back(std::make_unique<TItem[]>(kChunkStep));
  // Capacity grows by one chunk at a time, and earlier chunks stay where they are.
  FCapacity += kChunkStep;
}

void TVrcValueStack::PositionFailed(int Position) const {
  throw EKxPreconditionFailed(os::Format(u"Value stack position %d outside a stack of %d items", Position,
                                         FStackTop));
}

void TVrcValueStack::PopFailed(int Count) const {
  throw EKxPreconditionFailed(os::Format(u"Cannot pop %d items off a value stack of %d", Count, FStackTop));
}

TZelDataValue& TVrcValueStack::PushEmpty() { return Push(TZelDataType::GetDataType(ctGuid, false, 6)); }

TZelDataValue& TVrcValueStack::ReplaceEmptyStackItem(int Position, const TZelDataType* DataType) {
  // Only the type is replaced; the item's current value is not released, and the caller fills the
  // value returned.
  TItem& item = ItemAt(Position);
  item.Type = DataType;
  return item.Value;
}

void TVrcValueStack::PushInteger(int64_t N) {
  // Integers are pushed as the big-integer type, so any int64_t is taken as it is.
  const TZelDataType* t = TZelDataType::GetVelmoPLDataType(ctBigInt);
  t->SetInteger(Push(t), N);
}

void TVrcValueStack::PushObject(TVrcObject* Object) {
  if (!Object) throw EKxPreconditionFailed(u"PushObject needs an object: its class types the item");
  const TVrcClass* c = Object->MyClass();
  c->SetObject(Push(c), Object);
}

TZelDataValue& TVrcValueStack::PushValueReference(const TZelDataType* DataType, void* P) {
  TZelDataValue& v = Push(DataType);
  DataType->SetReference(v, P);
  return v;
}

TZelDataValue& TVrcValueStack::PushValueReference(TZelDataValue& Value, const TZelDataType* DataType) {
  TZelDataValue& v = Push(DataType);
  DataType->SetReference(v, Value, DataType);
  return v;
}

void TVrcValueStack::ClearStackItem(int Position) {
  TItem& item = ItemAt(Position);
  // The value is released, but the item and its type stay on the stack; an untyped item is left
  // alone.
  if (item.Type) item.Type->DoneValue(item.Value);
}

void TVrcValueStack::SetStackDataType(int Position, const TZelDataType* DataType) { ItemAt(Position).Type = DataType; }

void TVrcValueStack::Reset() {
  Pop(FStackTop);
  // resize(1) keeps the first chunk's unique_ptr in place and frees the rest, so FFirstChunk stays
  // valid.
  FChunks.resize(1);
  FCapacity = kFirstChunk;
}

// ---- variables and procedures -----------------------------------------------------------

TVrcVariable::TVrcVariable(const String& AName, const TZelDataType* ADataType) : FName(AName), FDataType(ADataType) {
  // The value starts empty, which lets the destructor skip DoneValue when nothing was ever stored.
  TZelDataType::InitValue(FDataValue);
}

// An empty value owns nothing, so its type is not asked. The parameters of
// the library's members never hold a value, and their types (other classes,
// enumerations of the library) may be gone by the time the members go.
TVrcVariable::~TVrcVariable() {
  if (FDataType && !TZelDataType::IsEmpty(FDataValue)) FDataType->DoneValue(FDataValue);
}

TVrcParameter::TVrcParameter(const String& AName, const TZelDataType* ADataType, TVrcPassType APassType)
    : TVrcVariable(AName, ADataType), FPassType(APassType) {}

TVrcProcedure::TVrcProcedure(uint16_t AId, const String& AName, const TZelDataType* AResultType,
                             TVrcProcedureAttributes AAttributes, const String& ADescription)
    : FId(AId), FName(AName), FResultType(AResultType), FAttributes(AAttributes), FDescription(ADescription) {}

// The locals (which may refer to them) go before the array objects.
TVrcProcedure::~TVrcProcedure() { FLocalVariables.Clear(); }

int TVrcProcedure::FindParameter(const String& AName) const {
  // A procedure without a parameter list answers -1 without searching.
  return FParameters ? FindByName(*FParameters, AName) : -1;
}

void TVrcProcedure::SetParameters(std::unique_ptr<TKxObjectList<TVrcParameter>> List) {
  FParameters = std::move(List);
}

void TVrcProcedure::SetMandatoryParamCount(int N) {
  // Parameters from N onward become optional, and earlier ones are left as they are. With four
  // parameters and N = 2, parameters 2 and 3 become optional; a negative N marks all of them.
  for (int i = std::max(N, 0); i < ParameterCount(); ++i) GetParameter(i)->SetOptional(true);
}

void TVrcProcedure::AddLocalVariable(std::unique_ptr<TVrcVariable> Variable) { FLocalVariables.Add(std::move(Variable)); }

int TVrcProcedure::FindLocalVariable(const String& AName) const { return FindByName(FLocalVariables, AName); }

void TVrcProcedure::InitLocalVariables() {
  for (TVrcVariable* local : FLocalVariables) {
    const TZelDataType* t = local->DataType();
    TZelDataValue& v = *local->DataValuePtr();
    // An array local gets one array object the first time; later calls find it already set and
    // keep it, elements included. FLocalArrays owns these objects.
    if (auto* arrayClass = dynamic_cast<const TVrcArrayClass*>(t)) {
      if (arrayClass->GetObject(v)) continue;
      FLocalArrays.push_back(arrayClass->CreateObject());
      arrayClass->SetObject(v, FLocalArrays.back().get());
    } else {
      // Other locals have their previous value released before the type's default is put in.
      t->DoneValue(v);
      t->GetDefault(v);
    }
  }
}

String TVrcProcedure::Signature() const {
  String s;
  for (int i = 0; i < ParameterCount(); ++i) {
    const TVrcParameter* p = GetParameter(i);
    if (i > 0) s += u"; ";
    // Any pass type other than tppIn gets the var prefix: an in X and a var Y give X:<type>; var
    // Y:<type>, with each type's VrcName.
    if (p->PassType() != tppIn) s += u"var ";
    s += p->Name() + u":" + p->DataType()->VrcName();
  }
  return s;
}

// The twins' parameter types may differ by name only (the German "DateiTyp"
// for the English "FileType"); the values passed are the same.
bool TVrcProcedure::IsGermanTwinOf(const TVrcProcedure& English) const {
  // A procedure is not its own twin, and ids and dynamic types must match.
  if (&English == this || FId != English.FId || typeid(*this) != typeid(English)) return false;
  // Languages must be exactly German on this side and exactly English on the other, so a procedure
  // marked for both languages is no twin.
  if (FLanguages != TVrcLanguages{tlnGerman} || English.FLanguages != TVrcLanguages{tlnEnglish}) return false;
  // Result types are compared by pointer; names and parameter types do not enter the comparison.
  if (FAttributes != English.FAttributes || FResultType != English.FResultType) return false;
  if (ParameterCount() != English.ParameterCount()) return false;
  for (int i = 0; i < ParameterCount(); ++i)
    if (GetParameter(i)->PassType() != English.GetParameter(i)->PassType() ||
        GetParameter(i)->IsOptional() != English.GetParameter(i)->IsOptional())
      return false;
  return true;
}

// ---- classes ---------------------------------------------------------------------------

TVrcClass::TVrcClass(const String& AEnglishName, bool AIsDefault, const TVrcClass* ABaseClass,
                     const String& AGermanName)
    : TZelDataType(ctObject, 6, true),
      FEnglishName(AEnglishName),
      FGermanName(AGermanName),
      FIsDefault(AIsDefault),
      FBaseClass(ABaseClass) {}

bool TVrcClass::InheritsFrom(const TVrcClass* Other) const {
  // The walk starts at the class itself, so every class inherits from itself, and a null Other
  // never matches.
  for (const TVrcClass* c = this; c; c = c->FBaseClass)
    if (c == Other) return true;
  return false;
}

// The count includes inherited members, recursively up the base chain.
int TVrcClass::MemberCount() const { return FMembers.Count() + (FBaseClass ? FBaseClass->MemberCount() : 0); }

void TVrcClass::AddProcedure(std::unique_ptr<TVrcProcedure> Procedure) {
  Procedure->FOwnerClass = this;
  FMembers.Add(std::move(Procedure));
}

int TVrcClass::FindMember(const String& AName) const {
  int inherited = 0;
  if (FBaseClass) {
    // Base members come first, so a base member hides an own member of the same name.
    if (int i = FBaseClass->FindMember(AName); i >= 0) return i;
    inherited = FBaseClass->MemberCount();
  }
  int own = FindByName(FMembers, AName);
  // Own positions are shifted past the inherited ones: with three inherited members, an own match
  // at 1 answers 4.
  return own < 0 ? -1 : own + inherited;
}

int TVrcClass::CallIndex(int Index) const {
  // Index 0 has no predecessor, and out-of-range indices pass through unchanged.
  if (Index <= 0 || Index >= MemberCount()) return Index;
  const TVrcProcedure* before = GetMember(Index - 1);
  // Only a German twin that follows its English member within the same declaring class is
  // redirected; a pair split across the base boundary keeps its own index.
  return before->OwnerClass() == GetMember(Index)->OwnerClass() && GetMember(Index)->IsGermanTwinOf(*before)
             ? Index - 1
             : Index;
}

TVrcProcedure* TVrcClass::GetMember(int Index) const {
  // Indices below the inherited count go to the base class; the rest index the own list after
  // subtracting that count.
  const int inherited = FBaseClass ? FBaseClass->MemberCount() : 0;
  if (Index < inherited) return FBaseClass->GetMember(Index);
  return FMembers.GetItem(Index - inherited);
}

std::unique_ptr<TVrcObject> TVrcClass::CreateObject() const { return std::make_unique<TVrcObject>(this); }

// Only the pointer is copied, so both values then name the same object.
void TVrcClass::CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const { SetObject(Other, GetObject(Value)); }

void TVrcClass::SetReference(TZelDataValue& Value, void* P) const {
  // The reference bit tells SetObject and GetObject to go through P rather than the value itself.
  Value.ColumnType = int16_t(uint16_t(ctObject) | kReferenceBit);
  Value.SetDataPtr(P);
}

void TVrcClass::SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType*) const {
  // A value asked to refer to itself is left alone.
  if (&Value == &Other) return;
  SetReference(Value, StoredForm(Other));
}

// The object is not freed here; the value is only reset to empty.
void TVrcClass::DoneValue(TZelDataValue& Value) const { InitValue(Value); }

void TVrcClass::Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const {
  // A null type, or a null value of a non-class type, assigns nil; a null class value falls
  // through and copies its stored pointer.
  if (zel::IsNullType(OtherType) || (OtherType->IsNull(Other) && !dynamic_cast<const TVrcClass*>(OtherType)))
    return SetObject(Value, nullptr);
  // Any other non-class source goes to RaiseTypeMismatch.
  if (!dynamic_cast<const TVrcClass*>(OtherType)) RaiseTypeMismatch(OtherType, this);
  SetObject(Value, OtherType->GetObject(Other));
}

void TVrcClass::SetObject(TZelDataValue& Value, void* Object) const {
  // An empty value is first typed as an object so that it can hold the pointer.
  if (IsEmpty(Value)) Value.ColumnType = ctObject;
  if (IsReference(Value)) {
    // In reference form the pointer is written into the referenced storage; memcpy copies the
    // pointer's bytes without needing that storage to be aligned.
    std::memcpy(Value.DataPtr(), &Object, sizeof Object);
  } else {
    Value.SetObjectRef(Object);
  }
}

void* TVrcClass::GetObject(const TZelDataValue& Value) const {
  if (!IsReference(Value)) return Value.ObjectRef();
  void* object;
  std::memcpy(&object, Value.DataPtr(), sizeof object);
  return object;
}

// ---- arrays -----------------------------------------------------------------------------

TVrcArrayClass::TVrcArrayClass(const String& AName, const TZelDataType* AElementType)
    : TVrcClass(AName, false, nullptr, AName), FElementType(AElementType) {}

std::unique_ptr<TVrcObject> TVrcArrayClass::CreateObject() const { return std::make_unique<TVrcArrayObject>(this); }

// The single rank of -1 gives an empty array, since ElementCount is (-1 + 1) = 0.
TVrcArrayObject::TVrcArrayObject(const TVrcArrayClass* AClass) : TVrcObject(AClass), FRanks{-1} {
  TZelDataType::InitValue(FWorkDataValue);
}

TVrcArrayObject::~TVrcArrayObject() { ReleaseElements(0, ElementCount()); }

const TVrcArrayClass* TVrcArrayObject::MyArrayClass() const { return static_cast<const TVrcArrayClass*>(MyClass()); }

int32_t TVrcArrayObject::ElementSize() const { return MyArrayClass()->ElementType()->GetDataSize(); }

int64_t TVrcArrayObject::ElementCount() const {
  int64_t n = 1;
  // Each rank is an inclusive upper bound, so ranks {2, 3} give 3 * 4 = 12 elements.
  for (int32_t r : FRanks) n *= int64_t(r) + 1;
  return n;
}

// The work value becomes a reference to the element's bytes, so the element type reads, writes or
// releases them in place.
void TVrcArrayObject::PointAt(uint8_t* Element) { MyArrayClass()->ElementType()->SetReference(FWorkDataValue, Element); }

void TVrcArrayObject::ReleaseElements(int64_t From, int64_t To) {
  const TZelDataType* t = MyArrayClass()->ElementType();
  for (int64_t i = From; i < To; ++i) {
    PointAt(FMemory.data() + i * ElementSize());
    t->DoneValue(FWorkDataValue);
  }
  // The work value is emptied so that it no longer points into element memory.
  TZelDataType::InitValue(FWorkDataValue);
}

void TVrcArrayObject::ClearElements() {
  const int64_t size = ElementSize();
  // The count comes from the bytes actually held, and a zero element size releases nothing.
  ReleaseElements(0, size > 0 ? int64_t(FMemory.size()) / size : 0);
  std::fill(FMemory.begin(), FMemory.end(), uint8_t(0));
}

void TVrcArrayObject::Redim(TVrcValueStack& Stack, int IndexCount) {
  std::vector<int32_t> ranks;
  const int64_t size = ElementSize();
  // The limit is counted in elements; a zero element size uses the byte limit itself.
  const int64_t limit = size > 0 ? kMaxArrayBytes / size : kMaxArrayBytes;
  int64_t count = 1;
  bool tooLarge = false;
  // Bounds are read from -IndexCount up to -1, so the deepest item gives the first dimension.
  for (int i = IndexCount; i >= 1; --i) {
    const int64_t bound = Stack.GetStackDataType(-i)->GetInteger(Stack.GetStackDataValue(-i));
    // A bound below -1, or one whose count bound + 1 would not fit int32_t, is refused.
    if (bound < -1 || bound > INT32_MAX - 1)
      throw EZelEngine(err::kValueExceedsTypeRange,
                       {os::IntToStr(bound), String(u"array bound"), String(u"-1"), os::IntToStr(INT32_MAX - 1)});
    ranks.push_back(int32_t(bound));
    // Stop multiplying once past the limit: a later bound of -1 may still
    // make the array empty.
    if (!tooLarge) count *= bound + 1;
    if (count > limit) tooLarge = true;
  }
  // Any bound of -1 empties the array, which also cancels an earlier too-large count.
  if (std::find(ranks.begin(), ranks.end(), -1) != ranks.end()) count = 0, tooLarge = false;
  if (tooLarge)
    throw EZelEngine(err::kValueExceedsTypeRange, {String(u"more than ") + os::IntToStr(kMaxArrayBytes) + u" bytes",
                                                   String(u"array"), String(u"0"), os::IntToStr(kMaxArrayBytes)});
  const int64_t old = ElementCount();
  // Elements beyond the new count are released before the memory shrinks; those below it keep
  // their flat byte positions, even when the dimensions change shape.
  if (count < old) ReleaseElements(count, old);
  FRanks = std::move(ranks);
  // resize keeps the leading bytes and zero-fills the new ones.
  FMemory.resize(size_t(count * size));
  // Memory is handed back only when the array shrank.
  if (count < old) FMemory.shrink_to_fit();
}

uint8_t* TVrcArrayObject::GetElementPtr(TVrcValueStack& Stack, int Offset, int IndexCount) {
  int64_t position = 0, multiplier = 1;
  // More indices than dimensions, or a sum that overflows, cannot address
  // an element.
  bool fits = IndexCount <= Dimension();
  // The topmost index pairs with the last dimension at weight 1, and each deeper index is weighted
  // by the product of the later dimension sizes. For ranks {2, 3} with indices 1 then 2 pushed in
  // that order, this gives 2 * 1 + 1 * 4 = 6.
  for (int k = 0; k < IndexCount && fits; ++k) {
    // Offset skips the items that lie above the indices.
    const int p = -(Offset + 1 + k);
    const int64_t index = Stack.GetStackDataType(p)->GetInteger(Stack.GetStackDataValue(p));
    int64_t term;
    fits = !__builtin_mul_overflow(index, multiplier, &term) && !__builtin_add_overflow(position, term, &position);
    multiplier *= int64_t(FRanks[size_t(Dimension() - 1 - k)]) + 1;
  }
  const int64_t count = ElementCount();
  // The position is checked against the whole element count only, so with ranks {2, 3} a single
  // index up to 11 passes; after an overflow the position is shown as ?.
  if (!fits || position < 0 || position >= count)
    throw EZelEngine(err::kValueExceedsTypeRange, {fits ? os::IntToStr(position) : String(u"?"),
                                                   String(u"array position"), String(u"0"), os::IntToStr(count - 1)});
  return FMemory.data() + position * ElementSize();
}

void TVrcArrayObject::GetElement(TVrcValueStack& Stack, int Offset, TZelDataValue& Value, int IndexCount) {
  const TZelDataType* t = MyArrayClass()->ElementType();
  PointAt(GetElementPtr(Stack, Offset, IndexCount));
  // The element is copied out through the element type's Assign, and the work value is then
  // emptied.
  t->Assign(Value, FWorkDataValue, t);
  TZelDataType::InitValue(FWorkDataValue);
}

void TVrcArrayObject::SetElement(TVrcValueStack& Stack, int Offset, const TZelDataType* DataType,
                                 const TZelDataValue& Value, int IndexCount) {
  PointAt(GetElementPtr(Stack, Offset, IndexCount));
  // The source's own DataType is passed so the element type's Assign can convert the value while
  // writing it in place.
  MyArrayClass()->ElementType()->Assign(FWorkDataValue, Value, DataType);
  TZelDataType::InitValue(FWorkDataValue);
}

// ---- units ------------------------------------------------------------------------------

int TVrcModule::FindGlobalVariable(const String& AName) const { return FindByName(FGlobalVariables, AName); }
int TVrcModule::FindProcedure(const String& AName) const { return FindByName(FProcedures, AName); }

TVrcBand* TVrcJob::GetFirstBand(TVrcBandKind Kind) const {
  // Bands are searched in list order, and nullptr is answered when none has that kind.
  for (TVrcBand* band : FBands)
    if (band->AreaKind() == Kind) return band;
  return nullptr;
}
