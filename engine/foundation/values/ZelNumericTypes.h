// The data type families of the null literal (code -1), the integers (codes
// 2, 4, 5, 9, 10, 16, 20), the double float (code 3), enumerations (code 8)
// and GUIDs (code 21). See ZelData.h for the contract every family follows.
//
// Fixed-size values are read and written through the record field codec, so
// an inline value and a record field hold the same bytes: at level 6 the
// indicator byte comes first, below it comes last. Codes 9 and 10 keep their
// null as the value 0, an enumeration as the byte 0.
#pragma once

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelData.h"

class TZelNullType : public TZelDataType {
 public:
  explicit TZelNullType(int16_t ALevel);

  const TZelNullType* AsNullType() const override { return this; }

  bool IsTypeOf(const TZelDataValue& Value) const override;
  int32_t GetDataSize() const override { return 0; }
  bool GetHasNullByte() const override { return false; }
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void GetDefault(TZelDataValue&) const override {}
  void GetMaximum(TZelDataValue&) const override {}
  void GetMinimum(TZelDataValue&) const override {}
  int32_t GetSize(const TZelDataValue&) const override { return 0; }
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  // A null is never a reference: both raise "Null type cannot be a reference."
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue&) const override { return true; }
  void SetNull(TZelDataValue& Value) const override;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;
  const TZelDataType* GetResultDataType(TZelDataUnaryOperator Op) const override;
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  void CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                     const TZelDataValue& Arg) const override;
};

// Integers and floats: the indicator byte follows the nullability and the
// code's null-byte rule; the super type of two numbers is the one the other
// converts to implicitly.
class TZelNumericType : public TZelDataType {
 public:
  TZelNumericType(int16_t AColumnType, int16_t ALevel, bool ANullable);
  // Fixed with the type, and asked for every value read, null test and
  // compare: worked out once.
  bool GetHasNullByte() const override { return FHasNullByte; }
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;

 private:
  bool FHasNullByte;
};

// Final: its own calls of its virtuals (null byte, size, reading the stored
// form), made for every value, are bound when compiled.
class TZelIntegerType final : public TZelNumericType {
 public:
  TZelIntegerType(int16_t AColumnType, int16_t ALevel, bool ANullable);

  const TZelIntegerType* AsIntegerType() const override { return this; }

  // The allowed range of a code (0..0 for codes that are no integers).
  static void Bounds(int16_t Code, int64_t& Low, int64_t& High);

  int32_t GetDataSize() const override;
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void GetDefault(TZelDataValue& Value) const override;
  void GetMaximum(TZelDataValue& Value) const override;
  void GetMinimum(TZelDataValue& Value) const override;
  int32_t GetSize(const TZelDataValue& Value) const override;
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;
  // Raises engine error 81 outside the code's range.
  void SetInteger(TZelDataValue& Value, int64_t N) const override;
  // Read by the record's own type word; 0 for a word of no integer.
  int64_t GetInteger(const TZelDataValue& Value) const override;
  // IsNull and GetInteger of a stored form of this type where it lies (a
  // record's field of at least GetDataSize bytes), without making a
  // reference to it: false, and N 0, for a null. In line: a filter reads a
  // column this way on every record it walks, and where the value and its
  // indicator lie is fixed by the type, worked out once.
  bool ReadStored(const uint8_t* P, int64_t& N) const {
    const bool indicatorNull = FIndicatorAt >= 0 && P[FIndicatorAt] == 0;
    int64_t n = 0;
    if (!indicatorNull) {
      const uint8_t* v = P + FValueAt;
      switch (FWidth) {
        case 1:
          n = TKxMemory::ReadUInt8(v, 0);
          break;
        case 2:
          n = TKxMemory::ReadInt16(v, 0);
          break;
        case 4:
          n = TKxMemory::ReadInt32(v, 0);
          break;
        case 8:
          n = TKxMemory::ReadInt64(v, 0);
          break;
        default:
          break;
      }
    }
    // A record id or link keeps its null as 0; a code with an indicator
    // keeps it there; a code that is not nullable has none.
    const bool present = FZeroIsNull ? n != 0 : !indicatorNull;
    N = present ? n : 0;
    return present;
  }
  double GetDouble(const TZelDataValue& Value) const override;
  bool CanCompareTo(const TZelDataType* Other) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertTo(const TZelDataType* Other, bool Explicitly) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  // A float is rounded (halves to even) and, like an integer, cut to the
  // code's width before the range check: 300.0 into a Byte stores 44.
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetResultDataType;
  const TZelDataType* GetResultDataType(TZelDataUnaryOperator Op) const override;
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  void CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                     const TZelDataValue& Arg) const override;

 private:
  int64_t ReadAs(int16_t Code, const uint8_t* P) const;

  // The stored form's layout for ReadStored: the value's offset and width
  // (0: a code of no integer, read as 0), the indicator's offset (-1: none),
  // and whether a present value of 0 means null.
  int8_t FValueAt = 0;
  int8_t FIndicatorAt = -1;
  uint8_t FWidth = 0;
  bool FZeroIsNull = false;
};

class TZelFloatType : public TZelNumericType {
 public:
  TZelFloatType(int16_t ALevel, int16_t AScale, bool ANullable);

  int16_t Precision() const { return FPrecision; }
  int16_t Scale() const { return FScale; }

  TZelDataTypeKey GetKey() const override;
  int32_t GetDataSize() const override;
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  const TZelDataType* GetNullableType(bool ANullable) const override;
  const TZelDataType* GetLevelType(int16_t ALevel) const override;
  void GetDefault(TZelDataValue& Value) const override;
  void GetMaximum(TZelDataValue& Value) const override;
  void GetMinimum(TZelDataValue& Value) const override;
  int32_t GetSize(const TZelDataValue& Value) const override;
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;
  void SetInteger(TZelDataValue& Value, int64_t N) const override;
  void SetDouble(TZelDataValue& Value, double D) const override;
  double GetDouble(const TZelDataValue& Value) const override;
  bool CanCompareTo(const TZelDataType* Other) const override;
  // Equal within 15 significant digits.
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertTo(const TZelDataType* Other, bool Explicitly) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetResultDataType;
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  void CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                     const TZelDataValue& Arg) const override;

 private:
  int16_t FPrecision = 15;
  int16_t FScale;
};

class TZelEnumType : public TZelDataType {
 public:
  // The registry's form: no name.
  TZelEnumType(int16_t ALevel, const TZelEnumItems& Items, bool AFlags, bool ANullable);
  // A named enumeration of the procedural language's library; the registry
  // never returns it.
  TZelEnumType(const String& AName, int16_t ALevel, const TZelEnumItems& Items, bool AFlags, bool ANullable);

  const String& Name() const { return FName; }
  bool Flags() const { return FFlags; }
  int32_t ItemCount() const { return int32_t(FEnumItems.size()); }
  const TZelEnumItems& Items() const { return FEnumItems; }

  const String& GetEnumName(int32_t Index) const;
  int32_t GetEnumValue(int32_t Index) const;
  // Empty text when no item has the value.
  String FindEnumName(int32_t Value) const;
  // 0 when no item has the name.
  int32_t FindEnumValue(const String& AName) const;
  bool TryFindEnumValue(const String& AName, int32_t& Value) const;
  bool HasEnumName(const String& AName) const;
  // Same count, and per position the same value and an equal name (case and
  // accents ignored).
  bool HasItems(const TZelEnumItems& Items) const;

  // "Enum1", "Enum2", ... joined by Separator, each in Quote when not 0.
  static String CalcDefaultEnumNames(int32_t Count, char16_t Separator, char16_t Quote);
  static void CalcEnumNames(const String& Text, char16_t Separator, std::vector<String>& Strings, char16_t Quote);

  TZelDataTypeKey GetKey() const override;
  int32_t GetDataSize() const override { return 1; }
  bool GetHasNullByte() const override { return false; }
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  const TZelDataType* GetNullableType(bool ANullable) const override;
  const TZelDataType* GetLevelType(int16_t ALevel) const override;
  void GetDefault(TZelDataValue& Value) const override;
  void GetMaximum(TZelDataValue& Value) const override;
  void GetMinimum(TZelDataValue& Value) const override;
  int32_t GetSize(const TZelDataValue&) const override { return 1; }
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;
  // Raises EOverflow "Enum overflow" for a value no item has.
  void SetInteger(TZelDataValue& Value, int64_t N) const override;
  int64_t GetInteger(const TZelDataValue& Value) const override;
  void GetWideString(const TZelDataValue& Value, String& S) const override;
  bool CanCompareTo(const TZelDataType* Other) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertTo(const TZelDataType* Other, bool Explicitly) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;

 private:
  bool HasValue(int64_t N) const;
  void WriteByte(TZelDataValue& Value, int64_t N) const;

  String FName;
  bool FFlags;
  TZelEnumItems FEnumItems;
};

class TZelGuidType : public TZelDataType {
 public:
  TZelGuidType(int16_t ALevel, bool ANullable);

  int32_t GetDataSize() const override;
  bool GetHasNullByte() const override { return FNullable; }
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void GetDefault(TZelDataValue& Value) const override;
  void GetMaximum(TZelDataValue& Value) const override;
  void GetMinimum(TZelDataValue& Value) const override;
  int32_t GetSize(const TZelDataValue&) const override { return GetDataSize(); }
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;
  void SetGuid(TZelDataValue& Value, const zel::TGUID& G) const override;
  void GetGuid(const TZelDataValue& Value, zel::TGUID& G) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;
};

namespace zel {

// The braced text form of a GUID and its strict parser.
String GuidToString(const TGUID& G);
bool TryStringToGuid(std::u16string_view S, TGUID& G);

}  // namespace zel
