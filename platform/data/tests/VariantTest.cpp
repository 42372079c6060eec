/*
 * Tests how Variant converts between kinds, how a failed conversion reports both kinds in its
 * message, and how arrays, null and value comparison behave. The fixture fixes the default format
 * settings to English for each test and restores the previous ones afterwards, because several
 * expected strings depend on them.
 */
#include "platform/data/Variant.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/os/FormatSettings.h"

namespace {

class VariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the process-wide settings so TearDown can put them back and later tests see them
    // unchanged.
    old_ = DefaultFormatSettings();
    // English settings fix the expected texts below, such as "True" for a boolean and
    // month/day/year for "3/5/2014".
    SetDefaultFormatSettings(TFormatSettings::English());
  }
  void TearDown() override { SetDefaultFormatSettings(old_); }
  TFormatSettings old_;
};

TEST_F(VariantTest, ConversionsBetweenKinds) {
  EXPECT_EQ(Variant(42).AsString(), u"42");
  EXPECT_EQ(Variant(2.5).AsString(), u"2.5");
  EXPECT_EQ(Variant(true).AsString(), u"True");
  EXPECT_EQ(Variant(u"17").AsInteger(), 17);
  EXPECT_EQ(Variant(u"2.5").AsDouble(), 2.5);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
  // Rounds half to even, so 3.5 goes up to 4 while 2.5 goes down to 2.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(true).AsInteger(), 1);
  EXPECT_TRUE(Variant(u"TRUE").AsBoolean());
  EXPECT_FALSE(Variant(0).AsBoolean());
  EXPECT_EQ(Variant(int64_t(1) << 40).AsInt64(), int64_t(1) << 40);
  EXPECT_EQ(Variant(u"3/5/2014").AsDateTime(), EncodeDate(2014, 3, 5));
  EXPECT_EQ(Variant::FromDate(EncodeDate(2014, 3, 5)).AsString(), u"3/5/2014");
  // An empty Variant converts to "" and 0, unlike Null, which raises on AsString in the next test.
  EXPECT_EQ(Variant().AsString(), u"");
  EXPECT_EQ(Variant().AsInteger(), 0);
}

TEST_F(VariantTest, ImpossibleConversionsRaiseWithTheKinds) {
  // Pairs a value with the conversion that must fail on it and the exact message that failure must
  // carry.
  struct Case {
    Variant v;
    std::function<void(const Variant&)> convert;
    const char16_t* message;
  } cases[] = {
      {Variant::Null(), [](const Variant& v) { v.AsString(); },
       u"Could not convert variant of type (Null) into type (String)"},
      {Variant(u"abc"), [](const Variant& v) { v.AsInteger(); },
       u"Could not convert variant of type (String) into type (Integer)"},
      {Variant(int64_t(1) << 40), [](const Variant& v) { v.AsInteger(); },
       u"Could not convert variant of type (Int64) into type (Integer)"},
      {Variant(1e300), [](const Variant& v) { v.AsInt64(); },
       u"Could not convert variant of type (Double) into type (Int64)"},
      // 2^63 is the first double above the largest Int64.
      {Variant(9223372036854775808.0), [](const Variant& v) { v.AsInt64(); },
       u"Could not convert variant of type (Double) into type (Int64)"},
      {Variant(u"9223372036854775808"), [](const Variant& v) { v.AsInt64(); },
       u"Could not convert variant of type (String) into type (Int64)"},
      {Variant(u"maybe"), [](const Variant& v) { v.AsBoolean(); },
       u"Could not convert variant of type (String) into type (Boolean)"},
      {Variant::Array({1, 2}), [](const Variant& v) { v.AsDouble(); },
       u"Could not convert variant of type (Array) into type (Double)"},
  };
  for (const auto& c : cases) {
    try {
      c.convert(c.v);
      // Reached only when the conversion did not throw; the expected message names the failing
      // case.
      ADD_FAILURE() << os::StringToUtf8(c.message);
    } catch (const EVariantError& e) {
      // The message must name both the source kind and the target kind.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(VariantTest, ArraysNullAndComparison) {
  Variant a = Variant::Array({Variant(1), Variant(u"x"), Variant::Null()});
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(a.ArrayCount(), 3);
  EXPECT_EQ(a[1].AsString(), u"x");
  EXPECT_TRUE(VarIsNull(a[2]));
  EXPECT_THROW(a[3], EVariantError);
  EXPECT_THROW(Variant(5)[0], EVariantError);
  EXPECT_EQ(VarToStr(Variant::Null()), u"");

  // VarSameValue compares across kinds, so the integer 1 matches the double 1.0 and the string "7"
  // matches 7.
  EXPECT_TRUE(VarSameValue(Variant(1), Variant(1.0)));
  EXPECT_TRUE(VarSameValue(Variant(short(7)), Variant(int64_t(7))));
  EXPECT_TRUE(VarSameValue(Variant(u"7"), Variant(7)));
  EXPECT_FALSE(VarSameValue(Variant(u"x"), Variant(7)));
  EXPECT_TRUE(VarSameValue(Variant::Null(), Variant::Null()));
  // Null and an empty Variant are different values, and Null does not equal 0.
  EXPECT_FALSE(VarSameValue(Variant::Null(), Variant()));
  EXPECT_FALSE(VarSameValue(Variant::Null(), Variant(0)));
  // The == operator also compares the kind, so the same number held as integer and as double is
  // unequal.
  EXPECT_FALSE(Variant(1) == Variant(1.0));
  EXPECT_EQ(Variant::FromBytes({1, 2}).AsBytes(), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
