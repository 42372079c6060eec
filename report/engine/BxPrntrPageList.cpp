#include "report/engine/BxPrntrPageList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/graphics/GfxGraphic.h"
#include "platform/os/DateTimeTypes.h"
#include "platform/os/OsFormat.h"
#include "report/engine/BxPrntrCompress.h"

namespace {

using Guard = std::lock_guard<os::CriticalSection>;

// The smallest record: page number, next-record offset, own start.
constexpr int64_t kMinRecord = 12;
// Where an EMF keeps its byte count, and the least a header can be.
constexpr size_t kEmfBytesField = 48;
constexpr size_t kEmfMinHeader = 88;
// A hyperlink entry without its text: rectangle and length.
constexpr int64_t kLinkEntry = 20;

// The header forms a reader accepts, and where their first page's "EMF"
// stands (header + 8 bytes of record + 41 into the metafile), in the order
// they are tried.
struct HeaderProbe {
  int64_t Offset;
  int32_t Size;
};
constexpr HeaderProbe kProbes[] = {{173, 124}, {169, 120}, {145, 96}, {177, 128}};
constexpr int64_t kSignatureOffset = 49;
constexpr int64_t kLastScanPosition = 1001;

void Put32(std::vector<uint8_t>& out, size_t at, int32_t value) {
  uint32_t v = uint32_t(value);
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void Append32(std::vector<uint8_t>& out, int32_t value) {
  out.resize(out.size() + 4);
  Put32(out, out.size() - 4, value);
}

int32_t Get32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Reads from a span of bytes already in memory: the coded bits of one
// compressed page, so the expander cannot reach past its record.
class SpanStream : public TStream {
 public:
  SpanStream(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::clamp<int64_t>(size_ - pos_, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::memcpy(buffer, data_ + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    pos_ = std::clamp<int64_t>(base + offset, 0, size_);
    return pos_;
  }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Puts the stream back where it was, whatever happens in between.
class PositionKeeper {
 public:
  explicit PositionKeeper(TStream& stream) : stream_(stream), pos_(stream.Position()) {}
  ~PositionKeeper() {
    try {
      stream_.Seek(pos_, soBeginning);
    } catch (...) {
      // The error that unwinds is the one worth reporting.
    }
  }

 private:
  TStream& stream_;
  int64_t pos_;
};

// The header size of the store in `stream`: the first probe that finds
// "EMF", else the first "EMF" in the first bytes, else 128. A size that is
// no header form counts as none found.
int32_t ProbeHeaderSize(TStream& stream) {
  PositionKeeper keep(stream);
  int64_t size = stream.Size();
  auto emfAt = [&](int64_t offset) {
    if (offset + 3 > size) return false;
    uint8_t b[3];
    stream.Seek(offset, soBeginning);
    return stream.Read(b, 3) == 3 && b[0] == 'E' && b[1] == 'M' && b[2] == 'F';
  };
  for (const HeaderProbe& probe : kProbes)
    if (emfAt(probe.Offset)) return probe.Size;
  std::vector<uint8_t> head(size_t(std::clamp<int64_t>(size, 0, kLastScanPosition + 3)));
  stream.Seek(0, soBeginning);
  head.resize(size_t(stream.Read(head.data(), int64_t(head.size()))));
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  size_t found = text.find("EMF");
  if (found != std::string_view::npos) {
    int64_t headerSize = int64_t(found) - kSignatureOffset;
    for (const HeaderProbe& probe : kProbes)
      if (probe.Size == headerSize) return probe.Size;
  }
  return TBxPageList::kHeaderSize;
}

}  // namespace

// One page's record as read: where it starts and ends, and what it holds.
struct TBxPageList::Record {
  int64_t Start = 0;
  int64_t Next = 0;
  std::unique_ptr<TMetafile> Metafile;
  std::optional<THyperlinkList> Hyperlinks;
};

TBxPageList::TBxPageList() = default;

TBxPageList::~TBxPageList() {
  Guard guard(lock_);
  stream_.reset();
}

void TBxPageList::Clear() {
  Guard guard(lock_);
  page_count_ = 0;
  offsets_.clear();
  cursor_ = -1;
}

void TBxPageList::SetStream(std::unique_ptr<TBxStream> stream) {
  Guard guard(lock_);
  stream_ = std::move(stream);
  offsets_.clear();
  cursor_ = -1;
  header_size_ = kHeaderSize;
  source_name_.clear();
}

int32_t TBxPageList::HeaderSize() const {
  Guard guard(lock_);
  return header_size_;
}

void TBxPageList::RequireStream() const {
  if (!stream_) throw EStreamError(u"The report page store has no stream");
}

void TBxPageList::Damaged(const String& what) const {
  if (source_name_.empty()) throw EStreamError(u"The report page store is damaged: " + what);
  throw EStreamError(os::Format(u"The saved report file \"%s\" is damaged: %s", source_name_, what));
}

void TBxPageList::Remember(int32_t pageNumber, int64_t offset) {
  if (pageNumber < 1 || pageNumber > page_count_) return;
  if (offsets_.size() <= size_t(pageNumber)) offsets_.resize(size_t(page_count_.load()) + 1, 0);
  offsets_[size_t(pageNumber)] = offset;
}

// ---------------------------------------------------------------------------
// Writing

void TBxPageList::WriteHeader(int32_t pageCount) {
  std::vector<uint8_t> header(size_t(kHeaderSize), 0);
  header[0] = 3;
  header[2] = 50;
  Put32(header, 8, pageCount);
  double now = Now();
  std::memcpy(header.data() + 16, &now, sizeof now);
  header[25] = compression_ ? 1 : 0;
  std::fill(header.begin() + 26, header.begin() + 126, uint8_t('H'));
  stream_->Seek(0, soBeginning);
  stream_->WriteBuffer(header.data(), int64_t(header.size()));
}

void TBxPageList::AddPage(const TMetafile& metafile) { Append(metafile, nullptr, false); }

void TBxPageList::AddPageEx(const TMetafile& metafile, const THyperlinkList* hyperlinks) {
  Append(metafile, hyperlinks, !compression_);
}

void TBxPageList::Append(const TMetafile& metafile, const THyperlinkList* hyperlinks, bool withLinks) {
  Guard guard(lock_);
  RequireStream();
  if (metafile.Empty()) throw EInvalidGraphic(u"An empty page cannot be stored");
  int32_t number = page_count_ + 1;

  // The whole record is built first and written in one piece, so a failed
  // write leaves no half record behind a good one.
  const std::vector<uint8_t>& emf = metafile.Data();
  std::vector<uint8_t> record;
  record.reserve(emf.size() + 64);
  record.resize(8);
  Put32(record, 0, number);
  if (compression_) {
    Append32(record, int32_t(emf.size()));
    TMemoryStream coded;
    TBxCompress coder(coded, true);
    for (uint8_t b : emf) coder.Compress(b);
    coder.Finish();
    record.insert(record.end(), coded.Bytes().begin(), coded.Bytes().end());
  } else {
    record.insert(record.end(), emf.begin(), emf.end());
  }
  if (withLinks) {
    Append32(record, hyperlinks ? int32_t(hyperlinks->size()) : 0);
    if (hyperlinks) {
      for (const THyperlink& link : *hyperlinks) {
        for (int32_t v : {link.Area.Left, link.Area.Top, link.Area.Right, link.Area.Bottom}) Append32(record, v);
        Append32(record, int32_t(link.Link.size()));
        for (char16_t ch : link.Link) {
          record.push_back(uint8_t(ch & 0xFF));
          record.push_back(uint8_t(ch >> 8));
        }
      }
    }
  }

  if (number == 1) {
    WriteHeader(number);
    header_size_ = kHeaderSize;
  }
  int64_t start = stream_->Seek(0, soEnd);
  int64_t next = start + int64_t(record.size()) + 4;
  if (next > INT32_MAX) throw EWriteError(u"The report page store cannot grow past 2 GB");
  Put32(record, 4, int32_t(next));
  Append32(record, int32_t(start));
  try {
    stream_->WriteBuffer(record.data(), int64_t(record.size()));
  } catch (...) {
    try {
      stream_->SetSize(start);
    } catch (...) {
      // The first error is the one to report.
    }
    cursor_ = -1;
    throw;
  }
  page_count_ = number;
  Remember(number, start);
  cursor_ = next;
}

void TBxPageList::Finish() {
  Guard guard(lock_);
  RequireStream();
  WriteHeader(page_count_);
  int64_t end = stream_->Seek(0, soEnd);
  cursor_ = end;
}

// ---------------------------------------------------------------------------
// Reading

// Finds the record of page `pageNumber` and answers its start and its
// next-record offset, read together from the record's first eight bytes.
TBxPageList::Location TBxPageList::FindPage(int32_t pageNumber, int64_t size) {
  last_search_reads_ = 0;
  auto isRecord = [&](int64_t at) { return at >= header_size_ && at <= size - kMinRecord; };
  auto read32 = [&](int64_t at) {
    uint8_t b[4];
    stream_->Seek(at, soBeginning);
    if (stream_->Read(b, 4) != 4) Damaged(u"the store ends early");
    return Get32(b);
  };
  // Page number and next-record offset of the record at `at`.
  auto prefixAt = [&](int64_t at, int32_t& page) {
    uint8_t b[8];
    ++last_search_reads_;
    stream_->Seek(at, soBeginning);
    if (stream_->Read(b, 8) != 8) Damaged(u"the store ends early");
    page = Get32(b);
    return int64_t(Get32(b + 4));
  };

  int32_t current = 0;
  if (size_t(pageNumber) < offsets_.size() && offsets_[size_t(pageNumber)] != 0) {
    int64_t at = offsets_[size_t(pageNumber)];
    if (!isRecord(at)) Damaged(os::Format(u"page %d has moved", pageNumber));
    int64_t next = prefixAt(at, current);
    if (current != pageNumber) Damaged(os::Format(u"page %d has moved", pageNumber));
    return Location{at, next};
  }

  int64_t at;
  if (pageNumber == 1 || cursor_ < 0)
    at = header_size_;
  else if (cursor_ >= size)
    at = size >= 4 ? read32(size - 4) : -1;
  else
    at = cursor_;
  if (!isRecord(at)) Damaged(u"a page record lies outside the store");
  int64_t next = prefixAt(at, current);
  if (current < 1) Damaged(u"a page record has a bad page number");
  Remember(current, at);

  // Every step must land on a record whose page number moves toward the
  // one asked for, so a damaged chain ends in an error, never a loop.
  int32_t steps = 0;
  while (current != pageNumber) {
    if (++steps > page_count_) Damaged(u"the chain of pages is broken");
    int64_t to;
    if (pageNumber > current) {
      to = next;
      if (!isRecord(to) || to < at + kMinRecord) Damaged(u"a page's next-record offset is wrong");
    } else {
      if (at < header_size_ + kMinRecord) Damaged(u"a page has no record before it");
      to = read32(at - 4);
      if (!isRecord(to) || to + kMinRecord > at) Damaged(u"a page's own-start offset is wrong");
    }
    int32_t found = 0;
    next = prefixAt(to, found);
    bool toward = pageNumber > current ? (found > current && found <= pageNumber)
                                       : (found < current && found >= pageNumber);
    if (!toward) Damaged(u"the pages are out of order");
    at = to;
    current = found;
    Remember(current, at);
  }
  return Location{at, next};
}

TBxPageList::Record TBxPageList::ReadPage(int32_t pageNumber, bool withLinks) {
  Record rec;
  int64_t size = stream_->Size();
  Location where = FindPage(pageNumber, size);
  rec.Start = where.Start;
  rec.Next = where.Next;
  if (rec.Next < rec.Start + kMinRecord || rec.Next > size)
    Damaged(os::Format(u"page %d has a wrong next-record offset", pageNumber));

  // The record's body up to and including its own-start field; its length
  // is bounded by the stream, so this never takes more than the file holds.
  std::vector<uint8_t> body(size_t(rec.Next - rec.Start - 8));
  stream_->Seek(rec.Start + 8, soBeginning);
  if (stream_->Read(body.data(), int64_t(body.size())) != int64_t(body.size())) Damaged(u"the store ends early");
  if (Get32(body.data() + body.size() - 4) != rec.Start)
    Damaged(os::Format(u"page %d has a wrong own-start offset", pageNumber));
  const uint8_t* data = body.data();
  int64_t dataSize = int64_t(body.size()) - 4;

  std::vector<uint8_t> emf;
  int64_t emfEnd = dataSize;
  if (compression_) {
    emf = ExpandPage(pageNumber, data, dataSize);
  } else {
    if (dataSize < int64_t(kEmfMinHeader)) Damaged(os::Format(u"page %d has no metafile", pageNumber));
    emfEnd = int64_t(uint32_t(Get32(data + kEmfBytesField)));
    if (emfEnd < int64_t(kEmfMinHeader) || emfEnd > dataSize)
      Damaged(os::Format(u"page %d's metafile runs past its record", pageNumber));
  }
  // Bytes between the metafile and the own-start field are the hyperlink
  // section.
  if (withLinks && emfEnd < dataSize) rec.Hyperlinks = ReadHyperlinks(pageNumber, data + emfEnd, dataSize - emfEnd);
  if (!compression_) {
    // The metafile is the front of the body: no copy.
    body.resize(size_t(emfEnd));
    emf = std::move(body);
  }
  rec.Metafile = std::make_unique<TMetafile>();
  try {
    rec.Metafile->SetData(std::move(emf));
  } catch (const EInvalidGraphic& e) {
    Damaged(os::Format(u"page %d: %s", pageNumber, e.Message()));
  }
  return rec;
}

std::vector<uint8_t> TBxPageList::ExpandPage(int32_t pageNumber, const uint8_t* data, int64_t size) const {
  if (size < 4) Damaged(os::Format(u"page %d has no length", pageNumber));
  int64_t length = Get32(data);
  int64_t coded = size - 4;
  // Every byte costs at least one bit.
  if (length < 0 || length > coded * 8 || length > kMaxExpandedPage)
    Damaged(os::Format(u"page %d has a wrong length", pageNumber));
  SpanStream bits(data + 4, coded);
  TBxCompress coder(bits, false, coded);
  std::vector<uint8_t> emf(static_cast<size_t>(length));
  try {
    for (uint8_t& b : emf) coder.Expand(b);
  } catch (const EReadError&) {
    Damaged(os::Format(u"page %d's compressed data ends early", pageNumber));
  }
  return emf;
}

std::optional<THyperlinkList> TBxPageList::ReadHyperlinks(int32_t pageNumber, const uint8_t* p, int64_t left) const {
  auto bad = [&] { Damaged(os::Format(u"page %d has a wrong hyperlink section", pageNumber)); };
  if (left < 4) bad();
  int64_t count = Get32(p);
  p += 4;
  left -= 4;
  if (count < 0 || count > left / kLinkEntry) bad();
  if (count == 0) return std::nullopt;
  THyperlinkList links;
  links.reserve(size_t(count));
  for (int64_t i = 0; i < count; ++i) {
    if (left < kLinkEntry) bad();
    THyperlink link;
    link.Area = TRect{Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12)};
    int64_t chars = Get32(p + 16);
    p += kLinkEntry;
    left -= kLinkEntry;
    if (chars < 0 || chars > left / 2) bad();
    link.Link.resize(size_t(chars));
    for (int64_t c = 0; c < chars; ++c) link.Link[size_t(c)] = char16_t(p[2 * c] | p[2 * c + 1] << 8);
    p += 2 * chars;
    left -= 2 * chars;
    links.push_back(std::move(link));
  }
  return links;
}

std::unique_ptr<TMetafile> TBxPageList::GetPage(int32_t pageNumber) {
  Guard guard(lock_);
  if (pageNumber < 1 || pageNumber > page_count_ || !stream_) return nullptr;
  try {
    Record rec = ReadPage(pageNumber, false);
    stream_->Seek(rec.Next, soBeginning);
    cursor_ = rec.Next;
    return std::move(rec.Metafile);
  } catch (...) {
    cursor_ = -1;
    throw;
  }
}

void TBxPageList::GetPageEx(int32_t pageNumber, std::unique_ptr<TMetafile>& metafile,
                            std::optional<THyperlinkList>& hyperlinks) {
  metafile.reset();
  hyperlinks.reset();
  Guard guard(lock_);
  if (pageNumber < 1 || pageNumber > page_count_ || !stream_) return;
  try {
    Record rec = ReadPage(pageNumber, true);
    stream_->Seek(rec.Next, soBeginning);
    cursor_ = rec.Next;
    metafile = std::move(rec.Metafile);
    hyperlinks = std::move(rec.Hyperlinks);
  } catch (...) {
    cursor_ = -1;
    throw;
  }
}

// ---------------------------------------------------------------------------
// Saving and loading

void TBxPageList::SaveToFile(const String& fileName) {
  Guard guard(lock_);
  RequireStream();
  // A store read from this very file already is its content; creating the
  // file anew would empty it before it is copied. A name that links to it
  // leads to the same file.
  os::FileId own = stream_->FileId();
  if (own.Valid() && own == os::FileIdBehind(fileName)) return;
  TFileStream file(fileName, fmCreate);
  stream_->SaveToStream(file);
}

void TBxPageList::SaveToStream(TStream& stream) {
  Guard guard(lock_);
  RequireStream();
  stream_->SaveToStream(stream);
}

void TBxPageList::ReadHeader() {
  header_size_ = ProbeHeaderSize(*stream_);
  int64_t size = stream_->Size();
  if (size < header_size_) Damaged(u"the header is cut short");
  std::vector<uint8_t> header(static_cast<size_t>(header_size_));
  stream_->Seek(0, soBeginning);
  if (stream_->Read(header.data(), header_size_) != header_size_) Damaged(u"the header is cut short");
  // The 124-byte form packs the same fields to 4-byte alignment: the count
  // stays at 8, the flag moves to 21.
  int32_t flagAt = header_size_ == 124 ? 21 : 25;
  if (header_size_ == kHeaderSize || header_size_ == 124)
    page_count_ = Get32(header.data() + 8);
  else if (header_size_ == 120)
    page_count_ = 1;
  compression_ = header[size_t(flagAt)] == 1;
  if (page_count_ < 0) Damaged(u"the page count is negative");
  if (int64_t(page_count_) > (size - header_size_) / kMinRecord) Damaged(u"the page count is larger than the file");
  cursor_ = header_size_;
}

void TBxPageList::Adopt(TBxPageList& loaded) {
  Guard guard(lock_);
  stream_ = std::move(loaded.stream_);
  header_size_ = loaded.header_size_;
  page_count_ = loaded.page_count_.load();
  compression_ = loaded.compression_.load();
  offsets_ = std::move(loaded.offsets_);
  cursor_ = loaded.cursor_;
  source_name_ = std::move(loaded.source_name_);
  last_search_reads_ = loaded.last_search_reads_;
}

void TBxPageList::LoadFromFile(const String& fileName) {
  TBxPageList loaded;
  loaded.source_name_ = fileName;
  loaded.page_count_ = page_count_.load();
  loaded.stream_ = TBxStream::CreateFromFile(fileName);
  loaded.ReadHeader();
  if (loaded.page_count_ >= 1) loaded.GetPage(loaded.page_count_);
  Adopt(loaded);
}

void TBxPageList::LoadFromStream(TStream& stream) {
  TBxPageList loaded;
  loaded.page_count_ = page_count_.load();
  int64_t size = stream.Size();
  loaded.stream_ = std::make_unique<TBxStream>(int32_t(std::min<int64_t>(size, INT32_MAX)));
  stream.Seek(0, soBeginning);
  loaded.stream_->CopyFrom(stream, size);
  loaded.ReadHeader();
  Adopt(loaded);
}
