// The system and IO library: its contents against the published tables, and
// the system and string procedures run from compiled code.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/language/procedural/VrcDatabaseClasses.h"
#include "engine/language/procedural/VrcDotProcedure.h"
#include "engine/language/procedural/VrcFile.h"
#include "engine/language/procedural/VrcPCodes.h"
#include "engine/language/tests/VrcSystemSupport.h"
#include "engine/foundation/values/ZelNumericTypes.h"

using namespace vrcsystest;

namespace {

// Looks up the engine's shared data type object for a type code. The tests compare these pointers
// with the library's types, so a match means the very same type object and not just an equal name.
const TZelDataType* PL(int16_t Code) { return TZelDataType::GetVelmoPLDataType(Code); }

// Converts a UTF-16 String to UTF-8 so gtest can print it in traces and failure messages.
// Comparisons made through U compare the byte strings, so signatures are checked byte for byte,
// including umlauts.
std::string U(const String& S) { return os::StringToUtf8(S); }

// Folds a procedure's language set into the letter the tables use. Both English and German give
// 'B', one of them gives 'E' or 'G', and neither gives '-'. For example, a member in German only
// yields 'G'.
char LanguagesOf(const TVrcProcedure& P) {
  const bool e = P.Languages().Contains(tlnEnglish), g = P.Languages().Contains(tlnGerman);
  return e && g ? 'B' : e ? 'E' : g ? 'G' : '-';
}

}  // namespace

// ---- the library's contents ------------------------------------------------------------------------

TEST_F(SystemTest, ClassesInTheirOrder) {
  // One row per class in id order: row i describes class i + 1. The loop below needs exactly 13
  // rows to match MaxClassId.
  const struct {
    const char16_t* English;
    const char16_t* German;
    bool Default;
    int16_t ArrayElement;  // -1: not an array class
  } classes[] = {{u"Object", u"Objekt", false, -1},      {u"Cursor", u"Kursor", false, -1},
                 {u"Database", u"Datenbank", true, -1},  {u"File", u"Datei", false, -1},
                 {u"System", u"System", true, -1},       {u"String", u"String", true, -1},
                 {u"IO", u"IO", true, -1},               {u"__IntegerArray", nullptr, false, ctBigInt},
                 {u"__StringArray", nullptr, false, ctWideString}, {u"__RealArray", nullptr, false, ctFloat},
                 {u"__TimeArray", nullptr, false, ctTime},         {u"__DateArray", nullptr, false, ctDate},
                 {u"__DateTimeArray", nullptr, false, ctTimeStamp}};
  // ASSERT stops the test here, so the loop never reads past the table's 13 rows when the library
  // holds a different number of classes.
  ASSERT_EQ(library_.MaxClassId(), 13);
  for (int id = 1; id <= 13; ++id) {
    const auto& c = classes[id - 1];
    const TVrcClass* cls = library_.GetClass(id);
    SCOPED_TRACE(U(c.English));
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Id(), id);
    EXPECT_EQ(cls->EnglishName(), c.English);
    // The array classes have no German name in the table (nullptr), so their German name is not
    // checked.
    if (c.German) EXPECT_EQ(cls->GermanName(), c.German);
    EXPECT_EQ(cls->IsDefault(), c.Default);
    // A class counts as an array class only if the cast to TVrcArrayClass succeeds. An
    // ArrayElement of -1 expects the cast to fail; any code of 0 or more expects it to succeed and
    // the element type to be that code's shared type.
    const auto* array = dynamic_cast<const TVrcArrayClass*>(cls);
    EXPECT_EQ(array != nullptr, c.ArrayElement >= 0);
    if (array) EXPECT_EQ(array->ElementType(), PL(c.ArrayElement));
  }
  // Cursor and Database must also be their own derived classes, not plain TVrcClass objects that
  // merely carry the right names.
  EXPECT_NE(dynamic_cast<const TVrcCursorClass*>(library_.GetClass(2)), nullptr);
  EXPECT_NE(dynamic_cast<const TVrcDatabaseClass*>(library_.GetClass(3)), nullptr);
  // The array classes are found by their element type.
  EXPECT_EQ(library_.GetArrayClass(PL(ctWideString)), library_.GetClass(9));
}

// Checks each listed class's members in their stored order, because compiled code calls a member
// by class id and member index. Classes 1, 8 and 10 to 13 are not listed, so their members go
// unchecked here.
TEST_F(SystemTest, MembersInTheirOrder) {
  // class id, then per member: name, id, languages, signature, result type
  // (0: none), static.
  struct Member {
    const char16_t* Name;
    uint16_t Id;
    // One of the letters LanguagesOf returns: 'B', 'E', 'G' or '-'.
    char Languages;
    const char16_t* Signature;
    int16_t Result;  // a type code; -1: none; 99: a class
  };
  // Each entry pairs a class id with that class's complete member list in index order. German
  // twins sit right after their English members and share their ids.
  const std::vector<std::pair<int, std::vector<Member>>> expected = {
      {2, {{u"Begin", 100, 'B', u"", -1}, {u"Next", 101, 'B', u"", ctBoolean}}},
      {3, {{u"ReadRec", 1, 'E', u"Cur:Cursor; RecNo:Integer", -1}}},
      {4,
       {{u"IsEndOfFile", 1, 'E', u"", ctBoolean}, {u"IstDateiEnde", 1, 'G', u"", ctBoolean},
        {u"ReadLine", 2, 'E', u"", ctWideString}, {u"ZeileLesen", 2, 'G', u"", ctWideString},
        {u"ReadChar", 3, 'E', u"", ctWideString}, {u"ZeichenLesen", 3, 'G', u"", ctWideString},
        {u"WriteLine", 5, 'E', u"Line:String", -1}, {u"ZeileSchreiben", 5, 'G', u"Zeile:String", -1},
        {u"WriteString", 4, 'E', u"Str:String", -1}, {u"StringSchreiben", 4, 'G', u"Str:String", -1},
        {u"Close", 6, 'E', u"", -1}, {u"Schließen", 6, 'G', u"", -1}}},
      {5,
       {{u"Str", 18, 'B', u"Value:Real", ctWideString}, {u"Seite", 17, 'G', u"", ctWideString},
        {u"Zeile", 20, 'G', u"", ctWideString}, {u"Heute", 11, 'G', u"", ctWideString},
        {u"Jetzt", 12, 'G', u"", ctWideString}, {u"Today", 19, 'B', u"", ctDate},
        {u"Now", 15, 'B', u"", ctTime}, {u"Month", 21, 'E', u"ADate:Date", ctBigInt},
        {u"CombineDateTime", 23, 'E', u"ADate:Date; ATime:Time", ctTimeStamp},
        {u"Abs", 1, 'B', u"Value:Real", ctFloat}, {u"Sin", 2, 'B', u"Value:Real", ctFloat},
        {u"Cos", 3, 'B', u"Value:Real", ctFloat}, {u"ArcTan", 4, 'B', u"Value:Real", ctFloat},
        {u"Sqrt", 6, 'B', u"Value:Real", ctFloat}, {u"Log", 5, 'B', u"Value:Real", ctFloat},
        {u"Int", 7, 'B', u"Value:Real", ctFloat}, {u"Frac", 8, 'B', u"Value:Real", ctFloat},
        {u"Floor", 9, 'B', u"Value:Real", ctFloat}, {u"Ceil", 10, 'B', u"Value:Real", ctFloat},
        {u"Round", 22, 'B', u"Value:Real; Digits:Integer", ctFloat}, {u"DB", 50, 'B', u"", 99}}},
      {6,
       {{u"Length", 201, 'E', u"Str:String", ctBigInt}, {u"Länge", 201, 'G', u"Str:String", ctBigInt},
        {u"Upper", 202, 'E', u"Str:String", ctWideString}, {u"Groß", 202, 'G', u"Str:String", ctWideString},
        {u"Exchange", 203, 'E', u"S:String; Old:String; New:String", ctWideString},
        {u"FillStr", 204, 'E', u"Str:String; FillStr:String; Length:Integer", ctWideString},
        {u"HexStr", 205, 'E', u"Value:Integer; Digits:Integer", ctWideString},
        {u"Lower", 206, 'E', u"Str:String", ctWideString}, {u"Klein", 206, 'G', u"Str:String", ctWideString},
        {u"LTrim", 207, 'E', u"Str:String", ctWideString},
        {u"RightStr", 208, 'E', u"Str:String; Count:Integer", ctWideString}}},
      {7,
       {{u"OpenFile", 101, 'E', u"FilePath:String; Type:<enumeration>; Access:<enumeration>", 99},
        {u"DateiÖffnen", 101, 'G', u"DateiPfad:String; Typ:<enumeration>; Zugriff:<enumeration>", 99},
        {u"CreateFile", 102, 'E', u"FilePath:String; Type:<enumeration>", 99},
        {u"DateiErstellen", 102, 'G', u"DateiPfad:String; Typ:<enumeration>", 99},
        {u"CreateDirectory", 109, 'E', u"FilePath:String", -1},
        {u"VerzeichnisErstellen", 109, 'G', u"DateiPfad:String", -1},
        {u"EraseFile", 107, 'E', u"FilePath:String", -1}, {u"DateiLöschen", 107, 'G', u"DateiPfad:String", -1},
        {u"EraseDirectory", 108, 'E', u"DirPath:String; WithContent:Integer", -1},
        {u"VerzeichnisLöschen", 108, 'G', u"VerzeichnisPfad:String; MitInhalt:Integer", -1},
        {u"FileExists", 105, 'E', u"FilePath:String", ctBoolean},
        {u"ExistiertDatei", 105, 'G', u"DateiPfad:String", ctBoolean},
        {u"DirectoryExists", 106, 'E', u"FilePath:String", ctBoolean},
        {u"ExistiertVerzeichnis", 106, 'G', u"DateiPfad:String", ctBoolean}}},
      {9, {{u"Clear", 1, 'B', u"", -1}}},
  };
  for (const auto& [classId, members] : expected) {
    const TVrcClass* cls = library_.GetClass(classId);
    // The count is asserted first, so a class with extra or missing members stops before
    // members[i] is read past the end of the expected list.
    ASSERT_EQ(cls->MemberCount(), int(members.size())) << U(cls->EnglishName());
    for (int i = 0; i < cls->MemberCount(); ++i) {
      const TVrcProcedure* p = cls->GetMember(i);
      const Member& m = members[size_t(i)];
      SCOPED_TRACE(U(m.Name));
      EXPECT_EQ(p->Name(), m.Name);
      EXPECT_EQ(p->Id(), m.Id);
      EXPECT_EQ(LanguagesOf(*p), m.Languages);
      EXPECT_EQ(U(p->Signature()), U(m.Signature));
      // Members of classes 3, 5, 6 and 7 (Database, System, String, IO) must be static, and all
      // others must not be. The flag comes from the class id, not from the row.
      const bool isStatic = classId == 3 || (classId >= 5 && classId <= 7);
      EXPECT_EQ(p->Attributes().Contains(cmaStatic), isStatic);
      // A Result of -1 expects no result type, 99 expects any class object, and any other value
      // expects the shared type for that code.
      if (m.Result < 0) {
        EXPECT_EQ(p->ResultType(), nullptr);
      } else if (m.Result == 99) {
        EXPECT_NE(dynamic_cast<const TVrcClass*>(p->ResultType()), nullptr);
      } else {
        EXPECT_EQ(p->ResultType(), PL(m.Result));
      }
      // Cursor members carry no description; every other one does.
      EXPECT_EQ(p->Description().empty(), classId == 2);
    }
  }
  // Twins carry the English description.
  const TVrcClass* io = library_.GetClass(7);
  // Member 0 of IO is OpenFile and member 1 is its German twin DateiÖffnen. The next line shows
  // that the twin carries the English text.
  EXPECT_EQ(io->GetMember(0)->Description(), u"Opens a file and returns the file object.");
  EXPECT_EQ(io->GetMember(1)->Description(), io->GetMember(0)->Description());
  // Member 20 of System is DB, the last row of class 5. Its result type is the Database class
  // itself.
  EXPECT_EQ(library_.GetClass(5)->GetMember(20)->Description(), u"Returns a reference to the default database.");
  EXPECT_EQ(library_.GetClass(5)->GetMember(20)->ResultType(), library_.GetClass(3));
  // OpenFile returns the File class (id 4).
  EXPECT_EQ(library_.GetClass(7)->GetMember(0)->ResultType(), library_.GetClass(4));
  // Parameters are typed as written: the enumerations by name, Boolean as
  // the language's Boolean (whose name prints as an integer's).
  EXPECT_EQ(io->GetMember(0)->GetParameter(1)->DataType(), library_.GetEnumeration(1));
  EXPECT_EQ(io->GetMember(1)->GetParameter(2)->DataType(), library_.GetEnumeration(4));
  // Member 8 of IO is EraseDirectory. Its WithContent parameter prints as Integer in the
  // signature, yet its data type is the Boolean type.
  EXPECT_EQ(io->GetMember(8)->GetParameter(1)->DataType(), PL(ctBoolean));
}

TEST_F(SystemTest, EnumerationsAndDotProcedures) {
  const struct {
    const char16_t* Name;
    std::vector<std::pair<const char16_t*, int32_t>> Items;
  } enums[] = {
      {u"FileType", {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binary", 4}}},
      {u"DateiTyp", {{u"Oem", 1}, {u"Ansi", 2}, {u"Unicode", 3}, {u"Binär", 4}}},
      {u"FileAccess", {{u"Read", 0}, {u"Write", 1}, {u"ReadWrite", 2}}},
      {u"DateiZugriff", {{u"Lesen", 0}, {u"Schreiben", 1}, {u"LesenSchreiben", 2}}},
  };
  // Enumerations are numbered from 1, and FindEnumeration answers that same number for a name.
  ASSERT_EQ(library_.EnumerationCount(), 4);
  for (int i = 0; i < 4; ++i) {
    const TZelEnumType* e = library_.GetEnumeration(i + 1);
    EXPECT_EQ(e->Name(), enums[i].Name);
    EXPECT_EQ(library_.FindEnumeration(enums[i].Name), i + 1);
    // The items are compared position by position, so both the order and the values of the items
    // are fixed.
    ASSERT_EQ(e->Items().size(), enums[i].Items.size());
    for (size_t k = 0; k < e->Items().size(); ++k) {
      EXPECT_EQ(e->Items()[k].Name, enums[i].Items[k].first);
      EXPECT_EQ(e->Items()[k].Value, enums[i].Items[k].second);
    }
  }
  // PO and ML share id 1 and its description; PO is German only and ML English only. The other
  // three are in both languages.
  const struct {
    const char16_t* Name;
    uint16_t Id;
    char Languages;
    const char16_t* Description;
  } dots[] = {{u"PO", 1, 'G', u"Defines the size of the left margin."},
              {u"ML", 1, 'E', u"Defines the size of the left margin."},
              {u"MT", 2, 'B', u"Defines the size of the top margin."},
              {u"MR", 3, 'B', u"Defines the size of the right margin."},
              {u"MB", 4, 'B', u"Defines the size of the bottom margin."}};
  ASSERT_EQ(library_.DotProcedureCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const TVrcBuiltInProcedure* p = library_.GetDotProcedure(i + 1);
    // Every dot procedure entry must be a TVrcDotProcedure, not just any built-in procedure.
    EXPECT_NE(dynamic_cast<const TVrcDotProcedure*>(p), nullptr);
    EXPECT_EQ(p->Name(), dots[i].Name);
    EXPECT_EQ(p->Id(), dots[i].Id);
    EXPECT_EQ(LanguagesOf(*p), dots[i].Languages);
    EXPECT_EQ(p->Description(), dots[i].Description);
  }
}

// The process-wide library is already filled. Running InitVrcSystem on it again must leave the
// class and enumeration counts as they were, so a second start-up adds no duplicates.
TEST_F(SystemTest, StartupFillsTheProcessLibraryOnce) {
  TVrcLibrary& lib = GetVrcLibrary();
  EXPECT_EQ(lib.MaxClassId(), 13);
  InitVrcSystem(lib);
  EXPECT_EQ(lib.MaxClassId(), 13);
  EXPECT_EQ(lib.EnumerationCount(), 4);
}

// ---- compiled code ---------------------------------------------------------------------------------------

TEST_F(SystemTest, EnglishAndGermanNamesCompileToTheSameCode) {
  // The same program in English names: a file opened with enumeration items, a method call, a call
  // with no arguments, and nested string calls.
  const String english =
      u"vardef f: File;\nvardef n: integer;\nvardef s: string;\nprocedure Main\n"
      u"f := OpenFile('a.txt', FileType.Unicode, FileAccess.Read);\ns := f.ReadLine;\nf.Close;\n"
      u"n := Length(Upper('x'));\nendproc\n";
  // The program above in German names: the class, procedures, enumerations, items and methods are
  // all German twins.
  const String german =
      u"vardef f: Datei;\nvardef n: integer;\nvardef s: string;\nprocedure Main\n"
      u"f := DateiÖffnen('a.txt', DateiTyp.Unicode, DateiZugriff.Lesen);\ns := f.ZeileLesen;\nf.Schließen;\n"
      u"n := Länge(Groß('x'));\nendproc\n";
  // A German twin calls its English member: the code is the same bytes, and
  // it is the code English names always compiled to.
  const AnsiString a = Load(english).TokenStream();
  const AnsiString b = Load(german).TokenStream();
  // Equal token streams mean each German name resolved to the same class, member index and
  // enumeration value as its English twin.
  EXPECT_EQ(a, b);
  // The English code is what it always was: stored programs call these
  // members by number ("OpenFile" is member 0 of "IO", "ReadLine" member 2
  // and "Close" member 10 of "File", "Upper" member 2 of "String").
  const TVrcClass* io = library_.GetClass(7);
  const TVrcClass* file = library_.GetClass(4);
  const TVrcClass* strings = library_.GetClass(6);
  EXPECT_EQ(io->GetMember(0)->Name(), u"OpenFile");
  EXPECT_EQ(file->GetMember(2)->Name(), u"ReadLine");
  EXPECT_EQ(file->GetMember(10)->Name(), u"Close");
  EXPECT_EQ(strings->GetMember(2)->Name(), u"Upper");
  // Searches compiled code for one built-in call. The bytes are the call op code, a zero byte,
  // then the class id and the member index, each as its low byte followed by a zero. For class 7,
  // member 0 the pattern is op, 0, 7, 0, 0, 0. Ids of 256 or more cannot match, since only the low
  // byte is written.
  const auto calls = [](const AnsiString& Code, uint16_t ClassId, uint16_t Member) {
    const char call[] = {char(vrc::pcode::pcCallBuiltIn), 0, char(ClassId), 0, char(Member), 0};
    return Code.find(AnsiString(call, sizeof call)) != AnsiString::npos;
  };
  EXPECT_TRUE(calls(a, 7, 0));
  EXPECT_TRUE(calls(a, 4, 2));
  EXPECT_TRUE(calls(a, 4, 10));
  EXPECT_TRUE(calls(a, 6, 2));
  // The German twin stays a member of its own (code compiled before the
  // twins were merged calls it by its number); a German name without an
  // English twin keeps its number.
  EXPECT_EQ(io->FindMember(u"DateiÖffnen"), 1);
  // CallIndex maps a member's index to the index the compiler emits. The German twin at index 1 is
  // called as index 0, which is OpenFile.
  EXPECT_EQ(io->CallIndex(1), 0);
  const TVrcClass* system = library_.GetClass(5);
  // Seite has no English twin, so its call index is its own index.
  EXPECT_EQ(system->CallIndex(system->FindMember(u"Seite")), system->FindMember(u"Seite"));
  // A print job: ".PO" is the German twin of ".ML".
  const auto job = [&](const String& Source) {
    program_ = std::make_unique<TVrcProgram>();
    TVrcUnitList units{{u"J.job", u"", u"", Source}};
    compiler_.Compile(units, u"", program_.get(), environment_.get());
    return program_->TokenStream();
  };
  // .PO and .ML compile to the same code, and so do Groß and Upper inside a text line.
  EXPECT_EQ(job(u".ML 20\nText $(Upper('a'))\n.prologue\n"), job(u".PO 20\nText $(Groß('a'))\n.prologue\n"));
  // Length(Upper('xy')) is 2, times 10 makes 20, and Länge(Groß('x')) adds 1, giving 21. English
  // and German names mix in one expression.
  RunModule(u"vardef n: integer;\nprocedure Main\nn := Length(Upper('xy')) * 10 + Länge(Groß('x'));\nendproc\n");
  EXPECT_EQ(Text(u"n"), u"21");
  // "Seite" and "Heute" compile in an English program too.
  EXPECT_NO_THROW(Load(u"vardef s: string;\nprocedure Main\ns := Heute + Seite;\nendproc\n"));
  // Enumeration items evaluate to their values, so both spellings give 4.
  EXPECT_EQ(Eval(u"FileType.Binary"), u"4");
  EXPECT_EQ(Eval(u"DateiTyp.Binär"), u"4");
}

// Each expression is evaluated on its own. Round halves to even, so 2.5 gives 2 and 3.5 gives 4.
// Digits outside -20 to 20 give an error, as 21, -21 and 236 show. Large values print with an
// exponent, as 1E15.
TEST_F(SystemTest, SystemAndStringProcedures) {
  const struct {
    const char16_t* Expression;
    const char16_t* Result;  // the value as text, or an error
  } cases[] = {
      {u"Str(42)", u"42"},
      {u"Str(2.5)", u"2.5"},
      {u"Str(1000000.0 * 1000000000)", u"1E15"},
      {u"Str(1/3)", u"0.333333333333333"},
      {u"Round(2.5, 0)", u"2"},
      {u"Round(3.5, 0)", u"4"},
      {u"Round(1234.5678, 2)", u"1234.57"},
      {u"Round(1234, -2)", u"1200"},
      {u"Round(1, 21)", u"Invalid argument"},
      {u"Round(1, 236)", u"Invalid argument"},
      {u"Round(1, -21)", u"Invalid argument"},
      {u"HexStr(255, 4)", u"00FF"},
      {u"HexStr(-1, 2)", u"FFFFFFFFFFFFFFFF"},
      {u"HexStr(0, 0)", u"0"},
      {u"LTrim('   ')", u""},
      {u"Length(LTrim('\t a'))", u"3"},
      {u"LTrim('  a b ')", u"a b "},
      {u"1 + Sqrt(4)", u"3"},
      {u"Sqrt(-1)", u"43"},
      {u"Abs(-2.5)", u"2.5"},
      {u"Sin(0)", u"0"},
      {u"Cos(0)", u"1"},
      {u"ArcTan(0)", u"0"},
      {u"Log(1)", u"0"},
      {u"Int(-2.7)", u"-2"},
      {u"Frac(2.25)", u"0.25"},
      {u"Floor(-2.5)", u"-3"},
      {u"Ceil(2.1)", u"3"},
      {u"Length('Árvíz')", u"5"},
      {u"Länge('ab')", u"2"},
      {u"Upper('árvíz')", u"ÁRVÍZ"},
      {u"Groß('a')", u"A"},
      {u"Lower('ÁB')", u"áb"},
      {u"Klein('X')", u"x"},
      {u"Exchange('abcabc', 'b', 'XY')", u"aXYcaXYc"},
      {u"FillStr('ab', '-', 5)", u"ab---"},
      {u"RightStr('abcdef', 2)", u"ef"},
      {u"Month(CombineDateTime(Today, Now))", u""},
      {u"Seite", u"187"},
      {u"Zeile", u"187"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U(c.Expression));
    String got;
    // A non-empty error text is compared with Result in place of a value, so the Round rows can
    // expect "Invalid argument".
    const std::string error = ErrorOf([&] { got = Eval(c.Expression); });
    if (!error.empty()) {
      EXPECT_EQ(error, U(c.Result));
    } else if (String(c.Result).empty() && String(c.Expression).starts_with(u"Month")) {
      EXPECT_GE(std::stoi(U(got)), 1);
    } else {
      EXPECT_EQ(U(got), U(c.Result));
    }
  }
}

// One module assigns the results of the date, time and text procedures in turn. The last line
// checks that Str(1 + Sqrt(4)) yields exactly "3" after all the earlier calls.
TEST_F(SystemTest, DatesAndNullsAndTheStackKeepsOneResult) {
  RunModule(
      u"vardef d: date;\nvardef t: time;\nvardef m: integer;\nvardef s: string;\nvardef h: string;\n"
      u"vardef j: string;\nprocedure Main\n"
      u"d := Today;\nt := Now;\nm := Month(d);\nh := Heute;\nj := Jetzt;\n"
      u"s := Str(1 + Sqrt(4));\nendproc\n");
  EXPECT_FALSE(Text(u"d").empty());
  EXPECT_GE(std::stoi(U(Text(u"m"))), 1);
  EXPECT_FALSE(Text(u"h").empty());
  // Jetzt must contain a colon, as a time text does.
  EXPECT_NE(Text(u"j").find(u':'), String::npos);
  EXPECT_EQ(Text(u"s"), u"3");
}

// The array is declared string[3], and both index 0 and index 3 are written. After Clear both read
// as empty, so s is only 'end'.
TEST_F(SystemTest, ClearEmptiesAStringArray) {
  RunModule(
      u"vardef a: string[3];\nvardef s: string;\nprocedure Main\na[0] := 'x';\na[3] := 'y';\na.Clear;\n"
      u"s := a[0] + a[3] + 'end';\nendproc\n");
  EXPECT_EQ(Text(u"s"), u"end");
}

// With no database set on the context, DB yields a null object. After SetDatabase it yields that
// very object.
TEST_F(SystemTest, DbIsTheContextsDatabase) {
  RunModule(u"vardef d: Database;\nprocedure Main\nd := DB;\nendproc\n");
  const TVrcVariable& d = Var(u"d");
  EXPECT_EQ(d.DataType()->GetObject(*const_cast<TVrcVariable&>(d).DataValuePtr()), nullptr);

  // The database object is owned by this local and lives only until the test ends.
  auto database = library_.GetClass(3)->CreateObject();
  context_->SetDatabase(database.get());
  RunModule(u"vardef d: Database;\nprocedure Main\nd := DB;\nendproc\n");
  EXPECT_EQ(Var(u"d").DataType()->GetObject(*Var(u"d").DataValuePtr()), database.get());
  // Copies of the context do not take it: it is this context's.
  EXPECT_EQ(context_->Clone()->Database(), nullptr);
  // Clears the context's pointer before the local database object is destroyed, so the fixture's
  // context holds no pointer to a deleted object.
  context_->SetDatabase(nullptr);
}
