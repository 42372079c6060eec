// A temporary directory with a host file system and a page manager of its
// own, shared by the page-manager tests.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/pages/ZelPageMan.h"

namespace pagetest {

constexpr int32_t kTile = 8192;
constexpr int32_t kClient = 1;

// The byte a test file holds at a position: differs between files, tiles,
// parts of a tile and neighbouring bytes, so a page read from the wrong place
// shows (without the position / 256 term, the bytes would repeat every 256
// bytes of a tile, and the halves of a tile would be alike).
inline uint8_t PatternByte(int fileId, int64_t position) {
  return uint8_t((position * 7 + (position >> 8) + (position / kTile) * 13 + fileId * 101 + (position >> 16)) & 0xFF);
}

inline std::string Pattern(int fileId, int64_t from, int64_t count) {
  std::string s(size_t(count), '\0');
  for (int64_t i = 0; i < count; ++i) s[size_t(i)] = char(PatternByte(fileId, from + i));
  return s;
}

class PageManTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pageman-XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    fs_.SetBaseDirectory(os::Utf8ToString(dir_));
    pm_ = std::make_unique<TZelPageManager>();
  }
  void TearDown() override {
    pm_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string HostPath(const std::string& name) const { return dir_ + "/" + name; }
  void WriteHost(const std::string& name, const std::string& content) {
    std::ofstream(HostPath(name), std::ios::binary) << content;
  }
  std::string ReadHost(const std::string& name) {
    std::ifstream in(HostPath(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A file of `bytes` pattern bytes.
  void WritePatternFile(const std::string& name, int fileId, int64_t bytes) {
    WriteHost(name, Pattern(fileId, 0, bytes));
  }

  // A client storage on a file of the directory, opened shared read-write.
  std::unique_ptr<TZelClientStorage> OpenClient(const std::string& name, int32_t pageSize = 0,
                                                int32_t client = kClient, TKxCryptor* cryptor = nullptr) {
    auto cs = std::make_unique<TZelClientStorage>(*pm_, cryptor, client, &fs_);
    cs->SetName(os::Utf8ToString(name));
    if (pageSize) cs->SetPageSize(pageSize);
    cs->Open(false, false);
    return cs;
  }

  std::string dir_;
  TKxOSFileSystem fs_;
  std::unique_ptr<TZelPageManager> pm_;
};

// The message of the exception a call raises, or "(none)".
template <class E, class F>
std::string MessageOf(F call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(none)";
}

}  // namespace pagetest
