/*
 * Checks the byte form of compiled procedural code: how each operand and literal is written into a
 * program's token stream, how readers take it back at 1-based positions, and how jumps, bounds,
 * growth, saved sizes and units behave. Golden cases write through the Append methods and compare
 * the stream as spaced lowercase hex. Most of them then build a second program over that stream
 * and read it back as the machine does, expecting the position to end one past the last byte.
 * Readers that run off the code must throw a plain exception with one of three fixed messages,
 * while misuse of the writers is a precondition failure.
 */
#include "engine/language/procedural/VrcProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/values/KxDateUtils.h"
#include "engine/language/tests/LanguageTestSupport.h"

namespace {

using namespace zel;
using langtest::EngineTest;

class VrcProgramTest : public EngineTest {};

// Renders each byte as two lowercase hex digits separated by single blanks, so 0xfe then 0xff
// reads "fe ff"; an empty string gives "".
std::string Hex(const AnsiString& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast through uint8_t keeps bytes above 0x7f from turning negative before the shift and
    // mask.
    const auto b = uint8_t(bytes[i]);
    if (i) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Builds a raw token string from byte values, for programs made over hand-written code.
AnsiString Bytes(std::initializer_list<uint8_t> bytes) { return AnsiString(bytes.begin(), bytes.end()); }

// The procedural type of a type code, the one a reader takes when it meets that code.
const TZelDataType* Pl(int16_t code) { return TZelDataType::GetVelmoPLDataType(code); }

TEST_F(VrcProgramTest, GoldenBytesOfOperands) {
  const struct {
    const char* Name;
    std::function<void(TVrcProgram&)> Append;
    const char* Hex;
  } cases[] = {
      {"p-code", [](TVrcProgram& p) { p.AppendPCode(0x1234); }, "34 12"},
      {"word", [](TVrcProgram& p) { p.AppendWord(0xFFFE); }, "fe ff"},
      {"type code", [](TVrcProgram& p) { p.AppendTypeCode(-1); }, "ff ff"},
      {"long", [](TVrcProgram& p) { p.AppendLongInt(-2); }, "fe ff ff ff"},
      {"long max", [](TVrcProgram& p) { p.AppendLongInt(0x12345678); }, "78 56 34 12"},
      {"string", [](TVrcProgram& p) { p.AppendString(u"A\u00E9\u20AC"); },
       "03 00 00 00 41 00 e9 00 ac 20"},
      {"empty string", [](TVrcProgram& p) { p.AppendString(u""); }, "00 00 00 00"},
      {"jump back to itself", [](TVrcProgram& p) { p.AppendJump(7, 1); }, "07 00 fa ff ff ff"},
      {"code", [](TVrcProgram& p) { EXPECT_EQ(p.AppendCode(Bytes({9, 8, 7})), 0); }, "09 08 07"},
  };
  // Each case starts from an empty program, so the stream holds only the appended bytes. For the
  // jump case, AppendJump(7, 1) writes code 7 and offset -6: reading from position 1, the code and
  // offset end at 7, and 7 + (-6) lands back on 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrcProgram p;
    c.Append(p);
    // Multi-byte values come out least significant byte first, so 0x1234 shows as "34 12".
    EXPECT_EQ(Hex(p.TokenStream()), c.Hex);
  }
}

// Each literal type: its bytes, and the value read back in place.
TEST_F(VrcProgramTest, GoldenBytesAndRoundTripOfLiterals) {
  const int32_t date = EncodePackedDate(2014, 12, 24);  // 0x0fbd98
  const struct {
    const char* Name;
    std::function<void(TVrcProgram&)> Append;
    const char* Hex;
    const char16_t* Shown;
  } cases[] = {
      {"int64", [](TVrcProgram& p) { p.AppendInt64Value(Pl(ctBigInt), true, 5); },
       "01 00 14 00 01 05 00 00 00 00 00 00 00", u"5"},
      {"int64 negative", [](TVrcProgram& p) { p.AppendInt64Value(Pl(ctBigInt), true, -2); },
       "01 00 14 00 01 fe ff ff ff ff ff ff ff", u"-2"},
      {"int64 null", [](TVrcProgram& p) { p.AppendInt64Value(Pl(ctBigInt), false, 5); },
       "01 00 14 00 00 00 00 00 00 00 00 00 00", u"<null>"},
      {"wide string", [](TVrcProgram& p) { p.AppendStringLiteral(Pl(ctWideString), u"ab", true); },
       "01 00 12 00 01 02 00 61 00 62 00", u"ab"},
      {"wide string null", [](TVrcProgram& p) { p.AppendStringLiteral(Pl(ctWideString), u"ab", false); },
       "01 00 12 00 00 00 00", u"<null>"},
      {"wide string empty", [](TVrcProgram& p) { p.AppendStringLiteral(Pl(ctWideString), u"", true); },
       "01 00 12 00 01 00 00", u""},
      {"ansi string", [](TVrcProgram& p) { p.AppendStringLiteral(Pl(ctString), u"ab", true); },
       "01 00 01 00 01 02 00 61 62", u"ab"},
      {"float",
       [](TVrcProgram& p) {
         langtest::Val v(Pl(ctFloat));
         Pl(ctFloat)->SetDouble(v.Value(), 1.5);
         p.AppendLiteralValue(Pl(ctFloat), v.Value());
       },
       "01 00 03 00 01 00 00 00 00 00 00 f8 3f", u"1.5"},
      {"boolean",
       [](TVrcProgram& p) {
         langtest::Val v(Pl(ctBoolean));
         Pl(ctBoolean)->SetInteger(v.Value(), 1);
         p.AppendLiteralValue(Pl(ctBoolean), v.Value());
       },
       "01 00 05 00 01 01", u"1"},
      {"date",
       [&](TVrcProgram& p) {
         langtest::Val v(Pl(ctDate));
         Pl(ctDate)->SetDate(v.Value(), date);
         p.AppendLiteralValue(Pl(ctDate), v.Value());
       },
       "01 00 06 00 98 bd 0f 00", u"24.12.2014"},
      {"time",
       [](TVrcProgram& p) {
         langtest::Val v(Pl(ctTime));
         Pl(ctTime)->SetTime(v.Value(), MsToTicks(TryEncodeTimeMs(12, 30, 0, 0)));
         p.AppendLiteralValue(Pl(ctTime), v.Value());
       },
       "01 00 0d 00 01 40 a5 ae 02", u"12:30:00.000"},
      {"time stamp",
       [&](TVrcProgram& p) {
         langtest::Val v(Pl(ctTimeStamp));
         Pl(ctTimeStamp)->SetTimeStamp(v.Value(), MakeZelTimeStamp(date, TryEncodeTimeMs(0, 0, 1, 0)));
         p.AppendLiteralValue(Pl(ctTimeStamp), v.Value());
       },
       "01 00 11 00 98 bd 0f 00 e8 03 00 00", u"24.12.2014_00:00:01.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrcProgram p;
    // The p-code 99 puts the literal behind other code; substr(2) drops its two bytes so only the
    // literal's own bytes are compared.
    p.AppendPCode(99);
    c.Append(p);
    const AnsiString stream = p.TokenStream();
    EXPECT_EQ(Hex(stream.substr(2)), c.Hex);

    // Read back from stored code, as the machine runs it.
    TVrcProgram run(stream);
    // Positions are 1-based: reading starts at 1, and each Extract call advances pos by what it
    // consumed.
    int32_t pos = 1;
    EXPECT_EQ(run.ExtractPCode(pos), 99);
    EXPECT_EQ(run.ExtractPCode(pos), TVrcProgram::kLiteralPCode);
    const TZelDataType* type = run.ExtractLiteralType(pos);
    langtest::Val v(type);
    run.ExtractLiteral(pos, type, v.Value());
    // The literal is read as a reference into the program's bytes, not as a separate value.
    EXPECT_TRUE(TZelDataType::IsReference(v.Value()));
    EXPECT_EQ(langtest::Show(type, v.Value()), c.Shown);
    // pos equal to Size() + 1 shows the reads consumed exactly the bytes written, no more and no
    // fewer.
    EXPECT_EQ(pos, run.Size() + 1);
  }
}

TEST_F(VrcProgramTest, JumpArithmetic) {
  TVrcProgram p;
  // A forward jump patched to the position just after it lands there.
  const int32_t offsetPos = p.AppendJump(3, 0);
  EXPECT_EQ(offsetPos, 3);
  // Offsets count from the position after the offset: target 7 minus (3 + 4) gives 0.
  p.UpdateJump(offsetPos, offsetPos + 4);
  int32_t pos = 1;
  EXPECT_EQ(p.ExtractPCode(pos), 3);
  const int32_t offset = p.ExtractLongInt(pos);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(pos + offset, 7);

  // A jump to its own start goes back over the code and the offset.
  const int32_t start = p.Size() + 1;
  // With 6 bytes already written, start is 7 and this offset sits at 9; after reading it pos is
  // 13, and 13 - 6 returns to 7.
  const int32_t back = p.AppendJump(4, start);
  pos = back;
  EXPECT_EQ(p.ExtractLongInt(pos), -6);
  EXPECT_EQ(pos + (-6), start);

  // Patching outside the code is a caller's fault.
  EXPECT_THROW(p.UpdateJump(p.Size() - 2, 1), EKxPreconditionFailed);
  // Position 0 lies before the 1-based start, and a word at Size(), 12 here, would need byte 13,
  // past the end.
  EXPECT_THROW(p.SetLongInt(0, 1), EKxPreconditionFailed);
  EXPECT_THROW(p.ReplaceWord(p.Size(), 1), EKxPreconditionFailed);
  int32_t at = 1;
  // ReplacePCode overwrites the word at the position and moves it past the word, 1 to 3;
  // RetractPCode moves it back by the same 2.
  p.ReplacePCode(at, 0x0102);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(p.PeekPCode(1), 0x0102);
  at = 3;
  p.RetractPCode(at);
  EXPECT_EQ(at, 1);
}

TEST_F(VrcProgramTest, ReadersPastTheEnd) {
  // The three messages set apart a truncated p-code, a truncated operand, and a literal whose type
  // code has no readable form.
  const std::u16string pcode = u"Unexpected end of program reached..";
  const std::u16string operand = u"Unexpected end of program.";
  const std::u16string defect = u"Program is defect";
  using Reader = std::function<void(TVrcProgram&, int32_t&)>;
  // Reads a whole literal, type code first and then the value, as the machine does.
  const Reader literal = [](TVrcProgram& p, int32_t& pos) {
    const TZelDataType* type = p.ExtractLiteralType(pos);
    langtest::Val v(type);
    p.ExtractLiteral(pos, type, v.Value());
  };
  const struct {
    const char* Name;
    AnsiString Code;
    int32_t Position;
    Reader Read;
    std::u16string Message;
  } cases[] = {
      {"p-code of one byte", Bytes({1}), 1, [](TVrcProgram& p, int32_t& pos) { p.ExtractPCode(pos); }, pcode},
      {"p-code at the end", Bytes({1, 0}), 3, [](TVrcProgram& p, int32_t& pos) { p.ExtractPCode(pos); }, pcode},
      {"p-code before the start", Bytes({1, 0}), 0, [](TVrcProgram& p, int32_t& pos) { p.PeekPCode(pos); },
       pcode},
      {"word", Bytes({1}), 1, [](TVrcProgram& p, int32_t& pos) { p.ExtractWord(pos); }, operand},
      {"long", Bytes({1, 2, 3}), 1, [](TVrcProgram& p, int32_t& pos) { p.ExtractLongInt(pos); }, operand},
      {"long at a huge position", Bytes({1, 2, 3, 4}), INT32_MAX,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractLongInt(pos); }, operand},
      {"long before the start", Bytes({1, 2, 3, 4}), -5,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractLongInt(pos); }, operand},
      {"literal type", Bytes({20}), 1, [](TVrcProgram& p, int32_t& pos) { p.ExtractLiteralType(pos); }, operand},
      {"string count", Bytes({1, 0, 0}), 1, [](TVrcProgram& p, int32_t& pos) { p.ExtractString(pos); }, operand},
      {"string characters", Bytes({2, 0, 0, 0, 65, 0, 66}), 1,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractString(pos); }, operand},
      {"string of negative count", Bytes({0xff, 0xff, 0xff, 0xff}), 1,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractString(pos); }, operand},
      {"string of huge count", Bytes({0xff, 0xff, 0xff, 0x7f, 65, 0}), 1,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractString(pos); }, operand},
      {"int64 literal cut short", Bytes({20, 0, 1, 5, 0, 0, 0, 0, 0, 0}), 1, literal, operand},
      {"string literal without its length", Bytes({18, 0, 1, 2}), 1, literal, operand},
      {"string literal longer than the code", Bytes({18, 0, 1, 3, 0, 65, 0, 66, 0}), 1, literal, operand},
      {"string literal of huge length", Bytes({18, 0, 1, 0xff, 0xff, 65, 0}), 1, literal, operand},
      {"literal of an unknown type", Bytes({99, 0, 1}), 1, literal, defect},
      {"literal of the character type", Bytes({0, 0, 1}), 1, literal, defect},
      {"literal of a negative type", Bytes({0xff, 0xff, 1}), 1, literal, defect},
      {"blob literal", Bytes({11, 0, 0, 0, 0, 0}), 1, literal, defect},
      {"code pointer", Bytes({1, 2}), 2,
       [](TVrcProgram& p, int32_t& pos) { p.ExtractCodePtr(pos, 2); }, operand},
      {"code pointer past the end", Bytes({1, 2}), 4, [](TVrcProgram& p, int32_t& pos) { p.GetCodePtr(pos); },
       operand},
  };
  // Each case gives code too short for the read or a position outside it; the cases with negative
  // or huge counts and positions expect the same refusal as a plain short read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrcProgram p(c.Code);
    int32_t pos = c.Position;
    // Handlers are tried in order, so the general Exception handler only sees what the
    // engine-error and precondition handlers before it did not take; a reader fault must be
    // neither.
    try {
      c.Read(p, pos);
      ADD_FAILURE() << "no exception";
    } catch (const EZelEngine& e) {
      ADD_FAILURE() << "engine error " << e.Code();
    } catch (const EKxPreconditionFailed&) {
      ADD_FAILURE() << "precondition";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // The end itself may be addressed; a cut program reads only up to the cut.
  TVrcProgram p(Bytes({1, 2, 3, 4}));
  // The end itself, position Size() + 1 = 5, may be addressed for a pointer although no byte lies
  // there.
  EXPECT_NE(p.GetCodePtr(5), nullptr);
  // CutCode keeps the first 2 bytes, so a 4-byte read from 1 now fails and the stream shows only
  // those two.
  p.CutCode(2);
  int32_t pos = 1;
  EXPECT_THROW(p.ExtractLongInt(pos), Exception);
  EXPECT_EQ(Hex(p.TokenStream()), "01 02");
}

TEST_F(VrcProgramTest, AProgramOverATokenStringWorksOnItsOwnCopy) {
  TVrcProgram built;
  built.AppendStringLiteral(Pl(ctWideString), u"abc", true);
  const AnsiString stored = built.TokenStream();

  TVrcProgram run(stored);
  // The stream starts with the 2-byte literal p-code, so the type code is read from position 3.
  int32_t pos = 3;
  const TZelDataType* type = run.ExtractLiteralType(pos);
  langtest::Val v(type);
  run.ExtractLiteral(pos, type, v.Value());
  // Writing through the literal's reference changes the program's bytes,
  // never the stored string it was made over.
  type->SetWideString(v.Value(), u"xyz");
  EXPECT_EQ(langtest::Show(type, v.Value()), u"xyz");
  // Both writes, through the literal and by ReplaceWord, change only the run program's bytes: the
  // built program and the stored string keep theirs.
  run.ReplaceWord(1, 7);
  EXPECT_EQ(stored, built.TokenStream());
  EXPECT_NE(run.TokenStream(), stored);

  // Appending to it grows by what is needed: it has no growth step.
  run.AppendPCode(5);
  // The 2-byte p-code grows the program to exactly the stored size plus 2, and the capacity
  // matches it.
  EXPECT_EQ(run.Size(), int32_t(stored.size()) + 2);
  EXPECT_EQ(run.Capacity(), run.Size());
  // A program made over a stream has code but no units.
  EXPECT_EQ(run.UnitCount(), 0);
}

TEST_F(VrcProgramTest, GrowthAndSavedSizes) {
  TVrcProgram p;
  p.AppendPCode(1);
  // The first append reserves a block of 4096 bytes.
  EXPECT_EQ(p.Capacity(), 4096);
  // A literal of 5000 bytes grows a new program twice.
  TVrcProgram big;
  big.AppendStringLiteral(Pl(ctWideString), String(2496, u'x'), true);
  // 2 bytes of literal p-code, 2 of type code, 3 of flag and length, and 2 per character make 4999
  // bytes, above 4096, so the capacity reaches 8192.
  EXPECT_EQ(big.Size(), 2 + 2 + 3 + 2 * 2496);
  EXPECT_EQ(big.Capacity(), 8192);

  // Saved sizes stack: saved at 2, then at 6 after the long. ClearState drops the newest save
  // without cutting, so the size stays 8, and RestoreState goes back to the older save, 2.
  p.SaveState();
  p.AppendLongInt(7);
  p.SaveState();
  p.AppendWord(8);
  p.ClearState();
  EXPECT_EQ(p.Size(), 8);
  p.RestoreState();
  EXPECT_EQ(p.Size(), 2);
  // With no saved size left, restoring or clearing is a precondition failure, and so is cutting to
  // 3 past a size of 2.
  EXPECT_THROW(p.RestoreState(), EKxPreconditionFailed);
  EXPECT_THROW(p.ClearState(), EKxPreconditionFailed);
  EXPECT_THROW(p.CutCode(3), EKxPreconditionFailed);
  // AppendCode answers the size before appending, the 0-based offset where the new bytes start: 0
  // on an empty program, 2 here.
  EXPECT_EQ(p.AppendCode(Bytes({1, 2})), 2);
  p.Clear();
  EXPECT_EQ(p.Size(), 0);
  EXPECT_EQ(p.TokenStream(), "");
}

// A reader knows a literal's type only by its code and takes the procedural
// type of that code; a literal of any other type of the code must come back
// with its value, in that type's form.
TEST_F(VrcProgramTest, ALiteralOfAnyTypeReadsBackAsTheProceduralTypeOfItsCode) {
  const TZelDataType* enumType = Pl(ctEnum);
  const struct {
    const char* Name;
    const TZelDataType* Type;
    std::function<void(const TZelDataType*, TZelDataValue&)> Set;
    const char16_t* Shown;
  } cases[] = {
      {"integer, not nullable", TZelDataType::GetDataType(ctInteger, false, 6),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetInteger(v, 7); }, u"7"},
      {"small integer at level 3", TZelDataType::GetDataType(ctSmallInt, true, 3),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetInteger(v, -3); }, u"-3"},
      {"64-bit integer, not nullable", TZelDataType::GetDataType(ctBigInt, false, 6),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetInteger(v, 1234567890123); }, u"1234567890123"},
      {"the enumerations' type", enumType, [](const TZelDataType* t, TZelDataValue& v) { t->SetInteger(v, 2); },
       u"2"},
      {"short ansi string", TZelDataType::GetStringType(ctString, true, 6, String(), 20),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetWideString(v, u"abc"); }, u"abc"},
      {"wide string, not nullable", TZelDataType::GetStringType(ctWideString, false, 6, String(), 20),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetWideString(v, u"xy"); }, u"xy"},
      {"wide string at level 5", TZelDataType::GetStringType(ctWideString, true, 5, String(), 10),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetWideString(v, u"q"); }, u"q"},
      {"null at level 5", TZelDataType::GetStringType(ctWideString, true, 5, String(), 10),
       [](const TZelDataType* t, TZelDataValue& v) { t->SetNull(v); }, u"<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrcProgram p;
    {
      // The source value lives only in this block, so the read-back depends on nothing but the
      // program's bytes.
      langtest::Val v(c.Type);
      c.Set(c.Type, v.Value());
      p.AppendLiteralValue(c.Type, v.Value());
    }
    // The p-code 77 behind the literal shows the reader stopped exactly at the literal's end.
    p.AppendPCode(77);
    TVrcProgram run(p.TokenStream());
    int32_t pos = 1;
    // An exception is reported as a failure with its message instead of ending the test, so every
    // case runs.
    try {
      ASSERT_EQ(run.ExtractPCode(pos), TVrcProgram::kLiteralPCode);
      const TZelDataType* type = run.ExtractLiteralType(pos);
      langtest::Val v(type);
      run.ExtractLiteral(pos, type, v.Value());
      EXPECT_EQ(langtest::Show(type, v.Value()), c.Shown);
      EXPECT_EQ(run.ExtractPCode(pos), 77);
      EXPECT_EQ(pos, run.Size() + 1);
    } catch (const Exception& e) {
      ADD_FAILURE() << os::StringToUtf8(e.Message());
    }
  }
}

TEST_F(VrcProgramTest, LiteralsWithoutAnInlineFormAreRefused) {
  TVrcProgram p;
  langtest::Val blob(TZelDataType::GetDataType(ctBlob, true, 6));
  // A blob has no inline literal form; read from code, such a literal is refused as a defect
  // program.
  EXPECT_THROW(p.AppendLiteralValue(blob.Type(), blob.Value()), EKxPreconditionFailed);
  // Codes no literal is read back as: a reader would find the program defect.
  langtest::Val guid(TZelDataType::GetDataType(ctGuid, true, 6));
  EXPECT_THROW(p.AppendLiteralValue(guid.Type(), guid.Value()), EKxPreconditionFailed);
  const TZelDataType* memo = TZelDataType::GetStringType(ctWideMemo, true, 6, String(), 0);
  EXPECT_THROW(p.AppendStringLiteral(memo, u"a", true), EKxPreconditionFailed);
  // None of the refused appends left a byte behind.
  EXPECT_EQ(p.Size(), 0);
}

TEST_F(VrcProgramTest, Units) {
  TVrcProgram p;
  // A new program has no active unit.
  EXPECT_EQ(p.ActiveModule(), nullptr);
  EXPECT_EQ(p.ActiveJob(), nullptr);
  auto module = std::make_unique<TVrcModule>(u"Kunden", u"kunden.vrc");
  module->AddProcedure(std::make_unique<TVrcProcedure>(1, u"Run", nullptr, TVrcProcedureAttributes(), u""));
  TVrcModule* m = module.get();
  // Adding a module makes it the active unit, with its first procedure active.
  p.AddUnit(std::move(module));
  EXPECT_EQ(p.ActiveModule(), m);
  EXPECT_EQ(p.ActiveProcedure(), m->GetProcedure(0));
  EXPECT_EQ(p.ActiveJob(), nullptr);

  auto job = std::make_unique<TVrcJob>(u"Liste", u"liste.vrj");
  TVrcJob* j = job.get();
  // Adding a job makes it the active unit and leaves no active module or procedure; its active
  // area stays null until it has a band.
  p.AddUnit(std::move(job));
  EXPECT_EQ(p.ActiveModule(), nullptr);
  EXPECT_EQ(p.ActiveProcedure(), nullptr);
  EXPECT_EQ(p.ActiveJob(), j);
  EXPECT_EQ(p.ActiveArea(), nullptr);
  j->AddBand(std::make_unique<TVrcBand>(takData, 10));
  EXPECT_EQ(p.ActiveArea(), j->GetBand(0));

  EXPECT_EQ(p.UnitCount(), 2);
  // FindUnit ignores case and answers the index in the order of adding, or -1 for an unknown name.
  EXPECT_EQ(p.FindUnit(u"LISTE"), 1);
  EXPECT_EQ(p.FindUnit(u"kunden"), 0);
  EXPECT_EQ(p.FindUnit(u"Andere"), -1);
  EXPECT_EQ(p.GetModule(0), m);
  // GetModule answers nullptr where the unit at that index is a job.
  EXPECT_EQ(p.GetModule(1), nullptr);
}

}  // namespace
