// A copy of a short list of pointers for a walk that may change the list:
// a notice goes to each listener of a copy, and a listener may unhook itself
// or another. Most lists hold one or two, so a copy of up to eight stays on
// the stack; every scroll of a data set sends such notices.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

template <class T, size_t Inline = 8>
class TListSnapshot {
 public:
  explicit TListSnapshot(const std::vector<T*>& Items) : size_(Items.size()) {
    if (size_ <= Inline)
      std::copy(Items.begin(), Items.end(), inline_.begin());
    else
      heap_.assign(Items.begin(), Items.end());
  }
  T* const* begin() const { return size_ <= Inline ? inline_.data() : heap_.data(); }
  T* const* end() const { return begin() + size_; }

 private:
  size_t size_;
  std::array<T*, Inline> inline_{};
  std::vector<T*> heap_;
};
