// Running a shell command from the report tests and benchmarks alike (no
// test framework here): the poppler tools, qpdf, xmllint and python
// helpers that read written files back.
#pragma once

#include <cstdio>
#include <string>

namespace bxtest {

// The standard output of a shell command; empty when it cannot be started.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

}  // namespace bxtest
