// Seeded fuzzing of the metafile reader and player: mutated metafiles are
// loaded and, when their record chain is sound, played onto an image. No
// mutation may crash or upset the sanitizers; a damaged file is refused or
// its playback stops at the damaged record.
//
// The suite runs a short seeded round. ZEL_GFX_FUZZ_ITERATIONS sets a longer
// one for a local run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/graphics/GfxBitmap.h"
#include "platform/graphics/GfxEmfPlayer.h"
#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/tests/GfxTestSupport.h"
#include "platform/os/Streams.h"

#include "platform/graphics/tests/data/IndependentEmf.inc"

namespace {

std::vector<uint8_t> Seed() {
  TMetafile mf;
  mf.SetWidth(120), mf.SetHeight(80);
  {
    TMetafileCanvas c(mf);
    c.Font()->SetName(u"Arial");
    c.TextOut(5, 5, u"Fuzz ő");
    c.Rectangle(10, 20, 50, 60);
    c.SaveDC();
    c.SetClipRect(Rect(0, 0, 60, 40));
    c.Ellipse(20, 20, 100, 70);
    c.RestoreDC(-1);
    TBitmap b(3, 2);
    b.SetPixel(1, 1, clRed);
    c.StretchDraw(Rect(60, 10, 90, 30), b);
    c.Polyline({Point(0, 79), Point(60, 40), Point(119, 79)});
    c.SetTransform(TXForm{0.5f, 0.1f, -0.1f, 0.5f, 10, 10});
    c.RoundRect(0, 0, 40, 40, 8, 8);
  }
  return mf.Data();
}

// Keeps the record chain sound (only record bodies change) or not at all.
std::vector<uint8_t> Mutate(std::vector<uint8_t> d, std::mt19937& rng, bool keep_chain) {
  std::uniform_int_distribution<int> kind(0, 5);
  int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits && !d.empty(); ++e) {
    size_t at = rng() % d.size();
    if (keep_chain) {
      // Find the record holding `at` and leave its type and size alone.
      size_t pos = 0;
      while (pos + 8 <= d.size()) {
        uint32_t size;
        std::memcpy(&size, &d[pos + 4], 4);
        if (at < pos + size) break;
        pos += size;
      }
      if (at < pos + 8 || pos == 0) continue;
    }
    switch (keep_chain ? kind(rng) % 3 : kind(rng)) {
      case 0: d[at] = uint8_t(rng()); break;
      case 1: d[at] ^= uint8_t(1u << (rng() % 8)); break;
      case 2: {
        // A 32-bit field set to an edge value.
        static constexpr uint32_t kEdges[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000, 0xFFFF};
        uint32_t v = kEdges[rng() % 7];
        if (at + 4 <= d.size()) std::memcpy(&d[at & ~size_t(3)], &v, std::min<size_t>(4, d.size() - (at & ~size_t(3))));
        break;
      }
      case 3: d.resize(at); break;
      case 4: d.insert(d.begin() + ptrdiff_t(at), uint8_t(rng())); break;
      default: d.erase(d.begin() + ptrdiff_t(at)); break;
    }
  }
  return d;
}

TEST(MetafileFuzz, MutatedMetafilesNeverCrash) {
  gfxtest::EnsureQt();
  int iterations = 300;
  if (const char* env = std::getenv("ZEL_GFX_FUZZ_ITERATIONS")) iterations = std::max(1, std::atoi(env));
  std::vector<std::vector<uint8_t>> seeds{Seed(), std::vector<uint8_t>(std::begin(kIndependentEmf), std::end(kIndependentEmf))};
  std::mt19937 rng(20240613);
  int loaded = 0, played_fully = 0;
  TBitmap page(120, 80);
  for (int i = 0; i < iterations; ++i) {
    bool keep_chain = i % 4 != 0;
    std::vector<uint8_t> data = Mutate(seeds[size_t(i) % seeds.size()], rng, keep_chain);
    TMetafile mf;
    try {
      TMemoryStream stream(data);
      mf.LoadFromStream(stream);
    } catch (const Exception&) {
      continue;
    }
    ++loaded;
    String error;
    if (gfx::PlayEnhMetafile(*page.Canvas(), mf, Rect(0, 0, 120, 80), &error)) {
      ++played_fully;
    } else {
      EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(page.Canvas()->SaveLevel(), 0);
    mf.EnumerateRecords([](const TEmfRecord&) { return true; });
  }
  // The round reaches the player, not only the header checks.
  EXPECT_GT(loaded, iterations / 2);
  std::printf("fuzz: %d mutations, %d loaded, %d played to the end\n", iterations, loaded, played_fully);
}

}  // namespace
