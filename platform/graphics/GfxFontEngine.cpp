/*
 * Finds and opens font files through fontconfig and FreeType, and serves glyph lookups from them.
 * ResolveFontFile goes through the single TFontCache. The cache maps a lower-cased family with
 * bold and italic to a file, and maps each (path, face index) to one opened TFontFile, so
 * different names that fontconfig matches to the same file share one face. Open reads the outline
 * metrics once and fills gaps with fallbacks. After that, TFontFile answers glyph and advance
 * queries through LookUp, which caches Basic Multilingual Plane characters in an atomic array and
 * takes the file's mutex for every FreeType call.
 */
#include "platform/graphics/GfxFontEngine.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <map>
#include <tuple>

#include "platform/graphics/GfxFonts.h"
#include "platform/os/Streams.h"

namespace gfx {

// The process's font cache: one FreeType library, one face per file. It
// lives until exit, like the platform's own font cache.
class TFontCache {
 public:
  static TFontCache& Instance() {
    static TFontCache cache;
    return cache;
  }

  // The name key is lower-cased, so "arial" and "Arial" share one entry, but fontconfig is asked
  // with the mapped name as written. The mutex covers both maps, Match and Open, so two threads
  // resolving the same name cannot open the face twice.
  std::shared_ptr<const TFontFile> Resolve(const String& faceName, bool bold, bool italic) {
    String mapped = MapFontFamily(faceName);
    std::string family = os::StringToUtf8(mapped);
    for (auto& ch : family) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    auto key = std::make_tuple(family, bold, italic);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_name_.find(key);
    if (it != by_name_.end()) return it->second;
    // A failing Match or Open throws before anything is inserted, so a later call tries again.
    auto [path, index] = Match(os::StringToUtf8(mapped), bold, italic);
    auto file_key = std::make_pair(path, index);
    auto found = by_file_.find(file_key);
    std::shared_ptr<const TFontFile> file;
    if (found != by_file_.end()) {
      file = found->second;
    } else {
      file = Open(path, index);
      by_file_.emplace(file_key, file);
    }
    by_name_.emplace(key, file);
    return file;
  }

 private:
  TFontCache() {
    // A failed init leaves library_ null, and Open then throws, so only font use fails, not
    // building the cache.
    if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
  }
  ~TFontCache() {
    // The maps are cleared first, so faces held only by the cache run FT_Done_Face before the
    // library is shut down.
    by_name_.clear();
    by_file_.clear();
    if (library_) FT_Done_FreeType(library_);
  }

  static std::pair<std::string, int> Match(const std::string& family, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Config and default substitution fill in aliases and defaults, so FcFontMatch normally
    // returns the closest installed face; only an empty file name counts as failure.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::pair<std::string, int> found{"", 0};
    if (match) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        found.first = reinterpret_cast<const char*>(file);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) found.second = index;
      FcPatternDestroy(match);
    }
    if (found.first.empty()) throw EFontError("no scalable font is installed for \"" + family + "\"");
    return found;
  }

  std::shared_ptr<const TFontFile> Open(const std::string& path, int index) {
    if (!library_) throw EFontError("the font engine cannot be started");
    FT_Face face = nullptr;
    if (FT_New_Face(library_, path.c_str(), index, &face) != 0 || !face)
      throw EFontError("font file \"" + path + "\" cannot be opened");
    // Plain new is used because the constructor is private and reachable only through friendship,
    // which make_shared cannot use.
    std::shared_ptr<TFontFile> file(new TFontFile());
    file->path_ = path;
    file->index_ = index;
    file->face_ = face;
    file->family_ = os::Utf8ToString(face->family_name ? face->family_name : "");
    TOutlineMetrics& m = file->metrics_;
    // A face reporting no units per em gets 1000, so later divisions by UnitsPerEm never divide by
    // zero.
    m.UnitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    m.Ascent = face->ascender;
    m.Descent = face->descender;
    // height is FreeType's baseline-to-baseline distance, so the gap is what it adds to ascender
    // minus descender: 1150 - (900 - -200) = 50.
    m.LineGap = std::max(0, face->height - (face->ascender - face->descender));
    m.BBoxLeft = int(face->bbox.xMin);
    m.BBoxBottom = int(face->bbox.yMin);
    m.BBoxRight = int(face->bbox.xMax);
    m.BBoxTop = int(face->bbox.yMax);
    m.FixedPitch = FT_IS_FIXED_WIDTH(face);
    m.Italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    m.Weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    m.WinAscent = m.Ascent;
    m.WinDescent = -m.Descent;
    // FreeType gives the underline's centre already.
    m.UnderlinePosition = face->underline_position;
    m.UnderlineThickness = face->underline_thickness;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
      // The OS/2 Windows metrics replace the hhea ones only when their sum is positive, so a zero
      // pair cannot give a zero cell.
      if (os2->usWinAscent + os2->usWinDescent > 0) {
        m.WinAscent = os2->usWinAscent;
        m.WinDescent = os2->usWinDescent;
      }
      m.AvgCharWidth = os2->xAvgCharWidth;
      m.Weight = os2->usWeightClass;
      // The table gives the top of the stroke.
      m.StrikeoutSize = os2->yStrikeoutSize;
      // For example, a position of 300 and a size of 50 put the centre at 275.
      m.StrikeoutPosition = os2->yStrikeoutPosition - os2->yStrikeoutSize / 2;
      if (os2->version >= 2) {
        m.CapHeight = os2->sCapHeight;
        m.XHeight = os2->sxHeight;
      }
    }
    if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
      // The platform's external leading: what the line gap adds beyond the cell.
      int cell = m.WinAscent + m.WinDescent;
      int typo = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
      m.LineGap = std::max(0, typo - cell);
    }
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
      m.ItalicAngle = double(post->italicAngle) / 65536.0;
    // Each fallback builds on values already set, so the order matters: XHeight is filled before
    // StrikeoutPosition uses it, and UnderlineThickness is filled before StrikeoutSize copies it.
    if (m.CapHeight == 0) m.CapHeight = m.Ascent;
    if (m.XHeight == 0) m.XHeight = m.Ascent / 2;
    if (m.AvgCharWidth == 0) m.AvgCharWidth = m.UnitsPerEm / 2;
    if (m.UnderlineThickness <= 0) {
      m.UnderlineThickness = m.UnitsPerEm / 20;
      m.UnderlinePosition = -m.UnitsPerEm / 10;
    }
    if (m.StrikeoutSize <= 0) {
      m.StrikeoutSize = m.UnderlineThickness;
      m.StrikeoutPosition = m.XHeight / 2;
    }
    // There is one slot for each of the 65536 BMP code points, all marked unknown; LookUp fills
    // them on first use.
    file->bmp_.reset(new std::atomic<uint32_t>[0x10000]);
    for (size_t i = 0; i < 0x10000; ++i) file->bmp_[i].store(TFontFile::kUnknown, std::memory_order_relaxed);
    return file;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<const TFontFile>> by_name_;
  std::map<std::pair<std::string, int>, std::shared_ptr<const TFontFile>> by_file_;
};

TFontFile::~TFontFile() {
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

std::string TFontFile::PostScriptName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const char* name = FT_Get_Postscript_Name(static_cast<FT_Face>(face_));
  return name ? name : "";
}

// The glyph index is packed in the upper 16 bits and the unscaled advance, clamped to 0..65535, in
// the lower 16. A BMP hit is read without the lock. A miss is computed under the mutex and
// published with release, so an acquire load sees the whole word. Two threads may both miss and
// store the same value. Characters above the BMP are looked up every time.
uint32_t TFontFile::LookUp(char32_t c) const {
  if (c < 0x10000) {
    uint32_t cached = bmp_[c].load(std::memory_order_acquire);
    if (cached != kUnknown) return cached;
  }
  uint32_t value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto face = static_cast<FT_Face>(face_);
    FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(c));
    FT_Fixed advance = 0;
    // A failed advance read counts as zero width rather than raising an error.
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) advance = 0;
    value = (uint32_t(glyph & 0xFFFF) << 16) | uint32_t(std::clamp<FT_Fixed>(advance, 0, 0xFFFF));
  }
  if (c < 0x10000) bmp_[c].store(value, std::memory_order_release);
  return value;
}

uint32_t TFontFile::GlyphIndex(char32_t c) const { return LookUp(c) >> 16; }

int TFontFile::DesignAdvance(char32_t c) const { return int(LookUp(c) & 0xFFFF); }

std::vector<int> TFontFile::CharWidths(char32_t first, char32_t last, double emPixels) const {
  std::vector<int> widths;
  // Reversed ranges and spans larger than the code space give an empty result. The loop breaks
  // after pushing last instead of testing c <= last, so a last at the top of char32_t cannot wrap
  // c around.
  if (last < first || last - first > 0x10FFFF) return widths;
  widths.reserve(last - first + 1);
  double scale = emPixels / metrics_.UnitsPerEm;
  for (char32_t c = first;; ++c) {
    // Each width is rounded on its own: an advance of 1139 at a 12-pixel em with 2048 units gives
    // 1139*12/2048 = 6.67, so 7.
    widths.push_back(int(std::lround(DesignAdvance(c) * scale)));
    if (c == last) break;
  }
  return widths;
}

std::vector<uint8_t> TFontFile::FileBytes() const {
  TMemoryStream stream;
  try {
    stream.LoadFromFile(os::Utf8ToString(path_));
  } catch (const std::exception& e) {
    // Read failures are re-raised as EFontError, so callers catch one exception type.
    throw EFontError(e.what());
  }
  return stream.Bytes();
}

std::vector<uint8_t> TFontFile::Table(const char tag[4]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto face = static_cast<FT_Face>(face_);
  FT_ULong t = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
  FT_ULong length = 0;
  // The first call, with a null buffer, only asks for the length; an absent table or a zero length
  // returns empty.
  if (FT_Load_Sfnt_Table(face, t, 0, nullptr, &length) != 0 || length == 0) return {};
  std::vector<uint8_t> bytes(length);
  if (FT_Load_Sfnt_Table(face, t, 0, bytes.data(), &length) != 0) return {};
  return bytes;
}

std::shared_ptr<const TFontFile> ResolveFontFile(const String& faceName, bool bold, bool italic) {
  return TFontCache::Instance().Resolve(faceName, bold, italic);
}

}  // namespace gfx
