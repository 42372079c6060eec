#include "engine/language/sql/ZelSqlVariables.h"

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "platform/os/OsFormat.h"

TZelSqlVariable::TZelSqlVariable(const String& AName, const TZelDataType* ADataType)
    : FName(AName), FDataType(ADataType) {
  TZelDataType::InitValue(FValue);
}

TZelSqlVariable::~TZelSqlVariable() { Clear(); }

std::unique_ptr<TZelSqlVariable> TZelSqlVariable::CreateCopy(const TZelSqlVariable& Source) {
  return std::make_unique<TZelSqlVariable>(Source.FName, Source.FDataType);
}

int8_t TZelSqlVariable::ColumnType() const { return FDataType ? int8_t(FDataType->ColumnType() & 0xFF) : int8_t(-99); }

// A variable may exist before its type is known (a parameter not typed
// yet); it has no value to give or take until then.
void TZelSqlVariable::CheckTyped() const {
  if (!FDataType) throw EKxPreconditionFailed(os::Format(u"The SQL variable \"%s\" has no type yet", FName));
}

namespace {

// Into its own type a value is copied as it is stored: a conversion would
// read it (asking first whether it is null) only to write the same form
// back, and a statement copies its parameters at every run. An empty value
// or a reference goes through the conversion, which reads what it stands
// for.
void CopyOrConvert(const TZelDataValue& From, const TZelDataType* FromType, TZelDataValue& To,
                   const TZelDataType* ToType, bool Explicitly) {
  if (FromType == ToType && !TZelDataType::IsEmpty(From) && !TZelDataType::IsReference(From))
    ToType->CopyTo(From, To);
  else
    TZelDataType::Convert(From, To, FromType, ToType, Explicitly);
}

}  // namespace

void TZelSqlVariable::SetValue(const TZelDataValue& AValue, const TZelDataType* AType) {
  CheckTyped();
  ++FChanges;
  FDataType->Assign(FValue, AValue, AType);
}

void TZelSqlVariable::SetWholeNumber(const TZelIntegerType& Type, int64_t N) {
  if (&Type != FDataType) throw EKxPreconditionFailed(os::Format(u"The SQL variable \"%s\" has another type", FName));
  ++FChanges;
  // An integer's value is held in place: nothing to release first.
  Type.SetInteger(FValue, N);
}

void TZelSqlVariable::SetWideText(const TZelWideStringType& Type, const char16_t* P, int32_t Length) {
  if (&Type != FDataType) throw EKxPreconditionFailed(os::Format(u"The SQL variable \"%s\" has another type", FName));
  ++FChanges;
  Type.SetWideString(FValue, P, Length);
}

void TZelSqlVariable::GetValue(TZelDataValue& AValue) const {
  CheckTyped();
  FDataType->Assign(AValue, FValue, FDataType);
}

void TZelSqlVariable::AssignValue(const TZelSqlVariable& Other) {
  CheckTyped();
  Other.CheckTyped();
  ++FChanges;
  FDataType->DoneValue(FValue);
  CopyOrConvert(Other.FValue, Other.FDataType, FValue, FDataType, true);
}

void TZelSqlVariable::GetValueAs(TZelDataValue& AValue, const TZelDataType* AType) const {
  CheckTyped();
  CopyOrConvert(FValue, FDataType, AValue, AType, false);
}

void TZelSqlVariable::SetDataType(const TZelDataType* AType) {
  // Preparing a copy of a tree types its parameters again: the same type
  // keeps the value a statement has set.
  if (AType == FDataType) return;
  // A null set before the type was known stays a null.
  const bool wasNull = FDataType && !TZelDataType::IsEmpty(FValue) && FDataType->IsNull(FValue);
  // A value set before a statement typed its parameter after a column is
  // carried over in the new type when it converts; otherwise it is gone
  // and running says the parameter has no value.
  TZelDataValue carried;
  TZelDataType::InitValue(carried);
  bool kept = false;
  if (FDataType && AType && !wasNull && !TZelDataType::IsEmpty(FValue)) {
    try {
      TZelDataType::Convert(FValue, carried, FDataType, AType, true);
      kept = true;
    } catch (const std::exception&) {
      AType->DoneValue(carried);
      TZelDataType::InitValue(carried);
    }
  }
  Clear();
  FDataType = AType;
  if (wasNull && FDataType && FDataType->Nullable()) FDataType->SetNull(FValue);
  if (kept) {
    FDataType->Assign(FValue, carried, FDataType);
    FDataType->DoneValue(carried);
  }
}

void TZelSqlVariable::SetNull() {
  // A parameter set to null before a statement typed it is a null all the
  // same, not a parameter without a value.
  if (!FDataType) FDataType = TZelDataType::GetNullType(6);
  ++FChanges;
  FDataType->SetNull(FValue);
}

void TZelSqlVariable::Clear() {
  ++FChanges;
  if (FDataType) FDataType->DoneValue(FValue);
}

std::unique_ptr<TZelSqlVariableList> TZelSqlVariableList::CreateCopy(const TZelSqlVariableList& Source) {
  auto list = std::make_unique<TZelSqlVariableList>();
  for (const TZelSqlVariable* v : Source.FVariables) list->AddVariable(v->Clone());
  return list;
}

TZelSqlVariable* TZelSqlVariableList::FindVariable(const String& Name) const {
  // The same characters always collate equal; the name a caller declared
  // is what it usually passes back, which spares the collation. Names are
  // added only when none collates equal, so at most one variable answers
  // and the exact pass finds the one the collated pass would.
  for (TZelSqlVariable* v : FVariables)
    if (v->Name() == Name) return v;
  for (TZelSqlVariable* v : FVariables)
    if (CompareTextCollated(v->Name(), Name) == 0) return v;
  return nullptr;
}
