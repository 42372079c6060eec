#include "report/export/BxLZW.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;
constexpr int kStartWidth = 9;
constexpr int kMaxWidth = 12;

// The width grows right after the code that makes one of these entries.
bool WidensAfter(int created) { return created == 511 || created == 1023 || created == 2047; }

// Collects the code stream and writes it in blocks.
class CodeWriter {
 public:
  explicit CodeWriter(TStream& dest) : dest_(dest) {}

  void Put(int code, int width) {
    acc_ = (acc_ << width) | uint32_t(code);
    bits_ += width;
    while (bits_ >= 8) {
      bits_ -= 8;
      Byte(uint8_t(acc_ >> bits_));
    }
    acc_ &= (1u << bits_) - 1;
  }

  // Fills the last byte with zero bits and writes what is waiting.
  void Finish() {
    if (bits_ > 0) Byte(uint8_t(acc_ << (8 - bits_)));
    bits_ = 0;
    acc_ = 0;
    Flush();
  }

 private:
  static constexpr size_t kBlock = 8192;
  static constexpr size_t kFlushAbove = 8186;

  void Byte(uint8_t b) {
    buffer_[used_++] = b;
    if (used_ > kFlushAbove) Flush();
  }
  void Flush() {
    if (used_) dest_.WriteBuffer(buffer_.data(), int64_t(used_));
    used_ = 0;
  }

  TStream& dest_;
  std::array<uint8_t, kBlock> buffer_{};
  size_t used_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

// The encoder's table as a trie: the entry that extends a code by one byte,
// found by open addressing. Every string in the table is a known string
// plus one byte, so the longest string of the table that starts the input
// is found by walking down from the first byte, one step per byte matched.
class EncoderTable {
 public:
  EncoderTable() { Reset(); }

  void Reset() {
    keys_.fill(kEmpty);
    next_ = kFirstFree;
  }
  int NextFree() const { return next_; }
  // Takes the next free code for an entry whose last byte comes later.
  int Reserve() { return next_++; }
  // The code for `code` followed by `byte`, or -1.
  int Find(int code, uint8_t byte) const {
    const uint32_t key = Key(code, byte);
    for (uint32_t at = Hash(key);; at = (at + 1) & kMask) {
      if (keys_[at] == kEmpty) return -1;
      if (keys_[at] == key) return values_[at];
    }
  }
  // Completes the entry `entry`: `code` followed by `byte`.
  void Complete(int code, uint8_t byte, int entry) {
    const uint32_t key = Key(code, byte);
    uint32_t at = Hash(key);
    while (keys_[at] != kEmpty) at = (at + 1) & kMask;
    keys_[at] = key;
    values_[at] = uint16_t(entry);
  }

 private:
  // Twice the entries a table can hold, so probes stay short.
  static constexpr uint32_t kSlots = 8192;
  static constexpr uint32_t kMask = kSlots - 1;
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  static uint32_t Key(int code, uint8_t byte) { return (uint32_t(code) << 8) | byte; }
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 19; }

  std::array<uint32_t, kSlots> keys_;
  std::array<uint16_t, kSlots> values_{};
  int next_ = kFirstFree;
};

// Reads a stream from its start in blocks; remembers how much was used so
// the stream can be left right after the last byte taken.
class ByteReader {
 public:
  explicit ByteReader(TStream& source) : source_(source) { source_.SetPosition(0); }

  bool Next(uint8_t& b) {
    if (at_ == size_) {
      size_ = size_t(source_.Read(buffer_.data(), int64_t(buffer_.size())));
      at_ = 0;
      if (size_ == 0) return false;
    }
    b = buffer_[at_++];
    ++taken_;
    return true;
  }
  // Leaves the stream after the last byte taken.
  void Settle() { source_.SetPosition(taken_); }

 private:
  TStream& source_;
  std::array<uint8_t, 8192> buffer_{};
  size_t at_ = 0;
  size_t size_ = 0;
  int64_t taken_ = 0;
};

[[noreturn]] void Fail(const char16_t* message) { throw bx::ELZWError(message); }

}  // namespace

void LZWEncode(TStream& source, TStream& dest) {
  CodeWriter out(dest);
  auto table = std::make_unique<EncoderTable>();
  int width = kStartWidth;
  out.Put(kClearCode, width);
  ByteReader in(source);
  // The entry the last code made, waiting for the first byte of the next
  // match as its last byte (-1: none).
  int pending = -1;
  int pendingPrefix = 0;
  uint8_t b = 0;
  bool more = in.Next(b);
  while (more) {
    if (table->NextFree() == kTableSize) {
      // The table is full: the entry the last code made is dropped, and a
      // clear code at the current width starts the table again.
      out.Put(kClearCode, width);
      table->Reset();
      width = kStartWidth;
      pending = -1;
    } else if (pending >= 0) {
      table->Complete(pendingPrefix, b, pending);
    }
    // The longest string of the table that starts here: every entry is a
    // shorter one plus a byte, so the match grows one byte at a time.
    int code = b;
    more = in.Next(b);
    while (more) {
      const int longer = table->Find(code, b);
      if (longer < 0) break;
      code = longer;
      more = in.Next(b);
    }
    out.Put(code, width);
    pending = table->Reserve();
    pendingPrefix = code;
    if (WidensAfter(pending)) ++width;
  }
  out.Put(kEndCode, width);
  out.Finish();
}

namespace {

// The decoder's table: each entry is an earlier entry plus one byte, so a
// string is written by walking back from its last byte; the memory is fixed.
class DecoderTable {
 public:
  DecoderTable() {
    for (int i = 0; i < 256; ++i) {
      prefix_[i] = -1;
      last_[i] = first_[i] = uint8_t(i);
      length_[i] = 1;
    }
    Reset();
  }

  void Reset() { next_ = kFirstFree; }
  int NextFree() const { return next_; }
  uint8_t First(int code) const { return first_[code]; }

  // The entry made by the last code gets its last byte.
  void Complete(int entry, uint8_t byte) { last_[entry] = byte; }
  // A new entry: `code`'s string, its last byte still to come.
  int Add(int code) {
    const int entry = next_++;
    prefix_[entry] = int16_t(code);
    first_[entry] = first_[code];
    length_[entry] = uint16_t(length_[code] + 1);
    return entry;
  }

  // Appends `code`'s string to `out`.
  void Write(int code, std::vector<uint8_t>& out) const {
    const size_t end = out.size() + length_[code];
    out.resize(end);
    size_t at = end;
    for (int c = code; c >= 0; c = prefix_[c]) out[--at] = last_[c];
  }

 private:
  std::array<int16_t, kTableSize> prefix_{};
  std::array<uint8_t, kTableSize> first_{};
  std::array<uint8_t, kTableSize> last_{};
  std::array<uint16_t, kTableSize> length_{};
  int next_ = kFirstFree;
};

}  // namespace

void LZWDecode(TStream& source, TStream& dest) {
  auto table = std::make_unique<DecoderTable>();
  ByteReader in(source);
  std::vector<uint8_t> out;
  out.reserve(16384);
  auto flush = [&] {
    if (!out.empty()) dest.WriteBuffer(out.data(), int64_t(out.size()));
    out.clear();
  };
  int width = kStartWidth;
  uint32_t acc = 0;
  int bits = 0;
  // The entry the last code made, waiting for its last byte (-1: none,
  // the first code after a clear).
  int pending = -1;
  try {
    for (;;) {
      while (bits < width) {
        uint8_t b;
        if (!in.Next(b)) Fail(u"LZWDecode: End of stream");
        acc = (acc << 8) | b;
        bits += 8;
      }
      bits -= width;
      const int code = int(acc >> bits);
      acc &= (1u << bits) - 1;
      if (code == kEndCode) break;
      if (code == kClearCode) {
        table->Reset();
        width = kStartWidth;
        pending = -1;
        continue;
      }
      // A code must name an entry that exists; and a full table takes no
      // entry but a clear.
      if (code >= table->NextFree() || table->NextFree() >= kTableSize) Fail(u"LZWDecode: code>=idxCodeTable");
      // Completed before the string is written: a code may name the very
      // entry the last code made, whose last byte is its own first byte.
      if (pending >= 0) table->Complete(pending, table->First(code));
      table->Write(code, out);
      pending = table->Add(code);
      if (WidensAfter(pending)) width = std::min(width + 1, kMaxWidth);
      if (out.size() >= 8192) flush();
    }
  } catch (...) {
    flush();
    in.Settle();
    throw;
  }
  flush();
  in.Settle();
}
