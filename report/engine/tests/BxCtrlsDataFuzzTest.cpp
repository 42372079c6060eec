// Masks typed by users over values from outside: seeded random masks, valid
// ones and mutations of them, over random values of every field class and
// every expression value kind, through the float, date-time and string
// formatting. Every call gives a text (possibly empty) and raises nothing;
// the sanitizers watch the rest.
//
// ZEL_DATA_MASK_FUZZ_ITERATIONS sets the number of formatting calls (20000
// by default; 1000000 for the long form), ZEL_DATA_MASK_FUZZ_SEED the seed:
//   ZEL_DATA_MASK_FUZZ_ITERATIONS=1000000 report_engine_tests --gtest_filter='BxCtrlsDataFuzz*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "platform/data/tests/MemDataSet.h"
#include "platform/os/FormatSettings.h"
#include "report/engine/BxCtrlsData.h"

namespace {

using memds::TMemDataSet;

// Reads the variable as a base-10 number; an unset or empty variable gives the fallback, and text
// that strtol cannot read gives 0, which for the iteration count means no calls at all.
long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

// Starting points for mutation: the empty mask, section and exponent float masks, date-time masks,
// and %-templates with widths, precisions, a left flag and an escaped %%.
const char16_t* const kValidMasks[] = {
    u"", u"0", u"0.00", u"#,##0.00", u"#,##0;(#,##0);zero", u"0.###E+00", u"00000", u"\"Ft \"#,##0",
    u"yyyy.mm.dd", u"yyyy-mm-dd hh:nn:ss.zzz", u"c", u"t", u"tt", u"dddd, mmmm d", u"h:nn am/pm", u"ddddd",
    u"%m", u"%.0m", u"Total: %10.2m", u"%-12m|", u"%.3f", u"%g", u"%e", u"%n", u"%s", u"%d", u"%%m",
};

// Characters that mutations insert or substitute: mask metacharacters, digits, a space, accented
// and CJK letters, and a lone combining accent that attaches to whatever precedes it.
const char16_t kPieces[] = u"0#,.;E+e-\"'%mdsyhnzcta/p*:1234567890 őŰ漢\u0301";

// Takes one valid mask and applies 0 to 4 random edits, each an insertion, erasure or replacement
// at a random position, so most results are near-valid masks rather than noise.
String RandomMask(std::mt19937& random) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kValidMasks) - 1);
  String mask = kValidMasks[pick(random)];
  const int mutations = std::uniform_int_distribution<int>(0, 4)(random);
  // The upper bound is size minus 2 so the literal's terminating null is never picked into a mask.
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 2);
  for (int i = 0; i < mutations; ++i) {
    // The position may equal the size, so an insertion can append; erasure and replacement then do
    // nothing, as they also do on an empty mask.
    const size_t at = mask.empty() ? 0 : std::uniform_int_distribution<size_t>(0, mask.size())(random);
    switch (random() % 3) {
      case 0: mask.insert(at, 1, kPieces[piece(random)]); break;
      case 1:
        if (at < mask.size()) mask.erase(at, 1);
        break;
      default:
        if (at < mask.size()) mask[at] = kPieces[piece(random)];
        break;
    }
  }
  return mask;
}

// Five of eight draws are edge values: NaN, either infinity, the largest double, the negative
// smallest denormal, or a 32-bit draw shifted left by 20, which stays below 2^52 and so is an
// exact whole number; the rest are ordinary values within ±1e6.
double RandomDouble(std::mt19937& random) {
  switch (random() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return random() % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 2: return std::numeric_limits<double>::max();
    case 3: return -std::numeric_limits<double>::denorm_min();
    case 4: return double(int64_t(random()) << 20);
    default: return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
  }
}

// Half the draws are the int32 limits; the rest are a 32-bit draw cast to int32_t, so negatives
// come up too.
int32_t RandomInt(std::mt19937& random) {
  switch (random() % 4) {
    case 0: return std::numeric_limits<int32_t>::min();
    case 1: return std::numeric_limits<int32_t>::max();
    default: return int32_t(random());
  }
}

// Covers the empty text, accents, CJK, right-to-left script, a CRLF break, a text shaped like a
// mask template, and a character outside the BMP.
String RandomText(std::mt19937& random) {
  static const char16_t* const kTexts[] = {u"", u"Árvíztűrő tükörfúrógép", u"漢字かな", u"שלום", u"a\r\nb",
                                           u"%m%s%d", u"\U0001F600"};
  return kTexts[random() % std::size(kTexts)];
}

TEST(BxCtrlsDataFuzz, RandomMasksOverEveryFieldClassAndValueKind) {
  const long iterations = EnvNumber("ZEL_DATA_MASK_FUZZ_ITERATIONS", 20000);
  // The seed goes into every failure message, so a failing run can be replayed by setting
  // ZEL_DATA_MASK_FUZZ_SEED to it.
  const unsigned seed = unsigned(EnvNumber("ZEL_DATA_MASK_FUZZ_SEED", 20241213));
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  TMemDataSet ds({{u"S", ftString, 40},
                  {u"W", ftWideString, 40},
                  {u"SI", ftSmallint},
                  {u"I", ftInteger},
                  {u"WD", ftWord},
                  {u"L", ftLargeint},
                  {u"F", ftFloat},
                  {u"C", ftCurrency},
                  {u"B", ftBoolean},
                  {u"D", ftDate},
                  {u"T", ftTime},
                  {u"DT", ftDateTime}},
                 u"Fuzz");
  const int rows = 64;
  for (int r = 0; r < rows; ++r) {
    std::vector<Variant> row;
    // About one value in eight is null, so masks are also applied to fields without a value.
    auto maybeNull = [&](Variant v) { return random() % 8 == 0 ? Variant() : v; };
    // Days stop at 28 so any month is valid; one value fills the date, time and date-time columns
    // alike.
    const TDateTime date = EncodeDate(1 + int(random() % 9999), 1 + int(random() % 12), 1 + int(random() % 28)) +
                           EncodeTime(int(random() % 24), int(random() % 60), int(random() % 60), int(random() % 1000));
    row.push_back(maybeNull(RandomText(random)));
    row.push_back(maybeNull(RandomText(random)));
    // Casting through int16_t and uint16_t keeps the values within the smallint and word ranges.
    row.push_back(maybeNull(int(int16_t(random()))));
    row.push_back(maybeNull(RandomInt(random)));
    row.push_back(maybeNull(int(uint16_t(random()))));
    row.push_back(maybeNull(random() % 2 ? std::numeric_limits<int64_t>::max() : int64_t(random()) * -977));
    row.push_back(maybeNull(RandomDouble(random)));
    row.push_back(maybeNull(RandomDouble(random)));
    row.push_back(maybeNull(random() % 2 == 0));
    row.push_back(maybeNull(date));
    row.push_back(maybeNull(date));
    row.push_back(maybeNull(date));
    ds.AddRow(row);
  }
  ds.Open();

  const TFormatSettings settings[] = {TFormatSettings(), TFormatSettings::English()};
  // Saved here and restored after the loop, because each pass changes the process-wide settings.
  const TFormatSettings old = DefaultFormatSettings();
  long calls = 0;
  // Passes over all rows repeat until the budget is spent; each field costs two calls, so an odd
  // budget ends one call over.
  while (calls < iterations) {
    SetDefaultFormatSettings(settings[random() % 2]);
    ds.First();
    for (int r = 0; r < rows && calls < iterations; ++r, ds.Next()) {
      for (int f = 0; f < ds.FieldCount() && calls < iterations; ++f) {
        // One fresh mask per field is used for both the field text and the expression text.
        const String mask = RandomMask(random);
        String text;
        EXPECT_NO_THROW(text = bx::MaskedFieldText(ds.Fields(f), mask)) << os::StringToUtf8(mask);
        // Bounds the output, so a mask that multiplies its text shows up as a failure.
        EXPECT_LT(text.size(), 4096u) << os::StringToUtf8(mask);
        ++calls;

        TBxEvResult value;
        switch (random() % 5) {
          case 0: value = TBxEvResult::Int(RandomInt(random)); break;
          case 1: value = TBxEvResult::Double(RandomDouble(random)); break;
          case 2: value = TBxEvResult::Str(RandomText(random)); break;
          case 3: value = TBxEvResult::Bool(random() % 2 == 0); break;
          default: value = TBxEvResult::Error(u"Unknown identifier: X"); break;
        }
        // Only the absence of an exception is checked here; the text itself is not compared.
        EXPECT_NO_THROW(text = bx::ExpressionText(value, mask)) << os::StringToUtf8(mask);
        ++calls;
      }
    }
  }
  SetDefaultFormatSettings(old);
}

}  // namespace
