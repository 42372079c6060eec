// Seeded fuzz runs over the expression language.
//
// Texts from a small grammar (literals, fields of an in-memory data set,
// environment entries, calls of the built-ins and the tests' own functions,
// operators, "not", signs, parentheses, brackets), then byte mutations. Every
// text is compiled, evaluated, aggregated, reset and converted; only the
// conversions may raise, and only their own exception.
//
// The built-ins over random arguments: every function with zero to four
// arguments, each an environment constant set to a random value of any kind
// (extreme numbers, NaN and infinities, surrogate halves, long texts, hostile
// masks), evaluated plainly and aggregating, with resets between. Every call
// answers a value, and case mapping and COPY keep their texts' shapes.
//
// The suite runs short forms. The long forms:
//   BX_EXPR_FUZZ_COUNT=1000000 BX_EXPR_FUZZ_SEED=1 ./report_engine_tests --gtest_filter='*Fuzz*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "report/engine/tests/BxExprFixture.h"

namespace {

// Builds random expression texts from a seeded mt19937, so a seed always reproduces the same
// texts.
class Grammar {
 public:
  explicit Grammar(uint32_t seed) : rng_(seed) {}

  // Past depth 6 only atoms are produced, which bounds the recursion. At each level, four of the
  // nine choices end in an atom at once.
  String Expression(int depth = 0) {
    if (depth > 6) return Atom();
    switch (Pick(9)) {
      case 0: return Expression(depth + 1) + Operator() + Expression(depth + 1);
      case 1: return u"(" + Expression(depth + 1) + u")";
      // The closing parenthesis is picked independently of the form of "not", so texts with
      // unbalanced parentheses come out as well.
      case 2: return (Pick(2) ? u"not " : u"not(") + Expression(depth + 1) + (Pick(2) ? u"" : u")");
      case 3: return (Pick(2) ? u"-" : u"+") + Expression(depth + 1);
      case 4: {
        String call = Function() + u"(";
        // Zero to three arguments. An empty function name gives a bare parenthesised list.
        int args = Pick(4);
        for (int i = 0; i < args; ++i) call += (i ? u"," : u"") + Expression(depth + 1);
        return call + u")";
      }
      default: return Atom();
    }
  }

  // Applies one to four edits, each an insert, erase or replace at a position from 0 to the text's
  // length.
  String Mutate(String text) {
    int edits = 1 + Pick(4);
    for (int i = 0; i < edits; ++i) {
      // The position may equal the length; there only an insert acts, and an erase or replace is
      // skipped.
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

  // Returns a value in 0..n-1; n must be positive.
  int Pick(int n) { return int(rng_() % uint32_t(n)); }

 private:
  // The atoms cover integer limits and overflowing literals, a malformed exponent, plain,
  // qualified and bracketed fields, an unknown data set, environment entries including the
  // self-referring Loop, lone brackets and quotes, surrogate texts, format masks and 3000-unit
  // texts.
  String Atom() {
    static const std::vector<String> atoms = {
        u"0", u"1", u"42", u"2147483647", u"2147483648", u"99999999999999999999", u"1.5", u"1e3", u"1e",
        u"0.1", u"'a'", u"''", u"'x''y'", u"'TRUE'", u"Amount", u"Name", u"Price", u"Paid", u"Day",
        u"Notes", u"Orders.Amount", u"[Orders.Name]", u"[Amount]", u"Nope.Amount", u"PAGENUMBER",
        u"Title", u"Sum2", u"Loop", u"Deep", u"AppName", u"AppStartDate", u"[PAGENUMBER]", u"NOTE",
        u"TALLY", u"ARGS", u"Unknown", u"1=1", u"[", u"(", u"'", u"0-2147483647-1", u"1e308*10",
        u"2147483647.5", u"0.5", u"2.5", u"'\xD83D\xDE00'", u"'a\xD83D'", u"'\xDE00" u"b'",
        u"'#,##0.00;(0);''z'''", u"'0.0E+0000'", u"'E+E-e+'", u"';;;'", u"'\"'", u"TRUE", u"COUNT",
        u"TIME", u"DATE", u"'" + String(3000, u'0') + u"'", u"'" + String(3000, u'x') + u"'",
    };
    return atoms[size_t(Pick(int(atoms.size())))];
  }
  String Operator() {
    static const std::vector<String> ops = {u"+", u"-", u"*", u"/", u"<", u"<=", u">", u">=", u"=", u"<>",
                                            u" or ", u" and ", u" - ", u" / ", u" + -", u"*-"};
    return ops[size_t(Pick(int(ops.size())))];
  }
  String Function() {
    static const std::vector<String> fns = {
        u"TWICE", u"ARGS",    u"TALLY", u"RAISE", u"FOO",  u"twice", u"",       u"IF",   u"STR",
        u"UPPER", u"LOWER",   u"PRETTY", u"TIME", u"DATE", u"COPY",  u"SUM",    u"COUNT", u"MAX",
        u"MIN",   u"AVERAGE", u"TRUE",  u"FALSE", u"INT",  u"FRAC",  u"SQRT",   u"DIV",  u"TYPEOF",
        u"FORMATNUMERIC", u"copy", u"FormatNumeric"};
    return fns[size_t(Pick(int(fns.size())))];
  }
  // Half the picks come from the special characters, a quarter are any 16-bit unit, and a quarter
  // are a lone half in 0xD800..0xDFFF.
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

// The variable is read with base 10, so text that is not a number gives 0, which makes the loop
// run zero times.
long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtol(text, nullptr, 10) : fallback;
}

}  // namespace

using bxtest::ExprTest;

TEST_F(ExprTest, FuzzedTextsNeverCrash) {
  // One record covers each field type the atoms name.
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
  // PAGENUMBER is changed for each text, Loop refers to itself, and Deep chains Sum2, Title and a
  // qualified field.
  env.AddFunction(u"PAGENUMBER", u"0");
  env.AddFunction(u"Title", u"'Codes'");
  env.AddFunction(u"Sum2", u"Amount + PAGENUMBER * 2");
  env.AddFunction(u"Loop", u"Loop + 1");
  env.AddFunction(u"Deep", u"Sum2 + Title + [Orders.Price]");
  env.Prepare();
  TBxEvConstant page = env.GetConstant(u"PAGENUMBER");

  const long count = EnvNumber("BX_EXPR_FUZZ_COUNT", 3000);
  // The fixed default seed makes the suite's short run repeat exactly.
  Grammar grammar(uint32_t(EnvNumber("BX_EXPR_FUZZ_SEED", 20261213)));
  long conversionsRaised = 0;
  for (long n = 0; n < count; ++n) {
    String text = grammar.Expression();
    // About a third of the texts are mutated after generation.
    if (grammar.Pick(3) == 0) text = grammar.Mutate(text);
    // PAGENUMBER is set to n, so Sum2 and Deep see a changing value.
    env.SetIntegerConstant(page, int32_t(n));
    TBxEvaluator e;
    e.SetDataSets(&list);
    e.SetEnvironment(&env);
    try {
      // The full life of an evaluator runs for each text. Any std::exception outside the
      // conversions fails the test.
      e.Prepare(text);
      e.Reset();
      e.DoAggregate();
      e.DoAggregate();
      e.Value();
      e.IsAggreg();
      // Each conversion has its own try, so one that raises does not skip the others.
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
          // The only messages allowed are those starting with "Error in expression : " and the two
          // fixed texts.
          ASSERT_TRUE(m.rfind(u"Error in expression : ", 0) == 0 || m == u"Not a numeric value" ||
                      m == u"Not a boolean value")
              << bxtest::U8(m) << " for " << bxtest::U8(text);
          ++conversionsRaised;
        }
      }
      // Reset and UnPrepare run last, so the teardown path also sees every text.
      e.Reset();
      e.UnPrepare();
    } catch (const std::exception& ex) {
      FAIL() << "raised " << ex.what() << " for " << bxtest::U8(text);
    }
  }
  std::printf("fuzzed %ld texts, %ld conversions raised\n", count, conversionsRaised);
}

namespace {

// A random value of any kind, leaning to the edges.
class ValueSource {
 public:
  explicit ValueSource(uint32_t seed) : rng_(seed) {}

  // Strings come up twice as often as the other kinds. Errors carry an empty or a random message.
  TBxEvResult Next() {
    switch (Pick(6)) {
      case 0: return TBxEvResult::Int(Int());
      case 1: return TBxEvResult::Double(Double());
      case 2:
      case 3: return TBxEvResult::Str(Text());
      case 4: return TBxEvResult::Bool(Pick(2) == 0);
      default: return TBxEvResult::Error(Pick(2) ? String() : Text());
    }
  }
  // A value of the kind a signature letter asks for (N a number, S a text,
  // B a boolean), so that the functions' own paths get their share.
  TBxEvResult Of(char16_t letter) {
    switch (letter) {
      case u'N': return Pick(2) ? TBxEvResult::Int(Int()) : TBxEvResult::Double(Double());
      case u'S': return TBxEvResult::Str(Text());
      case u'B': return TBxEvResult::Bool(Pick(2) == 0);
      default: return Next();
    }
  }
  int Pick(int n) { return int(rng_() % uint32_t(n)); }

 private:
  // Half the integers are edge values around zero and the 32-bit limits; the rest are random
  // 32-bit words.
  int32_t Int() {
    static const int32_t edges[] = {0, 1, -1, 2, 3, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    if (Pick(2)) return edges[Pick(int(std::size(edges)))];
    return int32_t(rng_());
  }
  // Half the doubles are edge values: -0, halves beside the 32-bit limits, the smallest subnormal,
  // the infinities and NaN. The rest are random integers scaled by a power of two between 2^-40
  // and 2^39.
  double Double() {
    static const double edges[] = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 2147483647.5, 2147483648.0,
                                   -2147483648.5, -2147483649.0, 1e308, -1e308, 5e-324,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
    if (Pick(2)) return edges[Pick(int(std::size(edges)))];
    return std::ldexp(double(int32_t(rng_())), Pick(80) - 40);
  }
  // A fifth of the texts are masks, a fifth are up to 3999 units of all '0' or all high halves,
  // and the rest are up to 7 units mixing surrogate halves, random units and mask characters.
  String Text() {
    static const std::vector<String> masks = {
        u"0", u"#,##0.00", u"0.00E+00", u"0;(0);zero", u";;", u"E+", u"e-000", u"'", u"\"", u"#.#.#",
        u",,,,", u"0000000000000000000000000000000000.00000000000000000000000000000000", u"'abc",
        u"E+0000000000", u"##0E-0", u".", u"0.", u"\"x\";'y'"};
    switch (Pick(5)) {
      case 0: return masks[size_t(Pick(int(masks.size())))];
      case 1: return String(size_t(Pick(4000)), Pick(2) ? u'0' : u'\xD83D');  // long texts
      default: {
        static const std::u16string plain = u"aZőŰß0.,#;E+'";
        String s(size_t(Pick(8)), u' ');
        for (char16_t& c : s) {
          switch (Pick(4)) {
            case 0: c = char16_t(0xD800 + Pick(0x800)); break;  // surrogate halves
            case 1: c = char16_t(rng_() & 0xFFFF); break;
            default: c = plain[size_t(Pick(int(plain.size())))]; break;
          }
        }
        return s;
      }
    }
  }

  std::mt19937 rng_;
};

}  // namespace

TEST_F(ExprTest, FuzzBuiltInsOverRandomArguments) {
  TBxEvEnvironment env;
  const String names[] = {u"V1", u"V2", u"V3", u"V4"};
  // V1 to V4 supply the argument positions one to four.
  for (const String& name : names) env.AddFunction(name, u"0");
  env.Prepare();
  std::vector<TBxEvConstant> slots;
  for (const String& name : names) slots.push_back(env.GetConstant(name));

  // Every built-in with zero to four arguments, one evaluator each, so the
  // aggregates keep folding across the run.
  struct Call {
    String name;
    String signature;
    int arguments;
    std::unique_ptr<TBxEvaluator> evaluator;
  };
  std::vector<Call> calls;
  TBxFunctionLibrary* library = FunctionLibrary();
  // Only built-in entries are used. Each gets five evaluators with 0 to 4 arguments, stored in
  // order, so the call for function f with n arguments sits at index f*5 + n.
  for (int i = 0; i < library->Count(); ++i) {
    const String& name = library->GetEntry(i)->Name();
    if (library->GetEntry(i)->Vendor() != bx::kBuiltInVendor) continue;
    for (int n = 0; n <= 4; ++n) {
      String text = name + u"(";
      for (int k = 0; k < n; ++k) text += (k ? u"," : u"") + names[k];
      auto e = std::make_unique<TBxEvaluator>();
      e->SetEnvironment(&env);
      e->Prepare(text + u")");
      calls.push_back(Call{name, library->GetEntry(i)->Data(), n, std::move(e)});
    }
  }
  // The 21 built-ins times five argument counts.
  ASSERT_EQ(calls.size(), 21u * 5u);

  const long count = EnvNumber("BX_EXPR_FUZZ_COUNT", 3000);
  ValueSource source(uint32_t(EnvNumber("BX_EXPR_FUZZ_SEED", 20261213)));
  long errors = 0;
  for (long n = 0; n < count; ++n) {
    // Half the calls with the count the signature gives, half with any.
    const size_t function = size_t(source.Pick(int(calls.size() / 5)));
    // The signature's length minus its leading character is taken as the argument count.
    const int wanted = int(calls[function * 5].signature.size()) - 1;
    Call& call = calls[function * 5 + size_t(source.Pick(2) ? wanted : source.Pick(5))];
    TBxEvResult args[4];
    for (int k = 0; k < call.arguments; ++k) {
      // When the signature has a letter for position k, half the values follow it.
      const bool asked = size_t(k + 1) < call.signature.size() && source.Pick(2) == 0;
      args[k] = asked ? source.Of(call.signature[size_t(k + 1)]) : source.Next();
      // Constants past the call's argument count keep older values, which the call does not read.
      env.SetConstant(slots[size_t(k)], args[k]);
    }
    TBxEvResult v;
    try {
      // One pick in eight resets, then folds and reads. Two picks in eight fold and read. The
      // other five only read Value.
      switch (source.Pick(8)) {
        case 0: call.evaluator->Reset(); [[fallthrough]];
        case 1:
        case 2: call.evaluator->DoAggregate(); [[fallthrough]];
        default: v = call.evaluator->Value(); break;
      }
    } catch (const std::exception& ex) {
      FAIL() << "raised " << ex.what() << " in " << bxtest::U8(call.name);
    }
    // The result's kind must lie in the range resInt..resError.
    ASSERT_TRUE(v.Kind >= resInt && v.Kind <= resError);
    if (v.Kind == resError) ++errors;
    // Case mapping keeps a text's length; COPY answers a piece of its text.
    const bool text = call.arguments >= 1 && args[0].Kind == resString;
    // Case mapping of a single string argument must answer a string of the same length.
    if (text && call.arguments == 1 && (call.name == u"UPPER" || call.name == u"LOWER" || call.name == u"PRETTY")) {
      ASSERT_EQ(v.Kind, resString);
      ASSERT_EQ(v.StringVal.size(), args[0].StringVal.size());
    }
    // A string from COPY must occur in its text and must be no longer than the count, with
    // negative counts taken as 0.
    if (text && call.name == u"COPY" && v.Kind == resString) {
      ASSERT_NE(args[0].StringVal.find(v.StringVal), String::npos);
      ASSERT_LE(int64_t(v.StringVal.size()), std::max<int64_t>(args[2].intResult, 0));
    }
  }
  std::printf("fuzzed %ld built-in calls, %ld error values\n", count, errors);
}
