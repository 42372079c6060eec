// The data-set components' shared ground: condition literals, the type mappings, list helpers, index
// specifications and per-thread progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "engine/client/ZelDataSet.h"
#include "engine/testsupport/ZelTestSupport.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/FormatSettings.h"

namespace {

std::string A(const String& Text) { return os::StringToUtf8(Text); }

using namespace zelds;

// ---- literals -----------------------------------------------------------------------------------

TEST(ValueToLiteral, EveryTypeHasItsForm) {
  const TDateTime when = EncodeDate(2024, 3, 9) + EncodeTime(13, 45, 10, 250);
  struct Row {
    Variant Value;
    uint8_t Type;
    int Precision;
    const char* Literal;
  };
  const Row rows[] = {
      {Variant(u"O'Neil"), dtString, 0, "'O''Neil'"},
      {Variant(u"a''b"), dtWideString, 0, "'a''''b'"},
      {Variant(u"memo"), dtMemo, 0, "'memo'"},
      {Variant(u"wide"), dtWideMemo, 0, "'wide'"},
      {Variant(u"{0A}"), dtGuid, 0, "'{0A}'"},
      {Variant(u"it's"), dtEnum, 0, "'it''s'"},
      {Variant(u"x"), uint8_t(dtString | 0x80), 0, "'x'"},
      {Variant(1.5), dtFloat, 0, "1.5"},
      {Variant(u"-2.25"), dtFloat, 0, "-2.25"},
      {Variant(true), dtBoolean, 0, "True"},
      {Variant(false), dtBoolean, 0, "False"},
      {Variant::FromDate(when), dtDate, 0, "09.03.2024"},
      {Variant::FromDate(when), dtTime, 1, "13"},
      {Variant::FromDate(when), dtTime, 2, "13:45"},
      {Variant::FromDate(when), dtTime, 3, "13:45:10"},
      {Variant::FromDate(when), dtTime, 4, "13:45:10.250"},
      {Variant::FromDate(when), dtTime, 5, "13:45:10.250"},
      {Variant::FromDate(when), dtDateTime, 0, "09.03.2024_13:45:10.250"},
      {Variant(42), dtInteger, 0, "42"},
      {Variant(u" -7 "), dtSmallInt, 0, "-7"},
      {Variant(200), dtByte, 0, "200"},
      {Variant(3.0), dtAutoInc, 0, "3"},
      {Variant(int64_t(9000000000LL)), dtLargeInt, 0, "9000000000"},
      {Variant(u"12"), dtLink, 0, "12"},
  };
  // A locale with a decimal comma changes none of them.
  const TFormatSettings saved = DefaultFormatSettings();
  TFormatSettings comma = saved;
  comma.DecimalSeparator = u',';
  comma.TimeSeparator = u'.';
  comma.DateSeparator = u'-';
  SetDefaultFormatSettings(comma);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Literal);
    EXPECT_EQ(A(ZelValueToLiteral(row.Value, row.Type, row.Precision, u"F")), row.Literal);
  }
  SetDefaultFormatSettings(saved);
}

TEST(ValueToLiteral, ValuesThatAreNoLiteralAreRefused) {
  struct Row {
    Variant Value;
    uint8_t Type;
    bool Convert;  // EConvertError, else EDatabaseError
  };
  const Row rows[] = {
      {Variant(u"7 or $Name like '%'"), dtInteger, true},
      {Variant(u"1.5"), dtLargeInt, true},
      {Variant(2.5), dtAutoInc, true},
      {Variant(u""), dtSmallInt, true},
      {Variant(u"1.5.2"), dtFloat, true},
      {Variant(u"1e3 or 1"), dtFloat, true},
      {Variant(u"x"), dtRelation, false},
      {Variant(u"x"), dtBlob, false},
      {Variant(u"x"), dtUnknown, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(A(VarToStr(row.Value)));
    try {
      ZelValueToLiteral(row.Value, row.Type, 0, u"Price");
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_TRUE(row.Convert);
      EXPECT_NE(A(e.Message()).find(A(VarToStr(row.Value))), std::string::npos);
      EXPECT_NE(A(e.Message()).find("Price"), std::string::npos);
    } catch (const EDatabaseError& e) {
      EXPECT_FALSE(row.Convert);
      EXPECT_NE(A(e.Message()).find("Price"), std::string::npos);
    }
  }
}

// Users type numbers the way their locale writes them (the register's own
// locale has a decimal comma); the literal is always written anew with ".".
// A value that is no finite number never becomes a literal (its text would
// read as a name).
TEST(ValueToLiteral, FloatsTypedInTheLocalesFormAndValuesThatAreNoNumber) {
  const TFormatSettings saved = DefaultFormatSettings();
  struct Row {
    char16_t Separator;
    const char16_t* Typed;
    const char* Literal;  // nullptr: refused
  };
  const Row rows[] = {
      {u',', u"1,5", "1.5"},   {u',', u"1.5", "1.5"},       {u',', u"-2,25", "-2.25"},
      {u',', u"1,5 or 1", nullptr}, {u'.', u"1.5", "1.5"}, {u'.', u"1,5", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(A(row.Typed));
    TFormatSettings settings = saved;
    settings.DecimalSeparator = row.Separator;
    SetDefaultFormatSettings(settings);
    try {
      const String literal = ZelValueToLiteral(Variant(row.Typed), dtFloat, 0, u"Price");
      if (row.Literal)
        EXPECT_EQ(A(literal), row.Literal);
      else
        ADD_FAILURE() << "accepted as " << A(literal);
    } catch (const EConvertError& e) {
      if (row.Literal) ADD_FAILURE() << A(e.Message());
    }
  }
  SetDefaultFormatSettings(saved);
  for (double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(ZelValueToLiteral(Variant(value), dtFloat, 0, u"Price"), EConvertError);
  }
}

// ---- type mappings ------------------------------------------------------------------------------

TEST(TypeMappings, TheTableBothWays) {
  struct Row {
    zelds::TZelDataType Type;
    int16_t Column;
    TFieldType Field;
  };
  const Row rows[] = {
      {dtUnknown, -1, ftUnknown},     {dtString, 1, ftString},        {dtInteger, 16, ftInteger},
      {dtSmallInt, 2, ftSmallint},    {dtFloat, 3, ftFloat},          {dtByte, 4, ftSmallint},
      {dtBoolean, 5, ftBoolean},      {dtDate, 6, ftDate},            {dtMemo, 7, ftMemo},
      {dtEnum, 8, ftWideString},      {dtAutoInc, 9, ftAutoInc},      {dtLink, 10, ftWideString},
      {dtBlob, 11, ftBlob},           {dtTime, 13, ftTime},           {dtRelation, 12, ftWideString},
      {dtDateTime, 17, ftDateTime},   {dtWideString, 18, ftWideString}, {dtWideMemo, 19, ftWideMemo},
      {dtLargeInt, 20, ftLargeint},   {dtGuid, 21, ftGuid},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.Type));
    EXPECT_EQ(ZelDataTypeToColumnType(row.Type), row.Column);
    EXPECT_EQ(ZelDataTypeToColumnType(uint8_t(row.Type | 0x80)), row.Column);
    EXPECT_EQ(ZelDataTypeToFieldType(row.Type), row.Field);
    if (row.Type != dtUnknown) {
      EXPECT_EQ(ZelColumnTypeToDataType(row.Column), row.Type);
      // The high byte travels unchanged.
      EXPECT_EQ(ZelColumnTypeToDataType(int16_t(0x0300 | row.Column)), 0x0300 | row.Type);
    }
  }
  // Codes outside the table read as unknown (null), not as a 4-byte date.
  for (int16_t code : {0, 14, 15, 22, 99, 255}) EXPECT_EQ(ZelColumnTypeToDataType(code), dtUnknown) << code;
}

TEST(TypeMappings, FieldTypesToDataAndColumnTypes) {
  struct Row {
    TFieldType Field;
    zelds::TZelDataType Type;
    int16_t Column;
  };
  const Row rows[] = {
      {ftString, dtString, 1},       {ftFixedChar, dtString, -99},     {ftSmallint, dtSmallInt, 2},
      {ftWord, dtInteger, 2},        {ftInteger, dtInteger, 16},       {ftBoolean, dtBoolean, 5},
      {ftFloat, dtFloat, 3},         {ftCurrency, dtFloat, 3},         {ftBCD, dtFloat, 3},
      {ftDate, dtDate, 6},           {ftTime, dtTime, 13},             {ftDateTime, dtDateTime, 17},
      {ftBytes, dtBlob, 11},         {ftVarBytes, dtBlob, 11},         {ftBlob, dtBlob, 11},
      {ftGraphic, dtBlob, 11},       {ftTypedBinary, dtBlob, -99},     {ftFmtMemo, dtMemo, 11},
      {ftParadoxOle, dtUnknown, 11}, {ftAutoInc, dtAutoInc, 9},        {ftMemo, dtMemo, 7},
      {ftWideString, dtWideString, 18}, {ftFixedWideChar, dtWideString, -99}, {ftWideMemo, dtWideMemo, 19},
      {ftLargeint, dtLargeInt, 20},  {ftGuid, dtGuid, 21},             {ftVariant, dtUnknown, -99},
      {ftUnknown, dtUnknown, -99},   {ftTimeStamp, dtUnknown, -99},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.Field));
    EXPECT_EQ(ZelFieldTypeToDataType(row.Field), row.Type);
    EXPECT_EQ(ZelFieldTypeToColumnType(row.Field), row.Column);
  }
}

// ---- lists and index specifications -------------------------------------------------------------

TEST(ListHelpers, TopLevelItems) {
  struct Row {
    const char16_t* Text;
    std::vector<std::string> Items;
  };
  const Row rows[] = {
      {u"a:='x,y',b:=2", {"a:='x,y'", "b:=2"}},
      {u"\"a,b\",c", {"\"a,b\"", "c"}},
      {u"'x,y',\"p,q\"", {"'x,y'", "\"p,q\""}},
      {u" a , b", {" a ", " b"}},
      {u"one", {"one"}},
      // A quote of the other kind inside quotes is a letter of the text.
      {u"'a\"b',c", {"'a\"b'", "c"}},
      {u"\"d'Arc\",'x,y',z", {"\"d'Arc\"", "'x,y'", "z"}},
      {u"'it''s',b", {"'it''s'", "b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(A(row.Text));
    std::vector<std::string> items;
    int pos = 1;
    String item;
    while (ZelNextListItem(row.Text, pos, item)) items.push_back(A(item));
    EXPECT_EQ(items, row.Items);
  }
  // An empty item ends the scan; the position still moves past it.
  int pos = 1;
  String item;
  EXPECT_FALSE(ZelNextListItem(u",b", pos, item));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(ZelNextListItem(u",b", pos, item));
  EXPECT_EQ(A(item), "b");
  EXPECT_FALSE(ZelNextListItem(u",b", pos, item));
}

TEST(ListHelpers, SemicolonListsBecomeCommaLists) {
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"", ""}, {u"Name", "Name"}, {u"Name;Code;Qty", "Name,Code,Qty"}, {u"(Name;Code)", "(Name;Code)"}};
  for (const auto& [text, result] : rows) EXPECT_EQ(A(ZelListToCommaText(text)), result) << A(text);
}

TEST(ListHelpers, IndexSpecifications) {
  struct Row {
    const char16_t* Fields;
    TIndexOptions Options;
    const char16_t* Desc;
    const char* Spec;
  };
  const Row rows[] = {
      {u"Name;Code", {}, u"Code", "${Name},-${Code}"},
      {u"Name;Code", {}, u"code;NAME", "-${Name},-${Code}"},
      {u"Name", {}, u"", "${Name}"},
      {u"\"Long Name\";Qty", {}, u"Long Name", "-${Long Name},${Qty}"},
      {u"Name + Code", {ixExpression}, u"Name", "(Name + Code)"},
      {u"Name", {ixDescending}, u"", "${Name}"},
  };
  for (const Row& row : rows) {
    String spec = u"stale";
    MakeIndexSpec(row.Fields, row.Options, spec, row.Desc);
    EXPECT_EQ(A(spec), row.Spec) << A(row.Fields);
  }
}

// ---- progress -----------------------------------------------------------------------------------

TEST(Progress, PercentagesAndTheStopAnswer) {
  EXPECT_EQ(ZelProgressCallback(1, 2), 0);  // nothing runs
  std::vector<int> seen;
  auto* marker = reinterpret_cast<TDataSet*>(0x10);
  TDataSet* sender = nullptr;
  ZelSetProgressDataSet(marker, [&](TDataSet* s, uint8_t percent, bool& stop) {
    sender = s;
    seen.push_back(percent);
    stop = percent >= 50;
  });
  const std::pair<int32_t, int32_t> calls[] = {{0, 0}, {1, 3}, {5, -1}, {2, 4}};
  std::vector<int16_t> answers;
  for (const auto& [done, total] : calls) answers.push_back(ZelProgressCallback(done, total));
  EXPECT_EQ(seen, (std::vector<int>{100, 33, 100, 50}));
  EXPECT_EQ(answers, (std::vector<int16_t>{1, 0, 1, 1}));
  EXPECT_EQ(sender, marker);
  ZelSetProgressDataSet(nullptr);
  EXPECT_EQ(ZelProgressCallback(1, 2), 0);
  EXPECT_EQ(ZelProgressDataSet(), nullptr);
}

TEST(Progress, EachThreadHasItsOwnDataSet) {
  auto run = [](uintptr_t id, std::vector<uintptr_t>& senders) {
    ZelSetProgressDataSet(reinterpret_cast<TDataSet*>(id), [&](TDataSet* s, uint8_t, bool&) {
      senders.push_back(reinterpret_cast<uintptr_t>(s));
    });
    for (int i = 0; i < 200; ++i) ZelProgressCallback(i, 200);
    ZelSetProgressDataSet(nullptr);
  };
  std::vector<uintptr_t> a, b;
  std::thread ta(run, 0x100, std::ref(a)), tb(run, 0x200, std::ref(b));
  ta.join();
  tb.join();
  EXPECT_EQ(a, std::vector<uintptr_t>(200, 0x100));
  EXPECT_EQ(b, std::vector<uintptr_t>(200, 0x200));
  EXPECT_EQ(ZelProgressDataSet(), nullptr);
}

// ---- record buffer spares -----------------------------------------------------------------------

// A ring of buffers given back in any order comes back whole at the next
// open: every buffer reused at its own size and zeroed, none lost or handed
// out twice.
TEST(RecordBufferSpares, ARingGivenBackInAnyOrderIsReusedWhole) {
  constexpr size_t kSize = 48;
  constexpr int kRing = 20;
  struct Case {
    const char* Name;
    std::vector<int> Order;  // positions in the ring, in the order given back
  };
  std::vector<int> inOrder, turned, reverse, interleaved;
  for (int i = 0; i < kRing; ++i) inOrder.push_back(i);
  for (int i = 0; i < kRing; ++i) turned.push_back((i + 7) % kRing);
  for (int i = kRing; i-- > 0;) reverse.push_back(i);
  for (int i = 0; i < kRing; i += 2) interleaved.push_back(i);
  for (int i = kRing - 1; i > 0; i -= 2) interleaved.push_back(i);
  const Case cases[] = {{"in order", inOrder}, {"a turn of the ring", turned}, {"reverse", reverse}, {"interleaved", interleaved}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordBufferSpares spares;
    std::vector<uint8_t*> ring;
    for (int i = 0; i < kRing; ++i) {
      ring.push_back(spares.Take(kSize));
      std::memset(ring.back(), 0xAB, kSize);
    }
    // A buffer of another size comes and goes in between.
    uint8_t* other = spares.Take(kSize * 2);
    for (int i : c.Order) spares.Give(ring[size_t(i)]);
    spares.Give(other);
    std::set<uint8_t*> given(ring.begin(), ring.end()), taken;
    for (int i = 0; i < kRing; ++i) {
      uint8_t* buffer = spares.Take(kSize);
      EXPECT_TRUE(given.count(buffer)) << "buffer " << i << " is a new one";
      EXPECT_TRUE(taken.insert(buffer).second) << "buffer " << i << " handed out twice";
      EXPECT_TRUE(std::all_of(buffer, buffer + kSize, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(spares.Take(kSize * 2), other);
    // A pointer it never handed out is left alone.
    uint8_t foreign[kSize] = {};
    spares.Give(foreign);
  }
}

// A give that matches nothing handed out (the same buffer again, a null
// pointer, a pointer never handed out) changes nothing: the buffers still
// out stay alive and are never handed out again, and the next takes get
// sound buffers.
TEST(RecordBufferSpares, AStrayGiveLeavesTheBuffersStillOutAlone) {
  constexpr size_t kSize = 48;
  uint8_t foreign[kSize] = {};
  struct Case {
    const char* Name;
    int Stray;  // 0: the buffer given back again, 1: null, 2: never handed out
  };
  for (const Case& c : {Case{"given back twice", 0}, Case{"null", 1}, Case{"never handed out", 2}}) {
    SCOPED_TRACE(c.Name);
    TRecordBufferSpares spares;
    uint8_t* first = spares.Take(kSize);
    uint8_t* stillOut = spares.Take(kSize);
    spares.Give(first);
    spares.Give(c.Stray == 0 ? first : c.Stray == 1 ? nullptr : foreign);
    std::memset(stillOut, 0xCD, kSize);  // still ours: must not have been freed
    std::set<uint8_t*> taken{stillOut};
    for (int i = 0; i < 3; ++i) {
      uint8_t* buffer = spares.Take(kSize);
      ASSERT_NE(buffer, nullptr);
      EXPECT_TRUE(taken.insert(buffer).second) << "take " << i << " handed out a buffer in use";
      EXPECT_TRUE(std::all_of(buffer, buffer + kSize, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(stillOut[kSize - 1], 0xCD);
  }
}

// A data set open for long takes and gives buffers forever, in every order,
// while others stay out: no buffer still out is freed, reused or handed out
// again, and every one comes zeroed. (The empty entries left by buffers
// given back are dropped from time to time while others are out; this walks
// through that many times.) Long form: ZEL_LONG_TESTS=1 (a million steps).
TEST(RecordBufferSpares, BuffersStillOutSurviveEndlessMixedTakesAndGives) {
  struct Out {
    uint8_t* Bytes;
    size_t Size;
    uint8_t Mark;
  };
  std::mt19937 rng(zeltest::SeedFor("record buffer spares"));
  TRecordBufferSpares spares;
  std::vector<Out> out;
  std::set<uint8_t*> inUse;
  uint8_t mark = 0;
  auto take = [&](size_t Size) {
    uint8_t* bytes = spares.Take(Size);
    ASSERT_TRUE(inUse.insert(bytes).second) << "a buffer still out was handed out again";
    ASSERT_TRUE(std::all_of(bytes, bytes + Size, [](uint8_t b) { return b == 0; }));
    std::memset(bytes, ++mark, Size);
    out.push_back({bytes, Size, mark});
  };
  auto give = [&](size_t I) {
    const Out o = out[I];
    ASSERT_TRUE(std::all_of(o.Bytes, o.Bytes + o.Size, [&](uint8_t b) { return b == o.Mark; }))
        << "a buffer still out was changed";
    out.erase(out.begin() + ptrdiff_t(I));
    inUse.erase(o.Bytes);
    spares.Give(o.Bytes);
  };
  // A few taken first and held to the end, ahead of everything else.
  for (int i = 0; i < 3; ++i) take(64);
  const size_t held = out.size();
  const size_t sizes[] = {48, 64, 400, 4000};
  const int steps = zeltest::LongOrShort(1000000, 20000);
  size_t target = 50;
  for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
    if (step % 500 == 0) target = 1 + rng() % 150;  // the ring grows and shrinks
    if (out.size() < held + target && rng() % 3 != 0) {
      take(sizes[rng() % 4]);
      continue;
    }
    if (out.size() == held) continue;
    const size_t span = out.size() - held;
    switch (rng() % 4) {
      case 0: give(held); break;                     // the oldest first
      case 1: give(out.size() - 1); break;           // the newest first
      default: give(held + rng() % span); break;     // any
    }
  }
  while (out.size() > held && !HasFatalFailure()) give(out.size() - 1);
  while (!out.empty() && !HasFatalFailure()) give(0);
}

}  // namespace
