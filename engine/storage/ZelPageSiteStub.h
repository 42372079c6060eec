// TEMPORARY: an in-memory stand-in for the client storage and page site,
// with the members the trees use, so that the trees can be built and tested
// before the page manager exists. It is removed when the real client storage
// lands; the global using-declarations below then clash with the real
// classes, so the two can never be linked together by accident.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/os/Exceptions.h"
#include "platform/os/OsString.h"

namespace zel::pagestub {

class TZelStoragePageSite;

class TZelClientStorage {
 public:
  explicit TZelClientStorage(String AName = u"memory") : FName(std::move(AName)) {}

  const String& Name() const { return FName; }
  bool IsOpen() const { return true; }
  bool ReadOnly() const { return false; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) {
    if (Value == FPageSize) return;
    std::vector<uint8_t> flat = Flat();
    FPageSize = Value;
    SetFlat(flat);
  }
  int64_t Size() const { return static_cast<int64_t>(FPages.size()) * FPageSize; }
  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  void SetPageCount(int32_t Value) { Resize(std::max(Value, 0)); }
  void Flush() { FCommitted = Flat(); }
  void Undo() { SetFlat(FCommitted); }
  void Invalidate() {}
  void UpdateDir() {}
  std::unique_ptr<TZelStoragePageSite> CreatePageSite();

  // Stand-in only: the whole "file" as bytes.
  std::vector<uint8_t> Flat() const {
    std::vector<uint8_t> out;
    for (auto& p : FPages) out.insert(out.end(), p.get(), p.get() + FPageSize);
    return out;
  }
  uint8_t* PageMemory(int32_t PageNo) { return FPages[static_cast<size_t>(PageNo)].get(); }
  void Resize(int32_t Count) {
    while (static_cast<int32_t>(FPages.size()) < Count) {
      FPages.emplace_back(new uint8_t[static_cast<size_t>(FPageSize)]);
      std::memset(FPages.back().get(), 0xCD, static_cast<size_t>(FPageSize));
    }
    if (static_cast<int32_t>(FPages.size()) > Count) FPages.resize(static_cast<size_t>(Count));
  }

 private:
  void SetFlat(const std::vector<uint8_t>& Flat) {
    FPages.clear();
    int32_t count = static_cast<int32_t>((Flat.size() + FPageSize - 1) / FPageSize);
    Resize(count);
    for (size_t i = 0; i < Flat.size(); ++i) FPages[i / FPageSize][i % FPageSize] = Flat[i];
  }

  String FName;
  int32_t FPageSize = 4096;
  std::vector<std::unique_ptr<uint8_t[]>> FPages;
  std::vector<uint8_t> FCommitted;
};

class TZelStoragePageSite {
 public:
  explicit TZelStoragePageSite(TZelClientStorage* AStorage) : FStorage(AStorage) {}

  int32_t PageNo() const { return FPageNo; }
  int32_t GetPageSize() const { return FStorage->PageSize(); }
  void LoadPage(int32_t APageNo) {
    if (APageNo < 0 || APageNo >= FStorage->PageCount()) throw Exception(u"Loading page: Page no is invalid");
    FPageNo = APageNo;
  }
  void InitPage(int32_t APageNo) {
    if (APageNo >= FStorage->PageCount()) FStorage->Resize(APageNo + 1);
    FPageNo = APageNo;
  }
  void UnloadPage() { FPageNo = -1; }
  uint8_t* GetMemory() { return FStorage->PageMemory(FPageNo); }
  void Modify() {}
  void CopyFrom(TZelStoragePageSite& Source, int32_t SourceOffset, int32_t Count, int32_t DestOffset) {
    std::memmove(GetMemory() + DestOffset, Source.GetMemory() + SourceOffset, static_cast<size_t>(Count));
  }

 private:
  TZelClientStorage* FStorage;
  int32_t FPageNo = -1;
};

inline std::unique_ptr<TZelStoragePageSite> TZelClientStorage::CreatePageSite() {
  return std::make_unique<TZelStoragePageSite>(this);
}

}  // namespace zel::pagestub

using zel::pagestub::TZelClientStorage;
using zel::pagestub::TZelStoragePageSite;
