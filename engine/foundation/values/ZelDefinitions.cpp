/*
 * Describes table columns, sort orders, checks and candidate keys, and moves them to and from
 * their stored forms. A factory picks a column class from the data type's code. Every class writes
 * a shared stream form that opens with a data type key and a class byte, then adds its own tail;
 * CreateFromStream reads the key, checks that the class byte fits the type code, and lets the
 * chosen class read the rest. TZelColumnDefs lays its columns end to end, so each change to the
 * list bumps a layout stamp and refreshes positions or the record size. Sort definitions hold
 * either ordered levels or one calculated expression, and are packed into and unpacked from a
 * fixed-size vector; stream and vector reads check counts and sizes before using them.
 */
#include "engine/foundation/values/ZelDefinitions.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/ZelDateTimeType.h"
#include "engine/foundation/values/ZelNumericTypes.h"
#include "engine/foundation/values/ZelStringTypes.h"
#include "platform/os/OsCodePage.h"

using namespace zel;

namespace {

// ---- checked reading of stream forms -------------------------------------------------

// Every number and text of a definition's stream form is read through here:
// a short stream, a negative count or a count beyond the bytes left raises
// engine error 2 naming what was being read, before anything is allocated.
class TDefReader {
 public:
  // The reader keeps a reference to the stream and the What pointer, so both must outlive it;
  // callers pass the static kColumnStream text.
  TDefReader(TStream& S, const char16_t* What) : FS(S), FWhat(What) {}

  // The count is checked against the bytes left before reading, so a read never asks for more than
  // the stream holds; a short read is also treated as damage.
  void Bytes(void* Buffer, int32_t Count) {
    if (Count < 0 || Left() < Count || FS.Read(Buffer, Count) != Count) Damaged();
  }
  uint8_t Byte() {
    uint8_t b;
    Bytes(&b, 1);
    return b;
  }
  int16_t Int16() {
    uint8_t b[2];
    Bytes(b, 2);
    // Little-endian, low byte first: bytes 0x34, 0x12 give 0x1234.
    return int16_t(b[0] | (b[1] << 8));
  }
  int32_t Int32() {
    uint8_t b[4];
    Bytes(b, 4);
    // Built in unsigned arithmetic so that shifting the top byte into bit 31 does not overflow a
    // signed int.
    return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
  }
  bool Bool() {
    // Only 0 or 1 is accepted; any other byte marks the stream as damaged.
    uint8_t b = Byte();
    if (b > 1) Damaged();
    return b != 0;
  }
  // A signed 32-bit count and that many UTF-16 units.
  String LongString() {
    int32_t count = Int32();
    // The product is taken in 64 bits so a count near INT32_MAX cannot wrap, and the check comes
    // before the vector is allocated, so a huge count never allocates.
    if (count < 0 || int64_t(count) * 2 > Left()) Damaged();
    std::vector<uint8_t> bytes(size_t(count) * 2);
    if (count > 0) Bytes(bytes.data(), count * 2);
    String out(size_t(count), u'\0');
    // Each UTF-16 unit is rebuilt little-endian from its two bytes.
    for (size_t i = 0; i < out.size(); ++i) out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
  }
  // A count of items of at least MinItemBytes each, checked against what is
  // left.
  int32_t Count(int32_t Value, int32_t MinItemBytes) {
    // For example, a Value of 100 with MinItemBytes 8 needs at least 800 bytes left, or the stream
    // is damaged.
    if (Value < 0 || int64_t(Value) * MinItemBytes > Left()) Damaged();
    return Value;
  }
  int64_t Left() {
    // Clamped to zero so that a position past the end reads as nothing left rather than a negative
    // amount.
    int64_t left = FS.Size() - FS.Position();
    return left < 0 ? 0 : left;
  }
  // Raises engine error kReadFile carrying the text of what was being read.
  [[noreturn]] void Damaged() { throw EZelEngine(err::kReadFile, String(FWhat)); }

 private:
  TStream& FS;
  const char16_t* FWhat;
};

constexpr char16_t kColumnStream[] = u"column definition stream";

// The cast to unsigned keeps the bit pattern, so -1 is written as 0xFFFF.
void WriteInt16(TStream& S, int16_t V) { StreamWriteWord(S, uint16_t(V)); }

bool IsTextCode(int code) {
  return code == ctChar || code == ctString || code == ctMemo || code == ctWideString || code == ctWideMemo;
}
// These codes are kept in the record as a 4-byte reference (see BaseSize), and the null-byte flag
// is never set for them.
bool IsReferenceCode(int code) { return code == ctMemo || code == ctBlob || code == ctWideMemo; }

// Gives null for a null type, so callers can fall back to their defaults without a separate check.
const TZelStringType* AsStringType(const TZelDataType* T) { return T ? T->AsStringType() : nullptr; }

}  // namespace

// ---- TZelLongIndexInfo -----------------------------------------------------------------

int32_t TZelLongIndexInfo::ADL_Nr() const { return TKxMemory::ReadInt32(Bytes(), 4); }
// Accessors over fixed offsets of the info bytes: ADL_Nr at 4 and Rec_Nr at 8, each 4 bytes, then
// the 2-byte mask at 12; bytes 0 to 3 are not touched here.
int32_t TZelLongIndexInfo::Rec_Nr() const { return TKxMemory::ReadInt32(Bytes(), 8); }
uint16_t TZelLongIndexInfo::Mask() const { return TKxMemory::ReadUInt16(Bytes(), 12); }
void TZelLongIndexInfo::SetADL_Nr(int32_t Value) { TKxMemory::WriteInt32(Bytes(), 4, Value); }
void TZelLongIndexInfo::SetRec_Nr(int32_t Value) { TKxMemory::WriteInt32(Bytes(), 8, Value); }
void TZelLongIndexInfo::SetMask(uint16_t Value) { TKxMemory::WriteUInt16(Bytes(), 12, Value); }

// ---- TZelColumnDef ---------------------------------------------------------------------------

TZelColumnDef::TZelColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType)
    : Name(AName), DataType(ADataType), Options(AOptions) {
  // Checked before BaseSize, which dereferences the type.
  CheckPrecondition(ADataType != nullptr, u"A column definition needs a data type");
  // Subclass constructors overwrite this base size with their own.
  Size = BaseSize(ADataType);
}

// The calculation is cloned so each copy owns its own; every other field is copied as it stands.
TZelColumnDef::TZelColumnDef(const TZelColumnDef& Other)
    : Name(Other.Name),
      DataType(Other.DataType),
      Size(Other.Size),
      Options(Other.Options),
      Position(Other.Position),
      BaseRltnIdx(Other.BaseRltnIdx),
      BaseFieldNo(Other.BaseFieldNo),
      FCalculation(Other.FCalculation ? Other.FCalculation->Clone() : nullptr) {}

TZelColumnDef::~TZelColumnDef() = default;

int16_t TZelColumnDef::BaseSize(const TZelDataType* AType) {
  // Reference columns take 4 bytes whatever the type's data size.
  if (IsReferenceCode(AType->ColumnType())) return 4;
  int32_t size = AType->DataSize();
  // A record holds at most 32 KB; no column may claim more.
  if (size > INT16_MAX) throw EZelEngine(err::kRecordTooLarge, {});
  return int16_t(size);
}

std::unique_ptr<TZelColumnDef> TZelColumnDef::Clone() const {
  // Each subclass overrides Clone with its own copy constructor, so a copy keeps its class.
  return std::unique_ptr<TZelColumnDef>(new TZelColumnDef(*this));
}

void TZelColumnDef::SetTableLevel(int Level) {
  DataType = DataType->GetLevelType(int16_t(Level));
  int code = DataType->ColumnType();
  // Date and timestamp columns lose the null-byte flag at table level 6 and above; at level 5 the
  // flag is kept.
  if ((code == ctDate || code == ctTimeStamp) && Level > 5) Options &= ~kColHasNullByte;
}

void TZelColumnDef::SetNullable(bool Value, int /*TableLevel*/) {
  DataType = DataType->GetNullableType(Value);
  Size = BaseSize(DataType);
  // Both flags are cleared first and then rebuilt from the new type, so switching to not nullable
  // drops both.
  Options &= ~(kColHasNullByte | kColNullable);
  if (Value) {
    Options |= kColNullable;
    // As in the factory, reference columns never get the null-byte flag.
    if (!IsReferenceCode(DataType->ColumnType()) && DataType->HasNullByte()) Options |= kColHasNullByte;
  }
}

bool TZelColumnDef::MayBeNullable(int16_t ColumnType, int TableLevel) {
  return ColumnTypeIsNullable(ColumnType, TableLevel);
}

TZelCalculationPurposes TZelColumnDef::CalculationPurposes() const {
  // Without a calculation there is no purpose; one not run on write serves initialization; one run
  // on write serves appending when the append flag is set and updating otherwise.
  if (!FCalculation) return {};
  if (!(Options & kColCalcOnWrite)) return {clpInitialization};
  if (Options & kColCalcOnAppend) return {clpAppending};
  return {clpUpdating};
}

String TZelColumnDef::Collation() const {
  const TZelStringType* t = AsStringType(DataType);
  // For non-string types the collation is empty, the locale id 0 and the compare options 0.
  return t ? t->CollationName() : String();
}

int TZelColumnDef::LocaleId() const {
  const TZelStringType* t = AsStringType(DataType);
  return t ? t->LocaleId() : 0;
}

TStrCmpOptions TZelColumnDef::StrCmpOptions() const {
  const TZelStringType* t = AsStringType(DataType);
  return t ? t->StrCmpOptions() : TStrCmpOptions(0);
}

// Class factory: by type code 0, 1, 7, 18, 19 text; 3 number; 8 enumeration;
// 9 record id (base constructor: empty index key text, start value 0);
// 10, 12 link; 13 time; 14, 15 none; any other code up to 21 the plain
// class; above 21 none.
std::unique_ptr<TZelColumnDef> TZelColumnDef::CreateColumnDef(const String& Name, const TZelDataType* DataType,
                                                              uint32_t Options) {
  // A missing type yields null here, unlike the constructor, which raises a precondition error.
  if (!DataType) return nullptr;
  if (DataType->ColumnType() == ctNull) {
    // A column of the null type is stored as a nullable byte column at the same level.
    DataType = TZelDataType::GetDataType(ctByte, true, DataType->Level());
    if (!DataType) return nullptr;
  }
  int code = DataType->ColumnType();
  // The null-byte flag is decided by the type alone, overriding what the caller passed.
  if (DataType->HasNullByte() && !IsReferenceCode(code)) Options |= kColHasNullByte;
  else Options &= ~kColHasNullByte;
  switch (code) {
    case ctChar:
    case ctString:
    case ctMemo:
    case ctWideString:
    case ctWideMemo:
      return std::make_unique<TZelTextColumnDef>(Name, Options, DataType);
    case ctFloat:
      return std::make_unique<TZelNumberColumnDef>(Name, Options, DataType);
    case ctEnum:
      return std::make_unique<TZelEnumColumnDef>(Name, Options, DataType);
    case ctRecordId: {
      auto def = std::make_unique<TZelRecordIdColumnDef>(Name, Options, DataType);
      def->StartValue = 0;
      return def;
    }
    case ctLink:
    case ctRelation:
      return std::make_unique<TZelAdlColumnDef>(Name, Options, DataType);
    case ctTime:
      return std::make_unique<TZelTimeColumnDef>(Name, Options, DataType);
    case 14:
    case 15:
      return nullptr;
    default:
      // Negative codes and codes above ctGuid get no class.
      if (code < 0 || code > ctGuid) return nullptr;
      return std::make_unique<TZelColumnDef>(Name, Options, DataType);
  }
}

std::unique_ptr<TZelTextColumnDef> TZelColumnDef::CreateStringColumnDef(const String& Name,
                                                                        const TZelDataType* DataType,
                                                                        const String& CollationName,
                                                                        uint32_t Options) {
  // Only text codes are accepted, and the collation is taken from the argument rather than from
  // the type.
  CheckPrecondition(DataType != nullptr && IsTextCode(DataType->ColumnType()),
                    u"A string column needs a character or string type");
  int code = DataType->ColumnType();
  // Same null-byte rule as the factory: memo types never carry the flag.
  if (code != ctMemo && code != ctWideMemo && DataType->HasNullByte()) Options |= kColHasNullByte;
  else Options &= ~kColHasNullByte;
  return std::make_unique<TZelTextColumnDef>(Name, Options, DataType, CollationName);
}

// ---- stream form ------------------------------------------------------------------------------

void TZelColumnDef::WriteDataTypeRef(TStream& S, const TZelDataType* AType) {
  CheckPrecondition(AType != nullptr, u"A column definition needs a data type");
  // The field order here must match ReadDataTypeRef exactly; Flags is written as a single 1 or 0,
  // so only whether it is nonzero survives a round trip.
  TZelDataTypeKey key = AType->GetKey();
  WriteInt16(S, key.ColumnType);
  WriteInt16(S, key.Level);
  StreamWriteByte(S, key.Nullable ? 1 : 0);
  StreamWriteInteger(S, key.MaxLength);
  StreamWriteLongString(S, key.CollationName);
  WriteInt16(S, key.Precision);
  StreamWriteByte(S, key.HasNullByte ? 1 : 0);
  WriteInt16(S, key.Scale);
  StreamWriteByte(S, key.Flags ? 1 : 0);
  // The item count comes first, then each name and value pair.
  StreamWriteInteger(S, int32_t(key.EnumItems.size()));
  for (const TZelEnumItem& item : key.EnumItems) {
    StreamWriteLongString(S, item.Name);
    StreamWriteInteger(S, item.Value);
  }
}

const TZelDataType* TZelColumnDef::ReadDataTypeRef(TStream& S) {
  // Every failure below throws before the registry is asked, so a damaged key never reaches it.
  TDefReader r(S, kColumnStream);
  TZelDataTypeKey key;
  key.ColumnType = r.Int16();
  key.Level = r.Int16();
  key.Nullable = r.Bool();
  key.MaxLength = r.Int32();
  key.CollationName = r.LongString();
  key.Precision = r.Int16();
  key.HasNullByte = r.Bool();
  key.Scale = r.Int16();
  key.Flags = r.Bool();
  // An item is at least its name's count and its value.
  int32_t items = r.Count(r.Int32(), 8);
  // The key's numbers must name something the registry can serve; anything
  // else would add strange types to the process-wide registry.
  bool known = (key.ColumnType >= ctNull && key.ColumnType <= ctBytes && key.ColumnType != 14 &&
                key.ColumnType != 15);
  // Accepted ranges: level 0 to 6, non-negative length, precision 0 to 9, scale 0 to 15, and at
  // most 255 items, allowed only for enumeration types.
  if (!known || key.Level < 0 || key.Level > 6 || key.MaxLength < 0 || key.Precision < 0 || key.Precision > 9 ||
      key.Scale < 0 || key.Scale > 15 || (key.ColumnType != ctEnum && items != 0) || items > 255)
    r.Damaged();
  key.EnumItems.reserve(size_t(items));
  for (int32_t i = 0; i < items; ++i) {
    TZelEnumItem item;
    item.Name = r.LongString();
    item.Value = r.Int32();
    key.EnumItems.push_back(std::move(item));
  }
  // A key the registry cannot serve comes back null and is treated as damage.
  const TZelDataType* type = TZelDataType::GetDataTypeByKey(key);
  if (!type) r.Damaged();
  return type;
}

void TZelColumnDef::SaveToStream(TStream& S) const {
  // Order: type key, class byte, name, options, size; CreateFromStream reads the first two and
  // LoadFromStream the rest, then each subclass its tail.
  WriteDataTypeRef(S, DataType);
  StreamWriteByte(S, uint8_t(GetStreamClass()));
  StreamWriteLongString(S, Name);
  // Options go out as a signed 32-bit integer and are read back as the same bits.
  StreamWriteInteger(S, int32_t(Options));
  WriteInt16(S, Size);
}

void TZelColumnDef::LoadFromStream(TStream& S) {
  // All three fields are read into locals and assigned only after the size check, so a damaged
  // stream leaves this definition unchanged.
  TDefReader r(S, kColumnStream);
  String name = r.LongString();
  uint32_t options = uint32_t(r.Int32());
  int16_t size = r.Int16();
  if (size < 0) r.Damaged();
  Name = std::move(name);
  Options = options;
  Size = size;
}

std::unique_ptr<TZelColumnDef> TZelColumnDef::CreateFromStream(TStream& S) {
  const TZelDataType* type = ReadDataTypeRef(S);
  TDefReader r(S, kColumnStream);
  // The class byte written by GetStreamClass in SaveToStream.
  uint8_t kind = r.Byte();
  int code = type->ColumnType();
  std::unique_ptr<TZelColumnDef> def;
  // The class must be one the type code can have.
  switch (kind) {
    case scPlain:
      if (code >= 0 && code <= ctGuid && code != 14 && code != 15)
        def = std::make_unique<TZelColumnDef>(String(), 0, type);
      break;
    case scText:
      if (IsTextCode(code)) def = std::make_unique<TZelTextColumnDef>(String(), 0, type);
      break;
    case scNumber:
      if (code == ctFloat) def = std::make_unique<TZelNumberColumnDef>(String(), 0, type);
      break;
    case scTime:
      if (code == ctTime) def = std::make_unique<TZelTimeColumnDef>(String(), 0, type);
      break;
    case scAdl:
      if (code == ctLink || code == ctRelation) def = std::make_unique<TZelAdlColumnDef>(String(), 0, type);
      break;
    case scRecordId:
      if (code == ctRecordId) def = std::make_unique<TZelRecordIdColumnDef>(String(), 0, type);
      break;
    case scEnum:
      if (code == ctEnum) def = std::make_unique<TZelEnumColumnDef>(String(), 0, type);
      break;
    default:
      break;
  }
  // An unknown class byte, or one that does not fit the type code, is damage.
  if (!def) r.Damaged();
  def->LoadFromStream(S);
  return def;
}

// ---- TZelTextColumnDef -------------------------------------------------------------------------

TZelTextColumnDef::TZelTextColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType)
    : TZelColumnDef(AName, AOptions, ADataType) {
  // The collation comes from the type when it is a string type; otherwise it stays empty.
  const TZelStringType* t = AsStringType(ADataType);
  if (t) FCollationName = t->CollationName();
  // Replaces the base size the base constructor set.
  Size = TextSize();
}

TZelTextColumnDef::TZelTextColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType,
                                     const String& ACollationName)
    : TZelColumnDef(AName, AOptions, ADataType), FCollationName(ACollationName) {
  // The given collation overrides the type's.
  Size = TextSize();
}

std::unique_ptr<TZelColumnDef> TZelTextColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelTextColumnDef(*this));
}

int32_t TZelTextColumnDef::MaxLen() const {
  const TZelStringType* t = AsStringType(DataType);
  // A non-string type counts as length 1.
  return t ? t->MaxLength() : 1;
}

// Worked sizes: string of 100 gives 101, string of 300 gives 302 (two length bytes), wide string
// of 50 gives 102; one more with a null byte. The limits keep the largest, 32766 plus a null byte,
// within INT16_MAX.
int16_t TZelTextColumnDef::TextSize() const {
  int code = DataType->ColumnType();
  int32_t size;
  switch (code) {
    case ctChar:
      size = 1;
      break;
    case ctString: {
      int32_t L = MaxLen();
      if (L > 32764) throw EZelEngine(err::kStringLengthOutOfRange, {L, 1, 32764});
      // The length prefix takes one byte below 256 characters and two from 256 on.
      size = L + 1 + (L >= 256 ? 1 : 0);
      break;
    }
    case ctWideString: {
      int32_t L = MaxLen();
      if (L > 16382) throw EZelEngine(err::kStringLengthOutOfRange, {L, 1, 16382});
      size = 2 * L + 2;
      break;
    }
    case ctMemo:
    case ctWideMemo:
      size = 4;
      break;
    default:
      return BaseSize(DataType);
  }
  if (Options & kColHasNullByte) ++size;
  return int16_t(size);
}

// ---- TZelNumberColumnDef -------------------------------------------------------------------------

std::unique_ptr<TZelColumnDef> TZelNumberColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelNumberColumnDef(*this));
}

int16_t TZelNumberColumnDef::Precision() const {
  // A type that is not a float type gives precision 0, and Scale below does the same.
  auto* t = dynamic_cast<const TZelFloatType*>(DataType);
  return t ? t->Precision() : 0;
}

int16_t TZelNumberColumnDef::Scale() const {
  auto* t = dynamic_cast<const TZelFloatType*>(DataType);
  return t ? t->Scale() : 0;
}

void TZelNumberColumnDef::SetScale(int16_t AScale) {
  // Asks the registry for a float type with the same nullability and level and the new scale; when
  // none exists the old type stays.
  const TZelDataType* t = TZelDataType::GetFloatType(ctFloat, DataType->Nullable(), DataType->Level(), AScale);
  if (t) DataType = t;
}

void TZelNumberColumnDef::SaveToStream(TStream& S) const {
  TZelColumnDef::SaveToStream(S);
  // Precision and scale go out as 4-byte integers; LoadFromStream reads and drops them.
  StreamWriteInteger(S, Precision());
  StreamWriteInteger(S, Scale());
}

void TZelNumberColumnDef::LoadFromStream(TStream& S) {
  TZelColumnDef::LoadFromStream(S);
  // Precision and scale travel with the data type; these copies are dropped.
  TDefReader r(S, kColumnStream);
  r.Int32();
  r.Int32();
}

// ---- TZelTimeColumnDef ---------------------------------------------------------------------------

TZelTimeColumnDef::TZelTimeColumnDef(const String& AName, uint32_t AOptions, const TZelDataType* ADataType)
    : TZelColumnDef(AName, AOptions, ADataType) {
  // Precisions above minutes (including out-of-range ones) take the 4-byte
  // millisecond form, as the time type itself stores them: the column size
  // and the type's data size must agree or the codec reads past the field.
  int16_t p = Precision();
  // Precision 2 or less gives 2 bytes, anything higher 4; precision 3 with a null byte gives 5.
  Size = int16_t((p <= 2 ? 2 : 4) + (Options & kColHasNullByte ? 1 : 0));
}

std::unique_ptr<TZelColumnDef> TZelTimeColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelTimeColumnDef(*this));
}

int16_t TZelTimeColumnDef::Precision() const {
  auto* t = dynamic_cast<const TZelDateTimeType*>(DataType);
  return t ? t->Precision() : 0;
}

void TZelTimeColumnDef::SaveToStream(TStream& S) const {
  TZelColumnDef::SaveToStream(S);
  // Written as a 2-byte value; LoadFromStream reads it and drops it, as the type already holds the
  // precision.
  WriteInt16(S, Precision());
}

void TZelTimeColumnDef::LoadFromStream(TStream& S) {
  TZelColumnDef::LoadFromStream(S);
  TDefReader r(S, kColumnStream);
  r.Int16();
}

// ---- TZelAdlColumnDef ----------------------------------------------------------------------------

TZelAdlColumnDef::TZelAdlColumnDef(const TZelAdlColumnDef& Other)
    : TZelColumnDef(Other), LinkedTable(Other.LinkedTable) {}

std::unique_ptr<TZelColumnDef> TZelAdlColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelAdlColumnDef(*this));
}

void TZelAdlColumnDef::SaveToStream(TStream& S) const {
  TZelColumnDef::SaveToStream(S);
  // The linked table name follows the common fields as a long string.
  StreamWriteLongString(S, LinkedTable);
}

void TZelAdlColumnDef::LoadFromStream(TStream& S) {
  TZelColumnDef::LoadFromStream(S);
  TDefReader r(S, kColumnStream);
  LinkedTable = r.LongString();
}

// ---- TZelRecordIdColumnDef -------------------------------------------------------------------------

TZelRecordIdColumnDef::TZelRecordIdColumnDef(const String& AName, uint32_t AOptions,
                                             const TZelDataType* ADataType)
    : TZelColumnDef(AName, AOptions, ADataType) {}

std::unique_ptr<TZelColumnDef> TZelRecordIdColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelRecordIdColumnDef(*this));
}

void TZelRecordIdColumnDef::SetUniqueIdInfo(bool Value) {
  if (Value) Options |= kColUniqueIdInfo;
  else Options &= ~kColUniqueIdInfo;
}

void TZelRecordIdColumnDef::SaveToStream(TStream& S) const {
  TZelColumnDef::SaveToStream(S);
  // The index spec text follows the common fields and is read back by LoadFromStream.
  StreamWriteLongString(S, FIndexSpec);
}

void TZelRecordIdColumnDef::LoadFromStream(TStream& S) {
  TZelColumnDef::LoadFromStream(S);
  TDefReader r(S, kColumnStream);
  FIndexSpec = r.LongString();
}

// ---- TZelEnumColumnDef ------------------------------------------------------------------------------

std::unique_ptr<TZelEnumColumnDef> TZelEnumColumnDef::Create(const String& AName, int Level, uint32_t AOptions,
                                                             const String& ValueList) {
  // The value list is split on commas, and nullability comes from the options' nullable flag.
  const TZelDataType* t =
      TZelDataType::GetEnumType((AOptions & kColNullable) != 0, int16_t(Level), u',', u'\0', ValueList);
  // No enumeration type for the list is a precondition failure, not a null result.
  CheckPrecondition(t != nullptr, u"No enumeration type for the value list");
  return std::make_unique<TZelEnumColumnDef>(AName, AOptions, t);
}

std::unique_ptr<TZelColumnDef> TZelEnumColumnDef::Clone() const {
  return std::unique_ptr<TZelColumnDef>(new TZelEnumColumnDef(*this));
}

String TZelEnumColumnDef::CalcEnumValueList(char16_t Separator) const {
  auto* t = dynamic_cast<const TZelEnumType*>(DataType);
  String out;
  // A type that is not an enumeration type gives an empty list.
  if (!t) return out;
  for (int32_t i = 0; i < t->ItemCount(); ++i) {
    if (i > 0) out.push_back(Separator);
    // Names are joined with the separator: items a, b, c with ';' give "a;b;c".
    out += t->GetEnumName(i);
  }
  return out;
}

int32_t TZelEnumColumnDef::GetEnumValue(const String& Text) const {
  // A single character with code 1 to 15 is taken as the value itself; any other text is looked up
  // by name, and without an enumeration type the result is 0.
  if (Text.size() == 1 && Text[0] >= 1 && Text[0] <= 15) return Text[0];
  auto* t = dynamic_cast<const TZelEnumType*>(DataType);
  return t ? t->FindEnumValue(Text) : 0;
}

void TZelEnumColumnDef::SaveToStream(TStream& S) const {
  TZelColumnDef::SaveToStream(S);
  auto* t = dynamic_cast<const TZelEnumType*>(DataType);
  int32_t count = t ? t->ItemCount() : 0;
  // The count travels as a 16-bit word, so more than 65535 items cannot be written.
  CheckPrecondition(count <= 0xFFFF, u"Too many enumeration items for the stream form");
  StreamWriteWord(S, uint16_t(count));
  for (int32_t i = 0; i < count; ++i) StreamWriteLongString(S, t->GetEnumName(i));
}

void TZelEnumColumnDef::LoadFromStream(TStream& S) {
  TZelColumnDef::LoadFromStream(S);
  // The items come with the data type; these copies are read and dropped.
  TDefReader r(S, kColumnStream);
  // The count is read back as unsigned 16 bits, 0 to 65535, and each item needs at least its
  // 4-byte name count.
  int32_t count = r.Count(uint16_t(r.Int16()), 4);
  for (int32_t i = 0; i < count; ++i) r.LongString();
}

// ---- TZelColumnDefs ---------------------------------------------------------------------------------

int32_t TZelColumnDefs::EmptyRecordSize() const {
  // Positions are laid end to end, so the record ends where the last column ends.
  const TZelColumnDef* last = FColumns.GetItem(Count() - 1);
  return last->Position + last->Size;
}

void TZelColumnDefs::UpdateRecordSize() {
  // With no columns the record size is 0.
  const TZelColumnDef* last = Count() > 0 ? FColumns.GetItem(Count() - 1) : nullptr;
  FRecordSize = last ? last->Position + last->Size : 0;
}

void TZelColumnDefs::RecomputePositions(int From) {
  // Every layout change bumps the stamp.
  ++FLayoutStamp;
  // Columns before From keep their positions; each later one starts where the previous ends, so
  // sizes 4, 10, 2 give positions 0, 4, 14 and a record size of 16.
  for (int i = std::max(From, 0); i < Count(); ++i) {
    TZelColumnDef* def = FColumns.GetItem(i);
    if (i == 0) {
      def->Position = 0;
    } else {
      const TZelColumnDef* prev = FColumns.GetItem(i - 1);
      def->Position = prev->Position + prev->Size;
    }
  }
  UpdateRecordSize();
}

int TZelColumnDefs::Add(std::unique_ptr<TZelColumnDef> ColumnDef) {
  CheckPrecondition(ColumnDef != nullptr, u"No column definition to add");
  int index = FColumns.Add(std::move(ColumnDef));
  // Only the new last column needs placing.
  RecomputePositions(index);
  return index;
}

int TZelColumnDefs::Add(const String& Name, const TZelDataType* DataType, uint32_t Options) {
  std::unique_ptr<TZelColumnDef> def = TZelColumnDef::CreateColumnDef(Name, DataType, Options);
  CheckPrecondition(def != nullptr, u"No column class for the data type of \"" + Name + u"\"");
  return Add(std::move(def));
}

void TZelColumnDefs::Replace(int Index, std::unique_ptr<TZelColumnDef> ColumnDef) {
  CheckPrecondition(ColumnDef != nullptr, u"No column definition to store");
  FColumns.GetItem(Index);  // the index check, before the list takes the new definition
  // The list takes ownership of the raw pointer from here on.
  FColumns.SetItem(Index, ColumnDef.release());
  RecomputePositions(Index);
}

void TZelColumnDefs::Delete(int Index) {
  FColumns.Delete(Index);
  ++FLayoutStamp;
  // The record size is taken from the new last column's position and size.
  UpdateRecordSize();
}

int TZelColumnDefs::Find(std::u16string_view Name) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareTextCollated(FColumns.GetItem(i)->Name, Name) == 0) return i;
  return -1;
}

TZelColumnDef* TZelColumnDefs::FindFirst(int ColumnType) const {
  // Returns the first column whose type code matches, or null when none does.
  for (TZelColumnDef* def : FColumns)
    if (def->DataType->ColumnType() == ColumnType) return def;
  return nullptr;
}

// ---- TZelTypeDef ---------------------------------------------------------------------------------------

std::unique_ptr<TZelNamedDef> TZelTypeDef::Clone() const {
  // The copy carries the name and both type codes.
  return std::make_unique<TZelTypeDef>(Name(), TypeCode, SuperTypeCode);
}

// ---- TZelSortDef -----------------------------------------------------------------------------------------

std::unique_ptr<TZelCalculation> CreateIndexCalculation(TZelServices* Services, const String& Source, int Level) {
  // A calculated index cannot be built without the session's services.
  CheckPrecondition(Services != nullptr, u"A calculated index needs the session's services");
  return Services->CreateCalculation(Source, Level);
}

TZelSortDef::TZelSortDef(const String& AName, bool AIsCalculated, bool AIsUnique, const String& ASource)
    : TZelNamedDef(AName), IsUnique(AIsUnique), IsCalculated(AIsCalculated), FSource(ASource) {}

TZelSortDef::TZelSortDef(const String& AName, bool AIsUnique, std::unique_ptr<TZelCalculation> ACalculation)
    : TZelNamedDef(AName), IsUnique(AIsUnique), IsCalculated(true), FCalculation(std::move(ACalculation)) {}

// A definition built from a name alone starts with size 4.
TZelSortDef::TZelSortDef(const String& AName) : TZelNamedDef(AName), FSize(4) {}

TZelSortDef::TZelSortDef(const TZelSortDef& Other)
    : TZelNamedDef(Other.Name()),
      IsUnique(Other.IsUnique),
      IsVarSize(Other.IsVarSize),
      IsCalculated(Other.IsCalculated),
      LevelCount(Other.LevelCount),
      FSource(Other.FSource),
      FSize(Other.FSize) {
  // Only the used levels are copied; the count is clamped to 0..kMaxLevels so a bad count cannot
  // run past the array.
  std::copy_n(Other.Items.begin(), std::clamp<int>(Other.LevelCount, 0, kMaxLevels), Items.begin());
  // The calculation is cloned only for calculated definitions, so each copy owns its own.
  if (Other.IsCalculated && Other.FCalculation) FCalculation = Other.FCalculation->Clone();
}

std::unique_ptr<TZelNamedDef> TZelSortDef::Clone() const {
  return std::unique_ptr<TZelNamedDef>(new TZelSortDef(*this));
}

void TZelSortDef::Clear() {
  // Name, uniqueness, variable-size flag, source and size are kept; only the levels and the
  // calculation are dropped.
  IsCalculated = false;
  LevelCount = 0;
  Items.fill(TZelSortLevel{});
  FCalculation.reset();
}

void TZelSortDef::AddLevel(int16_t ColumnNo, uint8_t ColumnType, int16_t LevelSize, bool Descending) {
  // LevelCount must be below kMaxLevels before a level is added.
  CheckPrecondition(LevelCount >= 0 && LevelCount < kMaxLevels, u"A sort definition has at most 256 levels");
  Items[size_t(LevelCount)] = TZelSortLevel{ColumnType, ColumnNo, LevelSize, Descending};
  ++LevelCount;
}

bool TZelSortDef::Covers(const TZelSortDef& IndexDef, bool AllowReverse, bool& Reverse) const {
  Reverse = false;
  // Two calculated orders match only when both carry calculations that report the same expression.
  if (IsCalculated)
    return IndexDef.IsCalculated && FCalculation && IndexDef.FCalculation &&
           IndexDef.FCalculation->IsSame(*FCalculation);
  if (Items[0].ColumnNo != IndexDef.Items[0].ColumnNo) return false;
  if (!AllowReverse && Items[0].Descending != IndexDef.Items[0].Descending) return false;
  // Wanted (A ascending, B descending) against an index (A descending, B ascending) with reversal
  // allowed sets Reverse, and level 2 then matches because its direction is flipped by Reverse
  // too.
  Reverse = Items[0].Descending != IndexDef.Items[0].Descending;
  // Every further level of the index must match; levels of the wanted order
  // beyond the index's are not looked at.
  int levels = std::clamp<int>(IndexDef.LevelCount, 0, kMaxLevels);
  for (int j = 1; j < levels; ++j) {
    const TZelSortLevel& mine = Items[size_t(j)];
    const TZelSortLevel& theirs = IndexDef.Items[size_t(j)];
    if (mine.ColumnNo != theirs.ColumnNo || (mine.Descending != Reverse) != theirs.Descending) return false;
  }
  return true;
}

bool TZelSortDef::Equals(const TZelSortDef& IndexDef, bool /*AllowReverse*/, bool& Reverse) const {
  // Reversal is never offered: only an exact match counts, and Reverse stays false.
  Reverse = false;
  return SameSortDefs(*this, IndexDef);
}

String TZelSortDef::CalcSpecification(const TZelColumnDefs& ColumnDefs, bool Readable, bool Reverse,
                                      int WithSize, bool FieldNumbers) const {
  if (IsCalculated) {
    // The table level comes from the first column's type, or 0 when there are no columns.
    int tableLevel = ColumnDefs.Count() > 0 ? ColumnDefs.GetColumnDef(0)->DataType->Level() : 0;
    String text = Source();
    // The '@' prefix marks that kind of calculation at table levels above 4; the result is the
    // source in parentheses.
    if (FCalculation && FCalculation->Kind() == tesVelmoPL && tableLevel > 4) text = u"@" + text;
    return u"(" + text + u")";
  }
  String out;
  for (int i = 0; i < std::clamp<int>(LevelCount, 0, kMaxLevels); ++i) {
    const TZelSortLevel& level = Items[size_t(i)];
    if (i > 0) out += u", ";
    // A '-' is written when the level's direction differs from the requested reversal.
    if (level.Descending != Reverse) out += u"-";
    // Column numbers are 1-based; one outside the list has no column and shows as '?' unless
    // numbers are printed.
    const TZelColumnDef* column = level.ColumnNo >= 1 && level.ColumnNo <= ColumnDefs.Count()
                                      ? ColumnDefs.GetColumnDef(level.ColumnNo - 1)
                                      : nullptr;
    // With field numbers, column 3 prints as "$3", or as "3" when readable; by name it prints as
    // "Name" when readable and "${Name}" otherwise.
    if (FieldNumbers) {
      if (!Readable) out += u"$";
      out += os::IntToStr(level.ColumnNo);
    } else if (!column) {
      out += u"?";
    } else if (Readable) {
      out += column->Name;
    } else {
      out += u"${" + column->Name + u"}";
    }
    // WithSize 2 always adds the size; 1 adds it only when it differs from the column's size or
    // there is no column.
    if (WithSize == 2 || (WithSize == 1 && (!column || column->Size != level.Size))) {
      int32_t n = level.Size;
      // Sizes print as characters: a string level of 21 bytes shows 20, a wide string level of 42
      // bytes shows 20.
      if (level.ColumnType == ctString) n = level.Size - 1;
      else if (level.ColumnType == ctWideString) n = level.Size / 2 - 1;
      String digits = os::IntToStr(n);
      // Only the first three digits are kept, so 1000 prints as "100".
      if (digits.size() > 3) digits.resize(3);
      out += u":" + digits;
    }
  }
  return out;
}

void TZelSortDef::GetVectorData(void* Ptr) const {
  // Ptr must point to at least kSortVectorSize bytes.
  auto* p = static_cast<uint8_t*>(Ptr);
  if (IsCalculated) {
    // The record holds single-byte text: a character the code page lacks
    // would come back as another expression, so it is refused.
    AnsiString source;
    if (!os::TryStringToAnsi(Source(), os::AnsiCodePage(), source))
      throw EZelEngine(err::kInvalidIndexSpecification, Source());
    // Too long a source is refused before any byte of the vector is written.
    if (source.size() > size_t(kMaxVectorSource)) throw EZelEngine(err::kExpressionTooComplex, {});
    std::memset(p, 0, kSortVectorSize);
    // Calculated form: -1 at offset 0 as the marker, size at 2, type at 4, source length at 5 and
    // the source bytes from 6.
    TKxMemory::WriteInt16(p, 0, -1);
    TKxMemory::WriteInt16(p, 2, Items[0].Size);
    TKxMemory::WriteInt8(p, 4, int8_t(Items[0].ColumnType));
    TKxMemory::WriteUInt8(p, 5, uint8_t(source.size()));
    if (!source.empty()) std::memcpy(p + 6, source.data(), source.size());
    return;
  }
  // Level form: five bytes per level, column number and direction in 2 bytes, size in 2, type in
  // 1.
  if (LevelCount > kMaxVectorLevels) throw EZelEngine(err::kHierarchicalIndexTooDeep, {});
  std::memset(p, 0, kSortVectorSize);
  int levels = std::max<int>(LevelCount, 0);
  for (int i = 0; i < levels; ++i) {
    const TZelSortLevel& level = Items[size_t(i)];
    // The column number keeps its low 15 bits and the top bit marks descending: column 3
    // descending is 0x8003.
    uint16_t column = uint16_t(level.ColumnNo) & 0x7FFF;
    if (level.Descending) column |= 0x8000;
    TKxMemory::WriteUInt16(p, size_t(5 * i), column);
    TKxMemory::WriteInt16(p, size_t(5 * i + 2), level.Size);
    TKxMemory::WriteInt8(p, size_t(5 * i + 4), int8_t(level.ColumnType));
  }
  // The terminator carries the uniqueness; the zero entries after it are
  // already there.
  if (levels < kMaxVectorLevels) TKxMemory::WriteInt8(p, size_t(5 * levels + 4), IsUnique ? -1 : 0);
}

void TZelSortDef::SetVectorData(const void* Ptr, int Level,
                                const TZelCreateIndexCalculationProc& ACreateIndexCalculation,
                                TZelServices* Services) {
  const auto* p = static_cast<const uint8_t*>(Ptr);
  // Damage is reported as an inconsistent index naming this definition.
  auto damaged = [this]() { throw EZelEngine(err::kInconsistentIndexDefinition, Name()); };
  // Clear comes first, so a damaged vector throws with LevelCount still 0.
  Clear();
  IsUnique = false;
  if (TKxMemory::ReadInt16(p, 0) == -1) {
    int16_t size = TKxMemory::ReadInt16(p, 2);
    int length = TKxMemory::ReadUInt8(p, 5);
    if (size < 0 || length > kMaxVectorSource) damaged();
    // The source bytes are converted from the process code page.
    String source = os::AnsiToString(std::string_view(reinterpret_cast<const char*>(p + 6), size_t(length)));
    IsCalculated = true;
    LevelCount = 1;
    Items[0] = TZelSortLevel{uint8_t(TKxMemory::ReadInt8(p, 4)), 0, size, false};
    FSource = source;
    // Without a creator only the source text is kept and no calculation is built.
    if (ACreateIndexCalculation) FCalculation = ACreateIndexCalculation(Services, source, Level);
    return;
  }
  int count = 0;
  // Levels are read until a column number of zero or until kMaxVectorLevels entries.
  while (count < kMaxVectorLevels) {
    uint16_t column = TKxMemory::ReadUInt16(p, size_t(5 * count));
    if ((column & 0x7FFF) == 0) break;
    int16_t size = TKxMemory::ReadInt16(p, size_t(5 * count + 2));
    if (size < 0) damaged();
    Items[size_t(count)] =
        TZelSortLevel{uint8_t(TKxMemory::ReadInt8(p, size_t(5 * count + 4))), int16_t(column & 0x7FFF), size,
                      (column & 0x8000) != 0};
    ++count;
  }
  LevelCount = int16_t(count);
  // The byte after the last level's column number holds -1 for unique; a full vector has no
  // terminator, so IsUnique stays false.
  if (count < kMaxVectorLevels) IsUnique = TKxMemory::ReadInt8(p, size_t(5 * count + 4)) == -1;
}

// ---- free routines of the definitions ----------------------------------------------------------------------

bool SortDefHasColumn(const TZelSortDef& Def, int ColumnNo) {
  // Calculated definitions never report a column.
  if (Def.IsCalculated) return false;
  for (int i = 0; i < std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i)
    if (Def.Items[size_t(i)].ColumnNo == ColumnNo) return true;
  return false;
}

bool SameSortDefs(const TZelSortDef& A, const TZelSortDef& B) {
  // Flags and level counts must agree before the levels are looked at.
  if (A.IsVarSize != B.IsVarSize || A.IsCalculated != B.IsCalculated || A.IsUnique != B.IsUnique ||
      A.LevelCount != B.LevelCount)
    return false;
  // Calculated definitions compare by source text only.
  if (A.IsCalculated) return A.Source() == B.Source();
  for (int i = 0; i < std::clamp<int>(A.LevelCount, 0, TZelSortDef::kMaxLevels); ++i)
    if (!(A.Items[size_t(i)] == B.Items[size_t(i)])) return false;
  return true;
}

int32_t CalcKeySize(const TZelSortDef& Def, int TableLevel) {
  // Calculated keys take the stored level size above table level 5 and 256 otherwise; other keys
  // sum their level sizes.
  if (Def.IsCalculated) return TableLevel > 5 ? Def.Items[0].Size : 256;
  int32_t size = 0;
  for (int i = 0; i < std::clamp<int>(Def.LevelCount, 0, TZelSortDef::kMaxLevels); ++i)
    size += Def.Items[size_t(i)].Size;
  return size;
}

// The info adds 4 bytes to the key.
int32_t CalcIndexInfoSize(const TZelSortDef& Def, int TableLevel) { return CalcKeySize(Def, TableLevel) + 4; }

int32_t CalcKeyFieldSize(const void* KeyPtr, const TZelSortDef& Def, int Level, bool HasNullByte, int TableLevel,
                         int DeclaredSize) {
  // Level is 1-based, from 1 to kMaxLevels.
  CheckPrecondition(Level >= 1 && Level <= TZelSortDef::kMaxLevels, u"CalcKeyFieldSize: no such level");
  const TZelSortLevel& level = Def.Items[size_t(Level - 1)];
  // Fixed-size keys and non-string levels take the level's size as stored.
  if (!Def.IsVarSize || (level.ColumnType != ctString && level.ColumnType != ctWideString)) return level.Size;
  const auto* p = static_cast<const uint8_t*>(KeyPtr);
  int32_t nullBytes = 0;
  if (TableLevel > 5 && HasNullByte) {
    // Above table level 5 with a null byte, a first byte of 0 marks null and the field is that one
    // byte.
    if (p[0] == 0) return 1;
    nullBytes = 1;
    ++p;
  }
  int32_t field;
  // Wide strings hold a 16-bit unit count; narrow ones a 1-byte length when the declared size is
  // up to 256 (257 with a null byte) and a 2-byte length otherwise. A narrow length of 5 gives 6,
  // or 7 with a null byte.
  if (level.ColumnType == ctWideString) field = int32_t(TKxMemory::ReadUInt16(p, 0)) * 2 + 2;
  else if (DeclaredSize <= 256 || (DeclaredSize == 257 && HasNullByte)) field = int32_t(p[0]) + 1;
  else field = int32_t(TKxMemory::ReadUInt16(p, 0)) + 2;
  // The key builder cuts a part's length to what fits its level; a longer
  // one comes from a damaged index and must not steer the walk over the key.
  if (nullBytes + field > level.Size) throw EZelEngine(err::kIndexCorrupt, Def.Name());
  return nullBytes + field;
}

void ClearIndexInfo(TZelLongIndexInfo& Info, int Size) {
  // Bytes 0 to 3 are kept, and the size is capped at kMaxIndexInfoSize.
  int n = std::min(Size, kMaxIndexInfoSize);
  if (n > 4) std::memset(Info.Bytes() + 4, 0, size_t(n - 4));
}

void CopyIndexInfo(TZelLongIndexInfo& Dest, const TZelLongIndexInfo& Src, int Size) {
  int n = std::clamp(Size, 0, kMaxIndexInfoSize);
  // memmove allows overlapping buffers, and copying onto the same object is skipped.
  if (n > 0 && &Dest != &Src) std::memmove(Dest.Bytes(), Src.Bytes(), size_t(n));
}

// ---- TZelCheckDef ----------------------------------------------------------------------------------------------

std::unique_ptr<TZelNamedDef> TZelCheckDef::Clone() const {
  // The condition is cloned when present, so the copy owns its own.
  return std::make_unique<TZelCheckDef>(Name(), FCondition ? FCondition->Clone() : nullptr);
}

// ---- TZelCandidateKeyDef -----------------------------------------------------------------------------------------

TZelCandidateKeyDef::TZelCandidateKeyDef(const String& AName, bool AIsPrimary, const String& ColumnList)
    : TZelNamedDef(AName), FIsPrimary(AIsPrimary) {
  String item;
  int pos = 1;
  // pos starts at 1 and is advanced by ExtractNextItem through the comma-separated list.
  while (ExtractNextItem(ColumnList, u',', u'\0', item, pos)) {
    std::u16string_view name = item;
    if (!name.empty() && name[0] == u'$') name.remove_prefix(1);
    // "${Name}" becomes "Name": the '$' is dropped, then the opening brace and the last character.
    if (!name.empty() && name[0] == u'{') name = name.substr(1, name.size() >= 2 ? name.size() - 2 : 0);
    FColumnNames.emplace_back(name);
  }
}

std::unique_ptr<TZelNamedDef> TZelCandidateKeyDef::Clone() const {
  auto copy = std::make_unique<TZelCandidateKeyDef>(Name(), FIsPrimary, String());
  // The names go over one by one: a name holding a comma must not split.
  copy->FColumnNames = FColumnNames;
  return copy;
}

const String& TZelCandidateKeyDef::GetColumnName(int Index) const {
  // An index outside 0..ColumnCount()-1 raises EListError with the index.
  if (Index < 0 || Index >= ColumnCount()) throw EListError(os::Format(u"List index out of bounds (%d)", Index));
  return FColumnNames[size_t(Index)];
}

String TZelCandidateKeyDef::ColumnNamesStr() const {
  String out;
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    if (i > 0) out.push_back(u',');
    out += StripDollar(FColumnNames[i]);
  }
  return out;
}

String TZelCandidateKeyDef::ColumnNamesZel() const {
  String out;
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    if (i > 0) out.push_back(u',');
    // Every name is wrapped as ${name}, joined with commas.
    out += u"${" + FColumnNames[i] + u"}";
  }
  return out;
}

void TZelCandidateKeyDef::GetKeySpec(TZelKeySpec& KeySpec) const {
  // The spec is reset first, so parts of the fixed arrays not copied into stay zero.
  KeySpec = TZelKeySpec{};
  KeySpec.IsPrimaryKey = FIsPrimary;
  // The name is cut to 40 units and the column list to 255 before they are copied into the fixed
  // arrays.
  String name = Name().substr(0, 40);
  std::copy(name.begin(), name.end(), KeySpec.Name);
  String fields = ColumnNamesStr().substr(0, 255);
  std::copy(fields.begin(), fields.end(), KeySpec.Fields);
}
