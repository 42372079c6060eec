// `TBxPageList`: the page store of a report run, and the saved report file
// (".BXP"), which is the same bytes on disk.
//
// The store is one `TBxStream`: a 128-byte header, then one record per page
// in page order (all integers little-endian):
//
//   header   word 3 at 0, word 50 at 2, page count (int32) at 8, the time of
//            writing (a `TDateTime` double) at 16, the compression flag
//            (1 or 0) at 25, "H" x 100 at 26..125; every other byte 0.
//   record   page number (int32), offset of the next record (int32), the
//            page's metafile, an optional hyperlink section, the offset of
//            this record's own start (int32).
//
// A plain page is the metafile's EMF bytes as they are; a compressed page
// is the EMF's length (int32) and its splay-coded bits (`TBxCompress`). The
// hyperlink section (plain records written by `AddPageEx`) is a count and,
// per link, its rectangle (4 x int32), its length in characters and its
// text as UTF-16LE. So the last four bytes of a store give the last record,
// and the four bytes before a record give the one before it: a page is
// found by walking the chain from where the last read or append stopped,
// one record per step, or straight from the end for the last page.
//
// The header does not say how long it is: a reader finds the first page's
// "EMF" signature, which also accepts older 124-, 120- and 96-byte header
// forms; a store where none is found (a compressed one) has 128 bytes.
//
// A saved file is outside input. Every count, offset and length is checked
// against the stream before it is used and a metafile goes through the
// graphics layer's checks: a damaged store raises `EStreamError` saying it
// is damaged and naming the file, reads nothing out of bounds, and takes no
// more memory than the file's size (for a compressed page, at most
// `kMaxExpandedPage`). A load that fails keeps the store as it was.
//
// The report thread appends while the preview reads: appends, reads, saves
// and `Finish` hold the list's recursive lock for their whole work, so a
// read never sees a half-written record and nobody moves the stream under
// another. Lock order: the list's lock, then the stream's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/GfxMetafile.h"
#include "platform/graphics/GfxTypes.h"
#include "platform/os/OsSync.h"
#include "report/engine/BxPrntrStream.h"

// One clickable area of a page, in page pixels, and where it leads.
class THyperlink {
 public:
  THyperlink() = default;
  THyperlink(const TRect& area, String link) : Area(area), Link(std::move(link)) {}

  TRect Area;
  String Link;

  friend bool operator==(const THyperlink&, const THyperlink&) = default;
};

using THyperlinkList = std::vector<THyperlink>;

class TBxPageList {
 public:
  static constexpr int32_t kHeaderSize = 128;
  // The largest metafile a compressed page may expand to.
  static constexpr int64_t kMaxExpandedPage = int64_t(256) << 20;

  TBxPageList();
  ~TBxPageList();
  TBxPageList(const TBxPageList&) = delete;
  TBxPageList& operator=(const TBxPageList&) = delete;

  // Sets the page count to 0; the stream stays as it is.
  void Clear();
  void LockList() { lock_.Enter(); }
  void UnlockList() { lock_.Leave(); }

  // Appends one page; the first page also writes the header. An empty
  // metafile (nothing recorded) is refused with `EInvalidGraphic`. A failed
  // append leaves the count as it was.
  void AddPage(const TMetafile& metafile);
  // The same with a hyperlink section (none for a compressed store);
  // `hyperlinks` may be null (a section with no links).
  void AddPageEx(const TMetafile& metafile, const THyperlinkList* hyperlinks);

  // A new metafile holding the page, or null for a page number outside
  // 1..`PageCount`. Reads records written by either add call.
  std::unique_ptr<TMetafile> GetPage(int32_t pageNumber);
  // The same with the record's hyperlinks: nothing when the record has no
  // section or an empty one, or for a page number outside the count.
  void GetPageEx(int32_t pageNumber, std::unique_ptr<TMetafile>& metafile,
                 std::optional<THyperlinkList>& hyperlinks);

  // Writes the final header: the count, the time and the flag.
  void Finish();

  // Creates or replaces the file and copies the whole store into it.
  // Saving over the very file the store reads leaves it as it is (it holds
  // the store already; creating it anew would empty it first).
  void SaveToFile(const String& fileName);
  void SaveToStream(TStream& stream);
  // Opens a saved report file over its own read-only stream, reads the
  // header and reads the last page once, so the whole chain is walked.
  void LoadFromFile(const String& fileName);
  // Copies the whole of `stream` into a new in-memory stream (memory limit
  // its size) and reads the header.
  void LoadFromStream(TStream& stream);

  // Outlines are not stored; accepted and ignored.
  void AddOutline(int level, const String& caption, int pageNumber, const TRect& target) {}

  bool Compression() const { return compression_.load(); }
  void SetCompression(bool value) { compression_.store(value); }
  int32_t PageCount() const { return page_count_.load(); }
  // The header size found when the store was loaded (128 for a store this
  // program writes).
  int32_t HeaderSize() const;

  // The stream the store is kept in; the store owns it. Setting one drops
  // the old (and what the store knew of its records).
  TBxStream* Stream() const { return stream_.get(); }
  void SetStream(std::unique_ptr<TBxStream> stream);

  // How many records the last page search read a page number from (for
  // the preview's diagnostics and the tests).
  int LastSearchReads() const { return last_search_reads_; }

 private:
  struct Record;
  class Reader;

  void RequireStream() const;
  void Append(const TMetafile& metafile, const THyperlinkList* hyperlinks, bool withLinks);
  void WriteHeader(int32_t pageCount);
  void ReadHeader();
  struct Location {
    int64_t Start;
    int64_t Next;
  };
  Location FindPage(int32_t pageNumber, int64_t size);
  Record ReadPage(int32_t pageNumber, bool withLinks);
  std::vector<uint8_t> ExpandPage(int32_t pageNumber, const uint8_t* data, int64_t size) const;
  std::optional<THyperlinkList> ReadHyperlinks(int32_t pageNumber, const uint8_t* section, int64_t size) const;
  void Remember(int32_t pageNumber, int64_t offset);
  void Adopt(TBxPageList& loaded);
  [[noreturn]] void Damaged(const String& what) const;

  mutable os::CriticalSection lock_;
  std::atomic<bool> compression_{false};
  std::atomic<int32_t> page_count_{0};
  std::unique_ptr<TBxStream> stream_;
  int32_t header_size_ = kHeaderSize;
  // Where each page's record starts, for pages appended or walked (0 where
  // not known yet), and where the last read or append stopped (-1: unknown).
  std::vector<int64_t> offsets_;
  int64_t cursor_ = -1;
  // The saved file the store was loaded from, for error messages.
  String source_name_;
  int last_search_reads_ = 0;
};
