/*
 * Keeps a report's recorded pages in a byte stream that writes to memory until it passes its
 * memory limit, then copies itself to a temporary file and continues there. Each public call takes
 * `lock_` and forwards to `Current()`, which uses the memory stream while it exists and the file
 * stream after it is dropped. `Spill` runs inside `Write`, under the lock that `Write` already
 * holds. `spill_name_` and `spill_id_` record the file that was made, so the destructor can check
 * them before deleting.
 */
#include "report/engine/BxPrntrStream.h"

#include <mutex>
#include <vector>

#include "platform/os/OsTempDir.h"

using Guard = std::lock_guard<os::CriticalSection>;

TBxStream::TBxStream(int32_t memoryLimit)
    : memory_stream_(std::make_unique<TMemoryStream>()), in_memory_(true), memory_limit_(memoryLimit) {}

// A stream over an existing file starts with `in_memory_` false, so `Write` never spills it, and
// `spill_name_` stays empty, so the destructor leaves the file alone.
TBxStream::TBxStream(FromFile, std::unique_ptr<TFileStream> file)
    : file_stream_(std::move(file)), in_memory_(false), memory_limit_(0) {}

std::unique_ptr<TBxStream> TBxStream::CreateFromFile(const String& fileName) {
  auto file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
  return std::unique_ptr<TBxStream>(new TBxStream(FromFile{}, std::move(file)));
}

// The streams are released before the delete, so the file's handle is closed first.
TBxStream::~TBxStream() {
  Guard guard(lock_);
  memory_stream_.reset();
  file_stream_.reset();
  // Only the spill file is ours to delete, and only while its name still
  // names the file that was made.
  if (!spill_name_.empty()) os::DeleteFileIfSame(spill_name_, spill_id_);
}

TStream& TBxStream::Current() {
  if (memory_stream_) return *memory_stream_;
  return *file_stream_;
}

int64_t TBxStream::Read(void* buffer, int64_t count) {
  Guard guard(lock_);
  return Current().Read(buffer, count);
}

int64_t TBxStream::Write(const void* buffer, int64_t count) {
  Guard guard(lock_);
  int64_t written = Current().Write(buffer, count);
  // The check comes after the write. With a limit of 250000, a write that takes the size from
  // 249990 to 250010 lands in memory first, and then all 250010 bytes are copied. A size of
  // exactly 250000 stays in memory.
  if (in_memory_ && memory_stream_->Size() > int64_t(memory_limit_)) Spill();
  return written;
}

void TBxStream::Spill() {
  auto file = TFileStream::CreateTemporary(os::TempDirectory(), u"BXP", u".tmp");
  String name = file->FileName();
  os::FileId id = file->Id();
  try {
    const std::vector<uint8_t>& bytes = memory_stream_->Bytes();
    file->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // The file's position is set to the memory stream's position, so later reads and writes
    // continue at the same offset.
    file->Seek(memory_stream_->Position(), soBeginning);
  } catch (...) {
    // The data stays in memory; the half-written file goes.
    file.reset();
    os::DeleteFileIfSame(name, id);
    throw;
  }
  // State changes only after the copy succeeds, so a throw leaves `memory_stream_` and
  // `in_memory_` as they were.
  file_stream_ = std::move(file);
  spill_name_ = std::move(name);
  spill_id_ = id;
  memory_stream_.reset();
  in_memory_ = false;
}

int64_t TBxStream::Seek(int64_t offset, TSeekOrigin origin) {
  Guard guard(lock_);
  return Current().Seek(offset, origin);
}

int64_t TBxStream::GetSize() {
  Guard guard(lock_);
  return Current().Size();
}

void TBxStream::SetSize(int64_t newSize) {
  Guard guard(lock_);
  Current().SetSize(newSize);
}

void TBxStream::SaveToStream(TStream& stream) {
  Guard guard(lock_);
  TStream& source = Current();
  source.Seek(0, soBeginning);
  std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunk));
  for (;;) {
    int64_t n = source.Read(chunk.data(), kCopyChunk);
    // A read of zero or less ends the copy. The source is left positioned at its end.
    if (n <= 0) break;
    stream.WriteBuffer(chunk.data(), n);
  }
}

bool TBxStream::InMemory() {
  Guard guard(lock_);
  return in_memory_;
}

String TBxStream::FileName() {
  Guard guard(lock_);
  return file_stream_ ? file_stream_->FileName() : String();
}

os::FileId TBxStream::FileId() {
  Guard guard(lock_);
  return file_stream_ ? file_stream_->Id() : os::FileId{};
}
