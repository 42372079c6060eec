// The schema definitions of a relation and the two expression interfaces the
// storage layers use without knowing either language.
//
// - `TZelCalculation` (a value computed from records: computed columns,
//   defaults, calculated indexes) and `TZelCondition` (a Boolean over
//   records: CHECK constraints, filters, WHERE clauses) are abstract here.
//   The procedural-language and SQL implementations belong to the language
//   layer; the services object makes them through its factories
//   (ZelServices.h).
// - `TZelColumnDef` and its subclasses describe one column: name, shared data
//   type (ZelData.h), option bits, bytes in the record buffer and position
//   there, an optional calculation. `TZelColumnDefs` lays a relation's
//   columns out back to back, in definition order, without alignment.
// - `TZelSortDef` describes an order or an index: up to 256 column levels, or
//   one calculated expression. It has a fixed 50-byte vector form (index
//   files and older table headers) and a text form (the key text of
//   an index). `TZelCheckDef` holds a CHECK constraint,
//   `TZelCandidateKeyDef` a unique or primary key, `TZelTypeDef` a named type.
//
// The stream form of a column definition begins with a reference to its data
// type. That reference is the type's registry key (type code, level,
// nullability and the family's parameters), never an address, so a stream
// written by one process reads back in another and after a reload; it is
// followed by one byte naming the definition's class. Every count, length
// and size read from a stream or a vector record is checked before it is
// used: damaged input raises an engine error (code 2 for a stream, 28 for a
// vector record, 95 for an index key) and never reads outside its data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "engine/foundation/KxUtils.h"
#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/foundation/values/ZelNamedDefs.h"
#include "engine/foundation/services/ZelServices.h"
#include "platform/os/OsString.h"
#include "platform/os/SetOf.h"

namespace zel {

// Option bits of a column definition. The calculation's purpose is told by
// kColCalcOnWrite and kColCalcOnAppend (see CalculationPurposes); the
// relation layers own the bits not named here.
inline constexpr uint32_t kColCalcOnWrite = 0x01;
inline constexpr uint32_t kColCalcOnAppend = 0x04;
inline constexpr uint32_t kColHasNullByte = 0x08;
inline constexpr uint32_t kColNullable = 0x20;
inline constexpr uint32_t kColUniqueIdInfo = 0x40;

// The bytes of the largest key, and of the largest stored index entry.
inline constexpr int kMaxKeySize = 32768;
inline constexpr int kMaxIndexInfoSize = kMaxKeySize + 4;
// The size of the vector form of a sort definition.
inline constexpr int kSortVectorSize = 50;

}  // namespace zel

enum TZelPrepareOption { tpoLocalFormats, tpoCaseInsensitive, tpoUseJokers, tpoNativeJokers };
using TZelPrepareOptions = os::SetOf<TZelPrepareOption>;

enum TZelCalculationPurpose { clpInitialization, clpAppending, clpUpdating };
using TZelCalculationPurposes = os::SetOf<TZelCalculationPurpose>;

// One stored index entry: the record number, then the key. Link tables read
// the same memory as four numbers (AdlRecNo, ADL_Nr, Rec_Nr, Mask).
struct TZelLongIndexInfo {
  int32_t DateiVerweis = 0;
  uint8_t Key[zel::kMaxKeySize] = {};

  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }
  int32_t AdlRecNo() const { return DateiVerweis; }
  int32_t ADL_Nr() const;
  int32_t Rec_Nr() const;
  uint16_t Mask() const;
  void SetAdlRecNo(int32_t Value) { DateiVerweis = Value; }
  void SetADL_Nr(int32_t Value);
  void SetRec_Nr(int32_t Value);
  void SetMask(uint16_t Value);
};
static_assert(sizeof(TZelLongIndexInfo) == zel::kMaxIndexInfoSize);

// A key as the call interface hands it over (596 bytes).
struct TZelKeySpec {
  bool IsPrimaryKey = false;
  char16_t Name[41] = {};     // at most 40 characters and a NUL
  char16_t Fields[256] = {};  // the column names as comma text, at most 255 characters and a NUL
};
static_assert(sizeof(TZelKeySpec) == 596);

// ---- calculations and conditions -------------------------------------------------------

// A value computed from records. Prepare binds the expression to one relation
// (the only available and the primary one); afterwards UsedRelations and
// ResultType are valid. Calculate stores the value into CalcResult, a value
// record of ResultType.
class TZelCalculation {
 public:
  explicit TZelCalculation(const String& ASource) : FSource(ASource) {}
  TZelCalculation& operator=(const TZelCalculation&) = delete;
  virtual ~TZelCalculation() = default;

  virtual TZelExpressionSyntax GetKind() const = 0;
  TZelExpressionSyntax Kind() const { return GetKind(); }
  virtual std::unique_ptr<TZelCalculation> Clone() const = 0;
  virtual void Prepare(TZelRltnIdx RltnIdx, TZelPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  // True when both compute the same thing (decides whether a calculated
  // index serves a calculated order).
  virtual bool IsSame(const TZelCalculation& OtherCalculation) const = 0;
  // With the relations' current records.
  virtual void Calculate(TZelDataValue& CalcResult) = 0;
  // With RecBuffer standing in for the current record of RltnIdx.
  virtual void Calculate(TZelRltnIdx RltnIdx, const void* RecBuffer, TZelDataValue& CalcResult) = 0;

  const String& Source() const { return FSource; }
  const TZelRltnIdxSet& UsedRelations() const { return FUsedRelations; }
  const TZelDataType* ResultType() const { return FResultType; }
  void ForceResultType(const TZelDataType* DataType) { FResultType = DataType; }

 protected:
  // The copy constructor of Clone: the source text only; no used relations
  // and no result type until prepared.
  TZelCalculation(const TZelCalculation& Source) : FSource(Source.FSource) {}

  String FSource;
  TZelRltnIdxSet FUsedRelations;
  const TZelDataType* FResultType = nullptr;
};

// A Boolean over records.
class TZelCondition {
 public:
  explicit TZelCondition(const String& ASource) : FSource(ASource) {}
  TZelCondition& operator=(const TZelCondition&) = delete;
  virtual ~TZelCondition() = default;

  virtual TZelExpressionSyntax GetSyntax() const = 0;
  TZelExpressionSyntax Syntax() const { return GetSyntax(); }
  virtual std::unique_ptr<TZelCondition> Clone() const = 0;
  // An empty AvailableRltnIdxs means every relation open in the catalog.
  virtual void Prepare(const TZelRltnIdxSet& AvailableRltnIdxs, TZelRltnIdx PrimaryRltnIdx,
                       TZelPrepareOptions Options) = 0;
  virtual void Unprepare() = 0;
  // Over the current records; RltnIdxs receives the relations whose records
  // decided it.
  virtual bool Evaluate(TZelRltnIdxSet& RltnIdxs) = 0;
  // For a given record buffer of RltnIdx.
  virtual bool Evaluate(TZelRltnIdx RltnIdx, const void* RecBuffer) = 0;
  // The number of an index of RltnIdx through which the condition can be
  // searched, with the key bounds filled in; -1 when none (0 is an index).
  virtual int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                                     TZelLongIndexInfo& RangeUpperBound) = 0;
  // The same, with the direction the index is best read in: Reverse for an
  // index whose first level descends. Conditions that choose no such index
  // read forwards.
  virtual int FindBestIndexAndBounds(TZelRltnIdx RltnIdx, TZelLongIndexInfo& RangeLowerBound,
                                     TZelLongIndexInfo& RangeUpperBound, bool& Reverse) {
    Reverse = false;
    return FindBestIndexAndBounds(RltnIdx, RangeLowerBound, RangeUpperBound);
  }
  // Evaluate of the empty relation-index set.
  bool Evaluate() {
    TZelRltnIdxSet relations;
    return Evaluate(relations);
  }

  const String& Source() const { return FSource; }

 protected:
  TZelCondition(const TZelCondition& Source) : FSource(Source.FSource) {}

  String FSource;
};

// ---- column definitions --------------------------------------------------------------------

class TZelTextColumnDef;

class TZelColumnDef {
 public:
  // No base relation or column, no calculation; Size from the class's size
  // rule. DataType must be a type (EKxPreconditionFailed otherwise).
  TZelColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType);
  TZelColumnDef& operator=(const TZelColumnDef&) = delete;
  virtual ~TZelColumnDef();

  virtual std::unique_ptr<TZelColumnDef> Clone() const;
  // DataType := its variant for Level; a date or time stamp above level 5
  // loses option bit kColHasNullByte. Size stays.
  virtual void SetTableLevel(int Level);
  // The data-type reference, the class byte, then the definition.
  virtual void SaveToStream(zel::TStream& S) const;
  // Reads the definition that follows the data-type reference and class byte
  // (which the caller has consumed: see CreateFromStream).
  virtual void LoadFromStream(zel::TStream& S);

  // The class for the type code: see the .cpp. The null type becomes the
  // nullable byte type of its level. None for codes without a column class
  // (14, 15, above 21) and for no type at all.
  static std::unique_ptr<TZelColumnDef> CreateColumnDef(const String& Name, const TZelDataType* DataType,
                                                        uint32_t Options);
  static std::unique_ptr<TZelTextColumnDef> CreateStringColumnDef(const String& Name,
                                                                  const TZelDataType* DataType,
                                                                  const String& CollationName, uint32_t Options);
  static bool MayBeNullable(int16_t ColumnType, int TableLevel);

  // The data-type reference of the stream form: the registry key, written
  // as int16 code, int16 level, byte nullable, int32 maximum length, long
  // string collation, int16 precision, byte null-byte flag, int16 scale,
  // byte flags, int32 item count and per item a long string name and an
  // int32 value. Reading answers the shared type (engine error 2 for a key
  // that is damaged or names no type; the registry's own errors, such as 189
  // and 138, pass).
  static void WriteDataTypeRef(zel::TStream& S, const TZelDataType* DataType);
  static const TZelDataType* ReadDataTypeRef(zel::TStream& S);
  // A whole definition written by SaveToStream, of the class it was written
  // from.
  static std::unique_ptr<TZelColumnDef> CreateFromStream(zel::TStream& S);

  // DataType := the nullable or non-nullable variant; Size by the base rule;
  // the null-byte and nullable bits follow.
  void SetNullable(bool Value, int TableLevel);

  TZelCalculation* Calculation() const { return FCalculation.get(); }
  // Frees the old calculation and takes the new one.
  void SetCalculation(std::unique_ptr<TZelCalculation> Value) { FCalculation = std::move(Value); }

  int8_t ColumnType() const { return int8_t(DataType->ColumnType()); }
  bool HasNullByte() const { return (Options & zel::kColHasNullByte) != 0; }
  bool Nullable() const { return (Options & zel::kColNullable) != 0; }
  String CalculationSource() const { return FCalculation ? FCalculation->Source() : String(); }
  TZelCalculationPurposes CalculationPurposes() const;
  // Of a string data type; empty, 0 and no options for others.
  String Collation() const;
  int LocaleId() const;
  TStrCmpOptions StrCmpOptions() const;

  // Which class below the definition is: the byte after the data-type
  // reference in the stream form. Readers that need one class's own data
  // switch on it instead of trying a dynamic_cast per class, which walks
  // the class tree each time (a field spec is asked on every cursor).
  enum StreamClass : uint8_t { scPlain, scText, scNumber, scTime, scAdl, scRecordId, scEnum };
  virtual StreamClass GetStreamClass() const { return scPlain; }

  String Name;
  const TZelDataType* DataType;  // shared, never freed here
  int16_t Size = 0;
  uint32_t Options;
  int32_t Position = 0;
  TZelRltnIdx BaseRltnIdx = 0;
  int16_t BaseFieldNo = 0;

 protected:
  // The copy of Clone: name, type, options, size, position, base relation
  // and column, and a clone of the calculation.
  TZelColumnDef(const TZelColumnDef& Other);
  // 4 for memo, blob and wide memo; else the type's data size.
  static int16_t BaseSize(const TZelDataType* AType);

 private:
  std::unique_ptr<TZelCalculation> FCalculation;
};

// Characters, strings and memos (codes 0, 1, 7, 18, 19).
class TZelTextColumnDef : public TZelColumnDef {
 public:
  // The collation name taken from the string type.
  TZelTextColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType);
  TZelTextColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType,
                    const String& ACollationName);
  std::unique_ptr<TZelColumnDef> Clone() const override;

  const String& CollationName() const { return FCollationName; }
  void SetCollationName(const String& Value) { FCollationName = Value; }
  // The string type's maximum length (1 for a character).
  int32_t MaxLen() const;

 protected:
  TZelTextColumnDef(const TZelTextColumnDef& Other) = default;
  StreamClass GetStreamClass() const override { return scText; }

 private:
  // 1 for a character; L + 1 (+ 1 from L = 256 on) for a string of maximum
  // length L; 4 for memos; 2L + 2 for a wide string; + 1 with a null byte.
  // Engine error 189 for a length beyond 32764 (code 1) or 16382 (code 18).
  int16_t TextSize() const;

  String FCollationName;
};

// Floating point (code 3).
class TZelNumberColumnDef : public TZelColumnDef {
 public:
  using TZelColumnDef::TZelColumnDef;
  std::unique_ptr<TZelColumnDef> Clone() const override;
  void SaveToStream(zel::TStream& S) const override;
  void LoadFromStream(zel::TStream& S) override;

  int16_t Precision() const;
  int16_t Scale() const;
  // Switches to the float type of that scale, same level and nullability.
  void SetScale(int16_t AScale);

 protected:
  TZelNumberColumnDef(const TZelNumberColumnDef& Other) = default;
  StreamClass GetStreamClass() const override { return scNumber; }
};

// Time of day (code 13).
class TZelTimeColumnDef : public TZelColumnDef {
 public:
  // Size: 2 bytes for precision 1 or 2, 4 for 3 or 4, 2 for any other; + 1
  // with a null byte.
  TZelTimeColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType);
  std::unique_ptr<TZelColumnDef> Clone() const override;
  void SaveToStream(zel::TStream& S) const override;
  void LoadFromStream(zel::TStream& S) override;

  int16_t Precision() const;

 protected:
  TZelTimeColumnDef(const TZelTimeColumnDef& Other) = default;
  StreamClass GetStreamClass() const override { return scTime; }
};

// Link and relation columns (codes 10 and 12).
class TZelAdlColumnDef : public TZelColumnDef {
 public:
  using TZelColumnDef::TZelColumnDef;
  std::unique_ptr<TZelColumnDef> Clone() const override;
  void SaveToStream(zel::TStream& S) const override;
  void LoadFromStream(zel::TStream& S) override;

  int32_t StartValue() const { return 1; }

  String LinkedTable;
  // Resolved by the relation layers; not copied by Clone.
  TZelRltnIdx LinkedRltnIdx = 0;
  TZelRltnIdx RelatedRltnIdx = 0;
  TZelIndexNo LinkIndexNo = 0;
  int16_t LinkColumnNo = 0;

 protected:
  // Copies the linked table only.
  TZelAdlColumnDef(const TZelAdlColumnDef& Other);
  StreamClass GetStreamClass() const override { return scAdl; }
};

// The record id (code 9).
class TZelRecordIdColumnDef : public TZelColumnDef {
 public:
  // StartValue 1.
  TZelRecordIdColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType);
  std::unique_ptr<TZelColumnDef> Clone() const override;
  void SaveToStream(zel::TStream& S) const override;
  void LoadFromStream(zel::TStream& S) override;

  const String& IndexSpec() const { return FIndexSpec; }
  void SetIndexSpec(const String& Value) { FIndexSpec = Value; }
  bool UniqueIdInfo() const { return (Options & zel::kColUniqueIdInfo) != 0; }
  void SetUniqueIdInfo(bool Value);

  int32_t StartValue = 1;

 protected:
  TZelRecordIdColumnDef(const TZelRecordIdColumnDef& Other) = default;
  StreamClass GetStreamClass() const override { return scRecordId; }

 private:
  String FIndexSpec;
};

// Enumerations (code 8).
class TZelEnumColumnDef : public TZelColumnDef {
 public:
  using TZelColumnDef::TZelColumnDef;
  // The enumeration type of a comma-separated value list at Level, nullable
  // when Options has kColNullable.
  static std::unique_ptr<TZelEnumColumnDef> Create(const String& AName, int Level, uint32_t AOptions,
                                                   const String& ValueList);
  std::unique_ptr<TZelColumnDef> Clone() const override;
  void SaveToStream(zel::TStream& S) const override;
  void LoadFromStream(zel::TStream& S) override;

  // The item names in order, joined by Separator.
  String CalcEnumValueList(char16_t Separator) const;
  // A one-character text of code 1..15 is that value; else the value of the
  // item of that name (0 when none).
  int32_t GetEnumValue(const String& Text) const;

 protected:
  TZelEnumColumnDef(const TZelEnumColumnDef& Other) = default;
  StreamClass GetStreamClass() const override { return scEnum; }
};

// The ordered columns of a relation, laid out back to back.
class TZelColumnDefs {
 public:
  TZelColumnDefs() = default;
  TZelColumnDefs(const TZelColumnDefs&) = delete;
  TZelColumnDefs& operator=(const TZelColumnDefs&) = delete;

  int Count() const { return FColumns.Count(); }
  // Position plus size of the last column as the list's last change left
  // them (a definition changed in place counts from ColumnDefChanged on,
  // as its positions do); EListError for an empty list. Kept, not worked
  // out: every record read or written asks.
  int32_t RecordSize() const { return Count() > 0 ? FRecordSize : EmptyRecordSize(); }

  // Appends (owned) and recomputes positions from it on; answers its index.
  int Add(std::unique_ptr<TZelColumnDef> ColumnDef);
  // CreateColumnDef, then Add; EKxPreconditionFailed for a type without a
  // column class.
  int Add(const String& Name, const TZelDataType* DataType, uint32_t Options);
  // Frees the old definition and recomputes positions from Index on.
  void Replace(int Index, std::unique_ptr<TZelColumnDef> ColumnDef);
  // Frees and removes; positions stay until ColumnDefChanged.
  void Delete(int Index);
  void Clear() {
    FColumns.Clear();
    ++FLayoutStamp;
    FRecordSize = 0;
  }
  // Called after a definition was changed in place.
  void ColumnDefChanged() { RecomputePositions(0); }
  // Rises with every change of the list above (adding, replacing, deleting,
  // clearing, ColumnDefChanged): what was prepared from the columns (an
  // index file's entry order) is still good while the stamp is the same.
  // The reference stays valid as long as the list.
  const uint64_t& LayoutStamp() const { return FLayoutStamp; }

  // Under the engine's name comparison; -1 when none.
  int Find(std::u16string_view Name) const;
  // The first definition of that type code; none when absent.
  TZelColumnDef* FindFirst(int ColumnType) const;
  // EListError for an index outside the list.
  TZelColumnDef* GetColumnDef(int Index) const { return FColumns.GetItem(Index); }
  TZelColumnDef* operator[](int Index) const { return GetColumnDef(Index); }

 private:
  void RecomputePositions(int From);
  // The last column's end, as the positions stand.
  void UpdateRecordSize();
  // Raises the list's EListError.
  int32_t EmptyRecordSize() const;

  TKxObjectList<TZelColumnDef> FColumns{true};
  uint64_t FLayoutStamp = 0;
  int32_t FRecordSize = 0;
};

// A named type.
class TZelTypeDef : public TZelNamedDef {
 public:
  TZelTypeDef(const String& AName, int16_t ATypeCode, int16_t ASuperTypeCode)
      : TZelNamedDef(AName), TypeCode(ATypeCode), SuperTypeCode(ASuperTypeCode) {}
  std::unique_ptr<TZelNamedDef> Clone() const override;

  int16_t TypeCode;
  int16_t SuperTypeCode;
};

// ---- sort, check and key definitions -----------------------------------------------------

// One level of a sort definition.
struct TZelSortLevel {
  uint8_t ColumnType = 0;  // column type code
  int16_t ColumnNo = 0;    // 1-based; 0 for a calculated index
  int16_t Size = 0;        // key bytes
  bool Descending = false;
  bool operator==(const TZelSortLevel&) const = default;
};

// Makes the calculation of a calculated index read from a vector record;
// none when it cannot.
using TZelCreateIndexCalculationProc =
    std::function<std::unique_ptr<TZelCalculation>(TZelServices* Services, const String& Source, int Level)>;
// The services' calculation factory by table level (EKxPreconditionFailed
// without services).
std::unique_ptr<TZelCalculation> CreateIndexCalculation(TZelServices* Services, const String& Source, int Level);

class TZelSortDef : public TZelNamedDef {
 public:
  static constexpr int kMaxLevels = 256;
  // The vector record holds at most this many levels.
  static constexpr int kMaxVectorLevels = 10;
  static constexpr int kMaxVectorSource = 44;

  // Flags and stored source text; no levels.
  TZelSortDef(const String& AName, bool AIsCalculated, bool AIsUnique, const String& ASource);
  // A calculated definition owning ACalculation; no levels.
  TZelSortDef(const String& AName, bool AIsUnique, std::unique_ptr<TZelCalculation> ACalculation);
  // No levels, no calculation, Size 4.
  explicit TZelSortDef(const String& AName);

  // Name, flags, the used levels, Size and a clone of the calculation of a
  // calculated definition.
  std::unique_ptr<TZelNamedDef> Clone() const override;

  // Not calculated, no levels, the calculation freed.
  void Clear();
  // Appends a level; EKxPreconditionFailed beyond 256.
  void AddLevel(int16_t ColumnNo, uint8_t ColumnType, int16_t LevelSize, bool Descending = false);

  // Whether this wanted order is served by IndexDef, and whether reading it
  // backwards (Reverse) is needed.
  bool Covers(const TZelSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;
  // SameSortDefs; Reverse false.
  bool Equals(const TZelSortDef& IndexDef, bool AllowReverse, bool& Reverse) const;
  // The key text of the index (see the .cpp).
  String CalcSpecification(const TZelColumnDefs& ColumnDefs, bool Readable, bool Reverse, int WithSize,
                           bool FieldNumbers) const;
  // Writes the 50-byte vector record. More than 10 levels raise engine error
  // 61, a calculated source of more than 44 characters error 60, and one
  // with a character the ANSI code page lacks error 98: none fits the record.
  void GetVectorData(void* Ptr) const;
  // Reads a 50-byte vector record; a calculated index gets its calculation
  // from CreateIndexCalculation (Services, Source, Level). A damaged record
  // raises engine error 28 with the definition's name.
  void SetVectorData(const void* Ptr, int Level,
                     const TZelCreateIndexCalculationProc& ACreateIndexCalculation = CreateIndexCalculation,
                     TZelServices* Services = nullptr);

  TZelCalculation* Calculation() const { return FCalculation.get(); }
  // Frees the old calculation and takes the new one.
  void SetCalculation(std::unique_ptr<TZelCalculation> Value) { FCalculation = std::move(Value); }
  // The calculation's source when there is a calculation, else the stored one.
  String Source() const { return FCalculation ? FCalculation->Source() : FSource; }
  void SetSource(const String& Value) { FSource = Value; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t Value) { FSize = Value; }

  bool IsUnique = false;
  bool IsVarSize = false;
  bool IsCalculated = false;
  int16_t LevelCount = 0;
  std::array<TZelSortLevel, kMaxLevels> Items{};

 protected:
  TZelSortDef(const TZelSortDef& Other);

 private:
  String FSource;
  std::unique_ptr<TZelCalculation> FCalculation;
  int32_t FSize = 0;
};

// False for a calculated definition; else whether a used level has ColumnNo.
bool SortDefHasColumn(const TZelSortDef& Def, int ColumnNo);
// Equal flags and level counts; then the same source (exact) for calculated
// definitions, every level equal for others.
bool SameSortDefs(const TZelSortDef& A, const TZelSortDef& B);
// Calculated: the first level's size above table level 5, else 256. Others:
// the sum of the level sizes.
int32_t CalcKeySize(const TZelSortDef& Def, int TableLevel);
// The key size + 4 (the record number).
int32_t CalcIndexInfoSize(const TZelSortDef& Def, int TableLevel);
// The stored size of key part Level (from 1) at KeyPtr: a variable-size
// string part by its own length (and null byte), any other part by its level
// size. A part that claims more than its level's size raises engine error 95
// with the definition's name.
int32_t CalcKeyFieldSize(const void* KeyPtr, const TZelSortDef& Def, int Level, bool HasNullByte,
                         int TableLevel, int DeclaredSize);
// Zeroes bytes 4 .. Size - 1, keeping the record number. Size is clipped to
// the entry.
void ClearIndexInfo(TZelLongIndexInfo& Info, int Size);
void CopyIndexInfo(TZelLongIndexInfo& Dest, const TZelLongIndexInfo& Src, int Size);

// A CHECK constraint.
class TZelCheckDef : public TZelNamedDef {
 public:
  TZelCheckDef(const String& AName, std::unique_ptr<TZelCondition> ACondition)
      : TZelNamedDef(AName), FCondition(std::move(ACondition)) {}
  std::unique_ptr<TZelNamedDef> Clone() const override;
  TZelCondition* Condition() const { return FCondition.get(); }

 private:
  std::unique_ptr<TZelCondition> FCondition;
};

// A unique or primary key.
class TZelCandidateKeyDef : public TZelNamedDef {
 public:
  // ColumnList is split at "," (no quoting); each item loses a leading "$"
  // and then a leading "{" together with its last character.
  TZelCandidateKeyDef(const String& AName, bool AIsPrimary, const String& ColumnList);
  std::unique_ptr<TZelNamedDef> Clone() const override;

  bool IsPrimaryKey() const { return FIsPrimary; }
  void AddColumnName(const String& Name) { FColumnNames.push_back(Name); }
  int ColumnCount() const { return int(FColumnNames.size()); }
  // EListError for an index outside the list.
  const String& GetColumnName(int Index) const;
  // The names joined by ","; as "${name}" joined by ",".
  String ColumnNamesStr() const;
  String ColumnNamesZel() const;
  // The name cut to 40 characters and the names' comma text to 255.
  void GetKeySpec(TZelKeySpec& KeySpec) const;

  // The index that serves the key, set by the stored table.
  TZelSortDef* IndexDef() const { return FIndexDef.get(); }
  void SetIndexDef(std::unique_ptr<TZelSortDef> Value) { FIndexDef = std::move(Value); }

 private:
  bool FIsPrimary;
  std::vector<String> FColumnNames;
  std::unique_ptr<TZelSortDef> FIndexDef;
};
