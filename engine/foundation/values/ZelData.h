// Column data types: the base class every value of the engine is described
// by, the value record a type interprets, the type codes, and the registry of
// shared type instances.
//
// A data type knows one column type code, the table level whose storage rules
// apply and whether it accepts nulls; families add their parameters (length
// and collation of strings, precision of times, scale of floats, the items
// of an enumeration). Types are shared and immutable: for each combination of
// code, level, nullability and parameters exactly one instance exists in the
// process-wide registry, so two types are the same type exactly when their
// pointers are equal. The registry is built by the engine start-up
// (ZelStartup.h) and freed with every type in it by the last shut-down; a
// type pointer stays valid until then. Lookups and creations take the
// registry's lock, so types may be requested from any thread.
//
// A value record (`TZelDataValue`) holds a value inline, byte for byte in the
// stored field form of the record field codec (ZelFieldCodec.h), or refers to
// a stored form elsewhere (a record buffer, another value): then bit 15 of its
// type word is set and it owns nothing. Strings and binaries keep an owned
// heap buffer. A record is zeroed before first use (`InitValue`) and released
// with `DoneValue`; `zel::TZelValueGuard` does the release for a scope.
//
// The concrete families live in ZelNumericTypes.h (null, integer, float,
// enumeration, GUID), ZelDateTimeType.h (date, time, time stamp) and
// ZelStringTypes.h (character, strings, binary, relation).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/foundation/KxUtils.h"
#include "platform/os/OsString.h"

// ---- type codes ---------------------------------------------------------------

namespace zel {

inline constexpr int16_t ctNull = -1;
inline constexpr int16_t ctChar = 0;
inline constexpr int16_t ctString = 1;
inline constexpr int16_t ctSmallInt = 2;
inline constexpr int16_t ctFloat = 3;
inline constexpr int16_t ctByte = 4;
inline constexpr int16_t ctBoolean = 5;
inline constexpr int16_t ctDate = 6;
inline constexpr int16_t ctMemo = 7;
inline constexpr int16_t ctEnum = 8;
inline constexpr int16_t ctRecordId = 9;
inline constexpr int16_t ctLink = 10;
inline constexpr int16_t ctBlob = 11;
inline constexpr int16_t ctRelation = 12;
inline constexpr int16_t ctTime = 13;
inline constexpr int16_t ctInteger = 16;
inline constexpr int16_t ctTimeStamp = 17;
inline constexpr int16_t ctWideString = 18;
inline constexpr int16_t ctWideMemo = 19;
inline constexpr int16_t ctBigInt = 20;
inline constexpr int16_t ctGuid = 21;
inline constexpr int16_t ctBytes = 22;

// Bit 15 of a value's type word: the value refers to a stored form elsewhere.
inline constexpr uint16_t kReferenceBit = 0x8000;

// Comparison results of `CompareTo` and `Compare`.
inline constexpr int cmpNull = 0;  // not comparable: a value is null
inline constexpr int cmpLess = 1;
inline constexpr int cmpEqual = 2;
inline constexpr int cmpGreater = 3;

// The length that stands for "unlimited" (memo codes, a length of 0).
inline constexpr int32_t kUnlimitedLength = 2147483647;

}  // namespace zel

// At levels 1 to 3 codes 0, 1, 9 and 18 cannot be null; at level 4 and above
// every code except 9 can.
bool ColumnTypeIsNullable(int16_t ColumnType, int Level);
// Nullable and not one of the codes that keep their null in the value itself
// (6, 7, 8, 10, 11, 12, 17, 19).
bool ColumnTypeHasNullByte(int16_t ColumnType, int Level);

// ---- the value record -----------------------------------------------------------

// The 24-byte data area holds, by the type's family:
//   - fixed-size values inline, in the stored field form (indicator included);
//   - a reference: the pointer at offset 0 (`DataPtr`);
//   - strings: the owned buffer at 0 (`YStr` / `XStr`), its allocated size in
//     bytes at 8 (`YSize` / `XSize`);
//   - binaries: the buffer at 0 (`Blob`), bytes used at 8 (`BlobLength`),
//     bytes allocated at 12 (`BlobSize`);
//   - objects: the pointer at 0 (`ObjectRef`).
// The record is plain bytes: copying it copies a pointer, never a buffer.
struct TZelDataValue {
  int16_t ColumnType = 0;
  alignas(8) uint8_t Data[24] = {};

  void* DataPtr() const { return LoadPtr(0); }
  void SetDataPtr(void* P) { StorePtr(0, P); }
  char* YStr() const { return static_cast<char*>(LoadPtr(0)); }
  void SetYStr(char* P) { StorePtr(0, P); }
  int32_t YSize() const { return LoadInt(8); }
  void SetYSize(int32_t N) { StoreInt(8, N); }
  // Wide strings: the buffer holds bytes; characters are read bytewise
  // because a stored form need not be aligned.
  uint8_t* XStr() const { return static_cast<uint8_t*>(LoadPtr(0)); }
  void SetXStr(uint8_t* P) { StorePtr(0, P); }
  int32_t XSize() const { return LoadInt(8); }
  void SetXSize(int32_t N) { StoreInt(8, N); }
  uint8_t* Blob() const { return static_cast<uint8_t*>(LoadPtr(0)); }
  void SetBlob(uint8_t* P) { StorePtr(0, P); }
  int32_t BlobLength() const { return LoadInt(8); }
  void SetBlobLength(int32_t N) { StoreInt(8, N); }
  int32_t BlobSize() const { return LoadInt(12); }
  void SetBlobSize(int32_t N) { StoreInt(12, N); }
  void* ObjectRef() const { return LoadPtr(0); }
  void SetObjectRef(void* P) { StorePtr(0, P); }

 private:
  void* LoadPtr(size_t At) const {
    void* p;
    std::memcpy(&p, Data + At, sizeof p);
    return p;
  }
  void StorePtr(size_t At, void* P) { std::memcpy(Data + At, &P, sizeof P); }
  int32_t LoadInt(size_t At) const {
    int32_t v;
    std::memcpy(&v, Data + At, sizeof v);
    return v;
  }
  void StoreInt(size_t At, int32_t V) { std::memcpy(Data + At, &V, sizeof V); }
};
static_assert(sizeof(void*) <= 8, "the data area keeps a pointer in its first 8 bytes");

// ---- operators and enumeration items --------------------------------------------

enum TZelDataUnaryOperator { duoMinus, duoNot, duoInc, duoStringUpper, duoStringLower };
enum TZelDataBinaryOperator { dboPlus, dboMinus, dboMultiply, dboDivide, dboDiv, dboMod, dboAnd, dboOr };

struct TZelEnumItem {
  String Name;
  int32_t Value = 0;
  bool operator==(const TZelEnumItem&) const = default;
};
using TZelEnumItems = std::vector<TZelEnumItem>;

// ---- the registry key -------------------------------------------------------------

// Everything that tells one shared type from another: the type code, the
// level, the nullability and the family's parameters (unused ones stay at
// their defaults). It is a plain value, so it can be stored and compared
// where a type pointer cannot (stream forms, other processes), and
// `TZelDataType::GetDataTypeByKey` turns it back into the shared type.
struct TZelDataTypeKey {
  int16_t ColumnType = 0;
  int16_t Level = 0;
  bool Nullable = false;
  int32_t MaxLength = 0;      // strings (0 = unlimited) and binaries
  String CollationName;       // strings
  int16_t Precision = 0;      // dates and times
  bool HasNullByte = false;   // dates and times
  int16_t Scale = 0;          // floats
  bool Flags = false;         // enumerations
  TZelEnumItems EnumItems;    // enumerations
  bool operator==(const TZelDataTypeKey&) const = default;
};

// ---- the base class ---------------------------------------------------------------

class TZelStringType;
class TZelIntegerType;
class TZelNullType;

class TZelDataType {
 public:
  // Create (code, level, nullable).
  TZelDataType(int16_t AColumnType, int16_t ALevel, bool ANullable);
  TZelDataType(const TZelDataType&) = delete;
  TZelDataType& operator=(const TZelDataType&) = delete;
  virtual ~TZelDataType() = default;

  // The type as text type, or null: the same answer as a dynamic_cast,
  // asked once per key level of every compare, where the cast's class walk
  // costs more than the compare itself.
  virtual const TZelStringType* AsStringType() const { return nullptr; }
  // The same for the integer and null families, asked for every value a
  // condition reads and compares.
  virtual const TZelIntegerType* AsIntegerType() const { return nullptr; }
  virtual const TZelNullType* AsNullType() const { return nullptr; }

  int16_t ColumnType() const { return FColumnType; }
  bool Nullable() const { return FNullable; }
  int16_t Level() const { return FLevel; }
  int32_t DataSize() const { return GetDataSize(); }
  bool HasNullByte() const { return GetHasNullByte(); }
  String SqlName() const;
  String VrcName() const;

  // The registry key of this type (see TZelDataTypeKey).
  virtual TZelDataTypeKey GetKey() const;

  // ---- the operations every family implements ----
  virtual bool IsTypeOf(const TZelDataValue& Value) const;
  // Bytes of the stored field form, indicator included.
  virtual int32_t GetDataSize() const = 0;
  virtual bool GetHasNullByte() const = 0;
  virtual void GetSqlName(String& Name) const = 0;
  virtual void GetVrcName(String& Name) const = 0;
  virtual const TZelDataType* GetNullableType(bool ANullable) const;
  virtual const TZelDataType* GetLevelType(int16_t ALevel) const;
  virtual void GetDefault(TZelDataValue& Value) const = 0;
  virtual void GetMaximum(TZelDataValue& Value) const = 0;
  // Null when the type is nullable and the level is above 3.
  virtual void GetMinimum(TZelDataValue& Value) const = 0;
  virtual int32_t GetSize(const TZelDataValue& Value) const = 0;
  // Copies Value into Other.
  virtual void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const = 0;
  virtual void SetReference(TZelDataValue& Value, void* P) const = 0;
  virtual void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const = 0;
  // Frees what the record owns (by its type word) and zeroes it.
  virtual void DoneValue(TZelDataValue& Value) const;
  // The same without a type object: what a record owns follows from its
  // type word alone. For callers that release values of any type.
  static void ReleaseRecord(TZelDataValue& Value);
  virtual void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const = 0;
  virtual bool IsNull(const TZelDataValue& Value) const = 0;
  virtual void SetNull(TZelDataValue& Value) const = 0;

  // ---- typed access; the base raises the plain exception named ----
  virtual void SetInteger(TZelDataValue& Value, int64_t N) const;         // "Cannot assign integer."
  virtual int64_t GetInteger(const TZelDataValue& Value) const;           // "Is not an integer."
  virtual void SetDouble(TZelDataValue& Value, double D) const;           // "Cannot assign double."
  virtual double GetDouble(const TZelDataValue& Value) const;             // engine error 44
  virtual void SetGuid(TZelDataValue& Value, const zel::TGUID& G) const;  // "Cannot assign GUID."
  virtual void GetGuid(const TZelDataValue& Value, zel::TGUID& G) const;  // "Is not a GUID."
  virtual void SetTime(TZelDataValue& Value, int64_t Ticks) const;        // "Cannot assign time."
  virtual int64_t GetTime(const TZelDataValue& Value) const;              // "Is not a time."
  virtual void SetDate(TZelDataValue& Value, int32_t Date) const;         // "Cannot assign date."
  virtual int32_t GetDate(const TZelDataValue& Value) const;              // "Is not a date."
  virtual void SetTimeStamp(TZelDataValue& Value, const TZelTimeStamp& S) const;  // "Cannot assign time stamp."
  virtual void GetTimeStamp(const TZelDataValue& Value, TZelTimeStamp& S) const;  // engine error 44
  // Passes characters and length to the second form.
  virtual void SetAnsiString(TZelDataValue& Value, const AnsiString& S) const;
  virtual void SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const;
  virtual void SetAnsiStringRef(TZelDataValue& Value, const AnsiString& S) const;
  virtual void GetAnsiString(const TZelDataValue& Value, AnsiString& S) const;
  virtual char* GetPAnsiChar(const TZelDataValue& Value) const;
  virtual void SetWideString(TZelDataValue& Value, const String& S) const;
  virtual void SetWideString(TZelDataValue& Value, const char16_t* P, int32_t Length) const;
  virtual void GetWideString(const TZelDataValue& Value, String& S) const;
  virtual void SetObject(TZelDataValue& Value, void* Object) const;
  virtual void* GetObject(const TZelDataValue& Value) const;
  // A block given as up to two consecutive pieces.
  virtual void SetBytes(TZelDataValue& Value, const void* P1, int32_t L1, const void* P2, int32_t L2) const;
  virtual void GetBytes(const TZelDataValue& Value, std::vector<uint8_t>& Bytes) const;

  // ---- comparison and conversion ----
  virtual bool CanCompareTo(const TZelDataType* Other) const;
  // 0 (a value is null), 1 less, 2 equal, 3 greater.
  virtual int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                        const TZelDataType* OtherType) const;
  virtual bool CanConvertTo(const TZelDataType* Other, bool Explicitly) const;
  virtual bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const;
  // Stores Value, converted, into Other.
  virtual void ConvertTo(const TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const;
  // Stores Other, converted, into Value.
  virtual void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const;
  virtual void ConvertToString(const TZelDataValue& Value, String& S) const;
  virtual void ConvertFromString(TZelDataValue& Value, const String& S) const;
  virtual const TZelDataType* GetSuperType(const TZelDataType* Other) const;

  // ---- calculation ----
  virtual const TZelDataType* GetResultDataType(TZelDataUnaryOperator Op) const;
  virtual const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                                    const TZelDataType* Type2) const;
  virtual void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                             const TZelDataType* Type2, const TZelDataValue& Value2,
                             const TZelDataType* ResultType, TZelDataValue& Result) const;
  // Called on the result type.
  virtual void CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                             const TZelDataValue& Arg) const;

  // ---- class-level operations: the registry ----
  // Types without further parameters. 6, 13, 17 give precision 4; 7 and 19
  // the unlimited string; 11 and 22 the binary type of length 0; 1, 8, 18 and
  // unknown codes give none.
  static const TZelDataType* GetDataType(int16_t ColumnType, bool ANullable, int16_t ALevel);
  // The same, deriving the length of codes 1 and 18 from the stored size.
  static const TZelDataType* GetDataType(int16_t ColumnType, bool ANullable, int16_t ALevel, int32_t StoredSize);
  // Codes 1, 7, 18, 19; raises engine error 189 for a length out of range and
  // 138 for an unknown collation.
  static const TZelDataType* GetStringType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                           const String& CollationName, int32_t MaxLength);
  // Rounds the wanted length up (10, tens, hundreds, thousands; 32764 or 16382
  // above 10000) before GetStringType.
  static const TZelDataType* GetApproxStringType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                                 const String& CollationName, int32_t WantedLength);
  // Code 11; code 22 yields none.
  static const TZelDataType* GetBinaryType(int16_t ColumnType, bool ANullable, int16_t ALevel, int32_t MaxLength);
  static const TZelDataType* GetDateTimeType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                             bool AHasNullByte, int16_t APrecision);
  // The indicator flag set exactly for a nullable time.
  static const TZelDataType* GetDateTimeType(int16_t ColumnType, bool ANullable, int16_t ALevel,
                                             int16_t APrecision);
  static const TZelDataType* GetFloatType(int16_t ColumnType, bool ANullable, int16_t ALevel, int16_t AScale);
  static const TZelDataType* GetEnumType(bool ANullable, bool AFlags, int16_t ALevel, const TZelEnumItems& Items);
  // From definition text: the list items numbered from 1, flags off.
  static const TZelDataType* GetEnumType(bool ANullable, int16_t ALevel, char16_t Separator, char16_t Quote,
                                         const String& Text);
  static const TZelDataType* GetNullType(int16_t ALevel);
  // The shared type a key names (parameters included); none when the key
  // names no type the registry serves.
  static const TZelDataType* GetDataTypeByKey(const TZelDataTypeKey& Key);
  // The procedural language's type for a column code (level 6, nullable).
  static const TZelDataType* GetVelmoPLDataType(int16_t ColumnType);
  // Memo types become the unlimited string types; others stay.
  static const TZelDataType* GetVariableType(const TZelDataType* AType);

  // ---- class-level operations: values ----
  // Inline: the procedural machine calls these for every value it pushes
  // and pops.
  static void InitValue(TZelDataValue& Value) {
    Value.ColumnType = 0;
    std::memset(Value.Data, 0, sizeof Value.Data);
  }
  static bool IsEmpty(const TZelDataValue& Value) { return Value.ColumnType == 0; }
  // Bit 15 of the type word (the null type's word -1 is no reference).
  static bool IsReference(const TZelDataValue& Value) {
    return (uint16_t(Value.ColumnType) & zel::kReferenceBit) != 0 && Value.ColumnType != zel::ctNull;
  }
  static void SetNullOrDefault(const TZelDataType* AType, TZelDataValue& Value);
  static zel::TGUID GetGuid(const TZelDataType* AType, const TZelDataValue& Value);
  static String GetWideString(const TZelDataType* AType, const TZelDataValue& Value);

  static bool CanCompare(const TZelDataType* Type1, const TZelDataType* Type2);
  static int Compare(const TZelDataValue& Value1, const TZelDataType* Type1, const TZelDataValue& Value2,
                     const TZelDataType* Type2, TStrCmpOptions Options);
  static bool CanConvert(const TZelDataType* FromType, const TZelDataType* ToType, bool Explicitly);
  static void Convert(const TZelDataValue& FromValue, TZelDataValue& ToValue, const TZelDataType* FromType,
                      const TZelDataType* ToType, bool Explicitly);
  // In place, through a temporary record.
  static void Convert(TZelDataValue& Value, const TZelDataType* FromType, bool Explicitly,
                      const TZelDataType* ToType);
  static const TZelDataType* GetResultDataType(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                               const TZelDataType* Type2);
  static void Calculate(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                        const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                        TZelDataValue& Result);
  static const TZelDataType* GetSuperType(const TZelDataType* Type1, const TZelDataType* Type2);

 protected:
  // Inline, as InitValue: every read, write, null test and compare of a
  // value goes through these.
  // The record takes this type's code when it is still empty.
  void StampType(TZelDataValue& Value) const {
    if (Value.ColumnType == 0) Value.ColumnType = FColumnType;
  }
  // The stored form a value holds inline or refers to.
  static uint8_t* StoredForm(TZelDataValue& Value) {
    return IsReference(Value) ? static_cast<uint8_t*>(Value.DataPtr()) : Value.Data;
  }
  static const uint8_t* StoredForm(const TZelDataValue& Value) {
    return IsReference(Value) ? static_cast<const uint8_t*>(Value.DataPtr()) : Value.Data;
  }
  // True when Other carries no value yet. A character value keeps the type
  // word 0 of its code, so for the character type only a reference word
  // tells; its inline records always count as values.
  static bool IsEmptyFor(const TZelDataValue& Other, const TZelDataType* OtherType) {
    return Other.ColumnType == 0 && OtherType->ColumnType() != zel::ctChar;
  }
  // Engine error 47 with the SQL name, unless the type is nullable.
  void CheckNullable() const;
  // Engine error 44 "A->B" with the procedural names.
  [[noreturn]] static void RaiseTypeMismatch(const TZelDataType* From, const TZelDataType* To);

  int16_t FLevel;
  int16_t FColumnType;
  bool FNullable;
};

// ---- engine start-up and shut-down -------------------------------------------

// The registry `DataTypeList`: created by the engine start-up, freed with
// every type in it by the shut-down. Using a type class function outside that
// span raises EKxPreconditionFailed.
void CreateDataTypeList();
void FreeDataTypeList();

namespace zel {

// The class of a family, for the dispatch of conversions.
bool IsIntegerType(const TZelDataType* T);
bool IsFloatType(const TZelDataType* T);
bool IsNumericType(const TZelDataType* T);
bool IsNullType(const TZelDataType* T);
bool IsStringType(const TZelDataType* T);
bool IsAnsiStringType(const TZelDataType* T);
bool IsDateTimeType(const TZelDataType* T);

// Releases a value record with its type at the end of a scope.
class TZelValueGuard {
 public:
  explicit TZelValueGuard(const TZelDataType* AType) : FType(AType) { TZelDataType::InitValue(Value); }
  TZelValueGuard(const TZelValueGuard&) = delete;
  TZelValueGuard& operator=(const TZelValueGuard&) = delete;
  ~TZelValueGuard() { FType->DoneValue(Value); }
  const TZelDataType* Type() const { return FType; }

  TZelDataValue Value;

 private:
  const TZelDataType* FType;
};

}  // namespace zel
