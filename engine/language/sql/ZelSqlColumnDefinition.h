// `TZelSqlColumnDefinition`: a column as SQL text describes it, before it
// becomes an engine column definition. CREATE TABLE and ALTER TABLE hold one
// per column; CAST holds one without a name as its target type.
//
// The fields keep what the column data-type rule read (type, size,
// precision, the string parameter), so the text can be turned into the
// engine's shared data type at any time (`GetDataType`).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/values/ZelData.h"
#include "engine/language/sql/ZelSqlParser.h"
#include "platform/os/OsString.h"

class TZelExpression;
class TZelColumnDef;
class TZelServices;

class TZelSqlColumnDefinition {
 public:
  // No expression; the expression counts as a default.
  TZelSqlColumnDefinition(const String& AColumnName, TZelSqlType ASqlType);
  TZelSqlColumnDefinition(const TZelSqlColumnDefinition&) = delete;
  TZelSqlColumnDefinition& operator=(const TZelSqlColumnDefinition&) = delete;
  ~TZelSqlColumnDefinition();

  // Every field, with a copy of the expression.
  static std::unique_ptr<TZelSqlColumnDefinition> CreateCopy(const TZelSqlColumnDefinition& Source);

  const String& ColumnName() const { return FColumnName; }
  void SetColumnName(const String& Value) { FColumnName = Value; }
  TZelSqlType SqlType() const { return FSqlType; }
  // Characters of CHAR, VARCHAR, WCHAR and VARWCHAR.
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }
  // Digits of DOUBLE, precision of TIME, number of AUTOINC.
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value) { FPrecision = Value; }
  // Collation of a string, linked table of LINK and RELATION, value names of
  // ENUM joined by ",", indicator text of AUTOINC.
  const String& StringParam() const { return FStringParam; }
  void SetStringParam(const String& Value) { FStringParam = Value; }
  // Nullable; for AUTOINC the UNIQUE flag.
  bool MayBeNull() const { return FMayBeNull; }
  void SetMayBeNull(bool Value) { FMayBeNull = Value; }
  TZelExpression* Expression() const { return FExpression.get(); }
  // Frees the expression held before.
  void SetExpression(std::unique_ptr<TZelExpression> Value);
  // True for DEFAULT and when there is no expression, false for a
  // calculated column.
  bool ExpressionIsDefault() const { return FExpressionIsDefault; }
  void SetExpressionIsDefault(bool Value) { FExpressionIsDefault = Value; }

  // The engine's shared type at level 6, nullable as MayBeNull says; none
  // for sqlNone. Raises the type registry's errors (189 for a string size
  // out of range, 138 for an unknown collation).
  const TZelDataType* GetDataType() const;

  // The engine column: the data type above; option 64 for a UNIQUE AUTOINC,
  // 32 for any other nullable column, plus 1 for a calculated one. An
  // AUTOINC column's indicator text becomes its index text ("["
  // and "]" as "{" and "}"), a LINK or RELATION column's string its linked
  // table, and an expression its calculation, made by the services from
  // its SQL text. ESqlCommand 117 for an expression whose text would not
  // read back.
  std::unique_ptr<TZelColumnDef> CreateColumnDef(TZelServices* Services) const;

 private:
  String FColumnName;
  TZelSqlType FSqlType;
  int32_t FSize = 0;
  int32_t FPrecision = 0;
  String FStringParam;
  bool FMayBeNull = true;
  std::unique_ptr<TZelExpression> FExpression;
  bool FExpressionIsDefault = true;
};
