#include "engine/language/procedural/VrcProgram.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/foundation/KxMemory.h"
#include "engine/foundation/values/ZelStringTypes.h"

using namespace zel;

namespace {

constexpr const char16_t* kEndOfProgramPCode = u"Unexpected end of program reached..";
constexpr const char16_t* kEndOfProgram = u"Unexpected end of program.";
constexpr const char16_t* kProgramIsDefect = u"Program is defect";

// The string types whose stored form is indicator (if any), length prefix
// and characters, as long as the value: the null indicator of a bounded
// nullable string below level 6 follows the room for its full length, so
// such a value has no compact form to be kept inline.
bool IsCompactString(const TZelStringType& T) { return !T.Nullable() || T.Level() >= 6 || T.IsUnlimited(); }

bool IsBinary(const TZelDataType* T) { return T->ColumnType() == ctBlob || T->ColumnType() == ctBytes; }

}  // namespace

TVrcProgram::TVrcProgram() : FSizeDelta(kGrowthStep), FSize(0) {}

TVrcProgram::TVrcProgram(AnsiString TokenString)
    : FSizeDelta(0), FCode(std::move(TokenString)), FSize(int32_t(FCode.size())) {
  if (FCode.size() > size_t(INT32_MAX)) throw std::bad_alloc();
}

TVrcProgram::~TVrcProgram() = default;

void TVrcProgram::Clear() {
  FSize = 0;
  FCode.clear();
  FUnits.Clear();
  FStateStack.clear();
}

// ---------------------------------------------------------------------------
// Growth and bounds

void TVrcProgram::EnsureRoom(int64_t Needed) {
  const int64_t length = int64_t(FCode.size());
  if (Needed <= length) return;
  if (Needed > INT32_MAX) throw std::bad_alloc();
  int64_t grown = Needed;
  if (FSizeDelta > 0) grown = length + (Needed - length + FSizeDelta - 1) / FSizeDelta * FSizeDelta;
  FCode.resize(size_t(std::min<int64_t>(grown, INT32_MAX)));
}

uint8_t* TVrcProgram::Extend(int32_t Count) {
  EnsureRoom(int64_t(FSize) + Count);
  uint8_t* p = At(FSize + 1);
  FSize += Count;
  return p;
}

void TVrcProgram::CheckRead(int32_t Position, int64_t Count, const char16_t* Message) const {
  if (Position < 1 || Count < 0 || int64_t(Position) - 1 + Count > FSize) throw Exception(Message);
}

void TVrcProgram::CheckPatch(int32_t Position, int32_t Count) const {
  if (Position < 1 || int64_t(Position) - 1 + Count > FSize)
    throw EKxPreconditionFailed(u"Program position outside the code");
}

// ---------------------------------------------------------------------------
// Appending

void TVrcProgram::AppendPCode(uint16_t Code) { TKxMemory::WriteUInt16(Extend(2), 0, Code); }

void TVrcProgram::AppendWord(uint16_t Value) { TKxMemory::WriteUInt16(Extend(2), 0, Value); }

void TVrcProgram::AppendTypeCode(int16_t Code) { TKxMemory::WriteInt16(Extend(2), 0, Code); }

void TVrcProgram::AppendLongInt(int32_t Value) { TKxMemory::WriteInt32(Extend(4), 0, Value); }

int32_t TVrcProgram::AppendJump(uint16_t Code, int32_t Target) {
  AppendPCode(Code);
  const int32_t offsetPosition = FSize + 1;
  AppendLongInt(int32_t(int64_t(Target) - offsetPosition - 4));
  return offsetPosition;
}

void TVrcProgram::UpdateJump(int32_t OffsetPosition, int32_t Target) {
  SetLongInt(OffsetPosition, int32_t(int64_t(Target) - OffsetPosition - 4));
}

void TVrcProgram::SetLongInt(int32_t Position, int32_t Value) {
  CheckPatch(Position, 4);
  TKxMemory::WriteInt32(At(Position), 0, Value);
}

void TVrcProgram::ReplaceWord(int32_t Position, uint16_t Value) {
  CheckPatch(Position, 2);
  TKxMemory::WriteUInt16(At(Position), 0, Value);
}

void TVrcProgram::ReplacePCode(int32_t& Position, uint16_t Code) {
  ReplaceWord(Position, Code);
  Position += 2;
}

void TVrcProgram::AppendLiteralValue(const TZelDataType* DataType, const TZelDataValue& Value) {
  // A reader knows the literal's type only by its code and reads the value
  // in the form of that code's procedural type. A value of another type of
  // the code (another level, size or nullability) is written in that form,
  // or it would be read back wrong.
  const int16_t code = DataType->ColumnType();
  const TZelDataType* stored = TZelDataType::GetVelmoPLDataType(code);
  const auto* stringType = dynamic_cast<const TZelStringType*>(stored);
  if (!stored || IsBinary(stored) || (stringType && !IsCompactString(*stringType)))
    throw EKxPreconditionFailed(u"A literal of this type cannot be kept in the code");
  if (stored != DataType) {
    TZelValueGuard converted(stored);
    stored->Assign(converted.Value, Value, DataType);
    return AppendStoredLiteral(code, stored, converted.Value);
  }
  AppendStoredLiteral(code, stored, Value);
}

void TVrcProgram::AppendStoredLiteral(int16_t Code, const TZelDataType* DataType, const TZelDataValue& Value) {
  const int32_t size = DataType->GetSize(Value);
  AppendPCode(kLiteralPCode);
  AppendTypeCode(Code);
  // The type writes the value through a reference into zeroed room: a null
  // string changes only its indicator and keeps the zero length.
  uint8_t* room = Extend(size);
  std::memset(room, 0, size_t(size));
  TZelValueGuard target(DataType);
  DataType->SetReference(target.Value, room);
  DataType->Assign(target.Value, Value, DataType);
}

void TVrcProgram::AppendInt64Value(const TZelDataType* DataType, bool Assigned, int64_t Value) {
  TZelValueGuard v(DataType);
  if (Assigned)
    DataType->SetInteger(v.Value, Value);
  else
    DataType->SetNull(v.Value);
  AppendLiteralValue(DataType, v.Value);
}

void TVrcProgram::AppendStringLiteral(const TZelDataType* DataType, const String& Text, bool Assigned) {
  TZelValueGuard v(DataType);
  if (Assigned)
    DataType->SetWideString(v.Value, Text);
  else
    DataType->SetNull(v.Value);
  AppendLiteralValue(DataType, v.Value);
}

void TVrcProgram::AppendString(const String& Text) {
  if (Text.size() > size_t(INT32_MAX / 2)) throw std::bad_alloc();
  const int32_t count = int32_t(Text.size());
  AppendLongInt(count);
  uint8_t* p = Extend(count * 2);
  for (int32_t i = 0; i < count; ++i) TKxMemory::WriteUInt16(p, size_t(i) * 2, Text[size_t(i)]);
}

int32_t TVrcProgram::AppendCode(const AnsiString& TokenString) {
  if (TokenString.size() > size_t(INT32_MAX)) throw std::bad_alloc();
  const int32_t before = FSize;
  uint8_t* p = Extend(int32_t(TokenString.size()));
  if (!TokenString.empty()) std::memcpy(p, TokenString.data(), TokenString.size());
  return before;
}

void TVrcProgram::CutCode(int32_t Position) {
  if (Position < 0 || Position > FSize) throw EKxPreconditionFailed(u"Program position outside the code");
  FSize = Position;
}

void TVrcProgram::SaveState() { FStateStack.push_back(FSize); }

void TVrcProgram::RestoreState() {
  if (FStateStack.empty()) throw EKxPreconditionFailed(u"No program state saved");
  const int32_t size = FStateStack.back();
  FStateStack.pop_back();
  CutCode(size);
}

void TVrcProgram::ClearState() {
  if (FStateStack.empty()) throw EKxPreconditionFailed(u"No program state saved");
  FStateStack.pop_back();
}

// ---------------------------------------------------------------------------
// Reading

uint16_t TVrcProgram::PeekPCode(int32_t Position) const {
  CheckRead(Position, 2, kEndOfProgramPCode);
  return TKxMemory::ReadUInt16(At(Position), 0);
}

uint16_t TVrcProgram::ExtractPCode(int32_t& Position) const {
  const uint16_t code = PeekPCode(Position);
  Position += 2;
  return code;
}

uint16_t TVrcProgram::ExtractWord(int32_t& Position) const {
  CheckRead(Position, 2, kEndOfProgram);
  const uint16_t value = TKxMemory::ReadUInt16(At(Position), 0);
  Position += 2;
  return value;
}

int32_t TVrcProgram::ExtractLongInt(int32_t& Position) const {
  CheckRead(Position, 4, kEndOfProgram);
  const int32_t value = TKxMemory::ReadInt32(At(Position), 0);
  Position += 4;
  return value;
}

const TZelDataType* TVrcProgram::ExtractLiteralType(int32_t& Position) const {
  CheckRead(Position, 2, kEndOfProgram);
  const int16_t code = TKxMemory::ReadInt16(At(Position), 0);
  const TZelDataType* type = TZelDataType::GetVelmoPLDataType(code);
  if (!type) throw Exception(kProgramIsDefect);
  Position += 2;
  return type;
}

String TVrcProgram::ExtractString(int32_t& Position) const {
  CheckRead(Position, 4, kEndOfProgram);
  const int32_t count = TKxMemory::ReadInt32(At(Position), 0);
  CheckRead(Position + 4, int64_t(count) * 2, kEndOfProgram);
  const uint8_t* p = At(Position + 4);
  String text(size_t(count), u'\0');
  for (int32_t i = 0; i < count; ++i) text[size_t(i)] = char16_t(TKxMemory::ReadUInt16(p, size_t(i) * 2));
  Position += 4 + count * 2;
  return text;
}

void TVrcProgram::ExtractLiteral(int32_t& Position, const TZelDataType* DataType, TZelDataValue& Value) {
  if (IsBinary(DataType)) throw Exception(kProgramIsDefect);
  int64_t size;
  if (const auto* stringType = dynamic_cast<const TZelStringType*>(DataType)) {
    if (!IsCompactString(*stringType)) throw Exception(kProgramIsDefect);
    // The length prefix must be there before the type reads it.
    CheckRead(Position, (stringType->Nullable() ? 1 : 0) + stringType->SizeByteCount(), kEndOfProgram);
    DataType->SetReference(Value, At(Position));
    size = DataType->GetSize(Value);
    if (Position < 1 || int64_t(Position) - 1 + size > FSize) {
      DataType->DoneValue(Value);
      throw Exception(kEndOfProgram);
    }
  } else {
    size = DataType->GetDataSize();
    CheckRead(Position, size, kEndOfProgram);
    DataType->SetReference(Value, At(Position));
  }
  Position += int32_t(size);
}

const uint8_t* TVrcProgram::ExtractCodePtr(int32_t& Position, int32_t Count) const {
  CheckRead(Position, Count, kEndOfProgram);
  const uint8_t* p = At(Position);
  Position += Count;
  return p;
}

const uint8_t* TVrcProgram::GetCodePtr(int32_t Position) const {
  CheckRead(Position, 0, kEndOfProgram);
  return At(Position);
}

// ---------------------------------------------------------------------------
// Units

TVrcModule* TVrcProgram::ActiveModule() const {
  return FUnits.Count() > 0 ? GetModule(FUnits.Count() - 1) : nullptr;
}

TVrcJob* TVrcProgram::ActiveJob() const {
  return FUnits.Count() > 0 ? dynamic_cast<TVrcJob*>(GetUnit(FUnits.Count() - 1)) : nullptr;
}

TVrcBand* TVrcProgram::ActiveArea() const {
  const TVrcJob* job = ActiveJob();
  return job && job->BandCount() > 0 ? job->GetBand(job->BandCount() - 1) : nullptr;
}

TVrcProcedure* TVrcProgram::ActiveProcedure() const {
  const TVrcModule* module = ActiveModule();
  return module && module->ProcedureCount() > 0 ? module->GetProcedure(module->ProcedureCount() - 1) : nullptr;
}
