#include "report/engine/BxPrevSearch.h"

#include <QString>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/graphics/GfxEmf.h"
#include "platform/graphics/GfxText.h"
#include "platform/os/OsCodePage.h"

namespace bx {

namespace {

// Where the text fields sit in an EMR_EXTTEXTOUTA/W record: the record
// head, bounds, graphics mode and scales, then the reference point.
constexpr size_t kCharsOffset = 44;
constexpr size_t kStringOffset = 48;

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The string of a text record, or nothing when the record does not hold it.
std::optional<String> RecordText(const TEmfRecord& record) {
  std::span<const uint8_t> bytes = record.Bytes;
  if (bytes.size() < kStringOffset + 4) return std::nullopt;
  uint64_t chars = ReadU32(bytes, kCharsOffset);
  uint64_t offset = ReadU32(bytes, kStringOffset);
  uint64_t unit = record.Type == emf::EMR_EXTTEXTOUTW ? 2 : 1;
  if (chars == 0) return String();
  if (offset < 8 || offset > bytes.size() || chars * unit > bytes.size() - offset) return std::nullopt;
  const uint8_t* start = bytes.data() + offset;
  if (unit == 1) return os::AnsiToString(std::string_view(reinterpret_cast<const char*>(start), chars));
  String text(chars, u'\0');
  std::memcpy(text.data(), start, chars * 2);
  return text;
}

String Upper(const String& text) { return gfx::FromQString(gfx::ToQString(text).toUpper()); }

}  // namespace

bool MetafileContainsText(const String& text, const TMetafile& page, bool matchCase) {
  // One search at a time, as the preview's callers expect; a second
  // caller waits for the first.
  static std::mutex running;
  std::lock_guard<std::mutex> lock(running);
  const String wanted = matchCase ? text : Upper(text);
  bool found = false;
  page.EnumerateRecords([&](const TEmfRecord& record) {
    if (record.Type != emf::EMR_EXTTEXTOUTA && record.Type != emf::EMR_EXTTEXTOUTW) return true;
    std::optional<String> recorded = RecordText(record);
    if (!recorded) return false;  // damaged: the rest of the page is not trusted
    const String haystack = matchCase ? *recorded : Upper(*recorded);
    if (haystack.find(wanted) != String::npos) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace bx
