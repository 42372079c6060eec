// Shared helpers of the report engine tests: a Qt application for fonts, pages
// recorded through the graphics layer, and stores built from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/GfxMetafile.h"
#include "platform/os/DateTimeTypes.h"
#include "report/engine/BxPrntrPageList.h"
#include "report/engine/tests/BxRunCommand.h"

namespace bxtest {

// Fixes the clock the process reads for the holder's life.
class FixedClock {
 public:
  explicit FixedClock(TDateTime now) : old_(os::SetNowSource([now] { return now; })) {}
  ~FixedClock() { os::SetNowSource(old_); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  os::NowSource old_;
};

// Makes the process's QGuiApplication once (offscreen when no platform is set).
void EnsureQt();

// A small recorded page that differs from every other `n`: a frame, a line
// and a text naming the page. Needs `EnsureQt`.
TMetafile SmallPage(int n);

// A page of the kind reports print: Hungarian text with accents, lines,
// boxes, a bitmap and a clipped region.
TMetafile ReportPage(int n);

// A store holding `pages` in memory, appended with `AddPage` (or
// `AddPageEx` with `links[i]` when given) and finished.
std::unique_ptr<TBxPageList> MakeStore(const std::vector<TMetafile>& pages, bool compressed,
                                       const std::vector<THyperlinkList>* links = nullptr);

// A binary greymap as pdftoppm writes it; false when it cannot be read.
bool ReadPgm(const std::string& path, std::vector<uint8_t>& pixels, int& width, int& height);

// The store's bytes.
std::vector<uint8_t> StoreBytes(TBxPageList& store);

}  // namespace bxtest
