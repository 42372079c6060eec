/*
 * Finds the temporary directory, and makes each ScopedTempDir's private directory and later
 * removes it with all its contents.
 */
#include "platform/os/OsTempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace os {

String TempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  String dir = tmp && *tmp ? Utf8ToString(tmp) : String(u"/tmp");
  // Callers append names directly, so "/tmp" and "/tmp/" both give "/tmp/".
  if (dir.back() != u'/') dir.push_back(u'/');
  return dir;
}

ScopedTempDir::ScopedTempDir(const std::string& prefix) {
  std::string templ = StringToUtf8(TempDirectory()) + prefix + "-XXXXXX";
  // mkdtemp overwrites the six X's of templ in place, so on success templ holds the new
  // directory's path.
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary directory");
  path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  // remove_all removes symbolic links as links, never what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace os
