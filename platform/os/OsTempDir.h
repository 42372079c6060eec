// The temporary directory, and private scratch directories inside it.
//
// The temporary directory is the one system setting the engines read: $TMPDIR
// when set, else /tmp. `ScopedTempDir` makes a fresh directory of mode 0700
// there (mkdtemp, so no other user can pre-create or redirect it) and removes
// it with everything in it when it goes out of scope; tests and temporary
// report files use it.
#pragma once

#include <string>

#include "platform/os/OsString.h"

namespace os {

// With a trailing "/".
String TempDirectory();

class ScopedTempDir {
 public:
  // Raises std::runtime_error when no directory can be made.
  explicit ScopedTempDir(const std::string& prefix = "zel");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Host path without a trailing "/".
  const std::string& Path() const { return path_; }
  // The same as a String with a trailing "/", ready to prepend to file names.
  String Dir() const { return Utf8ToString(path_) + u"/"; }
  // A file name inside the directory.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace os
