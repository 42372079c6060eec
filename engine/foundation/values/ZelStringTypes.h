// The data type families that hold text and bytes: one 8-bit character
// (code 0), strings of 8-bit characters (1 bounded, 7 memo) and of UTF-16
// code units (18 bounded, 19 memo), binaries (11 blob, 22 fixed byte array)
// and the relation placeholder (12).
//
// A string type carries a maximum length and a collation; the collation
// decides comparison, case mapping and LIKE matching (KxCollation.h), and for
// 8-bit strings the code page their bytes are in (CollationCodePage): every
// read, write, conversion and comparison of an Ansi string uses that page,
// and two Ansi strings of different pages meet by their text. The
// stored form of a string, in a value's owned buffer and in a record field
// alike:
//   nullable, and level 6 or unlimited:  indicator, length prefix, characters
//   nullable, levels 1-5, bounded:       length prefix, room for the maximum
//                                        length, indicator
//   not nullable:                        length prefix, characters
// The prefix is little-endian, `SizeByteCount` bytes wide, and counts
// characters. For bounded types this is exactly the record field codec's
// form of codes 1 and 18, so a reference into a record reads and writes the
// field in place.
//
// The character type stores its character first and the indicator, when
// nullable, last, at every level: it reads and writes through the codec.
#pragma once

#include <string_view>

#include "engine/foundation/values/ZelData.h"

class TZelCharType : public TZelDataType {
 public:
  TZelCharType(int16_t ALevel, bool ANullable);

  int32_t GetDataSize() const override { return FNullable ? 2 : 1; }
  bool GetHasNullByte() const override { return FNullable; }
  // "CHAR(1)", with " NOT NULL" when the type does not accept nulls.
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
  using TZelDataType::SetAnsiString;
  void SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const override;
  void GetAnsiString(const TZelDataValue& Value, AnsiString& S) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;

 private:
  void StoreChar(TZelDataValue& Value, bool IsNullValue, char C) const;
};

class TZelStringType : public TZelDataType {
 public:
  // Raises engine error 189 for a length out of range, 138 for an unknown
  // collation. A length of 0, and the memo codes, mean unlimited.
  TZelStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName, int32_t AMaxLength,
                 bool ANullable);

  const TZelStringType* AsStringType() const override { return this; }

  int32_t MaxLength() const { return FMaxLength; }
  const String& CollationName() const { return FCollationName; }
  int LocaleId() const { return FLocaleId; }
  TStrCmpOptions StrCmpOptions() const { return FStrCmpOptions; }
  // Width of the length prefix.
  int32_t SizeByteCount() const;
  bool IsUnlimited() const { return FMaxLength == zel::kUnlimitedLength; }

  // The maximum length a stored field of Size bytes holds.
  static int32_t CalcMaxLength(int16_t ColumnType, bool ANullable, int16_t ALevel, int32_t StoredSize);
  static bool IsSupportedCollation(const String& Name);

  TZelDataTypeKey GetKey() const override;
  // Indicator + prefix + room; the memo codes keep only a 4-byte reference in
  // a record, which is what they answer.
  int32_t GetDataSize() const override;
  bool GetHasNullByte() const override { return FNullable; }
  const TZelDataType* GetNullableType(bool ANullable) const override;
  const TZelDataType* GetLevelType(int16_t ALevel) const override;
  void GetDefault(TZelDataValue& Value) const override;
  // The empty text followed by GetMaximumFill.
  void GetMaximum(TZelDataValue& Value) const override;
  void GetMinimum(TZelDataValue& Value) const override;
  // Indicator + prefix + actual length.
  int32_t GetSize(const TZelDataValue& Value) const override;
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue& Value, void* P) const override;
  void SetReference(TZelDataValue& Value, TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;

  // ---- operations added by the string family ----
  virtual void SetLength(TZelDataValue& Value, int32_t Length) const;
  // 0 for a value without a buffer.
  virtual int32_t GetLength(const TZelDataValue& Value) const;
  // The length prefix of a stored form of this type.
  virtual int32_t GetLength(const void* StoredForm) const;
  // Appends one character 0 when the length is below the maximum.
  virtual void GetMaximumFill(TZelDataValue& Value) const;
  // LIKE under this type's collation; false when the value or the pattern is
  // null.
  virtual bool Matches(const TZelDataValue& Value, const TZelDataValue& Pattern, char16_t AnyString,
                       char16_t AnyChar, char16_t Escape, const TZelDataType* PatternType) const = 0;

  using TZelDataType::GetResultDataType;
  const TZelDataType* GetResultDataType(TZelDataUnaryOperator Op) const override;
  // Upper and lower case under this type's locale.
  void CalculateWith(TZelDataUnaryOperator Op, TZelDataValue& Result, const TZelDataType* ArgType,
                     const TZelDataValue& Arg) const override;
  using TZelDataType::CalculateWith;

 protected:
  int32_t CharSize() const;
  // Positions inside a stored form.
  int32_t IndicatorPos() const;  // -1 when none
  int32_t PrefixPos() const;
  int32_t CharsPos() const { return PrefixPos() + SizeByteCount(); }
  // The stored form of a value: its own buffer or the one it refers to;
  // none for a value without a buffer.
  static uint8_t* Form(const TZelDataValue& Value);
  // Stores Count characters (cut to the maximum) given as bytes, in place
  // for a reference, in the owned buffer otherwise.
  void StoreChars(TZelDataValue& Value, const void* Chars, int32_t Count) const;
  // Makes a record that holds no string an empty one of this type (a
  // reference stays as it is).
  void PrepareOwned(TZelDataValue& Value) const;
  // Grows an owned buffer to hold Count characters.
  void EnsureRoom(TZelDataValue& Value, int32_t Count) const;
  // Characters a reference may hold: the maximum length, or for an unlimited
  // type the room of the buffer referred to when the reference knows its
  // size (made from another value); a reference never grows a buffer.
  int32_t ReferenceRoom(const TZelDataValue& Value) const;
  // The characters of a value of any string type, as bytes of this family's
  // width; empty for a null.
  const uint8_t* CharsOf(const TZelDataValue& Value, int32_t& Count) const;
  void WriteLength(uint8_t* P, int32_t Length) const;
  void WriteIndicator(uint8_t* P, bool Present) const;

  int32_t FMaxLength;
  String FCollationName;
  int FLocaleId = 0;
  TStrCmpOptions FStrCmpOptions = 0;
};

class TZelAnsiStringType : public TZelStringType {
 public:
  TZelAnsiStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName, int32_t AMaxLength,
                     bool ANullable);

  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  using TZelDataType::SetAnsiString;
  void SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const override;
  void GetAnsiString(const TZelDataValue& Value, AnsiString& S) const override;
  char* GetPAnsiChar(const TZelDataValue& Value) const override;
  // The code page the characters are in: the collation's (CollationCodePage),
  // so the process ANSI code page for the built-in collation. A collation
  // whose page the OS layer has no table for keeps the process page, the one
  // page such a column can be read and written in here.
  int CodePage() const;
  // Through CodePage: '?' for a character the page lacks.
  using TZelDataType::SetWideString;
  void SetWideString(TZelDataValue& Value, const char16_t* P, int32_t Length) const override;
  void GetWideString(const TZelDataValue& Value, String& S) const override;
  // SetWideString after cutting to the maximum length.
  void SetAsWideString(TZelDataValue& Value, const String& S) const;
  // Another value's text as characters of this type: an Ansi value of the
  // same code page as it is, one of another page and a wide value converted
  // by their text, any other family's 8-bit text as it is.
  AnsiString TextOf(const TZelDataType* OtherType, const TZelDataValue& Other) const;
  bool CanCompareTo(const TZelDataType* Other) const override;
  // The bytes under the collation when the other value is an Ansi string of
  // the same code page; otherwise by text: the other's text in this page when
  // the page holds it, else both texts as UTF-16 under the collation.
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  // A pattern of another code page or family is taken by its text, as in
  // CompareTo.
  bool Matches(const TZelDataValue& Value, const TZelDataValue& Pattern, char16_t AnyString, char16_t AnyChar,
               char16_t Escape, const TZelDataType* PatternType) const override;
  // A LIKE pattern made ready once, for a filter that matches one pattern
  // against many values of this type: Matches is PrepareLike and MatchesLike.
  struct LikePattern {
    // The pattern holds a letter this page lacks: the texts meet as UTF-16.
    bool ByText = false;
    String Text;
    char16_t AnyString = 0, AnyChar = 0, Escape = 0;
    // Otherwise the pattern in this page's bytes, read for this collation.
    TKxLikePatternA Chars;
  };
  // False for a null pattern, which matches nothing. ForManyTexts: the
  // pattern is also read for its shape (PrepareLikePatternA), which costs
  // more than one match saves.
  bool PrepareLike(const TZelDataValue& Pattern, const TZelDataType* PatternType, char16_t AnyString,
                   char16_t AnyChar, char16_t Escape, LikePattern& Out, bool ForManyTexts = false) const;
  bool MatchesLike(const TZelDataValue& Value, const LikePattern& Pattern) const;
  // MatchesLike on a stored form of this type where it lies (a record's
  // field of at least GetDataSize bytes).
  bool MatchesLikeStored(const uint8_t* StoredForm, const LikePattern& Pattern) const;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  // Concatenation, both texts in the result type's code page.
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  using TZelStringType::CalculateWith;

 private:
  bool SameCodePage(const TZelAnsiStringType* Other) const;
  // True when values of the other type meet this one by text rather than by
  // bytes: wide strings and Ansi strings of another code page.
  bool MeetsByText(const TZelDataType* OtherType) const;
  // The characters in place; empty (never without a pointer) for a null.
  std::string_view CharsView(const TZelDataValue& Value) const;
};

class TZelWideStringType : public TZelStringType {
 public:
  TZelWideStringType(int16_t AColumnType, int16_t ALevel, const String& ACollationName, int32_t AMaxLength,
                     bool ANullable);
  // The second constructor: level 1.
  TZelWideStringType(int16_t AColumnType, const String& ACollationName, int32_t AMaxLength, bool ANullable);

  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  // 8-bit text through the system code page.
  using TZelDataType::SetAnsiString;
  void SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const override;
  void GetAnsiString(const TZelDataValue& Value, AnsiString& S) const override;
  using TZelDataType::SetWideString;
  void SetWideString(TZelDataValue& Value, const char16_t* P, int32_t Length) const override;
  void GetWideString(const TZelDataValue& Value, String& S) const override;
  // The first character's bytes (not aligned); none without a buffer.
  uint8_t* GetCharPtr(const TZelDataValue& Value) const;
  bool CanCompareTo(const TZelDataType* Other) const override;
  int CompareTo(const TZelDataValue& Value, const TZelDataValue& Other, TStrCmpOptions Options,
                const TZelDataType* OtherType) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  void ConvertFrom(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  void ConvertToString(const TZelDataValue& Value, String& S) const override;
  void ConvertFromString(TZelDataValue& Value, const String& S) const override;
  bool Matches(const TZelDataValue& Value, const TZelDataValue& Pattern, char16_t AnyString, char16_t AnyChar,
               char16_t Escape, const TZelDataType* PatternType) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;
  const TZelDataType* GetResultDataTypeWith(TZelDataBinaryOperator Op, const TZelDataType* Type1,
                                            const TZelDataType* Type2) const override;
  void CalculateWith(TZelDataBinaryOperator Op, const TZelDataType* Type1, const TZelDataValue& Value1,
                     const TZelDataType* Type2, const TZelDataValue& Value2, const TZelDataType* ResultType,
                     TZelDataValue& Result) const override;
  using TZelStringType::CalculateWith;
};

class TZelBinaryType : public TZelDataType {
 public:
  TZelBinaryType(int16_t AColumnType, int16_t ALevel, int32_t AMaxLength, bool ANullable);

  int32_t MaxSize() const { return FMaxLength; }

  TZelDataTypeKey GetKey() const override;
  // Code 11: the 4-byte reference into the blob store; code 22: the bytes,
  // 4 more and the indicator.
  int32_t GetDataSize() const override;
  bool GetHasNullByte() const override;
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void GetDefault(TZelDataValue&) const override {}
  void GetMaximum(TZelDataValue&) const override {}
  void GetMinimum(TZelDataValue&) const override {}
  int32_t GetSize(const TZelDataValue& Value) const override;
  void CopyTo(const TZelDataValue& Value, TZelDataValue& Other) const override;
  void SetReference(TZelDataValue&, void*) const override {}
  void SetReference(TZelDataValue&, TZelDataValue&, const TZelDataType*) const override {}
  void Assign(TZelDataValue& Value, const TZelDataValue& Other, const TZelDataType* OtherType) const override;
  bool IsNull(const TZelDataValue& Value) const override;
  void SetNull(TZelDataValue& Value) const override;
  using TZelDataType::SetAnsiString;
  // The characters given (by the length argument) become the block.
  void SetAnsiString(TZelDataValue& Value, const char* P, int32_t Length) const override;
  void GetAnsiString(const TZelDataValue& Value, AnsiString& S) const override;
  void SetBytes(TZelDataValue& Value, const void* P1, int32_t L1, const void* P2, int32_t L2) const override;
  bool CanConvertFrom(const TZelDataType* Other, bool Explicitly) const override;
  using TZelDataType::GetSuperType;
  const TZelDataType* GetSuperType(const TZelDataType* Other) const override;

 private:
  int32_t FMaxLength;
};

// A link table: no bytes in a record, never null.
class TZelRelationType : public TZelDataType {
 public:
  TZelRelationType(int16_t ALevel, bool ANullable);

  int32_t GetDataSize() const override { return 0; }
  bool GetHasNullByte() const override { return false; }
  void GetSqlName(String& Name) const override;
  void GetVrcName(String& Name) const override;
  void GetDefault(TZelDataValue&) const override {}
  void GetMaximum(TZelDataValue&) const override {}
  void GetMinimum(TZelDataValue&) const override {}
  int32_t GetSize(const TZelDataValue&) const override { return 0; }
  void CopyTo(const TZelDataValue&, TZelDataValue&) const override {}
  void SetReference(TZelDataValue&, void*) const override {}
  void SetReference(TZelDataValue&, TZelDataValue&, const TZelDataType*) const override {}
  void Assign(TZelDataValue&, const TZelDataValue&, const TZelDataType*) const override {}
  bool IsNull(const TZelDataValue&) const override { return false; }
  void SetNull(TZelDataValue&) const override {}
};
