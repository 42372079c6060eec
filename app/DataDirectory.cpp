/*
 * Locates and prepares the register's data directory on a POSIX system. Locate takes the path from
 * the environment. Prepare makes the directory's parents and inspects the directory. When it is
 * missing or empty, Prepare runs the caller's seeder in a fresh staging directory under the
 * SeedLock, then renames the result into place. Every failure becomes an EDataDirectory that
 * carries the directory and a reason, with common errno values turned into Hungarian text by
 * ErrnoReason. Inspecting, locking and inspecting again is what lets programs started together
 * seed only once.
 */
#include "app/DataDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/os/OsString.h"

namespace morvint {

namespace {

constexpr const char* kDirectoryName = "morvint";

String Text(const std::string& utf8) { return os::Utf8ToString(utf8); }

// The reason behind a failed call, in the register's language where the
// common ones are concerned.
String ErrnoReason(int error) {
  // Takes the error as a value; callers that do more work between the failed call and the message
  // save errno first.
  switch (error) {
    case EACCES:
    case EPERM:
      return u"nincs hozzá jogosultság";
    case ENOENT:
      return u"nem létezik";
    case ENOTDIR:
      return u"az útvonal egy része nem könyvtár";
    case ENOSPC:
      return u"betelt a lemez";
    case EROFS:
      return u"csak olvasható fájlrendszer";
    case ELOOP:
      return u"túl sok szimbolikus hivatkozás";
    default:
      // Any other code falls back to the C library's untranslated text.
      return Text(std::strerror(error));
  }
}

// Accepts null, so an unset variable counts as not absolute; a relative $HOME or $XDG_DATA_HOME is
// ignored.
bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

// $HOME when it names an absolute path, else the password entry's home.
std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no fixed bound, and 16384 bytes is used then.
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  // No entry, or an entry with a relative home, gives an empty string, which Locate reports as
  // having no home.
  if (found && IsAbsolute(found->pw_dir)) return found->pw_dir;
  return std::string();
}

// Makes every missing directory of `path` (itself included) with mode 0700.
void MakeDirectories(const std::string& data_dir, const std::string& path) {
  // For "/home/u/.local/share" it tries "/home", "/home/u", "/home/u/.local", then the whole path.
  // The empty prefix before the leading '/' is skipped, and a doubled '/' only repeats a prefix,
  // which EEXIST lets pass.
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    // EEXIST passes even when a file has that name, which is why the stat at the end checks that
    // the whole path is a directory.
    if (mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    const int error = errno;
    throw EDataDirectory(data_dir, u"a(z) " + Text(partial) + u" könyvtár nem hozható létre: " + ErrnoReason(error));
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EDataDirectory(data_dir, u"a(z) " + Text(path) + u" nem könyvtár");
}

// Missing means no entry, Empty means a directory holding only "." and "..", and Filled means
// anything else.
enum class Found { Missing, Empty, Filled };

// What the data directory holds now; raises when it cannot be used.
Found Inspect(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Found::Missing;
    throw EDataDirectory(path, u"nem érhető el: " + ErrnoReason(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw EDataDirectory(path, u"nem könyvtár, hanem fájl");
  DIR* dir = opendir(path.c_str());
  if (!dir) throw EDataDirectory(path, u"nem olvasható: " + ErrnoReason(errno));
  bool empty = true;
  // One entry besides "." and ".." is enough, and the scan stops there.
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(dir);
  // Read, write and search rights are all required, whether the directory is empty or filled.
  if (access(path.c_str(), R_OK | W_OK | X_OK) != 0) {
    const int error = errno;
    throw EDataDirectory(path, (error == EACCES ? String(u"nem írható vagy nem olvasható") : u"nem használható: " + ErrnoReason(error)));
  }
  return empty ? Found::Empty : Found::Filled;
}

// Holds the seeding lock for its lifetime (an open-file-description lock:
// it dies with the process, so a killed seeder never leaves it taken).
class SeedLock {
 public:
  SeedLock(const std::string& data_dir, const std::string& path) {
    // O_NOFOLLOW refuses a lock file that is a symbolic link, and O_CLOEXEC keeps the descriptor
    // out of child processes.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
      throw EDataDirectory(data_dir, u"a(z) " + Text(path) + u" zárolófájl nem nyitható meg: " + ErrnoReason(errno));
    // The zero-filled flock has l_len 0, which covers the whole file from offset 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int result;
    do {
      // F_OFD_SETLKW blocks until the lock is free; a signal that interrupts the wait just
      // restarts it.
      result = fcntl(fd_, F_OFD_SETLKW, &lock);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int error = errno;
      close(fd_);
      throw EDataDirectory(data_dir, u"a(z) " + Text(path) + u" zárolófájl nem zárolható: " + ErrnoReason(error));
    }
  }
  // Closing the descriptor releases the lock.
  ~SeedLock() { close(fd_); }
  // Not copyable, because a copy would close the same descriptor twice.
  SeedLock(const SeedLock&) = delete;
  SeedLock& operator=(const SeedLock&) = delete;

 private:
  int fd_ = -1;
};

// Errors are ignored: this only cleans up, and a leftover staging tree is removed again by the
// next seeder under the lock.
void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace

EDataDirectory::EDataDirectory(const std::string& Directory, const String& Reason)
    : Exception(u"Az adatkönyvtár nem használható: " + Text(Directory) + u" (" + Reason + u") !!!"),
      directory_(Directory),
      reason_(Reason) {}

// Trailing slashes of $XDG_DATA_HOME are dropped so the join has exactly one '/'. For example,
// "/data//" gives "/data/morvint", and "/" gives "/morvint".
std::string DataDirectory::Locate() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) {
    std::string base = xdg;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? std::string() : base) + "/" + kDirectoryName;
  }
  const std::string home = HomeDirectory();
  // The reported path uses '~' because no home is known to spell it out.
  if (home.empty()) throw EDataDirectory(std::string("~/.local/share/") + kDirectoryName, u"nincs saját könyvtár");
  return home + "/.local/share/" + kDirectoryName;
}

// Trailing slashes are dropped so that ".lock" and ".staging" extend the last name rather than
// follow a '/'; a lone "/" is kept.
DataDirectory::DataDirectory(std::string Path) : path_(std::move(Path)) {
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

bool DataDirectory::Prepare(const Seeder& Seed) const {
  // Parents are made only when a '/' follows the first character; "/morvint" has only the root as
  // parent.
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirectories(path_, path_.substr(0, slash));
  // A directory with content is complete: seeding only ever renames a
  // finished one into place.
  if (Inspect(path_) == Found::Filled) return false;

  // The lock file sits beside the directory, so it can exist before the directory does, and the
  // rename leaves it in place.
  SeedLock lock(path_, LockPath());
  if (Inspect(path_) == Found::Filled) return false;  // another program seeded it meanwhile
  const std::string staging = StagingPath();
  RemoveTree(staging);  // left by a seeder that was killed
  // Made fresh with mode 0700, so the seeder always starts in an empty directory.
  if (mkdir(staging.c_str(), 0700) != 0)
    throw EDataDirectory(path_, u"a(z) " + Text(staging) + u" könyvtár nem hozható létre: " + ErrnoReason(errno));
  // Every failure removes the staging tree. An EDataDirectory passes on unchanged; any other
  // Exception or std::exception becomes one naming the data directory, with the original text as
  // its reason. EDataDirectory is caught first because it is itself an Exception.
  try {
    Seed(staging);
  } catch (const EDataDirectory&) {
    RemoveTree(staging);
    throw;
  } catch (const Exception& e) {
    RemoveTree(staging);
    throw EDataDirectory(path_, u"a táblák nem tölthetők fel: " + e.Message());
  } catch (const std::exception& e) {
    RemoveTree(staging);
    throw EDataDirectory(path_, u"a táblák nem tölthetők fel: " + Text(e.what()));
  }
  // Replaces a missing or empty directory in one step; one that got
  // content meanwhile is kept as it is.
  if (rename(staging.c_str(), path_.c_str()) != 0) {
    // errno is saved first, because RemoveTree and Inspect can change it.
    const int error = errno;
    RemoveTree(staging);
    // ENOTEMPTY or EEXIST from rename means the target gained content meanwhile; when Inspect
    // confirms it is filled, that content is kept and false is returned.
    if ((error == ENOTEMPTY || error == EEXIST) && Inspect(path_) == Found::Filled) return false;
    throw EDataDirectory(path_, u"a feltöltött táblák nem helyezhetők el: " + ErrnoReason(error));
  }
  return true;
}

}  // namespace morvint
