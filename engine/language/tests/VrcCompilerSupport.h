// The compiler tests' world: a small library (a document class, a default
// text class, two array classes, an enumeration), a catalog of two stored
// tables, an environment over both, and a program that already holds a
// module with variables, procedures and 500 bytes of code. Expected token
// streams are written with `Code`.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcLibrary.h"
#include "engine/language/tests/LanguageTestSupport.h"
#include "engine/language/tests/VrcTestCatalog.h"

namespace vrctest {

using namespace zel;

// Looks up the procedural language's data type for a column-type code. Every typed appender in
// Code and every procedure signature in the fixture gets its types through this one call.
inline const TZelDataType* VrcType(int16_t Code) { return TZelDataType::GetVelmoPLDataType(Code); }

// An expected token stream, built with the program's own appenders.
class Code {
 public:
  // Each appender writes into the private program p_ through Do, which returns *this, so calls
  // chain as in Code().P(6).W(0).W(0). A fresh Code starts empty, unlike the fixture's program,
  // which already holds 500 bytes.
  Code& P(uint16_t C) { return Do([&] { p_.AppendPCode(C); }); }
  Code& W(uint16_t V) { return Do([&] { p_.AppendWord(V); }); }
  Code& L(int32_t V) { return Do([&] { p_.AppendLongInt(V); }); }
  // Integer literals are written as typed 64-bit values. By the golden table's own count each one
  // takes 13 bytes. Bool uses the same appender with the boolean type and 0 or 1.
  Code& Int(int64_t V) { return Do([&] { p_.AppendInt64Value(VrcType(ctBigInt), true, V); }); }
  Code& Bool(bool V) { return Do([&] { p_.AppendInt64Value(VrcType(ctBoolean), true, V ? 1 : 0); }); }
  Code& Str(const String& S) { return Do([&] { p_.AppendStringLiteral(VrcType(ctWideString), S, true); }); }
  // A literal as the literal conversion reads it.
  Code& Lit(const String& Text) {
    // The text is parsed by the same literal conversion the compiler uses, so floats, dates and
    // times get their type and encoding from that conversion rather than from hand-written bytes.
    return Do([&] {
      TZelDataValue v;
      const TZelDataType* t = nullptr;
      LiteralFromText(Text, v, t);
      TZelValueGuard g(t);
      g.Value = v;
      p_.AppendLiteralValue(t, g.Value);
    });
  }
  // Returns everything appended so far as the program's token stream.
  AnsiString Bytes() const { return p_.TokenStream(); }

 private:
  template <class F>
  Code& Do(F&& f) {
    f();
    return *this;
  }
  TVrcProgram p_;
};

// Writes each byte as two lowercase hex digits and a space, so the bytes 0x06 0x00 become "06 00
// ". Comparing these strings lets a failed expectation show both streams byte by byte.
inline std::string Hex(const AnsiString& Bytes) {
  std::ostringstream s;
  for (unsigned char c : Bytes) s << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15] << ' ';
  return s.str();
}

class CompilerTest : public langtest::EngineTest {
 protected:
  // These are the ids AddClass must hand out, and SetUp checks them. The two array classes added
  // afterwards get 3 and 4, which is why Tags uses GetClass(3).
  static constexpr uint16_t kDocument = 1;
  static constexpr uint16_t kText = 2;
  // Members of Document.
  static constexpr uint16_t kTitle = 0, kFollowing = 1, kLine = 2, kOpen = 3;
  // Members of Text.
  static constexpr uint16_t kUpper = 0, kPad = 1, kCount = 2, kNothing = 3;
  // The relation indexes AddTable must return for Person and Job, in the order the tables are
  // added.
  static constexpr TZelRltnIdx kPerson = 1, kJob = 2;

  // The steps run in dependency order: engine, scanner, library, catalog, then the environment
  // over both, and last the program, whose module refers to library class 3.
  void SetUp() override {
    langtest::EngineTest::SetUp();
    InitVrcScanner();
    world_ = std::make_unique<World>();
    const TZelDataType* text = VrcType(ctWideString);
    const TZelDataType* integer = VrcType(ctBigInt);

    // Document also carries the name "Dokument". ParseDataType accepts that name only once the
    // environment's languages include German.
    auto document = std::make_unique<TVrcClass>(u"Document", false, nullptr, u"Dokument");
    TVrcClass* doc = document.get();
    // Members are numbered in the order they are added, so Title, Following, Line and Open become
    // 0 to 3, matching kTitle to kOpen. Following and Open return Document itself, which lets
    // member chains continue.
    doc->AddProcedure(Proc(u"Title", text, {cmaProperty}, {}));
    doc->AddProcedure(Proc(u"Following", doc, {}, {}));
    doc->AddProcedure(Proc(u"Line", text, {}, {{u"n", integer, tppIn}}));
    doc->AddProcedure(Proc(u"Open", doc, {cmaStatic}, {{u"name", text, tppIn}}));
    EXPECT_EQ(Lib().AddClass(std::move(document)), kDocument);

    auto textClass = std::make_unique<TVrcClass>(u"Text", true, nullptr, u"Zeichen");
    textClass->AddProcedure(Proc(u"Upper", text, {cmaStatic}, {{u"s", text, tppIn}}));
    // With one mandatory parameter, width becomes optional. The golden streams show a literal 0
    // pushed in its place when it is left out.
    auto pad = Proc(u"Pad", text, {cmaStatic}, {{u"s", text, tppIn}, {u"width", integer, tppIn}});
    pad->SetMandatoryParamCount(1);
    textClass->AddProcedure(std::move(pad));
    // Count's in/out parameter needs a variable of exactly its type. Count(Age) fails because Age
    // is an Integer column, not BigInt.
    textClass->AddProcedure(Proc(u"Count", integer, {cmaStatic}, {{u"n", integer, tppInOut}}));
    // Nothing has no result type. It drives the "does not evaluate to a value" errors.
    textClass->AddProcedure(Proc(u"Nothing", nullptr, {cmaStatic}, {}));
    EXPECT_EQ(Lib().AddClass(std::move(textClass)), kText);
    Lib().AddClass(std::make_unique<TVrcArrayClass>(u"IntegerArray", integer));
    Lib().AddClass(std::make_unique<TVrcArrayClass>(u"StringArray", text));
    Lib().AddEnumeration(std::make_unique<TZelEnumType>(
        u"Colour", 6, TZelEnumItems{{u"Red", 1}, {u"Green", 2}, {u"Blue", 4}}, false, true));

    // Columns are numbered from 1 in the order given: Name 1, Age 2, Status 3, Born 4, Job 5.
    // Status's items make Retired the value 2. The column Job shares its name with the table Job.
    EXPECT_EQ(Cat().AddTable(u"Person", {{u"Name", ctWideString, 30},
                                            {u"Age", ctInteger},
                                            {u"Status", ctEnum, 0, u"Active,Retired"},
                                            {u"Born", ctDate},
                                            {u"Job", ctBigInt}}),
              kPerson);
    EXPECT_EQ(Cat().AddTable(u"Job", {{u"Title", ctWideString, 40}, {u"Salary", ctFloat}}), kJob);
    // All legal tables are available, and Person is the primary relation.
    world_->Environment = std::make_unique<TVrcDbEnvironment>(&Lib(), &Cat());
    Env()->SetAvailableRltnIdxs(Cat().LegalFiles());
    Env()->SetPrimaryRltnIdx(kPerson);

    // The filler puts earlier code in front of anything compiled into the program. This is what
    // lets tests check that compiling an expression leaves Prog().Size() unchanged.
    Prog().AppendCode(AnsiString(500, '\x1b'));
    auto module = std::make_unique<TVrcModule>(u"Mod", u"Mod.vrc");
    // module_ stays valid after AddUnit takes ownership, because the program holds the module
    // until world_ is reset.
    module_ = module.get();
    // Total is module variable 0 and Tags is variable 1. Their streams read them as W(0).W(0) and
    // W(1)… respectively.
    module->AddGlobalVariable(std::make_unique<TVrcVariable>(u"Total", integer));
    module->AddGlobalVariable(std::make_unique<TVrcVariable>(u"Tags", Lib().GetClass(3)));
    module->AddProcedure(Proc(u"Twice", integer, {}, {{u"n", integer, tppIn}}));
    module->AddProcedure(Proc(u"Bump", nullptr, {}, {{u"n", integer, tppInOut}}));
    Prog().AddUnit(std::move(module));
  }
  // Everything goes before the engine's types do.
  void TearDown() override {
    world_.reset();
    langtest::EngineTest::TearDown();
  }

  struct Param {
    String Name;
    const TZelDataType* Type;
    TVrcPassType Pass;
  };
  // Builds a built-in procedure from a signature. A parameter list is attached only when there are
  // parameters, so a parameterless procedure gets none at all.
  static std::unique_ptr<TVrcBuiltInProcedure> Proc(const String& Name, const TZelDataType* Result,
                                                    TVrcProcedureAttributes Attributes,
                                                    const std::vector<Param>& Params) {
    auto p = std::make_unique<TVrcBuiltInProcedure>(0, Name, Result, Attributes, u"");
    if (!Params.empty()) {
      auto list = std::make_unique<TKxObjectList<TVrcParameter>>();
      for (const Param& q : Params) list->Add(std::make_unique<TVrcParameter>(q.Name, q.Type, q.Pass));
      p->SetParameters(std::move(list));
    }
    return p;
  }

  // A scalar expression, alone or into the module's program.
  AnsiString Scalar(const String& Text, uint16_t ClassId = 0, bool InModule = false,
                    const TZelDataType** Type = nullptr) {
    // The used-relation set is filled and then dropped. Passing the program only when InModule is
    // set is what makes module variables and procedures resolvable.
    AnsiString tokens;
    TZelRltnIdxSet used{};
    const TZelDataType* t = Comp().CompileScalarExpression(ClassId, Text, used, tokens,
                                                              InModule ? &Prog() : nullptr, Env());
    if (Type) *Type = t;
    return tokens;
  }
  // Compiles a condition against the environment only, with no program. Only the token stream is
  // returned.
  AnsiString Condition(const String& Text, uint16_t ClassId = 0) {
    AnsiString tokens;
    TZelRltnIdxSet used{};
    Comp().CompileBooleanExpression(ClassId, Text, tokens, used, {}, Env());
    return tokens;
  }

  // Members are destroyed in reverse order: the compiler first, then the program, then the
  // environment, which points at the library and catalog, before both of them.
  struct World {
    TVrcLibrary Library;
    TestCatalog Catalog;
    std::unique_ptr<TVrcDbEnvironment> Environment;
    TVrcProgram Program;
    TVrcCompiler Compiler;
  };
  // Rebuilt in each SetUp, so every test starts with fresh class, table and module indexes.
  std::unique_ptr<World> world_;
  TVrcModule* module_ = nullptr;
  TVrcLibrary& Lib() { return world_->Library; }
  TestCatalog& Cat() { return world_->Catalog; }
  TVrcDbEnvironment* Env() { return world_->Environment.get(); }
  TVrcProgram& Prog() { return world_->Program; }
  TVrcCompiler& Comp() { return world_->Compiler; }
};

}  // namespace vrctest
