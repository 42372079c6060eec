/*
 * Builds the generic stream helpers on the virtual Read, Write and Seek, and implements a memory
 * stream backed by a vector.
 */
#include "platform/os/Streams.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/os/OsFormat.h"

// Seeking back to the starting position means measuring never moves the stream.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(u"Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(u"Stream write error");
}

// Count 0 rewinds the source and takes its whole size; an empty source copies nothing.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // Copies at most 64 KiB at a time: 150000 bytes go as 65536, 65536 and 18928, and a short read
  // or write raises.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(count, 65536)));
  int64_t done = 0;
  while (done < count) {
    int64_t n = std::min<int64_t>(count - done, int64_t(chunk.size()));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    done += n;
  }
  return done;
}

std::vector<uint8_t> TStream::ReadAll() {
  int64_t left = Size() - Position();
  // A position past the end gives an empty result; a short Read shrinks the vector to what
  // arrived.
  std::vector<uint8_t> out(size_t(std::max<int64_t>(left, 0)));
  if (!out.empty()) out.resize(size_t(Read(out.data(), int64_t(out.size()))));
  return out;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t size = int64_t(data_.size());
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // resize zero-fills any gap left by seeking past the end.
  if (position_ + count > int64_t(data_.size())) data_.resize(size_t(position_ + count));
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : int64_t(data_.size());
  // A position before the start is clipped; one past the end is kept (a
  // following write fills the gap with zeros).
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  data_.resize(size_t(std::max<int64_t>(newSize, 0)));
  // A position beyond the new end is pulled back to it.
  if (position_ > int64_t(data_.size())) position_ = int64_t(data_.size());
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const String& fileName) {
  std::ifstream in(os::StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EStreamError(os::Format(u"Cannot open file \"%s\"", fileName));
  // Read in blocks: byte by byte through a stream iterator cost the PDF
  // export most of its time in reading a font file for every document.
  std::vector<uint8_t> bytes;
  std::vector<char> block(1 << 16);
  // The last read stops short with failbit set, yet its gcount bytes are still appended before the
  // loop ends.
  while (in) {
    in.read(block.data(), std::streamsize(block.size()));
    bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
  }
  // Only badbit means failure; data_ is replaced after this check, so a failed load keeps the old
  // contents and position.
  if (in.bad()) throw EStreamError(os::Format(u"Cannot read file \"%s\"", fileName));
  data_ = std::move(bytes);
  position_ = 0;
}

void TMemoryStream::SaveToFile(const String& fileName) const {
  std::ofstream out(os::StringToUtf8(fileName), std::ios::binary | std::ios::trunc);
  if (!out) throw EStreamError(os::Format(u"Cannot create file \"%s\"", fileName));
  out.write(reinterpret_cast<const char*>(data_.data()), std::streamsize(data_.size()));
  // Flushing first makes buffered write errors show in the state checked next.
  out.flush();
  if (!out) throw EStreamError(os::Format(u"Cannot write file \"%s\"", fileName));
}
