// The splay-tree coder: known codings from a fresh tree, round trips over
// every byte value with both trees compared after each symbol, and an
// expander that stays inside its coded bytes.
#include "report/engine/BxPrntrCompress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::vector<uint8_t> Coded(const std::vector<uint8_t>& plain) {
  TMemoryStream out;
  TBxCompress coder(out, true);
  for (uint8_t b : plain) coder.Compress(b);
  coder.Finish();
  return out.Bytes();
}

TEST(BxCompressTest, CodesFromAFreshTree) {
  struct Case {
    std::string plain;
    std::vector<uint8_t> coded;
  } cases[] = {
      {std::string(1, '\0'), {0x80}},  // eight bits, the last one 1
      {"\xFF", {0x00, 0x00}},          // nine 0 bits, padded
      {"abc", {0x46, 0x3D, 0x01}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plain(c.plain.begin(), c.plain.end());
    EXPECT_EQ(Coded(plain), c.coded) << c.plain;
  }
}

// The expander mirrors the encoder: a second encoder fed the decoded bytes
// has, after every symbol, the tree the decoder has.
TEST(BxCompressTest, RandomBytesRoundTripWithEqualTrees) {
  std::mt19937 random(20240315);
  std::vector<uint8_t> plain;
  for (int v = 0; v < 256; ++v) plain.push_back(uint8_t(v));
  // Skewed runs, as page data has, and plain noise.
  for (int i = 0; i < 20000; ++i)
    plain.push_back(i % 3 ? uint8_t(random() % 8) : uint8_t(random()));
  std::shuffle(plain.begin(), plain.end(), random);

  std::vector<uint8_t> coded = Coded(plain);
  EXPECT_LT(coded.size(), plain.size());
  TMemoryStream in(coded), mirrorOut;
  TBxCompress decoder(in, false), mirror(mirrorOut, true);
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t b;
    decoder.Expand(b);
    ASSERT_EQ(b, plain[i]) << i;
    mirror.Compress(b);
    ASSERT_TRUE(decoder.Up() == mirror.Up() && decoder.Left() == mirror.Left() && decoder.Right() == mirror.Right())
        << "trees differ after symbol " << i;
  }
}

// Given the record's coded bytes, the expander never reads past them, fails
// when they run out, and leaves the stream just after the last byte used.
TEST(BxCompressTest, ExpanderStaysInsideItsRecord) {
  std::vector<uint8_t> plain(5000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 % 13);
  std::vector<uint8_t> coded = Coded(plain);
  std::vector<uint8_t> record = coded;
  record.insert(record.end(), {0xDE, 0xAD, 0xBE, 0xEF});  // what follows in the stream

  TMemoryStream in(record);
  {
    TBxCompress decoder(in, false, int64_t(coded.size()));
    std::vector<uint8_t> out(plain.size());
    for (uint8_t& b : out) decoder.Expand(b);
    decoder.Finish();
    EXPECT_EQ(out, plain);
  }
  EXPECT_EQ(in.Position(), int64_t(coded.size()));

  TMemoryStream cut(record);
  TBxCompress decoder(cut, false, int64_t(coded.size()) / 2);
  uint8_t b;
  EXPECT_THROW(
      for (size_t i = 0; i < plain.size(); ++i) decoder.Expand(b), EReadError);
  EXPECT_LE(cut.Position(), int64_t(coded.size()) / 2);
}

}  // namespace
