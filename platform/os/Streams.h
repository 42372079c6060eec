// `TStream`, the byte stream that blob fields read and write through, and
// `TMemoryStream`, a stream over a byte vector.
//
// A data set hands out a stream for one blob field of its current record
// (`TDataSet::CreateBlobStream`); the field frees it when done. Counts and
// positions are 64-bit; a read past the end reads what there is.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  // The platform's older word constants for the origins.
  static constexpr TSeekOrigin soFromBeginning = soBeginning;
  static constexpr TSeekOrigin soFromCurrent = soCurrent;
  static constexpr TSeekOrigin soFromEnd = soEnd;

  virtual ~TStream() = default;

  // Copies up to `count` bytes; answers how many were copied.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes; answers how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and answers the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // The default measures by seeking to the end and back.
  virtual int64_t GetSize();
  // The default does nothing, for streams whose size follows their writes.
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t value) { Seek(value, soBeginning); }
  int64_t Size() { return GetSize(); }

  // Like Read and Write, but anything short raises `EReadError` or
  // `EWriteError` (both `EStreamError`s).
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source` at its position; 0 copies the whole
  // source from its start. Answers the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
  // The rest of the stream from its position.
  std::vector<uint8_t> ReadAll();
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return int64_t(data_.size()); }
  void SetSize(int64_t newSize) override;

  const std::vector<uint8_t>& Bytes() const { return data_; }
  void Clear();
  // Whole files; a file that cannot be opened, read or written raises
  // `EStreamError` naming it.
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};
