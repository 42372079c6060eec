/*
 * Tests for the procedural class library, the execution context, the database environment, SQL
 * variables, and calculations and conditions that run over a context. Most tests build a
 * TVrcLibrary from the small factory helpers, then wrap it in a TVrcContext or a TVrcDbEnvironment
 * and check id and name lookups. FakeCatalog answers table, column and enumeration queries for two
 * fixed relations and records the arguments it was given. FakeAccessors keeps a primary relation
 * and a record buffer per relation, so the tests can see that calculations and conditions put both
 * back after running. EngineCode turns engine exceptions into their error codes so expected
 * failures can be compared by number.
 */
#include "engine/language/procedural/VrcContext.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/foundation/files/KxFileSystem.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/expressions/ZelDataFuncs.h"
#include "engine/language/sql/ZelSqlVariables.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "platform/os/OsTempDir.h"

namespace {

using namespace zel;
using namespace langtest;

// Empty fixture: every test below gets only what EngineTest provides.
class Library : public EngineTest {};

// Builds a built-in member with id 0, no owning class and an empty final string. With the default
// empty Attributes it is neither static nor a property unless the caller passes cmaStatic or
// cmaProperty.
std::unique_ptr<TVrcBuiltInProcedure> Member(const String& Name, TVrcProcedureAttributes Attributes = {}) {
  return std::make_unique<TVrcBuiltInProcedure>(0, Name, nullptr, Attributes, u"");
}

// An empty German name falls back to the English one, so such a class answers to the same name in
// both languages.
std::unique_ptr<TVrcClass> NewClass(const String& English, bool IsDefault = false, const String& German = u"") {
  return std::make_unique<TVrcClass>(English, IsDefault, nullptr, German.empty() ? English : German);
}

// Returns the code of an EZelEngine raised by Fn, or 0 when Fn returns normally. Any other
// exception type propagates to the test.
int EngineCode(const std::function<void()>& Fn) {
  try {
    Fn();
  } catch (const EZelEngine& e) {
    return e.Code();
  }
  return 0;
}

// Ids are handed out from 1 and stay fixed. Removing a class in the middle empties its slot
// instead of shifting later classes down.
TEST_F(Library, ClassIdsStayValidWhenSlotsAreEmptied) {
  TVrcLibrary lib;
  EXPECT_EQ(lib.AddClass(NewClass(u"First")), 1);
  EXPECT_EQ(lib.AddClass(NewClass(u"Second")), 2);
  EXPECT_EQ(lib.AddClass(NewClass(u"Third")), 3);
  // Removal by name ignores case: "SECOND" removes the class added as "Second".
  lib.RemoveClass(u"SECOND");
  EXPECT_EQ(lib.GetClass(2), nullptr);
  EXPECT_EQ(lib.GetClass(3)->EnglishName(), u"Third");
  EXPECT_EQ(lib.GetClass(3)->Id(), 3);
  EXPECT_EQ(lib.FindClass(u"third", {tlnEnglish}), 3);
  EXPECT_EQ(lib.FindClass(u"Second", {tlnEnglish}), 0);
  EXPECT_EQ(lib.MaxClassId(), 3);
  lib.RemoveClass(u"Third");  // the last slot goes altogether
  // Only the removed last slot is dropped: the slot emptied earlier for id 2 still counts, so the
  // maximum is 2, not 1.
  EXPECT_EQ(lib.MaxClassId(), 2);
  EXPECT_EQ(lib.GetClass(0), nullptr);
  EXPECT_EQ(lib.GetClass(9), nullptr);

  auto items = TZelEnumItems{{u"Red", 1}, {u"Green", 2}};
  EXPECT_EQ(lib.AddEnumeration(std::make_unique<TZelEnumType>(u"Colour", 6, items, false, true)), 1);
  EXPECT_EQ(lib.AddEnumeration(std::make_unique<TZelEnumType>(u"Shade", 6, items, false, true)), 2);
  EXPECT_EQ(lib.AddEnumeration(std::make_unique<TZelEnumType>(u"Tone", 6, items, false, true)), 3);
  // Enumerations follow the same rules: removal is by name regardless of case, and the emptied id
  // 2 stays a hole while "Tone" keeps id 3.
  lib.RemoveEnumeration(u"shade");
  EXPECT_EQ(lib.GetEnumeration(2), nullptr);
  EXPECT_EQ(lib.FindEnumeration(u"TONE"), 3);

  EXPECT_EQ(lib.AddDotProcedure(Member(u"Upper")), 1);
  // A dot procedure is found under German too, although it was given only one name.
  EXPECT_EQ(lib.FindDotProcedure(u"upper", {tlnGerman}), 1);
  EXPECT_EQ(lib.FindDotProcedure(u"Lower", {tlnEnglish}), 0);
  // Clear empties classes and dot procedures but leaves enumerations. Their count stays 3 because
  // the emptied slot 2 is still counted.
  lib.Clear();
  EXPECT_EQ(lib.MaxClassId(), 0);
  EXPECT_EQ(lib.DotProcedureCount(), 0);
  EXPECT_EQ(lib.EnumerationCount(), 3);
}

TEST_F(Library, NamesByLanguageAndDefaultClasses) {
  TVrcLibrary lib;
  auto text = NewClass(u"Text", true, u"Zeichenkette");
  text->AddProcedure(Member(u"Length", {cmaStatic}));
  text->AddProcedure(Member(u"Clip"));
  lib.AddClass(std::move(text));
  auto other = NewClass(u"Other", true, u"Andere");
  other->AddProcedure(Member(u"Extra", {cmaStatic}));
  other->AddProcedure(Member(u"LENGTH", {cmaStatic}));
  lib.AddClass(std::move(other));
  lib.AddClass(NewClass(u"Plain"));

  // A fresh environment searches English names only, so the German name "Zeichenkette" gives 0
  // until German is enabled.
  TVrcDbEnvironment env(&lib, nullptr);
  EXPECT_EQ(env.FindClass(u"Zeichenkette"), 0);
  env.SetLanguages({tlnEnglish, tlnGerman});
  EXPECT_EQ(env.FindClass(u"zeichenkette"), 1);
  env.SetLanguages({tlnGerman});
  EXPECT_EQ(env.FindClass(u"Text"), 0);

  uint16_t classId = 0;
  int member = -1;
  // Both default classes have a static "length" member in any case. The match from Other is taken:
  // class 2, member index 1, the second member added to it.
  ASSERT_TRUE(env.FindStaticDefaultProcedure(u"length", classId, member));
  EXPECT_EQ(classId, 2);  // the highest id of the default classes that have it
  EXPECT_EQ(member, 1);
  EXPECT_FALSE(env.FindStaticDefaultProcedure(u"Nothing", classId, member));

  // FindStaticProcedure returns a member index, or -1 both for a non-static member such as Clip
  // and for a name that is absent.
  EXPECT_EQ(env.FindStaticProcedure(1, u"Length"), 0);
  EXPECT_EQ(env.FindStaticProcedure(1, u"Clip"), -1);
  EXPECT_EQ(env.FindStaticProcedure(1, u"Missing"), -1);
  // FindMember finds only non-static members: "clip" is found at index 1, the static Length is
  // not, and an unknown class id 7 fails.
  EXPECT_TRUE(env.FindMember(1, u"clip", member));
  EXPECT_EQ(member, 1);
  EXPECT_FALSE(env.FindMember(1, u"Length", member));
  EXPECT_FALSE(env.FindMember(7, u"Length", member));

  EXPECT_EQ(env.GetStaticProcedure(1, 0), nullptr);
  // An unknown class id or an out-of-range member index gives nullptr instead of raising.
  EXPECT_EQ(env.GetStaticProcedure(2500, 0), nullptr);
  EXPECT_EQ(env.GetStaticProcedure(2, 1)->Name(), u"LENGTH");
  EXPECT_EQ(env.GetStaticProcedure(2, 5), nullptr);

  // Array classes are also looked up by element type. A BigInt array is registered, so asking for
  // a Float array gives nullptr.
  auto arrays = std::make_unique<TVrcArrayClass>(u"IntArray", TZelDataType::GetVelmoPLDataType(ctBigInt));
  const TVrcArrayClass* a = arrays.get();
  lib.AddClass(std::move(arrays));
  EXPECT_EQ(lib.GetArrayClass(TZelDataType::GetVelmoPLDataType(ctBigInt)), a);
  EXPECT_EQ(lib.GetArrayClass(TZelDataType::GetVelmoPLDataType(ctFloat)), nullptr);
}

// The library frees its enumerations before its classes and its classes in
// id order, and a removed class goes at once; the members that name those
// types as parameter types must still go cleanly.
TEST_F(Library, MembersMayTakeParametersOfTheLibrarysOwnTypes) {
  // Runs the teardown twice: once with every type still in the library, and once with Stream
  // removed before the library is destroyed, while File's member still names it as a parameter
  // type.
  for (bool removeFirst : {false, true}) {
    SCOPED_TRACE(removeFirst);
    auto lib = std::make_unique<TVrcLibrary>();
    auto stream = NewClass(u"Stream");
    const TVrcClass* streamType = stream.get();
    lib->AddClass(std::move(stream));
    auto colour = std::make_unique<TZelEnumType>(u"Colour", 6, TZelEnumItems{{u"Red", 1}}, false, true);
    const TZelEnumType* colourType = colour.get();
    lib->AddEnumeration(std::move(colour));

    auto file = NewClass(u"File");
    auto copyTo = Member(u"CopyTo");
    auto params = std::make_unique<TKxObjectList<TVrcParameter>>();
    params->Add(std::make_unique<TVrcParameter>(u"Target", streamType, tppIn));
    params->Add(std::make_unique<TVrcParameter>(u"Tint", colourType, tppInOut));
    copyTo->SetParameters(std::move(params));
    file->AddProcedure(std::move(copyTo));
    lib->AddClass(std::move(file));
    // The signature lists parameters as Name:Type separated by "; ", with an in-out parameter
    // prefixed by "var".
    EXPECT_EQ(lib->GetClass(2)->GetMember(0)->Signature(), u"Target:Stream; var Tint:" + colourType->VrcName());

    if (removeFirst) lib->RemoveClass(u"Stream");
    // Destroys the library and everything it owns while CopyTo still holds parameters typed by
    // Stream and Colour.
    lib.reset();
  }
}

// GetVrcLibrary returns one shared instance. Data functions such as "Pos" are registered. A
// shutdown followed by a startup leaves the library without the "Scratch" class added here.
TEST_F(Library, TheProcessLibraryLivesUntilShutDown) {
  TVrcLibrary& lib = GetVrcLibrary();
  EXPECT_EQ(&lib, &GetVrcLibrary());
  const TZelDataFunc* f = nullptr;
  EXPECT_TRUE(TZelDataFunc::FindDataFunc(u"Pos", f));
  lib.AddClass(NewClass(u"Scratch"));
  ZelEngineShutdown();
  ZelEngineStartup();
  EXPECT_EQ(GetVrcLibrary().MaxClassId(), 0);
}

// ---- built-in members and the object check ------------------------------------------------

class Counter : public TVrcObject {
 public:
  using TVrcObject::TVrcObject;
  // Counts each non-static run of any member on this object and ignores the procedure and the
  // stack.
  void ExecuteProcedure(const TVrcProcedure* P, TVrcValueStack&) override { ++Runs; }
  void SetObjectProperty(const TVrcProcedure* P, TVrcValueStack& Stack) override {
    // Index -1 is the topmost stack item, which is the value being assigned, read here as an
    // integer.
    Value = Stack.GetStackDataType(-1)->GetInteger(Stack.GetStackDataValue(-1));
  }
  int Runs = 0;
  int64_t Value = 0;
};

class CounterClass : public TVrcClass {
 public:
  // Base lets a second CounterClass derive from the first, so the object checks below can be tried
  // on a subclass.
  explicit CounterClass(const TVrcClass* Base = nullptr) : TVrcClass(u"Counter", false, Base, u"Zaehler") {}
  // Each call makes a new Counter tied to this class. The caller owns it.
  std::unique_ptr<TVrcObject> CreateObject() const override { return std::make_unique<Counter>(this); }
  // Static runs are counted on the class. The counter is mutable because this override is const.
  void ExecuteProcedure(const TVrcProcedure*, TVrcValueStack&) const override { ++StaticRuns; }
  mutable int StaticRuns = 0;
};

TEST_F(Library, MembersRunOnlyOnObjectsOfTheirClass) {
  TVrcLibrary lib;
  auto owned = std::make_unique<CounterClass>();
  CounterClass* cls = owned.get();
  auto step = Member(u"Step");
  auto* stepProc = step.get();
  cls->AddProcedure(std::move(step));
  auto value = Member(u"Value", {cmaProperty});
  auto* valueProc = value.get();
  cls->AddProcedure(std::move(value));
  lib.AddClass(std::move(owned));
  CounterClass derived(cls);
  TVrcClass stranger(u"Stranger", false, nullptr, u"Fremder");

  TVrcContext context(&lib, nullptr);
  // The context owns the object. AddObject returns its id and GetObject turns that id back into a
  // pointer.
  auto* counter = static_cast<Counter*>(context.GetObject(context.AddObject(cls->CreateObject())));
  TVrcValueStack stack;
  stack.PushObject(counter);
  // The object pushed as the receiver is consumed: the stack is empty afterwards.
  stepProc->ExecuteNonStatic(context, stack);
  EXPECT_EQ(counter->Runs, 1);
  EXPECT_EQ(stack.Height(), 0);

  stack.PushObject(counter);
  stack.PushInteger(42);
  // The stack holds the object and then the value. Afterwards exactly one item is left, which the
  // test pops.
  valueProc->ExecuteSetProperty(context, stack);
  EXPECT_EQ(counter->Value, 42);
  EXPECT_EQ(stack.Height(), 1);
  stack.Pop(1);

  // An object of the derived class passes the object check for Step, which was declared on its
  // base.
  auto sub = derived.CreateObject();
  stack.PushObject(sub.get());
  stepProc->ExecuteNonStatic(context, stack);
  EXPECT_EQ(static_cast<Counter*>(sub.get())->Runs, 1);

  // A static call takes the class rather than an object and goes to
  // CounterClass::ExecuteProcedure.
  stepProc->ExecuteStatic(context, cls, stack);
  EXPECT_EQ(cls->StaticRuns, 1);

  // Items that are no object of the member's class: nil (a variable never
  // assigned), another class's object, a number, nothing at all.
  auto foreign = stranger.CreateObject();
  // The last case pushes nothing, so the member finds an empty stack.
  const std::vector<std::function<void()>> pushes = {
      [&] { cls->SetNull(stack.Push(cls)); },
      [&] { stack.PushObject(foreign.get()); },
      [&] { stack.PushInteger(5); },
      [&] {},
  };
  for (size_t i = 0; i < pushes.size(); ++i) {
    SCOPED_TRACE(i);
    pushes[i]();
    // Every case must fail with kInvalidObjectReference, whether the receiver is nil, foreign, a
    // number or absent.
    EXPECT_EQ(EngineCode([&] { stepProc->ExecuteNonStatic(context, stack); }), err::kInvalidObjectReference);
    // Pushes a value to assign on top of whatever the case left, so the property setter sees the
    // same bad receiver below it.
    stack.PushInteger(1);
    EXPECT_EQ(EngineCode([&] { valueProc->ExecuteSetProperty(context, stack); }), err::kInvalidObjectReference);
    // Clears any leftovers so each case starts from an empty stack.
    stack.Pop(stack.Height());
  }
  // Still 1, so none of the rejected calls reached Counter::ExecuteProcedure.
  EXPECT_EQ(counter->Runs, 1);
}

// A built-in that writes a host file, as the IO classes will.
class CreateFileProc : public TVrcBuiltInProcedure {
 public:
  using TVrcBuiltInProcedure::TVrcBuiltInProcedure;
  String Path;
  // CheckHostIO comes before any file work, so when permission is denied the file is never
  // created.
  void ExecuteStatic(TVrcContext& Context, const TVrcClass*, TVrcValueStack&) override {
    Context.CheckHostIO();
    TKxOSFileSystem fs;
    const int32_t h = fs.CreateFile(Path);
    ASSERT_GE(h, 0);
    fs.CloseFile(h);
  }
};

// Host IO is off in a new context. A clone made after enabling it carries the permission over.
TEST_F(Library, HostFilesNeedTheApplicationsPermission) {
  os::ScopedTempDir dir;
  TVrcLibrary lib;
  CreateFileProc proc(0, u"Create", nullptr, {cmaStatic}, u"");
  proc.Path = dir.Dir() + u"made.txt";
  TVrcValueStack stack;
  TVrcContext context(&lib, nullptr);
  EXPECT_FALSE(context.AllowHostIO());
  EXPECT_EQ(EngineCode([&] { proc.ExecuteStatic(context, nullptr, stack); }), err::kPermissionDenied);
  TKxOSFileSystem fs;
  EXPECT_FALSE(fs.FileExists(proc.Path));

  context.SetAllowHostIO(true);
  auto copy = context.Clone();
  EXPECT_TRUE(copy->AllowHostIO());
  proc.ExecuteStatic(*copy, nullptr, stack);
  EXPECT_TRUE(fs.FileExists(proc.Path));
}

// ---- SQL variables ----------------------------------------------------------------------------

TEST_F(Library, SqlVariables) {
  // With no data type the variable reports column type -99.
  TZelSqlVariable untyped(u"x", nullptr);
  EXPECT_EQ(untyped.ColumnType(), -99);
  // Clear works even on a variable with no type.
  untyped.Clear();
  {
    // Set to null before a type is known: a null, which the type given
    // later keeps.
    TZelSqlVariable early(u"z", nullptr);
    // SetNull on an untyped variable still gives it a data type, so the value can be tested for
    // null.
    early.SetNull();
    ASSERT_NE(early.DataType(), nullptr);
    EXPECT_TRUE(early.DataType()->IsNull(early.Value()));
    // Giving the type afterwards keeps the value null.
    early.SetDataType(TZelDataType::GetDataType(ctInteger, true, 6));
    EXPECT_TRUE(early.DataType()->IsNull(early.Value()));
  }
  {
    // A variable whose type is not known yet takes and gives no value.
    TZelSqlVariable typed(u"y", TypeOf(ctInteger));
    Val v = IntVal(1), out(TypeOf(ctInteger));
    const std::vector<std::function<void()>> uses = {
        [&] { untyped.SetValue(v.Value(), v.Type()); },
        [&] { untyped.GetValue(out.Value()); },
        [&] { untyped.GetValueAs(out.Value(), out.Type()); },
        [&] { untyped.AssignValue(typed); },
        [&] { typed.AssignValue(untyped); },
    };
    // Each operation on the untyped variable throws EKxPreconditionFailed, including AssignValue
    // in both directions.
    for (size_t i = 0; i < uses.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_THROW(uses[i](), EKxPreconditionFailed);
    }
    // The rejected SetValue left the untyped variable with no value.
    EXPECT_TRUE(TZelDataType::IsEmpty(untyped.Value()));
  }

  TZelSqlVariable text(u"Name", TZelDataType::GetVelmoPLDataType(ctWideString));
  Val v = WideVal(u"12");
  text.SetValue(v.Value(), v.Type());
  EXPECT_EQ(text.ColumnType(), ctWideString);
  // A clone copies the name and the data type but not the value.
  auto clone = text.Clone();
  EXPECT_EQ(clone->Name(), u"Name");
  EXPECT_EQ(clone->DataType(), text.DataType());
  EXPECT_TRUE(TZelDataType::IsEmpty(clone->Value()));

  Val out(text.DataType());
  text.GetValue(out.Value());
  EXPECT_EQ(Show(out.Type(), out.Value()), u"12");

  TZelSqlVariable number(u"N", TypeOf(ctInteger));
  // Assigning across types converts: the text "12" becomes the integer 12.
  number.AssignValue(text);  // text to number is an explicit conversion
  EXPECT_EQ(number.DataType()->GetInteger(number.Value()), 12);
  Val asFloat(TypeOf(ctFloat)), asText(WideType());
  // GetValueAs converts to the requested type where it can: integer 12 shows as "12" as a float,
  // while asking for wide text raises EZelEngine.
  number.GetValueAs(asFloat.Value(), asFloat.Type());
  EXPECT_EQ(Show(asFloat.Type(), asFloat.Value()), u"12");
  EXPECT_THROW(number.GetValueAs(asText.Value(), asText.Type()), EZelEngine);

  // Retyping carries a value over when it converts, and drops it otherwise.
  text.SetDataType(TypeOf(ctFloat));
  EXPECT_EQ(text.ColumnType(), ctFloat);
  EXPECT_EQ(Show(text.DataType(), text.Value()), u"12");
  TZelSqlVariable word(u"W", WideType());
  Val abc = WideVal(u"abc");
  word.SetValue(abc.Value(), abc.Type());
  word.SetDataType(TypeOf(ctFloat));
  EXPECT_EQ(word.ColumnType(), ctFloat);
  EXPECT_TRUE(TZelDataType::IsEmpty(word.Value()));

  TZelSqlVariableList list;
  list.AddVariable(std::make_unique<TZelSqlVariable>(u"A", TypeOf(ctInteger)));
  list.AddVariable(std::make_unique<TZelSqlVariable>(u"B", WideType()));
  // FindVariable ignores case and returns the same object as GetVariable with the zero-based index
  // 1. An unknown name gives nullptr.
  EXPECT_EQ(list.FindVariable(u"b"), list.GetVariable(1));
  EXPECT_EQ(list.FindVariable(u"C"), nullptr);
  // CreateCopy makes a new list with one copy per variable, each keeping its data type.
  auto copies = TZelSqlVariableList::CreateCopy(list);
  EXPECT_EQ(copies->Count(), 2);
  EXPECT_EQ(copies->GetVariable(1)->DataType(), WideType());
}

// ---- context -------------------------------------------------------------------------------------

TEST_F(Library, ContextObjectIdsSurviveRemovals) {
  TVrcLibrary lib;
  TVrcClass cls(u"Thing", false, nullptr, u"Ding");
  TVrcContext context(&lib, nullptr);
  // Object ids start at 1. Id 0 and ids past the last object give nullptr.
  EXPECT_EQ(context.GetObject(1), nullptr);
  std::vector<TVrcObject*> made;
  for (int i = 1; i <= 3; ++i) {
    auto o = cls.CreateObject();
    made.push_back(o.get());
    EXPECT_EQ(context.AddObject(std::move(o)), i);
  }
  context.SetActiveObject(made[0]);
  EXPECT_EQ(context.GetObject(0), nullptr);
  EXPECT_EQ(context.GetObject(4), nullptr);
  // Removing object 2 leaves a hole: id 3 still reaches the third object, and removing 2 again, or
  // removing 0, returns false.
  EXPECT_TRUE(context.RemoveObject(2));
  EXPECT_EQ(context.GetObject(2), nullptr);
  EXPECT_EQ(context.GetObject(3), made[2]);
  EXPECT_FALSE(context.RemoveObject(2));
  EXPECT_FALSE(context.RemoveObject(0));

  // CreateCopy keeps the library and the active object but takes none of the objects, and host IO
  // is off in the copy.
  auto copy = TVrcContext::CreateCopy(context);
  EXPECT_EQ(copy->VrcLibrary(), &lib);
  EXPECT_EQ(copy->ActiveObject(), made[0]);
  EXPECT_EQ(copy->ObjectCount(), 0);
  EXPECT_FALSE(copy->AllowHostIO());
}

// ---- environment ----------------------------------------------------------------------------------

// Two tables, Person (1) with Name and an enumeration column Status, and
// City (2) with Name; records the arguments it was asked with.
class FakeCatalog : public TVrcCatalogLink {
 public:
  // Table names are compared with CompareTextCollated, so "city" finds City. 0 means no such
  // table.
  TZelRltnIdx FindRltnIdx(const String& TableName) const override {
    if (CompareTextCollated(TableName, u"Person") == 0) return 1;
    if (CompareTextCollated(TableName, u"City") == 0) return 2;
    return 0;
  }
  // Records the relation set. A "Table.Column" name searches only that table, which must be in the
  // set. A bare name searches relations 1 then 2 and takes the first hit, so "Name" resolves to
  // Person.
  bool FindField(const String& FieldName, const TZelRltnIdxSet& RltnIdxs, bool CaseSensitive, int16_t& FieldNo,
                 TZelRltnIdx& RltnIdx) const override {
    LastSet = RltnIdxs;
    String column = FieldName;
    TZelRltnIdx only = 0;
    if (size_t dot = FieldName.find(u'.'); dot != String::npos) {
      only = FindRltnIdx(FieldName.substr(0, dot));
      if (only < 1 || !RltnIdxInSet(RltnIdxs, only)) return false;
      column = FieldName.substr(dot + 1);
    }
    for (TZelRltnIdx r = 1; r <= 2; ++r) {
      if (!RltnIdxInSet(RltnIdxs, r) || (only && r != only)) continue;
      if (int16_t c = FindColumn(r, column, CaseSensitive); c > 0) {
        FieldNo = c;
        RltnIdx = r;
        return true;
      }
    }
    return false;
  }
  // "Active" maps to 2 when the primary relation is 1 or relation 1 is allowed. Anything else
  // gives 0. Both arguments are recorded.
  int32_t GetEnumValue(const String& Name, const TZelRltnIdxSet& Allowed, TZelRltnIdx Primary) const override {
    LastSet = Allowed;
    LastPrimary = Primary;
    return (Primary == 1 || RltnIdxInSet(Allowed, 1)) && CompareTextCollated(Name, u"Active") == 0 ? 2 : 0;
  }
  TZelRltnIdxSet LegalFiles() const override {
    TZelRltnIdxSet s;
    IncludeRltnIdx(s, 1);
    IncludeRltnIdx(s, 2);
    return s;
  }
  // Column numbers start at 1 and 0 means not found. With CaseSensitive set, "status" misses
  // "Status".
  int16_t FindColumn(TZelRltnIdx RltnIdx, const String& Name, bool CaseSensitive) const override {
    const std::vector<String> columns = RltnIdx == 1 ? std::vector<String>{u"Name", u"Status"}
                                                     : std::vector<String>{u"Name"};
    for (size_t i = 0; i < columns.size(); ++i)
      if (CaseSensitive ? columns[i] == Name : CompareTextCollated(columns[i], Name) == 0) return int16_t(i + 1);
    return 0;
  }
  // Person's column 2 is the enumeration. Every other column is wide text of length 40.
  const TZelDataType* GetColumnDataType(TZelRltnIdx RltnIdx, int16_t ColumnNo) const override {
    return RltnIdx == 1 && ColumnNo == 2 ? TZelDataType::GetEnumType(true, false, 6, {{u"Active", 2}})
                                         : WideType(40);
  }
  mutable TZelRltnIdxSet LastSet;
  mutable TZelRltnIdx LastPrimary = -1;
};

// Builds a relation set from a list of relation indices.
TZelRltnIdxSet SetOf(std::initializer_list<int> Members) {
  TZelRltnIdxSet s;
  for (int m : Members) IncludeRltnIdx(s, m);
  return s;
}

TEST_F(Library, EnvironmentAsksTheCatalogWithItsChoices) {
  TVrcLibrary lib;
  FakeCatalog catalog;
  TVrcDbEnvironment env(&lib, &catalog);
  // A new environment searches English names only and has no primary relation.
  EXPECT_EQ(env.Languages(), TVrcLanguages{tlnEnglish});
  EXPECT_EQ(env.PrimaryRltnIdx(), 0);
  TZelRltnIdx r = 0;
  EXPECT_TRUE(env.FindCursor(u"city", r));
  EXPECT_EQ(r, 2);
  EXPECT_FALSE(env.FindCursor(u"Country", r));

  env.SetAvailableRltnIdxs(SetOf({1, 2}));
  env.SetPrimaryRltnIdx(1);
  struct Case {
    String Name;
    bool CaseSensitive;
    bool Found;
    TZelRltnIdx RltnIdx;
    int16_t Column;
  };
  // Trace "City.Name": the prefix selects relation 2, whose column "Name" is number 1.
  // "Person.Zip" fails because Person has no Zip.
  for (const Case& c : {Case{u"Name", false, true, 1, 1}, Case{u"City.Name", false, true, 2, 1},
                        Case{u"status", false, true, 1, 2}, Case{u"status", true, false, 0, 0},
                        Case{u"Status", true, true, 1, 2}, Case{u"Person.Zip", false, false, 0, 0}}) {
    SCOPED_TRACE(os::StringToUtf8(c.Name));
    env.SetCaseSensitive(c.CaseSensitive);
    const TZelDataType* type = nullptr;
    int16_t column = 0;
    TZelRltnIdx rltn = 0;
    EXPECT_EQ(env.FindTableColumn(c.Name, rltn, type, column), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(rltn, c.RltnIdx);
    EXPECT_EQ(column, c.Column);
    // The type comes from the catalog: column 2 of Person is an enumeration, every other column is
    // wide text.
    EXPECT_EQ(type->ColumnType(), c.Column == 2 ? ctEnum : ctWideString);
    // The overload with a relation takes the bare column name. With no dot, find returns npos and
    // npos + 1 wraps to 0, so substr keeps the whole name.
    EXPECT_TRUE(env.FindTableColumn(c.RltnIdx, c.Name.substr(c.Name.find(u'.') + 1), type, column));
  }
  int32_t value = 0;
  // The environment passes its primary relation, 1, to the catalog, as LastPrimary shows.
  EXPECT_TRUE(env.FindDbEnumValue(u"active", value));
  EXPECT_EQ(value, 2);
  EXPECT_EQ(catalog.LastPrimary, 1);
  EXPECT_FALSE(env.FindDbEnumValue(u"Asleep", value));

  // Only the available relations are searched.
  env.SetAvailableRltnIdxs(SetOf({2}));
  const TZelDataType* type = nullptr;
  int16_t column = 0;
  // Status exists only in Person, which is now outside the available set, so the lookup fails.
  EXPECT_FALSE(env.FindTableColumn(u"Status", r, type, column));

  // Done resets the primary relation to 0 and empties the available set.
  env.Done();
  EXPECT_EQ(env.PrimaryRltnIdx(), 0);
  EXPECT_TRUE(IsEmptyRltnIdxSet(env.AvailableRltnIdxs()));
}

TEST_F(Library, EnvironmentWithoutACatalogFindsNoTables) {
  TVrcLibrary lib;
  TVrcDbEnvironment env(&lib, nullptr);
  env.SetAvailableRltnIdxs(SetOf({1}));
  // Every lookup must fail when no catalog is given, even though relation 1 is marked available.
  TZelRltnIdx r = 5;
  const TZelDataType* type = nullptr;
  int16_t column = 0;
  int32_t value = 0;
  EXPECT_FALSE(env.FindCursor(u"Person", r));
  EXPECT_FALSE(env.FindTableColumn(u"Name", r, type, column));
  EXPECT_FALSE(env.FindTableColumn(1, u"Name", type, column));
  EXPECT_FALSE(env.FindDbEnumValue(u"Active", value));
}

// ---- calculation and condition over a context --------------------------------------------

class FakeAccessors : public TVrcAccessorSetLink {
 public:
  TZelRltnIdx PrimaryRltnIdx() const override { return Primary; }
  void SetPrimaryRltnIdx(TZelRltnIdx R) override { Primary = R; }
  // Returns the previous buffer so the caller can restore it with UnswitchRecBuffer. For a
  // relation never set, map indexing inserts and returns nullptr.
  const void* SwitchRecBuffer(TZelRltnIdx R, const void* Buffer) override {
    const void* old = Buffers[R];
    Buffers[R] = Buffer;
    return old;
  }
  void UnswitchRecBuffer(TZelRltnIdx R, const void* Old) override { Buffers[R] = Old; }
  TZelRltnIdx Primary = 0;
  std::map<TZelRltnIdx, const void*> Buffers;
};

// Reads the first byte of relation 1's record; raises when it is 0.
class ByteCalculation : public TZelContextCalculation {
 public:
  ByteCalculation(TVrcContext* C, TVrcDbEnvironment* E, FakeAccessors* A)
      : TZelContextCalculation(u"byte", C, E), Accessors(A) {}
  using TZelContextCalculation::Calculate;
  using TZelContextCalculation::Prepare;
  TZelExpressionSyntax GetKind() const override { return tesVelmoPL; }
  std::unique_ptr<TZelCalculation> Clone() const override { return std::make_unique<ByteCalculation>(*this); }
  void Unprepare() override {}
  bool IsSame(const TZelCalculation&) const override { return false; }
  // Records the primary relation the environment has while preparing.
  void Prepare(TZelPrepareOptions, TZelSqlVariableList*) override { PrimarySeen = FEnvironment->PrimaryRltnIdx(); }
  void Calculate(TZelDataValue& Result) override {
    // Reads the buffer currently switched in for relation 1, which is the record passed to
    // Calculate.
    const uint8_t b = *static_cast<const uint8_t*>(Accessors->Buffers[1]);
    // Throws on a zero byte so the tests can check that the buffer is restored after an exception
    // too.
    if (b == 0) throw EZelEngine(err::kDivisionByZero, {});
    TypeOf(ctBigInt)->SetInteger(Result, b);
  }
  FakeAccessors* Accessors;
  TZelRltnIdx PrimarySeen = -1;
};

class FlagCondition : public TZelContextCondition {
 public:
  FlagCondition(TVrcContext* C, TVrcDbEnvironment* E, FakeAccessors* A)
      : TZelContextCondition(u"flag", C, E), Accessors(A) {}
  using TZelContextCondition::Evaluate;
  using TZelContextCondition::Prepare;
  TZelExpressionSyntax GetSyntax() const override { return tesVelmoPL; }
  std::unique_ptr<TZelCondition> Clone() const override { return nullptr; }
  void Unprepare() override {}
  bool Evaluate(TZelRltnIdxSet&) override {
    const uint8_t b = *static_cast<const uint8_t*>(Accessors->Buffers[1]);
    if (b == 0) throw EZelEngine(err::kDivisionByZero, {});
    return b == 'y';
  }
  int FindBestIndexAndBounds(TZelRltnIdx, TZelLongIndexInfo&, TZelLongIndexInfo&) override { return -1; }
  // Records the accessor set's primary relation while preparing, then optionally fails, so
  // restoration can be checked on both paths.
  void Prepare(TZelPrepareOptions) override {
    PrimarySeen = Accessors->Primary;
    if (FailPrepare) throw EZelEngine(err::kExpressionSyntax, {});
  }
  void Prepare(TVrcDbEnvironment*, TVrcContext*) override {}
  FakeAccessors* Accessors;
  TZelRltnIdx PrimarySeen = -1;
  bool FailPrepare = false;
};

TEST_F(Library, ContextCalculationRestoresTheRecordBuffer) {
  TVrcLibrary lib;
  FakeAccessors accessors;
  const uint8_t current[1] = {'c'};
  accessors.Buffers[1] = current;
  TVrcContext context(&lib, nullptr);
  TVrcDbEnvironment env(&lib, nullptr);
  ByteCalculation calc(&context, &env, &accessors);
  // Preparing with an accessor set installs it in the context.
  calc.Prepare(&accessors, {}, nullptr);
  EXPECT_EQ(context.AccessorSet(), &accessors);
  // Preparing for relation 1 makes it the environment's primary relation and adds it to the
  // available set.
  calc.Prepare(TZelRltnIdx(1), TZelPrepareOptions{});
  EXPECT_EQ(calc.PrimarySeen, 1);
  EXPECT_TRUE(RltnIdxInSet(env.AvailableRltnIdxs(), 1));

  const uint8_t good[1] = {7}, bad[1] = {0};
  Val result(TypeOf(ctBigInt));
  // The record given for relation 1 is used only during the call: both after success and after the
  // exception the original buffer is back.
  calc.Calculate(1, good, result.Value());
  EXPECT_EQ(TypeOf(ctBigInt)->GetInteger(result.Value()), 7);
  EXPECT_EQ(accessors.Buffers[1], current);
  EXPECT_EQ(EngineCode([&] { calc.Calculate(1, bad, result.Value()); }), err::kDivisionByZero);
  EXPECT_EQ(accessors.Buffers[1], current);
  // Relation 0 is rejected as a precondition failure.
  EXPECT_THROW(calc.Calculate(0, good, result.Value()), EKxPreconditionFailed);
}

TEST_F(Library, ContextConditionRestoresPrimaryRelationAndBuffer) {
  TVrcLibrary lib;
  FakeCatalog catalog;
  FakeAccessors accessors;
  accessors.Primary = 2;
  const uint8_t current[1] = {'n'};
  accessors.Buffers[1] = current;
  TVrcContext context(&lib, &accessors);
  TVrcDbEnvironment env(&lib, &catalog);
  FlagCondition cond(&context, &env, &accessors);

  // An empty set means every relation open in the catalog.
  cond.Prepare(TZelRltnIdxSet{}, 1, {});
  EXPECT_EQ(env.AvailableRltnIdxs(), catalog.LegalFiles());
  EXPECT_EQ(cond.PrimarySeen, 1);
  EXPECT_EQ(accessors.Primary, 2);

  cond.FailPrepare = true;
  // A failing Prepare still restores the primary relation to 2, while the relation set it was
  // given stays in the environment.
  EXPECT_EQ(EngineCode([&] { cond.Prepare(SetOf({1}), 1, {}); }), err::kExpressionSyntax);
  EXPECT_EQ(env.AvailableRltnIdxs(), SetOf({1}));
  EXPECT_EQ(accessors.Primary, 2);

  const uint8_t yes[1] = {'y'}, bad[1] = {0};
  EXPECT_TRUE(cond.Evaluate(1, yes));
  // Without a record argument the current buffer is read, and its 'n' gives false.
  EXPECT_FALSE(cond.Evaluate());
  EXPECT_EQ(EngineCode([&] { cond.Evaluate(1, bad); }), err::kDivisionByZero);
  // The original buffer is back after the exception.
  EXPECT_EQ(accessors.Buffers[1], current);
}

}  // namespace
