// String comparison under a collation: the engine's Hungarian collation on
// single-byte (code page 1250) keys against ICU's own ucol_strcoll on the same
// strings in UTF-16, in one binary.
//
// The keys are Hungarian-looking words (the two- and three-letter letters
// "cs", "dzs", "gy", ..., accented vowels, mixed case) drawn from a small
// set of syllables, so many pairs share a prefix, as neighbouring keys of an
// index do. Half of the pairs are neighbours in sorted order, half random.
// The peer's collator has the strength the engine's collation asks for
// (accents count, case does not) and the peer is given the strings already
// in UTF-16, so what it pays is the comparison alone. Before timing, both
// sides compare every pair and must agree on every sign; the timed loops
// sum the signs and check the sum. "InterleavedRatio" runs both sides in
// alternating blocks and reports engine time / ICU time, which holds still
// on a busy machine where the separate runs scatter.
//
// "FiveCollations" runs the same words under five collations of code page
// 1250 in turn, a run of pairs under each, as a thread does that updates
// the indexes of several collations or joins their tables; the peer keeps
// five collators the same way.
//
// The built-in collation (its own folding table, code page 1252) is timed
// on the same pairs for reference; it has no peer.
#include <unicode/ucol.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/text/KxCollation.h"
#include "platform/os/OsCodePage.h"

namespace {

constexpr int kWordCount = 20000;
constexpr int kPairCount = 100000;

struct Pair {
  int a, b;
};

struct Data {
  int locale = 0;
  TStrCmpOptions options = 0;
  std::vector<AnsiString> ansi;   // 1250
  std::vector<String> wide;       // the same words in UTF-16
  std::vector<AnsiString> latin;  // 1252, for the built-in collation
  std::vector<Pair> pairs;
};

String RandomWord(std::mt19937& rng) {
  static const char16_t* const kSyllables[] = {
      u"cs", u"a", u"á", u"e", u"é", u"i", u"í", u"o", u"ó", u"ö", u"ő", u"u", u"ú", u"ü", u"ű",
      u"gy", u"ny", u"sz", u"zs", u"ty", u"ly", u"dzs", u"dz", u"b", u"c", u"d", u"f", u"g", u"h",
      u"k", u"l", u"m", u"n", u"p", u"r", u"s", u"t", u"v", u"z", u"j", u"ter", u"ken", u"sze",
      u"mun", u"kás", u"gép", u"ke", u"zelő", u"szerelő", u"karban", u"tartó"};
  constexpr int kCount = int(std::size(kSyllables));
  std::uniform_int_distribution<int> pick(0, kCount - 1), parts(2, 7), upper(0, 9);
  String w;
  const int n = parts(rng);
  for (int i = 0; i < n; ++i) w += kSyllables[pick(rng)];
  if (upper(rng) < 3) w[0] = char16_t(UpperCaseLocale(w.substr(0, 1), BuiltinCollationLocale)[0]);
  if (upper(rng) == 0) w = UpperCaseLocale(w, BuiltinCollationLocale);
  return w;
}

const Data& TheData() {
  static const Data data = [] {
    Data d;
    ParseCollationName(u"Hungarian", d.locale, d.options);
    std::mt19937 rng(1250);
    std::vector<String> words;
    for (int i = 0; i < kWordCount; ++i) words.push_back(RandomWord(rng));
    std::sort(words.begin(), words.end());  // code order: neighbours share prefixes
    for (const String& w : words) {
      d.wide.push_back(w);
      d.ansi.push_back(os::StringToAnsi(w, os::kCodePage1250));
      d.latin.push_back(os::StringToAnsi(w, os::kCodePage1252));
    }
    std::uniform_int_distribution<int> any(0, kWordCount - 1);
    for (int i = 0; i < kPairCount; ++i) {
      const int a = any(rng);
      const int b = i % 2 == 0 ? std::min(a + 1, kWordCount - 1) : any(rng);
      d.pairs.push_back(Pair{a, b});
    }
    return d;
  }();
  return data;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

std::unique_ptr<UCollator, CollatorCloser> HungarianCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> c(ucol_open("hu", &status));
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(c.get(), UCOL_SECONDARY);  // accents count, case does not
  return c;
}

int IcuSign(UCollator* c, const String& a, const String& b) {
  return int(ucol_strcoll(c, a.data(), int32_t(a.size()), b.data(), int32_t(b.size())));
}

int EngineSign(const Data& d, const Pair& p) {
  return CompareStrLocaleA(d.ansi[size_t(p.a)], d.ansi[size_t(p.b)], d.options, d.locale);
}

// Both sides' sum of signs, after checking that they agree pair by pair.
bool Agree(const Data& d, UCollator* c, int64_t& sum) {
  sum = 0;
  for (const Pair& p : d.pairs) {
    const int mine = EngineSign(d, p);
    if (mine != IcuSign(c, d.wide[size_t(p.a)], d.wide[size_t(p.b)])) return false;
    sum += mine;
  }
  return true;
}

// Times one side's sum of signs over all pairs; Sign(collator, pair).
template <class SignOf>
void RunHungarian(benchmark::State& state, SignOf sign) {
  const Data& d = TheData();
  auto c = HungarianCollator();
  int64_t expected = 0;
  if (!c || !Agree(d, c.get(), expected)) return state.SkipWithError("the engine and ICU disagree");
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Pair& p : d.pairs) sum += sign(c.get(), p);
    if (sum != expected) return state.SkipWithError("wrong sum of signs");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPairCount);
}

void BM_HungarianEngine(benchmark::State& state) {
  const Data& d = TheData();
  RunHungarian(state, [&d](UCollator*, const Pair& p) { return EngineSign(d, p); });
}

void BM_HungarianIcu(benchmark::State& state) {
  const Data& d = TheData();
  RunHungarian(state, [&d](UCollator* c, const Pair& p) {
    return IcuSign(c, d.wide[size_t(p.a)], d.wide[size_t(p.b)]);
  });
}

// Both sides in alternating blocks of pairs inside one loop, each timed on
// its own: on a busy machine both see the same load, so the ratio holds
// still where the separate runs above scatter.
void BM_HungarianInterleaved(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Data& d = TheData();
  auto c = HungarianCollator();
  int64_t expected = 0;
  if (!c || !Agree(d, c.get(), expected)) return state.SkipWithError("the engine and ICU disagree");
  constexpr size_t kBlock = 1000;
  Clock::duration engine{}, icu{};
  for (auto _ : state) {
    int64_t engineSum = 0, icuSum = 0;
    for (size_t from = 0; from < d.pairs.size(); from += kBlock) {
      const size_t to = std::min(from + kBlock, d.pairs.size());
      const auto t0 = Clock::now();
      for (size_t i = from; i < to; ++i) engineSum += EngineSign(d, d.pairs[i]);
      const auto t1 = Clock::now();
      for (size_t i = from; i < to; ++i) {
        const Pair& p = d.pairs[i];
        icuSum += IcuSign(c.get(), d.wide[size_t(p.a)], d.wide[size_t(p.b)]);
      }
      const auto t2 = Clock::now();
      engine += t1 - t0;
      icu += t2 - t1;
    }
    if (engineSum != expected || icuSum != expected) return state.SkipWithError("wrong sum of signs");
  }
  state.counters["engine_over_icu"] = double(engine.count()) / double(icu.count());
}

// Five collations of code page 1250 in turn, kRun pairs under each before the
// next, on both sides; every sign is checked first, the sums while timing.
void BM_FiveCollations(benchmark::State& state) {
  static const char16_t* const kNames[] = {u"Hungarian", u"Czech", u"Polish", u"Slovak", u"Romanian"};
  static const char* const kIcuNames[] = {"hu", "cs", "pl", "sk", "ro"};
  constexpr size_t kRun = 16;
  constexpr size_t kPairs = 4000;
  const bool engine = state.range(0) != 0;
  const Data& d = TheData();
  int locales[5];
  TStrCmpOptions options[5];
  std::unique_ptr<UCollator, CollatorCloser> collators[5];
  for (int k = 0; k < 5; ++k) {
    UErrorCode status = U_ZERO_ERROR;
    ParseCollationName(kNames[k], locales[k], options[k]);
    collators[k].reset(ucol_open(kIcuNames[k], &status));
    if (U_FAILURE(status)) return state.SkipWithError("no collator");
    ucol_setStrength(collators[k].get(), UCOL_SECONDARY);  // accents count, case does not
  }
  auto engineSign = [&](size_t i) {
    const Pair& p = d.pairs[i];
    const size_t k = i / kRun % 5;
    return CompareStrLocaleA(d.ansi[size_t(p.a)], d.ansi[size_t(p.b)], options[k], locales[k]);
  };
  auto icuSign = [&](size_t i) {
    const Pair& p = d.pairs[i];
    return IcuSign(collators[i / kRun % 5].get(), d.wide[size_t(p.a)], d.wide[size_t(p.b)]);
  };
  int64_t expected = 0;
  for (size_t i = 0; i < kPairs; ++i) {
    const int sign = icuSign(i);
    if (engineSign(i) != sign) return state.SkipWithError("the engine and ICU disagree");
    expected += sign;
  }
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t i = 0; i < kPairs; ++i) sum += engine ? engineSign(i) : icuSign(i);
    if (sum != expected) return state.SkipWithError("wrong sum of signs");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPairs));
}

// For reference: the same words through the UTF-16 entry point.
void BM_HungarianEngineUtf16(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Pair& p : d.pairs)
      sum += CompareStrLocale(d.wide[size_t(p.a)], d.wide[size_t(p.b)], d.options, d.locale);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPairCount);
}

void BM_Builtin(benchmark::State& state) {
  const Data& d = TheData();
  const auto options = TStrCmpOptions(state.range(0));
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Pair& p : d.pairs)
      sum += CompareStrLocaleA(d.latin[size_t(p.a)], d.latin[size_t(p.b)], options, BuiltinCollationLocale);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPairCount);
}

}  // namespace

BENCHMARK(BM_HungarianEngine)->Name("Hungarian1250/Engine");
BENCHMARK(BM_HungarianIcu)->Name("Hungarian1250/IcuStrcoll");
BENCHMARK(BM_HungarianInterleaved)->Name("Hungarian1250/InterleavedRatio");
BENCHMARK(BM_FiveCollations)->Name("FiveCollations1250/Engine")->Arg(1);
BENCHMARK(BM_FiveCollations)->Name("FiveCollations1250/IcuStrcoll")->Arg(0);
BENCHMARK(BM_HungarianEngineUtf16)->Name("HungarianUtf16/Engine");
BENCHMARK(BM_Builtin)->Name("Builtin1252/Engine")->Arg(scoLigatureSensitive | scoAccentSensitive)->Arg(0);

BENCHMARK_MAIN();
