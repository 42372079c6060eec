// A seeded fuzz run over the expression language: texts from a small
// grammar (literals, fields of an in-memory data set, environment entries,
// calls, operators, "not", signs, parentheses, brackets), then byte
// mutations. Every text is compiled, evaluated, aggregated, reset and
// converted; only the conversions may raise, and only their own exception.
//
// The suite runs a short form. The long form:
//   BX_EXPR_FUZZ_COUNT=1000000 BX_EXPR_FUZZ_SEED=1 ./report_engine_tests --gtest_filter='*Fuzz*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "report/engine/tests/BxExprFixture.h"

namespace {

class Grammar {
 public:
  explicit Grammar(uint32_t seed) : rng_(seed) {}

  String Expression(int depth = 0) {
    if (depth > 6) return Atom();
    switch (Pick(9)) {
      case 0: return Expression(depth + 1) + Operator() + Expression(depth + 1);
      case 1: return u"(" + Expression(depth + 1) + u")";
      case 2: return (Pick(2) ? u"not " : u"not(") + Expression(depth + 1) + (Pick(2) ? u"" : u")");
      case 3: return (Pick(2) ? u"-" : u"+") + Expression(depth + 1);
      case 4: {
        String call = Function() + u"(";
        int args = Pick(4);
        for (int i = 0; i < args; ++i) call += (i ? u"," : u"") + Expression(depth + 1);
        return call + u")";
      }
      default: return Atom();
    }
  }

  String Mutate(String text) {
    int edits = 1 + Pick(4);
    for (int i = 0; i < edits; ++i) {
      size_t at = text.empty() ? 0 : size_t(Pick(int(text.size()) + 1));
      switch (Pick(3)) {
        case 0:
          text.insert(text.begin() + at, Char());
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = Char();
          break;
      }
    }
    return text;
  }

  int Pick(int n) { return int(rng_() % uint32_t(n)); }

 private:
  String Atom() {
    static const std::vector<String> atoms = {
        u"0", u"1", u"42", u"2147483647", u"2147483648", u"99999999999999999999", u"1.5", u"1e3", u"1e",
        u"0.1", u"'a'", u"''", u"'x''y'", u"'TRUE'", u"Amount", u"Name", u"Price", u"Paid", u"Day",
        u"Notes", u"Orders.Amount", u"[Orders.Name]", u"[Amount]", u"Nope.Amount", u"PAGENUMBER",
        u"Title", u"Sum2", u"Loop", u"Deep", u"AppName", u"AppStartDate", u"[PAGENUMBER]", u"NOTE",
        u"TALLY", u"ARGS", u"Unknown", u"1=1", u"[", u"(", u"'",
    };
    return atoms[size_t(Pick(int(atoms.size())))];
  }
  String Operator() {
    static const std::vector<String> ops = {u"+", u"-", u"*", u"/", u"<", u"<=", u">", u">=", u"=", u"<>",
                                            u" or ", u" and ", u" - ", u" / ", u" + -", u"*-"};
    return ops[size_t(Pick(int(ops.size())))];
  }
  String Function() {
    static const std::vector<String> fns = {u"TWICE", u"ARGS", u"TALLY", u"RAISE", u"FOO", u"twice", u""};
    return fns[size_t(Pick(int(fns.size())))];
  }
  char16_t Char() {
    static const std::u16string special = u"'[]()+-*/<>=, .eE0129aZnotNOTr ";
    switch (Pick(4)) {
      case 0: return char16_t(rng_() & 0xFFFF);               // anything, surrogates included
      case 1: return char16_t(0xD800 + Pick(0x800));         // a lone surrogate half
      default: return special[size_t(Pick(int(special.size())))];
    }
  }

  std::mt19937 rng_;
};

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtol(text, nullptr, 10) : fallback;
}

}  // namespace

using bxtest::ExprTest;

TEST_F(ExprTest, FuzzedTextsNeverCrash) {
  memds::TMemDataSet orders({{u"Amount", ftInteger},
                             {u"Name", ftString, 20},
                             {u"Price", ftFloat},
                             {u"Paid", ftBoolean},
                             {u"Day", ftDate},
                             {u"Notes", ftMemo}},
                            u"Orders");
  orders.AddRow({Variant(3), Variant(u"Kovács"), Variant(2.5), Variant(true), Variant::FromDate(45000),
                 Variant(u"memo")});
  orders.Open();
  TBxDataSetList list{&orders};
  TBxEvEnvironment env;
  env.SetDatasets(&list);
  env.AddFunction(u"PAGENUMBER", u"0");
  env.AddFunction(u"Title", u"'Codes'");
  env.AddFunction(u"Sum2", u"Amount + PAGENUMBER * 2");
  env.AddFunction(u"Loop", u"Loop + 1");
  env.AddFunction(u"Deep", u"Sum2 + Title + [Orders.Price]");
  env.Prepare();
  TBxEvConstant page = env.GetConstant(u"PAGENUMBER");

  const long count = EnvNumber("BX_EXPR_FUZZ_COUNT", 3000);
  Grammar grammar(uint32_t(EnvNumber("BX_EXPR_FUZZ_SEED", 20261213)));
  long conversionsRaised = 0;
  for (long n = 0; n < count; ++n) {
    String text = grammar.Expression();
    if (grammar.Pick(3) == 0) text = grammar.Mutate(text);
    env.SetIntegerConstant(page, int32_t(n));
    TBxEvaluator e;
    e.SetDataSets(&list);
    e.SetEnvironment(&env);
    try {
      e.Prepare(text);
      e.Reset();
      e.DoAggregate();
      e.DoAggregate();
      e.Value();
      e.IsAggreg();
      for (int conversion = 0; conversion < 5; ++conversion) {
        try {
          switch (conversion) {
            case 0: e.AsString(); break;
            case 1: e.AsInteger(); break;
            case 2: e.AsFloat(); break;
            case 3: e.AsBoolean(); break;
            default: e.AsVariant(); break;
          }
        } catch (const Exception& ex) {
          // Only the conversions' own messages.
          const String& m = ex.Message();
          ASSERT_TRUE(m.rfind(u"Error in expression : ", 0) == 0 || m == u"Not a numeric value" ||
                      m == u"Not a boolean value")
              << bxtest::U8(m) << " for " << bxtest::U8(text);
          ++conversionsRaised;
        }
      }
      e.Reset();
      e.UnPrepare();
    } catch (const std::exception& ex) {
      FAIL() << "raised " << ex.what() << " for " << bxtest::U8(text);
    }
  }
  std::printf("fuzzed %ld texts, %ld conversions raised\n", count, conversionsRaised);
}
