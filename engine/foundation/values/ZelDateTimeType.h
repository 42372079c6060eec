// The temporal data type family: date (code 6), time of day (13) and time
// stamp (17).
//
// Units at the interfaces: a date is a packed date (KxDateUtils.h, 0 = no
// date), a time of day a signed 64-bit count of 100-ns ticks since midnight,
// a time stamp a `TZelTimeStamp` (packed date, milliseconds).
//
// Stored forms (through the record field codec):
//   6   packed date, 4 bytes, null = 0
//   13  precision 1-2: minutes, 2 bytes; precision 3 and above: milliseconds,
//       4 bytes (the tick form is never produced); plus the indicator of a
//       nullable time
//   17  packed date and milliseconds, 8 bytes, null = both 0
// The precision is the number of time parts shown: 1 hours, 2 minutes,
// 3 seconds, 4 milliseconds.
#pragma once

#include "engine/foundation/values/ZelData.h"

class TZelDateTimeType : public TZelDataType {
 public:
  TZelDateTimeType(int16_t AColumnType, int16_t ALevel, bool ANullable, bool AHasNullByte, int16_t APrecision);

  int16_t Precision() const { return FPrecision; }

  TZelDataTypeKey GetKey() const override;
  int32_t GetDataSize() const override;
  bool GetHasNullByte() const override { return FHasNullByte; }
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  const TZelDataType* GetNullableType(bool ANullable) const override;
  const TZelDataType* GetLevelType(int16_t ALevel) const override;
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
  void SetTime(TZelDataValue& Value, int64_t Ticks) const override;
  int64_t GetTime(const TZelDataValue& Value) const override;
  void SetDate(TZelDataValue& Value, int32_t Date) const override;
  int32_t GetDate(const TZelDataValue& Value) const override;
  void SetTimeStamp(TZelDataValue& Value, const TZelTimeStamp& S) const override;
  void GetTimeStamp(const TZelDataValue& Value, TZelTimeStamp& S) const override;
  bool CanCompareTo(const TZelDataType* Other) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertTo(const TZelDataType* Other, bool Explicitly) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  // dd.mm.yyyy; the time form of the precision; the time stamp at precision 4.
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;
  using TZelDataType::GetResultDataType;
  // Only when this type is the first operand.
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  using TZelDataType::CalculateWith;

 private:
  // Field size and indicator of a stored time of this type.
  int32_t TimeFieldSize() const;
  bool IsTemporalCode(int16_t Code) const;

  int16_t FPrecision;
  bool FHasNullByte;
};
