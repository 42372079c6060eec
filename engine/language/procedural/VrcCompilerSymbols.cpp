// The compiler's editor services: where a name at a position is defined,
// and which names may stand at a position. Both compile the text as usual:
// the first listens to the references the compile reports, the second lets
// the compile stop at the position and reads what the error there expected.
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxCollation.h"
#include "engine/language/procedural/VrcCompiler.h"

using namespace zel;

namespace {

// A member without languages of its own is offered in every language.
bool IsVisible(const TVrcProcedure* Member, TVrcLanguages Languages) {
  return Member->Languages().Empty() || !(Member->Languages() * Languages).Empty();
}

void AddMembers(const TVrcClass* Class, bool Static, TVrcLanguages Languages, std::vector<String>& Symbols) {
  if (!Class) return;
  for (int i = 0; i < Class->MemberCount(); ++i) {
    const TVrcProcedure* member = Class->GetMember(i);
    if (member->Attributes().Contains(cmaStatic) == Static && IsVisible(member, Languages))
      Symbols.push_back(member->Name());
  }
}

}  // namespace

int32_t TVrcCompiler::FindSymbolDefinition(TVrcUnitList& Units, const String& SearchPath, String& UnitFound,
                                           const String& UnitGiven, int32_t PositionGiven,
                                           TVrcDbEnvironment* Environment) {
  UnitFound.clear();
  int32_t found = 0;
  TVrcProgram scratch;
  TVrcSymbolReferencedProc saved = std::move(FOnSymbolReferenced);
  struct TRestore {
    TVrcCompiler& Compiler;
    TVrcSymbolReferencedProc& Saved;
    ~TRestore() { Compiler.FOnSymbolReferenced = std::move(Saved); }
  } restore{*this, saved};
  FOnSymbolReferenced = [&](TVrcModule* Module, int32_t Position, TVrcProcedure* Procedure, TVrcVariable* Variable,
                            const String& Name) {
    if (!Module || CompareTextCollated(Module->FilePath(), UnitGiven) != 0) return;
    if (PositionGiven < Position || PositionGiven >= Position + int32_t(Name.size())) return;
    if (Variable) {
      found = Variable->Address();
      UnitFound = Module->FilePath();
    } else if (const int i = Procedure ? Module->FindProcedure(Procedure->Name()) : -1;
               i >= 0 && Module->GetProcedure(i) == Procedure) {
      // Members of library classes are defined in no unit.
      found = Procedure->Address();
      UnitFound = Module->FilePath();
    }
  };
  Compile(Units, SearchPath, &scratch, Environment);
  return found;
}

void TVrcCompiler::RetrievePotentialSymbols(int32_t Line, int32_t Column, const TVrcUnitRecord& Unit,
                                            TVrcProgram* Program, TVrcDbEnvironment* Environment,
                                            std::vector<String>& Symbols, TVrcLanguages Languages) {
  Symbols.clear();
  TVrcUnitList units{Unit};
  TVrcProgram scratch;
  struct TUnbreak {
    TVrcScanner& Scanner;
    ~TUnbreak() { Scanner.SetBreakingSymbol(0, 0); }
  } unbreak{FScanner};
  FScanner.SetBreakingSymbol(Line, Column);
  try {
    Compile(units, String(), &scratch, Environment);
  } catch (const EVrcMemberExpected& e) {
    TVrcLibrary* library = Environment->VrcLibrary();
    if (!e.IsStatic()) return AddMembers(library->GetClass(e.ClassId()), false, Languages, Symbols);
    for (int id = 1; id <= library->EnumerationCount(); ++id)
      if (const TZelEnumType* enumeration = library->GetEnumeration(id)) Symbols.push_back(enumeration->Name());
    for (int u = 0; Program && u < Program->UnitCount(); ++u)
      if (const TVrcModule* module = Program->GetModule(u))
        for (int p = 0; p < module->ProcedureCount(); ++p) Symbols.push_back(module->GetProcedure(p)->Name());
    AddMembers(library->GetClass(e.ClassId()), true, Languages, Symbols);
    for (int id = 1; id <= library->MaxClassId(); ++id)
      if (const TVrcClass* cls = library->GetClass(id); cls && cls->IsDefault() && id != e.ClassId())
        AddMembers(cls, true, Languages, Symbols);
  } catch (const EVrcUnexpectedToken&) {
    throw EZelEngine(err::kExpressionSyntax, {String(u"An dieser Stelle wird keine Elementauswahl angeboten.")});
  }
}
