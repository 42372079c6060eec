// FOR EACH loops of modules compiled from source, run over real tables: the
// plan's tables "a", "b" and "c" opened by a catalog, the context reading
// the catalog's default accessors.
#include <thread>

#include "engine/language/tests/VrcCompilerSupport.h"
#include "engine/language/tests/VrcForEachSupport.h"

using namespace plantest;

namespace {

TEST_F(ForEachTest, LoopsSumJoinAndFilter) {
  struct Case {
    const char* Name;
    String Body;  // of Main, over the module variables s and n
    int64_t S, N;
  };
  // Worked sums: the join pairs AX 1 with BZ 100 and 200 and AX 2 with 300, giving 101 + 201 + 302
  // = 604 over 3 rows; "arithmetic" matches AX 1..4 with BZ 100..400 whatever BX is; the inner
  // loop over b with BX 1 (BZ 100, 200) and a with AX 1, 2 gives 100 + 200 + 200 + 400 = 900.
  const std::vector<Case> cases = {
      {"a sum over a table", u"for each from a do\ns := s + AX;\nn := n + 1;\nnext;\n", 10, 4},
      {"nested loops joined by the inner where clause",
       u"for each from a do\nfor each from b where BX = AX do\ns := s + BZ + AX;\nn := n + 1;\nnext;\nnext;\n",
       100 + 1 + 200 + 1 + 300 + 2, 3},
      {"one loop over two tables", u"for each from a, b where AX = BX and BZ > 150 do\ns := s + BZ;\nn := n + 1;\nnext;\n",
       500, 2},
      {"and, or, not and a local",
       u"k := 2;\nfor each from a where not (AX = k) and (AY > 15 or AY = AX) do\ns := s + AX;\nn := n + 1;\nnext;\n", 4,
       1},
      {"arithmetic on both sides", u"for each from a, b where AX * 100 = BZ - AX * 0 do\ns := s + BZ;\nnext;\n",
       100 + 200 + 300 + 400, 0},
      // A comparison with a null is unknown in the loop's search: the row
      // with a null AY is left out, which the machine's own <= would take.
      {"a null in the where clause", u"for each from a where AY <= 25 do\nn := n + 1;\nnext;\n", 0, 2},
      {"the machine's own comparison over the same rows",
       u"for each from a do\nif AY <= 25 then\nn := n + 1;\nend;\nnext;\n", 0, 3},
      {"a where clause that never holds", u"for each from a, b where 1 = 0 do\nn := n + 1;\nnext;\n", 0, 0},
      {"the inner loop reads the outer row in its body",
       u"for each from b where BX = 1 do\nfor each from a where AX < 3 do\ns := s + BZ * AX;\nnext;\nnext;\n",
       100 + 200 + 200 + 400, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // s and n start at 0, as the cases expecting n = 0 without setting it show; k is a local of
    // Main.
    world_->Run(u"vardef s: integer;\nvardef n: integer;\nprocedure Main\nvardef k: integer;\n" + c.Body +
                u"endproc\n");
    // Int returns -999 for a null variable, which no case expects, so a null result fails visibly.
    EXPECT_EQ(world_->Int(u"s"), c.S);
    EXPECT_EQ(world_->Int(u"n"), c.N);
  }
}

TEST_F(ForEachTest, ParametersAndModuleVariablesAreTakenAtTheOpening) {
  // Sum(1) with m = 4 takes AX 2 and 3, giving 5; setting m to 0 on the first row does not end the
  // loop, since the condition keeps its opening values.
  world_->Run(
      u"vardef s: integer;\nvardef m: integer;\n"
      u"procedure Sum(n: integer): integer\nvardef t: integer;\n"
      u"for each from a where AX > n and AX < m do\nt := t + AX;\nm := 0;\nnext;\nSum := t;\nendproc\n"
      u"procedure Main\nm := 4;\ns := Sum(1);\nendproc\n");
  // m changes inside the loop; the condition keeps the value it had.
  EXPECT_EQ(world_->Int(u"s"), 2 + 3);
}

TEST_F(ForEachTest, LoopsCloseWithTheCodeThatOpenedThem) {
  // The context's row of a is record 2 (AX 2); the loops' rows are others.
  ASSERT_EQ(catalog_->GetAccessor(kA)->GotoRecord(2), 0);
  struct Case {
    const char* Name;
    String Source;
    int64_t X, S;
  };
  // Both error cases sum AX 1 + 2 + 3 = 6 before the division fails; x = 2 shows the loop's row
  // was given up when the exception left it, even from a called procedure.
  const std::vector<Case> cases = {
      {"an error in the body caught outside the loop",
       u"vardef x: integer;\nvardef s: integer;\nprocedure Main\ntry\nfor each from a do\ns := s + AX;\n"
       u"if AX = 3 then\ns := s / 0;\nend;\nnext;\nexcept\nx := AX;\nend;\nendproc\n",
       2, 6},
      {"an error in a called procedure's loop",
       u"vardef x: integer;\nvardef s: integer;\nprocedure Sub\nfor each from a do\ns := s + AX;\n"
       u"if AX = 3 then\ns := s / 0;\nend;\nnext;\nendproc\n"
       u"procedure Main\ntry\nfor each from a where AX = 4 do\nSub;\nnext;\nexcept\nx := AX;\nend;\nendproc\n",
       2, 6},
      {"a loop left by its end", u"vardef x: integer;\nvardef s: integer;\nprocedure Main\n"
       u"for each from a do\ns := s + AX;\nnext;\nx := AX;\nendproc\n",
       2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    world_->Run(c.Source);
    EXPECT_EQ(world_->Int(u"x"), c.X);
    // s is checked only for nonzero expectations.
    if (c.S) EXPECT_EQ(world_->Int(u"s"), c.S);
  }
}

TEST_F(ForEachTest, AHundredAndTenLoopsOpenAtOnce) {
  // Each level opens a loop over the one row with AX 1 and calls the next.
  const String source =
      u"vardef n: integer;\nvardef depth: integer;\n"
      u"procedure Nest(d: integer)\nfor each from a where AX = 1 do\nn := n + 1;\n"
      u"if d < depth then\nNest(d + 1);\nend;\nnext;\nendproc\n"
      u"procedure Main\nNest(1);\nendproc\n";
  // This repeats ForEachWorld::Run but sets the global depth between StartProcedure and Run, once
  // the module's variables exist.
  auto run = [&](int Depth) {
    return ErrorOf([&] {
      world_->interpreter.Reset();
      world_->program = std::make_unique<TVrcProgram>();
      TVrcUnitList units{{u"M.vrc", u"", u"", source}};
      world_->compiler.Compile(units, u"", world_->program.get(), &world_->environment);
      world_->interpreter.StartProcedure(u"Main", &world_->context, u"M", world_->program.get());
      TVrcModule* m = world_->program->ActiveModule();
      TVrcVariable* depth = m->GetVariable(m->FindGlobalVariable(u"depth"));
      depth->DataType()->SetInteger(*depth->DataValuePtr(), Depth);
      world_->interpreter.Run(tdmRun);
    });
  };
  // 110 nested loops open at once run, each level adding 1 to n; one level more is refused with
  // the stack overflow message.
  EXPECT_EQ(run(110), "");
  EXPECT_EQ(world_->Int(u"n"), 110);
  EXPECT_EQ(run(111), "Stack overflow: Too many open loops");
}

TEST_F(ForEachTest, WhereClausesASearchCannotHold) {
  struct Case {
    const char* Name;
    String Where;
  };
  const std::vector<Case> cases = {
      {"a call of the module", u"Twice(AX) = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const String source = u"procedure Twice(n: integer): integer\nTwice := n * 2;\nendproc\nprocedure Main\n"
                          u"for each from a where " +
                          c.Where + u" do\nnext;\nendproc\n";
    TVrcProgram program;
    try {
      TVrcUnitList units{{u"M.vrc", u"", u"", source}};
      world_->compiler.Compile(units, u"", &program, &world_->environment);
      // Reaching this line means the compiler accepted a where clause it must reject.
      ADD_FAILURE() << "compiled";
    } catch (const EZelEngine& e) {
      EXPECT_EQ(e.Code(), err::kInvalidSearchCondition) << os::StringToUtf8(e.Message());
    }
  }
}

TEST_F(ForEachTest, DefectTokenStreams) {
  using vrctest::Code;
  struct Case {
    const char* Name;
    AnsiString Tokens;
    std::string Error;
  };
  // Appends the same closing tokens to each stream so that each case differs only in the flaw it
  // is named for.
  auto after = [](Code& c) { return c.P(24).P(18).L(0).Bytes(); };
  const std::string defect = "Program is defect";
  const std::vector<Case> cases = {
      {"no relation", after(Code().P(23).W(0)), defect},
      {"a relation not open", after(Code().P(23).W(1).W(9)), defect},
      {"a relation twice", after(Code().P(23).W(2).W(kA).W(kA)), defect},
      {"a count past the code", Code().P(23).W(40).W(kA).Bytes(), defect},
      {"no 24", Code().P(23).W(1).W(kA).Bytes(), defect},
      {"a stray operand", after(Code().P(23).W(1).W(kA).Int(1)), defect},
      {"an operator short of operands", after(Code().P(23).W(1).W(kA).Int(1).P(44)), defect},
      {"and over values", after(Code().P(23).W(1).W(kA).Int(1).Int(2).P(41)), defect},
      {"a value for a condition", after(Code().P(23).W(1).W(kA).Int(1).Int(2).P(37)), defect},
      {"a column that is not there", after(Code().P(23).W(1).W(kA).P(14).W(kA).W(9).Int(1).P(44)), defect},
      {"a jump past the clause", after(Code().P(23).W(1).W(kA).Int(1).Int(1).P(44).P(22).L(40).Int(1).Int(1).P(44).P(41)),
       defect},
      {"a line marker in the clause", after(Code().P(23).W(1).W(kA).P(0xEFEF).W(1).L(1)), defect},
      {"24 without a loop", Code().P(24).P(18).L(0).Bytes(), defect},
      {"24 without its jump", Code().P(23).W(1).W(kA).P(24).Bytes(), defect},
      {"a call in the clause", after(Code().P(23).W(1).W(kA).P(13).W(1).Int(1).P(44)),
       "7 The search-condition is invalid: FOR EACH cannot search by a procedure call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The token streams go straight to EvaluateStatements, bypassing the compiler, so the
    // interpreter's own checks must catch every flaw; all give the generic message except the
    // call, which gets a search-condition error.
    EXPECT_EQ(ErrorOf([&] { world_->interpreter.EvaluateStatements(0, c.Tokens, &world_->context); }), c.Error);
  }
  // A well-formed stream runs.
  EXPECT_EQ(ErrorOf([&] {
              world_->interpreter.EvaluateStatements(
                  0, after(Code().P(23).W(2).W(kA).W(kB).P(14).W(kA).W(2).P(14).W(kB).W(1).P(44)), &world_->context);
            }),
            "");
}

// Two sessions on two threads loop over one table while a third appends
// to it; each loop sees whole records and ends.
TEST_F(ForEachTest, TwoSessionsLoopWhileAThirdAppends) {
  // The fixture's world, links and catalog are released and closed first, so the table is used
  // only by the three sessions below.
  world_.reset();
  context_.reset();
  link_.reset();
  set_.reset();
  catalog_->Close();
  catalog_.reset();
  auto loop = [&](int16_t Hdl, std::string& Failure) {
    // Each thread has its own session, with distinct handles 2, 3 and 4, and its own catalog over
    // the same directory.
    Session s(Hdl, uint32_t(4000 + Hdl));
    TZelCatalog catalog(&s.services);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    if (catalog.OpenTable(Path("b"), String(), 15, true, false, false) <= 0) {
      Failure = "open: " + s.Error();
      return;
    }
    ForEachWorld world(catalog);
    int64_t last = 0;
    for (int i = 0; i < 20; ++i) {
      // The appended rows have BZ = BX * 100.
      world.Run(u"vardef n: integer;\nvardef bad: integer;\nprocedure Main\n"
                u"for each from b where BZ >= 1000 do\nn := n + 1;\nif BZ <> BX * 100 then\nbad := bad + 1;\nend;\n"
                u"next;\nendproc\n");
      if (world.Int(u"bad") != 0) Failure = "a torn record";
      // Over the 20 runs the count may only grow, as rows are only ever appended.
      if (world.Int(u"n") < last) Failure = "rows lost";
      last = world.Int(u"n");
    }
    catalog.Close();
  };
  auto append = [&](int16_t Hdl, std::string& Failure) {
    Session s(Hdl, uint32_t(4000 + Hdl));
    TZelCatalog catalog(&s.services);
    catalog.SetLocation(os::Utf8ToString(dir_.Path()));
    catalog.Open();
    const TZelRltnIdx b = catalog.OpenTable(Path("b"), String(), 15, true, false, false);
    if (b <= 0) {
      Failure = "open: " + s.Error();
      return;
    }
    TZelAccessor& a = *catalog.GetAccessor(b);
    for (int i = 10; i < 60; ++i) {
      if (a.Append() != 0) {
        Failure = "append: " + s.Error();
        break;
      }
      a.WriteInt32(1, i, false);
      a.WriteInt32(2, i * 100, false);
      if (a.Post() != 0) {
        Failure = "post: " + s.Error();
        // A failed post is cancelled before stopping, so the accessor is not left in the middle of
        // an append.
        a.Cancel();
        break;
      }
    }
    catalog.Close();
  };
  // Each thread writes only its own slot; the slots are checked after all three threads have
  // joined.
  std::string failures[3];
  std::thread one([&] { loop(2, failures[0]); });
  std::thread two([&] { loop(3, failures[1]); });
  std::thread three([&] { append(4, failures[2]); });
  one.join();
  two.join();
  three.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}

}  // namespace
