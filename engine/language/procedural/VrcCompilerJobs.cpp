// The compiler's print jobs: the main part and the bands in their fixed
// order, each a run of text items, line breaks, placeholders and dot
// commands, read in the scanner's format mode.
//
// A placeholder or a dot command is read in program mode and hands back to
// the format mode right after its last character: after the ")" of
// "$( ... )", after the name of "$name", after the line break that ends a
// dot command. So text that follows is never taken for code.
#include <iterator>

#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/procedural/VrcCompiler.h"

using namespace zel;

namespace {

// P-codes of print jobs (the machine defines them).
enum : uint16_t {
  pcJobPushLocalRef = 3,
  pcJobPushParameterRef = 5,
  pcJobPushModuleVar = 6,
  pcJobCallUser = 11,
  pcJobCallBuiltIn = 12,
  pcDotProcedure = 13,
  pcJobReturn = 16,
  pcJobEmptySlot = 28,
  pcFontDefinition = 30,
  pcSetFont = 31,
  pcOutput = 34,
  pcLineBreak = 35,
};

// The bands, each optional, in the only order they may come.
struct TBandKeyword {
  TVrcTokenType Token;
  TVrcBandKind Kind;
};
// CompileJob searches this table only forward from the last band it took, so bands must follow
// this order. For example, after "data" (index 2) the search for "header" starts at index 3, runs
// off the end at 5 and throws.
constexpr TBandKeyword kBands[] = {
    {tptPrologue, takPrologue}, {tptHeader, takPageHeader}, {tptData, takData},
    {tptFooter, takPageFooter}, {tptEpilogue, takEpilogue},
};

// Matches all five keywords whatever their order, so CompileJobPart stops at any band word and
// CompileJob alone enforces the order.
bool IsBandKeyword(TVrcTokenType Token) {
  for (const TBandKeyword& band : kBands)
    if (band.Token == Token) return true;
  return false;
}

const TZelDataType* JobStringType() { return TZelDataType::GetVelmoPLDataType(ctWideString); }
const TZelDataType* JobIntegerType() { return TZelDataType::GetVelmoPLDataType(ctBigInt); }

// A font or dot-command word: a name or a number as written.
bool IsWord(TVrcTokenType Token, const String& Text) {
  // A numeric literal counts as a word; so does any token whose text starts with a letter, unless
  // it is a string literal.
  return Token == tptNumericLiteral || (!Text.empty() && IsVrcLetter(Text.front()) && Token != tptStringLiteral);
}

}  // namespace

void TVrcCompiler::CompileJob() {
  TVrcJob* job = FProgram->ActiveJob();
  // Code addresses are 1-based: the job starts at the next p-code to be appended.
  job->SetAddress(FProgram->Size() + 1);
  FScanner.ReadNextFormat();
  // Only the main part compiles with BeforeBands true, which is what lets .font appear there and
  // nowhere else.
  CompileJobPart(true);
  size_t next = 0;
  // CompileJobPart returns only at the end of the text or on a band keyword, so each pass here
  // begins at a band keyword.
  while (Token() != tptNone) {
    while (next < std::size(kBands) && kBands[next].Token != Token()) ++next;
    if (next == std::size(kBands)) throw FScanner.CreateUnexpectedTokenException(u"prologue");
    // The rest of the keyword's line is skipped, so the band's first item is on the next line.
    FScanner.ReadToNewLine();
    job->AddBand(std::make_unique<TVrcBand>(kBands[next].Kind, FProgram->Size() + 1));
    // Moving past the band just taken means the same band cannot come twice.
    ++next;
    FScanner.ReadNextFormat();
    CompileJobPart(false);
  }
}

void TVrcCompiler::CompileJobPart(bool BeforeBands) {
  for (;;) {
    const TVrcTokenType token = Token();
    if (token == tptNone || IsBandKeyword(token)) break;
    switch (token) {
      case tptText:
        // Text goes out like a placeholder without a width: the string, width 0, output,
        // justification 0.
        FProgram->AppendStringLiteral(JobStringType(), FScanner.CurrentTokenString(), true);
        FProgram->AppendInt64Value(JobIntegerType(), true, 0);
        FProgram->AppendPCode(pcOutput);
        FProgram->AppendWord(0);
        FScanner.ReadNextFormat();
        break;
      case tptNewLine:
        FProgram->AppendPCode(pcLineBreak);
        FScanner.ReadNextFormat();
        break;
      case tptOutputFormat: CompilePlaceholder(); break;
      case tptFont: CompileFontDefinition(BeforeBands); break;
      case tptSetFont: CompileSetFont(); break;
      case tptDottedIdentifier: CompileDotCommand(); break;
      default: FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptPrologue);
    }
  }
  // The main part and each band end in their own return, so each band address starts a
  // self-contained run.
  FProgram->AppendPCode(pcJobReturn);
}

// .name number {"," name number}: each number goes to its dot procedure.
void TVrcCompiler::CompileDotCommand() {
  for (;;) {
    const String name = FScanner.CurrentTokenString();
    const int number = FEnvironment->FindDotProcedure(name);
    // A number of zero or below means the name is not a known dot procedure.
    if (number <= 0) FScanner.UnexpectedToken(name, tptIdentifier);
    Report(FScanner.CurrentTokenPosition(), FEnvironment->VrcLibrary()->GetDotProcedure(number), nullptr, name);
    // Reads the argument in program mode; CurrentInteger takes its value for the push below.
    FScanner.ReadNextToken(true);
    FProgram->AppendInt64Value(JobIntegerType(), true, CurrentInteger());
    FProgram->AppendPCode(pcDotProcedure);
    EmitIndex(FEnvironment->VrcLibrary()->DotCallNumber(number));
    // After the number, only a comma continues the command; any other token ends it and must be
    // the line end.
    FScanner.ReadNextToken(true);
    if (Token() != tptComma) break;
    FScanner.ReadNextToken(true);
    // A name after a comma is a plain identifier, not a dotted one.
    FScanner.CheckTokenType(tptIdentifier);
  }
  EndDotCommandLine();
}

// .font id = face [, size] {, attribute}: the face is the text up to the
// next comma, without the blanks around it.
void TVrcCompiler::CompileFontDefinition(bool BeforeBands) {
  // Only the main part passes true, so a font defined in any band is refused.
  if (!BeforeBands) throw Exception(u"Font muss vor dem Prolog kommen.");
  FScanner.ReadNextToken(true);
  const String id = FScanner.CurrentTokenString();
  if (!IsWord(Token(), id)) FScanner.UnexpectedToken(id, tptIdentifier);
  FScanner.ReadNextToken(true);
  FScanner.CheckTokenType(tptEqual);
  // The face is raw text up to the comma, so it may contain blanks, as in "Courier New".
  FScanner.ReadToChar(u',');
  const String face = os::Trim(FScanner.CurrentTokenString());
  // Defaults: size 10, and no bold, italic or underline.
  int64_t size = 10;
  bool bold = false, italic = false, underline = false;
  FScanner.ReadNextToken(true);
  if (Token() == tptComma) {
    FScanner.ReadNextToken(true);
    bool more = true;
    // A size may come only as the first item after the face; after that, every item must be a
    // name.
    if (Token() == tptNumericLiteral) {
      size = CurrentInteger();
      FScanner.ReadNextToken(true);
      more = Token() == tptComma;
      if (more) FScanner.ReadNextToken(true);
    }
    while (more) {
      const String word = FScanner.CurrentTokenString();
      if (!IsWord(Token(), word) || Token() == tptNumericLiteral) FScanner.UnexpectedToken(word, tptIdentifier);
      const auto is = [&](const char16_t* w) { return CompareTextCollated(word, w) == 0; };
      // Each match is collated, so "Bold" works as well as "bold". A word that matches none of
      // these sets nothing and raises no error. For example, ".font h = Arial, 12, b, u" gives
      // size 12, bold and underline.
      if (is(u"u") || is(u"underline")) underline = true;
      else if (is(u"k") || is(u"i") || is(u"italic")) italic = true;
      else if (is(u"f") || is(u"b") || is(u"bold")) bold = true;
      FScanner.ReadNextToken(true);
      more = Token() == tptComma;
      if (more) FScanner.ReadNextToken(true);
    }
  }
  if (Token() != tptNewLine && Token() != tptNone) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptNewLine);
  FProgram->AppendStringLiteral(JobStringType(), id, true);
  FProgram->AppendStringLiteral(JobStringType(), face, true);
  // The machine receives six values in this order: id, face, size, bold, italic and underline.
  for (const int64_t value : {size, int64_t(bold), int64_t(italic), int64_t(underline)})
    FProgram->AppendInt64Value(JobIntegerType(), true, value);
  FProgram->AppendPCode(pcFontDefinition);
  FScanner.ReadNextFormat();
}

void TVrcCompiler::CompileSetFont() {
  FScanner.ReadNextToken(true);
  const String id = FScanner.CurrentTokenString();
  if (!IsWord(Token(), id)) FScanner.UnexpectedToken(id, tptIdentifier);
  // The font id follows as an inline operand of the p-code; it is not pushed as a value.
  FProgram->AppendPCode(pcSetFont);
  FProgram->AppendString(id);
  FScanner.ReadNextToken(true);
  EndDotCommandLine();
}

void TVrcCompiler::EndDotCommandLine() {
  if (Token() != tptNewLine && Token() != tptNone) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptNewLine);
  // Switching to format mode only after the line break keeps the following text from being read as
  // code.
  FScanner.ReadNextFormat();
}

// "$(" item {item} ")" or "$name", each written right after the "$".
void TVrcCompiler::CompilePlaceholder() {
  const int32_t dollar = FScanner.CurrentTokenPosition();
  ReadNext();
  // The token must begin directly after the "$": with "$ (x)", the blank puts "(" at dollar + 2,
  // and it is refused.
  if (FScanner.CurrentTokenPosition() != dollar + 1) FScanner.UnexpectedToken(FScanner.CurrentTokenString(), tptIdentifier);
  if (Token() == tptLeftParenthesis) {
    ReadNext();
    // At least one item is read. Each item writes its own output, and the loop ends only at ")".
    do CompilePlaceholderItem();
    while (Token() != tptRightParenthesis);
  } else {
    CompileNamePlaceholder();
  }
  // Format mode resumes right after ")" or the name, without any program-mode read past it.
  FScanner.ReadNextFormat();
}

// expression [(":" | LJust | CJust | RJust) width]; then the output.
void TVrcCompiler::CompilePlaceholderItem() {
  CompileExpression();
  TypedValue();
  uint16_t justification = 0;
  int64_t width = 0;
  bool justified = true;
  // Justification codes: ":" gives 0, LJust 1, CJust 2 and RJust 3. With no marker, both the code
  // and the width stay 0.
  switch (Token()) {
    case tptColon: justification = 0; break;
    case tptLForm: justification = 1; break;
    case tptCForm: justification = 2; break;
    case tptRForm: justification = 3; break;
    default: justified = false;
  }
  if (justified) {
    ReadNext();
    TZelDataValue value;
    const TZelDataType* type = nullptr;
    // The width must be a literal that parses as a ctBigInt; a decimal such as 5.5 fails the check
    // below.
    if (Token() != tptNumericLiteral) throw Exception(u"WrongType");
    try {
      LiteralFromText(FScanner.CurrentTokenString(), value, type);
    } catch (const EZelEngine&) {
      throw Exception(u"WrongType");
    }
    TZelValueGuard guard(type);
    guard.Value = value;
    if (type->ColumnType() != ctBigInt) throw Exception(u"WrongType");
    width = type->GetInteger(guard.Value);
    ReadNext();
  }
  FProgram->AppendInt64Value(JobIntegerType(), true, width);
  FProgram->AppendPCode(pcOutput);
  FProgram->AppendWord(justification);
}

// "$name": a parameter or local, a module procedure, a module variable or a
// static member, taken without arguments; the text goes on right after the
// name, so the scanner does not read past it.
void TVrcCompiler::CompileNamePlaceholder() {
  const String name = FScanner.CurrentTokenString();
  const int32_t position = FScanner.CurrentTokenPosition();
  if (Token() != tptIdentifier) FScanner.UnexpectedToken(name, tptIdentifier);
  const auto pushVariable = [&](uint16_t PCode, int Index, TVrcVariable* Variable, TVrcProcedure* Procedure) {
    Report(position, Procedure, Variable, name);
    FProgram->AppendPCode(PCode);
    EmitIndex(Index);
    EmitIndex(0);
    // Setting the last data type lets TypedValue, after the branches, see this value's type.
    FLastDataType = Variable->DataType();
  };
  TVrcModule* module = ActiveModule();
  uint16_t classId = FActiveClassId;
  // This looks up a static member of the active class ahead of time; -1 means none or no active
  // class.
  int member = FActiveClassId ? FEnvironment->FindStaticProcedure(FActiveClassId, name) : -1;
  // Search order: parameter, local, module procedure, module variable, then a static procedure.
  if (FActiveProcedure && FActiveProcedure->FindParameter(name) >= 0) {
    const int i = FActiveProcedure->FindParameter(name);
    pushVariable(pcJobPushParameterRef, i, FActiveProcedure->GetParameter(i), FActiveProcedure);
  } else if (FActiveProcedure && FActiveProcedure->FindLocalVariable(name) >= 0) {
    const int i = FActiveProcedure->FindLocalVariable(name);
    pushVariable(pcJobPushLocalRef, i, FActiveProcedure->GetLocalVariable(i), FActiveProcedure);
  } else if (module && module->FindProcedure(name) >= 0) {
    const int i = module->FindProcedure(name);
    TVrcProcedure* procedure = module->GetProcedure(i);
    Report(position, procedure, nullptr, name);
    // No arguments can be written after "$name", so every parameter must get its default.
    EmitDefaultArguments(procedure);
    FProgram->AppendPCode(pcJobCallUser);
    // The unit being compiled was added last, so its number equals the unit count.
    EmitIndex(FProgram->UnitCount());
    EmitIndex(i);
    FLastDataType = procedure->ResultType();
  } else if (module && module->FindGlobalVariable(name) >= 0) {
    const int i = module->FindGlobalVariable(name);
    pushVariable(pcJobPushModuleVar, i, module->GetVariable(i), nullptr);
  } else if (member >= 0 || FEnvironment->FindStaticDefaultProcedure(name, classId, member)) {
    const TVrcProcedure* procedure = LibraryClass(classId)->GetMember(member);
    Report(position, LibraryClass(classId)->GetMember(member), nullptr, name);
    FProgram->AppendPCode(pcJobEmptySlot);
    EmitDefaultArguments(procedure);
    FProgram->AppendPCode(pcJobCallBuiltIn);
    EmitIndex(classId);
    EmitIndex(LibraryClass(classId)->CallIndex(member));
    FLastDataType = procedure->ResultType();
  } else {
    FScanner.UnexpectedToken(name, tptIdentifier);
  }
  TypedValue();
  FProgram->AppendInt64Value(JobIntegerType(), true, 0);
  FProgram->AppendPCode(pcOutput);
  FProgram->AppendWord(0);
}

void TVrcCompiler::EmitDefaultArguments(const TVrcProcedure* Procedure) {
  for (int i = 0; i < Procedure->ParameterCount(); ++i) {
    const TVrcParameter* parameter = Procedure->GetParameter(i);
    // This throws at the first required parameter. A procedure with no parameters emits nothing.
    if (!parameter->IsOptional()) throw Exception(u"Not enough parameters");
    EmitDefault(parameter->DataType());
  }
}
