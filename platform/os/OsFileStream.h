// `TFileStream`: a stream over a host file, and the file identities that
// let a program delete a temporary file only while its name still names it.
//
// Report page stores, saved report files and the export filters read and
// write files through this unit. Positions and counts are 64-bit; every
// file is opened close-on-exec, so a program started from the register
// never inherits one. Sharing is the host's: any number of readers and
// writers may have a file open at once.
//
// Opening or creating a file that cannot be opened raises `EFOpenError` or
// `EFCreateError` naming the file and the host's reason; a read or write
// the host refuses raises `EReadError` or `EWriteError` naming the file.
// Reaching the end of the file is not an error: `Read` answers the bytes
// there were.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/Streams.h"

// Open modes, as the platform spells them. `fmCreate` creates a file or
// empties an existing one and opens it for reading and writing.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
// Others may read and write the file while it is open (the host's way
// anyway; the constant is accepted so callers can say so).
constexpr uint16_t fmShareDenyNone = 0x0040;

namespace os {

// Which file a name stood for: device and inode.
struct FileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Valid() const { return Device != 0 || Inode != 0; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The file the name names now (not following a final symbolic link); an
// invalid id when there is none.
FileId FileIdOf(const String& fileName);
// The file a name leads to, following symbolic links: what opening it
// would reach. An invalid id when there is none.
FileId FileIdBehind(const String& fileName);

// Deletes the file only when the name still names the file `id` stands
// for, so a name that someone replaced in between is left alone. Answers
// whether a file was deleted.
bool DeleteFileIfSame(const String& fileName, const FileId& id);

}  // namespace os

class TFileStream : public TStream {
 public:
  // `mode` is `fmCreate` or one of the `fmOpen...` modes, optionally with
  // `fmShareDenyNone`. Other share modes are refused: nothing here locks
  // files against other programs.
  TFileStream(const String& fileName, uint16_t mode);
  // A new, empty file of mode 0600 in `directory` (with a trailing "/"),
  // named `prefix`, a unique part and `suffix`, created so that no other
  // user can have made or redirected it; open for reading and writing.
  static std::unique_ptr<TFileStream> CreateTemporary(const String& directory, const String& prefix,
                                                      const String& suffix);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // A position before the start raises `EStreamError`; one past the end is
  // kept (a following write fills the gap with zeros).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  const String& FileName() const { return file_name_; }
  // The identity of the open file (whatever its name names by now).
  os::FileId Id() const;

 private:
  TFileStream(int fd, String fileName) : fd_(fd), file_name_(std::move(fileName)) {}

  int fd_ = -1;
  String file_name_;
  // The stream's own position: reads and writes go to it with pread and
  // pwrite, so a seek costs nothing.
  int64_t position_ = 0;
};
