// Font files: finding the file behind a face name, and reading it.
//
// Faces are resolved through fontconfig, which carries the metric aliases
// (Arial -> Liberation Sans, Times New Roman -> Liberation Serif, Courier New
// -> Liberation Mono), so text keeps the widths the layouts were made for.
// Each resolved file is opened once with FreeType and kept for the life of
// the process (the platform's font cache plays the same part); lookups are
// guarded, so report threads may measure while the interface draws.
//
// Widths are the font's design advances scaled to the pixel size and rounded
// per character: the same on every machine, independent of hinting and of
// any display. A `TFontFile` also hands out the whole file and single tables
// for the PDF writer, which embeds fonts and writes their width arrays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/OsString.h"

namespace gfx {

// Outline metrics of a face, in font design units.
struct TOutlineMetrics {
  int UnitsPerEm = 1000;
  int Ascent = 0;       // typographic ascender (hhea), positive
  int Descent = 0;      // typographic descender (hhea), negative
  int WinAscent = 0;    // the cell's ascent as the platform's text metrics use it
  int WinDescent = 0;   // positive
  int LineGap = 0;
  int CapHeight = 0;
  int XHeight = 0;
  int AvgCharWidth = 0;
  int BBoxLeft = 0, BBoxBottom = 0, BBoxRight = 0, BBoxTop = 0;
  double ItalicAngle = 0;  // degrees, counter-clockwise from vertical
  // Centres and thicknesses of the underline and strike-out strokes,
  // above the baseline (an underline's centre is negative).
  int UnderlinePosition = 0;
  int UnderlineThickness = 0;
  int StrikeoutPosition = 0;
  int StrikeoutSize = 0;
  int Weight = 400;
  bool FixedPitch = false;
  bool Italic = false;
};

class TFontFile {
 public:
  ~TFontFile();
  TFontFile(const TFontFile&) = delete;
  TFontFile& operator=(const TFontFile&) = delete;

  const std::string& Path() const { return path_; }
  int FaceIndex() const { return index_; }
  // The family as the file names it ("Liberation Sans").
  const String& Family() const { return family_; }
  std::string PostScriptName() const;
  const TOutlineMetrics& Metrics() const { return metrics_; }

  // The glyph for a character (0 when the face lacks it) and its advance in
  // design units.
  uint32_t GlyphIndex(char32_t c) const;
  int DesignAdvance(char32_t c) const;

  // Advances in pixels of the characters first..last at an em size in pixels,
  // each rounded as drawing rounds it.
  std::vector<int> CharWidths(char32_t first, char32_t last, double emPixels) const;

  // The whole font file; raises `EFontError` when it cannot be read.
  std::vector<uint8_t> FileBytes() const;
  // One table by its four-letter tag ('glyf', 'head', ...); empty when absent.
  std::vector<uint8_t> Table(const char tag[4]) const;

 private:
  friend class TFontCache;
  TFontFile() = default;
  uint32_t LookUp(char32_t c) const;  // glyph << 16 | advance, cached

  std::string path_;
  int index_ = 0;
  String family_;
  TOutlineMetrics metrics_;
  void* face_ = nullptr;  // FT_Face, used under mutex_
  mutable std::mutex mutex_;
  // Basic Multilingual Plane lookups, filled on first use; kUnknown until then.
  static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
  mutable std::unique_ptr<std::atomic<uint32_t>[]> bmp_;
};

class EFontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file of a face name with a weight and slant. Windows names are
// mapped first (see `MapFontFamily`); fontconfig substitutes a face that is
// not installed. Raises `EFontError` only when no scalable face exists at all.
std::shared_ptr<const TFontFile> ResolveFontFile(const String& faceName, bool bold, bool italic);

}  // namespace gfx
