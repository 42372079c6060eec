// The library of the procedural language: one process-wide registry of the
// built-in classes with their members, the named enumerations and the dot
// procedures. The compiler looks names up here; the machine calls the
// built-ins through it.
//
// Ids are 1-based positions and stay valid for the library's life: removing
// a class or an enumeration empties its slot (only the last slot is dropped
// outright). Names are compared under the built-in collation without regard
// to case and accents; the first match in id order wins.
//
// The process's library is made empty by `InitVrcLibrary` (after the data
// function table; the first `GetVrcLibrary` does it too) and freed by the
// engine's shut-down. It is filled at start-up and read afterwards without
// locks. A library can also be made on its own.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/language/procedural/VrcObjects.h"

class TVrcContext;

// A procedure the engine implements. The machine calls one of the three
// entries; subclasses override them.
class TVrcBuiltInProcedure : public TVrcProcedure {
 public:
  using TVrcProcedure::TVrcProcedure;

  // Runs the class's ExecuteProcedure.
  virtual void ExecuteStatic(TVrcContext& Context, const TVrcClass* Class, TVrcValueStack& Stack);
  // The object is the item just below the parameters; runs its
  // ExecuteProcedure, then pops one item.
  virtual void ExecuteNonStatic(TVrcContext& Context, TVrcValueStack& Stack);
  // The object is below the new value (position -2); runs its
  // SetObjectProperty, then pops one item.
  virtual void ExecuteSetProperty(TVrcContext& Context, TVrcValueStack& Stack);

 protected:
  // The object at Position: engine error 133 "Invalid object reference"
  // unless the item is a non-nil object of this member's class (or of a
  // class derived from it).
  TVrcObject* ObjectAt(TVrcValueStack& Stack, int Position) const;
};

class TVrcLibrary {
 public:
  TVrcLibrary() = default;
  TVrcLibrary(const TVrcLibrary&) = delete;
  TVrcLibrary& operator=(const TVrcLibrary&) = delete;

  // Appends the class and gives it its id, which is answered.
  uint16_t AddClass(std::unique_ptr<TVrcClass> Class);
  int AddEnumeration(std::unique_ptr<TZelEnumType> Enumeration);
  int AddDotProcedure(std::unique_ptr<TVrcBuiltInProcedure> Procedure);

  // Number of class slots, empty ones included.
  int MaxClassId() const { return FClasses.Count(); }
  int EnumerationCount() const { return FEnumerations.Count(); }
  int DotProcedureCount() const { return FDotProcedures.Count(); }

  // 0 when none: the English name counts with tlnEnglish, the German with
  // tlnGerman.
  uint16_t FindClass(const String& Name, TVrcLanguages Languages) const;
  int FindEnumeration(const String& Name) const;
  // The languages do not restrict it.
  int FindDotProcedure(const String& Name, TVrcLanguages Languages) const;
  // The number compiled code calls the dot procedure Number by: a German
  // twin ("PO") is called through its English neighbour ("ML"), as members
  // are (TVrcClass::CallIndex).
  int DotCallNumber(int Number) const;
  // The name as a member of a default class; of several, the highest id.
  bool FindStaticDefaultProcedure(const String& Name, uint16_t& ClassId, TVrcLanguages Languages,
                                  int& MemberIndex) const;

  // nullptr for an empty slot or an id outside the list.
  TVrcClass* GetClass(int Id) const;
  TZelEnumType* GetEnumeration(int Id) const;
  TVrcBuiltInProcedure* GetDotProcedure(int Number) const;
  TVrcProcedure* GetStaticProcedure(int ClassId, int MemberIndex) const;
  // The first array class of exactly that element type.
  const TVrcArrayClass* GetArrayClass(const TZelDataType* ElementType) const;

  // Only for registered names.
  void RemoveClass(const String& EnglishName);
  void RemoveEnumeration(const String& Name);
  // Empties the class and dot-procedure lists; enumerations stay.
  void Clear();

 private:
  TKxObjectList<TVrcClass> FClasses;
  TKxObjectList<TZelEnumType> FEnumerations;
  TKxObjectList<TVrcBuiltInProcedure> FDotProcedures;
};

// Builds the empty process-wide library (after the data-function table) when
// it does not exist; hands its freeing to the engine's shut-down.
void InitVrcLibrary();
// Frees it now (the engine's shut-down does this).
void DoneVrcLibrary();
TVrcLibrary& GetVrcLibrary();
