// `TBxStream`: the byte stream under a report's page store.
//
// A report run appends its recorded pages here. The stream starts in
// memory and moves itself, once, to a temporary file when it grows past its
// memory limit, so long reports do not exhaust memory; it never moves back.
// The temporary file is made with mode 0600 in the temporary directory,
// named "BXP..." ".tmp", written only through the handle that made it, and
// deleted when the stream is destroyed, unless its name has come to name
// another file by then. A stream can also be opened over an existing saved
// report file (`CreateFromFile`): it is then read-only and the file is never
// deleted.
//
// The report thread appends while the preview reads, so every call holds
// the stream's own recursive lock; `LockStream` lets a caller hold it
// across several calls.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/OsFileStream.h"
#include "platform/os/OsSync.h"
#include "platform/os/Streams.h"

class TBxStream : public TStream {
 public:
  // The report printer's default memory limit.
  static constexpr int32_t kDefaultMemoryLimit = 250000;
  // Whole-stream copies go in chunks of this many bytes.
  static constexpr int64_t kCopyChunk = 10240;

  explicit TBxStream(int32_t memoryLimit);
  // Opens an existing file for reading, shared with others; raises
  // `EFOpenError` naming it when it cannot be opened.
  static std::unique_ptr<TBxStream> CreateFromFile(const String& fileName);
  ~TBxStream() override;
  TBxStream(const TBxStream&) = delete;
  TBxStream& operator=(const TBxStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // May move the data to the temporary file (see above). When that file
  // cannot be made the error is raised and the data stays in memory.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  // Rewinds and copies the whole content to `stream`, holding the lock for
  // the whole copy.
  void SaveToStream(TStream& stream);

  void LockStream() { lock_.Enter(); }
  void UnlockStream() { lock_.Leave(); }

  bool InMemory();
  int32_t MemoryLimit() const { return memory_limit_; }
  // The temporary file's name after a spill, or the file opened by
  // `CreateFromFile`; empty while in memory.
  String FileName();
  // The identity of the file under the stream; invalid while in memory.
  os::FileId FileId();

 private:
  struct FromFile {};
  TBxStream(FromFile, std::unique_ptr<TFileStream> file);
  TStream& Current();
  void Spill();

  os::CriticalSection lock_;
  std::unique_ptr<TMemoryStream> memory_stream_;
  std::unique_ptr<TFileStream> file_stream_;
  // The spill file's name and identity; empty for a stream over a file
  // opened by `CreateFromFile`.
  String spill_name_;
  os::FileId spill_id_;
  bool in_memory_ = true;
  int32_t memory_limit_ = 0;
};
