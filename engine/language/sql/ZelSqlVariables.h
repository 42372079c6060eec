// SQL variables: named, typed values that SQL statements and calculations
// use as parameters. A copy takes the name and the type, never the value.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelData.h"

class TZelWideStringType;

class TZelSqlVariable {
 public:
  // An empty value of ADataType (which may be none).
  TZelSqlVariable(const String& AName, const TZelDataType* ADataType);
  TZelSqlVariable(const TZelSqlVariable&) = delete;
  TZelSqlVariable& operator=(const TZelSqlVariable&) = delete;
  virtual ~TZelSqlVariable();

  // Same name and type, empty value.
  static std::unique_ptr<TZelSqlVariable> CreateCopy(const TZelSqlVariable& Source);
  std::unique_ptr<TZelSqlVariable> Clone() const { return CreateCopy(*this); }

  const String& Name() const { return FName; }
  const TZelDataType* DataType() const { return FDataType; }
  const TZelDataValue& Value() const { return FValue; }
  // The low byte of the type's code as a signed byte; -99 without a type.
  int8_t ColumnType() const;

  // Through this variable's type. These four raise EKxPreconditionFailed
  // for a variable without a type.
  void SetValue(const TZelDataValue& AValue, const TZelDataType* AType);
  // N written straight into the value of an integer variable (an outer
  // reference takes its column's value so at every outer row); raises as
  // the type's SetInteger does for a number it cannot hold.
  void SetWholeNumber(const TZelIntegerType& Type, int64_t N);
  // Length characters written straight into the value of a wide-text
  // variable (a parameter given as text at every run), cut to the type's
  // length as a value made of them and assigned would be.
  void SetWideText(const TZelWideStringType& Type, const char16_t* P, int32_t Length);
  void GetValue(TZelDataValue& AValue) const;
  // The other's value converted into this type, explicit conversions allowed.
  void AssignValue(const TZelSqlVariable& Other);
  // This value converted into AType, implicit conversions only.
  void GetValueAs(TZelDataValue& AValue, const TZelDataType* AType) const;
  // Releases the value, then changes the type; the same type keeps it.
  void SetDataType(const TZelDataType* AType);
  // A null; without a type, a null of the null type, which the type a
  // statement gives the variable later keeps as its null.
  void SetNull();
  // Does nothing without a type.
  void Clear();
  // Counts every change of the value or the type, so that a value
  // calculated from it can be kept while the count stays.
  uint64_t Changes() const { return FChanges; }

 private:
  void CheckTyped() const;

  String FName;
  const TZelDataType* FDataType;
  TZelDataValue FValue;
  uint64_t FChanges = 0;
};

class TZelSqlVariableList {
 public:
  TZelSqlVariableList() = default;
  TZelSqlVariableList(const TZelSqlVariableList&) = delete;
  TZelSqlVariableList& operator=(const TZelSqlVariableList&) = delete;
  // A list of copies (names and types, no values).
  static std::unique_ptr<TZelSqlVariableList> CreateCopy(const TZelSqlVariableList& Source);

  int Count() const { return FVariables.Count(); }
  void AddVariable(std::unique_ptr<TZelSqlVariable> Variable) { FVariables.Add(std::move(Variable)); }
  TZelSqlVariable* GetVariable(int Index) const { return FVariables.GetItem(Index); }
  // nullptr when none.
  TZelSqlVariable* FindVariable(const String& Name) const;

 private:
  TKxObjectList<TZelSqlVariable> FVariables;
};
