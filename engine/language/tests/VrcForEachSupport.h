// FOR EACH over real tables: the plan tests' tables "a", "b" and "c" with
// a few rows, and the language world of a session over its catalog (its
// context reads the catalog's default accessors), compiling modules and
// running their Main.
#pragma once

#include <memory>
#include <string>

#include "engine/language/procedural/VrcCompiler.h"
#include "engine/language/procedural/VrcForEach.h"
#include "engine/language/procedural/VrcInterpreter.h"
#include "engine/language/procedural/VrcScanner.h"
#include "engine/language/tests/QueryPlanSupport.h"

namespace plantest {

// The language world of a session over its catalog.
struct ForEachWorld {
  explicit ForEachWorld(TZelCatalog& Catalog)
      : names(Catalog), accessors(Catalog.AccessorSet()), environment(&library, &names), context(&library, &accessors) {
    environment.SetAvailableRltnIdxs(Catalog.LegalFiles());
  }
  // Compiles the module and runs its Main to the end.
  void Run(const String& Source) {
    interpreter.Reset();
    program = std::make_unique<TVrcProgram>();
    TVrcUnitList units{{u"M.vrc", u"", u"", Source}};
    compiler.Compile(units, u"", program.get(), &environment);
    interpreter.StartProcedure(u"Main", &context, u"M", program.get());
    interpreter.Run(tdmRun);
  }
  int64_t Int(const String& Name) {
    TVrcModule* m = program->ActiveModule();
    const int i = m->FindGlobalVariable(Name);
    EXPECT_GE(i, 0) << os::StringToUtf8(Name);
    TVrcVariable* v = m->GetVariable(i);
    return v->DataType()->IsNull(*v->DataValuePtr()) ? -999 : v->DataType()->GetInteger(*v->DataValuePtr());
  }

  TVrcLibrary library;
  vrc::CatalogLink names;
  vrc::AccessorSetLink accessors;
  TVrcDbEnvironment environment;
  TVrcContext context;
  TVrcCompiler compiler;
  TVrcInterpreter interpreter;
  std::unique_ptr<TVrcProgram> program;
};

// a: (AX, AY) (1, 10), (2, 20), (3, null), (4, 40); b: (BX, BZ) (1, 100),
// (1, 200), (2, 300), (null, 400), (9, 500); c: (CY, CW) (100, 1), (200, 2),
// (null, 3).
class ForEachTest : public QueryPlanTest {
 protected:
  void SetUp() override {
    QueryPlanTest::SetUp();
    InitVrcScanner();
    for (auto [x, y] : std::vector<std::pair<Int, Int>>{{1, 10}, {2, 20}, {3, std::nullopt}, {4, 40}})
      Append(kA, {x, y});
    for (auto [x, z] : std::vector<std::pair<Int, Int>>{{1, 100}, {1, 200}, {2, 300}, {std::nullopt, 400}, {9, 500}})
      Append(kB, {x, z});
    for (auto [y, w] : std::vector<std::pair<Int, Int>>{{100, 1}, {200, 2}, {std::nullopt, 3}}) Append(kC, {y, w});
    world_ = std::make_unique<ForEachWorld>(*catalog_);
  }
  void TearDown() override {
    world_.reset();
    QueryPlanTest::TearDown();
  }
  // The message of what F raises; empty when nothing.
  template <class Fn>
  static std::string ErrorOf(Fn&& F) {
    try {
      F();
    } catch (const EZelEngine& e) {
      return std::to_string(e.Code()) + " " + os::StringToUtf8(e.Message());
    } catch (const Exception& e) {
      return os::StringToUtf8(e.Message());
    }
    return {};
  }

  std::unique_ptr<ForEachWorld> world_;
};

}  // namespace plantest
