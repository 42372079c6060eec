// A scratch directory for one benchmark run, removed with everything in it
// when the run ends. Both sides of a comparison keep their files here, so
// neither pays for a directory the other did not.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace bench {

class TempDir {
 public:
  // Prefix names the benchmark in the directory's name ("bench-heap").
  explicit TempDir(const std::string& Prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + Prefix + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    FPath = templ;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

}  // namespace bench
