// Where the register's tables live, and how that directory comes to hold
// them.
//
// The directory is "morvint" under the user's data home: $XDG_DATA_HOME
// when it is set to an absolute path, else ~/.local/share, with the home
// taken from $HOME or, without it, from the user's password entry. These
// two variables are the only environment the register reads; the working
// directory plays no part.
//
// A missing or empty directory is seeded: the tables are built in a staging
// directory beside it ("morvint.staging"), flushed and closed, and the
// staging directory is renamed into place in one step, so the directory is
// either absent or complete, whenever the seeder dies. Seeding runs under a
// lock on "morvint.lock" beside the directory (a byte-range lock that dies
// with its process): one seeder at a time, and a program started meanwhile
// waits, then finds the directory complete and uses it. A staging directory
// found under the lock was left by a killed seeder and is removed first.
// A directory that holds anything is used as it is: never seeded over,
// reloaded or merged.
#pragma once

#include <functional>
#include <string>

#include "platform/os/Exceptions.h"

namespace morvint {

// The directory cannot be used: the text names it and says why, in the
// register's words (it ends " !!!").
class EDataDirectory : public Exception {
 public:
  EDataDirectory(const std::string& Directory, const String& Reason);
  const std::string& Directory() const { return directory_; }
  const String& Reason() const { return reason_; }

 private:
  std::string directory_;
  String reason_;
};

class DataDirectory {
 public:
  // Fills the (empty, existing) staging directory with the tables; raises
  // when it cannot. Whatever it leaves behind on failure is removed.
  using Seeder = std::function<void(const std::string& Staging)>;

  // The data directory by the rule above; raises EDataDirectory when no
  // home directory can be found.
  static std::string Locate();

  explicit DataDirectory(std::string Path);

  const std::string& Path() const { return path_; }
  std::string LockPath() const { return path_ + ".lock"; }
  std::string StagingPath() const { return path_ + ".staging"; }

  // Makes the missing parents (mode 0700) and, when the directory is
  // missing or empty, seeds it. True when this call seeded it. Raises
  // EDataDirectory when the directory is a file, cannot be read, made or
  // written, or seeding failed.
  bool Prepare(const Seeder& Seed) const;

 private:
  std::string path_;
};

}  // namespace morvint
