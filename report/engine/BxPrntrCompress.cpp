/*
 * Implements the splay coder declared in the header. The constructor builds the starting complete
 * tree, which encoder and decoder must share. Compress walks a symbol's leaf up to the root and
 * writes that path root first; Expand follows the read bits down from the root to a leaf. Both
 * then call Splay, so the trees stay in step. Finish flushes the pending output, or rewinds the
 * bytes read ahead; the destructor calls it if nobody did.
 */
#include "report/engine/BxPrntrCompress.h"

#include <algorithm>

namespace {

constexpr uint16_t kRoot = 0;
constexpr uint16_t kFirstLeaf = 256;
constexpr size_t kBufferSize = 4096;

}  // namespace

TBxCompress::TBxCompress(TStream& stream, bool compressData, int64_t codedLimit)
    : stream_(stream), compress_flag_(compressData), bit_pos_(compressData ? 0 : 7), coded_left_(codedLimit) {
  // Node i's parent is (i - 1) / 2; for example, leaf 256 (byte 0) hangs under node 127. Every
  // parent is internal (below 256), so uint8_t holds it.
  for (int i = 1; i < kNodes; ++i) up_[size_t(i)] = uint8_t((i - 1) / 2);
  up_[0] = 0;
  for (int j = 0; j < kInternalNodes; ++j) {
    left_[size_t(j)] = uint16_t(2 * j + 1);
    right_[size_t(j)] = uint16_t(2 * j + 2);
  }
  if (compress_flag_) buffer_.reserve(kBufferSize);
}

TBxCompress::~TBxCompress() {
  if (finished_) return;
  try {
    Finish();
  } catch (...) {
    // Only reached while another error unwinds; that one is reported.
  }
}

void TBxCompress::Splay(uint16_t plain) {
  uint16_t a = uint16_t(plain + kFirstLeaf);
  do {
    uint16_t c = up_[a];
    if (c == kRoot) {
      a = c;
    } else {
      uint16_t d = up_[c];
      uint16_t b = left_[d];
      if (c == b) {
        b = right_[d];
        right_[d] = a;
      } else {
        left_[d] = a;
      }
      if (a == left_[c])
        left_[c] = b;
      else
        right_[c] = b;
      up_[a] = uint8_t(d);
      up_[b] = uint8_t(c);
      a = d;
    }
  } while (a != kRoot);
}

void TBxCompress::PutBit(bool bit) {
  if (bit) out_byte_ |= uint16_t(1u << bit_pos_);
  if (bit_pos_ == 7) {
    buffer_.push_back(uint8_t(out_byte_));
    if (buffer_.size() >= kBufferSize) {
      stream_.WriteBuffer(buffer_.data(), int64_t(buffer_.size()));
      buffer_.clear();
    }
    out_byte_ = 0;
    bit_pos_ = 0;
  } else {
    ++bit_pos_;
  }
}

void TBxCompress::Compress(uint16_t plain) {
  // The path is found leaf to root and sent root first. A leaf lies at most
  // 256 internal nodes deep.
  if (plain > kFirstLeaf) throw EWriteError(u"Symbol out of the coder's range");
  bool path[kInternalNodes + 1];
  int depth = 0;
  uint16_t a = uint16_t(plain + kFirstLeaf);
  do {
    uint16_t parent = up_[a];
    // A 1 bit marks a right child.
    path[depth++] = right_[parent] == a;
    a = parent;
  } while (a != kRoot);
  while (depth > 0) PutBit(path[--depth]);
  Splay(plain);
}

uint8_t TBxCompress::NextByte() {
  if (buffer_pos_ == buffer_.size()) {
    int64_t want = int64_t(kBufferSize);
    // The read is capped so it never goes past this record's coded bytes.
    if (coded_left_ != kUnlimited) want = std::min(want, coded_left_);
    buffer_.resize(size_t(want));
    int64_t got = want > 0 ? stream_.Read(buffer_.data(), want) : 0;
    buffer_.resize(size_t(std::max<int64_t>(got, 0)));
    buffer_pos_ = 0;
    if (buffer_.empty()) throw EReadError(u"Compressed page data ends early");
    if (coded_left_ != kUnlimited) coded_left_ -= got;
  }
  return buffer_[buffer_pos_++];
}

void TBxCompress::Expand(uint8_t& expanded) {
  uint16_t node = kRoot;
  do {
    if (bit_pos_ == 7) {
      in_byte_ = NextByte();
      bit_pos_ = 0;
    } else {
      ++bit_pos_;
    }
    node = (in_byte_ & (1u << bit_pos_)) ? right_[node] : left_[node];
  } while (node < kFirstLeaf);
  uint16_t plain = uint16_t(node - kFirstLeaf);
  Splay(plain);
  expanded = uint8_t(plain);
}

void TBxCompress::Finish() {
  finished_ = true;
  if (compress_flag_) {
    if (bit_pos_ != 0) {
      buffer_.push_back(uint8_t(out_byte_));
      out_byte_ = 0;
      bit_pos_ = 0;
    }
    if (!buffer_.empty()) stream_.WriteBuffer(buffer_.data(), int64_t(buffer_.size()));
    buffer_.clear();
  } else {
    // For example, if 4096 bytes were read and 100 used, this seeks back 3996 and returns them to
    // the limit.
    size_t unused = buffer_.size() - buffer_pos_;
    if (unused > 0) stream_.Seek(-int64_t(unused), soCurrent);
    if (coded_left_ != kUnlimited) coded_left_ += int64_t(unused);
    buffer_.clear();
    buffer_pos_ = 0;
  }
}
