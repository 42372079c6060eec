// `TVrcProgram`: compiled procedural-language code. The compiler appends to
// it, the virtual machine reads from it.
//
// The code is a byte buffer of 16-bit p-codes with their operands inline,
// the token stream that stored calculations, conditions and statement blocks
// keep as a byte string and hand back later, also over the pipe. So its form
// is fixed, little-endian, and positions count from 1:
//   p-code        2 bytes
//   word          2 bytes, unsigned
//   long          4 bytes, signed
//   jump          p-code, then a long offset counted from the byte after it
//   string        a long character count, then the UTF-16 units
//   literal       p-code 1, a 2-byte type code, then the value exactly as its
//                 data type stores it in a record
//
// Every read checks its bytes against the size first (in 64-bit arithmetic,
// so no position or count can wrap): a stream from outside may be cut short
// or corrupt, and reading one ends in a clear exception, never past the
// buffer. A whole program also keeps its compiled units (modules and jobs).
//
// A program made over a token string works on its own copy of it, so a
// literal the machine refers to in place can never change the caller's
// string.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KxUtils.h"
#include "engine/foundation/values/ZelData.h"
#include "engine/language/procedural/VrcObjects.h"
#include "platform/os/OsString.h"
#include "platform/os/Streams.h"

class TVrcProgram {
 public:
  // The p-code that starts a literal.
  static constexpr uint16_t kLiteralPCode = 1;
  static constexpr int32_t kGrowthStep = 4096;

  // An empty program the compiler appends to.
  TVrcProgram();
  // A program over stored code, to run it.
  explicit TVrcProgram(AnsiString TokenString);
  TVrcProgram(const TVrcProgram&) = delete;
  TVrcProgram& operator=(const TVrcProgram&) = delete;
  ~TVrcProgram();

  // Size 0, buffer emptied, units freed, saved sizes forgotten.
  void Clear();

  int32_t Size() const { return FSize; }
  // Bytes the buffer holds room for.
  int32_t Capacity() const { return int32_t(FCode.size()); }
  // The first Size bytes.
  AnsiString TokenStream() const { return FCode.substr(0, size_t(FSize)); }

  // ---- appending ----
  void AppendPCode(uint16_t Code);
  void AppendWord(uint16_t Value);
  void AppendTypeCode(int16_t Code);
  void AppendLongInt(int32_t Value);
  // The code and the offset to Target; answers the position of the offset
  // field, for UpdateJump.
  int32_t AppendJump(uint16_t Code, int32_t Target);
  void UpdateJump(int32_t OffsetPosition, int32_t Target);
  // Overwrite bytes already appended; a position outside them raises
  // EKxPreconditionFailed.
  void SetLongInt(int32_t Position, int32_t Value);
  void ReplaceWord(int32_t Position, uint16_t Value);
  // Overwrites the p-code at Position and moves Position past it.
  void ReplacePCode(int32_t& Position, uint16_t Code);
  // A literal of DataType: its code and Value in the stored form of the
  // procedural type of that code, the type a reader takes it for. A code
  // without one, or whose values are not stored inline (binaries, memos),
  // raises EKxPreconditionFailed.
  void AppendLiteralValue(const TZelDataType* DataType, const TZelDataValue& Value);
  // A 64-bit integer literal, null unless Assigned.
  void AppendInt64Value(const TZelDataType* DataType, bool Assigned, int64_t Value);
  // A string literal, null unless Assigned.
  void AppendStringLiteral(const TZelDataType* DataType, const String& Text, bool Assigned);
  void AppendString(const String& Text);
  // Appends another token stream; answers the size before.
  int32_t AppendCode(const AnsiString& TokenString);
  // Size := Position (0 to Size).
  void CutCode(int32_t Position);
  // Saved sizes, for backtracking.
  void SaveState();
  void RestoreState();
  void ClearState();

  // ---- reading: each call moves Position past what it read ----
  // Past the end: "Unexpected end of program reached..".
  uint16_t ExtractPCode(int32_t& Position) const;
  uint16_t PeekPCode(int32_t Position) const;
  void RetractPCode(int32_t& Position) const { Position -= 2; }
  // Past the end: "Unexpected end of program.".
  uint16_t ExtractWord(int32_t& Position) const;
  int32_t ExtractLongInt(int32_t& Position) const;
  // The procedural type of the literal's type code; "Program is defect"
  // for a code without one.
  const TZelDataType* ExtractLiteralType(int32_t& Position) const;
  String ExtractString(int32_t& Position) const;
  // Makes Value refer to the literal's bytes in the buffer (no copy). The
  // reference lives until the next append.
  void ExtractLiteral(int32_t& Position, const TZelDataType* DataType, TZelDataValue& Value);
  const uint8_t* ExtractCodePtr(int32_t& Position, int32_t Count) const;
  // Position may stand just after the last byte.
  const uint8_t* GetCodePtr(int32_t Position) const;
  // The first byte, unchecked: for a reader that checks its positions
  // against Size itself.
  const uint8_t* CodeData() const { return reinterpret_cast<const uint8_t*>(FCode.data()); }

  // ---- units ----
  int UnitCount() const { return FUnits.Count(); }
  int AddUnit(std::unique_ptr<TVrcUnit> Unit) { return FUnits.Add(std::move(Unit)); }
  // First unit of that name (built-in collation, no case); -1 when none.
  int FindUnit(const String& Name) const { return zel::FindByName(FUnits, Name); }
  TVrcUnit* GetUnit(int Index) const { return FUnits.GetItem(Index); }
  // nullptr when the unit is no module.
  TVrcModule* GetModule(int Index) const { return dynamic_cast<TVrcModule*>(GetUnit(Index)); }
  // The last unit when it is a module / a job; nullptr otherwise.
  TVrcModule* ActiveModule() const;
  TVrcJob* ActiveJob() const;
  // The active job's last band; the active module's last procedure.
  TVrcBand* ActiveArea() const;
  TVrcProcedure* ActiveProcedure() const;

  // Compiled programs are not stored.
  void Load(TStream&) {}
  void Save(TStream&) const {}

 private:
  // Room for Needed bytes, grown by the growth step (by what is missing
  // for a program over a token string, which has none).
  void EnsureRoom(int64_t Needed);
  // Room for Count more bytes; answers where they start (0-based).
  uint8_t* Extend(int32_t Count);
  // Code, then Value stored inline by DataType.
  void AppendStoredLiteral(int16_t Code, const TZelDataType* DataType, const TZelDataValue& Value);
  // Raises Message unless Count bytes from Position lie within the size.
  void CheckRead(int32_t Position, int64_t Count, const char16_t* Message) const;
  // EKxPreconditionFailed unless Count bytes from Position were appended.
  void CheckPatch(int32_t Position, int32_t Count) const;
  uint8_t* At(int32_t Position) { return reinterpret_cast<uint8_t*>(FCode.data()) + (Position - 1); }
  const uint8_t* At(int32_t Position) const {
    return reinterpret_cast<const uint8_t*>(FCode.data()) + (Position - 1);
  }

  int32_t FSizeDelta;
  AnsiString FCode;
  int32_t FSize;
  TKxObjectList<TVrcUnit> FUnits;
  std::vector<int32_t> FStateStack;
};
