/*
 * Implements TFileStream over a POSIX file descriptor, with device-and-inode identities for file
 * names. The stream keeps its own position, and each read and write goes through pread or pwrite
 * at that position, so Seek only changes a number. Host failures become the platform's stream
 * exceptions, whose messages name the file and give strerror's reason. The FileId helpers let a
 * caller remember which file a name meant and later delete it only if the name still leads there.
 */
#include "platform/os/OsFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/OsFormat.h"

namespace {

String Reason(int error) { return os::Utf8ToString(std::strerror(error)); }

os::FileId IdOf(const struct stat& st) { return os::FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

}  // namespace

namespace os {

FileId FileIdOf(const String& fileName) {
  struct stat st;
  // lstat does not follow a final symbolic link, so a link gives the link's own identity; any
  // failure gives the default, invalid id.
  if (lstat(StringToUtf8(fileName).c_str(), &st) != 0) return FileId{};
  return IdOf(st);
}

FileId FileIdBehind(const String& fileName) {
  struct stat st;
  if (stat(StringToUtf8(fileName).c_str(), &st) != 0) return FileId{};
  return IdOf(st);
}

bool DeleteFileIfSame(const String& fileName, const FileId& id) {
  // An invalid id never matches, so nothing is deleted for a name that had no file when its id was
  // taken.
  if (!id.Valid() || FileIdOf(fileName) != id) return false;
  return unlink(StringToUtf8(fileName).c_str()) == 0;
}

}  // namespace os

TFileStream::TFileStream(const String& fileName, uint16_t mode) : file_name_(fileName) {
  std::string path = os::StringToUtf8(fileName);
  // fmCreate is matched exactly; fmCreate with share bits added falls to the checks below and is
  // refused by the high-byte test.
  if (mode == fmCreate) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError(os::Format(u"Cannot create file \"%s\". %s", fileName, Reason(errno)));
    return;
  }
  // The low nibble picks the access mode and the next nibble the sharing; for example,
  // fmOpenReadWrite | fmShareDenyNone is 0x0042, giving share 0x40 and access 2, hence O_RDWR.
  uint16_t share = mode & 0x00F0, access = mode & 0x000F;
  if ((share != 0 && share != fmShareDenyNone) || access > fmOpenReadWrite || (mode & 0xFF00) != 0)
    throw EFOpenError(os::Format(u"Cannot open file \"%s\". Unsupported open mode", fileName));
  int flags = access == fmOpenRead ? O_RDONLY : access == fmOpenWrite ? O_WRONLY : O_RDWR;
  fd_ = open(path.c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) throw EFOpenError(os::Format(u"Cannot open file \"%s\". %s", fileName, Reason(errno)));
  struct stat st;
  // Opening a directory read-only succeeds on POSIX, so it is refused here; the descriptor is
  // closed by hand because a throwing constructor never runs the destructor.
  if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd_);
    fd_ = -1;
    throw EFOpenError(os::Format(u"Cannot open file \"%s\". %s", fileName, Reason(EISDIR)));
  }
}

std::unique_ptr<TFileStream> TFileStream::CreateTemporary(const String& directory, const String& prefix,
                                                          const String& suffix) {
  std::string suffix8 = os::StringToUtf8(suffix);
  std::string templ = os::StringToUtf8(directory + prefix) + "XXXXXX" + suffix8;
  // mkostemps makes the file with mode 0600 and O_EXCL, so the name cannot
  // have been made or linked elsewhere by anyone else; the file is then
  // used only through this descriptor.
  int fd = mkostemps(templ.data(), int(suffix8.size()), O_CLOEXEC);
  if (fd < 0)
    throw EFCreateError(os::Format(u"Cannot create a temporary file in \"%s\". %s", directory, Reason(errno)));
  // mkostemps replaced the six X's in templ, so templ now holds the file's actual name.
  return std::unique_ptr<TFileStream>(new TFileStream(fd, os::Utf8ToString(templ)));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, out + done, size_t(count - done), off_t(position_ + done));
    // Interrupted calls are retried; a zero return means end of file and ends the loop with a
    // short count.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(os::Format(u"Cannot read file \"%s\". %s", file_name_, Reason(errno)));
    if (n == 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd_, in + done, size_t(count - done), off_t(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as ENOSPC; position_ still advances past the bytes written
    // before the throw.
    if (n <= 0) {
      position_ += done;
      throw EWriteError(os::Format(u"Cannot write file \"%s\". %s", file_name_, Reason(n < 0 ? errno : ENOSPC)));
    }
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // soEnd measures from the current size, which is queried with fstat on each call.
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : GetSize();
  if (base + offset < 0)
    throw EStreamError(os::Format(u"Cannot seek in file \"%s\". %s", file_name_, Reason(EINVAL)));
  position_ = base + offset;
  return position_;
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (fstat(fd_, &st) != 0) throw EStreamError(os::Format(u"Cannot read file \"%s\". %s", file_name_, Reason(errno)));
  return int64_t(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ftruncate(fd_, off_t(newSize)) != 0)
    throw EWriteError(os::Format(u"Cannot set the size of file \"%s\". %s", file_name_, Reason(newSize < 0 ? EINVAL : errno)));
  // Shrinking the file below the position pulls the position back to the new end.
  if (position_ > newSize) position_ = newSize;
}

os::FileId TFileStream::Id() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return os::FileId{};
  return IdOf(st);
}
