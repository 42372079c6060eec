// Helpers shared by the tree tests: a client storage on a real file to hold
// a tree, raw page bytes, and hex text for golden pages.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/KxFileSystem.h"
#include "engine/foundation/KxMemory.h"
#include "engine/storage/ZelPageMan.h"
#include "engine/storage/ZelTreeBase.h"
#include "platform/os/OsString.h"

namespace treetest {

// Bytes from hex text: pairs of hex digits, blanks ignored, "xx*n" repeats
// the byte xx n times (n decimal).
inline std::vector<uint8_t> ParseHex(const std::string& Text) {
  std::vector<uint8_t> out;
  size_t i = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
  while (i < Text.size()) {
    if (Text[i] == ' ' || Text[i] == '|') {
      ++i;
      continue;
    }
    const uint8_t byte = static_cast<uint8_t>(digit(Text[i]) * 16 + digit(Text[i + 1]));
    i += 2;
    size_t repeat = 1;
    if (i < Text.size() && Text[i] == '*') {
      ++i;
      repeat = 0;
      while (i < Text.size() && std::isdigit(static_cast<unsigned char>(Text[i]))) repeat = repeat * 10 + (Text[i++] - '0');
    }
    out.insert(out.end(), repeat, byte);
  }
  return out;
}

inline std::string Hex(const uint8_t* P, size_t Count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < Count; ++i) {
    out += digits[P[i] >> 4];
    out += digits[P[i] & 15];
  }
  return out;
}

inline std::string Hex(const std::vector<uint8_t>& Bytes) { return Hex(Bytes.data(), Bytes.size()); }

// A client storage on a file in a temporary directory, with a page manager
// of its own, to hold one tree.
class TreeFile {
 public:
  static constexpr int32_t kClient = 1;

  explicit TreeFile(int32_t PageSize, const char* Name = "tree.idx") : FPageSize(PageSize), FName(Name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/trees-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FDir = templ;
    FFileSystem.SetBaseDirectory(os::Utf8ToString(FDir));
    FPageManager = std::make_unique<TZelPageManager>();
    FPageManager->RegisterClient(kClient, 64 * 1024);
    FStorage = MakeStorage();
    FStorage->SetPageSize(PageSize);
    FStorage->NewStorage();
  }
  ~TreeFile() {
    FStorage.reset();
    FPageManager.reset();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  TreeFile(const TreeFile&) = delete;
  TreeFile& operator=(const TreeFile&) = delete;

  TZelClientStorage& Storage() { return *FStorage; }
  // Flushes, closes and opens the file again: what a tree reads afterwards
  // comes from the disk. Trees on the storage must be closed first.
  void Reopen() {
    FStorage->Flush();
    FStorage.reset();
    FStorage = MakeStorage();
    FStorage->SetPageSize(FPageSize);
    FStorage->Open(false, false);
  }
  // Bytes of the file on disk.
  int64_t FileSize() const { return static_cast<int64_t>(std::filesystem::file_size(FDir + "/" + FName)); }
  // The bytes of page PageNo as the storage holds them.
  std::vector<uint8_t> Page(int32_t PageNo) {
    auto site = FStorage->CreatePageSite();
    site->LoadPage(PageNo);
    const uint8_t* p = site->GetMemory();
    return std::vector<uint8_t>(p, p + FStorage->PageSize());
  }
  // Changes bytes of a page in place (to damage it).
  void Patch(int32_t PageNo, size_t Offset, const std::vector<uint8_t>& Bytes) {
    auto site = FStorage->CreatePageSite();
    site->LoadPage(PageNo);
    site->CopyFrom(Bytes.data(), 0, static_cast<int32_t>(Bytes.size()), static_cast<int32_t>(Offset));
  }

 private:
  std::unique_ptr<TZelClientStorage> MakeStorage() {
    auto storage = std::make_unique<TZelClientStorage>(*FPageManager, nullptr, kClient, &FFileSystem);
    storage->SetName(os::Utf8ToString(FName));
    return storage;
  }

  int32_t FPageSize;
  std::string FName;
  std::string FDir;
  TKxOSFileSystem FFileSystem;
  std::unique_ptr<TZelPageManager> FPageManager;
  std::unique_ptr<TZelClientStorage> FStorage;
};

inline std::vector<uint8_t> Int32Bytes(int32_t Value) {
  std::vector<uint8_t> out(4);
  TKxMemory::WriteInt32(out.data(), 0, Value);
  return out;
}

inline std::vector<uint8_t> Int16Bytes(int16_t Value) {
  std::vector<uint8_t> out(2);
  TKxMemory::WriteInt16(out.data(), 0, Value);
  return out;
}

}  // namespace treetest
