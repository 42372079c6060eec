#include "engine/storage/ZelBPlusTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

// Variable-length keys: a length byte, then the bytes, in byte order.
bool LessVar(const void* X, const void* Y, void*, uint8_t, bool&) {
  const auto* a = static_cast<const uint8_t*>(X);
  const auto* b = static_cast<const uint8_t*>(Y);
  const int c = std::memcmp(a + 1, b + 1, std::min(a[0], b[0]));
  if (c != 0) return c < 0;
  return a[0] < b[0];
}

std::string Item(const std::string& Text) { return std::string(1, static_cast<char>(Text.size())) + Text; }

TEST(BPlusQuick, InsertDelete) {
  TZelClientStorage storage;
  storage.SetPageSize(4096);
  TZelBPlusTree tree(&storage, LessVar, 6);
  tree.New(4096, nullptr);
  std::mt19937 rng(7);
  std::multiset<std::string> model;
  for (int i = 0; i < 30000; ++i) {
    std::string text(1 + rng() % 40, 'a');
    for (auto& ch : text) ch = static_cast<char>('a' + rng() % 3);
    text.resize(1 + rng() % 6);
    std::string item = Item(text);
    if (rng() % 2 == 0) {
      bool had = model.count(text) > 0;
      ASSERT_EQ(tree.Delete(item.data()), had) << i;
      if (had) model.erase(model.find(text));
    } else {
      tree.Insert(item.data(), static_cast<int32_t>(item.size()));
      model.insert(text);
    }
    if (i % 1000 == 0) {
      ASSERT_EQ(tree.CheckPages(), u"") << i;
    }
  }
}

}  // namespace
