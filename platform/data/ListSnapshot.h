// A copy of a short list of pointers for a walk that may change the list:
// a notice goes to each listener of a copy, and a listener may unhook itself
// or another. Most lists hold one or two, so a copy of up to eight stays on
// the stack; every scroll of a data set sends such notices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

template <class T, size_t Inline = 8>
class TListSnapshot {
 public:
  explicit TListSnapshot(const std::vector<T*>& Items) : size_(Items.size()) {
    // The inline slots are written only as far as the list goes: a scroll
    // sends two notices down two such walks, and clearing all eight slots
    // cost more than copying the one listener.
    T** to = inline_;
    if (size_ > Inline) {
      heap_.reset(new T*[size_]);
      to = heap_.get();
    }
    for (size_t i = 0; i < size_; ++i) to[i] = Items[i];
    data_ = to;
  }
  TListSnapshot(const TListSnapshot&) = delete;
  TListSnapshot& operator=(const TListSnapshot&) = delete;
  T* const* begin() const { return data_; }
  T* const* end() const { return data_ + size_; }

 private:
  size_t size_;
  T* const* data_ = nullptr;
  T* inline_[Inline];
  std::unique_ptr<T*[]> heap_;
};

// Calls Visit with each item the list held on entry that is still in the
// list when its turn comes (a visit may unhook itself or others; items added
// meanwhile wait for the next walk). Nothing has run before the first visit,
// so the first item is not looked for, and a list of one needs no copy.
template <class T, class F>
void ForEachStillListed(const std::vector<T*>& List, F&& Visit) {
  const size_t count = List.size();
  if (count == 0) return;
  if (count == 1) {
    T* only = List.front();
    Visit(only);
    return;
  }
  const TListSnapshot<T> snapshot(List);
  bool first = true;
  for (T* item : snapshot) {
    if (first || std::find(List.begin(), List.end(), item) != List.end()) Visit(item);
    first = false;
  }
}
