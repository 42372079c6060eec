/*
 * Implements the procedural library's built-in procedures and registers them in the library at
 * start-up. TVrcSystemProcedure, TVrcFileProcedure and TVrcReadRecProcedure each dispatch on their
 * id. They read arguments from the top of the value stack, write any result into the empty slot
 * below the arguments (below the object, for members) and then pop so that this slot is left on
 * top. InitVrcSystem fills a library once: first the FileType and FileAccess enumerations, then
 * the Object, Cursor, Database, File, System, String, IO and array classes, then the dot
 * procedures. Each parameter list and result type is parsed against the library as it grows, so a
 * type must be registered before any row names it.
 */
#include "engine/language/procedural/VrcSystem.h"

#include <cmath>
#include <vector>

#include "engine/foundation/services/ZelCommon.h"
#include "engine/foundation/services/ZelMessages.h"
#include "engine/foundation/text/KxStrUtils.h"
#include "engine/foundation/values/KxDateUtils.h"
#include "engine/language/expressions/ZelDataFuncs.h"
#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcContext.h"
#include "engine/language/procedural/VrcDatabaseClasses.h"
#include "engine/language/procedural/VrcDotProcedure.h"
#include "engine/language/procedural/VrcFile.h"
#include "engine/language/procedural/VrcPrintout.h"

using namespace zel;

namespace {

// Procedure ids.
enum : uint16_t {
  idAbs = 1, idSin = 2, idCos = 3, idArcTan = 4, idLog = 5, idSqrt = 6, idInt = 7, idFrac = 8, idFloor = 9,
  idCeil = 10, idHeute = 11, idJetzt = 12, idNow = 15, idSeite = 17, idStr = 18, idToday = 19, idZeile = 20,
  idMonth = 21, idRound = 22, idCombineDateTime = 23, idDB = 50,
  idOpenFile = 101, idCreateFile = 102, idFileExists = 105, idDirectoryExists = 106, idEraseFile = 107,
  idEraseDirectory = 108, idCreateDirectory = 109,
  idLength = 201, idUpper = 202, idExchange = 203, idFillStr = 204, idHexStr = 205, idLower = 206, idLTrim = 207,
  idRightStr = 208,
};
// File member ids are read only by TVrcFileProcedure, so they may overlap the static ids above.
enum : uint16_t { idIsEndOfFile = 1, idReadLine = 2, idReadChar = 3, idWriteString = 4, idWriteLine = 5, idClose = 6 };
// Clear shares 1 with idAbs in TVrcSystemProcedure; the two stay apart because Clear is registered
// non-static and runs through ExecuteNonStatic, while Abs runs through ExecuteStatic.
enum : uint16_t { idClear = 1 };

// The language's data type for a type code; it types every result slot and every array element
// type below.
const TZelDataType* PL(int16_t Code) { return TZelDataType::GetVelmoPLDataType(Code); }

// The arguments of a call: argument i (0-based) of n lies at i - n.
struct TArgs {
  TVrcValueStack& Stack;
  int N;
  // With N = 3, argument 0 sits at -3 and argument 2 at -1, the top of the stack.
  TZelArg operator[](int I) const { return {Stack.GetStackDataValue(I - N), Stack.GetStackDataType(I - N)}; }
  bool IsNull(int I) const {
    const TZelArg a = (*this)[I];
    // A missing type counts as null, just as a null value does.
    return !a.Type || a.Type->IsNull(a.Value);
  }
  String Text(int I) const {
    String s;
    // A null argument gives the empty text.
    if (!IsNull(I)) (*this)[I].Type->GetWideString((*this)[I].Value, s);
    return s;
  }
  // Unlike Text and Integer, this does no null test; Sin, Sqrt and Str test IsNull before calling
  // it.
  double Real(int I) const { return (*this)[I].Type->GetDouble((*this)[I].Value); }
  // Null reads as 0, so a null FileType fails KindOf and a null Access is passed as 0.
  int64_t Integer(int I) const { return IsNull(I) ? 0 : (*this)[I].Type->GetInteger((*this)[I].Value); }
};

// The result slot below N arguments, typed with Type.
TZelResult Slot(TVrcValueStack& Stack, int N, const TZelDataType* Type) {
  // With N = 2 arguments at -2 and -1, the result slot is -3; it is replaced by an empty value of
  // Type and answered with that type.
  return {Stack.ReplaceEmptyStackItem(-(N + 1), Type), Type};
}

void SetText(TVrcValueStack& Stack, int N, const String& Text) {
  const TZelResult r = Slot(Stack, N, PL(ctWideString));
  r.Type->SetWideString(r.Value, Text);
}

void SetBoolean(TVrcValueStack& Stack, int N, bool Value) {
  const TZelResult r = Slot(Stack, N, PL(ctBoolean));
  // True and false are stored as the integers 1 and 0.
  r.Type->SetInteger(r.Value, Value ? 1 : 0);
}

void SetReal(TVrcValueStack& Stack, int N, double Value) {
  const TZelResult r = Slot(Stack, N, PL(ctFloat));
  r.Type->SetDouble(r.Value, Value);
}

TVrcPrintout& CurrentPrintout(TVrcContext& Context) {
  TVrcPrintout* printout = Context.Printout();
  // Page and line numbers only exist inside a print job; elsewhere this raises kNotSupported with
  // the reason as its text.
  if (!printout) throw EZelEngine(err::kNotSupported, {String(u"outside a print job")});
  return *printout;
}

const TVrcClass* LibraryClass(TVrcContext& Context, const String& EnglishName) {
  TVrcLibrary* library = Context.VrcLibrary();
  // Looks the class up by its English name, whatever the languages of the running code; a missing
  // library or class raises kInvalidObjectReference.
  const TVrcClass* cls = library ? library->GetClass(library->FindClass(EnglishName, {tlnEnglish})) : nullptr;
  if (!cls) throw EZelEngine(err::kInvalidObjectReference, {});
  return cls;
}

// The FileType value as a file kind: Oem 1 .. Binary 4.
TVrcFileKind KindOf(int64_t FileType, const String& Path) {
  // Values outside 1..4 raise kCannotOpenFile with the path; e.g. Unicode (3) becomes
  // TVrcFileKind(2).
  if (FileType < 1 || FileType > 4) throw EZelEngine(err::kCannotOpenFile, {Path});
  return TVrcFileKind(FileType - 1);
}

void SetFile(TVrcValueStack& Stack, int N, TVrcFileObject* File) {
  const auto* cls = File->MyClass();
  // The slot is typed with the file's own class before the object is stored in it.
  cls->SetObject(Stack.ReplaceEmptyStackItem(-(N + 1), cls), File);
}

}  // namespace

// ---- system, string and IO procedures ------------------------------------------------------------

TVrcSystemProcedure::TVrcSystemProcedure(uint16_t AId, const String& AName, const TZelDataType* AResultType,
                                         TVrcProcedureAttributes AAttributes, const String& ADescription)
    : TVrcBuiltInProcedure(AId, AName, AResultType, AAttributes, ADescription) {}

void TVrcSystemProcedure::ExecuteStatic(TVrcContext& Context, const TVrcClass*, TVrcValueStack& Stack) {
  // n is the registered parameter count, which fixes where each argument and the result slot sit.
  const int n = ParameterCount();
  const TArgs a{Stack, n};
  // Types the result slot with the code's PL type, so the Calc function called next writes into a
  // slot of the declared result type.
  const auto result = [&](int16_t Code) { return Slot(Stack, n, PL(Code)); };
  switch (Id()) {
    case idAbs: CalcAbs(a[0], result(ctFloat)); break;
    case idSin: {
      const TZelResult r = result(ctFloat);
      // A null argument gives a null result instead of reading a double.
      if (a.IsNull(0))
        r.Type->SetNull(r.Value);
      else
        r.Type->SetDouble(r.Value, std::sin(a.Real(0)));
      break;
    }
    case idCos: CalcCos(a[0], result(ctFloat)); break;
    case idArcTan: CalcArcTan(a[0], result(ctFloat)); break;
    case idLog: CalcLog(a[0], result(ctFloat)); break;
    case idSqrt: {
      double x = 0;
      // A null argument and any exception while reading the value are both reported as
      // kValueOutOfRange naming Sqrt.
      try {
        if (a.IsNull(0)) throw EZelEngine(err::kValueOutOfRange, {String(u"Sqrt")});
        x = a.Real(0);
      } catch (const std::exception&) {
        throw EZelEngine(err::kValueOutOfRange, {String(u"Sqrt")});
      }
      // Written as !(x >= 0) so that NaN is refused along with negatives.
      if (!(x >= 0)) throw EZelEngine(err::kValueOutOfRange, {String(u"Sqrt")});
      SetReal(Stack, n, std::sqrt(x));
      break;
    }
    case idInt: CalcInt(a[0], result(ctFloat)); break;
    case idFrac: CalcFrac(a[0], result(ctFloat)); break;
    case idFloor: CalcFloor(a[0], result(ctFloat)); break;
    case idCeil: CalcCeiling(a[0], result(ctFloat)); break;
    case idRound: CalcRound(a[0], a[1], result(ctFloat)); break;
    // Null gives the empty text rather than a formatted zero.
    case idStr: SetText(Stack, n, a.IsNull(0) ? String() : FloatToStrStd(a.Real(0))); break;
    case idSeite: SetText(Stack, n, os::IntToStr(CurrentPrintout(Context).CurrentPageNo())); break;
    case idZeile: SetText(Stack, n, os::IntToStr(CurrentPrintout(Context).CurrentLineNo())); break;
    // Heute and Jetzt answer text, while Today and Now below answer typed date and time values.
    case idHeute: SetText(Stack, n, PackedDateToStr(TodayPackedDate())); break;
    case idJetzt: SetText(Stack, n, TimeMsToStr(int32_t(CurrentTimeTicks() / 10000), 2)); break;
    case idToday: {
      const TZelResult r = result(ctDate);
      r.Type->SetDate(r.Value, TodayPackedDate());
      break;
    }
    case idNow: {
      const TZelResult r = result(ctTime);
      r.Type->SetTime(r.Value, CurrentTimeTicks());
      break;
    }
    case idMonth: CalcMonthOfDate(a[0], result(ctBigInt)); break;
    case idCombineDateTime: CalcCombineDateTime(a[0], a[1], result(ctTimeStamp)); break;
    case idDB: {
      // The host's database of this context; else an empty reference.
      TVrcObject* database = Context.Database();
      // With a database, its own class types the slot, so a subclass keeps its type; without one,
      // the library's Database class types the null reference.
      const TVrcClass* cls = database ? database->MyClass() : LibraryClass(Context, u"Database");
      cls->SetObject(Stack.ReplaceEmptyStackItem(-(n + 1), cls), database);
      break;
    }
    case idLength: CalcLength(a[0], result(ctBigInt)); break;
    case idUpper: CalcUpper(a[0], result(ctWideString)); break;
    case idLower: CalcLower(a[0], result(ctWideString)); break;
    case idExchange: CalcExchange(a[0], a[1], a[2], result(ctWideString)); break;
    case idFillStr: CalcFillStr(a[0], a[1], a[2], result(ctWideString)); break;
    case idHexStr: CalcHexStr(a[0], a[1], result(ctWideString)); break;
    // Only spaces are trimmed, and only at the left.
    case idLTrim: SetText(Stack, n, TrimLeftChar(a.Text(0), u' ')); break;
    case idRightStr: CalcRightStr(a[0], a[1], result(ctWideString)); break;
    case idOpenFile: {
      const String path = a.Text(0);
      // The kind is checked before the File class is looked up or any file is touched.
      const TVrcFileKind kind = KindOf(a.Integer(1), path);
      SetFile(Stack, n,
              TVrcFileObject::OpenFile(Context, LibraryClass(Context, u"File"), path, kind, int(a.Integer(2))));
      break;
    }
    case idCreateFile: {
      const String path = a.Text(0);
      const TVrcFileKind kind = KindOf(a.Integer(1), path);
      // CreateFile takes no access argument, unlike OpenFile.
      SetFile(Stack, n, TVrcFileObject::CreateFile(Context, LibraryClass(Context, u"File"), path, kind));
      break;
    }
    case idCreateDirectory: TVrcFileObject::CreateDirectory(Context, a.Text(0)); break;
    case idEraseFile: TVrcFileObject::EraseFile(Context, a.Text(0)); break;
    // Any nonzero WithContent counts as true.
    case idEraseDirectory: TVrcFileObject::EraseDirectory(Context, a.Text(0), a.Integer(1) != 0); break;
    case idFileExists: SetBoolean(Stack, n, TVrcFileObject::FileExists(Context, a.Text(0))); break;
    case idDirectoryExists: SetBoolean(Stack, n, TVrcFileObject::DirectoryExists(Context, a.Text(0))); break;
    // Unknown ids do nothing but still pop their arguments.
    default: break;
  }
  // Pops the n arguments so the result slot below them is left on top.
  Stack.Pop(n);
}

void TVrcSystemProcedure::ExecuteNonStatic(TVrcContext& Context, TVrcValueStack& Stack) {
  // Every non-static procedure other than Clear, and a Clear marked static, gets the base class's
  // handling.
  if (Id() != idClear || Attributes().Contains(cmaStatic)) return TVrcBuiltInProcedure::ExecuteNonStatic(Context, Stack);
  // Clear has no parameters, so the array is the object on top of the stack; any other object is
  // only popped.
  if (auto* array = dynamic_cast<TVrcArrayObject*>(ObjectAt(Stack, -1))) {
    array->ClearElements();
    // Cleared elements are null; every one becomes the empty text.
    const TZelDataType* text = PL(ctWideString);
    // The guard holds the empty text that is written into every element.
    TZelValueGuard empty(text);
    text->SetWideString(empty.Value, String());
    const int dims = array->Dimension();
    // index is the position being written, starting at all zeros.
    std::vector<int64_t> index(size_t(dims), 0);
    TVrcValueStack indexes;
    // Visits every position like an odometer, the last dimension changing fastest: for 2
    // dimensions of Rank 1 the order is (0,0), (0,1), (1,0), (1,1); an array with no dimensions
    // visits none.
    for (bool more = dims > 0; more;) {
      // Each position is pushed as dims integers for SetElement and popped again right after.
      for (int64_t i : index) indexes.PushInteger(i);
      array->SetElement(indexes, 0, text, empty.Value, dims);
      indexes.Pop(dims);
      more = false;
      for (int d = dims - 1; d >= 0 && !more; --d) {
        // An index advances while it is below Rank(d), so its last value is Rank(d); past that it
        // resets to 0 and carries into the dimension to its left.
        if (index[size_t(d)] < array->Rank(d)) {
          ++index[size_t(d)];
          more = true;
        } else {
          index[size_t(d)] = 0;
        }
      }
    }
  }
  // Pops the array object; Clear has no result.
  Stack.Pop(1);
}

// ---- file members ----------------------------------------------------------------------------------

void TVrcFileProcedure::ExecuteNonStatic(TVrcContext& Context, TVrcValueStack& Stack) {
  // The file object lies below the n arguments, at -(n+1); e.g. WriteLine with n = 1 has the file
  // at -2 and its line at -1.
  const int n = ParameterCount();
  auto* file = dynamic_cast<TVrcFileObject*>(ObjectAt(Stack, -(n + 1)));
  if (!file) throw EZelEngine(err::kInvalidObjectReference, {});
  // A file object is the host's as much as the procedures that open one.
  Context.CheckHostIO();
  const TArgs a{Stack, n};
  // The result slot sits below the object, so Slot is given n + 1: for IsEndOfFile, with n = 0,
  // the file is at -1 and the result at -2.
  const int slot = n + 1;
  switch (Id()) {
    case idIsEndOfFile: SetBoolean(Stack, slot, file->IsEndOfFile()); break;
    case idReadLine: SetText(Stack, slot, file->ReadLine()); break;
    // A single character read is answered as a one-character text.
    case idReadChar: SetText(Stack, slot, String(1, file->ReadChar())); break;
    case idWriteString: file->WriteString(a.Text(0)); break;
    case idWriteLine: file->WriteLine(a.Text(0)); break;
    case idClose: file->Close(); break;
    default: break;
  }
  // Pops the arguments and the file object, leaving the result slot on top.
  Stack.Pop(n + 1);
}

// ---- ReadRec -------------------------------------------------------------------------------------------

void TVrcReadRecProcedure::ExecuteStatic(TVrcContext&, const TVrcClass*, TVrcValueStack& Stack) {
  const int n = ParameterCount();
  // The cursor is an argument, not the member's object.
  const auto* cls = dynamic_cast<const TVrcClass*>(Stack.GetStackDataType(-n));
  auto* cursor = cls ? dynamic_cast<TVrcCursorObject*>(static_cast<TVrcObject*>(cls->GetObject(Stack.GetStackDataValue(-n))))
                     : nullptr;
  if (!cursor) throw EZelEngine(err::kInvalidObjectReference, {});
  const TArgs a{Stack, n};
  // The second argument is the record number, read as 0 when null.
  cursor->ReadRecord(a.Integer(1));
  // Pops both arguments; ReadRec has no result.
  Stack.Pop(n);
}

// ---- registration ------------------------------------------------------------------------------------

namespace {

const TVrcLanguages kBoth{tlnEnglish, tlnGerman};
const TVrcLanguages kEnglish{tlnEnglish};
const TVrcLanguages kGerman{tlnGerman};

// The descriptions, by English name (a German twin carries its English
// one).
const char16_t* DescriptionOf(const String& Name) {
  static const struct {
    const char16_t* Name;
    const char16_t* Text;
  } kTexts[] = {
      {u"ReadRec", u"Reads the given record"},
      {u"IsEndOfFile", u"Returns true when the current file position is at its end."},
      {u"ReadLine", u"Reads a text line from the file."},
      {u"ReadChar", u"Reads a character from the file."},
      {u"WriteLine", u"Writes a text line to the file."},
      {u"WriteString", u"Writes a string to the file."},
      {u"Close", u"Closes the file."},
      {u"Str", u"Converts the number to a string."},
      {u"Seite", u"Indicates the current document page as a string."},
      {u"Zeile", u"Indicates the current document line as a string."},
      {u"Heute", u"Indicates the current date as a string."},
      {u"Jetzt", u"Indicates the current time of day as a string."},
      {u"Today", u"Indicates the current date."},
      {u"Now", u"Indicates the current time of day."},
      {u"Month", u"Extracts the month out of a date."},
      {u"CombineDateTime", u"Calculates the time stamp defined by a date and a time."},
      {u"Abs", u"Removes the sign from a number."},
      {u"Sin", u"Returns the sine of the argument in radians"},
      {u"Cos", u"Returns the cosine of a number."},
      {u"ArcTan", u"Returns the arc tangent of the number."},
      {u"Sqrt", u"Returns the square root of the argument"},
      {u"Log", u"Returns the natural log of the value."},
      {u"Int", u"Returns the integral part of the value."},
      {u"Frac", u"Returns the fractional part of X."},
      {u"Floor", u"Returns the greatest integral number less or equal to the argument."},
      {u"Ceil", u"Returns the least integral number greater or equal to the argument."},
      {u"Round", u"Rounds the value to the indicated number of digits."},
      {u"DB", u"Returns a reference to the default database."},
      {u"Length", u"Returns the number of characters in the string."},
      {u"Upper", u"Returns the string in upper case."},
      {u"Exchange", u"Replaces all occurences of Old in S by New."},
      {u"FillStr", u"Returns S filled up to length Length with Fill."},
      {u"HexStr", u"Returns the hexadecimal representation of a number."},
      {u"Lower", u"Returns the string in lowercase."},
      {u"LTrim", u"Returns the string without leading blanks."},
      {u"RightStr", u"Returns the right part of the string."},
      {u"OpenFile", u"Opens a file and returns the file object."},
      {u"CreateFile", u"Create a file and returns the file object."},
      {u"CreateDirectory", u"Creates a new directory including parent directories."},
      {u"EraseFile", u"Deletes a file."},
      {u"EraseDirectory", u"Deletes a directory including all its content."},
      {u"FileExists", u"Returns true if a file with the given name exists."},
      {u"DirectoryExists", u"Returns true if a directory with the given name exists."},
      {u"PO", u"Defines the size of the left margin."},
      {u"ML", u"Defines the size of the left margin."},
      {u"MT", u"Defines the size of the top margin."},
      {u"MR", u"Defines the size of the right margin."},
      {u"MB", u"Defines the size of the bottom margin."},
      {u"Clear", u"Sets all elements of the array to their default value."},
  };
  // A linear scan by exact name; a name missing from the table gets the empty description.
  for (const auto& t : kTexts)
    if (Name == t.Name) return t.Text;
  return u"";
}

// One registration row: a name in English and German (German empty when the
// name is English only, English empty for a German-only name), the
// parameter texts of both, the result type's name.
struct TRow {
  const char16_t* English;
  const char16_t* German;
  uint16_t Id;
  const char16_t* Parameters;         // nullptr: no parameter list
  const char16_t* GermanParameters;   // nullptr: as the English ones
  const char16_t* Result;             // "": none
  // When set, the procedure is registered once under the English name for both languages, and the
  // German fields are ignored.
  bool Both = false;                  // one name in both languages
};

class TRegistrar {
 public:
  // The environment spans the library in both languages, so parameter lists and result types may
  // name types in English or German, such as DateiTyp.
  explicit TRegistrar(TVrcLibrary& Library) : FEnvironment(&Library, nullptr) {
    FEnvironment.SetLanguages(kBoth);
  }

  const TZelDataType* Type(const String& Name) {
    // An empty result name gives a procedure with no result type.
    return Name.empty() ? nullptr : FCompiler.ParseDataType(Name, &FEnvironment);
  }

  template <class P>
  void Add(TVrcClass& Class, const TRow& Row, TVrcProcedureAttributes Attributes) {
    // A German-only row looks its description up by its German name, so the table carries Seite,
    // Zeile, Heute and Jetzt under those names.
    const String description = DescriptionOf(Row.English ? Row.English : Row.German);
    const auto one = [&](const char16_t* Name, const char16_t* Parameters, TVrcLanguages Languages) {
      auto p = std::make_unique<P>(Row.Id, Name, Type(Row.Result), Attributes, description);
      // A null parameter list leaves the procedure's parameters as constructed.
      if (Parameters) p->SetParameters(FCompiler.ParseParameterList(Parameters, &FEnvironment));
      p->SetLanguages(Languages);
      Class.AddProcedure(std::move(p));
    };
    if (Row.Both) return one(Row.English, Row.Parameters, kBoth);
    if (Row.English) one(Row.English, Row.Parameters, kEnglish);
    // A German row without German parameters reuses the English list, as WriteString does.
    if (Row.German) one(Row.German, Row.GermanParameters ? Row.GermanParameters : Row.Parameters, kGerman);
  }

  // "English|German" and items "English|German=value" separated by ",".
  void AddEnumeration(TVrcLibrary& Library, const String& Names, const String& Items) {
    // Each item "English|German=value" feeds both types; e.g. "Binary|Binär=4" gives Binary = 4 in
    // the English type and Binär = 4 in the German one.
    TZelEnumItems english, german;
    String item;
    int pos = 1;
    while (ExtractNextItem(Items, u',', u'"', item, pos)) {
      const size_t bar = item.find(u'|'), eq = item.find(u'=');
      int64_t value = 0;
      os::TryStrToInt(item.substr(eq + 1), value);
      english.push_back({item.substr(0, bar), int32_t(value)});
      german.push_back({item.substr(bar + 1, eq - bar - 1), int32_t(value)});
    }
    const size_t bar = Names.find(u'|');
    // Two separate enumeration types are added, one per language, with the same values.
    Library.AddEnumeration(std::make_unique<TZelEnumType>(Names.substr(0, bar), 6, english, false, false));
    Library.AddEnumeration(std::make_unique<TZelEnumType>(Names.substr(bar + 1), 6, german, false, false));
  }

 private:
  TVrcDbEnvironment FEnvironment;
  TVrcCompiler FCompiler;
};

}  // namespace

void InitVrcSystem(TVrcLibrary& Library) {
  // A library whose MaxClassId is above 0 was filled before, so a repeated call returns at once.
  if (Library.MaxClassId() > 0) return;
  TRegistrar reg(Library);
  // Enumerations come first because the IO rows' parameter lists name FileType, FileAccess and
  // their German twins.
  reg.AddEnumeration(Library, u"FileType|DateiTyp", u"Oem|Oem=1,Ansi|Ansi=2,Unicode|Unicode=3,Binary|Binär=4");
  reg.AddEnumeration(Library, u"FileAccess|DateiZugriff", u"Read|Lesen=0,Write|Schreiben=1,ReadWrite|LesenSchreiben=2");

  Library.AddClass(std::make_unique<TVrcClass>(u"Object", false, nullptr, u"Objekt"));
  // Cursor must exist before ReadRec's parameter list, which names it, is parsed.
  Library.AddClass(std::make_unique<TVrcCursorClass>());

  auto database = std::make_unique<TVrcDatabaseClass>(u"Database", true, nullptr, u"Datenbank");
  // ReadRec is static, so the cursor arrives as its first argument rather than as the member's
  // object.
  reg.Add<TVrcReadRecProcedure>(*database, {u"ReadRec", nullptr, 1, u"Cur: Cursor; RecNo: Integer", nullptr, u""},
                                {cmaStatic});
  Library.AddClass(std::move(database));

  auto file = std::make_unique<TVrcClass>(u"File", false, nullptr, u"Datei");
  const TRow fileRows[] = {
      {u"IsEndOfFile", u"IstDateiEnde", idIsEndOfFile, nullptr, nullptr, u"Boolean"},
      {u"ReadLine", u"ZeileLesen", idReadLine, nullptr, nullptr, u"String"},
      {u"ReadChar", u"ZeichenLesen", idReadChar, nullptr, nullptr, u"String"},
      {u"WriteLine", u"ZeileSchreiben", idWriteLine, u"Line: String", u"Zeile: String", u""},
      {u"WriteString", u"StringSchreiben", idWriteString, u"Str: String", nullptr, u""},
      {u"Close", u"Schließen", idClose, nullptr, nullptr, u""},
  };
  // File members are registered non-static; they find the file object below their arguments.
  for (const TRow& row : fileRows) reg.Add<TVrcFileProcedure>(*file, row, {});
  // File has to be in the library before the IO rows name it as a result type and before
  // LibraryClass looks it up at run time.
  Library.AddClass(std::move(file));

  auto system = std::make_unique<TVrcClass>(u"System", true, nullptr, u"System");
  // Rows marked true register one name for both languages; the German-only rows Seite, Zeile,
  // Heute and Jetzt answer text.
  const TRow systemRows[] = {
      {u"Str", nullptr, idStr, u"Value: Real", nullptr, u"String", true},
      {nullptr, u"Seite", idSeite, nullptr, nullptr, u"String"},
      {nullptr, u"Zeile", idZeile, nullptr, nullptr, u"String"},
      {nullptr, u"Heute", idHeute, nullptr, nullptr, u"String"},
      {nullptr, u"Jetzt", idJetzt, nullptr, nullptr, u"String"},
      {u"Today", nullptr, idToday, nullptr, nullptr, u"Date", true},
      {u"Now", nullptr, idNow, nullptr, nullptr, u"Time", true},
      {u"Month", nullptr, idMonth, u"ADate: Date", nullptr, u"Integer"},
      {u"CombineDateTime", nullptr, idCombineDateTime, u"ADate: Date; ATime: Time", nullptr, u"DateTime"},
      {u"Abs", nullptr, idAbs, u"Value: Real", nullptr, u"Real", true},
      {u"Sin", nullptr, idSin, u"Value: Real", nullptr, u"Real", true},
      {u"Cos", nullptr, idCos, u"Value: Real", nullptr, u"Real", true},
      {u"ArcTan", nullptr, idArcTan, u"Value: Real", nullptr, u"Real", true},
      {u"Sqrt", nullptr, idSqrt, u"Value: Real", nullptr, u"Real", true},
      {u"Log", nullptr, idLog, u"Value: Real", nullptr, u"Real", true},
      {u"Int", nullptr, idInt, u"Value: Real", nullptr, u"Real", true},
      {u"Frac", nullptr, idFrac, u"Value: Real", nullptr, u"Real", true},
      {u"Floor", nullptr, idFloor, u"Value: Real", nullptr, u"Real", true},
      {u"Ceil", nullptr, idCeil, u"Value: Real", nullptr, u"Real", true},
      {u"Round", nullptr, idRound, u"Value: Real; Digits: Integer", nullptr, u"Real", true},
  };
  for (const TRow& row : systemRows) reg.Add<TVrcSystemProcedure>(*system, row, {cmaStatic});
  // The raw pointer lets DB be added to System after ownership has passed to the library.
  TVrcClass* systemClass = system.get();
  Library.AddClass(std::move(system));

  auto strings = std::make_unique<TVrcClass>(u"String", true, nullptr, u"String");
  // Rows with a German name get a German twin that shares the English parameter list.
  const TRow stringRows[] = {
      {u"Length", u"Länge", idLength, u"Str: String", nullptr, u"Integer"},
      {u"Upper", u"Groß", idUpper, u"Str: String", nullptr, u"String"},
      {u"Exchange", nullptr, idExchange, u"S, Old, New: String", nullptr, u"String"},
      {u"FillStr", nullptr, idFillStr, u"Str, FillStr: String; Length: Integer", nullptr, u"String"},
      {u"HexStr", nullptr, idHexStr, u"Value: Integer; Digits: Integer", nullptr, u"String"},
      {u"Lower", u"Klein", idLower, u"Str: String", nullptr, u"String"},
      {u"LTrim", nullptr, idLTrim, u"Str: String", nullptr, u"String"},
      {u"RightStr", nullptr, idRightStr, u"Str: String; Count: Integer", nullptr, u"String"},
  };
  for (const TRow& row : stringRows) reg.Add<TVrcSystemProcedure>(*strings, row, {cmaStatic});
  Library.AddClass(std::move(strings));

  auto io = std::make_unique<TVrcClass>(u"IO", true, nullptr, u"IO");
  // IO rows carry German parameter names and the German enumeration types as well as the English
  // ones.
  const TRow ioRows[] = {
      {u"OpenFile", u"DateiÖffnen", idOpenFile, u"FilePath: String; Type: FileType; Access: FileAccess",
       u"DateiPfad: String; Typ: DateiTyp; Zugriff: DateiZugriff", u"File"},
      {u"CreateFile", u"DateiErstellen", idCreateFile, u"FilePath: String; Type: FileType",
       u"DateiPfad: String; Typ: DateiTyp", u"File"},
      {u"CreateDirectory", u"VerzeichnisErstellen", idCreateDirectory, u"FilePath: String", u"DateiPfad: String",
       u""},
      {u"EraseFile", u"DateiLöschen", idEraseFile, u"FilePath: String", u"DateiPfad: String", u""},
      {u"EraseDirectory", u"VerzeichnisLöschen", idEraseDirectory, u"DirPath: String; WithContent: Boolean",
       u"VerzeichnisPfad: String; MitInhalt: Boolean", u""},
      {u"FileExists", u"ExistiertDatei", idFileExists, u"FilePath: String", u"DateiPfad: String", u"Boolean"},
      {u"DirectoryExists", u"ExistiertVerzeichnis", idDirectoryExists, u"FilePath: String", u"DateiPfad: String",
       u"Boolean"},
  };
  for (const TRow& row : ioRows) reg.Add<TVrcSystemProcedure>(*io, row, {cmaStatic});
  Library.AddClass(std::move(io));

  const struct {
    const char16_t* Name;
    int16_t Code;
  } arrays[] = {{u"__IntegerArray", ctBigInt}, {u"__StringArray", ctWideString}, {u"__RealArray", ctFloat},
                {u"__TimeArray", ctTime},      {u"__DateArray", ctDate},         {u"__DateTimeArray", ctTimeStamp}};
  // One array class per element type; only __StringArray gets Clear, which writes empty text
  // rather than a null into every element.
  for (const auto& a : arrays) {
    auto array = std::make_unique<TVrcArrayClass>(a.Name, PL(a.Code));
    // Clear is registered without cmaStatic, so it runs through ExecuteNonStatic on the array
    // object.
    if (a.Code == ctWideString) reg.Add<TVrcSystemProcedure>(*array, {u"Clear", nullptr, idClear, nullptr, nullptr, u"", true}, {});
    Library.AddClass(std::move(array));
  }

  // "DB" names the class "Database", so it joins "System" last.
  reg.Add<TVrcSystemProcedure>(*systemClass, {u"DB", nullptr, idDB, nullptr, nullptr, u"Database", true}, {cmaStatic});

  const struct {
    const char16_t* Name;
    uint16_t Id;
    TVrcLanguages Languages;
  } dots[] = {{u"PO", TVrcDotProcedure::kLeftMargin, kGerman},
              {u"ML", TVrcDotProcedure::kLeftMargin, kEnglish},
              {u"MT", TVrcDotProcedure::kTopMargin, kBoth},
              {u"MR", TVrcDotProcedure::kRightMargin, kBoth},
              {u"MB", TVrcDotProcedure::kBottomMargin, kBoth}};
  // Dot procedures go straight into the library; PO and ML are the German and English names for
  // the same left-margin id.
  for (const auto& d : dots) {
    auto p = std::make_unique<TVrcDotProcedure>(d.Id, d.Name, DescriptionOf(d.Name));
    p->SetLanguages(d.Languages);
    Library.AddDotProcedure(std::move(p));
  }
}
