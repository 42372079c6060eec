// Expression environments: entries naming entries, recursion, constants
// changed in place, prepare counting, entries added and deleted while
// prepared, the stored form, the process-wide environment and its use from
// two threads, and the report engine's start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/data/tests/MemDataSet.h"
#include "report/engine/tests/BxExprFixture.h"

using bxtest::Describe;
using bxtest::ExprTest;
using bxtest::U8;

namespace {

std::string EvalIn(TBxEvEnvironment& env, const String& text) {
  TBxEvaluator e;
  e.SetEnvironment(&env);
  return Describe(e.Calculate(text));
}

}  // namespace

TEST_F(ExprTest, EntriesNameEntries) {
  TBxEvEnvironment env;
  env.AddFunction(u"Net", u"Gross - Tax");  // names entries defined later
  env.AddFunction(u"Gross", u"100");
  env.AddFunction(u"Tax", u"Gross / 4");
  env.AddFunction(u"Label", u"'Net: ' + Net");
  env.AddFunction(u"Self", u"Self + 1");
  env.AddFunction(u"Ping", u"Pong");
  env.AddFunction(u"Pong", u"Ping");
  env.AddFunction(u"Broken", u"1 +");
  env.Prepare();
  EXPECT_EQ(EvalIn(env, u"Net"), "dbl:75");
  EXPECT_EQ(EvalIn(env, u"Label"), "str:Net: 75");
  EXPECT_EQ(EvalIn(env, u"[gross] * 2"), "int:200");
  EXPECT_EQ(EvalIn(env, u"Self"), "err:Recursive calls not allowed");
  EXPECT_EQ(EvalIn(env, u"Ping"), "err:Recursive calls not allowed");
  // The last character is never an operator: "1 +" is one (bad) literal.
  EXPECT_EQ(EvalIn(env, u"Broken"), "err:Illegal character in numeric contant \"1 +\"");
  EXPECT_EQ(Describe(env.Value(u"tax")), "dbl:25");
  EXPECT_EQ(Describe(env.Value(u"nope")), "err:");
  // An entry evaluates its whole expression at every evaluation.
  TBxEvaluator e;
  e.SetEnvironment(&env);
  e.Prepare(u"Net + Net");
  EXPECT_EQ(Describe(e.Value()), "dbl:150");
  EXPECT_EQ(Describe(e.Value()), "dbl:150");
  // Names are kept upper-cased, in entry order.
  EXPECT_EQ(U8(env.Strings(0)), "NET");
  EXPECT_EQ(env.IndexOf(u"label"), 3);
  EXPECT_EQ(U8(env.Objects(2)->Expression()), "Gross / 4");
  TBxFiFo fifo;
  EXPECT_EQ(Describe(env.Element(u"nope")->Value(fifo)), "err:Unknown function : nope");
  EXPECT_NE(dynamic_cast<TBxEvElementWrapper*>(env.Element(u"gross").get()), nullptr);
  env.Unprepare();
  // Entries of an environment that is not prepared give an error, not a raise.
  EXPECT_EQ(Describe(env.Value(u"Gross")), "err:Evaluator not prepared");
}

TEST_F(ExprTest, EntryNestingIsLimited) {
  auto chain = [](TBxEvEnvironment& env, int length) {
    for (int i = 0; i < length; ++i)
      env.AddFunction(u"E" + os::IntToStr(i), i + 1 < length ? u"E" + os::IntToStr(i + 1) : String(u"1"));
    env.Prepare();
  };
  TBxEvEnvironment shallow, deep;
  chain(shallow, kBxMaxEntryNesting);
  chain(deep, kBxMaxEntryNesting + 1);
  EXPECT_EQ(EvalIn(shallow, u"E0"), "int:1");
  EXPECT_EQ(EvalIn(deep, u"E0"), "err:Expression too complex");
  // Deep entries add up: together they may nest no deeper than one
  // expression can.
  String deepSum = u"1";
  for (int i = 0; i < 200; ++i) deepSum += u"+1";
  TBxEvEnvironment wide;
  wide.AddFunction(u"A", deepSum + u"+B");
  wide.AddFunction(u"B", deepSum + u"+C");
  wide.AddFunction(u"C", deepSum);
  wide.Prepare();
  EXPECT_EQ(EvalIn(wide, u"C"), "int:201");
  EXPECT_EQ(EvalIn(wide, u"A"), "err:Expression too complex");
}

TEST_F(ExprTest, ConstantsChangedInPlace) {
  TBxEvEnvironment env;
  env.AddFunction(u"PAGENUMBER", u"0");
  env.AddFunction(u"REPORTTITLE", u"''");
  env.AddFunction(u"RATE", u"1.5");
  env.AddFunction(u"FLAG", u"1=1");
  EXPECT_FALSE(env.GetConstant(u"PAGENUMBER"));  // not prepared yet
  env.Prepare();
  TBxEvConstant page = env.GetConstant(u"pagenumber");
  TBxEvConstant title = env.GetConstant(u"ReportTitle");
  TBxEvConstant rate = env.GetConstant(u"RATE");
  TBxEvConstant flag = env.GetConstant(u"FLAG");
  ASSERT_TRUE(page && title && rate && flag);
  EXPECT_FALSE(env.GetConstant(u"nope"));
  EXPECT_NE(dynamic_cast<TBxEvElementConstant*>(page.Element()), nullptr);
  EXPECT_NE(dynamic_cast<TBxEvElementString*>(title.Element()), nullptr);
  EXPECT_NE(dynamic_cast<TBxEvElementOperator*>(flag.Element()), nullptr);

  TBxEvaluator e;
  e.SetEnvironment(&env);
  e.Prepare(u"PAGENUMBER + 1");
  EXPECT_EQ(Describe(e.Value()), "int:1");
  env.SetIntegerConstant(page, 41);
  EXPECT_EQ(Describe(e.Value()), "int:42");
  env.SetFloatConstant(page, 0.5);
  EXPECT_EQ(Describe(e.Value()), "dbl:1.5");
  env.SetBooleanConstant(page, true);
  EXPECT_EQ(Describe(e.Value()), "str:True1");
  env.SetConstant(page, TBxEvResult::Int(7));
  EXPECT_EQ(Describe(e.Value()), "int:8");
  env.UpdateConstant(u"PageNumber", TBxEvResult::Int(9));
  EXPECT_EQ(Describe(e.Value()), "int:10");
  // A string element takes text only; a constant takes no text.
  env.SetStringConstant(page, u"x");
  env.SetStringConstant(rate, u"x");
  EXPECT_EQ(Describe(e.Value()), "int:10");

  TBxEvaluator t;
  t.SetEnvironment(&env);
  t.Prepare(u"'Title: ' + REPORTTITLE");
  env.SetStringConstant(title, u"Codes");
  EXPECT_EQ(Describe(t.Value()), "str:Title: Codes");
  env.SetConstant(title, TBxEvResult::Int(5));  // not a string: nothing
  EXPECT_EQ(Describe(t.Value()), "str:Title: Codes");
  env.SetConstant(title, TBxEvResult::Str(u"Groups"));
  EXPECT_EQ(Describe(t.Value()), "str:Title: Groups");
  env.SetIntegerConstant(title, 3);  // a string element takes no number
  EXPECT_EQ(Describe(t.Value()), "str:Title: Groups");
  // An operator element is neither: nothing changes.
  env.SetIntegerConstant(flag, 0);
  EXPECT_EQ(EvalIn(env, u"FLAG"), "bool:True");
  // An empty handle changes nothing.
  env.SetIntegerConstant(TBxEvConstant(), 1);
}

TEST_F(ExprTest, PrepareCounting) {
  TBxEvEnvironment env;
  env.AddFunction(u"A", u"1");
  EXPECT_FALSE(env.Prepared());
  EXPECT_FALSE(env.Objects(0)->Evaluator().Prepared());
  env.Prepare();
  TBxEvConstant a = env.GetConstant(u"A");
  env.Prepare();
  EXPECT_EQ(a.Element(), env.GetConstant(u"A").Element());  // not compiled again
  env.Unprepare();
  EXPECT_TRUE(env.Prepared());
  EXPECT_TRUE(env.Objects(0)->Evaluator().Prepared());
  env.Unprepare();
  EXPECT_FALSE(env.Prepared());
  EXPECT_FALSE(env.Objects(0)->Evaluator().Prepared());
  EXPECT_FALSE(a);  // the handle knows its element is gone
  env.Unprepare();  // never below zero
  env.Prepare();
  EXPECT_TRUE(env.Prepared());
  EXPECT_FALSE(a);  // a new compilation: the old handle stays stale
  EXPECT_TRUE(env.GetConstant(u"A"));

  // The process-wide environment stays prepared once its entries compiled.
  TBxEvaluator e;
  e.Prepare(u"AppName");
  e.UnPrepare();
  EXPECT_TRUE(GlobalEnvironment()->Prepared());
  EXPECT_TRUE(GlobalEnvironment()->Objects(0)->Evaluator().Prepared());
}

TEST_F(ExprTest, AddAndDeleteWhilePrepared) {
  TBxEvEnvironment env;
  env.AddFunction(u"PAGENUMBER", u"0");
  env.AddFunction(u"Last", u"100");
  env.Prepare();
  TBxEvConstant page = env.GetConstant(u"PAGENUMBER");
  TBxEvaluator e;
  e.SetEnvironment(&env);
  e.Prepare(u"PAGENUMBER + Last");
  env.SetIntegerConstant(page, 5);

  // A new entry is compiled at once; the others keep their elements.
  env.AddFunction(u"Added", u"PAGENUMBER * 2");
  env.AddFunction(u"Last", u"999");  // an existing name keeps its expression
  EXPECT_EQ(U8(env.Objects(1)->Expression()), "100");
  EXPECT_TRUE(page);
  EXPECT_EQ(Describe(e.Value()), "int:105");
  EXPECT_EQ(EvalIn(env, u"Added"), "int:10");
  env.SetIntegerConstant(page, 6);
  EXPECT_EQ(EvalIn(env, u"Added"), "int:12");

  // A deleted entry leaves no wrapper or handle pointing at it.
  env.DeleteFunction(u"last");
  EXPECT_EQ(env.IndexOf(u"LAST"), -1);
  EXPECT_EQ(Describe(e.Value()), "err:Unknown function : LAST");
  env.DeleteFunction(u"PageNumber");
  EXPECT_FALSE(page);
  env.SetIntegerConstant(page, 7);
  env.SetConstant(page, TBxEvResult::Int(7));
  EXPECT_EQ(EvalIn(env, u"Added"), "err:Unknown function : PAGENUMBER");
  env.DeleteFunction(u"nope");
  env.Clear();
  EXPECT_EQ(env.Count(), 0);
  EXPECT_EQ(Describe(e.Value()), "err:Unknown function : PAGENUMBER");
}

TEST_F(ExprTest, EntriesCompiledWhilePreparedSeeTheirOwnNames) {
  // An entry added to a prepared environment is in the list when it is
  // compiled, so it can name itself and meet the recursion guard.
  TBxEvEnvironment env;
  env.Prepare();
  env.AddFunction(u"Loop", u"Loop + 1");
  EXPECT_EQ(EvalIn(env, u"Loop"), "err:Recursive calls not allowed");

  // Expressions read back into a prepared environment are compiled once
  // all of them are in place: an entry may name itself or a later one.
  TBxEvEnvironment stored;
  stored.SetNames({u"Net", u"Gross", u"Self"});
  stored.Prepare();
  stored.SetData({u"Gross - 25", u"100", u"Self"});
  EXPECT_EQ(EvalIn(stored, u"Net"), "int:75");
  EXPECT_EQ(EvalIn(stored, u"Self"), "err:Recursive calls not allowed");
  stored.Unprepare();
}

TEST_F(ExprTest, StoredFormRoundTrip) {
  TBxEvEnvironment source;
  source.AddFunction(u"Gross", u"100");
  source.AddFunction(u"Net", u"Gross * 0.75");
  source.AddFunction(u"Text", u"'a, b' + 'c'");
  std::vector<String> names = source.Names();
  std::vector<String> data = source.Data();
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(U8(data[1]), "Gross * 0.75");

  TBxEvEnvironment copy;
  copy.AddFunction(u"Old", u"1");
  copy.SetNames(names);  // names first, as stored
  copy.SetData(data);
  EXPECT_EQ(copy.Names(), names);
  EXPECT_EQ(copy.Data(), data);
  copy.Prepare();
  EXPECT_EQ(EvalIn(copy, u"Net"), "dbl:75");
  EXPECT_EQ(EvalIn(copy, u"Text"), "str:a, bc");
  EXPECT_EQ(EvalIn(copy, u"Old"), "err:Unknown function : OLD");

  // More expressions than names have no place; fewer leave the rest empty.
  TBxEvEnvironment odd;
  odd.SetNames({u"A", u"B"});
  odd.SetData({u"1", u"2", u"3"});
  EXPECT_EQ(odd.Count(), 2);
  odd.SetData({u"5"});
  odd.Prepare();
  EXPECT_EQ(EvalIn(odd, u"A + B"), "int:7");
}

TEST_F(ExprTest, EntriesSeeTheEnvironmentsDataSets) {
  memds::TMemDataSet orders({{u"Amount", ftInteger}}, u"Orders");
  orders.AddRow({Variant(40)});
  orders.Open();
  TBxDataSetList list{&orders};
  TBxEvEnvironment env;
  env.SetDatasets(&list);
  env.AddFunction(u"Doubled", u"Amount * 2");
  env.Prepare();
  EXPECT_EQ(EvalIn(env, u"Doubled + 2"), "int:82");
  env.Unprepare();
  // Without a list set, the environment makes an empty one of its own.
  TBxEvEnvironment own;
  EXPECT_NE(own.Datasets(), nullptr);
  EXPECT_TRUE(own.Datasets()->empty());
  own.SetDatasets(&list);
  EXPECT_EQ(own.Datasets(), &list);
}

TEST_F(ExprTest, TheProcessWideEnvironment) {
  TBxEvEnvironment* global = GlobalEnvironment();
  ASSERT_NE(global, nullptr);
  ASSERT_EQ(global->Count(), 3);
  EXPECT_EQ(U8(global->Strings(0)), "APPSTARTTIME");
  EXPECT_EQ(U8(global->Strings(1)), "APPSTARTDATE");
  EXPECT_EQ(U8(global->Strings(2)), "APPNAME");
  // Without an application title, the program file's name.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").stem().string();
  EXPECT_EQ(U8(global->Objects(2)->Expression()), "'" + exe + "'");
  EXPECT_EQ(Eval(u"AppName"), "str:" + exe);
  EXPECT_EQ(Eval(u"[appname] + '!'"), "str:" + exe + "!");
  std::string date = Eval(u"AppStartDate"), time = Eval(u"AppStartTime");
  EXPECT_EQ(date.rfind("str:", 0), 0u);
  EXPECT_EQ(time.rfind("str:", 0), 0u);
  EXPECT_GT(date.size(), 4u);
  EXPECT_EQ(ArgSeparator(), u',');
  // A report's own entry of the same name hides the process-wide one.
  TBxEvEnvironment env;
  env.AddFunction(u"AppName", u"'mine'");
  env.Prepare();
  EXPECT_EQ(EvalIn(env, u"AppName"), "str:mine");
}

TEST(ExprStartup, NestedStartupAndNoState) {
  // Before start-up nothing resolves, and nothing raises.
  ASSERT_FALSE(BxEngineStarted());
  EXPECT_EQ(GlobalEnvironment(), nullptr);
  EXPECT_EQ(FunctionLibrary(), nullptr);
  RegisterLibraryFunction(TBxLibraryItemClass::Of<bxtest::TTwiceFunction>(u"TTwiceFunction"), u"TWICE", u"",
                          u"2N", u"tests");
  {
    TBxEvaluator e;
    EXPECT_EQ(Describe(e.Calculate(u"TWICE(1) + AppName")), "err:Unknown function : TWICE");
  }
  BxEngineStartup();
  BxEngineStartup();
  TBxEvaluator survivor;
  survivor.Prepare(u"AppName");
  BxEngineShutdown();
  EXPECT_TRUE(BxEngineStarted());
  ASSERT_NE(GlobalEnvironment(), nullptr);
  EXPECT_EQ(FunctionLibrary()->IndexOf(u"TWICE"), -1);  // registered before start-up: gone
  BxEngineShutdown();
  EXPECT_FALSE(BxEngineStarted());
  EXPECT_EQ(GlobalEnvironment(), nullptr);
  // An evaluator prepared while the engine ran outlives it safely.
  EXPECT_EQ(Describe(survivor.Value()), "err:Unknown function : APPNAME");
  survivor.UnPrepare();
  BxEngineShutdown();  // one too many does nothing
  EXPECT_FALSE(BxEngineStarted());
}

TEST_F(ExprTest, TwoThreadsShareTheProcessWideEnvironment) {
  // Entries of the process-wide environment are evaluated by both threads
  // at once; each thread has its report environment with a page constant.
  GlobalEnvironment()->AddFunction(u"Greeting", u"'Hello from ' + AppName");
  auto work = [](int seed, int rounds, std::vector<std::string>& out) {
    TBxEvEnvironment env;
    env.AddFunction(u"Base", os::IntToStr(seed));
    env.AddFunction(u"Double", u"Base * 2");
    env.AddFunction(u"Line", u"Greeting + ': ' + Double");
    env.AddFunction(u"PAGENUMBER", u"0");
    for (int round = 0; round < rounds; ++round) {
      env.Prepare();
      env.SetIntegerConstant(env.GetConstant(u"PAGENUMBER"), round % 5);
      TBxEvaluator e;
      e.SetEnvironment(&env);
      e.Prepare(u"Line + ' ' + AppName + ' ' + TALLY(Double) + '/' + PAGENUMBER");
      e.Reset();
      e.DoAggregate();
      e.DoAggregate();
      out.push_back(Describe(e.Value()));
      e.UnPrepare();
      env.Unprepare();
    }
  };
  // The page constant repeats every five rounds, so five rounds on one
  // thread give every result the threads should see.
  std::vector<std::string> one7, one9, t7, t9;
  work(7, 5, one7);
  work(9, 5, one9);
  const int rounds = 1000;
  std::thread c([&] { work(7, rounds, t7); });
  std::thread d([&] { work(9, rounds, t9); });
  c.join();
  d.join();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").stem().string();
  EXPECT_EQ(one7[3], "str:Hello from " + exe + ": 14 " + exe + " 28/3");
  ASSERT_EQ(t7.size(), size_t(rounds));
  ASSERT_EQ(t9.size(), size_t(rounds));
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(t7[size_t(i)], one7[size_t(i % 5)]) << i;
    ASSERT_EQ(t9[size_t(i)], one9[size_t(i % 5)]) << i;
  }
}
