// The object model of the engine's procedural language: the operand stack of
// its machine, variables and parameters, procedures, classes (data types
// whose values are object references), objects, arrays, and the compiled
// units (modules, print jobs and their bands).
//
// The compiler builds these objects, the machine runs code against them and
// the library registers the built-in classes. Lists own their items; names
// are compared under the built-in collation without regard to case and
// accents, and a lookup answers the first match in list order (-1 or
// nullptr when none).
//
// Values never own the objects they refer to: objects belong to the
// execution context that created them (VrcContext.h), or, for the array
// objects of array locals, to the procedure that declares the locals.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "platform/os/OsString.h"
#include "platform/os/SetOf.h"

class TVrcClass;
class TVrcObject;

enum TVrcPassType { tppIn, tppOut, tppInOut };
enum TVrcProcedureAttribute { cmaProperty, cmaStatic, cmaReadOnly };
using TVrcProcedureAttributes = os::SetOf<TVrcProcedureAttribute>;
enum TVrcLanguage { tlnGerman, tlnEnglish };
using TVrcLanguages = os::SetOf<TVrcLanguage>;
enum TVrcBandKind { takPrologue, takPageHeader, takGroupHeader, takData, takGroupFooter, takPageFooter, takEpilogue };

namespace zel {
// The column type code of every class; a reference value carries it with
// bit 15 set.
inline constexpr int16_t ctObject = 99;
}  // namespace zel

// ---- value stack ---------------------------------------------------------------------

// Items are addressed from the top: position -1 is the topmost, -2 the one
// below. Items live in chunks that are never moved, so a reference to an
// item (or into a variable referred to by an item) stays valid while the
// stack grows: the first chunk holds 100 items, each further one 30.
class TVrcValueStack {
 public:
  TVrcValueStack();
  TVrcValueStack(const TVrcValueStack&) = delete;
  TVrcValueStack& operator=(const TVrcValueStack&) = delete;
  // Releases the values still on the stack.
  ~TVrcValueStack();

  int Height() const { return FStackTop; }
  // Items the stack holds without taking a new chunk.
  int Capacity() const { return FCapacity; }

  // A new empty value of that type on top.
  TZelDataValue& Push(const TZelDataType* DataType) {
    TItem& item = NewTop();
    item.Type = DataType;
    return item.Value;
  }
  // A placeholder typed as the non-nullable GUID until
  // ReplaceEmptyStackItem gives it its real type.
  TZelDataValue& PushEmpty();
  TZelDataValue& ReplaceEmptyStackItem(int Position, const TZelDataType* DataType);
  // The procedural language's 64-bit integer type.
  void PushInteger(int64_t N);
  void PushObject(TVrcObject* Object);
  // A value referring to raw stored form, or to another value.
  TZelDataValue& PushValueReference(const TZelDataType* DataType, void* P);
  TZelDataValue& PushValueReference(TZelDataValue& Value, const TZelDataType* DataType);
  // Releases Count items from the top; more than Height raises
  // EKxPreconditionFailed and changes nothing.
  void Pop(int Count) {
    if (Count < 0 || Count > FStackTop) PopFailed(Count);
    for (int i = 0; i < Count; ++i) {
      TItem& item = Slot(--FStackTop);
      // A reference and the plain numbers own nothing (ownership follows
      // from the type word): the type is not asked.
      if (item.Type && !OwnsNothing(item.Value)) item.Type->DoneValue(item.Value);
      TZelDataType::InitValue(item.Value);
      item.Type = nullptr;
    }
  }
  // Releases the value, keeps its type.
  void ClearStackItem(int Position);
  TZelDataValue& GetStackDataValue(int Position) { return ItemAt(Position).Value; }
  const TZelDataType* GetStackDataType(int Position) const { return ItemAt(Position).Type; }
  void SetStackDataType(int Position, const TZelDataType* DataType);
  // Releases every item; room for 100 items again.
  void Reset();

 private:
  static constexpr int kFirstChunk = 100;
  static constexpr int kChunkStep = 30;
  struct TItem {
    TZelDataValue Value;
    const TZelDataType* Type = nullptr;
  };
  static bool OwnsNothing(const TZelDataValue& Value) {
    switch (Value.ColumnType) {
      case zel::ctBigInt:
      case zel::ctInteger:
      case zel::ctSmallInt:
      case zel::ctBoolean: return true;
      default: return TZelDataType::IsReference(Value);
    }
  }
  TItem& NewTop() {
    if (FStackTop == FCapacity) [[unlikely]]
      AddChunk();
    TItem& item = Slot(FStackTop++);
    TZelDataType::InitValue(item.Value);
    item.Type = nullptr;
    return item;
  }
  TItem& Slot(int Index) const {
    if (Index < kFirstChunk) [[likely]]
      return FFirstChunk[Index];
    const int rest = Index - kFirstChunk;
    return FChunks[size_t(1 + rest / kChunkStep)][size_t(rest % kChunkStep)];
  }
  // The item at a position from the top; EKxPreconditionFailed outside the
  // stack.
  TItem& ItemAt(int Position) const {
    if (Position >= 0 || -Position > FStackTop) [[unlikely]]
      PositionFailed(Position);
    return Slot(FStackTop + Position);
  }
  void AddChunk();
  [[noreturn]] void PopFailed(int Count) const;
  [[noreturn]] void PositionFailed(int Position) const;

  std::vector<std::unique_ptr<TItem[]>> FChunks;
  // The first chunk and the items of all chunks, kept beside the list for
  // the machine's every push and read.
  TItem* FFirstChunk = nullptr;
  int FCapacity = 0;
  int FStackTop = 0;
};

// ---- variables and procedures -----------------------------------------------------------

class TVrcVariable {
 public:
  TVrcVariable(const String& AName, const TZelDataType* ADataType);
  TVrcVariable(const TVrcVariable&) = delete;
  TVrcVariable& operator=(const TVrcVariable&) = delete;
  // Releases the value (an object it refers to is not freed).
  virtual ~TVrcVariable();

  const String& Name() const { return FName; }
  // Source position of the declaration, for symbol lookup.
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }
  TZelDataValue* DataValuePtr() { return &FDataValue; }
  const TZelDataType* DataType() const { return FDataType; }
  // The upper bounds declared with an array type ("integer[10, 5]": 10, 5),
  // one per dimension; empty when none were written. They size the array
  // object the variable receives.
  const std::vector<int64_t>& ArrayBounds() const { return FArrayBounds; }
  void SetArrayBounds(std::vector<int64_t> Value) { FArrayBounds = std::move(Value); }

 private:
  String FName;
  int32_t FAddress = 0;
  std::vector<int64_t> FArrayBounds;
  TZelDataValue FDataValue;
  const TZelDataType* FDataType;
};

class TVrcParameter : public TVrcVariable {
 public:
  TVrcParameter(const String& AName, const TZelDataType* ADataType, TVrcPassType APassType);

  TVrcPassType PassType() const { return FPassType; }
  bool IsOptional() const { return FOptional; }
  void SetOptional(bool Value) { FOptional = Value; }

 private:
  TVrcPassType FPassType;
  bool FOptional = false;
};

class TVrcProcedure {
 public:
  TVrcProcedure(uint16_t AId, const String& AName, const TZelDataType* AResultType,
                TVrcProcedureAttributes AAttributes, const String& ADescription);
  TVrcProcedure(const TVrcProcedure&) = delete;
  TVrcProcedure& operator=(const TVrcProcedure&) = delete;
  virtual ~TVrcProcedure();

  uint16_t Id() const { return FId; }
  const String& Name() const { return FName; }
  const String& Description() const { return FDescription; }
  const TZelDataType* ResultType() const { return FResultType; }
  void SetResultType(const TZelDataType* Value) { FResultType = Value; }
  TVrcProcedureAttributes Attributes() const { return FAttributes; }
  TVrcLanguages Languages() const { return FLanguages; }
  void SetLanguages(TVrcLanguages Value) { FLanguages = Value; }
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }
  // The class whose member this is (set by TVrcClass::AddProcedure); nullptr
  // for a procedure of a module.
  const TVrcClass* OwnerClass() const { return FOwnerClass; }

  int ParameterCount() const { return FParameters ? FParameters->Count() : 0; }
  TVrcParameter* GetParameter(int Index) const { return FParameters->GetItem(Index); }
  int FindParameter(const String& AName) const;
  // Frees the current parameters and takes the new ones.
  void SetParameters(std::unique_ptr<TKxObjectList<TVrcParameter>> List);
  // Parameters N, N + 1, ... become optional.
  void SetMandatoryParamCount(int N);

  int LocalVariableCount() const { return FLocalVariables.Count(); }
  void AddLocalVariable(std::unique_ptr<TVrcVariable> Variable);
  TVrcVariable* GetLocalVariable(int Index) const { return FLocalVariables.GetItem(Index); }
  int FindLocalVariable(const String& AName) const;
  // Sets each local to its type's default; an array local gets an array
  // object once and keeps it across calls.
  void InitLocalVariables();

  // "a:Integer; var b:String".
  String Signature() const;

  // One procedure under a German and an English name, registered side by
  // side: the same id, kind, attributes, parameter count and result, one
  // name German only and the other English only. Compiled code calls such a
  // pair through its English registration.
  bool IsGermanTwinOf(const TVrcProcedure& English) const;

 private:
  friend class TVrcClass;

  uint16_t FId;
  String FName;
  const TZelDataType* FResultType;
  TVrcProcedureAttributes FAttributes;
  TVrcLanguages FLanguages;
  std::unique_ptr<TKxObjectList<TVrcParameter>> FParameters;
  String FDescription;
  TKxObjectList<TVrcVariable> FLocalVariables;
  int32_t FAddress = 0;
  const TVrcClass* FOwnerClass = nullptr;
  // The array objects InitLocalVariables made for array locals.
  std::vector<std::unique_ptr<TVrcObject>> FLocalArrays;
};

// ---- objects and classes --------------------------------------------------------------

class TVrcObject {
 public:
  explicit TVrcObject(const TVrcClass* AClass) : FMyClass(AClass) {}
  TVrcObject(const TVrcObject&) = delete;
  TVrcObject& operator=(const TVrcObject&) = delete;
  virtual ~TVrcObject() = default;

  const TVrcClass* MyClass() const { return FMyClass; }
  // Assigns a property (the new value is on the stack); nothing here.
  virtual void SetObjectProperty(const TVrcProcedure* Procedure, TVrcValueStack& Stack) {}
  // Runs a member; nothing here.
  virtual void ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) {}

 private:
  const TVrcClass* FMyClass;
};

// A class is a data type whose values refer to objects of it. Classes are
// made by the library and by compiled programs, never by the shared type
// registry.
class TVrcClass : public TZelDataType {
 public:
  TVrcClass(const String& AEnglishName, bool AIsDefault, const TVrcClass* ABaseClass, const String& AGermanName);

  uint16_t Id() const { return FId; }
  void SetId(uint16_t Value) { FId = Value; }
  bool IsDefault() const { return FIsDefault; }
  const String& EnglishName() const { return FEnglishName; }
  const String& GermanName() const { return FGermanName; }
  const TVrcClass* BaseClass() const { return FBaseClass; }
  const String& Description() const { return FDescription; }
  void SetDescription(const String& Value) { FDescription = Value; }
  // True for this class and every class derived from it.
  bool InheritsFrom(const TVrcClass* Other) const;

  // Members of the base chain first: an own member's index is its position
  // plus the base chain's member count.
  int MemberCount() const;
  void AddProcedure(std::unique_ptr<TVrcProcedure> Procedure);
  int FindMember(const String& AName) const;
  TVrcProcedure* GetMember(int Index) const;
  TVrcProcedure* GetProcedure(int Index) const { return GetMember(Index); }
  // The index compiled code calls the member at Index by: a German twin's is
  // that of the English member it follows, so a program compiles to the same
  // code whichever language it names its members in (English names keep
  // their own index). Both names stay members and are found by name.
  int CallIndex(int Index) const;

  // A new object of this class; subclasses make their own kinds.
  virtual std::unique_ptr<TVrcObject> CreateObject() const;
  // Does nothing in this class.
  virtual void ExecuteProcedure(const TVrcProcedure* Procedure, TVrcValueStack& Stack) const {}

  // ---- the data-type slots ----
  int32_t GetDataSize() const override { return int32_t(sizeof(void*)); }
  bool GetHasNullByte() const override { return false; }
  void GetSqlName(String& Name) const override { Name = FEnglishName; }
  void GetVrcName(String& Name) const override { Name = FEnglishName; }
  const TZelDataType* GetNullableType(bool) const override { return this; }
  const TZelDataType* GetLevelType(int16_t) const override { return this; }
  void GetDefault(TZelDataValue& Value) const override { SetObject(Value, nullptr); }
  void GetMaximum(TZelDataValue&) const override {}
  void GetMinimum(TZelDataValue&) const override {}
  int32_t GetSize(const TZelDataValue&) const override { return GetDataSize(); }
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  // The value becomes empty; the object is not freed.
  void DoneValue(TZelDataValue& Value) const override;
  // Another class's value or a null; anything else is a type mismatch.
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override { return GetObject(Value) == nullptr; }
  void SetNull(TZelDataValue& Value) const override { SetObject(Value, nullptr); }
  void SetObject(TZelDataValue& Value, void* Object) const override;
  void* GetObject(const TZelDataValue& Value) const override;

 private:
  uint16_t FId = 0;
  String FEnglishName;
  String FGermanName;
  bool FIsDefault;
  const TVrcClass* FBaseClass;
  TKxObjectList<TVrcProcedure> FMembers;
  String FDescription;
};

// ---- arrays -----------------------------------------------------------------------------

class TVrcArrayClass : public TVrcClass {
 public:
  TVrcArrayClass(const String& AName, const TZelDataType* AElementType);
  const TZelDataType* ElementType() const { return FElementType; }
  std::unique_ptr<TVrcObject> CreateObject() const override;

 private:
  const TZelDataType* FElementType;
};

// Elements in row-major order, each in its element type's stored form. Index
// values are read from the value stack: IndexCount of them, the first index
// deepest, the last just below the position Offset (0 = the top). The
// operations read them and leave removing them to the caller.
class TVrcArrayObject : public TVrcObject {
 public:
  explicit TVrcArrayObject(const TVrcArrayClass* AClass);
  ~TVrcArrayObject() override;

  const TVrcArrayClass* MyArrayClass() const;
  int Dimension() const { return int(FRanks.size()); }
  int64_t ElementCount() const;
  int32_t Rank(int Dim) const { return FRanks.at(size_t(Dim)); }

  // New upper bounds from the top IndexCount stack items, the first
  // dimension deepest. A bound below -1, or more than 256 MB of elements,
  // raises engine error 81 and leaves the array as it was. Elements keep
  // their bytes by position; dropped ones are released, new ones zeroed.
  void Redim(TVrcValueStack& Stack, int IndexCount);
  // Engine error 81 for a position outside the elements.
  uint8_t* GetElementPtr(TVrcValueStack& Stack, int Offset, int IndexCount);
  void GetElement(TVrcValueStack& Stack, int Offset, TZelDataValue& Value, int IndexCount);
  void SetElement(TVrcValueStack& Stack, int Offset, const TZelDataType* DataType, const TZelDataValue& Value,
                  int IndexCount);

  // Every element back to its type's default (zeroed), the bounds kept.
  void ClearElements();

  static constexpr int64_t kMaxArrayBytes = int64_t(256) * 1024 * 1024;

 private:
  int32_t ElementSize() const;
  void ReleaseElements(int64_t From, int64_t To);
  // Points the work value at an element.
  void PointAt(uint8_t* Element);

  std::vector<int32_t> FRanks;
  std::vector<uint8_t> FMemory;
  TZelDataValue FWorkDataValue;
};

// ---- compiled units ---------------------------------------------------------------------

class TVrcUnit {
 public:
  TVrcUnit(const String& AName, const String& AFilePath) : FName(AName), FFilePath(AFilePath) {}
  TVrcUnit(const TVrcUnit&) = delete;
  TVrcUnit& operator=(const TVrcUnit&) = delete;
  virtual ~TVrcUnit() = default;
  const String& Name() const { return FName; }
  const String& FilePath() const { return FFilePath; }

 private:
  String FName;
  String FFilePath;
};

class TVrcModule : public TVrcUnit {
 public:
  using TVrcUnit::TVrcUnit;
  int ProcedureCount() const { return FProcedures.Count(); }
  int GlobalVariableCount() const { return FGlobalVariables.Count(); }
  void AddGlobalVariable(std::unique_ptr<TVrcVariable> Variable) { FGlobalVariables.Add(std::move(Variable)); }
  void AddProcedure(std::unique_ptr<TVrcProcedure> Procedure) { FProcedures.Add(std::move(Procedure)); }
  int FindGlobalVariable(const String& AName) const;
  int FindProcedure(const String& AName) const;
  TVrcVariable* GetVariable(int Index) const { return FGlobalVariables.GetItem(Index); }
  TVrcProcedure* GetProcedure(int Index) const { return FProcedures.GetItem(Index); }
  // The array objects of the module's array variables: made when a program
  // starts, kept until the next start or the module goes.
  void AdoptObject(std::unique_ptr<TVrcObject> Object) { FObjects.push_back(std::move(Object)); }
  void ClearObjects() { FObjects.clear(); }

 private:
  TKxObjectList<TVrcVariable> FGlobalVariables;
  TKxObjectList<TVrcProcedure> FProcedures;
  std::vector<std::unique_ptr<TVrcObject>> FObjects;
};

class TVrcBand {
 public:
  TVrcBand(TVrcBandKind AAreaKind, int32_t AAddress) : FAreaKind(AAreaKind), FAddress(AAddress) {}
  virtual ~TVrcBand() = default;
  TVrcBandKind AreaKind() const { return FAreaKind; }
  int32_t Address() const { return FAddress; }

 private:
  TVrcBandKind FAreaKind;
  int32_t FAddress;
};

class TVrcJob : public TVrcUnit {
 public:
  using TVrcUnit::TVrcUnit;
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }
  int BandCount() const { return FBands.Count(); }
  void AddBand(std::unique_ptr<TVrcBand> Band) { FBands.Add(std::move(Band)); }
  TVrcBand* GetBand(int Index) const { return FBands.GetItem(Index); }
  TVrcBand* GetFirstBand(TVrcBandKind Kind) const;

 private:
  int32_t FAddress = 0;
  TKxObjectList<TVrcBand> FBands;
};

namespace zel {
// Index of the first item whose Name() matches under the built-in collation
// without regard to case and accents; -1 when none.
template <class T>
int FindByName(const TKxObjectList<T>& List, const String& Name) {
  for (int i = 0; i < List.Count(); ++i)
    if (T* item = List.GetItem(i); item && CompareTextCollated(item->Name(), Name) == 0) return i;
  return -1;
}
}  // namespace zel
