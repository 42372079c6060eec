/*
 * Carries out the three call entries of built-in procedures against the value stack, and keeps the
 * library's three owning lists. In those lists every id or number is a slot position plus one, and
 * lookups scan the slots in order, skipping emptied ones. The process-wide instance sits behind an
 * atomic pointer, and a mutex guards it only while it is created or freed. The first GetVrcLibrary
 * call creates it if needed, and the engine's shut-down frees it.
 */
#include "engine/language/procedural/VrcLibrary.h"

#include <atomic>
#include <mutex>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelStartup.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/expressions/ZelDataFuncs.h"

using namespace zel;

// ---- built-in procedures ---------------------------------------------------------------

// A dot procedure is called with no class: without an override of its own
// it does nothing.
void TVrcBuiltInProcedure::ExecuteStatic(TVrcContext&, const TVrcClass* Class, TVrcValueStack& Stack) {
  if (Class) Class->ExecuteProcedure(this, Stack);
}

void TVrcBuiltInProcedure::ExecuteNonStatic(TVrcContext&, TVrcValueStack& Stack) {
  // Position counts back from the top: with two parameters the object is read at -3, just under
  // both of them.
  ObjectAt(Stack, -(ParameterCount() + 1))->ExecuteProcedure(this, Stack);
  Stack.Pop(1);
}

void TVrcBuiltInProcedure::ExecuteSetProperty(TVrcContext&, TVrcValueStack& Stack) {
  ObjectAt(Stack, -2)->SetObjectProperty(this, Stack);
  Stack.Pop(1);
}

TVrcObject* TVrcBuiltInProcedure::ObjectAt(TVrcValueStack& Stack, int Position) const {
  // The item comes from the program: a variable never assigned holds nil,
  // and a wrong item must not be taken for an object.
  if (-Position > Stack.Height()) throw EZelEngine(err::kInvalidObjectReference, {});
  // Only an item typed by a class can hold an object; for any other data type the cast yields
  // nullptr.
  auto* cls = dynamic_cast<const TVrcClass*>(Stack.GetStackDataType(Position));
  if (!cls) throw EZelEngine(err::kInvalidObjectReference, {});
  auto* object = static_cast<TVrcObject*>(cls->GetObject(Stack.GetStackDataValue(Position)));
  // With no owner class any non-nil object passes; otherwise the object's class must be that class
  // or lie below it in the base chain.
  if (!object || (OwnerClass() && !object->MyClass()->InheritsFrom(OwnerClass())))
    throw EZelEngine(err::kInvalidObjectReference, {});
  return object;
}

// ---- the library ------------------------------------------------------------------------

namespace {
bool NameMatches(const String& A, const String& B) { return CompareTextCollated(A, B) == 0; }
}  // namespace

uint16_t TVrcLibrary::AddClass(std::unique_ptr<TVrcClass> Class) {
  TVrcClass* c = Class.get();
  FClasses.Add(std::move(Class));
  // The id is the list's count right after the append, which is the new slot's 1-based position:
  // the first class added gets 1.
  c->SetId(uint16_t(FClasses.Count()));
  return c->Id();
}

int TVrcLibrary::AddEnumeration(std::unique_ptr<TZelEnumType> Enumeration) {
  // One is added to Add's answer so the number matches the 1-based ids GetEnumeration takes.
  return FEnumerations.Add(std::move(Enumeration)) + 1;
}

int TVrcLibrary::AddDotProcedure(std::unique_ptr<TVrcBuiltInProcedure> Procedure) {
  return FDotProcedures.Add(std::move(Procedure)) + 1;
}

uint16_t TVrcLibrary::FindClass(const String& Name, TVrcLanguages Languages) const {
  for (int i = 0; i < FClasses.Count(); ++i) {
    const TVrcClass* c = FClasses[i];
    // Removed classes leave nullptr slots that are skipped; the id answered is still the slot
    // position plus one.
    if (!c) continue;
    if ((Languages.Contains(tlnEnglish) && NameMatches(c->EnglishName(), Name)) ||
        (Languages.Contains(tlnGerman) && NameMatches(c->GermanName(), Name)))
      return uint16_t(i + 1);
  }
  return 0;
}

int TVrcLibrary::FindEnumeration(const String& Name) const {
  for (int i = 0; i < FEnumerations.Count(); ++i)
    if (const TZelEnumType* e = FEnumerations[i]; e && NameMatches(e->Name(), Name)) return i + 1;
  return 0;
}

int TVrcLibrary::FindDotProcedure(const String& Name, TVrcLanguages) const {
  // Adding one turns the list position into the 1-based number GetDotProcedure takes.
  return FindByName(FDotProcedures, Name) + 1;
}

int TVrcLibrary::DotCallNumber(int Number) const {
  const TVrcBuiltInProcedure* p = GetDotProcedure(Number);
  if (!p) return Number;
  // Only the two neighbours are tried, so a German twin must sit right next to its English
  // procedure. With English at 5 and German at 6, asking for 6 answers 5, while asking for 5
  // answers 5, because a procedure whose languages are English alone fails IsGermanTwinOf.
  for (const int neighbour : {Number - 1, Number + 1})
    if (const TVrcBuiltInProcedure* q = GetDotProcedure(neighbour); q && p->IsGermanTwinOf(*q)) return neighbour;
  return Number;
}

bool TVrcLibrary::FindStaticDefaultProcedure(const String& Name, uint16_t& ClassId, TVrcLanguages,
                                             int& MemberIndex) const {
  bool found = false;
  // The loop does not stop at a match, so a later default class overwrites ClassId and
  // MemberIndex; when nothing matches, both are left untouched.
  for (int i = 0; i < FClasses.Count(); ++i) {
    const TVrcClass* c = FClasses[i];
    if (!c || !c->IsDefault()) continue;
    if (int m = c->FindMember(Name); m >= 0) {
      ClassId = uint16_t(i + 1);
      MemberIndex = m;
      found = true;
    }
  }
  return found;
}

TVrcClass* TVrcLibrary::GetClass(int Id) const {
  return Id >= 1 && Id <= FClasses.Count() ? FClasses[Id - 1] : nullptr;
}

TZelEnumType* TVrcLibrary::GetEnumeration(int Id) const {
  return Id >= 1 && Id <= FEnumerations.Count() ? FEnumerations[Id - 1] : nullptr;
}

TVrcBuiltInProcedure* TVrcLibrary::GetDotProcedure(int Number) const {
  return Number >= 1 && Number <= FDotProcedures.Count() ? FDotProcedures[Number - 1] : nullptr;
}

TVrcProcedure* TVrcLibrary::GetStaticProcedure(int ClassId, int MemberIndex) const {
  const TVrcClass* c = GetClass(ClassId);
  // MemberIndex counts inherited members first, so it is checked against the whole MemberCount
  // rather than the class's own list.
  return c && MemberIndex >= 0 && MemberIndex < c->MemberCount() ? c->GetProcedure(MemberIndex) : nullptr;
}

const TVrcArrayClass* TVrcLibrary::GetArrayClass(const TZelDataType* ElementType) const {
  // Emptied slots drop out because a dynamic_cast of nullptr gives nullptr; the element type is
  // compared by pointer, not by name.
  for (const TVrcClass* c : FClasses)
    if (auto* a = dynamic_cast<const TVrcArrayClass*>(c); a && a->ElementType() == ElementType) return a;
  return nullptr;
}

namespace {
// Empties slot Index; the last slot goes altogether.
template <class T>
void EmptySlot(TKxObjectList<T>& List, int Index) {
  // A negative index does nothing, which covers FindEnumeration answering 0 for an unknown name (0
  // - 1 = -1).
  if (Index < 0) return;
  if (Index == List.Count() - 1)
    List.Delete(Index);
  else
    List.SetItem(Index, nullptr);
}
}  // namespace

void TVrcLibrary::RemoveClass(const String& EnglishName) {
  for (int i = 0; i < FClasses.Count(); ++i)
    if (const TVrcClass* c = FClasses[i]; c && NameMatches(c->EnglishName(), EnglishName)) return EmptySlot(FClasses, i);
}

void TVrcLibrary::RemoveEnumeration(const String& Name) { EmptySlot(FEnumerations, FindEnumeration(Name) - 1); }

void TVrcLibrary::Clear() {
  FDotProcedures.Clear();
  FClasses.Clear();
}

// ---- the process's library --------------------------------------------------------------

namespace {
std::mutex gLibraryLock;  // guards creation and freeing only
// The pointer is atomic so GetVrcLibrary can read it without taking the lock.
std::atomic<TVrcLibrary*> gLibrary{nullptr};
}  // namespace

void InitVrcLibrary() {
  // The data function table is set up on every call, even when the library already exists.
  InitZelDataFuncs();
  {
    std::lock_guard lock(gLibraryLock);
    // A second call, or one racing with the first, finds the library and returns before
    // registering the shut-down hook again.
    if (gLibrary.load()) return;
    gLibrary.store(new TVrcLibrary());
  }
  // Outside our lock: the shut-down holds its own while it calls us.
  ZelAtEngineShutdown(DoneVrcLibrary);
}

void DoneVrcLibrary() {
  std::lock_guard lock(gLibraryLock);
  // Exchanging before the delete leaves the pointer nullptr, so a later GetVrcLibrary builds a
  // fresh empty library; a repeated call deletes nullptr, which does nothing.
  delete gLibrary.exchange(nullptr);
}

TVrcLibrary& GetVrcLibrary() {
  // The first reader builds the library through InitVrcLibrary.
  if (!gLibrary.load()) InitVrcLibrary();
  return *gLibrary.load();
}
