// The system and IO library of the procedural language: what a program may
// call without declaring it. `InitVrcSystem` fills the process's library at
// start-up, in a fixed order that gives the classes their ids:
//   1 "Object", 2 "Cursor", 3 "Database" (default, "ReadRec"), 4 "File"
//   (the file-object members), 5 "System", 6 "String" and 7 "IO" (default
//   classes of static procedures), 8-13 the array classes of the six element
//   types ("__StringArray" with "Clear");
// then the enumerations "FileType" / "DateiTyp" and "FileAccess" /
// "DateiZugriff" and the five margin dot procedures. Every name is
// registered in English and, where it has one, its German twin follows it
// directly with the same id; the languages only steer code completion.
//
// Calling protocol of every built-in here: the result slot (and for a
// member the object) lies below the arguments; the procedure leaves just the
// slot, holding its result or empty.
//
// The IO procedures and the file members reach the host: they ask the
// context's gate (engine error 34, see VrcFile.h). "Seite", "Zeile" and the
// dot procedures act on the printout of the job being printed; outside a
// job they raise engine error 187.
#pragma once

#include "engine/language/procedural/VrcLibrary.h"

// A static procedure of "System", "String" or "IO" (or the array member
// "Clear"), run by its id.
class TVrcSystemProcedure : public TVrcBuiltInProcedure {
 public:
  TVrcSystemProcedure(uint16_t AId, const String& AName, const TZelDataType* AResultType,
                      TVrcProcedureAttributes AAttributes, const String& ADescription);
  void ExecuteStatic(TVrcContext& Context, const TVrcClass* VrcClass, TVrcValueStack& Stack) override;
  // "Clear" on a string array: every element the empty text.
  void ExecuteNonStatic(TVrcContext& Context, TVrcValueStack& Stack) override;
};

// A member of file objects, run by its id.
class TVrcFileProcedure : public TVrcBuiltInProcedure {
 public:
  using TVrcBuiltInProcedure::TVrcBuiltInProcedure;
  void ExecuteNonStatic(TVrcContext& Context, TVrcValueStack& Stack) override;
};

// "ReadRec"(Cur, RecNo) of the class "Database": the cursor's accessor to
// that record.
class TVrcReadRecProcedure : public TVrcBuiltInProcedure {
 public:
  using TVrcBuiltInProcedure::TVrcBuiltInProcedure;
  void ExecuteStatic(TVrcContext& Context, const TVrcClass* VrcClass, TVrcValueStack& Stack) override;
};

// Fills Library (the process's one at start-up) when it holds no class yet.
void InitVrcSystem(TVrcLibrary& Library);
