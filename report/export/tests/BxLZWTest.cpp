// The LZW coder: the fixed code streams, round trips of many kinds of data,
// the table-full and width-change points read back with a bit reader of the
// test's own, both failures, streams of an independent encoder, qpdf's
// decoding of ours, and a seeded fuzz of the decoder.
//
// ZEL_LZW_FUZZ_ITERATIONS sets the fuzz round's count (2000 by default; the
// long form runs 1000000 under the sanitizers), ZEL_LZW_FUZZ_SEED its seed:
//   ZEL_LZW_FUZZ_ITERATIONS=1000000 report_export_tests --gtest_filter='BxLZW*Fuzz*'
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OsTempDir.h"
#include "report/engine/tests/BxRunCommand.h"
#include "report/export/BxLZW.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The inputs the independent encoder's script makes: `count` bytes from a
// linear congruential generator; `alphabet` 256 keeps its bytes, 4 maps
// them to "abcd", 1 to zero bytes.
Bytes Input(size_t count, uint32_t seed, int alphabet) {
  Bytes out;
  out.reserve(count);
  uint32_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
    const uint8_t b = uint8_t((x >> 16) & 0xFF);
    if (alphabet == 256)
      out.push_back(b);
    else if (alphabet == 4)
      out.push_back(uint8_t("abcd"[b % 4]));
    else
      out.push_back(0);
  }
  return out;
}

#include "report/export/tests/data/LzwIndependent.inc"

Bytes Encode(const Bytes& data) {
  TMemoryStream source(data), dest;
  LZWEncode(source, dest);
  return dest.Bytes();
}

Bytes Decode(const Bytes& code) {
  TMemoryStream source(code), dest;
  LZWDecode(source, dest);
  return dest.Bytes();
}

std::string DecodeError(const Bytes& code) {
  try {
    Decode(code);
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// Reads codes of the widths the code stream's rules give: 9 bits after a
// clear, one more after the codes that make entries 511, 1023 and 2047.
struct CodeReader {
  const Bytes& Data;
  size_t Bit = 0;
  int Width = 9;
  int NextFree = 258;
  bool AfterClear = true;

  int Raw(int width) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++Bit) {
      if (Bit / 8 >= Data.size()) return -1;
      code = (code << 1) | ((Data[Bit / 8] >> (7 - Bit % 8)) & 1);
    }
    return code;
  }
  // The next code and the width it was read with.
  int Next(int& width) {
    width = Width;
    const int code = Raw(Width);
    if (code == 256) {
      Width = 9, NextFree = 258, AfterClear = true;
    } else if (code >= 0 && code != 257) {
      const int created = NextFree++;
      if (created == 511 || created == 1023 || created == 2047) ++Width;
      AfterClear = false;
    }
    return code;
  }
};

Bytes RandomBytes(size_t n, uint32_t seed, int distinct) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  Bytes out(n);
  for (uint8_t& b : out) b = uint8_t(pick(rng));
  return out;
}

TEST(BxLZW, TheFixedExamplesBothWays) {
  struct Case {
    const char* Name;
    Bytes Data;
    Bytes Code;
  } cases[] = {
      {"empty", {}, {0x80, 0x40, 0x40}},
      {"one byte", {0x41}, {0x80, 0x10, 0x60, 0x20}},
      {"four equal bytes", {0x41, 0x41, 0x41, 0x41}, {0x80, 0x10, 0x60, 0x44, 0x18, 0x08}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Encode(c.Data), c.Code);
    EXPECT_EQ(Decode(c.Code), c.Data);
  }
  // 41 41 41 41 is clear, 65, 258, 65, end.
  const Bytes code = Encode({0x41, 0x41, 0x41, 0x41});
  CodeReader reader{code};
  std::vector<int> codes;
  for (int width, c = 0; c != 257 && c >= 0;) codes.push_back(c = reader.Next(width));
  EXPECT_EQ(codes, (std::vector<int>{256, 65, 258, 65, 257}));
}

TEST(BxLZW, DataOfManySizesAndKindsRoundTrips) {
  const size_t sizes[] = {0, 1, 2, 3, 255, 256, 257, 4095, 4096, 65536, 300000, 4 * 1024 * 1024};
  for (size_t size : sizes) {
    for (int distinct : {256, 2}) {
      if (size > 300000 && distinct == 2) continue;
      SCOPED_TRACE(testing::Message() << size << " bytes of " << distinct << " values");
      const Bytes data = RandomBytes(size, uint32_t(size * 7 + distinct), distinct);
      const Bytes code = Encode(data);
      ASSERT_EQ(Decode(code), data);
      if (distinct == 2 && size >= 65536) EXPECT_LT(code.size(), data.size() / 4);
    }
  }
  // Long runs of one byte: codes naming the entry made one step earlier.
  for (size_t size : {2u, 3u, 10u, 1000u, 300000u}) {
    SCOPED_TRACE(testing::Message() << "run of " << size);
    const Bytes run(size, 0x5A);
    ASSERT_EQ(Decode(Encode(run)), run);
  }
  // Runs mixed with noise, and a stream appended after bytes already there.
  Bytes mixed;
  for (int i = 0; i < 200; ++i) {
    mixed.insert(mixed.end(), size_t(i * 37 % 500), uint8_t(i));
    const Bytes noise = RandomBytes(size_t(i % 13), uint32_t(i), 256);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
  }
  TMemoryStream source(mixed), dest;
  dest.WriteBuffer("ab", 2);
  LZWEncode(source, dest);
  EXPECT_EQ(Bytes(dest.Bytes().begin(), dest.Bytes().begin() + 2), (Bytes{'a', 'b'}));
  TMemoryStream code(Bytes(dest.Bytes().begin() + 2, dest.Bytes().end())), back;
  LZWDecode(code, back);
  EXPECT_EQ(back.Bytes(), mixed);
}

TEST(BxLZW, AFullTableIsClearedWithATwelveBitCodeAndCodesGoOnAtNineBits) {
  const Bytes data = RandomBytes(20000, 11, 256);
  const Bytes code = Encode(data);
  CodeReader reader{code};
  int width = 0;
  ASSERT_EQ(reader.Next(width), 256);
  // The codes that make entries 258 .. 4095.
  for (int entry = 258; entry <= 4095; ++entry) {
    const int c = reader.Next(width);
    ASSERT_TRUE(c >= 0 && c < entry && c != 256 && c != 257) << entry;
    if (entry <= 511) ASSERT_EQ(width, 9) << entry;
    if (entry >= 2048) ASSERT_EQ(width, 12) << entry;
  }
  EXPECT_EQ(reader.Next(width), 256);
  EXPECT_EQ(width, 12);
  const int first = reader.Next(width);
  EXPECT_LT(first, 256);
  EXPECT_EQ(width, 9);
  EXPECT_EQ(Decode(code), data);
}

TEST(BxLZW, TheWidthGrowsForTheCodeAfterThe254thAfterAClear) {
  const Bytes data = RandomBytes(3000, 5, 256);
  const Bytes code = Encode(data);
  CodeReader reader{code};
  int width = 0;
  ASSERT_EQ(reader.Next(width), 256);
  // Codes are read raw at the widths claimed, so a switch one code late
  // or early would misread every code after it.
  size_t bit = reader.Bit;
  std::vector<int> raw;
  for (int i = 0; i < 256; ++i) {
    CodeReader probe{code, bit};
    const int w = i < 254 ? 9 : 10;
    raw.push_back(probe.Raw(w));
    bit = probe.Bit;
  }
  for (int i = 0; i < 254; ++i) ASSERT_LT(raw[size_t(i)], 256 + i) << i;
  // The 255th and 256th codes, read 10 bits wide, are real codes.
  EXPECT_LT(raw[254], 512);
  EXPECT_LT(raw[255], 512);
  for (int i = 0; i < 254; ++i) reader.Next(width);
  EXPECT_EQ(width, 9);
  reader.Next(width);
  EXPECT_EQ(width, 10);
  EXPECT_EQ(Decode(code), data);
}

TEST(BxLZW, DamagedStreamsFailWithTheirMessagesAndKeepWhatWasDecoded) {
  const Bytes data = RandomBytes(5000, 3, 4);
  const Bytes code = Encode(data);
  // Cut before the end-of-data code.
  const Bytes cut(code.begin(), code.begin() + code.size() / 2);
  EXPECT_EQ(DecodeError(cut), "LZWDecode: End of stream");
  EXPECT_EQ(DecodeError({}), "LZWDecode: End of stream");
  {
    TMemoryStream source(cut), dest;
    EXPECT_THROW(LZWDecode(source, dest), bx::ELZWError);
    ASSERT_GT(dest.Bytes().size(), 0u);
    EXPECT_TRUE(std::equal(dest.Bytes().begin(), dest.Bytes().end(), data.begin()));
  }
  // Clear, then code 258 before any entry exists: 100000000 100000010.
  EXPECT_EQ(DecodeError({0x80, 0x40, 0x80}), "LZWDecode: code>=idxCodeTable");
  // Clear, 'A', then 259 (only 258 may follow).
  EXPECT_EQ(DecodeError({0x80, 0x10, 0x60, 0x60}), "LZWDecode: code>=idxCodeTable");
  // A table filled to 4095 that goes on without a clear: the encoder's
  // stream with its clear code replaced by a byte code.
  const Bytes full = Encode(RandomBytes(20000, 11, 256));
  CodeReader reader{full};
  int width = 0;
  reader.Next(width);
  for (int entry = 258; entry <= 4095; ++entry) reader.Next(width);
  const size_t at = reader.Bit;
  ASSERT_EQ(reader.Next(width), 256);
  Bytes patched = full;
  for (int i = 0; i < 12; ++i) {  // 256 -> 65 (000001000001)
    const size_t bit = at + size_t(i);
    const int value = (65 >> (11 - i)) & 1;
    patched[bit / 8] = uint8_t((patched[bit / 8] & ~(0x80 >> (bit % 8))) | (value << (7 - bit % 8)));
  }
  EXPECT_EQ(DecodeError(patched), "LZWDecode: code>=idxCodeTable");
  // Bytes after the end-of-data code are not read.
  Bytes trailed = Encode({1, 2, 3});
  const size_t codeSize = trailed.size();
  trailed.insert(trailed.end(), {9, 9, 9});
  TMemoryStream source(trailed), dest;
  LZWDecode(source, dest);
  EXPECT_EQ(dest.Bytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(source.Position(), int64_t(codeSize));
}

TEST(BxLZW, StreamsOfAnIndependentEncoderDecode) {
  for (const IndependentStream& s : IndependentStreams()) {
    SCOPED_TRACE(s.Name);
    const Bytes code(s.Code.begin(), s.Code.end());
    EXPECT_EQ(Decode(code), s.Data);
    // Where the independent encoder uses the whole table as ours does,
    // the two write the same stream.
    if (std::string_view(s.Name).find("early") == std::string_view::npos) EXPECT_EQ(Encode(s.Data), code);
  }
}

// A PDF of one stream object whose filter is LZWDecode.
std::string PdfWithStream(const Bytes& code) {
  std::string pdf = "%PDF-1.3\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [] /Count 0 >>");
  object("<< /Length " + std::to_string(code.size()) + " /Filter /LZWDecode >>\nstream\n" +
         std::string(code.begin(), code.end()) + "\nendstream");
  const size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(BxLZW, QpdfDecodesOurStreams) {
  ASSERT_EQ(std::system("qpdf --version > /dev/null 2>&1"), 0) << "qpdf is missing (scripts/setup.sh)";
  os::ScopedTempDir dir("lzwq");
  struct Case {
    const char* Name;
    Bytes Data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"run", Bytes(100000, 7)},
      {"random", RandomBytes(200000, 17, 256)},
      {"low entropy", RandomBytes(200000, 19, 3)},
      {"text", Input(50000, 7, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File("s.pdf"), out = dir.File("s.bin");
    std::ofstream(path, std::ios::binary) << PdfWithStream(Encode(c.Data));
    bxtest::RunCommand("qpdf --show-object=3 --filtered-stream-data '" + path + "' > '" + out + "' 2>/dev/null");
    std::ifstream in(out, std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, c.Data);
  }
}

// ---- fuzz ----

size_t EnvCount(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? size_t(std::strtoull(value, nullptr, 10)) : fallback;
}

TEST(BxLZWFuzz, BadCodeStreamsFailCleanlyAndStayBounded) {
  const size_t iterations = EnvCount("ZEL_LZW_FUZZ_ITERATIONS", 2000);
  const uint32_t seed = uint32_t(EnvCount("ZEL_LZW_FUZZ_SEED", 95));
  std::mt19937 rng(seed);
  std::vector<Bytes> valid;
  for (int i = 0; i < 8; ++i) valid.push_back(Encode(RandomBytes(size_t(200 + i * 900), uint32_t(i), i % 2 ? 256 : 3)));
  size_t failed = 0, decoded = 0;
  for (size_t it = 0; it < iterations; ++it) {
    Bytes input;
    switch (rng() % 3) {
      case 0: {  // random bytes, often starting with a clear code
        input = RandomBytes(rng() % 600, rng(), 256);
        if (!input.empty() && rng() % 2) input[0] = 0x80;
        break;
      }
      case 1: {  // a valid stream with bits flipped, bytes dropped or repeated
        input = valid[rng() % valid.size()];
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits && !input.empty(); ++e) {
          const size_t at = rng() % input.size();
          switch (rng() % 3) {
            case 0: input[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: input.erase(input.begin() + long(at)); break;
            default: input.insert(input.begin() + long(at), input[at]); break;
          }
        }
        break;
      }
      default: {  // a valid stream cut anywhere
        input = valid[rng() % valid.size()];
        input.resize(rng() % (input.size() + 1));
        break;
      }
    }
    TMemoryStream source(input), dest;
    try {
      LZWDecode(source, dest);
      ++decoded;
    } catch (const bx::ELZWError& e) {
      const std::string what = e.what();
      ASSERT_TRUE(what == "LZWDecode: End of stream" || what == "LZWDecode: code>=idxCodeTable") << what;
      ++failed;
    }
    // Every code writes at most one table string (4095 bytes at most) and
    // takes at least 9 bits.
    ASSERT_LE(dest.Bytes().size(), (input.size() * 8 / 9 + 1) * 4096) << it;
  }
  std::printf("[ fuzz ] %zu streams (seed %u): %zu decoded, %zu refused\n", iterations, seed, decoded, failed);
}

}  // namespace
